// The skin unpacker and merge over arbitrary images; files land below the private directory.
#include <cstdint>

#include "fuzz_env.h"
#include "sdk_rdfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzenv::setUp("download-ui-path = skin\n");
  sdk_rdfs_init();
  sdk_rdfs_skin_set(data, static_cast<int>(size));
  rdfs_skin_merge(data, static_cast<int>(size), "list.txt", 0);
  sdk_rdfs_skin_delete();
  fuzzenv::removeTree("skin");
  sdk_rdfs_exit();
  return 0;
}
