// The timer service on the held test clock: the driver runs the ticks that are due, expiries
// arrive as messages in the owner's queue. Then the utilities: MD5 against RFC 1321's vectors
// and md5sum, the CRC-16 against its check value and a bitwise python3 reference, the date
// stamp against python3's datetime at the box's zone.
#include "osi_timer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../../../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "mc_mem.h"
#include "osi_ipc.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"

namespace {

// The owner whose queue has a handler, recordExpiry; timers are created for it unless a test names
// another.
constexpr uint32_t kOwner = 5;
constexpr uint32_t kSilentOwner = 9;  // registers no handler

// One expiry message as it was delivered. The tick is taken at delivery, so it is the tick of the
// expiry only when messages are delivered right after each tick.
struct Expiry {
  uint32_t id, user1, user2;
  int tick;
};
std::vector<Expiry> g_expiries;
// Only the fixture's tick() moves this. Tests that call the driver directly leave it alone, so the
// ticks in their records mean nothing.
int g_tick = 0;  // ticks run so far by the test's driver calls

int recordExpiry(OsiMsg *msg) {
  uint32_t words[3];
  // The payload is three words: the timer's id, then the two user values given to Start. The copy
  // avoids reading them through a cast pointer.
  std::memcpy(words, msg->payload, sizeof words);
  EXPECT_EQ(msg->srcId, OSI_TIMER_MSG_SOURCE);
  EXPECT_EQ(msg->msgtype, 0);
  EXPECT_EQ(msg->release, nullptr);
  g_expiries.push_back({words[0], words[1], words[2], g_tick});
  // The handler owns the message. Nothing else hangs on the payload, so this is the only thing to
  // free.
  McMem_free(msg, __FILE__, __LINE__);
  return 0;
}

// Collects the command's standard output. If the command cannot be started or fails, the text is
// empty or short, and the caller's comparison shows it.
std::string run(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The clock stands still unless a test advances it, so every expiry can be checked to the exact
// tick. The timer service only queues messages; a test sees them after it has let the IPC queue
// deliver.
class OsiTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is held before the service starts, so no real time gets into the count of due
    // ticks.
    sdk_testClock_hold(1);
    g_expiries.clear();
    g_tick = 0;
    ASSERT_EQ(Voip_OSI_Ipc_Init(), 0);
    ASSERT_EQ(Voip_OSI_Ipc_Register(kOwner, recordExpiry), 0);
    ASSERT_EQ(Voip_OSI_Timer_Init(), 0u);
  }
  void TearDown() override {
    // The timers stop before the queue they post to is taken down, and the clock runs again only
    // when both are gone.
    Voip_OSI_Timer_UnInit();
    Voip_OSI_Ipc_UnInit();
    sdk_testClock_hold(0);
    sdk_testClock_reset();
  }
  // Runs tick by tick: the first call's tick is tick 1.
  void tick(bool deliver = true) {
    if (!started_) {
      started_ = true;
      // The driver's first call runs one tick without any time having passed, so the clock is not
      // advanced here.
      g_tick = 1;
      Voip_OSI_Timer_Process();
    } else {
      // A tick is 100 ms, so each later call has exactly one tick due. The counter is raised
      // before the driver runs, so that a handler called below records the right tick.
      sdk_testClock_advance(100);
      ++g_tick;
      Voip_OSI_Timer_Process();
    }
    // With deliver false the expiry stays in the queue, which the tests need to show that a stop
    // or a restart removes it.
    if (deliver) Voip_OSI_Ipc_MainProc();
  }
  static uint32_t create(uint32_t owner = kOwner) {
    // 99 is no valid id, as even 50 is refused, so a create that forgets to store the id is
    // noticed.
    uint32_t id = 99;
    EXPECT_EQ(Voip_OSI_Timer_Create(owner, &id), 0u);
    return id;
  }
  // A snapshot of the timer's record. It can also be asked for a timer that was deleted, as the
  // stop test does.
  static OsiTimerInfo info(uint32_t id) {
    OsiTimerInfo i{};
    EXPECT_EQ(Voip_OSI_Timer_GetInfo(id, &i), 0);
    return i;
  }
  // SetUp does not reset this, so a test that calls SetUp again itself has to clear it, or its
  // first tick would advance the clock.
  bool started_ = false;
};

// Each duration's queues in the order the timer waits in them, and the tick of its expiry.
TEST_F(OsiTimerTest, DurationsWaitInTheirQueuesAndExpireOnTime) {
  struct Case {
    // Ten units make one tick, so 1250 units expire at tick 125; a single unit still takes one
    // whole tick.
    uint32_t duration;  // 10 ms units
    // Whole seconds below 1000 are split into decimal digits: queue 1 to 9 for the units, 10 plus
    // the digit for the tens, 20 plus the digit for the hundreds. So 123 s waits in 3, then 12,
    // then 21. Other durations go to queue 0, the delta list.
    std::vector<int> queues;
    int expiryTick;
  };
  const Case cases[] = {
      {1, {0}, 1},               // 10 ms: one tick, delta list
      {100, {1}, 10},            // 1 s: units queue
      {1250, {0}, 125},          // 12.5 s: not whole seconds
      {12300, {3, 12, 21}, 1230},  // 123 s: 3 + 20 + 100 s
      {99900, {9, 19, 29}, 9990},  // 999 s
      {100000, {0}, 10000},        // 1,000 s: delta list
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.duration);
    // Starts every duration with a fresh service at tick 0. The framework's own TearDown then
    // closes the last one.
    TearDown();
    SetUp();
    started_ = false;
    const uint32_t id = create();
    // The duration is also passed as the first user value, so the expiry can be matched to its
    // case.
    ASSERT_EQ(Voip_OSI_Timer_Start(id, 0, c.duration, c.duration, 77), 0u);
    // The first queue is read before any tick, since a short timer may already be gone after the
    // first one.
    std::vector<int> seen{info(id).currentQueue};
    // Five ticks of slack let a late expiry be recorded with its real tick, and end the loop if
    // none comes at all.
    while (g_expiries.empty() && g_tick < c.expiryTick + 5) {
      tick();
      const int q = info(id).currentQueue;
      // Notes a queue only when it changes. For 123 s that is queue 3 for 30 ticks, queue 12 until
      // tick 230 and queue 21 until tick 1230. After the expiry there is no queue, which is left
      // out.
      if (q != OSI_TIMER_NO_QUEUE && q != seen.back()) seen.push_back(q);
    }
    EXPECT_EQ(seen, c.queues);
    ASSERT_EQ(g_expiries.size(), 1u);
    EXPECT_EQ(g_expiries[0].id, id);
    EXPECT_EQ(g_expiries[0].user1, c.duration);
    EXPECT_EQ(g_expiries[0].user2, 77u);
    EXPECT_EQ(g_expiries[0].tick, c.expiryTick);
    EXPECT_FALSE(Voip_OSI_Timer_IsRunning(id));
    // A timer that ran once goes back to the created state; its id stays taken and can be started
    // again.
    EXPECT_EQ(info(id).state, OSI_TIMER_STATE_CREATED);
  }
}

TEST_F(OsiTimerTest, TwoTimersDueInOneTickExpireTheLaterStartedFirst) {
  const uint32_t a = create(), b = create();
  // 250 units are 2.5 s, not a whole number of seconds, so both timers sit in the delta list.
  // There the later start comes first, unlike in the second queues, which keep the order of the
  // starts.
  ASSERT_EQ(Voip_OSI_Timer_Start(a, 0, 250, 1, 0), 0u);
  ASSERT_EQ(Voip_OSI_Timer_Start(b, 0, 250, 2, 0), 0u);
  while (g_expiries.size() < 2 && g_tick < 40) tick();
  ASSERT_EQ(g_expiries.size(), 2u);
  EXPECT_EQ(g_expiries[0].id, b);
  EXPECT_EQ(g_expiries[1].id, a);
  EXPECT_EQ(g_expiries[0].tick, 25);
  EXPECT_EQ(g_expiries[1].tick, 25);
}

// The free ids form a first-in, first-out queue that starts as 0, 1, 2 and so on. An id that was
// just freed is therefore reused as late as possible.
TEST_F(OsiTimerTest, IdsComeBackInTheOrderTheyWereFreed) {
  for (uint32_t expected = 0; expected < OSI_TIMER_COUNT; ++expected) EXPECT_EQ(create(), expected);
  uint32_t id = 123;
  EXPECT_EQ(Voip_OSI_Timer_Create(kOwner, &id), static_cast<uint32_t>(OSI_TIMER_NO_FREE_ID));
  // A failed create leaves the caller's variable as it was.
  EXPECT_EQ(id, 123u);
  ASSERT_EQ(Voip_OSI_Timer_Delete(7), 0u);
  EXPECT_EQ(create(), 7u);
  // Freed neither in rising nor in falling order, so taking the lowest id or the last freed one
  // would fail the checks that follow.
  for (uint32_t freed : {31u, 2u, 48u}) ASSERT_EQ(Voip_OSI_Timer_Delete(freed), 0u);
  EXPECT_EQ(create(), 31u);
  EXPECT_EQ(create(), 2u);
  EXPECT_EQ(create(), 48u);
  EXPECT_EQ(Voip_OSI_Timer_Delete(2), 0u);
  EXPECT_EQ(Voip_OSI_Timer_Delete(2), static_cast<uint32_t>(OSI_TIMER_WRONG_STATE)) << "already free";
}

TEST_F(OsiTimerTest, ATickExpiresAtMostTwentyFiveTimers) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 30; ++i) {
    ids.push_back(create());
    // All thirty wait 1 s in the same queue and fall due together at tick 10. The loop number
    // travels as the first user value, to check the order later.
    ASSERT_EQ(Voip_OSI_Timer_Start(ids.back(), 0, 100, static_cast<uint32_t>(i), 0), 0u);
  }
  while (g_expiries.size() < 30 && g_tick < 20) tick();
  std::map<int, int> perTick;
  for (const Expiry &e : g_expiries) ++perTick[e.tick];
  // The five over the limit are not lost; they expire one tick late.
  EXPECT_EQ(perTick, (std::map<int, int>{{10, 25}, {11, 5}}));
  // In the order they were started.
  for (size_t i = 0; i < g_expiries.size(); ++i) EXPECT_EQ(g_expiries[i].user1, i);
}

TEST_F(OsiTimerTest, StartOnARunningTimerRestartsItAndDropsItsQueuedExpiry) {
  const uint32_t id = create();
  ASSERT_EQ(Voip_OSI_Timer_Start(id, 1, 10, 5, 6), 0u);  // periodic, one tick
  tick(false);  // expired: a message waits in the queue, the timer runs on
  ASSERT_TRUE(Voip_OSI_Timer_IsRunning(id));
  // This code is not zero although the start took effect, so a caller must not take every nonzero
  // result for a failure.
  EXPECT_EQ(Voip_OSI_Timer_Start(id, 0, 300, 8, 9), static_cast<uint32_t>(OSI_TIMER_RESTARTED));
  Voip_OSI_Ipc_MainProc();
  EXPECT_TRUE(g_expiries.empty()) << "the queued expiry was purged";
  // 300 units are 3 s, hence queue 3, which shows that the new duration replaced the periodic one.
  EXPECT_EQ(info(id).currentQueue, 3);
  while (g_expiries.empty() && g_tick < 50) tick();
  ASSERT_EQ(g_expiries.size(), 1u);
  EXPECT_EQ(g_expiries[0].user1, 8u);
  // The restart came after tick 1, and 30 more ticks make 31.
  EXPECT_EQ(g_expiries[0].tick, 31);
}

TEST_F(OsiTimerTest, StopRemovesTheTimerAndItsQueuedExpiry) {
  const uint32_t a = create(), b = create(), c = create();
  // A fresh service hands out ids 0, 1 and 2, so the durations are 150, 160 and 170 units, due at
  // ticks 15, 16 and 17.
  for (uint32_t id : {a, b, c}) ASSERT_EQ(Voip_OSI_Timer_Start(id, 0, 150 + 10 * id, id, 0), 0u);
  EXPECT_EQ(Voip_OSI_Timer_Stop(b), 0u);  // the middle one of the delta list
  EXPECT_EQ(Voip_OSI_Timer_Stop(b), static_cast<uint32_t>(OSI_TIMER_NOT_RUNNING));
  while (g_expiries.size() < 2 && g_tick < 40) tick();
  ASSERT_EQ(g_expiries.size(), 2u);
  EXPECT_EQ(g_expiries[0].id, a);
  EXPECT_EQ(g_expiries[0].tick, 15);
  EXPECT_EQ(g_expiries[1].id, c);
  // A delta list stores each wait relative to the entry before it. When the middle timer leaves,
  // its one tick has to be added to the next entry, or this expiry would come at tick 16.
  EXPECT_EQ(g_expiries[1].tick, 17);
  // A queued expiry goes with the stop of its periodic timer; deletion stops a running one.
  ASSERT_EQ(Voip_OSI_Timer_Start(a, 1, 10, 0, 0), 0u);
  // Leaves an expiry of the first timer undelivered, for the stop to remove.
  tick(false);
  EXPECT_EQ(Voip_OSI_Timer_Stop(a), 0u);
  ASSERT_EQ(Voip_OSI_Timer_Start(c, 1, 10, 0, 0), 0u);
  EXPECT_EQ(Voip_OSI_Timer_Delete(c), 0u);
  Voip_OSI_Ipc_MainProc();
  // Still the two from before: neither the stopped nor the deleted timer got a message through.
  EXPECT_EQ(g_expiries.size(), 2u);
  EXPECT_EQ(info(c).state, OSI_TIMER_STATE_FREE);
  // A free timer carries the number of owners as its owner, a value that is no valid owner id.
  EXPECT_EQ(info(c).owner, OSI_TIMER_OWNERS);
}

TEST_F(OsiTimerTest, APeriodicTimerOfAnOwnerWithoutHandlerRunsOnAndFreesEachExpiry) {
  ASSERT_EQ(McMem_initialize(0), 1);  // counts the bytes in use
  const uint32_t id = create(kSilentOwner);
  ASSERT_EQ(Voip_OSI_Timer_Start(id, 1, 100, 0, 0), 0u);
  // The memory baseline is taken after one tick has already run, so that it does not include the
  // start of the service.
  tick();
  const long before = McMem_getUsedSize();
  // The period is ten ticks, so ticks 2 to 51 contain the expiries at 10, 20, 30, 40 and 50. One
  // message kept for the missing handler would raise the byte count.
  for (int i = 0; i < 50; ++i) tick();
  EXPECT_TRUE(Voip_OSI_Timer_IsRunning(id));
  EXPECT_EQ(info(id).currentQueue, 1);
  EXPECT_EQ(McMem_getUsedSize(), before) << "five expiries, each message freed";
  McMem_finalize();
}

TEST_F(OsiTimerTest, TheDriverRunsTheTicksThatAreDue) {
  const uint32_t id = create();
  ASSERT_EQ(Voip_OSI_Timer_Start(id, 1, 10, 0, 0), 0u);  // expires at every tick
  Voip_OSI_Timer_Process();
  Voip_OSI_Ipc_MainProc();
  EXPECT_EQ(g_expiries.size(), 1u) << "the first call runs one tick";
  sdk_testClock_advance(50);
  Voip_OSI_Timer_Process();
  Voip_OSI_Ipc_MainProc();
  EXPECT_EQ(g_expiries.size(), 1u) << "half a tick later: none";
  // Together with the 50 ms before, 1000 ms have passed since the first call, which makes ten
  // ticks and 1 + 10 = 11 expiries. The half tick must be carried over, or only nine would run
  // now.
  sdk_testClock_advance(950);
  Voip_OSI_Timer_Process();
  Voip_OSI_Ipc_MainProc();
  EXPECT_EQ(g_expiries.size(), 11u) << "a call 1 s after the first runs ten";
}

TEST_F(OsiTimerTest, BadArgumentsGiveTheirCodesAndChangeNothing) {
  const uint32_t id = create();
  uint32_t out = 0;
  struct Case {
    const char *what;
    uint32_t result, expected;
  };
  // The calls run while the array is being filled, from top to bottom, so all of them are done
  // before the first check. The id is created but not started, and the one after it is still free.
  const Case cases[] = {
      {"create owner 40", Voip_OSI_Timer_Create(40, &out), OSI_TIMER_BAD_OWNER},
      {"create without a place", Voip_OSI_Timer_Create(kOwner, nullptr), OSI_TIMER_NO_PLACE},
      {"delete 50", Voip_OSI_Timer_Delete(50), OSI_TIMER_BAD_ID},
      {"start 50", Voip_OSI_Timer_Start(50, 0, 1, 0, 0), OSI_TIMER_BAD_ID},
      {"stop 50", Voip_OSI_Timer_Stop(0xFFFFFFFFu), OSI_TIMER_BAD_ID},
      {"zero duration", Voip_OSI_Timer_Start(id, 0, 0, 0, 0), OSI_TIMER_ZERO_DURATION},
      {"periodic 2", Voip_OSI_Timer_Start(id, 2, 100, 0, 0), OSI_TIMER_BAD_PERIODIC},
      {"stop a created timer", Voip_OSI_Timer_Stop(id), OSI_TIMER_NOT_RUNNING},
      {"start a free timer", Voip_OSI_Timer_Start(id + 1, 0, 100, 0, 0), OSI_TIMER_WRONG_STATE},
      {"stop a free timer", Voip_OSI_Timer_Stop(id + 1), OSI_TIMER_NOT_CREATED},
  };
  for (const Case &c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_FALSE(Voip_OSI_Timer_IsRunning(id));
  EXPECT_FALSE(Voip_OSI_Timer_IsRunning(50));
  // The low byte of a code picks its counter. The three are the delete and the start of 50 and the
  // stop of 0xFFFFFFFF; asking whether 50 is running does not count.
  EXPECT_EQ(Voip_OSI_Timer_FailCount(OSI_TIMER_BAD_ID & 0xFF), 3u);
  EXPECT_EQ(info(id).state, OSI_TIMER_STATE_CREATED);
  EXPECT_EQ(info(id).currentQueue, OSI_TIMER_NO_QUEUE);
  // A huge duration wraps in the unit conversion as the unsigned arithmetic does, and still
  // lands in a queue.
  EXPECT_EQ(Voip_OSI_Timer_Start(id, 0, 0xFFFFFFFFu, 0, 0), 0u);
  EXPECT_TRUE(Voip_OSI_Timer_IsRunning(id));
}

TEST_F(OsiTimerTest, WithoutTheServiceTheCallsTouchNothing) {
  Voip_OSI_Timer_UnInit();
  uint32_t id = 0;
  EXPECT_EQ(Voip_OSI_Timer_Create(kOwner, &id), static_cast<uint32_t>(OSI_TIMER_NO_FREE_ID));
  // Without the service, start, stop and delete return 0 although nothing happens, so a 0 does not
  // prove that a timer runs. Only create reports a failure.
  EXPECT_EQ(Voip_OSI_Timer_Start(0, 0, 100, 0, 0), 0u);
  EXPECT_EQ(Voip_OSI_Timer_Stop(0), 0u);
  EXPECT_EQ(Voip_OSI_Timer_Delete(0), 0u);
  EXPECT_FALSE(Voip_OSI_Timer_IsRunning(0));
  // The driver must also cope with being called while there is no service. TearDown will then
  // uninitialize a second time, so that has to be harmless too.
  Voip_OSI_Timer_Process();
  EXPECT_EQ(Voip_OSI_Timer_Tick(), 0u);
}

TEST_F(OsiTimerTest, TracedTimersPrintTheirEvents) {
  sdktest::Capture::install();
  // Five places for ids to trace, with -1 in the unused ones. Only id 1 is traced, which is the
  // second timer created below.
  const int32_t traced[5] = {1, -1, -1, -1, -1};
  Voip_OSI_Timer_SetTrace(1, traced);
  const uint32_t a = create(), b = create();
  ASSERT_EQ(Voip_OSI_Timer_Start(a, 0, 12300, 0, 0), 0u);
  ASSERT_EQ(Voip_OSI_Timer_Start(b, 0, 12300, 0, 0), 0u);
  ASSERT_EQ(Voip_OSI_Timer_Start(b, 0, 100, 0, 0), static_cast<uint32_t>(OSI_TIMER_RESTARTED));
  const std::string text = sdktest::Capture::all();
  // The space after the id belongs to the search text, so that only id 0 itself can match.
  EXPECT_EQ(text.find("ID 0x0 "), std::string::npos) << "id 0 is not traced";
  // 255 stands for no queue. The start line below shows the split of 123 s, and the restart with 1
  // s uses only the first place.
  EXPECT_NE(text.find("\r\nTimer Trace : ID 0x1 create. Que(255, 255, 255), Curtick "), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nTimer Trace : ID 0x1 start. Que(3, 12, 21), Curtick "), std::string::npos) << text;
  // A restart is traced as a stop followed by a restart line, so both must be there although no
  // test code calls Stop.
  EXPECT_NE(text.find("\r\nTimer Trace : ID 0x1 stop. Que(255, 255, 255)"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nTimer Trace : ID 0x1 restart. Que(1, 255, 255)"), std::string::npos) << text;
}

TEST(OsiUtilities, Md5MatchesTheRfcVectorsAndMd5sum) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  auto hex = [](const std::string &bytes) {
    uint8_t digest[16];
    Voip_OSI_MD5Digest(digest, reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    return sdktest::hexOf(std::string(reinterpret_cast<char *>(digest), 16));
  };
  for (const auto &[input, expected] : vectors) EXPECT_EQ(hex(input), expected) << input;
  std::string bytes;
  // 100000 bytes are 1562 blocks of 64 and 32 bytes more, so the digest has to handle a long run
  // of blocks and a partial one at the end.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>((i * 131 + i / 7) & 0xFF);
  // The process id keeps test runs that go on at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("osi_md5_" + std::to_string(getpid()));
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // before md5sum reads it.
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string sum = run("md5sum '" + path.string() + "'");
  std::filesystem::remove(path);
  ASSERT_GE(sum.size(), 32u);
  // md5sum prints the 32 hex digits first and the file name after them.
  EXPECT_EQ(hex(bytes), sum.substr(0, 32));
}

TEST(OsiUtilities, TheTenMillisecondClockFollowsTheSdkClock) {
  sdk_testClock_hold(1);
  const uint32_t before = Voip_OSI_GetTick10ms();
  // The milliseconds are cut to 32 bits before the division, so this clock wraps when they do,
  // after about 49.7 days.
  EXPECT_EQ(before, static_cast<uint32_t>(sdk_time_getMs()) / 10u);
  sdk_testClock_advance(12340);
  // 12340 is a multiple of ten, so the difference is exactly 1234 wherever within a 10 ms step the
  // clock was held.
  EXPECT_EQ(Voip_OSI_GetTick10ms() - before, 1234u);
  sdk_testClock_hold(0);
  sdk_testClock_reset();
}

TEST(OsiUtilities, Crc16IsTheXmodemCrc) {
  EXPECT_EQ(Voip_OSI_Crc16(reinterpret_cast<const uint8_t *>("123456789"), 9), 0x31C3);
  // A null pointer gives 0 even with a length, and so does a length of 0, since the CRC starts
  // from 0.
  EXPECT_EQ(Voip_OSI_Crc16(nullptr, 5), 0);
  EXPECT_EQ(Voip_OSI_Crc16(reinterpret_cast<const uint8_t *>("x"), 0), 0);
  std::string bytes;
  // The script below builds the same bytes from the same formula, so nothing has to be passed to
  // it; a change here must be made there too.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 37 + 11) & 0xFF);
  // A bitwise reference, MSB first, polynomial 0x1021, from 0.
  const std::string reference = run(std::string(OSI_PYTHON) +
                                    " -c \"c=0\nfor i in range(1000):\n b=(i*37+11)&255\n c^=b<<8\n"
                                    " for _ in range(8): c=((c<<1)^0x1021 if c&0x8000 else c<<1)&0xFFFF\n"
                                    "print(c)\"");
  EXPECT_EQ(Voip_OSI_Crc16(reinterpret_cast<const uint8_t *>(bytes.data()), 1000), std::stoi(reference));
}

// A "Dazuvuriv" double: the UTC seconds and zone the test sets.
struct ClockDouble {
  // The module table holds plain function pointers, which carry no state, so the values to return
  // are static.
  static inline int64_t utc = 0;
  static inline int zone = 0;
  static int timeZone() { return zone; }
  static int64_t utcTime(void *) { return utc; }
  static inline void *table[10] = {};
};

TEST(OsiUtilities, TheDateStampIsTheLocalTimeOfTheWallClock) {
  sdk_modBridge_initialize();
  // The double fills two of the ten entries: the zone offset in seconds at 0 and the UTC seconds
  // at 2. The others stay null.
  ClockDouble::table[0] = reinterpret_cast<void *>(&ClockDouble::timeZone);
  ClockDouble::table[2] = reinterpret_cast<void *>(&ClockDouble::utcTime);
  SdkModule clock{};
  clock.table = ClockDouble::table;
  ASSERT_EQ(sdk_registerModule("Dazuvuriv", &clock), 1);
  const std::pair<int64_t, int> instants[] = {
      {1767052800 + 3 * 3600 + 25 * 60 + 7, 28800},  // 2025-12-30 local, 8 h east
      {1767225599, 3600},                             // the first second of 2026 one hour east
      {951782400 + 86399, -18000},                    // 2000-02-29 23:59:59 UTC, 5 h west
      {4102444800LL - 1, 0},                          // 2099-12-31 23:59:59
  };
  for (const auto &[utc, zone] : instants) {
    ClockDouble::utc = utc;
    ClockDouble::zone = zone;
    uint8_t stamp[8];
    // Filled with 238 first, so a byte that the call leaves unwritten differs from the expected
    // text, the final 0 included.
    std::memset(stamp, 0xEE, sizeof stamp);
    ASSERT_EQ(Voip_OSI_GetDateStamp(stamp), 0);
    const std::string expected = run(std::string(OSI_PYTHON) +
                                     " -c \"import datetime as d\nt=d.datetime.fromtimestamp(" + std::to_string(utc) +
                                     ", d.timezone(d.timedelta(seconds=" + std::to_string(zone) +
                                     ")))\nprint(t.year//100, t.year%100, t.month-1, t.day, t.hour, t.minute, t.second, 0)\"");
    std::string got;
    // Joined with spaces and ended with a newline, exactly as python's print writes its line.
    for (int i = 0; i < 8; ++i) got += std::to_string(stamp[i]) + (i < 7 ? " " : "\n");
    EXPECT_EQ(got, expected) << utc;
  }
  // The record is a local variable, so it has to leave the bridge before the test returns.
  sdk_unregisterModule("Dazuvuriv");
  sdk_modBridge_finalize();
}

}  // namespace
