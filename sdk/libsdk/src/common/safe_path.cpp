/*
 * Checks relative names by their text alone, without asking the file system, and folds case for A
 * to Z only, whatever the locale.
 */
#include "safe_path.h"

namespace sdklib {

bool normaliseRelativePath(std::string_view name, std::string &out) {
  out.clear();
  std::string path(name);
  for (char &c : path)
    if (c == '\\') c = '/';
  // The empty test comes first because path[0] is read next; an empty name is refused.
  bool bad = path.empty() || path[0] == '/';
  // A drive letter ("c:").
  if (path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z')) bad = true;
  size_t start = 0;
  // The bound includes path.size() because a trailing slash leaves an empty last component: "a/"
  // reaches start 2, which compare still accepts.
  while (!bad && start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t stop = slash == std::string::npos ? path.size() : slash;
    // Whole components are compared, so "a/../b" is refused while "a..b" passes.
    if (path.compare(start, stop - start, "..") == 0) bad = true;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (bad) return false;
  out = std::move(path);
  return true;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace sdklib
