// The tables layer of the DVB core (libdvbcore_tables): the pure section parsers, bytes to
// records, that the table managers above feed and the fuzz targets run alone: the CAT's
// section parser and counted lists, the BAT's bouquet lists and parsers, the VOD data
// manager's section parsers and its point-list text. It holds no thread of its own: the
// parsers run on their caller's thread (the "dvb-si" loop, whose filter callbacks hand them the
// sections, or a page's thread for the point list) and keep no state beyond the record they
// fill. It calls the base layer only; what a parser needs of the managers above (the BAT's
// operator code and version note), its manager hands down through a host header.
//
// The CAT manager's section parser and lists (see dvb_cat.h): no call leaves the handle, so
// the fuzz target runs them alone. Every read is bounded by min(3 + section_length, bytes
// delivered); the descriptor loop ends at the CRC, or where the delivered bytes end.
#include <cstring>

#include "dvb_cat.h"
#include "dvbc_log.h"
#include "sdk_print.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kHeader = 8;  // through last_section_number
constexpr int kCrc = 4;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void dump(const char *title, const uint8_t *bytes, int length) {
  static int cache = -1;
  if (sdk_debug_enabled(DVBC_LOG_KEY, DVBC_LOG_LEVEL, &cache)) sdk_hexdump(title, bytes, length);
}

void clearLists(DvbCatManager *me) {
  std::memset(me->emmPids, 0, sizeof me->emmPids);
  std::memset(me->caSystemIds, 0, sizeof me->caSystemIds);
  me->numEntries = 0;
}

int copyOut(const DvbCatManager *me, uint16_t *array, const uint16_t *list, const char *what) {
  const int capacity = array[0];
  int n = me->numEntries;
  if (capacity < n) {
    DVBC_LOG("%s[CAT] too small buffer to get %s: %d units, but %d units needed!!!will be crash!!!!\n", kTag, what,
             capacity, n);
    n = capacity;
  }
  std::memcpy(array + 1, list, sizeof(uint16_t) * n);
  array[0] = static_cast<uint16_t>(n);
  return n;
}

int copyIn(DvbCatManager *me, const uint16_t *array, uint16_t *list, const char *what) {
  int n = array[0];
  if (n > DVB_CAT_MAX_ENTRIES) {
    DVBC_LOG("%s[CAT] too small buffer to set %s: %d units, but %d units needed!!!will be crash!!!!\n", kTag, what,
             DVB_CAT_MAX_ENTRIES, n);
    n = DVB_CAT_MAX_ENTRIES;
  }
  std::memcpy(list, array + 1, sizeof(uint16_t) * n);
  me->numEntries = n;
  return n;
}

}  // namespace

extern "C" int DvbCatManager_reset(DvbCatManager *me) {
  if (!me) return 0;
  clearLists(me);
  me->flags &= ~DVB_CAT_READY;
  return 0;
}

extern "C" int DvbCatManager_parse(void *owner, const uint8_t *s, int length) {
  auto *me = static_cast<DvbCatManager *>(owner);
  if (!me || !s || length < 1) return -1;
  if (s[0] != 0x01) return -1;
  if (length < kHeader) return -1;
  if (s[7] != 0) DVBC_LOG("%sERR!!!\n", kTag);  // last_section_number: logged, the section is used
  const int total = ((s[1] & 0x0F) << 8 | s[2]) + 3;
  const int end = total < length ? total : length;
  const bool crcDelivered = total <= length && total >= kHeader + kCrc;
  const uint32_t crc = crcDelivered ? static_cast<uint32_t>(s[total - 4]) << 24 | s[total - 3] << 16 |
                                          s[total - 2] << 8 | s[total - 1]
                                    : 0;
  const uint8_t version = (s[5] >> 1) & 0x1F;
  if (me->flags & DVB_CAT_READY) {
    if (crc == me->crc || version == me->version) {
      if (me->filter_status == 6) me->filter_status = 7;
      return 0;
    }
    DVBC_LOG("%s[CAT] changed: version 0x%x -> 0x%x, CRC 0x%x -> 0x%x\n", kTag, me->version, version, me->crc, crc);
    clearLists(me);
    me->flags &= ~DVB_CAT_READY;
  }
  me->version = version;
  me->crc = crc;
  const int loopEnd = crcDelivered ? total - kCrc : end;
  for (int p = kHeader; p + 2 <= loopEnd;) {
    const uint8_t tag = s[p];
    const int len = s[p + 1];
    const uint8_t *d = s + p + 2;
    if (p + 2 + len > loopEnd) {
      DVBC_LOG("%s[CAT] descriptor 0x%x runs past the section, loop ended\n", kTag, tag);
      break;
    }
    p += 2 + len;
    if (tag != 0x09) {
      dump("unknown CAT descriptor", d - 2, len + 2);
      continue;
    }
    if (len < 4) continue;
    if (me->numEntries >= DVB_CAT_MAX_ENTRIES) {
      DVBC_LOG("%sERR!!!\n", kTag);
      continue;
    }
    me->caSystemIds[me->numEntries] = be16(d);
    me->emmPids[me->numEntries] = be16(d + 2) & 0x1FFF;
    if (len > 4) dump("CA_descriptor private bytes", d + 4, len - 4);
    DVBC_LOG("%s\t[CAT] CA descriptor found,sys_id=0x%x,EMM PID=0x%x\n", kTag, me->caSystemIds[me->numEntries],
             me->emmPids[me->numEntries]);
    ++me->numEntries;
  }
  me->flags |= DVB_CAT_READY;
  if (me->filter_status == 6) me->filter_status = 7;
  return 0;
}

extern "C" int DvbCatManager_getEmmPids(DvbCatManager *me, uint16_t *array) {
  if (!me || !array) return 0;
  return copyOut(me, array, me->emmPids, "EMM PIDs");
}

extern "C" int DvbCatManager_getCaSystemIds(DvbCatManager *me, uint16_t *array) {
  if (!me || !array) return 0;
  return copyOut(me, array, me->caSystemIds, "CA SYS IDs");
}

extern "C" int DvbCatManager_setEmmPids(DvbCatManager *me, const uint16_t *array) {
  if (!me || !array) return 0;
  return copyIn(me, array, me->emmPids, "EMM PIDs");
}

extern "C" int DvbCatManager_setCaSystemIds(DvbCatManager *me, const uint16_t *array) {
  if (!me || !array) return 0;
  return copyIn(me, array, me->caSystemIds, "CA SYS IDs");
}

extern "C" int DvbCatManager_addSavedService(DvbCatManager *me, const DvbSavedService *r) {
  if (!me || !r || me->numEntries != 0 || (me->flags & DVB_CAT_SAVED)) return 0;
  const int n = r->emmCount > DVB_CAT_MAX_ENTRIES ? DVB_CAT_MAX_ENTRIES : r->emmCount;
  std::memcpy(me->emmPids, r->emmPids, sizeof(uint16_t) * n);
  std::memcpy(me->caSystemIds, r->emmCaSystemIds, sizeof(uint16_t) * n);
  me->numEntries = n;
  me->flags |= DVB_CAT_READY | DVB_CAT_SAVED;
  return 0;
}
