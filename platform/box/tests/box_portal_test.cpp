// The box's own portal in the running box, used as a viewer would with the keys (typed into
// the TV window by xdotool): the home page's tiles, their pages and Back, the colour keys, the
// settings kept across a restart, the media and photo pages. The pages say each step in a
// line "PORTAL <page> <text>" through Tavrix.debug; a page's ready line carries the text its
// screen shows, read from its DOM. No page of the portal may log a console error.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_epg_stream.h"
#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {
namespace {

constexpr char kPortalConfig[] = "use-tavrix-debug-print = yes\npage-console = file\n";

// The console lines of level "error" in the console file beside the executable.
std::vector<std::string> consoleErrors(const fs::path &file) {
  std::vector<std::string> errors;
  std::istringstream in(readFile(file));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("[error]", 0) == 0) errors.push_back(line);
  return errors;
}

// Writes the shot as a PNG at `png` (through a PPM and the host Python's PIL).
bool writePng(const Shot &shot, const fs::path &png) {
  const fs::path ppm = fs::path(png).replace_extension(".ppm");
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
    for (const uint32_t p : shot.pixels) {
      const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
      out.write(rgb, 3);
    }
  }
  const std::string command = std::string(BOX_PYTHON) + " -c \"import sys; from PIL import Image; "
                              "Image.open(sys.argv[1]).save(sys.argv[2], optimize=True)\" '" + ppm.string() + "' '" +
                              png.string() + "'";
  const bool ok = std::system(command.c_str()) == 0;
  fs::remove(ppm);
  return ok;
}

class BoxPortal : public BoxRun {
 protected:
  void SetUp() override {
    BoxRun::SetUp();
    }
  // Starts an X server (its name in `x`) and the box on it, on its built-in UI image with its
  // default home page: the TV window's id, empty when a step failed or the engine did not
  // start (`skipped`).
  std::string start(const std::string &extraConfig = std::string()) {
    server_ = std::make_unique<XvfbServer>();
    x = server_->name();
    if (x.empty()) {
      ADD_FAILURE() << "Xvfb did not start";
      return {};
    }
    bool noEngine = false;
    tv_ = launchFocused(x, kPortalConfig + extraConfig, "PORTAL home ready ", &noEngine);
    skipped = noEngine;
    return tv_;
  }
  // Types a key into the TV window, focused again first: on a loaded machine the window was
  // seen to lose the focus once a clip played, and every key after that reached no page.
  bool key(const std::string &x, const std::string &name) {
    if (!tv_.empty() && !runOn(x, {"xdotool", "windowfocus", "--sync", tv_})) return false;
    return runOn(x, {"xdotool", "key", name});
  }
  // Waits for the page's line "PORTAL <text>" written after byte `from` of the log; the line.
  std::string waitPortal(const std::string &text, size_t from, std::chrono::seconds limit = 60s) {
    const std::string mark = "Tavrix.debug(PORTAL " + text;
    if (!waitForLog(mark, limit, from)) return {};
    const std::string all = log();
    const size_t at = all.find(mark, from);
    return all.substr(at, all.find('\n', at) - at);
  }
  // Presses `name` and waits for the line that follows it.
  std::string press(const std::string &x, const std::string &name, const std::string &text) {
    const size_t from = log().size();
    if (!key(x, name)) return {};
    return waitPortal(text, from);
  }
  // The portal's lines of the log from byte `from` on, for a failure's message.
  std::string portalLines(size_t from = 0) {
    std::istringstream in(log().substr(std::min(from, log().size())));
    std::string out;
    for (std::string line; std::getline(in, line);)
      if (line.find("Tavrix.debug(PORTAL") != std::string::npos || line.find("finished url") != std::string::npos)
        out += line + "\n";
    return out;
  }
  void expectNoConsoleError() {
    const auto errors = consoleErrors(dir_ / "console.log");
    EXPECT_TRUE(errors.empty()) << errors.front();
  }
  // A stream of one channel ("Check 101") with its present/following and three UTC days of
  // schedule (one "Show <id>" every 3 hours from today's midnight on, the one on now or next of
  // the box's day named "Harbour Lights"), made at check time, searched into the box's record
  // files and put on the cable file tuner at 259 MHz; the dump's configuration has the boot
  // tasks collect the EIT at power-on. The config line that the start needs.
  std::string guideStream() {
    const std::time_t now = std::time(nullptr), midnight = now - now % 86400, zone = 8 * 3600;
    const std::time_t boxDay = (now + zone) / 86400 * 86400 - zone;
    nlohmann::json description = epgStream(1, now);
    for (nlohmann::json &t : description["tables"]) {
      if (t["table"] != "eit_schedule") continue;
      nlohmann::json days = nlohmann::json::array();
      bool named = false;
      for (int segment = 0; segment < 24; ++segment) {
        const std::time_t start = midnight + segment * 10800;
        nlohmann::json e = event(10100 + segment, start, 10800, 1);
        if (!named && start >= boxDay && start + 10800 > now) named = true, e["descriptors"][0]["name"] = "Harbour Lights";
        days.push_back(e);
      }
      t["events"] = days;
    }
    const fs::path root = dir_ / "FS-ROOT", stream = root / "chan_259.ts";
    fs::create_directories(root);
    searchEpgStream(description, stream, root, dir_);
    writeCableFileTuner(dir_, {{259, stream}});
    windevice_ = readFile(dir_ / "windevice.ini");  // the start writes its own windevice.ini with these lines
    return "external-config = /dvbsi-dump/dvb-conf.xml\n";
  }
  std::unique_ptr<XvfbServer> server_;
  std::string x;
  std::string tv_;  // the TV window of the box started last
  bool skipped = false;
};

}  // namespace

// From the home page each tile opens its page (the arrows move the focus between the tiles,
// OK opens the one with the focus) and Back comes home with the focus on the same tile; the
// colour keys open their tiles' pages; each page shows its own texts.
TEST_F(BoxPortal, EachTileOpensItsPageAndBackReturnsHome) {
  const std::string tv = start();
  if (skipped) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << portalLines();
  const std::string home = waitPortal("home ready ", 0);
  EXPECT_NE(home.find("focus=tile-tv | "), std::string::npos) << home;
  for (const char *tile : {"TV", "Guide", "Media", "Photos", "Settings", "About"})
    EXPECT_NE(home.find(tile), std::string::npos) << tile << " in " << home;

  // The screen: the focused TV tile lit, the others not, each shortcut's colour dot on its
  // tile. The shot is the README's picture (BOX_PORTAL_SCREENSHOT names where it goes).
  Display *display = XOpenDisplay(x.c_str());
  ASSERT_NE(display, nullptr);
  const Window window = std::stoul(tv);
  Shot shot;
  const struct {
    const char *what;
    int x, y;
    uint32_t colour;
  } regions[] = {
      {"the focused TV tile", 150, 320, 0xf0b429}, {"the Guide tile", 640, 320, 0x1c3a6b},
      {"the About tile", 1034, 550, 0x1c3a6b},     {"the red dot", 385, 297, 0xd0302a},
      {"the green dot", 779, 297, 0x2aa84a},       {"the yellow dot", 1174, 297, 0xe8c020},
      {"the blue dot", 779, 529, 0x2a62d0},        {"the screen", 640, 680, 0x0b1a33},
  };
  const bool drawn = waitUntil([&] {
    shot = grab(display, window);
    if (shot.width != 1280 || shot.height != 720) return false;
    for (const auto &r : regions)
      if (!near(shot.at(r.x, r.y), r.colour, 8)) return false;
    return true;
  }, 30s);
  XCloseDisplay(display);
  ASSERT_EQ(shot.width, 1280);
  for (const auto &r : regions)
    EXPECT_TRUE(near(shot.at(r.x, r.y), r.colour, 8)) << r.what << std::hex << " 0x" << shot.at(r.x, r.y);
  if (drawn) {
    const char *wanted = std::getenv("BOX_PORTAL_SCREENSHOT");
    EXPECT_TRUE(writePng(shot, wanted && *wanted ? fs::path(wanted) : dir_ / "home.png"));
  }

  size_t from = log().size();
  const struct {
    const char *move, *tile, *page, *shows;
  } tiles[] = {
      {"Right", "tile-guide", "guide", "No channels yet"},
      {"Right", "tile-media", "media", "OK plays full screen"},
      {"Down", "tile-about", "about", "Middleware"},
      {"Left", "tile-settings", "settings", "Volume"},
      {"Left", "tile-photos", "photos", "previous/next"},
  };
  for (const auto &t : tiles) {
    SCOPED_TRACE(t.page);
    EXPECT_FALSE(press(x, t.move, std::string("home focus ") + t.tile).empty()) << portalLines(from);
    const std::string ready = press(x, "Return", std::string(t.page) + " ready ");
    EXPECT_NE(ready.find(t.shows), std::string::npos) << ready << portalLines(from);
    EXPECT_FALSE(press(x, "BackSpace", std::string("home ready focus=") + t.tile).empty()) << portalLines(from);
  }

  // About's Keys page shows each key; Back leaves it for About, and About for home.
  EXPECT_FALSE(press(x, "Right", "home focus tile-settings").empty());
  EXPECT_FALSE(press(x, "Right", "home focus tile-about").empty());
  EXPECT_FALSE(press(x, "Return", "about ready ").empty());
  EXPECT_FALSE(press(x, "Return", "keys ready ").empty());
  EXPECT_FALSE(press(x, "a", "keys key 65").empty());
  EXPECT_FALSE(press(x, "BackSpace", "about ready ").empty());
  EXPECT_FALSE(press(x, "BackSpace", "home ready focus=tile-about").empty());

  // The colour keys (G, Y and B on the keyboard) open Guide, Media and Settings.
  for (const auto &[name, page] : std::vector<std::pair<std::string, std::string>>{
           {"g", "guide"}, {"y", "media"}, {"b", "settings"}}) {
    EXPECT_FALSE(press(x, name, page + " ready ").empty()) << name << portalLines(from);
    EXPECT_FALSE(press(x, "BackSpace", "home ready ").empty()) << name;
  }

  // TV last: its page searches the tuner, which holds the remote's keys until it ends. Left
  // and Up from Settings reach the TV tile; OK opens the TV page.
  EXPECT_FALSE(press(x, "Left", "home focus tile-photos").empty());
  EXPECT_FALSE(press(x, "Up", "home focus tile-tv").empty());
  from = log().size();
  ASSERT_TRUE(key(x, "Return"));
  EXPECT_TRUE(waitForLog("current url='ui://tv/index.htm'", 60s, from)) << portalLines(from);
  EXPECT_TRUE(waitUntil([&] { return readFile(dir_ / "console.log").find("TV search start") != std::string::npos; }));
  EXPECT_EQ(stop(SIGTERM), 0);
  expectNoConsoleError();
}

// Settings: the volume raised with OK on "+", a static address typed with the remote's digits
// (its * types the dot) and the Chinese page texts are all kept after a restart.
TEST_F(BoxPortal, SettingsKeepTheVolumeAStaticAddressAndTheLanguageAcrossARestart) {
  const std::string tv = start();
  if (skipped) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << portalLines();
  // The blue key opens Settings with the focus on the volume's "+".
  const std::string ready = press(x, "b", "settings ready volume=");
  ASSERT_FALSE(ready.empty()) << portalLines();
  const int before = std::atoi(ready.c_str() + ready.find("volume=") + 7);
  ASSERT_LE(before, 95) << "the test raises the volume by 5";
  EXPECT_NE(ready.find("dhcp=true"), std::string::npos) << ready;
  const std::string raised = std::to_string(before + 5);
  EXPECT_FALSE(press(x, "Return", "settings volume " + raised).empty()) << portalLines();
  for (const auto &[name, line] : std::vector<std::pair<std::string, std::string>>{
           {"Down", "focus bri-up"}, {"Down", "focus ip"}, {"Left", "focus dhcp"}, {"Return", "dhcp false"},
           {"Right", "focus ip"}}) {
    ASSERT_FALSE(press(x, name, "settings " + line).empty()) << name << " " << line << "\n" << portalLines();
  }
  // The field's text is chosen when it takes the focus: the first digit replaces it.
  for (const char *k : {"1", "0", "KP_Multiply", "1", "KP_Multiply", "2", "KP_Multiply", "3"}) ASSERT_TRUE(key(x, k));
  EXPECT_FALSE(press(x, "Down", "settings focus gateway").empty()) << portalLines();
  EXPECT_FALSE(press(x, "Down", "settings focus save-net").empty()) << portalLines();
  EXPECT_FALSE(press(x, "Return", "settings network static 10.1.2.3 ").empty()) << portalLines();
  // The page texts in Chinese, kept as well.
  EXPECT_FALSE(press(x, "Down", "settings focus lang").empty()) << portalLines();
  EXPECT_FALSE(press(x, "Return", "settings language zh").empty()) << portalLines();
  EXPECT_EQ(stop(SIGTERM), 0);
  expectNoConsoleError();

  fs::remove(dir_ / "debug.log");  // the second start is read from its own log
  launch(x);
  ASSERT_FALSE(waitPortal("home ready ", 0, 120s).empty()) << portalLines();
  tv_ = focusOnceKeysReachThePage(x);
  ASSERT_FALSE(tv_.empty()) << portalLines();
  const std::string again = press(x, "b", "settings ready ");
  EXPECT_NE(again.find("volume=" + raised + " dhcp=false ip=10.1.2.3 lang=zh | 音量"), std::string::npos)
      << again << portalLines();
  EXPECT_EQ(stop(SIGTERM), 0);
  expectNoConsoleError();
}

// Media: the list of /media/list.txt on the box's file root; a transport stream there plays
// full screen (its colour on the screen, its 1 kHz tone on the sound output), seeks on Page
// Down, pauses and plays again on OK, plays 8x on F and stops on Back; an MP3 over HTTP plays its 660 Hz tone; a URL that is not
// there shows the failure on the page.
TEST_F(BoxPortal, MediaPlaysAStreamFromTheBoxAndAnMp3OverHttpAndTellsAMissingOne) {
  const fs::path media = dir_ / "FS-ROOT" / "media", www = dir_ / "www";
  fs::create_directories(media);
  fs::create_directories(www);
  const std::string ff = std::string(BOX_FFMPEG) + " -nostdin -v error -y ";
  ASSERT_EQ(std::system((ff + "-f lavfi -i color=c=0x20a040:size=320x240:rate=25 -f lavfi -i sine=frequency=1000:"
                              "sample_rate=44100 -t 120 -c:v mpeg2video -q:v 2 -c:a mp2 -threads 1 -f mpegts '" +
                         (media / "clip.ts").string() + "'")
                            .c_str()),
            0);
  ASSERT_EQ(std::system((ff + "-f lavfi -i sine=frequency=660:sample_rate=44100 -t 60 -c:a libmp3lame -threads 1 '" +
                         (www / "tone.mp3").string() + "'")
                            .c_str()),
            0);
  LoopbackPython files(kFolderServer, www.string());
  ASSERT_GT(files.port, 0);
  const std::string http = "http://127.0.0.1:" + std::to_string(files.port);
  std::ofstream(media / "list.txt") << "/media/clip.ts\n" << http << "/tone.mp3\n" << http << "/absent.mp3\n";
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  DiskSound sound{dir_ / "out.raw"};
  env_ = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound.raw.string()}};
  const std::string tv = start();
  if (skipped) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << portalLines();
  // The yellow key opens Media with the focus on the first entry.
  const std::string ready = press(x, "y", "media ready entries=3 ");
  ASSERT_FALSE(ready.empty()) << portalLines();
  EXPECT_NE(ready.find("/media/clip.ts"), std::string::npos) << ready;

  EXPECT_FALSE(press(x, "Return", "media playing /media/clip.ts").empty()) << portalLines() << log();
  Display *display = XOpenDisplay(x.c_str());
  ASSERT_NE(display, nullptr);
  const Window window = std::stoul(tv);
  EXPECT_TRUE(waitUntil([&] {
    const Shot shot = grab(display, window);
    if (shot.width != 1280 || shot.height != 720) return false;
    for (const auto &[px, py] : std::vector<std::pair<int, int>>{{640, 120}, {200, 300}, {1100, 300}, {640, 450}})
      if (!near(shot.at(px, py), 0x20a040, 16)) return false;
    return true;
  }, 30s)) << "the stream's colour fills the screen";
  XCloseDisplay(display);
  EXPECT_TRUE(sound.waitForToneOf(1000, 60s)) << "the stream's tone";
  // Page Down: 30 s on from wherever the clip is (on a loaded machine the waits above may
  // take a while of its 120 s), with the seek's answer 0.
  const std::string seek = press(x, "Next", "media seek ");
  const int to = seek.empty() ? -1 : std::atoi(seek.c_str() + seek.find("media seek ") + 11);
  EXPECT_GE(to, 30) << seek << portalLines();
  EXPECT_LE(to, 100) << "the seek goes past the clip's end: " << seek;
  EXPECT_NE(seek.find(" 0)"), std::string::npos) << seek;
  // OK pauses and plays again; F (the remote's fast-forward key) plays 8x.
  EXPECT_FALSE(press(x, "Return", "media pause").empty()) << portalLines();
  EXPECT_FALSE(press(x, "Return", "media resume").empty()) << portalLines();
  const std::string forward = press(x, "f", "media forward ");
  EXPECT_NE(forward.find(" 0)"), std::string::npos) << forward;
  EXPECT_FALSE(press(x, "BackSpace", "media stop back").empty()) << portalLines();

  EXPECT_FALSE(press(x, "Down", "media focus entry-1").empty()) << portalLines();
  EXPECT_FALSE(press(x, "Return", "media playing " + http + "/tone.mp3").empty()) << portalLines();
  EXPECT_TRUE(sound.waitForToneOf(660, 60s)) << "the MP3's tone";
  EXPECT_FALSE(press(x, "BackSpace", "media stop back").empty()) << portalLines();

  EXPECT_FALSE(press(x, "Down", "media focus entry-2").empty()) << portalLines();
  const std::string failed = press(x, "Return", "media failed " + http + "/absent.mp3");
  EXPECT_NE(failed.find("| Cannot play " + http + "/absent.mp3"), std::string::npos) << failed << portalLines();
  EXPECT_EQ(stop(SIGTERM), 0);
  expectNoConsoleError();
}

// Photos: the viewer over /usb/photos/ of the box steps on the right arrow through five
// formats the box decodes, BMP, GIF, baseline JPEG, progressive JPEG and PNG, and then the
// WBMP, which its listing takes but the box's decoders do not read, told as a picture that
// cannot be read; 4 turns the picture on the screen without writing the file. Then the green
// key opens the Guide over the EIT that the boot tasks collected: the channel with what is on
// now and next and its day's programmes, a programme found by name, and the next day's list.
TEST_F(BoxPortal, PhotosStepThroughFiveFormatsAndTheGuideShowsTheDaysAndFindsAProgramme) {
  const fs::path photos = dir_ / "FS-ROOT" / "usb" / "photos";
  fs::create_directories(photos);
  // Each picture is 320 + 10 * its place wide: the viewer's report names its size. The fourth
  // is a progressive JPEG (the decoder's buffered-image passes); the WBMP (one bit a pixel) is
  // written by hand.
  std::ofstream(dir_ / "make.py")
      << "import sys\nfrom PIL import Image\nd = sys.argv[1]\n"
         "for i, ext in enumerate(['bmp', 'gif', 'jpg', 'jpg', 'png']):\n"
         "  Image.new('RGB', (320 + 10 * i, 240), (40 * i, 90, 200)).save(d + '/' + chr(97 + i) + '.' + ext,\n"
         "                                                              progressive=(i == 3))\n"
         "w, h = 370, 240\n"
         "rows = bytes([0xF0] * ((w + 7) // 8)) * h\n"
         "def mb(n):\n"
         "  out = [n & 0x7F]\n"
         "  n >>= 7\n"
         "  while n: out.insert(0, 0x80 | (n & 0x7F)); n >>= 7\n"
         "  return bytes(out)\n"
         "open(d + '/f.wbmp', 'wb').write(bytes([0, 0]) + mb(w) + mb(h) + rows)\n";
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " '" + (dir_ / "make.py").string() + "' '" + photos.string() + "'")
                            .c_str()),
            0);
  const std::string png = readFile(photos / "e.png");
  const std::string tv = start(guideStream());
  if (skipped) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << portalLines();
  // Photos is the first tile of the second row.
  EXPECT_FALSE(press(x, "Down", "home focus tile-photos").empty()) << portalLines();
  size_t from = log().size();
  ASSERT_TRUE(key(x, "Return"));
  ASSERT_FALSE(waitPortal("photos ready folder=/usb/photos/", from).empty()) << portalLines(from);
  ASSERT_FALSE(waitPortal("photos shown URL:a.bmp;ORIGINALSIZE:320*240;", from).empty()) << portalLines(from);
  const struct {
    const char *line;
  } next[] = {{"shown URL:b.gif;ORIGINALSIZE:330*240;"},
              {"shown URL:c.jpg;ORIGINALSIZE:340*240;"},
              {"shown URL:d.jpg;ORIGINALSIZE:350*240;"},
              {"shown URL:e.png;ORIGINALSIZE:360*240;"},
              {"failed URL:f.wbmp;ERROR:the picture cannot be read;"}};
  for (const auto &n : next) {
    const std::string line = std::string("photos ") + n.line;
    // The first arrow after the load may be taken for the focus's navigation (see the photo
    // example's test): a second one is the user's way and the test's.
    bool shown = false;
    for (int tries = 0; tries < 3 && !shown; ++tries) {
      from = log().size();
      ASSERT_TRUE(key(x, "Right"));
      shown = !waitPortal(line, from, 20s).empty();
    }
    EXPECT_TRUE(shown) << line << "\n" << portalLines();
  }
  EXPECT_FALSE(press(x, "Left", "photos shown URL:e.png;").empty()) << portalLines();
  EXPECT_FALSE(press(x, "4", "photos command rotateright:0").empty()) << portalLines();
  EXPECT_EQ(log().find("photos failed URL:e.png"), std::string::npos) << portalLines();
  EXPECT_FALSE(press(x, "BackSpace", "home ready focus=tile-photos").empty()) << portalLines();

  // The guide: the focus on the search field, the first channel's programmes of today shown.
  from = log().size();
  const std::string guide = press(x, "g", "guide ready day=0 ");
  for (const char *shown : {"Check 101", "Show 1010", "Show 1011", "Check 101: "})
    EXPECT_NE(guide.find(shown), std::string::npos) << shown << " in " << guide << portalLines(from);
  EXPECT_EQ(guide.find("no programmes that day"), std::string::npos) << guide;
  // (The keyboard's o did not reach the field in the box, so the word is typed without it.)
  // One letter at a time, each waited for: letters typed in one burst were lost on a loaded machine.
  std::string typed;
  for (const char *letter : {"H", "a", "r", "b"}) {
    typed += letter;
    ASSERT_TRUE(runOn(x, {"xdotool", "type", letter}));
    ASSERT_FALSE(waitPortal("guide typed " + typed + ")", from, 20s).empty()) << portalLines(from);
  }
  const std::string found = press(x, "Return", "guide found 1 Harb | ");
  EXPECT_NE(found.find(" Harbour Lights"), std::string::npos) << found << portalLines(from);
  EXPECT_FALSE(press(x, "Left", "guide focus day-next").empty()) << portalLines(from);
  from = log().size();
  const std::string tomorrow = press(x, "Return", "guide day 1 ");
  EXPECT_FALSE(tomorrow.empty()) << portalLines(from);
  const std::string listed = waitPortal("guide programs Check 101 ", from, 5s);
  EXPECT_GT(std::atoi(listed.c_str() + listed.find("Check 101 ") + 10), 0) << listed << portalLines(from);
  EXPECT_FALSE(press(x, "BackSpace", "home ready focus=tile-guide").empty()) << portalLines(from);
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_EQ(readFile(photos / "e.png"), png) << "a turn on the screen leaves the file";
  expectNoConsoleError();
}

// The CA page, opened from home with the Info key (I on the keyboard), over the simulated card
// with two operators' entitlements and two mails of its own: it lists the operators, the
// entitlements, the IPPV programmes, the wallets and the mails (unread first); the PIN form
// changes "000000" to "123456" on the card (the card file holds it) and a change from the old
// PIN then answers -4; OK on a mail shows its content, after which the mail is no longer new.
TEST_F(BoxPortal, TheCaPageListsTheCardAndChangesItsPinAndReadsAMail) {
  fs::create_directories(dir_ / "FS-ROOT" / "CA");
  const fs::path card = dir_ / "FS-ROOT" / "CA" / "smartcard.json";
  std::ofstream(card) << R"({"inserted": true, "entitlements": [
      {"operator": 1, "product": 7, "begin": "2000-01-01", "end": "2099-12-31"},
      {"operator": 3, "product": 8, "begin": "2000-01-01", "end": "2099-12-31"}],
      "mail_inbox": [{"id": 11, "title": "first", "body": "one"}, {"id": 12, "title": "second", "body": "two"}]})";
  const std::string tv = start("ca-operator-query-delay-ms = 100\n");
  if (skipped) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << portalLines();
  ASSERT_FALSE(press(x, "i", "ca ready ").empty()) << portalLines();
  // The operators can be asked 10 s after the CA module's start (0.1 s with the key above, so
  // that they are there when the page first reads them: it reads them again every 3 s).
  ASSERT_TRUE(waitForLog("Tavrix.debug(CA list operators 2 ", 60s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(CA list entitles 2 1/7,3/8)", 30s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(CA list wallets 4)", 30s)) << log();
  const std::string lists = log();
  EXPECT_NE(lists.find("Tavrix.debug(CA card "), std::string::npos);
  EXPECT_NE(lists.find("Tavrix.debug(CA list operators 2 1/0/0,0,0,0,0,0,3/20481/2,12345678,35331,5,6,0)"),
            std::string::npos) << lists;
  EXPECT_NE(lists.find("Tavrix.debug(CA list ippv 2 "), std::string::npos) << lists;
  // The kernel's five mails and the card's two; the default order lists the unread ones first.
  const size_t mailsAt = lists.find("Tavrix.debug(CA list mails 7 default ");
  ASSERT_NE(mailsAt, std::string::npos) << lists;
  const std::string mails = lists.substr(mailsAt, lists.find(')', mailsAt) - mailsAt);
  EXPECT_LT(mails.find(":1:"), mails.find(":0:")) << mails;

  // The PIN form has the focus: old PIN, new PIN, Change.
  const auto type = [&](const char *digits) {
    for (const char *d = digits; *d; ++d) ASSERT_TRUE(key(x, std::string(1, *d)));
  };
  const auto changePin = [&](const char *oldPin, const char *newPin) {
    type(oldPin);
    EXPECT_FALSE(press(x, "Right", "ca focus new-pin").empty()) << portalLines();
    type(newPin);
    EXPECT_FALSE(press(x, "Right", "ca focus change-pin").empty()) << portalLines();
    const size_t from = log().size();
    EXPECT_TRUE(key(x, "Return"));
    EXPECT_TRUE(waitForLog("Tavrix.debug(CA pin changed ", 30s, from));
    const std::string text = log();
    const size_t at = text.find("Tavrix.debug(CA pin changed ", from) + 28;
    return text.substr(at, text.find(')', at) - at);
  };
  EXPECT_EQ(changePin("000000", "123456"), "1");
  EXPECT_NE(readFile(card).find("\"pin\": \"123456\""), std::string::npos) << readFile(card);
  EXPECT_FALSE(press(x, "Left", "ca focus new-pin").empty()) << portalLines();
  EXPECT_FALSE(press(x, "Left", "ca focus old-pin").empty()) << portalLines();
  EXPECT_EQ(changePin("000000", "111111"), "-4") << "the old PIN no longer";

  // Right from the PIN form to the mails' column (its order button or a mail), then down to a
  // mail; OK shows its content.
  std::string focused = press(x, "Right", "ca focus ");
  if (focused.find("ca focus order") != std::string::npos) focused = press(x, "Down", "ca focus ");
  ASSERT_NE(focused.find("ca focus mail-"), std::string::npos) << portalLines();
  const std::string id = focused.substr(focused.find("mail-") + 5, focused.find(')') - focused.find("mail-") - 5);
  const size_t read = log().size();
  ASSERT_TRUE(key(x, "Return"));
  ASSERT_TRUE(waitForLog("Tavrix.debug(CA mail " + id + " | ", 30s, read)) << log().substr(read);
  ASSERT_TRUE(waitForLog("Tavrix.debug(CA list mails 7 default ", 30s, read)) << log().substr(read);
  // The box's kernel keeps a mail's read state in its importance flag: 1 before, 0 once read.
  const auto importance = [&](const std::string &line) {
    size_t at = line.find("," + id + ":");
    if (at == std::string::npos) at = line.find(" " + id + ":");
    if (at == std::string::npos) return '?';
    const std::string entry = line.substr(at + 1, line.find_first_of(",)", at + 1) - at - 1);
    return entry.back();
  };
  EXPECT_EQ(importance(mails), '1') << mails;
  const std::string after = log().substr(log().find("Tavrix.debug(CA list mails 7 default ", read));
  const std::string listed = after.substr(0, after.find(')') + 1);
  EXPECT_EQ(importance(listed), '0') << id << " in " << listed;
  EXPECT_EQ(stop(SIGTERM), 0);
  expectNoConsoleError();
}

}  // namespace box_run
