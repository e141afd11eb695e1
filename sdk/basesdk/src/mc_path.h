// Path mapping shared by the OS layer's file, directory and file-system calls.
#pragma once

#include <string>

namespace mc {

// The host path of a box path under the file-system root; false when it is refused.
bool mapPath(const char *path, std::string &hostPath);

}  // namespace mc
