// The font configuration reader (font.xml) over arbitrary bytes: parsed into a fresh
// configuration, whose every string is then read, before it is freed.
#include <cstdint>
#include <cstring>
#include <vector>

#include "font_internal.h"
#include "fuzz_env.h"

namespace {

size_t touch(const char *text) { return text ? std::strlen(text) : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzenv::setUp("");
  if (size > (1u << 20)) return 0;
  std::vector<char> body(data, data + size);  // exactly the input: no terminator
  FontConfig *config = FontConfig_create();
  if (!config) return 0;
  FontConfig_parse(config, body.data(), static_cast<int>(body.size()));
  size_t total = touch(config->defaultFace);
  for (int i = 0; i < config->faceCount; ++i) {
    const FontConfigFace &face = config->faces[i];
    total += touch(face.faceName) + touch(face.fileName);
    for (int j = 0; j < face.specialCount; ++j) total += touch(face.specialFaces[j].priorFaceName);
  }
  for (int i = 0; i < config->engineCount; ++i) total += touch(config->engines[i].name);
  FontConfig_destroy(config);
  return total > (1u << 30) ? 1 : 0;
}
