// The event record over the real EPG event pool, read through the DVB core's EPG seam, with the
// box clock and time zone from a "Dazuvuriv" double, the test clock and the store double.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "dvbcore_test_env.h"
#include "epg_event.h"
#include "epg_store_fixture.h"
#include "sdk_memj.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"

namespace {

using epgtest::g_utc;
using epgtest::g_zone;
using epgtest::utc;

// Packs two decimal digits into one byte, 59 becoming 0x59; the value must lie between 0 and 99.
uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// Events made by event() belong to the fixture, which cleans and frees them at the end. A test may
// therefore hang pool texts on them without releasing these itself.
class EpgEventTest : public epgtest::EpgTest {
 protected:
  void SetUp() override {
    EpgTest::SetUp();
    g_utc = utc(2026, 12, 28, 12, 0);
  }
  void TearDown() override {
    for (EPGEvent *e : events_) {
      // The clean must come first, because the record holds the only pointers to its texts. Both
      // steps run before the base class takes its environment down.
      EPGEvent_clean(e);
      dvbcore_event_free(e, __FILE__, __LINE__);
    }
    EpgTest::TearDown();
  }
  EPGEvent *event(uint16_t id = 0x100) {
    auto *e = static_cast<EPGEvent *>(dvbcore_event_calloc(1, sizeof(EPGEvent), __FILE__, __LINE__));
    // Zeroed memory is not yet an empty event: the clean puts EPG_NO_REFERENCE into both reference
    // ids, whereas 0 would look like a reference to service 0.
    EPGEvent_clean(e);
    e->original_network_id = 1, e->transport_stream_id = 2, e->service_id = 3, e->event_id = id;
    // The table id must not be 0, since such a record is taken for one that was reset and its
    // time-shift resolution fails.
    e->table_id = 0x50;
    events_.push_back(e);
    return e;
  }
  // Starts the event at that UTC moment and lasts `seconds`.
  static void startAt(EPGEvent *e, int64_t at, int seconds) {
    // The tm fields are turned into the record's form: the year stays counted from 1900 (2026 is
    // 126), the month becomes 1 to 12, and the time of day is stored as BCD.
    const std::tm *tm = std::gmtime(reinterpret_cast<const time_t *>(&at));
    e->start_year = static_cast<uint8_t>(tm->tm_year), e->start_month = static_cast<uint8_t>(tm->tm_mon + 1);
    e->start_day = static_cast<uint8_t>(tm->tm_mday);
    e->start_hour = bcd(tm->tm_hour), e->start_minute = bcd(tm->tm_min), e->start_second = bcd(tm->tm_sec);
    // Hours, minutes and seconds take one BCD byte each: 5400 seconds are 01:30:00, stored as
    // 0x013000.
    e->duration = static_cast<uint32_t>(bcd(seconds / 3600)) << 16 | bcd(seconds % 3600 / 60) << 8 | bcd(seconds % 60);
  }
  // Texts must come from the event pool, because the event's own clean and free functions give
  // them back there.
  static char *text(const char *s) { return dvbcore_event_strdup(s, __FILE__, __LINE__); }
  static const char *textProperty(EPGEvent *e, int property, uint32_t language) {
    // The language goes in and the text pointer comes out through the same variable, so it must be
    // as wide as a pointer. A failed call yields "<failed>", which keeps it apart from a valid
    // null text.
    uintptr_t io = language;
    if (EPGEvent_getProperty(e, property, &io) != 0) return "<failed>";
    return reinterpret_cast<const char *>(io);
  }
  static int32_t intProperty(EPGEvent *e, int property) {
    // The odd start value doubles as the failure answer, so a test can tell a refused read from a
    // property that is 0 or -1.
    int32_t v = -12345;
    return EPGEvent_getProperty(e, property, &v) == 0 ? v : -12345;
  }
  std::vector<EPGEvent *> events_;
};

TEST_F(EpgEventTest, ANullEventAnswersOnlyTheRecordSizeAndUnknownIdsFailWithTheRecordKept) {
  int32_t size = 0;
  EXPECT_EQ(EPGEvent_getProperty(nullptr, EPG_EVENT_PROP_RECORD_SIZE, &size), 0);
  EXPECT_EQ(size, static_cast<int32_t>(sizeof(EPGEvent)));
  for (int id : {1, 2, 12, 24, 33, 40}) EXPECT_EQ(EPGEvent_getProperty(nullptr, id, &size), -1) << id;

  EPGEvent *e = event();
  e->rating = 7;
  // A byte copy of the record, compared at the end, shows that the refused reads and writes
  // changed nothing in it.
  EPGEvent before = *e;
  for (int id : {0, 42, 50, -1}) {
    sdktest::Capture::clear();
    int32_t out = 99;
    EXPECT_EQ(EPGEvent_getProperty(e, id, &out), -1) << id;
    EXPECT_EQ(out, 99);
    EXPECT_TRUE(logged("[DVBCORE][EPG][EPGEvent_getProperty] unhandled '" + std::to_string(id) + "'!\n")) << id;
    EXPECT_TRUE(logged(") : breakpoint!\n"));
  }
  // These ids can be read but not written: the setter refuses them with -1 and a log line.
  for (int id : {2, 3, 7}) {
    sdktest::Capture::clear();
    EXPECT_EQ(EPGEvent_setProperty(e, id, 5), -1);
    EXPECT_TRUE(logged("[DVBCORE][EPG][EPGEvent_setProperty] unhandled '" + std::to_string(id) + "'!\n"));
  }
  EXPECT_EQ(std::memcmp(&before, e, sizeof before), 0);
}

TEST_F(EpgEventTest, NamesAndTextsAreChosenByLanguage) {
  struct Case {
    const char *what;
    uint32_t lang0, lang1;
    const char *name0, *name1, *short0, *short1;
    int property;
    uint32_t asked;
    const char *expected;  // nullptr: a null text
  };
  // Language 0 asks for any language. Names and short texts fall back differently: an asked slot
  // without a name yields the name of the other slot, while an asked slot without a short text
  // yields null. An asked language that neither slot has takes the first short text present.
  const Case cases[] = {
      {"no slots, any language", 0, 0, nullptr, nullptr, nullptr, nullptr, 2, 0, EPG_TEXT_NO_NAME_CHI},
      {"no slots, eng", 0, 0, nullptr, nullptr, nullptr, nullptr, 2, EPG_LANGUAGE_ENG, "no name!"},
      {"no slots, chi", 0, 0, nullptr, nullptr, nullptr, nullptr, 2, EPG_LANGUAGE_CHI, EPG_TEXT_NO_NAME_CHI},
      {"named chi, unnamed eng", EPG_LANGUAGE_CHI, EPG_LANGUAGE_ENG, "新闻", nullptr, nullptr, nullptr, 2,
       EPG_LANGUAGE_ENG, "新闻"},
      {"eng asked and named", EPG_LANGUAGE_CHI, EPG_LANGUAGE_ENG, "新闻", "News", nullptr, nullptr, 2,
       EPG_LANGUAGE_ENG, "News"},
      {"any language takes the last slot", EPG_LANGUAGE_CHI, EPG_LANGUAGE_ENG, "新闻", "News", nullptr, nullptr, 2, 0,
       "News"},
      {"short text of slot 1 of two", EPG_LANGUAGE_CHI, EPG_LANGUAGE_ENG, "a", "b", "短", "short", 3, 0, "short"},
      {"short text of the asked slot, even null", EPG_LANGUAGE_CHI, EPG_LANGUAGE_ENG, "a", "b", "短", nullptr, 3,
       EPG_LANGUAGE_ENG, nullptr},
      {"short text, other language: first non-null", EPG_LANGUAGE_CHI, EPG_LANGUAGE_ENG, "a", "b", nullptr, "short",
       3, 0x667261, "short"},
      {"short text, no slots", 0, 0, nullptr, nullptr, nullptr, nullptr, 3, EPG_LANGUAGE_ENG, "no information!"},
      {"extended text, no slots", 0, 0, nullptr, nullptr, nullptr, nullptr, 36, 0, "no information!"},
  };
  for (const Case &c : cases) {
    // Each row gets a fresh event, so a slot whose text is nullptr in the table really is empty
    // and holds nothing from the row before.
    EPGEvent *e = event();
    e->language[0] = c.lang0, e->language[1] = c.lang1;
    if (c.name0) e->name[0] = text(c.name0);
    if (c.name1) e->name[1] = text(c.name1);
    if (c.short0) e->short_text[0] = text(c.short0);
    if (c.short1) e->short_text[1] = text(c.short1);
    const char *got = textProperty(e, c.property, c.asked);
    if (c.expected)
      EXPECT_STREQ(got, c.expected) << c.what;
    else
      EXPECT_EQ(got, nullptr) << c.what;
  }
  sdktest::Capture::clear();
  // The placeholder for a missing short text comes with an error line in the log.
  textProperty(event(), 3, 0);
  EXPECT_TRUE(logged("[DVBCORE][EPG]ERR!!!\n"));
}

TEST_F(EpgEventTest, NumbersAndFormattedFieldsReadBack) {
  EPGEvent *e = event(0x1234);
  // Property 32 joins these two, table id in the high byte and section number in the low one: 0x4E
  // and 1 read as 0x4E01.
  e->table_id = 0x4E, e->section_number = 1;
  e->flags = EPG_EVENT_FLAG_FREE_CA | (4u << EPG_EVENT_RUNNING_SHIFT) | EPG_EVENT_FLAG_BIT6;
  e->start_year = 126, e->start_month = 3, e->start_day = 7;
  e->start_hour = 0x23, e->start_minute = 0x59, e->start_second = 0x05;
  e->duration = 0x013000;
  // The rating is stored as broadcast, three less than the minimum age, so 0 reads as 3 through
  // property 14. The content word is kept as it is.
  e->content = 0x3412, e->rating = 0, e->language[0] = EPG_LANGUAGE_CHI;
  e->components[0] = {2, 1, 7, 0, EPG_LANGUAGE_CHI, nullptr};
  e->components[1] = {2, 3, 9, 0, EPG_LANGUAGE_ENG, nullptr};
  e->c2_type = 5, e->c2_code1 = 0xABCDEF, e->c2_code2 = 0x123456;
  e->c2_value1 = 0xFFF, e->c2_value2 = 1, e->c2_value3 = 2, e->c2_value4 = 0x800;
  e->c2_text1 = text("one"), e->c2_text2 = text("two");
  e->episode_key = 0x321, e->episode_status = 2, e->last_episode = 1;
  struct Case {
    int property;
    int32_t expected;
  };
  const Case numbers[] = {{1, 0x1234}, {7, 1},  {8, 2},      {9, 1},  {14, 3},  {17, EPG_LANGUAGE_CHI},
                          {19, 0xFFFF}, {20, 0xFFFF}, {27, 5}, {28, 0xFFF}, {29, 1}, {30, 2},
                          {31, 0x800}, {32, 0x4E01}, {38, 2}, {39, 1}, {40, 0x321}};
  for (const Case &c : numbers) EXPECT_EQ(intProperty(e, c.property), c.expected) << c.property;
  // Property 8 follows this flag bit: it read 2 while the bit was set and must read 0 once it is
  // cleared.
  e->flags &= ~EPG_EVENT_FLAG_BIT6;
  EXPECT_EQ(intProperty(e, 8), 0);

  struct TextCase {
    int property;
    const char *expected;
  };
  const TextCase texts[] = {{4, "20260307"}, {5, "23:59:05"}, {6, "01:30:00"}, {10, "running"}};
  for (const TextCase &c : texts) {
    // The caller supplies the buffer. The longest text here, such as "20260307", takes eight
    // characters and a terminator.
    char buffer[12] = {};
    ASSERT_EQ(EPGEvent_getProperty(e, c.property, buffer), 0);
    EXPECT_STREQ(buffer, c.expected) << c.property;
  }
  EXPECT_STREQ(textProperty(e, 25, 0), "one");
  EXPECT_STREQ(textProperty(e, 26, 0), "two");

  uint16_t ids[3] = {};
  ASSERT_EQ(EPGEvent_getProperty(e, 12, ids), 0);
  EXPECT_EQ(ids[0], 1); EXPECT_EQ(ids[1], 2); EXPECT_EQ(ids[2], 3);
  // The duration comes back as plain numbers, not BCD: the stored 0x30 minutes read as 30.
  uint8_t hms[3] = {};
  ASSERT_EQ(EPGEvent_getProperty(e, 23, hms), 0);
  EXPECT_EQ(hms[0], 1); EXPECT_EQ(hms[1], 30); EXPECT_EQ(hms[2], 0);
  SdkTm tm{};
  // Two fields are filled with junk to show what the getter touches: the weekday is left at 77,
  // while the daylight saving field is set to 0. Callers must not rely on the weekday.
  tm.tm_wday = 77, tm.tm_isdst = 5;
  ASSERT_EQ(EPGEvent_getProperty(e, 24, &tm), 0);
  EXPECT_EQ(tm.tm_sec, 5); EXPECT_EQ(tm.tm_min, 59); EXPECT_EQ(tm.tm_hour, 23); EXPECT_EQ(tm.tm_mday, 7);
  EXPECT_EQ(tm.tm_mon, 2); EXPECT_EQ(tm.tm_year, 126); EXPECT_EQ(tm.tm_wday, 77); EXPECT_EQ(tm.tm_isdst, 0);
  // The first element is the count and the languages follow, so the array needs one place more
  // than the event has components.
  int32_t languages[3] = {};
  ASSERT_EQ(EPGEvent_getProperty(e, 21, languages), 0);
  EXPECT_EQ(languages[0], 2); EXPECT_EQ(languages[1], static_cast<int32_t>(EPG_LANGUAGE_CHI));
  EXPECT_EQ(languages[2], static_cast<int32_t>(EPG_LANGUAGE_ENG));
  uint8_t tags[3] = {};
  // This is changed only after the languages were read, where both components counted. The tag
  // list is again a count followed by its entries, now just the tag 7 of component 0.
  e->components[1].stream_content = 1;  // video: not counted
  ASSERT_EQ(EPGEvent_getProperty(e, 22, tags), 0);
  EXPECT_EQ(tags[0], 1); EXPECT_EQ(tags[1], 7);
  uint16_t content = 0;
  ASSERT_EQ(EPGEvent_getProperty(e, 13, &content), 0);
  EXPECT_EQ(content, 0x3412);
  int l1 = -1, l2 = -1;
  // The two levels come from the high byte of the content word: 0x3412 gives 3 and 4, and the low
  // byte 0x12 is not reported.
  EXPECT_EQ(EPGEvent_getContentNibbles(e, &l1, &l2), 0);
  EXPECT_EQ(l1, 3); EXPECT_EQ(l2, 4);
  // The property hands out a single byte, so the upper part of 0x10C is dropped and 0x0C remains.
  e->rating = 0x10C;
  uint8_t rating = 0;
  ASSERT_EQ(EPGEvent_getProperty(e, 34, &rating), 0);
  EXPECT_EQ(rating, 0x0C);
  // The codes of descriptor 0xC2 are kept in the record, never read as properties.
  EXPECT_EQ(e->c2_code1, 0xABCDEFu);
}

TEST_F(EpgEventTest, TheSetterWritesIdDateStartAndDurationInTheBroadcastEncodings) {
  EPGEvent *e = event();
  EXPECT_EQ(EPGEvent_setProperty(e, 1, 0xBEEF), 0);
  EXPECT_EQ(e->event_id, 0xBEEF);
  // The date travels as a pointer to text inside the integer argument. The year is stored from
  // 1900, so 2027 becomes 127, while month and day stay plain numbers.
  EXPECT_EQ(EPGEvent_setProperty(e, 4, reinterpret_cast<uintptr_t>("20270102")), 0);
  EXPECT_EQ(e->start_year, 127); EXPECT_EQ(e->start_month, 1); EXPECT_EQ(e->start_day, 2);
  // The start is given in minutes since midnight: 605 is 10 hours and 5 minutes, stored as BCD
  // 0x10 and 0x05 with the seconds at 0.
  EXPECT_EQ(EPGEvent_setProperty(e, 5, 605), 0);
  EXPECT_EQ(e->start_hour, 0x10); EXPECT_EQ(e->start_minute, 0x05); EXPECT_EQ(e->start_second, 0x00);
  // The duration, unlike the start, is given in seconds: 5400 becomes 0x013000, and 86399 on the
  // next call is the last second of a day.
  EXPECT_EQ(EPGEvent_setProperty(e, 6, 5400), 0);
  EXPECT_EQ(e->duration, 0x013000u);
  EXPECT_EQ(EPGEvent_setProperty(e, 6, 86399), 0);
  EXPECT_EQ(e->duration, 0x235959u);
  // A short or missing date text is refused with the date kept.
  EXPECT_EQ(EPGEvent_setProperty(e, 4, reinterpret_cast<uintptr_t>("2027")), -1);
  EXPECT_EQ(EPGEvent_setProperty(e, 4, 0), -1);
  EXPECT_EQ(e->start_year, 127);
}

TEST_F(EpgEventTest, PlayStatusFollowsTheTestClockInTheBoxTimeZone) {
  g_zone = 8 * 3600;
  EPGEvent *e = event();
  const int64_t start = utc(2026, 12, 28, 13, 0);
  startAt(e, start, 1800);
  // The answers are 1 before the event, 0 while it runs and -1 after it. The clock begins one
  // second before the start, and the steps below, given in milliseconds, land on both borders.
  g_utc = start - 1;
  sdk_testClock_hold(1);
  EXPECT_EQ(get_Program_PlayStatus(e, g_zone), 1);
  sdk_testClock_advance(1000);  // the start
  EXPECT_EQ(get_Program_PlayStatus(e, g_zone), 0);
  EXPECT_EQ(intProperty(e, 33), 0);
  // 1799 seconds after the start the event still runs; one second later, at exactly 1800, it is
  // over. The start belongs to the event, the end does not.
  sdk_testClock_advance(1799 * 1000);
  EXPECT_EQ(get_Program_PlayStatus(e, g_zone), 0);
  sdk_testClock_advance(1000);  // the end
  EXPECT_EQ(get_Program_PlayStatus(e, g_zone), -1);
  EXPECT_EQ(intProperty(e, 33), -1);
  // The log shows local time: 13:30 UTC is 21:30 in a zone of 28800 seconds.
  EXPECT_TRUE(logged("[get_Program_PlayStatus] current time is #2026/12/28 21:30:00#,timezone:28800.\n"));
  EXPECT_TRUE(logged("[get_Program_PlayStatus] event start time is #2026/12/28 21:00:00#iDuration:1800.\n"));
  // A present event with an undefined start is on air whatever the clock says.
  e->start_hour = 0xFF, e->start_minute = 0xFF, e->table_id = 0x4E, e->section_number = 0;
  EXPECT_EQ(get_Program_PlayStatus(e, g_zone), 0);
  // Section 0 of table 0x4E is the present event and section 1 the following one, so the exception
  // for an undefined start no longer applies.
  e->section_number = 1;
  EXPECT_NE(get_Program_PlayStatus(e, g_zone), 0);
  // The held clock is shared by the whole process, so it is let go before the next test.
  sdk_testClock_hold(0);
}

TEST_F(EpgEventTest, ATimeShiftedEventReadsItsOwnTimesAndIdsAndTheReferenceEventsTexts) {
  // The reference service is a service of one of the store's records, its present event the
  // reference event.
  addRecord(2);
  // The record just added is the last one in the store's list.
  DvbEitTS *record = store_->eit_ts_list[store_->eit_ts_count - 1];
  record->original_network_id = 1;
  DvbEitService *referenceService = DvbEitTS_addService(record, 1, 2, 9, 1);
  const SdkTm at{};
  int status = 0;
  // This event belongs to the reference service and is not entered in events_, so the fixture does
  // not free it. The pointer must not be used once the services are cleared below.
  EPGEvent *reference = DvbEitService_obtainEpgEvent(referenceService, &at, 0x77, 0, 0, &status);
  ASSERT_NE(reference, nullptr);
  reference->original_network_id = 1, reference->transport_stream_id = 2, reference->service_id = 9;
  reference->event_id = 0x77, reference->table_id = 0x4E;
  reference->language[0] = EPG_LANGUAGE_ENG, reference->name[0] = text("Film");
  reference->rating = 9;
  startAt(reference, utc(2026, 12, 28, 10, 0), 5400);
  EPGEvent *shifted = event(0x501);
  // These two ids make the event time-shifted. It gets no name or rating of its own, so whatever
  // is read for them below must come from the reference event.
  shifted->reference_service_id = 9, shifted->reference_event_id = 0x77;
  startAt(shifted, utc(2026, 12, 28, 12, 0), 5400);

  EXPECT_EQ(intProperty(shifted, 1), 0x501);
  EXPECT_EQ(intProperty(shifted, 19), 9);
  EXPECT_EQ(intProperty(shifted, 20), 0x77);
  uint16_t ids[3] = {};
  ASSERT_EQ(EPGEvent_getProperty(shifted, 12, ids), 0);
  // The service id stays the event's own 3, not the reference's 9; likewise the start hour below
  // is 12 and not 10.
  EXPECT_EQ(ids[2], 3);
  SdkTm tm{};
  ASSERT_EQ(EPGEvent_getProperty(shifted, 24, &tm), 0);
  EXPECT_EQ(tm.tm_hour, 12);
  uint8_t hms[3] = {};
  ASSERT_EQ(EPGEvent_getProperty(shifted, 23, hms), 0);
  EXPECT_EQ(hms[0], 1);
  EXPECT_STREQ(textProperty(shifted, 2, 0), "Film");
  // The reference's rating 9 plus 3 gives 12; the event's own rating of 0 would have read as 3.
  EXPECT_EQ(intProperty(shifted, 14), 12);

  // A reference the store does not know reads the record itself.
  DvbEitTS_clearServices(record);
  sdktest::Capture::clear();
  EXPECT_EQ(EPGEvent_resolveTimeShifted(shifted), shifted);
  EXPECT_TRUE(logged("[DVBCORE][EPG][TimeShiftedEvent] (ref_event_id=0x77) no service found for 0x1/0x2/0x9!\n"));
  EXPECT_TRUE(logged("[DVBCORE][EPG]    event: 0x50 (0x1/0x2/0x3) event_id=0x501 '2026/12/28' '12:00:00' '013000'\t"
                     "'No Name'\n"));
  // With the reference gone the event answers for itself, and as it has no name slots the English
  // placeholder appears.
  EXPECT_STREQ(textProperty(shifted, 2, EPG_LANGUAGE_ENG), "no name!");
  // A known service without the event reads the record itself too, silently.
  DvbEitTS_addService(record, 1, 2, 9, 1);
  EXPECT_EQ(EPGEvent_resolveTimeShifted(shifted), shifted);

  // A cleaned record keeps no reference ids, so it reads itself; one whose reference ids were
  // written after the clean fails the resolution.
  EPGEvent_clean(shifted);
  // The clean set the table id to 0. Together with a reference id this fails the resolution, so
  // the property read below fails as well and the helper returns its marker.
  shifted->reference_event_id = 0x77;
  sdktest::Capture::clear();
  EXPECT_EQ(EPGEvent_resolveTimeShifted(shifted), nullptr);
  EXPECT_TRUE(logged("[DVBCORE][EPG]event table_id ==0 ,may be the event is reset??\n"));
  EXPECT_EQ(intProperty(shifted, 14), -12345);
  EXPECT_EQ(EPGEvent_resolveTimeShifted(nullptr), nullptr);
}

TEST_F(EpgEventTest, CleanFreeAndCopiesOwnTheirTextsAndComparisonsOrderStarts) {
  // The event gets a text in each kind of field that owns one, so a copy that shared a pointer or
  // a release that forgot one would show in the pool's balance.
  EPGEvent *e = event();
  e->language[0] = EPG_LANGUAGE_CHI, e->name[0] = text("名"), e->name[1] = text("name");
  e->short_text[0] = text("s"), e->extended_text[1] = text("x"), e->components[0].text = text("c");
  e->c2_text1 = text("1"), e->c2_text2 = text("2"), e->price = text("p"), e->special = text("sp");
  e->synopsis = text("syn"), e->series_key = text("k");
  // The array of texts is itself a pool block that the event owns. Its first entry stays null, and
  // a copy has to carry that gap over as null.
  e->extended_parts[0].texts = static_cast<char **>(dvbcore_event_calloc(2, sizeof(char *), __FILE__, __LINE__));
  e->extended_parts[0].texts[1] = text("part");
  e->extended_parts[0].language = 2u << 24 | EPG_LANGUAGE_CHI;

  struct Case {
    const char *what;
    int (*copy)(EPGEvent *, const EPGEvent *);
    bool shortKept;
  };
  const Case copies[] = {{"contents", EPGEvent_copyContents, true}, {"names only", EPGEvent_copyNamesOnly, false}};
  for (const Case &c : copies) {
    EPGEvent *d = event();
    // Measured after the event was made, so the balance covers just what the copy allocates and
    // the release gives back.
    const long before = sdk_memj_getUsed(DVBCORE_EVENT_POOL);
    *d = *e;
    // The copy functions expect the target to be a plain assignment of the source already. They
    // replace the shared pointers with duplicates; the names-only variant sets the other texts to
    // null so that they are not freed twice.
    EXPECT_EQ(c.copy(d, e), 0) << c.what;
    EXPECT_NE(d->name[0], e->name[0]) << c.what;
    EXPECT_STREQ(d->name[1], "name") << c.what;
    if (c.shortKept) {
      EXPECT_STREQ(d->short_text[0], "s");
      EXPECT_NE(d->short_text[0], e->short_text[0]);
      EXPECT_NE(d->extended_parts[0].texts, e->extended_parts[0].texts);
      EXPECT_STREQ(d->extended_parts[0].texts[1], "part");
      EXPECT_EQ(d->extended_parts[0].texts[0], nullptr);
      EXPECT_STREQ(d->series_key, "k");
    } else {
      EXPECT_EQ(d->short_text[0], nullptr);
      EXPECT_EQ(d->extended_parts[0].texts, nullptr);
      EXPECT_EQ(d->synopsis, nullptr);
    }
    EPGEvent_freeContents(d);
    // A higher figure would mean a lost duplicate, a lower one that a text of the source was
    // freed. The ids, checked next, outlive the release of the texts.
    EXPECT_EQ(sdk_memj_getUsed(DVBCORE_EVENT_POOL), before) << c.what;  // the copy shared nothing
    EXPECT_EQ(d->event_id, e->event_id);
    // The texts are gone, so the record is zeroed to leave the fixture's clean no stale pointers
    // to free again.
    std::memset(d, 0, sizeof *d);
  }

  // This removes the names together with their languages but leaves the other texts, as the short
  // text shows.
  EPGEvent_clearNames(e);
  EXPECT_EQ(e->name[0], nullptr); EXPECT_EQ(e->language[0], 0u);
  EXPECT_STREQ(e->short_text[0], "s");
  EXPECT_EQ(EPGEvent_clean(e), 0);
  EPGEvent cleaned{};
  // A cleaned record is all zero except for the two reference ids; the comparison covers each byte
  // of it.
  cleaned.reference_service_id = cleaned.reference_event_id = EPG_NO_REFERENCE;
  EXPECT_EQ(std::memcmp(e, &cleaned, sizeof cleaned), 0);
  EXPECT_EQ(EPGEvent_clean(nullptr), -1);
  EXPECT_TRUE(logged("[DVBCORE][EPG][EPGEvent_clean] event==NULL?! \n"));
  EPGEvent_freeContents(nullptr);
  EXPECT_EQ(EPGEvent_copyContents(nullptr, e), -1);

  struct Order {
    SdkTm a, b;
    int expected;
  };
  // The fields run from seconds up to the year, but the comparison goes the other way: 1 January
  // 2027 at 00:00:00 is later than 31 December 2026 at 23:59:59, although its smaller units are
  // all lower.
  const Order orders[] = {
      {{0, 0, 0, 1, 0, 126, 0, 0, 0}, {0, 0, 0, 1, 0, 126, 3, 100, 1}, 0},  // further fields ignored
      {{0, 0, 0, 1, 0, 127, 0, 0, 0}, {59, 59, 23, 31, 11, 126, 0, 0, 0}, 1},
      {{0, 0, 0, 1, 1, 126, 0, 0, 0}, {0, 0, 0, 31, 0, 126, 0, 0, 0}, 1},
      {{0, 0, 10, 2, 0, 126, 0, 0, 0}, {0, 0, 11, 2, 0, 126, 0, 0, 0}, -1},
      {{1, 0, 10, 2, 0, 126, 0, 0, 0}, {0, 1, 10, 2, 0, 126, 0, 0, 0}, -1},
      {{1, 5, 10, 2, 0, 126, 0, 0, 0}, {0, 5, 10, 2, 0, 126, 0, 0, 0}, 1},
  };
  for (const Order &o : orders) {
    EXPECT_EQ(EPG_compareDateTime(&o.a, &o.b), o.expected);
    // Swapping the arguments must flip the sign, which exercises both directions of each field
    // with one row.
    EXPECT_EQ(EPG_compareDateTime(&o.b, &o.a), -o.expected);
  }
  EPGEvent *a = event(), *b = event();
  startAt(a, utc(2026, 12, 28, 9, 59), 60);
  startAt(b, utc(2026, 12, 28, 10, 0), 60);
  EXPECT_EQ(EPGEvent_compareStart(a, b), -1);
  EXPECT_EQ(EPGEvent_compareStart(b, a), 1);
  EXPECT_EQ(EPGEvent_compareStart(a, a), 0);
}

TEST_F(EpgEventTest, TheDateWindowHoldsEventsThatStartInsideItAndHaveNotEnded) {
  g_zone = 3600;
  g_utc = utc(2026, 12, 28, 11, 0);  // 12:00 local
  setStartDate("2026/12/28");
  // Two days from 28 December at UTC+1 run from 23:00 UTC on the 27th to 23:00 UTC on the 29th,
  // the end excluded.
  setDays(2);
  struct Case {
    const char *what;
    int64_t start;
    int seconds;
    int expected;
  };
  // An expected 1 means outside. An event on air since 10:30 UTC is inside, but one starting at
  // exactly the current second is outside. The last row still runs, yet it began at 23:59 local
  // time on the 27th, a minute before the window opens.
  const Case cases[] = {
      {"to come today", utc(2026, 12, 28, 15, 0), 3600, 0},
      {"on air", utc(2026, 12, 28, 10, 30), 3600, 0},
      {"over", utc(2026, 12, 28, 9, 0), 3600, 1},
      {"starts exactly now", utc(2026, 12, 28, 11, 0), 3600, 1},
      {"to come tomorrow", utc(2026, 12, 29, 20, 0), 3600, 0},
      {"past the last day", utc(2026, 12, 29, 23, 0), 3600, 1},  // 00:00 local on the third day
      {"before the first day, running", utc(2026, 12, 27, 22, 59), 86400, 1},
  };
  for (const Case &c : cases) {
    EPGEvent *e = event();
    startAt(e, c.start, c.seconds);
    EXPECT_EQ(EPGEvent_isOutsideWindow(e), c.expected) << c.what;
  }
  // Without a start date the window starts at today's local midnight; 0 days count as one.
  clearStartDate();
  // The window is now the local day of 28 December alone, which ends at 23:00 UTC. The start at
  // 22:00 UTC is inside and the one at 23:00 is not.
  setDays(0);
  EPGEvent *late = event();
  startAt(late, utc(2026, 12, 28, 22, 0), 60);  // 23:00 local
  EXPECT_EQ(EPGEvent_isOutsideWindow(late), 0);
  startAt(late, utc(2026, 12, 28, 23, 0), 60);  // tomorrow
  EXPECT_EQ(EPGEvent_isOutsideWindow(late), 1);
  // A null event counts as outside.
  EXPECT_EQ(EPGEvent_isOutsideWindow(nullptr), 1);
}

}  // namespace
