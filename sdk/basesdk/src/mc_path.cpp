// Mapping of the box's paths onto the host under the file-system root.
#include "mc_path.h"

#include "mc_file.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex rootLock;
std::string rootPath;  // canonical, no trailing '/' except for "/" itself; empty = not set

std::string workingDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return "/";
  return buffer;
}

std::string currentRoot() {
  std::lock_guard<std::mutex> hold(rootLock);
  if (rootPath.empty()) rootPath = workingDirectory();
  return rootPath;
}

// The rest of `path` when it lies inside `root` (host form), else null.
const char *insideRoot(const std::string &root, const char *path) {
  if (root == "/") return path;
  const size_t n = root.size();
  if (std::strncmp(path, root.c_str(), n) != 0) return nullptr;
  if (path[n] == '\0' || path[n] == '/') return path + n;
  return nullptr;
}

// Whether `host` (inside `root` by name) stays inside it once the host's symbolic links are
// followed. The deepest part of the path that exists decides: what does not exist yet can
// only be made below it. A link that leads nowhere cannot be followed safely and is refused.
bool staysInsideOnDisk(const std::string &root, const std::string &host) {
  if (root == "/") return true;
  std::string probe = host;
  while (probe.size() >= root.size()) {
    struct stat info;
    if (lstat(probe.c_str(), &info) == 0) {
      char *real = realpath(probe.c_str(), nullptr);
      if (real == nullptr) return false;
      const bool inside = insideRoot(root, real) != nullptr;
      std::free(real);
      return inside;
    }
    const size_t slash = probe.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    probe.resize(slash);
  }
  return true;  // not even the root exists: nothing to follow
}

}  // namespace

namespace mc {

bool mapPath(const char *path, std::string &hostPath) {
  if (path == nullptr || path[0] == '\0') return false;
  std::string text(path);
  for (char &c : text)
    if (c == '\\') c = '/';

  const std::string root = currentRoot();
  std::string relative;
  if (text[0] == '/') {
    const char *rest = insideRoot(root, text.c_str());
    relative = rest != nullptr ? rest : text;
  } else if (text.size() >= 2 && text[1] == ':' &&
             ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    // A drive names a top directory of the box's tree: "C:/a" is "/C/a".
    relative = std::string(1, text[0]) + "/" + text.substr(2);
  } else {
    relative = text;
  }

  // Resolve "." and ".." by name so that nothing climbs above the root; symbolic links
  // inside the root are checked on the disk afterwards.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }

  std::string result = root == "/" ? std::string() : root;
  for (const std::string &part : parts) {
    result += '/';
    result += part;
  }
  if (result.empty()) result = "/";
  if (result.size() >= PATH_MAX) return false;
  if (!staysInsideOnDisk(root, result)) return false;
  hostPath = std::move(result);
  return true;
}

}  // namespace mc

extern "C" int McFileSys_setRoot(const char *hostDirectory) {
  std::string canonical;
  if (hostDirectory != nullptr && hostDirectory[0] != '\0') {
    char *resolved = realpath(hostDirectory, nullptr);
    if (resolved == nullptr) return 0;
    canonical = resolved;
    std::free(resolved);
    if (access(canonical.c_str(), X_OK) != 0) return 0;
  } else {
    canonical = workingDirectory();
  }
  std::lock_guard<std::mutex> hold(rootLock);
  rootPath = canonical;
  return 1;
}

extern "C" int McFileSys_getRoot(char *out, int size) {
  if (out == nullptr || size <= 0) return 0;
  const std::string root = currentRoot();
  if (root.size() + 1 > static_cast<size_t>(size)) return 0;
  std::memcpy(out, root.c_str(), root.size() + 1);
  return 1;
}

extern "C" int McFileSys_mapPath(const char *path, char *out, int size) {
  std::string host;
  if (out == nullptr || size <= 0 || !mc::mapPath(path, host)) return 0;
  if (host.size() + 1 > static_cast<size_t>(size)) return 0;
  std::memcpy(out, host.c_str(), host.size() + 1);
  return 1;
}
