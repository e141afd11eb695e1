// The stock plug-in through its NPAPI-shaped entries, as the browser drives it: embeds with
// good and bad arguments, the viewer starting up over the test market in local-file mode on
// its tick, the progress page painted into its page and blitted to the browser's target,
// keys converted and handed over, the carousel-file queue, the pending region, the screen
// dump, and the destroy that lets a new embed in.
#include "app_stock3_object.h"
#include "fake_display.h"
#include "mc_event.h"
#include "sdk_test_clock.h"
#include "stock_control.h"
#include "stock_market_fixture.h"
#include "stock_plugin.h"
#include "stock_xdc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace stocktest {
namespace {

struct Recorded {
  std::vector<NpRect> invalidated;
  std::vector<std::pair<int, void *>> setValues;
};
Recorded g_recorded;

class StockPluginTest : public fake::GraphicsTest {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/stock-plugin-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    market_ = tmpl;
    const std::string command = std::string(STOCK_PYTHON) + " " + STOCK_MARKET_TOOL + " --folder '" +
                                (market_ / "market").string() + "' --truth '" + (market_ / "truth.json").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(market_, ec);
  }
  void SetUp() override {
    fake::GraphicsTest::SetUp();
    sdktest::Capture::install();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    start(config(""));
    g_recorded = {};
    browser_.memAlloc = [](uint32_t size) { return std::malloc(size); };
    browser_.memFree = [](void *p) { std::free(p); };
    browser_.setValue = [](NpInstance *, int variable, void *value) -> NpError {
      g_recorded.setValues.emplace_back(variable, value);
      return 0;
    };
    browser_.invalidateRect = [](NpInstance *, NpRect *rect) { g_recorded.invalidated.push_back(*rect); };
    ASSERT_EQ(stock_plugin_init(), 1);  // the module hooks fill the pages' rows
    ASSERT_EQ(stock_np_initialize(&browser_, &table_), 0);
    ASSERT_EQ(table_.size, sizeof(NpPluginFunctions));
    target_ = McSurface_create(nullptr, 2, 1280, 720);
    ASSERT_NE(target_, nullptr);
    sdk_testClock_hold(1);
  }
  void TearDown() override {
    for (NpInstance *npp : {&first_, &second_})
      if (npp->pluginData) table_.destroy(npp, nullptr);
    McSurface_destroy(target_);
    stock_plugin_uninit();
    stock_clearPageEntries();
    sdk_testClock_reset();
    McEventLoop_detachThread();
    event_manager_finalize();
    fake::GraphicsTest::TearDown();
  }
  std::string config(const std::string &more) {
    return "debug-stock-level = 7\nffs-root-dir = /ffs\nstock3_use_localfile = yes\nstock3_localfile_dir = " +
           (market_ / "market").string() + "\n" + more;
  }
  NpError embed(NpInstance *npp, const std::vector<const char *> &names, const std::vector<const char *> &values) {
    return table_.newInstance("application/x-tavrix-stock-plugin", npp, NP_MODE_EMBED,
                              static_cast<int16_t>(names.size()), names.empty() ? nullptr : names.data(),
                              values.empty() ? nullptr : values.data(), nullptr);
  }
  StockPluginInstance *instance(NpInstance &npp) { return static_cast<StockPluginInstance *>(npp.pluginData); }
  // The first paint's window record: the browser's surface as the native window.
  void place(NpInstance &npp, uint32_t w = 1280, uint32_t h = 720) {
    NpWindow window{};
    window.window = target_;
    window.width = w;
    window.height = h;
    window.type = NP_WINDOW_TYPE_DRAWABLE;
    ASSERT_EQ(table_.setWindow(&npp, &window), 0);
  }
  void tick(StockPluginCore *core, int ms = 20) {
    sdk_testClock_advance(ms);
    stock_event_proc(reinterpret_cast<uintptr_t>(core), 0x1001, 0, 0);
  }
  void paint(NpInstance &npp) {
    NpPaintRect dirty{0, 0, 1280, 720};
    NpEvent event{NP_EVENT_PAINT, reinterpret_cast<uintptr_t>(target_), reinterpret_cast<uintptr_t>(&dirty)};
    table_.handleEvent(&npp, &event);
  }
  void key(NpInstance &npp, int code) {
    NpEvent event{NP_EVENT_KEY_DOWN, static_cast<uintptr_t>(code), 0};
    table_.handleEvent(&npp, &event);
  }
  static uint32_t pixelOf(McSurface *surface, int x, int y) {
    McSurfaceInfo info{};
    McSurface_getInfo(surface, &info);
    const auto *bytes = static_cast<const uint8_t *>(McSurface_getBuffer(surface));
    return reinterpret_cast<const uint32_t *>(bytes + static_cast<size_t>(y) * info.pitch)[x];
  }

  static inline fs::path market_;
  NpBrowserFunctions browser_{};
  NpPluginFunctions table_{};
  NpInstance first_{}, second_{};
  McSurface *target_ = nullptr;
};

TEST_F(StockPluginTest, EmbedArgumentsAndTheSingleInstance) {
  const std::string url511(511, 'u'), url512(512, 'u');
  struct Case {
    const char *what;
    std::vector<const char *> names, values;
    NpError result;
    int width, height, others;
  } cases[] = {
      {"baseurl of 511", {"baseurl"}, {url511.c_str()}, 0, 0, 0, 0},
      {"baseurl of 512", {"baseurl"}, {url512.c_str()}, 9, 0, 0, 0},
      {"no argument", {}, {}, 9, 0, 0, 0},
      {"a missing value", {"width", "height"}, {"600", nullptr}, 9, 0, 0, 0},
      {"a missing name", {nullptr}, {"x"}, 9, 0, 0, 0},
      {"size and others", {"width", "height", "BaseURL", "ReturnURL", "mode"}, {"600", "400", "b", "r", "m"}, 0, 600, 400, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NpInstance npp{};
    ASSERT_EQ(embed(&npp, c.names, c.values), c.result);
    if (c.result != 0) {
      EXPECT_EQ(npp.pluginData, nullptr);
      EXPECT_EQ(g_Stock_object, nullptr);
      continue;
    }
    StockPluginInstance *s = instance(npp);
    ASSERT_EQ(g_Stock_object, s);
    EXPECT_EQ(s->state, 2);
    EXPECT_EQ(s->width, c.width);
    EXPECT_EQ(s->height, c.height);
    EXPECT_EQ(s->count, c.others);
    if (c.others) {
      EXPECT_STREQ(s->names[0], "BaseURL");
      EXPECT_STREQ(s->baseurl, "");
      EXPECT_STREQ(s->returnUrl, "r");
    }
    // The windowless flag was set; a second embed meanwhile is refused and changes nothing.
    ASSERT_FALSE(g_recorded.setValues.empty());
    EXPECT_EQ(g_recorded.setValues.back().first, NPPV_PLUGIN_WINDOW_BOOL);
    EXPECT_EQ(g_recorded.setValues.back().second, nullptr);
    NpInstance other{};
    EXPECT_EQ(embed(&other, {"baseurl"}, {"x"}), 6);
    EXPECT_EQ(g_Stock_object, s);
    table_.destroy(&npp, nullptr);
    EXPECT_EQ(g_Stock_object, nullptr);
  }
  const char *name = nullptr;
  EXPECT_EQ(table_.getValue(nullptr, NPPV_PLUGIN_NAME_STRING, &name), 0);
  EXPECT_STREQ(name, "StockPlugin");
  EXPECT_EQ(table_.getValue(nullptr, NPPV_PLUGIN_DESCRIPTION_STRING, &name), 0);
  EXPECT_STREQ(name, "Tavrix:stock");
  EXPECT_EQ(table_.getValue(nullptr, 99, &name), 0);
  EXPECT_STREQ(name, "Tavrix:stock");
  EXPECT_STREQ(stock_np_getMIMEDescription(), "application/x-tavrix-stock-plugin:zip,*:Tavrix Stock File");
}

TEST_F(StockPluginTest, KeysConvertToRemoteKeyCodes) {
  struct Case {
    int code, kind, key;
  } cases[] = {{0x26, 2, 282}, {'A', 5, 0x41}, {'9', 5, '9'},     {0x65, 5, 0x115}, {0x70, 2, 0x300},
               {0x7B, 2, 0x30B}, {0x7F, 2, 0x7F}, {0x1B, 2, 339}, {0x901, 2, 832},  {0x10A5, 2, 0x325},
               {0x10B1, 2, 1052}, {0x1040, 2, 1024}, {0xD, 2, 286}};
  for (const Case &c : cases) {
    int kind = -1;
    EXPECT_EQ(stock_keyConvert(c.code, &kind), c.key) << std::hex << c.code;
    EXPECT_EQ(kind, c.kind) << std::hex << c.code;
  }
}

// The main road: an embed of 600 × 400 placed in a 1280 × 720 window starts the viewer, which
// starts up from the market on its tick while the progress page paints; keys reach it; the
// destroy removes it and a new embed is taken.
TEST_F(StockPluginTest, TheViewerStartsUpPaintsTakesKeysAndStops) {
  ASSERT_EQ(embed(&first_, {"width", "height"}, {"600", "400"}), 0);
  place(first_);
  StockPluginInstance *s = instance(first_);
  ASSERT_EQ(s->state, 3);
  StockPluginCore *core = s->core;
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->w, 600);
  EXPECT_EQ(core->h, 400);
  EXPECT_EQ(appStock3_hasApp(), 1);
  AppStock3 *app = appStock3_getApp();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->stInterParam.page, STOCK_PAGE_LOADING);
  // The whole page was asked for repaint through the browser.
  ASSERT_FALSE(g_recorded.invalidated.empty());
  const NpRect whole = g_recorded.invalidated.back();
  EXPECT_EQ(whole.right, 640);
  EXPECT_EQ(whole.bottom, 526);
  // A second window only updates the stored one.
  place(first_, 800, 600);
  EXPECT_EQ(s->core, core);
  EXPECT_EQ(s->window.width, 800u);

  // The progress page: black, the bar's frame at ((X + W) / 4, (H + Y) × 4 / 5), W / 2 wide.
  paint(first_);
  const int barX = 600 / 4, barY = 400 * 4 / 5;
  EXPECT_EQ(pixelOf(core->surface, 5, 5), 0xFF000000u);
  auto red = [](uint32_t p) { return (p >> 16) & 0xFF; };
  auto green = [](uint32_t p) { return (p >> 8) & 0xFF; };
  const int middle = barX + 150;
  EXPECT_GE(red(pixelOf(core->surface, middle, barY + 1)), 0x40u);
  EXPECT_EQ(green(pixelOf(core->surface, middle, barY + 1)), 0u);
  EXPECT_EQ(pixelOf(core->surface, middle, barY - 3), 0xFF000000u);
  EXPECT_EQ(red(pixelOf(core->surface, barX + 300 + 4, barY + 10)), 0u);  // the frame is W / 2 wide
  // Blitted at full alpha onto the target's page area.
  EXPECT_EQ(core->lastBlitAlpha, 255u);
  EXPECT_EQ(pixelOf(target_, 5, 5), 0xFF000000u);
  EXPECT_EQ(pixelOf(target_, middle, barY + 1), pixelOf(core->surface, middle, barY + 1));
  EXPECT_EQ(core->pendingPos | core->pendingSize, 0u);

  // Keys during the start-up are handled by the viewer (the page gets nothing).
  key(first_, 0x26);
  for (int t = 0; t < 400 && app->runState == 1; ++t) tick(core);
  ASSERT_EQ(app->runState, 2);
  EXPECT_EQ(app->stInterParam.page, STOCK_PAGE_MENU);

  // Esc asks whether to leave the viewer.
  key(first_, 0x1B);
  EXPECT_STREQ(app->pageBoxUrl, "ui://stock_msg.htm");

  // Alpha 50 blits with 127; a paint without a pending region still blits.
  ASSERT_EQ(stock_setPluginAlpha(50), 0);
  paint(first_);
  EXPECT_EQ(core->lastBlitAlpha, 127u);
  // Every channel of the page's pixel scaled by half (the menu page draws there in colour).
  const uint32_t page = pixelOf(core->surface, 5, 5), shown = pixelOf(target_, 5, 5);
  for (int shift : {0, 8, 16, 24}) {
    const int want = static_cast<int>((page >> shift) & 0xFF) * 127 / 255;
    EXPECT_NEAR(static_cast<int>((shown >> shift) & 0xFF), want, 1) << "channel at bit " << shift;
  }

  table_.destroy(&first_, nullptr);
  EXPECT_EQ(g_Stock_object, nullptr);
  EXPECT_EQ(appStock3_hasApp(), 0);
  EXPECT_EQ(stockPlugin_current(), nullptr);
  EXPECT_EQ(stock_setPluginAlpha(50), -1);
  ASSERT_EQ(embed(&second_, {"baseurl"}, {"dvb://stock/"}), 0);
}

// Carousel names through the queue: three changes post one notification and the next tick
// hands all three over in order; short names queue empty, names of 255+ are refused, a full
// queue drops; the pending region is the union of the rectangles asked.
TEST_F(StockPluginTest, CarouselNamesQueueAndTheRegionGrows) {
  ASSERT_EQ(embed(&first_, {"baseurl"}, {"dvb://stock/"}), 0);
  place(first_);
  StockPluginCore *core = instance(first_)->core;
  ASSERT_NE(core, nullptr);
  ASSERT_NE(core->loopId, 0);
  ASSERT_GT(core->handlerId, 0);

  stock_dvbNotify(32, 49, "dvb://12/HQOUTPUT/HQ/a.dat");
  EXPECT_EQ(core->notifyPending, 1);
  stock_dvbNotify(32, 49, "dvb://12/HQOUTPUT/HQ/b.dat");
  stock_dvbNotify(32, 49, "short.dat");
  EXPECT_EQ(core->notifyPending, 1);
  EXPECT_EQ(stock_queuePush(std::string(255, 'n').c_str()), 0);
  EXPECT_EQ(stock_queuePush(std::string(254, 'n').c_str()), 1);
  std::vector<std::string> names;
  while (const char *n = stock_queuePop()) names.emplace_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"HQOUTPUT/HQ/a.dat", "HQOUTPUT/HQ/b.dat", "", std::string(254, 'n')}));
  EXPECT_EQ(core->queueRead, 0u);
  EXPECT_EQ(core->queueWrite, 0u);
  // A full queue drops the name that does not fit whole.
  const std::string name(250, 'f');
  int pushed = 0;
  while (stock_queuePush(name.c_str())) ++pushed;
  EXPECT_EQ(pushed, STOCK_QUEUE_BYTES / 252);
  while (stock_queuePop()) {
  }
  stock_dvbNotify(32, 49, "dvb://12/HQOUTPUT/HQ/c.dat");
  stock_event_proc(reinterpret_cast<uintptr_t>(core), STOCK_FILES_QUEUED_CODE, STOCK_FILES_QUEUED_P1, 0);
  EXPECT_EQ(core->notifyPending, 0);
  EXPECT_EQ(stock_queuePop(), nullptr);
  EXPECT_NE(sdktest::Capture::all().find("[DVB FILE CHANGE] FILENAME=HQOUTPUT/HQ/c.dat"), std::string::npos);

  paint(first_);
  g_recorded.invalidated.clear();
  xwnd_invalidate(nullptr, 0, 0, 10, 10);
  xwnd_invalidate(nullptr, 100, 100, 10, 10);
  EXPECT_EQ(core->pendingX, 0);
  EXPECT_EQ(core->pendingY, 0);
  EXPECT_EQ(core->pendingW, 110);
  EXPECT_EQ(core->pendingH, 110);
  EXPECT_EQ(core->pendingSize, (110u << 16) | 110u);
  ASSERT_EQ(g_recorded.invalidated.size(), 2u);
  EXPECT_EQ(g_recorded.invalidated[1].left, 100);
  EXPECT_EQ(g_recorded.invalidated[1].right, 110);
  table_.destroy(&first_, nullptr);
  // Without a plug-in nothing is queued or marked.
  stock_dvbNotify(32, 49, "dvb://12/HQOUTPUT/HQ/d.dat");
  EXPECT_EQ(stock_queuePop(), nullptr);
  EXPECT_EQ(xwnd_invalidate(nullptr, 0, 0, 1, 1), -1);
}

// The tick's timed work on the held clock: the prefetch of the current stock more than 500 ms
// after it was set, the deferred save more than 20,000 ms after the last change.
TEST_F(StockPluginTest, TheTickPrefetchesAndSavesWhenDue) {
  ASSERT_EQ(embed(&first_, {"baseurl"}, {"dvb://stock/"}), 0);
  place(first_);
  StockPluginCore *core = instance(first_)->core;
  ASSERT_NE(core, nullptr);
  AppStock3 *app = appStock3_getApp();
  for (int t = 0; t < 400 && app->runState == 1; ++t) tick(core);
  ASSERT_EQ(app->runState, 2);
  const uint16_t qh = static_cast<uint16_t>(app->sortResult.count > 1 ? app->sortResult.pairs[1].qh : app->curQh);
  tick(core, 1000);
  control_SetCurQh(qh);
  app->prefetchQh = 0;
  tick(core, 500);
  EXPECT_EQ(app->prefetchPending, 1) << "500 ms is not more than 500 ms";
  tick(core, 1);
  EXPECT_EQ(app->prefetchPending, 0);
  EXPECT_EQ(app->prefetchQh, qh);

  sdktest::Capture::clear();
  app->savePending = 1;
  app->lastChangeMs = static_cast<uint32_t>(sdk_time_getMs());
  tick(core, 20000);
  EXPECT_EQ(app->savePending, 1);
  EXPECT_EQ(sdktest::Capture::all().find("---control_save start---"), std::string::npos);
  tick(core, 1);
  EXPECT_EQ(app->savePending, 0);
  EXPECT_NE(sdktest::Capture::all().find("---control_save start---"), std::string::npos);
}

// Changed files from another thread (as the DVB message module's) while the viewer ticks,
// paints and takes keys: every name arrives once and in order while the viewer lives; a destroy
// in the middle of a burst leaves nothing delivered afterwards and nothing touched.
TEST_F(StockPluginTest, NotificationsFromAnotherThreadArriveOnceInOrder) {
  ASSERT_EQ(embed(&first_, {"baseurl"}, {"dvb://stock/"}), 0);
  place(first_);
  StockPluginCore *core = instance(first_)->core;
  ASSERT_NE(core, nullptr);
  // The viewer only takes changes once it runs.
  for (int t = 0; t < 400 && appStock3_getApp()->runState == 1; ++t) tick(core);
  ASSERT_EQ(appStock3_getApp()->runState, 2);
  auto burst = [](int from, int count) {
    for (int i = from; i < from + count; ++i) {
      const std::string name = "dvb://12/race/" + std::to_string(i) + ".dat";
      stock_dvbNotify(32, 49, name.c_str());
      if (i % 16 == 0) std::this_thread::yield();
    }
  };
  auto delivered = [] {
    std::vector<int> out;
    static const std::regex line(R"(\[DVB FILE CHANGE\] FILENAME=race/(\d+)\.dat)");
    const std::string text = sdktest::Capture::all();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
      out.push_back(std::stoi((*it)[1]));
    return out;
  };
  auto drain = [core] {
    stock_event_proc(reinterpret_cast<uintptr_t>(core), STOCK_FILES_QUEUED_CODE, STOCK_FILES_QUEUED_P1, 0);
  };
  sdktest::Capture::clear();
  std::thread dvb(burst, 0, 300);
  for (int round = 0; round < 200; ++round) {
    drain();
    tick(core);
    if (round % 20 == 0) paint(first_);
    if (round % 30 == 0) key(first_, 0x28);
  }
  dvb.join();
  drain();
  std::vector<int> expected(300);
  for (int i = 0; i < 300; ++i) expected[i] = i;
  EXPECT_EQ(delivered(), expected);

  // A destroy while another burst comes.
  sdktest::Capture::clear();
  std::atomic<bool> go{false};
  std::thread late([&] {
    while (!go) std::this_thread::yield();
    burst(1000, 300);
  });
  go = true;
  for (int round = 0; round < 5; ++round) drain();
  table_.destroy(&first_, nullptr);
  const size_t atDestroy = delivered().size();
  late.join();
  const std::vector<int> got = delivered();
  EXPECT_EQ(got.size(), atDestroy);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[i - 1] + 1);
  EXPECT_EQ(appStock3_hasApp(), 0);
}

}  // namespace
}  // namespace stocktest
