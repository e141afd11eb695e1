// Heap, time and calendar of the machine-dependent layer.

#include <cstring>

#include "mc_mem.h"
#include "pcsl_thread.h"
#include "pcsl_util.h"
#include "runtime_md.h"

namespace {

// Supplies the machine's zeroed heap block, the clock in milliseconds and the calendar fields. The
// calendar is one static array that runtime_md_calendar clears, refills and returns, so each call
// overwrites what an earlier pointer shows.
uint32_t gCalendar[15];

}  // namespace

extern "C" {

void *runtime_md_allocateHeap(int32_t *size, void **raw) {
  if (!size || *size < 0 || !raw) return nullptr;
  // Three spare bytes leave room to round up: a block at 0x1001 gives a heap at 0x1004 with all of
  // size still inside. The caller needs raw, not the rounded address, to free it.
  const size_t bytes = static_cast<size_t>(*size) + 3;
  void *block = McMem_malloc(bytes, "runtime_md", __LINE__);
  *raw = block;
  if (!block) return nullptr;
  std::memset(block, 0, bytes);
  return reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(block) + 3) & ~static_cast<uintptr_t>(3));
}

int64_t runtime_md_currentTime(void) {
  int64_t ms = 0;
  pcsl_util_currentTimeMillis(&ms);
  return ms;
}

// The month counts from 0 (java.util.Calendar's January) and the hour is of the day (0..23).
const uint32_t *runtime_md_calendar(void) {
  PcslLocalTime now{};
  std::memset(gCalendar, 0, sizeof gCalendar);
  // If the local time cannot be read, the caller gets all zeros, not null.
  if (pcsl_util_getLocalTime(&now) != 0) return gCalendar;
  gCalendar[1] = static_cast<uint32_t>(now.year);
  gCalendar[2] = static_cast<uint32_t>(now.month - 1);
  gCalendar[5] = static_cast<uint32_t>(now.day);
  gCalendar[10] = static_cast<uint32_t>(now.hour);
  gCalendar[12] = static_cast<uint32_t>(now.minute);
  gCalendar[13] = static_cast<uint32_t>(now.second);
  gCalendar[14] = static_cast<uint32_t>(now.millisecond);
  return gCalendar;
}

void runtime_md_initNative(void) {}

void runtime_md_yield(void) { pcsl_thread_yield(); }

}  // extern "C"
