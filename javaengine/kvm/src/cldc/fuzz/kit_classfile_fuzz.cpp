// libFuzzer target over the suite check's constant-pool reader, the binding of System members
// and the renaming of the text reader and writer classes: any bytes are refused or rewritten
// without a read outside them, and a rewrite only grows the class.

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
    const std::string renamed = kit::classcheck::renameTextClasses(bound);
    if (renamed.size() < bound.size()) __builtin_trap();
  }
  // The renaming also runs on any bytes without a read outside them.
  if (kit::classcheck::renameTextClasses(bytes).size() < bytes.size()) __builtin_trap();
  return 0;
}
