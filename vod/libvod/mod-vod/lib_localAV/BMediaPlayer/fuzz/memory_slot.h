// The in-memory local file slot of the format-player fuzz targets (every slot handle reads
// the one file g_file as a whole local file) and their call chooser. Included by one source of a target.
#pragma once

#include "local_player_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> g_file;
uint64_t g_position = 0;
// The source kind the slot reports: a local file, or (LOCAL_URL_HTTP) a download whose bytes
// have all arrived.
int g_kind = LOCAL_URL_FILE;

uint64_t toU64(const void *argument) {
  BMediaU64 v;
  std::memcpy(&v, argument, sizeof v);
  return (static_cast<uint64_t>(v.high) << 32) | v.low;
}

void putU64(void *argument, uint64_t value) {
  const BMediaU64 v{static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)};
  std::memcpy(argument, &v, sizeof v);
}

// The call chooser of a target: a xorshift generator seeded from the first `seeded` bytes.
struct CallChooser {
  uint64_t state;
  CallChooser(const uint8_t *data, size_t size, size_t seeded) : state(size) {
    for (size_t i = 0; i < std::min(size, seeded); ++i) state = state * 131 + data[i];
  }
  uint64_t operator()() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// Probe and create of a format player over the input, read as a local file and as a download
// that has fully arrived, in play and in information mode; `exercise` runs on each instance.
template <typename Probe, typename Create, typename Exercise>
void runOverFile(const uint8_t *data, size_t size, std::vector<uint8_t> &work, CallChooser &next, Probe probe,
                 Create create, Exercise exercise) {
  g_file.assign(data, data + size);
  for (int kind : {LOCAL_URL_FILE, LOCAL_URL_HTTP}) {
    g_kind = kind;
    for (int mode : {0, LOCAL_INFO_FLAG_FILE_INFO}) {
      g_position = 0;
      void *file = reinterpret_cast<void *>(static_cast<intptr_t>(LOCAL_FILE_FIRST_HANDLE));
      probe(file, work.data(), static_cast<uint32_t>(work.size()));
      g_position = 0;
      if (void *handle = create(file, work.data(), static_cast<uint32_t>(work.size()), mode)) exercise(handle, next);
    }
  }
}

}  // namespace

extern "C" {

int local_player_file_read(int, void *buffer, int length) {
  if (length < 0) return -1;
  const uint64_t left = g_position < g_file.size() ? g_file.size() - g_position : 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(length), left));
  if (n) std::memcpy(buffer, g_file.data() + g_position, n);
  g_position += n;
  return static_cast<int>(n);
}
int local_player_file_ioctl(int, int code, void *argument) {
  if (!argument) return 0;
  switch (code) {
    case TAVRIX_FILE_SEEK_SET: g_position = toU64(argument); return 0;
    case TAVRIX_FILE_SEEK_END: g_position = g_file.size(); return 0;
    case TAVRIX_FILE_GET_POS: putU64(argument, g_position); return 0;
    case TAVRIX_FILE_GET_LENGTH: putU64(argument, g_file.size()); return 0;
    case LOCAL_FILE_COMPLETE: {
      // A download has fully arrived; local files leave the answer untouched.
      if (g_kind < LOCAL_URL_HTTP) return 0;
      const int32_t ended = 1;
      std::memcpy(argument, &ended, sizeof ended);
      return 0;
    }
    case LOCAL_FILE_READY_BYTES: {
      const uint64_t left = g_position < g_file.size() ? g_file.size() - g_position : 0;
      const int32_t ready = static_cast<int32_t>(std::min<uint64_t>(left, INT32_MAX));
      std::memcpy(argument, &ready, sizeof ready);
      return 0;
    }
    default: return 0;
  }
}
int local_player_file_get_pos(int, BMediaU64 *out) {
  if (!out) return -1;
  putU64(out, g_file.size());
  return 0;
}
int local_player_file_get_type(int) { return g_kind; }

}  // extern "C"
