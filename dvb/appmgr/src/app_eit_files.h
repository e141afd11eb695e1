// The EIT data files of the application file system shared by removal and eviction.
#ifndef APP_EIT_FILES_H
#define APP_EIT_FILES_H

#include <cstdint>

namespace appmgr {

// Removes a date directory of the EIT data ("<root><date>/") when it holds no entry.
void removeDateDirectory(const char *root, int64_t date);

}  // namespace appmgr

#endif
