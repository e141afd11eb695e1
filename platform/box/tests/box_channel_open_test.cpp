// The box's power-on over its file tuner up to a broadcast application. The stream
// "aim_259.ts" is made here by ffmpeg (service 0x0101 "TV1": colour bars at 1280x720 in H.264,
// BT.709, and a 1 kHz tone in MPEG audio) and the section writer: data service 0x0102 whose PMT
// carries an AIT (one application, control code 1, its carousel's tag 0x0A, the HTML application
// location "/app/index.htm") and an object carousel holding the application's page and picture
// and the boot's "import.dapx", with the PAT, SDT, the NIT of 259 MHz, TDT and TOT.
//
// The application manager boots from that carousel, the start-up ends after the boot time-out,
// and the home page plays the TV service on 8280. After a search by the preloaded search driver
// (the boot's hidden search keeps no channels), the event frame's page opens the TV service
// through its DVB object: the play manager's step shows the box's own transparent play
// page over the bars and tells the pages 8301, then 8300. It then opens the data service: the
// main frame opens exactly the entry URL the AIT signals, and the application's page and picture
// come from the carousel through the box's DVB core, drawn over the TV window; the browser's
// notices of that page reach the DVB message module, the play manager's page check and the
// application manager's URL history. The application addresses a range of smart-card numbers:
// the DVB object hands it out as the service's broadcast application while the box's card (in
// the range) is in, and not once the card is taken out.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "box_run_fixture.h"
#include "xvfb_window.h"

using namespace std::chrono_literals;

namespace box_run {
namespace {

constexpr uint32_t kPageColour = 0x2080A0;  // the application page's background
constexpr uint32_t kLogoColour = 0xE03010;  // its picture
constexpr char kEntryUrl[] = "dvb://8.259.102.a/app/index.htm";

// The bytes of a text as the section writer's "hex" text.
std::string hexOfText(const std::string &text) {
  std::string hex;
  char two[3];
  for (const unsigned char c : text) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// aim_259.ts in `dir`, with the carousel's files in dir/carousel: false when a tool failed.
bool writeAimStream(const fs::path &dir) {
  const fs::path av = dir / "aim_av.ts", carousel = dir / "carousel";
  fs::create_directories(carousel / "app");
  {
    // The boot's import application, productId 1, packed by the box's packer.
    fs::create_directories(dir / "import" / "src");
    std::ofstream(dir / "import" / "src" / "index.htm") << "<html><body>import</body></html>";
    std::ofstream(dir / "import" / "info.txt") << "[app]\nproductId: 1\nsource: src/\nlocation: ui/\nentry: app/\n";
    const fs::path packer = fs::path(BOX_STORAGE_TOOL).parent_path().parent_path() / "dapx_pack.py";
    if (std::system((std::string(BOX_PYTHON) + " " + packer.string() + " package '" + (carousel / "import.dapx").string() +
                     "' --info '" + (dir / "import" / "info.txt").string() + "' --file index.htm='" +
                     (dir / "import" / "src" / "index.htm").string() + "' >/dev/null")
                        .c_str()) != 0)
      return false;
  }
  const std::string encode =
      std::string(BOX_FFMPEG) +
      " -nostdin -v error -y -f lavfi -i smptebars=size=1280x720:rate=25 -f lavfi"
      " -i sine=frequency=1000:sample_rate=48000 -t 30 -map 0:v -map 1:a -c:v libx264 -threads 1 -preset ultrafast -g 25"
      " -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -colorspace bt709 -color_primaries bt709"
      " -color_trc bt709 -b:v 2M -c:a mp2 -b:a 192k -streamid 0:256 -streamid 1:257 -muxrate 4000000"
      " -mpegts_service_id 257 -mpegts_transport_stream_id 601 -mpegts_original_network_id 8 -f mpegts '" +
      av.string() + "'";
  if (std::system(encode.c_str()) != 0) return false;
  std::ofstream(carousel / "app" / "index.htm")
      << "<html><head><style>html, body { margin: 0; width: 1280px; height: 720px; background: #"
      << std::hex << kPageColour << std::dec
      << "; } h1 { position: absolute; left: 100px; top: 40px; margin: 0; font-size: 64px; color: #ffffff; }"
         " img { position: absolute; left: 100px; top: 300px; width: 200px; height: 100px; }</style></head>"
         "<body><h1>Aim application</h1><img src=\"logo.png\"></body></html>";
  char colour[16];
  std::snprintf(colour, sizeof colour, "#%06x", kLogoColour);
  if (std::system((std::string(BOX_PYTHON) + " -c \"import sys; from PIL import Image; Image.new('RGB', (200, 100), '" +
                   colour + "').save(sys.argv[1])\" '" + (carousel / "app" / "logo.png").string() + "'")
                      .c_str()) != 0)
    return false;
  const nlohmann::json service = {{"type", "service"}, {"provider", "Maker"}};
  nlohmann::json tv = service, data = service;
  tv["service_type"] = 1;
  tv["name"] = "TV1";
  data["service_type"] = "0x0C";
  data["name"] = "Aim";
  const nlohmann::json tables = {
      {{"table", "pat"}, {"ts_id", 601}, {"repeat_ms", 100},
       {"programs", {{{"number", 257}, {"pid", 4096}}, {{"number", 258}, {"pid", "0x0200"}}}}},
      {{"table", "sdt"}, {"ts_id", 601}, {"onid", 8}, {"repeat_ms", 500},
       {"services", {{{"service_id", 257}, {"descriptors", {tv}}}, {{"service_id", 258}, {"descriptors", {data}}}}}},
      {{"table", "nit"}, {"network_id", "0x2001"}, {"repeat_ms", 500},
       {"descriptors", {{{"type", "network_name"}, {"name", "Cable Net"}}}},
       {"transport_streams",
        {{{"ts_id", 601}, {"onid", 8},
          {"descriptors", {{{"type", "cable_delivery"}, {"frequency_hz", 259000000}, {"modulation", 3},
                            {"symbol_rate", 6875000}}}}}}}},
      {{"table", "tdt"}, {"utc", "2026-06-01T10:00:00"}, {"repeat_ms", 1000}},
      {{"table", "tot"}, {"utc", "2026-06-01T10:00:00"}, {"repeat_ms", 1000}},
      {{"table", "pmt"}, {"pid", "0x0200"}, {"program_number", 258}, {"repeat_ms", 100},
       {"streams",
        {carouselStream("0x01F0", 10, "0x0A"),
         {{"type", "0x05"}, {"pid", "0x01F1"},
          {"descriptors", {{{"type", "stream_identifier"}, {"component_tag", "0x0C"}},
                           {{"type", "application_signalling"},
                            {"applications", {{{"application_type", 16}, {"ait_version", 1}}}}}}}}}}},
      {{"table", "ait"}, {"pid", "0x01F1"}, {"application_type", 16}, {"version", 1}, {"repeat_ms", 200},
       {"applications",
        {{{"organisation_id", 10}, {"application_id", 1}, {"control_code", 1},
          {"descriptors",
           {{{"type", "application"},
             // A version the box's middleware (0.1.1) can run.
             {"profiles", {{{"profile", 0}, {"major", 0}, {"minor", 1}, {"micro", 0}}}},
             {"transport_protocol_labels", {1}}},
            {{"type", "application_name"}, {"names", {{{"language", "eng"}, {"name", "Aim"}}}}},
            {{"type", "transport_protocol"}, {"protocol_id", 1}, {"label", 1}, {"component_tag", "0x0A"}},
            // The HTML application location: an empty physical root, then the initial path.
            {{"type", "raw"}, {"tag", 9}, {"hex", "00" + hexOfText("/app/index.htm")}},
            // Card addressing: smart-card numbers 123000 to 124000.
            {{"type", "raw"}, {"tag", "0xFD"}, {"hex", "01" "0001e078" "0001e460"}}}}}}}},
      {{"table", "carousel"}, {"pid", "0x01F0"}, {"carousel_id", 10}, {"component_tag", "0x0A"},
       {"original_network_id", 8}, {"transport_stream_id", 601}, {"service_id", 258}, {"repeat_ms", 500},
       {"files", carouselFiles(carousel, {"app/index.htm", "app/logo.png", "import.dapx"})}}};
  std::ofstream(dir / "aim_259.json") << nlohmann::json{{"replace", {0, 17}}, {"tables", tables}}.dump();
  const fs::path stream = dir / "aim_259.ts";
  if (std::system((std::string(BOX_TS_SECTIONS) + " --description '" + (dir / "aim_259.json").string() + "' --av '" +
                   av.string() + "' --out '" + stream.string() + "' >/dev/null")
                      .c_str()) != 0)
    return false;
  fs::remove(av);
  writeCableFileTuner259(dir, stream);
  return true;
}

// A page script that runs `then` once the test has written the script file `name` beside the
// pages (the file calls it).
std::string onceWritten(const char *name) {
  return std::string("function wait_") + name + "(n) { var s = document.createElement('script');"
         "  s.src = '" + name + ".js?' + n;"
         "  s.onerror = function () { document.body.removeChild(s); setTimeout(function () { wait_" + name +
         "(n + 1); }, 300); };"
         "  document.body.appendChild(s); }"
         "wait_" + name + "(0);";
}

// The TV window's shot, once `shows` holds for it (90 s at the most).
bool screenShows(const std::string &display, const std::function<bool(const Shot &)> &shows, Shot *shot) {
  Display *x = XOpenDisplay(display.c_str());
  if (!x) return false;
  const bool seen = waitUntil([&] {
    if (Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian")) *shot = grab(x, w);
    return shot->width == 1280 && shot->height == 720 && shows(*shot);
  }, 90s);
  XCloseDisplay(x);
  return seen;
}

// The seven top bars of the colour bars across the whole TV window, each within 12 of its RGB.
bool barsShown(const Shot &s) {
  static const uint32_t bars[7] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000, 0xC000C0, 0xC00000, 0x0000C0};
  for (int k = 0; k < 7; ++k)
    if (!near(s.at(1280 * (2 * k + 1) / 14, 200), bars[k], 12)) return false;
  return true;
}

// The seven sampled colours, for a failure's message.
std::string barsOf(const Shot &s) {
  std::string text;
  char one[16];
  for (int k = 0; k < 7 && s.width == 1280; ++k) {
    std::snprintf(one, sizeof one, " %06x", s.at(1280 * (2 * k + 1) / 14, 200));
    text += one;
  }
  return text;
}

// A white stroke of the heading in its row.
bool headingShown(const Shot &s) {
  for (int x = 100; x < 700; ++x)
    if (near(s.at(x, 75), 0xFFFFFF, 40)) return true;
  return false;
}

TEST_F(BoxRun, AtPowerOnTheBoxBootsFromTheCarouselPlaysTvAndOpensTheAitApplication) {
  startUpKeyLockMs_ = -1;  // the start-up's length and an early key are checked: the box's own window
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  ASSERT_TRUE(writeAimStream(dir_));
  // A box without saved channels whose application manager boots from the carousel of service
  // 0x0102 at 259 MHz, its first start.
  std::ofstream(dir_ / "dvb-conf.xml")
      << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
         "<system><operator>tavrix</operator><startMode>AppManager</startMode></system>\n"
         "<dvbNetwork><networkType>cable</networkType><mainFrequency>259M,6.875M,QAM64</mainFrequency></dvbNetwork>\n"
         "<applicationSet><SAS><bootSwitch>bootChannel</bootSwitch><bootChannel>259M,6.875M,QAM64,258</bootChannel>"
         "</SAS></applicationSet>\n</configuration>\n";
  // The box's own UI image, with its channel pages.
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "xbrowser.dat",
                fs::copy_options::overwrite_existing);
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  fs::create_directories(dir_ / "CA");
  std::ofstream(dir_ / "CA" / "smartcard.json") << R"({"inserted": true, "card_number": "0000000000123456"})";
  // The home page hears the boot's events and the start-up's end, and then plays the TV service;
  // the event frame's page opens the services when the test says so.
  const fs::path site = writeSite(
      {{"home.htm",
        "<html><head><style>html, body { background: transparent; }</style></head><body><script>"
        "document.onsystemevent = function (e) { var c = e.keyCode;"
        "  if (c == 8280 || (c >= 8400 && c < 8430)) Tavrix.debug('BOOT EVENT ' + c + ',' + e.param);"
        "  if (c == 8413) { var a = appManager.apps, t = '';"
        "    for (var i = 0; i < a.length; i++) t += ' ' + a[i].id + '/' + a[i].productId;"
        "    Tavrix.debug('APPS' + t + ';'); }"
        "  if (c == 8280) { Media.av(2590000, 256, 257, 256); Tavrix.debug('TV PLAYING'); }"
        "  return 0; };"
        "document.onkeydown = function (e) { Tavrix.debug('HOME KEY ' + e.keyCode); };" +
            debugOnceLoaded("HOME READY") + "</script></body></html>"},
       {"event.htm",
        "<html><body><script>"
        "function say(t) { Tavrix.debug(t); }"
        "function openService(sid, what) { var s = DVB.getService(8, 601, sid);"
        "  say('OPEN ' + what + ' ' + (s ? s.open() : 'no service')); }"
        "function tv() { openService(257, 'TV'); }"
        "function data() { openService(258, 'DATA'); }"
        "function etv() { say('ETV ' + (DVB.getETVApp(8, 601, 258) ? 'signalled' : 'none')); }" +
            onceWritten("tv") + onceWritten("data") + onceWritten("etvin") + onceWritten("etvout") +
            "</script></body></html>"}});
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (site / "home.htm").string() << "\neventframe = file://"
                                     << (site / "event.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "system.window.daemon = no\nexternal-config = /dvb-conf.xml\n"
                                        "app-boot-timeout = 6000\ndebug-dvbcore-level = 7\ndebug-avmgr-level = 7\n"
                                        "debug-ca-level = 6\n"
                                        "debug-window-level = 7\n";
  const fs::path raw = dir_ / "out.raw";
  env_ = {{"SDL_AUDIODRIVER", "disk"},
          {"SDL_DISKAUDIOFILE", raw.string()},
          {"LD_PRELOAD", BOX_SEARCH_DRIVER},
          {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_FS_ROOT", dir_.string()}};
  const DiskSound sound{raw};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";

  // The boot: the keys are locked, 259 MHz is tuned, a hidden search finds the boot service (1052
  // with 11), the import package comes from the carousel and is installed (8413 with its id, and
  // appManager lists it), the boot time-out ends the content "App" (8411 with 1), and only then
  // does the start-up end, at least 8 s after it began, telling the page 8280.
  // A key typed while the start-up runs reaches no page; one typed after its end does.
  const bool keys = access("/usr/bin/xdotool", X_OK) == 0;
  std::string tvWindow;
  if (keys) {
    ASSERT_TRUE(waitForLog("Tavrix.debug(HOME READY", 60s)) << log();
    tvWindow = shownWindow(server.name(), "Tavrix Brellian");
    ASSERT_FALSE(tvWindow.empty()) << "the TV window was never shown";
    ASSERT_TRUE(runOn(server.name(), {"xdotool", "windowfocus", "--sync", tvWindow}));
    const size_t from = log().size();
    ASSERT_TRUE(runOn(server.name(), {"xdotool", "key", "1"}));
    ASSERT_TRUE(waitForLog("[window] key event begin", 60s, from)) << log();
    EXPECT_EQ(log().find("[STARTUP][MGR] keys unlocked"), std::string::npos) << "the early key came after the end";
  }
  ASSERT_TRUE(waitForLog("[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!", 120s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV PLAYING)", 30s)) << log();
  if (keys) {
    const size_t from = log().size();
    ASSERT_TRUE(runOn(server.name(), {"xdotool", "key", "2"}));
    EXPECT_TRUE(waitForLog("Tavrix.debug(HOME KEY 50)", 60s, from)) << log().substr(from);
    EXPECT_EQ(log().find("Tavrix.debug(HOME KEY 49)"), std::string::npos) << "the early key reached the page";
  }
  const auto tvPlaying = std::chrono::steady_clock::now();
  const std::string boot = log();
  EXPECT_NE(boot.find("APPMANAGER.AppMgrEngine_start set app_boot_timeout:6000"), std::string::npos);
  expectInOrder(boot, {"[STARTUP][MGR] keys locked", "[DvbSiManager_tune] frequency is 0x2590000",
                       "APPMANAGER.link_network hide search:freq/symb/modul/serid:0x2590000/0x68750/0x3/0x102",
                       "cmd=1052, param=0xb", "APPMANAGER.link_network ocURL=dvb://8.259.102.a/import.dapx",
                       "APPMANAGER.install open import url: app://", "Tavrix.debug(BOOT EVENT 8413,",
                       "[STARTUP][MGR] app = App task proc finished!!!",
                       "[STARTUP][MGR] keys unlocked", "[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!",
                       "Tavrix.debug(BOOT EVENT 8280,"});
  // The page hears the boot's events in their order; its lines reach the log through its web
  // process, so on a loaded machine one may come after a later line of the box's own threads.
  expectInOrder(boot, {"Tavrix.debug(BOOT EVENT 8413,", "Tavrix.debug(BOOT EVENT 8411,1)", "Tavrix.debug(BOOT EVENT 8280,"});
  const size_t installed = boot.find("Tavrix.debug(BOOT EVENT 8413,") + std::strlen("Tavrix.debug(BOOT EVENT 8413,");
  const std::string id = boot.substr(installed, boot.find(')', installed) - installed);
  const size_t apps = boot.find("Tavrix.debug(APPS");
  ASSERT_NE(apps, std::string::npos) << boot;
  EXPECT_NE(boot.substr(apps, boot.find(';', apps) - apps).find(" " + id + "/1"), std::string::npos)
      << boot.substr(apps, 200);
  const size_t began = boot.find("keys locked, start-up begun tmnow="), end = boot.find("System Start Up end!   tmnow=");
  ASSERT_NE(began, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_GE(std::stol(boot.substr(end + 29)) - std::stol(boot.substr(began + 34)), 8000) << "the start-up's length";

  // Media.av after 8280: the bars in the TV window under the transparent home page, and the tone.
  Shot shot;
  EXPECT_TRUE(screenShows(server.name(), barsShown, &shot)) << "the bars under the home page: " << barsOf(shot);
  std::printf("8280 to the bars of Media.av: under %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - tvPlaying).count()));
  EXPECT_TRUE(sound.waitForToneOf(1000)) << "the tone of the TV service";

  // The boot's hidden search keeps no channels: the preloaded search driver searches as a page's
  // search does, and the page opens the TV service: the box's transparent play page over the
  // bars, 8301 then 8300.
  std::ofstream(dir_ / "go") << "now";
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] search finished with ", 120s)) << log();
  const size_t tvAt = log().size();
  std::ofstream(site / "tv.js") << "tv();\n";
  ASSERT_TRUE(waitForLog("Tavrix.debug(OPEN TV ", 60s, tvAt)) << log();
  const std::string answer = log().substr(log().find("Tavrix.debug(OPEN TV ", tvAt) + 21, 1);
  EXPECT_TRUE(answer == "2" || answer == "3") << log().substr(tvAt);
  ASSERT_TRUE(waitForLog("systemevent code=8300", 60s, tvAt)) << log();
  // The service already plays (Media.av), so 8300 may come before the play page's load.
  expectInOrder(log().substr(tvAt), {"systemevent code=8301", "systemevent code=8300"});
  ASSERT_TRUE(waitForLog("start load url 'ui://play.html'", 30s, tvAt)) << log().substr(tvAt);
  EXPECT_TRUE(screenShows(server.name(), barsShown, &shot)) << "the bars under the play page: " << barsOf(shot);

  // The page opens the data service: the AIT application's page from the carousel over the TV
  // window.
  const size_t dataAt = log().size();
  std::ofstream(site / "data.js") << "data();\n";
  ASSERT_TRUE(waitForLog("Tavrix.debug(OPEN DATA ", 60s, dataAt)) << log();
  const std::string dataAnswer = log().substr(log().find("Tavrix.debug(OPEN DATA ", dataAt) + 23, 1);
  EXPECT_TRUE(dataAnswer == "2" || dataAnswer == "3") << log().substr(dataAt);
  ASSERT_TRUE(waitForLog(std::string("UVO_MISC_HTML_OPEN_FINISHED  current url='") + kEntryUrl, 120s, dataAt))
      << log().substr(dataAt);
  EXPECT_TRUE(screenShows(server.name(), [](const Shot &s) {
    return near(s.at(640, 600), kPageColour, 12) && near(s.at(200, 350), kLogoColour, 12) && headingShown(s);
  }, &shot)) << "the page at 640,600: " << std::hex << (shot.width ? shot.at(640, 600) : 0)
             << ", its picture at 200,350: " << (shot.width ? shot.at(200, 350) : 0);
  const std::string text = log().substr(dataAt);
  // The play manager hands the control exactly the AIT's entry URL, the engine loads it from the
  // carousel with its picture, and its notices reach the DVB message module, the page check and
  // the URL history.
  expectInOrder(text, {std::string("carousel page ") + kEntryUrl, "dvbcore_notify_message] to dvbcore::32774, 5975,",
                       std::string("start load url '") + kEntryUrl,
                       std::string("[dsmcc_server] start! url='") + kEntryUrl,
                       "[dsmcc_server] start! url='dvb://8.259.102.a/app/logo.png'",
                       "dvbcore_notify_message] to dvbcore::32774, 5974,", std::string(", url=") + kEntryUrl,
                       std::string("APPMANAGER.setUrl url      = ") + kEntryUrl,
                       std::string("UVO_MISC_HTML_OPEN_FINISHED  current url='") + kEntryUrl});
  EXPECT_EQ(text.find("app count is"), std::string::npos) << text;

  // The application addresses smart cards 123000 to 124000: the service's broadcast application
  // is handed out while the card 0000000000123456 is in (its serial read through the CA table),
  // and not once the card is out.
  const size_t cardIn = log().size();
  std::ofstream(site / "etvin.js") << "etv();\n";
  ASSERT_TRUE(waitForLog("Tavrix.debug(ETV ", 60s, cardIn)) << log().substr(cardIn);
  EXPECT_NE(log().find("Tavrix.debug(ETV signalled)", cardIn), std::string::npos) << log().substr(cardIn);
  EXPECT_NE(log().find("check addressing mode=1 ret=1 'matched'", cardIn), std::string::npos) << log().substr(cardIn);
  const size_t cardOut = log().size();
  std::ofstream(dir_ / "CA" / "smartcard.json.new") << R"({"inserted": false, "card_number": "0000000000123456"})";
  fs::rename(dir_ / "CA" / "smartcard.json.new", dir_ / "CA" / "smartcard.json");
  ASSERT_TRUE(waitForLog("[CAManager_smartcard_task] Card Out Done", 60s, cardOut)) << log().substr(cardOut);
  std::ofstream(site / "etvout.js") << "etv();\n";
  ASSERT_TRUE(waitForLog("Tavrix.debug(ETV ", 60s, cardOut)) << log().substr(cardOut);
  EXPECT_NE(log().find("Tavrix.debug(ETV none)", cardOut), std::string::npos) << log().substr(cardOut);
  EXPECT_NE(log().find("check addressing mode=1 ret=0 'mis-matched'", cardOut), std::string::npos);
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
}  // namespace box_run
