// The news page over the started test market: the index's titles by category, the page's
// keys and the article asked for by the selected title.
#include "stock_news.h"
#include "stock_keys.h"
#include "stock_model.h"
#include "stock_viewer_pages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class StockNewsTest : public stocktest::ViewerOverMarketTest {
 protected:
  void pump() {
    for (int guard = 0; guard < 20 && app_->hPoll.nPollCount > 0; ++guard) model_procReadEvent(app_, app_->hPoll.handles[0]);
  }
  ZXDataManager &news() { return app_->news; }
  int key(int k) { return ZXDataManager_procIrkeyEvent(&news(), 7, k, ""); }
  static std::string unhex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  }
  // The category's titles as the generator wrote them, both exchanges' in turn.
  std::string titles(int category) {
    std::string out;
    for (const char *m : {"0", "1"})
      for (const auto &h : truth_["news"]["indexes"][m]["headlines"]) {
        const int c = h["category"].get<int>();
        if ((c >= 1 && c <= 3 ? c : 4) != category) continue;
        if (!out.empty()) out += '\n';
        out += unhex(h["title_hex"].get<std::string>());
      }
    return out;
  }
};

TEST_F(StockNewsTest, TitlesByCategoryKeysAndTheSelectedTitlesArticle) {
  ASSERT_EQ(control_executeCommand(app_->commandItems, 1081), 0);
  ASSERT_EQ(app_->stInterParam.page, STOCK_PAGE_NEWS);
  EXPECT_EQ(news().loadState, 1);
  pump();
  for (int c = 1; c <= 4; ++c) {
    ASSERT_NE(news().titleTexts[c - 1], nullptr);
    EXPECT_EQ(news().titleTexts[c - 1], titles(c)) << "category " << c;
  }
  EXPECT_EQ(std::string(news().titles.text, news().titles.textLength), titles(1));

  // Categories move with UP/DOWN between 1 and 4 while nothing is selected.
  EXPECT_EQ(key(STOCK_KEY_UP), -1);
  for (int c = 2; c <= 4; ++c) ASSERT_EQ(key(STOCK_KEY_DOWN), 0);
  EXPECT_EQ(news().category, 4);
  EXPECT_EQ(key(STOCK_KEY_DOWN), -1);
  EXPECT_EQ(std::string(news().titles.text, news().titles.textLength), titles(4));
  for (int c = 3; c >= 1; --c) key(STOCK_KEY_UP);

  // OK selects the first title, OK again asks for its article by the title's number.
  EXPECT_EQ(key(STOCK_KEY_LEFT), -1) << "nothing selected";
  ASSERT_EQ(key(STOCK_KEY_OK), 0);
  EXPECT_EQ(news().selectedLine, 0);
  ASSERT_EQ(key(STOCK_KEY_OK), 0);
  EXPECT_EQ(news().articleShown, 0);
  const auto &first = truth_["news"]["indexes"]["0"]["headlines"][0];
  char want[64];
  std::snprintf(want, sizeof want, "/HQOUTPUT/ZX/CJZX/cjzx%03d.txt", first["word"].get<int>());
  EXPECT_STREQ(news().articlePath, want);
  ASSERT_TRUE(truth_["news"]["articles"].contains(want)) << "the title names one of the market's articles";
  EXPECT_EQ(news().articleOffset, first["offset"].get<int>());
  EXPECT_EQ(news().articleLength, first["length"].get<int>());
  pump();
  EXPECT_EQ(news().articleFlags & 0x1u, 0x1u) << "the article arrived";
  EXPECT_EQ(news().article.textLength, first["length"].get<int>()) << "laid out whole";
  EXPECT_EQ(ZXDataManager_openArticle(&news(), 9, 1), 0) << "no such title";

  // The article's text is laid out bounded by the buffer it arrived in.
  static char text[] = "ARTICLE TEXT";
  uint8_t *saved = app_->ZxData;
  const int32_t savedSize = app_->zxDataSize;
  app_->ZxData = reinterpret_cast<uint8_t *>(text);
  app_->zxDataSize = static_cast<int32_t>(sizeof text - 1) + 128;
  news().articleOffset = 8, news().articleLength = 1000;
  ZXDataManager_fileArrived(&news(), STOCK_KIND_ZX);
  EXPECT_EQ(std::string(news().article.text, news().article.textLength), "TEXT");
  EXPECT_EQ(news().articleFlags & 0x1u, 0x1u);
  app_->ZxData = saved, app_->zxDataSize = savedSize;

  // BACK closes the article, drops the selection, then leaves for the menu.
  EXPECT_EQ(key(STOCK_KEY_BACK), 0);
  EXPECT_EQ(news().articleShown, -1);
  EXPECT_EQ(key(STOCK_KEY_BACK), 0);
  EXPECT_EQ(news().selectedLine, -1);
  key(STOCK_KEY_BACK);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_MENU);
  EXPECT_EQ(news().titleTexts[0], nullptr) << "released on leaving";
}

}  // namespace
