// A full repaint of the K-line page (240 daily bars with their price averages, volume
// averages and MACD, 640 x 526) beside a plain cairo reference that fills the same rectangles
// and strokes the same lines from coordinates worked out before the clock starts. Prints both
// times per repaint and their ratio. A repaint must fit in one 20 ms tick: the goal is under
// 10 ms and within 3 x the reference.
//
// Without the font manager the titles and labels are measured but not drawn, as the
// reference draws no text either; the viewer's log lines are off.
#include "bench_smoke.h"

#include "app_stock3.h"
#include "stock_chart_managers.h"
#include "stock_control.h"
#include "stock_layout_kline.h"
#include "stock_model.h"
#include "stock_tech_index.h"
#include "stock_util.h"
#include "stock_xdc.h"

#include "sdk_print.h"

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kBars = 240;

// The generator starts from a constant, so each run gets the same bars. Index 0 ends up the newest
// bar, since the walk starts at the highest index and each close leads to the open of the index
// below.
void fillBars(KLineSet &set) {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  // A 64-bit product shifted right by 40 leaves 24 bits, so the int is never negative and next() %
  // 100 stays within 0 to 99. The state must not start at zero, because these shifts and xors
  // would keep it there.
  auto next = [&] {
    state ^= state >> 12, state ^= state << 25, state ^= state >> 27;
    return static_cast<int>((state * 2685821657736338717ull) >> 40);
  };
  int close = 10000;
  set.count = kBars;
  for (int i = kBars - 1; i >= 0; --i) {  // oldest first
    const int open = close + next() % 100 - 50;
    close = std::max(100, open + next() % 300 - 150);
    // The high is at or above open and close and the low at or below them. The floor matters after
    // a long fall: from a close of 100 the open can be 50, and 50 - 79 would give a negative low
    // without it.
    const int high = std::max(open, close) + next() % 80, low = std::max(1, std::min(open, close) - next() % 80);
    const int volume = 100000 + next() % 50000;
    // Keeps the day within 1 to 28 and the month within 1 to 12: i = 27 gives 20240128, i = 28
    // gives 20240201 and i = 239 gives 20240916.
    const int day = 20240101 + (i % 28) + 100 * ((i / 28) % 12);
    // The last field divides before it multiplies to stay within int: 149999 * 20000 would
    // overflow, while 14999 * 200 is 2999800.
    set.KLines[i] = KLine{day, high, low, close, open, volume, volume / 10 * (close / 100)};
  }
  techIndex_setType(&set.ma.info, TIT_MA);
  techIndex_setType(&set.amount.info, TIT_AMOUNT);
  techIndex_setType(&set.selected.info, TIT_MACD);
  // The calculations come after the loop because they work from the finished bars; referenceShapes
  // then reads their out values.
  techIndex_Calculate(&set, TIT_MACD);
  techIndex_Calculate(&set, TIT_MA);
  techIndex_Calculate(&set, TIT_AMOUNT);
}

// One cairo rectangle in pixels, coloured 0xAARRGGBB; fill chooses between a filled shape and a
// one-pixel outline.
struct Rect {
  int x, y, w, h;
  uint32_t colour;
  bool fill;
};
struct Line {
  int x1, y1, x2, y2;
  uint32_t colour;
};

// Unpacks 0xAARRGGBB into the 0 to 1 components cairo expects: 0xFF00FF00 becomes red 0, green 1,
// blue 0, alpha 1.
void source(cairo_t *cr, uint32_t c) {
  cairo_set_source_rgba(cr, (c >> 16 & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        (c >> 24) / 255.0);
}

// The reference's shapes: the panes' backgrounds, the candles with their shadows, the volume
// bars, the averages' and MACD's segments, from the same mapping as the page's.
void referenceShapes(const KLineSet &set, std::vector<Rect> &rects, std::vector<Line> &lines) {
  const StockRect panes[] = {{0, 0, 640, 240}, {0, 240, 640, 130}, {0, 370, 640, 150}};
  for (const StockRect &p : panes) rects.push_back({p.x, p.y, p.w, p.h, 0xFF000000u, true});
  StockChartMap price{}, volume{}, macd{};
  // Each map ends inside its pane, such as 26 + 214 = 240 for the price. The value ranges are
  // fixed, not taken from the bars.
  stock_chartMapInit(&price, 0, 26, 575, 214, kBars, -1, 8000, 12000);
  stock_chartMapInit(&volume, 0, 266, 575, 104, kBars, -1, 0, 160000);
  stock_chartMapInit(&macd, 0, 397, 575, 105, kBars, -1, -500, 500);
  auto at = [](const StockChartMap &m, int i, int v) {
    std::pair<int, int> p;
    stock_chartMap(&m, i, v, &p.first, &p.second);
    return p;
  };
  for (int i = 0; i < kBars; ++i) {
    const KLine &k = set.KLines[i];
    const auto [x, yHigh] = at(price, i, k.high);
    const int yLow = at(price, i, k.low).second;
    const int yOpen = at(price, i, k.openPrice).second, yClose = at(price, i, k.closePrice).second;
    lines.push_back({x, yHigh, x, std::min(yOpen, yClose), 0xFFFF0000u});
    lines.push_back({x, std::max(yOpen, yClose), x, yLow, 0xFFFF0000u});
    // When open and close fall on the same row the height would be 0, so it is raised to 1 and the
    // body still gets drawn.
    rects.push_back({x, std::min(yOpen, yClose), 1, std::max(std::abs(yOpen - yClose), 1), 0xFFFF0000u, k.closePrice < k.openPrice});
    const auto [vx, vTop] = at(volume, i, k.curAmount);
    lines.push_back({vx, vTop, vx, at(volume, i, 0).second, 0xFF00FF00u});
    const auto [mx, mZero] = at(macd, i, 0);
    // The remainder keeps its sign and stays within -499 to 499, inside the map's -500 to 500:
    // -730 becomes -230.
    lines.push_back({mx, mZero, mx, at(macd, i, set.selected.out[i].values[2] % 500).second, 0xFF0000FFu});
    // The oldest bar has no older neighbour to join, so 240 bars give 239 segments per average;
    // its candle and bars are already added above.
    if (i + 1 >= kBars) continue;
    for (int j = 0; j < set.ma.info.lineCount; ++j) {
      const auto a = at(price, i + 1, set.ma.out[i + 1].values[j]), b = at(price, i, set.ma.out[i].values[j]);
      lines.push_back({a.first, a.second, b.first, b.second, 0xFFFFFFFFu});
    }
    for (int j = 0; j < set.amount.info.lineCount; ++j) {
      const auto a = at(volume, i + 1, set.amount.out[i + 1].values[j]), b = at(volume, i, set.amount.out[i].values[j]);
      lines.push_back({a.first, a.second, b.first, b.second, 0xFFFFFF00u});
    }
    for (int j = 0; j < 2; ++j) {
      const auto a = at(macd, i + 1, set.selected.out[i + 1].values[j] % 500), b = at(macd, i, set.selected.out[i].values[j] % 500);
      lines.push_back({a.first, a.second, b.first, b.second, 0xFF00FFFFu});
    }
  }
}

void drawReference(cairo_t *cr, const std::vector<Rect> &rects, const std::vector<Line> &lines) {
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1);
  // Wipes the surface first, so no round draws over the pixels of the one before; OVER must be
  // restored before the shapes are drawn.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  for (const Rect &r : rects) {
    source(cr, r.colour);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    if (r.fill) cairo_fill(cr);
    else cairo_stroke(cr);
  }
  for (const Line &l : lines) {
    source(cr, l.colour);
    cairo_move_to(cr, l.x1, l.y1);
    cairo_line_to(cr, l.x2, l.y2);
    cairo_stroke(cr);
  }
}

template <typename F>
double millisecondsEach(int rounds, F &&f) {
  // This extra call is left out of the time, so f runs rounds + 1 times; rounds must be above zero
  // for the division.
  f();  // warm
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return took.count() / rounds;
}

}  // namespace

int main() {
  AppStock3 *app = model_newApplication(nullptr);
  if (!app) return 1;
  static constexpr std::pair<int, uint32_t> kColours[] = {
      {5001, 0x000000}, {5002, 0x204080}, {5013, 0x00FFFF}, {5014, 0xFF0000}, {5015, 0xFFFFFF}, {5016, 0x00C000},
      {5021, 0x800000}, {5022, 0xC0C0C0}, {5032, 0xFFFF00}, {5043, 0xFFFFFF}, {5044, 0xFFFF00}, {5045, 0xFF00FF},
      {5046, 0x00FF00}, {5047, 0xFF0000}, {5053, 0x808080}, {5054, 0x00FFFF},
  };
  for (auto [id, value] : kColours) model2_setColorItem(app, id, value);
  *control_getRect(app, 4030, 4031) = StockRect{0, 0, 640, 240};
  *control_getRect(app, 4030, 4032) = StockRect{0, 240, 640, 130};
  *control_getRect(app, 4030, 4033) = StockRect{0, 370, 640, 150};
  app->stInterParam.page = 3;
  app->stInterParam.repaintFlags = 0xFFFF;
  fillBars(app->klines);
  // A reference, so the assignments reach the shared view itself. It spans all 240 bars, as many
  // as the reference maps are given.
  KSView &view = stock_chartViews()->ks;
  view.first = 0, view.last = kBars, view.cursor = -1, view.bars = kBars, view.flags = STOCK_VIEW_DATA;

  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 526);
  StockXdc *dc = xdc_createForCairo(surface);
  app->paintDc = dc;
  std::vector<Rect> rects;
  std::vector<Line> lines;
  // Needs the indicators that fillBars calculated, and stays outside the timed lambda so that only
  // drawing is measured.
  referenceShapes(app->klines, rects, lines);
  cairo_t *cr = cairo_create(surface);

  // The viewer's log lines off, as on a box without debugging.
  sdk_print_setSwitch(0);
  const int rounds = benchCount(200);
  const double page = millisecondsEach(rounds, [&] { layoutRX_draw(app); });
  const double reference = millisecondsEach(rounds, [&] { drawReference(cr, rects, lines); });
  // The times are only printed: a slow repaint does not change the exit code.
  std::printf("K-line page repaint (%d bars): %.3f ms; cairo reference (%zu rectangles, %zu lines): %.3f ms; ratio %.2f\n",
              kBars, page, rects.size(), lines.size(), reference, reference > 0 ? page / reference : 0.0);

  cairo_destroy(cr);
  // The application lets go of the context before it is destroyed, and the surface goes after both
  // contexts that draw on it.
  app->paintDc = nullptr;
  xdc_destroy(dc);
  cairo_surface_destroy(surface);
  model_deleteApplication(app);
  return 0;
}
