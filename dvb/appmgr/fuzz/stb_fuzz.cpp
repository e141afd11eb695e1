// libFuzzer target over the two per-box selection files: the input's first byte picks the id
// the box answers, the rest is read as an STB index and then, with the id type it chose (or
// each id type), as an id list, each from an exact-size copy.
#include <cstdint>
#include <cstring>
#include <vector>

#define APPMGR_FUZZ_SYSTEM_INFO
#include "app_registry.h"
#include "appmgr_fuzz_stubs.h"

namespace {
const char *gBoxId = "";
}

extern "C" int tavrix_porting_system_get_info(int, char *buffer, int length) {
  if (buffer == nullptr || length <= 0) return -1;
  std::memset(buffer, 0, size_t(length));
  std::strncpy(buffer, gBoxId, size_t(length) - 1);
  return int(std::strlen(buffer));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const char *ids[] = {"", "BOX0042", "00:11:22:33:44:55", "8000123456789"};
  gBoxId = ids[data[0] % 4];
  std::vector<uint8_t> file(data + 1, data + size);
  AppRegisterManager *manager = AppRegisterManager_new(nullptr);
  AppRegisterManager_parseSTBIndex(manager, file.data(), file.size());
  for (int type : {manager->stbIdType, 1, 2, 3}) {
    manager->stbIdType = type;
    std::vector<uint8_t> list(file);
    AppRegisterManager_parseSTBId(manager, list.data(), list.size());
  }
  AppRegisterManager_delete(manager);
  return 0;
}
