// Stream events of a broadcast carousel in the running box: the search's PMT opens the carousel,
// the home page's picture in a subdirectory with a stream-event object mounts it, and each event
// the stream announces takes effect once, at its time of day by the stream's TDT, as message 1016.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

namespace {

// How often `what` occurs in `text`.
int countOf(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// The box times (ms) of the SI engine's lines for message `code`, in order.
std::vector<long long> timesOf(const std::string &text, int code) {
  const std::string tag = "[DvbSiManager_ioctl] (tm=";
  const std::string cmd = "cmd=" + std::to_string(code) + ",";
  std::vector<long long> times;
  for (size_t at = 0; (at = text.find(tag, at)) != std::string::npos; at += tag.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.find(cmd) != std::string::npos) times.push_back(std::atoll(line.c_str() + tag.size()));
  }
  return times;
}

}  // namespace

// The stream's TDT says 12:00:00 UTC, 20:00:00 on the box's clock (the 4 s file repeats it from
// the start each time it loops, so the time the box takes is 20:00:00 to 20:00:04); events 1
// and 2 are due at 20:00:06 and 20:00:08, after the search and the mount (the box mounts about
// 2 s after it took the TDT; an event found late, up to 15 s, still takes effect, so a loaded
// machine only makes it late). Each is handed on once, in order, and neither before its time
// counted from the TDT the box took.
TEST_F(BoxRun, EachStreamEventOfACarouselTakesEffectOnceAtItsTime) {
  const fs::path carousel = dir_ / "carousel";
  fs::create_directories(carousel / "ev");
  std::ofstream(carousel / "index.htm") << "<html><body>root</body></html>";
  const std::string png = std::string(BOX_PYTHON) +
                          " -c \"import sys; from PIL import Image; Image.new('RGB', (3, 3), 'red').save(sys.argv[1])\" ";
  ASSERT_EQ(std::system((png + (carousel / "ev/dot.png").string()).c_str()), 0);
  nlohmann::json table =
      carouselTable("events", "0x01F0", 7, "0x0B", carouselFiles(carousel, {"index.htm", "ev/dot.png"}));
  table["stream_objects"] = {{{"path", "ev/events"},
                              {"description", "events"},
                              {"events", {{{"name", "start"}, {"id", 1}}, {{"name", "stop"}, {"id", 2}}}}}};
  const long long eight = 20LL * 3600 * 1000;
  table["stream_events"] = {{{"event_id", 1}, {"npt_ms", eight + 6000}}, {{"event_id", 2}, {"npt_ms", eight + 8000}}};
  const nlohmann::json tdtTable = {{"table", "tdt"}, {"utc", "2026-12-19T12:00:00"}, {"repeat_ms", 500}};
  ASSERT_TRUE(writePagesStream(dir_, nlohmann::json::array({carouselStream("0x01F0", 7, "0x0B")}),
                               nlohmann::json::array({table, tdtTable}), 2000000, 4));
  // The DVB module arms the TDT monitor on the tuned TS at the search's end (the box reads
  // /dvb-conf.xml below its file root, FS-ROOT beside the executable).
  fs::create_directories(dir_ / "FS-ROOT");
  std::ofstream(dir_ / "FS-ROOT" / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                          "<system><operator>tavrix</operator></system>\n"
                                          "<dvbNetwork><networkType>cable</networkType><searchDelivery>"
                                          "<defaultSearchDelivery><TDT>check</TDT></defaultSearchDelivery>"
                                          "</searchDelivery><monitorTable>"
                                          "<remindTimes><TDT>2</TDT></remindTimes><defaultDelivery><TDT>check</TDT>"
                                          "</defaultDelivery></monitorTable></dvbNetwork>\n</configuration>\n";
  std::ofstream(dir_ / "main.htm")
      << "<html><body><script>"
         "function ask() { var a = new Image(); a.onload = function() { document.title = 'mounted'; };"
         "  a.onerror = function() { setTimeout(ask, 1000); }; a.src = 'dvb://1.1.2/ev/dot.png?' + Date.now(); }"
         "ask();"
         "</script></body></html>";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()}};
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string started = launchBroadcastHome(server.name(), dir_ / "main.htm", "debug-dvbcore-level = 7\n");
  if (started == "no engine") GTEST_SKIP() << "the engine did not start";
  ASSERT_EQ(started, "") << log();
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] search finished with 1", 180s)) << log();
  ASSERT_TRUE(waitForLog("event_id=0x2(service_id=0x2) takes effect", 180s)) << log();
  // The file loops on: the box takes TDTs for one more run of the 4 s file after event 2 (by
  // its own clock), so each stream event section passes by again.
  const auto loopedOnce = [&] {
    const std::string now = log();
    const std::vector<long long> fired = timesOf(now, 1016), tdt = timesOf(now, 1012);
    return !fired.empty() && !tdt.empty() && tdt.back() >= fired.back() + 4500;
  };
  EXPECT_TRUE(waitUntil(loopedOnce, 120s)) << log();
  const std::string text = log();
  EXPECT_EQ(countOf(text, "event_id=0x1(service_id=0x2) takes effect"), 1) << text;
  EXPECT_EQ(countOf(text, "event_id=0x2(service_id=0x2) takes effect"), 1) << text;
  expectInOrder(text, {"[SEARCHDRIVER] search finished with 1", "[DSMCCStreamDescriptor_proc]",
                       "event_id=0x1(service_id=0x2) takes effect", "event_id=0x2(service_id=0x2) takes effect"});
  // The ticks that check the events may come late under load, but neither comes early: the
  // first TDT the box took (message 1012) said at most 20:00:04.
  const std::vector<long long> tdt = timesOf(text, 1012), fired = timesOf(text, 1016);
  ASSERT_FALSE(tdt.empty()) << text;
  ASSERT_EQ(fired.size(), 2u) << text;
  const long long took = tdt.front();
  EXPECT_GE(fired[0] - took, 2000) << text;
  EXPECT_GE(fired[1] - took, 4000) << text;
}

}  // namespace box_run
