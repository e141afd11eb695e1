// The DSM-CC manager (see dsmcc_manager.h): the table of object carousels, the current
// carousel, the shared work buffer and inflate stream, and the face the controllers reach it by.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "datastream.h"
#include "dsmcc_file.h"
#include "dsmcc_manager.h"
#include "dsmcc_manager_state.h"
#include "dsmcc_oc_biop.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_nit.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_device.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"

namespace {

// Keeps the table of open object carousels and finds them by PID, ids or URL, with one of them
// marked as current. DSMCCManager_new publishes the manager in g_manager and installs the function
// table that controllers call it through. DSMCCManager_proc records the calling thread as the
// loop, sends out waiting notices and then acts on the message. Notices raised on another thread,
// or with the device lock held, wait in a bounded queue under queueLock until a flush on the loop.
// Stream changes put carousels to sleep, wake them or reset them, and the applications are told
// afterwards.
constexpr const char *kTag = "[DVBCORE][DSMCC]";
// Upper limit of waiting notices. At the limit notify drops the new notice and keeps the 1024
// older ones.
constexpr size_t kMaxQueued = 1024;

// Set by DSMCCManager_new and read by callers that have no manager pointer, such as byUrl and
// closeNotify.
std::atomic<DSMCCManager *> g_manager{nullptr};

bool isObjectCarousel(const DSMCCOCCtrl *c) {
  if (c && c->carousel_type == DSMCC_CAROUSEL_TYPE_OC) return true;
  DVBC_LOG("%sunknown pub->carousel_type\n", kTag);
  return false;
}

// Doubles as the membership test for pointers handed in from outside: the pointer is compared but
// not dereferenced, so a stale one simply gives -1.
int indexOf(const DSMCCManager *m, const DSMCCOCCtrl *c) {
  if (!m || !c) return -1;
  const auto at = std::find(m->carousels.begin(), m->carousels.end(), c);
  return at == m->carousels.end() ? -1 : static_cast<int>(at - m->carousels.begin());
}

// DSMCCOCCtrl_findOC reports a match with 0, hence the comparison.
bool answers(DSMCCOCCtrl *c, uint16_t onid, uint16_t tsid, uint16_t sid, uint16_t tag) {
  return c && c->carousel_type == DSMCC_CAROUSEL_TYPE_OC && DSMCCOCCtrl_findOC(c, onid, tsid, sid, tag) == 0;
}

// Declared early because DSMCCManager_new installs the table, while the functions it lists are
// defined further down.
const DSMCCManagerFace &face();

}  // namespace

// The caller must put the controller in the table; DSMCCManager_delete frees only what it finds
// there.
DSMCCOCCtrl *dsmccmanager::makeController(DSMCCManager *m, const DvbCarouselOpenRequest *r) {
  DSMCCOCCtrl *c = DSMCCOCCtrl_new(m, r);
  if (!c) return nullptr;
  c->carousel_type = DSMCC_CAROUSEL_TYPE_OC;
  // Every carousel's objects are decoded in the manager's work buffer and inflated into its
  // stream: one carousel finalises a module at a time, on the "dvb-si" loop.
  if (c->data) {
    // Borrowed pointers: workBuffer must not be resized and the stream not replaced while a
    // controller lives.
    c->data->workBuffer = m->workBuffer.data();
    c->data->inflateStream = m->stream;
  }
  return c;
}

extern "C" DSMCCManager *DSMCCManager_new(int cacheSize, DvbSiManager *si) {
  auto *m = new (std::nothrow) DSMCCManager;
  if (!m) return nullptr;
  // A small size is only reported and the manager is built all the same. Zero is printed as
  // 0x200000, but the stored value stays zero.
  if (cacheSize < DSMCC_CACHE_SIZE_LOW)
    DVBC_LOG("%sDSM-CC cache size(0x%x) is too small to run well! \n", kTag, cacheSize ? cacheSize : 0x200000);
  m->si = si;
  m->cacheSize = cacheSize;
  m->workBuffer.assign(BIOP_WORK_BUFFER, 0);
  m->stream = DataStream_new(0x4000);
  if (!m->stream) {
    delete m;
    return nullptr;
  }
  // Published last, once the work buffer and stream exist, so whoever gets the handle finds a
  // complete manager.
  g_manager.store(m);
  dsmcc_setManagerFace(&face());
  return m;
}

// Tears down in order of dependence: files first, then controllers and applications under the core
// guard, then the queue, the global handle and finally the stream.
extern "C" void DSMCCManager_delete(DSMCCManager *m) {
  if (!m) return;
  DSMCCManager_forgetFiles(m);
  {
    dvbcore::CoreGuard core;
    // Controllers go before the stream and the manager, because their data still points at the
    // shared stream and work buffer.
    for (DSMCCOCCtrl *c : m->carousels) DSMCCOCCtrl_delete(c);
    m->carousels.clear();
    m->current = nullptr;
    dsmccmanager::releaseOwned(m);
    dsmccmanager::freeApps(m);
  }
  {
    std::lock_guard<std::mutex> queue(m->queueLock);
    if (!m->queue.empty()) DVBC_LOG("%s%d DVB messages dropped with the manager\n", kTag, static_cast<int>(m->queue.size()));
    m->queue.clear();
  }
  DSMCCManager *expected = m;
  // The handle and the function table are withdrawn only if they still belong to this manager; a
  // newer manager that has replaced it stays reachable.
  if (g_manager.compare_exchange_strong(expected, nullptr)) dsmcc_setManagerFace(nullptr);
  DataStream_delete(m->stream);
  delete m;
}

extern "C" DSMCCManager *DSMCCManager_getHandle(void) { return g_manager.load(); }

// Returns the controller already open for the request, moved to the requested PID, or makes a new
// one. Callers asking for the same carousel therefore share one controller, and closing it ends it
// for all of them.
extern "C" DSMCCOCCtrl *DSMCCManager_openCarousel(DSMCCManager *m, const DvbCarouselOpenRequest *r) {
  if (!m || !r) return nullptr;
  for (DSMCCOCCtrl *c : m->carousels) {
    if (c->carousel_type != DSMCC_CAROUSEL_TYPE_OC) continue;
    // The same PID and ids (or one of its aliases), or the same ids moved to another PID.
    const bool sameIds = c->onid == r->originalNetworkId && c->tsid == r->transportStreamId &&
                         c->sid == r->serviceId && c->component_tag == r->componentTag;
    // Differing ids still count as the same carousel when getExisted names this very controller.
    if (!sameIds && getExisted(c, r) != c) continue;
    DSMCCOCCtrl_setPID(c, r->pid);
    DVBC_LOG("%s[openCarousel] get existed OC 0x%x for 0x%x/0x%x/0x%x/0x%x, PID=0x%x\n", kTag,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)), r->originalNetworkId, r->transportStreamId,
             r->serviceId, r->componentTag, r->pid);
    return c;
  }
  // Type 6 is required only to create a controller; a request that matched above was served
  // whatever its type.
  if (r->type != 6) return nullptr;
  try {
    // Room is made before the controller exists, so the push_back below cannot throw and leave a
    // controller that nobody owns. Growth may move the table and invalidate pointers from
    // DSMCCManager_getCarousels.
    m->carousels.reserve(m->carousels.size() + 1);
  } catch (const std::bad_alloc &) {
    DVBC_LOG("%s[realloc]failed!!\n", kTag);
    return nullptr;
  }
  DSMCCOCCtrl *c = dsmccmanager::makeController(m, r);
  if (!c) return nullptr;
  m->carousels.push_back(c);
  DVBC_LOG("%s[DSMCCManager_openCarousel] 0x%x opened. total=%d (%d allocated)\n", kTag,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)), static_cast<int>(m->carousels.size()),
           static_cast<int>(m->carousels.capacity()));
  return c;
}

// Returns the 1-based position the carousel had, or -1 if it is not listed. Closing the third of
// four returns 3, and the fourth then takes its place, so positions do not identify a carousel for
// long.
extern "C" int DSMCCManager_closeCarousel(DSMCCManager *m, DSMCCOCCtrl *c) {
  const int i = indexOf(m, c);
  if (i < 0) return -1;
  // Cleared before the deletion so that the current pointer does not outlive its controller.
  if (m->current == c) m->current = nullptr;
  m->carousels.erase(m->carousels.begin() + i);
  DSMCCOCCtrl_delete(c);
  return i + 1;
}

extern "C" DSMCCOCCtrl *DSMCCManager_getCarouselByPID(DSMCCManager *m, uint16_t pid) {
  if (!m) return nullptr;
  for (DSMCCOCCtrl *c : m->carousels)
    if (c->carousel_type == DSMCC_CAROUSEL_TYPE_OC && c->pid == pid) return c;
  return nullptr;
}

extern "C" DSMCCOCCtrl *DSMCCManager_getCarouselByIds(DSMCCManager *m, uint16_t onid, uint16_t tsid, uint16_t sid,
                                                      uint16_t tag) {
  if (!m) return nullptr;
  // The current carousel wins when several answer to the same ids. It is looked up in the table
  // first because setProperty stores whatever pointer it is given.
  if (indexOf(m, m->current) >= 0 && answers(m->current, onid, tsid, sid, tag)) return m->current;
  for (DSMCCOCCtrl *c : m->carousels)
    if (c != m->current && answers(c, onid, tsid, sid, tag)) return c;
  return nullptr;
}

extern "C" uint16_t DSMCCManager_getOriginalNetworkId(DSMCCManager *m, DSMCCOCCtrl *c) {
  // 0xFFFF stands for a carousel that is not in the table.
  return indexOf(m, c) < 0 ? 0xFFFF : c->onid;
}

// An unlisted carousel gives 0, a listed one of another type gives -1, and otherwise the
// controller's own result is passed on.
extern "C" int DSMCCManager_setOriginalNetworkId(DSMCCManager *m, DSMCCOCCtrl *c, uint16_t id) {
  if (indexOf(m, c) < 0) return 0;
  return isObjectCarousel(c) ? setOriginalNetworkId(c, id) : -1;
}

extern "C" int DSMCCManager_setTransportStreamId(DSMCCManager *m, DSMCCOCCtrl *c, uint16_t id) {
  if (indexOf(m, c) < 0) return 0;
  return isObjectCarousel(c) ? setTransportStreamId(c, id) : -1;
}

// Refuses a sleeping carousel with -1. On success it returns the 1-based position and the carousel
// stops being current, though it stays in the table.
extern "C" int DSMCCManager_resetCarousel(DSMCCManager *m, DSMCCOCCtrl *c) {
  dvbcore::CoreGuard core;
  const int i = indexOf(m, c);
  if (i < 0 || !isObjectCarousel(c) || (c->public_flags & DSMCC_PUBLIC_FLAG_ASLEEP)) return -1;
  DSMCCOCCtrl_resetCarousel(c, 2);
  if (m->current == c) m->current = nullptr;
  return i + 1;
}

extern "C" int DSMCCManager_isCarouselOcType(DSMCCOCCtrl **table, int index) {
  // The table comes without its length, so keeping the index below the count is up to the caller.
  DSMCCOCCtrl *c = table && index >= 0 ? table[index] : nullptr;
  if (!c) {
    DVBC_LOG("%s[DSMCCManager_isCarouselOcType] no carousel at %d\n", kTag, index);
    return 0;
  }
  return c->carousel_type == DSMCC_CAROUSEL_TYPE_OC ? 1 : 0;
}

// Mode 1 counts the carousels on the stream, mode 2 only those of the given service too. With
// three on the stream, two of them with sid 0x10, mode 1 gives 3 and mode 2 with 0x10 gives 2.
extern "C" int DSMCCManager_countCarouselsOnTS(DSMCCManager *m, int mode, uint16_t onid, uint16_t tsid, uint16_t sid) {
  dvbcore::CoreGuard core;
  if (!m || (mode != 1 && mode != 2)) return 0;
  int n = 0;
  for (DSMCCOCCtrl *c : m->carousels)
    if (c->carousel_type == DSMCC_CAROUSEL_TYPE_OC && DSMCCOCCtrl_isOnTS(c, onid, tsid, nullptr) &&
        (mode == 1 || c->sid == sid))
      ++n;
  return n;
}

extern "C" int DSMCCManager_setCallbacks(DSMCCManager *, void *, void *) { return 0; }

// Hands out the table's own storage, not a copy: it holds until the next open or close. A null
// manager gives a null table and a count of 0.
extern "C" int DSMCCManager_getCarousels(DSMCCManager *m, DSMCCOCCtrl ***table, int *count) {
  if (table) *table = m ? m->carousels.data() : nullptr;
  if (count) *count = m ? static_cast<int>(m->carousels.size()) : 0;
  return 0;
}

namespace {

// The caller must supply storage of the type that belongs to the name: a pointer for the manager's
// objects, 32 bits for the others.
int getProperty(DSMCCManager *m, int name, void *out) {
  if (!m) return -1;
  if (!out) {
    DVBC_LOG("%s[DSMCCManager_getProperty] NULL pointer supplied for getting %d!\n", kTag, name);
    return -1;
  }
  switch (name) {
    case DSMCC_MANAGER_PROP_SI_MANAGER: *static_cast<void **>(out) = m->si; return 0;
    case DSMCC_MANAGER_PROP_CURRENT_CAROUSEL: *static_cast<void **>(out) = m->current; return 0;
    case DSMCC_MANAGER_PROP_SPARE: *static_cast<uint32_t *>(out) = m->spare; return 0;
    case DSMCC_MANAGER_PROP_WORK_BUFFER: *static_cast<void **>(out) = m->workBuffer.data(); return 0;
    case DSMCC_MANAGER_PROP_STREAM: *static_cast<void **>(out) = m->stream; return 0;
    case DSMCC_MANAGER_PROP_APP_MONITOR: *static_cast<int *>(out) = 0; return 0;
    default: return -1;
  }
}

int setProperty(DSMCCManager *m, int name, uintptr_t value) {
  if (!m) return -1;
  switch (name) {
    // Answered with success but without effect: the SI manager is fixed when the manager is
    // created.
    case DSMCC_MANAGER_PROP_SI_MANAGER:
      DVBC_LOG("%s[DSMCCManager_setProperty] the SI manager is not set here\n", kTag);
      return 0;
    case DSMCC_MANAGER_PROP_CURRENT_CAROUSEL: {
      auto *next = reinterpret_cast<DSMCCOCCtrl *>(value);
      DVBC_LOG("%s[DSMCCManager_setProperty] current OC 0x%x -> 0x%x\n", kTag,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(m->current)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(next)));
      // Stored without looking it up in the table; zero clears the current carousel.
      m->current = next;
      return 0;
    }
    case DSMCC_MANAGER_PROP_SPARE: m->spare = static_cast<uint32_t>(value); return 0;
    default: return -1;
  }
}

int deliver(int code, uintptr_t parameter) {
  DvbShell *shell = dvbsi_shell();
  return shell ? dvbsi_ioctrl(shell, code, parameter) : 0;
}

// The notice with its record copied where the record is the sender's and gone by delivery.
DSMCCNotice noticeOf(int code, uintptr_t parameter) {
  DSMCCNotice n{code, parameter, {}};
  const auto *p = reinterpret_cast<const uint8_t *>(parameter);
  size_t size = 0;
  // A null parameter has nothing to copy and is passed on as it is. Unlisted codes also keep their
  // raw value, so if that is a pointer its target must last until delivery.
  if (p) switch (code) {
      case DVB_MESSAGE_OC_GOT_DIR: size = sizeof(DSMCCOCIdsRecord); break;
      case DVB_MESSAGE_OC_ALL_SAVED:
      case DVB_MESSAGE_OC_UPDATED:
      case DVB_MESSAGE_OC_CHANGED: size = 4 * sizeof(uint16_t); break;
      case DVB_MESSAGE_OC_RELOAD_PAGE:
      // The extra byte keeps the terminating zero, so the receiver still reads a proper string:
      // "abc" is copied as 4 bytes.
      case DVB_MESSAGE_OC_TEXTS: size = std::strlen(reinterpret_cast<const char *>(p)) + 1; break;
      default: break;
    }
  if (size) {
    n.copy.assign(p, p + size);
    // The parameter now points into the notice's own copy, so the notice must stay alive until
    // deliver returns.
    n.parameter = reinterpret_cast<uintptr_t>(n.copy.data());
  }
  return n;
}

// Delivers the queued notices one at a time, so that a notice raised by a delivery still
// comes after those queued before it.
void flush(DSMCCManager *m) {
  for (;;) {
    DSMCCNotice n;
    {
      // The lock covers only taking the notice out. A delivery may call notify, which takes
      // queueLock itself, and std::mutex cannot be locked twice by one thread.
      std::lock_guard<std::mutex> queue(m->queueLock);
      if (m->queue.empty()) return;
      n = std::move(m->queue.front());
      m->queue.pop_front();
    }
    deliver(n.code, n.parameter);
  }
}

// Only an immediate delivery returns the receiver's result; a queued or dropped notice returns 0.
int notify(DSMCCManager *m, int code, uintptr_t parameter) {
  if (!m) return 0;
  // These two are delivered on the calling thread at once, ahead of anything waiting.
  if (code == DSMCC_MESSAGE_POLL_TIMEOUT || code == DVB_MESSAGE_DEMUX_BUDGET) return deliver(code, parameter);
  if (DvbDevice_lockHeldHere() || m->loop.load() != std::this_thread::get_id()) {
    std::lock_guard<std::mutex> queue(m->queueLock);
    // The loop may be held up (a tune in progress): the queue stays bounded.
    if (m->queue.size() >= kMaxQueued) {
      // Only the first drop of a run is logged; the count returns to zero as soon as a notice fits
      // again.
      if (m->dropped++ == 0) DVBC_LOG("%s%d DVB messages waiting: message %d and later ones dropped\n", kTag,
                                      static_cast<int>(m->queue.size()), code);
      return 0;
    }
    m->dropped = 0;
    m->queue.push_back(noticeOf(code, parameter));
    return 0;
  }
  // Older notices go first, otherwise this one would overtake them.
  flush(m);
  return deliver(code, parameter);
}

void *byUrl(const char *url) {
  DSMCCManager *m = g_manager.load();
  if (!url || !m) {
    DVBC_LOG("%shandleDSMCC == NULL!!\n", kTag);
    return nullptr;
  }
  // Compares the 13 characters of the prefix without regard to case, so any ending is accepted.
  // The result is null when no carousel is current.
  if (strncasecmp(url, "dvb://current", 13) == 0) return m->current;
  uint16_t ids[4];
  if (!dsmccmanager::idsOfUrl(url, ids)) return nullptr;
  return DSMCCManager_getCarouselByIds(m, ids[0], ids[1], ids[2], ids[3]);
}

int allCarousels(DSMCCManager *m, void **out, int capacity) { return getAllObjectCarousel(m, capacity, out, 0); }

const DSMCCManagerFace &face() {
  // Static storage keeps the address valid after the call, which the installed pointer depends on.
  static const DSMCCManagerFace f{getProperty, setProperty, notify, byUrl, allCarousels};
  return f;
}

// The SI engine's NIT manager and the transport stream it knows by these ids (and frequency).
DvbTSManager *findTs(DSMCCManager *m, uint16_t onid, uint16_t tsid, uint32_t frequency) {
  void *nit = nullptr;
  if (!m->si || DvbSiManager_getProperty(m->si, 501, &nit) != 0 || !nit) return nullptr;
  DvbNitManager *manager = dvbnit_manager(nit);
  // The ids are passed as addresses of this function's own parameters, so the caller's values
  // cannot change.
  return manager ? DvbNitManager_findTS(manager, &onid, &tsid, frequency) : nullptr;
}

// Carousels on the transport stream the engine switched to wake up, all others sleep.
void wakeCarousels(DSMCCManager *m, uint16_t onid, uint16_t tsid) {
  transport_sweepDsmccConnection(0, 0);
  DvbTSManager *ts = findTs(m, onid, tsid, 0);
  uint32_t frequency = ts ? DvbTSManager_getFrequency(ts) : 0;
  // Without a known stream, the frequency of the current delivery is used. The array starts at
  // zero, so a query that writes nothing leaves the frequency unknown.
  if (!frequency && m->si) {
    uint32_t delivery[3] = {};  // frequency, symbol rate, modulation of the current delivery
    DvbSiManager_getProperty(m->si, 617, delivery);
    frequency = delivery[0];
  }
  for (DSMCCOCCtrl *c : m->carousels) {
    if (!isObjectCarousel(c)) continue;
    // A known stream decides first, then an equal frequency, and the bare ids last. With no stream
    // record and a delivery at 474000, a carousel stored at 474000 wakes and one at 482000 sleeps,
    // whatever their ids.
    const bool on = ts ? DSMCCOCCtrl_isOnTS(c, onid, tsid, ts) != 0
                       : (frequency ? c->frequency == frequency : DSMCCOCCtrl_isOnTS(c, onid, tsid, nullptr) != 0);
    if (on)
      c->public_flags &= ~static_cast<uint32_t>(DSMCC_PUBLIC_FLAG_ASLEEP);
    else
      c->public_flags |= DSMCC_PUBLIC_FLAG_ASLEEP;
    DVBC_LOG("%s[DSMCCManager_proc] OC 0x%x/0x%x/0x%x/0x%x: %s\n", kTag, c->onid, c->tsid, c->sid, c->component_tag,
             on ? "woke up" : "sleeping");
  }
}

// The transport stream is being left: its carousels are reset.
void resetCarouselsOn(DSMCCManager *m, uint16_t onid, uint16_t tsid) {
  if (m->carousels.empty()) return;
  DVBC_LOG("%s[DSMCCManager_proc] leaving 0x%x/0x%x, free memory %d\n", kTag, onid, tsid, dvbcore_getFreeMemory());
  // A reset never changes the table, but walk a copy all the same.
  const std::vector<DSMCCOCCtrl *> table = m->carousels;
  for (DSMCCOCCtrl *c : table)
    if (c->carousel_type == DSMCC_CAROUSEL_TYPE_OC && DSMCCOCCtrl_isOnTS(c, onid, tsid, nullptr))
      DSMCCManager_resetCarousel(m, c);
  DVBC_LOG("%s[DSMCCManager_proc] left 0x%x/0x%x, free memory %d\n", kTag, onid, tsid, dvbcore_getFreeMemory());
}

}  // namespace

extern "C" int DSMCCManager_proc(DSMCCManager *m, int message, uintptr_t p1, uintptr_t p2) {
  if (!m) return 0;
  // Must come before the flush: notify compares against this thread to choose between delivering
  // and queueing.
  m->loop.store(std::this_thread::get_id());
  flush(m);
  switch (message) {
    case 0: dsmccmanager::appsTick(m); break;
    case 1:
      for (DSMCCOCCtrl *c : m->carousels)
        if (c->carousel_type == DSMCC_CAROUSEL_TYPE_OC && !(c->public_flags & DSMCC_PUBLIC_FLAG_ASLEEP))
          DSMCCOCCtrl_proc(c, 1, p1, p2);
      break;
    case 1009:
      // Both parameters are cut to 16-bit ids. The carousels are woken here; the next tick can
      // then attach applications to them.
      wakeCarousels(m, static_cast<uint16_t>(p1), static_cast<uint16_t>(p2));
      dsmccmanager::appsWake(m, static_cast<uint16_t>(p1), static_cast<uint16_t>(p2));
      break;
    case 1011:
      resetCarouselsOn(m, static_cast<uint16_t>(p1), static_cast<uint16_t>(p2));
      dsmccmanager::appsLeave(m, static_cast<uint16_t>(p1), static_cast<uint16_t>(p2));
      break;
    case 256:
      if (p1 == 1001) dsmccmanager::appsPmtReady(m, reinterpret_cast<SDTService *>(p2));
      break;
    // Known messages that need no work, listed so that they are not logged as unhandled.
    case 1004:
    case 1017:
    case 1089: break;
    case 1097:
      if (p1) DVBC_LOG("%s[AIT]  enter standby status! clean app opened history!! \n", kTag);
      break;
    default: DVBC_LOG("%s[DSMCCManager_proc] message %d not handled\n", kTag, message); break;
  }
  return 0;
}

// Fills the caller's array and returns how many were written, at most capacity. With room for 2
// and 3 matches it logs a warning and returns 2, so a full array may mean that more exist.
extern "C" int getAllObjectCarousel(DSMCCManager *m, int capacity, void **out, int onlyCurrentTS) {
  dvbcore::CoreGuard core;
  if (!m || !out) return 0;
  uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  DvbTSManager *ts = nullptr;
  if (onlyCurrentTS && m->si) {
    DvbSiManager_getProperty(m->si, 510, ids);
    ts = findTs(m, ids[0], ids[1], 0);
  }
  int n = 0;
  for (DSMCCOCCtrl *c : m->carousels) {
    if (c->carousel_type != DSMCC_CAROUSEL_TYPE_OC) continue;
    if (onlyCurrentTS && !DSMCCOCCtrl_isOnTS(c, ids[0], ids[1], ts)) continue;
    if (n == capacity) {
      DVBC_LOG("%s[getAllObjectCarousel] WARNING!!! too few OC pointers buffer\n", kTag);
      break;
    }
    out[n++] = c;
  }
  return n;
}
