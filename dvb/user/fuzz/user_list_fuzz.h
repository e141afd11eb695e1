// What the libFuzzer targets over a user's list files share: the stubs of a box whose clock
// shows kFuzzNow and whose pages and manager take nothing, and the run over one input (the first
// byte picks how the rest becomes the file: the records of the compressed record file, cut at
// places it picks, or with its top bit the file's raw bytes), which reads and saves twice over a
// small pool and requires the two saves to agree.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "memory_files_stubs.h"
#include "record_file_input.h"
#include "sdk_time.h"
#include "usr_chunk.h"

constexpr int64_t kFuzzNow = 1798632000;  // the box's local time: 2026-12-30 12:00:00

extern "C" {
int64_t sdk_time_getMs(void) { return 1000000; }
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
void dvbcore_breakpointAlways(const char *, long, const char *, ...) {}
uintptr_t dvbcore_getLocalTime(void *record, void *) {
  if (auto *r = static_cast<SdkTimeOfDay *>(record)) r->seconds = kFuzzNow;
  return 0;
}
int dvbcore_broadcastMessage(int, uintptr_t, uintptr_t) { return 0; }
intptr_t UserManager_invokeCtrl(DvbUserManager *, int, intptr_t, intptr_t, intptr_t) { return 0; }
int uvo_file_exists(const char *name, int) { return g_files.count(name) ? 2 : 0; }
}

template <typename ReadAndSave>
int fuzz_userListFile(const char *file, int recordSize, UsrChunkConstructor construct, UsrChunkDestructor destruct,
                      const uint8_t *data, size_t size, ReadAndSave readAndSave) {
  const uint8_t mode = data[0];
  g_files.clear();
  if (mode & 0x80) {
    g_files[file].assign(data + 1, data + size);
  } else if (size > 1) {
    fuzz_putRecordFile(file, data + 1, size - 1, mode, 0);
  }
  UsrChunk pool{};
  if (!UsrChunk_init(&pool, 2, 32, recordSize, construct, destruct)) abort();
  DvbUser user{};
  user.userId = 1;
  const std::vector<uint8_t> first = readAndSave(&pool, &user);
  const std::vector<uint8_t> second = readAndSave(&pool, &user);
  if (first != second) __builtin_trap();
  DvbUserManager_chunkDelele(&pool);
  return 0;
}
