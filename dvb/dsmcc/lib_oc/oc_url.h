// What the carousel's address-taking calls share: the carousel a "dvb://" address names, its
// cache root, the path the address asks for and that path made safe below the root.
#ifndef OC_URL_H
#define OC_URL_H

#include <strings.h>

#include <cstring>
#include <string>

#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dsmcc_oc_parts.h"

namespace dsmcc {

constexpr size_t kUrlMax = 1024;

inline DSMCCOCCtrl *carouselOf(const char *url) {
  return url ? static_cast<DSMCCOCCtrl *>(DSMCCManager_getObjectCarouselByURL(url)) : nullptr;
}

// The carousel's cache root without its final '/' ("/OC00030b"); empty without a controller.
inline std::string rootOf(DSMCCOCCtrl *c) {
  const char *prefix = c ? DSMCCOCCtrl_getRootPrefix(c) : nullptr;
  if (!prefix || !*prefix) return {};
  std::string root(prefix);
  if (root.back() == '/') root.pop_back();
  return root;
}

// The path below the carousel's root of a full cache path ("/a/b.htm").
inline const char *below(const std::string &root, const char *full) {
  return full && std::strlen(full) >= root.size() ? full + root.size() : "/";
}

// What a "dvb://" address asks for: the text up to a '?', the path from the first '/' after
// the ids. `path` is empty without a '/'. false when the address is too long.
inline bool splitUrl(const char *url, std::string &path) {
  path.clear();
  const size_t length = strnlen(url, kUrlMax + 1);
  if (length > kUrlMax) return false;
  std::string text(url, length);
  text.resize(text.find('?') == std::string::npos ? text.size() : text.find('?'));
  if (text.size() < 6 || strncasecmp(text.c_str(), "dvb://", 6) != 0) return true;
  const size_t slash = text.find('/', 6);
  if (slash != std::string::npos) path = text.substr(slash);
  return true;
}

// The full cache path of `path` below the carousel's root, in its safe form; false for a path
// that is refused.
inline bool fullPathOf(DSMCCOCCtrl *c, const std::string &path, std::string &out) {
  const std::string root = rootOf(c);
  if (root.empty()) return false;
  char safe[OC_PATH_BUFFER];
  if (dsmcc_safePath(path.c_str(), static_cast<int>(root.size()), safe, sizeof safe) < 0) return false;
  out = root + safe;
  return out.size() < OC_PATH_BUFFER;
}

}  // namespace dsmcc

#endif
