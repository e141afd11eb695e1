// The shared member rules of the DVB page objects (see dvbjsi_helpers.h).
#include "dvbjsi_helpers.h"

#include "jsbridge_value.h"
#include "mc_mem.h"
#include "sdk_print.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace dvbjsi {

namespace {

// Turns page values into C values (numbers, flags, ids, text, class-checked records) and makes the
// answers, record objects and log lines that members give back. Text travels from UTF-16 through
// utf8Of and appendUtf8 into a std::string, and cutUtf8 then fits it to the caller's buffer. A
// record object owns a copy taken from allocate, which goes back through release when the object
// is finalized. The failure countdown is the one piece of mutable state here.
const char *const kModulations[] = {nullptr,    "16-QAM",   "32-QAM",   "64-QAM",   "128-QAM", "256-QAM",
                                    "512-QAM",  "1024-QAM", "2048-QAM", "4096-QAM", "8PSK",    "QPSK"};
// Index 0 holds a null, so the count is 11 and is also the highest code. A name added to the table
// must go with a higher default limit of modulationCode in the header.
constexpr int kModulationCount = static_cast<int>(sizeof kModulations / sizeof kModulations[0]) - 1;

int g_failCountdown = 0;

// The shifts bind tighter than the bit-or. U+20AC takes the three-byte branch and becomes E2 82
// AC. The caller must pass no surrogate, which utf8Of sees to.
void appendUtf8(std::string &out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 units to UTF-8 up to the first NUL unit; a lone surrogate becomes U+FFFD.
std::string utf8Of(const std::vector<uint16_t> &units) {
  std::string out;
  for (size_t i = 0; i < units.size() && units[i] != 0; ++i) {
    const uint32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of the index
      // passes over the low half just used.
      appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      appendUtf8(out, 0xFFFD);
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace

int32_t readInt32(JSContextRef ctx, JSValueRef value, JSValueRef *exception) {
  return jsbridge_to_int32(jscore_value_to_number(ctx, value, exception));
}

uint16_t readId16(JSContextRef ctx, JSValueRef value, JSValueRef *exception) {
  return static_cast<uint16_t>(static_cast<uint32_t>(readInt32(ctx, value, exception)) & 0xFFFFu);
}

// The test follows the integer conversion, so NaN and 0.5 both read as 0.
int readFlag(JSContextRef ctx, JSValueRef value, JSValueRef *exception) {
  return readInt32(ctx, value, exception) != 0 ? 1 : 0;
}

size_t cutUtf8(const char *text, size_t length, size_t size) {
  if (size == 0) return 0;
  // One byte is kept back for the terminator. With the three bytes of "aé" and a size of 3, two
  // would fit, but text[2] is a continuation byte, so 1 is kept.
  size_t keep = length < size - 1 ? length : size - 1;
  // A byte 10xxxxxx continues the character before it: cut before that character.
  if (keep < length)
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return keep;
}

size_t readText(JSContextRef ctx, JSValueRef value, char *buffer, size_t size, JSValueRef *exception) {
  if (!buffer || size == 0) return 0;
  // Emptied first, so a value that cannot be converted still leaves a terminated string.
  buffer[0] = '\0';
  JSStringRef text = jscore_value_to_string_copy(ctx, value, exception);
  if (!text) return 0;
  std::vector<uint16_t> units(jscore_string_get_length(text));
  jscore_string_get_characters(text, units.data(), units.size() * sizeof(uint16_t));
  jscore_string_release(text);
  const std::string utf8 = utf8Of(units);
  const size_t keep = cutUtf8(utf8.data(), utf8.size(), size);
  std::memcpy(buffer, utf8.data(), keep);
  buffer[keep] = '\0';
  return keep;
}

void *recordOf(JSContextRef ctx, JSValueRef value, std::initializer_list<const ClassSlot *> accepted) {
  if (!value) return nullptr;
  for (const ClassSlot *slot : accepted)
    if (slot && slot->handle && jscore_value_is_object_of_class(ctx, value, slot->handle))
      return jscore_object_get_private(jscore_value_to_object(ctx, value, nullptr));
  return nullptr;
}

void *privateOf(JSObjectRef object, const ClassSlot &slot) {
  return object && slot.handle ? jscore_object_private_of_class(object, slot.handle) : nullptr;
}

const char *modulationName(int code) {
  return code >= 1 && code <= kModulationCount ? kModulations[code] : "unknow-QAM";
}

int modulationCode(const char *name, int highest) {
  if (!name) return 0;
  for (int code = 1; code <= kModulationCount && code <= highest; ++code)
    if (strcasecmp(name, kModulations[code]) == 0) return code;
  return 0;
}

uint32_t rereadDigits(int32_t number) {
  // Eight digits of four bits each fill the 32-bit result, so a ninth would push the first one
  // out.
  if (number < 0 || number >= 100000000) return 0;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", static_cast<int>(number));
  uint32_t bcd = 0;
  for (const char *p = digits; *p; ++p) bcd = bcd << 4 | static_cast<uint32_t>(*p - '0');
  return bcd;
}

JSValueRef answer(JSContextRef ctx, Answer kind) {
  return kind == Answer::Null ? jscore_value_make_null(ctx) : jscore_value_make_undefined(ctx);
}

JSValueRef notBuilt(JSContextRef ctx, Answer kind, const char *text) {
  if (text) DVBJSI_LOG("%s", text);
  return answer(ctx, kind);
}

bool setterNotBuilt(bool handled) {
  DVBJSI_LOG("TODO.\n");
  return handled;
}

JSValueRef makeId16(JSContextRef ctx, uint16_t id) { return jscore_value_make_number(ctx, id); }

void breakpoint(const char *source, long line, const char *message) {
  DVBJSI_LOG("%s(%ld) : breakpoint!\n", source, line);
  if (message) DVBJSI_LOG("%s", message);
  sdk_debugBreak();
}

// The result is stored after the last digit has passed. Up to nine digits fit an int.
bool decimalAt(const char *text, int from, int count, int *out) {
  int v = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[from + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

JSObjectRef makeRecordObject(JSContextRef ctx, ClassSlot &slot, const void *record, size_t size) {
  if (!record) return nullptr;
  JSClassRef handle = classHandle(slot);
  void *copy = handle ? allocate(1, size) : nullptr;
  if (!copy) return nullptr;
  std::memcpy(copy, record, size);
  jscore_report_extra_memory_cost(ctx, size);
  JSObjectRef object = jscore_object_make(ctx, handle, copy);
  // Without an object no finalize callback will run for the copy, so it is freed here.
  if (!object) release(copy);
  return object;
}

void *allocate(size_t count, size_t size) {
  // With a countdown of 2 the first call lowers it to 1 and succeeds, the second reaches 0 and
  // fails, and later calls skip the test.
  if (g_failCountdown > 0 && --g_failCountdown == 0) return nullptr;
  return MC_CALLOC(count, size);
}

void release(void *block) {
  if (block) MC_FREE(block);
}

void failAllocation(int nth) { g_failCountdown = nth; }

void finalizeRecord(JSObjectRef object) {
  release(jscore_object_get_private(object));
  jscore_object_set_private(object, nullptr);
}

}  // namespace dvbjsi
