// The string queue for page events with the real SI engine, which creates the queue through
// the entries the module fills and keeps it as its local property 8.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dvb_si.h"
#include "dvbc_shell_env.h"
#include "dvbcore_interface.h"
#include "module_dvb.h"
#include "module_dvb_env.h"
#include "string_queue.h"

namespace dvbtest {
namespace {

// Runs the store, fetch and clear calls of the string queue against a live SI engine, from one
// thread and from eight. A store returns a slot id from 1 to 128, or 0 when it fails; a successful
// fetch or clear frees that slot. The fixture builds a new engine, and with it an empty queue, for
// each test, so tests can expect exact ids counted from 1.
class StringQueueTest : public ShellTest {
 protected:
  // The module must be installed before DVBSI_initialize, because the engine creates the queue
  // through the module's entries. `queue` starts as null, so a property that was never set fails
  // the last assertion.
  void SetUp() override {
    ShellTest::SetUp();
    dvbcore_setSiNeighbour(nullptr);
    ModuleDvb_install();
    StandbyDouble::install();
    ASSERT_EQ(DVBSI_initialize(), 1);
    void *queue = nullptr;
    ASSERT_NE(DvbSiManager_getHandle(), nullptr);
    DvbSiManager_getLocalProp(DvbSiManager_getHandle(), 8, &queue);
    ASSERT_NE(queue, nullptr) << "the SI engine made the queue";
  }
  // The engine is finalized first, while the module whose entries it uses is still installed.
  void TearDown() override {
    DVBSI_finalize();
    ShellTest::TearDown();
    ModuleDvb_uninstall();
    StandbyDouble::uninstall();
  }
  static std::string fetch(int id, int size = 64) {
    std::vector<char> buffer(static_cast<size_t>(size), 'x');
    return tavrix_get_string_by_id(id, buffer.data(), size) == 1 ? std::string(buffer.data()) : "<none>";
  }
};

TEST_F(StringQueueTest, StoresUseTheSlotsInCircularOrderUntilAllAreInUse) {
  EXPECT_EQ(tavrix_string_to_id(20006, "first"), 1);
  EXPECT_EQ(tavrix_string_to_id(20006, "second"), 2);
  // Each text is its own id in digits, which is why slot 5 later yields "5".
  for (int id = 3; id <= 128; ++id) EXPECT_EQ(tavrix_string_to_id(20006, std::to_string(id).c_str()), id);
  EXPECT_EQ(tavrix_string_to_id(20006, "full"), 0) << "all 128 in use";
  EXPECT_EQ(fetch(5), "5");
  EXPECT_EQ(tavrix_string_to_id(20006, "again"), 5) << "the only free slot, reached after the wrap";
  EXPECT_EQ(fetch(5), "again");
  EXPECT_EQ(fetch(1), "first");
  // Slots 1 and 5 are both free here. The search starts at 6, finds 6 to 128 in use, wraps and
  // meets 1 before 5.
  EXPECT_EQ(tavrix_string_to_id(20006, "next"), 1) << "next had passed 5: slot 1 comes first";
}

TEST_F(StringQueueTest, AFetchedSlotIsReusedOnlyWhenNextComesRoundAgain) {
  for (int id = 1; id <= 6; ++id) ASSERT_EQ(tavrix_string_to_id(7, "t"), id);
  EXPECT_EQ(fetch(5), "t");
  EXPECT_EQ(tavrix_string_to_id(7, "u"), 7) << "the slots after the last one used come first";
}

TEST_F(StringQueueTest, EdgeCasesOfFetchAndClear) {
  struct Case {
    const char *name;
    int (*run)();
    int expected;
  };
  // The cases run in order on one queue, so they use the id each store returns instead of fixed
  // numbers. They make only five successful stores, so slot 100 is still free when its case runs.
  const Case cases[] = {
      {"fetching twice", [] {
         const int id = tavrix_string_to_id(1, "a");
         char b[8];
         tavrix_get_string_by_id(id, b, sizeof b);
         return tavrix_get_string_by_id(id, b, sizeof b);
       }, 0},
      {"a text of buffer size - 1", [] {
         const int id = tavrix_string_to_id(1, "1234567");
         char b[8];
         return tavrix_get_string_by_id(id, b, sizeof b) == 1 && std::string(b) == "1234567" ? 1 : 0;
       }, 1},
      {"one character more releases the slot", [] {
         const int id = tavrix_string_to_id(1, "12345678");
         char b[8];
         const int first = tavrix_get_string_by_id(id, b, sizeof b);
         char big[32];
         // Eight characters need nine bytes with the terminator, so the first fetch fails. The
         // second has 32 bytes and still fails, which shows that the slot was released.
         return first * 10 + tavrix_get_string_by_id(id, big, sizeof big);
       }, 0},
      {"clear with another message code keeps the text", [] {
         const int id = tavrix_string_to_id(20006, "kept");
         const int cleared = tavrix_clear_string_by_id(nullptr, 20007, id);
         char b[8];
         // The tens digit is the clear's result and the units digit the fetch's: 1 means refused
         // but still readable, 10 means cleared and gone.
         return cleared * 10 + tavrix_get_string_by_id(id, b, sizeof b);
       }, 1},
      {"clear with the right code", [] {
         const int id = tavrix_string_to_id(20006, "gone");
         const int cleared = tavrix_clear_string_by_id(nullptr, 20006, id);
         char b[8];
         return cleared * 10 + tavrix_get_string_by_id(id, b, sizeof b);
       }, 10},
      {"id 0", [] {
         char b[8];
         return tavrix_get_string_by_id(0, b, sizeof b) + tavrix_clear_string_by_id(nullptr, 1, 0);
       }, 0},
      {"id 129", [] {
         char b[8];
         return tavrix_get_string_by_id(129, b, sizeof b) + tavrix_clear_string_by_id(nullptr, 1, 129);
       }, 0},
      {"a free slot", [] {
         char b[8];
         return tavrix_get_string_by_id(100, b, sizeof b) + tavrix_clear_string_by_id(nullptr, 1, 100);
       }, 0},
      {"a null text", [] { return tavrix_string_to_id(1, nullptr); }, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), c.expected);
  }
  EXPECT_TRUE(logged("[tavrix_get_string_by_id] buffer is not enough,string len = 8\n"));
  EXPECT_TRUE(logged("[tavrix_clear_string_by_id]msg = 1  id = 0 \n"));
  EXPECT_TRUE(logged("[tavrix_clear_string_by_id]clear success msg = 20006  id = "));
}

// Slot 45 of the "dvbcore" table stores a text; without the SI engine there is no queue.
TEST_F(StringQueueTest, TheDvbcoreTableStoresAndNoQueueAnswersZero) {
  // The slot's call form takes integer arguments, so the text pointer is passed as uintptr_t.
  const auto slot45 = reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[45]);
  const char text[] = "alarm 12";
  const auto id = static_cast<int>(slot45(20006, reinterpret_cast<uintptr_t>(text), 0, 0, 0, 0));
  EXPECT_EQ(id, 1);
  EXPECT_EQ(fetch(id), "alarm 12");
  EXPECT_EQ(tavrix_string_to_id(20006, "kept"), 2);
  // Slot 2 still holds "kept" at this point, so the zero results below come from the queue being
  // gone, not from a wrong id or code. TearDown finalizes a second time.
  DVBSI_finalize();
  EXPECT_EQ(tavrix_string_to_id(20006, "x"), 0);
  EXPECT_TRUE(logged("[tavrix_string_to_id] me == NULL return!\n"));
  EXPECT_EQ(fetch(2), "<none>");
  EXPECT_EQ(tavrix_clear_string_by_id(nullptr, 20006, 2), 0);
  EXPECT_EQ(tavrix_string_queue_delete(nullptr), 0);
}

// Eight threads store, fetch and clear at once: every text fetched is the one stored.
TEST_F(StringQueueTest, EightThreadsShareTheQueue) {
  std::atomic<int> wrong{0}, stored{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it; the counters are shared by reference
    // and outlive the threads, which are joined below.
    threads.emplace_back([t, &wrong, &stored] {
      for (int i = 0; i < 400; ++i) {
        const std::string text = std::to_string(t) + ":" + std::to_string(i);
        const int id = tavrix_string_to_id(100 + t, text.c_str());
        // A refused store is skipped, not counted as wrong; the final check on `stored` keeps the
        // test from passing with no stores at all.
        if (id == 0) continue;
        ++stored;
        if (i % 3 == 0) {
          if (tavrix_clear_string_by_id(nullptr, 100 + t, id) != 1) ++wrong;
          continue;
        }
        char buffer[32];
        // The text holds thread and round, such as "3:17", so a slot handed to two threads would
        // show up as a mismatch.
        if (tavrix_get_string_by_id(id, buffer, sizeof buffer) != 1 || text != buffer) ++wrong;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(stored.load(), 0);
}

}  // namespace
}  // namespace dvbtest
