// Private data requests (see dvb_si_private.h): four request slots, the current request's
// tune through the SI manager, the section filters and the callers' notifications.
//
// Runs on the "dvb-si" loop under the dvbcore lock, like the rest of the SI engine: the SI
// manager's handler passes the tick, 1009 and 1010 in; the section filter service calls the
// slots' filter callback on the same loop. No lock of its own. Callers' callbacks run from
// here with that lock held.
//
// A slot's filter callback is the slot's own: it hands the caller only sections that match
// the slot's filter bytes, while the filter is added, and never the filter service's "end of
// a table" deliveries (a null section), which a caller would read as a notification.
#include "dvb_si_private.h"

#include <cstring>
#include <initializer_list>

#include "dvb_delivery.h"
#include "dvb_si.h"
#include "dvb_si_internal.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"
#include "sdk_print.h"

namespace {

constexpr const char *kTag = "[DVBCORE][DVBCORE]";
constexpr int64_t kRetryMs = 1000;
constexpr uint32_t kSectionBuffer = 8192;
constexpr uint16_t kFreePid = 0xFFFF;
constexpr int kLoaderTuneParameters = 11;
constexpr int kDiscardTuneAnswer = 549;

using Slot = PrivateRequestSlot;
using dvbsi::distance;
using dvbsi::hex;
using dvbsi::kAnyId;
using dvbsi::parts;

int64_t nowMs() { return static_cast<int64_t>(sdk_time_getMs()); }
bool sameFrequency(uint32_t a, uint32_t b) { return distance(a, b) < FREQUENCY_MAX_OFFSET; }

bool inUse(const Slot &s) { return (s.flags & PRIVATE_FLAG_IN_USE) != 0; }
bool tuned(const Slot &s) { return (s.flags & PRIVATE_FLAG_TUNED) != 0; }
int requestIdOf(const PrivateDataRequest *me, const Slot &s) { return static_cast<int>(&s - me->slots) + 1; }
Slot *currentSlot(PrivateDataRequest *me) {
  return me->current >= 1 && me->current <= PRIVATE_REQUEST_SLOTS ? &me->slots[me->current - 1] : nullptr;
}

void freeSlot(Slot &s) {
  s = Slot{};
  s.pid = kFreePid;
}

bool anyInUse(const PrivateDataRequest *me) {
  for (const Slot &s : me->slots)
    if (inUse(s)) return true;
  return false;
}

// Busy while a slot is in use, idle (every message ignored) once none is.
void updateBusy(PrivateDataRequest *me) {
  if (anyInUse(me)) {
    me->flags = (me->flags | PRIVATE_MANAGER_BUSY) & ~static_cast<uint32_t>(PRIVATE_MANAGER_IDLE);
  } else {
    me->flags = (me->flags | PRIVATE_MANAGER_IDLE) & ~static_cast<uint32_t>(PRIVATE_MANAGER_BUSY);
  }
}

// The frequency the SI manager is on: the current TS's, else the current delivery's.
uint32_t tunedFrequency(DvbSiManager *si) {
  if (const DeliverySystem *d = dvbsi::tsDelivery(si->currentTS)) return d->frequency;
  return si->currentDelivery.frequency;
}

void notify(Slot &s, int status) {
  if (s.fun_cbf) s.fun_cbf(s.handle, nullptr, status);
  DVBC_LOG("%s[NOTIFY]  cbf(0x%x)  notify status = %d \n", kTag, hex(reinterpret_cast<const void *>(s.fun_cbf)),
           status);
}

void removeFilter(PrivateDataRequest *me, Slot &s) {
  if (s.filter_index > 0) DvbSiManager_removeFilter(me->si, s.filter_index);
  s.filter_index = 0;
}

void resetRequest(PrivateDataRequest *me, Slot &s) {
  const int id = requestIdOf(me, s);
  removeFilter(me, s);
  freeSlot(s);
  if (me->current == id) me->current = 0;
}

void finish(Slot &s) { s.status = PRIVATE_STATUS_FINISHED; }

void logStopped(const Slot &s) {
  DVBC_LOG("%s[STOP]   request(type=%d  0x%x/0x%x/0x%x) stoped! ........\n", kTag, static_cast<int>(s.type),
           static_cast<unsigned>(s.frequency), s.pid, s.table_id);
}

// ---- The slots' section filter ----

// Whether the section matches the slot's filter bytes: table_id under its mask and, for a
// set extension mask, bytes 3 and 4 (the table_id_extension) under theirs.
bool matches(const Slot &s, const uint8_t *data, int length) {
  if (!data || length < 3) return false;
  if ((data[0] & s.tid_mask) != (s.table_id & s.tid_mask)) return false;
  if (s.tid_ext_mask == 0) return true;
  if (length < 5) return false;
  const uint16_t ext = static_cast<uint16_t>(data[3] << 8 | data[4]);
  return (ext & s.tid_ext_mask) == (s.tid_ext & s.tid_ext_mask);
}

int sectionArrived(void *owner, const uint8_t *data, int length) {
  auto *s = static_cast<Slot *>(owner);
  if (!s || !inUse(*s) || s->status != PRIVATE_STATUS_FILTER_ADDED || !matches(*s, data, length)) return 0;
  if (s->fun_cbf) s->fun_cbf(s->handle, data, length);
  return 0;
}

bool addFilter(PrivateDataRequest *me, Slot &s, int64_t now) {
  DvbFilterRequest r{};
  r.flags = static_cast<uint32_t>(s.filter_type);
  r.owner = &s;
  r.callback = sectionArrived;
  r.pid = s.pid;
  r.tableId = s.table_id;
  r.tableIdMask = s.tid_mask;
  r.tableIdExtension = s.tid_ext;
  r.extensionMask = s.tid_ext_mask;
  r.bufferSize = kSectionBuffer;
  r.match[0] = s.table_id;
  r.mask[0] = s.tid_mask;
  r.match[3] = static_cast<uint8_t>(s.tid_ext >> 8);
  r.match[4] = static_cast<uint8_t>(s.tid_ext);
  r.mask[3] = static_cast<uint8_t>(s.tid_ext_mask >> 8);
  r.mask[4] = static_cast<uint8_t>(s.tid_ext_mask);
  const int index = DvbSiManager_addFilter(me->si, &r);
  DVBC_LOG("%s[PrivateDataRequest] add filter pid=0x%x table_id=0x%x/0x%x ext=0x%x/0x%x type=0x%x handle=0x%x "
           "request_id=%d: index=%d\n",
           kTag, s.pid, s.table_id, s.tid_mask, s.tid_ext, s.tid_ext_mask, static_cast<unsigned>(s.filter_type),
           hex(s.handle), requestIdOf(me, s), index);
  s.filter_time = now;
  if (index <= 0) {
    s.filter_time = now + kRetryMs;
    return false;
  }
  s.filter_index = index;
  s.status = PRIVATE_STATUS_FILTER_ADDED;
  return true;
}

// Whether a waiting slot may add its filter now: the current request once it was tuned; any
// other request only on the current request's frequency, once that one is on air (its own
// filter added). Every other request waits until it is current.
bool mayAddFilter(PrivateDataRequest *me, const Slot &s) {
  Slot *current = currentSlot(me);
  if (!current || !tuned(*current)) return false;
  if (&s == current) return true;
  return current->type != PRIVATE_TYPE_CURRENT_TS && s.type != PRIVATE_TYPE_CURRENT_TS &&
         current->status == PRIVATE_STATUS_FILTER_ADDED &&
         sameFrequency(static_cast<uint32_t>(s.frequency), static_cast<uint32_t>(current->frequency));
}

void procRequest(PrivateDataRequest *me, Slot &s, int code) {
  if (code != 0) return;
  const int64_t now = nowMs();
  switch (s.status) {
    case PRIVATE_STATUS_FINISHED:
      DVBC_LOG("%s[PrivateDataRequest]  request finished!  flag_ready=%d flag_notify=%d pid=0x%x table_id=0x%x\n", kTag,
               static_cast<int>(s.flags & PRIVATE_FLAG_READY), (s.flags & PRIVATE_FLAG_NOTIFY) ? 1 : 0, s.pid,
               s.table_id);
      resetRequest(me, s);
      break;
    case PRIVATE_STATUS_WAIT_FILTER:
      if (!inUse(s) || now <= s.filter_time || !mayAddFilter(me, s)) break;
      if (addFilter(me, s, now)) s.flags |= PRIVATE_FLAG_TUNED;  // a request sharing the tune is on air too
      break;
    case PRIVATE_STATUS_FILTER_ADDED:
      if (now <= s.filter_time + s.timeout) break;
      DVBC_LOG("%s[PrivateDataRequest] Failed to get table_id/pid(0x%x/0x%x)   expired !  \n", kTag, s.table_id, s.pid);
      removeFilter(me, s);
      s.filter_time = now + kRetryMs;
      finish(s);
      s.flags = (s.flags & ~static_cast<uint32_t>(PRIVATE_FLAG_READY)) | 2;
      // The caller hears of the expiry before the slot is freed on the next tick.
      notify(s, PRIVATE_NOTIFY_EXPIRED);
      break;
    default: break;
  }
}

// ---- The current request's tune ----

// Tunes the current request (see the header): whether it counts as tuned at once.
void tuneCurrent(PrivateDataRequest *me, Slot &s) {
  DvbSiManager *si = me->si;
  const uint32_t frequency = static_cast<uint32_t>(s.frequency);
  const int32_t before = DvbSiManager_getTuneRequestId(si);
  bool onAir = false;
  bool failed = false;
  if (s.type == PRIVATE_TYPE_CURRENT_TS) {
    onAir = true;
  } else {
    void *ts = s.type != PRIVATE_TYPE_LOADER ? dvbsi::findTs(si, kAnyId, kAnyId, frequency) : nullptr;
    uint16_t onid = kAnyId, tsid = kAnyId;
    dvbsi::tsIds(ts, onid, tsid);
    if (!ts) {
      failed = DvbSiManager_tune(si, frequency, static_cast<uint32_t>(s.symbol_rate), s.modulation, nullptr) == 0;
    } else {
      onAir = sameFrequency(tunedFrequency(si), frequency);
      const int result = judgeTune(si, onid, tsid, 0, 0);
      // No tune issued and none outstanding (result -1): on air only when that TS is current.
      if (!onAir && result == 0 && DvbSiManager_getTuneRequestId(si) == before) {
        onAir = si->currentTS == ts;
        failed = !onAir;
      }
    }
  }
  if (failed) {
    DVBC_LOG("%s[PrivateDataRequest] no tune to 0x%x could be issued\n", kTag, frequency);
    finish(s);
    notify(s, PRIVATE_NOTIFY_TUNE_FAILED);
    return;
  }
  const bool issued = DvbSiManager_getTuneRequestId(si) != before;
  if ((s.flags & PRIVATE_FLAG_HIDE_TUNE) && issued) DvbSiManager_setProperty(si, kDiscardTuneAnswer, 1);
  me->tuneRequestId = DvbSiManager_getTuneRequestId(si);
  me->state = PRIVATE_STATE_TUNED;
  s.filter_time = nowMs();
  s.flags |= PRIVATE_FLAG_TUNED;
  if (onAir) {
    if (s.filter_index <= 0) s.status = PRIVATE_STATUS_WAIT_FILTER;
    PrivateDataRequest_proc(me, 0, 0, 0);
  }
}

// The next current request: a request still on air through the last tune keeps it (no new
// tune); else the first slot in use that was not tuned, to be tuned. None left in use: done,
// and the manager idle.
void pickNext(PrivateDataRequest *me) {
  for (const bool sharing : {true, false}) {
    for (Slot &s : me->slots) {
      if (!inUse(s) || s.status == PRIVATE_STATUS_FINISHED || tuned(s) != sharing) continue;
      DVBC_LOG("%s LAST Request has been finished!!  check next! \n", kTag);
      me->current = static_cast<uint8_t>(requestIdOf(me, s));
      me->state = sharing ? PRIVATE_STATE_TUNED : PRIVATE_STATE_TUNE;
      return;
    }
  }
  if (!anyInUse(me)) {
    DVBC_LOG("%s LAST Request has been finished!!  check next! \n", kTag);
    me->state = PRIVATE_STATE_DONE;
    updateBusy(me);
  }
}

void tsSwitched(PrivateDataRequest *me, uintptr_t p1) {
  Slot *s = currentSlot(me);
  // A switch before the current request was tuned answers another tune.
  if (!s || !tuned(*s) || s->status == PRIVATE_STATUS_FINISHED) return;
  const bool frequencyMatches = sameFrequency(tunedFrequency(me->si), static_cast<uint32_t>(s->frequency));
  if (static_cast<int32_t>(p1) == me->tuneRequestId || frequencyMatches) {
    if (s->filter_index <= 0) s->status = PRIVATE_STATUS_WAIT_FILTER;
    return;
  }
  DVBC_BREAKPOINT("%s[DVB_MESSAGE_TS_SWITCHED]  wParam=%d  request tuner id=%d .  mismatch!!\n", kTag,
                  static_cast<int>(p1), static_cast<int>(me->tuneRequestId));
  // The requests sharing its tune read the same multiplex: they end with it.
  for (Slot &other : me->slots) {
    if (!inUse(other) || other.status == PRIVATE_STATUS_FINISHED || (&other != s && !tuned(other))) continue;
    finish(other);
    logStopped(other);
    notify(other, PRIVATE_NOTIFY_WRONG_TS);
  }
}

void tuneFailed(PrivateDataRequest *me, uintptr_t p1) {
  if (static_cast<int32_t>(p1) != me->tuneRequestId) return;
  DVBC_LOG("%s[DVB_MESSAGE_TUNE_FAILED]  request tuner id=%d failed\n", kTag, static_cast<int>(me->tuneRequestId));
  Slot *s = currentSlot(me);
  if (!s || !tuned(*s) || s->status == PRIVATE_STATUS_FINISHED) return;
  finish(*s);
  notify(*s, PRIVATE_NOTIFY_TUNE_FAILED);
}

// The manager of the running SI manager (local property 5).
PrivateDataRequest *runningManager() {
  DvbSiManager *si = DvbSiManager_getHandle();
  if (!si) return nullptr;
  void *handle = nullptr;
  DvbSiManager_getLocalProp(si, 5, &handle);
  return dvbprivate_manager(handle);
}

Slot *slotOf(PrivateDataRequest *me, int requestId) {
  return requestId >= 1 && requestId <= PRIVATE_REQUEST_SLOTS ? &me->slots[requestId - 1] : nullptr;
}

// ---- The parts entry ----

void *create(DvbSiManager *si) { return PrivateDataRequest_new(si); }
void destroy(void *handle) { PrivateDataRequest_delete(static_cast<PrivateDataRequest *>(handle)); }
int proc(void *handle, int code, uintptr_t p1, uintptr_t p2) {
  return PrivateDataRequest_proc(static_cast<PrivateDataRequest *>(handle), code, p1, p2);
}

DvbSiPartsNeighbour g_parts;

}  // namespace

extern "C" PrivateDataRequest *PrivateDataRequest_new(DvbSiManager *si) {
  auto *me = static_cast<PrivateDataRequest *>(DVBC_CALLOC(1, sizeof(PrivateDataRequest)));
  if (!me) {
    DVBC_LOG("%s[PrivateDataRequest_new] out of memory\n", kTag);
    return nullptr;
  }
  me->si = si;
  PrivateDataRequest_reset(me);
  return me;
}

extern "C" void PrivateDataRequest_delete(PrivateDataRequest *me) {
  if (!me) return;
  for (Slot &s : me->slots) removeFilter(me, s);
  DVBC_FREE(me);
}

extern "C" void PrivateDataRequest_reset(PrivateDataRequest *me) {
  if (!me) return;
  for (Slot &s : me->slots) resetRequest(me, s);
  me->state = PRIVATE_STATE_NONE;
  me->current = 0;
  updateBusy(me);
}

extern "C" int PrivateDataRequest_proc(PrivateDataRequest *me, int code, uintptr_t p1, uintptr_t) {
  if (!me || (me->flags & PRIVATE_MANAGER_IDLE)) return 0;
  if (code == 0) {
    if (me->current == 0 && (me->state == PRIVATE_STATE_TUNE || me->state == PRIVATE_STATE_TUNED)) pickNext(me);
    Slot *s = currentSlot(me);
    if (me->state == PRIVATE_STATE_TUNE && s && s->status != PRIVATE_STATUS_FINISHED) tuneCurrent(me, *s);
  } else if (code == 1009) {
    tsSwitched(me, p1);
  } else if (code == 1010) {
    tuneFailed(me, p1);
  }
  for (Slot &s : me->slots) procRequest(me, s, code);
  // The slots freed on this tick may leave nothing in use.
  if (code == 0 && me->current == 0 && !anyInUse(me)) {
    me->state = PRIVATE_STATE_DONE;
    updateBusy(me);
  }
  return 0;
}

extern "C" int PrivateDataRequest_start(int type, int32_t frequency, int32_t symbolRate, uint8_t modulation,
                                        uint16_t pid, uint8_t tableId, void *handle, DvbFilterCallback fun_cbf) {
  PrivateDataRequest *me = runningManager();
  if (!me) return -1;
  if (pid > PRIVATE_HIGHEST_PID) {
    DVBC_LOG("%s[PrivateDataRequest_start] pid 0x%x is not a PID, refused\n", kTag, pid);
    return -1;
  }
  Slot *s = nullptr;
  for (Slot &candidate : me->slots)
    if (!inUse(candidate)) {
      s = &candidate;
      break;
    }
  if (!s) {
    DVBC_BREAKPOINT("%s[getIdleRequest]  all Request handle has used up|!\n", kTag);
    DVBC_LOG("%s[PrivateDataRequest_start]  all request handle has used up?!?! \n", kTag);
    return 0;
  }
  freeSlot(*s);
  s->frequency = frequency;
  s->symbol_rate = symbolRate;
  s->modulation = modulation;
  s->pid = pid;
  s->table_id = tableId;
  s->tid_mask = 0xFF;
  s->handle = handle;
  s->fun_cbf = fun_cbf;
  s->type = type;
  s->filter_type = type == PRIVATE_TYPE_KIND3 ? PRIVATE_FILTER_TYPE_KIND3 : PRIVATE_FILTER_TYPE;
  s->timeout = PRIVATE_DEFAULT_TIMEOUT_MS;
  s->status = PRIVATE_STATUS_WAIT_FILTER;
  s->flags = PRIVATE_FLAG_IN_USE;
  const int id = requestIdOf(me, *s);
  updateBusy(me);
  if (me->current == 0) {
    me->current = static_cast<uint8_t>(id);
    me->state = PRIVATE_STATE_TUNE;
  }
  if (type == PRIVATE_TYPE_LOADER) {
    me->loaderTune[0] = static_cast<uint32_t>(frequency);
    me->loaderTune[1] = static_cast<uint32_t>(symbolRate);
    me->loaderTune[2] = modulation;
    me->loaderTune[3] = pid;
    if (me->si && me->si->loader && parts().loaderSetProperty)
      parts().loaderSetProperty(me->si->loader, kLoaderTuneParameters, reinterpret_cast<uintptr_t>(me->loaderTune));
  }
  DVBC_LOG("%s[REQUEST] frequency=0x%x symbol_rate=0x%x modulation=%d pid=0x%x table_id=0x%x handle=0x%x "
           "fun_cbf=0x%x timeout=%d, request_id=%d \n",
           kTag, static_cast<unsigned>(frequency), static_cast<unsigned>(symbolRate), modulation, pid, tableId,
           hex(handle), hex(reinterpret_cast<const void *>(fun_cbf)), static_cast<int>(s->timeout), id);
  return id;
}

extern "C" int PrivateDataRequest_setParam(int requestId, int name, int32_t value) {
  PrivateDataRequest *me = runningManager();
  if (!me) return -1;
  Slot *s = slotOf(me, requestId);
  if (!s) {
    DVBC_BREAKPOINT("%s[PrivateDataRequest_setParam]  wroing request_id=0x%x !! \n", kTag,
                    static_cast<unsigned>(requestId));
    return -1;
  }
  switch (name) {
    case PRIVATE_PARAM_TIMEOUT: s->timeout = value > 0 ? value : PRIVATE_DEFAULT_TIMEOUT_MS; break;
    case PRIVATE_PARAM_FILTER_TYPE: s->filter_type = value; break;
    case PRIVATE_PARAM_TID_EXT: s->tid_ext = static_cast<uint16_t>(value); break;
    case PRIVATE_PARAM_TID_EXT_MASK: s->tid_ext_mask = static_cast<uint16_t>(value); break;
    case PRIVATE_PARAM_HIDE_TUNE:
      if (value) s->flags |= PRIVATE_FLAG_HIDE_TUNE;
      else s->flags &= ~static_cast<uint32_t>(PRIVATE_FLAG_HIDE_TUNE);
      break;
    default: break;
  }
  return 0;
}

extern "C" int PrivateDataRequest_stop(int requestId) {
  PrivateDataRequest *me = runningManager();
  if (!me) return -1;
  Slot *s = slotOf(me, requestId);
  if (!s) {
    DVBC_BREAKPOINT("%s[PrivateDataRequest_stop]  wroing request_id=0x%x !! \n", kTag, static_cast<unsigned>(requestId));
    return -1;
  }
  if (!inUse(*s)) DVBC_LOG("%s[PrivateDataRequest_stop]  request_id=%d is not in use\n", kTag, requestId);
  else logStopped(*s);
  finish(*s);
  return 0;
}

extern "C" PrivateDataRequest *dvbprivate_manager(void *handle) {
  return handle && dvbsi_parts()->privateData.proc == proc ? static_cast<PrivateDataRequest *>(handle) : nullptr;
}

extern "C" void dvbprivate_installEntries(void) {
  const DvbSiPartsNeighbour *installed = dvbsi_parts();
  const DvbSiPart &entry = installed->privateData;
  if (entry.create || entry.destroy || entry.proc) return;
  g_parts = *installed;
  g_parts.privateData = DvbSiPart{create, destroy, proc};
  dvbsi_setPartsNeighbour(&g_parts);
}
