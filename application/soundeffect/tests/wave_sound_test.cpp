// Wave sounds through the real module and the real wave service, whose mix SDL's "disk"
// driver writes to a file at real time: what reached the output is compared with the
// fixture's PCM sample for sample, or looked at by tools/audio_check.py for tones.
#include "soundeffect_internal.h"
#include "wave_fixture.h"
#include "wave_test_support.h"

#include "audio_check_run.h"
#include "mc_event.h"
#include "mc_file.h"
#include "mc_wave.h"
#include "sdk_module.h"
#include "sdk_rdfs.h"
#include "tavrix_porting.h"
#include "wbx_sound.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace sdktest;
using namespace std::chrono_literals;
using namespace wavetest;

// Runs the sound module on the real wave service and checks what ends up in the disk driver's
// file. Some tests go through the page API by sound id, others drive a wave object directly on the
// module thread and watch its state and reports. SetUp points SDL at the file before the service
// starts, and played() ends the service to complete that file, so it is the last step of a test.
// Pause and stop finish later, once the service confirms them, so the tests poll for their result.
class WaveSound : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    out_ = (dir_ / "out.raw").string();
    tavrix_porting_resetOps();
    WbxSound_install();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
    // SDL's disk driver takes its delay between writes from this variable; an inherited value
    // would change the real-time pace the tests count on.
    unsetenv("SDL_DISKAUDIODELAY");
    loadConfig("debug-soundeffect-level = 7\nzip-ui-path = ui\n");
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    writeFile(dir_ / "soundEffect.xml", "<soundEffectConfig></soundEffectConfig>");
    ASSERT_EQ(sdk_rdfs_init(), 0);
    sdk_modBridge_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(McWave_initialize(), 0);
    ASSERT_EQ(Soundeffect_initialize(), 1);
    ASSERT_EQ(Soundeffect_start(), 1);
    api_ = Soundeffect_getApi();
  }
  // Undoes SetUp from the sound module down to the file root. The wave service may already have
  // been ended by played().
  void TearDown() override {
    EXPECT_EQ(Soundeffect_stop(), 1);
    EXPECT_EQ(Soundeffect_finalize(), 1);
    McWave_finalize();
    event_manager_finalize();
    sdk_modBridge_finalize();
    sdk_rdfs_exit();
    McFileSys_setRoot(nullptr);
    for (const char *name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"}) unsetenv(name);
    SdkTest::TearDown();
  }
  void put(const std::string &name, const Bytes &bytes) { writeFile(dir_ / name, std::string(bytes.begin(), bytes.end())); }
  int status(int id) {
    int s = -1;
    // The status is read on the module thread; -1 means that the player has no such item any more.
    onModule([&] { s = sePlayer_statusOf(Soundeffect_player(), id); });
    return s;
  }
  // Ends the service (the device closes, so its file is complete).
  std::vector<int16_t> played() {
    McWave_finalize();
    return heardFrames(out_);
  }
  // A wave object made and driven on the module thread.
  void *openObject(const char *url, Reports &r) {
    void *o = nullptr;
    // Type 4 for MP3 and 2 for WAVE, chosen by ".mp3" anywhere in the URL.
    const int type = std::strstr(url, ".mp3") ? 4 : 2;
    onModule([&] { o = seWave_ops()->open(nullptr, url, se_url_kind(url), type, r.item(), Reports::notify); });
    return o;
  }
  int stateOf(void *o) {
    int s = -1;
    onModule([&] { s = seWave_state(o); });
    return s;
  }
  template <typename Fn>
  void call(Fn fn) {
    onModule(fn);
  }
  std::string out_;
  const SoundeffectApi *api_ = nullptr;
};

// Stereo, 44100 Hz, with the 16 bits of the default layout: the format in which the output can be
// compared without conversion.
WavLayout cd(const Bytes &pcm) {
  WavLayout s;
  s.channels = 2;
  s.rate = 44100;
  s.pcm = pcm;
  return s;
}

TEST_F(WaveSound, AShortWaveWithThreeTimesPlaysThreeCopiesAndClosesItsItem) {
  const std::vector<int16_t> pcm = noise16(4410 * 2, 7);  // 0.1 s: far less than a quarter of the ring
  put("n.wav", makeWav(cd(asBytes(pcm))));
  const int id = api_->openSound("file:///n.wav");
  ASSERT_GT(id, 0);
  api_->playSound(id, 100, 3, 0, 1);
  EXPECT_TRUE(eventually([&] { return status(id) == -1; })) << "the item closes after the last pass";
  std::vector<int16_t> three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), pcm.begin(), pcm.end());
  const std::vector<int16_t> heard = played();
  // The size is compared apart from the samples, so a failure shows 26460 expected samples as a
  // number and not as a dump.
  EXPECT_EQ(heard.size(), three.size());
  EXPECT_TRUE(heard == three) << "the output is the fixture three times, sample for sample";
}

// Separates URLs that give no item from files that open but cannot be played. The latter, float
// samples and 12 bits, keep their item at status 1 after play.
TEST_F(WaveSound, UrlsThatOpenNoItemOrStaySilent) {
  // Writing a file below it makes "dir.wav" a directory.
  writeFile(dir_ / "dir.wav" / "x", "x");
  put("bad.wav", [] {
    WavLayout s = cd(counting(100));
    s.tag = 3;
    return makeWav(s);
  }());
  put("twelve.wav", [] {
    WavLayout s = cd(counting(100));
    s.bits = 12;
    return makeWav(s);
  }());
  struct Case {
    const char *url;
    int status;  // -1: no item
  } cases[] = {
      {"file:///a.mp2", -1},        {"file:///a.mid", -1},    {"file:///missing.wav", -1},
      {"file:///../../etc/passwd.wav", -1}, {"ui://sound/none.wav", -1}, {"psf://a.wav", -1},
      {"file:///bad.wav", 1},       {"file:///twelve.wav", 1}, {"file:///dir.wav", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    const int id = api_->openSound(c.url);
    // No id is right only for rows that expect -1. Such a row also passes if an item opens but is
    // gone after play.
    if (id < 0) {
      EXPECT_EQ(c.status, -1);
      continue;
    }
    api_->playSound(id, 100, 1, 0, 1);
    EXPECT_EQ(status(id), c.status);
    // An item left at status 1 is still open, so it is stopped before the next row.
    if (c.status > 0) api_->stopSound(id);
  }
}

TEST_F(WaveSound, UnlimitedTimesPlayUntilStoppedAndPauseResumesTheSameSound) {
  put("loop.wav", makeWav(cd(asBytes(noise16(4410 * 2, 3)))));
  Reports r;
  void *o = openObject("file:///loop.wav", r);
  ASSERT_NE(o, nullptr);
  call([&] {
    seWave_ops()->setTimes(o, -1, 0);
    seWave_ops()->setVolume(o, 100);
    seWave_ops()->play(o);
  });
  EXPECT_EQ(stateOf(o), 4);
  // A count taken as one pass would have ended the sound after 0.1 s.
  std::this_thread::sleep_for(400ms);  // four passes of the 0.1 s file at least
  EXPECT_EQ(stateOf(o), 4) << "still playing";
  call([&] { seWave_ops()->pause(o); });
  // State 6 comes later than the pause call, so it is polled for.
  EXPECT_TRUE(eventually([&] { return stateOf(o) == 6; })) << "paused once the service confirms the stop";
  call([&] { seWave_ops()->play(o); });
  EXPECT_EQ(stateOf(o), 4) << "resumed without reopening";
  // The stop that the service confirms for a pause must not be reported as the end of the sound.
  EXPECT_FALSE(r.has(4));
  call([&] { seWave_ops()->stop(o); });
  EXPECT_TRUE(eventually([&] { return r.has(4); })) << "the stop ends the sound with status 4";
  EXPECT_EQ(stateOf(o), 2);
  call([&] { seWave_ops()->close(o); });
  // Four passes are 4 * 8820 = 35280 samples. The exact length depends on timing, so there is just
  // a lower bound.
  EXPECT_GT(played().size(), 4u * 4410 * 2);
}

// A fade-out asked for before the start is applied at the stop: the service confirms the
// stop only once the fade has run, and the output falls off instead of breaking off.
TEST_F(WaveSound, AFadeOutSetBeforeTheStartRunsBeforeTheStop) {
  put("loop.wav", makeWav(cd(asBytes(noise16(4410 * 2, 9)))));
  Reports r;
  void *o = openObject("file:///loop.wav", r);
  ASSERT_NE(o, nullptr);
  call([&] {
    // With this many passes of 0.1 s the sound cannot end by itself, so the end report can come
    // only from the stop.
    seWave_ops()->setTimes(o, INT_MAX, 0);
    seWave_ops()->setVolume(o, 100);
    seWave_ops()->fade(o, 2, 500, -1, 0);
    seWave_ops()->play(o);
  });
  std::this_thread::sleep_for(300ms);
  // Taken before the stop is asked for, so the whole fade lies inside the measured time.
  const auto stopped = std::chrono::steady_clock::now();
  call([&] { seWave_ops()->stop(o); });
  ASSERT_TRUE(eventually([&] { return r.has(4); }));
  // The fade lasts 500 ms; 50 ms are allowed for timing, and a stop without the fade would end
  // well before that.
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 450ms) << "the stop waited for the fade";
  call([&] { seWave_ops()->close(o); });
}

}  // namespace
