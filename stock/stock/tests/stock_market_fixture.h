// A test over the test market in local-file mode: the market's folder and its record written
// once per suite, and a model loaded with the system, directory, configuration, code, quote
// and index files as the start-up reads them.
#ifndef STOCK_MARKET_FIXTURE_H
#define STOCK_MARKET_FIXTURE_H

#include "stock_model.h"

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

struct Event {
  int event, p1, p2;
  bool operator==(const Event &o) const { return std::tie(event, p1, p2) == std::tie(o.event, o.p1, o.p2); }
};

struct Recorder {
  std::vector<Event> updates;
  static void update(void *c, int e, int p1, int p2) { static_cast<Recorder *>(c)->updates.push_back({e, p1, p2}); }
};

class MarketTest : public ::testing::Test {
 protected:
  static std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/stock-market-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    market_ = tmpl;
    const std::string command = std::string(STOCK_PYTHON) + " " + STOCK_MARKET_TOOL + " --folder '" +
                                (market_ / "market").string() + "' --truth '" + (market_ / "truth.json").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    truth_ = nlohmann::json::parse(readFile(market_ / "truth.json"));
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
    app_->hooks = StockControllerHooks{&recorder_, nullptr, nullptr, nullptr, &Recorder::update, nullptr};
    ASSERT_EQ(model_createSingleFiles(app_), 0);
  }
  void TearDown() override {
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
    recorder_.updates.clear();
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
  Recorder recorder_;
  std::vector<uint8_t> buffer_;
};

}  // namespace stocktest

#endif
