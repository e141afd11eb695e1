// libFuzzer target over the "dvb://" address helpers, whose input comes from pages and the
// network: the ids of an address, the safe form of a path below a root of a length the first
// byte picks, and the path of a request text read from an exact-size copy that has no
// terminator. A safe path begins with '/', holds no "..", no '\\' and no control character,
// and fits the path buffer with its root; a request path begins with '/', holds no '?' or NUL
// and has 1 to 499 characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../dvbcore/fuzz/fuzz_stubs.h"
#include "dsmcc_file.h"
#include "dsmcc_oc_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  auto *copy = static_cast<char *>(std::malloc(size ? size : 1));
  if (size) std::memcpy(copy, data, size);
  const std::string text(copy, size);  // NUL-terminated, stopping at the first NUL of the input

  uint16_t onid, tsid, sid;
  uint8_t tag;
  const int parsed = dsmcc_parseDvbUrl(text.c_str(), &onid, &tsid, &sid, &tag);
  if (parsed < -4 || parsed > 1) std::abort();
  if (parsed == 1 && tag != 0xFF) std::abort();

  const int root = size ? data[0] % 40 : 9;
  char safe[OC_PATH_BUFFER];
  const int n = dsmcc_safePath(text.c_str() + (size ? 1 : 0), root, safe, sizeof safe);
  if (n >= 0) {
    if (n != static_cast<int>(std::strlen(safe)) || safe[0] != '/' || n + root >= OC_PATH_BUFFER) std::abort();
    if (std::strstr(safe, "..") || std::strchr(safe, '\\')) std::abort();
    for (int i = 0; i < n; ++i)
      if (static_cast<unsigned char>(safe[i]) < 0x20 || safe[i] == 0x7F) std::abort();
  }

  char path[DSMCC_SERVER_PATH_MAX + 1];
  const int p = dsmcc_server_requestPath(copy, static_cast<int>(size), path, sizeof path);
  if (p >= 0) {
    if (p < 1 || p > DSMCC_SERVER_PATH_MAX || path[0] != '/' || std::strlen(path) != static_cast<size_t>(p)) std::abort();
    if (std::strchr(path, '?')) std::abort();
  }
  std::free(copy);
  return 0;
}
