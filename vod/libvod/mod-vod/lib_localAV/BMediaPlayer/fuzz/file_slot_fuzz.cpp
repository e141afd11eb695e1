// libFuzzer target over the media file slots: the input is a sequence of slot operations
// (opens of every URL form, closes, reads, seeks, controls with their arguments, writes,
// queries, the manager made again) run against an in-memory local file and the real memory
// cache. Every slot, cache and manager is gone at the end of each input (the leak check
// sees what is left).
#include "bmedia_fuzz_stubs.h"
#include "local_http_mgr.h"
#include "local_player_accesses.h"
#include "local_player_file.h"
#include "local_player_mgr.h"
#include "sdk_os.h"
#include "sdk_rdfs.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The one file of the storage stubs: "mem.bin" under any drive or root.
std::string g_file;
// One entry of the in-memory storage. The position may lie past the end of g_file after a seek;
// reads then return 0.
struct OpenFile {
  bool open = false;
  int64_t position = 0;
};
// A handle is the entry's index plus one, so neither 0 nor -1 can name an open file.
OpenFile g_files[16];

// Joins two 32-bit words, high word first: {1, 2} gives 4294967298. The low word passes through
// uint32_t so that its sign bit does not spread into the high half: {0, -1} is 4294967295, not -1.
// The copy by memcpy accepts an argument of any alignment.
int64_t wordsOf(const void *argument) {
  int32_t w[2];
  std::memcpy(w, argument, sizeof w);
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(w[0])) << 32) | static_cast<uint32_t>(w[1]));
}
void putWords(void *argument, int64_t value) {
  const int32_t w[2] = {static_cast<int32_t>(static_cast<uint64_t>(value) >> 32), static_cast<int32_t>(value)};
  std::memcpy(argument, w, sizeof w);
}
// Null for a handle outside 1 to 16 and for an entry that is closed, so the storage calls below
// refuse stale and invented handles alike.
OpenFile *fileOf(intptr_t handle) {
  return handle >= 1 && handle <= 16 && g_files[handle - 1].open ? &g_files[handle - 1] : nullptr;
}

}  // namespace

extern "C" {
int vod_log_to_channel(int, const char *, ...) { return 0; }
// The decoder devices are not reached through file slots.
MixerDevMgr *mixer_dev_mgr_new(void) { return nullptr; }
void mixer_dev_mgr_delete(MixerDevMgr *) {}
void *dec_dev_avm_open(void *) { return nullptr; }
int dec_dev_avm_close(void *) { return 0; }
int dec_dev_avm_push(void *, int, int, void *, int) { return -1; }
int dec_dev_avm_ioctl(void *, int, intptr_t) { return -1; }
void *hardware_dec_dev_mixer_open(void *) { return nullptr; }
int hardware_dec_dev_mixer_close(void *) { return 0; }
int hardware_dec_dev_mixer_push(void *, int, int, void *, int) { return -1; }
int hardware_dec_dev_mixer_ioctl(void *, int, intptr_t) { return -1; }
void *local_player_ad_dev_open(void *) { return nullptr; }
int local_player_ad_dev_close(void *) { return 0; }
int local_player_ad_dev_push(void *, int, int, void *, int) { return -1; }
int local_player_ad_dev_ioctl(void *, int, intptr_t) { return 0; }
// A semaphore is one allocated byte, so one that is never destroyed shows up as a leak.
void *sdk_os_sem_create(const char *, int, int) { return std::malloc(1); }
int sdk_os_sem_destroy(void *sem) {
  std::free(sem);
  return 0;
}
// Waiting returns at once: no thread is started here that could post, and a real wait could hang
// the run.
int sdk_os_sem_wait(void *, int) { return 0; }
int sdk_os_sem_post(void *) { return 0; }
// No pull thread starts (a sound-effect source fails its open) and no resource opens.
void *sdk_os_thread_create(const char *, SdkOsThreadEntry, void *, int, int) { return nullptr; }
int sdk_os_thread_destroy(void *) { return 0; }
RdfsFile *sdk_rdfs_open(const char *, int) { return nullptr; }
int sdk_rdfs_close(RdfsFile *) { return 0; }
int sdk_rdfs_get_size(RdfsFile *) { return 0; }
int sdk_rdfs_read(RdfsFile *, void *, int) { return -1; }
int sdk_rdfs_tell(RdfsFile *) { return 0; }
int sdk_rdfs_seek(RdfsFile *, int, int) { return -1; }

intptr_t tavrix_storage_file_open(const char *name, const char *) {
  const size_t n = std::strlen(name);
  // The length test comes first because name + n - 7 would otherwise point before a short name.
  // Failure has two forms, 0 for names starting with 'd' and -1 for the rest, while "d:/mem.bin"
  // still opens because its ending matches.
  if (n < 7 || std::strcmp(name + n - 7, "mem.bin") != 0) return name[0] == 'd' ? 0 : -1;
  // The lowest closed entry is reused with its position back at 0. With all 16 open, the call
  // fails with -1.
  for (int i = 0; i < 16; ++i) {
    if (g_files[i].open) continue;
    g_files[i] = OpenFile{true, 0};
    return i + 1;
  }
  return -1;
}
int tavrix_storage_file_close(intptr_t handle) {
  OpenFile *f = fileOf(handle);
  if (!f) return -1;
  f->open = false;
  return 0;
}
int tavrix_storage_file_read(intptr_t handle, void *buffer, int length) {
  OpenFile *f = fileOf(handle);
  if (!f || length < 0) return -1;
  // Besides reporting the end of the file, this keeps the subtraction below from wrapping when the
  // position is past the end.
  if (f->position >= static_cast<int64_t>(g_file.size())) return 0;
  const size_t n = std::min(static_cast<size_t>(length), g_file.size() - static_cast<size_t>(f->position));
  std::memcpy(buffer, g_file.data() + f->position, n);
  f->position += static_cast<int64_t>(n);
  return static_cast<int>(n);
}
int tavrix_storage_file_write(intptr_t, const void *, int) { return -1; }
// Operations 1, 2 and 3 seek from the start, the current position and the end; 6 writes the
// position back. With a 100-byte file at operation 3, the words {-1, -10} mean -10 and lead to
// position 90. A refused seek leaves the position as it was.
int tavrix_storage_file_ioctl(intptr_t handle, int operation, void *argument) {
  OpenFile *f = fileOf(handle);
  if (!f || !argument) return -1;
  int64_t target;
  switch (operation) {
    case 1: target = wordsOf(argument); break;
    case 2:
      // The offset can come straight from the input, and a plain signed addition that overflows is
      // undefined behaviour.
      if (__builtin_add_overflow(f->position, wordsOf(argument), &target)) return -1;
      break;
    case 3:
      if (__builtin_add_overflow(static_cast<int64_t>(g_file.size()), wordsOf(argument), &target)) return -1;
      break;
    case 6: putWords(argument, f->position); return 0;
    default: return -1;
  }
  // Only negative targets are refused; a target past the end is accepted.
  if (target < 0) return -1;
  f->position = target;
  return 0;
}

// The HTTP access and the transport are not part of this target: their opens fail.
intptr_t local_http_mgr_open(const char *, const char *) { return 0; }
int local_http_mgr_close(intptr_t) { return 0; }
int local_http_mgr_read(intptr_t, void *, int) { return -1; }
int local_http_mgr_write(intptr_t, const void *, int) { return 0; }
int local_http_mgr_ioctl(intptr_t, int, void *) { return 0; }
intptr_t local_trans_open(const char *, const char *) { return 0; }
int local_trans_close(intptr_t) { return 0; }
int local_transport_mgr_read(intptr_t, void *, int) { return -1; }
int local_transport_mgr_write(intptr_t, const void *, int) { return 0; }
int local_transport_mgr_ioctl(intptr_t, int, void *) { return 0; }
}

namespace {

// Reads the input a byte or a few at a time; zeros once it is used up.
struct Input {
  const uint8_t *data;
  size_t size;
  size_t at = 0;
  bool done() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  // The first byte is the most significant: 00 00 01 02 reads as 258.
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  // Up to 39 characters, fewer when the input runs out. They may include NUL bytes, at which a
  // reader of c_str() stops.
  std::string text() {
    const size_t n = byte() % 40;
    std::string t;
    for (size_t i = 0; i < n && !done(); ++i) t += static_cast<char>(byte());
    return t;
  }
};

const char *const kUrls[] = {
    "file:///mem.bin", "c:/mem.bin",  "file://c:/mem.bin", "m38u://file:///mem.bin", "cache://x",  "http://h/x",
    "dvb://x",         "p2p://x",     "",                  "soundeffect://1",        "d:/mem.bin", "file:///other",
    "m38u://http://h/a.m3u8",         "FILE:///mem.bin",   "cache:/x",               "ui://x",
};
const int kCodes[] = {1, 2, 3, 5, 6, 9, 8201, 8202, 8203, 8204, 8205, 8206, 8207, 8208, 8209, 8212, 0x10000A, 4242};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  const size_t fileSize = (in.byte() << 8 | in.byte()) % 5000;
  g_file.assign(fileSize, '\0');
  // The pattern repeats every 256 bytes, and within such a run no two bytes are equal; offset 20
  // holds 260 mod 256, which is 4.
  for (size_t i = 0; i < fileSize; ++i) g_file[i] = static_cast<char>(i * 13);
  local_player_mgr_new();
  std::vector<uint8_t> buffer(70000);
  std::vector<uint8_t> store(40000, 0x5A);
  // The cap bounds the time one input can take, however long it is.
  for (int steps = 0; steps < 200 && !in.done(); ++steps) {
    const int handle = 78 + in.byte() % 12;  // 78..89: the slots and a few beside them
    switch (in.byte() % 9) {
      case 0: {
        const uint8_t pick = in.byte();
        // The table has 16 URLs and 240 is a multiple of 16, so each is picked by 15 values: 17
        // gives entry 1, "c:/mem.bin". Values 240 to 255 take a free text from the input instead.
        const std::string url = pick < 240 ? kUrls[pick % (sizeof kUrls / sizeof *kUrls)] : in.text();
        local_player_file_open(url.c_str(), "rb");
        break;
      }
      case 1:
        local_player_file_close(handle);
        break;
      case 2: {
        const int length = static_cast<int>(in.u32() % (buffer.size() + 1));
        const int n = local_player_file_read(handle, buffer.data(), length);
        // A read may return -1 or a count up to the requested length; anything else stops the
        // target as a crash.
        if (n > length || n < -1) __builtin_trap();
        break;
      }
      case 3: {
        // Braced initialisers are evaluated left to right, so the first four input bytes become
        // the high word.
        BMediaU64 at{in.u32(), in.u32()};
        local_player_file_ioctl(handle, TAVRIX_FILE_SEEK_SET, &at);
        break;
      }
      case 4: {
        const int code = kCodes[in.byte() % (sizeof kCodes / sizeof *kCodes)];
        uint8_t argument[64];
        // All 64 bytes are drawn before the code is looked at, so a control step uses up the same
        // amount of input whichever code it picked.
        for (auto &b : argument) b = in.byte();
        // This request carries a pointer, which random bytes cannot supply. It is built around
        // store instead, with a third value of at most 40000, the size of that buffer.
        if (code == LOCAL_FILE_STORE_DATA) {
          CacheWriteReq req{in.u32(), in.u32() % 2, in.u32() % static_cast<uint32_t>(store.size() + 1), store.data()};
          local_player_file_ioctl(handle, code, &req);
        } else {
          local_player_file_ioctl(handle, code, code == LOCAL_FILE_DATA_END || code == 0x10000A ? nullptr : argument);
        }
        break;
      }
      case 5: {
        BMediaU64 out;
        local_player_file_get_pos(handle, &out);
        local_player_file_get_type(handle);
        local_player_file_get_handle(handle);
        break;
      }
      case 6:
        local_player_file_write(handle, buffer.data(), static_cast<int>(in.byte()));
        break;
      case 7: {
        BMediaU64 zero{0, 0};
        local_player_file_ioctl(handle, TAVRIX_FILE_SEEK_END, &zero);
        break;
      }
      case 8:
        // The manager made again: its rows are refreshed, the slots keep their accesses.
        local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
        local_player_mgr_new();
        break;
    }
  }
  // The steps may leave slots open. libFuzzer runs many inputs in one process and g_files outlives
  // each of them, so entries left open would carry over and use up the table. Handles that are not
  // open are closed here too.
  for (int h = 80; h < 88; ++h) local_player_file_close(h);
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
  return 0;
}
