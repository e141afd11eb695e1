/*
 * Exercises the socket layer over the loopback interface: TCP and UDP traffic, the table of socket
 * indexes, closing under a blocked call, polling, time-outs, options and multicast. Sockets are
 * small indexes into one table shared by the whole process, so a socket left open by one test
 * would change the indexes the next one gets. The fixture therefore records each socket it opens
 * and closes the rest in its destructor. Ports are chosen by the kernel and read back, so tests do
 * not depend on a fixed port being free.
 */
#include "mc_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

// Port 0 asks the kernel to choose when binding. Records meant only for output are filled this way
// too, because McSocket_recvfrom refuses a record with the wrong version.
McSocketAddress loopback(uint16_t port = 0) {
  McSocketAddress a;
  McSocketAddress_setIPv4(&a, kLoopback, port);
  return a;
}

// Every socket a test opens is closed at its end, so one test binary can run them all.
class SocketTest : public ::testing::Test {
 protected:
  ~SocketTest() override {
    // Runs even when an ASSERT has ended the test early, so the table is emptied in that case as
    // well.
    for (int s : opened) McSocket_close(s);
  }
  int open(int type) {
    const int s = McSocket_open(MC_SOCKET_FAMILY_IPV4, type, 0);
    // A refused open is not recorded, so the list holds only real indexes.
    if (s >= 0) opened.push_back(s);
    return s;
  }
  // A socket bound to 127.0.0.1 on a port the kernel chooses; the port is returned in `port`.
  int bound(int type, uint16_t &port) {
    const int s = open(type);
    McSocketAddress a = loopback();
    // On failure the socket stays in the list and is still closed at the end of the test.
    if (s < 0 || McSocket_bind(s, &a) != 0) return -1;
    McSocketAddress local = loopback();
    if (McSocket_getsockname(s, &local) != 0) return -1;
    // The bind asked for port 0, so the real number is known only from getsockname.
    port = local.port;
    return s;
  }
  // Must be called when a test closes a socket itself. The index is given out again by a later
  // open, and a stale entry would then close the wrong socket or the same one twice.
  void forget(int s) { opened.erase(std::remove(opened.begin(), opened.end(), s), opened.end()); }

  std::vector<int> opened;
};

TEST_F(SocketTest, AddressRecordLayout) {
  // The offsets fix the layout byte for byte: the address has 16 bytes, from 6 to 21, and the port
  // the last two of 24.
  EXPECT_EQ(sizeof(McSocketAddress), 24u);
  EXPECT_EQ(offsetof(McSocketAddress, version), 2u);
  EXPECT_EQ(offsetof(McSocketAddress, address), 6u);
  EXPECT_EQ(offsetof(McSocketAddress, port), 22u);
  const McSocketAddress a = loopback(8080);
  uint32_t word;
  // Copied instead of read through a pointer, since offset 6 is not a multiple of 4.
  std::memcpy(&word, a.address, 4);
  EXPECT_EQ(word, kLoopback) << "host byte order";
}

TEST_F(SocketTest, TcpConnectAcceptSendReceive) {
  uint16_t port = 0;
  const int server = bound(MC_SOCKET_STREAM, port);
  ASSERT_GE(server, 0);
  ASSERT_NE(port, 0);
  ASSERT_EQ(McSocket_listen(server, 4), 0);

  const int client = open(MC_SOCKET_STREAM);
  ASSERT_GE(client, 0);
  const McSocketAddress target = loopback(port);
  // Connecting succeeds before anyone accepts, because the kernel queues the connection on the
  // listening socket. That lets one thread play both sides.
  ASSERT_EQ(McSocket_connect(client, &target), 0);

  McSocketAddress peer = loopback();
  const int conn = McSocket_accept(server, &peer);
  ASSERT_GE(conn, 0);
  // Accepted sockets do not come from open(), so they have to be recorded by hand.
  opened.push_back(conn);
  EXPECT_EQ(McSocketAddress_getIPv4(&peer), kLoopback);
  McSocketAddress clientLocal = loopback();
  ASSERT_EQ(McSocket_getsockname(client, &clientLocal), 0);
  EXPECT_EQ(peer.port, clientLocal.port);

  EXPECT_EQ(McSocket_send(client, "hello box", 9, 0), 9);
  int available = -1;
  // The bytes may take a moment to arrive, so the count is polled for up to 200 x 10 ms = 2
  // seconds.
  for (int tries = 0; tries < 200 && available < 9; ++tries) {
    ASSERT_EQ(McSocket_available(conn, &available), 0);
    if (available < 9) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(available, 9);
  char buffer[32] = {};
  // Peeking leaves the data queued: the next call still returns all 9 bytes, not the remaining 4.
  EXPECT_EQ(McSocket_recv(conn, buffer, 5, 2 /* peek */), 5);
  EXPECT_EQ(McSocket_recv(conn, buffer, sizeof buffer, 0), 9);
  EXPECT_EQ(std::string(buffer, 9), "hello box");

  // Half close: the server sees the end, then still answers.
  EXPECT_EQ(McSocket_shutdown(client, 2), 0);
  EXPECT_EQ(McSocket_recv(conn, buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(McSocket_sendto(conn, "bye", 3, 0, nullptr), 3) << "null address: the connected peer";
  EXPECT_EQ(McSocket_recv(client, buffer, sizeof buffer, 0), 3);
  EXPECT_EQ(McSocket_shutdown(client, 0), -1);
  EXPECT_EQ(McSocket_shutdown(client, 4), -1);

  // Writing to a peer that has gone is an error result, not a signal that ends the process.
  ASSERT_EQ(McSocket_close(client), 0);
  forget(client);
  int result = 0;
  // The first sends can succeed, since the kernel learns that the peer is gone only from its
  // reply. The loop goes on until one fails.
  for (int i = 0; i < 50 && result >= 0; ++i) result = McSocket_send(conn, "x", 1, 0);
  EXPECT_EQ(result, -1);

  // A refused connection.
  const int lone = open(MC_SOCKET_STREAM);
  McSocketAddress closed = loopback(port);
  // With the listener closed nobody accepts on this port any more, so the connect is refused at
  // once.
  McSocket_close(server);
  forget(server);
  EXPECT_EQ(McSocket_connect(lone, &closed), -1);
  EXPECT_EQ(McSocket_getLastError(), ECONNREFUSED);
}

TEST_F(SocketTest, UdpSendToAndReceiveFrom) {
  uint16_t portA = 0, portB = 0;
  const int a = bound(MC_SOCKET_DGRAM, portA);
  const int b = bound(MC_SOCKET_DGRAM, portB);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const McSocketAddress toB = loopback(portB);
  EXPECT_EQ(McSocket_sendto(a, "one", 3, 0, &toB), 3);
  char buffer[16];
  McSocketAddress from = loopback();
  EXPECT_EQ(McSocket_recvfrom(b, buffer, sizeof buffer, 0, &from), 3);
  EXPECT_EQ(McSocketAddress_getIPv4(&from), kLoopback);
  // Socket a was bound to portA, so that is the source port its datagrams carry.
  EXPECT_EQ(from.port, portA);

  EXPECT_EQ(McSocket_sendto(a, "two", 3, 0, &toB), 3);
  EXPECT_EQ(McSocket_recvfrom(b, buffer, sizeof buffer, 0, nullptr), 3) << "no address wanted";
  EXPECT_EQ(std::string(buffer, 3), "two");

  McSocketAddress wrong = toB;
  // Only version 4 records pass; the same wrong record is refused for sending, binding and
  // receiving.
  wrong.version = 6;
  EXPECT_EQ(McSocket_sendto(a, "x", 1, 0, &wrong), -1);
  EXPECT_EQ(McSocket_bind(a, &wrong), -1);
  // Both datagrams have been read by now. A receive that got past the argument checks, here or two
  // lines below, would block for good.
  EXPECT_EQ(McSocket_recvfrom(b, buffer, sizeof buffer, 0, &wrong), -1);
  EXPECT_EQ(McSocket_sendto(a, nullptr, 1, 0, &toB), -1);
  EXPECT_EQ(McSocket_recv(b, nullptr, 1, 0), -1);
  EXPECT_EQ(McSocket_bind(a, nullptr), -1);
}

TEST_F(SocketTest, TableHoldsSixteenSockets) {
  std::vector<int> indexes;
  for (int i = 0; i < MC_SOCKET_MAX; ++i) indexes.push_back(open(MC_SOCKET_DGRAM));
  // Indexes are handed out from 0 upwards. This needs an empty table, so it depends on earlier
  // tests having closed everything they opened.
  for (int i = 0; i < MC_SOCKET_MAX; ++i) EXPECT_EQ(indexes[static_cast<size_t>(i)], i);
  EXPECT_EQ(McSocket_open(MC_SOCKET_FAMILY_IPV4, MC_SOCKET_DGRAM, 0), -1) << "a 17th is refused";

  EXPECT_EQ(McSocket_close(5), 0);
  forget(5);
  EXPECT_EQ(McSocket_close(5), -1) << "already closed";
  // 5 is the only gap in a full table, so the next open has to take it.
  EXPECT_EQ(open(MC_SOCKET_STREAM), 5) << "the first free index is taken";

  // Just below the range, just above it, and far outside; each call has to check the index before
  // it uses the table.
  const int bad[] = {-1, MC_SOCKET_MAX, 1000};
  char byte = 0;
  McSocketAddress a = loopback();
  for (int s : bad) {
    EXPECT_EQ(McSocket_close(s), -1);
    EXPECT_EQ(McSocket_send(s, &byte, 1, 0), -1);
    EXPECT_EQ(McSocket_recv(s, &byte, 1, 0), -1);
    EXPECT_EQ(McSocket_bind(s, &a), -1);
    EXPECT_EQ(McSocket_listen(s, 1), -1);
    EXPECT_EQ(McSocket_accept(s, &a), -1);
    EXPECT_EQ(McSocket_connect(s, &a), -1);
    EXPECT_EQ(McSocket_getsockname(s, &a), -1);
  }
  EXPECT_EQ(McSocket_open(7, MC_SOCKET_STREAM, 0), -1) << "unknown family";
  EXPECT_EQ(McSocket_open(MC_SOCKET_FAMILY_IPV4, 9, 0), -1) << "unknown type";
}

TEST_F(SocketTest, AcceptIntoAFullTableFails) {
  uint16_t port = 0;
  const int server = bound(MC_SOCKET_STREAM, port);
  ASSERT_GE(server, 0);
  ASSERT_EQ(McSocket_listen(server, 4), 0);
  const int client = open(MC_SOCKET_STREAM);
  const McSocketAddress target = loopback(port);
  // The connection has to be queued before the table is filled, as the client needs a slot of its
  // own.
  ASSERT_EQ(McSocket_connect(client, &target), 0);
  // Takes the remaining slots until an open is refused.
  while (open(MC_SOCKET_DGRAM) >= 0) {
  }
  McSocketAddress peer = loopback();
  EXPECT_EQ(McSocket_accept(server, &peer), -1);
  // The refused connection was closed, so the client sees the end.
  char byte;
  EXPECT_EQ(McSocket_recv(client, &byte, 1, 0), 0);
}

// Runs `call` on its own thread, closes `sock` once the call is waiting, and returns what
// the call gave; 1000 when it was still blocked after a generous wait.
int resultAfterClose(int sock, int (*call)(int)) {
  // Shared with the thread, which is detached: if the call never returns, the thread outlives this
  // function and still needs a valid place for its result.
  auto result = std::make_shared<std::atomic<int>>(1000);
  std::thread([result, sock, call] { *result = call(sock); }).detach();
  // Gives the thread time to enter the call. Closing earlier would test a call on a closed index
  // and not a blocked one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  McSocket_close(sock);
  // Waits up to 1000 x 10 ms = 10 seconds; the starting value 1000 marks a call that has not
  // returned.
  for (int i = 0; i < 1000 && *result == 1000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return *result;
}

TEST_F(SocketTest, ClosingEndsBlockedCalls) {
  uint16_t port = 0;
  const int server = bound(MC_SOCKET_STREAM, port);
  ASSERT_GE(server, 0);
  ASSERT_EQ(McSocket_listen(server, 1), 0);
  // The helper closes the socket, so it must leave the list first.
  forget(server);
  EXPECT_EQ(resultAfterClose(server, [](int s) { return McSocket_accept(s, nullptr); }), -1);

  const int udp = bound(MC_SOCKET_DGRAM, port);
  ASSERT_GE(udp, 0);
  forget(udp);
  // A woken receive may report an end (0) or an error (-1); both pass, while the 1000 of a call
  // still blocked does not.
  EXPECT_LE(resultAfterClose(udp, [](int s) {
              char byte;
              return McSocket_recv(s, &byte, 1, 0);
            }),
            0);
}

TEST_F(SocketTest, PollTimesOutThenSeesData) {
  uint16_t port = 0;
  const int s = bound(MC_SOCKET_DGRAM, port);
  ASSERT_GE(s, 0);
  // The result bits start out all set, so the check for 0 proves that poll clears them on a
  // time-out.
  McSocketPollRecord record{s, MC_SOCKET_POLL_READ, 0, 0xFFFFFFFFu};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(McSocket_poll(&record, 1, 100), 0);
  // Ten milliseconds less than the time-out, to leave room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  EXPECT_EQ(record.revents, 0u) << "all clear after the time-out";

  const int sender = open(MC_SOCKET_DGRAM);
  const McSocketAddress to = loopback(port);
  ASSERT_EQ(McSocket_sendto(sender, "x", 1, 0, &to), 1);
  McSocketPollRecord both[2] = {{s, MC_SOCKET_POLL_READ | MC_SOCKET_POLL_WRITE, 0, 0},
                                {sender, MC_SOCKET_POLL_READ, 0, 0}};
  // The return value is 0 here as it was for the time-out, so it does not count ready sockets;
  // only revents tells what happened. -1 waits without a limit, and returns because s is ready.
  EXPECT_EQ(McSocket_poll(both, 2, -1), 0);
  EXPECT_EQ(both[0].revents, unsigned{MC_SOCKET_POLL_READ | MC_SOCKET_POLL_WRITE});
  EXPECT_EQ(both[1].revents, 0u);

  McSocketPollRecord none{s, 0, 0, 0};
  EXPECT_LT(McSocket_poll(&none, 1, 0), 0) << "no record wants an event";
  EXPECT_LT(McSocket_poll(nullptr, 1, 0), 0);
  // The last index is not in use, since this test has only two sockets open and they take the
  // lowest free slots. A record that waited would hang the test, as the time-out is -1.
  McSocketPollRecord closed{MC_SOCKET_MAX - 1, MC_SOCKET_POLL_READ, 0, 0};
  EXPECT_EQ(McSocket_poll(&closed, 1, -1), 0) << "a missing socket never waits";
  EXPECT_EQ(closed.revents, unsigned{MC_SOCKET_POLL_EXCEPT});
}

TEST_F(SocketTest, ReceiveTimeOutAndNonBlocking) {
  uint16_t port = 0;
  const int s = bound(MC_SOCKET_DGRAM, port);
  ASSERT_GE(s, 0);
  // The option value is a plain count of milliseconds in 32 bits.
  const int32_t ms = 50;
  ASSERT_EQ(McSocket_setopt(s, MC_SOL_SOCKET, MC_SO_RCVTIMEO, &ms, sizeof ms), 0);
  char buffer[4];
  EXPECT_EQ(McSocket_recv(s, buffer, sizeof buffer, 0), -1);
  EXPECT_TRUE(McSocket_getLastError() == EAGAIN || McSocket_getLastError() == EWOULDBLOCK);

  // 0 switches the time-out off again, so the next receive can return early only because of the
  // non-blocking mode.
  const int32_t off = 0;
  ASSERT_EQ(McSocket_setopt(s, MC_SOL_SOCKET, MC_SO_RCVTIMEO, &off, sizeof off), 0);
  ASSERT_EQ(McSocket_ioctl(s, MC_SOCKET_IOCTL_NONBLOCKING, 1), 0);
  EXPECT_EQ(McSocket_recv(s, buffer, sizeof buffer, 0), -1);
  EXPECT_TRUE(McSocket_getLastError() == EAGAIN || McSocket_getLastError() == EWOULDBLOCK);
  // An unknown request and an index outside the table are both refused.
  EXPECT_EQ(McSocket_ioctl(s, 17, 1), -1);
  EXPECT_EQ(McSocket_ioctl(MC_SOCKET_MAX, MC_SOCKET_IOCTL_NONBLOCKING, 1), -1);
}

TEST_F(SocketTest, SocketOptions) {
  const int s = open(MC_SOCKET_STREAM);
  ASSERT_GE(s, 0);
  const int32_t on = 1;
  const int32_t bytes = 65536;
  const int32_t ms = 1500;
  // Two 16-bit values, an on flag and a time of 3, which together fill the 4 bytes passed as the
  // length.
  const uint16_t lingerOn[2] = {1, 3};
  struct Case {
    int level, option;
    const void *value;
    int length;
    int result;
  };
  // The first seven rows must be accepted. Each of the others breaks one thing: the option, the
  // direction, the length, the pointer or the level.
  const Case cases[] = {
      {MC_SOL_SOCKET, MC_SO_REUSEADDR, &on, 4, 0},
      {MC_SOL_SOCKET, MC_SO_KEEPALIVE, &on, 4, 0},
      {MC_SOL_SOCKET, MC_SO_BROADCAST, &on, 4, 0},
      {MC_SOL_SOCKET, MC_SO_LINGER, lingerOn, 4, 0},
      {MC_SOL_SOCKET, MC_SO_SNDBUF, &bytes, 4, 0},
      {MC_SOL_SOCKET, MC_SO_RCVBUF, &bytes, 4, 0},
      {MC_SOL_SOCKET, MC_SO_RCVTIMEO, &ms, 4, 0},
      {MC_SOL_SOCKET, 0x2000, &on, 4, -1},        // unlisted option
      {MC_SOL_SOCKET, MC_SO_ERROR, &on, 4, -1},   // read-only
      {MC_SOL_SOCKET, MC_SO_REUSEADDR, &on, 2, -1},  // short value
      {MC_SOL_SOCKET, MC_SO_REUSEADDR, nullptr, 4, -1},
      {MC_SOL_IP, 99, &on, 4, -1},
      {42, MC_SO_REUSEADDR, &on, 4, -1},          // unknown level
  };
  for (const Case &c : cases)
    EXPECT_EQ(McSocket_setopt(s, c.level, c.option, c.value, c.length), c.result)
        << "level " << c.level << " option " << c.option;
  EXPECT_EQ(McSocket_setopt(MC_SOCKET_MAX, MC_SOL_SOCKET, MC_SO_REUSEADDR, &on, 4), -1);

  int32_t value = 0;
  // The length goes in as the room available and comes back as the size written.
  int length = sizeof value;
  ASSERT_EQ(McSocket_getopt(s, MC_SOL_SOCKET, MC_SO_REUSEADDR, &value, &length), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(length, 4);
  ASSERT_EQ(McSocket_getopt(s, MC_SOL_SOCKET, MC_SO_RCVTIMEO, &value, &length), 0);
  // The time-out must come back in the unit it was set in, so 1500 also shows that the half second
  // is not lost.
  EXPECT_EQ(value, 1500);
  ASSERT_EQ(McSocket_getopt(s, MC_SOL_SOCKET, MC_SO_TYPE, &value, &length), 0);
  EXPECT_EQ(value, MC_SOCKET_STREAM);
  uint16_t lingerOut[2] = {};
  // Set again because the earlier calls wrote to it and the output is now a different variable.
  length = sizeof lingerOut;
  ASSERT_EQ(McSocket_getopt(s, MC_SOL_SOCKET, MC_SO_LINGER, lingerOut, &length), 0);
  EXPECT_EQ(lingerOut[0], 1);
  EXPECT_EQ(lingerOut[1], 3);
  // Two bytes are too few for a 32-bit value, so the call fails instead of returning half of it.
  length = 2;
  EXPECT_EQ(McSocket_getopt(s, MC_SOL_SOCKET, MC_SO_REUSEADDR, &value, &length), -1);
  EXPECT_EQ(McSocket_getopt(s, MC_SOL_IP, MC_SO_REUSEADDR, &value, &length), -1);
}

TEST_F(SocketTest, MulticastJoinOnLoopback) {
  uint16_t port = 0;
  const int receiver = open(MC_SOCKET_DGRAM);
  ASSERT_GE(receiver, 0);
  const int32_t on = 1;
  // Set before the bind, since address reuse is checked when binding.
  ASSERT_EQ(McSocket_setopt(receiver, MC_SOL_SOCKET, MC_SO_REUSEADDR, &on, 4), 0);
  McSocketAddress any;
  McSocketAddress_setIPv4(&any, 0, 0);
  ASSERT_EQ(McSocket_bind(receiver, &any), 0);
  McSocketAddress local = loopback();
  ASSERT_EQ(McSocket_getsockname(receiver, &local), 0);
  port = local.port;

  const uint32_t group = 0xEF0A0B0C;  // 239.10.11.12, administratively scoped
  // Group first, then the interface to join on, both in host byte order. Passing only the first 4
  // of the 8 bytes is refused.
  const uint32_t join[2] = {group, kLoopback};
  ASSERT_EQ(McSocket_setopt(receiver, MC_SOL_IP, MC_IP_ADD_MEMBERSHIP, join, sizeof join), 0)
      << "the kernel refused a multicast join on the loopback interface";
  EXPECT_EQ(McSocket_setopt(receiver, MC_SOL_IP, MC_IP_ADD_MEMBERSHIP, join, 4), -1) << "short value";

  // The sender is pinned to the loopback interface so nothing leaves the machine.
  const int sender = open(MC_SOCKET_DGRAM);
  const int32_t lo = static_cast<int32_t>(kLoopback);
  ASSERT_EQ(McSocket_setopt(sender, MC_SOL_IP, MC_IP_MULTICAST_IF, &lo, 4), 0);
  McSocketAddress to;
  McSocketAddress_setIPv4(&to, group, port);
  ASSERT_EQ(McSocket_sendto(sender, "mcast", 5, 0, &to), 5);

  const int32_t ms = 5000;
  // Makes a lost datagram fail the test after 5 seconds instead of blocking it.
  ASSERT_EQ(McSocket_setopt(receiver, MC_SOL_SOCKET, MC_SO_RCVTIMEO, &ms, 4), 0);
  char buffer[16];
  McSocketAddress from = loopback();
  ASSERT_EQ(McSocket_recvfrom(receiver, buffer, sizeof buffer, 0, &from), 5);
  EXPECT_EQ(std::string(buffer, 5), "mcast");
  // The source is the loopback address because the sender was pinned to that interface.
  EXPECT_EQ(McSocketAddress_getIPv4(&from), kLoopback);

  EXPECT_EQ(McSocket_setopt(receiver, MC_SOL_IP, MC_IP_DROP_MEMBERSHIP, join, sizeof join), 0);
  EXPECT_EQ(McSocket_setopt(receiver, MC_SOL_IP, MC_IP_DROP_MEMBERSHIP, join, sizeof join), -1)
      << "not a member any more";
}

}  // namespace
