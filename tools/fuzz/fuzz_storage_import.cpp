// The import of the older settings layout over arbitrary bytes: the parser alone, then the
// import into a store.
#include <cstdint>
#include <string>

#include "fuzz_env.h"
#include "storage_datafile.h"
#include "storage_format.h"
#include "storage_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzenv::setUp("");
  if (size > (1u << 20)) return 0;
  storage::OldLayout layout;
  storage::parseOldLayout(data, size, layout);
  StorageDataFile file;
  StorageDataFile_init(&file, "storage.dat");
  storage_importOldLayout(&file, std::string(reinterpret_cast<const char *>(data), size));
  file.flags &= ~kFlagDirty;  // nothing is written back
  StorageDataFile_shutdown(&file, false);
  return 0;
}
