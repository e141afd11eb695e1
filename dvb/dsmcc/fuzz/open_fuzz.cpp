// libFuzzer target over the URL forms of DSMCCManager_open, against a manager with two
// carousels (the fixture's service 0x101 component 0x0a and service 0x202 component 0x0b, both
// on network 1, stream 1) over an empty RAM cache: the input, after a first byte that picks
// the mode and the tune flag, is the URL; a descriptor it opens is sent the path the server
// takes from the same text, polled, read and closed. A descriptor is 1..32 or -1, every
// descriptor is closed again, and the cache never holds anything outside the carousels'
// folders (a refused path opens nothing).
#define DSMCC_FUZZ_FILE_SERVER 1
#include "acquisition_fuzz_env.h"
#include "dsmcc_file.h"

struct DSMCCManager {
  int unused;
};

namespace {

DSMCCManager g_manager;
DSMCCOCCtrl *g_table[2];

DSMCCOCCtrl *carousel(uint16_t sid, uint8_t tag) {
  const DvbCarouselOpenRequest r{.type = 6, .tableId = 0x3B, .pid = static_cast<uint16_t>(0x70 + tag),
                                 .frequency = 474000, .originalNetworkId = 1, .transportStreamId = 1,
                                 .serviceId = sid, .componentTag = tag};
  DSMCCOCCtrl *c = DSMCCOCCtrl_new(&g_manager, &r);
  if (!c) std::abort();
  c->carousel_type = DSMCC_CAROUSEL_TYPE_OC;
  return c;
}

}  // namespace

extern "C" {
int DSMCCManager_getCarousels(DSMCCManager *, DSMCCOCCtrl ***table, int *count) {
  *table = g_table;
  *count = 2;
  return 0;
}
DSMCCManager *DSMCCManager_getHandle(void) { return &g_manager; }
int getCurrentCarouselIds(DvbSiManager *, uint16_t *, uint16_t *, uint16_t *, uint8_t *) { return -5; }
int sdk_rdfs_load(const char *path, int, char **data, int *length) {
  static char resource[] = "<html>built in</html>";
  if (!path || std::strcmp(path, "p.htm") != 0) return -1;
  *data = resource;
  *length = static_cast<int>(sizeof resource - 1);
  return 0;
}
struct DvbAitApp *getAppByType(DSMCCManager *, uint32_t) { return nullptr; }
int dvbcore_setLateSlot(int, DvbcLateSlotFn) { return 1; }
int dvbcore_lateSlotFilled(int) { return 0; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size < 1 || size > 2048) return 0;
  fuzzenv::mountCache();
  g_table[0] = carousel(0x0101, 0x0a);
  g_table[1] = carousel(0x0202, 0x0b);
  const std::string url(reinterpret_cast<const char *>(input) + 1, size - 1);
  const int fd = DSMCCManager_open(&g_manager, url.c_str(), 0, input[0] & 1, (input[0] >> 1) & 1);
  if (fd != -1 && (fd < 1 || fd > DSMCC_MAX_FILE_OPEN)) std::abort();
  if (fd > 0) {
    char path[DSMCC_SERVER_PATH_MAX + 1];
    if (dsmcc_server_requestPath(url.data(), static_cast<int>(url.size()), path, sizeof path) > 0)
      DSMCCManager_send(&g_manager, fd, path, static_cast<int>(std::strlen(path)));
    char buffer[64];
    for (int i = 0; i < 3 && DSMCCManager_poll(&g_manager, fd) > 0; ++i)
      if (DSMCCManager_recv(&g_manager, fd, buffer, sizeof buffer) <= 0) break;
    DSMCCManager_getSize(&g_manager, fd);
    if (DSMCCManager_close(&g_manager, fd) != 0) std::abort();
  }
  if (DSMCCManager_openedFiles(&g_manager) != 0) std::abort();
  // Only the carousels' folders at the cache's root ("/transparent" may be made in them).
  const int h = UvoFFS_openDir(fuzzenv::g_cache, "/");
  UvoFFSDirEntry e;
  while (h > 0 && UvoFFS_readDir(fuzzenv::g_cache, h, &e) == 1)
    if (std::strcmp(e.name, "OC01010a") != 0 && std::strcmp(e.name, "OC02020b") != 0) std::abort();
  if (h > 0) UvoFFS_closeDir(fuzzenv::g_cache, h);
  for (DSMCCOCCtrl *&c : g_table) {
    DSMCCOCCtrl_delete(c);
    c = nullptr;
  }
  return 0;
}
