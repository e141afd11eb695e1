// The string queue for page events (see string_queue.h): 128 slots under one mutex.
#include "string_queue.h"

#include <cstdint>
#include <cstring>

#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"
#include "mc_thread.h"

namespace {

// Hands texts from one place to another as small integer ids: tavrix_string_to_id copies a text
// into a free slot and returns its id, and the receiver trades the id for the text once with
// tavrix_get_string_by_id, or the entry is withdrawn with tavrix_clear_string_by_id. The three
// find the shared queue through the SI engine's local property and work under its mutex.
// StringQueue_install puts the create and delete functions into the SI parts table and the storing
// function into late slot 45.
constexpr int kSlots = 128;
constexpr uint32_t kInUse = 1;
constexpr int kQueueProperty = 8;  // the SI engine's local property holding the queue

// The in-use flag alone decides whether a slot is free; a free slot may still own a text from an
// earlier fetch.
struct Slot {
  int32_t message;
  int32_t id;  // slot index + 1 while it holds a text, 0 after a clear
  uint32_t flags;
  char *text;  // the queue's own copy, kept after a fetch until reused or cleared
};

}  // namespace

struct TavrixStringQueue {
  Slot slots[kSlots];
  // Where the next search starts, 0 to 127. It moves on past each slot looked at, so a slot just
  // freed is not the first to be reused.
  int32_t next;
  McMutex lock;
};

namespace {

// Gives null when there is no SI manager or the property cannot be read; the callers then answer
// 0.
TavrixStringQueue *theQueue() {
  void *queue = nullptr;
  DvbSiManager *si = DvbSiManager_getHandle();
  if (!si || DvbSiManager_getLocalProp(si, kQueueProperty, &queue) != 0) return nullptr;
  return static_cast<TavrixStringQueue *>(queue);
}

// Holds the mutex for a scope, so that each early return releases it. The queue must not be null.
class Locked {
 public:
  explicit Locked(TavrixStringQueue *q) : q_(q) { McMutex_lock(&q_->lock); }
  ~Locked() { McMutex_unlock(&q_->lock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  TavrixStringQueue *q_;
};

// The copy includes the closing zero. The text must not be null; a failed allocation gives null.
char *copyOf(const char *text) {
  const size_t n = std::strlen(text);
  auto *copy = static_cast<char *>(DVBC_MALLOC(n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

void *queueNew() { return tavrix_string_queue_new(); }
void queueDelete(void *queue) { tavrix_string_queue_delete(static_cast<TavrixStringQueue *>(queue)); }

uintptr_t lateStringToId(uintptr_t message, uintptr_t text, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(
      static_cast<intptr_t>(tavrix_string_to_id(static_cast<int>(message), reinterpret_cast<const char *>(text))));
}

DvbSiPartsNeighbour g_parts{};
const DvbSiPartsNeighbour *g_previous = nullptr;  // the table the copy was made of

}  // namespace

// The zeroed memory is the valid empty state: no slot in use, no texts, the search starting at 0.
extern "C" TavrixStringQueue *tavrix_string_queue_new(void) {
  auto *q = static_cast<TavrixStringQueue *>(DVBC_CALLOC(1, sizeof(TavrixStringQueue)));
  if (!q) return nullptr;
  McMutex_init(&q->lock);
  return q;
}

// Takes no lock, since it destroys the mutex itself; no other thread may still be using the queue.
extern "C" int tavrix_string_queue_delete(TavrixStringQueue *q) {
  if (!q) return 0;
  for (Slot &slot : q->slots) DVBC_FREE(slot.text);
  McMutex_destroy(&q->lock);
  DVBC_FREE(q);
  return 1;
}

extern "C" int tavrix_string_to_id(int message, const char *text) {
  TavrixStringQueue *q = theQueue();
  if (!q) {
    DVBC_LOG("[tavrix_string_to_id] me == NULL return!\n");
    return 0;
  }
  if (!text) return 0;
  Locked guard(q);
  // Looks at each slot at most once; with all 128 in use the result is 0, which is no valid id.
  // From next = 127, a free slot gives id 128 and the search wraps to 0.
  for (int probe = 0; probe < kSlots; ++probe) {
    const int pos = q->next;
    q->next = (q->next + 1) % kSlots;
    Slot &slot = q->slots[pos];
    if (slot.flags & kInUse) continue;
    // Copied before the old text is freed, so a failed allocation leaves the slot as it was.
    char *copy = copyOf(text);
    if (!copy) return 0;
    DVBC_FREE(slot.text);
    slot.text = copy;
    slot.message = message;
    slot.id = pos + 1;
    slot.flags |= kInUse;
    DVBC_LOG("[tavrix_string_to_id]pos = %d msg = %d id = %d --str = %s\n", pos, message, slot.id, copy);
    return slot.id;
  }
  return 0;
}

extern "C" int tavrix_get_string_by_id(int id, char *buffer, int size) {
  if (id <= 0 || id > kSlots) return 0;
  TavrixStringQueue *q = theQueue();
  if (!q) return 0;
  Locked guard(q);
  Slot &slot = q->slots[id - 1];
  DVBC_LOG("[tavrix_get_string_by_id] id = %d flags = %u\n", id, static_cast<unsigned>(slot.flags));
  if (slot.id != id || !(slot.flags & kInUse)) return 0;
  // The id is spent here, before the size check, so repeating the call with the same id gives 0
  // until the slot is filled again.
  slot.flags &= ~kInUse;
  const size_t length = slot.text ? std::strlen(slot.text) : 0;
  // The closing zero needs room too: a text of 9 characters fits a size of 10 but not 9.
  if (!buffer || size <= 0 || length >= static_cast<size_t>(size)) {
    DVBC_LOG("[tavrix_get_string_by_id] buffer is not enough,string len = %d\n", static_cast<int>(length));
    return 0;
  }
  std::memcpy(buffer, slot.text ? slot.text : "", length + 1);
  return 1;
}

extern "C" int tavrix_clear_string_by_id(void *, int message, int id) {
  if (id <= 0 || id > kSlots) {
    DVBC_LOG("[tavrix_clear_string_by_id]msg = %d  id = %d \n", message, id);
    return 0;
  }
  TavrixStringQueue *q = theQueue();
  if (!q) return 0;
  Locked guard(q);
  Slot &slot = q->slots[id - 1];
  // The message must match as well, so an id whose slot now holds another message's text clears
  // nothing. After a fetch the flag is gone and this answers 0.
  if (!(slot.flags & kInUse) || slot.message != message || slot.id != id) return 0;
  slot.flags &= ~kInUse;
  slot.message = 0;
  slot.id = 0;
  DVBC_FREE(slot.text);
  slot.text = nullptr;
  DVBC_LOG("[tavrix_clear_string_by_id]clear success msg = %d  id = %d \n", message, id);
  return 1;
}

extern "C" void StringQueue_install(void) {
  const DvbSiPartsNeighbour *current = dvbsi_parts();
  // Skipped when our table is already current or another queue is installed, so a second call does
  // not make g_previous point to our own copy.
  if (current != &g_parts && !current->stringQueueNew) {
    g_previous = current;
    g_parts = *current;
    g_parts.stringQueueNew = queueNew;
    g_parts.stringQueueDelete = queueDelete;
    dvbsi_setPartsNeighbour(&g_parts);
  }
  dvbcore_setLateSlot(45, lateStringToId);
}

extern "C" void StringQueue_uninstall(void) {
  // Restores the earlier table only while ours is still the current one; a table set later by
  // someone else stays.
  if (dvbsi_parts() == &g_parts) dvbsi_setPartsNeighbour(g_previous);
  g_previous = nullptr;
  dvbcore_setLateSlot(45, nullptr);
}
