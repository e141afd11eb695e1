// The boot advertisement in the running box: the built-in UI image carries a "bootData.gif"
// packed at build by tools/bootad_pack.py around two MPEG-2 I-frames of two plain colours
// (made by ffmpeg), and
// the settings store has "StartupAdStatus" on. At power-on the advertisement hands the first
// frame to the AV manager, then the second after its play time, in turn while the start-up
// runs (the DVB message module's ticks change them), and the TV window's video area under Xvfb
// shows their colours in that order; once the start-up has ended the cycle stops and the
// picture no longer changes.
#include <gtest/gtest.h>
#include <signal.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "box_run_fixture.h"
#include "xvfb_window.h"

using namespace std::chrono_literals;

namespace box_run {
namespace {

// The first 64 bytes of a file as the advertisement's log line shows a frame's.
std::string headOf(const std::string &bytes) {
  std::string out;
  char hex[4];
  for (size_t i = 0; i < bytes.size() && i < 64; ++i) {
    std::snprintf(hex, sizeof hex, "%02x ", static_cast<unsigned char>(bytes[i]));
    out += hex;
  }
  return out;
}

// The colours of the built-in advertisement's two frames (made at build, tools/rdfspack).
constexpr uint32_t kFirst = 0x1830A0, kSecond = 0x18A030;

// What three points of the TV window's video area show alike: 1 the first frame's colour, 2
// the second's, 0 anything else (or no window).
int shown(Display *x) {
  const Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian");
  if (!w) return 0;
  const Shot shot = grab(x, w);
  if (shot.width != 1280 || shot.height != 720) return 0;
  int seen = -1;
  for (const auto &[px, py] : {std::pair<int, int>{640, 360}, {320, 200}, {960, 520}}) {
    const uint32_t c = shot.at(px, py);
    const int kind = near(c, kFirst, 48) ? 1 : near(c, kSecond, 48) ? 2 : 0;
    if (seen != -1 && kind != seen) return 0;
    seen = kind;
  }
  return seen;
}

TEST_F(BoxRun, TheBootAdvertisementCyclesItsFramesUntilTheStartUpEnds) {
  // The frames' first bytes, from I-frames made as the build makes them.
  std::vector<std::string> heads;
  for (const auto &[name, colour] : {std::pair<const char *, const char *>{"first.m2v", "0x1830A0"}, {"second.m2v", "0x18A030"}}) {
    runTool(std::string(BOX_FFMPEG) + " -nostdin -v error -y -f lavfi -i color=c=" + colour +
            ":size=720x576 -frames:v 1 -c:v mpeg2video -f mpeg2video '" + (dir_ / name).string() + "'");
    heads.push_back(headOf(readFile(dir_ / name)));
    ASSERT_EQ(heads.back().size(), 64u * 3) << name;
  }
  ASSERT_NE(heads[0], heads[1]) << "the two frames begin alike";
  // The built-in UI image with its "bootData.gif", and a transparent home page over the video.
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "xbrowser.dat");
  std::ofstream(dir_ / "home.htm") << "<html style=\"background:transparent\"><body style=\"background:transparent\">"
                                      "</body></html>";
  const fs::path base = dir_ / "c" / "ffs" / "base";
  fs::create_directories(base);
  std::ofstream(dir_ / "values.json") << R"({"version": 64, "records": [["StartupAdStatus", 1, 1]]})";
  runTool(std::string(BOX_PYTHON) + " " + BOX_STORAGE_TOOL + " write '" + (base / "storage.dat").string() + "' '" +
          (dir_ / "values.json").string() + "'");
  // An HTTP boot with the LAN down keeps the start-up running until its 15 s boot time-out.
  std::ofstream(dir_ / "windevice.ini") << "system.network.lan.link = down\n";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "home.htm").string() << "\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\napp-boot-timeout = 15000\n";
  std::ofstream(dir_ / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                          "<system><operator>tavrix</operator><startMode>AppManager</startMode>"
                                          "</system>\n<applicationSet><SAS><bootSwitch>httpWeb</bootSwitch>"
                                          "<httpServerPath>http://127.0.0.1:9/</httpServerPath></SAS>"
                                          "</applicationSet>\n</configuration>\n";
  env_ = {{"BOX_FS_ROOT", dir_.string()}};
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  XvfbServer x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  launch(x.name());
  Display *d = XOpenDisplay(x.name().c_str());
  ASSERT_NE(d, nullptr);
  // The colours of the video area until 6 s after the start-up's end (long enough for two more
  // frames, had the cycle gone on), each with whether the end had come.
  const std::string end = "[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!";
  std::vector<std::pair<int, bool>> colours;
  bool ended = false;
  std::chrono::steady_clock::time_point endedAt;
  for (const auto limit = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < limit;) {
    const bool now = log().find(end) != std::string::npos;
    if (now && !ended) endedAt = std::chrono::steady_clock::now();
    ended = now;
    colours.emplace_back(shown(d), ended);
    if (ended && std::chrono::steady_clock::now() > endedAt + 6s) break;
    std::this_thread::sleep_for(250ms);
  }
  XCloseDisplay(d);
  EXPECT_EQ(stop(SIGTERM), 0);
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(ended) << log();
  const std::string text = log();
  std::string seen;
  for (const auto &[kind, after] : colours) seen += std::to_string(kind) + (after ? "e " : " ");
  // On screen while the box starts: the first colour, the second, the first again.
  std::vector<int> changes;
  for (const auto &[kind, after] : colours)
    if (!after && kind != 0 && (changes.empty() || changes.back() != kind)) changes.push_back(kind);
  ASSERT_GE(changes.size(), 3u) << seen;
  EXPECT_EQ(changes[0], 1) << seen;
  EXPECT_EQ(changes[1], 2) << seen;
  EXPECT_EQ(changes[2], 1) << seen;
  // After the end (a second's grace for the last play call) the picture no longer changes.
  size_t from = 0;
  while (from < colours.size() && !colours[from].second) ++from;
  for (size_t i = from + 4; i < colours.size(); ++i) EXPECT_EQ(colours[i].first, colours[from + 4].first) << seen;
  EXPECT_NE(text.find("[BootAdDownload] init: 2 frames, play times 0"), std::string::npos) << text;
  // The frames shown, in order, before and after the start-up's end.
  const size_t endAt = text.find(end);
  std::vector<int> before, after;
  const std::string handed = "[BootAdDownload] I-frame ";
  for (size_t at = text.find(handed); at != std::string::npos; at = text.find(handed, at + 1)) {
    const size_t bytes = text.find("bytes: ", at);
    const std::string head = text.substr(bytes + 7, 64 * 3);
    const int frame = head == heads[0] ? 1 : head == heads[1] ? 2 : 0;
    (at < endAt ? before : after).push_back(frame);
  }
  ASSERT_GE(before.size(), 4u) << ::testing::PrintToString(before) << "\n" << text;
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i], i % 2 == 0 ? 1 : 2) << "frame " << i;
  // The end of the start-up ends the cycle at the next play call: at most the one frame that
  // call leaves on the plane, none after it.
  EXPECT_LE(after.size(), 1u) << ::testing::PrintToString(after);
  EXPECT_NE(text.find("[resetIframe]"), std::string::npos);
}

}  // namespace
}  // namespace box_run
