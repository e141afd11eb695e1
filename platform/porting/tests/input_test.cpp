// Keyboard and mouse input reached through the porting input calls: what the window's hooks
// report to a recording callback.
#include "wbx_input.h"
#include "wbx_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Reported {
  int type;
  int a;
  uintptr_t b;
  int c;
  uintptr_t user;
  int touchCount = 0;
  int touchPosition = 0;
  int touchState = 0;
};

std::vector<Reported> g_reported;
bool g_takeMouse = true;  // what the callback answers to mouse events (the device's mouse option)

int record(int type, int a, uintptr_t b, int c, uintptr_t user) {
  Reported r{type, a, b, c, user};
  if (type == WBX_INPUT_TOUCH) {
    // The record lives only for the call: copy what it says.
    std::memcpy(&r.touchCount, reinterpret_cast<const void *>(b), 4);
    std::memcpy(&r.touchPosition, reinterpret_cast<const char *>(b) + 4, 4);
    std::memcpy(&r.touchState, reinterpret_cast<const char *>(b) + WBX_TOUCH_STATE_OFFSET, 4);
    r.b = 0;
  }
  g_reported.push_back(r);
  return type == WBX_INPUT_MOUSE && !g_takeMouse ? 0 : 1;
}

// The window as the input module sees it.
struct FakeWindow {
  static inline int width = 640, height = 360;
  static inline bool focus = true, inside = true;
  static inline std::vector<int> cursor;  // showCursor calls
  static inline std::vector<int> timer;   // setCheckTimer calls
  static inline int presents = 0;
  static inline uint32_t mods = 0;
};

void *mainWindow() {
  static int window;
  return &window;
}
void *noWindow() { return nullptr; }

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reported.clear();
    g_takeMouse = true;
    FakeWindow::width = 640;
    FakeWindow::height = 360;
    FakeWindow::focus = FakeWindow::inside = true;
    FakeWindow::cursor.clear();
    FakeWindow::timer.clear();
    FakeWindow::presents = 0;
    FakeWindow::mods = 0;
    WbxInputWindow w{};
    w.clientSize = [](int *x, int *y) {
      *x = FakeWindow::width;
      *y = FakeWindow::height;
      return 1;
    };
    w.hasFocus = [] { return FakeWindow::focus ? 1 : 0; };
    w.pointerInside = [] { return FakeWindow::inside ? 1 : 0; };
    w.showCursor = [](int show) { FakeWindow::cursor.push_back(show); };
    w.setCheckTimer = [](int ms) { FakeWindow::timer.push_back(ms); };
    w.requestPresent = [] { ++FakeWindow::presents; };
    w.modifiers = [] { return FakeWindow::mods; };
    WbxInput_reset();
    WbxInput_setWindow(&w);
    WbxInput_install();
    WbxSystem_setCallback("HWND", reinterpret_cast<void *>(&mainWindow));
    ASSERT_EQ(0, tavrix_porting_input_open());
    ASSERT_EQ(0, tavrix_porting_input_register(record, 0x55));
    WbxInput_setScreenSize(1280, 720);
  }
  void TearDown() override {
    tavrix_porting_input_register(nullptr, 0);
    tavrix_porting_input_close();
    WbxInput_setWindow(nullptr);
    WbxSystem_setCallback("HWND", nullptr);
  }
  static std::vector<Reported> ofType(int type) {
    std::vector<Reported> out;
    for (const auto &r : g_reported)
      if (r.type == type) out.push_back(r);
    return out;
  }
};

constexpr uint32_t pos(int x, int y) { return (uint32_t(x) << 16) | (uint32_t(y) & 0xFFFF); }

TEST_F(InputTest, KeysReportVirtualKeyActionAndModifiers) {
  struct Case {
    int vk;
    int released;
    uint32_t mods;
    bool reported;
    int key;
  } cases[] = {
      {0x10, 0, WBX_MOD_LSHIFT, false, 0},                         // Shift alone: nothing
      {0x10, 1, 0, false, 0},
      {0x11, 0, WBX_MOD_RCTRL, false, 0},                          // Ctrl, Alt, 0xFF: nothing
      {0x12, 0, WBX_MOD_LALT, false, 0},
      {0xFF, 0, 0, false, 0},
      {0x41, 0, WBX_MOD_LSHIFT, true, 0x41},                       // Shift+A down, then up
      {0x41, 1, WBX_MOD_LSHIFT, true, 0x41},
      {0x2A, 0, 0, true, 0x2C},                                    // 0x2A is reported as 0x2C
      {0x5B, 0, WBX_MOD_LWIN, true, 0x5B},                         // Windows keys pass
      {0x70, 1, WBX_MOD_RALT | WBX_MOD_RSHIFT | 0x123, true, 0x70}, // low bits never pass
  };
  for (const Case &c : cases) {
    g_reported.clear();
    WbxInput_keyboardHook(c.vk, c.released, c.mods);
    if (!c.reported) {
      EXPECT_TRUE(g_reported.empty()) << std::hex << c.vk;
      continue;
    }
    ASSERT_EQ(1u, g_reported.size()) << std::hex << c.vk;
    EXPECT_EQ(WBX_INPUT_KEYBOARD, g_reported[0].type);
    EXPECT_EQ(c.released, g_reported[0].a);
    EXPECT_EQ(uintptr_t(c.key), g_reported[0].b);
    EXPECT_EQ(c.mods & 0xFF000000u, uint32_t(g_reported[0].c));
    EXPECT_EQ(0x55u, g_reported[0].user);
  }
}

TEST_F(InputTest, ReportingOffOrNoWindowReportsNothing) {
  WbxInput_setKeyboardEnabled(0);
  WbxInput_keyboardHook(0x41, 0, 0);
  WbxInput_setKeyboardEnabled(1);
  WbxInput_setMouseEnabled(0);
  WbxInput_mouseHook(WBX_WM_LBUTTONDOWN, 1, 1, 0);
  WbxInput_setMouseEnabled(1);
  EXPECT_TRUE(g_reported.empty());

  // Without a main window the keyboard and mouse objects are never made.
  tavrix_porting_input_close();
  WbxSystem_setCallback("HWND", reinterpret_cast<void *>(&noWindow));
  EXPECT_EQ(0, tavrix_porting_input_open());
  WbxInput_keyboardHook(0x41, 0, 0);
  WbxInput_mouseHook(WBX_WM_LBUTTONDOWN, 1, 1, 0);
  EXPECT_TRUE(g_reported.empty());
}

TEST_F(InputTest, OpenAndCloseAreCountedForKeyboardAndMouse) {
  ASSERT_EQ(0, tavrix_porting_input_open());  // a second reference
  ASSERT_EQ(0, tavrix_porting_input_close());
  WbxInput_keyboardHook(0x41, 0, 0);
  WbxInput_mouseHook(WBX_WM_LBUTTONDOWN, 1, 1, 0);
  EXPECT_EQ(1u, ofType(WBX_INPUT_KEYBOARD).size());
  EXPECT_EQ(1u, ofType(WBX_INPUT_MOUSE).size());
  ASSERT_EQ(0, tavrix_porting_input_close());
  g_reported.clear();
  WbxInput_keyboardHook(0x41, 0, 0);
  WbxInput_mouseHook(WBX_WM_LBUTTONDOWN, 1, 1, 0);
  EXPECT_TRUE(g_reported.empty());
  tavrix_porting_input_open();  // for TearDown
}

TEST_F(InputTest, MouseMessagesMapToEventCodes) {
  struct Case {
    int message;
    int wheel;
    int code;  // 0: not reported
  } cases[] = {
      {WBX_WM_MOUSEMOVE, 0, 16},     {WBX_WM_LBUTTONDOWN, 0, 17},  {WBX_WM_LBUTTONUP, 0, 18},
      {WBX_WM_RBUTTONDOWN, 0, 19},   {WBX_WM_RBUTTONUP, 0, 20},    {WBX_WM_MBUTTONDOWN, 0, 21},
      {WBX_WM_MBUTTONUP, 0, 22},     {WBX_WM_LBUTTONDBLCLK, 0, 23}, {WBX_WM_RBUTTONDBLCLK, 0, 24},
      {WBX_WM_MOUSEWHEEL, 120, 32},  {WBX_WM_MOUSEWHEEL, -120, 33}, {WBX_WM_MOUSEWHEEL, 0, 33},
      {WBX_WM_NCMOUSEMOVE, 0, 0},    {WBX_WM_MBUTTONDBLCLK, 0, 0},
  };
  for (const Case &c : cases) {
    g_reported.clear();
    WbxInput_mouseHook(c.message, 10, 20, c.wheel);
    auto mouse = ofType(WBX_INPUT_MOUSE);
    if (c.code == 0) {
      EXPECT_TRUE(mouse.empty()) << std::hex << c.message;
      continue;
    }
    ASSERT_EQ(1u, mouse.size()) << std::hex << c.message;
    EXPECT_EQ(c.code, mouse[0].a);
    EXPECT_EQ(pos(20, 40), mouse[0].b);  // 640x360 client scaled to 1280x720
    EXPECT_EQ(0, mouse[0].c);
  }
}

TEST_F(InputTest, PositionsAreScaledToTheScreenSize) {
  struct Case {
    int screenW, screenH, clientW, clientH, x, y;
    uint32_t expected;
  } cases[] = {
      {0, 0, 640, 360, 100, 100, 0},                     // before the display mode: 0
      {1280, 720, 1280, 720, 1279, 719, pos(1279, 719)},
      {720, 576, 1280, 720, 641, 361, pos(361, 289)},    // 360.56 -> 361, 288.8 -> 289
      {1280, 720, 0, 0, 5, 5, 0},                        // an empty client area
  };
  for (const Case &c : cases) {
    WbxInput_setScreenSize(c.screenW, c.screenH);
    FakeWindow::width = c.clientW;
    FakeWindow::height = c.clientH;
    EXPECT_EQ(c.expected, WbxInput_scalePosition(c.x, c.y)) << c.screenW << "x" << c.screenH;
  }
}

// The left button stands in for a touch screen only while the middleware refuses mouse events:
// the window manager turns a touch tap into a mouse down and up of its own, so a press taken as
// a mouse event and reported again as a touch would reach pages as two clicks.
TEST_F(InputTest, LeftDragEmulatesTouchOnlyWhenTheMouseIsRefused) {
  struct Step {
    int type, code;
    uint32_t position;
    int state;
  };
  const Step mouse[] = {{4, 17, pos(2, 4), 0}, {4, 16, pos(6, 8), 0}, {4, 16, pos(10, 12), 0}, {4, 18, pos(14, 16), 0}};
  const Step touched[] = {
      {4, 17, pos(2, 4), 0},   {13, 16, pos(2, 4), 32},  {4, 16, pos(6, 8), 0},  {13, 17, pos(6, 8), 34},
      {4, 16, pos(10, 12), 0}, {13, 17, pos(10, 12), 34}, {4, 18, pos(14, 16), 0}, {13, 18, pos(14, 16), 33},
  };
  struct Case {
    bool taken;
    const Step *expected;
    size_t count;
  } cases[] = {{true, mouse, std::size(mouse)}, {false, touched, std::size(touched)}};
  for (const Case &c : cases) {
    g_reported.clear();
    g_takeMouse = c.taken;
    WbxInput_mouseHook(WBX_WM_LBUTTONDOWN, 1, 2, 0);
    WbxInput_mouseHook(WBX_WM_MOUSEMOVE, 3, 4, 0);
    WbxInput_mouseHook(WBX_WM_MOUSEMOVE, 5, 6, 0);
    WbxInput_mouseHook(WBX_WM_LBUTTONUP, 7, 8, 0);
    ASSERT_EQ(c.count, g_reported.size()) << "taken " << c.taken;
    for (size_t i = 0; i < g_reported.size(); ++i) {
      const Reported &r = g_reported[i];
      EXPECT_EQ(c.expected[i].type, r.type) << i;
      EXPECT_EQ(c.expected[i].code, r.a) << i;
      if (r.type == WBX_INPUT_TOUCH) {
        EXPECT_EQ(1, r.touchCount) << i;
        EXPECT_EQ(int(c.expected[i].position), r.touchPosition) << i;
        EXPECT_EQ(c.expected[i].state, r.touchState) << i;
      } else {
        EXPECT_EQ(c.expected[i].position, r.b) << i;
      }
    }
  }

  // A right click during a refused drag ends the touch without an up event.
  g_reported.clear();
  WbxInput_mouseHook(WBX_WM_LBUTTONDOWN, 1, 1, 0);
  WbxInput_mouseHook(WBX_WM_RBUTTONDOWN, 1, 1, 0);
  WbxInput_mouseHook(WBX_WM_MOUSEMOVE, 2, 2, 0);
  WbxInput_mouseHook(WBX_WM_LBUTTONUP, 2, 2, 0);
  auto touches = ofType(WBX_INPUT_TOUCH);
  ASSERT_EQ(1u, touches.size());
  EXPECT_EQ(WBX_TOUCH_DOWN, touches[0].a);
  EXPECT_EQ(4u, ofType(WBX_INPUT_MOUSE).size());

  // The mouse taken again in the middle of a touch: the touch still ends with its up event, and
  // the next press is a mouse press only.
  g_reported.clear();
  WbxInput_mouseHook(WBX_WM_LBUTTONDOWN, 1, 1, 0);
  g_takeMouse = true;
  WbxInput_mouseHook(WBX_WM_LBUTTONUP, 1, 1, 0);
  WbxInput_mouseHook(WBX_WM_LBUTTONDOWN, 1, 1, 0);
  WbxInput_mouseHook(WBX_WM_LBUTTONUP, 1, 1, 0);
  touches = ofType(WBX_INPUT_TOUCH);
  ASSERT_EQ(2u, touches.size());
  EXPECT_EQ(WBX_TOUCH_DOWN, touches[0].a);
  EXPECT_EQ(WBX_TOUCH_UP, touches[1].a);
  EXPECT_EQ(4u, ofType(WBX_INPUT_MOUSE).size());
}

TEST_F(InputTest, WithoutFocusTheMouseAsksForAPresentInstead) {
  FakeWindow::focus = false;
  WbxInput_mouseHook(WBX_WM_LBUTTONDOWN, 1, 1, 0);
  WbxInput_mouseHook(WBX_WM_NCMOUSEMOVE, 1, 1, 0);
  EXPECT_TRUE(g_reported.empty());
  EXPECT_EQ(2, FakeWindow::presents);
}

TEST_F(InputTest, PointerHidesOverTheWindowAndShowsWhenItLeaves) {
  WbxInput_mouseHook(WBX_WM_MOUSEMOVE, 10, 10, 0);
  EXPECT_TRUE(FakeWindow::cursor.empty()) << "hiding is off by default";

  WbxInput_setMouseActive(1);
  WbxInput_mouseHook(WBX_WM_MOUSEMOVE, 10, 10, 0);
  ASSERT_EQ(std::vector<int>{0}, FakeWindow::cursor);
  EXPECT_EQ(0, WbxInput_cursorShown());
  EXPECT_EQ(100, FakeWindow::timer.back());

  // The check timer shows it once the pointer is outside.
  WbxInput_onCheckTimer();
  EXPECT_EQ(0, WbxInput_cursorShown());
  FakeWindow::inside = false;
  WbxInput_onCheckTimer();
  EXPECT_EQ(1, WbxInput_cursorShown());
  EXPECT_EQ(0, FakeWindow::timer.back());

  // Leaving over the frame shows it at once; turning hiding off shows it too.
  FakeWindow::inside = true;
  WbxInput_mouseHook(WBX_WM_MOUSEMOVE, 10, 10, 0);
  WbxInput_mouseHook(WBX_WM_NCMOUSEMOVE, 0, 0, 0);
  EXPECT_EQ(1, WbxInput_cursorShown());
  WbxInput_mouseHook(WBX_WM_MOUSEMOVE, 10, 10, 0);
  WbxInput_setMouseActive(0);
  EXPECT_EQ(1, WbxInput_cursorShown());
  EXPECT_EQ((std::vector<int>{0, 1, 0, 1, 0, 1}), FakeWindow::cursor);
}

TEST_F(InputTest, RightClickSavesTheHidingStateForOneRecall) {
  WbxInput_setMouseActive(1);
  WbxInput_mouseHook(WBX_WM_RBUTTONUP, 1, 1, 0);
  EXPECT_EQ(0, WbxInput_mouseActive()) << "the menu opens with a visible pointer";
  EXPECT_EQ(1, WbxInput_recallMouseActive());
  WbxInput_setMouseActive(1);
  EXPECT_EQ(1, WbxInput_recallMouseActive()) << "after the recall, the current state";
  WbxInput_setMouseActive(0);
  EXPECT_EQ(0, WbxInput_recallMouseActive());
}

TEST_F(InputTest, WindowKeysReportRemoteEventsWithCurrentModifiers) {
  FakeWindow::mods = WBX_MOD_LCTRL;
  WbxInput_onWindowKey(WBX_WM_KEYDOWN, 0x100B, WBX_MOD_RWIN);
  WbxInput_onWindowKey(WBX_WM_KEYUP, 0x100B, 0);
  WbxInput_onWindowKey(WBX_WM_KEYPRESS, 0x41, 0);
  ASSERT_EQ(3u, g_reported.size());
  const int actions[] = {0, 1, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(WBX_INPUT_REMOTE, g_reported[i].type);
    EXPECT_EQ(actions[i], g_reported[i].a);
    EXPECT_EQ(int(WBX_MOD_LCTRL), g_reported[i].c) << "the caller's modifiers are not used";
  }
}

// The remote's power keys start a stopped middleware when no keys are reported.
int g_boots = 0;
int quickBoot(int, char **) {
  ++g_boots;
  return 0;
}

TEST_F(InputTest, PowerKeysStartAStoppedMiddleware) {
  WbxSystem_setCallback("BootStrap", reinterpret_cast<void *>(&quickBoot));
  tavrix_porting_input_close();  // the middleware's input device is closed while it is stopped
  const int before = WbxSystem_bootCount();
  WbxInput_onWindowKey(WBX_WM_KEYDOWN, 0x100B, 0);  // a key-down does nothing
  WbxInput_onWindowKey(WBX_WM_KEYUP, 0x41, 0);      // nor another key
  EXPECT_EQ(before, WbxSystem_bootCount());
  for (int key : {0x100B, 0x100A}) {
    const int expected = WbxSystem_bootCount() + 1;
    WbxInput_onWindowKey(WBX_WM_KEYUP, key, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((WbxSystem_bootCount() < expected || WbxSystem_isRunning()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(expected, WbxSystem_bootCount()) << std::hex << key;
  }
  EXPECT_TRUE(g_reported.empty());
  tavrix_porting_input_open();
}

}  // namespace
