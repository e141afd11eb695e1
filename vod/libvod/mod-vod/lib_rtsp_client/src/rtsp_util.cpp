// The RTSP client's time, range, URL and host utilities and its decoding time.
//
// Time texts, range texts and URLs are outside input: every field is read from fixed
// positions checked against the text's length, every copy is bounded by the buffer it goes
// into, and a field that is not a number reads as 0.
//
// State: the stamp clock of the AV manager's decoding time and the time of its last log line,
// both used on the RTSP client's thread only.
#include "rtsp_util.h"

#include <algorithm>
#include <cstddef>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "avmgr_types.h"
#include "sdk_print.h"
#include "sdk_time.h"
#include "vod_common.h"
#include "vod_porting.h"

#define UTIL_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
#define UTIL_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)
#define UTIL_ASSERT_FAILED() sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__)

namespace {

// Only the first 127 characters are filtered by rtsp_util_strip_range; whatever follows them is
// moved up unchanged.
constexpr int kStripSpan = 127;
constexpr uint64_t kDtsLogEveryMs = 2000;

// While these pointers are null, util_get_current_dts sees no flags and asks the AV manager.
RtspInfoReaders g_readers{};
// vod_stamp_to_ms carries its state here from one read to the next, so a new stream needs
// util_reset_current_dts first.
VodStampClock g_dtsClock{};
// -1 stands for "nothing logged yet", because 0 can be a real time; the next read then logs at
// once.
int64_t g_lastDtsLog = -1;

bool allDigits(std::string_view s) {
  // The test for empty is needed because std::all_of holds on an empty range.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The field of `n` characters at `at`, as a decimal number; 0 when it is not all digits or
// lies (partly) beyond the text.
int32_t field(std::string_view text, size_t at, size_t n) {
  // Checked before substr, which would quietly shorten the field: two characters at 3 of "12:3"
  // give 0, not 3.
  if (at + n > text.size()) return 0;
  const std::string_view f = text.substr(at, n);
  if (!allDigits(f)) return 0;
  int32_t v = 0;
  // Callers ask for at most four digits, so the sum stays far below the int32_t limit.
  for (char c : f) v = v * 10 + (c - '0');
  return v;
}

// The leading decimal number, saturated at INT32_MAX.
int32_t leadingNumber(std::string_view text) {
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // The 64-bit sum cannot overflow, since v is at most 2147483647 before it is multiplied by 10.
    // "2147483650" saturates at its last digit, and further digits leave it there.
    v = std::min<int64_t>(v * 10 + (c - '0'), INT32_MAX);
  }
  return static_cast<int32_t>(v);
}

// `value` has a meaning per kind: hundredths for a date, seconds for NPT, and the first bytes of
// the text for the text kind.
void setDate(RtspTimeFmt *out, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
             int32_t second, int32_t hundredths) {
  out->kind = RTSP_TIME_DATE;
  out->year = year;
  out->month = month;
  out->day = day;
  out->hour = hour;
  out->minute = minute;
  out->second = second;
  out->value = hundredths;
}

// Copies `text` into `out` of `size` bytes, cut with a log line when it does not fit.
void copyCut(char *out, size_t size, std::string_view text, const char *what) {
  // Must come first, as size - 1 would wrap to a huge bound for a size of 0.
  if (size == 0) return;
  if (text.size() > size - 1) {
    UTIL_LOG("[VOD][RTSPCLIENT][UTIL] %s cut to %zu characters\n", what, size - 1);
    text = text.substr(0, size - 1);
  }
  // An empty view may hold a null pointer, as the one rtsp_util_split_range passes for a missing
  // end, and memcpy must not get null even for 0 bytes.
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters of b as
  // a has. The casts keep negative char values away from std::tolower.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The cable URL's keys and the field each fills.
struct CableKey {
  std::string_view key;
  void (*store)(RtspDvbInfo *, uint32_t);
};
// Keys match without regard to case, and a key not listed is ignored. If a key occurs twice in the
// URL, the later value stays.
constexpr CableKey kCableKeys[] = {
    {"Frequency", [](RtspDvbInfo *d, uint32_t v) { d->frequency = v; }},
    {"SymbolRate", [](RtspDvbInfo *d, uint32_t v) { d->symbol_rate = v; }},
    {"QAMMode", [](RtspDvbInfo *d, uint32_t v) { d->qam_mode = static_cast<uint8_t>(v); }},
    {"PMTPID", [](RtspDvbInfo *d, uint32_t v) { d->pmt_pid = static_cast<uint16_t>(v); }},
    {"serviceId", [](RtspDvbInfo *d, uint32_t v) { d->service_id = static_cast<uint16_t>(v); }},
};

uint32_t cableValue(const char *value) {
  // "0x65" gives 101 and "474000" is read as decimal. An empty value is fine: value[1] is read
  // only after a '0', and strtoul answers 0.
  if (value[0] == '0' && value[1] == 'x') return static_cast<uint32_t>(std::strtoul(value + 2, nullptr, 16));
  return static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

}  // namespace

// The text's shape picks the kind, and the order of the tests matters. `room` is the number of
// bytes the caller owns from out->value on, which may exceed the field itself when the record sits
// in a larger holder. Any non-null input returns 0, so callers must look at `kind`.
extern "C" int string_to_time_fmt_in(const char *text, RtspTimeFmt *out, size_t room) {
  if (!text || !out) {
    UTIL_FAILED_RETURN();
    return -1;
  }
  UTIL_LOG("[VOD] string_to_time_fmt %.256s\n", text);
  std::string_view t(text);
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  // The colon tells "00:01:05" from eight plain digits, which fall through to the last branch as
  // seconds.
  const bool colon = t.find(':') != std::string_view::npos;
  if (t.empty() || !std::isdigit(static_cast<unsigned char>(t.front()))) {
    out->kind = RTSP_TIME_TEXT;
    // At least one byte is needed for the terminator, and room - 1 must not wrap. A room of 4
    // keeps 3 characters.
    room = std::max<size_t>(room, 1);
    char *dst = reinterpret_cast<char *>(&out->value);
    const size_t n = std::min(t.size(), room - 1);
    std::memcpy(dst, t.data(), n);
    dst[n] = '\0';
  } else if (t.size() == 8 && colon) {
    out->kind = RTSP_TIME_NPT;
    // "00:01:05" gives 0 * 3600 + 1 * 60 + 5 = 65.
    out->value = field(t, 0, 2) * 3600 + field(t, 3, 2) * 60 + field(t, 6, 2);
  } else if (t.size() == 15 || t.find_first_of("TZ") != std::string_view::npos) {
    // In "20120506T070000.50Z" the dot is at 15, so the hundredths are 50. In "20120506T070000.0Z"
    // the field is "0Z", which is not all digits and gives 0.
    const int32_t hundredths = t.find('.') != std::string_view::npos ? field(t, 16, 2) : 0;
    setDate(out, field(t, 0, 4), field(t, 4, 2), field(t, 6, 2), field(t, 9, 2), field(t, 11, 2), field(t, 13, 2),
            hundredths);
  } else if (t.size() == 19 && colon) {
    setDate(out, field(t, 0, 4), field(t, 5, 2), field(t, 8, 2), field(t, 11, 2), field(t, 14, 2), field(t, 17, 2), 0);
  } else if (t.size() == 14) {
    setDate(out, field(t, 0, 4), field(t, 4, 2), field(t, 6, 2), field(t, 8, 2), field(t, 10, 2), field(t, 12, 2), 0);
  } else {
    out->kind = RTSP_TIME_NPT;
    out->value = leadingNumber(t);
  }
  return 0;
}

// For a caller whose holder has the standard room; one with a longer text area passes its own size
// to string_to_time_fmt_in.
extern "C" int string_to_time_fmt(const char *text, RtspTimeFmt *out) {
  return string_to_time_fmt_in(text, out, RTSP_TIME_TEXT_ROOM);
}

// `out` needs RTSP_TIME_TEXT_SIZE bytes. The hundredths of a date are not written: the fraction is
// the fixed ".0". The text kind is refused with `out` untouched.
extern "C" int time_fmt_to_string(const RtspTimeFmt *time, char *out) {
  if (!time || !out) return -1;
  if (time->kind == RTSP_TIME_NPT) {
    const int32_t v = time->value;
    std::snprintf(out, RTSP_TIME_TEXT_SIZE, "%2d:%2d:%2d", v / 3600, v % 3600 / 60, v % 60);
  } else if (time->kind == RTSP_TIME_DATE) {
    std::snprintf(out, RTSP_TIME_TEXT_SIZE, "%4d%2d%2dT%2d%2d%2d.0Z", time->year, time->month, time->day, time->hour,
                  time->minute, time->second);
  } else {
    UTIL_ASSERT_FAILED();
    return -1;
  }
  // The formats contain no blank of their own, so each one is padding: 65 seconds goes from " 0:
  // 1: 5" to "00:01:05".
  for (char *p = out; *p; ++p)
    if (*p == ' ') *p = '0';
  return 0;
}

extern "C" int time_fmt_to_display_string(const RtspTimeFmt *time, char *out) {
  if (!time || !out) return -1;
  if (time->kind == RTSP_TIME_NPT) {
    const int32_t v = time->value;
    std::snprintf(out, RTSP_TIME_TEXT_SIZE, "%02d:%02d:%02d", v / 3600, v % 3600 / 60, v % 60);
  } else if (time->kind == RTSP_TIME_DATE) {
    // Zeros are padded by the format here, since the blank between date and time has to stay.
    std::snprintf(out, RTSP_TIME_TEXT_SIZE, "%04d-%02d-%02d %02d:%02d:%02d", time->year, time->month, time->day,
                  time->hour, time->minute, time->second);
  } else {
    UTIL_ASSERT_FAILED();
    return -1;
  }
  return 0;
}

// NPT becomes plain seconds, so 65 gives "65" and not a clock text. Unlike the two functions
// above, this one accepts the text kind and passes it through.
extern "C" int rtsp_util_time_to_range(const RtspTimeFmt *time, char *out) {
  if (!time || !out) {
    UTIL_FAILED_RETURN();
    return -1;
  }
  if (time->kind == RTSP_TIME_TEXT) {
    // The text runs from the value field on, as far as its holder's room (terminated there).
    const char *text = reinterpret_cast<const char *>(time) + offsetof(RtspTimeFmt, value);
    // strnlen stops one short of the buffer size, so copyCut has nothing to cut here.
    copyCut(out, RTSP_TIME_TEXT_SIZE, std::string_view(text, strnlen(text, RTSP_TIME_TEXT_SIZE - 1)), "range text");
  } else if (time->kind == RTSP_TIME_DATE) {
    std::snprintf(out, RTSP_TIME_TEXT_SIZE, "%4d%02d%02dT%02d%02d%02d.%02dZ", time->year, time->month, time->day,
                  time->hour, time->minute, time->second, time->value);
  } else {
    std::snprintf(out, RTSP_TIME_TEXT_SIZE, "%d", time->value);
  }
  return 0;
}

extern "C" uint32_t rtsp_util_time_to_seconds(const RtspTimeFmt *time) {
  if (!time) {
    UTIL_FAILED_RETURN();
    return 0;
  }
  SdkTm tm{};
  tm.tm_sec = time->second;
  tm.tm_min = time->minute;
  tm.tm_hour = time->hour;
  tm.tm_mday = time->day;
  // SdkTm counts months from 0 and years from 1900: May 2012 is 4 and 112.
  tm.tm_mon = time->month - 1;
  tm.tm_year = time->year - 1900;
  // sdk_mktime reads the fields as UTC; the fields are the box's local time.
  return static_cast<uint32_t>(sdk_mktime(&tm) - sdk_getTimeZone());
}

extern "C" int rtsp_util_seconds_to_time(uint32_t seconds, RtspTimeFmt *out) {
  if (!out) {
    UTIL_FAILED_RETURN();
    return -1;
  }
  const int64_t s = seconds;
  const SdkTm *tm = sdk_localtime(&s);
  if (!tm) return -1;
  // out->value is handed back in to keep the caller's hundredths, so it must hold a defined value
  // before the call.
  setDate(out, tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, out->value);
  return 0;
}

extern "C" int rtsp_util_time_compare(const RtspTimeFmt *a, const RtspTimeFmt *b) {
  if (!a || !b) {
    UTIL_FAILED_RETURN();
    // A null time sorts before a real one, and two nulls are equal.
    return a ? 1 : b ? -1 : 0;
  }
  // The years go first because the seconds are unsigned 32 bits: a 1969 date wraps to a huge
  // number and would sort after 2012. Hundredths do not count.
  if (a->year != b->year) return a->year < b->year ? -1 : 1;
  const uint32_t sa = rtsp_util_time_to_seconds(a), sb = rtsp_util_time_to_seconds(b);
  return sa < sb ? -1 : sa > sb ? 1 : 0;
}

extern "C" int rtsp_util_strip_range(char *text) {
  if (!text) {
    UTIL_FAILED_RETURN();
    return -1;
  }
  const size_t length = std::strlen(text);
  const size_t span = std::min<size_t>(length, kStripSpan);
  size_t w = 0;
  for (size_t r = 0; r < span; ++r)
    if (text[r] != ' ' && text[r] != '\t' && text[r] != '-') text[w++] = text[r];
  // Closes the gap, moving the terminator too (hence + 1); the areas can overlap, hence memmove.
  // "10 -" keeps w = 2 and becomes "10".
  std::memmove(text + w, text + span, length - span + 1);
  return 0;
}

extern "C" int rtsp_util_split_range(const char *text, char *first, char *second, size_t size) {
  if (!text || !first || !second || size == 0) {
    UTIL_FAILED_RETURN();
    return -1;
  }
  const std::string_view t(text);
  const size_t dash = t.find('-');
  copyCut(first, size, t.substr(0, dash), "range start");
  // Without a dash, dash + 1 would wrap to 0 and copy the whole text as the end. "10-" and "10"
  // both give "10" and an empty end.
  copyCut(second, size, dash == std::string_view::npos ? std::string_view() : t.substr(dash + 1), "range end");
  rtsp_util_strip_range(first);
  rtsp_util_strip_range(second);
  return 0;
}

extern "C" int rtsp_util_parse_cable_url(const char *url, RtspDvbInfo *out) {
  if (!url || !*url || !out) return -1;
  const char *start = std::strstr(url, "cable://");
  if (!start) return -1;
  // Cleared only once the scheme is found, so a refused URL leaves `out` as it was; keys missing
  // from the URL read as 0.
  std::memset(out, 0, sizeof *out);
  std::string_view rest(start + 8);
  // Pairs without '=' count toward the limit as well.
  for (int pairs = 0; !rest.empty() && pairs < RTSP_CABLE_MAX_PAIRS; ++pairs) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    char key[RTSP_CABLE_MAX_ITEM + 1], value[RTSP_CABLE_MAX_ITEM + 1];
    copyCut(key, sizeof key, pair.substr(0, eq), "cable key");
    copyCut(value, sizeof value, pair.substr(eq + 1), "cable value");
    for (const auto &k : kCableKeys)
      if (equalsNoCase(key, k.key)) k.store(out, cableValue(value));
  }
  return 0;
}

extern "C" int rtsp_util_parse_host(const char *text, UvoIpAddress *out, int *port) {
  if (!text || !out) {
    UTIL_FAILED_RETURN();
    return -1;
  }
  const std::string_view t(text);
  std::string_view host, after;
  if (t.empty() || t.front() != '[') {
    const size_t colon = t.find(':');
    host = t.substr(0, colon);
    after = colon == std::string_view::npos ? std::string_view() : t.substr(colon);
  } else {
    const size_t close = t.find(']');
    if (close == std::string_view::npos) return -1;
    // For "[::1]:554" close is 4, so the host is the 3 characters "::1" and `after` is ":554".
    host = t.substr(1, close - 1);
    after = t.substr(close + 1);
  }
  char buffer[256];
  // The parsers need a terminated string, which a view is not. A host of 256 characters or more is
  // refused, not cut to a different name.
  if (host.size() >= sizeof buffer) return -1;
  std::memcpy(buffer, host.data(), host.size());
  buffer[host.size()] = '\0';
  // Filled locally so that a failed parse leaves *out untouched.
  UvoIpAddress address{};
  if (t.empty() || t.front() != '[') {
    uint32_t v4 = 0;
    if (vod_text_to_ip(buffer, &v4) != 0) return -1;
    address.family = 4;
    address.address.v4 = v4;
  } else if (ipv6_str_to_int(buffer, &address) != 0) {
    return -1;
  }
  *out = address;
  // Without a ':' the port is not written, so a default set by the caller survives.
  if (!after.empty() && after.front() == ':' && port) *port = leadingNumber(after.substr(1));
  return 0;
}

extern "C" void rtsp_util_set_info_readers(const RtspInfoReaders *readers) {
  g_readers = readers ? *readers : RtspInfoReaders{};
}

extern "C" void util_reset_current_dts(void) {
  g_dtsClock = VodStampClock{};
  g_lastDtsLog = -1;
}

extern "C" uint32_t util_get_current_dts(const void *info) {
  const uint32_t flags = info && g_readers.play_time_flags ? g_readers.play_time_flags(info) : 0;
  uint32_t value = 0;
  bool ok = true;
  if (flags & RTSP_FLAG_TIME_SUPPORT_TS_PLAYER) {
    value = info && g_readers.last_dts ? g_readers.last_dts(info) : 0;
  } else {
    uint32_t stamp = 0;
    // The AV manager keeps the decoder behind its main video window (sample 0 names no
    // window there): that window is asked, and sample 0 only when there is none.
    ok = vod_av_ioctl(vod_av_main_sample(), AVM_IOCTL_VIDEO_GET_CURRENT_DTS, reinterpret_cast<uintptr_t>(&stamp)) == 0;
    // A failed request yields 0 and does not feed the clock, which would otherwise take the 0 as a
    // stamp.
    value = ok ? vod_stamp_to_ms(&g_dtsClock, stamp) : 0;
  }
  const int64_t now = sdk_time_getMs();
  // If the clock went back, the negative difference becomes a huge unsigned one, so a line is
  // logged and the interval starts afresh.
  if (g_lastDtsLog < 0 || static_cast<uint64_t>(now - g_lastDtsLog) >= kDtsLogEveryMs) {
    g_lastDtsLog = now;
    UTIL_LOG("[VOD] util_get_current_dts : %d,ret = %s.\n", static_cast<int>(value), ok ? "ok" : "error");
  }
  return value;
}
