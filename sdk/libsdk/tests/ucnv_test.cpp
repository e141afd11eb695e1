#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sdk_ucnv.h"

namespace {

using Units = std::vector<uint16_t>;

struct Cnv {
  explicit Cnv(const char *name) : c(sdk_ucnv_open(name)) { EXPECT_NE(c, nullptr) << name; }
  ~Cnv() {
    if (c) c->ops->close(c);
  }
  // One toUnicode call with room for `room` units.
  int toU(const std::string &in, Units &out, int &consumed, int room = 64) {
    out.assign(static_cast<size_t>(room), 0xEEEE);
    int outLen = room, inLen = static_cast<int>(in.size());
    const int r = c->ops->toUnicode(c, out.data(), &outLen, in.data(), &inLen);
    out.resize(static_cast<size_t>(outLen));
    consumed = inLen;
    return r;
  }
  int fromU(const Units &in, std::string &out, int &consumed, int mode = 1, int room = 64) {
    out.assign(static_cast<size_t>(room), 'x');
    int outLen = room, inCount = static_cast<int>(in.size());
    const int r = c->ops->fromUnicode(c, out.data(), &outLen, in.data(), &inCount, mode);
    out.resize(static_cast<size_t>(outLen));
    consumed = inCount;
    return r;
  }
  SdkCharsetConverter *c;
};

TEST(Ucnv, OpensExactNamesOnly) {
  for (const char *name : {"gbk", "UTF-8", "big5"}) {
    SdkCharsetConverter *c = sdk_ucnv_open(name);
    ASSERT_NE(c, nullptr) << name;
    ASSERT_NE(c->ops, nullptr);
    c->ops->close(nullptr);  // ignored
    c->ops->close(c);
  }
  for (const char *name : {"GBK", "utf-8", "Big5", "gb2312", "", "latin1"}) EXPECT_EQ(sdk_ucnv_open(name), nullptr) << name;
  EXPECT_EQ(sdk_ucnv_open(nullptr), nullptr);
}

TEST(Ucnv, NamesAndAliases) {
  const char *names[4] = {};
  EXPECT_EQ(sdk_ucnv_get_available_names(names, 4), 3);
  EXPECT_STREQ(names[0], "gbk");
  EXPECT_STREQ(names[1], "UTF-8");
  EXPECT_STREQ(names[2], "big5");
  const char *two[3] = {};
  EXPECT_EQ(sdk_ucnv_listNames(two, 2), 3);
  EXPECT_STREQ(two[1], "UTF-8");
  EXPECT_EQ(two[2], nullptr);

  const struct {
    const char *name;
    int count;
    const char *first, *last;
  } cases[] = {{"gbk", 10, "gb2312", "iso-ir-58"},
               {"UTF-8", 3, "unicode-1-1-utf-8", "x-unicode-2-0-utf-8"},
               {"big5", 1, "BIG-5", "BIG-5"},
               {"GBK", 0, nullptr, nullptr}};
  for (const auto &c : cases) {
    const char *aliases[16] = {};
    EXPECT_EQ(sdk_ucnv_get_aliases(c.name, aliases, 16), c.count) << c.name;
    EXPECT_EQ(sdk_ucnv_listAliases(c.name, aliases, 16), c.count);
    if (c.count) {
      EXPECT_STREQ(aliases[0], c.first);
      EXPECT_STREQ(aliases[c.count - 1], c.last);
    }
  }
  const char *one[2] = {};
  EXPECT_EQ(sdk_ucnv_listAliases("gbk", one, 1), 10);
  EXPECT_EQ(one[1], nullptr);
  EXPECT_EQ(sdk_ucnv_get_aliases(nullptr, one, 1), 0);
}

TEST(Ucnv, SubstitutionAndPassThroughRules) {
  const struct {
    const char *cnv;
    std::string in;
    Units out;
  } decode[] = {
      {"gbk", "A\x80\xFF", {'A', 0x20AC, '?'}},
      {"gbk", "\xD6\xD0", {0x4E2D}},
      {"gbk", "\xA1\x40", {'?'}},             // a pair without a character
      {"gbk", "\x81\x0A", {'?', '\n'}},       // no trail: '?', an ASCII byte kept
      {"gbk", "\x81\x7F", {'?', 0x7F}},
      {"gbk", "\x81\xFF", {'?'}},
      {"big5", "\x80\xA4\x40", {0x80, 0x4E00}},
      {"big5", "\xA3\xE1", {0x20AC}},
      {"big5", "\xA3\xC0", {}},               // a pair without a character writes nothing
      {"big5", "\x81" "a\xFA" "b\xFF", {'a', 'b'}},  // unused lead bytes are dropped
      {"big5", "\xA4\x0A", {'\n'}},           // no trail: the lead is dropped
      {"UTF-8", "\xE4\xB8\xAD" "a", {0x4E2D, 'a'}},
      {"UTF-8", "\xC3\xA9", {0xE9}},
      {"UTF-8", "\xC3\x41", {0x20, 'A'}},
      {"UTF-8", "\xE4\x41", {0x20, 'A'}},
      {"UTF-8", "\xE4\xB8\x41", {0x20, 'A'}},
      {"UTF-8", "\x80" "a", {0x20, 'a'}},
      {"UTF-8", "\xF0\x9F\x98\x80", {0x20, 0x20, 0x20, 0x20}},
  };
  for (const auto &c : decode) {
    Cnv cnv(c.cnv);
    Units out;
    int consumed = 0;
    EXPECT_EQ(cnv.toU(c.in, out, consumed), 1) << c.cnv << " " << testing::PrintToString(c.in);
    EXPECT_EQ(consumed, static_cast<int>(c.in.size()));
    EXPECT_EQ(out, c.out) << c.cnv << " " << testing::PrintToString(c.in);
  }

  const struct {
    const char *cnv;
    Units in;
    int mode;
    std::string out;
  } encode[] = {
      {"gbk", {'a', 0x4E2D}, 1, "a\xD6\xD0"},
      {"gbk", {0x20AC}, 1, "\x80"},
      {"gbk", {0x0E01}, 1, "?"},
      {"gbk", {0x0E01}, 2, "&#3585;"},
      {"gbk", {0x0E01}, 3, "%26%233585%3B"},
      {"gbk", {0x0E01}, 0, "?"},
      {"gbk", {0x0E01}, 7, "?"},
      {"big5", {'a', 0x80, 0x4E00}, 0, "a\x80\xA4\x40"},
      {"big5", {0x00E9, 0x0E01}, 0, "??"},  // never two zero bytes
      {"big5", {0x00A7}, 0, "\xA1\xB1"},
      {"UTF-8", {'a', 0xE9, 0x4E2D, 0xDC00}, 2, "a\xC3\xA9\xE4\xB8\xAD\xED\xB0\x80"},
  };
  for (const auto &c : encode) {
    Cnv cnv(c.cnv);
    std::string out;
    int consumed = 0;
    EXPECT_EQ(cnv.fromU(c.in, out, consumed, c.mode), 1) << c.cnv;
    EXPECT_EQ(consumed, static_cast<int>(c.in.size()));
    EXPECT_EQ(out, c.out) << c.cnv << " mode " << c.mode;
  }
  // U+E781 is written as U+80C6 is.
  Cnv big5("big5");
  std::string a, b;
  int n;
  big5.fromU({0xE781}, a, n);
  big5.fromU({0x80C6}, b, n);
  EXPECT_EQ(a, b);
}

TEST(Ucnv, FromUnicodeStopsBeforeAUnitThatDoesNotFit) {
  const struct {
    const char *cnv;
    int mode;
    int room;
    int written, consumed;
  } cases[] = {
      {"gbk", 2, 7, 1, 1},    // 'a' fits, "&#3585;" needs 7 more
      {"gbk", 2, 8, 8, 2},
      {"gbk", 3, 13, 1, 1},
      {"gbk", 3, 14, 14, 2},
      {"UTF-8", 0, 3, 1, 1},  // U+0E01 takes three bytes
      {"big5", 0, 1, 1, 1},
  };
  for (const auto &c : cases) {
    Cnv cnv(c.cnv);
    std::string out;
    int consumed = 0;
    const int r = cnv.fromU({'a', 0x0E01}, out, consumed, c.mode, c.room);
    EXPECT_EQ(r, c.consumed == 2 ? 1 : 0) << c.cnv << " room " << c.room;
    EXPECT_EQ(static_cast<int>(out.size()), c.written);
    EXPECT_EQ(consumed, c.consumed);
  }
}

TEST(Ucnv, LongestCharacterReferenceFillsAnExactBuffer) {
  // "%26%2365535%3B" is 14 bytes: an output of exactly 14 bytes takes it, with nothing
  // written past it (checked by the sanitizers).
  Cnv gbk("gbk");
  std::unique_ptr<char[]> out(new char[14]);
  int outLen = 14, inCount = 1;
  const uint16_t unit = 0xFFFF;
  EXPECT_EQ(gbk.c->ops->fromUnicode(gbk.c, out.get(), &outLen, &unit, &inCount, 3), 1);
  EXPECT_EQ(std::string(out.get(), static_cast<size_t>(outLen)), "%26%2365535%3B");
}

TEST(Ucnv, ToUnicodeLeavesALastLeadByteAndStopsWhenFull) {
  for (const char *name : {"gbk", "big5"}) {
    Cnv cnv(name);
    Units out;
    int consumed = -1;
    EXPECT_EQ(cnv.toU("a\xA4", out, consumed), 0) << name;
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(out, Units{'a'});
    EXPECT_EQ(cnv.toU("\xA4", out, consumed), 0);
    EXPECT_EQ(consumed, 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(cnv.toU("abc", out, consumed, 2), 0);
    EXPECT_EQ(consumed, 2);
    EXPECT_EQ(out, (Units{'a', 'b'}));
  }
  // A lead byte with a bad trail gives two units in GBK: both must fit.
  Cnv gbk("gbk");
  Units out;
  int consumed;
  EXPECT_EQ(gbk.toU("x\x81\n", out, consumed, 2), 0);
  EXPECT_EQ(consumed, 1);
  EXPECT_EQ(out, Units{'x'});
}

TEST(Ucnv, Utf8KeepsASplitSequenceAcrossCalls) {
  const struct {
    std::vector<std::string> chunks;
    Units out;
  } cases[] = {
      {{"\xE4\xB8", "\xAD"}, {0x4E2D}},
      {{"\xE4", "\xB8", "\xAD"}, {0x4E2D}},
      {{"a\xC3", "\xA9" "b"}, {'a', 0xE9, 'b'}},
      {{"\xE4", "A"}, {0x20, 'A'}},          // the kept lead gives a space, 'A' is read afresh
      {{"\xE4\xB8", "A"}, {0x20, 'A'}},
      {{"\xC3", "\xC3\xA9"}, {0x20, 0xE9}},
      {{"\xE4\xB8", "", "\xAD"}, {0x4E2D}},
  };
  for (const auto &c : cases) {
    Cnv cnv("UTF-8");
    Units all, out;
    for (const auto &chunk : c.chunks) {
      int consumed = -1;
      EXPECT_EQ(cnv.toU(chunk, out, consumed), 1);
      EXPECT_EQ(consumed, static_cast<int>(chunk.size()));  // kept bytes count as consumed
      all.insert(all.end(), out.begin(), out.end());
    }
    EXPECT_EQ(all, c.out) << testing::PrintToString(c.chunks);
  }
  // With a full output, the completing bytes stay unconsumed and the sequence stays kept.
  Cnv cnv("UTF-8");
  Units out;
  int consumed;
  EXPECT_EQ(cnv.toU("\xE4\xB8", out, consumed), 1);
  EXPECT_EQ(cnv.toU("\xAD", out, consumed, 0), 0);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(cnv.toU("\xAD", out, consumed), 1);
  EXPECT_EQ(out, Units{0x4E2D});
}

// Feeding a text in random pieces, carrying what a call did not consume over to the next,
// gives what one call over the whole text gives.
std::string mixedText(const char *charset) {
  std::string s;
  for (int i = 0; i < 200; ++i) {
    s += "ab ";
    if (std::strcmp(charset, "gbk") == 0) s += "\xD6\xD0\xCE\xC4\x80\x81\x40";
    if (std::strcmp(charset, "big5") == 0) s += "\xA4\xA4\xA4\xE5\xA3\xE1";
    if (std::strcmp(charset, "UTF-8") == 0) s += "\xE4\xB8\xAD\xC3\xA9\xE2\x82\xAC";
  }
  return s;
}

TEST(Ucnv, ChunkedConversionsMatchWholeOnes) {
  std::mt19937 rng(7);
  for (const char *name : {"gbk", "big5", "UTF-8"}) {
    const std::string text = mixedText(name);
    Cnv whole(name);
    Units expect;
    int consumed;
    ASSERT_EQ(whole.toU(text, expect, consumed, static_cast<int>(text.size())), 1);

    Cnv cnv(name);
    Units got;
    std::string pending;
    size_t pos = 0;
    while (pos < text.size() || !pending.empty()) {
      const size_t take = std::min<size_t>(1 + rng() % 5, text.size() - pos);
      pending += text.substr(pos, take);
      pos += take;
      Units out;
      cnv.toU(pending, out, consumed, 1 + static_cast<int>(rng() % 4));
      got.insert(got.end(), out.begin(), out.end());
      pending.erase(0, static_cast<size_t>(consumed));
      if (pos == text.size() && consumed == 0 && out.empty()) break;
    }
    EXPECT_TRUE(pending.empty()) << name;
    EXPECT_EQ(got, expect) << name;

    // And back, with small output rooms.
    std::string bytes;
    ASSERT_EQ(whole.fromU(expect, bytes, consumed, 1, static_cast<int>(expect.size() * 3)), 1);
    std::string again;
    size_t at = 0;
    while (at < expect.size()) {
      std::string out;
      cnv.fromU(Units(expect.begin() + static_cast<long>(at), expect.end()), out, consumed, 1,
                3 + static_cast<int>(rng() % 4));
      ASSERT_GT(consumed, 0);
      again += out;
      at += static_cast<size_t>(consumed);
    }
    EXPECT_EQ(again, bytes) << name;
  }
}

TEST(Itoa, RadixesAndSigns) {
  const struct {
    int value, radix;
    const char *text;
  } cases[] = {{0, 10, "0"},          {-123, 10, "-123"},   {2147483647, 10, "2147483647"},
               {-2147483647 - 1, 10, "-2147483648"},        {255, 16, "FF"},
               {35, 36, "Z"},         {5, 2, "101"},        {-1, 16, "FFFFFFFF"},
               {7, 1, ""},            {7, 37, ""}};
  for (const auto &c : cases) {
    char buf[40];
    EXPECT_EQ(sdk_itoa(c.value, buf, c.radix), buf);
    EXPECT_STREQ(buf, c.text) << c.value << " radix " << c.radix;
  }
}

}  // namespace
