// The readers the MPEG-1 players share: sequence-header fields, the frame-rate codes and the
// PES header walk of MPEG-1 packets (and of MPEG-2 ones where a CD-XA file admits them).
#include "local_mpeg1_internal.h"

#include "bmedia_ts.h"

#include <algorithm>

namespace localmpeg1 {

int32_t frameRateOf(uint8_t code) {
  // Fractional rates are cut to whole numbers: code 1 gives 23 and code 4 gives 29. Codes without
  // an entry give 0.
  static constexpr int32_t kRates[16] = {0, 23, 24, 25, 29, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return kRates[code & 0x0F];
}

SequenceFields readSequence(const uint8_t *p) {
  SequenceFields f{};
  // Width and height are 12 bits each and share p[5]: bytes 16 01 20 give 0x160 = 352 and 0x120 =
  // 288.
  f.width = static_cast<int32_t>(p[4] << 4 | p[5] >> 4);
  f.height = static_cast<int32_t>((p[5] & 0x0F) << 8 | p[6]);
  f.frame_rate = frameRateOf(p[7] & 0x0F);
  const uint32_t value = static_cast<uint32_t>(p[8]) << 10 | static_cast<uint32_t>(p[9]) << 2 | p[10] >> 6;
  f.bit_rate = value * 400u;
  return f;
}

Pes walkPes(const uint8_t *p, uint32_t n, bool admit_mpeg2) {
  Pes out;
  if (n < 7) return out;
  // Set before the checks that may fail, since mpeg1ps_get_last_pts steps by end even when ok
  // stays false.
  out.end = be16(p + 4) + 6;
  const uint32_t limit = std::min(out.end, n);
  uint32_t i = 6;
  while (i < limit && p[i] == 0xFF) ++i;
  if (i >= limit) return out;
  if ((p[i] & 0xC0) == 0x40) {
    out.std_field = true;
    i += 2;
    if (i >= limit) return out;
  }
  if (admit_mpeg2 && !out.std_field && (p[i] & 0xC0) == 0x80) {
    if (i + 3 > limit) return out;
    const uint32_t flags = p[i + 1] >> 6;
    const uint32_t header = p[i + 2];
    out.payload = i + 3 + header;
    // The DTS is flagged but not read, and the time is skipped when its bytes do not fit, while
    // the payload offset still holds.
    if (flags >= 2 && header >= 5 && i + 8 <= limit) {
      out.has_pts = true;
      out.has_dts = flags == 3;
      out.pts = BMedia_pes_read_pts(p + i + 3);
    }
  } else if ((p[i] >> 4) == 2) {
    if (i + 5 > limit) return out;
    out.has_pts = true;
    out.pts = BMedia_pes_read_pts(p + i);
    out.payload = i + 5;
  } else if ((p[i] >> 4) == 3) {
    if (i + 10 > limit) return out;
    out.has_pts = out.has_dts = true;
    out.pts = BMedia_pes_read_pts(p + i);
    out.payload = i + 10;
  } else {
    out.payload = i + 1;
  }
  // The payload start must be at hand, but the packet's end need not be: a caller that copies the
  // payload has to compare end with its own byte count.
  out.ok = out.payload <= out.end && out.payload <= n;
  return out;
}

}  // namespace localmpeg1
