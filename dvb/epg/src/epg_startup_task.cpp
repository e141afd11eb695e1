// The boot-time EIT task: the entries read from the configuration, the filters of the entry
// being worked on and their state machine, the section callback that files into the section
// cache, and the end of the task.
#include "epg_startup_task.h"

#include "configure.h"
#include "dvb_delivery.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "epg_section_cache.h"
#include "epg_store.h"
#include "sdk_time.h"

namespace {

// offerFrequency picks a configured entry for an offered frequency and sets up a filter slot for
// each table it wishes for; proc then moves the slots on with messages and the clock. A slot waits
// for the lock, adds its filter after the switch message, and ends when its table is whole, its
// time runs out or tuning fails. onSection files the data and clears the table's pending bit in
// the entry. When the entries are done, or the start-up is over, the task is marked finished and
// proc answers 1 from then on.
constexpr char kTag[] = "[DVBCORE][EPG][STARTUP EIT]";
constexpr uint16_t kEitPid = 0x12;
constexpr uint32_t kSameFrequency = 4096;
constexpr uint32_t kAnnounce = 0xFFFF0000u;
constexpr int kMessageTimer = 1, kMessageSwitched = 1009, kMessageTuneFailed = 1010;
constexpr int kMessageSearchEnded = 1068, kMessageSearchStarted = 1069;
constexpr int kSiCurrentDelivery = 503, kSiStartUpProgress = 562, kStartUpOver = 15;
// The lock wait is 3 s unless config.ini sets every start-up task's (DVBSetting_startUpLockLimit).
constexpr uint64_t kRetryMs = 200, kLockLimitMs = 3000;
// An entry's flags carry the same four table bits three times: as wishes at the bottom, as pending
// at this shift and as received at another. Shifting a table_bit turns one into the other.
constexpr uint32_t kPendingMask = 0xFu << EIT_STARTUP_PENDING_SHIFT;

// The four tables in set-up order: the entry's wish, the table id, its filter kind.
struct Table {
  uint8_t bit;
  uint8_t tableId;
  uint32_t kind;
};
// 0x50 and 0x60 each stand for a range of sixteen table ids, through the mask that addFilter
// chooses.
constexpr Table kTables[] = {
    {EIT_STARTUP_ACTUAL_PF, 0x4E, 5},
    {EIT_STARTUP_ACTUAL_SCHEDULE, 0x50, 7},
    {EIT_STARTUP_OTHER_PF, 0x4F, 6},
    {EIT_STARTUP_OTHER_SCHEDULE, 0x60, 8},
};

// Not owned. DvbEitStartupMgr_delete clears it when it points to the task being freed.
DvbEitStartupMgr *g_registered = nullptr;
int (*g_finished)(int index, int message, intptr_t value) = nullptr;

// Taking the smaller from the larger keeps the unsigned difference from wrapping. A distance of
// exactly 4096 still matches.
bool near(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= kSameFrequency; }
unsigned stamp(uint64_t now) { return static_cast<unsigned>(now); }
uint32_t pending(const DvbEitStartupEntry *e) { return e->flags & kPendingMask; }
bool done(const DvbEitStartupEntry *e) { return (e->flags & EIT_STARTUP_ENTRY_DONE) != 0; }

// Stays 0 without a configuration handle, which initParam reads as no entries and setUpFilters as
// no timeout.
int32_t item(int id) {
  int32_t value = 0;
  if (ConfigureApi *api = Configure_getApi()) Configure_getValue(api, id, &value);
  return value;
}

const EitDeliveryRecord *entryRecord(int32_t index) {
  ConfigureApi *api = Configure_getApi();
  // The variable goes in as the entry's index and comes back as the record's address, so it has to
  // be as wide as a pointer.
  intptr_t record = index;
  if (!api || Configure_getValue(api, 298, &record) != 0) return nullptr;
  return reinterpret_cast<const EitDeliveryRecord *>(record);
}

uint32_t field(const EitDeliveryRecord *r, int id) {
  uint32_t value = 0;
  Configure_getEitDeliveryValue(r, id, &value);
  return value;
}

uint32_t currentFrequency(DvbSiManager *si) {
  DeliverySystem *delivery = nullptr;
  if (si) DvbSiManager_getProperty(si, kSiCurrentDelivery, &delivery);
  uint32_t frequency = 0;
  if (delivery) DeliverySystem_getProperty(delivery, DELIVERY_PROP_FREQUENCY, &frequency);
  return frequency;
}

// Without an SI manager the answer is 0, which proc takes as a start-up still running.
int32_t progress(DvbSiManager *si) {
  int32_t value = 0;
  if (si) DvbSiManager_getProperty(si, kSiStartUpProgress, &value);
  return value;
}

void announce(DvbEitStartupMgr *me, int message) {
  if (me->si_manager) DvbSiManager_ioctl(me->si_manager, message, kAnnounce);
}

// Setting the index to 0 makes a second call harmless. line is used as a format and must take the
// pid, the table id and the time in that order.
void removeFilter(DvbEitStartupMgr *me, DvbEitStartupFilter *f, const char *line, uint64_t now) {
  if (f->filter_index <= 0) return;
  DVBC_LOG(line, f->pid, f->table_id, stamp(now));
  DvbSiManager_removeFilter(me->si_manager, f->filter_index);
  f->filter_index = 0;
}

// Frees the segment lists only; a filter that is still running needs removeFilter.
void freeAll(DvbEitStartupMgr *me) {
  for (DvbEitStartupFilter &f : me->filters) DvbEitManager_freeScheduleSegments(&f.segments);
}

// The task's end as the store hears it: its messages go to the store alone from now on.
void finishForStore(DvbEitStartupMgr *me) {
  // The flag goes up before the announcement, so a proc call arriving during it returns at once.
  me->flags |= EIT_STARTUP_FINISHED;
  DvbEitData_setLocalProperty(nullptr, 6, 1);
  announce(me, kMessageSearchEnded);
}

// The completion step: the table is no longer pending; 1 when that was the entry's last.
// A table already ended is not ended twice.
int completeTable(DvbEitStartupEntry *e, uint8_t tableBit) {
  const uint32_t bit = static_cast<uint32_t>(tableBit) << EIT_STARTUP_PENDING_SHIFT;
  if (!e || !(e->flags & bit)) return 0;
  // With pending bits 0101, ending 0001 leaves 0100 and answers 0; ending 0100 then sets the done
  // flag and answers 1.
  e->flags &= ~bit;
  if (pending(e)) return 0;
  e->flags |= EIT_STARTUP_ENTRY_DONE;
  return 1;
}

int complete(DvbEitStartupFilter *f) { return f->on_complete ? f->on_complete(f->entry, f->table_bit) : 0; }

// Every entry done: the store has the EIT it was to get.
void finishCheck(DvbEitStartupMgr *me) {
  for (int i = 0; i < me->entry_count; ++i)
    if (!done(&me->entries[i])) return;
  freeAll(me);
  // Unlike finishForStore, this path reports the EIT as received, because it is reached only when
  // no entry is left open.
  me->flags |= EIT_STARTUP_FINISHED;
  DvbEpg_dataSetProperty(nullptr, EIT_DATA_PROPERTY_EIT_RECEIVED, 1);
  announce(me, kMessageSearchEnded);
}

// The tables received whole on each worked entry's frequency count as acquired by the store's
// record of that stream, once per entry.
void handOver(DvbEitStartupMgr *me) {
  for (int i = 0; i < me->entry_count; ++i) {
    DvbEitStartupEntry &e = me->entries[i];
    // After the shift the received bits line up with the wish bits, so the same constants test
    // both.
    const uint32_t received = (e.flags >> EIT_STARTUP_RECEIVED_SHIFT) & 0xFu;
    if (!received || (e.flags & EIT_STARTUP_ENTRY_TAKEN)) continue;
    // Set before the lookup, so an entry whose stream has no record is logged once and not tried
    // again.
    e.flags |= EIT_STARTUP_ENTRY_TAKEN;
    DvbEitTS *ts = DvbEitData_findEitTSByFrequency(nullptr, e.frequency);
    if (!ts) {
      DVBC_LOG("%s no stream record at frequency = %x: the received tables stay in the cache\n", kTag, e.frequency);
      continue;
    }
    DvbEitTS_takeBootTables(ts, (received & EIT_STARTUP_ACTUAL_PF) != 0, (received & EIT_STARTUP_ACTUAL_SCHEDULE) != 0);
  }
}

void entryEnded(DvbEitStartupMgr *me) {
  // Cleared before the hook and the finish check run, so that neither finds the ended entry still
  // current. The tables are handed over before the task can be marked finished.
  me->current_entry = nullptr;
  handOver(me);
  if (me->content_index > 0 && g_finished) g_finished(me->content_index, 0, 0);
  finishCheck(me);
}

void setUpFilters(DvbEitStartupMgr *me, DvbEitStartupEntry *e) {
  e->flags &= ~kPendingMask;
  const int32_t op = item(2);
  // Operators 12 and 32 override the entry's own timeout: an entry set to 20000 ms gets 10000
  // under operator 12.
  uint32_t timeout = op == 12 ? 10000 : op == 32 ? 15000 : (e->timeout ? e->timeout : static_cast<uint32_t>(item(75)));
  const uint32_t otherSchedule = timeout ? timeout : (e->timeout ? e->timeout : static_cast<uint32_t>(item(76)));
  void *cache = nullptr;
  DvbEitData_getLocalProperty(nullptr, 1, &cache);
  int n = 0;
  for (const Table &t : kTables) {
    if (!(e->flags & t.bit)) continue;
    // Slots are filled without gaps: an entry that wants only 0x50 and 0x60 uses slots 0 and 1 and
    // gets a filter_count of 2.
    DvbEitStartupFilter &f = me->filters[n++];
    // The segment list is freed first, since the reset on the next line would lose the only
    // pointer to it.
    DvbEitManager_freeScheduleSegments(&f.segments);
    f = DvbEitStartupFilter{};
    f.section_cache = cache;
    f.timeout = t.tableId == 0x60 ? otherSchedule : timeout;
    f.pid = kEitPid;
    f.table_id = t.tableId;
    f.state = EIT_STARTUP_FILTER_WAIT_LOCK;
    f.on_section = DvbEitStartupMgr_onSection;
    f.on_complete = completeTable;
    f.retries = 3;
    f.table_bit = t.bit;
    f.filter_kind = t.kind;
    f.entry = e;
    f.task = me;
    // The pending bits are built together with the slots, so that the entry is done exactly when
    // each of these tables has ended.
    e->flags |= static_cast<uint32_t>(t.bit) << EIT_STARTUP_PENDING_SHIFT;
  }
  me->filter_count = n;
}

void addFilter(DvbEitStartupMgr *me, DvbEitStartupFilter *f, uint64_t now) {
  DvbFilterRequest r{};
  r.owner = f;
  r.callback = f->on_section;
  r.pid = f->pid;
  r.tableId = f->table_id;
  // Present/following tables are matched exactly. With 0xF0 a filter for 0x50 also takes 0x51 to
  // 0x5F, and one for 0x60 takes 0x61 to 0x6F.
  r.tableIdMask = f->table_id == 0x4E || f->table_id == 0x4F ? 0xFF : 0xF0;
  r.bufferSize = 8192;
  r.flags |= f->filter_kind;
  f->filter_index = DvbSiManager_addFilter(me->si_manager, &r);
  // The state stays at waiting to add, so a later step tries again once 200 ms have passed, while
  // retries last.
  if (f->filter_index <= 0) {
    f->filter_index = 0;
    --f->retries;
    f->next_time = now + kRetryMs;
    DVBC_LOG("%s addFilter failed,time = %u\n", kTag, stamp(now));
    return;
  }
  f->state = EIT_STARTUP_FILTER_FILTERING;
  // From here on next_time is the moment the filter started, and the timeout is counted from it.
  f->next_time = now;
  DVBC_LOG("%s addFilter pid=0x%x,table_id=0x%x,time = %u\n", kTag, f->pid, f->table_id, stamp(now));
}

// One filter's step; true when it ended the entry's work.
bool filterStep(DvbEitStartupMgr *me, DvbEitStartupFilter *f, int message, uintptr_t id, uintptr_t param,
                uint64_t now) {
  DvbEitStartupEntry *e = f->entry;
  if (!e) return false;
  bool ended = false;
  if (message == kMessageTimer) {
    // With id 2, param is the address of the caller's deadline, which is lowered to this slot's
    // next_time if that is earlier. With id 3, param is an amount to take off next_time. 0 means
    // no time set and is left alone in both cases.
    if (id == 2 && param) {
      auto *deadline = reinterpret_cast<uint64_t *>(param);
      if (f->next_time && f->next_time < *deadline) *deadline = f->next_time;
    } else if (id == 3 && f->next_time) {
      f->next_time -= param;
    }
  }
  if (message == kMessageSwitched) {
    // A switch while the filter still runs ends the table, so that sections of the new stream are
    // not counted toward this entry.
    if (f->filter_index > 0) {
      DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitStartupMgr_procAllFilter]\n");
      removeFilter(me, f, "[DVBCORE][EPG][STARTUP EIT][EIT]1 removeFilter  pid= 0x%x,table_id = 0x%x,time = %u\n", now);
      f->next_time = now + kRetryMs;
      f->state = EIT_STARTUP_FILTER_ENDED;
      ended = complete(f) == 1;
    } else if (f->state != EIT_STARTUP_FILTER_ENDED) {
      f->next_time = now;
      if (!near(currentFrequency(me->si_manager), e->frequency)) {
        f->state = EIT_STARTUP_FILTER_FILTERING;  // another stream: the table only times out
      } else {
        f->state = EIT_STARTUP_FILTER_WAIT_ADD;
        DVBC_LOG("%s frequency = %x will start work!!!\n", kTag, e->frequency);
      }
    }
  }
  // Counts only for a failure on this entry's own frequency. A table that has already ended
  // answers 0 from complete(), so a repeated message does not end the entry twice.
  if (message == kMessageTuneFailed && near(currentFrequency(me->si_manager), e->frequency)) {
    if (f->filter_index > 0) {
      DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitStartupMgr_procAllFilter]\n");
      removeFilter(me, f, "[DVBCORE][EPG][STARTUP EIT][EIT]2 removeFilter  pid= 0x%x,table_id = 0x%x,time = %u\n", now);
    }
    f->state = EIT_STARTUP_FILTER_ENDED;
    if (complete(f) == 1) {
      ended = true;
      DVBC_LOG("%s frequency = %x switch ts failed !! work is stoped!!!\n", kTag, e->frequency);
    }
  }
  // Returning before the switch keeps the same step from reporting the end a second time.
  if (ended) return true;
  switch (f->state) {
    case EIT_STARTUP_FILTER_WAIT_ADD:
      // Switched at 1000, the slot adds its filter in a step after 1000. If the tries at 1001,
      // 1202 and 1403 fail, retries falls from 3 to 0 and the next step ends the table without
      // waiting out the last 200 ms.
      if (f->next_time && (now <= f->next_time || f->retries <= 0)) {
        if (f->retries > 0) break;
        f->state = EIT_STARTUP_FILTER_ENDED;
        if (complete(f) == 1) {
          DVBC_LOG("%s addFilter failed!!! work is stoped!!!\n", kTag);
          return true;
        }
        break;
      }
      addFilter(me, f, now);
      break;
    case EIT_STARTUP_FILTER_COMPLETE:
      // onSection leaves this state when it completed the entry's last table. Reporting the end
      // here runs entryEnded in proc's step and not inside the section callback.
      f->state = EIT_STARTUP_FILTER_ENDED;
      f->next_time = now + kRetryMs;
      return true;
    case EIT_STARTUP_FILTER_FILTERING:
      // A filter started at 5000 with a timeout of 10000 ends in the first step after 15000. A
      // slot sent here because of another stream has no filter, and removeFilter then does
      // nothing.
      if (now > f->next_time + f->timeout) {
        f->state = EIT_STARTUP_FILTER_ENDED;
        f->next_time = now + kRetryMs;
        removeFilter(me, f, "[DVBCORE][EPG][STARTUP EIT][TIMEOUT] removeFilter  pid= 0x%x,table_id = 0x%x,time = %u\n",
                     now);
        const bool last = complete(f) == 1;
        DVBC_LOG("%s filter time out,time is %u\n", kTag, stamp(now));
        if (last) return true;
      }
      break;
    case EIT_STARTUP_FILTER_WAIT_LOCK: {
      // The wait starts at the slot's first step, not when it was set up. A switch message sets
      // next_time and takes the slot out of this state.
      if (f->next_time == 0 && f->lock_time == 0) f->lock_time = now;
      const auto limit = static_cast<uint64_t>(DVBSetting_startUpLockLimit(static_cast<int64_t>(kLockLimitMs)));
      // With lock_time 1000 and a limit of 3000 ms, the table ends in the first step at 4000 or
      // later.
      if (f->lock_time && now >= f->lock_time + limit) {
        DVBC_LOG("%s error!!! lock tuner exception!!! tm = %u\n", kTag, stamp(now));
        f->state = EIT_STARTUP_FILTER_ENDED;
        if (complete(f) == 1) {
          DVBC_LOG("%s lock frequency exception!!! work is stoped!!!\n", kTag);
          return true;
        }
      }
      break;
    }
    default: break;
  }
  return false;
}

// Every filter of the task for the entry; the entry's work ends at the first filter that ends it.
void stepFilters(DvbEitStartupMgr *me, int message, uintptr_t id, uintptr_t param, uint64_t now) {
  for (int i = 0; i < me->filter_count && i < EIT_STARTUP_FILTERS; ++i) {
    if (filterStep(me, &me->filters[i], message, id, param, now)) {
      // A slot reports the end only once the entry has no table pending, so the slots after it
      // have no work left in this step.
      entryEnded(me);
      return;
    }
  }
}

void removeAll(DvbEitStartupMgr *me, const char *line, uint64_t now) {
  // Goes through the whole array rather than filter_count, so slots left from an earlier entry are
  // covered too.
  for (DvbEitStartupFilter &f : me->filters) {
    removeFilter(me, &f, line, now);
    DvbEitManager_freeScheduleSegments(&f.segments);
  }
}

}  // namespace

extern "C" int DvbEitStartupMgr_initParam(DvbEitStartupMgr *me) {
  if (!me) return 0;
  int32_t count = item(291);
  if (count <= 0) {
    me->entry_count = 0;
    // Makes the next proc call finish the task at once, so the store is not left waiting for it.
    me->flags |= EIT_STARTUP_NOTHING;
    return 0;
  }
  if (count > EIT_STARTUP_ENTRIES) {
    count = EIT_STARTUP_ENTRIES;
    DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitStartupMgr_initParam]\n");
  }
  me->entry_count = count;
  uint32_t previousMatch = 0;
  for (int32_t i = 0; i < count; ++i) {
    DvbEitStartupEntry &e = me->entries[i];
    e = DvbEitStartupEntry{};
    // A missing record leaves the entry without wishes and with timeout 0, so it is marked done
    // below.
    const EitDeliveryRecord *r = entryRecord(i);
    const uint32_t configured = r ? field(r, 364) : 0;
    // 0 stands for the main frequency, as in the start-up run's list.
    e.frequency = configured ? configured : static_cast<uint32_t>(item(4));
    if (r) {
      if (field(r, 367)) e.flags |= EIT_STARTUP_ACTUAL_PF;
      if (field(r, 369)) e.flags |= EIT_STARTUP_ACTUAL_SCHEDULE;
      if (field(r, 368)) e.flags |= EIT_STARTUP_OTHER_PF;
      if (field(r, 370)) e.flags |= EIT_STARTUP_OTHER_SCHEDULE;
      // Configured in seconds and kept in milliseconds: 15 becomes 15000.
      e.timeout = field(r, 372) * 1000;
    }
    const uint32_t match = configured && r && field(r, 371) ? 1u : 0u;
    if (match) e.flags |= EIT_STARTUP_MATCH_MODE;
    // Entries should share one match mode. With it off the task is active from the start; with it
    // on it waits for offerFrequency to activate it.
    if (i == 0 || match == previousMatch) {
      if (!match) me->flags |= EIT_STARTUP_ACTIVE;
    } else {
      DVBC_LOG("[eit startup] error!!! found eit matchMode is mismatch!!!!\n");
      // proc tests the nothing flag before the active one, so a mixed list ends the task on its
      // first message.
      me->flags |= EIT_STARTUP_ACTIVE | EIT_STARTUP_NOTHING;
    }
    previousMatch = match;
    // An entry with no table to get or no time to get it in counts as done, so it is not offered a
    // frequency and does not hold up the finish.
    if (!(e.flags & 0xFu) || e.timeout == 0) e.flags |= EIT_STARTUP_ENTRY_DONE;
  }
  return 0;
}

extern "C" DvbEitStartupMgr *DvbEitStartupMgr_new(DvbSiManager *siManager) {
  // Zeroed memory matters here: the slots must start with no filter index and no segment list.
  auto *me = static_cast<DvbEitStartupMgr *>(dvbcore_calloc(1, sizeof(DvbEitStartupMgr), __FILE__, __LINE__));
  if (!me) return nullptr;
  me->si_manager = siManager;
  DvbEitStartupMgr_initParam(me);
  return me;
}

extern "C" void DvbEitStartupMgr_setRegistered(DvbEitStartupMgr *task, int contentIndex) {
  g_registered = task;
  if (task) task->content_index = contentIndex;
}

extern "C" void *DvbEitStartupMgr_getHandle(void *) { return g_registered; }

extern "C" void DvbEitStartupMgr_setFinishedHook(int (*finished)(int, int, intptr_t)) { g_finished = finished; }

// Answers 1 when an entry took the frequency, and 0 when none matches or the task is finished.
extern "C" int DvbEitStartupMgr_offerFrequency(void *task, uint32_t frequency) {
  auto *me = static_cast<DvbEitStartupMgr *>(task);
  if (!me || (me->flags & EIT_STARTUP_FINISHED)) return 0;
  for (int i = 0; i < me->entry_count; ++i) {
    DvbEitStartupEntry &e = me->entries[i];
    // The offered flag lets an entry be taken once, so a second offer of the same frequency goes
    // to the next matching entry, if there is one.
    if (done(&e) || (e.flags & EIT_STARTUP_ENTRY_OFFERED) || !near(e.frequency, frequency)) continue;
    e.flags |= EIT_STARTUP_ENTRY_OFFERED;
    me->current_entry = &e;
    me->flags |= EIT_STARTUP_ACTIVE;
    setUpFilters(me, &e);
    return 1;
  }
  return 0;
}

extern "C" int DvbEitStartupMgr_proc(void *task, int message, uintptr_t id, uintptr_t param) {
  auto *me = static_cast<DvbEitStartupMgr *>(task);
  if (!me) return -1;
  if (me->flags & EIT_STARTUP_FINISHED) return 1;
  // Tested before the active flag because initParam can set both.
  if (me->flags & EIT_STARTUP_NOTHING) {
    me->flags &= ~EIT_STARTUP_NOTHING;
    finishForStore(me);
    return -1;
  }
  if (!(me->flags & EIT_STARTUP_ACTIVE)) {
    // Never offered its frequency (the store's own record, or a run without the start-up's
    // offers): the start-up's end still ends it, or the store would pass it messages for good.
    if (progress(me->si_manager) < kStartUpOver) return -1;
    finishForStore(me);
    return 0;
  }
  if (!(me->flags & EIT_STARTUP_STARTED)) {
    // The flag keeps the start message to one announcement, however many messages follow.
    me->flags |= EIT_STARTUP_STARTED;
    announce(me, kMessageSearchStarted);
  }
  const uint64_t now = sdk_time_getMs();
  if (progress(me->si_manager) < kStartUpOver) {
    if (DvbEitStartupEntry *e = me->current_entry) {
      stepFilters(me, message, id, param, now);
      // stepFilters may already have cleared the current entry. If it is still there with nothing
      // pending, it is let go so that the next message looks for another.
      if (me->current_entry == e && !pending(e)) me->current_entry = nullptr;
      return 0;
    }
    // Without a current entry, the first one not done holds the task open; its slots are stepped
    // only if it was offered. The loop runs through only when all entries are done.
    for (int i = 0; i < me->entry_count; ++i) {
      DvbEitStartupEntry &e = me->entries[i];
      if (done(&e)) continue;
      if (e.flags & EIT_STARTUP_ENTRY_OFFERED) stepFilters(me, message, id, param, now);
      return 0;
    }
    removeAll(me, "[DVBCORE][EPG][STARTUP EIT] removeFilter  pid= 0x%x,table_id = 0x%x,time = %u\n", now);
  } else {
    // The start-up is over, so filters still running are taken down even though their tables are
    // incomplete.
    for (DvbEitStartupFilter &f : me->filters) {
      if (f.filter_index > 0) {
        DVBC_LOG("[DvbEitStartupMgr_proc] 1 remove filter tm = %d (me=0x%x,PID=0x%x,table_id=0x%x)\n",
                 static_cast<int>(now), static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), f.pid, f.table_id);
        DvbSiManager_removeFilter(me->si_manager, f.filter_index);
        f.filter_index = 0;
        f.state = EIT_STARTUP_FILTER_ENDED;
      }
    }
    freeAll(me);
  }
  // Comes before the finish so that tables received whole still reach the stream records when
  // other tables did not.
  handOver(me);
  finishForStore(me);
  return 0;
}

extern "C" int DvbEitStartupMgr_stop(void *task) {
  auto *me = static_cast<DvbEitStartupMgr *>(task);
  if (!me) return 0;
  // Ends the task early: filters go first so that no more sections arrive, then the whole tables
  // are handed over.
  removeAll(me, "[DVBCORE][EPG][STARTUP EIT] removeFilter  pid= 0x%x,table_id = 0x%x,time = %u\n", sdk_time_getMs());
  handOver(me);
  finishForStore(me);
  return 0;
}

extern "C" int DvbEitStartupMgr_delete(void *task) {
  auto *me = static_cast<DvbEitStartupMgr *>(task);
  if (!me) return 0;
  // Each filter was added with a slot inside this object as its owner, so it must be removed
  // before the memory is freed.
  removeAll(me, "[DVBCORE][EPG][STARTUP EIT] removeFilter  pid= 0x%x,table_id = 0x%x,time = %u\n", sdk_time_getMs());
  if (g_registered == me) g_registered = nullptr;
  dvbcore_free(me, __FILE__, __LINE__);
  DVBC_LOG("%s DvbEitStartupMgr_delete............\n", kTag);
  return 0;
}

// The filter argument is the slot that addFilter gave as owner. Answers 1 when this section
// completed the entry's last table, 0 when work remains or the call is ignored, and -1 on failure.
extern "C" int DvbEitStartupMgr_onSection(void *filter, const uint8_t *buffer, int length) {
  auto *f = static_cast<DvbEitStartupFilter *>(filter);
  // Sections that still arrive after the entry's last table ended are dropped here.
  if (!f || !f->entry || !pending(f->entry) || !buffer || length <= 0) return 0;
  int duplicate = 0;
  // Filed before the segment is noted, so a section that could not be stored does not count toward
  // a whole table.
  if (EitSectionManager_addSections(static_cast<EitSectionManager *>(f->section_cache), buffer, length, &duplicate) < 0)
    return -1;
  const int segment = DvbEitManager_addSegment(&f->segments, f->table_id, buffer, length);
  if (segment < 0) return -1;
  if (segment == 0) return 0;
  // Has to come before complete(), which clears the pending bit tested here. A table that has
  // already timed out is therefore not marked as received.
  if (f->entry->flags & (static_cast<uint32_t>(f->table_bit) << EIT_STARTUP_PENDING_SHIFT))
    f->entry->flags |= static_cast<uint32_t>(f->table_bit) << EIT_STARTUP_RECEIVED_SHIFT;
  const int answer = complete(f);
  if (f->filter_index > 0 && f->task) {
    // The entry's last table leaves its slot for proc to report; an earlier one simply ends. The
    // filter is removed at once, as its table is whole.
    f->state = answer == 1 ? EIT_STARTUP_FILTER_COMPLETE : EIT_STARTUP_FILTER_ENDED;
    removeFilter(f->task, f, "[DVBCORE][EPG][STARTUP EIT] removeFilter  pid= 0x%x,table_id = 0x%x,time = %u\n",
                 sdk_time_getMs());
  }
  return answer;
}
