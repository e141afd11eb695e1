// A MIDlet in a page of the running box: the MIDlet example page embeds the game suite served
// by a loopback python3 server; the MIDlet starts in the element's area, takes the remote's
// arrows, and its menu's Exit leaves it back to the page, which removes the element. A second
// suite keeps a record across a restart of the box and checks a text signed at test time; a
// third talks to the test's servers through the ports the page hands it.
#include <signal.h>

#include <gtest/gtest.h>

#include "audio_check_run.h"
#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

namespace {

// The standard output of a shell command, empty when it failed.
std::string outputOf(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pclose(pipe) != 0) out.clear();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The first word of `openssl dgst -<name> -r` of a file: its digest in lower-case hex.
std::string digestOf(const char *name, const fs::path &file) {
  const std::string line = outputOf(std::string("openssl dgst -") + name + " -r '" + file.string() + "'");
  return line.substr(0, line.find(' '));
}

// The files under `root` whose names hold `part`, as paths relative to it.
std::vector<std::string> filesNaming(const fs::path &root, const std::string &part) {
  std::vector<std::string> found;
  for (const auto &entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().find(part) != std::string::npos)
      found.push_back(fs::relative(entry.path(), root).string());
  std::sort(found.begin(), found.end());
  return found;
}

// The machine's fonts come from the box's font image, in the FS-ROOT of the box's folder `dir`.
void copyFontImage(const fs::path &dir) {
  fs::create_directories(dir / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xfont.dat", dir / "FS-ROOT" / "xfont.dat",
                fs::copy_options::overwrite_existing);
}

using ScreenPoint = std::pair<std::pair<int, int>, uint32_t>;

// Waits until the TV window shows each point's colour (x, y: colour), keeping the last shot.
bool screenShows(Display *d, Shot *shot, std::initializer_list<ScreenPoint> points) {
  return waitUntil([&] {
    if (Window w = findWindow(d, DefaultRootWindow(d), "Tavrix Brellian")) *shot = grab(d, w);
    if (shot->width != 1280 || shot->height != 720) return false;
    for (const auto &[at, colour] : points)
      if (!near(shot->at(at.first, at.second), colour, 8)) return false;
    return true;
  }, 20s);
}

// Pixels of the shot near `colour` in the rectangle (x, y, width, height).
int pixelsNear(const Shot &shot, int x, int y, int width, int height, uint32_t colour) {
  int n = 0;
  for (int row = y; row < y + height && row < shot.height; ++row)
    for (int col = x; col < x + width && col < shot.width; ++col) n += near(shot.at(col, row), colour, 8) ? 1 : 0;
  return n;
}

// A TCP line echo and a UDP echo on one port of 127.0.0.1 (printed first); each exchange is a
// line of the log file named by the argument.
const char kEchoServers[] =
    "import socket, sys, threading\n"
    "log = open(sys.argv[1], 'a', buffering=1)\n"
    "t = socket.socket()\n"
    "t.bind(('127.0.0.1', 0))\n"
    "t.listen(5)\n"
    "port = t.getsockname()[1]\n"
    "u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "u.bind(('127.0.0.1', port))\n"
    "def udp():\n"
    "    while True:\n"
    "        data, peer = u.recvfrom(2048)\n"
    "        log.write('udp ' + data.decode() + '\\n')\n"
    "        u.sendto(data, peer)\n"
    "threading.Thread(target=udp, daemon=True).start()\n"
    "print(port, flush=True)\n"
    "while True:\n"
    "    c, _ = t.accept()\n"
    "    data = b''\n"
    "    while not data.endswith(b'\\n'):\n"
    "        more = c.recv(1024)\n"
    "        if not more: break\n"
    "        data += more\n"
    "    log.write('tcp ' + data.decode().strip() + '\\n')\n"
    "    c.sendall(data)\n"
    "    c.close()\n";

// A client of the MIDlet's server socket: port and log file; it sends a line and logs the
// answer.
const char kClient[] =
    "import socket, sys\n"
    "c = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)\n"
    "c.sendall(b'hello from the test\\n')\n"
    "data = b''\n"
    "while not data.endswith(b'\\n'):\n"
    "    more = c.recv(1024)\n"
    "    if not more: break\n"
    "    data += more\n"
    "open(sys.argv[2], 'a').write('client got ' + data.decode().strip() + '\\n')\n";

// The test suite as `file`.jar in `folder` with `file`.jad naming the suite and its one MIDlet.
void writeSuite(const fs::path &folder, const std::string &file, const std::string &name, const std::string &midlet) {
  fs::create_directories(folder);
  fs::copy_file(BOX_TEST_MIDLETS_JAR, folder / (file + ".jar"), fs::copy_options::overwrite_existing);
  std::ofstream(folder / (file + ".jad")) << "MIDlet-Name: " << name << "\nMIDlet-1: " << name << ", , " << midlet
                                          << "\nMIDlet-Version: 1.0\n";
}

int countOf(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(BoxRun, TheMidletExamplePlaysAGameWithTheRemoteAndLeavesBackToThePage) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path games = dir_ / "games";
  writeSuite(games, "game", "Game", "GameMidlet");
  LoopbackPython python(kFolderServer, games.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  copyFontImage(dir_);
  const std::string home = "ui://examples/midlet.htm#http://127.0.0.1:" + std::to_string(python.port) + "/";
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = " + home +
                                           "\nuse-tavrix-debug-print = yes\ndebug-kvm-level = 7\n"
                                           "midlet-plugin-to-back = yes\npass-navigation-keys = yes\n"
                                           "kvm-key-map = (113,-7)\n",
                                       "EXAMPLE midlet event 9302", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  const std::string started = log();
  expectInOrder(started, {"Tavrix.debug(EXAMPLE midlet event 9300)", "Tavrix.debug(EXAMPLE midlet event 9301)",
                          "Tavrix.debug(EXAMPLE midlet event 9302)"});

  // The MIDlet's screen over the page's white at the element's place (100, 80): its blue with
  // the yellow square at (20, 40) of the canvas, which moves 10 to the right per Right.
  Display *d = XOpenDisplay(x.c_str());
  ASSERT_NE(d, nullptr);
  Shot shot;
  auto shows = [&](std::initializer_list<ScreenPoint> points) { return screenShows(d, &shot, points); };
  EXPECT_TRUE(shows({{{300, 300}, 0x0040C0}, {{125, 130}, 0xFFFF00}, {{400, 300}, 0xFFFFFF}}))
      << std::hex << "at 300,300: " << (shot.width ? shot.at(300, 300) : 0) << "\n" << log();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(runOn(x, {"xdotool", "key", "Right"}));
    std::this_thread::sleep_for(300ms);
  }
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (countOf(log(), "[java] game key -4") < 3 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(countOf(log(), "[java] game key -4"), 3) << log();
  EXPECT_TRUE(shows({{{165, 130}, 0xFFFF00}, {{125, 130}, 0x0040C0}}))
      << std::hex << "at 165,130: " << (shot.width ? shot.at(165, 130) : 0) << "\n" << log();
  // F2, the right soft key by the project key map, opens the game's command menu over the
  // lower right of its screen: its rows (the chosen one black, the other grey). '1' chooses
  // the first command, "Exit"; the MIDlet ends, which brings the page to its return address.
  EXPECT_EQ(pixelsNear(shot, 290, 240, 50, 135, 0xAFAFAF), 0);
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "F2"}));
  EXPECT_TRUE(waitUntil([&] {
    if (Window w = findWindow(d, DefaultRootWindow(d), "Tavrix Brellian")) shot = grab(d, w);
    return shot.width == 1280 && pixelsNear(shot, 290, 240, 50, 135, 0xAFAFAF) > 100 &&
           pixelsNear(shot, 290, 240, 50, 135, 0x000000) > 50;
  }, 20s)) << "grey pixels " << pixelsNear(shot, 290, 240, 50, 135, 0xAFAFAF) << ", black "
           << pixelsNear(shot, 290, 240, 50, 135, 0x000000) << "\n" << log();
  XCloseDisplay(d);
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "1"}));
  EXPECT_TRUE(waitForLog("[java] game command Exit", 20s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(EXAMPLE midlet left)", 20s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(EXAMPLE midlet event 9303)", 20s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The keeper suite in the MIDlet example page, twice with a stop and start of the box between:
// the first run stores "你好 box" (GB2312) in the store "../escape", the second reads it back;
// both check the SHA-1 and MD5 of a text from the suite and its RSA signature made here by
// openssl. The MIDlet ends when every check holds, which the page hears as it leaving.
TEST_F(BoxRun, AMidletKeepsARecordAcrossARestartAndChecksASignedText) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();

  // The signed text, its key and signature, as the suite's resource ssl.txt.
  const fs::path keys = dir_ / "keys";
  fs::create_directories(keys);
  std::ofstream(keys / "text.txt", std::ios::binary) << "a text the box checks";
  const std::string k = "'" + keys.string() + "/";
  ASSERT_EQ(std::system(("openssl genrsa -out " + k + "key.pem' 1024 2>/dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("openssl dgst -sha1 -sign " + k + "key.pem' -out " + k + "sig.bin' " + k + "text.txt'").c_str()), 0);
  std::string modulus = outputOf("openssl rsa -in " + k + "key.pem' -noout -modulus 2>/dev/null");
  ASSERT_EQ(modulus.rfind("Modulus=", 0), 0u) << modulus;
  modulus = modulus.substr(8);
  ASSERT_NE(outputOf("openssl rsa -in " + k + "key.pem' -noout -text 2>/dev/null").find("publicExponent: 65537"),
            std::string::npos);
  const std::string signature = outputOf("od -An -tx1 -v " + k + "sig.bin' | tr -d ' \\n'");
  ASSERT_EQ(signature.size(), 256u) << signature;
  std::ofstream(keys / "ssl.txt", std::ios::binary)
      << "a text the box checks\n" << modulus << "\n010001\n" << signature << "\n";
  const std::string sha1 = digestOf("sha1", keys / "text.txt");
  const std::string md5 = digestOf("md5", keys / "text.txt");
  ASSERT_EQ(sha1.size(), 40u);
  ASSERT_EQ(md5.size(), 32u);

  const fs::path games = dir_ / "games";
  writeSuite(games, "game", "Keeper", "KeeperMidlet");
  ASSERT_EQ(std::system(("python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], 'a', zipfile.ZIP_DEFLATED); "
                         "z.write(sys.argv[2], 'ssl.txt'); z.close()\" '" +
                         (games / "game.jar").string() + "' " + k + "ssl.txt'")
                            .c_str()),
            0);
  LoopbackPython python(kFolderServer, games.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  copyFontImage(dir_);
  const std::string config = "homepage = ui://examples/midlet.htm#http://127.0.0.1:" + std::to_string(python.port) +
                             "/\nuse-tavrix-debug-print = yes\ndebug-kvm-level = 7\nmidlet-plugin-to-back = yes\n";
  const std::string record = "c4e3bac320626f78";  // "你好 box" in GB2312

  // Each run: the page hears the MIDlet start and leave, and the log holds the checks.
  const auto run = [&](const std::string &storeLine) {
    bool noEngine = false;
    const std::string tv = launchFocused(x, config, "EXAMPLE midlet event 9300", &noEngine);
    if (noEngine) return false;
    EXPECT_FALSE(tv.empty()) << log();
    EXPECT_TRUE(waitForLog("Tavrix.debug(EXAMPLE midlet event 9303)", 60s)) << log();
    const std::string text = log();
    expectInOrder(text, {"Tavrix.debug(EXAMPLE midlet event 9300)", "Tavrix.debug(EXAMPLE midlet event 9301)",
                         storeLine, "[java] keeper ssl sha1 " + sha1, "[java] keeper ssl md5 " + md5,
                         "[java] keeper ssl verify true changed false", "[java] keeper ssl arc4 round trip",
                         "[java] keeper all checks hold", "Tavrix.debug(EXAMPLE midlet left)",
                         "Tavrix.debug(EXAMPLE midlet event 9303)"});
    EXPECT_EQ(text.find("[java] keeper expected"), std::string::npos) << text;
    EXPECT_EQ(stop(SIGTERM), 0);
    return true;
  };
  if (!run("[java] keeper store added 1 " + record)) GTEST_SKIP() << "the engine did not start";

  // The store is one file directly in j2me/ beside the executable, with no leftover beside it
  // and nothing of the name anywhere else in the box's folder.
  const fs::path root = exe_.parent_path() / "j2me";
  const std::vector<std::string> stores = filesNaming(dir_, "escape");
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(fs::path(stores[0]).parent_path(), fs::relative(root, dir_)) << stores[0];
  EXPECT_EQ(fs::path(stores[0]).extension(), ".rms") << stores[0];
  EXPECT_TRUE(filesNaming(root, ".new").empty());

  fs::rename(dir_ / "debug.log", dir_ / "debug-first.log");
  run("[java] keeper store read 1 " + record + " same");
  EXPECT_EQ(filesNaming(dir_, "escape"), stores);
}

// The net suite in the MIDlet example page, its settings handed as element parameters: the
// port of the test's echo servers and the address of a third page, with a page's "-XJad"
// naming a host file that must reach nothing (and a name of the JAD's, which keeps the JAD's
// value). The MIDlet exchanges a line over TCP and a datagram with the echoes, answers the
// test's client on a server socket of its own, and paints green when all three agree. Escape, which it does not take, shrinks its area to
// nothing (no midlet-plugin-to-back) while it runs on; its '9' then has the box open the third
// page.
TEST_F(BoxRun, AMidletTalksToTheTestsServersAndOpensThePageItWasGiven) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path games = dir_ / "games";
  writeSuite(games, "net", "Net", "NetMidlet");
  std::ofstream(games / "third.htm") << "<html><body><script>Tavrix.debug('THIRD page');</script></body></html>\n";
  LoopbackPython web(kFolderServer, games.string());
  ASSERT_GT(web.port, 0) << "python3 http.server did not start";
  const fs::path servers = dir_ / "servers.log";
  LoopbackPython echo(kEchoServers, servers.string());
  ASSERT_GT(echo.port, 0) << "the python3 echo servers did not start";
  copyFontImage(dir_);
  const std::string site = "http://127.0.0.1:" + std::to_string(web.port);
  const std::string home = "ui://examples/midlet.htm#" + site + "/&jad=net.jad&jar=net.jar&Echo-Port=" +
                           std::to_string(echo.port) + "&Third-Page=" + site +
                           "/third.htm&-XJad=file:///etc/passwd&MIDlet-Name=Other";
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = " + home + "\nuse-tavrix-debug-print = yes\ndebug-kvm-level = 7\n"
                                       "js-trusted-origins = " + site + "\n",
                                       [&] { return waitForLog("[java] net listening ", 120s); }, &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  const std::string listening = "[java] net listening ";
  const std::string text = log();
  const size_t at = text.find(listening);
  ASSERT_NE(at, std::string::npos) << text;
  const int port = std::atoi(text.c_str() + at + listening.size());
  ASSERT_GT(port, 0) << text;
  const fs::path client = dir_ / "client.log";
  const std::string connect =
      "python3 -c \"" + std::string(kClient) + "\" " + std::to_string(port) + " '" + client.string() + "'";
  ASSERT_EQ(std::system(connect.c_str()), 0);
  EXPECT_TRUE(waitForLog("[java] net all exchanges agree", 20s)) << log();
  expectInOrder(log(), {"Tavrix.debug(EXAMPLE midlet event 9300)", "Tavrix.debug(EXAMPLE midlet event 9301)",
                        "[java] net jad Net root null xjad null", "[java] net tcp echo line from the midlet",
                        "[java] net udp echo datagram from the midlet", listening,
                        "[java] net server got hello from the test", "[java] net all exchanges agree"});
  const std::string exchanges = readFile(servers);
  EXPECT_NE(exchanges.find("tcp line from the midlet\n"), std::string::npos) << exchanges;
  EXPECT_NE(exchanges.find("udp datagram from the midlet\n"), std::string::npos) << exchanges;
  EXPECT_EQ(readFile(client), "client got accepted hello from the test\n");

  // Green in the element's box at (100, 80), the page's white beside it.
  Display *d = XOpenDisplay(x.c_str());
  ASSERT_NE(d, nullptr);
  Shot shot;
  auto shows = [&](std::initializer_list<ScreenPoint> points) { return screenShows(d, &shot, points); };
  EXPECT_TRUE(shows({{{300, 300}, 0x00C000}, {{105, 85}, 0x00C000}, {{400, 300}, 0xFFFFFF}}))
      << std::hex << "at 300,300: " << (shot.width ? shot.at(300, 300) : 0) << "\n" << log();

  // Escape: the area shrinks to nothing, the page's white shows where the MIDlet was.
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Escape"}));
  EXPECT_TRUE(waitForLog("plugin_midlet_goBack set window minimize", 20s)) << log();
  EXPECT_TRUE(shows({{{300, 300}, 0xFFFFFF}, {{105, 85}, 0xFFFFFF}}))
      << std::hex << "at 300,300: " << (shot.width ? shot.at(300, 300) : 0) << "\n" << log();
  XCloseDisplay(d);

  // The MIDlet runs on: its '9' asks for the third page, which the box opens.
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "9"}));
  EXPECT_TRUE(waitForLog("[java] net request " + site + "/third.htm false", 20s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(THIRD page)", 20s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The media MIDlet in the example page: it plays a 3 s 660 Hz WAV of its JAR through the PCM
// player, then the box's file "file:///media/tone.ts" (a 1 kHz tone) through the VOD player.
// Its listener events are printed in order, and the disk output holds the two tones one after
// the other.
TEST_F(BoxRun, AMidletPlaysAWavOfItsSuiteAndThenALocalTransportStream) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path games = dir_ / "games";
  const fs::path media = dir_ / "FS-ROOT" / "media";
  fs::create_directories(games);
  fs::create_directories(media);
  const std::string wav = (dir_ / "tone.wav").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=660:sample_rate=22050 -t 3 "
                         "-ac 1 -c:a pcm_s16le -threads 1 -fflags +bitexact '" + wav + "'").c_str()),
            0);
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi "
                         "-i sine=frequency=1000:sample_rate=48000 -t 4 -c:v mpeg2video -threads 1 -g 12 -b:v 4M -bf 0 "
                         "-aspect 4:3 -c:a mp2 -muxrate 6M -fflags +bitexact '" + (media / "tone.ts").string() + "'")
                            .c_str()),
            0);
  fs::copy_file(BOX_TEST_MIDLETS_JAR, games / "game.jar", fs::copy_options::overwrite_existing);
  ASSERT_EQ(std::system(("python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], 'a'); "
                         "z.write(sys.argv[2], 'tone.wav'); z.close()\" '" + (games / "game.jar").string() + "' '" + wav +
                         "'").c_str()),
            0);
  std::ofstream(games / "game.jad") << "MIDlet-Name: Media\nMIDlet-1: Media, , MediaMidlet\nMIDlet-Version: 1.0\n";
  LoopbackPython python(kFolderServer, games.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  copyFontImage(dir_);
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  const fs::path raw = dir_ / "audio.raw";
  env_ = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw.string()}};
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = ui://examples/midlet.htm#http://127.0.0.1:" +
                                           std::to_string(python.port) +
                                           "/\nuse-tavrix-debug-print = yes\ndebug-kvm-level = 7\n",
                                       "EXAMPLE midlet event 9300", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  EXPECT_TRUE(waitForLog("[java] media done", 90s)) << log();
  expectInOrder(log(), {"[java] media wav started", "[java] media wav endOfMedia", "[java] media ts started",
                        "[java] media ts endOfMedia", "[java] media done true true"});
  EXPECT_EQ(stop(SIGTERM), 0);

  // The WAV's 660 Hz, then the stream's 1 kHz. The stream's sound may follow the WAV's end
  // without a silent gap, so the second tone's start is where the 1 kHz windows begin.
  const nlohmann::json bursts = runAudioCheck(raw.string(), "--threshold -40 --gap 0.2");
  ASSERT_GE(bursts["onsets"].size(), 1u) << bursts.dump();
  const double first = bursts["onsets"][0].get<double>();
  double second = -1;
  for (const auto &window : bursts["windows"]) {
    const double start = window["start"].get<double>();
    if (start > first && std::abs(window["freq"].get<double>() - 1000.0) < 5.0) {
      second = start;
      break;
    }
  }
  ASSERT_GE(second, first + 2.5) << "no 1 kHz after the WAV's tone: " << bursts.dump();
  const auto tone = [&](double from, double to) {
    return medianTone(runAudioCheck(raw.string(), "--start " + std::to_string(from) + " --end " + std::to_string(to) +
                                                      " --window 0.1"))
        .first;
  };
  EXPECT_NEAR(tone(first + 0.3, first + 2.5), 660.0, 5.0);
  EXPECT_NEAR(tone(second + 0.3, second + 2.5), 1000.0, 5.0);
}

}  // namespace box_run
