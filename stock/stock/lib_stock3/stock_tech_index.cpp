// The technical indicators over the current stock's K-line set. The selectable ones compute in
// single precision in a fixed order (an independent reference repeats it to the last bit) and
// store each value times its scale truncated towards zero; TIT_MA and TIT_AMOUNT are integer
// averages.
#include "stock_log.h"
#include "stock_model.h"
#include "stock_tech_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Series run backwards in time: index 0 is the newest K-line and `last` the oldest. The previous
// K-line of i is i + 1, and a window of n covers i to i + n - 1. The comments on the calculations
// call last - i the age.
constexpr int N = STOCK_KLINES;
using Series = float[N];

// Names, default parameters, parameters used and lines of every id.
struct TechIndexKind {
  const char *name;
  int32_t params[3];
  int32_t paramCount;
  int32_t lineCount;
  // Unused names stay null, and techIndex_Init stops copying at the first null.
  const char *lines[4];
};
// The row number is the indicator's id, so the order must match the TIT_ constants and the routine
// table in techIndex_Calculate. Row 0 only fills the place of an unused id.
constexpr TechIndexKind kKinds[STOCK_TECH_IDS] = {
    {"", {-1, 0, 0}, 0, 0, {}},
    {"MACD", {12, 26, 9}, 3, 3, {"DIF", "DEA", "MACD"}},
    {"VR", {26, 6, 0}, 2, 2, {"VR", "MAVR"}},
    {"RSI", {6, 12, 24}, 3, 3, {"RSI1", "RSI2", "RSI3"}},
    {"W/R", {10, 6, 0}, 2, 2, {"WR1", "WR2"}},
    {"KDJ", {9, 3, 3}, 3, 3, {"K", "D", "J"}},
    {"ROC", {12, 6, 0}, 2, 2, {"ROC", "ROCMA"}},
    {"BIAS", {10, 0, 0}, 1, 2, {"BIAS1", "BIAS1MA"}},
    {"DMA", {10, 50, 6}, 3, 2, {"DIF", "AMA"}},
    {"KD", {9, 3, 3}, 3, 2, {"K", "D"}},
    {"DMI", {14, 6, 0}, 2, 4, {"PDI", "MDI", "ADX", "ADXR"}},
    {"EXPMA", {5, 10, 20}, 3, 3, {"MA1", "MA2", "MA3"}},
    {"MTM", {6, 6, 0}, 2, 2, {"MTM", "MTMMA"}},
    {"BRAR", {26, 0, 0}, 1, 2, {"AR", "BR"}},
    {"CR", {26, 5, 10}, 3, 3, {"CR", "MA1", "MA2"}},
    {"PSY", {12, 0, 0}, 1, 1, {"PSY"}},
    {"MA", {5, 20, 0}, 2, 2, {"MA1", "MA2"}},
    {"AMOUNT", {10, 20, 6}, 2, 2, {"AMOUNT", "AMOUNT", "AMOUNT"}},
};

// With a viewer its edited parameters are used, otherwise the defaults. The id is not checked, so
// callers must pass one inside the table.
const int32_t *paramsOf(int id) {
  AppStock3 *app = appStock3_current();
  return app ? app->techParams.params[id] : kKinds[id].params;
}

// The K-lines as float series, and the frame's bounds.
struct Frame {
  Series C{}, O{}, H{}, L{}, V{};
  int last = -1;
  int z = 0;        // the no-value zone's length (Z')
  int32_t p[3]{};  // the parameters
};

// Names the series in which begin looks for the oldest filled K-line: an indicator built on the
// open or the high is measured by that price rather than the close.
enum class Reference { Close, Open, High };

// Steps 1 to 6 of every selectable indicator: false when the set gets no values (cleared).
bool begin(KLineSet *set, int id, Frame &f, Reference ref, int longest, int extra, int *result) {
  // Done before any exit, so the set carries the indicator's names and parameters even when no
  // values follow.
  techIndex_Init(&set->selected.info, id);
  std::memcpy(f.p, set->selected.info.params, sizeof f.p);
  f.last = std::min(set->count, N) - 1;
  *result = -1;
  // An empty set ends with -1, while too few K-lines end with 0 and a cleared output;
  // techIndex_Calculate records the indicator only in the second case.
  if (f.last < 0) return false;
  for (int i = 0; i <= f.last; ++i) {
    const KLine &k = set->KLines[i];
    f.C[i] = static_cast<float>(k.closePrice);
    f.O[i] = static_cast<float>(k.openPrice);
    f.H[i] = static_cast<float>(k.high);
    f.L[i] = static_cast<float>(k.low);
    f.V[i] = static_cast<float>(k.curAmount);
  }
  const float *r = ref == Reference::Open ? f.O : ref == Reference::High ? f.H : f.C;
  int first = 0;
  // Searches from the oldest end for the first nonzero price, so that empty K-lines there lengthen
  // the zone. Index 0 is not tested: if nothing else is filled, first stays 0.
  for (int i = f.last; i > 0; --i)
    if (r[i] != 0.0f) {
      first = i;
      break;
    }
  // With 100 filled K-lines and MACD's longest period of 26, z is 99 - 99 + 1 + 26 = 27. Ten empty
  // K-lines at the old end would make it 37.
  const long z = static_cast<long>(f.last) - first + extra + longest;
  *result = 0;
  // MACD at its defaults thus needs 28 filled K-lines: with 27, last is 26 and z is 27, so the
  // output is cleared; with 28 only the newest gets values.
  if (f.last < z) {
    techIndex_ClearOutput(set, f.last);
    return false;
  }
  f.z = static_cast<int>(std::min<long>(z, f.last));
  return true;
}

// A line times its scale, truncated towards zero; a value outside the int32 range is none.
int32_t scaled(float value, float scale) {
  const float v = value * scale;
  // Written as a negated range test so that NaN, which fails both comparisons, also ends as no
  // value. Converting such numbers to int32_t would be undefined.
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return STOCK_TECH_NO_VALUE;
  return static_cast<int32_t>(v);
}

// Step 8: the values of `lines` lines (the first `noValueLines` of them marked in the zone).
void store(KLineSet *set, const Frame &f, const float *const *lines, int count, float scale, int noValueLines) {
  for (int i = 0; i <= f.last; ++i) {
    TechIndexValue &out = set->selected.out[i];
    // For last = 99 and z = 27, indexes 73 to 99 are the zone and 0 to 72 receive values.
    if (i > f.last - f.z) {
      // This may be fewer or more lines than are stored: VR marks one of its two, MTM marks two
      // but stores one. Lines outside both counts keep what they held.
      for (int j = 0; j < noValueLines; ++j) out.values[j] = STOCK_TECH_NO_VALUE;
    } else {
      for (int j = 0; j < count; ++j) out.values[j] = scaled(lines[j][i], scale);
    }
  }
}

void flag(KLineSet *set, int i, int line, bool on) { set->selected.out[i].flags[line] = on ? 1 : 0; }

int maxOf(int a, int b) { return a > b ? a : b; }
int maxOf(int a, int b, int c) { return maxOf(maxOf(a, b), c); }

// RSV of KDJ and KD: where the close stands in the N-period range.
void rsv(const Frame &f, int n, float *out) {
  Series ll{}, hh{};
  techIndex_LLV(f.L, ll, f.last, n);
  techIndex_HHV(f.H, hh, f.last, n);
  for (int i = 0; i <= f.last; ++i) {
    const float range = hh[i] - ll[i];
    // Entries near the old end stay 0, as does a range of zero, which would otherwise divide by
    // zero. The result is a fraction, not a percentage, hence the scale of 100000 in kdFamily: 0.8
    // is stored as 80000.
    out[i] = i <= f.last - n - 1 && range != 0.0f ? (f.C[i] - ll[i]) / range : 0.0f;
  }
}

// KDJ and KD: K and D (and J) over the RSV.
int kdFamily(KLineSet *set, int id, bool withJ) {
  Frame f;
  int result = 0;
  const int32_t *p = paramsOf(id);
  const int n = p[0], m1 = p[1], m2 = p[2];
  // KD leaves its third parameter out of the longest period, so a large one lengthens the zone for
  // KDJ alone.
  if (!begin(set, id, f, Reference::Close, withJ ? maxOf(n, m1, m2) : maxOf(n, m1), 1, &result)) return result;
  Series r{}, k{}, d{}, j{};
  rsv(f, n, r);
  techIndex_SMA(r, k, f.last, m1, 1);
  techIndex_SMA(k, d, f.last, m2, 1);
  for (int i = 0; i <= f.last; ++i) j[i] = 3.0f * k[i] - 2.0f * d[i];
  const float *lines[] = {k, d, j};
  store(set, f, lines, withJ ? 3 : 2, 100000.0f, withJ ? 3 : 2);
  for (int i = 0; i <= f.last; ++i) {
    const int age = f.last - i;
    // With 9, 3, 3 the flags begin at age 10 for K and 12 for D and J, each smoothing adding its
    // period less one.
    flag(set, i, 0, age >= n + m1 - 2);
    flag(set, i, 1, age >= n + m1 + m2 - 3);
    if (withJ) flag(set, i, 2, age >= n + m1 + m2 - 3);
  }
  return 0;
}

}  // namespace

// ---- Series operations ----

void techIndex_MA(const float *x, float *y, int last, int n) {
  if (n < 1) return;
  for (int i = 0; i <= last; ++i) {
    // Where fewer than n K-lines remain, the input is passed through unaveraged; callers hide such
    // entries with the zone or the flags.
    if (i <= last - n + 1) {
      // Every window is summed afresh. A running sum would round differently and change the last
      // bits of the result.
      float sum = 0.0f;
      for (int j = i; j < i + n; ++j) sum += x[j];
      y[i] = sum / static_cast<float>(n);
    } else {
      y[i] = x[i];
    }
  }
}

void techIndex_SUM(const float *x, float *y, int last, int n) {
  if (n < 1) return;
  // Entries without a full window are not written at all, so the caller must pass a zeroed array;
  // DMI, BRAR and CR read those entries and rely on finding 0.
  for (int i = 0; i <= last - n + 1; ++i) {
    float sum = 0.0f;
    for (int j = i; j < i + n; ++j) sum += x[j];
    y[i] = sum;
  }
}

void techIndex_REF(const float *x, float *y, int last, int n) {
  if (n < 0) return;
  // Entries with no K-line n places older become 0, so the oldest K-line sees a previous price of
  // 0.
  for (int i = 0; i <= last; ++i) y[i] = i <= last - n ? x[i + n] : 0.0f;
}

void techIndex_LLV(const float *x, float *y, int last, int n) {
  if (n < 1) return;
  for (int i = 0; i <= last; ++i) {
    // Without a full window the entry stands for itself, so a high-low range taken there is that
    // of a single K-line.
    if (i > last - n + 1) {
      y[i] = x[i];
      continue;
    }
    float v = 2147483648.0f;
    for (int j = i; j < i + n; ++j) v = std::min(v, x[j]);
    y[i] = v;
  }
}

void techIndex_HHV(const float *x, float *y, int last, int n) {
  if (n < 1) return;
  for (int i = 0; i <= last; ++i) {
    if (i > last - n + 1) {
      y[i] = x[i];
      continue;
    }
    float v = -2147483648.0f;
    for (int j = i; j < i + n; ++j) v = std::max(v, x[j]);
    y[i] = v;
  }
}

void techIndex_SMA(const float *x, float *y, int last, int n, int m) {
  // The period must exceed the weight; otherwise y keeps what the caller put in, which is zeros
  // for the arrays used here.
  if (m >= n || n < 1 || last < 0) return;
  y[last] = x[last];
  const float a = static_cast<float>(n - m), b = static_cast<float>(m), c = static_cast<float>(n);
  // Runs from old to new because each value builds on the one before it in time. With n = 3 and m
  // = 1, an earlier 60 and a new 90 give (2 * 60 + 90) / 3 = 70.
  for (int i = last - 1; i >= 0; --i) y[i] = (a * y[i + 1] + b * x[i]) / c;
}

void techIndex_EMA(const float *x, float *y, int last, int n) {
  if (n < 1 || last < 0) return;
  y[last] = x[last];
  const float a = static_cast<float>(n - 1), c = static_cast<float>(n + 1);
  // For n = 12, an earlier average of 100 and a new 113 give (2 * 113 + 11 * 100) / 13 = 102. The
  // oldest value starts the chain and loses weight with every step.
  for (int i = last - 1; i >= 0; --i) y[i] = (2.0f * x[i] + a * y[i + 1]) / c;
}

// ---- The table and the frame ----

int techIndex_InitParams(TechIndexParams *params) {
  if (!params) return -1;
  for (int id = 0; id < STOCK_TECH_IDS; ++id) std::memcpy(params->params[id], kKinds[id].params, sizeof params->params[id]);
  params->selected = TIT_MACD;
  return 0;
}

int techIndex_Init(TechIndexInfo *info, int id) {
  if (!info || id < 1 || id >= STOCK_TECH_IDS) {
    STOCK_LOG("[STOCK][STOCK30] techIndex_Init Error,not found that index \n");
    return -1;
  }
  const TechIndexKind &kind = kKinds[id];
  std::memset(info->name, 0, sizeof info->name);
  std::strncpy(info->name, kind.name, sizeof info->name - 1);
  std::memcpy(info->params, paramsOf(id), sizeof info->params);
  info->paramCount = kind.paramCount;
  info->lineCount = kind.lineCount;
  std::memset(info->lineNames, 0, sizeof info->lineNames);
  for (int j = 0; j < 4 && kind.lines[j]; ++j) std::strncpy(info->lineNames[j], kind.lines[j], 15);
  return 0;
}

void techIndex_ClearOutput(KLineSet *set, int n) {
  if (!set) return;
  // The bound n is the last index, included. Only values are cleared; the flags keep their earlier
  // state.
  for (int i = 0; i <= n && i < STOCK_TECH_RECORDS; ++i)
    for (int32_t &v : set->selected.out[i].values) v = STOCK_TECH_NO_VALUE;
}

int techIndex_Calculate(KLineSet *set, int id) {
  if (!set) return -1;
  using Routine = int (*)(KLineSet *);
  // Slot 0 is null, so the range check on the id must stay ahead of the call.
  static constexpr Routine kRoutines[STOCK_TECH_IDS] = {
      nullptr,           techIndex_CalcMACD, techIndex_CalcVR,    techIndex_CalcRSI,   techIndex_CalcWR,
      techIndex_CalcKDJ, techIndex_CalcROC,  techIndex_CalcBIAS,  techIndex_CalcDMA,   techIndex_CalcKD,
      techIndex_CalcDMI, techIndex_CalcEXPMA, techIndex_CalcMTM,  techIndex_CalcBRAR,  techIndex_CalcCR,
      techIndex_CalcPSY, techIndex_CalcMA,   techIndex_CalcAMOUNT};
  if (id < 1 || id >= STOCK_TECH_IDS) return -1;
  const int result = kRoutines[id](set);
  // A failed calculation leaves the previously recorded indicator in place. MA and AMOUNT are
  // recorded as well, although they write to blocks of their own.
  if (result >= 0) set->lastIndex = id;
  return result;
}

// ---- The selectable indicators ----

int techIndex_CalcMACD(KLineSet *set) {
  Frame f;
  int result = 0;
  const int32_t *p = paramsOf(TIT_MACD);
  const int s = p[0], l = p[1], m = p[2];
  if (!begin(set, TIT_MACD, f, Reference::Close, maxOf(s, l, m), 1, &result)) return result;
  Series e1{}, e2{}, dif{}, dea{}, macd{};
  techIndex_EMA(f.C, e1, f.last, s);
  techIndex_EMA(f.C, e2, f.last, l);
  for (int i = 0; i <= f.last; ++i) dif[i] = e1[i] - e2[i];
  techIndex_EMA(dif, dea, f.last, m);
  for (int i = 0; i <= f.last; ++i) macd[i] = 2.0f * (dif[i] - dea[i]);
  const float *lines[] = {dif, dea, macd};
  store(set, f, lines, 3, 1.0f, 3);
  const int sl = maxOf(s, l);
  // With 12, 26, 9 the flags begin at ages 25, 33 and 34, but values only at 27 on a fully filled
  // set. A flag alone therefore does not prove that a value is there.
  for (int i = 0; i <= f.last; ++i) {
    const int k = f.last - i;
    flag(set, i, 0, k >= sl - 1);
    flag(set, i, 1, k >= sl + m - 2);
    flag(set, i, 2, k >= sl + m - 1);
  }
  return 0;
}

int techIndex_CalcVR(KLineSet *set) {
  Frame f;
  int result = 0;
  const int32_t *p = paramsOf(TIT_VR);
  const int n = p[0], m = p[1];
  if (!begin(set, TIT_VR, f, Reference::Close, maxOf(n, m), 1, &result)) return result;
  Series u{}, d{}, e{}, su{}, sd{}, se{}, vr{}, mavr{};
  // Stops before the oldest K-line, which has no earlier close to compare with; its volume counts
  // in none of the three sums.
  for (int i = 0; i < f.last; ++i) {
    const float pc = f.C[i + 1];
    if (f.C[i] > pc) u[i] = f.V[i];
    if (f.C[i] < pc) d[i] = f.V[i];
    if (f.C[i] == pc) e[i] = f.V[i];
  }
  techIndex_SUM(u, su, f.last, n);
  techIndex_SUM(d, sd, f.last, n);
  techIndex_SUM(e, se, f.last, n);
  // With no falling or flat volume the ratio has no divisor and 100 is used. Sums of 300 up, 100
  // down and 50 flat give 650 / 250 * 100 = 260, stored as 260000.
  for (int i = 0; i <= f.last - n; ++i)
    vr[i] = sd[i] == 0.0f && se[i] == 0.0f ? 100.0f : (2.0f * su[i] + se[i]) / (2.0f * sd[i] + se[i]) * 100.0f;
  techIndex_MA(vr, mavr, f.last, m);
  const float *lines[] = {vr, mavr};
  store(set, f, lines, 2, 1000.0f, 1);
  for (int i = 0; i <= f.last; ++i) {
    const int k = f.last - i;
    flag(set, i, 0, k >= n);
    flag(set, i, 1, k >= n + m);
    flag(set, i, 2, false);
  }
  return 0;
}

int techIndex_CalcRSI(KLineSet *set) {
  Frame f;
  int result = 0;
  const int32_t *p = paramsOf(TIT_RSI);
  if (!begin(set, TIT_RSI, f, Reference::Close, maxOf(p[0], p[1], p[2]), 1, &result)) return result;
  Series up{}, dn{}, rsi[3]{};
  for (int i = 0; i < f.last; ++i) {
    // Each change goes to one side only, the other getting 0, so the two smoothed series can be
    // compared as gains and losses.
    up[i] = std::max(f.C[i] - f.C[i + 1], 0.0f);
    dn[i] = std::max(f.C[i + 1] - f.C[i], 0.0f);
  }
  for (int j = 0; j < 3; ++j) {
    Series a{}, b{};
    techIndex_SMA(up, a, f.last, f.p[j], 1);
    techIndex_SMA(dn, b, f.last, f.p[j], 1);
    // Average gains of 3 against losses of 1 give 75. With no movement at all the sum is zero and
    // so is the result.
    for (int i = 0; i <= f.last; ++i) rsi[j][i] = a[i] + b[i] == 0.0f ? 0.0f : a[i] * 100.0f / (a[i] + b[i]);
  }
  const float *lines[] = {rsi[0], rsi[1], rsi[2]};
  store(set, f, lines, 3, 1000.0f, 3);
  for (int i = 0; i <= f.last; ++i)
    for (int j = 0; j < 3; ++j) flag(set, i, j, f.last - i >= f.p[j]);
  return 0;
}

int techIndex_CalcWR(KLineSet *set) {
  Frame f;
  int result = 0;
  const int32_t *p = paramsOf(TIT_WR);
  const int n = p[0], m = p[1];
  if (!begin(set, TIT_WR, f, Reference::Close, maxOf(n, m), 1, &result)) return result;
  Series wr[2]{};
  const int periods[2] = {n, m};
  for (int j = 0; j < 2; ++j) {
    Series hh{}, ll{};
    techIndex_HHV(f.H, hh, f.last, periods[j]);
    techIndex_LLV(f.L, ll, f.last, periods[j]);
    for (int i = 0; i <= f.last; ++i) {
      // Only the first line leaves out the oldest n entries, which stay 0; the second is computed
      // for all of them.
      if (j == 0 && i > f.last - n) continue;
      const float range = hh[i] - ll[i];
      // Measures the distance down from the high: high 110, low 100 and close 108 give 20, stored
      // as 20000.
      wr[j][i] = range == 0.0f ? 0.0f : (hh[i] - f.C[i]) * 100.0f / range;
    }
  }
  const float *lines[] = {wr[0], wr[1]};
  store(set, f, lines, 2, 1000.0f, 2);
  for (int i = 0; i <= f.last; ++i) {
    const int k = f.last - i;
    flag(set, i, 0, k >= n - 1);
    flag(set, i, 1, k >= m - 1);
    flag(set, i, 2, false);
  }
  return 0;
}

int techIndex_CalcKDJ(KLineSet *set) { return kdFamily(set, TIT_KDJ, true); }
int techIndex_CalcKD(KLineSet *set) { return kdFamily(set, TIT_KD, false); }

int techIndex_CalcROC(KLineSet *set) {
  Frame f;
  int result = 0;
  const int32_t *p = paramsOf(TIT_ROC);
  const int n = p[0], m = p[1];
  if (!begin(set, TIT_ROC, f, Reference::Close, maxOf(n, m), 1, &result)) return result;
  Series roc{}, rocma{};
  for (int i = 0; i <= f.last - n; ++i) {
    const float r = f.C[i + n];
    // An earlier close of practically zero, as an empty K-line has, gives 0 instead of a huge
    // quotient. From 100 to 110 the result is 10, stored as 10000.
    roc[i] = std::fabs(r) > 0.000001f ? (f.C[i] - r) / r * 100.0f : 0.0f;
  }
  techIndex_MA(roc, rocma, f.last, m);
  const float *lines[] = {roc, rocma};
  store(set, f, lines, 2, 1000.0f, 2);
  for (int i = 0; i <= f.last; ++i) {
    const int k = f.last - i;
    flag(set, i, 0, k >= n);
    flag(set, i, 1, k >= n + m - 1);
  }
  return 0;
}

int techIndex_CalcBIAS(KLineSet *set) {
  Frame f;
  int result = 0;
  const int n = paramsOf(TIT_BIAS)[0];
  if (!begin(set, TIT_BIAS, f, Reference::Close, n, 1, &result)) return result;
  Series a{}, bias{}, biasma{};
  techIndex_MA(f.C, a, f.last, n);
  // Limited to full windows; beyond them the average is just the close itself. A close of 105 over
  // an average of 100 gives 5.
  for (int i = 0; i <= f.last - n + 1; ++i) bias[i] = a[i] == 0.0f ? 0.0f : (f.C[i] - a[i]) / a[i] * 100.0f;
  techIndex_MA(bias, biasma, f.last, n);
  const float *lines[] = {bias, biasma};
  store(set, f, lines, 2, 1000.0f, 2);
  for (int i = 0; i <= f.last; ++i) {
    const int k = f.last - i;
    flag(set, i, 0, k >= n - 1);
    // The second line averages the first over the same n, so two windows must be filled: age 18
    // for a period of 10.
    flag(set, i, 1, k >= 2 * n - 2);
    flag(set, i, 2, false);
  }
  return 0;
}

int techIndex_CalcDMA(KLineSet *set) {
  Frame f;
  int result = 0;
  const int32_t *p = paramsOf(TIT_DMA);
  const int n1 = p[0], n2 = p[1], m = p[2];
  if (!begin(set, TIT_DMA, f, Reference::Close, maxOf(n1, n2, m), 1, &result)) return result;
  Series a{}, b{}, dif{}, ama{};
  techIndex_MA(f.C, a, f.last, n1);
  techIndex_MA(f.C, b, f.last, n2);
  for (int i = 0; i <= f.last; ++i) dif[i] = a[i] - b[i];
  techIndex_MA(dif, ama, f.last, m);
  const float *lines[] = {dif, ama};
  store(set, f, lines, 2, 1.0f, 2);
  const int n = maxOf(n1, n2);
  for (int i = 0; i <= f.last; ++i) {
    const int k = f.last - i;
    // With 10, 50, 6 the difference is flagged from age 49 and its average from 54, when the
    // longer average and then the second window are full.
    flag(set, i, 0, k >= n - 1);
    flag(set, i, 1, k >= n + m - 2);
    flag(set, i, 2, false);
  }
  return 0;
}

int techIndex_CalcDMI(KLineSet *set) {
  Frame f;
  int result = 0;
  const int32_t *p = paramsOf(TIT_DMI);
  const int n = p[0], m = p[1];
  if (!begin(set, TIT_DMI, f, Reference::Close, maxOf(n, m), 1, &result)) return result;
  Series pc{}, ph{}, pl{}, tr{}, dmp{}, dmm{}, str{}, sp{}, sm{}, pdi{}, mdi{}, dx{}, adx{}, refAdx{}, adxr{};
  techIndex_REF(f.C, pc, f.last, 1);
  techIndex_REF(f.H, ph, f.last, 1);
  techIndex_REF(f.L, pl, f.last, 1);
  for (int i = 0; i <= f.last; ++i) {
    // The previous close is included so that a gap between two K-lines counts towards the range.
    tr[i] = std::max(std::max(f.H[i] - f.L[i], std::fabs(f.H[i] - pc[i])), std::fabs(f.L[i] - pc[i]));
    const float hd = f.H[i] - ph[i], ld = pl[i] - f.L[i];
    // Only the larger move counts: a high up by 3 with a low down by 1 gives 3 and 0, and equal
    // moves count on neither side.
    dmp[i] = hd > 0.0f && hd > ld ? hd : 0.0f;
    dmm[i] = ld > 0.0f && ld > hd ? ld : 0.0f;
  }
  techIndex_SUM(tr, str, f.last, n);
  techIndex_SUM(dmp, sp, f.last, n);
  techIndex_SUM(dmm, sm, f.last, n);
  for (int i = 0; i <= f.last; ++i) {
    // Skips entries whose range sum is zero, among them those near the old end that techIndex_SUM
    // never wrote; their lines stay 0.
    if (!(std::fabs(str[i]) > 0.000001f)) continue;
    pdi[i] = sp[i] * 100.0f / str[i];
    mdi[i] = sm[i] * 100.0f / str[i];
    const float both = mdi[i] + pdi[i];
    dx[i] = both == 0.0f ? 0.0f : std::fabs(mdi[i] - pdi[i]) / both * 100.0f;
  }
  techIndex_MA(dx, adx, f.last, m);
  techIndex_REF(adx, refAdx, f.last, m);
  for (int i = 0; i <= f.last; ++i) adxr[i] = (adx[i] + refAdx[i]) / 2.0f;
  const float *lines[] = {pdi, mdi, adx, adxr};
  store(set, f, lines, 4, 1000.0f, 4);
  for (int i = 0; i < f.last; ++i) {
    const int k = f.last - i;
    const bool some = k >= f.z;
    flag(set, i, 0, some);
    flag(set, i, 1, some);
    // The average needs m values from outside the zone: with 14 and 6 the zone is 15 and the flag
    // begins at age 20.
    flag(set, i, 2, some && k >= f.z + m - 1);
    flag(set, i, 3, some && k >= f.z + m - 1);
  }
  return 0;
}

int techIndex_CalcEXPMA(KLineSet *set) {
  Frame f;
  int result = 0;
  const int32_t *p = paramsOf(TIT_EXPMA);
  if (!begin(set, TIT_EXPMA, f, Reference::Close, maxOf(p[0], p[1], p[2]), 1, &result)) return result;
  Series ma[3]{};
  for (int j = 0; j < 3; ++j) techIndex_EMA(f.C, ma[j], f.last, f.p[j]);
  const float *lines[] = {ma[0], ma[1], ma[2]};
  store(set, f, lines, 3, 1.0f, 3);
  // All three lines share one condition, that of the zone, so here the flags begin exactly where
  // the values do.
  for (int i = 0; i <= f.last; ++i)
    for (int j = 0; j < 3; ++j) flag(set, i, j, i <= f.last - f.z);
  return 0;
}

int techIndex_CalcMTM(KLineSet *set) {
  Frame f;
  int result = 0;
  const int32_t *p = paramsOf(TIT_MTM);
  const int n = p[0], m = p[1];
  if (!begin(set, TIT_MTM, f, Reference::Close, maxOf(n, m), 1, &result)) return result;
  Series ref{}, mtm{}, mtmma{};
  techIndex_REF(f.C, ref, f.last, n);
  for (int i = 0; i <= f.last; ++i) mtm[i] = f.C[i] - ref[i];
  techIndex_MA(mtm, mtmma, f.last, m);
  // Only the first line goes through store, because the average starts later and is written in the
  // loop below; the zone is still marked for both.
  const float *lines[] = {mtm};
  store(set, f, lines, 1, 1.0f, 2);
  for (int i = 0; i <= f.last; ++i) {
    const int k = f.last - i;
    const bool written = i <= f.last - f.z;
    flag(set, i, 0, written);
    // With 6 and 6 the zone is 7 and the average begins at age 13. From 7 to 12 its value is not
    // written and its flag is 0, so readers must look at the flag.
    const bool average = written && k > f.z + m - 1;
    if (average) set->selected.out[i].values[1] = scaled(mtmma[i], 1.0f);
    flag(set, i, 1, average);
  }
  return 0;
}

int techIndex_CalcBRAR(KLineSet *set) {
  Frame f;
  int result = 0;
  const int n = paramsOf(TIT_BRAR)[0];
  // The open is the reference, since one of the two ratios rests on it: K-lines without an open
  // count as empty.
  if (!begin(set, TIT_BRAR, f, Reference::Open, n, 1, &result)) return result;
  Series pc{}, ho{}, ol{}, hp{}, pl{}, sho{}, sol{}, shp{}, spl{}, ar{}, br{};
  techIndex_REF(f.C, pc, f.last, 1);
  for (int i = 0; i <= f.last; ++i) {
    ho[i] = f.H[i] - f.O[i];
    ol[i] = f.O[i] - f.L[i];
    hp[i] = std::max(f.H[i] - pc[i], 0.0f);
    pl[i] = std::max(pc[i] - f.L[i], 0.0f);
  }
  techIndex_SUM(ho, sho, f.last, n);
  techIndex_SUM(ol, sol, f.last, n);
  techIndex_SUM(hp, shp, f.last, n);
  techIndex_SUM(pl, spl, f.last, n);
  for (int i = 0; i <= f.last; ++i) {
    // Zero divisors leave the 0 the arrays start with. The ratios are plain, not percentages,
    // which the scale makes up for: 60 / 50 = 1.2 is stored as 120000.
    if (sol[i] != 0.0f) ar[i] = sho[i] / sol[i];
    if (std::fabs(spl[i]) > 0.000001f) br[i] = shp[i] / spl[i];
  }
  const float *lines[] = {ar, br};
  store(set, f, lines, 2, 100000.0f, 2);
  for (int i = 0; i < f.last; ++i) {
    flag(set, i, 0, f.last - i >= f.z);
    flag(set, i, 1, f.last - i >= f.z);
  }
  return 0;
}

int techIndex_CalcCR(KLineSet *set) {
  Frame f;
  int result = 0;
  const int32_t *p = paramsOf(TIT_CR);
  const int n = p[0], m1 = p[1], m2 = p[2];
  if (!begin(set, TIT_CR, f, Reference::High, n, 1, &result)) return result;
  Series tp{}, pm{}, hp{}, pl{}, shp{}, spl{}, cr{}, a1{}, a2{}, ma1{}, ma2{};
  for (int i = 0; i <= f.last; ++i) tp[i] = (f.H[i] + f.L[i] + f.C[i]) / 3.0f;
  // The highs and lows below are compared with the average price of the previous K-line, not with
  // its close.
  techIndex_REF(tp, pm, f.last, 1);
  for (int i = 0; i <= f.last; ++i) {
    hp[i] = std::max(f.H[i] - pm[i], 0.0f);
    pl[i] = std::max(pm[i] - f.L[i], 0.0f);
  }
  techIndex_SUM(hp, shp, f.last, n);
  techIndex_SUM(pl, spl, f.last, n);
  for (int i = 0; i <= f.last; ++i)
    if (std::fabs(spl[i]) > 0.000001f) cr[i] = shp[i] / spl[i] * 100.0f;
  techIndex_MA(cr, a1, f.last, m1);
  techIndex_MA(cr, a2, f.last, m2);
  // The averages are moved towards the newer side: for periods 5 and 10 the shifts are 3 and 5, so
  // each K-line shows an average formed that many K-lines earlier.
  techIndex_REF(a1, ma1, f.last, static_cast<int>(m1 / 2.5 + 1));
  techIndex_REF(a2, ma2, f.last, static_cast<int>(m2 / 2.5 + 1));
  const float *lines[] = {cr, ma1, ma2};
  store(set, f, lines, 3, 1000.0f, 3);
  for (int i = 0; i < f.last; ++i) {
    const int k = f.last - i;
    const bool some = k >= f.z;
    flag(set, i, 0, some);
    flag(set, i, 1, some && k >= f.z + m1 + 1);
    flag(set, i, 2, some && k >= f.z + m2 + 3);
  }
  return 0;
}

int techIndex_CalcPSY(KLineSet *set) {
  Frame f;
  int result = 0;
  const int n = paramsOf(TIT_PSY)[0];
  // With extra at 0 the zone is just n long, which is enough: a window of 12 at age 12 ends one
  // short of the oldest K-line, so each of its closes has a real predecessor.
  if (!begin(set, TIT_PSY, f, Reference::Close, n, 0, &result)) return result;
  Series pc{}, psy{};
  techIndex_REF(f.C, pc, f.last, 1);
  for (int i = 0; i <= f.last - n + 1; ++i) {
    int up = 0;
    // Counts strictly higher closes; unchanged ones do not count. Nine rises in 12 give 0.75,
    // stored as 75000.
    for (int j = i; j < i + n; ++j) up += f.C[j] > pc[j] ? 1 : 0;
    psy[i] = static_cast<float>(up) / static_cast<float>(n);
  }
  const float *lines[] = {psy};
  store(set, f, lines, 1, 100000.0f, 1);
  for (int i = 0; i <= f.last; ++i) flag(set, i, 0, i <= f.last - f.z);
  return 0;
}

// ---- The integer averages ----

namespace {

// The averages of `value` over windows of each parameter, a window stopping at the first
// K-line for which `stops` holds.
template <class Value, class Stops>
int integerAverages(KLineSet *set, TechIndexBlock &block, int id, Value value, Stops stops, bool bytes) {
  // The results go to a block of their own, so these averages leave the selected indicator's
  // output alone.
  techIndex_Init(&block.info, id);
  const int count = std::min(set->count, N);
  if (count < 1) return -1;
  for (int line = 0; line < block.info.paramCount && line < 5; ++line) {
    // In byte mode the parameter is cut to a signed byte, so 200 turns into -56 and the line is
    // skipped by the next test.
    const int n = bytes ? static_cast<int8_t>(block.info.params[line]) : block.info.params[line];
    if (n < 1) continue;
    for (int i = 0; i < count; ++i) {
      int64_t sum = 0;
      bool whole = i + n - 1 < count;
      for (int j = i; j < i + n && j < count; ++j) {
        if (stops(set->KLines[j])) {
          whole = false;
          break;
        }
        sum += value(set->KLines[j], n);
      }
      // The divisor is the full n even for a window cut short: three closes of 100 with n = 5 give
      // 60, with the flag at 0. In byte mode the values arrive already divided.
      block.out[i].values[line] = static_cast<int32_t>(sum / (bytes ? 1 : n));
      block.out[i].flags[line] = whole ? 1 : 0;
    }
  }
  // Success is 1 here, while the selectable indicators return 0; callers should test for a
  // negative result.
  return 1;
}

}  // namespace

int techIndex_CalcMA(KLineSet *set) {
  if (!set) return -1;
  return integerAverages(
      set, set->ma, TIT_MA, [](const KLine &k, int) { return static_cast<int64_t>(k.closePrice); },
      [](const KLine &k) { return k.closePrice == 0; }, false);
}

int techIndex_CalcAMOUNT(KLineSet *set) {
  if (!set) return -1;
  // The division by n happens per K-line, before summing. The averaged figure is curAmount, but it
  // is a zero in amount that ends the window.
  return integerAverages(
      set, set->amount, TIT_AMOUNT, [](const KLine &k, int n) { return static_cast<int64_t>(k.curAmount / n); },
      [](const KLine &k) { return k.amount == 0; }, true);
}
