// libFuzzer target: arbitrary bytes through software.upgrade's readers of outside input: as
// the broadcast's upgrade descriptor, and (split at the first zero byte) as a compel text and
// a setTime text. Checks that hold for any input: a refused descriptor gives zero fields, every
// compel value names a known key, a modulation is one of the codes, and the time stays within
// the range its parts' saturation allows.
#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "o_software_upgrade_text.h"

using namespace tavrix3js;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const int length = size > 4096 ? 4096 : static_cast<int>(size);
  const UpgradeDescriptorFields f = upgradeDecodeDescriptor(data, length);
  if ((length < kUpgradeDescriptorLength || data[0] != kUpgradeDescriptorTag) &&
      (f.mainFrequency || f.redundantFrequency || f.symbolRate || f.modulation || f.pid))
    std::abort();

  const char *text = reinterpret_cast<const char *>(data);
  const size_t split = strnlen(text, size);
  const std::string compel(text, split);
  const std::string time = split < size ? std::string(text + split + 1, size - split - 1) : std::string();
  for (const CompelValue &v : upgradeParseCompel(compel, nullptr)) {
    if (v.key < 15 || v.key > 23) std::abort();
    if (v.key == 16 && !(v.number == 1 || v.number == 2 || v.number == 3 || v.number == 4 || v.number == 5 ||
                         v.number == 8 || v.number == 9))
      std::abort();
  }
  const int64_t seconds = upgradeParseTime(time);
  constexpr int64_t kMost = int64_t{INT32_MAX} * 3661;
  if (seconds > kMost || seconds < -kMost - 3661) std::abort();
  return 0;
}
