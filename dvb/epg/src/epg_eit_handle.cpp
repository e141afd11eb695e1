// The EIT handle's tables: filters, present/following versions, completeness and time-outs.
#include "epg_eit_handle.h"

#include <cstring>

#include "configure.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "dvbsi_filter.h"
#include "epg_parse.h"
#include "epg_requests.h"
#include "epg_section_cache.h"
#include "epg_store.h"
#include "sdk_print.h"
#include "sdk_time.h"

namespace {

// One index runs through this array, kKinds, kProcessBits and the handle's tables: 0 is the actual
// present/following, 1 the other streams' present/following, 2 the actual schedule and 3 the other
// streams' schedules. The process bits do not follow the index order: index 1 has bit 4 and index
// 2 has bit 2.
constexpr uint8_t kTableIds[4] = {0x4E, 0x4F, 0x50, 0x60};
// Kind bits: schedule (bit 1) and actual (bit 2).
constexpr uint32_t kKinds[4] = {EIT_TABLE_KIND_ACTUAL, 0, EIT_TABLE_KIND_ACTUAL | EIT_TABLE_KIND_SCHEDULE,
                                EIT_TABLE_KIND_SCHEDULE};
// The flag_process_eit bit of each table index.
constexpr uint32_t kProcessBits[4] = {1, 4, 2, 8};
constexpr int kItemOperator = 2;
// Read for the time-out of table 2, the actual schedule. The present/following tables take fixed
// time-outs.
constexpr int kItemPfTimeout = 75;
// Read for the time-out of table 3, the other streams' schedules.
constexpr int kItemScheduleTimeout = 76;
constexpr int kStartupProgress = 562;
constexpr int kMessageTuneFailed = 1010;
constexpr int kMessageReset = 1011;
constexpr int kMessageSetTables = 1064;
constexpr int kMessageServicePfReady = 8111;
constexpr int kMessageTakeCache = 1065;
constexpr int kMessageCachedSchedule = 1071;
constexpr uint16_t kEitPid = 0x12;
constexpr int kNoFilter = 0xFFFF;
constexpr int kMessageNvodPfReady = 1053;  // the last NVOD stream's present/following is complete  // no filter wanted: the table waits for its time-out or the cache

// The index is kept in six bits of flags, put there by DvbEitHandle_init, so a step function can
// tell its table without comparing pointers.
int index(const DvbEitTableHandle *t) { return static_cast<int>((t->flags >> EIT_TABLE_INDEX_SHIFT) & 0x3F); }
bool isSchedule(const DvbEitTableHandle *t) { return t->flags & EIT_TABLE_KIND_SCHEDULE; }
bool ready(const DvbEitTableHandle *t) { return t->flags & EIT_TABLE_READY; }

// The fallback stands when there is no configuration API or when the lookup leaves the value
// untouched.
int32_t configItem(int item, int32_t fallback) {
  int32_t value = fallback;
  if (ConfigureApi *api = Configure_getApi()) Configure_getValue(api, item, &value);
  return value;
}

DvbEitData *store() { return DvbEitData_getHandle(); }
// Gives 0 when there is no store, so callers can compare the status without a null check.
int searchStatus() {
  DvbEitData *d = store();
  return d ? d->search_status : 0;
}

int32_t startupProgress(DvbSiManager *si) {
  int32_t progress = 0;
  if (si) DvbSiManager_getProperty(si, kStartupProgress, &progress);
  return progress;
}

// Cut to 32 bits for log output only. The value wraps after about 49.7 days of milliseconds, so
// time-outs have to be computed on the 64-bit time.
uint32_t timeStamp(uint64_t now) { return static_cast<uint32_t>(now); }

// Pointer, count and capacity are cleared together, so the next appendRecord starts from an empty
// array. Any record pointer obtained before is invalid afterwards.
void freePfRecords(DvbEitTableHandle *t) {
  if (t->pf_records) dvbcore_free(t->pf_records, __FILE__, __LINE__);
  t->pf_records = nullptr;
  t->pf_count = 0;
  t->pf_capacity = 0;
}

// The result points into the array and holds only until the next appendRecord, which may move the
// array, or until freePfRecords.
EitPFSectionRecord *findRecord(DvbEitTableHandle *t, uint16_t onid, uint16_t tsid, uint16_t sid) {
  for (int i = 0; i < t->pf_count; ++i) {
    EitPFSectionRecord &r = t->pf_records[i];
    if (r.original_network_id == onid && r.transport_stream_id == tsid && r.service_id == sid) return &r;
  }
  return nullptr;
}

// A new record at the end (capacity grown by 4); null when the array cannot grow.
EitPFSectionRecord *appendRecord(DvbEitTableHandle *t, uint16_t onid, uint16_t tsid, uint16_t sid) {
  if (t->pf_count >= t->pf_capacity) {
    // The sum is made in size_t because the field has 16 bits. From 65532 the next step would be
    // 65536, which does not fit and is refused instead of wrapping to 0.
    const size_t capacity = static_cast<size_t>(t->pf_capacity) + 4;
    if (capacity > 0xFFFF) return nullptr;
    auto *grown = static_cast<EitPFSectionRecord *>(
        dvbcore_realloc(t->pf_records, capacity * sizeof(EitPFSectionRecord), __FILE__, __LINE__));
    // The table keeps its old array and capacity until the growth has succeeded, so a failure
    // loses no records.
    if (!grown) return nullptr;
    t->pf_records = grown;
    t->pf_capacity = static_cast<uint16_t>(capacity);
  }
  EitPFSectionRecord &r = t->pf_records[t->pf_count++];
  // A cleared record has CRCs of 0, which means that no section was seen for any slot.
  r = EitPFSectionRecord{};
  r.original_network_id = onid;
  r.transport_stream_id = tsid;
  r.service_id = sid;
  r.table_id = t->table_id;
  return &r;
}

EitPFSectionRecord *obtainRecord(DvbEitTableHandle *t, uint16_t onid, uint16_t tsid, uint16_t sid) {
  if (EitPFSectionRecord *r = findRecord(t, onid, tsid, sid)) return r;
  EitPFSectionRecord *r = appendRecord(t, onid, tsid, sid);
  if (!r) DVBC_LOG("[DVBCORE][EPG][obtainSegmentList]memory realloc failed!!!\n");
  return r;
}

// A record for every television, radio and NVOD service of the TS that has none yet.
void buildPfRecords(DvbEitTableHandle *t) {
  // DvbEitHandle_checkComplete wants every record complete. Building them from the service list up
  // front makes a service that has sent nothing hold the table back until its time-out, instead of
  // going unnoticed.
  DvbEitTS *ts = t->owner->eit_ts;
  if (!ts) return;
  for (int i = 0; i < ts->service_count; ++i) {
    const DvbEitService *s = ts->services[i];
    if (!s) continue;
    const uint8_t type = s->service_type;
    if (type != 1 && type != 2 && type != 4 && type != 5) continue;
    // A record that exists is left alone, so CRCs already received survive a rebuild when the
    // filter is added again.
    if (findRecord(t, s->original_network_id, s->transport_stream_id, s->service_id)) continue;
    if (!appendRecord(t, s->original_network_id, s->transport_stream_id, s->service_id)) {
      DVBC_LOG("[DVBCORE][EPG][obtainSegmentList]memory realloc failed!!!\n");
      return;
    }
  }
}

// Section 0 is always needed, and section 1 only when last_section is 1. With last_section 0 a CRC
// in slot 0 is enough. With 1 both slots have to be filled.
bool recordComplete(const EitPFSectionRecord &r) { return r.crc[0] != 0 && (r.last_section != 1 || r.crc[1] != 0); }

// Section bytes 8-11: only the tables of the handle's own transport stream.
void matchOwnStream(DvbFilterRequest &r, const DvbEitHandle *h) {
  r.match[8] = static_cast<uint8_t>(h->transport_stream_id >> 8);
  r.match[9] = static_cast<uint8_t>(h->transport_stream_id);
  r.match[10] = static_cast<uint8_t>(h->original_network_id >> 8);
  r.match[11] = static_cast<uint8_t>(h->original_network_id);
  for (int i = 8; i < 12; ++i) r.mask[i] = 0xFF;
}

void filterAdded(DvbEitTableHandle *t, int filter, uint64_t now) {
  const DvbEitHandle *h = t->owner;
  DVBC_LOG("[DVBCORE][EPG]\n[EIT] (tm=%u, 0x%x/0x%x) 0x%x added filter %d for table_id=0x%x (filter type=%d) "
           "================ \n\n",
           timeStamp(now), h->original_network_id, h->transport_stream_id,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)), filter, t->table_id, index(t));
  // From here on next_time is the start of the filter's time-out. While a table still needs a
  // filter, the same field holds the earliest time for the next try.
  t->next_time = now;
}

// Adds the table's filter and moves it to `filtering`; a refusal (the filter table's cap of
// EIT filters, or a full table) is tried again a second later.
void addFilter(DvbEitTableHandle *t, const DvbFilterRequest &r, uint8_t filtering, uint64_t now) {
  const int filter = DvbSiManager_addFilter(t->owner->si_manager, &r);
  if (filter > 0) {
    t->filter_index = filter;
    filterAdded(t, filter, now);
    t->state = filtering;
  } else {
    t->next_time = now + EIT_FILTER_RETRY_MS;
  }
}

// The actual table is narrowed to the handle's own stream, while table 0x4F is taken from every
// stream. In NVOD mode the PID comes from the store, with the standard EIT PID 0x12 when there is
// none.
void addPfFilter(DvbEitTableHandle *t, uint64_t now, int mode) {
  DvbEitHandle *h = t->owner;
  DvbEitData *d = store();
  DvbFilterRequest r{};
  const bool actual = t->table_id == 0x4E;
  r.flags = actual ? EIT_FILTER_FLAGS_ACTUAL_PF : EIT_FILTER_FLAGS_OTHER_PF;
  // The filter hands this pointer back to DvbEitHandle_parse1, so the table has to outlive the
  // filter. DvbEitHandle_reset removes the filter before it clears the table.
  r.owner = t;
  r.callback = DvbEitHandle_parse1;
  r.pid = mode == EIT_MODE_NVOD && d ? d->nvod_eit_pid : kEitPid;
  r.tableId = t->table_id;
  r.tableIdMask = 0xFF;
  r.bufferSize = EIT_FILTER_BUFFER;
  r.match[0] = t->table_id;
  r.mask[0] = 0xFF;
  if (actual) matchOwnStream(r, h);
  addFilter(t, r, EIT_TABLE_PF_FILTERING, now);
}

// Adds the filter, then polls for completeness and for the time-out. Completeness is first looked
// at after 1000 ms, or in NVOD mode after 800 ms for operator 25 and 100 ms for the others.
void stepActualPf(DvbEitTableHandle *t, uint64_t now, int mode, int) {
  DvbEitHandle *h = t->owner;
  // A next_time of 0 means that no try was made yet and the filter may be added at once.
  if (t->state == EIT_TABLE_NEEDS_FILTER && (t->next_time == 0 || now > t->next_time)) {
    buildPfRecords(t);
    if (mode == EIT_MODE_NVOD && h->op == 25) t->timeout = EIT_PF_TIMEOUT_MS;
    t->flags &= ~(EIT_TABLE_READY | EIT_TABLE_TIMED_OUT);
    addPfFilter(t, now, mode);
  } else if (t->state == EIT_TABLE_PF_FILTERING && !ready(t)) {
    uint64_t wait = 1000;
    if (mode == EIT_MODE_NVOD) wait = h->op == 25 ? 800 : 100;
    if (now > t->next_time + wait && DvbEitHandle_checkComplete(t, now, mode)) t->flags |= EIT_TABLE_READY;
    uint64_t extra = h->op == 44 ? 100 : 1000;
    if (mode == EIT_MODE_NVOD) extra = h->op == 25 ? 1000 : 0;
    // The extra time comes on top of the table's own time-out. With a time-out of 5000 and an
    // extra of 1000, the table gives up more than 6000 ms after next_time. It then counts as ready
    // and timed out, so the request can go on with what came in.
    if (!ready(t) && now > t->next_time + t->timeout + extra) {
      t->next_time = now;
      t->flags |= EIT_TABLE_READY | EIT_TABLE_TIMED_OUT;
      DVBC_LOG("[DVBCORE][EPG]time out send pf Ready,may be pf data is incomplete!!!\n");
    }
  }
  // Tested outside the state branches because readiness can also come from elsewhere:
  // stepActualSchedule marks this table ready when its schedule is complete.
  if (ready(t) && !(h->status & EIT_HANDLE_PF_NOTIFIED)) {
    DVBC_LOG("[DVBCORE][EPG][ACTUAL PF] 0x4e check ready...............\n ");
    DvbEitHandle_notifyReady(t, mode);
  }
}

// No records are built up front here, so the table is complete when each service seen so far is
// complete, and never while nothing has come in. The first check waits 4000 ms to give more
// services time to appear.
void stepOtherPf(DvbEitTableHandle *t, uint64_t now, int mode, int fromTimeout) {
  DvbEitHandle *h = t->owner;
  if (t->state == EIT_TABLE_NEEDS_FILTER && (t->next_time == 0 || now > t->next_time)) {
    t->flags &= ~(EIT_TABLE_READY | EIT_TABLE_TIMED_OUT);
    addPfFilter(t, now, mode);
  } else if (t->state == EIT_TABLE_PF_FILTERING && !ready(t)) {
    if (now > t->next_time + 4000 && DvbEitHandle_checkComplete(t, now, mode)) {
      t->flags |= EIT_TABLE_READY;
      DVBC_LOG("[DVBCORE][EPG]other pf ready!!!\n");
    } else if (now > t->next_time + t->timeout + 4000) {
      t->flags |= EIT_TABLE_READY | EIT_TABLE_TIMED_OUT;
      DVBC_LOG("[DVBCORE][EPG]time out send  other pf Ready,may be other pf data is incomplete!!!\n");
    }
  }
  if (ready(t) && !(h->status & EIT_HANDLE_PF_NOTIFIED) && !fromTimeout) DvbEitHandle_notifyReady(t, mode);
}

void markSearchOutcome(DvbEitTS *ts) {
  // A stream with at least one schedule event is marked as obtained, and one without as searched
  // only, so an empty result is still recorded.
  if (ts)
    DvbEitTS_setProperty(ts,
                         DvbEitTS_totalScheduleEvents(ts) > 0 ? EIT_TS_PROPERTY_FLAG_SCHEDULE_OBTAINED
                                                              : EIT_TS_PROPERTY_FLAG_SEARCHED,
                         1);
}

// A schedule filter: the 16 table ids of its kind, section by section.
DvbFilterRequest scheduleRequest(DvbEitTableHandle *t, uint32_t flags, uint32_t buffer) {
  DvbFilterRequest r{};
  r.flags = flags;
  r.owner = t;
  r.callback = DvbEitHandle_onScheduleSection;
  r.pid = kEitPid;
  r.tableId = t->table_id;
  // Only the upper four bits are compared: 0x5A & 0xF0 is 0x50, so the filter for 0x50 passes 0x50
  // to 0x5F, and the one for 0x60 passes 0x60 to 0x6F.
  r.tableIdMask = 0xF0;
  r.bufferSize = buffer;
  r.match[0] = t->table_id;
  r.mask[0] = 0xF0;
  return r;
}

void logAllDone(const DvbEitTableHandle *t, uint64_t now) {
  const DvbEitHandle *h = t->owner;
  DVBC_LOG("[DVBCORE][EPG]\n[EIT] (tm=%u, 0x%x/0x%x) 0x%x: all is done. last_table_id=0x%x "
           "================================ \n\n",
           timeStamp(now), h->original_network_id, h->transport_stream_id,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)), t->last_table_id);
}

// For these operators the schedule may come from sections held earlier. The actual schedule then
// asks the store to parse them, and the end of the other streams' schedules raises no parse
// request.
bool oldSectionOperator(int op) { return op == 9 || op == 22 || op == 12 || op == 32 || op == 38; }

void logRefresh(const DvbEitTableHandle *t) {
  DVBC_LOG("[DVBCORE][EPG][EVENT REFRESH] event refresh times = %d total segment = %d receive segment = %d\n",
           t->segments.refresh_count, t->segments.total_segment, t->segments.receive_segment_nums);
}

EitSectionManager *sectionCache() {
  DvbEitData *d = store();
  return d ? static_cast<EitSectionManager *>(d->section_cache) : nullptr;
}


// Ends in one of three ways: a real filter, the kNoFilter marker for a table that gets its data
// without one, or a refusal that is tried again later.
void addScheduleFilter(DvbEitTableHandle *t, uint64_t now, int mode) {
  DvbEitHandle *h = t->owner;
  DvbEitTS *ts = h->eit_ts;
  const int status = searchStatus();
  bool actualFlag = ts && (ts->flags & EIT_TS_FLAG_ACTUAL_SCHEDULE);
  // During the EIT frequency search, a stream that asked for table bit 2 is filtered even without
  // the flag.
  if (status == EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH && ts && (ts->table_mask & 2)) actualFlag = true;
  // Without the actual schedule switched on, the tables may come from the held sections.
  const bool fromHeld = status != EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH && !actualFlag;
  t->flags &= ~(EIT_TABLE_READY | EIT_TABLE_TIMED_OUT);
  // The old segment counts have to go before a new collection starts, or they would be added to
  // the new one and end it too early.
  DvbEitManager_freeScheduleSegments(&t->segments);
  DvbFilterRequest r = scheduleRequest(t, EIT_FILTER_FLAGS_ACTUAL_SCHEDULE, EIT_FILTER_BUFFER);
  matchOwnStream(r, h);
  int filter = 0;
  // These operators get no filter when the held sections are to be used. Outside the watch-TV mode
  // the store is then asked to parse those sections.
  if (oldSectionOperator(h->op) || h->op == 16) {
    if (fromHeld) {
      filter = kNoFilter;
      if (mode != EIT_MODE_WATCH_TV) {
        if (DvbEitData *d = store()) DvbEitData_setProperty(d, EIT_DATA_PROPERTY_PARSE_REQUEST, 2);
        DVBC_LOG("[DVBCORE][EPG]parse old section buff....................\n");
      }
    } else {
      filter = DvbSiManager_addFilter(h->si_manager, &r);
    }
  } else {
    // The store holds nothing of today apart, so the tables are always filtered.
    DvbEitData_queryTodayEit(store(), h->original_network_id, h->transport_stream_id, 0);
    filter = actualFlag ? DvbSiManager_addFilter(h->si_manager, &r) : kNoFilter;
  }
  t->flags &= ~EIT_TABLE_FROM_CACHE;
  // kNoFilter is positive on purpose: it takes the same path as a real filter, so the time-out
  // starts and the table enters the filtering state. It is then turned into 0, so that no later
  // removal hands it to the SI manager as a filter index.
  if (filter > 0) {
    filterAdded(t, filter, now);
    t->state = EIT_TABLE_SCHEDULE_FILTERING;
    if (filter == kNoFilter) {
      filter = 0;
      t->flags &= ~EIT_TABLE_TIMED_OUT;
    }
    t->filter_index = filter;
  } else {
    t->next_time = now + EIT_FILTER_RETRY_MS;
  }
}

// Walks the table from adding the filter to finished. The time-out and the complete state both set
// the next state and call the function again, so that one round carries the table through to its
// notification.
void stepActualSchedule(DvbEitTableHandle *t, uint64_t now, int mode, int) {
  DvbEitHandle *h = t->owner;
  DvbEitTS *ts = h->eit_ts;
  // Kept from before the switch, so that a change of readiness made by this step can be noticed
  // below.
  const bool wasReady = ready(t);
  switch (t->state) {
    case EIT_TABLE_NEEDS_FILTER:
      if (t->next_time == 0 || now > t->next_time) addScheduleFilter(t, now, mode);
      break;
    case EIT_TABLE_SCHEDULE_FILTERING:
      if (now > t->next_time + t->timeout) {
        // The start is saved because next_time is overwritten at once, and the log needs both
        // times.
        const uint64_t start = t->next_time;
        t->next_time = now;
        logRefresh(t);
        if (DvbEitData *d = store()) d->search_action = -1;
        DvbEitManager_removeFilter(h, 2);
        // The time-out is reported only while a schedule is being prepared. In the other search
        // states the table finishes without this message.
        if (searchStatus() == EIT_SEARCH_STATUS_PREPARE_SCHEDULES)
          DvbSiManager_ioctl(h->si_manager, DVB_MESSAGE_EIT_TIMEOUT, 0xFFFF0000u | h->transport_stream_id);
        DVBC_BREAKPOINT("[DVBCORE][EPG][EIT] (tm=%u) actual schedule timeout(start=%u, flag=%d)....................!!!\n",
                        timeStamp(now), timeStamp(start), static_cast<int>(t->flags));
        markSearchOutcome(ts);
        // Ready together with timed out lets the search move on, while DvbEitHandle_notifyReady
        // sees the second flag and does not tell the stream that its schedule is ready.
        t->flags |= EIT_TABLE_READY | EIT_TABLE_TIMED_OUT;
        t->state = EIT_TABLE_FINISHED;
        stepActualSchedule(t, now, mode, 1);
        return;
      }
      break;
    case EIT_TABLE_SCHEDULE_COMPLETE:
      // A table without a real filter has to clear its active flag and process bit here, because
      // DvbEitManager_removeFilter clears the active flag only when there is a filter to remove.
      if (t->filter_index <= 0) {
        t->flags &= ~EIT_TABLE_ACTIVE;
        h->status &= ~2u;
      } else {
        // Copied first, since the removal sets filter_index to 0 and the log would then show 0.
        const int filter = t->filter_index;
        DvbEitManager_removeFilter(h, 2);
        DVBC_LOG("[DVBCORE][EPG]removeFilter (on_id/ts_id = %x/%x) filer_index = %d table_id = %x\n",
                 h->original_network_id, h->transport_stream_id, filter, t->table_id);
      }
      t->next_time = now;
      logAllDone(t, now);
      t->state = EIT_TABLE_FINISHED;
      stepActualSchedule(t, now, mode, 1);
      return;
    case EIT_TABLE_FINISHED:
      if (ready(t)) {
        // Taking 0x10000 from the stream id puts 0xFFFF into the upper half of the low 32 bits:
        // 0x1234 becomes 0xFFFF1234 there.
        if (mode == EIT_MODE_WATCH_TV && h->op == 3 && DvbEitData_hasOtherScheduleTS(store()))
          DvbSiManager_ioctl(h->si_manager, DVB_MESSAGE_EIT_READY, static_cast<uintptr_t>(h->transport_stream_id) - 0x10000);
      } else if (DvbEitHandle_checkComplete(t, now, mode)) {
        t->flags |= EIT_TABLE_READY;
        // When the actual present/following was requested without the other streams' one and is
        // not ready yet, a finished schedule settles it too. NVOD mode is left out.
        if (ts && !(ts->flags & EIT_TS_FLAG_PF_READY) && mode != EIT_MODE_NVOD && (ts->table_mask & 1) &&
            !(ts->table_mask & 4)) {
          DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_FLAG_PF_READY, 1);
          // Table 0 is stepped before table 2, so its own step sees this flag in the next round at
          // the earliest.
          if (h->status & EIT_HANDLE_ACTUAL_PF_ON) h->tables[0].flags |= EIT_TABLE_READY;
          DvbEitData *d = store();
          if (d && DvbEitData_hasOtherScheduleTS(d) && d->current_eit_service &&
              DvbEitService_countRangeEvents(d->current_eit_service) < 2)
            DvbSiManager_ioctl(h->si_manager, DVB_MESSAGE_EIT_READY,
                               static_cast<uintptr_t>(h->transport_stream_id) - 0x10000);
          DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_PF_SOURCE, 2);
        }
      }
      break;
    default: break;
  }
  // The notified bit makes this happen once per collection. DvbEitManager_updateEitHandle clears
  // it when the schedule is started again.
  if ((ready(t) || wasReady != ready(t)) && !(h->status & EIT_HANDLE_SCHEDULE_NOTIFIED)) {
    DVBC_LOG("[DVBCORE][EPG][ACTUAL SCH] 0x50 check ready...............\n ");
    DvbEitHandle_notifyReady(t, mode);
  }
}

// The other transport streams' schedules: what share of their sections came in.
int otherScheduleOutcome(const EitSegmentList &l, int op) {
  // Returns 2 for failed, 1 for good enough and 0 for undecided, where the caller leaves the
  // stream's state as it was. With 198 of 200 segments the share is 99.0: operator 58 accepts it
  // because its limit is 96, operator 7 gives 2, and the others give 0. With 199 of 200 the share
  // is 99.5 and every operator accepts it.
  if (l.receive_segment_nums == 0) return 2;
  if (l.receive_segment_nums >= l.total_segment) return 1;
  const double share = l.total_segment > 0 ? l.receive_segment_nums * 100.0 / l.total_segment : 0.0;
  if (share >= (op == 58 ? 96.0 : 99.5)) return 1;
  if (op == 7 || op == 58) {
    DVBC_BREAKPOINT("[DVBCORE][EPG][EIT] other schedule get data failed!!!!\n");
    return 2;
  }
  return 0;
}

// Works like the actual schedule, but fromTimeout holds back the notification in the call that
// follows a time-out.
void stepOtherSchedule(DvbEitTableHandle *t, uint64_t now, int mode, int fromTimeout) {
  DvbEitHandle *h = t->owner;
  DvbEitTS *ts = h->eit_ts;
  switch (t->state) {
    case EIT_TABLE_NEEDS_FILTER: {
      if (!(t->next_time == 0 || now > t->next_time)) break;
      if (!ts) {
        DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitHandle_procOtherSchedule]\n");
        break;
      }
      t->flags &= ~(EIT_TABLE_READY | EIT_TABLE_TIMED_OUT | EIT_TABLE_FROM_CACHE);
      DvbEitManager_freeScheduleSegments(&t->segments);
      const DvbFilterRequest r = scheduleRequest(t, EIT_FILTER_FLAGS_OTHER_SCHEDULE, EIT_OTHER_SCHEDULE_BUFFER);
      addFilter(t, r, EIT_TABLE_SCHEDULE_FILTERING, now);
      break;
    }
    case EIT_TABLE_FINISHED:
      // Reached on the first pass after completion. After a time-out the table is already ready,
      // so the stream is not marked as obtained here and no parse request is raised.
      if (!ready(t)) {
        t->flags |= EIT_TABLE_READY;
        if (ts) {
          DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_FLAG_SCHEDULE_OBTAINED, 1);
          DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE, 1);
        }
        if (EitSectionManager_sectionCount(sectionCache()) > 0 && !oldSectionOperator(h->op) && h->op != 58)
          DvbEitData_setProperty(store(), EIT_DATA_PROPERTY_PARSE_REQUEST, 1);
      }
      break;
    case EIT_TABLE_SCHEDULE_FILTERING:
      // In the watch-TV mode the time-out never fires, so the filter stays until the schedule is
      // complete or something else removes it.
      if (now > t->next_time + t->timeout && mode != EIT_MODE_WATCH_TV) {
        t->next_time = now;
        logRefresh(t);
        EitSectionManager_printfMemoryInfo(sectionCache());
        DvbEitManager_removeFilter(h, 3);
        DVBC_BREAKPOINT("[DVBCORE][EPG][tm = %u] other schedule time out.......................!!!\n",
                        timeStamp(now));
        EitSectionManager_markParsed(sectionCache(), t->table_id, nullptr);
        DVBC_LOG("[DVBCORE][EPG][EIT]received segment = %d total segment = %d\n", t->segments.receive_segment_nums,
                 t->segments.total_segment);
        // Worked out from the segment counts, which DvbEitManager_removeFilter has left in place.
        const int outcome = otherScheduleOutcome(t->segments, h->op);
        if (ts && outcome) DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE, outcome);
        markSearchOutcome(ts);
        t->flags |= EIT_TABLE_READY | EIT_TABLE_TIMED_OUT;
        t->state = EIT_TABLE_FINISHED;
        stepOtherSchedule(t, now, mode, 1);
        return;
      }
      break;
    case EIT_TABLE_SCHEDULE_COMPLETE: {
      // Logged before the removal, which would set filter_index to 0.
      DVBC_LOG("[DVBCORE][EPG]removeFilter (on_id/ts_id = %x/%x) filer_index = %d table_id = %x\n",
               h->original_network_id, h->transport_stream_id, t->filter_index, t->table_id);
      DvbEitManager_removeFilter(h, 3);
      DVBC_LOG("[DVBCORE][EPG][OTHER_SCHEDULE_READY] other schedule ready! ...........!!!\n");
      logAllDone(t, now);
      t->state = EIT_TABLE_FINISHED;
      stepOtherSchedule(t, now, mode, 0);
      return;
    }
    default: break;
  }
  if (ready(t) && !fromTimeout && !(h->status & EIT_HANDLE_OTHER_SCHEDULE_DONE)) DvbEitHandle_notifyReady(t, mode);
}

void finishRequest() {
  DvbEitReqMgr_cancelActive();
  DVBC_LOG("[DVBCORE][EPG]request destory.........\n");
}

void switchNextTs() {
  // An action of 0 lets the search go on, while the schedule time-out stores -1.
  if (DvbEitData *d = store()) d->search_action = 0;
  DVBC_LOG("[DVBCORE][EPG]switch next ts........\n");
}

bool hasFilter(const DvbEitTableHandle &t) { return t.filter_index > 0; }

// What comes after a table's readiness, by the store's search status and the module mode.
void decideNext(DvbEitHandle *h, int mode) {
  // Reached at the end of each DvbEitHandle_notifyReady, also when nothing new was announced, so
  // each branch has to check for itself that the tables it depends on are ready.
  DvbEitTableHandle *tables = h->tables;
  const int status = searchStatus();
  const bool pfNotified = h->status & EIT_HANDLE_PF_NOTIFIED;
  if (mode == EIT_MODE_SEARCH_PROGRAM) {
    // When present/following was requested, it alone decides here, except for operator 12. Both
    // filters are removed before the request is finished. Otherwise the actual schedule decides,
    // and a request without it is finished at once.
    if ((h->status & (EIT_HANDLE_ACTUAL_PF_ON | EIT_HANDLE_OTHER_PF_ON)) && h->op != 12) {
      if (pfNotified) {
        DvbEitManager_removeFilter(h, 0);
        DvbEitManager_removeFilter(h, 1);
        finishRequest();
        switchNextTs();
      }
    } else if (!(h->status & EIT_HANDLE_ACTUAL_SCHEDULE_ON) || ready(&tables[2])) {
      finishRequest();
      switchNextTs();
    }
    return;
  }
  switch (status) {
    case EIT_SEARCH_STATUS_NVOD_PF: {
      // The NVOD walk's present/following: the last stream of the list goes on to its schedule
      // where it is, the others make way for the next stream.
      if (!pfNotified) break;
      DvbEitData *d = store();
      DvbEitTS *ts = h->eit_ts;
      if (!d || !DvbEitData_isLastNvodTS(d, ts)) {
        finishRequest();
        switchNextTs();
        break;
      }
      // The status is moved on before the mask is tested, so the walk is in its schedule phase
      // whichever branch is taken.
      DvbEitData_setProperty(d, EIT_DATA_PROP_SEARCH_STATUS, EIT_SEARCH_STATUS_NVOD_SCHEDULES);
      // Bit 2 says that this stream's schedule was searched already. If not, the bit is set and
      // the request stays active, so that the schedule is collected on the same stream.
      if (ts->searched_mask & 2) {
        finishRequest();
        switchNextTs();
      } else {
        DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_SEARCHED_MASK, 2);
        DvbSiManager_ioctl(h->si_manager, kMessageNvodPfReady, 0xFFFF0000u);
        DVBC_LOG("[DVBCORE][EPG]last nvod frequency pf search complete!!\n");
      }
      break;
    }
    case EIT_SEARCH_STATUS_NVOD_SCHEDULES:
      // The NVOD walk's schedules: a stream done ends its request; the store's next step then
      // takes the next stream, or reports the walk's end after the last.
      if (ready(&tables[2])) {
        finishRequest();
        // After the last stream only the request ends. No switch is asked for, because there is no
        // next stream to go to.
        if (!DvbEitData_isLastNvodTS(store(), h->eit_ts)) switchNextTs();
      }
      break;
    case EIT_SEARCH_STATUS_PREPARE_SCHEDULES:
      if (mode == EIT_MODE_WATCH_TV) {
        if (pfNotified) finishRequest();
      } else if (mode == EIT_MODE_EPG) {
        if (hasFilter(tables[0]) && ready(&tables[0])) DvbEitManager_removeFilter(h, 0);
        if (hasFilter(tables[1])) DvbEitManager_removeFilter(h, ready(&tables[1]) ? 1 : 0);
        if (ready(&tables[2])) finishRequest();
      } else if (mode == EIT_MODE_NVOD) {
        // The actual P/F filter stays: see the header.
        if (ready(&tables[2])) finishRequest();
      }
      break;
    case 7:
      if (ready(&tables[3])) {
        finishRequest();
        switchNextTs();
      }
      break;
    case EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH: {
      const uint32_t on[4] = {EIT_HANDLE_ACTUAL_PF_ON, EIT_HANDLE_OTHER_PF_ON, EIT_HANDLE_ACTUAL_SCHEDULE_ON,
                              EIT_HANDLE_OTHER_SCHEDULE_ON};
      // Only the tables that were switched on are waited for, and a single one that is not ready
      // keeps the request alive.
      for (int i = 0; i < 4; ++i)
        if ((h->status & on[i]) && !ready(&tables[i])) return;
      DVBC_LOG("[DVBCORE][EPG][SEARCH PROGRAM] auto search schedule!schedule ready! ...........!!!\n");
      finishRequest();
      switchNextTs();
      break;
    }
    default: break;
  }
}

}  // namespace

// Sets the fixed parts of the four tables: owner, id, kind, index, step function and time-out.
// Filter indexes, records, segments and the status are not touched, so they must already hold
// zeros when this runs.
extern "C" void DvbEitHandle_init(DvbEitHandle *h, DvbSiManager *si, int id) {
  if (!h) return;
  h->si_manager = si;
  for (int i = 0; i < 4; ++i) {
    DvbEitTableHandle &t = h->tables[i];
    t.owner = h;
    t.table_id = kTableIds[i];
    t.state = EIT_TABLE_NEEDS_FILTER;
    // Kind and index are packed into the same word as the state flags, so later code has to set
    // and clear single bits and must not assign the whole word.
    t.flags = kKinds[i] | static_cast<uint32_t>(i) << EIT_TABLE_INDEX_SHIFT;
  }
  h->tables[0].step = stepActualPf;
  h->tables[1].step = stepOtherPf;
  h->tables[2].step = stepActualSchedule;
  h->tables[3].step = stepOtherSchedule;
  h->tables[0].timeout = EIT_PF_TIMEOUT_MS;
  h->tables[1].timeout = EIT_OTHER_PF_TIMEOUT_MS;
  // Only the two schedule time-outs can be configured, and each has a built-in fallback.
  h->tables[2].timeout = static_cast<uint64_t>(configItem(kItemPfTimeout, EIT_PF_TIMEOUT_MS));
  h->tables[3].timeout = static_cast<uint64_t>(configItem(kItemScheduleTimeout, EIT_OTHER_PF_TIMEOUT_MS));
  h->id = static_cast<uint16_t>(id);
  h->op = configItem(kItemOperator, 0);
  h->intake = DvbEitIntake{};
}

extern "C" void DvbEitHandle_setTS(DvbEitHandle *h, DvbEitTS *ts, int force) {
  // Without force a stream already bound is kept. With force it is replaced, and a null stream
  // then unbinds the handle.
  if (h && (force || !h->eit_ts)) h->eit_ts = ts;
}

// Turns the stream's table mask into active tables. A mask of 3 switches on index 0 (bit 1) and
// index 2 (bit 2), while indexes 1 and 3 stay as they are. The next message 0 to DvbEitHandle_proc
// then starts adding the filters.
extern "C" void DvbEitHandle_bindTS(DvbEitHandle *h, DvbEitTS *ts) {
  if (!h || !ts) return;
  h->status &= ~EIT_HANDLE_ACTUAL_SCHEDULE_ON;
  int useConfig = 1;
  // Outside the frequency search, the configured time-out is used only for a stream whose actual
  // schedule is switched on. The others get the default.
  if (searchStatus() != EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH)
    useConfig = (ts->flags & EIT_TS_FLAG_ACTUAL_SCHEDULE) ? 1 : 0;
  const uint32_t on[4] = {EIT_HANDLE_ACTUAL_PF_ON, EIT_HANDLE_OTHER_PF_ON, EIT_HANDLE_ACTUAL_SCHEDULE_ON,
                          EIT_HANDLE_OTHER_SCHEDULE_ON};
  for (int i = 0; i < 4; ++i) {
    const uint32_t bit = kProcessBits[i];
    if (!(ts->table_mask & bit)) continue;
    // The bit goes in twice: in the low position as a table still to be processed, and shifted as
    // a table that was requested. Only the low one is cleared when a filter is removed.
    h->status |= on[i] | bit | bit << EIT_HANDLE_REQUESTED_SHIFT;
    h->tables[i].flags |= EIT_TABLE_ACTIVE;
    h->tables[i].state = EIT_TABLE_NEEDS_FILTER;
  }
  h->original_network_id = ts->original_network_id;
  h->transport_stream_id = ts->transport_stream_id;
  h->eit_ts = ts;
  h->tables[2].timeout =
      static_cast<uint64_t>(useConfig ? configItem(kItemPfTimeout, EIT_PF_TIMEOUT_MS) : int32_t{EIT_PF_TIMEOUT_MS});
}

// Returns the handle to the state before a stream was bound, with keepTs deciding whether the
// stream pointer stays. The time-outs, the operator and the intake counters are kept.
extern "C" void DvbEitHandle_reset(DvbEitHandle *h, int keepTs) {
  if (!h) return;
  for (DvbEitTableHandle &t : h->tables) {
    // The filter goes first, so it is no longer registered when the records and segments its
    // callback fills are freed.
    if (t.filter_index > 0) DvbSiManager_removeFilter(h->si_manager, t.filter_index);
    t.filter_index = 0;
    freePfRecords(&t);
    DvbEitManager_freeScheduleSegments(&t.segments);
    // With the active flag gone, message 0 skips the table until DvbEitHandle_bindTS or
    // DvbEitManager_updateEitHandle sets it again.
    t.flags &= ~(EIT_TABLE_ACTIVE | 0x3F8u);
    t.next_time = 0;
    t.cached_service = nullptr;
    t.state = EIT_TABLE_NEEDS_FILTER;
  }
  h->status &= ~(0xFFFu | EIT_HANDLE_PF_NOTIFIED | EIT_HANDLE_SCHEDULE_NOTIFIED | EIT_HANDLE_OTHER_SCHEDULE_DONE);
  if (!keepTs) {
    DVBC_LOG("[DVBCORE][EPG] clean eit ts handle??? handle = %x\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
    h->eit_ts = nullptr;
  }
  h->original_network_id = 0;
  h->transport_stream_id = 0;
  h->status &= ~0x1FF000u;
}

// The filter type is the table index. Type 4 is accepted and does nothing, and other values out of
// range are reported. The table's state is left alone, so the caller has to move it on.
extern "C" void DvbEitManager_removeFilter(DvbEitHandle *h, int filterType) {
  if (!h) return;
  if (filterType == 4) return;
  if (filterType < 0 || filterType > 3) {
    DVBC_BREAKPOINT("[DVBCORE][EPG]DvbEitManager_removeFilter exception !!! filter_type = %d\n", filterType);
    return;
  }
  DvbEitTableHandle &t = h->tables[filterType];
  // Cleared even when there is no filter. Once no process bit is left, DvbEitHandle_proc returns
  // from message 0 without stepping a table.
  h->status &= ~kProcessBits[filterType];
  if (t.filter_index > 0) {
    DvbSiManager_removeFilter(h->si_manager, t.filter_index);
    t.filter_index = 0;
    t.flags &= ~EIT_TABLE_ACTIVE;
  }
}

// Switches a table on, or asks an active one for fresh data. eitType has to be the process bit
// that belongs to idx: 1 with 0, 4 with 1, 2 with 2 and 8 with 3.
extern "C" void DvbEitManager_updateEitHandle(DvbEitHandle *h, int eitType, int idx) {
  if (!h || idx < 0 || idx > 3) return;
  DvbEitTableHandle &t = h->tables[idx];
  const uint32_t type = static_cast<uint32_t>(eitType) & 0xF;
  // An inactive table is activated, and its done and notified bits are dropped, so that its next
  // readiness is announced again.
  if (!(t.flags & EIT_TABLE_ACTIVE)) {
    t.flags = (t.flags | EIT_TABLE_ACTIVE) & ~EIT_TABLE_READY;
    h->status |= type;
    h->status &= ~(type << EIT_HANDLE_DONE_SHIFT);
    if (idx == 0) {
      h->status = (h->status | EIT_HANDLE_ACTUAL_PF_ON) & ~EIT_HANDLE_PF_NOTIFIED;
    } else if (idx == 1) {
      h->status |= EIT_HANDLE_OTHER_PF_ON;
    } else {
      h->status &= ~(type << EIT_HANDLE_PENDING_SHIFT);
      h->status |= type == 2 ? EIT_HANDLE_ACTUAL_SCHEDULE_ON : EIT_HANDLE_OTHER_SCHEDULE_ON;
    }
    // A table that still holds a filter keeps its state, so that no second filter is added beside
    // the first.
    if (t.state == 0 || t.filter_index <= 0) t.state = EIT_TABLE_NEEDS_FILTER;
    DVBC_LOG("[DVBCORE][EPG] ll update eit filter........ me->flag_process_eit = %d eit_type = %d index = %d status "
             "= %d\n",
             static_cast<int>(h->status & EIT_HANDLE_PROCESS_MASK), eitType, idx, t.state);
    return;
  }
  DVBC_LOG("[DVBCORE][EPG]update eit filter........ me->flag_process_eit = %d before\n",
           static_cast<int>(h->status & EIT_HANDLE_PROCESS_MASK));
  h->status |= type;
  DVBC_LOG("[DVBCORE][EPG]update eit filter........ me->flag_process_eit = %d after\n",
           static_cast<int>(h->status & EIT_HANDLE_PROCESS_MASK));
  // An active present/following table keeps its filter and records. Only its readiness is
  // withdrawn, so the next completeness check announces it again.
  if (idx <= 1) {
    h->status &= ~(type << EIT_HANDLE_DONE_SHIFT | EIT_HANDLE_PF_NOTIFIED);
    t.flags &= ~(EIT_TABLE_READY | EIT_TABLE_TIMED_OUT);
    return;
  }
  // A schedule still being collected is left to finish, and so is one that is finished and ready.
  // Only the remaining cases start over with a new filter.
  if (t.filter_index > 0 && t.state != EIT_TABLE_FINISHED) return;
  if (t.state == EIT_TABLE_FINISHED && ready(&t)) return;
  if (t.filter_index > 0) DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitManager_updateEitHandle]\n");
  t.state = EIT_TABLE_NEEDS_FILTER;
  t.flags &= ~EIT_TABLE_READY;
  h->status &= ~(type << EIT_HANDLE_DONE_SHIFT | type << EIT_HANDLE_PENDING_SHIFT | EIT_HANDLE_SCHEDULE_NOTIFIED);
  if (idx == 3) h->status &= ~EIT_HANDLE_OTHER_SCHEDULE_DONE;
}

// A schedule whose data is all in passes at once. Every other table needs at least one record and
// all of them complete. Schedule sections create no records, so a schedule without the all-data
// flag is never complete here.
extern "C" int DvbEitHandle_checkComplete(DvbEitTableHandle *t, uint64_t now, int mode) {
  if (!t) return 0;
  if (!(isSchedule(t) && (t->flags & EIT_TABLE_ALL_DATA))) {
    if (t->pf_count == 0) return 0;
    for (int i = 0; i < t->pf_count; ++i)
      if (!recordComplete(t->pf_records[i])) return 0;
  }
  // A schedule found complete while filtering is moved on and stepped right away, which removes
  // its filter. That step comes back into this function, but by then the state has changed, so
  // this branch is not taken again.
  if (t->state == EIT_TABLE_SCHEDULE_FILTERING) {
    DvbEitHandle *h = t->owner;
    DVBC_LOG("[DVBCORE][EPG]\n[EIT] (tm=%u, 0x%x/0x%x) 0x%x completed table_id=0x%x "
             "================================== \n\n",
             timeStamp(now), h->original_network_id, h->transport_stream_id,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)), t->table_id);
    t->state = EIT_TABLE_SCHEDULE_COMPLETE;
    DVBC_LOG("[DVBCORE][EPG][EIT] parsed. about to remove filter within this fuction\n");
    if (t->step) t->step(t, now, mode, 0);
    DVBC_LOG("[DVBCORE][EPG][EIT] done removing filter within this fuction :) \n");
  }
  return 1;
}

namespace {

// Hands each whole section of a filter's buffer with room for its header and CRC to `each` as
// (section, its length); the bytes walked, which stop at a section running past the buffer.
template <typename F>
int walkSections(const uint8_t *buffer, int length, F &&each) {
  // A section shorter than 18 bytes, the 14-byte EIT header plus a 4-byte CRC, is stepped over
  // without a call. The callbacks can therefore read up to byte 13 and the CRC without a check of
  // their own. A null buffer gives 0.
  int at = 0;
  while (buffer && at + 3 <= length) {
    const uint8_t *s = buffer + at;
    const int size = 3 + ((s[1] & 0x0F) << 8 | s[2]);
    if (at + size > length) break;
    at += size;
    if (size >= 18) each(s, size);
  }
  return at;
}

// The version bookkeeping of one P/F section: -1 refused, 0 unchanged, 1 to parse.
int pfVersionStep(DvbEitTableHandle *t, const uint8_t *s, int sectionLength, uint64_t now, int mode) {
  DvbEitHandle *h = t->owner;
  const uint16_t sid = static_cast<uint16_t>(s[3] << 8 | s[4]);
  // The version is in bits 1 to 5 of the byte. 0xC7 shifted right by one is 0x63, and masked with
  // 0x1F it gives version 3.
  const uint8_t version = static_cast<uint8_t>((s[5] >> 1) & 0x1F);
  const uint8_t number = s[6];
  const uint16_t tsid = static_cast<uint16_t>(s[8] << 8 | s[9]);
  const uint16_t onid = static_cast<uint16_t>(s[10] << 8 | s[11]);
  const uint8_t segmentLast = s[12];
  const uint8_t *c = s + sectionLength - 4;
  const uint32_t crc = static_cast<uint32_t>(c[0]) << 24 | static_cast<uint32_t>(c[1]) << 16 |
                       static_cast<uint32_t>(c[2]) << 8 | c[3];
  // Sections 0 and 1 have a slot each, and all higher numbers share slot 2.
  const int slot = number > 2 ? 2 : number;
  if (crc == 0) {
    DVBC_BREAKPOINT("[DVBCORE][EPG]sick EIT section!!! with zero CRC32?! ====================================== \n");
    return -1;
  }
  EitPFSectionRecord *r = obtainRecord(t, onid, tsid, sid);
  // Without memory for a record the section is still parsed, only without the check for repeats.
  if (!r) return 1;
  if (r->last_section == 0) r->last_section = segmentLast > 2 ? 2 : segmentLast;
  // Sections with a CRC of 0 are refused above, so a stored CRC marks the slot as seen.
  if (r->crc[slot] == 0) {
    r->version[slot] = version;
    r->crc[slot] = crc;
    DvbEitData *d = store();
    // Sent when the section that has just filled its slot completes the record of the service
    // being watched, so viewers of that service need not wait for the whole table.
    if (mode == EIT_MODE_WATCH_TV && d && d->current_eit_service && d->current_eit_service->service_id == sid &&
        d->current_eit_service->transport_stream_id == tsid && d->current_eit_service->original_network_id == onid &&
        recordComplete(*r)) {
      DvbSiManager_ioctl(h->si_manager, kMessageServicePfReady, sid);
      DVBC_LOG("[DVBCORE][EPG]notify service pf ready!!! service_id = 0x/%x...............\n", sid);
    }
    return 1;
  }
  // Above number 2 only the version is compared. Sections 3 and 4 share a slot but have different
  // CRCs, so comparing those would make each look like an update of the other.
  if (r->version[slot] == version && (r->crc[slot] == crc || number > 2)) return 0;
  DVBC_LOG("[DVBCORE][EPG]find pf version update...............\n");
  t->flags &= ~EIT_TABLE_READY;
  // For operator 25 in NVOD mode an update drops the stream's cached sections, starts the actual
  // schedule again and frees all records. The record pointer is invalid from then on and must not
  // be used below.
  if (mode == EIT_MODE_NVOD && h->op == 25) {
    const uint16_t ids[2] = {onid, tsid};
    if (DvbEitData *d = store()) EitSectionManager_free(static_cast<EitSectionManager *>(d->section_cache), ids);
    DvbEitManager_updateEitHandle(h, 2, 2);
    freePfRecords(t);
  } else {
    // The old events of this slot are removed before the caller files the new ones, so events of
    // both versions do not stand side by side.
    if (DvbEitService *service = h->eit_ts ? DvbEitTS_findService(h->eit_ts, onid, tsid, sid) : nullptr)
      DvbEitService_cleanPFEvents(service, slot);
    if (slot <= r->last_section) {
      r->version[slot] = 0;
      r->crc[slot] = 0;
    }
    r->version[slot] = version;
    r->crc[slot] = crc;
  }
  // This lies in the future, and the step functions measure from it. With a time-out of 4000, the
  // waits start to count 2000 ms from now, which gives the other changed sections time to arrive.
  t->next_time = now + t->timeout / 2;
  if (t->flags & EIT_TABLE_ACTIVE) {
    // The process bit is set again and the done bit cleared, because a table that was already
    // reported has to be stepped and reported once more.
    const uint32_t bit = index(t) == 0 ? 1u : 4u;
    h->status = (h->status | bit) & ~(bit << EIT_HANDLE_DONE_SHIFT);
  }
  h->status &= ~EIT_HANDLE_PF_NOTIFIED;
  return 1;
}

}  // namespace

// Returns -1 for a refused section, 0 for an unchanged present/following section and the section's
// length once it was parsed. Filter callbacks, held sections and the cached files' data can all be
// taken through here, so the lengths are checked again even after walkSections.
extern "C" int DvbEitHandle_parseSection(DvbEitTableHandle *t, const uint8_t *s, int length, uint64_t now, int mode) {
  if (!t || !s || length < 18) return -1;
  DvbEitHandle *h = t->owner;
  const int sectionLength = 3 + ((s[1] & 0x0F) << 8 | s[2]);
  if (sectionLength < 18 || sectionLength > length) return -1;
  const uint16_t tsid = static_cast<uint16_t>(s[8] << 8 | s[9]);
  const uint16_t onid = static_cast<uint16_t>(s[10] << 8 | s[11]);
  // A section of another stream in an actual table is only reported. It is still parsed below.
  if ((t->flags & EIT_TABLE_KIND_ACTUAL) && (onid != h->original_network_id || tsid != h->transport_stream_id))
    DVBC_BREAKPOINT("[DVBCORE][EPG][EIT] (table_id=0x%x) 0x%x/0x%x got 'actual' section with ON_id/TS_id==0x%x/0x%x?! \n",
                    s[0], h->original_network_id, h->transport_stream_id, onid, tsid);
  if (mode != EIT_MODE_NVOD && s[0] >= 0x50)
    DvbEitTS_markSegment(h->eit_ts, static_cast<uint16_t>(s[3] << 8 | s[4]), s[0], s[6], s[12]);
  // Only present/following sections are checked for repeats here. Schedule sections are parsed
  // each time they are handed in.
  if (!isSchedule(t)) {
    const int step = pfVersionStep(t, s, sectionLength, now, mode);
    if (step <= 0) return step;
  }
  // The events of one section are filed under the EPG data lock, which the core's present/following
  // and schedule refreshes take too.
  dvbcore_eitLock();
  // The table's cached_service is passed by address, so the service found for one section is at
  // hand for the next.
  DvbEitHandle_parseEvents(h->eit_ts, &t->cached_service, isSchedule(t) ? 1 : 0, s, sectionLength);
  if (h->eit_ts)
    DvbEitTS_setCountdown(h->eit_ts, static_cast<uint64_t>(sdk_time_getMs()));
  else
    DVBC_BREAKPOINT("DVBCORE][EPG]handle = %x ts is NULL!!!!!\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
  dvbcore_eitUnlock();
  return sectionLength;
}

// Parses a buffer outside the filter callbacks. With a service given, only sections matching all
// three of its ids are parsed, and null takes every section. The intake counters are not touched.
extern "C" int DvbEitHandle_parse2(DvbEitTableHandle *t, const uint8_t *buffer, int length, DvbEitService *service) {
  if (!t || !buffer || length <= 0) return 0;
  const uint64_t now = static_cast<uint64_t>(sdk_time_getMs());
  const int mode = dvbcore_getModuleMode();
  const int at = walkSections(buffer, length, [&](const uint8_t *s, int size) {
    const uint16_t sid = static_cast<uint16_t>(s[3] << 8 | s[4]);
    const uint16_t tsid = static_cast<uint16_t>(s[8] << 8 | s[9]);
    const uint16_t onid = static_cast<uint16_t>(s[10] << 8 | s[11]);
    if (!service ||
        (service->original_network_id == onid && service->transport_stream_id == tsid && service->service_id == sid))
      DvbEitHandle_parseSection(t, s, size, now, mode);
  });
  // A difference means that the buffer ended inside a section. The caller gets the bytes that were
  // walked.
  if (at != length) DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitHandle_parse2]\n");
  return at;
}

namespace {

bool refreshFreeOperator(int op) { return op == 9 || op == 22 || op == 12 || op == 32 || op == 38 || op == 61; }

}  // namespace

// Announces part of the actual schedule while it is still coming in, at most three times per
// collection. With 100 segments in total the steps are taken at 20, 40 and 70 received, and
// operators in refreshFreeOperator need no minimum share.
extern "C" void DvbEitHandle_checkRefresh(EitSegmentList *segments, DvbEitTableHandle *t) {
  if (!segments || !t || t->table_id != 0x50) return;
  DvbEitHandle *h = t->owner;
  const uint64_t now = static_cast<uint64_t>(sdk_time_getMs());
  // The first call only starts the clock. Nothing is announced in the first 500 ms after it, and
  // the time is not moved by later refreshes.
  if (segments->refresh_time == 0) {
    segments->refresh_time = now;
    segments->refresh_service = nullptr;
    segments->refresh_event_count = 0;
    return;
  }
  static constexpr double kThresholds[3] = {0.2, 0.4, 0.7};
  if (segments->refresh_count >= 3 || now <= segments->refresh_time + 500) return;
  const double threshold = refreshFreeOperator(h->op) ? 0.0 : kThresholds[segments->refresh_count];
  if (segments->receive_segment_nums < segments->total_segment * threshold) return;
  const int mode = dvbcore_getModuleMode();
  if (mode != EIT_MODE_NVOD && h->eit_ts) DvbEitTS_setProperty(h->eit_ts, EIT_TS_PROPERTY_FLAG_SCHEDULE_OBTAINED, 1);
  DvbEitData *d = store();
  DvbEitService *current = d ? d->current_eit_service : nullptr;
  if (!current) return;
  const int count = DvbEitService_countRangeEvents(current);
  // Nothing is announced while the same service still has the same number of events, and the step
  // is not used up either.
  if (count <= 0 || (current == segments->refresh_service && count == segments->refresh_event_count)) return;
  segments->refresh_service = current;
  segments->refresh_event_count = count;
  // The last event of the range decides. If even that one has ended, the message is not sent, but
  // the step still counts.
  if (const EPGEvent *e = DvbEitService_getEventByDay(current, count - 1, current->range_first_slot)) {
    // Not ended yet: on air now or still to come.
    const int64_t wall = sdk_time_getWallClock(nullptr);
    if (wall < EPGEvent_startSeconds(e) + EPGEvent_durationSeconds(e)) {
      DvbSiManager_ioctl(h->si_manager, kMessageCachedSchedule, current->transport_stream_id);
      DVBC_LOG("[DVBCORE][EPG]refresh event ts_id = %x\n", current->transport_stream_id);
    }
  }
  segments->refresh_count += 1;
}

// Filter callback for present/following sections. Each section is counted as received and as
// exactly one of refused, duplicate or filed.
extern "C" int DvbEitHandle_parse1(void *owner, const uint8_t *buffer, int length) {
  auto *t = static_cast<DvbEitTableHandle *>(owner);
  if (!t || !buffer || length <= 0) return 0;
  // Stops a call that comes in while the same table is already parsing. The flag has to be cleared
  // on the way out, or the table would ignore all later sections.
  if (t->flags & EIT_TABLE_IN_CALLBACK) return 0;
  t->flags |= EIT_TABLE_IN_CALLBACK;
  const uint64_t now = static_cast<uint64_t>(sdk_time_getMs());
  const int mode = dvbcore_getModuleMode();
  DvbEitIntake &intake = t->owner->intake;
  const int at = walkSections(buffer, length, [&](const uint8_t *s, int size) {
    const int step = DvbEitHandle_parseSection(t, s, size, now, mode);
    intake.received += 1;
    (step < 0 ? intake.refused : step == 0 ? intake.duplicate : intake.filed) += 1;
  });
  t->flags &= ~EIT_TABLE_IN_CALLBACK;
  if (at != length) DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitHandle_parse1]\n");
  return at;
}

// Records that a table is ready, tells the stream at most once per kind, and then lets decideNext
// pick the next move.
extern "C" void DvbEitHandle_notifyReady(DvbEitTableHandle *t, int mode) {
  if (!t) return;
  DvbEitHandle *h = t->owner;
  if (!isSchedule(t)) {
    h->status |= (t->table_id == 0x4E ? 1u : 4u) << EIT_HANDLE_DONE_SHIFT;
    // Both present/following tables share this bit, so the first one ready notifies the stream.
    // The second only sets its done bit and goes on to decideNext.
    if (!(h->status & EIT_HANDLE_PF_NOTIFIED)) {
      h->status |= EIT_HANDLE_PF_NOTIFIED;
      if (h->eit_ts) DvbEitTS_notifyPFReady(h->eit_ts, mode);
    }
  } else {
    const bool actual = t->table_id == 0x50;
    // A timed-out actual schedule does not tell the record that its schedule is ready.
    const bool mayNotify = actual && !(t->flags & EIT_TABLE_TIMED_OUT);
    if (!actual) h->status |= EIT_HANDLE_OTHER_SCHEDULE_DONE;
    // The pending bits keep the stream from being told twice about the same schedule. The notified
    // bit is set even after a time-out, so that the step function does not come back here in every
    // round.
    if (!(h->status & (0xFu << EIT_HANDLE_PENDING_SHIFT))) {
      if (mayNotify && !(h->status & EIT_HANDLE_SCHEDULE_NOTIFIED)) {
        h->status |= 2u << EIT_HANDLE_PENDING_SHIFT;
        if (h->eit_ts) DvbEitTS_notifyScheduleReady(h->eit_ts, mode);
      }
      h->status |= EIT_HANDLE_SCHEDULE_NOTIFIED;
    }
  }
  decideNext(h, mode);
}

// Filter callback for both schedule tables. The buffer goes into the section cache first, then
// each section is counted into the segments, and some are parsed at once. When all segments are
// in, the table is finished from here.
extern "C" int DvbEitHandle_onScheduleSection(void *owner, const uint8_t *buffer, int length) {
  auto *t = static_cast<DvbEitTableHandle *>(owner);
  if (!t) return 0;
  // Sections still arriving after the schedule was completed are ignored.
  if (t->state == EIT_TABLE_SCHEDULE_COMPLETE && ready(t)) return 0;
  DvbEitHandle *h = t->owner;
  DvbEitData *d = store();
  if (t->table_id == 0x60 && d) DvbEitData_setProperty(d, EIT_DATA_PROPERTY_EIT_RECEIVED, 1);
  if (t->flags & EIT_TABLE_IN_CALLBACK) return 0;
  t->flags |= EIT_TABLE_IN_CALLBACK;
  if (length < 0) length = 0;
  EitSectionManager *cache = sectionCache();
  bool cacheFailed = false;
  if (buffer && length > 0) {
    int duplicate = 0;
    // A negative result means that the cache could not take the sections. It ends the collection
    // below in the same way as completeness does.
    cacheFailed = cache && EitSectionManager_addSections(cache, buffer, length, &duplicate) < 0;
  }
  t->flags &= ~EIT_TABLE_IN_CALLBACK;
  const uint64_t now = static_cast<uint64_t>(sdk_time_getMs());
  const int mode = dvbcore_getModuleMode();
  const DvbEitService *current = d ? d->current_eit_service : nullptr;
  const bool parseAll = mode == EIT_MODE_NVOD;
  // Outside NVOD mode sections are parsed at once only for the current service, or for all when
  // there is none, and only from start-up progress 15 on. The rest waits in the section cache.
  const bool parseCurrent = !parseAll && startupProgress(h->si_manager) >= 15 && searchStatus() != 7;
  bool complete = false;
  walkSections(buffer, length, [&](const uint8_t *s, int size) {
    const uint16_t sid = static_cast<uint16_t>(s[3] << 8 | s[4]);
    if (parseAll || (parseCurrent && (!current || current->service_id == sid)))
      DvbEitHandle_parseSection(t, s, size, now, mode);
    // Keeps the highest last table id announced by any section, since services may differ in how
    // many tables they use.
    if (s[13] > t->last_table_id) t->last_table_id = s[13];
    // The count from before the call shows whether the section brought a new segment. An unchanged
    // count makes it a duplicate, unless the call refused it.
    const int32_t held = t->segments.receive_segment_nums;
    const int added = DvbEitManager_addSegmentAt(&t->segments, t->table_id, s, size, now, h->op);
    if (added == 1) complete = true;
    h->intake.received += 1;
    (added < 0                                   ? h->intake.refused
     : t->segments.receive_segment_nums != held ? h->intake.filed
                                                 : h->intake.duplicate) += 1;
    DvbEitHandle_checkRefresh(&t->segments, t);
  });
  // The normal exit while segments are still outstanding. A call without data, a full collection
  // or a cache failure goes on to finish the table.
  if (buffer && length > 0 && !complete && !cacheFailed) return length;
  const uint16_t ids[2] = {h->original_network_id, h->transport_stream_id};
  EitSectionManager_markParsed(cache, t->table_id, ids);
  logRefresh(t);
  // Lets DvbEitHandle_checkComplete pass without present/following records, which a schedule table
  // does not have.
  t->flags |= EIT_TABLE_ALL_DATA;
  t->state = static_cast<uint8_t>(t->state | 1);
  // Stepped at once, without waiting for the next message 0.
  if (t->step) t->step(t, now, mode, 0);
  if (t->table_id == 0x60 && !oldSectionOperator(h->op) && h->op != 58 && d)
    DvbEitData_setProperty(d, EIT_DATA_PROPERTY_PARSE_REQUEST, 1);
  return length;
}

namespace {

// The actual schedule taken from the section cache's sections of the handle's stream: the
// number of cache blocks found.
int takeCachedSchedule(DvbEitHandle *h) {
  // Without a current service, as in NVOD mode, every service of the stream is parsed. Otherwise
  // only the current one is.
  const int mode = dvbcore_getModuleMode();
  DvbEitData *d = store();
  DvbEitService *current = mode != EIT_MODE_NVOD && d ? d->current_eit_service : nullptr;
  EitSectionManager *cache = sectionCache();
  // An empty cache returns before any flag is changed, so the table goes on waiting for data or
  // its time-out.
  if (!cache || EitSectionManager_sectionCount(cache) == 0) return 0;
  const uint64_t start = static_cast<uint64_t>(sdk_time_getMs());
  DVBC_LOG("[DVBCORE][EPG]parseing time = %u\n", timeStamp(start));
  const int bytes = EitSectionManager_entryBytes(cache, h->original_network_id, h->transport_stream_id);
  // Rounded up to whole blocks, so one byte more than a block counts as 2. Only the test against 0
  // steers the code below.
  const int blocks = bytes > 0 ? (bytes + EIT_SECTION_BLOCK_SIZE - 1) / EIT_SECTION_BLOCK_SIZE : 0;
  DvbEitTableHandle &t = h->tables[2];
  if (blocks > 0) {
    DVBC_LOG("[DVBCORE][EPG]match eit data!! on_id/ts_id = %x/%x\n", h->original_network_id, h->transport_stream_id);
    DVBC_LOG("[DVBCORE][EPG][EIT3]  outside data....... eit data block = %d\n", blocks);
    DvbEitTS *ts = h->eit_ts;
    for (int i = 0; ts && i < ts->service_count; ++i) {
      DvbEitService *s = ts->services[i];
      if (!s || (current && s != current)) continue;
      const uint16_t ids[3] = {s->original_network_id, s->transport_stream_id, s->service_id};
      EitSectionManager_parseServiceFrom(cache, h->op, ts, s, ids);
    }
  }
  if (blocks == 0) {
    // The cache has sections but none of this stream, so the table is marked as timed out, except
    // for the operators that work from held sections.
    if (!oldSectionOperator(h->op)) t.flags |= EIT_TABLE_TIMED_OUT;
    return 0;
  }
  DVBC_LOG("[DVBCORE][EPG][Parse Test]elapse time = %u-----------\n",
           timeStamp(static_cast<uint64_t>(sdk_time_getMs()) - start));
  // Set before the completeness check below, which would otherwise look for present/following
  // records and fail.
  t.flags |= EIT_TABLE_ALL_DATA;
  if (oldSectionOperator(h->op)) {
    DvbSiManager_ioctl(h->si_manager, kMessageCachedSchedule, h->transport_stream_id);
  } else {
    t.flags |= EIT_TABLE_FROM_CACHE;
    DVBC_LOG("[DVBCORE][EPG][EIT] parsed. about to remove filter within this fuction\n");
    // If the table is still in its filtering state, this call takes it to finished and sends its
    // notification.
    DvbEitHandle_checkComplete(&t, static_cast<uint64_t>(sdk_time_getMs()), mode);
  }
  return blocks;
}

}  // namespace

// Single entry point for messages to the handle. Message 0 is the regular tick that drives the
// step functions. The others answer time queries, reset the handle, choose tables or take the
// cached schedule.
extern "C" uint64_t DvbEitHandle_proc(DvbEitHandle *h, int message, uintptr_t kind, uintptr_t param) {
  if (!h) return 0;
  switch (message) {
    case 0: {
      // Nothing is stepped when no table is left to process, even if a table still has its active
      // flag.
      if (!(h->status & EIT_HANDLE_PROCESS_MASK)) return 0;
      const uint64_t now = static_cast<uint64_t>(sdk_time_getMs());
      const int mode = dvbcore_getModuleMode();
      for (DvbEitTableHandle &t : h->tables)
        if ((t.flags & EIT_TABLE_ACTIVE) && t.step) t.step(&t, now, mode, 0);
      return 0;
    }
    case 1:
      // Here param is the address of a 64-bit value that receives the earliest time in use by the
      // tables and the section cache. Times of 0 are unset and are skipped, and the result is 0
      // when there is none.
      if (kind == 2 && param) {
        uint64_t earliest = 0;
        for (const DvbEitTableHandle &t : h->tables)
          if (t.next_time && (!earliest || t.next_time < earliest)) earliest = t.next_time;
        if (EitSectionManager *cache = sectionCache()) {
          const uint64_t used = EitSectionManager_minLastUsed(cache);
          // UINT64_MAX and 0 both stand for no time from the cache, so neither may win the
          // comparison.
          if (used != UINT64_MAX && used && (!earliest || used < earliest)) earliest = used;
        }
        *reinterpret_cast<uint64_t *>(param) = earliest;
      } else if (kind == 3) {
        // Times stay set (non-zero) when moved back past the clock's start.
        for (DvbEitTableHandle &t : h->tables)
          if (t.next_time) t.next_time -= param < t.next_time ? param : t.next_time - 1;
        if (EitSectionManager *cache = sectionCache()) EitSectionManager_shiftLastUsed(cache, param);
      }
      return 0;
    case kMessageTuneFailed:
      // Progress up to 14 is the range in which DvbEitHandle_onScheduleSection does not yet parse
      // for the current service. Later failures are not reported from here.
      if (startupProgress(h->si_manager) <= 14) DvbSiManager_ioctl(h->si_manager, DVB_MESSAGE_EIT_TIMEOUT, 0);
      return 0;
    case kMessageReset:
      if (param == 1) DvbEitHandle_reset(h, 1);
      return 0;
    case kMessageSetTables:
      if (kind == 5) {
        DvbEitHandle_reset(h, 1);
      } else if (kind == 2) {
        const uint32_t mask = static_cast<uint32_t>(param) & 0xF;
        // The requested bits are replaced as a group, but tables outside the new mask are not
        // switched off. A mask of 3 updates tables 0 and 2 and leaves 1 and 3 running as they
        // were.
        h->status = (h->status & ~(0xFu << EIT_HANDLE_REQUESTED_SHIFT)) | mask << EIT_HANDLE_REQUESTED_SHIFT;
        DVBC_LOG("[DVBCORE][EPG]setting eit table = %x\n", mask);
        if (mask & 1) DvbEitManager_updateEitHandle(h, 1, 0);
        if (mask & 4) DvbEitManager_updateEitHandle(h, 4, 1);
        if (mask & 2) DvbEitManager_updateEitHandle(h, 2, 2);
        if (mask & 8) DvbEitManager_updateEitHandle(h, 8, 3);
        DVBC_LOG("[DVBCORE][EPG]update eit filter........\n");
      }
      return 0;
    // The block count is widened through uint32_t, so the upper half of the 64-bit result stays 0.
    case kMessageTakeCache: return static_cast<uint64_t>(static_cast<uint32_t>(takeCachedSchedule(h)));
    default: return 0;
  }
}
