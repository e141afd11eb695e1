// The prompt manager over the simulator's APP file system, the test clock and a box clock
// table, with the DVB core's recording "control" table receiving its page events: schedules
// reached on the ticks, texts read back from the files, withdrawals, service changes and the
// files that do not add up.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app_prompt.h"
#include "dvb_flash_env.h"
#include "dvbc_shell_env.h"
#include "dvbcore_interface.h"
#include "sdk_ffs.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"

extern "C" int dvbcore_lookupInterfaces(void);
extern "C" void dvbcore_forgetInterfaces(void);

namespace {

using Bytes = std::vector<uint8_t>;

// 2027-01-01 00:00:00 UTC.
constexpr int64_t kStart = 1798761600;

// The box clock: local seconds (0: no time known yet) running on with the test clock.
struct Clock {
  static inline std::atomic<int64_t> base{0};
  static inline std::atomic<int> zone{0};
  static int timeZone() { return zone.load(); }
  static int64_t wall(void *) { return base.load(); }
  static int localTime(void *record, void *) {
    if (record) static_cast<SdkTimeOfDay *>(record)->seconds = base.load() + sdk_testClock_offset() / 1000;
    return base.load() ? 0 : 1;
  }
  static inline void *table[10] = {};
  static void install() {
    table[0] = reinterpret_cast<void *>(&timeZone);
    table[2] = reinterpret_cast<void *>(&wall);
    table[3] = reinterpret_cast<void *>(&localTime);
    SdkModule clock{};
    clock.table = table;
    sdk_registerModule("Dazuvuriv", &clock);
  }
};

void put16(Bytes &b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// A prompt file: the length field first.
Bytes file(uint8_t type, const Bytes &body) {
  Bytes out;
  uint32_t n = uint32_t(body.size() + 5);
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n >> s));
  out.push_back(type);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct Shown {
  uint16_t index;
  std::string text;
};
struct Change {
  int64_t utc;
  uint16_t index;
};

// One prompt id of a dynamic file: its texts and its schedule.
void dynamicId(Bytes &b, uint16_t id, const std::vector<Shown> &texts, const std::vector<Change> &times) {
  put16(b, id);
  put16(b, uint16_t(texts.size()));
  for (const Shown &t : texts) {
    put16(b, t.index);
    put16(b, uint16_t(t.text.size()));
    b.insert(b.end(), t.text.begin(), t.text.end());
  }
  put16(b, uint16_t(times.size()));
  for (const Change &c : times) {
    int64_t day = c.utc / 86400, second = c.utc % 86400;
    put16(b, uint16_t(40587 + day));
    b.push_back(bcd(int(second / 3600)));
    b.push_back(bcd(int(second / 60 % 60)));
    b.push_back(bcd(int(second % 60)));
    put16(b, c.index);
  }
}

Bytes dynamicFile(uint16_t tsid, uint16_t sid, uint16_t id, const std::vector<Shown> &texts,
                  const std::vector<Change> &times) {
  Bytes b;
  put16(b, tsid);
  put16(b, sid);
  put16(b, 1);
  dynamicId(b, id, texts, times);
  return file(1, b);
}

// A default file of one prompt id whose contents name their services.
Bytes defaultFile(uint16_t id, const std::vector<std::pair<std::string, std::vector<std::pair<uint16_t, uint16_t>>>> &contents) {
  Bytes b;
  put16(b, 1);
  put16(b, id);
  put16(b, uint16_t(contents.size()));
  for (const auto &[text, services] : contents) {
    put16(b, uint16_t(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    put16(b, uint16_t(services.size()));
    for (auto [tsid, sid] : services) {
      put16(b, tsid);
      put16(b, sid);
    }
  }
  return file(0, b);
}

class AppPromptTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    sdk_testClock_hold(1);
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
    sdk_modBridge_initialize();
    Clock::base = kStart;
    Clock::zone = 0;
    Clock::install();
    dvbtest::ControlDouble::install();
    dvbcore_forgetInterfaces();
    dvbcore_lookupInterfaces();
    dvbtest::Recorder::clear();
    manager = AppPromptManager_new(nullptr);
    ASSERT_NE(manager, nullptr);
    sdk_ffs_app_dir_create_path("SLD_4/app");
  }
  void TearDown() override {
    AppPromptManager_delete(manager);
    dvbcore_forgetInterfaces();
    sdk_unregisterModule("Dazuvuriv");
    sdk_unregisterModule("control");
    sdk_modBridge_finalize();
    dvbtest::SimulatedFlash::stop();
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    DvbTest::TearDown();
  }
  // Saves the file where the unpacker puts it and hands it over.
  int add(const std::string &name, const Bytes &bytes) {
    const std::string path = "SLD_4/app/" + name;
    int handle = sdk_ffs_app_open(path.c_str(), "w");
    EXPECT_GT(handle, 0) << path;
    sdk_ffs_app_write(handle, bytes.data(), int(bytes.size()));
    sdk_ffs_app_close(handle);
    return AppPromptManager_addPrompt(manager, bytes.data(), int(bytes.size()), nullptr, path.c_str());
  }
  void tune(uint16_t tsid, uint16_t sid) {
    const uint16_t ids[3] = {8, tsid, sid};
    AppPromptManager_serviceChanged(manager, ids);
  }
  void tick(int64_t ms) {
    sdk_testClock_advance(ms);
    AppPromptManager_onTimer(manager, 0, 0, 0);
  }
  std::string text(uint16_t tsid, uint16_t sid, uint16_t id, int isDefault, int size = 64) {
    std::string out(size_t(size), '\0');
    int n = AppPromptManager_getCurrentIdContent(manager, tsid, sid, id, out.data(), size, isDefault, 1);
    out.resize(size_t(n));
    return out;
  }
  std::vector<uint16_t> changed(uint16_t tsid, uint16_t sid) {
    uint16_t ids[8];
    int n = AppPromptManager_getCurrentIds(manager, tsid, sid, ids, 8);
    return std::vector<uint16_t>(ids, ids + n);
  }
  static std::vector<std::vector<uintptr_t>> events() {
    std::vector<std::vector<uintptr_t>> out;
    for (const auto &c : dvbtest::Recorder::named("control.post"))
      if (c.args.size() == 3 && c.args[1] == APP_PROMPT_CHANGED_EVENT) out.push_back(c.args);
    return out;
  }
  AppPromptManager *manager = nullptr;
};

TEST_F(AppPromptTest, ATimeTenSecondsAheadChangesThePromptOnTheTickThatReachesIt) {
  tune(601, 101);
  AppPromptManager_getCurrentIdCount(manager, 601, 101);  // the change applied
  ASSERT_EQ(add("now.ttb", dynamicFile(601, 101, 7, {{0, "first"}, {1, "second"}}, {{kStart + 10, 1}})), 2);
  EXPECT_EQ(AppPromptManager_getCurrentIdCount(manager, 601, 101), 0);
  EXPECT_EQ(text(601, 101, 7, 0), "");  // nothing reached yet
  tick(500);  // the check the service change asked for: the time is ten seconds ahead
  EXPECT_TRUE(events().empty());
  int64_t due = INT64_MAX;
  AppPromptManager_onTimer(manager, 1, 2, reinterpret_cast<uintptr_t>(&due));
  EXPECT_EQ(due, int64_t(sdk_time_getMs()) + 10000);
  tick(9500);
  EXPECT_TRUE(events().empty());
  tick(500);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0][2], 101u);
  EXPECT_EQ(AppPromptManager_getCurrentIdCount(manager, 601, 101), 1);
  EXPECT_EQ(changed(601, 101), std::vector<uint16_t>{7});
  EXPECT_TRUE(changed(601, 101).empty());
  EXPECT_EQ(text(601, 101, 7, 0), "second");
  EXPECT_EQ(text(601, 101, 7, 0, 3), "sec");  // a short buffer: that many bytes
  EXPECT_EQ(AppPromptManager_getCurrentIdContent(manager, 601, 101, 7, nullptr, 0, 0, 0), 6);
  // No time left: the next check in five seconds.
  due = INT64_MAX;
  AppPromptManager_onTimer(manager, 1, 2, reinterpret_cast<uintptr_t>(&due));
  EXPECT_EQ(due, int64_t(sdk_time_getMs()) + 5000);
  AppPromptManager_onTimer(manager, 1, 3, 1000);
  due = INT64_MAX;
  AppPromptManager_onTimer(manager, 1, 2, reinterpret_cast<uintptr_t>(&due));
  EXPECT_EQ(due, int64_t(sdk_time_getMs()) + 4000);
}

TEST_F(AppPromptTest, TimesAlreadyPassedMakeTheLaterTextCurrentWithoutAnEvent) {
  ASSERT_EQ(add("all.ttb", dynamicFile(0xFFFF, 0xFFFF, 3, {{0, "early"}, {1, "later"}},
                                       {{kStart - 100, 0}, {kStart - 10, 1}})),
            2);
  EXPECT_EQ(text(0xFFFF, 0xFFFF, 3, 0), "later");
  tick(1000);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(AppPromptManager_getCurrentIdCount(manager, 0xFFFF, 0xFFFF), 0);
  // The all-services file's event carries -1.
  ASSERT_EQ(add("all.ttb", dynamicFile(0xFFFF, 0xFFFF, 3, {{0, "early"}, {1, "later"}}, {{kStart + 5, 0}})), 2);
  tick(5000);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0][2], uintptr_t(intptr_t(-1)));
  EXPECT_EQ(text(0xFFFF, 0xFFFF, 3, 0), "early");
}

TEST_F(AppPromptTest, ServiceChangesLoadTheStoredFileOfTheNewService) {
  tune(601, 101);
  AppPromptManager_applyServiceChange(manager);
  EXPECT_EQ(add("other.ttb", dynamicFile(602, 201, 5, {{0, "sport"}}, {{kStart - 1, 0}})), 1);  // stored only
  EXPECT_EQ(text(602, 201, 5, 0), "");
  tune(601, 101);  // the current service again: nothing to do
  EXPECT_EQ(text(602, 201, 5, 0), "");
  tune(602, 201);
  EXPECT_EQ(text(602, 201, 5, 0), "sport");  // the query applies the change
  // Withdrawn by a dynamic file of 11 bytes.
  EXPECT_EQ(add("other.ttb", file(1, {0x02, 0x5A, 0x00, 0xC9, 0x00, 0x00})), 0);
  EXPECT_EQ(text(602, 201, 5, 0), "");
  EXPECT_TRUE(logged(" invalidate active prompt, filename:SLD_4/app/other.ttb, (length:11)"));
}

TEST_F(AppPromptTest, DefaultPrompts) {
  ASSERT_EQ(add("default.ttb", defaultFile(9, {{"for 101", {{601, 101}}}, {"for both", {{601, 102}, {602, 201}}}})), 1);
  EXPECT_EQ(text(601, 101, 9, 1), "for 101");
  EXPECT_EQ(text(602, 201, 9, 1), "for both");
  EXPECT_EQ(text(602, 202, 9, 1), "");  // a service no content lists
  EXPECT_EQ(text(601, 101, 10, 1), "");  // an unknown id
  // A text whose length runs past the end of the file ends there.
  Bytes cut = defaultFile(9, {{"truncated text", {}}});
  cut.resize(cut.size() - 2 - 5);
  uint32_t n = uint32_t(cut.size());
  cut[0] = uint8_t(n >> 24), cut[1] = uint8_t(n >> 16), cut[2] = uint8_t(n >> 8), cut[3] = uint8_t(n);
  EXPECT_EQ(add("cut.ttb", cut), 1);
  EXPECT_EQ(text(601, 101, 9, 1), "");  // the cut content lists no service
  // Withdrawn by a default file of 7 bytes.
  ASSERT_EQ(add("default.ttb", defaultFile(9, {{"for 101", {{601, 101}}}})), 1);
  EXPECT_EQ(add("default.ttb", file(0, {0x00, 0x00})), 0);
  EXPECT_EQ(text(601, 101, 9, 1), "");
}

TEST_F(AppPromptTest, FilesThatDoNotAddUpAreIgnored) {
  Bytes good = dynamicFile(0xFFFF, 0xFFFF, 3, {{0, "x"}}, {{kStart - 1, 0}});
  Bytes wrongLength = good;
  wrongLength[3] ^= 1;
  Bytes shortDynamic = file(1, {0x00, 0x01});
  Bytes cutText = dynamicFile(0xFFFF, 0xFFFF, 4, {{0, "a longer text"}}, {});
  cutText.resize(cutText.size() - 8);
  cutText[3] = uint8_t(cutText.size());
  struct Case {
    const char *what;
    Bytes bytes;
    int result;
  } cases[] = {
      {"four bytes", Bytes{0, 0, 0, 4}, 0},
      {"a length field that disagrees", wrongLength, 0},
      {"a dynamic file too short to name its service", shortDynamic, 0},
      {"a text cut by the end of the file", cutText, 2},
  };
  for (const Case &c : cases) EXPECT_EQ(add("bad.ttb", c.bytes), c.result) << c.what;
  EXPECT_EQ(AppPromptManager_addPrompt(manager, nullptr, 10, nullptr, "x"), 0);
  EXPECT_EQ(AppPromptManager_serviceChanged(nullptr, nullptr), 0);
}

TEST_F(AppPromptTest, WithoutAKnownLocalTimeNothingIsDueAndTheCheckRepeats) {
  Clock::base = 0;
  ASSERT_EQ(add("all.ttb", dynamicFile(0xFFFF, 0xFFFF, 3, {{0, "x"}}, {{kStart - 10, 0}})), 2);
  EXPECT_EQ(text(0xFFFF, 0xFFFF, 3, 0), "");
  tick(500);
  tick(500);
  EXPECT_TRUE(events().empty());
  Clock::base = kStart;  // the time becomes known: the next tick reaches the past time
  tick(500);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(text(0xFFFF, 0xFFFF, 3, 0), "x");
}

}  // namespace
