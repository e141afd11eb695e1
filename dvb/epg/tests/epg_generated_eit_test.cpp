// EIT sections made by the section generator from a description, parsed into events directly
// and through the section cache, against the reference decoder's reading of the same sections
// (ids, start, duration, running status, free CA mode, the short event texts of each language
// slot converted by glibc's iconv) and against the description for what the reference leaves
// as bytes (joined extended texts, items, content, rating, components, 0xC2 and 0xD0).
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "epg_eit.h"
#include "epg_parse.h"
#include "epg_section_cache.h"
#include "epg_store_fixture.h"
#include "ts_description.h"
#include "ts_mux.h"
#include "ts_reference.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

// 0xC2: type, two codes, four 12-bit values, texts "abc" and "" (20 bytes).
const char *kC2 = "070102030405060ab0cd0ef01203616263" "00";
// 0xD0 of 83 bytes: ignored.
const std::string kD0Long = std::string(81 * 2, '6') + "1234";

// Builds five tables with six events: 1 and 3 in the P/F tables, 10, 11, 12 and 20 in the
// schedules. Events 1, 10 and 12 carry the full descriptor list, the others just the short events.
// compare() checks the counts 5 and 6, and checkFull() the literal values, so a change here has to
// be carried over there.
json description() {
  // Four short events for two slots: chi takes slot 0 and eng slot 1. The fre one has no slot
  // left, and the second chi one must not overwrite the first.
  const json shortEvents = json::parse(R"([
    {"type": "short_event", "language": "chi", "name": {"text": "新闻", "encoding": "gbk"}, "text": {"text": "今天", "encoding": "gb2312"}},
    {"type": "short_event", "language": "eng", "name": {"text": "News", "encoding": "ucs2"}, "text": "Today"},
    {"type": "short_event", "language": "fre", "name": "Infos", "text": "jour"},
    {"type": "short_event", "language": "chi", "name": "second", "text": "ignored"}])");
  // The parts are sent as 2, 0, 1, so the text comes out as "one twö three" only if they are
  // joined by number. "Synopsis" and "synopsis" differ in case yet must both feed one synopsis,
  // "ab" + "cd".
  json extended = json::parse(R"([
    {"type": "extended_event", "number": 2, "last_number": 2, "language": "eng", "text": "three"},
    {"type": "extended_event", "number": 0, "last_number": 2, "language": "eng",
     "items": [{"description": "price", "item": "5"}, {"description": "Synopsis", "item": "ab"}], "text": "one "},
    {"type": "extended_event", "number": 1, "last_number": 2, "language": "eng",
     "items": [{"description": "special", "item": "3D"}, {"description": "synopsis", "item": "cd"}], "text": {"text": "twö ", "encoding": "utf8"}}])");
  // Lists with several entries show which one is kept: the first CA system (18946), the first
  // content entry, but the GBR rating, which comes second. Of the two chi components with stream
  // content 2, tag 48 is the one expected in slot 0, not tag 16.
  json others = json::parse(R"([
    {"type": "time_shifted_event", "reference_service_id": 4660, "reference_event_id": 22136},
    {"type": "component", "stream_content": 2, "component_type": 3, "component_tag": 16, "language": "chi", "text": "stereo"},
    {"type": "component", "stream_content": 1, "component_type": 1, "component_tag": 32, "language": "eng"},
    {"type": "component", "stream_content": 2, "component_type": 5, "component_tag": 48, "language": "chi", "text": "dolby"},
    {"type": "ca_identifier", "systems": [18946, 256]},
    {"type": "content", "entries": [{"level1": 2, "level2": 3, "user": 69}, {"level1": 1}]},
    {"type": "parental_rating", "ratings": [{"country": "CHN", "rating": 6}, {"country": "GBR", "rating": 9}]},
    {"type": "multilingual_component", "component_tag": 16, "entries": [{"language": "eng", "text": "audio"}]}])");
  others.push_back({{"type", "raw"}, {"tag", 0xC2}, {"hex", kC2}});
  others.push_back({{"type", "raw"}, {"tag", 0xD0}, {"hex", kD0Long}});
  // Copied, so that shortEvents stays as it is for the events without the other descriptors.
  json full = shortEvents;
  for (auto &d : extended) full.push_back(d);
  for (auto &d : others) full.push_back(d);
  // Odd ids set free_ca, so both values of the flag occur: 1, 3 and 11 have it, 10, 12 and 20 do
  // not.
  auto ev = [](int id, const char *start, json descriptors) {
    return json{{"event_id", id}, {"start", start}, {"duration", "01:00:00"}, {"running_status", 4},
                {"free_ca", id % 2 == 1}, {"descriptors", descriptors}};
  };
  json tables = json::array();
  tables.push_back({{"table", "eit_pf"}, {"service_id", 101}, {"ts_id", 1}, {"onid", 2},
                    {"events", {ev(1, "2026-12-30T08:00:00", full)}}});
  tables.push_back({{"table", "eit_pf"}, {"service_id", 102}, {"ts_id", 1}, {"onid", 2},
                    {"events", {ev(3, "2026-12-30T08:30:00", shortEvents)}}});
  tables.push_back({{"table", "eit_schedule"}, {"table_id", "0x50"}, {"segment_day", "2026-12-30"}, {"service_id", 101}, {"ts_id", 1}, {"onid", 2},
                    {"events", {ev(10, "2026-12-30T12:00:00", full), ev(11, "2026-12-30T13:00:00", shortEvents)}}});
  // One schedule table id spans four days, here 30 December to 2 January, so an event on 3 January
  // belongs to 0x51. It also crosses the year's end.
  tables.push_back({{"table", "eit_schedule"}, {"table_id", "0x51"}, {"segment_day", "2026-12-30"}, {"service_id", 101},
                    {"ts_id", 1}, {"onid", 2}, {"events", {ev(12, "2027-01-03T20:00:00", full)}}});
  tables.push_back({{"table", "eit_schedule"}, {"table_id", "0x50"}, {"segment_day", "2026-12-30"}, {"service_id", 102}, {"ts_id", 1}, {"onid", 2},
                    {"events", {ev(20, "2026-12-31T06:00:00", shortEvents)}}});
  return {{"tables", tables}};
}

Bytes fromHex(const std::string &hex) {
  Bytes b;
  // Takes two digits per byte; an odd last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// glibc's UTF-8 of a DVB text by its selector (GBK without one).
std::string iconvDvb(const Bytes &b) {
  const char *from = "GBK";
  size_t skip = 0;
  // The selector byte is skipped as well, since it is no part of the text.
  if (!b.empty() && b[0] == 0x11) from = "UCS-2BE", skip = 1;
  if (!b.empty() && b[0] == 0x13) from = "GBK", skip = 1;
  if (!b.empty() && b[0] == 0x15) from = "UTF-8", skip = 1;
  iconv_t cd = iconv_open("UTF-8", from);
  // Four output bytes per input byte leave room for the growth to UTF-8: a two-byte GBK character
  // needs three. The extra 4 keep the buffer non-empty for an empty text.
  std::string in(b.begin() + static_cast<long>(skip), b.end()), out(in.size() * 4 + 4, '\0');
  char *src = in.data(), *dst = out.data();
  size_t left = in.size(), room = out.size();
  iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  // iconv lowers room by what it wrote, so the difference is the length of the result.
  out.resize(out.size() - room);
  return out;
}

// Gives a null pointer a visible value, so that a missing text differs from an empty one and can
// be compared as a string.
std::string text(const char *t) { return t ? t : "<null>"; }

// Reads a text from the reference's output: bytes under "<key>_hex" go through iconv, a plain
// value is taken as it is, and a missing key gives "".
std::string textOf(const json &d, const char *key) {
  const std::string hexKey = std::string(key) + "_hex";
  if (d.contains(hexKey)) return iconvDvb(fromHex(d[hexKey].get<std::string>()));
  return d.value(key, std::string());
}

class GeneratedEitTest : public epgtest::EpgTest {
 protected:
  void SetUp() override {
    EpgTest::SetUp();
    // Two hours before the earliest start, so the described events all lie ahead of the clock.
    epgtest::g_utc = epgtest::utc(2026, 12, 30, 6, 0);
    tables_ = tsw::buildTables(description());
    // The reference reads the same built sections, packed into a transport stream, that the test
    // hands to the parser.
    reference_ = tsref::dump(tsw::packTables(tables_));
  }
  // The services are added before any parsing, because the lookups by network 2, stream 1 and
  // service id rely on them. The caller deletes the result.
  DvbEitTS *makeTs() {
    DvbEitTS *ts = DvbEitTS_new(nullptr, nullptr);
    DvbEitTS_addService(ts, 2, 1, 101, 1);
    DvbEitTS_addService(ts, 2, 1, 102, 1);
    return ts;
  }
  // Every event the reference decoded, as the parser filed it into `ts`.
  void compare(DvbEitTS *ts) {
    // A failed ASSERT leaves just this function; the calling test goes on.
    ASSERT_EQ(reference_["eit"].size(), 5u);
    int events = 0;
    for (const json &table : reference_["eit"]) {
      DvbEitService *s = DvbEitTS_findService(ts, 2, 1, static_cast<uint16_t>(table["service_id"].get<int>()));
      ASSERT_NE(s, nullptr);
      for (const json &r : table["events"]) {
        SCOPED_TRACE(r.dump().substr(0, 80));
        EPGEvent *e = DvbEitService_getEventById(s, static_cast<uint16_t>(r["event_id"].get<int>()));
        ASSERT_NE(e, nullptr);
        ++events;
        char start[32], duration[8];
        // The year counts from 1900 (126 is 2026), and month and day are plain numbers. Hour,
        // minute and second are BCD, hence %02x: 0x08 and 0x30 print as "08:30".
        std::snprintf(start, sizeof start, "%04d-%02d-%02dT%02x:%02x:%02x", 1900 + e->start_year, e->start_month,
                      e->start_day, e->start_hour, e->start_minute, e->start_second);
        // Also BCD: one hour is 0x010000 and prints as "010000".
        std::snprintf(duration, sizeof duration, "%06x", e->duration);
        EXPECT_EQ(start, r["start"].get<std::string>());
        EXPECT_EQ(duration, r["duration_bcd"].get<std::string>());
        EXPECT_EQ((e->flags & EPG_EVENT_RUNNING_MASK) >> EPG_EVENT_RUNNING_SHIFT, r["running_status"].get<unsigned>());
        EXPECT_EQ((e->flags & EPG_EVENT_FLAG_FREE_CA) != 0, r["free_ca"].get<bool>());
        EXPECT_EQ(e->table_id, table["table_id"].get<int>());
        // The first short event of each of the first two languages holds its slot.
        std::map<std::string, json> first;
        // The map sorts by language, so the order of appearance, which decides the slot, is kept
        // apart.
        std::vector<std::string> order;
        for (const json &d : r["descriptors"])
          if (d["tag"] == 0x4D && !first.count(d["language"])) {
            first[d["language"]] = d;
            order.push_back(d["language"]);
          }
        for (size_t slot = 0; slot < 2 && slot < order.size(); ++slot) {
          const json &d = first[order[slot]];
          EXPECT_EQ(text(e->name[slot]), textOf(d, "name")) << order[slot];
          EXPECT_EQ(text(e->short_text[slot]), textOf(d, "text")) << order[slot];
        }
      }
    }
    // Ids 1, 3, 10, 11, 12 and 20; without this count, empty event lists would pass unnoticed.
    EXPECT_EQ(events, 6);
  }
  // The fields the reference keeps as bytes, from the description.
  void checkFull(EPGEvent *e) {
    ASSERT_NE(e, nullptr);
    // Slot 1 is eng, because a chi short event comes first.
    EXPECT_EQ(text(e->extended_text[1]), "one tw\xc3\xb6 three");
    EXPECT_EQ(text(e->price), "5");
    EXPECT_EQ(text(e->special), "3D");
    EXPECT_EQ(text(e->synopsis), "abcd");
    const std::vector<uint32_t> fields = {e->reference_service_id, e->reference_event_id, e->ca_system_id, e->content,
                                          static_cast<uint32_t>(e->rating), e->country_code, e->c2_type,
                                          e->c2_value1, e->c2_value2, e->c2_value3, e->c2_value4};
    // 0x2345 is level1 2, level2 3 and the user byte 69 (0x45); 0x474252 is "GBR" in ASCII, the
    // country of rating 9.
    EXPECT_EQ(fields, (std::vector<uint32_t>{4660, 22136, 18946, 0x2345, 9, 0x474252, 7, 0x0ab, 0x0cd, 0x0ef, 0x012}));
    EXPECT_EQ(text(e->c2_text1), "abc");
    // A text of length zero is expected as null, not as "".
    EXPECT_EQ(e->c2_text2, nullptr);
    EXPECT_EQ(e->series_key, nullptr);  // 83 bytes: ignored
    EXPECT_EQ(e->components[0].component_tag, 48);
    EXPECT_EQ(text(e->components[0].text), "dolby");
    EXPECT_EQ(e->components[1].component_tag, 32);
  }
  std::vector<tsw::BuiltTable> tables_;
  json reference_;
};

TEST_F(GeneratedEitTest, SectionsParsedDirectlyAndFromTheCacheEqualTheReferenceDecode) {
  DvbEitTS *direct = makeTs();
  EitSectionManager *cache = EitSectionManager_newWithDays(EIT_SECTION_CACHE_ALL_DAYS);
  for (const auto &t : tables_)
    for (const auto &s : t.sections) {
      DvbEitHandle_parseCachedSection(direct, nullptr, EIT_MODE_EPG, s.bytes.data(), static_cast<int>(s.bytes.size()),
                                      nullptr);
      // Schedule table ids start at 0x50, so the P/F sections stay out of the cache.
      if (s.bytes[0] >= 0x50) EitSectionManager_addSections(cache, s.bytes.data(), static_cast<int>(s.bytes.size()), nullptr);
    }
  compare(direct);
  // Event 1 comes from a P/F table and event 12 from schedule table 0x51, so the full descriptor
  // list is checked through both kinds.
  checkFull(DvbEitService_getEventById(DvbEitTS_findService(direct, 2, 1, 101), 1));
  checkFull(DvbEitService_getEventById(DvbEitTS_findService(direct, 2, 1, 101), 12));
  // The schedule again from the cache, into a stream of its own.
  DvbEitTS *cached = makeTs();
  for (uint16_t sid : {101, 102}) {
    // Network, stream and service id, in the order the lookups use.
    const uint16_t ids[3] = {2, 1, sid};
    EXPECT_EQ(EitSectionManager_parseServiceFrom(cache, 0, cached, DvbEitTS_findService(cached, 2, 1, sid), ids), 1);
  }
  // Events 10, 11 and 12 for service 101 and event 20 for service 102; events 1 and 3 were never
  // cached.
  EXPECT_EQ(DvbEitTS_findService(cached, 2, 1, 101)->schedule_count, 3);
  EXPECT_EQ(DvbEitTS_findService(cached, 2, 1, 102)->schedule_count, 1);
  checkFull(DvbEitService_getEventById(DvbEitTS_findService(cached, 2, 1, 101), 10));
  EitSectionManager_free(cache, nullptr);
  DvbEitTS_delete(cached);
  DvbEitTS_delete(direct);
}

}  // namespace
