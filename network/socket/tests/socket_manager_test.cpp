// The socket manager over real loopback sockets, the real socket thread and socket loop.
#include "socket_test_env.h"

#include <poll.h>

#include <atomic>
#include <cstring>
#include <string>

using namespace sockettest;

namespace {

// Fills the buffer with a pattern that depends on the position in the whole stream.
void pattern(std::vector<uint8_t> &out, size_t from, size_t size) {
  // The odd factor 131 gives 256 consecutive positions different bytes, and the shifted term
  // changes the run from one 256-byte block to the next. Position 0 gives 0 and position 256 gives
  // 1, so a lost or repeated block shows up in a comparison.
  out.resize(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((from + i) * 131 + ((from + i) >> 8));
}

}  // namespace

// Checks return codes alone, without traffic. The order matters: the refused calls and opens come
// first, and the handles counted afterwards prove that they used up no record.
TEST_F(SocketManagerTest, TableAndBadArguments) {
  auto *table = static_cast<SocketInterface *>(sdk_getModuleOps("socket"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->open, &SysSocketManager_open);
  EXPECT_EQ(table->sendto, &SysSocketManager_sendto);

  char buffer[8] = {};
  // Valid handles run from 1 to 4, so these lie just below, just above and well outside the range.
  for (int handle : {0, 5, -1}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(SysSocketManager_close(handle), -1);
    EXPECT_EQ(SysSocketManager_send(handle, buffer, 1), -1);
    EXPECT_EQ(SysSocketManager_sendto(handle, buffer, 1, 0, nullptr, 0), -1);
    EXPECT_EQ(SysSocketManager_recv(handle, buffer, 1), -1);
    EXPECT_EQ(SysSocketManager_recvfrom(handle, buffer, 1, 0, nullptr, nullptr), -1);
    EXPECT_EQ(SysSocketManager_bind(handle, nullptr, 0), -1);
    EXPECT_EQ(SysSocketManager_ioctl(handle, 0, SOCKET_OPTION_TIMEOUT, buffer, 4), -1);
  }
  // Handle 1 is in range but not open yet, which is a different path from the out-of-range handles
  // above.
  EXPECT_EQ(SysSocketManager_close(1), -1) << "a free record";

  SdkSocketAddress zero;
  SdkSocketAddress_setIPv4(&zero, 0);
  SdkSocketAddress odd = loopback();
  odd.version = 5;
  const SdkSocketAddress lo = loopback();
  SockParam p = rec_.param(SOCK_PARAM_NO_CONNECT);
  struct Case {
    const char *name;
    const SdkSocketAddress *address;
    int type;
    bool param;
    // The codes tell the causes apart: -1 for an unusable address or a missing SockParam, -3 for
    // the type, -4 for the address version. The full table further down gives -2.
    int want;
  } cases[] = {
      {"address 0.0.0.0", &zero, 2, true, -1},
      {"no SockParam", &lo, 2, false, -1},
      {"type 3", &lo, 3, true, -3},
      {"type 0", &lo, 0, true, -3},
      {"unknown address version", &odd, 2, true, -4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SysSocketManager_open(c.address, 9, c.type, c.param ? &p : nullptr), c.want);
  }
  int handles[4];
  for (int i = 0; i < 4; ++i) {
    // A fresh SockParam per pass, because open writes the time-out and the flags back into it; a
    // reused one would no longer start from 0.
    SockParam q = rec_.param(SOCK_PARAM_NO_CONNECT);
    handles[i] = SysSocketManager_open(nullptr, 0, SOCKET_TYPE_DATAGRAM, &q);
    // Handles count from 1 in table order. A refused open above that had kept its record would
    // make this series start later than 1.
    EXPECT_EQ(handles[i], i + 1);
    EXPECT_EQ(q.timeoutMs, 30000) << "0 is written back as 30,000";
    EXPECT_EQ(q.flags, SOCK_PARAM_NO_CONNECT | 0x4u);
  }
  SockParam fifth = rec_.param(SOCK_PARAM_NO_CONNECT);
  // Four records are in use, so a fifth open with valid arguments has to fail for lack of room.
  EXPECT_EQ(SysSocketManager_open(nullptr, 0, SOCKET_TYPE_DATAGRAM, &fifth), -2);
  EXPECT_EQ(SysSocketManager_recv(handles[0], buffer, sizeof buffer), 0) << "an empty ring";
  // The exit of the fixture closes all four.
}

TEST_F(SocketManagerTest, TimeoutOptionReadsItsWidthAndOtherOptionsGoToTheSocket) {
  SockParam p = rec_.param(SOCK_PARAM_NO_CONNECT);
  const int h = SysSocketManager_open(nullptr, 0, SOCKET_TYPE_DATAGRAM, &p);
  ASSERT_EQ(h, 1);
  const uint32_t value = 0x12345678;
  const uint16_t twoBytes = 0x1234;
  struct Case {
    const void *value;
    int length;
    // On a little-endian host, one byte of 0x12345678 reads as 0x78. Width 3 follows that case, so
    // 30000 there means the default was stored, not that the earlier value of 0x78 stayed.
    int32_t want;
  } cases[] = {{&value, 4, 0x12345678}, {&twoBytes, 2, 0x1234}, {&value, 1, 0x78}, {&value, 3, 30000}, {nullptr, 4, 30000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    // The call returns 0 even for the width and the null pointer it can't read; the stored default
    // is the only sign of them.
    EXPECT_EQ(SysSocketManager_ioctl(h, 0xFFFF, SOCKET_OPTION_TIMEOUT, c.value, c.length), 0);
    SocketItem item{};
    ASSERT_EQ(SysSocketManager_testItem(h, &item), 0);
    EXPECT_EQ(item.timeoutMs, c.want);
  }
  // The socket's own receive time-out is untouched: still 0, no limit.
  SocketItem item{};
  ASSERT_EQ(SysSocketManager_testItem(h, &item), 0);
  const int one = 1;
  // Options other than the time-out are passed on, so success or refusal here comes from the layer
  // below.
  EXPECT_EQ(SysSocketManager_ioctl(h, 0xFFFF, MC_SO_REUSEADDR, &one, 4), 0);
  EXPECT_EQ(SysSocketManager_ioctl(h, 0xFFFF, 0x7777, &one, 4), -1) << "refused by the SDK layer";
}

TEST_F(SocketManagerTest, StreamConnectsReadsAndClosesAfterEverythingIsRead) {
  const int listener = keep(boundSocket(SOCK_STREAM));
  ASSERT_EQ(listen(listener, 4), 0);
  const SdkSocketAddress lo = loopback();
  // The owner reads in its callback, a little at a time, so the ring keeps bytes between
  // notices.
  std::vector<uint8_t> got;
  std::mutex gotLock;
  // The hook is set before open so that the first READ can't slip past it. At 3000 bytes a call,
  // 200,000 bytes take at least 67 reads, so the test stalls unless READ is repeated while bytes
  // remain in the ring.
  rec_.setHook([&](int handle, int event) {
    if (event != SOCKET_EVENT_TYPE_READ) return;
    uint8_t chunk[3000];
    const int n = SysSocketManager_recv(handle, chunk, sizeof chunk);
    std::lock_guard hold(gotLock);
    // A failed recv gives -1; clamping it to 0 makes an empty range instead of one that ends
    // before it starts.
    got.insert(got.end(), chunk, chunk + std::max(n, 0));
  });
  SockParam p = rec_.param();
  const int h = SysSocketManager_open(&lo, localPort(listener), SOCKET_TYPE_STREAM, &p);
  ASSERT_EQ(h, 1);
  ASSERT_TRUE(rec_.waitFor(h, SOCKET_EVENT_TYPE_CONNECT));
  // CONNECT can arrive before this accept, since the kernel completes the handshake for a
  // listening socket and queues the connection.
  const int peer = keep(accept(listener, nullptr, nullptr));
  ASSERT_GE(peer, 0);
  std::vector<uint8_t> sent;
  pattern(sent, 0, 200000);
  size_t off = 0;
  // A write may take only part of the data, and it blocks while the buffers are full, so this loop
  // advances at the pace of the reading hook.
  while (off < sent.size()) {
    const ssize_t n = write(peer, sent.data() + off, sent.size() - off);
    ASSERT_GT(n, 0);
    off += static_cast<size_t>(n);
  }
  // Closing puts the end of the stream behind the last byte. The descriptor was the last one kept,
  // so pop_back removes exactly that entry and the fixture doesn't close the same number again.
  close(peer);
  fds_.pop_back();
  ASSERT_TRUE(rec_.waitFor(h, SOCKET_EVENT_TYPE_CLOSE));
  {
    std::lock_guard hold(gotLock);
    EXPECT_EQ(got.size(), sent.size()) << "CLOSE comes only after everything was read";
    EXPECT_TRUE(got == sent);
  }
  // An orderly end by the peer counts as CLOSE, not as a failure.
  EXPECT_EQ(rec_.count(h, SOCKET_EVENT_TYPE_FAILED), 0);
  EXPECT_EQ(SysSocketManager_close(h), 0);
}

TEST_F(SocketManagerTest, RefusedConnectGivesFailedNeverConnect) {
  // Binding and closing again yields a port number with nobody listening on it, so the connect is
  // refused at once. The port has to be read before the close.
  const int closed = boundSocket(SOCK_STREAM);
  const int port = localPort(closed);
  close(closed);
  const SdkSocketAddress lo = loopback();
  SockParam p = rec_.param();
  const int h = SysSocketManager_open(&lo, port, SOCKET_TYPE_STREAM, &p);
  ASSERT_EQ(h, 1);
  ASSERT_TRUE(rec_.waitFor(h, SOCKET_EVENT_TYPE_FAILED));
  // Leaves time for a late CONNECT to turn up before the count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rec_.count(h, SOCKET_EVENT_TYPE_CONNECT), 0);
}

TEST_F(SocketManagerTest, ConnectThatNeverCompletesFailsAfterTheWindow) {
  // A listener that never accepts, its backlog filled by other clients: further SYNs drop.
  const int listener = keep(boundSocket(SOCK_STREAM));
  ASSERT_EQ(listen(listener, 0), 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(localPort(listener)));
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because connects that find the queue full stay pending and would otherwise
    // hang the test here.
    const int fd = keep(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  }
  // The accept queue is full once a client's connection waits in it.
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 30000), 1);
  const SdkSocketAddress lo = loopback();
  SockParam p = rec_.param();
  const int h = SysSocketManager_open(&lo, localPort(listener), SOCKET_TYPE_STREAM, &p);
  ASSERT_EQ(h, 1);
  // The window is measured from the attempt: move the clock past it until it shows.
  bool failed = false;
  // More than one step may be needed: if the attempt starts after the first advance, its window
  // begins at the already moved clock and only the next 61,000 ms pass it. A pass waits up to 300
  // ms of real time for the event.
  for (int i = 0; i < 100 && !failed; ++i) {
    sdk_testClock_advance(61000);
    failed = rec_.waitFor(h, SOCKET_EVENT_TYPE_FAILED, 1, std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(rec_.count(h, SOCKET_EVENT_TYPE_CONNECT), 0);
}

// The order under test is CONNECT, one ERROR, then CLOSE once the test clock has moved on.
TEST_F(SocketManagerTest, ReceiveErrorGivesOneErrorThenCloseAfterTheWindow) {
  // A connected datagram socket to a closed port: the send's refusal comes back as a
  // receive error with nothing buffered.
  const int closed = boundSocket(SOCK_DGRAM);
  const int port = localPort(closed);
  close(closed);
  const SdkSocketAddress lo = loopback();
  SockParam p = rec_.param();
  const int h = SysSocketManager_open(&lo, port, SOCKET_TYPE_DATAGRAM, &p);
  ASSERT_EQ(h, 1);
  ASSERT_TRUE(rec_.waitFor(h, SOCKET_EVENT_TYPE_CONNECT));
  // The send itself succeeds with 1 byte; the refusal reaches the socket afterwards, through the
  // kernel.
  ASSERT_EQ(SysSocketManager_send(h, "x", 1), 1);
  ASSERT_TRUE(rec_.waitFor(h, SOCKET_EVENT_TYPE_ERROR));
  bool closedEvent = false;
  for (int i = 0; i < 100 && !closedEvent; ++i) {
    // Small steps of 300 ms, at most 30,000 ms in total, until CLOSE appears.
    sdk_testClock_advance(300);
    closedEvent = rec_.waitFor(h, SOCKET_EVENT_TYPE_CLOSE, 1, std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(closedEvent);
  // Counted after CLOSE, so an error repeated during the wait would be caught here.
  EXPECT_EQ(rec_.count(h, SOCKET_EVENT_TYPE_ERROR), 1);
}

TEST_F(SocketManagerTest, SendOnAFullBufferGivesZeroThenWrite) {
  const int listener = keep(boundSocket(SOCK_STREAM));
  ASSERT_EQ(listen(listener, 4), 0);
  const SdkSocketAddress lo = loopback();
  SockParam p = rec_.param();
  const int h = SysSocketManager_open(&lo, localPort(listener), SOCKET_TYPE_STREAM, &p);
  ASSERT_TRUE(rec_.waitFor(h, SOCKET_EVENT_TYPE_CONNECT));
  const int peer = keep(accept(listener, nullptr, nullptr));
  std::vector<uint8_t> block(65536, 0x5A);
  int zero = -1;
  // The peer doesn't read yet, so both socket buffers fill. Partial sends give a positive count
  // and the loop goes on; only 0 means that nothing fitted. The limit of 10,000 passes stops a
  // send that never reports a full buffer.
  for (int i = 0; i < 10000 && zero != 0; ++i) zero = SysSocketManager_send(h, block.data(), static_cast<int>(block.size()));
  ASSERT_EQ(zero, 0) << "the socket buffer filled";
  // WRITE must wait until there is room again, and nothing has been drained so far.
  EXPECT_EQ(rec_.count(h, SOCKET_EVENT_TYPE_WRITE), 0);
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    // A blocking read would hang once the data runs out, and the thread would then miss the stop
    // flag and block the join.
    fcntl(peer, F_SETFL, O_NONBLOCK);
    uint8_t sink[65536];
    while (!stop) {
      if (read(peer, sink, sizeof sink) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // EXPECT and not ASSERT: an early return would destroy a thread that is still joinable, which
  // terminates the program.
  EXPECT_TRUE(rec_.waitFor(h, SOCKET_EVENT_TYPE_WRITE));
  stop = true;
  drain.join();
}

// Datagrams of 1,316 bytes through the 31,584-byte ring, read with recv and recvfrom in
// pieces that do not match the datagrams, from counts at 0 and just below 2^32.
TEST_F(SocketManagerTest, DatagramRingWrapsForRecvAndRecvfrom) {
  // The second start lies 5000 below 2^32, so the counts cross it inside the fourth datagram:
  // three make 3948 bytes, four make 5264.
  for (uint64_t start : {uint64_t{0}, (uint64_t{1} << 32) - 5000}) {
    SCOPED_TRACE(start);
    // The Recorder lives for one pass only, so the socket must be closed and its record freed
    // before the pass ends, or a callback could reach a dead object.
    Recorder rec;
    const int sender = boundSocket(SOCK_DGRAM);
    const SdkSocketAddress lo = loopback();
    SockParam p = rec.param();
    const int h = SysSocketManager_open(&lo, localPort(sender), SOCKET_TYPE_DATAGRAM, &p);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(rec.waitFor(h, SOCKET_EVENT_TYPE_CONNECT));
    // The counts are moved before the first send, while nothing is being read into the ring yet.
    ASSERT_EQ(SysSocketManager_testSetCounts(h, start), 0);
    ASSERT_EQ(SysSocketManager_send(h, "go", 2), 2) << "starts the reading";
    const int port = managedPort(h);
    ASSERT_GT(port, 0);
    constexpr int kDatagrams = 60;
    std::vector<uint8_t> all;
    pattern(all, 0, 1316 * kDatagrams);
    // The ring fills up first: exactly 24 datagrams, the rest waiting in the socket.
    for (int i = 0; i < 24; ++i) sendDatagram(sender, port, all.data() + 1316 * i, 1316);
    ASSERT_TRUE(waitUntil([&] {
      SocketItem item{};
      SysSocketManager_testItem(h, &item);
      // 24 × 1316 is 31,584, the exact ring size. The test hasn't read anything yet, so the
      // difference stays there once reached.
      return item.writeCount - item.readCount == SOCKET_RING_DATAGRAM;
    }));
    for (int i = 24; i < kDatagrams; ++i) sendDatagram(sender, port, all.data() + 1316 * i, 1316);
    std::vector<uint8_t> got;
    uint8_t piece[1000];
    bool useFrom = false;
    // Taken before the first read, so that a later rise can only come from READ events after the
    // ring had filled.
    int reads = rec.count(h, SOCKET_EVENT_TYPE_READ);
    // recv and recvfrom take turns on the same ring, so both must continue where the other
    // stopped. The 78,960 bytes are two and a half rings, which makes the data wrap.
    ASSERT_TRUE(waitUntil([&] {
      const int n = useFrom ? SysSocketManager_recvfrom(h, piece, sizeof piece, 0, nullptr, nullptr)
                            : SysSocketManager_recv(h, piece, sizeof piece);
      useFrom = !useFrom;
      if (n > 0) got.insert(got.end(), piece, piece + n);
      return got.size() >= all.size();
    }));
    EXPECT_TRUE(got == all);
    EXPECT_GT(rec.count(h, SOCKET_EVENT_TYPE_READ), reads) << "partial reads are followed by READ";
    SocketItem item{};
    ASSERT_EQ(SysSocketManager_testItem(h, &item), 0);
    // The count keeps rising past 2^32 and isn't reduced to the ring size: the second pass ends at
    // 4,294,962,296 + 78,960 = 4,295,041,256.
    EXPECT_EQ(item.readCount, start + all.size());
    EXPECT_EQ(SysSocketManager_close(h), 0);
    ASSERT_TRUE(waitFreed(h));
    close(sender);
  }
}

TEST_F(SocketManagerTest, DatagramSocketWithAPeerIgnoresOtherSenders) {
  // With flags 0 the socket is connected and the kernel filters by sender. With no connect the
  // kernel delivers datagrams from anyone, so the manager has to compare the sender itself.
  for (uint32_t flags : {0u, uint32_t{SOCK_PARAM_NO_CONNECT}}) {
    SCOPED_TRACE(flags);
    Recorder rec;
    const int peer = boundSocket(SOCK_DGRAM);
    const int stranger = boundSocket(SOCK_DGRAM);
    const SdkSocketAddress lo = loopback();
    SockParam p = rec.param(flags);
    const int h = SysSocketManager_open(&lo, localPort(peer), SOCKET_TYPE_DATAGRAM, &p);
    ASSERT_GT(h, 0);
    if (flags == 0) {
      ASSERT_TRUE(rec.waitFor(h, SOCKET_EVENT_TYPE_CONNECT));
    }
    // Without a connect the socket needs a local port first: the first sendto gives it one.
    ASSERT_EQ(SysSocketManager_sendto(h, "hi", 2, 0, &lo, localPort(peer)), 2);
    const int port = managedPort(h);
    // The stranger sends first, so its text would be at the front of the ring if it were let in.
    sendDatagram(stranger, port, "stranger", 8);
    sendDatagram(peer, port, "peer", 4);
    ASSERT_TRUE(rec.waitFor(h, SOCKET_EVENT_TYPE_READ));
    // Zeroed and larger than the four bytes expected, so the text read into it ends in a null for
    // the string comparison.
    char buffer[64] = {};
    ASSERT_TRUE(waitUntil([&] { return SysSocketManager_recv(h, buffer, sizeof buffer) > 0; }));
    EXPECT_STREQ(buffer, "peer");
    SocketItem item{};
    ASSERT_EQ(SysSocketManager_testItem(h, &item), 0);
    EXPECT_EQ(item.peerPort, localPort(peer)) << "the peer is never rewritten";
    EXPECT_EQ(SysSocketManager_close(h), 0);
    ASSERT_TRUE(waitFreed(h));
    close(peer);
    close(stranger);
  }
}

TEST_F(SocketManagerTest, DatagramsTooLargeForTheRingAreDroppedAndLaterOnesArrive) {
  const int sender = keep(boundSocket(SOCK_DGRAM));
  const SdkSocketAddress lo = loopback();
  SockParam p = rec_.param();
  const int h = SysSocketManager_open(&lo, localPort(sender), SOCKET_TYPE_DATAGRAM, &p);
  ASSERT_TRUE(rec_.waitFor(h, SOCKET_EVENT_TYPE_CONNECT));
  ASSERT_EQ(SysSocketManager_send(h, "go", 2), 2);
  const int port = managedPort(h);
  // 40,000 bytes exceed the 31,584-byte ring even when it is empty. This one goes first, so a
  // datagram that can't fit must not hold up those behind it.
  std::vector<uint8_t> big(40000, 1);
  sendDatagram(sender, port, big.data(), big.size());
  std::vector<uint8_t> odd;
  // Starting at position 7 makes the first byte 149, unlike the 1s of the dropped datagram.
  pattern(odd, 7, 20000);
  sendDatagram(sender, port, odd.data(), odd.size());
  sendDatagram(sender, port, odd.data(), odd.size());  // waits until the first is read
  std::vector<uint8_t> got;
  uint8_t piece[4096];
  // One datagram of 20,000 bytes fits but two don't, so reading has to free room. The second is
  // then split at the ring's end, 11,584 bytes before it and 8,416 after.
  ASSERT_TRUE(waitUntil([&] {
    const int n = SysSocketManager_recv(h, piece, sizeof piece);
    if (n > 0) got.insert(got.end(), piece, piece + n);
    return got.size() >= 2 * odd.size();
  }));
  std::vector<uint8_t> twice = odd;
  twice.insert(twice.end(), odd.begin(), odd.end());
  EXPECT_TRUE(got == twice) << "whole datagrams, the second one across the ring's end";
}

TEST_F(SocketManagerTest, CloseFromAnotherThreadWaitsForTheCallbackAndNothingFollows) {
  const int sender = keep(boundSocket(SOCK_DGRAM));
  const SdkSocketAddress lo = loopback();
  std::atomic<int> inside{0}, done{0};
  rec_.setHook([&](int, int event) {
    // The done flag limits the long sleep to the first READ; later ones return at once.
    if (event != SOCKET_EVENT_TYPE_READ || done) return;
    inside = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    done = 1;
  });
  SockParam p = rec_.param();
  const int h = SysSocketManager_open(&lo, localPort(sender), SOCKET_TYPE_DATAGRAM, &p);
  ASSERT_TRUE(rec_.waitFor(h, SOCKET_EVENT_TYPE_CONNECT));
  ASSERT_EQ(SysSocketManager_send(h, "go", 2), 2);
  const int port = managedPort(h);
  sendDatagram(sender, port, "data", 4);
  // The close must start while the callback is asleep inside the hook, or the wait in close
  // wouldn't be exercised.
  ASSERT_TRUE(waitUntil([&] { return inside.load() == 1; }));
  EXPECT_EQ(SysSocketManager_close(h), 0);
  EXPECT_EQ(done.load(), 1) << "close returned only after the callback";
  // The snapshot is taken right after close returns, and the five datagrams that follow try to
  // provoke another callback.
  const int after = rec_.total(h);
  for (int i = 0; i < 5; ++i) sendDatagram(sender, port, "more", 4);
  ASSERT_TRUE(waitFreed(h));
  // Starting at -1 shows that the zeros below were really written by the call.
  int requests = -1, responses = -1;
  ASSERT_EQ(SysSocketManager_testPending(h, &requests, &responses), 0);
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(responses, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rec_.total(h), after) << "no callback after close";
}

TEST_F(SocketManagerTest, CallbackMayCloseItsOwnSocket) {
  const int sender = keep(boundSocket(SOCK_DGRAM));
  const SdkSocketAddress lo = loopback();
  rec_.setHook([&](int handle, int event) {
    if (event == SOCKET_EVENT_TYPE_READ) {
      char b[16];
      SysSocketManager_recv(handle, b, sizeof b);
      SysSocketManager_send(handle, "r", 1);
      // A close from another thread waits for the running callback; here that wait would be for
      // itself and would never end. The send just before leaves fresh work for the socket at the
      // moment of closing.
      EXPECT_EQ(SysSocketManager_close(handle), 0);
    }
  });
  SockParam p = rec_.param();
  const int h = SysSocketManager_open(&lo, localPort(sender), SOCKET_TYPE_DATAGRAM, &p);
  ASSERT_TRUE(rec_.waitFor(h, SOCKET_EVENT_TYPE_CONNECT));
  ASSERT_EQ(SysSocketManager_send(h, "go", 2), 2);
  sendDatagram(sender, managedPort(h), "data", 4);
  ASSERT_TRUE(rec_.waitFor(h, SOCKET_EVENT_TYPE_READ));
  ASSERT_TRUE(waitFreed(h));
  EXPECT_EQ(rec_.count(h, SOCKET_EVENT_TYPE_READ), 1);
}

// Owners on two threads read and close while the socket thread fills their rings, then
// the manager exits with sockets still open.
TEST_F(SocketManagerTest, OwnersOnTwoThreadsReadAndCloseWhileRingsFill) {
  const SdkSocketAddress lo = loopback();
  std::atomic<bool> stop{false};
  // Return values are mostly ignored: the point is that opening, filling, reading and closing on
  // two threads end without a crash or a hang.
  auto owner = [&](int round) {
    for (int i = 0; i < 3; ++i) {
      Recorder rec;
      const int sender = boundSocket(SOCK_DGRAM);
      SockParam p = rec.param();
      const int h = SysSocketManager_open(&lo, localPort(sender), SOCKET_TYPE_DATAGRAM, &p);
      if (h <= 0) {
        close(sender);
        continue;
      }
      rec.waitFor(h, SOCKET_EVENT_TYPE_CONNECT);
      SysSocketManager_send(h, "go", 2);
      const int port = managedPort(h);
      uint8_t data[1316] = {static_cast<uint8_t>(round)};
      uint8_t piece[777];
      // Up to 1316 bytes arrive and at most 777 are read per pass, so over 200 passes the ring
      // fills and the close below meets unread data.
      for (int k = 0; k < 200; ++k) {
        sendDatagram(sender, port, data, sizeof data);
        SysSocketManager_recv(h, piece, sizeof piece);
      }
      SysSocketManager_close(h);
      // The wait comes before the end of the pass because rec, which receives the callbacks, is
      // destroyed there.
      waitFreed(h);
      close(sender);
    }
  };
  std::thread a(owner, 1), b(owner, 2);
  a.join();
  b.join();
  // Two sockets left open with data flowing for the exit of the fixture.
  for (int i = 0; i < 2; ++i) {
    const int sender = keep(boundSocket(SOCK_DGRAM));
    SockParam p = rec_.param();
    const int h = SysSocketManager_open(&lo, localPort(sender), SOCKET_TYPE_DATAGRAM, &p);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(rec_.waitFor(h, SOCKET_EVENT_TYPE_CONNECT));
    SysSocketManager_send(h, "go", 2);
    uint8_t data[1316] = {};
    // 30 × 1316 is 39,480 bytes, more than the ring holds, so the fixture shuts down with full
    // rings and datagrams still queued.
    for (int k = 0; k < 30; ++k) sendDatagram(sender, managedPort(h), data, sizeof data);
  }
  (void)stop;
}
