// The user page objects from a trusted page in the running box: after the automatic search of
// the file tuner's two streams and its save, the page reads the user database through "users"
// (the users, the current user's name and channels), and the order, alarm and application
// manager objects; an untrusted http page on loopback sees none of them.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "box_run_fixture.h"
#include "ts_sections/ts_check_network.h"
#include "xvfb_window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

namespace {

const char kUserPage[] =
    "<html><body><script>"
    "var phase = 0, waited = 0;"
    "function report(polls) { try { reportUsers(polls); } catch (e) { Tavrix.debug('USERS FAILED ' + e); } }"
    // Once the saved search's channels are in the current user's list (read every 100 ms, 3 s at most).
    "function reportUsers(polls) {"
    "  var u = users.currentUser, list = u.channels.getAVList(), parts = [];"
    "  if ((!list.length || list.length < DVB.services.length) && polls < 30) {"
    "    setTimeout(function () { report(polls + 1); }, 100); return; }"
    "  for (var i = 0; i < list.length; i++) parts.push(list[i].userChannel + ':' + list[i].name);"
    "  var names = [];"
    "  for (var i = 0; i < DVB.services.length; i++) names.push(DVB.services[i].name);"
    "  var a = new Alarm(); users.save();"
    "  Tavrix.debug('USERS ' + [users.length, u.name, parts.join(','), names.join(','), typeof u.password,"
    "    String(a.id), appManager.bootTimeout, APPManager.bootTimeout].join('|'));"
    "}"
    "document.onsystemevent = function (e) {"
    "  if (e.keyCode == 8010 && phase == 1) { phase = 2; DVB.SI.save(); setTimeout(function () { report(0); }, 100); }"
    "  return 0; };"
    "function start() {"
    "  if (DVB.SI.currentDelivery === undefined && waited < 200) { waited++; setTimeout(start, 100); return; }"
    "  phase = 1; Tavrix.debug('SEARCH STARTED ' + String(DVB.SI.startSearch()));"
    "}"
    "Tavrix.debug('USER PAGE READY'); start();"
    "</script></body></html>";

// The first file named `name` under `root`, or an empty path.
fs::path findFile(const fs::path &root, const char *name) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename() == name) return it->path();
  return {};
}


std::string utcText(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

// One programme (service 101 "Order check") of TS 601 on 259 MHz whose EIT present/following
// has "Now on" (begun 30 minutes before `now`'s minute, an hour long) and "Next up" (starting
// 30 minutes after that minute, 45 minutes long).
nlohmann::json orderStream(std::time_t now) {
  const std::time_t minute = now - now % 60;
  const auto event = [](int id, std::time_t start, int seconds, int running, const char *name) {
    return nlohmann::json{{"event_id", id}, {"start", utcText(start)}, {"duration", seconds}, {"running_status", running},
                          {"free_ca", false},
                          {"descriptors", {{{"type", "short_event"}, {"language", "eng"}, {"name", name}, {"text", name}}}}};
  };
  nlohmann::json programs = {{{"number", 0}, {"pid", 16}}, {{"number", 101}, {"pid", 4096}}};
  nlohmann::json tables = {
      {{"table", "pmt"}, {"pid", 4096}, {"program_number", 101}, {"pcr_pid", 256}, {"repeat_ms", 200},
       {"streams", {{{"type", "0x02"}, {"pid", 256}}, {{"type", "0x03"}, {"pid", 257}}}}},
      {{"table", "eit_pf"}, {"service_id", 101}, {"ts_id", 601}, {"onid", 8}, {"section_per_event", true}, {"repeat_ms", 500},
       {"events", {event(1010, minute - 1800, 3600, 4, "Now on"), event(1011, minute + 1800, 2700, 1, "Next up")}}}};
  const nlohmann::json sdt = {{{"service_id", 101}, {"eit_schedule", false}, {"eit_pf", true},
                               {"descriptors", {{{"type", "service"}, {"service_type", 1}, {"provider", "Check"},
                                                 {"name", "Order check"}}}}}};
  ts_appendCheckNetwork(tables, programs, sdt, utcText(now));
  ts_appendSearchEnds(tables);  // the search before the box ends at once
  return {{"stream", {{"duration_s", 20}, {"muxrate", 2000000}, {"video", "mpeg2video"}, {"audio", "mp2"}}},
          {"replace", {0, 4096, 17}}, {"tables", tables}};
}

// Once the following programme is known (the page tunes the TS in the "EPG" mode), the page
// makes an order of it.
const char kOrderPage[] =
    "<html><body><script>var tuned = false, done = false;"
    "setInterval(function () { if (done) return;"
    " if (!tuned) { if (Tavrix.getFileContent('/step') != 'go') return; tuned = true;"
    "  Tavrix.enterMode('EPG', 0); Media.av(2590000, 256, 257, 256); Tavrix.debug('ORDER PAGE TUNED'); return; }"
    " var s = DVB.services[0], f = s && s.followingProgram; if (!f) return; done = true;"
    " try { var o = new Order(f);"
    "  var os = users.currentUser.orders, added = os.add(o);"
    "  Tavrix.debug('ORDERED ' + [f.name, f.startTime, f.duration, o.startTime, o.duration].join('|'));"
    "  Tavrix.debug('ORDER ADDED ' + [added, os.length, os.getAt(0) && os.getAt(0).programName].join('|'));"
    " } catch (e) { Tavrix.debug('ORDERED FAILED ' + e); } }, 200);"
    "</script></body></html>";

}  // namespace

TEST_F(BoxRun, APageReadsTheUserDatabaseAndTheSearchedChannelsThroughUsers) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::vector<fs::path> files;
  ASSERT_NO_FATAL_FAILURE(writeNitWalk(dir_, &files));
  const fs::path site = writeSite({{"main.htm", kUserPage}, {"event.htm", "<html><body></body></html>"}});
  env_ = {{"BOX_FS_ROOT", dir_.string()}};
  if (!launchWithTrustedFrames(server.name(), site / "main.htm", site / "event.htm",
                               "debug-dvbcore-level = 7\ndebug-dvbjsi-level = 7\nexternal-config = /dvb-conf.xml\n"))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(USER PAGE READY)", 120s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(SEARCH STARTED null)", 60s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(USERS ", 240s)) << log();
  const std::string text = log();
  const size_t at = text.find("Tavrix.debug(USERS ");
  const std::string line = text.substr(at, text.find(')', at) + 1 - at);
  // The page saved the users: the user database as the box wrote it.
  fs::path userFile;
  EXPECT_TRUE(waitUntil([&] { return !(userFile = findFile(dir_, "dvb_user")).empty(); }, 60s)) << line;
  EXPECT_EQ(stop(SIGTERM), 0);
  ASSERT_FALSE(userFile.empty()) << "no dvb_user under " << dir_ << "\n" << line;
  const fs::path tool = fs::path(BOX_STORAGE_TOOL).parent_path().parent_path() / "dvbfiles" / "dvb_user.py";
  const nlohmann::json db =
      nlohmann::json::parse(runTool(std::string(BOX_PYTHON) + " '" + tool.string() + "' '" + userFile.string() + "'"));
  ASSERT_TRUE(db.contains("users")) << db.dump();
  std::string current;
  for (const auto &user : db["users"])
    if (user.value("active", 0) == 3) current = user["record"].value("name", "");  // the current user's state
  // The count and current user are the database's; the current user's channels are the two
  // searched services numbered 1 and 2 in search order under their SDT names; the password
  // never reaches a page; a new alarm has no record; the boot timeout is the 40 s default.
  const std::string names = line.substr(0, line.size() - 1);
  std::vector<std::string> fields;
  for (size_t from = std::string("Tavrix.debug(USERS ").size(), bar; ; from = bar + 1) {
    bar = names.find('|', from);
    fields.push_back(names.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
  }
  std::printf("%s\n", line.c_str());
  ASSERT_EQ(fields.size(), 8u) << line;
  EXPECT_EQ(fields[0], std::to_string(db["users"].size())) << db.dump();
  EXPECT_EQ(fields[1], current) << db.dump();
  std::string expected;
  {
    std::vector<std::string> services;
    for (size_t from = 0, comma; ; from = comma + 1) {
      comma = fields[3].find(',', from);
      services.push_back(fields[3].substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
    }
    ASSERT_EQ(services.size(), 2u) << line;
    expected = "1:" + services[0] + ",2:" + services[1];
  }
  EXPECT_EQ(fields[2], expected) << line;
  EXPECT_EQ(fields.at(4), "undefined");
  EXPECT_EQ(fields.at(5), "undefined");
  EXPECT_EQ(fields.at(6), "40000");
  EXPECT_EQ(fields.at(7), "40000");
}

// An order made of a service's following programme from the EIT takes the event's start
// (date and time at the box's zone) and duration (in seconds), and orders.add puts it in the
// current user's list once the clock is set.
TEST_F(BoxRun, AnOrderOfTheFollowingProgrammeTakesTheEventsStartAndDurationAndJoinsTheUsersOrders) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path stream = dir_ / "chan_259.ts", description = dir_ / "chan_259.json";
  const std::time_t made = std::time(nullptr);
  std::ofstream(description) << orderStream(made).dump();
  const std::string make = std::string(BOX_TS_SECTIONS) + " --description '" + description.string() + "' --out '" +
                           stream.string() + "' --sidecar '" + (dir_ / "sidecar.json").string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  // The check reads no time from the dump: it need not wait for a TOT with an offset.
  const std::string search = std::string(BOX_DVBSI_DUMP) + " --time-wait-ms 0 --fs-root '" + dir_.string() + "' '" +
                             stream.string() + "' > '" + (dir_ / "search.json").string() + "' 2> '" +
                             (dir_ / "search.log").string() + "'";
  ASSERT_EQ(std::system(search.c_str()), 0) << readFile(dir_ / "search.log");
  writeCableFileTuner(dir_, {{259, stream}});
  ASSERT_TRUE(packUiImage(dir_ / "xbrowser.dat", {{"order.htm", kOrderPage}}));
  std::ofstream(dir_ / "config.ini") << "homepage = ui://order.htm\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n"
                                        "external-config = /dvbsi-dump/dvb-conf.xml\ndebug-dvbcore-level = 7\n";
  env_ = {{"BOX_FS_ROOT", dir_.string()}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.", 120s)) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!", 120s)) << log();
  ASSERT_TRUE(waitForKeysUnlocked()) << log();
  std::ofstream(dir_ / "step.new") << "go";
  fs::rename(dir_ / "step.new", dir_ / "step");
  ASSERT_TRUE(waitForLog("Tavrix.debug(ORDER PAGE TUNED)", 60s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(ORDERED ", 120s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(ORDER ADDED ", 20s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  // The clock set from the stream's TDT at power-on, the order enters the user's list.
  const size_t added = text.find("Tavrix.debug(ORDER ADDED ");
  EXPECT_EQ(text.substr(added, text.find(')', added) + 1 - added), "Tavrix.debug(ORDER ADDED 1|1|Next up)");
  const size_t at = text.find("Tavrix.debug(ORDERED ");
  const std::string line = text.substr(at, text.find(')', at) + 1 - at);
  std::printf("%s\n", line.c_str());
  // The following event starts 30 minutes after the stream's minute, at the box's zone (UTC+8).
  std::time_t start = made - made % 60 + 1800 + 8 * 3600;
  std::tm tm{};
  gmtime_r(&start, &tm);
  char clock[16], day[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
  std::strftime(day, sizeof day, "%Y%m%d", &tm);
  EXPECT_EQ(line, std::string("Tavrix.debug(ORDERED Next up|") + clock + "|00:45:00|" + day + "&" + clock + "|2700)");
}

// An untrusted http page on loopback sees none of the user objects. The page reports by loading
// seen.htm with what it saw in the query.
TEST_F(BoxRun, AnHttpPageOnLoopbackSeesNoUserObjects) {
  const fs::path site = writeSite(
      {{"user.htm", "<html><body><script>"
                    "location.href = 'seen.htm?' + encodeURIComponent(['seen', typeof users, typeof User, typeof Order,"
                    " typeof appManager, typeof APPManager, typeof Alarm, 'users' in window, 'User' in window].join('|'));"
                    "</script></body></html>"},
       {"seen.htm", "<html><body>seen</body></html>"}});
  LoopbackPython python(kFolderServer, site.string());
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  std::ofstream(dir_ / "config.ini") << "homepage = http://127.0.0.1:" << python.port << "/user.htm\n"
                                     << "debug-webclient-level = 10\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("seen.htm?seen%7Cundefined%7Cundefined%7Cundefined%7Cundefined%7Cundefined%7Cundefined%7Cfalse%7Cfalse",
                         120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
