// The input device, the key ring, the key filters and "MassEventUser".
#include <cstring>

#include "dtx_device.h"
#include "em_test_util.h"

using namespace emtest;

namespace {

// Raw device input goes in through PortingInputNotify, and the tests check what reaches recording
// handlers on loop 1. Notify accepts or refuses the input; accepted input is sent by MassEventUser
// to the handlers whose key filters name its event code. A test starts the main loop, adds
// recorders and filters, and then notifies. Delivery happens on other threads, so results are read
// after waitCount. Storage notifications, server control and queries made during a dispatch are
// tested on the same fixture.
class InputTest : public ManagerTest {
 protected:
  // Not part of SetUp, because KeyRingTest has to re-initialise the manager before a loop thread
  // attaches to it.
  void startMain() {
    main_ = std::make_unique<LoopThread>(std::function<void()>{}, true);
    ASSERT_EQ(1, main_->id);
  }
  void TearDown() override {
    // The loop thread must quit and be joined while the manager still exists, so this comes before
    // the base class finalises it.
    main_.reset();
    ManagerTest::TearDown();
  }
  // Routes one event code to a handler on the main loop. A failed ASSERT here returns from this
  // helper only; the calling test goes on.
  void filter(int code, int handler) {
    McKeyFilter f{main_->id, handler, MC_KEY_FILTER_SEND, code, 0, 0};
    ASSERT_GT(McEvent_addKeyFilter(&f), 0);
  }
  std::unique_ptr<LoopThread> main_;
};

TEST_F(InputTest, KeysBecomeDownUpAndPressWithCodeAndModifiers) {
  startMain();
  Recorder rec;
  int h = main_->addHandler(rec);
  for (int code : {MC_EVENT_KEY_DOWN, MC_EVENT_KEY_UP, MC_EVENT_KEY_PRESS}) filter(code, h);
  struct Case {
    int type, action;
    uintptr_t key;
    int modifiers;
    int accepted, code;
  } cases[] = {
      {DTX_INPUT_KEYBOARD, 0, 0x41, 0x10000000, 1, MC_EVENT_KEY_DOWN},
      {DTX_INPUT_KEYBOARD, 1, 0x41, 0, 1, MC_EVENT_KEY_UP},
      {DTX_INPUT_REMOTE, 2, 0x1001, 0, 1, MC_EVENT_KEY_PRESS},
      {DTX_INPUT_REMOTE, 0, 0, 0, 0, 0},    // key code 0 is invalid
      {DTX_INPUT_REMOTE, 3, 0x30, 0, 0, 0},  // unknown action
      {DTX_INPUT_TOUCH, 16, 0, 0, 0, 0},     // a touch without its record
      {DTX_INPUT_MOUSE, 99, 0, 0, 0, 0},     // unknown mouse code
  };
  size_t expected = 0;
  for (const auto &c : cases) {
    EXPECT_EQ(c.accepted, PortingInputNotify(c.type, c.action, c.key, c.modifiers, 0)) << c.type << "/" << c.action;
    // A refused case must leave no message behind: a stray one would turn up as the last message
    // of a later case or throw off its count.
    if (!c.accepted) continue;
    ASSERT_TRUE(rec.waitCount(++expected));
    Msg m = rec.messages().back();
    EXPECT_EQ(c.code, m.code);
    EXPECT_EQ(c.key, m.p1);
    // Going through uint32_t stops sign extension: modifiers of -1 would be expected as
    // 0xFFFFFFFF, not as a 64-bit value of all ones.
    EXPECT_EQ(uintptr_t(uint32_t(c.modifiers)), m.p2);
  }
}

TEST_F(InputTest, MouseCodesMapToPointerAndWheelEvents) {
  startMain();
  Recorder rec;
  int h = main_->addHandler(rec);
  for (int code = 0x1810; code <= 0x1814; ++code) filter(code, h);
  for (int code = 0x1820; code <= 0x1823; ++code) filter(code, h);
  // The position packs 640 into the upper 16 bits and 360 into the lower, giving 0x02800168, and
  // must arrive unchanged in p1.
  const uintptr_t pos = (uintptr_t(640) << 16) | 360;
  struct Case {
    int mouse, code;
    uintptr_t flags;
  } cases[] = {
      {16, MC_EVENT_POINTER_MOVE, 0},
      {17, MC_EVENT_POINTER_DOWN, MC_POINTER_LEFT},
      {16, MC_EVENT_POINTER_MOVE, MC_POINTER_LEFT},  // a drag carries the held button
      {18, MC_EVENT_POINTER_UP, MC_POINTER_LEFT},
      {23, MC_EVENT_POINTER_DBLCLICK, MC_POINTER_LEFT},
      {19, MC_EVENT_POINTER_DOWN, MC_POINTER_RIGHT},
      {20, MC_EVENT_POINTER_UP, MC_POINTER_RIGHT},
      {24, MC_EVENT_POINTER_DBLCLICK, MC_POINTER_RIGHT},
      {21, MC_EVENT_POINTER_DOWN, MC_POINTER_MIDDLE},
      {22, MC_EVENT_POINTER_UP, MC_POINTER_MIDDLE},
      {32, MC_EVENT_WHEEL_Y_PLUS, 0},
      {33, MC_EVENT_WHEEL_Y_MINUS, 0},
  };
  size_t n = 0;
  // The order of the rows matters, since button state carries over: code 16 reports no flags
  // before the press in row two and MC_POINTER_LEFT after it. An up event still names the button
  // that was released.
  for (const auto &c : cases) {
    ASSERT_EQ(1, PortingInputNotify(DTX_INPUT_MOUSE, c.mouse, pos, 0, 0)) << c.mouse;
    ASSERT_TRUE(rec.waitCount(++n)) << c.mouse;  // one at a time: moves are not merged
    Msg m = rec.messages().back();
    EXPECT_EQ(c.code, m.code) << c.mouse;
    EXPECT_EQ(pos, m.p1) << c.mouse;
    EXPECT_EQ(c.flags, m.p2) << c.mouse;
  }
  // With the option at 0 a mouse press is refused at the notify call itself, while keyboard input
  // is still accepted.
  dtx_input_setMouseOption(0);
  EXPECT_EQ(0, PortingInputNotify(DTX_INPUT_MOUSE, 17, pos, 0, 0));
  EXPECT_EQ(1, PortingInputNotify(DTX_INPUT_KEYBOARD, 0, 0x41, 0, 0));  // keys still pass
  dtx_input_setMouseOption(1);
}

TEST_F(InputTest, TouchRecordIsCopiedWhenAccepted) {
  startMain();
  std::vector<uint8_t> seen;
  uintptr_t seenAddress = 0;
  Recorder rec;
  rec.onMessage = [&](int, uintptr_t p1, uintptr_t) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(p1);
    // The bytes are copied out during the dispatch, so the later comparison does not depend on how
    // long the manager keeps its own copy.
    seen.assign(bytes, bytes + 64);
    seenAddress = p1;
    return MC_EVENT_CONSUMED;
  };
  int h = main_->addHandler(rec);
  filter(MC_EVENT_TOUCH_START, h);
  filter(MC_EVENT_TOUCH_END, h);
  std::vector<uint8_t> original(64);
  {
    uint8_t record[64] = {};
    // One touch point: the count goes at offset 0, the position 0x006400C8 (100 above, 200 below)
    // at offset 4 and the state at offset 24. The other bytes stay zero and are compared as well.
    uint32_t count = 1, position = (100u << 16) | 200u, state = 32;
    memcpy(record, &count, 4);
    memcpy(record + 4, &position, 4);
    memcpy(record + 24, &state, 4);
    memcpy(original.data(), record, 64);
    ASSERT_EQ(1, PortingInputNotify(DTX_INPUT_TOUCH, 16, reinterpret_cast<uintptr_t>(record), 0, 0));
    memset(record, 0xEE, sizeof record);  // the caller's record does not outlive the call
    EXPECT_EQ(0, PortingInputNotify(DTX_INPUT_TOUCH, 19, reinterpret_cast<uintptr_t>(record), 0, 0));
    // Recorder stores a message under its mutex after onMessage returns, so once this wait
    // succeeds, seen and seenAddress are complete and can be read from this thread.
    ASSERT_TRUE(rec.waitCount(1));
    // Checked while record is still in scope; after that its stack address could be reused and the
    // comparison would mean nothing.
    EXPECT_NE(reinterpret_cast<uintptr_t>(record), seenAddress);
  }
  EXPECT_EQ(original, seen);
  EXPECT_EQ(MC_EVENT_TOUCH_START, rec.messages()[0].code);
}

// One configured value and the number of keys expected to wait in the ring while an earlier key is
// being dispatched.
struct RingCase {
  const char *maxKeyNum;  // null: not configured
  int capacity;
};

// The listed test names stay the same in every build (the default printer shows an address).
void PrintTo(const RingCase &c, std::ostream *out) {
  *out << (c.maxKeyNum ? c.maxKeyNum : "unset") << " holds " << c.capacity;
}

class KeyRingTest : public InputTest, public ::testing::WithParamInterface<RingCase> {};

// SetUp has already initialised the manager without the setting, so a configured case has to
// finalise it and initialise again. TearDown clears the configuration, which keeps the value out
// of the next case.
TEST_P(KeyRingTest, RingDropsKeysPastMaxKeyNum) {
  if (GetParam().maxKeyNum) {
    // The manager reads the key when it is initialised.
    event_manager_finalize();
    setConfig("max-key-num", GetParam().maxKeyNum);
    ASSERT_EQ(0, event_manager_initialize(Captured::print, nullptr, Captured::get));
  }
  startMain();
  Gate hold;
  std::atomic<bool> entered{false};
  Recorder rec;
  rec.onMessage = [&](int, uintptr_t p1, uintptr_t) {
    // Only key 1 blocks; the keys queued behind it pass straight through once the gate opens.
    if (p1 == 1) {
      entered = true;
      hold.wait();
    }
    return MC_EVENT_CONSUMED;
  };
  int h = main_->addHandler(rec);
  filter(MC_EVENT_KEY_DOWN, h);

  // Key 1 holds MassEventUser in its send; the ring then fills up behind it.
  ASSERT_EQ(1, PortingInputNotify(DTX_INPUT_REMOTE, 0, 1, 0, 0));
  for (int i = 0; i < kWaitMs && !entered; ++i) sleepMs(1);
  // Without this check the loop below could start while key 1 still took up a place in the ring,
  // and the count of accepted keys would be one short.
  ASSERT_TRUE(entered);
  int accepted = 0;
  std::vector<int> results;
  // Offers three keys more than the ring holds. For capacity 5 these are keys 2 to 9: 2 to 6 are
  // accepted, 7 to 9 refused.
  for (uintptr_t key = 2; key < uintptr_t(2 + GetParam().capacity + 3); ++key) {
    int r = PortingInputNotify(DTX_INPUT_REMOTE, 0, key, 0, 0);
    results.push_back(r);
    accepted += r;
  }
  EXPECT_EQ(GetParam().capacity, accepted);
  // The accepted keys must be the first ones, so a full ring refuses the newest key and does not
  // overwrite the oldest.
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(int(i) < GetParam().capacity ? 1 : 0, results[i]) << i;
  hold.open();
  ASSERT_TRUE(rec.waitCount(size_t(1 + GetParam().capacity)));
  // Leaves time for a refused key to show up wrongly before the exact count is checked.
  sleepMs(20);
  auto msgs = rec.messages();
  ASSERT_EQ(size_t(1 + GetParam().capacity), msgs.size());
  // Key 1 plus the accepted keys arrive in order without gaps, so message i carries key i + 1.
  for (size_t i = 0; i < msgs.size(); ++i) EXPECT_EQ(uintptr_t(i + 1), msgs[i].p1);
}

INSTANTIATE_TEST_SUITE_P(Capacities, KeyRingTest,
                         ::testing::Values(RingCase{nullptr, 5}, RingCase{"3", 3}, RingCase{"junk", 5},
                                           RingCase{"8", 8}),
                         [](const ::testing::TestParamInfo<RingCase> &info) {
                           // The names must be unique and made of letters, digits and underscores.
                           // Adding the capacity gives unset_holds_5 and junk_holds_5, two cases
                           // that both expect 5.
                           std::string name = info.param.maxKeyNum ? info.param.maxKeyNum : "unset";
                           return name + "_holds_" + std::to_string(info.param.capacity);
                         });

TEST_F(InputTest, FiltersAreWalkedInOrderUntilConsumed) {
  startMain();
  std::atomic<int> firstResult{MC_EVENT_PASS};
  int secondFilter = 0;
  std::atomic<bool> removeSecond{false};
  Recorder first, second, other;
  first.onMessage = [&](int, uintptr_t, uintptr_t) {
    // Filters may change from the handler MassEventUser is sending to.
    if (removeSecond.exchange(false)) {
      EXPECT_EQ(1, McEvent_removeKeyFilter(secondFilter));
    }
    return firstResult.load();
  };
  int h1 = main_->addHandler(first);
  int h2 = main_->addHandler(second);
  int h3 = main_->addHandler(other);
  filter(MC_EVENT_KEY_DOWN, h1);
  McKeyFilter f2{main_->id, h2, MC_KEY_FILTER_SEND, MC_EVENT_KEY_DOWN, 0, 0};
  secondFilter = McEvent_addKeyFilter(&f2);
  ASSERT_GT(secondFilter, 0);
  filter(MC_EVENT_KEY_UP, h3);
  McKeyFilter badKind{main_->id, h1, 1, MC_EVENT_KEY_DOWN, 0, 0};
  EXPECT_EQ(-1, McEvent_addKeyFilter(&badKind));
  EXPECT_EQ(-1, McEvent_addKeyFilter(nullptr));

  // Passed on: both see it, first before second.
  ASSERT_EQ(1, PortingInputNotify(DTX_INPUT_REMOTE, 0, 0x10, 0, 0));
  ASSERT_TRUE(second.waitCount(1));
  EXPECT_EQ(1u, first.count());
  // Consumed by the first: the second never sees it.
  firstResult = MC_EVENT_CONSUMED;
  ASSERT_EQ(1, PortingInputNotify(DTX_INPUT_REMOTE, 0, 0x11, 0, 0));
  ASSERT_EQ(1, PortingInputNotify(DTX_INPUT_REMOTE, 1, 0x11, 0, 0));
  // The key-up was queued after key-down 0x11, so its arrival shows that the walk for 0x11 is over
  // and the second handler's count is final.
  ASSERT_TRUE(other.waitCount(1));  // key-up goes only to its own filter
  EXPECT_EQ(2u, first.count());
  EXPECT_EQ(1u, second.count());
  // Removed inside the first handler's dispatch, then gone for later keys.
  firstResult = MC_EVENT_PASS;
  removeSecond = true;
  ASSERT_EQ(1, PortingInputNotify(DTX_INPUT_REMOTE, 0, 0x12, 0, 0));
  ASSERT_EQ(1, PortingInputNotify(DTX_INPUT_REMOTE, 0, 0x13, 0, 0));
  // The four keys are 0x10 to 0x13; the first handler sees them all, whatever it returns.
  ASSERT_TRUE(first.waitCount(4));
  sleepMs(20);
  // Only 0x13 is ruled out. Whether the second handler still sees 0x12, whose walk was under way
  // at the removal, is left open.
  for (const auto &m : second.messages()) EXPECT_NE(0x13u, m.p1);
  EXPECT_EQ(0, McEvent_removeKeyFilter(secondFilter));
}

TEST_F(InputTest, InputTypeAndMainHandlerDuringAKeysDispatch) {
  startMain();
  std::vector<intptr_t> during;
  Recorder rec;
  rec.onMessage = [&](int code, uintptr_t, uintptr_t) {
    if (code == MC_EVENT_KEY_DOWN)
      during = {McEvent_getInputType(0), McEvent_getInputType(0x41), McEvent_getInputType(0x42),
                McEvent_getMainHandler(0)};
    else
      during = {McEvent_getInputType(0), McEvent_getMainHandler(0)};
    return MC_EVENT_PASS;
  };
  int h = main_->addHandler(rec);
  filter(MC_EVENT_KEY_DOWN, h);

  ASSERT_EQ(1, PortingInputNotify(DTX_INPUT_KEYBOARD, 0, 0x41, 0, 0));
  ASSERT_TRUE(rec.waitCount(1));
  // Code 0 asks about whichever key is being dispatched, and 0x41 matches it; 0x42 is another key
  // and gives -1. Keyboard input reports 3, and the remote below reports 0.
  EXPECT_EQ((std::vector<intptr_t>{3, 3, -1, 3}), during);

  ASSERT_EQ(1, PortingInputNotify(DTX_INPUT_REMOTE, 0, 0x41, 0, 0));
  ASSERT_TRUE(rec.waitCount(2));
  EXPECT_EQ((std::vector<intptr_t>{0, 0, -1, 0}), during);

  // An ordinary message on loop 1 has no input type; off loop 1 there is none either.
  ASSERT_NE(0, McEvent_post(1, h, 0x500, 0x41, 0));
  ASSERT_TRUE(rec.waitCount(3));
  EXPECT_EQ((std::vector<intptr_t>{-1, -1}), during);
  EXPECT_EQ(-1, McEvent_getInputType(0));
  EXPECT_EQ(-1, McEvent_getMainHandler(0));
  LoopThread other;
  Recorder onOther;
  onOther.onMessage = rec.onMessage;
  int ho = other.addHandler(onOther);
  int result = 0;
  // The send returns after the handler has run, so during can be read without a wait. The code is
  // a key event's, but it did not come from the input device, so the queries find nothing.
  ASSERT_NE(0, McEvent_send(other.id, ho, MC_EVENT_KEY_DOWN, 0x41, 0, &result));
  EXPECT_EQ((std::vector<intptr_t>{-1, -1, -1, -1}), during);
}

TEST_F(InputTest, ServerControlStopsAndResumesInputAndTimers) {
  startMain();
  Recorder rec;
  int h = main_->addHandler(rec);
  filter(MC_EVENT_KEY_DOWN, h);
  EXPECT_EQ(0, McEvent_serverControl(1));
  // Refused input is not kept for later: after the resume the first recorded message is key 0x21,
  // not 0x20.
  EXPECT_EQ(0, PortingInputNotify(DTX_INPUT_REMOTE, 0, 0x20, 0, 0));
  McEventTimer t{main_->id, h, 0, 1, 0};
  ASSERT_GT(McEvent_addTimer(&t), 0);
  sleepMs(60);
  EXPECT_EQ(0u, rec.count());
  EXPECT_EQ(0, McEvent_serverControl(0));
  EXPECT_EQ(1, PortingInputNotify(DTX_INPUT_REMOTE, 0, 0x21, 0, 0));
  ASSERT_TRUE(rec.waitCount(1));
  EXPECT_EQ(0x21u, rec.messages()[0].p1);
  EXPECT_EQ(-1, McEvent_serverControl(7));
}

TEST_F(InputTest, StorageNotificationsReachDeviceListeners) {
  startMain();
  Recorder rec;
  int h = main_->addHandler(rec);
  // Registration fails with -1 for an unknown device type and for a loop id that does not exist.
  EXPECT_EQ(-1, McEvent_addDeviceListener(2, main_->id, h));
  EXPECT_EQ(-1, McEvent_addDeviceListener(MC_DEVICE_STORAGE, 999, h));
  int id = McEvent_addDeviceListener(MC_DEVICE_STORAGE, main_->id, h);
  ASSERT_GT(id, 0);
  dtx_device_notify(1, 0, 0, 0);
  dtx_device_notify(2, 0, 3, 0);
  dtx_device_notify(6021, 0x10002, 0, 0);
  ASSERT_TRUE(rec.waitCount(3));
  auto msgs = rec.messages();
  EXPECT_EQ(1, msgs[0].code);
  EXPECT_EQ(2, msgs[1].code);
  EXPECT_EQ(3u, msgs[1].p2);
  EXPECT_EQ(6021, msgs[2].code);
  EXPECT_EQ(0x10002u, msgs[2].p1);
  // Removal needs the matching type as well as the id. The wrong type returns 0 and leaves the
  // listener in place, so the next call still succeeds.
  EXPECT_EQ(0, McEvent_removeDeviceListener(2, id));
  EXPECT_EQ(1, McEvent_removeDeviceListener(MC_DEVICE_STORAGE, id));
  dtx_device_notify(3, 0, 0, 0);
  sleepMs(30);
  EXPECT_EQ(3u, rec.count());
}

}  // namespace
