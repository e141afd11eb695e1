// DVB.SI from a trusted page in the running box over the file tuner's NIT walk (chan_259.ts,
// whose NIT announces 259, 267 and 275 MHz, chan_267.ts, and no file at 275): the page starts
// the automatic search, hears "systemevent" 8010, saves, reads the service information's lists
// and tunes a delivery that plays and one that does not; then it sets the main delivery and
// reads it back, and stops a second search during its walk; the next start reads the main
// delivery again.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

namespace {

// The page waits for the start-up's tune (a current delivery) or 20 s, starts the search, and
// after 8010 saves and reports once the lists hold the services (polled every 100 ms, 3 s at
// most); then it tunes 267 MHz (8001 expected) and 275 MHz (8002). It stops the second search
// 1.5 s after its start and then waits as long as the first search took and 1 s more (2 s at
// least): a second search not stopped would have ended within that.
const char kSearchPage[] =
    "<html><body><script>"
    "var phase = 0, waited = 0, begun = 0, searchMs = 0;"
    "function report(polls) {"
    "  var d = DVB.SI.deliveries, parts = [], total = 0;"
    "  for (var i = 0; i < d.length; i++) { parts.push(d[i].frequency + '/' + d[i].services.length);"
    "    total += d[i].services.length; }"
    "  if ((!d.length || total != DVB.services.length) && polls < 30) { setTimeout(function () { report(polls + 1); }, 100); return; }"
    "  var n = DVB.SI.currentNetwork, c = DVB.SI.currentDelivery, ids = [];"
    "  for (var j = 0; j < DVB.SI.networks.length; j++) ids.push(DVB.SI.networks[j].networkId + '/' + DVB.SI.networks[j].deliveries.length);"
    "  Tavrix.debug('SI LISTS ' + [d.length, parts.join(','), total == DVB.services.length, ids.join(','),"
    "    n.networkId, n.networkName, n.deliveries.length, typeof c, c && c.frequency, String(DVB.SI.startSearch(1, 2, 3, 4)),"
    "    String(DVB.SI.getBouquet()), typeof c.signalStrength, typeof c.bitErrorRate, c.lostTSPackNum,"
    "    JSON.stringify(new Transponder().POL), new Satellite() === Satellite, DVB.satellites.length,"
    "    typeof DVB.satellites.getAt(0)].join('|'));"
    "  phase = 2;"
    "  DVB.SI.tune(2670000, 68750, '64-QAM');"
    "}"
    "document.onsystemevent = function (e) {"
    "  if (e.keyCode < 8000 || e.keyCode >= 8100) return 0;"
    "  Tavrix.debug('DVB EVENT ' + e.keyCode + ',' + e.param + ',' + phase);"
    "  if (e.keyCode == 8010 && phase == 1) { searchMs = Date.now() - begun; DVB.SI.save(); setTimeout(function () { report(0); }, 100); }"
    "  else if (e.keyCode == 8001 && phase == 2) { phase = 3; DVB.SI.tune(2750000, 68750, '64-QAM'); }"
    "  else if (e.keyCode == 8002 && phase == 3) { phase = 4; DVB.SI.mainFrequency = 2670000;"
    "    DVB.SI.mainFreSymbolRate = 69000; DVB.SI.mainFreModulation = '256-qam';"
    "    Tavrix.debug('MAIN ' + [DVB.SI.mainFrequency, DVB.SI.mainFreSymbolRate, DVB.SI.mainFreModulation].join());"
    "    setTimeout(again, 500); }"
    "  return 0; };"
    "function again() {"
    "  phase = 5; DVB.SI.startSearch(); Tavrix.debug('SEARCH AGAIN');"
    "  setTimeout(function () { DVB.SI.stopSearch(); Tavrix.debug('STOP ASKED');"
    "    setTimeout(function () { Tavrix.debug('AFTER STOP'); }, Math.max(2000, searchMs + 1000)); }, 1500);"
    "}"
    "function start() {"
    "  if (DVB.SI.currentDelivery === undefined && waited < 200) { waited++; setTimeout(start, 100); return; }"
    "  phase = 1; begun = Date.now(); Tavrix.debug('SEARCH STARTED ' + String(DVB.SI.startSearch()));"
    "}"
    "Tavrix.debug('DVB PAGE READY'); start();"
    "</script></body></html>";

// Reads the main delivery once the page runs.
const char kMainDeliveryPage[] =
    "<html><body><script>"
    "Tavrix.debug('MAIN AFTER RESTART ' + [DVB.SI.mainFrequency, DVB.SI.mainFreSymbolRate, DVB.SI.mainFreModulation].join());"
    "</script></body></html>";

}  // namespace

TEST_F(BoxRun, APageSearchesSavesListsAndTunesThroughDvbSi) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::vector<fs::path> files;
  ASSERT_NO_FATAL_FAILURE(writeNitWalk(dir_, &files));
  const fs::path site = writeSite({{"main.htm", kSearchPage}, {"event.htm", "<html><body></body></html>"}});
  env_ = {{"BOX_FS_ROOT", dir_.string()}};
  if (!launchWithTrustedFrames(server.name(), site / "main.htm", site / "event.htm",
                               "debug-dvbcore-level = 7\ndebug-dvbjsi-level = 7\nexternal-config = /dvb-conf.xml\n"))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(DVB PAGE READY)", 120s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(SEARCH STARTED null)", 60s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(DVB EVENT 8010,0,1)", 180s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(SI LISTS ", 60s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(DVB EVENT 8001,", 60s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(DVB EVENT 8002,", 60s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(MAIN ", 30s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(AFTER STOP)", 60s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  expectInOrder(text, {"[dvbsi_timer_reset]--timerout = 20!!!", "Tavrix.debug(SEARCH STARTED null)",
                       "Tavrix.debug(DVB EVENT 8010,0,1)", "[DVB.SI.save] value:1", "Tavrix.debug(SI LISTS ",
                       "Tavrix.debug(DVB EVENT 8001,", "Tavrix.debug(DVB EVENT 8002,"});
  // The second search, stopped during its walk (the page heard its next TS), never finishes.
  expectInOrder(text, {"Tavrix.debug(SEARCH AGAIN)", "Tavrix.debug(DVB EVENT 8000,0,5)",
                       "[dvbsi.stopSearch] for start by the page", "stop search!-------",
                       "Tavrix.debug(AFTER STOP)"});
  EXPECT_EQ(text.find("Tavrix.debug(DVB EVENT 8010,0,5)"), std::string::npos);
  const size_t at = text.find("Tavrix.debug(SI LISTS ");
  const std::string lists = text.substr(at, text.find(')', at) + 1 - at);
  // Both deliveries with their one service each (the services the page lists); the networks by
  // id with the deliveries whose original network id is theirs; the current network the NIT's,
  // named; the current delivery the last one the search tried. Four arguments, and getBouquet
  // without one, are undefined across the bridge. The delivery's signal figures come from the
  // tuner. The core keeps no satellites: a new Satellite is the constructor itself, a new
  // Transponder has no polarisation.
  EXPECT_EQ(lists, "Tavrix.debug(SI LISTS 2|2590000/1,2670000/1|true|65281/2,8193/0|8193|Cable Net|0|object|2750000|"
                   "undefined|undefined|number|string|0|\"\"|true|0|undefined)");
  EXPECT_NE(text.find("Tavrix.debug(MAIN 2670000,69000,256-QAM)"), std::string::npos)
      << text.substr(text.find("Tavrix.debug(MAIN "), 80);
  // The save kept the search's result in the core's files.
  for (const char *name : {"dvb_service", "dvb_delivery", "dvb_network"})
    EXPECT_TRUE(fs::exists(dir_ / "c/ffs/base" / name)) << name;

  // The next start of the box has the main delivery the page set back from the user database.
  fs::remove(dir_ / "debug.log");
  writeSite({{"main.htm", kMainDeliveryPage}});
  if (!launchWithTrustedFrames(server.name(), site / "main.htm", site / "event.htm",
                               "debug-dvbjsi-level = 7\nexternal-config = /dvb-conf.xml\n"))
    GTEST_SKIP() << "the engine did not start again";
  ASSERT_TRUE(waitForLog("Tavrix.debug(MAIN AFTER RESTART ", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_NE(log().find("Tavrix.debug(MAIN AFTER RESTART 2670000,69000,256-QAM)"), std::string::npos);
}

}  // namespace box_run
