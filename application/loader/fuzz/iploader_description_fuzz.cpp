// libFuzzer target: arbitrary bytes as an IP upgrade description, through the reader and both
// checks, against the fuzz targets' temporary NVRAM and box identity. The last byte's low bit
// selects the regional layout of "upgrade-check-item"; the whole input is the text, so the
// tests' description fixtures are its seeds as they are.
#include "iploader.h"
#include "loader_fuzz_env.h"

#include <string>

using namespace loaderfuzz;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = (setUp(), true);
  (void)ready;
  if (size == 0) return 0;
  useLayout(data[size - 1] & 1);
  const std::string text(reinterpret_cast<const char *>(data), size);
  int isUpdateInfo = 0;
  IpLoader_parseXml(text.c_str(), static_cast<int>(text.size()), &isUpdateInfo);
  IpLoader_checkUpgrade(text.c_str(), static_cast<int>(text.size()));
  IpLoader_checkRegional(text.c_str(), static_cast<int>(text.size()));
  return 0;
}
