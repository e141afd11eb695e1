// The current stock's K-line file (daily, weekly and monthly candles with the company texts)
// and time-share file (one item per trading minute), the running candle and minute kept
// current from the stock's quote record between files, and the trading-time arithmetic.
#include "stock_log.h"
#include "stock_model.h"
#include "stock_tech_index.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The K-line file holds three lists of 28-byte candles: 240 daily ones (240 * 28 = 6720), 150
// weekly ones up to 10920 and 100 monthly ones up to 13720. The company texts' length, title count
// and titles of 72 bytes follow. In a time-share record the items start at byte 9 and take 13
// bytes each.
constexpr int kDailyAt = 0, kWeeklyAt = 6720, kMonthlyAt = 10920, kF10LengthAt = 13720, kF10CountAt = 13724,
              kF10TitlesAt = 13728, kF10TitleSize = 72, kFsItemsAt = 9, kFsItemSize = 13;

int32_t i32(const uint8_t *p) {
  int32_t v = 0;
  stock_copyBytes(&v, p, 4, 1);
  return v;
}
// The low byte comes first: the bytes 0x34 0x12 give 0x1234.
uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void notify(AppStock3 *app, int event) {
  if (app->hooks.fileUpdate) app->hooks.fileUpdate(app->hooks.context, event, 0, 0);
}

KLine readKLine(const uint8_t *p) {
  KLine k{};
  k.date = i32(p);
  k.high = i32(p + 4);
  k.low = i32(p + 8);
  k.closePrice = i32(p + 12);
  k.openPrice = i32(p + 16);
  k.curAmount = i32(p + 20);
  k.amount = i32(p + 24);
  return k;
}

// The fields of a quote record the K-line and time-share updates use.
struct Quote {
  int time, price, open, high, low, volume, amount, average;
};

bool readQuote(AppStock3 *app, Quote *q) {
  // The record is that of the current serial; without one the quote stays as the caller set it,
  // and the result is false.
  const uint8_t *r = model_getJSHQRecord(app, app->currentSerial);
  if (!r) return false;
  q->time = u16(r + 9);
  q->price = i32(r + 59);
  q->open = i32(r + 67);
  q->high = i32(r + 71);
  q->low = i32(r + 75);
  q->volume = i32(r + 79);
  q->amount = i32(r + 103);
  // For an average of 0, an amount of 30000 and a volume of 250000 give 300000 / 250 = 1200. A
  // volume below 1000 leaves the average 0, since the divisor would be zero. The product is made
  // in 64 bits because ten times the amount may not fit in 32.
  q->average = i32(r + 155);
  // A record without an average gives the day's turnover over its volume.
  if (q->average == 0 && q->volume / 1000 != 0)
    q->average = static_cast<int>(static_cast<int64_t>(q->amount) * 10 / (q->volume / 1000));
  return true;
}

// A period's volume or turnover: the days' sum held at the ends of the field, which outside
// input may overflow.
int32_t saturatedSum(int32_t a, int32_t b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

// The completed days of the current week (or month): the daily records from the newest while
// `inPeriod` holds.
template <class InPeriod>
KLine aggregate(const uint8_t *buffer, int records, InPeriod inPeriod) {
  KLine a{};
  for (int i = 0; i < records; ++i) {
    const KLine d = readKLine(buffer + kDailyAt + i * 28);
    // The list runs from the newest day back, so the first date outside the period ends it. A
    // zeroed record ends it too when the period starts at a real date.
    if (!inPeriod(d.date)) break;
    if (d.openPrice <= 0) continue;
    // Date and close come from the newest day with an open price, while the open is overwritten on
    // each pass and ends as that of the oldest. For days opening at 10, 12 and 11, newest first,
    // the period opens at 11.
    if (a.date == 0) {
      a.date = d.date;
      a.closePrice = d.closePrice;
    }
    a.openPrice = d.openPrice;
    a.curAmount = saturatedSum(a.curAmount, d.curAmount);
    a.amount = saturatedSum(a.amount, d.amount);
    if (d.high > a.high) a.high = d.high;
    // A low below 1 means none has been taken yet; without that test the initial 0 would stay the
    // lowest price.
    if (a.low < 1 || d.low < a.low) a.low = d.low;
  }
  return a;
}

// Copies up to `slots` records of a period list into KLines 1.., stopping at a date below 1.
int copyPeriod(KLineSet &set, const uint8_t *list, int slots, bool clampNegative) {
  int n = 0;
  for (; n < slots; ++n) {
    KLine k = readKLine(list + n * 28);
    if (k.date < 1) break;
    if (clampNegative) {
      if (k.curAmount < 0) k.curAmount = STOCK_TECH_NO_VALUE;
      if (k.amount < 0) k.amount = STOCK_TECH_NO_VALUE;
    }
    // Slot 0 is left for the running candle, so record n goes to slot n + 1 and the array needs
    // slots + 1 places.
    set.KLines[n + 1] = k;
  }
  return n;
}

// "%0.0f" of (a + b) / 10, read back as an integer (bounded to the int32 range).
int32_t tenth(int64_t a, int64_t b) {
  // The result is rounded to a whole number: 1200 and 347 give 154.7, which becomes 155.
  const double v = static_cast<double>(a + b) / 10.0;
  if (!(std::fabs(v) < 2147483647.0)) return v < 0 ? INT32_MIN : INT32_MAX;
  char text[32];
  std::snprintf(text, sizeof text, "%0.0f", v);
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

// The loaded file's name (50 characters) in its directory entry, so that the controller can
// tell whether a requested file is the one loaded.
void keepName(AppStock3 *app, int kind, const StockFile *file) {
  if (!app->fat[2][kind] || app->fatCount[2][kind] < 1) return;
  char *name = app->fat[2][kind][0].cFileName;
  std::memset(name, 0, sizeof app->fat[2][kind][0].cFileName);
  std::memcpy(name, file->name, strnlen(file->name, 50));
}

void readF10(AppStock3 *app, StockFile *file) {
  F10Data &f10 = app->stF10Data;
  const uint8_t *buffer = file->pBuffer;
  const int got = file->dataLength;
  int32_t length = got >= kF10CountAt ? i32(buffer + kF10LengthAt) : 0;
  STOCK_LOG("[STOCK][STOCK30] model_dealKF stF10Data->buffer_len :%d\n", length);
  std::memset(&f10, 0, sizeof f10);
  // The texts are not copied. This pointer is into the K-line file's buffer, which the next K-line
  // read overwrites and model_releaseFiles frees.
  f10.buffer = buffer + file->dataOffset;
  // Without a text length the record stays cleared, with valid at 0 and no titles.
  if (length <= 0) {
    f10.buffer = nullptr;
    return;
  }
  // The counts, offsets and lengths are the file's: nothing kept points past the bytes read.
  if (length > got) length = got;
  int32_t count = got >= kF10TitlesAt ? i32(buffer + kF10CountAt) : 0;
  STOCK_LOG("[STOCK][STOCK30]  model_dealKF  stF10Data->sTitleNum :%d\n", count);
  // Only whole titles inside the bytes read count: 13800 bytes leave 72 after the title start,
  // which is room for one.
  const int fit = got >= kF10TitlesAt ? (got - kF10TitlesAt) / kF10TitleSize : 0;
  if (count > fit) count = fit;
  if (count > STOCK_F10_TITLES) count = STOCK_F10_TITLES;
  if (count < 0) count = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t *t = buffer + kF10TitlesAt + i * kF10TitleSize;
    F10Title &title = f10.titles[i];
    std::memcpy(title.title, t, 63);
    title.title[63] = '\0';
    title.offset = i32(t + 64);
    title.length = i32(t + 68);
    // The sum is made in 64 bits so that two large values cannot wrap round and pass. With 20100
    // bytes read, offset 20000 and length 500 end at 20500, so the title is kept with length 0.
    if (title.offset < 0 || title.length < 0 || static_cast<int64_t>(title.offset) + title.length > got)
      title.length = 0;
  }
  f10.sTitleNum = count;
  f10.buffer_len = length;
  f10.valid = 1;
}

}  // namespace

int stock_timeToMinute(unsigned t) {
  // Times are hour * 100 + minute, and minutes count from 1. 930 gives 1, 1000 gives 31 and 1130
  // gives 121; the midday break stays at 121, 1301 gives 122 and 1500 or later gives 241.
  // model_getFSFromJSHQ uses the result less 1 as an index, so the item array needs 241 places.
  const unsigned h = t / 100, mm = t % 100;
  unsigned x = 0;
  if (h < 10) {
    x = mm < 30 ? 0 : mm - 30;
  } else if (h < 13) {
    x = (h - 10) * 60 + 30 + mm;
    if (x > 120) x = 120;
  } else {
    x = (h - 13) * 60 + 120 + mm;
    if (x > 240) x = 240;
  }
  return static_cast<int>(x + 1);
}

int stock_minuteToTime(int k) {
  if (k <= 0) return 930;
  // The inverse of stock_timeToMinute within trading hours: 31 gives 60 / 60 + 9 = 10 and 0
  // minutes, so 1000, and 121 gives 1130. Afternoon minutes start at 122, which gives 1301.
  if (k <= 121) return ((k + 29) / 60 + 9) * 100 + (k + 29) % 60;
  return ((k - 121) / 60 + 13) * 100 + (k - 1) % 60;
}

int32_t stock_weekStartDate(int y, int m, int d) {
  static constexpr int kT[13] = {0, 0, 3, 3, 6, 1, 4, 6, 2, 5, 0, 3, 5};
  static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  // The calendar repeats every 400 years with the same weekdays, so the year is brought into 0 to
  // 399, also when it is negative.
  const int Y = ((y % 400) + 400) % 400;
  const bool leap = Y == 0 || (Y % 4 == 0 && Y % 100 != 0);
  // Y / 4 already counts this year's leap day, which January and February have not reached, so
  // they take one day less.
  const int c = leap && m <= 2 ? 5 : 6;
  // w is 0 for Sunday, and the week starts there. For 15 May 2024: 24 + 6 - 0 + 1 + 15 + 6 = 52,
  // and 52 % 7 = 3, so the start is 20240512.
  const int w = (Y + Y / 4 - Y / 100 + kT[m] + d + c) % 7;
  if (w < d) return y * 10000 + m * 100 + (d - w);
  if (m == 1) return (y - 1) * 10000 + 12 * 100 + (d + 31 - w);
  const int before = m - 1;
  // The week began in the month before. For 1 March 2024 w is 5, and 29 + 1 - 5 gives 20240225.
  const int length = kDays[before] + (before == 2 && leap ? 1 : 0);
  return y * 10000 + before * 100 + (length + d - w);
}

int model_procReadKF(AppStock3 *app, StockFile *file) {
  if (!app || !file) return -1;
  if (!file->pBuffer) {
    file->pBuffer = static_cast<uint8_t *>(std::calloc(1, STOCK_KF_BUFFER_SIZE));
    if (!file->pBuffer) {
      STOCK_LOG("[STOCK][STOCK30] failed to allocate pFile->pBuffer!\n");
      stockFileClose(file);
      return -1;
    }
    file->bufferSize = STOCK_KF_BUFFER_SIZE;
  } else {
    // The buffer is kept between files and cleared, so that a shorter file does not end in the
    // candles of the previous one.
    std::memset(file->pBuffer, 0, STOCK_KF_BUFFER_SIZE);
  }
  // The name is taken before the close below, because stockFileClose empties it.
  keepName(app, STOCK_KIND_KF, file);
  const int got = stockFileRead(file, file->pBuffer, STOCK_KF_BUFFER_SIZE);
  stockFileClose(file);
  // A failed read leaves the candles in app->klines as they are, and event 11 is not sent.
  if (got < 1) return 0;
  const int result = model_dealKF(app, file);
  if (result == 0) notify(app, 11);
  return result;
}

int model_dealKF(AppStock3 *app, StockFile *file) {
  if (!app || !file || !file->pBuffer) return -1;
  KLineSet &set = app->klines;
  set.serial = app->currentSerial;
  std::memset(set.KLines, 0, sizeof(KLine) * 240);
  set.count = 0;
  std::memset(set.ma.out, 0, sizeof(TechIndexValue) * 240);
  std::memset(set.selected.out, 0, sizeof(TechIndexValue) * 240);
  const uint8_t *buffer = file->pBuffer;

  int year = 0, month = 0, day = 0;
  stock_splitDate(app->systemDate, &year, &month, &day);
  const int32_t weekStart = stock_weekStartDate(year, month, day);
  // Both sums are made whatever the period shown, and before the quote is applied, because
  // model_getKFFromJSHQ adds today's quote to them.
  set.week = aggregate(buffer, 240, [&](int32_t date) { return date >= weekStart; });
  // Dates are written as year * 10000 + month * 100 + day, so 20240515 / 100 = 202405 names the
  // month.
  const int32_t thisMonth = app->systemDate / 100;
  set.month = aggregate(buffer, 239, [&](int32_t date) { return date / 100 == thisMonth; });

  switch (app->klinePeriod) {
    case STOCK_PERIOD_WEEK:
      set.count = copyPeriod(set, buffer + kWeeklyAt, 149, true);
      // Slot 0 starts as the completed days; the quote is added to it below. If the quote shows no
      // open price, this sum stays as the running candle.
      set.KLines[0] = set.week;
      break;
    case STOCK_PERIOD_MONTH:
      set.count = copyPeriod(set, buffer + kMonthlyAt, 99, false);
      set.KLines[0] = set.month;
      break;
    default:
      set.count = copyPeriod(set, buffer + kDailyAt, 239, false);
      break;
  }
  for (int i = 0; i < 100; ++i) {
    STOCK_LOG("[STOCK][STOCK30] model_dealKF  KLines[%d].openPrice=%d\n", i, set.KLines[i].openPrice);
    STOCK_LOG("[STOCK][STOCK30] model_dealKF  KLines[%d].closePrice=%d\n", i, set.KLines[i].closePrice);
    STOCK_LOG("[STOCK][STOCK30] model_dealKF  KLines[%d].curAmount=%d\n", i, set.KLines[i].curAmount);
  }
  readF10(app, file);
  // copyPeriod counted slots 1 and up; the running candle in slot 0 adds one when the quote could
  // be used.
  if (model_getKFFromJSHQ() == 0) ++set.count;
  app->klineSetPeriod = app->klinePeriod;

  std::memset(set.selected.out, 0, sizeof set.selected.out);
  // The indexes are worked out last, since they need the running candle and the final count. Their
  // outputs are cleared first so that values of the previous stock do not remain.
  techIndex_Calculate(&set, app->techParams.selected);
  std::memset(set.ma.out, 0, sizeof set.ma.out);
  techIndex_Calculate(&set, TIT_MA);
  std::memset(set.amount.out, 0, sizeof set.amount.out);
  techIndex_Calculate(&set, TIT_AMOUNT);
  return 0;
}

int model_getKFFromJSHQ(void) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  if (app->currentSerial == 0) return 0;
  Quote q{};
  if (!readQuote(app, &q)) return -1;
  KLineSet &set = app->klines;
  KLine &k = set.KLines[0];
  if (app->klinePeriod == STOCK_PERIOD_DAY) {
    // The daily candle is the quote itself and is replaced whole. A quote without an open price
    // gives it date 0.
    k = KLine{q.open >= 1 ? app->systemDate : 0, q.high, q.low, q.price, q.open, q.volume, q.amount};
    return 0;
  }
  if (q.open <= 0) return 0;
  const KLine &a = app->klinePeriod == STOCK_PERIOD_WEEK ? set.week : set.month;
  k.date = app->systemDate;
  k.high = q.high > a.high ? q.high : a.high;
  k.low = a.low != 0 && a.low < q.low ? a.low : q.low;
  // An open price already in the slot is kept, as it comes from the first day of the period;
  // today's open serves only when there is none.
  k.openPrice = k.openPrice != 0 ? k.openPrice : q.open;
  k.closePrice = q.price;
  // The sum starts from the completed days and not from the slot's own value, so repeated quote
  // updates do not add today's volume twice.
  k.curAmount = tenth(a.curAmount, q.volume);
  k.amount = tenth(a.amount, q.amount);
  return 0;
}

int model_procReadFS(AppStock3 *app, StockFile *file) {
  if (!app || !file) return -1;
  if (!file->pBuffer) {
    file->pBuffer = static_cast<uint8_t *>(std::calloc(1, STOCK_KF_BUFFER_SIZE));
    if (!file->pBuffer) {
      STOCK_LOG("[STOCK][STOCK30] calloc failed\n");
      stockFileClose(file);
      return -1;
    }
    file->bufferSize = STOCK_KF_BUFFER_SIZE;
  }
  std::memset(file->pBuffer, 0, STOCK_KF_BUFFER_SIZE);
  const int got = stockFileRead(file, file->pBuffer, STOCK_KF_BUFFER_SIZE);
  stockFileClose(file);
  // On failure app->pFSData is left as it was, since model_dealFS clears it.
  if (got < 0) return -1;
  const int result = model_dealFS(app, file);
  if (result == 0) {
    keepName(app, STOCK_KIND_FS, file);
    notify(app, 12);
  }
  return result;
}

int model_dealFS(AppStock3 *app, StockFile *file) {
  STOCK_LOG("[STOCK][STOCK30] model_dealFS  enter\n");
  if (!app || !file || !file->pBuffer) return -1;
  FsData &fs = app->pFSData;
  fs.serial = app->currentSerial;
  std::memset(fs.fsItem, 0, sizeof fs.fsItem);
  const int records = file->dataLength / STOCK_FS_RECORD;
  const uint8_t *record = nullptr;
  // The file holds fixed-size records, each starting with its serial in two bytes; the first that
  // matches is used. The length is divided down to whole records, so a cut one at the end is not
  // read.
  for (int i = 0; i < records && !record; ++i)
    if (u16(file->pBuffer + i * STOCK_FS_RECORD) == fs.serial) record = file->pBuffer + i * STOCK_FS_RECORD;
  // The items were cleared before the search, so a stock without a record shows no minutes from
  // the one before.
  if (!record || fs.serial == 0) return -1;
  STOCK_LOG("[STOCK][STOCK30] model_dealFS  search xh = %d\n", fs.serial);
  for (int k = 0; k < STOCK_FS_ITEMS; ++k) {
    const uint8_t *p = record + kFsItemsAt + k * kFsItemSize;
    FsItem &item = fs.fsItem[k];
    // An index beyond the day's minutes is no index.
    item.minute = p[0] <= STOCK_FS_ITEMS ? p[0] : 0;
    // An item without an index takes its place plus one, matching the minute count from 1:
    // position 5 becomes minute 6. The first item keeps 0.
    if (item.minute == 0) item.minute = static_cast<uint8_t>(k == 0 ? 0 : k + 1);
    item.dqjg = i32(p + 1);
    item.jj = i32(p + 5);
    item.volume = i32(p + 9);
  }
  app->fsLoaded |= 1u;
  // A price of 0 in the last item means the file does not yet cover the whole day, so the current
  // minute is filled from the quote.
  app->fsLive = fs.fsItem[STOCK_FS_ITEMS - 1].dqjg == 0 ? 1 : 0;
  if (app->fsLive) model_getFSFromJSHQ();
  for (int k = 0; k < STOCK_FS_ITEMS; ++k) {
    STOCK_LOG("\t model_dealFS  pFSData->fsItem[%d].dqjg=%d\n", k, fs.fsItem[k].dqjg);
    STOCK_LOG("\t model_dealFS  pFSData->fsItem[%d].jj=%d\n", k, fs.fsItem[k].jj);
  }
  return 0;
}

int model_getFSFromJSHQ(void) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  if (app->currentSerial == 0) return 0;
  Quote q{};
  if (!readQuote(app, &q)) return 0;
  FsItem *items = app->pFSData.fsItem;
  const int m = stock_timeToMinute(static_cast<unsigned>(q.time));
  FsItem &item = items[m - 1];
  // The two earlier minutes are used from minute 3 on; at minute 2 the second of them would lie
  // before the array.
  FsItem *prev = m > 2 ? &items[m - 2] : nullptr;
  const FsItem *prev2 = m > 2 ? &items[m - 3] : nullptr;
  item.minute = static_cast<uint8_t>(m);
  // The quote carries the day's volume, so the earlier minutes are taken off it: in minute 3, 900
  // less 300 and 250 leaves 350.
  int64_t v = q.volume;
  if (v > 0)
    for (int k = 0; k <= m - 2; ++k) v -= items[k].volume;
  // The file's minutes may hold negative volumes: the difference is bounded to the int32 range.
  item.volume = v < 1 ? 0 : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
  item.dqjg = q.price;
  item.jj = q.average;
  if (prev) {
    STOCK_LOG("[STOCK][STOCK30] model_getFSFromJSHQ  pre zs:%d,time:%d\n", prev->dqjg, stock_minuteToTime(m - 1));
    if (std::abs(static_cast<int64_t>(prev->jj) - prev2->jj) > 20 && prev->jj != 0 && prev2->jj != 0)
      prev->jj = prev2->jj;
    // The previous average is corrected first because this one is measured against it. With
    // averages 1000, 1030 and 1090, the middle one is more than 20 off and becomes 1000; the last
    // is then 90 off, over the limit of 80, and becomes 1000 too. A zero average counts as missing
    // and corrects nothing.
    if (std::abs(static_cast<int64_t>(item.jj) - prev->jj) > 80 && prev->jj != 0) item.jj = prev->jj;
  }
  STOCK_LOG("[STOCK][STOCK30] model_getFSFromJSHQ  cur zs:%d,time:%d\n", item.dqjg, q.time);
  return 0;
}
