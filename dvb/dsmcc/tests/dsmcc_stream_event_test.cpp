// Stream events over the real stack: the tree carousel (a stream-event object "a/events" with
// events 1 "start" at 10:00:00 and 2 "stop" at 10:01:00, and their stream descriptor sections)
// on the file tuner, the TDT read by the real TDT manager, message 1016 recorded where the SI
// engine hands it on, and the test clock moving time.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsmcc_oc_ctrl_fixture.h"
#include "dsmcc_stream_event.h"
#include "dvb_tdt.h"

namespace {

// A 1016 as it reached the SI engine's message callback.
struct Fired {
  uint16_t serviceId, eventId;
  std::string name;
  uint32_t time, duration;
  std::vector<uint16_t> ids;
  bool operator==(const Fired &) const = default;
};

std::mutex g_firedLock;
std::vector<Fired> g_fired;
DvbSiMessageCallback g_relay = nullptr;

int recordMessage(void *owner, int code, uintptr_t param) {
  if (code == DVB_MESSAGE_STREAM_EVENT && param) {
    const auto *r = reinterpret_cast<const DSMCCStreamEventRecord *>(param);
    std::lock_guard<std::mutex> g(g_firedLock);
    g_fired.push_back({r->serviceId, r->eventId, r->name ? r->name : "", r->time, r->duration,
                       {r->ids[0], r->ids[1], r->ids[2], r->ids[3]}});
  }
  return g_relay ? g_relay(owner, code, param) : 0;
}

std::vector<Fired> fired() {
  std::lock_guard<std::mutex> g(g_firedLock);
  return g_fired;
}

std::vector<uint16_t> firedIds() {
  std::vector<uint16_t> ids;
  for (const Fired &f : fired()) ids.push_back(f.eventId);
  return ids;
}

void clearFired() {
  std::lock_guard<std::mutex> g(g_firedLock);
  g_fired.clear();
}

using Bytes = std::vector<uint8_t>;

// A stream descriptor section holding `descriptors` (section_length as written unless given),
// its last 4 bytes a CRC of the rest.
Bytes section(const Bytes &descriptors, int declaredLength = -1) {
  Bytes s = {0x3D, 0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00};
  s.insert(s.end(), descriptors.begin(), descriptors.end());
  const int length = declaredLength >= 0 ? declaredLength : static_cast<int>(s.size()) + 4 - 3;
  s[1] = static_cast<uint8_t>(0xB0 | (length >> 8 & 0x0F));
  s[2] = static_cast<uint8_t>(length);
  const uLong crc = crc32(0, s.data(), static_cast<uInt>(s.size()));
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
  return s;
}

// A stream_event_descriptor of the event at that time of day (ms).
Bytes event(uint16_t id, uint32_t time) {
  return {26, 10, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0xFF, 0xFF, 0xFF, 0xFE,
          static_cast<uint8_t>(time >> 24), static_cast<uint8_t>(time >> 16), static_cast<uint8_t>(time >> 8),
          static_cast<uint8_t>(time)};
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

constexpr uint32_t kTen = 36000000;  // 10:00:00 in ms

class StreamEvents : public CarouselToCache {
 protected:
  void SetUp() override {
    CarouselToCache::SetUp();
    if (HasFatalFailure()) return;
    clearFired();
    locked([&] {
      g_relay = si_->callback;
      si_->callback = recordMessage;
    });
  }
  void TearDown() override {
    locked([&] { si_->callback = g_relay; });
    g_relay = nullptr;
    CarouselToCache::TearDown();
  }
  // The broadcast time of day set by a TDT read by the SI engine's TDT manager: the UTC time
  // that gives that local time (the box's is UTC + 8 h).
  void setTimeOfDay(int hour, int minute, int second) {
    const int utc = (hour + 24 - 8) % 24;
    auto bcd = [](int v) { return static_cast<uint8_t>(v / 10 << 4 | v % 10); };
    const Bytes tdt = {0x70, 0x70, 0x05, 0xC0, 0x79, bcd(utc), bcd(minute), bcd(second)};
    ASSERT_EQ(DvbTdtManager_parse(si_->tdtManager, tdt.data(), static_cast<int>(tdt.size())), 0);
    ASSERT_NE(DvbTdtManager_getTimeBase(), 0);
  }
  // The tree carousel landed, with the stream-descriptor object its "ste" binding gave it.
  DSMCCOCCtrl *landed() {
    DSMCCOCCtrl *c = nullptr;
    EXPECT_TRUE(landWhole(c));
    if (c) { EXPECT_TRUE(waitFor([&] { return c->stream_descriptors != nullptr; })); }
    return c;
  }
  // The sidecar's stream descriptor sections, in the order of their events.
  static std::vector<Bytes> sidecarSections() {
    std::ifstream in(std::string(DSMCC_TREE_FIXTURE_DIR) + "/carousel_tree.sidecar.json");
    const nlohmann::json sidecar = nlohmann::json::parse(in);
    std::vector<Bytes> out;
    for (const auto &table : sidecar["tables"]) {
      if (!table.contains("carousel")) continue;
      for (const auto &e : table["carousel"]["stream_events"])
        out.push_back(dsmcctest::fromHex(table["sections"][e["section"].get<int>()]["hex"].get<std::string>()));
    }
    return out;
  }
};

// The carousel's own object: its filter on table 0x3D of the carousel's PID collects the two
// events once however often their sections repeat; without a TDT nothing fires and the check
// answers -1; then event 1, ten seconds in the past, fires at once and event 2 on the tick after
// its time, each as one 1016 with its record.
TEST_F(StreamEvents, TheCarouselsEventsTakeEffectAtTheirTimeOfDay) {
  DSMCCOCCtrl *c = landed();
  ASSERT_NE(c, nullptr);
  DSMCCStreamDescriptor *sd = c->stream_descriptors;
  ASSERT_NE(sd, nullptr);
  const auto filters = filtersOf(sd, DSMCCStreamDescriptor_parseSection);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].pid, 0x1F0);
  EXPECT_EQ(filters[0].tableId, 0x3D);
  EXPECT_EQ(filters[0].flags, 1u);
  EXPECT_EQ(filters[0].bufferSize, 1024u);
  ASSERT_TRUE(waitFor([&] { return sd->numEvents == 2; }));
  // The stream repeats both sections every cycle of well under a second.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  locked([&] {
    EXPECT_EQ(sd->numEvents, 2);
    EXPECT_EQ(sd->numSections, 2);
    EXPECT_EQ(sd->events[0].eventId, 1);
    EXPECT_EQ(sd->events[0].time, kTen);
    EXPECT_EQ(sd->events[1].time, kTen + 60000);
    EXPECT_EQ(DSMCCStreamDescriptor_checkEvents(sd), -1) << "no TDT yet";
  });
  EXPECT_TRUE(fired().empty());

  uint64_t duration = 0;
  locked([&] {
    ASSERT_NO_FATAL_FAILURE(setTimeOfDay(10, 0, 10));
    EXPECT_EQ(DSMCCStreamDescriptor_checkEvents(sd), 0);
    duration = DSMCCOCData_findEventByEventId(c->data, 1, nullptr)->duration;
  });
  const std::vector<uint16_t> ids = {1, 2, 3, 0x0b};
  EXPECT_EQ(fired(), (std::vector<Fired>{{3, 1, "start", kTen, static_cast<uint32_t>(duration), ids}}));
  sdk_testClock_advance(51000);
  ASSERT_TRUE(waitFor([&] { return fired().size() == 2; }));
  EXPECT_EQ(fired()[1], (Fired{3, 2, "stop", kTen + 60000, static_cast<uint32_t>(duration), ids}));
  EXPECT_EQ(countLogged("event_id=0x2(service_id=0x3) takes effect"), 1);
  sdk_testClock_advance(5000);
  locked([&] { DSMCCOCCtrl_proc(c, 0, 0, 0); });
  EXPECT_EQ(fired().size(), 2u) << "each event fires once";
}

// The event list of an object fed sections directly (on a PID nothing is sent on), each case
// with a fresh object and its own time of day.
TEST_F(StreamEvents, EventsAndSectionsOfEveryKind) {
  DSMCCOCCtrl *c = landed();
  ASSERT_NE(c, nullptr);
  // The carousel's own object goes, so that only the cases' objects fire.
  locked([&] {
    DSMCCStreamDescriptor_delete(c->stream_descriptors);
    c->stream_descriptors = nullptr;
  });
  const std::vector<Bytes> sidecar = sidecarSections();
  ASSERT_EQ(sidecar.size(), 2u);
  struct Case {
    const char *what;
    std::vector<Bytes> sections;
    int hour, minute, second;  // the time of day the TDT sets
    int64_t advanceMs;         // then the clock moves on and the events are checked again
    std::vector<uint16_t> firedFirst, firedAfter;
    int events;
    const char *logged = nullptr;  // a line logged once
  };
  const Case cases[] = {
      {"a section repeated with its CRC adds nothing", {sidecar[0], sidecar[0], sidecar[0]}, 10, 0, 10, 0, {1}, {}, 1},
      {"20 s late: taken without effect", {sidecar[0]}, 10, 0, 20, 0, {}, {}, 1},
      {"ahead: fires on the check after its time", {sidecar[0], sidecar[1]}, 9, 59, 58, 3000, {}, {1}, 2},
      {"an id no stream-event object carries: taken, never tried again", {section(event(9, kTen))}, 10, 0, 5, 1000,
       {}, {}, 1, "DSMCCOCData_findEventByEventId return NULL!"},
      {"00:00:05 seen from 23:59:58 is ahead, and fires on the next day", {section(event(1, 5000))}, 23, 59, 58, 8000,
       {}, {1}, 1},
      {"another tag is skipped and the events beside it kept",
       {section(join({Bytes{0x17, 0x02, 0xAA, 0xBB}, event(2, kTen)}))}, 10, 0, 3, 0, {2}, {}, 1,
       "[DVBCORE][DSMCC]irregular StreamEvent section"},
      {"a descriptor running past the CRC ends the walk", {section(join({event(1, kTen), Bytes{26, 0x40, 0x00, 0x02}}))},
       10, 0, 3, 0, {1}, {}, 1},
      {"a section_length past the delivered bytes stops at them", {section(event(1, kTen), 0xFFF)}, 10, 0, 3, 0, {1},
       {}, 1},
      {"a section too short for a descriptor", {Bytes{0x3D, 0xB0, 0x05, 0, 1, 0xC1, 0, 0}}, 10, 0, 3, 0, {}, {}, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    clearFired();
    sdktest::Capture::clear();
    DSMCCStreamDescriptor *sd = nullptr;
    locked([&] {
      const DSMCCStreamDescriptorOpen open{0x1FF0, manager_.handle()};
      sd = DSMCCStreamDescriptor_new(c, &open);
      ASSERT_NE(sd, nullptr);
      for (const Bytes &s : k.sections)
        EXPECT_EQ(DSMCCStreamDescriptor_parseSection(sd, s.data(), static_cast<int>(s.size())), 0);
      EXPECT_EQ(sd->numEvents, k.events);
      ASSERT_NO_FATAL_FAILURE(setTimeOfDay(k.hour, k.minute, k.second));
      EXPECT_EQ(DSMCCStreamDescriptor_checkEvents(sd), 0);
    });
    EXPECT_EQ(firedIds(), k.firedFirst);
    clearFired();
    sdk_testClock_advance(k.advanceMs);
    locked([&] {
      EXPECT_EQ(DSMCCStreamDescriptor_checkEvents(sd), 0);
      EXPECT_EQ(DSMCCStreamDescriptor_checkEvents(sd), 0);
    });
    EXPECT_EQ(firedIds(), k.firedAfter);
    if (k.logged) { EXPECT_EQ(countLogged(k.logged), 1); }
    locked([&] { DSMCCStreamDescriptor_delete(sd); });
  }
  const Bytes any = sidecar[0];
  EXPECT_EQ(DSMCCStreamDescriptor_parseSection(nullptr, any.data(), static_cast<int>(any.size())), -1);
  locked([&] {
    const DSMCCStreamDescriptorOpen open{0x1FF0, manager_.handle()};
    DSMCCStreamDescriptor *sd = DSMCCStreamDescriptor_new(c, &open);
    EXPECT_EQ(DSMCCStreamDescriptor_parseSection(sd, nullptr, 24), -1);
    DSMCCStreamDescriptor_delete(sd);
  });
}

int noSections(void *, const uint8_t *, int) { return 0; }

// The filter's life on the SI engine's table: three 10-minute expiries, 3 s apart, rest the
// object for good with no filter; a section in a filter's last 5 s has the filter removed and
// placed again a second later; a filter the full table refuses is asked for again after 3 s
// without counting as an expiry.
TEST_F(StreamEvents, TheFilterOnTheStreamDescriptorSections) {
  DSMCCOCCtrl *c = make(request(3, 0x0b, 1, 2));
  ASSERT_NE(c, nullptr);
  const Bytes s = section(event(1, kTen));
  DSMCCStreamDescriptor *sd = nullptr;
  auto fresh = [&] {
    locked([&] {
      DSMCCStreamDescriptor_delete(sd);
      const DSMCCStreamDescriptorOpen open{0x1FF0, manager_.handle()};
      sd = DSMCCStreamDescriptor_new(c, &open);
    });
    ASSERT_NE(sd, nullptr);
  };
  auto tick = [&] { locked([&] { DSMCCStreamDescriptor_proc(sd); }); };
  auto filters = [&] { return filtersOf(sd, DSMCCStreamDescriptor_parseSection).size(); };

  ASSERT_NO_FATAL_FAILURE(fresh());
  EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_WANTED));
  // The clock moves only as the test moves it while the filter's life is stepped to the
  // millisecond: a slow run would otherwise push the check at ten minutes past them.
  sdk_testClock_hold(1);
  sdk_testClock_advance(1);
  for (int expiry = 1; expiry <= 3; ++expiry) {
    SCOPED_TRACE("expiry " + std::to_string(expiry));
    tick();
    ASSERT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_FILTERING));
    ASSERT_GT(sd->filter, 0);
    EXPECT_EQ(filters(), 1u);
    sdk_testClock_advance(600000);
    tick();
    EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_FILTERING)) << "not yet past ten minutes";
    sdk_testClock_advance(2);
    tick();
    EXPECT_EQ(filters(), 0u);
    EXPECT_EQ(sd->filter, 0);
    if (expiry < 3) {
      EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_WANTED));
      EXPECT_EQ(sd->expiries, static_cast<uint64_t>(expiry));
      tick();
      EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_WANTED)) << "3 s before the next try";
      sdk_testClock_advance(3001);
    }
  }
  EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_DONE));
  EXPECT_EQ(sd->expiries, 0u);
  sdk_testClock_advance(700000);
  tick();
  EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_DONE));
  EXPECT_EQ(filters(), 0u);
  EXPECT_EQ(countLogged("for stream event expired!!!"), 3);
  sdk_testClock_hold(0);

  // 6 -> 7 -> 1 -> 4.
  ASSERT_NO_FATAL_FAILURE(fresh());
  sdk_testClock_advance(1);
  tick();
  ASSERT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_FILTERING));
  locked([&] { DSMCCStreamDescriptor_parseSection(sd, s.data(), static_cast<int>(s.size())); });
  EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_FILTERING)) << "early in the filter's life";
  sdk_testClock_advance(596000);
  locked([&] { DSMCCStreamDescriptor_parseSection(sd, s.data(), static_cast<int>(s.size())); });
  EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_REMOVE));
  tick();
  EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_RESTING));
  EXPECT_EQ(filters(), 0u);
  tick();
  EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_RESTING));
  sdk_testClock_advance(1001);
  tick();
  EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_WANTED));
  sdk_testClock_advance(1);
  tick();
  EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_FILTERING));
  EXPECT_EQ(filters(), 1u);
  EXPECT_EQ(sd->expiries, 0u);

  // The SI engine's table full: the refused filter is asked for again after 3 s.
  ASSERT_NO_FATAL_FAILURE(fresh());
  std::vector<int> hogs;
  locked([&] {
    for (int i = 0; i < 4096; ++i) {
      DvbFilterRequest r{};
      r.flags = 1;
      r.owner = &hogs;
      r.pid = static_cast<uint16_t>(0x1E00 + i);
      r.tableId = 0x3E;
      r.tableIdMask = 0xFF;
      r.match[0] = 0x3E;
      r.mask[0] = 0xFF;
      r.callback = noSections;
      r.bufferSize = 1024;
      const int index = DvbSiManager_addFilter(si_, &r);
      if (index <= 0) break;
      hogs.push_back(index);
    }
  });
  ASSERT_FALSE(hogs.empty());
  sdk_testClock_advance(1);
  tick();
  EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_FILTERING));
  EXPECT_EQ(sd->filter, 0);
  sdk_testClock_advance(2000);
  tick();
  EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_FILTERING)) << "not before 3 s";
  sdk_testClock_advance(1001);
  tick();
  EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_WANTED));
  EXPECT_EQ(sd->expiries, 0u);
  locked([&] {
    for (int index : hogs) DvbSiManager_removeFilter(si_, index);
  });
  sdk_testClock_advance(1);
  tick();
  EXPECT_EQ(sd->state, static_cast<uint32_t>(DSMCC_SD_FILTERING));
  EXPECT_GT(sd->filter, 0);
  EXPECT_EQ(filters(), 1u);
  locked([&] { DSMCCStreamDescriptor_delete(sd); });
  EXPECT_EQ(filters(), 0u) << "the filter goes with the object";
}

}  // namespace
