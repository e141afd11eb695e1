// The CDCA glue's periodic work and key handler: the service control queue that carries the
// buy messages' A/V stops and restarts from the kernel's threads to the SI thread, the widget
// procedure that carries them out through the AV manager and runs the channel-switch check,
// the event procedure (area code, operator-query readiness, data-PMT filter, NIT clean-up,
// card number, test codes) and the keys offered through "ca" slot 12.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "appcdca_gmjs.h"
#include "avmgr_types.h"
#include "ca_events.h"
#include "ca_internal.h"
#include "ca_module.h"
#include "ca_simulation.h"
#include "ca_widget.h"
#include "cdca_filter.h"
#include "cdca_host.h"
#include "cdca_prompts.h"
#include "cdca_service.h"
#include "sdk_ini.h"
#include "sdk_ini_ms.h"
#include "sdk_time.h"
#include "tavrix_porting.h"

namespace {

constexpr int kQueueSize = 8;
constexpr int kKindStop = 1;
constexpr int kKindRestart = 2;
constexpr int32_t kAvControlOperator = 19;
constexpr int kAreaDelayMs = 3000;
constexpr int64_t kOperatorQueryDelayMs = 10000;
constexpr const char *kOperatorQueryDelayKey = "ca-operator-query-delay-ms";
constexpr int kAreaInfoItem = 101;
constexpr int kAreaTextSize = 32;
constexpr int kTestOsdEvent = CA_EVENT_TEST_OSD;
constexpr int kTestOsdHideEvent = CA_EVENT_TEST_OSD_HIDE;
constexpr int kKeySequenceEvent = 2;
constexpr int kKeySimulationEvent = 3;
constexpr uintptr_t kCodeTestOsd = 65;
constexpr uintptr_t kCodeIdentity = 770;
constexpr uintptr_t kCodeHidePrompt = 774;
constexpr uintptr_t kKeyTestOsd = 65;
constexpr uintptr_t kKeyIdentity = 66;
constexpr uintptr_t kKeyHidePrompt = 69;

// The queue: the senders (every kernel thread) serialised by `sendLock`; the receiver (the SI
// thread) moves only the read index. A message is stored before the write index passes it.
struct Queue {
  std::mutex sendLock;
  CdcaServiceControl messages[kQueueSize] = {};
  std::atomic<int32_t> write{0};
  std::atomic<int32_t> read{0};
};
Queue g_queue;

// What the event procedure keeps between ticks: an insertion's refreshes still due.
std::atomic<uint8_t> g_areaDue{0};
std::atomic<int64_t> g_insertedAt{0};

void postTestOsd() {
  const std::string text = std::string("{priority:1,type:0,count:1,time:0,content:\"") + CdcaPrompts_testOsdText() + "\"}";
  const uintptr_t id = ca_peer_dvbcore_stringToId(kTestOsdEvent, text.c_str());
  camanager_tavrix_event_post(0, kTestOsdEvent, static_cast<int>(id));
}

void postIdentity() {
  camanager_tavrix_event_post(0, kTestOsdHideEvent, 0);
  uint16_t platform = 0;
  uint32_t unique = 0;
  CDSTBCA_GetSTBID(&platform, &unique);
}

void refreshAreaCode(CAManager *m) {
  uint32_t area = 0;
  CAManager_CDCA_getCardAreaCodes(0, &area);
  char text[kAreaTextSize] = {};
  std::snprintf(text, sizeof text, "%u", area);
  {
    std::lock_guard<std::mutex> lock(m->cdcaCardLock);
    std::snprintf(m->areaCode, sizeof m->areaCode, "%s", text);
  }
  tavrix_porting_system_set_info(kAreaInfoItem, text, kAreaTextSize);
}

void removeDataPmtFilter(CAManager *m) {
  CdcaServiceView view{};
  CdcaService_view(&view);
  if (view.dataPmtFlag) return;
  int index;
  {
    std::lock_guard<std::mutex> lock(m->privatePmtLock);
    index = m->privatePmtFilter;
  }
  if (index <= 0) return;
  if (static_cast<int>(static_cast<intptr_t>(ca_peer_dvbcore_localRemoveFilter(index))) != 0) return;
  std::lock_guard<std::mutex> lock(m->privatePmtLock);
  if (m->privatePmtFilter != index) return;  // a new data PMT request took its place meanwhile
  m->privatePmtTrack = CaSectionTrack{};
  m->privatePmtLength = 0;
  m->privatePmtFilter = -1;
}

void stopAv(CAManager *m, uintptr_t sample) {
  const int keep = m->avLastFrame.load();
  CA_LOG(6, "[MODCA][WIDGETSRV][CA Widget] %s\n", keep ? "keep last frame" : "remove last frame");
  ca_peer_avmgr_ioctl(sample, 13, static_cast<uintptr_t>(keep));
  if (CdcaHost_operatorCode() == kAvControlOperator) ca_peer_avmgr_windowCtl(sample, 2, 0);
  else ca_peer_avmgr_close(sample, 2, 1, 1, 1);
}

void restartAv(CAManager *m, uintptr_t sample, const CdcaServiceControl &c) {
  if (CdcaHost_operatorCode() == kAvControlOperator) ca_peer_avmgr_close(sample, 2, 1, 1, 1);
  AvmAvRecord record{};
  record.word = 1;
  record.videoPid = c.videoPid;
  record.audioPid = c.audioPid;
  record.pcrPid = c.pcrPid;
  record.audioType = c.streamType1;
  record.videoType = c.streamType2;
  record.hasVideo = 1;
  record.hasAudio = 1;
  ca_peer_avmgr_open(sample, 2, reinterpret_cast<uintptr_t>(&record));
  if (m->audioDescrambler > 0 && c.audioPid) uvo_descrambler_set_pid(m->audioDescrambler, c.audioPid);
  if (m->videoDescrambler > 0 && c.videoPid) uvo_descrambler_set_pid(m->videoDescrambler, c.videoPid);
}

// The wait before operator queries are answered: 10 s, or the whole number of milliseconds
// config.ini gives (tests shorten it); a value that is not one keeps 10 s, said once.
int64_t operatorQueryDelayMs() { return sdk_ini_getMs(kOperatorQueryDelayKey, kOperatorQueryDelayMs); }

}  // namespace

extern "C" int CAManager_cdca_sendServiceControlMessage(const CdcaServiceControl *message) {
  if (!message) return -1;
  std::lock_guard<std::mutex> lock(g_queue.sendLock);
  const int32_t write = g_queue.write.load(std::memory_order_relaxed);
  if ((write + 1) % kQueueSize == g_queue.read.load(std::memory_order_acquire)) return -1;
  g_queue.messages[write] = *message;
  g_queue.write.store((write + 1) % kQueueSize, std::memory_order_release);
  return 0;
}

extern "C" int CAManager_cdca_recvServiceControlMessage(CdcaServiceControl *message) {
  if (!message) return -1;
  const int32_t read = g_queue.read.load(std::memory_order_relaxed);
  if (read % kQueueSize == g_queue.write.load(std::memory_order_acquire)) return -1;
  *message = g_queue.messages[read];
  g_queue.read.store((read + 1) % kQueueSize, std::memory_order_release);
  return 0;
}

extern "C" void CdcaEvents_reset(void) {
  std::lock_guard<std::mutex> lock(g_queue.sendLock);
  g_queue.write.store(0);
  g_queue.read.store(0);
  g_areaDue.store(0);
  g_insertedAt.store(0);
}

extern "C" int CAManager_cdca_widgetProcEvent(int type, uintptr_t p1, uintptr_t p2) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (type == 0 && p1 == 0 && p2 == 0) CAManager_cdca_checkSwitchChannel();
  else return 1;
  CdcaServiceControl c{};
  if (CAManager_cdca_recvServiceControlMessage(&c) != 0) return 1;
  CdcaServiceView view{};
  CdcaService_view(&view);
  if (!view.started) return 1;
  const uintptr_t sample = ca_peer_avmgr_getSample(1, 0);
  if (c.kind == kKindStop) stopAv(m.get(), sample);
  else if (c.kind == kKindRestart) restartAv(m.get(), sample, c);
  return 1;
}

extern "C" int CAManager_cdca_procEvent(int type, uintptr_t code, uintptr_t) {
  ca::ManagerUse m;
  if (!m) return 0;
  int serial = 0, area = 0;
  int64_t insertedAt = 0;
  CAManager_cdca_take_insertion(&serial, &area, &insertedAt);
  if (area) {
    g_areaDue.store(1);
    g_insertedAt.store(insertedAt);
  }
  if (g_areaDue.load() && ca::nowMs() - g_insertedAt.load() >= kAreaDelayMs) {
    g_areaDue.store(0);
    refreshAreaCode(m.get());
  }
  if (!m->operatorQueryReady.load() && sdk_time_getMs() - m->operatorQueryTime.load() > operatorQueryDelayMs())
    m->operatorQueryReady.store(1);
  removeDataPmtFilter(m.get());
  CdcaFilter_nitCleanup();
  if (serial) CAManager_CDCA_GetSerialNumber();
  // The tick hands every key offered through slot 12 on as events 2 and 3 with the key code:
  // those are keys (the key handler's, in the test mode), not codes, so typing "A" in a page
  // never puts the test text on screen.
  if (type == kKeySequenceEvent || type == kKeySimulationEvent) return 0;
  if (code == kCodeTestOsd) postTestOsd();
  else if (code == kCodeIdentity) postIdentity();
  else if (code == kCodeHidePrompt) CA_prompt_hide();
  return 0;
}

extern "C" int CAManager_cdca_keyEvent(int, uintptr_t key, uintptr_t) {
  // The test keys are letters a page's text field takes too: they act only in the CA test mode.
  if (!CAS_Simulation_testMode()) return 0;
  if (key == kKeyTestOsd) postTestOsd();
  else if (key == kKeyIdentity) camanager_tavrix_event_post(0, kTestOsdHideEvent, 0);
  else if (key == kKeyHidePrompt) CA_prompt_hide();
  return 0;
}
