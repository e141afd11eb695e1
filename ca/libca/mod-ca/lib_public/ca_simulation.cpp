// The CAS simulation: while the test mode is on, letter keys become simulation messages that
// the thread "CAST" carries out by showing and hiding CA widgets, filling a simulated IPPV
// offer or posting a CA event. The producer (the SI thread's tick) only queues.
#include "ca_simulation.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <iterator>

#include "ca_events.h"
#include "ca_internal.h"
#include "ca_module.h"
#include "ca_widget.h"
#include "mc_thread.h"
#include "sdk_os.h"

namespace {

// One place in the ring stays empty, because equal read and write indexes mean an empty queue; so
// at most seven messages can wait.
constexpr int kQueue = 8;
constexpr int kMailLimit = 5;
constexpr int kFirstPrompt = 102;
constexpr char kTestCard[] = "12345678";
constexpr char kTestCardId[] = "123456789";

struct KeyRow {
  int key;
  int message;
};
// The keys are the codes of capital letters: 65 is A and gives message 1. I, K, L, M, O, P and U
// have no row. Message numbers must not be 0, which CAS_Simulation_Test takes as no match.
constexpr KeyRow kKeys[] = {
    {65, 1},  {66, 10}, {67, 6},  {68, 5},  {69, 17}, {70, 7},  {71, 9},  {72, 12}, {74, 19}, {78, 13},
    {81, 11}, {82, 18}, {83, 3},  {84, 14}, {86, 8},  {87, 15}, {88, 4},  {89, 16}, {90, 2},
};
static_assert(std::size(kKeys) == 19);

void *g_wake = nullptr;   // "CASS": one post per queued message, one to stop
void *g_ended = nullptr;  // "CAET": posted by the thread at its end
McThread g_thread = nullptr;
std::atomic<bool> g_running{false};
std::atomic<int> g_queue[kQueue];
std::atomic<int> g_read{0};   // changed only by the thread
std::atomic<int> g_write{0};  // changed only by the producer
std::atomic<int> g_testMode{0};
std::atomic<int> g_mailCount{0};
std::atomic<int> g_progress{0};
std::atomic<int> g_promptCode{kFirstPrompt};

// The simulated IPPV (type 1) or IPPT (type 2) offer in the current-IPPV record.
void fillOffer(int type) {
  ca::ManagerUse m;
  if (!m) return;
  CAIppvProgram &p = m->currentIppv;
  // Clearing the record first keeps fields of an earlier offer from surviving; otherwise the
  // duration of a type 2 offer would still stand in a later type 1 offer.
  p = CAIppvProgram{};
  p.type = static_cast<uint8_t>(type);
  p.operatorId = 321;
  p.productId = 456789;
  p.ecmPid = 123;
  p.walletId = 123;
  p.priceCount = CA_IPPV_PRICES;
  for (int i = 0; i < CA_IPPV_PRICES; ++i) {
    p.prices[i].id = static_cast<uint16_t>(i);
    snprintf(p.prices[i].value, sizeof p.prices[i].value, "%d", i + 12);
    snprintf(p.prices[i].type, sizeof p.prices[i].type, "%d", i % 2);
  }
  if (type == 2) {
    snprintf(p.duration, sizeof p.duration, "%d", 20);
    snprintf(p.IPPType, sizeof p.IPPType, "IPPT");
  } else {
    snprintf(p.expiredDate, sizeof p.expiredDate, "%d/%d/%d", 2010, 1, 7);
    snprintf(p.IPPType, sizeof p.IPPType, "IPPV");
  }
}

void carryOut(int message) {
  char text[64];
  switch (message) {
    case 1:
      // The first five messages show mail with argument 1 and raise the count to 5; from the sixth
      // on the argument is 2, until the count is reset by switching the test mode off.
      if (g_mailCount.load() < kMailLimit) {
        CA_mail_show(1, 0);
        const int count = ++g_mailCount;
        CA_LOG(7, "[MODCA][CAS_Simu]cas_mail_index :%d\n", count);
      } else {
        CA_mail_show(2, 0);
      }
      break;
    case 2: CA_mail_hide(7); break;
    case 3:
      snprintf(text, sizeof text, "OSD up --%s", kTestCard);
      CA_OSD_show(1, 0, text, 100);
      break;
    case 4: CA_OSD_hide(1); break;
    case 5:
      snprintf(text, sizeof text, "OSD down --%s", kTestCard);
      CA_OSD_show(2, 0, text, 100);
      break;
    case 6: CA_OSD_hide(2); break;
    case 7: CA_cardid_show(kTestCardId, 0, 24, 68); break;
    case 8: CA_cardid_hide(); break;
    case 9: CA_disentitle_show(1, 0); break;
    case 10: CA_disentitle_hide(3); break;
    case 11: {
      const int progress = g_progress.load();
      // Each message advances the strip by 10, from 0 to 100. The twelfth finds 110 and hides it,
      // and the value then stays at 110 until the test mode is switched off.
      if (progress <= 100) {
        CA_progressStrip_show(progress, "Hello", "");
        g_progress = progress + 10;
      } else {
        CA_progressStrip_hide();
      }
      break;
    }
    // The code used is the one before the increment: 102 first, then 103, with no upper bound
    // here.
    case 12: CA_prompt_show(g_promptCode++, nullptr, 0); break;
    case 13:
    case 18: CA_prompt_hide(); break;
    case 14: CA_prompt_show(138, nullptr, 0); break;
    case 15:
    case 16:
      fillOffer(message == 15 ? 1 : 2);
      CA_prompt_show(201, nullptr, 0);
      break;
    case 17: CA_prompt_show(104, nullptr, 0); break;
    case 19:
      camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_TEST_NOTICE, 0);
      CA_LOG(7, "[MODCA][CAS_Simulation_Func]No match msg!!!\n");
      break;
    default: CA_LOG(7, "[MODCA][CAS_Simulation_Func]No match msg!!!\n"); break;
  }
}

void simulationThread(void *) {
  {
    // The inner block ends this use of the manager before the loop, so it is not held while the
    // thread waits. The early return still posts g_ended, since CAS_Simulation_Exit waits for it.
    ca::ManagerUse m;
    if (!m) {
      sdk_os_sem_post(g_ended);
      return;
    }
  }
  while (g_running.load()) {
    CA_LOG(7, "[MODCA][CAS_Simulation_Func]start wait.\n");
    sdk_os_sem_wait(g_wake, -1);
    // Tested again after the wait, because the stop post wakes the thread too; messages still
    // queued at that point are not carried out.
    if (!g_running.load()) break;
    const int read = g_read.load();
    if (read == g_write.load()) continue;
    const int message = g_queue[read].load();
    // The place is freed before the message is carried out, so a slow widget call does not keep it
    // occupied.
    g_read = (read + 1) % kQueue;
    carryOut(message);
  }
  sdk_os_sem_post(g_ended);
}

}  // namespace

extern "C" int CAS_Simulation_Init(void) {
  if (g_thread) return 0;
  g_read = 0;
  g_write = 0;
  g_testMode = 0;
  g_mailCount = 0;
  g_progress = 0;
  g_promptCode = kFirstPrompt;
  g_wake = sdk_os_sem_create("CASS", 0, 0);
  g_ended = sdk_os_sem_create("CAET", 0, 0);
  // Set before the thread is created, because a thread that found it false would leave its loop at
  // once.
  g_running = true;
  g_thread = McThread_create("CAST", 16, 1024, simulationThread, nullptr);
  if (!g_thread) g_running = false;
  CA_LOG(6, "[MODCA][CAS_Simulation_Init].\n");
  return 0;
}

extern "C" int CAS_Simulation_Exit(void) {
  if (g_thread) {
    // The flag must fall before the post, so that the woken thread sees it and ends. The
    // semaphores are destroyed only after the join, as the thread uses both.
    g_running = false;
    sdk_os_sem_post(g_wake);
    sdk_os_sem_wait(g_ended, -1);
    McThread_join(g_thread, -1);
    McThread_destroy(g_thread);
    g_thread = nullptr;
  }
  if (g_wake) sdk_os_sem_destroy(g_wake);
  if (g_ended) sdk_os_sem_destroy(g_ended);
  g_wake = nullptr;
  g_ended = nullptr;
  CA_LOG(6, "[MODCA][CAS_Simulation_Exit].\n");
  return 0;
}

// Runs on the producer's side and does not look at the test mode itself. The type goes only to the
// log, and the result is 0 whether the message was queued, dropped or unknown.
extern "C" int CAS_Simulation_Test(int type, int key, int ignored) {
  (void)ignored;
  int message = 0;
  for (const KeyRow &row : kKeys)
    if (row.key == key) message = row.message;
  if (message == 0 || !g_wake) return 0;
  const int write = g_write.load();
  const int next = (write + 1) % kQueue;
  // With read at 0 and write at 7, next wraps to 0 and the message is dropped.
  if (next == g_read.load()) return 0;  // full: dropped
  // The message is stored before the write index moves, so a thread that sees the new index also
  // finds the message in its place.
  g_queue[write] = message;
  g_write = next;
  sdk_os_sem_post(g_wake);
  CA_LOG(7, "[MODCA][CAS_Simulation_Test]msg:%d, Msg:0x%x, p1:0x%x.\n", type, message, key);
  return 0;
}

extern "C" int CAS_Simulation_testMode(void) { return g_testMode.load(); }

// Toggles the mode and returns the new value. Switching off hides the widgets directly on the
// caller's thread, not through the queue, and restarts the mail, progress and prompt sequences.
extern "C" int CAS_Simulation_switch(void) {
  const int on = g_testMode.load() ? 0 : 1;
  g_testMode = on;
  if (!on) {
    CA_prompt_hide();
    CA_progressStrip_hide();
    CA_disentitle_hide(1);
    CA_cardid_hide();
    CA_OSD_hide(1);
    CA_OSD_hide(2);
    CA_mail_hide(1);
    g_mailCount = 0;
    g_progress = 0;
    g_promptCode = kFirstPrompt;
  }
  CA_LOG(6, "[MODCA][CAS_Simulation_switch] test mode:%d\n", on);
  return on;
}
