// Applying the stored settings at start, traced through recording "avmgr", "volume" and
// "Dazuvuriv" tables and the porting graphics call; the volume and mute across restarts of the
// store in one process (the simulator keeps them) and in a new one (the store keeps them).
#include "settings_test_env.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

using namespace settingstest;

// One recorded call into a fake table. The comparison covers all three fields, so a trace can be
// matched whole with == or searched for one entry with std::find.
struct Call {
  std::string what;  // "ioctl", "window", "display", "volume", "zone", "alpha"
  int code;
  int value;
  bool operator==(const Call &o) const { return what == o.what && code == o.code && value == o.value; }
};
// Lets a failed expectation print a trace as readable calls such as display(9, 2).
std::ostream &operator<<(std::ostream &out, const Call &c) { return out << c.what << "(" << c.code << ", " << c.value << ")"; }

// Guards g_calls: record, calls and SetUp take it before they touch the vector.
std::mutex g_callLock;
std::vector<Call> g_calls;
void record(const char *what, int code, int value) {
  std::lock_guard<std::mutex> guard(g_callLock);
  g_calls.push_back({what, code, value});
}

// The handle and the sample below are made-up addresses that are compared but not dereferenced. A
// caller gets the sample only by passing this handle back with type 5; anything else yields null.
void *avGetHandle(int, int) { return reinterpret_cast<void *>(0x1000); }
void *avGetSample(void *handle, int type, int) {
  return handle == reinterpret_cast<void *>(0x1000) && type == 5 ? reinterpret_cast<void *>(0x2000) : nullptr;
}
int avIoctl(void *sample, int code, uintptr_t value) {
  // Fails the test if the sample did not come from avGetSample. The window and display fakes
  // ignore that argument.
  EXPECT_EQ(sample, reinterpret_cast<void *>(0x2000));
  record("ioctl", code, static_cast<int>(value));
  return 0;
}
int avWindow(void *, int code, uintptr_t value) {
  record("window", code, static_cast<int>(value));
  return 0;
}
int avDisplay(void *, int code, uintptr_t value) {
  record("display", code, static_cast<int>(value));
  return 0;
}
int volumeSet(int kind, int value) {
  record("volume", kind, value);
  return 0;
}
// Calls back into the store while StorageManager_reset is still running. A reset that held a
// non-recursive lock also needed by StorageManager_setValue2 would hang here.
int zoneSet(int zone) {
  record("zone", 0, zone);
  // The time module stores the zone back from inside the reset, under its lock.
  StorageManager_setValue2("JsTimeZone", STORAGE_TYPE_INT, zone);
  return zone;
}
int graphicsIoctl(int op, void *argument) {
  // Copies the number out during the call, so the trace doesn't depend on the caller's variable
  // afterwards. A null argument is recorded as -1.
  record("alpha", op, argument ? *static_cast<int *>(argument) : -1);
  return 0;
}

// The position in the array is what selects a function: slots 0 and 1 give the handle and the
// sample, 6, 7 and 8 the three recorded calls. Moving an entry changes which function a caller
// reaches.
void *g_avTable[11] = {reinterpret_cast<void *>(&avGetHandle), reinterpret_cast<void *>(&avGetSample), nullptr,
                       nullptr, nullptr, nullptr, reinterpret_cast<void *>(&avIoctl), reinterpret_cast<void *>(&avWindow),
                       reinterpret_cast<void *>(&avDisplay), nullptr, nullptr};
void *g_volumeTable[4] = {nullptr, reinterpret_cast<void *>(&volumeSet), nullptr, nullptr};
// The eight slots without an initialiser are null.
void *g_zoneTable[10] = {nullptr, reinterpret_cast<void *>(&zoneSet)};

class Apply : public SettingsTest {
 protected:
  // The bridge has to be up before a test calls registerTables. The trace is a global shared by
  // the tests, so it is emptied here to keep out calls from an earlier one.
  void SetUp() override {
    SettingsTest::SetUp();
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    TAVRIX_PORTING_SET(graphics_ioctl, &graphicsIoctl);
    std::lock_guard<std::mutex> guard(g_callLock);
    g_calls.clear();
  }
  // Undoes SetUp in reverse: the base fixture first, then the bridge.
  void TearDown() override {
    SettingsTest::TearDown();
    sdk_modBridge_finalize();
  }
  // Without withAv the "avmgr" name stays unregistered, which is how a test gets a box lacking
  // that module. A failed assertion leaves only this helper, not the calling test.
  static void registerTables(bool withAv) {
    if (withAv) {
      SdkModule av{nullptr, nullptr, nullptr, nullptr, g_avTable};
      ASSERT_EQ(sdk_registerModule("avmgr", &av), 1);
    }
    SdkModule volume{nullptr, nullptr, nullptr, nullptr, g_volumeTable};
    SdkModule zone{nullptr, nullptr, nullptr, nullptr, g_zoneTable};
    ASSERT_EQ(sdk_registerModule("volume", &volume), 1);
    ASSERT_EQ(sdk_registerModule("Dazuvuriv", &zone), 1);
  }
  // Returns what was recorded since the previous call and empties the trace. Copy and clear happen
  // under one lock, so a call recorded in between cannot be lost.
  static std::vector<Call> calls() {
    std::lock_guard<std::mutex> guard(g_callLock);
    std::vector<Call> out = g_calls;
    g_calls.clear();
    return out;
  }
  // A string travels through the integer parameter as its address.
  static void setText(const char *name, const char *text) {
    ASSERT_EQ(StorageManager_setValue2(name, STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(text)), 1);
  }
  // Copies the ids, so a result kept by a test is unaffected by a later reset.
  static std::vector<int> bouquets() {
    const ApplicationSetConfig *a = Configure_getData()->applicationSet;
    return std::vector<int>(a->zoneBouquets, a->zoneBouquets + a->zoneBouquetCount);
  }
};

TEST_F(Apply, TheWholeTraceWithTheDefaults) {
  registerTables(true);
  start();
  setText("AOutputPort", "SPDIF|HDMI");
  setText("VOutputPort", "ypbpr");
  ASSERT_EQ(StorageManager_reset(), 1);
  // The match is exact in order, number and values. The trace isn't emptied after start(), so
  // start() and the two setText calls must record nothing themselves. The port texts show up as
  // 0x0C in ioctl 41 and 8 in display 1.
  const std::vector<Call> expected = {
      {"zone", 0, 28800},        {"alpha", 3, 100},       {"volume", 3, 25},      {"ioctl", 43, 0},
      {"window", 3, 0},          {"display", 6, 50},      {"display", 4, 50},     {"display", 5, 50},
      {"display", 9, 2},         {"ioctl", 35, 0},        {"ioctl", 41, 0x0C},    {"display", 1, 8},
      {"display", 3, 3},         {"display", 4, 50},      {"display", 7, 50},
  };
  EXPECT_EQ(calls(), expected);
}

TEST_F(Apply, InitSetModeOperatorAndAbsentTables) {
  struct Case {
    const char *ini;
    int operatorId;
    bool withAv;
    bool hdResolution, videoMode;
  } cases[] = {
      {"init-set-mode = no\n", 16, true, false, false},
      {"", 3, true, true, false},
      {"", 16, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.ini << c.operatorId << c.withAv);
    configure(c.ini);
    Configure_getData()->system->operatorId = c.operatorId;
    // Restarting the bridge drops the previous round's tables; otherwise the last case would still
    // find "avmgr".
    sdk_modBridge_finalize();
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    registerTables(c.withAv);
    start();
    ASSERT_EQ(StorageManager_reset(), 1);
    const std::vector<Call> trace = calls();
    auto has = [&trace](const Call &call) { return std::find(trace.begin(), trace.end(), call) != trace.end(); };
    EXPECT_EQ(has({"display", 9, 2}), c.hdResolution);
    EXPECT_EQ(has({"display", 3, 3}), c.videoMode);
    EXPECT_TRUE(has({"zone", 0, 28800}));
    EXPECT_TRUE(has({"alpha", 3, 100}));
    EXPECT_TRUE(has({"volume", 3, 25}));
    if (!c.withAv) {
      EXPECT_EQ(trace.size(), 3u) << "without \"avmgr\" only the time zone, opacity and volume";
      EXPECT_TRUE(logged("no \"avmgr\""));
    }
    stop();
  }
}

TEST_F(Apply, OutputPortWords) {
  registerTables(true);
  start();
  struct Case {
    const char *audio;  // null: absent
    // The words combine as bits: SPDIF is 0x04 and HDMI 0x08, giving 0x0C together, and MUTI adds
    // 0x02 to the 0x11 of STERO and I2S. Case is ignored. An unknown word after a known one adds
    // nothing, but an unknown first word or an empty text gives 0xFF.
    int mask;
  } audio[] = {{"SPDIF|HDMI", 0x0C}, {"spdif|foo", 0x04}, {"foo|SPDIF", 0xFF}, {"", 0xFF},
               {"STERO|I2S|SPEAKER", 0x11} /* cut at 16: "SPEAKE" */, {"MUTI|SPEAKER", 0x22}, {"STERO|MUTI|I2S|SPEAKER", 0x13} /* cut at 16: "S" */, {"HDMI|ALL", 0xFF}, {"0123456789ABCDEF|HDMI", 0xFF}};
  for (const Case &c : audio) {
    SCOPED_TRACE(c.audio);
    setText("AOutputPort", c.audio);
    ASSERT_EQ(StorageManager_reset(), 1);
    const std::vector<Call> trace = calls();
    EXPECT_NE(std::find(trace.begin(), trace.end(), Call{"ioctl", 41, c.mask}), trace.end());
  }
  struct Video {
    const char *word;
    int code;
  } video[] = {{"ypbpr", 8}, {"CVBS+RGB", 512}, {"Component", 0}, {"cvbs+y/c", 256}, {"HDMI", 16}};
  for (const Video &v : video) {
    SCOPED_TRACE(v.word);
    setText("VOutputPort", v.word);
    ASSERT_EQ(StorageManager_reset(), 1);
    const std::vector<Call> trace = calls();
    EXPECT_NE(std::find(trace.begin(), trace.end(), Call{"display", 1, v.code}), trace.end());
  }
}

TEST_F(Apply, BouquetsBootChannelsAndTheServerPath) {
  registerTables(true);
  start();
  // Comma, semicolon and space all separate ids. The 5 after 70000 is not reached.
  setText("bq", "1,2;3 70000,5");
  ASSERT_EQ(StorageManager_reset(), 1);
  EXPECT_EQ(bouquets(), (std::vector<int>{1, 2, 3})) << "70000 ends the list";

  std::string many;
  // The text has 512 characters, two for each id, so a read of 511 loses only the final comma and
  // still sees all 256 ids.
  for (int i = 0; i < 256; ++i) many += std::to_string(i % 10) + ",";  // 256 ids in the 511 characters read
  setText("bq", many.c_str());
  ASSERT_EQ(StorageManager_reset(), 1);
  const std::vector<int> kept = bouquets();
  ASSERT_EQ(kept.size(), 255u) << "a list of 256 stops at 255 instead of wrapping the 8-bit count";
  // The last id kept is the one at index 254, a 4; the dropped one at index 255 would be a 5.
  EXPECT_EQ(kept.back(), 254 % 10);

  // Separators alone hold no id, so the 255 ids of the previous step must be gone as well.
  setText("bq", ";; ,");
  ASSERT_EQ(StorageManager_reset(), 1);
  EXPECT_TRUE(bouquets().empty());
  EXPECT_TRUE(logged("[StorageManager]StorageManager_reset ptr is NULL"));

  // The 9 lies behind the negative value, so it isn't read.
  setText("bq", "x7,-1,9");
  ASSERT_EQ(StorageManager_reset(), 1);
  EXPECT_EQ(bouquets(), (std::vector<int>{0})) << "no digits read as 0; a negative value ends the list";

  // Boot channels go to the configuration only with all four fields set.
  const ApplicationSetConfig *a = Configure_getData()->applicationSet;
  // Remembered before the reset to compare afterwards. The checks below read through the same
  // pointer, so the reset must update this structure in place.
  const uint32_t configured = a->bootChannel.frequency;
  for (const char *name : {"setBootChannelFrequence", "setBootChannelSymbolrate", "setBootChannelModulation"})
    ASSERT_EQ(StorageManager_setValue2(name, STORAGE_TYPE_INT, 7), 1);
  // The single 0 is in the service id, so the three 7s set before it must not reach the
  // configuration either.
  ASSERT_EQ(StorageManager_setValue2("setBootChannelServiceId", STORAGE_TYPE_INT, 0), 1);
  for (const char *name : {"setBackBootChannel_frequency", "setBackBootChannel_symbolrate",
                           "setBackBootChannel_modulation", "setBackBootChannel_serviceid"})
    ASSERT_EQ(StorageManager_setValue2(name, STORAGE_TYPE_INT, 9), 1);
  // 0x102 is 258; cut to 8 bits it leaves 2.
  ASSERT_EQ(StorageManager_setValue2("bootSwitch", STORAGE_TYPE_INT, 0x102), 1);
  setText("httpServerPath", "http://server/boot.htm");
  ASSERT_EQ(StorageManager_reset(), 1);
  EXPECT_EQ(a->bootChannel.frequency, configured) << "a boot channel with a 0 field is not sent";
  EXPECT_EQ(a->backBootChannel.frequency, 9u);
  EXPECT_EQ(a->backBootChannel.serviceId, 9u);
  EXPECT_EQ(a->bootSwitch, 2) << "the low 8 bits";
  EXPECT_STREQ(a->httpServerPath, "http://server/boot.htm");
}

// "Volume" 30 and "Mute" 1 read back after a restart of the store in the same process (the
// simulator keeps them) and in a new process (the store keeps them and applies the volume).
TEST_F(Apply, VolumeAndMuteBothWays) {
  useSimulator();
  registerTables(false);
  start();
  ASSERT_EQ(StorageManager_setValue2("Volume", STORAGE_TYPE_INT, 30), 1);
  ASSERT_EQ(StorageManager_setValue2("Mute", STORAGE_TYPE_INT, 1), 1);
  restart();
  EXPECT_EQ(getInt("Volume"), 30);
  EXPECT_EQ(getInt("Mute"), 1);
  stop();

  // Has to come between stop and start: with the simulator's copy gone, the 30 and the 1 can only
  // come from the store.
  WbxSystemPorting_forgetSound();  // what a new process starts with
  start();
  EXPECT_EQ(getInt("Volume"), 30) << "from the store";
  EXPECT_EQ(getInt("Mute"), 1);
  // Discards the calls made so far, so the volume call found below belongs to the reset.
  calls();
  ASSERT_EQ(StorageManager_reset(), 1);
  const std::vector<Call> trace = calls();
  EXPECT_NE(std::find(trace.begin(), trace.end(), Call{"volume", 3, 30}), trace.end()) << "applied at start";
  stop();

  configure("no-use-system-volume = YES\n");
  // The system's 80 differs from the stored 30, so the value read back shows which source won. The
  // length 3 counts the terminating zero.
  ASSERT_EQ(tavrix_porting_system_set_info(210, "80", 3), 0);
  start();
  EXPECT_EQ(getInt("Volume"), 30) << "the store's volume, whatever the system says";
}

}  // namespace
