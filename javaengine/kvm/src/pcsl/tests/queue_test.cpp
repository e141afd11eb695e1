// The message queue: the posting rules read back through the queue, the reader's waits,
// and a stress run for the thread sanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "pcsl_queue.h"

// Found by argument lookup, so beside PcslMsg in the global namespace.
static bool operator==(const PcslMsg &a, const PcslMsg &b) {
  return a.type == b.type && a.p1 == b.p1 && a.p2 == b.p2;
}
// gtest calls this for a failed comparison, so a message shows as its three numbers and not as raw
// bytes.
static void PrintTo(const PcslMsg &m, std::ostream *os) {
  *os << "{" << m.type << "," << m.p1 << "," << m.p2 << "}";
}

namespace {

using Clock = std::chrono::steady_clock;

PcslMsg press(int key) { return {PCSL_MSG_KEY_PRESSED, key, 0}; }
PcslMsg release(int key, int p2 = 0) { return {PCSL_MSG_KEY_RELEASED, key, p2}; }
// The -2 in p2 marks a release posted from Java. The queue may hand it back as -2 or as 0,
// depending on what it held at the time, and the expected lists below tell the two apart.
PcslMsg fromJava(int key) { return release(key, -2); }

// Reads with a time-out of 0, so it stops at the first empty answer and never waits. It leaves the
// queue empty and returns the messages in reading order.
std::vector<PcslMsg> drain(PcslQueue *queue) {
  std::vector<PcslMsg> out;
  PcslMsg msg{};
  while (pcsl_queue_getMsg(queue, &msg, 0) == 0) out.push_back(msg);
  return out;
}

// One action on the queue. Front is the post that may go ahead of unread messages; Read and Clear
// leave msg unused.
struct Step {
  enum Op { Send, Front, Read, Clear } op;
  PcslMsg msg;
};
Step send(PcslMsg m) { return {Step::Send, m}; }
Step front(PcslMsg m) { return {Step::Front, m}; }
Step read() { return {Step::Read, {}}; }
Step clear() { return {Step::Clear, {}}; }

struct QueueCase {
  const char *name;
  int capacity;
  std::vector<Step> steps;
  std::vector<PcslMsg> expected;  // read out after the steps, oldest first
};

TEST(PcslQueue, PostingRulesReadBack) {
  // A plain release cancels a press of its key only when the ring is full; with room left it is
  // stored behind the press. A front post onto a full ring first makes room: a leading press and
  // release of one key go together, otherwise the oldest message goes. In the wrapped case, 4
  // takes the slot that reading 1 left free, so the oldest is 2, and 2 is what the front post
  // removes.
  const QueueCase cases[] = {
      {"release cancels the newest press of its key", 3,
       {send(press(1)), send(press(2)), send(press(5)), send(release(5))},
       {press(1), press(2)}},
      {"a release of another key is dropped on a full queue", 3,
       {send(press(1)), send(press(2)), send(press(5)), send(release(6))},
       {press(1), press(2), press(5)}},
      {"a press is dropped on a full queue", 3,
       {send(press(1)), send(press(2)), send(press(3)), send(press(4))},
       {press(1), press(2), press(3)}},
      {"Java release into an empty queue is kept whole", 3, {front(fromJava(5))}, {fromJava(5)}},
      {"Java release behind an unread press of its key is dropped", 3,
       {send(press(5)), send(press(6)), front(fromJava(5))},
       {press(5), press(6)}},
      {"Java release into a queue of one is read first", 3,
       {send(press(1)), front(fromJava(5))},
       {release(5), press(1)}},
      {"Java release into a queue of two is read first", 3,
       {send(press(1)), send(press(2)), front(fromJava(5))},
       {fromJava(5), press(1), press(2)}},
      {"a whole pair at the front gives way", 3,
       {send(press(7)), send(release(7)), send(press(3)), front(fromJava(5))},
       {release(5), press(3)}},
      {"a pair of the incoming key keeps its place", 3,
       {send(press(7)), send(release(7)), send(press(3)), front(fromJava(7))},
       {press(7), release(7), press(3)}},
      {"full queue without a leading pair loses its oldest", 3,
       {send(press(1)), send(press(2)), send(press(3)), front(fromJava(5))},
       {release(5), press(2), press(3)}},
      {"full rule on a ring that has wrapped", 3,
       {send(press(1)), send(press(2)), send(press(3)), read(), send(press(4)), front(fromJava(5))},
       {release(5), press(3), press(4)}},
      {"front post where head is not slot 0", 3,
       {send(press(1)), send(press(2)), read(), front(fromJava(5))},
       {release(5), press(2)}},
      {"capacity 4 with three held takes the release in front", 4,
       {send(press(1)), send(press(2)), send(press(3)), front(fromJava(5))},
       {fromJava(5), press(1), press(2), press(3)}},
      {"capacity 4 full of two pairs", 4,
       {send(press(1)), send(release(1)), send(press(2)), send(press(3)), front(fromJava(5))},
       {release(5), press(2), press(3)}},
      {"capacity 5 with three held stores nothing", 5,
       {send(press(1)), send(press(2)), send(press(3)), front(fromJava(5))},
       {press(1), press(2), press(3)}},
      {"a full ring of one keeps one message", 1, {send(press(1)), front(fromJava(5))}, {release(5)}},
      {"a full ring of two keeps two messages", 2,
       {send(press(1)), send(press(2)), front(fromJava(5))},
       {release(5), press(2)}},
      {"after clear the next posted is the next read", 3,
       {send(press(1)), send(press(2)), send(press(3)), clear(), send(press(9))},
       {press(9)}},
      {"clear after reads restarts the ring", 3,
       {send(press(1)), send(press(2)), read(), clear(), send(press(8)), send(press(9))},
       {press(8), press(9)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PcslQueue *queue = pcsl_queue_create(c.capacity);
    ASSERT_NE(queue, nullptr);
    for (const auto &step : c.steps) {
      PcslMsg out{};
      switch (step.op) {
        // Posting answers 0 even when the rules drop the message, so the result says nothing about
        // storage. Only the final drain shows what was kept.
        case Step::Send: EXPECT_EQ(pcsl_queue_sendMsg(queue, &step.msg), 0); break;
        case Step::Front: EXPECT_EQ(pcsl_queue_sengMsgSpecial(queue, &step.msg), 0); break;
        // The message read is thrown away, but the read must succeed, so a case may place this
        // step only where the queue holds something.
        case Step::Read: EXPECT_EQ(pcsl_queue_getMsg(queue, &out, 0), 0); break;
        case Step::Clear: pcsl_queue_clear(queue); break;
      }
    }
    EXPECT_EQ(drain(queue), c.expected);
    pcsl_queue_destroy(queue);
  }
}

TEST(PcslQueue, CreateRefusesRingsWithoutSlots) {
  EXPECT_EQ(pcsl_queue_create(0), nullptr);
  EXPECT_EQ(pcsl_queue_create(-3), nullptr);
}

TEST(PcslQueue, EmptyQueueWithoutWaitAnswersAtOnceAndLeavesOut) {
  PcslQueue *queue = pcsl_queue_create(3);
  ASSERT_NE(queue, nullptr);
  // Zero and negative time-outs both mean no waiting. INT64_MIN is the extreme case, where
  // negating or subtracting could overflow.
  for (int64_t timeout : {int64_t{0}, int64_t{-1}, int64_t{INT64_MIN}}) {
    // These values are none the queue was given, so finding them unchanged shows that a failed
    // read does not write to the caller's message.
    PcslMsg out{11, 22, 33};
    const auto start = Clock::now();
    EXPECT_EQ(pcsl_queue_getMsg(queue, &out, timeout), -1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(out, (PcslMsg{11, 22, 33}));
  }
  pcsl_queue_destroy(queue);
}

TEST(PcslQueue, ReaderTimesOutWithinItsTimeOut) {
  PcslQueue *queue = pcsl_queue_create(3);
  ASSERT_NE(queue, nullptr);
  PcslMsg out{};
  const auto start = Clock::now();
  EXPECT_EQ(pcsl_queue_getMsg(queue, &out, 200), -1);
  // The cast cuts off fractions, so a wait of 199.9 ms counts as 199 and fails the lower bound.
  // The upper bound leaves 50 ms for the scheduler.
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_GE(waited.count(), 200);
  EXPECT_LE(waited.count(), 250);
  pcsl_queue_destroy(queue);
}

// A waiting reader wakes on a post, also with time-outs longer than a 32-bit wait can take.
TEST(PcslQueue, WaitingReaderWakesOnPost) {
  // 1 << 40 has only zeros in its low 32 bits, so a wait cut to 32 bits would return at once with
  // nothing. INT64_MAX would overflow if it were simply added to the current time.
  for (int64_t timeout : {int64_t{5000}, int64_t{1999999000}, int64_t{1} << 40, INT64_MAX}) {
    SCOPED_TRACE(timeout);
    PcslQueue *queue = pcsl_queue_create(3);
    ASSERT_NE(queue, nullptr);
    std::atomic<bool> waiting{false};
    // Starts at 1, which is neither of the answers seen in these tests, 0 for a message and -1 for
    // none.
    std::atomic<int> result{1};
    // The reader thread writes out and woke without a lock. That is sound because this thread
    // looks at them only after join().
    PcslMsg out{};
    Clock::time_point woke;
    std::thread reader([&] {
      waiting = true;
      result = pcsl_queue_getMsg(queue, &out, timeout);
      woke = Clock::now();
    });
    while (!waiting) std::this_thread::yield();
    // Let the reader reach its wait; a post before it only makes the read immediate.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const PcslMsg msg = press(42);
    // Taken before the post, so the 50 ms limit covers the post itself as well as the wake-up.
    const auto posted = Clock::now();
    pcsl_queue_sendMsg(queue, &msg);
    reader.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(out, msg);
    EXPECT_LT(woke - posted, std::chrono::milliseconds(50));
    pcsl_queue_destroy(queue);
  }
}

// Four senders and one reader on a ring of three: every message read is one that was sent
// (never torn), and the queue never holds more than three.
TEST(PcslQueueStress, FourSendersOneReader) {
  PcslQueue *queue = pcsl_queue_create(3);
  ASSERT_NE(queue, nullptr);
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; s++) {
    // The sender number is captured by value, because the loop goes on changing s while the
    // threads run.
    senders.emplace_back([&, s] {
      for (int i = 0; !stop; i++) {
        // Each sender has its own ten keys, for example 200 to 209 for sender 2, so all keys stay
        // below 400.
        const int key = s * 100 + i % 10;
        // A release carries seven times its key in p2. Key 203 goes with 1421, so a message mixed
        // from two posts, such as key 105 with 1421, is caught by the reader.
        const PcslMsg m = i % 2 ? release(key, key * 7) : press(key);
        // Only sender 0 uses the front post, on every fifth turn, so both ways of posting run
        // against each other and against the reader.
        if (s == 0 && i % 5 == 0) {
          const PcslMsg j = fromJava(key);
          pcsl_queue_sengMsgSpecial(queue, &j);
        } else {
          pcsl_queue_sendMsg(queue, &m);
        }
      }
    });
  }
  int reads = 0;
  bool torn = false;
  const auto end = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < end) {
    PcslMsg m{};
    // The short time-out brings the loop back to check the clock even if nothing arrives.
    if (pcsl_queue_getMsg(queue, &m, 10) != 0) continue;
    reads++;
    // Besides seven times the key, a release may carry -2 or 0, the two forms in which a front
    // post comes back.
    const bool valid = (m.type == PCSL_MSG_KEY_PRESSED && m.p2 == 0) ||
                       (m.type == PCSL_MSG_KEY_RELEASED && (m.p2 == m.p1 * 7 || m.p2 == -2 || m.p2 == 0));
    torn |= !valid || m.p1 < 0 || m.p1 >= 400;
  }
  // The senders run until they see this flag, so it has to be set before the joins. The drain
  // comes after them, when nobody posts any more, and so counts only what the ring still held.
  stop = true;
  for (auto &t : senders) t.join();
  EXPECT_FALSE(torn);
  EXPECT_GT(reads, 0);
  EXPECT_LE(drain(queue).size(), 3u);
  pcsl_queue_destroy(queue);
}

// Nothing is read until all ten posts are made. Keys 2 to 5 vanish as whole pairs, so the reader
// is not left with a press whose release was lost.
TEST(PcslQueue, BurstOfKeysIntoRingOfThree) {
  PcslQueue *queue = pcsl_queue_create(3);
  ASSERT_NE(queue, nullptr);
  // Five keys pressed and released, as fast as a held remote sends them.
  for (int key = 1; key <= 5; key++) {
    const PcslMsg p = press(key), r = release(key);
    pcsl_queue_sendMsg(queue, &p);
    pcsl_queue_sendMsg(queue, &r);
  }
  // 1 and its release fill two slots, 2 the third; 2's release cancels it, then 3 takes
  // the slot and 3's release cancels it again, and so on: key 5's pair cancels last.
  EXPECT_EQ(drain(queue), (std::vector<PcslMsg>{press(1), release(1)}));
  pcsl_queue_destroy(queue);
}

}  // namespace
