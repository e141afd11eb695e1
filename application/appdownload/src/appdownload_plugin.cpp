// The application download plug-in: instances grouped by the page's URL id, one carousel
// download per group, the unpacked package announced to every instance of the group, file and
// time-stamp monitors, and the page events through control's slot 19.
//
// Threads: the NPAPI entries run on the browser thread. The carousel layer's callbacks come
// from its own thread: each is copied into a message and posted to the loop of the thread that
// initialised the plug-in, and runs there, so groups and instances are only touched on that
// thread. A callback names its group by a key that is never reused; one whose group has gone
// (or failed) is ignored.
#include "appdownload.h"
#include "appdownload_internal.h"

#include "jsbridge.h"
#include "mc_event.h"
#include "sdk_containers.h"
#include "sdk_ffs.h"
#include "sdk_module.h"
#include "sdk_print.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

constexpr const char kMime[] = APPDOWNLOAD_MIME_DESCRIPTION;
constexpr int kControlMainframeGetUrl = 9;
constexpr int kControlProcessPluginProperty = 19;
constexpr int kMainframeUrlMax = 255;
constexpr int kMessageFailed = 4;  // raised on the element's "onplugindata" like message 0

PluginDownloadManager g_manager;
uintptr_t g_nextKey = 0;

std::mutex g_carouselLock;
AppDownloadCarousel g_carousel{};
bool g_haveCarousel = false;

AppDownloadCarousel carousel() {
  std::lock_guard hold(g_carouselLock);
  return g_haveCarousel ? g_carousel : AppDownloadCarousel{};
}

// The loop the callbacks are posted to.
std::atomic<int> g_loop{0};
std::atomic<int> g_handler{0};

const SdkNpPluginEntry kEntry = {appdownload_NP_GetMIMEDescription, appdownload_NP_Initialize, appdownload_NP_Shutdown};

// ---- Page events ----

void notifyEvent(void *element, int message, const char *text) {
  char param[256] = {};
  if (message == 0 || message == kMessageFailed) {
    if (text && std::strlen(text) < sizeof param - 2) std::snprintf(param, sizeof param, "\"%s\"", text);
  } else if (text) {
    std::snprintf(param, sizeof param, "%s", text);
  }
  APPDL_LOG(7, "[NPPlugin][AppStreamp] npp_appstream_notifyEvent: plugin -> JS : element = %#x, msg = %d, param = %s\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(element)), message, param);
  void *const *control = static_cast<void *const *>(sdk_getControlOps());
  if (!control || !control[kControlProcessPluginProperty]) return;
  reinterpret_cast<void (*)(void *, int, const char *)>(control[kControlProcessPluginProperty])(element, message, param);
}

void notifyUnpacked(AppDownloadInstance *instance, int urlId) {
  char text[64];
  std::snprintf(text, sizeof text, "%d;dvb://cache/%d/", urlId, urlId);
  notifyEvent(instance->element, 0, text);
}

// A package that will not be unpacked: the page's "onplugindata" function hears "<id>;failed"
// instead of waiting for an unpacked folder that never comes.
void notifyFailed(AppDownloadInstance *instance, int urlId) {
  char text[32];
  std::snprintf(text, sizeof text, "%d;failed", urlId);
  notifyEvent(instance->element, kMessageFailed, text);
}

void notifyGroupFailed(PluginDownloadGroup *g) {
  for (AppDownloadInstance *i = g->instances; i; i = i->next)
    if (i->live) notifyFailed(i, g->urlId);
}

// ---- Groups ----

bool isGroupValid(PluginDownloadGroup *g) {
  for (int i = 0; i < g_manager.count; ++i)
    if (g_manager.groups[i] == g) return g->state != kGroupFailed;
  return false;
}

PluginDownloadGroup *groupByKey(uintptr_t key) {
  for (int i = 0; i < g_manager.count; ++i)
    if (g_manager.groups[i]->key == key) return g_manager.groups[i];
  return nullptr;
}

void *keyOf(PluginDownloadGroup *g) { return reinterpret_cast<void *>(g->key); }

PluginDownloadGroup *obtainGroup() {
  if (g_manager.count == g_manager.capacity) {
    const int capacity = g_manager.capacity + 8;
    auto **grown = new (std::nothrow) PluginDownloadGroup *[capacity];
    if (!grown) return nullptr;
    for (int i = 0; i < g_manager.count; ++i) grown[i] = g_manager.groups[i];
    delete[] g_manager.groups;
    g_manager.groups = grown;
    g_manager.capacity = capacity;
  }
  auto *g = new (std::nothrow) PluginDownloadGroup();
  if (!g) return nullptr;
  g->key = ++g_nextKey;
  g_manager.groups[g_manager.count++] = g;
  APPDL_LOG(7, "[NPPlugin][AppStreamp] PluginDownloadManager_obtainGroup: group: 0x%x\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(g)));
  return g;
}

void moveGroupToTail(PluginDownloadGroup *g) {
  int at = -1;
  for (int i = 0; i < g_manager.count; ++i)
    if (g_manager.groups[i] == g) at = i;
  if (at < 0 || at == g_manager.count - 1) return;
  for (int i = at; i + 1 < g_manager.count; ++i) g_manager.groups[i] = g_manager.groups[i + 1];
  g_manager.groups[g_manager.count - 1] = g;
}

void unregisterStampMonitor(PluginDownloadGroup *g, const AppDownloadCarousel &c) {
  char file[256] = {};
  if (c.getProperty && c.getProperty(g->url ? g->url : "", APPDOWNLOAD_PROPERTY_TIME_STAMP_FILE, file) >= 0 && file[0] &&
      c.unregisterTimeStampMonitor)
    c.unregisterTimeStampMonitor(keyOf(g), file);
}

void putGroup(PluginDownloadGroup *g) {
  APPDL_LOG(7, "[NPPlugin][AppStreamp] PluginDownloadManager_putGroup: 0x%x, urlId: %d, url: %s, destroy: %d, updata: %d\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(g)), g->urlId, g->url ? g->url : "",
            (g->flags & kGroupDestroy) ? 1 : 0, (g->flags & kGroupUpdate) ? 1 : 0);
  const AppDownloadCarousel c = carousel();
  if (g->backupPath[0]) sdk_ffs_file_remove(g->backupPath, kCacheFileSystem);
  appdownload_removeGroupFolder(g->urlId);
  if ((g->flags & kGroupMonitoring) && c.unregisterMonitorFile) c.unregisterMonitorFile(keyOf(g), g->url ? g->url : "");
  if (g->appTimeStamp) unregisterStampMonitor(g, c);
  if (g->downloadId > 0 && c.downloadStop) c.downloadStop(g->downloadId);
  std::free(g->url);
  for (int i = 0; i < g_manager.count; ++i) {
    if (g_manager.groups[i] != g) continue;
    for (int j = i; j + 1 < g_manager.count; ++j) g_manager.groups[j] = g_manager.groups[j + 1];
    --g_manager.count;
    break;
  }
  delete g;
}

void unlink(AppDownloadInstance *&head, AppDownloadInstance *instance) {
  for (AppDownloadInstance **p = &head; *p; p = &(*p)->next) {
    if (*p != instance) continue;
    *p = instance->next;
    instance->next = nullptr;
    return;
  }
}

int addToGroup(AppDownloadInstance *instance, int urlId) {
  PluginDownloadGroup *old = instance->group;
  if (old && old->urlId == urlId) return 0;
  if (old) {
    unlink(old->instances, instance);
    --old->active;
    instance->group = nullptr;
    APPDL_LOG(7, "[NPPlugin][AppStreamp] PluginDownloadManager_add: urlId change from %d to %d, active: %d, g->head: 0x%x",
              old->urlId, urlId, old->active, static_cast<unsigned>(reinterpret_cast<uintptr_t>(old->instances)));
    if (old->active <= 0 && !old->instances) putGroup(old);
  } else {
    unlink(g_manager.ungrouped, instance);
  }
  PluginDownloadGroup *g = nullptr;
  for (int i = 0; i < g_manager.count && !g; ++i)
    if (g_manager.groups[i]->urlId == urlId) g = g_manager.groups[i];
  if (!g) {
    g = obtainGroup();
    if (!g) {
      APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownloadManager_add: failed to allocate group.\n");
      instance->next = g_manager.ungrouped;
      g_manager.ungrouped = instance;
      return -1;
    }
    g->urlId = urlId;
  } else if (g->active <= 0 && g->instances) {
    // Instances destroyed under destroyMode stayed listed until the group is used again.
    while (AppDownloadInstance *gone = g->instances) {
      g->instances = gone->next;
      delete gone;
    }
    g->active = 0;
  }
  instance->next = g->instances;
  g->instances = instance;
  instance->group = g;
  ++g->active;
  return 0;
}

// ---- Package addresses ----

bool startsWithNoCase(const std::string &text, const char *prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The package address a post names: a dvb address as it is, anything else made absolute
// against the MainFrame document. Empty with *rc set when there is nothing to fetch.
std::string packageAddress(const std::string &posted, int *rc) {
  *rc = 0;
  if (startsWithNoCase(posted, "dvb://")) return posted;
  const size_t scheme = posted.find("://");
  if (scheme != std::string::npos && posted.find('/') > scheme) return posted;  // already absolute
  char page[kMainframeUrlMax + 1] = {};
  void *const *control = static_cast<void *const *>(sdk_getControlOps());
  if (control && control[kControlMainframeGetUrl])
    reinterpret_cast<int (*)(char *, int)>(control[kControlMainframeGetUrl])(page, sizeof page);
  std::string base = page;
  base = base.substr(0, base.find_first_of("?#"));
  const size_t authority = base.find("://");
  const size_t pathStart = authority == std::string::npos ? 0 : base.find('/', authority + 3);
  const size_t last = base.rfind('/');
  if (last == std::string::npos || pathStart == std::string::npos || last < pathStart) {
    *rc = -1;
    return "";
  }
  base.erase(last + 1);
  std::string rest = posted;
  while (rest.compare(0, 3, "../") == 0) {
    rest.erase(0, 3);
    // One further path segment goes; the document's root is as high as it climbs.
    if (base.size() <= pathStart + 1) {
      *rc = -1;
      return "";
    }
    const size_t up = base.rfind('/', base.size() - 2);
    base.erase(up + 1);
  }
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  if (rest.empty()) return "";
  return base + rest;
}

// Packages are code: only carousel addresses and addresses of trusted origins are fetched.
bool packageAllowed(const std::string &url) { return jsbridge_code_url_allowed(url.c_str()) == 1; }

// The AIT application's property 10 for a "dvb://onid.tsid.sid.component/..." address; 32 when
// nothing is written.
int appProperty(const char *url, const AppDownloadCarousel &c) {
  int value = 32;
  if (!url || strncasecmp(url, "dvb://", 6) != 0 || !c.managerHandle || !c.appByIds || !c.appGetProperty) return value;
  uint32_t ids[4] = {};
  const char *p = url + 6;
  for (uint32_t &id : ids) {
    char *end = nullptr;
    id = static_cast<uint32_t>(std::strtoul(p, &end, 16));
    if (!end || !*end) break;
    p = end + 1;
  }
  if (void *app = c.appByIds(c.managerHandle(), ids[0], ids[1], ids[2], ids[3]))
    c.appGetProperty(app, APPDOWNLOAD_AIT_PROPERTY_CONTROL, &value);
  return value;
}

// ---- Carousel callbacks, run on the plug-in's loop ----

enum CallbackKind { kDownloaded = 1, kChanged = 2, kStamp = 3 };

struct CallbackMessage {
  uintptr_t key;
  int id;
  std::string path;
  intptr_t download;
};

// From the carousel layer's thread: copied and posted to the plug-in's loop.
void post(int kind, void *group, int id, const char *path, intptr_t download) {
  auto *m = new (std::nothrow) CallbackMessage{reinterpret_cast<uintptr_t>(group), id, path ? path : "", download};
  const int loop = g_loop.load(), handler = g_handler.load();
  if (m && (!handler || McEvent_post(loop, handler, kind, reinterpret_cast<uintptr_t>(m), 0) == 0)) delete m;
}
void downloadDone(void *group, int id, const char *path, intptr_t download) { post(kDownloaded, group, id, path, download); }
void fileChanged(void *group, int id, const char *path) { post(kChanged, group, id, path, 0); }
void stampReported(void *group) { post(kStamp, group, 0, nullptr, 0); }

bool storeFor(PluginDownloadGroup *g, const char *path) {
  const int rc = (g->flags & kGroupAppstream) ? PluginDownload_storeBackup(&g_manager, g, path)
                                              : PluginDownload_store(&g_manager, g, path);
  if (rc == 0) return true;
  g->state = kGroupFailed;
  APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_monitor_cbk: %d store data error\n", g->urlId);
  APPDL_BREAK();
  return false;
}

uint32_t currentStamp(PluginDownloadGroup *g, const AppDownloadCarousel &c, char *file) {
  uint32_t stamp = 0;
  if (!c.getProperty || c.getProperty(g->url ? g->url : "", APPDOWNLOAD_PROPERTY_TIME_STAMP_FILE, file) < 0 || !file[0])
    return 0;
  c.getProperty(g->url ? g->url : "", APPDOWNLOAD_PROPERTY_TIME_STAMP, &stamp);
  return stamp ? stamp : 1;
}

void downloaded(PluginDownloadGroup *g, const char *path, intptr_t download) {
  if (!isGroupValid(g)) return;
  g->downloadId = 0;
  if (download <= 0) {
    APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_download_cbk: failed to downlaod %s, downlaodId=%d\n",
              g->url ? g->url : "", static_cast<int>(download));
    g->state = kGroupFailed;
    APPDL_BREAK();
    notifyGroupFailed(g);
    return;
  }
  const bool stored = storeFor(g, path);
  sdk_ffs_file_remove(path, -1);
  if (!stored) {
    notifyGroupFailed(g);
    return;
  }
  const AppDownloadCarousel c = carousel();
  for (AppDownloadInstance *i = g->instances; i; i = i->next) {
    if (!(i->flags & kInstanceAppstream)) {
      notifyUnpacked(i, g->urlId);
      continue;
    }
    char file[256] = {};
    const uint32_t stamp = currentStamp(g, c, file);
    if (!stamp) {
      APPDL_LOG(1, "[NPPlugin][AppStreamp] PluginDownload_download_cbk: get file stamp failed!! \n");
      continue;
    }
    g->appTimeStamp = stamp;
    if (c.registerTimeStampMonitor) c.registerTimeStampMonitor(keyOf(g), file, stampReported);
  }
  if ((g->flags & kGroupUpdate) && c.registerMonitorFile && g->url &&
      c.registerMonitorFile(keyOf(g), g->url, fileChanged) == 0)
    g->flags |= kGroupMonitoring;
  g->state = kGroupReady;
}

void changed(PluginDownloadGroup *g, const char *path) {
  if (!isGroupValid(g)) return;
  const bool stored = storeFor(g, path);
  sdk_ffs_file_remove(path, -1);
  if (!stored) return;
  bool appstream = false;
  for (AppDownloadInstance *i = g->instances; i; i = i->next) {
    appstream = appstream || (i->flags & kInstanceAppstream);
    if (g->active > 0 && i->live && !(i->flags & kInstanceAppstream)) notifyUnpacked(i, g->urlId);
  }
  if (appstream) {
    char file[256] = {};
    if (const uint32_t stamp = currentStamp(g, carousel(), file)) g->appTimeStamp = stamp;
  }
  g->flags &= ~kGroupStampDone;
  if (g->state == kGroupDownloading || g->state == kGroupFailed) g->state = kGroupReady;
}

void stamped(PluginDownloadGroup *g) {
  if (!isGroupValid(g) || !(g->flags & kGroupAppstream) || (g->flags & kGroupStampDone)) return;
  const AppDownloadCarousel c = carousel();
  uint32_t stamp = 0;
  if (!c.getProperty || c.getProperty(g->url ? g->url : "", APPDOWNLOAD_PROPERTY_TIME_STAMP, &stamp) < 0 || stamp == 0)
    return;
  if (PluginDownload_store(&g_manager, g, g->backupPath) == 0 && g->active > 0)
    for (AppDownloadInstance *i = g->instances; i; i = i->next)
      if (i->live) notifyUnpacked(i, g->urlId);
  if (!(g->flags & kGroupFirstStamp))
    g->flags |= kGroupFirstStamp;
  else
    g->flags |= kGroupStampDone;
}

int onLoop(uintptr_t, int code, uintptr_t p1, uintptr_t) {
  auto *m = reinterpret_cast<CallbackMessage *>(p1);
  if (!m) return 0;
  if (PluginDownloadGroup *g = groupByKey(m->key)) {
    if (code == kDownloaded) downloaded(g, m->path.c_str(), m->download);
    if (code == kChanged) changed(g, m->path.c_str());
    if (code == kStamp) stamped(g);
  }
  delete m;
  return 0;
}

// ---- NPAPI entries ----

AppDownloadInstance *instanceOf(NpInstance *npp) { return npp ? static_cast<AppDownloadInstance *>(npp->pluginData) : nullptr; }

NpError newInstance(const char *, NpInstance *npp, uint16_t, int16_t argc, const char *const *argn, const char *const *argv,
                    void *) {
  auto *instance = npp ? new (std::nothrow) AppDownloadInstance() : nullptr;
  if (!instance) {
    APPDL_LOG(1, "[NPPlugin][AppStreamp] DownloadBridge_fCreatePlugin: failed to create plugin\n");
    return 1;
  }
  instance->next = g_manager.ungrouped;
  g_manager.ungrouped = instance;
  instance->live = 1;
  instance->state = kCreated;
  for (int i = 0; i < argc && argn && argv; ++i) {
    if (!argn[i]) continue;
    uint32_t bit = 0;
    if (strcasecmp(argn[i], "autoUpdate") == 0) bit = kInstanceAutoUpdate;
    if (strcasecmp(argn[i], "destroyMode") == 0) bit = kInstanceDestroyMode;
    if (strcasecmp(argn[i], "appstream") == 0) bit = kInstanceAppstream;
    if (!bit) continue;
    if (argv[i] && argv[i][0] == '1')
      instance->flags |= bit;
    else
      instance->flags &= ~bit;
  }
  npp->pluginData = instance;
  APPDL_LOG(7, "[NPPlugin][AppStreamp] npp_appstream_new: plugin created ok 0x%x\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(instance)));
  return 0;
}

NpError destroyInstance(NpInstance *npp, void **) {
  AppDownloadInstance *instance = instanceOf(npp);
  if (!instance) return 1;
  npp->pluginData = nullptr;
  instance->state = kDestroyed;
  instance->live = 0;
  APPDL_LOG(7, "[NPPlugin][AppStreamp] DownloadBridge_fDestroyPlugin: plugin destroyed 0x%x\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(instance)));
  PluginDownloadGroup *g = instance->group;
  if (!g) {
    unlink(g_manager.ungrouped, instance);
    delete instance;
    return 0;
  }
  --g->active;
  APPDL_LOG(7, "[NPPlugin][AppStreamp] DownloadBridge_fDestroyPlugin: urlId: %d, url: %s, active: %d, destroy: %d, update: %d\n",
            g->urlId, g->url ? g->url : "", g->active, (g->flags & kGroupDestroy) ? 1 : 0, (g->flags & kGroupUpdate) ? 1 : 0);
  if (g->flags & kGroupDestroy) return 0;  // stays listed until the group is used again
  unlink(g->instances, instance);
  delete instance;
  if (!g->instances) putGroup(g);
  return 0;
}

NpError setWindow(NpInstance *, NpWindow *) { return 0; }

int16_t handleEvent(NpInstance *npp, void *event) {
  AppDownloadInstance *instance = instanceOf(npp);
  if (!instance || !event) {
    APPDL_LOG(1, "[NPPlugin][AppStreamp] npp_appstream_handleEvent: error!  instance = %#x, event = %#x \n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(npp)), static_cast<unsigned>(reinterpret_cast<uintptr_t>(event)));
    return 0;
  }
  const auto *e = static_cast<const NpEvent *>(event);
  if (e->event == NP_EVENT_POST_DATA) DownloadBridge_doJsPostData(instance, reinterpret_cast<const char *>(e->wParam));
  return 1;
}

NpError getValue(NpInstance *, int variable, void *value) {
  if (!value) return 1;
  if (variable == NPPV_PLUGIN_NAME_STRING) *static_cast<const char **>(value) = "AppDownloadPlugin";
  if (variable == NPPV_PLUGIN_DESCRIPTION_STRING) *static_cast<const char **>(value) = "TavrixAppDownloadPlugin";
  return 0;
}

NpError setValue(NpInstance *npp, int variable, void *value) {
  AppDownloadInstance *instance = instanceOf(npp);
  if (!instance) return 1;
  if (variable != NPPV_ELEMENT_HANDLE) return 0;
  instance->element = value;
  if (!instance->elementSeen) {
    instance->elementSeen = true;
    notifyEvent(value, 1, "1,2,0");
  }
  return 0;
}

}  // namespace

int DownloadBridge_doJsPostData(AppDownloadInstance *instance, const char *text) {
  if (!instance || !text) {
    APPDL_BREAK();
    return -1;
  }
  char *end = nullptr;
  const long id = std::strtol(text, &end, 10);
  const int urlId = end != text ? static_cast<int>(id) : 0;
  const char *afterId = end != text ? end : text;
  if (*afterId) ++afterId;  // the one separator character
  int rc = 0;
  const std::string url = packageAddress(afterId, &rc);
  if (url.empty()) {
    if (rc != 0) {
      APPDL_LOG(1, "[NPPlugin][AppStreamp] DownloadBridge_doJsPostData: %s cannot be made absolute\n", afterId);
      APPDL_BREAK();
      notifyFailed(instance, urlId);
    }
    return rc;
  }
  if (!packageAllowed(url)) {
    APPDL_LOG(1, "[NPPlugin][AppStreamp] DownloadBridge_doJsPostData: package of an untrusted origin refused\n");
    APPDL_BREAK();
    notifyFailed(instance, urlId);
    return -1;
  }
  if (addToGroup(instance, urlId) != 0) {
    APPDL_BREAK();
    notifyFailed(instance, urlId);
    return -2;
  }
  PluginDownloadGroup *g = instance->group;
  const AppDownloadCarousel c = carousel();
  if (!(instance->flags & kInstanceAutoUpdate) && (g->flags & kGroupMonitoring)) {
    if (c.unregisterMonitorFile) c.unregisterMonitorFile(keyOf(g), g->url ? g->url : "");
    g->flags &= ~kGroupMonitoring;
  } else if ((instance->flags & kInstanceAutoUpdate) && g->state > kGroupDownloading && g->url && c.registerMonitorFile &&
             c.registerMonitorFile(keyOf(g), g->url, fileChanged) == 0) {
    g->flags |= kGroupMonitoring;
  }
  const auto copy = [&](uint32_t from, uint32_t to) {
    if (instance->flags & from)
      g->flags |= to;
    else
      g->flags &= ~to;
  };
  copy(kInstanceAutoUpdate, kGroupUpdate);
  copy(kInstanceDestroyMode, kGroupDestroy);
  copy(kInstanceAppstream, kGroupAppstream);
  g->flags &= ~(kGroupStampDone | kGroupFirstStamp);
  APPDL_LOG(7, "[NPPlugin][AppStreamp] DownloadBridge_doJsPostData: urlId=%d, url=%s, destroy=%d, update=%d\n", urlId,
            url.c_str(), (g->flags & kGroupDestroy) ? 1 : 0, (g->flags & kGroupUpdate) ? 1 : 0);
  moveGroupToTail(g);

  if (g->urlId == urlId && g->url && url == g->url) {
    if (g->state == kGroupDownloading) return 0;
    if (g->state == kGroupReady) {
      notifyUnpacked(instance, urlId);
      return 0;
    }
    if ((g->flags & kGroupMonitoring) && g->state == kGroupFailed) {
      APPDL_LOG(1, "[NPPlugin][AppStreamp] DownloadBridge_doJsPostData: urlId %d receive error in monitor state, set notify\n",
                urlId);
      APPDL_BREAK();
      notifyFailed(instance, urlId);
      return -2;
    }
  }
  g->state = kGroupFailed;
  if ((g->flags & kGroupMonitoring) && c.unregisterMonitorFile) c.unregisterMonitorFile(keyOf(g), g->url ? g->url : "");
  g->flags &= ~kGroupMonitoring;
  if (g->downloadId > 0 && c.downloadStop) c.downloadStop(g->downloadId);
  g->downloadId = 0;
  if (g->appTimeStamp) {
    if (appProperty(g->url, c) != 34) unregisterStampMonitor(g, c);
    g->appTimeStamp = 0;
  }
  std::free(g->url);
  g->url = strdup(url.c_str());
  g->urlId = urlId;
  const int verifiedTls = startsWithNoCase(url, "https://") ? 1 : 0;
  const intptr_t download = c.downloadStart && g->url ? c.downloadStart(g->url, keyOf(g), nullptr, -1, downloadDone, verifiedTls) : 0;
  if (download <= 0) {
    g->state = kGroupFailed;
    APPDL_LOG(1, "[NPPlugin][AppStreamp] DownloadBridge_doJsPostData: dsmcc_download_start error.\n");
    APPDL_BREAK();
    notifyGroupFailed(g);
    return 0;
  }
  g->downloadId = download;
  g->state = kGroupDownloading;
  return 0;
}

PluginDownloadManager *appdownload_manager() { return &g_manager; }

extern "C" {

void appdownload_setCarousel(const AppDownloadCarousel *c) {
  std::lock_guard hold(g_carouselLock);
  g_haveCarousel = c != nullptr;
  g_carousel = c ? *c : AppDownloadCarousel{};
}

const char *appdownload_NP_GetMIMEDescription(void) { return kMime; }

int appdownload_NP_Initialize(void *browserFunctions, void *pluginFunctions) {
  if (g_handler) McEventLoop_removeHandler(g_handler);
  g_handler = 0;
  g_manager = PluginDownloadManager{};
  g_manager.browser = static_cast<NpBrowserFunctions *>(browserFunctions);
  g_loop = McEventLoop_getCurrentId();
  if (g_loop) {
    const McEventHandler handler = {0, onLoop};
    g_handler = McEventLoop_addHandlerToLoop(&handler, g_loop.load(), __FILE__, __LINE__);
  }
  auto *table = static_cast<NpPluginFunctions *>(pluginFunctions);
  if (table) {
    *table = NpPluginFunctions{};
    table->size = sizeof(NpPluginFunctions);
    table->version = 11;
    table->newInstance = newInstance;
    table->destroy = destroyInstance;
    table->setWindow = setWindow;
    table->handleEvent = handleEvent;
    table->getValue = getValue;
    table->setValue = setValue;
  }
  return 0;
}

int appdownload_NP_Shutdown(void) {
  APPDL_LOG(7, "[appdownload][NP_Shutdown].\n");
  return 0;
}

int appdownload_initialize(void) {
  sdk_npplugin_register(&kEntry);
  return 1;
}

int appdownload_finalize(void) {
  const int rc = sdk_npplugin_unregister(&kEntry);
  // Everything the browser no longer holds goes: groups whose instances were all destroyed
  // (with their folders, backups, monitors and downloads) and destroyed ungrouped instances.
  for (int i = g_manager.count - 1; i >= 0; --i) {
    PluginDownloadGroup *g = g_manager.groups[i];
    bool held = false;
    for (AppDownloadInstance *p = g->instances; p; p = p->next) held = held || p->live;
    if (held) continue;
    while (AppDownloadInstance *gone = g->instances) {
      g->instances = gone->next;
      delete gone;
    }
    putGroup(g);
  }
  if (g_manager.count == 0) {
    delete[] g_manager.groups;
    g_manager.groups = nullptr;
    g_manager.capacity = 0;
  }
  if (g_handler && McEventLoop_getCurrentId() == g_loop) {
    McEventLoop_removeHandler(g_handler);
    g_handler = 0;
  }
  return rc;
}

}  // extern "C"
