// The stock screen's views on a real surface over the started test market: the status bar
// (typed code, notice, current stock and clock, the index strip from the market's own index
// quotes, the letter keyboard and the code input's list), the news and help pages and the
// loading progress, read back as the texts drawString was given and as pixels; which of the
// page painter, the status bar and the notice line a paint runs for each invalidate flag, the
// video window left transparent under the advert; the keys' way through the code input; the
// tick's marquee step, message expiry and pending resort.
#include "stock_market_fixture.h"
#include "stock_test_env.h"

#include "sdk_test_clock.h"

#include "app_stock3_object.h"
#include "stock_commands.h"
#include "stock_control.h"
#include "stock_keys.h"
#include "stock_layout.h"
#include "stock_layout_list.h"
#include "stock_model.h"
#include "stock_news.h"
#include "stock_pages.h"
#include "stock_plugin_core.h"
#include "stock_quote_list.h"
#include "stock_views.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace stocktest {
namespace {

struct Drawn {
  int x, y;
  std::string text;
};

constexpr const char *kCurrentStock = "[\xB5\xB1\xC7\xB0\xB9\xC9\xC6\xB1]";  // "[当前股票]"
constexpr const char *kSh = "\xBB\xA6", *kSz = "\xC9\xEE";                  // "沪", "深"
constexpr const char *kYi = "\xD2\xDA";                                      // "亿"
constexpr const char *kUp = "\xA1\xFC", *kDown = "\xA1\xFD";                 // "↑", "↓"
constexpr int kDigit0 = 272;                                                 // the remote's "0"

// Status bar pieces laid on the page for the tests (the market's percentages are for a window).
constexpr StockRect kTyped{0, 470, 100, 26}, kNotice{100, 470, 300, 26}, kHeader{400, 470, 240, 26},
    kStrip{0, 498, 500, 26}, kClock{500, 498, 140, 26}, kMain{0, 0, 640, 470};

class StockViewsTest : public DrawTest {
 protected:
  static void SetUpTestSuite() {
    writeMarket("stock-views-test", &market_, &truth_);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(market_, ec);
  }
  void SetUp() override {
    DrawTest::SetUp();
    sdk_testClock_hold(1);
    startOverMarket(market_ / "market", &app_);
    app_->paintDc = dc_;
    app_->repaintEnabled = 1;
    // Font levels kept as set (mode 3), large enough for glyphs with cores in the text colour.
    app_->settings.fontSizeMode = 3;
    app_->settings.fontLevels[0] = 8, app_->settings.fontLevels[1] = 5, app_->settings.fontLevels[2] = 3;
    for (auto [group, id, r] : {std::tuple{4000, 4001, kMain}, {4080, 4082, kTyped}, {4080, 4083, kNotice},
                                {4080, 4084, kHeader}, {4080, 4081, kStrip}, {4080, 4085, kClock}})
      *control_getRect(app_, group, id) = r;
    // Colours far apart, so that the glyphs' cores have the text colour exactly.
    app_->parser.color = app_->currentColor;
    for (auto [id, value] : kColours) model2_setColorItem(app_, id, value);
    scheme_ = model_currentColorScheme(app_);
    ASSERT_NE(scheme_, nullptr);
    for (int a : {5001, 5014, 5015, 5016, 5032, 5048})
      for (int b : {5001, 5014, 5015, 5016, 5032, 5048})
        if (a < b) {
          ASSERT_NE(c(a), c(b)) << "the market's scheme tells " << a << " from " << b;
        }
    xdc_setTextObserver(
        [](int x, int y, const char *text, int length, void *self) {
          static_cast<StockViewsTest *>(self)->drawn_.push_back({x, y, std::string(text, static_cast<size_t>(length))});
        },
        this);
    clear();
  }
  void TearDown() override {
    xdc_setTextObserver(nullptr, nullptr);
    stock_clearPageEntries();
    if (app_) model_deleteApplication(app_);
    sdk_testClock_reset();
    DrawTest::TearDown();
  }
  uint32_t c(int item) const { return model_schemeColor(scheme_, item) | 0xFF000000u; }
  int count(uint32_t colour, const StockRect &r) {
    int n = 0;
    for (int j = std::max(0, r.y); j < std::min(526, r.y + r.h); ++j)
      for (int i = std::max(0, r.x); i < std::min(640, r.x + r.w); ++i) n += pixel(i, j) == colour;
    return n;
  }
  const Drawn *find(const std::string &text) const {
    for (const Drawn &d : drawn_)
      if (d.text == text) return &d;
    return nullptr;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Drawn &d : drawn_) out.push_back(d.text);
    return out;
  }
  // The width of a text in the status bar's font.
  int width(const std::string &text) {
    StockFontImpl *font = control_getFont(app_, 3);
    StockFontImpl *previous = xdc_selectFont(dc_, font);
    int w = 0, h = 0;
    xdc_getStringSize(dc_, &w, &h, text.c_str(), static_cast<int>(text.size()));
    xdc_selectFont(dc_, previous);
    xdc_releaseFont(font);
    return w;
  }
  const nlohmann::json &quoteOf(const char *code) const {
    for (const auto &s : truth_["stocks"])
      if (s["code"] == code) return s["quote"]["values"];
    ADD_FAILURE() << code;
    return truth_;
  }
  // Overwrites the latest price of `serial`'s stored quote record.
  void setLatest(int serial, int32_t value) {
    for (int row = 0; row < 2; ++row)
      for (int k = 0; k < STOCK_FILES_PER_MARKET; ++k) {
        const StockSerialRange r = app_->serialRange[row][k];
        if (r.first == 0 || serial < r.first || serial > r.last) continue;
        BlockBuffer *store = app_->quotes[row].stores[k];
        blockBuffer_seek(store, static_cast<long>(serial - r.first) * STOCK_QUOTE_RECORD + 11 + 4 * STOCK_QUOTE_LATEST,
                         BLOCK_SEEK_SET);
        ASSERT_EQ(blockBuffer_write(store, &value, 4), 0);
        return;
      }
    FAIL() << "no quote record of " << serial;
  }
  static std::string printed(const char *format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
  }

  static constexpr std::pair<int, uint32_t> kColours[] = {
      {5001, 0x000000}, {5002, 0x204080}, {5011, 0xFFFF00}, {5012, 0x00FF00}, {5013, 0x00FFFF},
      {5014, 0xFF0000}, {5015, 0xFFFFFF}, {5016, 0x00C000}, {5021, 0x800000}, {5032, 0xFFFF40},
      {5048, 0x4080C0}, {5053, 0x808080},
  };
  static inline fs::path market_;
  static inline nlohmann::json truth_;
  AppStock3 *app_ = nullptr;
  const StockColorScheme *scheme_ = nullptr;
  std::vector<Drawn> drawn_;
};

TEST_F(StockViewsTest, TheIndexStripCurrentStockAndClockComeFromTheMarketsFiles) {
  app_->curQh = 2;
  EXPECT_EQ(StatusBar_paintAll(app_), 1);
  const nlohmann::json &stock = truth_["stocks"][1];
  const std::string header = std::string(kCurrentStock) + " " + stock["code"].get<std::string>() + " - " +
                             std::string(reinterpret_cast<const char *>(app_->statusBar.name));
  EXPECT_NE(find(header), nullptr) << "the current stock";
  EXPECT_GT(std::strlen(app_->statusBar.name), 0u);
  const int t = truth_["system"]["time"];
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d", t / 10000, t / 100 % 100);
  EXPECT_NE(find(clock), nullptr) << clock;

  // Each half: label, turnover in 亿 right-aligned, the index value after the label in the
  // colour of its change, then the arrow and the change.
  const int half = kStrip.w / 2;
  const char *codes[2] = {"1A0001", "399001"};
  const char *labels[2] = {kSh, kSz};
  for (int m = 0; m < 2; ++m) {
    const nlohmann::json &v = quoteOf(codes[m]);
    const int32_t latest = v[12], change = latest - v[13].get<int32_t>(), amount = v[23];
    const int x0 = kStrip.x + m * half;
    const std::string turnover = printed("%0.1f", amount / 100000.0) + kYi;
    const std::string value = printed("%0.2f ", latest / 1000.0);
    const std::string moved = std::string(change >= 0 ? kUp : kDown) + printed("%0.2f ", std::abs(change) / 1000.0);
    const Drawn *label = find(labels[m]), *t1 = find(turnover), *t2 = find(value), *t3 = find(moved);
    ASSERT_TRUE(label && t1 && t2 && t3) << codes[m] << " " << value;
    EXPECT_EQ(label->x, x0 + 2);
    EXPECT_EQ(t1->x, x0 + (m == 0 ? half : kStrip.w - half) - width(turnover));
    EXPECT_EQ(t2->x, x0 + width(labels[m]) + 3);
    EXPECT_EQ(t3->x, t2->x + width(value) + 3);
    const uint32_t moving = c(change > 0 ? 5014 : change < 0 ? 5016 : 5015);
    const StockRect valueBox{t2->x, kStrip.y, width(value) + width(moved) + 3, kStrip.h};
    EXPECT_GT(count(moving, valueBox), 0) << codes[m] << ": value and change in the colour of the change";
    EXPECT_EQ(count(c(change > 0 ? 5016 : 5014), valueBox), 0);
  }

  // The large font has no room for the change; an index that reads negative shows blanks and
  // its change still.
  drawn_.clear();
  app_->settings.fontSizeMode = 1;
  StatusBar_paintAll(app_);
  for (const Drawn &d : drawn_) EXPECT_EQ(d.text.rfind(kUp, 0) == 0 || d.text.rfind(kDown, 0) == 0, false) << d.text;
  app_->settings.fontSizeMode = 3;
  app_->settings.fontLevels[0] = 8, app_->settings.fontLevels[1] = 5, app_->settings.fontLevels[2] = 3;
  setLatest(1, -5);
  drawn_.clear();
  StatusBar_paintAll(app_);
  EXPECT_NE(find("  "), nullptr);
  const int32_t previous = quoteOf("1A0001")[13];
  EXPECT_NE(find(std::string(kDown) + printed("%0.2f ", (previous + 5) / 1000.0)), nullptr);
}

TEST_F(StockViewsTest, TypedCodeBracketsAndTheNoticeBeforeAndAfterItScrolls) {
  std::strcpy(app_->statusBar.text, "600");
  StatusBar_setText(&app_->statusBar, "NOTICE TEXT");
  StatusBar_paintAll(app_);
  const int bw = width("[");
  const Drawn *open = find("["), *close = find("]"), *typed = find("600"), *notice = find("NOTICE TEXT");
  ASSERT_TRUE(open && close && typed && notice);
  EXPECT_EQ(open->x, kTyped.x + bw);
  EXPECT_EQ(close->x, kTyped.x + kTyped.w - 2 * bw);
  EXPECT_EQ(typed->x, kTyped.x + 3 * bw);
  EXPECT_EQ(notice->x, kNotice.x + kNotice.w) << "waiting at the right edge";

  // The tick's steps bring it in 20 pixels each, from the right edge.
  for (int i = 0; i < 4; ++i) {
    sdk_testClock_advance(app_->rollSpeed + 1);
    StatusBar_tick(&app_->statusBar, sdk_time_getMs());
  }
  clear();
  drawn_.clear();
  StatusBar_paintMessage(app_);
  ASSERT_NE(find("NOTICE TEXT"), nullptr);
  EXPECT_EQ(find("NOTICE TEXT")->x, kNotice.x + kNotice.w - 60);
  EXPECT_GT(count(c(5032), kNotice), 0);
  EXPECT_EQ(ink(0, 0, 640, kNotice.y), (std::array<int, 4>{-1, -1, -1, -1})) << "the notice line alone";
}

TEST_F(StockViewsTest, TheLetterKeyboardAndTheListOfMatches) {
  KeyInput &input = app_->statusBar.input;
  input.flags = STOCK_INPUT_KEYBOARD | STOCK_INPUT_ACTIVE;
  input.keyRow = 2, input.keyColumn = 6;  // "确认"
  app_->keyboardRect = StockRect{330, 360, 270, 90};
  app_->inputListRect = StockRect{300, 100, 200, 250};
  input.rowCount = 7;  // more than the list holds
  for (int i = 0; i < STOCK_INPUT_ROWS; ++i) {
    std::snprintf(input.rows[i].label, sizeof input.rows[i].label, "NAME%d", i);
    std::snprintf(input.rows[i].key, sizeof input.rows[i].key, i == 2 ? "6000%d" : "K%d", i);
  }
  input.selected = 1;
  StatusBar_paintAll(app_);

  // 28 keys: the 26 letters and the two word keys, 54 pixels wide, after "Z".
  std::vector<std::string> keys = texts();
  const auto a = std::find(keys.begin(), keys.end(), "A");
  ASSERT_NE(a, keys.end());
  keys.erase(keys.begin(), a);
  keys.resize(std::min<size_t>(keys.size(), 28));
  std::vector<std::string> want;
  for (char l = 'A'; l <= 'Z'; ++l) want.push_back(std::string(1, l));
  want.push_back("\xC8\xB7\xC8\xCF");
  want.push_back("\xB9\xD8\xB1\xD5");
  EXPECT_EQ(keys, want);
  const StockRect &k = app_->keyboardRect;
  EXPECT_EQ(pixel(k.x + 3, k.y + 3), c(5048)) << "a key's face";
  EXPECT_EQ(pixel(k.x + 6 * 27 + 3, k.y + 60 + 3), c(5015)) << "the selected key";
  EXPECT_EQ(pixel(k.x + 6 * 27 + 50, k.y + 60 + 3), c(5015)) << "54 pixels wide";
  EXPECT_EQ(pixel(k.x + 8 * 27 + 3, k.y + 60 + 3), c(5048)) << "the close key after it";

  // Five rows at most; the selected one on a bar; names at the left, codes right-aligned.
  std::vector<const Drawn *> names;
  for (const Drawn &d : drawn_)
    if (d.text.rfind("NAME", 0) == 0) names.push_back(&d);
  ASSERT_EQ(names.size(), 5u);
  const StockRect &l = app_->inputListRect;
  const int widest = width("60002");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(names[i]->x, l.x + 1);
    const Drawn *code = find(i == 2 ? "60002" : "K" + std::to_string(i));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->x, l.x + l.w - widest - 1);
    EXPECT_EQ(code->y, names[i]->y);
  }
  const int tall = names[1]->y - names[0]->y;
  EXPECT_EQ(pixel(l.x + l.w - 4, l.y + tall + 4), c(5048)) << "the selected row's bar";
  EXPECT_EQ(pixel(l.x + l.w - 4, l.y + 3 * tall + 4), c(5015)) << "another row";
}

// The news index files arrive between paints, when the context holds no font: the titles are
// measured in the page's own font, so their lines have a height and the page draws them.
TEST_F(StockViewsTest, NewsTitlesArrivingBetweenPaintsShow) {
  ZXDataManager_installPage();
  ASSERT_EQ(control_executeCommand(app_->commandItems, 1081), 0);
  for (int guard = 0; guard < 20 && app_->hPoll.nPollCount > 0; ++guard) model_procReadEvent(app_, app_->hPoll.handles[0]);
  const ZXDataManager &news = app_->news;
  ASSERT_NE(news.titles.text, nullptr);
  EXPECT_GT(news.titles.lineHeight, 0);
  EXPECT_EQ(news.titles.endLine, news.titles.lineCount);
  std::string first;
  const std::string hex = truth_["news"]["indexes"]["0"]["headlines"][0]["title_hex"];
  for (size_t i = 0; i + 1 < hex.size(); i += 2) first += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  drawn_.clear();
  EXPECT_EQ(News_paint(app_, 33, 0, 0), 0);
  EXPECT_NE(find(first), nullptr) << "the first title of category 1 drawn";
}

TEST_F(StockViewsTest, NewsAndHelpPages) {
  *control_getRect(app_, 4060, 4061) = StockRect{0, 0, 640, 40};
  *control_getRect(app_, 4060, 4063) = StockRect{0, 40, 120, 200};
  *control_getRect(app_, 4060, 4062) = StockRect{120, 40, 520, 420};
  *control_getRect(app_, 4060, 4064) = StockRect{120, 40, 520, 420};
  ZXDataManager &news = app_->news;
  news.category = 2, news.articleShown = -1;
  static const char titles[] = "FIRST TITLE\nSECOND TITLE";
  TextArea_SetView(&news.titles, 120, 40, 520, 420, titles, sizeof titles - 1);
  EXPECT_EQ(News_paint(app_, 32, 0, 0), 0);
  EXPECT_TRUE(drawn_.empty()) << "only a paint message paints";
  EXPECT_EQ(News_paint(app_, 33, 0, 0), 0);
  const std::vector<std::string> want = {"\xD7\xCA\xD1\xB6",
                                         "\xC9\xEE\xBD\xBB\xCB\xF9\xB9\xAB\xB8\xE6",
                                         "\xC9\xCF\xD6\xA4\xCB\xF9\xB9\xAB\xB8\xE6",
                                         "\xB9\xC9\xC6\xC0",
                                         "\xC6\xE4\xCB\xFC\xD7\xCA\xD1\xB6",
                                         "FIRST TITLE",
                                         "SECOND TITLE"};
  EXPECT_EQ(texts(), want);
  EXPECT_EQ(drawn_[0].x, 640 / 3);
  EXPECT_EQ(drawn_[0].y, 40 / 3);
  EXPECT_EQ(pixel(3, 40 + 40 + 3), c(5002)) << "the selected category";
  EXPECT_EQ(pixel(3, 40 + 3), c(5001)) << "the first one";
  EXPECT_GT(count(c(5012), StockRect{120, 40, 520, 60}), 0) << "the titles in 5012";

  // Help: the download message at (193, 250) on the 640 × 526 page, the failure, then the
  // pages with the selected one's text; a page past the text shows what there is.
  HelpManager &help = app_->helpView;
  for (int loaded : {0, -1}) {
    help.loaded = loaded;
    drawn_.clear();
    Help_paint(app_, 33, 0, 0);
    ASSERT_FALSE(drawn_.empty());
    EXPECT_EQ(std::pair(drawn_[0].x, drawn_[0].y), std::pair(193, 250));
    EXPECT_EQ(drawn_[0].text.rfind(loaded == 0 ? "\xD5\xFD\xD4\xDA" : "\xB0\xEF\xD6\xFA", 0), 0u);
    EXPECT_NE(find("["), nullptr) << "the status bar after the page";
  }
  *control_getRect(app_, 4070, 4071) = StockRect{0, 0, 640, 40};
  *control_getRect(app_, 4070, 4072) = StockRect{0, 40, 640, 420};
  static const char text[] = "PAGE ONE\nPAGE TWO";
  HelpEntry pages[2] = {};
  std::strcpy(pages[0].title, "P0"), pages[0].offset = 0, pages[0].length = 8;
  std::strcpy(pages[1].title, "P1"), pages[1].offset = 9, pages[1].length = 400;
  help = HelpManager{};
  help.pageCount = 2, help.pages = pages, help.text = reinterpret_cast<const uint8_t *>(text);
  help.textLength = sizeof text - 1, help.loaded = 1, help.page = 1;
  drawn_.clear();
  Help_paint(app_, 33, 0, 0);
  std::vector<std::string> page = texts();
  page.resize(std::min<size_t>(page.size(), 4));
  EXPECT_EQ(page, (std::vector<std::string>{"\xCF\xB5\xCD\xB3\xB0\xEF\xD6\xFA", "P0", "PAGE TWO", "P1"}));
  ASSERT_NE(find("P0"), nullptr);
  EXPECT_GE(find("P0")->x, 640 / 8) << "the pages after the title cell";
  EXPECT_EQ(find("PAGE TWO")->y, 40 + 7 + 5) << "the text area's top inside the rectangle";
  EXPECT_GT(count(c(5012), StockRect{0, 40, 640, 60}), 0);
  EXPECT_EQ(pixel(640 / 8 + 640 / 8 + 3, 3), c(5002)) << "the selected page's cell";
  // About: only the text, no page cells.
  help.about = 1, help.page = 0;
  TextArea_reset(&help.area);
  drawn_.clear();
  Help_paint(app_, 33, 0, 0);
  EXPECT_EQ(texts().at(0), "\xB9\xD8\xD3\xDA");
  EXPECT_EQ(texts().at(1), "PAGE ONE");
  EXPECT_EQ(find("P0"), nullptr);
}

TEST_F(StockViewsTest, TheLoadingPageBarTextsAndTime) {
  ScheduleManager &s = app_->schedule;
  const int barX = 640 / 4, barY = 526 * 4 / 5;
  struct Case {
    int percent, flag, stage, loadStage, seconds;
    std::string main, line, time;
  };
  const Case cases[] = {
      {100, 0, 0, 4, 65, "\xB9\xC9\xC6\xB1\xCF\xB5\xCD\xB3\xD5\xFD\xD4\xDA\xB3\xF5\xCA\xBC\xBB\xAF, \xD2\xD1\xCD\xEA\xB3\xC9  100%", "",
       "1:05"},
      {40, 0, 0, 3, 70, "\xC7\xB0\xB6\xCB\xB7\xFE\xCE\xF1\xC6\xF7\xD5\xFD\xD4\xDA\xB3\xF5\xCA\xBC\xBB\xAF! \xC7\xEB\xC9\xD4\xB5\xC8",
       "", "1:10"},
      {40, 1, 2, 4, 3, "\xB9\xC9\xC6\xB1\xCF\xB5\xCD\xB3\xD5\xFD\xD4\xDA\xB3\xF5\xCA\xBC\xBB\xAF, \xD2\xD1\xCD\xEA\xB3\xC9  40%",
       "\xBD\xE2\xCE\xF6\xCE\xC4\xBC\xFE /hq/shjshq0.dat \xCA\xA7\xB0\xDC\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xBD\xF8\xC8\xEB", "0:03"},
      {40, 3, 0, 4, 31,
       "\xB7\xC7\xB3\xA3\xB1\xA7\xC7\xB8,\xB4\xF2\xBF\xAA\xB9\xC9\xC6\xB1\xCA\xA7\xB0\xDC! \xC7\xEB\xD6\xD8\xD0\xC2\xBD\xF8\xC8\xEB", "",
       "0:31"},
  };
  for (const Case &k : cases) {
    s.percent = k.percent, s.flag = k.flag, s.state = k.stage, s.count = k.seconds;
    std::strcpy(s.text, "/HQ/SHJSHQ0.DAT");
    app_->loadStage = k.loadStage;
    clear();
    drawn_.clear();
    EXPECT_EQ(Progress_paint(app_, 33, 0, 0), 0);
    std::vector<std::string> want = {k.main};
    if (!k.line.empty()) want.insert(want.begin(), k.line);
    want.push_back(k.time);
    EXPECT_EQ(texts(), want) << k.percent << "/" << k.flag;
    ASSERT_NE(find(k.main), nullptr);
    EXPECT_EQ(std::pair(find(k.main)->x, find(k.main)->y), std::pair(barX, barY - 25));
    if (!k.line.empty()) {
      EXPECT_EQ(find(k.line)->y, barY + 25);
    }
    // The bar fills W × percent / 200 of its W / 2, over the frame's left edge.
    const int filled = 640 * k.percent / 200;
    EXPECT_EQ(pixel(barX + 1, barY + 10), 0xFFFFFF00u);
    EXPECT_EQ(pixel(barX + filled - 1, barY + 10), 0xFFFFFF00u);
    EXPECT_NE(pixel(barX + filled + 1, barY + 10), 0xFFFFFF00u);
    EXPECT_EQ(pixel(5, 5), 0xFF000000u);
  }
}

// The paint's rules: which of the page painter, the status bar and the notice line run for
// the invalidate flags, with the code input shown or not; the video window's hole and the
// advert over it.
TEST_F(StockViewsTest, PaintRunsThePainterStatusBarAndNoticeByTheFlags) {
  constexpr uint32_t kPainted = 0xFF123456u, kUnder = 0xFF202020u;
  for (int page : {STOCK_PAGE_QUOTES, STOCK_PAGE_SETTINGS})
    stock_pageEntry(page)->paint = [] {
      AppStock3 *app = appStock3_current();
      return xdc_fillRect(app->paintDc, kMain.x, kMain.y, kMain.w, kMain.h, kPainted) == 0 ? 7 : -1;
    };
  app_->window = dc_;
  app_->pendingRegion = StockRect{};
  app_->videoItems[0] = VideoItem{};
  app_->videoItems[0].x = 20, app_->videoItems[0].y = 60, app_->videoItems[0].w = 200, app_->videoItems[0].h = 150;
  app_->currentVideo = 0;
  const std::string png = picture("ad.png", "im = Image.new('RGB', (10, 10), (255, 0, 0))");
  app_->picAd.picture = xdc_loadImage(reinterpret_cast<const uint8_t *>(png.data()), static_cast<int>(png.size()));
  ASSERT_NE(app_->picAd.picture, nullptr);
  app_->picAd.x = 40, app_->picAd.y = 80, app_->picAd.w = 50, app_->picAd.h = 40;

  struct Case {
    uint32_t flags;
    uint32_t statusMode;
    int page, runState;
    bool video;
    bool painter, statusBar, notice, hole;
    bool fullScreen = false;
    int selected = 1;  // the settings page's selected item
  };
  const Case cases[] = {
      {2, 1, STOCK_PAGE_QUOTES, 2, false, false, true, true, false},
      {2, 0, STOCK_PAGE_QUOTES, 2, false, true, false, false, false},
      {4, 1, STOCK_PAGE_QUOTES, 2, false, false, true, true, false},
      {4, 0, STOCK_PAGE_QUOTES, 2, false, false, false, true, false},
      {0xFFFF, 1, STOCK_PAGE_QUOTES, 2, false, true, true, true, false},
      {0xFFFF, 1, STOCK_PAGE_SETTINGS, 2, false, true, false, false, false},
      {0xFFFF, 1, STOCK_PAGE_QUOTES, 1, false, true, false, false, false},
      {0xFFFF, 1, STOCK_PAGE_QUOTES, 2, true, true, true, true, true},
      {2, 1, STOCK_PAGE_QUOTES, 2, true, false, true, true, false},
      // Full screen the picture is everywhere: the page leaves no window for it.
      {0xFFFF, 1, STOCK_PAGE_QUOTES, 2, true, true, true, true, false, true},
      // The settings page leaves the window open, except while its position panel previews it.
      {0xFFFF, 0, STOCK_PAGE_SETTINGS, 2, true, true, false, false, true, false, 21},
      {0xFFFF, 0, STOCK_PAGE_SETTINGS, 2, true, true, false, false, false, false, 22},
      {0xFFFF, 0, STOCK_PAGE_SETTINGS, 2, true, true, false, false, false, false, 29},
  };
  for (const Case &k : cases) {
    xdc_fillRect(dc_, 0, 0, 640, 526, kUnder);
    app_->stInterParam.repaintFlags = k.flags;
    app_->stInterParam.repaint = 0;
    app_->statusMode = k.statusMode;
    app_->stInterParam.page = k.page;
    app_->runState = k.runState;
    app_->videoShown = k.video;
    app_->videoVisible[k.page] = k.video;
    app_->videoFullScreen = k.fullScreen;
    app_->settingManager.selected = k.selected;
    const int paintsBefore = app_->statusPaints;
    const int result = appStock3_procPaint(app_, 33, 0, 0);
    const std::string what = std::to_string(k.flags) + " box " + std::to_string(k.statusMode) + " page " +
                             std::to_string(k.page) + " state " + std::to_string(k.runState) + (k.video ? " video" : "") +
                             (k.fullScreen ? " full" : "") + " item " + std::to_string(k.selected);
    EXPECT_EQ(result, k.painter ? 7 : 0) << what;
    EXPECT_EQ(pixel(600, 10) == kPainted, k.painter) << what;
    EXPECT_EQ(pixel(kClock.x + 4, kClock.y + 13) == c(5001), k.statusBar) << what;
    EXPECT_EQ(pixel(kTyped.x + 50, kTyped.y + 13) == c(5001), k.statusBar) << what;
    EXPECT_EQ(pixel(kNotice.x + 10, kNotice.y + 13) == c(5001), k.notice) << what;
    EXPECT_EQ(pixel(150, 180) == 0u, k.hole) << what << ": the video shows through";
    EXPECT_EQ(pixel(60, 100) == 0xFFFF0000u, k.hole) << what << ": the advert over it";
    // Once, and once more over a video hole (the list and keyboard lie over the page).
    EXPECT_LE(app_->statusPaints - paintsBefore, k.hole ? 2 : 1) << what << ": status bar paints";
    EXPECT_EQ(app_->stInterParam.repaintFlags, 0u);
  }
  app_->videoFullScreen = 0;
  app_->settingManager.selected = 0;
  xdc_destroyImage(app_->picAd.picture);
  app_->picAd.picture = nullptr;
  app_->window = nullptr;
}

// The display rectangle, zero sizes read as the whole page, and the whole screen while the
// settings page's position panel (items 22 to 29) is selected.
TEST_F(StockViewsTest, TheScreenRectIsTheWholeScreenWhileThePositionPanelIsSelected) {
  struct Case {
    StockRect display;
    int page, selected;
    StockRect expected;
  };
  const Case cases[] = {
      {{10, 20, 600, 500}, STOCK_PAGE_QUOTES, 23, {10, 20, 600, 500}},
      {{10, 20, 0, 0}, STOCK_PAGE_QUOTES, 0, {10, 20, 640, 526}},
      {{10, 20, 600, 500}, STOCK_PAGE_SETTINGS, 21, {10, 20, 600, 500}},
      {{10, 20, 600, 500}, STOCK_PAGE_SETTINGS, 22, {0, 0, 640, 526}},
      {{10, 20, 600, 500}, STOCK_PAGE_SETTINGS, 29, {0, 0, 640, 526}},
      {{10, 20, 600, 500}, STOCK_PAGE_SETTINGS, 30, {10, 20, 600, 500}},
  };
  for (const Case &k : cases) {
    app_->displayRect = k.display;
    app_->stInterParam.page = k.page;
    app_->settingManager.selected = k.selected;
    int x = -1, y = -1, w = -1, h = -1;
    ASSERT_EQ(appStock3_getScreenRect(&x, &y, &w, &h), 1);
    const std::string what = "page " + std::to_string(k.page) + " item " + std::to_string(k.selected);
    EXPECT_EQ(x, k.expected.x) << what;
    EXPECT_EQ(y, k.expected.y) << what;
    EXPECT_EQ(w, k.expected.w) << what;
    EXPECT_EQ(h, k.expected.h) << what;
    EXPECT_EQ(appStock3_getScreenRect(&x, &y, nullptr, &h), -1) << what;
  }
  app_->settingManager.selected = 0;
}

// Keys: the ones passed on to the page, then the code input (while the status line shows)
// before the page's own handler; during start-up only the input sees them.
TEST_F(StockViewsTest, KeysReachTheCodeInputBeforeThePage) {
  static std::vector<std::string> seen;
  seen.clear();
  stock_statusEntry()->inputKey = [](int kind, int key, const char *) {
    if (kind != 0) seen.push_back("input " + std::to_string(key));
    return key == kDigit0 ? 0 : -1;
  };
  stock_pageEntry(STOCK_PAGE_QUOTES)->procKey = [](int, int key, const char *) {
    seen.push_back("page " + std::to_string(key));
    return 0;
  };
  struct Case {
    int message, key;
    uint32_t statusMode;
    int page, runState;
    int result;
    std::vector<std::string> seen;
  };
  const int up = STOCK_KEY_UP, digit = kDigit0;
  const Case cases[] = {
      {7, 304, 1, STOCK_PAGE_QUOTES, 2, 1, {}},
      {7, 1030, 1, STOCK_PAGE_QUOTES, 2, 1, {}},
      {7, up, 1, STOCK_PAGE_QUOTES, 2, 2, {"input " + std::to_string(up), "page " + std::to_string(up)}},
      {7, digit, 1, STOCK_PAGE_QUOTES, 2, 2, {"input " + std::to_string(digit)}},
      {5, '6', 1, STOCK_PAGE_QUOTES, 2, 2, {"input 54", "page 54"}},
      {7, up, 0, STOCK_PAGE_QUOTES, 2, 2, {"page " + std::to_string(up)}},
      {7, up, 1, STOCK_PAGE_LOADING, 1, 2, {"input " + std::to_string(up)}},
  };
  for (const Case &k : cases) {
    seen.clear();
    app_->statusMode = k.statusMode;
    app_->stInterParam.page = k.page;
    app_->runState = k.runState;
    EXPECT_EQ(appStock3_proc(app_, k.message, static_cast<uintptr_t>(k.key), 0), k.result) << k.key;
    EXPECT_EQ(seen, k.seen) << k.key;
  }
  // HOME while running goes to the menu.
  app_->stInterParam.page = STOCK_PAGE_QUOTES;
  app_->runState = 2;
  EXPECT_EQ(appStock3_proc(app_, 7, 512, 0), 2);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_MENU);
}

// The tick: without a code input the status line steps its notice once the step interval has
// passed and expires the message; a quote update left pending resorts the shown list.
TEST_F(StockViewsTest, TheTickStepsTheNoticeExpiresTheMessageAndResorts) {
  QuoteList_installPage();
  StatusBar &bar = app_->statusBar;
  StatusBar_setText(&bar, "NOTICE TEXT");
  StatusBar_paintMessage(app_);  // measured by its first paint
  ASSERT_GT(bar.textW, 0);
  app_->repaintEnabled = 1;
  app_->stInterParam.page = STOCK_PAGE_QUOTES;
  bar.scrollTime = sdk_time_getMs();
  sdk_testClock_advance(app_->rollSpeed);
  app_->stInterParam.repaintFlags = 0;
  appStock3_proc(app_, 0, 0, 0);
  EXPECT_EQ(bar.scrollOffset, 0) << "not more than the interval";
  sdk_testClock_advance(1);
  appStock3_proc(app_, 0, 0, 0);
  EXPECT_EQ(bar.scrollOffset, -20);
  EXPECT_NE(app_->stInterParam.repaintFlags & 0x04, 0u) << "the notice line repainted";

  StatusBar_showMessage(&bar, "\xCE\xDE\xD0\xA7");
  sdk_testClock_advance(2001);
  appStock3_proc(app_, 0, 0, 0);  // this tick steps the notice
  EXPECT_EQ(bar.messageShown, 1);
  appStock3_proc(app_, 0, 0, 0);
  EXPECT_EQ(bar.messageShown, 0) << "the next clears the message";

  ASSERT_EQ(model_sort(app_, STOCK_COL_LATEST, 1), 0);
  ASSERT_EQ(QuoteList_init(&app_->quoteList), 0);
  app_->stInterParam.quotePending = 1;
  appStock3_proc(app_, 0, 0, 0);
  EXPECT_EQ(app_->stInterParam.quotePending, 0) << "resorted on the tick";
  // On the settings page the status line does not tick.
  app_->stInterParam.page = STOCK_PAGE_SETTINGS;
  const int before = bar.scrollOffset;
  sdk_testClock_advance(app_->rollSpeed + 1);
  appStock3_proc(app_, 0, 0, 0);
  EXPECT_EQ(bar.scrollOffset, before);
}

// Every column's text for each of the market's stocks, as the quote table writes them, against
// what python computes from the market's record alone (prices ÷ 1000 with the three-decimal
// rule, change per cent, amounts in 万/亿, the volume ratio's integer and single-precision
// steps, the blanks of suspended stocks and of index lists).
TEST_F(StockViewsTest, QuoteTableColumnsOfTheMarketsStocksAgreeWithTheRecord) {
  const int columns[] = {3001, 3002, 3003, 3004, 3005, 3006, 3007, 3008, 3009, 3010,
                         3011, 3012, 3013, 3014, 3015, 3016, 3017};
  auto hex = [](const std::string &t) {
    std::string out;
    char b[3];
    for (unsigned char ch : t) std::snprintf(b, sizeof b, "%02x", ch), out += b;
    return out;
  };
  nlohmann::json drawn = nlohmann::json::object();
  int suspended = 0, indexes = 0;
  for (const auto &stock : truth_["stocks"]) {
    const int serial = stock["serial"];
    app_->stInterParam.market = stock["market"];
    app_->stInterParam.type = stock["type"];
    suspended += stock["suspended"].get<bool>(), indexes += stock["type"] == 4;
    StockQuote quote{};
    StockCode code{};
    ASSERT_EQ(stock3_getQuoteRecord(app_, static_cast<uint16_t>(serial), &quote), 0);
    ASSERT_EQ(stock3_getCode(app_, static_cast<uint16_t>(serial), &code), 0);
    for (int id : columns) {
      char text[64] = {};
      uint32_t colour = 0;
      ASSERT_EQ(layoutList_columnText(app_, id, serial - 1, &quote, &code, text, sizeof text, &colour), 1) << id;
      drawn[std::to_string(serial)][std::to_string(id)] = hex(text);
    }
  }
  EXPECT_GT(suspended, 0) << "the market holds a suspended stock";
  EXPECT_GT(indexes, 0);

  const fs::path script = market_ / "columns.py", out = market_ / "columns.json";
  std::ofstream(script) << R"(import json, struct, sys
t = json.load(open(sys.argv[1]))
f32 = lambda v: struct.unpack('f', struct.pack('f', v))[0]
def minute(hhmm):
    h, m = hhmm // 100, hhmm % 100
    if h > 12: return min(m + 60 * h - 660, 240) + 1
    if h >= 10: return min(m + 60 * h - 570, 120) + 1
    return m - 29 if m >= 30 else 1
res = {}
for s in t['stocks']:
    q = s['quote']; v = q['values']; typ = s['type']
    three = typ in (2, 5) or (typ == 1 and s['market'] == 0)
    pf = '%0.3f' if three else '%0.2f'
    price = lambda x: pf % (x / 1000.0)
    latest, prev, opn = v[12], v[13], v[14]
    n = minute(q['time'])
    sus = n > 10 and opn == 0
    index = typ == 4
    c = {}
    c[3001] = s['code']
    c[3002] = bytes.fromhex(s['name_hex']).decode('gb2312')
    c[3003] = price(prev)
    for cid, x in ((3004, opn), (3005, v[15]), (3006, v[16]), (3007, latest)):
        c[cid] = '  ' if sus else price(x)
    c[3008] = '  ' if sus else price(latest - prev) if latest != 0 else ('0.000' if three else '0.00')
    if sus: c[3009] = '  '
    elif prev != 0 and latest != 0: c[3009] = ('+' if latest > prev else '') + '%0.2f%%' % ((latest - prev) * 100.0 / prev)
    else: c[3009] = '0.00%'
    c[3010] = '%d' % s['serial']
    amount = v[23]
    c[3011] = '  ' if sus else ('%0.0f\u4e07' % (amount / 10.0) if amount < 100001 else '%0.1f\u4ebf' % (amount / 100000.0))
    V, A = v[17], s['average_volume']
    if sus: c[3012] = '  '
    elif V == 0 or n == 0 or A == 0: c[3012] = '0.00'
    else:
        d = n * A // 240 if A < 240 else n * (A // 240)
        r = f32(f32(V) / f32(d))
        c[3012] = ('%0.1f' if r > 1000 else '%0.2f') % r
    bid = v[7] + v[9] + v[11] + v[29] + v[31]; ask = v[1] + v[3] + v[5] + v[33] + v[35]
    ratio = 0 if bid + ask == 0 else (bid - ask) * 100.0 / (bid + ask)
    c[3013] = '  ' if index else ('+' if ratio > 0 else '') + '%0.2f%%' % ratio
    c[3014] = '  ' if sus else '%0.0f' % v[17]
    c[3015] = '  ' if sus else '%0.0f' % v[18]
    c[3016] = '  ' if index else price(v[6])
    c[3017] = '  ' if index else price(v[0])
    res[str(s['serial'])] = {str(k): x.encode('gb2312').hex() for k, x in c.items()}
json.dump(res, open(sys.argv[2], 'w'))
)";
  ASSERT_EQ(std::system((std::string(STOCK_PYTHON) + " '" + script.string() + "' '" + (market_ / "truth.json").string() +
                         "' '" + out.string() + "'")
                            .c_str()),
            0);
  const nlohmann::json expected = nlohmann::json::parse(readAll(out));
  ASSERT_EQ(expected.size(), truth_["stocks"].size());
  for (const auto &[serial, row] : expected.items())
    for (const auto &[id, text] : row.items()) EXPECT_EQ(drawn[serial][id], text) << "stock " << serial << " column " << id;
}

// A start-up still loading after more than 30 seconds of the loading page's ticks gives up
// with the error page; the ticks count seconds of the held clock, not calls.
TEST_F(StockViewsTest, AStartUpStillLoadingAfterThirtySecondsStops) {
  app_->runState = 1;
  app_->repaintEnabled = 1;
  app_->stInterParam.page = STOCK_PAGE_LOADING;
  app_->schedule = ScheduleManager{};
  app_->schedule.tickTime = sdk_time_getMs();
  app_->pageBoxUrl[0] = '\0';
  for (int second = 1; second <= 30; ++second) {
    for (int i = 0; i < 4; ++i) {
      sdk_testClock_advance(251);
      appStock3_procTimer(app_);
    }
    ASSERT_EQ(app_->schedule.count, second);
  }
  EXPECT_EQ(app_->runState, 1) << "30 seconds: still loading";
  sdk_testClock_advance(1001);
  appStock3_procTimer(app_);
  EXPECT_EQ(app_->runState, 0);
  EXPECT_STREQ(app_->pageBoxUrl, "ui://stock_init_error.htm");
}

// The market's later quote file replaces the first one (as the broadcast's switch does): the
// change notice reopens it, the tick reads it, and the quote table's row and the status bar's
// index strip are repainted with the new prices.
TEST_F(StockViewsTest, AChangedQuoteFileReachesTheTableRowAndTheIndexStrip) {
  layout_installPainters();
  QuoteList_installPage();
  stock_statusEntry()->fileUpdate = [](int kind) {
    AppStock3 *app = appStock3_current();
    return StatusBar_fileUpdate(&app->statusBar, kind);
  };
  *control_getRect(app_, 4020, 4021) = StockRect{0, 40, 640, 30};
  *control_getRect(app_, 4020, 4022) = StockRect{0, 70, 640, 300};
  // Three columns: the code (fixed), the latest price and the change.
  std::memset(app_->listItems, 0, sizeof app_->listItems);
  const int columns[3] = {3001, 3007, 3008};
  for (int i = 0; i < 3; ++i) {
    app_->listItems[i].id = columns[i], app_->listItems[i].fix = i == 0;
    std::snprintf(app_->listItems[i].name, sizeof app_->listItems[i].name, "C%d", i);
    app_->columnWidths[i] = 120;
  }
  app_->stInterParam.market = 0, app_->stInterParam.type = 0, app_->stInterParam.selfSelect = 0;
  ASSERT_EQ(model_sort(app_, STOCK_COL_QH, 0), 0);
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_QUOTES, 1), 0);
  ASSERT_GE(app_->sortResult.count, 1);
  const int serial = static_cast<int>(app_->sortResult.pairs[0].qh);
  const nlohmann::json &switched = truth_["switch"];
  int32_t before = 0, after = 0, indexAfter = 0, indexPrevious = 0;
  for (const auto &q : switched["quotes"]) {
    if (q["serial"] == serial) after = q["values"][12];
    if (q["code"] == "1A0001") indexAfter = q["values"][12], indexPrevious = q["values"][13];
  }
  before = truth_["stocks"][serial - 1]["quote"]["values"][12];
  ASSERT_NE(before, after) << "the switch changes the first row's price";
  auto priceText = [](int32_t v) { return printed("%0.2f", v / 1000.0); };

  auto paintPage = [&] {
    drawn_.clear();
    stock_pageEntry(STOCK_PAGE_QUOTES)->paint();
    StatusBar_paintAll(app_);
  };
  paintPage();
  EXPECT_NE(find(priceText(before)), nullptr);

  // The later file in the market's folder, put back when the test ends.
  const fs::path description = market_ / "carousel.json";
  ASSERT_EQ(std::system((std::string(STOCK_PYTHON) + " " + STOCK_MARKET_TOOL + " --carousel '" + description.string() + "'")
                            .c_str()),
            0);
  std::string later;
  // The switch's files: the "then" step of the stream's description.
  std::function<const nlohmann::json *(const nlohmann::json &)> then = [&](const nlohmann::json &j) -> const nlohmann::json * {
    if (j.is_object() && j.contains("then")) return &j["then"];
    if (j.is_object() || j.is_array())
      for (const auto &item : j)
        if (const nlohmann::json *found = then(item)) return found;
    return nullptr;
  };
  const nlohmann::json carousel = nlohmann::json::parse(readAll(description));
  const nlohmann::json *steps = then(carousel);
  ASSERT_NE(steps, nullptr);
  for (const auto &step : (*steps)[0]["files"])
    if ("/" + step["path"].get<std::string>() == switched["path"].get<std::string>()) {
      const std::string hexText = step["hex"];
      for (size_t i = 0; i + 1 < hexText.size(); i += 2) later += static_cast<char>(std::stoi(hexText.substr(i, 2), nullptr, 16));
    }
  ASSERT_EQ(later.size(), switched["size"].get<size_t>());
  const fs::path file = market_ / "market" / switched["path"].get<std::string>().substr(1);
  const std::string first = readAll(file);
  struct Restore {
    fs::path path;
    std::string bytes;
    ~Restore() { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }
  } restore{file, first};
  std::ofstream(file, std::ios::binary | std::ios::trunc) << later;

  const std::string path = switched["path"];
  app_->stInterParam.repaintFlags = 0;
  EXPECT_EQ(appStock3_proc(app_, 32, 49, reinterpret_cast<uintptr_t>(path.c_str())), 2);
  for (int i = 0; i < 3; ++i) {
    sdk_testClock_advance(20);
    appStock3_proc(app_, 0, 0, 0);
  }
  EXPECT_EQ(app_->stInterParam.repaintFlags & 0x3, 0x3u) << "the table and the status bar invalidated";
  paintPage();
  EXPECT_NE(find(priceText(after)), nullptr) << "the row's new price";
  EXPECT_EQ(find(priceText(before)), nullptr);
  EXPECT_NE(find(printed("%0.2f ", indexAfter / 1000.0)), nullptr) << "the index strip's new value";
  const int32_t change = indexAfter - indexPrevious;
  EXPECT_NE(find(std::string(change >= 0 ? kUp : kDown) + printed("%0.2f ", std::abs(change) / 1000.0)), nullptr);
}

// The memory report over the started market: the record's and the buffer's figures, the code
// and quote stores as the directory sized them, a total that is the sum of what it logged, and
// the same report again (the news list is only read).
TEST_F(StockViewsTest, TheMemoryReportCountsTheStoresAndRepeats) {
  auto report = [&] {
    sdktest::Capture::clear();
    EXPECT_EQ(appStock3_reportMemory(app_), 0);
    std::map<std::string, long> figures;
    for (const std::string &line : sdktest::Capture::lines()) {
      const size_t at = line.find(" have used memory ");
      if (line.rfind("[STOCK][STOCK30] ", 0) != 0 || at == std::string::npos) continue;
      figures[line.substr(17, at - 17)] = std::stol(line.substr(at + 18));
    }
    return figures;
  };
  const std::map<std::string, long> first = report();
  long codes = 0, quotes = 0;
  for (const char *kind : {"code_files", "quote_files"})
    for (const auto &[market, files] : truth_[kind].items())
      for (const auto &f : files) (kind[0] == 'c' ? codes : quotes) += truth_["files"][f["path"].get<std::string>()]["size"].get<long>();
  EXPECT_EQ(first.at("AppStock3 struct"), 56680);
  EXPECT_EQ(first.at("global_buffer"), 81830);
  EXPECT_EQ(first.at("CodeBuf"), codes);
  EXPECT_EQ(first.at("HQBuf"), quotes);
  EXPECT_GT(first.at("FatMgr"), 0);
  EXPECT_EQ(first.count("ScheduleManager image"), 0u) << "zero counts are not logged";
  long sum = 0;
  for (const auto &[name, bytes] : first)
    if (name != "total") sum += bytes;
  EXPECT_EQ(first.at("total"), sum);
  EXPECT_EQ(report(), first);
  EXPECT_EQ(appStock3_reportMemory(nullptr), -1);
}

// The screen dump with "stock-bmp" naming a folder: a 24-bit bitmap of the 640 × 526 page,
// 1,009,974 bytes, whose pixels PIL reads back equal to the surface's. The key is read once
// per process, so the dump runs in a process of its own (a fresh run of this test).
TEST_F(StockViewsTest, TheScreenDumpIsABitmapOfThePage) {
  auto pattern = [&] {
    for (int y = 0; y < 526; y += 26)
      for (int x = 0; x < 640; x += 32)
        xdc_fillRect(dc_, x, y, 32, 26, 0xFF000000u | static_cast<uint32_t>((x * 3 % 256) << 16 | (y / 2) << 8 | ((x + y) & 0xFF)));
    cairo_surface_flush(dc_->surface);
  };
  auto folderOf = [](long pid) { return fs::path("/tmp") / ("stock-views-dump-" + std::to_string(pid)); };
  const fs::path folder = folderOf(getpid());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child dumps into its parent's folder and leaves nothing of its own behind.
  EXPECT_EXIT(
      {
        fs::create_directories(folderOf(getppid()));
        loadConfig("tavrix-font-file = /xfont.dat\nstock-bmp = " + folderOf(getppid()).string() + "\n");
        pattern();
        stock_screenDump(surface_, "in");
        TearDown();
        TearDownTestSuite();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const fs::path dump = folder / "stock_screen_00000_in.bmp";
  ASSERT_TRUE(fs::exists(dump));
  EXPECT_EQ(fs::file_size(dump), 1009974u);
  pattern();
  std::string raw;
  for (int y = 0; y < 526; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint32_t p = pixel(x, y);
      raw += static_cast<char>(p >> 16), raw += static_cast<char>(p >> 8), raw += static_cast<char>(p);
    }
  std::ofstream(folder / "surface.rgb", std::ios::binary) << raw;
  const std::string check = std::string(STOCK_PYTHON) +
                            " -c \"import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                            "assert im.size == (640, 526) and im.mode == 'RGB', (im.size, im.mode)\n"
                            "sys.exit(0 if im.tobytes() == open(sys.argv[2], 'rb').read() else 3)\" '" +
                            dump.string() + "' '" + (folder / "surface.rgb").string() + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace stocktest
