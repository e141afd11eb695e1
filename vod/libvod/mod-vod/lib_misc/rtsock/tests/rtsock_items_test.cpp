// The manager's items and the socket interface: ids and their counter, the receive thread's
// configuration, refused opens and ids, the connect clock, sends against a small and a closed
// window, the copy table beyond ten messages and blocks no owner takes.
#include "rtsock_fixture.h"
#include "rtsock_internal.h"
#include "osi_timer.h"

#include <atomic>

namespace rtsocktest {
namespace {

class RtsockItems : public RtsockTest {};

// The OS layer's releases come with the manager: the registry's deletion frees the timer
// service with its timers.
TEST_F(RtsockItems, TheRegistrysDeletionReleasesTheTimerService) {
  start();
  ASSERT_EQ(Voip_OSI_Timer_Init(), 0u);
  uint32_t id = 99;
  ASSERT_EQ(Voip_OSI_Timer_Create(RTSOCK_OWNER_RTSP_CLIENT, &id), 0u);
  ASSERT_EQ(Voip_OSI_Timer_Start(id, 1, 100, 0, 0), 0u);
  ModuleProtocols_delete(&hooks_);
  hooks_ = {};
  OsiTimerInfo info{};
  EXPECT_EQ(Voip_OSI_Timer_GetInfo(id, &info), -1);
  EXPECT_FALSE(Voip_OSI_Timer_IsRunning(id));
}

TEST_F(RtsockItems, IdsStartAt110RefuseBelow100AndTheCounterRestartsAfter65001) {
  start();
  const int first = open(1);
  EXPECT_EQ(first, 110);
  for (int bad : {0, 5, 99}) {
    EXPECT_EQ(rtsock_set_kind(bad, 1), -1);
    EXPECT_EQ(rtsock_close(bad), -1);
    EXPECT_EQ(rtsock_send(bad, "x", 1, 0), -1);
    EXPECT_EQ(rtsock_get_sock_id(bad), -1);
  }
  closeItem(first);
  // A closed id: every call fails but the owner's, which logs and answers 0.
  EXPECT_EQ(rtsock_set_kind(first, 1), -1);
  EXPECT_EQ(rtsock_get_port(first), -1);
  EXPECT_EQ(rtsock_set_owner(first, 31, nullptr), 0);
  rtsock::RtsockMgr *mgr = rtsock::manager();
  ASSERT_NE(mgr, nullptr);
  {
    rtsock::ItemLock hold(mgr);
    // One allocation was made; 65,000 more bring the counter to 65,001, after which it restarts.
    for (int i = 1; i <= 65000; ++i) {
      rtsock::RtsockItem *item = rtsock::rtsock_mgr_open_item(mgr, -1);
      ASSERT_NE(item, nullptr);
      ASSERT_EQ(item->id, i + 110);
      rtsock::rtsock_mgr_close_item(mgr, item);
    }
    EXPECT_EQ(mgr->id_counter, 65001u);
  }
  EXPECT_EQ(open(1), 110) << "the counter started again at 0";
}

TEST_F(RtsockItems, TheSleepSettingStartsTheThreadOrNone) {
  struct Case {
    const char *config;
    bool thread;
    int sleep;
  };
  for (const Case &c : {Case{"vod-recv-sleep-time = -1\n", false, -1}, Case{"vod-recv-sleep-time = 0\n", true, 10},
                        Case{"vod-recv-sleep-time = 2\n", true, 2}}) {
    SCOPED_TRACE(c.config);
    start(c.config);
    pump();  // a second tick reads nothing again
    rtsock::RtsockMgr *mgr = rtsock::manager();
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->thread != nullptr, c.thread);
    EXPECT_EQ(mgr->sleep_ms.load(), c.sleep);
    const int id = open(1);
    ASSERT_GE(id, 110);
    ASSERT_EQ(rtsock_set_kind(id, RTSOCK_KIND_TS), 0);
    ASSERT_EQ(rtsock_set_data_buffer(id, rec_.pool), 0);
    const SdkSocketAddress any = loopback4();
    ASSERT_EQ(rtsock_bind(id, &any, 0), 0);
    UdpPeer sender;
    sender.sendTo(rtsock_get_port(id), "datagram");
    if (c.thread) {
      EXPECT_TRUE(waitFor([&] { return blocks().size() == 1; }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_TRUE(blocks().empty()) << "no thread receives";
    }
    TearDown();
    SetUp();
  }
}

TEST_F(RtsockItems, OpenRefusesABadTransportAndGivesIpv6Items) {
  start();
  EXPECT_EQ(rtsock_open(2, 4), -1);
  const int v6 = open(0, 6);
  ASSERT_GE(v6, 110);
  rtsock::RtsockMgr *mgr = rtsock::manager();
  {
    rtsock::ItemLock hold(mgr);
    rtsock::RtsockItem *item = rtsock::rtsock_mgr_open_item(mgr, v6);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->family, 6);
    EXPECT_EQ(item->transport, 0);
    EXPECT_GT(item->sockId, 0);
  }
  EXPECT_EQ(rtsock_get_port(v6), -1) << "no local name for IPv6 items";
  const SdkSocketAddress v4group = loopback4(0xF0000001);
  EXPECT_EQ(rtsock_join_multicast(v6, &v4group), -1);
}

TEST_F(RtsockItems, AConnectThatNeverCompletesFailsAfterTenSecondsAndTheItemIsSkipped) {
  start();
  // A listener whose queue is full: further connects are never answered.
  TcpPeer listener(0);
  const std::vector<int> fillers = libmisctest::fillListenerQueue(listener.port);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int id = open(0);
  ASSERT_EQ(rtsock_set_owner(id, RTSOCK_OWNER_RTSP_CLIENT, &g_player), 0);
  const SdkSocketAddress to = loopback4();
  ASSERT_EQ(rtsock_connect(id, &to, listener.port), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(countEvents(SOCKET_EVENT_TYPE_CONNECT), 0u) << "the listener never took it";
  sdk_testClock_advance(10001);
  ASSERT_TRUE(waitFor([&] { return countEvents(SOCKET_EVENT_TYPE_FAILED) == 1; }));
  EXPECT_EQ(rtsock_send(id, "x", 1, 0), -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(messages().size(), 1u) << "a failed item is not polled again";
  for (int fd : fillers) close(fd);
}

TEST_F(RtsockItems, SendsTakePartialWritesToTheFullLengthAndGiveUpAfterASecond) {
  start();
  TcpPeer peer(4, 8192);
  const int id = connectedRtspItem(peer);
  std::string bytes(60000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  std::string got;
  std::atomic<size_t> received{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    // The small window opens again as the reader takes bytes: the send goes in parts.
    while (got.size() < bytes.size() && !stop) {
      pollfd p{peer.conn, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      char buf[20000];
      const ssize_t n = ::recv(peer.conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      received = got.size();
    }
  });
  sdktest::Capture::clear();
  EXPECT_EQ(rtsock_send(id, bytes.data(), static_cast<int>(bytes.size()), 0), 60000);
  ASSERT_TRUE(waitWithoutPump([&] { return received.load() >= bytes.size(); }));
  stop = true;
  reader.join();
  EXPECT_EQ(got, bytes);
  // Nobody reads any more: once the window is shut a send gives 0 after about a second.
  int last = 1;
  for (int i = 0; i < 200 && last > 0; ++i) last = rtsock_send(id, bytes.data(), 60000, 0) == 60000 ? 1 : 0;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(rtsock_send(id, bytes.data(), 60000, 0), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
}

TEST_F(RtsockItems, CopiesBeyondTenAreFreedAndBlocksNoOwnerTakesGoBack) {
  start();
  TcpPeer peer;
  const int id = connectedRtspItem(peer);
  std::string replies;
  for (int i = 0; i < 25; ++i) replies += rtspReply(i + 1);
  peer.write(replies);
  RtsockStats stats{};
  // The messages wait in module 31's queue until the test pumps: their copies are in flight.
  ASSERT_TRUE(waitWithoutPump([&] { return rtsock_get_stats(&stats) == 0 && stats.copiesInFlight == 25; }));
  ASSERT_TRUE(waitFor([&] { return reads().size() == 25; }));
  ASSERT_EQ(rtsock_get_stats(&stats), 0);
  EXPECT_EQ(stats.copiesInFlight, 0u);
  for (int owner : {35, 39, 12}) {
    SCOPED_TRACE(owner);
    TcpPeer data;
    const int item = open(0);
    ASSERT_EQ(rtsock_set_owner(item, owner, &g_player), 0);
    ASSERT_EQ(rtsock_set_data_buffer(item, rec_.pool), 0);
    const SdkSocketAddress to = loopback4();
    ASSERT_EQ(rtsock_connect(item, &to, data.port), 0);
    ASSERT_TRUE(data.accept());
    data.write(std::string(5000, 'd'));
    RtsockStats before{};
    rtsock_get_stats(&before);
    ASSERT_TRUE(waitFor([&] {
      RtsockStats now{};
      rtsock_get_stats(&now);
      return now.blocksDelivered >= before.blocksDelivered + 4;
    }));
    EXPECT_TRUE(waitFor([&] { return usedBlocks() == 0; }));
    closeItem(item);
  }
  closeItem(id);
}

}  // namespace
}  // namespace rtsocktest
