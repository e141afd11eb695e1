// Whole-file reads through the flash file system shell, for the tests of the shell and of
// the file systems under it.
#ifndef FFS_SHELL_FILES_H
#define FFS_SHELL_FILES_H

#include "sdk_ffs.h"

#include <algorithm>
#include <string>

namespace ffstest {

// The file's bytes, "<code>" when it cannot be opened, "<short>" when it reads short.
inline std::string shellGet(const char *path, const char *mode = "r") {
  const int h = sdk_ffs_file_open(path, mode);
  if (h <= 0) return "<" + std::to_string(h) + ">";
  std::string out(static_cast<size_t>(std::max(0, sdk_ffs_file_size(h))), '\0');
  const int n = sdk_ffs_file_read(h, out.data(), static_cast<int>(out.size()));
  sdk_ffs_file_close(h);
  return n == static_cast<int>(out.size()) ? out : "<short>";
}

}  // namespace ffstest

#endif
