// The seam to neighbours of later waves (see dvbc_neighbours.h): each neighbour's table is
// held by one atomic pointer, read once per call.
#include "dvbc_neighbours.h"

#include <atomic>

#include "dvbc_log.h"
#include "dvbcore_mem.h"

extern "C" void dvbcore_neighbourAbsent(const char *name, int *once) {
  auto *flag = reinterpret_cast<std::atomic<int> *>(once);
  if (flag->exchange(1) == 0) DVBC_LOG("[DVB][GLUE] %s absent\n", name);
}

namespace {
std::atomic<const DvbcSkinNeighbour *> g_skin{nullptr};
}

extern "C" void dvbcore_setSkinNeighbour(const DvbcSkinNeighbour *table) { g_skin.store(table); }

// Forwards to the entry `field` of the table, or answers `absent` with the one-time line.
#define DVBC_FORWARD(holder, field, name, absent, ...)  \
  do {                                                  \
    const auto *table_ = (holder).load();               \
    if (table_ && table_->field) return table_->field(__VA_ARGS__); \
    static int once_ = 0;                               \
    dvbcore_neighbourAbsent(name, &once_);              \
    return absent;                                      \
  } while (0)

extern "C" int AppDvbSkin_new(DvbShellModule *record) { DVBC_FORWARD(g_skin, create, "AppDvbSkin_new", 0, record); }
extern "C" AppDvbSkin *AppDvbSkin_getHandle(void) {
  DVBC_FORWARD(g_skin, getHandle, "AppDvbSkin_getHandle", nullptr);
}
extern "C" int AppDvbSkin_getProperty(AppDvbSkin *module, int property, const char **out) {
  DVBC_FORWARD(g_skin, getProperty, "AppDvbSkin_getProperty", 0, module, property, out);
}
extern "C" int AppDvbSkin_setProperty(AppDvbSkin *module, int property, const char *text) {
  DVBC_FORWARD(g_skin, setProperty, "AppDvbSkin_setProperty", 0, module, property, text);
}
extern "C" int AppDvbSkin_download(const char *url, int flags, const char *text) {
  DVBC_FORWARD(g_skin, download, "AppDvbSkin_download", -1, url, flags, text);
}
extern "C" int AppDvbSkin_removeBackup(void) { DVBC_FORWARD(g_skin, removeBackup, "AppDvbSkin_removeBackup", 0); }
extern "C" int AppDvbSkin_deleteBackup(void) { DVBC_FORWARD(g_skin, deleteBackup, "AppDvbSkin_deleteBackup", 0); }
extern "C" int AppDvbSkin_restore(void) { DVBC_FORWARD(g_skin, restore, "AppDvbSkin_restore", 0); }
extern "C" int AppDvbSkin_backup(void) { DVBC_FORWARD(g_skin, backup, "AppDvbSkin_backup", 0); }

namespace {
std::atomic<const DvbcModuleDvbNeighbour *> g_moduleDvb{nullptr};
std::atomic<const DvbcAppMgrNeighbour *> g_appMgr{nullptr};
std::atomic<const DvbcUserDbNeighbour *> g_userDb{nullptr};
std::atomic<const DvbcEpgNeighbour *> g_epg{nullptr};
std::atomic<const DvbcDsmccNeighbour *> g_dsmcc{nullptr};
std::atomic<const DvbcMonitorNeighbour *> g_monitor{nullptr};
}  // namespace

// ---- DVB message module, application manager, user database ----
extern "C" void dvbcore_setModuleDvbNeighbour(const DvbcModuleDvbNeighbour *table) { g_moduleDvb.store(table); }
extern "C" int ModuleDvb_new(DvbShellModule *record) { DVBC_FORWARD(g_moduleDvb, create, "ModuleDvb_new", 0, record); }
extern "C" int ModuleDvb_delete(DvbShellModule *record) { DVBC_FORWARD(g_moduleDvb, destroy, "ModuleDvb_delete", 0, record); }
extern "C" int ModuleDvb_initialize(void) { DVBC_FORWARD(g_moduleDvb, initialize, "ModuleDvb_initialize", 0); }
extern "C" int ModuleDvb_start(void) { DVBC_FORWARD(g_moduleDvb, start, "ModuleDvb_start", 0); }
extern "C" int ModuleDvb_getValue(int kind, void *out) {
  DVBC_FORWARD(g_moduleDvb, getValue, "ModuleDvb_getValue", 0, kind, out);
}
extern "C" int dvb_gbkToPinyin(const char *text, char *buffer, int size) {
  const auto *table = g_moduleDvb.load();
  if (table && table->gbkToPinyin) return table->gbkToPinyin(text, buffer, size);
  static int once = 0;
  dvbcore_neighbourAbsent("dvb_gbkToPinyin", &once);
  if (buffer && size > 0) buffer[0] = '\0';
  return 0;
}

extern "C" int dvb_channelNameSortKey(const char *name, char *key, int keySize) {
  const auto *table = g_moduleDvb.load();
  if (table && table->channelNameSortKey) return table->channelNameSortKey(name, key, keySize);
  static int once = 0;
  dvbcore_neighbourAbsent("dvb_channelNameSortKey", &once);
  if (key && keySize > 0) key[0] = '\0';
  return 0;
}

extern "C" int ModuleDvb_setValue(void *module, int code, uintptr_t value) {
  DVBC_FORWARD(g_moduleDvb, setValue, "ModuleDvb_setValue", 0, module, code, value);
}

extern "C" void dvbcore_setAppMgrNeighbour(const DvbcAppMgrNeighbour *table) { g_appMgr.store(table); }
extern "C" int AppMgrEngine_new(DvbShellModule *record) { DVBC_FORWARD(g_appMgr, create, "AppMgrEngine_new", 0, record); }
extern "C" int AppMgrEngine_delete(DvbShellModule *record) { DVBC_FORWARD(g_appMgr, destroy, "AppMgrEngine_delete", 0, record); }
extern "C" int AppMgrEngine_getChannelUrl(uint32_t frequency, uint16_t serviceId, char *out, int size) {
  DVBC_FORWARD(g_appMgr, getChannelUrl, "AppMgrEngine_getChannelUrl", 0, frequency, serviceId, out, size);
}
extern "C" int dvbcore_appMgrSetHistoryUrl(const char *url) {
  DVBC_FORWARD(g_appMgr, setHistoryUrl, "AppMgrEngine_setHistoryUrl", 0, url);
}
extern "C" int dvbcore_appMgrOpenFile(const char *url, int mode) {
  DVBC_FORWARD(g_appMgr, openFile, "AppMgrEngine_openFile", -1, url, mode);
}
extern "C" int dvbcore_appMgrReadFile(int handle, void *buffer, int length) {
  DVBC_FORWARD(g_appMgr, readFile, "AppMgrEngine_readFile", 0, handle, buffer, length);
}
extern "C" int dvbcore_appMgrCloseFile(int handle) {
  DVBC_FORWARD(g_appMgr, closeFile, "AppMgrEngine_closeFile", 0, handle);
}
extern "C" int dvbcore_appMgrDisposeAppURL(const char *url, char *out, int length) {
  DVBC_FORWARD(g_appMgr, disposeAppURL, "disposeAppURL", 0, url, out, length);
}
extern "C" char *dvbcore_appMgrMakeLocalPath(const char *url, char *out, size_t size, int check) {
  DVBC_FORWARD(g_appMgr, makeLocalPath, "makeLocalPath", nullptr, url, out, size, check);
}
extern "C" int dvbcore_appMgrLoadStream(const char *path, struct DataStream *stream) {
  DVBC_FORWARD(g_appMgr, loadStream, "AppMgrEngine_loadStream", 0, path, stream);
}
extern "C" int dvbcore_appMgrIoctrl(AppMgrEngine *engine, int op, uintptr_t argument) {
  DVBC_FORWARD(g_appMgr, ioctrl, "AppMgrEngine_ioctrl", 0, engine, op, argument);
}
extern "C" int dvbcore_appMgrLinkNetwork(AppMgrEngine *engine, const void *argument, int bootFrom) {
  DVBC_FORWARD(g_appMgr, linkNetwork, "AppMgrEngine_link_network", 0, engine, argument, bootFrom);
}
extern "C" int dvbcore_appItemGetProperty(AppRegItem *item, int property, void *out, size_t size) {
  DVBC_FORWARD(g_appMgr, itemGetProperty, "AppRegItem_getProperty", 0, item, property, out, size);
}
extern "C" int dvbcore_appItemSetProperty(AppRegItem *item, int property, int flag) {
  DVBC_FORWARD(g_appMgr, itemSetProperty, "AppRegItem_setProperty", 0, item, property, flag);
}
extern "C" int dvbcore_appMgrGetPromptIdCount(AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId) {
  DVBC_FORWARD(g_appMgr, getPromptIdCount, "AppMgrEngine_getPromptIdCount", 0, engine, tsid, serviceId);
}
extern "C" int dvbcore_appMgrGetPromptIds(AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId, uint16_t *ids,
                                          int count) {
  DVBC_FORWARD(g_appMgr, getPromptIds, "AppMgrEngine_getPromptIds", 0, engine, tsid, serviceId, ids, count);
}
extern "C" int dvbcore_appMgrGetPromptContentLength(AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId,
                                                    int promptId, int defaultFlag) {
  DVBC_FORWARD(g_appMgr, getPromptContentLength, "AppMgrEngine_getPromptContentLength", 0, engine, tsid, serviceId,
               promptId, defaultFlag);
}
extern "C" int dvbcore_appMgrGetPromptContent(AppMgrEngine *engine, uint16_t tsid, uint16_t serviceId, int promptId,
                                              int defaultFlag, char *buffer, int length) {
  DVBC_FORWARD(g_appMgr, getPromptContent, "AppMgrEngine_getPromptContent", 0, engine, tsid, serviceId, promptId,
               defaultFlag, buffer, length);
}

extern "C" void dvbcore_setUserDbNeighbour(const DvbcUserDbNeighbour *table) { g_userDb.store(table); }
extern "C" DvbUserManager *DvbUserManager_new(void) { DVBC_FORWARD(g_userDb, create, "DvbUserManager_new", nullptr); }
extern "C" int DvbUserManager_loadUsers(DvbUserManager *m) { DVBC_FORWARD(g_userDb, loadUsers, "DvbUserManager_loadUsers", 0, m); }
extern "C" int DvbUserManager_delete(DvbUserManager *m) { DVBC_FORWARD(g_userDb, destroy, "DvbUserManager_delete", 0, m); }
extern "C" int DvbUserManager_procEvent(DvbUserManager *m, int type, int sub, intptr_t value) {
  DVBC_FORWARD(g_userDb, procEvent, "DvbUserManager_procEvent", 0, m, type, sub, value);
}
extern "C" int dvbcore_userChannelIds(uint16_t number, uint16_t out[3]) {
  DVBC_FORWARD(g_userDb, userChannelIds, "dvbcore_userChannelIds", -1, number, out);
}

extern "C" int DvbUserManager_invokeCtrl(DvbUserManager *m, int command, intptr_t value) {
  DVBC_FORWARD(g_userDb, invokeCtrl, "DvbUserManager_invokeCtrl", -1, m, command, value);
}

extern "C" intptr_t DvbUser_invokeCtrl(void *user, int kind, int command, intptr_t a, intptr_t b) {
  DVBC_FORWARD(g_userDb, userInvokeCtrl, "DvbUser_invokeCtrl", 0, user, kind, command, a, b);
}
extern "C" int DvbUserManager_setProperty(DvbUserManager *m, int id, void *value) {
  DVBC_FORWARD(g_userDb, setProperty, "DvbUserManager_setProperty", 0, m, id, value);
}
extern "C" int User_saveChannelData(uint16_t userId, const int32_t *keys, const int32_t *orders, int32_t value,
                                    int32_t tag) {
  DVBC_FORWARD(g_userDb, saveChannelData, "User_saveChannelData", 0, userId, keys, orders, value, tag);
}
extern "C" int dvbcore_userChannelGetProperty(void *channel, int id, void *out) {
  DVBC_FORWARD(g_userDb, channelGetProperty, "dvbcore_userChannelGetProperty", -1, channel, id, out);
}
extern "C" int dvbcore_userGetProperty(void *user, int id, intptr_t *out) {
  DVBC_FORWARD(g_userDb, userGetProperty, "dvbcore_userGetProperty", -1, user, id, out);
}
extern "C" int dvbcore_userManagerGetProperty(DvbUserManager *m, int id, intptr_t *io) {
  DVBC_FORWARD(g_userDb, managerGetProperty, "dvbcore_userManagerGetProperty", -1, m, id, io);
}
extern "C" intptr_t dvbcore_userManagerCommand(DvbUserManager *m, int command, intptr_t a, intptr_t b, intptr_t c) {
  DVBC_FORWARD(g_userDb, managerCommand, "dvbcore_userManagerCommand", static_cast<intptr_t>(0), m, command, a, b, c);
}
extern "C" int dvbcore_userSetProperty(void *user, int id, intptr_t value) {
  DVBC_FORWARD(g_userDb, userSetProperty, "dvbcore_userSetProperty", 0, user, id, value);
}
extern "C" int dvbcore_fillUserRecord(void *user, DvbUserRecord *record) {
  DVBC_FORWARD(g_userDb, fillUserRecord, "dvbcore_fillUserRecord", 0, user, record);
}
extern "C" int dvbcore_storeUserRecord(void *user, const DvbUserRecord *record) {
  DVBC_FORWARD(g_userDb, storeUserRecord, "dvbcore_storeUserRecord", 0, user, record);
}
extern "C" int dvbcore_fillAlarmRecord(void *alarm, uint16_t userId, DvbAlarmRecord *record) {
  DVBC_FORWARD(g_userDb, fillAlarmRecord, "dvbcore_fillAlarmRecord", 0, alarm, userId, record);
}
extern "C" int dvbcore_storeAlarmRecord(void *alarm, const DvbAlarmRecord *record) {
  DVBC_FORWARD(g_userDb, storeAlarmRecord, "dvbcore_storeAlarmRecord", 0, alarm, record);
}
extern "C" int dvbcore_fillOrderRecord(void *order, uint16_t userId, DvbOrderRecord *record) {
  DVBC_FORWARD(g_userDb, fillOrderRecord, "dvbcore_fillOrderRecord", 0, order, userId, record);
}
extern "C" int dvbcore_storeOrderRecord(void *order, const DvbOrderRecord *record) {
  DVBC_FORWARD(g_userDb, storeOrderRecord, "dvbcore_storeOrderRecord", 0, order, record);
}
extern "C" void *dvbcore_findOrder(void *user, const DvbOrderRecord *record) {
  DVBC_FORWARD(g_userDb, findOrder, "dvbcore_findOrder", static_cast<void *>(nullptr), user, record);
}
extern "C" int dvbcore_orderPlay(void *order, int kind, int force) {
  DVBC_FORWARD(g_userDb, orderPlay, "dvbcore_orderPlay", 0, order, kind, force);
}
extern "C" intptr_t dvbcore_orderGetProperty(void *order, int id, intptr_t *out) {
  DVBC_FORWARD(g_userDb, orderGetProperty, "dvbcore_orderGetProperty", static_cast<intptr_t>(-1), order, id, out);
}
extern "C" int dvbcore_orderSetProperty(void *order, int id, intptr_t value) {
  DVBC_FORWARD(g_userDb, orderSetProperty, "dvbcore_orderSetProperty", 0, order, id, value);
}
extern "C" int dvbcore_userMatchKeyword(const char *name, const char *keyword) {
  DVBC_FORWARD(g_userDb, matchKeyword, "dvbcore_userMatchKeyword", 0, name, keyword);
}
extern "C" intptr_t dvbcore_appDeliveryInvokeCtrl(void *delivery, int kind, intptr_t value) {
  DVBC_FORWARD(g_userDb, deliveryInvokeCtrl, "dvbcore_appDeliveryInvokeCtrl", 0, delivery, kind, value);
}
extern "C" intptr_t dvbcore_searchSegmentInvokeCtrl(void *segment, int kind, intptr_t value) {
  DVBC_FORWARD(g_userDb, segmentInvokeCtrl, "dvbcore_searchSegmentInvokeCtrl", 0, segment, kind, value);
}
extern "C" int dvbcore_fillChannelRecord(void *user, void *channel, BrellianChannel *record) {
  DVBC_FORWARD(g_userDb, fillChannelRecord, "dvbcore_fillChannelRecord", 0, user, channel, record);
}
extern "C" int dvbcore_storeChannelRecord(void *user, const BrellianChannel *record, void *channel) {
  DVBC_FORWARD(g_userDb, storeChannelRecord, "dvbcore_storeChannelRecord", 0, user, record, channel);
}
extern "C" void *dvbcore_findChannel(void *user, const BrellianChannel *record) {
  DVBC_FORWARD(g_userDb, findChannel, "dvbcore_findChannel", static_cast<void *>(nullptr), user, record);
}
extern "C" int32_t dvbcore_channelInvokeCtrl(void *channel, int command, intptr_t p, intptr_t len) {
  DVBC_FORWARD(g_userDb, channelInvokeCtrl, "dvbcore_channelInvokeCtrl", 0, channel, command, p, len);
}
extern "C" int dvbcore_channelSetProperty(void *channel, int id, intptr_t value) {
  DVBC_FORWARD(g_userDb, channelSetProperty, "dvbcore_channelSetProperty", 0, channel, id, value);
}
extern "C" int dvbcore_userGetVolume(void *user, void *channel, int perChannel) {
  DVBC_FORWARD(g_userDb, userGetVolume, "dvbcore_userGetVolume", 0, user, channel, perChannel);
}
extern "C" int dvbcore_userSetVolume(void *user, void *channel, int perChannel, int volume) {
  DVBC_FORWARD(g_userDb, userSetVolume, "dvbcore_userSetVolume", volume, user, channel, perChannel, volume);
}
extern "C" int dvbcore_listChannelsByType(void *user, const ChannelFilter *filter, void **out, int capacity) {
  DVBC_FORWARD(g_userDb, listChannelsByType, "dvbcore_listChannelsByType", 0, user, filter, out, capacity);
}
extern "C" int dvbcore_volumeSet(int type, int value) { DVBC_FORWARD(g_userDb, volumeSet, "dvbcore_volumeSet", 0, type, value); }
extern "C" int dvbcore_volumeGet(int type) { DVBC_FORWARD(g_userDb, volumeGet, "dvbcore_volumeGet", 0, type); }
extern "C" int dvbcore_volumeControl(const char *controller) {
  DVBC_FORWARD(g_userDb, volumeControl, "dvbcore_volumeControl", 0, controller);
}
extern "C" void *DvbUserManager_getCurrentUser(void) {
  DVBC_FORWARD(g_userDb, getCurrentUser, "DvbUserManager_getCurrentUser", static_cast<void *>(nullptr));
}

// ---- EPG, DSM-CC, monitors ----
extern "C" void dvbcore_setEpgNeighbour(const DvbcEpgNeighbour *table) { g_epg.store(table); }
extern "C" const DvbcEpgNeighbour *dvbcore_epgNeighbour(void) { return g_epg.load(); }
extern "C" int DvbEitService_update(uintptr_t service, int tables) {
  DVBC_FORWARD(g_epg, updateService, "DvbEitService_update", 0, service, tables);
}
extern "C" int DvbEitData_getProperty(void *data, int id, void *out) {
  DVBC_FORWARD(g_epg, dataGetProperty, "DvbEitData_getProperty", -1, data, id, out);
}
extern "C" int DvbEitData_setProperty(void *data, int id, uintptr_t value) {
  DVBC_FORWARD(g_epg, dataSetProperty, "DvbEitData_setProperty", -1, data, id, value);
}
extern "C" int EPGEvent_getProperty(EPGEvent *event, int property, void *io) {
  DVBC_FORWARD(g_epg, eventGetProperty, "EPGEvent_getProperty", -1, event, property, io);
}
extern "C" DvbEitService *DvbEitData_getEitService(DvbEitData *data, int originalNetworkId, int transportStreamId,
                                                   int serviceId, DvbEitTS *ts) {
  DVBC_FORWARD(g_epg, getEitService, "DvbEitData_getEitService", nullptr, data, originalNetworkId, transportStreamId,
               serviceId, ts);
}
extern "C" int DvbEitService_getProperty(DvbEitService *service, int property, void *io) {
  DVBC_FORWARD(g_epg, eitServiceGetProperty, "DvbEitService_getProperty", -1, service, property, io);
}
extern "C" int DvbEitService_setProperty(DvbEitService *service, int property, uintptr_t value, int count) {
  DVBC_FORWARD(g_epg, eitServiceSetProperty, "DvbEitService_setProperty", -1, service, property, value, count);
}
extern "C" int DvbEitTS_getProperty(DvbEitTS *ts, int property, void *io) {
  DVBC_FORWARD(g_epg, eitTsGetProperty, "DvbEitTS_getProperty", -1, ts, property, io);
}
extern "C" int DvbEitData_resetSections(DvbEitData *data) {
  DVBC_FORWARD(g_epg, resetSections, "DvbEitData_resetSections", 0, data);
}
extern "C" int DvbEitData_cleanMemory(DvbEitData *data, int originalNetworkId, int transportStreamId) {
  DVBC_FORWARD(g_epg, cleanMemory, "DvbEitData_cleanMemory", -1, data, originalNetworkId, transportStreamId);
}
extern "C" int dvbcore_epgStartProgramSearch(DvbEitData *data, const char *const *params, uint32_t *frequencies,
                                             int byPf, int serviceId) {
  const auto *table = g_epg.load();
  if (table && table->startProgramSearch) return table->startProgramSearch(data, params, frequencies, byPf, serviceId);
  static int once = 0;
  dvbcore_neighbourAbsent("dvbcore_epgStartProgramSearch", &once);
  if (frequencies) dvbcore_free(frequencies, __FILE__, __LINE__);
  return 1;
}
extern "C" int dvbcore_epgSearchPresentEvents(DvbEitData *data) {
  DVBC_FORWARD(g_epg, searchPresentEvents, "dvbcore_epgSearchPresentEvents", -1, data);
}
extern "C" int dvbcore_epgEventOutsideWindow(EPGEvent *event) {
  DVBC_FORWARD(g_epg, eventOutsideWindow, "dvbcore_epgEventOutsideWindow", 1, event);
}
extern "C" DvbEitTS *dvbcore_epgFindEitTs(DvbEitData *data, void *tsHandle) {
  DVBC_FORWARD(g_epg, findEitTs, "dvbcore_epgFindEitTs", nullptr, data, tsHandle);
}
extern "C" int dvbcore_epgEitTsSetProperty(DvbEitTS *ts, int property, int value) {
  DVBC_FORWARD(g_epg, eitTsSetProperty, "dvbcore_epgEitTsSetProperty", -1, ts, property, value);
}
extern "C" int EPG_compareDateTime(const SdkTm *a, const SdkTm *b) {
  DVBC_FORWARD(g_epg, compareDateTime, "EPG_compareDateTime", 0, a, b);
}
extern "C" int get_Program_PlayStatus(EPGEvent *event, int timeZone) {
  DVBC_FORWARD(g_epg, playStatus, "get_Program_PlayStatus", -1, event, timeZone);
}
extern "C" EPGEvent *dvbcore_epgPFEvent(SDTService *service, int following) {
  DVBC_FORWARD(g_epg, pfEvent, "dvbcore_epgPFEvent", nullptr, service, following);
}
extern "C" int dvbcore_epgPreparePrograms(SDTService *service) {
  DVBC_FORWARD(g_epg, preparePrograms, "dvbcore_epgPreparePrograms", -1, service);
}
extern "C" EPGEvent *dvbcore_epgKeepEvent(DvbEitData *data, EPGEvent *event) {
  DVBC_FORWARD(g_epg, keepEvent, "dvbcore_epgKeepEvent", nullptr, data, event);
}
extern "C" int dvbcore_epgDropKeptEvents(DvbEitData *data) {
  DVBC_FORWARD(g_epg, dropKeptEvents, "dvbcore_epgDropKeptEvents", 0, data);
}
extern "C" int dvbcore_epgHasShiftedEvents(SDTService *reference, EPGEvent *event, int checkPlay) {
  DVBC_FORWARD(g_epg, hasShiftedEvents, "dvbcore_epgHasShiftedEvents", 0, reference, event, checkPlay);
}
extern "C" int dvbcore_epgEventSetProperty(EPGEvent *event, int property, uintptr_t value) {
  DVBC_FORWARD(g_epg, eventSetProperty, "dvbcore_epgEventSetProperty", -1, event, property, value);
}
extern "C" const uint16_t *dvbcore_epgContentMap(DvbEitData *data) {
  DVBC_FORWARD(g_epg, contentMap, "dvbcore_epgContentMap", nullptr, data);
}
extern "C" int dvbcore_epgRequestServices(DvbEitData *data, SDTService *const *services, int count) {
  DVBC_FORWARD(g_epg, requestServices, "dvbcore_epgRequestServices", 0, data, services, count);
}
extern "C" int dvbcore_epgNotifyRequest(DvbEitData *data, int requestIndex, uint32_t frequency) {
  DVBC_FORWARD(g_epg, notifyRequest, "DvbEitData_notifyRequest", 0, data, requestIndex, frequency);
}
extern "C" void dvbcore_setDsmccNeighbour(const DvbcDsmccNeighbour *table) { g_dsmcc.store(table); }
extern "C" int dsmcc_download_stop(uintptr_t value) { DVBC_FORWARD(g_dsmcc, downloadStop, "dsmcc_download_stop", 0, value); }
extern "C" int dsmcc_setFilterFunctions(DvbFilterAddFunction add, DvbFilterRemoveFunction remove) {
  DVBC_FORWARD(g_dsmcc, setFilterFunctions, "dsmcc_setFilterFunctions", 0, add, remove);
}
extern "C" int dsmcc_closeNotify(DvbAitApp *app) { DVBC_FORWARD(g_dsmcc, closeNotify, "closeNotify", -1, app); }
extern "C" void dvbcore_setMonitorNeighbour(const DvbcMonitorNeighbour *table) { g_monitor.store(table); }
extern "C" int DvbMonitorMgr_postMessage(void *manager, int module, int command, uintptr_t p1, uintptr_t p2) {
  DVBC_FORWARD(g_monitor, postMessage, "DvbMonitorMgr_postMessage", 0, manager, module, command, p1, p2);
}
extern "C" int DvbMonitorMgr_ioctl(void *manager, int command, void *value) {
  DVBC_FORWARD(g_monitor, ioctl, "DvbMonitorMgr_ioctl", 0, manager, command, value);
}

namespace {
std::atomic<const DvbcStartUpTaskNeighbour *> g_startUpTask{nullptr};
}
extern "C" void dvbcore_setStartUpTaskNeighbour(const DvbcStartUpTaskNeighbour *table) { g_startUpTask.store(table); }
extern "C" int DvbStartUpMgr_initTaskByName(const char *name, void *si) {
  DVBC_FORWARD(g_startUpTask, initTaskByName, "DvbStartUpMgr_initTaskByName", 0, name, si);
}

namespace {
std::atomic<const DvbcPlayerNeighbour *> g_player{nullptr};
}
extern "C" void dvbcore_setPlayerNeighbour(const DvbcPlayerNeighbour *table) { g_player.store(table); }
extern "C" void *DvbServicePlayManager_new(void) { DVBC_FORWARD(g_player, create, "DvbServicePlayManager_new", nullptr); }
extern "C" int DvbServicePlayManager_delete(void *manager) {
  DVBC_FORWARD(g_player, destroy, "DvbServicePlayManager_delete", 0, manager);
}
extern "C" int DvbServicePlayManager_procEvent(void *manager, int kind, uintptr_t p1, uintptr_t p2) {
  DVBC_FORWARD(g_player, procEvent, "DvbServicePlayManager_procEvent", 0, manager, kind, p1, p2);
}
extern "C" int DvbServicePlayManager_open(void *service, int kind, int a, int b) {
  DVBC_FORWARD(g_player, open, "DvbServicePlayManager_open", 0, service, kind, a, b);
}
extern "C" int DvbServicePlayManager_quickChannel(int number) {
  DVBC_FORWARD(g_player, quickChannel, "DvbServicePlayManager_quickChannel", 0, number);
}
extern "C" int DvbServicePlayManager_playAV(uint16_t serviceId, uint32_t frequency) {
  DVBC_FORWARD(g_player, playAV, "DvbServicePlayManager_playAV", 0, serviceId, frequency);
}
extern "C" int DvbServicePlayManager_playSelectAV(uint32_t frequency, uint16_t serviceId, uint16_t audioPid,
                                                  uint16_t videoPid, uint16_t audioEcmPid, uint16_t videoEcmPid,
                                                  uint16_t emmPid, uint16_t pcrPid) {
  DVBC_FORWARD(g_player, playSelectAV, "DvbServicePlayManager_playSelectAV", 0, frequency, serviceId, audioPid, videoPid,
               audioEcmPid, videoEcmPid, emmPid, pcrPid);
}
extern "C" int DvbServicePlayManager_playSelectAudio(void *handle, int kind, uint16_t audioPid) {
  DVBC_FORWARD(g_player, playSelectAudio, "DvbServicePlayManager_playSelectAudio", 0, handle, kind, audioPid);
}
extern "C" int DvbServicePlayManager_stopAV(int force) { DVBC_FORWARD(g_player, stopAV, "DvbServicePlayManager_stopAV", 0, force); }
extern "C" int DvbServicePlayManager_getStatus(int kind, void *out) {
  DVBC_FORWARD(g_player, getStatus, "DvbServicePlayManager_getStatus", 0, kind, out);
}
extern "C" int DvbServicePlayManager_setStatus(int kind, uintptr_t value) {
  DVBC_FORWARD(g_player, setStatus, "DvbServicePlayManager_setStatus", 0, kind, value);
}
extern "C" int DvbServicePlayManager_checkURL(const char *url) {
  DVBC_FORWARD(g_player, checkURL, "DvbServicePlayManager_checkURL", 0, url);
}
extern "C" int DvbServicePlayManager_OCChanged(uintptr_t value) {
  DVBC_FORWARD(g_player, OCChanged, "DvbServicePlayManager_OCChanged", 0, value);
}
extern "C" int DvbServicePlayManager_ctrl(int command, uintptr_t a, uintptr_t b) {
  DVBC_FORWARD(g_player, ctrl, "DvbServicePlayManager_ctrl", 0, command, a, b);
}
extern "C" int DvbServicePlayManager_openServicePlay(const struct ServicePlay *request) {
  DVBC_FORWARD(g_player, openServicePlay, "DvbServicePlayManager_openServicePlay", 0, request);
}
extern "C" int dvbcore_playBackgroundAudio(uint32_t frequency, uint16_t serviceId, int audioMode, int audioLevel) {
  DVBC_FORWARD(g_player, playBackgroundAudio, "DvbServicePlayManager_playBackgroundAudio", 0, frequency, serviceId,
               audioMode, audioLevel);
}
extern "C" int dvbcore_playEnableAV(int which, int enable) {
  DVBC_FORWARD(g_player, enableAV, "DvbServicePlayManager_enableAV", 0, which, enable);
}
extern "C" int dvbcore_playMosaicAV(uint16_t originalNetworkId, uint16_t transportStreamId, uint16_t serviceId,
                                    uint8_t valueA, int zero, uint8_t valueB, uint16_t videoPid, uint16_t audioPid) {
  DVBC_FORWARD(g_player, playMosaicAV, "DvbServicePlayManager_playMosaicAV", 0, originalNetworkId, transportStreamId,
               serviceId, valueA, zero, valueB, videoPid, audioPid);
}
