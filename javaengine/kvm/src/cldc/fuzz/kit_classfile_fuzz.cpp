// libFuzzer target over the suite check's constant-pool reader and the binding of System
// members: any bytes are refused or bound without a read outside them.

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/kit_classcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string reason;
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  if (kit::classcheck::suiteClassAllowed("Fuzzed", reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                         &reason)) {
    const std::string bound = kit::classcheck::bindSystemMembers(bytes);
    if (bound.size() < bytes.size()) __builtin_trap();
  }
  return 0;
}
