// Helpers of the event manager tests: a manager per test, loop threads and recording
// handlers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mc_event.h"

namespace emtest {

constexpr int kWaitMs = 10000;  // generous: only a broken manager ever reaches it

// Everything the manager prints, and the configuration it reads.
struct Captured {
  static std::mutex &mutex() {
    static std::mutex m;
    return m;
  }
  static std::string &text() {
    static std::string t;
    return t;
  }
  static std::map<std::string, std::string> &config() {
    static std::map<std::string, std::string> c;
    return c;
  }
  static int print(const char *format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(mutex());
    text() += line;
    return n;
  }
  static const char *get(const char *key) {
    std::lock_guard<std::mutex> lock(mutex());
    auto it = config().find(key);
    return it == config().end() ? nullptr : it->second.c_str();
  }
  static std::string printed() {
    std::lock_guard<std::mutex> lock(mutex());
    return text();
  }
};

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(Captured::mutex());
      Captured::text().clear();
    }
    ASSERT_EQ(0, event_manager_initialize(Captured::print, nullptr, Captured::get));
  }
  void TearDown() override {
    event_manager_finalize();
    std::lock_guard<std::mutex> lock(Captured::mutex());
    Captured::config().clear();
  }
  static void setConfig(const char *key, const char *value) {
    std::lock_guard<std::mutex> lock(Captured::mutex());
    Captured::config()[key] = value;
  }
};

struct Msg {
  int code;
  uintptr_t p1;
  uintptr_t p2;
};

// A handler that records what it receives; `onMessage` (optional) decides the result.
class Recorder {
 public:
  std::function<int(int code, uintptr_t p1, uintptr_t p2)> onMessage;

  McEventHandler handler() { return McEventHandler{reinterpret_cast<uintptr_t>(this), &Recorder::proc}; }

  bool waitCount(size_t n, int timeoutMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return msgs_.size() >= n; });
  }
  std::vector<Msg> messages() {
    std::lock_guard<std::mutex> lock(m_);
    return msgs_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(m_);
    return msgs_.size();
  }
  size_t countCode(int code) {
    std::lock_guard<std::mutex> lock(m_);
    size_t n = 0;
    for (const auto &msg : msgs_) n += msg.code == code;
    return n;
  }

 private:
  static int proc(uintptr_t user, int code, uintptr_t p1, uintptr_t p2) {
    auto *self = reinterpret_cast<Recorder *>(user);
    int result = self->onMessage ? self->onMessage(code, p1, p2) : MC_EVENT_PASS;
    std::lock_guard<std::mutex> lock(self->m_);
    self->msgs_.push_back({code, p1, p2});
    self->cv_.notify_all();
    return result;
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Msg> msgs_;
};

// A thread that owns a loop: `setup` runs on it after the attach and before the run; the
// constructor returns once the loop runs. With asMain the thread calls
// event_manager_start and so owns loop 1.
class LoopThread {
 public:
  explicit LoopThread(std::function<void()> setup = {}, bool asMain = false) {
    std::promise<int> ready;
    auto idFuture = ready.get_future();
    thread_ = std::thread([this, setup, asMain, &ready] {
      int id = asMain ? (event_manager_start() == 0 ? 1 : 0) : McEventLoop_attachThread();
      threadId_ = std::this_thread::get_id();
      if (setup) setup();
      McEventHandler own{reinterpret_cast<uintptr_t>(&ready), &LoopThread::ownProc};
      own_ = McEventLoop_addHandler(&own, __FILE__, __LINE__);
      // The first message tells the constructor that the loop runs.
      if (!own_ || !McEvent_post(id, own_, 1, 0, 0)) ready.set_value(id);
      result_ = McEventLoop_run();
      McEventLoop_detachThread();
    });
    id = idFuture.get();
  }
  ~LoopThread() { quit(); }
  void quit(int code = 1) {
    if (!thread_.joinable()) return;
    McEventLoop_postQuit(id, code);
    thread_.join();
  }
  // Joins a loop that was told to quit some other way.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Returns once everything queued before the call has been dispatched.
  void sync() {
    int result = 0;
    McEvent_send(id, own_, 2, 0, 0, &result);
  }
  int addHandler(Recorder &r) {
    McEventHandler h = r.handler();
    return McEventLoop_addHandlerToLoop(&h, id, __FILE__, __LINE__);
  }
  std::thread::id threadId() const { return threadId_; }
  int runResult() const { return result_; }

  int id = 0;

 private:
  static int ownProc(uintptr_t user, int code, uintptr_t, uintptr_t) {
    if (code == 1 && user) reinterpret_cast<std::promise<int> *>(user)->set_value(McEventLoop_getCurrentId());
    return 0;
  }
  std::thread thread_;
  std::thread::id threadId_;
  int own_ = 0;
  int result_ = 0;
};

// A one-shot gate a handler can block on.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(int timeoutMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A handler that holds its loop busy until `hold` opens, then returns `result`.
class Blocker : public Recorder {
 public:
  explicit Blocker(int result = 0) {
    onMessage = [this, result](int, uintptr_t, uintptr_t) {
      hold.wait();
      return result;
    };
  }
  Gate hold;
};

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Serves the calling thread's loop (as a nested loop would) until `done` holds, or gives up
// after `limit`; whether `done` held.
inline bool serveLoopUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  McEventServerRead read = McEvent_getServerCallback();
  uintptr_t p1 = 0, p2 = 0;
  int code = 2;
  read(&code, &p1, &p2);
  const auto end = std::chrono::steady_clock::now() + limit;
  bool ok = false;
  while (!(ok = done()) && std::chrono::steady_clock::now() < end) {
    code = 0;
    read(&code, &p1, &p2);
  }
  code = 1;
  read(&code, &p1, &p2);
  return ok;
}

}  // namespace emtest
