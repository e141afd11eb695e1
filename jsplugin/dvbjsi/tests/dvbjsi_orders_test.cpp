// Order and Orders over the real user database (installed as at start-up), two services of the
// DVB module's list and the box clock of the user tests: orders made and added from a page,
// changed through every setter, and what the database then holds.
#include "channel/dvbjsi_channel.h"
#include "dvbjsi_internal.h"
#include "dvbjsi_objects.h"
#include "dvbjsi_tables.h"
#include "epg/dvbjsi_epg_fronts.h"
#include "jscore_api.h"
#include "js_test_pages.h"
#include "sdk_time.h"
#include "user/dvbjsi_user_fronts.h"
#include "user_module_services.h"
#include "user_time_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace dvbjsitest {
namespace {

struct Calls {
  std::vector<std::vector<uint16_t>> keys;  // createOrder's references (empty: none)
  std::vector<int> deleteCodes;
  std::vector<int32_t> saves;
  int userUpdates = 0;
  std::vector<DvbPlayRequest> plays;
};
Calls g_calls;
int64_t g_utc = 0;
int64_t utcClock(void *) { return g_utc; }

class DvbjsiOrders : public usertest::UserTimeTest {
 protected:
  void SetUp() override {
    UserTimeTest::SetUp();
    for (int id = 1; id <= 4; ++id) std::filesystem::remove(dvbtest::dvbHostPath("dvb_order_" + std::to_string(id)));
    ASSERT_NO_FATAL_FAILURE(restart());
    DvbUserDb_install();
    usertest::ModuleServices::list.clear();
    dvbcore_setModuleDvbNeighbour(&usertest::ModuleServices::table);
    usertest::ModuleServices::addTv({5, 6});
    DvbUserRecord two{};
    std::strcpy(two.name, "two");
    ASSERT_EQ(User_addUser(&two), 1);
    ASSERT_EQ(two.id, 2);
    setNow(at(2013, 10, 29, 8, 0, 0));
    g_calls = Calls{};
    dvbjsi::UserFronts &u = dvbjsi::userFronts();
    u.createOrder = [](uint16_t user, DvbOrderRecord *record, const BrellianProgram *reference) {
      g_calls.keys.push_back(reference ? std::vector<uint16_t>{reference->onid, reference->tsid, reference->serviceId,
                                                               reference->eventId}
                                       : std::vector<uint16_t>{});
      return dvbjsi::realUserFronts().createOrder(user, record, reference);
    };
    u.deleteAllOrders = [](uint16_t user, int code) {
      g_calls.deleteCodes.push_back(code);
      return dvbjsi::realUserFronts().deleteAllOrders(user, code);
    };
    u.save = [](uint16_t user, int32_t what) {
      g_calls.saves.push_back(what);
      return dvbjsi::realUserFronts().save(user, what);
    };
    u.updateUser = [](const DvbUserRecord *record) {
      ++g_calls.userUpdates;
      return dvbjsi::realUserFronts().updateUser(record);
    };
    // The services the DVB core knows: 5 and 6 of network 0x10, stream 0x20.
    dvbjsi::fronts().getService = [](const uint16_t *triple, BrellianService *service) {
      if (triple[0] != 0x10 || triple[1] != 0x20 || (triple[2] != 5 && triple[2] != 6)) return 0;
      *service = BrellianService{};
      service->serviceId = triple[2];
      return 1;
    };
    page = jscore_page_context_create("ui://home/orders.htm");
    put("orders", Orders_makeObject(page, 1));
    put("orders2", Orders_makeObject(page, 2));
    put("nobody", Orders_makeObject(page, 0));
    put("Order", jscore_object_make(page, dvbjsi::classHandle(*dvbjsi::globalClass("Order")), nullptr));
  }
  void TearDown() override {
    jscore_page_context_release(page);
    dvbjsi::releaseClass(*dvbjsi::globalClass("Order"));
    Orders_releaseClass();
    dvbjsi::userFronts() = dvbjsi::realUserFronts();
    dvbjsi::fronts() = dvbjsi::realFronts();
    usertest::BoxClock::table[2] = nullptr;
    dvbcore_setModuleDvbNeighbour(nullptr);
    for (SDTService *s : usertest::ModuleServices::list) SDTService_delete(s);
    usertest::ModuleServices::list.clear();
    DvbUserDb_uninstall();
    UserTimeTest::TearDown();
  }
  void put(const char *name, JSValueRef value) {
    ASSERT_NE(value, nullptr) << name;
    jsPutGlobal(page, name, value);
  }
  std::string eval(const std::string &script) { return jsEvalText(page, script); }
  // A service order of user 1 on service 5, added to the list, as the page `name`.
  void addServiceOrder(const char *name, const char *start, const char *duration) {
    eval(std::string("var ") + name + " = new Order(); " + name + ".serviceId = 5; " + name + ".serviceType = 1; " +
         name + ".startTime = '" + start + "'; " + name + ".duration = '" + duration + "';");
    ASSERT_EQ(eval(std::string("orders.add(") + name + ")"), "1") << name;
  }
  // A setter called as the engine calls it: its answer.
  bool set(bool (*setter)(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef *), const char *object,
           const char *value) {
    JSObjectRef o = jscore_value_to_object(page, jsEval(page, object), nullptr);
    return setter(page, o, nullptr, jsEval(page, value), nullptr);
  }

  JSGlobalContextRef page = nullptr;
};

// The members' edge cases on a listed service order, each setter's answer as the engine sees it.
TEST_F(DvbjsiOrders, SettersRefuseWhatTheyMustAndWriteTheRestBack) {
  ASSERT_NO_FATAL_FAILURE(addServiceOrder("o", "2013/10/29/20/30/00", "01:30:00"));
  EXPECT_EQ(eval("o.startTime + ',' + o.endTime + ',' + o.duration"), "20131029&20:30:00,20131029&22:00:00,5400");
  using namespace dvbjsi;
  const struct {
    bool (*setter)(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef *);
    const char *value;
    bool answer;
    const char *read;
    const char *expected;
  } rows[] = {
      {Order_set_startTime, "'2013-10-29 20:30'", false, "o.startTime", "20131029&20:30:00"},
      {Order_set_startTime, "'2013/10/29/21/00/00'", true, "o.startTime", "20131029&21:00:00"},
      {Order_set_duration, "'1:30:00'", false, "o.duration", "5400"},
      {Order_set_duration, "'00:45:00'", true, "o.duration + ',' + o.endTime", "2700,20131029&21:45:00"},
      {Order_set_weekly, "'0&3'", true, "o.weekly", "0&3"},
      {Order_set_weekly, "'7'", true, "o.weekly", "0"},
      {Order_set_weekly, "'9'", false, "o.weekly", "0"},
      {Order_set_weekly, "'8&2'", true, "o.weekly", "2"},
      {Order_set_serviceType, "0", false, "o.serviceType", "1"},
      {Order_set_serviceType, "65535", false, "o.serviceType", "1"},
      {Order_set_serviceType, "2", true, "o.serviceType", "2"},
      {Order_set_eventId, "7", false, "o.eventId", "7"},
      {Order_set_deleteFlag, "1", true, "o.deleteFlag + ',' + orders.getDeleteList().length", "1,1"},
      {Order_set_testStartTime, "1", false, "o.startTime", "20131029&21:00:00"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(set(row.setter, "o", row.value), row.answer) << row.value;
    EXPECT_EQ(eval(row.read), row.expected) << row.value;
  }
  // What the database holds for the order.
  DvbOrderRecord listed[2] = {};
  ASSERT_EQ(User_getOrders(1, listed, 2, 0, 0, 0), 1);
  EXPECT_EQ(listed[0].duration, 2700u);
  EXPECT_EQ(listed[0].weekly, 1u << 2);
  EXPECT_EQ(listed[0].serviceType, 2);
  EXPECT_EQ(eval("typeof orders.getAt(orders.length) + ',' + (orders.getAt(orders.length) === null)"), "object,true");
  EXPECT_EQ(eval("orders.getAt(0).serviceId"), "5");
}

// The list saves, deletes and restores; a service order's programme name is the page's own.
TEST_F(DvbjsiOrders, TheListSavesDeletesAndRestores) {
  ASSERT_NO_FATAL_FAILURE(addServiceOrder("o", "2013/10/29/20/30/00", "01:30:00"));
  ASSERT_NO_FATAL_FAILURE(addServiceOrder("p", "2013/10/30/20/30/00", "00:30:00"));
  EXPECT_TRUE(set(dvbjsi::Order_set_programName, "o", "'  news '"));
  EXPECT_EQ(eval("o.programName + ',' + orders.getAt(0).programName"), "news,news");
  EXPECT_EQ(eval("orders.save() + ',' + orders.delete(o) + ',' + orders.delete(o) + ',' + orders.length"), "1,1,0,1");
  EXPECT_EQ(eval("orders.restore() + ',' + orders.length"), "1,2");
  EXPECT_EQ(eval("orders.getAt(0).programName"), "news");
  // The user has no channel of the service: a channel without fields.
  EXPECT_EQ(eval("o.channel.serviceId + ',' + o.channel.userChannel"), "0,0");
  EXPECT_EQ(eval("orders.getConflicts().length + ',' + orders.deleteConflicts()"), "0,0") << "none to delete";
}

// The service id is the order's key: 0 is refused and stays in the copy, a valid id moves it.
TEST_F(DvbjsiOrders, AServiceIdWriteMovesTheKey) {
  ASSERT_NO_FATAL_FAILURE(addServiceOrder("o", "2013/10/29/20/30/00", "01:30:00"));
  EXPECT_EQ(eval("var copy = orders.getAt(0); copy.serviceId"), "5");
  EXPECT_FALSE(set(dvbjsi::Order_set_serviceId, "copy", "0"));
  EXPECT_EQ(eval("copy.serviceId"), "0");
  EXPECT_TRUE(set(dvbjsi::Order_set_serviceId, "o", "6"));
  EXPECT_EQ(eval("o.startTime + ',' + orders.getAt(0).serviceId"), "20131029&20:30:00,6");
}

// The user's order settings: the interval and the lead are saved with the orders, the delete
// time-out only written to the user.
TEST_F(DvbjsiOrders, TheUsersOrderSettings) {
  EXPECT_FALSE(set(dvbjsi::Orders_set_advanceRemind, "orders2", "601"));
  EXPECT_FALSE(set(dvbjsi::Orders_set_advanceRemind, "orders2", "0"));
  EXPECT_EQ(g_calls.userUpdates, 0);
  EXPECT_TRUE(set(dvbjsi::Orders_set_advanceRemind, "orders2", "600"));
  EXPECT_EQ(g_calls.userUpdates, 1);
  EXPECT_EQ(g_calls.saves, std::vector<int32_t>{8});
  EXPECT_TRUE(set(dvbjsi::Orders_set_conflictInterval, "orders2", "120"));
  EXPECT_EQ(g_calls.userUpdates, 2);
  EXPECT_EQ(g_calls.saves, (std::vector<int32_t>{8, 8}));
  EXPECT_TRUE(set(dvbjsi::Orders_set_deleteTimeout, "orders2", "30"));
  EXPECT_EQ(g_calls.userUpdates, 3);
  EXPECT_EQ(g_calls.saves.size(), 2u);
  EXPECT_EQ(eval("[orders2.advanceRemind, orders2.conflictInterval, orders2.deleteTimeout].join()"), "600,120,30");
  DvbUserRecord u{};
  ASSERT_EQ(User_getUserById(2, &u), 1);
  EXPECT_EQ(u.advanceRemind, 600u);
  EXPECT_EQ(u.conflictInterval, 120u);
  EXPECT_EQ(u.deleteTimeout, 30u);
  EXPECT_FALSE(set(dvbjsi::Orders_set_deleteTimeout, "nobody", "30"));
}

TEST_F(DvbjsiOrders, DeleteAllPassesTheListsCodes) {
  eval("[1, 2, 3, 4, 128, 129, 7].forEach(function(t) { orders.deleteAll(t); }); orders.deleteAll()");
  EXPECT_EQ(g_calls.deleteCodes, (std::vector<int>{1, 2, 3, 5, 4, 255, 0, 0}));
}

// The constructor takes its key by the argument's class, and asks the core only for a known
// service.
TEST_F(DvbjsiOrders, TheConstructorKeysTheOrderByTheArgumentsClass) {
  BrellianProgram programme{};
  programme.onid = 0x10;
  programme.tsid = 0x20;
  programme.serviceId = 5;
  programme.eventId = 77;
  put("programme", EPGProgram_makeObject(page, &programme));
  programme.serviceId = 9;
  put("elsewhere", EPGProgram_makeObject(page, &programme));
  NvodScheduleRecord showing{};
  showing.onid = 0x10;
  showing.tsid = 0x20;
  showing.refServiceId = 6;
  showing.eventOnid = 0x11;
  showing.eventTsid = 0x21;
  showing.eventServiceId = 40;
  showing.eventId = 88;
  put("showing", NVODSchedule_makeObject(page, &showing));
  BrellianChannel channel{};
  channel.serviceId = 5;
  put("aChannel", Channel_makeObject(page, &channel));

  const char *zeroed = "function zeroed(o) { return o.serviceId + o.serviceType + o.duration + o.eventId === 0; }";
  eval(zeroed);
  EXPECT_EQ(eval("zeroed(new Order(programme))"), "true") << "the guide has no such event";
  EXPECT_EQ(g_calls.keys, (std::vector<std::vector<uint16_t>>{{0x10, 0x20, 5, 77}}));
  EXPECT_EQ(eval("zeroed(new Order(showing))"), "true");
  ASSERT_EQ(g_calls.keys.size(), 2u);
  EXPECT_EQ(g_calls.keys[1], (std::vector<uint16_t>{0x11, 0x21, 40, 88}));
  EXPECT_EQ(eval("[zeroed(new Order(elsewhere)), zeroed(new Order({})), zeroed(new Order(aChannel)),"
                 " zeroed(new Order(5))].join()"),
            "true,true,true,true");
  EXPECT_EQ(g_calls.keys.size(), 2u) << "no order asked for an unknown service or another class";

  // Two arguments copy an Order's record; anything else as the second gives a zeroed one.
  ASSERT_NO_FATAL_FAILURE(addServiceOrder("o", "2013/10/29/20/30/00", "01:30:00"));
  EXPECT_EQ(eval("var c = new Order(1, o); c.serviceId + ',' + c.startTime"), "5,20131029&20:30:00");
  EXPECT_EQ(eval("zeroed(new Order(1, {})) + ',' + zeroed(new Order(1, programme))"), "true,true");
  // No argument: an order without event from the core, for the current user.
  const size_t asked = g_calls.keys.size();
  EXPECT_EQ(eval("new Order().serviceId"), "0");
  ASSERT_EQ(g_calls.keys.size(), asked + 1);
  EXPECT_TRUE(g_calls.keys.back().empty());
}

// An order's broadcast start shown in its zone, as python's zoneinfo shows the instant: the
// record's zone value is the zone's offset at that time, added once, and a written start reads
// back as written.
TEST_F(DvbjsiOrders, TimesAgreeWithZoneinfo) {
  for (const char *zone : {"Asia/Shanghai", "America/Sao_Paulo"}) {
    const std::string expected = dvbtest::run(
        std::string(USER_PYTHON) + " -c \"from datetime import datetime, timezone; from zoneinfo import ZoneInfo; "
        "t = datetime(2013, 10, 29, 12, 30, tzinfo=timezone.utc).astimezone(ZoneInfo('" + zone + "')); "
        "e = datetime(2013, 10, 29, 14, 0, tzinfo=timezone.utc).astimezone(ZoneInfo('" + zone + "')); "
        "print(int(t.utcoffset().total_seconds()), t.strftime('%Y%m%d&%H:%M:%S'), e.strftime('%Y%m%d&%H:%M:%S'))\"");
    int offset = 0;
    char start[32] = {}, end[32] = {};
    ASSERT_EQ(std::sscanf(expected.c_str(), "%d %31s %31s", &offset, start, end), 3) << expected;
    DvbOrderRecord r{};
    r.year = 2013 - 1900;
    r.month = 9;
    r.day = 29;
    r.hour = 12;
    r.minute = 30;
    r.duration = 5400;
    r.timeZone = offset;
    put("zoned", Order_makeObject(page, &r));
    EXPECT_EQ(eval("zoned.startTime + ' ' + zoned.endTime"), std::string(start) + " " + end) << zone;
    EXPECT_EQ(eval("zoned.startTime = '2013/10/29/20/30/00'; zoned.startTime"), "20131029&20:30:00") << zone;
  }
}

// The time left until an order's end, against the wall clock or, without one, the start of 1900.
TEST_F(DvbjsiOrders, LeaveTimeCountsToTheEnd) {
  eval("var old = new Order(); old.startTime = '2013/10/28/20/00/00'; old.duration = '01:00:00';");
  EXPECT_GT(std::stod(eval("old.leaveTime")), 3.0e9) << "counted from 1900 without a wall clock";
  usertest::BoxClock::table[2] = reinterpret_cast<void *>(&utcClock);
  g_utc = at(2013, 10, 29, 8, 0, 0);
  EXPECT_EQ(eval("old.leaveTime"), "0") << "ended yesterday";
  eval("var soon = new Order(); soon.startTime = '2013/10/29/09/00/00'; soon.duration = '00:30:00';");
  const int64_t now = sdk_time_getWallClock(nullptr);
  EXPECT_EQ(eval("soon.leaveTime"), std::to_string(at(2013, 10, 29, 9, 30, 0) - now));
}

// Without a record or a user, members answer undefined, null, empty arrays or 0.
TEST_F(DvbjsiOrders, WithoutARecordOrAUser) {
  EXPECT_EQ(eval("[typeof Order.startTime, typeof Order.serviceId, typeof Order.channel, typeof Order.preparePlay(),"
                 " typeof Order.play(), Order.playAV()].join()"),
            "undefined,undefined,undefined,undefined,undefined,0");
  EXPECT_EQ(eval("[typeof nobody.length, nobody.getAt(0), nobody.getPlayingList().length, nobody.add(new Order()),"
                 " nobody.deleteAll(1), nobody.getBySort(1).length, typeof nobody.advanceRemind].join()"),
            "undefined,,0,0,0,0,undefined");
  EXPECT_EQ(eval("[orders.add({}), orders.add(5), orders.delete({}), orders.getBySort().length,"
                 " orders.getBySort(1, 2, 3).length].join()"),
            "0,0,0,0,0");
  // The lists of a user who is not the current one.
  EXPECT_EQ(eval("orders2.getPlayingList().length + ',' + orders2.getReminderList().length"), "0,0");
}

// playAV sends the delivery's frequency in the BCD form the play front takes.
TEST_F(DvbjsiOrders, PlayAvSendsTheDeliveryFrequencyAsBcd) {
  dvbjsi::fronts().getDeliveryByTS = [](uint16_t onid, uint16_t tsid, DVBDelSys *record) {
    if (onid != 0x10 || tsid != 0x20) return 0;
    *record = DVBDelSys{};
    record->type = 1;
    DVBDelSys_setFrequency(record, 714000);
    return 1;
  };
  dvbjsi::fronts().playAV = [](const DvbPlayRequest *request) {
    g_calls.plays.push_back(*request);
    return 1;
  };
  ASSERT_NO_FATAL_FAILURE(addServiceOrder("o", "2013/10/29/20/30/00", "01:30:00"));
  EXPECT_EQ(eval("o.playAV()"), "1");
  ASSERT_EQ(g_calls.plays.size(), 1u);
  EXPECT_EQ(g_calls.plays[0].kind, 2);
  EXPECT_EQ(g_calls.plays[0].serviceId, 5);
  EXPECT_EQ(g_calls.plays[0].frequency, 0x714000u);
  EXPECT_EQ(eval("var n = new Order(); n.playAV()"), "0") << "no service id";
}

}  // namespace
}  // namespace dvbjsitest
