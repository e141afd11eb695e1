// The MP3 module end to end: the real "transport" sessions (files under the file root, the
// UI image, a loopback HTTP server that answers 404, sends in timed chunks and drops the
// connection), the module's handler and timer on a real loop, the decoding player on the wave
// service over SDL's "disk" driver, and a stand-in of the "control" table that records the
// page events and answers the MainFrame page's URL.
#include "../../../network/transport/tests/transport_test_env.h"
#include "audio_check_run.h"
#include "mc_wave.h"
#include "mp3_fixtures.h"
#include "mp3_module.h"
#include "mp3_module_internal.h"
#include "sdk_builtin.h"
#include "sdk_rdfs.h"
#include "wbx_sound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using transporttest::Clock;
namespace fs = std::filesystem;

namespace {

constexpr uintptr_t kSystemEvent = 0x8006;

// The stand-in "control" table: slot 1 posts (recorded here), slot 6 gives the page's URL.
struct ControlStandIn {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> events;
  std::string page;
  // What the module showed at each event (read on the loop thread, where the post runs).
  std::vector<long> pageStreamSize;
  std::vector<int> pageComplete;
};
ControlStandIn *g_control;

int controlPost(uintptr_t type, uintptr_t p1, uintptr_t p2) {
  if (type != kSystemEvent || p2 != 0) ADD_FAILURE() << "posted " << type << " " << p1 << " " << p2;
  ModuleMP3 *me = ModuleMP3_instance();
  const Mp3Source *page = me ? &me->mem_Mp3.data[MP3_SLOT_PAGE] : nullptr;
  std::lock_guard hold(g_control->lock);
  g_control->events.push_back(static_cast<int>(p1));
  g_control->pageStreamSize.push_back(page && page->stream ? DataStream_getTotalSize(page->stream) : -1);
  g_control->pageComplete.push_back(page ? page->complete : -1);
  g_control->changed.notify_all();
  return 1;
}

int controlCompleteUrl(char *buffer, int size, uintptr_t frame) {
  if (frame != 0 || buffer[0] != '\0') ADD_FAILURE() << "slot 6 asked for frame " << frame;
  std::lock_guard hold(g_control->lock);
  std::snprintf(buffer, static_cast<size_t>(size), "%s", g_control->page.c_str());
  return g_control->page.empty() ? 0 : 1;
}

class Mp3Module : public transporttest::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    // The server threads deliver the module's timer (this thread gets the unused loop 1).
    ASSERT_EQ(event_manager_start(), 0);
    g_control = &control_;
    out_ = (dir_ / "out.raw").string();
    WbxSound_install();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    ASSERT_EQ(McWave_initialize(), 0);
    table_[1] = reinterpret_cast<void *>(&controlPost);
    table_[6] = reinterpret_cast<void *>(&controlCompleteUrl);
    SdkModule record{};
    record.table = table_;
    ASSERT_EQ(sdk_registerModule("control", &record), 1);
  }
  void TearDown() override {
    if (HasFailure()) {
      const std::string log = libsdktest::LogCapture::all();
      std::fprintf(stderr, "---- log (last 6000 characters)\n%s\n", log.substr(log.size() > 6000 ? log.size() - 6000 : 0).c_str());
    }
    if (started_) onLoop([] { brellian_mp3_finalize(); });
    sdk_rdfs_exit();
    McWave_finalize();
    event_manager_stop();
    for (const char *name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"}) unsetenv(name);
    TransportTest::TearDown();
    g_control = nullptr;
  }

  // The transport, the box's own UI image (with the default key sound) and the module.
  void start() {
    const std::string pack = std::string(LIBMP3_RDFSPACK) + " --format 2 -o " + quote((dir_ / "ui.dat").string()) + " " +
                             quote(LIBMP3_UI_DIR) + " >/dev/null";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    up("tavrix-ui-file = /ui.dat\ndebug-libmp3-level = 7\n");
    ASSERT_EQ(sdk_rdfs_init(), 0);
    onLoop([] { EXPECT_EQ(brellian_mp3_init(nullptr), 0); });
    started_ = true;
  }
  void serveFiles() {
    std::string port;
    ASSERT_TRUE(server_.start({LIBMP3_PYTHON, LIBMP3_SERVER, dir_.string()}, &port));
    port_ = std::stoi(port);
  }
  std::string http(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // A tone of `seconds` as an MP3 in the file root.
  void tone(const std::string &name, double seconds, const std::string &options = "-b:a 128k", int rate = 44100,
            int frequency = 440) {
    fs::create_directories((dir_ / name).parent_path());
    ASSERT_TRUE(mp3test::makeMp3((dir_ / name).string(), seconds, rate, 2, options, frequency));
  }
  void setPage(const std::string &url) {
    std::lock_guard hold(control_.lock);
    control_.page = url;
  }
  std::vector<int> events() {
    std::lock_guard hold(control_.lock);
    return control_.events;
  }
  int count(int code) {
    int n = 0;
    for (int e : events()) n += e == code;
    return n;
  }
  bool waitCount(int code, int atLeast, Clock::duration limit = 90s) {
    std::unique_lock hold(control_.lock);
    return control_.changed.wait_for(hold, limit, [&] {
      int n = 0;
      for (int e : control_.events) n += e == code;
      return n >= atLeast;
    });
  }
  MemMp3 state() {
    MemMp3 copy{};
    onLoop([&] { copy = ModuleMP3_instance()->mem_Mp3; });
    return copy;
  }
  int call(int (*fn)()) {
    int r = 0;
    onLoop([&] { r = fn(); });
    return r;
  }
  int open(const std::string &url, int times) {
    int r = 0;
    onLoop([&] { r = brellian_mp3_open(url.c_str(), times); });
    return r;
  }
  std::string property(const char *name) {
    char value[256] = "unset";
    int r = 0;
    onLoop([&] { r = brellian_mp3_get_property(name, value, sizeof value); });
    EXPECT_EQ(r, static_cast<int>(std::strlen(value)));
    return value;
  }
  // The output file once it holds `seconds` more of audio than now (SDL writes at real time).
  void waitForMoreAudio(double seconds) {
    const auto size = [&] {
      std::error_code ec;
      const auto n = fs::file_size(out_, ec);
      return ec ? 0 : static_cast<long>(n);
    };
    const long want = size() + static_cast<long>(seconds * 44100 * 4);
    ASSERT_TRUE(transporttest::waitUntil([&] { return size() >= want; }, 60s));
  }

  ControlStandIn control_;
  void *table_[21] = {};
  std::string out_;
  bool started_ = false;
};

TEST_F(Mp3Module, PlaysAFileThreeTimesAndPostsTheEndOnce) {
  tone("music/a.mp3", 0.6);
  start();
  EXPECT_EQ(open("file:///music/a.mp3", 3), 0);
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_END, 1));
  EXPECT_EQ(count(MP3_PAGE_EVENT_FIRST_FRAME), 3);
  EXPECT_EQ(count(MP3_PAGE_EVENT_FETCH_FAILED), 0);
  MemMp3 s = state();
  EXPECT_EQ(s.playState, MP3_PLAY_PLAYING) << "it stays playing at the end of its data";
  EXPECT_EQ(s.repeatCount, 0);
  // Two more ticks' worth of time: nothing more is posted.
  waitForMoreAudio(0.3);
  EXPECT_EQ(count(MP3_PAGE_EVENT_END), 1);
  EXPECT_EQ(count(MP3_PAGE_EVENT_FIRST_FRAME), 3);
  EXPECT_EQ(property("duration"), "0") << "a 0.6 s file is 0 whole seconds";
  EXPECT_NE(property("playedTime"), "");
  EXPECT_EQ(call(brellian_mp3_close), 0);
  s = state();
  EXPECT_EQ(s.playState, MP3_PLAY_CLOSED);
  EXPECT_EQ(s.data[0].session, nullptr);
  EXPECT_EQ(s.data[0].pMp3, nullptr);
  EXPECT_EQ(property("duration"), "");
}

TEST_F(Mp3Module, EndlessPlayReplaysWithoutAnEnd) {
  tone("a.mp3", 0.4);
  start();
  EXPECT_EQ(open("file:///a.mp3", -5), 0);
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_FIRST_FRAME, 3));
  EXPECT_EQ(count(MP3_PAGE_EVENT_END), 0);
  EXPECT_EQ(state().repeatCount, -1);
  EXPECT_EQ(call(brellian_mp3_close), 0);
}

TEST_F(Mp3Module, BadArgumentsAnswerMinusOneAndStartNothing) {
  // Before the module exists every call is refused (play answers 0).
  EXPECT_EQ(brellian_mp3_open("file:///a.mp3", 1), -1);
  EXPECT_EQ(brellian_mp3_play(), 0);
  for (int (*fn)() : {brellian_mp3_pause, brellian_mp3_resume, brellian_mp3_stop, brellian_mp3_close,
                      brellian_mp3_keysoundopen, brellian_mp3_keysoundclose})
    EXPECT_EQ(fn(), -1);
  start();
  const std::string longUrl = "file:///" + std::string(248, 'a');
  ASSERT_EQ(longUrl.size(), 256u);
  struct OpenCase {
    const char *url;
    int times;
  } opens[] = {{nullptr, 1}, {"", 1}, {longUrl.c_str(), 1}, {"file:///a.mp3", 0}};
  for (const OpenCase &c : opens) {
    int r = 0;
    onLoop([&] { r = brellian_mp3_open(c.url, c.times); });
    EXPECT_EQ(r, -1) << (c.url ? c.url : "null") << " " << c.times;
  }
  MemMp3 s = state();
  EXPECT_EQ(s.playState, MP3_PLAY_CLOSED);
  EXPECT_EQ(s.data[0].session, nullptr);
  char value[8];
  struct GetCase {
    const char *name;
    char *buffer;
    int length;
  } gets[] = {{nullptr, value, 8}, {"", value, 8}, {"duration", nullptr, 8}, {"duration", value, 0}, {"duration", value, -1}};
  for (const GetCase &c : gets) {
    int r = 0;
    onLoop([&] { r = brellian_mp3_get_property(c.name, c.buffer, c.length); });
    EXPECT_EQ(r, -1);
  }
  struct BeginCase {
    const char *value;
    int bytes;
  } begins[] = {{"0", 0}, {"70000", 0}, {"12x", 0}, {"", 0}, {"1024", 1048576}, {"-3", 1048576}, {"65535", 65535 * 1024}};
  for (const BeginCase &c : begins) {
    onLoop([&] { EXPECT_EQ(brellian_mp3_set_property("beginData", c.value), 0); });
    EXPECT_EQ(state().beginData, c.bytes) << c.value;
  }
  onLoop([&] {
    EXPECT_EQ(brellian_mp3_set_property("other", "5"), 0);
    EXPECT_EQ(brellian_mp3_set_property(nullptr, nullptr), 0);
  });
  struct WordsCase {
    const char *path;
    int result;
  } words[] = {{"song.LRC", 0}, {"song.lyc", 0}, {"a.Lrc", 0}, {"song.txt", -1}, {"lrc", -1}, {"", -1}, {nullptr, -1}};
  for (const WordsCase &c : words) {
    onLoop([&] { EXPECT_EQ(brellian_mp3_setWordsPath(c.path), c.result) << (c.path ? c.path : "null"); });
  }
  EXPECT_TRUE(events().empty());
}

// Relative names against the MainFrame page, absolute names as written with their download
// methods, and the names that climb above their root or do not fit refused.
TEST_F(Mp3Module, UrlsResolveAgainstThePage) {
  start();
  const std::string tooLong(300, 'n');
  struct Case {
    const char *page;
    const char *url;
    const char *resolved;  // null: refused
    int method;
  } cases[] = {
      {"http://host:8080/portal/music/index.htm", "song.mp3", "http://host:8080/portal/music/song.mp3", 2},
      {"http://host:8080/portal/music/index.htm?x=/y", "song.mp3", "http://host:8080/portal/music/song.mp3", 2},
      {"http://host:8080/portal/music/index.htm", "../song.mp3", "http://host:8080/portal/song.mp3", 2},
      {"http://host:8080/portal/music/index.htm", "../../song.mp3", "http://host:8080/song.mp3", 2},
      {"http://host:8080/portal/music/index.htm", "../../../song.mp3", nullptr, 2},
      {"http://host", "song.mp3", "http://host/song.mp3", 2},
      {"dvb://1.2.3/", "a.mp3", "dvb://1.2.3/a.mp3", 1},
      {"dvb://1.2.3/dir/page.htm", "a.mp3", "dvb://1.2.3/dir/a.mp3", 1},
      {"file:///pages/index.htm", "a.mp3", "file:///pages/a.mp3", 2},
      {"ui://home.htm", "a.mp3", "ui://a.mp3", 3},
      {"ui://dir/home.htm", "../a.mp3", "ui://a.mp3", 3},
      {"ui://home.htm", "../../../etc/passwd", nullptr, 3},
      {"ui://home.htm", "x/../../etc/passwd", nullptr, 3},
      {"ui://home.htm", "http://other/b.mp3", "http://other/b.mp3", 2},
      {"", "usb:/disk/a.mp3", "usb:/disk/a.mp3", 3},
      {"", "FILE:///a.mp3", "FILE:///a.mp3", 3},
      {"", "ui://k.mp3", "ui://k.mp3", 3},
      {"", "Dvb://1.2.3/a.mp3", "Dvb://1.2.3/a.mp3", 2},
      {"", "http://h/a.mp3", "http://h/a.mp3", 2},
      {"", "file:///../../etc/passwd", nullptr, 3},
      {"", "file:///%2e%2e/etc/passwd", nullptr, 3},
      {"", "file:///etc/passwd", "file:///etc/passwd", 3},
      {"http://host/dir/index.htm", tooLong.c_str(), nullptr, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.page) + " + " + c.url);
    setPage(c.page);
    char out[MP3_URL_SIZE] = {0};
    int r = 0, method = 0;
    onLoop([&] {
      MemMp3 *m = &ModuleMP3_instance()->mem_Mp3;
      r = AppMP3_resolveUrl(m, c.url, out);
      method = m->downloadMethod;
    });
    if (c.resolved) {
      EXPECT_EQ(r, 0);
      EXPECT_STREQ(out, c.resolved);
    } else {
      EXPECT_EQ(r, -1);
    }
    EXPECT_EQ(method, c.method);
  }
}

// Names that cannot be fetched become page events; no session is left open.
TEST_F(Mp3Module, FetchFailuresBecomePageEvents) {
  tone("a.mp3", 3);
  // A file of the root named like a host file: the root's own, never the host's.
  tone("etc/passwd.mp3", 0.4);
  fs::rename(dir_ / "etc/passwd.mp3", dir_ / "etc/passwd");
  serveFiles();
  start();
  setPage("ui://pages/home.htm");
  struct Case {
    std::string url;
    int event;
    bool sessionOpened;
  } cases[] = {
      {http("/status/404"), MP3_PAGE_EVENT_NOT_FOUND, true},
      {http("/drop/a.mp3"), MP3_PAGE_EVENT_FETCH_FAILED, true},
      {"file:///../../etc/passwd", MP3_PAGE_EVENT_FETCH_FAILED, false},
      {"../../../etc/passwd", MP3_PAGE_EVENT_FETCH_FAILED, false},
      {"file:///no/such.mp3", MP3_PAGE_EVENT_FETCH_FAILED, true},
      {"usb:/disk/a.mp3", MP3_PAGE_EVENT_FETCH_FAILED, true},
      {"dvb://1.2.3/a.mp3", MP3_PAGE_EVENT_FETCH_FAILED, true},
      // Fits as given (249 characters), not once joined to the page's folder.
      {std::string(120, 'd') + "/" + std::string(122, 'e') + "/x.mp3", MP3_PAGE_EVENT_FETCH_FAILED, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    const size_t before = events().size();
    EXPECT_EQ(open(c.url, 1), 0);
    if (!c.sessionOpened) {
      EXPECT_EQ(events().size(), before + 1) << "posted at once";
    }
    ASSERT_TRUE(transporttest::waitUntil([&] { return events().size() > before; }));
    EXPECT_EQ(events()[before], c.event);
    const MemMp3 s = state();
    EXPECT_EQ(s.data[0].session, nullptr);
    EXPECT_EQ(s.data[0].pMp3, nullptr);
    EXPECT_EQ(count(MP3_PAGE_EVENT_FIRST_FRAME), 0);
    EXPECT_EQ(call(brellian_mp3_close), 0);
  }
  // "file:///etc/passwd" is the file root's etc/passwd.
  EXPECT_EQ(open("file:///etc/passwd", 1), 0);
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_END, 1));
  EXPECT_EQ(count(MP3_PAGE_EVENT_FIRST_FRAME), 1);
}

// With "beginData" playback starts at the first receive notice past it, before the download
// ends; a smaller file starts when it completes. An empty body plays nothing.
TEST_F(Mp3Module, BeginDataStartsPlaybackDuringTheDownload) {
  tone("big.mp3", 70, "-b:a 160k -write_xing 0");  // about 1.4 MB
  tone("small.mp3", 2);
  serveFiles();
  start();
  onLoop([] { brellian_mp3_set_property("beginData", "1024"); });
  EXPECT_EQ(open(http("/slow/big.mp3?chunk=131072&ms=150"), 1), 0);
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_FIRST_FRAME, 1));
  {
    std::lock_guard hold(control_.lock);
    EXPECT_GE(control_.pageStreamSize[0], 1048576);
    EXPECT_LT(control_.pageStreamSize[0], static_cast<long>(fs::file_size(dir_ / "big.mp3")));
    EXPECT_EQ(control_.pageComplete[0], 0) << "playing while the download goes on";
  }
  EXPECT_TRUE(logged("[MP3] PluginMP3_notify TRANS_MSG_REQ_RECV AppMP3_play called"));
  ASSERT_TRUE(transporttest::waitUntil([&] { return state().data[0].complete == 1; }));
  EXPECT_EQ(count(MP3_PAGE_EVENT_FIRST_FRAME), 1) << "the download end does not start it again";

  EXPECT_EQ(open(http("/files/small.mp3"), 1), 0);
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_FIRST_FRAME, 2));
  {
    std::lock_guard hold(control_.lock);
    EXPECT_EQ(control_.pageComplete.back(), 1) << "a file below beginData starts at its end";
  }
  EXPECT_TRUE(logged("[MP3] PluginMP3_notify TRANS_MSG_REQ_DONE AppMP3_play called"));

  EXPECT_EQ(call(brellian_mp3_close), 0);
  const size_t before = events().size();
  EXPECT_EQ(open(http("/empty"), 1), 0);
  ASSERT_TRUE(transporttest::waitUntil([&] { return state().data[0].complete == 1; }));
  EXPECT_EQ(state().data[0].pMp3, nullptr);
  EXPECT_EQ(events().size(), before);
}

// A new open closes the first stream and its session before fetching the second; pause then
// close resumes and closes.
TEST_F(Mp3Module, ANewOpenClosesTheFirstAndPauseThenCloseEndsAll) {
  tone("long.mp3", 30);
  tone("b.mp3", 5, "-b:a 128k", 44100, 880);
  serveFiles();
  start();
  EXPECT_EQ(open(http("/slow/long.mp3?chunk=65536&ms=200"), 1), 0);
  ASSERT_TRUE(transporttest::waitUntil([&] { return state().data[0].session != nullptr; }));
  const TransportSession *first = state().data[0].session;
  EXPECT_EQ(open("file:///b.mp3", 1), 0);
  EXPECT_TRUE(logged("transport_close " + http("/slow/long.mp3?chunk=65536&ms=200")));
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_FIRST_FRAME, 1));
  EXPECT_NE(state().data[0].session, first);
  EXPECT_EQ(call(brellian_mp3_pause), 0);
  EXPECT_EQ(state().playState, MP3_PLAY_PAUSED);
  EXPECT_EQ(call(brellian_mp3_close), 0);
  const MemMp3 s = state();
  EXPECT_EQ(s.playState, MP3_PLAY_CLOSED);
  EXPECT_EQ(s.activeSlot, MP3_ACTIVE_STOPPED);
  EXPECT_EQ(s.data[0].session, nullptr);
  EXPECT_EQ(s.data[0].pMp3, nullptr);
  EXPECT_TRUE(logged("brellian_mp3_resume me->mem_Mp3.type = 0"));
  // play after close has no stream to play.
  EXPECT_EQ(call(brellian_mp3_play), 0);
  EXPECT_EQ(state().playState, MP3_PLAY_CLOSED);
}

// The built-in key sound (the UI image's defaultKeySound.mp3) is heard when no key sound was
// fetched: its 2 kHz blip reaches the output.
TEST_F(Mp3Module, TheDefaultKeySoundIsHeard) {
  start();
  EXPECT_EQ(call(brellian_mp3_keysoundopen), 0);
  MemMp3 s = state();
  EXPECT_EQ(s.keyState, MP3_KEY_IN_USE);
  EXPECT_EQ(s.activeSlot, MP3_ACTIVE_KEY);
  EXPECT_TRUE(s.data[1].ownStream);
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_END, 1)) << "a key sound ends with 5404";
  nlohmann::json report;
  const auto limit = Clock::now() + 60s;
  while (Clock::now() < limit) {
    report = runAudioCheck(out_, "--window 0.05 --threshold -40 --gap 0.3");
    if (report["onsets"].size() == 1 && report["offsets"].size() == 1 &&
        report["duration"].get<double>() - report["offsets"][0].get<double>() > 0.3)
      break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(report["onsets"].size(), 1u) << report.dump();
  const double onset = report["onsets"][0].get<double>();
  const nlohmann::json r = runAudioCheck(out_, "--start " + std::to_string(onset + 0.015) + " --end " +
                                                   std::to_string(onset + 0.055) + " --window 0.04");
  ASSERT_FALSE(r["windows"].empty()) << r.dump();
  EXPECT_NEAR(r["windows"][0]["freq"].get<double>(), 2000.0, 30.0) << r.dump();
}

TEST_F(Mp3Module, KeySoundsWaitForThePageMp3AndFallBackToTheDefault) {
  tone("long.mp3", 20);
  serveFiles();
  start();
  EXPECT_EQ(open("file:///long.mp3", 1), 0);
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_FIRST_FRAME, 1));
  EXPECT_EQ(call(brellian_mp3_keysoundopen), 0);
  onLoop([&] { EXPECT_EQ(brellian_mp3_keysoundfile(http("/files/long.mp3").c_str()), 0); });
  MemMp3 s = state();
  EXPECT_EQ(s.keyState, MP3_KEY_NONE) << "ignored while the page MP3 plays";
  EXPECT_EQ(s.activeSlot, MP3_ACTIVE_PAGE);
  EXPECT_EQ(s.data[1].stream, nullptr);
  EXPECT_EQ(call(brellian_mp3_close), 0);

  // A key sound the server does not have: 5403, then the built-in one is ready.
  onLoop([&] {
    EXPECT_EQ(brellian_mp3_keysoundfile(http("/status/404").c_str()), 0);
    EXPECT_EQ(ModuleMP3_instance()->mem_Mp3.keyState, MP3_KEY_LOADING);
  });
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_NOT_FOUND, 1));
  s = state();
  EXPECT_EQ(s.keyState, MP3_KEY_READY);
  EXPECT_TRUE(s.data[1].ownStream);
  EXPECT_EQ(s.data[1].session, nullptr);
  EXPECT_EQ(call(brellian_mp3_keysoundopen), 0);
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_END, 1));
  EXPECT_EQ(call(brellian_mp3_keysoundclose), 0);
  s = state();
  EXPECT_EQ(s.keyState, MP3_KEY_NONE);
  EXPECT_EQ(s.data[1].stream, nullptr);
  EXPECT_EQ(s.data[1].pMp3, nullptr);
}

// The operations table: property codes 0, 3 and 4 read 0 and others are reported; set-property
// code 1 plays the key sound in use again, and reopens it (closing the page player) after a
// page MP3 ended while it was in use; the callback without an instance does nothing.
TEST_F(Mp3Module, TheOperationsTableReplaysAndReopensTheKeySound) {
  tone("short.mp3", 0.4);
  start();
  const ModuleMP3Ops *ops = nullptr;
  onLoop([&] { ops = ModuleMP3_ops(); });
  ASSERT_NE(ops, nullptr);
  onLoop([&] {
    for (int code : {0, 3, 4, 7}) {
      int out = 9;
      EXPECT_EQ(ops->getProperty(ops->instance, code, &out), 1);
      EXPECT_EQ(out, 0);
    }
    EXPECT_EQ(ops->setProperty(ops->instance, 9, 0), 1);
    EXPECT_EQ(ops->callback(nullptr, 0, 0, 0), 0);
  });
  EXPECT_TRUE(logged("[ModuleMP3] unknown property name 7 to get!"));
  EXPECT_TRUE(logged("[ModuleMP3] unknown property name 9 to set!"));
  EXPECT_EQ(call(brellian_mp3_keysoundopen), 0);
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_END, 1));
  onLoop([&] { EXPECT_EQ(ops->setProperty(ops->instance, 1, 0), 1); });
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_END, 2)) << "played again";
  // A page MP3 that ends while the key sound is in use leaves it to be reopened.
  EXPECT_EQ(open("file:///short.mp3", 1), 0);
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_END, 3));
  MemMp3 s = state();
  EXPECT_EQ(s.keyState, MP3_KEY_REOPEN);
  EXPECT_NE(s.data[0].pMp3, nullptr);
  onLoop([&] { EXPECT_EQ(ModuleMP3_playKeySound(ops->instance), 1); });
  s = state();
  EXPECT_EQ(s.keyState, MP3_KEY_IN_USE);
  EXPECT_EQ(s.type, MP3_SLOT_KEY);
  EXPECT_EQ(s.activeSlot, MP3_ACTIVE_KEY);
  EXPECT_EQ(s.data[0].pMp3, nullptr) << "the page player was closed";
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_END, 4));
}

// "info" reads the ID3v1 tag and play time of the current stream into the caller's buffer,
// cut to its length; the player reading the same stream is not disturbed.
TEST_F(Mp3Module, InfoGivesTheTagFields) {
  tone("tagged.mp3", 4,
       "-b:a 128k -write_xing 0 -write_id3v1 1 -metadata title=Evening -metadata artist=Tester "
       "-metadata album=Fixtures -metadata date=2024 -metadata genre=Rock");
  start();
  EXPECT_EQ(open("file:///tagged.mp3", 1), 0);
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_FIRST_FRAME, 1));
  EXPECT_EQ(property("info"), "Evening|Tester|Fixtures|2024|17|4");
  char small[8];
  int r = 0;
  onLoop([&] { r = brellian_mp3_get_property("info", small, sizeof small); });
  EXPECT_EQ(r, 7);
  EXPECT_STREQ(small, "Evening");
  EXPECT_EQ(property("duration"), "4");
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_END, 1));
  EXPECT_EQ(count(MP3_PAGE_EVENT_FIRST_FRAME), 1);
  EXPECT_GE(std::stoi(property("playedTime")), 3900) << "the whole file was decoded";
}

// A 48 kHz stream (24 ms frames) plays for 10 s (more than three rings' worth) while the loop is kept busy 30 ms of every
// 100: each tick decodes ahead while the ring has room, so the output never reaches the written
// end (the wave service's stop trigger) before the stream's end; after the end the stopped
// track is not started again over the ring's old contents. The sound is heard.
TEST_F(Mp3Module, A48kHzStreamKeepsAheadOfABusyLoop) {
  tone("48k.mp3", 10, "-b:a 160k -write_xing 0", 48000, 660);
  start();
  // Another handler on the same loop that burns 30 ms at every expiry of its 100 ms timer.
  std::atomic<int> busyTimer{0};
  int busyHandler = 0;
  onLoop([&] {
    const McEventHandler burn{0, [](uintptr_t, int, uintptr_t, uintptr_t) {
                                const auto end = Clock::now() + 30ms;
                                while (Clock::now() < end) {
                                }
                                return 0;
                              }};
    busyHandler = McEventLoop_addHandler(&burn, __FILE__, __LINE__);
    McEventTimer timer{McEventLoop_attachThread(), busyHandler, 1, 100, 0};
    busyTimer = McEvent_addTimer(&timer);
  });
  ASSERT_GT(busyTimer.load(), 0);
  EXPECT_EQ(open("file:///48k.mp3", 1), 0);
  ASSERT_TRUE(waitCount(MP3_PAGE_EVENT_END, 1, 120s));
  // The ring's last seconds play out, and a while more.
  waitForMoreAudio(4.0);
  McEvent_removeTimer(busyTimer);
  onLoop([&] { McEventLoop_removeHandler(busyHandler); });
  const std::string log = libsdktest::LogCapture::all();
  const size_t end = log.find("[MP3] post page event 5404");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(log.rfind("stop_flag = 1", end), std::string::npos) << "the output caught up with the decoder";
  EXPECT_EQ(log.find("McWaveTrack_start", end), std::string::npos) << "the ended track was started again";
  const nlohmann::json report = runAudioCheck(out_, "--window 1 --threshold -40");
  int toneSeconds = 0;
  for (const auto &w : report["windows"])
    toneSeconds += w["rms_db"].get<double>() > -30 && std::abs(w["freq"].get<double>() - 660.0) < 10;
  EXPECT_GE(toneSeconds, 8) << report.dump();
}

// The built-in file loader: a file of the UI image into a stream, failures as -1.
TEST_F(Mp3Module, BuiltInFilesLoadFromTheUiImage) {
  start();
  DataStream *stream = DataStream_new(0);
  const long size = static_cast<long>(fs::file_size(fs::path(LIBMP3_UI_DIR) / "defaultKeySound.mp3"));
  EXPECT_EQ(sdk_loadDefaultFile("defaultKeySound.mp3", stream), size);
  EXPECT_EQ(DataStream_getTotalSize(stream), size);
  EXPECT_EQ(sdk_loadDefaultFile("no-such-file.mp3", stream), -1);
  EXPECT_EQ(sdk_loadDefaultFile(nullptr, stream), -1);
  EXPECT_EQ(sdk_loadDefaultFile("defaultKeySound.mp3", nullptr), -1);
  EXPECT_EQ(DataStream_getTotalSize(stream), size);
  DataStream_delete(stream);
}

}  // namespace
