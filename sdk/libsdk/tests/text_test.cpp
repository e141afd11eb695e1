#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sdk_text.h"

namespace {

TEST(StrTrim, RemovesControlWhitespaceAndBlanksOnly) {
  const struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"\t\n\v\f\r abc \r\n", "abc"},
      {"a b", "a b"},
      {" \xD6\xD0 ", "\xD6\xD0"},   // bytes from 0x80 up are text
      {"\xA0x\xA0", "\xA0x\xA0"},
  };
  for (const auto &c : cases) {
    std::string s = c.in;
    EXPECT_EQ(sdk_str_trim(s.data()), s.data());
    EXPECT_STREQ(s.c_str(), c.out) << "input '" << c.in << "'";
  }
  EXPECT_EQ(sdk_str_trim(nullptr), nullptr);
}

TEST(StrSub, CopiesAndRejects) {
  const struct {
    const char *src;
    int start, count, result;
    const char *out;
  } cases[] = {
      {"hello", 1, 3, 1, "ell"}, {"hello", 0, 99, 1, "hello"}, {"hello", 5, 3, 1, ""},
      {"hello", 6, 1, 0, "#"},   {"hello", -1, 2, 0, "#"},     {"hello", 1, 0, 0, "#"},
      {"", 0, 1, 0, "#"},
  };
  for (const auto &c : cases) {
    char dest[16] = "#";
    EXPECT_EQ(sdk_str_sub(dest, c.src, c.start, c.count), c.result) << c.src << " " << c.start;
    EXPECT_STREQ(dest, c.out);
  }
  char dest[4] = "#";
  EXPECT_EQ(sdk_str_sub(dest, nullptr, 0, 1), 0);
  EXPECT_EQ(sdk_str_sub(nullptr, "x", 0, 1), 0);
}

struct Item {
  int key;
  int order;
};

int byKey(const void *a, const void *b) {
  const int x = static_cast<const Item *>(a)->key, y = static_cast<const Item *>(b)->key;
  return (x > y) - (x < y);
}

std::vector<Item> randomItems(size_t n, int keys, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Item> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = {static_cast<int>(rng() % static_cast<unsigned>(keys)), static_cast<int>(i)};
  return v;
}

TEST(Qsort, RangeFormSortsOnlyTheRangeAndKeepsShortRunsStable) {
  for (size_t n : {2u, 13u, 14u, 100u, 5000u}) {
    auto v = randomItems(n, 7, static_cast<unsigned>(n));
    auto expect = v;
    std::stable_sort(expect.begin(), expect.end(), [](const Item &a, const Item &b) { return a.key < b.key; });
    Item scratch;
    sdk_qsort(v.data(), 0, static_cast<int>(n - 1), sizeof(Item), byKey, &scratch);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(v[i].key, expect[i].key) << "n=" << n << " i=" << i;
    if (n <= 13) {  // insertion sort: equal keys keep their order
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(v[i].order, expect[i].order);
    }
  }
  // Only elements 2..5 move.
  std::vector<Item> v = {{9, 0}, {8, 1}, {4, 2}, {3, 3}, {2, 4}, {1, 5}, {0, 6}};
  Item scratch;
  sdk_qsort(v.data(), 2, 5, sizeof(Item), byKey, &scratch);
  const int keys[] = {9, 8, 1, 2, 3, 4, 0};
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].key, keys[i]);
  sdk_qsort(v.data(), 3, 3, sizeof(Item), byKey, &scratch);  // an empty range is left alone
  sdk_qsort(v.data(), 4, 2, sizeof(Item), byKey, &scratch);
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].key, keys[i]);
}

int compareInts(const void *a, const void *b) {
  const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  return (x > y) - (x < y);
}

TEST(Qsort, CountFormAndLargeSortedOrEqualInputOnASmallStack) {
  // Sorted, reversed and all-equal inputs are the worst cases of a first-element pivot: the
  // recursion must stay shallow, so they sort on a thread with a 256 KB stack.
  struct Job {
    int kind;
    bool sorted;
  };
  for (int kind = 0; kind < 3; ++kind) {
    Job job{kind, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr,
                             [](void *arg) -> void * {
                               auto *j = static_cast<Job *>(arg);
                               std::vector<int> v(10000);
                               for (size_t i = 0; i < v.size(); ++i)
                                 v[i] = j->kind == 0 ? static_cast<int>(i) : j->kind == 1 ? static_cast<int>(v.size() - i) : 5;
                               sdk_qsort(v.data(), v.size(), sizeof(int), compareInts);
                               j->sorted = std::is_sorted(v.begin(), v.end());
                               return nullptr;
                             },
                             &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(job.sorted) << "kind " << kind;
  }
  auto items = randomItems(3000, 1000, 42);
  sdk_qsort(items.data(), items.size(), sizeof(Item), byKey);
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.key < b.key; }));
}

TEST(IsUtf8, AcceptsWellFormedSequencesOnly) {
  const struct {
    std::string text;
    int utf8;
  } cases[] = {
      {"", 1},
      {"plain ascii", 1},
      {"\xC3\xA9", 1},                  // two-byte sequences are UTF-8
      {"caf\xC3\xA9 \xE4\xB8\xAD", 1},
      {"\xF0\x9F\x98\x80", 1},
      {"\xF8\x88\x80\x80\x80", 1},
      {"\xFC\x84\x80\x80\x80\x80", 1},
      {"\xC0\x80", 0},                  // 0xC0 and 0xC1 lead nothing
      {"\xC1\xBF", 0},
      {"\x80", 0},
      {"\xBF", 0},
      {"\xFD\x80\x80\x80\x80\x80", 0},
      {"\xFF", 0},
      {"\xE4\xB8", 0},                  // cut off by the end
      {"\xE4\x41\xAD", 0},              // bad continuation
      {"\xD6\xD0\xCE\xC4", 0},          // GBK text
  };
  for (const auto &c : cases) {
    // An exact-size heap copy, so that a read past the length is caught by the sanitizers.
    std::unique_ptr<char[]> exact(new char[c.text.size() + 1]);
    std::memcpy(exact.get(), c.text.data(), c.text.size());
    EXPECT_EQ(sdk_is_utf8(exact.get(), static_cast<int>(c.text.size())), c.utf8) << ::testing::PrintToString(c.text);
  }
  // Only `length` bytes count.
  EXPECT_EQ(sdk_is_utf8("\xE4\xB8\xAD", 2), 0);
  EXPECT_EQ(sdk_is_utf8("ab\xFF", 2), 1);
}

TEST(IsGb2312, PairsAndALastLeadByte) {
  const struct {
    std::string text;
    int gb;
  } cases[] = {
      {"", 1},
      {"ascii only", 1},
      {"\xD6\xD0\xCE\xC4", 1},   // GB2312
      {"\x81\x40\xFE\xFE", 1},   // GBK extension
      {"\xC3\xA9", 1},
      {"abc\xB0", 1},            // a lead byte standing last
      {"abc\x80", 0},
      {"abc\xFF", 0},
      {"\x81\x7F", 0},
      {"\x81\x3F", 0},
      {"\x81\xFF", 0},
      {"\x80\x40", 0},
      {"\xFF\x40", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sdk_is_gb2312(c.text.data(), static_cast<int>(c.text.size())), c.gb) << ::testing::PrintToString(c.text);
}

TEST(Utf8Decode, SequencesAndBytesStandingForThemselves) {
  const struct {
    std::string in;
    std::vector<uint16_t> out;
  } cases[] = {
      {"A\xC3\xA9", {'A', 0xE9}},
      {"\xE4\xB8\xAD", {0x4E2D}},
      {"\xF0\x9F\x98\x80", {0xF600}},  // low 16 bits of U+1F600
      {"\x80\xC1\xFE\xFF", {0x80, 0xC1, 0xFE, 0xFF}},
      {"\xC3\x41", {0xC1}},            // continuation bytes are not tested
      {"ab\xE4\xB8", {'a', 'b'}},      // a cut-off sequence is dropped, nothing is read past it
      {"x\xFC\x80", {'x'}},
  };
  for (const auto &c : cases) {
    std::unique_ptr<char[]> exact(new char[c.in.size()]);
    std::memcpy(exact.get(), c.in.data(), c.in.size());
    std::vector<uint16_t> out(c.in.size() + 1, 0xEEEE);
    const int n = sdk_utf8_decode(out.data(), exact.get(), static_cast<int>(c.in.size()));
    ASSERT_EQ(n, static_cast<int>(c.out.size())) << ::testing::PrintToString(c.in);
    EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + n), c.out);
    EXPECT_EQ(out[n], 0);
  }
  uint16_t out[8];
  EXPECT_EQ(sdk_utf8_decode_str(out, "\xE4\xB8\xAD!"), 2);
  EXPECT_EQ(out[0], 0x4E2D);
  EXPECT_EQ(out[1], '!');
  EXPECT_EQ(sdk_utf8_decode_str(out, "\xE4\xB8"), 0);  // cut off by the terminator
}

TEST(TextHelpers, CaseAndGuardedMove) {
  EXPECT_EQ(sdk_toupper('a'), 'A');
  EXPECT_EQ(sdk_toupper('z'), 'Z');
  EXPECT_EQ(sdk_toupper('A'), 'A');
  EXPECT_EQ(sdk_toupper(0xE9), 0xE9);
  EXPECT_EQ(sdk_tolower('Q'), 'q');
  EXPECT_EQ(sdk_tolower('['), '[');
  EXPECT_EQ(sdk_tolower(-1), -1);

  char buf[] = "abcdef";
  sdk_memmove(buf + 1, buf, 3, __FILE__, __LINE__);
  EXPECT_STREQ(buf, "aabcef");
  sdk_memmove(nullptr, buf, 3, __FILE__, __LINE__);  // logged, nothing moves
  sdk_memmove(buf, nullptr, 3, __FILE__, __LINE__);
  EXPECT_STREQ(buf, "aabcef");
}

}  // namespace
