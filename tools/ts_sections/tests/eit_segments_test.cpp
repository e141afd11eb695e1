// EIT schedule tables laid out in their 3-hour segments: the events of segment n in sections
// n * 8 onwards, each naming its segment's last section, the table its last section, and an
// event outside the four days of its table refused.
#include <gtest/gtest.h>

#include <vector>

#include "ts_description.h"

namespace {

using nlohmann::json;

json schedule(const char *tableId, std::vector<json> events) {
  return {{"tables",
           {{{"table", "eit_schedule"}, {"table_id", tableId}, {"service_id", 5}, {"ts_id", 1}, {"onid", 2},
             {"segment_day", "2026-12-30"}, {"events", events}}}}};
}

json event(int id, const char *start) { return {{"event_id", id}, {"start", start}, {"duration", 1800}}; }

TEST(EitSegments, EventsGoToTheSectionsOfTheirSegment) {
  struct Case {
    const char *tableId;
    std::vector<json> events;
    std::vector<std::vector<int>> sections;  // number, segment_last, last, events
  };
  const std::vector<Case> cases = {
      {"0x50",
       {event(1, "2026-12-30T00:30:00"), event(2, "2026-12-30T01:00:00"), event(3, "2026-12-30T04:00:00"),
        event(4, "2026-12-30T23:00:00"), event(5, "2026-12-31T03:00:00")},
       {{0, 0, 72, 2}, {8, 8, 72, 1}, {56, 56, 72, 1}, {72, 72, 72, 1}}},
      {"0x51", {event(6, "2027-01-03T00:00:00"), event(7, "2027-01-06T23:59:00")}, {{0, 0, 248, 1}, {248, 248, 248, 1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tableId);
    const auto tables = tsw::buildTables(schedule(c.tableId, c.events));
    ASSERT_EQ(tables.size(), 1u);
    const auto &sections = tables[0].sections;
    ASSERT_EQ(sections.size(), c.sections.size());
    for (size_t i = 0; i < sections.size(); ++i) {
      const auto &b = sections[i].bytes;
      int events = 0;
      for (size_t at = 14; at + 4 < b.size(); at += 12 + ((b[at + 10] & 0xF) << 8 | b[at + 11])) ++events;
      EXPECT_EQ((std::vector<int>{b[6], b[12], b[7], events}), c.sections[i]) << i;
    }
  }
}

TEST(EitSegments, AnEventOutsideItsTablesFourDaysIsRefused) {
  EXPECT_THROW(tsw::buildTables(schedule("0x50", {event(1, "2027-01-03T00:00:00")})), tsw::DescriptionError);
  EXPECT_THROW(tsw::buildTables(schedule("0x51", {event(1, "2026-12-30T08:00:00")})), tsw::DescriptionError);
}

// A present/following table with section_per_event: the present event in section 0 and the
// following one in section 1, both naming 1 as the last; without it both share section 0.
TEST(EitSegments, PresentFollowingEventsTakeASectionEachWhenAsked) {
  for (const bool each : {true, false}) {
    SCOPED_TRACE(each);
    json pf = {{"table", "eit_pf"}, {"service_id", 5}, {"ts_id", 1}, {"onid", 2},
               {"events", {event(1, "2026-12-30T00:30:00"), event(2, "2026-12-30T01:00:00")}}};
    if (each) pf["section_per_event"] = true;
    const auto tables = tsw::buildTables(json{{"tables", {pf}}});
    ASSERT_EQ(tables.size(), 1u);
    const auto &sections = tables[0].sections;
    ASSERT_EQ(sections.size(), each ? 2u : 1u);
    for (size_t i = 0; i < sections.size(); ++i) {
      const auto &b = sections[i].bytes;
      EXPECT_EQ(b[6], i);
      EXPECT_EQ(b[7], sections.size() - 1);
      EXPECT_EQ(b[14] << 8 | b[15], each ? static_cast<int>(i) + 1 : 1);
    }
  }
}

}  // namespace
