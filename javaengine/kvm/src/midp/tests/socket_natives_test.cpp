// The TCP connection natives on the real machine against loopback servers run by the test:
// an echo, one silent for 2.5 s before a byte, one that closes at once and a closed port.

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

void probePut(KvmCall *call) {
  KvmHandle text = kvm_argObject(call, 1);
  const int n = kvm_stringLength(call, text);
  if (n < 0) return;
  std::vector<uint16_t> units(static_cast<size_t>(n));
  kvm_getStringRegion(call, text, 0, n, units.data());
  const std::string line(units.begin(), units.end());
  const size_t space = line.find(' ');
  gLines[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
}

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

// A port nothing listens on: bound, then closed.
int closedPort() {
  Server probe([](int) {});
  return probe.port();
}

TEST(SocketRun, StreamConnectionsOverLoopback) {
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
  std::vector<std::string> words = {std::to_string(echoServer.port()), std::to_string(silent.port()),
                                    std::to_string(closing.port()), std::to_string(unused)};
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  static const std::string jar = kittest::readFile(LCDUI_PROGRAMS_JAR);
  KvmStartArgs args{"SocketProbe", 0x400000, reinterpret_cast<const uint8_t *>(jar.data()),
                    static_cast<int32_t>(jar.size()), static_cast<int>(argv.size()), argv.data(), nullptr};
  ASSERT_EQ(kvm_start(&args), 0) << sdktest::Capture::all();

  EXPECT_EQ(gLines["echo"], "hello");
  EXPECT_EQ(gLines["available"], "2");
  EXPECT_EQ(gLines["address"], "127.0.0.1 " + words[0] + " 127.0.0.1 true");
  EXPECT_EQ(gLines["linger"], "5 0");
  EXPECT_EQ(gLines["zero"], "0");
  EXPECT_EQ(gLines["closed"], "twice ok");
  // The byte sent after 2.5 s arrives through one native time-out of 2 s.
  const std::string silentLine = gLines["silent"];
  EXPECT_EQ(silentLine.substr(0, 4), "122 ") << silentLine;
  EXPECT_TRUE(sdktest::Capture::all().find("read0 out socketid") != std::string::npos);
  EXPECT_EQ(gLines["ended"], "-1");
  const std::string notFound = "javax.microedition.io.ConnectionNotFoundException";
  for (const char *tag : {"refused", "name", "threeParts", "part300", "scheme"}) EXPECT_EQ(gLines[tag], notFound) << tag;
  EXPECT_EQ(gLines["left"], "3");
  // The three connections left open were closed by the run's end.
  EXPECT_EQ(midp_socket_liveCount(), before + 3) << "finalised records stay until deleted";
  int stillOpen = 0;
  for (int i = 0; i < MC_SOCKET_MAX; ++i) {
    int count = 0;
    stillOpen += McSocket_available(i, &count) == 0 ? 1 : 0;
  }
  EXPECT_EQ(stillOpen, 0);
  EXPECT_EQ(echoServer.accepted(), 4);
  EXPECT_EQ(sdktest::Capture::all().find("68 65 6c"), std::string::npos) << "payload bytes are not logged";
}

}  // namespace
