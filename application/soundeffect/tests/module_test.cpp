// The module through its hooks and table, with the real "soundeffect" thread and event loop
// and the recording sound kind: ids, URL checks, the queue, enable and disable, the mixing
// server request, the hook callbacks and the page-side slots from two threads.
#include "recording_player_ops.h"
#include "soundeffect_internal.h"

#include "mc_file.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "mc_event.h"
#include "sdk_module.h"
#include "web_soundeffect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <thread>

namespace {

using namespace sdktest;

using Calls = std::vector<std::string>;

// Waits up to a generous deadline for the condition.
template <typename Pred>
bool eventually(Pred pred) {
  // The steady clock keeps the 20-second limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition is tested before the deadline, so one that already holds returns true without
  // sleeping.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs nothing on the module thread: everything queued before it has run when it returns.
void drain() {
  // A failed ASSERT leaves only this function, not the calling test, which then goes on with its
  // own checks.
  ASSERT_TRUE(Soundeffect_runOnThread([](void *) {}, nullptr));
}

// Starts the whole module for each test and takes it down in reverse order. Slots that queue their
// work return before the player has acted, so tests call drain() before they compare the recorded
// calls.
class Module : public SdkTest {
 protected:
  // A failed ASSERT in here skips the test body, but TearDown still runs.
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-soundeffect-level = 7\n");
    McFileSys_setRoot(dir_.c_str());  // "soundEffect.xml" is read from the test's folder
    // Written before the module starts, so the file is in place whenever the module reads it. It
    // names no play times, which the configuration tests rely on.
    writeFile(dir_ / "soundEffect.xml",
              "<soundEffectConfig><soundFileDefaultPath>ui://sound</soundFileDefaultPath>"
              "<soundEffect><process>onfocus</process><soundId>ui://sound/tone.wav</soundId>"
              "<volumeRate>73%</volumeRate><playcontrol>default</playcontrol></soundEffect></soundEffectConfig>");
    RecordingPlayerOps::clear();
    // The kind table is global and has to hold the recording kind before the module thread can
    // open its first sound.
    for (int kind : {SE_URL_FILE, SE_URL_UI, SE_URL_HTTP}) sePlayer_setKindOps(kind, RecordingPlayerOps::ops());
    sdk_modBridge_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(Soundeffect_initialize(), 1);
    ASSERT_EQ(Soundeffect_start(), 1);
    api_ = static_cast<const SoundeffectApi *>(sdk_getModuleOps("soundeffect"));
    // The table found by name through the bridge has to be the same object as the one the module
    // hands out directly.
    ASSERT_EQ(api_, Soundeffect_getApi());
  }
  void TearDown() override {
    // The module stops before the bridge, the event manager and the sound kinds go, because its
    // thread and player use them while it runs.
    EXPECT_EQ(Soundeffect_stop(), 1);
    EXPECT_EQ(Soundeffect_player(), nullptr);
    EXPECT_EQ(Soundeffect_finalize(), 1);
    EXPECT_EQ(sdk_getModuleOps("soundeffect"), nullptr);
    event_manager_finalize();
    sdk_modBridge_finalize();
    // Puts the wave kind back for later tests in the same program. By now the player is gone, so
    // no open sound sees its operations change.
    for (int kind : {SE_URL_FILE, SE_URL_UI, SE_URL_HTTP}) sePlayer_setKindOps(kind, seWave_ops());
    RecordingPlayerOps::clear();
    SdkTest::TearDown();
  }
  // Set in SetUp from the bridge; the tests reach the module through this table as another module
  // would.
  const SoundeffectApi *api_ = nullptr;
};

// Runs completion and check as a pair, the check working on what the completion wrote. A base
// without a slash gets one, and extra slashes between base and name are reduced to one. A full URL
// ignores the base, and a name without a usable base gives an empty result, which the check
// refuses.
TEST(SoundUrlCheck, CompletionAndCheck) {
  // 259 characters fill the 260-byte buffer with the terminator; one more does not fit.
  const std::string longest = "ui://" + std::string(250, 'x') + ".wav";
  // 5 + 251 + 4 = 260 characters leave no room for the terminator. The result is then empty rather
  // than cut short, since a cut URL would name another file.
  const std::string tooLong = "ui://" + std::string(251, 'x') + ".wav";
  struct Case {
    const char *path, *base, *completed;
    int usable;
  } cases[] = {
      {"a.wav", "ui://sound", "ui://sound/a.wav", 1},
      {"//a.wav", "ui://sound/", "ui://sound/a.wav", 1},
      {"/a.wav", "ui://sound", "ui://sound/a.wav", 1},
      {"a.wav", "ui", "ui://a.wav", 1},
      {"http://x/a.ogg", "", "http://x/a.ogg", 0},
      {"ftp://x/a.wav", "", "ftp://x/a.wav", 0},
      {"HTTP://X/A.WAV", "", "HTTP://X/A.WAV", 1},
      {"a.wa", "ui://s", "ui://s/a.wa", 0},
      {"a.wav", "", "", 0},
      {longest.c_str(), "", longest.c_str(), 1},
      {tooLong.c_str(), "", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // The old content shows that a failed completion empties the buffer instead of leaving it as
    // it was.
    char buffer[260] = "junk";
    se_combine_path(buffer, sizeof buffer, c.path, c.base);
    EXPECT_STREQ(buffer, c.completed);
    EXPECT_EQ(se_check_url(buffer), c.usable);
  }
  Capture::install();
  char buffer[260];
  // A null base is an error with a null result and a log line, unlike the empty base in the table,
  // which leaves an empty string.
  EXPECT_EQ(se_combine_path(buffer, sizeof buffer, "a.wav", nullptr), nullptr);
  EXPECT_NE(Capture::all().find("[SOUNDEFFECT][se_combine_meta_path] wrong path!"), std::string::npos);
}

TEST(SoundAddress, ParseAndFormat) {
  struct Case {
    const char *text;
    int ok;
    uint32_t ip;
  } cases[] = {{"10.1.2.3", 1, 0x0A010203u}, {"255.255.255.255", 1, 0xFFFFFFFFu}, {"1.2.3", 0, 0},
               {"300.1.1.1", 0, 0},          {"1.2.3.4.5", 0, 0},                {"1..2.3", 0, 0},
               {"", 0, 0},                   {"1.2.3.x", 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t ip = 0;
    EXPECT_EQ(se_parse_ip_checked(c.text, &ip), c.ok);
    // The output is compared only after success; the test sets no rule for its value after a
    // refusal.
    if (c.ok) {
      EXPECT_EQ(ip, c.ip);
    }
  }
  // An overlong text is refused, here with a null output pointer.
  EXPECT_EQ(se_parse_ip_checked(std::string(100, '1').c_str(), nullptr), 0);
  char text[32];
  EXPECT_EQ(se_format_ip(text, 0xC0A80001u), 11);
  EXPECT_STREQ(text, "192.168.0.1");
  // Only the low 16 bits of the port are used: 0x12345 becomes 0x2345, which is 9029.
  se_format_ip_port(text, 0xC0A80001u, 0x12345);
  EXPECT_STREQ(text, "192.168.0.1:9029");
}

// Ids are handed out at once by the calling thread, while the opening itself is queued. Refused
// URLs answer -1 and never reach a sound object, so they are missing from the recorded calls.
TEST_F(Module, IdsAreConsecutiveAndWrapToOne) {
  const int first = api_->openSound("ui://sound/a.wav");
  EXPECT_EQ(api_->openSound("ui://sound/b.wav"), first + 1);
  EXPECT_EQ(api_->openSound(nullptr), -1);
  EXPECT_EQ(api_->openSound("a.wav"), -1);  // no page default path
  EXPECT_EQ(api_->openSound("http://x/a.ogg"), -1);
  // After the largest positive id the next one is 1.
  Soundeffect_setLastSoundId(INT_MAX - 1);
  // Adding one to INT_MAX would overflow. The wrap goes to 1 because 0 and negative values do not
  // name a single sound.
  EXPECT_EQ(api_->openSound("ui://sound/c.wav"), INT_MAX);
  EXPECT_EQ(api_->openSound("ui://sound/d.wav"), 1);
  drain();
  EXPECT_EQ(RecordingPlayerOps::callsFrom(0), (Calls{"open " + std::to_string(first) + " ui://sound/a.wav kind 2 type 2",
                                 "open " + std::to_string(first + 1) + " ui://sound/b.wav kind 2 type 2",
                                 "open " + std::to_string(INT_MAX) + " ui://sound/c.wav kind 2 type 2",
                                 "open 1 ui://sound/d.wav kind 2 type 2"}));
}

// Holds the module thread inside a call so that requests pile up behind it. This makes the number
// of wake-ups exact instead of depending on how fast the thread empties its queue.
TEST_F(Module, RequestsQueuedWhileTheThreadIsBusyWakeItOnceAndRunInOrder) {
  const int id = api_->openSound("ui://sound/a.wav");
  drain();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> busy{false};
  struct Block {
    std::atomic<bool> *busy;
    std::shared_future<void> released;
  } block{&busy, released};
  // Soundeffect_runOnThread returns only after the function has run, so the blocking call needs a
  // thread of its own or the test itself would hang.
  std::thread holder([&] {
    Soundeffect_runOnThread(
        [](void *arg) {
          auto *b = static_cast<Block *>(arg);
          b->busy->store(true);
          b->released.wait();
        },
        &block);
  });
  ASSERT_TRUE(eventually([&] { return busy.load(); }));
  // Taken once the blocking call is running, so the wake-up for that call is not part of the
  // difference.
  const int wakes = Soundeffect_wakeCount();
  const size_t from = RecordingPlayerOps::calls().size();
  EXPECT_EQ(api_->playSound(id, 60, 1, 0, 1), id);
  EXPECT_EQ(api_->pauseSound(id), 1);
  EXPECT_EQ(api_->stopSound(id), 1);
  // The first request finds the queue empty and wakes the thread; the next two join a queue whose
  // wake-up is still pending.
  EXPECT_EQ(Soundeffect_wakeCount(), wakes + 1);
  release.set_value();
  // The holder uses block and the future by address, so it has to finish before they go out of
  // scope.
  holder.join();
  drain();
  // One play request becomes three calls on the object: times, then volume, then play. The sound
  // thus starts with its settings already in place.
  EXPECT_EQ(RecordingPlayerOps::callsFrom(from), (Calls{"times 1 0 " + std::to_string(id), "volume 60 " + std::to_string(id),
                                    "play " + std::to_string(id), "pause " + std::to_string(id),
                                    "stop " + std::to_string(id)}));
}

// The slots check their arguments on the calling thread, so a caller gets a refusal as the result.
// Refused fades answer 0 and a refused server -1; on success these are 1 and 0, so the two kinds
// of result cannot be tested alike.
TEST_F(Module, FadeAndMixServerArgumentsAreCheckedBeforeQueueing) {
  const int id = api_->openSound("ui://sound/a.wav");
  drain();
  size_t from = RecordingPlayerOps::calls().size();
  struct Case {
    const char *what;
    int result;
    // A lambda without captures converts to this pointer, so each row can carry its own call; the
    // id is passed in because it is known only at run time.
    int (*call)(const SoundeffectApi *, int);
  } cases[] = {
      {"fade-out 50 to 80", 0, [](const SoundeffectApi *a, int i) { return a->fadeOut(i, 100, 50, 80); }},
      {"fade-out begin above 400", 0, [](const SoundeffectApi *a, int i) { return a->fadeOut(i, 100, 401, 0); }},
      {"fade-out end below -1", 0, [](const SoundeffectApi *a, int i) { return a->fadeOut(i, 100, 10, -2); }},
      {"fade-in id below 0", 0, [](const SoundeffectApi *a, int) { return a->fadeIn(-1, 100, 0, 80); }},
      {"fade-in begin below -1", 0, [](const SoundeffectApi *a, int i) { return a->fadeIn(i, 100, -2, 80); }},
      {"fade-in end above 400", 0, [](const SoundeffectApi *a, int i) { return a->fadeIn(i, 100, 0, 401); }},
      {"tcp", -1, [](const SoundeffectApi *a, int) { return a->setMixServer("tcp", "1.2.3.4", 5); }},
      {"empty protocol", -1, [](const SoundeffectApi *a, int) { return a->setMixServer("", "1.2.3.4", 5); }},
      {"three parts", -1, [](const SoundeffectApi *a, int) { return a->setMixServer("udp", "1.2.3", 5); }},
      {"part above 255", -1, [](const SoundeffectApi *a, int) { return a->setMixServer("udp", "300.1.1.1", 5); }},
      {"reserved 30", -1, [](const SoundeffectApi *a, int) { return a->reserved30(); }},
      {"reserved 31", -1, [](const SoundeffectApi *a, int) { return a->reserved31(); }},
  };
  const int wakes = Soundeffect_wakeCount();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(api_, id), c.result);
  }
  EXPECT_EQ(Soundeffect_wakeCount(), wakes);  // nothing was queued
  Capture::clear();
  // A fade-out may not begin below its end, as the 50 to 80 row shows, but a begin of -1 is exempt
  // from that comparison and passes with an end of 80.
  EXPECT_EQ(api_->fadeOut(id, 100, -1, 80), 1);
  // Id 0 is accepted and reaches every sound; only one is open, so a single call is recorded.
  EXPECT_EQ(api_->fadeIn(0, 100, -1, 400), 1);
  // The protocol's case does not matter, and the port keeps its low 16 bits: 0x10000 + 7000
  // becomes 7000.
  EXPECT_EQ(api_->setMixServer("UDP", "10.0.0.2", 0x10000 + 7000), 0);
  drain();
  EXPECT_EQ(RecordingPlayerOps::callsFrom(from), (Calls{"fade 2 100 -1 80 " + std::to_string(id), "fade 1 100 -1 400 " + std::to_string(id)}));
  EXPECT_NE(Capture::all().find("sePlayer_setMixServer 10.0.0.2:7000"), std::string::npos) << Capture::all();
}

// While disabled, stop, play and pause requests answer 0 and are dropped. Disabling itself queues
// one stop for each open sound, and the stopAll after it adds no second one.
TEST_F(Module, DisablingStopsEverySoundOnceAndRefusesUntilEnabled) {
  const int a = api_->openSound("ui://sound/a.wav");
  const int b = api_->openSound("ui://sound/b.wav");
  drain();
  const size_t from = RecordingPlayerOps::calls().size();
  EXPECT_EQ(api_->disable(), 1);
  EXPECT_EQ(api_->stopAll(), 0);
  EXPECT_EQ(api_->playSound(a, 50, 1, 0, 1), 0);
  EXPECT_EQ(api_->pauseAll(), 0);
  // Opening still hands out the next id while disabled but opens nothing, so no "open" call is
  // recorded.
  const int fresh = api_->openSound("ui://sound/c.wav");  // an id that names no sound
  EXPECT_EQ(fresh, b + 1);
  drain();
  EXPECT_EQ(RecordingPlayerOps::callsFrom(from), (Calls{"stop " + std::to_string(a), "stop " + std::to_string(b)}));
  EXPECT_EQ(api_->enable(), 1);
  EXPECT_EQ(api_->stopSound(a), 1);
  // A result of 1 says only that the request was queued, not that a sound was found.
  EXPECT_EQ(api_->stopSound(fresh), 1);  // queued; the player finds nothing
  EXPECT_EQ(api_->stopSound(-4), 1);
  drain();
  // The last recorded call is still the stop of the first sound, so neither the unknown id nor -4
  // reached an object.
  EXPECT_EQ(RecordingPlayerOps::callsFrom(from).back(), "stop " + std::to_string(a));
}

// These slots have acted by the time they return: the checks follow with no drain() between.
TEST_F(Module, UrlSlotsCompleteAndAnswerTheVolume) {
  const int id = api_->openSound("ui://sound/a.wav");
  drain();
  const size_t from = RecordingPlayerOps::calls().size();
  // 900 is lowered to 400, the highest volume. The two calls after it, an unsupported type and a
  // null URL, leave no recorded call.
  api_->setUrlVolume("ui://sound/a.wav", 900);
  api_->setUrlVolume("ui://sound/a.ogg", 20);
  api_->setUrlVolume(nullptr, 20);
  api_->addUrlPlayTimes("ui://sound/a.wav", 3);
  EXPECT_EQ(api_->getUrlVolume("ui://sound/a.wav"), 400);
  // An unknown URL answers 0, the same as a sound whose volume is 0, so the result cannot tell the
  // two apart.
  EXPECT_EQ(api_->getUrlVolume("ui://sound/none.wav"), 0);
  // In the "times" call the second number is 1 when play times are added and 0 when a play request
  // sets them.
  EXPECT_EQ(RecordingPlayerOps::callsFrom(from), (Calls{"volume 400 " + std::to_string(id), "times 3 1 " + std::to_string(id)}));
}

TEST_F(Module, ConfigurationSlotsAndHookCallbacks) {
  char path[64];
  EXPECT_EQ(api_->getDefaultPath(path, sizeof path), 1);
  EXPECT_STREQ(path, "ui://sound");
  EXPECT_EQ(api_->getDefaultPath(path, 3), 0);
  EXPECT_EQ(path[0], '\0');
  const char *url = nullptr;
  int volume = 0, times = -1, control = 0;
  // The process code travels as the value of the pointer argument itself and is not an address to
  // read from.
  EXPECT_EQ(api_->findConfig(reinterpret_cast<const void *>(intptr_t{WEBKIT_SOUND_ONFOCUS}), -1, 1, &url, &volume,
                             &times, &control),
            1);
  EXPECT_STREQ(url, "ui://sound/tone.wav");
  EXPECT_EQ(volume, 73);
  // The configuration gives no play times, which comes back as 0; the -1 set before shows that the
  // value was written.
  EXPECT_EQ(times, 0);
  EXPECT_EQ(control, SE_PLAYCONTROL_DEFAULT);

  SdkModule *record = sdk_findModule("soundeffect");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->instance, Soundeffect_getInstance());
  const WebkitSoundEffectOps *ops = nullptr;
  // The address of ops is passed as an integer, and the hook stores the table pointer through it.
  EXPECT_EQ(record->getProperty(record->instance, 1, reinterpret_cast<uintptr_t>(&ops), 0), 1);
  EXPECT_EQ(ops, webkit_soundeffect_get_ops());
  EXPECT_EQ(record->getProperty(record->instance, 2, 0, 0), -1);
  // Code 2 is accepted for setting although it is refused for reading just above, so the two hooks
  // do not share one list of codes.
  EXPECT_EQ(record->setProperty(record->instance, 2, 0, 0), 1);
  EXPECT_EQ(record->setProperty(record->instance, 9, 0, 0), -1);
  EXPECT_EQ(record->callback(record->instance, 8, 0, 0), 1);
  EXPECT_EQ(record->callback(record->instance, 12, 0, 0), -1);
  // Code 3 switches the module and the browser's own switch.
  const int id = api_->openSound("ui://sound/a.wav");
  // The value after the code is the switch: 0 disables, so the next stop is refused, and 1 enables
  // again.
  EXPECT_EQ(record->setProperty(record->instance, 3, 0, 0), 1);
  EXPECT_EQ(api_->stopSound(id), 0);
  EXPECT_EQ(record->setProperty(record->instance, 3, 1, 0), 1);
  EXPECT_EQ(api_->stopSound(id), 1);
}

TEST_F(Module, PageSlotsFromTwoThreadsWhileSoundsEnd) {
  // Every sound ends as soon as it plays, on the module thread, and releases its key-map entry
  // there while two other threads open, play, insert and look up.
  RecordingPlayerOps::playEnds = true;
  loadConfig("debug-soundeffect-level = 0\n");
  sdk_print_resetCache();
  // Each thread has its own owner but shares the module, the player and the key map with the other
  // and with the module thread, which removes entries as sounds end.
  auto page = [this](uintptr_t owner) {
    for (int i = 0; i < 200; ++i) {
      const int id = api_->openSound("ui://sound/a.wav");
      // The entry goes in before the play request. A sound can end as soon as that request runs,
      // and an entry inserted afterwards would stay in the map for good.
      api_->insertItem(owner, WEBKIT_SOUND_ONFOCUS, i, id);
      api_->playSound(id, 50, 1, 0, 0);
      // The result is ignored because the entry may already have been released by the module
      // thread.
      api_->lookForKey(owner, WEBKIT_SOUND_ONFOCUS, i);
      if (i % 10 == 0) api_->stopAll();
    }
  };
  std::thread one(page, 0x1000), two(page, 0x2000);
  one.join();
  two.join();
  drain();
  // Every one of the 400 inserted entries has to be gone, or the end of some sound did not release
  // its own.
  EXPECT_TRUE(eventually([] { return seKeymgr_count() == 0; })) << seKeymgr_count();
  EXPECT_EQ(sePlayer_itemCount(Soundeffect_player()), 0);
}

}  // namespace

namespace {

using namespace sdktest;

// The browser's side over the real module: an engine action whose element has no sound of its
// own plays the configured sound (slot 5 in its pointer form, "default" starting and
// registering it) and the key-map entry goes when the sound ends.
TEST_F(Module, TheBrowserPlaysAConfiguredSoundThroughTheRealSlots) {
  loadConfig("debug-soundeffect-level = 7\ndebug-webclient-level = 5\n");
  sdk_print_resetCache();
  SdkModule *record = sdk_findModule("soundeffect");
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->setProperty(record->instance, 3, 1, 0), 1);  // sound effects on, both sides
  Capture::clear();
  const size_t from = RecordingPlayerOps::calls().size();
  // The record carries the element's owner value 0x4242 and the process code, which together form
  // the owner and group of the key-map entry looked up below.
  WebkitSoundEffectRecord action{1, 0, 0, 0, 0x4242, WEBKIT_SOUND_ONFOCUS};
  EXPECT_EQ(record->callback(record->instance, 9, reinterpret_cast<uintptr_t>(&action), 0), 1);
  // Key 0 finds the entry whatever key it was stored with, because an owner other than 0 is
  // matched by owner and group.
  const int id = api_->lookForKey(0x4242, WEBKIT_SOUND_ONFOCUS, 0);
  ASSERT_GT(id, 0);
  drain();
  const std::string n = std::to_string(id);
  // The configured 73% arrives as volume 73. The missing play times come back from the
  // configuration as 0, and a play with 0 times becomes INT_MAX, so the sound goes on until it is
  // stopped.
  EXPECT_EQ(RecordingPlayerOps::callsFrom(from),
            (Calls{"open " + n + " ui://sound/tone.wav kind 2 type 2", "times " + std::to_string(INT_MAX) + " 0 " + n,
                   "volume 73 " + n, "play " + n}));
  const std::string log = Capture::all();
  EXPECT_NE(log.find("[WebClient]SoundeffectPlay: process=onfocus, src=ui://sound/tone.wav, volume=73"),
            std::string::npos) << log;
  EXPECT_NE(log.find("type:1"), std::string::npos);
  EXPECT_NE(log.find("type:2"), std::string::npos);
  // The end of the sound releases the element's entry.
  struct End {
    std::string url;
  } end{"ui://sound/tone.wav"};
  // The end is reported on the module thread, where the player works on its list. The call waits
  // for it, so the address of the local variable stays valid and the lookup below needs no
  // drain().
  ASSERT_TRUE(Soundeffect_runOnThread(
      [](void *arg) {
        RecordingPlayerOps::report(RecordingPlayerOps::itemOf(static_cast<End *>(arg)->url), 3, 5);
      },
      &end));
  EXPECT_EQ(api_->lookForKey(0x4242, WEBKIT_SOUND_ONFOCUS, 0), -1);
  // Code 3 also sets the browser's own switch, so it is turned off again here.
  record->setProperty(record->instance, 3, 0, 0);
}

}  // namespace
