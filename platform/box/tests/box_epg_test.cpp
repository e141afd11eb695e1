// The EPG in the running box: a stream made at check time carries the EIT present/following
// and a day of schedule of a random number of services around the host's clock; the SI dump
// searches it into the box's record files, and a trusted page enters the "EPG" mode and plays
// the stream's TS. The box's EIT handle acquires the stream's tables and its SI manager tells
// the DVB module that present/following and then the schedule are ready.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "box_epg_stream.h"
#include "box_run_fixture.h"
#include "ts_sections/ts_check_network.h"
#include "xvfb_window.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <algorithm>
#include <cctype>
#include <vector>
#include <sstream>
#include <string>

using namespace std::chrono_literals;

namespace box_run {

namespace {

// The EPG stream of `services` programmes with an NVOD reference service (99) whose programme
// 9001 ("港口电影") is shown on the time-shifted services 97, 98 and 96, the copies started 70,
// 40 and 10 minutes before `now` and 90 minutes long.
nlohmann::json nvodStream(int services, std::time_t now) {
  nlohmann::json description = epgStream(services, now);
  nlohmann::json &tables = description["tables"];
  const std::time_t minute = now - now % 60;
  const auto copy = [&](int id, std::time_t start) {
    return nlohmann::json{{"event_id", id}, {"start", isoUtc(start)}, {"duration", 5400}, {"running_status", 4},
                          {"free_ca", false},
                          {"descriptors", {{{"type", "time_shifted_event"}, {"reference_service_id", 99},
                                            {"reference_event_id", 9001}}}}};
  };
  nlohmann::json reference = event(9001, minute - 4200, 5400, 1);
  // Named in the box's language; in another the core would name it with its default text.
  reference["descriptors"][0]["language"] = "chi";
  reference["descriptors"][0]["name"] = "港口电影";
  const auto pf = [&](int sid, nlohmann::json events) {
    tables.push_back({{"table", "eit_pf"}, {"service_id", sid}, {"ts_id", 601}, {"onid", 8},
                      {"section_per_event", true}, {"repeat_ms", 500}, {"events", events}});
    tables.push_back({{"table", "eit_schedule"}, {"table_id", "0x50"}, {"service_id", sid}, {"ts_id", 601},
                      {"onid", 8}, {"repeat_ms", 1000}, {"events", events}});
  };
  pf(99, {reference});
  const int shifted[3] = {97, 98, 96};
  for (int k = 0; k < 3; ++k) pf(shifted[k], {copy(shifted[k] * 10, minute - 4200 + 1800 * k)});
  // The time-shifted services have programmes of their own; all go into the check network's
  // PAT and SDT.
  for (int sid : shifted)
    tables.push_back({{"table", "pmt"}, {"pid", 5000 + sid}, {"program_number", sid}, {"pcr_pid", 256},
                      {"repeat_ms", 200}, {"streams", {{{"type", "0x02"}, {"pid", 256}}}}});
  for (nlohmann::json &t : tables) {
    if (t["table"] == "pat")
      for (int sid : shifted) t["programs"].push_back({{"number", sid}, {"pid", 5000 + sid}});
    if (t["table"] != "sdt") continue;
    nlohmann::json references = nlohmann::json::array();
    for (int sid : shifted) references.push_back({{"transport_stream_id", 601}, {"original_network_id", 8}, {"service_id", sid}});
    t["services"].push_back({{"service_id", 99}, {"eit_schedule", true}, {"eit_pf", true},
                             {"descriptors", {{{"type", "service"}, {"service_type", 4}, {"provider", "Check"}, {"name", "NVOD"}},
                                              {{"type", "nvod_reference"}, {"references", references}}}}});
    for (int sid : shifted)
      t["services"].push_back({{"service_id", sid}, {"eit_schedule", true}, {"eit_pf", true},
                               {"descriptors", {{{"type", "service"}, {"service_type", 5}, {"provider", "Check"},
                                                 {"name", "Copy " + std::to_string(sid)}}}}});
  }
  return description;
}

// The page's first step: the "EPG" mode, then the stream played with Media.av.
constexpr const char kTuningPage[] =
    "<html><body><script>var done = false;"
    "setInterval(function () { if (done || Tavrix.getFileContent('/step') != 'go') return; done = true;"
    " Tavrix.enterMode('EPG', 0); Media.av(2590000, 256, 257, 256); Tavrix.debug('EPG TUNED'); }, 100);"
    "</script></body></html>";

}  // namespace

// The box on a display with `services` programmes of the EPG stream searched into its record
// files and the trusted page `page` (its steps wait for the file "/step" to read "go"); once the
// start-up has ended the page is let go and has tuned the TS ("EPG TUNED"), and the present and
// following events are ready: where in the log that came, or npos when a step failed (recorded)
// or the engine did not start (*noEngine).
class BoxEpg : public BoxRun {
 protected:
  size_t startEpgPage(const std::string &display, int services, const std::string &page, bool *noEngine,
                      nlohmann::json (*streamOf)(int, std::time_t) = epgStream) {
    *noEngine = false;
    made_ = std::time(nullptr);
    searchedStream(streamOf(services, made_));
    EXPECT_TRUE(packUiImage(dir_ / "xbrowser.dat", {{"epg.htm", page}}));
    std::ofstream(dir_ / "config.ini") << "homepage = ui://epg.htm\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n"
                                          "external-config = /dvbsi-dump/dvb-conf.xml\ndebug-dvbcore-level = 7\n";
    env_ = {{"BOX_FS_ROOT", dir_.string()}};
    if (::testing::Test::HasFailure()) return std::string::npos;
    launch(display);
    if (!waitForLog("[main]McEventLoop_run start.", 120s)) return fail("the box did not start");
    if (log().find("[WEB] no display") != std::string::npos) {
      *noEngine = true;
      return std::string::npos;
    }
    if (!waitForLog("[dvbsi_timer_reset]--timerout = 20!!!", 120s)) return fail("no shell timer");
    if (!waitForKeysUnlocked()) return fail("the keys stayed locked");  // the page's steps come after the start-up's end
    std::ofstream(dir_ / "step.new") << "go";
    fs::rename(dir_ / "step.new", dir_ / "step");
    if (!waitForLog("Tavrix.debug(EPG TUNED)", 60s)) return fail("the page did not tune");
    const size_t tuned = log().find("Tavrix.debug(EPG TUNED)");
    EXPECT_TRUE(waitForLog("cmd=1035, param=0xffff0259 ", 120s, tuned)) << log().substr(tuned);
    return tuned;
  }
  // The stream of that description made as FS-ROOT/chan_259.ts, searched into the box's record
  // files and put on the file tuner at 259 MHz.
  void searchedStream(const nlohmann::json &streamDescription) {
    searchEpgStream(streamDescription, dir_ / "chan_259.ts", dir_, dir_);
    writeCableFileTuner(dir_, {{259, dir_ / "chan_259.ts"}});
  }
  // When the stream was made.
  std::time_t made_ = 0;

 private:
  size_t fail(const char *what) {
    ADD_FAILURE() << what << "\n" << log();
    return std::string::npos;
  }
};

// A page that enters the "EPG" mode and plays the stream with Media.av (which tunes the TS as
// a channel change does) has the box acquire its EIT: the SI manager passes on 1035 with
// 0xFFFF0000 | transport_stream_id (present/following ready) and then with the
// transport_stream_id (schedule ready), and the box stops clean.
TEST_F(BoxEpg, APageInTheEpgModeHasTheTunedStreamsEitAcquired) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::random_device seed;
  const int services = std::uniform_int_distribution<int>(2, 6)(seed);
  bool noEngine = false;
  const size_t tuned = startEpgPage(server.name(), services, kTuningPage, &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_NE(tuned, std::string::npos);
  ASSERT_TRUE(waitForLog("cmd=1035, param=0x259 ", 120s, tuned)) << log().substr(tuned);
  // The record's counts follow its schedule-ready message: two present/following events a service.
  const size_t ready = log().find("cmd=1035, param=0x259 ", tuned);
  EXPECT_TRUE(waitForLog("total schedule/PF number = 0/" + std::to_string(2 * services) + ".", 120s, ready))
      << log().substr(ready);
  EXPECT_EQ(log().find("The message of tune success is discard!!!!", tuned), std::string::npos);
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_NE(log().find("[MEMJ] 0 not free."), std::string::npos) << log();
  std::printf("%d services\n", services);
}

// Two readers of the acquired EIT on one box, once present/following is ready, one after the
// other on the same page:
// - the DVB page objects: the page reads DVB.services, each service's name and its present and
//   following programmes through the real engine and bridge. The services' names in their
//   languages are the SDT's and the first service's multilingual names; the programmes are the
//   stream's events: names, durations, the TS's ids, and dates and times at the box's zone
//   (UTC+8) as the host's clock gives them; isPresent follows the core's status and the
//   following programme is not on;
// - the programme guide global: then the page reads EPG.getAllPresentPrograms() and
//   EPG.getAllFollowingPrograms() (each service's present and following events, names and start
//   times at the box's zone), the search results before any search (an empty array across the
//   bridge), and moves the guide's start date from today to one day on, which the EPG store
//   keeps as the next day.
TEST_F(BoxEpg, APageReadsEachServicesProgrammesAndTheGuidesListsAndMovesItsStartDate) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const int services = 3;
  const std::string page = std::string(kTuningPage).replace(std::string(kTuningPage).find("</script>"), 0,
      "var shown = false, guided = false;"
      "setInterval(function () { if (shown || Tavrix.getFileContent('/step') != 'read') return;"
      " var l = DVB.services, out = [l.length];"
      " for (var i = 0; i < l.length; i++) { var s = l[i], p = s.presentProgram, f = s.followingProgram;"
      "  if (!p || !f) return;"
      "  out.push([s.serviceId, s.name, s.nameCHN, s.nameENG, s.languages.join(';'), s.provider, p.name, p.duration, f.name, p.isPresent === (p.status === 0 ? 1 : 0),"
      "   f.isPresent, p.date, p.startTime, f.startTime, f.endTime, p.ONId,"
      "   p.TSId].join(',')); }"
      " shown = true; Tavrix.debug('PROGRAMMES ' + out.join('|')); }, 200);"
      "function rows(list) { return list.map(function (p) { return [p.serviceId, p.name, p.startTime].join(','); })"
      " .sort().join(';'); }"
      "setInterval(function () { if (guided || !shown) return;"
      " var pp = EPG.getAllPresentPrograms(), fp = EPG.getAllFollowingPrograms();"
      " if (pp.length < 3 || fp.length < 3) return;"
      " var r = EPG.getSearchResult(); EPG.startDate = 0; var today = EPG.startDate; EPG.startDate = 1;"
      " guided = true; Tavrix.debug('GUIDE ' + rows(pp) + '|' + rows(fp) + '|' + Array.isArray(r) + ':' + r.length +"
      "  '|' + today + '>' + EPG.startDate + '|'); }, 200);");
  bool noEngine = false;
  const size_t tuned = startEpgPage(server.name(), services, page, &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_NE(tuned, std::string::npos);
  std::ofstream(dir_ / "step.new") << "read";
  fs::rename(dir_ / "step.new", dir_ / "step");
  // The events' times at the box's zone, UTC+8: the present began 30 minutes before the
  // stream's minute, the following starts 30 minutes after it and lasts an hour.
  const std::time_t minute = made_ - made_ % 60;
  const auto at8 = [](std::time_t t, const char *format) {
    t += 8 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, format, &tm);
    return std::string(out);
  };
  {
    SCOPED_TRACE("each service's present and following programmes through DVB.services");
    ASSERT_TRUE(waitForLog("Tavrix.debug(PROGRAMMES ", 60s, tuned)) << log().substr(tuned);
    const std::string text = log();
    const size_t at = text.find("Tavrix.debug(PROGRAMMES ", tuned);
    const std::string times = at8(minute - 1800, "%Y/%m/%d") + "," + at8(minute - 1800, "%H:%M:%S") + "," +
                              at8(minute + 1800, "%H:%M:%S") + "," + at8(minute + 5400, "%H:%M:%S");
    std::string expected = "Tavrix.debug(PROGRAMMES 3";
    for (int sid = 101; sid <= 103; ++sid) {
      const std::string id = std::to_string(sid);
      // Names: the first service's Chinese name is its 0x5D entry, the others' the SDT name of
      // the box's default language ("chi"); none has an English one. Languages: the 0x5D entries
      // in their order, else the default language.
      const std::string names = sid == 101 ? "Check 101,核对一台,,chi;fre" : "Check " + id + ",Check " + id + ",,chi";
      expected += "|" + id + "," + names + ",Check,Show " + id + "0,01:00:00,Show " + id + "1,true,0," + times + ",8,601";
    }
    EXPECT_EQ(text.substr(at, text.find(')', at) + 1 - at), expected + ")");
  }
  {
    SCOPED_TRACE("the guide's present and following lists and its start date");
    ASSERT_TRUE(waitForLog("Tavrix.debug(GUIDE ", 60s, tuned)) << log().substr(tuned);
    const std::string text = log();
    const size_t at = text.find("Tavrix.debug(GUIDE ", tuned);
    const std::string line = text.substr(at, text.find(')', at) + 1 - at);
    std::string present, following;
    for (int sid = 101; sid <= 103; ++sid) {
      const std::string id = std::to_string(sid);
      present += (sid > 101 ? ";" : "") + id + ",Show " + id + "0," + at8(minute - 1800, "%H:%M:%S");
      following += (sid > 101 ? ";" : "") + id + ",Show " + id + "1," + at8(minute + 1800, "%H:%M:%S");
    }
    const size_t dateAt = line.rfind('|', line.size() - 3) + 1;
    EXPECT_EQ(line.substr(0, dateAt), "Tavrix.debug(GUIDE " + present + "|" + following + "|true:0|") << line;
    // The store keeps the day after the box's today, in whatever digits it writes its dates.
    // (The box's wall clock runs from its start until a broadcast time sets it: today is the
    // box's.)
    int y0 = 0, m0 = 0, d0 = 0, y1 = 0, m1 = 0, d1 = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + dateAt, "%d/%d/%d>%d/%d/%d", &y0, &m0, &d0, &y1, &m1, &d1), 6) << line;
    const auto seconds = [](int y, int m, int d) {
      std::tm tm{};
      tm.tm_year = y - 1900;
      tm.tm_mon = m - 1;
      tm.tm_mday = d;
      return timegm(&tm);
    };
    EXPECT_EQ(seconds(y1, m1, d1) - seconds(y0, m0, d0), 86400) << line;
  }
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run

namespace box_run {

// The NVOD programmes in the running box: a page that enters the "NVOD" mode over a stream with
// an NVOD reference service reads EPG.NVODPrograms, the programme's name and its showings on the
// three time-shifted services, sorted by start, at the box's zone.
TEST_F(BoxEpg, AGuidePageListsAnNvodProgrammeWithItsThreeShowings) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string page = std::string(kTuningPage).replace(std::string(kTuningPage).find("</script>"), 0,
      "var step = 0;"
      "setInterval(function () { if (step == 2 || Tavrix.getFileContent('/step') != 'read') return;"
      " if (step == 0) { step = 1; Tavrix.enterMode('NVOD', 0); Media.av(2590000, 256, 257, 256); return; }"
      " var n = EPG.NVODPrograms; if (!n.length) return; var s = n[0].schedules; if (s.length < 3) return;"
      " step = 2; Tavrix.debug('NVOD ' + n.length + ',' + n[0].serviceId + ',' + n[0].programId + ',' + n[0].name + ','"
      "  + s.length + ',' + s.map(function (c) { return c.startTime + '-' + c.endTime; }).join(';')); }, 300);");
  bool noEngine = false;
  const size_t tuned = startEpgPage(server.name(), 1, page, &noEngine, nvodStream);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_NE(tuned, std::string::npos);
  std::ofstream(dir_ / "step.new") << "read";
  fs::rename(dir_ / "step.new", dir_ / "step");
  ASSERT_TRUE(waitForLog("Tavrix.debug(NVOD ", 90s, tuned)) << log().substr(tuned);
  const std::string text = log();
  const size_t at = text.find("Tavrix.debug(NVOD ", tuned);
  const std::time_t minute = made_ - made_ % 60;
  const auto at8 = [](std::time_t t) {
    t += 8 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%H:%M:%S", &tm);
    return std::string(out);
  };
  std::string showings;
  for (int k = 0; k < 3; ++k)
    showings += (k ? ";" : "") + at8(minute - 4200 + 1800 * k) + "-" + at8(minute - 4200 + 1800 * k + 5400);
  EXPECT_EQ(text.substr(at, text.find(')', at) + 1 - at), "Tavrix.debug(NVOD 1,99,9001,港口电影,3," + showings + ")");
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run

namespace box_run {

namespace {

// The box's default zone, UTC+8: the stream's TOT carries no offset, so the box keeps it.
constexpr std::time_t kBoxZone = 8 * 3600;

// The EPG stream of two services with two UTC days of schedule (one event per 3-hour segment
// from today's midnight on, so that the box's day is covered whatever the hour), the first
// service's event on now named with the word "Harbour", or its next one when the event on now
// began the box's day before (the box lists and searches its own day).
nlohmann::json bootStream(std::time_t now) {
  nlohmann::json description = epgStream(2, now);
  const std::time_t midnight = now - now % 86400;
  const std::time_t boxDay = (now + kBoxZone) / 86400 * 86400 - kBoxZone;  // the box's midnight, in UTC
  std::time_t harbour = midnight;
  while (harbour < boxDay || harbour + 10800 <= now) harbour += 10800;
  for (nlohmann::json &t : description["tables"]) {
    if (t["table"] != "eit_schedule") continue;
    const int sid = t["service_id"];
    nlohmann::json days = nlohmann::json::array();
    for (int segment = 0; segment < 16; ++segment) {
      const std::time_t start = midnight + segment * 10800;
      nlohmann::json e = event(sid * 100 + segment, start, 10800, 1);
      if (sid == 101 && start == harbour) e["descriptors"][0]["name"] = "Harbour Lights";
      days.push_back(e);
    }
    t["events"] = days;
  }
  return description;
}

// "YYYY/MM/DD HH:MM:SS" at the box's zone of the reference decoder's "YYYY-MM-DDTHH:MM:SS" (UTC).
std::string atBox(const std::string &iso) {
  std::tm tm{};
  strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  const std::time_t t = timegm(&tm) + kBoxZone;
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y/%m/%d %H:%M:%S", &tm);
  return out;
}

// What the page is to show, from the reference decoder's reading of the stream: the first
// service's preparation answer (1), its present and following programmes, its schedule events
// that start on the box's day, and the search results for "Harbour"; each programme as
// name@date time at the box's zone.
std::string expectedFromReference(const nlohmann::json &reference, std::time_t now) {
  const auto named = [](const nlohmann::json &e) {
    for (const nlohmann::json &d : e["descriptors"])
      if (d["tag"] == 0x4D) return d.value("name", std::string());
    return std::string();
  };
  std::vector<nlohmann::json> pf, schedule;
  std::set<int> seen;
  for (const nlohmann::json &t : reference["eit"]) {
    if (t["service_id"] != 101) continue;
    for (const nlohmann::json &e : t["events"]) {
      if (!seen.insert(e["event_id"].get<int>()).second) continue;
      (t["table_id"] == 0x4E ? pf : schedule).push_back(e);
    }
  }
  const auto byStart = [](const nlohmann::json &a, const nlohmann::json &b) { return a["start"] < b["start"]; };
  std::sort(pf.begin(), pf.end(), byStart);
  std::sort(schedule.begin(), schedule.end(), byStart);
  const auto shown = [&](const nlohmann::json &e) { return named(e) + "@" + atBox(e["start"]); };
  std::string text = "1|";
  for (size_t i = 0; i < pf.size() && i < 2; ++i) text += (i ? ";" : "") + shown(pf[i]);
  std::time_t today = now + kBoxZone;
  std::tm tm{};
  gmtime_r(&today, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y/%m/%d", &tm);
  std::string list, found;
  for (const nlohmann::json &e : schedule) {
    if (atBox(e["start"]).compare(0, 10, day) == 0) list += (list.empty() ? "" : ";") + shown(e);
    if (named(e).find("Harbour") != std::string::npos) found += (found.empty() ? "" : ";") + ("101:" + shown(e));
  }
  return text + "|" + list + "|" + found;
}

// The share of the screen's pixels that are green, from a dump of the X display's root window.
double greenShare(const fs::path &dir, const std::string &display) {
  const fs::path shot = dir / "shot.png", count = dir / "green.py";
  const std::string grab = "import -display '" + display + "' -window root '" + shot.string() + "' 2>/dev/null";
  if (std::system(grab.c_str()) != 0) return -1;
  std::ofstream(count) << "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                          "px = im.getdata()\ngreen = sum(1 for r, g, b in px if g > 0xC0 and r < 0x40 and b < 0x40)\n"
                          "print(green / float(len(px)))\n";
  const std::string command = std::string(BOX_PYTHON) + " '" + count.string() + "' '" + shot.string() + "' 2>/dev/null";
  FILE *p = popen(command.c_str(), "r");
  if (!p) return -1;
  double share = -1;
  if (std::fscanf(p, "%lf", &share) != 1) share = -1;
  pclose(p);
  return share;
}

}  // namespace

// The boot tasks at power-on over a stream made at check time: a start-up record on 259 MHz
// wanting the EIT has the start-up run tune there; the TDT or the TOT task, whichever gets its
// table first, sets the clock (1012), and the boot EIT task adds its present/following and
// schedule filters and reports the EIT search's start (1069) and end (1068) before the
// start-up ends. Then a page, without any tune, enters the "EPG" mode and reads the first
// service's readiness, present and following programmes and schedule, enters the
// "searchProgram" mode and searches the programmes by a word: all answered from what the boot
// task filed (no 1035 from the broadcast before), and compared with what the reference
// decoder reads from the same stream, passed in the page's URL. The page turns green only when
// everything matches; most of the screen is green, and the box stops clean.
TEST_F(BoxEpg, AtPowerOnTheBootTasksCollectTheEitThatAPageShowsAndSearches) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::time_t made = std::time(nullptr);
  ASSERT_NO_FATAL_FAILURE(searchedStream(bootStream(made)));
  ASSERT_FALSE(HasFailure());
  const std::string dump = std::string(BOX_TS_REFERENCE_DUMP) + " '" + (dir_ / "chan_259.ts").string() + "' > '" +
                           (dir_ / "reference.json").string() + "'";
  ASSERT_EQ(std::system(dump.c_str()), 0) << dump;
  const std::string want = expectedFromReference(nlohmann::json::parse(readFile(dir_ / "reference.json")), made);
  ASSERT_NE(want.find("Harbour Lights"), std::string::npos) << want;
  // The dump's configuration, the packed one, holds the start-up record on 259 MHz.
  const std::string conf = readFile(dir_ / "dvbsi-dump" / "dvb-conf.xml");
  const size_t record = conf.find("<EITDelivery>");
  ASSERT_NE(conf.find("<startUpOption>"), std::string::npos) << conf;
  ASSERT_NE(record, std::string::npos) << conf;
  EXPECT_LT(conf.find("<frequency>259M,6.875M,64QAM</frequency>", record), conf.find("</EITDelivery>", record)) << conf;
  const std::string page =
      "<html><body style='margin:0'><script>"
      "var want = decodeURIComponent(location.search.substring(1)), step = 0, tries = 0, got = [];"
      "function shown(p) { return p ? p.name + '@' + p.date + ' ' + p.startTime : '-'; }"
      "setInterval(function () { if (Tavrix.getFileContent('/step') != 'go') return;"
      " if (step == 0) { Tavrix.enterMode('EPG', 0); step = 1; return; }"
      " if (step == 1) { var s = DVB.services[0]; got.push(s.preparePrograms());"
      "  got.push(shown(s.presentProgram) + ';' + shown(s.followingProgram));"
      "  var l = s.programs, names = []; for (var i = 0; l && i < l.length; i++) names.push(shown(l[i]));"
      "  got.push(names.join(';')); Tavrix.enterMode('searchProgram', 0); step = 2; return; }"
      " if (step == 2) { EPG.searchProgramsByName('Harbour'); step = 3; return; }"
      " var r = EPG.getSearchResult(); if (step == 3 && r.length == 0 && ++tries < 150) return;"
      " if (step != 3) return; step = 4; var found = [];"
      " for (var k = 0; k < r.length; k++) found.push(r[k].serviceId + ':' + shown(r[k]));"
      " got.push(found.join(';')); var text = got.join('|');"
      " document.body.style.background = text == want ? '#00ff00' : '#ff0000';"
      " Tavrix.debug('BOOT EPG ' + (text == want ? 'match ' : 'differs ') + text); }, 200);"
      "</script></body></html>";
  ASSERT_TRUE(packUiImage(dir_ / "xbrowser.dat", {{"epg.htm", page}}));
  std::string query;
  for (unsigned char c : want) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    query += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  std::ofstream(dir_ / "config.ini") << "homepage = ui://epg.htm?" << query
                                     << "\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n"
                                        "debug-dvbcore-level = 7\nexternal-config = /dvbsi-dump/dvb-conf.xml\n";
  env_ = {{"BOX_FS_ROOT", dir_.string()}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!", 120s)) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForKeysUnlocked());
  std::ofstream(dir_ / "step.new") << "go";
  fs::rename(dir_ / "step.new", dir_ / "step");
  ASSERT_TRUE(waitForLog("Tavrix.debug(BOOT EPG ", 60s)) << log();
  const std::string text = log();
  const size_t shown = text.find("Tavrix.debug(BOOT EPG ");
  const std::string line = text.substr(shown, text.find(')', shown) + 1 - shown);
  EXPECT_EQ(line, "Tavrix.debug(BOOT EPG match " + want + ")");
  // The page has painted its colour by the next frames.
  double share = -1;
  for (int i = 0; i < 20 && share < 0.5; ++i) {
    std::this_thread::sleep_for(250ms);
    share = greenShare(dir_, server.name());
  }
  EXPECT_GT(share, 0.5) << "the page did not turn green";
  EXPECT_EQ(stop(SIGTERM), 0);
  expectInOrder(text, {"[DVBCORE][EPG][STARTUP EIT] DvbEitStartupMgr_init", "[STARTUP][MGR] keys locked",
                       "cmd=1069, param=0xffff0000 ", "[DVBCORE][EPG][STARTUP EIT] addFilter pid=0x12,table_id=0x4e",
                       "[DVBCORE][EPG][STARTUP EIT] addFilter pid=0x12,table_id=0x50", "cmd=1068, param=0xffff0000 ",
                       "[STARTUP][MGR] send  Start Up end!", "Tavrix.debug(BOOT EPG "});
  const bool tdt = text.find("[STARTUP][TDT][TDT ready] set system time now!!") != std::string::npos;
  const bool tot = text.find("[STARTUP][TOT] time=") != std::string::npos;
  EXPECT_TRUE(tdt || tot) << text;
  EXPECT_NE(text.find("cmd=1012, "), std::string::npos);
  EXPECT_EQ(text.find("start-up manager absent"), std::string::npos);
  EXPECT_EQ(text.rfind("cmd=1035", shown), std::string::npos) << "nothing acquired from the broadcast before the page";
  std::printf("the clock set by the %s task; %s; green %.2f\n", tdt ? "TDT" : "TOT", line.c_str(), share);
}

}  // namespace box_run
