// The message service through its public calls: queues, passes, purges and shut-down, with
// messages on the SDK heap as the stack's senders make them.
#include "osi_ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "log_lines.h"
#include "mc_mem.h"
#include "sdk_os.h"
#include "sdk_test_clock.h"

namespace {

using sdktest::Capture;

// Handlers and release callbacks get only the message, with no context pointer, so what they see
// lands in these globals. None of the three is locked: the threaded test has its own handler and
// atomics, and reads g_released only after the thread running the passes is joined.
std::vector<std::pair<int, uint32_t>> g_delivered;  // (module id, tag) in delivery order
std::function<void(OsiMsg *)> g_onDeliver;
int g_released = 0;

// The tag is the first four bytes of the payload, copied out so that the payload's alignment does
// not matter. In a timer expiry (type 0) the same word is the timer id.
uint32_t tagOf(const OsiMsg *msg) {
  uint32_t word;
  std::memcpy(&word, msg->payload, sizeof word);
  return word;
}

// Records first and runs the hook last, because the hook may free the message; nothing here may
// touch msg after it.
int recordingHandler(OsiMsg *msg) {
  g_delivered.emplace_back(msg->dstId, tagOf(msg));
  if (g_onDeliver) g_onDeliver(msg);
  return 0;
}

// Frees with the counterpart of makeMsg's McMem_malloc, so each message must come here at most
// once.
void countingRelease(OsiMsg *msg) {
  ++g_released;
  McMem_free(msg, __FILE__, __LINE__);
}

// The new message is the caller's until Voip_OSI_SendMsg returns 0; on -1 it still is. Without a
// release callback, whoever handles the message has to free it.
OsiMsg *makeMsg(unsigned dst, uint32_t tag, bool withRelease = true, uint16_t type = 2) {
  auto *msg = static_cast<OsiMsg *>(McMem_malloc(sizeof(OsiMsg), __FILE__, __LINE__));
  std::memset(msg, 0, sizeof *msg);
  msg->srcId = 1;
  msg->dstId = static_cast<uint16_t>(dst);
  msg->msgtype = type;
  msg->length = sizeof(OsiMsg);
  msg->release = withRelease ? countingRelease : nullptr;
  std::memcpy(msg->payload, &tag, sizeof tag);
  return msg;
}

using libmisctest::countLines;

class OsiIpc : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    g_delivered.clear();
    g_onDeliver = nullptr;
    g_released = 0;
    ASSERT_EQ(Voip_OSI_Ipc_Init(), 0);
  }
  void TearDown() override {
    Voip_OSI_Ipc_UnInit();
    g_onDeliver = nullptr;
    // SlowPassIsLoggedOnce holds the clock, and a failed ASSERT there returns before its own
    // hold(0); TearDown runs either way.
    sdk_testClock_reset();
    SdkTest::TearDown();
  }
};

using Deliveries = std::vector<std::pair<int, uint32_t>>;

// `expected` covers every delivery of the whole case, over all its passes. `expectedReleased`
// counts calls of countingRelease, including those the case makes itself for refused messages.
struct QueueCase {
  const char *name;
  std::function<void()> run;
  Deliveries expected;
  int expectedReleased;
};

// A failed ASSERT inside a case's lambda leaves only that lambda, so the loop still compares the
// results and goes on to the next case.
TEST_F(OsiIpc, QueueRulesTable) {
  const std::vector<QueueCase> cases = {
      {"id 39 is queued, id 40 refused and left to the sender",
       [] {
         ASSERT_EQ(Voip_OSI_Ipc_Register(39, recordingHandler), 0);
         EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(39, 1)), 0);
         OsiMsg *refused = makeMsg(40, 2);
         EXPECT_EQ(Voip_OSI_SendMsg(refused), -1);
         EXPECT_EQ(countLines("destId >= EN_NULL_MODULE"), 1);
         EXPECT_EQ(countLines("assert failed"), 1);
         EXPECT_EQ(Voip_OSI_Ipc_Register(40, recordingHandler), -1);
         refused->release(refused);  // still the caller's
         Voip_OSI_Ipc_MainProc();
       },
       {{39, 1}}, 2},
      {"a module that registers late never sees what was sent before",
       [] {
         OsiMsg *early = makeMsg(7, 1);
         EXPECT_EQ(Voip_OSI_SendMsg(early), -1);
         EXPECT_EQ(countLines("pfunc == NULL"), 1);
         // A refused message is not kept for later, so the case releases it itself; with the
         // delivered one that makes the two expected releases.
         early->release(early);
         ASSERT_EQ(Voip_OSI_Ipc_Register(7, recordingHandler), 0);
         EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(7, 2)), 0);
         Voip_OSI_Ipc_MainProc();
       },
       {{7, 2}}, 2},
      {"first in first out within a module, ascending ids across modules",
       [] {
         // Registers 5 before 2 and sends to 5 first, yet 2 is delivered first: the id decides,
         // not the order of registering or sending.
         ASSERT_EQ(Voip_OSI_Ipc_Register(5, recordingHandler), 0);
         ASSERT_EQ(Voip_OSI_Ipc_Register(2, recordingHandler), 0);
         for (uint32_t tag : {1u, 2u, 3u}) EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(5, tag)), 0);
         EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(2, 4)), 0);
         Voip_OSI_Ipc_MainProc();
       },
       {{2, 4}, {5, 1}, {5, 2}, {5, 3}}, 4},
      {"a handler sending to its own id sees it in the same pass, to a lower id in the next",
       [] {
         ASSERT_EQ(Voip_OSI_Ipc_Register(3, recordingHandler), 0);
         ASSERT_EQ(Voip_OSI_Ipc_Register(9, recordingHandler), 0);
         // While module 9 handles tag 1 its queue is still being drained, so tag 2 follows in the
         // same pass. Module 3's turn has already gone by, so tag 3 waits for the second pass.
         g_onDeliver = [](OsiMsg *msg) {
           if (tagOf(msg) == 1) {
             EXPECT_EQ(Voip_OSI_Ipc_GetCurModule(), 9);
             EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(9, 2)), 0);
             EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(3, 3)), 0);
           }
         };
         EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(9, 1)), 0);
         Voip_OSI_Ipc_MainProc();
         EXPECT_EQ(g_delivered, (Deliveries{{9, 1}, {9, 2}}));
         Voip_OSI_Ipc_MainProc();
       },
       {{9, 1}, {9, 2}, {3, 3}}, 3},
      {"release is called once; a message without one is the handler's",
       [] {
         ASSERT_EQ(Voip_OSI_Ipc_Register(4, recordingHandler), 0);
         g_onDeliver = [](OsiMsg *msg) {
           if (!msg->release) McMem_free(msg, __FILE__, __LINE__);
         };
         EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(4, 1)), 0);
         EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(4, 2, false)), 0);
         Voip_OSI_Ipc_MainProc();
         // The second pass finds nothing left: a message delivered or released again would show in
         // the expected lists.
         Voip_OSI_Ipc_MainProc();
       },
       {{4, 1}, {4, 2}}, 1},
      {"purging the last message's timer makes the one before it the tail",
       [] {
         ASSERT_EQ(Voip_OSI_Ipc_Register(6, recordingHandler), 0);
         EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(6, 77, false, 0)), 0);  // expiry of timer 77
         EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(6, 1)), 0);
         EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(6, 77, false, 0)), 0);
         // The queue holds 77, 1, 77, and the purge takes both ends, leaving tag 1 as head and
         // tail. Tag 2 must then be linked behind tag 1; with a tail still at the purged message
         // it would be lost. The purge for id 40, out of range, does nothing.
         Voip_OSI_Ipc_PurgeTimerMsgs(6, 77);
         Voip_OSI_Ipc_PurgeTimerMsgs(40, 77);
         EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(6, 2)), 0);
         Voip_OSI_Ipc_MainProc();
       },
       {{6, 1}, {6, 2}}, 2},
      {"a second register for an id is refused and the first handler stays",
       [] {
         ASSERT_EQ(Voip_OSI_Ipc_Register(8, recordingHandler), 0);
         EXPECT_EQ(Voip_OSI_Ipc_Register(8, [](OsiMsg *) { return 0; }), -1);
         EXPECT_EQ(Voip_OSI_Ipc_Register(10, nullptr), -1);
         EXPECT_EQ(Voip_OSI_SendMsg(nullptr), -1);
         // Had the second register replaced the handler, the lambda would have taken this message
         // and g_delivered would be empty.
         EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(8, 1)), 0);
         Voip_OSI_Ipc_MainProc();
       },
       {{8, 1}}, 1},
      {"shut-down with messages queued releases or frees each of them",
       [] {
         ASSERT_EQ(Voip_OSI_Ipc_Register(11, recordingHandler), 0);
         EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(11, 1)), 0);
         EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(11, 2, false)), 0);
         EXPECT_EQ(Voip_OSI_SendMsg(makeMsg(11, 3)), 0);
         Voip_OSI_Ipc_UnInit();
         // One line for each queued message, but two releases: tag 2 has no callback and is freed
         // by the service. None of them reaches the handler.
         EXPECT_EQ(countLines("[OSI] pmsg = "), 3);
         EXPECT_EQ(g_released, 2);
         EXPECT_EQ(Voip_OSI_SendMsg(nullptr), -1);
         Voip_OSI_Ipc_UnInit();  // without a service: nothing
         // The lock went after the messages: its name is free again.
         void *sem = sdk_os_sem_create("OSIQ", 1, 0);
         EXPECT_NE(sem, nullptr);
         sdk_os_sem_destroy(sem);
         ASSERT_EQ(Voip_OSI_Ipc_Init(), 0);
       },
       {}, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh service drops the previous case's handlers and queues. The counters are cleared
    // after the UnInit, since it may release messages still queued, and the capture after the
    // Init, so that a case counts only its own lines.
    Voip_OSI_Ipc_UnInit();
    ASSERT_EQ(Voip_OSI_Ipc_Init(), 0);
    g_delivered.clear();
    g_onDeliver = nullptr;
    g_released = 0;
    Capture::clear();
    c.run();
    EXPECT_EQ(g_delivered, c.expected);
    EXPECT_EQ(g_released, c.expectedReleased);
  }
}

TEST_F(OsiIpc, InitThatCannotMakeItsLockKeepsNothing) {
  Voip_OSI_Ipc_UnInit();
  // The test holds the name of the service's lock, so the Init below cannot create it. Once the
  // name is free again, Init succeeds.
  void *taken = sdk_os_sem_create("OSIQ", 1, 0);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(Voip_OSI_Ipc_Init(), -1);
  EXPECT_EQ(Voip_OSI_Ipc_Register(1, recordingHandler), -1);
  EXPECT_EQ(countLines("failed return!"), 1);
  sdk_os_sem_destroy(taken);
  EXPECT_EQ(Voip_OSI_Ipc_Init(), 0);
  EXPECT_EQ(countLines("[PTL][OSI] ipc init create semi name OSIQ!"), 2);
}

TEST_F(OsiIpc, SlowPassIsLoggedOnce) {
  // With the clock held, time moves only by the handler's advance: the first pass lasts exactly
  // 150, the second 0.
  sdk_testClock_hold(1);
  ASSERT_EQ(Voip_OSI_Ipc_Register(12, recordingHandler), 0);
  g_onDeliver = [](OsiMsg *) { sdk_testClock_advance(150); };
  ASSERT_EQ(Voip_OSI_SendMsg(makeMsg(12, 1)), 0);
  Capture::clear();
  EXPECT_EQ(Voip_OSI_ProcEvent(), 0);
  g_onDeliver = nullptr;
  ASSERT_EQ(Voip_OSI_SendMsg(makeMsg(12, 2)), 0);
  EXPECT_EQ(Voip_OSI_ProcEvent(), 0);
  EXPECT_EQ(countLines("[VOD] Voip_OSI_Ipc_MainProc use 150 "), 1);
  // The needle without a number would also match a line for the second pass, whatever its
  // duration.
  EXPECT_EQ(countLines("Voip_OSI_Ipc_MainProc use"), 1);
  sdk_testClock_hold(0);
}

TEST_F(OsiIpc, SocketEventsToTheStackGetTheirOwnLine) {
  ASSERT_EQ(Voip_OSI_Ipc_Register(31, recordingHandler), 0);
  OsiMsg *msg = makeMsg(31, 3);
  // Source 23 with destination 31 is what selects the socket line. Its type is the tag in the
  // first payload word (3, while msgtype is 2) and its socket id the word after it.
  msg->srcId = 23;
  uint32_t socketId = 9;
  std::memcpy(msg->payload + 4, &socketId, sizeof socketId);
  ASSERT_EQ(Voip_OSI_SendMsg(msg), 0);
  EXPECT_EQ(countLines("[OSI]Voip_OSI_SendMsg(iSocketId=9,ulType=3)"), 1);
  Voip_OSI_Ipc_MainProc();
}

// Four senders and one thread running passes: every message arrives once, in the order its
// sender sent it.
std::atomic<int> g_threadDelivered{0};
// The last sequence number seen from each sender. Only the thread running the passes uses it
// between the reset and the join, so it needs no atomic.
uint32_t g_lastSeq[4];
std::atomic<bool> g_orderBroken{false};

// The tag carries the sender in its top 8 bits and the sequence in the lower 24: 0x02000005 is
// sender 2, message 5. Sequences start at 1, so the zeroed g_lastSeq accepts the first; a lost,
// repeated or overtaken message breaks the step of one.
int threadHandler(OsiMsg *msg) {
  uint32_t word = tagOf(msg);
  uint32_t sender = word >> 24, seq = word & 0xffffff;
  if (seq != g_lastSeq[sender] + 1) g_orderBroken = true;
  g_lastSeq[sender] = seq;
  ++g_threadDelivered;
  return 0;
}

TEST_F(OsiIpc, SendersOnFourThreadsPassesOnAFifth) {
  constexpr uint32_t perSender = 5000;
  std::memset(g_lastSeq, 0, sizeof g_lastSeq);
  g_threadDelivered = 0;
  g_orderBroken = false;
  ASSERT_EQ(Voip_OSI_Ipc_Register(20, threadHandler), 0);
  sdk_print_setSwitch(0);  // the per-message lines are not what this test looks at
  std::atomic<bool> stop{false};
  std::thread passes([&] {
    while (!stop) Voip_OSI_ProcEvent();
    // `stop` is set after the senders are joined, but the loop can see it just after a pass that
    // missed the last messages. This pass takes what is left.
    Voip_OSI_ProcEvent();
  });
  std::vector<std::thread> senders;
  for (uint32_t s = 0; s < 4; ++s)
    senders.emplace_back([s] {
      for (uint32_t seq = 1; seq <= perSender; ++seq)
        while (Voip_OSI_SendMsg(makeMsg(20, (s << 24) | seq)) != 0) {
        }
    });
  for (auto &t : senders) t.join();
  stop = true;
  passes.join();
  sdk_print_setSwitch(1);
  EXPECT_EQ(g_threadDelivered.load(), static_cast<int>(4 * perSender));
  EXPECT_FALSE(g_orderBroken.load());
  EXPECT_EQ(g_released, static_cast<int>(4 * perSender));
}

}  // namespace
