// Unpacking a whole archive held in memory into a directory.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "../common/lib_fs.h"
#include "../common/sdk_lib_log.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "sdk_zip.h"

namespace {

// The length of the target prefix (directory and "/") of the unpacking running on this thread.
thread_local size_t tPrefixLength = 0;

// Drops everything from the prefix up to and including the first "/htmldata/" (any case), so
// site/htmldata/index.htm lands as index.htm. The prefix's own "/" counts, so a top-level
// htmldata/ folder is dropped too.
std::string dropHtmlData(const std::string &path, size_t prefix) {
  if (prefix == 0 || prefix > path.size()) return path;
  const char *from = path.c_str() + prefix - 1;
  for (const char *p = from; *p; ++p) {
    if (strncasecmp(p, "/htmldata/", 10) == 0) return path.substr(0, prefix) + std::string(p + 10);
  }
  return path;
}

// Creates every directory level of the file's path; each "/" after the first character ends one.
void makeLevels(const std::string &path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string level = path.substr(0, i);
    LIBSDK_LOG(7, "dir_path %s.\n", level.c_str());
    sdklib::fsMakeDir(level);
  }
}

intptr_t flashOpen(const char *path, const char *mode) {
  LIBSDK_LOG(7, "name %s.\n", path);
  std::string real = dropHtmlData(path, tPrefixLength);
  LIBSDK_LOG(7, "real_path %s.\n", real.c_str());
  makeLevels(real);
  LIBSDK_LOG(7, "[ZIP] download zip file ,unzip %s %s %d.\n", real.c_str(), mode, static_cast<int>(tPrefixLength));
  return reinterpret_cast<intptr_t>(sdklib::fsOpen(real, mode));
}

int flashWrite(intptr_t handle, const void *data, int count) {
  if (count <= 0) return 0;
  return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(count), reinterpret_cast<FILE *>(handle)));
}

int flashClose(intptr_t handle) {
  FILE *fp = reinterpret_cast<FILE *>(handle);
  const char *sync = sdk_ini_getString("ffs-need-fsync");
  if (sync && (sync[0] == 'y' || sync[0] == 'Y')) {
    std::fflush(fp);
    fsync(fileno(fp));
  }
  std::fclose(fp);
  return 1;
}

int unpack(const char *what, const void *buffer, int length, const char *directory, ZipOpenFunc open, ZipWriteFunc write,
           ZipCloseFunc close) {
  if (!buffer || !directory) {
    LIBSDK_FAILED_RETURN();
    return 0;
  }
  int64_t started = sdk_time_getMs();
  LIBSDK_LOG(7, "[SDK] %s start %s(tm=%u).\n", what, directory, static_cast<unsigned>(started));
  ZipTarget target{};
  std::string path = directory;
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  if (path.size() >= sizeof target.path) {
    LIBSDK_LOG(7, "[SDK] %s target path too long: %s.\n", what, directory);
    return 0;
  }
  std::memcpy(target.path, path.c_str(), path.size() + 1);
  LIBSDK_LOG(7, "[ZIP] %s path:%s.\n", what, target.path);
  target.open = open;
  target.write = write;
  target.close = close;
  target.strip = 0;
  size_t savedPrefix = tPrefixLength;
  tPrefixLength = path.size();
  int result = 0;
  if (length > 0) {
    ZipArchive *archive = zip_open(buffer, static_cast<uint32_t>(length), &target, zip_inflate_raw);
    if (archive) {
      int names = 0;
      zip_get_names(archive, &names);
      int count = zip_get_count(archive);
      ZipEntryInfo info;
      zip_get_entry_info(archive, 0, &info);
      for (int i = 0; i < count; ++i) zip_unzipNext(archive, &info);
      result = zip_get_status(archive);
      zip_close(archive);
    }
  }
  tPrefixLength = savedPrefix;
  LIBSDK_LOG(7, "[SDK] %s end %s(use=%u).\n", what, directory, static_cast<unsigned>(sdk_time_getMs() - started));
  return result;
}

}  // namespace

extern "C" int zip_file_save_to_flash(const void *buffer, int length, const char *directory) {
  return unpack("zip_file_save_to_flash", buffer, length, directory, flashOpen, flashWrite, flashClose);
}
