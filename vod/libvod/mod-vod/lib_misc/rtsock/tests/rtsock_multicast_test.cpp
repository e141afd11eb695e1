// Multicast joins in a private network namespace whose only interface is lo (nothing leaves
// the machine): an item bound to the port and joined to a group receives ffmpeg's datagrams
// sent to it, a second join drops the first group, a leave stops delivery, groups outside
// 224-239 fail at once; the socket layer's bind joins a multicast address and binds any
// other plainly. The test runs itself again under `unshare -rn`, and is skipped where
// namespaces are refused.
#include <cstdlib>

#include "../../tests/private_net.h"
#include "osi_socket.h"
#include "rtsock_fixture.h"

namespace rtsocktest {
namespace {

void sendToGroup(uint32_t group, int port, const std::string &bytes) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(group);
  a.sin_port = htons(static_cast<uint16_t>(port));
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
  close(fd);
}

class RtsockMulticast : public RtsockTest {
 protected:
  // Waits a little and answers whether any block with the text arrived.
  bool arrives(const std::string &text, int ms = 300) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      for (const auto &b : blocks())
        if (b == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(RtsockMulticast, JoinsLeavesAndRefusedGroups) {
  bool skipped = false;
  if (libmisctest::ranInNamespace("RtsockMulticast.JoinsLeavesAndRefusedGroups", "RTSOCK_TEST_NETNS", skipped,
                                  "ip addr add 240.0.0.1/32 dev lo && ")) {
    if (skipped) GTEST_SKIP() << "network namespaces are refused here";
    return;
  }
  rec_.boxAddress = 0x7F000001;  // the join's interface: lo
  const auto ts = dir_ / "stream.ts";
  const std::string make = std::string(RTSOCK_FFMPEG) +
                           " -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v mpeg2video -threads 1 "
                           "-b:v 300k -f mpegts '" + ts.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  start();
  const int id = open(1);
  ASSERT_EQ(rtsock_set_owner(id, RTSOCK_OWNER_TS_PLAYER, &g_player), 0);
  ASSERT_EQ(rtsock_set_kind(id, RTSOCK_KIND_TS), 0);
  ASSERT_EQ(rtsock_set_data_buffer(id, rec_.pool), 0);
  const SdkSocketAddress any = loopback4(0);
  ASSERT_EQ(rtsock_bind(id, &any, 5000), 0);
  const SdkSocketAddress first = loopback4(0xEF010101), second = loopback4(0xEF010102);
  ASSERT_EQ(rtsock_join_multicast(id, &first), 0);
  const std::string send = std::string(RTSOCK_FFMPEG) + " -loglevel error -re -i '" + ts.string() +
                           "' -c copy -f mpegts 'udp://239.1.1.1:5000?pkt_size=1316'";
  ASSERT_EQ(std::system(send.c_str()), 0);
  ASSERT_TRUE(waitFor([&] { return blocks().size() > 20; }));
  for (const auto &b : blocks()) {
    EXPECT_EQ(b.size() % 188, 0u);
    EXPECT_EQ(static_cast<uint8_t>(b[0]), 0x47);
  }

  ASSERT_EQ(rtsock_join_multicast(id, &second), 0);
  sendToGroup(0xEF010101, 5000, "to the first group");
  sendToGroup(0xEF010102, 5000, "to the second group");
  EXPECT_TRUE(arrives("to the second group", 5000));
  EXPECT_FALSE(arrives("to the first group")) << "the first group was dropped";

  ASSERT_EQ(rtsock_leave_multicast(id, nullptr), 0);
  sendToGroup(0xEF010102, 5000, "after the leave");
  EXPECT_FALSE(arrives("after the leave", 500));
  for (uint32_t refused : {0xF0000001u, 0x0A000001u}) {
    const SdkSocketAddress group = loopback4(refused);
    EXPECT_EQ(rtsock_join_multicast(id, &group), -1);
  }

  // The socket layer: a multicast address is joined, 240.0.0.1 is bound as a unicast address.
  const int joined = Voip_OSI_socket(1);
  ASSERT_EQ(Voip_OSI_bind(joined, 0xEFFFFFFF, 5002), 0);
  sendToGroup(0xEFFFFFFF, 5002, "group");
  char buf[32] = {};
  int n = 0;
  ASSERT_TRUE(waitFor([&] { return (n = Voip_OSI_recvfrom(joined, buf, sizeof buf, 0, nullptr, nullptr)) > 0; }));
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "group");
  const int plain = Voip_OSI_socket(1);
  sdktest::Capture::clear();
  EXPECT_EQ(Voip_OSI_bind(plain, 0xF0000001, 5003), 0);
  EXPECT_EQ(sdktest::Capture::all().find("join multicast"), std::string::npos);
  Voip_OSI_close(joined);
  Voip_OSI_close(plain);
}

}  // namespace
}  // namespace rtsocktest
