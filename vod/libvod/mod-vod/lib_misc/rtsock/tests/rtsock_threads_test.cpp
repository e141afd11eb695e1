// "RTPC" against interface calls from two other threads while data and replies flow, and the
// manager's deletion with message copies still in flight: meant for the thread and address
// sanitizer runs as much as for the plain one.
#include <atomic>

#include "rtsock_fixture.h"

namespace rtsocktest {
namespace {

class RtsockThreads : public RtsockTest {};

TEST_F(RtsockThreads, InterfaceCallsFromTwoThreadsRunBesideTheReceiveThread) {
  start();
  int udp = open(1);
  ASSERT_EQ(rtsock_set_kind(udp, RTSOCK_KIND_TS), 0);
  ASSERT_EQ(rtsock_set_data_buffer(udp, rec_.pool), 0);
  const SdkSocketAddress here = loopback4();
  ASSERT_EQ(rtsock_bind(udp, &here, 0), 0);
  const int udpPort = rtsock_get_port(udp);
  TcpPeer peer;
  const int tcp = connectedRtspItem(peer);

  std::atomic<bool> stop{false};
  std::thread flood([&] {
    UdpPeer sender;
    for (int i = 0; !stop; ++i) {
      sender.sendTo(udpPort, std::string(1316, static_cast<char>(i)));
      if (i % 20 == 0) peer.write(rtspReply(i));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::thread configurer([&] {
    while (!stop) {
      rtsock_set_recv_param(udp, 6, 1500, 0);
      rtsock_set_flow_control(udp, nullptr, 0);
      EXPECT_EQ(rtsock_get_port(udp), udpPort);
      const int extra = rtsock_open(1, 4);
      if (extra >= RTSOCK_FIRST_ID) {
        rtsock_bind(extra, &here, 0);
        rtsock_close(extra);
      }
    }
  });
  std::thread sender([&] {
    const std::string request = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    while (!stop) {
      EXPECT_EQ(rtsock_send(tcp, request.data(), static_cast<int>(request.size()), 0),
                static_cast<int>(request.size()));
      rtsock_set_owner(tcp, RTSOCK_OWNER_RTSP_CLIENT, &g_player);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  flood.join();
  configurer.join();
  sender.join();
  EXPECT_TRUE(waitFor([&] { return !blocks().empty() && !reads().empty(); }));
  const std::string requests = peer.readUntil("OPTIONS");
  EXPECT_NE(requests.find("CSeq: 1"), std::string::npos);
}

TEST_F(RtsockThreads, DeletionFreesTheCopiesOfMessagesStillInFlight) {
  start();
  TcpPeer peer;
  connectedRtspItem(peer);
  std::string replies;
  for (int i = 0; i < 30; ++i) replies += rtspReply(i, std::string(100 + i, 'c'));
  peer.write(replies);
  RtsockStats stats{};
  ASSERT_TRUE(waitWithoutPump([&] { return rtsock_get_stats(&stats) == 0 && stats.copiesInFlight == 30; }));
  for (int id : opened_) rtsock_close(id);
  opened_.clear();
  ModuleProtocols_delete(&hooks_);
  hooks_ = VodModuleHooks{};
  EXPECT_EQ(rtsock_get_stats(&stats), -1) << "no manager is left";
  // A release after the deletion finds no manager and frees nothing: the bytes stay the
  // caller's (the address run would report a second free).
  char *bytes = static_cast<char *>(std::malloc(4));
  RtsockEventPayload late{};
  late.data = bytes;
  rtsock_mgr_msg_release(&late);
  std::free(bytes);
}

}  // namespace
}  // namespace rtsocktest
