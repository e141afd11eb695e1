// The "mmaddr://" access: media already held in memory by box code. Only ranges that box code
// registered can be opened: the URL reaches the player from pages too, and an address a page
// made up must not read the box's memory. The access copies the bytes at open, so a caller
// may unregister its range once the open has returned.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "bmedia.h"
#include "bmedia_log.h"
#include "local_player_accesses.h"
#include "mc_mem.h"

namespace {

struct MmaddrFile {
  uint8_t *data;
  uint32_t length;
  uint32_t pos;
};

struct Range {
  uintptr_t address;
  uint32_t length;
};

std::mutex g_rangesLock;
std::vector<Range> g_ranges;

// A number text of at most 31 decimal digits ending at stop (or the end); false otherwise.
bool readNumber(const char *&p, char stop, unsigned long long &value) {
  const char *end = stop ? std::strchr(p, stop) : nullptr;
  const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
  if (n == 0 || n > 31) return false;
  char text[32] = {};
  std::memcpy(text, p, n);
  for (size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  errno = 0;
  value = std::strtoull(text, nullptr, 10);
  if (errno == ERANGE) return false;
  p += n;
  return true;
}

// True when [address, address + length) lies inside one registered range.
bool registered(uintptr_t address, uint64_t length) {
  std::lock_guard hold(g_rangesLock);
  for (const Range &r : g_ranges) {
    if (address >= r.address && address - r.address <= r.length && length <= r.length - (address - r.address))
      return true;
  }
  return false;
}

MmaddrFile *fileOf(intptr_t handle) { return reinterpret_cast<MmaddrFile *>(handle); }

}  // namespace

extern "C" {

int local_mmaddr_register(const void *data, uint32_t length, char *url, int url_size) {
  if (!data || length == 0) return -1;
  {
    std::lock_guard hold(g_rangesLock);
    g_ranges.push_back(Range{reinterpret_cast<uintptr_t>(data), length});
  }
  if (url && url_size > 0)
    std::snprintf(url, static_cast<size_t>(url_size), "mmaddr://%llu/%u",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)), length);
  return 0;
}

void local_mmaddr_unregister(const void *data) {
  std::lock_guard hold(g_rangesLock);
  for (auto it = g_ranges.begin(); it != g_ranges.end(); ++it) {
    if (it->address == reinterpret_cast<uintptr_t>(data)) {
      g_ranges.erase(it);
      return;
    }
  }
}

intptr_t local_mmaddr_file_open(const char *name, const char *) {
  BMEDIA_LOG("[VOD][AVPLAYER][MMADDR] open filename:%s\n", name ? name : "(null)");
  const char *p = name ? std::strstr(name, "://") : nullptr;
  if (!p) return 0;
  p += 3;
  unsigned long long address = 0;
  unsigned long long length = 0;
  if (!readNumber(p, '/', address) || *p != '/') return 0;
  ++p;
  if (!readNumber(p, '/', length)) return 0;
  BMEDIA_LOG("[VOD][AVPLAYER][MMADDR] data_len:%d\n", static_cast<int>(length));
  if (length == 0 || length > UINT32_MAX - 8 || address > UINTPTR_MAX || !registered(static_cast<uintptr_t>(address), length)) {
    BMEDIA_LOG("[VOD][AVPLAYER][MMADDR] open refused: %s is not a registered range\n", name);
    return 0;
  }
  auto *file = static_cast<MmaddrFile *>(McMem_calloc(1, sizeof(MmaddrFile), __FILE__, __LINE__));
  if (!file) return 0;
  file->data = static_cast<uint8_t *>(McMem_calloc(1, static_cast<size_t>(length) + 8, __FILE__, __LINE__));
  if (!file->data) {
    McMem_free(file, __FILE__, __LINE__);
    return 0;
  }
  {
    // Copied under the table's lock, so an unregister racing the open waits for the copy.
    std::lock_guard hold(g_rangesLock);
    std::memcpy(file->data, reinterpret_cast<const void *>(static_cast<uintptr_t>(address)), static_cast<size_t>(length));
  }
  file->length = static_cast<uint32_t>(length);
  return reinterpret_cast<intptr_t>(file);
}

int local_mmaddr_file_close(intptr_t handle) {
  BMEDIA_LOG("[VOD][AVPLAYER][MMADDR] file_close\n");
  MmaddrFile *file = fileOf(handle);
  if (!file) return 0;
  McMem_free(file->data, __FILE__, __LINE__);
  McMem_free(file, __FILE__, __LINE__);
  return 0;
}

int local_mmaddr_file_read(intptr_t handle, void *buffer, int length) {
  MmaddrFile *file = fileOf(handle);
  if (!file || !buffer || length < 0) return -1;
  if (file->pos >= file->length) {
    file->pos = file->length;
    return 0;
  }
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(length), file->length - file->pos);
  std::memcpy(buffer, file->data + file->pos, n);
  file->pos += n;
  return static_cast<int>(n);
}

int local_mmaddr_file_write(intptr_t, const void *, int) { return 0; }

int local_mmaddr_file_ioctl(intptr_t handle, int code, void *argument) {
  MmaddrFile *file = fileOf(handle);
  auto *u64 = static_cast<BMediaU64 *>(argument);
  if (!file) return -1;
  switch (code) {
    case 1: {
      if (!u64) return -1;
      const uint64_t target = (static_cast<uint64_t>(u64->high) << 32) | u64->low;
      if (target > file->length) return -1;
      file->pos = static_cast<uint32_t>(target);
      BMEDIA_LOG("[VOD][AVPLAYER][MMADDR] SEEK_SET,pos:%d\n", static_cast<int>(file->pos));
      return 0;
    }
    case 2:
      return -1;
    case 3:
      file->pos = file->length;
      BMEDIA_LOG("[VOD][AVPLAYER][MMADDR] SEEK_END,pos:%d\n", static_cast<int>(file->pos));
      return 0;
    case 6:
      if (!u64) return -1;
      *u64 = BMediaU64{0, file->pos};
      return 0;
    case 9:
      if (!u64) return -1;
      *u64 = BMediaU64{0, file->length};
      return 0;
    default:
      BMEDIA_LOG("[LOCAL][AVPLAYER][MMADDR] ioctl unkonwn op:%d\n", code);
      return -1;
  }
}

}  // extern "C"
