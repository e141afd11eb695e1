// Whole-table collection: sub-tables keyed as the service keys them, delivered once whole,
// and the end of the cycle only after everything seen has gone out.
#include "../src/mc_table_collector.h"
#include "ts_section_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mctransport::TableCollector;
using tsw::Bytes;
using Outcome = TableCollector::Outcome;

// A section of an SDT (0x42/0x46) or BAT (0x4A) of `tsId` (bouquet id for a BAT) whose
// bytes 8-9 are `bytes89` (original_network_id of an SDT, descriptor length of a BAT).
Bytes section(uint8_t tableId, uint16_t id, uint16_t bytes89, uint8_t version, uint8_t number, uint8_t last) {
  Bytes body = {static_cast<uint8_t>(bytes89 >> 8), static_cast<uint8_t>(bytes89), 0xFF, number, 0xAB};
  return tsw::longSection(tableId, id, version, number, last, body);
}

Bytes withCurrentNext0(Bytes s) {
  s[5] &= 0xFE;
  const uint32_t crc = tsw::crc32(s.data(), s.size() - 4);
  for (int i = 0; i < 4; ++i) s[s.size() - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return s;
}

Bytes cat(const std::vector<Bytes> &parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Feeds sections in order; records what came out ("E" for the end, else the sub-table).
struct Feed {
  TableCollector c;
  std::vector<Bytes> tables;
  int ends = 0;
  uint64_t lastKey = 0;
  Outcome add(const Bytes &s) {
    Bytes out;
    const Outcome o = c.add(s.data(), s.size(), out, &lastKey);
    if (o == Outcome::SubTable) tables.push_back(out);
    if (o == Outcome::End) {
      ++ends;
      c.finish();
    }
    return o;
  }
  void addAll(const std::vector<Bytes> &sections) {
    for (const auto &s : sections) add(s);
  }
};

TEST(TableCollector, SubTablesComeWholeOnceThenTheEndThenNothing) {
  // An SDT other of three transport streams (one of two sections, on two networks) and a
  // BAT of two bouquets, one of two sections with different descriptor lengths.
  const Bytes ts1a = section(0x46, 1, 0x0100, 3, 0, 1), ts1b = section(0x46, 1, 0x0100, 3, 1, 1);
  const Bytes ts2 = section(0x46, 2, 0x0100, 3, 0, 0);
  const Bytes ts1OtherNet = section(0x46, 1, 0x0200, 3, 0, 0);
  const Bytes b1a = section(0x4A, 7, 0xF005, 1, 0, 1), b1b = section(0x4A, 7, 0xF009, 1, 1, 1);
  const Bytes b2 = section(0x4A, 8, 0xF000, 1, 0, 0);
  const std::vector<Bytes> cycle = {ts1a, b1a, ts2, ts1b, ts1OtherNet, b2, b1b};

  Feed f;
  f.addAll(cycle);
  ASSERT_EQ(f.tables.size(), 5u);
  EXPECT_EQ(f.tables[0], ts2);
  EXPECT_EQ(f.tables[1], cat({ts1a, ts1b})) << "sections back to back in number order";
  EXPECT_EQ(f.tables[2], ts1OtherNet) << "same TS id on another network is another sub-table";
  EXPECT_EQ(f.tables[3], b2);
  EXPECT_EQ(f.tables[4], cat({b1a, b1b})) << "a bouquet's descriptor length is not part of its key";
  EXPECT_EQ(f.ends, 0);
  f.add(ts1a);
  EXPECT_EQ(f.ends, 1) << "the first section again, everything delivered";
  f.addAll(cycle);
  f.addAll(cycle);
  EXPECT_EQ(f.tables.size(), 5u);
  EXPECT_EQ(f.ends, 1) << "nothing after the end";
}

TEST(TableCollector, MissingSectionsVersionsAndRedoDelayTheEnd) {
  const Bytes a0 = section(0x42, 1, 0x0100, 4, 0, 2), a1 = section(0x42, 1, 0x0100, 4, 1, 2),
              a2 = section(0x42, 1, 0x0100, 4, 2, 2);
  const Bytes b0 = section(0x42, 2, 0x0100, 4, 0, 0);

  {
    SCOPED_TRACE("a section missing in the first cycle completes in the next");
    Feed f;
    f.addAll({a0, a2, b0});
    f.addAll({a0, a1});
    ASSERT_EQ(f.tables.size(), 2u);
    EXPECT_EQ(f.tables[1], cat({a0, a1, a2}));
    EXPECT_EQ(f.ends, 0) << "the first cycle was incomplete";
    f.addAll({a2, b0, a0});
    EXPECT_EQ(f.ends, 1);
  }
  {
    SCOPED_TRACE("a version switch mid-collection restarts that sub-table");
    const Bytes v5_0 = section(0x42, 1, 0x0100, 5, 0, 1), v5_1 = section(0x42, 1, 0x0100, 5, 1, 1);
    Feed f;
    f.addAll({a0, a1, v5_1, v5_0});
    ASSERT_EQ(f.tables.size(), 1u);
    EXPECT_EQ(f.tables[0], cat({v5_0, v5_1})) << "no section of version 4 mixed in";
  }
  {
    SCOPED_TRACE("sections that disagree on the last section number start again");
    const Bytes short1 = section(0x42, 1, 0x0100, 4, 1, 1);
    Feed f;
    f.addAll({a0, short1, a2});
    EXPECT_TRUE(f.tables.empty());
  }
  {
    SCOPED_TRACE("current_next_indicator 0 is not collected");
    Feed f;
    f.addAll({withCurrentNext0(section(0x42, 2, 0x0100, 9, 0, 0)), b0});
    ASSERT_EQ(f.tables.size(), 1u);
    EXPECT_EQ(f.tables[0], b0);
  }
  {
    SCOPED_TRACE("a sub-table that found no room is collected again before any end");
    Feed f;
    f.addAll({b0, a0, a1, a2});
    ASSERT_EQ(f.tables.size(), 2u);
    f.c.redo(f.lastKey); // the a-table did not go in
    f.add(b0);
    EXPECT_EQ(f.ends, 0);
    f.addAll({a0, a1, a2});
    ASSERT_EQ(f.tables.size(), 3u);
    EXPECT_EQ(f.tables[2], cat({a0, a1, a2}));
    f.add(b0);
    EXPECT_EQ(f.ends, 1);
  }
  {
    SCOPED_TRACE("short, short-form and inconsistent sections are ignored");
    Feed f;
    const Bytes tdt = tsw::tdt(0xE88B, 1, 2, 3);
    Bytes badNumber = section(0x42, 3, 0x0100, 1, 2, 1);
    f.addAll({tdt, Bytes(a0.begin(), a0.begin() + 10), badNumber});
    EXPECT_TRUE(f.tables.empty());
    EXPECT_EQ(f.ends, 0);
  }
}

} // namespace
