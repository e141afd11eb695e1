// Shared by the IP video objects ("media.AV", "media.audio", "media.subtitle", "VOD") and the
// exported media AV interface. Everything but postPageEvent runs on the middleware thread.
#ifndef VOD_INTERNAL_H
#define VOD_INTERNAL_H

#include "jscore_api.h"
#include "sdk_print.h"
#include "vod_frontend.h"

#include <string>

#define VODJS_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)
// The line of a member that needs what is missing (a current instance, the VOD object).
#define VODJS_FAILED_RETURN() VODJS_LOG(7, "%s(%ld) : failed return!\n", __FILE__, static_cast<long>(__LINE__))

namespace vodjs {

// The process-wide instance of "media.AV" (shared by "media.audio" and "media.subtitle").
MPlayerInstance *current();

// The value's text as GBK (ToString, %XX and %uXXXX escapes decoded), at most maxBytes bytes;
// empty when it cannot be read.
std::string gbkText(JSContextRef ctx, JSValueRef value, size_t maxBytes);
// The value's text as UTF-8, at most maxBytes bytes.
std::string utf8Text(JSContextRef ctx, JSValueRef value, size_t maxBytes);
// The value as a number truncated to an integer; NaN, infinities and values that cannot be
// read give 0, values beyond the int range are clamped.
int intOf(JSContextRef ctx, JSValueRef value);
// A decimal integer at the start of the text (after blanks, with a sign); 0 without digits.
long decimalOf(const std::string &text);
// A text ("0x" or "0X" then hexadecimal digits, else decimal) as an integer; 0 without digits.
long integerTextOf(const std::string &text);
bool sameWord(const std::string &a, const char *b);  // case-insensitive
JSValueRef text(JSContextRef ctx, const char *utf8);  // null text: null
// The text (at most size bytes, up to a NUL) escaped for a JSON or JavaScript string literal,
// without the quotes: '"', '\\' and control characters escaped.
std::string jsonEscaped(const char *text, size_t size);

// The classes of "media.audio" and "media.subtitle" (made on first use) and their release.
JSClassRef audioClass();
JSClassRef subtitleClass();
void releaseAudioClasses();

// Posts (0x8006, p1, p2) to the pages through "control" slot 1; -1 without "control". Any thread.
int postPageEvent(int p1, int p2);
// Sets the SI manager's last-play-mode flag (637) through "dvbcore" slots 0 and 2, when the
// table is there.
void setLastPlayMode(int value);
// The main video window's sample of the AV manager ("avmgr"), or 0 when there is none.
int mainSample();
// AVManager_ioctl and AVManager_windowCtl on a sample; -1 without "avmgr".
int avIoctl(int sample, int code, uintptr_t value);
int avWindowCtl(int sample, int code, uintptr_t value);
// AVManager_displayCtl (its first word is the sample); -1 without "avmgr".
int avDisplayCtl(int sample, int code, uintptr_t value);

}  // namespace vodjs

#endif
