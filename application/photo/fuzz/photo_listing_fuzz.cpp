// libFuzzer target: the index-page reader over arbitrary bytes. Every name it hands out is
// within the length limit and names a picture.
#include "photo_listing.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view page(reinterpret_cast<const char *>(data), size);
  int count = 0;
  photo::parseListing(page, 255, [&](const std::string &name, bool) {
    if (name.size() > 255 || !photo::isPictureName(name)) std::abort();
    return ++count < 256;
  });
  return 0;
}
