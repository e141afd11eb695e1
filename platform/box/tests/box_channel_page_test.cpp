// Channel from a trusted page in the running box: after the automatic search of the file
// tuner's two streams and its save, the page makes the current user's channel of each service
// ("Channel" constructor and DVBService.channel), reads its numbers and name, and opens it
// through the play front.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

namespace {

const char kChannelPage[] =
    "<html><body><script>"
    "var phase = 0, waited = 0;"
    "function report() {"
    "  var s = DVB.services, parts = [];"
    "  for (var i = 0; i < s.length; i++) { var c = new Channel(s[i]);"
    "    parts.push([c.serviceId, c.channelId > 0, c.userChannel, c.name == s[i].name, typeof s[i].channel,"
    "      s[i].channel && s[i].channel.serviceId].join('/')); }"
    "  Tavrix.debug('CHANNELS ' + [typeof Channel, s.length, parts.join(','), new Channel({}).serviceId].join('|'));"
    "  if (s.length) { phase = 2; new Channel(s[s.length - 1]).open(); Tavrix.debug('OPEN ASKED'); }"
    "}"
    "document.onsystemevent = function (e) {"
    "  if (e.keyCode == 8010 && phase == 1) { DVB.SI.save(); setTimeout(report, 1000); }"
    "  return 0; };"
    "function start() {"
    "  if (DVB.SI.currentDelivery === undefined && waited < 40) { waited++; setTimeout(start, 500); return; }"
    "  phase = 1; Tavrix.debug('SEARCH STARTED ' + String(DVB.SI.startSearch()));"
    "}"
    "Tavrix.debug('CHANNEL PAGE READY'); setTimeout(start, 3000);"
    "</script></body></html>";

}  // namespace

TEST_F(BoxRun, APageMakesAndOpensTheUsersChannelsOfTheSearchedServices) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::vector<fs::path> files;
  ASSERT_NO_FATAL_FAILURE(writeNitWalk(dir_, &files));
  const fs::path site = writeSite({{"main.htm", kChannelPage}, {"event.htm", "<html><body></body></html>"}});
  env_ = {{"BOX_FS_ROOT", dir_.string()}};
  if (!launchWithTrustedFrames(server.name(), site / "main.htm", site / "event.htm",
                               "debug-dvbcore-level = 7\ndebug-dvbjsi-level = 7\nexternal-config = /dvb-conf.xml\n"))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(CHANNEL PAGE READY)", 120s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(SEARCH STARTED null)", 60s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(CHANNELS ", 240s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(OPEN ASKED)", 20s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  const size_t at = text.find("Tavrix.debug(CHANNELS ");
  ASSERT_NE(at, std::string::npos);
  const std::string line = text.substr(at, text.find(')', at) + 1 - at);
  // "Channel" is a constructor; each of the two searched services (service id 1 of each stream)
  // has a database channel, numbered 1 and 2 in search order and named as its SDT names it, and
  // DVBService.channel hands out the same channel. A plain object makes a zeroed channel.
  EXPECT_EQ(line, "Tavrix.debug(CHANNELS object|2|1/true/1/true/object/1,1/true/2/true/object/1|0)");
  // open() sends its request to the play front, which opens the user's channel of the ids.
  expectInOrder(text, {"Tavrix.debug(CHANNELS ", "[DvbServicePlayManager_open]  channelid = ", "Tavrix.debug(OPEN ASKED)"});
}

// An untrusted http page on loopback sees no "Channel": neither the global nor a constructor
// to make one with. The page reports by loading seen.htm with what it saw in the query.
TEST_F(BoxRun, AnHttpPageOnLoopbackSeesNoChannel) {
  const fs::path site = writeSite(
      {{"channel.htm", "<html><body><script>"
                       "location.href = 'seen.htm?' + encodeURIComponent(['seen', typeof Channel, typeof window.Channel,"
                       " 'Channel' in window, typeof DVB,"
                       " (function () { try { new Channel({}); return 'made'; } catch (e) { return e.name; } })()]"
                       ".join('|'));</script></body></html>"},
       {"seen.htm", "<html><body>seen</body></html>"}});
  LoopbackPython python(kFolderServer, site.string());
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  std::ofstream(dir_ / "config.ini") << "homepage = http://127.0.0.1:" << python.port << "/channel.htm\n"
                                     << "debug-webclient-level = 10\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("seen.htm?seen%7Cundefined%7Cundefined%7Cfalse%7Cundefined%7CReferenceError", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
