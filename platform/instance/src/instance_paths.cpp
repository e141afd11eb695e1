// The program's folder and the file-system root, read once per process.
#include "wbx_instance.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

std::string absoluteDirectory(std::string path) {
  if (path.empty()) return path;
  if (path.front() != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  if (path.back() != '/') path += '/';
  return path;
}

void makeDirectories(const std::string &path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  }
}

}  // namespace

extern "C" {

const char *WbxInstance_programDirectory(void) {
  static const std::string directory = [] {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
  }();
  return directory.c_str();
}

const char *WbxInstance_fsRoot(void) {
  static const std::string root = [] {
    std::string d;
    const char *env = std::getenv("BOX_FS_ROOT");
    if (env && *env) {
      d = absoluteDirectory(env);
    } else if (const char *program = WbxInstance_programDirectory(); *program) {
      d = std::string(program) + "FS-ROOT/";
    }
    if (!d.empty()) makeDirectories(d);
    return d;
  }();
  return root.empty() ? nullptr : root.c_str();
}

}  // extern "C"
