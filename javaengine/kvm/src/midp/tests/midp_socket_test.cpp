// The socket layer over real loopback sockets: the dotted-quad text, an exchange between a
// listening and a connecting MidpSocket, the receive time-out, closing after finalisation,
// and closes racing the resource manager's finalisation.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cldc_resource.h"
#include "midp_socket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Port 0 is used with bind to let the OS pick a free port, which the tests then read back.
McSocketAddress ipv4(uint32_t ip, uint16_t port) {
  McSocketAddress a;
  McSocketAddress_setIPv4(&a, ip, port);
  return a;
}

TEST(MidpIp, ParseRefusesMalformedAndOutOfRangeParts) {
  struct Case {
    const char *text;
    uint32_t expected;
  } const cases[] = {
      {"10.0.0.1", 0x0A000001u},   {"127.0.0.1", kLoopback},     {"10.0.0.1.7", 0x0A000001u},
      {"0.0.0.0", 0u},             {"254.255.255.255", 0xFEFFFFFFu},
      {"10.0.0", 0xFFFFFFFFu},     {"10.0.0.x", 0xFFFFFFFFu},    {"1000.0.0.1", 0xFFFFFFFFu},
      {"1..2.3", 0xFFFFFFFFu},     {"", 0xFFFFFFFFu},            {"300.0.0.1", 0xFFFFFFFFu},
      {"10.0.0.256", 0xFFFFFFFFu}, {"10.0.0.1x", 0xFFFFFFFFu},   {"example.org", 0xFFFFFFFFu},
      {"10.0.0.", 0xFFFFFFFFu},    {" 10.0.0.1", 0xFFFFFFFFu},
  };
  for (const auto &c : cases) EXPECT_EQ(midp_ip_parse(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(midp_ip_parse(nullptr), 0xFFFFFFFFu);
}

TEST(MidpIp, HostBytesUpTo256WithoutTerminator) {
  // Nine characters followed by 247 zero bytes: the text ends at the first zero, not at the given
  // length.
  std::string padded = "127.0.0.1";
  padded.resize(256, '\0');
  EXPECT_EQ(midp_ip_parseHostBytes(padded.data(), 256), static_cast<int>(kLoopback));
  padded.push_back('\0');
  EXPECT_EQ(midp_ip_parseHostBytes(padded.data(), 257), -1) << "more than 256 bytes";
  // Seven bytes are "10.0.0.", whose last part is empty; the eighth byte supplies the 1.
  EXPECT_EQ(midp_ip_parseHostBytes("10.0.0.1", 7), -1) << "only the given bytes are read";
  EXPECT_EQ(midp_ip_parseHostBytes("10.0.0.1", 8), 0x0A000001);
  EXPECT_EQ(midp_ip_parseHostBytes(nullptr, 0), -1);
}

TEST(MidpIp, FormatWritesTheDottedQuad) {
  char text[16];
  // Without this fill, a missing terminator could go unnoticed when the stack happens to hold
  // zeros.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(midp_ip_format(text, sizeof text, kLoopback), 9);
  EXPECT_STREQ(text, "127.0.0.1");
  // The longest address: 15 characters and the terminator use all 16 bytes.
  EXPECT_EQ(midp_ip_format(text, sizeof text, 0xFFFFFFFFu), 15);
  EXPECT_STREQ(text, "255.255.255.255");
  char small[8];
  // Eight bytes hold seven characters and the terminator. The result is the length written, not
  // the 9 the full text needs, so it does not reveal the cut the way snprintf's would.
  EXPECT_EQ(midp_ip_format(small, sizeof small, kLoopback), 7) << "cut to the buffer";
  EXPECT_STREQ(small, "127.0.0");
}

// Calls on a null socket do not share one error value: closing, shutting down, recv, send and
// setOpt answer 0, while bind, listen, connect, sendto, recvfrom and getOpt answer -1. A 0 from
// recv therefore looks the same as the end of a stream.
TEST(MidpSocketLayer, NullSocketAnswers) {
  McSocketAddress a = ipv4(kLoopback, 1);
  char buffer[4];
  // The 7 is a marker: midp_socket_available answers 0 for a null socket yet leaves the count
  // untouched, so a caller must initialise it.
  int count = 7, length = 4;
  EXPECT_EQ(midp_socket_close(nullptr), 0);
  EXPECT_EQ(midp_socket_finalize(nullptr), 0);
  EXPECT_EQ(midp_socket_shutdown(nullptr, 3), 0);
  EXPECT_EQ(midp_socket_bind(nullptr, &a), -1);
  EXPECT_EQ(midp_socket_sendto(nullptr, buffer, 4, 0, &a), -1);
  EXPECT_EQ(midp_socket_recvfrom(nullptr, buffer, 4, 0, &a), -1);
  EXPECT_EQ(midp_socket_listen(nullptr, 5), -1);
  EXPECT_EQ(midp_socket_accept(nullptr, &a), nullptr);
  EXPECT_EQ(midp_socket_connect(nullptr, &a), -1);
  EXPECT_EQ(midp_socket_available(nullptr, &count), 0);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(midp_socket_recv(nullptr, buffer, 4, 0), 0);
  EXPECT_EQ(midp_socket_send(nullptr, buffer, 4, 0), 0);
  EXPECT_EQ(midp_socket_setOpt(nullptr, MC_SOL_SOCKET, MC_SO_RCVBUF, &length, 4), 0);
  EXPECT_EQ(midp_socket_getOpt(nullptr, MC_SOL_SOCKET, MC_SO_RCVBUF, buffer, &length), -1);
  EXPECT_EQ(midp_socket_getLocalAddress(nullptr, &a), 0);
  EXPECT_EQ(midp_socket_setRemote(nullptr, &a), 0);
  EXPECT_EQ(midp_socket_getRemote(nullptr, &a), 0);
  EXPECT_EQ(midp_socket_fromToken(MIDP_SOCKET_NONE), nullptr);
  EXPECT_EQ(midp_socket_fromToken(0), nullptr);
  EXPECT_EQ(midp_socket_token(nullptr), MIDP_SOCKET_NONE);
}

// A listening socket on 127.0.0.1, a client connected to it and the accepted peer.
struct Pair {
  // Set up in the order server, client, peer. The constructor returns at the first failure and
  // leaves the later pointers null, so a test needs to check only the peer.
  MidpSocket *server = nullptr, *client = nullptr, *peer = nullptr;
  uint16_t port = 0;
  Pair() {
    server = midp_socket_open(MC_SOCKET_FAMILY_IPV4, MC_SOCKET_STREAM, 0);
    McSocketAddress any = ipv4(kLoopback, 0);
    // The socket must be listening before the client connects. One thread can then do both ends,
    // because the backlog completes the connection before accept is called.
    if (server == nullptr || midp_socket_bind(server, &any) != 0 || midp_socket_listen(server, 5) != 0) return;
    McSocketAddress local = ipv4(0, 0);
    midp_socket_getLocalAddress(server, &local);
    port = local.port;
    client = midp_socket_open(MC_SOCKET_FAMILY_IPV4, MC_SOCKET_STREAM, 0);
    McSocketAddress to = ipv4(kLoopback, port);
    if (client == nullptr || midp_socket_connect(client, &to) != 0) return;
    // Stores the address that the exchange test later expects back from midp_socket_getRemote.
    midp_socket_setRemote(client, &to);
    McSocketAddress from = ipv4(0, 0);
    peer = midp_socket_accept(server, &from);
  }
  // Closing a null socket answers 0, so a pair that was only partly built is released as well. A
  // test that closes a member itself must set it to null.
  ~Pair() {
    midp_socket_close(peer);
    midp_socket_close(client);
    midp_socket_close(server);
  }
};

TEST(MidpSocketLayer, LoopbackExchangeTimeOutAndEnd) {
  // Counts are compared with this starting value because records from other tests in the same
  // process may still be live.
  const int before = midp_socket_liveCount();
  {
    Pair pair;
    ASSERT_NE(pair.peer, nullptr);
    EXPECT_EQ(midp_socket_liveCount(), before + 3);
    EXPECT_EQ(midp_socket_fromToken(midp_socket_token(pair.peer)), pair.peer);
    EXPECT_GT(midp_socket_token(pair.peer), 0);

    ASSERT_EQ(midp_socket_send(pair.client, "hello", 5, 0), 5);
    char got[16] = {};
    // The buffer starts zeroed, so the five received bytes are already terminated for the string
    // comparison.
    ASSERT_EQ(midp_socket_recv(pair.peer, got, sizeof got, 0), 5);
    EXPECT_STREQ(got, "hello");
    ASSERT_EQ(midp_socket_send(pair.peer, "back", 4, 0), 4);
    int count = 0;
    // Sent bytes may not have arrived yet, and a count of 0 is not an error, so this polls for up
    // to 200 times 5 ms, about one second.
    for (int i = 0; i < 200 && count == 0; ++i) {
      ASSERT_EQ(midp_socket_available(pair.client, &count), 0);
      if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(count, 4);
    EXPECT_EQ(midp_socket_recv(pair.client, got, sizeof got, 0), 4);

    McSocketAddress remote = ipv4(0, 0);
    EXPECT_EQ(midp_socket_getRemote(pair.client, &remote), 0);
    EXPECT_EQ(McSocketAddress_getIPv4(&remote), kLoopback);
    EXPECT_EQ(remote.port, pair.port);
    McSocketAddress local = ipv4(0, 0);
    EXPECT_EQ(midp_socket_getLocalAddress(pair.client, &local), 0);
    EXPECT_EQ(McSocketAddress_getIPv4(&local), kLoopback);

    // A short receive time-out: the silent connection answers -2, not -1.
    const int timeout = 100;
    ASSERT_EQ(midp_socket_setOpt(pair.client, MC_SOL_SOCKET, MC_SO_RCVTIMEO, &timeout, 4), 0);
    EXPECT_EQ(midp_socket_recv(pair.client, got, sizeof got, 0), MIDP_SOCKET_TIMEOUT);
    int value = 0, length = 4;
    ASSERT_EQ(midp_socket_getOpt(pair.client, MC_SOL_SOCKET, MC_SO_RCVTIMEO, &value, &length), 0);
    EXPECT_EQ(value, timeout);

    // The peer's close is the end of the stream.
    EXPECT_EQ(midp_socket_close(pair.peer), 0);
    // Keeps the destructor from closing a record that has already been deleted.
    pair.peer = nullptr;
    EXPECT_EQ(midp_socket_recv(pair.client, got, sizeof got, 0), 0);
  }
  // Checked outside the block, once the destructor has closed the client and the server.
  EXPECT_EQ(midp_socket_liveCount(), before);
}

TEST(MidpSocketLayer, CloseAfterFinalizeOnlyDeletes) {
  MidpSocket *socket = midp_socket_open(MC_SOCKET_FAMILY_IPV4, MC_SOCKET_DGRAM, 0);
  ASSERT_NE(socket, nullptr);
  // Handle and token are copied now because finalising resets the handle to -1 and closing deletes
  // the record.
  const int handle = socket->handle;
  const int32_t token = midp_socket_token(socket);
  EXPECT_EQ(midp_socket_finalize(socket), 0);
  EXPECT_EQ(socket->handle, -1) << "the record is kept";
  EXPECT_EQ(midp_socket_finalize(socket), 0) << "nothing closed twice";
  // The OS slot is free again: a new socket may take it, and the old record must not close it.
  MidpSocket *other = midp_socket_open(MC_SOCKET_FAMILY_IPV4, MC_SOCKET_DGRAM, 0);
  ASSERT_NE(other, nullptr);
  // The check depends on the slot being reused: only then would a second OS close by the old
  // record hit the new socket.
  EXPECT_EQ(other->handle, handle);
  EXPECT_EQ(midp_socket_close(socket), 0);
  EXPECT_EQ(midp_socket_fromToken(token), nullptr);
  int count = -1;
  EXPECT_EQ(midp_socket_available(other, &count), 0) << "the new socket stays open";
  EXPECT_EQ(midp_socket_close(other), 0);
}

TEST(MidpSocketLayer, BoundToAnyReportsTheHostAddress) {
  MidpSocket *socket = midp_socket_open(MC_SOCKET_FAMILY_IPV4, MC_SOCKET_DGRAM, 0);
  ASSERT_NE(socket, nullptr);
  McSocketAddress any = ipv4(0, 0);
  ASSERT_EQ(midp_socket_bind(socket, &any), 0);
  McSocketAddress local = ipv4(0, 0);
  EXPECT_EQ(midp_socket_getLocalAddress(socket, &local), 0);
  uint32_t own = midp_socket_getHostByName("");
  // When the host name lookup answers 0, the socket is expected to report loopback instead.
  if (own == 0) own = kLoopback;
  EXPECT_EQ(McSocketAddress_getIPv4(&local), own);
  EXPECT_NE(local.port, 0);
  EXPECT_EQ(midp_socket_getHostByName("localhost"), kLoopback);
  // The .invalid top-level domain is reserved and never resolves; a failed lookup answers 0.
  EXPECT_EQ(midp_socket_getHostByName("no-such-host.invalid"), 0u);
  EXPECT_EQ(midp_socket_close(socket), 0);
}

// Five threads open, register, unregister and close sockets while the resource manager's
// finalisation runs: each socket is closed once, and none is left open or listed.
TEST(MidpSocketThreads, ClosesRaceTheFinalisation) {
  const int before = midp_socket_liveCount();
  cldc_resourceManager_initialize();
  std::vector<std::thread> workers;
  // Sized before the threads start and never resized. Each worker appends only to its own inner
  // list, so no lock is needed.
  std::vector<std::vector<MidpSocket *>> kept(5);
  for (int w = 0; w < 5; ++w) {
    workers.emplace_back([w, &kept] {
      for (int i = 0; i < 40; ++i) {
        MidpSocket *socket = midp_socket_open(MC_SOCKET_FAMILY_IPV4, MC_SOCKET_DGRAM, 0);
        if (socket == nullptr) continue;
        const int listed = cldc_resourceManager_register(reinterpret_cast<CldcResource *>(socket));
        // With i from 0 to 39 this holds 14 times, so a worker keeps at most 14 sockets. A socket
        // whose registration was refused is closed by the worker itself.
        if (i % 3 == 0 && listed == 1) {
          // Left to the finalisation, deleted by its owner afterwards.
          kept[static_cast<size_t>(w)].push_back(socket);
          continue;
        }
        // Must come before the close, which deletes the record: the manager would otherwise still
        // list a dangling pointer.
        cldc_resourceManager_unregister(reinterpret_cast<CldcResource *>(socket));
        midp_socket_close(socket);
      }
    });
  }
  // Gives the workers a moment to start, so the finalisation is likely to meet sockets in
  // different stages. The checks below must hold wherever it lands.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  cldc_resourceManager_finalize();
  // The kept lists may be read only after the join, since workers can still be appending when the
  // finalisation returns.
  for (auto &worker : workers) worker.join();
  for (auto &list : kept) {
    for (MidpSocket *socket : list) {
      EXPECT_EQ(midp_socket_close(socket), 0);
    }
  }
  EXPECT_EQ(midp_socket_liveCount(), before);
  // Every OS slot is free again.
  std::vector<int> handles;
  // Takes every slot at once: a single leaked handle would make one of these opens fail.
  for (int i = 0; i < MC_SOCKET_MAX; ++i) {
    const int h = McSocket_open(MC_SOCKET_FAMILY_IPV4, MC_SOCKET_DGRAM, 0);
    EXPECT_GE(h, 0);
    handles.push_back(h);
  }
  for (int h : handles) McSocket_close(h);
}

}  // namespace
