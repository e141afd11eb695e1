// The EPG's event record: property getter and setter, clean-up and copies of its texts, the
// time-shift resolution, the present/following lookup, start comparisons, the play status and
// the EPG date window test.
#include "epg_event.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dvb_sdt_property.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"

namespace {

// These are macros so that __FILE__ and __LINE__ expand at the place of use. Frees that go through
// freeText therefore all report freeText's own line to the pool.
#define EPG_FREE(p) dvbcore_event_free((p), __FILE__, __LINE__)
#define EPG_STRDUP(s) dvbcore_event_strdup((s), __FILE__, __LINE__)

// Reads one BCD byte: 0x59 gives 5 * 10 + 9 = 59. The digits are not checked, so 0xFF gives 15 *
// 10 + 15 = 165, and callers that can meet an undefined time have to test for it first.
int bcdToInt(unsigned bcd) { return static_cast<int>(((bcd >> 4) & 0xF) * 10 + (bcd & 0xF)); }
// Keeps the last two decimal digits of a non-negative value: 59 gives 0x59 and 123 gives 0x23.
uint8_t intToBcd(int value) { return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10)); }

// Takes the pointer by reference and nulls it, so freeing the same field twice does nothing the
// second time.
void freeText(char *&text) {
  if (text) EPG_FREE(text);
  text = nullptr;
}

// The number of texts is packed into the top byte of the language field: 0x03 there means three
// entries in texts.
int partsLength(const EPGEventParts &parts) { return static_cast<int>(parts.language >> 24); }

// The entries go before the array that holds them, and the reset comes last because the length is
// read from the very record that it clears.
void freeParts(EPGEventParts &parts) {
  if (parts.texts) {
    for (int i = 0; i < partsLength(parts); ++i) freeText(parts.texts[i]);
    EPG_FREE(parts.texts);
  }
  parts = EPGEventParts{};
}

// The texts of a record other than its names, in one list for the free and copy operations.
template <typename F>
void forEachOtherText(EPGEvent *e, F &&f) {
  // Each pointer is handed over by reference, so the callback can replace or null it. A new owned
  // text in the record has to be added here, or a copied record would share it with its source and
  // both would free it.
  for (int i = 0; i < 2; ++i) {
    f(e->short_text[i]);
    f(e->extended_text[i]);
    f(e->components[i].text);
  }
  f(e->c2_text1);
  f(e->c2_text2);
  f(e->price);
  f(e->special);
  f(e->synopsis);
  f(e->series_key);
}

// Overwrites the pointers without freeing them, so the texts must be released first. The two
// references are set after the memset because 0 is not the "no reference" value: left at 0, the
// getter would take the record for a time-shifted one.
void cleanRecord(EPGEvent *e) {
  std::memset(e, 0, sizeof *e);
  e->reference_service_id = EPG_NO_REFERENCE;
  e->reference_event_id = EPG_NO_REFERENCE;
}

// Recognises a cleaned record by three fields that the memset leaves at 0; the references can't
// serve, since cleaning sets them to a non-zero value.
bool isCleaned(const EPGEvent *e) { return e->table_id == 0 && e->start_year == 0 && e->duration == 0; }

// Callers use the count minus one as the index of the last language, which relies on slot 0 being
// filled before slot 1.
int languageCount(const EPGEvent *e) { return (e->language[0] != 0) + (e->language[1] != 0); }

// The caller's buffer works both ways for the text properties: it holds the wanted language as a
// full uintptr_t on entry and is overwritten with the text pointer afterwards. 0 means no
// preference.
uint32_t wantedLanguage(const void *io) { return static_cast<uint32_t>(*static_cast<const uintptr_t *>(io)); }

// With a wanted language the order is the name in that language, then the first name present, then
// a placeholder. Without one the last language wins: two languages give name[1]. The result points
// into the record or at a constant, so the caller must not free it, and a record's text is gone
// once the record is cleaned.
const char *chooseName(const EPGEvent *e, uint32_t wanted) {
  if (wanted) {
    for (int i = 0; i < 2; ++i)
      if (e->language[i] == wanted && e->name[i]) return e->name[i];
    for (int i = 0; i < 2; ++i)
      if (e->name[i]) return e->name[i];
    return wanted == EPG_LANGUAGE_CHI ? EPG_TEXT_NO_NAME_CHI : EPG_TEXT_NO_NAME;
  }
  const int n = languageCount(e);
  return n > 0 ? e->name[n - 1] : EPG_TEXT_NO_NAME_CHI;
}

// The result is the same placeholder either way; the reference id only decides whether the case is
// logged.
const char *noInformation(const EPGEvent *e) {
  if (e->reference_event_id == 0 || e->reference_event_id == EPG_NO_REFERENCE) DVBC_LOG("[DVBCORE][EPG]ERR!!!\n");
  return EPG_TEXT_NO_INFORMATION;
}

// The short text or the extended text chosen by language.
const char *chooseText(const EPGEvent *e, char *const texts[2], uint32_t wanted) {
  const int n = languageCount(e);
  if (!wanted) return n > 0 ? texts[n - 1] : noInformation(e);
  // Unlike chooseName, a matching language ends the search even if its text is null, so the caller
  // can get a null pointer here.
  for (int i = 0; i < 2; ++i)
    if (e->language[i] == wanted) return texts[i];
  if (n == 0) return noInformation(e);
  return texts[0] ? texts[0] : texts[1];
}

// Writes a whole pointer, so io needs the size and alignment of one. putInt copies four bytes and
// works at any alignment.
void putText(void *io, const char *text) { *static_cast<const char **>(io) = text; }
void putInt(void *io, int32_t value) { std::memcpy(io, &value, sizeof value); }

// The longest texts have 11 characters, which with the terminator fill the 12 bytes that the
// getter writes at most.
const char *runningText(unsigned status) {
  static const char *const kTexts[] = {"undefined", "not running", "starts soon", "pausing", "running"};
  return status < 5 ? kTexts[status] : "reserved";
}

// The time fields are BCD but the date fields are plain numbers. The month goes from 1..12 to
// 0..11, while start_year already counts from 1900 as tm_year does. The week and year days are not
// touched.
void utcStart(const EPGEvent *e, SdkTm &tm) {
  tm.tm_sec = bcdToInt(e->start_second);
  tm.tm_min = bcdToInt(e->start_minute);
  tm.tm_hour = bcdToInt(e->start_hour);
  tm.tm_mday = e->start_day;
  tm.tm_mon = e->start_month - 1;
  tm.tm_year = e->start_year;
  tm.tm_isdst = 0;
}

// Passes the local calendar time through sdk_mktime, the same conversion that event starts get, so
// the two can be compared once a start has been moved by the zone. Without a local time the plain
// wall clock is used.
int64_t localNow() {
  const int64_t now = sdk_time_getWallClock(nullptr);
  const SdkTm *local = sdk_localtime(&now);
  return local ? sdk_mktime(local) : now;
}

// The seconds passed in are already shifted to local time, so they are split with sdk_gmtime; a
// local conversion would add the zone twice. Taking the array by reference keeps sizeof out at 64.
void formatTime(int64_t seconds, char (&out)[64]) {
  const SdkTm *tm = sdk_gmtime(&seconds);
  if (!tm) {
    std::snprintf(out, sizeof out, "?");
    return;
  }
  std::snprintf(out, sizeof out, "%04d/%02d/%02d %02d:%02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                tm->tm_hour, tm->tm_min, tm->tm_sec);
}

// Users add the result straight to seconds, so the zone has to be in seconds, not in minutes or
// hours.
int timeZone() { return static_cast<int>(static_cast<intptr_t>(dvbcore_getTimeZone())); }

int unknownProperty(const char *function, int property) {
  DVBC_BREAKPOINT("[DVBCORE][EPG][%s] unhandled '%d'!\n", function, property);
  return -1;
}

// Expects the most significant field first, since the first difference decides: 23:59 on the 4th
// is less than 00:00 on the 5th because the day is compared before the hour.
int compareFields(const int a[6], const int b[6]) {
  for (int i = 0; i < 6; ++i)
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  return 0;
}

// Ids that read the time-shifted record itself rather than its reference event.
bool readsItself(int property) {
  // A property left out of this list is answered from the reference event when the record has one.
  // The ids are bare numbers, so they have to be kept in step with the property constants.
  switch (property) {
    case 1: case 4: case 5: case 6: case 12: case 19: case 20: case 23: case 24: case 41:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The result has no time zone applied; callers that compare it with localNow add the zone
// themselves. The event must not be null.
extern "C" int64_t EPGEvent_startSeconds(const EPGEvent *event) {
  SdkTm tm{};
  utcStart(event, tm);
  return sdk_mktime(&tm);
}

// The duration holds hours, minutes and seconds as three BCD bytes: 0x013000 gives 1 * 3600 + 30 *
// 60 + 0 = 5400.
extern "C" int32_t EPGEvent_durationSeconds(const EPGEvent *event) {
  const uint32_t d = event->duration;
  return bcdToInt((d >> 16) & 0xFF) * 3600 + bcdToInt((d >> 8) & 0xFF) * 60 + bcdToInt(d & 0xFF);
}

// What io must hold depends on the property: a pointer, a 32-bit number, a text buffer of up to 12
// bytes, an array or an SdkTm. The size isn't passed, so the caller has to provide the right one.
// Returns 0 when io was written and -1 otherwise.
extern "C" int DvbEpg_eventGetProperty(EPGEvent *event, int property, void *io) {
  // The record size is the one property that needs no event, so a caller can ask for it before it
  // has a record.
  if (!event && property != EPG_EVENT_PROP_RECORD_SIZE) return -1;
  // From here on the reference event stands in for a time-shifted record. If the lookup finds
  // none, the resolver hands back the record itself, and the answer comes from that.
  if (event && event->reference_event_id != EPG_NO_REFERENCE && !readsItself(property)) {
    event = EPGEvent_resolveTimeShifted(event);
    if (!event) return -1;
  }
  if (!io) return -1;
  EPGEvent *e = event;
  char *buffer = static_cast<char *>(io);
  switch (property) {
    case EPG_EVENT_PROP_ID: putInt(io, e->event_id); return 0;
    case EPG_EVENT_PROP_NAME: putText(io, chooseName(e, wantedLanguage(io))); return 0;
    case EPG_EVENT_PROP_SHORT_TEXT: putText(io, chooseText(e, e->short_text, wantedLanguage(io))); return 0;
    case EPG_EVENT_PROP_EXTENDED_TEXT: putText(io, chooseText(e, e->extended_text, wantedLanguage(io))); return 0;
    case EPG_EVENT_PROP_START_DATE:
      // Eight digits and the terminator fill the 9 bytes: year 124, month 3, day 5 gives
      // "20240305". The remainders hold month and day to two digits.
      std::snprintf(buffer, 9, "%4d%02d%02d", e->start_year + 1900, e->start_month % 100, e->start_day % 100);
      return 0;
    case EPG_EVENT_PROP_START_TIME:
      // Printing BCD bytes in hexadecimal already gives the decimal digits: 0x19 prints as "19",
      // so no conversion is needed.
      std::snprintf(buffer, 9, "%02x:%02x:%02x", e->start_hour, e->start_minute, e->start_second);
      return 0;
    case EPG_EVENT_PROP_DURATION_TEXT:
      std::snprintf(buffer, 9, "%02x:%02x:%02x", (e->duration >> 16) & 0xFF, (e->duration >> 8) & 0xFF,
                    e->duration & 0xFF);
      return 0;
    case EPG_EVENT_PROP_SECTION: putInt(io, e->section_number); return 0;
    // A set flag is reported as 2, not 1, so callers should test for non-zero.
    case EPG_EVENT_PROP_FLAG_BIT6: putInt(io, (e->flags & EPG_EVENT_FLAG_BIT6) ? 2 : 0); return 0;
    case EPG_EVENT_PROP_FREE_CA: putInt(io, (e->flags & EPG_EVENT_FLAG_FREE_CA) ? 1 : 0); return 0;
    case EPG_EVENT_PROP_RUNNING_TEXT:
      std::snprintf(buffer, 12, "%s", runningText((e->flags & EPG_EVENT_RUNNING_MASK) >> EPG_EVENT_RUNNING_SHIFT));
      return 0;
    case EPG_EVENT_PROP_RECORD_SIZE: putInt(io, static_cast<int32_t>(sizeof(EPGEvent))); return 0;
    case EPG_EVENT_PROP_IDS: {
      const uint16_t ids[3] = {e->original_network_id, e->transport_stream_id, e->service_id};
      std::memcpy(io, ids, sizeof ids);
      return 0;
    }
    case EPG_EVENT_PROP_CONTENT: std::memcpy(io, &e->content, sizeof e->content); return 0;
    // The DVB parental rating is stored as the age minus 3: a low byte of 9 means 12 years. A
    // rating of 0 therefore yields 3.
    case EPG_EVENT_PROP_MINIMUM_AGE: putInt(io, (e->rating & 0xFF) + 3); return 0;
    case EPG_EVENT_PROP_PRICE: putText(io, e->price); return 0;
    case EPG_EVENT_PROP_COMPONENT_TEXT: putText(io, e->components[0].text); return 0;
    case EPG_EVENT_PROP_LANGUAGE: putInt(io, static_cast<int32_t>(e->language[0])); return 0;
    case EPG_EVENT_PROP_LANGUAGES: {
      const uint32_t codes[2] = {e->language[0] & 0xFFFFFFu, e->language[1] & 0xFFFFFFu};
      std::memcpy(io, codes, sizeof codes);
      return 0;
    }
    case EPG_EVENT_PROP_PROGRAM_FLAGS: {
      // Packs three things into one word: flag bits 5 and 6 move down to bits 0 and 1, the running
      // status stays where it is in flags, and the free-CA flag lands in bit 5.
      const uint32_t flags = ((e->flags >> 5) & 3u) | (e->flags & EPG_EVENT_RUNNING_MASK) |
                             ((e->flags & EPG_EVENT_FLAG_FREE_CA) ? 1u << 5 : 0u);
      std::memcpy(io, &flags, sizeof flags);
      return 0;
    }
    case EPG_EVENT_PROP_SYNOPSIS: putText(io, e->synopsis); return 0;
    case EPG_EVENT_PROP_REFERENCE_SERVICE: putInt(io, e->reference_service_id); return 0;
    case EPG_EVENT_PROP_REFERENCE_EVENT: putInt(io, e->reference_event_id); return 0;
    case EPG_EVENT_PROP_AUDIO_LANGUAGES: {
      // The first element counts the audio components (stream content 2) and their languages
      // follow. Only the filled part is copied: 4 bytes without audio, 12 with two components. The
      // array has room for two and must grow with components.
      int32_t out[3] = {0, 0, 0};
      for (const auto &c : e->components)
        if (c.stream_content == 2) out[1 + out[0]++] = static_cast<int32_t>(c.language);
      std::memcpy(io, out, sizeof(int32_t) * static_cast<size_t>(1 + out[0]));
      return 0;
    }
    case EPG_EVENT_PROP_AUDIO_TAGS: {
      // Same layout as the audio languages but in single bytes, so between 1 and 3 bytes are
      // written.
      uint8_t out[3] = {0, 0, 0};
      for (const auto &c : e->components)
        if (c.stream_content == 2) out[1 + out[0]++] = c.component_tag;
      std::memcpy(io, out, static_cast<size_t>(1 + out[0]));
      return 0;
    }
    case EPG_EVENT_PROP_DURATION: {
      // Gives plain binary numbers, unlike the text form of the duration: 0x013000 becomes 1, 30,
      // 0.
      const uint8_t hms[3] = {static_cast<uint8_t>(bcdToInt((e->duration >> 16) & 0xFF)),
                              static_cast<uint8_t>(bcdToInt((e->duration >> 8) & 0xFF)),
                              static_cast<uint8_t>(bcdToInt(e->duration & 0xFF))};
      std::memcpy(io, hms, sizeof hms);
      return 0;
    }
    case EPG_EVENT_PROP_START: {
      // The week and year days stay as the caller left them.
      auto *tm = static_cast<SdkTm *>(io);
      utcStart(e, *tm);
      return 0;
    }
    case EPG_EVENT_PROP_C2_TEXT1: putText(io, e->c2_text1); return 0;
    case EPG_EVENT_PROP_C2_TEXT2: putText(io, e->c2_text2); return 0;
    case EPG_EVENT_PROP_C2_TYPE: putInt(io, e->c2_type); return 0;
    case EPG_EVENT_PROP_C2_VALUE1: putInt(io, e->c2_value1); return 0;
    case EPG_EVENT_PROP_C2_VALUE2: putInt(io, e->c2_value2); return 0;
    case EPG_EVENT_PROP_C2_VALUE3: putInt(io, e->c2_value3); return 0;
    case EPG_EVENT_PROP_C2_VALUE4: putInt(io, e->c2_value4); return 0;
    case EPG_EVENT_PROP_TABLE_SECTION: putInt(io, (e->table_id << 8) | e->section_number); return 0;
    // An event that has ended puts -1 into io while the call itself still returns 0.
    case EPG_EVENT_PROP_PLAY_STATUS: putInt(io, DvbEpg_playStatus(e, timeZone())); return 0;
    // Writes a single byte where the other numeric properties write four, so a caller that passes
    // an int has to clear it beforehand.
    case EPG_EVENT_PROP_RATING: *static_cast<uint8_t *>(io) = static_cast<uint8_t>(e->rating & 0xFF); return 0;
    case EPG_EVENT_PROP_SERIES_KEY: putText(io, e->series_key); return 0;
    case EPG_EVENT_PROP_EPISODE_STATUS: putInt(io, e->episode_status); return 0;
    case EPG_EVENT_PROP_LAST_EPISODE: putInt(io, e->last_episode); return 0;
    case EPG_EVENT_PROP_EPISODE_KEY: putInt(io, e->episode_key); return 0;
    default: return unknownProperty("EPGEvent_getProperty", property);
  }
}

// Changes the given record itself, with no redirection to a reference event. The value is a number
// for all properties but the start date, where it is a pointer to text.
extern "C" int EPGEvent_setProperty(EPGEvent *event, int property, uintptr_t value) {
  if (!event) {
    DVBC_BREAKPOINT("[DVBCORE][EPG][EPGEvent_setProperty] event==NULL?!\n");
    return -1;
  }
  const auto number = static_cast<int32_t>(static_cast<intptr_t>(value));
  switch (property) {
    case EPG_EVENT_PROP_ID: event->event_id = static_cast<uint16_t>(number); return 0;
    case EPG_EVENT_PROP_START_DATE: {
      const char *text = reinterpret_cast<const char *>(value);
      // Takes the YYYYMMDD form that the getter writes and ignores what follows the eighth
      // character: "20240305" stores 124, 3 and 5. Only the length is checked, not that the
      // characters are digits.
      if (!text || std::strlen(text) < 8) return -1;
      char part[5] = {};
      std::memcpy(part, text, 4);
      event->start_year = static_cast<uint8_t>(std::atoi(part) - 1900);
      char two[3] = {text[4], text[5], 0};
      event->start_month = static_cast<uint8_t>(std::atoi(two));
      two[0] = text[6];
      two[1] = text[7];
      event->start_day = static_cast<uint8_t>(std::atoi(two));
      return 0;
    }
    case EPG_EVENT_PROP_START_TIME:
      if (number < 0) return -1;
      // The number is minutes since midnight, not the text that the getter returns: 1170 is stored
      // as 0x19 and 0x30, that is 19:30.
      event->start_hour = intToBcd(number / 60);
      event->start_minute = intToBcd(number % 60);
      event->start_second = 0;
      return 0;
    case EPG_EVENT_PROP_DURATION_TEXT:
      if (number < 0) return -1;
      // The number is in seconds and becomes three BCD bytes: 5400 is stored as 0x013000. The
      // hours keep only two digits, so 100 hours would be stored as 0.
      event->duration = static_cast<uint32_t>(intToBcd(number / 3600)) << 16 |
                        static_cast<uint32_t>(intToBcd((number % 3600) / 60)) << 8 | intToBcd(number % 60);
      return 0;
    default: return unknownProperty("EPGEvent_setProperty", property);
  }
}

// Releases what the record owns but neither the record nor its plain fields. The pointers end up
// null, so a second call is harmless.
extern "C" void EPGEvent_freeContents(EPGEvent *event) {
  if (!event) return;
  for (int i = 0; i < 2; ++i) {
    freeText(event->name[i]);
    freeParts(event->extended_parts[i]);
  }
  forEachOtherText(event, [](char *&text) { freeText(text); });
}

extern "C" int EPGEvent_clean(EPGEvent *event) {
  if (!event) {
    DVBC_LOG("[DVBCORE][EPG][EPGEvent_clean] event==NULL?! \n");
    return -1;
  }
  // The texts must go first: cleanRecord overwrites the pointers, and the memory could no longer
  // be returned to the pool.
  EPGEvent_freeContents(event);
  cleanRecord(event);
  return 0;
}

// The languages go with the names, and they also select the short and extended texts. Those stay
// allocated, but chooseText answers with its placeholder until a language is set again.
extern "C" void EPGEvent_clearNames(EPGEvent *event) {
  if (!event) return;
  for (int i = 0; i < 2; ++i) {
    freeText(event->name[i]);
    event->language[i] = 0;
  }
}

namespace {

// Replaces a text shared with the source by a duplicate; false when the pool is exhausted.
bool duplicate(char *&text) {
  if (!text) return true;
  // When the pool is exhausted the field becomes null instead of keeping the source's pointer, so
  // a later clean-up of the copy can't free a text that the source still owns.
  text = EPG_STRDUP(text);
  return text != nullptr;
}

bool duplicateParts(EPGEventParts &parts) {
  if (!parts.texts) return true;
  const int n = partsLength(parts);
  // At least one element is requested, so a null result can only mean that the pool is exhausted,
  // not that the list was empty.
  auto **copy = static_cast<char **>(dvbcore_event_calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(char *),
                                                          __FILE__, __LINE__));
  if (!copy) {
    // Drops the array shared with the source, so that freeing the failed copy leaves the source's
    // parts alone.
    parts = EPGEventParts{};
    return false;
  }
  bool ok = true;
  for (int i = 0; i < n; ++i) {
    copy[i] = parts.texts[i];
    // duplicate stands before ok so that it runs even after a failure. The other way round, the
    // remaining entries would keep pointing at the source's texts and be freed twice.
    ok = duplicate(copy[i]) && ok;
  }
  parts.texts = copy;
  return ok;
}

}  // namespace

// Expects the destination to be a bytewise copy of the source already, with its pointers still
// shared, and replaces each by a duplicate. After -1 some texts are null, but the destination owns
// all that remain and can be cleaned as usual.
extern "C" int EPGEvent_copyContents(EPGEvent *destination, const EPGEvent *source) {
  if (!destination || !source) return -1;
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    ok = duplicate(destination->name[i]) && ok;
    ok = duplicateParts(destination->extended_parts[i]) && ok;
  }
  forEachOtherText(destination, [&ok](char *&text) { ok = duplicate(text) && ok; });
  return ok ? 0 : -1;
}

extern "C" int EPGEvent_copyNamesOnly(EPGEvent *destination, const EPGEvent *source) {
  if (!destination || !source) return -1;
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    ok = duplicate(destination->name[i]) && ok;
    // The parts and the other texts are still the source's, so they are dropped without being
    // freed. Called on a record that owns its texts, this would lose them.
    destination->extended_parts[i] = EPGEventParts{};
  }
  forEachOtherText(destination, [](char *&text) { text = nullptr; });
  return ok ? 0 : -1;
}

// Follows a time-shifted record to the event it refers to. Null comes back only for a null or
// cleaned record; when the reference is incomplete or can't be found, the caller gets its own
// record again.
extern "C" EPGEvent *EPGEvent_resolveTimeShifted(EPGEvent *event) {
  if (!event) return nullptr;
  if (isCleaned(event)) {
    DVBC_BREAKPOINT("[DVBCORE][EPG]event table_id ==0 ,may be the event is reset??\n");
    return nullptr;
  }
  if (event->reference_service_id == EPG_NO_REFERENCE || event->reference_event_id == EPG_NO_REFERENCE ||
      event->table_id == 0 || event->transport_stream_id == 0)
    return event;
  DvbEitService *service = DvbEitData_getEitService(nullptr, event->original_network_id, event->transport_stream_id,
                                                    event->reference_service_id, nullptr);
  if (service) {
    uintptr_t io = event->reference_event_id;
    // The lookup takes the event id and returns the event through the same variable. Without the
    // check of the result, an id left there by a failed lookup would be cast to a pointer.
    if (DvbEitService_getProperty(service, EIT_SERVICE_PROP_EVENT_BY_ID, &io) > 0 && io)
      return reinterpret_cast<EPGEvent *>(io);
    return event;
  }
  DVBC_BREAKPOINT("[DVBCORE][EPG][TimeShiftedEvent] (ref_event_id=0x%x) no service found for 0x%x/0x%x/0x%x!\n",
                  event->reference_event_id, event->original_network_id, event->transport_stream_id,
                  event->reference_service_id);
  DVBC_LOG("[DVBCORE][EPG]    event: 0x%x (0x%x/0x%x/0x%x) event_id=0x%x '%d/%02d/%02d' '%02x:%02x:%02x' '%06x'\t'%s'\n",
           event->table_id & 0x7F, event->original_network_id, event->transport_stream_id, event->service_id,
           event->event_id, event->start_year + 1900, event->start_month, event->start_day, event->start_hour,
           event->start_minute, event->start_second, event->duration, event->name[0] ? event->name[0] : "No Name");
  return event;
}

extern "C" EPGEvent *GetPFEvent(SDTService *service, int following) {
  if (!service) return nullptr;
  int32_t type = 0;
  SDTService_getProperty(service, SERVICE_PROP_TYPE, &type);
  // An NVOD reference service is refused before any lookup. If the type can't be read it stays 0
  // and the lookup goes on.
  if (type == 4) {
    DVBC_LOG("[DVBCORE][EPG][GetPFEvent] getting P/F event for NVOD reference service!!! returning NULL...\n");
    return nullptr;
  }
  uint16_t ids[3] = {};
  if (SDTService_getProperty(service, SERVICE_PROP_IDS, ids) != 0) return nullptr;
  DvbEitService *eit = DvbEitData_getEitService(nullptr, ids[0], ids[1], ids[2], nullptr);
  if (!eit) return nullptr;
  int32_t count = 0;
  DvbEitService_getProperty(eit, EIT_SERVICE_PROP_PF_REFRESH_COUNT, &count);
  // Selects on entry, 0 for the present and 1 for the following event, and holds the event pointer
  // after a successful call.
  uintptr_t io = following ? 1 : 0;
  if (DvbEitService_getProperty(eit, EIT_SERVICE_PROP_PF_EVENT_OR_FOLLOWING, &io) <= 0) return nullptr;
  return reinterpret_cast<EPGEvent *>(io);
}

// The BCD time bytes are compared as they are, since BCD keeps the numeric order: 0x09 is below
// 0x10 just as 9 is below 10.
extern "C" int EPGEvent_compareStart(const EPGEvent *a, const EPGEvent *b) {
  const int x[6] = {a->start_year, a->start_month, a->start_day, a->start_hour, a->start_minute, a->start_second};
  const int y[6] = {b->start_year, b->start_month, b->start_day, b->start_hour, b->start_minute, b->start_second};
  return compareFields(x, y);
}

extern "C" int DvbEpg_compareDateTime(const SdkTm *a, const SdkTm *b) {
  const int x[6] = {a->tm_year, a->tm_mon, a->tm_mday, a->tm_hour, a->tm_min, a->tm_sec};
  const int y[6] = {b->tm_year, b->tm_mon, b->tm_mday, b->tm_hour, b->tm_min, b->tm_sec};
  return compareFields(x, y);
}

// Splits the upper byte of the content field: 0x4300 gives level 1 = 4 and level 2 = 3. The lower
// byte is ignored.
extern "C" int EPGEvent_getContentNibbles(const EPGEvent *event, int *level1, int *level2) {
  if (!event || !level1 || !level2) return -1;
  *level1 = event->content >> 12;
  *level2 = (event->content >> 8) & 0xF;
  return 0;
}

// Returns 1 before the start, 0 while the event runs and -1 once it has ended or without an event.
// The end is exclusive: an event from 20:00 lasting 30 minutes is running at 20:00:00 and over at
// 20:30:00.
extern "C" int DvbEpg_playStatus(EPGEvent *event, int zone) {
  if (!event) return -1;
  // A start of all ones is undefined. In section 0 of the present/following tables 0x4E and 0x4F
  // it belongs to the present event, which counts as running. This has to come before the
  // arithmetic, where 0xFF would be read as 165 hours.
  if (event->start_hour == 0xFF && event->start_minute == 0xFF && event->reference_service_id == EPG_NO_REFERENCE &&
      (event->table_id == 0x4E || event->table_id == 0x4F) && event->section_number == 0)
    return 0;
  const int64_t now = localNow();
  const int64_t start = EPGEvent_startSeconds(event) + zone;
  const int64_t end = start + EPGEvent_durationSeconds(event);
  char text[64];
  formatTime(now, text);
  DVBC_LOG("[get_Program_PlayStatus] current time is #%s#,timezone:%d.\n", text, zone);
  formatTime(start, text);
  DVBC_LOG("[get_Program_PlayStatus] event start time is #%s#iDuration:%d.\n", text, EPGEvent_durationSeconds(event));
  if (now >= end) return -1;
  return now < start ? 1 : 0;
}

// Returns 1 for outside and 0 for inside, with a null event counting as outside. The window covers
// whole days from the store's start date.
extern "C" int EPGEvent_isOutsideWindow(EPGEvent *event) {
  if (!event) return 1;
  char date[32] = {};
  int32_t days = 0;
  int year = 0, month = 0, day = 0;
  if (DvbEitData_getProperty(nullptr, EIT_DATA_PROP_START_DATE, date) >= 0)
    std::sscanf(date, "%d/%d/%d", &year, &month, &day);
  // A missing or non-positive day count is treated as a window of one day.
  if (DvbEitData_getProperty(nullptr, EIT_DATA_PROP_DAYS, &days) < 0 || days <= 0) days = 1;
  const int64_t start = EPGEvent_startSeconds(event) + timeZone();
  const int64_t end = start + EPGEvent_durationSeconds(event);
  const int64_t now = localNow();
  int64_t day0 = 0;
  if (year && month && day) {
    SdkTm tm{};
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    day0 = sdk_mktime(&tm);
  } else {
    // Without a usable date the window begins at today's local midnight: 90000 leaves 3600 and
    // gives 86400. The second remainder keeps the result non-negative for times before 1970.
    day0 = now - ((now % 86400) + 86400) % 86400;
  }
  const int64_t last = day0 + static_cast<int64_t>(days) * 86400 - 1;
  const bool notEnded = (now > start && end > now) || now < start;
  // Only the start has to lie in the window; the event may end after its last second.
  return notEnded && start > day0 && last > start ? 0 : 1;
}
