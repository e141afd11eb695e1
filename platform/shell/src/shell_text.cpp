// Texts the shell reads: the watchdog command line and clipboard addresses.
#include "wbx_shell.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

extern "C" {

int WbxShell_parseCommandLine(const char *line, int *parentPid, char *className, size_t classSize) {
  if (!line || !*line) return 0;
  static const char kPid[] = "parentpid=";
  static const char kClass[] = "wndclass=";
  const char *p = line;
  if (std::strncmp(p, kPid, sizeof kPid - 1) != 0) return -1;
  p += sizeof kPid - 1;
  long long pid = 0;
  const char *digits = p;
  while (*p >= '0' && *p <= '9') {
    pid = pid * 10 + (*p - '0');
    if (pid > 0x7fffffff) return -1;
    ++p;
  }
  if (p == digits || pid == 0 || *p != ',') return -1;
  ++p;
  if (std::strncmp(p, kClass, sizeof kClass - 1) != 0) return -1;
  p += sizeof kClass - 1;
  const char *comma = std::strchr(p, ',');
  if (!comma || comma == p) return -1;
  if (std::strcmp(comma + 1, "end") != 0) return -1;
  const size_t length = static_cast<size_t>(comma - p);
  if (className && classSize > 0) {
    const size_t n = length < classSize - 1 ? length : classSize - 1;
    std::memcpy(className, p, n);
    className[n] = '\0';
  }
  if (parentPid) *parentPid = static_cast<int>(pid);
  return 1;
}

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
