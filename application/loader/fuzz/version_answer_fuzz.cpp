// libFuzzer target: arbitrary version-server answers below 4,096 bytes through the version
// server address reader and the tick's check, as a finished transfer leaves them in the
// record: the first answer, and when it names a version server, the same bytes as the second.
// No transport runs, so every request fails (as a server that cannot be reached). The last
// byte's low bit selects the regional layout; against the fuzz targets' temporary NVRAM.
#include "loader_fuzz_env.h"
#include "loader_module.h"
#include "loader_parts_internal.h"

using namespace loaderfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = (setUp(), HttpUpgrd_New() == 0);
  if (!ready || size == 0 || size >= 4096) return 0;
  useLayout(data[size - 1] & 1);
  const std::string text(reinterpret_cast<const char *>(data), size);
  HttpUpgrd_DomainParse(text.c_str());
  HttpUpgrd_HttpStart("http://127.0.0.1:1/version");
  HttpUpgrd_testAnswer(text.data(), static_cast<int>(text.size()));
  HttpUpgrd_iploader_upgrade(0);
  uint32_t state = 0;
  if (HttpUpgrd_testState(&state, nullptr) && state == 2) {
    HttpUpgrd_testAnswer(text.data(), static_cast<int>(text.size()));
    HttpUpgrd_iploader_upgrade(0);
  }
  return 0;
}
