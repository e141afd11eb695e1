// Carousel cache files: module and file data of the object carousels in the flash file
// system, mirrored as storage files below "//oc-cache". Carousel paths come from the
// broadcast: the mirror path keeps them inside the cache root ('\\' read as '/', no '..'
// component, no ':', nothing that does not fit the 260-byte path).
#include <cstring>
#include <string>
#include <strings.h>

#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "sdk_ffs.h"
#include "storage_file.h"

namespace {

// Keeps each carousel file as a pair of handles in a DsmccCacheFile, one in flash and one in the
// mirror. Opening fills both, writing goes to both, and closing releases both, while reads,
// existence tests, removals and renames touch the flash side alone. The results returned to the
// caller come from the flash side, so a mirror that cannot be opened or written does not fail the
// operation.
constexpr int kPathSize = 260;

bool isSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// Creates every missing directory of the path's directory part.
void makeDirs(const std::string &path) {
  // Looks back for the last separator: "a/b/c.bin" gives the directory "a/b". A path without a
  // separator needs no directory.
  size_t base = path.size();
  while (base > 0 && !isSeparator(path[base - 1])) --base;
  if (base == 0) return;
  const std::string dir = path.substr(0, base - 1);
  if (McFileDir d = tavrix_storage_dir_open(dir.c_str())) {
    tavrix_storage_dir_close(d);
    return;
  }
  // Grows by one component a round, so that a parent exists before its child is created. For
  // "//oc-cache/a" the leading separators are taken over first, then "//oc-cache" and
  // "//oc-cache/a" are opened or created.
  std::string prefix;
  size_t i = 0;
  while (i < dir.size()) {
    while (i < dir.size() && !isSeparator(dir[i])) prefix += dir[i++];
    if (!prefix.empty()) {
      if (McFileDir d = tavrix_storage_dir_open(prefix.c_str())) tavrix_storage_dir_close(d);
      else tavrix_storage_dir_create(prefix.c_str());
    }
    while (i < dir.size() && isSeparator(dir[i])) prefix += dir[i++];
  }
}

}  // namespace

extern "C" uintptr_t dsmcc_cache_openMirror(const char *path, const char *mode) {
  if (!path || !mode) return 0;
  char full[kPathSize];
  if (!dsmcc_cache_mirrorPath(path, full, sizeof full)) {
    DVBC_LOG("[DVBCORE][DSMCC] carousel path '%s' refused for the cache mirror\n", path);
    return 0;
  }
  // Directories are made just for write modes, so trying to read a file that is absent leaves no
  // empty directories behind.
  if (std::strchr(mode, 'w') || std::strchr(mode, 'W')) makeDirs(full);
  const McFile file = tavrix_storage_file_open(full, mode);
  // Both failure values become 0, which lets write and close test the mirror handle for non-zero.
  return file == 0 || file == MC_FILE_INVALID ? 0 : static_cast<uintptr_t>(file);
}

extern "C" int DSMCC_fileOpen(void *, const char *path, const char *mode, DsmccCacheFile *file) {
  if (!file) return 0;
  file->flash = sdk_ffs_file_open(path, mode);
  DVBC_LOG("[DVBCORE][DSMCC][DSMCC_fileOpen]  open file'%s' in ffs. fd=%d \n", path ? path : "", file->flash);
  file->mirror = dsmcc_cache_openMirror(path, mode);
  return file->flash;
}

extern "C" int DSMCC_fileWrite(DsmccCacheFile *file, const void *buffer, int length) {
  if (!file) return 0;
  const int result = file->flash > 0 ? sdk_ffs_file_write(file->flash, buffer, length) : 0;
  if (file->mirror) {
    DVBC_LOG("[DVBCORE][DSMCC][dsmcc_test_file_write]  handle=0x%x buffer=0x%x len=%d \n",
             static_cast<unsigned>(file->mirror), static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)), length);
    tavrix_storage_file_write(static_cast<McFile>(file->mirror), buffer, length);
  }
  return result;
}

extern "C" int DSMCC_fileRead(DsmccCacheFile *file, void *buffer, int length) {
  return file && file->flash ? sdk_ffs_file_read(file->flash, buffer, length) : 0;
}

// Each handle is zeroed once closed, so a second close of the same record does nothing and returns
// 0.
extern "C" int DSMCC_fileClose(DsmccCacheFile *file) {
  if (!file) return 0;
  int result = 0;
  if (file->flash > 0) {
    result = sdk_ffs_file_close(file->flash);
    DVBC_LOG("[DVBCORE][DSMCC][DSMCC_fileClose]  close file handle %d \n", file->flash);
    file->flash = 0;
  }
  if (file->mirror) {
    tavrix_storage_file_close(static_cast<McFile>(file->mirror));
    file->mirror = 0;
  }
  return result;
}

extern "C" int DSMCC_fileExists(void *, const char *path, int) { return sdk_ffs_file_exist(path, 3); }

extern "C" int DSMCC_fileRemove(void *, const char *path, int kind) { return sdk_ffs_file_remove(path, kind); }

extern "C" int DSMCC_fileRename(void *, const char *oldPath, const char *newPath, int kind) {
  DVBC_LOG("[DVBCORE][DSMCC][DSMCC_fileRename]  Rename '%s' -> '%s' \n", oldPath ? oldPath : "", newPath ? newPath : "");
  return sdk_ffs_file_move(oldPath, newPath, kind);
}
