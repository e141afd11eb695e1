// The interleaved receiver on a real loopback connection: RTSP replies cut into messages in
// order, binary frames handed whole to the transport-stream player, resynchronisation after
// garbage, and replies longer than the 2,048-byte buffer.
#include "rtsock_fixture.h"
#include "sdk_test_clock.h"

namespace rtsocktest {
namespace {

class RtsockInterleave : public RtsockTest {};

TEST_F(RtsockInterleave, TwoRepliesInOneWriteArePostedInOrderAndTheSecondHasNoBody) {
  start();
  TcpPeer peer;
  const int id = connectedRtspItem(peer);
  const std::string first = rtspReply(1, "v=0\r\ns=one\r\n");
  const std::string second = rtspReply(2);
  // A frame start behind them waits at frame start until more bytes come.
  peer.write(first + second + std::string("$\0", 2));
  ASSERT_TRUE(waitFor([&] { return reads().size() >= 2; }));
  const auto got = reads();
  EXPECT_EQ(got[0].text, first);
  EXPECT_EQ(got[1].text, second);
  EXPECT_EQ(got[0].id, id);
  EXPECT_EQ(got[0].app, &g_player);
  ASSERT_EQ(rtsock_set_data_buffer(id, rec_.pool), 0);
  ASSERT_EQ(rtsock_set_kind(id, RTSOCK_KIND_TS), 0);
  const std::string payload(20, 'p');
  peer.write(std::string("\x00\x14", 2) + payload);  // the rest of the frame's header
  ASSERT_TRUE(waitFor([&] { return blocks().size() == 1; }));
  EXPECT_EQ(blocks()[0], frame(0, payload));
}

TEST_F(RtsockInterleave, FramesAreHandedWholeWithTheirHeaderAndTheSpareByteStartsTheNext) {
  start();
  TcpPeer peer;
  const int id = connectedRtspItem(peer);
  ASSERT_EQ(rtsock_set_data_buffer(id, rec_.pool), 0);
  ASSERT_EQ(rtsock_set_kind(id, RTSOCK_KIND_TS), 0);
  // 3,000 bytes with the header: twice the pool's block size; then RTCP, then a reply.
  std::string big(2996, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::string rtcp(60, 'r');
  const std::string reply = rtspReply(9);
  peer.write(frame(0, big));
  peer.write(frame(1, rtcp) + reply);
  ASSERT_TRUE(waitFor([&] { return blocks().size() == 2 && !reads().empty(); }));
  EXPECT_EQ(blocks()[0], frame(0, big));
  EXPECT_EQ(blocks()[1], frame(1, rtcp));
  EXPECT_EQ(reads()[0].text, reply);
  EXPECT_TRUE(waitFor([&] { return usedBlocks() == 0; })) << "every block went back to the pool";
}

TEST_F(RtsockInterleave, GarbageBeforeAReplyIsDroppedAtTheReplysStart) {
  start();
  TcpPeer peer;
  connectedRtspItem(peer);
  const std::string reply = rtspReply(3, std::string(400, 'b'));
  peer.write(std::string(2000, 'x') + reply);
  ASSERT_TRUE(waitFor([&] { return !reads().empty(); }));
  EXPECT_EQ(reads()[0].text, reply);
  EXPECT_TRUE(pageEvents().empty());
}

TEST_F(RtsockInterleave, AFullBufferWithNothingUsableIsDroppedAndReportedThenTheNextReplyIsRead) {
  start();
  TcpPeer peer;
  connectedRtspItem(peer);
  peer.write(std::string(2048, 'x'));
  ASSERT_TRUE(waitFor([&] { return !pageEvents().empty(); }));
  EXPECT_EQ(pageEvents()[0], (std::pair<uint32_t, uint32_t>{5251, 1}));
  const std::string reply = rtspReply(4);
  peer.write(reply);
  ASSERT_TRUE(waitFor([&] { return !reads().empty(); }));
  EXPECT_EQ(reads()[0].text, reply);
}

// Junk is bounded: the page hears of an unusable stream once a second at most, and a
// connection that sends more than 64 KiB starting no message or frame is given up (its owner
// told once, nothing more read), while less junk before a reply costs nothing but the junk.
TEST_F(RtsockInterleave, JunkIsReportedOnceAndTooMuchOfItEndsTheConnection) {
  std::string lines;
  while (lines.size() < 100 * 1024) lines += "X-Junk: " + std::to_string(lines.size()) + "\r\n";
  struct Row {
    const char *name;
    std::string junk;
    bool givenUp;
  };
  const Row rows[] = {
      {"60 KiB of junk", std::string(60 * 1024, 'x'), false},
      // A reply's first lines, then header lines that never end: the over-long reply is
      // dropped, then its endless rest is junk.
      {"a reply that never ends", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n" + lines + lines, true},
  };
  start();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard<std::mutex> hold(rec_.m);
      rec_.messages.clear();
      rec_.pageEvents.clear();
    }
    TcpPeer peer;
    const int id = connectedRtspItem(peer);
    peer.write(row.junk);
    const std::string reply = rtspReply(8);
    peer.write(reply);
    if (row.givenUp) {
      ASSERT_TRUE(waitFor([&] { return countEvents(SOCKET_EVENT_TYPE_ERROR) == 1; }));
      for (int i = 0; i < 40; ++i) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(reads().empty());
      EXPECT_EQ(countEvents(SOCKET_EVENT_TYPE_ERROR), 1u);
    } else {
      ASSERT_TRUE(waitFor([&] { return !reads().empty(); }));
      EXPECT_EQ(reads()[0].text, reply);
      EXPECT_EQ(countEvents(SOCKET_EVENT_TYPE_ERROR), 0u);
    }
    EXPECT_LE(pageEvents().size(), 1u) << "one notice a second at most";
    closeItem(id);
    sdk_testClock_advance(2000);
  }
  sdk_testClock_reset();
}

TEST_F(RtsockInterleave, RepliesLongerThanTheBufferArriveWholeUpToTheMessageLimit) {
  start();
  TcpPeer peer;
  connectedRtspItem(peer);
  std::string sdp;
  while (sdp.size() < 3072) sdp += "a=fmtp:33 line " + std::to_string(sdp.size()) + "\r\n";
  const std::string large = rtspReply(5, sdp);
  // One past the 64 KiB limit: dropped, and the connection goes on with the next reply.
  const std::string huge = rtspReply(6, std::string(65536, 'h'));
  const std::string after = rtspReply(7);
  peer.write(large);
  ASSERT_TRUE(waitFor([&] { return reads().size() == 1; }));
  EXPECT_EQ(reads()[0].text, large);
  peer.write(huge);
  peer.write(after);
  ASSERT_TRUE(waitFor([&] { return reads().size() == 2; })) << reads().size() << " " << reads().back().text.substr(0, 200);
  EXPECT_EQ(reads()[1].text, after);
  RtsockStats stats{};
  ASSERT_EQ(rtsock_get_stats(&stats), 0);
  EXPECT_GE(stats.messagesDropped, 1u);
}

TEST_F(RtsockInterleave, FrameStartsInsideTextAndHighChannelsAreResynchronised) {
  start();
  TcpPeer peer;
  const int id = connectedRtspItem(peer);
  ASSERT_EQ(rtsock_set_data_buffer(id, rec_.pool), 0);
  ASSERT_EQ(rtsock_set_kind(id, RTSOCK_KIND_TS), 0);
  // A frame of channel 7 is no frame: its bytes are text until the resync finds the frame
  // of channel 0 behind them.
  const std::string good(100, 'g');
  peer.write(frame(7, std::string(2100, 'z')) + frame(0, good));
  ASSERT_TRUE(waitFor([&] { return !blocks().empty(); }));
  EXPECT_EQ(blocks()[0], frame(0, good));
}

}  // namespace
}  // namespace rtsocktest
