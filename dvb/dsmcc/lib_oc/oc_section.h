// What the controller's section callbacks and ticks share: the DSM-CC message inside a section
// of table 0x3B or 0x3C, and the millisecond clock their time-outs read.
#ifndef OC_SECTION_H
#define OC_SECTION_H

#include <algorithm>
#include <cstdint>

#include "dsmcc_oc_ctrl.h"
#include "dvb_sdt_property.h"
#include "sdk_ini_ms.h"
#include "sdk_print.h"

namespace dsmcc {

constexpr uint8_t kTableDsiDii = 0x3B;
constexpr uint16_t kMessageDsi = 0x1006;
constexpr uint16_t kMessageDii = 0x1002;
constexpr uint32_t kKeepOpenOption = 0x1000;  // a filter request kept open after a section
constexpr int kHeaderLength = 12;             // the DSM-CC message header
constexpr int kSectionHeader = 8;             // the section's header before the message

inline int64_t now() { return sdk_time_getMs(); }
// Milliseconds since `t` (negative while `t` lies ahead).
inline int64_t since(uint64_t t) { return now() - static_cast<int64_t>(t); }
// A not-before time that has come (0: at once).
inline bool due(uint64_t t) { return t == 0 || since(t) >= 0; }
// When a DSI or DII filter closed after its section is placed again: DSMCC_TIMEOUT_REARM_MS
// from now, or config.ini's whole number of milliseconds "carousel-rearm-ms" (tests shorten it).
inline uint64_t rearmTime() {
  constexpr long long kMaxMs = INT32_MAX;
  return static_cast<uint64_t>(now() + std::min(sdk_ini_getMs("carousel-rearm-ms", DSMCC_TIMEOUT_REARM_MS), kMaxMs));
}

inline uint32_t be(const uint8_t *p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
// Transaction ids compare with bit 0 (the update toggle) ignored.
inline uint32_t idKey(uint32_t id) { return id & ~1u; }
inline uint8_t versionOf(const uint8_t *section) { return static_cast<uint8_t>(section[5] >> 1 & 0x1F); }
inline bool mounted(const DSMCCOCCtrl *me) { return (me->flags & DSMCC_OC_FLAG_MOUNTED) != 0; }

// The PID that carries an association tag: the service's answer, or the controller's PID.
inline uint16_t pidOfTag(DSMCCOCCtrl *me, uint16_t tag) {
  if (!me->service) return me->pid;
  uint16_t pid = tag;
  if (SDTService_getProperty(me->service, SERVICE_PROP_CAROUSEL_PID_BY_TAG, &pid) != 0 || pid == 0 || pid == 0xFFFF)
    return me->pid;
  return pid;
}

// The DSM-CC message of a section: it starts at byte 8 and is section_length - 9 long, cut to
// what was delivered before the CRC. False when not even the message header is there.
struct Message {
  const uint8_t *bytes = nullptr;
  int length = 0;
  uint16_t id = 0;
  uint32_t transaction = 0;
};
inline bool messageOf(const uint8_t *section, int length, Message *out) {
  if (!section || length < kSectionHeader + kHeaderLength) return false;
  const int declared = static_cast<int>(be(section + 1, 2) & 0xFFF) - 9;
  const int delivered = length - kSectionHeader - 4;
  out->bytes = section + kSectionHeader;
  out->length = std::min(declared, delivered);
  if (out->length < kHeaderLength) return false;
  out->id = static_cast<uint16_t>(be(out->bytes + 2, 2));
  out->transaction = be(out->bytes + 4, 4);
  return true;
}

}  // namespace dsmcc

#endif
