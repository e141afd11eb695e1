// libFuzzer target over the addresses of the carousel downloads and watched files, against a
// carousel with the tree carousel's ids (1.2.3.b, cache folder "/OC00030b") whose root is
// known, over an empty RAM cache: the first byte picks the user value (plain, monitor, quiet,
// whole, automatic mounting, prefetch, folder), the second a module id (0xFF: none), the rest
// is the address. The download is started, given a time-out, checked twice and stopped; the
// address is watched and unwatched. A download's file name always lies below the carousel's
// folder without "..", control characters or more than 255 bytes; a watched path too; nothing
// is left behind when the carousel goes.
#define DSMCC_FUZZ_BY_URL 1
#include "acquisition_fuzz_env.h"
#include "dsmcc_download.h"

struct DSMCCManager {
  int unused;
};

namespace {

DSMCCManager g_manager;
DSMCCOCCtrl *g_carousel = nullptr;
int g_calls = 0;

int count(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  ++g_calls;
  return 0;
}
int heard(void *, int, const char *) { return 0; }

// A name or path the carousel may hold: below its folder, no "..", no control character.
bool safe(const char *path) {
  if (!path) return true;
  const size_t n = std::strlen(path);
  if (n >= OC_PATH_BUFFER || std::strncmp(path, "/OC00030b/", 10) != 0) return false;
  if (std::strstr(path, "/../") || (n >= 3 && std::strcmp(path + n - 3, "/..") == 0)) return false;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(path[i]) < 0x20) return false;
  return true;
}

}  // namespace

extern "C" {
void *DSMCCManager_getObjectCarouselByURL(const char *url) {
  return url && std::strncmp(url, "dvb://", 6) == 0 ? g_carousel : nullptr;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size < 2 || size > 2048) return 0;
  static const int32_t kUsers[] = {0, DSMCC_DOWNLOAD_USER_MONITOR, DSMCC_DOWNLOAD_USER_QUIET, DSMCC_DOWNLOAD_USER_WHOLE,
                                   DSMCC_DOWNLOAD_USER_AUTOMOUNT, DSMCC_DOWNLOAD_USER_PREFETCH,
                                   DSMCC_DOWNLOAD_USER_DIRECTORY, 5};
  fuzzenv::mountCache();
  const DvbCarouselOpenRequest r{.type = 6, .tableId = 0x3B, .pid = 0x1F0, .frequency = 474000,
                                 .originalNetworkId = 1, .transportStreamId = 2, .serviceId = 3, .componentTag = 0x0b};
  g_carousel = DSMCCOCCtrl_new(&g_manager, &r);
  if (!g_carousel) std::abort();
  DSMCCOCData *data = g_carousel->data;
  OCDir *root = DSMCCOCData_obtainGateway(data, 1, 1);
  if (!root) std::abort();
  root->flags |= OCDIR_DECODED;
  data->flags |= DSMCC_OCDATA_PATHS_READY | DSMCC_OCDATA_ROOT_READY;
  g_calls = 0;

  const int32_t user = kUsers[input[0] % (sizeof kUsers / sizeof kUsers[0])];
  const int moduleId = input[1] == 0xFF ? -1 : input[1];
  const std::string url(reinterpret_cast<const char *>(input) + 2, size - 2);
  DSMCCOCApp *app = g_carousel->app;
  const int id = dsmcc_download_start(url.c_str(), 1, user, moduleId, count);
  if (id < 0 && id != -2 && id != -3 && id != -4 && id != -6) std::abort();
  if (id > 0) {
    DsmccDownloadItem *d = getDownloadItemById(app, id);
    if (!d || !safe(d->name)) std::abort();
    if (dsmcc_download_setProperty(url.c_str(), id, 1, 10) != 0) std::abort();
  }
  DSMCCOCApp_checkDownloadReady(app);
  DSMCCOCApp_checkDownloadReady(app);
  for (int i = 0; app->downloads && i < DSMCC_DOWNLOAD_ITEMS; ++i)
    if (app->downloads[i].used && !safe(app->downloads[i].name)) std::abort();
  if (id > 0) DSMCCOCApp_downloadStop(g_carousel, id);

  const int watched = dsmcc_register_monitor_file(nullptr, url.c_str(), heard);
  for (const DsmccMonitorFile *m = app->monitorFiles; m; m = m->next)
    if (!safe(m->path)) std::abort();
  if (watched == 0 && dsmcc_unregister_monitor_file(nullptr, url.c_str()) != 0) std::abort();

  const int before = g_calls;
  DSMCCOCCtrl_delete(g_carousel);
  g_carousel = nullptr;
  if (g_calls < before) std::abort();
  if (dsmcc_monitorPoolInUse() != 0) std::abort();
  return 0;
}
