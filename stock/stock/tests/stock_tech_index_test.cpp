// The technical indicators against an independent float32 computation in numpy
// (tech_index_reference.py) over K-line sets of the test market's stocks, and the edges of
// the frame: no K-lines, too few for the longest parameter, the no-value zone, SMA with
// m >= n and closes of 0 inside an average's window.
#include "stock_tech_index.h"

#include "stock_market_fixture.h"

#include <memory>

namespace {

using stocktest::MarketTest;
namespace fs = std::filesystem;

class StockTechIndex : public MarketTest {
 protected:
  void SetUp() override {
    MarketTest::SetUp();
    load();
  }
  std::unique_ptr<KLineSet> setOf(int serial, int period) {
    app_->currentSerial = static_cast<uint16_t>(serial);
    app_->klinePeriod = period;
    const std::string path = "/" + stock(serial)["kline_file"].get<std::string>();
    EXPECT_EQ(openAndRead(path.c_str(), single(STOCK_KIND_KF)), 0);
    return std::make_unique<KLineSet>(app_->klines);
  }
  // The reference's records of ids 1..17 over the set's K-lines and the current parameters.
  nlohmann::json reference(const KLineSet &set) {
    const fs::path klines = market_ / "klines.dat", params = market_ / "params.json", out = market_ / "out.json";
    std::ofstream(klines, std::ios::binary)
        .write(reinterpret_cast<const char *>(set.KLines), static_cast<std::streamsize>(sizeof(KLine) * set.count));
    nlohmann::json table = nlohmann::json::array();
    for (const auto &row : app_->techParams.params) table.push_back({row[0], row[1], row[2]});
    std::ofstream(params) << table.dump();
    const std::string command = std::string(STOCK_PYTHON) + " " + STOCK_TECH_REFERENCE + " '" + klines.string() +
                                "' '" + params.string() + "' '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return nlohmann::json::parse(readFile(out));
  }
  static TechIndexBlock &blockOf(KLineSet &set, int id) {
    return id == TIT_MA ? set.ma : id == TIT_AMOUNT ? set.amount : set.selected;
  }
  // Every id calculated into zeroed blocks, each value and flag equal to the reference's.
  // The single-precision steps are the same in both, so the integers agree exactly.
  void expectAsReference(const KLineSet &built, const std::string &where) {
    SCOPED_TRACE(where);
    const nlohmann::json ref = reference(built);
    for (int id = 1; id <= TIT_AMOUNT; ++id) {
      auto set = std::make_unique<KLineSet>(built);
      TechIndexBlock &block = blockOf(*set, id);
      std::memset(block.out, 0, sizeof block.out);
      const int result = techIndex_Calculate(set.get(), id);
      const auto &records = ref[std::to_string(id)];
      ASSERT_GE(result, 0) << id;
      EXPECT_EQ(set->lastIndex, id);
      int mismatches = 0;
      for (int i = 0; i < built.count && mismatches < 5; ++i)
        for (int j = 0; j < 5; ++j) {
          const bool same = block.out[i].values[j] == records[i][j].get<int64_t>() &&
                            block.out[i].flags[j] == records[i][5 + j].get<int>();
          if (!same) ++mismatches;
          EXPECT_TRUE(same) << block.info.name << " record " << i << " line " << j << ": " << block.out[i].values[j]
                            << "/" << int(block.out[i].flags[j]) << " against " << records[i][j] << "/"
                            << records[i][5 + j];
        }
      for (int i = built.count; i < STOCK_TECH_RECORDS; ++i)
        for (int j = 0; j < 5; ++j) ASSERT_EQ(block.out[i].values[j], 0) << id << " past the K-lines";
    }
  }
};

TEST_F(StockTechIndex, EveryIndicatorAsTheReferenceOverTheMarketsStocks) {
  for (int period : {STOCK_PERIOD_DAY, STOCK_PERIOD_WEEK, STOCK_PERIOD_MONTH})
    for (int serial : {1, 2})
      expectAsReference(*setOf(serial, period), "serial " + std::to_string(serial) + " period " + std::to_string(period));
  // A stock with less than thirty days of history.
  auto young = setOf(3, STOCK_PERIOD_DAY);
  young->count = 25;
  expectAsReference(*young, "25 days");
  // Closes of 0 inside the averages' windows (a suspended day recorded without prices).
  auto gaps = setOf(8, STOCK_PERIOD_DAY);
  gaps->KLines[7].closePrice = 0;
  gaps->KLines[40].closePrice = 0;
  gaps->KLines[40].amount = 0;
  expectAsReference(*gaps, "closes of 0");
  // Parameters other than the defaults, KDJ's M1 = 1 among them.
  app_->techParams.params[TIT_KDJ][1] = 1;
  app_->techParams.params[TIT_MACD][0] = 5;
  app_->techParams.params[TIT_CR][1] = 7;
  app_->techParams.params[TIT_AMOUNT][0] = 200;  // read as a signed byte: -56, no line
  expectAsReference(*setOf(2, STOCK_PERIOD_DAY), "changed parameters");
}

TEST_F(StockTechIndex, TheFramesEdges) {
  auto set = setOf(2, STOCK_PERIOD_DAY);
  // MACD's defaults over 120 K-lines: Z = 27 records without a value.
  set->count = 120;
  std::memset(set->selected.out, 0, sizeof set->selected.out);
  ASSERT_EQ(techIndex_Calculate(set.get(), TIT_MACD), 0);
  for (int i = 0; i < 120; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(set->selected.out[i].values[j] == STOCK_TECH_NO_VALUE, i >= 93) << i;

  // No K-line: -1 and no record written.
  set->count = 0;
  std::memset(set->selected.out, 0x55, sizeof set->selected.out);
  for (int id = 1; id <= TIT_AMOUNT; ++id) EXPECT_EQ(techIndex_Calculate(set.get(), id), -1) << id;
  EXPECT_EQ(set->selected.out[0].values[0], 0x55555555);
  EXPECT_EQ(techIndex_Calculate(set.get(), 18), -1);
  EXPECT_EQ(techIndex_Calculate(set.get(), 0), -1);

  // Fewer than the longest parameter plus two: no values; the price averages are partial.
  // (The shortest of them, MTM's, is 6.)
  set->count = 7;
  for (int id = 1; id <= 15; ++id) {
    std::memset(set->selected.out, 0, sizeof set->selected.out);
    EXPECT_EQ(techIndex_Calculate(set.get(), id), 0) << id;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(set->selected.out[i].values[0], STOCK_TECH_NO_VALUE) << id << " " << i;
  }
  std::memset(set->ma.out, 0, sizeof set->ma.out);
  EXPECT_EQ(techIndex_Calculate(set.get(), TIT_MA), 1);
  EXPECT_EQ(set->ma.out[2].flags[0], 1);
  EXPECT_EQ(set->ma.out[3].flags[0], 0) << "the window runs past the oldest K-line";
  EXPECT_EQ(set->ma.out[6].values[0], set->KLines[6].closePrice / 5);
  EXPECT_EQ(set->ma.out[0].flags[1], 0);

  // A close of 0 ends the window and clears its flag.
  set->count = 60;
  set->KLines[3].closePrice = 0;
  std::memset(set->ma.out, 0, sizeof set->ma.out);
  techIndex_Calculate(set.get(), TIT_MA);
  EXPECT_EQ(set->ma.out[0].flags[0], 0);
  EXPECT_EQ(set->ma.out[0].values[0],
            (set->KLines[0].closePrice + set->KLines[1].closePrice + set->KLines[2].closePrice) / 5);
  EXPECT_EQ(set->ma.out[4].flags[0], 1);
}

TEST_F(StockTechIndex, PsychologyOfAllRisesAndNone) {
  auto set = std::make_unique<KLineSet>();
  set->count = 40;
  for (int rising : {1, 0}) {
    for (int i = 0; i < 40; ++i) {
      const int close = rising ? 2000 - 10 * i : 1000 + 10 * i;  // index 0 is the newest
      set->KLines[i] = KLine{20240101 + i, close + 5, close - 5, close, close, 100, 100};
    }
    std::memset(set->selected.out, 0, sizeof set->selected.out);
    ASSERT_EQ(techIndex_Calculate(set.get(), TIT_PSY), 0);
    EXPECT_EQ(set->selected.out[0].values[0], rising ? 100000 : 0);
    EXPECT_EQ(set->selected.out[0].flags[0], 1);
    EXPECT_EQ(set->selected.out[39].values[0], STOCK_TECH_NO_VALUE);
  }
}

TEST(StockTechIndexTable, DefaultsAndDescriptors) {
  TechIndexParams params{};
  ASSERT_EQ(techIndex_InitParams(&params), 0);
  EXPECT_EQ(params.params[0][0], -1);
  EXPECT_EQ(params.selected, TIT_MACD);
  EXPECT_EQ(techIndex_InitParams(nullptr), -1);
  TechIndexInfo info{};
  std::strcpy(info.name, "kept");
  EXPECT_EQ(techIndex_Init(&info, 0), -1);
  EXPECT_EQ(techIndex_Init(&info, 18), -1);
  EXPECT_STREQ(info.name, "kept");
  ASSERT_EQ(techIndex_Init(&info, TIT_DMI), 0);
  EXPECT_STREQ(info.name, "DMI");
  EXPECT_EQ(info.lineCount, 4);
  EXPECT_STREQ(info.lineNames[3], "ADXR");
  ASSERT_EQ(techIndex_Init(&info, TIT_AMOUNT), 0);
  EXPECT_EQ(info.lineCount, 2);
  EXPECT_STREQ(info.lineNames[2], "AMOUNT");
}

}  // namespace
