// libFuzzer target over the information section of a package: the input is the section,
// parsed into a fresh download record of each kind of package (information only, files and
// information) over a fresh register manager.
#include <cstdint>
#include <initializer_list>

#include "app_download.h"
#include "appmgr_fuzz_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (unsigned sections : {APP_DOWNLOAD_INFO_ONLY, APP_DOWNLOAD_BOTH}) {
    AppRegisterManager *registry = AppRegisterManager_new(nullptr);
    AppDownloadAddress address{const_cast<char *>("dvb://1.2.3.4/apps/"), 0, 0, 0, STATUS_DOWNING};
    AppDownloadFile file{};
    file.name = const_cast<char *>("p.dapx");
    file.addresses = &address;
    file.numAddresses = 1;
    file.status = STATUS_DOWNING;
    AppDownload download{};
    download.registry = registry;
    download.currentFile = &file;
    download.flags = sections << APP_DOWNLOAD_SECTIONS_SHIFT;
    parseInfo(&download, data, size);
    for (uint16_t i = 0; i < download.nums; ++i) {
      char text[16];
      for (int property : {2, 3, 4, 5, 10, 11, 12, 16}) AppRegItem_getProperty(download.items[i], property, text, sizeof text);
      AppRegItemLocation location{1, text};
      AppRegItem_getProperty(download.items[i], 7, &location, sizeof text);
    }
    AppDownload_freeItems(&download);
    AppRegisterManager_delete(registry);
  }
  return 0;
}
