// Helpers of the HTTP access tests: the loopback server (http_access_server.py) as a child
// process with its request log, a recorder of the access's events, a snapshot of the record's
// positions taken under its lock, and files of known bytes.
#ifndef HTTP_ACCESS_ENV_H
#define HTTP_ACCESS_ENV_H

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "local_http_mgr.h"
#include "sdk_os.h"
#include "sdk_test_support.h"

extern char **environ;

namespace httptest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
inline constexpr auto kWait = std::chrono::seconds(60);

// Polls `ready` every 5 ms until it holds or `limit` has passed.
template <typename F>
bool waitUntil(F ready, Clock::duration limit = kWait) {
  const auto end = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The server as a child process that dies with the test; its port and request log.
class Server {
 public:
  ~Server() { stop(); }
  bool start(const fs::path &root) {
    log_ = root / "requests.log";
    std::ofstream(log_).flush();
    int out[2];
    if (pipe(out) != 0) return false;
    // The server leaves by itself when the test process goes (killed by its time limit).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string rootText = root.string(), logText = log_.string();
    const char *argv[] = {HTTP_ACCESS_PYTHON, HTTP_ACCESS_SERVER, rootText.c_str(), logText.c_str(), nullptr};
    if (posix_spawn(&pid_, HTTP_ACCESS_PYTHON, &actions, nullptr, const_cast<char *const *>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && Clock::now() < end) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(out[0], &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    close(out[0]);
    port_ = std::atoi(line.c_str());
    return port_ > 0;
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  int port() const { return port_; }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The request blocks logged so far (request line and header lines, CR LF separated).
  std::vector<std::string> requests() const {
    std::ifstream in(log_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> blocks;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n\r\n", at)) != std::string::npos; at = end + 4)
      blocks.push_back(text.substr(at, end - at));
    return blocks;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  fs::path log_;
};

// The access's events in order: message and, for event 4, the URL text.
class Events {
 public:
  struct Event {
    int message;
    std::string url;
    uintptr_t p1;
  };
  static int callback(void *user, void *, int message, uintptr_t p1, uintptr_t) {
    auto *self = static_cast<Events *>(user);
    std::lock_guard hold(self->lock_);
    self->list_.push_back({message, message == LOCAL_HTTP_EVENT_URL ? reinterpret_cast<const char *>(p1) : "", p1});
    return 0;
  }
  void install(LocalHttpAccess *me) {
    local_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_SET_USER, this);
    local_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_SET_CALLBACK, reinterpret_cast<void *>(&Events::callback));
  }
  int count(int message) {
    std::lock_guard hold(lock_);
    int n = 0;
    for (const auto &e : list_) n += e.message == message;
    return n;
  }
  bool waitFor(int message, Clock::duration limit = kWait) {
    return waitUntil([&] { return count(message) > 0; }, limit);
  }
  std::vector<Event> list() {
    std::lock_guard hold(lock_);
    return list_;
  }

 private:
  std::mutex lock_;
  std::vector<Event> list_;
};

// The local player's open of `url`: the record, or null.
inline LocalHttpAccess *openAccess(const std::string &url) {
  return reinterpret_cast<LocalHttpAccess *>(local_http_mgr_open(url.c_str(), "rb"));
}

// The record's positions, read under its lock.
struct Positions {
  uint32_t head, tail, cached;
  uint64_t filepos, filelen;
  int state;
};
inline Positions positions(LocalHttpAccess *me) {
  sdk_os_sem_wait(me->lock, -1);
  Positions p{me->head, me->tail, me->cached, me->filepos, me->filelen, me->state};
  sdk_os_sem_post(me->lock);
  return p;
}

inline uint64_t ioctlU64(LocalHttpAccess *me, int code) {
  BMediaU64 v{0xdead, 0xbeef};
  local_http_mgr_ioctl(me, code, &v);
  return static_cast<uint64_t>(v.high) << 32 | v.low;
}
inline uint32_t ioctlU32(LocalHttpAccess *me, int code, uint32_t untouched = 0xdeadbeef) {
  uint32_t v = untouched;
  local_http_mgr_ioctl(me, code, &v);
  return v;
}

// `size` reproducible pseudo-random bytes written to `path`; the bytes are returned.
inline std::string writeBytes(const fs::path &path, size_t size, uint32_t seed = 1) {
  std::string bytes(size, '\0');
  std::mt19937 engine(seed);
  for (auto &b : bytes) b = static_cast<char>(engine());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Reads exactly `n` bytes (fewer at the end of the data), retrying reads that time out for
// up to a minute; the bytes read.
inline std::string readBytes(LocalHttpAccess *me, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  const auto end = Clock::now() + kWait;
  while (got < n && Clock::now() < end) {
    const int r = local_http_mgr_read(me, out.data() + got, static_cast<int>(std::min<size_t>(n - got, 65536)));
    if (r == 0) break;
    if (r > 0) got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

// Requests in the log whose text holds `needle`.
inline int countRequests(const Server &server, const std::string &needle) {
  int n = 0;
  for (const auto &r : server.requests()) n += r.find(needle) != std::string::npos;
  return n;
}

}  // namespace httptest

#endif
