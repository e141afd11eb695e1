// libFuzzer target over the section check and the flash cost estimate of a package in a data
// stream, with the total length taken from the input and from its first four bytes.
#include "app_package.h"
#include "appmgr_package_fuzz_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> package(data, data + size);
  DataStream *stream = DataStream_newBuffer(package.data(), long(package.size()), long(package.size()));
  int claimed = size >= 4 ? int(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | data[2] << 8 | data[3]) : 0;
  for (int total : {int(size), claimed}) {
    int offset = -1;
    int sections = checkDAPX_type(stream, total, &offset, APP_PACKAGE_SOURCE_STREAM);
    if (sections & APP_DAPX_FILES) app_manager_calc_dapx_file(reinterpret_cast<intptr_t>(stream), offset, APP_PACKAGE_SOURCE_STREAM);
    if (sections == 0 && offset != 0) __builtin_trap();
  }
  app_manager_calc_dapx_file(reinterpret_cast<intptr_t>(stream), 0, APP_PACKAGE_SOURCE_STREAM);
  DataStream_delete(stream);
  return 0;
}
