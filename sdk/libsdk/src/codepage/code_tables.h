// The GBK and Big5 code tables (generated at build time by codegen/gen_code_tables.cpp)
// and the lookups over them. Only the code-page sources use this header.
#ifndef SDK_CODEPAGE_CODE_TABLES_H
#define SDK_CODEPAGE_CODE_TABLES_H

#include <cstdint>

namespace sdk_codepage {

// A row of an encoder: the codes of the units hi:first .. hi:last, from `offset` on.
struct EncodeRow {
  uint32_t offset;
  uint8_t first;
  uint8_t last;
  uint8_t present;
};

// GBK decoder cells: lead 0x81-0xFE, trail 0x40-0xFE (0x7F included, never mapped).
inline constexpr int kGbkLeadFirst = 0x81;
inline constexpr int kGbkLeadLast = 0xFE;
inline constexpr int kGbkTrailFirst = 0x40;
inline constexpr int kGbkTrailCount = 0xFE - 0x40 + 1;

// Big5 decoder cells: lead 0xA1-0xF9, 157 trails (0x40-0x7E, then 0xA1-0xFE).
inline constexpr int kBig5LeadFirst = 0xA1;
inline constexpr int kBig5LeadLast = 0xF9;
inline constexpr int kBig5TrailCount = 63 + 94;

constexpr int big5TrailByte(int index) { return index < 63 ? 0x40 + index : 0xA1 + index - 63; }
// The cell index of a Big5 trail byte, or -1 when the byte is no trail.
constexpr int big5TrailIndex(unsigned trail) {
  if (trail >= 0x40 && trail <= 0x7E) return static_cast<int>(trail - 0x40);
  if (trail >= 0xA1 && trail <= 0xFE) return static_cast<int>(trail - 0xA1 + 63);
  return -1;
}

extern const uint16_t kGbkDecode[(kGbkLeadLast - kGbkLeadFirst + 1) * kGbkTrailCount];
extern const uint16_t kBig5Decode[(kBig5LeadLast - kBig5LeadFirst + 1) * kBig5TrailCount];
extern const uint16_t kGbkEncodeCodes[];
extern const EncodeRow kGbkEncodeRows[256];
extern const uint16_t kBig5EncodeCodes[];
extern const EncodeRow kBig5EncodeRows[256];

// The UTF-16 unit of a GBK pair, or 0 when the pair has no character.
inline uint16_t gbkDecodePair(unsigned lead, unsigned trail) {
  if (lead < kGbkLeadFirst || lead > kGbkLeadLast || trail < kGbkTrailFirst || trail > 0xFE) return 0;
  return kGbkDecode[(lead - kGbkLeadFirst) * kGbkTrailCount + (trail - kGbkTrailFirst)];
}

// The UTF-16 unit of a Big5 pair, or 0 when the pair has no character.
inline uint16_t big5DecodePair(unsigned lead, unsigned trail) {
  const int t = big5TrailIndex(trail);
  if (lead < kBig5LeadFirst || lead > kBig5LeadLast || t < 0) return 0;
  return kBig5Decode[(lead - kBig5LeadFirst) * kBig5TrailCount + t];
}

inline uint16_t encodeLookup(const EncodeRow *rows, const uint16_t *codes, uint32_t unit) {
  if (unit > 0xFFFF) return 0;
  const EncodeRow &row = rows[unit >> 8];
  const uint32_t lo = unit & 0xFF;
  if (!row.present || lo < row.first || lo > row.last) return 0;
  return codes[row.offset + lo - row.first];
}

// The GBK code of a unit from 0x80 up (a pair, or the single byte 0x80 of the euro sign),
// or 0 when GBK has none.
inline uint16_t gbkEncode(uint32_t unit) { return encodeLookup(kGbkEncodeRows, kGbkEncodeCodes, unit); }
// The Big5 pair of a unit from 0x80 up, or 0 when Big5 has none.
inline uint16_t big5Encode(uint32_t unit) { return encodeLookup(kBig5EncodeRows, kBig5EncodeCodes, unit); }

}  // namespace sdk_codepage

#endif
