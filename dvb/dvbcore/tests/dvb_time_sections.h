// Time tables for the tests of their readers: a TOT with a given descriptor loop (the section
// writer's own TOT carries one entry), local time offset descriptors, and the check of a time
// record.
#ifndef DVB_TIME_SECTIONS_H
#define DVB_TIME_SECTIONS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "dvb_tdt.h"
#include "ts_section_writer.h"

namespace dvbtest {

// A TOT of MJD `mjd` and BCD time h:m:s with the given descriptor loop.
inline std::vector<uint8_t> totWithLoop(uint16_t mjd, uint8_t h, uint8_t m, uint8_t s,
                                        const std::vector<uint8_t> &loop) {
  std::vector<uint8_t> section = {0x73, 0, 0, static_cast<uint8_t>(mjd >> 8), static_cast<uint8_t>(mjd), h, m, s,
                                  static_cast<uint8_t>(0xF0 | (loop.size() >> 8)), static_cast<uint8_t>(loop.size())};
  section.insert(section.end(), loop.begin(), loop.end());
  const size_t length = section.size() - 3 + 4;
  section[1] = static_cast<uint8_t>(0x70 | (length >> 8));
  section[2] = static_cast<uint8_t>(length);
  const uint32_t crc = tsw::crc32(section.data(), section.size());
  for (int shift = 24; shift >= 0; shift -= 8) section.push_back(static_cast<uint8_t>(crc >> shift));
  return section;
}

// A local_time_offset_descriptor with entries of (polarity, BCD offset hhmm).
inline std::vector<uint8_t> localTimeOffsets(std::initializer_list<std::pair<int, uint16_t>> entries) {
  std::vector<uint8_t> d = {0x58, static_cast<uint8_t>(13 * entries.size())};
  for (const auto &[negative, offset] : entries) {
    const std::vector<uint8_t> e = {'C', 'H', 'N', static_cast<uint8_t>(0x02 | negative),
                                    static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), 0xC0, 0x79, 0, 0,
                                    0, 0x08, 0x00};
    d.insert(d.end(), e.begin(), e.end());
  }
  return d;
}

// Every field of a time record.
inline void expectTime(const DvbTimeRecord &t, const DvbTimeRecord &want) {
  EXPECT_EQ(t.year, want.year);
  EXPECT_EQ(t.month, want.month);
  EXPECT_EQ(t.day, want.day);
  EXPECT_EQ(t.hour, want.hour);
  EXPECT_EQ(t.minute, want.minute);
  EXPECT_EQ(t.second, want.second);
  EXPECT_EQ(t.offset, want.offset);
}

}  // namespace dvbtest

#endif
