// The simulated kernel's start and stop and its task "CDT0": test messages queued by a tester's
// keys, taken one every 300 ms and turned into host callbacks and widget calls.
#include <chrono>
#include <cstring>
#include <mutex>

#include "ca_events.h"
#include "ca_module.h"
#include "ca_widget.h"
#include "cdca_sim_internal.h"

namespace cdca {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr int kQueueSlots = 8;
constexpr uint16_t kTestEcmPid = 23;
constexpr uint16_t kIppvEcmPid = 321;
constexpr uint32_t kFingerCardId = 12345678;
constexpr const char *kOsdText1 = "CA test message: scrolling at the top";
constexpr const char *kOsdText2 = "CA test message: scrolling at the bottom";

struct KeyCode {
  char key;
  uint32_t code;
};
constexpr KeyCode kKeyCodes[] = {{'A', 1},  {'B', 10}, {'C', 6},  {'D', 5},  {'E', 16}, {'F', 7},  {'G', 9},
                                 {'H', 12}, {'J', 20}, {'N', 13}, {'P', 19}, {'Q', 11}, {'R', 17}, {'S', 3},
                                 {'T', 18}, {'V', 8},  {'W', 14}, {'X', 4},  {'Y', 15}, {'Z', 2}};

CdcaIppvBuyInfo buyInfo() {
  CdcaIppvBuyInfo info{};
  info.productId = 2;
  info.operatorId = 3;
  info.slotId = 4;
  info.priceCount = 2;
  info.prices[0] = {10, 1};
  info.prices[1] = {11, 2};
  return info;
}

bool queueFull(const Kernel &k) { return (k.writeIndex + 1) % kQueueSlots == k.readIndex; }

void taskFunc(void *) {
  Kernel &k = kernel();
  while (k.run.load() & 1u) {
    CdcaKernel_taskStep();
    std::unique_lock<std::mutex> held(k.taskWaitLock);
    k.taskWake.wait_for(held, std::chrono::milliseconds(300), [&] { return !(k.run.load() & 1u); });
  }
}

}  // namespace

void actOnCode(Kernel &k, uint32_t code) {
  switch (code) {
    case 1:
      if (k.mailIconCountdown > 0) --k.mailIconCountdown;
      if (auto icon = CDCA_HOST(k, showMailIcon, 11)) icon(k.mailIconCountdown == 0 ? 2 : 1);
      break;
    case 2:
      if (auto icon = CDCA_HOST(k, showMailIcon, 11)) icon(0);
      break;
    case 3:
      if (auto osd = CDCA_HOST(k, showOsdMessage, 5)) osd(1, kOsdText1);
      break;
    case 4:
      CA_OSD_hide(1);
      break;
    case 5:
      if (auto osd = CDCA_HOST(k, showOsdMessage, 5)) osd(2, kOsdText2);
      break;
    case 6:
      CA_OSD_hide(2);
      break;
    case 7:
      if (auto finger = CDCA_HOST(k, showFingerMessage, 6)) finger(kTestEcmPid, kFingerCardId);
      break;
    case 8:
      CA_cardid_hide();
      break;
    case 9:
      CA_disentitle_show(1, 0);
      break;
    case 10:
      CA_disentitle_hide(1);
      break;
    case 11:
      if (k.progressCounter <= 100) {
        if (auto strip = CDCA_HOST(k, showProgressStrip, 7)) strip(static_cast<uint8_t>(k.progressCounter), 1);
        k.progressCounter += 10;
      } else {
        CA_progressStrip_hide();
      }
      break;
    case 12:
      if (k.buyCounter < 24) {
        if (auto buy = CDCA_HOST(k, showBuyMessage, 4)) buy(kTestEcmPid, static_cast<uint8_t>(k.buyCounter));
        ++k.buyCounter;
      }
      break;
    case 13:
    case 17:
      if (auto buy = CDCA_HOST(k, showBuyMessage, 4)) buy(kTestEcmPid, 0);
      break;
    case 14: {
      CdcaIppvBuyInfo info = buyInfo();
      info.dateOrInterval = 3470;
      if (auto dlg = CDCA_HOST(k, startIppvBuyDlg, 8)) dlg(1, kIppvEcmPid, &info);
      CA_LOG(6, "[Simulator IPPV call!\n]");
      break;
    }
    case 15: {
      CdcaIppvBuyInfo info = buyInfo();
      info.dateOrInterval = 20;
      if (auto dlg = CDCA_HOST(k, startIppvBuyDlg, 8)) dlg(2, kIppvEcmPid, &info);
      CA_LOG(6, "[Simulator IPPT call!\n]");
      break;
    }
    case 16:
      if (auto buy = CDCA_HOST(k, showBuyMessage, 4)) buy(kTestEcmPid, 3);
      break;
    case 18:
      if (auto feed = CDCA_HOST(k, requestFeeding, 9)) feed(12);
      break;
    case 20:
      camanager_tavrix_event_post(CA_EVENT_KIND, 8381, 0);
      break;
    default:
      break;
  }
}

}  // namespace cdca

using cdca::kernel;
using cdca::Lock;

extern "C" int CdcaKernel_taskStep(void) {
  cdca::Kernel &k = kernel();
  CA_LOG(7, "[CDca_task_func]start wait.\n");
  Lock lock(k.lock);
  if (k.readIndex == k.writeIndex) return 0;
  const uint32_t code = k.queue[k.readIndex];
  k.readIndex = (k.readIndex + 1) % cdca::kQueueSlots;
  cdca::actOnCode(k, code);
  return 1;
}

extern "C" int CdcaKernel_queued(void) {
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  return (k.writeIndex - k.readIndex + cdca::kQueueSlots) % cdca::kQueueSlots;
}

extern "C" void CdcaKernel_setTaskThread(int run) {
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  k.taskThread = run != 0;
}

extern "C" int CDca_notify_test(int, int key) {
  uint32_t code = 0;
  for (const cdca::KeyCode &row : cdca::kKeyCodes)
    if (row.key == key || row.key == key - 'a' + 'A') code = row.code;
  if (code == 0) return 0;
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  CA_LOG(7, "[CDca_notify_test]Msg:0x%x, p1:0x%x.\n", code, static_cast<unsigned>(key));
  if (cdca::queueFull(k)) return 0;
  k.queue[k.writeIndex] = code;
  k.writeIndex = (k.writeIndex + 1) % cdca::kQueueSlots;
  if (code == 1) cdca::addNumberedMail(k);
  return 0;
}

extern "C" uint8_t CDCASTB_Init(uint8_t) {
  cdca::Kernel &k = kernel();
  {
    Lock lock(k.lock);
    if (k.started) return CDCA_TRUE;
    k.readIndex = k.writeIndex = 0;
    k.mailIconCountdown = 10;
    k.buyCounter = 1;
    k.progressCounter = 0;
    k.sequence = 0;
    k.cardIn = false;
    k.ecms.clear();
    k.pendingEcms.clear();
    k.emmPid = 0;
    k.cardStamp = 0;
    cdca::loadStore(k);
    cdca::refreshCard(k, true);
    for (int i = 0; i < 5; ++i) cdca::addNumberedMail(k);
    k.started = true;
    k.run.fetch_or(1u);
    if (!k.taskThread) return CDCA_TRUE;
  }
  void *task = sdk_os_thread_create("CDT0", cdca::taskFunc, nullptr, 16, 1024);
  Lock lock(k.lock);
  k.task = task;
  if (!task) CA_LOG(3, "[CDCA][CDCASTB_Init] the task cannot be started\n");
  return CDCA_TRUE;
}

extern "C" uint8_t CDCASTB_Shutdown(void) {
  cdca::Kernel &k = kernel();
  void *task = nullptr;
  {
    Lock lock(k.lock);
    k.run.fetch_and(~1u);
    task = k.task;
    k.task = nullptr;
  }
  {
    // Taken after the run bit went: the task either has yet to look at it or waits and is woken.
    std::lock_guard<std::mutex> held(k.taskWaitLock);
  }
  k.taskWake.notify_all();
  // Joined outside the lock: the task takes it in each pass.
  if (task) sdk_os_thread_destroy(task);
  Lock lock(k.lock);
  k.started = false;
  k.cardIn = false;
  k.ecms.clear();
  k.emmPid = 0;
  return CDCA_TRUE;
}
