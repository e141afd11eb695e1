// The viewer's saved state over the test market: the self-select list's rules, app_stock.ini's
// layout, the refused files, the clamps of restored values, the deferred save on a held clock
// and a save cut short after each of its steps.
#include "mc_file.h"
#include "sdk_file.h"
#include "sdk_file_crc.h"
#include "sdk_test_clock.h"
#include "stock_control.h"
#include "stock_market_fixture.h"
#include "stock_model.h"
#include "stock_objects.h"

#include <JavaScriptCore/JavaScript.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

namespace stocktest {
namespace {

// Changes the application record app_, saves it, and checks the result from three sides: the raw
// bytes of app_stock.ini, the record after control_restore, and the list that
// tavrix_stock3_get_preperty reads back. The suite shares one folder, so the fixture deletes the
// saved files and loads the market again before a test runs. Some tests alter the file or cut a
// save short before reading it, and some read it into a new record. Serials 3 and 8, used
// throughout, are the codes 600036 and 000001.
int g_stopAt = 0;
// Installed through control_setSaveStepHook. A result of 1 ends the running save after the step
// whose number equals g_stopAt, so a test sets g_stopAt before it saves.
int stopHook(int step) { return step == g_stopAt ? 1 : 0; }

class StockSavedStateTest : public MarketTest {
 protected:
  // The box's files (the file areas below "/ffs") lie in the suite's folder, and the viewer's
  // log lines are checked here.
  static void SetUpTestSuite() {
    // The base suite comes first because it makes the folder that the box files lie in; the
    // teardown undoes the two in reverse order.
    MarketTest::SetUpTestSuite();
    openBoxFiles();
  }
  static void TearDownTestSuite() {
    closeBoxFiles();
    MarketTest::TearDownTestSuite();
  }
  void SetUp() override {
    MarketTest::SetUp();
    std::error_code ec;
    // Without this a test would start with the list an earlier one saved. The error code overload
    // keeps a folder that does not exist yet from throwing.
    fs::remove_all(saved().parent_path(), ec);
    load();
    // control_addSelectStock refuses a serial without a code record, so the code files have to be
    // loaded and indexed before a test adds stocks.
    ASSERT_EQ(control_initTypeCode(), 0);
  }
  void TearDown() override {
    // Done here as well as in the tests, because a failed ASSERT leaves a test early and would
    // otherwise hand its hook or its held clock to the next one.
    control_setSaveStepHook(nullptr);
    sdk_testClock_reset();
    MarketTest::TearDown();
  }
  // Where the SDK keeps a file of the auxiliary area on the host.
  static fs::path saved(const char *name = STOCK_SAVE_FILE) {
    char path[4096] = {};
    EXPECT_EQ(sdk_file_host_path(name, SDK_FILE_AREA_AUX, path, sizeof path), 1);
    return path;
  }
  // Writes `bytes` as app_stock.ini with a matching check value.
  static void writeChecked(const std::string &bytes) {
    // The file has to be in place before its check value is stored, since the second call takes
    // the value from the stored file. The two calls report success differently: 0 for the replace,
    // 1 for the check value.
    ASSERT_EQ(sdk_file_replace(STOCK_SAVE_FILE, SDK_FILE_AREA_AUX, bytes.data(), static_cast<int>(bytes.size()), 0), 0);
    ASSERT_EQ(sdk_file_crc_store(STOCK_SAVE_FILE, SDK_FILE_AREA_AUX, nullptr), 1);
  }
  // Reads the list in memory, in slot order, and skips slots whose code is empty. Compare
  // pageRecords, which goes through the saved file.
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (const auto &code : app_->select.zqdmList)
      if (code[0]) out.emplace_back(code);
    return out;
  }
  std::vector<std::pair<std::string, uint32_t>> pageRecords(int which = 0) {
    SelectStock records[STOCK_SELECT_MAX] = {};
    // The returned count tells how many records were filled; the array has room for a full list.
    const int n = tavrix_stock3_get_preperty(which, records);
    std::vector<std::pair<std::string, uint32_t>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(records[i].code, records[i].market);
    return out;
  }
  // A saved file of stocks 3 and 8 read back into a new application record.
  std::string savedBytes() {
    // Whatever settings app_ holds at this moment go into the file too, so a test sets them before
    // the call. The stocks also stay listed in memory afterwards.
    control_addSelectStock(&app_->select, 3);
    control_addSelectStock(&app_->select, 8);
    control_save(1);
    return readFile(saved());
  }
  // Replaces app_ as a fresh start of the viewer would. References into the old record dangle
  // after this call, so take them again. The code files are not loaded here, which is why restored
  // stocks have codes but no serials until load and control_updateSelectQh have run.
  void restart() {
    model_deleteApplication(app_);
    app_ = model_newApplication((market_ / "market").c_str());
    ASSERT_NE(app_, nullptr);
    ASSERT_EQ(model_createSingleFiles(app_), 0);
  }
  // The file keeps its numbers with the low byte first: 600 is 0x258 and is written as 58 02 00
  // 00.
  static void put32(std::string &bytes, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(v >> (8 * i));
  }
};

TEST_F(StockSavedStateTest, SelectListRules) {
  SelectList &list = app_->select;
  EXPECT_EQ(control_delSelectStock(&list, 3), -3);  // empty
  EXPECT_EQ(control_addSelectStock(&list, 0), -1);
  EXPECT_EQ(control_addSelectStock(&list, 11), -1);  // no code record
  EXPECT_EQ(list.qh[0], 0);
  EXPECT_EQ(control_addSelectStock(&list, 3), 0);
  EXPECT_EQ(control_addSelectStock(&list, 8), 0);
  // The refusals differ: -2 for a stock already listed, -1 for one that cannot be added. Removing
  // gives -3 on an empty list and -1 for a stock that is not in it.
  EXPECT_EQ(control_addSelectStock(&list, 3), -2);
  EXPECT_EQ(codes(), (std::vector<std::string>{"600036", "000001"}));
  EXPECT_EQ(list.mark_type[0], 0);
  EXPECT_EQ(list.mark_type[1], 1);
  EXPECT_EQ(control_delSelectStock(&list, 9), -1);  // not listed
  EXPECT_EQ(control_delSelectStock(&list, 3), 0);
  EXPECT_EQ(codes(), (std::vector<std::string>{"000001"}));
  // Serial, code and mark move down together; stock 8 keeps its mark 1 in its new slot.
  EXPECT_EQ(list.qh[0], 8);
  EXPECT_EQ(list.mark_type[0], 1);

  // A full list: the 21st stock is refused; removing slot 0 moves the others down.
  for (int i = 0; i < STOCK_SELECT_MAX; ++i) {
    // The slots are filled by hand, without code records, so that serial, code and mark can each
    // be computed from the slot number. Slot 5 gets serial 105, code 000005 and mark 1.
    list.qh[i] = static_cast<uint16_t>(100 + i);
    const std::string code = std::to_string(1000000 + i).substr(1);  // six digits
    std::memcpy(list.zqdmList[i], code.c_str(), sizeof list.zqdmList[i]);
    list.mark_type[i] = static_cast<uint16_t>(i % 2);
  }
  EXPECT_EQ(control_addSelectStock(&list, 2), -1);
  EXPECT_EQ(control_delSelectStock(&list, 100), 0);
  // After slot 0 is gone, slot i holds what slot i + 1 held: slot 4 now has serial 105 and code
  // 000005. The freed slot 19 must be zeroed, or the last stock would appear twice.
  for (int i = 0; i < STOCK_SELECT_MAX - 1; ++i) {
    EXPECT_EQ(list.qh[i], 101 + i);
    EXPECT_EQ(std::atoi(list.zqdmList[i]), i + 1);
    EXPECT_EQ(list.mark_type[i], (i + 1) % 2);
  }
  EXPECT_EQ(list.qh[19], 0);
  EXPECT_EQ(list.zqdmList[19][0], '\0');
  EXPECT_EQ(list.mark_type[19], 0);
  // Serial 119 now sits in slot 18, so this removes the last entry, where nothing is left to move
  // down.
  EXPECT_EQ(control_delSelectStock(&list, 119), 0);  // the last one listed
  EXPECT_EQ(list.qh[18], 0);
}

TEST_F(StockSavedStateTest, SaveWritesTheLayoutAndRestoreReadsItBack) {
  app_->settings.techIndex = 7;
  app_->settings.layout = 1;
  app_->settings.color = 2;
  app_->settings.videoAlpha = 30;
  app_->settings.windowW = 600;
  app_->settings.windowH = 500;
  app_->settings.techParams[3][1] = -42;
  const std::string bytes = savedBytes();
  EXPECT_EQ(bytes.substr(0, 16), std::string("STOCK_VERSION_3\0", 16));
  EXPECT_EQ(bytes.substr(16, 16), std::string(16, '\0'));
  EXPECT_EQ(bytes.substr(32, 4), std::string("\xA1\x68\x32\x01", 4));  // 20080801
  // Codes take 7 bytes each with their terminating zero, so the 20 slots fill offsets 36 to 175
  // and the 2-byte marks start at 176.
  EXPECT_EQ(bytes.substr(36, 14), std::string("600036\0" "000001\0", 14));
  EXPECT_EQ(bytes.substr(176, 4), std::string("\0\0\1\0", 4));
  EXPECT_EQ(static_cast<uint8_t>(bytes[228]), 7);
  EXPECT_EQ(static_cast<uint8_t>(bytes[232]), 1);
  EXPECT_EQ(static_cast<uint8_t>(bytes[233]), 2);
  // Not set above, so this is the default number of K-line bars.
  EXPECT_EQ(static_cast<uint8_t>(bytes[234]), 80);
  // Each row of technical parameters is three 32-bit values, 12 bytes. Entry [3][1] therefore lies
  // at 236 + 36 + 4 = 276, and -42 is stored there as D6 FF FF FF.
  EXPECT_EQ(bytes.substr(236 + 3 * 12 + 4, 4), std::string("\xD6\xFF\xFF\xFF", 4));
  EXPECT_EQ(static_cast<uint8_t>(bytes[452]), 30);
  EXPECT_EQ(bytes.substr(472, 8), std::string("\x58\x02\0\0\xF4\x01\0\0", 8));
  uint32_t crc = 0;
  ASSERT_EQ(sdk_file_crc_check(STOCK_SAVE_FILE, SDK_FILE_AREA_AUX, &crc, nullptr), 1);
  // A finished save leaves neither of its temporary files behind.
  EXPECT_FALSE(fs::exists(saved("app_stock.ini.new")));
  EXPECT_FALSE(fs::exists(saved("app_stock.ini.crc.new")));

  restart();
  EXPECT_EQ(control_restore(), 0);
  EXPECT_EQ(codes(), (std::vector<std::string>{"600036", "000001"}));
  EXPECT_EQ(app_->settings.techIndex, 7);
  EXPECT_EQ(app_->settings.techParams[3][1], -42);
  // Restoring also has to fill the working copy of the parameters, not just the settings.
  EXPECT_EQ(app_->techParams.params[3][1], -42);
  EXPECT_EQ(app_->settings.videoAlpha, 30);
  EXPECT_EQ(app_->layoutBase.w, 640);
  // The serials come back from the codes once the code files are known.
  load();
  ASSERT_EQ(control_initTypeCode(), 0);
  control_updateSelectQh(app_);
  EXPECT_EQ(app_->select.qh[0], 3);
  EXPECT_EQ(app_->select.qh[1], 8);
  EXPECT_EQ(app_->sortResult.pairs[1].qh, 8u);
  // The page's market number is one above the stored mark: mark 0 gives 1 and mark 1 gives 2.
  EXPECT_EQ(pageRecords(), (std::vector<std::pair<std::string, uint32_t>>{{"600036", 1}, {"000001", 2}}));
  // A selector other than the default 0 yields no records here, and a null buffer yields a count
  // of 0.
  EXPECT_EQ(pageRecords(1).size(), 0u);
  EXPECT_EQ(tavrix_stock3_get_preperty(0, nullptr), 0);
  EXPECT_EQ(control_save(1), 0);
}

TEST_F(StockSavedStateTest, StartUpPaintsInTheSavedSchemes) {
  app_->settings.layout = 1;
  app_->settings.color = 2;
  savedBytes();
  restart();
  ASSERT_EQ(app_->currentColor, 0);
  EXPECT_EQ(control_initSysParam1(), 0);
  // settings.color is the saved choice and currentColor the one in use; control_initSysParam1 has
  // to carry the first over to the second.
  EXPECT_EQ(app_->currentColor, 2);
  EXPECT_EQ(model_currentColorScheme(app_), &app_->colors[2]);
  EXPECT_EQ(app_->currentLayout, 1);

  // Without a saved file the first schemes are current.
  fs::remove_all(saved().parent_path());
  restart();
  // Set to 4 first, so the zeros below prove that the call resets them and that they were not
  // merely left from the new record.
  app_->currentColor = app_->currentLayout = 4;
  EXPECT_EQ(control_initSysParam1(), 0);
  EXPECT_EQ(app_->currentColor, 0);
  EXPECT_EQ(app_->currentLayout, 0);
}

TEST_F(StockSavedStateTest, RefusedFilesLeaveTheDefaults) {
  const std::string good = savedBytes();
  struct Case {
    const char *what;
    std::function<void(std::string &)> change;
    bool checkMatches;
    const char *restoreLog;
    bool readerDeletes;
    const char *readerLog;
  };
  const Case cases[] = {
      {"another mark", [](std::string &b) { b[14] = '2'; }, true, "stock version check is not pass", false,
       "tavrix_stock3_get_preperty stock version check is not pass"},
      {"another configuration version", [](std::string &b) { put32(b, 32, 20080802); }, true,
       "conf version check is not pass", false, "tavrix_stock3_get_preperty conf version check is not pass"},
      {"shorter than 480 bytes", [](std::string &b) { b.resize(479); }, true, "shorter than 480 bytes", false,
       "shorter than 480 bytes"},
      {"check value mismatch", [](std::string &b) { b[40] ^= 1; }, false, "control_restore CRC check is not pass",
       true, "tavrix_stock3_get_preperty CRC check is not pass"},
  };
  for (const Case &c : cases) {
    // The file is written anew for both readers, since control_restore deletes a refused one. The
    // page reader keeps it, except when the check value does not match.
    for (bool reader : {false, true}) {
      std::string bytes = good;
      c.change(bytes);
      // A matching check value lets the file get past that test, so the refusal comes from the
      // damage itself. In the mismatch case the check value of the good bytes stays beside the
      // changed ones.
      if (c.checkMatches) {
        writeChecked(bytes);
      } else {
        writeChecked(good);
        std::ofstream(saved(), std::ios::binary | std::ios::trunc) << bytes;
      }
      sdktest::Capture::clear();
      if (reader) {
        EXPECT_EQ(pageRecords().size(), 0u) << c.what;
        EXPECT_NE(sdktest::Capture::all().find(c.readerLog), std::string::npos) << c.what << sdktest::Capture::all();
        EXPECT_EQ(fs::exists(saved()), !c.readerDeletes) << c.what;
      } else {
        // Empties the list, so any code found after the restore could have come from the refused
        // file alone.
        control_defaultSettings(app_, 0);
        app_->settings.techIndex = 9;  // what was in memory stays
        // A refused file still gives 0; the log line and the deletion are what show the refusal.
        EXPECT_EQ(control_restore(), 0);
        EXPECT_TRUE(codes().empty()) << c.what;
        EXPECT_EQ(app_->settings.techIndex, 9) << c.what;
        EXPECT_NE(sdktest::Capture::all().find(c.restoreLog), std::string::npos) << c.what << sdktest::Capture::all();
        EXPECT_FALSE(fs::exists(saved())) << c.what;
        EXPECT_FALSE(fs::exists(saved("app_stock.ini.crc"))) << c.what;
      }
    }
  }
  // No file: nothing changes, nothing is listed.
  std::error_code ec;
  fs::remove(saved(), ec);
  EXPECT_EQ(control_restore(), 0);
  EXPECT_EQ(pageRecords().size(), 0u);
}

TEST_F(StockSavedStateTest, RestoredValuesAreBroughtIntoRange) {
  std::string bytes = savedBytes();
  // Most values lie just outside what is accepted; compare the edges written in the second half. A
  // font size mode of 3 is refused although 5 is kept, so that check is not a plain upper limit.
  bytes[232] = 6;    // layout
  bytes[233] = 9;    // colour
  bytes[234] = 0;    // K-line bars
  put32(bytes, 228, 16);   // technical index
  put32(bytes, 452, 101);  // video alpha
  put32(bytes, 456, 3);    // font size mode
  put32(bytes, 460, 3);    // K-line range mode
  put32(bytes, 464, static_cast<uint32_t>(-1));
  put32(bytes, 468, 527);
  put32(bytes, 472, 641);
  put32(bytes, 476, 100);
  // Low byte of the second stock's mark. The stock is still reported with market 2 below.
  bytes[176 + 2 * 1] = 7;  // a market of 7
  writeChecked(bytes);
  restart();
  ASSERT_EQ(control_restore(), 0);
  const StockSettings &s = app_->settings;
  EXPECT_EQ(s.layout, 0);
  EXPECT_EQ(s.color, 0);
  EXPECT_EQ(s.klineBars, 80);
  EXPECT_EQ(s.techIndex, 1);
  EXPECT_EQ(s.videoAlpha, 50);
  EXPECT_EQ(s.fontSizeMode, 0);
  EXPECT_EQ(s.klineRangeMode, 0);
  // Each window value is judged by itself: -1, 527 and 641 become 0, while the height of 100
  // stays.
  EXPECT_EQ((std::array<int32_t, 4>{s.windowX, s.windowY, s.windowW, s.windowH}), (std::array<int32_t, 4>{0, 0, 0, 100}));
  // A width of 0 resets the stock window.
  EXPECT_EQ(app_->windowRect.w, 640);
  EXPECT_EQ(app_->windowRect.h, 526);
  EXPECT_EQ(pageRecords(), (std::vector<std::pair<std::string, uint32_t>>{{"600036", 1}, {"000001", 2}}));

  // Values inside the ranges are kept, the edges included.
  bytes[232] = 5;
  bytes[233] = 5;
  bytes[234] = 1;
  put32(bytes, 228, 15);
  put32(bytes, 452, 100);
  put32(bytes, 456, 5);
  put32(bytes, 460, 2);
  put32(bytes, 464, 640);
  put32(bytes, 468, 526);
  put32(bytes, 472, 640);
  put32(bytes, 476, 526);
  writeChecked(bytes);
  ASSERT_EQ(control_restore(), 0);
  // The reference s is still valid here because control_restore fills the same record instead of
  // replacing it.
  EXPECT_EQ((std::array<int32_t, 11>{s.layout, s.color, s.klineBars, s.techIndex, s.videoAlpha, s.fontSizeMode,
                                      s.klineRangeMode, s.windowX, s.windowY, s.windowW, s.windowH}),
            (std::array<int32_t, 11>{5, 5, 1, 15, 100, 5, 2, 640, 526, 640, 526}));
}

TEST_F(StockSavedStateTest, TwoChangesFifteenSecondsApartWriteOnce) {
  sdk_testClock_hold(1);
  app_->runState = 2;
  auto change = [&](uint16_t qh) {
    control_addSelectStock(&app_->select, qh);
    app_->savePending = 1;
    // An unforced save only restarts the wait; the file is written later by control_saveIfDue.
    control_save(0);
  };
  auto now = [] { return static_cast<uint32_t>(sdk_time_getMs()); };
  change(3);
  EXPECT_FALSE(fs::exists(saved()));
  sdk_testClock_advance(15000);
  change(8);
  int writes = 0;
  for (int step = 0; step < 30; ++step) {  // 30 s in steps of 1 s
    sdk_testClock_advance(1000);
    const bool wrote = control_saveIfDue(app_, now()) == 1;
    writes += wrote;
    if (wrote) {
      // Step n checks n + 1 seconds after the second change. Step 19 is at exactly 20 s, which is
      // not yet enough, and step 20 at 21 s. Counted from the first change, the write would have
      // come at step 5.
      EXPECT_EQ(step, 20);  // more than 20 s after the second change
    }
  }
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(pageRecords(), (std::vector<std::pair<std::string, uint32_t>>{{"600036", 1}, {"000001", 2}}));
  // While the viewer does not run, nothing is written.
  change(9);
  // Only run state 2 lets the due save through. The change must stay pending, or it would be lost
  // once the viewer runs again.
  app_->runState = 1;
  sdk_testClock_advance(30000);
  EXPECT_EQ(control_saveIfDue(app_, now()), 0);
  EXPECT_EQ(app_->savePending, 1);
  // A forced save (the release) writes at once.
  EXPECT_EQ(control_save(1), 0);
  EXPECT_EQ(app_->savePending, 0);
  EXPECT_EQ(pageRecords().size(), 3u);
}

// config.ini's stock-save-delay-ms sets the wait after the last change; without it, or with a
// value that is not a whole number of milliseconds (logged), the wait stays 20 s.
TEST_F(StockSavedStateTest, TheSaveDelayIsTwentySecondsOrTheConfiguredOne) {
  struct Case {
    const char *line;
    uint32_t delay;
  };
  for (const Case &c : {Case{"", 20000}, Case{"stock-save-delay-ms = 1500\n", 1500},
                        Case{"stock-save-delay-ms = soon\n", 20000}}) {
    SCOPED_TRACE(c.line);
    std::ofstream(market_ / "config.ini") << "debug-stock-level = 7\nffs-root-dir = /ffs\n" << c.line;
    // The settings are held in memory, so the rewritten config.ini takes effect only after closing
    // and reading it again.
    sdk_ini_exit();
    sdk_ini_initialize();
    sdktest::Capture::clear();
    sdk_testClock_hold(1);
    app_->runState = 2;
    // From the second case on the stock is already listed and this is refused; the pending flag is
    // set by hand, so the save is due all the same.
    control_addSelectStock(&app_->select, 3);
    app_->savePending = 1;
    control_save(0);
    auto now = [] { return static_cast<uint32_t>(sdk_time_getMs()); };
    sdk_testClock_advance(c.delay);
    EXPECT_EQ(control_saveIfDue(app_, now()), 0) << "not yet at the delay itself";
    EXPECT_EQ(app_->savePending, 1);
    sdk_testClock_advance(1);
    EXPECT_EQ(control_saveIfDue(app_, now()), 1);
    EXPECT_EQ(app_->savePending, 0);
    // Both sides are truth values: the message must appear for the bad value and must be absent
    // for the other two lines.
    EXPECT_EQ(sdktest::Capture::all().find("stock-save-delay-ms = 'soon' is not a number of milliseconds: 20000 ms") !=
                  std::string::npos,
              std::string(c.line).find("soon") != std::string::npos);
    sdk_testClock_reset();
  }
  // The loop leaves config.ini with the unusable delay, so the box files are opened again for the
  // tests that follow.
  openBoxFiles();
}

TEST_F(StockSavedStateTest, ASaveCutShortKeepsTheOldListOrTheNew) {
  for (int step = 1; step <= 4; ++step) {
    std::error_code ec;
    fs::remove_all(saved().parent_path(), ec);
    // Clears stock 8 left from the previous round, so the old list is 600036 alone.
    control_defaultSettings(app_, 0);
    control_addSelectStock(&app_->select, 3);
    control_save(1);  // the old list: 600036
    control_addSelectStock(&app_->select, 8);
    g_stopAt = step;
    control_setSaveStepHook(stopHook);
    control_save(1);  // the new list, stopped after `step`
    control_setSaveStepHook(nullptr);
    // Up to step 2 a reader still finds the old list; from step 3 on it finds the new one. A
    // mixture, or a file refused for its check value, would fail the counts.
    const auto expected = step <= 2 ? std::vector<std::string>{"600036"} : std::vector<std::string>{"600036", "000001"};
    EXPECT_EQ(pageRecords().size(), expected.size()) << step;
    // Memory still holds both stocks, so it is emptied to make sure the codes come from the file.
    control_defaultSettings(app_, 0);
    EXPECT_EQ(control_restore(), 0);
    EXPECT_EQ(codes(), expected) << step;
    // The next save completes what was left.
    control_save(1);
    EXPECT_FALSE(fs::exists(saved("app_stock.ini.crc.new"))) << step;
    EXPECT_EQ(codes(), expected) << step;
    ASSERT_EQ(sdk_file_crc_check(STOCK_SAVE_FILE, SDK_FILE_AREA_AUX, nullptr, nullptr), 1);
  }
}

}  // namespace
}  // namespace stocktest

// The page object "stock" of a box-side page reads what the viewer saved.
namespace stocktest {
namespace {

// Evaluates a script in a page context made for this call alone, so nothing a page object cached
// can carry over to the next read. Returns the result as text, or "threw" when the script raised
// an exception.
std::string pageRead(const char *script) {
  JSGlobalContextRef page = jscore_page_context_create("ui://stock.htm");
  JSValueRef exception = nullptr;
  EXPECT_EQ(StockObjects_entryInit(page, JSContextGetGlobalObject(page), &exception), 0);
  JSStringRef source = JSStringCreateWithUTF8CString(script);
  JSValueRef value = JSEvaluateScript(page, source, nullptr, nullptr, 1, &exception);
  JSStringRelease(source);
  std::string text = "threw";
  if (!exception && value) {
    JSStringRef string = JSValueToStringCopy(page, value, nullptr);
    // The maximum size already counts the terminating zero, so the buffer needs no extra byte.
    std::vector<char> bytes(JSStringGetMaximumUTF8CStringSize(string));
    JSStringGetUTF8CString(string, bytes.data(), bytes.size());
    JSStringRelease(string);
    text = bytes.data();
  }
  // The page object is finalized while its context still exists; the context is released
  // afterwards.
  StockObjects_entryFinalize(page, 0);
  jscore_page_context_release(page);
  return text;
}

TEST_F(StockSavedStateTest, PagesReadTheSavedSelectionThroughTheStockObject) {
  constexpr const char *kList = "stock.selectStocks.map(function (s) { return s.code + '/' + s.market; }).join()";
  stock_installPageSeams();
  EXPECT_EQ(pageRead(kList), "");  // nothing saved yet
  control_addSelectStock(&app_->select, 8);
  control_addSelectStock(&app_->select, 3);
  control_addSelectStock(&app_->select, 10);
  control_save(1);
  // The records come in the order of adding, not sorted by code or serial.
  EXPECT_EQ(pageRead(kList), "000001/2,600036/1,000063/2");
  // A change still pending is not seen.
  control_delSelectStock(&app_->select, 8);
  app_->savePending = 1;
  control_save(0);
  EXPECT_EQ(pageRead(kList), "000001/2,600036/1,000063/2");
  control_save(1);
  EXPECT_EQ(pageRead(kList), "600036/1,000063/2");
  stock_removePageSeams();
  // The file still lists two stocks; with the seams removed the page no longer reaches it and gets
  // an empty list, not an exception.
  EXPECT_EQ(pageRead(kList), "");
}

}  // namespace
}  // namespace stocktest
