// The shell window: key lock, key names, the repaint timer, the road of a key from the
// porting input to a window, and modal windows.
#include "window_test_env.h"

#include "control_main.h"
#include "dtx_device.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace wintest;

namespace {

constexpr uint32_t kFocusable = XWND_STYLE_FOCUS | XWND_STYLE_KEYEVENT | XWND_STYLE_SYSEVENT;

TEST_F(WindowTest, KeyLockLetsOnlyTheNavigationKeysPass) {
  struct Config {
    const char *config;
    bool lockWorks;
  } configs[] = {{"", true}, {"key-no-lock = Y\n", false}, {"key-no-lock = no\n", true}};
  for (const Config &cfg : configs) {
    SCOPED_TRACE(cfg.config);
    if (WindowManager_get()) window_manager_exit();
    windows_.clear();
    McGraphics_finalize();
    boot(cfg.config);
    TestWindow *w = make("w", 0, 0, 10, 10, kFocusable);
    w->keyAnswer = 2;
    window_manager_key_lock();
    struct Key {
      int message;
      uintptr_t code;
      bool passesLocked;
    } keys[] = {{XWND_MSG_KEYDOWN, 4106, true}, {XWND_MSG_KEYDOWN, 4107, false}, {XWND_MSG_KEYUP, 13, true},
                {XWND_MSG_KEYDOWN, 27, true},   {XWND_MSG_KEYDOWN, 41, true},    {XWND_MSG_KEYDOWN, 42, false},
                {XWND_MSG_KEYPRESS, 65, true}};
    for (const Key &k : keys) {
      SCOPED_TRACE(k.code);
      calls_.clear();
      const bool passes = k.passesLocked || !cfg.lockWorks;
      EXPECT_EQ(deliver(k.message, k.code, 0), passes ? 1 : 0);
      EXPECT_EQ(namesOf(k.message).size(), passes ? 1u : 0u);
    }
    window_manager_key_unlock();
    calls_.clear();
    EXPECT_EQ(deliver(XWND_MSG_KEYDOWN, 4107, 0), 1);
  }
}

TEST_F(WindowTest, KeyNames) {
  struct Case {
    const char *name;
    int code;
  } cases[] = {{"tavrix_keycmd_menu", 4097},   {"TAVRIX_KEYCODE_POUND", 2320}, {"", 0},
               {"TAVRIX_KEYCMD_NOPE", -1},     {"TAVRIX_KEYCMD_TURN_RIGHT", 0x10B1}, {"TAVRIX_KEYCMD_BOOKMARK", 0x108D},
               {"TAVRIX_KEYCODE_F24", 135},    {"TAVRIX_KEYCODE_NUMPAD_SUB", 109},   {"TAVRIX_KEYCODE_QUOTES", 222},
               {"TAVRIX_KEYCODE_SELECT", 41},  {"TAVRIX_KEYCMD_STANDBY", 0x100A}};
  for (const Case &c : cases) EXPECT_EQ(window_manager_key_code(c.name), c.code) << c.name;
  EXPECT_EQ(window_manager_key_code(nullptr), -1);
}

TEST_F(WindowTest, OnlyTheNewestRepaintTimerRepaints) {
  boot();
  TestWindow *w = make("w", 0, 0, 10, 10, 0);
  window_manager_request_timer();
  const int old = window_manager_timer_seq();
  window_manager_request_timer();
  calls_.clear();
  EXPECT_EQ(deliver(MC_EVENT_TIMER, 0, static_cast<uintptr_t>(old)), 0);
  EXPECT_TRUE(namesOf(XWND_MSG_REPAINT).empty()) << "a stale timer is dropped";
  deliver(MC_EVENT_TIMER, 0, static_cast<uintptr_t>(window_manager_timer_seq()));
  EXPECT_EQ(namesOf(XWND_MSG_REPAINT).size(), 2u);
  (void)w;
}

// A key from the porting input goes through the input server, the key filters, loop 1 and
// the shell window's handler to the focused window.
TEST_F(WindowTest, KeyFromThePortingInputReachesTheFocusedWindow) {
  boot();
  std::vector<int> filters;
  for (int code : ControlMain_inputCodes) {
    McKeyFilter filter{loop_, handler_, MC_KEY_FILTER_SEND, code, 0, 0};
    filters.push_back(McEvent_addKeyFilter(&filter));
  }
  TestWindow *other = make("other", 0, 0, 100, 100, kFocusable);
  TestWindow *focused = make("focused", 0, 0, 100, 100, kFocusable);
  gfx_window_show(other->window, XWND_SHOW_ACTIVATE);
  repaint();
  ASSERT_EQ(gfx_window_get_focus(), other->window);
  // Focus changes with the show codes: minimize and show the other window brings it forward.
  gfx_window_show(focused->window, XWND_SHOW_MINIMIZE);
  gfx_window_show(focused->window, XWND_SHOW_SHOW);
  repaint();
  ASSERT_EQ(gfx_window_get_focus(), focused->window);
  ASSERT_EQ(wm()->zorder.back()->window, focused->window);

  std::atomic<bool> got{false};
  focused->keyAnswer = 2;
  focused->hook = [&](int message, uintptr_t p1, uintptr_t) {
    if (message == XWND_MSG_KEYDOWN && p1 == 65) {
      got = true;
      McEventLoop_postQuit(loop_, 0);
    }
    return -1;
  };
  calls_.clear();
  std::thread input([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(PortingInputNotify(DTX_INPUT_KEYBOARD, 0, 65, 0, 0), 1);
  });
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) McEventLoop_postQuit(loop_, 1);
  });
  const int code = McEventLoop_run();
  done = true;
  input.join();
  watchdog.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(got);
  EXPECT_EQ(namesOf(XWND_MSG_KEYDOWN), (std::vector<std::string>{"focused"})) << "consumed by the focused window";
  for (int id : filters) McEvent_removeKeyFilter(id);
}


TEST_F(WindowTest, ModalWindowRunsUntilItMinimizesItself) {
  boot();
  TestWindow *page = make("mainFrame", 0, 0, 1280, 720, kFocusable, nullptr, 0xFF112233);
  gfx_window_show(page->window, XWND_SHOW_ACTIVATE);
  settle();
  ASSERT_EQ(gfx_window_get_focus(), page->window);
  TestWindow *modal = make("dialog", 100, 100, 200, 100, kFocusable, nullptr, 0xFFABCDEF);
  gfx_window_show(modal->window, XWND_SHOW_MINIMIZE);
  int keys = 0;
  modal->hook = [&](int message, uintptr_t, uintptr_t) {
    if (message != XWND_MSG_KEYDOWN) return -1;
    if (++keys == 2) gfx_window_show(modal->window, XWND_SHOW_MINIMIZE);
    return 40 + keys;
  };
  // Keys already queued for loop 1 reach the modal loop once it begins.
  ASSERT_NE(McEvent_post(loop_, handler_, XWND_MSG_KEYDOWN, 38, 0), 0);
  ASSERT_NE(McEvent_post(loop_, handler_, XWND_MSG_KEYDOWN, 40, 0), 0);
  calls_.clear();
  EXPECT_EQ(gfx_window_domodal(modal->window, 77), 42);
  EXPECT_EQ(keys, 2);
  EXPECT_EQ(calls_.front(), (Call{"dialog", XWND_MSG_SYSTEM, 8191, 77}));
  EXPECT_TRUE(namesOf(XWND_MSG_KEYDOWN) == (std::vector<std::string>{"dialog", "dialog"}));
  EXPECT_EQ(screenAt(150, 150), 0xFFABCDEFu) << "the modal window reached the screen";
  EXPECT_EQ(gfx_window_get_iconized(modal->window), 1);
  repaint();
  EXPECT_EQ(gfx_window_get_focus(), page->window) << "the focus goes back";

  // Without a window there is nothing to run.
  EXPECT_EQ(gfx_window_domodal(nullptr, 0), 0);
}

}  // namespace
