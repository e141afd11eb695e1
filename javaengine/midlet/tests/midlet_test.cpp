// The MIDlet plug-in through the browser's plug-in host: an element's parameters, the two
// downloads served from a folder of the test, the launch at the last of downloads and window,
// the real MIDP host and machine painting into the page's surface, keys, and the way back.
#include "j2meapp_test_env.h"
#include "midlet_plugin.h"
#include "midlet_streams.h"
#include "zqk_plugins.h"

#include "sdk_containers.h"
#include "sdk_module.h"

#include <glib.h>

#include <fstream>

using namespace j2metest;
using namespace zqkplugin;

namespace {

constexpr char kMime[] = "application/x-tavrix-midlet-plugin";
constexpr char kBase[] = "http://games.example/play/page.htm";

std::vector<int> g_pageEvents;
int recordPost(uintptr_t type, uintptr_t p1, uintptr_t) {
  if (type == 0x8006) g_pageEvents.push_back(static_cast<int>(p1));
  return 0;
}

struct FileFeed : PluginStream::Feed {};

// Serves "http://games.example/<path>" from the test's folder; other addresses fail.
struct FolderHost : PluginHost {
  std::filesystem::path root;
  std::vector<NpPaintRect> invalidated;
  std::vector<std::string> opened;
  std::vector<std::pair<PluginStream *, std::string>> pending;
  std::vector<std::pair<std::string, std::string>> frames;
  std::vector<std::string> scripts;
  bool openStream(PluginStream &stream) override {
    opened.push_back(stream.url());
    stream.setFeed(std::make_unique<FileFeed>());
    pending.emplace_back(&stream, stream.url());
    return true;
  }
  void invalidate(const NpPaintRect &rect) override { invalidated.push_back(rect); }
  void forceRedraw(const NpPaintRect &) override {}
  bool openInFrame(const std::string &url, const std::string &target) override {
    frames.emplace_back(url, target);
    return true;
  }
  // The page's window: an object of the browser's whose scripts the host records.
  NpObject *windowObject(NpInstance *instance) override {
    static NpClass plain{NP_CLASS_STRUCT_VERSION, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return browserFunctions()->createObject(instance, &plain);
  }
  bool evaluate(NpInstance *, NpObject *, const std::string &script, NpVariant *result) override {
    scripts.push_back(script);
    result->type = NP_VARIANT_VOID;
    return true;
  }
  // Answers the open stream of `url` from its file (or fails it when there is none).
  bool serve(const std::string &url) {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->second != url) continue;
      PluginStream *stream = it->first;
      pending.erase(it);
      const std::string prefix = "http://games.example/";
      const std::filesystem::path path = root / url.substr(prefix.size());
      if (url.rfind(prefix, 0) != 0 || !std::filesystem::exists(path)) {
        stream->fail(NP_RES_NETWORK_ERR);
        return true;
      }
      const auto size = std::filesystem::file_size(path);
      stream->respond("application/octet-stream", size, "");
      stream->finish(path.string(), size);
      return true;
    }
    return false;
  }
};

class MidletPluginTest : public MidletRunTest {
 protected:
  void SetUp() override {
    MidletRunTest::SetUp();
    loadConfig("debug-midlet-level = 7\n");
    sdk_modBridge_initialize();
    static void *control[4] = {nullptr, reinterpret_cast<void *>(&recordPost), nullptr, nullptr};
    SdkModule record{};
    record.table = control;
    sdk_registerModule("control", &record);
    g_pageEvents.clear();
    ASSERT_EQ(sdk_npplugin_init(), 0);
    ASSERT_EQ(j2me_initialize(), 1);
    host_.root = dir_;
    std::filesystem::create_directories(dir_ / "play");
    std::ofstream(dir_ / "play" / "suite.jar", std::ios::binary) << kittest::readFile(MIDP_TEST_MIDLETS_JAR);
    std::ofstream(dir_ / "play" / "suite.jad", std::ios::binary) << jadFor("CanvasMidlet");
    page_ = McSurface_create(nullptr, 0, 320, 240);
    ASSERT_NE(page_, nullptr);
    const McFillParam white{0, 0, 320, 240, 0xFFFFFFFF, 0, nullptr};
    McSurface_fill(page_, &white);
  }
  void TearDown() override {
    view_.reset();
    j2me_finalize();
    PluginDatabase::shared().clear();
    sdk_npplugin_exit();
    sdk_unregisterModule("control");
    if (page_) McSurface_destroy(page_);
    MidletRunTest::TearDown();
  }
  bool make(const std::vector<std::pair<std::string, std::string>> &args) {
    PluginDatabase::shared().refresh(true);
    view_ = PluginView::create(PluginDatabase::shared().packageForMime(kMime), kMime, args, ZqkPluginElement{1, 2, 3}, &host_);
    return view_ != nullptr;
  }
  // Serves the GLib context (stream deliveries) and the test thread's loop until `done`.
  static bool pumpUntil(const std::function<bool()> &done, int seconds = 30) {
    McEventServerRead read = McEvent_getServerCallback();
    uintptr_t p1 = 0, p2 = 0;
    int code = 2;
    read(&code, &p1, &p2);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool ok = false;
    while (!(ok = done()) && std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      code = 0;
      read(&code, &p1, &p2);
    }
    code = 1;
    read(&code, &p1, &p2);
    return ok;
  }
  bool served(const std::string &url) {
    return pumpUntil([&] { return host_.serve(url); }, 5);
  }
  // The window record a paint sets, then the paint event itself.
  void paint() { view_->paint(page_, NpPaintRect{0, 0, 200, 150}); }

  static bool has(const std::vector<int> &events, int code) {
    return std::find(events.begin(), events.end(), code) != events.end();
  }

  FolderHost host_;
  std::unique_ptr<PluginView> view_;
  McSurface *page_ = nullptr;
};

}  // namespace

// The main road: element at (100, 80), JAR then JAD then window → the launch in set-window; the
// MIDlet's square shows inside the element's box only, keys reach it, Escape (unconsumed) leaves
// back to the return address, and the page hears 9300, 9301, 9302 and, when the element goes,
// 9303. A page's own "-XJad" naming a host file changes nothing.
TEST_F(MidletPluginTest, AnEmbeddedMidletStartsDrawsInItsBoxTakesKeysAndLeaves) {
  loadConfig("debug-midlet-level = 7\nmidlet-plugin-to-back = YES\n");
  ASSERT_EQ(make({{"baseurl", kBase}, {"jad", "suite.jad"}, {"jar", "suite.jar"}, {"width", "200"}, {"height", "150"},
                  {"ReturnURL", "http://games.example/back.htm"}, {"-XJad", "file:///etc/passwd"}}), true);
  EXPECT_EQ(g_pageEvents, std::vector<int>{MIDLET_EVENT_CREATED});
  ASSERT_TRUE(served("http://games.example/play/suite.jar"));
  ASSERT_TRUE(served("http://games.example/play/suite.jad"));
  ASSERT_TRUE(pumpUntil([] { return has(g_pageEvents, MIDLET_EVENT_DOWNLOADED); }));
  EXPECT_FALSE(has(g_pageEvents, MIDLET_EVENT_STARTED)) << "no window yet";

  view_->setFrameRect({100, 80, 200, 150}, {100, 80, 200, 150});
  EXPECT_FALSE(has(g_pageEvents, MIDLET_EVENT_STARTED)) << "a place without surface is no window yet";
  paint();  // the first paint hands the page's surface over
  ASSERT_TRUE(has(g_pageEvents, MIDLET_EVENT_STARTED)) << sdktest::Capture::all();
  ASSERT_TRUE(pumpUntil([&] { return !host_.invalidated.empty() && reported("painted 200 130"); }))
      << sdktest::Capture::all();
  paint();
  EXPECT_EQ(pixel(page_, 110, 90), 0xFF0000u) << "the square at (10,10) of the MIDlet's screen";
  EXPECT_EQ(pixel(page_, 129, 109), 0xFF0000u);
  EXPECT_EQ(pixel(page_, 99, 90), 0xFFFFFFu) << "nothing outside the element's box";
  EXPECT_NE(pixel(page_, 130, 110), 0xFF0000u);

  EXPECT_TRUE(view_->handleKey(NP_EVENT_KEY_DOWN, 0x27) == false) << "a consumed key: the plug-in answers 0";
  view_->handleKey(NP_EVENT_KEY_UP, 0x27);
  EXPECT_TRUE(pumpUntil([] { return reported("pressed -4 5"); }));
  EXPECT_TRUE(view_->handleKey(NP_EVENT_KEY_DOWN, 0x41)) << "a key the MIDlet does not know goes to the page";

  EXPECT_FALSE(view_->handleKey(NP_EVENT_KEY_DOWN, 27)) << "Escape leaves";
  ASSERT_TRUE(pumpUntil([&] { return !host_.frames.empty(); }, 5));
  EXPECT_EQ(host_.frames[0], (std::pair<std::string, std::string>{"http://games.example/back.htm", "_self"}));

  view_.reset();
  EXPECT_EQ(g_pageEvents, (std::vector<int>{MIDLET_EVENT_CREATED, MIDLET_EVENT_DOWNLOADED, MIDLET_EVENT_STARTED,
                                           MIDLET_EVENT_DESTROYED}));
  EXPECT_EQ(midp_state(), MIDP_STATE_FINALIZED);
  EXPECT_FALSE(logged("/etc/passwd")) << "the page's image names reach nothing";
}

// Window first, then JAR and JAD: the launch happens in the second download's notification.
// The MIDlet ending by itself (its state 4) leaves: without "midlet-plugin-to-back" the area
// shrinks to nothing.
TEST_F(MidletPluginTest, TheLaunchWaitsForTheLastOfWindowAndDownloadsAndAnEndShrinksTheArea) {
  ASSERT_TRUE(make({{"baseurl", kBase}, {"jad", "suite.jad"}, {"jar", "../play/suite.jar"}, {"width", "200"}, {"height", "150"}}));
  view_->setFrameRect({0, 0, 200, 150}, {0, 0, 200, 150});
  paint();
  ASSERT_TRUE(served("http://games.example/play/suite.jar"));
  EXPECT_FALSE(has(g_pageEvents, MIDLET_EVENT_STARTED));
  ASSERT_TRUE(served("http://games.example/play/suite.jad"));
  ASSERT_TRUE(pumpUntil([] { return has(g_pageEvents, MIDLET_EVENT_STARTED); })) << sdktest::Capture::all();
  ASSERT_TRUE(pumpUntil([] { return reported("painted 200 130"); }));
  midp_stop();  // the machine ends as when the MIDlet leaves
  ASSERT_TRUE(pumpUntil([&] { return view_->requestedSize().width == 0 && logged("plugin_midlet_goBack set window minimize."); }))
      << sdktest::Capture::all();
  EXPECT_EQ(view_->requestedSize().height, 0);
}

// With "midlet-plugin-to-back" = "YES" and no "ReturnURL", leaving steps back in the page's
// history; keys on the key-pass list reach the page even when the MIDlet took them.
TEST_F(MidletPluginTest, KeyPassListsAndTheHistoryStepBack) {
  loadConfig("debug-midlet-level = 7\nmidlet-plugin-to-back = YES\nmidlet-plugin-key-pass = (13,27)\n");
  ASSERT_TRUE(make({{"baseurl", kBase}, {"jad", "suite.jad"}, {"jar", "suite.jar"}, {"width", "200"}, {"height", "150"}}));
  ASSERT_TRUE(served("http://games.example/play/suite.jar"));
  ASSERT_TRUE(served("http://games.example/play/suite.jad"));
  view_->setFrameRect({0, 0, 200, 150}, {0, 0, 200, 150});
  ASSERT_TRUE(pumpUntil([&] {
    paint();
    return reported("painted 200 130") && !host_.invalidated.empty();
  }));
  paint();
  EXPECT_TRUE(view_->handleKey(NP_EVENT_KEY_DOWN, 13)) << "OK is taken and passed on";
  EXPECT_TRUE(pumpUntil([] { return reported("pressed -5 8"); }));
  EXPECT_FALSE(view_->handleKey(NP_EVENT_KEY_DOWN, 0x28)) << "not on the list";
  EXPECT_FALSE(view_->handleKey(NP_EVENT_KEY_DOWN, 27)) << "Escape leaves";
  EXPECT_EQ(host_.scripts, std::vector<std::string>{"history.go(-1)"});
  EXPECT_TRUE(host_.frames.empty());
}

// Downloads that fail, or that are too large, never launch; the page hears 9304 once both have
// settled.
TEST_F(MidletPluginTest, AFailedDownloadEndsWithoutLaunch) {
  loadConfig("debug-midlet-level = 7\nmidlet-plugin-max-jar = 1000\n");
  ASSERT_TRUE(make({{"baseurl", kBase}, {"jad", "suite.jad"}, {"jar", "suite.jar"}, {"width", "200"}, {"height", "150"}}));
  view_->setFrameRect({0, 0, 200, 150}, {0, 0, 200, 150});
  paint();
  ASSERT_TRUE(served("http://games.example/play/suite.jad"));
  ASSERT_TRUE(pumpUntil([&] { return logged("npp_midlet_urlNotify end"); }));
  ASSERT_TRUE(served("http://games.example/play/suite.jar"));
  ASSERT_TRUE(pumpUntil([] { return has(g_pageEvents, MIDLET_EVENT_FAILED); })) << sdktest::Capture::all();
  EXPECT_TRUE(logged("plug-in stream http://games.example/play/suite.jar ends: 1")) << "refused past 1000 bytes";
  paint();
  pumpUntil([] { return false; }, 1);
  EXPECT_FALSE(has(g_pageEvents, MIDLET_EVENT_STARTED));
  EXPECT_FALSE(has(g_pageEvents, MIDLET_EVENT_DOWNLOADED));
  EXPECT_EQ(std::count(g_pageEvents.begin(), g_pageEvents.end(), int{MIDLET_EVENT_FAILED}), 1);
}

// Elements a page gets wrong: nothing is made and no event is posted.
TEST_F(MidletPluginTest, BadElementsAreRefusedWithoutEvents) {
  const std::string longBase = "http://games.example/" + std::string(600, 'a');
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"jar", "suite.jar"}, {"width", "10"}},
      {{"jad", "suite.jad"}, {"jar", ""}},
      {{"baseurl", longBase}, {"jad", "suite.jad"}, {"jar", "suite.jar"}},
      {{"jad", std::string(600, 'x')}, {"jar", "suite.jar"}},
  };
  for (const auto &args : cases) EXPECT_FALSE(make(args)) << args[0].first;
  EXPECT_TRUE(g_pageEvents.empty());
}

TEST(MidletRules, AddressesAndKeyPassLists) {
  struct Url {
    const char *base, *path, *want;
  };
  const Url urls[] = {
      {"http://server/a/b/page.htm", "x.jar", "http://server/a/b/x.jar"},
      {"http://server/a/b/page.htm", "../x.jar", "http://server/a/x.jar"},
      {"http://server/a/b/page.htm", "../../x.jar", "http://server/x.jar"},
      {"http://server/a/b/page.htm", "/x.jar", "http://server/x.jar"},
      {"http://server/index.htm", "/j/x.jad", "http://server/j/x.jad"},
      {"page.htm", "x.jar", "x.jar"},
  };
  char out[512];
  for (const Url &u : urls) {
    ASSERT_EQ(plugin_midlet_resolveUrl(u.base, u.path, out, sizeof out), 1) << u.path;
    EXPECT_STREQ(out, u.want) << u.base << " + " << u.path;
  }
  const std::string base = "http://server/" + std::string(480, 'd') + "/page.htm";
  EXPECT_EQ(plugin_midlet_resolveUrl(base.c_str(), "abcdefghijklm.jar", out, sizeof out), 0)
      << "512 bytes with the terminator do not fit";
  EXPECT_EQ(plugin_midlet_resolveUrl(base.c_str(), "abcdefghijkl.jar", out, sizeof out), 1) << "511 do";

  EXPECT_STREQ(plugin_midlet_urlFileName("http://s/a/b.jad"), "b.jad");
  EXPECT_STREQ(plugin_midlet_urlFileName("b.jad"), "b.jad");

  int codes[8] = {};
  EXPECT_EQ(plugin_midlet_scanKeyPass("(13,27)", codes, 8), 2);
  EXPECT_EQ(codes[1], 27);
  EXPECT_EQ(plugin_midlet_scanKeyPass("(1,2,3,4,5,6,7,8,9,10)", codes, 8), 8);
  EXPECT_EQ(codes[7], 8);
  EXPECT_EQ(plugin_midlet_scanKeyPass("(1,x,3)", codes, 8), 2);
  EXPECT_EQ(plugin_midlet_scanKeyPass(nullptr, codes, 8), 0);
}

TEST(MidletStreams, ChunksHoldEveryByteInOrderAndTheLimitRefuses) {
  NpBrowserFunctions *browser = browserFunctions();
  MidletStreamBuffer *buffer = MidletStreamBuffer_create(browser, 512, 2000);
  ASSERT_NE(buffer, nullptr);
  std::string bytes(1500, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  EXPECT_EQ(MidletStreamBuffer_write(buffer, bytes.data(), 700), 700);
  EXPECT_EQ(MidletStreamBuffer_write(buffer, bytes.data() + 700, 800), 800);
  EXPECT_EQ(MidletStreamBuffer_length(buffer), 1500);
  std::string back(1500, '\0');
  MidletStreamBuffer_rewind(buffer);
  EXPECT_EQ(MidletStreamBuffer_read(buffer, back.data(), 1000), 1000);
  EXPECT_EQ(MidletStreamBuffer_read(buffer, back.data() + 1000, 1000), 500);
  EXPECT_EQ(MidletStreamBuffer_read(buffer, back.data(), 1), -1);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(MidletStreamBuffer_write(buffer, bytes.data(), 501), -1) << "past the limit";
  MidletStreamBuffer_free(buffer);
}
