// Tables as sections: a table is split into sections of at most 1,021 bytes of
// section_length (4,093 for private tables), each repeating the table's fixed fields, with
// section_number, last_section_number, version, current_next and CRC-32. The writer keeps
// the offsets of every loop and descriptor length, so that a damaged variant can be made
// of any section on request.
#pragma once

#include "ts_values.h"

#include <optional>
#include <string>
#include <vector>

namespace tsw {

// Bytes with the offsets of the length fields inside them.
struct Piece {
    Bytes bytes;
    std::vector<size_t> loopLengths;       // offsets of 12-bit loop length fields (2 bytes)
    std::vector<size_t> descriptorLengths; // offsets of descriptor length bytes

    void append(const Piece& other);
    void append(const Bytes& other) { bytes.insert(bytes.end(), other.begin(), other.end()); }
    void put8(unsigned v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void put16(unsigned v)
    {
        put8(v >> 8);
        put8(v);
    }
};

// A descriptor: tag, length byte, payload. Throws ValueError past 255 bytes.
Piece descriptor(uint8_t tag, const Bytes& payload);
// Descriptors one after the other.
Piece descriptors(const std::vector<Piece>& list);
// A loop behind a 12-bit length with the given top four bits.
Piece lengthPrefixed(const Piece& loop, uint8_t topBits = 0xF);

struct Section {
    Bytes bytes;
    std::vector<size_t> loopLengths;
    std::vector<size_t> descriptorLengths;
    bool hasCrc = true;
    bool crcValid = true; // the CRC field holds the CRC of the bytes before it
    std::string fault;    // the damage asked for, empty for a sound section
    size_t faultOffset = 0;
};

constexpr size_t kMaxSectionLength = 1021;
constexpr size_t kMaxPrivateSectionLength = 4093;

// A long-form table. Each section is: table_id, section_length, extension, version,
// section_number, last_section_number, `fixed`, then (when set) `firstLoop` in the first
// section and an empty one in the others, then the items under an optional 12-bit length,
// then the CRC. Items never straddle sections. Throws ValueError when something cannot
// fit a section.
struct LongTable {
    uint8_t tableId = 0;
    uint16_t extension = 0;
    uint8_t version = 0;
    bool currentNext = true;
    bool privateIndicator = false;
    Piece fixed;
    std::optional<Piece> firstLoop;  // written with its own 12-bit length (top bits 0xF)
    bool itemsLengthPrefixed = false; // items under a 12-bit length (top bits 0xF)
    std::vector<Piece> items;
    size_t maxSectionLength = kMaxSectionLength;
    // EIT: byte offsets in `fixed` of segment_last_section_number, set to the last number.
    std::optional<size_t> segmentLastAt;
    // EIT schedule segments (0-31) of the items, one each; empty: the items fill sections
    // 0, 1, 2... Otherwise segment n's items go in sections n * 8 to n * 8 + 7, each section
    // of a segment naming the segment's last as its segment_last_section_number.
    std::vector<int> itemSegments;
    // One item per section (EIT present/following: the present event in section 0, the
    // following one in section 1).
    bool itemPerSection = false;
};
std::vector<Section> buildSections(const LongTable& t);

// Private long sections: the body cut into pieces that fill sections of up to maxLength.
std::vector<Section> privateLongSections(uint8_t tableId, uint16_t extension, uint8_t version,
                                         const Bytes& body, size_t maxLength = kMaxPrivateSectionLength);
// A short-form section; with a CRC (TOT) or without (TDT, short private).
Section shortFormSection(uint8_t tableId, const Piece& body, bool withCrc, bool privateIndicator = false);

// Writes the CRC of everything before the CRC field into it.
void recomputeCrc(Section& s);

// The damage that can be asked for by name; throws ValueError on an unknown one or one that
// the section cannot take (no descriptor, no loop, no CRC).
//   "wrong_crc", "crc_zero": the CRC field is damaged (crcValid false)
//   "section_length_past_data": section_length 16 beyond the bytes (CRC not recomputed)
//   "descriptor_length_past_end": the first descriptor's length runs past its loop
//   "loop_length_past_end": the first loop's length runs past the section's end
//   "section_number_above_last": section_number = last_section_number + 1
//   (the last three keep a valid CRC, recomputed)
void applyFault(Section& s, const std::string& fault);
extern const char* const kFaultNames[];

} // namespace tsw
