// The box's command line: a normal start or the watchdog copy's form.
#include "wbx_instance.h"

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

int WbxInstance_parseArguments(int argc, char **argv, int *parentPid, char *className, size_t classSize) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i] ? argv[i] : "";
  }
  return WbxShell_parseCommandLine(line.c_str(), parentPid, className, classSize);
}

}  // extern "C"
