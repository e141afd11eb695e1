// A loopback TCP listener for tests' HTTP servers: each connection is served on a thread of
// its own, and the listener's end shuts the connections still open.
//
// A web engine may open a connection ahead of its request and never use it. A server that
// reads one connection at a time leaves a request queued behind such an idle one, and a
// worker reading it would hold the server's end until the engine's idle time-out (60 s).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace loopbacktest {

class LoopbackListener {
 public:
  // `serve` answers one connection; the listener closes it once `serve` returns.
  explicit LoopbackListener(std::function<void(int client)> serve) : serve_(std::move(serve)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 32);
    thread_ = std::thread([this] { run(); });
  }
  LoopbackListener(const LoopbackListener &) = delete;
  LoopbackListener &operator=(const LoopbackListener &) = delete;
  ~LoopbackListener() { stop(); }

  // Ends the accepting, shuts the connections still open and waits for their workers.
  void stop() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    fd_ = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int client : clients_) shutdown(client, SHUT_RDWR);
    }
    for (auto &t : workers_) t.join();
    workers_.clear();
  }
  int port() const { return port_; }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The request's head (up to its blank line), or what came before the connection ended.
  static std::string readHead(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    return request;
  }
  // The path of a request line ("/" when there is none).
  static std::string pathOf(const std::string &request) {
    const size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
    return sp1 == std::string::npos ? "/" : request.substr(sp1 + 1, sp2 - sp1 - 1);
  }
  static void sendAll(int fd, const std::string &data) {
    size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  // Ends the reply and reads until the peer closes, so that the reply is not cut by a reset.
  static void finish(int client) {
    ::shutdown(client, SHUT_WR);
    char buffer[4096];
    while (recv(client, buffer, sizeof buffer, 0) > 0) {
    }
  }

 private:
  void run() {
    for (;;) {
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      clients_.insert(client);
      workers_.emplace_back([this, client] {
        serve_(client);
        std::lock_guard<std::mutex> done(mutex_);
        clients_.erase(client);
        ::close(client);
      });
    }
  }

  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::set<int> clients_;  // connections being served
  std::vector<std::thread> workers_;
};

}  // namespace loopbacktest
