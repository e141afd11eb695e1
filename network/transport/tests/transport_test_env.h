// Helpers of the transport tests: the module over a running event manager and SDK timer, a
// loop thread that opens sessions, a recorder of notices, and loopback servers started as
// child processes (the Python HTTP server, tinyproxy, microsocks, pyftpdlib).
#ifndef TRANSPORT_TEST_ENV_H
#define TRANSPORT_TEST_ENV_H

#include "../../../sdk/libsdk/tests/libsdk_test_env.h"
#include "../../../wrapperos/eventmanager/tests/em_test_util.h"
#include "mc_event.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "sdk_timer.h"
#include "transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace transporttest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(90);

// A child process started without a shell; killed (by its pid) and reaped at destruction.
class Child {
 public:
  Child() = default;
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child() { stop(); }
  // Starts argv; with readLine the child's first line of standard output is returned.
  bool start(const std::vector<std::string> &argv, std::string *firstLine = nullptr) {
    int out[2] = {-1, -1};
    if (pipe(out) != 0) return false;
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Forked by hand so that the child dies with the test process: a test killed by its time
    // limit must not leave a server (dnsmasq, a proxy) running on the machine.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(out[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      close(out[0]);
      execve(args[0], args.data(), environ);
      _exit(127);
    }
    close(out[1]);
    if (pid_ < 0) {
      pid_ = -1;
      close(out[0]);
      return false;
    }
    out_ = out[0];
    if (!firstLine) return true;
    firstLine->clear();
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(out_, &c, 1) != 1) return false;
      if (c == '\n') return true;
      *firstLine += c;
    }
    return false;
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A free TCP port on 127.0.0.1 (bound and released).
inline int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  socklen_t size = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &size);
  close(fd);
  return ntohs(sa.sin_port);
}

// Waits until something accepts on 127.0.0.1:port.
inline bool waitForListener(int port) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Every notice, with the thread it ran on and a hook that runs inside it.
class Notices {
 public:
  struct Notice {
    TransportSession *session;
    int code;
    std::thread::id thread;
  };
  static int notify(void *user, TransportSession *session, int code, uintptr_t, uintptr_t) {
    auto *self = static_cast<Notices *>(user);
    std::function<void(TransportSession *, int)> hook;
    {
      std::lock_guard hold(self->lock_);
      hook = self->hook_;
    }
    if (hook) hook(session, code);
    {
      std::lock_guard hold(self->lock_);
      self->list_.push_back({session, code, std::this_thread::get_id()});
    }
    self->changed_.notify_all();
    return 0;
  }
  void setHook(std::function<void(TransportSession *, int)> hook) {
    std::lock_guard hold(lock_);
    hook_ = std::move(hook);
  }
  int count(TransportSession *s, int code) {
    std::lock_guard hold(lock_);
    int n = 0;
    for (size_t i = firstOf(s); i < list_.size(); ++i) n += list_[i].session == s && list_[i].code == code;
    return n;
  }
  // Waits for DONE or ERR of the session; the code, or 0 on time-out.
  int waitEnd(TransportSession *s, Clock::duration limit = kWait) {
    std::unique_lock hold(lock_);
    int end = 0;
    changed_.wait_for(hold, limit, [&] {
      for (size_t i = firstOf(s); i < list_.size(); ++i)
        if (list_[i].session == s && (list_[i].code == TRANS_MSG_REQ_DONE || list_[i].code == TRANS_MSG_REQ_ERR))
          end = list_[i].code;
      return end != 0;
    });
    return end;
  }
  // Notices recorded from now on; a session opened after this mark owns only those (a freed
  // session's address may come back for a new one).
  size_t mark() {
    std::lock_guard hold(lock_);
    return list_.size();
  }
  void ownFrom(TransportSession *s, size_t mark) {
    std::lock_guard hold(lock_);
    from_[s] = mark;
  }
  bool waitFor(std::function<bool()> ready, Clock::duration limit = kWait) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, limit, [&] {
      hold.unlock();
      const bool r = ready();
      hold.lock();
      return r;
    });
  }
  std::vector<Notice> all() {
    std::lock_guard hold(lock_);
    return list_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Notice> list_;
  std::function<void(TransportSession *, int)> hook_;
  std::map<TransportSession *, size_t> from_;
  size_t firstOf(TransportSession *s) const {
    auto it = from_.find(s);
    return it == from_.end() ? 0 : it->second;
  }
};

// Reads the whole stream from its start.
inline std::string readStream(DataStream *stream) {
  std::string out;
  if (!stream) return out;
  DataStream_seek(stream, 0, DATASTREAM_SEEK_SET);
  char buffer[65536];
  for (;;) {
    const long n = DataStream_read(stream, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

inline bool waitUntil(std::function<bool()> ready, Clock::duration limit = kWait) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

// The transport module over an event manager, a loop thread and the SDK timer, in a
// temporary directory that is the working directory and the file root.
class TransportTest : public libsdktest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    sdk_modBridge_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    loop_ = std::make_unique<emtest::LoopThread>();
    const McEventHandler run = {0, &TransportTest::runProc};
    runHandler_ = McEventLoop_addHandlerToLoop(&run, loop_->id, __FILE__, __LINE__);
    ASSERT_NE(runHandler_, 0);
  }
  void TearDown() override {
    if (up_) transport_stop();
    sdk_timer_stop();
    sdk_timer_uninit();
    loop_.reset();
    event_manager_finalize();
    sdk_modBridge_finalize();
    sdk_testClock_reset();
    TempDirTest::TearDown();
  }
  // Starts the module with these config.ini lines.
  void up(const std::string &config = std::string()) {
    loadConfig("debug-transport-level = 10\n" + config);
    ASSERT_EQ(sdk_timer_init(), 0);
    ASSERT_EQ(transport_initialize(), 0);
    ASSERT_EQ(transport_start(), 0);
    up_ = true;
  }
  // Starts the loopback HTTP server; its requests go to server.log.
  void serve() {
    std::string port;
    ASSERT_TRUE(server_.start({TRANSPORT_PYTHON, TRANSPORT_SERVER, "--log", (dir_ / "server.log").string()}, &port));
    port_ = std::stoi(port);
  }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string serverLog() const { return readFile(dir_ / "server.log"); }

  // Runs fn on the loop thread and waits for it.
  void onLoop(const std::function<void()> &fn) {
    int result = 0;
    ASSERT_NE(McEvent_send(loop_->id, runHandler_, 7, reinterpret_cast<uintptr_t>(&fn), 0, &result), 0);
  }
  TransportRequest request(const std::string &address, uint32_t kind = TRANS_REQ_GET) {
    urls_.push_back(std::make_unique<std::string>(address));
    TransportRequest r{};
    r.url = urls_.back()->c_str();
    r.user = &notices_;
    r.notify = &Notices::notify;
    r.timeout = 60000;
    r.flags = kind << 2;
    return r;
  }
  // Opens on the loop thread.
  TransportSession *open(const TransportRequest &r) {
    TransportSession *s = nullptr;
    onLoop([&] {
      const size_t mark = notices_.mark();
      s = transport_open_new(&r);
      notices_.ownFrom(s, mark);
    });
    return s;
  }
  TransportSession *get(const std::string &address) { return open(request(address)); }
  void closeOnLoop(TransportSession *s) {
    onLoop([&] { transport_close(s); });
  }
  std::string body(TransportSession *s) {
    std::string out;
    onLoop([&] {
      DataStream *data = nullptr;
      transport_get_value(s, TRANS_VALUE_DATA_STREAM, &data);
      out = readStream(data);
    });
    return out;
  }
  int code(TransportSession *s) {
    int32_t value = -7;
    onLoop([&] { transport_get_value(s, TRANS_VALUE_HTTP_CODE, &value); });
    return value;
  }
  bool logged(const std::string &text) { return libsdktest::LogCapture::all().find(text) != std::string::npos; }

  Notices notices_;
  std::unique_ptr<emtest::LoopThread> loop_;
  transporttest::Child server_;
  int port_ = 0;
  bool up_ = false;

 private:
  static int runProc(uintptr_t, int code, uintptr_t p1, uintptr_t) {
    if (code == 7 && p1) (*reinterpret_cast<const std::function<void()> *>(p1))();
    return 0;
  }
  int runHandler_ = 0;
  std::vector<std::unique_ptr<std::string>> urls_;
};

}  // namespace transporttest

#endif
