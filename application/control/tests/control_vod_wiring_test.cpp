// The VOD stack's wiring to the local media player: the VOD module creates the player's
// manager, ticks every player in use on its tick and deletes the manager at its end; the
// "vod" table's slot 22 and the local-AV sub-player's entries reach the real player.
#include "../src/control_internal.h"
#include "control_test_env.h"
#include "http_access_env.h"
#include "local_avplayer.h"
#include "local_dec_dev.h"
#include "local_player_mgr.h"
#include "avmgr.h"
#include "m_player.h"
#include "m_player_entries.h"
#include "mc_file.h"
#include "pcsl_av.h"
#include "sdk_module.h"
#include "sdk_os.h"
#include "vod_bridge.h"
#include "vod_module.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace {

std::vector<void *> g_ticked;

class ControlVodWiring : public control_test::ControlEnv {
 protected:
  void SetUp() override {
    ControlEnv::SetUp();
    loadConfig("debug-libvod-level = 7\n");
    Control_wireVodFrontEnd();
  }
  void TearDown() override {
    if (hooks_.instance) ModuleVOD_delete(&hooks_);
    Control_unwireVodFrontEnd();
    ControlEnv::TearDown();
  }
  // Instance numbers are handed out only while the manager exists.
  static bool managerExists() {
    int token = 0;
    const int number = _fetch_instance_num(&token);
    if (number >= 0) _release_instance_num(number);
    return number >= 0;
  }
  VodModuleHooks hooks_{};
};

TEST_F(ControlVodWiring, TheVodModuleCreatesTicksAndDeletesTheLocalPlayersManager) {
  ASSERT_FALSE(managerExists());
  ASSERT_EQ(ModuleVOD_new(0, &hooks_), 0);
  ASSERT_TRUE(managerExists());

  // A player of a network source (nothing answers there), its tick recorded.
  const VodInterface *vod = brellian_vod_interface();
  LocalAvInstance *me = local_avplayer_open("http://127.0.0.1:9/a.ts", nullptr, nullptr);
  ASSERT_NE(me, nullptr);
  g_ticked.clear();
  local_player_mgr_set_timer_proc([](void *player, uintptr_t, uintptr_t, uintptr_t) { g_ticked.push_back(player); });
  ModuleVOD_procEvent(hooks_.instance, 0, 0, 0);
  EXPECT_EQ(g_ticked, (std::vector<void *>{me}));

  // Slot 22 of the "vod" table is the player's handle-less property entry.
  EXPECT_EQ(vod->localAvplayerSetprop(AVM_IOCTL_AUDIO_SET_MUTE, 1, 0), 0);
  EXPECT_EQ(me->saved_mute, 1);
  local_avplayer_close(me);
  EXPECT_EQ(vod->localAvplayerSetprop(AVM_IOCTL_AUDIO_SET_MUTE, 1, 0), -1);

  ModuleVOD_delete(&hooks_);
  hooks_ = {};
  EXPECT_FALSE(managerExists());
}

// The AV manager's mute and window calls, as "ioctl <sample> 42 <value>" and
// "window <sample> <x> <y> <w> <h>".
std::mutex g_avmLock;
std::vector<std::string> g_avmCalls;
void noteAvm(const std::string &call) {
  std::lock_guard hold(g_avmLock);
  g_avmCalls.push_back(call);
}
std::vector<std::string> avmCalls() {
  std::lock_guard hold(g_avmLock);
  return g_avmCalls;
}

// An AV manager that takes every push and answers every control, so that the player's
// decoder device opens and plays; it records the mute and window calls.
AVManager *const kAvm = reinterpret_cast<AVManager *>(0x3000);
const AvmgrInterface kTakingAvm = {
    [] { return kAvm; },
    [](AVManager *, int) { return 4; },
    [](AVManager *, int, uintptr_t, void *, AvmCallback) { return 4; },
    [](int, int, void *) { return 0; },
    [](int, int, int, int, int) { return 0; },
    [](AVManager *) { return 0; },
    [](int sample, int code, uintptr_t argument) {
      if (code == AVM_IOCTL_VIDEO_CHECK_CODEC_SUPPORT || code == AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT)
        *reinterpret_cast<int32_t *>(argument) = 1;
      if (code == AVM_IOCTL_AUDIO_SET_MUTE) noteAvm("ioctl " + std::to_string(sample) + " 42 " + std::to_string(argument));
      return 0;
    },
    [](int sample, int code, uintptr_t argument) {
      if (code == AVM_WINCTL_SET_LOCATION) {
        const auto *r = reinterpret_cast<const int32_t *>(argument);
        noteAvm("window " + std::to_string(sample) + " " + std::to_string(r[0]) + " " + std::to_string(r[1]) + " " +
                std::to_string(r[2]) + " " + std::to_string(r[3]));
      }
      return 0;
    },
    [](uintptr_t, int, uintptr_t) { return 0; },
    [](AVManager *, int) { return 0; },
    [](int, int, const AvmIpDataRecord *, int) { return 0; },
};

std::mutex g_heardLock;
std::vector<std::tuple<void *, int, int>> g_heard;  // (handle, code, p2)
int heard(void *handle, int kind, int code, int p2) {
  std::lock_guard hold(g_heardLock);
  if (kind == M_PLAYER_EVENT_KIND) g_heard.emplace_back(handle, code, p2);
  return 0;
}

// The VOD stack over the file root and the taking AV manager, and the VOD tick as the VOD loop
// gives it.
class ControlVodStack : public ControlVodWiring {
 protected:
  void SetUp() override {
    ControlVodWiring::SetUp();
    std::filesystem::create_directories(dir_ / "root" / "media");
    ASSERT_EQ(McFileSys_setRoot((dir_ / "root").c_str()), 1);
    sdk_modBridge_initialize();
    record_.table = const_cast<AvmgrInterface *>(&kTakingAvm);
    ASSERT_EQ(sdk_registerModule("avmgr", &record_), 1);
    ASSERT_EQ(ModuleVOD_new(0, &hooks_), 0);
    std::lock_guard hold(g_heardLock);
    g_heard.clear();
  }
  void TearDown() override {
    if (hooks_.instance) ModuleVOD_delete(&hooks_);
    hooks_ = {};
    sdk_modBridge_finalize();
    McFileSys_setRoot(nullptr);
    ControlVodWiring::TearDown();
  }
  static int heardCount(int code) {
    std::lock_guard hold(g_heardLock);
    int n = 0;
    for (const auto &h : g_heard) n += std::get<1>(h) == code;
    return n;
  }
  // Ticks every 20 ms until `times` events `code` were heard (60 s at most).
  bool tickUntil(int code, int times = 1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      ModuleVOD_procEvent(hooks_.instance, 0, 0, 0);
      if (heardCount(code) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  SdkModule record_{};
};

// A WAV file opened through the front end as a local AV source, from the file root or served
// over loopback HTTP slower than at once: the user's callback gets the front end's context with
// each event, in order; a network source buffers (5222) after play.
struct SourceRow {
  const char *name;
  bool served;
  std::vector<int> codes;
};

class ControlVodSource : public ControlVodStack, public ::testing::WithParamInterface<SourceRow> {};

TEST_P(ControlVodSource, AFileOpenedThroughTheFrontEndPlaysOnTheLocalPlayerAndItsEventsArriveInOrder) {
  const SourceRow row = GetParam();
  const std::filesystem::path folder = dir_ / (row.served ? "www" : "root/media");
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "a.wav").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 "
                         "-ac 2 -t 2 -c:a pcm_s16le '" + file + "'").c_str()),
            0);
  httptest::Server server;
  if (row.served) {
    ASSERT_TRUE(server.start(dir_ / "www"));
  }
  const std::string url = row.served ? server.url("/file/a.wav?pace=10&piece=4096") : "file:///media/a.wav";
  int context = 0;
  MPlayerInstance *p = m_player_open(url.c_str(), 0, M_PLAYER_SOURCE_LOCAL_AV, heard, &context);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(tickUntil(5202)) << (g_heard.empty() ? -1 : std::get<1>(g_heard.front()));
  ASSERT_EQ(m_player_play(p, 1), 0);
  ASSERT_TRUE(tickUntil(5210));
  std::vector<int> codes;
  for (const auto &[handle, code, p2] : g_heard) {
    EXPECT_EQ(handle, &context) << code;
    if (codes.empty() || codes.back() != code) codes.push_back(code);
  }
  EXPECT_EQ(codes, row.codes);
  m_player_close(p);
}

INSTANTIATE_TEST_SUITE_P(Sources, ControlVodSource,
                         ::testing::Values(SourceRow{"File", false, {5202, 5205, 5210}},
                                           SourceRow{"Served", true, {5202, 5205, 5222, 5210}}),
                         [](const auto &info) { return std::string(info.param.name); });

// The front end's property numbers used below.
constexpr int kPropSpeed = 1, kPropDuration = 4, kPropBuffered = 9, kPropStatus = 15, kPropAudioTracks = 29,
              kPropCurrentTrack = 30, kPropSize = 34, kPropSubtitles = 35, kPropSubtitleLanguage = 36,
              kPropMediaText = 37;

// A list the front end reads: a count, then up to 8 entries of `Size` bytes.
template <size_t Size>
struct EntryList {
  int32_t count;
  unsigned char entries[8][Size];
};

// The local-AV sub-player's controls and properties on the real player, over a Matroska file
// ffmpeg makes: 10 s of 320x240 H.264, two AAC tracks and two subtitle tracks whose languages
// are set.
class ControlLocalAvSubPlayer : public ControlVodStack {
 protected:
  void SetUp() override {
    ControlVodStack::SetUp();
    const std::filesystem::path srt = dir_ / "a.srt";
    std::ofstream(srt) << "1\n00:00:00,500 --> 00:00:09,000\nhello\n\n";
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 "
        "-f lavfi -i sine=frequency=440 -f lavfi -i sine=frequency=880 -i '" + srt.string() + "' -i '" +
        srt.string() +
        "' -map 0:v -map 1:a -map 2:a -map 3 -map 4 -t 10 -c:v libx264 -threads 1 -g 25 -pix_fmt yuv420p -c:a aac -ac 2 "
        "-c:s srt -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre -metadata:s:s:0 language=chi "
        "-metadata:s:s:1 language=fre -fflags +bitexact -f matroska '" + (dir_ / "root" / "media" / "a.mkv").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // The local media player the sub-player opened (the only one in use).
  static LocalAvInstance *core() {
    void *players[LOCAL_PLAYER_INSTANCES] = {};
    return _get_used_player_handle(players) == 1 ? static_cast<LocalAvInstance *>(players[0]) : nullptr;
  }
  static int32_t getInt(MPlayerInstance *p, int prop) {
    int32_t v = -12345;
    EXPECT_EQ(m_player_get_property(p, prop, &v), 0) << prop;
    return v;
  }
  static std::string status(MPlayerInstance *p) {
    const char *text = nullptr;
    EXPECT_EQ(m_player_get_property(p, kPropStatus, &text), 0);
    return text ? text : "";
  }
  int context_ = 0;
};

// Controls before the player has said it is prepared are refused by the sub-player and never
// reach the player; then play, trick play, pause and seek drive it, each as its status says.
TEST_F(ControlLocalAvSubPlayer, ControlsReachThePlayerOnceItIsPreparedAndItsStatusFollows) {
  MPlayerInstance *p = m_player_open("file:///media/a.mkv", 0, M_PLAYER_SOURCE_LOCAL_AV, heard, &context_);
  ASSERT_NE(p, nullptr);
  LocalAvInstance *me = core();
  ASSERT_NE(me, nullptr);
  // A local file is prepared within its open (the notification runs on the player's side), so
  // the refusal is shown on a network source that never prepares.
  MPlayerInstance *never = m_player_open("http://127.0.0.1:9/a.ts", 0, M_PLAYER_SOURCE_LOCAL_AV, heard, &context_);
  ASSERT_NE(never, nullptr);
  EXPECT_EQ(m_player_play(never, 1), -1);
  EXPECT_EQ(m_player_pause(never), -1);
  EXPECT_EQ(m_player_seek(never, "5", 1), -1);
  EXPECT_EQ(m_player_stop(never, 0), -1);
  m_player_close(never);

  ASSERT_TRUE(tickUntil(5202));
  ASSERT_EQ(m_player_play(p, 1), 0);
  ASSERT_TRUE(tickUntil(5205));
  EXPECT_EQ(status(p), "play");
  struct Step {
    std::function<int()> call;
    const char *status;
    int rate;
  };
  const Step steps[] = {
      {[&] { return m_player_play(p, 4); }, "forward", 4},
      {[&] { return m_player_play(p, 1); }, "play", 1},
      {[&] { return m_player_pause(p); }, "pause", 0},
      {[&] { return m_player_play(p, 1); }, "play", 1},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.status);
    EXPECT_EQ(s.call(), 0);
    EXPECT_EQ(status(p), s.status);
    EXPECT_EQ(getInt(p, kPropSpeed), s.rate);
  }
  // A seek ends the trick play; the next play at speed 1 plays again and says so again.
  ASSERT_EQ(m_player_play(p, 4), 0);
  const int plays = heardCount(5205);
  EXPECT_EQ(m_player_seek(p, "5", 1), 0);
  EXPECT_EQ(m_player_play(p, 1), 0);
  EXPECT_TRUE(tickUntil(5205, plays + 1)) << heardCount(5205);
  EXPECT_EQ(status(p), "play");
  EXPECT_EQ(m_player_stop(p, 1), 0);
  m_player_close(p);
  EXPECT_EQ(core(), nullptr);
}

// The sub-player's readings and settings reach the player and answer what the file holds.
TEST_F(ControlLocalAvSubPlayer, PropertiesReadTheFileAndSettingsReachThePlayer) {
  MPlayerInstance *p = m_player_open("file:///media/a.mkv", 0, M_PLAYER_SOURCE_LOCAL_AV, heard, &context_);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(tickUntil(5202));
  ASSERT_EQ(m_player_play(p, 1), 0);
  ASSERT_TRUE(tickUntil(5205));
  LocalAvInstance *me = core();
  ASSERT_NE(me, nullptr);

  EXPECT_NEAR(getInt(p, kPropDuration), 10, 1);
  EXPECT_EQ(getInt(p, kPropBuffered), 100) << "a local file is buffered whole";
  int32_t size[4] = {};
  EXPECT_EQ(m_player_get_property(p, kPropSize, size), 0);
  EXPECT_EQ(size[2], 320);
  EXPECT_EQ(size[3], 240);
  EntryList<76> tracks{};
  EXPECT_EQ(m_player_get_property(p, kPropAudioTracks, &tracks), 0);
  EXPECT_EQ(tracks.count, 2);
  // The subtitles' languages, one entry read per subtitle into its language field.
  EntryList<104> subtitles{};
  EXPECT_EQ(m_player_get_property(p, kPropSubtitles, &subtitles), 0);
  ASSERT_EQ(subtitles.count, 2);
  EXPECT_STREQ(reinterpret_cast<const char *>(subtitles.entries[0] + 52), "chi");
  EXPECT_STREQ(reinterpret_cast<const char *>(subtitles.entries[1] + 52), "fre");
  char text[1024] = {};
  EXPECT_EQ(m_player_get_property(p, kPropMediaText, text), 0);
  EXPECT_NE(std::strchr(text, '|'), nullptr) << text;

  // Settings: the audio track by its index, the second subtitle, the duration from outside,
  // repeats, mute (the AV manager's main window and the player), volume (which clears the
  // player's mute) and the window through the player's video sample.
  g_avmCalls.clear();
  EXPECT_EQ(localav_player_set_property(p, 31, 1), 0);
  // The current track is one word, as media.audio reads it: nothing is written past it.
  struct {
    int32_t track = -1;
    unsigned char after[32];
  } current;
  std::memset(current.after, 0xEE, sizeof current.after);
  EXPECT_EQ(m_player_get_property(p, kPropCurrentTrack, &current.track), 0);
  EXPECT_EQ(current.track, 1);
  EXPECT_EQ(current.after[0], 0xEE);
  EXPECT_EQ(current.after[31], 0xEE);
  EXPECT_EQ(localav_player_set_property(p, 41, 1), 0);
  char language[32] = {};
  EXPECT_EQ(m_player_get_property(p, kPropSubtitleLanguage, language), 0);
  EXPECT_STREQ(language, "fre");
  EXPECT_EQ(localav_player_set_property(p, 4, 90), 0);
  EXPECT_EQ(getInt(p, kPropDuration), 90);
  EXPECT_EQ(localav_player_set_property(p, 50, 3), 0);
  EXPECT_EQ(me->repeat_num, 3);
  EXPECT_EQ(localav_player_set_property(p, 43, 4), 0);
  EXPECT_EQ(localav_player_set_property(p, 25, 1), 0);
  EXPECT_EQ(me->saved_mute, 1);
  EXPECT_EQ(localav_player_set_property(p, 24, 55), 0);
  EXPECT_EQ(me->saved_mute, 0);
  const int32_t rect[4] = {10, 20, 300, 200};
  EXPECT_EQ(localav_player_set_property(p, 26, reinterpret_cast<uintptr_t>(rect)), 0);
  const std::string sample = std::to_string(localav_avm_sample);
  EXPECT_EQ(avmCalls(), (std::vector<std::string>{"ioctl 4 42 1", "window " + sample + " 10 20 300 200"}));
  EXPECT_EQ(localav_player_set_property(p, 48, 0), -1);
  EXPECT_EQ(localav_player_set_property(p, 77, 0), -1);
  m_player_close(p);
}

// A file-information open through the front end reads the file without playing it: its
// duration and media text, and no event reaches the page.
TEST_F(ControlLocalAvSubPlayer, AFileInformationOpenReadsTheFileAndSendsNoEvent) {
  MPlayerInstance *p = m_player_open("file:///media/a.mkv", 0, M_PLAYER_SOURCE_FILE_INFO, heard, &context_);
  ASSERT_NE(p, nullptr);
  EXPECT_NEAR(getInt(p, kPropDuration), 10, 1);
  char text[1024] = {};
  EXPECT_EQ(m_player_get_property(p, kPropMediaText, text), 0);
  EXPECT_NE(std::strchr(text, '|'), nullptr) << text;
  for (int i = 0; i < 10; ++i) {
    ModuleVOD_procEvent(hooks_.instance, 0, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard hold(g_heardLock);
  EXPECT_TRUE(g_heard.empty());
  m_player_close(p);
}

// The Java engine's AV layer over the real front end, found under "vod": a 5 s MPEG-2 TS plays
// on the local AV sub-player, its events reach the audio queue as Java codes with the peer,
// and its properties and volume answer through slots 24 and 25.
class ControlJavaAvLayer : public ControlVodStack {
 protected:
  void SetUp() override {
    ControlVodStack::SetUp();
    // Standard definition: a narrower picture makes the player measure the byte rate over more
    // than a second of stamps after five sixths of the file, which a 5 s file does not have.
    const std::string file = (dir_ / "root" / "media" / "tone.ts").string();
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi "
                           "-i sine=frequency=1000:sample_rate=48000 -t 5 -c:v mpeg2video -threads 1 -g 12 -b:v 4M "
                           "-bf 0 -aspect 4:3 -c:a mp2 -muxrate 6M -fflags +bitexact '" + file + "'").c_str()),
              0);
    // The player measures from the first picture's stamp to the last one's, a frame short of
    // the video stream's duration, and answers whole seconds.
    FILE *probe = popen(("ffprobe -v error -select_streams v -show_entries stream=duration -of csv=p=0 '" + file + "'")
                            .c_str(),
                        "r");
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(fscanf(probe, "%lf", &duration_), 1);
    pclose(probe);
    SdkModule vod{};
    vod.table = const_cast<VodInterface *>(brellian_vod_interface());
    ASSERT_EQ(sdk_registerModule("vod", &vod), 1);
    ASSERT_EQ(pcsl_audio_initalize(), 0);
  }
  void TearDown() override {
    pcsl_audio_finalize();
    sdk_unregisterModule("vod");
    ControlVodStack::TearDown();
  }
  // Ticks until the audio queue gave `code`, keeping every event read (60 s at most).
  bool tickUntilAudio(int32_t code) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      ModuleVOD_procEvent(hooks_.instance, 0, 0, 0);
      int32_t peer = 0, got = 0;
      while (pcsl_audio_getEventWithin(&peer, &got, 0)) {
        events_.emplace_back(peer, got);
        if (got == code) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  double duration_ = 0;
  std::vector<std::pair<int32_t, int32_t>> events_;
};

TEST_F(ControlJavaAvLayer, AClipPlaysThroughTheVodTableAndItsEventsReachTheAudioQueue) {
  void *const peer = reinterpret_cast<void *>(intptr_t{77});
  void *h = pcsl_av_open("file:///media/tone.ts", avplayer_onPlayerEvent, peer);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(tickUntilAudio(PCSL_AUDIO_PREPARED));

  int32_t value = -5;
  EXPECT_EQ(pcsl_av_getProperty(h, PCSL_AV_DURATION, &value), 0);
  EXPECT_EQ(value, static_cast<int32_t>(duration_ - 1.0 / 25));
  EXPECT_EQ(pcsl_av_setProperty(h, PCSL_AV_SET_VOLUME, 80), 80);
  EXPECT_EQ(pcsl_av_setProperty(h, 11, 80), -1);
  value = -5;
  EXPECT_EQ(pcsl_av_getProperty(h, 12, &value), -1);
  EXPECT_EQ(value, -5);
  // The play status is a pointer-sized answer: it lands in the layer's own cell, not past
  // the caller's 32 bits.
  struct {
    int32_t value = 0;
    int32_t guard = 0x5a5a5a5a;
  } status;
  pcsl_av_getProperty(h, 4, &status.value);
  EXPECT_EQ(status.guard, 0x5a5a5a5a);

  ASSERT_GE(pcsl_av_play(h), 0);
  ASSERT_TRUE(tickUntilAudio(PCSL_AUDIO_PLAY_STARTED));
  EXPECT_GE(pcsl_av_pause(h), 0);
  EXPECT_GE(pcsl_av_seek(h, "2", 1), 0);
  EXPECT_GE(pcsl_av_play(h), 0);
  ASSERT_TRUE(tickUntilAudio(PCSL_AUDIO_END_OF_MEDIA));
  EXPECT_GE(pcsl_av_close(h), 0);

  std::vector<int32_t> codes;
  for (const auto &[p, code] : events_) {
    EXPECT_EQ(p, 77) << code;
    if (codes.empty() || codes.back() != code) codes.push_back(code);
  }
  EXPECT_EQ(codes.front(), PCSL_AUDIO_PREPARED);
  EXPECT_EQ(codes.back(), PCSL_AUDIO_END_OF_MEDIA);
  EXPECT_NE(std::find(codes.begin(), codes.end(), PCSL_AUDIO_PLAY_STARTED), codes.end());
}

}  // namespace

// The front end's mode names reach the VOD server types: "dmx" initialises an instance as the
// DMX type, names are matched exactly, and a name that is no VOD server type leaves it as it was.
TEST_F(ControlVodWiring, AModeNameInitialisesTheInstanceAsItsVodServerType) {
  VodObject *object = brellian_vod_new();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(ModuleVOD_new(0, &hooks_), 0);
  MPlayerInstance *p = m_player_open("rtsp://127.0.0.1:9/v", 0, M_PLAYER_SOURCE_VOD, nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  auto typeOf = [&] {
    int32_t type = -1;
    EXPECT_EQ(m_player_get_property(p, M_PLAYER_PROP_VOD_TYPE, &type), 0);
    return type;
  };
  EXPECT_EQ(m_player_init(p, "dmx"), 0);
  EXPECT_EQ(typeOf(), M_PLAYER_VOD_DMX);
  EXPECT_EQ(m_player_init(p, "ovt"), 0);
  EXPECT_EQ(typeOf(), 0x40);
  for (const char *name : {"DMX", "dmx ", "", "no_such_server"}) {
    EXPECT_EQ(m_player_init(p, name), -1) << name;
    EXPECT_EQ(typeOf(), 0x40) << name;
  }
  m_player_close(p);
  ModuleVOD_delete(&hooks_);
  hooks_ = {};
  brellian_vod_delete(object);
}
