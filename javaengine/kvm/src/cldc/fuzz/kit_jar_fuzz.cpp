// libFuzzer target over the class path: a JAR image handed over as the suite is read through
// kfile and the SDK's zip reader, by class entry, resource entry and the suite check, with
// every stated size held to the run's heap. Nothing is read outside the image.

#include <cstddef>
#include <cstdint>
#include <string>

#include "kfile.h"
#include "kit/kit_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const std::string image(reinterpret_cast<const char *>(data), size);
  kit::run().heapSize = 0x100000;
  kfile_setSuite(reinterpret_cast<const uint8_t *>(image.data()), static_cast<int32_t>(image.size()));
  std::string bytes;
  bool fromSuite = false;
  kit::classBytes("KitHello", &bytes, &fromSuite);
  kit::readEntry("suite.jar", "res/ten.bin", &bytes);
  kit::readEntry("suite.jar", "META-INF/MANIFEST.MF", &bytes);
  kit::closeArchives();
  kfile_setSuite(nullptr, 0);
  return 0;
}
