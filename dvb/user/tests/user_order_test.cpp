// A user's reservations on the test clock: the page texts (the start-time text checked whole),
// the conflict and duplicate checks, the reminder engine's one page event 8330 per round ahead
// of a start, weekly repetitions, the keep time, and "dvb_order_<n>" read field by field by
// the python reader (tools/dvbfiles/dvb_order.py) and damaged files from its writer read within
// their fields. Services come from a DVB module double answering values 4 and 5.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_user.h"
#include "dvbc_neighbours.h"
#include "channel_list.h"
#include "sdk_module.h"
#include "user_channel.h"
#include "user_order.h"
#include "user_play_standby.h"
#include "user_module_services.h"
#include "user_time_env.h"

namespace {

using nlohmann::json;
using usertest::ModuleServices;

// Used alone with a quoted path, the tool prints the file as JSON on its output; with "write"
// before the path it builds such a file from a JSON document on its input.
std::string tool() { return std::string(USER_PYTHON) + " " + USER_TOOLS + "/dvbfiles/dvb_order.py"; }

using usertest::PlayAndStandby;

// Gives a test the administrator's empty reservation list, channels for services 5 and 6, and an
// empty search list. `list` and `channels` point into the manager's first user, so a test that
// calls restart() has to fetch them again before using them.
class UserOrderTest : public usertest::UserTimeTest {
 protected:
  void SetUp() override {
    UserTimeTest::SetUp();
    // The files go before restart(), because a starting manager reads its reservations back from
    // them and would otherwise begin with those of an earlier test.
    for (int id = 1; id <= 4; ++id) std::filesystem::remove(dvbtest::dvbHostPath("dvb_order_" + std::to_string(id)));
    ModuleServices::list.clear();
    // The table's getValue walks the static list at the time of the call, so a service a test adds
    // later is found without installing the table again.
    dvbcore_setModuleDvbNeighbour(&ModuleServices::table);
    PlayAndStandby::install();
    restart();
    list = static_cast<OrderList *>(me->users[0]->orderList);
    ASSERT_NE(list, nullptr);
    channels = static_cast<ChannelList *>(me->users[0]->channelList);
    ASSERT_NE(channels, nullptr);
    // The engine looks at the service's channel when a reminder falls due: with no channel the
    // reservation just waits, so the common services need one here.
    channel(5);
    channel(6);
  }
  void TearDown() override {
    PlayAndStandby::uninstall();
    // The table is taken away before the services are deleted, so that no lookup can hand out a
    // freed one; clearing the list then keeps the next test from meeting the dead pointers.
    dvbcore_setModuleDvbNeighbour(nullptr);
    for (SDTService *s : ModuleServices::list) SDTService_delete(s);
    ModuleServices::list.clear();
    UserTimeTest::TearDown();
  }
  // A user channel of service `sid` in the administrator's list, valid unless told.
  UserChannel *channel(uint16_t sid, uint32_t flags = USERCHANNEL_FLAG_VALID) {
    auto *c = static_cast<UserChannel *>(UserChannel_new(channels, channels->pool, 0, 0, 0));
    c->service_id = sid;
    c->type = 1;
    c->user_channel = sid;
    // The flags are added to what UserChannel_new set, so passing 0 leaves the channel without the
    // valid flag rather than clearing anything.
    c->flag |= flags;
    EXPECT_EQ(ChannelList_append(channels, c), 1);
    return c;
  }
  SDTService *service(uint16_t sid, int type, const char *name) {
    SDTService *s = SDTService_new(nullptr);
    // The module double compares the third id alone, so the first two need not match any channel.
    // If two services share an id, the one added first is found.
    const uint16_t ids[3] = {0xFFFF, 0xFFFF, sid};
    SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
    SDTService_setProperty(s, SERVICE_PROP_TYPE, static_cast<uintptr_t>(type), 0);
    if (name) SDTService_setProperty(s, SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>(name), 0);
    // The list holds the service from here on and TearDown deletes it; a test must not delete it
    // itself.
    ModuleServices::list.push_back(s);
    return s;
  }
  // A reservation of service `sid` as a page makes one: start text, duration text, week text.
  UserOrder *make(uint16_t sid, const char *start, const char *duration = "00:30:00", const char *week = nullptr) {
    // The reservation comes from the manager's own pool and belongs to the caller until add()
    // returns 1. It has no event yet, which shows as event id 0xFFFF.
    auto *o = static_cast<UserOrder *>(UserOrder_new(nullptr, &me->chunks.memOrder, 0, 0, 1));
    UserOrder_setProperty(o, ORDER_PROP_SERVICE_ID, sid);
    UserOrder_setProperty(o, ORDER_PROP_SERVICE_TYPE, 1);
    // The setter takes the box's zone off the text, so a test that uses a zone has to set it
    // before calling this.
    UserOrder_setProperty(o, ORDER_PROP_START_TIME, reinterpret_cast<intptr_t>(start));
    UserOrder_setProperty(o, ORDER_PROP_DURATION_STRING, reinterpret_cast<intptr_t>(duration));
    if (week) UserOrder_setProperty(o, ORDER_PROP_WEEK_STRING, reinterpret_cast<intptr_t>(week));
    return o;
  }
  // Results seen in these tests: 1 added, 0 start already passed, -1 clash or duplicate, -2 an
  // event-based reservation without its service or without a clock, -3 list full, -5 an unknown
  // service type, or no clock for one that is not event-based.
  intptr_t add(UserOrder *o) { return OrderList_invokeCtrl(list, ORDERS_INVOKE_ADD, reinterpret_cast<intptr_t>(o), 0, 0); }
  // For reservations the list does not hold, either refused or never added. Using it on an added
  // one would leave the list pointing at freed memory.
  void drop(UserOrder *o) { me->chunks.memOrder.free(&me->chunks.memOrder, o, 1); }
  std::string startText(UserOrder *o) {
    char text[32] = {};
    // The getter writes characters straight into the buffer behind the pointer; a start text takes
    // 17 of them plus the terminator.
    UserOrder_getProperty(o, ORDER_PROP_START_TIME, reinterpret_cast<intptr_t *>(text));
    return text;
  }
  int reminders() {
    int n = 0;
    // Counts over the whole test and not per round, which is why later checks expect 2 where one
    // more reminder was sent.
    for (const auto &[code, argument] : pageEvents()) n += code == 8330 && argument == 0;
    return n;
  }
  // Moves the box's clock to local seconds `t` and runs the engine there (a new round).
  void checkAt(int64_t t) {
    // advance() takes milliseconds while `t` is in seconds: going from 300 s to 240 s before a
    // start advances by 60000. To go back in time the tests use setNow() instead.
    advance((t - usertest::BoxClock::now()) * 1000);
    // Clears the due time left by the previous round, so that it cannot hold this one back.
    list->nextCheckMs = 0;
    OrderList_checkIn(list);
  }
  OrderList *list = nullptr;
  ChannelList *channels = nullptr;
};

TEST_F(UserOrderTest, PageTexts) {
  usertest::BoxClock::zone = 8 * 3600;
  setNow(at(2013, 10, 28, 12, 0, 0));
  UserOrder *o = make(5, "20131029&05:30:00", "01:02:03");
  EXPECT_EQ(startText(o), "20131029&05:30:00") << "the page's local time back";
  // 05:30 on the 29th minus 8 hours is 21:30 on the 28th, so the stored date moves back a day too.
  EXPECT_EQ(o->start.hour, 21) << "kept as broadcast: the zone taken off";
  // Refused start texts change nothing.
  for (const char *bad : {"2013102&05:30:00", "20131329&05:30:00", "20131029&25:30:00", "20131029-05:30:00",
                          "20131029&05:30:0", "20130229&05:30:00", "20131029&05:30:60", "20131029&05:30:000", "",
                          "2013 029&05:30:00"}) {
    SCOPED_TRACE(bad);
    // The texts break one rule or another: a 7-digit date, month 13, hour 25, a wrong separator, a
    // one-digit second, 29 February in a common year, second 60, a third digit for the seconds, no
    // text, a space among the digits. The setter must check the whole text before it changes the
    // start.
    UserOrder_setProperty(o, ORDER_PROP_START_TIME, reinterpret_cast<intptr_t>(bad));
    EXPECT_EQ(startText(o), "20131029&05:30:00");
  }
  // The text travels as a pointer, so 0 is a null pointer, and it is refused like a malformed
  // text.
  UserOrder_setProperty(o, ORDER_PROP_START_TIME, 0);
  EXPECT_EQ(startText(o), "20131029&05:30:00");
  EXPECT_TRUE(logged("ORDER_PROP_START_TIME refused : 2013102&05:30:00"));
  // Durations: exactly 8 characters.
  char text[32] = {};
  UserOrder_getProperty(o, ORDER_PROP_DURATION_STRING, reinterpret_cast<intptr_t *>(text));
  EXPECT_STREQ(text, "01:02:03");
  for (const char *bad : {"1:02:03", "001:02:03", "aa:bb:cc", ""}) {
    UserOrder_setProperty(o, ORDER_PROP_DURATION_STRING, reinterpret_cast<intptr_t>(bad));
    // 3723 is 1 * 3600 + 2 * 60 + 3, the duration set first. "aa:bb:cc" has the right length and
    // is still refused, so the digits are checked as well.
    EXPECT_EQ(o->duration, 3723) << bad;
  }
  UserOrder_setProperty(o, ORDER_PROP_DURATION, 0);
  UserOrder_getProperty(o, ORDER_PROP_DURATION_STRING, reinterpret_cast<intptr_t *>(text));
  EXPECT_STREQ(text, "00:00:00");
  // Week texts: 0 and 7 are Sunday.
  const std::pair<const char *, int> weeks[] = {{"1&3&5", 0x2A}, {"0&7", 0x01}, {"6", 0x40}, {"9&2", 0x04}, {"", 0}};
  // Bit n stands for day n: "1&3&5" gives 0x02 + 0x08 + 0x20 = 0x2A. Days 0 and 7 share bit 0, and
  // in "9&2" the impossible day is skipped while day 2 still counts.
  for (const auto &[week, bits] : weeks) {
    UserOrder_setProperty(o, ORDER_PROP_WEEK_STRING, reinterpret_cast<intptr_t>(week));
    EXPECT_EQ(o->week, bits) << week;
  }
  UserOrder_setProperty(o, ORDER_PROP_WEEK, 0x2A);
  UserOrder_getProperty(o, ORDER_PROP_WEEK_STRING, reinterpret_cast<intptr_t *>(text));
  EXPECT_STREQ(text, "1&3&5");
  // The program name into a sized buffer, trimmed when set.
  UserOrder_setProperty(o, ORDER_PROP_PROGRAM_NAME, reinterpret_cast<intptr_t>("  A programme with a long name, over 32  "));
  EXPECT_STREQ(o->program_name, "A programme with a long name, over 32");
  // After trimming, the name has 37 characters and is held outside the reservation's inline
  // storage.
  EXPECT_NE(o->program_name, o->inlineName);
  char buffer[8] = {};
  const int32_t size = sizeof buffer;
  // The caller passes the buffer's size in its first four bytes, and the getter then writes the
  // text over them. Size 8 leaves room for 7 characters and the terminator, hence "A progr".
  std::memcpy(buffer, &size, sizeof size);
  UserOrder_getProperty(o, ORDER_PROP_PROGRAM_NAME, reinterpret_cast<intptr_t *>(buffer));
  EXPECT_STREQ(buffer, "A progr");
  drop(o);
}

TEST_F(UserOrderTest, TheServiceNameIsCutToTheCallersBuffer) {
  setNow(at(2013, 10, 28, 12, 0, 0));
  // Six three-byte characters: an 8-byte buffer takes two whole ones.
  service(5, 1, "\xe4\xb8\xad\xe5\x9b\xbd\xe4\xb8\xad\xe5\xa4\xae\xe7\x94\xb5\xe8\xa7\x86");
  UserOrder *o = make(5, "20131029&05:30:00");
  char buffer[8];
  // Filling the buffer first makes a missing terminator show up in the comparison below.
  std::memset(buffer, 'x', sizeof buffer);
  const int32_t size = sizeof buffer;
  std::memcpy(buffer, &size, sizeof size);
  UserOrder_getProperty(o, ORDER_PROP_SERVICE_NAME, reinterpret_cast<intptr_t *>(buffer));
  // Beside the terminator 7 bytes are free. Two characters use 6, and a plain cut at 7 would leave
  // the first byte of the third one, so the cut has to fall between characters.
  EXPECT_STREQ(buffer, "\xe4\xb8\xad\xe5\x9b\xbd");
  // No such service: "none".
  UserOrder_setProperty(o, ORDER_PROP_SERVICE_ID, 6);
  // The previous read put text where the size stood, so the size must be written again before the
  // buffer is reused.
  std::memcpy(buffer, &size, sizeof size);
  UserOrder_getProperty(o, ORDER_PROP_SERVICE_NAME, reinterpret_cast<intptr_t *>(buffer));
  EXPECT_STREQ(buffer, "none");
  drop(o);
}

TEST_F(UserOrderTest, AdditionsConflictsAndDuplicates) {
  setNow(at(2013, 10, 28, 12, 0, 0));
  struct Case {
    const char *name;
    // In seconds; it is set on the list before the first reservation goes in.
    int64_t interval;
    const char *second;  // the start of a second reservation of service 5 after one at 20:00
    const char *duration;
    intptr_t result;
  };
  // The interval is inclusive: with 300, a start 300 s after the first clashes and one 360 s after
  // does not. With 0, nearness no longer matters and the reservation is refused if both its start
  // and its duration repeat the first one's.
  const Case cases[] = {
      {"5 minutes later, interval 300", 300, "20131028&20:05:00", "00:30:00", -1},
      {"6 minutes later, interval 300", 300, "20131028&20:06:00", "00:30:00", 1},
      {"5 minutes later, interval 0", 0, "20131028&20:05:00", "00:30:00", 1},
      {"identical, interval 0", 0, "20131028&20:00:00", "00:30:00", -1},
      {"same start, other duration, interval 0", 0, "20131028&20:00:00", "00:45:00", 1},
      {"a start already passed", 300, "20131028&11:00:00", "00:30:00", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Reservations and interval carry over from one case to the next, so each case empties the
    // list and sets its own interval.
    OrderList_invokeCtrl(list, ORDERS_INVOKE_DELETE_BY_TYPE, 0, 0, 0);
    OrderList_invokeCtrl(list, ORDERS_INVOKE_SET_CONFLICT_INTERVAL, c.interval, 0, 0);
    ASSERT_EQ(add(make(5, "20131028&20:00:00")), 1);
    UserOrder *second = make(5, c.second, c.duration);
    EXPECT_EQ(add(second), c.result);
    if (c.result != 1) drop(second);
    EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_COUNT, 0, 0, 0), c.result == 1 ? 2 : 1);
    if (c.result == -1 && c.interval) {
      UserOrder *marked[ORDER_LIST_CAPACITY];
      // The second reservation is already freed here. The refused addition left its mark on the
      // stored one, which is therefore the one listed and then deleted.
      EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_LIST_CONFLICT, reinterpret_cast<intptr_t>(marked), 0, 0), 1);
      EXPECT_EQ(marked[0]->conflicts, 0x80) << "a clash with a one-off";
      EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_DELETE_CONFLICTS, 0, 0, 0), 1);
      EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_COUNT, 0, 0, 0), 0);
    }
  }
  EXPECT_TRUE(logged("[RAZEVA][ORDER]service is playing!!!!"));
  // The 51st.
  OrderList_invokeCtrl(list, ORDERS_INVOKE_DELETE_BY_TYPE, 0, 0, 0);
  OrderList_invokeCtrl(list, ORDERS_INVOKE_SET_CONFLICT_INTERVAL, 0, 0, 0);
  for (int i = 0; i < ORDER_LIST_CAPACITY; ++i) {
    char start[32];
    // Starts one hour apart fill the list: i = 0 gives 1 November 00:00, and i = 49 gives day 1 +
    // 49 / 24 = 3 at 01:00.
    std::snprintf(start, sizeof start, "201311%02d&%02d:00:00", 1 + i / 24, i % 24);
    ASSERT_EQ(add(make(5, start)), 1) << i;
  }
  UserOrder *extra = make(5, "20131201&00:00:00");
  // A refusal leaves the reservation with the caller unchanged, so this same one is altered and
  // offered again in the steps below.
  EXPECT_EQ(add(extra), -3);
  EXPECT_TRUE(logged("can not Ordered!!! max orders is 50"));
  // An unknown service type; an event-based one whose service is missing; the same event twice.
  OrderList_invokeCtrl(list, ORDERS_INVOKE_DELETE_BY_TYPE, 0, 0, 0);
  UserOrder_setProperty(extra, ORDER_PROP_SERVICE_TYPE, 7);
  EXPECT_EQ(add(extra), -5);
  UserOrder_setProperty(extra, ORDER_PROP_EVENT_BASED, 1);
  UserOrder_setProperty(extra, ORDER_PROP_EVENT_ID, 0x1234);
  // The service type has not been set again. For an event-based reservation the lookup in the
  // search list decides, and once service 5 is there the addition succeeds.
  EXPECT_EQ(add(extra), -2) << "no service 5 in the search list";
  service(5, 1, "Five");
  EXPECT_EQ(add(extra), 1);
  UserOrder *twice = make(5, "20131201&00:00:00");
  UserOrder_setProperty(twice, ORDER_PROP_EVENT_BASED, 1);
  UserOrder_setProperty(twice, ORDER_PROP_EVENT_ID, 0x1234);
  EXPECT_EQ(add(twice), -1);
  // No time yet.
  setNow(0);
  // Without a clock, -2 and -5 come back for other reasons than above, so neither code tells its
  // cause by itself.
  EXPECT_EQ(add(twice), -2);
  UserOrder_setProperty(twice, ORDER_PROP_EVENT_BASED, 0);
  EXPECT_EQ(add(twice), -5);
  EXPECT_EQ(OrderList_checkIn(list), -1);
  drop(twice);
}

TEST_F(UserOrderTest, OneReminderPerRoundAheadOfTheStart) {
  const int64_t start = at(2013, 10, 28, 20, 0, 0);
  setNow(start - 300);
  OrderList_invokeCtrl(list, ORDERS_INVOKE_SET_CONFLICT_INTERVAL, 0, 0, 0);
  ASSERT_EQ(add(make(5, "20131028&20:00:00")), 1);
  ASSERT_EQ(add(make(6, "20131028&20:00:20")), 1);
  OrderList_checkIn(list);
  EXPECT_EQ(reminders(), 0) << "5 minutes ahead";
  // Rounds of 30 s from 4 minutes ahead: the first at or after 60 s before the start reminds.
  for (int64_t t = start - 240; t < start - 60; t += 30) checkAt(t);
  EXPECT_EQ(reminders(), 0);
  checkAt(start - 60);
  EXPECT_EQ(reminders(), 1);
  EXPECT_EQ(list->orders[0]->status, ORDER_STATUS_REMINDED);
  EXPECT_EQ(list->orders[1]->status, ORDER_STATUS_WAITING) << "one per round";
  UserOrder *reminded[ORDER_LIST_CAPACITY];
  // This has to be asked before the next round, which moves the first reservation from reminded to
  // done.
  EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_LIST_REMINDER, reinterpret_cast<intptr_t>(reminded), 0, 0), 1);
  checkAt(start - 30);
  EXPECT_EQ(reminders(), 2) << "the second in the next round";
  // The status says that the reminder is over, not that the programme ran: this round is still 30
  // s before the start.
  EXPECT_EQ(list->orders[0]->status, ORDER_STATUS_DONE);
  // Through the list's tick: no round before its time.
  OrderList_procEvent(list, 0, 0, static_cast<intptr_t>(sdk_time_getMs()));
  EXPECT_EQ(reminders(), 2);
  // Ended one-off reservations leave the list and the file is written.
  checkAt(start + 20 + 1800);
  // The second reservation ends at 20:00:20 + 1800 s, exactly the time of this round, so a
  // reservation counts as ended at its last second and not one later.
  EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_COUNT, 0, 0, 0), 0);
  EXPECT_TRUE(logged("check Delete order which starttime is"));
}

TEST_F(UserOrderTest, KeepTimeDropsAStartedReservation) {
  const int64_t start = at(2013, 10, 28, 20, 0, 0);
  // Keep time 0 drops the reservation once it has started; 120 still holds it 60 s after the start
  // but not 130 s after; -1 holds it at both checks, while its half hour is running.
  for (int keep : {0, 120, -1}) {
    SCOPED_TRACE(keep);
    // The previous pass left the clock 130 s after the start, where the addition would be refused
    // as already passed.
    setNow(start - 600);
    OrderList_invokeCtrl(list, ORDERS_INVOKE_DELETE_BY_TYPE, 0, 0, 0);
    OrderList_invokeCtrl(list, ORDERS_INVOKE_SET_KEEP_TIME, keep, 0, 0);
    ASSERT_EQ(add(make(5, "20131028&20:00:00")), 1);
    checkAt(start + 60);
    EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_COUNT, 0, 0, 0), keep == 0 ? 0 : 1);
    checkAt(start + 130);
    EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_COUNT, 0, 0, 0), keep == -1 ? 1 : 0);
  }
}

TEST_F(UserOrderTest, AWeeklyReservationExpandedOnATuesday) {
  setNow(at(2013, 10, 29, 12, 0, 0));  // a Tuesday
  const json expected = local({{"utc", "2013-10-29T12:00:00"}, {"time", "20:00:00"}, {"days", {1, 3}}, {"duration", 1800}});
  // The date in the text is four weeks old, yet the addition below succeeds: with week days set,
  // the coming starts are worked out from the time of day and the days.
  UserOrder *o = make(5, "20131001&20:00:00", "00:30:00", "1&3");
  int64_t times[7] = {};
  // The getter returns how many starts it wrote, at most one for each week day, which is why the
  // array has 7 places. They come in order of time, so Wednesday stands before Monday.
  ASSERT_EQ(UserOrder_getProperty(o, ORDER_PROP_WEEK_TIMES, reinterpret_cast<intptr_t *>(times)), 2);
  EXPECT_EQ(times[0], expected["starts"][0].get<int64_t>()) << "Wednesday this week";
  EXPECT_EQ(times[1], expected["starts"][1].get<int64_t>()) << "Monday next week";
  EXPECT_EQ(times[0], at(2013, 10, 30, 20, 0, 0));
  ASSERT_EQ(add(o), 1);
  // A one-off on Monday next week at 20:10 clashes with the weekly Monday.
  UserOrder *monday = make(5, "20131104&20:04:00");
  // 20:04 is 240 s after the weekly start, inside the 300 s interval that the list begins with.
  EXPECT_EQ(add(monday), -1);
  // A weekly reservation is marked with the day of the clash, where a stored one-off gets 0x80.
  EXPECT_EQ(o->conflicts, 0x02) << "Monday's bit";
  drop(monday);
  // Reminded on Wednesday, it waits again for Monday once Wednesday's has ended.
  checkAt(at(2013, 10, 30, 19, 59, 0));
  EXPECT_EQ(reminders(), 1);
  EXPECT_EQ(o->status, ORDER_STATUS_REMINDED);
  checkAt(at(2013, 10, 30, 20, 10, 0));
  EXPECT_EQ(o->status, ORDER_STATUS_DONE);
  // The half hour ended at 20:30. A one-off would leave the list in this round; the weekly one
  // must return to waiting, or Monday's reminder could not be sent.
  checkAt(at(2013, 10, 30, 20, 31, 0));
  EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_COUNT, 0, 0, 0), 1);
  EXPECT_EQ(o->status, ORDER_STATUS_WAITING);
  checkAt(at(2013, 11, 4, 19, 59, 30));
  EXPECT_EQ(reminders(), 2) << "Monday's";
}

TEST_F(UserOrderTest, TheFileReadsBackAndThePythonReaderSeesItFieldByField) {
  setNow(at(2013, 10, 28, 12, 0, 0));
  UserOrder *a = make(5, "20131028&20:00:00", "00:45:00");
  UserOrder_setProperty(a, ORDER_PROP_PROGRAM_NAME, reinterpret_cast<intptr_t>("News"));
  UserOrder_setProperty(a, ORDER_PROP_FREQUENCY, 0x4740000);
  UserOrder_setProperty(a, ORDER_PROP_RATING, -3);
  ASSERT_EQ(add(a), 1);
  // Set by hand, without running the engine, to see how the writer stores a reservation caught
  // between its reminder and its start.
  a->status = ORDER_STATUS_REMINDED;
  UserOrder *b = make(6, "20131001&06:30:00", "00:10:00", "0&6");
  // The temporary string dies at the end of this statement, so the setter has to copy the text
  // rather than keep the pointer.
  UserOrder_setProperty(b, ORDER_PROP_PROGRAM_NAME, reinterpret_cast<intptr_t>(std::string(40, 'L').c_str()));
  UserOrder_setProperty(b, ORDER_PROP_EXCLUDED, 1);
  ASSERT_EQ(add(b), 1);
  OrderList_invokeCtrl(list, ORDERS_INVOKE_SET_KEEP_TIME, 90, 0, 0);
  // The file is read right after this call, so it must be on the disk when the call returns.
  UserManager_setSaveFlag(USERMGR_SAVE_USERS | 0x40, 1);

  const json file = json::parse(dvbtest::run(tool() + " '" + dvbtest::dvbHostPath("dvb_order_1").string() + "'"));
  EXPECT_FALSE(file["truncated"].get<bool>());
  EXPECT_EQ(file["version"], 27);
  EXPECT_EQ(file["keep_time"], 90);
  EXPECT_EQ(file["conflict_interval"], 300);
  EXPECT_EQ(file["advance_remind"], 60);
  ASSERT_EQ(file["orders"].size(), 2u);
  const json &x = file["orders"][0];
  // Names are shown as the hex of their bytes: 4e 65 77 73 is "News".
  EXPECT_EQ(x["name"], "4e657773");
  EXPECT_EQ(x["start"]["hour"], 20);
  EXPECT_EQ(x["frequency"], 0x4740000);
  EXPECT_EQ(x["duration"], 2700);
  EXPECT_EQ(x["service_id"], 5);
  EXPECT_EQ(x["event_id"], 0xFFFF);
  EXPECT_EQ(x["status"], 3) << "a reminded reservation is written as done";
  EXPECT_EQ(x["rating"], -3);
  // Sunday is bit 0 and Saturday bit 6: 0x01 + 0x40.
  EXPECT_EQ(file["orders"][1]["week"], 0x41);
  EXPECT_EQ(file["orders"][1]["flags"], 1);

  restart();
  // The restart built a new list, so the old `list`, `a` and `b` must not be used from here on.
  list = static_cast<OrderList *>(me->users[0]->orderList);
  ASSERT_EQ(list->count, 2);
  EXPECT_EQ(list->keepTime, 90);
  EXPECT_EQ(list->orders[0]->status, ORDER_STATUS_DONE);
  EXPECT_EQ(list->orders[0]->loaded, 1);
  // The key is the service id shifted left by 8 with the low byte of the event id below it: 5 *
  // 256 + 255 = 1535 for a reservation without an event.
  EXPECT_EQ(list->orders[0]->key, (5 << 8) | 0xFF);
  EXPECT_STREQ(list->orders[0]->program_name, "News");
  EXPECT_EQ(std::string(list->orders[1]->program_name), std::string(40, 'L'));
  EXPECT_EQ(list->orders[1]->flags & ORDER_FLAG_EXCLUDED, ORDER_FLAG_EXCLUDED);
}

TEST_F(UserOrderTest, DamagedFilesFromTheWriterAreReadWithinTheirFields) {
  json orders = json::array();
  for (int i = 0; i < 60; ++i)
    orders.push_back({{"name", i == 0 ? std::string(600, 'a') : "42"}, {"start", {{"year", 113}, {"day", 1 + i % 28}}},
                      {"service_id", i}, {"status", 1}});
  const std::string path = dvbtest::dvbHostPath("dvb_order_1").string();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string input = (std::filesystem::current_path() / "order_doc.json").string();
  // The unnamed stream is closed at the end of the statement, so the whole document is on the disk
  // before the tool reads it.
  std::ofstream(input) << json({{"orders", orders}}).dump();
  dvbtest::run(tool() + " write '" + path + "' < '" + input + "'");
  ASSERT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_READ, 1, 0, 0), 1);
  EXPECT_EQ(list->count, ORDER_LIST_CAPACITY);
  // 600 hex digits make 300 bytes, and the long name comes back whole.
  EXPECT_EQ(std::strlen(list->orders[0]->program_name), 300u);
  EXPECT_EQ(list->orders[49]->serviceId, 49);
  EXPECT_EQ(list->orders[3]->status, ORDER_STATUS_DONE);
  EXPECT_TRUE(logged("60 reservations stored, the first 50 kept"));
  // Cut inside the second reservation.
  std::ofstream(input) << json({{"orders", {orders[1]}}, {"count", 2}}).dump();
  dvbtest::run(tool() + " write '" + path + "' < '" + input + "'");
  std::filesystem::remove(input);
  ASSERT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_READ, 1, 0, 0), 1);
  EXPECT_EQ(list->count, 1);
  // A foreign version: nothing read, the list as it was.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string("\x00\x01\x1c", 3);
  EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_READ, 0, 0, 0), 0);
  EXPECT_EQ(list->count, 1);
}

}  // namespace

namespace {

TEST_F(UserOrderTest, APlayAskedForStartsAtTheStartThroughThePlayManager) {
  const int64_t start = at(2013, 10, 28, 20, 0, 0);
  SDTService *six = service(6, 1, "Six");
  setNow(start - 600);
  OrderList_invokeCtrl(list, ORDERS_INVOKE_SET_CONFLICT_INTERVAL, 0, 0, 0);
  // This later reservation takes the first place in the list, so the one to be played stands at
  // index 1 and must be opened with place 2.
  ASSERT_EQ(add(make(5, "20131028&21:00:00")), 1);
  UserOrder *o = make(6, "20131028&20:00:00");
  ASSERT_EQ(add(o), 1);
  EXPECT_EQ(UserOrder_play(o, ORDER_INVOKE_PLAY_START, 0), 0) << "not reminded yet";
  checkAt(start - 60);
  EXPECT_EQ(o->status, ORDER_STATUS_REMINDED);
  EXPECT_EQ(dvbtest::Recorder::named("standby.12").size(), 1u) << "the reminder told";
  EXPECT_EQ(UserOrder_play(o, ORDER_INVOKE_IS_PENDING, 0), 1);
  // Asking for the play merely changes the status; the play manager is called by the engine's
  // round once the start has come.
  EXPECT_EQ(UserOrder_play(o, ORDER_INVOKE_PLAY_START, 0), 1);
  EXPECT_EQ(o->status, ORDER_STATUS_PLAY);
  EXPECT_TRUE(dvbtest::Recorder::named("play.open").empty()) << "before its start";
  checkAt(start + 1);
  const auto opens = dvbtest::Recorder::named("play.open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].args, (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(six), 1, 2, 0})) << "its place + 1";
  EXPECT_EQ(o->status, ORDER_STATUS_DONE);
  ASSERT_EQ(dvbtest::Recorder::named("standby.10").size(), 1u);
  EXPECT_EQ(dvbtest::Recorder::named("standby.10")[0].args[0], 6u);
  EXPECT_TRUE(logged("OrderList_checkIn playing! service_id:6"));
  // Playing now while it runs; its end is told and it leaves the list.
  UserOrder_play(o, ORDER_INVOKE_PLAY, 0);
  EXPECT_EQ(dvbtest::Recorder::named("play.open").size(), 2u);
  checkAt(start + 1801);
  EXPECT_EQ(dvbtest::Recorder::named("standby.11").size(), 1u);
  // One second after its half hour the played reservation has gone, and the one for 21:00 is left.
  EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_COUNT, 0, 0, 0), 1);
}

TEST_F(UserOrderTest, ChannelsDecideTheReminderAndTheUpdate) {
  const int64_t start = at(2013, 10, 28, 20, 0, 0);
  setNow(start - 600);
  OrderList_invokeCtrl(list, ORDERS_INVOKE_SET_CONFLICT_INTERVAL, 0, 0, 0);
  channel(7, USERCHANNEL_FLAG_VALID | USERCHANNEL_FLAG_HIDE);
  channel(8, 0);
  UserOrder *hidden = make(7, "20131028&20:00:00");
  // 28 October 2013 is a Monday, so the weekly reservation is due together with the others. Being
  // hidden costs a one-off its place, while a weekly one stays without reminding.
  UserOrder *hiddenWeekly = make(7, "20131028&20:00:00", "00:20:00", "1");
  UserOrder *invalid = make(8, "20131028&20:00:00");
  UserOrder *none = make(9, "20131028&20:00:00");
  for (UserOrder *o : {hidden, hiddenWeekly, invalid, none}) ASSERT_EQ(add(o), 1);
  checkAt(start - 60);
  EXPECT_EQ(reminders(), 0);
  EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_COUNT, 0, 0, 0), 2) << "the hidden one-off and the invalid go";
  EXPECT_EQ(list->orders[0], hiddenWeekly);
  EXPECT_EQ(list->orders[1], none) << "no channel: waits";
  EXPECT_TRUE(logged("对应Channel已经隐藏 Delete order"));
  // The update drops the reservations whose service is gone from the search list.
  service(7, 1, "Seven");
  // The update goes by the search list and not by the channels: service 7 is there, so its
  // reservation stays though its channel is hidden, and the one of service 9 goes.
  EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_UPDATE, 0, 0, 0), 1);
  ASSERT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_COUNT, 0, 0, 0), 1);
  EXPECT_EQ(list->orders[0], hiddenWeekly);
}

}  // namespace

namespace {

// Serves as the page text store in late slot 45: it records the message and the key read from the
// text, and returns 77 so that the test can recognise its result in the page event.
uintptr_t keepText(uintptr_t message, uintptr_t text, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  dvbtest::Recorder::add("text", {message, static_cast<uintptr_t>(std::atoi(reinterpret_cast<const char *>(text)))});
  return 77;
}

// Operator 61 also hands the pages the reservation's key as a text: 20005 with the reminder,
// 20006 at the start; without the text store only 8330 goes out.
TEST_F(UserOrderTest, TheKeyNoticesOfOperatorSixtyOne) {
  // This lives in the shared configuration rather than in the fixture, so the test puts it back to
  // 0 at its end.
  Configure_getData()->system->operatorId = 61;
  const int64_t start = at(2013, 10, 28, 20, 0, 0);
  setNow(start - 600);
  UserOrder *o = make(5, "20131028&20:00:00");
  ASSERT_EQ(add(o), 1);
  checkAt(start - 60);
  EXPECT_EQ(reminders(), 1);
  EXPECT_TRUE(logged("no page text store: notice 20005 not sent"));
  ASSERT_EQ(dvbcore_isLateSlot(45), 1);
  dvbcore_setLateSlot(45, keepText);
  // The first reminder went out without a text store. Putting the status back lets the same
  // reservation be reminded again, this time with the store in place.
  o->status = ORDER_STATUS_WAITING;
  checkAt(start - 59);
  checkAt(start);
  dvbcore_setLateSlot(45, nullptr);
  const auto texts = dvbtest::Recorder::named("text");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].args, (std::vector<uintptr_t>{20005, (5u << 8) | 0xFF}));
  EXPECT_EQ(texts[1].args, (std::vector<uintptr_t>{20006, (5u << 8) | 0xFF}));
  int keyed = 0;
  // The event carries the value that the text store returned, not the key itself.
  for (const auto &[code, argument] : pageEvents()) keyed += (code == 20005 || code == 20006) && argument == 77;
  EXPECT_EQ(keyed, 2);
  Configure_getData()->system->operatorId = 0;
}

}  // namespace

namespace {

// An EPG event as the EPG's seam answers it: name, start (UTC as broadcast), duration, id and
// rating.
struct FakeEvent {
  const char *name;
  SdkTm start;
  // Hours, minutes and seconds as one byte each: {0, 45, 30} is 2730 s.
  uint8_t hms[3];
  int32_t id;
  uint8_t rating;
};
int fakeEventProperty(EPGEvent *event, int property, void *io) {
  // The pointer is a FakeEvent that merely travels as an EPGEvent. The answers differ in width,
  // from one byte for the rating to a whole SdkTm, and must fit what the caller reserved. 0 means
  // answered and -1 an unknown property.
  const auto *e = reinterpret_cast<const FakeEvent *>(event);
  switch (property) {
    case EPG_EVENT_PROP_NAME: *static_cast<uintptr_t *>(io) = reinterpret_cast<uintptr_t>(e->name); return 0;
    case 3: *static_cast<uintptr_t *>(io) = reinterpret_cast<uintptr_t>("Headlines"); return 0;
    case EPG_EVENT_PROP_START: *static_cast<SdkTm *>(io) = e->start; return 0;
    case EPG_EVENT_PROP_DURATION: std::memcpy(io, e->hms, 3); return 0;
    case EPG_EVENT_PROP_ID: *static_cast<int32_t *>(io) = e->id; return 0;
    case 34: *static_cast<uint8_t *>(io) = e->rating; return 0;
    default: return -1;
  }
}

TEST_F(UserOrderTest, AReservationOfAnEpgEvent) {
  DvbcEpgNeighbour epg{};
  epg.eventGetProperty = fakeEventProperty;
  // The table is used through this pointer, so the functions filled in further down take effect
  // without another call. It is a local variable and has to be unregistered before the test ends.
  dvbcore_setEpgNeighbour(&epg);
  usertest::BoxClock::zone = 8 * 3600;
  setNow(at(2013, 10, 28, 12, 0, 0));
  SDTService *five = service(5, 1, "Five");
  SdkTm start{};
  // Years count from 1900 and months from 0, so 113 and 9 are October 2013.
  start.tm_year = 113;
  start.tm_mon = 9;
  start.tm_mday = 28;
  start.tm_hour = 12;  // 20:00 at UTC+8
  FakeEvent event{"Evening news", start, {0, 45, 30}, 0x1234, 9};
  void *source[2] = {five, &event};
  // The reservation is built from the service and event pair, marked by the 1 after it, where
  // make() passes zeros and sets the fields itself.
  auto *o = static_cast<UserOrder *>(UserOrder_new(nullptr, &me->chunks.memOrder, reinterpret_cast<intptr_t>(source), 1, 1));
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->program_name, "Evening news");
  EXPECT_EQ(startText(o), "20131028&20:00:00") << "the broadcast start plus the zone";
  EXPECT_EQ(o->duration, 45 * 60 + 30);
  EXPECT_EQ(o->eventId, 0x1234);
  EXPECT_EQ(o->rating, 9);
  EXPECT_EQ(o->serviceId, 5);
  // Just the low byte of event id 0x1234 enters the key, giving 0x534; events of one service whose
  // ids share that byte share the key.
  EXPECT_EQ(o->key, (5 << 8) | 0x34);
  EXPECT_EQ(add(o), 1);
  auto *again = static_cast<UserOrder *>(UserOrder_new(nullptr, &me->chunks.memOrder, reinterpret_cast<intptr_t>(source), 1, 1));
  EXPECT_EQ(add(again), -1) << "the same event twice";
  drop(again);
  void *half[2] = {five, nullptr};
  // A pair without its event gives no reservation, so there is nothing to free.
  EXPECT_EQ(UserOrder_new(nullptr, &me->chunks.memOrder, reinterpret_cast<intptr_t>(half), 1, 1), nullptr);
  // Found again by the service and the event, or by their ids through the EPG store.
  EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_IS_ORDERED, reinterpret_cast<intptr_t>(five),
                                 reinterpret_cast<intptr_t>(&event), 0), 1);
  // The question above worked on the two pointers; this one starts from ids and needs an EIT
  // service, which the table cannot deliver yet.
  EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_INDEX_BY_IDS, 5, 0x1234, 0), -1) << "no EIT service";
  EXPECT_TRUE(logged("getStartTimeByIds can't fined eit service for serviceid:5!"));
  // Static because the functions below are stored as plain function pointers and so cannot capture
  // a local variable.
  static FakeEvent *byId = &event;
  epg.getEitService = [](DvbEitData *, int, int, int sid, DvbEitTS *) {
    return sid == 5 ? reinterpret_cast<DvbEitService *>(byId) : nullptr;
  };
  epg.eitServiceGetProperty = [](DvbEitService *, int property, void *io) {
    if (property == 14) {  // one schedule event
      *static_cast<int32_t *>(io) = 1;
      return 1;
    }
    // The same variable carries the question in and the answer out: an event id for property 7, or
    // a position for property 15, is replaced by the event's address.
    if ((property == 7 && *static_cast<uintptr_t *>(io) == 0x1234) || (property == 15 && *static_cast<uintptr_t *>(io) == 0)) {
      *static_cast<uintptr_t *>(io) = reinterpret_cast<uintptr_t>(byId);
      return 1;
    }
    return -1;
  };
  // The result is a position in the list, so 0 is a hit on the first reservation and -1 a miss.
  EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_INDEX_BY_IDS, 5, 0x1234, 0), 0);
  // The start is returned as broadcast, 12:00, without the 8 hours of the zone.
  EXPECT_EQ(getStartTimeByIds(5, 0x1234), at(2013, 10, 28, 12, 0, 0));
  EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_INDEX_BY_IDS, 9, 0x1234, 0), -1) << "no such service";
  // The event found again by the reservation's start: its name, its short text.
  intptr_t matching = 0;
  UserOrder_getProperty(o, ORDER_PROP_EVENT, &matching);
  EXPECT_EQ(matching, reinterpret_cast<intptr_t>(&event));
  event.name = "Late news";
  char name[32] = {};
  const int32_t size = sizeof name;
  std::memcpy(name, &size, sizeof size);
  UserOrder_getProperty(o, ORDER_PROP_PROGRAM_NAME, reinterpret_cast<intptr_t *>(name));
  EXPECT_STREQ(name, "Late news") << "the event's name now, not the stored one";
  intptr_t description = 0;
  UserOrder_getProperty(o, ORDER_PROP_DESCRIPTION, &description);
  EXPECT_STREQ(reinterpret_cast<const char *>(description), "Headlines");
  event.start.tm_min = 5;  // the event moved: no event matches any more
  UserOrder_getProperty(o, ORDER_PROP_EVENT, &matching);
  // `matching` still held the event's address, so this also shows that the getter writes 0 when
  // nothing matches.
  EXPECT_EQ(matching, 0);
  event.start.tm_min = 0;
  // The list by type: TV reservations whose channel is shown, in start order for mode 2.
  OrderList_invokeCtrl(list, ORDERS_INVOKE_SET_CONFLICT_INTERVAL, 0, 0, 0);
  UserOrder *earlier = make(6, "20131028&19:00:00");
  ASSERT_EQ(add(earlier), 1);
  UserOrder *radio = make(6, "20131028&18:00:00");
  UserOrder_setProperty(radio, ORDER_PROP_SERVICE_TYPE, 2);
  ASSERT_EQ(add(radio), 1);
  UserOrder *found[ORDER_LIST_CAPACITY] = {};
  // The query holds the order wanted, the type, and the array that receives the reservations. Type
  // 1 leaves out the radio one, while 128 below takes all three.
  intptr_t query[3] = {2, 1, reinterpret_cast<intptr_t>(found)};
  ASSERT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_LIST_BY_TYPE, reinterpret_cast<intptr_t>(query), 0, 0), 2);
  EXPECT_EQ(found[0], earlier);
  EXPECT_EQ(found[1], o);
  query[0] = 1;
  query[1] = 128;
  EXPECT_EQ(OrderList_invokeCtrl(list, ORDERS_INVOKE_GET_LIST_BY_TYPE, reinterpret_cast<intptr_t>(query), 0, 0), 3);
  EXPECT_EQ(found[0], o) << "list order";
  // Reminded 60 s before 20:00 local.
  OrderList_invokeCtrl(list, ORDERS_INVOKE_REMOVE, reinterpret_cast<intptr_t>(earlier), 0, 0);
  OrderList_invokeCtrl(list, ORDERS_INVOKE_REMOVE, reinterpret_cast<intptr_t>(radio), 0, 0);
  checkAt(at(2013, 10, 28, 19, 59, 0));
  EXPECT_EQ(reminders(), 1);
  dvbcore_setEpgNeighbour(nullptr);
}

}  // namespace
