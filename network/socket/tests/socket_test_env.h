// Helpers of the socket manager tests: the manager over a started event manager, a recorder
// of the notices, and plain POSIX peers on 127.0.0.1.
#ifndef SOCKET_TEST_ENV_H
#define SOCKET_TEST_ENV_H

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "../src/socket_manager_internal.h"
#include "mc_event.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "sys_socket_manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sockettest {

using Clock = std::chrono::steady_clock;
// This is an upper limit, not a delay: the waits below return as soon as their condition holds, so
// the full minute is spent on a failing test alone.
constexpr auto kWait = std::chrono::seconds(60);

// Every notice, in order, with a hook that runs inside the callback.
class Recorder {
 public:
  struct Notice {
    int handle;
    int event;
  };
  // The manager gets a plain function pointer, so the recorder comes back through `user`. The hook
  // runs before the notice is stored: once waitFor sees a notice, the hook call for it has already
  // returned.
  static int callback(void *user, int four, int event, int handle) {
    auto *self = static_cast<Recorder *>(user);
    EXPECT_EQ(four, 4);
    std::function<void(int, int)> hook;
    {
      // The hook is copied under the lock and called outside it. The mutex is not recursive, so a
      // hook that calls count, total or setHook would deadlock if the lock were still held.
      std::lock_guard hold(self->lock_);
      hook = self->hook_;
    }
    if (hook) hook(handle, event);
    {
      std::lock_guard hold(self->lock_);
      self->notices_.push_back({handle, event});
    }
    self->changed_.notify_all();
    return 0;
  }
  void setHook(std::function<void(int, int)> hook) {
    // A callback that has already copied the previous hook still finishes with that copy. An empty
    // function switches the hook off.
    std::lock_guard hold(lock_);
    hook_ = std::move(hook);
  }
  int count(int handle, int event) {
    std::lock_guard hold(lock_);
    int n = 0;
    for (const Notice &x : notices_)
      if (x.handle == handle && x.event == event) ++n;
    return n;
  }
  int total(int handle) {
    std::lock_guard hold(lock_);
    int n = 0;
    for (const Notice &x : notices_)
      if (x.handle == handle) ++n;
    return n;
  }
  // Waits until `handle` has had `atLeast` notices of `event`.
  bool waitFor(int handle, int event, int atLeast = 1, Clock::duration limit = kWait) {
    std::unique_lock hold(lock_);
    // The predicate counts from the start of the recording, so notices that came before the call
    // count too. To wait for a second notice of the same event, pass atLeast = 2, not 1.
    return changed_.wait_for(hold, limit, [&] {
      int n = 0;
      for (const Notice &x : notices_)
        if (x.handle == handle && x.event == event) ++n;
      return n >= atLeast;
    });
  }
  SockParam param(uint32_t flags = 0, int family = 2) {
    SockParam p{};
    // The manager is handed a bare pointer to this recorder, so the recorder must outlive every
    // socket made with the parameter.
    p.user = this;
    p.callback = &Recorder::callback;
    p.family = family;
    p.flags = flags;
    return p;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Notice> notices_;
  std::function<void(int, int)> hook_;
};

inline SdkSocketAddress loopback() {
  SdkSocketAddress a;
  SdkSocketAddress_setIPv4(&a, 0x7F000001);
  return a;
}

inline int localPort(int fd) {
  sockaddr_in sa{};
  socklen_t size = sizeof sa;
  // If the call fails, the zeroed address stays as it is and the answer is port 0.
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &size);
  return ntohs(sa.sin_port);
}

// A POSIX socket bound to 127.0.0.1 on a free port.
inline int boundSocket(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in sa{};
  // The port field stays 0 from the initializer, which lets the kernel choose a free port;
  // localPort reads the choice back. The caller owns the descriptor and can pass it to keep.
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  return fd;
}

inline void sendDatagram(int fd, int port, const void *data, size_t size) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sendto(fd, data, size, 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
}

// The port of a managed socket's own end.
inline int managedPort(int handle) {
  SocketItem item{};
  if (SysSocketManager_testItem(handle, &item) != 0) return -1;
  McSocketAddress a{};
  a.version = MC_SOCKET_ADDRESS_IPV4;
  if (network_socket_get_local_address(item.sdkId, &a) != 0) return -1;
  return a.port;
}

template <typename Pred>
bool waitUntil(Pred pred, Clock::duration limit = kWait) {
  const auto end = Clock::now() + limit;
  // The condition is tested before the clock, so it gets one test even with a zero limit, and one
  // more after the last sleep.
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Waits until the socket thread has closed the handle's socket and freed its record.
inline bool waitFreed(int handle) {
  return waitUntil([handle] {
    SocketItem it{};
    SysSocketManager_testItem(handle, &it);
    return it.sdkId == -1;
  });
}

// The manager started over a running event manager and module registry.
class SocketManagerTest : public sdktest::SdkTest {
 protected:
  // If an assertion fails here, gtest skips the test body but still runs TearDown.
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(SysSocketManager_init(), 0);
  }
  void TearDown() override {
    // Shutdown runs in the reverse order of SetUp. The socket manager goes first, while the event
    // manager it was started over and the recorder its callbacks point to still exist.
    SysSocketManager_exit();
    event_manager_finalize();
    sdk_modBridge_finalize();
    sdk_testClock_reset();
    for (int fd : fds_) close(fd);
    SdkTest::TearDown();
  }
  // Hands the descriptor to the fixture, which closes it in TearDown, so the test must not close
  // it as well. Returning it lets the call wrap the one that opens the socket.
  int keep(int fd) {
    fds_.push_back(fd);
    return fd;
  }
  std::vector<int> fds_;
  Recorder rec_;
};

}  // namespace sockettest

#endif
