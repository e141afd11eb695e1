// A trusted page frame on the benchmark's thread (engine page 1, "ui://bench/") and the box on a
// thread of its own, joined by a socket pair. The box thread registers the benchmark's objects
// before it serves, so they are on the frame when it opens.
#pragma once

#include "jsbridge.h"
#include "jscore_api.h"

#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

class BenchBridgePair {
 public:
  explicit BenchBridgePair(std::function<void()> registerObjects) {
    jscore_engine_prepare();
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    box_ = std::thread([this, fd = fds[0], registerObjects = std::move(registerObjects)] {
      registerObjects();
      jsbridge_set_page_url(1, "ui://bench/");
      // The page side runs in this process: the box lets only the page's own web process open it.
      jsbridge_set_page_process(1, getpid());
      JsBridgeServer *server = jsbridge_server_create(fd);
      while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && jsbridge_server_serve(server) < 0) break;
      }
      jsbridge_server_destroy(server);
    });
    page = jsbridge_page_create(fds[1]);
    ctx = JSGlobalContextCreate(nullptr);
    jsbridge_page_frame_cleared(page, 1, 1, 1, "ui://bench/", ctx);
  }
  BenchBridgePair(const BenchBridgePair &) = delete;
  BenchBridgePair &operator=(const BenchBridgePair &) = delete;
  ~BenchBridgePair() { close(); }

  // Closes the page and stops the box; the frame's context goes last.
  void close() {
    if (!page) return;
    jsbridge_page_destroy(page);
    page = nullptr;
    stop_ = true;
    box_.join();
    JSGlobalContextRelease(ctx);
    ctx = nullptr;
  }
  // The CPU time the box's thread has used so far, in seconds.
  double boxCpuSeconds() {
    clockid_t clock;
    timespec ts{};
    if (!box_.joinable() || pthread_getcpuclockid(box_.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0)
      return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
  JSValueRef run(JSStringRef script, JSValueRef *exception = nullptr) {
    return JSEvaluateScript(ctx, script, nullptr, nullptr, 1, exception);
  }

  JsBridgePage *page = nullptr;
  JSGlobalContextRef ctx = nullptr;

 private:
  std::thread box_;
  std::atomic<bool> stop_{false};
};
