// A scrambled service in the running box: ffmpeg's blue picture, its PMT announcing an ECM PID
// of the CA kernel, its video and audio scrambled by the section writer under 1 s crypto
// periods with the kernel's ECMs beside them. The page plays it through DVB.playAV; while the
// card file lacks the product the video area stays dark (the kernel answers no ECM, the
// descramblers drop every packet), and once the test writes the entitlement into the card file
// the kernel's control words reach the descramblers and the colour shows within two periods.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "box_run_fixture.h"
#include "xvfb_window.h"

using namespace std::chrono_literals;

namespace box_run {
namespace {

constexpr uint32_t kBlue = 0x2040C0;

TEST_F(BoxRun, AScrambledServiceStaysDarkUntilTheCardHoldsItsProduct) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path clear = dir_ / "clear.ts", stream = dir_ / "chan_259.ts";
  const std::string command =
      std::string(BOX_FFMPEG) +
      " -nostdin -v error -y -f lavfi -i color=c=0x2040C0:size=352x288:rate=25 -f lavfi"
      " -i sine=frequency=1000:sample_rate=48000 -t 60 -map 0:v -map 1:a -c:v mpeg2video -threads 1 -g 12 -b:v 1M -c:a mp2"
      " -b:a 192k -streamid 0:256 -streamid 1:257 -pcr_period 40 -muxrate 2000000 -metadata service_provider=Maker"
      " -metadata service_name=Picture -mpegts_transport_stream_id 601 -mpegts_original_network_id 8 -f mpegts '" +
      clear.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const nlohmann::json ca = {{"type", "ca"}, {"system_id", 0x4A02}, {"pid", 768}};
  const nlohmann::json description = {
      {"replace", {4096}},
      {"tables",
       {{{"table", "pmt"}, {"pid", 4096}, {"program_number", 1}, {"pcr_pid", 256}, {"repeat_ms", 100},
         {"descriptors", {ca}},
         {"streams", {{{"type", 2}, {"pid", 256}}, {{"type", 3}, {"pid", 257}}}}}}},
      {"scramble", {{"crypto_period_ms", 1000}, {"seed", 7}, {"ecm", {{"pid", 768}, {"product", 4}}}}}};
  std::ofstream(dir_ / "scramble.json") << description.dump();
  const std::string scramble = std::string(BOX_TS_SECTIONS) + " --description '" + (dir_ / "scramble.json").string() +
                               "' --av '" + clear.string() + "' --out '" + stream.string() + "' --sidecar '" +
                               (dir_ / "chan_259.sidecar.json").string() + "'";
  ASSERT_EQ(std::system(scramble.c_str()), 0) << scramble;
  writeCableFileTuner259(dir_, stream);
  writeCard(dir_, nlohmann::json::array());
  ASSERT_TRUE(packUiImage(
      dir_ / "xbrowser.dat",
      {{"tv.htm",
        "<html><body style='background:transparent'><script>var done = '';"
        "setInterval(function () { var step = Tavrix.getFileContent('/step');"
        "  if (!step || step == done) return; done = step;"
        "  if (step == 'play') DVB.playAV(2590000, 1);"
        "  Tavrix.debug('STEP ' + step); }, 100);</script></body></html>"}}));
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://tv.htm\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n"
                                        "external-config = /dvb-conf.xml\ndebug-ca-level = 7\n";
  env_ = {{"SDL_AUDIODRIVER", "dummy"},
          {"LD_PRELOAD", BOX_SEARCH_DRIVER},
          {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_FS_ROOT", dir_.string()}};
  const auto step = [&](const std::string &name) {
    const size_t from = log().size();
    std::ofstream(dir_ / "step.new") << name;
    fs::rename(dir_ / "step.new", dir_ / "step");
    return waitForLog("Tavrix.debug(STEP " + name + ")", 60s, from);
  };
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
  ASSERT_TRUE(waitForKeysUnlocked()) << log();
  std::ofstream(dir_ / "go") << "now";
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] done", 120s)) << log();
  ASSERT_TRUE(step("play")) << log();
  ASSERT_TRUE(waitForLog("[CAManager_cdca_start_service] service:0x1, a ecm:0x300, v ecm:0x300", 60s)) << log();
  ASSERT_TRUE(waitForLog("pid:768, operator:3, product:4: not entitled", 60s)) << log();

  Display *x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  Shot shot;
  const auto blue = [&] {
    if (Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian")) shot = grab(x, w);
    return shot.width == 1280 && shot.height == 720 && near(shot.at(640, 360), kBlue, 40) &&
           near(shot.at(200, 150), kBlue, 40);
  };
  // Three crypto periods without the product: never the colour (words that reached the
  // descramblers would show it within the first of them).
  EXPECT_FALSE(waitUntil(blue, 3s)) << "the colour without the product";

  const size_t entitled = log().size();
  writeCard(dir_, {{{"operator", 3}, {"product", 4}, {"begin", "2000-01-01"}, {"end", "2099-12-31"}}});
  ASSERT_TRUE(waitForLog("[CDSTBCA_ScrSetCW] ecm pid:0x300, audio:1, video:1", 30s, entitled)) << log();
  // Within two periods of the words (and the decoder's start).
  EXPECT_TRUE(waitUntil(blue, 30s)) << "the service's colour after the product; at 640,360: " << std::hex
                                     << (shot.width ? shot.at(640, 360) : 0);
  XCloseDisplay(x);
  // Control words never reach the log.
  std::ifstream sidecarFile(dir_ / "chan_259.sidecar.json");
  const nlohmann::json sidecar = nlohmann::json::parse(sidecarFile, nullptr, false);
  ASSERT_TRUE(sidecar.contains("scramble"));
  std::string text = log();
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto &period : sidecar["scramble"]["periods"])
    EXPECT_EQ(text.find(period["control_word"].get<std::string>()), std::string::npos);
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
}  // namespace box_run
