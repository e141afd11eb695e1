// Helpers of the DVB shell tests: an event manager with a loop on the test thread, a
// recording "control" table, and recording doubles behind every neighbour of the shell. Each
// call is recorded with its arguments and whether the dvbcore lock was held.
#ifndef DVBC_SHELL_ENV_H
#define DVBC_SHELL_ENV_H

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbcore_test_env.h"
#include "mc_event.h"
#include "sdk_module.h"

namespace dvbtest {

// One recorded call. Pointers, ids and flags are all widened to uintptr_t, so a test can compare a
// whole argument list with one vector.
struct Call {
  std::string name;
  std::vector<uintptr_t> args;
  // Sampled while add() builds the entry, so it tells the lock state during the call, not at the
  // time a test looks at it.
  bool locked;
};

// One log shared by the doubles and the test. The shell loop and the test thread may both use it,
// so every access goes through mutex(), and readers work on copies.
class Recorder {
 public:
  // Appends one entry and wakes the waiters. It uses notify_all because several threads may wait
  // for different names or counts, and each has to check its own condition.
  static void add(const std::string &name, std::vector<uintptr_t> args) {
    std::lock_guard g(mutex());
    calls().push_back({name, std::move(args), dvbcore_isLocked() != 0});
    cv().notify_all();
  }
  // Returns a copy made under the mutex, so a caller can walk it while other threads go on
  // recording. Calls added later do not show up in it.
  static std::vector<Call> all() {
    std::lock_guard g(mutex());
    return calls();
  }
  // Keeps the recording order, so index 0 is the first call of that name since the last clear().
  // An unknown name gives an empty vector.
  static std::vector<Call> named(const std::string &name) {
    std::vector<Call> out;
    for (const auto &c : all())
      if (c.name == name) out.push_back(c);
    return out;
  }
  // The names in recording order, for checking the sequence of calls across different neighbours
  // in one comparison.
  static std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto &c : all()) out.push_back(c.name);
    return out;
  }
  // Counts start again from here: waitFor() and named() see only what is recorded after the last
  // clear().
  static void clear() {
    std::lock_guard g(mutex());
    calls().clear();
  }
  // Waits (up to 30 s) until `count` calls of `name` were recorded.
  static bool waitFor(const std::string &name, size_t count = 1) {
    // A unique_lock, because the wait has to release the mutex while it sleeps; otherwise add()
    // could not record the awaited call.
    std::unique_lock g(mutex());
    // The condition is tested before the first sleep, so calls recorded earlier count too. On a
    // timeout the result is the condition's last value, false if there are still too few calls.
    return cv().wait_for(g, std::chrono::seconds(30), [&] {
      size_t n = 0;
      // The comparison adds 0 or 1. With "a", "b", "a" recorded, waiting for two calls of "a" ends
      // with n = 2 and succeeds; waiting for three goes on sleeping.
      for (const auto &c : calls()) n += c.name == name;
      return n >= count;
    });
  }

 private:
  // The mutex, the condition variable and the list are function-local statics: each is built on
  // first use, and all sources including this header share the same one.
  static std::mutex &mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable &cv() {
    static std::condition_variable c;
    return c;
  }
  static std::vector<Call> &calls() {
    static std::vector<Call> c;
    return c;
  }
};

using U = uintptr_t;
// Turns a pointer into a recordable number. Only the address is kept, so a test compares identity,
// not the contents behind the pointer.
inline U w(const void *p) { return reinterpret_cast<U>(p); }

// Module records the doubles fill: the handle is a tag, the procedure records.
inline int moduleProc(void *handle, int code, U p1, U p2) {
  // The handle is the tag text that fillModule() stored, so an event for the module tagged "dvb"
  // is recorded as "proc:dvb" with the code and both parameters.
  Recorder::add(std::string("proc:") + static_cast<const char *>(handle), {static_cast<U>(code), p1, p2});
  return 0;
}
// Only the tag's pointer is stored, so the text has to outlive the module record; the callers here
// pass string literals. The const_cast just fits the handle's type, as moduleProc() only reads the
// text.
inline int fillModule(DvbShellModule *record, const char *tag) {
  record->handle = const_cast<char *>(tag);
  record->proc = moduleProc;
  Recorder::add(std::string("new:") + tag, {});
  return 1;
}

// A hook the SI double's proc runs (to hold the handler busy).
inline std::function<void(int)> &siProcHook() {
  // Empty by default, and siProc() then skips it. No lock guards it, so set it while no SI event
  // can be under way.
  static std::function<void(int)> hook;
  return hook;
}
// Values the SI double's getter answers by property id: pointer-sized for the handle and
// record properties, int32_t for the others.
inline std::map<int, uintptr_t> &siValues() {
  // An id without an entry leaves the caller's buffer as it was, except 582, which has a default
  // in siGet(). Like the hook, the map has no lock of its own.
  static std::map<int, uintptr_t> v;
  return v;
}
// Decides how many bytes siGet() writes, so the list has to agree with the callers' buffers. On a
// 64-bit build a listed id writes 8 bytes and the others 4: a wrongly listed integer would overrun
// its buffer, and an unlisted pointer would be half filled.
inline bool siPointerProperty(int id) {
  switch (id) {
    case 501: case 502: case 503: case 506: case 508: case 533: case 537: case 579: case 582: return true;
    default: return false;
  }
}
// The TS the SI double knows by BCD frequency: {original network id, transport stream id}.
inline std::map<uint32_t, std::pair<uint16_t, uint16_t>> &siKnownTs() {
  // Filled by the test and searched by siFindTsIds() with the exact frequency; there is no
  // tolerance for a near value.
  static std::map<uint32_t, std::pair<uint16_t, uint16_t>> v;
  return v;
}
// What the user database double answers to its control commands.
inline std::atomic<int> &userCtrlResult() {
  // Atomic because the test may change it while the shell loop reads it. ShellTest::SetUp puts it
  // back to 1 for each test.
  static std::atomic<int> r{1};
  return r;
}
// The answer of siEnter(). It lives as long as the process and SetUp leaves it alone, so a test
// that changes it has to restore 0; the same goes for dataSaveResult().
inline std::atomic<int> &siEnterResult() {
  static std::atomic<int> r{0};
  return r;
}
inline std::atomic<int> &dataSaveResult() {
  static std::atomic<int> r{0};
  return r;
}

// A gate the data-operation double waits at while it is closed: it holds the shell loop busy.
struct Gate {
  static std::mutex &mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable &cv() {
    static std::condition_variable c;
    return c;
  }
  // Starts open, so dataSave() runs straight through unless a test closes the gate. Read and
  // written only with mutex() held.
  static bool &closed() {
    static bool c = false;
    return c;
  }
  // Holds back the threads that reach pass() from now on; one that is already through is not
  // affected.
  static void close() {
    std::lock_guard g(mutex());
    closed() = true;
  }
  static void open() {
    {
      // The inner block releases the mutex before the notification, so a woken thread can take it
      // at once.
      std::lock_guard g(mutex());
      closed() = false;
    }
    cv().notify_all();
  }
  // Returns at once when the gate is open. The condition is checked again after each wake-up, so a
  // spurious one lets nobody through. There is no timeout: a test that closes the gate has to open
  // it again before it waits for the shell loop to finish.
  static void pass() {
    std::unique_lock g(mutex());
    cv().wait(g, [] { return !closed(); });
  }
};

// The functions behind the neighbour tables. Each table entry has the signature the shell calls;
// most bodies record the call and return a fixed answer, and a few answer from the settings above.
struct Doubles {
  static DvbSiManager *siNew(const DvbSiCreateInfo *info) {
    // The braced list refuses a narrowing from a signed int to uintptr_t, which is why int
    // arguments are cast in these calls while unsigned ones go in as they are.
    Recorder::add("DvbSiManager_new", {w(info->owner), static_cast<U>(info->ocCacheSize)});
    // A made-up handle that points at no object. The SI doubles only record it, so a test can
    // check that the same value comes back in later calls.
    return reinterpret_cast<DvbSiManager *>(0x51);
  }
  static int siLoad(DvbSiManager *m) { Recorder::add("DvbSiManager_loadSavedData", {w(m)}); return 1; }
  static int siOpen(DvbSiManager *m) { Recorder::add("DvbSiManager_openDevices", {w(m)}); return 1; }
  static int siClose(DvbSiManager *m) { Recorder::add("DvbSiManager_closeDevices", {w(m)}); return 1; }
  // The two section callbacks are left unnamed and dropped; the record shows only that they were
  // set on this manager.
  static int siDsmcc(DvbSiManager *m, DvbSectionCallback, DvbSectionCallback) {
    Recorder::add("DvbSiManager_setDsmccCallbacks", {w(m)});
    return 1;
  }
  static int siProc(DvbSiManager *m, int code, U p1, U p2) {
    // The hook runs before the call is recorded. While it blocks, the event is not yet in the
    // Recorder, so a waitFor() on this name returns only after the hook has finished.
    if (siProcHook()) siProcHook()(code);
    Recorder::add("DvbSiManager_proc", {w(m), static_cast<U>(code), p1, p2});
    return 0;
  }
  static int siDelete(DvbSiManager *m) { Recorder::add("DvbSiManager_delete", {w(m)}); return 1; }
  static int siEnter(DvbSiManager *m, U p1, U p2) {
    Recorder::add("DvbSiManager_enterEitMode", {w(m), p1, p2});
    return siEnterResult().load();
  }
  static int siLeave(DvbSiManager *m) { Recorder::add("DvbSiManager_leaveEitMode", {w(m)}); return 1; }
  static void *siEit(DvbSiManager *m) {
    Recorder::add("DvbSiManager_getEitData", {w(m)});
    return reinterpret_cast<void *>(0xE17);
  }
  static int siGet(DvbSiManager *m, int id, void *out) {
    Recorder::add("DvbSiManager_getProperty", {w(m), static_cast<U>(id)});
    // The default for 582. It is written first, so an entry in siValues() for the same id replaces
    // it below.
    if (id == 582 && out) *static_cast<void **>(out) = reinterpret_cast<void *>(0x3071);
    if (const auto it = siValues().find(id); it != siValues().end() && out) {
      if (siPointerProperty(id)) {
        // Copies the full pointer width; memcpy makes no demand on the type or alignment of the
        // caller's buffer.
        std::memcpy(out, &it->second, sizeof it->second);
      } else {
        // Narrowed first so that exactly four bytes are written. A stored
        // static_cast<uintptr_t>(-1) arrives as the int -1.
        const auto value = static_cast<int32_t>(it->second);
        std::memcpy(out, &value, sizeof value);
      }
    }
    // The result is 0 whether or not a value was written, so a caller cannot tell an unset id by
    // it.
    return 0;
  }
  static int siSet(DvbSiManager *m, int id, U value) {
    Recorder::add("DvbSiManager_setProperty", {w(m), static_cast<U>(id), value});
    return 0;
  }
  static int siIoctl(DvbSiManager *m, int code, U param) {
    Recorder::add("DvbSiManager_ioctl", {w(m), static_cast<U>(code), param});
    return 0;
  }
  // Records the mode, the core delivery's frequency, symbol rate, modulation and type, and
  // the hidden flag.
  static int siStartSearch(DvbSiManager *m, int mode, const DeliverySystem *d, int hidden) {
    // The delivery's fields are copied into the record, so the test can read them after the
    // delivery is gone. The frequency is args[2] and the hidden flag args[6].
    Recorder::add("DvbSiManager_startSearch",
                  {w(m), static_cast<U>(mode), d->frequency, d->symbol_rate, d->modulation, d->type,
                   static_cast<U>(hidden)});
    return 1;
  }
  static int siTune(DvbSiManager *m, uint32_t f, uint32_t s, uint8_t mod, const DVBDelSys *d) {
    // args[1] is the frequency passed by value and args[4] the one inside the delivery, so a test
    // can compare them. A null delivery is recorded as 0.
    Recorder::add("DvbSiManager_tune", {w(m), f, s, mod, d ? static_cast<U>(d->frequency) : 0});
    return 1;
  }
  static int siJudge(DvbSiManager *m, uint16_t onid, uint16_t tsid, uint16_t sid, int mode) {
    // Recorded under the short name, without the manager prefix most SI calls have; resetTsData is
    // the same. Lookups compare the whole name.
    Recorder::add("judgeTune", {w(m), onid, tsid, sid, static_cast<U>(mode)});
    return 0;
  }
  // A plain lookup that records nothing. With an entry {1, 7} for the frequency, ids becomes 1, 7
  // and the result is 1; for an unknown frequency the result is 0 and ids stays untouched.
  static int siFindTsIds(DvbSiManager *, uint32_t frequency, uint16_t ids[2]) {
    const auto it = siKnownTs().find(frequency);
    if (it == siKnownTs().end()) return 0;
    ids[0] = it->second.first;
    ids[1] = it->second.second;
    return 1;
  }
  // A TS handle of the double is the address of its BCD frequency.
  static uint32_t siSkipTs(void *ts) {
    Recorder::add("DvbTSManager_setSkip", {w(ts)});
    // Reads the frequency through the handle, so the test's variable has to be alive when the
    // shell makes this call.
    return *static_cast<const uint32_t *>(ts);
  }
  static int siReset(DvbSiManager *m, uint32_t frequency) {
    Recorder::add("resetTsData", {w(m), frequency});
    return 0;
  }
  static int siOpenService(DvbSiManager *m, uint32_t f, uint32_t s, uint8_t mod, uint16_t sid, uint16_t pmt) {
    Recorder::add("DvbSiManager_openService", {w(m), f, s, mod, sid, pmt});
    return 1;
  }
  static int siVacate(U a, U b, U c) { Recorder::add("DvbSiManager_vacateEitEvents", {a, b, c}); return 0; }
  static int onTimer() { Recorder::add("DvbDevice_onTimer", {}); return 0; }
  // Creating this module records "new:dvb"; its later events appear as "proc:dvb". The other
  // module doubles follow the same pattern with their own tags.
  static int mdNew(DvbShellModule *r) { return fillModule(r, "dvb"); }
  static int mdDelete(DvbShellModule *r) { Recorder::add("ModuleDvb_delete", {w(r->handle)}); return 1; }
  static int mdInit() { Recorder::add("ModuleDvb_initialize", {}); return 0; }
  static int mdStart() { Recorder::add("ModuleDvb_start", {}); return 0; }
  static int amNew(DvbShellModule *r) { return fillModule(r, "appmgr"); }
  static int amDelete(DvbShellModule *r) { Recorder::add("AppMgrEngine_delete", {w(r->handle)}); return 1; }
  static int skinNew(DvbShellModule *r) { return fillModule(r, "skin"); }
  static DvbUserManager *umNew() {
    Recorder::add("DvbUserManager_new", {});
    return reinterpret_cast<DvbUserManager *>(0x05E);
  }
  static int umLoad(DvbUserManager *m) { Recorder::add("DvbUserManager_loadUsers", {w(m)}); return 1; }
  static int umDelete(DvbUserManager *m) { Recorder::add("DvbUserManager_delete", {w(m)}); return 1; }
  static int umCtrl(DvbUserManager *m, int command, intptr_t value) {
    Recorder::add("DvbUserManager_invokeCtrl", {w(m), static_cast<U>(command), static_cast<U>(value)});
    // One answer for every command: the double does not look at the command or the value.
    return userCtrlResult().load();
  }
  // The manager's events, with 1 as the last argument when the caller held the dvbcore lock.
  static int umProc(DvbUserManager *m, int type, int sub, intptr_t value) {
    // args[4] comes from dvbcore_lockHeldHere(), while Call::locked comes from dvbcore_isLocked();
    // the two are separate queries, so check the one the test means.
    Recorder::add("DvbUserManager_procEvent", {w(m), static_cast<U>(type), static_cast<U>(sub), static_cast<U>(value),
                                               static_cast<U>(dvbcore_lockHeldHere())});
    return 0;
  }
  static int eitUpdate(U service, int tables) {
    Recorder::add("DvbEitService_update", {service, static_cast<U>(tables)});
    return 0;
  }
  static int dsmccStop(U v) { Recorder::add("dsmcc_download_stop", {v}); return 0; }
  static int monitorPost(void *m, int module, int command, U p1, U p2) {
    Recorder::add("DvbMonitorMgr_postMessage", {w(m), static_cast<U>(module), static_cast<U>(command), p1, p2});
    return 0;
  }
  static int updDel(int mode) { Recorder::add("dvbsi_updateDeliveryList", {static_cast<U>(mode)}); return 1; }
  static int updNet() { Recorder::add("dvbsi_updateNetworkList", {}); return 1; }
  static int updBouq() { Recorder::add("dvbsi_updateBouquetList", {}); return 1; }
  static int setupSvc() { Recorder::add("dvbsi_setupServiceList", {}); return 1; }
  static int emptyDel() { Recorder::add("dvbsi_emptyDeliveryLists", {}); return 1; }
  static int emptyBouq() { Recorder::add("dvbsi_emptyBouquetList", {}); return 1; }
  static int rebuildSvc() { Recorder::add("dvbsi_rebuildServiceList", {}); return 1; }
  static int releaseLists() { Recorder::add("dvbsi_releaseLists", {}); return 1; }
  static int emptySvc() { Recorder::add("dvbsi_emptyServiceList", {}); return 1; }
  static int removeSvc(uint16_t onid, uint16_t tsid) { Recorder::add("dvbsi_removeTsServices", {onid, tsid}); return 1; }
  static int dataSave(int op, U value) {
    // Recorded before the gate, so waitFor("vDVBSI_DATA_SAVE") tells the test that the loop has
    // arrived there, even while the gate is closed.
    Recorder::add("vDVBSI_DATA_SAVE", {static_cast<U>(op), value});
    Gate::pass();
    // Read only after the gate, so a test can still choose the result while the loop is being
    // held.
    return dataSaveResult().load();
  }
  // Records the first byte of the request, not its address, so a test can tell requests apart by
  // content. The record has to be non-null; stop() works the same way.
  static int play(void *r) { Recorder::add("DVBPLAY_playHandler", {static_cast<const uint8_t *>(r)[0]}); return 1; }
  static int stop(void *r) { Recorder::add("DVBPLAY_stopHandler", {static_cast<const uint8_t *>(r)[0]}); return 1; }

  // Designated initialisers name every member of each table: a member left null is absent
  // (the shell gives its absent answer), and a member added to a table shows up here.
  static inline const DvbcSiNeighbour si = {
      .create = siNew, .loadSavedData = siLoad, .openDevices = siOpen, .closeDevices = siClose,
      .setDsmccCallbacks = siDsmcc, .proc = siProc, .destroy = siDelete, .enterEitMode = siEnter,
      .leaveEitMode = siLeave, .getEitData = siEit, .getProperty = siGet, .openService = siOpenService,
      .vacateEitEvents = siVacate, .setFilterFunctions = nullptr, .setProperty = siSet, .ioctl = siIoctl,
      .startSearch = siStartSearch, .tune = siTune, .judgeTune = siJudge, .findTsIds = siFindTsIds,
      .skipTs = siSkipTs, .resetTsData = siReset, .processSearchResult = nullptr, .cleanUpTs = nullptr,
      .getService = nullptr, .getETVApplication = nullptr};
  static inline const DvbcDeviceNeighbour device = {.onTimer = onTimer, .dsmccData = nullptr, .dsmccDone = nullptr};
  static inline const DvbcModuleDvbNeighbour moduleDvb = {
      .create = mdNew, .destroy = mdDelete, .initialize = mdInit, .start = mdStart, .getValue = nullptr,
      .setValue = nullptr, .gbkToPinyin = nullptr, .channelNameSortKey = nullptr};
  static inline const DvbcAppMgrNeighbour appMgr = {
      .create = amNew, .destroy = amDelete, .getChannelUrl = nullptr, .openFile = nullptr, .readFile = nullptr,
      .closeFile = nullptr, .disposeAppURL = nullptr, .makeLocalPath = nullptr, .loadStream = nullptr,
      .ioctrl = nullptr, .linkNetwork = nullptr, .itemGetProperty = nullptr, .itemSetProperty = nullptr,
      .getPromptIdCount = nullptr, .getPromptIds = nullptr, .getPromptContentLength = nullptr,
      .getPromptContent = nullptr, .setHistoryUrl = nullptr};
  static inline const DvbcSkinNeighbour skin = {
      .create = skinNew, .getHandle = nullptr, .getProperty = nullptr, .setProperty = nullptr,
      .download = nullptr, .removeBackup = nullptr, .deleteBackup = nullptr, .restore = nullptr,
      .backup = nullptr};
  static inline const DvbcUserDbNeighbour userDb = {
      .create = umNew, .loadUsers = umLoad, .destroy = umDelete, .userChannelIds = nullptr,
      .invokeCtrl = umCtrl, .userInvokeCtrl = nullptr, .setProperty = nullptr, .saveChannelData = nullptr,
      .procEvent = umProc, .channelGetProperty = nullptr, .userGetProperty = nullptr,
      .managerGetProperty = nullptr, .managerCommand = nullptr, .userSetProperty = nullptr,
      .fillUserRecord = nullptr, .storeUserRecord = nullptr, .fillAlarmRecord = nullptr,
      .storeAlarmRecord = nullptr, .fillOrderRecord = nullptr, .storeOrderRecord = nullptr,
      .findOrder = nullptr, .orderPlay = nullptr, .orderGetProperty = nullptr, .orderSetProperty = nullptr,
      .matchKeyword = nullptr, .deliveryInvokeCtrl = nullptr, .segmentInvokeCtrl = nullptr,
      .fillChannelRecord = nullptr, .storeChannelRecord = nullptr, .findChannel = nullptr,
      .channelInvokeCtrl = nullptr, .channelSetProperty = nullptr, .userGetVolume = nullptr,
      .userSetVolume = nullptr, .listChannelsByType = nullptr, .volumeSet = nullptr, .volumeGet = nullptr,
      .volumeControl = nullptr, .getCurrentUser = nullptr};
  static inline const DvbcEpgNeighbour epg = {
      .updateService = eitUpdate, .dataGetProperty = nullptr, .dataSetProperty = nullptr,
      .eventGetProperty = nullptr, .getEitService = nullptr, .eitServiceGetProperty = nullptr,
      .eitServiceSetProperty = nullptr, .eitTsGetProperty = nullptr, .compareDateTime = nullptr,
      .playStatus = nullptr, .resetSections = nullptr, .cleanMemory = nullptr, .pfEvent = nullptr,
      .preparePrograms = nullptr, .keepEvent = nullptr, .dropKeptEvents = nullptr, .hasShiftedEvents = nullptr,
      .eventSetProperty = nullptr, .contentMap = nullptr, .requestServices = nullptr, .notifyRequest = nullptr,
      .startProgramSearch = nullptr, .searchPresentEvents = nullptr, .eventOutsideWindow = nullptr,
      .findEitTs = nullptr, .eitTsSetProperty = nullptr};
  static inline const DvbcDsmccNeighbour dsmcc = {
      .downloadStop = dsmccStop, .setFilterFunctions = nullptr, .closeNotify = nullptr};
  static inline const DvbcMonitorNeighbour monitor = {.postMessage = monitorPost, .ioctl = nullptr};
  static inline const DvbcShellWorkNeighbour work = {
      .updateDeliveryList = updDel, .updateNetworkList = updNet, .updateBouquetList = updBouq,
      .setupServiceList = setupSvc, .emptyDeliveryLists = emptyDel, .emptyBouquetList = emptyBouq,
      .rebuildServiceList = rebuildSvc, .releaseLists = releaseLists, .emptyServiceList = emptySvc,
      .removeTsServices = removeSvc, .dataSave = dataSave, .play = play, .stop = stop};

  // Hands out the addresses of static tables, which stay valid for the whole process. It runs
  // before the test builds the shell, so the shell's first calls already reach the doubles.
  static void install() {
    dvbcore_setSiNeighbour(&si);
    dvbcore_setDeviceNeighbour(&device);
    dvbcore_setModuleDvbNeighbour(&moduleDvb);
    dvbcore_setAppMgrNeighbour(&appMgr);
    dvbcore_setSkinNeighbour(&skin);
    dvbcore_setUserDbNeighbour(&userDb);
    dvbcore_setEpgNeighbour(&epg);
    dvbcore_setDsmccNeighbour(&dsmcc);
    dvbcore_setMonitorNeighbour(&monitor);
    dvbcore_setShellWorkNeighbour(&work);
  }
  // Has to mirror install(): a neighbour set there and not cleared here would carry its double
  // over into the next test.
  static void uninstall() {
    dvbcore_setSiNeighbour(nullptr);
    dvbcore_setDeviceNeighbour(nullptr);
    dvbcore_setModuleDvbNeighbour(nullptr);
    dvbcore_setAppMgrNeighbour(nullptr);
    dvbcore_setSkinNeighbour(nullptr);
    dvbcore_setUserDbNeighbour(nullptr);
    dvbcore_setEpgNeighbour(nullptr);
    dvbcore_setDsmccNeighbour(nullptr);
    dvbcore_setMonitorNeighbour(nullptr);
    dvbcore_setShellWorkNeighbour(nullptr);
  }
};

// A recording "control" table: slot 1 posts (recorded), slot 9 the main frame's URL.
struct ControlDouble {
  static inline std::string mainFrameUrl;
  static int post(int code, U p1, U p2) {
    Recorder::add("control.post", {static_cast<U>(code), p1, p2});
    return 1;
  }
  // As the control module's getter: 1 when the URL fits into size bytes.
  static int getUrl(char *buffer, int size) {
    // The terminating zero counts: "abc" needs size 4, so with size 3 the result is 0 and the
    // buffer is left untouched.
    if (static_cast<int>(mainFrameUrl.size()) + 1 > size) return 0;
    std::memcpy(buffer, mainFrameUrl.c_str(), mainFrameUrl.size() + 1);
    return 1;
  }
  static int openUri(int, const char *uri) {
    // Keeps the address of the text, not the text itself, so it can only be compared with a
    // pointer the test knows.
    Recorder::add("control.openUri", {w(uri)});
    return 1;
  }
  // The slots are found by position and stay null unless install() fills them. They hold plain
  // void pointers, so the compiler does not check that a function's signature fits its slot.
  static inline void *table[21] = {};
  static void install() {
    table[1] = reinterpret_cast<void *>(&post);
    table[9] = reinterpret_cast<void *>(&getUrl);
    table[12] = reinterpret_cast<void *>(&openUri);
    SdkModule record{};
    record.table = table;
    sdk_registerModule("control", &record);
  }
};

// The shell built on the test thread (which owns an event loop), with every double in place.
class ShellTest : public DvbTest {
 protected:
  // The order matters: the base class prepares the heap and the configuration, the event manager
  // comes up before this thread gets its loop, and the doubles go in last. The shell itself is not
  // started here; the test does that.
  void SetUp() override {
    DvbTest::SetUp();
    sdk_modBridge_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_NE(McEventLoop_attachThread(), 0);
    // Clears what an earlier test left in the shared statics, before any double of this test can
    // be called.
    Recorder::clear();
    siProcHook() = nullptr;
    siValues().clear();
    siKnownTs().clear();
    userCtrlResult() = 1;
    Doubles::install();
    ControlDouble::install();
  }
  void TearDown() override {
    // The shell goes first, while its neighbours, the control table and the event loop still
    // exist, so the calls it makes while closing land in the doubles. The rest is then undone
    // roughly in reverse order of SetUp.
    DVBSI_finalize();
    Doubles::uninstall();
    sdk_unregisterModule("control");
    // This thread gives up its loop before the event manager behind it is finalised.
    McEventLoop_detachThread();
    event_manager_finalize();
    DvbTest::TearDown();
  }
  // Use it once DVBSI_initialize() has succeeded, as ShellLists::SetUp does.
  DvbShell *shell() { return static_cast<DvbShell *>(DVBSI_getHandle(4)); }
  // Runs dvbsi_proc on the shell loop by send and returns its result.
  int sendToLoop(int code, U p1, U p2) {
    int32_t ids[2] = {};
    // EXPECT rather than ASSERT, because ASSERT leaves with a plain return, which a function
    // returning int does not allow. The send is therefore tried even after a failure here.
    EXPECT_EQ(dvbcore_getShellLoop(ids), 1);
    // Stays -1 if the send does not fill it in, so a failed delivery does not look like a result
    // of 0.
    int result = -1;
    EXPECT_NE(McEvent_send(ids[0], ids[1], code, p1, p2, &result), 0);
    return result;
  }
};

}  // namespace dvbtest

#endif
