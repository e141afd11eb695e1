// A test over the test market in local-file mode: the market's folder and its record written
// once per suite, and a model loaded with the system, directory, configuration, code, quote
// and index files as the start-up reads them.
#ifndef STOCK_MARKET_FIXTURE_H
#define STOCK_MARKET_FIXTURE_H

#include "stock_control.h"
#include "stock_model.h"
#include "stock_pages.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "mc_file.h"
#include "sdk_ini.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace stocktest {

namespace fs = std::filesystem;

// What the pages' rows and the status line's row were told, as "<row> <call> ..." lines.
struct PageRows {
  static std::vector<std::string> &calls() {
    static std::vector<std::string> c;
    return c;
  }
  static std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(calls());
    return out;
  }
  template <int Page>
  static void fillRow() {
    StockPageEntry *e = stock_pageEntry(Page);
    e->init = [](int a) {
      calls().push_back("init " + std::to_string(Page) + " " + std::to_string(a));
      return 0;
    };
    e->release = [] {
      calls().push_back("release " + std::to_string(Page));
      return 0;
    };
    e->fileUpdate = [](int k, int a, int b) {
      calls().push_back("update " + std::to_string(Page) + " " + std::to_string(k) + " " + std::to_string(a) + " " +
                        std::to_string(b));
      return 0;
    };
  }
  // Every page's row and the status line's.
  static void fill() {
    stock_clearPageEntries();
    fillRow<1>(), fillRow<2>(), fillRow<3>(), fillRow<4>(), fillRow<5>(), fillRow<6>(), fillRow<7>(), fillRow<8>();
    stock_statusEntry()->fileUpdate = [](int k) {
      calls().push_back("status " + std::to_string(k));
      return 0;
    };
    stock_statusEntry()->setText = [](const char *text) {
      calls().push_back(std::string("text ") + (text ? text : "(none)"));
      return 0;
    };
    calls().clear();
  }
};

// Writes the test market into a new folder "/tmp/<prefix>-XXXXXX" ("market" and its record
// "truth.json" inside) and reads the record.
inline void writeMarket(const char *prefix, fs::path *folder, nlohmann::json *truth) {
  std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  *folder = tmpl;
  const std::string command = std::string(STOCK_PYTHON) + " " + STOCK_MARKET_TOOL + " --folder '" +
                              (*folder / "market").string() + "' --truth '" + (*folder / "truth.json").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(*folder / "truth.json", std::ios::binary);
  *truth = nlohmann::json::parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// A viewer application over the market folder, started as the plug-in starts it: the loading
// page, the start-up files read until it runs, the layout's rectangles placed.
inline void startOverMarket(const fs::path &market, AppStock3 **app) {
  *app = model_newApplication(market.c_str());
  ASSERT_NE(*app, nullptr);
  control_gotoInterface(STOCK_PAGE_LOADING, 0);
  control_initSysParam1();
  ASSERT_EQ(model_getInitFiles_1(), 0);
  ASSERT_EQ(control_openFatFiles(), 0);
  for (int guard = 0; guard < 200 && (*app)->hPoll.nPollCount > 0; ++guard)
    model_procReadEvent(*app, (*app)->hPoll.handles[0]);
  ASSERT_EQ((*app)->runState, 2);
  ASSERT_EQ(control_getAbsPosition(), 0);
}

class MarketTest : public ::testing::Test {
 protected:
  static std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void SetUpTestSuite() {
    writeMarket("stock-market-test", &market_, &truth_);
    // What the reference reader, written from the formats alone, reads back from the folder.
    const std::string read = std::string(STOCK_PYTHON) + " " + STOCK_REFERENCE_TOOL + " '" +
                             (market_ / "market").string() + "' > '" + (market_ / "read.json").string() + "'";
    ASSERT_EQ(std::system(read.c_str()), 0);
    reference_ = nlohmann::json::parse(readFile(market_ / "read.json"));
    std::ofstream(market_ / "config.ini") << "debug-stock-level = 0\n";
    sdk_ini_setPortingDirectory(market_.c_str());
    sdk_ini_initialize();
  }
  // The box's files (the file areas below "/ffs") in the suite's folder, with the viewer's
  // log lines on; undone by closeBoxFiles.
  static void openBoxFiles() {
    std::ofstream(market_ / "config.ini") << "debug-stock-level = 7\nffs-root-dir = /ffs\n";
    sdk_ini_exit();
    sdk_ini_initialize();
    ASSERT_EQ(McFileSys_setRoot(market_.c_str()), 1);
  }
  static void closeBoxFiles() { McFileSys_setRoot(nullptr); }
  static void TearDownTestSuite() {
    sdk_ini_exit();
    std::error_code ec;
    fs::remove_all(market_, ec);
  }
  void SetUp() override {
    sdktest::Capture::install();
    app_ = model_newApplication((market_ / "market").c_str());
    ASSERT_NE(app_, nullptr);
    PageRows::fill();
    ASSERT_EQ(model_createSingleFiles(app_), 0);
  }
  void TearDown() override {
    stock_clearPageEntries();
    model_deleteApplication(app_);
    app_ = nullptr;
  }
  int openAndRead(const char *path, StockFile *file) {
    if (stockFileOpen(path, file) != 0) return -100;
    return model_procReadEvent(app_, file->handle);
  }
  StockFile *single(int kind) { return &app_->files[2][kind][0]; }
  std::string fileBytes(const std::string &path) { return readFile(market_ / "market" / path.substr(1)); }
  const nlohmann::json &stock(int serial) { return truth_["stocks"][serial - 1]; }
  // The market's record of a stock and the reference reader's, to compare against both.
  std::vector<std::pair<const char *, const nlohmann::json *>> sources(int serial) {
    return {{"record", &truth_["stocks"][serial - 1]}, {"reference reader", &reference_["stocks"][serial - 1]}};
  }

  // The start-up's files: system, directory, configuration, code, quote and index files.
  void load() {
    ASSERT_EQ(openAndRead("/system.dat", single(STOCK_KIND_SYSTEM)), 0);
    app_->loadStage = 4;
    ASSERT_EQ(openAndRead("/fat.dat", single(STOCK_KIND_FAT)), 0);
    ASSERT_EQ(openAndRead("/config.xml", single(STOCK_KIND_CONFIG)), 0);
    ASSERT_EQ(model_createStores(app_), 0);
    for (int m = 0; m < 3; ++m)
      for (int kind : {STOCK_KIND_CODE, STOCK_KIND_JSHQ, STOCK_KIND_OCINDEX})
        for (int k = 0; k < app_->fatCount[m][kind]; ++k)
          ASSERT_EQ(openAndRead(app_->fat[m][kind][k].cFileName, &app_->files[m][kind][k]), 0);
    PageRows::take();
  }
  // Overwrites `width` bytes at `offset` of the stored quote record of `serial`.
  void setQuote(int serial, int offset, int width, int32_t value) {
    for (int row = 0; row < 2; ++row)
      for (int k = 0; k < STOCK_FILES_PER_MARKET; ++k) {
        const StockSerialRange r = app_->serialRange[row][k];
        if (r.first == 0 || serial < r.first || serial > r.last) continue;
        BlockBuffer *store = app_->quotes[row].stores[k];
        blockBuffer_seek(store, static_cast<long>(serial - r.first) * STOCK_QUOTE_RECORD + offset, BLOCK_SEEK_SET);
        ASSERT_EQ(blockBuffer_write(store, &value, width), 0);
        return;
      }
    FAIL() << "no quote record of " << serial;
  }
  // The K-line or time-share decoder over `bytes` as the file's read.
  int deal(const std::string &bytes, int kind) {
    buffer_.assign(STOCK_KF_BUFFER_SIZE, 0);
    std::memcpy(buffer_.data(), bytes.data(), std::min(bytes.size(), buffer_.size()));
    StockFile file{};
    file.pBuffer = buffer_.data();
    file.bufferSize = STOCK_KF_BUFFER_SIZE;
    file.dataLength = static_cast<int32_t>(std::min(bytes.size(), buffer_.size()));
    return kind == STOCK_KIND_KF ? model_dealKF(app_, &file) : model_dealFS(app_, &file);
  }

  static inline fs::path market_;
  static inline nlohmann::json truth_;
  static inline nlohmann::json reference_;
  AppStock3 *app_ = nullptr;
  std::vector<uint8_t> buffer_;
};

// A market test whose suite runs over the box's file areas with the viewer's log lines on.
class BoxFilesMarketTest : public MarketTest {
 protected:
  static void SetUpTestSuite() {
    MarketTest::SetUpTestSuite();
    openBoxFiles();
  }
  static void TearDownTestSuite() {
    closeBoxFiles();
    MarketTest::TearDownTestSuite();
  }
};

}  // namespace stocktest

#endif
