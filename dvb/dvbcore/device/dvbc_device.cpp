// The device layer of the DVB core (libdvbcore_device): the DVB device over the transport
// service and the SI manager's 128-slot filter table. The device's tuner callbacks and section
// writers run on the transport service's threads, which only write the shared-memory ring;
// the ring is drained on the shell loop (DvbDevice_onTimer), which runs the section callbacks
// under the core lock; the filter table runs on the "dvb-si" loop. The layer calls the base
// and seams layers only: what it needs of the shell above it (the core lock, the device mutex,
// the relay of tuner events) the shell hands it at its start (dvbc_device_host.h).
//
// The DVB device over the transport service: tuners, filter groups per tuner and frequency,
// the filter id map, the section ring drained on the shell loop, the direct path of outside
// modules' filters, tuner events relayed to the shell, and the "PSI" properties.
#include "dvbc_device.h"
#include "dvbc_device_host.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "mc_event.h"
#include "mc_thread.h"
#include "mc_transport.h"
#include "sdk_print.h"

// Declared at global scope ahead of the unnamed namespace so that the pointer in DvbFilterGroup
// refers to the global type defined further down.
struct DvbDeviceTuner;

namespace {

constexpr int kMaxTuners = 16;
constexpr int kGroupSlots = 256;
// Bounds the drain's stack arrays: groups beyond the 64th are left out of a pass, and an entry
// gathers at most kMaxCallbacks callbacks.
constexpr int kMaxDrainGroups = 64;
constexpr int kMaxCallbacks = 64;
constexpr int kRingSize = 0x300000;
constexpr int kDrainBuffer = 1 << 20;  // the largest delivery: a sub-table of 256 sections of 4 KiB
constexpr const char *kRingName = "dvbcshrbuf";
constexpr uint16_t kNoSlot = 0xFFFF;

// The cast wraps modulo 2^32, so an elapsed time must be taken by unsigned subtraction of two
// readings, as the ring drain does.
unsigned nowMs() { return static_cast<unsigned>(sdk_time_getMs()); }

// The shell's entries, given at its start.
std::atomic<const DvbDeviceHost *> g_host{nullptr};

// Does nothing until a host with a lock entry is set. The host pointer is loaded afresh here and
// in hostUnlock, so the host has to stay the same between the two for the calls to pair up.
void hostLock() {
  const DvbDeviceHost *h = g_host.load();
  if (h && h->lock) h->lock();
}
void hostUnlock() {
  const DvbDeviceHost *h = g_host.load();
  if (h && h->unlock) h->unlock();
}
McMutex *hostDeviceMutex() {
  const DvbDeviceHost *h = g_host.load();
  return h && h->deviceMutex ? h->deviceMutex() : nullptr;
}
int relayTunerEvent(int event, uintptr_t p1, uintptr_t p2) {
  const DvbDeviceHost *h = g_host.load();
  return h && h->relayTunerEvent ? h->relayTunerEvent(event, p1, p2) : 0;
}

// One filter of a group, stored at the slot number the transport service gave it. A delivery is
// accepted only if its version equals the slot's and both user and callback are set; that is how
// data queued for an earlier filter in the same slot is told apart. The fields are guarded by the
// mutex of the tuner that owns the group.
struct DvbFilterSlot {
  void *user = nullptr;
  DvbFilterCallback callback = nullptr;
  McTransportFilter handle = nullptr;
  uint16_t pid = 0;
  uint16_t tableId = 0;
  // Equals the filter id handed to callers: map index 0 is stored as 1, which leaves 0 to mean a
  // free slot.
  uint32_t idPlusOne = 0;  // 0: free
  int32_t version = 0;
  char name[48] = {};
  uint32_t flags = 0;      // bit 0: being stopped
  uint32_t requestFlags = 0;
  bool direct = false;
};

// The filters of one tuner at one frequency. Frequency 0 marks the group for filters that apply at
// any frequency. Groups are freed only by DvbDevice_close, so a group pointer stays usable after
// the tuner mutex is released as long as close cannot run.
struct DvbFilterGroup {
  DvbFilterGroup *next = nullptr;
  int demuxId = 0;
  uint32_t frequency = 0;
  // Taken from the device's running counter, so it differs between groups of all tuners. Map
  // entries store this number, not a pointer, and look the group up again on each use.
  int number = 0;
  int slotCount = 0;
  DvbFilterSlot slots[kGroupSlots];
  uintptr_t owners[kGroupSlots] = {};
  DvbDevice *device = nullptr;
  DvbDeviceTuner *tuner = nullptr;
};

}  // namespace

// One tuner of the device. The mutex guards the group list, the slots, the tuned frequency and the
// request id, which the shell loop and the service's threads both use. `locked` is atomic because
// it is read and written without that mutex.
struct DvbDeviceTuner {
  McTransportNI ni{};
  McTransportTuner handle = nullptr;
  McTransportDemux demux = nullptr;  // this device's open of demultiplexer `index`
  int index = 0;
  std::atomic<int> locked{0};
  uint32_t frequency = 0;
  std::mutex mutex;
  McTransportTuneBlock block{};
  DvbFilterGroup *groups = nullptr;
  uint32_t requestId = 0;
};

namespace {

// Leads from a filter id to its tuner, group number and slot. The entry at position i serves
// filter id i + 1. `generation` goes up each time the entry is handed out, so a key made for an
// earlier filter no longer matches.
struct MapEntry {
  uint8_t used = 0;
  uint8_t tuner = 0;
  uint8_t generation = 0;
  uint16_t index = 0;
  uint16_t slot = 0;
  uint32_t group = 0;
};

}  // namespace

// The one open device. `mutex` guards the filter map and is held across a whole add or remove.
// Where both are needed, it is taken before a tuner's mutex; the opposite order could deadlock
// against filterData.
struct DvbDevice {
  int loopId = 0;
  int paramHandler = 0;
  int tunerHandler = 0;
  // Stamped on each new filter and raised after each successful start, so a filter that inherits a
  // slot carries another version than the one before it.
  int32_t version = 1;
  int shmId = -1;
  McTransportRing *ring = nullptr;
  DvbDeviceTuner tuners[kMaxTuners];
  int tunerCount = 0;
  // The tune block: delivery type (1 cable, 2 terrestrial, 3 satellite), frequency, symbol
  // rate, modulation and the frequency-scale flag of each type.
  uint8_t deliveryType = 0;
  uint32_t frequency = 0;
  uint32_t symbolRate = 0;
  uint8_t modulation = 0;
  // Nonzero means `frequency` holds the value divided by 10000, and tune multiplies it back.
  uint8_t scale[4] = {};  // by delivery type
  int32_t property = 0;
  int32_t status = 0;
  uint32_t tuneValue = 0;
  uint16_t freeValue = 0;
  uint16_t orbital = 0, westEast = 0, polarization = 0, fecOuter = 0, fecInner = 0;
  uint16_t pcrPid = 0, videoPid = 0, audioPid = 0;
  uint16_t onid = 0, tsid = 0, serviceId = 0;
  int32_t constant = 1;
  int32_t lastState = MC_TSPT_MSG_TUNER_LOCK_SUCCESS;
  std::vector<MapEntry> map;
  std::mutex mutex;
  int groupCounter = 0;
};

namespace {

std::atomic<DvbDevice *> g_device{nullptr};
// Calls of the transport service's thread (sections, tuner events) inside the device: close
// unpublishes the device, then waits for them to leave before freeing it.
std::atomic<int> g_serviceCalls{0};

// Counts the call in before it loads the device pointer. Close does the reverse: it clears the
// pointer, then waits for the count to reach 0. So a call either finds null or is waited for;
// loading first would let close free the device between the two steps.
struct ServiceCall {
  DvbDevice *device;
  ServiceCall() {
    g_serviceCalls.fetch_add(1);
    device = g_device.load();
  }
  ~ServiceCall() { g_serviceCalls.fetch_sub(1); }
};
// Held by the ring drain and by close: a drain never runs over a device being closed.
std::mutex g_drainLock;
// Allocated by the first open and kept across close for the next open. It stays null if the
// allocation fails, and the drain then returns without reading the ring.
std::unique_ptr<uint8_t[]> g_drainBuffer;

// The codes for getValue and setValue, also stored as the selected property. kFreeValue has no
// entry in kProperties, so it can be reached by code but not selected by name.
enum Property {
  kNone = 0,
  kDeliveryType = 5,
  kFrequency = 6,
  kModulation = 7,
  kSymbolRate = 8,
  kPid = 11,
  kFecInner = 12,
  kFecOuter = 13,
  kOrbital = 14,
  kPolarization = 15,
  kWestEast = 16,
  kOnTsService = 17,
  kStatus = 18,
  kPlayingUrl = 19,
  kServiceIds = 20,
  kUserChannelIds = 21,
  kFreeValue = 22,
};

struct PropertyName {
  const char *name;
  int code;
};
constexpr PropertyName kProperties[] = {
    {"delivery-type", kDeliveryType}, {"frequency", kFrequency},       {"modulation", kModulation},
    {"symbol-rate", kSymbolRate},     {"PID", kPid},                   {"FEC_inner", kFecInner},
    {"FEC_outer", kFecOuter},         {"orbital-position", kOrbital},  {"polarization", kPolarization},
    {"west-east", kWestEast},         {"ON-TS-service-id", kOnTsService}, {"status", kStatus},
    {"playing-url", kPlayingUrl},     {"service-ids", kServiceIds},    {"userch-ids", kUserChannelIds},
};
constexpr const char *kStatusNames[] = {"idle", "tuning", "tuning failed", "tuning locked"};

// The device's delivery types (1 cable, 2 terrestrial, 3 satellite) as the transport
// service numbers them (1 cable, 2 satellite, 4 terrestrial), in this one place.
uint32_t serviceType(uint8_t deviceType) {
  switch (deviceType) {
    case 1: return 1;
    case 2: return 4;
    case 3: return 2;
    default: return 0;
  }
}

// A delivery type outside 1 to 3 maps to 0, which the test on `type` refuses, so no tuner is found
// until a delivery type has been set.
DvbDeviceTuner *firstTunerOfType(DvbDevice *me) {
  const uint32_t type = serviceType(me->deliveryType);
  for (int i = 0; i < me->tunerCount; ++i)
    if (type && me->tuners[i].ni.deliveryType == type) return &me->tuners[i];
  return nullptr;
}

DvbDeviceTuner *tunerById(DvbDevice *me, int tunerId) {
  const uint32_t type = serviceType(me->deliveryType);
  for (int i = 0; i < me->tunerCount; ++i)
    if (type && me->tuners[i].ni.deliveryType == type && me->tuners[i].ni.id == static_cast<uint32_t>(tunerId + 1))
      return &me->tuners[i];
  return nullptr;
}

void logTuners(DvbDevice *me) {
  for (int i = 0; i < me->tunerCount; ++i)
    DVBC_LOG("[dvbcore] tuner %d: type %u id %u\n", i, me->tuners[i].ni.deliveryType, me->tuners[i].ni.id);
}

void procTuner(uintptr_t context, int event, int tunerIndex, uint32_t frequency);

// Opens the tuner on first use and keeps the handle until close. The device pointer goes along as
// the context, which procTuner compares with the published device before it touches it.
bool openTuner(DvbDevice *me, DvbDeviceTuner *t) {
  if (t->handle) return true;
  McTransportTunerParams params{procTuner, reinterpret_cast<uintptr_t>(me)};
  t->handle = McTransportTuner_open(static_cast<int>(t->ni.id), &params);
  if (!t->handle) {
    DVBC_LOG("[dvbcore] tuner %u could not be opened\n", t->ni.id);
    return false;
  }
  return true;
}

// Walks the tuner's list, so the caller must hold the tuner's mutex, as for groupByNumber.
DvbFilterGroup *groupOf(DvbDeviceTuner *t, uint32_t frequency) {
  for (DvbFilterGroup *g = t->groups; g; g = g->next)
    if (g->frequency == frequency) return g;
  return nullptr;
}

DvbFilterGroup *groupByNumber(DvbDeviceTuner *t, uint32_t number) {
  for (DvbFilterGroup *g = t->groups; g; g = g->next)
    if (static_cast<uint32_t>(g->number) == number) return g;
  return nullptr;
}

// A new group at the head of the tuner's list (called with the tuner mutex held). The
// device opens demultiplexer `index` for the tuner's first group and holds it until close.
DvbFilterGroup *newGroup(DvbDevice *me, DvbDeviceTuner *t, uint32_t frequency) {
  if (!t->demux) {
    t->demux = McTransportDemux_open(t->index, MC_TRANSPORT_SRC_TUNER);
    if (!t->demux) {
      DVBC_LOG("[dvbcore] demultiplexer %d could not be opened\n", t->index);
      return nullptr;
    }
  }
  // Starts zeroed: if the count is not filled in, slotCount becomes 0 and addFilter refuses each
  // slot number for this group. The clamp keeps the count within the fixed slot array.
  McTransportSysInfo info{};
  McTransportSys_getInfo(&info);
  auto *g = new (std::nothrow) DvbFilterGroup();
  if (!g) return nullptr;
  g->number = ++me->groupCounter;
  g->demuxId = t->index;
  g->frequency = frequency;
  g->slotCount = std::clamp(info.slotCount, 0, kGroupSlots);
  g->device = me;
  g->tuner = t;
  g->next = t->groups;
  t->groups = g;
  return g;
}

// ---- The filter id map ----

int newFilterId(DvbDevice *me) {
  // Returns a map index, one below the public filter id, or -1. The first free entry is reused and
  // its generation raised. The caller must hold the device's mutex, since growing the map moves
  // its entries and invalidates pointers to them.
  for (size_t i = 0; i < me->map.size(); ++i)
    if (!me->map[i].used) {
      me->map[i].used = 1;
      ++me->map[i].generation;
      return static_cast<int>(i);
    }
  const size_t old = me->map.size();
  // The map grows in steps of 256 up to 65280 entries. One more step would make 65536, and index +
  // 1 would no longer fit the key's low 16 bits.
  if (old + 256 > 0xFFFF) return -1;  // the key holds the index in 16 bits
  try {
    me->map.resize(old + 256);
  } catch (...) {
    return -1;
  }
  // The index is written once, when the entry is created, and survives each reuse.
  for (size_t i = old; i < me->map.size(); ++i) me->map[i].index = static_cast<uint16_t>(i);
  me->map[old].used = 1;
  ++me->map[old].generation;
  return static_cast<int>(old);
}

// Ids start at 1, so 0, negative ids and ids past the end give null, as does an entry that is not
// in use. The pointer holds only while the device's mutex is held.
MapEntry *filterEntry(DvbDevice *me, int filterId) {
  if (filterId < 1 || static_cast<size_t>(filterId) > me->map.size()) return nullptr;
  MapEntry &e = me->map[filterId - 1];
  return e.used ? &e : nullptr;
}

// Packs the filter id into the low 16 bits and the generation above it. Index 5 with generation 2
// gives 2 * 65536 + 6 = 131078, which filterData splits back into 6 and 2. The generation wraps
// after 256 uses of an entry; the version check still tells the filters apart then.
uintptr_t keyOf(const MapEntry &e) { return static_cast<uintptr_t>(e.generation) * 65536u + e.index + 1u; }

// ---- Section checks ----

bool isTableFilter(uint32_t requestFlags) {
  return (requestFlags & DVB_FILTER_KIND_MASK) == 11 && (requestFlags & DVB_FILTER_WHOLE_TABLE);
}

// ---- The direct path (outside modules' filters) ----

void filterData(uintptr_t key, const uint8_t *data, int length, int version) {
  // Must come first: it keeps the device alive until this function returns, callback included. A
  // callback therefore cannot close the device, because close would wait for this very call to
  // end.
  ServiceCall call;
  DvbDevice *me = call.device;
  if (!me) return;
  const int index = static_cast<int>(key & 0xFFFF);
  const uint8_t generation = static_cast<uint8_t>((key >> 16) & 0xFF);
  void *user = nullptr;
  DvbFilterCallback callback = nullptr;
  uint32_t requestFlags = 0;
  {
    // The map is read under the device mutex: an add may grow it meanwhile.
    std::lock_guard<std::mutex> lock(me->mutex);
    MapEntry *e = filterEntry(me, index);
    if (!e || e->generation != generation || e->tuner >= me->tunerCount) return;
    DvbDeviceTuner &t = me->tuners[e->tuner];
    // Taken while the device's mutex is held, in the same order as in add and remove. Both are
    // released before the callback runs, so the callback may itself add or remove filters.
    std::lock_guard<std::mutex> tl(t.mutex);
    DvbFilterGroup *g = groupByNumber(&t, e->group);
    if (!g || e->slot >= kGroupSlots) return;
    DvbFilterSlot &s = g->slots[e->slot];
    // The generation check above rejects a reused map entry; the id and version checks here reject
    // a reused slot. Only copies of the fields leave the locked block, because the slot may be
    // cleared once the mutexes are released.
    if (s.idPlusOne == static_cast<uint32_t>(index) && s.version == version && s.user && s.callback) {
      user = s.user;
      callback = s.callback;
      requestFlags = s.requestFlags;
    } else {
      DVBC_LOG("[dvbcore] deliveryDev_filterData filterid:%d, version not matched:(filter->version:%d, version:%d), "
               "tmms:%u.\n", index, s.version, version, nowMs());
    }
  }
  if (!callback) return;
  // A length of 0 marks the end of a table. It is passed on as a null pointer with length 0, and
  // only to filters that asked for whole tables, since others need not expect a null pointer.
  if (length == 0) {
    if (!isTableFilter(requestFlags)) {
      DVBC_LOG("[dvbcore] filter %d: end of table on a filter that is not a table filter, dropped\n", index);
      return;
    }
    callback(user, nullptr, 0);
    return;
  }
  if (!dvbdevice_sectionsWellFormed(data, length)) {
    DVBC_LOG("[dvbcore] filter %d: damaged section of %d bytes dropped\n", index, length);
    return;
  }
  callback(user, data, length);
}

// ---- Tuner events ----

void procTuner(uintptr_t context, int event, int tunerIndex, uint32_t frequency) {
  // The context may belong to a device already closed, so it is compared with the published
  // pointer and not dereferenced until they match. The counted call then keeps the device from
  // being freed.
  ServiceCall call;
  auto *me = reinterpret_cast<DvbDevice *>(context);
  if (!me || me != call.device) return;
  if (tunerIndex >= 0 && tunerIndex < me->tunerCount) {
    DvbDeviceTuner &t = me->tuners[tunerIndex];
    uint32_t current, request;
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      current = t.frequency;
      request = t.requestId;
    }
    // An event counts only if it names the frequency the tuner is set to now; late events of an
    // earlier tuning are logged and dropped. The event itself has no request id, so the one stored
    // by tune is attached.
    if (current == frequency) {
      // Lock success and signal regained set the flag, and any other event for the current
      // frequency clears it. The ring drain passes over tuners whose flag is clear.
      t.locked.store(event == MC_TSPT_MSG_TUNER_LOCK_SUCCESS || event == MC_TSPT_MSG_TUNER_SIGNAL_REGAINED);
      McEvent_post(me->loopId, me->tunerHandler, event, static_cast<uintptr_t>(tunerIndex), request);
      return;
    }
    DVBC_LOG("[dvbcore][deliveryDev_procTuner]  type  = %x p1 = %d  numsni = %d, current frequency:%d, message "
             "frequency:%d\n", event, tunerIndex, me->tunerCount, static_cast<int>(current), static_cast<int>(frequency));
    return;
  }
  DVBC_LOG("[dvbcore][deliveryDev_procTuner]  type  = %x p1 = %d  numsni = %d, current frequency:%d, message "
           "frequency:%d\n", event, tunerIndex, me->tunerCount, 0, static_cast<int>(frequency));
}

// Handles the events procTuner posts, with p1 the tuner index and p2 the request id. Each event is
// relayed as it is, and a change of state may add a second one. From the initial lock success
// state, a lock failure relays failed and then signal lost; the next lock success relays success
// and then signal regained. A repeated event is relayed without an extra one.
int procTuner0(uintptr_t user, int event, uintptr_t p1, uintptr_t p2) {
  auto *me = reinterpret_cast<DvbDevice *>(user);
  relayTunerEvent(event, p1, p2);
  if (event == me->lastState) return 0;
  if (event == MC_TSPT_MSG_TUNER_LOCK_SUCCESS) {
    // If the last state was already signal regained, that event has been relayed, so it is not
    // sent a second time. The lock failure branch does the same for signal lost.
    if (me->lastState != MC_TSPT_MSG_TUNER_SIGNAL_REGAINED) {
      relayTunerEvent(MC_TSPT_MSG_TUNER_SIGNAL_REGAINED, p1, p2);
      DVBC_LOG("[dvbcore][deliveryDev_procTuner0] send message 5550\n");
    }
    me->lastState = event;
  } else if (event == MC_TSPT_MSG_TUNER_LOCK_FAILED) {
    if (me->lastState != MC_TSPT_MSG_TUNER_SIGNAL_LOST) {
      relayTunerEvent(MC_TSPT_MSG_TUNER_SIGNAL_LOST, p1, p2);
      DVBC_LOG("[dvbcore][deliveryDev_procTuner0] send message 5551\n");
    }
    me->lastState = event;
  } else if (event == MC_TSPT_MSG_TUNER_SIGNAL_REGAINED || event == MC_TSPT_MSG_TUNER_SIGNAL_LOST) {
    me->lastState = event;
  }
  return 0;
}

// Gives the ring and the filters a handler id to be opened with. It ignores its events, because
// the ring is drained by DvbDevice_onTimer.
int paramProc(uintptr_t, int, uintptr_t, uintptr_t) { return 0; }

// ---- Tuning ----

int tune(DvbDevice *me) {
  // The tune value carries the tuner id in its top 8 bits and the request id in the low 24. For
  // example, 0x01000005 means tuner id 1, which is service id 2, with request 5.
  const int tunerId = static_cast<int>(me->tuneValue >> 24);
  DVBC_LOG("me->finfo.delivery = %d, tunerid = %d\n", me->deliveryType, tunerId);
  DvbDeviceTuner *t = tunerById(me, tunerId);
  if (!t) {
    DVBC_LOG("[dvbcore][deliveryDev_tune] devni is NULL, numsni:%d\n", me->tunerCount);
    logTuners(me);
    return 0;
  }
  // With the scale flag set, a stored 34600 becomes 346000000; without it the stored value is used
  // as it is. The mask keeps the index within the four flags.
  const uint32_t frequency = me->scale[me->deliveryType & 3] ? me->frequency * 10000u : me->frequency;
  const uint32_t request = me->tuneValue & 0xFFFFFF;
  McTransportTuneBlock block{};
  block.deliveryType = static_cast<int32_t>(serviceType(me->deliveryType));
  block.frequency = frequency;
  block.symbolRate = me->symbolRate;
  block.modulation = me->modulation;
  if (me->deliveryType == 3) {
    block.extra[0] = me->polarization;
    block.extra[1] = me->orbital;
    block.extra[2] = me->westEast;
    block.extra[3] = me->fecInner;
    block.extra[4] = me->fecOuter;
  }
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    t->requestId = request;
  }
  if (!openTuner(me, t)) return 0;
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    // Groups of earlier frequencies stay in the list, so tuning back to one finds its filters
    // again. The first tune also creates the group of frequency 0, before the one for the wanted
    // frequency. If a group cannot be made, tuning still goes on, and addFilter later fails for
    // want of a group.
    if (!groupOf(t, frequency)) {
      if (!t->groups) {
        DVBC_LOG("[A] tuner %d: group of frequency 0\n", t->index);
        newGroup(me, t, 0);
      }
      DVBC_LOG("[B] tuner %d: group of frequency %u\n", t->index, frequency);
      newGroup(me, t, frequency);
    }
    // Only a change of frequency drops the lock flag; tuning again to the same frequency lets the
    // drain carry on. The new frequency must be stored before the service is told to tune, or
    // procTuner would drop the resulting events as belonging to another frequency.
    if (t->frequency != frequency) t->locked.store(0);
    t->block = block;
    t->frequency = frequency;
  }
  DVBC_LOG("\n[dvbcore][deliveryDev_tune] McTransportTuner_ftune start,frequency is %d,request id is %d tmms:%u.\n",
           static_cast<int>(frequency), static_cast<int>(request), nowMs());
  // Called without the tuner's mutex, which procTuner takes when the service reports an event.
  McTransportTuner_tune(t->handle, &block);
  DVBC_LOG("[dvbcore][deliveryDev_tune] tune end, tmms:%u\n", nowMs());
  return 1;
}

// ---- Adding and removing filters ----

int addFilter(DvbDevice *me, const DvbFilterRequest *r, uintptr_t owner, bool direct) {
  // Runs with the device's mutex held. The id is reserved first because the service needs the key
  // built from it. After that the slot is claimed, the filter started, and the callback details
  // filled in. Returns the filter id, counted from 1, or an error code.
  const int id = newFilterId(me);
  if (id < 0) return -1;
  MapEntry &entry = me->map[id];
  // Gives the reserved entry back on failure. The reference stays valid because the map grows only
  // in newFilterId, and the device's mutex keeps other adds out.
  auto fail = [&entry](int result) {
    entry.used = 0;
    return result;
  };
  DvbDeviceTuner *t = firstTunerOfType(me);
  if (!t) {
    DVBC_LOG("[dvbcore][deliveryDev_tune] devni is NULL, numsni:%d\n", me->tunerCount);
    logTuners(me);
    return fail(-1);
  }
  if (!openTuner(me, t)) return fail(-1);
  McTransportFilterParams p{};
  p.pid = r->pid;
  p.depth = 16;
  std::memcpy(p.match, r->match, 16);
  std::memcpy(p.mask, r->mask, 16);
  std::memcpy(p.exclusion, r->negate, 16);
  p.type = static_cast<uint8_t>(dvbdevice_filterType(r->flags));
  p.flags = dvbdevice_transportFlags(r->flags);
  p.bufferSize = dvbdevice_bufferSize(r->bufferSize, r->flags);
  // This size comes only from kinds 9 and 10. Such a filter goes to the service as type 1, with a
  // 2 MiB buffer and this flag added.
  if (p.bufferSize == 2097152) p.flags |= 0x200;
  DvbFilterGroup *g;
  McTransportDemux demux;
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    // Picks the group of frequency 0 for filters meant for any frequency, otherwise the group of
    // the frequency tuned now. Before the first tune there is neither a group nor a demultiplexer,
    // and the add fails.
    g = (r->flags & DVB_FILTER_ANY_FREQUENCY) ? groupOf(t, 0) : groupOf(t, t->frequency);
    if (g && !(r->flags & DVB_FILTER_ANY_FREQUENCY) && t->frequency == 0 && !t->groups) g = nullptr;
    demux = t->demux;
  }
  if (!g || !demux) {
    DVBC_LOG("[dvbcore] add filter PID 0x%x: no filter group (tune first)\n", r->pid);
    return fail(-1);
  }
  int slot = -1;
  // A direct filter is given -1 in place of the shared memory id: its sections go to filterData
  // and not through the ring. The tuner's mutex is not held over the service call.
  McTransportFilter f = McTransportDemux_createFilter(demux, direct ? -1 : me->shmId, g->frequency, me->loopId,
                                                      me->paramHandler, &slot);
  // The slot number comes from the service and is used to index the group's arrays, so it is
  // checked against both the group's count and the array size. A filter with an unusable slot is
  // destroyed again.
  if (!f || slot < 0 || slot >= g->slotCount || slot >= kGroupSlots) {
    if (f) McTransportFilter_destroy(f);
    DVBC_LOG("[dvbcore] add filter PID 0x%x: the service gave no filter\n", r->pid);
    return fail(-1);
  }
  // Example: a filter in slot 3 has version 7 and is removed, and the next one gets slot 3 with
  // version 8. Ring entries still queued with version 7 then fail the comparison in the drain and
  // do not reach the new callback.
  const int32_t version = me->version;
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    DvbFilterSlot &s = g->slots[slot];
    // The slot is filled in two steps. From here it has a handle, an id and a version, but user
    // and callback stay null until the start has succeeded, and the drain skips a slot in that
    // state.
    s = DvbFilterSlot{};
    s.handle = f;
    s.idPlusOne = static_cast<uint32_t>(id + 1);
    s.version = version;
  }
  // The key is passed for both kinds of filter, but only a direct one gets filterData as its
  // receiver.
  const int started = McTransportFilter_start(f, keyOf(entry), direct ? filterData : nullptr, &p, version);
  if (started != MC_TRANSPORT_START_OK) {
    DVBC_LOG("[dvbcore]DEV FILTER    start filter failed.\n");
    McTransportFilter_destroy(f);
    {
      std::lock_guard<std::mutex> lock(t->mutex);
      g->slots[slot] = DvbFilterSlot{};
    }
    // Keeps the lack of a free filter apart from other failures for callers of
    // DvbDevice_addFilter.
    return fail(started == MC_TRANSPORT_START_NO_FILTER ? DVB_FILTER_NO_FREE_FILTER : -1);
  }
  // Filled in after the start. A direct delivery that arrives meanwhile waits in filterData for
  // the device's mutex, so it does not see a half-written entry.
  entry.tuner = static_cast<uint8_t>(t->index);
  entry.slot = static_cast<uint16_t>(slot);
  entry.group = static_cast<uint32_t>(g->number);
  ++me->version;
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    g->owners[slot] = owner;
    DvbFilterSlot &s = g->slots[slot];
    s.user = r->owner;
    s.callback = r->callback;
    s.pid = r->pid;
    s.tableId = r->tableId;
    s.requestFlags = r->flags;
    s.direct = direct;
    std::snprintf(s.name, sizeof s.name, "%s", dvbdevice_slotName(r->pid, r->tableId));
    DVBC_LOG("[dvbcore]DEV FILTER ++ [%s] id %d slot %d pid 0x%x table 0x%x version %d group %d freq %u\n", s.name,
             id + 1, slot, r->pid, r->tableId, version, g->number, g->frequency);
  }
  // Each byte takes three characters, so a row is 48 characters plus the terminator. The size of 4
  // given to snprintf covers one byte's text and a terminator, which the next byte overwrites.
  char bytes[3][16 * 3 + 1];
  for (int k = 0; k < 16; ++k) {
    std::snprintf(bytes[0] + 3 * k, 4, "%02x ", r->match[k]);
    std::snprintf(bytes[1] + 3 * k, 4, "%02x ", r->mask[k]);
    std::snprintf(bytes[2] + 3 * k, 4, "%02x ", r->negate[k]);
  }
  DVBC_LOG("[dvbcore]DEV FILTER match %s\n[dvbcore]DEV FILTER mask  %s\n[dvbcore]DEV FILTER neg   %s\n", bytes[0],
           bytes[1], bytes[2]);
  return id + 1;
}

// Runs with the device's mutex held. It marks the slot, stops and destroys the filter, clears the
// slot and frees the map entry last. Returns 0 on success and -1 if the id, its tuner or its group
// is not found.
int removeFilter(DvbDevice *me, int filterId) {
  MapEntry *e = filterEntry(me, filterId);
  if (!e) {
    DVBC_LOG("[dvbcore] removeFilter index=%d, cannot match filter map.tmms:%u.\n", filterId, nowMs());
    return -1;
  }
  if (e->tuner >= me->tunerCount) {
    e->used = 0;
    DVBC_LOG("[dvbcore] removeFilter index=%d, cannot match tuner.tmms:%u.\n", filterId, nowMs());
    return -1;
  }
  DvbDeviceTuner &t = me->tuners[e->tuner];
  DvbFilterGroup *g;
  McTransportFilter handle = nullptr;
  int32_t version = 0;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    g = groupByNumber(&t, e->group);
    // The flag marks the slot as being stopped, and a slot already marked yields no handle, so one
    // filter is not stopped twice. Handle and version are copied out so that the service calls run
    // without the tuner's mutex.
    if (g && e->slot < g->slotCount && !(g->slots[e->slot].flags & 1)) {
      g->slots[e->slot].flags |= 1;
      handle = g->slots[e->slot].handle;
      version = g->slots[e->slot].version;
    }
  }
  if (!g) {
    DVBC_LOG("[dvbcore] removeFilter index=%d, cannot match group.tmms:%u.\n", filterId, nowMs());
    e->used = 0;
    return -1;
  }
  // Without a handle there is nothing to stop; the entry is still freed and the call succeeds.
  if (handle) {
    McTransportFilter_stop(handle, version);
    McTransportFilter_destroy(handle);
    DVBC_LOG("[dvbcore]DEV FILTER -- id %d slot %d\n", filterId, e->slot);
    std::lock_guard<std::mutex> lock(t.mutex);
    // The service may hand out the slot number again once the filter is destroyed, but the
    // device's mutex keeps addFilter from writing the slot before it is cleared here.
    g->slots[e->slot] = DvbFilterSlot{};
    g->owners[e->slot] = 0;
  }
  e->used = 0;
  return 0;
}

// ---- Signal state ----

int signalOf(DvbDeviceTuner *t, DvbSignalState *out) {
  // Returns 1 only if the front end reports the frequency this tuner is set to. On a mismatch the
  // readings are still filled in, but the result is 0. With no open tuner or a failed query, `out`
  // is left as it was.
  McTransportFrontendState state{};
  if (!t->handle || McTransportTuner_fstate(t->handle, &state) != 0) return 0;
  out->quality = state.quality;
  out->strength = state.strength;
  out->ber = state.ber;
  out->level = state.level;
  out->snr = state.snr;
  out->sixth = 0;
  return state.frequency == t->frequency ? 1 : 0;
}

}  // namespace

// ---- Pure maps ----

extern "C" int dvbdevice_filterType(uint32_t requestFlags) {
  // Kinds 1 to 8 and 11 to 14 pass through unchanged. The others, among them 9 and 10, become 1;
  // what sets 9 and 10 apart is then carried by the buffer size.
  const int kind = static_cast<int>(requestFlags & DVB_FILTER_KIND_MASK);
  return (kind >= 1 && kind <= 8) || (kind >= 11 && kind <= 14) ? kind : 1;
}

extern "C" uint32_t dvbdevice_transportFlags(uint32_t f) {
  // Pairs of request bit and transport bit; request bits without a pair are dropped. For example,
  // 0x60 becomes 0x3, and the 0x400 that addPublic may set becomes 0x4.
  static constexpr uint32_t kMap[][2] = {{0x20, 0x1},      {0x40, 0x2},      {0x400, 0x4},     {0x800, 0x8},
                                         {0x1000, 0x10},   {0x2000, 0x20},   {0x100000, 0x40}, {0x200000, 0x80},
                                         {0x400000, 0x100}, {0x1000000, 0x200}};
  uint32_t out = 0;
  for (const auto &m : kMap)
    if (f & m[0]) out |= m[1];
  return out;
}

extern "C" uint32_t dvbdevice_bufferSize(uint32_t requested, uint32_t requestFlags) {
  // Sizes up to 4096, 0 included, become 4096. Powers of two from 8192 to 1048576 are kept, and
  // anything else gives 0: 65536 stays, 10000 becomes 0.
  uint32_t size = 0;
  if (requested <= 4096) size = 4096;
  else if (requested >= 8192 && requested <= 1048576 && (requested & (requested - 1)) == 0) size = requested;
  const uint32_t kind = requestFlags & DVB_FILTER_KIND_MASK;
  // The kind rules come last because they override the size found above. Kind 5 with 16384
  // requested gets 262144, but with 65536 it keeps 65536. Kinds 9 and 10 get 2097152 whatever was
  // requested.
  if (kind >= 5 && kind <= 8 && requested <= 16384) size = 262144;
  if (kind == 9 || kind == 10) size = 2097152;
  return size;
}

// Names a filter for the log. Most tests need both PID and table id; the last four go by table id
// alone, as those tables are not tied to one fixed PID. The result is a string literal, so the
// caller must not free it.
extern "C" const char *dvbdevice_slotName(uint16_t pid, uint8_t t) {
  if (pid == 0x10 && t == 0x40) return "NIT actual";
  if (pid == 0x10 && t == 0x41) return "NIT other";
  if (pid == 0x11 && t == 0x42) return "SDT actual";
  if (pid == 0x11 && t == 0x46) return "SDT other";
  if (pid == 0x0 && t == 0x00) return "PAT";
  if (pid == 0x11 && t == 0x4A) return "BAT";
  if (pid == 0x1 && t == 0x01) return "CAT";
  if (pid == 0x14 && t == 0x70) return "TDT";
  if (pid == 0x14 && t == 0x73) return "TOT";
  if (pid == 0x12 && t == 0x4E) return "EIT actual P/F";
  if (pid == 0x12 && t == 0x4F) return "EIT other P/F";
  if (pid == 0x12 && t >= 0x50 && t <= 0x5F) return "EIT actual schedule";
  if (pid == 0x12 && t >= 0x60 && t <= 0x6F) return "EIT other schedule";
  if (t == 0x02) return "PMT";
  if (t == 0x74) return "AIT";
  if (t == 0x3B) return "OC 3B";
  if (t == 0x3C) return "OC 3C";
  return "unknwon";
}

extern "C" int dvbdevice_mapCapacity(void) {
  DvbDevice *me = g_device.load();
  if (!me) return 0;
  std::lock_guard<std::mutex> lock(me->mutex);
  return static_cast<int>(me->map.size());
}

// 0 means there is no such filter; it cannot be a real key, because the low part of a key is the
// index plus 1.
extern "C" uintptr_t dvbdevice_filterKey(int filterId) {
  DvbDevice *me = g_device.load();
  if (!me) return 0;
  std::lock_guard<std::mutex> lock(me->mutex);
  MapEntry *e = filterEntry(me, filterId);
  return e ? keyOf(*e) : 0;
}

// Holds the drain lock so that close cannot release the ring while its offsets are read.
extern "C" int dvbdevice_ringBacklog(void) {
  std::lock_guard<std::mutex> drain(g_drainLock);
  DvbDevice *me = g_device.load();
  if (!me || !me->ring) return 0;
  // The service's threads move the offsets in shared memory meanwhile, hence the atomic reads. If
  // the writer has wrapped, the two parts are added: with size 100, read offset 90 and write
  // offset 10, the backlog is 100 - 90 + 10 = 20.
  const uint32_t r = std::atomic_ref<uint32_t>(me->ring->readOffset).load();
  const uint32_t w = std::atomic_ref<uint32_t>(me->ring->writeOffset).load();
  return static_cast<int>(w >= r ? w - r : me->ring->size - r + w);
}

// Fills both outputs and returns 1 for a live filter; otherwise it returns 0 and leaves them
// untouched.
extern "C" int dvbdevice_filterSlot(int filterId, int *slot, int *version) {
  DvbDevice *me = g_device.load();
  if (!me || !slot || !version) return 0;
  std::lock_guard<std::mutex> lock(me->mutex);
  MapEntry *e = filterEntry(me, filterId);
  if (!e || e->tuner >= me->tunerCount) return 0;
  DvbDeviceTuner &t = me->tuners[e->tuner];
  std::lock_guard<std::mutex> tl(t.mutex);
  DvbFilterGroup *g = groupByNumber(&t, e->group);
  if (!g || e->slot >= kGroupSlots || !g->slots[e->slot].idPlusOne) return 0;
  *slot = e->slot;
  *version = g->slots[e->slot].version;
  return 1;
}

extern "C" int dvbdevice_tunerLocked(int index) {
  DvbDevice *me = g_device.load();
  return me && index >= 0 && index < me->tunerCount ? me->tuners[index].locked.load() : 0;
}

// No lock is held on return, and the pointer is good only until the device is closed. It is null
// if the shared memory could not be opened.
extern "C" McTransportRing *dvbdevice_ring(void) {
  DvbDevice *me = g_device.load();
  return me ? me->ring : nullptr;
}

// ---- The "PSI" device ----

extern "C" int DvbDevice_getInterface(const char *name, DvbDeviceInterface *out) {
  if (!name || strcasecmp(name, "PSI") != 0 || !out) return -1;
  *out = DvbDeviceInterface{DvbDevice_open,          DvbDevice_close,   DvbDevice_selectProperty,
                            DvbDevice_readProperty,  DvbDevice_writeProperty, DvbDevice_control,
                            DvbDevice_getValue,      DvbDevice_setValue};
  return 0;
}

// Only one device can be open at a time. Must be called on the loop that is to receive the tuner
// events, since the current loop's id is stored. The device is published as the last step, so
// other entry points do not see it before its tuners, handlers and ring are set up.
extern "C" DvbDevice *DvbDevice_open(const char * /*name*/, uintptr_t /*parameter*/) {
  if (g_device.load()) {
    DVBC_LOG("[dvbcore] the DVB device is open already\n");
    return nullptr;
  }
  auto *me = new (std::nothrow) DvbDevice();
  if (!me) return nullptr;
  McTransportNI nis[kMaxTuners];
  const int n = McTransportSys_enumNI(nis, kMaxTuners);
  // A negative count from the enumeration becomes 0, and the device then opens without tuners.
  me->tunerCount = std::clamp(n, 0, kMaxTuners);
  for (int i = 0; i < me->tunerCount; ++i) {
    me->tuners[i].ni = nis[i];
    me->tuners[i].index = i;
  }
  DVBC_LOG("[dvbcore] DVB device opened: %d tuners\n", me->tunerCount);
  me->constant = 1;
  me->loopId = McEventLoop_getCurrentId();
  McEventHandler param{reinterpret_cast<uintptr_t>(me), paramProc};
  me->paramHandler = McEventLoop_addHandler(&param, __FILE__, __LINE__);
  DVBC_LOG("[HANDLE] deliveryDevParam_proc handleid: %d.\n", me->paramHandler);
  McEventHandler tuner{reinterpret_cast<uintptr_t>(me), procTuner0};
  me->tunerHandler = McEventLoop_addHandler(&tuner, __FILE__, __LINE__);
  DVBC_LOG("[HANDLE] deliveryDev_procTuner0 handleid: %d.\n", me->tunerHandler);
  me->lastState = MC_TSPT_MSG_TUNER_LOCK_SUCCESS;
  // A failure here does not fail the open: the ring stays null and DvbDevice_onTimer returns 0,
  // while direct filters do not use the ring.
  me->shmId = McTransportSharemem_open(kRingName, me->loopId, me->paramHandler, kRingSize, &me->ring);
  if (me->shmId < 0) {
    me->ring = nullptr;
    DVBC_LOG("[dvbcore] shared memory \"%s\" could not be opened\n", kRingName);
  }
  {
    std::lock_guard<std::mutex> lock(g_drainLock);
    if (!g_drainBuffer) g_drainBuffer.reset(new (std::nothrow) uint8_t[kDrainBuffer]);
  }
  g_device.store(me);
  return me;
}

// Must not be called from a section callback. In the drain, the calling thread already holds
// g_drainLock; on the direct path, close would wait for the counted call it is running in.
extern "C" int DvbDevice_close(DvbDevice *me) {
  if (!me) return 0;
  std::lock_guard<std::mutex> drain(g_drainLock);
  DvbDevice *expected = me;
  // Unpublishes the device only if it is the published one. This must come before the wait below,
  // or new service calls could keep entering and find the device.
  g_device.compare_exchange_strong(expected, nullptr);
  while (g_serviceCalls.load() != 0) McThread_yield();
  {
    // The record's own mutex is released before the record goes.
    std::lock_guard<std::mutex> lock(me->mutex);
    me->map.clear();
    if (me->shmId >= 0) McTransportSharemem_close(me->shmId);
    me->shmId = -1;
    me->ring = nullptr;
    for (int i = 0; i < me->tunerCount; ++i) {
      DvbDeviceTuner &t = me->tuners[i];
      DvbFilterGroup *groups;
      {
        // The list is detached under the mutex, and the filters are then stopped without it.
        std::lock_guard<std::mutex> tl(t.mutex);
        groups = t.groups;
        t.groups = nullptr;
      }
      while (groups) {
        DvbFilterGroup *next = groups->next;
        for (auto &s : groups->slots)
          if (s.idPlusOne && s.handle) {
            // The filters are stopped and destroyed before their demultiplexer is closed, and the
            // demultiplexer before the tuner.
            McTransportFilter_stop(s.handle, s.version);
            McTransportFilter_destroy(s.handle);
          }
        delete groups;
        groups = next;
      }
      if (t.demux) McTransportDemux_close(t.demux);  // releases this device's filters only
      t.demux = nullptr;
      if (t.handle) McTransportTuner_close(t.handle);
      t.handle = nullptr;
    }
    // The handlers hold the device pointer as their user value, so they are removed before the
    // device is deleted.
    if (me->paramHandler > 0) McEventLoop_removeHandler(me->paramHandler);
    if (me->tunerHandler > 0) McEventLoop_removeHandler(me->tunerHandler);
  }
  delete me;
  return 0;
}

// Selects the property that later reads and writes of text work on; an unknown name keeps the
// earlier selection. "tune" is an action, not a property: it tunes at once with the tune value
// left by the last DvbDevice_control. The result is 1 in all cases.
extern "C" int DvbDevice_selectProperty(DvbDevice *me, const char *name) {
  if (!me) return 1;
  int code = kNone;
  for (const auto &p : kProperties)
    if (name && std::strcmp(name, p.name) == 0) code = p.code;
  if (code != kNone) {
    me->property = code;
    return 1;
  }
  if (name && std::strcmp(name, "tune") == 0) tune(me);
  DVBC_LOG("[device PSI] unhandled ioctl '%s'!!! \n", name ? name : "(null)");
  return 1;
}

// Writes a 32-bit integer to `out`, except for kUserChannelIds. The frequency is returned as
// stored, so after a numeric write of 346000000 it reads 34600.
extern "C" int DvbDevice_getValue(DvbDevice *me, int code, void *out) {
  if (!me || !out) return -1;
  int32_t value;
  switch (code) {
    case kDeliveryType: {
      // The inverse of the mapping in setValue: types 1, 2 and 3 read back as 68, 90 and 67. With
      // no type set the call fails, so the -1 at index 0 is not returned.
      static constexpr int32_t kCodes[4] = {-1, 68, 90, 67};
      if (me->deliveryType < 1 || me->deliveryType > 3) return -1;
      value = kCodes[me->deliveryType];
      break;
    }
    case kFrequency: value = static_cast<int32_t>(me->frequency); break;
    case kModulation: value = me->modulation; break;
    case kSymbolRate: value = static_cast<int32_t>(me->symbolRate); break;
    case kFecInner: value = me->fecInner; break;
    case kFecOuter: value = me->fecOuter; break;
    case kOrbital: value = me->orbital; break;
    case kPolarization: value = me->polarization; break;
    case kWestEast: value = me->westEast; break;
    case kStatus: value = me->status; break;
    case kFreeValue: value = me->freeValue; break;
    case kUserChannelIds: {
      // Here `out` is both input and output: its first 16-bit word is the user channel id to look
      // up, and three words are written back. It must have room for 6 bytes. The separate array
      // keeps `out` unchanged if the lookup fails.
      auto *ids = static_cast<uint16_t *>(out);
      uint16_t found[3] = {};
      if (dvbcore_userChannelIds(ids[0], found) != 0) return -1;
      std::memcpy(ids, found, sizeof found);
      DVBC_LOG("Return ON_id :%d , TS_id : %d ,service_id : %d \n", found[0], found[1], found[2]);
      return 0;
    }
    default: return -1;
  }
  std::memcpy(out, &value, sizeof value);
  return 0;
}

// For kPid, kOnTsService and kPlayingUrl the value is a pointer, which only has to be valid during
// the call; for the other codes its low 32 bits are the number itself.
extern "C" int DvbDevice_setValue(DvbDevice *me, int code, uintptr_t value) {
  if (!me) return -1;
  const auto v = static_cast<uint32_t>(value);
  switch (code) {
    case kDeliveryType:
      // An unknown code leaves the delivery type as it was, yet the call still returns 0.
      if (v == 67) me->deliveryType = 3;
      else if (v == 68) me->deliveryType = 1;
      else if (v == 90) me->deliveryType = 2;
      return 0;
    case kFrequency:
      // The division drops any remainder below 10000. The scale flag is kept per delivery type and
      // set for the current one, so the delivery type must be set before the frequency; otherwise
      // tune would not multiply the value back.
      me->frequency = v / 10000;
      if (me->deliveryType >= 1 && me->deliveryType <= 3) me->scale[me->deliveryType] = 1;
      return 0;
    case kModulation: me->modulation = static_cast<uint8_t>(v); return 0;
    case kSymbolRate: me->symbolRate = v; return 0;
    case kFecInner: me->fecInner = static_cast<uint16_t>(v); return 0;
    case kFecOuter: me->fecOuter = static_cast<uint16_t>(v); return 0;
    case kOrbital: me->orbital = static_cast<uint16_t>(v); return 0;
    case kPolarization: me->polarization = static_cast<uint16_t>(v); return 0;
    case kWestEast: me->westEast = static_cast<uint16_t>(v); return 0;
    case kFreeValue: me->freeValue = static_cast<uint16_t>(v); return 0;
    case kPid: {
      const auto *r = reinterpret_cast<const uint16_t *>(value);
      if (!r) return -1;
      // The array needs four words. The first is not read, and audio comes before video.
      me->pcrPid = r[1];
      me->audioPid = r[2];
      me->videoPid = r[3];
      DVBC_LOG("Get pcr_pid: %d , video_pid: %d , audio_pid: %d \n", me->pcrPid, me->videoPid, me->audioPid);
      return 0;
    }
    case kOnTsService: {
      const auto *r = reinterpret_cast<const uint16_t *>(value);
      if (!r) return -1;
      me->onid = r[0];
      me->tsid = r[1];
      me->serviceId = r[2];
      return 0;
    }
    case kPlayingUrl:
      DVBC_LOG("[DVB] playing url is '%s'\n", value ? reinterpret_cast<const char *>(value) : "");
      return 0;
    default: return -1;
  }
}

// Returns the length of the text, or -1 for a property that cannot be read. `text` must have room
// for DVB_DEVICE_TEXT_SIZE bytes.
extern "C" int DvbDevice_readProperty(DvbDevice *me, char *text) {
  if (!me || !text) return -1;
  switch (me->property) {
    case kDeliveryType:
    case kFrequency:
    case kModulation:
    case kSymbolRate: {
      int32_t value = 0;
      if (DvbDevice_getValue(me, me->property, &value) != 0) return -1;
      return std::snprintf(text, DVB_DEVICE_TEXT_SIZE, "%d", value);
    }
    case kStatus: {
      // A status outside 0 to 3 is shown as "idle" rather than indexing past the name table.
      const int s = me->status >= 0 && me->status <= 3 ? me->status : 0;
      return std::snprintf(text, DVB_DEVICE_TEXT_SIZE, "%s", kStatusNames[s]);
    }
    case kUserChannelIds: {
      // The buffer holds binary words here, not text: the caller puts the user channel id in its
      // first two bytes, and the three ids overwrite it.
      if (DvbDevice_getValue(me, kUserChannelIds, text) != 0) return -1;
      return static_cast<int>(strnlen(text, 6));
    }
    default: return -1;
  }
}

// Returns 1 whatever happens. Text without a leading number leaves a numeric property unchanged,
// while trailing characters are ignored, so "68abc" counts as 68. Delivery types use the same
// codes as setValue.
extern "C" int DvbDevice_writeProperty(DvbDevice *me, const char *text) {
  if (!me || !text) return 1;
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  const bool number = end != text;
  switch (me->property) {
    case kDeliveryType:
    case kModulation:
    case kSymbolRate:
      if (number) DvbDevice_setValue(me, me->property, static_cast<uintptr_t>(value));
      break;
    case kFrequency:
      // A text frequency is the tuning frequency itself: it clears the type's scale flag,
      // which an earlier numeric write set.
      if (number) {
        me->frequency = static_cast<uint32_t>(value);
        if (me->deliveryType >= 1 && me->deliveryType <= 3) me->scale[me->deliveryType] = 0;
      }
      break;
    case kPlayingUrl:
      DVBC_LOG("[DVB] playing url is '%s'\n", text);
      break;
    default:
      break;
  }
  return 1;
}

// Stores the tune value, which a later "tune" through selectProperty uses again, and tunes at
// once. Control 2 is accepted without any action. The result is 1 in all cases.
extern "C" int DvbDevice_control(DvbDevice *me, int control, uintptr_t value) {
  if (!me) return 1;
  if (control == DEV_CTRL_DELIVERY_TUNE) {
    me->tuneValue = static_cast<uint32_t>(value);
    DVBC_LOG("DEV_CTRL_DELIVERY_TUNE value = %d\n", static_cast<int>(me->tuneValue));
    tune(me);
  } else if (control != 2) {
    DVBC_LOG("[device PSI] unhandled ctrl '%d'!!! \n", control);
  }
  return 1;
}

extern "C" int DvbDevice_addFilter(const DvbFilterRequest *request) {
  DVBC_LOG("[dvbcore][DvbDevice_addFilter] cin\n");
  DvbDevice *me = g_device.load();
  int result = -1;
  // PIDs are 13 bits wide, hence the limit 0x1FFF. Kinds outside 1 to 14 are refused here, because
  // dvbdevice_filterType would quietly turn them into 1.
  if (me && request && request->pid <= 0x1FFF) {
    const uint32_t kind = request->flags & DVB_FILTER_KIND_MASK;
    if (kind >= 1 && kind <= 14) {
      std::lock_guard<std::mutex> lock(me->mutex);
      // The last argument selects the ring, so this filter's callback runs in DvbDevice_onTimer
      // under the host's lock.
      result = addFilter(me, request, static_cast<uintptr_t>(me->loopId), false);
    }
  }
  DVBC_LOG("[dvbcore][DvbDevice_addFilter] cout\n");
  return result;
}

extern "C" int DvbDevice_removeFilter(int filterId) {
  DVBC_LOG("[dvbcore][DvbDevice_removeFilter] cin\n");
  DvbDevice *me = g_device.load();
  int result = -1;
  if (me) {
    std::lock_guard<std::mutex> lock(me->mutex);
    result = removeFilter(me, filterId);
  }
  DVBC_LOG("[dvbcore][DvbDevice_removeFilter] cout\n");
  return result;
}

namespace {

// Turns an outside module's parameters into a request and adds it as a direct filter, whose
// callback runs on the service's thread without the host's lock. The table id is taken from the
// first match byte.
int addPublic(const DvbSectionFilterParam *param, bool tavrix) {
  if (!param) return -1;
  const uint8_t tableId = param->match[0];
  DVBC_LOG(tavrix ? "[dvbcore][tavrix_add_filter] cin, pid:0x%x, tableid:0x%x, flag_control:%d\n"
                  : "[dvbcore][dvb_local_add_filter] cin, pid:0x%x, tableid:0x%x, flag_control:%d\n",
           param->pid, tableId, param->control);
  DvbFilterRequest r{};
  r.pid = param->pid;
  r.tableId = tableId;
  std::memcpy(r.match, param->match, 16);
  std::memcpy(r.mask, param->mask, 16);
  std::memcpy(r.negate, param->exclusion, 16);
  r.callback = param->callback;
  r.owner = param->user;
  r.bufferSize = 65536;
  r.flags = param->flags;
  // For these tables the caller's kind is replaced by 10, or by 9 for 0x3C. Both lead addFilter to
  // the 2 MiB buffer, which overrides the size set here.
  if (tavrix && (tableId == 0x3B || tableId == 0x3E || tableId == 0x3F)) {
    r.flags = (r.flags & ~static_cast<uint32_t>(DVB_FILTER_KIND_MASK)) | 10;
    r.bufferSize = 262144;
  } else if (tavrix && tableId == 0x3C) {
    r.flags = (r.flags & ~static_cast<uint32_t>(DVB_FILTER_KIND_MASK)) | 9;
    r.bufferSize = 262144;
  }
  // Control bit 0 asks for continuous delivery, except on one PID that depends on the entry point.
  // With control 1 on PID 0x12, tavrix_add_filter sets the flag and dvb_local_add_filter does not.
  // With control 3 both set it, because the any-frequency branch excepts only PID 1.
  const uint16_t noContinuous = tavrix ? 1 : 0x12;
  if ((param->control & 1) && param->pid != noContinuous) r.flags |= DVB_FILTER_CONTINUOUS;
  if (param->control & 2) {
    r.flags |= DVB_FILTER_ANY_FREQUENCY;
    if (param->pid != 1) r.flags |= DVB_FILTER_CONTINUOUS;
  }
  if (param->control & 4) r.flags |= 0x400;
  DvbDevice *me = g_device.load();
  // Repeats the range checks of DvbDevice_addFilter, which this path does not go through.
  if (!me || r.pid > 0x1FFF) return -1;
  const uint32_t kind = r.flags & DVB_FILTER_KIND_MASK;
  if (kind < 1 || kind > 14) return -1;
  std::lock_guard<std::mutex> lock(me->mutex);
  const int id = addFilter(me, &r, static_cast<uintptr_t>(me->loopId), true);
  // Folds error codes that are not positive into -1, so these callers cannot tell a lack of free
  // filters from other failures.
  return id > 0 ? id : -1;
}

}  // namespace

extern "C" int tavrix_add_filter(const DvbSectionFilterParam *param) { return addPublic(param, true); }
extern "C" int dvb_local_add_filter(const DvbSectionFilterParam *param) { return addPublic(param, false); }
// Ring filters and direct filters share one id map, so both removal entries use the common path.
extern "C" int tavrix_remove_filter(int filterId) { return DvbDevice_removeFilter(filterId); }
extern "C" int dvb_local_remove_filter(int filterId) { return DvbDevice_removeFilter(filterId); }

// ---- The ring drain ----

extern "C" int DvbDevice_onTimer(void) {
  // Held for the whole pass, callbacks included, which keeps the collected group pointers valid,
  // since close needs the same lock. A callback must therefore not call DvbDevice_close or
  // dvbdevice_ringBacklog. It may add or remove filters, because neither the device's mutex nor a
  // tuner's is held while it runs. Returns the number of callbacks made.
  std::lock_guard<std::mutex> drain(g_drainLock);
  DvbDevice *me = g_device.load();
  if (!me || !me->ring || !g_drainBuffer) return 0;
  DvbFilterGroup *groups[kMaxDrainGroups];
  DvbDeviceTuner *owners[kMaxDrainGroups];
  int groupCount = 0;
  for (int i = 0; i < me->tunerCount && groupCount < kMaxDrainGroups; ++i) {
    DvbDeviceTuner &t = me->tuners[i];
    if (!t.locked.load()) continue;
    std::lock_guard<std::mutex> lock(t.mutex);
    for (DvbFilterGroup *g = t.groups; g && groupCount < kMaxDrainGroups; g = g->next)
      if (g->frequency == t.frequency || g->frequency == 0) {
        groups[groupCount] = g;
        owners[groupCount++] = &t;
      }
  }
  // Returns before the first read, so with no tuner locked the entries stay in the ring.
  if (groupCount == 0) return 0;
  uint8_t *buffer = g_drainBuffer.get();
  McTransportRingEntry entry{};
  int delivered = 0;
  for (;;) {
    const int n = McTransportRing_read(me->ring, &entry, buffer, kDrainBuffer);
    if (n == MC_TRANSPORT_RING_EMPTY) break;
    if (n < 0) {
      DVBC_LOG("[dvbcore] DvbDevice_onTimer: the section ring was damaged and emptied\n");
      break;
    }
    // A result above the buffer size means the entry did not fit. Only that entry is given up, and
    // the loop goes on with the next.
    if (n > kDrainBuffer) {
      DVBC_LOG("[dvbcore] DvbDevice_onTimer: entry of %d bytes for slot %u longer than the buffer, dropped\n", n,
               entry.slot);
      continue;
    }
    if (entry.slot == kNoSlot) continue;
    // The matches are copied so that the callbacks run after the tuner mutexes are released;
    // adding or removing a filter inside a callback takes those same mutexes.
    struct Call {
      void *user;
      DvbFilterCallback callback;
      bool table;
    } calls[kMaxCallbacks];
    int callCount = 0;
    for (int k = 0; k < groupCount && callCount < kMaxCallbacks; ++k) {
      std::lock_guard<std::mutex> lock(owners[k]->mutex);
      DvbFilterGroup *g = groups[k];
      if (entry.slot >= g->slotCount) continue;
      const DvbFilterSlot &s = g->slots[entry.slot];
      // Skips free slots, direct filters, entries written for an earlier filter in this slot, and
      // filters whose add has not finished yet.
      if (!s.idPlusOne || s.direct || s.version != entry.version || !s.user || !s.callback) continue;
      calls[callCount++] = {s.user, s.callback, isTableFilter(s.requestFlags)};
      if (s.tableId == 0x80 || s.tableId == 0x3B || s.tableId == 0x3C || s.tableId == 0x40)
        DVBC_LOG("[dvbcore]DEV FILTER [%s] data slot %u length %d\n", s.name, entry.slot, n);
    }
    if (callCount == 0) continue;
    const bool end = n == 0;
    // Checked once per entry and only after a receiver has been found. The length 0 of an end of
    // table has no bytes to check.
    if (!end && !dvbdevice_sectionsWellFormed(buffer, n)) {
      DVBC_LOG("[dvbcore] DvbDevice_onTimer: damaged section of %d bytes for slot %u dropped\n", n, entry.slot);
      continue;
    }
    for (int k = 0; k < callCount; ++k) {
      if (end && !calls[k].table) {
        DVBC_LOG("[dvbcore] DvbDevice_onTimer: end of table for slot %u, not a table filter, dropped\n", entry.slot);
        continue;
      }
      const unsigned start = nowMs();
      // Taken around each callback separately, so other users of the core lock can get in between
      // two deliveries.
      hostLock();
      calls[k].callback(calls[k].user, end ? nullptr : buffer, n);
      hostUnlock();
      const unsigned took = nowMs() - start;
      if (took > 10) {
        static int cache;
        if (sdk_debug_enabled(DVBC_LOG_KEY, 10, &cache))
          sdk_printf("[%s] line %d use time %u.(tm=%u)\n", "DvbDevice_onTimer", __LINE__, took, nowMs());
      }
      ++delivered;
    }
  }
  return delivered;
}

// ---- Signal state, locks, commands, relay ----

extern "C" int DvbDevice_getSignalState(int tunerId, DvbSignalState *out) {
  // Cleared first, so a failure before the readings are taken leaves zeros. The result is 0 for
  // success and -1 otherwise; -1 may come with filled readings when the front end reports another
  // frequency.
  if (out) *out = DvbSignalState{};
  DvbDevice *me = g_device.load();
  if (!me || !out) return -1;
  DvbDeviceTuner *t = tunerById(me, tunerId);
  DVBC_LOG("[DvbDevice_getSignalState] begin tuner %d time %u\n", tunerId, nowMs());
  const int ok = t && t->handle ? signalOf(t, out) : 0;
  DVBC_LOG("[DvbDevice_getSignalState] end tuner %d frequency %u time %u\n", tunerId, t ? t->frequency : 0, nowMs());
  return ok ? 0 : -1;
}

// Uses the first tuner of the current delivery type. Unlike DvbDevice_getSignalState it returns 1
// for success and 0 for failure.
extern "C" int DvbDevice_getCurrentSignalState(DvbSignalState *out) {
  if (out) *out = DvbSignalState{};
  DvbDevice *me = g_device.load();
  if (!me || !out) return 0;
  DvbDeviceTuner *t = firstTunerOfType(me);
  if (!t || !t->handle) {
    DVBC_LOG("[DvbDevice_getSignalState] cannot found tuner!!!\n");
    return 0;
  }
  DVBC_LOG("[DvbDevice_getSignalState] begin tuner %u time %u\n", t->ni.id, nowMs());
  const int ok = signalOf(t, out);
  DVBC_LOG("[DvbDevice_getSignalState] end tuner %u frequency %u time %u\n", t->ni.id, t->frequency, nowMs());
  return ok;
}

namespace {
// How deep the calling thread holds the (recursive) device mutex.
thread_local int t_deviceHeld = 0;
}  // namespace

extern "C" void DvbDevice_lock(void) {
  // Takes the shell's device mutex, not the mutex inside DvbDevice. The depth is raised only if
  // the lock was really taken, so without a host this does nothing and DvbDevice_lockHeldHere
  // stays 0.
  if (McMutex *m = hostDeviceMutex(); m && McMutex_lock(m) == 0) ++t_deviceHeld;
}

extern "C" void DvbDevice_unlock(void) {
  // The depth check makes a surplus unlock, or one from a thread that does not hold the mutex, do
  // nothing.
  if (McMutex *m = hostDeviceMutex(); m && t_deviceHeld > 0 && McMutex_unlock(m) == 0) --t_deviceHeld;
}

extern "C" int DvbDevice_lockHeldHere(void) { return t_deviceHeld > 0 ? 1 : 0; }

// Only the pointer is kept, so the host record must outlive its use here.
extern "C" void DvbDevice_setHost(const DvbDeviceHost *host) { g_host.store(host); }
