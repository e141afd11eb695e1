// A user's alarms on the test clock: the time texts, the engine's page event 8335 on time and
// after a late tick, the removal 30 s after the end, the wake-up 300 ms ahead, a weekly alarm
// re-arming after each occurrence, the ids, the list's bounds, and "dvb_alarm_<n>" read field
// by field by the python reader (tools/dvbfiles/dvb_alarm.py) and damaged files from its writer
// read within their fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dvb_user.h"
#include "user_alarm.h"
#include "user_time_env.h"

namespace {

using nlohmann::json;

// The prefix of a shell command: callers add a quoted path to read, or "write", a quoted path and
// a redirected JSON document.
std::string tool() { return std::string(USER_PYTHON) + " " + USER_TOOLS + "/dvbfiles/dvb_alarm.py"; }

class UserAlarmTest : public usertest::UserTimeTest {
 protected:
  // The list belongs to the user that restart() loads, so its pointer is fetched after that call,
  // and a test that restarts again must fetch it again.
  void SetUp() override {
    UserTimeTest::SetUp();
    restart();
    list = static_cast<AlarmList *>(me->users[0]->alarmList);
    ASSERT_NE(list, nullptr);
  }
  // Takes an alarm from the manager's alarm pool; a null `time` leaves it without one. Until add()
  // returns 1 the alarm belongs to the test, which can give it back with memAlarm.free.
  UserAlarm *make(int type, const char *time) {
    return UserAlarm_new(nullptr, &me->chunks.memAlarm, type, time, 1);
  }
  // Returns 1 when the list took the alarm, 0 when it is listed already, -2 when there is no room
  // or no free id, and -3 when its time has passed.
  intptr_t add(UserAlarm *a) { return AlarmList_invokeCtrl(list, ALARMS_INVOKE_ADD, reinterpret_cast<intptr_t>(a), 0, 0); }
  // One tick of the engine at the millisecond clock now.
  void tick() { AlarmList_procEvent(list, 0, 0, static_cast<intptr_t>(sdk_time_getMs())); }
  // Moves the box's clock to local seconds `t` (forward only) and runs a check there.
  void tickAt(int64_t t) {
    // BoxClock counts seconds and advance() takes milliseconds: from 11:59:00 to 12:00:07 it moves
    // 67000 ms. The check is called directly, whereas tick() goes through AlarmList_procEvent,
    // which does nothing before nextCheckMs.
    const int64_t now = usertest::BoxClock::now();
    ASSERT_GE(t, now);
    advance((t - now) * 1000);
    AlarmList_checkIn(list);
  }
  // Counts since the recorder was last cleared, so the number grows over a test: the weekly alarm
  // is expected at 1, then 2, then 3. The comparison adds 0 or 1 per event.
  int fired(uintptr_t id) {
    int n = 0;
    for (const auto &[code, argument] : pageEvents()) n += code == 8335 && argument == id;
    return n;
  }
  // Gives the python reader's view of the saved file, independent of the C++ reader. Output that
  // is not JSON makes json::parse throw, which fails the test.
  json readFile(int user) {
    return json::parse(dvbtest::run(tool() + " '" + dvbtest::dvbHostPath("dvb_alarm_" + std::to_string(user)).string() + "'"));
  }
  AlarmList *list = nullptr;
};

TEST_F(UserAlarmTest, TimeTexts) {
  setNow(at(2026, 12, 30, 10, 0, 0));
  struct Case {
    const char *text;
    intptr_t result;
    const char *shown;
  };
  // A time without a date takes the box's current day, here 30 December 2026. Dates already past
  // are accepted because these alarms are not in a list. 2024 has a 29 February and 2023 has none,
  // and the hour needs both digits.
  const Case cases[] = {
      {"2020/01/02&03:04:05", 1, "20200102&03:04:05"},
      {"12:30:00", 1, "20261230&12:30:00"},
      {"2024/02/29&23:59:59", 1, "20240229&23:59:59"},
      {"2020-01-02&03:04:05", -2, nullptr},
      {"25:00:00", -2, nullptr},
      {"12:60:00", -2, nullptr},
      {"12:00:60", -2, nullptr},
      {"2020/13/02&03:04:05", -2, nullptr},
      {"2023/02/29&03:04:05", -2, nullptr},
      {"2020/01/02 03:04:05", -2, nullptr},
      {"1:00:00", -2, nullptr},
      {"", -2, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts from a new alarm without a time, so a result left by the case before cannot
    // pass for this one's.
    UserAlarm *a = make(3, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(UserAlarm_invokeCtrl(a, ALARM_INVOKE_SETTIME, reinterpret_cast<intptr_t>(c.text), 0), c.result);
    char shown[32] = {};
    UserAlarm_getProperty(a, ALARM_PROP_TIME, reinterpret_cast<intptr_t *>(shown));
    if (c.shown) {
      EXPECT_STREQ(shown, c.shown);
    } else {
      EXPECT_STREQ(shown, "时间设置错误！") << "a refused text marks an alarm not yet added";
      EXPECT_EQ(UserAlarm_getState(a), -3);
    }
    me->chunks.memAlarm.free(&me->chunks.memAlarm, a, 1);
  }
  EXPECT_TRUE(logged("ALARM_INVOKE_SETTIME the time string is wrong : 25:00:00"));
  EXPECT_EQ(UserAlarm_invokeCtrl(make(3, nullptr), ALARM_INVOKE_SETTIME, 0, 0), -2) << "no text";
  // No time yet: nothing is set.
  setNow(0);
  // With the clock at 0 the valid text "12:00:00" gives 0, not the -2 of a malformed one, and the
  // state is -1 instead of -3.
  UserAlarm *a = make(3, nullptr);
  EXPECT_EQ(UserAlarm_invokeCtrl(a, ALARM_INVOKE_SETTIME, reinterpret_cast<intptr_t>("12:00:00"), 0), 0);
  EXPECT_TRUE(logged("ALARM_INVOKE_SETTIME the system time is not ready!!!"));
  EXPECT_EQ(UserAlarm_getState(a), -1);
  EXPECT_EQ(AlarmList_checkIn(list), -1);
  // Week texts.
  const std::pair<const char *, intptr_t> weeks[] = {{"0", 0}, {"1&3", 0x0A}, {"7", 0x80}, {"1&2&3&4&5&6&7", 0xFE},
                                                     {"1&", -2}, {"8", -2}, {"1,3", -2}, {"&1", -2}, {"13", -2}};
  // Day n sets bit n: "1&3" is 0x02 + 0x08 = 0x0A, "7" is 0x80 and "0" leaves no day. A negative
  // `bits` marks a text that must be refused.
  for (const auto &[text, bits] : weeks) {
    SCOPED_TRACE(text);
    const intptr_t result = UserAlarm_invokeCtrl(a, ALARM_INVOKE_SETWEEK, reinterpret_cast<intptr_t>(text), 0);
    EXPECT_EQ(result, bits < 0 ? -2 : 1);
    intptr_t week = -1;
    UserAlarm_getProperty(a, ALARM_PROP_WEEK, &week);
    if (bits >= 0) { EXPECT_EQ(week, bits); }
  }
  char days[16] = {};
  // The refused texts came after the one naming all seven days, so reading that one back shows
  // that a refusal leaves the earlier days in place.
  UserAlarm_getProperty(a, ALARM_PROP_WEEK_STRING, reinterpret_cast<intptr_t *>(days));
  EXPECT_STREQ(days, "1&2&3&4&5&6&7");
}

TEST_F(UserAlarmTest, AOneOffAlarmFiresOnceAndLeavesThirtySecondsAfterItsEnd) {
  struct Case {
    int firstCheck;  // seconds after 12:00:00
    bool fires;
  };
  // On time or one second late as the engine has always fired; seven seconds late (a busy
  // loop) still fires once; after its removal time nothing fires.
  const Case cases[] = {{0, true}, {1, true}, {7, true}, {30, true}, {31, false}};
  int64_t day = at(2026, 12, 30, 0, 0, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.firstCheck);
    // Every case has a day of its own, starting at 11:59:00, so "12:00:00" is still one minute
    // ahead when the alarm is made.
    day += 86400;
    setNow(day + 11 * 3600 + 59 * 60);
    // Ids are reused once an alarm is removed, so an event left from the previous case could be
    // counted for this one.
    dvbtest::Recorder::clear();
    UserAlarm *a = make(2, "12:00:00");
    ASSERT_EQ(add(a), 1);
    // The id is copied because it is still needed after the list has removed the alarm.
    const auto id = static_cast<uintptr_t>(a->id);
    tick();
    EXPECT_EQ(fired(id), 0);
    // This is the first check after the alarm's time. At 12:00:31 the alarm is already past its
    // removal time, so that check drops it without an event.
    tickAt(day + 12 * 3600 + c.firstCheck);
    EXPECT_EQ(fired(id), c.fires ? 1 : 0);
    EXPECT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_GET_COUNT, 0, 0, 0), c.firstCheck > 30 ? 0 : 1);
    // Only here is the alarm still listed and `a` still good to read. For the 30 s case the next
    // move is by zero seconds and repeats the check at the same moment.
    if (c.firstCheck <= 30) {
      EXPECT_TRUE(a->flags & ALARM_FLAG_FIRED);
      tickAt(day + 12 * 3600 + 30);
      EXPECT_EQ(fired(id), 1) << "once";
      EXPECT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_GET_COUNT, 0, 0, 0), 1) << "kept until 12:00:30";
      tickAt(day + 12 * 3600 + 31);
      EXPECT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_GET_COUNT, 0, 0, 0), 0) << "removed after 12:00:30";
    }
    EXPECT_TRUE(logged("AlarmList_checkIn delete one alarm-4, It is unusefull."));
  }
}

TEST_F(UserAlarmTest, TheEngineWakesThreeHundredMillisecondsBeforeAPendingAlarm) {
  setNow(at(2026, 12, 30, 11, 59, 50));
  UserAlarm *a = make(1, "12:00:00");
  ASSERT_EQ(add(a), 1);
  EXPECT_EQ(list->nextCheckMs, 0) << "an addition checks at the next tick";
  // Taken before the tick as the base for the sums below: the alarm is 10 s away, so the check is
  // due 9.7 s from here.
  int64_t ms = sdk_time_getMs();
  tick();
  EXPECT_EQ(list->nextCheckMs, ms + 10000 - 300);
  // Starting from the largest value, the result is the list's own time whether the call assigns it
  // or takes the smaller of the two.
  int64_t wake = INT64_MAX;
  AlarmList_procEvent(list, 1, 2, reinterpret_cast<intptr_t>(&wake));
  EXPECT_EQ(wake, list->nextCheckMs);
  advance(9000);
  tick();
  EXPECT_EQ(list->nextCheckMs, ms + 10000 - 300) << "not due yet: no check";
  // 9000 + 700 ms reaches the planned check exactly. The clock in whole seconds still shows
  // 11:59:59, one second short, so the next check is planned 1000 - 300 = 700 ms later. The alarm
  // therefore fires 10.4 s after the start, at 12:00:00.4.
  advance(700);
  tick();
  EXPECT_EQ(fired(a->id), 0) << "checked at 11:59:59.7, which the box's clock shows as 11:59:59";
  ms = sdk_time_getMs();
  EXPECT_EQ(list->nextCheckMs, ms + 1000 - 300);
  advance(699);
  tick();
  EXPECT_EQ(fired(a->id), 0) << "not due yet";
  advance(1);
  tick();
  EXPECT_EQ(fired(a->id), 1);
  // Nothing pending: the next round in 30 s.
  ms = sdk_time_getMs();
  EXPECT_EQ(list->nextCheckMs, ms + 30000);
  // Event 1 with 3 reports a clock step in milliseconds, and the planned check moves earlier by
  // it: 30000 - 1000 = 29000.
  AlarmList_procEvent(list, 1, 3, 1000);
  EXPECT_EQ(list->nextCheckMs, ms + 29000) << "the clock moved by 1 s";
}

TEST_F(UserAlarmTest, AWeeklyAlarmFiresOnItsDaysAndRearmsFiveSecondsAfterEachEnd) {
  const int64_t monday = at(2026, 12, 28, 0, 0, 0);  // 2026-12-28 is a Monday
  setNow(monday + 11 * 3600 + 59 * 60 + 50);
  UserAlarm *a = make(4, "12:00:00");
  // The days are set before the addition, so the list takes the alarm as a weekly one from the
  // start.
  ASSERT_EQ(UserAlarm_invokeCtrl(a, ALARM_INVOKE_SETWEEK, reinterpret_cast<intptr_t>("1&3"), 0), 1);
  // With a duration of 10 s the alarm ends at 12:00:10. The mark that it has fired stays through
  // 12:00:15 and is gone at 12:00:16.
  UserAlarm_setProperty(a, ALARM_PROP_DURATION, 10);
  ASSERT_EQ(add(a), 1);
  // Room for one time per weekday. The call returns how many it filled, here two, in order of
  // time.
  int64_t times[7] = {};
  ASSERT_EQ(UserAlarm_getProperty(a, ALARM_PROP_TIMES, reinterpret_cast<intptr_t *>(times)), 2);
  EXPECT_EQ(times[0], monday + 12 * 3600);
  EXPECT_EQ(times[1], monday + 2 * 86400 + 12 * 3600) << "Wednesday";
  tickAt(monday + 12 * 3600);
  EXPECT_EQ(fired(a->id), 1);
  tickAt(monday + 12 * 3600 + 15);
  EXPECT_TRUE(a->flags & ALARM_FLAG_FIRED) << "until 5 s after the end";
  tickAt(monday + 12 * 3600 + 16);
  EXPECT_FALSE(a->flags & ALARM_FLAG_FIRED) << "re-armed";
  EXPECT_EQ(fired(a->id), 1);
  tickAt(monday + 86400 + 12 * 3600);
  EXPECT_EQ(fired(a->id), 1) << "not on Tuesday";
  tickAt(monday + 2 * 86400 + 12 * 3600 + 2);
  EXPECT_EQ(fired(a->id), 2) << "Wednesday, a late tick";
  // Re-arms the alarm after Wednesday's end at 12:00:10, so that the next Monday can fire.
  tickAt(monday + 2 * 86400 + 12 * 3600 + 20);
  tickAt(monday + 7 * 86400 + 12 * 3600);
  EXPECT_EQ(fired(a->id), 3) << "next Monday";
  EXPECT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_GET_COUNT, 0, 0, 0), 1) << "weekly alarms stay";
  // Suspended or off, it is not due.
  UserAlarm_invokeCtrl(a, ALARM_INVOKE_SUSPEND, 1, 0);
  // Nine days after the first Monday is a Wednesday, one of the alarm's days, so the weekday is
  // not what keeps the count at 3.
  tickAt(monday + 9 * 86400 + 12 * 3600);
  EXPECT_EQ(fired(a->id), 3);
}

TEST_F(UserAlarmTest, IdsBoundsAndRefusals) {
  setNow(at(2026, 12, 30, 10, 0, 0));
  UserAlarm *first[3];
  // The three alarms get the ids 1, 2 and 3; the middle one is then removed to leave a gap.
  for (auto &a : first) {
    a = make(1, "2027/01/01&00:00:00");
    ASSERT_EQ(add(a), 1);
  }
  EXPECT_EQ(first[1]->id, 2);
  EXPECT_EQ(add(first[1]), 0) << "listed already";
  // The argument after the id selects its meaning: 1 removes by id, while the later removal passes
  // 0 with a pointer.
  EXPECT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_REMOVE, 2, 1, 0), 1) << "by id";
  UserAlarm *again = make(1, "2027/01/01&00:00:00");
  ASSERT_EQ(add(again), 1);
  EXPECT_EQ(again->id, 2) << "id 2 reused";
  // A one-off time already passed: refused for an added alarm, which keeps its time.
  EXPECT_EQ(UserAlarm_invokeCtrl(again, ALARM_INVOKE_SETTIME, reinterpret_cast<intptr_t>("2020/01/02&03:04:05"), 0), -2);
  EXPECT_TRUE(logged("ALARM_INVOKE_SETTIME the time have passed : 2020/01/02&03:04:05"));
  EXPECT_EQ(UserTime_toSeconds(&again->start, 0), at(2027, 1, 1, 0, 0, 0));
  // A passed alarm is not added.
  UserAlarm *passed = make(1, "2020/01/02&03:04:05");
  EXPECT_EQ(add(passed), -3);
  me->chunks.memAlarm.free(&me->chunks.memAlarm, passed, 1);
  // Three alarms are listed at this point, the first, the third and `again`, so counting from 3
  // fills the list to exactly its capacity.
  for (int i = 3; i < ALARM_LIST_CAPACITY; ++i) ASSERT_EQ(add(make(1, "2027/01/01&00:00:00")), 1) << i;
  UserAlarm *extra = make(1, "2027/01/01&00:00:00");
  EXPECT_EQ(add(extra), -2) << "the 51st";
  // No free id (every id marked in use by hand): the assertion and no addition.
  AlarmList_invokeCtrl(list, ALARMS_INVOKE_REMOVE, reinterpret_cast<intptr_t>(list->alarms[0]), 0, 0);
  AlarmList_invokeCtrl(list, ALARMS_INVOKE_USE_ID, 1, 0, 0);
  // The removal just before made room, so this -2 comes from the missing id and not from a full
  // list. `extra` stays outside the list for the checks below.
  EXPECT_EQ(add(extra), -2);
  EXPECT_TRUE(logged("[RAZEVA][ALARM]MALLOC ALERMID FAILED!"));
  EXPECT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_GET_COUNT, 0, 0, 0), ALARM_LIST_CAPACITY - 1);
  // Conflict times: types 0..254 have an entry, 255 has none and is refused.
  EXPECT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_SET_CONFLICT_TIME, 254, 60, 0), 1);
  EXPECT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_SET_CONFLICT_TIME, 255, 60, 0), 0);
  EXPECT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_SET_CONFLICT_TIME, -1, 60, 0), 0);
  EXPECT_TRUE(logged("ALARMS_INVOKE_SET_CONFLICT_TIME type = 255  must in[0,255] error"));
  EXPECT_EQ(list->conflictTimes[254], 60);
  // Types outside 0..255 are refused; an alarm without a type is not due.
  EXPECT_EQ(UserAlarm_invokeCtrl(extra, ALARM_INVOKE_SETTYPE, 256, 0), -2);
  EXPECT_EQ(UserAlarm_invokeCtrl(extra, ALARM_INVOKE_SETSTATUS, 0, 0), -2) << "not added";
}

TEST_F(UserAlarmTest, ConflictsWithinAWindow) {
  setNow(at(2026, 12, 30, 10, 0, 0));
  UserAlarm *a = make(5, "2027/01/01&08:00:00");
  UserAlarm *near = make(5, "2027/01/01&08:04:00");
  UserAlarm *far = make(5, "2027/01/01&09:00:00");
  UserAlarm *other = make(6, "2027/01/01&08:01:00");
  for (UserAlarm *x : {a, near, far, other}) ASSERT_EQ(add(x), 1);
  // The buffer works both ways: its first 32 bits carry the window in seconds into the call, and
  // the found alarms come back in it as pointers. 51 entries are more than the list can hold.
  intptr_t out[51] = {};
  reinterpret_cast<int32_t *>(out)[0] = 300;
  EXPECT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_GET_CONFLICTS, reinterpret_cast<intptr_t>(a), reinterpret_cast<intptr_t>(out), 0), 0)
      << "no conflict types";
  AlarmList_invokeCtrl(list, ALARMS_INVOKE_ADD_CONFLICT_TYPE, 5, 0, 0);
  // The window is written again before the second call, because the buffer also receives results.
  reinterpret_cast<int32_t *>(out)[0] = 300;
  // Within 300 s of 08:00:00 lie `near`, 240 s away, and `other`, 60 s away, but only type 5 was
  // registered. `far` is 3600 s away, and the alarm asked about is not reported itself.
  ASSERT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_GET_CONFLICTS, reinterpret_cast<intptr_t>(a), reinterpret_cast<intptr_t>(out), 0), 1);
  EXPECT_EQ(reinterpret_cast<UserAlarm *>(out[0]), near);
}

TEST_F(UserAlarmTest, TheFileReadsBackAndThePythonReaderSeesItFieldByField) {
  setNow(at(2026, 12, 30, 10, 0, 0));
  UserAlarm *a = make(7, "2027/01/02&03:04:05");
  UserAlarm_setProperty(a, ALARM_PROP_DURATION, 90);
  // The text is raw bytes, not UTF-8, which is why the python reader gives it in hexadecimal. The
  // space after the last escape also ends it, so "wake" stays plain text.
  UserAlarm_setProperty(a, ALARM_PROP_TEXT, reinterpret_cast<intptr_t>("\xc4\xe3\xba\xc3 wake"));
  ASSERT_EQ(add(a), 1);
  // 06:30 has already passed at 10:00. A one-off alarm would be refused with -3, so the days are
  // set before the addition: 2 and 7 give 0x04 + 0x80 = 0x84.
  UserAlarm *b = make(9, "06:30:00");
  UserAlarm_invokeCtrl(b, ALARM_INVOKE_SETWEEK, reinterpret_cast<intptr_t>("2&7"), 0);
  UserAlarm_invokeCtrl(b, ALARM_INVOKE_SUSPEND, 1, 0);
  ASSERT_EQ(add(b), 1);
  // Set as 9 and then 3, but expected from the file in order of type.
  AlarmList_invokeCtrl(list, ALARMS_INVOKE_SET_CONFLICT_TIME, 9, 120, 0);
  AlarmList_invokeCtrl(list, ALARMS_INVOKE_SET_CONFLICT_TIME, 3, 45, 0);
  UserManager_setSaveFlag(USERMGR_SAVE_USERS, 0);
  ASSERT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_SAVE_ALL, 0, 0, 0), 2) << "with the user table";

  const json file = readFile(1);
  EXPECT_FALSE(file["truncated"].get<bool>());
  EXPECT_EQ(file["version"], 27);
  EXPECT_EQ(file["conflict_times"], json::parse(R"([{"type":3,"seconds":45},{"type":9,"seconds":120}])"));
  ASSERT_EQ(file["alarms"].size(), 2u);
  const json &x = file["alarms"][0];
  // The year is stored as an offset from 1900 and the month counts from 0, while the day counts
  // from 1: 2027/01/02 becomes 127, 0, 2.
  EXPECT_EQ(x["start"]["year"], 127);
  EXPECT_EQ(x["start"]["month"], 0);
  EXPECT_EQ(x["start"]["day"], 2);
  EXPECT_EQ(x["start"]["second"], 5);
  EXPECT_EQ(x["duration"], 90);
  EXPECT_EQ(x["text"], "c4e3bac32077616b65");
  EXPECT_EQ(x["type"], 7);
  EXPECT_EQ(x["id"], 1);
  EXPECT_EQ(x["on"], true);
  const json &y = file["alarms"][1];
  EXPECT_EQ(y["week"], 0x84);
  EXPECT_EQ(y["suspended"], true);
  EXPECT_EQ(y["id"], 2);

  restart();
  // The restart loads the users anew, so the old pointer must not be used for the comparisons
  // below.
  list = static_cast<AlarmList *>(me->users[0]->alarmList);
  ASSERT_EQ(list->count, 2);
  EXPECT_STREQ(list->alarms[0]->text, "\xc4\xe3\xba\xc3 wake");
  EXPECT_EQ(UserTime_toSeconds(&list->alarms[0]->start, 0), at(2027, 1, 2, 3, 4, 5));
  EXPECT_EQ(list->alarms[1]->week, 0x84);
  EXPECT_TRUE(list->alarms[1]->flags & ALARM_FLAG_SUSPENDED);
  EXPECT_EQ(list->conflictTimes[9], 120);
  UserAlarm *next = make(1, "2027/01/01&00:00:00");
  ASSERT_EQ(add(next), 1);
  EXPECT_EQ(next->id, 3) << "the stored ids are in use";
}

TEST_F(UserAlarmTest, DamagedFilesFromTheWriterAreReadWithinTheirFields) {
  // 60 alarms, the first with a 300-byte text of two-byte characters after two ASCII bytes, a
  // conflict time for type 255 and ids repeated; then a file that ends inside an alarm.
  std::string text = "ab";
  for (int i = 0; i < 150; ++i) text += "\xc4\xe3";
  // The loop leaves 2 + 150 * 2 = 302 bytes; the cut to 300 drops the last character whole,
  // leaving 149.
  text.resize(300);
  std::string hex;
  // Unsigned, so that a byte such as 0xc4 prints as "c4" and is not sign-extended to a longer
  // number.
  for (unsigned char ch : text) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", ch);
    hex += two;
  }
  json alarms = json::array();
  // The first two alarms share id 7, and the seventh has it too, from 6 + 1. Ids 1 and 2 are not
  // used by any alarm in the document.
  for (int i = 0; i < 60; ++i)
    alarms.push_back({{"start", {{"year", 127}, {"day", 1}, {"hour", i % 24}}},
                      {"text", i == 0 ? hex : "41"},
                      {"type", 1},
                      {"id", i < 2 ? 7 : i + 1}});
  const json doc = {{"conflict_times", {{{"type", 255}, {"seconds", 9}}, {{"type", 4}, {"seconds", 10}}}}, {"alarms", alarms}};
  const std::string path = dvbtest::dvbHostPath("dvb_alarm_1").string();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string input = (std::filesystem::current_path() / "alarm_doc.json").string();
  // The temporary stream closes at the end of the statement, so the document is complete on disk
  // before the tool reads it.
  std::ofstream(input) << doc.dump();
  dvbtest::run(tool() + " write '" + path + "' < '" + input + "'");
  ASSERT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_READ, 0, 0, 0), ALARM_LIST_CAPACITY);
  // 254 is 2 + 126 * 2. A 255th byte would be the first half of the next character.
  EXPECT_EQ(std::strlen(list->alarms[0]->text), 254u) << "cut to the field, on a character boundary";
  EXPECT_EQ(list->alarms[1]->id, 1) << "a repeated id gets a free one";
  EXPECT_EQ(list->alarms[0]->id, 7);
  EXPECT_EQ(list->conflictTimes[4], 10);
  EXPECT_TRUE(logged("60 alarms stored, the first 50 kept"));

  // The file cut inside the third alarm: two alarms read.
  json shortDoc = {{"alarms", {alarms[2], alarms[3]}}, {"count", 3}};
  // The count says three alarms while the document carries two, so the data runs out where the
  // third should be.
  std::ofstream(input) << shortDoc.dump();
  dvbtest::run(tool() + " write '" + path + "' < '" + input + "'");
  std::filesystem::remove(input);
  ASSERT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_READ, 0, 0, 0), 2);
  const json file = readFile(1);
  EXPECT_TRUE(file["truncated"].get<bool>());
  // A foreign version leaves the list as it is.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string("\x00\x01\x1c", 3);
  EXPECT_EQ(AlarmList_invokeCtrl(list, ALARMS_INVOKE_READ, 0, 0, 0), 0);
  // The two alarms are those of the shortened file read just before.
  EXPECT_EQ(list->count, 2);
}

// Through the manager's tick: the current user's alarms run once the start wait is over.
TEST_F(UserAlarmTest, TheManagersTickDrivesTheCurrentUsersAlarms) {
  setNow(at(2026, 12, 30, 11, 59, 0));
  UserAlarm *a = make(1, "12:00:00");
  // The alarm is handed over with a null user and command 25, which passes the operation on to
  // that user's alarm list.
  ASSERT_EQ(DvbUser_invokeCommand(nullptr, 25, ALARMS_INVOKE_ADD, reinterpret_cast<intptr_t>(a), 0), 1);
  UserManager_procEvent(me, 0, 0, 0);
  // 70 steps of one second run from 11:59:00 to 12:00:10. That passes the alarm's time but stays
  // before its removal after 12:00:30, so `a` can still be read.
  for (int i = 0; i < 70; ++i) {
    advance(1000);
    UserManager_procEvent(me, 0, 0, 0);
  }
  EXPECT_EQ(fired(a->id), 1);
  const auto events = pageEvents();
  // Stops the test before the first recorded post is indexed.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(dvbtest::Recorder::named("control.post")[0].args[0], static_cast<uintptr_t>(DVBSI_PAGE_EVENT));
}

}  // namespace

namespace {

// A deleted user's alarm file goes with it: a later user given the same id starts without them.
TEST_F(UserAlarmTest, ADeletedUsersAlarmsGoWithIt) {
  setNow(at(2026, 12, 30, 10, 0, 0));
  auto *user = reinterpret_cast<DvbUser *>(UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_MALLOCVM, 1, 1, 1));
  DvbUser_setProperty(user, 2, reinterpret_cast<intptr_t>("Ann"));
  ASSERT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_USER_ADD, reinterpret_cast<intptr_t>(user), 0, 0), 1);
  // The administrator holds id 1, so the new user gets 2, and the file name below depends on it.
  ASSERT_EQ(user->userId, 2);
  UserAlarm *a = make(1, "2027/01/01&00:00:00");
  ASSERT_EQ(DvbUser_invokeCommand(user, 25, ALARMS_INVOKE_ADD, reinterpret_cast<intptr_t>(a), 0), 1);
  ASSERT_EQ(DvbUser_invokeCommand(user, 25, ALARMS_INVOKE_SAVE, 0, 0), 1);
  // Without this check the last expectation would also hold if no file had ever been written.
  ASSERT_TRUE(std::filesystem::exists(dvbtest::dvbHostPath("dvb_alarm_2")));
  ASSERT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_USER_DELETE_BY_NAME, reinterpret_cast<intptr_t>("Ann"), 0, 0), 1);
  EXPECT_FALSE(std::filesystem::exists(dvbtest::dvbHostPath("dvb_alarm_2")));
}

}  // namespace
