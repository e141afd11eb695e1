/* The application manager engine (DVB module 100): the record that owns the registry, the
 * download manager and the transfer buffer; its creation and deletion with the DVB core; the
 * boot (the boot package "import.dapx" from a carousel on a configured boot channel or from an
 * HTTP address); the installation of finished downloads and the download sweep; the event
 * procedure the DVB core's shell calls on every tick and DVB message; and the command entry
 * through which pages, the SI engine and the DVB message module drive it.
 *
 * Threads: everything runs on the "dvb-si" thread under the dvbcore lock. AppMgrEngine_ioctrl
 * and the getters may be called from other threads; they take the dvbcore lock for the whole
 * call (a thread that holds it already goes straight in). */
#ifndef APP_ENGINE_H
#define APP_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "app_download.h"
#include "app_files.h"
#include "app_package.h"
#include "app_registry.h"
#include "dvbc_neighbours.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Engine flag bits. */
#define APP_ENGINE_STARTED (1u << 0)
#define APP_ENGINE_BOOT_SHIFT 1
#define APP_ENGINE_BOOT_MASK (0xFu << 1)
#define APP_ENGINE_BUFFER_HOLD (1u << 5)
#define APP_ENGINE_KEY_ENABLE (1u << 6)
#define APP_ENGINE_RESOURCE_OPEN (1u << 7)
#define APP_ENGINE_NVRAM_FILE_OPEN (1u << 8)
#define APP_ENGINE_REGISTRY_DIRTY (1u << 9)
#define APP_ENGINE_WORK_CONTROL (1u << 10)
#define APP_ENGINE_STARTUP_SHIFT 11
#define APP_ENGINE_STARTUP_MASK (0x3u << 11)
#define APP_ENGINE_NVRAM_INSTALL (1u << 13)
#define APP_ENGINE_HTTP_WAIT_SHIFT 14
#define APP_ENGINE_HTTP_WAIT_MASK (0x3u << 14)
#define APP_ENGINE_IMPORT_READY (1u << 16)

/* Boot status values. */
#define APP_BOOT_NONE 0
#define APP_BOOT_OC 1
#define APP_BOOT_TUNING 2
#define APP_BOOT_SEARCHING 3
#define APP_BOOT_REACHED 4
#define APP_BOOT_HTTP 5
#define APP_BOOT_ALLINFO 7
#define APP_BOOT_DONE 8
#define APP_BOOT_FAILED 9

/* Start kinds. */
#define APP_START_NONE 0
#define APP_START_FIRST 1
#define APP_START_FOLLOWING 2

/* Register manager bit: run the monitor for every item now. */
#define APP_REGMGR_MONITOR_AT_ONCE (1u << 10)

#define APP_ENGINE_BUFFER_SIZE 49152
#define APP_BOOT_TIMEOUT_DEFAULT 40000
#define APP_BOOT_PACKAGE "import.dapx"
#define APP_ALLINFO_PACKAGE "allInfos.dapx"

/* Page events. */
#define APP_EVENT_DOWNLOAD_START 8400
#define APP_EVENT_INSTALL_SUCCESS 8401
#define APP_EVENT_INSTALL_FAILED 8402
#define APP_EVENT_ALL_FINISHED 8403
#define APP_EVENT_DOWNLOAD_FAILED 8410
#define APP_EVENT_KEYAPP_MISSING 8411
#define APP_EVENT_IMPORT_FAILED 8412
#define APP_EVENT_IMPORT_READY 8413
#define APP_EVENT_UPDATED 8424

/* The three boot channel slots: 0 main, 1 back (configuration), 2 set by a command. */
typedef struct AppBootRecord {
  char *httpUrl;
  uint32_t frequency[3];
  uint32_t symbol_rate[3];
  uint16_t service_id[3];
  uint16_t onid[3];
  uint16_t tsid[3];
  uint8_t modulation[3];
  uint8_t component_tag[3];
  uint8_t boot_pos;
  uint8_t boot_from; /* 1 carousel, 0 HTTP */
} AppBootRecord;

/* A boot channel handed to AppMgrEngine_link_network. */
typedef struct AppBootChannel {
  uint32_t frequency;
  uint32_t symbol_rate;
  uint32_t modulation; /* the low 8 bits */
  uint32_t service_id; /* the low 16 bits */
} AppBootChannel;

struct AppMgrEngine {
  void *configuration;
  DvbSiManager *si;
  AppRegisterManager *pRegisterManager;
  AppDownloadManager *pDownloadManager;
  AppTransferBuffer transfer;
  AppBootRecord boot;
  int32_t startKind;
  int64_t bootDeadline;
  int32_t nvramSectorLength;
  int32_t operatorId;
  int32_t start_index;
  int32_t importRegid;
  uint32_t flags;
  struct AppEitCache *eitCache;           /* the EPG's EIT data, installed process-wide */
  struct AppPromptManager *promptManager; /* prompt texts over the current service */
  struct AppHistory *history;             /* main, exit and current page of the running application */
  struct ChannelUrlInfo *channelUrls;     /* pages bound to broadcast services */
  AppOpenFiles files;                     /* resource files and the NVRAM file buffer */
};

/* One package source handed to the unpacker. */
typedef struct AppUnpackRequest {
  int32_t sourceKind; /* APP_SOURCE_* */
  const char *path;   /* kind 0: application file system path; kind 1: flash path; kind 2: record name */
  const void *stream; /* kinds 1-3: the source handed to the install */
  size_t size;
  uint32_t archiveOffset;
  size_t archiveLength;
  int32_t nvramCopy;
  int32_t productClass;
  int32_t linkIndex;
  int32_t update;
  int32_t style;
} AppUnpackRequest;

/* The parts of the engine that other modules build, each null until installed: the start-up
 * manager's registration and task end and the code-download rule for http(s) addresses (a
 * null entry answers as absent: registration -1, trust refused). The package entries
 * (unpacking, the section check, space, the scheduler and cancelling) default to this
 * library's package code; a test may replace them. */
typedef struct AppEngineNeighbour {
  int (*registerContent)(const char *name, void *(*getInstance)(void *), int (*start)(void *), uint32_t flags);
  int (*taskFinished)(int index, int message, intptr_t value);
  int (*trustedOrigin)(const char *url);
  /* Result bit 0 unpacked, bit 1 copied into the application NVRAM; 0 failed. *usedUrl is set
   * when the package came from the update URL the item already used. */
  int (*unpack)(AppRegItem *item, const AppUnpackRequest *request, int *usedUrl);
  /* Section bits of a package (1 information, 2 files) and the information section's offset. */
  int (*checkType)(const char *name, size_t size, uint32_t *offset, int sourceKind);
  int (*cacheSpace)(AppDownload *download, int32_t need);
  int (*nvramSpace)(AppDownload *download, int32_t need);
  int (*request)(AppDownloadManager *manager);
  int (*cancelDownload)(AppDownloadManager *manager, AppDownload *download, int carouselOnly);
} AppEngineNeighbour;

/* Installs the table (copied); null empties it. */
void AppMgrEngine_setNeighbour(const AppEngineNeighbour *table);
const AppEngineNeighbour *AppMgrEngine_neighbour(void);

/* Fills the DVB core's application manager entries and the SI engine's command entry with the
 * engine's; AppMgrEngine_uninstall empties them. */
void AppMgrEngine_install(void);
void AppMgrEngine_uninstall(void);

/* Creation and boot. */
int AppMgrEngine_create(DvbShellModule *record);
int AppMgrEngine_destroy(DvbShellModule *record);
AppMgrEngine *AppMgrEngine_getHandle(void);
DvbSiManager *AppMgrEngine_getSiManager(AppMgrEngine *engine);
const char *AppMgrEngine_getBootHttpUrl(AppMgrEngine *engine);
AppRegisterManager *AppMgrEngine_getRegisterManager(AppMgrEngine *engine);
int AppMgrEngine_boot(AppMgrEngine *engine);
int AppMgrEngine_start(int kind);
int AppMgrEngine_link_network(AppMgrEngine *engine, const void *argument, int bootFrom);
int AppMgrEngine_setHistoryUrl(const char *url);
int AppMgrEngine_bootStatus(const AppMgrEngine *engine);
void AppMgrEngine_setBootStatus(AppMgrEngine *engine, int status);
int AppMgrEngine_startupFinished(const AppMgrEngine *engine);
void AppMgrEngine_setStartupFinished(AppMgrEngine *engine, int value);
/* The boot time-out in ms ("app-boot-timeout", 0 meaning 40,000). */
int32_t AppMgrEngine_bootTimeout(void);

/* Installation and the sweep. */
int AppDownload_install(AppDownload *download, const void *stream, size_t length);
void AppDownloadManager_check(AppDownloadManager *manager, int report);

/* The event procedure and the update monitor. */
int AppMgrEngine_procEvent(void *engine, int message, uintptr_t p1, uintptr_t p2);
int AppRegisterManager_installFromNvram(AppRegisterManager *manager);
int AppRegItem_installFromNvram(AppRegItem *item, int style);
void AppRegisterManager_monitorApp(AppRegisterManager *manager);
void AppMgrEngine_printTime(const char *text, int64_t time);
void printAppInfo(const AppRegItem *item);
void listRegitems(const AppRegisterManager *manager);
void AppMgrEngine_printTS(AppMgrEngine *engine, const char *tag);

/* The command entry. */
typedef struct AppDownloadCommand {
  int32_t id;
  const char *base;
  const char *path;
} AppDownloadCommand;
typedef struct AppCarouselIds {
  uint16_t onid;
  uint16_t tsid;
  uint16_t service_id;
  uint8_t component_tag;
} AppCarouselIds;
int AppMgrEngine_ioctrl(AppMgrEngine *engine, int op, uintptr_t argument);
void getCurrentTS(AppMgrEngine *engine, uint32_t *frequency, uint16_t *onid, uint16_t *tsid);
uint8_t AppMgrEngine_findComponentTag(AppMgrEngine *engine, uint16_t *onid, uint16_t *tsid, uint16_t serviceId,
                                      uint32_t frequency);
int automount_oc(AppMgrEngine *engine);
int AppMgrEngine_getPromptIdCount(AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId);
int AppMgrEngine_getPromptIds(AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId, uint16_t *ids, int count);
int AppMgrEngine_getPromptContentLength(AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId, int promptId,
                                        int defaultFlag);
int AppMgrEngine_getPromptContent(AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId, int promptId,
                                  int defaultFlag, char *buffer, int length);
/* The page the channel URL map binds to a service, into out (size bytes): 1 while it is
 * installed, else 0 with an empty out. */
int AppMgrEngine_channelUrl(AppMgrEngine *engine, uint32_t frequency, uint16_t serviceId, char *out, int size);
/* The code-download rule for a URL a page asks the engine to fetch: 1 allowed. */
int AppMgrEngine_urlAllowed(AppMgrEngine *engine, const char *url);

#ifdef __cplusplus
}
#endif

#endif
