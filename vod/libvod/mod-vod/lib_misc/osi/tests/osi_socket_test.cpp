// The VOD socket layer on loopback sockets: owned slots turned into event messages in the
// owner's queue by polling passes, the slot and host tables' limits, the address texts (against
// python3's socket.inet_aton), and the box's addresses from the network module and windevice.ini.
#include "osi_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "../../tests/loopback_peers.h"
#include "mc_mem.h"
#include "netdev_settings.h"
#include "osi_ipc.h"
#include "sdk_module.h"
#include "sdk_socket.h"
#include "vod_porting.h"
#include "wbx_system_porting.h"
#include "wbx_windevice.h"

namespace {

// The owner id that most cases give their slots. SetUp registers a handler for this id and for 10;
// kOwner + 1 has none, so events of a slot owned by it never reach events_.
constexpr int kOwner = 20;

// A copy of one event message, made before the handler frees it, so that the checks can read it
// afterwards. hadBuffer is kept apart from data because a missing buffer and a buffer of no bytes
// both leave data empty.
struct Event {
  // As the cases use them: 1 is a completed connect, 2 a closed or dead stream, 3 data to read, 6
  // a connection waiting to be accepted.
  uint32_t type;
  int slot;
  uint32_t address;
  uint32_t port;
  std::string data;
  bool hadBuffer;
};
// The IPC handler is a plain function without a context argument, so it reaches the running test's
// vector through this pointer. It is valid from SetUp to the end of TearDown, and messages may be
// delivered only in that time.
std::vector<Event> *g_events = nullptr;

// The receiver owns both the message and the data buffer that hangs on its payload. The buffer's
// address is read from the payload, so the buffer is freed first, while the message still exists.
int recordEvent(OsiMsg *msg) {
  auto *p = reinterpret_cast<OsiSocketEventPayload *>(msg->payload);
  Event e{p->ulType, p->iSocketId, p->sourceAddress, p->sourcePort, {}, p->data != nullptr};
  // The length counts only when there is a buffer. Assigning by length keeps zero bytes in the
  // data.
  if (p->data) e.data.assign(reinterpret_cast<const char *>(p->data), static_cast<size_t>(p->length));
  g_events->push_back(e);
  if (p->data) McMem_free(p->data, __FILE__, __LINE__);
  McMem_free(msg, __FILE__, __LINE__);
  return 0;
}

int netdevInfo(int op, void *out) {
  if (op != 4 || !out) return -1;
  static_cast<NetIfconfig *>(out)->address = 0x0A000002;
  return 0;
}

// Each test gets a module bridge with a netdev double, an IPC queue with two handlers and a fresh
// slot table. Nothing runs in the background: events arise and arrive only while a test calls the
// polling and delivery functions itself.
class OsiSocket : public sdktest::SdkTest {
 public:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-libvod-level = 7\n");
    g_events = &events_;
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    netdev_[0] = reinterpret_cast<void *>(&netdevInfo);
    // The record and its table are members of the fixture, so they outlive the registration, which
    // ends with the finalize in TearDown.
    netdevRecord_.table = netdev_.data();
    ASSERT_EQ(sdk_registerModule("netdev", &netdevRecord_), 1);
    ASSERT_EQ(Voip_OSI_Ipc_Init(), 0);
    ASSERT_EQ(Voip_OSI_Ipc_Register(kOwner, recordEvent), 0);
    ASSERT_EQ(Voip_OSI_Ipc_Register(10, recordEvent), 0);
    Voip_OSI_SocketInit();
  }
  // The sockets go first, then the queue their events are sent to. The event pointer is cleared
  // only after the queue is gone, so no late delivery can write through null.
  void TearDown() override {
    Voip_OSI_SocketUnInit();
    Voip_OSI_Ipc_UnInit();
    vod_porting_release();
    sdk_modBridge_finalize();
    g_events = nullptr;
    SdkTest::TearDown();
  }

  // Polling passes and deliveries until `done` holds; false after a minute.
  bool pollUntil(const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // The pass puts event messages in the queue and MainProc hands them to the handlers; without
      // either of the two, done() would not see anything new.
      Voip_OSI_select();
      Voip_OSI_Ipc_MainProc();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // A few more passes, for checks that nothing more comes.
  void settle() {
    // Twenty rounds with 5 ms sleeps watch for at least 100 ms, enough for a repeated event on
    // loopback to show up.
    for (int i = 0; i < 20; ++i) {
      Voip_OSI_select();
      Voip_OSI_Ipc_MainProc();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The tests bind to port 0 and let the system choose, so parallel runs do not collide; the
  // chosen port is read back from the SDK socket under the slot. The address starts with port 0,
  // which is returned if the query leaves it untouched.
  static int localPort(int slot) {
    McSocketAddress local;
    McSocketAddress_setIPv4(&local, 0, 0);
    network_socket_get_local_address(Voip_OSI_SdkSocket(slot), &local);
    return local.port;
  }
  // A listening slot of the owner on 127.0.0.1.
  int listeningSlot(int owner) {
    const int slot = Voip_OSI_socket(0);
    // EXPECT is used here because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns int.
    EXPECT_GE(slot, 0);
    EXPECT_EQ(Voip_OSI_SetSocketOwner(slot, owner), 0);
    EXPECT_EQ(Voip_OSI_bind(slot, 0x7F000001, 0), 0);
    EXPECT_EQ(Voip_OSI_listen(slot, 4), 0);
    return slot;
  }
  // A plain system socket outside the slot table, so the peer uses up no slot. The connect
  // completes as soon as the listener's backlog takes it, before any accept, which lets one thread
  // play both sides. The caller closes the descriptor.
  static int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return fd;
  }
  size_t count(uint32_t type) const {
    size_t n = 0;
    for (const auto &e : events_) n += e.type == type;
    return n;
  }

  std::vector<Event> events_;
  std::array<void *, 8> netdev_{};
  SdkModule netdevRecord_{};
};

// The cases share one fixture and one slot table, so each must start from no open slots and no
// recorded events; the loop at the end sees to that. An ASSERT inside a case leaves only that
// case's lambda, so the cleanup and the later cases still run.
TEST_F(OsiSocket, SlotRulesTable) {
  struct Case {
    const char *name;
    std::function<void(OsiSocket &)> run;
  };
  const std::vector<Case> cases = {
      {"the 21st socket fails and leaves no SDK socket open",
       [](OsiSocket &) {
         std::vector<int> slots;
         // Alternates kind 0, a stream socket, with kind 1, a datagram socket; both draw on the
         // same supply.
         for (int i = 0; i < 20; ++i) slots.push_back(Voip_OSI_socket(i % 2));
         // The OS layer holds 16 sockets: four opens fail there, the rest take slots 0 to 15.
         int opened = 0;
         for (int s : slots) opened += s >= 0;
         EXPECT_EQ(opened, Voip_OSI_OpenCount());
         // The failures must all come at the end: once one open fails, the later ones fail too.
         for (int i = opened; i < 20; ++i) EXPECT_EQ(slots[static_cast<size_t>(i)], -1);
         Voip_OSI_SocketUnInit();
         // There is no new SocketInit here, so UnInit has to leave the table ready for use.
         // Sixteen opens succeed again only if the first round's sockets were really closed; one
         // close then leaves 16 - 1 = 15.
         for (int i = 0; i < 16; ++i) slots[static_cast<size_t>(i)] = Voip_OSI_socket(1);
         Voip_OSI_close(slots[0]);
         EXPECT_EQ(Voip_OSI_OpenCount(), 15);
       }},
      {"an owned datagram slot sends one event 3 with the datagram and its source",
       [](OsiSocket &t) {
         const int slot = Voip_OSI_socket(1);
         ASSERT_EQ(Voip_OSI_SetSocketOwner(slot, kOwner), 0);
         ASSERT_EQ(Voip_OSI_bind(slot, 0x7F000001, 0), 0);
         const libmisctest::UdpPeer sender;
         sender.sendTo(localPort(slot), "datagram one");
         ASSERT_TRUE(t.pollUntil([&] { return !t.events_.empty(); }));
         // A duplicate would come from a later pass, so the exact count is checked only after some
         // more rounds.
         t.settle();
         ASSERT_EQ(t.events_.size(), 1u);
         EXPECT_EQ(t.events_[0].type, 3u);
         EXPECT_EQ(t.events_[0].slot, slot);
         EXPECT_EQ(t.events_[0].data, "datagram one");
         EXPECT_EQ(t.events_[0].address, 0x7F000001u);
         EXPECT_EQ(t.events_[0].port, static_cast<uint32_t>(sender.port));
       }},
      {"owner 10 reads its sockets itself: event 3 carries no buffer",
       [](OsiSocket &t) {
         const int slot = Voip_OSI_socket(1);
         ASSERT_EQ(Voip_OSI_SetSocketOwner(slot, 10), 0);
         ASSERT_EQ(Voip_OSI_bind(slot, 0x7F000001, 0), 0);
         const libmisctest::UdpPeer sender;
         sender.sendTo(localPort(slot), "left for the owner");
         ASSERT_TRUE(t.pollUntil([&] { return !t.events_.empty(); }));
         EXPECT_EQ(t.events_[0].type, 3u);
         EXPECT_FALSE(t.events_[0].hadBuffer);
         char buf[64];
         // The datagram was left in the socket when the event was sent, so the owner's own read
         // still gets all 18 bytes. The null pointers show that the source address is optional.
         EXPECT_EQ(Voip_OSI_recvfrom(slot, buf, sizeof buf, 0, nullptr, nullptr), 18);
       }},
      {"a closed peer gives event 2 from the read and a second in place of event 3",
       [](OsiSocket &t) {
         const int listener = t.listeningSlot(kOwner);
         const int fd = connectTo(localPort(listener));
         // Accept is called only after event 6 has told that a connection is waiting.
         ASSERT_TRUE(t.pollUntil([&] { return t.count(6) == 1; }));
         uint32_t peer = 0;
         uint16_t peerPort = 0;
         const int accepted = Voip_OSI_accept(listener, &peer, &peerPort);
         ASSERT_GE(accepted, 0);
         EXPECT_EQ(peer, 0x7F000001u);
         close(fd);
         ASSERT_TRUE(t.pollUntil([&] { return t.count(2) >= 2; }));
         // The wait ends at two or more, so the exact count is checked separately to catch a third
         // event delivered in the same round.
         EXPECT_EQ(t.count(2), 2u);
         EXPECT_EQ(t.count(3), 0u);
         Voip_OSI_close(accepted);
       }},
      {"a completed connect is reported once",
       [](OsiSocket &t) {
         // The listener's owner has no handler, so its own event 6 is not recorded among the
         // connecting slot's events.
         const int listener = t.listeningSlot(kOwner + 1);
         const int slot = Voip_OSI_socket(0);
         ASSERT_EQ(Voip_OSI_SetSocketOwner(slot, kOwner), 0);
         ASSERT_EQ(Voip_OSI_connect(slot, 0x7F000001, static_cast<uint16_t>(localPort(listener))), 0);
         ASSERT_TRUE(t.pollUntil([&] { return t.count(1) == 1; }));
         // A connected stream stays writable, so a layer that did not remember its report would
         // send event 1 again on every pass.
         t.settle();
         EXPECT_EQ(t.count(1), 1u);
       }},
      {"a second owner is refused and the first stays",
       [](OsiSocket &) {
         const int slot = Voip_OSI_socket(0);
         EXPECT_EQ(Voip_OSI_SetSocketOwner(slot, kOwner), 0);
         // Naming the same owner again is no error; only a different one is refused.
         EXPECT_EQ(Voip_OSI_SetSocketOwner(slot, kOwner), 0);
         EXPECT_EQ(Voip_OSI_SetSocketOwner(slot, 7), -1);
       }},
      {"a listening slot reports event 6 and accept gives a kind-2 slot of the same owner",
       [](OsiSocket &t) {
         const int listener = t.listeningSlot(kOwner);
         const int fd = connectTo(localPort(listener));
         ASSERT_TRUE(t.pollUntil([&] { return t.count(6) == 1; }));
         // Both address pointers may be null when the caller does not want the peer.
         const int accepted = Voip_OSI_accept(listener, nullptr, nullptr);
         ASSERT_GE(accepted, 0);
         ::send(fd, "hi", 2, 0);
         ASSERT_TRUE(t.pollUntil([&] { return t.count(3) == 1; }));
         EXPECT_EQ(t.events_.back().slot, accepted);
         EXPECT_EQ(t.events_.back().data, "hi");
         EXPECT_EQ(t.events_.back().address, 0u) << "a kind-2 slot is read with recv";
         close(fd);
       }},
      {"recv on a closed slot gives -2 and out-of-range slots -1",
       [](OsiSocket &) {
         char buf[8];
         const int slot = Voip_OSI_socket(0);
         Voip_OSI_close(slot);
         EXPECT_EQ(Voip_OSI_recv(slot, buf, sizeof buf, 0), -2);
         EXPECT_EQ(Voip_OSI_recvfrom(slot, buf, sizeof buf, 0, nullptr, nullptr), -2);
         EXPECT_EQ(Voip_OSI_shutdown(slot, 2), -2);
         // Slots run from 0 to 19, so 20 is the first index past the table. A slot in range but
         // closed gives -2 instead, which lets a caller tell the two apart.
         EXPECT_EQ(Voip_OSI_recv(20, buf, sizeof buf, 0), -1);
         EXPECT_EQ(Voip_OSI_close(-1), -1);
       }},
      {"an owned kind-1 slot whose read gives nothing drops the event; kind 0 sends event 2",
       [](OsiSocket &t) {
         const int udp = Voip_OSI_socket(1);
         ASSERT_EQ(Voip_OSI_SetSocketOwner(udp, kOwner), 0);
         // The event is raised by hand on a socket that has received nothing, so the read behind
         // it comes back without data. For a datagram slot that is no news for the owner.
         EXPECT_EQ(Voip_OSI_SocketEvent(udp, 3), 0);
         Voip_OSI_Ipc_MainProc();
         EXPECT_TRUE(t.events_.empty());
         // This stream was never connected, so the read fails instead of merely finding nothing.
         const int tcp = Voip_OSI_socket(0);
         ASSERT_EQ(Voip_OSI_SetSocketOwner(tcp, kOwner), 0);
         EXPECT_EQ(Voip_OSI_SocketEvent(tcp, 3), 0);
         Voip_OSI_Ipc_MainProc();
         // The read itself reports the dead stream, and the event goes as event 2.
         ASSERT_EQ(t.events_.size(), 2u);
         EXPECT_EQ(t.count(2), 2u);
         EXPECT_FALSE(t.events_[1].hadBuffer);
       }},
      {"the 21st host entry is refused and an unknown key cannot be removed",
       [](OsiSocket &) {
         // The entries are told apart by key and not by name: the same name fills all twenty
         // places.
         for (uint32_t key = 1; key <= 20; ++key) EXPECT_EQ(Voip_OSI_AddHost("localhost", key), 0);
         EXPECT_EQ(Voip_OSI_AddHost("localhost", 21), -1);
         uint32_t address = 0;
         EXPECT_EQ(Voip_OSI_GetHost(3, &address), 0);
         EXPECT_EQ(address, 0x7F000001u);
         EXPECT_EQ(Voip_OSI_RemoveHost(99), -1);
         EXPECT_EQ(Voip_OSI_RemoveHost(3), 0);
         // Key 21 was refused above and is taken now, because removing key 3 freed a place.
         EXPECT_EQ(Voip_OSI_AddHost("localhost", 21), 0);
       }},
      {"a bind to a multicast group joins it, one past the range binds plainly",
       [](OsiSocket &) {
         const int group = Voip_OSI_socket(1);
         sdktest::Capture::clear();
         // The join names the box's address (10.0.0.2 here), which loopback does not have:
         // the join is refused after the bind to the any-address, and the line says so.
         EXPECT_EQ(Voip_OSI_bind(group, 0xEFFFFFFF, 0), -1);
         EXPECT_NE(sdktest::Capture::all().find("join multicast group(0xefffffff@0xa000002)"), std::string::npos);
         const int plain = Voip_OSI_socket(1);
         EXPECT_EQ(Voip_OSI_bind(plain, 0xF0000001, 0), -1) << "240.0.0.1 is bound as a unicast address";
         // The log still holds the first group's line, so the search names the second address to
         // match only a join of that one.
         EXPECT_EQ(sdktest::Capture::all().find("join multicast group(0xf0000001"), std::string::npos);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    c.run(*this);
    // Many cases leave slots open, and with 16 sockets in the OS layer the leftovers would soon
    // make later cases fail.
    Voip_OSI_SocketUnInit();
    // Empties the queue, so that no message of this case is delivered during the next one; the
    // clear at the top of the loop drops what this records.
    Voip_OSI_Ipc_MainProc();
  }
}

// python3's inet_aton for the text: the host-order address, or -1 when it refuses it.
int64_t pythonInetAton(const std::string &text) {
  // The text goes to the shell between single quotes, so it must not contain one itself.
  const std::string command = std::string(OSI_PYTHON) +
                              " -c \"import socket,sys\ntry: print(int.from_bytes(socket.inet_aton(sys.argv[1]),'big'))\n"
                              "except OSError: print(-1)\" '" + text + "'";
  FILE *out = popen(command.c_str(), "r");
  if (!out) return -2;
  long long v = -2;
  if (std::fscanf(out, "%lld", &v) != 1) v = -2;
  pclose(out);
  return v;
}

TEST_F(OsiSocket, AddressTextsReadAsInetAtonDoes) {
  for (const char *text : {"10.1", "0x7f.1", "1.2.3.4.5", "09.1.1.1", "1.2.3.4", "0377.0xff.255.1", "256.1.1.1",
                           "1.16777215", "1.16777216", "0x", "", "1.2.3.4 trailing", "4294967295", "1..2"}) {
    SCOPED_TRACE(text);
    uint32_t address = 0;
    const int rc = Voip_OSI_AddrFromText(text, &address);
    const int64_t expected = pythonInetAton(text);
    ASSERT_NE(expected, -2);
    // The address is widened before the comparison, so 4294967295 stays positive and cannot pass
    // for the -1 of a refusal.
    EXPECT_EQ(rc == 0 ? static_cast<int64_t>(address) : -1, expected);
  }
  uint32_t a = 0;
  ASSERT_EQ(Voip_OSI_AddrFromText("10.1", &a), 0);
  EXPECT_EQ(a, 0x0A000001u);
}

TEST_F(OsiSocket, TheFifthAddressTextReusesTheFirstBuffer) {
  const uint32_t addresses[5] = {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10, 0xC0A80001};
  const char *texts[5];
  for (int i = 0; i < 5; ++i) texts[i] = Voip_OSI_AddrToText(&addresses[i]);
  EXPECT_STREQ(texts[1], "5.6.7.8");
  EXPECT_STREQ(texts[3], "13.14.15.16");
  EXPECT_EQ(texts[4], texts[0]);
  EXPECT_STREQ(texts[0], "192.168.0.1");
  // Another thread has buffers of its own.
  const char *other = nullptr;
  std::thread([&] { other = Voip_OSI_AddrToText(&addresses[0]); }).join();
  // Only the pointers are compared. The text behind the other one must not be read, since a
  // thread's own buffers may end with the thread.
  EXPECT_NE(other, texts[0]);
}

TEST_F(OsiSocket, TheBoxsAddressesComeFromTheNetworkModuleAndWindeviceIni) {
  uint32_t local = 0;
  EXPECT_EQ(Voip_OSI_GetLocalIp(&local), 0);
  // The value from the netdev double's operation 4.
  EXPECT_EQ(local, 0x0A000002u);
  WbxSystemPorting_install();
  WbxInifile_initDevice();
  const auto ini = dir_ / "windevice.ini";
  sdktest::SdkTest::writeFile(ini, "system.mac = 02:11:22:aa:bb:cc\n");
  WbxInifile_load(nullptr, ini.c_str());
  char mac[32];
  EXPECT_EQ(Voip_OSI_GetMacAddress(mac), 0);
  // The file gives the address in lower case and the call returns it in upper case.
  EXPECT_STREQ(mac, "02:11:22:AA:BB:CC");
  sdktest::SdkTest::writeFile(ini, "system.stbid = 1\n");
  // The device settings are dropped and set up again, so the MAC address loaded from the first
  // file cannot linger; the second file has none.
  WbxInifile_finalizeDevice();
  WbxInifile_initDevice();
  WbxInifile_load(nullptr, ini.c_str());
  EXPECT_EQ(Voip_OSI_GetMacAddress(mac), 0);
  // Six pairs of digits and five colons.
  EXPECT_EQ(std::strlen(mac), 17u);
  EXPECT_EQ(std::string(mac).substr(0, 3), "02:") << "the built-in locally administered address";
  WbxInifile_finalizeDevice();
}

TEST_F(OsiSocket, SentAndReceivedBytesAreDumpedOnlyWhenAsked) {
  for (const char *config : {"", "vod-socket-dump = yes\n"}) {
    SCOPED_TRACE(config);
    loadConfig(std::string("debug-libvod-level = 7\n") + config);
    // Cleared in each round, so lines from the round before cannot count for this one.
    sdktest::Capture::clear();
    const int slot = Voip_OSI_socket(1);
    ASSERT_EQ(Voip_OSI_bind(slot, 0x7F000001, 0), 0);
    // The slot sends to its own port, so one socket exercises both the sending and the receiving
    // dump.
    EXPECT_EQ(Voip_OSI_sendto(slot, "secret", 6, 0, 0x7F000001, static_cast<uint16_t>(localPort(slot))), 6);
    char buf[16];
    int n = 0;
    // The read is retried for up to 1000 rounds of 5 ms, about five seconds, because the datagram
    // may not be there at the first try.
    for (int i = 0; i < 1000 && n <= 0; ++i) {
      n = Voip_OSI_recvfrom(slot, buf, sizeof buf, 0, nullptr, nullptr);
      if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(n, 6);
    const bool dumped = sdktest::Capture::all().find("[OSI]Voip_OSI_sendto:") != std::string::npos &&
                        sdktest::Capture::all().find("[OSI]Voip_OSI_recvfrom:") != std::string::npos;
    EXPECT_EQ(dumped, *config != '\0');
    Voip_OSI_close(slot);
  }
}

}  // namespace
