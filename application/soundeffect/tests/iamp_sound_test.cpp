// The mixing-audio sound kind on the module thread over the client with a recording transport:
// fades and volume reach the requests the sound's operations send, and play follows the
// sound's state. The kind table serves "iamp://" and "igmp://" with it and nothing else.
#include "iamp_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace sdktest;
using namespace iamptest;
using wavetest::onModule;

class IampSound : public IampFed {
 protected:
  void TearDown() override {
    if (sound_) onModule([this] { ops()->close(sound_); });
    sound_ = nullptr;
    IampFed::TearDown();
  }
  static const SePlayerOps *ops() { return seIamp_ops(); }
  void open(const char *url = "iamp://127.0.0.1/tone.mp3") {
    url_ = url;
    onModule([this] { sound_ = ops()->open(client_, url_.c_str(), SE_URL_IAMP, 0, nullptr, nullptr); });
  }
  void run(const std::function<void()> &fn) { onModule(fn); }
  // The last request the sound's operations sent.
  std::string sentAfter(const std::function<void()> &fn) {
    run(fn);
    drain();
    return transport_.last();
  }

  std::string url_;
  void *sound_ = nullptr;
};

TEST_F(IampSound, FadesAndVolumeReachTheRequestsTheOperationsSend) {
  struct Case {
    const char *name;
    std::function<void(void *)> before;  // on the sound, before play
    std::string inAdd;
  } cases[] = {
      {"fade-in before play", [](void *s) { ops()->fade(s, 1, 250, 10, 90); },
       "FadeInTime:250\r\nStartVolumeSize:10\r\nVolumeSize:90\r\n"},
      {"volume above the range", [](void *s) { ops()->setVolume(s, 500); }, "FadeInTime:0\r\nStartVolumeSize:0\r\nVolumeSize:400\r\n"},
      {"volume below the range", [](void *s) { ops()->setVolume(s, -3); }, "VolumeSize:0\r\nLoop:1\r\n"},
      {"three more times", [](void *s) { ops()->setTimes(s, 3, 1); }, "Loop:4\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    open();
    const std::string add = sentAfter([&] {
      c.before(sound_);
      ops()->play(sound_);
    });
    EXPECT_EQ(add.rfind("ADD ", 0), 0u) << add;
    EXPECT_NE(add.find("\r\nUrl:" + url_ + "\r\n"), std::string::npos) << add;
    EXPECT_NE(add.find(c.inAdd), std::string::npos) << add;
    run([this] { ops()->close(sound_); });
    sound_ = nullptr;
  }
  open();
  int volume = 0;
  run([&] {
    ops()->setVolume(sound_, 500);
    volume = ops()->getVolume(sound_);
  });
  EXPECT_EQ(volume, 400);
}

TEST_F(IampSound, AFadeOutWithNoEndVolumeMakesTheStopFadeToZero) {
  open();
  const std::string add = sentAfter([this] { ops()->play(sound_); });
  feed(frame('1', reply(cseqOf(add), "MixID: 100")));
  run([this] { ops()->fade(sound_, 2, 300, 80, -1); });
  const std::string remove = sentAfter([this] { ops()->stop(sound_); });
  EXPECT_EQ(remove.rfind("REMOVE ", 0), 0u) << remove;
  EXPECT_NE(remove.find("MixId: 100\r\nFadeOutTime:300\r\nEndVolumeSize:0\r\n"), std::string::npos) << remove;
}

TEST_F(IampSound, PlayWhilePlayingSendsNothingAndWhilePausedResumes) {
  open();
  const std::string add = sentAfter([this] { ops()->play(sound_); });
  feed(frame('1', reply(cseqOf(add), "MixID: 100")));
  const size_t before = transport_.sent().size();
  sentAfter([this] { ops()->play(sound_); });
  EXPECT_EQ(transport_.sent().size(), before);
  EXPECT_EQ(sentAfter([this] { ops()->pause(sound_); }).rfind("PAUSE ", 0), 0u);
  const std::string resume = sentAfter([this] { ops()->play(sound_); });
  EXPECT_EQ(resume.rfind("RESUME ", 0), 0u) << resume;
  EXPECT_NE(resume.find("MixId: 100\r\n"), std::string::npos) << resume;
}

TEST_F(IampSound, OnlyMixingAudioUrlsOpenAMixingAudioSound) {
  struct Case {
    const char *url;
    bool opens;
  } cases[] = {
      {"iamp://127.0.0.1/tone.mp3", true},
      {"IGMP://127.0.0.1/tone.wav", true},
      {"dvb://1.2.3/a.mp3", false},
      {"iamp://127.0.0.1/a.ogg", false},
      {"iamp://", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    const SePlayerOps *kind = nullptr;
    int urlKind = 0, type = 0;
    // The page's open checks the URL first, then the kind table picks the operations.
    const bool parsed = se_check_url(c.url) && se_parse_url(c.url, &kind, &urlKind, &type);
    EXPECT_EQ(parsed && kind == seIamp_ops(), c.opens);
  }
  // A wave URL kind given to the mixing-audio sound opens nothing but HTTP.
  void *wave = nullptr;
  onModule([&] { wave = ops()->open(client_, "ui://a.wav", SE_URL_UI, 0, nullptr, nullptr); });
  EXPECT_EQ(wave, nullptr);
}

}  // namespace

namespace {

using namespace iamptest;
using wavetest::eventually;
using wavetest::onModule;

// Through the module's own player and client (no server set): the ADD cannot be written, the
// client ends the sound with the URL kind as tag, and that finishes the item.
class IampItem : public IampModule {
 protected:
  static std::vector<std::pair<int, int>> &told() {
    static std::vector<std::pair<int, int>> t;
    return t;
  }
  static int userNotify(int id, int status) {
    told().emplace_back(id, status);
    return 1;
  }
};

TEST_F(IampItem, TheClientsEndOfTheSoundFinishesItsItem) {
  told().clear();
  int opened = 0;
  onModule([&] {
    opened = sePlayer_open(Soundeffect_player(), 7, "iamp://127.0.0.1/tone.mp3");
    if (opened) sePlayer_startPlay(Soundeffect_player(), 7, 100, 1, 0, userNotify);
  });
  ASSERT_EQ(opened, 1);
  ASSERT_TRUE(eventually([] {
    int n = -1;
    onModule([&] { n = sePlayer_itemCount(Soundeffect_player()); });
    return n == 0;
  }));
  drain();
  EXPECT_NE(std::find(told().begin(), told().end(), std::make_pair(7, 4)), told().end());
}

// A sound closed before the client answered: the client's later end of it must not reach the
// freed item (the leak and address checks of the sanitizer build watch this).
TEST_F(IampItem, ASoundClosedBeforeTheClientAnsweredHearsNothingMore) {
  told().clear();
  onModule([&] {
    ASSERT_EQ(sePlayer_open(Soundeffect_player(), 8, "iamp://127.0.0.1/tone.mp3"), 1);
    sePlayer_startPlay(Soundeffect_player(), 8, 100, 1, 0, userNotify);
    sePlayer_close(Soundeffect_player(), 8);
  });
  drain();
  drain();
  int n = -1;
  onModule([&] { n = sePlayer_itemCount(Soundeffect_player()); });
  EXPECT_EQ(n, 0);
  EXPECT_EQ(std::count(told().begin(), told().end(), std::make_pair(8, 4)), 0);
}

}  // namespace
