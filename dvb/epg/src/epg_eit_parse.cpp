// EIT sections into EPG events: the event loop of a cached section, the descriptors of an
// event (short and extended event, time-shifted event, component, CA identifier, content,
// parental rating, multilingual component and the private 0xC2 and 0xD0) and the joining of
// the extended texts. Every read goes through the bounded reader; a descriptor that does not
// hold together is skipped whole before any field of the event is touched.
#include "epg_parse.h"

#include <strings.h>

#include <cstring>
#include <optional>

#include "dvb_byte_reader.h"
#include "dvb_si.h"
#include "dvb_text.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "epg_requests.h"
#include "epg_store.h"
#include "sdk_print.h"

namespace {

using SectionReader = dvbread::Reader;

// Turns one section into filled event records in a service's lists. Both section entry points read
// the 14-byte header, then hand the event loop to fileEvent, which advances the shared reader by
// one event per call, obtains a record from the service, fills it from the 12 header bytes, runs
// the descriptors and joins the extended texts last. Descriptor handlers get their reader by
// value, so they cannot disturb the walk around them. Texts live in the event pool and belong to
// the record, so a field's old text is freed before a new one replaces it. The descriptor parsers
// and the start time decoder can also be called on their own.
#define EPG_FREE(p) dvbcore_event_free((p), __FILE__, __LINE__)

// Both sizes include the terminating zero. kTextBuffer is also the size of the stack buffer in
// convert, so a size passed there must not exceed it.
constexpr size_t kNameBuffer = 260;
constexpr size_t kTextBuffer = 536;
constexpr int kSeriesMaximum = 82;

// A view into the section bytes that owns nothing, so it must be converted or copied while the
// section buffer is still there.
struct Span {
  const uint8_t *data = nullptr;
  size_t size = 0;
};

// A length-prefixed field of the reader; fails the reader when the length passes its end.
Span prefixed(SectionReader &r) {
  const size_t n = r.u8();
  if (!r.has(n)) {
    // Skipping the full n although it does not fit is what puts the reader into its failed state.
    // Callers can therefore read several fields in a row and test ok() once at the end.
    r.skip(n);
    return Span{};
  }
  const Span field{r.here(), n};
  r.skip(n);
  return field;
}

// Takes the pointer by reference and leaves it null, so a field can be freed again or refilled
// without a stale pointer.
void freeText(char *&text) {
  if (text) EPG_FREE(text);
  text = nullptr;
}

// The DVB text as UTF-8 in the event pool, at most bufferSize - 1 bytes cut on a character
// boundary; null when nothing converts or the pool is exhausted.
char *convert(Span text, size_t bufferSize, int *convertedLength = nullptr) {
  char buffer[kTextBuffer];
  const int n = dvb_convertDvbString(buffer, text.data, static_cast<int>(text.size), static_cast<int>(bufferSize));
  if (convertedLength) *convertedLength = n > 0 ? n : 0;
  if (n <= 0) return nullptr;
  return dvbcore_event_strndup(buffer, static_cast<size_t>(n), __FILE__, __LINE__);
}

// Copies the bytes without any character conversion and adds a terminator. An empty field gives
// null, as does an exhausted pool.
char *rawCopy(Span bytes) {
  if (bytes.size == 0) return nullptr;
  auto *p = static_cast<char *>(dvbcore_event_malloc(bytes.size + 1, __FILE__, __LINE__));
  if (!p) return nullptr;
  std::memcpy(p, bytes.data, bytes.size);
  p[bytes.size] = '\0';
  return p;
}

// One 32-bit word carries two things: the number of part slots in the top 8 bits and the language
// code in the low 24. For example 0x04656E67 means 4 slots for the code 0x656E67.
int partsCount(const EPGEventParts &parts) { return static_cast<int>(parts.language >> 24); }
uint32_t partsLanguage(const EPGEventParts &parts) { return parts.language & 0xFFFFFFu; }

// The slot count comes from parts.language, so this has to run before that word is changed. The
// language word itself is left as it was.
void freeParts(EPGEventParts &parts) {
  if (!parts.texts) return;
  for (int i = 0; i < partsCount(parts); ++i) freeText(parts.texts[i]);
  EPG_FREE(parts.texts);
  parts.texts = nullptr;
}

// Appends `bytes` to a pool text (null for none); false, with the text as it was, when the pool
// cannot grow it.
bool append(char *&text, uint32_t &length, const char *bytes, size_t n) {
  auto *grown = static_cast<char *>(dvbcore_event_realloc(text, length + n + 1, __FILE__, __LINE__));
  if (!grown) return false;
  std::memcpy(grown + length, bytes, n);
  length += static_cast<uint32_t>(n);
  grown[length] = '\0';
  text = grown;
  return true;
}

void skipped(const char *what, uint16_t eventId) {
  DVBC_LOG("[DVBCORE][EPG]%s descriptor of event 0x%x does not fit its length, skipped\n", what, eventId);
}

// ---- The descriptors, each read whole before it changes the event ----

void shortEvent(EPGEvent *e, SectionReader r) {
  const uint32_t code = r.u24();
  const Span name = prefixed(r);
  const Span text = prefixed(r);
  if (!r.ok()) return skipped("short event", e->event_id);
  int slot = -1;
  for (int i = 0; i < 2; ++i)
    if (e->language[i] == code) return;  // the first descriptor of a language wins
  for (int i = 0; i < 2 && slot < 0; ++i)
    if (e->language[i] == 0) slot = i;
  if (slot < 0) {
    DVBC_BREAKPOINT("[DVBCORE][EPG][EVENT] ha, all language entries are used up?! \n");
    return;
  }
  freeText(e->name[slot]);
  freeText(e->short_text[slot]);
  e->language[slot] = code;
  e->name[slot] = convert(name, kNameBuffer);
  e->short_text[slot] = convert(text, kTextBuffer);
}

// The entry already holding the language must be looked for before a free one, or the parts of one
// text would spread over two entries. When both entries belong to other languages, the second one
// is taken over.
EPGEventParts &chooseParts(EPGEvent *e, uint32_t code) {
  for (auto &parts : e->extended_parts)
    if (partsLanguage(parts) == code) return parts;
  for (auto &parts : e->extended_parts)
    if (partsLanguage(parts) == 0) return parts;
  DVBC_LOG("[DVBCORE][EPG]ERR!!![DESCR_EXTENDED_EVENT]\n");
  EPGEventParts &taken = e->extended_parts[1];
  // Freed while the count is still in the top bits. Clearing the count afterwards, with texts now
  // null, makes extendedEvent allocate a new array and write the new language.
  freeParts(taken);
  taken.language &= 0xFFFFFFu;
  return taken;
}

// Takes over `text` on every path: price and special keep the pointer, while synopsis copies it
// and the remaining items just log it before the common free at the end. The caller frees only the
// description.
void storeItem(EPGEvent *e, const char *description, char *text, bool &stop) {
  if (description && strcasecmp(description, "price") == 0) {
    freeText(e->price);
    e->price = text;
    return;
  }
  if (description && strcasecmp(description, "special") == 0) {
    freeText(e->special);
    e->special = text;
    return;
  }
  if (description && strcasecmp(description, "synopsis") == 0) {
    // The synopsis length occupies the low 16 bits of its word. The upper 16 bits are carried over
    // unchanged when the new length is written back.
    uint32_t length = e->synopsis_length & 0xFFFFu;
    // Successive synopsis items are strung together in one text. If the pool cannot grow it, the
    // text so far stays and `stop` ends the item loop of this descriptor.
    if (text && !append(e->synopsis, length, text, std::strlen(text))) stop = true;
    e->synopsis_length = (e->synopsis_length & ~0xFFFFu) | (length & 0xFFFFu);
  } else {
    DVBC_LOG("[EIT] item_name %s\n", description ? description : "");
    DVBC_LOG("[EIT] item_text %s\n", text ? text : "");
  }
  freeText(text);
}

void extendedEvent(EPGEvent *e, SectionReader r) {
  const uint32_t numbers = r.u8();
  const uint32_t code = r.u24();
  SectionReader items = r.sub(r.u8());
  const Span text = prefixed(r);
  bool itemsFit = r.ok();
  // A trial walk over a copy of the item reader. It checks each description and text pair before
  // anything is stored, and `items` still stands at the first pair for the real pass below.
  for (SectionReader walk = items; itemsFit && !walk.empty();) {
    prefixed(walk);
    prefixed(walk);
    itemsFit = walk.ok();
  }
  if (!itemsFit) return skipped("extended event", e->event_id);
  // The high nibble is the number of this part and the low nibble the last number, both counted
  // from 0. A byte of 0x13 is part 1 of 0 to 3, so the array gets 4 slots.
  const int number = static_cast<int>(numbers >> 4);
  const int last = static_cast<int>(numbers & 0xF);
  if (last < number) DVBC_BREAKPOINT("[DVBCORE][EPG]Eit Section descriptor error!!\n");
  EPGEventParts &parts = chooseParts(e, code);
  if (!parts.texts) {
    // Zeroed memory matters here, because slots whose part does not arrive must read as null when
    // the parts are freed or joined.
    parts.texts = static_cast<char **>(
        dvbcore_event_calloc(static_cast<size_t>(last + 1), sizeof(char *), __FILE__, __LINE__));
    // The count is fixed by the first descriptor of a language, and later ones reuse the array. If
    // the allocation fails, the word goes back to 0 and the entry counts as free again.
    parts.language = parts.texts ? (code | static_cast<uint32_t>(last + 1) << 24) : 0;
  }
  bool stop = false;
  // Items are stored even when the parts array could not be allocated, since they go into the
  // event's own fields. The array is needed only for the text that follows.
  while (!items.empty() && !stop) {
    char *description = convert(prefixed(items), kNameBuffer);
    char *item = convert(prefixed(items), kNameBuffer);
    storeItem(e, description, item, stop);
    freeText(description);
  }
  int converted = 0;
  char *part = convert(text, kTextBuffer, &converted);
  if (converted == 0) return freeText(part);
  if (!parts.texts) {
    DVBC_BREAKPOINT("[DVBCORE][EPG]NO FREE EIT MEMORY!!!\n");
    return freeText(part);
  }
  if (number >= partsCount(parts)) {  // a number past the entry's parts is not stored
    DVBC_LOG("[DVBCORE][EPG]extended part %d of event 0x%x past its %d parts, dropped\n", number, e->event_id,
             partsCount(parts));
    return freeText(part);
  }
  // A part sent again replaces the earlier text of the same number, so the parts may arrive in any
  // order and more than once.
  freeText(parts.texts[number]);
  parts.texts[number] = part;
}

void component(EPGEvent *e, SectionReader r) {
  const uint32_t content = r.u8();
  const uint32_t type = r.u8();
  const uint32_t tag = r.u8();
  const uint32_t code = r.u24();
  if (!r.ok()) return skipped("component", e->event_id);
  EPGEventComponent *entry = nullptr;
  // Same choice as for the extended parts: the entry of this language, then a free one with
  // language 0, then the second entry is overwritten.
  for (auto &c : e->components)
    if (!entry && c.language == code) entry = &c;
  for (auto &c : e->components)
    if (!entry && c.language == 0) entry = &c;
  if (!entry) {
    entry = &e->components[1];
    DVBC_LOG("[DVBCORE][EPG]ERR!!![DESCR_COMPONENT]\n");
  }
  freeText(entry->text);
  entry->stream_content = static_cast<uint8_t>(content & 0xF);
  entry->component_type = static_cast<uint8_t>(type);
  entry->component_tag = static_cast<uint8_t>(tag);
  entry->language = code;
  // The text has no length byte of its own. It runs from here to the end of the descriptor and is
  // kept unconverted.
  entry->text = rawCopy({r.here(), r.left()});
}

void parentalRating(EPGEvent *e, SectionReader r, int op) {
  const bool fiveBytes = op == EPG_OPERATOR_FIVE_BYTE_RATING;
  // An entry is a country code plus one rating byte: 4 + 1 bytes for the one operator, 3 + 1 for
  // the others. A body that is not a whole number of entries is refused before the event changes.
  const size_t entry = fiveBytes ? 5 : 4;
  if (r.left() % entry != 0) return skipped("parental rating", e->event_id);
  while (!r.empty()) {
    // Each entry overwrites the one before, so the last country of the list is what the event
    // keeps.
    e->country_code = fiveBytes ? r.u32() : r.u24();
    e->rating = static_cast<int32_t>(r.u8());
  }
  if (!fiveBytes) return;
  // For the five-byte form the stored rating is a level, not the transmitted value: 12 becomes 3,
  // and a value outside the list, such as 7, becomes 0.
  switch (e->rating) {
    case 0: e->rating = 1; break;
    case 9: e->rating = 2; break;
    case 12: e->rating = 3; break;
    case 15: e->rating = 4; break;
    default: e->rating = 0; break;
  }
}

// Walks the entries just to check that they fit. Nothing from this descriptor is stored in the
// event.
void multilingualComponent(EPGEvent *e, SectionReader r) {
  r.u8();  // component_tag
  while (r.ok() && !r.empty()) {
    r.u24();
    prefixed(r);
  }
  if (!r.ok()) skipped("multilingual component", e->event_id);
}

void privateC2(EPGEvent *e, SectionReader r) {
  const uint32_t type = r.u8();
  const uint32_t code1 = r.u24();
  const uint32_t code2 = r.u24();
  // Two 12-bit values share three bytes. 0x123456 splits into 0x123 and 0x456 below.
  const uint32_t values12 = r.u24();
  const uint32_t values34 = r.u24();
  const Span text1 = prefixed(r);
  const Span text2 = prefixed(r);
  if (!r.ok()) return skipped("0xC2", e->event_id);
  e->c2_type = static_cast<uint8_t>(type);
  e->c2_code1 = code1;
  e->c2_code2 = code2;
  e->c2_value1 = static_cast<uint16_t>(values12 >> 12);
  e->c2_value2 = static_cast<uint16_t>(values12 & 0xFFF);
  e->c2_value3 = static_cast<uint16_t>(values34 >> 12);
  e->c2_value4 = static_cast<uint16_t>(values34 & 0xFFF);
  freeText(e->c2_text1);
  freeText(e->c2_text2);
  e->c2_text1 = rawCopy(text1);
  e->c2_text2 = rawCopy(text2);
}

void seriesRecording(EPGEvent *e, SectionReader r) {
  const int length = static_cast<int>(r.left());
  // A longer body is ignored without a log line. The lower limit that follows keeps seriesLength
  // from going negative, as the last two bytes are the episode word.
  if (length > kSeriesMaximum) return;
  if (length < 2) return skipped("series recording", e->event_id);
  const int seriesLength = length - 2;
  DVBC_LOG("series_recording_descriptor(0x%x)[event = 0x%x] :descLen = %d,series_len = %d\n", 0xD0, e->event_id,
           length, seriesLength);
  const Span key{r.here(), static_cast<size_t>(seriesLength)};
  r.skip(key.size);
  const uint32_t episode = r.u16();
  freeText(e->series_key);
  e->series_key = rawCopy(key);
  // The episode word holds 12 bits of episode number, 2 of status and 1 last-episode flag; the
  // lowest bit is not used. 0x0056 gives episode 5, status 1 and last 1.
  e->episode_key = static_cast<int32_t>(episode >> 4);
  e->episode_status = static_cast<int32_t>((episode >> 2) & 0x3);
  e->last_episode = static_cast<int32_t>((episode >> 1) & 0x1);
  DVBC_LOG("[DVBCORE][EPG]series_recording_descriptor(0x%x):series_key=%s,episode_key = %d, episode_status=0x%x, "
           "last_episode=%d\n",
           0xD0, e->series_key ? e->series_key : "", e->episode_key, e->episode_status, e->last_episode);
}

void timeShiftedEvent(EPGEvent *e, SectionReader r) {
  const uint32_t serviceId = r.u16();
  const uint32_t eventId = r.u16();
  if (!r.ok()) return skipped("time-shifted event", e->event_id);
  e->reference_service_id = static_cast<uint16_t>(serviceId);
  e->reference_event_id = static_cast<uint16_t>(eventId);
}

void content(EPGEvent *e, SectionReader r) {
  // Keeps the first two bytes of the body; further pairs are ignored. A second content descriptor
  // overwrites the value unless the caller filters it, as the search parser does.
  const uint32_t value = r.u16();
  if (!r.ok()) return skipped("content", e->event_id);
  e->content = static_cast<uint16_t>(value);
}

// Returns nothing, because a descriptor that does not fit leaves the event as it was and the walk
// goes on with the next one. Unlisted tags are passed over.
void descriptor(EPGEvent *e, uint32_t tag, SectionReader r, int op) {
  switch (tag) {
    case 0x4D: return shortEvent(e, r);
    case 0x4E: return extendedEvent(e, r);
    case 0x4F: return timeShiftedEvent(e, r);
    case 0x50: return component(e, r);
    case 0x53: {
      const uint32_t system = r.u16();
      if (!r.ok()) return skipped("CA identifier", e->event_id);
      e->ca_system_id = static_cast<uint16_t>(system);
      return;
    }
    case 0x54: return content(e, r);
    case 0x55: return parentalRating(e, r, op);
    case 0x5E: return multilingualComponent(e, r);
    case 0xC2: return privateC2(e, r);
    case 0xD0: return seriesRecording(e, r);
    default: return;
  }
}

// The operator code the SI manager's store read at its creation; 0 without a store.
int storeOperator() {
  DvbSiManager *si = DvbSiManager_getHandle();
  void *store = nullptr;
  if (si) DvbSiManager_getProperty(si, 591, &store);
  return store ? static_cast<DvbEitData *>(store)->op : 0;
}

// Reads one byte of two decimal digits, giving -1 for a digit above 9 or a value above the
// maximum. 0x23 gives 23, 0x2A gives -1, and 0x60 with a maximum of 59 gives -1.
int bcdDigits(uint32_t value, int maximum) {
  const uint32_t high = value >> 4, low = value & 0xF;
  if (high > 9 || low > 9) return -1;
  const int v = static_cast<int>(high * 10 + low);
  return v <= maximum ? v : -1;
}

struct SectionHeader {
  uint32_t tableId = 0;
  uint16_t ids[3] = {0, 0, 0};  // original_network_id, transport_stream_id, service_id
  uint32_t sectionNumber = 0;
};

// One event of the loop into `service`'s lists.
void fileEvent(DvbEitService *service, const SectionHeader &h, bool schedule, SectionReader &loop, int op) {
  const uint32_t eventId = loop.u16();
  uint8_t start[5] = {0, 0, 0, 0, 0};
  for (uint8_t &b : start) b = static_cast<uint8_t>(loop.u8());
  const uint32_t duration = loop.u24();
  const uint32_t flagsAndLength = loop.u16();
  if (!loop.ok()) return;
  bool cut = false;
  // The descriptors are taken off the loop before the start time or the service is checked. Every
  // return below therefore leaves `loop` at the next event, and one refused event does not lose
  // those after it. A cut descriptor area is still parsed as far as it reaches.
  SectionReader descriptors = loop.sub(flagsAndLength & 0xFFF, &cut);
  if (cut) DVBC_LOG("[DVBCORE][EPG]descriptors of event 0x%x run past the section, cut\n", eventId);
  SdkTm tm{};
  if (EPGEvent_decodeStart(start, &tm) < 0) {
    DVBC_LOG("[DVBCORE][EPG]event 0x%x has an invalid start time, refused\n", eventId);
    return;
  }
  if (!service) return;
  // Raised while the record is being changed. Both ways out from here, the failed insert and the
  // normal end, have to set it back to 0.
  DvbEpg_serviceSetProperty(service, EIT_SERVICE_PROP_FLAG_PARSING, 1, 0);
  DvbEpg_serviceSetProperty(service, EIT_SERVICE_PROP_FLAG_HAS_EIT, 1, 0);
  int section = static_cast<int>(h.sectionNumber);
  // Outside the schedule the section number is limited to 0, 1 or 2 for the insertion, and the
  // record later stores just its lowest bit. Section 3 is inserted as 2 and stored as 0.
  if (!schedule) section = section > 2 ? 2 : section;
  int status = -1;
  EPGEvent *e = DvbEitService_obtainEpgEvent(service, &tm, static_cast<uint16_t>(eventId), section,
                                             schedule ? 1 : 0, &status);
  if (!e) {
    DVBC_BREAKPOINT("[DVBCORE][EPG][INSERT EVENT] FAIL!!!\n");
    DvbEpg_serviceSetProperty(service, EIT_SERVICE_PROP_FLAG_PARSING, 0, 0);
    return;
  }
  // Puts the 12 bytes back into their section order, because EPGEvent_fillFromHeader takes the raw
  // layout.
  const uint8_t header[12] = {static_cast<uint8_t>(eventId >> 8), static_cast<uint8_t>(eventId), start[0], start[1],
                              start[2], start[3], start[4], static_cast<uint8_t>(duration >> 16),
                              static_cast<uint8_t>(duration >> 8), static_cast<uint8_t>(duration),
                              static_cast<uint8_t>(flagsAndLength >> 8), static_cast<uint8_t>(flagsAndLength)};
  EPGEvent_fillFromHeader(e, header, &tm, h.ids, static_cast<int>(h.tableId), schedule ? section : (section & 1));
  // The references are reset before the descriptors run, as a time-shifted event descriptor may
  // set them again. A record filled again keeps its old ones unless such a descriptor comes.
  if (status != 1) e->reference_service_id = e->reference_event_id = EPG_NO_REFERENCE;
  // A record filled again had its texts freed but keeps its language codes, which would make
  // its short events look already taken: the languages start over with the new descriptors.
  if (status == 1) e->language[0] = e->language[1] = 0;
  EPGEvent_parseDescriptorsOfOperator(e, descriptors.here(), static_cast<int>(descriptors.left()), schedule, op);
  if (status != 1) DvbEitData_markContentType(nullptr, e->content);
  // Has to wait until the whole descriptor loop is done: the short event that gives a language its
  // slot may come after the extended ones.
  EPGEvent_joinExtendedTexts(e);
  DvbEpg_serviceSetProperty(service, EIT_SERVICE_PROP_FLAG_PARSING, 0, 0);
}

}  // namespace

// The date is taken from the decoded start, while hour, minute, second and duration are copied as
// raw BCD bytes, so 20 hours is stored as 0x20. The pointers are not checked. The year stays as
// tm_year counts it, from 1900.
extern "C" void EPGEvent_fillFromHeader(EPGEvent *e, const uint8_t header[12], const SdkTm *start,
                                        const uint16_t ids[3], int tableId, int sectionNumber) {
  e->start_year = static_cast<uint8_t>(start->tm_year);
  e->start_month = static_cast<uint8_t>(start->tm_mon + 1);
  e->start_day = static_cast<uint8_t>(start->tm_mday);
  e->start_hour = header[4];
  e->start_minute = header[5];
  e->start_second = header[6];
  e->original_network_id = ids[0];
  e->transport_stream_id = ids[1];
  e->service_id = ids[2];
  e->section_number = static_cast<uint8_t>(sectionNumber);
  e->event_id = static_cast<uint16_t>(header[0] << 8 | header[1]);
  e->table_id = static_cast<uint8_t>(tableId);
  e->duration = static_cast<uint32_t>(header[7] << 16 | header[8] << 8 | header[9]);
  // Cleared first so that a record filled again does not mix old and new bits. The other flags
  // survive. A header[10] of 0x90 gives running status 4 with the free-CA flag set.
  e->flags &= ~(EPG_EVENT_RUNNING_MASK | EPG_EVENT_FLAG_FREE_CA);
  e->flags |= (static_cast<uint32_t>(header[10] >> 5) << EPG_EVENT_RUNNING_SHIFT) & EPG_EVENT_RUNNING_MASK;
  if (header[10] & 0x10) e->flags |= EPG_EVENT_FLAG_FREE_CA;
}

// Takes two bytes of Modified Julian Date and three of BCD time. On -1 `start` has not been
// written.
extern "C" int EPGEvent_decodeStart(const uint8_t bytes[5], SdkTm *start) {
  if (!bytes || !start) return -1;
  const int mjd = bytes[0] << 8 | bytes[1];
  const int hour = bcdDigits(bytes[2], 23), minute = bcdDigits(bytes[3], 59), second = bcdDigits(bytes[4], 59);
  if (mjd < EPG_MJD_MINIMUM || hour < 0 || minute < 0 || second < 0) return -1;
  // The MJD to year, month and day conversion of EN 300 468, annex C.
  const int y1 = static_cast<int>((mjd - 15078.2) / 365.25);
  const int m1 = static_cast<int>((mjd - 14956.1 - static_cast<int>(y1 * 365.25)) / 30.6001);
  const int day = mjd - 14956 - static_cast<int>(y1 * 365.25) - static_cast<int>(m1 * 30.6001);
  // The formula counts January and February as months 14 and 15 of the year before. k moves them
  // into the next year, so m1 = 14 ends as tm_mon 0.
  const int k = (m1 == 14 || m1 == 15) ? 1 : 0;
  *start = SdkTm{};
  start->tm_year = y1 + k;
  start->tm_mon = m1 - 1 - k * 12 - 1;
  start->tm_mday = day;
  start->tm_hour = hour;
  start->tm_min = minute;
  start->tm_sec = second;
  return 0;
}

namespace {

// Each descriptor of the loop to `visit` as (tag, its body); a descriptor whose length passes
// the loop ends it.
template <typename F>
void walkDescriptors(EPGEvent *event, const uint8_t *descriptors, int length, F &&visit) {
  SectionReader loop(descriptors, length > 0 ? static_cast<size_t>(length) : 0);
  while (!loop.empty()) {
    const uint32_t tag = loop.u8();
    const uint32_t size = loop.u8();
    bool cut = false;
    SectionReader body = loop.sub(size, &cut);
    // Tested before the visit, so a handler does not see a shortened body. A lone tag byte at the
    // end fails the length read and ends the loop here too.
    if (!loop.ok() || cut) {
      DVBC_LOG("[DVBCORE][EPG]descriptor 0x%x of event 0x%x runs past its loop, loop ended\n", tag, event->event_id);
      break;
    }
    visit(tag, body);
  }
}

}  // namespace

// Handlers run in the order of the descriptors, which decides which one wins for repeated tags.
// Returns -1 for a null event; descriptors that were skipped are logged and still give 0.
extern "C" int EPGEvent_parseDescriptorsOfOperator(EPGEvent *event, const uint8_t *descriptors, int length,
                                                   int isSchedule, int op) {
  (void)isSchedule;
  if (!event) return -1;
  walkDescriptors(event, descriptors, length, [&](uint32_t tag, SectionReader body) { descriptor(event, tag, body, op); });
  return 0;
}

// A reduced parse for three tags, without extended texts or operator-dependent ratings.
extern "C" int EPGEvent_parseSearchDescriptors(EPGEvent *event, const uint8_t *descriptors, int length) {
  if (!event) return -1;
  bool contentSeen = false;
  walkDescriptors(event, descriptors, length, [&](uint32_t tag, SectionReader body) {
    if (tag == 0x4D) shortEvent(event, body);
    if (tag == 0x4F) timeShiftedEvent(event, body);
    if (tag == 0x54 && !contentSeen) {
      // Set before the body is read, so a first content descriptor that is too short also shuts
      // out the later ones.
      contentSeen = true;
      content(event, body);
    }
  });
  return 0;
}

extern "C" int EPGEvent_parseDescriptors(EPGEvent *event, const uint8_t *descriptors, int length, int isSchedule) {
  return EPGEvent_parseDescriptorsOfOperator(event, descriptors, length, isSchedule, storeOperator());
}

extern "C" void EPGEvent_joinExtendedTexts(EPGEvent *event) {
  if (!event) return;
  for (auto &parts : event->extended_parts) {
    const uint32_t code = partsLanguage(parts);
    if (code == 0 || partsCount(parts) == 0 || !parts.texts) continue;
    int slot = -1;
    for (int i = 0; i < 2 && slot < 0; ++i)
      if (event->language[i] == code) slot = i;
    // Parts whose language has no short event have no slot to go to. They stay in the event, still
    // owned by it.
    if (slot < 0) continue;
    char *&joined = event->extended_text[slot];
    uint32_t length = joined ? static_cast<uint32_t>(std::strlen(joined)) : 0;
    // Parts are joined by number, and missing ones are passed over: "ab", null, "cd" gives "abcd".
    // If the pool runs out, what was joined so far remains and the parts are released all the
    // same.
    for (int i = 0; i < partsCount(parts); ++i)
      if (parts.texts[i] && !append(joined, length, parts.texts[i], std::strlen(parts.texts[i]))) break;
    freeParts(parts);
    parts = EPGEventParts{};
  }
}

namespace {

// The header fields and the bounded event loop of one section; false when the section is too
// short to hold an event loop.
struct ParsedSection {
  SectionHeader header;
  uint32_t segmentLast = 0;
  const uint8_t *loop = nullptr;
  size_t loopLength = 0;
};

bool readSection(const uint8_t *section, int length, ParsedSection &out) {
  SectionReader whole(section, static_cast<size_t>(length));
  SectionHeader &h = out.header;
  h.tableId = whole.u8();
  const size_t sectionLength = whole.u16() & 0xFFF;
  h.ids[2] = static_cast<uint16_t>(whole.u16());
  whole.u8();  // version
  h.sectionNumber = whole.u8();
  whole.u8();  // last_section_number
  h.ids[1] = static_cast<uint16_t>(whole.u16());
  h.ids[0] = static_cast<uint16_t>(whole.u16());
  out.segmentLast = whole.u8();
  whole.u8();  // last_table_id
  if (!whole.ok()) return false;
  if (3 + sectionLength > static_cast<size_t>(length))
    DVBC_LOG("[DVBCORE][EPG]section of 0x%x/0x%x/0x%x longer than the %d bytes delivered, cut\n", h.ids[0], h.ids[1],
             h.ids[2], length);
  // The event loop ends at the CRC, or where the delivered bytes end when they stop short of it.
  const size_t crcAt = 3 + sectionLength >= 4 ? 3 + sectionLength - 4 : 0;
  const size_t end = crcAt < static_cast<size_t>(length) ? crcAt : static_cast<size_t>(length);
  if (end <= 14) return false;
  out.loop = section + 14;
  out.loopLength = end - 14;
  return true;
}

bool sameIds(const DvbEitService *s, const uint16_t ids[3]) {
  return s->original_network_id == ids[0] && s->transport_stream_id == ids[1] && s->service_id == ids[2];
}

}  // namespace

// Returns -1 for a missing section or a negative length, otherwise the length given, even for a
// section that was ignored. With both `service` and `ids`, a section of another service is
// ignored.
extern "C" int DvbEitHandle_parseCachedSection(DvbEitTS *ts, DvbEitService *service, int mode, const uint8_t *section,
                                               int length, const uint16_t ids[3]) {
  if (!section || length < 0) return -1;
  ParsedSection p;
  if (!readSection(section, length, p)) return length;
  const SectionHeader &h = p.header;
  if (service && ids && (ids[0] != h.ids[0] || ids[1] != h.ids[1] || ids[2] != h.ids[2])) return length;
  // Table ids from 0x50 up are treated as schedule here and in the call to fileEvent. The segment
  // is marked before the events are read, whatever becomes of them.
  if (mode != EIT_MODE_NVOD && h.tableId >= 0x50)
    DvbEitTS_markSegment(ts, h.ids[2], static_cast<int>(h.tableId), static_cast<int>(h.sectionNumber),
                         static_cast<int>(p.segmentLast));
  const int op = storeOperator();
  SectionReader loop(p.loop, p.loopLength);
  while (loop.ok() && !loop.empty()) {
    // A given service takes all events without a lookup. If the lookup finds none, fileEvent still
    // consumes the event, so the loop moves on to its end.
    DvbEitService *target = service ? service : DvbEitTS_findService(ts, h.ids[0], h.ids[1], h.ids[2]);
    fileEvent(target, h, h.tableId >= 0x50, loop, op);
  }
  if (ts)
    DvbEitTS_setCountdown(ts, static_cast<uint64_t>(sdk_time_getMs()));
  else
    DVBC_BREAKPOINT("DVBCORE][EPG]handle = %x ts is NULL!!!!!\n", 0u);
  return length;
}

// Here the caller says whether the events are schedule, not the table id. `remembered` carries the
// service from one call to the next and may be null, at the price of a lookup per event.
extern "C" int DvbEitHandle_parseEvents(DvbEitTS *ts, DvbEitService **remembered, int isSchedule,
                                        const uint8_t *section, int length) {
  if (!section || length < 0) return -1;
  ParsedSection p;
  if (!readSection(section, length, p)) return length;
  const SectionHeader &h = p.header;
  const int op = storeOperator();
  SectionReader loop(p.loop, p.loopLength);
  while (loop.ok() && !loop.empty()) {
    DvbEitService *target = remembered ? *remembered : nullptr;
    // The remembered service is used just while its three ids match the section. Otherwise the
    // transport stream is searched first and the store asked second, and the result replaces the
    // remembered one, null included.
    if (!target || !sameIds(target, h.ids)) {
      target = DvbEitTS_findService(ts, h.ids[0], h.ids[1], h.ids[2]);
      if (!target) target = DvbEitData_getEitService(nullptr, h.ids[0], h.ids[1], h.ids[2], nullptr);
      if (remembered) *remembered = target;
    }
    fileEvent(target, h, isSchedule != 0, loop, op);
  }
  return length;
}
