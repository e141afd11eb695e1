// The browser bridge over a recording "WebBrowser" table: window slots and their growth,
// reuse, lookup, failed views, the load-state mapping and the BrowserFrameworks options.
#include "browserapp_test_env.h"

#include <algorithm>
#include <utility>

using namespace browserapp_test;

namespace {

// Exercises the bridge against a table that records its calls, checking window handles, slots,
// names, load states and options. The fixture gives each test its own bridge, created after the
// environment is up and destroyed before it goes down. Tests that call FrameManager_new work with
// a second bridge, the one owned by that manager. Two tests use no fixture: one checks a pure
// mapping, the other needs the "WebBrowser" table to be absent at first.
class BrowserBridgeTest : public BrowserappEnv {
 protected:
  void SetUp() override {
    BrowserappEnv::SetUp();
    bridge_ = BrowserBridge_create();
    ASSERT_NE(bridge_, nullptr);
  }
  void TearDown() override {
    BrowserBridge_destroy(bridge_);
    BrowserappEnv::TearDown();
  }
  BrowserBridge *bridge_ = nullptr;
};

TEST_F(BrowserBridgeTest, HandlesStayValidWhenTheSlotsGrowAndFreedSlotsAreReused) {
  EXPECT_EQ(BrowserBridge_getCapacity(bridge_), 32);
  std::vector<BrowserWindow *> windows;
  // Fills the initial capacity exactly, so that the next window forces the slot array to grow.
  for (int i = 0; i < 32; ++i) {
    windows.push_back(BrowserBridge_createWindow(bridge_, ("w" + std::to_string(i)).c_str(), 10, 10, 0));
    ASSERT_NE(windows.back(), nullptr);
  }
  // The names are copied into strings, so a record that was overwritten in place would show up in
  // the comparison below.
  std::vector<std::pair<WebBrowserView *, std::string>> before;
  for (BrowserWindow *w : windows) before.emplace_back(w->view, w->name);

  BrowserWindow *w32 = BrowserBridge_createWindow(bridge_, "w32", 10, 10, 0);
  ASSERT_NE(w32, nullptr);
  // Growth comes in steps of 8, here from 32 to 40.
  EXPECT_EQ(BrowserBridge_getCapacity(bridge_), 40);
  EXPECT_EQ(BrowserBridge_getSlot(bridge_, 32), w32) << "the 33rd window takes slot 32";
  for (int i = 0; i < 32; ++i) {
    // The records other modules hold did not move with the slot array.
    EXPECT_EQ(windows[i]->view, before[i].first);
    EXPECT_EQ(windows[i]->name, before[i].second);
    EXPECT_EQ(windows[i]->bridge, bridge_);
    EXPECT_EQ(BrowserBridge_getSlot(bridge_, i), windows[i]);
  }
  // There are 33 windows so far; 12 more make 45, which passes 40 and leads to a capacity of 48.
  // The shared name also shows that duplicates are accepted.
  for (int i = 33; i < 45; ++i) ASSERT_NE(BrowserBridge_createWindow(bridge_, "more", 1, 1, 0), nullptr);
  EXPECT_EQ(BrowserBridge_getCapacity(bridge_), 48);
  EXPECT_EQ(BrowserBridge_findWindow(bridge_, "w3"), windows[3]);
  EXPECT_EQ(BrowserBridge_findWindow(bridge_, "w32"), w32);

  // Destroying window 5 frees slot 5; the next window takes it (the lowest free slot).
  WebBrowserView *view5 = windows[5]->view;
  EXPECT_EQ(BrowserBridge_destroyWindow(bridge_, windows[5], 1), 1);
  EXPECT_EQ(recorder_.calls.back(), "destroy w5 1");
  // The pointer was saved beforehand because destroying the window sets the view in its handle to
  // null.
  EXPECT_EQ(viewOf(view5)->name, "w5");
  EXPECT_EQ(windows[5]->view, nullptr) << "a destroyed window's handle is inert";
  EXPECT_EQ(BrowserBridge_getUsed(bridge_), 44);
  // The handle's memory remains readable after the window is destroyed, and operations on it are
  // refused.
  EXPECT_EQ(BrowserBridge_loadURL(windows[5], "ui://x.htm"), 0);
  BrowserWindow *again = BrowserBridge_createWindow(bridge_, "again", 1, 1, 0);
  // The same record comes back, so a holder of the old handle now refers to the new window.
  EXPECT_EQ(again, windows[5]);
  EXPECT_STREQ(again->name, "again");
  EXPECT_EQ(BrowserBridge_getUsed(bridge_), 45);
}

TEST_F(BrowserBridgeTest, AViewThatCannotBeMadeGivesNoWindow) {
  // The hook leaves a note among the recorded calls, which shows both whether it ran and that it
  // ran after the view was made.
  services_.chromeInstall = [] { note("chrome client"); };
  recorder_.failingViews = {"broken"};
  EXPECT_EQ(BrowserBridge_createWindow(bridge_, "broken", 5, 5, 0), nullptr);
  EXPECT_EQ(std::count(recorder_.calls.begin(), recorder_.calls.end(), "chrome client"), 0);
  EXPECT_EQ(BrowserBridge_getUsed(bridge_), 0);
  EXPECT_EQ(BrowserBridge_getSlot(bridge_, 0), nullptr);
  BrowserWindow *ok = BrowserBridge_createWindow(bridge_, "fine", 5, 5, 0);
  EXPECT_EQ(ok, BrowserBridge_getSlot(bridge_, 0)) << "the slot stayed free";
  EXPECT_EQ(recorder_.calls.back(), "chrome client") << "the chrome client is installed once a view exists";

  // A failed MainFrame leaves the frame manager's MainFrame as it was.
  FrameManager *fm = FrameManager_new(0, 0);
  BrowserWindow *mainFrame = FrameManager_getMainFrame();
  ASSERT_NE(mainFrame, nullptr);
  // The lower-case name would count as the MainFrame if its view could be made, so only the
  // failure keeps the stored handle unchanged.
  recorder_.failingViews = {"mainframe"};
  EXPECT_EQ(BrowserBridge_createWindow(FrameManager_getBridge(), "mainframe", 5, 5, 1), nullptr);
  EXPECT_EQ(FrameManager_getMainFrame(), mainFrame);
  FrameManager_delete(fm);
}

TEST_F(BrowserBridgeTest, NamesAreFoundExactlyButFramesAreRecognisedInAnyCase) {
  FrameManager *fm = FrameManager_new(0, 0);
  BrowserBridge *bridge = FrameManager_getBridge();
  // Moves the options word away from its reset value, so that the reset done by creating a
  // MainFrame can be seen.
  BrowserFrameworks_setOption(4, 1);
  BrowserWindow *lower = BrowserBridge_createWindow(bridge, "mainframe", 100, 50, 1);
  ASSERT_NE(lower, nullptr);
  EXPECT_EQ(FrameManager_getMainFrame(), lower) << "createWindow takes \"mainframe\" as the MainFrame";
  EXPECT_EQ(BrowserFrameworks_getOptionsWord(), 0x01u) << "and resets the options";
  BrowserWindow *event = BrowserBridge_createWindow(bridge, "EVENTFRAME", 1, 1, 0);
  EXPECT_EQ(FrameManager_getEventFrame(), event);
  BrowserWindow *original = BrowserBridge_findWindow(bridge, "MainFrame");
  ASSERT_NE(original, nullptr);
  // The window made by FrameManager_new still exists in the bridge; only the manager's handle
  // moved to the new one.
  EXPECT_NE(original, lower);
  EXPECT_EQ(BrowserBridge_findWindow(bridge, "mainframe"), lower) << "findWindow is case-sensitive";
  EXPECT_EQ(BrowserBridge_findWindow(bridge, "MAINFRAME"), nullptr);
  EXPECT_EQ(BrowserBridge_findWindow(bridge, nullptr), nullptr);
  FrameManager_delete(fm);
}

TEST_F(BrowserBridgeTest, PassThroughOperations) {
  BrowserWindow *w = BrowserBridge_createWindow(bridge_, "w", 10, 10, 0);
  FakeView *v = viewOf(w->view);
  EXPECT_EQ(BrowserBridge_getWindow(w), &v->window);
  EXPECT_EQ(BrowserBridge_loadURL(w, "ui://a.htm"), 1);
  recorder_.refusedUrls = {"ui://bad.htm"};
  EXPECT_EQ(BrowserBridge_loadURL(w, "ui://bad.htm"), 0);
  // Only the accepted load is recorded; the refused one leaves no entry.
  EXPECT_EQ(v->loads, std::vector<std::string>{"ui://a.htm"});
  uintptr_t frame = 0;
  void *script = nullptr;
  EXPECT_EQ(BrowserBridge_getFrameInfo(w, &frame, &script), 1);
  EXPECT_EQ(frame, static_cast<uintptr_t>(v->frameId));

  // Completing: the caller's size is honoured, and a result that does not fit is refused.
  recorder_.documentUrl = "http://host/dir/page.htm";
  char url[64];
  EXPECT_EQ(BrowserBridge_completeURL(w, "next.htm", url, sizeof url), 1);
  EXPECT_STREQ(url, "http://host/dir/next.htm");
  std::strcpy(url, "unchanged");
  // The completed URL has 24 characters and a terminator, so a limit of 10 refuses it, and the
  // buffer must keep its old text.
  EXPECT_EQ(BrowserBridge_completeURL(w, "next.htm", url, 10), 0);
  EXPECT_STREQ(url, "unchanged");
  // Every operation takes a null window and does nothing.
  EXPECT_EQ(BrowserBridge_getWindow(nullptr), nullptr);
  EXPECT_EQ(BrowserBridge_getLoadState(nullptr), 0);
  EXPECT_EQ(BrowserBridge_loadURL(nullptr, "x"), 0);
  EXPECT_EQ(BrowserBridge_getURL(nullptr, url, sizeof url), 0);
  EXPECT_EQ(BrowserBridge_completeURL(nullptr, "x", url, sizeof url), 0);
  EXPECT_EQ(BrowserBridge_getView(nullptr), nullptr);
  BrowserBridge_runTimers(nullptr);
  // The check is simply that the call returns although the slot is null.
  BrowserBridge_setOption(w, "optional", "slot absent");  // the recording table has no slot 15
}

TEST(BrowserBridgeLoadState, FlagsFromTheStatusRecord) {
  // Status chooses the low bits, second adds 0x40 for 1 or 0x80 for 2, and a non-zero third gives
  // 0x0C unless the status is 4. So 2, 1, 1 gives 0x04 + 0x08 + 0x40 = 0x4C, while 4, 0, 5 stays
  // 0x02.
  struct Case {
    int status, second, third, flags;
  } cases[] = {
      {0, 0, 0, 0x01}, {1, 0, 0, 0x01}, {2, 0, 0, 0x04}, {4, 0, 0, 0x02}, {3, 1, 0, 0x41},
      {2, 2, 0, 0x84}, {1, 0, 5, 0x0C}, {4, 0, 5, 0x02}, {2, 1, 1, 0x4C},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(BrowserBridge_loadStateFlags(c.status, c.second, c.third), c.flags)
        << c.status << "/" << c.second << "/" << c.third;
  }
}

TEST_F(BrowserBridgeTest, LoadStateComesFromTheView) {
  BrowserWindow *w = BrowserBridge_createWindow(bridge_, "w", 10, 10, 0);
  FakeView *v = viewOf(w->view);
  // The record is still zero here, which maps to 0x01.
  EXPECT_EQ(BrowserBridge_getLoadState(w), 0x01);
  v->loadRecord[0] = 2;
  v->loadRecord[1] = 1;
  // Status 2 gives 0x04 and the second value 1 adds 0x40.
  EXPECT_EQ(BrowserBridge_getLoadState(w), 0x44);
}

TEST_F(BrowserBridgeTest, FrameworksOptions) {
  BrowserFrameworks_reset();
  EXPECT_EQ(BrowserFrameworks_getOptionsWord(), 0x01u);
  BrowserFrameworks_setOption(4, 7);
  // Kind 4 owns bit 0x20. The value 7 is reduced to 1, as the log line below also shows.
  EXPECT_EQ(BrowserFrameworks_getOptionsWord(), 0x21u);
  EXPECT_NE(log().find("[Application] System.showCursor, old=0, new = 1"), std::string::npos);
  BrowserFrameworks_setOption(2, 5);
  BrowserFrameworks_setOption(3, 0);
  // Kind 2 adds 0x02 to 0x21, and kind 3 set to 0 adds nothing.
  EXPECT_EQ(BrowserFrameworks_getOptionsWord(), 0x23u);
  int value = -1;
  for (auto [kind, want] : {std::pair{1, 1}, {2, 1}, {3, 0}, {4, 1}}) {
    BrowserFrameworks_getOption(kind, &value);
    EXPECT_EQ(value, want) << kind;
  }
  // A value that no option yields, so an unwanted write would be noticed.
  value = -1;
  BrowserFrameworks_getOption(5, &value);
  EXPECT_EQ(value, -1) << "kind 5 writes nothing";

  BrowserFrameworks_setOption(9, 0);
  BrowserFrameworks_setOption(0, 0);
  BrowserFrameworks_getOption(7, &value);
  // Three unsupported kinds were used above and give three log lines: two with 'unknown' and one
  // with a name.
  EXPECT_EQ(count(log(), "[frameworks] maybe you need to add 'unknown'\n"), 2u);
  EXPECT_EQ(count(log(), "[frameworks] maybe you need to add 'ENABLE_ICONLOADING'\n"), 1u);
  EXPECT_STREQ(BrowserFrameworks_optionName(1), "OPTION_DISPLAY_AFTER_LOADED");

  // The quick-show overlay: loaded by kind 5, started and stopped by kind 1.
  BrowserFrameworks_setOption(5, 0);
  EXPECT_TRUE(recorder_.calls.empty()) << "a null record is ignored";
  const int rect[4] = {1, 2, 3, 4};
  BrowserFrameworksOverlay overlay{rect, "quick"};
  // The record's address travels as an integer. The overlay stays in scope until after the reset,
  // so the address is valid for all the calls that follow.
  BrowserFrameworks_setOption(5, reinterpret_cast<uintptr_t>(&overlay));
  BrowserFrameworks_setOption(1, 0);
  BrowserFrameworks_setOption(1, 3);
  // Taking the calls also empties the list, which the last check of this test relies on.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"osd load quick", "osd stop", "osd start"}));
  EXPECT_EQ(BrowserFrameworks_getOptionsWord() & 1u, 1u);
  EXPECT_NE(log().find("[APP][browser]value:3, time:"), std::string::npos);
  BrowserFrameworks_reset();
  EXPECT_EQ(BrowserFrameworks_getOptionsWord(), 0x01u);
  BrowserFrameworks_setOption(1, 1);
  EXPECT_TRUE(recorder_.calls.empty()) << "reset dropped the overlay";
}

// Uses no fixture, because the environment would supply the recording table. The module registry
// is therefore initialized and finalized by hand.
TEST(BrowserBridgeAlone, TheEmbeddingLayerIsSetUpWhenItsTableIsMissing) {
  sdk_modBridge_initialize();
  const BrowserappServices none{};
  // With every service null, nothing can set up the embedding layer, yet a bridge is still
  // returned; only windows cannot be made.
  Browserapp_setServices(&none);
  BrowserBridge *bridge = BrowserBridge_create();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(sdk_getModuleOps("WebBrowser"), nullptr);
  EXPECT_EQ(BrowserBridge_createWindow(bridge, "MainFrame", 10, 10, 1), nullptr) << "no table, no view";
  EXPECT_EQ(BrowserBridge_getUsed(bridge), 0);
  EXPECT_EQ(BrowserBridge_destroy(bridge), 1);

  Browserapp_setServices(nullptr);  // the box's own services set the embedding layer up
  // A second bridge is needed because the set-up takes place while a bridge is being created.
  bridge = BrowserBridge_create();
  EXPECT_NE(sdk_getModuleOps("WebBrowser"), nullptr);
  EXPECT_EQ(BrowserBridge_destroy(bridge), 1);
  sdk_modBridge_finalize();
}

}  // namespace
