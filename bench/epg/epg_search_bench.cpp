// The programme search by keyword over a week of schedules for 200 services on 10 transport
// streams (about 70,000 events, one section per 3-hour segment, every stream's schedules already
// filed into the real store over the real SI manager and NIT manager): the search the DVB core
// starts (the store's answer to the request, then the keyword, target and action set) and the
// store's search step run as the shell loop runs it until the store reports the search finished
// (1059), timed; beside it the floor, a plain substring scan of the same event names. Counters:
// search_ms, floor_ms, their ratio, the events searched and the results.
// Run: build/bench/epg/epg_bench --benchmark_filter=KeywordSearch
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "dvb_ts.h"
#include "dvbcore_mem.h"
#include "epg_nit_store_fixture.h"
#include "epg_search.h"
#include "epg_section_cache.h"
#include "epg_sections.h"
#include "bench_smoke.h"

namespace {

namespace es = epgtest::sections;
using Clock = std::chrono::steady_clock;
using epgtest::sections::operator+;

constexpr int kStreams = 10;
constexpr int kServicesPerStream = 20;
constexpr int kDays = 7;
constexpr int kEventsPerDay = 50;
constexpr int kEventSeconds = 86400 / kEventsPerDay;
constexpr uint16_t kOnid = 0x3000;

// Titles in turn; one event in 700 (each on the second day) is "中央新闻 n", which the keyword
// "新闻" finds (100 of them).
const char *const kTitles[] = {"\xe7\x94\xb5\xe5\xbd\xb1", "\xe4\xbd\x93\xe8\x82\xb2\xe8\xb5\x9b\xe4\xba\x8b",
                               "Cartoon time", "\xe5\xa4\xa9\xe6\xb0\x94\xe9\xa2\x84\xe6\x8a\xa5", "Daily drama"};
const std::string kNews = "\xe4\xb8\xad\xe5\xa4\xae\xe6\x96\xb0\xe9\x97\xbb";
const std::string kKeyword = "\xe6\x96\xb0\xe9\x97\xbb";

uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

std::string nameOf(int serial) {
  if (serial % 700 == 400) return kNews + " " + std::to_string(serial);
  return std::string(kTitles[serial % 5]) + " " + std::to_string(serial);
}

// The real store over the real SI manager of the EPG tests, outside a test.
class Rig : public epgtest::NitStoreTest {
 public:
  void TestBody() override {}
  void up() {
    SetUp();
    // An event pool for the whole week, and the core's log off: the timed part prints nothing.
    dvbcore_event_finalize();
    configure("debug-dvbcore-level = 0\ndvb-event-cache-size = 65535\n");
    DVBSetting_init();
    dvbcore_event_initialize();
    // The user database as the EPG tests have it: no language of its own, no pinyin keys.
    static const DvbcUserDbNeighbour users{};
    dvbcore_setUserDbNeighbour(&users);
  }
  void down() {
    dvbcore_setUserDbNeighbour(nullptr);
    TearDown();
  }

  // Streams, their services and their weeks, every schedule filed; the names for the floor.
  void fill(std::vector<std::string> &names, std::vector<uint32_t> &frequencies) {
    epgtest::g_utc = epgtest::utc(2026, 12, 30, 2, 0);
    std::vector<DvbTSManager *> streams;
    for (int t = 0; t < kStreams; ++t) {
      const int mhz = 259 + 8 * t;
      const uint32_t frequency = static_cast<uint32_t>(bcd(mhz / 100) << 24 | bcd(mhz % 100) << 16);
      frequencies.push_back(frequency);
      const auto tsid = static_cast<uint16_t>(0x101 + t);
      DvbTSManager *ts = known(kOnid, tsid, frequency);
      std::vector<dvbtest::Svc> services;
      for (int k = 0; k < kServicesPerStream; ++k)
        services.push_back(dvbtest::Svc{serviceId(t, k), dvbtest::serviceDescriptor(1, dvbtest::text("p"), dvbtest::text("s"))});
      const es::Bytes s = dvbtest::sdtSection(0x42, tsid, kOnid, 1, 0, 0, services);
      DvbSdtManager_parse(DvbTSManager_getSdt(ts), s.data(), static_cast<int>(s.size()));
      streams.push_back(ts);
    }
    makeStore();
    DvbEitData_setProperty(nullptr, EIT_DATA_PROP_DAYS, kDays);
    DvbEitData_setProperty(nullptr, EIT_DATA_PROP_SEARCH_STATUS, 6);
    // Each stream's week parsed from a section cache of its own (the store's holds 2 MB).
    for (int t = 0; t < epgtest::g_store->eit_ts_count; ++t) {
      DvbEitTS *ts = epgtest::g_store->eit_ts_list[t];
      EitSectionManager *cache = EitSectionManager_newWithDays(EIT_SECTION_CACHE_ALL_DAYS);
      const int index = ts->transport_stream_id - 0x101;
      for (int k = 0; k < kServicesPerStream; ++k) {
        const uint16_t sid = serviceId(index, k);
        for (const es::Bytes &b : week(ts->transport_stream_id, sid, names))
          EitSectionManager_addSections(cache, b.data(), static_cast<int>(b.size()), nullptr);
        const uint16_t ids[3] = {kOnid, ts->transport_stream_id, sid};
        if (DvbEitService *service = DvbEitTS_findService(ts, 0xFFFF, 0xFFFF, sid))
          EitSectionManager_parseServiceFrom(cache, 0, ts, service, ids);
      }
      EitSectionManager_free(cache, nullptr);
      for (int k = 0; k < ts->service_count; ++k) filed_ += ts->services[k]->schedule_count;
      ts->table_mask = 0x3;
      ts->flags |= EIT_TS_FLAG_SCHEDULE_READY;
    }
  }
  int finished() { return sentCount(1059); }
  long filed() const { return filed_; }

 private:
  long filed_ = 0;
  static uint16_t serviceId(int stream, int k) { return static_cast<uint16_t>(0x1000 + 0x40 * stream + k); }
  static std::vector<es::Bytes> week(uint16_t tsid, uint16_t sid, std::vector<std::string> &names) {
    std::vector<es::Bytes> out;
    for (int day = 0; day < kDays; ++day)
      for (int segment = 0; segment < 8; ++segment) {
        es::Bytes loop;
        for (int e = 0; e < kEventsPerDay; ++e) {
          const int start = e * kEventSeconds;
          if (start / 10800 != segment) continue;
          const int id = day * kEventsPerDay + e;
          const std::string name = nameOf(static_cast<int>(names.size()));
          names.push_back(name);
          loop = loop + es::eitEvent(static_cast<uint16_t>(id), static_cast<uint16_t>(es::kMjd + day),
                                     {bcd(start / 3600), bcd(start / 60 % 60), bcd(start % 60)}, 0x002848, false,
                                     es::shortEvent("chi", "\x15" + name, ""));
        }
        const auto table = static_cast<uint8_t>(0x50 + day / 4);
        const auto number = static_cast<uint8_t>(((day % 4) * 8 + segment) * 8);
        out.push_back(es::eitSection(table, sid, tsid, kOnid, number, loop));
      }
    return out;
  }
};

void KeywordSearchWeek(benchmark::State &state) {
  Rig rig;
  rig.up();
  std::vector<std::string> names;
  std::vector<uint32_t> list;
  rig.fill(names, list);
  double searchS = 0, floorS = 0;
  int32_t results = 0;
  size_t floorHits = 0;
  bool ended = true;
  for (auto _ : state) {
    // The last round's search forgotten, so each round searches again.
    const int before = rig.finished();
    DvbEitData_clearSearchHistory(nullptr, 1, 0);
    DvbEitData_setProperty(nullptr, EIT_DATA_PROP_SEARCH_STATUS, 6);
    std::vector<uint32_t> frequencies = list;
    frequencies.push_back(0);
    auto *owned = static_cast<uint32_t *>(dvbcore_malloc(sizeof(uint32_t) * frequencies.size(), __FILE__, __LINE__));
    std::memcpy(owned, frequencies.data(), sizeof(uint32_t) * frequencies.size());
    const char target[2] = {'\xff', 0};
    const char *params[3] = {kKeyword.c_str(), target, nullptr};
    const auto t0 = Clock::now();
    const int answer = DvbEitData_startProgramSearch(nullptr, params, owned, 0, 0);
    if (answer == 0) {
      DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_KEYWORD, reinterpret_cast<uintptr_t>(kKeyword.c_str()));
      DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_SEARCH_TARGET, 0xFF);
      DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_SEARCH_ACTION, 0);
    }
    dvbcore_setModuleMode(EIT_MODE_SEARCH_PROGRAM);
    for (int step = 0; step < 100000 && rig.finished() == before; ++step) DvbEitData_nextSearchStep(epgtest::g_store);
    searchS = std::chrono::duration<double>(Clock::now() - t0).count();
    ended = ended && rig.finished() > before;
    dvbcore_setModuleMode(0);
    DvbEitData_getProperty(nullptr, EIT_DATA_PROPERTY_RESULT_COUNT, &results);

    const auto f0 = Clock::now();
    floorHits = 0;
    for (const std::string &n : names) floorHits += std::strstr(n.c_str(), kKeyword.c_str()) != nullptr;
    benchmark::DoNotOptimize(floorHits);
    floorS = std::chrono::duration<double>(Clock::now() - f0).count();
    state.SetIterationTime(searchS);
  }
  if (!ended) state.SkipWithError("the search never reported its end (1059)");
  state.counters["events"] = static_cast<double>(names.size());
  state.counters["events_filed"] = static_cast<double>(rig.filed());
  state.counters["results"] = results;
  state.counters["floor_hits"] = static_cast<double>(floorHits);
  state.counters["search_ms"] = searchS * 1000;
  state.counters["floor_ms"] = floorS * 1000;
  state.counters["search_over_floor"] = floorS > 0 ? searchS / floorS : 0;
  rig.down();
}
BENCHMARK(KeywordSearchWeek)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchCount(3));

}  // namespace
