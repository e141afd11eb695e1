// Path rules of the file interface (separators, prefixes, drive roots) and the checks that keep
// names from outside inside their drive's folder. The host side of a check maps the name the
// way the storage layer does (storage_get_real_path, then the OS layer's mapping under the file
// root) and follows the links of the part that exists.
#include "file_internal.h"

#include "mc_file.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fmpath {

bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool isRooted(const char *name) { return name && isSeparator(name[0]); }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDrivePath(const char *name) { return name && isLetter(name[0]) && name[1] == ':' && isSeparator(name[2]); }

std::string toSlashes(std::string text) {
  for (char &c : text)
    if (c == '\\') c = '/';
  return text;
}

int pathPrefix(const std::string &path, int n, std::string &prefix) {
  int count = 0;
  size_t nth = std::string::npos, last = std::string::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (!isSeparator(path[i])) continue;
    ++count;
    if (count == n) nth = i;
    last = i;
  }
  if (count == 0)
    prefix.clear();
  else if (count > n)
    prefix = path.substr(0, nth);
  else if (path.find('.') != std::string::npos || n == 1)
    prefix = path.substr(0, last);
  else
    prefix = path;
  return count;
}

bool isDriveRoot(const std::string &path) {
  if (path.size() > 3) return false;
  return !(path.size() > 1 && isSeparator(path[0]));
}

bool equalNoCase(const std::string &a, const std::string &b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool hasDotDot(const std::string &path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    if (end - start == 2 && path.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

char driveLetterOf(const std::string &path) {
  if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':')
    return static_cast<char>(path[0] >= 'a' ? path[0] - 32 : path[0]);
  return 0;
}

View viewOf(FileManager *manager) {
  View view;
  if (!manager) return view;
  view.haveManager = true;
  std::lock_guard<std::recursive_mutex> guard(manager->lock);
  view.driveCount = static_cast<int>(manager->drives.size());
  for (DiskDrive *drive : manager->drives)
    if (drive->node.name) view.letters += driveLetterOf(drive->node.name);
  if (manager->current && manager->current->node.name) view.currentRoot = manager->current->node.name;
  for (int i = 0; i < kStorageSlots; ++i) {
    view.slotSet[i] = manager->storagePaths[i] != nullptr;
    if (view.slotSet[i]) view.slots[i] = manager->storagePaths[i];
  }
  view.lastCreatedDir = manager->lastCreatedDir;
  return view;
}

std::string onCurrentDrive(const View &view, const std::string &name) {
  const bool rooted = !name.empty() && isSeparator(name[0]);
  return toSlashes(rooted && !view.currentRoot.empty() ? view.currentRoot + name : name);
}

bool openPath(const View &view, const std::string &name, const char *mode, std::string &path, std::string &reduced) {
  reduced.clear();
  for (int i = 0; i < 5 && mode[i]; ++i)
    if (mode[i] != 'h' && mode[i] != 'H') reduced += mode[i];
  if (name.empty() || !isSeparator(name[0])) {
    path = toSlashes(name);
    return true;
  }
  const bool video = std::strchr(mode, 'h') || std::strchr(mode, 'H');
  const std::string &slot = view.slots[video ? 2 : 1];
  if (slot.empty()) return false;
  path = toSlashes(slot + name);
  return true;
}

namespace {

// The text the storage layer maps, rewritten as it does: backslashes become slashes, then a
// leading "file:///" (and only that form) is dropped.
std::string plainOf(const std::string &path) {
  std::string text = toSlashes(path);
  if (strncasecmp(text.c_str(), "file:///", 8) == 0) text.erase(0, 8);
  return text;
}

std::string realPathOf(const std::string &host) {
  char *real = realpath(host.c_str(), nullptr);
  if (!real) return std::string();
  std::string out = real;
  std::free(real);
  return out;
}

bool inside(const std::string &root, const std::string &path) {
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

bool acceptableText(const View &view, const std::string &path) {
  if (path.size() >= FILE_PATH_SIZE) return false;
  if (hasDotDot(path)) return false;
  const std::string plain = plainOf(path);
  const char letter = driveLetterOf(plain);
  if (letter && view.driveCount > 0 && view.letters.find(letter) == std::string::npos) return false;
  return true;
}

std::string hostPath(const std::string &path) {
  char mapped[STORAGE_PATH_SIZE];
  if (!storage_get_real_path(path.c_str(), mapped, sizeof mapped)) return std::string();
  char host[PATH_MAX];
  if (McFileSys_mapPath(mapped, host, sizeof host) != 1) return std::string();
  return host;
}

bool staysInItsFolder(const std::string &path) {
  const std::string plain = plainOf(path);
  // The name as given is what the callers map: a name whose mapping fails (too long before
  // its "file:///" is dropped, say) is refused here too, so every accepted name maps.
  std::string host = hostPath(path);
  // The OS layer refuses what leaves the file root, links included.
  if (host.empty()) return false;
  const char letter = driveLetterOf(plain);
  if (!letter) return true;
  const std::string root = realPathOf(hostPath(std::string(1, letter) + ":/"));
  if (root.empty()) return false;
  // The deepest part that exists decides: what does not exist yet is made below it.
  while (!host.empty()) {
    struct stat info;
    if (lstat(host.c_str(), &info) == 0) return inside(root, realPathOf(host));
    const size_t slash = host.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    host.resize(slash);
  }
  return false;
}

std::string join(const std::string &directory, const std::string &name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool isLink(const std::string &directory, const std::string &name) {
  const std::string host = hostPath(directory);
  struct stat info;
  return !host.empty() && lstat(join(host, name).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool removeIfLink(const std::string &directory, const std::string &name) {
  const std::string host = hostPath(directory);
  struct stat info;
  if (host.empty() || lstat(join(host, name).c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
  const int result = unlink(join(host, name).c_str());
  STORAGE_LOG(7, "[RAZEVA][FILEMANAGER][FILE][RM] link %s removed (%d)\n", join(directory, name).c_str(), result);
  return true;
}

bool acceptable(const View &view, const std::string &path) {
  return acceptableText(view, path) && staysInItsFolder(path);
}

}  // namespace fmpath
