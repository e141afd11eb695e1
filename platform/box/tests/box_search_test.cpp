// Channel searches in the running box over the file tuner: the PSI road to PSI ready, automatic
// searches and the walk along a NIT, compared with the reference decoder's reading of the files,
// saved searches after a restart, the saves after each kind of end, manual and full-band
// searches, and a failed search.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

// The PSI road through the running box: a stream made by ffmpeg plays on the box's file tuner
// at 259 MHz; a preloaded stand-in for the search makes its TS current and tunes it through the
// box's "PSI" device. The lock comes back through the box's relay and DVB message module, the PAT, PMTs and SDT through the box's section ring, and the box's SI manager reports
// PSI ready with the stream's transport_stream_id; the SI dump of the running box holds the
// stream's programmes and services, and everything goes at the stop.
TEST_F(BoxRun, AStreamOnTheFileTunerReachesPsiReadyThroughTheBox) {
  const fs::path stream = dir_ / "chan_259.ts";
  const std::string command =
      std::string(BOX_FFMPEG) +
      " -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=48000 -t 3"
      " -map 0:v -map 1:a -map 1:a -c:v mpeg2video -c:a mp2 -threads 1"
      " -program program_num=1:title=Picture:st=0:st=1 -program program_num=2:title=Sound:st=2"
      " -metadata:p:0 service_provider=Maker -metadata:p:1 service_provider=Maker"
      " -mpegts_transport_stream_id 601 -mpegts_original_network_id 8" + kTimedMuxRate +
      " -f mpegts '" + stream.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_NO_FATAL_FAILURE(addTimeTables(stream));
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\n";
  writeCableFileTuner259(dir_, stream);
  const fs::path dump = dir_ / "dump.json";
  env_ = {{"LD_PRELOAD", BOX_PSI_DRIVER}, {"BOX_PSI_TRIGGER", (dir_ / "go").string()}, {"BOX_PSI_DUMP", dump.string()},
          {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[PSIDRIVER] done", 120s, &text));
  expectInOrder(text, {"[PSIDRIVER] tuned 259 MHz", "[RAZEVA][DVBMESSAGE] STANDBY slot 14 with 1\n",
                       "[RAZEVA][DVBMESSAGE] send page event 8001 (0)\n", "[PSIDRIVER] done"});
  expectInOrder(text, {"[PSIDRIVER] tuned 259 MHz", "[dvbcore]DEV FILTER ++ [PAT]", "[PSIDRIVER] PSI ready, transport_stream_id 601\n",
                       "[PSIDRIVER] done", "[MEMJ] 0 not free.", "[DVB][SI] DVBSI_finalize done"});
  // A module finds a service of the stream through "dvbcore" slot 3 by its triplet.
  expectInOrder(text, {"[PSIDRIVER] PSI ready", "[PSIDRIVER] slot 3 (8, 601, 2): 8/601/2 'Sound'\n",
                       "[PSIDRIVER] done"});
  // The dump of the running box: the PAT of the TS and the services with their SDT names.
  const auto si = nlohmann::json::parse(readFile(dump), nullptr, false);
  ASSERT_FALSE(si.is_discarded()) << readFile(dump);
  ASSERT_EQ(si["pat"].size(), 1u) << si.dump();
  EXPECT_EQ(si["pat"][0]["transport_stream_id"], 601);
  std::vector<int> programs;
  for (const auto &p : si["pat"][0]["programs"]) programs.push_back(p["program_number"].get<int>());
  EXPECT_EQ(programs, (std::vector<int>{1, 2})) << si.dump();
  std::map<int, std::string> names;
  for (const auto &s : si["services"]) {
    names[s["service_id"].get<int>()] = s["name"].get<std::string>();
    EXPECT_EQ(s["provider"], "Maker");
  }
  EXPECT_EQ(names, (std::map<int, std::string>{{1, "Picture"}, {2, "Sound"}})) << si.dump();
}

// A channel search in the running box: a preloaded module asks for an automatic search from
// the main delivery (259 MHz in dvb-conf.xml) as a page's DVB object does; the box's search
// manager tunes 259 MHz on the file tuner at the first tick, the lock comes back through the
// relay, the PAT, PMT and SDT through the section ring, the walk ends, and the result (1052
// with 1, search finished) reaches the DVB message module and the keys are released; the SI
// dump then holds the stream's programme and service. Everything goes at the stop.
TEST_F(BoxRun, AnAutomaticSearchOnTheFileTunerFinishesWithItsServices) {
  ASSERT_NO_FATAL_FAILURE(pictureOn259());
  const fs::path dump = dir_ / "dump.json";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_DUMP", dump.string()}, {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 120s, &text));
  expectInOrder(text, {"[SEARCHDRIVER] search 0x1 on 0 MHz posted 1\n", "[SEARCHDRIVER] done"});
  // The user database prepares for the search (no absent seam on the way).
  EXPECT_EQ(text.find("[DVB][GLUE] DvbUserManager_invokeCtrl absent"), std::string::npos);
  expectInOrder(text, {"[SEARCHDRIVER] search 0x1 on 0 MHz asked\n",
                       "cmd=1040, param=0x1", "cmd=1051, param=0x0", "[SEARCHDRIVER] tune next 0x2590000\n",
                       "[dvbcore]DEV FILTER ++ [PAT]", "[RAZEVA][DVBMESSAGE] send page event 8001 (0)\n",
                       "cmd=1008, param=0x259", "[SEARCHDRIVER] search finished with 1\n", "cmd=1040, param=0x0", "[SEARCHDRIVER] done", "[MEMJ] 0 not free.",
                       "[DVB][SI] DVBSI_finalize done"});
  const auto si = nlohmann::json::parse(readFile(dump), nullptr, false);
  ASSERT_FALSE(si.is_discarded()) << readFile(dump);
  ASSERT_EQ(si["pat"].size(), 1u) << si.dump();
  EXPECT_EQ(si["pat"][0]["transport_stream_id"], 601);
  // The programme's service (its SDT name comes once the table reception control switches the
  // SDT on during a search).
  ASSERT_EQ(si["services"].size(), 1u) << si.dump();
  EXPECT_EQ(si["services"][0]["service_id"], 1);
  EXPECT_EQ(si["engine"]["search"]["result"], 1) << si["engine"].dump();
}

namespace {

// A box on the file tuner with `ts` at 259 MHz and a dvb-conf.xml of the operator `op` whose
// default search and monitor deliveries check `tables` (the elements, e.g. "<TDT>check</TDT>")
// with the remind times `remind` (e.g. "<TDT>2</TDT>"). The start-up of operator teak reads
// the operator's OCT (table 0x80 on PID 0x21) for the VOD data and waits 8 s for it when the
// stream lacks it: the switch streams of teak's tests carry one (vod_259.json's).
void monitoredBox(const fs::path &dir, const fs::path &ts, const std::string &tables, const std::string &remind,
                  const std::string &op = "tavrix") {
  const fs::path stream = dir / "chan_259.ts";
  fs::copy_file(ts, stream);
  std::ofstream(dir / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                       "debug-unitetime-level = 7\nexternal-config = /dvb-conf.xml\n";
  writeCableFileTuner(dir, {{259, stream}});
  std::ofstream(dir / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                         "<system><operator>" << op << "</operator></system>\n"
                                         "<dvbNetwork><networkType>cable</networkType><searchDelivery>"
                                         "<defaultSearchDelivery>" << tables << "</defaultSearchDelivery>"
                                         "</searchDelivery><monitorTable><remindTimes>" << remind << "</remindTimes>"
                                         "<defaultDelivery>" << tables << "</defaultDelivery>"
                                         "</monitorTable></dvbNetwork>\n</configuration>\n";
}

}  // namespace

// The NIT monitor in the running box: an automatic search over a stream whose NIT (network
// 0x2001) is at version 1 for 8 s and at version 2 after that stores version 1; the DVB message
// module enables the monitors at the search's end and the NIT monitor, armed on the tuned TS,
// reports the unchanged table (1037 with 0). The driver asks the manager to start the NIT
// monitor again every half second, as the DVB module does: once the stream's NIT moved on,
// each installation reports the change (1037 with 1, page event 8041) until the two remind
// times of dvb-conf.xml are used up, and the monitor then stays silent.
TEST_F(BoxRun, TheNitMonitorReportsTheNitsVersionAgainstTheSearchAtMostItsRemindTimes) {
  monitoredBox(dir_, BOX_NIT_SWITCH_TS, "<NITActual>check</NITActual>", "<NITActual>2</NITActual>");
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_FS_ROOT", dir_.string()}, {"BOX_SEARCH_NIT_CHANGES", "2"}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 180s, &text));
  expectInOrder(text, {"[DVBCORE][DVBMONITOR]: table registered: 'NIT'", "[SEARCHDRIVER] search finished with 1\n",
                       "[DVBCORE][DVBMONITOR][NIT] monitor_flag = (1) remind_times = (2) check = (1) result = 'monitor active'",
                       "[SEARCHDRIVER] nit version report 0\n", "[SEARCHDRIVER] nit version report 1\n",
                       "[RAZEVA][DVBMESSAGE] send page event 8041 (0)\n", "[SEARCHDRIVER] nit version report 1\n",
                       "[SEARCHDRIVER] nit changes seen 2\n", "[SEARCHDRIVER] done"});
  size_t changes = 0;
  for (size_t at = text.find("cmd=1037, param=0x1"); at != std::string::npos; at = text.find("cmd=1037, param=0x1", at + 1))
    ++changes;
  EXPECT_EQ(changes, 2u) << "reports of a change: the remind times";
}

// The time monitors in the running box: after a search the DVB module enables the monitors,
// and the TDT and TOT monitors, armed on the tuned TS (both tables checked in dvb-conf.xml),
// each send the broadcast time once as 1012: the TDT without a local offset, the TOT with its
// -05:30 as -19800 s. The driver keeps the box up until both monitors handed their time over
// (a second handover waits for the monitors' interval of minutes).
TEST_F(BoxRun, TheTimeMonitorsSendTheBroadcastTimeAndTheTotsOffset) {
  monitoredBox(dir_, BOX_TIME_259_TS, "<TDT>check</TDT><TOT>check</TOT>", "<TDT>2</TDT><TOT>2</TOT>");
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_FS_ROOT", dir_.string()}, {"BOX_SEARCH_NIT_CHANGES", "1000"}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 180s, &text, false,
                                    {"[DVBCORE][DVBMONITOR][TDT] time=2026/12/19 12:00:00",
                                     "[DVBCORE][DVBMONITOR][TOT] time=2026/12/19 12:00:00   localTimeOffset=-19800",
                                     "[unitetime] ut_set_timezone, timezone=-19800"}));
  expectInOrder(text, {"[DVBCORE][DVBMONITOR]: table registered: 'TDT'", "[SEARCHDRIVER] search finished with 1\n",
                       "[DVBCORE][DVBMONITOR][TDT] monitor_flag = (1) remind_times = (2) check = (1) result = 'monitor active'",
                       "[DVBCORE][DVBMONITOR][TDT ready] set system time now!!",
                       "[DVBCORE][DVBMONITOR][TDT] time=2026/12/19 12:00:00", "[SEARCHDRIVER] done"});
  expectInOrder(text, {"[DVBCORE][DVBMONITOR]: table registered: 'TOT'",
                       "[DVBCORE][DVBMONITOR][TOT] monitor_flag = (1) remind_times = (2) check = (1) result = 'monitor active'",
                       "[DVBCORE][DVBMONITOR][TOT] time=2026/12/19 12:00:00   localTimeOffset=-19800",
                       "[SEARCHDRIVER] done"});
  // The DVB message module sets the box clock from each as the monitor hands it over, and the
  // TOT's offset as the time zone; the monitors hand it over after the start-up, so no page
  // hears 8080 from them (the boot time tasks' 8080 comes while the start-up runs).
  const char *clockSet = "[unitetime] ut_set_utc_time, 2026-12-19 12:00:00";
  expectInOrder(text, {"[DVBCORE][DVBMONITOR][TDT] monitor_flag = (1)", clockSet,
                       "[DVBCORE][DVBMONITOR][TDT ready] set system time now!!"});
  expectInOrder(text, {"[DVBCORE][DVBMONITOR][TOT] monitor_flag = (1)", clockSet,
                       "[unitetime] ut_set_timezone, timezone=-19800",
                       "[DVBCORE][DVBMONITOR][TOT] time=2026/12/19 12:00:00"});
  const size_t startUpEnd = text.find("[STARTUP][MGR] send  Start Up end!");
  ASSERT_NE(startUpEnd, std::string::npos);
  EXPECT_EQ(text.find("send page event 8080", startUpEnd), std::string::npos);
}

// The TDT monitor's remind times in the running box (2 in dvb-conf.xml) are counted per
// frequency: after an automatic search on 259 MHz the TDT monitor is armed there and sets the
// time once; the driver tells the monitors every half second that half an hour has passed, so
// the TDT filter, taken down for its interval of minutes, is installed again and sets the time a
// second time, and then stays off on 259 MHz. A manual search on 267 MHz (the same stream)
// gives that frequency its own two. Each of the driver's waits ends 1.5 s (three asks, three
// half hours) after the second time was set on its frequency, or after its 24 asks: the filter,
// were it installed a third time, would be at the next ask, and the stream's TDT (every 100 ms)
// would set the time at once.
TEST_F(BoxRun, TheTdtMonitorSetsTheTimeAtMostItsRemindTimesOnEachFrequency) {
  monitoredBox(dir_, BOX_TIME_259_TS, "<TDT>check</TDT>", "<TDT>2</TDT>");
  fs::copy_file(BOX_TIME_259_TS, dir_ / "chan_267.ts");
  writeCableFileTuner(dir_, {{259, dir_ / "chan_259.ts"}, {267, dir_ / "chan_267.ts"}});
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_FS_ROOT", dir_.string()}, {"BOX_SEARCH_PLAN", "1:0,wait:24,2:267,wait:24"},
          {"BOX_SEARCH_PASS_MS", "1800000"}};
  const char *set = "[DVBCORE][DVBMONITOR][TDT ready] set system time now!!";
  const fs::path leave = dir_ / "leave";
  env_["BOX_SEARCH_LEAVE"] = leave.string();
  launch();
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
  ASSERT_TRUE(waitForKeysUnlocked()) << log();
  std::ofstream(dir_ / "go") << "now";
  // Not asserted: without the two lines the wait ends after its asks and the checks below tell.
  const auto leaveAfterTwoSets = [&](const std::string &after) {
    const bool seen = waitUntil([&] {
      const std::string now = log();
      size_t from = now.find(after);
      return from != std::string::npos && (from = now.find(set, from)) != std::string::npos &&
             now.find(set, from + 1) != std::string::npos;
    }, 120s);
    if (!seen) return;
    std::this_thread::sleep_for(1500ms);
    std::ofstream(leave) << "now";
  };
  leaveAfterTwoSets("[SEARCHDRIVER] search finished with 1\n");
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] search 0x2 on 267 MHz asked\n", 120s)) << log();
  leaveAfterTwoSets("[SEARCHDRIVER] search finished with 3\n");
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] done", 240s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  expectInOrder(text, {"[DVBCORE][DVBMONITOR]: table registered: 'TDT'", "[SEARCHDRIVER] search finished with 1\n",
                       "[DVBCORE][DVBMONITOR][TDT] monitor_flag = (1) remind_times = (2) check = (1) result = 'monitor active'",
                       set, set, "[SEARCHDRIVER] waited\n", "[SEARCHDRIVER] search 0x2 on 267 MHz asked\n",
                       "[SEARCHDRIVER] tune next 0x2670000\n", "[SEARCHDRIVER] search finished with 3\n",
                       "[DVBCORE][DVBMONITOR][TDT] monitor_flag = (1) remind_times = (2) check = (1) result = 'monitor active'",
                       set, set, "[SEARCHDRIVER] waited\n", "[SEARCHDRIVER] done"});
  auto count = [&](const char *needle, size_t from, size_t to) {
    size_t n = 0;
    for (size_t at = text.find(needle, from); at < to; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  // Each frequency: two installations of the TDT filter, each setting the time once; none
  // after them through the rest of the 24 asks.
  const char *install = "[DVBCORE][DVBMONITOR] addFilter pid = 0x14, table_id= 0x70";
  // Counted from the first search's end, where the monitor is armed: the boot's own time task
  // may read the TDT (and log the same line) before it, depending on how soon the stream comes.
  const size_t first = text.find("[SEARCHDRIVER] search finished with 1\n");
  const size_t second = text.find("[SEARCHDRIVER] search 0x2 on 267 MHz asked\n");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_EQ(count(set, first, second), 2u) << "259 MHz: its two remind times";
  EXPECT_EQ(count(install, first, second), 2u) << "259 MHz: the filter stays off after them";
  EXPECT_EQ(count(set, second, std::string::npos), 2u) << "267 MHz: its own two";
  EXPECT_EQ(count(install, second, std::string::npos), 2u) << "267 MHz: its own two";
}

// The PAT and PMT monitors in the running box follow the playing programme (operator teak,
// 58): after a search on a stream whose PAT moves programme 1's PMT from PID 0x1000 to 0x1100
// 5 s in (the search and the play take about 1 s of that), the driver plays the programme as
// a page does (the PMT monitor on 0x1000) and the monitors start again on the frequency, the
// PAT monitor now watching. The stream plays from the boot, whose tasks tune its frequency,
// and the start-up's end comes after a time of its own: a manual search on 251 MHz, where the
// tuner has no stream, goes first, so the automatic search's tune starts the stream again and
// its switches count from that search. The PAT monitor moves the service to the new PID, tells
// the pages of the new PAT version (1037 with 1, page event 8041) and restarts the PMT monitor
// on 0x1100, whose PMT there, at a new version, goes to the PMT manager. When the PAT then
// names PID 0x1FFF (3 s later), the service keeps 0x1100 and the pages hear 8313 with 1, once
// for that PAT version. The driver's wait after the play ends 3 s after the pages heard 8313
// (30 repeats of that PAT), or after its 40 asks.
TEST_F(BoxRun, ThePatMonitorMovesThePlayingProgrammeToItsNewPmtPid) {
  monitoredBox(dir_, BOX_PAT_SWITCH_TS, "<PAT>check</PAT>", "<PAT>3</PAT>", "teak");
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_FS_ROOT", dir_.string()}, {"BOX_SEARCH_PLAN", "2:251,1:0,play:1,wait:40"},
          {"BOX_SEARCH_PASS_MS", "1800000"}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 180s, &text, false,
                                    {"[RAZEVA][DVBMESSAGE] send page event 8313 (1)\n"}, 3s));
  expectInOrder(text, {"[DVBCORE][DVBMONITOR]: table registered: 'PAT'", "[SEARCHDRIVER] search finished with 1\n",
                       "[SEARCHDRIVER] playing service 0x1, PMT PID 0x1000\n",
                       "[DVBCORE][DVBMONITOR][PAT] monitor_flag = (1)",
                       "[DVBCORE][DVBMONITOR][PAT] programme 0x1: PMT PID 0x1000 -> 0x1100",
                       "cmd=1037, param=0x1", "[RAZEVA][DVBMESSAGE] send page event 8041 (1)\n",
                       "[DVBCORE][DVBMONITOR] addFilter pid = 0x1100, table_id= 0x2",
                       "[DVBCORE][MANUALSEARCH][PMT] update of program 0x1, CRC 0x8150afc9",
                       "[DVBCORE][DVBMONITOR][PMT] service 0x1 now plays",
                       "[DVBCORE][DVBMONITOR][PAT] programme 0x1: PMT PID 0x1fff is out of range, 0x1100 kept",
                       "cmd=8313, param=0x1", "[RAZEVA][DVBMESSAGE] send page event 8313 (1)\n",
                       "[SEARCHDRIVER] done"});
  // The PAT naming 0x1FFF repeats every 100 ms for 3 s; the pages hear it once for its version
  // (twice should the stream come round to it again before the end).
  size_t told = 0;
  for (size_t at = text.find("cmd=8313, param=0x1"); at != std::string::npos; at = text.find("cmd=8313, param=0x1", at + 1))
    ++told;
  EXPECT_GE(told, 1u);
  EXPECT_LE(told, 2u);
}

// The SDT monitor in the running box, for an operator (teak, 58) that follows its services'
// names: after a search the DVB module enables the monitors, the SDT monitor is armed on the
// tuned TS, and when the stream's SDT renames the service 5 s in, the monitor renames the
// service's record and the DVB message module tells the pages of the update (page event 8313).
// A manual search on 251 MHz (no stream there) goes first, so that the automatic search's
// tune starts the stream, which plays from the boot, again: the rename counts from that
// search, whatever the length of the start-up before it. The driver stays until the pages
// were told of the update.
TEST_F(BoxRun, TheSdtMonitorRenamesAServiceWhenTheStreamsSdtDoes) {
  monitoredBox(dir_, BOX_SDT_SWITCH_TS, "<NITActual>check</NITActual>", "<NITActual>2</NITActual>", "teak");
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_FS_ROOT", dir_.string()}, {"BOX_SEARCH_PLAN", "2:251,1:0"}, {"BOX_SEARCH_NIT_CHANGES", "1000"}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(
      runDriver("[SEARCHDRIVER] done", 180s, &text, false, {"[RAZEVA][DVBMESSAGE] send page event 8313 (0)\n"}));
  expectInOrder(text, {"[DVBCORE][DVBMONITOR]: table registered: 'SDT'", "[SEARCHDRIVER] search finished with 1\n",
                       "[DVBCORE][DVBMONITOR][SDT] monitor_flag = (1)",
                       "[DVBCORE][DVBMONITOR][SERVICE][NAME] update: name=\"Sports\"", "cmd=8313, param=0x0",
                       "[RAZEVA][DVBMESSAGE] send page event 8313 (0)\n", "[SEARCHDRIVER] done"});
}

// The BAT monitor in the running box (operator teak, 58): the search stores the BAT's version
// 1; the BAT monitor, armed on the tuned TS after the search, hears the unchanged table, and
// once the stream's BAT moves to version 2 it checks the current stream's service list: with
// no service playing it reports the new version once as 1037 with 4, not with every section.
// The search goes at once, while the stream (which plays from the box's start) is at version 1.
// The driver stays until 3 s after the report (15 more sections of version 2), or its 60 asks.
TEST_F(BoxRun, TheBatMonitorReportsANewBatVersionOfTheCurrentStream) {
  // The monitor's filter lasts the BAT's time-out: the box's own, to see version 2 come.
  shortTableTimeouts_ = false;
  monitoredBox(dir_, BOX_BAT_SWITCH_TS, "<BAT>check</BAT>", "<BAT>2</BAT>", "teak");
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_FS_ROOT", dir_.string()}, {"BOX_SEARCH_NIT_CHANGES", "1000"}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 180s, &text, true, {"cmd=1037, param=0x4"}, 3s));
  expectInOrder(text, {"[DVBCORE][DVBMONITOR]: table registered: 'BAT'", "[SEARCHDRIVER] search finished with 1\n",
                       "[DVBCORE][MANUALSEARCH][DVB MONITOR]BAT] monitor_flag = (1)",
                       "[DVBCORE][MANUALSEARCH][DVB MONITOR]BAT  version updated now/old = 0x2/0x1", "cmd=1037, param=0x4",
                       "[SEARCHDRIVER] done"});
  size_t reports = 0;
  for (size_t at = text.find("cmd=1037, param=0x4"); at != std::string::npos; at = text.find("cmd=1037, param=0x4", at + 1))
    ++reports;
  // Every section of version 2 differs from the searched version; each version is told once
  // (the stream starts again with version 1 after 14 s, told while the filter is still up).
  EXPECT_GE(reports, 1u);
  EXPECT_LE(reports, 2u);
}

// What a search found survives a restart of the box: the search's result is saved as a page's
// data save does (the four record files in the box's file area), and the next box, which asks
// for no search and tunes nothing, has the TS and its service back from the files at its start.
TEST_F(BoxRun, ASavedSearchIsBackAfterARestartWithoutATune) {
  ASSERT_NO_FATAL_FAILURE(pictureOn259());
  const fs::path dump = dir_ / "dump.json";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_DUMP", dump.string()}, {"BOX_FS_ROOT", dir_.string()}, {"BOX_SEARCH_SAVE", "1"}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 120s, &text));
  expectInOrder(text, {"[SEARCHDRIVER] search finished with 1\n", "[SEARCHDRIVER] saved 1 1 ",
                       "[SEARCHDRIVER] done"});
  const auto searched = nlohmann::json::parse(readFile(dump), nullptr, false);
  ASSERT_FALSE(searched.is_discarded());
  ASSERT_EQ(searched["services"].size(), 1u) << searched.dump();
  for (const char *name : {"dvb_service", "dvb_delivery", "dvb_network"})
    EXPECT_TRUE(fs::exists(dir_ / "c/ffs/base" / name)) << name;

  fs::remove(dump);
  fs::remove(dir_ / "go");
  fs::remove(dir_ / "debug.log");
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_DUMP", dump.string()}, {"BOX_FS_ROOT", dir_.string()}, {"BOX_SEARCH_PLAN", "none"},
          {"BOX_SEARCH_EPG", "1"}};
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 120s, &text));
  EXPECT_EQ(text.find("[SEARCHDRIVER] tune next"), std::string::npos) << "nothing is tuned";
  // The EPG support slots of the "dvbcore" table: the box clock's time zone, and the DVB
  // message module's pinyin spelling of 中央电视台.
  int zone = -1, clockZone = -2;
  const size_t epg = text.find("[SEARCHDRIVER] epg: time zone ");
  ASSERT_NE(epg, std::string::npos) << text;
  ASSERT_EQ(std::sscanf(text.c_str() + epg, "[SEARCHDRIVER] epg: time zone %d (clock %d)", &zone, &clockZone), 2);
  EXPECT_EQ(zone, clockZone);
  EXPECT_NE(text.find("pinyin 24 'zhong yang dian shi tai '", epg), std::string::npos) << text.substr(epg, 120);
  expectInOrder(text, {"[NIT] setup for talble_id=0x40", "(1 deliveries, 1 services)", "[SEARCHDRIVER] done"});
  const auto restored = nlohmann::json::parse(readFile(dump), nullptr, false);
  ASSERT_FALSE(restored.is_discarded());
  ASSERT_EQ(restored["services"].size(), 1u) << restored.dump();
  EXPECT_EQ(restored["services"][0]["service_id"], searched["services"][0]["service_id"]);
  EXPECT_EQ(restored["services"][0]["name"], searched["services"][0]["name"]);
  EXPECT_EQ(restored["services"][0]["pmt_pid"], searched["services"][0]["pmt_pid"]);
}

// An automatic search in the running box along the deliveries a NIT announces: chan_259.ts
// carries a NIT listing 259, 267 and 275 MHz, chan_267.ts is a second stream and 275 MHz has no
// file. The search tunes 259 at the first tick, walks to 267 and 275, one a tick, and finishes
// with 1; the SI dump then holds both TS with their programmes, the network with them and the
// bouquets of the BAT that chan_259.ts carries (the search delivery asks for the BAT).
TEST_F(BoxRun, AnAutomaticSearchWalksTheDeliveriesItsNitAnnounces) {
  std::vector<fs::path> files;
  ASSERT_NO_FATAL_FAILURE(writeNitWalk(dir_, &files));
  // The search asks for the BAT on its deliveries; 267 MHz has none, so its BAT gives up after
  // the shortest time-out.
  std::ofstream(dir_ / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                          "<system><operator>tavrix</operator></system>\n"
                                          "<dvbNetwork><networkType>cable</networkType><searchDelivery>"
                                          "<tableTimeout><BATTimeout>1000ms</BATTimeout></tableTimeout>"
                                          "<defaultSearchDelivery><BAT>check</BAT></defaultSearchDelivery>"
                                          "</searchDelivery></dvbNetwork>\n</configuration>\n";
  const fs::path dump = dir_ / "dump.json";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_DUMP", dump.string()}, {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 180s, &text));
  expectInOrder(text, {"[SEARCHDRIVER] search 0x1 on 0 MHz posted 1\n", "[SEARCHDRIVER] done"});
  expectInOrder(text, {"[SEARCHDRIVER] search 0x1 on 0 MHz asked\n", "cmd=1040, param=0x1", "cmd=1051, param=0x0",
                       "[SEARCHDRIVER] tune next 0x2590000\n", "[SEARCHDRIVER] tune next 0x2670000\n",
                       "[SEARCHDRIVER] tune next 0x2750000\n", "[SEARCHDRIVER] search finished with 1\n",
                       "[SEARCHDRIVER] done", "[MEMJ] 0 not free.", "[DVB][SI] DVBSI_finalize done"});
  const auto si = nlohmann::json::parse(readFile(dump), nullptr, false);
  ASSERT_FALSE(si.is_discarded()) << readFile(dump);
  std::vector<int> ids;
  for (const auto &p : si["pat"]) ids.push_back(p["transport_stream_id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{1, 2})) << si.dump();
  ASSERT_EQ(si["network"].size(), 1u) << si.dump();
  EXPECT_EQ(si["network"][0]["network_id"], 0x2001);
  // The TS of 275 MHz, which could not be tuned, went with the walk's absent TS.
  std::vector<int> streams;
  for (const auto &t : si["network"][0]["transport_streams"]) streams.push_back(t["transport_stream_id"].get<int>());
  EXPECT_EQ(streams, (std::vector<int>{1, 2})) << si.dump();
  // PATs, PMTs, SDT services and the NIT as the reference decoder reads them from the files.
  std::vector<nlohmann::json> references;
  for (const fs::path &f : files) {
    references.push_back(referenceDump(f));
    ASSERT_FALSE(references.back().is_discarded()) << f;
  }
  EXPECT_EQ(searchKeys(si), referenceOfSearch(references, {0x02590000, 0x02670000}))
      << "box: " << searchKeys(si).dump() << "\nreference: " << referenceOfSearch(references, {0x02590000, 0x02670000}).dump();
  // The shell's lists, rebuilt on 1052, answer the DVB queries with the SI engine's values.
  const auto &shell = si["engine"]["shell"];
  ASSERT_EQ(shell["services"].size(), si["services"].size()) << shell.dump();
  for (size_t i = 0; i < si["services"].size(); ++i) {
    EXPECT_EQ(shell["services"][i]["service_id"], si["services"][i]["service_id"]) << shell.dump();
    EXPECT_EQ(shell["services"][i]["name"], si["services"][i]["name"]) << shell.dump();
    EXPECT_EQ(shell["services"][i]["pmt_pid"], si["services"][i]["pmt_pid"]) << shell.dump();
  }
  std::vector<int> frequencies;
  for (const auto &d : shell["stream_deliveries"]) frequencies.push_back(d["frequency"].get<int>());
  EXPECT_EQ(frequencies, (std::vector<int>{2590000, 2670000})) << shell.dump();
  bool named = false;
  for (const auto &n : shell["networks"]) named = named || (n["network_id"] == 0x2001 && n["name"] == "Cable Net");
  EXPECT_TRUE(named) << shell.dump();
  EXPECT_EQ(shell["current_network"], 0x2001) << shell.dump();
  // The BAT of the main frequency, read during the search: both bouquets by id with their
  // names (the "chi" multilingual name over the plain one) and service references.
  const auto bouquets = nlohmann::json::parse(R"([
      {"bouquet_id": 24577, "name": "Films",
       "services": [{"original_network_id": 65281, "transport_stream_id": 1, "service_id": 1}]},
      {"bouquet_id": 24578, "name": "Nachrichten",
       "services": [{"original_network_id": 65281, "transport_stream_id": 2, "service_id": 1}]}])");
  EXPECT_EQ(si["bouquets"], bouquets) << si.dump();
  // The shell's bouquet list and DVBSI_getBouquetIds answer the same two bouquets.
  nlohmann::json shellBouquets = nlohmann::json::array();
  for (const auto &b : bouquets) shellBouquets.push_back({{"bouquet_id", b["bouquet_id"]}, {"name", b["name"]}});
  EXPECT_EQ(shell["bouquets"], shellBouquets) << shell.dump();
}

// A search's end reaches a page: the automatic search of the NIT walk above in a box with a
// trusted page listening for system events. The DVB message module takes the result (1052 with
// 1), rebuilds its lists and sends page event 8010, which the page gets as "systemevent" 8010
// with parameter 0; the module's own counts (the services and networks other modules read from
// it) are the SI dump's, and the module made its play manager.
TEST_F(BoxRun, AFinishedSearchReachesThePageAsSystemEvent8010WithTheModulesListsRebuilt) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::vector<fs::path> files;
  ASSERT_NO_FATAL_FAILURE(writeNitWalk(dir_, &files));
  const fs::path site = writeDvbEventSite();
  const fs::path dump = dir_ / "dump.json";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_DUMP", dump.string()}, {"BOX_FS_ROOT", dir_.string()}};
  if (!launchWithTrustedFrames(server.name(), site / "main.htm", site / "event.htm",
                               "debug-dvbcore-level = 7\nexternal-config = /dvb-conf.xml\n"))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(DVB PAGE READY)", 120s)) << log();
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
  std::ofstream(dir_ / "go") << "now";
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] done", 180s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(DVB EVENT 8010,0)", 60s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  expectInOrder(text, {"[SEARCHDRIVER] search finished with 1\n", "[RAZEVA][DVBMESSAGE] send page event 8010 (0)\n",
                       "Tavrix.debug(DVB EVENT 8010,0)", "[DVB][SI] DVBSI_finalize done"});
  const auto si = nlohmann::json::parse(readFile(dump), nullptr, false);
  ASSERT_FALSE(si.is_discarded()) << readFile(dump);
  ASSERT_EQ(si["services"].size(), 2u) << si.dump();
  ASSERT_EQ(si["network"].size(), 1u) << si.dump();
  EXPECT_NE(text.find("[SEARCHDRIVER] module lists: 2 services, 1 networks, play manager yes\n"), std::string::npos) << text;
}

// The page's decision on the backup after each kind of end, in the running box over the files
// of the NIT walk, by the SI dumps taken before each search, once it ended and after the save:
// a finished search keeps its result whatever the save type (3 here, with the warning); a
// stopped search restored (3) gives back the state before it; a failed automatic search on
// 275 MHz restored (3) does too; another one updated (2) keeps the TS it did not see, with the
// network the failed search had (none); another one dropped (1) keeps the failed search's state.
TEST_F(BoxRun, TheSavesAfterAFinishedAStoppedAndFailedSearchesByTheSiDumps) {
  std::vector<fs::path> files;
  ASSERT_NO_FATAL_FAILURE(writeNitWalk(dir_, &files));
  const fs::path dumps = dir_ / "dumps";
  fs::create_directories(dumps);
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_PLAN", "1:0/3,1:0/3,stop,1:275/3,1:275/2,1:275/1"}, {"BOX_SEARCH_DUMPS", dumps.string()},
          {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 240s, &text));
  expectInOrder(text, {"[SEARCHDRIVER] search finished with 1\n",
                       "you should invoke interface 'DVB.SI.save()'", "[SEARCHDRIVER] save 3 sent -1\n",
                       "[SEARCHDRIVER] search stopped\n", "Restore backup Data", "[SEARCHDRIVER] save 3 sent 6\n",
                       "[SEARCHDRIVER] search finished with 2\n", "Restore backup Data", "[SEARCHDRIVER] save 3 sent 6\n",
                       "[SEARCHDRIVER] search finished with 2\n", "Update backup Data", "[SEARCHDRIVER] save 2 sent 5\n",
                       "[SEARCHDRIVER] search finished with 2\n", "[SEARCHDRIVER] save 1 sent 5\n",
                       "[SEARCHDRIVER] done", "[MEMJ] 0 not free.", "[DVB][SI] DVBSI_finalize done"});
  auto read = [&](int step, const char *moment) {
    const auto j = nlohmann::json::parse(readFile(dumps / (std::to_string(step) + "-" + moment + ".json")), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << step << moment;
    return j;
  };
  auto tsIds = [](const nlohmann::json &dump) {
    std::vector<int> ids;
    for (const auto &p : dump["pat"]) ids.push_back(p["transport_stream_id"].get<int>());
    return ids;
  };
  auto backup = [](const nlohmann::json &dump) { return dump["engine"]["nit"]["backup"]; };
  const std::vector<int> both{1, 2};
  // 1: finished. The backup (of an empty box) is held until the save drops it; the result stays.
  EXPECT_TRUE(tsIds(read(1, "before")).empty());
  const auto found = read(1, "after");
  EXPECT_EQ(tsIds(found), both);
  EXPECT_FALSE(backup(found).is_null());
  const auto kept = read(1, "processed");
  EXPECT_EQ(searchKeys(kept), searchKeys(found));
  EXPECT_TRUE(backup(kept).is_null());
  EXPECT_EQ(kept["engine"]["search"]["state"], 0);
  // 2: stopped at its first tune, then restored: the state before it, nothing held.
  EXPECT_EQ(searchKeys(read(2, "before")), searchKeys(kept));
  const auto stopped = read(2, "after");
  EXPECT_EQ(stopped["engine"]["search"]["state"], 4);
  EXPECT_EQ(backup(stopped)["streams"], 2) << backup(stopped).dump();
  EXPECT_EQ(searchKeys(read(2, "processed")), searchKeys(kept));
  EXPECT_TRUE(backup(read(2, "processed")).is_null());
  // 3: failed on 275 MHz (no file), then restored.
  const auto failed = read(3, "after");
  EXPECT_EQ(failed["engine"]["search"]["state"], 3);
  EXPECT_TRUE(tsIds(failed).empty()) << failed.dump();
  EXPECT_EQ(backup(failed)["streams"], 2);
  EXPECT_EQ(searchKeys(read(3, "processed")), searchKeys(kept));
  // 4: failed, then updated: the old TS come back beside the (empty) result, with its network.
  EXPECT_TRUE(tsIds(read(4, "after")).empty());
  const auto updated = read(4, "processed");
  EXPECT_EQ(updated["pat"], kept["pat"]);
  EXPECT_EQ(updated["services"], kept["services"]);
  EXPECT_TRUE(updated["network"].empty()) << updated["network"].dump();
  EXPECT_TRUE(backup(updated).is_null());
  // 5: failed, then dropped: the failed search's (empty) state stays.
  EXPECT_EQ(tsIds(read(5, "before")), both);
  EXPECT_TRUE(tsIds(read(5, "processed")).empty());
  EXPECT_TRUE(backup(read(5, "processed")).is_null());
  EXPECT_EQ(read(5, "processed")["engine"]["search"]["state"], 0);
}

// Searches in the running box over a file tuner with chan_259.ts and chan_267.ts and no file
// for 275 MHz, as a page's DVB object asks for them one after the other (the backup dropped by
// a save after each): manual on 267 (3), hidden manual on 267 (11), manual on 275 (4), hidden
// manual on 275 (12); a full-band search over a configured band of 259 to 275 MHz in steps of
// 8 MHz tunes the three frequencies in order.
TEST_F(BoxRun, ManualAndFullBandSearchesOnTheFileTuner) {
  std::vector<fs::path> streams;
  ASSERT_NO_FATAL_FAILURE(writeMpeg2Streams(dir_, {259, 267}, &streams, [](int mhz) {
    return " -mpegts_transport_stream_id " + std::to_string(mhz + 342);
  }));
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\n";
  // The ffmpeg streams carry none of the tables of these time-outs: each search of a stream
  // waits them out.
  std::ofstream(dir_ / "dvb-conf.xml")
      << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n<system><operator>tavrix</operator></system>\n"
         "<dvbNetwork><networkType>cable</networkType><searchDelivery><tableTimeout><CATTimeout>1000ms</CATTimeout>"
         "<BATTimeout>1000ms</BATTimeout><NITActualTimeout>1000ms</NITActualTimeout><SDTOtherTimeout>1000ms"
         "</SDTOtherTimeout><TDTTimeout>1000ms</TDTTimeout><TOTTimeout>1000ms</TOTTimeout></tableTimeout>"
         "<fullSearchDelivery><frequencyBand>"
         "<beginFrequency>259M</beginFrequency><endFrequency>275M</endFrequency><step>80000</step>"
         "</frequencyBand></fullSearchDelivery></searchDelivery></dvbNetwork>\n</configuration>\n";
  writeCableFileTuner(dir_, {{259, streams[0]}, {267, streams[1]}});
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_PLAN", "2:267,0x1002:267,2:275,0x1002:275,3:0"}, {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 180s, &text));
  expectInOrder(text, {"[SEARCHDRIVER] search 0x2 on 267 MHz posted 1\n", "[SEARCHDRIVER] search 0x1002 on 267 MHz posted 1\n",
                       "[SEARCHDRIVER] search 0x2 on 275 MHz posted 1\n", "[SEARCHDRIVER] search 0x1002 on 275 MHz posted 1\n",
                       "[SEARCHDRIVER] search 0x3 on 0 MHz posted 1\n", "[SEARCHDRIVER] done"});
  expectInOrder(text, {"[SEARCHDRIVER] search 0x2 on 267 MHz asked\n", "[SEARCHDRIVER] tune next 0x2670000\n",
                       "[SEARCHDRIVER] search finished with 3\n",
                       "[SEARCHDRIVER] search 0x1002 on 267 MHz asked\n", "[SEARCHDRIVER] search finished with 11\n",
                       "[SEARCHDRIVER] search 0x2 on 275 MHz asked\n", "[SEARCHDRIVER] tune next 0x2750000\n",
                       "[SEARCHDRIVER] search finished with 4\n",
                       "[SEARCHDRIVER] search 0x1002 on 275 MHz asked\n", "[SEARCHDRIVER] search finished with 12\n",
                       "[SEARCHDRIVER] search 0x3 on 0 MHz asked\n", "[SEARCHDRIVER] tune next 0x2590000\n",
                       "[SEARCHDRIVER] tune next 0x2670000\n", "[SEARCHDRIVER] tune next 0x2750000\n",
                       "[SEARCHDRIVER] search finished with 1\n", "[SEARCHDRIVER] done", "[MEMJ] 0 not free.",
                       "[DVB][SI] DVBSI_finalize done"});
}

// A failed automatic search in the running box: operator 1 and no file on the tuner at all.
// The walk from the main frequency (259 MHz) fails and is tried again on 267 and 275 MHz; then
// 8042 and the result 2 (search failed). A second search of the same kind is stopped at its
// first tune: the keys are released (1040 with 0) and no result is sent.
TEST_F(BoxRun, AFailedAutomaticSearchTriesTwoMoreMainFrequenciesAndAStopEndsAnother) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\n";
  writeCableFileTuner259(dir_, dir_ / "no-such-file.ts");
  std::ofstream(dir_ / "dvb-conf.xml")
      << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n<system><operator>acacia</operator></system>\n"
         "<dvbNetwork><networkType>cable</networkType></dvbNetwork>\n</configuration>\n";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_PLAN", "1:0,1:0,stop"}, {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 180s, &text));
  expectInOrder(text, {"[SEARCHDRIVER] search 0x1 on 0 MHz posted 1\n", "[SEARCHDRIVER] search 0x1 on 0 MHz posted 1\n",
                       "[SEARCHDRIVER] done"});
  expectInOrder(text, {"[SEARCHDRIVER] search 0x1 on 0 MHz asked\n", "[SEARCHDRIVER] tune next 0x2590000\n",
                       "[SEARCHDRIVER] tune next 0x2670000\n", "[SEARCHDRIVER] tune next 0x2750000\n",
                       "[SEARCHDRIVER] no further main frequency\n", "[SEARCHDRIVER] search finished with 2\n",
                       "[SEARCHDRIVER] search 0x1 on 0 MHz asked\n", "[SEARCHDRIVER] tune next 0x2590000\n",
                       "stop search!-------\n", "[SEARCHDRIVER] search stopped\n", "[SEARCHDRIVER] done",
                       "[MEMJ] 0 not free.", "[DVB][SI] DVBSI_finalize done"});
  EXPECT_EQ(text.find("[SEARCHDRIVER] search finished with", text.find("[SEARCHDRIVER] search stopped")),
            std::string::npos);
}

}  // namespace box_run

namespace box_run {

// The DVB page objects over a searched stream in the running box: a search of the file tuner's
// 259 MHz stream is saved, and the next box, on a display with a trusted page, has its service
// back from the files: the page reads DVB.services and the service's record members through
// the real engine and bridge, against what ffmpeg wrote (service 1 "Picture" of "Maker", PMT
// PID 0x1000, video and PCR PID 0x100) and the delivery the search found; DVB.getService finds
// the service by its ids, and its presentProgram is undefined (the stream has no EIT). The list
// reads null past its count and by its leading number for a name, refuses the box's built-ins,
// and a service the main frame keeps with Tavrix.setGlobalVar is that service in the event frame.
TEST_F(BoxRun, APageReadsTheSavedSearchsServicesThroughTheDvbObjects) {
  ASSERT_NO_FATAL_FAILURE(pictureOn259());
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_DUMP", (dir_ / "dump.json").string()}, {"BOX_FS_ROOT", dir_.string()},
          {"BOX_SEARCH_SAVE", "1"}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SEARCHDRIVER] done", 120s, &text));
  ASSERT_NE(text.find("[SEARCHDRIVER] saved 1 1 "), std::string::npos) << text;
  fs::remove(dir_ / "debug.log");

  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "dvb.htm")
      << "<html><body><script>"
         "function show() {"
         "  var l = DVB.services;"
         "  if (l.length === 0) { setTimeout(show, 200); return; }"
         "  var s = l[0], g = DVB.getService(s.ONId, s.TSId, s.serviceId);"
         "  Tavrix.debug('SERVICES ' + [l.length, s.name, s.provider, s.ONId, s.TSId, s.serviceId, s.type, s.PMTPID,"
         "    s.PCRPID, s.currentVideoPID, typeof s.currentAudioPID, s.frequency, s.symbolRate, s.modulation,"
         "    g.name, typeof s.presentProgram, String(l)].join('|'));"
         "  var built = 'read';"
         "  try { l.constructor; } catch (e) { built = e.name; }"
         "  Tavrix.debug('LIST ' + [l[99] === null, l[1] === null, typeof l['0abc'], l['0abc'].serviceId,"
         "    l[' 0'] === null, l.toString, built, Tavrix.setGlobalVar('kept', l[0])].join('|'));"
         "}"
         "show();</script></body></html>";
  // The event frame reads the service the main frame kept.
  std::ofstream(dir_ / "event.htm")
      << "<html><body><script>"
         "var tries = 0;"
         "function look() {"
         "  var k = Tavrix.getGlobalVar('kept');"
         "  if (!k && ++tries < 600) { setTimeout(look, 200); return; }"
         "  Tavrix.debug('KEPT ' + [typeof k, k && k.serviceId, k && k.name, k === Tavrix.getGlobalVar('kept')].join('|'));"
         "}"
         "look();</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "dvb.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-dvbcore-level = 7\nexternal-config = /dvb-conf.xml\n"
                                        "eventframe = file://"
                                     << (dir_ / "event.htm").string() << "\n";
  env_ = {{"BOX_FS_ROOT", dir_.string()}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(SERVICES ", 120s)) << log();
  const std::string shown = log();
  const size_t at = shown.find("Tavrix.debug(SERVICES ");
  EXPECT_EQ(shown.substr(at, shown.find(')', at) + 1 - at),
            "Tavrix.debug(SERVICES 1|Picture|Maker|8|601|1|1|4096|256|256|undefined|2590000|68750|64-QAM|Picture|"
            "undefined|DVBServiceList)");
  // Past the count an index reads null, a name reads its leading number, and the box's built-ins
  // stay refused.
  // The main frame keeps the service; the event frame reads it back as that service.
  ASSERT_TRUE(waitForLog("Tavrix.debug(LIST ", 120s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(KEPT ", 120s)) << log();
  const std::string later = log();
  EXPECT_NE(later.find("Tavrix.debug(LIST true|true|object|1|true|DVBServiceList|TypeError|1)"), std::string::npos)
      << later.substr(later.find("Tavrix.debug(LIST "), 100);
  EXPECT_NE(later.find("Tavrix.debug(KEPT object|1|Picture|true)"), std::string::npos)
      << later.substr(later.find("Tavrix.debug(KEPT "), 100);
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
