// The DVB configuration reader over arbitrary bytes: the document check and every section
// reader, into a fresh record block; then every item is read from it (index 0, empty buffers)
// before the block is freed.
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
  ConfigureApi api{};
  api.data = config;
  for (int32_t id = 1; id <= 335; ++id) {
    uint64_t out[1024] = {};  // room for the largest buffer: 256 keys, 256 characters
    Configure_getValue(&api, id, out);
  }
  Configure_deleteData(config);
  return 0;
}
