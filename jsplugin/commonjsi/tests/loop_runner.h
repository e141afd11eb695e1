// For the page-object tests that need the middleware's event loop: a loop thread of its own on
// which the test runs functions, each call waiting until its function has run there, and a
// page test whose page lives on such a loop.
#ifndef LOOP_RUNNER_H
#define LOOP_RUNNER_H

#include "em_test_util.h"
#include "mc_event.h"
#include "page_script.h"
#include "sdk_module.h"

#include <functional>
#include <memory>

class LoopRunner {
 public:
  LoopRunner() : loop_(std::make_unique<emtest::LoopThread>()) {
    const McEventHandler runner{0, proc};
    handler_ = McEventLoop_addHandlerToLoop(&runner, loop_->id, __FILE__, __LINE__);
  }
  // Runs `fn` on the loop and waits for it: false when it could not be sent there.
  bool run(const std::function<void()> &fn) {
    int result = 0;
    return McEvent_send(loop_->id, handler_, kRun, reinterpret_cast<uintptr_t>(&fn), 0, &result) != 0;
  }
  // Waits until the loop has handled what was posted to it so far.
  void sync() { loop_->sync(); }

 private:
  static constexpr int kRun = 7;
  static int proc(uintptr_t, int code, uintptr_t p1, uintptr_t) {
    if (code == kRun && p1) (*reinterpret_cast<const std::function<void()> *>(p1))();
    return 0;
  }

  std::unique_ptr<emtest::LoopThread> loop_;
  int handler_ = 0;
};

// The event manager, the module bridge and the loop come up in SetUp (config.ini with the
// common module's log on) and go in TearDown; the fixture opens and closes its page on the loop
// (onLoop) itself.
class LoopPageTest : public ObjectPageTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    loadConfig("debug-commonjsi-level = 7\n");
    event_manager_initialize(nullptr, nullptr, nullptr);
    sdk_modBridge_initialize();
    loop_ = std::make_unique<LoopRunner>();
  }
  void TearDown() override {
    loop_.reset();
    sdk_modBridge_finalize();
    event_manager_finalize();
    TempDirTest::TearDown();
  }
  void onLoop(const std::function<void()> &fn) { ASSERT_TRUE(loop_->run(fn)); }

  std::unique_ptr<LoopRunner> loop_;
};

#endif
