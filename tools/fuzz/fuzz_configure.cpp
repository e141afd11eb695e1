// The DVB configuration reader over arbitrary bytes: the document check and every section
// reader, into a fresh record block that is freed afterwards.
#include <cstdint>
#include <vector>

#include "configure.h"
#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzenv::setUp("");
  if (size > (1u << 20)) return 0;
  std::vector<char> body(data, data + size);  // exactly the input: no terminator
  ConfigureData *config = Configure_newData();
  Configure_parseXML(config, body.data(), static_cast<int>(body.size()));
  Configure_deleteData(config);
  return 0;
}
