// Stocks by serial over the test market: code, quote and index records, the type lists, the
// sort values (against values python3 computes from the market's record), the sort, the
// search by code and the prefetch's neighbours.
#include "stock_control.h"
#include "stock_market_fixture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

namespace stocktest {
namespace {

// Each test starts on a freshly loaded test market and checks the stock library's lookups against
// truth_, the market's own record in JSON, or against small hand-made lists. The fixture's helpers
// work on app_->sortResult: fill() plants a list for the sort or the prefetch, and listed() reads
// back the serials in their present order. Serials count from 1 through both markets, 1 to 6 in
// market 0 and 7 to 10 in market 1, so 0 and 11 serve as the serials without a record. Tests
// change app_ directly, so the order of steps inside a test matters.
class StockCodesTest : public MarketTest {
 protected:
  // The market is loaded before control_initTypeCode() because the type lists are built from its
  // code records. A fatal failure here makes GoogleTest skip the test body.
  void SetUp() override {
    MarketTest::SetUp();
    load();
    ASSERT_EQ(control_initTypeCode(), 0);
  }
  // Reads only the first count pairs; what an earlier, longer list left behind them is not
  // compared.
  std::vector<uint16_t> listed() const {
    std::vector<uint16_t> out;
    for (int i = 0; i < app_->sortResult.count; ++i) out.push_back(static_cast<uint16_t>(app_->sortResult.pairs[i].qh));
    return out;
  }
  // A list of the given serials with the given values, as the sort sees it.
  void fill(const std::vector<std::pair<uint16_t, int32_t>> &pairs) {
    // Only the pairs and their count are replaced. The market, type and column in stInterParam
    // stay as the last test step set them.
    app_->sortResult.count = 0;
    for (const auto &[qh, value] : pairs) app_->sortResult.pairs[app_->sortResult.count++] = SortPair{qh, value};
  }
};

TEST_F(StockCodesTest, CodeQuoteAndIndexRecordsBySerial) {
  EXPECT_EQ(app_->nMarkStockNum[0], 6);
  EXPECT_EQ(app_->nMarkStockNum[1], 4);
  EXPECT_EQ(app_->nMarkStockNum[2], 10);
  for (const auto &s : truth_["stocks"]) {
    const uint16_t qh = s["serial"];
    StockCode code{};
    ASSERT_EQ(stock3_getCode(app_, qh, &code), 0) << qh;
    EXPECT_EQ(code.serial, qh);
    EXPECT_EQ(std::string(code.code), s["code"].get<std::string>());
    EXPECT_EQ(std::string(code.abbreviation), s["abbreviation"].get<std::string>());
    EXPECT_EQ(code.type, s["type"].get<int>());
    EXPECT_EQ(code.averageVolume, s["average_volume"].get<int32_t>());
    // The name is compared as hex because its bytes need not be valid UTF-8 for the JSON. Eight
    // bytes give 16 digits and the terminator. The cast to uint8_t matters: a negative char would
    // be widened and print as ffffffcc, cut by the size 3 to "ff" instead of "cc".
    char hex[32] = {};
    for (int i = 0; code.name[i] && i < 8; ++i)
      std::snprintf(hex + 2 * i, 3, "%02x", static_cast<uint8_t>(code.name[i]));
    EXPECT_EQ(std::string(hex), s["name_hex"].get<std::string>());
    int market = -1;
    ASSERT_EQ(control_getMarket(app_, qh, &market), 0);
    EXPECT_EQ(market, s["market"].get<int>()) << qh;

    StockQuote quote{};
    ASSERT_EQ(stock3_getQuoteRecord(app_, qh, &quote), 0);
    EXPECT_EQ(quote.serial, qh);
    EXPECT_EQ(quote.time, s["quote"]["time"].get<int>());
    for (int i = 0; i < STOCK_QUOTE_VALUES; ++i) EXPECT_EQ(quote.values[i], s["quote"]["values"][i].get<int32_t>());
    StockCode both{};
    StockQuote again{};
    // The combined call takes a null app and must still deliver the same two records, byte for
    // byte, as the separate calls above.
    ASSERT_EQ(stock3_getQuote(nullptr, qh, &again, &both), 0);
    EXPECT_EQ(std::memcmp(&again, &quote, sizeof quote), 0);
    EXPECT_EQ(std::memcmp(&both, &code, sizeof code), 0);

    OCIndexRecord index{};
    ASSERT_EQ(control_getOCIndexStruct(app_, qh, &index), 0);
    // The index records are an array in serial order, so serial 1 is at element 0.
    const auto &oc = truth_["ocindex"][qh - 1];
    EXPECT_EQ(index.fsmoduleId, oc["fs_module"].get<int>());
    EXPECT_EQ(index.kxmoduleId, oc["kx_module"].get<int>());
    EXPECT_EQ(std::string(index.fsFileName), oc["fs_file"].get<std::string>());
  }
  // The boundary between the markets: the last of market 0, the first of market 1.
  int market = -1;
  control_getMarket(app_, 6, &market);
  EXPECT_EQ(market, 0);
  control_getMarket(app_, 7, &market);
  EXPECT_EQ(market, 1);
  EXPECT_EQ(control_getMarket(app_, 7, nullptr), -1);

  // No record: qh 0, beyond both markets; the outputs are zeroed.
  StockCode zero{}, code{};
  // The 0x5A fill makes the zero check meaningful: an output the call left untouched would still
  // hold 0x5A and fail the comparison.
  std::memset(&code, 0x5A, sizeof code);
  EXPECT_EQ(stock3_getCode(app_, 0, &code), -1);
  EXPECT_EQ(std::memcmp(&code, &zero, sizeof code), 0);
  std::memset(&code, 0x5A, sizeof code);
  EXPECT_EQ(stock3_getCode(app_, 11, &code), -1);
  EXPECT_EQ(std::memcmp(&code, &zero, sizeof code), 0);
  EXPECT_EQ(stock3_getCode(app_, 1, nullptr), -1);
  StockQuote quote{}, zeroQuote{};
  std::memset(&quote, 0x5A, sizeof quote);
  EXPECT_EQ(stock3_getQuoteRecord(app_, 11, &quote), 0);  // no quote: zeroed, 0
  EXPECT_EQ(std::memcmp(&quote, &zeroQuote, sizeof quote), 0);
  EXPECT_EQ(stock3_getQuoteRecord(app_, 1, nullptr), -1);
  OCIndexRecord index{}, zeroIndex{};
  std::memset(&index, 0x5A, sizeof index);
  EXPECT_EQ(control_getOCIndexStruct(app_, 11, &index), -1);
  EXPECT_EQ(std::memcmp(&index, &zeroIndex, sizeof index), 0);
  EXPECT_EQ(control_getOCIndexStruct(app_, 0, &index), -1);
}

TEST_F(StockCodesTest, TypeListsKeepCodeFileOrder) {
  // Keyed by market and type; the serials are appended in the order of the record, which is the
  // order the lists must keep.
  std::map<std::pair<int, int>, std::vector<uint16_t>> expected;
  for (const auto &s : truth_["stocks"]) expected[{s["market"].get<int>(), s["type"].get<int>()}].push_back(s["serial"]);
  for (int m = 0; m < 2; ++m)
    for (int t = 0; t < STOCK_TYPES; ++t) {
      const StockTypeList &list = app_->stCodeData[m][t];
      const std::vector<uint16_t> got(list.qh, list.qh + list.filled);
      // operator[] creates an empty vector for a pair no stock has, so such a list must have
      // filled at 0. The extra parentheses keep the comma in the braces from splitting the macro's
      // arguments.
      EXPECT_EQ(got, (expected[{m, t}])) << m << " " << t;
    }
}

TEST_F(StockCodesTest, SortValuesEqualTheReference) {
  const fs::path out = market_ / "sort_values.json";
  // The script gets the market's record as its argument and its standard output becomes the
  // reference file. The single quotes keep paths with spaces whole.
  const std::string command = std::string(STOCK_PYTHON) + " " + STOCK_SORT_REFERENCE + " '" +
                              (market_ / "truth.json").string() + "' > '" + out.string() + "'";
  // Fatal, since without a successful run there is no usable reference to parse.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto reference = nlohmann::json::parse(readFile(out));
  // JSON object keys are strings, hence the stoi calls below. The "field" part is read with the
  // same serial and column keys as "sort".
  for (const auto &[serial, columns] : reference["sort"].items())
    for (const auto &[column, value] : columns.items()) {
      const uint16_t qh = static_cast<uint16_t>(std::stoi(serial));
      const int id = std::stoi(column);
      EXPECT_EQ(model_getSortValue(app_, qh, id), value.get<int32_t>()) << "sort " << qh << " " << id;
      EXPECT_EQ(stock3_getQuoteField(app_, qh, id), reference["field"][serial][column].get<int32_t>())
          << "field " << qh << " " << id;
    }
}

TEST_F(StockCodesTest, ValueRulesAtTheirEdges) {
  // Quote fields of stock 2 changed one at a time; byte offset 11 + 4 * field.
  auto field = [](int i) { return 11 + 4 * i; };
  struct Case {
    const char *what;
    std::vector<std::pair<int, int32_t>> fields;
    int column;
    int32_t sortValue, drawnValue;
  };
  // The sort value and the drawn value of a column differ in scale and in their edge cases. For
  // 3052, 500000 * 10 / 2000 gives 2500 in the sort, while the drawn value is a thousand times
  // that. With a volume of 999 the sort still gets 5005, the fraction cut off, but the drawn value
  // is 0.
  const Case cases[] = {
      {"not open: no latest in the sort, the field drawn", {{14, 0}, {12, 6000}}, 3007, 0, 6000},
      {"no previous close", {{13, 0}}, 3009, 0, 0},
      {"average from amount / volume", {{36, 0}, {23, 500000}, {17, 2000}}, 3052, 2500, 2500000},
      {"volume of 1 to 999 draws no average", {{36, 0}, {23, 500000}, {17, 999}}, 3052, 5005, 0},
      {"no volume", {{36, 0}, {17, 0}}, 3052, 0, 0},
      {"no orders either side", {{1, 0}, {3, 0}, {5, 0}, {33, 0}, {35, 0}, {7, 0}, {9, 0}, {11, 0}, {29, 0}, {31, 0}},
       3013, 0, 0},
      {"only bids", {{1, 0}, {3, 0}, {5, 0}, {33, 0}, {35, 0}}, 3013, 100000, 100},
      {"volume ratio without volume", {{17, 0}}, 3012, 0, 10200},
  };
  for (const Case &c : cases) {
    // The quote file is read anew for each case, so changes do not add up. Otherwise the zeroed
    // field 13 of the second case would still be in force in the ones after it.
    ASSERT_EQ(openAndRead("/HQOUTPUT/HQ/shjshq0.dat", &app_->files[0][STOCK_KIND_JSHQ][0]), 0);
    for (const auto &[i, v] : c.fields) setQuote(2, field(i), 4, v);
    EXPECT_EQ(model_getSortValue(app_, 2, c.column), c.sortValue) << c.what;
    EXPECT_EQ(stock3_getQuoteField(app_, 2, c.column), c.drawnValue) << c.what;
  }
  // A stock without a quote has value 0 in every column, qh included.
  EXPECT_EQ(model_getSortValue(app_, 11, 3000), 0);
}

TEST_F(StockCodesTest, ExchangeSort) {
  // Market 1, type 0: serials 8, 9 and 10.
  app_->stInterParam.market = 1;
  app_->stInterParam.type = 0;
  // model_sort() fills the list from the market and type in stInterParam, so both are set first.
  // Column 3000 sorts by the serial itself; mode 1 is descending and mode 0 ascending.
  model_sort(app_, 3000, 1);
  EXPECT_EQ(listed(), (std::vector<uint16_t>{10, 9, 8}));
  EXPECT_EQ(app_->sortResult.maxQh, 10);
  EXPECT_EQ(app_->sortResult.minQh, 8);
  model_sort(app_, 3000, 0);
  EXPECT_EQ(listed(), (std::vector<uint16_t>{8, 9, 10}));
  // A column outside the set: serials descending, the column and mode remembered.
  model_sort(app_, 3010, 0);
  EXPECT_EQ(listed(), (std::vector<uint16_t>{10, 9, 8}));
  EXPECT_EQ(app_->stInterParam.sortColumn, 3010);
  EXPECT_EQ(app_->stInterParam.sortMode, 0);
  // Mode 2 keeps the fill order.
  model_sort(app_, 3007, 2);
  EXPECT_EQ(listed(), (std::vector<uint16_t>{8, 9, 10}));

  // Equal values are never swapped: a list of equal values stays as it is in both modes.
  for (int mode : {0, 1}) {
    fill({{5, 7}, {2, 7}, {9, 7}, {1, 7}});
    model_sortResult(app_, mode);
    EXPECT_EQ(listed(), (std::vector<uint16_t>{5, 2, 9, 1})) << mode;
  }
  // The exchange sort is not stable: equal values may leave their order.
  fill({{1, 3}, {2, 3}, {3, 1}});
  // The first pair is not exchanged with the second, as both values are 3, but it is exchanged
  // with the third, whose value is 1. That carries serial 1 behind serial 2.
  model_sortResult(app_, 0);
  EXPECT_EQ(listed(), (std::vector<uint16_t>{3, 2, 1}));
  fill({{1, 3}, {2, 5}, {3, 4}});
  model_sortResult(app_, 1);
  EXPECT_EQ(listed(), (std::vector<uint16_t>{2, 3, 1}));
}

TEST_F(StockCodesTest, SearchByCodeWithTheIndexCache) {
  uint16_t qh = 0;
  int type = -1;
  struct Case {
    const char *code;
    int market;
    int result;
    uint16_t qh;
  };
  // Market 2 searches both markets, 0 and 1 only their own, so 600036 is not found in market 1.
  // The abbreviation finds a stock as well as the code does. "6000361" shows that a match on the
  // first six characters is not enough.
  const Case cases[] = {
      {"600036", 0, 0, 3}, {"ZSYH", 0, 0, 3}, {"600036", 1, -1, 0}, {"000063", 2, 0, 10}, {"WKA", 2, 0, 9},
      {"000002", 1, 0, 9}, {"999999", 2, -1, 0}, {"6000361", 2, -1, 0}, {"", 2, -1, 0},
  };
  for (const Case &c : cases) {
    // Cleared so that a serial found by the case before cannot pass for this one's result.
    qh = 0;
    EXPECT_EQ(control_findCode(app_, &qh, &type, c.code, c.market), c.result) << c.code;
    if (c.result == 0) {
      EXPECT_EQ(qh, c.qh) << c.code;
    }
  }
  EXPECT_EQ(control_findCode(app_, nullptr, &type, "600036", 2), -1);
  EXPECT_EQ(control_findCode(app_, &qh, nullptr, "600036", 2), -1);
  EXPECT_EQ(control_findCode(app_, &qh, &type, nullptr, 2), -1);

  // A search of one market does not fill the cache; one of both does.
  app_->codeScans = 0;
  // This search has to come first: once a search of both markets has filled the cache, the check
  // for an empty entry would no longer hold.
  EXPECT_EQ(control_findCode(app_, &qh, &type, "1A0001", 0), 0);
  EXPECT_EQ(app_->indexCache[0].serial, 0);
  EXPECT_EQ(control_findCode(app_, &qh, &type, "1A0001", 2), 0);
  EXPECT_EQ(control_findCode(app_, &qh, &type, "399001", 2), 0);
  EXPECT_EQ(app_->indexCache[0].serial, 1);
  EXPECT_EQ(app_->indexCache[1].serial, 7);
  EXPECT_EQ(app_->indexCache[1].name[0], '\0');
  // Taken after both indexes are cached. The four searches below must leave the counter as it is,
  // which shows that they are answered without scanning the code records.
  const int scans = app_->codeScans;
  const std::pair<const char *, uint16_t> cached[] = {{"1A0001", 1}, {"SZZS", 1}, {"399001", 7}, {"SZCZ", 7}};
  for (const auto &[code, serial] : cached) {
    qh = 0;
    type = -1;
    // Market 1 is asked for, yet 1A0001 of market 0 is found: a cached index is returned whichever
    // market is given.
    EXPECT_EQ(control_findCode(app_, &qh, &type, code, 1), 0) << code;
    EXPECT_EQ(qh, serial) << code;
    EXPECT_EQ(type, 4);
  }
  EXPECT_EQ(app_->codeScans, scans);
}

TEST(StockUniqueIds, DistinctNonZeroIdsFirst) {
  struct Case {
    std::vector<uint16_t> ids;
    int count;
    std::vector<uint16_t> first;
  };
  // The ids come back ascending with zeros and repeats gone. The last case pins the comparison as
  // unsigned: taken as a signed 16-bit number, 0xFFFE would be -2 and sort before 2.
  const Case cases[] = {
      {{5, 0, 5, 7}, 2, {5, 7}},
      {{9, 3, 9, 3, 1}, 3, {1, 3, 9}},
      {{0, 0}, 0, {}},
      {{5, 0}, 1, {5}},  // a 0 in the last place is no module either
      {{0}, 0, {}},
      {{0xFFFE, 2}, 2, {2, 0xFFFE}},
  };
  for (const Case &c : cases) {
    // A copy, because the function rearranges the array in place. Only its first n elements are
    // compared; the rest has no promised content.
    std::vector<uint16_t> ids = c.ids;
    const int n = control_uniqueIds(ids.data(), static_cast<int>(ids.size()));
    EXPECT_EQ(n, c.count);
    EXPECT_EQ(std::vector<uint16_t>(ids.begin(), ids.begin() + n), c.first);
  }
  EXPECT_EQ(control_uniqueIds(nullptr, 3), 0);
}

TEST_F(StockCodesTest, PrefetchTakesTheNeighboursInTheSortedList) {
  // Builds the expected ids, two modules for each serial, in the form control_uniqueIds() returns:
  // ascending and without repeats. Zeros are not dropped here, so the serials used must have
  // nonzero module ids.
  auto ocIds = [&](std::vector<uint16_t> serials) {
    std::vector<uint16_t> ids;
    for (uint16_t qh : serials) {
      ids.push_back(truth_["ocindex"][qh - 1]["fs_module"].get<uint16_t>());
      ids.push_back(truth_["ocindex"][qh - 1]["kx_module"].get<uint16_t>());
    }
    std::sort(ids.begin(), ids.end());
    // std::unique removes only adjacent repeats, so the sort has to come before it.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  };
  auto prefetched = [&]() {
    // The whole array is passed, as unused places hold 0 and are dropped. This reorders
    // app_->prefetchIds itself.
    const int n = control_uniqueIds(app_->prefetchIds, STOCK_PREFETCH_IDS);
    return std::vector<uint16_t>(app_->prefetchIds, app_->prefetchIds + n);
  };
  app_->prefetchOff = 1;  // no carousel here: the ids are checked in the list
  app_->stInterParam.page = 2;
  app_->stInterParam.market = 0;
  app_->stInterParam.type = 0;
  model_sort(app_, 3000, 0);  // 2, 3
  // Position 0's stock: the neighbours start at position 1.
  EXPECT_EQ(control_prefetchOC(2), 9);
  EXPECT_EQ(prefetched(), ocIds({3}));
  // A list of all ten serials: stock 5 at position 4 reaches positions 1..7.
  fill({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}});
  // The range is three positions either way, cut to the list and never below position 1. Position
  // 4 gives 1 to 7, the stock's own position included. The result is 9 even when the range is cut
  // short.
  EXPECT_EQ(control_prefetchOC(5), 9);
  EXPECT_EQ(prefetched(), ocIds({2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(control_prefetchOC(10), 9);  // position 9: 6..9
  EXPECT_EQ(prefetched(), ocIds({7, 8, 9, 10}));
  // While a stock is typed in, the neighbours are serials.
  app_->stInterParam.bInInputStock = 1;
  // Serials 6 to 12 would be in reach; the range ends at 10, the last serial of the market.
  EXPECT_EQ(control_prefetchOC(9), 9);
  EXPECT_EQ(prefetched(), ocIds({6, 7, 8, 9, 10}));
  app_->stInterParam.bInInputStock = 0;
  // Not listed, another page, qh 0, no limit.
  EXPECT_EQ(control_prefetchOC(11), 0);
  app_->stInterParam.page = 5;
  EXPECT_EQ(control_prefetchOC(5), 0);
  app_->stInterParam.page = 3;
  EXPECT_EQ(control_prefetchOC(0), -1);
  app_->prefetchLimit = 5;
  EXPECT_EQ(control_prefetchOC(5), -1);
}

TEST_F(StockCodesTest, RiseFallCountsTheRealQuotes) {
  // Ordinary stocks (types 0..2) only: serials 2, 3, 4, 5, 8, 9, 10.
  int unchanged = 0, rise = 0, fall = 0;
  // Index 0 counts unchanged, 1 rising and 2 falling stocks.
  int expected[3] = {};
  for (const auto &s : truth_["stocks"]) {
    const uint16_t qh = s["serial"];
    int context = 0;
    // The three counters are added to, not reset, by each call, so they must start at 0 and are
    // compared only after the loop.
    EXPECT_EQ(stock_countRiseFall(&context, qh, &unchanged, &rise, &fall), 0);
    // The skip comes after the call on purpose: a stock of another type must still return 0 while
    // leaving the counters alone.
    if (s["type"].get<int>() > 2) continue;
    const auto &v = s["quote"]["values"];
    const int32_t open = v[14], price = v[12], previous = v[13];
    // A missing opening, latest or previous price counts as unchanged. Without this test a price
    // of 0 would look like a fall.
    if (open == 0 || price == 0 || previous == 0 || price == previous)
      ++expected[0];
    else
      ++expected[price > previous ? 1 : 2];
  }
  EXPECT_EQ((std::array<int, 3>{unchanged, rise, fall}), (std::array<int, 3>{expected[0], expected[1], expected[2]}));
  // The fixed total catches a stock that is left out of both the expected and the actual counts.
  EXPECT_EQ(unchanged + rise + fall, 7);
  EXPECT_EQ(stock_countRiseFall(nullptr, 2, &unchanged, &rise, &fall), -1);
}

}  // namespace
}  // namespace stocktest
