// The user volume: which volume a get or set reaches (a channel's own or the global one), the
// saved volume and audio mode applied at the first tick after a load, the load's mute and main
// delivery, the global audio mode property, and slot 75 through the real volume module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel_list.h"
#include "configure.h"
#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbcore_interface.h"
#include "dvbcore_test_env.h"
#include "sdk_module.h"
#include "storage_manager.h"
#include "user_channel.h"
#include "user_db_env.h"
#include "volume.h"

namespace {

using U = uintptr_t;

// The calls the recording "avmgr" and "volume" tables saw, as "name(args)".
std::vector<std::string> g_calls;
int g_volume = 40;

void record(const std::string &call) { g_calls.push_back(call); }
std::string args(std::initializer_list<U> a) {
  std::string s;
  for (U v : a) s += (s.empty() ? "" : ",") + std::to_string(v);
  return s;
}

U avHandle() { return 0xA7; }
U avSample(U manager, U type, U) {
  record("getSample(" + args({manager, type}) + ")");
  return 0x33;
}
U avIoctl(U sample, U command, U value) {
  record("ioctl(" + args({sample, command, value}) + ")");
  return 0;
}
void *g_avTable[9] = {reinterpret_cast<void *>(&avHandle), reinterpret_cast<void *>(&avSample), nullptr, nullptr, nullptr,
                      nullptr, reinterpret_cast<void *>(&avIoctl), nullptr, nullptr};

int volumeGet(int type) {
  record("volume.get(" + std::to_string(type) + ")");
  return g_volume;
}
int volumeSet(int type, int value) {
  record("volume.set(" + std::to_string(type) + "," + std::to_string(value) + ")");
  g_volume = value;
  return 0;
}
VolumeInterface g_volumeTable = {nullptr, volumeSet, volumeGet, nullptr};

int32_t stored(const char *name) {
  int32_t v = -1;
  return StorageManager_getValue2(name, &v) ? v : -1;
}

class UserVolumeTest : public usertest::UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    ASSERT_EQ(ADStorage_initialize(), 1);
    g_calls.clear();
    g_volume = 40;
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    SdkModule av{};
    av.table = g_avTable;
    ASSERT_EQ(sdk_registerModule("avmgr", &av), 1);
    dvbcore_lookupInterfaces();
  }
  void TearDown() override {
    sdk_unregisterModule("volume");
    sdk_unregisterModule("avmgr");
    dvbcore_unregisterInterface();
    sdk_modBridge_finalize();
    // The store's writer thread ends before the test's folder goes.
    ADStorage_finalize();
    UserDbTest::TearDown();
  }
  static void withVolumeDouble() {
    SdkModule v{};
    v.table = &g_volumeTable;
    ASSERT_EQ(sdk_registerModule("volume", &v), 1);
  }
  // A channel of the administrator's list with its own volume; `playing` as given.
  UserChannel *channel(uint8_t volume, bool playing) {
    auto *list = static_cast<ChannelList *>(me->users[0]->channelList);
    auto *c = static_cast<UserChannel *>(UserChannel_new(list, list->pool, 0, 0, 0));
    c->service_id = 5;
    c->type = 1;
    c->volume = volume;
    c->flag = USERCHANNEL_FLAG_VALID | (playing ? USERCHANNEL_FLAG_PLAYING : 0);
    EXPECT_EQ(ChannelList_append(list, c), 1);
    return c;
  }
  void tick(int busy = 0) { UserManager_procEvent(me, 0, 0, busy); }
};

TEST_F(UserVolumeTest, AGetOrSetReachesTheChannelsVolumeOrTheGlobalOne) {
  withVolumeDouble();
  restart();
  UserChannel *own = channel(33, true);
  UserChannel *notPlaying = channel(12, false);
  struct Case {
    const char *what;
    bool soundControl;
    UserChannel *channel;
    int perChannel;
    bool global;
  } cases[] = {
      {"a channel, not per channel", false, own, 0, false},
      {"a channel per channel, playing", false, own, 1, false},
      {"soundControl: the global volume even for a channel of its own", true, own, 1, true},
      {"soundControl, not per channel", true, own, 0, true},
      {"no channel, not per channel", false, nullptr, 0, true},
      {"per channel without one: the current channel, none", false, nullptr, 1, true},
      {"per channel, a channel that does not play", false, notPlaying, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.soundControl) me->users[0]->state |= DVBUSER_FLAG_SOUND_CONTROL;
    else me->users[0]->state &= ~static_cast<uint32_t>(DVBUSER_FLAG_SOUND_CONTROL);
    g_calls.clear();
    g_volume = 40;
    own->volume = 33;
    notPlaying->volume = 12;
    me->saveFlags = 0;
    me->deferredSaveMs = 0;
    const int channelVolume = c.channel ? c.channel->volume : -1;
    EXPECT_EQ(DvbUser_getVolume(nullptr, c.channel, c.perChannel), c.global ? 40 : channelVolume);
    EXPECT_EQ(DvbUser_setVolume(nullptr, c.channel, c.perChannel, 21), 21);
    if (c.global) {
      EXPECT_EQ(g_calls, (std::vector<std::string>{"volume.get(2)", "volume.set(2,21)"})) << "the stored volume only";
      EXPECT_NE(me->saveFlags & 8u, 0u);
      EXPECT_NE(me->deferredSaveMs, 0) << "written about 3 s later";
      if (c.channel) { EXPECT_EQ(c.channel->volume, channelVolume); }
    } else {
      EXPECT_TRUE(g_calls.empty());
      EXPECT_EQ(c.channel->volume, 21);
    }
  }
  me->users[0]->state &= ~static_cast<uint32_t>(DVBUSER_FLAG_SOUND_CONTROL);
}

TEST_F(UserVolumeTest, TheSavedVolumeAndAudioModeAreAppliedAtTheFirstTickAfterTheLoad) {
  withVolumeDouble();
  ASSERT_EQ(StorageManager_setValue2("Volume", STORAGE_TYPE_INT, 20), 1);
  ASSERT_EQ(StorageManager_setValue2("AudoMode", STORAGE_TYPE_INT, 3), 1);
  restart();
  UserManager_setProperty(me, USERMGR_PROP_MUTE, 1);
  me->mainFrequency = 0x03300000;
  UserManager_invokeCtrl(me, USERMGR_INVOKE_SAVE, USERMGR_SAVE_ALL, 0, 0);
  ASSERT_EQ(StorageManager_setValue2("Volume", STORAGE_TYPE_INT, 7), 1);
  ASSERT_EQ(StorageManager_setValue2("AudoMode", STORAGE_TYPE_INT, 1), 1);
  ASSERT_EQ(Configure_setValue(Configure_getApi(), 4, 0x04100000), 0);
  ASSERT_EQ(Configure_setValue(Configure_getApi(), 5, 0x00068750), 0);

  g_calls.clear();
  restart();
  // The load: the audio sample asked for, the main delivery pushed (the symbol rate never set
  // keeps its configured value), the saved mute on the sample.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"getSample(167,5)", "ioctl(51,42,1)", "volume.set(2,20)"}));
  EXPECT_EQ(stored("AudoMode"), 3) << "stored at once";
  int32_t item = 0;
  Configure_getValue(Configure_getApi(), 4, &item);
  EXPECT_EQ(item, 0x03300000);
  Configure_getValue(Configure_getApi(), 5, &item);
  EXPECT_EQ(item, 0x00068750);
  EXPECT_EQ(me->state & USERMGR_STATE_VOLUME_MASK, 1u);

  // The first tick, though busy, applies them once.
  g_calls.clear();
  tick(1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"volume.set(2,20)"}));
  EXPECT_EQ(stored("AudoMode"), 3);
  EXPECT_EQ(me->state & USERMGR_STATE_VOLUME_MASK, 2u);
  tick();
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(UserVolumeTest, TheAudioModePropertyWritesTheStoreOnlyOnAChange) {
  restart();
  ASSERT_EQ(StorageManager_setValue2("AudoMode", STORAGE_TYPE_INT, 2), 1);
  intptr_t mode = -1;
  DvbUser_getProperty(nullptr, 13, &mode);
  EXPECT_EQ(mode, 2);
  me->saveFlags = 0;
  DvbUser_setProperty(nullptr, 13, 2);
  EXPECT_EQ(me->saveFlags, 0u) << "the same mode";
  DvbUser_setProperty(nullptr, 13, 4);
  EXPECT_EQ(stored("AudoMode"), 4);
  EXPECT_EQ(me->saveFlags & 8u, 8u);
  EXPECT_NE(me->deferredSaveMs, 0);
}

// Slot 75 into the real volume module: the user database sets the module's stored volume
// (one device command, one store write) and returns, with no way back into slot 75; the
// module's user volume, which goes through slot 75, comes back the same way.
TEST_F(UserVolumeTest, Slot75IntoTheRealVolumeModuleReturns) {
  ASSERT_EQ(Volume_initialize(), 1);
  ASSERT_EQ(dvbcore_registerInterface(), 1);
  DvbUser_installSlots(1);
  ASSERT_EQ(Volume_start(), 1);
  restart();
  auto slot = [](int n) { return reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[n]); };
  g_calls.clear();
  me->saveFlags = 0;
  EXPECT_EQ(slot(75)(0, 0, 0, 30, 0, 0), 30u);
  EXPECT_EQ(stored("Volume"), 30);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"getSample(167,5)", "ioctl(51,44,30)"}));
  EXPECT_EQ(me->saveFlags & 8u, 8u);
  EXPECT_EQ(slot(74)(0, 0, 0, 0, 0, 0), 30u);

  EXPECT_EQ(volume_set_vol(VOLUME_TYPE_USER, 35), 0);
  EXPECT_EQ(stored("Volume"), 35);
  EXPECT_EQ(volume_get_vol(VOLUME_TYPE_USER), 35);
  // Slot 73 answers the mute as the 32-bit value the module reads.
  UserManager_setProperty(me, USERMGR_PROP_MUTE, 1);
  EXPECT_EQ(volume_get_mute(), 1);
  int64_t wide = -1;
  slot(73)(0, 14, reinterpret_cast<U>(&wide), 0, 0, 0);
  EXPECT_EQ(wide >> 32, -1) << "only 32 bits written";
  DvbUser_installSlots(0);
  Volume_finalize();
}

}  // namespace
