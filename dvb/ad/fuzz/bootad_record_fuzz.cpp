// libFuzzer target over the boot advertisement's record reader: the input is a whole record,
// read as the box reads it (version, play times, every display record) twice, so that a walk
// that ended on bad input is followed by a fresh one. ASan checks every read stays inside the
// input and the frame buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bootad_record.h"
#include "fuzz_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::vector<uint8_t> copy(data, data + size);  // exact size: a read past it is caught
  const long length = static_cast<long>(size);
  for (int pass = 0; pass < 2; ++pass) {
    uint8_t version[3];
    bootad_getProperty(BOOTAD_GET_GIF_VERSION, copy.data(), length, version);
    uint16_t times = 0;
    if (!bootad_getProperty(BOOTAD_GET_PLAY_TIMES, copy.data(), length, &times)) continue;
    BootAdDisplayInfo info{};
    for (int n = 0; n < 1000 && bootad_getProperty(BOOTAD_GET_DISPLAY_INFO, copy.data(), length, &info); ++n) {
      volatile uint8_t sum = 0;
      for (int32_t i = 0; i < info.length; ++i) sum = sum + info.data[i];
    }
  }
  return 0;
}
