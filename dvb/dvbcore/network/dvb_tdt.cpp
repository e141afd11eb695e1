// The TDT manager (see dvb_tdt.h). After each switch of transport stream
// the TDT filter is added 300 ms later, one section is read and the filter removed on the next
// tick. A TDT whose time bytes are not a real time (BCD digits above 9, a field out of range,
// an MJD before annex C's formula starts) or that is shorter than the fields read is rejected
// with a log line and sets nothing; longer sections are used.
#include "dvb_tdt.h"

#include <atomic>
#include <cstring>

#include "configure.h"
#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "sdk_print.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
// Used only for the length log in DvbTdtManager_parse: 1 byte of table_id, 2 of flags and
// section_length and 5 of UTC_time make 8.
constexpr int kFixedLength = 8;        // table_id, section_length, UTC_time
constexpr int64_t kSwitchDelayMs = 300;
constexpr int64_t kRetryMs = 1000;
constexpr int kMaxAddFailures = 6;
constexpr uint32_t kDefaultTimeoutMs = 30000;

// Milliseconds to add to sdk_time_getMs() to get the broadcast time of day; 0 stands for not known
// yet. It is atomic because a plain 64-bit value could be read half written from another thread.
std::atomic<int64_t> g_broadcastOffset{0};

int64_t nowMs() { return static_cast<int64_t>(sdk_time_getMs()); }

}  // namespace

extern "C" int64_t DvbTime_getBroadcastTimeOffset(void) { return g_broadcastOffset.load(); }

// TDT and TOT share PID 0x14, so the table_id alone tells them apart. It is given both as tableId
// and as the first match byte, with all bits compared in each. A result above 0 is the filter's
// index.
extern "C" int DvbTime_addFilter(DvbSiManager *si, uint8_t tableId, void *owner, DvbFilterCallback callback) {
  DvbFilterRequest r{};
  r.flags = 1;
  r.owner = owner;
  r.callback = callback;
  r.pid = 0x14;
  r.tableId = tableId;
  r.tableIdMask = 0xFF;
  r.bufferSize = 8192;
  r.match[0] = tableId;
  r.mask[0] = 0xFF;
  return DvbSiManager_addFilter(si, &r);
}

// A missing SI manager, a missing configuration and a configured value of 0 or less all end in the
// 30 s default, so a caller never gets a time-out of 0.
extern "C" uint32_t DvbTime_timeout(DvbSiManager *si, int item) {
  int32_t value = 0;
  if (si && si->configuration) Configure_getValue(static_cast<ConfigureApi *>(si->configuration), item, &value);
  return value > 0 ? static_cast<uint32_t>(value) : kDefaultTimeoutMs;
}

// The add step shared by the TDT and TOT ticks. The state stays with the calling manager and is
// changed through the pointers in f. HELD and WAITING from the first three checks leave that state
// untouched, so being held back does not count as a failed addition.
extern "C" int DvbTime_addWhenDue(DvbSiManager *si, uint8_t tableId, void *owner, DvbFilterCallback callback,
                                  int takeDuringSearch, DvbTimeFilterState *f) {
  const int64_t now = nowMs();
  int32_t assign = 0;
  dvbtables_getProperty(si, 571, &assign);
  if (assign != 0) return DVB_TIME_HELD;
  if (dvbtables_searchValue(si, 1) != 0 && !takeDuringSearch) return DVB_TIME_WAITING;
  // A time of 0 means no waiting time was set, and the filter is due at once.
  if (*f->time && now < *f->time) return DVB_TIME_WAITING;
  const int index = DvbTime_addFilter(si, tableId, owner, callback);
  // On success the time field changes its meaning from "add not before" to "added at", which is
  // what the time-out in the callers' ticks counts from.
  if (index > 0) {
    *f->index = index;
    *f->time = now;
    *f->status = DVB_TABLE_FILTERING;
    *f->fails = 0;
    return DVB_TIME_ADDED;
  }
  ++*f->fails;
  *f->time = now + kRetryMs;
  // If the first refusal comes at 0 s, the next tries are due at about 1, 2, 3, 4 and 5 s, and the
  // sixth refusal gives up.
  if (*f->fails < kMaxAddFailures) return DVB_TIME_WAITING;
  *f->status = DVB_TABLE_IDLE;
  return DVB_TIME_GAVE_UP;
}

extern "C" DvbTdtManager *DvbTdtManager_new(DvbSiManager *si) {
  auto *me = static_cast<DvbTdtManager *>(DVBC_CALLOC(1, sizeof(DvbTdtManager)));
  if (!me) return nullptr;
  me->si = si;
  me->filter_status = DVB_TABLE_IDLE;
  // A new SI engine has read no TDT yet: the broadcast time of day is unknown until it does,
  // whatever an earlier engine of this process read.
  g_broadcastOffset.store(0);
  // May be null when memory runs out; the TDT manager still works then, which is why later uses of
  // tot check it first.
  me->tot = DvbTotManager_new(si);
  me->timeout = DvbTime_timeout(si, 77);
  return me;
}

namespace {
// Clearing the index makes a second call do nothing, so expiry, message 1011 and deletion can each
// call this without knowing whether a filter is still there.
void removeFilter(DvbTdtManager *me) {
  if (me->filter_index > 0) DvbSiManager_removeFilter(me->si, me->filter_index);
  me->filter_index = 0;
}

// After the sixth failed addition or a time-out: 1060 while no table has set the time yet.
void missedReport(DvbTdtManager *me) {
  const bool anyTime = (me->flags & 1) || (me->tot && (me->tot->flags & 1));
  if (!anyTime) {
    ++me->missedCount;
    dvbtables_ioctl(me->si, 1060, me->missedCount == 1 ? 0 : 1);
  }
  me->filter_time = nowMs();
  me->filter_status = DVB_TABLE_IDLE;
}

int tick(DvbTdtManager *me) {
  const int64_t now = nowMs();
  switch (me->filter_status) {
    case DVB_TABLE_WAIT_ADD: {
      // Lends this manager's own fields to the shared add step, so status, time and failure count
      // are already updated when it returns.
      DvbTimeFilterState f{&me->filter_index, &me->addFailCount, &me->filter_time, &me->filter_status};
      const int step = DvbTime_addWhenDue(me->si, 0x70, me, DvbTdtManager_parse, me->flags & 2, &f);
      // The shared step has already set the status to idle; what is left for the TDT is the 1060
      // report, which the TOT manager does not send itself.
      if (step == DVB_TIME_GAVE_UP) missedReport(me);
      return step == DVB_TIME_HELD || step == DVB_TIME_ADDED ? 0 : -1;
    }
    case DVB_TABLE_FILTERING:
      // filter_time holds the moment of addition in this state. A filter added at 1000 with a
      // time-out of 30000 is still kept at 31000 and expires on the first tick after that.
      if (now > me->filter_time + static_cast<int64_t>(me->timeout)) {
        DVBC_LOG("%s[TDT proc] (ready=%d) filter %d for table_id=0x%x expired, time=%u\n", kTag,
                 static_cast<int>(me->flags & 1), me->filter_index, 0x70, static_cast<unsigned>(now));
        removeFilter(me);
        missedReport(me);
      }
      return 0;
    case DVB_TABLE_PARSED:
      removeFilter(me);
      me->filter_time = now;
      me->filter_status = DVB_TABLE_IDLE;
      return 0;
    default: return 0;
  }
}
}  // namespace

extern "C" void DvbTdtManager_delete(DvbTdtManager *me) {
  if (!me) return;
  DvbTotManager_delete(me->tot);
  // The filter was added with me as its callback owner, so it has to be removed before the memory
  // is freed.
  removeFilter(me);
  DVBC_FREE(me);
}

extern "C" int DvbTdtManager_proc(DvbTdtManager *me, int code, uintptr_t p1, uintptr_t p2) {
  if (!me) return 0;
  // The TOT manager sees each message first, with the same arguments. For code 1 with p1 of 2 both
  // managers therefore lower the same deadline, and the earlier time wins. Its return value is
  // dropped.
  if (me->tot) DvbTotManager_proc(me->tot, code, p1, p2);
  switch (code) {
    case 1009:
      // A filter that is still running is left alone and keeps its own time-out; only without one
      // is a new addition scheduled.
      if (me->filter_index <= 0) {
        me->filter_time = nowMs() + kSwitchDelayMs;
        me->filter_status = DVB_TABLE_WAIT_ADD;
        DVBC_LOG("%s[TDT] got tune success message! addfilter later\n", kTag);
      }
      return 0;
    case 1011:
      removeFilter(me);
      me->addFailCount = 0;
      me->filter_status = DVB_TABLE_IDLE;
      return 0;
    case 1: {
      const int64_t offset = g_broadcastOffset.load();
      if (p1 == 2) {
        auto *deadline = reinterpret_cast<uint64_t *>(p2);
        if (!deadline) return 0;
        if (me->filter_time > 0 && static_cast<uint64_t>(me->filter_time) < *deadline)
          *deadline = static_cast<uint64_t>(me->filter_time);
        if (offset > 0 && static_cast<uint64_t>(offset) < *deadline) *deadline = static_cast<uint64_t>(offset);
      } else if (p1 == 3) {
        const int64_t delta = static_cast<uint32_t>(p2);
        if (me->filter_time) me->filter_time -= delta;
        if (offset > 0) g_broadcastOffset.store(offset - delta);
      }
      return 0;
    }
    case 0: return tick(me);
    default: return 0;
  }
}

extern "C" int DvbTdtManager_getLocalProp(DvbTdtManager *me, int index, void *out) {
  if (!me || !out || (index != 1 && index != 3)) {
    DVBC_BREAKPOINT("%s[DvbTdtManager_getLocalProp] bad index %d or null out\n", kTag, index);
    return -1;
  }
  if (index == 1) {
    const int32_t flag = (me->flags & 2) ? 1 : 0;
    std::memcpy(out, &flag, sizeof flag);
  } else {
    // Hands out the pointer itself. The TOT manager still belongs to this one and is gone after
    // DvbTdtManager_delete.
    std::memcpy(out, &me->tot, sizeof me->tot);
  }
  return 0;
}

extern "C" int DvbTdtManager_setLocalProp(DvbTdtManager *me, int index, uintptr_t value) {
  if (!me || index != 1) {
    DVBC_BREAKPOINT("%s[DvbTdtManager_setLocalProp] bad index %d\n", kTag, index);
    return -1;
  }
  if (value) me->flags |= 2;
  else me->flags &= ~2u;
  return 0;
}

extern "C" int DvbTdtManager_isReady(DvbTdtManager *me) { return me && (me->flags & 1) ? 1 : 0; }

extern "C" int DvbTdtManager_parse(void *owner, const uint8_t *section, int length) {
  auto *me = static_cast<DvbTdtManager *>(owner);
  if (!me || !section || length < 1 || section[0] != 0x70) return -1;
  if (length >= 3) {
    // The length is the low 4 bits of byte 1 and all of byte 2, plus the 3 bytes up to there: 0x70
    // 0x05 gives 5 + 3 = 8. A different total is only logged; DvbTime_parseTdt decides whether the
    // section is used.
    const int total = ((section[1] & 0x0F) << 8 | section[2]) + 3;
    if (total != kFixedLength) DVBC_LOG("%s[TDT] section length %d is not %d\n", kTag, total, kFixedLength);
  }
  DvbTimeRecord record{};
  const int result = DvbTime_parseTdt(section, length, &record);
  // A rejected section leaves filter_status as it was, so the filter keeps running and a later
  // section can still set the time before the time-out.
  if (result != DVB_TIME_OK) {
    DVBC_LOG("%s[TDT] section rejected (%s), the time is not set\n", kTag,
             result == DVB_TIME_SHORT ? "short" : result == DVB_TIME_BAD_MJD ? "bad MJD" : "bad BCD time");
    return -1;
  }
  me->filter_status |= 1;
  // Passes the address of a local record, which is valid only until this function returns.
  dvbtables_ioctl(me->si, 1012, reinterpret_cast<uintptr_t>(&record));
  dvbtables_setProperty(me->si, 519, 1);
  DVBC_LOG("%s[TDT ready] set system time now!!\n", kTag);
  // Eight hours are added to the record's hour. For 12:30:00 this is 20 h 30 min, or 73,800,000
  // ms; with the clock at 1,000,000 the stored offset is 72,800,000.
  const int64_t timeOfDay = ((record.hour + 8) * 3600LL + record.minute * 60LL + record.second) * 1000LL;
  g_broadcastOffset.store(timeOfDay - nowMs());
  me->flags |= 1;
  return 0;
}
