// The DVB shell: start-up and shutdown, the SI thread, the shell loop and its timer, the
// shell loop's procedure, the SI manager's message callback and the broadcast of DVB results
// to pages (see dvbc_shell.h for threads and lock order).
//
// The shell record is reached through one global pointer (dvbsi_shell, kept in the engine
// layer with the dvbcore lock over the record), set by DVBSI_initialize and cleared by
// DVBSI_finalize (both on the middleware thread). The loop ids and the timer
// words that several threads read are read and written atomically.
#include <atomic>
#include <cstring>
#include <type_traits>

#include "dvb_pmt.h"
#include "dvb_tdt.h"
#include "dvbc_data.h"
#include "dvbc_device.h"
#include "dvbc_device_host.h"
#include "dvbc_log.h"
#include "dvbc_search.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "mc_event.h"
#include "mc_mem.h"
#include "sdk_module.h"
#include "sdk_print.h"

namespace {

// Counts the timer ticks handed to the shell loop. The timer thread adds one before posting and
// takes it back when the post fails; dvbsi_timer_posts reads it from whatever thread asks, hence
// the atomic.
std::atomic<long> g_timerPosts{0};

// Payload of a suspend notice. Only its address is passed on by DVBSI_suspend, so the one instance
// has static storage and stays readable after that call returns. A second suspend overwrites the
// values of the first.
struct SuspendRecord {
  int suspended;
  int reserved;
  uintptr_t value;
};
SuspendRecord g_suspend;

constexpr int kModuleMessage = 256;

// Acquire load for plain fields of the zero-filled shell record, paired with store below: a thread
// that sees a value written by store also sees what the writer did before it. remove_cv lets the
// result be returned by value even when the field is volatile.
template <typename T>
std::remove_cv_t<T> load(const T &word) {
  return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}
template <typename T, typename V>
void store(T &word, V value) {
  __atomic_store_n(&word, static_cast<T>(value), __ATOMIC_RELEASE);
}

void memReport(int line) {
  if (sdk_debug_printMemOn()) McMem_report(__FILE__, "DVBSI_initialize", line);
}

// Advances a request counter and skips 0, because 0 in an id field means that no request is
// pending. After 65535 the increment wraps to 0 and the second increment yields 1. Callers hold
// the shell mutex, since the counter is not atomic.
uint16_t nextId(uint16_t &counter) {
  if (++counter == 0) ++counter;
  return counter;
}

// Does nothing for a module whose handle or procedure is null, so a slot still zero from the
// calloc can be passed in. The procedure's return value is dropped.
void callModule(const DvbShellModule &m, int code, uintptr_t p1, uintptr_t p2) {
  if (m.handle && m.proc) m.proc(m.handle, code, p1, p2);
}

// Slow-step log: a step that ends more than 10 ms after the time mark is reported.
void stepMark(int step) {
  static int cache = -1;
  const uint64_t now = static_cast<uint64_t>(sdk_time_getMs());
  // The subtraction is kept in 32 bits, so it stays right when the millisecond clock wraps: a mark
  // of 0xFFFFFFFE and a time of 5 give 7.
  const uint32_t elapsed = static_cast<uint32_t>(now) - sdk_timeMark_get();
  if (elapsed > 10 && sdk_debug_enabled(DVBC_LOG_KEY, 10, &cache))
    sdk_printf("[%s] line %d use time %u.(tm=%u)\n", "dvbsi_proc", step, elapsed, static_cast<uint32_t>(now));
  // The mark moves on at every call, logged or not, so each step is timed from the previous one.
  // Step 1 of a message is therefore timed from the last mark left before it, which includes the
  // time the loop sat idle.
  sdk_timeMark_set(now);
}

// ---- Threads ----

void siThread(void *arg) {
  auto *me = static_cast<DvbShell *>(arg);
  store(me->siLoopId, McEventLoop_attachThread());
  DvbSiManager_openDevices(me->siManager);
  McMutex_lock(&me->startMutex);
  // 2 means the devices are open. It is set under startMutex so that DVBSI_initialize cannot miss
  // the broadcast between testing the flag and going to sleep.
  me->startFlag = 2;
  McCondv_broadcast(&me->startCond);
  McMutex_unlock(&me->startMutex);
  McEventLoop_run();
  McEventLoop_detachThread();
  DvbSiManager_closeDevices(me->siManager);
}

// Posts one tick per period to the shell loop. It holds timerMutex except while it waits or
// sleeps, which are the moments when stopTimer can clear timerRunning and dvbsi_proc can clear
// tickPending.
void timerThread(void *arg) {
  auto *me = static_cast<DvbShell *>(arg);
  McMutex_lock(&me->timerMutex);
  while (load(me->timerRunning)) {
    McCondv_wait(&me->timerCond, &me->timerMutex, load(me->timerPeriod));
    if (!load(me->timerRunning)) break;
    // Until DVBSI_start has set started, and after a stop has cleared it, a period passes without
    // a tick.
    if (!load(me->started)) continue;
    // Set before the post: the loop may handle the tick at once and clear the flag, and setting it
    // afterwards would leave it at 1 with no tick queued.
    store(me->tickPending, 1);
    ++g_timerPosts;  // counted before the loop can take it
    if (!McEvent_post(load(me->loopId), load(me->handlerId), DVBSI_MSG_TIMER, 0, static_cast<uintptr_t>(-1))) {
      --g_timerPosts;
      // A failed post leaves nothing in the queue to clear the flag, so it is undone here and the
      // next attempt comes after another full period.
      store(me->tickPending, 0);
      continue;
    }
    // At most one tick waits in the queue: the next period starts once the loop took it.
    while (load(me->timerRunning) && load(me->tickPending)) {
      McMutex_unlock(&me->timerMutex);
      McThread_sleep(20);
      McMutex_lock(&me->timerMutex);
    }
  }
  McMutex_unlock(&me->timerMutex);
}

// Body of the shell loop's thread. The handler is added before the start message is posted, and
// that message waits in the queue until McEventLoop_run below takes it. The handler's context is
// the shell record, which dvbsi_proc casts back.
void runLoop(void *arg) {
  auto *me = static_cast<DvbShell *>(arg);
  const int loopId = McEventLoop_attachThread();
  const McEventHandler handler{reinterpret_cast<uintptr_t>(me), dvbsi_proc};
  const int handlerId = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  McEvent_post(loopId, handlerId, DVBSI_MSG_START, 0, 0);
  DVBC_LOG("dvbsi_run handle=0x%x curLoopid=%d handerid=%d \n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)),
           loopId, handlerId);
  // The timer thread exists before DVBSI_start returns, so a stop right after the start
  // finds it to end and join.
  store(me->timerRunning, 1);
  me->timerThread = McThread_create("dvb-si-tmr", 5, 0, timerThread, me);
  // Both ids are stored under startMutex, so when DVBSI_start wakes and finds loopId set,
  // handlerId and timerThread are in place too.
  McMutex_lock(&me->startMutex);
  store(me->loopId, loopId);
  store(me->handlerId, handlerId);
  McCondv_broadcast(&me->startCond);
  McMutex_unlock(&me->startMutex);
  McEventLoop_run();
  McEventLoop_removeHandler(handlerId);
  McEventLoop_detachThread();
}

// Ends the timer thread and waits for it. The flag is cleared under timerMutex, so the thread
// cannot test it, miss the broadcast and then wait out a whole period. If it is polling for a
// pending tick it notices within about one 20 ms sleep. With no timer thread the call only clears
// the flag.
void stopTimer(DvbShell *me) {
  McMutex_lock(&me->timerMutex);
  store(me->timerRunning, 0);
  McCondv_broadcast(&me->timerCond);
  McMutex_unlock(&me->timerMutex);
  if (me->timerThread) {
    McThread_join(me->timerThread, -1);
    McThread_destroy(me->timerThread);
    me->timerThread = nullptr;
  }
}

// Reads a request's id under the shell mutex; true (and the id cleared) when it is current.
bool takeRequest(uint16_t &pending, uintptr_t id, const char *what) {
  DVBSI_lock();
  const bool current = pending != 0 && pending == static_cast<uint16_t>(id);
  const uint16_t was = pending;
  if (current) pending = 0;
  DVBSI_unlock();
  if (!current) DVBC_LOG("[DVB][SI] stale %s request %u dropped (pending %u)\n", what, static_cast<unsigned>(id), was);
  return current;
}

template <size_t N>
void runDeferred(DvbShell *me, int flag, uint8_t (&request)[N], int (*handler)(void *)) {
  uint8_t copy[N];
  DVBSI_lock();
  std::memcpy(copy, request, sizeof copy);
  std::memset(request, 0, sizeof request);
  me->playFlags &= ~flag;
  DVBSI_unlock();
  dvbcore_lock();
  handler(copy);
  dvbcore_unlock();
}

}  // namespace

// ---- Locks ----

extern "C" McMutex *dvbsi_deviceMutex(void) {
  DvbShell *me = dvbsi_shell();
  return me ? &me->deviceMutex : nullptr;
}

// A spin lock: the swap writes 1 only where it finds 0 and returns the value it found, so the loop
// ends when this thread made the change. It is not recursive; a thread that takes it twice spins
// on itself. Without a shell it returns at once and nothing is held.
extern "C" void dvbcore_eitLock(void) {
  DvbShell *me = dvbsi_shell();
  if (!me) return;
  while (McAtomic_compareAndSwap(&me->eitLock, 1, 0) != 0) McThread_yield();
}

// Puts 0 back only if the word is 1, so an unlock of a free lock changes nothing. The owner is not
// checked.
extern "C" void dvbcore_eitUnlock(void) {
  if (DvbShell *me = dvbsi_shell()) McAtomic_compareAndSwap(&me->eitLock, 0, 1);
}

// Blocks the calling thread until dvbsi_upgrade_resume is called. It notes the resume count on
// entry and waits for it to change: entered at 3, it returns once the count is 4. A resume made
// before the pause began is not remembered.
extern "C" int dvbsi_upgrade_pause(void) {
  DvbShell *me = dvbsi_shell();
  if (!me) return 0;
  DVBC_LOG("[Search] dvbsi_upgrade_pause: puase\n");
  McMutex_lock(&me->upgradeMutex);
  // A wake-up without a resume since the wait began does not end the pause.
  const int start = me->upgradeResumes;
  while (me->upgradeResumes == start) McCondv_wait(&me->upgradeCond, &me->upgradeMutex, -1);
  McMutex_unlock(&me->upgradeMutex);
  return 0;
}

// Counts the resume under the same mutex the waiter holds while comparing, then wakes every paused
// thread, since they all see the changed count.
extern "C" int dvbsi_upgrade_resume(void) {
  DvbShell *me = dvbsi_shell();
  if (!me) return 0;
  DVBC_LOG("[Search] dvbsi_upgrade_resume: resume\n");
  McMutex_lock(&me->upgradeMutex);
  ++me->upgradeResumes;
  McCondv_broadcast(&me->upgradeCond);
  McMutex_unlock(&me->upgradeMutex);
  return 0;
}

// ---- Life cycle ----

extern "C" int DVBSI_initialize(void) {
  if (dvbsi_shell()) {
    // Built already: a second build would start a second SI thread over the same record.
    DVBC_LOG("[DVB][SI] DVBSI_initialize: built already\n");
    return 1;
  }
  DVBSetting_init();
  memReport(__LINE__);
  dvbcore_heap_initialize();
  dvbcore_event_initialize();
  memReport(__LINE__);
  auto *me = static_cast<DvbShell *>(DVBC_CALLOC(1, sizeof(DvbShell)));
  if (!me) return 0;
  // The caller must already have an event loop; without one the record is freed and 0 is returned
  // before the shell becomes visible.
  me->initLoopId = McEventLoop_getCurrentId();
  if (me->initLoopId == 0) {
    DVBC_LOG("[DVB][SI] DVBSI_initialize needs a thread with an event loop\n");
    DVBC_FREE(me);
    return 0;
  }
  McMutex_init(&me->shellMutex);
  McMutex_init(&me->upgradeMutex);
  McCondv_init(&me->upgradeCond);
  me->coreLock = 0;
  me->eitLock = 0;
  McMutex_init(&me->deviceMutex);
  McMutex_init(&me->timerMutex);
  McCondv_init(&me->timerCond);
  McMutex_init(&me->startMutex);
  McCondv_init(&me->startCond);
  // The device reaches the core lock, its mutex and the shell loop through the entries it is
  // given here, before the shell is visible to any thread.
  static const DvbDeviceHost kDeviceHost{dvbcore_lock, dvbcore_unlock, dvbsi_deviceMutex, dvbcore_relayTunerEvent};
  DvbDevice_setHost(&kDeviceHost);
  dvbsi_setShell(me);
  memReport(__LINE__);

  dvbcore_registerInterface();
  dvbsi_installSearchSlots(1);
  dvbsi_installDataSlots(1);
  dvbplay_installSlots(1);

  const DvbSiCreateInfo info{me, dvbsi_ioctrl, &me->siManager, 0x300000};
  if (DvbSiManager *si = DvbSiManager_new(&info)) {
    // The saved data is loaded while the SI thread does not exist yet, so nothing else works on
    // the manager at this point. Should the manager not be created, the pointer stays null and the
    // steps below that need it test for that.
    me->siManager = si;
    DvbSiManager_loadSavedData(si);
  }
  memReport(__LINE__);

  me->siThread = McThread_create("dvb-si", 5, 0, siThread, me);
  if (me->siThread) {
    McMutex_lock(&me->startMutex);
    // startFlag is 0 when idle, 1 while this thread waits and 2 once the devices are open. The SI
    // thread may have finished first, and the test keeps its 2 from being overwritten with 1,
    // which would make the wait endless. It goes back to 0 afterwards.
    if (me->startFlag == 0) me->startFlag = 1;
    while (me->startFlag != 2) McCondv_wait(&me->startCond, &me->startMutex, -1);
    me->startFlag = 0;
    McMutex_unlock(&me->startMutex);
  }
  // The SI engine's filters go to the DVB device, which the SI thread has opened.
  if (me->siManager) dvbsi_setSiFilterFunctions(me->siManager, DvbDevice_addFilter, DvbDevice_removeFilter);

  ModuleDvb_new(&me->moduleDvb);
  AppMgrEngine_new(&me->appMgr);
  AppDvbSkin_new(&me->skin);
  me->userManager = DvbUserManager_new();
  if (me->userManager) DvbUserManager_loadUsers(me->userManager);
  ModuleDvb_initialize();
  memReport(__LINE__);

  if (me->siManager)
    DvbSiManager_setDsmccCallbacks(me->siManager, DvbDevice_getDsmccDataCallback(), DvbDevice_getDsmccDoneCallback());
  for (DvbcList *&list : me->lists) list = DvbcList_create();

  dvbcore_lock();
  dvbsi_updateDeliveryList(2);
  dvbsi_updateNetworkList();
  dvbsi_updateBouquetList();
  dvbsi_setupServiceList();
  dvbcore_unlock();
  memReport(__LINE__);
  DVBC_LOG("[DVB][SI] DVBSI_initialize done\n");
  return 1;
}

// Returns 1 when the shell is running, also if it was running before, and 0 without a shell or
// when the loop thread cannot be created. The first start creates the loop thread, which creates
// the timer thread itself; a start after DVBSI_stop only recreates the timer thread and keeps the
// last timer period.
extern "C" int DVBSI_start(void) {
  DvbShell *me = dvbsi_shell();
  if (!me) return 0;
  if (load(me->started)) return 1;
  if (me->loopThread) {
    // Started again after a stop: the shell loop still runs; only its timer comes back.
    store(me->timerRunning, 1);
    me->timerThread = McThread_create("dvb-si-tmr", 5, 0, timerThread, me);
    store(me->started, 1);
    return 1;
  }
  dvbcore_lookupInterfaces();
  ModuleDvb_start();
  // The period is in place before the timer thread can read it; 0x9001 lowers it to 20 ms.
  store(me->timerPeriod, 500);
  me->loopThread = McThread_create("dvb-si", 5, 0, runLoop, me);
  if (!me->loopThread) return 0;
  // The loop thread may publish its id before or after this point. The test under startMutex
  // covers both cases, so the wait is skipped when the id is already there.
  McMutex_lock(&me->startMutex);
  while (load(me->loopId) == 0) McCondv_wait(&me->startCond, &me->startMutex, -1);
  McMutex_unlock(&me->startMutex);
  store(me->started, 1);
  DVBC_LOG("[DVB][SI] DVBSI_start: shell loop %d\n", load(me->loopId));
  return 1;
}

// Ends the ticks only. The shell loop and the SI thread keep running, and requests posted with the
// dvbsi_post functions are still handled.
extern "C" void DVBSI_stop(void) {
  DvbShell *me = dvbsi_shell();
  if (!me) return;
  store(me->started, 0);
  stopTimer(me);
  DVBC_LOG("[DVB][SI] DVBSI_stop\n");
}

// Takes the shell down in dependency order: first the timer, which posts to the shell loop, then
// the loop, which uses the lists and modules, then those, and last the SI thread. The threads are
// joined before the locks they use are destroyed and before the record is freed.
extern "C" int DVBSI_finalize(void) {
  DvbShell *me = dvbsi_shell();
  if (!me) return 0;
  DVBC_LOG("%s(%ld) : TODO(%s)!\n", __FILE__, static_cast<long>(__LINE__), "DVBSI_finalize");
  store(me->started, 0);
  stopTimer(me);
  if (me->loopThread) {
    McEventLoop_postQuit(load(me->loopId), 1);
    McThread_join(me->loopThread, -1);
    McThread_destroy(me->loopThread);
    me->loopThread = nullptr;
    store(me->loopId, 0);
    store(me->handlerId, 0);
  }
  dvbsi_releaseLists();
  for (DvbcList *&list : me->lists) {
    DvbcList_release(list, nullptr);
    DvbcList_destroy(list);
    list = nullptr;
  }
  ModuleDvb_delete(&me->moduleDvb);
  if (me->userManager) DvbUserManager_delete(me->userManager);
  AppMgrEngine_delete(&me->appMgr);
  if (me->siThread) {
    McEventLoop_postQuit(load(me->siLoopId), 1);
    McThread_join(me->siThread, -1);
    McThread_destroy(me->siThread);
    me->siThread = nullptr;
  }
  McCondv_destroy(&me->startCond);
  McMutex_destroy(&me->startMutex);
  // Deleted only after the SI thread has been joined, because that thread uses the manager to
  // close the devices on its way out.
  if (me->siManager) DvbSiManager_delete(me->siManager);
  DVBSetting_exit();
  McCondv_destroy(&me->upgradeCond);
  me->coreLock = 0;
  me->eitLock = 0;
  McCondv_destroy(&me->timerCond);
  McMutex_destroy(&me->timerMutex);
  McMutex_destroy(&me->deviceMutex);
  McMutex_destroy(&me->upgradeMutex);
  McMutex_destroy(&me->shellMutex);
  dvbsi_installSearchSlots(0);
  dvbsi_installDataSlots(0);
  dvbplay_installSlots(0);
  dvbsi_setShell(nullptr);
  DVBC_FREE(me);
  dvbcore_unregisterInterface();
  dvbcore_event_finalize();
  dvbcore_heap_finalize();
  DVBC_LOG("[DVB][SI] DVBSI_finalize done\n");
  return 1;
}

// ---- Requests handed to the shell loop ----

namespace {
// Returns 1 only when the message was queued. Ids of 0 mean that the loop has not started or has
// been taken down, and then nothing is posted.
int postToLoop(DvbShell *me, int code, uintptr_t p1, uintptr_t p2) {
  const int loopId = load(me->loopId), handlerId = load(me->handlerId);
  return loopId && handlerId && McEvent_post(loopId, handlerId, code, p1, p2) ? 1 : 0;
}
}  // namespace

// Stores the search in the shell record and sends only its id, so the caller's data may go away
// once this returns. A second call before the loop has run replaces the first, whose message is
// then dropped as stale. A non-null extra must point to at least as many bytes as searchExtra
// holds.
extern "C" int dvbsi_postSearch(const DVBDelSys *delivery, int mode, const void *extra) {
  DvbShell *me = dvbsi_shell();
  if (!me || !delivery) return 0;
  DVBSI_lock();
  me->searchDelivery = *delivery;
  me->searchMode = mode;
  me->searchExtraPresent = extra ? 1 : 0;
  if (extra) std::memcpy(me->searchExtra, extra, sizeof me->searchExtra);
  const uint16_t id = nextId(me->searchCounter);
  me->searchId = id;
  DVBSI_unlock();
  return postToLoop(me, DVBSI_MSG_SEARCH, id, 0);
}

extern "C" int dvbsi_postStopSearch(void) {
  DvbShell *me = dvbsi_shell();
  if (!me) return 0;
  DVBSI_lock();
  const uint16_t id = nextId(me->stopCounter);
  me->stopId = id;
  DVBSI_unlock();
  return postToLoop(me, DVBSI_MSG_STOP_SEARCH, id, 0);
}

extern "C" int dvbsi_postTune(const DVBDelSys *delivery, const uint16_t *service) {
  DvbShell *me = dvbsi_shell();
  if (!me || (!delivery && !service)) return 0;
  DVBSI_lock();
  // Cleared first so that a part left by an earlier tune is not reused: bit 1 marks a delivery,
  // bit 2 a service, and 3 means both. The loop passes null for a part whose bit is missing.
  me->tuneFlags = 0;
  if (delivery) {
    me->tuneDelivery = *delivery;
    me->tuneFlags |= 1;
  }
  if (service) {
    std::memcpy(me->tuneService, service, sizeof me->tuneService);
    me->tuneFlags |= 2;
  }
  const uint16_t id = nextId(me->tuneCounter);
  me->tuneId = id;
  DVBSI_unlock();
  return postToLoop(me, DVBSI_MSG_TUNE, id, 0);
}

// ---- The shell loop's procedure ----

extern "C" int dvbsi_timer_reset(void *shell, int, int period) {
  auto *me = static_cast<DvbShell *>(shell);
  if (me && load(me->timerPeriod) != period) {
    DVBC_LOG("[dvbsi_timer_reset]--timerout = %d!!!\n", period);
    store(me->timerPeriod, period);
  }
  return 0;
}

extern "C" int dvbsi_timer_period(void) {
  DvbShell *me = dvbsi_shell();
  return me ? load(me->timerPeriod) : 0;
}

extern "C" long dvbsi_timer_posts(void) { return g_timerPosts.load(); }

// Handles every message of the shell loop on the loop's own thread. Most cases leave the switch
// for the common end steps; the timer and the notify messages also set tail, which passes them to
// the SI manager and the modules. A case that returns directly skips all of that.
extern "C" int dvbsi_proc(uintptr_t shell, int code, uintptr_t p1, uintptr_t p2) {
  auto *me = reinterpret_cast<DvbShell *>(shell);
  int result = 0;
  bool tail = false;
  int tailCode = 0;
  uintptr_t tailP1 = 0, tailP2 = 0;
  int flags = 0;
  stepMark(1);
  switch (code) {
    case DVBSI_MSG_TIMER:
      dvbcore_deviceTick();
      stepMark(2);
      DVBSI_lock();
      flags = me->playFlags;
      DVBSI_unlock();
      // One tick runs at most one deferred request, and stop goes before play. With flags 3 the
      // stop runs now and leaves bit 1 set, so the play follows on a later tick.
      if (flags & 2) {
        DVBC_LOG("[[DVBCSI]]stop play enter................time_ms = %u\n", static_cast<unsigned>(sdk_time_getMs()));
        runDeferred(me, 2, me->stopRequest, DVBPLAY_stopHandler);
        DVBC_LOG("[[DVBCSI]]stop play out................time_ms = %u\n", static_cast<unsigned>(sdk_time_getMs()));
      } else if (flags & 1) {
        DVBC_LOG("[[DVBCSI]]play enter................time_ms = %u\n", static_cast<unsigned>(sdk_time_getMs()));
        runDeferred(me, 1, me->playRequest, DVBPLAY_playHandler);
        DVBC_LOG("[DVBCSI]play out................time_ms = %u\n", static_cast<unsigned>(sdk_time_getMs()));
      }
      stepMark(3);
      dvbcore_ca_onTimer();
      stepMark(4);
      // A tick reaches the SI manager and the modules as code 0 with both parameters 0, the
      // initial values of the tail variables.
      tail = true;
      break;
    case DVBSI_MSG_START:
      dvbsi_timer_reset(me, 0, 20);
      break;
    case DVBSI_MSG_SEARCH:
      if (takeRequest(me->searchId, p1, "search")) {
        DVBSI_lock();
        // The request is copied out under the shell mutex, so the search can run under the dvbcore
        // lock alone while new requests are being stored.
        const DVBDelSys delivery = me->searchDelivery;
        const int mode = me->searchMode;
        uint8_t extra[sizeof me->searchExtra];
        std::memcpy(extra, me->searchExtra, sizeof extra);
        const bool hasExtra = me->searchExtraPresent != 0;
        me->searchExtraPresent = 0;
        DVBSI_unlock();
        dvbcore_lock();
        DVBSI_startSearch(&delivery, mode, hasExtra ? extra : nullptr);
        dvbcore_unlock();
      }
      break;
    case DVBSI_MSG_STOP_SEARCH:
      if (takeRequest(me->stopId, p1, "stop")) {
        DVBSI_getHandle(11);  // fills the VOD triple under the shell mutex, before the dvbcore lock
        dvbcore_lock();
        dvbsi_doStopSearch();
        dvbcore_unlock();
      }
      break;
    case DVBSI_MSG_DSMCC_STOP: dsmcc_download_stop(p1); break;
    // p1 carries the address of a byte buffer and p2 its length, so the sender has to keep the
    // buffer alive until this message has been handled.
    case DVBSI_MSG_UPDATE_PMT:
      dvbcore_lock();
      result = DvbPmtManager_updatePmtParam(reinterpret_cast<const uint8_t *>(p1), static_cast<int>(p2));
      dvbcore_unlock();
      return result;
    // The save selector does not follow the message order (0x9007 gives 5, 0x9008 gives 7, 0x9009
    // gives 6), so it cannot be computed from the code. Of this family, only selectors 8 and 10
    // run under the dvbcore lock taken here.
    case 0x9005: result = vDVBSI_DATA_SAVE(1, p2); break;
    case 0x9006: result = vDVBSI_DATA_SAVE(2, p2); break;
    case 0x9007: result = vDVBSI_DATA_SAVE(5, p2); break;
    case 0x9008: result = vDVBSI_DATA_SAVE(7, p2); break;
    case 0x9009:
      DVBC_LOG("[dvbsi_proc][dvbsi_dataControl0]------vDVBSI_DATA_SAVE value:%d!!!\n", static_cast<int>(p2));
      result = vDVBSI_DATA_SAVE(6, p2);
      break;
    case 0x900A:
      dvbcore_lock();
      result = vDVBSI_DATA_SAVE(8, p2);
      dvbcore_unlock();
      break;
    case 0x900B: result = vDVBSI_DATA_SAVE(9, p2); break;
    case DVBSI_MSG_DATA_10:
      dvbcore_lock();
      result = vDVBSI_DATA_SAVE(10, p2);
      dvbcore_unlock();
      return result;  // without the end steps
    case 0x900D: break;  // the sender only waits for the loop to reach it
    case DVBSI_MSG_EIT_LEAVE:
      dvbcore_lock();
      DvbSiManager_leaveEitMode(me->siManager);
      dvbcore_unlock();
      break;
    case DVBSI_MSG_EIT_ENTER:
      dvbcore_lock();
      result = DvbSiManager_enterEitMode(me->siManager, p1, p2);
      dvbcore_unlock();
      break;
    case 0x9010:
    case 0x9011:
    case 0x9012: {
      static const char *const kWhich[] = {"pf", "sch", "pf and sch"};
      // The result is a bit set: 0x9010 gives 1 (pf), 0x9011 gives 2 (sch) and 0x9012 gives 3
      // (both). One less than the value is the index of the name in the log.
      const int tables = code - 0x9010 + 1;
      DVBC_LOG("[DVB][DVBSI_dataControl] proc %s in\n", kWhich[tables - 1]);
      DvbEitService_update(p2, tables);
      DVBC_LOG("[DVB][DVBSI_dataControl] proc %s out\n", kWhich[tables - 1]);
      break;
    }
    case 0x9013: result = vDVBSI_DATA_SAVE(50, p2); break;
    case 0x9014: result = vDVBSI_DATA_SAVE(51, p2); break;
    case DVBSI_MSG_TUNE:
      if (takeRequest(me->tuneId, p1, "tune")) {
        DVBSI_lock();
        const DVBDelSys delivery = me->tuneDelivery;
        uint16_t service[3];
        std::memcpy(service, me->tuneService, sizeof service);
        const int flags = me->tuneFlags;
        DVBSI_unlock();
        dvbcore_lock();
        dvbsi_doTune((flags & 1) ? &delivery : nullptr, (flags & 2) ? service : nullptr);
        dvbcore_unlock();
      }
      break;
    case DVBSI_MSG_TUNER_LOCKED:
    case DVBSI_MSG_TUNER_LOST:
    case DVBSI_MSG_TUNER_5551:
    case DVBSI_MSG_TUNER_5550: {
      // The module hands the tuner's answer to the SI manager: under the dvbcore lock, as
      // every call into the SI manager is.
      static constexpr int kMessages[] = {8001, 8002, 5551, 5550};
      if (code == DVBSI_MSG_TUNER_LOST)
        DVBC_LOG("me->dvbapp->handle %d\n", static_cast<int>(reinterpret_cast<uintptr_t>(me->moduleDvb.handle)));
      dvbcore_lock();
      // The table is indexed by the distance from DVBSI_MSG_TUNER_LOCKED, so the four tuner codes
      // must stay consecutive and in the order of kMessages.
      callModule(me->moduleDvb, kModuleMessage, static_cast<uintptr_t>(kMessages[code - DVBSI_MSG_TUNER_LOCKED]), p2);
      dvbcore_unlock();
      // Called after the dvbcore lock is released, and for a successful lock only.
      if (code == DVBSI_MSG_TUNER_LOCKED) dvbcore_ca_notifyTuned();
      break;
    }
    case 0x901A:
      sdk_printf("[DVB][DVBSI_dataControl] DVB_MSG_PLAY_VIDEO_PLUGIN \n");
      dvbcore_lock();
      // The module gets the address of the area inside the shell record, not a copy.
      callModule(me->moduleDvb, kModuleMessage, 1085, reinterpret_cast<uintptr_t>(me->videoPlugin));
      dvbcore_unlock();
      break;
    case 0x901B:
      sdk_printf("[DVB][DVBSI_dataControl] DVB_MSG_STOP_VIDEO_PLUGIN \n");
      dvbcore_lock();
      callModule(me->moduleDvb, kModuleMessage, 1086, p2);
      dvbcore_unlock();
      break;
    case 0x901C:
      sdk_printf("[DVB][DVBSI_dataControl] DVB_MSG_SET_VIDEO_WINDOW_POSITION \n");
      dvbcore_lock();
      callModule(me->moduleDvb, kModuleMessage, 1087, reinterpret_cast<uintptr_t>(me->videoWindow));
      dvbcore_unlock();
      break;
    case 0x901D: {
      void *monitors = nullptr;
      dvbcore_lock();
      DvbSiManager_getProperty(me->siManager, 582, &monitors);
      dvbcore_unlock();
      if (p1 == 0) {
        DvbMonitorMgr_postMessage(monitors, kModuleMessage, 4, 0, 0);
        DVBC_LOG("[DVB][DVBSI_dataControl] execute NIT startup............\n");
      }
      break;
    }
    case 0x901E: {
      // The open-service request in the plug-in area: the SI manager's arguments in its order,
      // each on a 4-byte boundary (frequency, symbol rate, modulation, service id, PMT PID).
      uint32_t frequency, symbolRate;
      uint16_t serviceId, pmtPid;
      // The area is a plain byte array, so the fields are copied out instead of being read through
      // wider pointers. The last byte used is 17, the second byte of the PMT PID.
      std::memcpy(&frequency, me->videoPlugin, 4);
      std::memcpy(&symbolRate, me->videoPlugin + 4, 4);
      const uint8_t modulation = me->videoPlugin[8];
      std::memcpy(&serviceId, me->videoPlugin + 12, 2);
      std::memcpy(&pmtPid, me->videoPlugin + 16, 2);
      dvbcore_lock();
      DvbSiManager_openService(me->siManager, frequency, symbolRate, modulation, serviceId, pmtPid);
      dvbcore_unlock();
      break;
    }
    case 0x901F:
      DVBC_LOG("[DVB][DVBSI_dataControl] execute DVB_MSG_PLAY_AV tmnow=%d \n", static_cast<int>(sdk_time_getMs()));
      // Runs the stored play at once instead of at the next tick, and clears its flag so that the
      // tick does not repeat it. The flag is not tested: if a tick has already taken the request,
      // the handler receives zeros.
      runDeferred(me, 1, me->playRequest, DVBPLAY_playHandler);
      break;
    case 0x9020:
      DVBC_LOG("[DVB][DVBSI_dataControl] execute DVB_MSG_STOP_AV tmnow=%d \n", static_cast<int>(sdk_time_getMs()));
      runDeferred(me, 2, me->stopRequest, DVBPLAY_stopHandler);
      break;
    default:
      // Messages from dvbcore_notify_message carry the notify bits on top of a 16-bit code. Those
      // bits are stripped here, so the modules see the plain code.
      if ((code & DVBSI_MSG_NOTIFY) == DVBSI_MSG_NOTIFY) {
        tail = true;
        tailCode = code & 0xFFFF;
        tailP1 = p1;
        tailP2 = p2;
      } else {
        DVBC_LOG("[DVB][SI] unknown shell message 0x%x dropped\n", static_cast<unsigned>(code));
      }
      break;
  }
  if (tail) {
    // The SI manager sees the message first, then the DVB module, then the application manager,
    // all under one hold of the dvbcore lock. The skin runs after the unlock and is given zeros
    // whatever the message was.
    dvbcore_lock();
    DvbSiManager_proc(me->siManager, tailCode, tailP1, tailP2);
    stepMark(5);
    callModule(me->moduleDvb, tailCode, tailP1, tailP2);
    stepMark(6);
    callModule(me->appMgr, tailCode, tailP1, tailP2);
    stepMark(7);
    dvbcore_unlock();
    callModule(me->skin, 0, 0, 0);
    stepMark(8);
    DVBC_DEBUG("[dvbsi_proc] skin proc out %d. me->handle_skin->handle=0x%x \n", 830,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(me->skin.handle)));
  }
  if (code == DVBSI_MSG_TIMER) {
    McMutex_lock(&me->timerMutex);
    // Cleared only when the whole tick is done, so a tick slower than the period delays the next
    // one instead of piling up. A return from the timer case before this point would leave the
    // flag at 1, and the timer thread would post no further tick.
    store(me->tickPending, 0);
    McMutex_unlock(&me->timerMutex);
  } else {
    sdk_printf("[dvbsi_proc] type %d.\n", code);
  }
  McThread_sleep(0);
  return result;
}

// Callback given to the SI manager at creation. It refreshes the lists or the timer period first
// and then forwards the message, known or not, to the DVB module, which thus runs after the
// refresh. It takes no lock itself; the same list updates run under the dvbcore lock in
// DVBSI_initialize.
extern "C" int dvbsi_ioctrl(void *shell, int message, uintptr_t param) {
  auto *me = static_cast<DvbShell *>(shell);
  if (!me) return 0;
  switch (message) {
    case 1008:
      dvbsi_updateDeliveryList(3);
      dvbsi_setupServiceList();
      dvbsi_updateNetworkList();
      dvbsi_updateBouquetList();
      break;
    // Period changes do not nest: each message overwrites the value, and the latest one holds.
    case 1051: dvbsi_timer_reset(me, 0, 80); break;
    case 1052:
      DVBC_LOG("[dvbsi_ioctrl] get message DVB_MESSAGE_SEARCH_FINISHED in current time=%u!!\n",
               static_cast<unsigned>(sdk_time_getMs()));
      // A finished search can leave entries that no longer apply, so the lists are emptied before
      // they are filled again.
      dvbsi_emptyDeliveryLists();
      dvbsi_updateDeliveryList(0);
      dvbsi_updateBouquetList();
      dvbsi_rebuildServiceList();
      DVBC_LOG("[dvbsi_ioctrl] get message DVB_MESSAGE_SEARCH_FINISHED out current time=%u!!\n",
               static_cast<unsigned>(sdk_time_getMs()));
      dvbsi_timer_reset(me, 0, 60);
      break;
    case 1055: dvbsi_updateDeliveryList(0); break;
    case 1058:
      dvbsi_updateDeliveryList(1);
      dvbsi_updateNetworkList();
      break;
    case 1117:
      dvbsi_timer_reset(me, 0, param ? 30 : 100);
      DVBC_LOG("[dvbsi_ioctrl] DVB_MESSAGE_OBJECT_CAROUSEL_RUNNING param=%d \n", static_cast<int>(param));
      break;
    case 1118:
      // A nonzero parameter gives 60 ms ticks; zero goes back to 500, the value DVBSI_start begins
      // with.
      dvbsi_timer_reset(me, 0, param ? 60 : 500);
      DVBC_LOG("[dvbsi_ioctrl] DVB_MESSAGE_UPDATE_PAT_FILTER_STATUS param=%d \n", static_cast<int>(param));
      break;
    case 1012:
      // The broadcast time; the DVB message module sets the clock from it.
      if (const auto *t = reinterpret_cast<const DvbTimeRecord *>(param))
        DVBC_LOG("[dvbsi_ioctrl] broadcast time %04d-%02d-%02d %02d:%02d:%02d UTC offset %d\n", t->year, t->month,
                 t->day, t->hour, t->minute, t->second, t->offset);
      break;
    case 8220:
      dvbsi_emptyBouquetList();
      dvbsi_updateBouquetList();
      break;
    default: break;
  }
  callModule(me->moduleDvb, kModuleMessage, static_cast<uintptr_t>(message), param);
  return 0;
}

// ---- Messages ----

extern "C" int dvbcore_broadcastMessage(int message, uintptr_t p1, uintptr_t p2) {
  DvbShellListener copy[DVBSI_MAX_LISTENERS];
  int count = 0;
  if (DvbShell *me = dvbsi_shell()) {
    DVBSI_lock();
    count = me->listenerCount;
    std::memcpy(copy, me->listeners, sizeof copy);
    DVBSI_unlock();
  }
  for (int i = 0; i < count; ++i)
    if (copy[i].context && copy[i].callback) copy[i].callback(copy[i].context, message, p1, p2);
  dvbcore_postPageEvent(message, p1, p2);
  return 0;
}

// Registering the same context and callback again returns 1 without a second entry, so one removal
// is enough. A new pair for a full table returns 0.
extern "C" int dvbcore_addListener(const DvbShellListener *pair) {
  DvbShell *me = dvbsi_shell();
  if (!me || !pair) return 0;
  DVBSI_lock();
  int result = 0;
  for (int i = 0; i < me->listenerCount; ++i)
    if (me->listeners[i].context == pair->context && me->listeners[i].callback == pair->callback) result = 1;
  if (!result && me->listenerCount < DVBSI_MAX_LISTENERS) {
    me->listeners[me->listenerCount++] = *pair;
    result = 1;
  }
  DVBSI_unlock();
  return result;
}

extern "C" int dvbcore_removeListener(const DvbShellListener *pair) {
  DvbShell *me = dvbsi_shell();
  if (!me || !pair) return 0;
  DVBSI_lock();
  int result = 0;
  for (int i = 0; i < me->listenerCount; ++i) {
    if (me->listeners[i].context != pair->context || me->listeners[i].callback != pair->callback) continue;
    // Closes the gap and keeps the calling order. With 4 listeners and i at 1, entries 2 and 3
    // move down, the count becomes 3 and slot 3 is cleared. For the last entry the length is 0 and
    // nothing moves.
    std::memmove(&me->listeners[i], &me->listeners[i + 1], sizeof(DvbShellListener) * (me->listenerCount - i - 1));
    me->listeners[--me->listenerCount] = DvbShellListener{};
    result = 1;
    break;
  }
  DVBSI_unlock();
  return result;
}

// Returns 0 in every case, so a caller cannot tell whether the message was queued. Three codes are
// filtered out, and messages sent before the shell loop runs are dropped.
extern "C" int dvbcore_notify_message(int code, uintptr_t p1, uintptr_t p2) {
  if (code == 0x1801 || code == 0x1802 || code == 0x1803) return 0;
  DvbShell *me = dvbsi_shell();
  if (!me || !load(me->loopId)) return 0;
  DVBC_LOG("[dvbcore][dvbcore_notify_message] to dvbcore::%d, %d, %d. me=0x%x curLookid=%d handerid=%d \n", code,
           static_cast<int>(p1), static_cast<int>(p2), static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)),
           McEventLoop_getCurrentId(), load(me->handlerId));
  // Only the low 16 bits of the code survive: 1055 passes unchanged, while 70000 would be cut to
  // 4464.
  postToLoop(me, (code & 0xFFFF) | DVBSI_MSG_NOTIFY, p1, p2);
  return 0;
}

extern "C" int DVBSI_suspend(int reason, uintptr_t value) {
  void *control = nullptr;
  sdk_queryModule("control", &control);
  g_suspend = SuspendRecord{1, 0, value};
  int code = reason;
  // Reason 1 is translated to 531; another value is reported and then passed on unchanged.
  if (reason == 1) code = 531;
  else DVBC_BREAKPOINT("[DVBC_SI] invalid suspend reson = %d\n", reason);
  if (control) {
    using Post = int (*)(int, uintptr_t, uintptr_t);
    // The module's interface is read as a table of pointers whose second entry is the post
    // function. If the query leaves control null, or that entry is null, nothing is sent and the
    // call still returns 0.
    if (auto post = reinterpret_cast<Post>(static_cast<void **>(control)[1]))
      post(32, static_cast<uintptr_t>(code), reinterpret_cast<uintptr_t>(&g_suspend));
  }
  return 0;
}
