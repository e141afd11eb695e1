// The run's event store: a bounded queue of event words that the event wait (the MIDP
// layer's midp_getEvent, any thread) fills and the event natives read on the machine's
// thread. A reader finding it empty releases the kit lock and calls the run's event wait
// callback, which returns when it has stored something, timed out or seen a stop.

#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <mutex>

#include "kit_internal.h"

namespace kit {
namespace {

constexpr size_t kCapacity = 256;  // words

std::mutex gEventsMutex;
std::condition_variable gEventsChanged;
std::deque<int32_t> gWords;

int store(std::initializer_list<int32_t> words) {
  std::lock_guard hold(gEventsMutex);
  if (gWords.size() + words.size() > kCapacity) {
    KVM_LOG("[kvm] event store full: event of type %d dropped\n", static_cast<int>(*words.begin()));
    return -1;
  }
  gWords.insert(gWords.end(), words);
  gEventsChanged.notify_all();
  return 0;
}

}  // namespace

void wakeEventReaders() {
  std::lock_guard hold(gEventsMutex);
  gEventsChanged.notify_all();
}

}  // namespace kit

extern "C" {

int kvm_storeKeyEvent(int kind, int keyCode) { return kit::store({1, kind, keyCode}); }

int kvm_storeCommandEvent(int value) { return kit::store({3, value}); }

void kvm_clearEvents(void) {
  std::lock_guard hold(kit::gEventsMutex);
  kit::gWords.clear();
}

int kvm_readEventWord(KvmCall *call, int32_t *word) {
  for (;;) {
    if (kit::run().stopping.load()) {
      if (call) kit::raiseIfStopping(call);
      return -1;
    }
    {
      std::unique_lock hold(kit::gEventsMutex);
      if (!kit::gWords.empty()) {
        if (word) *word = kit::gWords.front();
        kit::gWords.pop_front();
        return 0;
      }
    }
    const int depth = kit::releaseAll();
    if (KvmEventWait wait = kit::run().eventWait.load()) {
      wait(1, 0, 0);
    } else {
      // No callback: wait for a store or a stop.
      std::unique_lock hold(kit::gEventsMutex);
      kit::gEventsChanged.wait(hold, [] { return !kit::gWords.empty() || kit::run().stopping.load(); });
    }
    kit::retake(depth);
  }
}

}  // extern "C"
