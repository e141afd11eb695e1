// The smart-card task "smct" and the check list (see ca_smartcard.h).
//
// The statuses: the card status is written by the slot's notification, the handled status by
// the task once it has acted on a status (and by the notification, set to 2, when a change is
// reverted before the task saw it). The task stores its handled status only when the
// notification has not forced it to 2 meanwhile, so that a removal and re-insertion during a
// card-in is acted on again; and it stores it last, after the events, prompts and log lines of
// the change, so that whoever waits for the handled status finds them all.
#include "ca_smartcard.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "ca_events.h"
#include "ca_internal.h"
#include "ca_module.h"
#include "ca_widget.h"
#include "module_dvb.h"
#include "sdk_os.h"
#include "tavrix_porting.h"

namespace {

constexpr int kPollMs = 50;
constexpr int kStartStepMs = 1;  // start-up waits for the task in steps this short
constexpr int kStartWaitMs = 5000;  // the task reports running well within this
constexpr int kFirstCardMs = 1000;
constexpr int kResetRetryMs = 10;
constexpr int kDvbCardMessage = 1119;
constexpr int kStatusIn = 0, kStatusOut = 1, kStatusUnknown = 2;

// The task's wake-up: destroy posts it so that the task ends its wait at once.
void *g_wake = nullptr;

void flushPublic(CAManager *m) {
  if (g_caManagerSteps.flashFlush) g_caManagerSteps.flashFlush(m, CA_FLASH_USER_PUBLIC, 0);
}

// The first free entry among 1 to 32, else -1. Under "fshs".
int idleIndex(const CAManager *m) {
  for (int i = 1; i < CA_SMC_CHECKS; ++i)
    if (!m->publicBlock.smcChecks[i].used) return i;
  return -1;
}

void dvbCardMessage(int in) {
  void *dvb = ModuleDvb_getHandle(1);
  if (!dvb) return;
  const int result = tavrixtvDVB(dvb, 256, kDvbCardMessage, static_cast<uintptr_t>(in));
  CA_LOG(7, "[MODCA][BASESMC][CAManager_smartcard_task] dvb message %d, %d: %d\n", kDvbCardMessage, in, result);
}

// Stores the handled status unless the notification forced it to 2 since `before` was read.
void setHandled(CAManager *m, int before, int status) {
  m->handledCardStatus.compare_exchange_strong(before, status);
}

bool scrambledService(const CAManager *m) { return m->serviceOpen.load() && m->firstEcmPid != 0; }

void cardIn(CAManager *m, int handledBefore, int begin) {
  dvbCardMessage(1);
  std::memset(m->atr, 0, sizeof m->atr);
  int result = tavrix_porting_smartcard_reset(0, m->atr);
  if (result < 0) {
    CA_LOG(3, "[MODCA][BASESMC][CAManager_smartcard_task] nRet:%d error!\n", result);
    sdk_os_sleep(kResetRetryMs);
    std::memset(m->atr, 0, sizeof m->atr);
    result = tavrix_porting_smartcard_reset(0, m->atr);
  }
  if (result < 0) {
    CA_LOG(3, "[MODCA][BASESMC][CAManager_smartcard_task] atr error!\n");
    m->badCard.store(1);
    CAManager_smartcard_judge_badcard(m);
    CAManager_notifyCardOpposite();
    setHandled(m, handledBefore, kStatusIn);
    return;
  }
  CA_prompt_hide();
  m->badCard.store(0);
  if (CAManager_smartcard_notify_try(0, m->atr, 0) != 0)
    CA_LOG(3, "[MODCA][BASESMC][CAManager_smartcard_task] --- TAVRIX_CARD_IN error!\n");
  camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_CARD_IN, 0);
  CA_LOG(6, "[MODCA][WIDGETSMC][CAManager_smartcard_task] Card In Done, Duration:%d\n", ca::nowMs() - begin);
  setHandled(m, handledBefore, kStatusIn);
}

void cardOut(CAManager *m, int handledBefore, int begin) {
  dvbCardMessage(0);
  camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_CARD_OUT, 0);
  CAManager_smartcard_notify_try(0, m->atr, 1);
  if (g_caManagerSteps.descramblerFlush) {
    g_caManagerSteps.descramblerFlush(1);
    g_caManagerSteps.descramblerFlush(2);
  }
  if (m->badCard.load() && handledBefore == kStatusIn && scrambledService(m)) {
    CA_prompt_show(104, nullptr, 0);
    CA_LOG(6, "[CAManager_smartcard_task]bad card!\n");
  }
  if (kCaBuiltInKernels > 1 && scrambledService(m) && m->cardCaType.load() == 0 && m->lastCardCaType.load() == 0 &&
      m->cardStatus.load() != kStatusIn) {
    CA_prompt_show(104, nullptr, 0);
    CA_LOG(6, "[CAManager_smartcard_task]boot no card, this is encrypt service!\n");
  }
  CA_LOG(6, "[MODCA][WIDGETSMC][CAManager_smartcard_task] Card Out Done, Duration:%d, open_flag:%d, EcmPid:%d\n",
         ca::nowMs() - begin, m->serviceOpen.load(), m->firstEcmPid.load());
  setHandled(m, handledBefore, kStatusOut);
}

// One pass of the task: acts on a status the task has not handled yet.
void pass(CAManager *m) {
  if (!m->cardOpen.load()) return;
  const int status = m->cardStatus.load();
  const int handled = m->handledCardStatus.load();
  if (status == handled || (status != kStatusIn && status != kStatusOut)) return;
  const int begin = ca::nowMs();
  m->cardCaType.store(0);
  if (status == kStatusIn)
    cardIn(m, handled, begin);
  else
    cardOut(m, handled, begin);
}

void task(void *) {
  {
    ca::ManagerUse m;
    if (!m) return;
    m->cardStatus.store(kStatusUnknown);
    m->handledCardStatus.store(kStatusUnknown);
    m->cardCaType.store(0);
    m->taskRunning.store(1);
  }
  for (;;) {
    {
      ca::ManagerUse m;
      if (!m || !m->taskRunning.load()) break;
      pass(m.get());
    }
    sdk_os_sem_wait(g_wake, kPollMs);
  }
}

int statusNotify(int slot, int status) { return CAManager_smartcard_notify(slot, status); }

}  // namespace

extern "C" int CAManager_smartcard_new(void) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (m->smartCardTask) return 0;
  if (!g_wake) g_wake = sdk_os_sem_create("smcw", 0, 0);
  m->taskRunning.store(0);
  m->smartCardTask = sdk_os_thread_create("smct", task, nullptr, 16, 8192);
  if (!m->smartCardTask) {
    CA_LOG(3, "[MODCA][BASESMC][CAManager_smartcard_new] error!\n");
    return 0;
  }
  for (int waited = 0; !m->taskRunning.load() && waited < kStartWaitMs; waited += kStartStepMs)
    sdk_os_sleep(kStartStepMs);
  CAManager_smartcard_open();
  // The first status is handled before start-up goes on, so that pages started next see the
  // card as it is (a card-in takes its reset and kernel offer; a card-out is quick).
  for (int waited = 0; waited < kFirstCardMs; waited += kStartStepMs) {
    const int status = m->cardStatus.load();
    if (status == kStatusUnknown || m->handledCardStatus.load() == status) break;
    sdk_os_sleep(kStartStepMs);
  }
  return 0;
}

extern "C" int CAManager_smartcard_destroy(void) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (void *thread = m->smartCardTask) {
    // The task ends after its current pass: it may be inside a kernel call or hold the flash
    // store's semaphore, so it is never killed but joined.
    m->taskRunning.store(0);
    if (g_wake) sdk_os_sem_post(g_wake);
    sdk_os_thread_destroy(thread);
    m->smartCardTask = nullptr;
  }
  CAManager_smartcard_close();
  if (g_wake) sdk_os_sem_destroy(g_wake);
  g_wake = nullptr;
  return 0;
}

extern "C" int CAManager_smartcard_open(void) {
  ca::ManagerUse m;
  if (!m || !m->smartCardTask) return -1;
  if (m->cardOpen.load()) {
    m->handledCardStatus.store(kStatusUnknown);
    return 0;
  }
  m->handledCardStatus.store(kStatusUnknown);
  m->cardStatus.store(kStatusUnknown);
  // Registered first: a change right after the open is not lost, and a notification that
  // arrives before the open's answer is newer than it.
  tavrix_porting_smartcard_set_notify(statusNotify, 0);
  const int result = tavrix_porting_smartcard_open(0);
  int unknown = kStatusUnknown;
  if (result == 1)
    m->cardStatus.compare_exchange_strong(unknown, kStatusOut);
  else if (result == 0 || result > 1)
    m->cardStatus.compare_exchange_strong(unknown, kStatusIn);
  else
    CA_LOG(3, "[MODCA][BASESMC][CAManager_smartcard_open] nRet:%d, TAVRIX_ERR:%d\n", result, -1);
  m->cardOpen.store(1);
  // The task acts on the open's status now, not at its next poll: start-up waits for it.
  if (g_wake) sdk_os_sem_post(g_wake);
  return 0;
}

extern "C" int CAManager_smartcard_close(void) {
  ca::ManagerUse m;
  if (!m) return 0;
  if (m->cardOpen.load()) {
    m->cardOpen.store(0);
    tavrix_porting_smartcard_close(0);
    tavrix_porting_smartcard_set_notify(nullptr, 0);
    m->cardStatus.store(kStatusUnknown);
    m->handledCardStatus.store(kStatusUnknown);
  }
  return 0;
}

// The porting layer's thread.
extern "C" int CAManager_smartcard_notify(int slot, int status) {
  ca::ManagerUse m;
  if (!m) return 0;
  int handled = m->handledCardStatus.load();
  // A change the task has not seen yet is reverted: the task must act on the card again.
  if (m->cardStatus.load() != handled && status == handled)
    m->handledCardStatus.compare_exchange_strong(handled, kStatusUnknown);
  m->cardStatus.store(status);
  CA_LOG(7, "[MODCA][BASESMC][CAManager_smartcard_notify] slot:%d, status:%d\n", slot, status);
  return 0;
}

extern "C" int CAManager_smartcard_notify_try(int slot, const uint8_t *atr, int outFlag) {
  ca::ManagerUse m;
  if (!m) return -1;
  const int begin = ca::nowMs();
  int accepted = 0;
  for (int index = 0; index <= kCaBuiltInKernels && index < CA_SMC_CHECKS; ++index) {
    int32_t caType = 0;
    int32_t forced = 0;
    {
      ca::FlashLock lock(m.get());
      const CaSmcCheck &entry = m->publicBlock.smcChecks[index];
      if (entry.used) caType = entry.caType;
      forced = m->publicBlock.forcedCaType;
    }
    if (forced != 0 && m->currentCaType.load() != CA_TYPE_CDCA) continue;
    const int result = g_caManagerSteps.cdcaScTransferTry
                           ? g_caManagerSteps.cdcaScTransferTry(0, index, caType, atr, outFlag)
                           : -1;
    if (!outFlag && result == 0) {
      accepted = CA_TYPE_CDCA;
      break;
    }
  }
  if (outFlag) return 0;
  if (!accepted) {
    int32_t forced = 0;
    {
      ca::FlashLock lock(m.get());
      forced = m->publicBlock.forcedCaType;
    }
    if (forced == 0) m->currentCaType.store(0);
    camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_CA_UNMATCHED, 0);
    CA_LOG(3, "[CAManager_smartcard_notify_try] failed, name:%d, time:%d\n", m->currentCaType.load(),
           ca::nowMs() - begin);
    return -1;
  }
  m->currentCaType.store(accepted);
  m->cardCaType.store(accepted);
  m->lastCardCaType.store(accepted);
  CAManager_smartcard_set_check_completed(accepted);
  CAManager_setCurrentName(1, accepted);
  camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_CA_MATCHED, 0);
  CA_LOG(6, "[MODCA][WIDGETSMC][CAManager_smartcard_notify_try]completed, name:%d, time:%d\n", accepted,
         ca::nowMs() - begin);
  (void)slot;
  return 0;
}

extern "C" int CAManager_smartcard_set_check_completed(int caType) {
  ca::ManagerUse m;
  if (!m) return -1;
  {
    ca::FlashLock lock(m.get());
    m->publicBlock.smcChecks[0].used = 1;
    m->publicBlock.smcChecks[0].caType = caType;
  }
  flushPublic(m.get());
  return 0;
}

extern "C" int CAManager_smartcard_fetch_index(int caType) {
  ca::ManagerUse m;
  if (!m) return -1;
  int index = -1;
  {
    ca::FlashLock lock(m.get());
    for (int i = 1; i < CA_SMC_CHECKS && index < 0; ++i) {
      const CaSmcCheck &entry = m->publicBlock.smcChecks[i];
      if (entry.used && entry.caType == caType) index = i;
    }
    if (index > 0) return index;
    index = idleIndex(m.get());
    if (index > 0) m->publicBlock.smcChecks[index] = {1, 0, caType};
  }
  if (index < 0) {
    CA_LOG(3, "[MODCA][BASESMC][CAManager_smartcard_get_idleIndex] No More Resoures, index:%d\n", index);
    CA_LOG(3, "[CAManager_smartcard_fetch_index] failed, index:%d, name:%d\n", index, caType);
    return -1;
  }
  flushPublic(m.get());
  return index;
}

extern "C" int CAManager_smartcard_get_idleIndex(void) {
  ca::ManagerUse m;
  if (!m) return -1;
  int index = -1;
  {
    ca::FlashLock lock(m.get());
    index = idleIndex(m.get());
  }
  if (index < 0) CA_LOG(3, "[MODCA][BASESMC][CAManager_smartcard_get_idleIndex] No More Resoures, index:%d\n", index);
  return index;
}

extern "C" int CAManager_smartcard_set_check_list(const int32_t caTypes[CA_SMC_CHECKS]) {
  ca::ManagerUse m;
  if (!m || !caTypes) return -1;
  {
    ca::FlashLock lock(m.get());
    for (int i = 1; i < CA_SMC_CHECKS; ++i)
      m->publicBlock.smcChecks[i] = {static_cast<uint16_t>(caTypes[i] != 0), 0, caTypes[i]};
  }
  flushPublic(m.get());
  return 0;
}

extern "C" int CAManager_smartcard_judge_badcard(CAManager *m) {
  if (!m) return -1;
  const bool bad = m->badCard.load() != 0;
  const bool cardIn = m->cardStatus.load() == kStatusIn;
  const bool noType = m->cardCaType.load() == 0 && m->lastCardCaType.load() == 0;
  if (scrambledService(m)) {
    if (bad) {
      CA_prompt_show(102, nullptr, 0);
    } else if (noType && !cardIn) {
      if (kCaBuiltInKernels > 1) {
        CA_prompt_show(104, nullptr, 0);
        CA_LOG(6, "[CAManager_smartcard_judge_badcard]boot no card, this is encrypt service!\n");
      }
    }
  }
  CA_LOG(7,
         "[CAManager_smartcard_judge_badcard] open_flag:%d, breset:%d, EcmPid:0x%x, (card)name:%d, "
         "(card)last_name:%d, card_status:%d[0:in, 1:out, 2:error]\n",
         m->serviceOpen.load(), m->badCard.load(), m->firstEcmPid.load(), m->cardCaType.load(), m->lastCardCaType.load(),
         m->cardStatus.load());
  return 0;
}

extern "C" int CAManager_smartcard_atr_parse(const uint8_t *atr, int *length) {
  if (!atr || !length) return -1;
  const uint8_t t0 = atr[1];
  int count = 2 + std::popcount(static_cast<unsigned>(t0 & 0xF0));
  int protocol = 0;
  if (t0 & 0x80) {
    const uint8_t td1 = atr[2 + std::popcount(static_cast<unsigned>(t0 & 0x70))];
    const int low = td1 & 0x0F;
    protocol = low == 1 || low == 14 ? low : 0;
    ++count;
  }
  count += t0 & 0x0F;
  *length = count;
  char hex[3 * 32 + 1] = {};
  for (int i = 0; i < count && i < 32; ++i) std::snprintf(hex + 3 * i, 4, "%02X ", atr[i]);
  CA_LOG(7, "[MODCA][WIDGETSMC][CAManager_smartcard_atr_parse] atr_len:%d, Protocol:%d, atr:%s\n", count, protocol,
         hex);
  return protocol;
}

extern "C" int CAManager_notifyCardOpposite(void) {
  CA_LOG(7, "[MODCA][WIDGETSMC][CAManager_notifyCardOpposite]ret:%d\n", 0);
  return 0;
}
