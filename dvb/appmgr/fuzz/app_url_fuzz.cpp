// libFuzzer target over the "app://" URL rewriting and resolution: the first byte picks the
// output size (1 to 256), the second the check flag, the rest is the URL list a page hands
// over. The outputs are exact-size heap buffers; a result must be terminated inside them, and
// an open of the resolved URL must not reach a path that leaves its application's folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "app_engine.h"
#include "app_files.h"
#include "appmgr_fuzz_stubs.h"

// What the file code needs of the engine and the DVB core beside the registry's sources.
std::vector<std::string> fuzz_opened;
extern "C" {
int sdk_ffs_app_file_exist(const char *path) { return path && std::strstr(path, "there") ? 1 : 0; }
int sdk_rdfs_load(const char *, int, char **, int *) { return -1; }
int dvbsi_siJudgeTune(DvbSiManager *, uint16_t, uint16_t, uint16_t, int) { return 0; }
int DvbSiManager_getProperty(DvbSiManager *, int, void *) { return -1; }
int dsmcc_parseDvbUrl(const char *, uint16_t *, uint16_t *, uint16_t *, uint8_t *) { return -1; }
void listRegitems(const AppRegisterManager *) {}
AppMgrEngine *AppMgrEngine_getHandle(void) { return nullptr; }
long DataStream_write(DataStream *, const void *, long length) { return length; }
}
namespace appmgr {
void pageEvent(int, uintptr_t) {}
}  // namespace appmgr

namespace {

AppMgrEngine *engine() {
  static AppMgrEngine *me = [] {
    static AppMgrEngine e{};
    e.pRegisterManager = AppRegisterManager_new(&e);
    for (const char *name : {"a", "b"}) {
      AppRegItem *x = AppRegItem_new(e.pRegisterManager);
      x->productId = 1;
      x->endtime[5] = 200;
      AppText64_set(&x->source, (std::string("src/") + name + "/").c_str());
      AppText32_set(&x->location, "loc/");
      AppText32_set(&x->entry, "app/");
      addLinkApp(x, "p.dapx");
      AppRegItem *kept = registerManagerAdd(e.pRegisterManager, x, 0, 0);
      if (kept != x) AppRegItem_delete(x);
    }
    return &e;
  }();
  return me;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const size_t room = size_t(data[0]) + 1;
  const int check = data[1] & 1;
  const std::string url(reinterpret_cast<const char *>(data + 2), size - 2);
  const std::string text = url.c_str();
  AppMgrEngine *me = engine();
  std::vector<char> out(room);
  if (char *r = AppMgrEngine_makeLocalPath(me, text.c_str(), out.data(), room, check))
    if (r != out.data() || std::strlen(r) >= room) std::abort();
  if (std::memchr(out.data(), '\0', room) == nullptr) std::abort();
  std::vector<char> resolved(room);
  disposeAppURL(me, text.c_str(), resolved.data(), int(room));
  if (std::memchr(resolved.data(), '\0', room) == nullptr) std::abort();
  fuzz_appFile.assign({'x'});
  const int fd = AppMgrEngine_openFile(me, resolved.data(), 0);
  if (fd > 0 && fd < APP_RESOURCE_HANDLE) {
    const char *p = strcasestr(resolved.data(), "SLD_");
    if (p == nullptr || app_files_path_leaves(std::string(p, std::strcspn(p, "?@")).c_str())) std::abort();
    AppMgrEngine_closeFile(me, fd);
  }
  app_files_path_leaves(text.c_str());
  return 0;
}
