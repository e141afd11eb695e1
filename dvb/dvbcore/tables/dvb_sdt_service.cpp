// The service record (see dvb_sdt.h): creation with the operator's defaults, deletion, and the
// SDT descriptor loop. The loop reads tag and length, hands the payload to the row of the
// descriptor table that matches the tag and the operator code, and moves on by the length
// whatever the handler consumed. A descriptor whose length reaches past the loop ends the
// reading; every handler checks its payload length before each read. The service-type map
// per operator is a table of its own.
#include <cctype>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "configure.h"
#include "dvb_saved_service.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvb_table_links.h"
#include "dvb_text.h"
#include "dvbc_log.h"
#include "dvbc_query.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
// The four magic bytes at the head of a record's life: SDTService_new writes kLive,
// SDTService_isValid compares against it, and SDTService_delete overwrites it with kDead before
// the memory goes back to the heap. Both arrays must keep the four bytes that the copies and the
// compare use.
constexpr uint8_t kLive[4] = {0xF1, 0xF2, 0xF3, 0xF4};
constexpr uint8_t kDead[4] = {0xF5, 0xF6, 0xF7, 0xF8};

// Reads two bytes, high byte first, so 0x01 0x2C gives 300. There is no length here: the caller
// must have checked that both bytes lie inside its payload.
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool among(std::initializer_list<int> list, int code) {
  for (int v : list)
    if (v == code) return true;
  return false;
}

// DVB text to an owned UTF-8 string (null when the heap is exhausted).
char *convert(const uint8_t *text, int length) {
  if (length < 0) length = 0;
  // Three output bytes for each input byte plus four spare, so 10 bytes of text get a 34-byte
  // buffer. The same number goes to the converter as its limit, so the allocation and the limit
  // must change together.
  const int room = length * 3 + 4;
  char *buffer = static_cast<char *>(DVBC_MALLOC(static_cast<size_t>(room)));
  if (!buffer) return nullptr;
  dvb_convertDvbString(buffer, text, length, room);
  // The working buffer is sized for the largest result, so the text is copied to a block of its
  // own length and the buffer is freed. If this copy fails the caller gets null, as with the first
  // allocation.
  char *out = DVBC_STRDUP(buffer);
  DVBC_FREE(buffer);
  return out;
}

// Takes ownership of text, which must be a heap string or null. The old string is freed even when
// the new one is null, so after a failed conversion the field is null and its readers have to test
// for that.
void replaceText(char *&field, char *text) {
  DVBC_FREE(field);
  field = text;
}

// Frees the strings of the first numNames entries, then the array. Slots between numNames and
// namesCapacity may hold uninitialised memory after a growth, so the count must never run ahead of
// the filled entries. Resetting count and capacity lets multilingualName start growing again from
// nothing.
void freeNames(SDTService *s) {
  for (int32_t i = 0; i < s->numNames; ++i) {
    DVBC_FREE(s->names[i].providerName);
    DVBC_FREE(s->names[i].serviceName);
  }
  DVBC_FREE(s->names);
  s->names = nullptr;
  s->numNames = s->namesCapacity = 0;
}

// The calls in this file pass true, so a record hidden by one descriptor stays hidden whatever the
// later ones say. SDTService_restoreSaved clears the bit itself, directly in stateFlags.
void setHidden(SDTService *s, bool on) {
  if (on) s->stateFlags |= SDT_SERVICE_HIDDEN;
  else s->stateFlags &= ~SDT_SERVICE_HIDDEN;
}

// ---- Service type mapping per operator ----

// One row: the operator codes, the broadcast type range, the stored type (0: unchanged) and
// the flags set. The first row matching operator and type decides; operators 3 and 16 fall
// back to the configured map.
struct TypeRow {
  // An initializer_list does not own its elements. It works here because the rows are plain
  // aggregates in namespace-scope tables, which gives the lists the lifetime of the table; a
  // constructor that copied a list in would leave it dangling.
  std::initializer_list<int> operators;
  uint8_t low, high;
  uint8_t mapped;
  bool hd, hidden, threeD;
  int32_t codingStandard;
};

// A row with mapped 0 and no flags still matters, because a match ends the search. For operator 3,
// type 0x0C matches its row and is kept, while 0x07 matches none and goes on to the configured
// map, which may hide the service. With operator 2, type 0x81 is stored as 1 with HD set.
const TypeRow kTypeRows[] = {
    // Operator 3: these stay as broadcast.
    {{3}, 0x01, 0x06, 0, false, false, false, 0},
    {{3}, 0x0C, 0x0C, 0, false, false, false, 0},
    {{3}, 0xE0, 0xE1, 0, false, false, false, 0},
    {{3}, 0xF0, 0xF0, 0, false, false, false, 0},
    {{3}, 0xF2, 0xF6, 0, false, false, false, 0},
    {{3}, 0xF8, 0xF8, 0, false, false, false, 0},
    {{3}, 0xFA, 0xFB, 0, false, false, false, 0},
    {{3}, 0xC5, 0xC5, 1, false, true, false, 0},
    {{3}, 0xC6, 0xC6, 2, false, true, false, 0},
    {{3}, 0xF1, 0xF1, 12, false, false, false, 0},
    {{3}, 0xF9, 0xF9, 1, true, false, false, 0},
    {{2, 10}, 0x10, 0x10, 12, false, false, false, 0},
    {{2, 10}, 0x91, 0x91, 12, false, false, false, 0},
    {{2, 10}, 0x83, 0x83, 12, false, false, false, 0},
    {{2, 10}, 0x81, 0x81, 1, true, false, false, 0},
    {{2, 10}, 0x93, 0x93, 1, true, false, false, 0},
    {{2}, 0x95, 0x95, 1, false, false, true, 0},
    {{2}, 0x94, 0x94, 1, false, false, false, 4},
    {{1, 31}, 0x01, 0x01, 1, false, false, false, 0},
    {{1, 31}, 0x16, 0x16, 1, false, false, false, 0},
    {{1, 31}, 0x02, 0x02, 2, false, false, false, 0},
    {{1, 31}, 0x0A, 0x0A, 2, false, false, false, 0},
    {{1, 31}, 0x04, 0x04, 4, false, false, false, 0},
    {{1, 31}, 0x18, 0x18, 4, false, false, false, 0},
    {{1, 31}, 0x1B, 0x1B, 4, false, false, false, 0},
    {{1, 31}, 0x05, 0x05, 5, false, false, false, 0},
    {{1, 31}, 0x17, 0x17, 5, false, false, false, 0},
    {{1, 31}, 0x1A, 0x1A, 5, false, false, false, 0},
    {{1, 31}, 0x07, 0x07, 0x81, true, false, false, 0},
    {{1, 31}, 0x11, 0x11, 0x81, true, false, false, 0},
    {{1, 31}, 0x19, 0x19, 0x81, true, false, false, 0},
    {{6}, 0x0A, 0x0A, 2, false, false, false, 0},
    {{7}, 0x11, 0x11, 0x81, true, false, false, 0},
    {{7}, 0x85, 0x85, 12, false, false, false, 0},
    {{13}, 0x90, 0x90, 0x81, true, false, false, 0},
    {{15}, 0x1C, 0x1C, 1, false, false, false, 0},
    {{15}, 0x6A, 0x6A, 1, false, false, false, 0},
    {{15}, 0xA0, 0xA0, 1, false, false, false, 0},
    {{15}, 0xC0, 0xC0, 12, false, false, false, 0},
    {{23}, 0x90, 0x90, 1, false, false, false, 0},
};

// Operator 31 while alternative results are on: applied before its shared rows.
const TypeRow kAltRows[] = {
    {{31}, 0x05, 0x06, 1, false, false, false, 0},
    {{31}, 0x0B, 0x0B, 1, false, false, false, 0},
    {{31}, 0x17, 0x17, 1, false, false, false, 0},
    {{31}, 0x18, 0x18, 0x81, true, false, false, 0},
};

// Both ends of the type range are inclusive and the first hit wins, so a narrower row has to stand
// before a wider one for the same operator.
const TypeRow *findRow(const TypeRow *rows, size_t count, int op, uint8_t type) {
  for (size_t i = 0; i < count; ++i)
    if (among(rows[i].operators, op) && type >= rows[i].low && type <= rows[i].high) return &rows[i];
  return nullptr;
}

// Applies a row: the mapped type (when it maps) and its flags.
uint8_t applyRow(SDTService *s, const TypeRow &row, uint8_t type) {
  // Flags are added and not cleared here: a service whose type changes from an HD row to a plain
  // one keeps the HD bit from the earlier pass.
  if (row.hd) s->featureFlags |= SDT_SERVICE_HD;
  if (row.hidden) setHidden(s, true);
  if (row.threeD) s->optionFlags |= 1u;
  if (row.codingStandard) {
    s->codingStandard = row.codingStandard;
    DVBC_LOG("[SDT] service codingStandard is %d\n", s->codingStandard);
  }
  return row.mapped ? row.mapped : type;
}

// The configured map: 1 when found (type, HD and hidden taken from it).
bool mapConfigured(SDTService *s, uint8_t &type) {
  DvbSiManager *si = s->siManager;
  // Without a configuration the answer is "not found". For operator 3 that hides the service,
  // while for operator 16 the broadcast type is simply kept.
  if (!si || !si->configuration) return false;
  int32_t hidden = 0, hd = 0;
  uint8_t dataType = 0;
  if (!Configure_getServiceTypeMapping(static_cast<ConfigureApi *>(si->configuration), type, &hidden, &hd, &dataType))
    return false;
  // The type is passed by reference and changes only when the map supplies a non-zero one, so a
  // configured entry can set HD or hidden and leave the type as broadcast.
  if (dataType) type = dataType;
  if (hd) s->featureFlags |= SDT_SERVICE_HD;
  if (hidden) setHidden(s, true);
  return true;
}

uint8_t mapServiceType(SDTService *s, int op, uint8_t type) {
  // The result of an alternative row is looked up again in the shared rows. Type 0x17 becomes 1
  // here, and the shared row for 0x01 keeps it at 1; without the alternative rows 0x17 would
  // become 5. Type 0x18 becomes 0x81, which has no shared row for operator 31 and is returned as
  // it is.
  if (op == 31 && dvbtables_intProperty(s->siManager, 594) != 0) {
    if (const TypeRow *row = findRow(kAltRows, sizeof kAltRows / sizeof kAltRows[0], op, type))
      type = applyRow(s, *row, type);
  }
  if (const TypeRow *row = findRow(kTypeRows, sizeof kTypeRows / sizeof kTypeRows[0], op, type))
    return applyRow(s, *row, type);
  // Reached when no row matched. Operator 3 hides a type that its configured map does not know;
  // operator 16 uses the map if it can and ignores a miss.
  if (op == 3) {
    if (!mapConfigured(s, type)) setHidden(s, true);
  } else if (op == 16) {
    mapConfigured(s, type);
  }
  return type;
}

// ---- Descriptor handlers ----

// What a handler sees: the record, the operator, the payload and the loop's state.
struct LoopState {
  // Set by category2 and tested by categoryTexts, so the category must come before its texts in
  // the same loop. The state is a local of SDTService_parseDesc and starts false again for the
  // next call.
  bool categorySeen = false;
};

struct Ctx {
  // The payload pointer p starts after the tag and length bytes and points into the caller's
  // buffer, with n bytes readable. Handlers must copy whatever the record is to keep.
  SDTService *s;
  int op;
  const uint8_t *p;
  int n;
  LoopState &loop;
};

void serviceDesc(Ctx &c) {
  SDTService *s = c.s;
  // The payload is type, provider length, provider, name length, name. The three length checks
  // come before the first store, so a malformed descriptor leaves the record as it was. A 3-byte
  // provider and a 5-byte name need 3 + 3 + 5 = 11 bytes.
  if (c.n < 2) return;
  const uint8_t type = c.p[0];
  const int providerLength = c.p[1];
  // The extra 1 is the name's length byte, which sits behind the provider text and is read next.
  if (2 + providerLength + 1 > c.n) return;
  const int nameLength = c.p[2 + providerLength];
  if (3 + providerLength + nameLength > c.n) return;
  s->originalServiceType = type;
  uint8_t mapped = type;
  // Operator 44 keeps a type the record already has. Skipping mapServiceType also skips its side
  // effects, so HD, hidden and 3D are not touched; originalServiceType still follows the
  // broadcast.
  if (c.op == 44 && s->serviceType != 0) {
    mapped = s->serviceType;
  } else {
    mapped = mapServiceType(s, c.op, type);
  }
  replaceText(s->providerName, convert(c.p + 2, providerLength));
  replaceText(s->serviceName, convert(c.p + 3 + providerLength, nameLength));
  // For operator 15 a mapped type of 0x80 is stored as 12 unless the service name equals the stock
  // name, ignoring case. It needs the new name, so it must stay below the replaceText calls; a
  // name that failed to convert is null and counts as different.
  if (c.op == 15 && mapped == 0x80 && !(s->serviceName && strcasecmp(s->serviceName, SDT_STOCK_SERVICE_NAME) == 0))
    mapped = 12;
  // A type of 0 does not overwrite the one the record has.
  if (mapped) s->serviceType = mapped;
  DVBC_LOG("%s    ServiceDesc: provide_length:%d,service_provider:%s\n", kTag, providerLength,
           s->providerName ? s->providerName : "");
  DVBC_LOG("%s    ServiceDesc: type=%d provider=\"%s\" name=\"%s\"\n", kTag, s->serviceType,
           s->providerName ? s->providerName : "", s->serviceName ? s->serviceName : "");
}

void nvodReference(Ctx &c) {
  SDTService *s = c.s;
  // The old list goes first, so a payload without a full entry, or a failed allocation, leaves the
  // record with no references and a count of 0 instead of stale ones.
  DVBC_FREE(s->nvodRefs);
  s->nvodRefs = nullptr;
  s->numNvodRefs = 0;
  DVBC_LOG("%s    NVOD_ReferenceDesc: service_id=0x%x\n", kTag, s->serviceId);
  // Entries are six bytes long and a shorter tail is ignored: 20 bytes give 3 entries.
  const int entries = c.n / 6;
  if (entries == 0) return;
  auto *list = static_cast<uint16_t *>(DVBC_MALLOC(sizeof(uint16_t) * 3 * static_cast<size_t>(entries)));
  if (!list) {
    DVBC_LOG("%s[SDTService_parseDesc]realloc failed!!!\n", kTag);
    return;
  }
  for (int i = 0; i < entries; ++i) {
    // The first two fields change places on the way in, so the record holds network, stream,
    // service. Bytes 00 01 00 02 00 03 are stored as 2, 1, 3. SDTService_restoreSaved makes the
    // same exchange, and the two must stay alike.
    const uint8_t *e = c.p + 6 * i;
    // Broadcast order: transport_stream_id, original_network_id, service_id.
    list[3 * i] = be16(e + 2);
    list[3 * i + 1] = be16(e);
    list[3 * i + 2] = be16(e + 4);
    DVBC_LOG("%s        refer to (0x%x/0x%x/0x%x)\n", kTag, list[3 * i], list[3 * i + 1], list[3 * i + 2]);
  }
  s->nvodRefs = list;
  s->numNvodRefs = entries;
}

void timeShifted(Ctx &c) {
  SDTService *s = c.s;
  if (c.n < 2) return;
  s->referenceServiceId = be16(c.p);
  // A time-shifted reference forces type 5 whatever the service descriptor gave, except for
  // operator 54, where the mismatch is just logged. A service descriptor that comes later in the
  // loop can replace the type again.
  if (s->serviceType != 5) {
    DVBC_LOG("%s[SDTService_parseDesc]service->service_type != SERVICE_TYPE_NVOD_TIME_SHIFTED!!!\n", kTag);
    if (c.op != 54) s->serviceType = 5;
  }
  DVBC_LOG("%s    TimeShiftedServiceDesc: refered by 0x%x\n", kTag, s->referenceServiceId);
}

void multilingualName(Ctx &c) {
  SDTService *s = c.s;
  // The names are replaced as a set: a second descriptor of this kind in the loop discards those
  // of the first.
  freeNames(s);
  int at = 0;
  // An entry is three language bytes, provider length, provider, name length, name. "eng" with a
  // 3-byte provider and a 4-byte name takes 5 + 3 + 4 = 12 bytes. An entry that does not fit ends
  // the reading, and the entries before it stay.
  while (at + 4 <= c.n) {
    const uint8_t *language = c.p + at;
    const int providerLength = c.p[at + 3];
    if (at + 4 + providerLength + 1 > c.n) break;
    const int nameLength = c.p[at + 4 + providerLength];
    if (at + 5 + providerLength + nameLength > c.n) break;
    // Capacity grows in steps of two: 2, 4, 6. The new pointer is held apart until it is known to
    // be good, so on failure the record still owns its old array and the names read so far.
    if (s->numNames >= s->namesCapacity) {
      const int32_t capacity = s->namesCapacity ? s->namesCapacity + 2 : 2;
      auto *grown = static_cast<SDTServiceName *>(DVBC_REALLOC(s->names, sizeof(SDTServiceName) * capacity));
      if (!grown) {
        DVBC_LOG("%s[SDTService_parseDesc] realloc failed!!!\n", kTag);
        return;
      }
      s->names = grown;
      s->namesCapacity = capacity;
    }
    SDTServiceName &entry = s->names[s->numNames];
    std::memcpy(entry.language, language, 3);
    entry.language[3] = '\0';
    entry.providerName = convert(c.p + at + 4, providerLength);
    entry.serviceName = convert(c.p + at + 5 + providerLength, nameLength);
    // Counted once all its fields are set, which is what freeNames relies on. Either string may be
    // null if the heap ran out.
    ++s->numNames;
    at += 5 + providerLength + nameLength;
  }
}

void dataBroadcast(Ctx &c) {
  SDTService *s = c.s;
  if (c.n < 4) return;
  s->stateFlags |= SDT_SERVICE_DATA_BROADCAST;
  s->dataBroadcastId = be16(c.p);
  s->componentTag = c.p[2];
  const int selectorLength = c.p[3];
  // The selector length is cut to the bytes really present, so the reads below depend on the
  // payload and not on the length it declares.
  const int available = c.n - 4 < selectorLength ? c.n - 4 : selectorLength;
  // Id 2 with a selector is treated as 7, and this must come before the next test, which looks at
  // the rewritten id. With 9 payload bytes, id 2 and a selector length of 5, the id becomes 7 and
  // the carousel fields are read.
  if (s->dataBroadcastId == 2 && available > 0) s->dataBroadcastId = 7;
  if (s->dataBroadcastId == 7 && available >= 5) {
    // The top two bits of the first selector byte give the carousel type, so 0x80 gives 2. The
    // next four bytes are the transaction id, high byte first; the test for five selector bytes
    // covers p[4] to p[8].
    s->carouselTypeId = static_cast<uint8_t>(c.p[4] >> 6);
    s->transactionId = static_cast<uint32_t>(c.p[5]) << 24 | static_cast<uint32_t>(c.p[6]) << 16 |
                       static_cast<uint32_t>(c.p[7]) << 8 | c.p[8];
  }
  DVBC_LOG("%s    [DataBroadcastDesc] component_tag=0x%x,broadcast_id=0x%x,transaction_id=0x%x\n", kTag,
           s->componentTag, s->dataBroadcastId, s->transactionId);
}

// 3D service: (stream content, component type) -> coding type, frame rate, mode.
struct ThreeDRow {
  uint8_t content, component, coding, frameRate, mode;
};
const ThreeDRow kThreeD[] = {
    {1, 0xD0, 4, 25, 3}, {1, 0xD1, 4, 25, 4}, {1, 0xD2, 4, 30, 3}, {1, 0xD3, 4, 30, 4},
    {5, 0x80, 3, 25, 3}, {5, 0x81, 3, 25, 4}, {5, 0x82, 3, 30, 3}, {5, 0x83, 3, 30, 4},
    {6, 0xA1, 20, 30, 7},
};

void threeD(Ctx &c) {
  SDTService *s = c.s;
  // Set before the length check, so even a short descriptor marks the service as 3D. It is the
  // same bit that a threeD row sets in applyRow.
  s->optionFlags |= 1u;
  if (c.n < 5) return;
  const uint8_t type = c.p[2], content = c.p[3], component = c.p[4];
  DVBC_LOG("[SDT] 3Dservice _3DTV_service_type = 0x%x, _3DTV_stream_content = 0x%x, _3DTV_component_type = 0x%x\n",
           type, content, component);
  // The stream content alone settles the coding type, and the table then refines it when the
  // component matches too. Content 1 with component 0xD2 gives coding 4, frame rate 30, mode 3;
  // with an unlisted component, coding is 4 while frame rate and mode keep their earlier values.
  if (content == 1) s->threeDCodingType = 4;
  if (content == 5) s->threeDCodingType = 3;
  if (content == 6) {
    s->threeDCodingType = 20;
    s->threeDMode = 7;
  }
  for (const ThreeDRow &r : kThreeD)
    if (r.content == content && r.component == component) {
      s->threeDCodingType = r.coding;
      s->threeDFrameRate = r.frameRate;
      s->threeDMode = r.mode;
    }
  DVBC_LOG("[SDT] service 0x%x 3DTV_service_type=0x%x _3DTV_coding_type=0x%x _3DTV_framerate=0x%x\n", s->serviceId,
           type, s->threeDCodingType, s->threeDFrameRate);
}

void setChannelNumber(SDTService *s, uint16_t number);

void channel54(Ctx &c) {
  if (c.n < 1) return;
  DVBC_LOG("%s    ChannelNumDesc: channel number=%d\n", kTag, c.p[0]);
  dvbtables_setServiceProperty(c.s, SERVICE_PROP_CHANNEL_NUMBER, c.p[0], 0);
}

// The range is symmetric around zero, so limit must not be negative.
int32_t clampLevel(int32_t v, int32_t limit) { return v < -limit ? -limit : (v > limit ? limit : v); }

void volumeCompensation(Ctx &c) {
  if (c.n < 1) return;
  // The byte is signed and the division drops the fraction. 0x3C is 60, giving 60 / 3 - 20 = 0;
  // 0x7F gives 42 - 20 = 22, cut to 20; 0x80 is -128, giving -42 - 20 = -62, cut to -20.
  c.s->audioLevel = clampLevel(static_cast<int8_t>(c.p[0]) / 3 - 20, 20);
  DVBC_LOG("%s    VolumeCompensation: level=%d\n", kTag, c.s->audioLevel);
}

void hiddenEpg40(Ctx &c) {
  if (c.n < 1) return;
  c.s->contentType = c.p[0];
  DVBC_LOG("%s[SDT] parse descriptor-----Hidden_EPG_descriptor---content_type=%d\n", kTag, c.s->contentType);
}

void hd11(Ctx &c) {
  if (c.n < 1) return;
  // Bit 3 decides in both directions, so this descriptor can also take away an HD flag set
  // earlier.
  if (c.p[0] & 0x08) c.s->featureFlags |= SDT_SERVICE_HD;
  else c.s->featureFlags &= ~SDT_SERVICE_HD;
  DVBC_LOG("%s    HD flag=%d\n", kTag, (c.p[0] >> 3) & 1);
}

void level11(Ctx &c) {
  if (c.n < 1) return;
  const int v = c.p[0] & 0x1F;
  // Even values from 0 to 28 run down from 7 to -7: 0 gives 7, 14 gives 0, 28 gives -7. Odd values
  // and 30 give 0.
  c.s->audioLevel = (v % 2 == 0 && v <= 28) ? 7 - v / 2 : 0;
}

void volumeOffset(Ctx &c) {
  SDTService *s = c.s;
  if (c.n < 3) return;
  const int type = c.p[0], number = c.p[1], channel = c.p[2];
  if (type == 1) s->audioLevel = number;
  else if (type == 2) s->audioLevel = -number;
  else DVBC_LOG("%s    VolumeOffset: unknown offset type %d\n", kTag, type);
  // The clamp also covers an unknown type, which leaves the earlier level in place. Type 2 with
  // number 40 gives -40, stored as -32.
  s->audioLevel = clampLevel(s->audioLevel, 32);
  s->soundChannel = channel >= 1 && channel <= 3 ? static_cast<uint8_t>(channel) : 0;
  DVBC_LOG("%s    VolumeOffset: type=%d number=%d sound channel=%d\n", kTag, type, number, channel);
}

void channel89(Ctx &c) {
  SDTService *s = c.s;
  // The first six bytes are not read; the number, the sound channel and the level lie in the last
  // four of the ten required.
  if (c.n < 10) return;
  setChannelNumber(s, be16(c.p + 6));
  // Broadcast values 1 and 2 are stored the other way round, and anything else becomes 0.
  s->soundChannel = c.p[8] == 1 ? 2 : (c.p[8] == 2 ? 1 : 0);
  const int v = c.p[9];
  // Values up to 10 are positive levels and 11 to 20 count downwards from -1: 15 gives -5 and 20
  // gives -10. Larger values give 0.
  s->audioLevel = v <= 10 ? v : (v <= 20 ? 10 - v : 0);
}

void channel90Common(Ctx &c) {
  SDTService *s = c.s;
  // This handles tag 0x90 for operators without a row of their own: two bytes of channel number,
  // then a byte whose top bit is the subscription flag.
  if (c.n < 3) return;
  setChannelNumber(s, be16(c.p));
  if (c.p[2] & 0x80) s->broadcastFlags |= SDT_SERVICE_SUBSCRIBED_ONLY;
  else s->broadcastFlags &= ~SDT_SERVICE_SUBSCRIBED_ONLY;
  DVBC_LOG("%s    ChannelNumDesc: channel number=%d, need subscribedd=%d\n", kTag, s->channelNumber, c.p[2] >> 7);
}

void channel90Volume(Ctx &c) {
  SDTService *s = c.s;
  if (c.n < 4) return;
  setChannelNumber(s, be16(c.p));
  if (c.p[2] & 0x80) s->broadcastFlags |= SDT_SERVICE_SUBSCRIBED_ONLY;
  else s->broadcastFlags &= ~SDT_SERVICE_SUBSCRIBED_ONLY;
  // The third byte holds the subscription flag in bit 7, the volume in bits 6 to 1 and the high
  // track bit in bit 0; the fourth starts with the low track bit. Bytes 0xA9 0x80 give subscribed,
  // volume 20, track 3 and reserved 0.
  const int volume = (c.p[2] >> 1) & 0x3F;
  const int track = (c.p[2] & 1) * 2 + (c.p[3] >> 7);
  const int reserved = c.p[3] & 0x7F;
  // The track numbers mean different things per operator: track 1 is stored as 2 for operators 10
  // and 30 but as 1 for 23. Operator 4 shares this handler for the channel number and the
  // subscription flag, and its volume and track are just logged.
  if (c.op == 10) {
    s->volume = static_cast<uint8_t>(volume);
    s->soundChannel = track == 1 ? 2 : (track == 2 ? 1 : 4);
  } else if (c.op == 23) {
    s->volume = static_cast<uint8_t>(volume);
    if (track == 1) s->soundChannel = 1;
    else if (track == 2) s->soundChannel = 2;
    else if (track == 3) s->soundChannel = 0;
    else s->soundChannel = s->serviceType == 1 ? 1 : 4;
    // For operator 23 the low seven bits name an operator code. Zero skips the check; any other
    // value has to equal property 616 or the service is hidden.
    if (reserved != 0) {
      const int32_t uu = dvbtables_intProperty(s->siManager, 616);
      const bool matched = uu == reserved;
      DVBC_LOG("%s    OperatorCode '%s'! reserved=0x%x operatorCode=0x%x \n", kTag, matched ? "matched" : "Mis-matched",
               reserved, uu);
      if (!matched) setHidden(s, true);
    }
  } else if (c.op == 30) {
    s->volume = static_cast<uint8_t>(volume);
    s->soundChannel = track == 1 ? 2 : (track == 2 ? 1 : (track == 3 ? 0 : 3));
  }
  DVBC_LOG("%s    ChannelNumDesc: channel number=%d, need subscribedd=%d. volumn_set=%d, track_set=%d\n", kTag,
           s->channelNumber, c.p[2] >> 7, volume, track);
  DVBC_LOG("%s    service type = %d\n", kTag, s->serviceType);
}

void channel90Op60(Ctx &c) {
  SDTService *s = c.s;
  if (c.n < 5) return;
  setChannelNumber(s, be16(c.p));
  s->audioLevel = c.p[3];
  // Values other than 1, 10 and 11, all decimal, leave the sound channel as it was.
  if (c.p[4] == 1) s->soundChannel = 1;
  else if (c.p[4] == 10) s->soundChannel = 2;
  else if (c.p[4] == 11) s->soundChannel = 0;
}

void channel90Op2(Ctx &c) {
  SDTService *s = c.s;
  if (c.n < 3) return;
  setChannelNumber(s, be16(c.p));
  const uint8_t b = c.p[2];
  // The three flags are replaced together and the other bits of the word are kept. With b = 0xC0,
  // subscribed-only and force-hidden are set and the operator flag is cleared.
  s->broadcastFlags = (s->broadcastFlags & ~(SDT_SERVICE_SUBSCRIBED_ONLY | SDT_SERVICE_FORCE_HIDDEN |
                                             SDT_SERVICE_OPERATOR_FLAG)) |
                      ((b & 0x80) ? uint32_t{SDT_SERVICE_SUBSCRIBED_ONLY} : 0u) | ((b & 0x40) ? uint32_t{SDT_SERVICE_FORCE_HIDDEN} : 0u) |
                      ((b & 0x20) ? uint32_t{SDT_SERVICE_OPERATOR_FLAG} : 0u);
  // Force-hidden also sets the general hidden state. The reverse does not hold: a clear bit leaves
  // a service hidden that was hidden for another reason.
  if (b & 0x40) setHidden(s, true);
  DVBC_LOG("%s    ChannelNumDesc: channel number=%d, subscribed_only_flag=%d ,force_hidden_flag=%d\n", kTag,
           s->channelNumber, b >> 7, (b >> 6) & 1);
}

void operatorValue21(Ctx &c) {
  if (c.n < 2) return;
  c.s->operatorValue = be16(c.p);
}

void category2(Ctx &c) {
  SDTService *s = c.s;
  if (c.n < 2) return;
  s->contentType = be16(c.p);
  // Opens the way for the 0x92 texts, which are filed under the contentType just stored. This
  // happens even when the payload has no text of its own.
  c.loop.categorySeen = true;
  if (c.n >= 3) {
    char *text = convert(c.p + 2, c.n - 2);
    if (text && dvb_tableLinks()->obtainCategory)
      dvb_tableLinks()->obtainCategory(s->siManager, s->contentType, SDT_CATEGORY_LANGUAGE, text);
    // The text belongs to this function and is freed right after the call, so the receiver cannot
    // hold on to the pointer.
    DVBC_FREE(text);
  }
}

void categoryTexts(Ctx &c) {
  SDTService *s = c.s;
  // The flag is set by the 0x91 handler of operator 2, so under other operators these texts are
  // skipped although the table row is open to them.
  if (!c.loop.categorySeen) {
    DVBC_LOG("%s[OVN] 0x91 descriptor no found!!! skip!!!\n", kTag);
    return;
  }
  int at = 0;
  while (at + 4 <= c.n) {
    char language[4] = {static_cast<char>(c.p[at]), static_cast<char>(c.p[at + 1]), static_cast<char>(c.p[at + 2]), 0};
    const int length = c.p[at + 3];
    if (at + 4 + length > c.n) break;
    char *text = convert(c.p + at + 4, length);
    if (text && dvb_tableLinks()->obtainCategory)
      dvb_tableLinks()->obtainCategory(s->siManager, s->contentType, language, text);
    DVBC_FREE(text);
    at += 4 + length;
  }
}

void track2(Ctx &c) {
  SDTService *s = c.s;
  if (c.n < 3) return;
  const int track = c.p[1] >> 6;
  // The track is the top two bits of the second byte: 0x40 is track 1 and is stored as 2, 0x80 is
  // track 2 and is stored as 1, and tracks 0 and 3 become 4.
  s->soundChannel = track == 1 ? 2 : (track == 2 ? 1 : 4);
  s->audioLevel = c.p[2];
  DVBC_LOG("%s[SDT] component_tag=0x%x default_track_tag=0x%x volume_adjust_tag=0x%x \n", kTag, c.p[0], track, c.p[2]);
}

void channelDesc2(Ctx &c) {
  SDTService *s = c.s;
  if (c.n < 6) return;
  s->miniEpgModeId = be16(c.p);
  s->typeId = be16(c.p + 2);
  s->adsGroupNumber = be16(c.p + 4);
  if (c.n >= 7) {
    // A declared text length beyond the payload is cut to what is left after the seven fixed
    // bytes. The text serves the log line and is not kept.
    const int length = c.p[6] <= c.n - 7 ? c.p[6] : c.n - 7;
    char *text = convert(c.p + 7, length);
    DVBC_LOG("[SDT] channel_desc_text_char: '%s' \n", text ? text : "");
    DVBC_FREE(text);
  }
  // Overrides the type from a service descriptor read earlier in the loop; one that follows can
  // set it again.
  if (s->typeId == 2) s->serviceType = 1;
}

void itv2(Ctx &c) {
  SDTService *s = c.s;
  if (c.n < 4) return;
  if (c.p[0] & 1) s->featureFlags |= SDT_SERVICE_TIMESHIFT;
  else s->featureFlags &= ~SDT_SERVICE_TIMESHIFT;
  // The three code characters fill the upper 24 bits and the low byte stays zero, so "ABC" is
  // stored as 0x41424300.
  s->iTvChannelCode = static_cast<uint32_t>(c.p[1]) << 24 | static_cast<uint32_t>(c.p[2]) << 16 |
                      static_cast<uint32_t>(c.p[3]) << 8;
  const char code[4] = {static_cast<char>(c.p[1]), static_cast<char>(c.p[2]), static_cast<char>(c.p[3]), 0};
  DVBC_LOG("%s[SDT] iTV_channel_enable=%d channel_code='%s' \n", kTag, c.p[0] & 1, code);
}

void extra35(Ctx &c) {
  SDTService *s = c.s;
  // The first payload byte is passed over. After it come items of a two-byte tag, a one-byte
  // length and the data; an item that runs past the payload ends the reading.
  int at = 1;
  while (at + 3 <= c.n) {
    const uint16_t tag = be16(c.p + at);
    const int length = c.p[at + 2];
    if (at + 3 + length > c.n) break;
    const uint8_t *item = c.p + at + 3;
    if (tag == 0xFF01) {
      // An id takes four bytes, a 0xFFFF marker and then the value, so 10 bytes give 2 ids and the
      // rest is ignored. A wrong marker is logged and the id is taken all the same.
      const int pairs = length / 4;
      auto *ids = pairs ? static_cast<uint16_t *>(DVBC_MALLOC(sizeof(uint16_t) * static_cast<size_t>(pairs))) : nullptr;
      if (pairs && !ids) {
        DVBC_LOG("%s[SDTService_parseDesc]realloc failed!!!\n", kTag);
      } else {
        for (int i = 0; i < pairs; ++i) {
          if (be16(item + 4 * i) != 0xFFFF) DVBC_LOG("%s[SDTService_parseDesc]magic!=0xFFFF!!!\n", kTag);
          ids[i] = be16(item + 4 * i + 2);
        }
        // The old list is freed once the new one is filled, so a failed allocation keeps the
        // earlier ids. An item with no full pair has a null list and a count of 0, which empties
        // the record's list.
        DVBC_FREE(s->extraIds);
        s->extraIds = ids;
        s->numExtraIds = pairs;
      }
    } else if (tag == 0xFF02) {
      if (length >= 4) {
        if (be16(item) != 0xFFFF) DVBC_LOG("%s[SDTService_parseDesc]magic!=0xFFFF!!!\n", kTag);
        s->extraValue = be16(item + 2);
      }
    } else {
      DVBC_LOG("%s[SDTService_parseDesc]tag = %d!!!\n", kTag, tag);
    }
    at += 3 + length;
  }
}

void function35(Ctx &c) {
  SDTService *s = c.s;
  if (c.n < 3) return;
  if (c.p[0] == 1) {
    // The level is sent with an offset of 8: a byte of 8 means 0 and a byte of 0 means -8.
    s->audioLevel = static_cast<int32_t>(c.p[2]) - 8;
    DVBC_LOG("%s[SDT] service 0x%x volume_offset=0x%x \n", kTag, s->serviceId, c.p[2]);
  } else if (c.p[0] == 2) {
    // The channel number reaches one byte further than the level does, so this branch needs a
    // check of its own.
    if (c.n < 4) return;
    setChannelNumber(s, be16(c.p + 2));
    DVBC_LOG("%s[SDT] service 0x%x channel_number=0x%x \n", kTag, s->serviceId, s->channelNumber);
  } else {
    DVBC_LOG("%s[SDTService_parseDesc]function_type != 0x01 ||function_type != 0x02n", kTag);
  }
}

void timeShift(Ctx &c) {
  SDTService *s = c.s;
  if (c.op == 58 && c.n < 2) return;
  if (c.n >= 2 && be16(c.p) == 0xF164) {
    s->featureFlags |= SDT_SERVICE_TIMESHIFT;
    DVBC_LOG("%s[SDT] service 0x%x is a time-shift service\n", kTag, s->serviceId);
  }
  // Independent of the test above, so the same two bytes can serve both. For operator 32, bytes
  // 0xF1 0x64 set the time-shift flag and, as the low nibble is 1, also the content type 0x64.
  if (c.op == 32 && c.n >= 2 && (c.p[0] & 0x0F) != 0) {
    s->contentType = c.p[1];
    DVBC_LOG("%s[SDT] service 0x%x content type %d\n", kTag, s->serviceId, s->contentType);
  }
}

// One row per handled tag; an empty operator list means every operator, `except` lists the
// operators a shared row leaves to their own rows. The first row for tag and operator decides.
struct DescRow {
  uint8_t tag;
  std::initializer_list<int> operators;
  std::initializer_list<int> except;
  void (*handle)(Ctx &);
};

// Order matters where a tag has several rows. The open 0x90 row stands after those for particular
// operators; placed first, it would take the tag from all of them. A new operator row therefore
// goes above the open row of its tag.
const DescRow kDescriptors[] = {
    {0x48, {}, {}, serviceDesc},
    {0x4B, {}, {}, nvodReference},
    {0x4C, {}, {}, timeShifted},
    {0x5D, {}, {}, multilingualName},
    {0x64, {}, {}, dataBroadcast},
    {0x7F, {}, {}, threeD},
    {0x80, {54}, {}, channel54},
    {0x83, {}, {}, volumeCompensation},  // volume compensation
    {0x84, {40}, {}, hiddenEpg40},
    {0x84, {11}, {}, hd11},
    {0x85, {11}, {}, level11},
    {0x88, {}, {}, volumeOffset},
    {0x89, {}, {}, channel89},
    {0x90, {4, 10, 23, 30}, {}, channel90Volume},
    {0x90, {60}, {}, channel90Op60},
    {0x90, {2}, {}, channel90Op2},
    {0x90, {}, {}, channel90Common},
    {0x91, {21}, {}, operatorValue21},
    {0x91, {2}, {}, category2},
    {0x92, {}, {}, categoryTexts},
    {0x93, {2}, {}, track2},
    {0x94, {2}, {}, channelDesc2},
    {0x99, {2}, {}, itv2},
    {0xA5, {35}, {}, extra35},
    {0xAA, {35}, {}, function35},
    {0xCC, {}, {}, timeShift},
};

// Null means that nobody handles this tag for this operator, and the loop then just steps over the
// descriptor.
const DescRow *descriptorRow(uint8_t tag, int op) {
  for (const DescRow &r : kDescriptors)
    if (r.tag == tag && (r.operators.size() == 0 || among(r.operators, op)) && !among(r.except, op)) return &r;
  return nullptr;
}

void setChannelNumber(SDTService *s, uint16_t number) { s->channelNumber = number; }

}  // namespace

extern "C" int SDTService_isValid(const SDTService *service) {
  return service && std::memcmp(service->magic, kLive, 4) == 0 ? 1 : 0;
}

extern "C" SDTService *SDTService_new(DvbSiManager *si) {
  // Logged at the first failure of a run of them: a table larger than the heap would log one
  // line a service otherwise.
  static std::atomic<bool> failing{false};
  // Zeroed memory is a requirement: the handlers free the old strings and lists before their first
  // store, and freeNames trusts the count.
  auto *s = static_cast<SDTService *>(DVBC_CALLOC(1, sizeof(SDTService)));
  if (!s) {
    if (!failing.exchange(true)) DVBC_LOG("%s[SDTService_new] out of memory\n", kTag);
    return nullptr;
  }
  failing = false;
  std::memcpy(s->magic, kLive, 4);
  s->siManager = si;
  s->originalNetworkId = s->transportStreamId = s->serviceId = 0xFFFF;
  s->referenceServiceId = 0xFFFF;
  s->channelNumber = 0xFFFF;
  std::memcpy(s->language, "chi", 4);
  // A plain assignment that sets the whole word, so it must come before setHidden below, which
  // adds its bit to it.
  s->stateFlags = SDT_SERVICE_UNDESCRIBED;
  const int32_t op = dvbtables_operatorCode(si);
  // Operators 33 and 2 start with a definite sound channel. The others get 0xFF, a value that none
  // of the descriptor handlers' fixed mappings store.
  s->soundChannel = op == 33 ? 1 : (op == 2 ? 0 : 0xFF);
  s->volume = op == 24 ? 80 : (op == 33 ? 20 : 0);
  s->operatorValueA = s->operatorValueB = 0xFFFF;
  if (dvbtables_intProperty(si, 548) == 3) {
    setHidden(s, true);
    DVBC_LOG("%s[SDTService_new] in hide searching!\n", kTag);
  }
  DVBC_LOG("%s[SDTService_new] the SDT_servcie handle is 0x%x\n", kTag,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)));
  return s;
}

extern "C" int SDTService_delete(SDTService *s) {
  if (!s) return 0;
  // Has to precede the frees, while the record is still owned, so that it no longer carries the
  // live mark when its memory is released.
  std::memcpy(s->magic, kDead, 4);
  DVBC_FREE(s->nvodRefs);
  DVBC_FREE(s->providerName);
  DVBC_FREE(s->serviceName);
  freeNames(s);
  DVBC_FREE(s->apps);
  DVBC_FREE(s->extraIds);
  DVBC_FREE(s->bouquetIds);
  DVBC_LOG("%s[SDT] service %x %x.%x.%x deleted!! \n", kTag, static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)),
           s->originalNetworkId, s->transportStreamId, s->serviceId);
  // Resets property 564 when the manager still refers to this record. It must run before the
  // record is freed, because siManager is read from it.
  if (s->siManager && s->siManager->ocApplication == s) dvbtables_setProperty(s->siManager, 564, 0);
  DVBC_FREE(s);
  // Raised after the record is gone; deleting null returns earlier and does not count as a change.
  dvbsi_raiseStoreGeneration(DVBSI_STORE_SERVICES);
  return 0;
}

extern "C" void SDTService_parseDesc(SDTService *service, const uint8_t *descriptors, int length) {
  if (!service || !descriptors || length <= 0) return;
  const int op = dvbtables_operatorCode(service->siManager);
  LoopState loop;
  int at = 0;
  // A descriptor needs at least its tag and length bytes, so a single byte left at the end is
  // ignored. Handlers run in broadcast order on the same record, and where two of them write one
  // field the later one wins.
  while (at + 2 <= length) {
    const uint8_t tag = descriptors[at];
    const int n = descriptors[at + 1];
    if (at + 2 + n > length) {
      DVBC_LOG("%s[SDTService_parseDesc] descriptor 0x%x runs past its loop, loop ended\n", kTag, tag);
      break;
    }
    if (const DescRow *row = descriptorRow(tag, op)) {
      Ctx c{service, op, descriptors + at + 2, n, loop};
      row->handle(c);
    }
    at += 2 + n;
  }
}

namespace {

// A saved text field: at most its array, NUL or not.
char *savedText(const char *field, size_t size) { return DVBC_STRNDUP(field, strnlen(field, size)); }

// Saved flag bits and the record bits they give.
struct SavedBit {
  uint16_t saved;
  // A pointer to member picks which of the record's flag words gets the bit, so one loop can serve
  // all three words.
  uint32_t SDTService::*word;
  uint32_t bit;
};
// Bits 5 to 7 of the saved flags are absent because they hold a three-bit number, the running
// status, which SDTService_restoreSaved moves by itself.
const SavedBit kSavedBits[] = {
    {1u << 0, &SDTService::stateFlags, SDT_SERVICE_HAS_AV},
    {1u << 2, &SDTService::stateFlags, SDT_SERVICE_HIDDEN},
    {1u << 3, &SDTService::broadcastFlags, SDT_SERVICE_EIT_PF},
    {1u << 4, &SDTService::broadcastFlags, SDT_SERVICE_EIT_SCHEDULE},
    {1u << 8, &SDTService::featureFlags, SDT_SERVICE_HD},
    {1u << 9, &SDTService::featureFlags, SDT_SERVICE_TIMESHIFT},
    {1u << 10, &SDTService::broadcastFlags, SDT_SERVICE_SUBSCRIBED_ONLY},
    {1u << 11, &SDTService::broadcastFlags, SDT_SERVICE_FORCE_HIDDEN},
    {1u << 12, &SDTService::broadcastFlags, SDT_SERVICE_OPERATOR_FLAG},
};

}  // namespace

extern "C" int SDTService_restoreSaved(SDTService *s, const DvbSavedService *saved, DvbPmtManager *pmt) {
  if (!s || !saved) return -1;
  replaceText(s->serviceName, savedText(saved->name, sizeof saved->name));
  replaceText(s->providerName, savedText(saved->provider, sizeof saved->provider));
  s->serviceType = static_cast<uint8_t>(saved->serviceType);
  s->originalServiceType = static_cast<uint8_t>(saved->originalType);
  s->numApps = saved->appCount < DVB_SAVED_APPS ? saved->appCount : int{DVB_SAVED_APPS};
  s->soundChannel = saved->soundChannel;
  s->audioLevel = static_cast<int32_t>(saved->audioLevel);
  s->volume = saved->volume;
  s->contentType = static_cast<uint16_t>(saved->contentType);
  s->iTvChannelCode = saved->itvChannelCode;
  s->notTrueService = static_cast<int32_t>(saved->notTrueService);
  s->miniEpgModeId = saved->miniEpgModeId;
  s->typeId = saved->typeId;
  s->adsGroupNumber = saved->adsGroupNumber;
  // For type 4 the EIT data is marked through property 22. The manager is taken from the owner if
  // there is one, otherwise from the record; a missing manager, EIT base or link just skips the
  // step.
  if (saved->serviceType == 4) {
    DvbSiManager *si = s->owner && s->owner->si ? s->owner->si : s->siManager;
    const DvbSiPartsNeighbour *p = dvbsi_parts();
    void *eit = si && si->eitBase && p->eitGetData ? p->eitGetData(si->eitBase) : nullptr;
    if (eit && dvb_tableLinks()->eitDataSetProperty) dvb_tableLinks()->eitDataSetProperty(eit, 22, 1);
  }
  // The count is limited to the saved array's size, since it comes from stored data. With no saved
  // names the record keeps those it has, unlike the reference and extra id lists below, which are
  // emptied first.
  const int names = saved->nameCount < DVB_SAVED_NAMES ? saved->nameCount : int{DVB_SAVED_NAMES};
  if (names > 0) {
    freeNames(s);
    s->names = static_cast<SDTServiceName *>(DVBC_CALLOC(static_cast<size_t>(names), sizeof(SDTServiceName)));
    // On this return the texts, type and sound fields are already restored, but the flags, the
    // channel number and the lists below are not. The caller must not take -1 to mean an untouched
    // record.
    if (!s->names) {
      DVBC_LOG("%s", "[DVBCORE][MANUALSEARCH]ERR!!!\n");
      return -1;
    }
    s->namesCapacity = names;
    for (int i = 0; i < names; ++i) {
      SDTServiceName &n = s->names[i];
      std::memcpy(n.language, saved->names[i].language, 3);
      n.language[3] = '\0';
      n.serviceName = savedText(saved->names[i].name, sizeof saved->names[i].name);
      // The saved names come without a provider, so each entry gets an owned empty string that
      // freeNames can free like any other.
      n.providerName = DVBC_STRDUP("");
    }
    s->numNames = names;
  }
  s->operatorValue = saved->operatorValue;
  s->channelNumber = saved->channelNumber;
  // The bits are cleared first because the steps below only add. Saved flags of 0x84 give running
  // status (0x84 >> 5) & 7 = 4, and bit 2 then sets hidden through the table.
  s->stateFlags &= ~(SDT_SERVICE_HAS_AV | SDT_SERVICE_HIDDEN | 7u << SDT_SERVICE_RUNNING_SHIFT);
  s->stateFlags |= static_cast<uint32_t>((saved->flags >> 5) & 7u) << SDT_SERVICE_RUNNING_SHIFT;
  s->featureFlags &= ~(SDT_SERVICE_HD | SDT_SERVICE_TIMESHIFT);
  s->broadcastFlags &= ~0x1Fu;
  for (const SavedBit &b : kSavedBits)
    if (saved->flags & b.saved) s->*(b.word) |= b.bit;
  DVBC_FREE(s->nvodRefs);
  s->nvodRefs = nullptr;
  s->numNvodRefs = 0;
  const int nvod = saved->nvodCount < DVB_SAVED_NVOD ? saved->nvodCount : int{DVB_SAVED_NVOD};
  if (nvod > 0) {
    s->nvodRefs = static_cast<uint16_t *>(DVBC_MALLOC(sizeof(uint16_t) * 3 * static_cast<size_t>(nvod)));
    if (s->nvodRefs) {
      for (int i = 0; i < nvod; ++i) {
        // Saved entries have the six-byte layout of the broadcast descriptor, so the first two
        // fields are exchanged exactly as in nvodReference.
        const uint8_t *e = saved->nvodRefs[i];
        s->nvodRefs[3 * i] = be16(e + 2);
        s->nvodRefs[3 * i + 1] = be16(e);
        s->nvodRefs[3 * i + 2] = be16(e + 4);
      }
      s->numNvodRefs = nvod;
    }
  }
  s->extraValue = saved->extraValue;
  DVBC_FREE(s->extraIds);
  s->extraIds = nullptr;
  s->numExtraIds = 0;
  const int extra = saved->extraCount < DVB_SAVED_EXTRA_IDS ? saved->extraCount : int{DVB_SAVED_EXTRA_IDS};
  if (extra > 0) {
    s->extraIds = static_cast<uint16_t *>(DVBC_MALLOC(sizeof(uint16_t) * static_cast<size_t>(extra)));
    // If the allocation fails the list stays empty with a count of 0 and the restore carries on,
    // as it does for the references above.
    if (s->extraIds) {
      std::memcpy(s->extraIds, saved->extraIds, sizeof(uint16_t) * static_cast<size_t>(extra));
      s->numExtraIds = extra;
    }
  }
  if (saved->optionFlag & 1) s->optionFlags |= 1u;
  else s->optionFlags &= ~1u;
  s->threeDCodingType = saved->codingType3d;
  s->threeDFrameRate = saved->frameRate3d;
  s->threeDMode = saved->mode3d;
  s->stateFlags |= SDT_SERVICE_ACTUAL;
  // Removes the mark that SDTService_new set, since the record now has its description from the
  // saved data.
  s->stateFlags &= ~SDT_SERVICE_UNDESCRIBED;
  // The pointer is just stored: SDTService_delete does not free it, so its lifetime is the
  // caller's concern.
  s->pmt = pmt;
  return 0;
}
