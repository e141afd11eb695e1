// The "soundeffect://" access over a producer that stands in for the sound-effect module: the
// pull thread fills the buffer, reads drain it and then end, seeks within what was pulled,
// the buffer's bound without compaction, an over-reporting producer, opens refused, and a
// close while the producer is being called.
#include "local_player_accesses.h"
#include "slot_test_env.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using slottest::SlotTest;

// The sound-effect module's side: a pull function that hands out `bytes` in pieces of at
// most `piece`, then answers -1; with `answer_over` it claims more bytes than it was offered.
struct SoundEffectModuleDouble {
  std::string bytes;
  size_t piece = 65536;
  size_t at = 0;
  bool answer_over = false;
  // When false, an exhausted source answers 0 instead of -1, which the tests use for "nothing now,
  // more may come".
  bool end_reported = true;
  // Atomic because the pulling thread counts while the test thread reads; a count that stands
  // still shows that pulling has stopped.
  std::atomic<int> calls{0};
  // True from entry to just before the return, the delay included, so a test can tell whether a
  // pull is still running.
  std::atomic<bool> in_pull{false};
  int pull_delay_ms = 0;
  std::mutex lock;

  // Copies the smallest of `piece`, `room` and what is left, then advances `at` by that amount.
  // With 10000 bytes and a piece of 3000, ample room gives answers of 3000, 3000, 3000, 1000 and
  // then -1.
  static int pull(void *user, void *buffer, int room) {
    auto *me = static_cast<SoundEffectModuleDouble *>(user);
    me->in_pull = true;
    ++me->calls;
    // The sleep comes after `in_pull` is set and before the lock is taken, which widens the window
    // in which a close can meet a running pull.
    if (me->pull_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(me->pull_delay_ms));
    std::lock_guard hold(me->lock);
    int answer;
    if (me->at >= me->bytes.size()) {
      answer = me->end_reported ? -1 : 0;
    } else {
      const size_t n = std::min({me->piece, static_cast<size_t>(room), me->bytes.size() - me->at});
      std::memcpy(buffer, me->bytes.data() + me->at, n);
      me->at += n;
      // Only the claim is inflated: the copy and `at` still use `n`, so the double itself never
      // writes past the room it was offered.
      answer = me->answer_over ? room + 1000 : static_cast<int>(n);
    }
    me->in_pull = false;
    return answer;
  }
};

// Opens the access directly through the audio decoder manager calls, without a file slot, and
// remembers the handles so that a test that stops early still gets them closed.
class SoundEffectAccess : public SlotTest {
 protected:
  void TearDown() override {
    // These closes must come before the base teardown, which deletes the player manager, and
    // before the fixture's producers are destroyed, since the pull thread holds raw pointers to
    // them.
    for (intptr_t h : open_) local_audiodecoder_mgr_close(h);
    SlotTest::TearDown();
  }
  // Fill in the producer's bytes, piece and flags before calling this: once the pull function is
  // installed, another thread may read them.
  intptr_t open(SoundEffectModuleDouble &producer) {
    const intptr_t h = local_audiodecoder_mgr_open("soundeffect://beep", "rb");
    // An ASSERT cannot be used in a function that returns a value, so a failed open is recorded
    // here and returned as 0 for the caller to assert on.
    EXPECT_NE(h, 0);
    if (!h) return 0;
    open_.push_back(h);
    // The producer goes in before the function because `pull` dereferences its user pointer
    // without a check.
    EXPECT_EQ(local_audiodecoder_mgr_ioctl(h, LOCAL_SOUNDEFFECT_SET_HANDLE, &producer), 0);
    EXPECT_EQ(local_audiodecoder_mgr_ioctl(h, LOCAL_SOUNDEFFECT_SET_PULL,
                                           reinterpret_cast<void *>(&SoundEffectModuleDouble::pull)),
              0);
    return h;
  }
  void close(intptr_t h) {
    // Forgotten first, so that TearDown does not close the same handle again.
    std::erase(open_, h);
    EXPECT_EQ(local_audiodecoder_mgr_close(h), 0);
  }
  static uint32_t word(intptr_t h, int code) {
    // The start value is one no equality check here expects, so a control that answers without
    // writing makes such a check fail.
    uint32_t value = 0xDEADBEEF;
    local_audiodecoder_mgr_ioctl(h, code, &value);
    return value;
  }
  static uint64_t u64(intptr_t h, int code) {
    // Both halves start out filled, so a control that wrote only the low word would show up as a
    // huge number.
    BMediaU64 v{0xAAAAAAAAu, 0xAAAAAAAAu};
    local_audiodecoder_mgr_ioctl(h, code, &v);
    return (static_cast<uint64_t>(v.high) << 32) | v.low;
  }
  static int seek(intptr_t h, uint64_t position) {
    BMediaU64 at{static_cast<uint32_t>(position >> 32), static_cast<uint32_t>(position)};
    return local_audiodecoder_mgr_ioctl(h, TAVRIX_FILE_SEEK_SET, &at);
  }
  // Waits (up to 30 s) until `count` bytes are buffered.
  static bool buffered(intptr_t h, uint32_t count) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;) {
      if (word(h, 8205) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Producers live as long as the fixture: the accesses close first, in TearDown.
  SoundEffectModuleDouble &makeProducer() { return producers_.emplace_back(); }
  std::vector<intptr_t> open_;
  // A deque because appending never moves its elements: the pointers given to the accesses stay
  // valid, and the atomics and the mutex could not be moved anyway.
  std::deque<SoundEffectModuleDouble> producers_;
};

TEST_F(SoundEffectAccess, ReadsDrainThePulledDataThenEnd) {
  SoundEffectModuleDouble &producer = makeProducer();
  producer.bytes = slottest::pattern(10000);
  producer.piece = 3000;
  const intptr_t h = open(producer);
  ASSERT_NE(h, 0);
  std::string got;
  std::vector<int> results;
  char buffer[4096];
  for (int i = 0; i < 4; ++i) {
    const int n = local_audiodecoder_mgr_read(h, buffer, 4096);
    // A read made before the producer caught up waits (200 ms at most) or fails; retry those.
    if (n < 0) {
      --i;
      continue;
    }
    results.push_back(n);
    got.append(buffer, static_cast<size_t>(n));
  }
  // 4096 + 4096 + 1808 makes the 10000 bytes: the last data read comes back short, and only the
  // one after it answers 0.
  EXPECT_EQ(results, (std::vector<int>{4096, 4096, 1808, 0}));
  EXPECT_EQ(got, producer.bytes);
  EXPECT_EQ(u64(h, TAVRIX_FILE_GET_LENGTH), 10000u);
  EXPECT_EQ(word(h, 8208), 1u);
  EXPECT_EQ(word(h, 8209), 1u);
  EXPECT_EQ(u64(h, TAVRIX_FILE_GET_POS), 10000u);
}

TEST_F(SoundEffectAccess, SeeksWithinThePulledDataOnly) {
  SoundEffectModuleDouble &producer = makeProducer();
  producer.bytes = slottest::pattern(50000);
  producer.end_reported = false;  // more may come: the length stays unknown
  const intptr_t h = open(producer);
  ASSERT_NE(h, 0);
  ASSERT_TRUE(buffered(h, 50000));
  EXPECT_EQ(u64(h, TAVRIX_FILE_GET_LENGTH), 0u);
  EXPECT_EQ(seek(h, 20000), 0);
  EXPECT_EQ(u64(h, TAVRIX_FILE_GET_POS), 20000u);
  char buffer[16];
  ASSERT_EQ(local_audiodecoder_mgr_read(h, buffer, 16), 16);
  EXPECT_EQ(std::string(buffer, 16), producer.bytes.substr(20000, 16));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(seek(h, 60000), -1);
  // The refusal takes time because a seek past the pulled data first waits for more to arrive; the
  // position then stays at 20000 + 16.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(u64(h, TAVRIX_FILE_GET_POS), 20016u);
  // Seeking back to the start is still in the buffer.
  EXPECT_EQ(seek(h, 0), 0);
  // A read that wants more than arrived fails after its time limit instead of waiting on.
  std::vector<char> big(60000);
  EXPECT_EQ(local_audiodecoder_mgr_read(h, big.data(), 60000), -1);
}

TEST_F(SoundEffectAccess, WithoutCompactionTheBufferBoundsThePull) {
  SoundEffectModuleDouble &producer = makeProducer();
  producer.bytes = slottest::pattern(400000);
  // 258048 / 4 is 64512 bytes a pull. The source holds 400000, so when pulling stops it is for
  // lack of room and not for lack of data.
  producer.piece = (262144 - 4096) / 4;  // four pulls leave exactly 4,096 bytes of room
  const intptr_t h = open(producer);
  ASSERT_NE(h, 0);
  ASSERT_TRUE(buffered(h, 262144 - 4096));
  const int calls = producer.calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(producer.calls.load(), calls);
  EXPECT_EQ(word(h, 8205), 262144u - 4096u);
  // Integer percentage of the buffer in use: 258048 * 100 / 262144 is 98, rounded down.
  EXPECT_EQ(word(h, 8207), (262144u - 4096u) * 100 / 262144u);
}

// The source is almost four times the buffer's 262144 bytes, so it can arrive whole only if bytes
// already read make way for new ones. Failed reads are simply retried until the deadline.
TEST_F(SoundEffectAccess, CompactionLetsALongSourcePlayThrough) {
  SoundEffectModuleDouble &producer = makeProducer();
  producer.bytes = slottest::pattern(1000000);
  const intptr_t h = open(producer);
  ASSERT_NE(h, 0);
  ASSERT_EQ(local_audiodecoder_mgr_ioctl(h, LOCAL_SOUNDEFFECT_COMPACT, nullptr), 0);
  std::string got;
  std::vector<char> buffer(8192);
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;) {
    const int n = local_audiodecoder_mgr_read(h, buffer.data(), 8192);
    if (n == 0) break;
    if (n > 0) got.append(buffer.data(), static_cast<size_t>(n));
  }
  EXPECT_EQ(got, producer.bytes);
  // What compaction dropped cannot be sought back to.
  EXPECT_EQ(seek(h, 0), -1);
}

TEST_F(SoundEffectAccess, AnOverReportingProducerIsTakenAtTheRoom) {
  SoundEffectModuleDouble &producer = makeProducer();
  producer.bytes = slottest::pattern(300000);
  producer.answer_over = true;
  const intptr_t h = open(producer);
  ASSERT_NE(h, 0);
  ASSERT_TRUE(buffered(h, 262144 - 4096));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Every answer counted as the room offered: never more than the buffer holds.
  EXPECT_LE(word(h, 8205), 262144u);
  EXPECT_TRUE(logged("taken as the room"));
  char buffer[100];
  ASSERT_EQ(local_audiodecoder_mgr_read(h, buffer, 100), 100);
  // Only the start is compared: the first pull really copied these bytes, while later parts of the
  // buffer may be counted but never written by the producer.
  EXPECT_EQ(std::string(buffer, 100), producer.bytes.substr(0, 100));
}

TEST_F(SoundEffectAccess, ControlsThatChangeNothing) {
  SoundEffectModuleDouble &producer = makeProducer();
  producer.bytes = slottest::pattern(5000);
  const intptr_t h = open(producer);
  ASSERT_NE(h, 0);
  BMediaU64 at{0, 1234};
  EXPECT_EQ(local_audiodecoder_mgr_ioctl(h, TAVRIX_FILE_SEEK_CUR, &at), 0);
  EXPECT_EQ(local_audiodecoder_mgr_ioctl(h, TAVRIX_FILE_SEEK_END, &at), 0);
  EXPECT_EQ(u64(h, TAVRIX_FILE_GET_POS), 0u);
  EXPECT_EQ(word(h, 8206), 262144u);
  EXPECT_EQ(word(h, 8216), 262144u);
  EXPECT_EQ(local_audiodecoder_mgr_ioctl(h, 8205, nullptr), -1);
  EXPECT_EQ(local_audiodecoder_mgr_ioctl(h, 8209, nullptr), -1);
  // An unknown control code is accepted with 0 even without an argument, unlike the queries above,
  // which refuse a null one.
  EXPECT_EQ(local_audiodecoder_mgr_ioctl(h, 4711, nullptr), 0);
  EXPECT_EQ(local_audiodecoder_mgr_write(h, "x", 1), 0);
}

TEST_F(SoundEffectAccess, OpensRefused) {
  EXPECT_EQ(local_audiodecoder_mgr_open("file://c:/beep.wav", "rb"), 0);
  EXPECT_EQ(local_audiodecoder_mgr_open(nullptr, "rb"), 0);
  // These handles bypass the fixture's `open`, so the test closes them itself. Eight can be open
  // at once, the ninth open answers 0, and closing them makes room again.
  std::vector<intptr_t> eight;
  for (int i = 0; i < 8; ++i) {
    eight.push_back(local_audiodecoder_mgr_open("soundeffect://x", "rb"));
    EXPECT_NE(eight.back(), 0);
  }
  EXPECT_EQ(local_audiodecoder_mgr_open("soundeffect://x", "rb"), 0);
  for (intptr_t h : eight) local_audiodecoder_mgr_close(h);
  const intptr_t again = local_audiodecoder_mgr_open("soundeffect://x", "rb");
  EXPECT_NE(again, 0);
  local_audiodecoder_mgr_close(again);
  EXPECT_EQ(local_audiodecoder_mgr_close(0), 0);
}

TEST_F(SoundEffectAccess, ThreadsCloseWaitsForAPullInProgress) {
  SoundEffectModuleDouble &producer = makeProducer();
  producer.bytes = slottest::pattern(100000);
  // 100000 bytes in pieces of 100, each taking at least 20 ms, last 20 seconds or more, so the
  // source does not run dry while a round waits to catch a pull.
  producer.piece = 100;
  producer.pull_delay_ms = 20;
  for (int round = 0; round < 5; ++round) {
    // No pull is running here, as the previous round's close has returned, so the source can be
    // rewound without the lock.
    producer.at = 0;
    const intptr_t h = open(producer);
    ASSERT_NE(h, 0);
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !producer.in_pull && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    close(h);
    // Had close returned in the middle of a pull, the flag would most likely still be set, since
    // the pull spends its 20 ms delay with it raised.
    EXPECT_FALSE(producer.in_pull.load());
  }
}

// Same producer, but every call goes through the slot functions, so this covers the slot passing
// the controls and reads on to the access. The 20000 bytes do not divide by 3000, so a short read
// is met on the way.
TEST_F(SoundEffectAccess, PlaysThroughAFileSlot) {
  SoundEffectModuleDouble &producer = makeProducer();
  producer.bytes = slottest::pattern(20000);
  const int slot = local_player_file_open("soundeffect://beep", "rb");
  ASSERT_GE(slot, LOCAL_FILE_FIRST_HANDLE);
  // The player installs the producer through the slot's controls.
  ASSERT_EQ(local_player_file_ioctl(slot, LOCAL_SOUNDEFFECT_SET_HANDLE, &producer), 0);
  ASSERT_EQ(local_player_file_ioctl(slot, LOCAL_SOUNDEFFECT_SET_PULL, reinterpret_cast<void *>(&SoundEffectModuleDouble::pull)), 0);
  std::string got;
  char buffer[3000];
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;) {
    const int n = local_player_file_read(slot, buffer, sizeof buffer);
    if (n == 0) break;
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, producer.bytes);
  local_player_file_close(slot);
}

}  // namespace
