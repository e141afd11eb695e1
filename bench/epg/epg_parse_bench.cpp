// EIT schedules into events: a week of schedules for 200 services on 10 transport streams
// (about 70,000 events of 28 minutes 48 seconds, names and texts in turn plain, UTF-8, UCS-2
// and GBK, one section per 3-hour segment) filed into the section cache one stream at a time
// and parsed again into the services' events (the timed part), beside the reference decoder
// (libdvbpsi) reading the same sections from a transport stream. Counters: events per second of
// both (events_per_s, reference_events_per_s), their ratio (reference_time_ratio, goal at most
// 2), and the EPG event pool's bytes per event held (pool_bytes_per_event).
// Run: build/bench/epg/epg_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "dvb_bench_session.h"
#include "dvb_epg.h"
#include "dvbcore_mem.h"
#include "epg_eit.h"
#include "epg_section_cache.h"
#include "sdk_ini.h"
#include "sdk_memj.h"
#include "ts_reference.h"
#include "ts_section_writer.h"
#include "bench_smoke.h"

namespace {

using tsw::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int kStreams = 10;
constexpr int kServicesPerStream = 20;
constexpr int kDays = 7;
constexpr int kEventsPerDay = 50;
constexpr int kEventSeconds = 86400 / kEventsPerDay;

void append(Bytes &to, const Bytes &b) { to.insert(to.end(), b.begin(), b.end()); }

// A DVB text in one of four forms.
Bytes dvbText(int form, int n) {
  const std::string number = std::to_string(n);
  switch (form % 4) {
    case 0: return Bytes(number.begin(), number.end());
    case 1: {
      const std::string s = "\x15\xe8\x8a\x82\xe7\x9b\xae " + number;
      return Bytes(s.begin(), s.end());
    }
    case 2: {
      Bytes b = {0x11, 0x82, 0x82, 0x76, 0xEE};
      for (char c : number) append(b, {0x00, static_cast<uint8_t>(c)});
      return b;
    }
    default: {
      const std::string s = "\xbd\xda\xc4\xbf" + number;
      return Bytes(s.begin(), s.end());
    }
  }
}

Bytes shortEvent(int n) {
  const Bytes name = dvbText(n, n), text = dvbText(n + 1, n * 7);
  Bytes d = {'c', 'h', 'i', static_cast<uint8_t>(name.size())};
  append(d, name);
  d.push_back(static_cast<uint8_t>(text.size()));
  append(d, text);
  Bytes out = {0x4D, static_cast<uint8_t>(d.size())};
  append(out, d);
  return out;
}

uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// The sections of one service's week from `mjd`, one per 3-hour segment.
std::vector<Bytes> serviceWeek(uint16_t onid, uint16_t tsid, uint16_t sid, int mjd, int &events) {
  std::vector<Bytes> out;
  for (int day = 0; day < kDays; ++day)
    for (int segment = 0; segment < 8; ++segment) {
      Bytes loop;
      for (int e = 0; e < kEventsPerDay; ++e) {
        const int start = e * kEventSeconds;
        if (start / 10800 != segment) continue;
        const int id = day * kEventsPerDay + e;
        const Bytes descriptors = shortEvent(id + sid);
        const uint16_t flags = static_cast<uint16_t>(4 << 13 | descriptors.size());
        append(loop, {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), static_cast<uint8_t>((mjd + day) >> 8),
                      static_cast<uint8_t>(mjd + day), bcd(start / 3600), bcd(start / 60 % 60), bcd(start % 60), 0x00,
                      0x28, 0x48, static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags)});
        append(loop, descriptors);
        ++events;
      }
      const uint8_t table = static_cast<uint8_t>(0x50 + day / 4);
      const uint8_t number = static_cast<uint8_t>(((day % 4) * 8 + segment) * 8);
      Bytes body = {static_cast<uint8_t>(tsid >> 8), static_cast<uint8_t>(tsid), static_cast<uint8_t>(onid >> 8),
                    static_cast<uint8_t>(onid), number, 0x51};
      append(body, loop);
      out.push_back(tsw::longSection(table, sid, 1, number, 0xF8, body));
    }
  return out;
}

struct Stream {
  uint16_t tsid;
  std::vector<Bytes> sections;
  Bytes packets;  // the same sections as a transport stream, for the reference
};

// The DVB core bench session with an event pool large enough for the week and the EPG's seams.
class Setup {
 public:
  Setup() : session_("epg-bench") {
    if (!ok()) return;
    std::ofstream("config.ini") << "dvb-event-cache-size = 65535\n";
    sdk_ini_exit();
    sdk_ini_initialize();
    DVBSetting_init();
    dvbcore_event_initialize();
    DvbEpg_install();  // the event lists compare starts through the EPG seam
  }
  ~Setup() {
    if (!ok()) return;
    DvbEpg_uninstall();
    dvbcore_event_finalize();
  }
  bool ok() const { return !session_.dir().empty(); }

 private:
  dvbbench::Session session_;
};

void EitWeekThroughTheCache(benchmark::State &state) {
  Setup setup;
  if (!setup.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::time_t now = std::time(nullptr);
  const int mjd = static_cast<int>(now / 86400) + 40587;  // today (UTC)
  std::vector<Stream> streams;
  int events = 0;
  for (int t = 0; t < kStreams; ++t) {
    Stream s{static_cast<uint16_t>(t + 1), {}, {}};
    for (int k = 0; k < kServicesPerStream; ++k)
      for (Bytes &b : serviceWeek(1, s.tsid, static_cast<uint16_t>(100 * (t + 1) + k), mjd, events))
        s.sections.push_back(std::move(b));
    tsw::Packetizer packer(0x12);
    s.packets = packer.packets(s.sections);
    streams.push_back(std::move(s));
  }
  double ours = 0, reference = 0, bytesPerEvent = 0;
  long filed = 0;
  for (auto _ : state) {
    ours = reference = 0;
    filed = 0;
    long poolBytes = 0;
    for (const Stream &s : streams) {
      EitSectionManager *cache = EitSectionManager_newWithDays(EIT_SECTION_CACHE_ALL_DAYS);
      for (const Bytes &b : s.sections) EitSectionManager_addSections(cache, b.data(), static_cast<int>(b.size()), nullptr);
      DvbEitTS *ts = DvbEitTS_new(nullptr, nullptr);
      for (int k = 0; k < kServicesPerStream; ++k)
        DvbEitTS_addService(ts, 1, s.tsid, static_cast<uint16_t>(100 * s.tsid + k), 1);
      const long before = sdk_memj_getUsed(DVBCORE_EVENT_POOL);
      const auto t0 = Clock::now();
      for (int k = 0; k < kServicesPerStream; ++k) {
        const uint16_t ids[3] = {1, s.tsid, static_cast<uint16_t>(100 * s.tsid + k)};
        EitSectionManager_parseServiceFrom(cache, 0, ts, ts->services[k], ids);
      }
      ours += std::chrono::duration<double>(Clock::now() - t0).count();
      poolBytes += sdk_memj_getUsed(DVBCORE_EVENT_POOL) - before;
      for (int k = 0; k < kServicesPerStream; ++k) filed += ts->services[k]->schedule_count;
      DvbEitTS_delete(ts);
      EitSectionManager_free(cache, nullptr);
      const auto r0 = Clock::now();
      benchmark::DoNotOptimize(tsref::dump(s.packets));
      reference += std::chrono::duration<double>(Clock::now() - r0).count();
    }
    bytesPerEvent = filed ? static_cast<double>(poolBytes) / static_cast<double>(filed) : 0;
    state.SetIterationTime(ours);
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["events_filed"] = static_cast<double>(filed);
  state.counters["events_per_s"] = ours > 0 ? filed / ours : 0;
  state.counters["reference_events_per_s"] = reference > 0 ? events / reference : 0;
  state.counters["reference_time_ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["pool_bytes_per_event"] = bytesPerEvent;
}
BENCHMARK(EitWeekThroughTheCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchCount(3));

}  // namespace

BENCHMARK_MAIN();
