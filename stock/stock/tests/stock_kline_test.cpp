// The K-line and time-share readers over the test market's files in local-file mode: every
// period's candles, the running candle and minute from the quotes, the company texts, the
// trading-time arithmetic, and files whose counts and offsets lie. The values are compared
// with the market's record of what it wrote and with what the reference reader reads back.
#include "stock_model.h"
#include "stock_tech_index.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "sdk_ini.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stock_market_fixture.h"

namespace {

using stocktest::MarketTest;

std::string fromHex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

KLine barOf(const nlohmann::json &b) {
  return KLine{b["date"], b["high"], b["low"], b["close"], b["open"], b["volume"], b["amount"]};
}

void expectBar(const KLine &got, const KLine &want, const std::string &where) {
  EXPECT_EQ(got.date, want.date) << where;
  EXPECT_EQ(got.high, want.high) << where;
  EXPECT_EQ(got.low, want.low) << where;
  EXPECT_EQ(got.closePrice, want.closePrice) << where;
  EXPECT_EQ(got.openPrice, want.openPrice) << where;
  EXPECT_EQ(got.curAmount, want.curAmount) << where;
  EXPECT_EQ(got.amount, want.amount) << where;
}

// The completed days of the trading date's week (or month) from the market's daily bars.
KLine completed(const nlohmann::json &daily, bool (*inPeriod)(int)) {
  KLine a{};
  for (const auto &b : daily) {
    if (!inPeriod(b["date"])) break;
    if (a.date == 0) a.date = b["date"], a.closePrice = b["close"];
    a.openPrice = b["open"];
    a.curAmount += b["volume"].get<int>();
    a.amount += b["amount"].get<int>();
    a.high = std::max(a.high, b["high"].get<int>());
    a.low = a.low < 1 ? b["low"].get<int>() : std::min(a.low, b["low"].get<int>());
  }
  return a;
}

TEST(StockTradingTime, MinutesOfTheDayAndBack) {
  struct Case {
    unsigned hhmm;
    int slot;
  } cases[] = {{900, 1}, {929, 1}, {930, 1}, {931, 2}, {1130, 121}, {1215, 121}, {1300, 121},
               {1301, 122}, {1459, 240}, {1500, 241}, {1530, 241}};
  for (const Case &c : cases) EXPECT_EQ(stock_timeToMinute(c.hhmm), c.slot) << c.hhmm;
  // Every slot's time maps back to it, and the times run 9:30..11:30, 13:01..15:00.
  for (int k = 1; k <= 241; ++k) {
    const int t = stock_minuteToTime(k);
    EXPECT_EQ(stock_timeToMinute(static_cast<unsigned>(t)), k) << k;
    EXPECT_TRUE((t >= 930 && t <= 1130) || (t >= 1301 && t <= 1500)) << k << " " << t;
    EXPECT_LT(t % 100, 60) << k;
  }
  EXPECT_EQ(stock_minuteToTime(0), 930);
  EXPECT_EQ(stock_minuteToTime(121), 1130);
  EXPECT_EQ(stock_minuteToTime(122), 1301);
}

TEST(StockTradingTime, WeekStartsOnTheSundayOnOrBefore) {
  struct Case {
    int y, m, d, start;
  } cases[] = {{2024, 2, 29, 20240225}, {2024, 3, 1, 20240225}, {2023, 3, 1, 20230226}, {2024, 1, 1, 20231231},
               {2023, 1, 1, 20230101},  {2000, 3, 1, 20000227}, {1900, 3, 1, 19000225}, {2021, 1, 2, 20201227},
               {2024, 12, 31, 20241229}, {2024, 3, 3, 20240303}, {2100, 3, 2, 21000228}, {2024, 2, 1, 20240128}};
  for (const Case &c : cases) EXPECT_EQ(stock_weekStartDate(c.y, c.m, c.d), c.start) << c.y << "-" << c.m << "-" << c.d;
}

class StockKLine : public MarketTest {
 protected:
  // The K-line file of `serial` read for `period` with that stock current.
  const KLineSet &readKF(int serial, int period) {
    app_->currentSerial = static_cast<uint16_t>(serial);
    app_->klinePeriod = period;
    const std::string path = "/" + stock(serial)["kline_file"].get<std::string>();
    EXPECT_EQ(openAndRead(path.c_str(), single(STOCK_KIND_KF)), 0);
    return app_->klines;
  }
  void SetUp() override {
    MarketTest::SetUp();
    load();
  }
};

TEST_F(StockKLine, EveryPeriodAsTheMarketWroteItWithTheRunningCandle) {
  static const int32_t date = truth_["system"]["date"];
  for (int serial : {2, 3, 6})
    for (const auto &[source, stockJson] : sources(serial)) {
      SCOPED_TRACE(source);
      const auto &s = *stockJson;
      ASSERT_EQ(s["serial"].get<int>(), serial);
      const auto &q = s["quote"]["values"];
      const KLine week = completed(s["daily"], [](int d) { return d >= 20240225; });
      const KLine month = completed(s["daily"], [](int d) { return d / 100 == date / 100; });
      for (int period : {STOCK_PERIOD_DAY, STOCK_PERIOD_WEEK, STOCK_PERIOD_MONTH}) {
        SCOPED_TRACE("serial " + std::to_string(serial) + " period " + std::to_string(period));
        stocktest::PageRows::take();
        const KLineSet &set = readKF(serial, period);
        EXPECT_EQ(stocktest::PageRows::take(), (std::vector<std::string>{"update 3 11 0 0"}));
        const char *list = period == 0 ? "daily" : period == 1 ? "weekly" : "monthly";
        const int slots = period == 0 ? 239 : period == 1 ? 149 : 99;
        const int bars = std::min<int>(slots, static_cast<int>(s[list].size()));
        ASSERT_EQ(set.count, bars + 1);
        EXPECT_EQ(set.serial, serial);
        for (int i = 0; i < bars; ++i) expectBar(set.KLines[i + 1], barOf(s[list][i]), list + std::to_string(i));
        expectBar(set.week, week, "week");
        expectBar(set.month, month, "month");
        if (period == STOCK_PERIOD_DAY) {
          expectBar(set.KLines[0], KLine{date, q[15], q[16], q[12], q[14], q[17], q[23]}, "today");
        } else {
          const KLine &a = period == 1 ? week : month;
          // The sums in tenths, rounded as "%0.0f" rounds: halves to even, as nearbyint does.
          const KLine want{date,
                           std::max(a.high, q[15].get<int>()),
                           a.low != 0 && a.low < q[16].get<int>() ? a.low : q[16].get<int>(),
                           q[12],
                           a.openPrice,
                           static_cast<int32_t>(std::nearbyint((static_cast<double>(a.curAmount) + q[17].get<int>()) / 10.0)),
                           static_cast<int32_t>(std::nearbyint((static_cast<double>(a.amount) + q[23].get<int>()) / 10.0))};
          expectBar(set.KLines[0], want, "this period");
        }
        // The three calculations that follow every file.
        EXPECT_EQ(set.lastIndex, TIT_AMOUNT);
        EXPECT_STREQ(set.ma.info.name, "MA");
        EXPECT_STREQ(set.selected.info.name, "MACD");
        EXPECT_EQ(set.ma.out[0].values[0], (set.KLines[0].closePrice + set.KLines[1].closePrice +
                                            set.KLines[2].closePrice + set.KLines[3].closePrice +
                                            set.KLines[4].closePrice) / 5);
      }
      // The company texts: at most ten titles, each pointing into the file's bytes.
      const F10Data &f10 = app_->stF10Data;
      const std::string bytes = fileBytes("/" + stock(serial)["kline_file"].get<std::string>());
      const auto &titles = s["f10"];
      EXPECT_EQ(f10.valid, titles.empty() ? 0 : 1);
      ASSERT_EQ(f10.sTitleNum, std::min<int>(10, static_cast<int>(titles.size())));
      for (int i = 0; i < f10.sTitleNum; ++i) {
        EXPECT_EQ(std::string(f10.titles[i].title), fromHex(titles[i]["title_hex"]));
        EXPECT_EQ(f10.titles[i].offset, titles[i]["offset"].get<int>());
        EXPECT_EQ(f10.titles[i].length, titles[i]["length"].get<int>());
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(f10.buffer) + f10.titles[i].offset, f10.titles[i].length),
                  bytes.substr(titles[i]["offset"], titles[i]["length"]));
      }
    }
}

TEST_F(StockKLine, TheMinutesOfTheDayWithTheQuoteMinute) {
  for (int serial : {2, 8})
    for (const auto &[source, stockJson] : sources(serial)) {
      SCOPED_TRACE(std::to_string(serial) + " " + source);
      const auto &s = *stockJson;
      app_->currentSerial = static_cast<uint16_t>(serial);
      app_->stInterParam.page = STOCK_PAGE_FS;
      stocktest::PageRows::take();
      ASSERT_EQ(openAndRead(("/HQOUTPUT/FS/" + stock(serial)["fs_file"].get<std::string>()).c_str(), single(STOCK_KIND_FS)), 0);
      EXPECT_EQ(stocktest::PageRows::take(), (std::vector<std::string>{"update 4 12 0 0"}));
      EXPECT_EQ(app_->fsLoaded & 1u, 1u);
      EXPECT_EQ(app_->fsLive, 1) << "the day's last minute has no price at 14:30";
      const FsData &fs = app_->pFSData;
      EXPECT_EQ(fs.serial, serial);
      for (int k = 0; k < 241; ++k) {
        const auto &m = s["minutes"][k];
        EXPECT_EQ(fs.fsItem[k].minute, k + 1) << k;  // an empty minute is numbered as well
        EXPECT_EQ(fs.fsItem[k].dqjg, m["price"].get<int>()) << k;
        EXPECT_EQ(fs.fsItem[k].jj, m["average"].get<int>()) << k;
        EXPECT_EQ(fs.fsItem[k].volume, m["volume"].get<int>()) << k;
      }
    }
}

TEST_F(StockKLine, LiveUpdatesFromTheQuote) {
  const int serial = 2;
  readKF(serial, STOCK_PERIOD_DAY);
  app_->currentSerial = serial;
  ASSERT_EQ(openAndRead(("/HQOUTPUT/FS/" + stock(serial)["fs_file"].get<std::string>()).c_str(),
                        single(STOCK_KIND_FS)),
            0);
  // A quote at 12:15 (the lunch break) is the morning's last minute.
  setQuote(serial, 9, 2, 1215);
  setQuote(serial, 59, 4, 7777);
  ASSERT_EQ(model_getFSFromJSHQ(), 0);
  EXPECT_EQ(app_->pFSData.fsItem[120].minute, 121);
  EXPECT_EQ(app_->pFSData.fsItem[120].dqjg, 7777);
  EXPECT_GE(app_->pFSData.fsItem[120].volume, 0);
  // A total below the earlier minutes' sum gives no negative minute volume.
  setQuote(serial, 9, 2, 1431);
  setQuote(serial, 79, 4, 1);
  ASSERT_EQ(model_getFSFromJSHQ(), 0);
  EXPECT_EQ(app_->pFSData.fsItem[211].minute, 212);
  EXPECT_EQ(app_->pFSData.fsItem[211].volume, 0);
  // Negative minute volumes in the file cannot carry the difference past the int32 range.
  app_->pFSData.fsItem[0].volume = -2000000000;
  setQuote(serial, 79, 4, 2000000000);
  ASSERT_EQ(model_getFSFromJSHQ(), 0);
  EXPECT_EQ(app_->pFSData.fsItem[211].volume, INT32_MAX);

  // A day without trading yet: the day candle has no date, a week candle keeps the completed days.
  setQuote(serial, 67, 4, 0);
  ASSERT_EQ(model_getKFFromJSHQ(), 0);
  EXPECT_EQ(app_->klines.KLines[0].date, 0);
  const KLineSet &week = readKF(serial, STOCK_PERIOD_WEEK);
  expectBar(week.KLines[0], week.week, "week without today");

  // A quote file that covers the current stock updates both.
  setQuote(serial, 67, 4, 7000);
  app_->runState = 2;
  ASSERT_EQ(model_dealJSHQ(app_, 1, 3), 0);
  EXPECT_EQ(app_->klines.KLines[0].date, truth_["system"]["date"].get<int>());
  EXPECT_EQ(app_->klines.KLines[0].closePrice, 7777);
}

TEST_F(StockKLine, FilesWhoseCountsAndOffsetsLie) {
  app_->currentSerial = 2;
  const std::string good = fileBytes("/" + stock(2)["kline_file"].get<std::string>());
  auto put = [](std::string &b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };
  {  // A daily list whose sixth record has no date stops there.
    std::string b = good;
    put(b, 5 * 28, 0);
    EXPECT_EQ(deal(b, STOCK_KIND_KF), 0);
    EXPECT_EQ(app_->klines.count, 5 + 1);
  }
  {  // A title count beyond the titles in the bytes, and texts past the end.
    std::string b = good.substr(0, 13728 + 3 * 72);
    put(b, 13724, 1000000);
    put(b, 13728 + 64, 13000);
    put(b, 13728 + 68, 5000);          // 13000 + 5000 > the bytes read
    put(b, 13728 + 72 + 64, -4);       // a negative offset
    put(b, 13720, 1 << 30);            // texts longer than the file
    EXPECT_EQ(deal(b, STOCK_KIND_KF), 0);
    const F10Data &f10 = app_->stF10Data;
    EXPECT_EQ(f10.sTitleNum, 3);
    EXPECT_EQ(f10.titles[0].length, 0);
    EXPECT_EQ(f10.titles[1].length, 0);
    EXPECT_EQ(f10.buffer_len, static_cast<int>(b.size()));
  }
  {  // Shorter than the header: read as far as it goes, the rest zero (the 36th record keeps
     // its date and prices).
    EXPECT_EQ(deal(good.substr(0, 1000), STOCK_KIND_KF), 0);
    EXPECT_EQ(app_->klines.count, 36 + 1);
    EXPECT_EQ(app_->klines.KLines[36].curAmount, 0);
    EXPECT_EQ(app_->stF10Data.valid, 0);
  }
  const std::string fs = fileBytes("/HQOUTPUT/FS/fs0.dat");
  {  // A time-share file without the current stock, or with it cut short.
    app_->currentSerial = 7;
    EXPECT_EQ(deal(fs, STOCK_KIND_FS), -1);
    for (const FsItem &item : app_->pFSData.fsItem) EXPECT_EQ(item.dqjg, 0);
    app_->currentSerial = 5;
    EXPECT_EQ(deal(fs.substr(0, fs.size() - 1), STOCK_KIND_FS), -1);
  }
  {  // A minute index beyond the day is no index.
    app_->currentSerial = 1;
    std::string b = fs;
    b[9] = static_cast<char>(250);
    b[9 + 13] = static_cast<char>(242);
    EXPECT_EQ(deal(b, STOCK_KIND_FS), 0);
    EXPECT_EQ(app_->pFSData.fsItem[0].minute, 0);
    EXPECT_EQ(app_->pFSData.fsItem[1].minute, 2);
  }
}

}  // namespace
