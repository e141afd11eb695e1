// The controller over the test market in local-file mode: the staged start-up driven by a poll
// loop as the periodic procedure will drive it, the stall on the loading page and its
// time-out, the page switch and the page table's rows, the repaint marks, the layout
// rectangles of both layout schemes, the font levels and the release.
#include "configure.h"
#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbcore_mem.h"
#include "gif_decoder.h"
#include "mc_file.h"
#include "sdk_test_clock.h"
#include "stock_control.h"
#include "stock_market_fixture.h"
#include "stock_pages.h"
#include "stock_test_env.h"

#include <algorithm>
#include <functional>

namespace stocktest {
namespace {

// Each test starts from a fresh application record, the filled page rows and a held clock, and
// works on that shared state through app_. Calls of the page rows land in one recording, which
// tests empty with PageRows::take() before checking an exact sequence.
class StockControlTest : public MarketTest {
 protected:
  static void SetUpTestSuite() {
    MarketTest::SetUpTestSuite();
    openBoxFiles();
  }
  static void TearDownTestSuite() {
    closeBoxFiles();
    MarketTest::TearDownTestSuite();
  }
  // The order matters: the base fixture supplies app_ and the market folder, and the replacement
  // record is built from that folder. The clock is held last, so from here on time moves when a
  // test advances it.
  void SetUp() override {
    MarketTest::SetUp();
    // The start-up creates its own single files: a record without them.
    model_deleteApplication(app_);
    app_ = model_newApplication((market_ / "market").c_str());
    ASSERT_NE(app_, nullptr);
    PageRows::fill();
    sdk_testClock_hold(1);
  }
  // The page entries and the clock are global to the process, so both are put back before the next
  // test. The folder is empty unless copyWithout() ran, and errors while removing it are ignored
  // through ec.
  void TearDown() override {
    stock_clearPageEntries();
    sdk_testClock_reset();
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
    MarketTest::TearDown();
  }
  // The start-up of the application object, then the poll loop: every open file is read as
  // it arrives (at once in local mode), with the loading page's tick once a second.
  void startUp(int maxTicks = 0) {
    ScheduleManager_reset(&app_->schedule);
    control_gotoInterface(STOCK_PAGE_LOADING, 0);
    control_initSysParam1();
    ASSERT_EQ(model_getInitFiles_1(), 0);
    ASSERT_EQ(control_openFatFiles(), 0);
    pump();
    // A runState of 1 means the start-up is still going on. The loop ends early once it has
    // succeeded (2) or timed out (0), so 40 ticks are an upper limit, not an exact count.
    for (int t = 0; t < maxTicks && app_->runState == 1; ++t) {
      // One millisecond more than a second, so that every tick passes the schedule's once-a-second
      // limit.
      sdk_testClock_advance(1001);
      control_startupTick(app_);
      percents_.push_back(app_->schedule.percent);
    }
  }
  static std::vector<std::string> &calls() { return PageRows::calls(); }
  // Reads whichever handle stands first until the poll list is empty. Files opened as a result of
  // a read join the same list and are served too. The guard of 200 reads ends the loop should the
  // count never reach 0, and the test then fails on its expectations rather than hanging.
  void pump() {
    for (int guard = 0; guard < 200 && app_->hPoll.nPollCount > 0; ++guard)
      model_procReadEvent(app_, app_->hPoll.handles[0]);
  }
  // A copy of the market's folder without the files `drop` names.
  fs::path copyWithout(const std::function<bool(const std::string &)> &drop) {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/stock-control-test-XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    fs::copy(market_ / "market", folder_, fs::copy_options::recursive);
    for (const auto &f : fs::recursive_directory_iterator(folder_))
      if (f.is_regular_file() && drop(f.path().filename().string())) fs::remove(f.path());
    return folder_;
  }
  // Replaces the record without the release step and leaves the clock and the page rows alone.
  // Pointers taken from the old app_ are dangling afterwards.
  void restartOver(const fs::path &folder) {
    model_deleteApplication(app_);
    app_ = model_newApplication(folder.c_str());
    ASSERT_NE(app_, nullptr);
  }
  // Searches everything captured since the last Capture::clear(). A test that expects a message to
  // be absent, or to be new, has to clear first.
  bool logged(const std::string &text) { return sdktest::Capture::all().find(text) != std::string::npos; }
  // The expected counts come from the fixture's truth data and not from the record under test, so
  // the two can disagree.
  int serials() const { return static_cast<int>(truth_["stocks"].size()); }
  int marketCount(int m) const {
    int n = 0;
    for (const auto &s : truth_["stocks"]) n += s["market"].get<int>() == m ? 1 : 0;
    return n;
  }

  fs::path folder_;
  // The percentage after each tick of startUp(), in order, for checking that it never falls.
  std::vector<int> percents_;
};

TEST_F(StockControlTest, StartUpRunsTheStagesToTheMenuPage) {
  startUp();
  EXPECT_EQ(app_->startStage, 2);
  EXPECT_EQ(app_->runState, 2);
  EXPECT_EQ(app_->loadStage, 5);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_MENU);
  EXPECT_EQ(app_->stInterParam.previousPage, STOCK_PAGE_LOADING);
  // Six flags from six different files: a start-up that reached the menu page with one of them
  // still unread would fail here.
  for (uint8_t flag : {app_->bFileInitSys, app_->bFileInitFat, app_->bFileInitConfig, app_->bFileInitCode,
                       app_->bFileInitJSHQ, app_->bFileInitOCIndex})
    EXPECT_EQ(flag, 1);
  for (int m = 0; m < 2; ++m) {
    // fatCount gives the number of files per market and kind, so each listed part must have been
    // marked as received, not just the first one.
    for (int k = 0; k < app_->fatCount[m][STOCK_KIND_CODE]; ++k) EXPECT_EQ(app_->code[m].received[k], 1);
    for (int k = 0; k < app_->fatCount[m][STOCK_KIND_JSHQ]; ++k) EXPECT_EQ(app_->quotes[m].received[k], 1);
  }
  EXPECT_EQ(app_->ocindex.received[0], 1);
  EXPECT_EQ(app_->nMarkStockNum[0], marketCount(0));
  EXPECT_EQ(app_->nMarkStockNum[1], marketCount(1));
  // Slot 2 holds the total over both markets, next to the per-market counts in slots 0 and 1.
  EXPECT_EQ(app_->nMarkStockNum[2], serials());
  // Market 0, type 0 sorted by serial, ascending, its first stock current; the sorted list's
  // pairs then hold the self-selected stocks' serials (none saved: all 0).
  const StockTypeList &list = app_->stCodeData[0][0];
  // More than one entry is required, since sorting a list of one would prove nothing.
  ASSERT_GT(list.filled, 1);
  EXPECT_TRUE(logged("model_sort() columnId = 3000,eSortMode=0"));
  // The closing line break pins the whole number: without it, an expected 12 would also match a
  // logged 123.
  EXPECT_TRUE(logged("model_sort() end , sortlen = " + std::to_string(list.filled) + "\n"));
  EXPECT_EQ(app_->sortResult.count, list.filled);
  for (int i = 0; i < app_->sortResult.count; ++i) EXPECT_EQ(app_->sortResult.pairs[i].qh, 0u);
  EXPECT_EQ(app_->curQh, app_->stCodeData[0][0].qh[0]);
  EXPECT_EQ(app_->prefetchLimit, 16);
  EXPECT_EQ(app_->schedule.percent, 100) << "the last file's step passes 99";
  // The menu page entered with argument 1; the notice file reached the status line.
  EXPECT_NE(std::find(calls().begin(), calls().end(), "init 1 1"), calls().end());
  EXPECT_NE(std::find(calls().begin(), calls().end(), "status 7"), calls().end());
  EXPECT_TRUE(logged("system init succeed!!!"));
  EXPECT_TRUE(logged("init after ... Total used memory="));
  EXPECT_TRUE(logged("AppStock3 memory: record="));
  // The whole page was asked for repaint.
  EXPECT_EQ(app_->pendingRegion.w, 640);
  EXPECT_EQ(app_->pendingRegion.h, 526);

  // The release saves (the pending change written at once) and frees the stores.
  app_->savePending = 1;
  // Must come while the record is alive: the checks below read its fields after the release, which
  // frees the stores but not the record itself.
  ASSERT_EQ(control_releaseSysParam(), 0);
  EXPECT_EQ(app_->savePending, 0);
  EXPECT_TRUE(logged("---control_save end---"));
  EXPECT_EQ(app_->runState, 0);
  EXPECT_EQ(app_->startStage, 0);
  // The flags are unsigned, so a sum of 0 means that each of the four is 0.
  EXPECT_EQ(app_->bFileInitCode + app_->bFileInitJSHQ + app_->bFileInitSys + app_->bFileInitFat, 0);
  EXPECT_EQ(app_->bFileInitOCIndex, 1);
  EXPECT_EQ(app_->code[0].store, nullptr);
  EXPECT_EQ(app_->quotes[0].stores[0], nullptr);
  EXPECT_EQ(app_->sortResult.pairs, nullptr);
  EXPECT_EQ(app_->ocindex.store, nullptr);
}

TEST_F(StockControlTest, AStartUpWithoutQuotesStallsOnTheLoadingPageUntilTheTimeOut) {
  restartOver(copyWithout([](const std::string &name) { return name.find("jshq") != std::string::npos; }));
  // The time-out arrives within the 40 ticks: the schedule's count stops at 31, runState turns 0
  // and the loop in startUp() ends there.
  startUp(40);
  EXPECT_EQ(app_->runState, 0);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_LOADING);
  EXPECT_EQ(app_->bFileInitJSHQ, 0);
  EXPECT_EQ(app_->schedule.count, 31);
  EXPECT_STREQ(app_->pageBoxUrl, "ui://stock_init_error.htm");
  EXPECT_TRUE(logged("[STOCK][STOCK30] init error\n"));
  ASSERT_FALSE(percents_.empty());
  EXPECT_TRUE(std::is_sorted(percents_.begin(), percents_.end()));
  // With the quote files never received the percentage stays below 99, which sets the stall apart
  // from a start-up that finished.
  EXPECT_LT(percents_.back(), 99);
  // Two ticks within one second repaint once.
  const int count = app_->schedule.count;
  app_->stInterParam.repaintFlags = 0;
  // The first tick comes 1001 ms after the last counted one and raises the count. The second comes
  // 500 ms later, inside the same second, and does not, so two calls add 1.
  sdk_testClock_advance(1001);
  ScheduleManager_tick(&app_->schedule);
  sdk_testClock_advance(500);
  ScheduleManager_tick(&app_->schedule);
  EXPECT_EQ(app_->schedule.count, count + 1);
}

TEST_F(StockControlTest, TheLoadingPercentageNeverFallsAndStopsAt99) {
  ScheduleManager_reset(&app_->schedule);
  ScheduleManager *s = &app_->schedule;
  // Before fat.dat: 40 expected files.
  app_->bFileInitSys = 1;
  ScheduleManager_caculate(s);
  EXPECT_EQ(s->percent, 2);  // 1 × 100 / 40
  // One file fewer now counts, so the fresh result would be 0. The stored 2 stays because a lower
  // value is not taken over.
  app_->bFileInitSys = 0;
  ScheduleManager_caculate(s);
  EXPECT_EQ(s->percent, 2) << "never falls";
  // The limit looks at the value already stored, not at the new one. At 99 nothing is written any
  // more, while at 98 one more result is stored whole: 5 × 100 / 3 = 166 in integer arithmetic.
  s->percent = 99;
  app_->bFileInitSys = app_->bFileInitFat = app_->bFileInitConfig = app_->bFileInitKF = app_->bFileInitFS = 1;
  ScheduleManager_caculate(s);
  EXPECT_EQ(s->percent, 99);
  s->percent = 98;
  ScheduleManager_caculate(s);
  EXPECT_EQ(s->percent, 166) << "3 expected, 5 counted: stored once, from 98";
  EXPECT_EQ(ScheduleManager_caculate(nullptr), -1);
  EXPECT_TRUE(logged("ScheduleManager_caculate, handle is null."));

  // The records of the opened, closed and read files; a long name is cut to the field.
  const std::string longName(200, 'n');
  // which picks the function: 0 for show, 1 for showFile, 2 for showResult. A result of 0 and a
  // failure lead to different flag and state pairs in each.
  struct Case {
    int which, result, flag, state;
  } cases[] = {{0, 0, 0, 0}, {0, 3, 1, 0}, {1, 0, 2, 1}, {1, -1, 1, 0}, {2, 0, 0, 0}, {2, -1, 1, 2}};
  // The same schedule goes through all the rows without a reset. The fourth row expects state 0
  // right after the third left 1, so each call must write the state anew and not just on failure.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.which * 100 + c.result);
    if (c.which == 0) ScheduleManager_show(s, longName.c_str(), c.result);
    if (c.which == 1) ScheduleManager_showFile(s, longName.c_str(), c.result);
    if (c.which == 2) ScheduleManager_showResult(s, longName.c_str(), c.result);
    EXPECT_EQ(s->flag, c.flag);
    EXPECT_EQ(s->state, c.state);
    // One character less than the field's size is kept, which leaves room for the terminating
    // zero.
    EXPECT_EQ(std::string(s->text), longName.substr(0, STOCK_SCHEDULE_TEXT - 1));
    EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_LOADING);
  }
}

TEST_F(StockControlTest, FatBeforeSystemWaitsForTheSecond) {
  // Stage 2 needs both files, and their order of arrival is not fixed. Each round starts on a new
  // record, reads one file, finds stage 1 and no code store, then reads the other and finds both
  // changed.
  for (bool fatFirst : {true, false}) {
    SCOPED_TRACE(fatFirst);
    restartOver(market_ / "market");
    control_initSysParam1();
    ASSERT_EQ(model_getInitFiles_1(), 0);
    ASSERT_EQ(control_openFatFiles(), 0);
    // Row 2 of the file table holds the files that belong to neither market. Rows 0 and 1 are the
    // markets'.
    StockFile *first = app_->files[2][fatFirst ? STOCK_KIND_FAT : STOCK_KIND_SYSTEM];
    StockFile *second = app_->files[2][fatFirst ? STOCK_KIND_SYSTEM : STOCK_KIND_FAT];
    model_procReadEvent(app_, first->handle);
    EXPECT_EQ(app_->startStage, 1);
    EXPECT_EQ(app_->code[0].store, nullptr);
    model_procReadEvent(app_, second->handle);
    EXPECT_EQ(app_->startStage, 2);
    EXPECT_NE(app_->code[0].store, nullptr);
  }
}

TEST_F(StockControlTest, AMarketWithoutCodeFilesCountsNoStocks) {
  // The name has to begin with the prefix (rfind at position 0), so files that merely contain it
  // stay. These are the code files of market 1.
  restartOver(copyWithout([](const std::string &name) { return name.rfind("szcode", 0) == 0; }));
  // The directory still lists the file: drop it from the table once read, as a market without
  // code files has none.
  control_initSysParam1();
  ASSERT_EQ(model_getInitFiles_1(), 0);
  ASSERT_EQ(control_openFatFiles(), 0);
  // The two files are read by handle instead of through pump(), because the test has to step in
  // between them. With the stage at 1, the second read would start stage 2 at once, before the row
  // could be emptied.
  model_procReadEvent(app_, app_->files[2][STOCK_KIND_SYSTEM]->handle);
  app_->startStage = 0;  // hold stage 2 until the market's code row is emptied
  model_procReadEvent(app_, app_->files[2][STOCK_KIND_FAT]->handle);
  app_->fatCount[1][STOCK_KIND_CODE] = 0;
  app_->startStage = 1;
  // The read event of the directory file is already used up, so its arrival is reported again by
  // hand. This time the stage is 1 and both flags are set, and stage 2 begins with the emptied
  // row.
  model_fileReceived(app_, STOCK_KIND_FAT);
  pump();
  EXPECT_EQ(app_->runState, 2);
  EXPECT_EQ(app_->nMarkStockNum[1], 0);
  EXPECT_EQ(app_->nMarkStockNum[0], marketCount(0));
}

TEST_F(StockControlTest, ThePageSwitchEntersAndLeavesThePages) {
  startUp();
  // Drops the calls recorded during the start-up, which ended on page 1 with the loading page
  // before it.
  PageRows::take();
  // The rows form one walk: each starts from the page the row before it left. Inserting or moving
  // a row changes the expected release calls and previous pages of those after it. A switch from
  // page 2 to page 2 enters again but keeps 7 as the previous page.
  struct Case {
    int page, argument;
    std::vector<std::string> calls;
    int current, previous;
  } cases[] = {
      {6, 0, {"init 6 0"}, 6, 1},
      {6, 0, {"init 6 0"}, 6, 1},  // news to news releases nothing
      {7, 0, {"release 6"}, 7, 6}, // the help page without argument is not entered
      {5, 0, {"release 7", "init 5 0"}, 5, 7},
      {10, 0, {"release 5"}, 7, 0}, // back to the previous page, leaving F10
      {2, 0, {"release 7"}, 2, 7},
      {2, 1, {"init 2 1"}, 2, 7},
      {8, 3, {"init 8 3"}, 8, 2},
  };
  // The status line shows the page's text.
  for (int i = 0; i < 12; ++i) app_->pageTexts[i] = strdup(("page " + std::to_string(i)).c_str());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.page);
    PageRows::take();
    // Set before every switch, so that the check below can tell a switch that clears the mark
    // (page 10) from those that leave it alone.
    app_->stInterParam.bInInputStock = 1;
    EXPECT_EQ(control_gotoInterface(c.page, c.argument), 0);
    std::vector<std::string> expected = c.calls;
    // The text belongs to the page reached, not the one asked for: asking for 10 from page 5 ends
    // on 7 and shows "page 7".
    expected.push_back("text page " + std::to_string(c.current));
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(app_->stInterParam.page, c.current);
    EXPECT_EQ(app_->stInterParam.previousPage, c.previous);
    EXPECT_EQ(app_->stInterParam.repaint, 1);
    EXPECT_EQ(app_->statusMode, c.page == 8 ? 0u : 1u);
    EXPECT_EQ(app_->stInterParam.bInInputStock, c.page == 10 ? 0 : 1);
  }
  // While the page-text override is set, slot 9's text shows.
  app_->pageTextOverride = 1;
  PageRows::take();
  control_gotoInterface(2, 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"text page 9"});
}

TEST_F(StockControlTest, RepaintKindsMarkTheirRectangles) {
  startUp();
  // Dereferences the result at once, so it suits just the rectangles known to exist. For an
  // unknown one control_getRect returns null.
  auto rect = [&](int g, int r) { return *control_getRect(app_, g, r); };
  app_->currentVideo = 0;
  const VideoItem &v = app_->videoItems[0];
  struct Case {
    int kind;
    uint32_t bits;
    StockRect expected;
  } cases[] = {
      {0, 0xFFFF, {0, 0, 640, 526}}, {1, 0x01, rect(4000, 4001)}, {2, 0x02, rect(4000, 4002)},
      {3, 0x04, rect(4080, 4083)},   {6, 0x80, {v.x, v.y, v.w + 20, v.h + 20}}, {9, 0, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    // Flags, region and captured output are all cumulative, so each row clears them to see its own
    // effect alone.
    app_->stInterParam.repaintFlags = 0;
    app_->pendingRegion = StockRect{};
    sdktest::Capture::clear();
    EXPECT_EQ(control_invalidate(c.kind), 0);
    EXPECT_EQ(app_->stInterParam.repaintFlags, c.bits);
    const StockRect got = app_->pendingRegion;
    // An empty rectangle adds nothing to the pending region, which then stays all zero. This
    // covers the unknown kind 9 and any layout rectangle without width or height.
    const bool empty = c.expected.w <= 0 || c.expected.h <= 0;
    EXPECT_EQ(std::vector<int>({got.x, got.y, got.w, got.h}),
              empty ? std::vector<int>({0, 0, 0, 0})
                    : std::vector<int>({c.expected.x, c.expected.y, c.expected.w, c.expected.h}));
    EXPECT_EQ(logged("invalidate is error!"), c.kind == 9);
  }
  // The pending region is the union of what was asked.
  app_->pendingRegion = StockRect{};
  // The first rectangle spans x 10 to 40 and y 20 to 60, the second x 100 to 110 and y 5 to 15.
  // Their union runs from (10, 5) to (110, 60), hence a width of 100 and a height of 55.
  control_invalidateRect(10, 20, 30, 40);
  control_invalidateRect(100, 5, 10, 10);
  EXPECT_EQ(std::vector<int>({app_->pendingRegion.x, app_->pendingRegion.y, app_->pendingRegion.w,
                              app_->pendingRegion.h}),
            std::vector<int>({10, 5, 100, 55}));
  EXPECT_EQ(app_->stInterParam.repaintFlags & 0x08, 0x08u);
}

TEST_F(StockControlTest, FileUpdatesReachThePagesRows) {
  startUp();
  // Kind 1 carries a range of serials, and pages 3 and 4 are told when the current stock lies in
  // it. With 3 current, the range 1 to 5 reaches page 4, while 4 to 5 goes to page 2's row alone.
  app_->curQh = 3;
  struct Case {
    int page, kind, first, last;
    std::vector<std::string> calls;
  } cases[] = {
      {4, 1, 1, 5, {"update 4 1 1 5", "update 2 1 1 5"}},
      {4, 1, 4, 5, {"update 2 1 4 5"}},
      {3, 1, 3, 3, {"update 3 1 3 3", "update 2 1 3 3"}},
      {2, 1, 1, 10, {"update 2 1 1 10"}},
      {2, 7, 0, 0, {"status 7"}},
      {2, 13, 0, 0, {"status 13"}},
      {5, 11, 0, 0, {"update 3 11 0 0", "update 5 11 0 0"}},
      {2, 11, 0, 0, {"update 3 11 0 0"}},
      {4, 12, 0, 0, {"update 4 12 0 0"}},
      {3, 12, 0, 0, {"update 3 12 0 0"}},
      {6, 4, 0, 0, {"update 6 4 0 0"}},
      {6, 5, 0, 0, {"update 6 5 0 0"}},
      {7, 6, 0, 0, {"update 7 6 0 0"}},
      {2, 6, 0, 0, {}},
      {2, 3, 0, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.kind));
    // The page is set directly instead of through control_gotoInterface, so no enter or release
    // calls mix with the update calls.
    app_->stInterParam.page = c.page;
    PageRows::take();
    EXPECT_EQ(control_fileUpdate(app_, c.kind, c.first, c.last), 0);
    EXPECT_EQ(calls(), c.calls);
  }
  // The start picture and the advert: ready marks and their repaint.
  app_->stInterParam.page = 2;
  app_->pendingRegion = StockRect{};
  control_fileUpdate(app_, 16, 0, 0);
  EXPECT_EQ(app_->picAdReady, 1);
  EXPECT_EQ(app_->stInterParam.repaintFlags, 16u);
  EXPECT_EQ(std::vector<int>({app_->pendingRegion.x, app_->pendingRegion.y, app_->pendingRegion.w,
                              app_->pendingRegion.h}),
            std::vector<int>({app_->picAd.x, app_->picAd.y, app_->picAd.w, app_->picAd.h}));
  control_fileUpdate(app_, 15, 0, 0);
  // Bit 0 alone is the ready mark checked here; the other bits are left open.
  EXPECT_EQ(app_->startPictureReady & 1, 1);
  EXPECT_EQ(control_pageFileUpdate(13), -1);
}

TEST_F(StockControlTest, RectanglesOfBothLayoutSchemes) {
  startUp();
  // The percentages of config.xml read by python, the rectangles computed there.
  const fs::path out = market_ / "rects.json";
  // A second, independent calculation of the layout. 4001 and 4002 are percentages of the 640 by
  // 526 screen, 4081 to 4085 of 4002, and the others of 4001. Results are cut towards zero as in
  // C: 33 % of 526 is 173. Four widths are then replaced by what their left neighbour column
  // leaves of 4001. Decoding as latin-1 accepts every byte, whatever the file's encoding.
  const std::string script =
      "import json, re, sys\n"
      "xml = open(sys.argv[1], 'rb').read().decode('latin-1')\n"
      "schemes = []\n"
      "for body in re.findall(r'<LayoutScheme.*?</LayoutScheme>', xml, re.S):\n"
      "    p = {int(m[0]): [int(v) for v in m[1:]] for m in re.findall(r'<Rect Id=\"(\\d+)\" X=\"(-?\\d+)\" Y=\"(-?\\d+)\" W=\"(-?\\d+)\" H=\"(-?\\d+)\"', body)}\n"
      "    def pct(r, q):\n"
      "        t = lambda a, b: int(a * b / 100) if a * b >= 0 else -int(-a * b / 100)\n"
      "        return [t(r[0], q[2]) + q[0], t(r[1], q[3]) + q[1], t(r[2], q[2]), t(r[3], q[3])]\n"
      "    w = [0, 0, 640, 526]\n"
      "    a = {4001: pct(p[4001], w), 4002: pct(p[4002], w)}\n"
      "    for i, r in p.items():\n"
      "        if i not in a: a[i] = pct(r, a[4002] if 4081 <= i <= 4085 else a[4001])\n"
      "    for i in (4034, 4036): a[i][2] = a[4001][2] - a[4031][2]\n"
      "    for i in (4043, 4045): a[i][2] = a[4001][2] - a[4041][2]\n"
      "    schemes.append({str(k): v for k, v in a.items()})\n"
      "json.dump(schemes, open(sys.argv[2], 'w'))\n";
  std::ofstream(market_ / "rects.py") << script;
  const std::string command = std::string(STOCK_PYTHON) + " '" + (market_ / "rects.py").string() + "' '" +
                              (market_ / "market" / "config.xml").string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto schemes = nlohmann::json::parse(readFile(out));
  ASSERT_EQ(schemes.size(), 2u);
  // 6 names no scheme: the controller falls back to scheme 0 and writes that back into the
  // settings, so the expected rectangles are those of scheme 0.
  for (int layout : {0, 1, 6}) {
    SCOPED_TRACE(layout);
    app_->settings.layout = static_cast<uint8_t>(layout);
    ASSERT_EQ(control_getAbsPosition(), 0);
    EXPECT_EQ(app_->settings.layout, layout == 6 ? 0 : layout);
    const auto &expected = schemes[layout == 6 ? 0 : layout];
    // Guards against a pattern that matches nothing, since the loop below would then pass without
    // comparing a single rectangle.
    ASSERT_GE(expected.size(), 30u);
    for (const auto &[id, r] : expected.items()) {
      const int rect = std::stoi(id);
      // The group is the identifier with its last digit set to 0: 4083 / 10 * 10 = 4080.
      const StockRect *got = control_getRect(app_, rect / 10 * 10, rect);
      ASSERT_NE(got, nullptr) << rect;
      EXPECT_EQ(std::vector<int>({got->x, got->y, got->w, got->h}), r.get<std::vector<int>>()) << rect;
    }
  }
  sdktest::Capture::clear();
  EXPECT_EQ(control_getRect(app_, 4000, 4011), nullptr);
  EXPECT_TRUE(logged("[STOCK][STOCK30] rect invalid\n"));
  EXPECT_TRUE(logged("[STOCK][STOCK30]Error,cannot found the interface\n"));
  StockRect r{};
  EXPECT_EQ(control_percentRect(&r, nullptr, &r), -1);
  // Scheme 0 is in force because the last round above, with layout 6, fell back to it.
  EXPECT_EQ(control_getLayout(), &app_->layouts[0]);
  EXPECT_EQ(control_getColorScheme(), &app_->colors[app_->settings.color]);
}

TEST_F(StockControlTest, FontLevelsFromTheUserFontSize) {
  // Sizes ending in px, in either case, are held between 9 and 100. Plain numbers are taken modulo
  // 7: 14 gives 0 and 4 gives 4. The overlong number stops at 1000000, whose remainder is 1. A
  // normalPixel of 0 skips the pixel check.
  struct Case {
    const char *text;
    int base, normalPixel;
  } cases[] = {{"16px", 16, 48}, {"14", 0, 10}, {"", 0, 10}, {"abc", 0, 10}, {"9PX", 9, 48},
               {"3px", 9, 48},   {"500px", 100, 48}, {"4", 4, 18}, {"99999999999999999999", 1000000 % 7, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(control_fontBaseLevel(c.text), c.base);
    if (c.normalPixel) {
      EXPECT_EQ(control_fontPixel(c.base), c.normalPixel);
    }
  }
  // Levels below 2 share the smallest height and levels above 8 the largest, so negative levels
  // from the small fonts and px sizes up to 100 are valid input.
  struct Level {
    int level, pixel;
  } levels[] = {{-3, 10}, {0, 10}, {1, 10}, {2, 11}, {3, 15}, {4, 18}, {5, 23}, {6, 27}, {7, 34}, {8, 48}, {9, 48}};
  for (const Level &l : levels) EXPECT_EQ(control_fontPixel(l.level), l.pixel) << l.level;
  // Without a user the base level is 0: the levels of each font size mode.
  struct Mode {
    int mode, big, normal, small;
  } modes[] = {{0, 1, 0, -1}, {5, 1, 0, -1}, {1, 2, 1, 0}, {2, 0, -1, -2}, {3, 7, 7, 7}};
  for (const Mode &m : modes) {
    SCOPED_TRACE(m.mode);
    app_->settings.fontSizeMode = m.mode;
    // 7 is a value that the other modes do not produce here, so mode 3 is seen to leave the levels
    // untouched.
    for (int32_t &l : app_->settings.fontLevels) l = 7;
    // Called for its side effect: it recomputes the three levels from the mode and the user's
    // size. The font itself may be null here, and is released when there is one.
    StockFontImpl *font = control_getFont(app_, 0);
    if (font) xdc_releaseFont(font);
    EXPECT_EQ(std::vector<int>(app_->settings.fontLevels, app_->settings.fontLevels + 3),
              std::vector<int>({m.big, m.normal, m.small}));
  }
}

}  // namespace
}  // namespace stocktest

namespace stocktest {
namespace {

// The user's font size as the DVB user database keeps it for the current user.
TEST_F(StockControlTest, TheUserFontSizeGivesTheLevels) {
  // The heap and the configuration come up before the user manager, and the end of the test takes
  // them down in reverse order.
  ASSERT_EQ(dvbcore_heap_initialize(), 1);
  Configure_initialize();
  DvbUserManager *users = UserManager_create();
  ASSERT_NE(users, nullptr);
  UserManager_loadUsers(users);
  ASSERT_NE(UserManager_getCurrentUser(), nullptr);
  struct Case {
    const char *text;
    int normal, pixel;
  } cases[] = {{"16px", 16, 48}, {"14", 0, 10}, {"", 0, 10}, {"abc", 0, 10}, {"12", 5, 23}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    DvbUser_setProperty(nullptr, 10, reinterpret_cast<intptr_t>(c.text));
    // In mode 0 the normal level equals the base level, so the base can be read from
    // fontLevels[1]: "12" gives 12 % 7 = 5, which is 23 pixels.
    app_->settings.fontSizeMode = 0;
    StockFontImpl *font = control_getFont(app_, 0);
    if (font) xdc_releaseFont(font);
    EXPECT_EQ(app_->settings.fontLevels[1], c.normal);
    EXPECT_EQ(control_fontPixel(app_->settings.fontLevels[1]), c.pixel);
    // The closing dot marks the end of the value, so the empty text cannot match a line logged for
    // one of the earlier texts.
    EXPECT_TRUE(logged(std::string("control_getFont Get user.fontSize=") + c.text + "."));
  }
  UserManager_destroy(users);
  Configure_finalize();
  dvbcore_heap_finalize();
}

TEST_F(StockControlTest, TheAdvertOpensOnceWhileItsPictureIsShown) {
  // The decoder has to be registered before the advert's file is read, as the picture is made from
  // the file's bytes during pump().
  image_manager_register_decoder(IMAGE_TYPE_GIF, gif_decoder_create);
  startUp();
  ASSERT_STRNE(app_->picAd.path, "");
  StockFile *entry = app_->files[2][STOCK_KIND_PICADGIF];
  ASSERT_EQ(stock_adLoad(&app_->picAd), 0);
  EXPECT_GT(entry->handle, 0);
  EXPECT_STREQ(entry->name, app_->picAd.path);
  pump();
  ASSERT_NE(app_->picAd.picture, nullptr);
  EXPECT_EQ(app_->picAdReady, 1);
  // Taken after the advert has been read and its entry closed. Both later checks compare with this
  // count: a repeated load must not add a handle, and an unload must take away the one it closes.
  const int polled = app_->hPoll.nPollCount;
  EXPECT_EQ(stock_adLoad(&app_->picAd), 0);
  EXPECT_EQ(app_->hPoll.nPollCount, polled) << "the second open does nothing";
  EXPECT_LE(entry->handle, 0);
  EXPECT_EQ(stock_adUnload(&app_->picAd), 0);
  EXPECT_EQ(app_->picAd.picture, nullptr);
  // Without a picture the unload closes the open entry.
  ASSERT_EQ(stock_adLoad(&app_->picAd), 0);
  EXPECT_GT(entry->handle, 0);
  EXPECT_EQ(stock_adUnload(&app_->picAd), 0);
  EXPECT_LE(entry->handle, 0);
  EXPECT_EQ(app_->hPoll.nPollCount, polled);
}

}  // namespace
}  // namespace stocktest

namespace stocktest {
namespace {

// The fonts through the font manager over the box's fonts: whatever face stands in for the
// named ones, the pixel heights are the levels'.
class StockControlFonts : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    app_ = model_newApplication(nullptr);
    ASSERT_NE(app_, nullptr);
  }
  // The record goes before the drawing environment it was created in.
  void TearDown() override {
    model_deleteApplication(app_);
    DrawTest::TearDown();
  }
  AppStock3 *app_ = nullptr;
};

TEST_F(StockControlFonts, HeightsOfTheFontTypes) {
  // Levels kept as they are (mode 3): big 8, normal 5, small 3.
  app_->settings.fontSizeMode = 3;
  app_->settings.fontLevels[0] = 8, app_->settings.fontLevels[1] = 5, app_->settings.fontLevels[2] = 3;
  // Types 0, 3 and 5 take the normal level (5, 23 pixels), 1 the big one (8, 48 pixels) and 2 the
  // small one (3, 15 pixels). Type 4 gives 21, a height that no level has.
  struct Case {
    int type, pixel;
  } cases[] = {{0, 23}, {1, 48}, {2, 15}, {3, 23}, {4, 21}, {5, 23}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    StockFontImpl *font = control_getFont(app_, c.type);
    ASSERT_NE(font, nullptr);
    EXPECT_NE(font->face, nullptr);
    EXPECT_EQ(GraphicsFont_getPixelSize(font->desc), c.pixel);
    xdc_releaseFont(font);
  }
  // Without a user's font size the base level is 0: mode 1 gives normal 1, big 2, small 0.
  app_->settings.fontSizeMode = 1;
  // The big level is 2 in this mode, which is 11 pixels.
  StockFontImpl *big = control_getFont(app_, 1);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(GraphicsFont_getPixelSize(big->desc), 11);
  xdc_releaseFont(big);
  // The quote table's columns: characters times the width of "0" in the normal font.
  app_->listItems[0].width = 6;
  ASSERT_EQ(control_measureColumns(app_), 0);
  EXPECT_GT(app_->columnWidths[0], 0);
  // Which face is loaded decides the width of "0", so the test checks that the column is a
  // multiple of its 6 characters instead of a fixed number of pixels.
  EXPECT_EQ(app_->columnWidths[0] % 6, 0);
}

}  // namespace
}  // namespace stocktest
