// The news, help, advert and picture readers over the test market's files, and the files
// whose counts, offsets and terminators lie.
#include "stock_market_fixture.h"

#include "gif_decoder.h"

namespace {

using stocktest::MarketTest;

// Each test starts from the loaded market, passes a file through openAndRead and compares what the
// reader left in app_ with truth_ or with bytes built by hand. readAs replaces a file of the
// market's folder first, so a malformed file takes the same path as a good one.
class StockTexts : public MarketTest {
 protected:
  void SetUp() override {
    MarketTest::SetUp();
    load();
  }
  // `bytes` as the file at `path` of the market's folder, read by the reader of `kind`.
  int readAs(const std::string &path, const std::string &bytes, StockFile *file) {
    // The leading slash is dropped because joining an absolute path would discard the market's
    // folder: "/index.gif" becomes "index.gif" under it. The stream is a temporary, so the file is
    // flushed and closed before openAndRead opens it.
    std::ofstream(market_ / "market" / path.substr(1), std::ios::binary).write(bytes.data(), bytes.size());
    return openAndRead(path.c_str(), file);
  }
  // The tests pass 0 and 1 for the exchanges' news indexes and 2 for news texts, help and advert.
  StockFile *listed(int market, int kind) { return &app_->files[market][kind][0]; }
  // The pointers are the list's own nodes in list order, not copies, so they must be taken again
  // after a read that rebuilds the list.
  std::vector<ZxIndexHead *> headlines() {
    std::vector<ZxIndexHead *> out;
    for (ZxIndexHead *n = app_->ZxIndexHeadList; n; n = n->next) out.push_back(n);
    return out;
  }
};

TEST_F(StockTexts, TheMarketsNewsHelpAndAdvert) {
  // Both exchanges' indexes build one list, the second file's headlines after the first's.
  std::vector<nlohmann::json> expected;
  for (int m = 0; m < 2; ++m) {
    const auto &index = truth_["news"]["indexes"][std::to_string(m)];
    ASSERT_EQ(app_->fatCount[m][STOCK_KIND_ZXINDEX], 1);
    app_->stInterParam.page = STOCK_PAGE_NEWS;
    // Rows recorded earlier are taken away here, so the comparison after the read sees only what
    // that read caused.
    stocktest::PageRows::take();
    ASSERT_EQ(openAndRead(index["path"].get<std::string>().c_str(), listed(m, STOCK_KIND_ZXINDEX)), 0);
    EXPECT_EQ(stocktest::PageRows::take(), (std::vector<std::string>{"update 6 5 0 0"}));
    for (const auto &h : index["headlines"]) expected.push_back(h);
  }
  EXPECT_EQ(app_->zxHeader, truth_["news"]["header"].get<int>());
  const auto list = headlines();
  ASSERT_EQ(list.size(), expected.size());
  int counts[4] = {};
  for (size_t i = 0; i < list.size(); ++i) {
    const int category = expected[i]["category"];
    // Categories 1 to 3 are kept and any other value becomes 4, so the counter index below,
    // category - 1, stays within 0 to 3.
    EXPECT_EQ(list[i]->category, category >= 1 && category <= 3 ? category : 4) << i;
    EXPECT_EQ(list[i]->attribute, expected[i]["attribute"].get<int>());
    EXPECT_EQ(list[i]->attributeWord, expected[i]["word"].get<int>());
    EXPECT_EQ(list[i]->words[0], expected[i]["offset"].get<int>());
    EXPECT_EQ(list[i]->words[1], expected[i]["length"].get<int>());
    EXPECT_EQ(list[i]->words[2], expected[i]["time"].get<int>());
    // Two hex digits stand for one byte, so a 10-byte title has 20 digits. Only the length is
    // compared, not the title's bytes.
    EXPECT_EQ(std::string(list[i]->headline).size() * 2, expected[i]["title_hex"].get<std::string>().size());
    ++counts[list[i]->category - 1];
  }
  for (int c = 0; c < 4; ++c) EXPECT_EQ(app_->zxCounts[c], counts[c]) << c;
  EXPECT_GT(app_->zxCounts[3], 0) << "the out-of-range categories";

  // A news text is kept whole with 128 spare bytes.
  const std::string article = truth_["news"]["articles"].begin().key();
  ASSERT_EQ(openAndRead(article.c_str(), listed(2, STOCK_KIND_ZX)), 0);
  const std::string text = fileBytes(article);
  EXPECT_EQ(app_->zxDataSize, static_cast<int>(text.size()) + 128);
  // The string is built up to the first zero, so this also needs a zero directly after the text in
  // the spare bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(app_->ZxData)), text);

  // The help entries.
  app_->stInterParam.page = STOCK_PAGE_HELP;
  stocktest::PageRows::take();
  ASSERT_EQ(openAndRead(app_->fat[2][STOCK_KIND_HELP][0].cFileName, listed(2, STOCK_KIND_HELP)), 0);
  EXPECT_EQ(stocktest::PageRows::take(), (std::vector<std::string>{"update 7 6 0 0"}));
  const auto &help = truth_["help"];
  ASSERT_EQ(app_->help.titleNum, static_cast<int>(help.size()));
  for (size_t i = 0; i < help.size(); ++i) {
    EXPECT_EQ(app_->help.pList[i].offset, help[i]["offset"].get<int>());
    EXPECT_EQ(app_->help.pList[i].length, help[i]["length"].get<int>());
  }

  // The advert text, then the status line's caption.
  app_->currentInterface = 3;
  // The index must equal currentInterface, since the expected "text caption 3" row is that
  // interface's caption.
  app_->pageTexts[3] = strdup("caption 3");
  stocktest::PageRows::take();
  ASSERT_EQ(openAndRead(truth_["advert"]["path"].get<std::string>().c_str(), listed(2, STOCK_KIND_AD)), 0);
  EXPECT_EQ(stocktest::PageRows::take(), (std::vector<std::string>{"status 7", "text caption 3"}));
  const std::string advert = fileBytes(truth_["advert"]["path"]);
  EXPECT_EQ(app_->picAd.adLength, static_cast<int>(advert.size()));
  EXPECT_EQ(std::string(app_->picAd.adString), advert);
}

TEST_F(StockTexts, FilesThatLie) {
  auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
  // An entry is 72 bytes: the title padded with zeros to 64, then offset and length. After the
  // 4-byte count, the first entry's text therefore starts at 4 + 72 = 76.
  auto helpEntry = [&](const std::string &title, int32_t offset, int32_t length) {
    std::string e = title;
    e.resize(64, '\0');
    return e + i32(offset) + i32(length);
  };
  const std::string zxPath = truth_["news"]["indexes"]["0"]["path"];
  const std::string helpPath = app_->fat[2][STOCK_KIND_HELP][0].cFileName;
  {  // A news index of its header only.
    ASSERT_EQ(readAs(zxPath, i32(20240301), listed(0, STOCK_KIND_ZXINDEX)), 0);
    EXPECT_EQ(app_->zxHeader, 20240301);
    EXPECT_EQ(app_->ZxIndexHeadList, nullptr);
  }
  {  // Categories 0 and 7 are counted under 4; a partial record is not read.
    // Records are 80 bytes after the 4-byte header, so the two category bytes lie at 4 and 84. The
    // 40 bytes at the end are half a record and must add no headline.
    std::string record(80, '\0');
    record[4] = 'A';
    std::string b = i32(1) + record + record + std::string(40, 'x');
    b[4] = 0;
    b[84] = 7;
    ASSERT_EQ(readAs(zxPath, b, listed(0, STOCK_KIND_ZXINDEX)), 0);
    ASSERT_EQ(headlines().size(), 2u);
    EXPECT_EQ(app_->zxCounts[3], 2);
    EXPECT_EQ(app_->zxLengths[3], 2);
    EXPECT_EQ(headlines()[1]->category, 4);
  }
  // Each header is followed by its text. With a 1-byte first text the second header starts at 77
  // and ends at 149, the file's size: a text of 500 bytes from there is refused, while an empty
  // one at 149 is accepted. In the huge-count case the file has 78 bytes, so no second header
  // fits.
  struct HelpCase {
    const char *what;
    std::string bytes;
    int entries;
  } cases[] = {
      {"count 0: an empty list", i32(0), 0},
      {"a huge count: bounded by the headers that fit", i32(0x7FFFFFFF) + helpEntry("a", 76, 2) + "xx", 1},
      {"a text past the end ends the list", i32(2) + helpEntry("a", 76, 1) + "x" + helpEntry("b", 149, 500), 1},
      {"a negative offset ends the list", i32(1) + helpEntry("a", -8, 4), 0},
      {"a header past the end ends the list", i32(3) + helpEntry("a", 76, 1) + "x" + helpEntry("b", 149, 0), 2},
  };
  for (const HelpCase &c : cases) {
    SCOPED_TRACE(c.what);
    // A lying file is not an error: the read still returns 0 and keeps the entries before the bad
    // one. All cases share one app_, so each read must also replace the previous list.
    ASSERT_EQ(readAs(helpPath, c.bytes, listed(2, STOCK_KIND_HELP)), 0);
    EXPECT_EQ(app_->help.titleNum, c.entries);
    EXPECT_EQ(app_->help.length, static_cast<int>(c.bytes.size()));
    ASSERT_NE(app_->help.pList, nullptr);
    // The list holds one entry more than titleNum, with an empty title, even when the count is 0.
    EXPECT_EQ(app_->help.pList[c.entries].title[0], '\0') << "the spare entry";
  }
  {  // An advert without a terminating zero is terminated in memory.
    const std::string path = truth_["advert"]["path"];
    ASSERT_EQ(readAs(path, std::string(30, 'A'), listed(2, STOCK_KIND_AD)), 0);
    EXPECT_EQ(std::string(app_->picAd.adString), std::string(30, 'A'));
  }
}

TEST_F(StockTexts, PicturesDecodedOrNull) {
  // The decoder has to be registered before the first read, which expects a real picture.
  image_manager_register_decoder(IMAGE_TYPE_GIF, gif_decoder_create);
  app_->startPictureReady = 0;
  ASSERT_EQ(openAndRead("/index.gif", single(STOCK_KIND_INDEXGIF)), 0);
  EXPECT_EQ(app_->startPictureReady & 1, 1) << "the start page is told";
  ASSERT_NE(app_->indexPicture, nullptr);
  EXPECT_EQ(static_cast<int>(app_->indexPicture->info.width), truth_["pictures"]["/index.gif"][0].get<int>());
  // Bytes that do not decode give no picture, and the page is still told.
  ASSERT_EQ(readAs("/index.gif", "GIF89a not a picture", single(STOCK_KIND_INDEXGIF)), 0);
  // The picture from the earlier read must not remain after a failed decode.
  EXPECT_EQ(app_->indexPicture, nullptr);
  EXPECT_EQ(app_->startPictureReady & 1, 1);
  app_->picAdReady = 0;
  // The path is the start picture's, but the entry is of the advert's kind: the entry decides that
  // the result goes to picAd.picture and picAdReady.
  ASSERT_EQ(readAs("/index.gif", "xyz", single(STOCK_KIND_PICADGIF)), 0);
  EXPECT_EQ(app_->picAd.picture, nullptr);
  EXPECT_EQ(app_->picAdReady, 1) << "the advert's page is told";
}

}  // namespace
