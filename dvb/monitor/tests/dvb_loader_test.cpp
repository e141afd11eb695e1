// The loader upgrade record inside a real SI manager: its accessors, its deliveries and the
// notification of a pending verdict (the DVB messages the SI manager sends out).
#include <gtest/gtest.h>

#include <cstring>

#include "dvbcore_mem.h"
#include "monitor_test_env.h"

namespace montest {
namespace {

using dvbtest::sent;
using dvbtest::sentWith;

class Loader : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    if (HasFatalFailure()) return;
    me_ = static_cast<DvbLoader *>(si_->loader);
    ASSERT_NE(me_, nullptr);
  }
  void configureBox() override { setOperator(operator_); }
  int32_t get(int id) {
    int32_t v = 0;
    DvbLoader_getProperty(me_, id, &v);
    return v;
  }
  void set(int id, uintptr_t v) { DvbLoader_setProperty(me_, id, v); }
  // The notifications sent: {code, parameter}.
  std::vector<std::pair<int, int>> notified() {
    std::vector<std::pair<int, int>> out;
    for (const auto &s : sent())
      if (s.code == 1079 || s.code == 1106) out.emplace_back(s.code, static_cast<int>(s.param));
    return out;
  }
  DvbLoader *me_ = nullptr;
  int operator_ = 1;
};

class Loader35 : public Loader {
 protected:
  void SetUp() override {
    operator_ = 35;
    Loader::SetUp();
  }
};

TEST_F(Loader, CreationAndTheNullRecord) {
  EXPECT_EQ(get(17), 0);  // ids without a getter leave the output
  for (int id : {17, 20, 27}) {
    int32_t v = 0x5A5A;
    EXPECT_EQ(DvbLoader_getProperty(me_, id, &v), 1);
    EXPECT_EQ(v, 0x5A5A) << id;
  }
  EXPECT_EQ(me_->flags & ((1u << 2) | (1u << 4)), (1u << 2) | (1u << 4));
  EXPECT_EQ(get(10), 1);
  set(2, 6);
  int32_t v = 0;
  EXPECT_EQ(DvbLoader_getProperty(nullptr, 2, &v), 1);  // the SI manager's record
  EXPECT_EQ(v, 6);
  EXPECT_EQ(DvbLoader_setProperty(me_, 99, 1), 1);
  EXPECT_EQ(DvbLoader_getProperty(me_, 99, &v), 1);
}

TEST_F(Loader, PlainPropertiesAndFlags) {
  struct Case {
    int id;
    uintptr_t value;
    int32_t read;
  };
  // Flags bits 9 and 11 (22 and 21) are kept and read back only.
  for (const Case &c : std::vector<Case>{{2, 4, 4}, {3, 3, 3}, {10, 0, 0}, {12, 7, 1}, {18, 1, 1}, {19, 1, 1},
                                         {21, 1, 1}, {22, 1, 1}, {23, 1, 1}, {25, 1, 1}}) {
    SCOPED_TRACE(c.id);
    set(c.id, c.value);
    EXPECT_EQ(get(c.id), c.read);
  }
  EXPECT_TRUE(me_->flags & (1u << 11));
  EXPECT_TRUE(me_->flags & (1u << 9));
  set(17, 0);
  EXPECT_FALSE(me_->flags & (1u << 2));
  set(20, 1);
  EXPECT_TRUE(me_->flags & (1u << 7));
  set(9, 0x102);
  uint8_t source[4] = {0, 0xEE, 0xEE, 0xEE};
  DvbLoader_getProperty(me_, 9, source);
  EXPECT_EQ(source[0], 2);
  EXPECT_EQ(source[1], 0xEE);
  for (int id : {13, 14, 15}) set(id, 0x10000 + id);
  uint16_t half[2] = {0, 0xEEEE};
  DvbLoader_getProperty(me_, 14, half);
  EXPECT_EQ(half[0], 14);
  EXPECT_EQ(half[1], 0xEEEE);
  const uint16_t ids[3] = {1, 2, 3};
  set(4, reinterpret_cast<uintptr_t>(ids));
  uint16_t back[3] = {};
  DvbLoader_getProperty(me_, 4, back);
  EXPECT_EQ(std::memcmp(back, ids, sizeof ids), 0);
  const int32_t tune[4] = {0x4740000, 0x68750, 3, 0x1FF0};
  set(11, reinterpret_cast<uintptr_t>(tune));
  int32_t tuneBack[4] = {};
  DvbLoader_getProperty(me_, 11, tuneBack);
  EXPECT_EQ(std::memcmp(tuneBack, tune, sizeof tune), 0);
}

TEST_F(Loader, Deliveries) {
  DvbLoaderDelivery *first = DvbLoader_addDelivery(me_, 1, 10);
  ASSERT_NE(first, nullptr);
  for (uint16_t t = 11; t < 14; ++t) ASSERT_NE(DvbLoader_addDelivery(me_, 1, t), nullptr);
  EXPECT_EQ(me_->deliveryCapacity, 4);
  ASSERT_NE(DvbLoader_addDelivery(me_, 2, 20), nullptr);  // the fifth grows the array
  EXPECT_EQ(me_->deliveryCapacity, 8);
  EXPECT_EQ(DvbLoader_addDelivery(me_, 1, 10), first);
  EXPECT_EQ(me_->deliveryCount, 5);
  DvbLoaderDelivery_setFrequency(first, 0x4740000);
  DvbLoaderDelivery_setSymbolRate(first, 0x68750);
  DvbLoaderDelivery_setModulation(first, 3);

  // Getter 5: the delivery of the upgrade ids, or 0.
  void *found = reinterpret_cast<void *>(1);
  DvbLoader_getProperty(me_, 5, &found);
  EXPECT_EQ(found, nullptr);
  const uint16_t ids[3] = {1, 10, 99};
  set(4, reinterpret_cast<uintptr_t>(ids));
  DvbLoader_getProperty(me_, 5, &found);
  EXPECT_EQ(found, first);
  // Getters 6 to 8 read the delivery in the output; a null one reads 0.
  struct Read {
    int id;
    void *delivery;
    uintptr_t expected;
  };
  for (const Read &r : std::vector<Read>{{6, first, 0x4740000}, {7, first, 0x68750}, {8, first, 3}, {6, nullptr, 0}}) {
    SCOPED_TRACE(r.id);
    uintptr_t io = reinterpret_cast<uintptr_t>(r.delivery);
    DvbLoader_getProperty(me_, r.id, &io);
    EXPECT_EQ(io, r.expected);
  }
  uint32_t f = 0, s = 0;
  uint8_t m = 0;
  DvbLoaderDelivery_getParams(first, &f, &s, &m);
  EXPECT_EQ(f, 0x4740000u);
  DvbLoaderDelivery_getParams(nullptr, &f, &s, &m);
  EXPECT_EQ(m, 3);

  // Getter 24 by both ids.
  DvbLoaderDeliveryQuery q{2, 0, 20, reinterpret_cast<DvbLoaderDelivery *>(1)};
  DvbLoader_getProperty(me_, 24, &q);
  ASSERT_NE(q.result, nullptr);
  EXPECT_EQ(q.result->transportStreamId, 20);
  q = {3, 0, 20, nullptr};
  DvbLoader_getProperty(me_, 24, &q);
  EXPECT_EQ(q.result, nullptr);

  // Getter 16: operator 30 matches by the transport stream alone, the others by both ids.
  set(13, 7);
  set(14, 20);
  for (const int op : {30, 1}) {
    SCOPED_TRACE(op);
    setOperator(op);
    void *match = reinterpret_cast<void *>(1);
    DvbLoader_getProperty(me_, 16, &match);
    EXPECT_EQ(match != nullptr, op == 30);
  }
  set(13, 2);
  void *match = nullptr;
  DvbLoader_getProperty(me_, 16, &match);
  EXPECT_NE(match, nullptr);
}

TEST_F(Loader, TheUpgradeBufferIsCopiedInAndHandedOutAsACopy) {
  const uint8_t announcement[] = {0x4A, 4, 1, 2, 3, 4};
  DvbLoaderBuffer in{announcement, sizeof announcement};
  set(1, reinterpret_cast<uintptr_t>(&in));
  struct {
    uint8_t *buffer;
    uint32_t length;
  } out{};
  DvbLoader_getProperty(me_, 1, &out);
  ASSERT_NE(out.buffer, nullptr);
  ASSERT_EQ(out.length, sizeof announcement);
  EXPECT_NE(out.buffer, me_->buffer);
  // The loop replaces the announcement: the copy the caller holds stays readable.
  const uint8_t next[] = {0x4A, 1, 9};
  in = {next, sizeof next};
  set(1, reinterpret_cast<uintptr_t>(&in));
  EXPECT_EQ(std::memcmp(out.buffer, announcement, sizeof announcement), 0);
  dvbcore_free(out.buffer, __FILE__, __LINE__);

  // A null source with a length keeps an empty buffer.
  in = {nullptr, 100};
  set(1, reinterpret_cast<uintptr_t>(&in));
  EXPECT_EQ(me_->buffer, nullptr);
  EXPECT_EQ(me_->bufferLength, 0u);
  EXPECT_TRUE(logged("[DVBCORE][LOADERSEARCH]ERR!!!"));
  out = {reinterpret_cast<uint8_t *>(1), 7};
  DvbLoader_getProperty(me_, 1, &out);
  EXPECT_EQ(out.buffer, nullptr);
  EXPECT_EQ(out.length, 0u);
  set(1, 0);
  EXPECT_EQ(me_->bufferLength, 0u);
}

TEST_F(Loader, PendingVerdictsBecomeNotifications) {
  // Kind 4 with bit 0: 1079 with 2, bit 0 cleared, bit 2 kept.
  set(12, 1);
  set(2, 4);
  DvbLoader_proc(me_, 0, 0, 0);
  EXPECT_EQ(notified(), (std::vector<std::pair<int, int>>{{1079, 2}}));
  EXPECT_EQ(get(12), 0);
  EXPECT_TRUE(me_->flags & (1u << 2));
  EXPECT_EQ(get(2), 0);
  EXPECT_EQ(get(26), 2);
  // Nothing pending: nothing more.
  sent().clear();
  DvbLoader_proc(me_, 0, 0, 0);
  EXPECT_TRUE(notified().empty());
  // Property 20 after a notification: the next message sends the last value again.
  set(20, 1);
  DvbLoader_proc(me_, 0, 0, 0);
  EXPECT_EQ(notified(), (std::vector<std::pair<int, int>>{{1079, 2}}));
  EXPECT_FALSE(me_->flags & (1u << 7));
  // Neither bit 0 nor bit 2: no message.
  sent().clear();
  set(17, 0);
  set(2, 6);
  DvbLoader_proc(me_, 0, 0, 0);
  EXPECT_TRUE(notified().empty());
  EXPECT_EQ(get(26), 4);
}

TEST_F(Loader, KindFiveSendsOnlyWithTheConditionalAccessFlag) {
  for (const bool flag7 : {false, true}) {
    SCOPED_TRACE(flag7);
    sent().clear();
    set(20, flag7);
    set(2, 5);
    DvbLoader_proc(me_, 0, 0, 0);
    EXPECT_EQ(get(23), 1);
    EXPECT_EQ(get(26), 3);
    using Sent = std::vector<std::pair<int, int>>;
    const Sent expected = flag7 ? Sent{{1079, 3}} : Sent{};
    EXPECT_EQ(notified(), expected);
  }
}

TEST_F(Loader35, TheOperatorSendsTheModeUpdateUnlessTheCaFlagIsSet) {
  for (const bool flag7 : {false, true}) {
    SCOPED_TRACE(flag7);
    sent().clear();
    set(12, 0);
    set(17, 1);
    set(20, flag7);
    set(2, 3);
    DvbLoader_proc(me_, 0, 0, 0);
    EXPECT_EQ(notified(), (std::vector<std::pair<int, int>>{{flag7 ? 1079 : 1106, 1}}));
    EXPECT_FALSE(me_->flags & (1u << 7));
  }
}

// The manager's re-arm tells the record whether monitoring notifies the verdicts.
TEST_F(Loader, TheManagersReArmSetsTheNotifyFlag) {
  set(12, 1);
  set(18, 0);
  DvbMonitorMgr_post(mgr_, 256, 6, 0, 0);
  DvbMonitorMgr_proc(mgr_, 0, 0, 0);
  EXPECT_EQ(get(18), 1);
  EXPECT_FALSE(me_->flags & (1u << 2));  // the page asked: monitoring does not notify
  DvbMonitorMgr_proc(mgr_, 1009, 0, 0);
  EXPECT_TRUE(me_->flags & (1u << 2));
}

}  // namespace
}  // namespace montest
