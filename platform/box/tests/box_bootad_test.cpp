// The boot advertisement in the running box: the UI image carries a "bootData.gif" packed by
// tools/bootad_pack.py around two MPEG-2 I-frames of two plain colours (made by ffmpeg), and
// the settings store has "StartupAdStatus" on. At power-on the advertisement hands the first
// frame to the AV manager, then the second after its play time, in turn while the start-up
// runs (the DVB message module's ticks change them); once the start-up has ended the cycle
// stops and no frame follows.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "box_run_fixture.h"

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

TEST_F(BoxRun, TheBootAdvertisementCyclesItsFramesUntilTheStartUpEnds) {
  const fs::path tools = fs::path(BOX_STORAGE_TOOL).parent_path().parent_path();
  std::vector<std::string> heads;
  for (const auto &[name, colour] : {std::pair<const char *, const char *>{"first.m2v", "0xD02020"}, {"second.m2v", "0x2020D0"}}) {
    runTool(std::string(BOX_FFMPEG) + " -nostdin -v error -y -f lavfi -i color=c=" + colour +
            ":size=720x576 -frames:v 1 -c:v mpeg2video -f mpeg2video '" + (dir_ / name).string() + "'");
    heads.push_back(headOf(readFile(dir_ / name)));
    ASSERT_EQ(heads.back().size(), 64u * 3) << name;
  }
  ASSERT_NE(heads[0], heads[1]) << "the two frames begin alike";
  // Play times 0: the two frames, 2 s each, in turn until the start-up ends.
  runTool(std::string(BOX_PYTHON) + " " + (tools / "bootad_pack.py").string() + " -o '" +
          (dir_ / "bootData.gif").string() + "' --version 3 --play-times 0 --frame '" + (dir_ / "first.m2v").string() +
          ":200' --frame '" + (dir_ / "second.m2v").string() + ":200'");
  const std::string gif = readFile(dir_ / "bootData.gif");
  ASSERT_FALSE(gif.empty());
  ASSERT_TRUE(packUiImage(dir_ / "xbrowser.dat", {{"home.htm", "<html><body></body></html>"}, {"bootData.gif", gif}}));
  const fs::path base = dir_ / "c" / "ffs" / "base";
  fs::create_directories(base);
  std::ofstream(dir_ / "values.json") << R"({"version": 64, "records": [["StartupAdStatus", 1, 1]]})";
  runTool(std::string(BOX_PYTHON) + " " + BOX_STORAGE_TOOL + " write '" + (base / "storage.dat").string() + "' '" +
          (dir_ / "values.json").string() + "'");
  // An HTTP boot with the LAN down keeps the start-up running until its 15 s boot time-out.
  std::ofstream(dir_ / "windevice.ini") << "system.network.lan.link = down\n";
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\napp-boot-timeout = 15000\n";
  std::ofstream(dir_ / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                          "<system><operator>tavrix</operator><startMode>AppManager</startMode>"
                                          "</system>\n<applicationSet><SAS><bootSwitch>httpWeb</bootSwitch>"
                                          "<httpServerPath>http://127.0.0.1:9/</httpServerPath></SAS>"
                                          "</applicationSet>\n</configuration>\n";
  env_ = {{"BOX_FS_ROOT", dir_.string()}};
  launch();
  const std::string end = "[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!";
  ASSERT_TRUE(waitForLog(end, 120s)) << log();
  // Long enough after the end for two more frames, had the cycle gone on.
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_NE(text.find("[BootAdDownload] init: 2 frames, play times 0"), std::string::npos) << text;
  // The frames shown, in order, before and after the start-up's end.
  const size_t ended = text.find(end);
  std::vector<int> before, after;
  const std::string shown = "[BootAdDownload] I-frame ";
  for (size_t at = text.find(shown); at != std::string::npos; at = text.find(shown, at + 1)) {
    const size_t bytes = text.find("bytes: ", at);
    const std::string head = text.substr(bytes + 7, 64 * 3);
    const int frame = head == heads[0] ? 1 : head == heads[1] ? 2 : 0;
    (at < ended ? before : after).push_back(frame);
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
