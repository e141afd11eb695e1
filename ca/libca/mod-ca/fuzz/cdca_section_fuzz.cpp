// The simulated kernel's ECM and EMM parsers on any bytes: no read past the input, and a
// section that parses is built again to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cdca_sim_format.h"

namespace {
constexpr uint8_t kEcmKey[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
constexpr uint8_t kEmmKey[16] = {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
                                 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const int length = size > 4096 ? 4096 : static_cast<int>(size);
  std::vector<uint8_t> exact(data, data + length);
  uint8_t out[CDCA_SIM_EMM_MAX];
  CdcaSimEcm ecm{};
  if (CdcaSimEcm_parse(exact.data(), length, kEcmKey, &ecm) == CDCA_SIM_OK) {
    if (CdcaSimEcm_build(&ecm, kEcmKey, out, sizeof out) != CDCA_SIM_ECM_SIZE ||
        std::memcmp(out, exact.data(), CDCA_SIM_ECM_SIZE) != 0)
      __builtin_trap();
  }
  CdcaSimEmm emm{};
  if (CdcaSimEmm_parse(exact.data(), length, kEmmKey, &emm) == CDCA_SIM_OK) {
    const int n = CdcaSimEmm_build(&emm, kEmmKey, out, sizeof out);
    if (n <= 0 || n > length || std::memcmp(out, exact.data(), static_cast<size_t>(n)) != 0) __builtin_trap();
  }
  return 0;
}
