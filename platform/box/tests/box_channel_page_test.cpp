// Channel from a trusted page in the running box: after the automatic search of the file
// tuner's two streams and its save, the page makes the current user's channel of each service
// ("Channel" constructor and DVBService.channel), reads its numbers and name, and opens it
// through the play front.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <cstdio>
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
    "  if (DVB.SI.currentDelivery === undefined && waited < 200) { waited++; setTimeout(start, 100); return; }"
    "  phase = 1; Tavrix.debug('SEARCH STARTED ' + String(DVB.SI.startSearch()));"
    "}"
    "Tavrix.debug('CHANNEL PAGE READY'); start();"
    "</script></body></html>";

// The page searches and saves in the first run, then edits the current user's channels (a
// favourite and a number), saves them and reports the list. In the second run (the file
// "/second" holds "yes") it reports the list as loaded, changes the favourite without saving,
// restores and reports again.
const char kSavedChannelsPage[] =
    "<html><body><script>"
    "var phase = 0, waited = 0;"
    "function listed(tag) {"
    "  var list = users.currentUser.channels.getAVList(), parts = [];"
    "  for (var i = 0; i < list.length; i++)"
    "    parts.push([list[i].serviceId, list[i].userChannel, list[i].favorite, list[i].name].join('/'));"
    "  Tavrix.debug(tag + ' ' + parts.join(','));"
    "}"
    "function edit() { try {"
    "  var cs = users.currentUser.channels, list = cs.getAVList();"
    "  list[0].favorite = 3; list[1].userChannel = 7;"
    "  Tavrix.debug('EDITED'); cs.save(); setTimeout(function () { listed('SAVED'); }, 1000);"
    "} catch (e) { Tavrix.debug('SAVED FAILED ' + e); } }"
    "function second() { try {"
    "  listed('LOADED'); var cs = users.currentUser.channels;"
    "  cs.getAVList()[0].favorite = 0; listed('CHANGED'); cs.restore();"
    "  setTimeout(function () { listed('RESTORED'); }, 1000);"
    "} catch (e) { Tavrix.debug('RESTORED FAILED ' + e); } }"
    "document.onsystemevent = function (e) {"
    "  if (e.keyCode == 8010 && phase == 1) { phase = 2; DVB.SI.save(); setTimeout(edit, 1000); }"
    "  return 0; };"
    "function start() {"
    "  if (Tavrix.getFileContent('/second') == 'yes') { setTimeout(second, 2000); return; }"
    "  if (DVB.SI.currentDelivery === undefined && waited < 200) { waited++; setTimeout(start, 100); return; }"
    "  phase = 1; Tavrix.debug('SEARCH STARTED ' + String(DVB.SI.startSearch()));"
    "}"
    "Tavrix.debug('CHANNEL EDIT PAGE READY'); start();"
    "</script></body></html>";

std::string debugLine(const std::string &text, const std::string &tag) {
  const size_t at = text.find("Tavrix.debug(" + tag + " ");
  return at == std::string::npos ? std::string() : text.substr(at, text.find(')', at) + 1 - at);
}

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

// The current user's channels, edited and saved by a page, come back as they were saved after
// the box restarts; an unsaved change made after that is undone by restore().
TEST_F(BoxRun, ChannelsSavedByAPageComeBackAfterARestartAndRestoreUndoesAnUnsavedChange) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::vector<fs::path> files;
  ASSERT_NO_FATAL_FAILURE(writeNitWalk(dir_, &files));
  const fs::path site = writeSite({{"main.htm", kSavedChannelsPage}, {"event.htm", "<html><body></body></html>"}});
  env_ = {{"BOX_FS_ROOT", dir_.string()}};
  const char *settings = "debug-dvbcore-level = 7\ndebug-dvbjsi-level = 7\nexternal-config = /dvb-conf.xml\n";
  if (!launchWithTrustedFrames(server.name(), site / "main.htm", site / "event.htm", settings))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(SEARCH STARTED null)", 120s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(SAVED ", 240s)) << log();
  // The save is written by the shell loop: the user's channel file is written and closed after
  // the edit before the box stops.
  const size_t edited = log().find("Tavrix.debug(EDITED)");
  ASSERT_NE(edited, std::string::npos);
  ASSERT_TRUE(waitForLog("____OPEN____ dvb_channel_1(w)", 60s, edited)) << log();
  ASSERT_TRUE(waitForLog("[RAZEVA][MISCCOPFILE] compress ", 60s, log().find("____OPEN____ dvb_channel_1(w)", edited)))
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string saved = debugLine(log(), "SAVED");
  std::printf("%s\n", saved.c_str());
  // The two searched services (service id 1 of each stream): the first a favourite of level 3,
  // the second numbered 7.
  ASSERT_EQ(saved, "Tavrix.debug(SAVED 1/1/3/Picture,1/7/0/Service01)");

  std::ofstream(dir_ / "second") << "yes";
  fs::remove(dir_ / "debug.log");
  ASSERT_TRUE(launchWithTrustedFrames(server.name(), site / "main.htm", site / "event.htm", settings)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(RESTORED ", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  const std::string list = saved.substr(std::string("Tavrix.debug(SAVED").size());
  EXPECT_EQ(debugLine(text, "LOADED"), "Tavrix.debug(LOADED" + list);
  EXPECT_EQ(debugLine(text, "CHANGED"), "Tavrix.debug(CHANGED 1/1/0/Picture,1/7/0/Service01)");
  EXPECT_EQ(debugLine(text, "RESTORED"), "Tavrix.debug(RESTORED" + list);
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
