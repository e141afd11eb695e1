// Alarm and Alarms over the real user database (installed as at start-up) with the box clock of
// the user tests: alarms added from a page, changed through every setter, and what the database
// then holds, also after a save and a restart.
#include "dvbjsi_internal.h"
#include "jscore_api.h"
#include "js_test_pages.h"
#include "sdk_time.h"
#include "user/dvbjsi_user_fronts.h"
#include "user_time_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace dvbjsitest {
namespace {

struct Panel {
  int op;
  int32_t value;
};
std::vector<Panel> g_panel;
int recordPanel(int op, void *argument) {
  g_panel.push_back({op, argument ? *static_cast<const int32_t *>(argument) : -1});
  return -1;  // the simulator's front panel
}
std::vector<int32_t> g_saves;
int countSave(uint16_t user, int32_t what) {
  g_saves.push_back(what);
  return dvbjsi::realUserFronts().save(user, what);
}
int g_updates = 0;
int countUpdate(const DvbAlarmRecord *record) {
  ++g_updates;
  return dvbjsi::realUserFronts().alarmUpdate(record);
}
int64_t g_utc = 0;
int64_t utcClock(void *) { return g_utc; }

class DvbjsiAlarms : public usertest::UserTimeTest {
 protected:
  void SetUp() override {
    UserTimeTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(restart());
    DvbUserDb_install();
    DvbUserRecord two{};
    std::strcpy(two.name, "two");
    ASSERT_EQ(User_addUser(&two), 1);
    ASSERT_EQ(two.id, 2);
    setNow(at(2013, 10, 29, 8, 0, 0));
    g_panel.clear();
    g_saves.clear();
    g_updates = 0;
    dvbjsi::userFronts().frontPanel = recordPanel;
    dvbjsi::userFronts().save = countSave;
    dvbjsi::userFronts().alarmUpdate = countUpdate;
    page = jscore_page_context_create("ui://home/alarms.htm");
    put("alarms", Alarms_makeObject(page, 2));
    put("nobody", Alarms_makeObject(page, 0));
    JSClassRef handle = dvbjsi::classHandle(*dvbjsi::globalClass("Alarm"));
    put("Alarm", jscore_object_make(page, handle, nullptr));
  }
  void TearDown() override {
    jscore_page_context_release(page);
    dvbjsi::releaseClass(*dvbjsi::globalClass("Alarm"));
    Alarms_releaseClass();
    dvbjsi::userFronts() = dvbjsi::realUserFronts();
    DvbUserDb_uninstall();
    UserTimeTest::TearDown();
  }
  // A one-off alarm record of no list at a local date-time.
  static DvbAlarmRecord dated(int year, int month, int day, int hour, int minute, const char *text) {
    DvbAlarmRecord r{};
    const int32_t time[9] = {0, minute, hour, day, month - 1, year - 1900, 0, 0, 0};
    std::memcpy(r.time, time, sizeof time);
    r.type = 5;
    r.durationTime = 600;
    r.id = 255;
    std::strcpy(r.content, text);
    return r;
  }
  void put(const char *name, JSValueRef value) {
    ASSERT_NE(value, nullptr) << name;
    jsPutGlobal(page, name, value);
  }
  void putAlarm(const char *name, const DvbAlarmRecord &record) { put(name, Alarm_makeObject(page, &record)); }
  std::string eval(const std::string &script) { return jsEvalText(page, script); }
  static DvbAlarmRecord stored(uint8_t id) {
    DvbAlarmRecord r{};
    EXPECT_EQ(User_getAlarm(2, id, &r), 1) << int(id);
    return r;
  }
  static DvbUserRecord user2() {
    DvbUserRecord u{};
    EXPECT_EQ(User_getUserById(2, &u), 1);
    return u;
  }

  JSGlobalContextRef page = nullptr;
};

// Every setter and method of a listed alarm reaches the database, and what was saved comes back
// after a restart.
TEST_F(DvbjsiAlarms, EveryChangeOfAListedAlarmReachesTheDatabase) {
  putAlarm("a", dated(2013, 10, 29, 8, 30, "tea"));
  EXPECT_EQ(eval("a.time + ',' + a.id"), "2013/10/29&08:30:00,255");
  EXPECT_EQ(eval("alarms.add(a) + ',' + a.id + ',' + alarms.length"), "1,1,1");

  EXPECT_EQ(eval("a.setType(9)"), "1");
  EXPECT_EQ(stored(1).type, 9);
  EXPECT_EQ(eval("a.content = '  green tea '; a.content"), "green tea");
  EXPECT_STREQ(stored(1).content, "green tea");
  EXPECT_EQ(eval("a.durationTime = 120; a.durationTime = 0; a.durationTime"), "120");
  EXPECT_EQ(stored(1).durationTime, 120u);
  EXPECT_EQ(eval("a.setTime('2013/10/29&09:15:00') + ',' + a.time"), "1,2013/10/29&09:15:00");
  EXPECT_EQ(stored(1).time[2], 9);
  EXPECT_EQ(stored(1).time[1], 15);
  EXPECT_EQ(eval("a.setTime('2013/13/29&09:15:00') + ',' + a.setTime('2013/10/29&24:00:00') + ',' + a.time"),
            "-2,-2,2013/10/29&09:15:00");
  EXPECT_EQ(eval("a.setDeleteFlag(1) + ',' + a.deleteFlag + ',' + a.setStatus(0) + ',' + a.status"), "1,1,1,0");
  EXPECT_EQ(stored(1).flags & 3u, static_cast<uint32_t>(DVB_ALARM_DELETE));
  EXPECT_EQ(eval("a.setWeekly(9) + ',' + a.weekly + ',' + a.time"), "1,9,09:15:00");
  EXPECT_EQ(stored(1).weekly, 9);
  EXPECT_EQ(eval("a.setTime(' 08:30:00 ') + ',' + a.time"), "1,08:30:00");
  EXPECT_EQ(stored(1).time[2], 8);
  EXPECT_EQ(stored(1).time[1], 30);

  EXPECT_EQ(eval("alarms.save()"), "null");
  EXPECT_EQ(g_saves, std::vector<int32_t>{16});
  ASSERT_NO_FATAL_FAILURE(restart());
  const DvbAlarmRecord back = stored(1);
  EXPECT_STREQ(back.content, "green tea");
  EXPECT_EQ(back.type, 9);
  EXPECT_EQ(back.durationTime, 120u);
  EXPECT_EQ(back.weekly, 9);
  EXPECT_EQ(back.flags & 3u, static_cast<uint32_t>(DVB_ALARM_DELETE));
  EXPECT_EQ(back.time[2], 8);
}

// The failure values of the alarm's members, one row each.
TEST_F(DvbjsiAlarms, AlarmMembersAnswerTheirFailureValues) {
  putAlarm("a", dated(2013, 10, 29, 8, 30, "tea"));
  ASSERT_EQ(eval("alarms.add(a)"), "1");
  putAlarm("loose", dated(2013, 10, 29, 9, 0, "loose"));
  const struct {
    const char *script;
    const char *answer;
  } rows[] = {
      {"var n = new Alarm(); [typeof n.id, typeof n.time, n.setTime('08:00:00'), n.setType(1), n.setWeekly(1),"
       " n.setDeleteFlag(1), n.setStatus(1)].join()",
       "undefined,undefined,-2,-2,-2,-3,-2"},
      {"n.content = 'x'; n.durationTime = 5; typeof n.content + typeof n.durationTime", "undefinedundefined"},
      {"[a.setTime(), a.setType(), a.setWeekly(1, 2), a.setDeleteFlag(), a.setStatus(1, 1)].join()",
       "-2,-2,-2,-3,-2"},
      {"[a.setTime(830), a.setType(256), a.setType(-1), a.setDeleteFlag(2), a.setStatus(2)].join()",
       "-2,-2,-2,-3,-2"},
      {"a.type + ',' + a.deleteFlag + ',' + a.status", "5,0,1"},
      // Any length other than 19 or 8 stores the all-zero time and answers the update's answer.
      {"a.setTime('abcd') + ',' + a.time", "1,1900/01/00&00:00:00"},
      {"var before = a.durationTime; a.durationTime = 0; a.durationTime == before", "true"},
  };
  for (const auto &row : rows) EXPECT_EQ(eval(row.script), row.answer) << row.script;
  // An alarm of no list takes a time without asking the core.
  const int updates = g_updates;
  EXPECT_EQ(eval("loose.setTime('2013/10/30&07:00:00') + ',' + loose.time"), "1,2013/10/30&07:00:00");
  EXPECT_EQ(g_updates, updates);
  // The content is cut at 255 bytes on a character boundary (three-byte characters).
  EXPECT_EQ(eval("var t = ''; for (var i = 0; i < 100; ++i) t += '\\u4e2d'; a.content = t; a.content.length"), "85");
}

// The list: adding, reading by index and id, splitting by the delete flag and removing.
TEST_F(DvbjsiAlarms, TheListAddsFindsSplitsAndRemoves) {
  putAlarm("a", dated(2013, 10, 29, 8, 30, "one"));
  putAlarm("b", dated(2013, 10, 29, 9, 30, "two"));
  putAlarm("c", dated(2013, 10, 29, 10, 30, "three"));
  EXPECT_EQ(eval("[alarms.add(a), alarms.add(b), alarms.add(c), alarms.add(a), alarms.add({}), alarms.add(1),"
                 " alarms.add(new Alarm()), alarms.add()].join()"),
            "1,1,1,0,-3,-3,-3,-3");
  EXPECT_EQ(eval("typeof alarms.getAt(alarms.length) + ',' + alarms.getAt(0).id + ',' + typeof alarms.getAlarm(77)"),
            "undefined,1,undefined");
  EXPECT_EQ(eval("alarms.getAlarm(b.id).content"), "two");
  EXPECT_EQ(eval("b.setDeleteFlag(1); alarms.deleteList().map(function(x) { return x.content; }).join() + '/' +"
                 " alarms.validList().map(function(x) { return x.content; }).join()"),
            "two/one,three");
  EXPECT_EQ(eval("alarms.removeAll(1) + ',' + alarms.length"), "1,2");
  EXPECT_EQ(eval("[alarms.remove(a.id), alarms.remove(a), alarms.remove({}), alarms.remove(new Alarm()),"
                 " alarms.remove()].join() + ',' + alarms.length"),
            "1,0,0,0,0,1");
  EXPECT_EQ(eval("alarms.remove(c) + ',' + alarms.length"), "1,0");
  EXPECT_EQ(eval("alarms.add(a) + ',' + alarms.add(b) + ',' + alarms.removeAll(0) + ',' + alarms.length"), "1,1,1,0");
  // No user: undefined and refusals.
  EXPECT_EQ(eval("[typeof nobody.length, nobody.add(a), nobody.remove(1), typeof nobody.getAt(0),"
                 " nobody.validList().length, nobody.setConflictTime(1, 2), nobody.addConflictType(1)].join()"),
            "undefined,-3,0,undefined,0,0,0");
}

TEST_F(DvbjsiAlarms, AFullListRefusesAnotherAlarm) {
  for (int i = 0; i < 50; ++i) {
    DvbAlarmRecord r = dated(2013, 10, 29, 9 + i / 60, i % 60, "x");
    ASSERT_EQ(User_addAlarm(2, &r), 1) << i;
  }
  putAlarm("a", dated(2013, 10, 30, 8, 30, "one more"));
  EXPECT_EQ(eval("alarms.add(a) + ',' + alarms.length"), "-2,50");
}

// The user's conflict settings.
TEST_F(DvbjsiAlarms, ConflictSettingsGoToTheUserRecord) {
  EXPECT_EQ(eval("alarms.setConflictTime(255, 60) + ',' + alarms.setConflictTime(5, 600)"), "0,1");
  EXPECT_EQ(user2().conflictTimes[5], 600);
  const DvbUserRecord before = user2();
  EXPECT_EQ(eval("alarms.addConflictType(300)"), "1");
  EXPECT_EQ(std::memcmp(before.conflictTypes, user2().conflictTypes, sizeof before.conflictTypes), 0);
  EXPECT_EQ(eval("alarms.addConflictType(5) + ',' + alarms.addConflictType(255)"), "1,1");
  EXPECT_EQ(user2().conflictTypes[0], 1u << 5);
  EXPECT_EQ(user2().conflictTypes[7], 1u << 31);
  EXPECT_EQ(eval("alarms.conflictCondition = 1; typeof alarms.conflictCondition"), "undefined");
  EXPECT_NE(user2().flags & DVB_USER_CONFLICT_CONDITION, 0u);

  putAlarm("a", dated(2013, 10, 29, 8, 30, "one"));
  putAlarm("b", dated(2013, 10, 29, 8, 35, "two"));
  putAlarm("c", dated(2013, 10, 29, 11, 0, "far"));
  ASSERT_EQ(eval("alarms.add(a) + alarms.add(b) + alarms.add(c)"), "3");
  EXPECT_EQ(eval("alarms.getConflicts(a, 0).map(function(x) { return x.content; }).join()"), "two");
  EXPECT_EQ(eval("alarms.getConflicts(a).length + ',' + alarms.getConflicts({}, 0).length"), "0,0");
  EXPECT_EQ(eval("alarms.cleanConflictTypes()"), "1");
  EXPECT_EQ(user2().conflictTypes[0], 0u);
  EXPECT_EQ(eval("alarms.getConflicts(a, 0).length"), "0");
}

// The buzzer prompt tells the front panel the seconds to a dated alarm.
TEST_F(DvbjsiAlarms, TheBuzzerPromptSendsTheSecondsToTheAlarm) {
  putAlarm("a", dated(2013, 10, 29, 8, 30, "one"));
  EXPECT_EQ(eval("a.promptBuzzer = 1; a.promptBuzzer"), "0") << "no wall clock yet";
  EXPECT_TRUE(g_panel.empty());

  usertest::BoxClock::table[2] = reinterpret_cast<void *>(&utcClock);
  g_utc = at(2013, 10, 29, 8, 0, 0);
  const int64_t now = sdk_time_getWallClock(nullptr);
  ASSERT_NE(now, 0);
  const int64_t ahead = now + 600;
  DvbAlarmRecord soon = dated(2013, 10, 29, 0, 0, "soon");
  const SdkTm *tm = sdk_gmtime(&ahead);
  ASSERT_NE(tm, nullptr);
  const int32_t time[9] = {tm->tm_sec, tm->tm_min, tm->tm_hour, tm->tm_mday, tm->tm_mon, tm->tm_year, 0, 0, 0};
  std::memcpy(soon.time, time, sizeof time);
  putAlarm("soon", soon);
  EXPECT_EQ(eval("soon.promptBuzzer = 1; soon.promptBuzzer"), "1");
  ASSERT_EQ(g_panel.size(), 1u);
  EXPECT_EQ(g_panel[0].op, 4);
  EXPECT_EQ(g_panel[0].value, 600);

  soon.weekly = 2;
  putAlarm("weekly", soon);
  putAlarm("past", dated(2013, 10, 28, 8, 0, "past"));
  EXPECT_EQ(eval("weekly.promptBuzzer = 1; past.promptBuzzer = 1; weekly.promptBuzzer + ',' + past.promptBuzzer"),
            "0,0");
  EXPECT_EQ(g_panel.size(), 1u);
  usertest::BoxClock::table[2] = nullptr;
}

}  // namespace
}  // namespace dvbjsitest
