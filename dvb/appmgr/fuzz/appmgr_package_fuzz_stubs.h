// What the package targets need beyond appmgr_fuzz_stubs.h: an application file system in
// memory (paths to bytes, with directories implied), no flash file system, a data stream over
// one buffer, and a configuration check that refuses every document.
#pragma once

#include <map>
#include <string>

#define APPMGR_FUZZ_OWN_APP_FILES
#include "appmgr_fuzz_stubs.h"
#include "datastream.h"

// Serves application files out of a map from path to bytes, and data streams out of a private copy
// of a buffer. An open claims a slot in a fixed table, and later reads, writes and seeks go
// through that slot's path and position back to the map, so file contents live in the map alone.
// Directories need no entries, and calls to the flash file system fail.
inline std::map<std::string, std::vector<uint8_t>> fuzz_appFiles;

namespace {
struct FuzzAppHandle {
  std::string path;
  size_t position = 0;
  bool used = false;
};
// Handle n uses slot n - 1, so 0 is never a handle; with eight slots taken, a further open returns
// -1.
inline FuzzAppHandle fuzz_appHandles[8];
}  // namespace

struct DataStream {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

extern "C" {
int sdk_ffs_app_open(const char *path, const char *mode) {
  if (path == nullptr || mode == nullptr) return -1;
  bool write = std::strchr(mode, 'w') != nullptr;
  if (!write && fuzz_appFiles.find(path) == fuzz_appFiles.end()) return -1;
  for (int i = 0; i < 8; ++i)
    if (!fuzz_appHandles[i].used) {
      fuzz_appHandles[i] = {path, 0, true};
      // Truncation waits until a slot is found, so an open that fails leaves the old bytes in
      // place.
      if (write) fuzz_appFiles[path].clear();
      return i + 1;
    }
  return -1;
}
int sdk_ffs_app_close(int handle) {
  if (handle < 1 || handle > 8) return -1;
  fuzz_appHandles[handle - 1].used = false;
  return 0;
}
int sdk_ffs_app_read(int handle, void *buffer, int length) {
  if (handle < 1 || handle > 8 || length < 0) return -1;
  FuzzAppHandle &h = fuzz_appHandles[handle - 1];
  // Looked up by path on each call: if the map was cleared while the handle was open, this makes
  // an empty entry.
  std::vector<uint8_t> &file = fuzz_appFiles[h.path];
  // A seek may pass the end, so the inner min keeps the unsigned subtraction from wrapping: with
  // 10 bytes, position 8 and length 5 give 2, position 12 gives 0.
  size_t n = std::min(file.size() - std::min(h.position, file.size()), size_t(length));
  if (n) std::memcpy(buffer, file.data() + h.position, n);
  h.position += n;
  return int(n);
}
int sdk_ffs_app_write(int handle, const void *buffer, int length) {
  if (handle < 1 || handle > 8 || length < 0) return -1;
  FuzzAppHandle &h = fuzz_appHandles[handle - 1];
  std::vector<uint8_t> &file = fuzz_appFiles[h.path];
  // Bytes go to the end whatever the handle's position, which stays unchanged.
  file.insert(file.end(), static_cast<const uint8_t *>(buffer), static_cast<const uint8_t *>(buffer) + length);
  return length;
}
int sdk_ffs_app_seek(int handle, int offset, int) {
  if (handle < 1 || handle > 8 || offset < 0) return -1;
  fuzz_appHandles[handle - 1].position = size_t(offset);
  return offset;
}
int sdk_ffs_app_dir_create_path(const char *) { return 0; }
int sdk_ffs_file_open(const char *, const char *) { return -1; }
int sdk_ffs_file_close(int) { return -1; }
int sdk_ffs_file_read(int, void *, int) { return -1; }
int sdk_ffs_file_seek(int, int, int) { return -1; }
ConfigureData *Configure_newData(void) { return nullptr; }
void Configure_deleteData(ConfigureData *) {}
int Configure_parseXML(ConfigureData *, const char *, int) { return 0; }

DataStream *DataStream_newBuffer(void *buffer, long, long dataSize) {
  auto *s = new DataStream;
  s->bytes.assign(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + dataSize);
  return s;
}
void DataStream_delete(DataStream *stream) { delete stream; }
long DataStream_read(DataStream *s, void *buffer, long n) {
  if (s == nullptr || n < 0) return -1;
  size_t k = std::min(s->bytes.size() - std::min(s->position, s->bytes.size()), size_t(n));
  if (k) std::memcpy(buffer, s->bytes.data() + s->position, k);
  s->position += k;
  return long(k);
}
long DataStream_seek(DataStream *s, long offset, int origin) {
  if (s == nullptr || origin != DATASTREAM_SEEK_SET) return -1;
  // Clamped to the data: with 10 bytes, offset 50 lands on 10 and -5 on 0.
  s->position = size_t(std::clamp<long>(offset, 0, long(s->bytes.size())));
  return long(s->position);
}
}
