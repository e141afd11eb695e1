// The rules every DVB page object follows, in one place: reading a page's arguments, checking
// an object argument's class before its record is read, the shared modulation names and digit
// re-reading, the answers of members not built, and the module's allocations and log.
#pragma once

#include "dvbjsi_internal.h"
#include "jscore_api.h"
#include "sdk_print.h"
#include "sdk_time.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#define DVBJSI_LOG(...) SDK_LOG("debug-dvbjsi-level", 7, __VA_ARGS__)
// Lines of every read of a page's property: off unless debug-dvbjsi-level is 10 or more.
#define DVBJSI_DEBUG(...) SDK_LOG("debug-dvbjsi-level", 10, __VA_ARGS__)

namespace dvbjsi {

// ---- arguments ----------------------------------------------------------------------------

// A number by JavaScript's ToInt32 (NaN and infinities 0, others modulo 2^32). An exception the
// page's own value throws while it is converted is left in `exception` for the page.
int32_t readInt32(JSContextRef ctx, JSValueRef value, JSValueRef *exception);
// A 16-bit id (network, transport stream, service, bouquet): the low 16 bits of the number.
uint16_t readId16(JSContextRef ctx, JSValueRef value, JSValueRef *exception);
// A boolean-like argument: a number taken as 1 when it is not 0.
int readFlag(JSContextRef ctx, JSValueRef value, JSValueRef *exception);
// The value's text as zero-terminated UTF-8 in `buffer` of `size` bytes (the terminator
// counted), cut on a character boundary; the text ends at an embedded NUL. The bytes written
// without the terminator; 0 with an empty buffer.
size_t readText(JSContextRef ctx, JSValueRef value, char *buffer, size_t size, JSValueRef *exception);
// The `count` decimal digits of `text` from `from` on as a number: false (out unchanged) when one
// of them is no digit. The text must hold `from + count` characters.
bool decimalAt(const char *text, int from, int count, int *out);
// The first `size - 1` bytes of a UTF-8 text or fewer, ending on a character boundary: the
// length to keep.
size_t cutUtf8(const char *text, size_t length, size_t size);

// The record an object argument carries, when it is an object of one of the accepted classes
// with private data; null for anything else (another class, a page's plain object, a number,
// a box object without a record): the member then answers as without a record.
void *recordOf(JSContextRef ctx, JSValueRef value, std::initializer_list<const ClassSlot *> accepted);
// The private data of a method's or getter's `this` when it is an object of `slot`'s class;
// null for a box object of another class (a page may hand any as `this`), which the member
// then answers as without a record. Finalize callbacks read their private data directly.
void *privateOf(JSObjectRef object, const ClassSlot &slot);

// ---- shared tables ------------------------------------------------------------------------

// The modulation name of a delivery's modulation code: "16-QAM" (1) to "4096-QAM" (9),
// "8PSK" (10), "QPSK" (11), "unknow-QAM" for any other.
const char *modulationName(int code);
// The code of a modulation name, read case-insensitively, among codes 1 to `highest`; 0 when
// the name is none of them.
int modulationCode(const char *name, int highest = 11);
// Digit re-reading: the decimal digits of `number` read back as a hexadecimal number (714
// gives 0x714); a negative number, or one of nine or more digits, gives 0.
uint32_t rereadDigits(int32_t number);

// ---- answers ------------------------------------------------------------------------------

enum class Answer { Undefined, Null };
JSValueRef answer(JSContextRef ctx, Answer kind);
// A member that is not built: "TODO.\n" (or its own text) through the module's log when
// `text` is given, then undefined or null.
JSValueRef notBuilt(JSContextRef ctx, Answer kind, const char *text = nullptr);
// A setter that is not built: "TODO.\n" and its stated answer.
bool setterNotBuilt(bool handled);
// A 16-bit id as the unsigned number pages see.
JSValueRef makeId16(JSContextRef ctx, uint16_t id);

// The breakpoint line of a condition that must not occur ("<source>(<line>) : breakpoint!"),
// the member's own message, then the SDK's debug break, which stops only when configured; the
// caller goes on.
void breakpoint(const char *source, long line, const char *message);

// ---- times of records -----------------------------------------------------------------

// A record's start (its second to year fields) moved by its time-zone value and `extra`
// seconds, broken down. The start is broadcast time (UTC) and the record's zone is the box's,
// so the zone is added once: breaking the sum down with the box's local time would add it a
// second time. Fields out of range carry into the next (sdk_mktime), so no field is an index.
template <typename Record>
bool recordLocalTime(const Record &r, int64_t extra, SdkTm *out) {
  SdkTm start{};
  start.tm_sec = r.second;
  start.tm_min = r.minute;
  start.tm_hour = r.hour;
  start.tm_mday = r.day;
  start.tm_mon = r.month;
  start.tm_year = r.year;
  const int64_t seconds = sdk_mktime(&start) + r.timeZone + extra;
  const SdkTm *local = sdk_gmtime(&seconds);
  if (!local) return false;
  *out = *local;
  return true;
}

// ---- record objects -------------------------------------------------------------------------

// A new object of `slot`'s class whose private data is a copy of the `size` bytes of `record`
// (its finalize callback releases it); null without a record or when the class, the copy or the
// object cannot be made.
JSObjectRef makeRecordObject(JSContextRef ctx, ClassSlot &slot, const void *record, size_t size);

// ---- allocations --------------------------------------------------------------------------

// Zeroed blocks of the SDK heap for records, holders and temporaries, freed with release.
void *allocate(size_t count, size_t size);
void release(void *block);
// The finalize callback of an object made by makeRecordObject: frees the copy.
void finalizeRecord(JSObjectRef object);

// Tests: the `nth` next allocation (1 = the next) fails, and every one after it succeeds
// again; 0 lets all succeed.
void failAllocation(int nth);

}  // namespace dvbjsi
