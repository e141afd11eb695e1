// Text and type conversions of the script-engine interface: GBK and UTF-8 makers, the
// reader of text arguments with its %-escape decoding, and the type query.
#include "jscore_api.h"
#include "mc_mem.h"
#include "sdk_codepage.h"
#include "sdk_ucnv.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The GBK converter keeps no state between calls, so one serves the process.
SdkCharsetConverter *gbkConverter() {
  static SdkCharsetConverter *const converter = sdk_ucnv_open("gbk");
  return converter;
}

JSStringRef emptyString() { return JSStringCreateWithCharacters(nullptr, 0); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `count` hexadecimal digits, or -1 when one of them is not a digit.
long readHex(const char *p, int count) {
  long value = 0;
  for (int i = 0; i < count; ++i) {
    const int d = hexDigit(p[i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// Decodes %XX and %uXXXX escapes of `text` into `out`. Output never exceeds the input
// (every escape is longer than what it stands for). An escape that is cut short, has a
// digit that is not hexadecimal, or stands for a zero byte is copied as it is, so the text
// is never truncated by a stray NUL. False when a Unicode-to-GB conversion fails.
bool unescape(const std::string &text, char *out) {
  const size_t n = text.size();
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    if (text[i] == '%') {
      if (i + 1 < n && text[i + 1] == 'u' && i + 6 <= n) {
        const long code = readHex(text.data() + i + 2, 4);
        if (code > 0) {
          const uint16_t units[2] = {static_cast<uint16_t>(code), 0};
          char *gb = sdk_unicode_to_gb_dup(units);
          if (!gb) return false;
          const size_t length = std::strlen(gb);
          std::memcpy(out + o, gb, length);
          o += length;
          MC_FREE(gb);
          i += 6;
          continue;
        }
      } else if (i + 3 <= n && text[i + 1] != 'u') {
        const long byte = readHex(text.data() + i + 1, 2);
        if (byte > 0) {
          out[o++] = static_cast<char>(byte);
          i += 3;
          continue;
        }
      }
    }
    out[o++] = text[i++];
  }
  out[o] = '\0';
  return true;
}

bool isInt32(double d) {
  return std::isfinite(d) && d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0 &&
         !(d == 0 && std::signbit(d));
}

}  // namespace

extern "C" {

int jscore_value_get_type(JSContextRef ctx, JSValueRef value) {
  if (!ctx || !value) return JSBRIDGE_TYPE_OTHER;
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeString:
      return JSBRIDGE_TYPE_STRING;
    case kJSTypeNumber:
      return isInt32(JSValueToNumber(ctx, value, nullptr)) ? JSBRIDGE_TYPE_INTEGER : JSBRIDGE_TYPE_DOUBLE;
    case kJSTypeObject:
      return JSBRIDGE_TYPE_OBJECT;
    case kJSTypeBoolean:
      return JSBRIDGE_TYPE_BOOLEAN;
    case kJSTypeNull:
      return JSBRIDGE_TYPE_NULL;
    case kJSTypeUndefined:
      return JSBRIDGE_TYPE_UNDEFINED;
    default:
      return JSBRIDGE_TYPE_OTHER;
  }
}

namespace {

// The "length" of a value as an object (0 when it is none, or not a positive finite number).
double lengthOf(JSContextRef ctx, JSValueRef value) {
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  if (!object) return 0;
  JSStringRef name = JSStringCreateWithUTF8CString("length");
  const double length = JSValueToNumber(ctx, JSObjectGetProperty(ctx, object, name, nullptr), nullptr);
  JSStringRelease(name);
  return std::isfinite(length) && length > 0 ? length : 0;
}

}  // namespace

unsigned int jscore_value_get_array_length(JSContextRef ctx, JSValueRef value) {
  if (!ctx || !value || !JSValueIsArray(ctx, value)) return 0;
  return static_cast<unsigned int>(lengthOf(ctx, value));
}

size_t jscore_value_get_string_length(JSContextRef ctx, JSValueRef value) {
  if (!ctx || !value || !JSValueIsString(ctx, value)) return 0;
  // The String object of a string shares its text: its length is read without a copy of it.
  return static_cast<size_t>(lengthOf(ctx, value));
}

JSStringRef jscore_string_create_utf8(const char *utf8) {
  if (!utf8 || !*utf8) return emptyString();
  return JSStringCreateWithUTF8CString(utf8);
}

JSStringRef jscore_string_create_gbk(const char *gbk) {
  SdkCharsetConverter *converter = gbkConverter();
  if (!gbk || !*gbk || !converter) return emptyString();
  const int length = static_cast<int>(std::strlen(gbk));
  std::vector<uint16_t> units(static_cast<size_t>(length));
  int produced = length;
  int consumed = length;
  converter->ops->toUnicode(converter, units.data(), &produced, gbk, &consumed);
  return JSStringCreateWithCharacters(units.data(), static_cast<size_t>(produced));
}

JSValueRef jscore_value_make_string_utf8(JSContextRef ctx, const char *utf8) {
  JSStringRef string = jscore_string_create_utf8(utf8);
  JSValueRef value = JSValueMakeString(ctx, string);
  JSStringRelease(string);
  return value;
}

JSValueRef jscore_value_make_string_gbk(JSContextRef ctx, const char *gbk) {
  JSStringRef string = jscore_string_create_gbk(gbk);
  JSValueRef value = JSValueMakeString(ctx, string);
  JSStringRelease(string);
  return value;
}

char *jscore_value_to_utf8_cstring(JSContextRef ctx, JSValueRef value) {
  if (!ctx || !value) return nullptr;
  JSStringRef string = JSValueToStringCopy(ctx, value, nullptr);
  if (!string) return nullptr;
  char *text = nullptr;
  if (JSStringGetLength(string) > 0) {
    const size_t size = JSStringGetMaximumUTF8CStringSize(string);
    text = static_cast<char *>(MC_MALLOC(size));
    if (text) JSStringGetUTF8CString(string, text, size);
  }
  JSStringRelease(string);
  return text;
}

int jscore_string_get_gbk_cstring(JSStringRef string, char *buffer, int size) {
  SdkCharsetConverter *converter = gbkConverter();
  if (!buffer || size <= 0 || !converter) return 0;
  if (!string) {
    buffer[0] = '\0';
    return 1;
  }
  // The converter writes whole characters only, so a limit of size - 1 bytes never cuts
  // a double-byte character in two.
  std::string text(static_cast<size_t>(size - 1), '\0');
  int written = size - 1;
  int count = static_cast<int>(JSStringGetLength(string));
  if (written > 0 && count > 0)
    converter->ops->fromUnicode(converter, text.data(), &written, JSStringGetCharactersPtr(string), &count,
                                SDK_UCNV_UNENCODABLE_QUESTION);
  else
    written = 0;
  text.resize(static_cast<size_t>(written));
  if (text.find('%') == std::string::npos) {
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return 1;
  }
  return unescape(text, buffer) ? 1 : 0;
}

int jscore_string_to_gbk(JSStringRef string, char *buffer, int size) {
  SdkCharsetConverter *converter = gbkConverter();
  if (!buffer || size <= 0 || !converter) return 0;
  if (!string) return 1;
  int written = size;
  int count = static_cast<int>(JSStringGetLength(string));
  if (count > 0)
    converter->ops->fromUnicode(converter, buffer, &written, JSStringGetCharactersPtr(string), &count,
                                SDK_UCNV_UNENCODABLE_QUESTION);
  return 1;
}

size_t jscore_string_get_characters(JSStringRef string, void *buffer, size_t size) {
  if (!string) return 0;
  const size_t length = JSStringGetLength(string);
  if (buffer && size > 0) {
    const size_t bytes = length * sizeof(JSChar) < size ? length * sizeof(JSChar) : size;
    std::memcpy(buffer, JSStringGetCharactersPtr(string), bytes);
  }
  return length;
}

}  // extern "C"
