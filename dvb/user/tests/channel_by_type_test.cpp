// The user's channels listed by type keys and the time-shifted TV list, over the current
// user's real channel list.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "channel_by_type.h"
#include "channel_list.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "user_db_env.h"

namespace {

// Each channel made here points to a service that the fixture keeps in services_, while the
// channel record comes from the manager's own channel pool. The two have different owners, so
// teardown has to release both.
class ChannelsByType : public usertest::UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    // A fatal failure here skips the test body, but gtest still runs TearDown, which is why that
    // method checks me for null.
    ASSERT_NO_FATAL_FAILURE(restart());
  }
  void TearDown() override {
    if (me) UserManager_destroy(me);
    me = nullptr;
    // The services go after the manager, because the manager's channels refer to them until it is
    // destroyed.
    for (SDTService *s : services_) SDTService_delete(s);
    UserDbTest::TearDown();
  }
  static ChannelList *list() { return static_cast<ChannelList *>(UserManager_getCurrentUser()->channelList); }
  // A valid channel of a new service (ids 0x10/tsid/sid, a name) placed in the list.
  UserChannel *place(uint16_t sid, uint16_t type, const char *name = nullptr, uint16_t tsid = 0x20) {
    // The ids are passed as the address of a local array cast to an integer, the type as a plain
    // value; the property decides how the number is read.
    SDTService *s = SDTService_new(nullptr);
    const uint16_t ids[3] = {0x10, tsid, sid};
    SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
    SDTService_setProperty(s, SERVICE_PROP_TYPE, type, 0);
    if (name) SDTService_setProperty(s, SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>(name), 0);
    services_.push_back(s);
    auto *c = static_cast<UserChannel *>(
        UserChannel_new(list(), &me->chunks.memChannel, reinterpret_cast<intptr_t>(s), 0, 1));
    EXPECT_NE(c, nullptr);
    // These fields are set by hand because the tests select on them: the type and the valid flag
    // decide whether a key finds the channel, and service_id is what listed() reports.
    c->type = type;
    c->service_id = sid;
    c->flag |= USERCHANNEL_FLAG_VALID;
    EXPECT_EQ(ChannelList_append(list(), c), 1);
    return c;
  }
  // The service ids of a list by type, in the order given.
  static std::vector<uint16_t> listed(ChannelFilter keys, int capacity = 64) {
    // One slot more than the capacity is allocated and stays null, so a write past the end shows
    // up as a failed check instead of damaging memory.
    std::vector<UserChannel *> out(static_cast<size_t>(capacity) + 1, nullptr);
    const int n = getChannellistByType(nullptr, &keys, out.data(), capacity);
    EXPECT_EQ(out[static_cast<size_t>(capacity)], nullptr) << "nothing past the capacity";
    std::vector<uint16_t> ids;
    for (int i = 0; i < n; ++i) ids.push_back(out[static_cast<size_t>(i)]->service_id);
    return ids;
  }
  std::vector<SDTService *> services_;
};

using Ids = std::vector<uint16_t>;

// One set of six channels serves the whole table. They differ in type, name, favourite slot, lock
// and hide flag, so a key that tests the wrong property returns a different set of ids.
TEST_F(ChannelsByType, KeysSelectTheirChannelsAsATable) {
  UserChannel *tv1 = place(1, 1, "News");
  UserChannel *tv2 = place(2, 1, "\xD6\xD0\xCE\xC4");  // two GBK characters
  UserChannel *radio = place(3, 2, "Jazz");
  UserChannel *data = place(4, 12, "Guide");
  UserChannel *hidden = place(5, 1, "Late");
  // A favourite holds its group in the top four bits and its position in the low twelve. In slot
  // 2, service 1 has group 2 position 3, service 2 has group 2 position 1 and service 3 has group
  // 1 position 1. Asking for slot 2 group 2 by position therefore gives 2, 1 and leaves out 3.
  tv1->favorites[2] = (2 << 12) | 3;
  tv2->favorites[2] = (2 << 12) | 1;
  radio->favorites[2] = (1 << 12) | 1;
  data->favorites[0] = (1 << 12) | 1;
  tv2->lock = 1;
  radio->lock = 1;
  hidden->flag |= USERCHANNEL_FLAG_HIDE;
  UserChannel *hiddenLocked = place(6, 1, "Locked");
  hiddenLocked->flag |= USERCHANNEL_FLAG_HIDE;
  hiddenLocked->lock = 1;

  // The keys are, in order: a first key, a second key narrowing it, the favourite slot (high half)
  // and group (low half), a switch that lets hidden channels through, and ordering by favourite
  // position. Results follow the list's order by type, not the order of placing: 5 and 6 were
  // placed last but come before radio 3 and data 4. Key 0x10006 first gives only the unlocked
  // hidden channel 5; as a second key after type 1 it ignores the lock and gives 5 and 6.
  struct Case {
    const char *what;
    ChannelFilter keys;
    Ids ids;
  } cases[] = {
      {"TV and radio", {0x10001, 0, 0, 0, 0}, {1, 2, 3}},
      {"with data, hidden let through", {0x10002, 0, 0, 1, 0}, {1, 2, 5, 6, 3, 4}},
      {"every favourite", {0x10003, 0, 0xFFFF0000u, 0, 0}, {1, 2, 3, 4}},
      {"slot 2 group 2 by position", {0x10003, 0, (2u << 16) | 2, 0, 1}, {2, 1}},
      {"slot 9 selects none", {0x10003, 0, 9u << 16, 0, 0}, {}},
      {"no favourite in slot 0", {0x10004, 0, 0, 0, 0}, {1, 2, 3}},
      {"locked TV", {1, 0x10005, 0, 0, 0}, {2}},
      {"hidden, not locked", {0x10006, 0, 0, 0, 0}, {5}},
      {"every hidden TV channel", {1, 0x10006, 0, 0, 0}, {5, 6}},
      {"wide names", {0x10007, 0, 0, 0, 0}, {2}},
      {"narrow names", {0x10008, 0, 0, 0, 0}, {1, 3, 4}},
      {"narrow TV names", {1, 0x10008, 0, 0, 0}, {1}},
      {"a service type", {12, 0, 0, 0, 0}, {4}},
      {"an unknown second key", {1, 0x10001, 0, 0, 0}, {}},
      {"no key", {0, 0, 0, 0, 0}, {}},
  };
  for (const Case &c : cases) EXPECT_EQ(listed(c.keys), c.ids) << c.what;
  // Three channels match this key, and a capacity of 2 keeps the first two in list order.
  EXPECT_EQ(listed({0x10001, 0, 0, 0, 0}, 2), (Ids{1, 2})) << "filled up to the capacity only";
  // No channel placed above has service type 7, so the result is empty, and an empty result is
  // also logged.
  ChannelFilter none{7, 0, 0, 0, 5};
  EXPECT_EQ(listed(none), Ids{});
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]UserChannel.getChannellistByType, can not found any channel!!!"));
}

TEST_F(ChannelsByType, ManyChannelsAreListedAndOrderedWithoutAFixedArea) {
  // More channels than the 1,024 an ordering once held, each a favourite of slot 1.
  const int n = 1500;
  for (int i = 0; i < n; ++i) {
    UserChannel *c = place(static_cast<uint16_t>(i + 1), 1);
    if (!c) break;
    // Positions run against the ids: service 1 gets position 1500 and service 1500 gets position
    // 1. The largest, 1500, fits the twelve bits below the group.
    c->favorites[1] = static_cast<uint16_t>((1 << 12) | ((n - i) & 0xFFF));
  }
  const Ids ids = listed({0x10003, 0, 1u << 16, 0, 1}, n);
  // The size must be asserted first, since front() and back() are undefined on an empty vector.
  ASSERT_EQ(ids.size(), static_cast<size_t>(n));
  EXPECT_EQ(ids.front(), n) << "the lowest favourite position first";
  EXPECT_EQ(ids.back(), 1);
}

TEST_F(ChannelsByType, TheTimeShiftListMarksChannelsByFrequencyOrIds) {
  UserChannel *a = place(7, 1, nullptr, 0x30);
  UserChannel *b = place(8, 1, nullptr, 0x31);
  UserChannel *c = place(9, 1, nullptr, 0x32);
  a->frequency = 306000;
  b->frequency = 314000;
  c->frequency = 322000;
  // The three streams differ (0x30 to 0x32), so an entry can reach only its own channel. The first
  // has frequency 0 and matches on stream 0x30 with service 7. The second misses 314000 by one and
  // its stream id 0 does not help, so b stays unmarked. The third matches 322000 exactly. The last
  // field decides the mode flag: 1 for a, 0 for c.
  const TstvListEntry entries[] = {
      {0, 0xFFFF, 0x30, 11, 7, 554, 0x0A000001, "rtsp://a/7", 1},  // by stream and service id
      {314001, 0, 0, 12, 8, 555, 0x0A000002, nullptr, 0},         // a frequency that is not exact
      {322000, 0, 0, 13, 9, 556, 0x0A000003, "rtsp://c/9", 0},     // by frequency
  };
  ASSERT_EQ(tstv_set_channellist(entries, 3), 1);
  EXPECT_NE(a->flag & USERCHANNEL_FLAG_TSTV, 0u);
  EXPECT_NE(a->flag & USERCHANNEL_FLAG_TSTV_MODE, 0u);
  EXPECT_EQ(a->tstv_ip, 0x0A000001u);
  EXPECT_EQ(a->tstv_port, 554);
  EXPECT_EQ(a->tstv_value, 11);
  EXPECT_STREQ(a->tstv_url, "rtsp://a/7");
  EXPECT_EQ(b->flag & USERCHANNEL_FLAG_TSTV, 0u);
  EXPECT_NE(c->flag & USERCHANNEL_FLAG_TSTV, 0u);
  EXPECT_EQ(c->flag & USERCHANNEL_FLAG_TSTV_MODE, 0u);
  int32_t shifted = 0;
  SDTService_getProperty(a->service, SERVICE_PROP_TIMESHIFT, &shifted);
  EXPECT_EQ(shifted, 1) << "the service is marked time-shifted";

  // Count 0 clears every channel's time-shift data.
  EXPECT_EQ(tstv_set_channellist(entries, 0), 0);
  // Only a and c are checked, because b was never marked and has nothing to clear.
  for (UserChannel *x : {a, c}) {
    EXPECT_EQ(x->flag & (USERCHANNEL_FLAG_TSTV | USERCHANNEL_FLAG_TSTV_MODE), 0u);
    EXPECT_EQ(x->tstv_ip, 0u);
    EXPECT_EQ(x->tstv_url, nullptr);
  }
}

TEST_F(ChannelsByType, SlotTwentyEightTakesTheLockAndIsCleanFromAnotherThread) {
  UserChannel *a = place(7, 1, nullptr, 0x30);
  // The slot has to be filled before the thread starts, since the thread reads entry 28 of the
  // table, and it is emptied only after the join.
  DvbUser_installTstvSlot(1);
  // The thread gets the address of this local, so the join must come before the test leaves its
  // scope.
  const TstvListEntry entry{0, 0, 0x30, 1, 7, 554, 0x0A000001, "rtsp://a/7", 0};
  int result = -1;
  std::thread page([&] {
    result = static_cast<int>(
        reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[28])(reinterpret_cast<uintptr_t>(&entry), 1, 0, 0, 0, 0));
  });
  {
    // The loop's side: the channels read under the same lock.
    dvbcore_lock();
    // Either side may take the lock first, so the value read may be clear or set and is not
    // checked; what counts is that the read happens under the lock.
    const uint32_t seen = a->flag & USERCHANNEL_FLAG_TSTV;
    (void)seen;
    dvbcore_unlock();
  }
  // The join also makes the thread's write to result visible here, so result needs no lock of its
  // own.
  page.join();
  DvbUser_installTstvSlot(0);
  EXPECT_EQ(result, 1);
  EXPECT_NE(a->flag & USERCHANNEL_FLAG_TSTV, 0u);
  EXPECT_TRUE(logged("tstv_set_channellist1........."));
  EXPECT_TRUE(logged("[DVB][GLUE] DvbSiManager_setTstvlist absent"));
}

}  // namespace
