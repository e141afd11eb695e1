// libFuzzer target over the reader of the registry file "appManager": the input is the file,
// read into a fresh register manager (texts, link and URL arrays, remote keys, expiry and the
// merge into the registry); what was kept is saved and must read back as a file of this
// version. Starting corpus: fuzz/appmgr_registry_fuzzer_corpus (files the tests' registries wrote).
#include <cstdint>
#include <cstdlib>

#include "app_registry.h"
#include "app_registry_file.h"
#include "appmgr_fuzz_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_hostFile.assign(data, data + size);
  AppRegisterManager *registry = AppRegisterManager_new(nullptr);
  AppMgrEngine_read(registry);
  fuzz_writtenFile.clear();
  AppMgrEngine_save(registry);
  AppRegisterManager_delete(registry);
  fuzz_hostFile = fuzz_writtenFile;
  registry = AppRegisterManager_new(nullptr);
  if (!fuzz_hostFile.empty() && AppMgrEngine_read(registry) != 1) std::abort();
  AppRegisterManager_delete(registry);
  return 0;
}
