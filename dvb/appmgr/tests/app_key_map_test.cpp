// The remote-key map of the running engine: keys posted to the DVB core as messages 2 and 7
// reach the engine on the shell's loop, which opens the bound page of the winning application
// (the key application before plain ones), posts a binding's event to the running application,
// announces an expired one, asks for an exit confirmation, or follows the URL history; the
// names of the system key codes; the event-page path.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app_keys.h"
#include "app_psisi.h"
#include "app_shell_engine_support.h"
#include "dvbc_guards.h"

namespace appenginetest {
namespace {

using dvbtest::Recorder;
using dvbtest::U;

constexpr uint16_t kRed = 0x340, kGreen = 0x341, kYellow = 0x342;

struct Opened {
  static inline std::mutex mutex;
  static inline std::vector<std::string> urls;
  static int open(int, const char *url) {
    std::lock_guard g(mutex);
    urls.emplace_back(url ? url : "");
    return 1;
  }
  static std::vector<std::string> take() {
    std::lock_guard g(mutex);
    std::vector<std::string> out;
    out.swap(urls);
    return out;
  }
};

class KeyMapTest : public ShellEngineTest {
 protected:
  void SetUp() override {
    ShellEngineTest::SetUp();
    dvbtest::ControlDouble::table[12] = reinterpret_cast<void *>(&Opened::open);
    Opened::take();
    ASSERT_EQ(DVBSI_initialize(), 1);
    ASSERT_EQ(DVBSI_start(), 1);
    engine = AppMgrEngine_getHandle();
    ASSERT_NE(engine, nullptr);
    rm = engine->pRegisterManager;
    dvbcore::CoreGuard guard;
    engine->flags |= APP_ENGINE_KEY_ENABLE;
    a = app(21, 11, false, {{UVO_IRKEY_HOMEPAGE, 9001, "home_a.htm"}, {kRed, 9101, "red_a.htm"}});
    a->flags |= APP_FLAG_EXITPROMPT;
    b = app(22, 12, true, {{kRed, 9102, "red_b.htm"}, {UVO_IRKEY_MENU, 9202, "menu_b.htm"}});
    c = app(23, 13, false, {{UVO_IRKEY_HOMEPAGE, 9003, "home_c.htm"}});
    d = app(24, 14, false, {{kGreen, 9104, "green_d.htm"}});
    d->endtime[5] = 70;  // ended in 1970
  }
  void TearDown() override {
    dvbtest::ControlDouble::table[12] = nullptr;
    ShellEngineTest::TearDown();
  }

  struct Binding {
    uint16_t key;
    uint16_t event;
    const char *page;
  };
  // A registered application (live until 2099) with its key bindings.
  AppRegItem *app(int productId, uint16_t drvid, bool keyApp, std::vector<Binding> keys) {
    AppRegItem *n = AppRegItem_new(rm);
    n->productId = productId;
    n->drvid = drvid;
    if (keyApp) n->flags |= APP_FLAG_KEY_APP;
    AppText32_set(&n->entry, ("app" + std::to_string(drvid) + "/").c_str());
    n->endtime[3] = 1;
    n->endtime[5] = 199;
    n->irkey_list = static_cast<AppIrKey **>(DVBC_CALLOC(keys.size(), sizeof(AppIrKey *)));
    for (const Binding &k : keys) {
      auto *e = static_cast<AppIrKey *>(DVBC_CALLOC(1, sizeof(AppIrKey)));
      e->keycode = k.key;
      e->eventcode = k.event;
      e->key_app = keyApp ? 1 : 0;
      AppText64_set(&e->url, k.page);
      n->irkey_list[n->numIrKeys++] = e;
    }
    AppRegItem *kept = registerManagerAdd(rm, n, APP_INSTALL_QUICK, 0);
    EXPECT_EQ(kept, n);
    return kept;
  }
  // Posts a key to the DVB core and waits until the shell's loop has handled it.
  void press(uint16_t key, int message = 2) {
    Recorder::clear();
    ASSERT_EQ(dvbcore_notify_message(message, key, 0), 0);
    sendToLoop(0x900D, 0, 0);
  }
  // The page events of the key map (and of the bindings) the last key sent.
  static std::vector<std::pair<U, U>> events() {
    std::vector<std::pair<U, U>> out;
    for (const auto &c : Recorder::named("control.post"))
      if (c.args.size() == 3 && (c.args[1] == APP_EVENT_APP_EXPIRED || c.args[1] == APP_EVENT_EXIT_PROMPT ||
                                 (c.args[1] >= 9000 && c.args[1] < 9300)))
        out.emplace_back(c.args[1], c.args[2]);
    return out;
  }
  void current(AppRegItem *x) {
    dvbcore::CoreGuard guard;
    rm->pCurrentApp = x;
  }
  void history(const char *main, const char *exit, const char *now) {
    dvbcore::CoreGuard guard;
    DVBC_FREE(rm->importUrl);
    rm->importUrl = DVBC_STRDUP("http://127.0.0.1:8000/import.dapx");
    std::snprintf(engine->history->mainUrl, APP_HISTORY_URL_SIZE, "%s", main);
    std::snprintf(engine->history->exitUrl, APP_HISTORY_URL_SIZE, "%s", exit);
    std::snprintf(engine->history->currentUrl, APP_HISTORY_URL_SIZE, "%s", now);
  }
  uint32_t flags(const AppRegItem *x) {
    dvbcore::CoreGuard guard;
    return x->flags;
  }

  AppMgrEngine *engine = nullptr;
  AppRegisterManager *rm = nullptr;

 public:
  // The applications, named by the case tables.
  AppRegItem *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
};

using Strings = std::vector<std::string>;
using Events = std::vector<std::pair<U, U>>;

TEST_F(KeyMapTest, KeysPostedToTheCoreOpenTheWinningBinding) {
  struct Case {
    const char *what;
    uint16_t key;
    int message;
    AppRegItem *KeyMapTest::*running;
    Strings opened;
    std::vector<uint16_t> events;  // codes; p2 is 0 for a binding's event
  };
  const std::vector<Case> cases = {
      {"the key application wins over a plain one", kRed, 2, nullptr, {"app://SLD_12/red_b.htm"}, {}},
      {"a repeated key as a press", kRed, 7, nullptr, {"app://SLD_12/red_b.htm"}, {}},
      {"HOMEPAGE with plain bindings: the last one listed", UVO_IRKEY_HOMEPAGE, 2, nullptr,
       {"app://SLD_13/home_c.htm"}, {}},
      {"MENU without a history: its binding", UVO_IRKEY_MENU, 2, nullptr, {"app://SLD_12/menu_b.htm"}, {}},
      {"EXIT with no running application: no prompt", UVO_IRKEY_EXIT, 2, nullptr, {"app://SLD_13/home_c.htm"}, {}},
      {"the running application gets its binding's event", kRed, 2, &KeyMapTest::b, {}, {9102}},
      {"a key nobody claimed", kYellow, 2, nullptr, {}, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    current(k.running ? this->*k.running : nullptr);
    press(k.key, k.message);
    EXPECT_EQ(Opened::take(), k.opened);
    Events expected;
    for (uint16_t e : k.events) expected.emplace_back(e, 0);
    EXPECT_EQ(events(), expected);
  }
}

TEST_F(KeyMapTest, AnExpiredApplicationIsAnnouncedOnceAndNotOpened) {
  press(kGreen);
  EXPECT_TRUE(Opened::take().empty());
  EXPECT_EQ(events(), (Events{{APP_EVENT_APP_EXPIRED, d->id}}));
  EXPECT_TRUE(flags(d) & APP_FLAG_EXPIRED);
  AppRegItem *announced = nullptr;
  AppMgrEngine_ioctrl(engine, 19, reinterpret_cast<uintptr_t>(&announced));
  EXPECT_EQ(announced, d);
  press(kGreen);
  EXPECT_TRUE(Opened::take().empty());
  EXPECT_TRUE(events().empty());
  dvbcore::CoreGuard guard;
  EXPECT_EQ(AppRegisterManager_procIrKey(rm, kGreen, APP_KEY_PRESS), 2);
  EXPECT_EQ(AppRegisterManager_procIrKey(rm, kYellow, APP_KEY_PRESS), 0) << "the caller may pass it on";
  EXPECT_EQ(AppMgrEngine_procEvent(engine, 2, kYellow, 0), 0);
}

TEST_F(KeyMapTest, ExitAsksTheRunningApplicationFirstAndOp8ConfirmsIt) {
  current(a);
  press(UVO_IRKEY_EXIT);
  EXPECT_TRUE(Opened::take().empty());
  EXPECT_EQ(events(), (Events{{APP_EVENT_EXIT_PROMPT, a->id}}));
  EXPECT_TRUE(flags(a) & APP_FLAG_EXIT_PROMPTED);
  press(UVO_IRKEY_EXIT);
  EXPECT_TRUE(Opened::take().empty()) << "a second press while the prompt shows does nothing";
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(AppMgrEngine_ioctrl(engine, 8, 1), 1);
  EXPECT_EQ(Opened::take(), Strings{"app://SLD_13/home_c.htm"});
  EXPECT_FALSE(flags(a) & APP_FLAG_EXIT_PROMPTED);
  // A cancel only takes the prompt down.
  press(UVO_IRKEY_EXIT);
  EXPECT_EQ(AppMgrEngine_ioctrl(engine, 8, 0), 0);
  EXPECT_FALSE(flags(a) & APP_FLAG_EXIT_PROMPTED);
  EXPECT_TRUE(Opened::take().empty());
}

TEST_F(KeyMapTest, MenuAndExitFollowTheUrlHistory) {
  struct Case {
    const char *what;
    uint16_t key;
    const char *main, *exit, *now;
    AppRegItem *KeyMapTest::*running;
    Strings opened;
    std::vector<uint16_t> events;
  };
  const std::vector<Case> cases = {
      {"MENU opens the history's main page", UVO_IRKEY_MENU, "app://SLD_11/app11/main.htm", "ui://index.htm",
       "app://SLD_11/app11/list.htm", &KeyMapTest::a, {"app://SLD_11/app11/main.htm"}, {}},
      {"MENU at the history's main page: the map decides", UVO_IRKEY_MENU, "app://SLD_11/app11/main.htm",
       "ui://index.htm", "app://SLD_11/app11/main.htm", &KeyMapTest::a, {"app://SLD_12/menu_b.htm"}, {}},
      {"EXIT to a page outside the applications opens at once", UVO_IRKEY_EXIT, "app://SLD_11/app11/main.htm",
       "ui://index.htm", "app://SLD_11/app11/list.htm", &KeyMapTest::a, {"ui://index.htm"}, {}},
      {"MENU into another application with none running: the map decides", UVO_IRKEY_MENU,
       "app://SLD_13/app13/index.htm", "ui://index.htm", "app://SLD_11/app11/list.htm", nullptr,
       {"app://SLD_12/menu_b.htm"}, {}},
      {"EXIT into another application asks the running one first", UVO_IRKEY_EXIT, "app://SLD_11/app11/main.htm",
       "app://SLD_13/app13/index.htm", "app://SLD_11/app11/list.htm", &KeyMapTest::a, {},
       {APP_EVENT_EXIT_PROMPT}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    current(k.running ? this->*k.running : nullptr);
    {
      dvbcore::CoreGuard guard;
      a->flags &= ~APP_FLAG_EXIT_PROMPTED;
    }
    history(k.main, k.exit, k.now);
    press(k.key);
    EXPECT_EQ(Opened::take(), k.opened);
    Events expected;
    for (uint16_t e : k.events) expected.emplace_back(e, e == APP_EVENT_EXIT_PROMPT ? a->id : 0);
    EXPECT_EQ(events(), expected);
  }
  // The exit prompt of the last case confirmed: the history's exit page opens.
  EXPECT_EQ(AppMgrEngine_ioctrl(engine, 8, 1), 1);
  EXPECT_EQ(Opened::take(), Strings{"app://SLD_13/app13/index.htm"});
  // Kind 1 takes the history path even to the page now shown.
  history("app://SLD_11/app11/main.htm", "ui://index.htm", "app://SLD_11/app11/main.htm");
  current(a);
  dvbcore::CoreGuard guard;
  EXPECT_EQ(AppRegisterManager_procIrKey(rm, UVO_IRKEY_MENU, APP_KEY_FORCE_HISTORY), 1);
  EXPECT_EQ(Opened::take(), Strings{"app://SLD_11/app11/main.htm"});
}

TEST_F(KeyMapTest, KeysWaitUntilKeyHandlingIsOn) {
  {
    dvbcore::CoreGuard guard;
    engine->flags &= ~APP_ENGINE_KEY_ENABLE;
  }
  press(kRed);
  EXPECT_TRUE(Opened::take().empty());
}

TEST(KeyNames, EverySystemCodeHasItsName) {
  struct Row {
    int first, last;
    std::vector<const char *> names;  // empty: the names are the prefix and a number
    const char *prefix = nullptr;
    int from = 0;
  };
  const std::vector<Row> rows = {
      {0x100, 0x101, {"NULL", "POWER"}},
      {0x110, 0x119, {}, "NUM", 0},
      {0x11A, 0x11E, {"UP", "DOWN", "LEFT", "RIGHT", "SELECT"}},
      {0x130, 0x135, {"INSERT", "DELETE", "HOME", "END", "ESC", "CAPS"}},
      {0x150, 0x155, {"PREVLINK", "NEXTLINK", "REFRESH", "EXIT", "BACK", "CANCEL"}},
      {0x170, 0x178,
       {"SCROLL_UP", "SCROLL_DOWN", "SCROLL_LEFT", "SCROLL_RIGHT", "PAGE_UP", "PAGE_DOWN", "HISTORY_FORWARD",
        "HISTORY_BACKWARD", "SHOW_URL"}},
      {0x200, 0x208, {"HOMEPAGE", "MENU", "EPG", "HELP", "MOSAIC", "VOD", "NVOD", "SETTING", "STOCK"}},
      {0x230, 0x23A,
       {"SOFT_KEYBOARD", "IME", "DATA_BROADCAST", "VIDEO", "AUDIO", "LANGUAGE", "SUBTITLE", "INFO", "RECOMMEND",
        "FORETELL", "FAVORITE"}},
      {0x250, 0x256, {"LAST_CHANNEL", "CHANNEL_UP", "CHANNEL_DOWN", "VOLUME_UP", "VOLUME_DOWN", "VOLUME_MUTE",
                      "AUDIO_MODE"}},
      {0x300, 0x30B, {}, "VK_F", 1},
      {0x320, 0x325, {"FUNCTION_A", "FUNCTION_B", "FUNCTION_C", "FUNCTION_D", "FUNCTION_E", "FUNCTION_F"}},
      {0x340, 0x343, {"RED", "GREEN", "YELLOW", "BLUE"}},
      {0x400, 0x40F,
       {"PLAY", "STOP", "PAUSE", "RECORD", "FASTFORWARD", "REWIND", "STEPFORWARD", "STEPBACKWARD", "DVD_AB",
        "DVD_MENU", "DVD_TITILE", "DVD_ANGLE", "DVD_ZOOM", "DVD_SLOW", "TV_SYSTEM", "DVD_EJECT"}},
  };
  int named = 0;
  for (const Row &r : rows)
    for (int code = r.first; code <= r.last; ++code, ++named) {
      const std::string tail = r.names.empty() ? std::string(r.prefix) + std::to_string(r.from + code - r.first)
                                               : r.names[size_t(code - r.first)];
      ASSERT_NE(AppMgr_sysKeyName(code), nullptr) << std::hex << code;
      EXPECT_EQ(std::string(AppMgr_sysKeyName(code)), "UVO_IRKEY_" + tail) << std::hex << code;
    }
  int all = 0;
  for (int code = 0; code <= 0x500; ++code) all += AppMgr_sysKeyName(code) != nullptr;
  EXPECT_EQ(all, named) << "codes between the rows have no name";
}

TEST_F(KeyMapTest, AnEventPathLiesInTheEitDataFolder) {
  char out[64];
  EXPECT_EQ(AppMgrEngine_makeEventPath(out, sizeof out, "x.htm"), nullptr) << "no EIT data folder yet";
  EXPECT_STREQ(out, "");
  {
    dvbcore::CoreGuard guard;
    rm->eitDataPath = DVBC_STRDUP("SLD_9/eit/");
  }
  struct Case {
    const char *path;
    size_t size;
    const char *expected;  // null: refused
  } const cases[] = {
      {"./ev/1.htm", sizeof out, "app://SLD_9/ev/1.htm"},
      {".\\ev/1.htm", sizeof out, "app://SLD_9/ev/1.htm"},
      {"ev.htm", sizeof out, "app://SLD_9/ev.htm"},
      {"HTTP://h/e.htm", sizeof out, "HTTP://h/e.htm"},
      {"./ev/1.htm", 12, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.path);
    char *result = AppMgrEngine_makeEventPath(out, k.size, k.path);
    if (k.expected == nullptr) {
      EXPECT_EQ(result, nullptr);
      EXPECT_STREQ(out, "");
    } else {
      EXPECT_EQ(result, out);
      EXPECT_STREQ(out, k.expected);
    }
  }
  dvbcore::CoreGuard guard;
  DVBC_FREE(rm->eitDataPath);
  rm->eitDataPath = DVBC_STRDUP("eitdata");
  EXPECT_STREQ(AppMgrEngine_makeEventPath(out, sizeof out, "e.htm"), "app://eitdata/e.htm") << "a '/' is added";
}

}  // namespace
}  // namespace appenginetest
