// libFuzzer target over the carousel cache's mirror paths: whatever the broadcast names, an
// accepted path lies below "//oc-cache", has no '..' component and no ':', and fits the
// 260-byte buffer it was given.
#include <cstdint>
#include <cstring>
#include <string>

#include "dvbcore_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int room = 1 + data[0] % 260;
  const std::string path(reinterpret_cast<const char *>(data + 1), size - 1);
  if (path.find('\0') != std::string::npos) return 0;
  char *out = new char[static_cast<size_t>(room)];
  if (dsmcc_cache_mirrorPath(path.c_str(), out, room)) {
    const std::string result(out);
    if (result.size() + 1 > static_cast<size_t>(room)) __builtin_trap();
    if (result.rfind("//oc-cache/", 0) != 0) __builtin_trap();
    if (result.find(':') != std::string::npos || result.find('\\') != std::string::npos) __builtin_trap();
    const std::string tail = "/" + result.substr(11) + "/";
    if (tail.find("/../") != std::string::npos) __builtin_trap();
  }
  delete[] out;
  return 0;
}
