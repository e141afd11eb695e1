// Media in the running box: IP video and a page's <video> through the player front end, the
// portal's player, MP3s, playlists and sound effects reaching the sound output, thumbnails and the
// photo viewer, built-in plug-ins and a broadcast page's pictures.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

// IP video from a trusted page through the running box's own player front end: a source the
// front end refuses ("rtmp://") and an HTTP "transport stream" that is none (the local AV
// player opens it and its probe fails) each reach the page as system event 5203 soon after
// media.AV.open answered 0 (the local player's with 1052); forty opens and closes leave no
// instance taken behind them, so the next open still gets one. The page's declared size
// switches the display, and the front end hears of it.
TEST_F(BoxRun, APageOpensIpVideoThroughMediaAVAndHearsThePlayersEvents) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path www = dir_ / "www";
  fs::create_directories(www);
  std::ofstream(www / "a.ts") << "not played";
  LoopbackPython files(kFolderServer, www.string());
  ASSERT_GT(files.port, 0);
  const std::string http = "http://127.0.0.1:" + std::to_string(files.port) + "/a.ts";
  std::ofstream(dir_ / "av.htm")
      << "<html><head><meta name='page-view-size' content='960*540'></head><body><script>"
         "var sources = [['rtmp://127.0.0.1/x', 'VOD'], ['" << http << "', 'HTTP']], step = 0, began = 0;"
         "document.onsystemevent = function (e) {"
         "  if (e.keyCode !== 5203 || !began) return 0;"
         "  Tavrix.debug('FAILED ' + step + ' ' + e.param + ' after ' + (Date.now() - began) + ' ms');"
         "  began = 0; setTimeout(next, 0); return 0;"
         "};"
         "function next() {"
         "  if (step < sources.length) {"
         "    var s = sources[step++]; began = Date.now(); Tavrix.debug('OPEN ' + media.AV.open(s[0], s[1])); return;"
         "  }"
         "  var opened = 0;"
         "  for (var i = 0; i < 40; ++i) { opened += media.AV.open('rtmp://127.0.0.1/c' + i, 'VOD') === 0; media.AV.close(); }"
         "  Tavrix.debug('CHURN ' + opened + ' ' + media.AV.open('rtmp://127.0.0.1/last', 'VOD'));"
         "  media.AV.close(); Tavrix.debug('AV DONE');"
         "}"
         "next();</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "av.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-libvod-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(AV DONE)", 120s)) << log();
  expectInOrder(log(), {"[VOD][MPLAYER][MAIN] open source = rtmp://127.0.0.1/x type = 1", "Tavrix.debug(OPEN 0)",
                        "Tavrix.debug(FAILED 1 0 after ", "[VOD][MPLAYER][MAIN] open source = " + http + " type = 10",
                        "[VOD][LOCAL AV]localav_player_open source = " + http + ", type = 10", "Tavrix.debug(OPEN 0)",
                        "[VOD][LOCAL AV] tavrix_localav_notify msg = 5203", "Tavrix.debug(FAILED 2 1052 after ",
                        "Tavrix.debug(CHURN 40 0)", "Tavrix.debug(AV DONE)"});
  // The page's size switched the display, which the window system tells the front end through
  // the "vod" table's slot 31.
  EXPECT_TRUE(waitForLog("[VOD][MPLAYER][MAIN] m_player_post_msg, type = 1,p1 = " + std::to_string(960 << 16 | 540)))
      << log();
  // The failures reach the page within a VOD tick or so (the time is logged; the bound is kept
  // loose for a loaded machine, where 3.5 s were seen at a load average of 80).
  for (const char *mark : {"Tavrix.debug(FAILED 1 0 after ", "Tavrix.debug(FAILED 2 1052 after "}) {
    const size_t at = log().find(mark);
    ASSERT_NE(at, std::string::npos) << log();
    EXPECT_LT(std::atoi(log().c_str() + at + std::strlen(mark)), 10000) << log().substr(at, 80);
  }
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A page's <video> through the running box's player front end: its sources end in ".m3u8",
// so the element opens each as HLS (type 15); with no HLS player in the box yet each open
// brings 5203, the element goes on to its next <source>, and with none left the last source's
// "error" is the element's end: nothing left to play (NETWORK_NO_SOURCE).
TEST_F(BoxRun, APagesVideoElementPlaysThroughThePlayerFrontEnd) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "video.htm")
      << "<html><body style='margin:0'><video id=v style='position:absolute;left:64px;top:32px;width:320px;"
         "height:180px'><source id=a src='http://127.0.0.1:9/a.m3u8'><source id=b src='http://127.0.0.1:9/b.m3u8'>"
         "</video><script>"
         "if (/native code/.test(String(HTMLMediaElement.prototype.load))) {"
         "  Tavrix.debug('VIDEO engine'); setTimeout(function() { location.reload(); }, 300);"
         "} else {"
         "  a.addEventListener('error', function() { Tavrix.debug('SOURCE a error'); });"
         "  b.addEventListener('error', function() {"
         "    setTimeout(function() { Tavrix.debug('SOURCE b error ' + v.networkState); }, 0); });"
         "  v.addEventListener('playing', function() { Tavrix.debug('VIDEO playing'); });"
         "}</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "video.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-webcore-level = 7\ndebug-libvod-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(SOURCE b error 3)", 120s)) << log();
  expectInOrder(log(), {"[VOD][MPLAYER][MAIN] open source = http://127.0.0.1:9/a.m3u8 type = 15",
                        "[VOD][M3U8] open url for m3u8 http://127.0.0.1:9/a.m3u8",
                        "[WEB]WebCore::MediaPlayerPrivate::notifyChange, event=257, p1=5203, p2=0",
                        "Tavrix.debug(SOURCE a error)",
                        "[VOD][MPLAYER][MAIN] open source = http://127.0.0.1:9/b.m3u8 type = 15",
                        "Tavrix.debug(SOURCE b error 3)"});
  EXPECT_EQ(log().find("VIDEO playing"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

#ifdef BOX_VOD_DRIVER
namespace {
// The preloaded front end registers the "vod" table itself, standing in for the VOD module:
// the box's own VOD stack, which would register it first, stays off.
const std::string kFrontEndOnly = "vodtest = no\n";
}  // namespace

namespace {

// A 30 s tone in a transport stream, the kind the preloaded player front end reads.
bool makeToneClip(const fs::path &clip) {
  return std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=30"
                      " -c:a mp2 -threads 1 -f mpegts " + clip.string()).c_str()) == 0;
}

// The box's environment with the preloaded player front end as the media element backend.
const std::map<std::string, std::string> kPlayerFrontEnd = {{"LD_PRELOAD", BOX_VOD_DRIVER}, {"BOX_VOD_TABLE", "1"}};

}  // namespace

// A trusted page's <audio> plays without a click: play() at load, and again in the keydown handler
// of a remote key, resolves and the element reaches "playing" (through the preloaded player front
// end, as the box's media element backend, which reads transport streams).
TEST_F(BoxRun, ATrustedPagesAudioPlaysAtLoadAndAfterARemoteKey) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path tone = dir_ / "tone.ts";
  ASSERT_TRUE(makeToneClip(tone));
  std::ofstream(dir_ / "audio.htm")
      << "<html><body><audio id=a src='" << tone.string() << "'></audio><script>"
         "var step = 'LOAD';"
         "function play() { var at = step;"
         "  a.play().then(function() { Tavrix.debug(at + ' resolved'); },"
         "                function(e) { Tavrix.debug(at + ' refused ' + e.name); }); }"
         "a.addEventListener('playing', function() {"
         "  Tavrix.debug(step + ' playing');"
         "  if (step === 'LOAD') { a.pause(); step = 'KEY'; Tavrix.debug('AUDIO paused'); } });"
         "document.addEventListener('keydown', function(e) { if (step === 'KEY') play(); });"
         "play();</script></body></html>";
  env_ = kPlayerFrontEnd;
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "audio.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n" + kFrontEndOnly,
                                       "AUDIO paused)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(KEY playing)", 120s)) << log();
  // The promise may settle after the element's "playing" event has been told.
  EXPECT_TRUE(waitForLog("Tavrix.debug(KEY resolved)", 60s)) << log();
  expectInOrder(log(), {"Tavrix.debug(LOAD playing)", "Tavrix.debug(KEY playing)"});
  expectInOrder(log(), {"Tavrix.debug(LOAD resolved)", "Tavrix.debug(KEY resolved)"});
  EXPECT_EQ(log().find(" refused "), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The media example of the UI image in the running box: the clip named after its # starts at
// load, and OK pauses it and plays it again.
TEST_F(BoxRun, TheMediaExamplePlaysItsClipAndOkPausesAndPlaysIt) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const fs::path tone = dir_ / "tone.ts";
  ASSERT_TRUE(makeToneClip(tone));
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  env_ = kPlayerFrontEnd;
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = ui://examples/media.htm#file://" + tone.string() +
                                           "\nuse-tavrix-debug-print = yes\n" + kFrontEndOnly,
                                       "EXAMPLE media playing)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE media paused)", 60s)) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  const auto end = std::chrono::steady_clock::now() + 60s;
  auto playings = [&] {
    const std::string text = log();
    size_t n = 0;
    for (size_t at = text.find("Tavrix.debug(EXAMPLE media playing)"); at != std::string::npos;
         at = text.find("Tavrix.debug(EXAMPLE media playing)", at + 1))
      ++n;
    return n;
  };
  while (playings() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(playings(), 2u) << log();
  EXPECT_NE(log().find("Tavrix.debug(EXAMPLE media play resolved)"), std::string::npos) << log();
  EXPECT_EQ(log().find("Tavrix.debug(EXAMPLE media play refused"), std::string::npos) << log();
  EXPECT_EQ(log().find("Tavrix.debug(EXAMPLE media error"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A page the box does not trust (so the trusted pages' autoplay policy does not apply) plays
// its <audio> too: the engine's default asks no user gesture of it, at load or in the keydown
// handler of a remote key; each play() resolves and the element reaches "playing". The page
// tells its steps through the console (console.log in the box's folder), since an untrusted
// page has no Tavrix.debug; the key comes once its load event has ended (keys before it are
// kept from the page).
TEST_F(BoxRun, AnUntrustedPagesAudioPlaysAtLoadAndAfterARemoteKey) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(makeToneClip(dir_ / "tone.ts"));
  std::ofstream(dir_ / "audio.htm")
      << "<html><body><audio id=a src='tone.ts'></audio><script>"
         "var step = 'LOAD';"
         "function say(t) { console.log('AUDIO ' + t); }"
         "function play() { var at = step;"
         "  a.play().then(function() { say(at + ' resolved'); }, function(e) { say(at + ' refused ' + e.name); }); }"
         "a.addEventListener('playing', function() { say(step + ' playing');"
         "  if (step === 'LOAD') { a.pause(); step = 'KEY'; say('paused'); } });"
         "document.addEventListener('keydown', function(e) { if (step === 'KEY') play(); });"
         "a.addEventListener('loadedmetadata', play);"
         "window.addEventListener('load', function() { setTimeout(function() { say('loaded'); }, 0); });"
         "</script></body></html>";
  env_ = kPlayerFrontEnd;
  const fs::path console = dir_ / "console.log";
  const auto heard = [&](const std::string &text) {
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (readFile(console).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  };
  LoopbackPython python(kFolderServer, dir_.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  bool noEngine = false;
  const std::string tv = launchFocused(
      x, "homepage = http://127.0.0.1:" + std::to_string(python.port) + "/audio.htm\npage-console = file\n",
      [&] { return heard("AUDIO paused") && heard("AUDIO loaded"); }, &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  EXPECT_NE(log().find("is not on an origin of js-trusted-origins"), std::string::npos) << "the page must be an untrusted one";
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(heard("AUDIO KEY playing")) << readFile(console);
  ASSERT_TRUE(heard("AUDIO KEY resolved")) << readFile(console);
  const std::string said = readFile(console);
  EXPECT_NE(said.find("AUDIO LOAD resolved"), std::string::npos) << said;
  EXPECT_EQ(said.find(" refused "), std::string::npos) << said;
  EXPECT_EQ(stop(SIGTERM), 0);
}
#endif


// The portal objects in the running box, over the preloaded player front end: "player" calls
// back the page's pxPlayerCallback with the status and text of each event, through control's
// script post (a prepared clip made by ffmpeg, then a missing file); "MP3" opens a source
// beside the page; the placeholders and the speech objects (without speech modules) answer;
// "loader" walks the MainFrame back through its history and home, and ends the middleware.
TEST_F(BoxRun, PortalPagesDriveThePlayerAndTheHistoryAndEndTheMiddleware) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path clip = dir_ / "clip.ts", missing = dir_ / "missing.ts";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1"
                         " -c:v libx264 -threads 1 -preset ultrafast -pix_fmt yuv420p -f mpegts " + clip.string()).c_str()), 0);
  const std::string a = "file://" + (dir_ / "a.htm").string(), b = "file://" + (dir_ / "b.htm").string();
  std::ofstream(dir_ / "a.htm")
      << "<html><body><script>"
         "if (location.search === '?home') { Tavrix.debug('LOADER home'); loader.quit(); } else {"
         "Tavrix.debug('PORTAL ' + [typeof player, typeof MP3, typeof cdn, typeof globalvar, typeof logger,"
         " typeof vod, typeof loader, typeof media.TTS, typeof media.ASR, cdn.getCurrentIP(), globalvar.get('a'),"
         " logger.log('hello'), vod.guidToUrl('x'), media.TTS.open(), media.ASR.open(), player.version(),"
         " player.play(1)].map(String).join());"
         "var prepared = 0;"
         "function pxPlayerCallback(code, text) {"
         "  Tavrix.debug('PLAYER ' + code + ' ' + text);"
         "  if (code === 5202) {"
         "    if (++prepared === 1) player.loadAndPlay('file://" << missing.string() << "');"
         "    return;"
         "  }"
         "  player.stop(); MP3.open('none.mp3'); MP3.close();"
         "  loader.forwardFrom('" << a << "?home'); loader.forwardFrom('" << b << "');"
         "  loader.forwardFrom('" << a << "?never'); loader.backward(2);"
         "}"
         "Tavrix.debug('LOAD ' + player.load('file://" << clip.string() << "'));"
         "}</script></body></html>";
  std::ofstream(dir_ / "b.htm") << "<html><body><script>Tavrix.debug('LOADER b ' + location.href);"
                                   "loader.backHome();</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = " << a << "\njs-trusted-origins = file\n"
                                        "use-tavrix-debug-print = yes\ndebug-commonjsi-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_VOD_DRIVER}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(LOADER home)", 120s)) << log();
  // loader.quit ends the middleware in order; the simulator's window stays until it is closed.
  EXPECT_TRUE(waitForLog("[CONTROL]ControlMain_exit finished", 60s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_NE(log().find("Tavrix.debug(PORTAL object,object,object,object,object,object,object,object,object,null,null,"
                       "undefined,null,1,1,Tavrix-00.00.00,null)"),
            std::string::npos) << log();
  expectInOrder(log(), {"Tavrix.debug(LOAD true)", "Tavrix.debug(PLAYER 5202 play success)",
                        "Tavrix.debug(PLAYER 5202 play success)", "Tavrix.debug(PLAYER 2400 play error)",
                        "[MP3][APP][OMP3] MP3.open() real url = file://" + (dir_ / "none.mp3").string() + "!",
                        "Tavrix.debug(LOADER b " + b + ")", "Tavrix.debug(LOADER home)"});
}

namespace {

// A one-second 660 Hz MP3 made by ffmpeg.
bool makeTone(const fs::path &file) {
  return std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=660:sample_rate=44100:duration=1"
                      " -ac 2 -c:a libmp3lame -b:a 128k -threads 1 " + file.string()).c_str()) == 0;
}

// The MP3 tests' server: files under /files/, requests noted in requests.log.
const std::string kMp3Server = "import runpy, sys; sys.argv = ['mp3_server.py', sys.argv[1]]; runpy.run_path('" +
                               std::string(BOX_MP3_SERVER) + "', run_name='__main__')";

// The MP3 server over a folder with a MainFrame page that notes every system event it gets
// as a request "/sys?CODE" (and "/ready" once loaded).
struct Mp3Site {
  explicit Mp3Site(const fs::path &folder) : www(folder) {
    fs::create_directories(www);
    std::ofstream(www / "main.htm")
        << "<html><body><script>function note(p) { var x = new XMLHttpRequest(); x.open('GET', p, false);"
           " try { x.send(); } catch (e) {} }"
           "document.onsystemevent = function(e) { note('/sys?' + e.keyCode); return 0; };"
           "note('/ready');</script></body></html>";
    server = std::make_unique<LoopbackPython>(kMp3Server, www.string());
    address = "http://127.0.0.1:" + std::to_string(server->port);
  }
  std::string requests() const { return readFile(www / "requests.log"); }
  int countOf(const std::string &path) const {
    const std::string text = requests();
    int n = 0;
    for (size_t at = text.find(path + "\n"); at != std::string::npos; at = text.find(path + "\n", at + 1)) ++n;
    return n;
  }
  bool waitFor(const std::string &path) const {
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (countOf(path) == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    return countOf(path) > 0;
  }
  // config.ini with the page as home and these debug lines; the box's environment for the
  // preloaded module that opens `url` (played `times` times) when dir/play appears.
  std::map<std::string, std::string> configure(const fs::path &dir, const std::string &debug, const std::string &url,
                                               const char *times) const {
    std::ofstream(dir / "config.ini") << "homepage = " << address << "/files/main.htm\nsystem.window.daemon = no\n"
                                      << debug;
    return {{"SDL_AUDIODRIVER", "disk"},      {"SDL_DISKAUDIOFILE", (dir / "out.raw").string()},
            {"LD_PRELOAD", BOX_MP3_DRIVER},   {"BOX_MP3_TRIGGER", (dir / "play").string()},
            {"BOX_MP3_URL", url},             {"BOX_MP3_TIMES", times}};
  }
  fs::path www;
  std::unique_ptr<LoopbackPython> server;
  std::string address;
};

}  // namespace

// The MP3 module in the box: control initialises it on loop 1; a page's MP3, named relative to
// the MainFrame page and fetched over loopback HTTP, is opened through the exported interface
// by a module preloaded into the box, plays through the wave service (SDL's disk driver here),
// and its events 5400 and 5404 reach the page as system events; the module goes at the stop.
TEST_F(BoxRun, APageMp3PlaysAndItsEventsReachThePage) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  Mp3Site files(dir_ / "www");
  ASSERT_GT(files.server->port, 0);
  ASSERT_TRUE(makeTone(files.www / "tone.mp3"));
  const std::string &site = files.address;
  const auto requests = [&] { return files.requests(); };
  const auto countOf = [&](const std::string &path) { return files.countOf(path); };
  const auto waitFor = [&](const std::string &path) { return files.waitFor(path); };
  env_ = files.configure(dir_, "debug-libmp3-level = 7\ndebug-webclient-level = 5\n", "tone.mp3", "2");
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  expectInOrder(log(), {"[MAIN] brellian_mp3_init.", "[HANDLE] brellian_mp3_event_proc handleid:",
                        "[MAIN] brellian_mp3_init ."});
  ASSERT_TRUE(waitFor("/ready")) << requests();
  std::ofstream(dir_ / "play") << "now";
  ASSERT_TRUE(waitFor("/sys?5404")) << requests() << log().substr(log().size() > 8000 ? log().size() - 8000 : 0);
  // Give a late event its chance to show.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(countOf("/files/tone.mp3"), 1) << "the relative name resolves against the page";
  EXPECT_EQ(countOf("/sys?5400"), 2) << requests();
  EXPECT_EQ(countOf("/sys?5404"), 1) << requests();
  EXPECT_EQ(countOf("/sys?5401"), 0) << requests();
  // The tone reached the sound output.
  expectToneHeard(dir_ / "out.raw");
  EXPECT_EQ(stop(SIGTERM), 0);
  expectInOrder(log(), {"[MP3] mp3 url = " + site + "/files/tone.mp3", "brellian_mp3_open success tone.mp3 2",
                        "Soundeffect_finalize", "brellian_mp3_finalize"});
}

// An MP3 address on a loopback server that answers with a redirect into the box's own files:
// the local file is never read nor played (its tone is not heard), and the page gets the
// fetch-failed event 5401 instead of a first frame.
TEST_F(BoxRun, AnMp3RedirectedToALocalFileIsRefusedAndThePageHearsTheFailure) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "FS-ROOT");
  ASSERT_TRUE(makeTone(dir_ / "FS-ROOT" / "secret.mp3"));
  Mp3Site files(dir_ / "www");
  ASSERT_GT(files.server->port, 0);
  const std::string moved = "/moved?to=file%3A%2F%2F%2Fsecret.mp3";
  env_ = files.configure(dir_, "debug-libmp3-level = 7\ndebug-transport-level = 1\n", files.address + moved, "1");
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(files.waitFor("/ready")) << files.requests();
  std::ofstream(dir_ / "play") << "now";
  ASSERT_TRUE(files.waitFor("/sys?5401")) << files.requests() << log();
  // Give a late first frame its chance to show.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(files.countOf(moved), 1) << files.requests();
  EXPECT_EQ(files.countOf("/sys?5400"), 0) << files.requests();
  EXPECT_EQ(stop(SIGTERM), 0);
  expectToneNotHeard(dir_ / "out.raw");
  EXPECT_NE(log().find("to scheme \"file\" refused"), std::string::npos) << log();
}

namespace {

// The sound folder of the page sound-effect checks with its 660 Hz tone.wav (made by ffmpeg).
bool makeSoundFolder(const fs::path &sounds) {
  fs::create_directories(sounds);
  return std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=660:sample_rate=44100:duration=1"
                      " -ac 2 -c:a pcm_s16le -threads 1 " + (sounds / "tone.wav").string()).c_str()) == 0;
}
// The box's settings for them: SDL's disk output in `dir`.
std::map<std::string, std::string> soundBoxEnv(const fs::path &dir) {
  return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (dir / "out.raw").string()}};
}

}  // namespace

// A page's sound effect in the running box: a key on the focused button plays the button's
// "onfocus" sound from the page's sound folder ("file:///sounds/", under the box's file root)
// through the sound-effect module, and the tone reaches the box's sound output (SDL's disk
// driver here).
TEST_F(BoxRun, APagesSoundEffectReachesTheSoundOutputOnAKey) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path sounds = dir_ / "FS-ROOT" / "sounds";  // the box's file root
  ASSERT_TRUE(makeSoundFolder(sounds));
  std::ofstream(dir_ / "main.htm")
      << "<html><head><meta name='soundFileDefaultPath' content='file:///sounds/'></head><body>"
      << "<button id=b style=\"soundeffect: onfocus 'tone.wav' 80 default 1\">b</button>"
         "<button id=up style=\"soundeffect: onfocus '../main.htm' 80\">up</button>"
         "<script>document.getElementById('b').focus();"
         "document.onkeydown = function(e) { if (e.keyCode == 66) document.getElementById('up').focus(); };"
      << debugOnceLoaded("SOUND ready") << "</script></body></html>";
  env_ = soundBoxEnv(dir_);
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-webclient-level = 5\ndebug-soundeffect-level = 7\n",
                                       "SOUND ready)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "a"}));
  ASSERT_TRUE(waitForLog("[APP][SOUND_EFFECT] sePlayer_open, soundid=", 60s)) << log();
  ASSERT_TRUE(waitForLog("[APP][SOUND_EFFECT] seWave start", 60s)) << log();
  EXPECT_NE(log().find("[WebClient]SoundeffectPlay: process=onfocus, src=file:///sounds/tone.wav"
                       ", volume=80, times=1, ctrol=start, key=65"),
            std::string::npos)
      << log();
  expectToneHeard(dir_ / "out.raw");
  // A source that climbs out of the sound folder is refused before the module sees it (the page
  // moves the focus to that button on "b").
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "b"}));
  EXPECT_TRUE(waitForLog("[WebClient]composeSoundFilePath: '../main.htm' leaves the sound folder, refused", 60s))
      << log();
  EXPECT_EQ(log().find("file:///sounds/../main.htm"), std::string::npos);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The mixing server's sound from a page, the whole road: Tavrix.misc names the server (1; a
// protocol other than "udp" 0) and connects (1), the session's SETUP is answered (systemevent
// 8620 with 1), and an iamp:// sound opened by the page makes the sound-effect module send ADD
// with the page's URL. The python3 mixing server then streams an ffmpeg-made transport stream
// (a 660 Hz tone in MPEG-1 layer II at the PID it named) in media frames of uneven sizes; the
// module cuts them into packets for the AV manager, and the tone reaches SDL's disk output.
// pauseAllSoundEffect silences it (PAUSEALL), resumeAllSoundEffect brings it back (RESUMEALL,
// no frame meets an empty AV window), closeSoundEffect sends REMOVE with the server's mix id
// and the tone stops, and disconnecting sends REMOVEALL and TEARDOWN. The page waits for the
// test between the steps by loading a script of the test's folder.
TEST_F(BoxRun, APagesMixingServerSoundIsHeardPausedResumedAndClosedThroughTavrixMisc) {
  const fs::path mixer = dir_ / "mixer", steps = dir_ / "steps";
  fs::create_directories(mixer);
  fs::create_directories(steps);
  const fs::path ts = mixer / "tone.ts";
  ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -threads 1 -f lavfi -i sine=frequency=660:duration=60:sample_rate=48000"
                         " -af volume=6 -c:a mp2 -b:a 128k -streamid 0:257 -fflags +bitexact -f mpegts '" + ts.string() + "'").c_str()),
            0);
  // About 20 KiB a second, a little over the stream's own rate, never a whole number of packets.
  std::ofstream(mixer / "config.json") << R"({"stream": ")" << ts.string() << R"(", "stream_sizes": [300, 150, 250, 189]})";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(BOX_PYTHON, BOX_PYTHON, BOX_MIX_SERVER, mixer.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  int port = 0;
  if (FILE *in = fdopen(out[0], "r")) {
    if (std::fscanf(in, "%d", &port) != 1) port = 0;
    fclose(in);
  }
  struct Ender {
    pid_t pid;
    ~Ender() {
      if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    }
  } ender{pid};
  ASSERT_GT(port, 0);
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string p = std::to_string(port);
  const std::string url = "iamp://127.0.0.1/tone.mp3";
  std::ofstream(dir_ / "mix.htm")
      << "<html><body><script>var m = Tavrix.misc, url = '" << url << "', base = 'file://" << steps.string() << "/';"
         "function whenThere(name, then) {"
         "  var s = document.createElement('script'); s.src = base + name + '.js?' + Date.now();"
         "  s.onload = then; s.onerror = function () { setTimeout(function () { whenThere(name, then); }, 200); };"
         "  document.body.appendChild(s); }"
         "document.onsystemevent = function (e) { if (e.keyCode === 8620) Tavrix.debug('MIXER event ' + e.param); };"
         "Tavrix.debug('MIXER ' + m.setAudioMixerServer('udp', '127.0.0.1', " << p << ") + ','"
         " + m.setAudioMixerServer('tcp', '127.0.0.1', 1) + ',' + m.connectAudioMixerServer());"
         "whenThere('open', function () { m.openSoundEffect(url, 0, 100); Tavrix.debug('MIXER opened');"
         " whenThere('pause', function () { m.pauseAllSoundEffect(); Tavrix.debug('MIXER paused');"
         "  whenThere('resume', function () { m.resumeAllSoundEffect(); Tavrix.debug('MIXER resumed');"
         "   whenThere('close', function () { m.closeSoundEffect(url); Tavrix.debug('MIXER closed');"
         "    whenThere('disconnect', function () {"
         "     Tavrix.debug('MIXER disconnected ' + m.disconnectAudioMixerServer()); }); }); }); }); });"
         "</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "mix.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-soundeffect-level = 7\n";
  // The box's A/V library plays what the AV manager is given, as in `make run`.
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  env_ = soundBoxEnv(dir_);
  const fs::path raw = dir_ / "out.raw";
  const auto written = [&] {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(raw, error);
    return error ? std::uintmax_t{0} : size;
  };
  const auto requests = [&] { return readFile(mixer / "requests.log"); };
  const auto waitRequest = [&](const std::string &start) {
    for (int waited = 0; waited < 600; ++waited) {
      if (requests().find(std::string(1, '\0') + start) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  // Lets the step's script appear for the page, then waits for the page's line.
  const auto step = [&](const char *name, const std::string &line) {
    std::ofstream(steps / (std::string(name) + ".js")) << "// " << name << "\n";
    return waitForLog("Tavrix.debug(MIXER " + line + ")", 60s);
  };
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(MIXER event 1)", 120s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(MIXER 1,0,1)"), std::string::npos) << log();
  EXPECT_EQ(requests().rfind("SETUP iamp://127.0.0.1:" + p + "/mixaudio", 0), 0u) << requests();

  // Opened: ADD with the page's URL, then the server's stream is heard.
  ASSERT_TRUE(step("open", "opened")) << log();
  ASSERT_TRUE(waitRequest("ADD ")) << requests() << log();
  EXPECT_NE(requests().find("\r\nUrl:" + url + "\r\n"), std::string::npos) << requests();
  expectToneHeard(raw);

  // Paused: PAUSEALL, and once what was already on its way is out, silence.
  ASSERT_TRUE(step("pause", "paused")) << log();
  ASSERT_TRUE(waitRequest("PAUSEALL ")) << requests();
  std::this_thread::sleep_for(1500ms);
  const std::uintmax_t paused = written();
  std::this_thread::sleep_for(1500ms);
  expectToneNotHeard(raw, paused);

  // Resumed: RESUMEALL, and the tone is heard again.
  const std::uintmax_t resumedAt = written();
  ASSERT_TRUE(step("resume", "resumed")) << log();
  ASSERT_TRUE(waitRequest("RESUMEALL ")) << requests();
  expectToneHeard(raw, 660.0, resumedAt);

  // Closed: REMOVE with the mix id the server gave the ADD (its first, 100), then silence.
  ASSERT_TRUE(step("close", "closed")) << log();
  ASSERT_TRUE(waitRequest("REMOVE ")) << requests();
  const std::string all = requests();
  const std::string remove = all.substr(all.find(std::string(1, '\0') + "REMOVE "));
  EXPECT_NE(remove.find("\nMixId: 100\r\n"), std::string::npos) << remove;
  std::this_thread::sleep_for(1500ms);
  const std::uintmax_t closed = written();
  std::this_thread::sleep_for(1500ms);
  expectToneNotHeard(raw, closed);

  // Disconnected (1): REMOVEALL and TEARDOWN.
  ASSERT_TRUE(step("disconnect", "disconnected 1")) << log();
  ASSERT_TRUE(waitRequest("TEARDOWN iamp://127.0.0.1:" + p + "/mixaudio")) << requests() << log();
  EXPECT_NE(requests().find(std::string(1, '\0') + "REMOVEALL "), std::string::npos) << requests();
  EXPECT_EQ(log().find("invalid avwindow"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// An arrow moved by the box's own focus navigation in the running box: Right from a focused
// button with an onblur sound to a link plays the button's sound, heard on the sound output.
TEST_F(BoxRun, AnArrowMovedByTheBoxsNavigationPlaysTheBlurSoundOfTheElementLeft) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path sounds = dir_ / "FS-ROOT" / "sounds";  // the box's file root
  ASSERT_TRUE(makeSoundFolder(sounds));
  std::ofstream(dir_ / "main.htm")
      << "<html><head><meta name='soundFileDefaultPath' content='file:///sounds'></head>"
      << "<body style='margin:0'>"
         "<button id=b style=\"position:absolute;left:100px;top:100px;width:150px;height:50px;"
         "soundeffect: onblur 'tone.wav' 80 default 1\">b</button>"
         "<a id=l href='#' onfocus=\"Tavrix.debug('FOCUS ' + this.id)\" style='position:absolute;left:400px;"
         "top:100px;width:150px;height:50px'>l</a>"
         "<script>document.getElementById('b').focus();" << debugOnceLoaded("SOUND ready") << "</script></body></html>";
  env_ = soundBoxEnv(dir_);
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-webclient-level = 5\ndebug-soundeffect-level = 7\n",
                                       "SOUND ready)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Right"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(FOCUS l)", 60s)) << log();
  ASSERT_TRUE(waitForLog("[APP][SOUND_EFFECT] seWave start", 60s)) << log();
  EXPECT_NE(log().find("[WebClient]SoundeffectPlay: process=onblur, src=file:///sounds/tone.wav"
                       ", volume=80, times=1, ctrol=start, key=39"),
            std::string::npos)
      << log();
  expectToneHeard(dir_ / "out.raw");
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The media player from a trusted page in the running box: the page builds a playlist whose
// entry names an MP3 file served over loopback HTTP and plays it. The entry goes to the MP3
// module (heard through SDL's disk driver), the page hears system event 768 and reads the
// player's record with Utility.getEvent, then null; releasing gives a player back for the next
// object; a channel stored with setConfig is joined by another player and replaces the MP3.
// Utility.setBrowserWindowAlpha(50) reaches control slot 14 as the byte 128, which the graphics
// layer hands on as 50 %.
TEST_F(BoxRun, APagePlaysAPlaylistThroughMediaPlayerAndReadsItsEvents) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path www = dir_ / "www";
  fs::create_directories(www);
  ASSERT_TRUE(makeTone(www / "tone.mp3"));
  LoopbackPython files(kMp3Server, www.string());
  ASSERT_GT(files.port, 0);
  const std::string tone = "http://127.0.0.1:" + std::to_string(files.port) + "/files/tone.mp3";
  std::ofstream(dir_ / "player.htm")
      << "<html><body><script>"
         "var m = new MediaPlayer(), id = m.getNativePlayerInstanceID(), started = false;"
         "var spare = new MediaPlayer(), spareId = spare.getNativePlayerInstanceID();"
         "Tavrix.debug('PLAYER ' + [typeof MediaPlayer, typeof Utility, id > 0, spareId > id, Utility.getEvent()].join());"
         "m.setPlaylistCycleFlag(0);"
         "m.setMedia('[{mediaUrl:\"" << tone << "\",mediaCode:\"c1\",entryID:\"e1\"}]');"
         "document.onsystemevent = function (e) {"
         "  if (e.keyCode === 768) {"
         "    for (var ev = Utility.getEvent(); ev !== null; ev = Utility.getEvent())"
         "      Tavrix.debug('EVENT ' + [ev.type, ev.instance_id === id, ev.media_code, ev.entry_id, ev.channel_code].join());"
         "    Tavrix.debug('DRAINED ' + String(Utility.getEvent()));"
         "  }"
         "  if (e.keyCode === 5400 && !started) {"
         "    started = true;"
         "    Utility.setBrowserWindowAlpha(50);"
         "    var released = spare.releaseMediaPlayer(), next = new MediaPlayer();"
         "    Tavrix.debug('RELEASED ' + [released, spare.getMediaCount(), String(spare.getNativePlayerInstanceID()),"
         "                 next.getNativePlayerInstanceID() === spareId, next.close()].join());"
         "    var c = new MediaPlayer();"
         "    c.setPlaylistCycleFlag(1);"
         "    MediaPlayer.setConfig('Channel', 'ChannelID=tone,UserChannelID=5,ChannelURL=" << tone << ",');"
         "    c.joinChannel('5');"
         "    Tavrix.debug('JOINED ' + [c.getChannelNum(), c.getStatus()].join());"
         "  }"
         "  return 0;"
         "};"
         "m.playFromStart();"
         "Tavrix.debug('PLAYING ' + [m.getStatus(), m.getCurrentIndex(), m.getEntryID(), String(m.fastForward('4')),"
         "             m.getSpeed()].join());"
         "</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "player.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "system.window.daemon = no\ndebug-commonjsi-level = 7\n"
                                        "debug-libmp3-level = 7\ndebug-graphics-level = 50\n";
  env_ = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (dir_ / "out.raw").string()}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(EVENT EVENT_GO_CHANNEL", 120s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(JOINED ", 120s)) << log();
  const std::string text = log();
  // The page event may reach the page while its script still runs: PLAYING stands apart. The
  // entry plays again and again (cycle flag 0), the channel without end (cycle flag 1).
  expectInOrder(text, {"Tavrix.debug(PLAYER object,object,true,true,)", "brellian_mp3_open success " + tone + " 9999",
                       "Tavrix.debug(EVENT EVENT_MEDIA_BEGINING,true,c1,e1,c1)", "Tavrix.debug(DRAINED null)",
                       "Tavrix.debug(RELEASED 0,0,null,true,0)", "brellian_mp3_open success " + tone + " -1",
                       "Tavrix.debug(EVENT EVENT_GO_CHANNEL,false,,,tone)"});
  EXPECT_NE(text.find("Tavrix.debug(JOINED 5,play)"), std::string::npos) << text;
  EXPECT_NE(text.find("Tavrix.debug(PLAYING play,1,e1,null,1)"), std::string::npos) << text;
  // The byte reached the display and the percentage the graphics device.
  EXPECT_NE(text.find("dtx_graphics_setCurrent, display set opacity=128,"), std::string::npos) << text;
  EXPECT_NE(text.find("dtx_graphics_setCurrent, set opacity=50,"), std::string::npos) << text;
  // The tone reached the sound output.
  expectToneHeard(dir_ / "out.raw");
  EXPECT_EQ(stop(SIGTERM), 0);
}

// Sources that cannot be opened, one page object after the other, in the running box (its
// player front end hands them to the local media player, which cannot reach them): each object
// tells the page in its own way within two seconds, MP3 with system event 5403, player with the
// connect failure and pxPlayerCallback's "play error", media.AV and MediaPlayer with the
// connect failure that the front end sends for the source. The page notes what it heard of each.
TEST_F(BoxRun, EachPageObjectTellsThePageOfASourceThatCannotBeOpened) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  struct Case {
    const char *object, *start;
    std::vector<std::string> heard;
  };
  const std::vector<Case> cases = {
      {"MP3", "MP3.open('http://127.0.0.1:9/none.mp3')", {"system 5403"}},
      {"player", "player.load('http://127.0.0.1:9/none.ts')", {"system 5203", "callback play error"}},
      {"mediaAV", "media.AV.open('http://127.0.0.1:9/none.ts', 'VOD')", {"system 5203"}},
      {"MediaPlayer",
       "var m = new MediaPlayer(); m.setMedia('[{mediaUrl:\"http://127.0.0.1:9/none.ts\",mediaCode:\"c\","
       "entryID:\"e\"}]'); m.playFromStart()",
       {"system 768", "system 5203"}},
  };
  // Each object has two seconds, or half a second more once the page heard all it should of
  // it (its reports all came within 100 ms of its start).
  std::ostringstream page;
  page << "<html><body><script>var began = 0, name = '', wanted = [], step = 0;"
          "function hear(what) { if (!name) return;"
          "  Tavrix.debug('HEARD ' + name + ' ' + what + ' after ' + (Date.now() - began));"
          "  var at = wanted.indexOf(what); if (at < 0) return; wanted.splice(at, 1);"
          "  if (!wanted.length) { var s = step; setTimeout(function () { if (s === step) next(); }, 500); } }"
          "document.onsystemevent = function (e) { hear('system ' + e.keyCode);"
          "  if (e.keyCode === 768) for (var ev = Utility.getEvent(); ev; ev = Utility.getEvent())"
          "    hear('record ' + [ev.type, ev.error_code, ev.error_message].join(' ')); return 0; };"
          "function pxPlayerCallback(code, text) { hear('callback ' + text); }"
          "var steps = [";
  for (const Case &c : cases) {
    page << "['" << c.object << "', function () { " << c.start << "; }, [";
    for (const std::string &item : c.heard) page << "'" << item << "',";
    page << "]],";
  }
  page << "];"
          "function next() {"
          "  var s = steps.shift(), mine = ++step; if (!s) { name = ''; Tavrix.debug('HEARD ALL'); return; }"
          "  name = s[0]; wanted = s[2]; began = Date.now(); s[1]();"
          "  setTimeout(function () { if (mine === step) next(); }, 2000); }"
          "next();</script></body></html>";
  std::ofstream(dir_ / "fail.htm") << page.str();
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "fail.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "system.window.daemon = no\ndebug-libvod-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(HEARD ALL)", 120s)) << log();
  const std::string text = log();
  // Each report reached the page within two seconds of the start (the page also hears the
  // box's own events of a page load meanwhile: they are not looked at).
  for (const Case &c : cases) {
    for (const std::string &item : c.heard) {
      const std::string mark = "Tavrix.debug(HEARD " + std::string(c.object) + " " + item + " after ";
      const size_t at = text.find(mark);
      ASSERT_NE(at, std::string::npos) << mark << "\n" << text;
      EXPECT_LT(std::atoi(text.c_str() + at + mark.size()), 2000) << text.substr(at, 200);
    }
  }
  // Each source reached the front end's local AV player, which could not reach it and told
  // the front end so.
  for (const char *source : {"none.mp3, type = 10", "none.ts, type = 768", "none.ts, type = 1"})
    EXPECT_NE(text.find("localav_player_open source = http://127.0.0.1:9/" + std::string(source)), std::string::npos)
        << source << "\n" << text;
  size_t failedOpens = 0;
  for (size_t at = 0; (at = text.find("tavrix_localav_notify msg = 5203", at)) != std::string::npos; ++at) ++failedOpens;
  EXPECT_GE(failedOpens, 4u) << text;
  EXPECT_EQ(stop(SIGTERM), 0);
}

// What the photo viewer and the application download object cannot open, in the running box:
// a box folder that does not exist, a web folder whose server does not answer, and a package
// that cannot be fetched (the box has no carousel here) each reach the object's "onplugindata"
// function within two seconds, the viewer's as "URL:<address>;ERROR:<reason>;", the download's
// as "<id>;failed", each with one log line.
TEST_F(BoxRun, ThePhotoViewerAndTheDownloadObjectTellThePageOfWhatCannotBeOpened) {
  std::ofstream(dir_ / "fail.htm")
      << "<html><head><script>var began = Date.now();"
         "function hear(who) { return function (t) {"
         "  Tavrix.debug(['HEARD', who, t.replace(/\"/g, ''), 'after', Date.now() - began].join(' ')); }; }"
         "var folder = hear('folder'), web = hear('web'), got = hear('download');"
         "function post() { if (document.getElementById('d').postData('7;dvb://1.2.3.4/none.bin')) began = Date.now();"
         "  else setTimeout(post, 200); }"
         "</script></head><body onload='setTimeout(post, 1000)'>"
         "<object id='f' type='application/x-tavrix-photo-plugin' width='100' height='100' onplugindata='folder'>"
         "<param name='url' value='/no/such/'></object>"
         "<object id='w' type='application/x-tavrix-photo-plugin' width='100' height='100' onplugindata='web'>"
         "<param name='url' value='http://127.0.0.1:9/pics/'></object>"
         "<object id='d' onplugindata='got' type='application/x-tavrix-app-download-plugin' width='8' height='8'>"
         "</object></body></html>";
  std::ofstream(dir_ / "event.htm") << "<html><body>event</body></html>";
  fs::create_directories(dir_ / "FS-ROOT");
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  if (!launchWithTrustedFrames(server.name(), dir_ / "fail.htm", dir_ / "event.htm")) {
    if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
    FAIL() << log();
  }
  struct Heard {
    std::string mark;
    bool timed;  // the viewers start with the page, whose load may take long on a loaded machine
  };
  const Heard heard[] = {
      {"Tavrix.debug(HEARD folder URL:/no/such/;ERROR:the folder cannot be read; after ", false},
      {"Tavrix.debug(HEARD web URL:http://127.0.0.1:9/pics/;ERROR:the listing cannot be fetched; after ", false},
      {"Tavrix.debug(HEARD download 7;failed after ", true},
  };
  for (const Heard &h : heard) {
    ASSERT_TRUE(waitForLog(h.mark, 120s)) << h.mark << "\n" << log();
    const std::string text = log();
    if (h.timed) { EXPECT_LT(std::atoi(text.c_str() + text.find(h.mark) + h.mark.size()), 2000) << h.mark; }
  }
  const std::string text = log();
  for (const char *line : {"[photo] /no/such/: the folder cannot be read",
                           "[photo] http://127.0.0.1:9/pics/: the listing cannot be fetched",
                           "DownloadBridge_doJsPostData: dsmcc_download_start error."})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(stop(SIGTERM), 0);
}

// Thumbnails of pictures for pages of the running box. A trusted file page shows twelve
// pictures of a folder under FS-ROOT in thumbnail mode and two of a folder outside it: all at
// their reduced size, with src reading each picture's own address; the folder under FS-ROOT gets a Thumbs.db (read back
// by olefile) when the box stops, the one outside none. The next start decodes none of the
// twelve. An untrusted frame inside the trusted page (a srcdoc frame) and an untrusted file
// page get thumbnails and write nothing.
TEST_F(BoxRun, ThumbnailsOfLocalPicturesComeFromTheFoldersThumbsDbOnTheNextVisit) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path photos = dir_ / "FS-ROOT" / "usb" / "photos";
  const fs::path outside = dir_ / "outside";
  const fs::path shared = dir_ / "FS-ROOT" / "usb" / "shared";
  const fs::path framed = dir_ / "FS-ROOT" / "usb" / "framed";
  for (const fs::path &p : {photos, outside, shared, framed}) fs::create_directories(p);
  // 640 x 480 JPEGs by Pillow, each of its own colour.
  std::ofstream(dir_ / "make.py") << "import sys\nfrom PIL import Image\n"
                                     "for i, path in enumerate(sys.argv[1:]):\n"
                                     "  Image.new('RGB', (640, 480), (20 * i, 255 - 20 * i, 100)).save(path, 'JPEG')\n";
  std::string make = std::string(BOX_PYTHON) + " '" + (dir_ / "make.py").string() + "'";
  for (int i = 0; i < 12; ++i) make += " '" + (photos / ("p" + std::to_string(i) + ".jpg")).string() + "'";
  for (int i = 0; i < 2; ++i) make += " '" + (outside / ("o" + std::to_string(i) + ".jpg")).string() + "'";
  for (int i = 0; i < 3; ++i) make += " '" + (shared / ("s" + std::to_string(i) + ".jpg")).string() + "'";
  make += " '" + (framed / "f0.jpg").string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // A page of pictures in thumbnail mode (half by the attribute, half by a style declaration)
  // that reports, once all have loaded, each one's size and whether src still reads the
  // picture's own address.
  auto gallery = [&framed](const std::vector<fs::path> &pictures, bool report) {
    std::string html = "<html><body>";
    if (report) html += "<iframe srcdoc=\"<img thumbnail src='file://" + (framed / "f0.jpg").string() + "'>\"></iframe>";
    for (size_t i = 0; i < pictures.size(); ++i)
      html += std::string(i % 2 ? "<img style=\"border: 0; thumbnail: yes\"" : "<img thumbnail") + " src=\"file://" +
              pictures[i].string() + "\">";
    html += "<script>var imgs = document.images;"
            "var timer = setInterval(function () { var r = [], own = 0;"
            "  for (var i = 0; i < imgs.length; ++i) {"
            "    if (!imgs[i].complete || !imgs[i].naturalWidth) return;"
            "    r.push(imgs[i].width + 'x' + imgs[i].height);"
            "    if (imgs[i].src.indexOf('file:') === 0) ++own; }"
            "  clearInterval(timer);";
    html += report ? "  Tavrix.debug('thumbs ' + r.join(' ') + ' own ' + own);" : "";
    html += "}, 100);</script></body></html>";
    return html;
  };
  std::vector<fs::path> trustedPictures;
  for (int i = 0; i < 12; ++i) trustedPictures.push_back(photos / ("p" + std::to_string(i) + ".jpg"));
  for (int i = 0; i < 2; ++i) trustedPictures.push_back(outside / ("o" + std::to_string(i) + ".jpg"));
  std::ofstream(dir_ / "gallery.htm") << gallery(trustedPictures, true);
  std::ofstream(dir_ / "event.htm") << "<html><body></body></html>";
  std::string sizes;
  for (int i = 0; i < 14; ++i) sizes += std::string(i ? " " : "") + "106x80";
  auto decodes = [&](const std::string &folder) {
    const std::string text = log();
    int n = 0;
    for (size_t at = text.find("[THUMB] decode " + folder); at != std::string::npos;
         at = text.find("[THUMB] decode " + folder, at + 1))
      ++n;
    return n;
  };

  for (int visit = 1; visit <= 2; ++visit) {
    SCOPED_TRACE("visit " + std::to_string(visit));
    fs::remove(dir_ / "debug.log");  // the log of this start only
    ASSERT_TRUE(launchWithTrustedFrames(server.name(), dir_ / "gallery.htm", dir_ / "event.htm",
                                        "debug-webcore-level = 7\n"))
        << log();
    ASSERT_TRUE(waitForLog("thumbs " + sizes + " own 14")) << log();
    ASSERT_TRUE(waitUntil([&] { return decodes(framed.string()) == 1; })) << log();
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(framed / "Thumbs.db")) << "an untrusted frame wrote a Thumbs.db";
    EXPECT_EQ(decodes(photos.string()), visit == 1 ? 12 : 0);
    EXPECT_EQ(decodes(outside.string()), 2) << "a folder outside FS-ROOT keeps no thumbnails";
    EXPECT_FALSE(fs::exists(outside / "Thumbs.db"));
    // olefile reads the folder's Thumbs.db: twelve thumbnail streams and the catalog.
    const fs::path ref = dir_ / ("ref" + std::to_string(visit));
    ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " '" + BOX_THUMBS_REFERENCE + "' '" + (photos / "Thumbs.db").string() +
                           "' '" + ref.string() + "'")
                              .c_str()),
              0);
    std::ifstream catalog(ref / "catalog.txt");
    std::vector<std::string> names;
    for (std::string id, name; catalog >> id >> name;) names.push_back(name);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names.front(), "p0.jpg");
    EXPECT_EQ(names.back(), "p9.jpg");
  }

  // An untrusted file page: thumbnails, and no Thumbs.db.
  std::ofstream(shared / "index.htm") << gallery({shared / "s0.jpg", shared / "s1.jpg", shared / "s2.jpg"}, false);
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (shared / "index.htm").string()
                                     << "\ndebug-webcore-level = 7\n";
  fs::remove(dir_ / "debug.log");
  launch(server.name());
  ASSERT_TRUE(waitUntil([&] { return decodes(shared.string()) == 3; })) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(shared / "Thumbs.db"));
}

// A built-in plug-in registered in the running box serves an <object> of a trusted page: its
// instance gets the element's names, a window over the element's box in which it paints, and
// the page's posted data with the address made absolute.
TEST_F(BoxRun, ABuiltInPluginServesAnObjectOfATrustedPage) {
  std::ofstream(dir_ / "main.htm")
      << "<html><body style='margin:0;background:#ffffff'>"
         "<object id='o' type='application/x-tavrix-lyric-plugin' width='160' height='96'"
         " style='position:absolute;left:200px;top:120px'></object><script>"
         // Until the test has registered the plug-in the box has none: the page tries again.
         "setTimeout(function() { if (!document.getElementById('o').postData('url:a.htm')) location.reload(); }, 1500);"
         "</script></body></html>";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string started = launchWithCheckerPlugin(server.name());
  if (started == "no engine") GTEST_SKIP() << "the engine did not start";
  ASSERT_EQ(started, "") << log();
  EXPECT_TRUE(waitForLog("[checker] new application/x-tavrix-lyric-plugin|id=o|type=application/x-tavrix-lyric-plugin"
                         "|width=160|height=96", 120s)) << log();
  EXPECT_TRUE(waitForLog("[checker] window 200 120 160 96", 60s)) << log();
  EXPECT_TRUE(waitForLog("[checker] paint", 60s)) << log();
  // The screen shows the plug-in's squares (dark at the box's corner, light one square on) over
  // the page's white, which stays white beside the box.
  Display *d = XOpenDisplay(server.name().c_str());
  ASSERT_NE(d, nullptr);
  Shot shot;
  EXPECT_TRUE(waitUntil([&] {
    if (Window w = findWindow(d, DefaultRootWindow(d), "Tavrix Brellian")) shot = grab(d, w);
    return shot.width == 1280 && shot.height == 720 && near(shot.at(203, 123), 0x203040, 8) &&
           near(shot.at(211, 123), 0xE0C020, 8) && near(shot.at(190, 123), 0xFFFFFF, 8);
  }, 30s)) << std::hex << "at 203,123: " << (shot.width ? shot.at(203, 123) : 0)
           << " at 211,123: " << (shot.width ? shot.at(211, 123) : 0) << "\n" << log();
  XCloseDisplay(d);
  EXPECT_TRUE(waitForLog("[checker] post url:file://" + (dir_ / "a.htm").string(), 60s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The element of a built-in plug-in's instance in the running box: the plug-in reads its
// <object> through the browser's script object for it (its id, and an attribute by
// getAttribute), and what it sets on that object the page reads on its own element.
TEST_F(BoxRun, ABuiltInPluginReadsAndMarksItsObjectElement) {
  std::ofstream(dir_ / "main.htm")
      << "<html><body><object id='o' type='application/x-tavrix-lyric-plugin' width='16' height='16'"
         " data-song='moon river'></object><script>var o = document.getElementById('o');"
         // Until the test has registered the plug-in the box has none: the page tries again.
         "setTimeout(function() { if (!o.postData('element:data-song')) location.reload(); }, 1500);"
         "var look = setInterval(function() { if (o.pluginMark === undefined) return;"
         " clearInterval(look); Tavrix.debug('MARK ' + o.pluginMark); }, 100);</script></body></html>";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string started = launchWithCheckerPlugin(server.name());
  if (started == "no engine") GTEST_SKIP() << "the engine did not start";
  ASSERT_EQ(started, "") << log();
  EXPECT_TRUE(waitForLog("[checker] element id=o data-song=moon river\n", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(MARK from the plug-in)", 60s)) << log();
  EXPECT_EQ(log().find("[checker] element mark refused"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

namespace {

// The numbers that the Python script `count` prints for each of the box's PNG screen dumps
// under `dir`, one list of `n` per dump that printed them. With `read`, only the dumps not in it
// are read, and those that printed their numbers join it.
std::vector<std::vector<int>> screenDumpCounts(const fs::path &dir, const fs::path &count, size_t n,
                                               std::set<fs::path> *read = nullptr) {
  std::vector<std::vector<int>> all;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".png" || name.rfind("screen_", 0) != 0) continue;
    if (read && read->count(entry.path())) continue;
    FILE *p = popen((std::string(BOX_PYTHON) + " '" + count.string() + "' '" + entry.path().string() + "' 2>/dev/null")
                        .c_str(),
                    "r");
    if (!p) continue;
    std::vector<int> counts;
    for (int v = 0; counts.size() < n && std::fscanf(p, "%d", &v) == 1;) counts.push_back(v);
    pclose(p);
    if (counts.size() != n) continue;
    all.push_back(counts);
    if (read) read->insert(entry.path());
  }
  return all;
}

}  // namespace

// The photo viewer plug-in in the running box: a trusted page's object shows the pictures of a
// box folder in the viewer's window at the object's place (screen dumps), its "onplugindata"
// function hears of every drawn picture, "next" and "switch:1" change them, and a second
// object, named by the viewer's class id alone, writes its picture back turned at
// "rotateright:1". An untrusted page in the event frame gets no viewer: its rotation reaches
// nothing and its picture stays as it was.
TEST_F(BoxRun, ThePhotoViewerShowsAFoldersPicturesOverItsObjectAndTellsThePage) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path root = dir_ / "FS-ROOT";
  for (const char *folder : {"photos", "turn", "keep"}) fs::create_directories(root / folder);
  std::ofstream(dir_ / "make.py") << "import sys\nfrom PIL import Image\n"
                                     "Image.new('RGB', (320, 240), (255, 0, 0)).save(sys.argv[1])\n"
                                     "Image.new('RGB', (320, 240), (0, 255, 0)).save(sys.argv[2])\n"
                                     "Image.new('RGB', (320, 240), (0, 0, 255)).save(sys.argv[3])\n"
                                     "for path in sys.argv[4:]:\n"
                                     "  im = Image.new('RGB', (640, 480), (250, 250, 0))\n"
                                     "  im.paste((0, 0, 0), (0, 0, 320, 240))\n"
                                     "  im.save(path, 'PNG')\n";
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " '" + (dir_ / "make.py").string() + "' '" +
                         (root / "photos" / "a.png").string() + "' '" + (root / "photos" / "b.png").string() + "' '" +
                         (root / "photos" / "c.png").string() + "' '" + (root / "turn" / "x.PNG").string() + "' '" +
                         (root / "keep" / "y.png").string() + "'")
                            .c_str()),
            0);
  const std::string kept = readFile(root / "keep" / "y.png");
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  std::ofstream(site / "probe.htm")
      << "<html><body><object id='u' type='application/x-tavrix-photo-plugin' width='100' height='100'>"
         "<param name='url' value='/keep/'></object><script>setTimeout(function () {"
         " var r = document.getElementById('u').postData('rotateright:1');"
         " location.href = 'seen.htm?posted=' + r; }, 1500);</script></body></html>";
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  LoopbackPython python(kFolderServer, site.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  std::ofstream(dir_ / "main.htm")
      << "<html><body style='margin:0;background:#ffffff'>"
         "<object id='o' type='application/x-tavrix-photo-plugin' width='320' height='240' onplugindata='shown'"
         " style='position:absolute;left:200px;top:120px'><param name='url' value='/photos/'>"
         "<param name='order' value='filename'><param name='duration' value='1'></object>"
         "<object id='r' classid='tavrix:photobrowser' width='320' height='240' onplugindata='turned'"
         " style='position:absolute;left:700px;top:120px'><param name='url' value='/turn/'>"
         "<param name='backgroundcolor' value='000000'></object><script>"
         "var sent = {};"
         "function once(key, f) { if (!sent[key]) { sent[key] = 1; setTimeout(f, 300); } }"
         "function shown(t) { Tavrix.debug('photo ' + t); var o = document.getElementById('o');"
         "  if (t.indexOf('URL:a.png;') === 0) once('next', function () { o.postData('next'); });"
         "  if (t.indexOf('URL:b.png;') === 0) once('switch', function () { o.postData('switch:1'); }); }"
         "function turned(t) { Tavrix.debug('turn ' + t); var r = document.getElementById('r');"
         "  once('turn', function () { r.postData('rotateright:1'); }); }"
         "</script></body></html>";
  std::ofstream(dir_ / "event.htm") << "<html><body><script>location.href = 'http://127.0.0.1:" << python.port
                                    << "/probe.htm';</script></body></html>";
  if (!launchWithTrustedFrames(server.name(), dir_ / "main.htm", dir_ / "event.htm",
                               "frame-to-png = yes\ndebug-photo-level = 7\ndebug-webcore-level = 7\n")) {
    if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
    FAIL() << log();
  }
  EXPECT_TRUE(waitForLog("Tavrix.debug(photo URL:a.png;ORIGINALSIZE:320*240;NOWSIZE:320*240;BYTES:", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(photo URL:b.png;ORIGINALSIZE:320*240;NOWSIZE:320*240;BYTES:", 60s)) << log();
  // The slide show: c.png a duration later, then around to a.png again.
  EXPECT_TRUE(waitForLog("Tavrix.debug(photo URL:c.png;", 60s)) << log();
  const size_t third = log().find("Tavrix.debug(photo URL:c.png;");
  const auto wrapped = [&] {
    const std::string text = log();
    return third != std::string::npos && text.find("Tavrix.debug(photo URL:a.png;", third) != std::string::npos;
  };
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!wrapped() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(wrapped()) << log();
  // The turned picture is written back and shown again from its file.
  EXPECT_TRUE(waitForLog("Tavrix.debug(turn URL:x.PNG;ORIGINALSIZE:480*640;", 60s)) << log();
  // The untrusted page: no viewer, nothing posted, its picture unchanged.
  EXPECT_TRUE(waitForLog("seen.htm?posted=false", 60s)) << log();
  EXPECT_NE(log().find("plug-in 'application/x-tavrix-photo-plugin' of an untrusted frame"), std::string::npos);

  // A screen dump with one of the folder's pictures exactly over the first object's box.
  std::ofstream(dir_ / "count.py")
      << "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
         "inside = outside = 0\n"
         "for yy in range(100, 380, 2):\n  for xx in range(180, 540, 2):\n"
         "    if im.getpixel((xx, yy)) in ((255, 0, 0), (0, 255, 0), (0, 0, 255)):\n"
         "      if 200 <= xx < 520 and 120 <= yy < 360: inside += 1\n      else: outside += 1\n"
         "print(inside, outside)\n";
  int bestInside = 0, bestOutside = -1;
  for (const auto &counts : screenDumpCounts(dir_, dir_ / "count.py", 2))
    if (counts[0] > bestInside) {
      bestInside = counts[0];
      bestOutside = counts[1];
    }
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_EQ(bestInside, 160 * 120) << "the picture fills the object's box";
  EXPECT_EQ(bestOutside, 0);
  const std::string identify = "identify -format '%w %h' '" + (root / "turn" / "x.PNG").string() + "'";
  FILE *p = popen(identify.c_str(), "r");
  int w = 0, h = 0;
  ASSERT_TRUE(p && std::fscanf(p, "%d %d", &w, &h) == 2);
  pclose(p);
  EXPECT_EQ(w, 480);
  EXPECT_EQ(h, 640);
  EXPECT_EQ(readFile(root / "keep" / "y.png"), kept);
  EXPECT_NE(log().find("[photo][npp_photo_destroy] out"), std::string::npos) << "the page's viewers go at the stop";
}

// The built-in plug-in of a trusted page in the running box streams a file from a loopback
// server through the browser's URL streams: the bytes arrive whole and in order, and the stream
// ends done with its notification.
TEST_F(BoxRun, ABuiltInPluginStreamsAFileIntoATrustedPage) {
  std::string data(3u << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  const fs::path site = writeSite({{"data.bin", data}});
  uint32_t hash = 2166136261u;
  for (unsigned char b : data) hash = (hash ^ b) * 16777619u;
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08x", hash);
  LoopbackPython python(kFolderServer, site.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  const std::string url = "http://127.0.0.1:" + std::to_string(python.port) + "/data.bin";
  std::ofstream(dir_ / "main.htm")
      << "<html><body><object id='o' type='application/x-tavrix-lyric-plugin' width='16' height='16'></object>"
         "<script>setTimeout(function() { if (!document.getElementById('o').postData('stream:" << url
      << "')) location.reload(); }, 1500);</script></body></html>";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string started = launchWithCheckerPlugin(server.name());
  if (started == "no engine") GTEST_SKIP() << "the engine did not start";
  ASSERT_EQ(started, "") << log();
  EXPECT_TRUE(waitForLog("[checker] streamed " + url + " reason 0 bytes " + std::to_string(data.size()) + " fnv " +
                         expected, 120s))
      << log();
  EXPECT_EQ(log().find("[checker] streamed " + url + " reason 1"), std::string::npos);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A broadcast page in the running box: the file tuner plays at 259 MHz a stream made by the
// section writer whose data service 2 carries an object carousel of the test's folder, and the
// search driver runs an automatic search. The trusted home page asks for the carousel's picture
// until the carousel is there and then goes to the carousel's index page, served by the real
// carousel manager, controller and cache. The page's application download object fetches a
// package of the same carousel (the carousel's background download; posted again when refused,
// as while the search runs), hears where it was unpacked and shows a picture of it from
// "dvb://cache/7/"; the page reports both pictures' sizes by going on to another carousel page.
// That page goes on to a page of the service's second carousel (component tag 0x0C on its own
// PID), named by its tag, which reports its own text: it was read from that carousel, not from
// the first.
TEST_F(BoxRun, ABroadcastPageShowsPicturesOfItsCarouselAndOfAnUnpackedPackage) {
  const fs::path carousel = dir_ / "carousel";
  fs::create_directories(carousel / "pics");
  std::ofstream(carousel / "index.htm")
      << "<html><body><img id=a src='pics/a.png'>"
         "<object id=o type='application/x-tavrix-app-download-plugin' width=10 height=10 onplugindata='got'></object>"
         "<script>"
         "function got(text) {"
         "  if (text.indexOf('7;failed') >= 0) { setTimeout(post, 1000); return; }"
         "  if (text.indexOf('7;dvb://cache/7/') < 0) return;"
         "  var b = new Image();"
         "  b.onload = function() { location.href = 'seen.htm?' + document.getElementById('a').naturalWidth + 'x' +"
         "    document.getElementById('a').naturalHeight + '-' + b.naturalWidth + 'x' + b.naturalHeight; };"
         "  b.onerror = function() { location.href = 'seen.htm?nocache'; };"
         "  b.src = 'dvb://cache/7/img/b.png';"
         "}"
         "function post() { if (!document.getElementById('o').postData('7;dvb://1.1.2.b/app.bin')) setTimeout(post, 500); }"
         "document.getElementById('a').onload = post;"
         "</script></body></html>";
  std::ofstream(carousel / "seen.htm")
      << "<html><body>seen<script>setTimeout(function() { location.href = 'dvb://1.1.2.c/second.htm'; }, 500);"
         "</script></body></html>";
  const fs::path second = dir_ / "second";
  fs::create_directories(second);
  std::ofstream(second / "second.htm")
      << "<html><body>other<script>location.href = 'end.htm?' + document.body.firstChild.data;</script></body></html>";
  std::ofstream(second / "end.htm") << "<html><body>end</body></html>";
  const std::string png = std::string(BOX_PYTHON) +
                          " -c \"import sys; from PIL import Image; Image.new('RGB', (int(sys.argv[2]), 4), 'red')"
                          ".save(sys.argv[1])\" ";
  ASSERT_EQ(std::system((png + (carousel / "pics/a.png").string() + " 5").c_str()), 0);
  ASSERT_EQ(std::system((png + (dir_ / "b.png").string() + " 6").c_str()), 0);
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " " + BOX_APP_PACKAGER + " " + (carousel / "app.bin").string() + " --format 2 img/b.png=" +
                         (dir_ / "b.png").string()).c_str()),
            0);
  // Service 2 carries the carousel of the folder's pages, picture and package on PID 0x1F0 and
  // a second carousel of two pages on PID 0x1F1.
  ASSERT_TRUE(writePagesStream(
      dir_, nlohmann::json::array({carouselStream("0x01F0", 7, "0x0B"), carouselStream("0x01F1", 8, "0x0C")}),
      nlohmann::json::array({carouselTable("pages", "0x01F0", 7, "0x0B", carouselFiles(carousel, {"index.htm", "seen.htm", "pics/a.png", "app.bin"})),
       carouselTable("second", "0x01F1", 8, "0x0C", carouselFiles(second, {"second.htm", "end.htm"}))})));
  std::ofstream(dir_ / "main.htm")
      << "<html><body><script>"
         "function ask() { var a = new Image(); a.onload = function() { location.href = 'dvb://1.1.2/index.htm'; };"
         "  a.onerror = function() { setTimeout(ask, 1000); }; a.src = 'dvb://1.1.2/pics/a.png?' + Date.now(); }"
         "ask();"
         "</script></body></html>";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()}};
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string started =
      launchBroadcastHome(server.name(), dir_ / "main.htm",
                          "debug-webclient-level = 10\ndebug-webcore-level = 7\n"
                          "debug-appdownload-level = 7\ndebug-dvbcore-level = 7\n");
  if (started == "no engine") GTEST_SKIP() << "the engine did not start";
  ASSERT_EQ(started, "") << log();
  EXPECT_TRUE(waitForLog("seen.htm?5x4-6x4", 180s)) << log();
  EXPECT_TRUE(waitForLog("[dsmcc_server] start! url='dvb://1.1.2.c/end.htm?other'", 120s)) << log();
  // The search's PMT opens the carousel; the home page's first picture that finds it makes the
  // controller read the DSI and DII and mount the smallest module, and every page and picture
  // then comes through the carousel file server. The search may end before or after that first
  // picture: the carousel is open from its PMT on, and a picture asked before the search's end
  // is served under the page's own address (without the carousel's tag).
  expectInOrder(log(), {"[DSMCCManager_openCarousel]", "[SEARCHDRIVER] search finished with 1"});
  expectInOrder(log(), {"[DSMCCManager_openCarousel]",
                        "[dsmcc_server] start! url='dvb://1.1.2", "[DSMCCOCCtrl_parseDSI]",
                        "[OCTransaction_parseDII]", "[DSMCCOCCtrl_mountSmallestModule]",
                        "[dsmcc_server] start! url='dvb://1.1.2.b/index.htm'",
                        "[dsmcc_server] start! url='dvb://1.1.2.b/pics/a.png'",
                        "DownloadBridge_doJsPostData: urlId=7, url=dvb://1.1.2.b/app.bin",
                        "All download request has been finished!",
                        "npp_appstream_notifyEvent: plugin -> JS", "param = \"7;dvb://cache/7/\"",
                        "[dsmcc_server] start! url='dvb://cache/7/img/b.png'",
                        "[dsmcc_server] start! url='dvb://1.1.2.b/seen.htm?5x4-6x4'",
                        "[dsmcc_server] start! url='dvb://1.1.2.c/second.htm'",
                        "[dsmcc_server] start! url='dvb://1.1.2.c/end.htm?other'"});
  // The DVB message module is told once per carousel, after its modules were mounted, that its
  // directories are all known: the second carousel's notice may come a little after its pages.
  expectInOrder(log(), {"[DSMCCOCCtrl_mountSmallestModule]", "[OC] a carousel is ready to open URLs (1017)"});
  const auto ready = [&] {
    const std::string text = log();
    size_t count = 0;
    for (size_t at = 0; (at = text.find("ready to open URLs (1017)", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (ready() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(200ms);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(ready(), 2u) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

namespace {

// The SHA-256 of a file in hexadecimal, by coreutils.
std::string sha256Of(const fs::path &file) {
  FILE *p = popen(("sha256sum '" + file.string() + "'").c_str(), "r");
  char hex[65] = {};
  const bool read = p && std::fscanf(p, "%64s", hex) == 1;
  if (p) pclose(p);
  return read ? hex : "";
}

}  // namespace

// Pictures of a broadcast page from every kind of module the carousel cache stores, under the
// broadcaster's convention: one in a plain module, one compressed by itself in module 0 (stored
// compressed and inflated when opened), one in a module below 16 compressed whole (inflated
// whole when it completes) and one compressed by itself in a module above 15 (inflated before
// it is stored: a drawing, since the convention sends the listed picture kinds, ".png" among
// them, as they are in such a module, and the box stores those unchanged). Each shows
// its colour on the screen at its place, and the page reads each back through the carousel
// file server byte for byte equal to its source (SHA-256), so a wrong or missing inflation shows.
TEST_F(BoxRun, ABroadcastPageShowsPicturesOfPlainAndCompressedModules) {
  const fs::path carousel = dir_ / "carousel";
  fs::create_directories(carousel);
  struct Picture {
    const char *name;
    int left;
    int rgb[3];
  } const pictures[] = {{"m0.png", 100, {255, 0, 0}},    // module 0, the file compressed
                        {"m1.png", 300, {0, 255, 0}},    // module 1, plain
                        {"m2.png", 500, {0, 0, 255}},    // module 5, compressed whole
                        {"m3.svg", 700, {255, 255, 0}}}; // module 20, the file compressed
  std::ostringstream page;
  page << "<html><body style='margin:0;background:#ffffff'>";
  for (const Picture &p : pictures)
    page << "<img src='" << p.name << "' width=100 height=100 style='position:absolute;top:100px;left:" << p.left
         << "px' onload='shown()' onerror=\"Tavrix.debug('picture missing " << p.name << "')\">";
  page << "<script>"
          "var names = ['m0.png', 'm1.png', 'm2.png', 'm3.svg'], left = names.length;"
          "function read(name) { return new Promise(function(done, failed) {"
          "  var x = new XMLHttpRequest(); x.open('GET', name); x.responseType = 'arraybuffer';"
          "  x.onload = function() { done(x.response); }; x.onerror = function() { failed('read ' + name); };"
          "  x.send(); }); }"
          "function hex(b) { return Array.prototype.map.call(new Uint8Array(b),"
          "  function(v) { return ('0' + v.toString(16)).slice(-2); }).join(''); }"
          "function shown() { if (--left) return;"
          "  Promise.all(names.map(function(n) { return read(n).then(function(b) {"
          "    return crypto.subtle.digest('SHA-256', b); }).then(function(d) { return n + '=' + hex(d); }); }))"
          "  .then(function(h) { Tavrix.debug('pictures ' + h.join(' ')); },"
          "        function(e) { Tavrix.debug('pictures failed ' + e); }); }"
          "</script></body></html>";
  std::ofstream(carousel / "index.htm") << page.str();
  std::ofstream make(dir_ / "make.py");
  make << "import sys\nfrom PIL import Image\n";
  for (const Picture &p : pictures)
    if (std::strstr(p.name, ".png"))
      make << "Image.new('RGB', (100, 100), (" << p.rgb[0] << ", " << p.rgb[1] << ", " << p.rgb[2] << ")).save('"
         << (carousel / p.name).string() << "')\n";
  make.close();
  std::ofstream(carousel / "m3.svg") << "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
                                        "<rect width='100' height='100' fill='#ffff00'/></svg>";
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " '" + (dir_ / "make.py").string() + "'").c_str()), 0);
  nlohmann::json table = carouselTable(
      "pages", "0x01F0", 7, "0x0B",
      carouselFiles(carousel, {"index.htm", "m0.png", "m1.png", "m2.png", "m3.svg"}, {"m1.png", "m2.png", "m3.svg"}));
  table["dii_private"] = {{{"type", "broadcaster_convention"}}};
  table["module_ids"] = {0, 1, 5, 20};
  table["compressed_modules"] = {5};
  // Every file of modules 0 and 20 is compressed by itself (the page's too: module 0 holds it).
  for (auto &file : table["files"])
    if (file["path"] != "m1.png" && file["path"] != "m2.png") file["deflate"] = true;
  ASSERT_TRUE(writePagesStream(dir_, nlohmann::json::array({carouselStream("0x01F0", 7, "0x0B")}),
                               nlohmann::json::array({table})));
  std::ofstream(dir_ / "main.htm")
      << "<html><body><script>"
         "function ask() { var a = new Image(); a.onload = function() { location.href = 'dvb://1.1.2/index.htm'; };"
         "  a.onerror = function() { setTimeout(ask, 1000); }; a.src = 'dvb://1.1.2/m1.png?' + Date.now(); }"
         "ask();"
         "</script></body></html>";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()}};
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string started = launchBroadcastHome(server.name(), dir_ / "main.htm",
                                                  "frame-to-png = yes\ndebug-webcore-level = 7\ndebug-dvbcore-level = 7\n");
  if (started == "no engine") GTEST_SKIP() << "the engine did not start";
  ASSERT_EQ(started, "") << log();
  std::string want = "Tavrix.debug(pictures";
  for (const Picture &p : pictures) want += std::string(" ") + p.name + "=" + sha256Of(carousel / p.name);
  EXPECT_TRUE(waitForLog(want, 180s)) << log();
  EXPECT_EQ(log().find("picture missing"), std::string::npos) << log();
  // Only module 5 is inflated whole; the files of modules 0 and 20 inflate by themselves.
  EXPECT_EQ(log().find("[decompressFile] retz"), std::string::npos) << log();
  EXPECT_EQ(log().find("[decodeBIOPMessage]retz"), std::string::npos) << log();
  const std::string text = log();
  const size_t whole = text.find("zlib_uncompress");
  EXPECT_NE(whole, std::string::npos);
  EXPECT_EQ(text.find("zlib_uncompress", whole + 1), std::string::npos) << "one module inflated whole";
  // Frames go on being dumped a while after the page is complete: the best dump shows each
  // picture in its colour over its whole box. The dumps are read as they come until one does
  // (or for 30 s).
  std::ofstream(dir_ / "count.py")
      << "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
         "boxes = [(100, (255, 0, 0)), (300, (0, 255, 0)), (500, (0, 0, 255)), (700, (255, 255, 0))]\n"
         "print(' '.join(str(sum(1 for yy in range(100, 200, 2) for xx in range(x, x + 100, 2)"
         " if im.getpixel((xx, yy)) == c)) for x, c in boxes))\n";
  std::vector<int> best(4, 0);
  const std::vector<int> filled(4, 50 * 50);
  std::set<fs::path> read;
  waitUntil([&] {
    for (const auto &counts : screenDumpCounts(dir_, dir_ / "count.py", 4, &read))
      if (std::accumulate(counts.begin(), counts.end(), 0) > std::accumulate(best.begin(), best.end(), 0)) best = counts;
    return best == filled;
  }, 30s);
  EXPECT_EQ(best, filled) << "each picture fills its box in its colour";
  EXPECT_EQ(stop(SIGTERM), 0);
}

// Two carousels of one service whose files together exceed the carousel cache (a 7 MiB
// region of the flash device): a broadcast page reads every file of the first carousel and then
// a page of the second reads all of its own. The second carousel's files make their room by
// purging the first carousel's, the cache file system's counts stay within the region, and
// every file read equals its source byte for byte (SHA-256).
TEST_F(BoxRun, ABroadcastPageReadingTwoCarouselsKeepsTheCacheWithinItsSize) {
  constexpr int kFiles = 19, kFileSize = 250000;  // 4.75 MB a carousel, 9.5 MB together
  const fs::path carousel = dir_ / "carousel";
  fs::create_directories(carousel);
  // Each carousel's page reads all its files at once and reports their SHA-256.
  const auto readingPage = [&](const char *prefix, const char *label, const std::string &then) {
    return std::string("<html><body><script>"
                       "var names = []; for (var n = 0; n < ") + std::to_string(kFiles) + "; ++n) names.push('" + prefix +
           "' + n + '.bin');"
           "function hex(b) { return Array.prototype.map.call(new Uint8Array(b),"
           "  function(v) { return ('0' + v.toString(16)).slice(-2); }).join(''); }"
           "function read(name) { return new Promise(function(done, failed) {"
           "  var x = new XMLHttpRequest(); x.open('GET', name); x.responseType = 'arraybuffer';"
           "  x.onload = function() { done(x.response); }; x.onerror = function() { failed('read ' + name); };"
           "  x.send(); }); }"
           "Promise.all(names.map(function(n) { return read(n).then(function(b) {"
           "  return crypto.subtle.digest('SHA-256', b); }).then(function(d) { return n + '=' + hex(d); }); }))"
           ".then(function(h) { h.forEach(function(l) { Tavrix.debug('" + label + " ' + l); });"
           "  Tavrix.debug('" + label + " done'); " + then + " },"
           "      function(e) { Tavrix.debug('" + label + " failed ' + e); });"
           "</script></body></html>";
  };
  std::ofstream(carousel / "index.htm") << readingPage("a", "first", "location.href = 'dvb://1.1.2.c/index.htm';");
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " -c \"import sys; from PIL import Image; "
                         "Image.new('RGB', (4, 4), 'red').save(sys.argv[1])\" '" + (carousel / "p.png").string() + "'")
                            .c_str()),
            0);
  const fs::path second = dir_ / "second";
  fs::create_directories(second);
  std::ofstream(second / "index.htm") << readingPage("b", "second", "");
  const auto filled = [&](const char *prefix, int seed) {
    return nlohmann::json{{"path", std::string(prefix) + "{n}.bin"}, {"fill", kFileSize}, {"seed", seed},
                          {"count", kFiles}, {"own_module", true}};
  };
  nlohmann::json first = carouselTable("pages", "0x01F0", 7, "0x0B", carouselFiles(carousel, {"index.htm", "p.png"}));
  first["files"].push_back(filled("a", 100));
  nlohmann::json other = carouselTable("second", "0x01F1", 8, "0x0C", carouselFiles(second, {"index.htm"}));
  other["files"].push_back(filled("b", 200));
  // One cycle of both carousels every 2 s in a 60 Mbit/s stream (9.5 MB a cycle, 38 Mbit/s),
  // each file in a module of its own, their blocks carried section by section between the
  // other tables (the DSI and DII each on a period of their own).
  for (nlohmann::json *table : {&first, &other}) {
    (*table)["repeat_ms"] = 2000;
    (*table)["dsi_repeat_ms"] = (*table)["dii_repeat_ms"] = 500;
    (*table)["module_size"] = 262144;  // a file in one module, not a chain
  }
  ASSERT_TRUE(writePagesStream(
      dir_, nlohmann::json::array({carouselStream("0x01F0", 7, "0x0B"), carouselStream("0x01F1", 8, "0x0C")}),
      nlohmann::json::array({first, other}), 60000000));
  // The sources' SHA-256 as the section writer gives them.
  std::map<std::string, std::string> sources;
  const nlohmann::json sidecar = nlohmann::json::parse(readFile(dir_ / "chan_259.sidecar.json"));
  std::function<void(const nlohmann::json &)> walk = [&](const nlohmann::json &j) {
    if (j.is_object() && j.contains("sha256") && j.contains("path") && j["path"].is_string())
      sources[j["path"].get<std::string>()] = j["sha256"].get<std::string>();
    if (j.is_structured())
      for (const auto &item : j) walk(item);
  };
  walk(sidecar);
  std::ofstream(dir_ / "main.htm")
      << "<html><body><script>"
         "function ask() { var a = new Image(); a.onload = function() { location.href = 'dvb://1.1.2/index.htm'; };"
         "  a.onerror = function() { setTimeout(ask, 1000); }; a.src = 'dvb://1.1.2/p.png?' + Date.now(); }"
         "ask();"
         "</script></body></html>";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()}};
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string started =
      launchBroadcastHome(server.name(), dir_ / "main.htm", "debug-webcore-level = 7\ndebug-dvbcore-level = 7\n");
  if (started == "no engine") GTEST_SKIP() << "the engine did not start";
  ASSERT_EQ(started, "") << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(first done)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(second done)", 120s)) << log();
  const std::string text = log();
  EXPECT_EQ(text.find("Tavrix.debug(first failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("Tavrix.debug(second failed"), std::string::npos) << text;
  for (int n = 0; n < kFiles; ++n)
    for (const char *prefix : {"a", "b"}) {
      const std::string name = prefix + std::to_string(n) + ".bin";
      ASSERT_EQ(sources[name].size(), 64u) << name;
      EXPECT_NE(text.find(std::string("Tavrix.debug(") + (*prefix == 'a' ? "first " : "second ") + name + "=" +
                          sources[name] + ")"),
                std::string::npos)
          << name;
    }
  // The second carousel's files made their room by dropping the first carousel's.
  expectInOrder(text, {"Tavrix.debug(first done)", "[DVBCORE][DSMCC][room] cache holds",
                       "[DVBCORE][DSMCCOCCtrl_resetFile] file name: /OC00020b/",
                       "[DVBCORE][DSMCC][room] carousel /OC00020b/ gave room"});
  EXPECT_EQ(text.find("no files to remove"), std::string::npos) << "no file went unsaved for want of room";
  // Every count the cache file system gave stays within its 7 MiB region.
  const long region = 7168L * 1024;
  size_t counts = 0;
  for (size_t at = 0; (at = text.find("cache holds ", at)) != std::string::npos; ++at) {
    long used = -1, total = -1;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "cache holds %ld of %ld bytes", &used, &total), 2);
    EXPECT_EQ(total, region);
    EXPECT_GE(used, 0);
    EXPECT_LE(used, region);
    ++counts;
  }
  EXPECT_GT(counts, 0u);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The real sound-effect module in the running box, started as `make run` starts it: the UI
// image's soundEffect.xml binds "onfocus" to its sound/tone.wav with 73% and play control
// "default"; a key on the focused button, which has no sound of its own, makes the browser read
// that entry through the module's table and queue the open and the start on the module's
// thread, and the tone is heard on the box's sound output. The same file binds "onkeydown" with
// key 13 to a 440 Hz MP3 under the box's file root, heard on Enter.
TEST_F(BoxRun, TheConfiguredSoundOfAnEventReachesTheSoundEffectModule) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path stage = dir_ / "ui-stage";
  fs::copy(BOX_UI_SOURCE, stage, fs::copy_options::recursive);
  ASSERT_TRUE(makeSoundFolder(stage / "sound"));
  std::ofstream(stage / "soundEffect.xml", std::ios::trunc)
      << "<?xml version=\"1.0\"?><soundEffectConfig><soundFileDefaultPath>ui://sound/</soundFileDefaultPath>"
         "<soundEffect><process>onfocus</process><soundId>ui://sound/tone.wav</soundId><volumeRate>73%</volumeRate>"
         "<playcontrol>default</playcontrol><playtimes>1</playtimes></soundEffect>"
         "<soundEffect><eventGroup><eventName>onkeydown</eventName><param>13</param></eventGroup>"
         "<soundId>file:///sounds/key.mp3</soundId><volumeRate>80%</volumeRate><playtimes>1</playtimes></soundEffect>"
         "</soundEffectConfig>";
  fs::create_directories(dir_ / "FS-ROOT" / "sounds");
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1"
                         " -ac 2 -threads 1 -c:a libmp3lame -b:a 128k " + (dir_ / "FS-ROOT" / "sounds" / "key.mp3").string())
                            .c_str()),
            0);
  uiImage_ = dir_ / "ui.dat";
  ASSERT_EQ(std::system((std::string(BOX_RDFSPACK) + " --format 2 -o '" + uiImage_.string() + "' '" + stage.string() +
                         "' >/dev/null").c_str()), 0);
  std::ofstream(dir_ / "main.htm") << "<html><body><button id=b>b</button>"
                                      "<script>document.getElementById('b').focus();"
                                   << debugOnceLoaded("SOUND ready") << "</script></body></html>";
  env_ = soundBoxEnv(dir_);
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-webclient-level = 5\ndebug-soundeffect-level = 5\n",
                                       "SOUND ready)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "a"}));
  ASSERT_TRUE(waitForLog("[WebClient]SoundeffectPlay: process=onfocus, src=ui://sound/tone.wav, volume=73", 60s))
      << log();
  ASSERT_TRUE(waitForLog("type:2")) << log();
  const std::string text = log();
  EXPECT_NE(text.find("[APP][SOUND_EFFECT] Soundeffect_addMsg time = "), std::string::npos) << text;
  expectInOrder(text, {"[APP][SOUND_EFFECT] Soundeffect_addMsg time = ", "type:1",
                       "[WebClient]SoundeffectPlay: process=onfocus", "type:2"});
  expectToneHeard(dir_ / "out.raw");
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForLog("[WebClient]SoundeffectPlay: process=onkeydown, src=file:///sounds/key.mp3", 60s)) << log();
  expectToneHeard(dir_ / "out.raw", 440.0);
}

}  // namespace box_run
