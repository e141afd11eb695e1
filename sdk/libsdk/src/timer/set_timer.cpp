// The SetTimer manager: 32 numbered timers counted in seconds, ticked by one SDK timer.
#include <mutex>

#include "common/sdk_lib_log.h"
#include "mc_mem.h"
#include "sdk_timer.h"

namespace {

constexpr int kSlots = 32;

struct SlotRecord {
  int64_t last;  // ms of the last firing or arming
  float interval;
  int repeat;    // remaining; -1 without end
  uintptr_t user;
  SetTimerCallback callback;
  int eventId;   // kept when the slot is freed, so a reuse gets a new id
  bool deleteMark;
  unsigned armings;  // counts every arming, so a tick can tell a re-arm made by a callback
};

struct Slot {
  SlotRecord *record = nullptr;
  bool inUse = false;
};

struct Manager {
  std::recursive_mutex lock;
  bool created = false;
  SdkTimer *timer = nullptr;
  Slot slots[kSlots];
  int inUse = 0;
};

// The manager lives for the process; `created` says whether it is set up. Keeping the
// lock outside the set-up means a tick racing a finalize never touches freed memory.
Manager &manager() {
  static Manager m;
  return m;
}

void tick(void *);

void freeSlot(Manager &m, Slot &slot) {
  slot.record->deleteMark = false;
  slot.record->callback = nullptr;
  slot.inUse = false;
  --m.inUse;
}

void tick(void *) {
  Manager &m = manager();
  std::unique_lock hold(m.lock);
  if (!m.created || m.inUse == 0) return;
  for (int i = 0; i < kSlots && m.created; ++i) {
    Slot &slot = m.slots[i];
    if (!slot.inUse) continue;
    SlotRecord &r = *slot.record;
    if (r.deleteMark) {
      freeSlot(m, slot);
      continue;
    }
    const int64_t now = sdk_time_getMs();
    if (static_cast<float>(now - r.last) < r.interval) continue;
    const SetTimerCallback callback = r.callback;
    const uintptr_t user = r.user;
    const int id = r.eventId;
    const unsigned armings = r.armings;
    hold.unlock();
    callback(user, 0, static_cast<uintptr_t>(id), static_cast<uint32_t>(now));
    hold.lock();
    // The callback may have killed, re-armed or reused the slot, or finalized the manager.
    if (!m.created || !slot.inUse || r.eventId != id || r.armings != armings) continue;
    if (r.repeat >= 0) {
      if (r.repeat > 0) --r.repeat;
      if (r.repeat == 0) r.deleteMark = true;
    }
    r.last = now;
  }
  if (m.created && m.inUse == 0 && m.timer != nullptr) {
    sdk_timer_destroy(m.timer);
    m.timer = nullptr;
  }
}

}  // namespace

extern "C" {

int SetTimerManager_initialize(void) {
  LIBSDK_LOG(7, "[SetTimer] Call SetTimerManager_initialize.\n");
  Manager &m = manager();
  std::lock_guard hold(m.lock);
  m.created = true;
  return 1;
}

int SetTimerManager_start(void) { return 1; }

int SetTimerManager_stop(void) {
  Manager &m = manager();
  std::lock_guard hold(m.lock);
  if (m.timer != nullptr) {
    sdk_timer_destroy(m.timer);
    m.timer = nullptr;
  }
  return 1;
}

int SetTimerManager_finalize(void) {
  LIBSDK_LOG(7, "[SetTimer] Call SetTimerManager_finalize.\n");
  Manager &m = manager();
  {
    std::lock_guard hold(m.lock);
    if (m.timer != nullptr) {
      sdk_timer_destroy(m.timer);
      m.timer = nullptr;
    }
    for (Slot &slot : m.slots) {
      McMem_free(slot.record, __FILE__, __LINE__);
      slot = Slot{};
    }
    m.inUse = 0;
    m.created = false;
  }
  LIBSDK_LOG(7, "[SetTimer] Call SetTimerManager_delete out.\n");
  return 1;
}

int uvo_set_timer(float elapseSeconds, const SetTimerRequest *request) {
  Manager &m = manager();
  if (request == nullptr || request->callback == nullptr) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  std::lock_guard hold(m.lock);
  if (!m.created) return -1;
  const float interval = elapseSeconds * 1000.0f;
  const int repeat = request->repeat == 0 ? 1 : request->repeat;
  const int64_t now = sdk_time_getMs();
  int id = -1;
  if (!request->alwaysNew) {
    for (Slot &slot : m.slots) {
      if (!slot.inUse || slot.record->callback != request->callback) continue;
      SlotRecord &r = *slot.record;
      r.last = now;
      r.interval = interval;
      r.repeat = repeat;
      r.user = request->user;
      r.deleteMark = false;
      ++r.armings;
      id = r.eventId;
      break;
    }
  }
  if (id < 0) {
    int index = 0;
    while (index < kSlots && m.slots[index].inUse) ++index;
    if (index == kSlots) {
      sdk_printf("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
      sdk_printf("[SetTimer] Warning, Not useable Timer!\n");
      return -1;
    }
    Slot &slot = m.slots[index];
    if (slot.record == nullptr) {
      slot.record = static_cast<SlotRecord *>(McMem_calloc(1, sizeof(SlotRecord), __FILE__, __LINE__));
      if (slot.record == nullptr) {
        LIBSDK_FAILED_RETURN();
        return -1;
      }
    }
    SlotRecord &r = *slot.record;
    r.last = now;
    r.interval = interval;
    r.repeat = repeat;
    r.user = request->user;
    r.callback = request->callback;
    r.deleteMark = false;
    ++r.armings;
    r.eventId = r.eventId == 0 ? index + 1 : r.eventId + kSlots;
    slot.inUse = true;
    ++m.inUse;
    id = r.eventId;
    LIBSDK_LOG(7, "[SetTimer] Reg Event id is %d, elapse=%d(s). time=%u\n", id,
               static_cast<int>(elapseSeconds), static_cast<unsigned>(now));
  }
  if (m.timer == nullptr) {
    SdkTimer *timer = sdk_timer_create(100, -1, tick, nullptr);
    if (timer != SDK_TIMER_INVALID) m.timer = timer;
  }
  return id;
}

int uvo_kill_timer(int eventId) {
  const int slotIndex = eventId >= 1 ? (eventId - 1) % kSlots : -1;
  LIBSDK_LOG(7, "[SetTimer] Call uvo_kill_timer, event_id=%d, real_id=%d.\n", eventId, slotIndex);
  Manager &m = manager();
  std::lock_guard hold(m.lock);
  if (!m.created || slotIndex < 0) return -1;
  Slot &slot = m.slots[slotIndex];
  if (!slot.inUse || slot.record->eventId != eventId) return -1;
  slot.record->deleteMark = true;
  return 0;
}

}  // extern "C"
