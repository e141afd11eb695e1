// The PAT's section reader (see dvb_pat_section.h) and the MPEG-2 section CRC of the PSI
// tables (DvbSection_crc32, dvb_crc32: see dvb_ts.h).
#include "dvb_pat_section.h"

#include "dvb_ts.h"
#include "dvbc_log.h"
#include "sdk_digest.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";

}  // namespace

extern "C" uint32_t DvbSection_crc32(const uint8_t *bytes, int count) {
  // A null pointer or an empty range gives the start value of the MPEG-2 CRC, which is what a CRC
  // over no bytes comes to.
  if (!bytes || count <= 0) return 0xFFFFFFFFu;
  return sdk_crc32_mpeg2(bytes, static_cast<unsigned>(count));
}

extern "C" uint32_t dvb_crc32(const uint8_t *bytes, int count) { return DvbSection_crc32(bytes, count); }

// A section_length past the delivered bytes is rejected: its CRC and tail cannot be read.
extern "C" int DvbPatSection_read(const uint8_t *s, int length, int tableIdCheck, DvbPatSection *out) {
  if (!s || !out || length < 3) return -1;
  if (tableIdCheck && s[0] != 0x00) {
    DVBC_LOG("%s[PAT] wrong table_id 0x%x\n", kTag, s[0]);
    return -1;
  }
  const int total = ((s[1] & 0x0F) << 8 | s[2]) + 3;
  // The smallest section taken is 12 bytes, 8 of header and 4 of CRC: a section_length of 9 gives
  // 12 and passes with no entries, 8 gives 11 and fails. This keeps s[7] and the CRC bytes inside
  // the section.
  if (total <= 11) {
    DVBC_LOG("%s[PAT] section too short (%d bytes)\n", kTag, total);
    return -1;
  }
  if (total > length) {
    DVBC_LOG("%s[PAT] section_length %d past the %d bytes delivered\n", kTag, total - 3, length);
    return -1;
  }
  out->tsid = static_cast<uint16_t>(s[3] << 8 | s[4]);
  out->version = static_cast<uint8_t>((s[5] >> 1) & 0x1F);
  out->lastSection = s[7];
  if (out->lastSection != 0) DVBC_LOG("%s[PAT] last_section_number=%d, taken as one section\n", kTag, out->lastSection);
  // A remainder of less than four bytes is dropped: total 18 gives (18 - 12) / 4 = 1 entry.
  out->entries = (total - 12) / 4;
  // Points into the caller's section, not to a copy, so entries can be read just as long as those
  // bytes live.
  out->loops = s + 8;
  const uint8_t *c = s + total - 4;
  out->crc = static_cast<uint32_t>(c[0]) << 24 | static_cast<uint32_t>(c[1]) << 16 | static_cast<uint32_t>(c[2]) << 8 | c[3];
  out->computed = DvbSection_crc32(s, total - 4);
  return 0;
}

extern "C" void DvbPatSection_entry(const DvbPatSection *sec, int i, uint16_t *program, uint16_t *pid) {
  // The index is not checked here; it must be below sec->entries.
  const uint8_t *e = sec->loops + 4 * i;
  *program = static_cast<uint16_t>(e[0] << 8 | e[1]);
  *pid = static_cast<uint16_t>((e[2] & 0x1F) << 8 | e[3]);
}

extern "C" void DvbPatSection_checkCrc(const DvbPatSection *sec) {
  if (sec->crc != sec->computed) DVBC_LOG("%sUnmatched CRC for PAT %08x!=%08x\n", kTag, sec->crc, sec->computed);
}
