// EIT sections and descriptors as bytes for the EPG tests: the short and extended event
// descriptors, events with their start and duration, and whole sections with their CRC.
#ifndef EPG_SECTIONS_H
#define EPG_SECTIONS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ts_section_writer.h"

namespace epgtest::sections {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes raw(const std::string &s) { return Bytes(s.begin(), s.end()); }
inline Bytes counted(const std::string &s) { return Bytes{static_cast<uint8_t>(s.size())} + raw(s); }
inline Bytes desc(uint8_t tag, const Bytes &body) { return Bytes{tag, static_cast<uint8_t>(body.size())} + body; }
inline Bytes shortEvent(const char *language, const std::string &name, const std::string &text) {
  return desc(0x4D, raw(language) + counted(name) + counted(text));
}
inline Bytes extendedEvent(int number, int last, const char *language,
                    const std::vector<std::pair<std::string, std::string>> &items, const std::string &text) {
  Bytes list;
  for (const auto &[description, item] : items) list = list + counted(description) + counted(item);
  return desc(0x4E, Bytes{static_cast<uint8_t>(number << 4 | last)} + raw(language) +
                        Bytes{static_cast<uint8_t>(list.size())} + list + counted(text));
}

// An EIT section: ids, numbers, the events' bytes and the version.
inline Bytes eitSection(uint8_t tableId, uint16_t sid, uint16_t tsid, uint16_t onid, uint8_t number, const Bytes &events,
                        uint8_t version = 3) {
  return tsw::longSection(tableId, sid, version, number, number,
                          Bytes{static_cast<uint8_t>(tsid >> 8), static_cast<uint8_t>(tsid),
                                static_cast<uint8_t>(onid >> 8), static_cast<uint8_t>(onid), number, tableId} +
                              events);
}
// One event: id, MJD and BCD start, BCD duration, running status 4, and its descriptors.
inline Bytes eitEvent(uint16_t id, uint16_t mjd, Bytes hms, uint32_t duration, bool freeCa, const Bytes &descriptors) {
  const uint16_t flags = static_cast<uint16_t>(4 << 13 | (freeCa ? 0x1000 : 0) | descriptors.size());
  return Bytes{static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), static_cast<uint8_t>(mjd >> 8),
               static_cast<uint8_t>(mjd)} +
         hms +
         Bytes{static_cast<uint8_t>(duration >> 16), static_cast<uint8_t>(duration >> 8),
               static_cast<uint8_t>(duration), static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags)} +
         descriptors;
}
constexpr uint16_t kMjd = 61404;  // 2026-12-30

// The BCD hour of the event of section `number`, so that the events of sections differ.
inline uint8_t hourOf(uint8_t number) { return static_cast<uint8_t>((number % 24 / 10) << 4 | (number % 24 % 10)); }

// A schedule section of `size` bytes (at least 37): one event, id number + 1, at hour
// number % 24, whose 0x4D texts fill it out.
inline Bytes sized(uint16_t onid, uint16_t tsid, uint16_t sid, uint8_t table, uint8_t number, size_t size,
                   uint8_t version = 3) {
  constexpr size_t kFixed = 14 + 4 + 12;  // header, CRC, event
  constexpr size_t kDescriptor = 7;       // a 0x4D's bytes besides its text
  Bytes loop;
  for (size_t left = size - kFixed; left > 0;) {
    const size_t text = left - kDescriptor > 240 ? 240 : left - kDescriptor;
    loop = loop + shortEvent("chi", "", std::string(text, 'x'));
    left -= text + kDescriptor;
    if (left > 0 && left < kDescriptor) {  // too little left for another: the last one grows
      loop = loop + Bytes(left, 0x00);
      left = 0;
    }
  }
  return eitSection(table, sid, tsid, onid, number,
                             eitEvent(static_cast<uint16_t>(number + 1), kMjd, {hourOf(number), 0x00, 0x00}, 0x003000, false, loop),
                             version);
}

}  // namespace epgtest::sections

#endif
