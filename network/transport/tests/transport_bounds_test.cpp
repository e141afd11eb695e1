// What a server can make a transport session hold: a body kept in memory ends at its ceiling
// and gives its memory back, a caller that streams keeps only what it has not taken, and a body
// slower than the rate floor ends and frees its slot; a transfer at a normal pace is not cut
// by the request's time-out.
#include "transport_test_env.h"

#include <algorithm>
#include <atomic>
#include <fstream>

using namespace transporttest;

namespace {

// The sanitizers' allocators keep freed memory (in a quarantine, in their own heaps) out of
// reach of the system allocator's trim: the resident set is measured only without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentMeasurable = false;
#else
constexpr bool kResidentMeasurable = true;
#endif
#else
constexpr bool kResidentMeasurable = true;
#endif

class TransportBounds : public TransportTest {
 protected:
  // The resident set of this process, in KiB.
  static long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }
  // Closes the session and waits until the tick has freed it.
  void closeAndFree(TransportSession *s) {
    libsdktest::LogCapture::clear();
    closeOnLoop(s);
    ASSERT_TRUE(waitUntil([&] { return logged("[TRANSPORT] transport_close head="); }));
  }
};

TEST_F(TransportBounds, ABodyKeptInMemoryEndsAtItsCeilingAndItsMemoryComesBack) {
  up();
  serve();
  TransportSession *warm = get(url("/hello"));
  ASSERT_EQ(notices_.waitEnd(warm), TRANS_MSG_REQ_DONE);
  closeAndFree(warm);
  const long before = residentKiB();
  ASSERT_GT(before, 0);
  // Endless without a length; 2 GiB announced.
  for (const char *path : {"/endless", "/big?size=2147483648"}) {
    SCOPED_TRACE(path);
    libsdktest::LogCapture::clear();
    std::atomic<long> held{0};
    notices_.setHook([&](TransportSession *s, int code) {
      if (code != TRANS_MSG_REQ_RECV) return;
      DataStream *data = nullptr;
      transport_get_value(s, TRANS_VALUE_DATA_STREAM, &data);
      if (data && DataStream_getTotalSize(data) > held) held = DataStream_getTotalSize(data);
    });
    TransportSession *s = get(url(path));
    ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_ERR);
    loop_->sync();
    notices_.setHook(nullptr);
    EXPECT_EQ(notices_.count(s, TRANS_MSG_REQ_ERR), 1);
    EXPECT_EQ(notices_.count(s, TRANS_MSG_REQ_DONE), 0);
    EXPECT_TRUE(logged("passes its ceiling of 67108864 bytes"));
    EXPECT_LE(held.load(), 64L << 20);  // as the notices saw it, late ones after the end seeing nothing
    // The memory goes with the failure, before the close.
    EXPECT_EQ(body(s), "");
    closeAndFree(s);
    long after = 0;
    if (kResidentMeasurable) {
      EXPECT_TRUE(waitUntil([&] { return (after = residentKiB()) <= before + before / 10; }, std::chrono::seconds(20)))
          << "resident " << after << " KiB, " << before << " KiB before";
    }
  }
}

// A caller that takes the body out as it comes: 5 MiB at 1 MiB/s through a ceiling of 1 MiB,
// with a time-out of 2,000 ms and a stall window of 2 s. A caller that keeps the body fails
// at the same ceiling.
TEST_F(TransportBounds, ACallerThatStreamsReadsABodyLongerThanItsTimeOutAndItsCeiling) {
  up("transport-body-limit = 1048576\ntransport-stall-time = 2\n");
  serve();
  std::atomic<long> most{0};
  std::atomic<bool> streaming{true};
  notices_.setHook([&](TransportSession *s, int code) {
    if (code != TRANS_MSG_REQ_RECV || !streaming) return;
    DataStream *data = nullptr;
    transport_get_value(s, TRANS_VALUE_DATA_STREAM, &data);
    if (!data) return;
    const long held = DataStream_getTotalSize(data);
    if (held > most) most = held;
    DataStream_removeData(data, held);
  });
  TransportRequest r = request(url("/paced?rate=1048576&seconds=5"));
  r.timeout = 2000;
  const auto start = Clock::now();
  TransportSession *s = open(r);
  ASSERT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_DONE) << libsdktest::LogCapture::all();
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(4));
  onLoop([&] {
    DataStream *data = nullptr;
    transport_get_value(s, TRANS_VALUE_DATA_STREAM, &data);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(DataStream_getDataSize(data), 5L << 20);  // every byte came, the taken ones included
  });
  EXPECT_LE(most.load(), 1L << 20);
  closeOnLoop(s);

  streaming = false;
  TransportSession *kept = get(url("/paced?rate=1048576&seconds=5"));
  EXPECT_EQ(notices_.waitEnd(kept), TRANS_MSG_REQ_ERR);
  EXPECT_TRUE(logged("passes its ceiling of 1048576 bytes"));
  closeOnLoop(kept);
}

// Sixteen bodies at one byte a second hold every slot until the rate floor (256 bytes/s over
// a window of 2 s here) ends them; then the slots are free again.
TEST_F(TransportBounds, BodiesUnderTheRateFloorEndAndGiveTheirSlotsBack) {
  up("transport-stall-time = 2\n");
  serve();
  std::vector<TransportSession *> drips;
  onLoop([&] {
    for (int i = 0; i < 16; ++i) {
      const TransportRequest r = request(url("/drip"));
      drips.push_back(transport_open_new(&r));
    }
  });
  ASSERT_TRUE(waitUntil([&] {
    const std::string log = serverLog();
    int n = 0;
    for (size_t at = log.find("GET /drip"); at != std::string::npos; at = log.find("GET /drip", at + 1)) ++n;
    return n == 16;
  }));
  // While they drip, there is no slot for another.
  TransportSession *crowded = get(url("/hello"));
  EXPECT_EQ(notices_.waitEnd(crowded), TRANS_MSG_REQ_ERR);
  closeOnLoop(crowded);
  for (TransportSession *s : drips) EXPECT_EQ(notices_.waitEnd(s), TRANS_MSG_REQ_ERR);
  EXPECT_TRUE(logged("failed, result 28"));
  for (TransportSession *s : drips) closeOnLoop(s);
  TransportSession *next = get(url("/hello"));
  ASSERT_EQ(notices_.waitEnd(next), TRANS_MSG_REQ_DONE);
  EXPECT_EQ(body(next), "hello world");
  closeOnLoop(next);
}

// Announced lengths past 32 bits, negative, not numbers or given twice: the 32-bit value
// answers -1 (not announced) or the one length, never a wrapped number, or the answer is
// refused before any body; the session ends in DONE or one ERR. The server sends 64 bytes and
// closes.
TEST_F(TransportBounds, LengthsThatDoNotFitOrDoNotParseAnswerUnknown) {
  up();
  serve();
  struct Case {
    std::string query;
    std::vector<int32_t> lengths;  // what the value may answer; none: refused before any body
    std::vector<int> ends;         // how the session may end
  };
  const std::vector<Case> cases = {
      {"value=64", {64}, {TRANS_MSG_REQ_DONE}},
      {"value=2147483647", {2147483647}, {TRANS_MSG_REQ_ERR}},
      {"value=2147483648", {-1}, {TRANS_MSG_REQ_ERR}},
      {"value=4294967360", {-1}, {TRANS_MSG_REQ_ERR}},  // 2^32 + 64 would wrap to 64
      {"value=99999999999", {-1}, {TRANS_MSG_REQ_ERR}},
      {"value=99999999999999999999999", {-1}, {TRANS_MSG_REQ_DONE, TRANS_MSG_REQ_ERR}},
      {"value=-5", {}, {TRANS_MSG_REQ_ERR}},
      {"value=abc", {}, {TRANS_MSG_REQ_ERR}},
      {"value=64&value=99999999999", {-1, 64}, {TRANS_MSG_REQ_DONE, TRANS_MSG_REQ_ERR}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    std::atomic<bool> seen{false};
    std::atomic<int32_t> length{-7};
    notices_.setHook([&](TransportSession *s, int code) {
      if (code != TRANS_MSG_REQ_RECV || seen) return;
      int32_t value = -7;
      transport_get_value(s, TRANS_VALUE_CONTENT_LENGTH, &value);
      length = value;
      seen = true;
    });
    TransportSession *s = get(url("/length?" + c.query));
    const int end = notices_.waitEnd(s);
    loop_->sync();
    notices_.setHook(nullptr);
    EXPECT_NE(std::find(c.ends.begin(), c.ends.end(), end), c.ends.end()) << end;
    EXPECT_LE(notices_.count(s, TRANS_MSG_REQ_ERR), 1);
    EXPECT_EQ(seen.load(), !c.lengths.empty());
    if (seen) { EXPECT_NE(std::find(c.lengths.begin(), c.lengths.end(), length.load()), c.lengths.end()) << length; }
    if (end == TRANS_MSG_REQ_DONE) {
      EXPECT_TRUE(seen.load());
      EXPECT_EQ(body(s), std::string(64, 'x'));
    }
    closeOnLoop(s);
  }
}

}  // namespace
