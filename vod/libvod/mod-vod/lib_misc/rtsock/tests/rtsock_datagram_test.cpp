// The datagram receivers and the HTTP receiver on real loopback sockets: the loss tests, the
// peer check of a signalling item, STUN replies, whole-message datagrams, cut datagrams, and
// the HTTP kind's packet-aligned blocks with the flush of a short tail.
#include "rtsock_fixture.h"

namespace rtsocktest {
namespace {

// Every test here ends with a datagram or reply that must get through. One socket's loopback
// datagrams are taken in the order sent, so its arrival shows that the earlier ones were already
// handled.
class RtsockDatagram : public RtsockTest {
 protected:
  // A bound UDP item on 127.0.0.1 of the kind, owned by module 31 with the pool; its port.
  int boundItem(int kind, int &id) {
    // Transport 1 is the datagram kind and 0, used by the HTTP tests, is TCP. The checks below are
    // EXPECTs because ASSERT cannot be used in a function that returns a value.
    id = open(1);
    EXPECT_GE(id, RTSOCK_FIRST_ID);
    EXPECT_EQ(rtsock_set_owner(id, RTSOCK_OWNER_RTSP_CLIENT, &g_player), 0);
    EXPECT_EQ(rtsock_set_kind(id, kind), 0);
    EXPECT_EQ(rtsock_set_data_buffer(id, rec_.pool), 0);
    const SdkSocketAddress any = loopback4();
    // Port 0 lets the system pick a free port, which is why it has to be read back before a peer
    // can send to it.
    EXPECT_EQ(rtsock_bind(id, &any, 0), 0);
    const int port = rtsock_get_port(id);
    EXPECT_GT(port, 0);
    return port;
  }
  // A 200-byte RTP datagram: 0x80 is version 2 without extras, 33 the MPEG-TS payload type, and
  // the sequence number follows high byte first, so 300 gives 0x01 0x2C.
  static std::string rtp(uint16_t seq) {
    std::string d(200, 'm');
    d[0] = static_cast<char>(0x80);
    d[1] = 33;
    d[2] = static_cast<char>(seq >> 8);
    d[3] = static_cast<char>(seq & 0xFF);
    return d;
  }
  std::vector<int> deliveredSequences() {
    std::vector<int> seqs;
    // The casts to uint8_t stop sign extension: with a signed char, the low byte 0xC8 of sequence
    // 200 would otherwise read as -56.
    for (const auto &b : blocks())
      seqs.push_back(static_cast<uint8_t>(b[2]) << 8 | static_cast<uint8_t>(b[3]));
    return seqs;
  }
};

TEST_F(RtsockDatagram, TheLossTestsDropEveryTenthOrFiveOfEveryHundredBySequence) {
  struct Case {
    const char *config;
    std::vector<int> dropped;  // sequence numbers (from 0) that never arrive
  };
  const std::vector<Case> cases = {
      {"lost-packet-rate = 10\n", {9, 19, 29, 39, 49, 59, 69, 79, 89, 99, 109, 119, 129, 139, 149, 159, 169, 179, 189,
                                   199, 209, 219, 229, 239, 249}},
      {"bitrate = 5\n", {99, 100, 101, 102, 103, 199, 200, 201, 202, 203}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.config);
    start(c.config);
    int id = 0;
    const int port = boundItem(RTSOCK_KIND_TS, id);
    UdpPeer sender;
    for (int seq = 0; seq < 250; ++seq) {
      sender.sendTo(port, rtp(static_cast<uint16_t>(seq)));
      // UDP has no flow control, so a short pause after every 25 datagrams keeps the receive
      // buffer from overflowing. A datagram lost there would look like one dropped by the rule.
      if (seq % 25 == 24) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // 225 blocks for the first case and 240 for the second. The count only ends the wait;
    // comparing the whole list shows which ones were dropped.
    const size_t expected = 250 - c.dropped.size();
    ASSERT_TRUE(waitFor([&] { return blocks().size() >= expected; })) << blocks().size();
    std::vector<int> want;
    for (int seq = 0; seq < 250; ++seq)
      if (std::find(c.dropped.begin(), c.dropped.end(), seq) == c.dropped.end()) want.push_back(seq);
    EXPECT_EQ(deliveredSequences(), want);
    EXPECT_TRUE(waitFor([&] { return usedBlocks() == 0; }));
    // Each case needs a freshly configured manager, so the fixture is rebuilt by hand. The last
    // SetUp is matched by the TearDown that gtest runs after the test.
    TearDown();
    SetUp();
  }
}

// The same rules on ffmpeg's RTP stream: counted from its first sequence number, the tenth
// datagram of every ten, or the hundredth to the hundred-and-fourth of every hundred, never
// arrive.
TEST_F(RtsockDatagram, TheLossTestsOnFfmpegsRtpStream) {
  struct Case {
    const char *config;
    std::function<bool(int)> dropped;  // by the datagram's index from 0
  };
  const std::vector<Case> cases = {
      {"lost-packet-rate = 10\n", [](int i) { return i % 10 == 9; }},
      {"bitrate = 5\n", [](int i) { return i >= 99 && (i + 1) % 100 < 5; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.config);
    start(c.config);
    int id = 0;
    const int port = boundItem(RTSOCK_KIND_TS, id);
    // The call returns only when ffmpeg exits, and -re paces the two seconds of video in real time
    // instead of sending it as one burst.
    const std::string send = std::string(RTSOCK_FFMPEG) +
                             " -loglevel error -re -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v mpeg2video -threads 1 "
                             "-b:v 2M -minrate 2M -maxrate 2M -bufsize 1M -f rtp_mpegts 'rtp://127.0.0.1:" +
                             std::to_string(port) + "'";
    ASSERT_EQ(std::system(send.c_str()), 0);
    ASSERT_TRUE(waitFor([&] { return usedBlocks() == 0 && blocks().size() > 150; }));
    const auto seqs = deliveredSequences();
    std::vector<int> indexes;
    // The mask keeps the index right when the 16-bit sequence number wraps: with a first number of
    // 65530, sequence 3 becomes index 9. It relies on the first datagram arriving, and neither
    // rule drops index 0.
    for (int seq : seqs) indexes.push_back((seq - seqs[0]) & 0xFFFF);
    std::vector<int> want;
    // The number of datagrams ffmpeg sent is not known, so the expected list stops at the last one
    // that arrived; drops after it cannot be seen.
    for (int i = 0; i <= indexes.back(); ++i)
      if (!c.dropped(i)) want.push_back(i);
    EXPECT_EQ(indexes, want);
    TearDown();
    SetUp();
  }
}

TEST_F(RtsockDatagram, ASignallingItemWithAPeerTakesRepliesFromThatPeerAlone) {
  start();
  int id = 0;
  const int port = boundItem(RTSOCK_KIND_RTSP, id);
  UdpPeer server, stranger;
  const SdkSocketAddress peer = loopback4();
  ASSERT_EQ(rtsock_set_peer(id, &peer, server.port), 0);
  // The stranger sends first, so once the server's reply has been read, the stranger's was already
  // passed over and the count of one is conclusive.
  stranger.sendTo(port, rtspReply(1));
  const std::string reply = rtspReply(2, "v=0\r\n");
  server.sendTo(port, reply);
  ASSERT_TRUE(waitFor([&] { return !reads().empty(); }));
  ASSERT_EQ(reads().size(), 1u);
  EXPECT_EQ(reads()[0].text, reply);
}

TEST_F(RtsockDatagram, EachDatagramIsOneWholeMessageOrNone) {
  start();
  int id = 0;
  const int port = boundItem(RTSOCK_KIND_RTSP, id);
  UdpPeer server;
  const std::vector<std::string> sent = {
      rtspReply(1, "abcde", "Content-length"),
      rtspReply(2, "abcde", "CONTENT-LENGTH"),
      "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 50\r\n\r\nshort",  // its body never comes
      "RTSP/1.0 200 OK\r\nCSeq: 4\r\n",                                 // no end of header
      rtspReply(5),
  };
  for (const auto &d : sent) server.sendTo(port, d);
  ASSERT_TRUE(waitFor([&] { return reads().size() >= 3; }));
  const auto got = reads();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text, sent[0]);
  EXPECT_EQ(got[1].text, sent[1]);
  // The third message is exactly the fifth datagram: the 45 bytes missing from the short body were
  // not taken from the datagrams behind it.
  EXPECT_EQ(got[2].text, sent[4]);
}

TEST_F(RtsockDatagram, StunRepliesArePostedAsTextOnlyWhenTheyAreOk) {
  start("vod-use-ut-stun = yes\n");
  int id = 0;
  const int port = boundItem(RTSOCK_KIND_TS, id);
  UdpPeer server;
  // The lower-case protocol name checks that the reply is recognised whatever its case, and that
  // the text is posted unchanged.
  const std::string ok = "rtsp/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  server.sendTo(port, "RTSP/1.0 454 Session Not Found\r\n\r\n");
  server.sendTo(port, ok);
  // Media shares the port with the replies, so an RTP datagram must still become a block and not
  // text.
  server.sendTo(port, rtp(1));
  ASSERT_TRUE(waitFor([&] { return !reads().empty() && blocks().size() == 1; }));
  ASSERT_EQ(reads().size(), 1u);
  EXPECT_EQ(reads()[0].text, ok);
  // The refused reply is not posted to the owner; its trace is this log line.
  EXPECT_EQ(sdktest::Capture::all().find("UT STUN data:RTSP/1.0 454") != std::string::npos, true);
  EXPECT_TRUE(waitFor([&] { return usedBlocks() == 0; }));
}

TEST_F(RtsockDatagram, ADatagramLongerThanTheBlockIsCutAndCounted) {
  start();
  int id = 0;
  const int port = boundItem(RTSOCK_KIND_TS, id);
  UdpPeer sender;
  sender.sendTo(port, std::string(3000, 'L'));
  ASSERT_TRUE(waitFor([&] { return blocks().size() == 1; }));
  // 1,499 bytes are kept, one less than the pool's 1,500-byte block, and the rest of the datagram
  // is lost.
  EXPECT_EQ(blocks()[0], std::string(1499, 'L'));
  RtsockStats stats{};
  ASSERT_EQ(rtsock_get_stats(&stats), 0);
  EXPECT_EQ(stats.datagramsCut, 1u);
}

TEST_F(RtsockDatagram, WithoutAPlayerTheRegistryReturnsTheBlocksToThePool) {
  start({}, false);
  int id = 0;
  const int port = boundItem(RTSOCK_KIND_TS, id);
  UdpPeer sender;
  for (int i = 0; i < 50; ++i) sender.sendTo(port, rtp(static_cast<uint16_t>(i)));
  // With no player callbacks nothing is recorded in blocks(), so progress is read from the
  // manager's own counter.
  ASSERT_TRUE(waitFor([&] {
    RtsockStats stats{};
    return rtsock_get_stats(&stats) == 0 && stats.blocksDelivered == 50;
  }));
  EXPECT_EQ(usedBlocks(), 0u);
}

TEST_F(RtsockDatagram, RecvfromGivesTheSendersAddressAndPort) {
  start("vod-recv-sleep-time = -1\n");
  const int id = open(1);
  const SdkSocketAddress any = loopback4();
  ASSERT_EQ(rtsock_bind(id, &any, 0), 0);
  UdpPeer sender;
  char buf[64] = {};
  SdkSocketAddress from{};
  // -7 can never be a port, so finding it unchanged shows that a call with nothing to read did not
  // write its outputs.
  int fromPort = -7;
  EXPECT_LE(rtsock_recvfrom(id, buf, sizeof buf, 0, &from, &fromPort), 0) << "nothing waits yet";
  EXPECT_EQ(fromPort, -7) << "outputs untouched";
  sender.sendTo(rtsock_get_port(id), "hello");
  int n = 0;
  // The assignment inside the condition keeps the byte count of the successful call, since a
  // second call would find the datagram already taken.
  ASSERT_TRUE(waitFor([&] { return (n = rtsock_recvfrom(id, buf, sizeof buf, 0, &from, &fromPort)) > 0; }));
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "hello");
  EXPECT_EQ(SdkSocketAddress_getIPv4(&from), 0x7F000001u);
  EXPECT_EQ(fromPort, sender.port);
}

class RtsockHttp : public RtsockTest {};

TEST_F(RtsockHttp, WholePacketsOfAtLeastSevenGoOnAndAShortTailIsFlushedAfter300Ms) {
  start();
  // start() registers the recorder for the RTSP client's module only; this item belongs to the
  // player's module, so its messages need their own registration.
  Voip_OSI_Ipc_Register(RTSOCK_OWNER_TS_PLAYER, recordMessage);
  // Static, because a failed ASSERT leaves the test at once and TearDown closes the item
  // afterwards, when a local queue would be gone.
  static DataBufferQueue queue;
  ASSERT_NE(data_buffer_queue_new(&queue, rec_.pool, 100), nullptr);
  TcpPeer peer;
  const int id = open(0);
  ASSERT_EQ(rtsock_set_owner(id, RTSOCK_OWNER_TS_PLAYER, &g_player), 0);
  ASSERT_EQ(rtsock_set_kind(id, RTSOCK_KIND_HTTP), 0);
  ASSERT_EQ(rtsock_set_data_buffer(id, rec_.pool), 0);
  ASSERT_EQ(rtsock_set_flow_control(id, &queue, 0), 0);
  ASSERT_EQ(rtsock_set_recv_param(id, 6, 0, 1), 0);
  const SdkSocketAddress to = loopback4();
  ASSERT_EQ(rtsock_connect(id, &to, peer.port), 0);
  ASSERT_TRUE(peer.accept());
  std::string ts;
  // Each packet is the sync byte 0x47 and 187 bytes of its own index, so a lost, shifted or
  // reordered packet shows in the comparison. The nine make 1,692 bytes, expected as a single
  // block.
  for (int i = 0; i < 9; ++i) ts += std::string(1, 0x47) + std::string(187, static_cast<char>(i));
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n\r\n";
  // Two bytes in front of the first packet go; 9 packets and 100 bytes of a tenth follow.
  peer.write(header + "zz" + ts + std::string(1, 0x47) + std::string(99, 'q'));
  ASSERT_TRUE(waitFor([&] { return !blocks().empty() && !reads().empty(); }));
  EXPECT_EQ(reads()[0].text, header);
  EXPECT_EQ(blocks()[0], ts);
  // Moving the test clock past 300 ms triggers the flush without a real wait. The 100-byte tail is
  // shorter than a 188-byte packet, so it would not go on by itself.
  sdk_testClock_advance(301);
  ASSERT_TRUE(waitFor([&] { return blocks().size() == 2; }));
  EXPECT_EQ(blocks()[1], std::string(1, 0x47) + std::string(99, 'q'));
  // The item was given the queue for flow control, so it is closed before the queue is deleted.
  closeItem(id);
  data_buffer_queue_delete(&queue);
  EXPECT_EQ(usedBlocks(), 0u);
}

TEST_F(RtsockHttp, AHeaderThatNeverEndsEndsTheItem) {
  start();
  static DataBufferQueue queue;
  ASSERT_NE(data_buffer_queue_new(&queue, rec_.pool, 100), nullptr);
  TcpPeer peer;
  const int id = open(0);
  ASSERT_EQ(rtsock_set_owner(id, RTSOCK_OWNER_RTSP_CLIENT, &g_player), 0);
  ASSERT_EQ(rtsock_set_kind(id, RTSOCK_KIND_HTTP), 0);
  ASSERT_EQ(rtsock_set_data_buffer(id, rec_.pool), 0);
  ASSERT_EQ(rtsock_set_flow_control(id, &queue, 0), 0);
  const SdkSocketAddress to = loopback4();
  ASSERT_EQ(rtsock_connect(id, &to, peer.port), 0);
  ASSERT_TRUE(peer.accept());
  // No blank line ever follows the status line, so these 20,017 bytes are all header and the item
  // must give up instead of collecting more.
  peer.write("HTTP/1.1 200 OK\r\n" + std::string(20000, 'h'));
  ASSERT_TRUE(waitFor([&] { return countEvents(SOCKET_EVENT_TYPE_ERROR) == 1; }));
  EXPECT_EQ(rtsock_send(id, "x", 1, 0), -1) << "a failed item refuses sends";
  data_buffer_queue_delete(&queue);
}

}  // namespace
}  // namespace rtsocktest
