// Start-up through control with the real frame manager over a recording "WebBrowser" table:
// the two frames, the pages loaded into them, the dialog widgets, and the start-up pump that
// runs the engine timers until the pages have loaded before control reports "running".
#include "browserapp_test_env.h"
#include "control_interface.h"
#include "control_main.h"
#include "control_registry.h"

#include <chrono>
#include <thread>

using namespace browserapp_test;
using namespace std::chrono_literals;

namespace {

class BootTest : public BrowserappEnv {
 protected:
  void SetUp() override {
    BrowserappEnv::SetUp();
    ControlRegistry_reset();
    ControlRegistry_get()->window_manager_init = nullptr;  // pages only: no window system
  }
  void TearDown() override {
    ControlRegistry_reset();
    BrowserappEnv::TearDown();
  }
  static bool waitRunning() {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (ControlMain_getRunState() != CONTROL_RUNNING) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  FakeView *view(const std::string &name) {
    for (auto &v : recorder_.views)
      if (v->name == name) return v.get();
    return nullptr;
  }
};

TEST_F(BootTest, FramesPagesDialogWidgetsAndTheStartUpPump) {
  recorder_.loadAfterTimerRuns = 4;  // the pages finish during the pump
  std::thread middleware([] { controlMain_initAndRun(0, nullptr); });
  ASSERT_TRUE(waitRunning());
  tavrix_middleware_exit();
  middleware.join();

  FakeView *mainFrame = view("MainFrame");
  FakeView *eventFrame = view("EventFrame");
  ASSERT_NE(mainFrame, nullptr);
  ASSERT_NE(eventFrame, nullptr);
  EXPECT_EQ(std::make_tuple(mainFrame->width, mainFrame->height, mainFrame->flag), std::make_tuple(1280, 720, 1));
  EXPECT_EQ(std::make_tuple(eventFrame->width, eventFrame->height, eventFrame->flag), std::make_tuple(1, 1, 0));
  EXPECT_EQ(mainFrame->loads, std::vector<std::string>{"ui://init.htm"});
  EXPECT_EQ(eventFrame->loads, std::vector<std::string>{"ui://eventpage.htm"});
  for (const char *name : {"webalert", "webconfirm", "webprompt"}) {
    const std::string widgetName = std::string("PageWidget::web") + static_cast<char>(name[3] - 'a' + 'A') + (name + 4);
    FakeView *widget = view(widgetName);
    ASSERT_NE(widget, nullptr) << widgetName;
    EXPECT_EQ(widget->loads, std::vector<std::string>{std::string("ui://") + name + ".htm"});
  }

  // The pump ran the MainFrame's timers until both frames had loaded, then stopped.
  EXPECT_EQ(recorder_.timerRuns, 4);
  const std::string text = log();
  const size_t pumped = text.find("[main]control_load_pagewidget.");
  ASSERT_NE(pumped, std::string::npos);
  EXPECT_LT(pumped, text.find("[main]McEventLoop_run start."));
  // Teardown destroyed every view at once, widgets first.
  const std::vector<std::string> destroyed = [&] {
    std::vector<std::string> out;
    for (const auto &c : recorder_.calls)
      if (c.rfind("destroy ", 0) == 0) out.push_back(c);
    return out;
  }();
  EXPECT_EQ(destroyed, (std::vector<std::string>{"destroy PageWidget::webPrompt 1", "destroy PageWidget::webConfirm 1",
                                                 "destroy PageWidget::webAlert 1", "destroy EventFrame 1",
                                                 "destroy MainFrame 1"}));
}

TEST_F(BootTest, PagesThatNeverFinishStopThePumpAfterTenRounds) {
  std::thread middleware([] { controlMain_initAndRun(0, nullptr); });
  ASSERT_TRUE(waitRunning());
  tavrix_middleware_exit();
  middleware.join();
  // Two runs while loading the pages, then ten rounds of the pump.
  EXPECT_EQ(recorder_.timerRuns, 12);
}

}  // namespace
