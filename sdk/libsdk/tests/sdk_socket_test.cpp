// The SDK socket table over the OS layer's sockets, on 127.0.0.1 only.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libsdk_test_env.h"
#include "sdk_socket.h"

namespace {

using libsdktest::LogCapture;

constexpr uint32_t kLoopback = 0x7F000001;

SdkSocketAddress loopback(uint8_t version = 4) {
  SdkSocketAddress a;
  SdkSocketAddress_setIPv4(&a, kLoopback);
  a.version = version;
  return a;
}

uint16_t localPort(int id) {
  McSocketAddress local;
  McSocketAddress_setIPv4(&local, 0, 0);
  EXPECT_EQ(network_socket_get_local_address(id, &local), 0);
  return local.port;
}

// Every test leaves the table empty.
class SdkSocketTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int id = 1; id <= SDK_SOCKET_MAX; ++id) network_socket_close(id);
  }

  // A listening TCP socket on 127.0.0.1, a connected client and the accepted peer.
  void connectPair(int &listener, int &client, int &server) {
    listener = network_socket_open(2, 1, 0);
    ASSERT_GT(listener, 0);
    const SdkSocketAddress any = loopback();
    ASSERT_EQ(network_socket_bind(listener, &any, 0), 0);
    ASSERT_EQ(network_socket_listen(listener, 4), 0);
    const uint16_t port = localPort(listener);
    client = network_socket_open(2, 3, 0);  // kind 3 is a stream too
    ASSERT_GT(client, 0);
    const SdkSocketAddress to = loopback();
    ASSERT_EQ(network_socket_connect(client, &to, port), 0);
    SdkSocketAddress peer{};
    uint16_t peerPort = 0;
    server = network_socket_accept(listener, &peer, &peerPort);
    ASSERT_GT(server, 0);
    EXPECT_EQ(peer.version, 4);
    EXPECT_EQ(SdkSocketAddress_getIPv4(&peer), kLoopback);
    EXPECT_EQ(peerPort, localPort(client));
  }
};

TEST_F(SdkSocketTest, IdsAreTheLowestFreeAndTheOsLayerCapsThemAtSixteen) {
  EXPECT_EQ(network_socket_get_max(), 64);
  std::vector<int> ids;
  for (int i = 0; i < MC_SOCKET_MAX; ++i) ids.push_back(network_socket_open(2, i % 2 ? 2 : 1, 0));
  for (int i = 0; i < MC_SOCKET_MAX; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], i + 1);
  // Table entries are free, but the OS layer holds 16 sockets: no id, and no entry kept.
  EXPECT_EQ(network_socket_open(2, 1, 0), 0);
  EXPECT_EQ(network_socket_send(17, "x", 1, 0), -1);

  EXPECT_EQ(network_socket_close(3), 0);
  EXPECT_EQ(network_socket_open(2, 2, 0), 3);
  EXPECT_EQ(network_socket_close(3), 0);
  EXPECT_EQ(network_socket_close(3), -1);  // already free
  EXPECT_EQ(network_socket_close(16), 0);
  EXPECT_EQ(network_socket_open(2, 1, 0), 3);
  EXPECT_EQ(network_socket_open(2, 1, 0), 16);
}

TEST_F(SdkSocketTest, ThreadsOpeningTogetherNeverShareAnId) {
  std::vector<int> got(MC_SOCKET_MAX, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&got, t] {
      got[static_cast<size_t>(2 * t)] = network_socket_open(2, 2, 0);
      got[static_cast<size_t>(2 * t + 1)] = network_socket_open(2, 1, 0);
    });
  for (auto &t : threads) t.join();
  const std::set<int> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), got.size());
  EXPECT_EQ(*distinct.begin(), 1);
  EXPECT_EQ(*distinct.rbegin(), MC_SOCKET_MAX);
}

TEST_F(SdkSocketTest, InvalidAndClosedIdsAreRefused) {
  const int open = network_socket_open(2, 1, 0);
  ASSERT_EQ(open, 1);
  char buffer[4];
  uint16_t port = 0;
  SdkSocketAddress address = loopback();
  for (int id : {0, -1, 2, 65, 1000}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(network_socket_send(id, "x", 1, 0), -1);
    EXPECT_EQ(network_socket_recv(id, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(network_socket_bind(id, &address, 0), -1);
    EXPECT_EQ(network_socket_listen(id, 1), -1);
    EXPECT_EQ(network_socket_connect(id, &address, 1), -1);
    EXPECT_EQ(network_socket_shutdown(id, 3), -1);
    EXPECT_EQ(network_socket_close(id), -1);
    EXPECT_EQ(network_socket_ioctl(id, 16, 1), -1);
    EXPECT_EQ(network_socket_accept(id, &address, &port), 0);
  }
  // getsockname is not provided: -1 also for a valid id, with its outputs untouched.
  address.reserved[0] = 0x5a;
  port = 77;
  EXPECT_EQ(network_socket_getsockname(open, &address, &port), -1);
  EXPECT_EQ(address.reserved[0], 0x5a);
  EXPECT_EQ(port, 77);
}

TEST_F(SdkSocketTest, TcpOnLoopbackCarriesDataBothWays) {
  int listener, client, server;
  connectPair(listener, client, server);
  EXPECT_EQ(network_socket_send(client, "hello", 5, 0), 5);
  char buffer[16] = {};
  EXPECT_EQ(network_socket_recv(server, buffer, sizeof buffer, 0), 5);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(network_socket_send(server, "ok", 2, 0), 2);
  EXPECT_EQ(network_socket_recv(client, buffer, sizeof buffer, 0), 2);
  EXPECT_EQ(network_socket_shutdown(server, 2), 0);
  EXPECT_EQ(network_socket_recv(client, buffer, sizeof buffer, 0), 0);  // peer closed
}

TEST_F(SdkSocketTest, SelectSetsOnlyTheReadyBitsAndIncludesItsBound) {
  int listener, client, server;
  connectPair(listener, client, server);
  ASSERT_EQ(client, 2);
  ASSERT_EQ(server, 3);

  // Writable: the bit stays; the highest id given is included.
  SdkSocketSet write;
  SdkSocketSet_clear(&write);
  SdkSocketSet_add(&write, server);
  EXPECT_EQ(network_socket_select(server, nullptr, &write, nullptr, 0), 0);
  EXPECT_TRUE(SdkSocketSet_has(&write, server));

  // Nothing to read: 0 and every word of the set cleared, stray bits of unused ids too.
  SdkSocketSet read;
  std::memset(&read, 0xff, sizeof read);
  EXPECT_EQ(network_socket_select(64, &read, nullptr, nullptr, 0), 0);
  for (uint32_t word : read.words) EXPECT_EQ(word, 0u);

  // Data waiting: the bit of the reading side only.
  ASSERT_EQ(network_socket_send(client, "x", 1, 0), 1);
  SdkSocketSet_clear(&read);
  SdkSocketSet_add(&read, client);
  SdkSocketSet_add(&read, server);
  EXPECT_EQ(network_socket_select(server + 1, &read, nullptr, nullptr, 2000), 0);
  EXPECT_TRUE(SdkSocketSet_has(&read, server));
  EXPECT_FALSE(SdkSocketSet_has(&read, client));

  // Ids above the bound are not looked at; only closed ids give -1.
  SdkSocketSet_clear(&read);
  SdkSocketSet_add(&read, server);
  EXPECT_EQ(network_socket_select(server - 1, &read, nullptr, nullptr, 0), -1);
  SdkSocketSet closed;
  SdkSocketSet_clear(&closed);
  SdkSocketSet_add(&closed, 40);
  EXPECT_EQ(network_socket_select(64, &closed, nullptr, nullptr, 0), -1);
  EXPECT_FALSE(SdkSocketSet_has(&closed, 40));
}

TEST_F(SdkSocketTest, UdpSendtoAndRecvfromReportTheSender) {
  const int a = network_socket_open(2, 2, 0);
  const int b = network_socket_open(2, 4, 0);  // kind 4 is a datagram too
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  const SdkSocketAddress local = loopback();
  ASSERT_EQ(network_socket_bind(a, &local, 0), 0);
  ASSERT_EQ(network_socket_bind(b, &local, 0), 0);
  const uint16_t portA = localPort(a), portB = localPort(b);

  // A version byte other than 6 counts as IPv4.
  const SdkSocketAddress version5 = loopback(5);
  ASSERT_EQ(network_socket_sendto(a, "ping", 4, 0, &version5, portB), 4);
  char buffer[16] = {};
  SdkSocketAddress from{};
  uint16_t fromPort = 0;
  ASSERT_EQ(network_socket_recvfrom(b, buffer, sizeof buffer, 0, &from, &fromPort), 4);
  EXPECT_STREQ(buffer, "ping");
  EXPECT_EQ(from.version, 4);
  EXPECT_EQ(SdkSocketAddress_getIPv4(&from), kLoopback);
  EXPECT_EQ(fromPort, portA);

  // Without address and port the socket's own record is used: it works once the socket was
  // given an IPv4 address, and nothing is reported.
  ASSERT_EQ(network_socket_sendto(b, "pong", 4, 0, &local, portA), 4);
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(network_socket_recvfrom(a, buffer, sizeof buffer, 0, nullptr, nullptr), 4);
  EXPECT_STREQ(buffer, "pong");

  const int fresh = network_socket_open(2, 2, 0);
  ASSERT_GT(fresh, 0);
  EXPECT_EQ(network_socket_recvfrom(fresh, buffer, sizeof buffer, 0, nullptr, nullptr), -1);
}

TEST_F(SdkSocketTest, IoctlSwitchesToNonBlockingOnlyForCommandSixteen) {
  const int id = network_socket_open(2, 2, 0);
  ASSERT_GT(id, 0);
  const SdkSocketAddress local = loopback();
  ASSERT_EQ(network_socket_bind(id, &local, 0), 0);
  EXPECT_EQ(network_socket_ioctl(id, 16, 0), -1);
  EXPECT_EQ(network_socket_ioctl(id, 17, 1), -1);
  EXPECT_EQ(network_socket_ioctl(id, 16, 1), 0);
  char buffer[8];
  EXPECT_LT(network_socket_recv(id, buffer, sizeof buffer, 0), 0);  // returns at once
}

TEST_F(SdkSocketTest, OptionsAndLevelsAreMapped) {
  const int id = network_socket_open(2, 2, 0);
  ASSERT_GT(id, 0);
  const struct {
    int level, option;
    int32_t value;
    int want;
  } cases[] = {
      {0xffff, 4, 1, 0},     // reuse address
      {77, 8, 1, 0},         // an unknown level means the socket level
      {0xffff, 32, 1, 0},    // broadcast
      {0xffff, 4098, 65536, 0},
      {0xffff, 4097, 65536, 0},
      {0xffff, 0x1006, 100, -1},  // not an SDK option: passed as 0, refused
      {0xffff, 99, 1, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(network_socket_setsockopt(id, c.level, c.option, &c.value, sizeof c.value), c.want);
  }
  int32_t value = 0;
  int length = sizeof value;
  ASSERT_EQ(network_socket_getsockopt(id, 5, 4, &value, &length), 0);
  EXPECT_NE(value, 0);
  value = 0;
  ASSERT_EQ(network_socket_getsockopt(id, 0xffff, 32, &value, &length), 0);
  EXPECT_NE(value, 0);
  EXPECT_EQ(network_socket_getsockopt(id, 0xffff, 99, &value, &length), -1);

  // Joining a group: a value too short to hold {group, interface} is refused.
  const uint32_t shortValue = 0xEF010203;
  EXPECT_EQ(network_socket_setsockopt(id, 0, 12, &shortValue, sizeof shortValue), -1);
  EXPECT_EQ(network_socket_setsockopt(id, 0, 12, nullptr, 8), -1);
  EXPECT_EQ(network_socket_setsockopt(id, 1, 12, &shortValue, sizeof shortValue), -1);

  LogCapture::install();
  const uint32_t membership[2] = {0xEF010203, kLoopback};
  network_socket_setsockopt(id, 0, 12, membership, sizeof membership);
  EXPECT_NE(LogCapture::all().find("[socket][network_socket_setsockopt] socket = " + std::to_string(id) +
                                   ", 0xef010203 0x7f000001 0xef010203 0x7f000001 0x"),
            std::string::npos);
  tavrix_porting_resetOps();
}

}  // namespace

namespace {

// The next datagram's whole size without taking it, and the pending error of a refused send.
TEST_F(SdkSocketTest, NextDatagramSizeAndPendingError) {
  const int receiver = network_socket_open(2, 2, 0);
  const int sender = network_socket_open(2, 2, 0);
  ASSERT_GT(receiver, 0);
  ASSERT_GT(sender, 0);
  const SdkSocketAddress lo = loopback();
  ASSERT_EQ(network_socket_bind(receiver, &lo, 0), 0);
  ASSERT_EQ(network_socket_ioctl(receiver, MC_SOCKET_IOCTL_NONBLOCKING, 1), 0);
  EXPECT_EQ(network_socket_next_datagram_size(receiver), -1) << "none waits";
  EXPECT_EQ(network_socket_next_datagram_size(99), -1);
  const uint16_t port = localPort(receiver);
  std::vector<char> big(40000, 'b');
  ASSERT_EQ(network_socket_sendto(sender, big.data(), static_cast<int>(big.size()), 0, &lo, port), 40000);
  ASSERT_EQ(network_socket_sendto(sender, "tiny", 4, 0, &lo, port), 4);
  for (int i = 0; i < 200 && network_socket_next_datagram_size(receiver) < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(network_socket_next_datagram_size(receiver), 40000);
  EXPECT_EQ(network_socket_next_datagram_size(receiver), 40000) << "still queued";
  char small[8];
  EXPECT_EQ(network_socket_recv(receiver, small, sizeof small, 0), 8);
  EXPECT_EQ(network_socket_next_datagram_size(receiver), 4);

  // A connected datagram socket that sends to a closed port gets a pending error.
  const int closedPort = localPort(sender);
  network_socket_close(sender);
  const int refused = network_socket_open(2, 2, 0);
  ASSERT_EQ(network_socket_connect(refused, &lo, closedPort), 0);
  ASSERT_EQ(network_socket_send(refused, "x", 1, 0), 1);
  int32_t error = 0;
  int length = sizeof error;
  for (int i = 0; i < 200 && error == 0; ++i) {
    length = sizeof error;
    ASSERT_EQ(network_socket_getsockopt(refused, 0xFFFF, MC_SO_ERROR, &error, &length), 0);
    if (error == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(error, 0);
  EXPECT_EQ(network_socket_setsockopt(refused, 0xFFFF, MC_SO_ERROR, &error, 4), -1) << "read only";
}

}  // namespace
