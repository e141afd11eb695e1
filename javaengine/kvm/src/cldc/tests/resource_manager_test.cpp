// The native resource manager with the test's own records, whose finalize counts its calls
// and notes the order in which records were finalised.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "cldc_resource.h"

namespace {

struct TestRecord {
  CldcResource base;
  int id;
  std::atomic<int> finalized{0};
};

std::mutex gOrderMutex;
std::vector<int> gOrder;

void recordFinalize(CldcResource *resource) {
  auto *record = reinterpret_cast<TestRecord *>(resource);
  record->finalized++;
  std::lock_guard<std::mutex> lock(gOrderMutex);
  gOrder.push_back(record->id);
}

const CldcResourceOps kOps{&recordFinalize};

// Records that stay allocated (and readable) after the manager is done with them.
struct Records {
  std::deque<TestRecord> items;
  TestRecord *make() {
    auto &r = items.emplace_back();
    r.base.ops = &kOps;
    r.id = static_cast<int>(items.size()) - 1;
    return &r;
  }
};

class CldcResourceManager : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(gOrderMutex);
    gOrder.clear();
  }
  void TearDown() override { cldc_resourceManager_finalize(); }
  static std::vector<int> order() {
    std::lock_guard<std::mutex> lock(gOrderMutex);
    return gOrder;
  }
  Records records_;
};

TEST_F(CldcResourceManager, InactiveManagerFinalisesAtOnce) {
  // Before the first initialise (or after an earlier test's finalize: the same state).
  ASSERT_LE(cldc_resourceManager_capacity(), 0);
  TestRecord *early = records_.make();
  EXPECT_EQ(cldc_resourceManager_register(&early->base), 0);
  EXPECT_EQ(early->finalized.load(), 1);
  EXPECT_EQ(cldc_resourceManager_unregister(&early->base), 0);
  EXPECT_EQ(cldc_resourceManager_register(nullptr), 0);
  cldc_resourceManager_finalize();  // without a lock: nothing to walk, no crash
  EXPECT_EQ(cldc_resourceManager_capacity(), -1);
}

TEST_F(CldcResourceManager, TableGrowsBySixteenAndReusesFreedSlots) {
  cldc_resourceManager_initialize();
  ASSERT_EQ(cldc_resourceManager_capacity(), 16);
  std::vector<TestRecord *> listed;
  for (int i = 0; i < 16; i++) {
    listed.push_back(records_.make());
    ASSERT_EQ(cldc_resourceManager_register(&listed.back()->base), 1);
    EXPECT_EQ(cldc_resourceManager_slotOf(&listed.back()->base), i);
  }
  EXPECT_EQ(cldc_resourceManager_capacity(), 16);
  TestRecord *seventeenth = records_.make();
  ASSERT_EQ(cldc_resourceManager_register(&seventeenth->base), 1);
  EXPECT_EQ(cldc_resourceManager_capacity(), 32);
  EXPECT_EQ(cldc_resourceManager_slotOf(&seventeenth->base), 16);
  // The slots before the growth kept their records.
  for (int i = 0; i < 16; i++) EXPECT_EQ(cldc_resourceManager_slotOf(&listed[i]->base), i);

  ASSERT_EQ(cldc_resourceManager_unregister(&listed[3]->base), 1);
  EXPECT_EQ(listed[3]->finalized.load(), 0);  // unregister does not touch the record
  TestRecord *reuse = records_.make();
  ASSERT_EQ(cldc_resourceManager_register(&reuse->base), 1);
  EXPECT_EQ(cldc_resourceManager_slotOf(&reuse->base), 3);
  EXPECT_EQ(cldc_resourceManager_capacity(), 32);
}

TEST_F(CldcResourceManager, BadUnregisterAndNullRegisterChangeNothing) {
  cldc_resourceManager_initialize();
  TestRecord *a = records_.make();
  TestRecord *stranger = records_.make();
  ASSERT_EQ(cldc_resourceManager_register(&a->base), 1);
  EXPECT_EQ(cldc_resourceManager_register(nullptr), 0);
  EXPECT_EQ(cldc_resourceManager_unregister(&stranger->base), 0);
  EXPECT_EQ(cldc_resourceManager_unregister(nullptr), 0);
  EXPECT_EQ(cldc_resourceManager_slotOf(&a->base), 0);
  EXPECT_EQ(a->finalized.load() + stranger->finalized.load(), 0);
  // A second unregister of the same record finds it no more.
  EXPECT_EQ(cldc_resourceManager_unregister(&a->base), 1);
  EXPECT_EQ(cldc_resourceManager_unregister(&a->base), 0);
}

TEST_F(CldcResourceManager, FinalizeWalksDownOnceAndKeepsRecords) {
  cldc_resourceManager_initialize();
  std::vector<TestRecord *> listed;
  for (int i = 0; i < 20; i++) {
    listed.push_back(records_.make());
    ASSERT_EQ(cldc_resourceManager_register(&listed.back()->base), 1);
  }
  // Gaps: slots 2 and 17 freed.
  ASSERT_EQ(cldc_resourceManager_unregister(&listed[2]->base), 1);
  ASSERT_EQ(cldc_resourceManager_unregister(&listed[17]->base), 1);
  cldc_resourceManager_finalize();
  std::vector<int> expected;
  for (int i = 19; i >= 0; i--)
    if (i != 2 && i != 17) expected.push_back(listed[i]->id);
  EXPECT_EQ(order(), expected);
  for (int i = 0; i < 20; i++) {
    EXPECT_EQ(listed[i]->finalized.load(), i == 2 || i == 17 ? 0 : 1) << i;
    EXPECT_EQ(listed[i]->base.ops, &kOps);  // still the test's record, untouched
  }
  EXPECT_EQ(cldc_resourceManager_capacity(), -1);

  // After finalisation: registration finalises at once, unregistration does nothing.
  TestRecord *late = records_.make();
  EXPECT_EQ(cldc_resourceManager_register(&late->base), 0);
  EXPECT_EQ(late->finalized.load(), 1);
  EXPECT_EQ(cldc_resourceManager_unregister(&listed[0]->base), 0);
  cldc_resourceManager_finalize();  // twice: nothing finalised again
  EXPECT_EQ(listed[0]->finalized.load(), 1);

  // A restarted machine gets a fresh table.
  cldc_resourceManager_initialize();
  EXPECT_EQ(cldc_resourceManager_capacity(), 16);
  TestRecord *fresh = records_.make();
  ASSERT_EQ(cldc_resourceManager_register(&fresh->base), 1);
  EXPECT_EQ(cldc_resourceManager_slotOf(&fresh->base), 0);
}

// Five threads register and unregister while finalisation runs. Whatever the interleaving,
// each record is finalised exactly once when it was left listed or refused, and never when
// its thread unregistered it.
TEST(CldcResourceStress, RegisterAndUnregisterDuringFinalize) {
  constexpr int kThreads = 5;
  constexpr int kPerThread = 20000;  // enough that finalisation starts long before the end
  cldc_resourceManager_initialize();
  ASSERT_EQ(cldc_resourceManager_capacity(), 16);
  struct Outcome {
    int registered = 0;
    int unregistered = 0;
  };
  std::vector<Records> records(kThreads);
  std::vector<std::vector<Outcome>> outcomes(kThreads, std::vector<Outcome>(kPerThread));
  for (auto &r : records)
    for (int i = 0; i < kPerThread; i++) r.make();
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; i++) {
        CldcResource *resource = &records[t].items[i].base;
        outcomes[t][i].registered = cldc_resourceManager_register(resource);
        // Every other record is closed by its Java program again.
        if (i % 2 == 0) outcomes[t][i].unregistered = cldc_resourceManager_unregister(resource);
        calls++;
      }
    });
  }
  while (calls.load() < 500) std::this_thread::yield();
  cldc_resourceManager_finalize();
  for (auto &thread : threads) thread.join();
  int refused = 0;
  for (int t = 0; t < kThreads; t++) {
    for (int i = 0; i < kPerThread; i++) {
      const Outcome &o = outcomes[t][i];
      const int expected = (!o.registered || !o.unregistered) ? 1 : 0;
      ASSERT_EQ(records[t].items[i].finalized.load(), expected) << "thread " << t << " record " << i;
      refused += !o.registered;
    }
  }
  EXPECT_GT(refused, 0);  // some registrations came after finalisation began
}

}  // namespace
