// The boot advertisement in the running box: the built-in UI image carries a "bootData.gif"
// packed at build by tools/bootad_pack.py around two MPEG-2 I-frames of two plain colours
// (made by ffmpeg), and
// the settings store has "StartupAdStatus" on. At power-on the advertisement hands the first
// frame to the AV manager, then the second after its play time, in turn while the start-up
// runs (the DVB message module's ticks change them), and the TV window's video area under Xvfb
// shows their colours in that order; once the start-up has ended the cycle stops and the
// picture no longer changes. The box's file tuner plays a stream on its main frequency whose
// data service "bootData" carries a newer record in its object carousel: once a channel search
// has saved that stream, the advertisement's request finds the service, downloads the record
// into flash with its size and version settings, and the next start shows the new record.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

// The colours of the built-in advertisement's two frames (made at build, tools/rdfspack), and
// of the newer record's one frame (made here).
constexpr uint32_t kFirst = 0x1830A0, kSecond = 0x18A030, kNewer = 0xA03018;

// What three points of the TV window's video area show alike: 1 the first frame's colour, 2
// the second's, 3 the newer record's, 0 anything else (or no window).
int shown(Display *x) {
  const Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian");
  if (!w) return 0;
  const Shot shot = grab(x, w);
  if (shot.width != 1280 || shot.height != 720) return 0;
  int seen = -1;
  for (const auto &[px, py] : {std::pair<int, int>{640, 360}, {320, 200}, {960, 520}}) {
    const uint32_t c = shot.at(px, py);
    const int kind = near(c, kFirst, 48) ? 1 : near(c, kSecond, 48) ? 2 : near(c, kNewer, 48) ? 3 : 0;
    if (seen != -1 && kind != seen) return 0;
    seen = kind;
  }
  return seen;
}

// The main frequency's stream (259 MHz, TS 259 of network 8) over 6 s of ffmpeg video: the
// data service 101 "bootData" whose object carousel holds `record` as "bootData.gif", and a
// TDT, whose time the start-up's time check waits for (without one the start-up would run to
// its ceiling, a minute after its window).
void writeBootDataStream(const fs::path &dir, const fs::path &record) {
  nlohmann::json d = nlohmann::json::parse(R"({
    "stream": {"duration_s": 6, "muxrate": 2000000, "video": "mpeg2video", "audio": "none"},
    "replace": [0, 17],
    "tables": [
      {"table": "pat", "ts_id": 259, "repeat_ms": 100, "programs": [{"number": 101, "pid": 512}]},
      {"table": "pmt", "pid": 512, "program_number": 101, "repeat_ms": 100, "streams": [
        {"type": "0x0B", "pid": 496, "descriptors": [
          {"type": "carousel_identifier", "carousel_id": 7},
          {"type": "stream_identifier", "component_tag": 12},
          {"type": "data_broadcast_id", "data_broadcast_id": 7}]}]},
      {"table": "sdt", "ts_id": 259, "onid": 8, "repeat_ms": 500, "services": [
        {"service_id": 101, "descriptors": [{"type": "service", "service_type": 12, "provider": "Ads", "name": "bootData"}]}]},
      {"table": "nit", "network_id": 8193, "repeat_ms": 200, "descriptors": [{"type": "network_name", "name": "Ad Net"}],
       "transport_streams": [{"ts_id": 259, "onid": 8, "descriptors": [
         {"type": "cable_delivery", "frequency_hz": 259000000, "modulation": 3, "symbol_rate": 6875000}]}]},
      {"table": "carousel", "name": "ads", "pid": 496, "carousel_id": 7, "component_tag": 12, "repeat_ms": 500,
       "original_network_id": 8, "transport_stream_id": 259, "service_id": 101, "files": []},
      {"table": "tdt", "utc": "2026-12-19T12:00:00", "repeat_ms": 500}]})");
  d["tables"][4]["files"].push_back({{"path", "bootData.gif"}, {"hex", hexOf(record)}});
  std::ofstream(dir / "ads259.json") << d.dump();
  runTool(std::string(BOX_TS_SECTIONS) + " --description '" + (dir / "ads259.json").string() + "' --out '" +
          (dir / "ads259.ts").string() + "' >/dev/null");
}

TEST_F(BoxRun, TheBootAdvertisementCyclesItsFramesUntilTheStartUpEndsAndFetchesANewerOne) {
  // The frames' first bytes, from I-frames made as the build makes them; the third is the
  // newer record's.
  std::vector<std::string> heads;
  for (const auto &[name, colour] : {std::pair<const char *, const char *>{"first.m2v", "0x1830A0"},
                                     {"second.m2v", "0x18A030"}, {"third.m2v", "0xA03018"}}) {
    runTool(std::string(BOX_FFMPEG) + " -nostdin -v error -y -f lavfi -i color=c=" + colour +
            ":size=720x576 -frames:v 1 -c:v mpeg2video -threads 1 -f mpeg2video '" + (dir_ / name).string() + "'");
    heads.push_back(headOf(readFile(dir_ / name)));
    ASSERT_EQ(heads.back().size(), 64u * 3) << name;
  }
  ASSERT_NE(heads[0], heads[1]) << "the two frames begin alike";
  ASSERT_NE(heads[2], heads[0]) << "the newer frame begins as the first";
  // The newer record (version 2; the built-in one is 1) in the carousel on the main frequency.
  const fs::path packer = fs::path(BOX_STORAGE_TOOL).parent_path().parent_path() / "bootad_pack.py";
  runTool(std::string(BOX_PYTHON) + " " + packer.string() + " -o '" + (dir_ / "newer.gif").string() +
          "' --version 2 --play-times 0 --frame '" + (dir_ / "third.m2v").string() + "':200");
  const std::string newer = readFile(dir_ / "newer.gif");
  ASSERT_FALSE(newer.empty());
  ASSERT_NO_FATAL_FAILURE(writeBootDataStream(dir_, dir_ / "newer.gif"));
  // The built-in UI image with its "bootData.gif", and a transparent home page over the video.
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "xbrowser.dat");
  std::ofstream(dir_ / "home.htm") << "<html style=\"background:transparent\"><body style=\"background:transparent\">"
                                      "</body></html>";
  const fs::path base = dir_ / "c" / "ffs" / "base";
  fs::create_directories(base);
  std::ofstream(dir_ / "values.json") << R"({"version": 64, "records": [["StartupAdStatus", 1, 1]]})";
  runTool(std::string(BOX_PYTHON) + " " + BOX_STORAGE_TOOL + " write '" + (base / "storage.dat").string() + "' '" +
          (dir_ / "values.json").string() + "'");
  // The cable file tuner plays that stream on the main frequency (259 MHz by default); an HTTP
  // boot with the LAN down keeps the start-up running until its 9 s boot time-out (frames
  // about 2 s apart: five of them before the end, where the checks want four).
  writeCableFileTuner(dir_, {{259, dir_ / "ads259.ts"}});
  std::ofstream(dir_ / "windevice.ini", std::ios::app) << "system.network.lan.link = down\n";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "home.htm").string() << "\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\napp-boot-timeout = 9000\n";
  std::ofstream(dir_ / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                          "<system><operator>tavrix</operator><startMode>AppManager</startMode>"
                                          "</system>\n<dvbNetwork><networkType>cable</networkType></dvbNetwork>\n"
                                          "<applicationSet><SAS><bootSwitch>httpWeb</bootSwitch>"
                                          "<httpServerPath>http://127.0.0.1:9/</httpServerPath></SAS>"
                                          "</applicationSet>\n</configuration>\n";
  // The channel search that saves the main frequency's stream, asked once the start-up ended.
  env_ = {{"BOX_FS_ROOT", dir_.string()}, {"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()}};
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  XvfbServer x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  launch(x.name());
  Display *d = XOpenDisplay(x.name().c_str());
  ASSERT_NE(d, nullptr);
  // The colours of the video area until 4 s after the start-up's end (the check's 1 s of grace
  // and then more than a frame's 2 s: a cycle that went on would change the picture in them),
  // each with whether the end had come.
  const std::string end = "[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!";
  std::vector<std::pair<int, bool>> colours;
  bool ended = false;
  std::chrono::steady_clock::time_point endedAt;
  for (const auto limit = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < limit;) {
    const bool now = log().find(end) != std::string::npos;
    if (now && !ended) endedAt = std::chrono::steady_clock::now();
    ended = now;
    colours.emplace_back(shown(d), ended);
    if (ended && std::chrono::steady_clock::now() > endedAt + 4s) break;
    std::this_thread::sleep_for(250ms);
  }
  // Then the search, and the advertisement's request downloading the newer record.
  std::ofstream(dir_ / "go") << "now";
  const bool saved = waitForLog("[BootAdDownload] saved", 120s);
  XCloseDisplay(d);
  EXPECT_EQ(stop(SIGTERM), 0);
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(ended) << log();
  const std::string text = log();
  EXPECT_TRUE(saved) << text;
  expectInOrder(text, {end, "[SEARCHDRIVER] search finished with 1\n",
                       "[BootAdDownload] found the bootData service: dvb://8.103.65.c/bootData.gif\n",
                       "[BootAdDownload] download dvb://8.103.65.c/bootData.gif started: ",
                       "[BootAdDownload] saved ", "bootData.gif: version 2, " + std::to_string(newer.size()) + " bytes\n"});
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
  // The flash copy in the basic file system's blocks (read by the image tool) is the record
  // from the carousel, with no temporary copy left; the settings store holds its size and
  // version.
  const auto flash = nlohmann::json::parse(runTool(std::string(BOX_PYTHON) + " " + BOX_FFS_IMAGE_TOOL + " dump '" +
                                                   (dir_ / "NVRAM" / "basic.dat").string() + "'"));
  ASSERT_TRUE(flash["files"].contains("bootData.gif")) << flash["files"].size() << " files";
  EXPECT_TRUE(flash["files"]["bootData.gif"] == hexOf(dir_ / "newer.gif")) << "the flash copy differs from the record";
  EXPECT_FALSE(flash["files"].contains("bootData.new"));
  const auto store = nlohmann::json::parse(
      runTool(std::string(BOX_PYTHON) + " " + BOX_STORAGE_TOOL + " read '" + (base / "storage.dat").string() + "'"));
  std::map<std::string, nlohmann::json> values;
  for (const auto &r : store["records"]) values[r[0].get<std::string>()] = r[2];
  EXPECT_EQ(values["StartupGifVersion"], 2) << store.dump();
  EXPECT_EQ(values["StartupGifSize"], newer.size()) << store.dump();
  // The next start shows the newer record's frame, in the video area too.
  fs::rename(dir_ / "debug.log", dir_ / "debug-first.log");
  fs::remove(dir_ / "go");
  launch(x.name());
  EXPECT_TRUE(waitForLog("[BootAdDownload] I-frame ", 60s)) << log();
  d = XOpenDisplay(x.name().c_str());
  ASSERT_NE(d, nullptr);
  bool newerShown = false;
  for (const auto limit = std::chrono::steady_clock::now() + 30s; !newerShown && std::chrono::steady_clock::now() < limit;
       std::this_thread::sleep_for(250ms))
    newerShown = shown(d) == 3;
  XCloseDisplay(d);
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_TRUE(newerShown) << "the newer record's colour was not shown";
  const std::string next = log();
  EXPECT_NE(next.find("[BootAdDownload] init: 1 frames, play times 0"), std::string::npos) << next;
  const size_t frame = next.find(handed);
  ASSERT_NE(frame, std::string::npos) << next;
  EXPECT_EQ(next.substr(next.find("bytes: ", frame) + 7, 64 * 3), heads[2]) << next;
}

}  // namespace
}  // namespace box_run
