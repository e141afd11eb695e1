// The property interface of the local player on ffmpeg-made files over the real core: the
// read codes of a playing TS and a WAV file, mute and volume across every player in use,
// subtitles and covers, the media-information text of the file-information mode, and the
// codes that answer nothing.
#include "local_avplayer_test_env.h"
#include "sdk_module.h"

#include <cstring>
#include <thread>

namespace {

using namespace localavtest;
using namespace std::chrono_literals;

class LocalAvPropTest : public CoreTest {
 protected:
  static int32_t get(LocalAvInstance *me, int code, uintptr_t value = 0) {
    int32_t out = -99;
    const int result = local_avplayer_ioctl(me, code, value ? value : reinterpret_cast<uintptr_t>(&out), 0);
    return value ? result : (result == 0 ? out : -1000 + result);
  }
};

TEST_F(LocalAvPropTest, ReadCodesOfAPlayingTransportStream) {
  LocalAvInstance *me = openFixture("sd.ts");
  ASSERT_NE(me, nullptr);
  // Before the first play: stopped, at 0.
  EXPECT_EQ(get(me, AVM_IOCTL_PLAYER_GET_STATUS), 1);
  EXPECT_EQ(get(me, AVM_IOCTL_PLAYER_GET_POSITION), 0);
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  ASSERT_TRUE(httptest::waitUntil([] { return RecordingAvManager::pushes > 5; }));
  const LocalAvInfo &i = me->base.avinfo;
  struct Case {
    int code;
    int32_t expected;
  };
  for (const Case &c : {Case{AVM_IOCTL_PLAYER_GET_DURATION, static_cast<int32_t>(i.duration / 1000)},
                        Case{AVM_IOCTL_PLAYER_GET_ENDTIIME, static_cast<int32_t>(i.duration / 1000)},
                        Case{AVM_IOCTL_PLAYER_GET_STATUS, 0}, Case{95, 576}, Case{96, 720},
                        Case{AVM_IOCTL_PLAYER_GET_BUFFERPERCENT, 100}, Case{AVM_IOCTL_PLAYER_GET_RATE, 1},
                        Case{AVM_IOCTL_PLAYER_GET_STARTTIME, 0}, Case{AVM_IOCTL_PLAYER_GET_TRANS_NET, 0},
                        Case{118, 25000}, Case{48, 0}, Case{124, 0}})
    EXPECT_EQ(get(me, c.code), c.expected) << c.code;
  // Codes that answer nothing, and one no row holds.
  for (int code : {128, 129, 43, 12345}) EXPECT_EQ(local_avplayer_ioctl(me, code, 0, 0), -1) << code;
  EXPECT_EQ(local_avplayer_ioctl(me, 0x9004, 0, 0), 0);
  EXPECT_EQ(local_avplayer_ioctl(me, 0x5000, 3, 0), 0);
  EXPECT_TRUE(logged("TAVRIX_LPT_SET_CUR_TRACK(3)"));

  // The audio track list: one MPEG audio track, decodable.
  std::vector<uint8_t> list(4 + 8 * 76, 0xEE);
  ASSERT_EQ(local_avplayer_ioctl(me, AVM_IOCTL_PLAYER_GET_AUDIO_TRACKS, reinterpret_cast<uintptr_t>(list.data()), 0), 0);
  int32_t count = 0, index = -1, support = 0, pid = 0;
  std::memcpy(&count, list.data(), 4);
  std::memcpy(&index, list.data() + 4, 4);
  std::memcpy(&support, list.data() + 4 + 68, 4);
  std::memcpy(&pid, list.data() + 4 + 72, 4);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(support, 1);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(list[4 + 76], 0xEE);  // nothing past the one entry
  EXPECT_EQ(local_avplayer_ioctl(me, 107, 0, 0), 1);

  // Pause answers 2; the position holds still while paused.
  ASSERT_EQ(local_avplayer_pause(me), 0);
  EXPECT_EQ(get(me, AVM_IOCTL_PLAYER_GET_STATUS), 2);
  const int32_t at = get(me, AVM_IOCTL_PLAYER_GET_POSITION);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(get(me, AVM_IOCTL_PLAYER_GET_POSITION), at);
}

TEST_F(LocalAvPropTest, MuteAndVolumeReachEveryPlayerInUse) {
  // Without any player in use the mute fails, also through the handle-less entry.
  EXPECT_EQ(local_avplayer_setprop(AVM_IOCTL_AUDIO_SET_MUTE, 1, nullptr), -1);
  EXPECT_EQ(local_avplayer_setprop(80, 5000, nullptr), -1);
  EXPECT_TRUE(logged("AVPlayer Not Exit,Setprop Failed!"));
  int32_t out = 0;
  EXPECT_EQ(local_avplayer_getprop(AVM_IOCTL_PLAYER_GET_POSITION, &out, nullptr), -1);

  // A recording "volume" table.
  static std::vector<std::pair<int, int>> volumes;
  volumes.clear();
  struct {
    int (*control)(const char *);
    int (*set_vol)(int, int);
  } static table = {[](const char *) { return 0; }, [](int type, int value) {
                      volumes.push_back({type, value});
                      return 0;
                    }};
  sdk_modBridge_initialize();
  SdkModule record{};
  record.table = &table;
  ASSERT_EQ(sdk_registerModule("volume", &record), 1);

  LocalAvInstance *a = openFixture("sd.ts");
  LocalAvInstance *b = openFixture("small.ts");
  ASSERT_TRUE(a && b);
  for (const auto &[value, stored] : {std::pair{1, 1}, std::pair{2, 0}, std::pair{1, 1}, std::pair{0, 0}}) {
    EXPECT_EQ(local_avplayer_setprop(AVM_IOCTL_AUDIO_SET_MUTE, value, nullptr), 0);
    EXPECT_EQ(a->saved_mute, stored) << value;
    EXPECT_EQ(b->saved_mute, stored) << value;
  }
  local_avplayer_setprop(AVM_IOCTL_AUDIO_SET_MUTE, 1, nullptr);
  for (const auto &[value, set] : {std::pair{150, 100}, std::pair{-5, 0}, std::pair{40, 40}}) {
    volumes.clear();
    EXPECT_EQ(local_avplayer_ioctl(a, AVM_IOCTL_AUDIO_SET_VOLUME, static_cast<uintptr_t>(static_cast<intptr_t>(value)), 0), 0);
    ASSERT_EQ(volumes.size(), 1u) << value;
    EXPECT_EQ(volumes[0], (std::pair{3, set})) << value;
  }
  // A volume change unmutes every player.
  EXPECT_EQ(a->saved_mute, 0);
  EXPECT_EQ(b->saved_mute, 0);
  sdk_modBridge_finalize();

  // The handle-less entries act on the player opened last.
  EXPECT_EQ(local_avplayer_setprop(57, 3, nullptr), 0);
  EXPECT_EQ(b->repeat_num, 3);
  EXPECT_EQ(local_avplayer_getprop(AVM_IOCTL_PLAYER_GET_DURATION, &out, nullptr), 0);
  EXPECT_EQ(out, static_cast<int32_t>(b->base.avinfo.duration / 1000));
}

TEST_F(LocalAvPropTest, SubtitlesByIndexAndNameAndCoversByIndex) {
  LocalAvInstance *me = openFixture("small.ts");
  ASSERT_NE(me, nullptr);
  LocalAvInfo &i = me->base.avinfo;
  i.subt_num = 2;
  std::snprintf(i.subt[0].format, sizeof i.subt[0].format, "%s", "dvbsub");
  std::snprintf(i.subt[1].format, sizeof i.subt[1].format, "%s", "teletext");
  // A language name filling all 32 characters, without a terminating zero.
  std::memset(i.subt[1].lang, 'x', sizeof i.subt[1].lang);
  i.subt_chnl_sel = 0;
  EXPECT_EQ(local_avplayer_ioctl(me, 53, reinterpret_cast<uintptr_t>("tele"), 0), 0);
  EXPECT_EQ(i.subt_chnl_sel, 1);
  EXPECT_EQ(local_avplayer_ioctl(me, 53, reinterpret_cast<uintptr_t>("vobsub"), 0), 0);
  EXPECT_EQ(i.subt_chnl_sel, 1);
  EXPECT_EQ(local_avplayer_ioctl(me, 51, 0, 0), 0);
  EXPECT_EQ(i.subt_chnl_sel, 0);
  char lang[40];
  std::memset(lang, 'z', sizeof lang);
  ASSERT_EQ(local_avplayer_ioctl(me, 49, 1, reinterpret_cast<uintptr_t>(lang)), 0);
  EXPECT_EQ(std::strlen(lang), 31u);
  EXPECT_EQ(lang[32], 'z');  // nothing written past the 32-character field

  i.audio[0].cover_count = 2;
  EXPECT_EQ(get(me, 124), 2);
  char name[32] = {};
  ASSERT_EQ(local_avplayer_ioctl(me, 125, 2, reinterpret_cast<uintptr_t>(name)), 0);
  EXPECT_STREQ(name, "AVRAM://audioPic/2");
  std::memset(name, 0, sizeof name);
  ASSERT_EQ(local_avplayer_ioctl(me, 125, 3, reinterpret_cast<uintptr_t>(name)), 0);
  EXPECT_STREQ(name, "");
  EXPECT_TRUE(logged("Get PicSrc Error!"));
}

TEST_F(LocalAvPropTest, FileInformationModeGivesTheMediaTextAndSendsNoEvent) {
  ASSERT_TRUE(place("small.ts", dir_ / "media"));
  ASSERT_TRUE(makeWav("tone.wav"));
  for (const char *url : {"file:///media/small.ts", "file:///media/tone.wav"}) {
    LocalAvInstance *me = local_avplayer_open(url, nullptr, LOCAL_AV_FILE_INFO_CALLBACK);
    ASSERT_NE(me, nullptr) << url;
    char text[LOCAL_AV_TEXT_DEFAULT_SIZE] = {};
    ASSERT_EQ(local_avplayer_ioctl(me, 127, reinterpret_cast<uintptr_t>(text), sizeof text), 0) << url;
    EXPECT_NE(std::strchr(text, '|'), nullptr) << url;
    // A buffer smaller than the text is refused and left as it was.
    char small[8] = {'k', 0};
    EXPECT_EQ(local_avplayer_ioctl(me, 127, reinterpret_cast<uintptr_t>(small), sizeof small), -1) << url;
    EXPECT_STREQ(small, "k");
    local_avplayer_close(me);
  }
  EXPECT_TRUE(events_.all().empty());
}

}  // namespace
