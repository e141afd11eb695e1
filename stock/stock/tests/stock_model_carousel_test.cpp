// The data model in carousel mode: the real DVB core and carousel file server in this process
// over the test market's stream on the file tuner, operator 13, so that "dvb://stock" is the
// stock application's carousel. The start-up reads fill the same stores as the folder's files,
// a change notice for a quote file re-reads only that file, and the prefetch of the quote
// table's neighbours reaches the stock carousel's prefetch list.
#include "app_stock3_object.h"
#include "oc_rig.h"
#include "stock_chart_managers.h"
#include "stock_pages.h"
#include "stock_control.h"
#include "stock_model.h"

#include "dsmcc_file.h"
#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"
#include "sdk_print.h"
#include "sdk_test_clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string readAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class StockCarousel : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/stock-carousel-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const std::string command = std::string(STOCK_PYTHON) + " " + STOCK_MARKET_TOOL + " --folder '" +
                                (dir_ / "market").string() + "' --truth '" + (dir_ / "truth.json").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    truth_ = nlohmann::json::parse(readAll(dir_ / "truth.json"));
    fs::create_directories(dir_ / "home");
    fs::copy_file(STOCK_MARKET_TS, dir_ / "chan_259.ts");
    ocrig::Options o;
    o.home = dir_ / "home";
    o.dvbConfig = STOCK_DVB_CONF;
    o.channels = {{259, (dir_ / "chan_259.ts").string()}};
    o.operatorId = 13;
    o.log = getenv("STOCK_DVB_LOG") != nullptr;
    o.deadline = Clock::now() + std::chrono::seconds(120);
    std::string error;
    ASSERT_TRUE(rig_.start(o, &error)) << error;
    stock_lock();
    app_ = model_newApplication(nullptr);
    ASSERT_NE(app_, nullptr);
    ASSERT_EQ(model_createSingleFiles(app_), 0);
  }
  void TearDown() override {
    model_deleteApplication(app_);
    stock_unlock();
    rig_.stop();
    sdk_testClock_reset();
    sdk_print_setSwitch(1);  // the rig's quiet start switched the SDK's output off
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The application object's poll of one file until it has arrived, then its reading.
  int arrive(StockFile *file) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    int polled = 0;
    while ((polled = dsmcc_server_poll(file->handle)) == 0 && Clock::now() < deadline) {
      stock_unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      stock_lock();
    }
    if (polled <= 0) return -100 + polled;
    return model_procReadEvent(app_, file->handle);
  }
  int openAndArrive(const char *path, StockFile *file) {
    if (stockFileOpen(path, file) != 0) return -200;
    return arrive(file);
  }
  std::string storeBytes(BlockBuffer *store, size_t size) {
    std::string bytes(size, '\0');
    blockBuffer_seek(store, 0, BLOCK_SEEK_SET);
    if (size && blockBuffer_read(bytes.data(), store, static_cast<long>(size)) != 0) return "<short>";
    return bytes;
  }
  // The 40 values, time and serial of a stored quote record, as the record lists them.
  nlohmann::json quoteOf(uint16_t serial) {
    const uint8_t *r = model_getJSHQRecord(app_, serial);
    if (!r) return nullptr;
    nlohmann::json values = nlohmann::json::array();
    for (int i = 0; i < 40; ++i) {
      int32_t v = 0;
      std::memcpy(&v, r + 11 + 4 * i, 4);
      values.push_back(v);
    }
    uint16_t time = 0;
    std::memcpy(&time, r + 9, 2);
    return {{"serial", r[0] | r[1] << 8}, {"code", std::string(reinterpret_cast<const char *>(r + 2), 6)},
            {"time", time}, {"values", values}};
  }

  // The periodic procedure's poll: reads each file of the poll table that has arrived, until
  // `done` or the stream's time bound; the loading percentage must never fall meanwhile.
  template <typename Done>
  void pollUntil(Done done, int seconds = 90) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    int lastPercent = app_->schedule.percent;
    while (!done() && Clock::now() < deadline) {
      bool read = false;
      for (int i = 0; i < app_->hPoll.nPollCount && !read; ++i) {
        const int handle = app_->hPoll.handles[i];
        if (dsmcc_server_poll(handle) > 0) {
          model_procReadEvent(app_, handle);
          read = true;
        }
      }
      EXPECT_GE(app_->schedule.percent, lastPercent) << "the loading percentage never falls";
      lastPercent = app_->schedule.percent;
      if (!read) {
        stock_unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stock_lock();
      }
    }
  }

  fs::path dir_;
  nlohmann::json truth_;
  ocrig::Rig rig_;
  AppStock3 *app_ = nullptr;
};

TEST_F(StockCarousel, TheStartUpReadsTheStockCarouselAndAChangeNoticeRereadsOneFile) {
  ASSERT_EQ(openAndArrive("/system.dat", &app_->files[2][STOCK_KIND_SYSTEM][0]), 0);
  EXPECT_EQ(app_->systemDate, truth_["system"]["date"].get<int>());
  ASSERT_EQ(openAndArrive("/fat.dat", &app_->files[2][STOCK_KIND_FAT][0]), 0);
  ASSERT_EQ(openAndArrive("/config.xml", &app_->files[2][STOCK_KIND_CONFIG][0]), 0);
  // The configuration as the folder's (its tables are checked in full on the folder's copy).
  EXPECT_STREQ(app_->dirs[STOCK_DIR_KF], "KF/");
  EXPECT_EQ(app_->mainMenus[4].id, truth_["config"]["menus"][4]["id"].get<int>());
  EXPECT_EQ(app_->colors[1].words[8], 0xFF000000u | 0x00C000u);
  EXPECT_EQ(app_->rollSpeed, truth_["config"]["roll_speed"].get<int>());
  ASSERT_NE(app_->triMenus[2][0], nullptr);
  EXPECT_EQ(app_->triMenus[2][0][2].id, 1043);
  ASSERT_EQ(model_createStores(app_), 0);
  // Every listed file opened at once, then read as each arrives.
  std::vector<StockFile *> opened;
  for (int m = 0; m < 3; ++m)
    for (int kind : {STOCK_KIND_CODE, STOCK_KIND_JSHQ, STOCK_KIND_OCINDEX})
      for (int k = 0; k < app_->fatCount[m][kind]; ++k) {
        ASSERT_EQ(stockFileOpen(app_->fat[m][kind][k].cFileName, &app_->files[m][kind][k]), 0);
        opened.push_back(&app_->files[m][kind][k]);
      }
  EXPECT_EQ(app_->hPoll.nPollCount, static_cast<int>(opened.size()));
  for (StockFile *file : opened) {
    SCOPED_TRACE(file->name);
    ASSERT_EQ(arrive(file), 0);
  }
  EXPECT_EQ(app_->hPoll.nPollCount, 0);

  const fs::path folder = dir_ / "market";
  for (int m = 0; m < 2; ++m) {
    std::string expected;
    for (const auto &f : truth_["code_files"][std::to_string(m)]) expected += readAll(folder / f["path"].get<std::string>().substr(1));
    EXPECT_EQ(storeBytes(app_->code[m].store, expected.size()), expected) << m;
  }
  const std::string ocindex = readAll(folder / "HQOUTPUT/ocindex.dat");
  EXPECT_EQ(storeBytes(app_->ocindex.store, ocindex.size()), ocindex);
  // Every quote as the folder's; the switched file's stocks as the first or the later file
  // (which one the carousel carried when it was read depends on the looped stream's timing).
  const auto &later = truth_["switch"]["quotes"];
  for (const auto &stock : truth_["stocks"]) {
    const int serial = stock["serial"];
    SCOPED_TRACE(serial);
    const nlohmann::json got = quoteOf(static_cast<uint16_t>(serial));
    if (serial <= static_cast<int>(later.size()))
      EXPECT_TRUE(got == stock["quote"] || got == later[serial - 1]) << got;
    else
      EXPECT_EQ(got, stock["quote"]);
  }

  // Running with a stock of the switched file selected: a change notice re-opens only that
  // file. The looped stream carries the first version and, after its switch, the later one;
  // the carousel drops the stored copy of a module whose version changed, so notices go on
  // until a re-read serves the later prices (a few seconds of the stream).
  app_->runState = 2;
  app_->currentSerial = 2;
  const std::string path = truth_["switch"]["path"];
  nlohmann::json again;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  do {
    ASSERT_EQ(model_fileChanged(app_, path.c_str()), 0);
    ASSERT_EQ(app_->hPoll.nPollCount, 1);
    EXPECT_EQ(std::string(app_->hPoll.names[0]), path);
    ASSERT_EQ(arrive(&app_->files[0][STOCK_KIND_JSHQ][0]), 0);
    again = quoteOf(2);
    if (again == later[1]) break;
    EXPECT_EQ(again, truth_["stocks"][1]["quote"]) << "neither version of the file";
    stock_unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stock_lock();
  } while (Clock::now() < deadline);
  EXPECT_EQ(again, later[1]) << "the switched file's later prices were never served";
  EXPECT_EQ(quoteOf(8), truth_["stocks"][7]["quote"]) << "the other exchange's file was not read again";
  // A change notice for the configuration changes nothing.
  EXPECT_EQ(model_fileChanged(app_, "/config.xml"), 0);
  EXPECT_EQ(app_->hPoll.nPollCount, 0);

  // The prefetch on the quote table: stock 5 of a list of all ten reaches positions 1..7, and
  // the stock carousel's prefetch list then holds exactly their time-share and K-line modules.
  ASSERT_EQ(control_initTypeCode(), 0);
  app_->stInterParam.page = 2;
  for (uint16_t qh = 1; qh <= 10; ++qh) app_->sortResult.pairs[qh - 1] = SortPair{qh, 0};
  app_->sortResult.count = 10;
  std::vector<uint16_t> expected;
  for (int qh = 2; qh <= 8; ++qh)
    for (const char *key : {"fs_module", "kx_module"}) expected.push_back(truth_["ocindex"][qh - 1][key].get<uint16_t>());
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(control_prefetchOC(5), 9);
  DSMCCOCCtrl **table = nullptr;
  int count = 0;
  ASSERT_EQ(DSMCCManager_getCarousels(DSMCCManager_getHandle(), &table, &count), 0);
  std::vector<std::vector<uint16_t>> lists;
  for (int i = 0; i < count; ++i)
    if (table[i] && table[i]->prefetch_last_count > 0)
      lists.emplace_back(table[i]->prefetch_last, table[i]->prefetch_last + table[i]->prefetch_last_count);
  EXPECT_EQ(lists, (std::vector<std::vector<uint16_t>>{expected}));
}

// The controller's staged start-up over the carousel, driven by a poll loop as the periodic
// procedure will drive it: every listed file arrives and the viewer runs on the menu page.
TEST_F(StockCarousel, TheControllerStartsUpFromTheCarousel) {
  ScheduleManager_reset(&app_->schedule);
  control_initSysParam1();
  ASSERT_EQ(model_getInitFiles_1(), 0);
  ASSERT_EQ(control_openFatFiles(), 0);
  pollUntil([this] { return app_->runState != 1; });
  ASSERT_EQ(app_->runState, 2);
  EXPECT_EQ(app_->startStage, 2);
  EXPECT_EQ(app_->stInterParam.page, 1);
  for (uint8_t flag : {app_->bFileInitSys, app_->bFileInitFat, app_->bFileInitConfig, app_->bFileInitCode,
                       app_->bFileInitJSHQ, app_->bFileInitOCIndex})
    EXPECT_EQ(flag, 1);
  int counts[2] = {};
  for (const auto &stock : truth_["stocks"]) ++counts[stock["market"].get<int>()];
  EXPECT_EQ(app_->nMarkStockNum[0], counts[0]);
  EXPECT_EQ(app_->nMarkStockNum[1], counts[1]);
  EXPECT_EQ(app_->nMarkStockNum[2], counts[0] + counts[1]);
  ASSERT_GT(app_->stCodeData[0][0].filled, 0);
  EXPECT_EQ(app_->curQh, app_->stCodeData[0][0].qh[0]);
  EXPECT_EQ(app_->sortResult.count, app_->stCodeData[0][0].filled);
  EXPECT_EQ(app_->stInterParam.sortColumn, STOCK_COL_QH);

  // The K-line page entered: the stock's K-line file is asked for from the carousel; its
  // arrival shows the bars and asks for a redraw.
  stock_installChartPages();
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_KLINE, 0), 0);
  EXPECT_EQ(stock_chartViews()->ks.flags, 1u) << "asked for, not yet there";
  app_->stInterParam.repaintFlags = 0;
  pollUntil([this] { return app_->klines.count > 0; });
  EXPECT_GT(app_->klines.count, 1);
  EXPECT_EQ(stock_chartViews()->ks.flags, static_cast<uint32_t>(STOCK_VIEW_DATA));
  EXPECT_NE(app_->stInterParam.repaintFlags, 0u) << "the page redraws";
  stock_clearPageEntries();
}

// A carousel whose quote files are not there (the directory names files the stream does not
// carry): the start-up stalls on the loading page until the time-out ends it.
TEST_F(StockCarousel, WithoutTheQuoteFilesTheStartUpStallsUntilTheTimeOut) {
  ScheduleManager_reset(&app_->schedule);
  control_initSysParam1();
  ASSERT_EQ(model_getInitFiles_1(), 0);
  ASSERT_EQ(control_openFatFiles(), 0);
  app_->startStage = 0;  // the second stage waits until the directory is changed below
  pollUntil([this] { return app_->bFileInitSys && app_->bFileInitFat && app_->bFileInitConfig; });
  ASSERT_TRUE(app_->bFileInitSys && app_->bFileInitFat);
  for (int m = 0; m < 2; ++m)
    for (int k = 0; k < app_->fatCount[m][STOCK_KIND_JSHQ]; ++k)
      std::snprintf(app_->fat[m][STOCK_KIND_JSHQ][k].cFileName, sizeof app_->fat[m][STOCK_KIND_JSHQ][k].cFileName,
                    "/HQOUTPUT/HQ/absent%d%d.dat", m, k);
  app_->startStage = 1;
  model_fileReceived(app_, STOCK_KIND_FAT);
  ASSERT_EQ(app_->startStage, 2);
  pollUntil([this] { return app_->bFileInitCode && app_->bFileInitOCIndex; });
  EXPECT_EQ(app_->bFileInitJSHQ, 0);
  const int percent = app_->schedule.percent;
  EXPECT_LT(percent, 99);
  for (int tick = 0; tick < 40 && app_->runState == 1; ++tick) {
    sdk_testClock_advance(1001);
    control_startupTick(app_);
    ScheduleManager_caculate(&app_->schedule);
    EXPECT_EQ(app_->schedule.percent, percent);
  }
  sdk_testClock_reset();
  EXPECT_EQ(app_->runState, 0);
  EXPECT_EQ(app_->schedule.count, 31);
  EXPECT_EQ(app_->stInterParam.page, 11);
  EXPECT_STREQ(app_->pageBoxUrl, "ui://stock_init_error.htm");
}

// A request the carousel server lost (it no longer knows the handle, so every poll fails):
// the tick opens the file again once it has gone unanswered for more than ten minutes, then
// reads it when it arrives. The ten minutes cross the point where the clock's low 32 bits
// (the open time's) turn negative.
TEST_F(StockCarousel, AFileUnansweredForTenMinutesIsOpenedAgainAndThenRead) {
  sdk_testClock_hold(1);
  sdk_testClock_advance(INT32_MAX - 300000 - sdk_time_getMs());
  StockFile *file = &app_->files[2][STOCK_KIND_SYSTEM][0];
  ASSERT_EQ(stockFileOpen("/system.dat", file), 0);
  const int lost = file->handle;
  const int32_t opened = file->openTime;
  ASSERT_EQ(opened, INT32_MAX - 300000);
  dsmcc_server_close(lost);
  ASSERT_LE(dsmcc_server_poll(lost), 0);

  sdk_testClock_advance(600000);
  appStock3_procTimer(app_);
  EXPECT_EQ(file->handle, lost) << "exactly ten minutes: not yet";
  EXPECT_EQ(file->openTime, opened);
  ASSERT_EQ(app_->hPoll.nPollCount, 1);
  EXPECT_EQ(app_->hPoll.handles[0], lost);

  sdk_testClock_advance(1);
  appStock3_procTimer(app_);
  ASSERT_GT(file->handle, 0);
  EXPECT_STREQ(file->name, "/system.dat");
  EXPECT_EQ(file->openTime, static_cast<int32_t>(static_cast<uint32_t>(opened) + 600001u)) << "opened again (the server may give the same handle)";
  ASSERT_EQ(app_->hPoll.nPollCount, 1) << "the lost handle left the poll table, the new one joined it";
  EXPECT_EQ(app_->hPoll.handles[0], file->handle);
  EXPECT_STREQ(app_->hPoll.names[0], "/system.dat");

  // The ticks poll the new request until the file arrives and is read; it is not opened a
  // third time meanwhile. The carousel's own timers run on the clock: it runs on again.
  sdk_testClock_hold(0);
  const int again = file->handle;
  const int reopened = file->openTime;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (app_->systemDate == 0 && Clock::now() < deadline) {
    if (file->handle > 0) {
      EXPECT_EQ(file->handle, again);
      EXPECT_EQ(file->openTime, reopened);
    }
    appStock3_procTimer(app_);
    stock_unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stock_lock();
  }
  EXPECT_EQ(app_->systemDate, truth_["system"]["date"].get<int>());
  EXPECT_EQ(app_->hPoll.nPollCount, 0);
}

}  // namespace
