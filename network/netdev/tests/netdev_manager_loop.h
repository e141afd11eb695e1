// The network manager on a loop thread of its own, as the middleware's loop 1: the tests run
// the page-object and manager calls on it with onLoop, so they meet the manager's 200 ms pass
// on one thread as in the box.
#ifndef NETDEV_MANAGER_LOOP_H
#define NETDEV_MANAGER_LOOP_H

#include "../../../wrapperos/eventmanager/tests/em_test_util.h"
#include "configure.h"
#include "mc_event.h"
#include "netdev.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace netdevtest {

class ManagerLoop {
 public:
  // Starts the event manager and the loop, then the network manager on it with no device
  // connecting at start.
  void start() {
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    loop_ = std::make_unique<emtest::LoopThread>(std::function<void()>{}, true);
    gNetworkSettings.conType = 0;
    Configure_getData()->ipNetwork->connectType = 0;
    const McEventHandler run = {0, &ManagerLoop::runProc};
    runHandler_ = McEventLoop_addHandlerToLoop(&run, loop_->id, __FILE__, __LINE__);
    onLoop([] { EXPECT_EQ(network_manager_init(), 0); });
  }
  void stop() {
    if (!loop_) return;
    onLoop([] { network_manager_exit(); });
    loop_.reset();
    event_manager_finalize();
  }
  // Runs fn on the loop thread and waits for it.
  void onLoop(const std::function<void()> &fn) {
    int result = 0;
    ASSERT_NE(McEvent_send(loop_->id, runHandler_, 7, reinterpret_cast<uintptr_t>(&fn), 0, &result), 0);
  }
  emtest::LoopThread &loop() { return *loop_; }

 private:
  static int runProc(uintptr_t, int code, uintptr_t p1, uintptr_t) {
    if (code == 7 && p1) (*reinterpret_cast<const std::function<void()> *>(p1))();
    return 0;
  }
  std::unique_ptr<emtest::LoopThread> loop_;
  int runHandler_ = 0;
};

}  // namespace netdevtest

#endif
