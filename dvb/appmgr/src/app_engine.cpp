// The application manager engine: its record, creation and deletion with the DVB core, the
// start-up content "App" and the boot steps that bring the boot package "import.dapx" from a
// carousel on a boot channel or from the configured HTTP address.
#include "app_engine.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app_cache_mirror.h"
#include "app_channel_url.h"
#include "app_download_entries.h"
#include "app_eit_cache.h"
#include "app_engine_internal.h"
#include "app_nvram.h"
#include "app_package.h"
#include "app_prompt.h"
#include "app_psisi.h"
#include "app_registry_file.h"
#include "app_text.h"
#include "configure.h"
#include "dvbc_appmgr.h"
#include "dvb_nit.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_search.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_appmgr_file.h"
#include "dvbc_guards.h"
#include "dvbc_shell.h"
#include "dvbsi_parts.h"
#include "sdk_ffs.h"
#include "sdk_module.h"
#include "tavrix_porting.h"
#include "sdk_print.h"
#include "sdk_rdfs.h"

namespace appmgr {

namespace {

AppEngineNeighbour g_neighbour{};

constexpr int kPageEventType = 256;
constexpr int kItemOperator = 2;
constexpr int kItemBootSource = 37;
constexpr int kItemBootUrl = 38;
constexpr int kItemMainChannel = 39;
constexpr int kItemBackChannel = 43;
constexpr int kItemStartKind = 48;
constexpr int kItemDeliveryType = 251;

AppRegItem *makeBuiltInUi(AppRegisterManager *rm) {
  AppRegItem *ui = AppRegItem_new(rm);
  if (ui == nullptr) return nullptr;
  AppText32_set(&ui->mainpage, "index.htm");
  AppText32_set(&ui->exitpage, "index.htm");
  AppText32_set(&ui->name, "ui");
  ui->productId = APP_KEYPRODUCT_UI;
  ui->flags &= ~APP_FLAG_CHECK_VERSION;
  // The DVB device interface has no "rdfs" table, so the built-in item's size is read from
  // the resource layer: the packed UI image's own length (0 when it cannot be opened).
  static std::atomic<int> once{0};
  if (once.exchange(1) == 0) APPMGR_LOG("APPMANAGER.new DvbDevice_getInterface(\"rdfs\") failed\n");
  const int imageSize = sdk_rdfs_image_size(RDFS_TYPE_UI);
  ui->size = imageSize > 0 ? imageSize : 0;
  ui->version[0] = 1;
  ui->version[1] = 0;
  ui->flags = (ui->flags & ~APP_FLAG_PRIORITY_MASK) | (2u << APP_FLAG_PRIORITY_SHIFT);
  // 23:59:59 on 31 December 3000, in the record's order: seconds, minutes, hours, day,
  // month from 0, years since 1900.
  const int32_t end[9] = {59, 59, 23, 31, 11, 3000 - 1900, 0, 0, 0};
  std::memcpy(ui->endtime, end, sizeof end);
  ui->flags = (ui->flags & ~APP_FLAG_STORAGE_MASK) | APP_STORAGE_APPCACHE;
  ui->monitorType = 0;
  ui->drvid = 0;
  return ui;
}

void addBuiltInUi(AppRegisterManager *rm) {
  AppRegItem *ui = makeBuiltInUi(rm);
  if (ui == nullptr) return;
  AppRegItem *kept = registerManagerAdd(rm, ui, 0, 1);
  if (kept != ui) {
    AppRegItem_delete(ui);
    return;
  }
  ui->flags |= APP_FLAG_SAVED | APP_FLAG_INSTALLED;
}

void *getInstance(void *) { return AppMgrEngine_getHandle(); }
int bootEntry(void *engine) { return AppMgrEngine_boot(static_cast<AppMgrEngine *>(engine)); }

void fillSlot(AppMgrEngine *me, int slot, int firstItem) {
  me->boot.frequency[slot] = static_cast<uint32_t>(configItem(firstItem, 0xFFFF));
  me->boot.symbol_rate[slot] = static_cast<uint32_t>(configItem(firstItem + 1, 0xFFFF));
  me->boot.modulation[slot] = static_cast<uint8_t>(configItem(firstItem + 2, 0));
  me->boot.service_id[slot] = static_cast<uint16_t>(configItem(firstItem + 3, 0xFFFF));
}

bool slotSearchable(const AppMgrEngine *me, int p) {
  return me->boot.frequency[p] != 0xFFFF && me->boot.symbol_rate[p] != 0xFFFF && me->boot.modulation[p] != 0 &&
         me->boot.service_id[p] != 0 && me->boot.service_id[p] != 0xFFFF;
}

// Queues the boot downloads of the registry's items for a start of that kind.
void queueRegistry(AppMgrEngine *me, int kind) {
  AppRegisterManager *rm = me->pRegisterManager;
  for (int i = 0; i < AppRegisterManager_getCount(rm); ++i) {
    AppRegItem *x = AppRegisterManager_getItem(rm, i);
    if (x == nullptr || x->productId == 0 || x->productId == 8) continue;
    const bool installed = (x->flags & APP_FLAG_INSTALLED) != 0;
    int style;
    if (kind == APP_START_FOLLOWING)
      style = installed ? APP_INSTALL_CHECK : APP_INSTALL_RECHECK;
    else if (x->productId == 1)
      style = APP_INSTALL_IMPORT;
    else
      style = installed ? APP_INSTALL_CHECK : APP_INSTALL_QUICK;
    download(me->pDownloadManager, x, nullptr, style, 0);
  }
}

// Boot status 9 on a carousel boot: the application list of the stream now tuned.
int linkAfterFailure(AppMgrEngine *me) {
  uint32_t frequency = 0;
  uint16_t onid = 0xFFFF, tsid = 0xFFFF;
  getCurrentTS(me, &frequency, &onid, &tsid);
  if (onid == 0xFFFF || tsid == 0xFFFF) return 1;
  void *ts = siProperty(me, 502);
  if (ts == nullptr) setBootStatus(me, APP_BOOT_FAILED);
  AppDownloadManager *dm = me->pDownloadManager;
  if (AppDownload *d = firstOfStyle(dm, APP_INSTALL_IMPORT)) AppDownload_delete(d);
  dm->flags &= ~APP_DLMGR_IMPORT_PENDING;
  dm->flags |= APP_DLMGR_BOOT_PENDING | APP_DLMGR_WAVE;
  me->pRegisterManager->flags |= APP_REGMGR_COMPLETE;
  me->pRegisterManager->nextMonitorTime = sdk_time_getMs();
  if ((dm->flags & APP_DLMGR_REFRESH_MASK) != 0 || ts == nullptr) return 1;
  DvbSdtManager *sdt = DvbTSManager_getSdt(static_cast<DvbTSManager *>(ts));
  const int count = sdt ? DvbSdtManager_getServiceCount(sdt, 1) : 0;
  for (int i = 0; i < count; ++i) {
    SDTService *s = DvbSdtManager_getServiceByIndex(sdt, i);
    int32_t type = 0;
    SDTService_getProperty(s, SERVICE_PROP_TYPE, &type);
    if (type != 12) continue;
    uint16_t ids[3] = {};
    SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
    const uint8_t tag = carouselTag(s);
    if (tag == 0 || tag == 255) continue;
    char url[96];
    std::snprintf(url, sizeof url, "dvb://%x.%x.%x.%x/%s", ids[0], ids[1], ids[2], tag, APP_ALLINFO_PACKAGE);
    APPMGR_LOG("APPMANAGER.linkNetWork auto download appinfos ocURL=%s start: %lld\n", url,
               static_cast<long long>(sdk_time_getMs()));
    download(dm, nullptr, url, APP_INSTALL_ALLINFO, 1);
    setBootStatus(me, APP_BOOT_ALLINFO);
  }
  return 1;
}

int startHiddenSearch(AppMgrEngine *me, int p) {
  if (me->boot.component_tag[p] != 0) {
    char url[64];
    std::snprintf(url, sizeof url, "dvb://%x.%x.%x.%x/", me->boot.onid[p], me->boot.tsid[p], me->boot.service_id[p],
                  me->boot.component_tag[p]);
    setNetworkAddress(me->pRegisterManager, url);
  }
  APPMGR_LOG("APPMANAGER.link_network hide search:freq/symb/modul/serid:0x%x/0x%x/0x%x/0x%x %lld\n",
             me->boot.frequency[p], me->boot.symbol_rate[p], me->boot.modulation[p], me->boot.service_id[p],
             static_cast<long long>(sdk_time_getMs()));
  setBootStatus(me, APP_BOOT_SEARCHING);
  const int size = DeliverySystem_getSize();
  auto *delivery = static_cast<DeliverySystem *>(DVBC_CALLOC(1, static_cast<size_t>(size > 0 ? size : 1)));
  if (delivery == nullptr) return 1;
  DeliverySystem_setProperty(delivery, 2, static_cast<uintptr_t>(configItem(kItemDeliveryType, 0)));
  DeliverySystem_setProperty(delivery, 3, me->boot.frequency[p]);
  DeliverySystem_setProperty(delivery, 4, me->boot.symbol_rate[p]);
  DeliverySystem_setProperty(delivery, 5, me->boot.modulation[p]);
  if (me->si) dvbsi_siStartSearch(me->si, 2, delivery, 1);
  DVBC_FREE(delivery);
  return 1;
}

int linkCarousel(AppMgrEngine *me, const AppBootChannel *g) {
  if (g != nullptr) {
    me->boot.frequency[2] = g->frequency;
    me->boot.symbol_rate[2] = g->symbol_rate;
    me->boot.modulation[2] = static_cast<uint8_t>(g->modulation);
    me->boot.service_id[2] = static_cast<uint16_t>(g->service_id);
    me->boot.boot_pos = 2;
  }
  me->pRegisterManager->netid = 0xFFFF;
  const int p = me->boot.boot_pos;
  uint16_t onid = 0xFFFF, tsid = 0xFFFF;
  const uint8_t tag = AppMgrEngine_findComponentTag(me, &onid, &tsid, me->boot.service_id[p], me->boot.frequency[p]);
  if (tag == 255) {
    if (slotSearchable(me, p)) return startHiddenSearch(me, p);
    if (me->startKind == APP_START_FOLLOWING) {
      setBootStatus(me, APP_BOOT_DONE);
      me->pDownloadManager->flags |= APP_DLMGR_REQUEST_SCAN | APP_DLMGR_WAVE;
      return 1;
    }
    DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.link_network BOOT ERROR!!!{config!!!}: "
                    "freq/symb/modul/serid:0x%x/0x%x/0x%x/0x%x %lld\n",
                    me->boot.frequency[p], me->boot.symbol_rate[p], me->boot.modulation[p], me->boot.service_id[p],
                    static_cast<long long>(sdk_time_getMs()));
    setBootStatus(me, APP_BOOT_OC);
    return 1;
  }
  me->boot.onid[p] = onid;
  me->boot.tsid[p] = tsid;
  me->boot.component_tag[p] = tag;
  setBootStatus(me, APP_BOOT_TUNING);
  uint16_t curOnid = 0xFFFF, curTsid = 0xFFFF;
  int32_t tuned = 0;
  if (me->si) {
    getCurrentId2(me->si, &curOnid, &curTsid);
    DvbSiManager_getProperty(me->si, 540, &tuned);
  }
  if (curOnid == onid && curTsid == tsid && tuned == 1) {
    AppMgrEngine_ioctrl(me, 26, 1);
    return 1;
  }
  if (me->si) dvbsi_siJudgeTune(me->si, onid, tsid, me->boot.service_id[p], 1);
  return 1;
}

int linkHttp(AppMgrEngine *me, const char *g) {
  AppDownloadManager *dm = me->pDownloadManager;
  if (me->startKind == APP_START_FOLLOWING) {
    setBootStatus(me, APP_BOOT_DONE);
    dm->flags |= APP_DLMGR_REQUEST_SCAN | APP_DLMGR_WAVE | APP_DLMGR_BOOT_PENDING;
    return 1;
  }
  const char *base = g != nullptr ? g : me->boot.httpUrl;
  setBootStatus(me, APP_BOOT_DONE);
  if (base != nullptr && *base != '\0') {
    const size_t n = std::strlen(base);
    const bool separated = base[n - 1] == '/' || base[n - 1] == '\\';
    char *url = static_cast<char *>(DVBC_CALLOC(1, n + sizeof APP_BOOT_PACKAGE + 2));
    if (url != nullptr) {
      std::snprintf(url, n + sizeof APP_BOOT_PACKAGE + 2, "%s%s%s", base, separated ? "" : "/", APP_BOOT_PACKAGE);
      APPMGR_LOG("APPMANAGER.link_network start: %lld url=%s\n", static_cast<long long>(sdk_time_getMs()), url);
      download(dm, nullptr, url, APP_INSTALL_IMPORT, 1);
      DVBC_FREE(url);
    }
  } else {
    pageEvent(APP_EVENT_IMPORT_FAILED, 0);
  }
  dm->flags |= APP_DLMGR_BOOT_PENDING;
  return 1;
}

}  // namespace

int32_t configItem(int id, int32_t fallback) {
  int32_t value = fallback;
  ConfigureApi *api = Configure_getApi();
  if (api == nullptr || Configure_getValue(api, id, &value) != 0) value = fallback;
  return value;
}

const char *configText(int id) {
  intptr_t value = 0;
  ConfigureApi *api = Configure_getApi();
  if (api == nullptr || Configure_getValue(api, id, &value) != 0) return nullptr;
  return reinterpret_cast<const char *>(value);
}

void *siProperty(AppMgrEngine *me, int id) {
  void *handle = nullptr;
  if (me == nullptr || me->si == nullptr || DvbSiManager_getProperty(me->si, id, &handle) != 0) return nullptr;
  return handle;
}

uint8_t carouselTag(SDTService *s) {
  uint16_t answer[9] = {8};
  if (SDTService_getProperty(s, SERVICE_PROP_CAROUSEL_COMPONENT_TAGS, answer) != 0 || answer[0] == 0) return 255;
  return static_cast<uint8_t>(answer[1]);
}

void setBootStatus(AppMgrEngine *me, int status) { AppMgrEngine_setBootStatus(me, status); }
int bootStatus(const AppMgrEngine *me) { return AppMgrEngine_bootStatus(me); }

AppDownload *firstOfStyle(AppDownloadManager *dm, int style) {
  for (uint16_t i = 0; dm != nullptr && i < dm->numDownloads; ++i)
    if (dm->listDownloads[i]->install_style == style) return dm->listDownloads[i];
  return nullptr;
}

void taskFinished(AppMgrEngine *me) {
  if (g_neighbour.taskFinished) g_neighbour.taskFinished(me->start_index, 0, 0);
}

const AppEngineNeighbour &neighbour() { return g_neighbour; }

bool networkConnected() {
  using Ioctl = int (*)(int, void *);
  auto *table = static_cast<Ioctl *>(sdk_getNetdevOps());
  if (table == nullptr || table[0] == nullptr) return false;
  int32_t state = 0;
  table[0](5, &state);
  return state == 1;
}

}  // namespace appmgr

using namespace appmgr;

extern "C" {

void AppMgrEngine_setNeighbour(const AppEngineNeighbour *table) { g_neighbour = table ? *table : AppEngineNeighbour{}; }
const AppEngineNeighbour *AppMgrEngine_neighbour(void) { return &g_neighbour; }

int32_t AppMgrEngine_bootTimeout(void) {
  int32_t ms = 0;
  if (DVBSetting_getProperty(10, &ms) != 0) ms = 0;
  return ms == 0 ? APP_BOOT_TIMEOUT_DEFAULT : ms;
}

int AppMgrEngine_bootStatus(const AppMgrEngine *me) {
  return me ? static_cast<int>((me->flags & APP_ENGINE_BOOT_MASK) >> APP_ENGINE_BOOT_SHIFT) : 0;
}
void AppMgrEngine_setBootStatus(AppMgrEngine *me, int status) {
  if (me) me->flags = (me->flags & ~APP_ENGINE_BOOT_MASK) | ((static_cast<uint32_t>(status) & 0xF) << APP_ENGINE_BOOT_SHIFT);
}
int AppMgrEngine_startupFinished(const AppMgrEngine *me) {
  return me ? static_cast<int>((me->flags & APP_ENGINE_STARTUP_MASK) >> APP_ENGINE_STARTUP_SHIFT) : 0;
}
void AppMgrEngine_setStartupFinished(AppMgrEngine *me, int value) {
  if (me)
    me->flags = (me->flags & ~APP_ENGINE_STARTUP_MASK) | ((static_cast<uint32_t>(value) & 3) << APP_ENGINE_STARTUP_SHIFT);
}

int AppMgrEngine_create(DvbShellModule *record) {
  auto *me = static_cast<AppMgrEngine *>(DVBC_CALLOC(1, sizeof(AppMgrEngine)));
  APPMGR_LOG("APPMANAGER.appmanager boot time: %lld\n", static_cast<long long>(sdk_time_getMs()));
  if (record != nullptr) {
    *record = DvbShellModule{};
    record->handle = me;
    record->proc = AppMgrEngine_procEvent;
  }
  if (me == nullptr) return 0;
  for (int i = 0; i < 3; ++i) me->boot.service_id[i] = me->boot.onid[i] = me->boot.tsid[i] = 0xFFFF;
  AppManagerNvram_init(1);
  me->si = DvbSiManager_getHandle();
  me->configuration = Configure_getApi();
  me->pRegisterManager = AppRegisterManager_new(me);
  me->pDownloadManager = AppDownloadManager_new(me, me->pRegisterManager);
  me->history = AppHistory_new(me);
  if (me->history) me->history->registry = me->pRegisterManager;
  me->promptManager = AppPromptManager_new(me);
  me->eitCache = AppEitCache_new(me->pRegisterManager, me->pDownloadManager);
  if (me->eitCache) AppEitCache_installEpgFiles(1);
  me->channelUrls = ChannelUrlInfo_new(me);
  if (me->pRegisterManager == nullptr || me->pDownloadManager == nullptr || me->history == nullptr ||
      me->promptManager == nullptr || me->eitCache == nullptr || me->channelUrls == nullptr) {
    DvbShellModule r{};
    r.handle = me;
    AppMgrEngine_destroy(&r);
    if (record) record->handle = nullptr;
    return 0;
  }
  AppMgrTest_init(1);
  setBootStatus(me, APP_BOOT_NONE);
  me->flags |= APP_ENGINE_WORK_CONTROL;
  me->flags &= ~APP_ENGINE_REGISTRY_DIRTY;
  me->nvramSectorLength = AppManagerNvram_getSectionLength();
  me->transfer.data = static_cast<uint8_t *>(DVBC_CALLOC(1, APP_ENGINE_BUFFER_SIZE));
  me->transfer.flag_buffer_hold = 0;
  me->flags &= ~APP_ENGINE_BUFFER_HOLD;
  me->operatorId = configItem(kItemOperator, 0);
  if (configItem(kItemBootSource, 0) == 2) {
    me->boot.boot_from = 0;
    setBootStatus(me, APP_BOOT_HTTP);
    APPMGR_LOG("APPMANAGER.start boot from httpWeb\n");
  } else {
    me->boot.boot_from = 1;
    setBootStatus(me, APP_BOOT_OC);
    APPMGR_LOG("APPMANAGER.start boot from OC\n");
  }
  const char *url = configText(kItemBootUrl);
  if (url != nullptr && *url != '\0') {
    me->boot.httpUrl = DVBC_STRDUP(url);
    APPMGR_LOG("APPMANAGER.start me->boot.httpUrl = %s\n", url);
    setNetworkAddress(me->pRegisterManager, url);
  } else {
    DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.start no http path!!!!\n");
  }
  addBuiltInUi(me->pRegisterManager);
  AppMgrEngine_read(me->pRegisterManager);
  me->flags |= APP_ENGINE_NVRAM_INSTALL;
  me->flags &= ~APP_ENGINE_STARTED;
  me->start_index = g_neighbour.registerContent
                        ? g_neighbour.registerContent("App", getInstance, bootEntry, 1)
                        : -1;
  return 1;
}

int AppMgrEngine_destroy(DvbShellModule *record) {
  if (record == nullptr || record->handle == nullptr) return 0;
  auto *me = static_cast<AppMgrEngine *>(record->handle);
  *record = DvbShellModule{};
  APPMGR_LOG("APPMANAGER.appmanager delete time:%lld\n", static_cast<long long>(sdk_time_getMs()));
  if (me->eitCache) {
    // The EPG's calls stop reaching the cache before its register manager goes.
    if (AppEitCache_installed() == me->eitCache) AppEitCache_installEpgFiles(0);
    AppEitCache_delete(me->eitCache);
  }
  // Prompt entries point at registry items: they go before the registry.
  AppPromptManager_delete(me->promptManager);
  AppHistory_delete(me->history);
  ChannelUrlInfo_delete(me->channelUrls);
  AppMgrTest_init(-1);
  AppDownloadManager_delete(me->pDownloadManager);
  AppRegisterManager_delete(me->pRegisterManager);
  AppMgrEngine_closeAllFiles(me);
  DVBC_FREE(me->transfer.data);
  me->transfer.flag_buffer_hold = 0;
  me->flags &= ~APP_ENGINE_BUFFER_HOLD;
  DVBC_FREE(me->boot.httpUrl);
  DVBC_FREE(me);
  AppManagerNvram_init(-1);
  APPMGR_LOG("APPMANAGER.appmanager delete end time:%lld\n", static_cast<long long>(sdk_time_getMs()));
  return 1;
}

int AppMgrEngine_channelUrl(AppMgrEngine *me, uint32_t frequency, uint16_t serviceId, char *out, int size) {
  if (out == nullptr || size <= 0) return 0;
  out[0] = '\0';
  if (me == nullptr) return 0;
  dvbcore::CoreGuard guard;
  return ChannelUrlInfo_getUrl(me->channelUrls, frequency, serviceId, out, static_cast<size_t>(size)) ? 1 : 0;
}

AppMgrEngine *AppMgrEngine_getHandle(void) {
  if (dvbsi_shell() == nullptr) return nullptr;
  auto *record = static_cast<DvbShellModule *>(DVBSI_getHandle(100));
  return record ? static_cast<AppMgrEngine *>(record->handle) : nullptr;
}

DvbSiManager *AppMgrEngine_getSiManager(AppMgrEngine *me) { return me ? me->si : nullptr; }
const char *AppMgrEngine_getBootHttpUrl(AppMgrEngine *me) { return me ? me->boot.httpUrl : nullptr; }
AppRegisterManager *AppMgrEngine_getRegisterManager(AppMgrEngine *me) { return me ? me->pRegisterManager : nullptr; }

int AppMgrEngine_boot(AppMgrEngine *me) {
  if (me == nullptr || me->configuration == nullptr) {
    APPMGR_LOG("ERR!!!\n");
    return 0;
  }
  const bool first = configItem(kItemStartKind, 0) == 2;
  APPMGR_LOG("APPMANAGER.boot(%s) tmnow = %d  boot_from=%d \n", first ? "START_APPMGR_FIRST" : "START_APPMGR_FOLLOWING",
             static_cast<int>(sdk_time_getMs()), me->boot.boot_from);
  if (me->boot.boot_from == 0 && !networkConnected()) {
    me->flags = (me->flags & ~APP_ENGINE_HTTP_WAIT_MASK) | (1u << APP_ENGINE_HTTP_WAIT_SHIFT);
    const int32_t timeout = AppMgrEngine_bootTimeout();
    me->bootDeadline = sdk_time_getMs() + timeout;
    DVBC_LOG("APPMANAGER.AppMgrEngine_start set app_boot_timeout:%d\n", timeout);
    APPMGR_LOG("APPMANAGER.boot from httpweb. network is not ready! \n");
    return 1;
  }
  return startWith(me, first ? APP_START_FIRST : APP_START_FOLLOWING);
}

int AppMgrEngine_start(int kind) { return startWith(AppMgrEngine_getHandle(), kind); }

int AppMgrEngine_link_network(AppMgrEngine *me, const void *g, int b) {
  if (me == nullptr) return 0;
  AppDownloadManager *dm = me->pDownloadManager;
  if (me->startKind == APP_START_FOLLOWING && dm->numDownloads == 0) {
    me->startKind = APP_START_NONE;
    setBootStatus(me, APP_BOOT_DONE);
    dm->flags |= APP_DLMGR_FIRST_SWEEP;
    me->bootDeadline = 0;
    AppMgrEngine_setStartupFinished(me, 1);
    APPMGR_LOG("APPMANAGER.AppMgrEngine_link_network BOOT FINISHED.:%lld\n", static_cast<long long>(sdk_time_getMs()));
    taskFinished(me);
    return 0;
  }
  me->boot.boot_from = static_cast<uint8_t>(b);
  const int status = bootStatus(me);
  if (b == 1 && status == APP_BOOT_REACHED) {
    setBootStatus(me, APP_BOOT_DONE);
    if (me->startKind != APP_START_FOLLOWING) {
      const int p = me->boot.boot_pos;
      if (me->boot.service_id[p] != 0 && me->boot.component_tag[p] != 0) {
        char url[96];
        std::snprintf(url, sizeof url, "dvb://%x.%x.%x.%x/%s", me->boot.onid[p], me->boot.tsid[p],
                      me->boot.service_id[p], me->boot.component_tag[p], APP_BOOT_PACKAGE);
        APPMGR_LOG("APPMANAGER.link_network ocURL=%s start: %lld\n", url, static_cast<long long>(sdk_time_getMs()));
        download(dm, nullptr, url, APP_INSTALL_IMPORT, 1);
        dm->flags |= APP_DLMGR_BOOT_PENDING;
      } else {
        APPMGR_LOG("[AppMgrEngine_link_network]!me->boot.service_id[me->boot.boot_pos] || "
                   "!me->boot.component_tag[me->boot.boot_pos!!!\n");
      }
      return 1;
    }
  } else if (b == 1 && status == APP_BOOT_FAILED) {
    return linkAfterFailure(me);
  } else if (b == 1) {
    return linkCarousel(me, static_cast<const AppBootChannel *>(g));
  } else {
    return linkHttp(me, static_cast<const char *>(g));
  }
  dm->flags |= APP_DLMGR_REQUEST_SCAN | APP_DLMGR_WAVE | APP_DLMGR_BOOT_PENDING;
  return 1;
}

int AppMgrEngine_setHistoryUrl(const char *url) {
  AppMgrEngine *me = AppMgrEngine_getHandle();
  return me ? AppHistory_setUrl(me->history, url) : 0;
}

}  // extern "C"

namespace appmgr {

void pageEvent(int code, uintptr_t p) { dvbcore_broadcastMessage(kPageEventType, static_cast<uintptr_t>(code), p); }

int unpackPackage(AppRegItem *item, const AppUnpackRequest &r, int *usedUrl) {
  if (g_neighbour.unpack) return g_neighbour.unpack(item, &r, usedUrl);
  intptr_t source = reinterpret_cast<intptr_t>(r.stream);
  int handle = -1;
  if (r.sourceKind == APP_SOURCE_APPFS) {
    handle = sdk_ffs_app_open(r.path, "rb");
    if (handle < 0) return 0;
    source = handle;
  } else if (r.sourceKind == APP_SOURCE_FLASH) {
    // A carousel file is handed over by its flash path; the unpacker reads an open file.
    const char *path = static_cast<const char *>(r.stream);
    handle = path != nullptr ? sdk_ffs_file_open(path, "r") : -1;
    if (handle <= 0) return 0;
    source = handle;
  }
  const int result = AppRegItem_parse(item, source, r.sourceKind, static_cast<int>(r.size),
                                      static_cast<int>(r.archiveOffset), static_cast<int>(r.archiveLength), r.nvramCopy,
                                      r.productClass, r.linkIndex, usedUrl, r.update, r.style);
  if (handle >= 0 && r.sourceKind == APP_SOURCE_APPFS) sdk_ffs_app_close(handle);
  if (handle > 0 && r.sourceKind == APP_SOURCE_FLASH) sdk_ffs_file_close(handle);
  return result;
}

int packageType(const char *name, size_t size, uint32_t *offset, int sourceKind) {
  if (g_neighbour.checkType) return g_neighbour.checkType(name, size, offset, sourceKind);
  int at = 0;
  const int type = checkDAPX_type(name, static_cast<int>(size), &at, sourceKind);
  *offset = static_cast<uint32_t>(at);
  return type;
}

bool cacheRoom(AppDownload *d, int32_t need) {
  if (g_neighbour.cacheSpace) return g_neighbour.cacheSpace(d, need) != 0;
  return AppCachefreespace(d->manager->engine, need, d, d->regitem) != 0;
}

bool nvramRoom(AppDownload *d, int32_t need) {
  if (g_neighbour.nvramSpace) return g_neighbour.nvramSpace(d, need) != 0;
  return Nvramfreespace(d->manager->engine, need, d, d->regitem) != 0;
}

void scheduleRequests(AppDownloadManager *m) {
  if (g_neighbour.request)
    g_neighbour.request(m);
  else
    AppDownloadManager_request(m);
}

void cancelTransfers(AppDownloadManager *m, AppDownload *d, int carouselOnly) {
  if (g_neighbour.cancelDownload)
    g_neighbour.cancelDownload(m, d, carouselOnly);
  else
    AppDownloadManager_cancelDownload(m, d, carouselOnly);
}

void addDefaultUi(AppMgrEngine *me) {
  if (me->pRegisterManager) addBuiltInUi(me->pRegisterManager);
}

int startWith(AppMgrEngine *me, int kind) {
  char mac[32] = {};
  APPMGR_LOG("APPMANAGER.start start appmanager\n");
  tavrix_porting_system_get_info(13, mac, sizeof mac);
  const size_t n = std::strlen(mac);
  APPMGR_LOG("APPMANAGER.stb mac = ...%s\n", n > 4 ? mac + n - 4 : mac);
  if (me == nullptr || (me->flags & APP_ENGINE_WORK_CONTROL) == 0) {
    APPMGR_LOG("APPMANAGER.start start appmanager, handle = 0x%x, working:%d\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)),
               me ? static_cast<int>((me->flags & APP_ENGINE_WORK_CONTROL) != 0) : 0);
    if (me) taskFinished(me);
    return 0;
  }
  fillSlot(me, 0, kItemMainChannel);
  fillSlot(me, 1, kItemBackChannel);
  DVBC_LOG("APPMANAGER.AppMgrEngine_start set bootchannel info frequency:0x%x, symbolrate:0x%x,modulation:0x%x,"
           "serviceid:0x%x,time:%d\n",
           me->boot.frequency[0], me->boot.symbol_rate[0], me->boot.modulation[0], me->boot.service_id[0],
           static_cast<int>(sdk_time_getMs()));
  DVBC_LOG("APPMANAGER.AppMgrEngine_start set back boot channel info frequency:0x%x, symbolrate:0x%x,modulation:0x%x,"
           "serviceid:0x%x,time:%d\n",
           me->boot.frequency[1], me->boot.symbol_rate[1], me->boot.modulation[1], me->boot.service_id[1],
           static_cast<int>(sdk_time_getMs()));
  me->startKind = kind;
  queueRegistry(me, kind);
  me->flags |= APP_ENGINE_STARTED;
  const int32_t timeout = AppMgrEngine_bootTimeout();
  me->bootDeadline = sdk_time_getMs() + timeout;
  DVBC_LOG("APPMANAGER.AppMgrEngine_start set app_boot_timeout:%d\n", timeout);
  return AppMgrEngine_link_network(me, nullptr, me->boot.boot_from);
}

}  // namespace appmgr

namespace {

DvbSiPartsNeighbour g_parts{};

// The carousel boot channel now selected, whose stream a PSI/SI import keeps.
int bootChannelInUse(AppMgrEngine *me, uint32_t *frequency, uint16_t *serviceId) {
  if (me == nullptr || me->boot.boot_from != 1 || me->boot.boot_pos > 2) return 0;
  *frequency = me->boot.frequency[me->boot.boot_pos];
  *serviceId = me->boot.service_id[me->boot.boot_pos];
  return 1;
}

int siCommand(int command, uintptr_t value) { return AppMgrEngine_ioctrl(AppMgrEngine_getHandle(), command, value); }

// The play manager's channel-page question, asked of the shell's engine.
int channelUrlEntry(uint32_t frequency, uint16_t serviceId, char *out, int size) {
  return AppMgrEngine_channelUrl(AppMgrEngine_getHandle(), frequency, serviceId, out, size);
}

// The file entries reach the engine of the DVB core's module 100.
int openFileEntry(const char *url, int mode) { return AppMgrEngine_openFile(AppMgrEngine_getHandle(), url, mode); }
int readFileEntry(int handle, void *buffer, int length) {
  return AppMgrEngine_readFile(AppMgrEngine_getHandle(), handle, buffer, length);
}
int closeFileEntry(int handle) { return AppMgrEngine_closeFile(AppMgrEngine_getHandle(), handle); }
int disposeUrlEntry(const char *url, char *out, int length) {
  return disposeAppURL(AppMgrEngine_getHandle(), url, out, length);
}

constexpr DvbcAppMgrNeighbour kShellEntries = {
    .create = AppMgrEngine_create,
    .destroy = AppMgrEngine_destroy,
    .getChannelUrl = channelUrlEntry,
    .openFile = openFileEntry,
    .readFile = readFileEntry,
    .closeFile = closeFileEntry,
    .disposeAppURL = disposeUrlEntry,
    .makeLocalPath = makeLocalPath,
    .loadStream = AppMgrEngine_loadStream,

    .ioctrl = AppMgrEngine_ioctrl,
    .linkNetwork = AppMgrEngine_link_network,
    .itemGetProperty = AppRegItem_getProperty,
    .itemSetProperty = AppRegItem_setProperty,
    .getPromptIdCount = AppMgrEngine_getPromptIdCount,
    .getPromptIds = AppMgrEngine_getPromptIds,
    .getPromptContentLength = AppMgrEngine_getPromptContentLength,
    .getPromptContent = AppMgrEngine_getPromptContent,
    .setHistoryUrl = AppMgrEngine_setHistoryUrl,
};

// The DVB core's records the engine reads as its own.
static_assert(sizeof(AppBootChannel) == sizeof(DvbAppBootLink) &&
                  offsetof(AppBootChannel, service_id) == offsetof(DvbAppBootLink, service_id),
              "the boot link record");
static_assert(offsetof(AppDownloadCommand, id) == offsetof(DvbAppDownloadRequest, id) &&
                  offsetof(AppDownloadCommand, base) == offsetof(DvbAppDownloadRequest, referenceUrl) &&
                  offsetof(AppDownloadCommand, path) == offsetof(DvbAppDownloadRequest, url),
              "the download request");

int bootStatusOf(AppMgrEngine *me) { return AppMgrEngine_bootStatus(me); }
AppTransferBuffer *transferBuffer(AppMgrEngine *me) { return me ? &me->transfer : nullptr; }
int installNow(AppDownload *d, const void *source, int size, int, int) {
  return AppDownload_install(d, source, size > 0 ? static_cast<size_t>(size) : 0);
}

// The engine of an unpacked item: its registry's, else the DVB core's module 100.
AppMgrEngine *engineOf(AppRegItem *item) {
  if (item && item->parent && item->parent->engine) return item->parent->engine;
  return AppMgrEngine_getHandle();
}
int takePromptFile(AppRegItem *item, const char *path, const uint8_t *data, size_t length) {
  AppMgrEngine *me = engineOf(item);
  if (me == nullptr || length > INT32_MAX) return 0;
  return AppPromptManager_addPrompt(me->promptManager, data, static_cast<int>(length), item, path);
}
int takeChannelUrls(AppRegItem *item, const uint8_t *data, size_t length) {
  AppMgrEngine *me = engineOf(item);
  if (me == nullptr || length > INT32_MAX) return 0;
  return parseChannelUrl(me->channelUrls, data, static_cast<int>(length), item);
}
int importPsiSi(const uint8_t *data, size_t length) {
  if (length > INT32_MAX) return 0;
  return AppMgrEngine_parse_PSISI(AppMgrEngine_getHandle(), data, static_cast<int>(length)) == 1 ? 1 : 0;
}

void replaceEntries(bool on) {
  AppPackageEntries e = *appmgr_getPackageEntries();
  e.transferBuffer = on ? transferBuffer : nullptr;
  e.promptFile = on ? takePromptFile : nullptr;
  e.channelUrlMap = on ? takeChannelUrls : nullptr;
  e.mirrorFile = on ? saveDataToDisc : nullptr;
  e.mirrorEit = on ? saveEitToDisc : nullptr;
  e.importPsiSi = on ? importPsiSi : nullptr;
  e.install = on ? installNow : nullptr;
  e.freeOldestEitSection = on ? freeOldestEitSection : nullptr;
  e.bootStatus = on ? bootStatusOf : nullptr;
  e.setBootStatus = on ? AppMgrEngine_setBootStatus : nullptr;
  appmgr_setPackageEntries(&e);
  AppDownloadEntries d = appmgr_downloadEntries();
  d.reportReceived = on ? AppMgrTest_received : nullptr;
  d.reportRemoval = on ? AppMgrTest_removed : nullptr;
  appmgr_setDownloadEntries(&d);
  DvbSiPartsNeighbour p = *dvbsi_parts();
  p.appMgrIoctrl = on ? siCommand : nullptr;
  g_parts = p;
  dvbsi_setPartsNeighbour(&g_parts);
  dvbcore_setAppMgrNeighbour(on ? &kShellEntries : nullptr);
  APPMGR_fillFileSlots(on ? 1 : 0);
  AppPsiSi_setBootChannelQuery(on ? bootChannelInUse : nullptr);
}

}  // namespace

extern "C" void AppMgrEngine_install(void) { replaceEntries(true); }
extern "C" void AppMgrEngine_uninstall(void) { replaceEntries(false); }
