// DVB text to UTF-8 against the C library's iconv, the destination size, broken input, a
// service name written by ffmpeg, and the GBK substring search.
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dvb_text.h"
#include "dvbcore_test_env.h"

namespace {

using dvbtest::DvbTest;
using Bytes = std::string;

// iconv of a whole text; "" with ok = false when iconv refuses it.
Bytes convert(const char *from, const char *to, const Bytes &in, bool *ok = nullptr) {
  // iconv_open takes the target encoding first, the reverse of this helper's own from, to order.
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from;
  // Four bytes out per byte in covers the pairs used here: a one-byte ISO character grows to at
  // most three bytes of UTF-8, and UTF-32 to UTF-8 does not grow. The extra 16 keep the buffer
  // non-empty for an empty input.
  Bytes out(in.size() * 4 + 16, '\0');
  char *ip = const_cast<char *>(in.data());
  char *op = out.data();
  size_t il = in.size(), ol = out.size();
  // iconv moves ip and op and counts il and ol down as it goes. Success needs both a return other
  // than -1 and no input left over.
  const bool good = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
  iconv_close(cd);
  if (ok) *ok = good;
  // ol is now the unused room, so the difference is the number of bytes written.
  out.resize(out.size() - ol);
  return good ? out : Bytes();
}

// Runs dvb_convertDvbString with 16 guard bytes behind the size it is told about, so a write past
// the end shows up as a changed 0x7F. The returned length must not be negative, because it is used
// as an index; the test of a negative source length therefore calls the converter directly.
Bytes dvb(const Bytes &src, int size = 1024, int *result = nullptr) {
  std::vector<char> dst(static_cast<size_t>(size) + 16, '\x7F');
  const int n = dvb_convertDvbString(dst.data(), reinterpret_cast<const unsigned char *>(src.data()),
                                     static_cast<int>(src.size()), size);
  for (size_t i = static_cast<size_t>(size); i < dst.size(); ++i)
    EXPECT_EQ(dst[i], '\x7F') << "written past the destination at " << i;
  // The length leaves out the terminator, so a destination of size bytes holds at most size - 1
  // bytes of text.
  EXPECT_EQ(dst[static_cast<size_t>(n)], '\0');
  if (result) *result = n;
  return Bytes(dst.data(), static_cast<size_t>(n));
}

class DvbText : public DvbTest {};

// Each row pins one rule of the selector byte or of damaged input. Sources holding a NUL are built
// with an explicit length, since the plain const char * constructor would stop at it.
TEST_F(DvbText, SelectorEdgeCases) {
  struct Case {
    const char *what;
    Bytes src;
    Bytes expected;
  };
  // Literals are split where the next character is a hex digit, because \x takes as many digits as
  // follow. In the row of bad UTF-8 each rejected byte gives its own U+FFFD: one for FF, two for
  // C0 AF, three for ED A0 80. A character cut off at the end of the field is dropped instead,
  // without a replacement.
  const Case cases[] = {
      {"GB2312 selector", Bytes("\x13\xD6\xD0", 3), "\xE4\xB8\xAD"},
      {"UCS-2", Bytes("\x11\x00\x41\x4E\x2D", 5), "A\xE4\xB8\xAD"},
      {"0x05 selects ISO 8859-9", Bytes("\x05" "a\xFD", 3), "a\xC4\xB1"},
      {"0x08 is reserved: the field is GBK", Bytes("\x08" "abc", 4), "\x08" "abc"},
      {"no selector", Bytes("\xD6\xD0" "x", 3), "\xE4\xB8\xAD" "x"},
      {"UTF-8 selector", Bytes("\x15\xE4\xB8\xAD", 4), "\xE4\xB8\xAD"},
      {"ISO 8859 by number", Bytes("\x10\x00\x0F\xA4", 4), "\xE2\x82\xAC"},
      {"selector alone", Bytes("\x11", 1), ""},
      {"odd UCS-2 length", Bytes("\x11\x00\x41\x4E", 4), "A"},
      {"GBK lead byte at the end", Bytes("\x13" "ab\xD6", 4), "ab"},
      {"UTF-8 cut at the end", Bytes("\x15" "ab\xE4\xB8", 5), "ab"},
      {"bad UTF-8 in the middle", Bytes("\x15" "a\xFF" "b\xC0\xAF" "c\xED\xA0\x80" "d", 11),
       "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "d"},
      {"0x10 without its table bytes", Bytes("\x10\x00", 2), ""},
      {"0x10 with a non-zero first table byte", Bytes("\x10\x01\x05" "ab", 5), ""},
      {"unknown ISO table", Bytes("\x10\x00\x0C" "ab", 5), ""},
      {"undefined ISO 8859-7 position", Bytes("\x03\xAE" "a", 3), "\xEF\xBF\xBD" "a"},
      {"euro byte of GBK", Bytes("\x13\x80\x80\x80", 4), "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
  };
  for (const auto &c : cases) EXPECT_EQ(dvb(c.src), c.expected) << c.what;
  // Starting from -1 proves that the 0 below comes from the converter.
  int n = -1;
  EXPECT_EQ(dvb(Bytes(), 16, &n), "");
  EXPECT_EQ(n, 0);
  char dst[4] = "xyz";
  // A negative source length is handed back as the result, yet the destination is still
  // terminated: "xyz" becomes "".
  EXPECT_EQ(dvb_convertDvbString(dst, reinterpret_cast<const unsigned char *>("a"), -3, sizeof dst), -3);
  EXPECT_STREQ(dst, "");
  // With size 0 or no destination there is no room even for the terminator, and the result is 0.
  EXPECT_EQ(dvb_convertDvbString(dst, reinterpret_cast<const unsigned char *>("a"), 1, 0), 0);
  EXPECT_EQ(dvb_convertDvbString(nullptr, reinterpret_cast<const unsigned char *>("a"), 1, 4), 0);
}

TEST_F(DvbText, RandomTextsMatchIconv) {
  // The fixed seed gives the same engine output on each run, so a round number in a failure
  // message can be reproduced.
  std::mt19937 rng(20261218);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  // GB2312-area characters as GBK decodes them, with ASCII between them.
  auto gbText = [&] {
    Bytes gbk;
    // The size is tested before each append, so a text ends at 120 bytes, or at 121 when a pair is
    // added to 119.
    while (gbk.size() < 120) {
      if (pick(0, 4) == 0) {
        gbk += static_cast<char>(pick(0x20, 0x7E));
        continue;
      }
      const Bytes pair{static_cast<char>(pick(0xA1, 0xF7)), static_cast<char>(pick(0xA1, 0xFE))};
      bool ok = false;
      // Some pairs in this range have no character assigned; iconv refuses them and they are left
      // out, so the expected text is defined throughout.
      convert("GBK", "UTF-8", pair, &ok);
      if (ok) gbk += pair;
    }
    return gbk;
  };
  for (int round = 0; round < 200; ++round) {
    const Bytes gbk = gbText();
    const Bytes expected = convert("GBK", "UTF-8", gbk);
    EXPECT_EQ(dvb("\x13" + gbk), expected) << "0x13 round " << round;
    // UCS-2BE matches what selector 0x11 expects, the high byte first: 'A' is 00 41.
    EXPECT_EQ(dvb("\x11" + convert("GBK", "UCS-2BE", gbk)), expected) << "0x11 round " << round;
    // Without a selector the first byte must not look like one. The cast matters where char is
    // signed, as 0xD6 would otherwise compare as negative.
    if (static_cast<unsigned char>(gbk[0]) >= 0x20) {
      EXPECT_EQ(dvb(gbk), expected) << "raw round " << round;
    }
  }

  // UTF-8 over the whole of Unicode.
  for (int round = 0; round < 200; ++round) {
    std::u32string cps;
    for (int i = 0; i < 60; ++i) {
      char32_t cp;
      // About a quarter of the draws lie above U+FFFF and need four bytes of UTF-8. Surrogates are
      // drawn again because they are not characters and iconv would refuse the text.
      do cp = static_cast<char32_t>(pick(0, 3) == 0 ? pick(0x10000, 0x10FFFF) : pick(0x20, 0xFFFD));
      while (cp >= 0xD800 && cp <= 0xDFFF);
      cps += cp;
    }
    // The code points are reinterpreted in memory order, which is UTF-32LE only on a little-endian
    // host.
    const Bytes utf32(reinterpret_cast<const char *>(cps.data()), cps.size() * 4);
    const Bytes utf8 = convert("UTF-32LE", "UTF-8", utf32);
    EXPECT_EQ(dvb("\x15" + utf8, 4096), utf8) << "UTF-8 round " << round;
  }

  // Cyrillic, Greek and Latin-9 in their selectors.
  struct Iso {
    Bytes selector;
    const char *name;
  };
  // ISO-8859-15 appears twice on purpose of coverage: through its one-byte selector 0x0B and
  // through the three-byte form 10 00 0F, which must give the same text.
  const Iso isos[] = {{"\x01", "ISO-8859-5"}, {"\x03", "ISO-8859-7"}, {"\x0B", "ISO-8859-15"},
                      {Bytes("\x10\x00\x0F", 3), "ISO-8859-15"}, {Bytes("\x10\x00\x02", 3), "ISO-8859-2"}};
  for (const auto &iso : isos) {
    for (int round = 0; round < 50; ++round) {
      Bytes text;
      while (text.size() < 100) {
        const char b = static_cast<char>(pick(0, 2) == 0 ? pick(0x20, 0x7E) : pick(0xA0, 0xFF));
        bool ok = false;
        // Positions the table leaves undefined are skipped, since iconv refuses them while the
        // converter answers U+FFFD, as the 0xAE row of SelectorEdgeCases shows.
        convert(iso.name, "UTF-8", Bytes(1, b), &ok);
        if (ok) text += b;
      }
      EXPECT_EQ(dvb(iso.selector + text), convert(iso.name, "UTF-8", text)) << iso.name << " round " << round;
    }
  }
}

TEST_F(DvbText, TheDestinationSizeIsNeverPassed) {
  const Bytes zhong("\xD6\xD0", 2);  // U+4E2D, three bytes of UTF-8
  int n = 0;
  // The first character takes three bytes and the terminator one; the second would need seven in
  // all, so size 5 yields one character and a length of 3.
  EXPECT_EQ(dvb("\x13" + zhong + zhong, 5, &n), "\xE4\xB8\xAD");
  EXPECT_EQ(n, 3);
  EXPECT_EQ(dvb("\x13" + zhong, 3), "");
  EXPECT_EQ(dvb("\x13" + zhong, 4), "\xE4\xB8\xAD");
  // A 255-byte broadcast name into a 256-byte buffer: cut on a character boundary.
  Bytes name = "\x13" "a";
  while (name.size() < 255) name += zhong;
  // As UTF-8 the whole name would take 1 + 127 * 3 = 382 bytes. Of the 255 bytes open to text, 'a'
  // and 84 characters use 253, and an 85th would need 256.
  const Bytes cut = dvb(name, 256, &n);
  EXPECT_EQ(n, 1 + 84 * 3);
  // The substring skips the selector and takes 'a' plus 84 two-byte pairs, the part that fits.
  EXPECT_EQ(cut, convert("GBK", "UTF-8", name.substr(1, 1 + 84 * 2)));
  // Every form stops at the size.
  EXPECT_EQ(dvb("\x15" "ab\xE4\xB8\xAD", 4), "ab");
  EXPECT_EQ(dvb("\x11\x4E\x2D\x00\x41", 3), "");
  // Each Cyrillic letter takes two bytes; size 6 leaves five for text, so the third letter is
  // dropped whole.
  EXPECT_EQ(dvb("\x01\xB0\xB1\xB2", 6), "\xD0\x90\xD0\x91");
  EXPECT_EQ(dvb("abc", 1), "");
}

// The service name of the first service in the SDT of a transport stream.
Bytes sdtServiceName(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Transport packets are 188 bytes long. Only the packet that starts a section is read, so the
  // first service's name has to lie within it, as it does for the short names used here.
  for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
    const auto *p = reinterpret_cast<const unsigned char *>(ts.data() + off);
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    // Accepts a packet with sync byte 0x47, PID 0x11 (the SDT) and the unit start flag, without
    // which no pointer field is present.
    if (p[0] != 0x47 || pid != 0x11 || !(p[1] & 0x40)) continue;
    size_t i = 4;
    // The adaptation field's length byte does not count itself, hence the extra 1.
    if (p[3] & 0x20) i += 1 + p[4];
    i += 1 + p[i];  // pointer field
    const unsigned char *s = p + i;
    if (s[0] != 0x42) continue;
    // Eight bytes of section header, two of original network id and one reserved byte precede the
    // first service.
    const unsigned char *svc = s + 11;  // first service
    const int loop = (svc[3] & 0x0F) << 8 | svc[4];
    const unsigned char *d = svc + 5;
    // A descriptor is a tag, a length and that many bytes, so the step is 2 + d[1].
    for (const unsigned char *end = d + loop; d < end; d += 2 + d[1]) {
      if (d[0] != 0x48) continue;
      const int providerLen = d[3];
      // Behind tag, length and service type come the provider's length and text, then the name's
      // length. With a three-byte provider it sits at d + 7.
      const unsigned char *nameLen = d + 4 + providerLen;
      return Bytes(reinterpret_cast<const char *>(nameLen + 1), nameLen[0]);
    }
  }
  return Bytes();
}

TEST_F(DvbText, ServiceNameWrittenByFfmpegReadsBack) {
  const std::string name = "\xE4\xB8\xAD\xE6\x96\x87\xE9\xA2\x91\xE9\x81\x93 HD";  // Chinese channel name
  const std::string out = (dir_ / "sdt.ts").string();
  // The name holds a space, so it is put in single quotes for the shell.
  const std::string command = std::string(DVBCORE_FFMPEG) +
                              " -v error -y -f lavfi -i anullsrc=r=48000:cl=mono -t 0.2 -c:a mp2 -f mpegts"
                              " -metadata service_provider=Box -metadata service_name='" +
                              name + "' '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes raw = sdtServiceName(out);
  ASSERT_FALSE(raw.empty());
  // ffmpeg puts the UTF-8 selector in front of this name, so the read-back goes through the
  // converter's 0x15 path.
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x15);
  EXPECT_EQ(dvb(raw, 256), name);
}

TEST_F(DvbText, GbkSubstringSearch) {
  const char gbk[] = "\xB0\xA1\xB0\xA1";
  // The bytes A1 B0 do occur at offset 1, but there they are the trail of one character and the
  // lead of the next. The search steps by whole characters and must not match across them.
  EXPECT_EQ(dvb_findGbkSubstring(gbk, "\xA1\xB0", 4), nullptr);
  EXPECT_EQ(dvb_findGbkSubstring(gbk, "\xA1\xB0", 0), nullptr);
  EXPECT_EQ(dvb_findGbkSubstring(gbk, "\xB0\xA1", 4), gbk);
  const char news[] = "news";
  // A len of 0 means up to the NUL.
  EXPECT_EQ(dvb_findGbkSubstring(news, "ws", 0), news + 2);
  EXPECT_EQ(dvb_findGbkSubstring(news, "ws", 4), news + 2);
  EXPECT_EQ(dvb_findGbkSubstring(news, "ws", 3), nullptr);  // the match would end past len
  const char mixed[] = "a\xD6\xD0" "b\xB0\xA1";
  // Offsets: 'a' at 0, one pair at 1 and 2, 'b' at 3, the wanted pair at 4 and 5.
  EXPECT_EQ(dvb_findGbkSubstring(mixed, "\xB0\xA1", 0), mixed + 4);
  EXPECT_EQ(dvb_findGbkSubstring(mixed, "\xD0" "b", 0), nullptr);  // trail + ASCII is no match
  EXPECT_EQ(dvb_findGbkSubstring(mixed, "\xB0\xA1", 5), nullptr);   // trail byte at len
  // A lead byte just before the NUL: the walk stops at the NUL, never past it.
  const char buffer[] = "a\xB0\0zz";
  EXPECT_EQ(dvb_findGbkSubstring(buffer, "zz", 0), nullptr);
  EXPECT_EQ(dvb_findGbkSubstring(buffer, "\xB0", 0), nullptr);  // a lead alone never matches
  EXPECT_EQ(dvb_findGbkSubstring(nullptr, "a", 0), nullptr);
  EXPECT_EQ(dvb_findGbkSubstring(news, nullptr, 0), nullptr);
  // An empty pattern finds nothing, unlike strstr, which would return the start of the text.
  EXPECT_EQ(dvb_findGbkSubstring(news, "", 0), nullptr);
}

}  // namespace
