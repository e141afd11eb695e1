// The volume module over a recording "avmgr" table and the real settings store: the DVB
// core's user settings through a recording "dvbcore" double, and the settings store standing
// in while the DVB core's user slots answer absent (also across a restart). Then the real AV
// manager over the recording porting layer: a set volume reaches the audio output.
#include "volume.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "avmgr.h"
#include "avmgr_ifaces.h"
#include "avmgr_recorder.h"
#include "configure.h"
#include "dvbcore_interface.h"
#include "mc_file.h"
#include "mc_transport.h"
#include "sdk_module.h"
#include "storage_manager.h"
#include "tavrix_porting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- The recording "avmgr" table ---------------------------------------------------------------

std::vector<std::string> g_av;  // "ioctl <sample> <code> <value>"
uint32_t g_deviceVolume = 0;
constexpr int kSample = 7;

AVManager *avHandle() { return reinterpret_cast<AVManager *>(0x5a5a); }
int avSample(AVManager *manager, int type) { return manager == avHandle() && type == 5 ? kSample : -1; }
int avIoctl(int sample, int code, uintptr_t argument) {
  if (code == 58 || code == 137) {
    *reinterpret_cast<uint32_t *>(argument) = code == 58 ? g_deviceVolume : 0x11;
    g_av.push_back("ioctl " + std::to_string(sample) + " " + std::to_string(code));
    return 0;
  }
  g_av.push_back("ioctl " + std::to_string(sample) + " " + std::to_string(code) + " " + std::to_string(argument));
  return 0;
}
const AvmgrInterface kAv = {avHandle, avSample, nullptr, nullptr, nullptr, nullptr, avIoctl, nullptr, nullptr, nullptr, nullptr};

// ---- The recording "dvbcore" double: the user settings it keeps --------------------------------

int g_userVolume = 0, g_userMute = 0;
std::vector<std::string> g_dvb;
uintptr_t setProperty(uintptr_t user, uintptr_t id, uintptr_t value, uintptr_t, uintptr_t, uintptr_t) {
  g_dvb.push_back("setProperty " + std::to_string(user) + " " + std::to_string(id) + " " + std::to_string(value));
  if (id == 14) g_userMute = static_cast<int>(value);
  return 0;
}
uintptr_t getProperty(uintptr_t user, uintptr_t id, uintptr_t out, uintptr_t, uintptr_t, uintptr_t) {
  g_dvb.push_back("getProperty " + std::to_string(user) + " " + std::to_string(id));
  if (id == 14) *reinterpret_cast<int32_t *>(out) = g_userMute;
  return 0;
}
uintptr_t getVolume(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return static_cast<uintptr_t>(g_userVolume); }
uintptr_t setVolume(uintptr_t user, uintptr_t channel, uintptr_t mode, uintptr_t volume, uintptr_t, uintptr_t) {
  g_dvb.push_back("setVolume " + std::to_string(user) + " " + std::to_string(channel) + " " + std::to_string(mode) + " " +
                  std::to_string(volume));
  g_userVolume = static_cast<int>(volume);
  return volume;
}
void *g_dvbTable[DVBCORE_INTERFACE_SLOTS];

class VolumeTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    configure("");
    ASSERT_EQ(ADStorage_initialize(), 1);
    SdkModule av{};
    av.table = const_cast<AvmgrInterface *>(&kAv);
    ASSERT_EQ(sdk_registerModule("avmgr", &av), 1);
    g_av.clear();
    g_dvb.clear();
    g_userVolume = g_userMute = 0;
    g_deviceVolume = 0;
  }
  void TearDown() override {
    Volume_finalize();
    ADStorage_finalize();
    Configure_finalize();
    sdk_modBridge_finalize();
    McFileSys_setRoot(nullptr);
    SdkTest::TearDown();
  }
  // config.ini with the module's log, and a DVB configuration with `appSet` in its
  // application settings (the defaults when empty).
  void configure(const std::string &appSet) {
    loadConfig("debug-volume-level = 7\n");
    sdk_print_resetCache();
    Configure_finalize();
    Configure_initialize();
    if (!appSet.empty()) {
      const std::string xml = "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\"><applicationSet><channelOperate>" +
                              appSet + "</channelOperate></applicationSet></configuration>\n";
      ASSERT_EQ(Configure_reparseXML(Configure_getApi(), xml.data(), static_cast<int>(xml.size())), 1);
    }
  }
  // The recording "dvbcore" double in place of the DVB core's table.
  void useDvbDouble() {
    std::memset(g_dvbTable, 0, sizeof g_dvbTable);
    g_dvbTable[72] = reinterpret_cast<void *>(&setProperty);
    g_dvbTable[73] = reinterpret_cast<void *>(&getProperty);
    g_dvbTable[74] = reinterpret_cast<void *>(&getVolume);
    g_dvbTable[75] = reinterpret_cast<void *>(&setVolume);
    SdkModule record{};
    record.table = g_dvbTable;
    ASSERT_EQ(sdk_registerModule("dvbcore", &record), 1);
  }
  void up() {
    ASSERT_EQ(Volume_initialize(), 1);
    ASSERT_EQ(Volume_start(), 1);
  }
  static int stored(const char *name) {
    int32_t value = -1;
    return StorageManager_getValue2(name, &value) ? value : -1;
  }
  static const VolumeInterface *table() { return static_cast<const VolumeInterface *>(sdk_getModuleOps("volume")); }
  static bool sent(const std::string &line) {
    for (const auto &l : g_av)
      if (l == line) return true;
    return false;
  }
};

TEST_F(VolumeTest, HooksRegisterTheTableOnceAndStartOnlyAfterInitialise) {
  EXPECT_EQ(Volume_start(), 0);
  ASSERT_EQ(Volume_initialize(), 1);
  const VolumeInterface *t = table();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Volume_initialize(), 1);
  EXPECT_EQ(table(), t);
  EXPECT_EQ(t->volume_control, &volume_control);
  EXPECT_EQ(t->volume_set_vol, &volume_set_vol);
  EXPECT_EQ(t->volume_get_vol, &volume_get_vol);
  EXPECT_EQ(t->volume_get_mute, &volume_get_mute);
  EXPECT_EQ(Volume_start(), 1);
  EXPECT_EQ(Volume_stop(), 0);
  EXPECT_EQ(Volume_finalize(), 0);
  EXPECT_EQ(table(), nullptr);
}

TEST_F(VolumeTest, StepsStayWithinZeroToAHundred) {
  useDvbDouble();
  up();
  struct Case {
    const char *appSet;
    int from;
    const char *controller;
    int to;
  } cases[] = {
      {"", 98, "+", 100},                                 // the default step is 5
      {"", 3, "-", 0},
      {"", 40, "+", 45},
      {"<volumeStep>150</volumeStep>", 20, "+", 100},     // a step over 100 acts as 100
      {"<volumeStep>150</volumeStep>", 99, "-", 0},
      {"<volumeStep>2</volumeStep>", 50, "-", 48},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.appSet) + " " + std::to_string(c.from) + c.controller);
    configure(c.appSet);
    g_userVolume = c.from;
    g_av.clear();
    EXPECT_EQ(volume_control(c.controller), 0);
    EXPECT_EQ(g_userVolume, c.to);
    EXPECT_TRUE(sent("ioctl 7 44 " + std::to_string(c.to)));
    EXPECT_TRUE(sent("ioctl 7 137")) << "the status word is read";
    EXPECT_TRUE(sent("ioctl 7 42 0")) << "a change unmutes (item 263 defaults to 1)";
  }
  configure("<volumeStep>150</volumeStep>");
  sdktest::Capture::clear();
  volume_control("+");
  const std::string log = sdktest::Capture::all();
  EXPECT_NE(log.find("[hrf] check_for_volume_step_config volumeStep = 150 .\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[hrf] check_for_volume_step_config volumeStep = 100 .\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[volume_control] controler = +,vol_control = 0,mute_control = 0,volume_step = 100, status = 17\n"),
            std::string::npos)
      << log;
  // Without unmute-on-change the mute stays.
  configure("<cancelMute>0</cancelMute>");
  g_userMute = 1;
  g_av.clear();
  volume_control("-");
  EXPECT_FALSE(sent("ioctl 7 42 0"));
  EXPECT_EQ(g_userMute, 1);
}

TEST_F(VolumeTest, MuteTogglesInAnyLetterCaseAndResumeUnmutes) {
  useDvbDouble();
  up();
  EXPECT_EQ(volume_control("MUTE"), 0);
  EXPECT_EQ(g_userMute, 1);
  EXPECT_EQ(volume_get_mute(), 1);
  EXPECT_TRUE(sent("ioctl 7 42 1"));
  EXPECT_EQ(volume_control("Mute"), 0);
  EXPECT_EQ(volume_get_mute(), 0) << "two calls give the first state back";
  EXPECT_TRUE(sent("ioctl 7 42 0"));
  volume_control("mute");
  g_av.clear();
  EXPECT_EQ(volume_control("RESUME"), 0);
  EXPECT_EQ(g_userMute, 0);
  EXPECT_EQ(g_av, std::vector<std::string>{"ioctl 7 42 0"});
  // The mute flag is user property 14 of the current user.
  EXPECT_NE(std::find(g_dvb.begin(), g_dvb.end(), "setProperty 0 14 1"), g_dvb.end());
}

TEST_F(VolumeTest, SetVolumeByTypeAndUnknownControllersChangeNothing) {
  useDvbDouble();
  up();
  // 0x102: unmute, store "Volume", set the device.
  g_userMute = 1;
  EXPECT_EQ(volume_set_vol(0x102, 33), 0);
  EXPECT_EQ(g_userMute, 0);
  EXPECT_EQ(stored("Volume"), 33);
  EXPECT_EQ(g_av, (std::vector<std::string>{"ioctl 7 42 0", "ioctl 7 44 33"}));
  EXPECT_EQ(g_userVolume, 0) << "type 2 leaves the user volume";
  // 3: the device only; 0 and unknown low bytes: the user volume. Out of range is clamped.
  struct Case {
    int type, value;
    int user, store, device;
  } cases[] = {
      {3, 70, 0, 33, 70}, {0, 61, 61, 33, 61}, {0x47, 12, 12, 33, 12}, {0, 140, 100, 33, 100}, {2, -5, 100, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.value));
    g_av.clear();
    EXPECT_EQ(volume_set_vol(c.type, c.value), 0);
    EXPECT_EQ(g_userVolume, c.user);
    EXPECT_EQ(stored("Volume"), c.store);
    EXPECT_EQ(g_av, std::vector<std::string>{"ioctl 7 44 " + std::to_string(c.device)});
  }
  // The reads by type.
  g_deviceVolume = 64;
  EXPECT_EQ(volume_get_vol(3), 64);
  EXPECT_EQ(volume_get_vol(2), 0);
  EXPECT_EQ(volume_get_vol(0), 100);
  // Unknown or null controllers change nothing.
  g_av.clear();
  g_dvb.clear();
  for (const char *text : {"louder", "", "++", "+5", "mutex", static_cast<const char *>(nullptr)})
    EXPECT_EQ(volume_control(text), 0) << (text ? text : "null");
  EXPECT_TRUE(g_av.empty());
  EXPECT_TRUE(g_dvb.empty());
  // Without "avmgr" nothing is sent and every call still answers.
  sdk_unregisterModule("avmgr");
  EXPECT_EQ(volume_set_vol(0, 10), 0);
  EXPECT_EQ(volume_control("+"), 0);
  EXPECT_EQ(g_userVolume, 15);
  EXPECT_EQ(volume_get_vol(3), 0);
}

// The DVB core's own table (whose user slots nobody filled) stands for a box without the
// users module: the settings store keeps the volume and the mute flag across a restart.
TEST_F(VolumeTest, WhileTheUserSlotsAreAbsentTheStoreKeepsVolumeAndMuteAcrossARestart) {
  SdkModule record{};
  record.table = const_cast<void **>(DvbCoreInterface);
  ASSERT_EQ(sdk_registerModule("dvbcore", &record), 1);
  up();
  EXPECT_EQ(volume_set_vol(0, 40), 0);
  EXPECT_EQ(volume_control("MUTE"), 0);
  EXPECT_EQ(stored("Volume"), 40);
  EXPECT_EQ(stored("Mute"), 1);
  // The middleware stops and starts again: the store is written and loaded afresh.
  Volume_stop();
  Volume_finalize();
  ADStorage_finalize();
  ASSERT_EQ(ADStorage_initialize(), 1);
  g_av.clear();
  up();
  EXPECT_EQ(g_av, std::vector<std::string>{"ioctl 7 42 1"}) << "the box comes up muted";
  EXPECT_EQ(volume_get_mute(), 1);
  EXPECT_EQ(volume_get_vol(0), 40);
  g_av.clear();
  EXPECT_EQ(volume_control("+"), 0);
  EXPECT_TRUE(sent("ioctl 7 44 45")) << "from the stored 40, not from 0";
  EXPECT_EQ(stored("Volume"), 45);
  EXPECT_EQ(volume_get_mute(), 0) << "the change unmuted";
  // Once the users module fills the slots, the user settings are used.
  ASSERT_EQ(dvbcore_setLateSlot(74, &getVolume), 1);
  ASSERT_EQ(dvbcore_setLateSlot(75, &setVolume), 1);
  g_userVolume = 80;
  EXPECT_EQ(volume_get_vol(0), 80);
  volume_set_vol(0, 81);
  EXPECT_EQ(g_userVolume, 81);
  EXPECT_EQ(stored("Volume"), 45);
  dvbcore_setLateSlot(74, nullptr);
  dvbcore_setLateSlot(75, nullptr);
}

// The real AV manager over the recording porting layer with a DVB service open on its main
// window: a set volume reaches the audio output's volume operation (op 2).
TEST(VolumeOnTheAvManager, SetVolumeLowersTheDecodersVoice) {
  avmtest::installRecordingPorting();
  avmtest::Recorder &r = avmtest::recorder();
  r.take();
  r.answers.clear();
  ASSERT_EQ(McTransport_initialize(), 0);
  ASSERT_EQ(sdk_modBridge_initialize(), 1);
  ASSERT_EQ(AVManager_initialize(), 1);
  avmgr_setCaTable(avmtest::recordingCaTable());
  avmgr_setDvbcoreTable(avmtest::recordingDvbcoreTable());
  ServicePlay s;
  std::memset(&s, 0, sizeof s);
  s.transportType = 1;
  s.frequency = 4740000;
  s.serviceId = 7;
  s.serviceType = 1;
  s.audioPid = 0x101;
  s.videoPid = s.pcrPid = 0x100;
  s.audioType = 3;
  s.videoType = 2;
  ASSERT_EQ(AVManager_dvbServiceOpen(1, &s), 0);
  ASSERT_EQ(Volume_initialize(), 1);
  ASSERT_EQ(Volume_start(), 1);
  r.take();
  EXPECT_EQ(volume_set_vol(VOLUME_TYPE_USER, 20), 0);
  EXPECT_TRUE(r.has("aout_ioctl 2 20")) << ::testing::PrintToString(r.snapshot());
  EXPECT_EQ(volume_get_vol(VOLUME_TYPE_DEVICE), 20);
  r.take();
  EXPECT_EQ(volume_control("mute"), 0);
  EXPECT_TRUE(r.has("adec_ioctl 9 1")) << ::testing::PrintToString(r.snapshot());
  Volume_finalize();
  AVManager_finalize();
  McTransport_finalize();
  sdk_modBridge_finalize();
  tavrix_porting_resetOps();
}

}  // namespace
