// libFuzzer target over the WAVE header reader and the resource source on the same bytes:
// the header, then reads and seeks of every origin over the data region it gives. The SDK's
// print path and the resource layer are small stand-ins (the resource is the input itself).
#include "soundeffect_internal.h"

#include "sdk_rdfs.h"

#include <cstdint>
#include <vector>

namespace {
const uint8_t *g_data = nullptr;
int g_size = 0;
}  // namespace

extern "C" {
int sdk_debug_enabled(const char *, int, int *) { return 0; }
int sdk_printf(const char *, ...) { return 0; }
int sdk_printfAt(const char *, int, const char *, ...) { return 0; }
void sdk_debugBreak(void) {}
int sdk_rdfs_load(const char *, int, char **data, int *length) {
  if (g_size <= 0) return -1;
  *data = const_cast<char *>(reinterpret_cast<const char *>(g_data));
  *length = g_size;
  return 0;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  // A copy of exactly the input's length, so a read past it is seen.
  std::vector<uint8_t> bytes(data, data + size);
  SeWaveHeadInfo info{};
  seDecoder_getWaveHeadInfo(bytes.data(), static_cast<int>(bytes.size()), &info);
  g_data = bytes.data();
  g_size = static_cast<int>(bytes.size());
  const SeSourceOps *ops = seSource_resOps();
  void *source = ops->open("ui://fuzz.wav", nullptr, nullptr);
  if (!source) return 0;
  McWaveFormat format{};
  if (ops->getInfo(source, &format)) {
    uint8_t buffer[97];
    while (ops->read(source, buffer, sizeof buffer) > 0) {
    }
    const int offsets[] = {0, 1, -1, 7, 1000, -1000, 0x7fffffff, -0x7fffffff - 1};
    for (int origin = 0; origin < 4; ++origin)
      for (int offset : offsets)
        if (ops->seek(source, offset, origin)) ops->read(source, buffer, sizeof buffer);
  }
  ops->close(source);
  return 0;
}
