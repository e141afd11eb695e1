/* The file operations that the resource layer, the zip unpacker and the skin code share.
 * Every path goes through one mapping, so files, listings and directories agree. */
#ifndef SDK_LIB_FS_H
#define SDK_LIB_FS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sdklib {

struct DirEntry {
  std::string name;
  bool isDirectory = false;
};

FILE *fsOpen(const std::string &path, const char *mode);
/* Creates a directory with every missing level above it; an existing one is no error. */
bool fsMakeDir(const std::string &path);
bool fsIsDir(const std::string &path);
/* Lists a directory without "." and "..". False when it cannot be listed. */
bool fsList(const std::string &path, std::vector<DirEntry> &entries);
bool fsCopy(const std::string &from, const std::string &to, bool overwrite);
/* Deletes a file, or an empty directory when `directory` is set. */
bool fsDelete(const std::string &path, bool directory);
/* Size of a file in bytes, -1 when it cannot be read. */
int64_t fsSize(const std::string &path);
/* Length of an open file, leaving its position at the start. */
int64_t fsLength(FILE *file);

}  // namespace sdklib

#endif
