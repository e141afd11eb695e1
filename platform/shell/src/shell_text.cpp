// Texts the shell reads: clipboard addresses.
#include "wbx_shell.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

extern "C" {

const char *WbxShell_clipboardAddress(const char *text) {
  if (!text) return nullptr;
  const char *p = text;
  while (*p == ' ' || *p == '\r' || *p == '\n' || *p == '\t') ++p;
  static const char kPrefix[] = "tavrix-generator";
  if (strncasecmp(p, kPrefix, sizeof kPrefix - 1) != 0) return nullptr;
  p += sizeof kPrefix - 1;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != ':') return nullptr;
  ++p;
  while (*p == ' ' || *p == '\t') ++p;
  // A prefix with no address after it counts as no address.
  return *p ? p : nullptr;
}

int WbxShell_clipboardAllowed(const char *address) {
  if (!address) return 0;
  static const char *const kSchemes[] = {"http:", "https:", "ui:"};
  for (const char *scheme : kSchemes) {
    if (strncasecmp(address, scheme, std::strlen(scheme)) == 0) return 1;
  }
  return 0;
}

}  // extern "C"
