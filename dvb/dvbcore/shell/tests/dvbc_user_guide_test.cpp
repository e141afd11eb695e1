// Reservations of programmes the EPG acquired from a stream, in the real user database behind
// the started DVB core: made from the guide's events, reminded by the user database's timer on
// the shell loop's tick as the box's clock moves on, played at their start through a recording
// play-manager double with their place in the list, told to a recording "STANDBY" table, and
// dropped after their end or by the keep time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbc_epg.h"
#include "dvbc_epg_stream_env.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"
#include "user_db_env.h"
#include "user_order.h"
#include "user_play_standby.h"

namespace {

using dvbtest::Recorder;
using usertest::PlayAndStandby;

// The box's local time for the user database ("Dazuvuriv" slot 3, read through the DVB core):
// the host's clock moved on by the test clock, plus the fixture's zone.
uintptr_t localTime(void *record, void *) {
  if (!record) return 1;
  auto *r = static_cast<SdkTimeOfDay *>(record);
  // The time module's clock keeps UTC; local time adds the zone once.
  r->seconds = static_cast<int64_t>(std::time(nullptr)) + sdk_testClock_offset() / 1000;
  r->microseconds = 0;
  return 0;
}

class GuideReservations : public dvbtest::EpgPrograms {
 protected:
  void beforeStart() override {
    usertest::removeUserFiles();
    std::filesystem::remove(dvbtest::dvbHostPath("dvb_order_1"));
    dvbtest::g_clock[3] = reinterpret_cast<void *>(&localTime);
    PlayAndStandby::install();
    DvbUserDb_install();
  }
  void afterStop() override {
    DvbUserDb_uninstall();
    PlayAndStandby::uninstall();
    dvbtest::g_clock[3] = nullptr;
    dvbtest::g_zone = 0;
  }
  static OrderList *orders() {
    DvbUserManager *m = UserManager_getHandle();
    return m && m->currentUser ? static_cast<OrderList *>(m->currentUser->orderList) : nullptr;
  }
  std::map<uint16_t, SDTService *> services_;  // the search list's services reserved, by id
  static intptr_t command(int id, intptr_t a = 0) {
    intptr_t result = 0;
    locked([&] { result = OrderList_invokeCtrl(orders(), id, a, 0, 0); });
    return result;
  }
  // A reservation of programme `eventId` of service `sid` (in its schedule or its following
  // programme), made from the guide's event.
  UserOrder *reserve(uint16_t sid, uint16_t eventId) {
    const DvbServiceRef ref{8, 601, sid, 0};
    BrellianProgram programmes[9]{};
    int n = DVBEPG_getPrograms(&ref, programmes, 8);
    if (n < 0) n = 0;
    if (DVBEPG_getFollowingProgram(&ref, &programmes[n]) == 1) ++n;
    const BrellianProgram *programme = nullptr;
    for (int i = 0; i < n && !programme; ++i)
      if (programmes[i].eventId == eventId) programme = &programmes[i];
    if (!programme) return nullptr;
    UserOrder *order = nullptr;
    locked([&] {
      SDTService *service = nullptr;
      EPGEvent *event = dvbepg_getEPGEvent(programme, &service, nullptr);
      if (!event || !service) return;
      services_[sid] = service;
      void *source[2] = {service, event};
      order = static_cast<UserOrder *>(
          UserOrder_new(nullptr, &UserManager_getHandle()->chunks.memOrder, reinterpret_cast<intptr_t>(source), 1, 1));
    });
    return order;
  }
  static void drop(UserOrder *o) {
    locked([&] {
      UsrChunk *pool = &UserManager_getHandle()->chunks.memOrder;
      pool->free(pool, o, 1);
    });
  }
  intptr_t add(UserOrder *o) { return command(ORDERS_INVOKE_ADD, reinterpret_cast<intptr_t>(o)); }
  static int64_t boxNow() {
    SdkTimeOfDay r{};
    localTime(&r, nullptr);
    return r.seconds + dvbtest::g_zone.load();
  }
  // The box's clock moved on to local seconds `t` and half a second.
  static void moveTo(int64_t t) {
    const int64_t ahead = (t - boxNow()) * 1000 + 500;
    if (ahead > 0) sdk_testClock_advance(ahead);
  }
  static size_t reminders() {
    size_t n = 0;
    for (const auto &c : Recorder::named("control.post")) n += c.args[1] == 8330 && c.args[2] == 0;
    return n;
  }
  // The user database runs its lists once 15 s of the box's clock have passed since its first
  // quiet tick: that wait is moved on at once.
  static void startUsers() {
    ASSERT_TRUE(waitUntil([] {
      const DvbUserManager *m = UserManager_getHandle();
      return m && (m->startWaitMs != 0 || (m->state & USERMGR_STATE_STARTED));
    })) << "no quiet tick";
    sdk_testClock_advance(15000);
    ASSERT_TRUE(waitUntil([] { return (UserManager_getHandle()->state & USERMGR_STATE_STARTED) != 0; }));
  }
  // Polls `done` under the dvbcore lock (the engine runs on the shell loop's thread).
  static bool waitUntil(const std::function<bool()> &done) {
    return pollFor([&] {
      bool ok = false;
      locked([&] { ok = done(); });
      return ok;
    });
  }
};

TEST_F(GuideReservations, ProgrammesOfTheGuideAreRemindedPlayedAndDropped) {
  ASSERT_NO_FATAL_FAILURE(acquire());
  // The box's zone is UTC+8 from here: a reservation starts at its programme's broadcast start
  // plus the zone, in the box's local time.
  dvbtest::g_zone = 8 * 3600;

  UserOrder *news = reserve(101, 1001);
  ASSERT_NE(news, nullptr);
  EXPECT_EQ(news->rating, 9);
  EXPECT_EQ(news->duration, 3600);
  EXPECT_EQ(add(news), 0) << "ended two hours ago";
  EXPECT_TRUE(logged("[RAZEVA][ORDER]service is playing!!!!"));
  drop(news);

  UserOrder *show = reserve(101, 1005), *other = reserve(102, 2002);
  ASSERT_NE(show, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_STREQ(show->program_name, "Late show");
  EXPECT_EQ(show->eventId, 1005);
  EXPECT_EQ(show->duration, 3600);
  EXPECT_EQ(show->key, (101 << 8) | (1005 & 0xFF));
  EXPECT_EQ(UserTime_toSeconds(&show->start, 0), plan_.start(1005)) << "kept as broadcast";
  EXPECT_EQ(UserTime_toSeconds(&other->start, 0), plan_.now + 1800);
  EXPECT_EQ(other->serviceType, 1);
  const int64_t late = plan_.start(1005) + dvbtest::g_zone, later = plan_.now + 1800 + dvbtest::g_zone;
  const uint32_t frequency = show->frequency;
  EXPECT_NE(frequency, 0u);
  EXPECT_EQ(add(show), 1);
  EXPECT_EQ(add(other), 1);
  UserOrder *twice = reserve(101, 1005);
  EXPECT_EQ(add(twice), -1) << "the same programme twice";
  drop(twice);
  ASSERT_EQ(command(ORDERS_INVOKE_GET_COUNT), 2);

  // Reminded in the engine's first round at or after 60 s before the start, once.
  EXPECT_EQ(reminders(), 0u);
  ASSERT_NO_FATAL_FAILURE(startUsers());
  EXPECT_EQ(reminders(), 0u);
  moveTo(late - 300);
  ASSERT_TRUE(waitUntil([&] { return orders()->nextCheckMs > sdk_time_getMs(); }));
  EXPECT_EQ(reminders(), 0u) << "5 minutes ahead";
  moveTo(late - 60);
  ASSERT_TRUE(waitUntil([] { return reminders() == 1; }));
  EXPECT_EQ(Recorder::named("standby.12").size(), 1u);
  int asked = 0;
  locked([&] {
    EXPECT_EQ(show->status, ORDER_STATUS_REMINDED);
    asked = UserOrder_play(show, ORDER_INVOKE_PLAY_START, 0);
  });
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(Recorder::named("play.open").empty()) << "not before its start";

  // At its start the play manager opens its service with its place in the list.
  moveTo(late);
  ASSERT_TRUE(waitUntil([] { return !Recorder::named("play.open").empty(); }));
  SDTService *s101 = services_.at(101), *s102 = services_.at(102);
  EXPECT_EQ(Recorder::named("play.open")[0].args,
            (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(s101), 1, 1, 0}));
  ASSERT_TRUE(waitUntil([] { return Recorder::named("standby.10").size() == 1; }));
  EXPECT_EQ(Recorder::named("standby.10")[0].args[0], 101u);

  // The other programme: reminded, asked for, played as the list's second.
  moveTo(later - 60);
  ASSERT_TRUE(waitUntil([] { return reminders() == 2; }));
  locked([&] { asked = UserOrder_play(other, ORDER_INVOKE_PLAY_START, 0); });
  EXPECT_EQ(asked, 1);
  moveTo(later);
  ASSERT_TRUE(waitUntil([] { return Recorder::named("play.open").size() == 2; }));
  EXPECT_EQ(Recorder::named("play.open")[1].args,
            (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(s102), 1, 2, 0}));
  EXPECT_EQ(Recorder::named("standby.10").size(), 2u);

  // The first ends: its end is told and it leaves the list; the second goes by the keep time.
  moveTo(late + 3600);
  ASSERT_TRUE(waitUntil([] { return orders()->count == 1; }));
  ASSERT_EQ(Recorder::named("standby.11").size(), 1u);
  EXPECT_EQ(Recorder::named("standby.11")[0].args[0], 101u);
  locked([&] { EXPECT_EQ(orders()->orders[0], other); });
  command(ORDERS_INVOKE_SET_KEEP_TIME, 120);
  moveTo(boxNow() + 31);
  ASSERT_TRUE(waitUntil([] { return orders()->count == 0; }));
  EXPECT_EQ(Recorder::named("standby.11").size(), 1u) << "dropped before its end";
  EXPECT_EQ(reminders(), 2u);

  // The update keeps a reservation of a service of the search (with its user channel) and drops
  // one whose service the search list does not hold (of type 5, whose channel is not asked for).
  auto serviceReservation = [&](uint16_t sid, int type, int64_t at) {
    char start[32] = {};
    UserTime_format(at, start, sizeof start);
    UserOrder *o = nullptr;
    locked([&] {
      o = static_cast<UserOrder *>(UserOrder_new(nullptr, &UserManager_getHandle()->chunks.memOrder, 0, 0, 1));
      UserOrder_setProperty(o, ORDER_PROP_SERVICE_ID, sid);
      UserOrder_setProperty(o, ORDER_PROP_SERVICE_TYPE, type);
      UserOrder_setProperty(o, ORDER_PROP_FREQUENCY, static_cast<intptr_t>(frequency));
      UserOrder_setProperty(o, ORDER_PROP_START_TIME, reinterpret_cast<intptr_t>(start));
      UserOrder_setProperty(o, ORDER_PROP_DURATION_STRING, reinterpret_cast<intptr_t>("00:30:00"));
    });
    return o;
  };
  UserOrder *kept = serviceReservation(101, 1, boxNow() + 86400);
  UserOrder *gone = serviceReservation(109, 5, boxNow() + 90000);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(gone, nullptr);
  ASSERT_EQ(add(kept), 1);
  ASSERT_EQ(add(gone), 1);
  EXPECT_EQ(command(ORDERS_INVOKE_UPDATE), 1);
  ASSERT_EQ(command(ORDERS_INVOKE_GET_COUNT), 1);
  locked([&] { EXPECT_EQ(orders()->orders[0], kept); });
}

}  // namespace
