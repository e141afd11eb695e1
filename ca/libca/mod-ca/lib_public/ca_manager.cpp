// The CA manager record's life (create, start, stop, destroy), the timer dispatch and the CA
// selection. Threads and locks: see ca_manager.h.
#include "ca_internal.h"
#include "ca_keys.h"

#include <cstring>
#include <new>
#include <thread>

#include "tavrix_porting.h"

namespace {

std::atomic<CAManager *> g_manager{nullptr};
std::atomic<int> g_uses{0};
thread_local int t_uses = 0;

constexpr int64_t kTickLineMs = 1000;

}  // namespace

namespace ca {

ManagerUse::ManagerUse() {
  g_uses.fetch_add(1);
  ++t_uses;
  manager_ = g_manager.load();
}

ManagerUse::~ManagerUse() {
  --t_uses;
  g_uses.fetch_sub(1);
}

int nowMs() { return static_cast<int>(sdk_time_getMs()); }

}  // namespace ca

// Middleware thread.
extern "C" CAManager *CAManager_new(void) {
  auto *m = new (std::nothrow) CAManager{};
  if (!m) {
    CA_LOG(3, "[MODCA][BASEOS][CAManager_new] CAManager handle NULL!\n");
    return nullptr;
  }
  if (g_caManagerSteps.flashGetInfo) g_caManagerSteps.flashGetInfo(m);
  for (int32_t &filter : m->filters) filter = -1;
  m->privatePmtFilter = -1;
  m->audioDescrambler = uvo_descrambler_allocate(1);
  if (!m->audioDescrambler) CA_LOG(3, "[MODCA][BASEOS][CAManager_new] a_desc error!\n");
  m->videoDescrambler = uvo_descrambler_allocate(1);
  if (!m->videoDescrambler) CA_LOG(3, "[MODCA][BASEOS][CAManager_new] v_desc error!\n");
  g_manager.store(m);
  return m;
}

// Middleware thread, never inside an operation of the manager on another thread's behalf.
extern "C" int CAManager_delete(CAManager *manager) {
  if (!manager) {
    CA_LOG(3, "[MODCA][BASEOS][CAManager_delete] CAManager handle NULL!\n");
    return -1;
  }
  // Out of reach first; other threads' uses end soon (each is one slot call), this thread's
  // own stay. The teardown then has the record to itself.
  CAManager *expected = manager;
  g_manager.compare_exchange_strong(expected, nullptr);
  while (g_uses.load() > t_uses) std::this_thread::yield();
  if (g_caManagerSteps.monitorClear) g_caManagerSteps.monitorClear(manager, 8);
  if (manager->audioDescrambler) uvo_descrambler_free(manager->audioDescrambler);
  if (manager->videoDescrambler) uvo_descrambler_free(manager->videoDescrambler);
  manager->audioDescrambler = manager->videoDescrambler = 0;
  if (g_caManagerSteps.flashDestroy) g_caManagerSteps.flashDestroy(manager);
  delete manager;
  return 0;
}

extern "C" CAManager *CAManager_getInstance(void) { return g_manager.load(); }

// Middleware thread (the initialise hook).
extern "C" int tavrix_cam_start(int, int) {
  const int begin = ca::nowMs();
  CA_LOG(6, "[MODCA][SRVCHANGE][tavrix_cam_start] begin, time:%d\n", begin);
  CAManager *m = CAManager_new();
  if (!m) return -1;
  const CaManagerSteps &steps = g_caManagerSteps;
  if (m->caNameCount < CA_MAX_CA_NAMES) {
    std::strncpy(m->caNames[m->caNameCount], "CD", CA_NAME_SIZE - 1);
    m->caTypes[m->caNameCount] = CA_TYPE_CDCA;
    ++m->caNameCount;
  }
  if (steps.flashCheck) {
    steps.flashCheck(m, CA_TYPE_CDCA, 0);
    steps.flashCheck(m, CA_TYPE_CDCA, 1);
  }
  if (steps.kernelInit) steps.kernelInit();
  m->flashChecked = 1;
  // The first listed type is forced, whatever the public block held.
  const int32_t forced = m->caTypes[0];
  m->publicBlock.forcedCaType = forced;
  if (forced != 0) m->currentCaType.store(forced);
  if (steps.flashFlush) steps.flashFlush(m, 99, 0);  // the forced type is kept
  CA_LOG(7, "[MODCA][SRVCHANGE][tavrix_cam_start] card_ca_cnt:%d, btry:%d, curr_ca_name:%d, cnt:%d\n",
         m->caNameCount, forced, m->currentCaType.load(), m->flashBlocksNeeded);
  ++m->flashBlocksNeeded;
  if (steps.flashCheck) steps.flashCheck(m, 99, 0);
  if (steps.smartcardNew) steps.smartcardNew();
  if (steps.simulationInit) steps.simulationInit();
  if (m->currentCaType.load() == 0) {
    m->currentCaType.store(m->caTypes[0]);
    m->cardCaType.store(m->caTypes[0]);
  }
  const int end = ca::nowMs();
  CA_LOG(6, "[MODCA][SRVCHANGE][tavrix_cam_start] end, time:%d, duration:%d\n", end, end - begin);
  return 0;
}

// Middleware thread (the exit hook).
extern "C" int tavrix_cam_stop(void) {
  const int begin = ca::nowMs();
  CA_LOG(6, "[MODCA][SRVCHANGE][tavrix_cam_stop] begin, time:%d\n", begin);
  CA_LOG(6, "[MODCA][SRVCHANGE][tavrix_cam_stop][CDCA] begin, time:%d\n", ca::nowMs());
  const CaManagerSteps &steps = g_caManagerSteps;
  if (steps.kernelDestroy) steps.kernelDestroy();
  CA_LOG(6, "[MODCA][SRVCHANGE][tavrix_cam_stop][CDCA] end, time:%d\n", ca::nowMs());
  if (steps.smartcardDestroy) steps.smartcardDestroy();
  if (CAManager *m = g_manager.load()) CAManager_delete(m);
  if (steps.simulationExit) steps.simulationExit();
  CAManager_keys_clear();
  const int end = ca::nowMs();
  CA_LOG(6, "[MODCA][SRVCHANGE][tavrix_cam_stop] end, time:%d, duration:%d\n", end, end - begin);
  return 0;
}

// Any thread.
extern "C" int CAManager_procEvent(int type, uintptr_t p1, uintptr_t p2) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][BASEOS][CAManager_procEvent] CAManager handle NULL!\n");
    return -1;
  }
  if (m->cardCaType.load() == CA_TYPE_CDCA || m->currentCaType.load() == CA_TYPE_CDCA) {
    if (g_caManagerSteps.kernelProcEvent) g_caManagerSteps.kernelProcEvent(type, p1, p2);
    if (g_caManagerSteps.kernelWidgetProcEvent) g_caManagerSteps.kernelWidgetProcEvent(type, p1, p2);
  }
  return 0;
}

// Any thread (the smart-card task, the page objects' CA selection).
extern "C" int CAManager_setCurrentName(int source, int type) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][BASEOS][CAManager_setCurrentName] CAManager handle NULL!\n");
    return -1;
  }
  const int32_t forced = m->publicBlock.forcedCaType;
  if (source == 2 || forced == 0) m->currentCaType.store(type);
  CA_LOG(7, "[MODCA][BASEOS][CAManager_setCurrentName] from:%d, name:%d, curr_ca_name:%d, user_set:%d\n", source,
         type, m->currentCaType.load(), forced);
  return 0;
}

// Any thread.
extern "C" int CAManager_setAVLastFrameFlag(int flag) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][BASEOS][CAManager_setAVLastFrameFlag] CAManager handle NULL!\n");
    return -1;
  }
  m->avLastFrame.store(flag);
  return 0;
}

extern "C" int CAManager_getAVLastFrameFlag(void) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][BASEOS][CAManager_getAVLastFrameFlag] CAManager handle NULL!\n");
    return -1;
  }
  return m->avLastFrame.load();
}

namespace {

// The developer's count of timer ticks: one line a second with the ticks since the last one.
void countTick(CAManager *m) {
  const int64_t now = sdk_time_getMs();
  if (m->tickCountSince == 0) m->tickCountSince = now;
  ++m->tickCount;
  if (now - m->tickCountSince >= kTickLineMs) {
    CA_LOG(7, "[MODCA][BASEOS][CAManager_ontimer] ticks:%d in %d ms\n", m->tickCount,
           static_cast<int>(now - m->tickCountSince));
    m->tickCount = 0;
    m->tickCountSince = now;
  }
}

}  // namespace

// Slot 0, on the DVB core's SI thread: (0, 0, 0) once a pass of its loop, (8001, 0, 0) after a
// tune.
extern "C" int CAManager_ontimer(int type, uintptr_t p1, uintptr_t p2) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][BASEOS][CAManager_ontimer] CAManager handle NULL!\n");
    return -1;
  }
  if (type != 0 && m->timerBlocked.load()) return 1;
  if (type == 0) countTick(m.get());
  const CaManagerSteps &steps = g_caManagerSteps;
  CAManager_procEvent(type, p1, p2);
  if (steps.flashOnTimer) steps.flashOnTimer(m.get(), type, p1, p2);
  if (steps.widgetProcEvent) steps.widgetProcEvent(type, p1, p2);
  if (steps.monitorTryAdd) {
    steps.monitorTryAdd(m.get(), 1);
    steps.monitorTryAdd(m.get(), 3);
  }
  if (type != 0) return 0;
  // The keys offered through slot 12 since the last tick, as events.
  CAManager_keys_deliver();
  uint8_t pmt[CA_PMT_COPY];
  int length = 0;
  {
    std::lock_guard<std::mutex> lock(m->pmtLock);
    if (!m->pmtPending || m->sectionLengths[CA_TRK_PMT] <= 0 || !m->tracks[CA_TRK_PMT].seen) return 0;
    m->pmtPending = 0;
    length = m->sectionLengths[CA_TRK_PMT];
    if (length > CA_PMT_COPY) length = CA_PMT_COPY;
    std::memcpy(pmt, m->pmtCopy, static_cast<size_t>(length));
  }
  ca_peer_dvbcore_updatePmtParam(pmt, length);
  CA_LOG(7, "[MODCA][BASEOS][DvbPmtManager_updatePmtParam]len:%d, data[0]:0x%x\n", length, pmt[0]);
  return 0;
}
