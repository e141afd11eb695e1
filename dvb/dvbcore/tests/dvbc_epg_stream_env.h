// The EPG's real stack for the tests that acquire a stream's EIT: a stream made at test time
// around the host's clock carries the SDT, P/F and today's schedule of two services (101, 102)
// and an NVOD reference service (103) with its time-shifted copies (104-106). The fixture
// starts the DVB core over the file tuner with the real EPG installed, watches the shell's
// messages (search end 1052, present/following 1035 and 1053, NVOD walk end 1072, programme
// search end 1059) and brings
// the stream's EIT into the store through the search and the "EPG" mode.
#ifndef DVBC_EPG_STREAM_ENV_H
#define DVBC_EPG_STREAM_ENV_H

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "dvb_epg.h"
#include "dvb_real_stack_env.h"
#include "dvb_search.h"
#include "dvb_ts.h"
#include "dvbc_data.h"
#include "dvbc_epg.h"
#include "dvbc_neighbours.h"
#include "dvbc_nvod.h"
#include "dvbc_search.h"
#include "dvbc_shell.h"
#include "dvbc_si_values.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "sdk_memj.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "ts_check_network.h"

namespace dvbtest {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string isoUtc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

inline const std::string kLongEnglish(60, 'N');
// 60 three-byte characters: an extended text field of 128 bytes cuts inside the 43rd.
inline std::string longChinese() {
  std::string s;
  for (int i = 0; i < 60; ++i) s += "港";
  return s;
}

inline json shortEvent(const char *language, const std::string &name, const std::string &text) {
  return {{"type", "short_event"}, {"language", language}, {"name", {{"text", name}, {"encoding", "utf8"}}},
          {"text", {{"text", text}, {"encoding", "utf8"}}}};
}

inline json event(int id, std::time_t start, int seconds, int running, json descriptors) {
  char duration[16];
  std::snprintf(duration, sizeof duration, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return {{"event_id", id}, {"start", isoUtc(start)}, {"duration", duration}, {"running_status", running},
          {"free_ca", id == 1004}, {"descriptors", descriptors}};
}

// A time-shifted copy of a programme of the NVOD reference service 103.
inline json shiftedFrom(int programme) {
  return {{"type", "time_shifted_event"}, {"reference_service_id", 103}, {"reference_event_id", programme}};
}

// The streams of the two-stream network: 601 at 259 MHz and 602 at 267 MHz.
inline const json kTwoStreams = {{{"ts_id", 601}, {"mhz", 259}}, {{"ts_id", 602}, {"mhz", 267}}};

inline json content(int level1, int level2) {
  return {{"type", "content"}, {"entries", {{{"level1", level1}, {"level2", level2}}}}};
}

// Service 101: a news programme two hours ago (rating 9, content 2/3, Chinese and English
// texts), an 8-minute and a 15-minute programme named "广告", the present film (content 1/5)
// and the following one. Service 102: a present event lasting 00:00:00 and a following one.
struct Plan {
  std::time_t now;
  std::time_t start(int id) const {
    switch (id) {
      case 1001: return now - 7200;
      case 1002: return now - 3600;
      case 1003: return now - 3120;
      case 1004: return now - 2220;
      case 1005: return now + 1380;
      default: return now - 1800;
    }
  }
  // The copy of NVOD programme 3001 on time-shifted service 104 + k; the fourth, on 106, starts
  // ten minutes after that service's present copy ends.
  std::time_t copyStart(int k) const { return k < 3 ? now - 4200 + 1800 * k : copyStart(2) + 5400 + 600; }
};

// With `twoStreams` the NIT also lists transport stream 602 at 267 MHz (secondDescription).
inline json description(const Plan &p, bool twoStreams = false) {
  const json news = event(1001, p.start(1001), 3600, 1,
                          {shortEvent("chi", "晨间新闻", "港口"), shortEvent("eng", kLongEnglish, "Morning"),
                           {{"type", "extended_event"}, {"number", 0}, {"last_number", 0}, {"language", "chi"},
                            {"text", {{"text", longChinese()}, {"encoding", "utf8"}}}},
                           content(2, 3),
                           {{"type", "parental_rating"}, {"ratings", {{{"country", "CHN"}, {"rating", 9}}}}}});
  const json shortAd = event(1002, p.start(1002), 480, 1, {shortEvent("chi", "广告", "")});
  const json longAd = event(1003, p.start(1003), 900, 1, {shortEvent("chi", "广告时间", "")});
  // The film and the following show carry three audio components (English, Chinese, French).
  const json audio = {{{"type", "component"}, {"stream_content", 2}, {"component_type", 1}, {"component_tag", 1},
                       {"language", "eng"}},
                      {{"type", "component"}, {"stream_content", 2}, {"component_type", 1}, {"component_tag", 2},
                       {"language", "chi"}},
                      {{"type", "component"}, {"stream_content", 2}, {"component_type", 1}, {"component_tag", 3},
                       {"language", "fre"}}};
  const json film = event(1004, p.start(1004), 3600, 4,
                          {shortEvent("chi", "电影<一>", "故事"), content(1, 5), audio[0], audio[1], audio[2]});
  const json next = event(1005, p.start(1005), 3600, 1,
                          {shortEvent("eng", "Late show", "Talk"), content(1, 5), audio[0], audio[1], audio[2]});
  const json zero = event(2001, p.now - 1800, 0, 4, {shortEvent("eng", "Nothing", "")});
  const json after = event(2002, p.now + 1800, 3600, 1, {shortEvent("eng", "Later", ""), content(5, 0)});
  // On now with one French audio component whose tag no stream of its service's PMT carries.
  const json whole = event(2010, p.now - 1800, 3600, 4,
                           {shortEvent("eng", "Whole", ""), {{"type", "component"}, {"stream_content", 2},
                                                             {"component_type", 1}, {"component_tag", 3},
                                                             {"language", "fre"}}});
  json tables = json::array();
  auto pf = [&](int sid, json events) {
    tables.push_back({{"table", "eit_pf"}, {"service_id", sid}, {"ts_id", 601}, {"onid", 8},
                      {"section_per_event", true}, {"repeat_ms", 300}, {"events", events}});
  };
  auto schedule = [&](int sid, json events) {
    tables.push_back({{"table", "eit_schedule"}, {"table_id", "0x50"}, {"service_id", sid}, {"ts_id", 601},
                      {"onid", 8}, {"repeat_ms", 200}, {"events", events}});
  };
  pf(101, {film, next});
  schedule(101, {news, shortAd, longAd, film, next});
  pf(102, {zero, after});
  schedule(102, {whole});
  // The NVOD reference service 103 with its programme 3001, and its time-shifted services
  // 104-106, whose copies of 3001 started 70, 40 and 10 minutes ago and last 90 minutes.
  pf(103, {event(3001, p.now - 4200, 5400, 1, {shortEvent("eng", "Feature", "A film")}),
            event(3002, p.now + 1800, 5400, 1, {shortEvent("eng", "Second", "No copies")})});
  // Service 106 also shows a later, one-hour copy after its present one. The schedules also hold
  // copies on now of the reference service's own events 3101 (on 104 and 105) and 3102 (106).
  for (int k = 0; k < 3; ++k) {
    const int sid = 104 + k;
    const json copy = event(sid * 10, p.copyStart(k), 5400, 4, {shiftedFrom(3001)});
    json copies = {copy};
    if (sid == 106) copies.push_back(event(1061, p.copyStart(3), 3600, 1, {shiftedFrom(3001)}));
    pf(sid, copies);
    const json other = event(sid * 10 + 2, p.now - 300 * (k + 1), 1800, 4, {shiftedFrom(sid == 106 ? 3102 : 3101)});
    copies.push_back(other);
    schedule(sid, copies);
  }
  // The reference service's own schedule: an event on now and one in three days.
  schedule(103, {event(3101, p.now - 600, 1800, 4, {shortEvent("eng", "Trailer", "")}),
                 event(3102, p.now + 3 * 86400, 1800, 1, {shortEvent("eng", "Later trailer", "")})});
  json programs = {{{"number", 0}, {"pid", 16}}}, sdt = json::array();
  json references = json::array();
  for (int sid : {104, 105, 106})
    references.push_back({{"transport_stream_id", 601}, {"original_network_id", 8}, {"service_id", sid}});
  sdt.push_back({{"service_id", 103}, {"eit_schedule", true}, {"eit_pf", true},
                 {"descriptors", {{{"type", "service"}, {"service_type", 4}, {"provider", "Check"}, {"name", "NVOD"}},
                                  {{"type", "nvod_reference"}, {"references", references}}}}});
  for (int sid : {104, 105, 106})
    sdt.push_back({{"service_id", sid}, {"eit_schedule", true}, {"eit_pf", true},
                   {"descriptors", {{{"type", "service"}, {"service_type", 5}, {"provider", "Check"}, {"name", "Copy"}}}}});
  // Audio streams named by component tag: 101 carries tag 7 on 0x120 (its default audio) and the
  // film's English tag 1 on 0x121; 102 carries tag 9 on 0x130 only.
  auto audioStream = [](int pid, int tag) {
    return json{{"type", "0x04"}, {"pid", pid},
                {"descriptors", {{{"type", "stream_identifier"}, {"component_tag", tag}}}}};
  };
  for (int sid : {101, 102, 104, 105, 106}) {
    programs.push_back({{"number", sid}, {"pid", 4096 + sid}});
    json streams = {{{"type", "0x02"}, {"pid", 256}}};
    if (sid == 101) {
      streams.push_back(audioStream(0x120, 7));
      streams.push_back(audioStream(0x121, 1));
    }
    if (sid == 102) streams.push_back(audioStream(0x130, 9));
    tables.push_back({{"table", "pmt"}, {"pid", 4096 + sid}, {"program_number", sid}, {"pcr_pid", 256},
                      {"repeat_ms", 200}, {"streams", streams}});
  }
  for (int sid : {101, 102}) {
    sdt.push_back({{"service_id", sid}, {"eit_schedule", true}, {"eit_pf", true},
                   {"descriptors", {{{"type", "service"}, {"service_type", 1}, {"provider", "Check"},
                                     {"name", "Check " + std::to_string(sid)}}}}});
  }
  if (twoStreams)
    ts_appendNetwork(tables, 601, programs, sdt, isoUtc(p.now), kTwoStreams);
  else
    ts_appendCheckNetwork(tables, programs, sdt, isoUtc(p.now));
  return {{"stream", {{"duration_s", 6}, {"muxrate", 2000000}, {"video", "mpeg2video"}, {"audio", "none"}}},
          {"replace", {0, 4096 + 101, 4096 + 102, 17}},
          {"tables", tables}};
}

// Transport stream 602 at 267 MHz, beside 601 in the same network: service 201 with the
// present "Noon" (content 1/1) and, later today, the film "电影时间" (content 2/0).
inline json secondDescription(const Plan &p) {
  const json noon = event(2100, p.now - 600, 3600, 4, {shortEvent("eng", "Noon", ""), content(1, 1)});
  const json film = event(2101, p.now + 3000, 3600, 1, {shortEvent("chi", "电影时间", "故事"), content(2, 0)});
  json tables = json::array();
  tables.push_back({{"table", "eit_pf"}, {"service_id", 201}, {"ts_id", 602}, {"onid", 8},
                    {"section_per_event", true}, {"repeat_ms", 300}, {"events", {noon, film}}});
  tables.push_back({{"table", "eit_schedule"}, {"table_id", "0x50"}, {"service_id", 201}, {"ts_id", 602},
                    {"onid", 8}, {"repeat_ms", 500}, {"events", {noon, film}}});
  tables.push_back({{"table", "pmt"}, {"pid", 4096 + 201}, {"program_number", 201}, {"pcr_pid", 256},
                    {"repeat_ms", 200}, {"streams", {{{"type", "0x02"}, {"pid", 256}}}}});
  const json programs = {{{"number", 0}, {"pid", 16}}, {{"number", 201}, {"pid", 4096 + 201}}};
  const json sdt = {{{"service_id", 201}, {"eit_schedule", true}, {"eit_pf", true},
                     {"descriptors", {{{"type", "service"}, {"service_type", 1}, {"provider", "Check"},
                                       {"name", "Check 201"}}}}}};
  ts_appendNetwork(tables, 602, programs, sdt, isoUtc(p.now), kTwoStreams);
  return {{"stream", {{"duration_s", 6}, {"muxrate", 2000000}, {"video", "mpeg2video"}, {"audio", "none"}}},
          {"replace", {0, 4096 + 201, 17}},
          {"tables", tables}};
}

// The box clock: the host's UTC time in a time zone of the test's choosing (seconds east).
inline std::atomic<int> g_zone{0};
// A moment as text in the zone `zone` seconds east of UTC (strftime's `format`).
inline std::string zonedText(std::time_t t, int zone, const char *format) {
  t += zone;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}
inline int clockZone() { return g_zone.load(); }
// Raw host seconds: the SDK adds the test clock's offset.
inline int64_t clockUtc(void *out) {
  const int64_t now = std::time(nullptr);
  if (out) std::memcpy(out, &now, sizeof now);
  return now;
}
inline void *g_clock[8] = {reinterpret_cast<void *>(&clockZone), nullptr, reinterpret_cast<void *>(&clockUtc)};

inline std::mutex g_lock;
inline std::vector<std::pair<uintptr_t, uintptr_t>> g_heard;
inline DvbShellModule g_relay{};

inline int watch(void *handle, int kind, uintptr_t p1, uintptr_t p2) {
  if (kind == 256 && (p1 == 1052 || p1 == 1035 || p1 == 1053 || p1 == 1072 || p1 == 1059)) {
    std::lock_guard<std::mutex> g(g_lock);
    g_heard.emplace_back(p1, p2);
  }
  return g_relay.proc ? g_relay.proc(handle, kind, p1, p2) : 0;
}

// The start-up's end (8280), which the shell tells its listeners.
inline int hearStartUpEnd(void *, int message, uintptr_t p1, uintptr_t p2) {
  if (message == 256 && p1 == 8280) {
    std::lock_guard<std::mutex> g(g_lock);
    g_heard.emplace_back(p1, p2);
  }
  return 0;
}
inline const DvbShellListener kStartUpListener{&g_relay, hearStartUpEnd};

inline bool heard(uintptr_t code, uintptr_t param) {
  std::lock_guard<std::mutex> g(g_lock);
  return std::find(g_heard.begin(), g_heard.end(), std::make_pair(code, param)) != g_heard.end();
}
inline bool heardCode(uintptr_t code) {
  std::lock_guard<std::mutex> g(g_lock);
  return std::any_of(g_heard.begin(), g_heard.end(), [&](const auto &h) { return h.first == code; });
}

class EpgPrograms : public RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The start-up's key lock is not what these tests check: 500 ms instead of 8 s.
    configure("startup-key-lock-ms = 500\n");
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_heard.clear();
    }
    // The programmes lie within today's date both in UTC and at UTC+8, where some tests set
    // the box: near either midnight (0:00 and 16:00 UTC) the clock moves on to noon UTC.
    std::time_t now = std::time(nullptr);
    const int secondOfDay = static_cast<int>(now % 86400);
    const bool nearUtcMidnight = secondOfDay < 3 * 3600 || secondOfDay >= 21 * 3600;
    const bool nearZoneMidnight = secondOfDay >= 13 * 3600 && secondOfDay < 19 * 3600;
    if (nearUtcMidnight || nearZoneMidnight) {
      const int ahead = (12 * 3600 - secondOfDay + 86400) % 86400;
      sdk_testClock_advance(static_cast<int64_t>(ahead) * 1000);
      now += ahead;
    }
    plan_.now = now - now % 60;
    dir_ = fs::temp_directory_path() / ("dvbc-epg-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::vector<std::pair<int, std::string>> streams = {{259, makeStream("epg", description(plan_, twoStreams_))}};
    if (twoStreams_) streams.emplace_back(267, makeStream("epg602", secondDescription(plan_)));
    ASSERT_FALSE(HasFatalFailure());
    SdkModule clock{};
    clock.table = g_clock;
    ASSERT_EQ(sdk_registerModule("Dazuvuriv", &clock), 1);
    DvbEpg_install();
    ASSERT_NO_FATAL_FAILURE(beforeStart());
    ASSERT_NO_FATAL_FAILURE(startRealStack(streams, {.configuration = true, .parts = dvbsi_parts()}));
    locked([&] {
      module_ = static_cast<DvbShellModule *>(DVBSI_getHandle(15));
      g_relay = *module_;
      module_->proc = watch;
    });
    dvbcore_addListener(&kStartUpListener);
  }
  void TearDown() override {
    dvbcore_removeListener(&kStartUpListener);
    if (module_) locked([&] { *module_ = g_relay; });
    stopRealStack();
    afterStop();
    DvbEpg_uninstall();
    sdk_unregisterModule("Dazuvuriv");
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ShellTest::TearDown();
  }
  // The search saved as a page saves it; with the real user database installed, waits until
  // the current user's channels are on `streams` frequencies (channel-list command 32).
  void saveSearch(int streams) {
    DVBSI_save(1);
    ASSERT_TRUE(pollFor([streams] {
      uint32_t frequencies[8] = {};
      dvbcore_lock();
      const intptr_t n = DvbUser_invokeCtrl(nullptr, 23, 32, reinterpret_cast<intptr_t>(frequencies), 8);
      dvbcore_unlock();
      return n == streams;
    })) << "the saved search did not give the user's channels " << streams << " frequencies";
  }
  // A mode a page enters once the box has started: the start-up's end enters a mode of its
  // own, which would leave one entered before it (and a search or walk running in it).
  void enterPageMode(const char *name, int mode) {
    ASSERT_TRUE(pollFor([] { return heardCode(8280); })) << "the start-up did not end";
    ASSERT_GE(DVBSI_enterMode(name, 0), 0);
    ASSERT_TRUE(pollFor([mode] { return dvbcore_getModuleMode() == mode; }));
  }
  // Changes to the stream of `tsid` on `frequency` (BCD) as a channel change does: the SI
  // manager's next stream, then its tune; waits until it is the current one.
  void changeTo(uint16_t tsid, uint32_t frequency) {
    locked([&] {
      ASSERT_EQ(preChangeTS(si_, 8, tsid, frequency, 0), 0);
      DvbSiManager_doTune(si_, DvbTSManager_getDeliverySystem(static_cast<DvbTSManager *>(si_->nextTS)));
    });
    ASSERT_TRUE(pollFor([&] {
      uint16_t onid = 0, ts = 0;
      dvbcore_lock();
      if (si_->currentTS) DvbTSManager_getIds(static_cast<DvbTSManager *>(si_->currentTS), &onid, &ts);
      dvbcore_unlock();
      return ts == tsid;
    })) << "not changed to " << tsid;
  }
  // The stream file written from `description` under the test's folder.
  std::string makeStream(const std::string &name, const json &description) {
    const fs::path desc = dir_ / (name + ".json"), ts = dir_ / (name + ".ts");
    std::ofstream(desc) << description.dump();
    const std::string make = std::string(DVBCORE_TS_SECTIONS) + " --description '" + desc.string() + "' --out '" +
                             ts.string() + "' --sidecar '" + (dir_ / (name + "-sidecar.json")).string() + "'";
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    return ts.string();
  }
  // What a fixture puts in place before the core starts (the real user database, say), and
  // takes away after it stopped.
  virtual void beforeStart() {}
  virtual void afterStop() {}
  // The search, then the "EPG" mode acquiring the stream's P/F and schedule (waited for through
  // today's programmes of services 101 and 102 unless `today` is false).
  void acquire(bool today = true) {
    const DVBDelSys main{};
    ASSERT_EQ(DVBSI_postSearch(&main, 1, nullptr), 1);
    ASSERT_TRUE(pollFor([] { return heardCode(1052); })) << "the search did not end";
    locked([&] {
      DvbSiManager_processSearchResult(si_, 1);
      DvbSiManager_setProperty(si_, 562, 15);
    });
    ASSERT_GE(DVBSI_enterMode("EPG", 0), 0);
    ASSERT_TRUE(pollFor([] { return dvbcore_getModuleMode() == 1; }));
    locked([&] {
      DeliverySystem d = si_->currentDelivery;
      DvbSiManager_tune(si_, d.frequency, d.symbol_rate, d.modulation, nullptr);
    });
    // The guide plays 601, changed to as a channel change does (the search of two streams ends
    // on the other).
    if (twoStreams_) { ASSERT_NO_FATAL_FAILURE(changeTo(601, 0x02590000u)); }
    ASSERT_TRUE(pollFor([] { return heard(1035, 0xFFFF0000u | 601); })) << "no present/following";
    if (!today) return;
    // Schedule sections keep coming while the stream plays: the programmes are read once the
    // schedule of both services is in.
    const bool ready = pollFor([] {
      const DvbServiceRef s101{8, 601, 101, 0}, s102{8, 601, 102, 0};
      return DVBEPG_getPrograms(&s101, nullptr, 0) == 4 && DVBEPG_getPrograms(&s102, nullptr, 0) == 1;
    });
    ASSERT_TRUE(ready) << "no schedule";
  }
  // Then the NVOD screen's mode, which lists the stream carrying NVOD services, reports its
  // present/following complete and, once the stream is tuned, collects its schedules to the
  // walk's end.
  void acquireNvod(bool today = true) {
    ASSERT_NO_FATAL_FAILURE(acquire(today));
    ASSERT_NO_FATAL_FAILURE(enterPageMode("NVOD", 8));
    // The stream is tuned before 1053 is awaited: P/F completed more than 30 minutes of the box's
    // clock ago (or never, on a clock moved on to noon) count as expired, and the walk then
    // acquires them again from the tuned stream before it reports them complete.
    locked([&] {
      DeliverySystem d = si_->currentDelivery;
      DvbSiManager_tune(si_, d.frequency, d.symbol_rate, d.modulation, nullptr);
    });
    ASSERT_TRUE(pollFor([] { return heardCode(1053); })) << "no NVOD present/following";
    ASSERT_TRUE(pollFor([] { return heardCode(1072); })) << "the NVOD walk did not end";
    ASSERT_TRUE(pollFor([] {
      BrellianProgram programme{};
      programme.onid = 8, programme.tsid = 601, programme.serviceId = 103, programme.eventId = 3001;
      const DvbServiceRef nvod{8, 601, 103, 0};
      return DVBNVOD_getSchedules(&programme, nullptr, 0, 0) == 4 && DVBEPG_getProgramBases(&nvod, nullptr, 0) == 2;
    })) << "no copies";
  }
  static bool pollFor(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  Plan plan_{};
  // A fixture that sets it plays the two-stream network (601 at 259 MHz, 602 at 267 MHz).
  bool twoStreams_ = false;
  fs::path dir_;
  DvbShellModule *module_ = nullptr;
};

// An allocation over the event pool's budget with slot 80 of the "dvbcore" table replaced by
// `slot` (the pool's reclaim calls it first), then the real table put back: the allocation
// fails (nullptr is expected of it).
inline void reclaimThroughSlot80(int (*slot)(uintptr_t, uintptr_t, uintptr_t)) {
  std::vector<void *> table(DvbCoreInterface, DvbCoreInterface + DVBCORE_INTERFACE_SLOTS);
  table[80] = reinterpret_cast<void *>(slot);
  SdkModule hooked{};
  hooked.table = table.data();
  sdk_unregisterModule("dvbcore");
  ASSERT_EQ(sdk_registerModule("dvbcore", &hooked), 1);
  const long budget = sdk_memj_getBudget(DVBCORE_EVENT_POOL);
  EXPECT_EQ(dvbcore_event_malloc(static_cast<size_t>(budget) + 1, __FILE__, __LINE__), nullptr);
  sdk_unregisterModule("dvbcore");
  dvbcore_registerInterface();
}
// The real slot 80, for the hooks above to pass the reclaim on to.
inline int vacateThroughSlot80(uintptr_t a, uintptr_t b, uintptr_t c) {
  return reinterpret_cast<int (*)(uintptr_t, uintptr_t, uintptr_t)>(DvbCoreInterface[80])(a, b, c);
}

}  // namespace dvbtest

#endif  // DVBC_EPG_STREAM_ENV_H
