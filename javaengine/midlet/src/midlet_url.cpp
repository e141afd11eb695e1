// Addresses of the plug-in's downloads: relative JAR and JAD paths against the element's base,
// the file name a stream is matched by, and the key-pass list's text.
#include "midlet_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {

const char *plugin_midlet_urlFileName(const char *url) {
  if (!url) return "";
  const char *slash = std::strrchr(url, '/');
  return slash ? slash + 1 : url;
}

int plugin_midlet_resolveUrl(const char *base, const char *path, char *output, size_t size) {
  if (!base || !path || !output || size == 0) return 0;
  const std::string b(base), p(path);
  std::string prefix, rest;
  if (p.find("../") != std::string::npos) {
    // Each '/' behind a '.' climbs one folder; the path goes on after the last of them.
    size_t steps = 0, last = 0;
    for (size_t i = 1; i < p.size(); ++i)
      if (p[i] == '/' && p[i - 1] == '.') ++steps, last = i;
    size_t passed = 0, keep = 0;
    for (size_t i = b.size(); i-- > 0;) {
      if (b[i] != '/') continue;
      if (++passed == steps + 1) {
        keep = i + 1;
        break;
      }
    }
    prefix = passed == steps + 1 ? b.substr(0, keep) : std::string();
    rest = p.substr(last + 1);
  } else if (!p.empty() && p[0] == '/') {
    // Scheme and host: up to the first '/' after the seventh character.
    const size_t slash = b.size() > 7 ? b.find('/', 7) : std::string::npos;
    prefix = slash == std::string::npos ? b : b.substr(0, slash);
    rest = p;
  } else {
    const size_t slash = b.rfind('/');
    prefix = slash == std::string::npos ? std::string() : b.substr(0, slash + 1);
    rest = p;
  }
  const std::string out = prefix + rest;
  if (out.size() + 1 > size) return 0;
  std::memcpy(output, out.c_str(), out.size() + 1);
  return 1;
}

int plugin_midlet_scanKeyPass(const char *text, int *codes, int max) {
  if (!text || !codes || max <= 0) return 0;
  if (max > 8) max = 8;
  int count = 0;
  bool open = false;
  std::string token;
  for (const char *c = text; *c; ++c) {
    if (*c == '(') {
      open = true;
      token.clear();
    } else if (open && (*c == ',' || *c == ')')) {
      int value = 0;
      if (count < max && std::sscanf(token.c_str(), "%d", &value) == 1) codes[count++] = value;
      token.clear();
      if (*c == ')') break;
    } else if (open && token.size() < 255) {
      token.push_back(*c);
    }
  }
  return count;
}

}  // extern "C"
