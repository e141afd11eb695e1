// Plain loopback peers of the VOD socket tests: a TCP listener with its accepted connection,
// and a UDP socket, both on 127.0.0.1 with a port of the system's choice.
#ifndef LIB_MISC_LOOPBACK_PEERS_H
#define LIB_MISC_LOOPBACK_PEERS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace libmisctest {

// A plain loopback TCP listener of the test, and its accepted connection.
struct TcpPeer {
  int listener = -1;
  int conn = -1;
  int port = 0;
  explicit TcpPeer(int backlog = 4, int rcvbuf = 0) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(listener, backlog);
    socklen_t n = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~TcpPeer() {
    if (conn >= 0) close(conn);
    if (listener >= 0) close(listener);
  }
  bool accept() {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) return false;
    conn = ::accept(listener, nullptr, nullptr);
    return conn >= 0;
  }
  void write(const std::string &bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(conn, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Reads until `needle` arrived or 30 s passed.
  std::string readUntil(const std::string &needle) const {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{conn, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      char buf[4096];
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
};

// A plain UDP socket of the test on 127.0.0.1.
struct UdpPeer {
  int fd = -1;
  int port = 0;
  UdpPeer() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~UdpPeer() { close(fd); }
  void sendTo(int toPort, const std::string &bytes) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(toPort));
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
  }
};

// Fills the accept queue of a listener made with backlog 0 (TcpPeer(0)) with connections it
// never accepts, so further connects to it are never answered. The fillers' descriptors, for
// the caller to close.
inline std::vector<int> fillListenerQueue(int port) {
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    fillers.push_back(fd);
  }
  return fillers;
}

}  // namespace libmisctest

#endif
