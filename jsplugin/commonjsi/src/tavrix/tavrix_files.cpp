// File methods of "Tavrix": reading a file's text, unpacking zip archives and the
// decompression timing aid. Every path is a box path: it goes through the OS layer's mapping
// under the box's file root, which refuses paths that climb out of it, so a page reaches no
// host file outside the root.
#include "tavrix_internal.h"

#include "mc_file.h"
#include "sdk_print.h"
#include "sdk_zip.h"
#include "storage_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define TAVRIX_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace {

constexpr size_t kPathMax = 1023;
// Files larger than this are not read whole into the box for a page.
constexpr long kFileMax = 64L << 20;

// Reads a whole file by box path; false when it cannot be opened or read.
bool readBoxFile(const std::string &path, std::vector<char> &out) {
  if (path.empty()) return false;
  FILE *f = McFile_fopen(path.c_str(), "rb");
  if (!f) return false;
  char chunk[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    out.insert(out.end(), chunk, chunk + n);
    if (static_cast<long>(out.size()) > kFileMax) {
      ok = false;
      break;
    }
  }
  if (std::ferror(f)) ok = false;  // a directory, or a read error
  std::fclose(f);
  return ok;
}

// Storage-file output of the zip reader: the member's path is a storage path.
intptr_t storageOpen(const char *path, const char *mode) {
  // Make every directory level of the member's path first.
  std::string levels = path;
  for (size_t i = 1; i < levels.size(); ++i)
    if (levels[i] == '/') tavrix_storage_dir_create(levels.substr(0, i).c_str());
  const McFile file = tavrix_storage_file_open(path, mode);
  return file == MC_FILE_INVALID ? 0 : file;
}
int storageWrite(intptr_t handle, const void *data, int count) {
  return count <= 0 ? 0 : tavrix_storage_file_write(handle, data, count);
}
int storageClose(intptr_t handle) { return tavrix_storage_file_close(handle) == 0 ? 1 : 0; }

// Unpacks the archive in memory into a storage directory: 1 done, 0 bad archive, -3 output
// failure.
int unpackToStorage(const std::vector<char> &archive, const std::string &directory) {
  ZipTarget target{};
  std::string path = directory;
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  if (path.size() >= sizeof target.path) return 0;
  std::memcpy(target.path, path.c_str(), path.size() + 1);
  target.open = storageOpen;
  target.write = storageWrite;
  target.close = storageClose;
  ZipArchive *zip = zip_open(archive.data(), static_cast<uint32_t>(archive.size()), &target, zip_inflate_raw);
  if (!zip) return 0;
  ZipEntryInfo info;
  const int count = zip_get_count(zip);
  for (int i = 0; i < count; ++i) zip_unzipNext(zip, &info);
  const int result = zip_get_status(zip);
  zip_close(zip);
  return result;
}

}  // namespace

JSValueRef Tavrix_call_getFileContent(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                      JSValueRef *) {
  if (count != 1 || !tavrix::isString(ctx, args[0])) return JSValueMakeNull(ctx);
  std::vector<char> content;
  if (!readBoxFile(tavrix::textOf(ctx, args[0], kPathMax), content)) return JSValueMakeNull(ctx);
  content.push_back('\0');
  return jscore_value_make_string_gbk(ctx, content.data());
}

JSValueRef Tavrix_call_unzip(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                             JSValueRef *) {
  if (count < 2 || !tavrix::isString(ctx, args[0]) || !tavrix::isString(ctx, args[1])) return JSValueMakeNumber(ctx, -1);
  std::vector<char> archive;
  if (!readBoxFile(tavrix::textOf(ctx, args[0], kPathMax), archive) || archive.empty()) return JSValueMakeNumber(ctx, -1);
  const std::string directory = tavrix::textOf(ctx, args[1], kPathMax);
  return JSValueMakeNumber(ctx, zip_file_save_to_flash(archive.data(), static_cast<int>(archive.size()), directory.c_str()));
}

JSValueRef Tavrix_call_uncompressFile(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                      JSValueRef *) {
  TAVRIX_LOG(7, "[JsPlugin][Tavrix][uncompressFile] be called.\n");
  if (count < 2) return JSValueMakeUndefined(ctx);
  if (!tavrix::isString(ctx, args[0]) || !tavrix::isString(ctx, args[1])) return JSValueMakeNumber(ctx, -2);
  const std::string zipPath = tavrix::textOf(ctx, args[0], kPathMax);
  const std::string directory = tavrix::textOf(ctx, args[1], kPathMax);
  const int64_t started = sdk_time_getMs();
  const McFile file = tavrix_storage_file_open(zipPath.c_str(), "r");
  if (file == 0 || file == MC_FILE_INVALID) return JSValueMakeNumber(ctx, -1);
  std::vector<char> archive;
  char chunk[65536];
  int n;
  bool ok = true;
  while ((n = tavrix_storage_file_read(file, chunk, sizeof chunk)) > 0) {
    archive.insert(archive.end(), chunk, chunk + n);
    if (static_cast<long>(archive.size()) > kFileMax) break;
  }
  if (n < 0 || static_cast<long>(archive.size()) > kFileMax) ok = false;
  tavrix_storage_file_close(file);
  if (!ok) return JSValueMakeNumber(ctx, -1);
  TAVRIX_LOG(7, "[JsPlugin][Tavrix][uncompressFile] %s size is %d\n", zipPath.c_str(), static_cast<int>(archive.size()));
  const int result = unpackToStorage(archive, directory);
  TAVRIX_LOG(7, "[Tavrix][uncompressFile] %s total use time %u.\n", zipPath.c_str(),
             static_cast<unsigned>(sdk_time_getMs() - started));
  return JSValueMakeNumber(ctx, result);
}

JSValueRef Tavrix_call_testUncompress(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                      JSValueRef *) {
  // A missing path reads as the empty text, which opens nothing.
  const std::string path = count > 0 ? tavrix::textOf(ctx, args[0], kPathMax) : std::string();
  const int64_t started = sdk_time_getMs();
  std::vector<char> data;
  if (readBoxFile(path, data)) {
    for (size_t at = 0; at + 100 <= data.size(); at += 100)
      for (size_t i = 0; i < 50; ++i) std::swap(data[at + i], data[at + 50 + i]);
    TAVRIX_LOG(7, "testUncompress %s use time %u.\n", path.c_str(), static_cast<unsigned>(sdk_time_getMs() - started));
  }
  TAVRIX_LOG(7, "testUncompress %s total use time %u.\n", path.c_str(), static_cast<unsigned>(sdk_time_getMs() - started));
  return JSValueMakeNumber(ctx, 1);
}
