// The plug-in database over the SDK's registry and the life of one instance, with the checker
// plug-in of the tests.
#include "checker_plugin.h"
#include "zqk_plugins.h"

#include "mc_graphics.h"
#include "sdk_test_support.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace zqkplugin;
namespace cp = checkerplugin;

namespace {

const char *brokenMime() { return "application/x-broken:a:Broken"; }
int brokenInitialize(void *, void *) { return NP_ERR_GENERIC; }
int brokenShutdown() { return NP_ERR_NONE; }
const SdkNpPluginEntry kBroken{brokenMime, brokenInitialize, brokenShutdown};
const SdkNpPluginEntry kNoShutdown{brokenMime, brokenInitialize, nullptr};

class PluginTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-webcore-level = 7\n");
    ASSERT_EQ(sdk_npplugin_init(), 0);
    cp::reset();
  }
  void TearDown() override {
    PluginDatabase::shared().clear();
    sdk_npplugin_exit();
    SdkTest::TearDown();
  }
  static bool logged(const std::string &line) {
    const auto lines = sdktest::Capture::lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(PluginTest, RegisteringTheSameEntryTwiceGivesOnePackage) {
  EXPECT_EQ(sdk_npplugin_register(&cp::entry()), 1);
  EXPECT_EQ(sdk_npplugin_register(&cp::entry()), 0);
  PluginDatabase &db = PluginDatabase::shared();
  EXPECT_TRUE(db.refresh());
  ASSERT_EQ(db.packages().size(), 1u);
  const PluginPackage &p = *db.packages()[0];
  EXPECT_EQ(p.name(), "Checker");
  EXPECT_EQ(p.description(), "Checker pattern for tests");
  EXPECT_TRUE(p.isStatic());
  EXPECT_EQ(p.npVersion(), 24);
  EXPECT_EQ(p.pluginFunctions().size, sizeof(NpPluginFunctions));
  EXPECT_TRUE(p.servesMime("application/x-tavrix-photo-plugin"));
  // An unchanged registry is not read again.
  EXPECT_FALSE(db.refresh());
  EXPECT_EQ(cp::callsOf("initialize").size(), 1u);
}

TEST_F(PluginTest, MimeDescriptionsParseIntoTypesExtensionsAndDescriptions) {
  struct Case {
    const char *text;
    const char *mime;
    std::vector<std::string> extensions;
    const char *description;  // null: none
  } cases[] = {
      {"application/x-tavrix-stock-plugin:zip,*:Tavrix Stock File", "application/x-tavrix-stock-plugin", {"zip", "*"},
       "tavrix stock file"},
      {"Application/X-A::Only A Description", "application/x-a", {}, "only a description"},
      {";;application/x-b:,,jpg,:", "application/x-b", {"jpg"}, ""},
      {"application/x-d:jpg", "application/x-d", {"jpg"}, nullptr},
      {"application/x-c", "application/x-c", {}, nullptr},
  };
  sdk_npplugin_register(&cp::entry());
  PluginDatabase::shared().refresh();
  PluginPackage &p = *PluginDatabase::shared().packages()[0];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    p.parseMimeDescription(c.text);
    ASSERT_TRUE(p.servesMime(c.mime));
    EXPECT_EQ(p.mimeToExtensions().at(c.mime), c.extensions);
    if (c.description)
      EXPECT_EQ(p.mimeToDescriptions().at(c.mime), c.description);
    else
      EXPECT_EQ(p.mimeToDescriptions().count(c.mime), 0u);
  }
  p.parseMimeDescription("a/x:1:one;b/y:2");
  EXPECT_EQ(p.mimeToExtensions().size(), 2u);
  EXPECT_EQ(p.fullMimeDescription(), "a/x:1:one;b/y:2");
}

TEST_F(PluginTest, FailingEntriesAreSkippedWithTheirLogsAndTheOthersStillServe) {
  struct Case {
    const SdkNpPluginEntry *entry;
    void (*arrange)();
    const char *line;
  } cases[] = {
      {&kBroken, [] {}, "[WEB] PluginPackage::loadFromStaticLib NP_Initialize do exec fail!\n"},
      {&kNoShutdown, [] {}, "[WEB] PluginPackage::loadFromStaticLib NP_Initialize or NP_Shutdown fail!\n"},
      {&cp::entry(), [] { cp::state().failNames = 1; },
       "[WEB] PluginPackage::fetchInfoFromStaticLib NPPVpluginNameString fail!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    cp::reset();
    c.arrange();
    sdktest::Capture::clear();
    sdk_npplugin_register(c.entry);
    sdk_npplugin_register(&cp::secondEntry());
    PluginDatabase &db = PluginDatabase::shared();
    db.refresh(true);
    EXPECT_TRUE(logged(c.line));
    EXPECT_TRUE(logged("[WEB] PluginPackage::createPackageFromStaticLib fetch info fail!\n"));
    EXPECT_TRUE(logged("[WEBENGINE][PLUGIN][PluginDatabaseZQK][loadFromStaticLib] createPackageFromStaticLib failed.\n"));
    EXPECT_NE(db.packageForMime("application/x-tavrix-stock-plugin"), nullptr);
    EXPECT_EQ(db.packages().size(), 1u);
    sdk_npplugin_unregister(c.entry);
    sdk_npplugin_unregister(&cp::secondEntry());
  }
}

TEST_F(PluginTest, TheDatabaseFollowsTheRegistry) {
  PluginDatabase &db = PluginDatabase::shared();
  EXPECT_EQ(db.packageForMime("application/x-tavrix-photo-plugin"), nullptr);
  sdk_npplugin_register(&cp::entry());
  EXPECT_NE(db.packageForMime("application/x-tavrix-photo-plugin"), nullptr);
  EXPECT_EQ(db.packageForMime("application/x-tavrix-stock-plugin"), nullptr);
  sdk_npplugin_register(&cp::secondEntry());
  EXPECT_NE(db.packageForMime("application/x-tavrix-stock-plugin"), nullptr);
  // A plug-in taken out of the registry serves no more, and is shut down.
  sdk_npplugin_unregister(&cp::entry());
  EXPECT_EQ(db.packageForMime("application/x-tavrix-photo-plugin"), nullptr);
  EXPECT_FALSE(cp::callsOf("shutdown").empty());
}

// ---- Instances ---------------------------------------------------------------------------

struct RecordingHost : PluginHost {
  std::vector<NpPaintRect> invalidated, redrawn;
  void invalidate(const NpPaintRect &rect) override { invalidated.push_back(rect); }
  void forceRedraw(const NpPaintRect &rect) override { redrawn.push_back(rect); }
};

class InstanceTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    sdk_npplugin_register(&cp::entry());
    element_ = {7, 9, 3};
    view_ = PluginView::create(PluginDatabase::shared().packageForMime("application/x-tavrix-photo-plugin"),
                               "application/x-tavrix-photo-plugin", {{"width", "64"}, {"baseurl", "ui://a.htm"}},
                               element_, &host_);
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    view_.reset();
    PluginTest::TearDown();
  }
  ZqkPluginElement element_{};
  RecordingHost host_;
  std::unique_ptr<PluginView> view_;
};

TEST_F(InstanceTest, ANewInstanceGetsItsTypeArgumentsAndElementThenItsWindow) {
  auto made = cp::callsOf("new");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].text, "application/x-tavrix-photo-plugin|width=64|baseurl=ui://a.htm");
  EXPECT_EQ(made[0].code, NP_MODE_EMBED);
  auto values = cp::callsOf("setvalue");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].code, 11u);
  EXPECT_EQ(values[0].element.page, 7u);
  EXPECT_EQ(values[0].element.frame, 9u);
  EXPECT_EQ(values[0].element.id, 3);
  EXPECT_EQ(PluginView::fromElementHandle(reinterpret_cast<void *>(values[0].wParam)), view_.get());

  view_->setFrameRect({100, 50, 64, 48}, {100, 50, 64, 48});
  view_->setFrameRect({100, 50, 64, 48}, {100, 50, 64, 48});  // unchanged: no second call
  auto windows = cp::callsOf("setwindow");
  ASSERT_EQ(windows.size(), 1u);
  const NpWindow &w = windows[0].window;
  EXPECT_EQ(w.type, NP_WINDOW_TYPE_DRAWABLE);
  EXPECT_EQ(w.x, 100);
  EXPECT_EQ(w.y, 50);
  EXPECT_EQ(w.width, 64u);
  EXPECT_EQ(w.height, 48u);
  EXPECT_EQ(w.clipRect.top, 0);
  EXPECT_EQ(w.clipRect.left, 0);
  EXPECT_EQ(w.clipRect.bottom, 48);
  EXPECT_EQ(w.clipRect.right, 64);
}

TEST_F(InstanceTest, PaintingSetsTheSurfaceAsWindowThenPaintsTheDirtyArea) {
  std::vector<uint32_t> pixels(200 * 120, 0);
  McSurface surface{};
  surface.width = 200;
  surface.height = 120;
  surface.pitch = 200 * 4;
  surface.pixels = pixels.data();
  view_->setFrameRect({10, 20, 40, 30}, {10, 20, 40, 30});
  cp::reset();
  view_->paint(&surface, {0, 0, 200, 120});
  ASSERT_GE(cp::state().calls.size(), 2u);
  EXPECT_EQ(cp::state().calls[0].what, "setwindow");
  EXPECT_EQ(cp::state().calls[0].window.window, &surface);
  const cp::Call &paint = cp::state().calls[1];
  EXPECT_EQ(paint.code, NP_EVENT_PAINT);
  EXPECT_EQ(paint.wParam, reinterpret_cast<uintptr_t>(&surface));
  EXPECT_EQ(paint.paint.width, 200);
  // The checker covers exactly the window record.
  const NpWindow &w = view_->window();
  for (auto [x, y] : {std::pair{10, 20}, {49, 49}, {17, 27}, {18, 20}})
    EXPECT_EQ(pixels[static_cast<size_t>(y) * 200 + x], cp::colourAt(x, y, w)) << x << "," << y;
  for (auto [x, y] : {std::pair{9, 20}, {50, 20}, {10, 19}, {10, 50}})
    EXPECT_EQ(pixels[static_cast<size_t>(y) * 200 + x], 0u) << x << "," << y;
}

TEST_F(InstanceTest, KeysFocusAndPostedDataArriveWithTheirCodes) {
  cp::state().refusedKeys = {27};
  EXPECT_TRUE(view_->handleKey(NP_EVENT_KEY_DOWN, 13));
  EXPECT_TRUE(view_->handleKey(NP_EVENT_KEY_UP, 13));
  EXPECT_TRUE(view_->handleKey(NP_EVENT_KEY_PRESS, 13));
  EXPECT_FALSE(view_->handleKey(NP_EVENT_KEY_DOWN, 27));
  EXPECT_FALSE(view_->handleMouse());
  view_->setFocused(true);
  view_->setFocused(true);  // no second focus in
  view_->setFocused(false);
  EXPECT_TRUE(view_->postData("url:http://h/a.htm"));
  struct Want {
    uint32_t code;
    uintptr_t wParam, lParam;
  } want[] = {{0x1802, 13, 0}, {0x1801, 13, 0x8000}, {0x8013, 13, 0}, {0x1802, 27, 0},
              {0x8011, 0, 0},  {0x8012, 0, 0},       {0, 0, 0}};
  auto events = cp::callsOf("event");
  ASSERT_EQ(events.size(), std::size(want));
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].code, want[i].code) << i;
    EXPECT_EQ(events[i].wParam, want[i].wParam) << i;
    EXPECT_EQ(events[i].lParam, want[i].lParam) << i;
  }
  EXPECT_EQ(events.back().code, 0u);
  EXPECT_EQ(events.back().text, "url:http://h/a.htm");
  EXPECT_EQ(events.back().lParam, 0u);
  EXPECT_TRUE(logged("[WEB] postData str = url:http://h/a.htm\n"));
  EXPECT_TRUE(logged("[WEB] postData is success!\n"));
  EXPECT_TRUE(logged("[WEB] plugin did deal event ? 0\n"));
}

TEST_F(InstanceTest, InvalidationGoesToTheHostAtOnceOrThrottled) {
  view_->setFrameRect({10, 20, 40, 30}, {5, 6, 40, 30});
  NpBrowserFunctions *browser = browserFunctions();
  browser->invalidateRect(view_->instance(), nullptr);
  NpRect part{2, 3, 12, 23};  // top, left, bottom, right
  browser->invalidateRect(view_->instance(), &part);
  ASSERT_EQ(host_.invalidated.size(), 2u);
  EXPECT_EQ(host_.invalidated[0].width, 40);
  EXPECT_EQ(host_.invalidated[0].height, 30);
  EXPECT_EQ(host_.invalidated[1].x, 3);
  EXPECT_EQ(host_.invalidated[1].y, 2);
  EXPECT_EQ(host_.invalidated[1].width, 20);
  EXPECT_EQ(host_.invalidated[1].height, 10);

  view_->package()->setQuirks(kQuirkThrottleInvalidate);
  host_.invalidated.clear();
  browser->invalidateRect(view_->instance(), &part);
  browser->invalidateRect(view_->instance(), &part);
  EXPECT_TRUE(host_.invalidated.empty());  // collected until the timer fires
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (host_.invalidated.size() < 2 && std::chrono::steady_clock::now() < until)
    g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(host_.invalidated.size(), 2u);

  browser->forceRedraw(view_->instance());
  ASSERT_EQ(host_.redrawn.size(), 1u);
  EXPECT_EQ(host_.redrawn[0].x, 5);
  EXPECT_EQ(host_.redrawn[0].y, 6);
}

TEST_F(InstanceTest, TheBrowserAnswersItsOwnValues) {
  NpBrowserFunctions *browser = browserFunctions();
  void *untouched = reinterpret_cast<void *>(0x55);
  EXPECT_EQ(browser->getValue(view_->instance(), NPNV_NATIVE_WINDOW, &untouched), NP_ERR_NONE);
  EXPECT_EQ(untouched, reinterpret_cast<void *>(0x55));
  NpBool windowless = 0;
  EXPECT_EQ(browser->getValue(view_->instance(), NPNV_SUPPORTS_WINDOWLESS, &windowless), NP_ERR_NONE);
  EXPECT_EQ(windowless, 1);
  EXPECT_NE(browser->getValue(nullptr, NPNV_SUPPORTS_WINDOWLESS, &windowless), NP_ERR_NONE);
  void *memory = browser->memAlloc(32);
  EXPECT_NE(memory, nullptr);
  browser->memFree(memory);
}

TEST_F(InstanceTest, DestroyingTheInstanceEndsItAndThePackageOutlivesTheDatabase) {
  EXPECT_EQ(cp::state().live, 1);
  PluginDatabase::shared().clear();  // the instance keeps its package
  EXPECT_TRUE(cp::callsOf("shutdown").empty());
  EXPECT_TRUE(view_->handleKey(NP_EVENT_KEY_DOWN, 40));
  const void *handle = &view_->element();
  view_.reset();
  EXPECT_EQ(cp::state().live, 0);
  EXPECT_EQ(cp::callsOf("destroy").size(), 1u);
  EXPECT_EQ(cp::callsOf("shutdown").size(), 1u);
  EXPECT_EQ(PluginView::fromElementHandle(handle), nullptr);
  browserFunctions()->forceRedraw(nullptr);  // an unknown instance is ignored
}

}  // namespace
