// The TCP connection natives on the real machine against loopback servers run by the test:
// an echo, one silent for 2.5 s before a byte, one that closes at once, a closed port, a UDP
// echo, and a client of the program's server socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "kit_test_support.h"
#include "kvm_native.h"
#include "kvm_start.h"
#include "midp_lcdui.h"
#include "midp_socket.h"

namespace {

std::map<std::string, std::string> gLines;
// The client the test runs against the program's server socket: what it read back.
std::thread gClient;
std::string gClientRead;

void connectClient(int port) {
  gClient = std::thread([port] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
      ::send(fd, "ping", 4, MSG_NOSIGNAL);
      char buffer[8] = {};
      size_t got = 0;
      ssize_t n;
      while (got < 4 && (n = ::recv(fd, buffer + got, sizeof buffer - 1 - got, 0)) > 0) got += static_cast<size_t>(n);
      gClientRead.assign(buffer, got);
    }
    ::close(fd);
  });
}

void probePut(KvmCall *call) {
  KvmHandle text = kvm_argObject(call, 1);
  const int n = kvm_stringLength(call, text);
  if (n < 0) return;
  std::vector<uint16_t> units(static_cast<size_t>(n));
  kvm_getStringRegion(call, text, 0, n, units.data());
  const std::string line(units.begin(), units.end());
  const size_t space = line.find(' ');
  const std::string tag = line.substr(0, space);
  gLines[tag] = space == std::string::npos ? "" : line.substr(space + 1);
  if (tag == "server") connectClient(std::atoi(gLines[tag].c_str()));
}

// A UDP echo on 127.0.0.1: each datagram back to its sender, with the sizes it saw.
class UdpEcho {
 public:
  UdpEcho() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      char buffer[4096];
      while (true) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0 || stopping_) return;
        sizes_.push_back(static_cast<int>(n));
        ::sendto(fd_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
      }
    });
  }
  ~UdpEcho() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Read after the run, when the thread waits for the next datagram.
  const std::vector<int> &sizes() const { return sizes_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<int> sizes_;
};

const KvmNativeRow kProbeRows[] = {
    KVM_NATIVE_ROW("SocketProbe", "put", "(Ljava/lang/String;)V", KVM_NATIVE_DIRECT, probePut, void(jstring)),
};

// A listening POSIX socket on 127.0.0.1 whose connections a thread serves with `serve`.
class Server {
 public:
  template <typename F> explicit Server(F serve) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, serve] {
      while (true) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0 || stopping_) {
          if (c >= 0) ::close(c);
          return;
        }
        ++accepted_;
        clients_.emplace_back([c, serve] {
          serve(c);
          ::close(c);
        });
      }
    });
  }
  ~Server() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto &t : clients_) t.join();
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> clients_;
};

void echo(int c) {
  char buffer[512];
  ssize_t n;
  while ((n = ::recv(c, buffer, sizeof buffer, 0)) > 0) ::send(c, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
}

// The OS layer's sockets still open (any kind has a local name).
int openOsSockets() {
  int open = 0;
  for (int i = 0; i < MC_SOCKET_MAX; ++i) {
    McSocketAddress a;
    McSocketAddress_setIPv4(&a, 0, 0);
    open += McSocket_getsockname(i, &a) == 0 ? 1 : 0;
  }
  return open;
}

// A port nothing listens on: bound, then closed.
int closedPort() {
  Server probe([](int) {});
  return probe.port();
}

TEST(SocketRun, StreamDatagramAndServerConnectionsOverLoopback) {
  sdktest::Capture::install();
  kvm_addNatives(kProbeRows, 1);
  midp_addNatives();
  gLines.clear();
  const int before = midp_socket_liveCount();
  Server echoServer(echo);
  Server silent([](int c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ::send(c, "z", 1, MSG_NOSIGNAL);
  });
  Server closing([](int) {});
  const int unused = closedPort();
  UdpEcho udp;
  std::vector<std::string> words = {std::to_string(echoServer.port()), std::to_string(silent.port()),
                                    std::to_string(closing.port()), std::to_string(unused),
                                    std::to_string(udp.port())};
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  static const std::string jar = kittest::readFile(LCDUI_PROGRAMS_JAR);
  KvmStartArgs args{"SocketProbe", 0x400000, reinterpret_cast<const uint8_t *>(jar.data()),
                    static_cast<int32_t>(jar.size()), static_cast<int>(argv.size()), argv.data(), nullptr};
  const int result = kvm_start(&args);
  if (gClient.joinable()) gClient.join();
  ASSERT_EQ(result, 0) << sdktest::Capture::all();

  EXPECT_EQ(gLines["echo"], "hello");
  EXPECT_EQ(gLines["available"], "2");
  EXPECT_EQ(gLines["address"], "127.0.0.1 " + words[0] + " 127.0.0.1 true");
  EXPECT_EQ(gLines["linger"], "5 0");
  EXPECT_EQ(gLines["zero"], "0");
  EXPECT_EQ(gLines["latch"], "true true");
  EXPECT_EQ(gLines["closed"], "twice ok");
  // The byte sent after 2.5 s arrives through one native time-out of 2 s.
  const std::string silentLine = gLines["silent"];
  EXPECT_EQ(silentLine.substr(0, 4), "122 ") << silentLine;
  EXPECT_TRUE(sdktest::Capture::all().find("read0 out socketid") != std::string::npos);
  EXPECT_EQ(gLines["ended"], "-1");
  const std::string notFound = "javax.microedition.io.ConnectionNotFoundException";
  for (const char *tag : {"refused", "name", "threeOctets", "octet300", "scheme"}) EXPECT_EQ(gLines[tag], notFound) << tag;
  EXPECT_EQ(gLines["lengths"], "true true");
  EXPECT_EQ(gLines["datagram"], "ping datagram://127.0.0.1:" + words[4]);
  EXPECT_EQ(gLines["big"], "1500") << "a 2,000-byte send is one datagram of 1,500";
  EXPECT_EQ(gLines["empty"], "0");
  EXPECT_EQ(udp.sizes(), (std::vector<int>{4, 1500, 0}));
  EXPECT_EQ(gLines["datagramName"], notFound);
  // Linux lets a second listening socket take a port only when both ask for reuse and the
  // first does not listen: the bind fails.
  EXPECT_EQ(gLines["second"], notFound);
  EXPECT_EQ(gLines["accepted"], "ping 127.0.0.1");
  EXPECT_EQ(gClientRead, "pong");
  EXPECT_EQ(gLines["host255"], notFound) << "parsed, and refused as malformed";
  EXPECT_EQ(gLines["host256"], "java.lang.IllegalArgumentException");
  EXPECT_EQ(gLines["hostTooLong"], "Host too long");
  EXPECT_EQ(gLines["bound"], "true");
  EXPECT_EQ(gLines["comm"], "java.io.IOException");
  EXPECT_EQ(gLines["push"], "0 -1 true") << "nothing listed; poll answers at once";
  EXPECT_EQ(gLines["left"], "3");
  EXPECT_EQ(gLines["seventeenth"], "java.io.IOException");
  EXPECT_EQ(gLines["sixteen"], "ok");
  // The three connections left open were closed by the run's end.
  EXPECT_EQ(midp_socket_liveCount(), before + 16) << "finalised records stay until deleted";
  EXPECT_EQ(openOsSockets(), 0);
  EXPECT_EQ(echoServer.accepted(), 17);
  EXPECT_EQ(sdktest::Capture::all().find("68 65 6c"), std::string::npos) << "payload bytes are not logged";
}

}  // namespace

namespace {

// A run that ends with a datagram receive and an accept pending: the resource manager's
// finalisation shuts both sockets down, which wakes the blocked workers.
TEST(SocketRun, EndingRunWakesPendingReceiveAndAccept) {
  sdktest::Capture::install();
  midp_addNatives();
  static const std::string jar = kittest::readFile(LCDUI_PROGRAMS_JAR);
  KvmStartArgs args{"SocketHang", 0x400000, reinterpret_cast<const uint8_t *>(jar.data()),
                    static_cast<int32_t>(jar.size()), 0, nullptr, nullptr};
  const auto begin = std::chrono::steady_clock::now();
  const int result = kvm_start(&args);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(result, 0) << sdktest::Capture::all();
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_EQ(openOsSockets(), 0);
}

}  // namespace
