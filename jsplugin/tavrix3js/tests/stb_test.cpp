// The STB class from a box-side page: identity values, the power times against the box
// clock, the front panel's texts and lights as the simulator's panel keeps them, the flash
// rules and the power-time file.
#include "hardware_env.h"

#include "sdk_file.h"
#include "volume.h"

#include <cstdio>
#include <vector>

namespace {

using t3test::BoxClock;
using t3test::HardwarePage;

// 2026-06-01 12:00:00 UTC; the clock's zone is 0.
constexpr int64_t kNoon = 1780315200;

class Stb : public HardwarePage {
 protected:
  void SetUp() override {
    HardwarePage::SetUp();
    BoxClock::seconds = kNoon;
  }
};

TEST_F(Stb, TwoObjectsShareOneRecord) {
  EXPECT_EQ(run("var a = hardware.STB, b = hardware.STB; a === b"), "false");
  EXPECT_EQ(run("a.autoTurnOnTime = '20260601130000'; b.autoTurnOnTime"), "20260601130000");
  EXPECT_EQ(run("hardware.STB.autoTurnOffTime"), "");
}

TEST_F(Stb, IdentityValuesComeFromThePlatform) {
  describe("system.info.10 = Maker\nsystem.info.37 = H1\nsystem.info.22 = S2\nsystem.info.46 = M-46\n"
           "system.stbid = SN-0042\nsystem.frontpanel.module = FP-TEST\n",
           "set-system-info = y\nsystem-info-stb-model =\n");
  EXPECT_EQ(run("var s = hardware.STB; [s.provider, s.model, s.serialNumber, s.serial, s.fpModule, s.powerState,"
                " s.hVersion, s.sVersion, s.reflash()].join('|')"),
            "Maker|M-46|SN-0042|SN-0042|FP-TEST|stb_powerState|H1|S2|reflash");
  describe("", "set-system-info = y\nsystem-info-stb-model = Named\n");
  EXPECT_EQ(run("hardware.STB.model + '|' + hardware.STB.fpModule"), "Named|WBX-FP1");
}

// Each write is handled; a failure leaves the stored text and logs which field failed.
TEST_F(Stb, PowerTimesAreCheckedFieldByField) {
  struct Case {
    const char *value;  // a page expression
    const char *stored;
    const char *log;  // nullptr: accepted
    int32_t delay;
  } cases[] = {
      {"'20260601130000'", "20260601130000", nullptr, 3600},
      {"'20261301000000'", "20260601130000", "autoTurnOnTime month seting failed", 0},
      {"'20260632000000'", "20260601130000", "autoTurnOnTime data seting failed", 0},
      {"'20260601250000'", "20260601130000", "autoTurnOnTime hour seting failed", 0},
      {"'20260601126000'", "20260601130000", "autoTurnOnTime min seting failed", 0},
      {"'20260601120060'", "20260601130000", "autoTurnOnTime sec seting failed", 0},
      {"'2026'", "20260601130000", "autoTurnOnTime month seting failed", 0},
      {"5", "20260601130000", "autoTurnOnTime seting failed", 0},
      {"''", "20260601130000", "autoTurnOnTime seting failed", 0},
      {"'20260601240000'", "20260601240000", nullptr, 12 * 3600},  // hour 24 is accepted
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    const size_t before = c.log ? logged(c.log) : 0;
    EXPECT_EQ(run(std::string("hardware.STB.autoTurnOnTime = ") + c.value + "; hardware.STB.autoTurnOnTime"), c.stored);
    if (c.log) {
      EXPECT_EQ(logged(c.log), before + 1) << log();
    } else {
      EXPECT_EQ(panel().powerOnDelay, c.delay);
    }
  }
  BoxClock::seconds = 0;
  EXPECT_EQ(run("hardware.STB.autoTurnOffTime = '20260601130000'; hardware.STB.autoTurnOffTime"), "");
  EXPECT_EQ(logged("autoTurnOffTime seting failed"), 1u) << "no clock";
}

// A past power-off time is dropped; the same power-on time goes to the panel as a negative
// delay and is stored.
TEST_F(Stb, APastPowerOffTimeIsDroppedAndAPastPowerOnTimeKept) {
  EXPECT_EQ(run("hardware.STB.autoTurnOffTime = '20260601110000'; hardware.STB.autoTurnOffTime"), "");
  EXPECT_EQ(panel().powerOffSet, 0);
  EXPECT_EQ(run("hardware.STB.autoTurnOnTime = '20260601110000'; hardware.STB.autoTurnOnTime"), "20260601110000");
  EXPECT_EQ(panel().powerOnDelay, -3600);
  EXPECT_EQ(run("hardware.STB.autoTurnOffTime = '20260602120000'; hardware.STB.autoTurnOffTime"), "20260602120000");
  EXPECT_EQ(panel().powerOffDelay, 86400);
  EXPECT_EQ(logged("[PLATFORM][porting][front_panel] power-off delay 86400 s"), 1u) << log();
}

// ---- The front panel ----

int32_t g_channels = 0;
uintptr_t channelProperty(uintptr_t, uintptr_t id, uintptr_t out, uintptr_t, uintptr_t, uintptr_t) {
  if (id == 19 && out) *reinterpret_cast<intptr_t *>(out) = g_channels;
  return 0;
}

int g_volume = 0;
int volumeOf(int) { return g_volume; }

TEST_F(Stb, ChannelNumbersArePaddedToFourPlaces) {
  dvbcore_registerInterface();
  ASSERT_EQ(dvbcore_setLateSlot(73, channelProperty), 1);
  struct Case {
    int channels;
    const char *call;
    const char *shown;
  } cases[] = {
      {7, "frontPanel(3, 'C')", "C007"},
      {123, "frontPanel(3, 'C')", "C123"},
      {45, "frontPanel(3)", "0045"},
      {5, "frontPanel(3, 'CH-12')", "CH-5"},
      {5, "frontPanel(3, new Array(5001).join('x'))", "xxx5"},
      {1234, "frontPanel(3, 'C')", "C1234"},
  };
  for (const Case &c : cases) {
    g_channels = c.channels;
    EXPECT_EQ(run(std::string("String(hardware.STB.") + c.call + ")"), "null") << c.call;
    EXPECT_STREQ(panel().text, c.shown) << c.call;
  }
  WbxFrontPanel_reset();
  g_channels = 0;
  run("hardware.STB.frontPanel(3, 'C')");
  EXPECT_STREQ(panel().text, "");
  EXPECT_EQ(logged("[HARDWARE_STB_METHOD_frontPanel], have no channels!"), 1u);
}

TEST_F(Stb, TextsVolumeAndClockReachThePanel) {
  static void *volume[4] = {};
  volume[2] = reinterpret_cast<void *>(&volumeOf);
  SdkModule module{};
  module.table = volume;
  ASSERT_EQ(sdk_registerModule("volume", &module), 1);
  const std::vector<std::pair<int, const char *>> levels = {{7, "07db"}, {12, "12db"}, {0, "00db"}};
  for (const auto &[level, shown] : levels) {
    g_volume = level;
    run("hardware.STB.frontPanel(0, '0')");
    EXPECT_STREQ(panel().text, shown);
  }
  run("hardware.STB.frontPanel(0, '1')");
  EXPECT_STREQ(panel().text, "00db") << "only \"0\" shows the volume";
  run("hardware.STB.frontPanel(2, 'HELLO')");
  EXPECT_STREQ(panel().text, "HELLO");
  BoxClock::seconds = kNoon + 3 * 3600 + 4 * 60 + 5;
  run("hardware.STB.frontPanel(1, 'T')");
  EXPECT_STREQ(panel().clock, "T,20260601,150405");
  run("hardware.STB.frontPanel(1)");
  EXPECT_STREQ(panel().clock, ",20260601,150405");
  run("hardware.STB.frontPanel(1, new Array(5001).join('y'))");
  EXPECT_EQ(std::string(panel().clock), std::string(63, 'y')) << "the clock text is cut at 63 characters";
  EXPECT_EQ(run("String(hardware.STB.frontPanel(9, 'x')) + String(hardware.STB.frontPanel())"), "undefinedundefined");
  EXPECT_EQ(logged("HARDWARE_STB_METHOD_frontPanel ? Unknown type 9"), 1u);
  EXPECT_EQ(logged("[PLATFORM][porting][front_panel] text \"HELLO\""), 1u) << log();
}

// The lights of temperature, weekday and weather, with their indicators and the style's flash.
TEST_F(Stb, TemperatureWeekdayAndWeatherLights) {
  run("hardware.STB.frontPanel(4, '-5', 0, 255, 9)");
  WbxFrontPanelState s = panel();
  EXPECT_STREQ(s.text, "-5C");
  EXPECT_EQ(s.lightsSet, 2);
  for (int indicator : {55, 30}) {
    const FrontPanelLight &l = s.lights[indicator];
    EXPECT_EQ(l.indicator, indicator);
    EXPECT_EQ(l.brightness, 9);
    EXPECT_EQ(l.color, 255);
    EXPECT_EQ(l.duration, -1);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.onTime, 500);
  }
  WbxFrontPanel_reset();
  run("hardware.STB.frontPanel(5, 'WED', 1); hardware.STB.frontPanel(6, 'rain', 2); hardware.STB.frontPanel(6, 'snow')");
  s = panel();
  EXPECT_EQ(s.lightsSet, 3);
  EXPECT_EQ(s.lights[34].indicator, 34);
  EXPECT_EQ(s.lights[37].indicator, 37);
  EXPECT_EQ(s.lights[37].duration, 1);
  EXPECT_EQ(s.lights[33].duration, 3600);
  EXPECT_EQ(s.lights[33].status, 2);
}

TEST_F(Stb, FlashRulesFillTheFirstFreeRuleAndStyleFourUsesThem) {
  tavrix3js::StbRecord &record = tavrix3js::hardwareBlock().stb;
  run("hardware.STB.setIndicatorFlashRules(46, 5)");
  EXPECT_EQ(record.rules[0].indicator, 45);
  EXPECT_EQ(record.rules[0].onTime, 100);
  EXPECT_EQ(record.rules[0].offTime, 100);
  EXPECT_EQ(record.rules[0].duration, 20);
  EXPECT_EQ(record.rules[1].indicator, 0) << "indicator 46 gets no rule of its own";
  run("hardware.STB.setIndicatorFlashRules(46, 50, 9000)");
  EXPECT_EQ(record.rules[0].onTime, 250) << "a frequency outside 1..20 is 2";
  EXPECT_EQ(record.rules[0].duration, 20) << "a duration above 3600 is 20";
  EXPECT_EQ(record.rules[1].indicator, 0);
  run("hardware.STB.setIndicatorFlashRules(36, 10, 0)");
  EXPECT_EQ(record.rules[1].indicator, 34);
  EXPECT_EQ(record.rules[1].onTime, 50);
  for (const char *bad : {"46", "46, '5'", "35, 5", "46, 5, 1, 1"})
    run(std::string("hardware.STB.setIndicatorFlashRules(") + bad + ")");
  EXPECT_EQ(record.rules[2].indicator, 0) << "nothing stored";
  EXPECT_EQ(logged("[HARDWARE_STB_METHOD_setIndicatorFlashRules] set light date failed!!!"), 3u);

  // Style 4: code 46 lights 45 by its rule, then 46, which has none and keeps 45's values.
  run("hardware.STB.statusLight(46, 4, 0xFF0000, 50)");
  WbxFrontPanelState s = panel();
  EXPECT_EQ(s.lightsSet, 2);
  EXPECT_EQ(s.lights[45].onTime, 250);
  EXPECT_EQ(s.lights[46].onTime, 250);
  EXPECT_EQ(s.lights[46].duration, 20);
  EXPECT_EQ(s.lights[46].status, 2);
  // The weekday light of style 4 takes indicator 34's rule; a rule of duration 0 turns it off.
  run("hardware.STB.frontPanel(5, 'x', 4)");
  EXPECT_EQ(panel().lights[34].onTime, 50);
  EXPECT_EQ(panel().lights[34].status, 0);
}

TEST_F(Stb, StatusLightsMapCodesToIndicators) {
  run("hardware.STB.statusLight(34, 0, 0xFF0000, 50)");
  WbxFrontPanelState s = panel();
  EXPECT_EQ(s.lightsSet, 1);
  EXPECT_EQ(s.lights[47].color, 0xFF0000);
  EXPECT_EQ(s.lights[47].brightness, 50);
  EXPECT_EQ(s.lights[47].onTime, 500);
  EXPECT_EQ(logged("[PLATFORM][porting][front_panel] light indicator=47 brightness=50 duration=-1 color=0xFF0000"), 1u)
      << log();
  WbxFrontPanel_reset();
  run("hardware.STB.statusLight(36, 0, 0, 0)");
  EXPECT_EQ(panel().lightsSet, 1) << "code 36 sends a light with indicator 0";
  EXPECT_EQ(panel().lights[0].onTime, 500);
  run("hardware.STB.statusLight(46, 5)");
  EXPECT_EQ(panel().lightsSet, 3);
  EXPECT_EQ(panel().lights[45].status, 0);
  EXPECT_EQ(panel().lights[46].status, 0);
}

// Every save replaces the file: a 32-bit little-endian length and the bytes of the power-off
// text, then of the power-on text.
TEST_F(Stb, SaveReplacesThePowerTimeFileEveryTime) {
  char path[SDK_FILE_PATH_MAX * 2] = {};
  ASSERT_EQ(sdk_file_host_path("hardware_autotime_special.dat", SDK_FILE_AREA_AUX, path, sizeof path), 1);
  std::filesystem::remove(path);
  const auto decode = [&] {
    const std::string command = std::string(TAVRIX3JS_PYTHON) +
                                " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); out=[]; i=0\n"
                                "while i < len(d):\n n=struct.unpack('<I', d[i:i+4])[0]; out.append(d[i+4:i+4+n].decode()); "
                                "i += 4 + n\nprint('|'.join(out))\" " +
                                path;
    FILE *pipe = popen(command.c_str(), "r");
    char line[256] = {};
    if (pipe && !std::fgets(line, sizeof line, pipe)) line[0] = '\0';
    if (pipe) pclose(pipe);
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  run("hardware.STB.autoTurnOnTime = '20260601130000'; hardware.STB.save()");
  EXPECT_EQ(decode(), "|20260601130000");
  run("hardware.STB.autoTurnOffTime = '20260601140000'; hardware.STB.autoTurnOnTime = '20260602130000';"
      " hardware.STB.save()");
  EXPECT_EQ(decode(), "20260601140000|20260602130000") << "the second save replaced the first";
  std::filesystem::remove(path);
}

}  // namespace
