// The MIDP entry points: the port's state and event queue, the hand-over of a suite to the
// Java machine, and the machine's event wait.

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "kvm_start.h"
#include "mfile.h"
#include "midp_entry.h"
#include "midp_lcdui.h"
#include "midp_menu.h"
#include "midp_properties.h"
#include "pcsl_file.h"
#include "pcsl_font.h"
#include "pcsl_graphics.h"
#include "pcsl_queue.h"
#include "pcsl_thread.h"
#include "sdk_ini.h"
#include "sdk_print.h"

// Brings the port up from a start record, lets the Java machine run on it and takes it down again;
// the expected order is midp_initalize, midp_start, midp_stop, midp_finalize. Host keys enter
// through midp_procEvent as queue messages, and the machine takes them out through midp_getEvent,
// which it receives as a callback in gArgs. A pressed key is offered to the popup, then to the
// menu, and becomes a Java key event when neither takes it. A stop travels through the same queue,
// so the machine ends from its own wait. gState records the phase and gQueueMutex guards the
// queue's lifetime on the host's side.
#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace {

constexpr int kQueueCapacity = 3;
// The size includes the terminator, so a class name of 255 characters fits and one of 256 makes
// midp_initalize fail.
constexpr int kClassNameSize = 256;
// Launch-state slots handed to Main.restoreCommandState.
constexpr int kSlotNextCommand = 3;
constexpr int kSlotSuiteStorageName = 6;
constexpr int kSlotDescriptorName = 9;
constexpr int kSlotMidletClassName = 12;
constexpr const char *kSuiteStorageName = "#Karvel%0020#Dromquil_#Ridezer";

// Written by the machine's thread and by the host's (midp_stop) and polled by midp_finalize.
std::atomic<int> gState{MIDP_STATE_NONE};
std::atomic<PcslQueue *> gQueue{nullptr};
// Serialises midp_stop against midp_finalize's release of the queue.
std::mutex gQueueMutex;

KvmStartArgs gArgs{};
// The launch state is handed this buffer's address as an integer, which is why the name has static
// storage instead of living in midp_initalize.
char gClassName[kClassNameSize];
MidpFontPixel gFontPixel{};

// The first argument 1 marks a press; the release in handleMessage passes 2.
void storePressed(int code) { kvm_storeKeyEvent(1, code); }

// Turns one queue message into Java events. The menu mutex is held over the whole dispatch, so
// popup and menu state cannot change between the two offers; the handlers lock it again, which
// works because it is recursive.
void handleMessage(const PcslMsg &msg) {
  std::lock_guard hold(midp::menuMutex());
  int out = 0;
  if (msg.type == PCSL_MSG_KEY_PRESSED) {
    // A nonzero result means the popup took the key, and out then holds a key code for Java or
    // kConsumed. With the popup open, -2 only moves the highlight, while -7 closes it and reaches
    // Java as -5.
    if (midp_handlePopupKey(msg.p1, &out)) {
      if (out != midp::kConsumed) storePressed(out);
    } else if (midp_handleMenuKey(msg.p1, &out)) {
      // Here out is a command and not a key: an id from the list, or kOpenMenu or kCloseMenu when
      // a soft key toggled the menu.
      if (out != midp::kConsumed) kvm_storeCommandEvent(out);
    } else {
      storePressed(msg.p1);
    }
  } else if (msg.type == PCSL_MSG_KEY_RELEASED) {
    // Releases are not offered to the popup or menu, so Java gets the release even of a key whose
    // press was consumed.
    kvm_storeKeyEvent(2, msg.p1);
  }
}

}  // namespace

extern "C" {

int midp_state(void) { return gState.load(); }

// Returns 0, or -1 when the queue cannot be created or the descriptor yields no class name. Both
// failures come before any shared state but gClassName is touched, and the new queue is destroyed
// on the second.
int midp_initalize(const MidpStartRecord *record) {
  KVM_LOG("[JavaEngine][midp] midp_initalize ....\n");
  PcslQueue *queue = pcsl_queue_create(kQueueCapacity);
  if (queue == nullptr) {
    KVM_LOG("[JavaEngine][midp] midp_initalize fail, reason is pcsl_queue_create fail\n");
    return -1;
  }
  if (record == nullptr ||
      midp_getMidletClassName(record->jad, record->jadLength, gClassName, kClassNameSize) != 0) {
    KVM_LOG("[JavaEngine][midp] midp_initalize fail, reason is midp_getMidletClassName fail\n");
    pcsl_queue_destroy(queue);
    return -1;
  }
  {
    std::lock_guard hold(gQueueMutex);
    gQueue.store(queue);
  }
  // The machine starts in the fixed Main class; the suite's own class reaches it through the
  // launch-state slots set below. The jar is passed on as the record gives it, so it must still be
  // valid when midp_start runs.
  gArgs = KvmStartArgs{"com.sun.midp.main.Main", record->heapSize, record->jar, record->jarLength, 0, nullptr,
                       midp_getEvent};
  gFontPixel = record->fontPixel;
  mfile_setJad(record->jad, record->jadLength);
  midp_setCommandState(kSlotNextCommand, 8);
  midp_setCommandState(kSlotSuiteStorageName, reinterpret_cast<intptr_t>(kSuiteStorageName));
  midp_setCommandState(kSlotDescriptorName, reinterpret_cast<intptr_t>("suite.jad"));
  midp_setCommandState(kSlotMidletClassName, reinterpret_cast<intptr_t>(gClassName));
  // The file layer, storage roots and code converter start here as well. After three starts the
  // provider table is full and the roots already registered stay in use.
  pcsl_file_startPort();
  pcsl_graphics_initialize();
  midp_addNatives();
  const MidpScreen screen{record->surface, 0, 0, record->width, record->height, record->owner, record->refresh, 0, 0,
                          {}};
  midp_screen_initialize(&screen);
  midp_screen_setFontPixel(&gFontPixel);
  pcsl_font_initialize(gFontPixel.first, gFontPixel.small, gFontPixel.medium, gFontPixel.large,
                       gFontPixel.defaultSize);
  // Has to follow the font layer, because the menu takes its row height from the default font's
  // metrics.
  midp_initMenu();
  midp_initializeKeyMap(sdk_ini_getString("kvm-key-map"), 1);
  // Set last, so a host polling midp_state sees INITIALIZED only after every step above has run.
  gState.store(MIDP_STATE_INITIALIZED);
  return 0;
}

int midp_start(void) {
  KVM_LOG("[JavaEngine][midp] midp_start \n");
  int state = MIDP_STATE_INITIALIZED;
  // A stop before the start keeps its state; its message ends the run at the first wait.
  gState.compare_exchange_strong(state, MIDP_STATE_STARTED);
  return kvm_start(&gArgs);
}

// Returns 0 in every case, also when there is no queue or the type is neither a press nor a
// release; such events are dropped.
int midp_procEvent(int type, int code, int p2) {
  // Held from the load to the send, so midp_finalize cannot destroy the queue in between.
  std::lock_guard hold(gQueueMutex);
  PcslQueue *queue = gQueue.load();
  const PcslMsg msg{type, code, p2};
  if (type == PCSL_MSG_KEY_RELEASED && p2 == -2) {
    KVM_LOG("[j2me][midp_procEvent] type[%d],code[%d],p2[%d]\n", type, code, p2);
    if (queue) pcsl_queue_sengMsgSpecial(queue, &msg);
    return 0;
  }
  KVM_LOG("[JavaEngine][midp] midp_procEvent (%d/%d/%d) %lld\n", type, code, p2,
          static_cast<long long>(sdk_time_getMs()));
  if (queue && (type == PCSL_MSG_KEY_PRESSED || type == PCSL_MSG_KEY_RELEASED)) pcsl_queue_sendMsg(queue, &msg);
  return 0;
}

int midp_stop(void) {
  KVM_LOG("[midp] to midp_stop state=%d\n", gState.load());
  int state = gState.load();
  // A failed exchange reloads state, so the check is repeated on the fresh value, and a call that
  // finds STOPPED or a later state changes nothing.
  do {
    if (state >= MIDP_STATE_STOPPED) return 0;
  } while (!gState.compare_exchange_weak(state, MIDP_STATE_STOPPING));
  {
    std::lock_guard hold(gQueueMutex);
    if (PcslQueue *queue = gQueue.load()) {
      // Waiting keys are dropped first, so the stop message does not have to queue behind them in
      // a queue of three.
      pcsl_queue_clear(queue);
      const PcslMsg stop{PCSL_MSG_STOP, 0, 0};
      pcsl_queue_sendMsg(queue, &stop);
      KVM_LOG("[midp] sendMsg stop\n");
    }
  }
  // Leaving STOPPING only after the message is sent is what lets a waiting midp_finalize go on to
  // release the queue.
  gState.store(MIDP_STATE_STOPPED);
  KVM_LOG("[midp] midp_stop state=%d ok\n", gState.load());
  return 0;
}

int midp_finalize(void) {
  KVM_LOG("[midp] midp_finalize in state=%d\n", gState.load());
  while (gState.load() == MIDP_STATE_STOPPING) {
    KVM_LOG("[midp] midp_finalize sleep 10ms\n");
    pcsl_thread_sleep(10);
  }
  gState.store(MIDP_STATE_FINALIZED);
  {
    std::lock_guard hold(gQueueMutex);
    // The pointer is swapped for null before the destroy, so later calls of midp_procEvent and
    // midp_getEvent find no queue and return 0.
    if (PcslQueue *queue = gQueue.exchange(nullptr)) pcsl_queue_destroy(queue);
  }
  midp_resetMenu();
  mfile_clearJad();
  midp_screen_finalize();
  midp_clearCommandState();
  midp_freeKeyMaps();
  // The file layer, storage roots and code converter stop here as well.
  pcsl_file_stopPort();
  pcsl_graphics_finalize();
  gArgs = KvmStartArgs{};
  KVM_LOG("[midp] midp_finalize out state=%d\n", gState.load());
  return 0;
}

// The machine's wait for one message. It returns 1 only for a stop; a timeout, an absent queue and
// a handled key all give 0.
int midp_getEvent(int forever, uint32_t timeoutLow, uint32_t timeoutHigh) {
  PcslQueue *queue = gQueue.load();
  if (queue == nullptr) return 0;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  const int64_t timeout =
      forever ? INT64_MAX : static_cast<int64_t>(static_cast<uint64_t>(timeoutHigh) << 32 | timeoutLow);
  PcslMsg msg{};
  if (pcsl_queue_getMsg(queue, &msg, timeout) != 0) return 0;
  if (msg.type == PCSL_MSG_STOP) {
    KVM_LOG("[j2me][midp] do stop  time=[%lld]\n", static_cast<long long>(sdk_time_getMs()));
    kvm_stop();
    return 1;
  }
  handleMessage(msg);
  return 0;
}

}  // extern "C"
