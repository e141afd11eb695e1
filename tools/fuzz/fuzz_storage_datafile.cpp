// The settings store's data-file reader over arbitrary bytes: the parser alone, then the store
// loading the bytes as its main file, and as the backup of a damaged main file.
#include <cstdint>
#include <vector>

#include "fuzz_env.h"
#include "storage_datafile.h"
#include "storage_format.h"

namespace {

void load() {
  StorageDataFile file;
  StorageDataFile_init(&file, "storage.dat");
  StorageDataFile_readFile(&file);
  file.flags &= ~kFlagDirty;  // nothing is written back
  StorageDataFile_shutdown(&file, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzenv::setUp("");
  if (size > (1u << 20)) return 0;
  storage::DataFileHeader header;
  std::vector<storage::DataFileRecord> records;
  storage::parseDataFile(data, size, header, records);
  fuzzenv::writeFile("c/ffs/base/storage.dat", data, size);
  fuzzenv::removeTree("c/ffs/base/storage.dat.tbak");
  load();
  static const uint8_t kDamaged[] = {'T', 'A', 'V'};
  fuzzenv::writeFile("c/ffs/base/storage.dat", kDamaged, sizeof kDamaged);
  fuzzenv::writeFile("c/ffs/base/storage.dat.tbak", data, size);
  load();
  return 0;
}
