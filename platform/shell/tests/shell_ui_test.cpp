// The shell's UI loop in this process, on SDL's window-less video driver: SDL events pushed
// at the TV window reach a recording input callback, hot keys and menu commands stop and start
// a stand-in middleware, and the menu follows.
#include "stand_in_middleware.h"
#include "wbx_input.h"
#include "wbx_inputbox.h"
#include "wbx_remote.h"
#include "wbx_shell.h"
#include "wbx_smartcard.h"
#include "wbx_system.h"
#include "wbx_windevice.h"

#include "mc_mem.h"
#include "mc_thread.h"
#include "sdk_ini.h"
#include "tavrix_porting.h"

#include "remote_control.h"

#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Reported {
  int type, a;
  uintptr_t b;
  int c;
  int touchState;
};

std::mutex g_lock;
std::vector<Reported> g_reported;
std::vector<std::string> g_opened;

int record(int type, int a, uintptr_t b, int c, uintptr_t) {
  Reported r{type, a, b, c, 0};
  if (type == WBX_INPUT_TOUCH) {
    std::memcpy(&r.touchState, reinterpret_cast<const char *>(b) + WBX_TOUCH_STATE_OFFSET, 4);
    r.b = 0;
  }
  std::lock_guard<std::mutex> g(g_lock);
  g_reported.push_back(r);
  return 1;
}

int openUri(const char *uri) {
  std::lock_guard<std::mutex> g(g_lock);
  g_opened.push_back(uri ? uri : "(null)");
  return 0;
}

bool waitFor(const std::function<bool()> &pred, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string label(int id) {
  char buffer[512] = "";
  WbxShell_menuLabel(id, buffer, sizeof buffer);
  return buffer;
}

class ShellUiTest : public ::testing::Test {
 public:
  // `remote`: (built library, file name) pairs put where the shell looks for the remote
  // control library; none means the box has no on-screen remote.
  void start(const std::string &ini = "", const std::vector<std::pair<std::string, std::string>> &remote = {}) {
    dir_ = fs::temp_directory_path() / ("shell-ui-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "remote");
    for (const auto &[built, name] : remote) fs::copy_file(built, dir_ / "remote" / name);
    WbxShell_setRemoteDirectory((dir_ / "remote").c_str());
    std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\n" << ini;
    fs::current_path(dir_);
    setenv("BOX_FS_ROOT", (dir_ / "FS-ROOT").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_reported.clear();
      g_opened.clear();
    }
    ASSERT_EQ(1, WbxSystem_initialize());
    standin::input = record;
    WbxSystem_setCallback("BootStrap", reinterpret_cast<void *>(&standin::bootStrap));
    WbxSystem_setCallback("ExitStrap", reinterpret_cast<void *>(&standin::exitStrap));
    WbxSystem_setOpenUriHandler(openUri);
    ui_ = std::thread([this] { result_ = WbxShell_run(0); });
    ASSERT_TRUE(waitFor([] { return WbxShell_mainWindow() != nullptr && running(); }));
    windowId_ = SDL_GetWindowID(static_cast<SDL_Window *>(WbxShell_mainWindow()));
    ASSERT_TRUE(waitFor([] { return label(40018) == "退出中间件[Ctrl+Alt+E](&B)"; }));
  }
  void TearDown() override {
    if (ui_.joinable()) {
      WbxShell_destroy();
      ui_.join();
      EXPECT_EQ(0, result_);
      EXPECT_FALSE(running()) << "destroying the window stops the middleware";
      WbxSystem_finalize();
    }
    fs::current_path(fs::temp_directory_path());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static bool running() { return standin::isRunning(); }
  static std::vector<Reported> reported() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_reported;
  }
  static size_t count() { return reported().size(); }

  void key(SDL_Scancode sc, SDL_Keycode sym, Uint16 mod, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = windowId_;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    ASSERT_EQ(1, SDL_PushEvent(&e));
  }
  void press(SDL_Scancode sc, SDL_Keycode sym, Uint16 mod) {
    key(sc, sym, mod, true);
    key(sc, sym, mod, false);
  }
  void windowEvent(Uint8 event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = windowId_;
    e.window.event = event;
    ASSERT_EQ(1, SDL_PushEvent(&e));
  }
  void motion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = windowId_;
    e.motion.x = x;
    e.motion.y = y;
    ASSERT_EQ(1, SDL_PushEvent(&e));
  }
  // At the TV window, or at the window `window` when given.
  void button(Uint8 which, bool down, int x, int y, Uint32 window = 0) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = window ? window : windowId_;
    e.button.button = which;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    ASSERT_EQ(1, SDL_PushEvent(&e));
  }
  void wheel(int y, int x, int at) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = windowId_;
    e.wheel.y = y;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    e.wheel.mouseX = x;
    e.wheel.mouseY = at;
    ASSERT_EQ(1, SDL_PushEvent(&e));
  }

  // Sets the clipboard, tells the window, and waits until the window has handled it (a menu
  // command queued behind it has run).
  void clipboard(const char *text) {
    const std::string before = label(40017);
    SDL_SetClipboardText(text);
    SDL_Event e{};
    e.type = SDL_CLIPBOARDUPDATE;
    ASSERT_EQ(1, SDL_PushEvent(&e));
    WbxShell_menuCommand(40017);
    ASSERT_TRUE(waitFor([&] { return label(40017) != before; }));
  }

  fs::path dir_;
  std::thread ui_;
  int result_ = -2;
  Uint32 windowId_ = 0;
};

TEST_F(ShellUiTest, KeysReachThePortingInputWithVirtualKeysAndModifierBits) {
  start();
  key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, true);
  key(SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, true);
  key(SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, true, true);  // a repeat is one more key-down
  key(SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, false);
  key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 0, false);
  press(SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_RCTRL);  // Ctrl alone: nothing either
  key(SDL_SCANCODE_F1, SDLK_F1, KMOD_RALT | KMOD_NUM, true);
  ASSERT_TRUE(waitFor([] { return count() >= 4; }));
  std::this_thread::sleep_for(100ms);
  const auto r = reported();
  const struct {
    int action, key;
    uint32_t mods;
  } expected[] = {{0, 0x41, 1u << 28}, {0, 0x41, 1u << 28}, {1, 0x41, 1u << 28}, {0, 0x70, 1u << 25}};
  ASSERT_EQ(std::size(expected), r.size());
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(WBX_INPUT_KEYBOARD, r[i].type) << i;
    EXPECT_EQ(expected[i].action, r[i].a) << i;
    EXPECT_EQ(uintptr_t(expected[i].key), r[i].b) << i;
    EXPECT_EQ(expected[i].mods, uint32_t(r[i].c)) << i;
  }
}

// The middleware takes the mouse here (the callback accepts every event), so a left press is
// reported as a mouse press only, never again as a touch.
TEST_F(ShellUiTest, MouseReportsCodesAndScaledPositions) {
  start();
  WbxInput_setScreenSize(640, 360);  // half the window's 1280x720
  motion(100, 100);                  // without focus: not reported
  windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  motion(10, 20);
  button(SDL_BUTTON_LEFT, true, 10, 20);
  motion(30, 40);
  button(SDL_BUTTON_LEFT, false, 30, 40);
  wheel(-1, 2, 4);
  wheel(1, 2, 4);
  ASSERT_TRUE(waitFor([] { return count() >= 6; }));
  std::this_thread::sleep_for(100ms);
  const auto r = reported();
  const struct {
    int type, code;
    uintptr_t position;
    int touchState;
  } expected[] = {
      {4, 16, (5u << 16) | 10, 0},  {4, 17, (5u << 16) | 10, 0}, {4, 16, (15u << 16) | 20, 0},
      {4, 18, (15u << 16) | 20, 0}, {4, 33, (1u << 16) | 2, 0},   {4, 32, (1u << 16) | 2, 0},
  };
  ASSERT_EQ(std::size(expected), r.size());
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(expected[i].type, r[i].type) << i;
    EXPECT_EQ(expected[i].code, r[i].a) << i;
    EXPECT_EQ(expected[i].position, r[i].b) << i;
    EXPECT_EQ(expected[i].touchState, r[i].touchState) << i;
  }
}

TEST_F(ShellUiTest, PointerHidesWhileMouseHidingIsChosenInTheMenu) {
  start();
  windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  WbxShell_menuCommand(40016);
  ASSERT_TRUE(waitFor([] { return label(40016) == "显示系统鼠标(&M)"; }));
  EXPECT_EQ(1, WbxInput_mouseActive());
  motion(50, 50);
  ASSERT_TRUE(waitFor([] { return WbxInput_cursorShown() == 0; }));
  windowEvent(SDL_WINDOWEVENT_LEAVE);
  ASSERT_TRUE(waitFor([] { return WbxInput_cursorShown() == 1; }));

  // Choosing it again restores the label and turns hiding off.
  WbxShell_menuCommand(40016);
  ASSERT_TRUE(waitFor([] { return label(40016) == "隐藏系统鼠标(&M)"; }));
  EXPECT_EQ(0, WbxInput_mouseActive());
}

TEST_F(ShellUiTest, HotKeysStopAndStartTheMiddlewareAndTheMenuFollows) {
  start();
  const std::string exitLabel = "退出中间件[Ctrl+Alt+E](&B)";
  const std::string startLabel = "启动中间件[Ctrl+Alt+S](&B)";
  struct Step {
    const char *what;
    std::function<void(ShellUiTest *)> act;
    bool running;
  } steps[] = {
      {"Shift+Esc", [](ShellUiTest *t) { t->press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_LSHIFT); }, false},
      {"Ctrl+Alt+S", [](ShellUiTest *t) { t->press(SDL_SCANCODE_S, SDLK_s, KMOD_LCTRL | KMOD_LALT); }, true},
      {"Ctrl+Alt+E", [](ShellUiTest *t) { t->press(SDL_SCANCODE_E, SDLK_e, KMOD_RCTRL | KMOD_RALT); }, false},
      {"menu start", [](ShellUiTest *) { WbxShell_menuCommand(40018); }, true},
      {"menu exit", [](ShellUiTest *) { WbxShell_menuCommand(40018); }, false},
      {"power key", [](ShellUiTest *) { WbxInput_onWindowKey(WBX_WM_KEYUP, 0x100A, 0); }, true},
  };
  for (const Step &s : steps) {
    s.act(this);
    EXPECT_TRUE(waitFor([&] { return running() == s.running && label(40018) == (s.running ? exitLabel : startLabel); }))
        << s.what;
    EXPECT_EQ(s.running ? 1 : 0, WbxShell_menuEnabled(40001)) << s.what;
  }
  // Esc without Shift is only a key.
  press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0);
  ASSERT_TRUE(waitFor([] { return count() >= 2; }));
  EXPECT_TRUE(running());
}

// The card slot's item offers the change the card file allows and makes it, also while the
// middleware is stopped (the slot's next start reads the file).
TEST_F(ShellUiTest, TheCardItemChangesTheCardFile) {
  start();
  const std::string insert = "插入智能卡", remove = "拔出智能卡";
  EXPECT_EQ(1, WbxShell_menuEnabled(40020));
  ASSERT_TRUE(waitFor([&] { return label(40020) == remove; })) << "no card file: the default card is in";
  WbxShell_menuCommand(40020);
  ASSERT_TRUE(waitFor([&] { return label(40020) == insert; }));
  EXPECT_EQ(0, WbxSmartcard_isInserted());
  WbxShell_menuCommand(40018);
  ASSERT_TRUE(waitFor([] { return !running(); }));
  WbxShell_menuCommand(40020);
  ASSERT_TRUE(waitFor([&] { return label(40020) == remove; }));
  EXPECT_EQ(1, WbxSmartcard_isInserted());
  std::ifstream file(dir_ / "FS-ROOT" / "CA" / "smartcard.json");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"inserted\": true"), std::string::npos) << text;
}

TEST_F(ShellUiTest, MenuStatesAndThePopup) {
  start();
  EXPECT_EQ(-1, WbxShell_menuEnabled(40011)) << "removed when the middleware reported";
  for (int id : {40001, 40002, 40003, 40004, 40008, 40009, 40010, 40013, 40014, 40015, 40016, 40017, 40018, 40019})
    EXPECT_EQ(1, WbxShell_menuEnabled(id)) << id;
  for (int id : {40005, 40006, 40007}) EXPECT_EQ(0, WbxShell_menuEnabled(id)) << id;

  windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  button(SDL_BUTTON_RIGHT, true, 100, 100);
  button(SDL_BUTTON_RIGHT, false, 100, 100);
  ASSERT_TRUE(waitFor([] { return WbxShell_menuOpen() == 1; }));
  press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0);
  ASSERT_TRUE(waitFor([] { return WbxShell_menuOpen() == 0; }));

  // Element inspection: the label toggles and F8, then F7 go out as injected keys.
  WbxShell_menuCommand(40008);
  ASSERT_TRUE(waitFor([] { return label(40008) == "关闭审查元素(&N)"; }));
  WbxShell_menuCommand(40008);
  ASSERT_TRUE(waitFor([] { return label(40008) == "启动审查元素(&N)"; }));
  std::vector<std::pair<int, int>> injected;
  for (const auto &r : reported())
    if (r.type == WBX_INPUT_REMOTE) injected.emplace_back(r.a, int(r.b));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 119}, {1, 119}, {0, 118}, {1, 118}}), injected);

  // The remote is not there: its command only toggles the label (also by Shift+F1), and the
  // keyboard still drives the box. A hot key acts and reaches nothing else: neither its
  // key-down nor its key-up (Shift let go first) nor a repeat; F1 alone is a key.
  EXPECT_EQ(0, WbxRemote_loaded());
  const size_t before = count();
  key(SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT, true);
  key(SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT, true, true);
  key(SDL_SCANCODE_F1, SDLK_F1, 0, false);
  ASSERT_TRUE(waitFor([] { return label(40017) == "显示遥控器[Shift+CapsLk](&C)"; })) << "shown and hidden again";
  EXPECT_EQ(nullptr, WbxRemote_window());
  press(SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, KMOD_RSHIFT);
  ASSERT_TRUE(waitFor([] { return label(40017) == "隐藏遥控器[Shift+CapsLk](&C)"; }));
  WbxShell_menuCommand(40017);
  ASSERT_TRUE(waitFor([] { return label(40017) == "显示遥控器[Shift+CapsLk](&C)"; }));
  press(SDL_SCANCODE_1, SDLK_1, 0);
  press(SDL_SCANCODE_F1, SDLK_F1, 0);
  ASSERT_TRUE(waitFor([&] { return count() >= before + 4; }));
  std::this_thread::sleep_for(100ms);
  const auto r = reported();
  std::vector<std::pair<int, int>> keys;
  for (size_t i = before; i < r.size(); ++i) keys.emplace_back(r[i].a, int(r[i].b));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 0x31}, {1, 0x31}, {0, 0x70}, {1, 0x70}}), keys);
}

TEST_F(ShellUiTest, TheStartupPictureIsServedByName) {
  start();
  for (const char *name : {"startup", "STARTUP", "StartUp"}) {
    size_t size = 0;
    const auto *bytes = static_cast<const unsigned char *>(WbxSystem_loadSysResource(name, &size));
    ASSERT_NE(nullptr, bytes) << name;
    ASSERT_GT(size, 4u);
    // A whole JPEG: start and end of image.
    EXPECT_EQ(0xFF, bytes[0]);
    EXPECT_EQ(0xD8, bytes[1]);
    EXPECT_EQ(0xFF, bytes[size - 2]);
    EXPECT_EQ(0xD9, bytes[size - 1]);
  }
  for (const char *name : {"startupx", "", "logo"}) {
    size_t size = 7;
    EXPECT_EQ(nullptr, WbxSystem_loadSysResource(name, &size)) << name;
    EXPECT_EQ(0u, size);
  }
}

TEST_F(ShellUiTest, ClipboardViewerIsOffByDefault) {
  start();
  clipboard("tavrix-generator: http://example.invalid/");
  std::lock_guard<std::mutex> g(g_lock);
  EXPECT_TRUE(g_opened.empty());
}

TEST_F(ShellUiTest, ClipboardViewerOpensWebAndUiAddressesOnly) {
  start("system.window.clipboard = yes\n");
  for (const char *text : {"tavrix-generator: file:///etc/passwd", "  Tavrix-Generator :http://a.invalid/x",
                           "plain text", "tavrix-generator:ui:home"})
    clipboard(text);
  std::lock_guard<std::mutex> g(g_lock);
  EXPECT_EQ((std::vector<std::string>{"http://a.invalid/x", "ui:home"}), g_opened);
}

TEST_F(ShellUiTest, GoToPageAsksForAnAddressAndRemembersIt) {
  start();
  auto answer = [](const std::vector<SDL_Event> &events) {
    ASSERT_TRUE(waitFor([] { return WbxInputbox::openWindowId() != 0; }));
    const Uint32 id = WbxInputbox::openWindowId();
    for (SDL_Event e : events) {
      if (e.type == SDL_TEXTINPUT) e.text.windowID = id;
      else e.key.windowID = id;
      SDL_PushEvent(&e);
    }
    ASSERT_TRUE(waitFor([] { return WbxInputbox::openWindowId() == 0; }));
  };
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::snprintf(text.text.text, sizeof text.text.text, "http://a.invalid/go");
  SDL_Event enter{};
  enter.type = SDL_KEYDOWN;
  enter.key.keysym.sym = SDLK_RETURN;
  SDL_Event escape = enter;
  escape.key.keysym.sym = SDLK_ESCAPE;

  WbxShell_menuCommand(40004);
  answer({escape});
  WbxShell_menuCommand(40004);
  answer({text, enter});
  ASSERT_TRUE(waitFor([] {
    std::lock_guard<std::mutex> g(g_lock);
    return !g_opened.empty();
  }));
  {
    std::lock_guard<std::mutex> g(g_lock);
    EXPECT_EQ((std::vector<std::string>{"http://a.invalid/go"}), g_opened) << "a cancelled box opens nothing";
  }
  std::ifstream in("winuri.ini");
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, saved.find("http://a.invalid/go")) << saved;
}

// Runs a menu command that opens the input box and presses the keys at the box.
void answerBox(int command, const std::vector<SDL_Keycode> &keys) {
  WbxShell_menuCommand(command);
  ASSERT_TRUE(waitFor([] { return WbxInputbox::openWindowId() != 0; }));
  for (SDL_Keycode k : keys) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = WbxInputbox::openWindowId();
    e.key.keysym.sym = k;
    SDL_PushEvent(&e);
  }
  ASSERT_TRUE(waitFor([] { return WbxInputbox::openWindowId() == 0; }));
}

std::atomic<int> g_memLevel{-1};
std::atomic<int> g_memCalls{0};

TEST_F(ShellUiTest, MemoryStatisticsAsksForTheLevel) {
  start();
  g_memLevel = -1;
  g_memCalls = 0;
  WbxSystem_setMemGatherCallback([](int level) {
    g_memLevel = level;
    ++g_memCalls;
  });
  answerBox(40009, {SDLK_ESCAPE});
  answerBox(40009, {SDLK_RETURN});  // the default level 2
  ASSERT_TRUE(waitFor([] { return g_memCalls.load() > 0; }));
  EXPECT_EQ(1, g_memCalls.load()) << "a cancelled box asks nothing";
  EXPECT_EQ(2, g_memLevel.load());
  WbxSystem_setMemGatherCallback(nullptr);
}

std::mutex g_printLock;
std::string g_printed;
void capturePrint(const char *format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  std::lock_guard<std::mutex> g(g_printLock);
  g_printed += text;
}
std::string printed() {
  std::lock_guard<std::mutex> g(g_printLock);
  return g_printed;
}

// The SDK's gatherer and thread tracker register the statistics callbacks when they start:
// the two menu items print the memory table (of the level entered) and the thread table, and
// print nothing more once the SDK has stopped.
TEST_F(ShellUiTest, StatisticsMenuItemsPrintTheSdksTables) {
  start();
  std::ofstream("config.ini") << "mem-gather = yes\n";
  ASSERT_EQ(1, sdk_ini_initialize());
  mem_gather_initialize();
  McMem_initialize(0);
  McThread_initialize();
  const auto previous = tavrix_porting_ops()->debug_vprintf;
  TAVRIX_PORTING_SET(debug_vprintf, capturePrint);
  void *block = MC_MALLOC(333);

  answerBox(40009, {SDLK_RETURN});  // the default level 2: by sub-module
  ASSERT_TRUE(waitFor([] { return printed().find("[mem_gather]   platform/shell:") != std::string::npos; }))
      << printed();
  EXPECT_NE(std::string::npos, printed().find("[mem_gather] report: ")) << printed();
  WbxShell_menuCommand(40010);
  ASSERT_TRUE(waitFor([] { return printed().find("control_bootstarp") != std::string::npos; })) << printed();
  EXPECT_NE(std::string::npos, printed().find("[ktx][thread] ")) << printed();

  MC_FREE(block);
  McThread_finalize();
  McMem_finalize();
  mem_gather_finalize();
  sdk_ini_exit();
  {
    std::lock_guard<std::mutex> g(g_printLock);
    g_printed.clear();
  }
  WbxShell_menuCommand(40010);
  WbxShell_menuCommand(40009);  // no callback: no question either
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(0u, WbxInputbox::openWindowId());
  EXPECT_EQ("", printed());
  TAVRIX_PORTING_SET(debug_vprintf, previous);
}

TEST_F(ShellUiTest, StreamChooserListsStreamFilesAndHandsOneOver) {
  start();
  std::ofstream("b.trp") << "x";
  std::ofstream("a.ts") << "x";
  std::ofstream("c.txt") << "x";
  auto choose = [](const std::vector<SDL_Keycode> &keys) { answerBox(40012, keys); };
  EXPECT_EQ(1, WbxShell_menuEnabled(40012));
  choose({SDLK_ESCAPE});
  choose({SDLK_DOWN, SDLK_DOWN, SDLK_RETURN});  // the list ends at the last file
  ASSERT_TRUE(waitFor([] { return std::string(WbxSystem_lastTsPath()).size() > 0; }));
  EXPECT_EQ((fs::current_path() / "b.trp").string(), WbxSystem_lastTsPath());
  choose({SDLK_BACKSPACE, SDLK_BACKSPACE, SDLK_BACKSPACE, SDLK_RETURN});  // "…/b": no such file
  choose({SDLK_RETURN});  // the first file
  ASSERT_TRUE(waitFor([] { return std::string(WbxSystem_lastTsPath()).find("a.ts") != std::string::npos; }));
  EXPECT_EQ((fs::current_path() / "a.ts").string(), WbxSystem_lastTsPath());
}

// A stop request while a modal dialog is open (the stream chooser, the address box) ends the
// dialog as cancelled; the shell then stops the middleware and its loop ends with 0.
TEST_F(ShellUiTest, AStopRequestEndsAnOpenDialogAsCancelledAndTheShellStops) {
  const struct {
    const char *name;
    std::function<void(ShellUiTest &)> request;
  } requests[] = {
      {"SIGINT or SIGTERM", [](ShellUiTest &) { WbxShell_destroy(); }},
      {"the window's close", [](ShellUiTest &t) { t.windowEvent(SDL_WINDOWEVENT_CLOSE); }},
      {"a quit of the video system",
       [](ShellUiTest &) {
         SDL_Event e{};
         e.type = SDL_QUIT;
         SDL_PushEvent(&e);
       }},
      {"the menu's exit", [](ShellUiTest &) { WbxShell_menuCommand(40019); }},
  };
  for (int command : {40012, 40004}) {
    for (const auto &r : requests) {
      SCOPED_TRACE(testing::Message() << command << ", " << r.name);
      start();
      std::ofstream("a.ts") << "x";
      const std::string chosen = WbxSystem_lastTsPath();
      WbxShell_menuCommand(command);
      ASSERT_TRUE(waitFor([] { return WbxInputbox::openWindowId() != 0; }));
      r.request(*this);
      ASSERT_TRUE(waitFor([] { return WbxShell_mainWindow() == nullptr; }, 60s)) << "the dialog held the stop up";
      ui_.join();
      EXPECT_EQ(0, result_);
      EXPECT_FALSE(running());
      EXPECT_EQ(0u, WbxInputbox::openWindowId());
      EXPECT_EQ(chosen, WbxSystem_lastTsPath()) << "nothing was chosen";
      {
        std::lock_guard<std::mutex> g(g_lock);
        EXPECT_TRUE(g_opened.empty()) << "nothing was opened";
      }
      WbxSystem_finalize();
    }
  }
}

// ---- The on-screen remote control -------------------------------------------------------------

const std::string kShowRemote = "显示遥控器[Shift+CapsLk](&C)";
const std::string kHideRemote = "隐藏遥控器[Shift+CapsLk](&C)";

// An entry of the library the shell has loaded from `path`.
template <typename Fn>
Fn loadedEntry(const fs::path &path, const char *name) {
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return nullptr;
  auto fn = reinterpret_cast<Fn>(dlsym(handle, name));
  dlclose(handle);  // the shell keeps its own reference
  return fn;
}

SDL_Window *remoteWindow() { return static_cast<SDL_Window *>(WbxRemote_window()); }
bool remoteShown() {
  SDL_Window *w = remoteWindow();
  return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN);
}

// The type-0 keys reported so far, as (action, key).
std::vector<std::pair<int, int>> remoteKeys() {
  std::vector<std::pair<int, int>> keys;
  for (const auto &r : ShellUiTest::reported())
    if (r.type == WBX_INPUT_REMOTE) keys.emplace_back(r.a, int(r.b));
  return keys;
}

TEST_F(ShellUiTest, RemoteButtonsArriveAsRemoteKeysAndShiftF1ShowsAndHidesIt) {
  start("", {{REMOTE_LIBRARY, "libRemoteControl.so"}});
  ASSERT_EQ(1, WbxRemote_loaded());
  EXPECT_EQ(1, WbxRemote_version());
  EXPECT_EQ(nullptr, WbxRemote_window()) << "made at the first show";

  press(SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT);
  ASSERT_TRUE(waitFor([] { return remoteShown() && label(40017) == kHideRemote; }));
  // At the left edge of the screen, centred vertically.
  SDL_Rect screen{};
  SDL_GetDisplayBounds(0, &screen);
  int x = -1, y = -1, w = 0, h = 0;
  SDL_GetWindowPosition(remoteWindow(), &x, &y);
  SDL_GetWindowSize(remoteWindow(), &w, &h);
  EXPECT_EQ(screen.x, x);
  EXPECT_EQ(screen.y + (screen.h - h) / 2, y);

  // Every button, clicked, sends its key down and up; each key is one of the button table's.
  const auto info = loadedEntry<RcButtonInfoFn>(dir_ / "remote" / "libRemoteControl.so", "rcButtonInfo");
  ASSERT_NE(nullptr, info);
  std::set<int> tableKeys;
  for (int button = 0; button < 0x1000; ++button)
    if (int key = 0; WbxRemote_tableKey(button, &key) && key != 0) tableKeys.insert(key);
  const Uint32 id = SDL_GetWindowID(remoteWindow());
  std::vector<std::pair<int, int>> expected;
  int bx, by, bw, bh, key;
  for (int i = 0; info(i, &bx, &by, &bw, &bh, &key); ++i) {
    EXPECT_TRUE(tableKeys.count(key)) << std::hex << key;
    button(SDL_BUTTON_LEFT, true, bx + bw / 2, by + bh / 2, id);
    button(SDL_BUTTON_LEFT, false, bx + bw / 2, by + bh / 2, id);
    expected.insert(expected.end(), {{0, key}, {1, key}});
  }
  EXPECT_GE(expected.size(), 2u * 40) << "a whole remote: digits, arrows, colours, volume, channels, playback";
  // A press released away from its button sends nothing.
  info(0, &bx, &by, &bw, &bh, &key);
  button(SDL_BUTTON_LEFT, true, bx + 1, by + 1, id);
  button(SDL_BUTTON_LEFT, false, 1, 1, id);
  // Keys typed while the remote has the focus reach the box as keyboard keys.
  SDL_Event k{};
  k.type = SDL_KEYDOWN;
  k.key.windowID = id;
  k.key.keysym.scancode = SDL_SCANCODE_2;
  k.key.keysym.sym = SDLK_2;
  SDL_PushEvent(&k);
  ASSERT_TRUE(waitFor([&] { return count() >= expected.size() + 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(expected, remoteKeys());
  const auto last = reported().back();
  EXPECT_EQ(WBX_INPUT_KEYBOARD, last.type);
  EXPECT_EQ(0x32u, last.b);

  press(SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT);
  ASSERT_TRUE(waitFor([] { return !remoteShown() && label(40017) == kShowRemote; }));
  WbxShell_menuCommand(40017);
  ASSERT_TRUE(waitFor([] { return remoteShown() && label(40017) == kHideRemote; }));
  // Closing the remote's window hides it, and the menu follows.
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.windowID = id;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&close);
  ASSERT_TRUE(waitFor([] { return !remoteShown() && label(40017) == kShowRemote; }));
  EXPECT_EQ(id, SDL_GetWindowID(remoteWindow())) << "hidden, not destroyed";
}

TEST_F(ShellUiTest, OlderRemoteButtonsGoThroughTheButtonTable) {
  start("", {{OLD_REMOTE_COMPLETE, "libNewControl.so"}});
  ASSERT_EQ(1, WbxRemote_loaded());
  EXPECT_EQ(-1, WbxRemote_version());
  const auto fixturePress = loadedEntry<int (*)(int)>(dir_ / "remote" / "libNewControl.so", "fixturePress");
  ASSERT_NE(nullptr, fixturePress);
  WbxShell_menuCommand(40017);
  ASSERT_TRUE(waitFor([] { return remoteShown() && label(40017) == kHideRemote; }));
  SDL_Rect screen{};
  SDL_GetDisplayBounds(0, &screen);
  int x = -1, y = -1;
  SDL_GetWindowPosition(remoteWindow(), &x, &y);
  EXPECT_EQ(screen.x, x);
  EXPECT_EQ(screen.y, y) << "an older remote sits at the top";

  // The library calls back on a thread of its own choosing; here the test's.
  const struct {
    int button, result;
  } presses[] = {{0x111, 0}, {0x100, 0}, {0x103, 0}, {0, -1}, {0x41c, 0}, {0x13e, 0}};
  for (const auto &p : presses) EXPECT_EQ(p.result, fixturePress(p.button)) << std::hex << p.button;
  ASSERT_TRUE(waitFor([] { return remoteKeys().size() >= 8; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 0x31}, {1, 0x31}, {0, 0}, {1, 0}, {0, 0x10b1}, {1, 0x10b1}, {0, 0x27},
                                              {1, 0x27}}),
            remoteKeys())
      << "a code without a row and code 0 send nothing; a row with key 0 sends key 0";

  // The power button starts a stopped middleware (stopped once the menu shows it: the
  // simulator counts it running until its thread is back).
  WbxShell_menuCommand(40018);
  ASSERT_TRUE(waitFor([] { return !running() && label(40018) == "启动中间件[Ctrl+Alt+S](&B)"; }));
  fixturePress(0x101);
  EXPECT_TRUE(waitFor([] { return running(); }));
}

}  // namespace
