// The facade against tables registered in the real module registry: recording "control",
// "netdev", "dvbcore" and "Dazuvuriv" tables stand for the modules, so each forwarder is seen
// to reach its slot with its arguments, and to answer the neutral value without them.
#include "vod_porting.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "sdk_module.h"
#include "vod_tables_fixture.h"

namespace {

using U = uintptr_t;
using sdktest::Capture;

struct Call {
  std::string table;
  int slot;
  std::vector<U> args;
  bool operator==(const Call &) const = default;
};
std::vector<Call> g_calls;

// Each slot number gives a separate function with its own address, so a forwarder that reaches the
// wrong slot shows up in both the record and the answer: slot 20 answers 120. All six words are
// recorded, which also checks the zeros the facade fills in for missing arguments.
template <int Slot>
U lateSlot(U a, U b, U c, U d, U e, U f) {
  g_calls.push_back({"dvbcore", Slot, {a, b, c, d, e, f}});
  return 100 + Slot;
}
void *siHandle() {
  g_calls.push_back({"dvbcore", 0, {}});
  return reinterpret_cast<void *>(0x5150);
}
int siProperty(void *handle, int prop, void *out) {
  g_calls.push_back({"dvbcore", 32, {reinterpret_cast<U>(handle), static_cast<U>(prop), reinterpret_cast<U>(out)}});
  return 1;
}
// Records the code that arrives at the slot, which is the facade's page event and not the event
// number its caller passed.
int controlPost(int code, U p1, U p2) {
  g_calls.push_back({"control", 1, {static_cast<U>(code), p1, p2}});
  return 0;
}
// Differs from controlPost in its label and its answer, 7 instead of 0, so a test can tell which
// of two "control" tables was reached.
int controlPostOther(int code, U p1, U p2) {
  g_calls.push_back({"control2", 1, {static_cast<U>(code), p1, p2}});
  return 7;
}
// For op 4 it writes twelve bytes, so out must have room for three words; other ops leave out
// untouched.
int netdevIoctl(int op, void *out) {
  g_calls.push_back({"netdev", 0, {static_cast<U>(op), reinterpret_cast<U>(out)}});
  // as the network module does: the whole interface record
  if (op == 4) *static_cast<std::array<uint32_t, 3> *>(out) = {0xC0A80A02, 0xFFFFFF00, 0xC0A80A01};
  return 1;
}
U dazuvuriv3(U a, U b) {
  g_calls.push_back({"Dazuvuriv", 3, {a, b}});
  return 3;
}
// The second parameter is a byte, so the record holds the value after the facade has narrowed it.
U dazuvuriv5(U a, uint8_t b, U c) {
  g_calls.push_back({"Dazuvuriv", 5, {a, b, c}});
  return 5;
}

// The facade indexes a table without knowing its length, so the array must extend past the highest
// slot used, 55. Entries not set here stay null. The facade caches a pointer to the array, so the
// caller's copy must outlive the calls made through it.
std::array<void *, 91> dvbcoreTable() {
  std::array<void *, 91> t{};
  t[0] = reinterpret_cast<void *>(&siHandle);
  t[20] = reinterpret_cast<void *>(&lateSlot<20>);
  t[28] = reinterpret_cast<void *>(&lateSlot<28>);
  t[29] = reinterpret_cast<void *>(&lateSlot<29>);
  t[30] = reinterpret_cast<void *>(&lateSlot<30>);
  t[31] = reinterpret_cast<void *>(&lateSlot<31>);
  t[32] = reinterpret_cast<void *>(&siProperty);
  t[37] = reinterpret_cast<void *>(&lateSlot<37>);
  t[45] = reinterpret_cast<void *>(&lateSlot<45>);
  t[55] = reinterpret_cast<void *>(&lateSlot<55>);
  return t;
}

class VodPorting : public vodtest::VodTables {
 protected:
  // The record outlives a single test, so it is emptied before each one.
  void SetUp() override {
    VodTables::SetUp();
    g_calls.clear();
  }
};

TEST_F(VodPorting, PlayerEventsReachThePageOnceControlIsRegistered) {
  // A failed lookup leaves the cached word empty, so the post after publish looks again and finds
  // the table without a release.
  EXPECT_EQ(TavrixEventQueue_post(257, 5205, 0), -1);
  EXPECT_TRUE(g_calls.empty());
  std::array<void *, 21> control{};
  control[1] = reinterpret_cast<void *>(&controlPost);
  publish("control", control.data());
  EXPECT_EQ(TavrixEventQueue_post(257, 5205, 0), 0);
  EXPECT_EQ(g_calls, (std::vector<Call>{{"control", 1, {32774, 5205, 0}}}));
  int lines = 0;
  for (const auto &l : Capture::lines()) lines += l.find("[VOD] TavrixEventQueue_post 257 5205 0.") != std::string::npos;
  // The line is written before the slot is looked up, so the refused post logs as well as the
  // delivered one.
  EXPECT_EQ(lines, 2);
}

TEST_F(VodPorting, NetdevInfoIsForwardedOrRefused) {
  uint32_t address = 0;
  EXPECT_EQ(vod_netdev_get_info(4, &address), -1);
  EXPECT_EQ(address, 0u);
  std::array<void *, 4> netdev{reinterpret_cast<void *>(&netdevIoctl)};
  publish("netdev", netdev.data());
  // the caller's place holds the address alone: nothing is written past it
  struct {
    uint32_t address = 0;
    uint32_t after[2] = {0xDEADBEEF, 0xDEADBEEF};
  } place;
  EXPECT_EQ(vod_netdev_get_info(4, &place.address), 1);
  EXPECT_EQ(place.address, 0xC0A80A02u);
  EXPECT_EQ(place.after[0], 0xDEADBEEFu);
  EXPECT_EQ(place.after[1], 0xDEADBEEFu);
  int32_t link = -1;
  EXPECT_EQ(vod_netdev_get_info(5, &link), 1);
  ASSERT_EQ(g_calls.size(), 2u);
  // Op 5 passes the caller's pointer straight through, so its address can be compared. For op 4
  // the slot receives the address of the facade's own record, which the test can't know.
  EXPECT_EQ(g_calls[1].args, (std::vector<U>{5, reinterpret_cast<U>(&link)}));
}

TEST_F(VodPorting, AfterReleaseTheTablesAreLookedUpAgain) {
  std::array<void *, 21> first{}, second{};
  first[1] = reinterpret_cast<void *>(&controlPost);
  second[1] = reinterpret_cast<void *>(&controlPostOther);
  publish("control", first.data());
  std::array<void *, 4> vodTable{};
  // Registered so that the release further down has a "vod" entry to remove.
  EXPECT_EQ(vod_register_interface(vodTable.data()), 1);
  void *found = nullptr;
  ASSERT_EQ(sdk_queryModule("vod", &found), 1);
  EXPECT_EQ(found, vodTable.data());
  // This post fills the cache with the first table, which the next steps depend on.
  EXPECT_EQ(TavrixEventQueue_post(1, 5210, 0), 0);
  // Without release the cached table stays in use even when "control" changes.
  sdk_unregisterModule("control");
  publish("control", second.data());
  EXPECT_EQ(TavrixEventQueue_post(1, 5210, 1), 0);
  vod_porting_release();
  EXPECT_EQ(sdk_queryModule("vod", &found), 0);
  EXPECT_EQ(TavrixEventQueue_post(1, 5210, 2), 7);
  EXPECT_EQ(g_calls, (std::vector<Call>{{"control", 1, {32774, 5210, 0}},
                                        {"control", 1, {32774, 5210, 1}},
                                        {"control2", 1, {32774, 5210, 2}}}));
}

TEST_F(VodPorting, EachDvbForwarderReachesItsSlot) {
  // Each call runs three times: without a table, with a full one and with an empty one.
  struct Case {
    const char *name;
    std::function<U()> call;
    Call expected;
    U answer;
  };
  int list[3] = {};
  int info[7] = {};
  int out = 0;
  // The open_service case checks the narrowing: 0x1203 arrives as 0x03 and 0x12345 as 0x2345.
  const std::vector<Case> cases = {
      {"get_si_handle", [] { return reinterpret_cast<U>(vod_dvb_get_si_handle()); }, {"dvbcore", 0, {}}, 0x5150},
      {"stop_av", [] { return vod_dvb_stop_av(1); }, {"dvbcore", 20, {1, 0, 0, 0, 0, 0}}, 120},
      {"set_tstv_channels", [&] { return vod_dvb_set_tstv_channels(list, 3); },
       {"dvbcore", 28, {reinterpret_cast<U>(list), 3, 0, 0, 0, 0}}, 128},
      {"close_service", [] { return vod_dvb_close_service(); }, {"dvbcore", 29, {0, 0, 0, 0, 0, 0}}, 129},
      {"play_vod", [&] { return vod_dvb_play_vod(info); }, {"dvbcore", 30, {reinterpret_cast<U>(info), 0, 0, 0, 0, 0}}, 130},
      {"request_dmx_private_data", [] { return vod_dvb_request_dmx_private_data(474000, 3, 1, 0x1234); },
       {"dvbcore", 31, {474000, 3, 1, 0x1234, 0, 0}}, 131},
      {"get_si_property", [&] { return static_cast<U>(vod_dvb_get_si_property(reinterpret_cast<void *>(0x5150), 534, &out)); },
       {"dvbcore", 32, {0x5150, 534, reinterpret_cast<U>(&out)}}, 1},
      {"open_service: qam as a byte, the service id as 16 bits",
       [] { return vod_dvb_open_service(474000, 6875, 0x1203, 0x12345, 0x100); },
       {"dvbcore", 37, {474000, 6875, 0x03, 0x2345, 0x100, 0}}, 137},
      {"string_to_id", [] { return vod_dvb_string_to_id(11, 22); }, {"dvbcore", 45, {11, 22, 0, 0, 0, 0}}, 145},
      {"request_data", [] { return vod_dvb_request_data(1, 2, 3, 4, 5); }, {"dvbcore", 55, {1, 2, 3, 4, 5, 0}}, 155},
  };
  // Without the table every forwarder answers 0 or null and calls nothing.
  for (const auto &c : cases) EXPECT_EQ(c.call(), 0u) << c.name;
  EXPECT_TRUE(g_calls.empty());
  auto table = dvbcoreTable();
  publish("dvbcore", table.data());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    EXPECT_EQ(c.call(), c.answer);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], c.expected);
  }
  // A table without the slot: the neutral answer, nothing called.
  g_calls.clear();
  // Drops the cached pointer to the full table; otherwise the calls below would still reach its
  // slots.
  vod_porting_release();
  std::array<void *, 91> empty{};
  sdk_unregisterModule("dvbcore");
  publish("dvbcore", empty.data());
  for (const auto &c : cases) EXPECT_EQ(c.call(), 0u) << c.name;
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(VodPorting, DazuvurivForwardersCheckTableAndSlot) {
  EXPECT_EQ(vod_dazuvuriv_slot3(1, 2), 0u);
  std::array<void *, 8> table{};
  publish("Dazuvuriv", table.data());
  EXPECT_EQ(vod_dazuvuriv_slot5(1, 2, 3), 0u);
  // Only "vod" is unregistered by the release, so "Dazuvuriv" stays published and the next call
  // finds the same array, now with two slots filled.
  vod_porting_release();
  table[3] = reinterpret_cast<void *>(&dazuvuriv3);
  table[5] = reinterpret_cast<void *>(&dazuvuriv5);
  EXPECT_EQ(vod_dazuvuriv_slot3(1, 2), 3u);
  EXPECT_EQ(vod_dazuvuriv_slot5(9, 0x1ff, 8), 5u);
  // 0x1ff is cut to its low byte, 0xff.
  EXPECT_EQ(g_calls, (std::vector<Call>{{"Dazuvuriv", 3, {1, 2}}, {"Dazuvuriv", 5, {9, 0xff, 8}}}));
  EXPECT_EQ(vod_log_to_channel(1, "text %d", 3), 0);
}

}  // namespace

namespace {

int avIoctl(int sample, int code, U argument) {
  g_calls.push_back({"avmgr", 6, {static_cast<U>(sample), static_cast<U>(code), argument}});
  return 9;
}

TEST_F(VodPorting, AvIoctlReachesSlotSixOrAnswersMinusOne) {
  EXPECT_EQ(vod_av_ioctl(0, 16, 0), -1);
  std::array<void *, 11> avmgr{};
  avmgr[6] = reinterpret_cast<void *>(&avIoctl);
  publish("avmgr", avmgr.data());
  EXPECT_EQ(vod_av_ioctl(1, 54, 0x40), 9);
  EXPECT_EQ(g_calls, (std::vector<Call>{{"avmgr", 6, {1, 54, 0x40}}}));
}

// Needs no fixture: the conversion works on the clock it is given and touches no table.
TEST(VodStampClock, MillisecondsOfNinetyKilohertzStampsAcrossTheWrap) {
  EXPECT_EQ(vod_stamp_to_ms(nullptr, 90000), 1000u);
  // 4294967295 / 90 is 47721858.8, and the fraction is dropped.
  EXPECT_EQ(vod_stamp_to_ms(nullptr, 0xFFFFFFFFu), 47721858u);
  struct Step {
    uint32_t stamp;
    uint32_t ms;
  };
  // The steps share one clock, so their order matters. From 4294958296 to 44999 the 32-bit
  // difference is +53999, which takes the tick count to 2^32 + 44999; the next stamp gives -4500
  // and takes only that much off.
  const Step steps[] = {
      {0xFFFE7960u, 47720747u},              // 2^32 - 100,000: just before the wrap
      {0xFFFFFFFFu - 8999u, 47721758u},      // 0.9 s on
      {44999u, (0x100000000ull + 44999u) / 90},  // wrapped: still forward
      {40499u, (0x100000000ull + 40499u) / 90},  // a small step back stays small
      {90000u * 10u, (0x100000000ull + 900000u) / 90},
  };
  VodStampClock clock{};
  for (const auto &s : steps) EXPECT_EQ(vod_stamp_to_ms(&clock, s.stamp), s.ms) << s.stamp;
  VodStampClock fresh{};
  EXPECT_EQ(vod_stamp_to_ms(&fresh, 90000), 1000u);
  EXPECT_EQ(vod_stamp_to_ms(&fresh, 45000), 500u);
  // Seen from 45000 this stamp is a step of -110536, more than the 45000 ticks counted so far, so
  // the count stops at 0 instead of wrapping to a huge value.
  EXPECT_EQ(vod_stamp_to_ms(&fresh, 0xFFFF0000u), 0u) << "no further back than the clock's zero";
}

}  // namespace
