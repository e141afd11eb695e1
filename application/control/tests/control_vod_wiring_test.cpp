// The VOD stack's wiring to the local media player: the VOD module creates the player's
// manager, ticks every player in use on its tick and deletes the manager at its end; the
// "vod" table's slot 22 and the local-AV sub-player's entries reach the real player.
#include "../src/control_internal.h"
#include "control_test_env.h"
#include "http_access_env.h"
#include "local_avplayer.h"
#include "local_player_mgr.h"
#include "avmgr.h"
#include "m_player.h"
#include "m_player_entries.h"
#include "mc_file.h"
#include "sdk_module.h"
#include "sdk_os.h"
#include "vod_bridge.h"
#include "vod_module.h"

#include <chrono>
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

// An AV manager that takes every push and answers every control, so that the player's
// decoder device opens and plays.
AVManager *const kAvm = reinterpret_cast<AVManager *>(0x3000);
const AvmgrInterface kTakingAvm = {
    [] { return kAvm; },
    [](AVManager *, int) { return 4; },
    [](AVManager *, int, uintptr_t, void *, AvmCallback) { return 4; },
    [](int, int, void *) { return 0; },
    [](int, int, int, int, int) { return 0; },
    [](AVManager *) { return 0; },
    [](int, int code, uintptr_t argument) {
      if (code == AVM_IOCTL_VIDEO_CHECK_CODEC_SUPPORT || code == AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT)
        *reinterpret_cast<int32_t *>(argument) = 1;
      return 0;
    },
    [](int, int, uintptr_t) { return 0; },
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

// A WAV file opened through the front end as a local AV source, from the file root or served
// over loopback HTTP slower than at once: the user's callback gets the front end's context with
// each event, in order; a network source buffers (5222) after play.
struct SourceRow {
  const char *name;
  bool served;
  std::vector<int> codes;
};

class ControlVodSource : public ControlVodWiring, public ::testing::WithParamInterface<SourceRow> {};

TEST_P(ControlVodSource, AFileOpenedThroughTheFrontEndPlaysOnTheLocalPlayerAndItsEventsArriveInOrder) {
  const SourceRow row = GetParam();
  const std::filesystem::path folder = dir_ / (row.served ? "www" : "root/media");
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "a.wav").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 "
                         "-ac 2 -t 2 -c:a pcm_s16le '" + file + "'").c_str()),
            0);
  httptest::Server server;
  if (row.served) ASSERT_TRUE(server.start(dir_ / "www"));
  const std::string url = row.served ? server.url("/file/a.wav?pace=10&piece=4096") : "file:///media/a.wav";
  std::filesystem::create_directories(dir_ / "root");
  ASSERT_EQ(McFileSys_setRoot((dir_ / "root").c_str()), 1);
  sdk_modBridge_initialize();
  SdkModule record{};
  record.table = const_cast<AvmgrInterface *>(&kTakingAvm);
  ASSERT_EQ(sdk_registerModule("avmgr", &record), 1);
  ASSERT_EQ(ModuleVOD_new(0, &hooks_), 0);
  g_heard.clear();
  int context = 0;
  MPlayerInstance *p = m_player_open(url.c_str(), 0, M_PLAYER_SOURCE_LOCAL_AV, heard, &context);
  ASSERT_NE(p, nullptr);
  // The VOD tick, as the VOD loop gives it, until the player has ended.
  auto tickUntil = [&](int code) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      ModuleVOD_procEvent(hooks_.instance, 0, 0, 0);
      {
        std::lock_guard hold(g_heardLock);
        for (const auto &h : g_heard)
          if (std::get<1>(h) == code) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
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
  ModuleVOD_delete(&hooks_);
  hooks_ = {};
  sdk_modBridge_finalize();
  McFileSys_setRoot(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sources, ControlVodSource,
                         ::testing::Values(SourceRow{"File", false, {5202, 5205, 5210}},
                                           SourceRow{"Served", true, {5202, 5205, 5222, 5210}}),
                         [](const auto &info) { return std::string(info.param.name); });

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
