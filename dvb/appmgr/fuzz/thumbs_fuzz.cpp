// libFuzzer target over the EIT-data product index ("Thumbs.db"), read from an exact-size copy
// for an item with one update URL, so that relative URLs are resolved too.
#include "app_package.h"
#include "app_registry.h"
#include "appmgr_package_fuzz_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> index(data, data + size);
  AppRegisterManager *manager = AppRegisterManager_new(nullptr);
  AppRegItem *item = AppRegItem_new(manager);
  item->productId = 4;
  addUpdateUrl(item, "http://h/eit/");
  AppRegItem_parseThumbs(item, index.data(), int(index.size()), 3);
  AppRegItem_delete(item);
  while (AppRegisterManager_getCount(manager) > 0) uninstallRegitem(manager, AppRegisterManager_getItem(manager, 0), 1);
  AppRegisterManager_delete(manager);
  return 0;
}
