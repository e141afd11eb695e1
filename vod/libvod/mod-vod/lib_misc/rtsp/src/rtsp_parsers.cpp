// The readers of the VOD servers' headers and bodies. Every value is taken apart by a Scanner,
// a cursor that checks its end before each byte; numbers are read into temporaries and stored
// only when they were read, so a broken value leaves the field as it was.
#include "rtsp_parsers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "rtsp_log.h"

namespace {

// Digits are not name characters, so a name scan stops at the first digit as well as at ':' or
// '='. The cast to unsigned char keeps bytes above 127 inside the range std::isalpha accepts.
bool isNameChar(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The scanner operations on a cursor; each one that steps over text can hand it back as a
// token.
struct Scanner {
  // Held by reference, so each step moves the cursor the scanner was built on.
  // rtsp_parse_text_parameters relies on this to hand its progress back to the caller.
  RtspCursor &c;

  bool atEnd() const { return c.cur >= c.end; }
  // Yields '\0' at the end, so callers can test the next character without a separate end check.
  char peek() const { return atEnd() ? '\0' : *c.cur; }
  std::string_view from(const char *start) const { return std::string_view(start, static_cast<size_t>(c.cur - start)); }

  // Stops on `ch` without consuming it; the token leaves `ch` out. False means the text ran out
  // first, with the cursor then at the end.
  bool until(char ch, std::string_view *token = nullptr) {
    const char *start = c.cur;
    while (!atEnd() && *c.cur != ch) ++c.cur;
    if (token) *token = from(start);
    return !atEnd();
  }
  // Unlike until(), consumes `ch` and includes it in the token: past(';') on "a=1;b" hands back
  // "a=1;" and leaves the cursor on 'b'.
  bool past(char ch, std::string_view *token = nullptr) {
    const char *start = c.cur;
    const bool found = until(ch);
    if (found) ++c.cur;
    if (token) *token = from(start);
    return found;
  }
  bool name(std::string_view *token = nullptr) {
    const char *start = c.cur;
    while (!atEnd() && isNameChar(*c.cur)) ++c.cur;
    if (token) *token = from(start);
    return !atEnd();
  }
  bool blanks() {
    while (!atEnd() && (*c.cur == ' ' || *c.cur == '\t')) ++c.cur;
    return !atEnd();
  }
  // Returns whether a digit was read, not whether text is left as until(), name() and blanks() do.
  // A number that runs up to the end therefore still counts as read.
  bool digits(std::string_view *token = nullptr) {
    const char *start = c.cur;
    while (!atEnd() && isDigit(*c.cur)) ++c.cur;
    if (token) *token = from(start);
    return c.cur > start;
  }
  bool line(std::string_view *token = nullptr) {
    const char *start = c.cur;
    while (!atEnd() && *c.cur != '\r' && *c.cur != '\n') ++c.cur;
    if (token) *token = from(start);
    if (atEnd()) return false;
    // CR LF, a lone CR and a lone LF each end one line, and the token holds none of them.
    if (*c.cur == '\r') {
      ++c.cur;
      if (!atEnd() && *c.cur == '\n') ++c.cur;
    } else {
      ++c.cur;
    }
    return true;
  }
  // A decimal number, saturated at UINT32_MAX.
  bool parseUnsigned(uint32_t &out) {
    std::string_view d;
    if (!digits(&d)) return false;
    uint64_t v = 0;
    // Clamping at each digit keeps the 64-bit product far from overflow however long the text is.
    // "4294967296" reaches 429496729 * 10 + 6, one too many, and becomes 4294967295; further
    // digits leave it there.
    for (char ch : d) v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(ch - '0'), UINT32_MAX);
    out = static_cast<uint32_t>(v);
    return true;
  }
  // Digits, optionally '.' and digits.
  bool parseNumber(double &out) {
    // Cleared even when the read then fails, so callers pass a temporary and not the field itself.
    out = 0;
    std::string_view whole;
    const bool hasWhole = digits(&whole);
    for (char ch : whole) out = out * 10 + (ch - '0');
    if (peek() != '.') return hasWhole;
    ++c.cur;
    std::string_view frac;
    digits(&frac);
    // Each fraction digit weighs a tenth of the one before: "12.25" gives 12 + 2 * 0.1 + 5 * 0.01.
    // With no whole part, ".5" gives 0.5.
    double weight = 0.1;
    for (char ch : frac) {
      out += (ch - '0') * weight;
      weight /= 10;
    }
    return true;
  }
  // Never moves beyond the end: a skip longer than the rest stops there and returns false. The
  // parsers use skip(1) to step over a separator without checking which character it is.
  bool skip(size_t n) {
    const size_t left = static_cast<size_t>(c.end - c.cur);
    c.cur += std::min(n, left);
    return n <= left;
  }
};

// Compares whole tokens without regard to case; the length check comes first, so a prefix does not
// match and token[i] stays in range.
bool tokenEqual(std::string_view token, std::string_view text) {
  if (token.size() != text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(token[i])) != std::tolower(static_cast<unsigned char>(text[i])))
      return false;
  return true;
}

// A null value becomes an empty cursor, at its end from the start, so the scanner reads nothing
// from it.
RtspCursor cursorOver(const char *value) { return rtsp_cursor(value, value ? std::strlen(value) : 0); }

const char *header(RtspCodec *codec, const char *name) { return rtsp_get_header(codec, name, ':'); }

// Copies `text` into `out` of `size` bytes: at most size - 1 bytes and a terminator.
void copyBounded(char *out, size_t size, std::string_view text) {
  // A size of 0 has to be refused before size - 1 is computed, as it would wrap round to a huge
  // bound.
  if (!out || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  // An empty view may carry a null data pointer, which must not reach memcpy.
  if (n > 0) std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The value without its first and last character (the quotes); empty when shorter than two.
std::string_view unquoted(const char *value) {
  // The value must not be null. The outer characters are dropped unseen: "\"CLOSE\"" gives CLOSE,
  // while a bare CLOSE would give LOS.
  const std::string_view v(value);
  return v.size() < 2 ? std::string_view() : v.substr(1, v.size() - 2);
}

// One known parameter: its name, the member it fills and the line logged when its number cannot be
// read. The member pointer lets one loop serve the whole table, so a further numeric parameter
// needs just a new row.
struct SeaField {
  std::string_view name;
  uint32_t rtsp_sea_transport_t::*field;
  const char *error;
};
constexpr SeaField kSeaFields[] = {
    {"transport-stream-id", &rtsp_sea_transport_t::transport_stream_id,
     "[RTSP]rtsp_sea_transport_t hdr: error read transport-stream-id.\n"},
    {"program-number", &rtsp_sea_transport_t::program_number,
     "[RTSP]rtsp_sea_transport_t hdr: error read program-number.\n"},
    {"frequency", &rtsp_sea_transport_t::frequency, "[RTSP]rtsp_sea_transport_t hdr: error read frequency.\n"},
    {"qam-mode", &rtsp_sea_transport_t::qam_mode, "[RTSP]rtsp_sea_transport_t hdr: error read qam-mode.\n"},
    {"symbol-rate", &rtsp_sea_transport_t::symbol_rate, "[RTSP]rtsp_sea_transport_t hdr: error read symbol rate.\n"},
};

// Takes one "name=number" piece, already cut at ';' by the caller. The cursor is a copy, so
// reading here does not move the caller's. A number is expected right behind the separator, as no
// blanks are skipped there.
void readSeaParameter(rtsp_sea_transport_t *t, RtspCursor param) {
  Scanner s{param};
  std::string_view name;
  s.name(&name);
  for (const auto &f : kSeaFields) {
    if (!tokenEqual(name, f.name)) continue;
    s.skip(1);
    uint32_t value = 0;
    if (s.parseUnsigned(value))
      t->*f.field = value;
    else
      RTSP_LOG("%s", f.error);
    return;
  }
  RTSP_LOG("[RTSP]rtsp_sea_transport_t hdr: unknown parameter.\n");
}

struct StateName {
  std::string_view name;
  int32_t state;
};
constexpr StateName kStates[] = {
    {"playing", RTSP_STATE_PLAYING}, {"ready", RTSP_STATE_READY}, {"init", RTSP_STATE_INIT}};

// Reads one "name: value" line without its LF. A CR may still stand at the end; the name and
// number scans stop at it. Unknown names and states are logged and change nothing.
void readTextParameterLine(RtspTextParameters *out, RtspCursor line) {
  Scanner s{line};
  std::string_view name;
  s.name(&name);
  if (tokenEqual(name, "presentation_state")) {
    s.skip(1);
    s.blanks();
    std::string_view value;
    s.name(&value);
    for (const auto &st : kStates) {
      if (tokenEqual(value, st.name)) {
        if (st.state == RTSP_STATE_PLAYING) RTSP_LOG("[RTSP]SeaChange VOD, get status, playing\n");
        out->state = st.state;
        return;
      }
    }
    RTSP_LOG("[RTSP]TextParameters body: error read presentation_state.\n");
  } else if (tokenEqual(name, "position")) {
    s.skip(1);
    s.blanks();
    RTSP_LOG("[RTSP]SeaChange VOD, get status, position\n");
    double start = 0;
    if (!s.parseNumber(start)) {
      RTSP_LOG("[RTSP]TextParameters body: error read position.\n");
      return;
    }
    out->position_start = start;
    // For "position: 12.5-300" this steps over the '-' and 300 becomes the end. In "12.5-" no
    // digit follows, so position_end keeps its earlier value while position_start is already
    // stored.
    s.skip(1);
    double end = 0;
    if ((isDigit(s.peek()) || s.peek() == '.') && s.parseNumber(end)) out->position_end = end;
  } else if (tokenEqual(name, "scale")) {
    RTSP_LOG("[RTSP]SeaChange VOD, get status, scale\n");
    s.skip(1);
    s.blanks();
    double scale = 0;
    if (s.parseNumber(scale))
      out->scale = scale;
    else
      RTSP_LOG("[RTSP]TextParameters body: error read scale.\n");
  } else {
    RTSP_LOG("[RTSP]TextParameters body: unknown parameter.\n");
  }
}

}  // namespace

// For null text the length is ignored, which avoids arithmetic on a null pointer. The cursor
// points into the caller's text and copies nothing, so that text has to outlive it.
extern "C" RtspCursor rtsp_cursor(const char *text, size_t length) {
  if (!text) return RtspCursor{nullptr, nullptr};
  return RtspCursor{text, text + length};
}

// Reads "npt=10-20" as start 10 and end 20. -1 means no Range header or no place for the result; 0
// also covers another unit or an unreadable start, so it does not prove that the fields were set.
// An open range such as "npt=10-" leaves `end` untouched.
extern "C" int rtsp_get_range(RtspCodec *codec, RtspRange *range) {
  const char *value = header(codec, "Range");
  if (!value || !range) return -1;
  RtspCursor c = cursorOver(value);
  Scanner s{c};
  std::string_view unit;
  s.name(&unit);
  if (!tokenEqual(unit, "npt")) {
    RTSP_LOG("[RTSP]Range hdr: only support npt time right now.\n");
    return 0;
  }
  s.skip(1);
  double start = 0;
  if (!s.parseNumber(start)) {
    RTSP_LOG("[RTSP]Range hdr: error read start time.\n");
    return 0;
  }
  range->start = start;
  s.skip(1);
  double end = 0;
  if ((isDigit(s.peek()) || s.peek() == '.') && s.parseNumber(end)) range->end = end;
  return 0;
}

// The caller's `kind` picks the header. Kind 1 splits SeaChange-Transport at ';' and needs that
// header, or returns -1. Other kinds look for client_port in Transport and return 0 whether or not
// it is found.
extern "C" int rtsp_get_sea_transport(RtspCodec *codec, rtsp_sea_transport_t *t) {
  if (!t) return -1;
  if (t->kind == 1) {
    const char *value = header(codec, "SeaChange-Transport");
    if (!value) return -1;
    RtspCursor c = cursorOver(value);
    Scanner s{c};
    while (!s.atEnd()) {
      const char *start = c.cur;
      const bool ended = s.past(';');
      // The ';' has been consumed, so it is taken off again; the last parameter has none and runs
      // to the end of the value.
      const char *stop = ended ? c.cur - 1 : c.cur;
      readSeaParameter(t, RtspCursor{start, stop});
      if (ended) s.blanks();
    }
    return 0;
  }
  const char *value = header(codec, "Transport");
  if (!value) return 0;
  const std::string_view v(value);
  const size_t at = v.find("client_port=");
  if (at == std::string_view::npos) return 0;
  const size_t semi = v.find(';', at);
  if (semi == std::string_view::npos) return 0;
  // "client_port=" is 12 characters long. From "client_port=5000-5001;" the cursor covers
  // "5000-5001" and the number ends at the '-', so 5000 is stored, in program_number for this
  // kind.
  RtspCursor c = rtsp_cursor(value + at + 12, semi - at - 12);
  Scanner s{c};
  uint32_t port = 0;
  if (s.parseUnsigned(port)) t->program_number = port;
  return 0;
}

extern "C" int rtsp_get_transport(RtspCodec *, rtsp_sea_transport_t *) { return -1; }

// Takes the values from the codec's line list by name, where rtsp_parse_text_parameters walks the
// raw text. A value that is absent leaves its field as it was, and the result is still 0.
extern "C" int rtsp_get_text_parameters(RtspCodec *codec, RtspTextParameters *out) {
  const char *type = header(codec, "Content-Type");
  if (!type) {
    RTSP_LOG("[RTSP]SeaChange IP VOD, can't find 'Content-Type' \n");
    return -1;
  }
  // Comparing 15 characters lets something follow the type, such as a charset parameter.
  if (std::strncmp(type, "text/parameters", 15) != 0) {
    RTSP_LOG("[RTSP]SeaChange IP VOD, can't find 'text/parameters' \n");
    return -1;
  }
  if (!out) return -1;
  if (const char *position = header(codec, "position")) {
    const std::string_view v(position);
    // Whole seconds only: "123.45" is cut to "123". Without a '.', find gives npos and substr
    // keeps the full text. The view has no terminator of its own, hence the "%.*s" in the log
    // line.
    const std::string_view whole = v.substr(0, v.find('.'));
    RTSP_LOG("[RTSP]SeaChange VOD, position = %.*s\n", static_cast<int>(whole.size()), whole.data());
    RtspCursor c = rtsp_cursor(whole.data(), whole.size());
    Scanner s{c};
    uint32_t seconds = 0;
    if (s.parseUnsigned(seconds)) out->position = seconds;
  } else {
    RTSP_LOG("[RTSP]SeaChange VOD, get position failed \n");
  }
  if (const char *state = header(codec, "presentation_state")) out->state_text = state;
  if (const char *scale = header(codec, "scale")) {
    RTSP_LOG("[RTSP]SeaChange VOD, scale = %s\n", scale);
    out->scale = std::strtod(scale, nullptr);
  }
  return 0;
}

// Reads as many whole lines as there are and returns 0 in each case. Afterwards the cursor stands
// behind the last LF, so the caller can see which text is still unread.
extern "C" int rtsp_parse_text_parameters(RtspTextParameters *out, RtspCursor *cursor) {
  if (!out || !cursor || !cursor->cur) return 0;
  Scanner s{*cursor};
  for (;;) {
    const char *start = cursor->cur;
    if (!s.past('\n')) {
      cursor->cur = start;  // a last line without LF is not read
      return 0;
    }
    readTextParameterLine(out, RtspCursor{start, cursor->cur - 1});
  }
}

// SeaChange-Notice goes before x-notice. -1 means that neither is present; 0 with a code of 0
// means a notice that names neither end nor start of the stream.
extern "C" int rtsp_get_notice(RtspCodec *codec, int *code) {
  if (code) *code = 0;
  const char *value = header(codec, "SeaChange-Notice");
  if (value)
    RTSP_LOG("[RTSP]SeaChange IP VOD, pEventCode = %s \n", value);
  else
    value = header(codec, "x-notice");
  if (!value) return -1;
  if (std::strstr(value, "End-of-Stream")) {
    RTSP_LOG("[RTSP]SeaChange IP VOD, it is end \n");
    if (code) *code = RTSP_NOTICE_END_OF_STREAM;
  } else if (std::strstr(value, "Start-of-Stream")) {
    RTSP_LOG("[RTSP]SeaChange IP VOD, it is head \n");
    if (code) *code = RTSP_NOTICE_START_OF_STREAM;
  }
  return 0;
}

// The result is 1 on every path, so it does not tell whether `out` was written; without x-Info, or
// with CLOSE and no x-Reason, `out` keeps its content. For CLOSE the reason is copied, otherwise
// the x-Info text itself.
extern "C" int rtsp_get_close_reason(RtspCodec *codec, char *out, size_t size) {
  const char *info = header(codec, "x-Info");
  if (!info) return 1;
  const std::string_view text = unquoted(info);
  if (text != "CLOSE") {
    copyBounded(out, size, text);
    return 1;
  }
  if (const char *reason = header(codec, "x-Reason")) copyBounded(out, size, unquoted(reason));
  return 1;
}

extern "C" const char *rtsp_get_location(RtspCodec *codec) { return header(codec, "Location"); }

// -1: no frequency line. 0: the frequency alone was read. 1: the pid line was there too. Either
// output pointer may be null.
extern "C" int rtsp_get_sdp_channel(RtspCodec *codec, uint32_t *frequency, uint32_t *pid) {
  const char *f = header(codec, "a=x-frequency");
  if (!f) return -1;
  RtspCursor c = cursorOver(f);
  uint32_t value = 0;
  Scanner{c}.parseUnsigned(value);
  // Multiplied in 64 bits and then capped: 3990 becomes 39900, and a product past UINT32_MAX is
  // stored as UINT32_MAX.
  if (frequency) *frequency = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{value} * 10, UINT32_MAX));
  const char *p = header(codec, "a=x-pid");
  if (!p) return 0;
  RtspCursor pc = cursorOver(p);
  uint32_t pidValue = 0;
  Scanner{pc}.parseUnsigned(pidValue);
  if (pid) *pid = pidValue;
  return 1;
}

// Returns 1 once the header exists, even when the value had to be cut to fit `size`.
extern "C" int rtsp_copy_session(RtspCodec *codec, char *out, size_t size) {
  const char *value = header(codec, "Session");
  if (!value) return 0;
  copyBounded(out, size, value);
  return 1;
}

// `which` 2 reads the Range header, other values the SDP "a=range" line. For "npt=0-100", 0 drops
// 4 characters and gives "0-100"; 1 and 2 drop 6, the length of "npt=0-", and give "100". A value
// no longer than that gives an empty text; without the line `out` is untouched. Both cases return
// 0.
extern "C" int rtsp_copy_range(RtspCodec *codec, char *out, size_t size, int which) {
  const char *value = header(codec, which == 2 ? "Range" : "a=range");
  if (!value) return 0;
  const std::string_view v(value);
  const size_t from = which != 0 ? 6 : 4;
  copyBounded(out, size, v.size() > from ? v.substr(from) : std::string_view());
  return 0;
}
