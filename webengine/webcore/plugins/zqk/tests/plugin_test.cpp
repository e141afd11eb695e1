// The plug-in database over the SDK's registry and the life of one instance, with the checker
// plug-in of the tests.
#include "checker_plugin.h"
#include "zqk_plugins.h"

#include "mc_graphics.h"
#include "sdk_test_support.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>

using namespace zqkplugin;
namespace cp = checkerplugin;

namespace {

// Drives the plug-in database and single plug-in instances through the public registry and the
// browser's function table, and checks what a checker plug-in recorded on the way. Each fixture
// starts the registry, resets the recorder and lets a type lookup load the package; the instance
// fixtures then build a view on it with a host kept by the test. Calls go in through the view or
// the browser table and come out as recorded calls, as requests to the host or as captured log
// lines. The recorder and the database are shared by the tests, so set-up and tear-down must keep
// their order. Throttled repaints, asynchronous calls and streams run only while a test turns the
// GLib main loop, and several tests check exactly that.
const char *brokenMime() { return "application/x-broken:a:Broken"; }
int brokenInitialize(void *, void *) { return NP_ERR_GENERIC; }
int brokenShutdown() { return NP_ERR_NONE; }
const SdkNpPluginEntry kBroken{brokenMime, brokenInitialize, brokenShutdown};
// It shares the failing initialise of the entry above, yet its expected log line is the one for a
// missing function. The null shutdown therefore has to be noticed before initialise is run.
const SdkNpPluginEntry kNoShutdown{brokenMime, brokenInitialize, nullptr};

class PluginTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-webcore-level = 7\n");
    // A failed assertion here ends the set-up and skips the test body, but TearDown still runs, so
    // the tear-down steps have to cope with a half-made fixture.
    ASSERT_EQ(sdk_npplugin_init(), 0);
    // The recorder is one object for the whole process. Without the reset, calls and switches such
    // as refusedKeys or onCall would carry over from the preceding test and upset the exact counts
    // below.
    cp::reset();
  }
  void TearDown() override {
    // The database is shared too, so its packages are dropped before the registry is closed. Left
    // in place, they would be found by the next test, which counts packages and expects an empty
    // start.
    PluginDatabase::shared().clear();
    sdk_npplugin_exit();
    SdkTest::TearDown();
  }
  // The comparison covers the entire captured line, so the expected text needs its "[WEB]" prefix
  // and its closing newline.
  static bool logged(const std::string &line) {
    const auto lines = sdktest::Capture::lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(PluginTest, RegisteringTheSameEntryTwiceGivesOnePackage) {
  EXPECT_EQ(sdk_npplugin_register(&cp::entry()), 1);
  // The second registration answers 0 and adds nothing, which is why one package is expected below
  // and not two.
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
  // One initialise call after two refreshes shows that the second refresh left the loaded package
  // alone.
  EXPECT_EQ(cp::callsOf("initialize").size(), 1u);
}

// An entry reads type:extensions:description, with commas between extensions and semicolons
// between entries. Types and descriptions come out in lower case. In ";;application/x-b:,,jpg,:"
// the two empty entries and the empty extensions are dropped, leaving {"jpg"}, and the last colon
// gives a description that is present but empty. "application/x-d:jpg" has no second colon, so it
// gets no description at all, which the null stands for.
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
  // The checker is loaded only to have a package to parse with; its own MIME text is replaced by
  // each case.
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
  // Parsing replaces what was known and does not add to it: the loop above has fed in five other
  // types, yet only a/x and b/y remain.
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
    // The reset must come before arrange(), since it would put failNames back to 0 and undo the
    // third case.
    cp::reset();
    c.arrange();
    sdktest::Capture::clear();
    // The failing entry is registered first. In the third case just one name query fails, and this
    // order lets the failing entry use it up, so that the second entry loads normally and is the
    // one package left.
    sdk_npplugin_register(c.entry);
    sdk_npplugin_register(&cp::secondEntry());
    PluginDatabase &db = PluginDatabase::shared();
    db.refresh(true);
    EXPECT_TRUE(logged(c.line));
    EXPECT_TRUE(logged("[WEB] PluginPackage::createPackageFromStaticLib fetch info fail!\n"));
    EXPECT_TRUE(logged("[WEBENGINE][PLUGIN][PluginDatabaseZQK][loadFromStaticLib] createPackageFromStaticLib failed.\n"));
    EXPECT_NE(db.packageForMime("application/x-tavrix-stock-plugin"), nullptr);
    EXPECT_EQ(db.packages().size(), 1u);
    // Both entries leave the registry so that the next case can register them afresh; a repeated
    // registration would be turned down as a duplicate.
    sdk_npplugin_unregister(c.entry);
    sdk_npplugin_unregister(&cp::secondEntry());
  }
}

// No refresh is called here, so the lookup itself has to notice that the registry has changed. A
// failed lookup must not be remembered either: the photo type is missing at first and is found
// once its entry is registered.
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
  // No instance holds the package here, so dropping it from the database shuts the plug-in down at
  // once. With a live instance the shutdown waits, as the test on destroying an instance shows.
  EXPECT_FALSE(cp::callsOf("shutdown").empty());
}

// ---- Instances ---------------------------------------------------------------------------

struct RecordingHost : PluginHost {
  // Rectangles are kept in order of arrival and stay until a test clears them, so indexes and
  // sizes count from the start of the test. Separate lists tell an invalidation from a forced
  // redraw.
  std::vector<NpPaintRect> invalidated, redrawn;
  void invalidate(const NpPaintRect &rect) override { invalidated.push_back(rect); }
  void forceRedraw(const NpPaintRect &rect) override { redrawn.push_back(rect); }
};

// Adds one live checker instance to the base fixture. The view is given a pointer to host_, so the
// host is declared first and outlives it.
class InstanceTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    sdk_npplugin_register(&cp::entry());
    // Three different numbers for page, frame and id, so that a mix-up of the fields on their way
    // to the plug-in would show.
    element_ = {7, 9, 3};
    view_ = PluginView::create(PluginDatabase::shared().packageForMime("application/x-tavrix-photo-plugin"),
                               "application/x-tavrix-photo-plugin", {{"width", "64"}, {"baseurl", "ui://a.htm"}},
                               element_, &host_);
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    // The instance goes first because ending it calls into the plug-in. The base tear-down then
    // clears the database and closes the registry with no view still holding the package.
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
  // The recorder joins the MIME type and each name=value pair with bars, so this one string checks
  // the type, both arguments and their order.
  EXPECT_EQ(made[0].text, "application/x-tavrix-photo-plugin|width=64|baseurl=ui://a.htm");
  EXPECT_EQ(made[0].code, NP_MODE_EMBED);
  auto values = cp::callsOf("setvalue");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].code, 11u);
  EXPECT_EQ(values[0].element.page, 7u);
  EXPECT_EQ(values[0].element.frame, 9u);
  EXPECT_EQ(values[0].element.id, 3);
  // The pointer handed to the plug-in with its element is also the key that leads back to the
  // view. The database of views has to know it while the instance lives and forget it afterwards.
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
  // The clip rectangle counts from the window's own corner, not from the page: a window at 100,50
  // of 64 by 48 gets top 0, left 0, bottom 48, right 64.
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
  // The pitch is in bytes: 200 pixels of 4 bytes make 800 per row.
  surface.pitch = 200 * 4;
  surface.pixels = pixels.data();
  view_->setFrameRect({10, 20, 40, 30}, {10, 20, 40, 30});
  // Placing the view has already recorded a "setwindow". Clearing it makes calls[0] the one that
  // paint() itself sends, carrying the surface as its window pointer.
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
  // The window covers x 10 to 49 and y 20 to 49, so 10,20 and 49,49 are its first and last pixels.
  // With squares of 8 pixels, 17,27 is 7 pixels in from the corner both ways, and 18,20 lies
  // exactly one square to the right.
  for (auto [x, y] : {std::pair{10, 20}, {49, 49}, {17, 27}, {18, 20}})
    EXPECT_EQ(pixels[static_cast<size_t>(y) * 200 + x], cp::colourAt(x, y, w)) << x << "," << y;
  // One point just beyond each edge: left, right, top and bottom. The dirty area spans the full
  // surface, so only the window record can have kept these pixels at 0.
  for (auto [x, y] : {std::pair{9, 20}, {50, 20}, {10, 19}, {10, 50}})
    EXPECT_EQ(pixels[static_cast<size_t>(y) * 200 + x], 0u) << x << "," << y;
}

TEST_F(InstanceTest, KeysFocusAndPostedDataArriveWithTheirCodes) {
  cp::state().refusedKeys = {27};
  EXPECT_TRUE(view_->handleKey(NP_EVENT_KEY_DOWN, 13));
  EXPECT_TRUE(view_->handleKey(NP_EVENT_KEY_UP, 13));
  EXPECT_TRUE(view_->handleKey(NP_EVENT_KEY_PRESS, 13));
  // The plug-in's answer comes back as the return value. A refused key is still delivered, so it
  // has its own row in the table below.
  EXPECT_FALSE(view_->handleKey(NP_EVENT_KEY_DOWN, 27));
  EXPECT_FALSE(view_->handleMouse());
  view_->setFocused(true);
  view_->setFocused(true);  // no second focus in
  view_->setFocused(false);
  EXPECT_TRUE(view_->postData("url:http://h/a.htm"));
  // The expected events in order: three for key 13, the refused key 27, focus in, focus out and
  // the posted text. The mouse call and the repeated focus add none, so nine calls give seven
  // events. The last row only makes the count right, because the loop stops one short and the
  // posted text is checked by its content.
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
  // The two rectangles have different origins on purpose. The redraw at the end reports 5,6, which
  // shows that it uses the second one.
  view_->setFrameRect({10, 20, 40, 30}, {5, 6, 40, 30});
  NpBrowserFunctions *browser = browserFunctions();
  browser->invalidateRect(view_->instance(), nullptr);
  // As x, y, width and height this becomes 3, 2, 23 - 3 = 20 and 12 - 2 = 10. The host gets it
  // relative to the instance, without 10,20 or 5,6 added. A null rectangle, as in the call before,
  // stands for the whole 40 by 30 area.
  NpRect part{2, 3, 12, 23};  // top, left, bottom, right
  browser->invalidateRect(view_->instance(), &part);
  ASSERT_EQ(host_.invalidated.size(), 2u);
  EXPECT_EQ(host_.invalidated[0].width, 40);
  EXPECT_EQ(host_.invalidated[0].height, 30);
  EXPECT_EQ(host_.invalidated[1].x, 3);
  EXPECT_EQ(host_.invalidated[1].y, 2);
  EXPECT_EQ(host_.invalidated[1].width, 20);
  EXPECT_EQ(host_.invalidated[1].height, 10);

  // The quirk is set on the package, not on the view, and takes effect for an instance that
  // already exists.
  view_->package()->setQuirks(kQuirkThrottleInvalidate);
  host_.invalidated.clear();
  browser->invalidateRect(view_->instance(), &part);
  browser->invalidateRect(view_->instance(), &part);
  EXPECT_TRUE(host_.invalidated.empty());  // collected until the timer fires
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (host_.invalidated.size() < 2 && std::chrono::steady_clock::now() < until)
    g_main_context_iteration(nullptr, TRUE);
  // Two equal rectangles arrive as two requests: throttling delays them but does not merge them.
  EXPECT_EQ(host_.invalidated.size(), 2u);

  browser->forceRedraw(view_->instance());
  ASSERT_EQ(host_.redrawn.size(), 1u);
  EXPECT_EQ(host_.redrawn[0].x, 5);
  EXPECT_EQ(host_.redrawn[0].y, 6);
}

TEST_F(InstanceTest, TheBrowserAnswersItsOwnValues) {
  NpBrowserFunctions *browser = browserFunctions();
  // A marker that is compared but never followed. The query has to report success and still leave
  // the caller's variable as it was.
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
  // From here the view is the last holder of the package. Shutdown must wait for it, so the key
  // below still reaches the plug-in, and only the end of the view brings one destroy and one
  // shutdown.
  PluginDatabase::shared().clear();  // the instance keeps its package
  EXPECT_TRUE(cp::callsOf("shutdown").empty());
  EXPECT_TRUE(view_->handleKey(NP_EVENT_KEY_DOWN, 40));
  // Once the view is reset this address points at nothing. It may serve only as a key to look up,
  // and the lookup has to answer null.
  const void *handle = &view_->element();
  view_.reset();
  EXPECT_EQ(cp::state().live, 0);
  EXPECT_EQ(cp::callsOf("destroy").size(), 1u);
  EXPECT_EQ(cp::callsOf("shutdown").size(), 1u);
  EXPECT_EQ(PluginView::fromElementHandle(handle), nullptr);
  browserFunctions()->forceRedraw(nullptr);  // an unknown instance is ignored
}

// A script object class of the tests: counts its objects and what reached them.
struct Counted : NpObject {
  int invalidated = 0;
};
// These counts are global because an object is already gone when its release is to be checked.
// BrowserTableTest sets them to zero for each test.
int g_allocated = 0, g_deallocated = 0;
NpObject *countedAllocate(NpInstance *, NpClass *) {
  ++g_allocated;
  // The reference count is not set here; createObject is expected to hand the object out with a
  // count of 1. Allocation as Counted has to be matched by the cast in countedDeallocate.
  return new Counted;
}
void countedDeallocate(NpObject *object) {
  ++g_deallocated;
  delete static_cast<Counted *>(object);
}
void countedInvalidate(NpObject *object) { ++static_cast<Counted *>(object)->invalidated; }
NpBool countedGet(NpObject *, NpIdentifier, NpVariant *result) {
  result->type = NP_VARIANT_INT32;
  result->value.intValue = 42;
  return 1;
}
// The members are filled by position, so a callback moved by one place would answer a different
// request. The null places are operations the class does not offer, and the browser has to refuse
// them without calling through the pointer.
NpClass g_counted{NP_CLASS_STRUCT_VERSION, countedAllocate, countedDeallocate, countedInvalidate, nullptr, nullptr,
                  nullptr, nullptr, countedGet, nullptr, nullptr, nullptr, nullptr};

// A host that offers a page window of the Counted class and its own user agent.
struct PageHost : RecordingHost {
  NpObject *window = nullptr;
  // Hands out a reference of the caller's own, so whoever asks for the window must release it. The
  // host's pointer itself is not counted and has to be set to null once the object is released.
  NpObject *windowObject(NpInstance *) override { return window ? browserFunctions()->retainObject(window) : nullptr; }
  std::string userAgent() override { return "BoxAgent/1"; }
};

class BrowserTableTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    g_allocated = g_deallocated = 0;
    sdk_npplugin_register(&cp::entry());
    view_ = PluginView::create(PluginDatabase::shared().packageForMime("application/x-tavrix-photo-plugin"),
                               "application/x-tavrix-photo-plugin", {}, ZqkPluginElement{1, 2, 3}, &host_);
    ASSERT_NE(view_, nullptr);
    // The plug-in learns the table when it is initialised and reports null before that, so it is
    // read only after the view exists. Using the plug-in's own pointer makes the tests call what a
    // plug-in would call.
    b_ = cp::browser();
    ASSERT_EQ(b_, browserFunctions()) << "the plug-in holds the browser's one table";
  }
  void TearDown() override {
    view_.reset();
    PluginTest::TearDown();
  }
  NpInstance *npp() { return view_->instance(); }
  PageHost host_;
  std::unique_ptr<PluginView> view_;
  const NpBrowserFunctions *b_ = nullptr;
};

TEST_F(BrowserTableTest, EveryEntryIsFilledAndRefusesUnknownInstances) {
  // Reads the table as a row of pointers after its first 8 bytes. That holds only while the header
  // takes 8 bytes and everything after it is a function pointer; a field of another kind would
  // break the walk.
  const auto *slots = reinterpret_cast<void *const *>(reinterpret_cast<const char *>(b_) + 8);
  const size_t count = (sizeof(NpBrowserFunctions) - 8) / sizeof(void *);
  for (size_t i = 0; i < count; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
  // A well-formed record that the browser did not create. It has to be refused as firmly as null,
  // so a check for null alone is not enough.
  NpInstance foreign{};
  for (NpInstance *bad : {static_cast<NpInstance *>(nullptr), &foreign}) {
    NpBool v = 0;
    EXPECT_EQ(b_->getValue(bad, NPNV_SUPPORTS_WINDOWLESS, &v), NP_ERR_INVALID_INSTANCE);
    EXPECT_EQ(b_->setValue(bad, NPPV_PLUGIN_TRANSPARENT_BOOL, nullptr), NP_ERR_INVALID_INSTANCE);
    EXPECT_EQ(b_->getUrl(bad, "http://a/", nullptr), NP_ERR_INVALID_INSTANCE);
    EXPECT_EQ(b_->postUrl(bad, "http://a/", nullptr, 1, "x", 0), NP_ERR_INVALID_INSTANCE);
    EXPECT_EQ(b_->createObject(bad, &g_counted), nullptr);
    // These two return nothing, so the test is that they come back without touching the unknown
    // instance.
    b_->status(bad, "ignored");
    b_->invalidateRegion(bad, nullptr);
  }
  // The class's allocate must not run when createObject refuses the instance.
  EXPECT_EQ(g_allocated, 0);
}

TEST_F(BrowserTableTest, ValuesSetValuesTextsAndPosting) {
  NpObject *window = nullptr;
  EXPECT_EQ(b_->getValue(npp(), NPNV_WINDOW_NPOBJECT, &window), NP_ERR_GENERIC) << "no page window offered";
  EXPECT_EQ(b_->getValue(npp(), NPNV_PLUGIN_ELEMENT_NPOBJECT, &window), NP_ERR_GENERIC) << "no element offered";
  // Creation gives a count of 1, and the host's retain during getValue raises it to 2. The two
  // releases below bring it to 0 and run the class's deallocate once.
  host_.window = b_->createObject(npp(), &g_counted);
  ASSERT_EQ(b_->getValue(npp(), NPNV_WINDOW_NPOBJECT, &window), NP_ERR_NONE);
  EXPECT_EQ(window, host_.window);
  EXPECT_EQ(window->referenceCount, 2u) << "retained for the plug-in";
  b_->releaseObject(window);
  b_->releaseObject(host_.window);
  host_.window = nullptr;
  EXPECT_EQ(g_deallocated, 1);

  // Booleans travel in the pointer value itself and not behind it: 0 is false and 1 is true. The
  // size further down is passed as a real address, and there null is an error.
  EXPECT_EQ(b_->setValue(npp(), NPPV_PLUGIN_WINDOW_BOOL, reinterpret_cast<void *>(uintptr_t{0})), NP_ERR_NONE);
  EXPECT_FALSE(view_->windowedAsked());
  EXPECT_EQ(b_->setValue(npp(), NPPV_PLUGIN_TRANSPARENT_BOOL, reinterpret_cast<void *>(uintptr_t{1})), NP_ERR_NONE);
  EXPECT_TRUE(view_->transparent());
  NpSize size{320, 240}, negative{-1, 5};
  EXPECT_EQ(b_->setValue(npp(), NPPV_PLUGIN_WINDOW_SIZE, &size), NP_ERR_NONE);
  EXPECT_EQ(view_->requestedSize().width, 320);
  EXPECT_EQ(b_->setValue(npp(), NPPV_PLUGIN_WINDOW_SIZE, &negative), NP_ERR_INVALID_PARAM);
  EXPECT_EQ(b_->setValue(npp(), NPPV_PLUGIN_WINDOW_SIZE, nullptr), NP_ERR_INVALID_PARAM);
  // Neither refused call has changed the size stored before.
  EXPECT_EQ(view_->requestedSize().width, 320);

  EXPECT_STREQ(b_->userAgent(npp()), "BoxAgent/1");
  // The lone byte 0xff is not UTF-8 and appears in the log as U+FFFD, the three bytes ef bf bd.
  // The space after the escape also ends it, since a hex escape takes in every hex digit that
  // follows.
  b_->status(npp(), "lo\xff ok");
  EXPECT_TRUE(logged("[WEB] plug-in status: lo\xef\xbf\xbd ok\n")) << "invalid bytes are replaced";
  EXPECT_EQ(b_->postUrl(npp(), "http://a/", nullptr, 9, "file:///x", 1), NP_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(b_->postUrlNotify(npp(), "http://a/", nullptr, 1, "x", 0, nullptr), NP_ERR_GENERIC);
  EXPECT_EQ(b_->memFlush(1024), 0u);
  b_->invalidateRegion(npp(), nullptr);
  EXPECT_EQ(host_.invalidated.size(), 0u) << "an instance without a place has nothing to repaint";
}

TEST_F(BrowserTableTest, IdentifiersAreInternedAndCheckedBeforeUse) {
  // Equal names give the same pointer, so identifiers can be compared without reading their text.
  // Numbers are interned as well, and the sign counts: 7 and -7 differ.
  NpIdentifier a = b_->getStringIdentifier("href");
  EXPECT_EQ(a, b_->getStringIdentifier("href"));
  NpIdentifier n = b_->getIntIdentifier(7);
  EXPECT_EQ(n, b_->getIntIdentifier(7));
  EXPECT_NE(n, b_->getIntIdentifier(-7));
  EXPECT_TRUE(b_->identifierIsString(a));
  EXPECT_FALSE(b_->identifierIsString(n));
  EXPECT_EQ(b_->intFromIdentifier(n), 7);
  char *text = b_->utf8FromIdentifier(a);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "href");
  // The text is a copy owned by the caller and goes back through the browser's own memFree.
  b_->memFree(text);
  EXPECT_EQ(b_->utf8FromIdentifier(n), nullptr);
  // The count of 3 includes the null. It yields a null identifier in its own place and does not
  // stop the names around it from being resolved.
  const char *names[] = {"x", "href", nullptr};
  NpIdentifier out[3] = {};
  b_->getStringIdentifiers(names, 3, out);
  EXPECT_EQ(out[1], a);
  EXPECT_EQ(out[2], nullptr);
  // Non-UTF-8 names are kept with replaced characters; pointers the browser did not make are refused.
  char *odd = b_->utf8FromIdentifier(b_->getStringIdentifier("a\xc3"));
  EXPECT_STREQ(odd, "a\xef\xbf\xbd");
  b_->memFree(odd);
  // The address is readable but is no identifier. The browser must compare it with those it made
  // before reading anything through it.
  int junk = 0;
  EXPECT_FALSE(b_->identifierIsString(&junk));
  EXPECT_EQ(b_->utf8FromIdentifier(&junk), nullptr);
}

TEST_F(BrowserTableTest, ObjectsCountReferencesRefuseForeignPointersAndOutliveNoInstance) {
  NpObject *object = b_->createObject(npp(), &g_counted);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->referenceCount, 1u);
  EXPECT_EQ(b_->retainObject(object), object);
  NpIdentifier name = b_->getStringIdentifier("p");
  NpVariant result{};
  ASSERT_TRUE(b_->getProperty(npp(), object, name, &result));
  EXPECT_EQ(result.type, NP_VARIANT_INT32);
  EXPECT_EQ(result.value.intValue, 42);
  EXPECT_FALSE(b_->invoke(npp(), object, name, nullptr, 0, &result)) << "the class has no invoke";
  // The variable still held the integer 42 from the property above. A failed call resets it to
  // void, so the caller cannot take the earlier answer for a new one.
  EXPECT_EQ(result.type, NP_VARIANT_VOID);

  // A variant of an unknown kind, or naming an object the browser does not know, is refused.
  NpObject fake{&g_counted, 1};
  // The object above it has a valid class and a count of 1, so its contents look genuine. Only the
  // browser's own record of objects can tell it apart, and its count must stay at 1.
  NpVariant bad{};
  bad.type = static_cast<NpVariantType>(99);
  EXPECT_FALSE(b_->setProperty(npp(), object, name, &bad));
  bad.type = NP_VARIANT_OBJECT;
  bad.value.objectValue = &fake;
  EXPECT_FALSE(b_->invokeDefault(npp(), object, &bad, 1, &result));
  EXPECT_FALSE(b_->getProperty(npp(), &fake, name, &result));
  EXPECT_EQ(b_->retainObject(&fake), nullptr);
  b_->releaseObject(&fake);
  EXPECT_EQ(fake.referenceCount, 1u);
  int junk = 0;
  EXPECT_FALSE(b_->hasProperty(npp(), object, &junk));

  // Releasing a variant releases its object and frees its string.
  NpVariant held{};
  held.type = NP_VARIANT_OBJECT;
  // The count goes from 2 to 3 here and back to 2 when the variant is released, leaving the two
  // references that the end of the test gives up one by one.
  held.value.objectValue = b_->retainObject(object);
  b_->releaseVariantValue(&held);
  EXPECT_EQ(held.type, NP_VARIANT_VOID);
  EXPECT_EQ(object->referenceCount, 2u);
  NpVariant text{};
  text.type = NP_VARIANT_STRING;
  // The string comes from the browser's allocator because releaseVariantValue frees it there. It
  // is 3 bytes with an explicit length and no closing zero.
  text.value.stringValue = {static_cast<char *>(b_->memAlloc(3)), 3};
  std::memcpy(const_cast<char *>(text.value.stringValue.utf8Characters), "abc", 3);
  b_->releaseVariantValue(&text);
  EXPECT_EQ(text.type, NP_VARIANT_VOID);

  // The instance goes: its objects are invalidated and answer nothing, and the plug-in's last
  // releases still free them.
  NpInstance *gone = npp();
  view_.reset();
  // The object can still be read after its instance has gone, because the test holds two
  // references. Invalidation reaches it once but does not free it; the second of the releases
  // below does.
  EXPECT_EQ(static_cast<Counted *>(object)->invalidated, 1);
  EXPECT_FALSE(b_->getProperty(gone, object, name, &result));
  b_->setException(object, "late");
  b_->releaseObject(object);
  EXPECT_EQ(g_deallocated, 0);
  b_->releaseObject(object);
  EXPECT_EQ(g_allocated, 1);
  EXPECT_EQ(g_deallocated, 1);
}

void markCalled(void *user) { ++*static_cast<int *>(user); }

TEST_F(BrowserTableTest, AsyncCallsRunOnTheLoopOnlyWhileTheInstanceLives) {
  int calls = 0;
  b_->pluginThreadAsyncCall(npp(), markCalled, &calls);
  EXPECT_EQ(calls, 0) << "never inside the call";
  // Runs what is already due without blocking, and stops when the loop has nothing more ready.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(calls, 1);
  b_->pluginThreadAsyncCall(npp(), markCalled, &calls);
  // The call is queued but has not run when the instance ends. It must be dropped, so the count
  // stays at 1.
  view_.reset();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(calls, 1);
}

}  // namespace

// ---- URL streams ------------------------------------------------------------------------------

namespace stream_test {

// A feed the test drives: it writes the stream's file itself and reports through the stream.
struct TestFeed : PluginStream::Feed {
  // Points at a counter in the host. The stream owns the feed, so the count going up marks the
  // moment the stream let go of it.
  int *gone;
  explicit TestFeed(int *counter) : gone(counter) {}
  ~TestFeed() override { ++*gone; }
};

// A host whose streams are fetched by the test; URLs resolve against "http://page.example/dir/".
struct StreamHost : RecordingHost {
  // Borrowed pointers: a stream may be gone as soon as it has ended, so tests clear this list
  // before they start another round.
  std::vector<PluginStream *> opened;
  std::vector<std::pair<std::string, std::string>> frames;
  bool refuse = false;
  int feedsGone = 0;
  // The first is the current depth of call brackets and must return to 0; the second keeps the
  // greatest depth reached, which proves that the brackets were used at all.
  int calls = 0, deepest = 0;
  std::string resolveUrl(const std::string &url) override {
    if (url.find("://") != std::string::npos) return url;
    if (url == "::bad") return std::string();
    return "http://page.example/dir/" + url;
  }
  bool openStream(PluginStream &stream) override {
    if (refuse) return false;
    stream.setFeed(std::make_unique<TestFeed>(&feedsGone));
    opened.push_back(&stream);
    return true;
  }
  bool openInFrame(const std::string &url, const std::string &target) override {
    frames.emplace_back(url, target);
    return target != "refused";
  }
  void beginCall() override { deepest = std::max(deepest, ++calls); }
  void endCall() override { --calls; }
};

// A plain repeat of 256 bytes could hide a chunk delivered at the wrong offset. Adding i / 251
// shifts the pattern as it goes: byte 0 is 0, while byte 256 is 1.
std::string bytesOf(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return out;
}

// Runs for the full time even when nothing is due, which is what a check that something does not
// happen needs.
void pump(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
}

template <typename F>
bool pumpUntil(F done, int ms = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is tested before the loop is turned, so one that already holds returns at once.
  // False means that the time ran out.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
  return true;
}

// Lists the closing calls for one URL in the order they came, such as "destroystream:0". Texts are
// matched by their start because "asfile" adds a path after the URL, so within a test no URL may
// be the beginning of another. "destroy" carries no URL and is listed regardless.
std::vector<std::string> endsOf(const std::string &url) {
  std::vector<std::string> out;
  for (const cp::Call &c : cp::state().calls)
    if ((c.what == "destroystream" || c.what == "urlnotify" || c.what == "asfile" || c.what == "destroy") &&
        (c.what == "destroy" || c.text.rfind(url, 0) == 0))
      out.push_back(c.what + ":" + std::to_string(c.code));
  return out;
}

// The members are public because the failure cases below reach them from lambdas through a
// StreamTest reference, where protected access would not compile.
class StreamTest : public PluginTest {
 public:
  void SetUp() override {
    PluginTest::SetUp();
    sdk_npplugin_register(&cp::entry());
    view_ = PluginView::create(PluginDatabase::shared().packageForMime("application/x-tavrix-photo-plugin"),
                               "application/x-tavrix-photo-plugin", {}, ZqkPluginElement{1, 2, 3}, &host_);
    ASSERT_NE(view_, nullptr);
    b_ = cp::browser();
  }
  void TearDown() override {
    view_.reset();
    PluginTest::TearDown();
  }
  NpInstance *npp() { return view_->instance(); }
  // Writes `bytes` to the stream's file in `pieces` parts, reporting each, then finishes it.
  void feed(PluginStream *s, const std::string &bytes, int pieces, const std::string &name = "stream.bin") {
    // Like a real feed, it stops once its stream has ended (the stream took the feed with it).
    const int gone = host_.feedsGone;
    const std::string path = (dir_ / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    s->respond("application/octet-stream", bytes.size(), "Content-Type: application/octet-stream\n");
    // Rounded up, so no bytes are left over: 300000 in 7 parts gives steps of 42858 and a last
    // part of 42852.
    const size_t step = (bytes.size() + pieces - 1) / pieces;
    for (size_t at = 0; at < bytes.size(); at += step) {
      out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(step, bytes.size() - at)));
      // The stream reads the file by itself, so the bytes must have left this buffer before their
      // length is reported.
      out.flush();
      s->grow(path, std::min(at + step, bytes.size()));
      pump(2);
      // When the feed has gone, the stream may be gone with it. Going on would call grow or finish
      // through a dead pointer.
      if (host_.feedsGone != gone) return;
    }
    s->finish(path, bytes.size());
  }
  StreamHost host_;
  std::unique_ptr<PluginView> view_;
  const NpBrowserFunctions *b_ = nullptr;
};

TEST_F(StreamTest, BytesArriveInOrderInChunksWriteReadyAllowsAndEndWithDestroyThenNotify) {
  cp::state().writeReady = 1000;
  cp::state().zeroReadies = 3;  // the first answers pause delivery
  int data = 0;
  ASSERT_EQ(b_->getUrlNotify(npp(), "file.bin", nullptr, &data), NP_ERR_NONE);
  EXPECT_TRUE(host_.opened.empty()) << "the fetch starts from the loop";
  ASSERT_TRUE(pumpUntil([&] { return !host_.opened.empty(); }));
  EXPECT_EQ(host_.opened[0]->url(), "http://page.example/dir/file.bin") << "relative to the element's document";
  const std::string bytes = bytesOf(300000);
  feed(host_.opened[0], bytes, 7);
  const std::string url = "http://page.example/dir/file.bin";
  ASSERT_TRUE(pumpUntil([&] { return !cp::callsOf("urlnotify").empty(); }));
  EXPECT_EQ(cp::state().streamed[url], bytes);
  EXPECT_EQ(cp::state().oversized, 0);
  EXPECT_EQ(cp::state().outOfOrder, 0);
  const auto made = cp::callsOf("newstream");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].text, url + "|application/octet-stream");
  EXPECT_EQ(made[0].code, 300000u);
  // The caller's pointer is passed along untouched, both when the stream opens and when its end is
  // notified.
  EXPECT_EQ(made[0].wParam, reinterpret_cast<uintptr_t>(&data));
  EXPECT_EQ(endsOf(url), (std::vector<std::string>{"destroystream:0", "urlnotify:0"}));
  EXPECT_EQ(cp::callsOf("urlnotify")[0].wParam, reinterpret_cast<uintptr_t>(&data));
  EXPECT_EQ(host_.feedsGone, 1) << "the fetch's files go with the stream";
  EXPECT_EQ(view_->openStreams(), 0);
  EXPECT_EQ(host_.calls, 0);
  EXPECT_GE(host_.deepest, 1) << "deliveries run inside the host's call bracket";
}

TEST_F(StreamTest, AWriteReadyOfZeroRetriesOnATimerNotInABusyLoop) {
  cp::state().writeReady = 0;
  ASSERT_EQ(b_->getUrl(npp(), "http://a.example/x", nullptr), NP_ERR_NONE);
  ASSERT_TRUE(pumpUntil([&] { return !host_.opened.empty(); }));
  feed(host_.opened[0], bytesOf(5000), 1);
  pump(200);
  EXPECT_TRUE(cp::callsOf("write").empty());
  // One question for each retry period in 200 ms, plus 3 as slack. A busy loop would go far beyond
  // that.
  EXPECT_LE(cp::state().readyCalls, 200 / static_cast<int>(PluginStream::kRetryMs) + 3);
  EXPECT_GE(cp::state().readyCalls, 2) << "asked again";
  // Nothing else prompts the stream after this change, so the rest can only arrive because its
  // timer asks again.
  cp::state().writeReady = 4096;
  ASSERT_TRUE(pumpUntil([&] { return !cp::callsOf("destroystream").empty(); }));
  EXPECT_EQ(cp::state().streamed["http://a.example/x"], bytesOf(5000));
  EXPECT_TRUE(cp::callsOf("urlnotify").empty()) << "getUrl does not notify";
}

TEST_F(StreamTest, FileStreamsGetTheFinishedFileBeforeTheirEnd) {
  for (uint16_t kind : {uint16_t{NP_STREAM_ASFILEONLY}, uint16_t{NP_STREAM_ASFILE}}) {
    cp::reset();
    host_.opened.clear();
    cp::state().streamType = kind;
    const std::string url = "http://a.example/f" + std::to_string(kind);
    ASSERT_EQ(b_->getUrlNotify(npp(), url.c_str(), nullptr, nullptr), NP_ERR_NONE);
    ASSERT_TRUE(pumpUntil([&] { return !host_.opened.empty(); }));
    const std::string bytes = bytesOf(70000);
    feed(host_.opened[0], bytes, 3, "f" + std::to_string(kind));
    ASSERT_TRUE(pumpUntil([&] { return !cp::callsOf("urlnotify").empty(); }));
    EXPECT_EQ(cp::state().asFile[url], bytes) << kind;
    EXPECT_EQ(cp::callsOf("asfile")[0].text, url + "|" + (dir_ / ("f" + std::to_string(kind))).string());
    EXPECT_EQ(endsOf(url), (std::vector<std::string>{"asfile:0", "destroystream:0", "urlnotify:0"})) << kind;
    // The file-only kind gets no writes at all, while the other kind gets the same bytes both as
    // writes and as a file.
    EXPECT_EQ(cp::state().streamed[url], kind == NP_STREAM_ASFILE ? bytes : std::string()) << kind;
  }
}

// A download grows under a name of its own and is renamed to its final name once whole; the
// rename may come before the delivery step that follows a report of growth has run.
TEST_F(StreamTest, AGrowingFileRenamedToItsFinalNameStillArrivesWhole) {
  struct Case {
    const char *name;
    bool deliveredFirst;  // a first delivery opened the growing file before the rename
    bool finalThere;      // the finish names a file that is there
    std::vector<std::string> ends;
  } cases[] = {
      {"renamed before the first delivery opened it", false, true, {"destroystream:0", "urlnotify:0"}},
      {"renamed after the first delivery", true, true, {"destroystream:0", "urlnotify:0"}},
      {"the finished file is not there", false, false, {"destroystream:1", "urlnotify:1"}},
  };
  const std::string bytes = bytesOf(90000);
  for (const Case &c : cases) {
    cp::reset();
    host_.opened.clear();
    const std::string url = "http://a.example/r";
    ASSERT_EQ(b_->getUrlNotify(npp(), url.c_str(), nullptr, nullptr), NP_ERR_NONE);
    ASSERT_TRUE(pumpUntil([&] { return !host_.opened.empty(); })) << c.name;
    PluginStream *s = host_.opened[0];
    const std::string growing = (dir_ / "r.bin.partial").string(), final = (dir_ / "r.bin").string();
    {
      std::ofstream out(growing, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    s->respond("application/octet-stream", bytes.size(), "");
    s->grow(growing, bytes.size() / 3);
    // Waiting for a write proves that the stream has opened the file under its growing name.
    // Without the wait, the rename comes first and the stream has to manage with the final name
    // alone.
    if (c.deliveredFirst) {
      ASSERT_TRUE(pumpUntil([] { return !cp::callsOf("write").empty(); })) << c.name;
    }
    ASSERT_EQ(std::rename(growing.c_str(), final.c_str()), 0);
    if (!c.finalThere) std::remove(final.c_str());
    pump(20);  // the delivery steps that find the growing file gone
    // A file missing in the middle of a fetch is no failure yet. Only finish() decides: with the
    // final file there the stream ends with 0, without it with 1.
    EXPECT_TRUE(cp::callsOf("urlnotify").empty()) << c.name << ": the stream waits for the fetch's end";
    s->finish(final, bytes.size());
    ASSERT_TRUE(pumpUntil([&] { return !cp::callsOf("urlnotify").empty(); })) << c.name;
    EXPECT_EQ(endsOf(url), c.ends) << c.name;
    if (c.finalThere) {
      // Compared with == so that a mismatch does not print 90000 bytes.
      EXPECT_TRUE(cp::state().streamed[url] == bytes) << c.name;
    }
    std::remove(final.c_str());
  }
}

TEST_F(StreamTest, FailuresRefusalsAndBadArgumentsEndWithNetworkErrors) {
  struct Case {
    const char *name;
    std::function<void(StreamTest &)> act;
    std::vector<std::string> ends;
  } cases[] = {
      {"the fetch fails before an answer",
       [](StreamTest &t) { t.host_.opened[0]->fail(NP_RES_NETWORK_ERR); }, {"urlnotify:1"}},
      {"the fetch fails midway",
       [](StreamTest &t) {
         PluginStream *s = t.host_.opened[0];
         s->respond("text/plain", 10, "");
         // Lets the plug-in receive its "newstream" before the failure. A stream it has accepted
         // is closed with "destroystream" first; one it refused or never saw ends with the
         // notification alone.
         pump(5);
         s->fail(NP_RES_NETWORK_ERR);
       },
       {"destroystream:1", "urlnotify:1"}},
      {"the plug-in refuses the stream",
       [](StreamTest &t) {
         cp::state().newStreamAnswer = NP_ERR_GENERIC;
         t.host_.opened[0]->respond("text/plain", 0, "");
       },
       {"urlnotify:1"}},
  };
  for (const Case &c : cases) {
    cp::reset();
    host_.opened.clear();
    ASSERT_EQ(b_->getUrlNotify(npp(), "http://a.example/e", nullptr, nullptr), NP_ERR_NONE);
    ASSERT_TRUE(pumpUntil([&] { return !host_.opened.empty(); }));
    c.act(*this);
    ASSERT_TRUE(pumpUntil([&] { return !cp::callsOf("urlnotify").empty(); })) << c.name;
    EXPECT_EQ(endsOf("http://a.example/e"), c.ends) << c.name;
  }
  // A host that cannot fetch, and a URL that does not resolve.
  cp::reset();
  host_.refuse = true;
  // The request itself succeeds and the failure follows later as a notification. A null or empty
  // URL, further down, is turned down directly.
  ASSERT_EQ(b_->getUrlNotify(npp(), "gopher://x/", nullptr, nullptr), NP_ERR_NONE);
  ASSERT_EQ(b_->getUrlNotify(npp(), "::bad", nullptr, nullptr), NP_ERR_NONE);
  ASSERT_TRUE(pumpUntil([&] { return cp::callsOf("urlnotify").size() == 2; }));
  EXPECT_EQ(endsOf("gopher://x/"), (std::vector<std::string>{"urlnotify:1"}));
  EXPECT_EQ(endsOf("::bad"), (std::vector<std::string>{"urlnotify:1"}));

  EXPECT_EQ(b_->getUrl(npp(), nullptr, nullptr), NP_ERR_INVALID_PARAM);
  EXPECT_EQ(b_->getUrlNotify(npp(), "", nullptr, nullptr), NP_ERR_INVALID_PARAM);
  NpStream foreign{};
  EXPECT_EQ(b_->destroyStream(npp(), &foreign, NP_RES_DONE), NP_ERR_INVALID_PARAM);
  // The same unknown stream gives a different error with a null instance, so the instance is
  // checked before the stream.
  EXPECT_EQ(b_->destroyStream(nullptr, &foreign, NP_RES_DONE), NP_ERR_INVALID_INSTANCE);
  EXPECT_EQ(b_->requestRead(&foreign, nullptr), NP_ERR_GENERIC);
}

// Globals, because onCall is a plain function pointer and the lambda given to it cannot capture
// anything.
PluginStream *g_cancelling = nullptr;
const NpBrowserFunctions *g_table = nullptr;

TEST_F(StreamTest, ThePlugInsOwnEndTakesEffectWhenItsWriteReturns) {
  cp::state().writeReady = 100;
  ASSERT_EQ(b_->getUrlNotify(npp(), "http://a.example/c", nullptr, nullptr), NP_ERR_NONE);
  ASSERT_TRUE(pumpUntil([&] { return !host_.opened.empty(); }));
  g_cancelling = host_.opened[0];
  g_table = b_;
  cp::state().onCall = [](const cp::Call &c) {
    // With 100 bytes allowed per write, offset 300 is the fourth write, after 0, 100 and 200. The
    // plug-in ends the stream from inside that write, so the stream must survive until the write
    // returns and then send nothing more.
    if (c.what == "write" && c.wParam == 300) {
      NpInstance *instance = static_cast<NpInstance *>(c.instance);
      g_table->destroyStream(instance, g_cancelling->npStream(), NP_RES_USER_BREAK);
    }
  };
  feed(host_.opened[0], bytesOf(1000), 1);
  ASSERT_TRUE(pumpUntil([&] { return !cp::callsOf("urlnotify").empty(); }));
  EXPECT_EQ(cp::callsOf("write").size(), 4u) << "nothing after the write that ended it";
  EXPECT_EQ(endsOf("http://a.example/c"), (std::vector<std::string>{"destroystream:2", "urlnotify:2"}));
}

TEST_F(StreamTest, TheInstanceGoingEndsOpenStreamsAsUserBreaksBeforeItsDestroy) {
  ASSERT_EQ(b_->getUrlNotify(npp(), "http://a.example/1", nullptr, nullptr), NP_ERR_NONE);
  ASSERT_EQ(b_->getUrlNotify(npp(), "http://a.example/2", nullptr, nullptr), NP_ERR_NONE);
  ASSERT_TRUE(pumpUntil([&] { return host_.opened.size() == 2; }));
  // Only the first stream gets an answer. The second has no "newstream" when the instance goes,
  // and so it has a notification but no "destroystream" in the list below.
  host_.opened[0]->respond("text/plain", 0, "");
  ASSERT_TRUE(pumpUntil([&] { return !cp::callsOf("newstream").empty(); }));
  view_.reset();
  std::vector<std::string> seen;
  for (const cp::Call &c : cp::state().calls)
    if (c.what == "destroystream" || c.what == "urlnotify" || c.what == "destroy") seen.push_back(c.what + ":" + c.text);
  EXPECT_EQ(seen, (std::vector<std::string>{"destroystream:http://a.example/1", "urlnotify:http://a.example/1",
                                            "urlnotify:http://a.example/2", "destroy:"}));
  for (const cp::Call &c : cp::callsOf("urlnotify")) EXPECT_EQ(c.code, uint32_t{NP_RES_USER_BREAK});
  EXPECT_EQ(host_.feedsGone, 2);
  pump(50);  // nothing left to run
}

TEST_F(StreamTest, ATargetOpensTheUrlInThatFrameAndNotifies) {
  int data = 0;
  ASSERT_EQ(b_->getUrlNotify(npp(), "next.htm", "_self", &data), NP_ERR_NONE);
  // The host is asked within the call itself; only the notification waits for the loop.
  ASSERT_EQ(host_.frames.size(), 1u);
  EXPECT_EQ(host_.frames[0], std::make_pair(std::string("http://page.example/dir/next.htm"), std::string("_self")));
  EXPECT_TRUE(cp::callsOf("urlnotify").empty()) << "from the loop";
  ASSERT_TRUE(pumpUntil([&] { return !cp::callsOf("urlnotify").empty(); }));
  EXPECT_EQ(cp::callsOf("urlnotify")[0].code, uint32_t{NP_RES_DONE});
  EXPECT_EQ(cp::callsOf("urlnotify")[0].text, "http://page.example/dir/next.htm") << "the absolute URL, as streams";
  EXPECT_EQ(b_->getUrl(npp(), "x.htm", "refused"), NP_ERR_GENERIC);
  EXPECT_TRUE(host_.opened.empty()) << "no stream for a target";
  // A notification still pending when the instance goes never comes.
  ASSERT_EQ(b_->getUrlNotify(npp(), "later.htm", "main", &data), NP_ERR_NONE);
  view_.reset();
  pump(20);
  // The one counted here is from "next.htm"; the notification for "later.htm" was dropped with the
  // instance.
  EXPECT_EQ(cp::callsOf("urlnotify").size(), 1u);
}

NpInstance *g_going = nullptr;

// What the instance asks for while it goes (from its last notifications and from NPP_Destroy
// itself) is dropped: nothing runs for it afterwards (checked under AddressSanitizer too).
TEST_F(StreamTest, WhatTheInstanceAsksForWhileItGoesIsDropped) {
  // Throttling makes the invalidation sent during destroy wait for a timer, which is the kind of
  // leftover that could fire after the instance has gone.
  view_->package()->setQuirks(kQuirkThrottleInvalidate);
  view_->setFrameRect({0, 0, 50, 50}, {0, 0, 50, 50});
  g_table = b_;
  g_going = npp();
  ASSERT_EQ(b_->getUrlNotify(npp(), "http://a.example/again", nullptr, nullptr), NP_ERR_NONE);
  ASSERT_TRUE(pumpUntil([&] { return !host_.opened.empty(); }));
  cp::state().onCall = [](const cp::Call &c) {
    // Every notification asks for another stream; the instance's destroy asks for more.
    if (c.what == "urlnotify") g_table->getUrlNotify(g_going, "http://a.example/again", nullptr, nullptr);
    if (c.what == "destroy") {
      int data = 0;
      g_table->getUrlNotify(g_going, "next.htm", "_self", &data);
      g_table->getUrl(g_going, "http://a.example/late", nullptr);
      NpRect r{0, 0, 10, 10};
      g_table->invalidateRect(g_going, &r);
    }
  };
  const size_t invalidated = host_.invalidated.size();
  view_.reset();
  // g_going no longer points at a live instance, so the hook must not be left to use it.
  cp::state().onCall = nullptr;
  // The open stream gives the first notification, and each one asks for another stream. Three of
  // those are still ended with a notification of their own, and the request made by the fourth is
  // dropped, so the chain comes to an end.
  EXPECT_EQ(cp::callsOf("urlnotify").size(), 4u) << "a few rounds of streams asked for while going";
  const size_t notified = cp::callsOf("urlnotify").size();
  // Leaves time for any forgotten timer or queued call to run, which would change the two counts
  // taken before.
  pump(60);
  EXPECT_EQ(cp::callsOf("urlnotify").size(), notified) << "nothing after NPP_Destroy";
  EXPECT_EQ(host_.invalidated.size(), invalidated);
}

}  // namespace stream_test
