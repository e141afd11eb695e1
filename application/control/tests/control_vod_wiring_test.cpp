// The VOD stack's wiring to the local media player: the VOD module creates the player's
// manager, ticks every player in use on its tick and deletes the manager at its end; the
// "vod" table's slot 22 and the local-AV sub-player's entries reach the real player.
#include "../src/control_internal.h"
#include "control_test_env.h"
#include "local_avplayer.h"
#include "local_player_mgr.h"
#include "m_player_entries.h"
#include "vod_bridge.h"
#include "vod_module.h"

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

}  // namespace
