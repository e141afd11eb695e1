// Stocks by serial: the code and quote records read in place from the model's stores, the
// per-type lists, the sort values and the exchange sort, the search by code and the prefetch
// of the carousel modules of the stocks around the current one.
#include "dsmcc_manager.h"
#include "stock_control.h"
#include "stock_log.h"
#include "stock_model.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Serial (2 bytes), code (7), name (9), type letter (1), abbreviation (7) and average volume (4)
// make up the 30 bytes; decodeCode holds the matching offsets.
constexpr int kCodeRecord = 30;
// Serial (2 bytes), file name (16) and two module ids (2 each), as control_getOCIndexStruct
// unpacks them.
constexpr int kOCIndexRecord = 22;
// The position here is the slot in the viewer's indexCache, which the command code reads as 0 and
// 1, so the order must not change.
constexpr const char *kIndexCodes[2] = {"1A0001", "399001"};

// How a column's value is made.
enum class Rule { Qh, Latest, Change, Percent, Amount, VolumeRatio, OrderRatio, Volume, Time, Average, Zero };
struct SortColumn {
  int id;
  Rule rule;
};
// A column with Rule::Zero is still a valid sort column: each stock gets the value 0, and as the
// sort swaps only on a strict difference, the list keeps its order.
constexpr SortColumn kSortColumns[] = {
    {3000, Rule::Qh},         {3001, Rule::Zero},          {3002, Rule::Zero},         {3003, Rule::Zero},
    {3004, Rule::Zero},       {3005, Rule::Zero},          {3006, Rule::Zero},         {3007, Rule::Latest},
    {3008, Rule::Change},     {3009, Rule::Percent},       {3011, Rule::Amount},       {3012, Rule::VolumeRatio},
    {3013, Rule::OrderRatio}, {3014, Rule::Volume},        {3015, Rule::Zero},         {3016, Rule::Zero},
    {3017, Rule::Zero},       {3030, Rule::Zero},          {3031, Rule::Zero},         {3034, Rule::Zero},
    {3051, Rule::Time},       {3052, Rule::Average},
};

const SortColumn *findColumn(int id) {
  for (const SortColumn &c : kSortColumns)
    if (c.id == id) return &c;
  return nullptr;
}

uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before its shift, because a top byte of 128 or more shifted by
// 24 would not fit a signed int.
int32_t i32(const uint8_t *p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// A float truncated to an integer; a value outside the int32 range (or NaN) counts as 0.
int32_t truncated(float value) {
  // The test is a negated "inside the range" so that NaN, for which both comparisons are false,
  // also returns here; casting such a value would be undefined.
  if (!(value > -2147483648.0f && value < 2147483648.0f)) return 0;
  return static_cast<int32_t>(value);
}

// Reads `length` bytes at `offset` of a store; false when they lie outside its data.
bool readStore(const StockFileStore &s, long offset, void *out, long length) {
  // Reads are all or nothing: a record cut off by the end of the data counts as absent.
  if (!s.store || offset < 0 || offset + length > s.total) return false;
  // The store has one read position for all its users, so each read seeks first instead of relying
  // on where the last one stopped.
  blockBuffer_seek(s.store, offset, BLOCK_SEEK_SET);
  return blockBuffer_read(out, s.store, length) == 0;
}

// Unpacks one record; `r` must hold all 30 bytes. The last byte of each text field is overwritten
// with a terminator, so a field that fills its width loses its last character.
void decodeCode(const uint8_t *r, StockCode *out) {
  std::memset(out, 0, sizeof *out);
  out->serial = u16(r);
  std::memcpy(out->code, r + 2, 7);
  out->code[6] = '\0';
  std::memcpy(out->name, r + 9, 9);
  out->name[8] = '\0';
  // 'A' becomes type 0, 'B' type 1. The range is not checked here: '@' would wrap to 255, and
  // model_fillSortResult answers an empty list for such a type.
  out->type = static_cast<uint8_t>(r[18] - 'A');
  std::memcpy(out->abbreviation, r + 19, 7);
  out->abbreviation[6] = '\0';
  out->averageVolume = i32(r + 26);
}

// Seven characters take in the terminator of a six-character code, so a shorter text such as
// "60000" does not match "600000".
bool sameCode(const char *field, const char *text) { return std::strncmp(field, text, 7) == 0; }

// The division drops an incomplete last record: 95 bytes count as 3 records.
int recordCount(const AppStock3 *app, int market) { return app->code[market].total / kCodeRecord; }

// Makes room for `pairs` entries; the array grows but does not shrink. On false the old array and
// its size are unchanged and still usable.
bool ensureSortCapacity(AppStock3 *app, int pairs) {
  SortResult &s = app->sortResult;
  const long bytes = static_cast<long>(pairs) * static_cast<long>(sizeof(SortPair));
  if (s.pairs && bytes <= s.size) return true;
  // The size is kept in 16 bits, so a larger request is refused rather than stored truncated. With
  // pairs of 8 bytes, 8191 would fit and 8192 would not.
  if (bytes > 0xFFFF) return false;
  // The result goes to its own variable because a failed realloc leaves the old block allocated;
  // assigning it straight to s.pairs would lose that block.
  auto *grown = static_cast<SortPair *>(std::realloc(s.pairs, static_cast<size_t>(bytes)));
  if (!grown) return false;
  s.pairs = grown;
  s.size = static_cast<uint16_t>(bytes);
  return true;
}

}  // namespace

int model_isSortColumn(int columnId) { return findColumn(columnId) ? 1 : 0; }

// Builds the list of serials for each market and type in two passes over the code data: the first
// counts, the second fills arrays of exactly that size. Answers -1 without a viewer and -2 when
// memory or sort space runs out.
int control_initTypeCode(void) {
  STOCK_LOG("[STOCK][STOCK30]: ---control_initTypeCode()--- \n");
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  // Frees the lists of an earlier call and sets their fill counts back to 0, so the function can
  // run again when the code data changes.
  control_releaseTypeCode(app);
  app->nMarkStockNum[0] = recordCount(app, 0);
  app->nMarkStockNum[1] = recordCount(app, 1);
  // Serials run on across the markets. With 1000 and 800 records, market 0 has serials 1 to 1000,
  // market 1 has 1001 to 1800, and the total is 1800.
  app->nMarkStockNum[2] = app->nMarkStockNum[0] + app->nMarkStockNum[1];
  // An empty market is only logged; the other market's lists are still built.
  if (app->nMarkStockNum[0] == 0 || app->nMarkStockNum[1] == 0) {
    STOCK_LOG("%s(%d) : assert failed\n", __FILE__, __LINE__);
    STOCK_LOG("[STOCK][STOCK30] nMarkStockNum error\n");
  }
  uint8_t r[kCodeRecord];
  for (int m = 0; m < 2; ++m) {
    int counts[STOCK_TYPES] = {};
    const int n = recordCount(app, m);
    for (int i = 0; i < n; ++i)
      if (readStore(app->code[m], static_cast<long>(i) * kCodeRecord, r, kCodeRecord)) {
        // The type is held as a signed int, so a letter below 'A' gives a negative number and is
        // skipped instead of wrapping.
        const int type = r[18] - 'A';
        if (type >= 0 && type < STOCK_TYPES) ++counts[type];
      }
    for (int t = 0; t < STOCK_TYPES; ++t) {
      // A type without stocks keeps a null array and a count of 0, which loops over `filled`
      // handle as an empty list.
      if (counts[t] == 0) continue;
      StockTypeList &list = app->stCodeData[m][t];
      list.qh = static_cast<uint16_t *>(std::calloc(static_cast<size_t>(counts[t]), sizeof(uint16_t)));
      if (!list.qh) {
        STOCK_LOG("[STOCK][STOCK30] failed to allocate stCodeData !\n");
        // The lists allocated so far stay in the viewer; control_releaseTypeCode frees them.
        return -2;
      }
      list.count = counts[t];
    }
    for (int i = 0; i < n; ++i)
      if (readStore(app->code[m], static_cast<long>(i) * kCodeRecord, r, kCodeRecord)) {
        // This must be the same test as in the counting pass, or the number of serials would not
        // match the array allocated for them.
        const int type = r[18] - 'A';
        if (type < 0 || type >= STOCK_TYPES) continue;
        StockTypeList &list = app->stCodeData[m][type];
        if (list.filled < list.count) list.qh[list.filled++] = u16(r);
      }
  }
  // Sized at once for the larger of all stocks and the full self-selected list, so
  // model_fillSortResult has room for either source without growing the array.
  const int pairs = app->nMarkStockNum[2] > STOCK_SELECT_MAX ? app->nMarkStockNum[2] : STOCK_SELECT_MAX;
  if (!ensureSortCapacity(app, pairs)) {
    STOCK_LOG("[STOCK][STOCK30] failed to allocate stCodeData !\n");
    return -2;
  }
  return 0;
}

// Can be called repeatedly: each list and the sort result are reset to empty after the free, so a
// second call frees null pointers.
void control_releaseTypeCode(AppStock3 *app) {
  if (!app) return;
  for (auto &market : app->stCodeData)
    for (StockTypeList &list : market) {
      std::free(list.qh);
      list = StockTypeList{};
    }
  std::free(app->sortResult.pairs);
  app->sortResult = SortResult{};
}

// A stock without a quote record answers 0 with a zeroed quote, while a record whose serial is 0
// answers -1. Callers that must tell "no record" from a real quote check model_getJSHQRecord
// themselves, as model_getSortValue does.
int stock3_getQuoteRecord(AppStock3 *app, uint16_t qh, StockQuote *out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  const uint8_t *r = app ? model_getJSHQRecord(app, qh) : nullptr;
  if (!r) return 0;
  out->serial = u16(r);
  if (out->serial == 0) return -1;
  std::memcpy(out->code, r + 2, 7);
  out->code[6] = '\0';
  out->time = u16(r + 9);
  // The values follow the 11 header bytes, four bytes each: values[17], the volume, starts at byte
  // 79.
  for (int i = 0; i < STOCK_QUOTE_VALUES; ++i) out->values[i] = i32(r + 11 + 4 * i);
  return 0;
}

int stock3_getCode(AppStock3 *app, uint16_t qh, StockCode *out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  if (!app || qh == 0) return -1;
  int market = 0;
  long index = qh;
  // Turns the running serial into a 1-based index within its market: with 1000 stocks in market 0,
  // serial 1001 becomes index 1 of market 1, read at offset 0.
  if (qh > app->nMarkStockNum[0]) {
    market = 1;
    index -= app->nMarkStockNum[0];
  }
  uint8_t r[kCodeRecord];
  // A serial whose record lies beyond the market's code data has no record.
  if (!readStore(app->code[market], (index - 1) * kCodeRecord, r, kCodeRecord) || u16(r) == 0) return -1;
  decodeCode(r, out);
  return 0;
}

// The first parameter is ignored; the running viewer is used. A missing code record does not
// change the result: `code` is then simply left zeroed.
int stock3_getQuote(void *, uint16_t qh, StockQuote *quote, StockCode *code) {
  AppStock3 *app = appStock3_current();
  const int result = stock3_getQuoteRecord(app, qh, quote);
  if (result == 0 && code) stock3_getCode(app, qh, code);
  return result;
}

// Computes the number a stock is ranked by. A missing quote or unknown column gives 0, so such
// stocks stand together with those whose value really is 0.
int32_t model_getSortValue(AppStock3 *app, uint16_t qh, int columnId) {
  StockQuote q{};
  if (!app || !model_getJSHQRecord(app, qh)) return 0;
  stock3_getQuoteRecord(app, qh, &q);
  const SortColumn *column = findColumn(columnId);
  if (!column) return 0;
  const int32_t *v = q.values;
  // An open price of 0 marks a stock that has not opened. The price, volume and average rules then
  // give 0; serial, time and order ratio do not depend on it.
  const bool open = v[STOCK_QUOTE_OPEN] != 0;
  const int32_t latest = v[STOCK_QUOTE_LATEST], previous = v[STOCK_QUOTE_PREVIOUS_CLOSE];
  const int32_t volume = v[17], amount = v[23];
  switch (column->rule) {
    case Rule::Qh: return q.serial;
    case Rule::Latest: return open ? latest : 0;
    case Rule::Change: return open && latest != 0 ? latest - previous : 0;
    case Rule::Percent: {
      if (!open || latest == 0 || previous == 0) return 0;
      // Worked in double so the subtraction cannot overflow, then scaled to thousandths of a
      // percent: latest 1100 against previous 1000 is 10 percent, stored as 10000.
      const float percent = static_cast<float>((latest - static_cast<double>(previous)) * 100.0 / previous);
      return truncated(percent * 1000.0f);
    }
    case Rule::Amount: return open ? amount : 0;
    case Rule::VolumeRatio: {
      StockCode code{};
      const int t = stock_timeToMinute(q.time);
      if (!open || volume == 0 || t == 0 || stock3_getCode(app, qh, &code) != 0 || code.averageVolume == 0) return 0;
      const int64_t a = code.averageVolume;
      // The volume expected by minute t when the average is spread over 240 minutes. Averages from
      // 240 up divide first; smaller ones multiply first, as 100 / 240 alone would be 0. For
      // average 2400 and t 60 this is 600, so a volume of 1200 gives 2.0, stored as 20000.
      const int64_t divisor = a >= 240 ? t * (a / 240) : t * a / 240;
      if (divisor == 0) return 0;
      return truncated(static_cast<float>(volume) / static_cast<float>(divisor) * 10000.0f);
    }
    case Rule::OrderRatio: {
      // The 64-bit first operand makes the whole sum 64-bit, so five large volumes cannot
      // overflow.
      const int64_t bid = int64_t{v[7]} + v[9] + v[11] + v[29] + v[31];
      const int64_t ask = int64_t{v[1]} + v[3] + v[5] + v[33] + v[35];
      if (bid + ask == 0) return 0;
      // Bid 300 against ask 100 is (300 - 100) * 100 / 400 = 50 percent, stored as 50000.
      const float ratio = static_cast<float>(static_cast<double>(bid - ask) * 100.0 / static_cast<double>(bid + ask));
      return truncated(ratio * 1000.0f);
    }
    case Rule::Volume: return open ? volume : 0;
    case Rule::Time: return q.time;
    case Rule::Average:
      if (!open) return 0;
      // An average carried by the quote wins; otherwise it is derived from amount and volume, so
      // amount 5000 and volume 20 give 2500.
      if (v[36] != 0) return v[36];
      return volume > 0 ? static_cast<int32_t>(int64_t{amount} * 10 / volume) : 0;
    case Rule::Zero: return 0;
  }
  return 0;
}

// Gives a column's value without the open-price test of model_getSortValue, and in other units for
// some columns, so the two functions are not interchangeable.
int32_t stock3_getQuoteField(AppStock3 *app, uint16_t qh, int columnId) {
  StockQuote q{};
  if (!app || !model_getJSHQRecord(app, qh)) return 0;
  stock3_getQuoteRecord(app, qh, &q);
  const int32_t *v = q.values;
  const int32_t latest = v[STOCK_QUOTE_LATEST], previous = v[STOCK_QUOTE_PREVIOUS_CLOSE];
  const int32_t volume = v[17], amount = v[23];
  switch (columnId) {
    case STOCK_COL_LATEST: return latest;
    case STOCK_COL_AMOUNT: return amount;
    case STOCK_COL_VOLUME: return volume;
    case STOCK_COL_CHANGE: return latest != 0 ? latest - previous : 0;
    case STOCK_COL_PERCENT: {
      if (previous == 0) return 0;
      const float percent = static_cast<float>((latest - static_cast<double>(previous)) * 100.0 / previous);
      return truncated(percent * 1000.0f);
    }
    case STOCK_COL_VOLUME_RATIO: return v[22];
    case STOCK_COL_ORDER_RATIO: {
      const int64_t bid = int64_t{v[7]} + v[9] + v[11] + v[29] + v[31];
      const int64_t ask = int64_t{v[1]} + v[3] + v[5] + v[33] + v[35];
      // A whole percent here: the bid 300 and ask 100 that sort as 50000 give 50.
      return bid + ask == 0 ? 0 : static_cast<int32_t>((bid - ask) * 100 / (bid + ask));
    }
    case STOCK_COL_AVERAGE: {
      if (v[36] != 0) return v[36];
      // A volume under 1000 gives a divisor of 0: no average then.
      const int32_t thousands = volume / 1000;
      return volume > 0 && thousands != 0 ? static_cast<int32_t>(int64_t{amount} * 10 / thousands) : 0;
    }
    // The remaining columns, such as serial and time, have the same value as in the sort.
    default: return model_getSortValue(app, qh, columnId);
  }
}

// Rebuilds the pairs from the self-selected list or from one market and type, as stInterParam
// says. The result is 0 in each case; an empty list shows only in the count.
int model_fillSortResult(AppStock3 *app, int columnId) {
  if (!app) return 0;
  SortResult &s = app->sortResult;
  const StockInterParam &p = app->stInterParam;
  if (s.pairs) std::memset(s.pairs, 0, s.size);
  s.count = 0;
  s.maxQh = 0;
  // For an empty list minQh stays at 4095 and maxQh at 0, so the minimum lies above the maximum.
  s.minQh = 4095;
  auto append = [&](uint16_t qh) {
    if (!ensureSortCapacity(app, s.count + 1)) return;
    s.pairs[s.count++] = SortPair{qh, model_getSortValue(app, qh, columnId)};
    if (qh > s.maxQh) s.maxQh = qh;
    if (qh < s.minQh) s.minQh = qh;
  };
  if (p.selfSelect == 0) {
    // Checked before indexing stCodeData: the self-selected view sets the type to -1, for example.
    if (p.market < 0 || p.market > 1 || p.type < 0 || p.type >= STOCK_TYPES) return 0;
    const StockTypeList &list = app->stCodeData[p.market][p.type];
    for (int i = 0; i < list.filled; ++i) append(list.qh[i]);
  } else {
    // The self-selected list ends at its first empty code text, not at a count.
    for (int i = 0; i < STOCK_SELECT_MAX && app->select.zqdmList[i][0] != '\0'; ++i) append(app->select.qh[i]);
  }
  return 0;
}

// Exchange sort in place, ascending for mode 0 and descending for 1; another mode leaves the order
// alone. Values 3, 1, 2 ascending become 1, 3, 2 after the first round and 1, 2, 3 after the
// second. The work grows with the square of the count.
int model_sortResult(AppStock3 *app, int sortMode) {
  if (!app || !app->sortResult.pairs) return 0;
  SortResult &s = app->sortResult;
  if (sortMode != 0 && sortMode != 1) return 0;
  for (int i = 0; i < s.count; ++i)
    for (int j = i + 1; j < s.count; ++j) {
      const bool swap = sortMode == 0 ? s.pairs[j].value < s.pairs[i].value : s.pairs[i].value < s.pairs[j].value;
      if (swap) std::swap(s.pairs[i], s.pairs[j]);
    }
  return 0;
}

int model_sort(AppStock3 *app, int columnId, int sortMode) {
  STOCK_LOG("[STOCK][STOCK30]: ---model_sort() columnId = %d,eSortMode=%d--- \n", columnId, sortMode);
  if (!app) return 0;
  if (model_isSortColumn(columnId)) {
    model_fillSortResult(app, columnId);
    model_sortResult(app, sortMode);
  } else {
    // An unknown column falls back to the serials, highest first, so there is still a list to
    // show.
    model_fillSortResult(app, STOCK_COL_QH);
    model_sortResult(app, 1);
    STOCK_LOG("%s(%d) : assert failed\n", __FILE__, __LINE__);
    STOCK_LOG("[STOCK][STOCK30] invalid column \n");
    STOCK_LOG("[STOCK][STOCK30]invalid column in sort!\n");
  }
  app->stInterParam.sortColumn = columnId;
  app->stInterParam.sortMode = sortMode;
  STOCK_LOG("[STOCK][STOCK30]: ---model_sort() end , sortlen = %d\n", app->sortResult.count);
  return 0;
}

// Looks in the index cache first, whatever the market, then scans the code data of market 0, 1 or
// both (2). A match on the abbreviation or the code counts, and the first record wins. On -1 the
// outputs are untouched.
int control_findCode(AppStock3 *app, uint16_t *qh, int *type, const char *code, int market) {
  if (!app || !qh || !type || !code) return -1;
  for (const StockCode &cached : app->indexCache)
    if (cached.serial != 0 && (sameCode(cached.abbreviation, code) || sameCode(cached.code, code))) {
      *qh = cached.serial;
      *type = cached.type;
      return 0;
    }
  if (market < 0 || market > 2) return -1;
  const int first = market == 2 ? 0 : market, last = market == 2 ? 1 : market;
  uint8_t r[kCodeRecord];
  for (int m = first; m <= last; ++m) {
    // Counts markets scanned, not calls: a search through both markets adds 2, a cache hit
    // nothing.
    ++app->codeScans;
    const int n = recordCount(app, m);
    for (int i = 0; i < n; ++i) {
      // An unreadable record ends the scan of this market; with market 2 the other one is still
      // searched.
      if (!readStore(app->code[m], static_cast<long>(i) * kCodeRecord, r, kCodeRecord)) break;
      StockCode record{};
      decodeCode(r, &record);
      if (!sameCode(record.abbreviation, code) && !sameCode(record.code, code)) continue;
      *qh = record.serial;
      *type = record.type;
      // Only a search of both markets fills the cache, so a caller that wants the index cached has
      // to pass 2.
      if (market == 2)
        for (int k = 0; k < 2; ++k)
          if (std::strcmp(record.code, kIndexCodes[k]) == 0) {
            // The cached copy carries no name; whoever needs the index's name must read its record
            // with stock3_getCode.
            std::memset(record.name, 0, sizeof record.name);
            app->indexCache[k] = record;
          }
      return 0;
    }
  }
  return -1;
}

// Decides by the serial alone and does not check that the stock exists; without a viewer the
// market is 0.
int control_getMarket(AppStock3 *app, uint16_t qh, int *market) {
  if (!market) return -1;
  *market = app && qh > app->nMarkStockNum[0] ? 1 : 0;
  return 0;
}

int control_SetCurQh(uint16_t qh) {
  AppStock3 *app = appStock3_current();
  if (app) {
    // The model's current stock is the same one: quote files covering it update its K-line
    // and time-share, and only with a current stock do they notify the pages at all.
    app->curQh = qh;
    app->currentSerial = qh;
    app->curQhTime = sdk_time_getMs();
    // Nothing is prefetched here: the time and this flag just record that the current stock was
    // set.
    app->prefetchPending = 1;
  }
  STOCK_LOG("[STOCK][STOCK30]control_SetCurQh qh = %d\n", qh);
  return 0;
}

int control_getOCIndexStruct(AppStock3 *app, uint16_t qh, OCIndexRecord *out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  uint8_t r[kOCIndexRecord] = {};
  // A serial beyond the index data has no record.
  const bool read = app && qh != 0 && readStore(app->ocindex, (static_cast<long>(qh) - 1) * kOCIndexRecord, r,
                                                 kOCIndexRecord);
  // `out` is still all zero at this point, so a caller that ignores the result sees module ids of
  // 0, which control_uniqueIds drops.
  if (!read || u16(r) == 0) {
    STOCK_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
    STOCK_LOG("[STOCK][STOCK30]fotal error,control_getOCIndexStruct failed,qh=%d\n", qh);
    STOCK_LOG("%s(%d) : assert failed\n", __FILE__, __LINE__);
    STOCK_LOG("[STOCK][STOCK30] index invalid\n");
    return -1;
  }
  out->qh = u16(r);
  std::memcpy(out->fsFileName, r + 2, 16);
  out->fsFileName[15] = '\0';
  out->fsmoduleId = u16(r + 18);
  out->kxmoduleId = u16(r + 20);
  STOCK_LOG("[STOCK][STOCK30]control_getOCIndexStruct qh=%d,fsFileName=%s,fsmoduleId=%d,kxmoduleId=%d\n", out->qh,
            out->fsFileName, out->fsmoduleId, out->kxmoduleId);
  return 0;
}

// Sorts the ids and drops zeros and repeats in place, answering how many remain at the front.
// 0xFFFF marks a dropped entry, so a real id of that value is dropped too. {5, 0, 5, 3} is marked
// as {5, 0xFFFF, 0xFFFF, 3}, sorted to {3, 5, 0xFFFF, 0xFFFF}, and gives 2.
int control_uniqueIds(uint16_t *ids, int count) {
  if (!ids || count <= 0) return 0;
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j) {
      if (ids[i] == ids[j])
        ids[j] = 0xFFFF;
      else if (ids[i] == 0)
        ids[i] = 0xFFFF;
    }
  // A 0 the pairs above left (the last entry, or one only equal to later zeros) is no module.
  for (int i = 0; i < count; ++i)
    if (ids[i] == 0) ids[i] = 0xFFFF;
  // 0xFFFF is the largest 16-bit value, so sorting moves the dropped entries behind the valid
  // ones.
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j)
      if (ids[j] < ids[i]) std::swap(ids[i], ids[j]);
  int n = 0;
  while (n < count && ids[n] != 0xFFFF) ++n;
  return n;
}

// Answers 9 when neighbours were collected, even if prefetching is switched off, 0 when there was
// nothing to collect, and -1 without a viewer, a serial or enough room. The caller must hold the
// stock lock, as it is released and taken again below.
int control_prefetchOC(uint16_t qh) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  // Each stock needs two ids, so n neighbours on both sides take 4n and the stock itself 2: a
  // limit of 22 gives n = 5, that is 11 stocks.
  const int n = (app->prefetchLimit - 2) / 4;
  std::memset(app->prefetchIds, 0, sizeof app->prefetchIds);
  app->prefetchQh = qh;
  if (qh == 0 || n <= 0) return -1;
  // An empty range, which stays in force when the stock is not in the sorted list, so the loop
  // below does not run.
  int from = 0, to = -1;
  bool bySerial = app->stInterParam.bInInputStock != 0;
  const SortResult &s = app->sortResult;
  if (bySerial) {
    from = qh - n > 1 ? qh - n : 1;
    to = qh + n < app->nMarkStockNum[2] ? qh + n : app->nMarkStockNum[2];
  } else {
    for (int p = 0; s.pairs && p < s.count; ++p)
      if (s.pairs[p].qh == qh) {
        from = p - n > 1 ? p - n : 1;
        to = p + n < s.count - 1 ? p + n : s.count - 1;
        break;
      }
  }
  const int page = app->stInterParam.page;
  int result = 0, ids = 0;
  // The bound asks for room for both ids, so a stock is taken with its pair or not at all.
  if (page == 2 || page == 3 || page == 4)
    for (int k = from; k <= to && ids + 2 <= STOCK_PREFETCH_IDS; ++k) {
      const uint16_t neighbour = bySerial ? static_cast<uint16_t>(k) : static_cast<uint16_t>(s.pairs[k].qh);
      OCIndexRecord record{};
      control_getOCIndexStruct(app, neighbour, &record);
      app->prefetchIds[ids++] = record.fsmoduleId;
      app->prefetchIds[ids++] = record.kxmoduleId;
      result = 9;
    }
  if (result != 9) return 0;
  STOCK_LOG("[STOCK][STOCK30] prefetch oc:number:%d  \n", ids);
  for (int i = 0; i < ids; ++i) STOCK_LOG("[STOCK][STOCK30]prefetch oc:id:0x%x  \n", app->prefetchIds[i]);
  const int unique = control_uniqueIds(app->prefetchIds, ids);
  if (!app->prefetchOff && unique > 0) {
    // The carousel's calls run without the stock lock, as the file server's do.
    uint16_t ids[STOCK_PREFETCH_IDS];
    // Copied while the lock is still held, because another thread may rewrite prefetchIds once it
    // is released. From here `ids` is this array, not the count above.
    std::memcpy(ids, app->prefetchIds, sizeof ids);
    stock_unlock();
    DSMCCManager_prefetchOCModules("dvb://stock/index.htm", unique, ids);
    stock_lock();
  }
  return 9;
}
