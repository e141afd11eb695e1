// Byte-message queues.
#include <cstring>

#include "em_test_util.h"
#include "mc_queue.h"

using namespace emtest;

namespace {

// Checks that byte queues hand out whole messages in the order they were written, and that a call
// which cannot go on returns 0. The last argument of a read or write is its wait in milliseconds:
// 0 does not wait and -1 waits without limit. A queue is named by an id and lives until it is
// destroyed, which also releases a thread blocked in it.
TEST(QueueTest, MessagesKeepTheirBoundariesAndOrder) {
  int q = McQueue_create(256);
  ASSERT_GT(q, 0);
  const char *texts[] = {"one", "second message", "3"};
  for (const char *t : texts) ASSERT_NE(0, McQueue_write(q, t, int(strlen(t)), 0));
  char buffer[64];
  for (const char *t : texts) {
    int n = McQueue_read(q, buffer, sizeof buffer, 0);
    ASSERT_EQ(int(strlen(t)), n);
    EXPECT_EQ(std::string(t), std::string(buffer, size_t(n)));
  }
  EXPECT_EQ(1, McQueue_destroy(q));
}

TEST(QueueTest, TimeOutsAndRefusals) {
  int q = McQueue_create(1);  // raised to 64 bytes: one 60-byte message fills it
  ASSERT_GT(q, 0);
  char big[60] = {}, buffer[64];
  ASSERT_NE(0, McQueue_write(q, big, 60, 0));
  // The calls run here, in the order listed, while the table is being filled; the loop below only
  // compares results.
  struct Case {
    const char *what;
    int result;
  } cases[] = {
      {"write into a full queue, no wait", McQueue_write(q, "x", 1, 0)},
      {"write into a full queue, 30 ms", McQueue_write(q, "x", 1, 30)},
      {"message larger than the queue", McQueue_write(q, big, 61, -1)},
      {"empty message", McQueue_write(q, big, 0, 0)},
      {"unknown queue", McQueue_write(9999, "x", 1, 0)},
      {"read from an unknown queue", McQueue_read(9999, buffer, sizeof buffer, 0)},
  };
  for (const auto &c : cases) EXPECT_EQ(0, c.result) << c.what;

  // A message longer than the buffer is refused and stays queued.
  EXPECT_EQ(0, McQueue_read(q, buffer, 10, 0));
  EXPECT_EQ(60, McQueue_read(q, buffer, sizeof buffer, 0));
  EXPECT_EQ(0, McQueue_read(q, buffer, sizeof buffer, 30));  // empty: times out
  McQueue_destroy(q);
  EXPECT_EQ(0, McQueue_destroy(q));
}

TEST(QueueTest, WaitersAcrossThreads) {
  int q = McQueue_create(64);
  char payload[60] = {1, 2, 3};
  ASSERT_NE(0, McQueue_write(q, payload, 60, 0));
  // A writer waits for room until a reader makes some.
  auto writer = std::async(std::launch::async, [&] { return McQueue_write(q, "after", 5, kWaitMs); });
  sleepMs(30);
  char buffer[64];
  // Taking out the 60 bytes makes the room that the waiting writer needs.
  EXPECT_EQ(60, McQueue_read(q, buffer, sizeof buffer, 0));
  EXPECT_NE(0, writer.get());
  EXPECT_EQ(5, McQueue_read(q, buffer, sizeof buffer, kWaitMs));

  // Destroying the queue wakes a blocked reader, which gets 0.
  auto reader = std::async(std::launch::async, [&] { return McQueue_read(q, buffer, sizeof buffer, -1); });
  sleepMs(30);
  // The reader has no time limit and nothing more is written, so only this call can end its wait.
  EXPECT_EQ(1, McQueue_destroy(q));
  ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::milliseconds(kWaitMs)));
  EXPECT_EQ(0, reader.get());
}

}  // namespace
