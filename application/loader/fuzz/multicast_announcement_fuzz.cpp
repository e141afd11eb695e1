// libFuzzer target: arbitrary datagrams (up to 70,000 bytes) through the multicast listener's
// receive step as the socket manager's notification runs it (the buffer cleared, at most
// 65,535 bytes taken, then the standard check), against the fuzz targets' temporary NVRAM.
#include "loader_fuzz_env.h"
#include "loader_parts_internal.h"

#include <algorithm>
#include <vector>

using namespace loaderfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = (setUp(), useLayout(0), true);
  (void)ready;
  if (size > 70000) return 0;
  static std::vector<char> buffer(65536);
  Multicast_receiveStep(buffer.data(), static_cast<uint32_t>(buffer.size()), [&](char *into, int length) {
    const size_t n = std::min(size, static_cast<size_t>(length));
    std::memcpy(into, data, n);
    return static_cast<int>(n);
  });
  return 0;
}
