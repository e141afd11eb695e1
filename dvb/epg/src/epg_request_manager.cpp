// The EIT request manager: one request per transport stream in 32 entries, its data source
// from the application manager, started one at a time (a demultiplexer request runs until it
// is cancelled; an application request is handed over at once), and the queue reconciled with
// the tuned transport stream.
#include <new>

#include "dvb_delivery.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "epg_requests.h"
#include "epg_search.h"
#include "epg_store.h"

namespace {

constexpr int kTunedTs = 502;
constexpr int kCurrentDelivery = 503;
constexpr int kStoreProperty = 591;
// Values of active_kind. A demultiplexer start sets 3, creation and clear set 4; whether a request
// is active is decided by the active pointer, not by this value.
constexpr uint8_t kIdle = 4;
constexpr uint8_t kDemuxActive = 3;

DvbEitReqMgr *manager() {
  DvbEitData *d = DvbEitData_getHandle();
  return d ? static_cast<DvbEitReqMgr *>(d->request_manager) : nullptr;
}

// The TS's frequency: its handle's, or the one cached while it is detached.
uint32_t frequencyOf(DvbEitTS *ts) {
  int32_t f = 0;
  if (ts) DvbEpg_tsGetProperty(ts, EIT_TS_PROPERTY_FREQUENCY, &f);
  return f ? static_cast<uint32_t>(f) : DvbEitTS_getCachedFrequency(ts);
}

int32_t storeValue(int id) {
  int32_t v = 0;
  DvbEitData_getProperty(nullptr, id, &v);
  return v;
}

void *siPointer(DvbSiManager *si, int id) {
  void *p = nullptr;
  if (si) DvbSiManager_getProperty(si, id, &p);
  return p;
}

const char *sourceLine(int source) {
  switch (source) {
    case EIT_SOURCE_DEMUX: return "[DVBCORE][EPG]eit data source DEMUX.............\n";
    case EIT_SOURCE_APP_DOWNLOAD: return "[DVBCORE][EPG]eit data source APPMANAGER DOWNLOAD.........\n";
    case EIT_SOURCE_APP_CACHE: return "[DVBCORE][EPG]eit data source APP CACHE.............\n";
    default: return "[DVBCORE][EPG]unknow eit data source....\n";
  }
}

// Store flag bit 4: the program search runs over present/following events.
bool searchesPresentFollowing() { return DvbEitData_getSearchStyle(nullptr) == 1; }

void finish(DvbEitRequest &r) { r.state = EIT_REQUEST_FINISHED; }

// A demultiplexer request started: active unless another one is.
DvbEitTS *startDemux(DvbEitReqMgr *m, DvbEitRequest &r, int &kind) {
  // With another request active nothing is changed: the entry stays waiting and counted in
  // pending, so a later selectIdle call can start it.
  if (m->active) return nullptr;
  m->active = &r;
  m->active_kind = kDemuxActive;
  --m->pending;
  r.state = EIT_REQUEST_RUNNING;
  DvbEitTS_requestData(r.ts);
  kind = 3;
  return r.ts;
}

// An application request is handed to the application manager and stays the active one until
// its data has been parsed.
void startApp(DvbEitReqMgr *m, DvbEitRequest &r, int &kind, int as) {
  // An application request has no running phase. Being finished already, it is not matched by the
  // same-request test in submit, so submitting its transport stream again registers a new request.
  r.state = EIT_REQUEST_FINISHED;
  m->active = &r;
  --m->pending;
  kind = as;
  DvbEitTS_requestAppEitData(r.ts);
}

}  // namespace

extern "C" DvbEitReqMgr *DvbEitReqMgr_new(DvbSiManager *owner) {
  auto *m = static_cast<DvbEitReqMgr *>(dvbcore_calloc(1, sizeof(DvbEitReqMgr), __FILE__, __LINE__));
  if (!m) return nullptr;
  // The allocation is zeroed, which is right for count, pending and active, but 0 is not the idle
  // kind.
  m->active_kind = kIdle;
  m->owner = owner;
  return m;
}

extern "C" void DvbEitReqMgr_delete(DvbEitReqMgr *m) {
  if (m) dvbcore_free(m, __FILE__, __LINE__);
}

// Returns the request id, which is the slot index, or -1. The loop has to run through all entries
// before a slot is reused, because a reusable slot may come before the entry that already holds
// this transport stream.
extern "C" int DvbEitReqMgr_submit(DvbEitTS *ts) {
  DvbEitReqMgr *m = manager();
  if (!m || !ts) return -1;
  const int mode = dvbcore_getModuleMode();
  // In these two modes several transport streams wait side by side. In the others a new request
  // takes over a waiting slot: with A waiting in slot 0, submitting B puts B there and pending
  // goes 1, 0, 1.
  const bool keepWaiting = mode == EIT_MODE_NVOD || mode == EIT_MODE_SEARCH_PROGRAM;
  DvbEitRequest *reusable = nullptr;
  for (int i = 0; i < m->count; ++i) {
    DvbEitRequest &r = m->requests[i];
    if (r.ts == ts && (r.state == EIT_REQUEST_WAITING || r.state == EIT_REQUEST_RUNNING)) {
      const bool again = mode == EIT_MODE_WATCH_TV ? r.source == EIT_SOURCE_DEMUX : (&r == m->active || mode == 20);
      if (again) DvbEitTS_requestData(ts);
      DVBC_LOG("[DVBCORE][EPG]submit the same request frequency = %x!!!\n", frequencyOf(ts));
      return r.id;
    }
    if (!reusable && ((r.state == EIT_REQUEST_WAITING && !keepWaiting) || r.state == EIT_REQUEST_FINISHED))
      reusable = &r;
  }
  if (!reusable) {
    if (m->count >= EIT_REQUEST_SLOTS) {
      DVBC_BREAKPOINT("[DVBCORE][EPG]eit request list insufficiency!!!\n");
      return -1;
    }
    reusable = &m->requests[m->count++];
  } else if (reusable->state == EIT_REQUEST_WAITING) {
    --m->pending;  // the older request is replaced
  }
  DvbEitRequest &r = *reusable;
  r.state = EIT_REQUEST_WAITING;
  r.ts = ts;
  r.id = static_cast<uint8_t>(&r - m->requests);
  r.source = static_cast<uint8_t>(DvbEpg_eitDataSource(frequencyOf(ts)));
  DVBC_LOG("%s", sourceLine(r.source));
  ++m->pending;
  if (storeValue(EIT_DATA_PROP_SEARCH_STATUS) == EIT_SEARCH_STATUS_PREPARE_SCHEDULES) {
    if (r.source == EIT_SOURCE_DEMUX) {
      // Data is requested at once when the submitted transport stream is the tuned one. If another
      // one is tuned, its record loses the flag for adding EIT filters instead; with nothing tuned
      // neither happens.
      auto *tuned = static_cast<DvbTSManager *>(siPointer(m->owner, kTunedTs));
      if (tuned && tuned == ts->ts_handle)
        DvbEitTS_requestData(ts);
      else if (tuned)
        DvbEitTS_setProperty(DvbEitData_findEitTS(nullptr, tuned), EIT_TS_PROPERTY_FLAG_ENABLE_ADD_EIT_FILTER, 0);
    }
    // Drops the active request so the next selectIdle call can start the new one. pending stays as
    // it is, since starting a request already took it off the count.
    if (m->active) {
      finish(*m->active);
      m->active = nullptr;
      DVBC_LOG("[DVBCORE][EPG]frequency = %x prepare\n", frequencyOf(ts));
    }
  }
  DVBC_LOG("[DVBCORE][EPG]frequency = %x register a request id = %d!!!\n", frequencyOf(ts), r.id);
  DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_SEARCH_ACTION, 0);
  return r.id;
}

// Returns a transport stream only when a demultiplexer request was started. Application requests
// are handed over during the pass and show up only through kind: 1 for download, 2 for cache,
// against 3 for the demultiplexer. kind is not written when nothing starts, so the caller has to
// set it beforehand.
extern "C" DvbEitTS *DvbEitReqMgr_selectIdle(int *kind) {
  int ignored = 0;
  int &k = kind ? *kind : ignored;
  DvbEitReqMgr *m = manager();
  if (!m || m->pending == 0) return nullptr;
  const int mode = dvbcore_getModuleMode();
  auto *delivery = static_cast<DeliverySystem *>(siPointer(m->owner, kCurrentDelivery));
  const uint32_t current = delivery ? delivery->frequency : 0;
  for (int i = 0; i < m->count; ++i) {
    DvbEitRequest &r = m->requests[i];
    if (!r.ts) continue;
    DVBC_LOG("[EIT][selectIdleReq] EitReqID:%d CurrFrequency:%x EitFrequence:%x!\n", i, current, frequencyOf(r.ts));
    if (r.state != EIT_REQUEST_WAITING) continue;
    DvbEitTS *started = nullptr;
    switch (r.source) {
      case EIT_SOURCE_DEMUX: started = startDemux(m, r, k); break;
      case EIT_SOURCE_APP_DOWNLOAD:
        DvbEitTS_setProperty(r.ts, EIT_TS_PROPERTY_SEARCHED_MASK, 3);
        startApp(m, r, k, 1);
        break;
      case EIT_SOURCE_APP_CACHE: {
        // A cached source can still go to the demultiplexer, depending on the mode. In a mode
        // outside the four tested, the inner break leaves the switch and the request stays
        // waiting.
        bool demux = false;
        if (mode == EIT_MODE_NVOD)
          demux = storeValue(EIT_DATA_PROP_SEARCH_STATUS) == EIT_SEARCH_STATUS_NVOD_PF;
        else if (mode == EIT_MODE_SEARCH_PROGRAM)
          demux = searchesPresentFollowing();
        else if (mode == EIT_MODE_WATCH_TV)
          demux = true;
        else if (mode != EIT_MODE_EPG)
          break;
        if (demux)
          started = startDemux(m, r, k);
        else
          startApp(m, r, k, 2);
        break;
      }
      default: DVBC_BREAKPOINT("[DVBCORE][EPG]unsupported data source!!!\n"); break;
    }
    // A started demultiplexer request ends the pass. After an application request it goes on, but
    // as that one is now active, a demultiplexer entry further down stays waiting.
    if (started) return started;
  }
  return nullptr;
}

extern "C" void DvbEitReqMgr_cancelActive(void) {
  DvbEitReqMgr *m = manager();
  if (!m || !m->active) return;
  finish(*m->active);
  m->active = nullptr;
}

extern "C" void DvbEitReqMgr_check(void) {
  DvbEitReqMgr *m = manager();
  if (!m) return;
  auto *delivery = static_cast<DeliverySystem *>(siPointer(m->owner, kCurrentDelivery));
  DVBC_LOG("[EIT][REQ] req total = %d\n", m->count);
  DvbEitRequest &first = m->requests[0];
  // Compares the transport stream handles of the current delivery and the first entry. A missing
  // delivery or record counts as null, and two nulls are equal, so such an entry is left waiting.
  if (m->count > 0 && first.state == EIT_REQUEST_WAITING &&
      (delivery ? DeliverySystem_getTS(delivery) : nullptr) != (first.ts ? first.ts->ts_handle : nullptr)) {
    finish(first);
    DVBC_LOG("[EIT][REQ]force cancle a req!! id = %d\n", first.id);
  } else if (m->count > 1) {
    DVBC_LOG("[EIT][REQ] req status = %d\n", first.state);
  }
  if (m->count > 1) {
    finish(m->requests[1]);
    DVBC_LOG("execption eit request!!!\n");
  }
}

extern "C" void DvbEitReqMgr_clear(void) {
  DvbEitReqMgr *m = manager();
  if (!m) return;
  for (auto &r : m->requests) {
    r.state = EIT_REQUEST_FINISHED;
    r.ts = nullptr;
  }
  m->pending = 0;
  m->count = 0;
  m->active = nullptr;
  m->active_kind = kIdle;
}

extern "C" void DvbEitReqMgr_clearAll(void) {
  DvbEitReqMgr_clear();
  const DvbEpgEitFileNeighbour *files = DvbEpg_eitFileNeighbour();
  if (files && files->resetEitRequests) files->resetEitRequests();
}

// Goes through the store of the given SI manager, not through the global handle that manager()
// uses.
extern "C" DvbEitRequest *DvbEitReqMgr_getActive(DvbSiManager *si) {
  auto *d = static_cast<DvbEitData *>(siPointer(si, kStoreProperty));
  auto *m = d ? static_cast<DvbEitReqMgr *>(d->request_manager) : nullptr;
  return m ? m->active : nullptr;
}
