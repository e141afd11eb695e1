// EIT sections and descriptor loops into EPG events over the real event pool: the language
// slots, the joined extended texts, the item texts, ratings, components and the private
// descriptors, texts in each DVB form against glibc's iconv, and every malformed descriptor
// skipped whole with the event's other fields intact; then whole sections into a service's
// lists, with cut, refused and foreign input.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "epg_eit.h"
#include "epg_parse.h"
#include "epg_store_fixture.h"
#include "sdk_print.h"
#include "epg_sections.h"

namespace {

using namespace epgtest::sections;
using epgtest::g_utc;

// The low four bits of the first byte hold the content and the high four are set, so content 2
// gives 0xF2. Language and text follow with no length byte between them: the language has to be
// exactly three letters, and the text runs to the end of the descriptor.
Bytes component(uint8_t content, uint8_t type, uint8_t tag, const char *language, const std::string &text) {
  return desc(0x50, Bytes{static_cast<uint8_t>(0xF0 | content), type, tag} + raw(language) + raw(text));
}
// Each entry takes four bytes, three country letters and the value. Operator 2's cases build their
// five-byte entries by hand instead.
Bytes rating(const std::vector<std::pair<std::string, uint8_t>> &entries) {
  Bytes body;
  for (const auto &[country, value] : entries) body = body + raw(country) + Bytes{value};
  return desc(0x55, body);
}
// Packs a 12-bit episode key, a 2-bit status and the last-episode bit into the two bytes after the
// key, leaving bit 0 clear. Key 0x123, status 2 and last 1 give 0x1230 | 8 | 2 = 0x123A. The body
// is two bytes longer than the key, so 18 letters make 20 bytes.
Bytes series(const std::string &key, uint16_t episodeKey, int status, int last) {
  const uint16_t episode = static_cast<uint16_t>(episodeKey << 4 | status << 2 | last << 1);
  return desc(0xD0, raw(key) + Bytes{static_cast<uint8_t>(episode >> 8), static_cast<uint8_t>(episode)});
}
// The 13 fixed bytes are a type, two 24-bit codes and four 12-bit values that share bytes: AB C1
// 23 reads as 0xABC and 0x123, and 45 66 78 as 0x456 and 0x678. Two counted texts follow, and an
// empty one still carries its length byte.
Bytes privateC2(const std::string &text1, const std::string &text2) {
  return desc(0xC2, Bytes{7, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xABC >> 4, 0xC1, 0x23, 0x45, 0x66, 0x78} +
                        counted(text1) + counted(text2));
}
const Bytes kContent = desc(0x54, Bytes{0x23, 0x45});

// Packs three letters with the first one highest, so "eng" is 0x656E67. The top byte stays zero,
// which leaves room for the mark at bit 24 that a waiting extended part carries.
uint32_t code(const char *language) {
  return static_cast<uint32_t>(language[0]) << 16 | static_cast<uint32_t>(language[1]) << 8 |
         static_cast<uint32_t>(language[2]);
}
// Lets a null field be compared as a string, and keeps null distinguishable from an empty text in
// a failure message.
std::string text(const char *t) { return t ? t : "<null>"; }

// glibc's conversion of a text into UTF-8.
std::string iconvUtf8(const char *from, const std::string &in) {
  // The target encoding comes first in iconv_open, the source second.
  iconv_t cd = iconv_open("UTF-8", from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Four bytes of room per input byte is enough for any conversion here, since a character takes
  // at least one byte of input and at most four of UTF-8.
  std::string out(in.size() * 4 + 4, '\0');
  char *src = const_cast<char *>(in.data());
  char *dst = out.data();
  size_t left = in.size(), room = out.size();
  iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  // iconv lowers room by what it writes, so size minus room is the length of the output. Eight GBK
  // bytes get a 36-byte buffer; four characters of three bytes leave room at 24, and 12 bytes are
  // kept.
  out.resize(out.size() - room);
  return out;
}

// Holds one event from the pool for the length of a test. Tests that parse several loops have to
// empty it between them, because parse() adds to whatever the event already holds.
class EitParseTest : public epgtest::EpgTest {
 protected:
  void SetUp() override {
    EpgTest::SetUp();
    event_ = static_cast<EPGEvent *>(dvbcore_event_calloc(1, sizeof(EPGEvent), __FILE__, __LINE__));
    EPGEvent_clean(event_);
  }
  void TearDown() override {
    // The texts are reached through pointers in the event, so they are released before the event
    // itself, and both go back before the base fixture is torn down.
    EPGEvent_freeContents(event_);
    dvbcore_event_free(event_, __FILE__, __LINE__);
    EpgTest::TearDown();
  }
  // The loop parsed with the given operator, then the extended texts joined.
  void parse(const Bytes &loop, int op = 0) {
    // Malformed descriptors inside the loop still give 0, so this checks the call and not the
    // quality of the data. A failed ASSERT leaves this helper alone: the join is skipped and the
    // calling test goes on.
    ASSERT_EQ(EPGEvent_parseDescriptorsOfOperator(event_, loop.data(), static_cast<int>(loop.size()), 1, op), 0);
    // Extended parts are collected in extended_parts while the loop is read; extended_text is
    // filled by this second step, once all the parts of the loop are in.
    EPGEvent_joinExtendedTexts(event_);
  }
  EPGEvent *event_ = nullptr;
};

// One loop, the operator it is parsed for and the checks on the resulting event. The name is used
// as the trace, so a failure tells which row it came from.
struct DescriptorCase {
  const char *name;
  Bytes loop;
  int op;
  std::function<void(const EPGEvent &)> check;
};

TEST_F(EitParseTest, DescriptorLoopsFillTheEventAsEachDescriptorSays) {
  const std::vector<DescriptorCase> cases = {
      {"three languages and a second chi",
       shortEvent("chi", "news", "today") + shortEvent("eng", "News", "Today") + shortEvent("fre", "Infos", "jour") +
           shortEvent("chi", "other", "ignored"),
       0,
       [](const EPGEvent &e) {
         // An event has two language slots, given out in order of arrival. "fre" comes third and
         // finds none, and the second "chi" neither takes a slot nor replaces the first one's
         // texts.
         EXPECT_EQ(e.language[0], code("chi"));
         EXPECT_EQ(e.language[1], code("eng"));
         EXPECT_EQ(text(e.name[0]), "news");
         EXPECT_EQ(text(e.short_text[0]), "today");
         EXPECT_EQ(text(e.name[1]), "News");
         EXPECT_EQ(text(e.short_text[1]), "Today");
       }},
      {"extended parts out of order join in number order",
       shortEvent("eng", "Film", "") + extendedEvent(2, 2, "eng", {}, "three") +
           extendedEvent(0, 2, "eng", {}, "one ") + extendedEvent(1, 2, "eng", {}, "two "),
       0,
       [](const EPGEvent &e) {
         // The parts arrive as 2, 0, 1, so this fails if they are joined in order of arrival.
         // Afterwards the waiting parts are gone and their language is 0 again.
         EXPECT_EQ(text(e.extended_text[0]), "one two three");
         EXPECT_EQ(e.short_text[0], nullptr);  // an empty text leaves the field null
         EXPECT_EQ(e.extended_parts[0].texts, nullptr);
         EXPECT_EQ(e.extended_parts[0].language, 0u);
       }},
      {"items price, special and synopsis",
       shortEvent("chi", "n", "t") +
           extendedEvent(0, 1, "chi", {{"Price", "5"}, {"SPECIAL", "3D"}, {"synopsis", "ab"}, {"cast", "x"}}, "") +
           extendedEvent(1, 1, "chi", {{"synopsis", "cd"}}, ""),
       0,
       [](const EPGEvent &e) {
         // Item names match whatever their case: "Price" and "SPECIAL" both reach their fields.
         // Synopsis pieces from successive parts are appended, "ab" and "cd" giving "abcd", with
         // the length 4 in the low 16 bits of synopsis_length.
         EXPECT_EQ(text(e.price), "5");
         EXPECT_EQ(text(e.special), "3D");
         EXPECT_EQ(text(e.synopsis), "abcd");
         EXPECT_EQ(e.synopsis_length & 0xFFFF, 4u);
         EXPECT_EQ(e.extended_text[0], nullptr);
       }},
      {"a part numbered above its last number is kept in range",
       shortEvent("eng", "n", "t") + extendedEvent(3, 1, "eng", {}, "past") + extendedEvent(1, 1, "eng", {}, "b"),
       0, [](const EPGEvent &e) { EXPECT_EQ(text(e.extended_text[0]), "b"); }},
      {"two ratings keep the second", rating({{"CHN", 6}, {"GBR", 9}}), 0,
       [](const EPGEvent &e) {
         EXPECT_EQ(e.rating, 9);
         EXPECT_EQ(e.country_code, code("GBR"));
       }},
      {"operator 2's five-byte entries map 12 to 3", desc(0x55, raw("CHN1") + Bytes{12}), 2,
       [](const EPGEvent &e) {
         EXPECT_EQ(e.rating, 3);
         // Operator 2's country code has four characters, so all four bytes are in use: 'C' 'H'
         // 'N' '1' is 0x43484E31.
         EXPECT_EQ(e.country_code, 0x43484E31u);
       }},
      {"operator 2 maps an unknown age to 0", desc(0x55, raw("CHN1") + Bytes{7}), 2,
       [](const EPGEvent &e) { EXPECT_EQ(e.rating, 0); }},
      {"series recording of 20 bytes", series(std::string(18, 'k'), 0x123, 2, 1), 0,
       [](const EPGEvent &e) {
         EXPECT_EQ(text(e.series_key), std::string(18, 'k'));
         // The two bytes 0x12 0x3A are taken apart again: 0x123A >> 4 is 0x123, bits 3 and 2 are
         // 2, and bit 1 is 1.
         EXPECT_EQ(e.episode_key, 0x123);
         EXPECT_EQ(e.episode_status, 2);
         EXPECT_EQ(e.last_episode, 1);
       }},
      {"series recording of 83 bytes ignored", series(std::string(81, 'k'), 1, 1, 1), 0,
       [](const EPGEvent &e) {
         EXPECT_EQ(e.series_key, nullptr);
         EXPECT_EQ(e.episode_key, 0);
       }},
      {"components chi, eng and a third chi",
       component(2, 3, 0x10, "chi", "stereo") + component(1, 1, 0x20, "eng", "") +
           component(2, 5, 0x30, "chi", "dolby"),
       0,
       [](const EPGEvent &e) {
         // Here the later descriptor of a language overwrites its slot, the reverse of short
         // events, where the first one stays. The third descriptor therefore lands in slot 0 and
         // leaves "eng" in slot 1.
         EXPECT_EQ(e.components[0].component_tag, 0x30);
         EXPECT_EQ(e.components[0].component_type, 5);
         EXPECT_EQ(e.components[0].stream_content, 2);
         EXPECT_EQ(text(e.components[0].text), "dolby");
         EXPECT_EQ(e.components[1].language, code("eng"));
         EXPECT_EQ(e.components[1].text, nullptr);
       }},
      {"time-shifted event, CA identifier, content and 0xC2",
       desc(0x4F, Bytes{0x12, 0x34, 0x56, 0x78}) + desc(0x53, Bytes{0x4A, 0x02, 0x01, 0x00}) + kContent +
           privateC2("first", "") + desc(0x5E, Bytes{0x10} + raw("eng") + counted("audio")),
       0,
       [](const EPGEvent &e) {
         const std::vector<uint32_t> fields = {e.reference_service_id, e.reference_event_id, e.ca_system_id,
                                               e.content, e.c2_type, e.c2_code1, e.c2_code2, e.c2_value1,
                                               e.c2_value2, e.c2_value3, e.c2_value4};
         // The four bytes of the time-shifted event split into two 16-bit ids, and the CA system
         // id is the first two bytes of its descriptor, high byte first.
         EXPECT_EQ(fields, (std::vector<uint32_t>{0x1234, 0x5678, 0x4A02, 0x2345, 7, 0x112233, 0x445566, 0xABC,
                                                  0x123, 0x456, 0x678}));
         EXPECT_EQ(text(e.c2_text1), "first");
         EXPECT_EQ(e.c2_text2, nullptr);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The texts of the previous case are released and the fields reset, in that order, so that no
    // row passes on values left by the one before.
    EPGEvent_freeContents(event_);
    EPGEvent_clean(event_);
    parse(c.loop, c.op);
    c.check(*event_);
  }
}

// Each malformed descriptor sits between a good short event and a good content descriptor:
// it is skipped whole, and both neighbours still fill the event.
TEST_F(EitParseTest, MalformedDescriptorsAreSkippedWholeWithTheEventsOtherFieldsIntact) {
  // The inner lengths or sizes are what is wrong here. A name claims 40 bytes where 4 follow, an
  // item claims 9 inside a 4-byte item loop, and a 0xC2 body has 9 bytes of its 13 fixed ones.
  // Bytes(13, 1) is thirteen bytes of value 1, not a list of two.
  const std::vector<std::pair<const char *, Bytes>> cases = {
      {"short event name past its end", desc(0x4D, raw("eng") + Bytes{40} + raw("abc") + Bytes{0})},
      {"short event text past its end", desc(0x4D, raw("eng") + counted("ab") + Bytes{9} + raw("x"))},
      {"extended item length past its end", desc(0x4E, Bytes{0x00} + raw("eng") + Bytes{4, 9} + raw("abc") + Bytes{0})},
      {"extended items past the descriptor", desc(0x4E, Bytes{0x00} + raw("eng") + Bytes{60, 1, 'a', 1, 'b'})},
      {"extended text past its end", desc(0x4E, Bytes{0x00} + raw("eng") + Bytes{0, 30} + raw("abc"))},
      {"0xC2 shorter than its fixed fields", desc(0xC2, Bytes{7, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"0xC2 text past its end", desc(0xC2, Bytes(13, 1) + Bytes{20} + raw("abc") + Bytes{0})},
      {"0xC2 without its second length", desc(0xC2, Bytes(13, 1) + counted("ab"))},
      {"parental rating with a broken entry", desc(0x55, raw("CHN") + Bytes{6} + raw("GB"))},
      {"multilingual component text past its end", desc(0x5E, Bytes{1} + raw("eng") + Bytes{50} + raw("ab"))},
      {"series recording below 2 bytes", desc(0xD0, Bytes{1})},
      {"component shorter than its fixed fields", desc(0x50, Bytes{0xF2, 1, 2, 'e'})},
      {"time-shifted event of 3 bytes", desc(0x4F, Bytes{1, 2, 3})},
  };
  for (const auto &[name, bad] : cases) {
    SCOPED_TRACE(name);
    EPGEvent_freeContents(event_);
    EPGEvent_clean(event_);
    parse(shortEvent("chi", "name", "text") + bad + kContent);
    EXPECT_EQ(text(event_->name[0]), "name");
    EXPECT_EQ(text(event_->short_text[0]), "text");
    // The broken short events are in "eng", so an empty second slot shows that a descriptor's
    // lengths are checked before it takes a language slot.
    EXPECT_EQ(event_->language[1], 0u);
    EXPECT_EQ(event_->content, 0x2345);
    // The broken rating starts with a good entry, CHN 6. A rating of 0 shows that nothing is
    // stored from a descriptor that fails further on.
    EXPECT_EQ(event_->rating, 0);
    EXPECT_EQ(event_->c2_type, 0);
    EXPECT_EQ(event_->series_key, nullptr);
    EXPECT_EQ(event_->extended_parts[0].texts, nullptr);
    EXPECT_EQ(event_->components[0].language, 0u);
    EXPECT_EQ(event_->reference_service_id, EPG_NO_REFERENCE);
  }
  // A descriptor whose length passes the loop ends the loop: nothing after it is read.
  EPGEvent_freeContents(event_);
  EPGEvent_clean(event_);
  // The content descriptor claims 40 bytes and two are left. They would read as content 0x1122 if
  // the length were not checked against the loop, so content has to stay 0.
  Bytes loop = shortEvent("chi", "name", "text") + Bytes{0x54, 40, 0x11, 0x22};
  parse(loop);
  EXPECT_EQ(text(event_->name[0]), "name");
  EXPECT_EQ(event_->content, 0);
}

TEST_F(EitParseTest, TheSearchParseReadsNamesTheTimeShiftAndTheFirstContentOnly) {
  const Bytes loop = shortEvent("chi", "name", "text") + extendedEvent(0, 0, "chi", {{"price", "5"}}, "more") +
                     desc(0x4F, Bytes{0x12, 0x34, 0x56, 0x78}) + kContent + desc(0x54, Bytes{0x71, 0x00}) +
                     rating({{"CHN", 6}}) + shortEvent("eng", "Name", "");
  ASSERT_EQ(EPGEvent_parseSearchDescriptors(event_, loop.data(), static_cast<int>(loop.size())), 0);
  EXPECT_EQ(text(event_->name[0]), "name");
  EXPECT_EQ(text(event_->name[1]), "Name");
  // The first content descriptor stays and the later 0x7100 is passed over. Reading still goes on
  // to the end of the loop, as the English name after it shows.
  EXPECT_EQ(event_->content, 0x2345);
  EXPECT_EQ(event_->reference_event_id, 0x5678);
  EXPECT_EQ(event_->extended_parts[0].texts, nullptr);
  EXPECT_EQ(event_->price, nullptr);
  EXPECT_EQ(event_->rating, 0);
  EXPECT_EQ(EPGEvent_parseSearchDescriptors(nullptr, loop.data(), 4), -1);
}

TEST_F(EitParseTest, AnExtendedPartWithoutALanguageSlotWaitsForTheShortEventOfItsLanguage) {
  // Both slots are taken by "chi" and "eng", so the join inside parse() finds no place for the
  // French part and has to leave it waiting.
  parse(shortEvent("chi", "a", "b") + shortEvent("eng", "c", "d") + extendedEvent(0, 0, "fre", {}, "suite"));
  EXPECT_EQ(event_->extended_text[0], nullptr);
  EXPECT_EQ(event_->extended_text[1], nullptr);
  ASSERT_NE(event_->extended_parts[0].texts, nullptr);
  // The stored language carries a mark at bit 24 above its three letters: "fre" is 0x667265 and
  // reads back as 0x01667265. Comparing it with a bare language code would not match.
  EXPECT_EQ(event_->extended_parts[0].language, code("fre") | 1u << 24);
  EXPECT_EQ(text(event_->extended_parts[0].texts[0]), "suite");
  // The names are parsed again, this time with a French slot: the waiting part joins it.
  EPGEvent_clearNames(event_);
  // Clearing the names frees the slots but keeps the waiting part. "fre" now takes slot 0, and the
  // join in this second parse moves the part there.
  parse(shortEvent("fre", "titre", "texte"));
  EXPECT_EQ(text(event_->extended_text[0]), "suite");
  EXPECT_EQ(event_->extended_parts[0].texts, nullptr);
}

TEST_F(EitParseTest, TextsOfEachFormComeOutAsGlibcConvertsThemAndLongTextsAreCutOnACharacter) {
  const std::string gbk = "\xd6\xd0\xce\xc4\xb5\xe7\xca\xd3";  // four GBK characters
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  const std::string ucs2("\x4e\x2d\x65\x87\x00\x41", 6);
  // GBK contains GB2312 with the same byte values, which is why the GBK conversion serves as the
  // reference for this text too.
  const std::string gb2312 = "\xb9\xfa\xbc\xd2";
  const std::string utf8 = "caf\xc3\xa9";
  // The first byte selects the encoding: 0x11 is big-endian UCS-2, 0x13 GB2312 and 0x15 UTF-8. The
  // Chinese name has no such byte, starts above 0x1F and is read as GBK.
  parse(shortEvent("chi", gbk, "\x11" + ucs2) + shortEvent("eng", "\x13" + gb2312, "\x15" + utf8));
  EXPECT_EQ(text(event_->name[0]), iconvUtf8("GBK", gbk));
  EXPECT_EQ(text(event_->short_text[0]), iconvUtf8("UCS-2BE", ucs2));
  EXPECT_EQ(text(event_->name[1]), iconvUtf8("GBK", gb2312));
  EXPECT_EQ(text(event_->short_text[1]), utf8);

  // A single-byte text grows when converted: each ISO 8859-15 euro sign is three bytes of
  // UTF-8, and a name keeps at most 259 bytes, a text 535, each ending on a whole character.
  const std::string euros(240, '\xa4');
  EPGEvent_freeContents(event_);
  EPGEvent_clean(event_);
  // Lead byte 0x0B selects ISO 8859-15. The 100 signs of the name grow to 300 bytes and the 240 of
  // the text to 720, both past their limits, while the raw text still fits a descriptor's one-byte
  // length.
  parse(shortEvent("chi", "\x0b" + euros.substr(0, 100), "") + extendedEvent(0, 0, "chi", {}, "\x0b" + euros));
  const std::string utf8Euros = iconvUtf8("ISO-8859-15", euros);
  ASSERT_NE(event_->name[0], nullptr);
  // 259 bytes hold 86 signs of three bytes and one byte over; that byte would begin a broken
  // character, so the name ends at 258. In the same way 535 holds 178 signs and ends at 534.
  EXPECT_EQ(std::string(event_->name[0]), utf8Euros.substr(0, 258));  // 86 characters
  ASSERT_NE(event_->extended_text[0], nullptr);
  EXPECT_EQ(std::string(event_->extended_text[0]), utf8Euros.substr(0, 534));  // 178 characters
}

// ---- Whole sections ----

class EitSectionParseTest : public epgtest::EpgTest {
 protected:
  void SetUp() override {
    EpgTest::SetUp();
    // The clock is set to the morning of the day that kMjd stands for, so the events built below
    // fall around the current time and not at the date of the test run.
    g_utc = epgtest::utc(2026, 12, 30, 6, 0);
    ts_ = DvbEitTS_new(nullptr, nullptr);
    s_ = DvbEitTS_addService(ts_, 1, 2, 3, 1);
    // Differs from s_ in the service id alone, which makes it the place where a wrongly routed
    // section would show up.
    other_ = DvbEitTS_addService(ts_, 1, 2, 4, 1);
  }
  void TearDown() override {
    DvbEitTS_delete(ts_);
    EpgTest::TearDown();
  }
  // Parses a section as if delivered bytes of it had arrived; 0 stands for all of it. The expected
  // ids are those of s_ in every call, and with a null service the section's own ids choose where
  // its events go.
  int parse(DvbEitService *into, const Bytes &section, size_t delivered = 0) {
    const uint16_t ids[3] = {1, 2, 3};
    return DvbEitHandle_parseCachedSection(ts_, into, 0, section.data(),
                                           static_cast<int>(delivered ? delivered : section.size()), ids);
  }
  EPGEvent *byId(DvbEitService *s, uint16_t id) { return DvbEitService_getEventById(s, id); }
  DvbEitTS *ts_ = nullptr;
  DvbEitService *s_ = nullptr;
  DvbEitService *other_ = nullptr;
};

TEST_F(EitSectionParseTest, ScheduleEventsAreFiledWithTheirFieldsAndARefusedStartSkipsOnlyItsEvent) {
  // Times are BCD, so 0x25 is hour 25 and is refused. The two bad events sit between good ones:
  // 0x104 can be filed only if the parser steps over them by their full length.
  const Bytes events = eitEvent(0x101, kMjd, {0x08, 0x30, 0x00}, 0x013000, true, shortEvent("chi", "a", "b")) +
                       eitEvent(0x102, kMjd, {0x25, 0x00, 0x00}, 0x003000, false, shortEvent("chi", "bad", "")) +
                       eitEvent(0x103, 15078, {0x10, 0x00, 0x00}, 0x003000, false, {}) +
                       eitEvent(0x104, kMjd, {0x10, 0x00, 0x00}, 0x003000, false, shortEvent("eng", "c", "d") + kContent);
  const Bytes section = eitSection(0x50, 3, 2, 1, 0, events);
  // A value far below the present time, so that the check after the parse fails if the parse does
  // not replace it.
  DvbEitTS_setCountdown(ts_, 1);
  const int64_t before = sdk_time_getMs();
  EXPECT_EQ(parse(s_, section), static_cast<int>(section.size()));
  EXPECT_GE(static_cast<int64_t>(DvbEitTS_getCountdown(ts_)), before);  // the time of the last section
  EPGEvent *first = byId(s_, 0x101);
  ASSERT_NE(first, nullptr);
  const std::vector<uint32_t> fields = {first->start_year, first->start_month, first->start_day, first->start_hour,
                                         first->start_minute, first->duration,
                                         (first->flags & EPG_EVENT_RUNNING_MASK) >> EPG_EVENT_RUNNING_SHIFT,
                                         first->flags & EPG_EVENT_FLAG_FREE_CA, first->table_id,
                                         first->original_network_id, first->transport_stream_id, first->service_id,
                                         first->reference_service_id};
  // The year counts from 1900, making 2026 into 126. Hour, minute and duration stay in BCD: 0x08
  // and 0x30 are 08:30, and 0x013000 is one and a half hours.
  EXPECT_EQ(fields, (std::vector<uint32_t>{126, 12, 30, 0x08, 0x30, 0x013000, 4, EPG_EVENT_FLAG_FREE_CA, 0x50, 1, 2, 3,
                                           EPG_NO_REFERENCE}));
  EXPECT_EQ(text(first->name[0]), "a");
  EXPECT_EQ(byId(s_, 0x102), nullptr);  // hour 25
  EXPECT_EQ(byId(s_, 0x103), nullptr);  // MJD below 15079
  ASSERT_NE(byId(s_, 0x104), nullptr);
  EXPECT_EQ(byId(s_, 0x104)->content, 0x2345);
  EXPECT_EQ(s_->schedule_count, 2);
  EXPECT_EQ(s_->flags & EIT_SERVICE_FLAG_PARSING, 0u);
  EXPECT_TRUE(s_->flags & EIT_SERVICE_FLAG_HAS_EIT);
}

TEST_F(EitSectionParseTest, CutForeignAndUnservedSectionsAreReadOnlyAsFarAsTheyHold) {
  const Bytes two = eitEvent(0x201, kMjd, {0x08, 0x00, 0x00}, 0x003000, false, shortEvent("chi", "x", "")) +
                    eitEvent(0x202, kMjd, {0x09, 0x00, 0x00}, 0x003000, false, shortEvent("chi", "y", ""));
  const Bytes section = eitSection(0x50, 3, 2, 1, 0, two);
  // Delivered bytes end inside the second event's header: the first is filed, the loop ends.
  const size_t delivered = section.size() - 4 - 15;
  // The second event takes 20 bytes, 12 of header and 8 of descriptor. Leaving out the 4 CRC bytes
  // and 15 more leaves 5 of them. The result is the number of bytes delivered, not the length in
  // the section's header.
  EXPECT_EQ(parse(s_, section, delivered), static_cast<int>(delivered));
  EXPECT_NE(byId(s_, 0x201), nullptr);
  EXPECT_EQ(byId(s_, 0x202), nullptr);
  // A descriptor loop length past the section: the event is kept with what the section holds.
  Bytes longLoop = eitSection(0x50, 3, 2, 1, 0, eitEvent(0x203, kMjd, {0x10, 0x00, 0x00}, 0x003000, false,
                                                         shortEvent("chi", "z", "")));
  // The section header takes 14 bytes, and byte 10 of the event holds the high four bits of the
  // loop length in its low half. The 8-byte loop now claims 0xF08, or 3,848 bytes, and the bits
  // above it are untouched.
  longLoop[14 + 10] |= 0x0F;  // descriptors_loop_length high bits
  parse(s_, longLoop);
  ASSERT_NE(byId(s_, 0x203), nullptr);
  // A section of other ids with a service given is skipped; without one it goes to its own.
  const Bytes foreign = eitSection(0x50, 4, 2, 1, 0, eitEvent(0x301, kMjd, {0x11, 0x00, 0x00}, 0x003000, false, {}));
  parse(s_, foreign);
  EXPECT_EQ(byId(s_, 0x301), nullptr);
  // With a service given, a section of other ids is dropped and not passed on to the service it
  // belongs to.
  EXPECT_EQ(byId(other_, 0x301), nullptr);
  parse(nullptr, foreign);
  EXPECT_NE(byId(other_, 0x301), nullptr);
  // No service for the ids on the TS: the events are skipped.
  const Bytes unserved = eitSection(0x50, 9, 2, 1, 0, eitEvent(0x401, kMjd, {0x11, 0x00, 0x00}, 0x003000, false, {}));
  // Events without a service do not count as a failure: the whole section is still reported as
  // read.
  EXPECT_EQ(parse(nullptr, unserved), static_cast<int>(unserved.size()));
  // Header only, or a null section.
  EXPECT_EQ(parse(s_, Bytes(section.begin(), section.begin() + 10)), 10);
  EXPECT_EQ(DvbEitHandle_parseCachedSection(ts_, s_, 0, nullptr, 10, nullptr), -1);
}

TEST_F(EitSectionParseTest, PresentAndFollowingSectionsFillTheTwoRecords) {
  // Section number 0 carries the present event and 1 the following one. With the clock at 06:00,
  // the first runs from 05:30 to 06:30 and the second starts as it ends.
  parse(s_, eitSection(0x4E, 3, 2, 1, 0,
                       eitEvent(0x501, kMjd, {0x05, 0x30, 0x00}, 0x010000, false, shortEvent("chi", "now", ""))));
  parse(s_, eitSection(0x4E, 3, 2, 1, 1,
                       eitEvent(0x502, kMjd, {0x06, 0x30, 0x00}, 0x010000, false, shortEvent("chi", "next", ""))));
  // Stops the test before the records are looked at if either section was not filed.
  ASSERT_GE(s_->pf_count, 2);
  EPGEvent *present = byId(s_, 0x501);
  EPGEvent *following = byId(s_, 0x502);
  ASSERT_NE(present, nullptr);
  ASSERT_NE(following, nullptr);
  EXPECT_EQ(present->section_number, 0);
  EXPECT_EQ(following->section_number, 1);
  EXPECT_EQ(text(following->name[0]), "next");
}

}  // namespace
