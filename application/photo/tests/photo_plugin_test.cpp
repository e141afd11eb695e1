// The photo viewer as a plug-in of the browser's plug-in host: registered by the module hook,
// instances made, placed, driven by posted data and destroyed through the host's PluginView
// over the real window system, with pictures made by ImageMagick.
#include "photo_plugin.h"
#include "photo_test_env.h"

#include "zqk_plugins.h"

#include <cstdlib>
#include <thread>

namespace {

using namespace phototest;
using zqkplugin::PluginDatabase;
using zqkplugin::PluginView;

// Both the registry lookup and the creation of instances go by this type, so it has to match the
// one in the plug-in's MIME description exactly.
constexpr const char *kMime = "application/x-tavrix-photo-plugin";

// Drops the view's repaint requests. The tests look at what the plug-in's own window paints into
// the stack buffer, so nothing has to happen on the browser's side.
struct NoHost : zqkplugin::PluginHost {
  void invalidate(const NpPaintRect &) override {}
  void forceRedraw(const NpPaintRect &) override {}
};

// Fixture that holds at most one instance, in view_. Tests either go through show() for a placed
// and painted viewer, or call the npp_photo_ functions directly with an NpInstance of their own to
// reach the error answers.
class PhotoPluginTest : public PhotoTest {
 protected:
  // The order matters: the module hook has to have run before the registry is refreshed, or
  // packageForMime finds no package for kMime.
  void SetUp() override {
    PhotoTest::SetUp();
    ASSERT_EQ(sdk_npplugin_init(), 0);
    ASSERT_EQ(photo_initialize(), 1);
    PluginDatabase::shared().refresh(true);
  }
  // Undoes SetUp backwards. The view goes first, while the plug-in code its destruction calls is
  // still registered. The result of photo_finalize is not checked, because a test may have
  // finalized already and the second call then answers 0.
  void TearDown() override {
    view_.reset();
    PluginDatabase::shared().clear();
    photo_finalize();
    sdk_npplugin_exit();
    PhotoTest::TearDown();
  }
  // Gives null when the plug-in refuses the arguments. The view is handed the address of host_,
  // which therefore has to outlive it.
  std::unique_ptr<PluginView> create(const std::vector<std::pair<std::string, std::string>> &args) {
    return PluginView::create(PluginDatabase::shared().packageForMime(kMime), kMime, args, element_, &host_);
  }
  // The element's instance at (x, y, w, h) of the screen: created, placed, painted.
  void show(const std::vector<std::pair<std::string, std::string>> &args, int x, int y, int w, int h) {
    // The view is left in view_ rather than returned, since the ASSERT macros need a function
    // returning void. The window is checked only after setFrameRect, the step that gives the
    // instance its place.
    view_ = create(args);
    ASSERT_NE(view_, nullptr);
    view_->setFrameRect({x, y, w, h}, {x, y, w, h});
    ASSERT_NE(plugin(), nullptr);
    ASSERT_NE(plugin()->window, nullptr);
    settle();
  }
  // Valid only while view_ holds a view; after view_.reset() neither this nor shown() may be
  // called.
  PhotoPluginInstance *plugin() { return static_cast<PhotoPluginInstance *>(view_->instance()->pluginData); }
  PhotoBrowser *shown() { return plugin()->viewer; }
  // Empty when curr_index lies outside the list, as with the -1 of an empty viewer, so a
  // comparison fails instead of reading past fileList.
  std::string shownName() {
    const PhotoBrowser *v = shown();
    return v->curr_index >= 0 && v->curr_index < v->fileCount ? v->fileList[v->curr_index].name : std::string();
  }
  // Takes screen coordinates, not window ones. The pitch is in bytes and a pixel has four, hence
  // the division: (260, 170) is entry 170 * (pitch / 4) + 260.
  uint32_t stackAt(int x, int y) {
    McSurface *stack = gfx_window_get_stack_surface();
    return static_cast<const uint32_t *>(stack->pixels)[static_cast<size_t>(y) * (stack->pitch / 4) + x];
  }
  // One plain colour each, so a single pixel tells which picture is on screen. They are as large
  // as the windows the tests open, which keeps scaling and background out of the result.
  void threePictures() {
    picture("pics/a.png", "-size 320x240 xc:red");
    picture("pics/b.png", "-size 320x240 xc:lime");
    picture("pics/c.png", "-size 320x240 xc:blue");
  }

  // Members are destroyed in reverse order, so view_ stays last: it must be gone before the host
  // it points to.
  ZqkPluginElement element_{5, 6, 7};
  NoHost host_;
  std::unique_ptr<PluginView> view_;
};

TEST_F(PhotoPluginTest, TheModuleHookPutsThePluginInTheRegistryWithItsNames) {
  auto package = PluginDatabase::shared().packageForMime(kMime);
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(package->name(), "PhotoPlugin");
  EXPECT_EQ(package->description(), "TavrixPhotoPlugin");
  EXPECT_STREQ(photo_NP_GetMIMEDescription(), "application/x-tavrix-photo-plugin:*:Tavrix photo brower File");
  EXPECT_TRUE(package->servesMime(kMime));
  // An unknown query also answers 0 and leaves the caller's pointer alone, so the return value
  // alone does not tell whether a string was given.
  const char *text = "untouched";
  EXPECT_EQ(npp_photo_get_value(nullptr, 17, &text), 0);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(npp_photo_get_value(nullptr, NPPV_PLUGIN_NAME_STRING, &text), 0);
  EXPECT_STREQ(text, "PhotoPlugin");
  EXPECT_EQ(npp_photo_get_value(nullptr, NPPV_PLUGIN_DESCRIPTION_STRING, &text), 0);
  EXPECT_STREQ(text, "TavrixPhotoPlugin");
  // The first finalize takes the plug-in out, and a plain refresh is enough for the registry to
  // notice. The second finds nothing to undo and answers 0.
  EXPECT_EQ(photo_finalize(), 1);
  PluginDatabase::shared().refresh();
  EXPECT_EQ(PluginDatabase::shared().packageForMime(kMime), nullptr);
  EXPECT_EQ(photo_finalize(), 0);
}

TEST_F(PhotoPluginTest, AnObjectWithoutAWidthOrHeightCreatesNothing) {
  picture("pics/a.png");
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"url", "/pics"}, {"height", "100"}},
      {{"url", "/pics"}, {"width", "0"}, {"height", "100"}},
      {{"url", "/pics"}, {"width", "100"}, {"height", "x"}},
      {{"url", "/pics"}, {"WIDTH", "100"}, {"height", "100"}},  // names are matched as written
  };
  for (const auto &args : cases) EXPECT_EQ(create(args), nullptr);
  // Called directly, because the view shows only a null pointer and not the error. The last call
  // passes neither an instance nor a size, and the answer names the instance: that check comes
  // before the one on the arguments.
  NpInstance npp{};
  const char *names[] = {"width"};
  const char *values[] = {"10"};
  EXPECT_EQ(npp_photo_new(kMime, &npp, NP_MODE_EMBED, 1, names, values, nullptr), NP_ERR_INVALID_PARAM);
  EXPECT_EQ(npp.pluginData, nullptr);
  EXPECT_EQ(npp_photo_new(kMime, nullptr, NP_MODE_EMBED, 0, nullptr, nullptr, nullptr), NP_ERR_INVALID_INSTANCE);
}

// The browser's allocations through a table of the test's own: counted, or refused.
struct CountedMemory {
  // Static because the browser's table takes plain function pointers, which carry no object. The
  // values therefore outlast a test, and whoever reads the counters has to reset them first.
  static inline int allocated = 0, freed = 0;
  static inline bool refuse = false;
  static void *alloc(uint32_t size) {
    // A refused request is not counted, so allocated and freed can be compared directly.
    if (refuse) return nullptr;
    ++allocated;
    return std::calloc(1, size);
  }
  static void release(void *pointer) {
    ++freed;
    std::free(pointer);
  }
};

// A creation that cannot finish answers its error and keeps nothing: no memory for the record
// gives 5; on a thread whose loop has quit the handlers cannot be added, which gives 1 with the
// record freed again. An event for an instance without a record is logged and answered 1.
TEST_F(PhotoPluginTest, ACreationThatCannotFinishAnswersItsErrorAndKeepsNothing) {
  // Kept so that the log function can be put back at the end; otherwise later tests would still
  // log into the capture.
  const auto hostLog = tavrix_porting_ops()->debug_vprintf;
  libsdktest::LogCapture::install();
  NpBrowserFunctions browser{};
  browser.memAlloc = &CountedMemory::alloc;
  browser.memFree = &CountedMemory::release;
  NpPluginFunctions functions{};
  ASSERT_EQ(photo_NP_Initialize(&browser, &functions), NP_ERR_NONE);
  const char *names[] = {"width", "height"};
  const char *values[] = {"100", "80"};

  NpInstance npp{};
  CountedMemory::refuse = true;
  EXPECT_EQ(npp_photo_new(kMime, &npp, NP_MODE_EMBED, 2, names, values, nullptr), 5);
  EXPECT_EQ(npp.pluginData, nullptr);
  CountedMemory::refuse = false;

  // Counted from zero, so that 1 and 1 below mean that this one creation took one record and gave
  // the same number back.
  CountedMemory::allocated = CountedMemory::freed = 0;
  NpError result = NP_ERR_NONE;
  // A thread of its own, because quitting the loop of the test's thread would break the fixture,
  // which goes on using it. The quit is posted before the creation, and join() makes result
  // readable here.
  std::thread([&] {
    McEventLoop_postQuit(McEventLoop_attachThread(), 0);
    result = npp_photo_new(kMime, &npp, NP_MODE_EMBED, 2, names, values, nullptr);
    McEventLoop_detachThread();
  }).join();
  EXPECT_EQ(result, NP_ERR_GENERIC);
  EXPECT_EQ(npp.pluginData, nullptr);
  EXPECT_EQ(CountedMemory::allocated, 1);
  EXPECT_EQ(CountedMemory::freed, 1);
  const std::string log = libsdktest::LogCapture::all();
  EXPECT_NE(log.find("[photo][npp_photo_new] fail, reason : bad eventLoop handle\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[photo][npp_photo_new] npp_photo_new fail err = 1\n"), std::string::npos);

  libsdktest::LogCapture::clear();
  // The event carries the address of the command text as an integer. npp still has no record after
  // the two failed creations, which is the case wanted here.
  NpEvent event{NP_EVENT_POST_DATA, reinterpret_cast<uintptr_t>("next"), 0};
  EXPECT_EQ(npp_photo_handleEvent(&npp, &event), 1);
  EXPECT_NE(libsdktest::LogCapture::all().find("[photo][npp_photo_handleEvent] plugin is null\n"), std::string::npos);

  TAVRIX_PORTING_SET(debug_vprintf, hostLog);
  libsdktest::LogCapture::clear();
  // The host's own table again, as the registry's next load hands it over.
  PluginDatabase::shared().clear();
  PluginDatabase::shared().refresh(true);
  ASSERT_NE(PluginDatabase::shared().packageForMime(kMime), nullptr);
}

TEST_F(PhotoPluginTest, TheFirstPictureShowsAtTheObjectsPlaceAndThePageHearsOfIt) {
  threePictures();
  show({{"url", "/pics"}, {"width", "320"}, {"height", "240"}, {"order", "filename"}, {"unknown", "1"}}, 100, 50,
       320, 240);
  int x = 0, y = 0, w = 0, h = 0;
  gfx_window_get_rect(plugin()->window, &x, &y, &w, &h);
  EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{100, 50, 320, 240}));
  EXPECT_STREQ(gfx_window_get_name(plugin()->window), "Photo Browser Application");
  EXPECT_EQ(plugin()->appState, 3);
  EXPECT_EQ(plugin()->element, &view_->element());
  EXPECT_EQ(shown()->duration, 2) << "no duration given";
  // The window starts at (100, 50), so (260, 170) is its centre, 160 right and 120 down, and (101,
  // 51) lies just inside its corner. Both opaque red means the picture fills the window.
  EXPECT_EQ(stackAt(260, 170), 0xFFFF0000u);
  EXPECT_EQ(stackAt(101, 51), 0xFFFF0000u);
  ASSERT_EQ(g_pageTexts.size(), 1u);
  // rfind with position 0 matches only at the start, so the fields after NOWSIZE are left open.
  EXPECT_EQ(g_pageTexts[0].rfind("URL:a.png;ORIGINALSIZE:320*240;NOWSIZE:320*240;", 0), 0u) << g_pageTexts[0];
  // A move of the element moves the window.
  view_->setFrameRect({140, 60, 320, 240}, {140, 60, 320, 240});
  gfx_window_get_rect(plugin()->window, &x, &y, &w, &h);
  EXPECT_EQ((std::vector<int>{x, y}), (std::vector<int>{140, 60}));
}

TEST_F(PhotoPluginTest, NextChangesThePictureAndSwitchAdvancesItEveryDuration) {
  threePictures();
  show({{"url", "/pics"}, {"width", "320"}, {"height", "240"}, {"order", "filename"}, {"duration", "1"}}, 0, 0, 320,
       240);
  ASSERT_EQ(shownName(), "a.png");
  EXPECT_TRUE(view_->postData("next"));
  settle();
  EXPECT_EQ(shownName(), "b.png");
  EXPECT_EQ(stackAt(160, 120), 0xFF00FF00u);
  EXPECT_EQ(g_pageTexts.back().rfind("URL:b.png;", 0), 0u);

  // The command name is accepted in capitals too.
  EXPECT_TRUE(view_->postData("SWITCH:1"));
  EXPECT_EQ(shown()->viewMode, PHOTO_MODE_SLIDE);
  EXPECT_GT(plugin()->slideTimerId, 0);
  // The show goes on from b.png, so the second step also covers the wrap from the last picture to
  // the first. Advancing the test clock by 1001 ms makes the 1 s timer due without waiting; the 20
  // seconds only limit the pumping.
  for (const char *expected : {"c.png", "a.png"}) {
    const int64_t from = sdk_time_getMs();
    sdk_testClock_advance(1001);
    ASSERT_TRUE(pumpUntil([&] { return shownName() == expected; }, std::chrono::seconds(20))) << expected;
    settle();
    EXPECT_GE(sdk_time_getMs() - from, 1000);
    EXPECT_EQ(g_pageTexts.back().rfind(std::string("URL:") + expected, 0), 0u) << g_pageTexts.back();
  }
  // A command without ':' has an empty argument; "pre" ends the show.
  EXPECT_TRUE(view_->postData("pre"));
  EXPECT_EQ(shown()->viewMode, PHOTO_MODE_BROWSE);
  EXPECT_EQ(shownName(), "c.png");
}

TEST_F(PhotoPluginTest, BadCommandsAndEventsChangeNothing) {
  threePictures();
  show({{"url", "/pics"}, {"width", "320"}, {"height", "240"}, {"order", "filename"}}, 0, 0, 320, 240);
  ASSERT_EQ(shownName(), "a.png");
  // An unknown name, an overlong name, overlong arguments, a lone separator and an empty text. The
  // overlong "next" shows that such a command is dropped whole: had its argument merely been cut,
  // b.png would be showing. postData answers true throughout, so only the state tells.
  for (const std::string &text : {std::string("nosuchcommand:1"), std::string(40, 'n') + ":1",
                                  "transition:" + std::string(300, '1') + ",5", std::string("next:") + std::string(260, 'x'),
                                  std::string(":"), std::string()}) {
    EXPECT_TRUE(view_->postData(text));
    EXPECT_EQ(shownName(), "a.png") << text.substr(0, 20);
  }
  EXPECT_EQ(shown()->transition, -1);
  // A stopped instance takes no commands.
  plugin()->appState = 5;
  view_->postData("next");
  EXPECT_EQ(shownName(), "a.png");
  plugin()->appState = 3;
  // Events without an instance or a record.
  NpInstance empty{};
  // The command itself is a good one, so it is the missing instance or record that stops it.
  NpEvent event{NP_EVENT_POST_DATA, reinterpret_cast<uintptr_t>("next"), 0};
  EXPECT_EQ(npp_photo_handleEvent(&empty, &event), 1);
  EXPECT_EQ(npp_photo_handleEvent(nullptr, &event), 1);
  EXPECT_EQ(npp_photo_handleEvent(view_->instance(), nullptr), 1);
  EXPECT_EQ(npp_photo_set_window(&empty, nullptr), NP_ERR_INVALID_INSTANCE);
  EXPECT_EQ(npp_photo_destroy(&empty, nullptr), NP_ERR_INVALID_INSTANCE);
}

TEST_F(PhotoPluginTest, DestroyingTheInstanceRemovesItsWindowAndEverythingItHeld) {
  threePictures();
  show({{"url", "/pics"}, {"width", "320"}, {"height", "240"}, {"transition", "3"}, {"duration", "1"}}, 0, 0, 320,
       240);
  EXPECT_TRUE(view_->postData("switch:1"));
  EXPECT_TRUE(view_->postData("next"));  // a transition runs on the animation timer
  // Fetched now because plugin() is unusable once the view is gone; afterwards the address serves
  // only to ask the window manager about it.
  GfxWindow *window = plugin()->window;
  // Without this check, the null after the reset could also mean that the window had never been
  // known.
  ASSERT_NE(WindowManager_xwnd_getDrawStatus(wm(), window), nullptr);
  view_.reset();
  EXPECT_EQ(WindowManager_xwnd_getDrawStatus(wm(), window), nullptr);
  // The timers went with it: nothing fires into freed memory.
  sdk_testClock_advance(3000);
  // The condition is never met, so the loop runs for the full 200 ms, and the clock is already
  // well past the 1 s slide duration: a timer left behind would get its chance to fire.
  pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  // The thread's loop stays.
  EXPECT_EQ(McEventLoop_getCurrentId(), loopId_);
}

}  // namespace
