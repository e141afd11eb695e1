// What a page's element parameters feed, from any bytes: the base and path of a download's
// address, the key-pass list, the font pixel sizes and a "mem://" location. No result
// leaves its 512-byte buffer or its list, and every answer keeps its own rules.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "j2me_app.h"
#include "midlet_plugin.h"
#include "midp_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string all(reinterpret_cast<const char *>(data), size);
  // The input split at its first zero byte: a base and a path.
  const size_t cut = all.find('\0');
  const std::string base = all.substr(0, cut), path = cut == std::string::npos ? std::string() : all.substr(cut + 1);

  char out[512 + 16];
  std::memset(out, 0x5A, sizeof out);
  if (plugin_midlet_resolveUrl(base.c_str(), path.c_str(), out, 512) == 1) {
    if (std::memchr(out, '\0', 512) == nullptr) std::abort();
  }
  for (size_t i = 512; i < sizeof out; ++i)
    if (out[i] != 0x5A) std::abort();
  (void)plugin_midlet_urlFileName(base.c_str());

  int codes[8 + 4];
  for (int &c : codes) c = 0x7EADBEEF;
  const int n = plugin_midlet_scanKeyPass(all.c_str(), codes, 8);
  if (n < 0 || n > 8) std::abort();
  for (int i = 8; i < 12; ++i)
    if (codes[i] != 0x7EADBEEF) std::abort();

  MidpFontPixel pixel{};
  const int valid = MidpAppImpl_ParseFontPixel(all.c_str(), &pixel);
  if (pixel.first != 1) std::abort();
  if (valid && !(pixel.small > 0 && pixel.large <= 128 && pixel.medium >= pixel.small && pixel.large >= pixel.medium))
    std::abort();
  if (!valid && !(pixel.small == 12 && pixel.medium == 16 && pixel.large == 22 && pixel.defaultSize == 16)) std::abort();

  uint64_t address = 0, length = 0;
  (void)MidpAppImpl_ParseMemLocation(all.c_str(), &address, &length);
  return 0;
}
