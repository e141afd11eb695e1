// The page objects "player" and "MP3" in a box-side page run on a loop thread standing for the middleware
// thread, over the recording player front end (notifications from its own thread), a recording
// "control" table, the AV manager's main window, the volume table and a recording local player.
#include "page_script.h"
#include "playlist_player.h"
#include "portal_objects.h"
#include "sdk_module.h"
#include "vod_frontend_double.h"

#include "avmgr.h"
#include "control_interface.h"
#include "loop_runner.h"
#include "volume.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <tuple>
#include <string>
#include <vector>

namespace {

// ---- "control" slot 1: page events as "event p1 p2", scripts as their text ----
std::mutex g_lock;
// These are filled by whichever thread posts and read by the test thread, so both sides take the
// lock.
std::vector<std::string> g_events, g_scripts;
// For a script command p2 is the address of the text, which is copied at once into the list. For
// other events it is a number, printed as signed so that a detail of -1 does not become a huge
// value.
int recordPost(int code, uintptr_t p1, uintptr_t p2) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (code == CONTROL_EVENT_COMMAND && p1 == CONTROL_COMMAND_RUN_SCRIPT)
    g_scripts.emplace_back(reinterpret_cast<const char *>(p2));
  else
    g_events.push_back("event " + std::to_string(p1) + " " + std::to_string(static_cast<intptr_t>(p2)));
  return 1;
}
// The address that relative MP3 names are resolved against. SetUp puts it back for each test.
std::string g_pageUrl = "ui://portal/music/list.htm";
// Answers 0 and leaves the buffer alone when there is no page address. Otherwise the text is cut
// to the buffer's size and always terminated.
int pageUrl(char *buffer, int size) {
  if (g_pageUrl.empty()) return 0;
  std::snprintf(buffer, static_cast<size_t>(size), "%s", g_pageUrl.c_str());
  return 1;
}
ControlInterface g_control{};

// ---- the main video window, the volume module and the local player ----
std::vector<std::string> g_av;
// A non-null marker and not a real object: the functions below ignore it, so it must never be
// dereferenced.
AVManager *avHandle() { return reinterpret_cast<AVManager *>(0x5a5a); }
// Just type 5 gives sample 7, so "window 7" in the record also shows that the caller asked for the
// right type.
int avSample(AVManager *, int type) { return type == 5 ? 7 : 0; }
// The argument points to four int32 values for SET_LOCATION and is a plain value for other codes,
// so the rectangle may be read in the first case alone. "window 7 4 0 0 0 0" is sample 7, code 4
// and a rectangle of zeros.
int avWindowCtl(int sample, int code, uintptr_t argument) {
  const auto *rect = reinterpret_cast<const int32_t *>(argument);
  std::string line = "window " + std::to_string(sample) + " " + std::to_string(code);
  if (code == AVM_WINCTL_SET_LOCATION)
    for (int i = 0; i < 4; ++i) line += " " + std::to_string(rect[i]);
  else
    line += " " + std::to_string(argument);
  g_av.push_back(line);
  return 0;
}
// The entries are matched to the interface by position. The empty ones are null, so page code that
// began to use one of them would crash here until a double is added.
const AvmgrInterface kAv = {avHandle, avSample, nullptr, nullptr, nullptr, nullptr, nullptr, avWindowCtl,
                            nullptr,  nullptr,  nullptr};

int g_volume = 40, g_muted = 0;
std::vector<std::string> g_volumeCalls;
// "mute" toggles while "resume" just clears, and letter case does not matter. A caller that wants
// silence must therefore look at the present state first, since a second "mute" would bring the
// sound back.
int volumeControl(const char *word) {
  g_volumeCalls.push_back(std::string("control ") + word);
  if (!strcasecmp(word, "mute")) g_muted = !g_muted;
  if (!strcasecmp(word, "resume")) g_muted = 0;
  return 0;
}
int volumeSet(int type, int value) {
  g_volumeCalls.push_back("set " + std::to_string(type) + " " + std::to_string(value));
  g_volume = value;
  return 0;
}
int volumeGet(int) { return g_volume; }
int volumeMute() { return g_muted; }
const VolumeInterface kVolume = {volumeControl, volumeSet, volumeGet, volumeMute};

std::vector<std::string> g_local;
int g_elapsed = 0;
// Property 100 gives the elapsed time a test has set, and every other property reads as 0.
int localGet(int property, void *out, void *) {
  *static_cast<int32_t *>(out) = property == 100 ? g_elapsed : 0;
  return 0;
}
int localSet(int property, intptr_t value, void *) {
  g_local.push_back("set " + std::to_string(property) + " " + std::to_string(value));
  return 0;
}
const PlaylistLocalPlayerProps kLocal = {localGet, localSet};

// The page lives on the loop thread and the test body on its own. Scripts reach the page through
// js(), and front end events travel from the double's thread to the loop, where event() waits for
// them. The recorders are globals, so SetUp and clear() have to bring them back to a known state
// for each test.
class PortalPlayer : public LoopPageTest {
 protected:
  void SetUp() override {
    LoopPageTest::SetUp();
    g_control = ControlInterface{};
    g_control.ControlEvent_post = recordPost;
    g_control.ControlMainframe_getURL = pageUrl;
    g_pageUrl = "ui://portal/music/list.htm";
    SdkModule control{};
    control.table = &g_control;
    sdk_registerModule("control", &control);
    SdkModule av{};
    // The module's table pointer is not const, hence the cast. The tables themselves are const
    // objects, so nothing may write through it.
    av.table = const_cast<AvmgrInterface *>(&kAv);
    sdk_registerModule("avmgr", &av);
    SdkModule volume{};
    volume.table = const_cast<VolumeInterface *>(&kVolume);
    sdk_registerModule("volume", &volume);
    PlaylistPlayer_setLocalPlayer(&kLocal);
    g_volume = 40;
    g_muted = 0;
    g_elapsed = 0;
    frontEnd_.install();
    // The page is opened last, when the modules, the local player and the front end are in place,
    // and on the loop thread, where its scripts will run.
    onLoop([this] { openPage("ui://portal/player.htm"); });
    clear();
  }
  void TearDown() override {
    // The page has to be closed on its own thread, so this comes before the base class's TearDown.
    onLoop([this] { closePage(); });
    PlaylistPlayer_setLocalPlayer(nullptr);
    LoopPageTest::TearDown();
  }
  // The lambda writes to a local by reference, which works because onLoop returns after the script
  // has run.
  std::string js(const std::string &script) {
    std::string out;
    onLoop([&] { out = run(script); });
    return out;
  }
  // Empties the records but not the instance numbers, which go on counting from the start of the
  // test. That is why later expectations name instances such as "close 9".
  void clear() {
    frontEnd_.clearCalls();
    std::lock_guard<std::mutex> hold(g_lock);
    g_events.clear();
    g_scripts.clear();
    g_av.clear();
    g_local.clear();
    g_volumeCalls.clear();
  }
  // Delivers an event of the instance opened last from the double's thread and waits until
  // the middleware loop has handled it.
  void event(int code, int detail = 0) {
    frontEnd_.notify(frontEnd_.latest(), code, detail);
    settle();
  }
  void settle() {
    // The order matters: first the double's thread must have handed over its events, then the loop
    // must have worked them off. A sync done first could pass before an event had reached the
    // loop.
    ASSERT_TRUE(frontEnd_.drained());
    loop_->sync();
  }
  // Returns a copy made under the lock, so that the caller can compare it while events may still
  // arrive.
  static std::vector<std::string> scripts() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_scripts;
  }
  static std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_events;
  }
  std::vector<std::string> opened() {
    std::vector<std::string> urls;
    for (const std::string &call : frontEnd_.calls())
      if (call.rfind("open ", 0) == 0) urls.push_back(call.substr(5, call.find(' ', 5) - 5));
    return urls;
  }

  vodtest::FrontEndDouble frontEnd_;
};

TEST_F(PortalPlayer, APlaylistAdvancesOnItsEventsAsRepeatAndRandomSay) {
  struct Case {
    std::string call;
    int ends;                         // items that end (each after its prepared event)
    std::vector<std::string> opened;  // the first, then one after each end with a next item
  };
  // With repeat, three ends over a;b;c open a, b, c and a again. With neither repeat nor random,
  // the end of the first item opens nothing more. An empty or "undefined" entry closes the list,
  // so 'a;;c' repeats a and never reaches c.
  const std::vector<Case> cases = {
      {"'a;b;c', true, false", 3, {"a", "b", "c", "a"}},
      {"'a;b;c', false, false", 1, {"a"}},
      {"'a;undefined;c', true, false", 1, {"a", "a"}},
      {"'a;;c', true, false", 1, {"a", "a"}},
      {"'x;y', true, false, true", 2, {"x", "y", "x"}},
  };
  for (const Case &c : cases) {
    clear();
    EXPECT_EQ(js("String(player.playList(" + c.call + "))"), "null") << c.call;
    for (int i = 0; i < c.ends; ++i) {
      event(UVO_VOD_PREPAREPLAY_SUCCESS);
      // A failed item has to advance the list as a finished one does, so the two events take
      // turns.
      event(i % 2 ? UVO_VOD_PLAY_FAILED : UVO_VOD_PROGRAM_END);
    }
    EXPECT_EQ(opened(), c.opened) << c.call;
    const std::vector<std::string> calls = frontEnd_.calls();
    // An item is played on its prepared event. The item opened by the last end never gets one, so
    // there are as many plays as ends and not one more.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "play 1"), c.ends) << c.call;
    js("player.stop()");
  }
  // Random order stays within the list.
  clear();
  js("player.playList('r1;r2;r3', false, true)");
  // Random order goes on without repeat: the first open and one after each of five ends make six.
  for (int i = 0; i < 5; ++i) event(UVO_VOD_PROGRAM_END);
  for (const std::string &url : opened()) EXPECT_TRUE(url == "r1" || url == "r2" || url == "r3") << url;
  EXPECT_EQ(opened().size(), 6u);
}

TEST_F(PortalPlayer, EventsReachThePageAsSystemEventsAndCallbacksWithTheirStatusCodes) {
  js("player.load('rtsp://h/a')");
  EXPECT_EQ(frontEnd_.last(), "open rtsp://h/a 0 0");
  event(UVO_VOD_PREPAREPLAY_SUCCESS);
  // The detail of a buffering event is a percentage: 0 means start, 42 is passed on as text, and
  // 100 counts as the end.
  event(UVO_VOD_START_BUFF, 0);
  event(UVO_VOD_START_BUFF, 42);
  event(UVO_VOD_START_BUFF, 100);
  event(UVO_VOD_END_BUFF);
  event(UVO_VOD_PLAY_SUCCESS, 2);  // no callback
  event(UVO_VOD_CONNECT_FAILED);
  EXPECT_EQ(events(), (std::vector<std::string>{"event 5202 0", "event 5222 0", "event 5222 42", "event 5222 100",
                                                 "event 5223 0", "event 5205 2", "event 5203 0"}));
  // Seven events give six callbacks, because PLAY_SUCCESS has none. The end of buffering is told
  // twice, once for 100 percent and once for END_BUFF.
  EXPECT_EQ(scripts(), (std::vector<std::string>{
                           "pxPlayerCallback(5202, \"play success\")", "pxPlayerCallback(2100, \"buffering start\")",
                           "pxPlayerCallback(2102, \"42\")", "pxPlayerCallback(2101, \"buffering end\")",
                           "pxPlayerCallback(2101, \"buffering end\")", "pxPlayerCallback(2001, \"play error\")"}));
  EXPECT_TRUE(g_local.empty()) << "prepared writes nothing to the local player: its property 80 is the duration";

  // A placed window clears the full-screen flag, a window elsewhere sets it.
  const std::vector<std::tuple<std::string, int, std::string>> placed = {
      {"player.setPlayPosition(0, 0, 640, 360)", UVO_VOD_PLAY_FAILED, "pxPlayerCallback(2400, \"play error\")"},
      {"player.setscreen(10, 20, 640, 360)", UVO_VOD_PLAY_FAILED, "pxPlayerCallback(400, \"play error\")"},
      {"player.setPlayPosition(0, 0, 640, 360)", UVO_VOD_CONNECT_FAILED, "pxPlayerCallback(2001, \"play error\")"},
      {"player.setFullScreen(1)", UVO_VOD_PROGRAM_END, "pxPlayerCallback(1001, \"play end\")"},
      {"player.setFullScreen(1)", UVO_VOD_START_BUFF, "pxPlayerCallback(1100, \"buffering start\")"},
  };
  for (const auto &[call, code, script] : placed) {
    clear();
    EXPECT_EQ(js("String(" + call + ")"), "undefined") << call;
    event(code);
    EXPECT_EQ(scripts(), std::vector<std::string>{script}) << call;
  }
  // Each row clears the records, so just the last setFullScreen(1) is left: a window of all zeros
  // and one property set on the front end.
  EXPECT_EQ(g_av, (std::vector<std::string>{"window 7 4 0 0 0 0"}));
  EXPECT_EQ(frontEnd_.calls(), (std::vector<std::string>{"set 47 1"}));
}

TEST_F(PortalPlayer, ABurstOfEventsFromTheFrontEndsThreadGivesEveryCallbackInOrder) {
  js("player.load('rtsp://h/a')");
  MPlayerInstance *instance = frontEnd_.latest();
  // The percentages run from 2 to 99 and then 1 and 2. They avoid 0 and 100, which have callbacks
  // of their own, and neighbours differ, so a swapped or dropped event would show.
  for (int i = 1; i <= 100; ++i) frontEnd_.notify(instance, UVO_VOD_START_BUFF, i % 99 + 1);
  settle();
  const std::vector<std::string> got = scripts();
  // Must hold before the loop, which indexes the list up to 99.
  ASSERT_EQ(got.size(), 100u);
  for (int i = 1; i <= 100; ++i) {
    const int percent = i % 99 + 1;
    const std::string expected = percent == 100 ? "pxPlayerCallback(2101, \"buffering end\")"
                                                : "pxPlayerCallback(2102, \"" + std::to_string(percent) + "\")";
    EXPECT_EQ(got[i - 1], expected) << i;
  }
}

TEST_F(PortalPlayer, EventsOfAClosedPlayerAreDropped) {
  js("player.load('rtsp://h/a')");
  MPlayerInstance *first = frontEnd_.latest();
  js("player.load('rtsp://h/b')");
  // The end comes from the first instance when the second is already loaded. If it were taken for
  // the current one, the page would be told that b had finished.
  frontEnd_.notify(first, UVO_VOD_PROGRAM_END, 0, true);
  settle();
  EXPECT_TRUE(scripts().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(PortalPlayer, ALoadClosesTheLocalAvInstancesStillOpen) {
  // Two local AV sources of other openers and one RTSP source.
  MPlayerInstance *a = vodfe_open("http://h/a.ts", 0, 768, nullptr, nullptr);
  MPlayerInstance *b = vodfe_open("http://h/b.ts", 0, 768, nullptr, nullptr);
  // The RTSP source must survive the load below, which is to close the two HTTP sources alone, in
  // the order they were opened.
  MPlayerInstance *other = vodfe_open("rtsp://h/v", 0, 1, nullptr, nullptr);
  ASSERT_TRUE(a && b && other);
  frontEnd_.clearCalls();
  EXPECT_EQ(js("player.load('http://h/c.ts')"), "true");
  std::vector<std::string> closes;
  for (const std::string &c : frontEnd_.calls())
    if (c.rfind("close ", 0) == 0) closes.push_back(c);
  EXPECT_EQ(closes, (std::vector<std::string>{"close " + std::to_string(a->id), "close " + std::to_string(b->id)}));
  // The player's own local AV instance is closed by its next load, once.
  MPlayerInstance *own = frontEnd_.latest();
  frontEnd_.clearCalls();
  // The previous instance is both the player's own and a local AV source still open, so two
  // reasons to close it meet here. It must still be closed a single time.
  EXPECT_EQ(js("player.load('rtsp://h/d')"), "true");
  closes.clear();
  for (const std::string &c : frontEnd_.calls())
    if (c.rfind("close ", 0) == 0) closes.push_back(c);
  EXPECT_EQ(closes, std::vector<std::string>{"close " + std::to_string(own->id)});
  // The load left this one open, so the test closes it itself.
  vodfe_close(other);
}

TEST_F(PortalPlayer, SeekingAtTheEndReportsPlayEndWithoutSeeking) {
  js("player.load('rtsp://h/a')");
  // The front end counts in seconds and the page in milliseconds. With 60 here, seek(60000) and
  // seek(99999) are at or past the end and give a callback instead of a seek. 59999 is cut down to
  // second 59 and is sent on.
  frontEnd_.latest()->numbers[M_PLAYER_PROP_DURATION] = 60;
  clear();
  EXPECT_EQ(js("player.seek(60000)"), "true");
  EXPECT_EQ(js("player.seek(99999)"), "true");
  EXPECT_EQ(js("player.seek(59999)"), "true");
  EXPECT_EQ(frontEnd_.calls(), (std::vector<std::string>{"seek '59' 1"}));
  EXPECT_EQ(scripts(), (std::vector<std::string>{"pxPlayerCallback(2001, \"play end\")",
                                                  "pxPlayerCallback(2001, \"play end\")"}));
  EXPECT_EQ(js("player.totalTime()"), "60000");
  // A duration the player does not know yet does not stop a seek.
  frontEnd_.latest()->numbers[M_PLAYER_PROP_DURATION] = 0;
  EXPECT_EQ(js("player.seek(5000)"), "true");
  EXPECT_EQ(frontEnd_.last(), "seek '5' 1");
}

TEST_F(PortalPlayer, LoadAndPlayStartsFilesAtOnceAndOtherSourcesWhenPrepared) {
  EXPECT_EQ(js("player.loadAndPlay('file:///m/a.ts', 30)"), "true");
  // The start position goes to the front end as given, 30 staying '30', unlike player.seek, which
  // divides by 1000.
  EXPECT_EQ(frontEnd_.calls(), (std::vector<std::string>{"open file:///m/a.ts 0 0", "play 1", "seek '30' 1"}));
  clear();
  EXPECT_EQ(js("player.loadAndPlay('http://h/b.ts')"), "true");
  // No play is recorded yet: a source that is not a file waits for its prepared event. The open
  // also differs from a plain load of HTTP, 512 against 768.
  EXPECT_EQ(frontEnd_.calls(), (std::vector<std::string>{"close 1", "open http://h/b.ts 0 512"}));
  event(UVO_VOD_PREPAREPLAY_SUCCESS);
  EXPECT_EQ(frontEnd_.last(), "play 1");
  clear();
  event(UVO_VOD_PREPAREPLAY_SUCCESS);  // once only
  EXPECT_TRUE(frontEnd_.calls().empty());
  // The upper-case scheme must be recognised too, or the open would not carry 768.
  EXPECT_EQ(js("player.load('HTTP://h/c.ts')"), "true");
  EXPECT_EQ(frontEnd_.last(), "open HTTP://h/c.ts 0 768");
  EXPECT_EQ(js("String([player.isPlaying(), player.isPaused(), player.isBuffering()])"), "false,false,false");
  frontEnd_.latest()->texts[M_PLAYER_PROP_STATUS] = "paused";
  frontEnd_.latest()->numbers[M_PLAYER_PROP_BUFFER] = 50;
  EXPECT_EQ(js("String([player.isPlaying(), player.isPaused(), player.isBuffering()])"), "false,true,true");
  // currentTime is read from the local player and passed on unchanged, so 12 stays 12.
  g_elapsed = 12;
  EXPECT_EQ(js("player.currentTime()"), "12");
  clear();
  js("player.stop()");
  // The number is 3 because this is the third source opened in the test.
  EXPECT_EQ(frontEnd_.calls(), (std::vector<std::string>{"stop 0", "close 3"}));
  EXPECT_EQ(js("String([player.currentTime(), player.totalTime(), player.seek(1)])"), "0,0,false");
  // Installed this way the double refuses to open, which load has to report as false and in the
  // log.
  frontEnd_.install(true);
  EXPECT_EQ(js("player.load('rtsp://h/none')"), "false");
  EXPECT_GE(logCount("jsPLAYERLoad, m_player_open is failed"), 1u);
}

TEST_F(PortalPlayer, BadArgumentsAnswerNullAndDoNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"player.load()", "null"},
      {"player.load(5)", "null"},
      {"player.load('a', 'x')", "null"},
      {"player.loadAndPlay({})", "null"},
      {"player.setFullScreen('1')", "null"},
      {"player.setPlayPosition(0, 0, 640)", "null"},
      {"player.setscreen('0', 0, 640, 360)", "null"},
      {"player.play(1)", "null"},
      {"player.setVolume('50')", "null"},
      {"player.setMute(1)", "null"},
      {"player.seek('10')", "null"},
      {"player.setTotalTime()", "null"},
      {"player.playList('a;b', true)", "null"},
      {"player.playList('a;b', 1, false)", "null"},
      {"player.playList(7, true, false)", "null"},
      {"player.playList('a', true, false, 'x')", "null"},
  };
  for (const auto &[script, expected] : cases) EXPECT_EQ(js("String(" + script + ")"), expected) << script;
  // A refused call must stop before it has any effect, so none of the recorders may hold an entry.
  EXPECT_TRUE(frontEnd_.calls().empty());
  EXPECT_TRUE(g_av.empty());
  EXPECT_TRUE(g_volumeCalls.empty());
  // Without an open player the members that need one do nothing.
  EXPECT_EQ(js("String([player.play(), player.pause(), player.stop(), player.setFullScreen(1),"
               " player.isPlaying(), player.version()])"),
            ",,,,false,Tavrix-00.00.00");
  EXPECT_TRUE(frontEnd_.calls().empty());
}

TEST_F(PortalPlayer, VolumeAndMuteGoToTheVolumeModuleAndTheLocalPlayer) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"player.setVolume(150); player.volume()", "100"},
      {"player.setVolume(-3); player.volume()", "0"},
      {"player.setVolume(NaN); player.volume()", "0"},
      {"player.setVolume(55.9); player.volume()", "55"},
      {"player.setMute(true); player.mute()", "true"},
      {"player.setMute(true); player.mute()", "true"},
      {"player.setMute(false); player.mute()", "false"},
  };
  for (const auto &[script, expected] : cases) EXPECT_EQ(js(script), expected) << script;
  // Setting mute twice sends MUTE once, because a second one would toggle the sound back on. The
  // volume is held within 0 to 100, NaN becomes 0 and 55.9 is cut to 55.
  EXPECT_EQ(g_volumeCalls, (std::vector<std::string>{"set 3 100", "set 3 0", "set 3 0", "set 3 55", "control MUTE",
                                                      "control RESUME"}));
  // The local player is told on every call, even when the mute state does not change.
  EXPECT_EQ(g_local, (std::vector<std::string>{"set 42 1", "set 42 1", "set 42 0"}));
}

// Calls the mapping function directly, with no page or loop.
TEST(PlaylistPlayerStatus, CodesFollowTheFullScreenFlag) {
  struct Case {
    int code, detail, full, clear;
  };
  // Each row gives the code with the full-screen flag set and then with it clear, and 0 stands for
  // no callback. For 5222 the detail decides: 0 is the start, 1 to 99 progress, 100 the end, and
  // 101 is out of range and gives nothing.
  const std::vector<Case> cases = {{5202, 0, 5202, 5202}, {5203, 0, 400, 2001},  {5206, 0, 400, 2400},
                                   {5210, 0, 1001, 2001}, {5222, 0, 1100, 2100}, {5222, 1, 1002, 2102},
                                   {5222, 99, 1002, 2102}, {5222, 100, 1101, 2101}, {5222, 101, 0, 0},
                                   {5223, 0, 1101, 2101}, {5205, 4, 0, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(player_status_check(1, c.code, c.detail), c.full) << c.code << " " << c.detail;
    EXPECT_EQ(player_status_check(0, c.code, c.detail), c.clear) << c.code << " " << c.detail;
  }
}

// ---- MP3 ----

TEST_F(PortalPlayer, Mp3AddressesAreResolvedBesideTheCurrentPage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'song.mp3'", "open ui://portal/music/song.mp3 0 10"},
      {"'../song.mp3'", "open ui://portal/song.mp3 0 10"},
      {"'../../x/song.mp3'", "open ui://x/song.mp3 0 10"},
      {"'HTTP://h/a.mp3'", "open HTTP://h/a.mp3 0 10"},
      {"'file:///m/a.mp3'", "open file:///m/a.mp3 0 10"},
      {"'usb:/a.mp3'", "open usb:/a.mp3 0 10"},
      {"'dvb://1.2.3'", "open dvb://1.2.3 0 10"},
      {"'http://'", "open http:// 0 0"},
  };
  for (const auto &[address, opened] : cases) {
    clear();
    EXPECT_EQ(js("String(MP3.open(" + address + "))"), "undefined") << address;
    const std::vector<std::string> calls = frontEnd_.calls();
    ASSERT_FALSE(calls.empty()) << address;
    // Counted from the end because every open after the first is preceded by the close of the
    // previous source.
    EXPECT_EQ(calls[calls.size() - 2], opened) << address;
    EXPECT_EQ(calls.back(), "set 50 1") << address;
  }
  EXPECT_EQ(logCount("[MP3][APP][OMP3] MP3.open() real url = ui://portal/music/song.mp3!"), 1u);
  // The count, the last source again, and what is not a source.
  clear();
  // The count may be given as text. Without one it is 1.
  js("MP3.open('a.mp3', '3')");
  EXPECT_EQ(frontEnd_.last(), "set 50 3");
  clear();
  js("MP3.open()");
  // With no argument the last source is opened again, but its count of 3 is not kept. Eight
  // addresses and a.mp3 came before, hence instance 9.
  EXPECT_EQ(frontEnd_.calls(), (std::vector<std::string>{"close 9", "open ui://portal/music/a.mp3 0 10", "set 50 1"}));
  clear();
  EXPECT_EQ(js("String(MP3.open(42))"), "undefined");
  js("MP3.close()");
  clear();
  js("MP3.open()");
  EXPECT_EQ(frontEnd_.calls(), std::vector<std::string>{}) << "close forgets the source";
}

TEST_F(PortalPlayer, Mp3PlaysWhenPreparedAndReportsItsOwnCodes) {
  js("MP3.open('song.mp3')");
  clear();
  EXPECT_EQ(js("MP3.play()"), "0");
  EXPECT_TRUE(frontEnd_.calls().empty()) << "play before the prepared event does nothing";
  event(UVO_VOD_PREPAREPLAY_SUCCESS);
  EXPECT_EQ(frontEnd_.calls(), std::vector<std::string>{"play 1"});
  event(UVO_VOD_PLAY_SUCCESS, 2);
  event(UVO_VOD_CONNECT_FAILED);
  event(UVO_VOD_PROGRAM_END);
  event(UVO_VOD_START_BUFF, 30);
  // MP3 has its own codes for three of these events: 5400 for playing, 5403 for a failed
  // connection and 5404 for the end. The prepared and buffering events keep theirs.
  EXPECT_EQ(events(), (std::vector<std::string>{"event 5202 0", "event 5400 2", "event 5403 0", "event 5404 0",
                                                 "event 5222 30"}));
  clear();
  EXPECT_EQ(js("String([MP3.stop(), MP3.play(), MP3.play(), MP3.pause(), MP3.resume()])"), "0,0,0,0,0");
  // Five members make four calls, as play does nothing when already playing. Resume is a play to
  // the front end.
  EXPECT_EQ(frontEnd_.calls(), (std::vector<std::string>{"stop 0", "play 1", "pause", "play 1"}));
  frontEnd_.latest()->numbers[M_PLAYER_PROP_DURATION] = 200;
  frontEnd_.latest()->numbers[M_PLAYER_PROP_ELAPSE] = 61;
  // Both properties are turned from the front end's seconds into milliseconds.
  EXPECT_EQ(js("MP3.duration + ',' + MP3.playedTime"), "200000,61000");
  clear();
  const std::vector<std::pair<std::string, std::string>> seeks = {
      {"MP3.seek(61500)", "null"}, {"MP3.seek(1, 2)", "null"}, {"MP3.seek()", "null"}, {"MP3.seek('9000')", "null"}};
  for (const auto &[script, expected] : seeks) EXPECT_EQ(js("String(" + script + ")"), expected) << script;
  // 61500 is cut to second 61. The accepted call answers null like the three refused ones, so this
  // record is what tells them apart.
  EXPECT_EQ(frontEnd_.calls(), std::vector<std::string>{"seek '61' 1"});
  EXPECT_EQ(logCount("[MP3][APP][OMP3] MP3.seek the error"), 2u);
  EXPECT_EQ(js("MP3.setProperty('volume', 3)"), "1");
  EXPECT_EQ(js("try { MP3.duration = 5; 'written' } catch (e) { e.message }"),
            "Attempt to set a property that is not settable.");
  // After close: no source, no events of it, and the members that need one say so.
  MPlayerInstance *closed = frontEnd_.latest();
  EXPECT_EQ(js("MP3.close()"), "0");
  clear();
  // The instance was noted before the close, so that it can still send an end afterwards. That end
  // must not reach the page.
  frontEnd_.notify(closed, UVO_VOD_PROGRAM_END, 0, true);
  settle();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(js("String([MP3.pause(), MP3.duration, MP3.playedTime])"), ",0,0");
}

}  // namespace
