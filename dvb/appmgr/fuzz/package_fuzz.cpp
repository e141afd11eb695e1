// libFuzzer target over the unpacker: the input is a package in a data stream, checked and
// then unpacked for an application (into the application file system) and for an EIT-data
// product, the first byte choosing the product class and the NVRAM copy.
#include "app_nvram.h"
#include "app_package.h"
#include "dvbcore_mem.h"
#include "app_registry.h"
#include "appmgr_package_fuzz_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int choice = data[0];
  std::vector<uint8_t> package(data + 1, data + size);
  fuzz_region.assign(size_t(fuzz_sectorLength) * 16, 0xFF);
  AppManagerNvram_init(1);
  fuzz_appFiles.clear();
  AppRegisterManager *manager = AppRegisterManager_new(nullptr);
  manager->eitDataPath = DVBC_STRDUP("SLD_1/eit/");
  for (int productId : {9, APP_KEYPRODUCT_EIT_DATA, 2, 4}) {
    AppRegItem *item = AppRegItem_new(manager);
    item->productId = productId;
    AppText32_set(&item->entry, "app/");
    addLinkApp(item, "a.dapx");
    DataStream *stream = DataStream_newBuffer(package.data(), long(package.size()), long(package.size()));
    int offset = 0;
    int sections = checkDAPX_type(stream, int(package.size()), &offset, APP_PACKAGE_SOURCE_STREAM);
    // Unpacked also when the check refused it: the unpacker stays inside its bounds alone.
    int archive = (sections & APP_DAPX_FILES) ? offset + 5 : (choice & 4 ? 5 : 0);
    int used = 0;
    AppRegItem_parse(item, reinterpret_cast<intptr_t>(stream), APP_PACKAGE_SOURCE_STREAM, int(package.size()), archive,
                     int(package.size()) - archive, choice & 1, (choice >> 1) & 1 ? 1 : 0, 0, &used, 1, 3);
    for (const auto &file : fuzz_appFiles)
      if (file.first.find("..") != std::string::npos) __builtin_trap();
    DataStream_delete(stream);
    AppRegItem_delete(item);
  }
  while (AppRegisterManager_getCount(manager) > 0) {
    AppRegItem *item = AppRegisterManager_getItem(manager, 0);
    uninstallRegitem(manager, item, 1);
  }
  AppRegisterManager_delete(manager);
  AppManagerNvram_init(-1);
  return 0;
}
