/* The DVB core's seam to modules of later waves: one table per neighbour, filled by the
 * neighbour's own module at start-up (tests install recording doubles). A call whose entry
 * is empty answers as the neighbour being absent (the caller's value for a missing module,
 * else the call's failure value) and logs "[DVB][GLUE] <name> absent\n" once at level 7; it
 * never pretends success. Installing replaces the whole table; null empties it. Tables are
 * installed before the DVB threads start, or while no call through them can run. */
#ifndef DVBC_NEIGHBOURS_H
#define DVBC_NEIGHBOURS_H

#include <stddef.h>
#include <stdint.h>

#include "sdk_time.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A sub-module record of the DVB shell, filled by the module's creator: its handle and the
 * procedure the shell loop calls with (handle, code, p1, p2). */
typedef struct DvbShellModule {
  void *handle;
  uintptr_t reserved[2];
  int (*proc)(void *handle, int code, uintptr_t p1, uintptr_t p2);
} DvbShellModule;

/* Logs "[DVB][GLUE] %s absent\n" at level 7 the first time `*once` is 0, then sets it. */
void dvbcore_neighbourAbsent(const char *name, int *once);
/* The body of a forwarder with a default table: the entry of the table installed in the
 * atomic pointer `installed`, else of the table `fallback()` gives; an absent entry answers
 * `absent` and is reported once. */
#define DVBC_FORWARD_TABLE(installed, fallback, field, name, absent, ...) \
  do {                                                                    \
    auto table_ = (installed).load();                                     \
    if (!table_) table_ = fallback();                                     \
    if (table_->field) return table_->field(__VA_ARGS__);                 \
    static int once_ = 0;                                                 \
    dvbcore_neighbourAbsent(name, &once_);                                \
    return absent;                                                        \
  } while (0)

/* ---- The skin module (subsystem 20) ---- */
typedef struct AppDvbSkin AppDvbSkin;

typedef struct DvbcSkinNeighbour {
  /* Fills the shell's record of the skin module. */
  int (*create)(DvbShellModule *record);
  AppDvbSkin *(*getHandle)(void);
  /* Property 1 version, 2 portal URL, 3 update URL, 4 current version: the module's text. */
  int (*getProperty)(AppDvbSkin *module, int property, const char **out);
  int (*setProperty)(AppDvbSkin *module, int property, const char *text);
  int (*download)(const char *url, int flags, const char *text);
  int (*removeBackup)(void);
  int (*deleteBackup)(void);
  int (*restore)(void);
  int (*backup)(void);
} DvbcSkinNeighbour;

void dvbcore_setSkinNeighbour(const DvbcSkinNeighbour *table);

/* Absent answers: 0 (record untouched); null; 0 (out untouched); 0; -1; 0; 0; 0; 0. */
int AppDvbSkin_new(DvbShellModule *record);
AppDvbSkin *AppDvbSkin_getHandle(void);
int AppDvbSkin_getProperty(AppDvbSkin *module, int property, const char **out);
int AppDvbSkin_setProperty(AppDvbSkin *module, int property, const char *text);
int AppDvbSkin_download(const char *url, int flags, const char *text);
int AppDvbSkin_removeBackup(void);
int AppDvbSkin_deleteBackup(void);
int AppDvbSkin_restore(void);
int AppDvbSkin_backup(void);

/* ---- The SI engine (subsystem 13) ---- */
/* The section filter service's entries (the SI engine's filter requests, dvbsi_filter.h). */
typedef struct DvbFilterRequest DvbFilterRequest;
typedef int (*DvbFilterAddFunction)(const DvbFilterRequest *request);
typedef int (*DvbFilterRemoveFunction)(int handle);

typedef struct DvbSiManager DvbSiManager;
/* The SI manager's message callback: (owner, message, parameter) -> 0. */
typedef int (*DvbSiMessageCallback)(void *owner, int message, uintptr_t param);
typedef struct DvbSiCreateInfo {
  void *owner;
  DvbSiMessageCallback callback;
  DvbSiManager **handleOut;
  int ocCacheSize;
} DvbSiCreateInfo;
/* A section callback of the device layer for the carousel manager. */
typedef int (*DvbSectionCallback)(void *owner, const uint8_t *section, int length);
struct DeliverySystem;
struct DVBDelSys;
struct SDTService;

typedef struct DvbcSiNeighbour {
  DvbSiManager *(*create)(const DvbSiCreateInfo *info);
  int (*loadSavedData)(DvbSiManager *manager);
  int (*openDevices)(DvbSiManager *manager);
  int (*closeDevices)(DvbSiManager *manager);
  int (*setDsmccCallbacks)(DvbSiManager *manager, DvbSectionCallback data, DvbSectionCallback done);
  int (*proc)(DvbSiManager *manager, int code, uintptr_t p1, uintptr_t p2);
  int (*destroy)(DvbSiManager *manager);
  int (*enterEitMode)(DvbSiManager *manager, uintptr_t p1, uintptr_t p2);
  int (*leaveEitMode)(DvbSiManager *manager);
  void *(*getEitData)(DvbSiManager *manager);
  int (*getProperty)(DvbSiManager *manager, int id, void *out);
  /* Opens the service (by id, or by its PMT PID when the id is 0) on the BCD delivery. */
  int (*openService)(DvbSiManager *manager, uint32_t frequency, uint32_t symbolRate, uint8_t modulation,
                     uint16_t serviceId, uint16_t pmtPid);
  int (*vacateEitEvents)(uintptr_t p1, uintptr_t p2, uintptr_t p3);
  /* Hands the manager the section filter service's entries. */
  int (*setFilterFunctions)(DvbSiManager *manager, DvbFilterAddFunction add, DvbFilterRemoveFunction remove);
  /* The search and tune front's calls (dvbc_search.h). */
  int (*setProperty)(DvbSiManager *manager, int id, uintptr_t value);
  /* A DVB message through the manager's message callback. */
  int (*ioctl)(DvbSiManager *manager, int code, uintptr_t param);
  int (*startSearch)(DvbSiManager *manager, int mode, const struct DeliverySystem *delivery, int hidden);
  int (*tune)(DvbSiManager *manager, uint32_t frequencyBcd, uint32_t symbolRateBcd, uint8_t modulation,
              const struct DVBDelSys *delivery);
  int (*judgeTune)(DvbSiManager *manager, uint16_t originalNetworkId, uint16_t transportStreamId,
                   uint16_t serviceId, int mode);
  /* The ids (original network, transport stream) of the TS the NIT manager knows on the BCD
   * frequency: 1 found, 0 not. */
  int (*findTsIds)(DvbSiManager *manager, uint32_t frequency, uint16_t ids[2]);
  /* Marks a TS handle skipped; its BCD frequency. */
  uint32_t (*skipTs)(void *ts);
  int (*resetTsData)(DvbSiManager *manager, uint32_t frequency);
  /* The end of a search for the data control: save type 1 drop the backup taken before the
   * search, 2 bring it up to date, 3 put it back. */
  int (*processSearchResult)(DvbSiManager *manager, int saveType);
  /* Forgets every transport stream (the delete-all of the data control). */
  int (*cleanUpTs)(DvbSiManager *manager);
  /* A service by (original network, transport stream, service id, BCD frequency); 0xFFFF and
   * 0 ids as the engine's lookup takes them. */
  struct SDTService *(*getService)(DvbSiManager *manager, uint16_t originalNetworkId, uint16_t transportStreamId,
                                   uint16_t serviceId, uint32_t frequency);
  /* The interactive application of a service: its service record and the application (a
   * DvbAitApp) in *application; null when there is none. */
  struct SDTService *(*getETVApplication)(DvbSiManager *manager, uint16_t originalNetworkId,
                                          uint16_t transportStreamId, uint16_t serviceId, void **application);
} DvbcSiNeighbour;
/* Without a table (or after null) the calls reach the SI engine itself (dvb_si.h), whose empty
 * entries answer as absent; an installed table (a test's doubles) replaces it whole. */
void dvbcore_setSiNeighbour(const DvbcSiNeighbour *table);
/* Absent answers: null; 0; 0; 0; 0; 0; 0; 0; 0; null; -1 (out untouched); -1; 0; 0. */
DvbSiManager *DvbSiManager_new(const DvbSiCreateInfo *info);
int DvbSiManager_loadSavedData(DvbSiManager *manager);
int DvbSiManager_openDevices(DvbSiManager *manager);
int DvbSiManager_closeDevices(DvbSiManager *manager);
int DvbSiManager_setDsmccCallbacks(DvbSiManager *manager, DvbSectionCallback data, DvbSectionCallback done);
int DvbSiManager_proc(DvbSiManager *manager, int code, uintptr_t p1, uintptr_t p2);
int DvbSiManager_delete(DvbSiManager *manager);
int DvbSiManager_enterEitMode(DvbSiManager *manager, uintptr_t p1, uintptr_t p2);
int DvbSiManager_leaveEitMode(DvbSiManager *manager);
void *DvbSiManager_getEitData(DvbSiManager *manager);
int DvbSiManager_getProperty(DvbSiManager *manager, int id, void *out);
int DvbSiManager_openService(DvbSiManager *manager, uint32_t frequency, uint32_t symbolRate, uint8_t modulation,
                             uint16_t serviceId, uint16_t pmtPid);
int DvbSiManager_vacateEitEvents(uintptr_t p1, uintptr_t p2, uintptr_t p3);
int dvbsi_setSiFilterFunctions(DvbSiManager *manager, DvbFilterAddFunction add, DvbFilterRemoveFunction remove);
/* The front's calls of DvbSiManager_setProperty, DvbSiManager_ioctl, DvbSiManager_startSearch,
 * DvbSiManager_tune, judgeTune, the NIT manager's TS lookup, DvbTSManager_setSkip and
 * resetTsData. Absent answers: -1; -1; 0; 0; 0; 0; 0; -1. */
int dvbsi_setSiProperty(DvbSiManager *manager, int id, uintptr_t value);
int dvbsi_siIoctl(DvbSiManager *manager, int code, uintptr_t param);
int dvbsi_siStartSearch(DvbSiManager *manager, int mode, const struct DeliverySystem *delivery, int hidden);
int dvbsi_siTune(DvbSiManager *manager, uint32_t frequencyBcd, uint32_t symbolRateBcd, uint8_t modulation,
                 const struct DVBDelSys *delivery);
int dvbsi_siJudgeTune(DvbSiManager *manager, uint16_t originalNetworkId, uint16_t transportStreamId,
                      uint16_t serviceId, int mode);
int dvbsi_siFindTsIds(DvbSiManager *manager, uint32_t frequency, uint16_t ids[2]);
uint32_t dvbsi_siSkipTs(void *ts);
int dvbsi_siResetTsData(DvbSiManager *manager, uint32_t frequency);
/* The data control's calls of processSearchResult, cleanUpTS and getService. Absent answers:
 * 1 (nothing to process); 0; null. */
int dvbsi_siProcessSearchResult(DvbSiManager *manager, int saveType);
int dvbsi_siCleanUpTs(DvbSiManager *manager);
struct SDTService *dvbsi_siGetService(DvbSiManager *manager, uint16_t originalNetworkId, uint16_t transportStreamId,
                                      uint16_t serviceId, uint32_t frequency);
/* Absent: null. */
struct SDTService *dvbsi_siGetETVApplication(DvbSiManager *manager, uint16_t originalNetworkId,
                                             uint16_t transportStreamId, uint16_t serviceId, void **application);

/* ---- The DVB device ---- */
typedef struct DvbcDeviceNeighbour {
  int (*onTimer)(void);
  /* The two section callbacks the carousel manager gets. */
  DvbSectionCallback dsmccData;
  DvbSectionCallback dsmccDone;
} DvbcDeviceNeighbour;
void dvbcore_setDeviceNeighbour(const DvbcDeviceNeighbour *table);
/* The shell's timer tick into the device: the table's onTimer when installed (tests put a
 * double there), else the DVB device's own ring drain (DvbDevice_onTimer, dvbc_device.h). */
int dvbcore_deviceTick(void);
/* The device's DSM-CC callbacks, null while absent. */
DvbSectionCallback DvbDevice_getDsmccDataCallback(void);
DvbSectionCallback DvbDevice_getDsmccDoneCallback(void);

/* ---- The DVB message module (subsystem 19) ---- */
typedef struct DvbcModuleDvbNeighbour {
  int (*create)(DvbShellModule *record);
  int (*destroy)(DvbShellModule *record);
  int (*initialize)(void);
  int (*start)(void);
  /* The module's values: 3 the current service's ids (three uint16_t). 1, or 0 when unknown. */
  int (*getValue)(int kind, void *out);
  /* Sets one of the module's values (3: the current service, an SDT service or null; 2, 8, 10
   * and 13 are cleared with 0 when the channel data is deleted). */
  int (*setValue)(void *module, int code, uintptr_t value);
  /* The pinyin of a GBK text into buffer (at most size - 1 characters and a NUL): each
   * Chinese character spelt in pinyin followed by a space, other two-byte characters kept and
   * followed by a space, single bytes copied; the count of characters written. */
  int (*gbkToPinyin)(const char *text, char *buffer, int size);
  /* The sort key of a GBK channel name into key (keySize bytes, NUL-terminated): digit runs
   * and Chinese numerals as values, Chinese characters as pinyin, so that keys compare
   * byte-wise in channel order; 1, or 0 for a null or empty name (key untouched) and for a name
   * longer than 32 bytes (the name is its own key). */
  int (*channelNameSortKey)(const char *name, char *key, int keySize);
} DvbcModuleDvbNeighbour;
void dvbcore_setModuleDvbNeighbour(const DvbcModuleDvbNeighbour *table);
/* Absent answers: 0, record untouched. */
int ModuleDvb_new(DvbShellModule *record);
int ModuleDvb_delete(DvbShellModule *record);
int ModuleDvb_initialize(void);
int ModuleDvb_start(void);
int ModuleDvb_getValue(int kind, void *out); /* absent: 0, out untouched */
int ModuleDvb_setValue(void *module, int code, uintptr_t value); /* absent: 0 */
/* absent: 0, the buffer emptied (when it has room for the NUL) */
int dvb_gbkToPinyin(const char *text, char *buffer, int size);
/* absent: 0, the key emptied (when it has room for the NUL) */
int dvb_channelNameSortKey(const char *name, char *key, int keySize);

/* A direct play of chosen PIDs (the "dvbcore" table's slot 18 gets its address): eight 32-bit
 * fields of which the low 16 bits count for the ids and PIDs. */
typedef struct DvbPlaySelectParams {
  uint32_t frequency;
  uint32_t service_id;
  uint32_t audio_pid;
  uint32_t video_pid;
  uint32_t audio_ecm_pid;
  uint32_t video_ecm_pid;
  uint32_t emm_pid;
  uint32_t pcr_pid;
} DvbPlaySelectParams;

/* A VOD stream carried in the broadcast (the "dvbcore" table's slot 30 gets its address; the
 * VOD stack's RTSP client fills the same layout, its decoder types zero). */
typedef struct DvbVodPlayParams {
  uint32_t frequency;
  uint32_t symbolrate;
  uint16_t qam;
  uint16_t service_id;
  uint16_t pmt_pid;
  uint16_t video_pid;
  uint16_t audio_pid;
  uint16_t pcr_pid;
  uint16_t audio_dec;
  uint16_t video_dec;
} DvbVodPlayParams;

/* ---- The service play manager (subsystem 19): the one table the DVB message module and
 * the shell's play front use. ---- */
struct ServicePlay; /* avmgr_types.h */
typedef struct DvbcPlayerNeighbour {
  void *(*create)(void);
  int (*destroy)(void *manager);
  /* The manager's events: kind 0 the tick, kind 1 the timer bookkeeping (as the module's). */
  int (*procEvent)(void *manager, int kind, uintptr_t p1, uintptr_t p2);
  int (*open)(void *service, int kind, int a, int b);
  int (*quickChannel)(int number);
  int (*playAV)(uint16_t serviceId, uint32_t frequency);
  int (*playSelectAV)(uint32_t frequency, uint16_t serviceId, uint16_t audioPid, uint16_t videoPid,
                      uint16_t audioEcmPid, uint16_t videoEcmPid, uint16_t emmPid, uint16_t pcrPid);
  /* Another audio track: kind <= 0 the handle is a user channel, kind > 0 other than 2 an SDT
   * service (played with that audio PID), kind 2 the handle is ignored and the current play
   * switches its audio. 1, or 0 when refused. */
  int (*playSelectAudio)(void *handle, int kind, uint16_t audioPid);
  int (*stopAV)(int force);
  int (*getStatus)(int kind, void *out);
  /* Kind 0 with 0: the wait for the play page is dropped. */
  int (*setStatus)(int kind, uintptr_t value);
  int (*checkURL)(const char *url);
  int (*OCChanged)(uintptr_t value);
  int (*ctrl)(int command, uintptr_t a, uintptr_t b);
  /* Copies a service play request into the manager's one request record and opens it (kind 1)
   * on the play window, created on first use. */
  int (*openServicePlay)(const struct ServicePlay *request);
  /* The background audio of a service (mode 0 stereo .. 4 reverse); the audio or video (which
   * 1, 2) switched on or off; a mosaic cell's play (the cell's two values, its PIDs). */
  int (*playBackgroundAudio)(uint32_t frequency, uint16_t serviceId, int audioMode, int audioLevel);
  int (*enableAV)(int which, int enable);
  int (*playMosaicAV)(uint16_t originalNetworkId, uint16_t transportStreamId, uint16_t serviceId, uint8_t valueA,
                      int zero, uint8_t valueB, uint16_t videoPid, uint16_t audioPid);
} DvbcPlayerNeighbour;
void dvbcore_setPlayerNeighbour(const DvbcPlayerNeighbour *table);
/* Absent answers: null, and 0 for every other entry (out untouched). */
void *DvbServicePlayManager_new(void);
int DvbServicePlayManager_delete(void *manager);
int DvbServicePlayManager_procEvent(void *manager, int kind, uintptr_t p1, uintptr_t p2);
int DvbServicePlayManager_open(void *service, int kind, int a, int b);
int DvbServicePlayManager_quickChannel(int number);
int DvbServicePlayManager_playAV(uint16_t serviceId, uint32_t frequency);
int DvbServicePlayManager_playSelectAV(uint32_t frequency, uint16_t serviceId, uint16_t audioPid, uint16_t videoPid,
                                       uint16_t audioEcmPid, uint16_t videoEcmPid, uint16_t emmPid, uint16_t pcrPid);
int DvbServicePlayManager_playSelectAudio(void *handle, int kind, uint16_t audioPid);
int DvbServicePlayManager_stopAV(int force);
int DvbServicePlayManager_getStatus(int kind, void *out);
int DvbServicePlayManager_setStatus(int kind, uintptr_t value);
int DvbServicePlayManager_checkURL(const char *url);
int DvbServicePlayManager_OCChanged(uintptr_t value);
int DvbServicePlayManager_ctrl(int command, uintptr_t a, uintptr_t b);
int DvbServicePlayManager_openServicePlay(const struct ServicePlay *request);
int dvbcore_playBackgroundAudio(uint32_t frequency, uint16_t serviceId, int audioMode, int audioLevel);
int dvbcore_playEnableAV(int which, int enable);
int dvbcore_playMosaicAV(uint16_t originalNetworkId, uint16_t transportStreamId, uint16_t serviceId, uint8_t valueA,
                         int zero, uint8_t valueB, uint16_t videoPid, uint16_t audioPid);

/* ---- The application manager (subsystem 20) ---- */
struct AppMgrEngine;
struct AppRegItem;
typedef struct DvbcAppMgrNeighbour {
  int (*create)(DvbShellModule *record);
  int (*destroy)(DvbShellModule *record);
  /* The page the channel URL map binds to a service (frequency, service id) into out (size
   * bytes): 1 when one is bound, else 0. */
  int (*getChannelUrl)(uint32_t frequency, uint16_t serviceId, char *out, int size);
  /* Application files: a handle (-1 not found, -2 refused), bytes read, the close result; a
   * URL resolved into out (length bytes): 1, 0 without a buffer; the local form of a URL list
   * into out (size bytes) or null; the whole file appended to a stream, its byte count. */
  int (*openFile)(const char *url, int mode);
  int (*readFile)(int handle, void *buffer, int length);
  int (*closeFile)(int handle);
  int (*disposeAppURL)(const char *url, char *out, int length);
  char *(*makeLocalPath)(const char *url, char *out, size_t size, int check);
  int (*loadStream)(const char *path, struct DataStream *stream);

  /* The engine's command entry (engine, command, argument word or record). */
  int (*ioctrl)(struct AppMgrEngine *engine, int op, uintptr_t argument);
  /* Links the engine to its boot source: a boot link record (dvbc_appmgr.h) with boot_from 1,
   * a base URL text with 0. */
  int (*linkNetwork)(struct AppMgrEngine *engine, const void *argument, int bootFrom);
  /* A registry item's properties (the items commands 13, 14, 18 and 19 hand out). */
  int (*itemGetProperty)(struct AppRegItem *item, int property, void *out, size_t size);
  int (*itemSetProperty)(struct AppRegItem *item, int property, int flag);
  /* The prompt texts of a service: the number of prompt (time) ids, the ids, the length of a
   * prompt's current (flag 0) or default (flag 1) content, and the content itself. The pages'
   * "time ids" and "time id contents" are the prompt manager's prompt ids and contents, so the
   * entries carry the prompt manager's names. */
  int (*getPromptIdCount)(struct AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId);
  int (*getPromptIds)(struct AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId, uint16_t *ids, int count);
  int (*getPromptContentLength)(struct AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId, int promptId,
                                int defaultFlag);
  int (*getPromptContent)(struct AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId, int promptId,
                          int defaultFlag, char *buffer, int length);
  /* The page the browser has finished opening, for the URL history of the running broadcast
   * application: 1 when the history took it, else 0. */
  int (*setHistoryUrl)(const char *url);
} DvbcAppMgrNeighbour;
void dvbcore_setAppMgrNeighbour(const DvbcAppMgrNeighbour *table);
int AppMgrEngine_new(DvbShellModule *record);    /* absent: 0 */
int AppMgrEngine_delete(DvbShellModule *record); /* absent: 0 */
int AppMgrEngine_getChannelUrl(uint32_t frequency, uint16_t serviceId, char *out, int size); /* absent: 0 */
int dvbcore_appMgrSetHistoryUrl(const char *url); /* absent: 0 */
/* The file entries; absent: -1 (no file), 0, 0, 0 (out untouched), null, 0. */
int dvbcore_appMgrOpenFile(const char *url, int mode);
int dvbcore_appMgrReadFile(int handle, void *buffer, int length);
int dvbcore_appMgrCloseFile(int handle);
int dvbcore_appMgrDisposeAppURL(const char *url, char *out, int length);
char *dvbcore_appMgrMakeLocalPath(const char *url, char *out, size_t size, int check);
int dvbcore_appMgrLoadStream(const char *path, struct DataStream *stream);
/* Absent answers: 0 (argument untouched); 0; 0 (out untouched); 0; 0; 0; 0; 0. */
int dvbcore_appMgrIoctrl(struct AppMgrEngine *engine, int op, uintptr_t argument);
int dvbcore_appMgrLinkNetwork(struct AppMgrEngine *engine, const void *argument, int bootFrom);
int dvbcore_appItemGetProperty(struct AppRegItem *item, int property, void *out, size_t size);
int dvbcore_appItemSetProperty(struct AppRegItem *item, int property, int flag);
int dvbcore_appMgrGetPromptIdCount(struct AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId);
int dvbcore_appMgrGetPromptIds(struct AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId, uint16_t *ids,
                               int count);
int dvbcore_appMgrGetPromptContentLength(struct AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId, int promptId,
                                         int defaultFlag);
int dvbcore_appMgrGetPromptContent(struct AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId, int promptId,
                                   int defaultFlag, char *buffer, int length);

/* ---- The user channel database (subsystem 16) ---- */
typedef struct DvbUserManager DvbUserManager;
struct DvbUserRecord;
struct DvbAlarmRecord;
struct DvbOrderRecord;
struct BrellianChannel;
struct ChannelFilter;
typedef struct DvbcUserDbNeighbour {
  DvbUserManager *(*create)(void);
  int (*loadUsers)(DvbUserManager *manager);
  int (*destroy)(DvbUserManager *manager);
  /* The current user's channel `number`: its service's original network, transport stream
   * and service ids into out. 0, or -1 when there is no such channel. */
  int (*userChannelIds)(uint16_t number, uint16_t out[3]);
  /* Control commands (16: prepare for a search from the BCD start frequency, -1 for a
   * manual search without frequency). */
  int (*invokeCtrl)(DvbUserManager *manager, int command, intptr_t value);
  /* The current user's channel-list commands (23, 62: forget the channels). Pointer-sized: some
   * answers are records (68: the default channel). */
  intptr_t (*userInvokeCtrl)(void *user, int kind, int command, intptr_t a, intptr_t b);
  int (*setProperty)(DvbUserManager *manager, int id, void *value);
  /* A user's channel order: 32 sort keys and 32 sort orders (0 ascending, 1 descending). */
  int (*saveChannelData)(uint16_t userId, const int32_t *keys, const int32_t *orders, int32_t value, int32_t tag);
  /* The manager's events: type 0 the DVB module's tick (sub: the tick's p1, value: the
   * module's busy bit), type 1 the timer bookkeeping (sub 2: value points to a 64-bit
   * deadline the manager may lower; sub 3: the clock moved by value ms). */
  int (*procEvent)(DvbUserManager *manager, int type, int sub, intptr_t value);
  /* A channel's property into out (3: its frequency, uint32_t); 0, or -1. */
  int (*channelGetProperty)(void *channel, int id, void *out);
  /* A user's property (null: the current user) through out (17: the off channel's selector;
   * 21: with the selector in out, that channel); 0, or -1. */
  int (*userGetProperty)(void *user, int id, intptr_t *out);
  /* The manager's properties (null: the registered manager; 3 the user with the id in io, 5 the
   * user at the index in io, 7 to 12 the two deliveries in BCD and core codes) and its commands
   * with three arguments (1, 2 the largest and present number of users, 3 the users, 4 load,
   * 6 add, 7 delete all, 8 delete at a position, 12 update the channel lists, 13 save with
   * flags, 17 and 18 the application deliveries' and search segments' save, 21 allocate). */
  int (*managerGetProperty)(DvbUserManager *manager, int id, intptr_t *io);
  intptr_t (*managerCommand)(DvbUserManager *manager, int command, intptr_t a, intptr_t b, intptr_t c);
  int (*userSetProperty)(void *user, int id, intptr_t value);
  /* A database user copied into a public record, and a public record written into a user;
   * 1, or 0 for a null user (dvbc_user_records.h). */
  int (*fillUserRecord)(void *user, struct DvbUserRecord *record);
  int (*storeUserRecord)(void *user, const struct DvbUserRecord *record);
  /* An alarm of the user `userId` copied into a public record, and a public record written into
   * an alarm (its text and duration; a new alarm's time and week too); 1, or 0 for null. */
  int (*fillAlarmRecord)(void *alarm, uint16_t userId, struct DvbAlarmRecord *record);
  int (*storeAlarmRecord)(void *alarm, const struct DvbAlarmRecord *record);
  /* Orders likewise (0 also for an order whose service the DVB module does not list), the
   * order of a user's list a record stands for (null when none), an order's play (kind 1 now,
   * 2 prepared for its start) and its properties (8 the programme name, 9 the description, 10
   * the start text, 21 event-based; texts into a buffer whose first word gives its size). */
  int (*fillOrderRecord)(void *order, uint16_t userId, struct DvbOrderRecord *record);
  int (*storeOrderRecord)(void *order, const struct DvbOrderRecord *record);
  void *(*findOrder)(void *user, const struct DvbOrderRecord *record);
  int (*orderPlay)(void *order, int kind, int force);
  intptr_t (*orderGetProperty)(void *order, int id, intptr_t *out);
  int (*orderSetProperty)(void *order, int id, intptr_t value);
  /* 1 when a keyword matches a name on their pinyin keys (the programme search's second test
   * after the plain substring), else 0. */
  int (*matchKeyword)(const char *name, const char *keyword);
  /* An application delivery's and a search segment's fields by kind (2 to 5 read, 6 to 8 and
   * 5 to 7 written: frequencies and symbol rates in BCD, core modulation codes). */
  intptr_t (*deliveryInvokeCtrl)(void *delivery, int kind, intptr_t value);
  intptr_t (*segmentInvokeCtrl)(void *segment, int kind, intptr_t value);
  /* A user's channel copied into a public channel record, and a public record written into the
   * channel (dvbc_user_records.h); 1, or 0 for a null user or channel. The channel of a user's
   * list a record stands for (null when none). */
  int (*fillChannelRecord)(void *user, void *channel, struct BrellianChannel *record);
  int (*storeChannelRecord)(void *user, const struct BrellianChannel *record, void *channel);
  void *(*findChannel)(void *user, const struct BrellianChannel *record);
  /* A channel's commands and property set (user_channel.h). */
  int32_t (*channelInvokeCtrl)(void *channel, int command, intptr_t p, intptr_t len);
  int (*channelSetProperty)(void *channel, int id, intptr_t value);
  /* A user's volume (null channel: the global or current channel's) and its set (the volume
   * given back), as the user database keeps them. */
  int (*userGetVolume)(void *user, void *channel, int perChannel);
  int (*userSetVolume)(void *user, void *channel, int perChannel, int volume);
  /* The channels of a user's list that a filter of database list keys selects, in list order
   * (a bouquet's in its order), at most capacity into out; their number. */
  int (*listChannelsByType)(void *user, const struct ChannelFilter *filter, void **out, int capacity);
  /* The "volume" module's volume_set_vol and volume_get_vol, reached through the database that
   * sits above it (type 0 the user volume). */
  int (*volumeSet)(int type, int value);
  int (*volumeGet)(int type);
  int (*volumeControl)(const char *controller);
  /* The current user (null when there is none). */
  void *(*getCurrentUser)(void);
} DvbcUserDbNeighbour;
void dvbcore_setUserDbNeighbour(const DvbcUserDbNeighbour *table);
DvbUserManager *DvbUserManager_new(void);             /* absent: null */
int DvbUserManager_loadUsers(DvbUserManager *manager); /* absent: 0 */
int DvbUserManager_delete(DvbUserManager *manager);    /* absent: 0 */
int DvbUserManager_procEvent(DvbUserManager *manager, int type, int sub, intptr_t value); /* absent: 0 */
int dvbcore_userChannelIds(uint16_t number, uint16_t out[3]); /* absent: -1 */
/* absent: -1 (a search goes on without the database) */
int DvbUserManager_invokeCtrl(DvbUserManager *manager, int command, intptr_t value);
/* Absent answers: 0; 0; 0; 0. */
intptr_t DvbUser_invokeCtrl(void *user, int kind, int command, intptr_t a, intptr_t b);
int DvbUserManager_setProperty(DvbUserManager *manager, int id, void *value);
int User_saveChannelData(uint16_t userId, const int32_t *keys, const int32_t *orders, int32_t value, int32_t tag);
int dvbcore_userChannelGetProperty(void *channel, int id, void *out); /* absent: -1, out untouched */
int dvbcore_userGetProperty(void *user, int id, intptr_t *out);        /* absent: -1, out untouched */
/* Absent answers: -1, io untouched; 0; 0; 0; 0. */
int dvbcore_userManagerGetProperty(DvbUserManager *manager, int id, intptr_t *io);
intptr_t dvbcore_userManagerCommand(DvbUserManager *manager, int command, intptr_t a, intptr_t b, intptr_t c);
int dvbcore_userSetProperty(void *user, int id, intptr_t value);
int dvbcore_fillUserRecord(void *user, struct DvbUserRecord *record);
int dvbcore_storeUserRecord(void *user, const struct DvbUserRecord *record);
int dvbcore_fillAlarmRecord(void *alarm, uint16_t userId, struct DvbAlarmRecord *record); /* absent: 0 */
int dvbcore_storeAlarmRecord(void *alarm, const struct DvbAlarmRecord *record);           /* absent: 0 */
/* Absent answers: 0; 0; null; 0; -1, out untouched; 0. */
int dvbcore_fillOrderRecord(void *order, uint16_t userId, struct DvbOrderRecord *record);
int dvbcore_storeOrderRecord(void *order, const struct DvbOrderRecord *record);
void *dvbcore_findOrder(void *user, const struct DvbOrderRecord *record);
int dvbcore_orderPlay(void *order, int kind, int force);
intptr_t dvbcore_orderGetProperty(void *order, int id, intptr_t *out);
int dvbcore_orderSetProperty(void *order, int id, intptr_t value);
int dvbcore_userMatchKeyword(const char *name, const char *keyword); /* absent: 0 */
/* Absent answers: 0; 0. */
intptr_t dvbcore_appDeliveryInvokeCtrl(void *delivery, int kind, intptr_t value);
intptr_t dvbcore_searchSegmentInvokeCtrl(void *segment, int kind, intptr_t value);
/* Absent answers: 0; 0; null; 0; 0. */
int dvbcore_fillChannelRecord(void *user, void *channel, struct BrellianChannel *record);
int dvbcore_storeChannelRecord(void *user, const struct BrellianChannel *record, void *channel);
void *dvbcore_findChannel(void *user, const struct BrellianChannel *record);
int32_t dvbcore_channelInvokeCtrl(void *channel, int command, intptr_t p, intptr_t len);
int dvbcore_channelSetProperty(void *channel, int id, intptr_t value);
/* Absent answers: 0; the volume given. */
int dvbcore_userGetVolume(void *user, void *channel, int perChannel);
int dvbcore_userSetVolume(void *user, void *channel, int perChannel, int volume);
int dvbcore_listChannelsByType(void *user, const struct ChannelFilter *filter, void **out, int capacity); /* absent: 0 */
int dvbcore_volumeSet(int type, int value); /* absent: 0, nothing set */
int dvbcore_volumeGet(int type);            /* absent: 0 */
int dvbcore_volumeControl(const char *controller); /* absent: 0 */
void *DvbUserManager_getCurrentUser(void);          /* absent: null */

/* ---- EPG (17), DSM-CC (18) and monitors (15) ---- */
typedef struct EPGEvent EPGEvent;
typedef struct DvbEitData DvbEitData;
typedef struct DvbEitService DvbEitService;
typedef struct DvbEitTS DvbEitTS;

/* EPGEvent_getProperty's properties and what `io` holds (0 done, -1 unknown or no event). */
enum {
  EPG_EVENT_PROP_ID = 1,                /* int32_t */
  EPG_EVENT_PROP_NAME = 2,              /* const char *, UTF-8, in the current language */
  EPG_EVENT_PROP_REFERENCE_SERVICE = 19, /* int32_t */
  EPG_EVENT_PROP_REFERENCE_EVENT = 20,  /* int32_t */
  EPG_EVENT_PROP_DURATION = 23,         /* uint8_t[3]: hours, minutes, seconds */
  EPG_EVENT_PROP_START = 24,            /* SdkTm: its first six fields, as broadcast (UTC) */
  EPG_EVENT_PROP_LANGUAGES = 35,        /* uint32_t[2]: the codes of the two text slots, 0 when empty */
  EPG_EVENT_PROP_PROGRAM_FLAGS = 41     /* uint32_t: bits 0-1 the event's flag bits 5-6, bits 2-4 the
                                         * running status, bit 5 free CA mode */
};
/* An EIT service's event lists (DvbEitService_getProperty): a count as int32_t, or the event
 * at an index (io holds the int32_t index on the way in, the EPGEvent pointer on the way out). */
enum {
  EIT_SERVICE_PROP_SHIFT_LIST = 5,      /* set: (list of events, count) */
  EIT_SERVICE_PROP_PF_COUNT = 12,
  EIT_SERVICE_PROP_PF_EVENT = 13,
  EIT_SERVICE_PROP_SCHEDULE_COUNT = 14,
  EIT_SERVICE_PROP_SCHEDULE_EVENT = 15
};
#define EIT_DATA_PROP_SEARCH_STATUS 10 /* int32_t: the EPG store's search status */
#define SEARCH_STATUS_STOPPED 5

typedef struct DvbcEpgNeighbour {
  int (*updateService)(uintptr_t service, int tables); /* tables 1 p/f, 2 schedule, 3 both */
  /* The EIT data object's properties (22 the NVOD flag, 46 the requested data). */
  int (*dataGetProperty)(void *data, int id, void *out);
  int (*dataSetProperty)(void *data, int id, uintptr_t value);
  int (*eventGetProperty)(EPGEvent *event, int property, void *io);
  /* The EIT service of the service with those ids (-1 matches any), or null. */
  DvbEitService *(*getEitService)(DvbEitData *data, int originalNetworkId, int transportStreamId, int serviceId,
                                  DvbEitTS *ts);
  int (*eitServiceGetProperty)(DvbEitService *service, int property, void *io);
  int (*eitServiceSetProperty)(DvbEitService *service, int property, uintptr_t value, int count);
  /* Properties 12 and 20 (int32_t): 0 while the EIT transport stream has nothing to check. */
  int (*eitTsGetProperty)(DvbEitTS *ts, int property, void *io);
  /* 1 when a is later than b, 0 equal, -1 earlier (the first six fields, year first). */
  int (*compareDateTime)(const SdkTm *a, const SdkTm *b);
  /* 1 not begun yet, 0 running, -1 ended, against the local time in `timeZone` seconds. */
  int (*playStatus)(EPGEvent *event, int timeZone);
  /* The store's EIT section cache: every entry emptied; blocks freed until two blocks and a
   * byte of its budget are free, the transport stream of those ids kept. */
  int (*resetSections)(DvbEitData *data);
  int (*cleanMemory)(DvbEitData *data, int originalNetworkId, int transportStreamId);
  /* The present (following 0) or following event of an SDT service. */
  EPGEvent *(*pfEvent)(struct SDTService *service, int following);
  /* A page's wish for a service's programmes: 1 ready, 0 requested, -1 stopped or unknown. */
  int (*preparePrograms)(struct SDTService *service);
  /* The store's kept copy of an event (one per event id and service), made when it has none;
   * null when none can be made. The copies stay until dropKeptEvents. */
  EPGEvent *(*keepEvent)(DvbEitData *data, EPGEvent *event);
  int (*dropKeptEvents)(DvbEitData *data);
  /* 1 when a time-shifted service of the NVOD reference service holds a copy of the event
   * (with checkPlay: one that has not ended). */
  int (*hasShiftedEvents)(struct SDTService *reference, EPGEvent *event, int checkPlay);
  /* Event property 6: the duration in seconds. 0 when set. */
  int (*eventSetProperty)(EPGEvent *event, int property, uintptr_t value);
  /* The store's 16 content words, one per level-1 type: 0xFFFF when the type does not occur,
   * else bit j clear when level-2 type j occurs. Null without a store. */
  const uint16_t *(*contentMap)(DvbEitData *data);
  /* Hands the store the EIT services (made when needed) of the services as those to request:
   * the number taken, 0 when none (nothing handed over). */
  int (*requestServices)(DvbEitData *data, struct SDTService *const *services, int count);
  /* The application manager's word that its EIT data for a frequency is ready or timed out
   * (request index 0-31): the store parses that stream's application EIT files once the NIT
   * knows the frequency. 0 taken, -1 refused. */
  int (*notifyRequest)(DvbEitData *data, int requestIndex, uint32_t frequency);
  /* The programme search. Start: params the keyword and a one-byte target text, or null and
   * the two content nibbles as decimal texts; the store takes the 0-terminated frequency list;
   * 1 when earlier results answer it, 0 when it must run. Rebuild: the results from the present
   * events (1, -1 when full or no search is set). */
  int (*startProgramSearch)(DvbEitData *data, const char *const *params, uint32_t *frequencies, int byPf,
                            int serviceId);
  int (*searchPresentEvents)(DvbEitData *data);
  /* 0 when the event lies inside the EPG date window and has not ended, else 1. */
  int (*eventOutsideWindow)(EPGEvent *event);
  /* The EIT transport stream of a TS handle, or null; a property of one set (1 done). */
  DvbEitTS *(*findEitTs)(DvbEitData *data, void *tsHandle);
  int (*eitTsSetProperty)(DvbEitTS *ts, int property, int value);
} DvbcEpgNeighbour;
void dvbcore_setEpgNeighbour(const DvbcEpgNeighbour *table);
/* The EPG's table as set, or null. */
const DvbcEpgNeighbour *dvbcore_epgNeighbour(void);
int DvbEitService_update(uintptr_t service, int tables); /* absent: 0 */
int DvbEitData_getProperty(void *data, int id, void *out);     /* absent: -1, out untouched */
int DvbEitData_setProperty(void *data, int id, uintptr_t value); /* absent: -1 */
/* Absent answers: -1 (io untouched); null; -1; -1; -1; 0 (equal); -1 (ended: an event of an
 * absent EPG never plays). */
int EPGEvent_getProperty(EPGEvent *event, int property, void *io);
DvbEitService *DvbEitData_getEitService(DvbEitData *data, int originalNetworkId, int transportStreamId, int serviceId,
                                        DvbEitTS *ts);
int DvbEitService_getProperty(DvbEitService *service, int property, void *io);
int DvbEitService_setProperty(DvbEitService *service, int property, uintptr_t value, int count);
int DvbEitTS_getProperty(DvbEitTS *ts, int property, void *io);
int EPG_compareDateTime(const SdkTm *a, const SdkTm *b);
int get_Program_PlayStatus(EPGEvent *event, int timeZone);
/* Absent answers: null; -1. */
EPGEvent *dvbcore_epgPFEvent(struct SDTService *service, int following);
int dvbcore_epgPreparePrograms(struct SDTService *service);
/* Absent answers: null; 0; 0; -1. */
EPGEvent *dvbcore_epgKeepEvent(DvbEitData *data, EPGEvent *event);
int dvbcore_epgDropKeptEvents(DvbEitData *data);
int dvbcore_epgHasShiftedEvents(struct SDTService *reference, EPGEvent *event, int checkPlay);
int dvbcore_epgEventSetProperty(EPGEvent *event, int property, uintptr_t value);
/* Absent answers: null; 0. */
const uint16_t *dvbcore_epgContentMap(DvbEitData *data);
int dvbcore_epgRequestServices(DvbEitData *data, struct SDTService *const *services, int count);
/* The application manager's EIT data word for a request; absent: 0. */
int dvbcore_epgNotifyRequest(DvbEitData *data, int requestIndex, uint32_t frequency);
/* Absent answers: 0; -1. */
int DvbEitData_resetSections(DvbEitData *data);
int DvbEitData_cleanMemory(DvbEitData *data, int originalNetworkId, int transportStreamId);
/* Absent answers: 1 (the list freed); -1; 1 (outside); null; -1. */
int dvbcore_epgStartProgramSearch(DvbEitData *data, const char *const *params, uint32_t *frequencies, int byPf,
                                  int serviceId);
int dvbcore_epgSearchPresentEvents(DvbEitData *data);
int dvbcore_epgEventOutsideWindow(EPGEvent *event);
DvbEitTS *dvbcore_epgFindEitTs(DvbEitData *data, void *tsHandle);
int dvbcore_epgEitTsSetProperty(DvbEitTS *ts, int property, int value);

struct DvbAitApp;
typedef struct DvbcDsmccNeighbour {
  int (*downloadStop)(uintptr_t value);
  /* The carousel manager keeps the filter service's entries (it does not use them yet). */
  int (*setFilterFunctions)(DvbFilterAddFunction add, DvbFilterRemoveFunction remove);
  /* A broadcast application was closed: its AIT filter stopped, its carousel data dropped. */
  int (*closeNotify)(struct DvbAitApp *app);
} DvbcDsmccNeighbour;
void dvbcore_setDsmccNeighbour(const DvbcDsmccNeighbour *table);
int dsmcc_download_stop(uintptr_t value); /* absent: 0 */
int dsmcc_setFilterFunctions(DvbFilterAddFunction add, DvbFilterRemoveFunction remove); /* absent: 0 */
int dsmcc_closeNotify(struct DvbAitApp *app); /* absent: -1 */

typedef struct DvbcMonitorNeighbour {
  int (*postMessage)(void *manager, int module, int command, uintptr_t p1, uintptr_t p2);
  /* The manager's controls (4: the manual upgrade's choice into the int32_t at value). */
  int (*ioctl)(void *manager, int command, void *value);
} DvbcMonitorNeighbour;
void dvbcore_setMonitorNeighbour(const DvbcMonitorNeighbour *table);
int DvbMonitorMgr_postMessage(void *manager, int module, int command, uintptr_t p1, uintptr_t p2); /* absent: 0 */
int DvbMonitorMgr_ioctl(void *manager, int command, void *value); /* absent: 0, value untouched */

/* ---- The start-up tasks (subsystem 15): a task started by name registers its content with
 * the DVB module's start-up manager. ---- */
typedef struct DvbcStartUpTaskNeighbour {
  int (*initTaskByName)(const char *name, void *si);
} DvbcStartUpTaskNeighbour;
void dvbcore_setStartUpTaskNeighbour(const DvbcStartUpTaskNeighbour *table);
int DvbStartUpMgr_initTaskByName(const char *name, void *si); /* absent: 0 */

/* ---- Shell work of later DVB issues: list builders, data operations, play and stop
 * handlers. Each runs on the shell loop (the rows of dvbsi_proc). ---- */
typedef struct DvbcShellWorkNeighbour {
  int (*updateDeliveryList)(int mode);
  int (*updateNetworkList)(void);
  int (*updateBouquetList)(void);
  int (*setupServiceList)(void);
  /* 1052: both delivery lists and the bouquet list emptied, the service list rebuilt from
   * every transport stream. */
  int (*emptyDeliveryLists)(void);
  int (*emptyBouquetList)(void);
  int (*rebuildServiceList)(void);
  /* Frees the items of all six lists (finalise). */
  int (*releaseLists)(void);
  /* A search start: the service list emptied (auto, full band), or the services of one TS
   * removed (manual). */
  int (*emptyServiceList)(void);
  int (*removeTsServices)(uint16_t originalNetworkId, uint16_t transportStreamId);
  int (*dataSave)(int operation, uintptr_t value);
  int (*play)(void *request);
  int (*stop)(void *request);
} DvbcShellWorkNeighbour;
void dvbcore_setShellWorkNeighbour(const DvbcShellWorkNeighbour *table);
int dvbsi_updateDeliveryList(int mode);
int dvbsi_updateNetworkList(void);
int dvbsi_updateBouquetList(void);
int dvbsi_setupServiceList(void);
int dvbsi_emptyDeliveryLists(void);
int dvbsi_emptyBouquetList(void);
int dvbsi_rebuildServiceList(void);
int dvbsi_releaseLists(void);
int dvbsi_emptyServiceList(void);
int dvbsi_removeTsServices(uint16_t originalNetworkId, uint16_t transportStreamId);
int vDVBSI_DATA_SAVE(int operation, uintptr_t value); /* absent: 0 */
int DVBPLAY_playHandler(void *request);
int DVBPLAY_stopHandler(void *request);

#ifdef __cplusplus
}
#endif

#endif
