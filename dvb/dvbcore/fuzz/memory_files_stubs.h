// The SDK's host files of the fuzz targets as named byte strings in memory (g_files), so that
// the record files are read and written without a disk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, std::vector<uint8_t>> g_files;
struct MemoryFile {
  // A copy of the file's contents taken at open, so replacing or deleting the name later leaves an
  // open handle's data unchanged.
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

}  // namespace

extern "C" {
intptr_t sdk_file_open(const char *name, const char *mode) {
  // Handles are read-only: a mode without 'r' gets 0, the same result as a missing file, and
  // contents change through sdk_file_replace.
  if (!name || !mode || !std::strchr(mode, 'r')) return 0;
  auto it = g_files.find(name);
  if (it == g_files.end()) return 0;
  auto *f = new MemoryFile{it->second, 0};
  return reinterpret_cast<intptr_t>(f);
}
int sdk_file_close(intptr_t h) {
  delete reinterpret_cast<MemoryFile *>(h);
  return 0;
}
int sdk_file_flush(intptr_t) { return 0; }
int64_t sdk_file_size(intptr_t h) { return h ? static_cast<int64_t>(reinterpret_cast<MemoryFile *>(h)->bytes.size()) : -1; }
int sdk_file_read(intptr_t h, void *buffer, int count) {
  auto *f = reinterpret_cast<MemoryFile *>(h);
  if (!f || !buffer || count < 0) return -1;
  // `pos` never passes the size, so the subtraction cannot wrap; with 10 bytes and `pos` 8, a
  // request for 5 returns 2, and the next returns 0.
  const size_t n = std::min(f->bytes.size() - f->pos, static_cast<size_t>(count));
  std::memcpy(buffer, f->bytes.data() + f->pos, n);
  f->pos += n;
  return static_cast<int>(n);
}
int sdk_file_host_path(const char *name, int, char *out, int size) {
  std::snprintf(out, static_cast<size_t>(size), "/fuzz/%s", name);
  return 1;
}
// Success is 0 here, whereas delete and rename return 1 for success and 0 for an unknown name.
int sdk_file_replace(const char *name, int, const void *data, int length, int) {
  const auto *b = static_cast<const uint8_t *>(data);
  g_files[name] = std::vector<uint8_t>(b, b + length);
  return 0;
}
int sdk_file_delete(const char *name, int) { return g_files.erase(name) ? 1 : 0; }
int sdk_file_rename_replace(const char *from, const char *to, int) {
  auto it = g_files.find(from);
  if (it == g_files.end()) return 0;
  // Inserting into a std::map keeps `it` valid, even when `to` is a new name.
  g_files[to] = it->second;
  g_files.erase(from);
  return 1;
}
}
