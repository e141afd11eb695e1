// What a server can make a transport session hold: a body kept in memory ends at its ceiling
// and gives its memory back, a caller that streams keeps only what it has not taken, and a body
// slower than the rate floor ends and frees its slot; a transfer at a normal pace is not cut
// by the request's time-out.
#include "transport_test_env.h"

#include <atomic>
#include <fstream>

using namespace transporttest;

namespace {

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
    EXPECT_LE(held.load(), 64L << 20);
    EXPECT_GT(held.load(), 32L << 20) << "the body grew towards the ceiling";
    // The memory goes with the failure, before the close.
    EXPECT_EQ(body(s), "");
    closeAndFree(s);
    long after = 0;
    EXPECT_TRUE(waitUntil([&] { return (after = residentKiB()) <= before + before / 10; }, std::chrono::seconds(20)))
        << "resident " << after << " KiB, " << before << " KiB before";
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

}  // namespace
