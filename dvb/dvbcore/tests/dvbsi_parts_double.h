// Recording doubles behind the SI manager's parts seam: every sub-manager is a tag, every call
// is recorded (name, arguments) in dvbtest::Recorder, the search manager's property kinds and
// the monitors' values come from maps the test sets, and a recording section filter service
// hands out handles and keeps the requests so a test can deliver sections to their owners.
#ifndef DVBSI_PARTS_DOUBLE_H
#define DVBSI_PARTS_DOUBLE_H

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dvb_si.h"
#include "dvb_tdt.h"
#include "dvbc_shell_env.h"
#include "dvbsi_parts.h"

namespace dvbtest {

// Every handle the double hands out is the address of a name string, so nameOf can turn it back
// into the text that goes into the log. A test resets the static maps, fills them, runs the
// manager over table() and compares what Recorder holds. FilterService stands in for the section
// source: it keeps a copy of each accepted request and calls its owner back on deliver(). Messages
// from the manager land in the list behind sent(). All of this is static state shared by the tests
// of one program, and the two reset() functions clear just their own members, not Recorder and not
// the sent list.
inline void *tag(const char *name) { return const_cast<char *>(name); }
// The handle is read as a NUL-terminated string, so it has to come from tag() or be null; a
// pointer to a real object would be read as text.
inline std::string nameOf(void *handle) { return handle ? static_cast<const char *>(handle) : "null"; }

struct PartsDouble {
  static inline std::map<int, int32_t> searchValues;
  static inline std::map<int, int32_t> monitorValues;
  static inline std::map<std::string, std::vector<uint16_t>> tsIds;  // per TS tag: onid, tsid
  static inline std::vector<void *> carousels;
  static inline std::map<std::string, std::vector<uint16_t>> carouselIds;  // onid, tsid, sid, tag

  static void reset() {
    searchValues.clear();
    monitorValues.clear();
    tsIds.clear();
    carousels.clear();
    carouselIds.clear();
  }

  // The name is a template argument because the seam takes plain function pointers with no
  // context: each instantiation gets its own create, destroy and proc with the name built in.
  template <const char *Name>
  struct Part {
    static void *create(DvbSiManager *) {
      Recorder::add(std::string("new:") + Name, {});
      return tag(Name);
    }
    // The handle is ignored and the name comes from the template, so the deletion is recorded
    // under the right part whatever pointer arrives.
    static void destroy(void *) { Recorder::add(std::string("delete:") + Name, {}); }
    static int proc(void *, int code, U p1, U p2) {
      Recorder::add(std::string("proc:") + Name, {static_cast<U>(code), p1, p2});
      return 0;
    }
    static constexpr DvbSiPart part() { return DvbSiPart{create, destroy, proc}; }
  };

  // These are named arrays because a string literal can't be a template argument; an array with
  // static storage can, and its address also serves as the part's handle.
  static inline const char kNit[] = "nit", kSearch[] = "search", kBat[] = "bat", kPrivate[] = "private",
                           kVod[] = "vod", kEit[] = "eit", kMonitor[] = "monitor", kLoader[] = "loader";

  // Logs the same "new:nit" as Part<kNit>::create but with the table id as argument, so the log
  // shows which of the two entries was called.
  static void *nitCreate(DvbSiManager *, int table) {
    Recorder::add("new:nit", {static_cast<U>(table)});
    return tag(kNit);
  }
  static int nitSetup(void *) { Recorder::add("nit.setupSystem", {}); return 0; }
  // Finds a TS for any ids. Work on the result then shows up in the log as "proc:ts-found", and
  // its ids come from tsIds["ts-found"].
  static void *nitFindTS(void *, uint16_t onid, uint16_t tsid, uint32_t f) {
    Recorder::add("nit.findTS", {onid, tsid, f});
    return tag("ts-found");
  }
  static int tsProc(void *ts, int code, U p1, U p2) {
    Recorder::add("proc:" + nameOf(ts), {static_cast<U>(code), p1, p2});
    return 0;
  }
  static int tsGetIds(void *ts, uint16_t *onid, uint16_t *tsid) {
    const auto it = tsIds.find(nameOf(ts));
    // A TS the test gave no ids fails and leaves both outputs untouched. A listed one needs two
    // values: {1, 1051} answers onid 1 and tsid 1051.
    if (it == tsIds.end()) return -1;
    *onid = it->second[0];
    *tsid = it->second[1];
    return 0;
  }
  static int searchGet(void *, int kind, int32_t *out) {
    const auto it = searchValues.find(kind);
    *out = it == searchValues.end() ? 0 : it->second;
    return 0;
  }
  static int searchSet(void *, int kind, U value) {
    Recorder::add("search.set", {static_cast<U>(kind), value});
    // The value is stored as well as logged, so a later searchGet sees what the manager set. It is
    // narrowed to 32 signed bits: 0xFFFFFFFF reads back as -1.
    searchValues[kind] = static_cast<int32_t>(value);
    return 0;
  }
  static int batLoad(void *) { Recorder::add("bat.loadSaved", {}); return 0; }
  static void *dsmccCreate(int size, DvbSiManager *) {
    Recorder::add("new:dsmcc", {static_cast<U>(size)});
    return tag("dsmcc");
  }
  static void dsmccDestroy(void *) { Recorder::add("delete:dsmcc", {}); }
  static int dsmccProc(void *, int code, U p1, U p2) {
    Recorder::add("proc:dsmcc", {static_cast<U>(code), p1, p2});
    return 0;
  }
  static int pool(int bytes) { Recorder::add("dsmcc.pool", {static_cast<U>(bytes)}); return 0; }
  static void poolRelease() { Recorder::add("dsmcc.releasePool", {}); }
  static void clearApp() { Recorder::add("dsmcc.clearAppState", {}); }
  static int allCarousels(void *, int capacity, void **out) {
    int n = 0;
    // Stops writing at the capacity and returns what was written, not the total: three carousels
    // with room for two give the first two and the answer 2.
    for (void *c : carousels)
      if (n < capacity) out[n++] = c;
    return n;
  }
  static int carouselGetIds(void *c, uint16_t out[4]) {
    // Copies four words without looking at the vector's size, so a test must fill carouselIds for
    // a carousel before the manager asks for its ids.
    std::memcpy(out, carouselIds[nameOf(c)].data(), 4 * sizeof(uint16_t));
    return 0;
  }
  static int carouselMatch(void *c, uint16_t onid, uint16_t tsid) {
    const auto &ids = carouselIds[nameOf(c)];
    // 0xFFFF is a wildcard on either side: (0xFFFF, 5) matches a carousel on tsid 5 in any
    // network, and (0xFFFF, 0xFFFF) matches them all.
    return (onid == 0xFFFF || ids[0] == onid) && (tsid == 0xFFFF || ids[1] == tsid);
  }
  static int carouselReset(void *c, int keep) {
    Recorder::add("reset:" + nameOf(c), {static_cast<U>(keep)});
    return 0;
  }
  static int carouselAuto(void *c, int flag) {
    Recorder::add("automount:" + nameOf(c), {static_cast<U>(flag)});
    return 0;
  }
  static void *eitData(void *) { return tag("eit-data"); }
  static int eitInvalidate(void *) { Recorder::add("eit.invalidateAll", {}); return 1; }
  static int monitorGet(int kind, int32_t *out) {
    const auto it = monitorValues.find(kind);
    // An unset kind still answers 1 but leaves *out alone, so the caller goes on with the value it
    // put there itself.
    if (it != monitorValues.end()) *out = it->second;
    return 1;
  }
  static int monitorSet(int kind, U value) {
    Recorder::add("monitor.set", {static_cast<U>(kind), value});
    return 1;
  }
  static void *queueNew() { Recorder::add("new:queue", {}); return tag("queue"); }
  static void queueDelete(void *) { Recorder::add("delete:queue", {}); }
  static void *categoryRead(DvbSiManager *) { Recorder::add("categories.read", {}); return nullptr; }
  static int appMgr(int command, U value) {
    Recorder::add("appmgr.ioctrl", {static_cast<U>(command), value});
    return 0;
  }

  // The entries a test needs; the others stay empty (absent).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
  static const DvbSiPartsNeighbour &table() {
    // Built once on the first call, so the address stays the same for the whole program. C++ wants
    // designated entries in the order the struct declares them; a new one has to go in its
    // declared place.
    static const DvbSiPartsNeighbour t = {
        .nit = Part<kNit>::part(),
        .search = Part<kSearch>::part(),
        .bat = Part<kBat>::part(),
        .privateData = Part<kPrivate>::part(),
        .vod = Part<kVod>::part(),
        .eitBase = Part<kEit>::part(),
        .monitor = Part<kMonitor>::part(),
        .loader = Part<kLoader>::part(),
        .nitCreate = nitCreate,
        .nitSetupSystem = nitSetup,
        .nitFindTS = nitFindTS,
        .tsProc = tsProc,
        .tsGetIds = tsGetIds,
        .searchGetProperty = searchGet,
        .searchSetProperty = searchSet,
        .batLoadSaved = batLoad,
        .dsmccCreate = dsmccCreate,
        .dsmccDestroy = dsmccDestroy,
        .dsmccProc = dsmccProc,
        .dsmccCreateSectionPool = pool,
        .dsmccReleaseSectionPool = poolRelease,
        .dsmccClearAppState = clearApp,
        .dsmccGetAllObjectCarousels = allCarousels,
        .dsmccCarouselGetIds = carouselGetIds,
        .dsmccCarouselMatchTS = carouselMatch,
        .dsmccCarouselReset = carouselReset,
        .dsmccCarouselSetAutoMount = carouselAuto,
        .eitGetData = eitData,
        .eitInvalidateAll = eitInvalidate,
        .monitorGetValue = monitorGet,
        .stringQueueNew = queueNew,
        .stringQueueDelete = queueDelete,
        .categoryRead = categoryRead,
        .appMgrIoctrl = appMgr,
        .monitorSetValue = monitorSet,
    };
    return t;
  }
#pragma GCC diagnostic pop
};

// The section filter service: handles 100, 101, ...; the requests by handle.
struct FilterService {
  static inline std::map<int, DvbFilterRequest> live;
  static inline int next = 100;
  static inline int refuse = 0;  // answers this while non-zero
  static int add(const DvbFilterRequest *r) {
    // A refused request leaves no trace: nothing is logged or kept, and no handle is used up.
    if (refuse) return refuse;
    // The request is copied, so the caller's own may be a temporary; the owner it points to must
    // still be alive when deliver() runs.
    live[next] = *r;
    Recorder::add("filter.add", {r->pid, r->tableId});
    return next++;
  }
  static int remove(int handle) {
    // Logged even for a handle that is not live, where the erase does nothing, so a double removal
    // is visible in the log.
    Recorder::add("filter.remove", {static_cast<U>(handle)});
    live.erase(handle);
    return 0;
  }
  static void reset() {
    live.clear();
    next = 100;
    refuse = 0;
  }
  // Hands `section` to the owner of the live filter on table `tableId`; false when none.
  static bool deliver(uint8_t tableId, const std::vector<uint8_t> &section) {
    // The map is ordered by handle, so of two filters on one table the older one gets the section
    // and the other gets nothing.
    for (auto &[handle, r] : live)
      if (r.tableId == tableId) {
        // The callback may remove its own filter from the map. Returning right after it keeps the
        // loop from stepping on from an erased entry.
        r.callback(r.owner, section.data(), static_cast<int>(section.size()));
        return true;
      }
    return false;
  }
};

// What the manager sent out through its message callback.
struct Sent {
  int code;
  U param;
  DvbTimeRecord time;
};
inline std::vector<Sent> &sent() {
  static std::vector<Sent> s;
  return s;
}
inline int recordIoctl(void *, int code, U param) {
  Sent s{code, param, {}};
  // With this code the parameter is the address of a time record. It is copied during the call, so
  // a test can read the time after the sender's record has changed or gone.
  if (code == 1012 && param) s.time = *reinterpret_cast<const DvbTimeRecord *>(param);
  sent().push_back(s);
  return 0;
}
// Returns copies in the order they were sent; clearing or changing the result leaves the list
// behind sent() as it was.
inline std::vector<Sent> sentWith(int code) {
  std::vector<Sent> out;
  for (const Sent &s : sent())
    if (s.code == code) out.push_back(s);
  return out;
}

}  // namespace dvbtest

#endif
