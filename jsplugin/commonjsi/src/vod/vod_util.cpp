// Argument readers and the tables of the modules the IP video objects reach ("control",
// "dvbcore", "avmgr"), looked up on every use so that a module that comes or goes is seen.
#include "vod_internal.h"

#include "avmgr.h"
#include "control_interface.h"
#include "mc_mem.h"
#include "sdk_module.h"
#include "tavrix/tavrix_internal.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace vodjs {

namespace {

// Turns script values and texts into C++ strings and integers, and wraps calls into the tables of
// three modules. The converters signal failure by an empty text or 0; gbkText and intOf also keep
// script exceptions from their callers. The module helpers test the table and the slot before they
// call, answer -1, 0 or nothing when one is missing, and keep no state between calls.
constexpr int kPageEvent = 0x8006;
constexpr int kLastPlayMode = 637;
constexpr int kDvbSiGetHandle = 0, kDvbSiSetProperty = 2;
constexpr int kMainVideoWindow = 5;

const AvmgrInterface *avmgr() { return static_cast<const AvmgrInterface *>(sdk_getModuleOps("avmgr")); }

}  // namespace

std::string gbkText(JSContextRef ctx, JSValueRef value, size_t maxBytes) {
  if (!value) return {};
  JSValueRef exception = nullptr;
  JSStringRef s = jscore_value_to_string_copy(ctx, value, &exception);
  if (!s) return {};
  // The extra byte leaves room for the NUL after maxBytes bytes of text.
  std::vector<char> buffer(maxBytes + 1, '\0');
  // An exception skips the conversion but not the release below, so the string copy is not leaked.
  const int read = exception ? 0 : jscore_string_get_gbk_cstring(s, buffer.data(), static_cast<int>(buffer.size()));
  jscore_string_release(s);
  return read == 1 ? std::string(buffer.data()) : std::string();
}

std::string utf8Text(JSContextRef ctx, JSValueRef value, size_t maxBytes) { return tavrix::textOf(ctx, value, maxBytes); }

int intOf(JSContextRef ctx, JSValueRef value) {
  if (!value) return 0;
  JSValueRef exception = nullptr;
  const double number = jscore_value_to_number(ctx, value, &exception);
  // NaN has to be caught first: it compares false with both limits and would reach the cast, which
  // is undefined for it. Infinities end in the clamps; 3.9 gives 3 and -3.9 gives -3.
  if (exception || std::isnan(number)) return 0;
  if (number >= INT_MAX) return INT_MAX;
  if (number <= INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}

long decimalOf(const std::string &text) { return std::strtol(text.c_str(), nullptr, 10); }

long integerTextOf(const std::string &text) {
  const char *at = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*at))) ++at;
  // The prefix counts only directly after the blanks: "0x1F" gives 31, but "-0x1F" is read as
  // decimal, stops at the x and gives 0. A leading zero does not mean octal, so "012" gives 12.
  if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) return std::strtol(at + 2, nullptr, 16);
  return std::strtol(at, nullptr, 10);
}

bool sameWord(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

JSValueRef text(JSContextRef ctx, const char *utf8) {
  return utf8 ? jscore_value_make_string_utf8(ctx, utf8) : jscore_value_make_null(ctx);
}

std::string jsonEscaped(const char *text, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && text[i]; ++i) {
    // Without the unsigned type, bytes from 0x80 up could be negative, pass the test for control
    // characters and break multi-byte text.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int postPageEvent(int p1, int p2) {
  const auto *control = static_cast<const ControlInterface *>(sdk_getModuleOps("control"));
  if (!control || !control->ControlEvent_post) return -1;
  // Widening keeps the sign, so -1 arrives as a word with all bits set.
  return control->ControlEvent_post(kPageEvent, static_cast<uintptr_t>(static_cast<intptr_t>(p1)),
                                    static_cast<uintptr_t>(static_cast<intptr_t>(p2)));
}

void setLastPlayMode(int value) {
  void **table = static_cast<void **>(sdk_getModuleOps("dvbcore"));
  if (!table || !table[kDvbSiGetHandle] || !table[kDvbSiSetProperty]) return;
  auto getHandle = reinterpret_cast<void *(*)()>(table[kDvbSiGetHandle]);
  auto setProperty = reinterpret_cast<int (*)(void *, int, uintptr_t)>(table[kDvbSiSetProperty]);
  setProperty(getHandle(), kLastPlayMode, static_cast<uintptr_t>(value));
}

int mainSample() {
  const AvmgrInterface *av = avmgr();
  if (!av || !av->getHandle || !av->getSample) return 0;
  const int sample = av->getSample(av->getHandle(), kMainVideoWindow);
  // Negative answers are folded into 0, which leaves callers one value to test for.
  return sample > 0 ? sample : 0;
}

int avIoctl(int sample, int code, uintptr_t value) {
  const AvmgrInterface *av = avmgr();
  return av && av->ioctl ? av->ioctl(sample, code, value) : -1;
}

int avWindowCtl(int sample, int code, uintptr_t value) {
  const AvmgrInterface *av = avmgr();
  return av && av->windowCtl ? av->windowCtl(sample, code, value) : -1;
}

int avDisplayCtl(int sample, int code, uintptr_t value) {
  const AvmgrInterface *av = avmgr();
  return av && av->displayCtl ? av->displayCtl(static_cast<uintptr_t>(sample), code, value) : -1;
}

}  // namespace vodjs
