// The storage path of a carousel file's mirror below "//oc-cache" (see dvbcore_interface.h).
// Carousel paths come from the broadcast: the result never leaves the cache root.
#include <cstring>
#include <string>

#include "dvbcore_interface.h"

namespace {
constexpr char kCacheRoot[] = "//oc-cache";
constexpr int kPathSize = 260;
}  // namespace

extern "C" int dsmcc_cache_mirrorPath(const char *path, char *out, int size) {
  if (!path || !out || size <= 0) return 0;
  std::string p(path);
  for (char &c : p)
    if (c == '\\') c = '/';
  if (p.find(':') != std::string::npos) return 0;
  for (size_t start = 0; start <= p.size();) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    if (p.compare(start, end - start, "..") == 0) return 0;
    start = end + 1;
  }
  // A leading separator is the one between the root and the path.
  const std::string full = std::string(kCacheRoot) + (!p.empty() && p[0] == '/' ? "" : "/") + p;
  if (full.size() + 1 > static_cast<size_t>(size < kPathSize ? size : kPathSize)) return 0;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return 1;
}

