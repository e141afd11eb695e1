// The block store and the shared routines: block boundaries, reads past the end, refused
// sizes and seeks, rounding, the chart mapping against an exact linear mapping, the letter
// pad, the rise/fall colour and counter.
#include "stock_util.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t start = 1) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), start);
  return bytes;
}

struct StoreDeleter {
  void operator()(BlockBuffer *b) const { blockBuffer_destroy(b); }
};
using Store = std::unique_ptr<BlockBuffer, StoreDeleter>;

TEST(StockBlockBuffer, SizesBlocksAndRefusals) {
  struct Case {
    long size;
    int blocks;  // 0: refused
  } cases[] = {{81830, 20}, {4096, 2}, {1, 1}, {4095, 1}, {0, 0}, {-5, 0},
               {255L * 4096 + 4095, 256}, {256L * 4096, 0}, {1L << 30, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    Store store(blockBuffer_create("code", c.size));
    if (c.blocks == 0) {
      EXPECT_EQ(store, nullptr);
      continue;
    }
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->blockCount, c.blocks);
    EXPECT_STREQ(store->name, "code");
  }
  Store named(blockBuffer_create("a name longer than fifteen", 10));
  ASSERT_NE(named, nullptr);
  EXPECT_STREQ(named->name, "a name longer t");
  Store unnamed(blockBuffer_create(nullptr, 10));
  ASSERT_NE(unnamed, nullptr);
  EXPECT_STREQ(unnamed->name, "");
}

TEST(StockBlockBuffer, ReadsAndWritesAcrossBlocksFromTheLastSeek) {
  Store store(blockBuffer_create("jshq", 81830));
  ASSERT_NE(store, nullptr);
  // A quote record written across the first block boundary: 6 bytes in block 0, 165 in 1.
  const std::vector<uint8_t> record = pattern(171);
  blockBuffer_seek(store.get(), 4090, BLOCK_SEEK_SET);
  EXPECT_EQ(blockBuffer_write(store.get(), record.data(), 171), 0);
  EXPECT_EQ(std::vector<uint8_t>(store->blocks[0] + 4090, store->blocks[0] + 4096),
            std::vector<uint8_t>(record.begin(), record.begin() + 6));
  EXPECT_EQ(std::vector<uint8_t>(store->blocks[1], store->blocks[1] + 165),
            std::vector<uint8_t>(record.begin() + 6, record.end()));
  // The write did not move the position: a read gets the same bytes back.
  std::vector<uint8_t> got(171);
  EXPECT_EQ(blockBuffer_read(got.data(), store.get(), 171), 0);
  EXPECT_EQ(got, record);

  // Exactly the rest of a block leaves the next block untouched.
  store->blocks[2][0] = 0xEE;
  const std::vector<uint8_t> rest = pattern(96, 50);
  blockBuffer_seek(store.get(), 2 * 4096 - 96, BLOCK_SEEK_SET);
  EXPECT_EQ(blockBuffer_write(store.get(), rest.data(), 96), 0);
  EXPECT_EQ(store->blocks[2][0], 0xEE);
  std::vector<uint8_t> back(96);
  EXPECT_EQ(blockBuffer_read(back.data(), store.get(), 96), 0);
  EXPECT_EQ(back, rest);

  // More than two blocks at once, from the middle of one.
  const std::vector<uint8_t> big = pattern(3 * 4096 + 10, 7);
  blockBuffer_seek(store.get(), 5000, BLOCK_SEEK_SET);
  EXPECT_EQ(blockBuffer_write(store.get(), big.data(), static_cast<long>(big.size())), 0);
  std::vector<uint8_t> bigBack(big.size());
  EXPECT_EQ(blockBuffer_read(bigBack.data(), store.get(), static_cast<long>(big.size())), 0);
  EXPECT_EQ(bigBack, big);
}

TEST(StockBlockBuffer, PastTheEndAndSeeksThatDoNotMove) {
  Store store(blockBuffer_create("ocindex", 5000));  // two blocks, 8192 bytes
  ASSERT_NE(store, nullptr);
  const std::vector<uint8_t> bytes = pattern(300);
  blockBuffer_seek(store.get(), 8192 - 100, BLOCK_SEEK_SET);
  EXPECT_EQ(blockBuffer_write(store.get(), bytes.data(), 300), 200);  // 200 bytes found no block
  std::vector<uint8_t> got(300, 0xAA);
  EXPECT_EQ(blockBuffer_read(got.data(), store.get(), 300), 200);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 100), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
  EXPECT_EQ(got[100], 0xAA) << "nothing copied beyond the blocks";

  // A seek into a block beyond the count, and the two unfinished origins, keep the position.
  for (auto [position, origin] : {std::pair{8192L, BLOCK_SEEK_SET}, std::pair{100000L, BLOCK_SEEK_SET},
                                  std::pair{-1L, BLOCK_SEEK_SET}, std::pair{0L, BLOCK_SEEK_CUR},
                                  std::pair{0L, BLOCK_SEEK_END}}) {
    SCOPED_TRACE(position);
    blockBuffer_seek(store.get(), position, origin);
    EXPECT_EQ(store->currentBlock, 1);
    EXPECT_EQ(store->offset, 8192 - 100 - 4096);
  }
  EXPECT_EQ(blockBuffer_read(nullptr, store.get(), 4), 0);
  EXPECT_EQ(blockBuffer_read(got.data(), store.get(), 0), 0);
  EXPECT_EQ(blockBuffer_write(nullptr, bytes.data(), 4), 0);
  blockBuffer_seek(nullptr, 0, BLOCK_SEEK_SET);
  blockBuffer_destroy(nullptr);
}

TEST(StockUtil, CopyPathDateAndRounding) {
  uint8_t out[8] = {};
  const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(stock_copyBytes(out, in, 2, 3), 6u);
  EXPECT_EQ(out[5], 6);
  EXPECT_EQ(out[6], 0);
  EXPECT_EQ(stock_copyBytes(nullptr, in, 2, 3), 0u);
  EXPECT_EQ(stock_copyBytes(out, nullptr, 2, 3), 0u);

  char path[] = "\\HQOUTPUT\\ZX\\CJZX/cjzx007.txt";
  stock_pathToSlash(path);
  EXPECT_STREQ(path, "/HQOUTPUT/ZX/CJZX/cjzx007.txt");

  int y = 0, m = 0, d = 0;
  EXPECT_EQ(stock_splitDate(20261231, &y, &m, &d), 0);
  EXPECT_EQ((std::array<int, 3>{y, m, d}), (std::array<int, 3>{2026, 12, 31}));

  const std::pair<float, int> rounding[] = {{2.5f, 3}, {-2.5f, -3}, {-2.4f, -2}, {2.49f, 2}, {0.0f, 0},
                                            {-0.5f, -1}, {1e20f, 2147483647}, {-1e20f, -2147483647 - 1}};
  for (auto [value, expected] : rounding) {
    SCOPED_TRACE(value);
    EXPECT_EQ(stock_roundFloat(value), expected);
  }
}

TEST(StockUtil, ChartMappingAgainstAnExactLinearMapping) {
  // Prices 10000..12000 on 200 pixels from top 50: ten values a pixel, the maximum at the top;
  // minutes -1..240 on 482 pixels from left 30: two pixels a minute.
  StockChartMap map{};
  stock_chartMapInit(&map, 30, 50, 482, 200, -1, 240, 10000, 12000);
  for (int minute = -1; minute <= 240; ++minute)
    for (int price : {10000, 10010, 11230, 12000}) {
      int px = 0, py = 0;
      stock_chartMap(&map, minute, price, &px, &py);
      ASSERT_EQ(px, 30 + 2 * (minute + 1)) << minute;
      ASSERT_EQ(py, 50 + (12000 - price) / 10) << price;
    }

  // The time-share charts set the values 0..0 only to read the cursor's x: y takes scale 1
  // (its one value at the top edge) and x stays exact.
  stock_chartMapInit(&map, 30, 50, 482, 200, -1, 240, 0, 0);
  for (int minute = -1; minute <= 240; ++minute) {
    int px = 0, py = 0;
    stock_chartMap(&map, minute, 0, &px, &py);
    ASSERT_EQ(px, 30 + 2 * (minute + 1)) << minute;
    ASSERT_EQ(py, 50);
  }
  // A pane of no size: scale 1 on both axes, no division by zero.
  stock_chartMapInit(&map, 7, 9, 0, 0, 5, 100, 3, 80);
  EXPECT_EQ(map.scaleX, 1.0f);
  EXPECT_EQ(map.scaleY, 1.0f);
  int px = 0, py = 0;
  stock_chartMap(&map, 5, 80, &px, &py);
  EXPECT_EQ(px, 7);
  EXPECT_EQ(py, 9);
}

TEST(StockUtil, LetterPadLabels) {
  struct Case {
    int row, column;
    const char *label;  // null: the output is left unchanged
  } cases[] = {{0, 0, "A"}, {0, 9, "J"}, {1, 0, "K"}, {2, 5, "Z"}, {2, 6, "\xC8\xB7\xC8\xCF"},
               {2, 7, "\xB9\xD8\xB1\xD5"}, {2, 8, " "}, {2, 9, " "}, {3, 0, nullptr}, {0, 10, nullptr},
               {-1, 0, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    char out[8] = "keep";
    EXPECT_EQ(stock_letterPadLabel(c.row, c.column, out), 1);
    EXPECT_STREQ(out, c.label ? c.label : "keep");
  }
}

TEST(StockUtil, RiseFallColour) {
  StockColorScheme scheme{};
  scheme.words[6] = 0xFFFF0000;
  scheme.words[7] = 0xFFFFFFFF;
  scheme.words[8] = 0xFF00FF00;
  EXPECT_EQ(stock_compareColor(&scheme, 101, 100), 0xFFFF0000u);
  EXPECT_EQ(stock_compareColor(&scheme, 100, 100), 0xFFFFFFFFu);
  EXPECT_EQ(stock_compareColor(&scheme, 99, 100), 0xFF00FF00u);
  EXPECT_EQ(stock_compareColor(nullptr, 99, 100), 0u);

}

}  // namespace
