// The transport service. Lock order: the service lock (g.lock) may be held across porting
// calls; the queue lock (g.queueLock) is the only one the porting delivery thread takes
// (in dtx_transport_demux_proc), and nothing is called while holding it. Callbacks of the
// callers run on the service thread with no lock held.
#include "mc_transport.h"

#include "mc_event.h"
#include "mc_table_collector.h"
#include "mc_transport_ring.h"
#include "mc_shm.h"
#include "mc_thread.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One user's open of a demultiplexer index; the porting demultiplexer behind it is shared
// by every user of the index (DemuxShared).
struct McTransportDemuxRecord {
  int index = 0;
};

struct McTransportTunerRecord {
  int index = 0; // 0-based interface index
  int portingId = 0;
  McTransportTunerParams params{};
  int phase = 0;
  McTransportTuneBlock last{};
  bool hasLast = false;
  int64_t tunedAt = 0;
};

struct McTransportFilterRecord {
  int slot = 0;
  McTransportDemuxRecord *owner = nullptr; // null: the index owns it
  int shmId = -1;
  int demuxIndex = 0;
  uint32_t frequency = 0;
  int loopId = 0;
  int handlerId = 0;
  bool running = false;
  int version = 0;
  uint32_t generation = 0;
  uintptr_t key = 0;
  McTransportSectionCallback callback = nullptr;
  McTransportFilterParams params{};
  int channel = 0;       // porting channel (shared per PID)
  int portingFilter = 0;
  std::unique_ptr<mctransport::TableCollector> table; // whole-table filters only
  long long dropped = 0;  // sub-tables or sections that found no room in the ring
  long long ringBurst = 0;
};

namespace {

constexpr int kSlots = 256;
constexpr int kMaxRings = 16;
constexpr int kPollMs = 100;
constexpr int kLogEveryMs = 500;
constexpr int kLockTimeoutMs = 5000; // a tuner still locking by then has failed
constexpr size_t kQueueBytes = 8u << 20;
constexpr uint32_t kDefaultBuffer = 0x8000;

enum Phase { kIdle = 0, kTuning, kFailed, kLocked, kLost };

struct Ring {
  std::string name;
  McSharedMemory memory = nullptr;
  McTransportRing *ring = nullptr;
  int loopId = 0;
  int handlerId = 0;
};

struct ChannelKey {
  int demux;
  int pid;
  bool operator<(const ChannelKey &o) const { return demux != o.demux ? demux < o.demux : pid < o.pid; }
};

struct Channel {
  int handle = 0;
  int refs = 0;
};

struct Route {
  int slot;
  uint32_t generation;
  int version;
};

// A section copied off the porting delivery thread: its bytes lie in the arena of the
// batch it belongs to.
struct QueuedSection {
  int slot;
  uint32_t generation;
  int version;
  uint32_t offset;
  uint32_t length;
};

// The porting demultiplexer of one index, shared by every user that opened it.
struct DemuxShared {
  int pushMode = 0;
  int handle = 0;
  int users = 0;
};

struct TunerEvent {
  McTransportTunerRecord *tuner;
  int event;
  int index;
  uint32_t frequency;
};

struct Service {
  std::mutex lock;
  bool initialized = false;
  bool started = false;
  bool quitting = false;
  bool registered = false;
  McThread thread = nullptr;
  int tunerCount = 0;
  int demuxCount = 0;
  std::vector<std::unique_ptr<McTransportTunerRecord>> tuners;
  std::vector<std::unique_ptr<McTransportDemuxRecord>> demuxes; // users' opens
  std::map<int, DemuxShared> shared;                             // by index
  std::array<std::unique_ptr<McTransportFilterRecord>, kSlots> filters;
  std::array<Ring, kMaxRings> rings;
  std::map<ChannelKey, Channel> channels;
  std::deque<TunerEvent> tunerEvents;
  int64_t lastLog = 0;
  uint32_t nextGeneration = 1;

  // Guarded by queueLock.
  std::mutex queueLock;
  std::condition_variable wake;
  bool delivering = false;
  std::map<std::pair<int, int>, Route> routes; // (porting demux, porting filter)
  std::vector<QueuedSection> sections;
  std::vector<uint8_t> arena;
  std::array<long long, kSlots> queueDropped{}; // per slot: sections lost to a full queue
  std::array<long long, kSlots> queueBurst{};
};

Service g;

void wakeThread() {
  { std::lock_guard<std::mutex> q(g.queueLock); }
  g.wake.notify_all();
}

// ---- rings ------------------------------------------------------------------------------

// Writes one entry into the filter's ring and announces it; false (and counted) when the
// ring had no room. Losses are logged once per burst.
bool deliverToRing(McTransportFilterRecord &f, int version, const uint8_t *data, uint32_t length) {
  const int shmId = f.shmId;
  if (shmId < 0 || shmId >= kMaxRings || !g.rings[shmId].ring) return true;
  Ring &r = g.rings[shmId];
  if (!McTransportRing_write(r.ring, static_cast<uint16_t>(f.slot), version, data, length)) {
    std::atomic_ref<uint32_t>(r.ring->dropped).fetch_add(1);
    ++f.dropped;
    if (f.ringBurst++ == 0)
      SDK_LOG("debug-transport-level", 1, "[mtx][transport] filter %d: ring \"%s\" full, losing sections\n",
              f.slot, r.name.c_str());
    return false;
  }
  if (f.ringBurst) {
    SDK_LOG("debug-transport-level", 1, "[mtx][transport] filter %d: %lld lost to a full ring\n", f.slot,
            f.ringBurst);
    f.ringBurst = 0;
  }
  if (std::atomic_ref<uint32_t>(r.ring->notified).exchange(1) == 0)
    McEvent_post(r.loopId, r.handlerId, MC_TSPT_MSG_SECTION_READY, static_cast<uintptr_t>(shmId),
                 static_cast<uintptr_t>(f.slot));
  return true;
}

// ---- porting channels and filters ---------------------------------------------------------

// The porting engine compares section bytes 0 to 5 only; the filter's whole pattern (bytes 0
// to depth-1) is compared here, with the engine's rule per byte (a masked byte equals the
// value; with exclusion bits, the masked non-excluded bits equal it and the excluded ones
// differ). Bytes 0 to 5 again as well: a section the porting filter matched for an earlier
// start, delivered after the filter was set up anew, must not pass under the new pattern. A
// byte the section does not have passes only when its mask is 0.
bool patternMatches(const McTransportFilterParams &p, const uint8_t *s, uint32_t available) {
  for (int i = 0; i < p.depth && i < 16; ++i) {
    const uint8_t m = p.mask[i], v = p.match[i], x = p.exclusion[i];
    if (m == 0) continue;
    if (static_cast<uint32_t>(i) >= available) return false;
    const uint8_t b = s[i];
    if ((x & m) == 0) {
      if ((b & m) != (v & m)) return false;
    } else {
      const uint8_t keep = static_cast<uint8_t>(m & ~x);
      if ((b & keep) != (v & keep)) return false;
      if ((b & m & x) == (v & m & x)) return false;
    }
  }
  return true;
}

void releasePorting(McTransportFilterRecord &f, int demuxHandle) {
  if (f.portingFilter) {
    tavrix_porting_demux_filter_disable(demuxHandle, f.channel, f.portingFilter);
    tavrix_porting_demux_filter_destroy(demuxHandle, f.channel, f.portingFilter);
    std::lock_guard<std::mutex> q(g.queueLock);
    g.routes.erase({demuxHandle, f.portingFilter});
  }
  f.portingFilter = 0;
  if (f.channel) {
    auto it = g.channels.find({demuxHandle, f.params.pid});
    if (it != g.channels.end() && --it->second.refs <= 0) {
      tavrix_porting_demux_channel_stop(demuxHandle, it->second.handle);
      tavrix_porting_demux_channel_destroy(demuxHandle, it->second.handle);
      g.channels.erase(it);
    }
  }
  f.channel = 0;
}

DemuxShared *demuxByIndex(int index) {
  auto it = g.shared.find(index);
  return it == g.shared.end() ? nullptr : &it->second;
}

// Handles are compared, never dereferenced, until found: a stale one may be freed memory.
bool validFilter(McTransportFilterRecord *f) {
  if (!f) return false;
  for (auto &p : g.filters)
    if (p.get() == f) return true;
  return false;
}

bool validTuner(McTransportTunerRecord *t) {
  for (auto &p : g.tuners)
    if (p.get() == t) return t != nullptr;
  return false;
}

void stopFilterLocked(McTransportFilterRecord &f) {
  if (DemuxShared *d = demuxByIndex(f.demuxIndex)) releasePorting(f, d->handle);
  f.running = false;
  f.table.reset();
  ++f.generation; // sections still queued for the old run are dropped
}

void destroyFilterLocked(McTransportFilterRecord *f) {
  stopFilterLocked(*f);
  g.filters[f->slot].reset();
}

// ---- tuner polling ------------------------------------------------------------------------

void queueTunerEvent(McTransportTunerRecord &t, int event) {
  g.tunerEvents.push_back({&t, event, t.index, t.hasLast ? t.last.frequency : 0});
}

void pollTunersLocked() {
  const int64_t now = sdk_time_getMs();
  const bool log = now - g.lastLog >= kLogEveryMs;
  if (log) g.lastLog = now;
  for (auto &p : g.tuners) {
    McTransportTunerRecord &t = *p;
    if (t.phase == kIdle) continue;
    const int status = tavrix_porting_tuner_get_status(t.portingId);
    if (log) SDK_LOG("debug-transport-level", 5, "[mtx][transport] tuner %d status %d phase %d\n", t.index, status, t.phase);
    const bool locked = status == 1;
    const bool locking = status == 2;
    auto move = [&t](int next, int event) {
      t.phase = next;
      queueTunerEvent(t, event);
    };
    switch (t.phase) {
      case kTuning:
        if (locked) move(kLocked, MC_TSPT_MSG_TUNER_LOCK_SUCCESS);
        else if (!locking || now - t.tunedAt > kLockTimeoutMs) move(kFailed, MC_TSPT_MSG_TUNER_LOCK_FAILED);
        break;
      case kFailed:
        if (locked) move(kLocked, MC_TSPT_MSG_TUNER_LOCK_SUCCESS);
        break;
      case kLocked:
        if (!locked) move(kLost, MC_TSPT_MSG_TUNER_SIGNAL_LOST);
        break;
      case kLost:
        if (locked) move(kLocked, MC_TSPT_MSG_TUNER_SIGNAL_REGAINED);
        break;
      default:
        break;
    }
  }
}

// ---- the service thread -------------------------------------------------------------------

// A delivery for a caller's callback, made under the service lock and called without it.
struct Call {
  McTransportSectionCallback callback;
  uintptr_t key;
  int version;
  const uint8_t *data; // into the batch's arena or `owned`; null for the end of a table
  int length;
  std::vector<uint8_t> owned;
};

// A whole-table filter's section: collected, and what is complete goes out.
void collectLocked(McTransportFilterRecord &f, const uint8_t *data, uint32_t length, int version,
                   std::vector<Call> &calls) {
  std::vector<uint8_t> whole;
  uint64_t key = 0;
  switch (f.table->add(data, length, whole, &key)) {
    case mctransport::TableCollector::Outcome::Nothing:
      return;
    case mctransport::TableCollector::Outcome::SubTable:
      // Only a delivery that went in counts: one without room is collected again, and no
      // end of table is made before it has gone out.
      if (!deliverToRing(f, version, whole.data(), static_cast<uint32_t>(whole.size()))) {
        f.table->redo(key);
        return;
      }
      if (f.callback) {
        const int n = static_cast<int>(whole.size());
        calls.push_back({f.callback, f.key, version, nullptr, n, std::move(whole)});
      }
      return;
    case mctransport::TableCollector::Outcome::End:
      if (!deliverToRing(f, version, nullptr, 0)) return; // tried again next cycle
      f.table->finish();
      if (f.callback) calls.push_back({f.callback, f.key, version, nullptr, 0, {}});
      return;
  }
}

void serviceThread(void *) {
  int64_t lastPoll = 0;
  std::vector<QueuedSection> sections;
  std::vector<uint8_t> arena;
  std::vector<Call> calls;
  for (;;) {
    sections.clear();
    arena.clear();
    {
      // Swapped, not copied: the spare vectors keep their capacity, so a steady stream
      // allocates nothing per section.
      std::unique_lock<std::mutex> q(g.queueLock);
      g.wake.wait_for(q, std::chrono::milliseconds(kPollMs),
                      [] { return g.quitting || !g.sections.empty(); });
      if (g.quitting) return;
      sections.swap(g.sections);
      arena.swap(g.arena);
    }
    calls.clear();
    std::deque<TunerEvent> events;
    std::vector<TunerEvent> ready;
    {
      std::lock_guard<std::mutex> lock(g.lock);
      if (g.started) {
        const int64_t now = sdk_time_getMs();
        if (now - lastPoll >= kPollMs) {
          lastPoll = now;
          pollTunersLocked();
        }
        for (const auto &s : sections) {
          McTransportFilterRecord *f = g.filters[s.slot].get();
          if (!f || !f->running || f->generation != s.generation) continue; // stale
          const uint8_t *data = arena.data() + s.offset;
          if (!patternMatches(f->params, data, s.length)) continue;
          if (f->table) {
            collectLocked(*f, data, s.length, s.version, calls);
            continue;
          }
          deliverToRing(*f, s.version, data, s.length);
          if (f->callback) calls.push_back({f->callback, f->key, s.version, data, static_cast<int>(s.length), {}});
        }
      }
      events.swap(g.tunerEvents);
      for (auto &e : events)
        if (validTuner(e.tuner) && e.tuner->params.callback) ready.push_back(e);
    }
    for (auto &c : calls) {
      const uint8_t *data = c.length == 0 ? nullptr : c.data ? c.data : c.owned.data();
      c.callback(c.key, data, c.length, c.version);
    }
    for (auto &e : ready) {
      McTransportTunerCallback cb;
      uintptr_t context;
      {
        std::lock_guard<std::mutex> lock(g.lock);
        if (!validTuner(e.tuner)) continue;
        cb = e.tuner->params.callback;
        context = e.tuner->params.context;
      }
      // A tuner closed meanwhile was skipped above; one closed during a callback is only
      // compared as a pointer.
      cb(context, e.event, e.index, e.frequency);
    }
  }
}

void registerProcLocked() {
  if (!g.registered && g.started) {
    tavrix_porting_demux_register(dtx_transport_demux_proc, 0);
    g.registered = true;
  }
}

}  // namespace

extern "C" {

// ---- porting callback ---------------------------------------------------------------------

int dtx_transport_demux_proc(int demux, int event, void *ids, void *data, uintptr_t) {
  if (event != 1) {
    SDK_LOG("debug-transport-level", 1, "[dtx][transport] demux %d: event %d ignored\n", demux, event);
    return 0;
  }
  auto *i = static_cast<TavrixDemuxIds *>(ids);
  auto *r = static_cast<TavrixDataRecord *>(data);
  if (!i || !r || !r->data || r->length < 3 || r->length > 4096) return 0;
  const auto *bytes = static_cast<const uint8_t *>(r->data);
  const uint32_t length = static_cast<uint32_t>(r->length);
  bool wake = false;
  {
    std::lock_guard<std::mutex> q(g.queueLock);
    if (!g.delivering) return 0;
    auto it = g.routes.find({demux, static_cast<int>(i->filter)});
    if (it == g.routes.end()) return 0;
    const Route &route = it->second;
    const size_t slot = static_cast<size_t>(route.slot);
    if (g.arena.size() + length > kQueueBytes) {
      // The service thread is that far behind: counted per filter, logged once a burst.
      ++g.queueDropped[slot];
      if (g.queueBurst[slot]++ == 0)
        SDK_LOG("debug-transport-level", 1, "[mtx][transport] filter %d: losing sections, service queue full\n",
                route.slot);
      return 0;
    }
    if (g.queueBurst[slot]) {
      SDK_LOG("debug-transport-level", 1, "[mtx][transport] filter %d: %lld lost to a full service queue\n",
              route.slot, g.queueBurst[slot]);
      g.queueBurst[slot] = 0;
    }
    wake = g.sections.empty();
    g.sections.push_back({route.slot, route.generation, route.version, static_cast<uint32_t>(g.arena.size()), length});
    g.arena.insert(g.arena.end(), bytes, bytes + length);
  }
  // The service thread takes everything queued in one go; it needs waking only when the
  // queue was empty.
  if (wake) g.wake.notify_all();
  return 0;
}

// ---- life cycle ---------------------------------------------------------------------------

int McTransport_initialize(void) {
  std::lock_guard<std::mutex> lock(g.lock);
  if (g.initialized) return -1;
  tavrix_porting_tuner_init();
  tavrix_porting_demux_init();
  uvo_descrambler_init();
  g.tunerCount = std::max(0, tavrix_porting_tuner_get_num());
  g.demuxCount = std::max(0, tavrix_porting_demux_get_num());
  for (int i = 0; i < g.tunerCount; ++i) {
    TavrixTunerInfo info{};
    tavrix_porting_tuner_get_info(i, &info);
    SDK_LOG("debug-transport-level", 3, "[mtx][transport] tuner %d: delivery type %d\n", i, info.deliveryType);
  }
  {
    std::lock_guard<std::mutex> q(g.queueLock);
    g.quitting = false;
  }
  g.thread = McThread_create("McTransport", 0, 0, serviceThread, nullptr);
  if (!g.thread) {
    tavrix_porting_demux_exit();
    tavrix_porting_tuner_exit();
    uvo_descrambler_exit();
    return -1;
  }
  g.initialized = true;
  return 0;
}

int McTransport_start(void *) {
  std::lock_guard<std::mutex> lock(g.lock);
  if (!g.initialized) return -1;
  g.started = true;
  {
    std::lock_guard<std::mutex> q(g.queueLock);
    g.delivering = true;
  }
  if (!g.demuxes.empty()) registerProcLocked();
  return 0;
}

int McTransport_stop(void) {
  std::lock_guard<std::mutex> lock(g.lock);
  g.started = false;
  {
    std::lock_guard<std::mutex> q(g.queueLock);
    g.delivering = false;
    g.sections.clear();
    g.arena.clear();
  }
  if (g.registered) {
    tavrix_porting_demux_register(nullptr, 0);
    g.registered = false;
  }
  g.tunerEvents.clear();
  return 0;
}

int McTransport_finalize(void) {
  McTransport_stop();
  McThread thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(g.lock);
    if (!g.initialized) return 0;
    for (auto &f : g.filters)
      if (f) destroyFilterLocked(f.get());
    for (auto &t : g.tuners) tavrix_porting_tuner_close(t->portingId);
    g.tuners.clear();
    for (auto &[index, d] : g.shared) tavrix_porting_demux_close(d.handle);
    g.shared.clear();
    g.demuxes.clear();
    for (int id = 0; id < kMaxRings; ++id) {
      if (g.rings[id].memory) McSharedMemory_close(g.rings[id].memory);
      g.rings[id] = Ring{};
    }
    g.channels.clear();
    // Every tuner and demultiplexer is closed before the porting side goes.
    tavrix_porting_demux_exit();
    tavrix_porting_tuner_exit();
    uvo_descrambler_exit();
    g.initialized = false;
    thread = g.thread;
    g.thread = nullptr;
  }
  {
    std::lock_guard<std::mutex> q(g.queueLock);
    g.quitting = true;
    g.routes.clear();
  }
  g.wake.notify_all();
  if (thread) {
    McThread_join(thread, -1);
    McThread_destroy(thread);
  }
  return 0;
}

// ---- system queries -----------------------------------------------------------------------

int McTransportSys_getInfo(McTransportSysInfo *out) {
  if (!out) return -1;
  std::lock_guard<std::mutex> lock(g.lock);
  *out = McTransportSysInfo{g.tunerCount, g.demuxCount, kSlots, 0};
  return 0;
}

int McTransportSys_enumNI(McTransportNI *out, int max) {
  if (!out || max <= 0) return -1;
  std::lock_guard<std::mutex> lock(g.lock);
  const int n = std::min(max, g.tunerCount);
  for (int i = 0; i < n; ++i) {
    TavrixTunerInfo info{};
    tavrix_porting_tuner_get_info(i, &info);
    uint32_t frequency = 0;
    for (auto &t : g.tuners)
      if (t->index == i && t->hasLast) frequency = t->last.frequency;
    out[i] = McTransportNI{static_cast<uint32_t>(info.deliveryType), static_cast<uint32_t>(i + 1), frequency, 0, 0};
  }
  return n;
}

// ---- demultiplexers -----------------------------------------------------------------------

McTransportDemux McTransportDemux_open(int index, int pushMode) {
  std::lock_guard<std::mutex> lock(g.lock);
  if (!g.initialized || index < 0 || (pushMode != 0 && pushMode != 1)) return nullptr;
  DemuxShared *shared = demuxByIndex(index);
  if (!shared) {
    const int handle = tavrix_porting_demux_open(index);
    if (handle <= 0) return nullptr;
    shared = &g.shared[index];
    shared->handle = handle;
    shared->pushMode = pushMode;
    tavrix_porting_demux_ioctl(handle, TAVRIX_DEMUX_SET_SOURCE,
                               reinterpret_cast<void *>(static_cast<uintptr_t>(
                                   pushMode ? TAVRIX_DEMUX_SOURCE_HOST : TAVRIX_DEMUX_SOURCE_DEVICE)));
  }
  ++shared->users;
  auto d = std::make_unique<McTransportDemuxRecord>();
  d->index = index;
  g.demuxes.push_back(std::move(d));
  registerProcLocked();
  return g.demuxes.back().get();
}

namespace {
// The shared demultiplexer of a user's open; null for a handle that is not open.
DemuxShared *sharedOf(McTransportDemuxRecord *d) {
  for (auto &p : g.demuxes)
    if (p.get() == d) return d ? demuxByIndex(d->index) : nullptr;
  return nullptr;
}
}  // namespace

int McTransportDemux_getConstant(McTransportDemux demux, McTransportDemuxConstant *out) {
  std::lock_guard<std::mutex> lock(g.lock);
  DemuxShared *shared = sharedOf(demux);
  if (!shared || !out) return -1;
  *out = McTransportDemuxConstant{demux->index, shared->pushMode, shared->handle, 0};
  return 0;
}

int McTransportDemux_bindSrc(McTransportDemux demux, int source) {
  std::lock_guard<std::mutex> lock(g.lock);
  DemuxShared *shared = sharedOf(demux);
  if (!shared || (source != 0 && source != 1)) return -1;
  shared->pushMode = source;
  return tavrix_porting_demux_ioctl(shared->handle, TAVRIX_DEMUX_SET_SOURCE,
                                    reinterpret_cast<void *>(static_cast<uintptr_t>(
                                        source ? TAVRIX_DEMUX_SOURCE_HOST : TAVRIX_DEMUX_SOURCE_DEVICE))) == 0
             ? 0
             : -1;
}

int McTransportDemux_push(McTransportDemux demux, const void *data, int length) {
  int handle;
  {
    std::lock_guard<std::mutex> lock(g.lock);
    DemuxShared *shared = sharedOf(demux);
    if (!shared || !data || length <= 0 || shared->pushMode != 1) return 0;
    handle = shared->handle;
  }
  TavrixDataRecord record{0, 0, data, static_cast<uintptr_t>(length)};
  return std::max(0, tavrix_porting_demux_push(handle, &record));
}

int McTransportDemux_close(McTransportDemux demux) {
  std::lock_guard<std::mutex> lock(g.lock);
  DemuxShared *shared = sharedOf(demux);
  if (!shared) return -1;
  const bool last = --shared->users == 0;
  // This user's own filters go; on the last close every filter of the index goes too.
  for (auto &f : g.filters)
    if (f && f->demuxIndex == demux->index && (last || f->owner == demux)) destroyFilterLocked(f.get());
  if (last) {
    tavrix_porting_demux_close(shared->handle);
    g.shared.erase(demux->index);
  }
  g.demuxes.erase(std::remove_if(g.demuxes.begin(), g.demuxes.end(), [&](auto &p) { return p.get() == demux; }),
                  g.demuxes.end());
  return 0;
}

// ---- tuners -------------------------------------------------------------------------------

McTransportTuner McTransportTuner_open(int niId, const McTransportTunerParams *params) {
  std::lock_guard<std::mutex> lock(g.lock);
  if (!g.initialized || niId < 1 || niId > g.tunerCount) return nullptr;
  for (auto &t : g.tuners)
    if (t->index == niId - 1) return nullptr;
  const int id = tavrix_porting_tuner_open(niId - 1);
  if (id <= 0) return nullptr;
  auto t = std::make_unique<McTransportTunerRecord>();
  t->index = niId - 1;
  t->portingId = id;
  if (params) t->params = *params;
  g.tuners.push_back(std::move(t));
  // A demultiplexer opened for the tuner's data before the tuner existed (the A/V manager's
  // at start-up) could not be bound then: the porting layer binds a demultiplexer only to an
  // open tuner. It is bound now, or its users would never see the tuner's packets.
  for (auto &[index, shared] : g.shared)
    if (shared.pushMode == 0 && shared.handle == id) {
      SDK_LOG("debug-transport-level", 5, "[mtx][transport] demultiplexer %d bound to tuner %d as it opens\n", index,
              niId - 1);
      tavrix_porting_demux_ioctl(shared.handle, TAVRIX_DEMUX_SET_SOURCE,
                                 reinterpret_cast<void *>(static_cast<uintptr_t>(TAVRIX_DEMUX_SOURCE_DEVICE)));
    }
  return g.tuners.back().get();
}

int McTransportTuner_close(McTransportTuner tuner) {
  std::lock_guard<std::mutex> lock(g.lock);
  if (!validTuner(tuner)) return -1;
  tavrix_porting_tuner_close(tuner->portingId);
  g.tuners.erase(std::remove_if(g.tuners.begin(), g.tuners.end(), [&](auto &p) { return p.get() == tuner; }),
                 g.tuners.end());
  return 0;
}

int McTransportTuner_tune(McTransportTuner tuner, const McTransportTuneBlock *block) {
  std::unique_lock<std::mutex> lock(g.lock);
  if (!validTuner(tuner) || !block) return 0;
  if (tuner->phase == kLocked && tuner->hasLast && tuner->last.frequency == block->frequency &&
      tuner->last.symbolRate == block->symbolRate && tuner->last.modulation == block->modulation) {
    // Already on it: not tuned again, and the caller still hears that it is locked.
    queueTunerEvent(*tuner, MC_TSPT_MSG_TUNER_LOCK_SUCCESS);
    lock.unlock();
    wakeThread();
    return 1;
  }
  TavrixTunerDelivery d{};
  d.word[0] = block->deliveryType;
  d.word[1] = static_cast<int32_t>(block->frequency);
  d.word[2] = static_cast<int32_t>(block->symbolRate);
  d.word[3] = block->modulation;
  for (int i = 0; i < 5; ++i) d.word[4 + i] = block->extra[i];
  const int64_t started = sdk_time_getMs();
  if (tavrix_porting_tuner_lock(tuner->portingId, &d) != 0) {
    SDK_LOG("debug-transport-level", 1, "[mtx][mtx_transport_tuner_tune] failed, tmms:%d\n",
            static_cast<int>(sdk_time_getMs() - started));
    return 0;
  }
  tuner->last = *block;
  tuner->hasLast = true;
  tuner->phase = kTuning;
  tuner->tunedAt = sdk_time_getMs();
  queueTunerEvent(*tuner, MC_TSPT_MSG_TUNER_LOCKING);
  lock.unlock();
  wakeThread();
  return 1;
}

int McTransportTuner_fstate(McTransportTuner tuner, McTransportFrontendState *out) {
  std::lock_guard<std::mutex> lock(g.lock);
  if (!validTuner(tuner) || !out) return -1;
  TavrixTunerInfo info{};
  if (tavrix_porting_tuner_get_info(tuner->index, &info) != 0) return -1;
  *out = McTransportFrontendState{info.deliveryType, info.quality, info.strength, info.ber,
                                  info.level, info.snr, tuner->hasLast ? tuner->last.frequency : 0};
  return 0;
}

// ---- shared-memory rings ------------------------------------------------------------------

int McTransportSharemem_open(const char *name, int loopId, int handlerId, int size, McTransportRing **ring) {
  if (!name || !*name || size < 64 || !ring) return -1;
  std::lock_guard<std::mutex> lock(g.lock);
  int id = -1;
  for (int i = 0; i < kMaxRings; ++i)
    if (!g.rings[i].memory) {
      id = i;
      break;
    }
  if (id < 0) return -1;
  const uint32_t data = static_cast<uint32_t>(size) & ~3u;
  McSharedMemory memory = McSharedMemory_create(name, sizeof(McTransportRing) + data);
  if (!memory) return -1;
  auto *r = static_cast<McTransportRing *>(McSharedMemory_map(memory));
  std::memset(r, 0, sizeof *r);
  r->size = data;
  g.rings[id] = Ring{name, memory, r, loopId, handlerId};
  *ring = r;
  return id;
}

int McTransportSharemem_close(int id) {
  std::lock_guard<std::mutex> lock(g.lock);
  if (id < 0 || id >= kMaxRings || !g.rings[id].memory) return -1;
  for (auto &f : g.filters)
    if (f && f->shmId == id) f->shmId = -1;
  McSharedMemory_close(g.rings[id].memory);
  g.rings[id] = Ring{};
  return 0;
}

// ---- section filters ----------------------------------------------------------------------

namespace {
McTransportFilterRecord *createFilterLocked(McTransportDemuxRecord *owner, int shmId, int demuxIndex,
                                            uint32_t frequency, int loopId, int handlerId, int *slot) {
  if (!demuxByIndex(demuxIndex)) return nullptr;
  if (shmId >= 0 && (shmId >= kMaxRings || !g.rings[shmId].memory)) return nullptr;
  for (int i = 0; i < kSlots; ++i) {
    if (g.filters[i]) continue;
    auto f = std::make_unique<McTransportFilterRecord>();
    f->slot = i;
    f->owner = owner;
    f->shmId = shmId < 0 ? -1 : shmId;
    f->demuxIndex = demuxIndex;
    f->frequency = frequency;
    f->loopId = loopId;
    f->handlerId = handlerId;
    f->generation = g.nextGeneration++;
    {
      std::lock_guard<std::mutex> q(g.queueLock);
      g.queueDropped[static_cast<size_t>(i)] = 0;
      g.queueBurst[static_cast<size_t>(i)] = 0;
    }
    g.filters[i] = std::move(f);
    if (slot) *slot = i;
    return g.filters[i].get();
  }
  return nullptr;
}
}  // namespace

McTransportFilter McTransportFilter_create(int shmId, int demuxIndex, uint32_t frequency, int loopId,
                                           int handlerId, int *slot) {
  std::lock_guard<std::mutex> lock(g.lock);
  return createFilterLocked(nullptr, shmId, demuxIndex, frequency, loopId, handlerId, slot);
}

McTransportFilter McTransportDemux_createFilter(McTransportDemux demux, int shmId, uint32_t frequency,
                                                int loopId, int handlerId, int *slot) {
  std::lock_guard<std::mutex> lock(g.lock);
  if (!sharedOf(demux)) return nullptr;
  return createFilterLocked(demux, shmId, demux->index, frequency, loopId, handlerId, slot);
}

long long McTransportFilter_dropped(McTransportFilter filter) {
  std::lock_guard<std::mutex> lock(g.lock);
  if (!validFilter(filter)) return -1;
  std::lock_guard<std::mutex> q(g.queueLock);
  return filter->dropped + g.queueDropped[static_cast<size_t>(filter->slot)];
}

int McTransportFilter_start(McTransportFilter filter, uintptr_t key, McTransportSectionCallback callback,
                            const McTransportFilterParams *params, int version) {
  std::lock_guard<std::mutex> lock(g.lock);
  if (!validFilter(filter) || !params) return 0;
  const uint32_t buffer = params->bufferSize ? params->bufferSize : kDefaultBuffer;
  const bool powerOfTwo = (buffer & (buffer - 1)) == 0;
  if (params->pid > 0x1FFF || params->depth > 16 || params->type < 1 || params->type > 14 ||
      (params->flags & ~0x3FFu) || !powerOfTwo || buffer < 4096 || buffer > 2097152)
    return 0;
  DemuxShared *d = demuxByIndex(filter->demuxIndex);
  if (!d) return 0;
  stopFilterLocked(*filter);
  filter->params = *params;
  auto it = g.channels.find({d->handle, params->pid});
  if (it == g.channels.end()) {
    const int channel = tavrix_porting_demux_channel_create(d->handle, static_cast<int>(buffer), 0);
    if (channel <= 0) return 0;
    tavrix_porting_demux_channel_set_pid(d->handle, channel, params->pid);
    tavrix_porting_demux_channel_start(d->handle, channel);
    it = g.channels.emplace(ChannelKey{d->handle, params->pid}, Channel{channel, 0}).first;
  }
  ++it->second.refs;
  filter->channel = it->second.handle;
  filter->portingFilter = tavrix_porting_demux_filter_create(d->handle, filter->channel);
  if (filter->portingFilter <= 0) {
    filter->portingFilter = 0;
    releasePorting(*filter, d->handle);
    // A demultiplexer with all its filters taken is worth trying again once one is freed;
    // anything else is not.
    const bool full = tavrix_porting_demux_ioctl(d->handle, TAVRIX_DEMUX_GET_FILTER_ROOM, nullptr) == 0;
    if (full)
      SDK_LOG("debug-transport-level", 2, "[mtx][transport] demux %d: no free filter for slot %d\n",
              filter->demuxIndex, filter->slot);
    return full ? MC_TRANSPORT_START_NO_FILTER : MC_TRANSPORT_START_FAILED;
  }
  if (params->type == MC_TRANSPORT_FILTER_TABLE_TYPE && (params->flags & MC_TRANSPORT_FLAG_WHOLE_TABLE))
    filter->table = std::make_unique<mctransport::TableCollector>();
  filter->key = key;
  filter->callback = callback;
  filter->version = version;
  filter->generation = g.nextGeneration++;
  filter->running = true;
  {
    std::lock_guard<std::mutex> q(g.queueLock);
    g.routes[{d->handle, filter->portingFilter}] = Route{filter->slot, filter->generation, version};
  }
  tavrix_porting_demux_filter_set(d->handle, filter->channel, filter->portingFilter, params->depth, params->match,
                                  params->mask, params->exclusion);
  tavrix_porting_demux_filter_enable(d->handle, filter->channel, filter->portingFilter);
  return 1;
}

int McTransportFilter_stop(McTransportFilter filter, int version) {
  std::lock_guard<std::mutex> lock(g.lock);
  if (!validFilter(filter)) return -1;
  if (version >= 0 && filter->running && version != filter->version) return -1;
  stopFilterLocked(*filter);
  return 0;
}

int McTransportFilter_destroy(McTransportFilter filter) {
  std::lock_guard<std::mutex> lock(g.lock);
  if (!validFilter(filter)) return -1;
  destroyFilterLocked(filter);
  return 0;
}

}  // extern "C"
