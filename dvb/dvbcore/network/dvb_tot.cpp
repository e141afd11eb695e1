// The TOT manager (see dvb_tdt.h). Like the TDT, one section is read after
// each switch of transport stream; a TOT that does not come is asked for again 30 s after its
// time-out.
#include <cstring>

#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvb_tdt.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "sdk_print.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kFixedLength = 10;  // table_id, section_length, UTC_time, descriptors_loop_length
constexpr int64_t kSwitchDelayMs = 300;
// Counted from the tick that notices the time-out, not from the moment the filter was added.
constexpr int64_t kAgainMs = 30000;

int64_t nowMs() { return static_cast<int64_t>(sdk_time_getMs()); }

// An index of 0 or less means no filter. Resetting it here lets expiry, a parsed section, message
// 1011 and deletion all call this without removing a filter twice.
void removeFilter(DvbTotManager *me) {
  if (me->filter_index > 0) DvbSiManager_removeFilter(me->si, me->filter_index);
  me->filter_index = 0;
}

int tick(DvbTotManager *me) {
  const int64_t now = nowMs();
  switch (me->filter_status) {
    case DVB_TABLE_WAIT_ADD: {
      DvbTimeFilterState f{&me->filter_index, &me->addFailCount, &me->filter_time, &me->filter_status};
      // Uses the TDT's add step, so the one-second retries and the limit of six refusals apply
      // here too. Giving up already sets the status to idle, and nothing is reported from here:
      // the TDT manager sends 1060 and looks at this manager's ready bit before it does.
      const int step = DvbTime_addWhenDue(me->si, 0x73, me, DvbTotManager_parse, me->flags & 2, &f);
      return step == DVB_TIME_HELD || step == DVB_TIME_ADDED ? 0 : -1;
    }
    case DVB_TABLE_FILTERING:
      if (now > me->filter_time + static_cast<int64_t>(me->timeout)) {
        DVBC_LOG("%s[TOT proc] (ready=%d) filter %d for table_id=0x%x expired, time=%u\n", kTag,
                 static_cast<int>(me->flags & 1), me->filter_index, 0x70, static_cast<unsigned>(now));
        removeFilter(me);
        // filter_time turns from "added at" back into "add not before". With a time-out of 30000,
        // a filter added at 0 and found expired at 30020 is due again at 60020.
        me->filter_time = now + kAgainMs;
        ++me->addFailCount;
        me->filter_status = me->addFailCount >= 2 ? DVB_TABLE_IDLE : DVB_TABLE_WAIT_ADD;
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

extern "C" DvbTotManager *DvbTotManager_new(DvbSiManager *si) {
  auto *me = static_cast<DvbTotManager *>(DVBC_CALLOC(1, sizeof(DvbTotManager)));
  if (!me) return nullptr;
  me->si = si;
  me->filter_status = DVB_TABLE_IDLE;
  // Item 78 is the TOT's own time-out, separate from the TDT's item 77; both fall back to 30 s.
  me->timeout = DvbTime_timeout(si, 78);
  return me;
}

extern "C" void DvbTotManager_delete(DvbTotManager *me) {
  if (!me) return;
  // Must come before the free, because the filter holds me as the owner passed to
  // DvbTotManager_parse.
  removeFilter(me);
  DVBC_FREE(me);
}

extern "C" int DvbTotManager_proc(DvbTotManager *me, int code, uintptr_t p1, uintptr_t p2) {
  if (!me) return 0;
  switch (code) {
    case 1009:
      // With a filter still running the message changes nothing, so the running time-out is not
      // started afresh.
      if (me->filter_index <= 0) {
        me->filter_time = nowMs() + kSwitchDelayMs;
        me->filter_status = DVB_TABLE_WAIT_ADD;
      }
      return 0;
    case 1011:
      removeFilter(me);
      me->addFailCount = 0;
      me->filter_status = DVB_TABLE_IDLE;
      return 0;
    case 1:
      if (p1 == 2) {
        auto *deadline = reinterpret_cast<uint64_t *>(p2);
        // Only ever lowers the caller's deadline. A filter_time of 0 means nothing is scheduled
        // and must not pull the deadline down to 0.
        if (deadline && me->filter_time > 0 && static_cast<uint64_t>(me->filter_time) < *deadline)
          *deadline = static_cast<uint64_t>(me->filter_time);
      } else if (p1 == 3 && me->filter_time) {
        // Moves the stored time back by p2 milliseconds; a time of 0 is left alone, as it stands
        // for unset.
        me->filter_time -= static_cast<uint32_t>(p2);
      }
      return 0;
    case 0: return tick(me);
    default: return 0;
  }
}

extern "C" int DvbTotManager_setProperty(DvbTotManager *me, int index, uintptr_t value) {
  if (!me) {
    DVBC_LOG("%s[DvbTotManager_setProperty] null handle\n", kTag);
    return 0;
  }
  if (index != 1) {
    DVBC_BREAKPOINT("%s[DvbTotManager_setProperty] bad index %d\n", kTag, index);
    return 0;
  }
  // Bit 1 lets the filter be added while a search runs, as tick passes it to DvbTime_addWhenDue.
  // Bit 0 is the ready bit set by DvbTotManager_parse and is not touched here.
  if (value) me->flags |= 2;
  else me->flags &= ~2u;
  return 0;
}

extern "C" int DvbTotManager_isReady(DvbTotManager *me) { return me && (me->flags & 1) ? 1 : 0; }

extern "C" int DvbTotManager_parse(void *owner, const uint8_t *section, int length) {
  auto *me = static_cast<DvbTotManager *>(owner);
  if (!me || !section || length < 1 || section[0] != 0x73) return -1;
  // Only a log line: whether the section is used depends on DvbTime_parseTot below. Bytes 0x70
  // 0x07 give 7 + 3 = 10 and are logged, 0x70 0x08 give 11 and are not.
  if (length >= 3 && ((section[1] & 0x0F) << 8 | section[2]) + 3 <= kFixedLength)
    DVBC_LOG("%s[TOT] section of %d bytes is too short for a descriptor\n", kTag,
             ((section[1] & 0x0F) << 8 | section[2]) + 3);
  DvbTimeRecord record{};
  const int result = DvbTime_parseTot(section, length, &record, nullptr);
  // The status is unchanged after a rejection, so the filter goes on waiting for a usable section
  // until its time-out.
  if (result != DVB_TIME_OK) {
    DVBC_LOG("%s[TOT] section rejected (%s), the time is not set\n", kTag,
             result == DVB_TIME_SHORT ? "short" : result == DVB_TIME_BAD_MJD ? "bad MJD" : "bad BCD time");
    return -1;
  }
  me->filter_status |= 1;
  dvbtables_setProperty(me->si, 519, 1);
  dvbtables_ioctl(me->si, 1012, reinterpret_cast<uintptr_t>(&record));
  // Also read by the TDT manager, which sends no 1060 once either table has set the time. The
  // broadcast time-of-day offset is not changed by a TOT; only the TDT parser computes it.
  me->flags |= 1;
  DVBC_LOG("%s[TOT] time=%d/%d/%d %02d:%02d:%02d   localTimeOffset=%d tmnow=%u\n", kTag, record.year, record.month,
           record.day, record.hour, record.minute, record.second, record.offset, static_cast<unsigned>(nowMs()));
  return 0;
}
