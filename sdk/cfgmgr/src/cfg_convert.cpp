// Value converters: frequencies and symbol rates with units into the BCD words of the DVB
// delivery descriptors, modulation words, delivery texts, durations and periods, "check"/"no"
// and "yes"/"no", bounded 16-bit numbers; and the two small element readers shared by the
// ipNetwork and applicationSet sections.
//
// Everything is computed in 64 bits. A BCD field holds 8 decimal digits: a frequency or symbol
// rate that needs more (or is negative) is refused with a "[CONF]" line and reads as 0.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <climits>

#include "cfg_internal.h"

namespace {

constexpr int64_t kBcdMax = 99999999;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
const char *skipBlanks(const char *p) {
  while (isBlank(*p)) ++p;
  return p;
}

// Decimal digits written as hexadecimal digits; the caller checks 0 <= value <= kBcdMax.
uint32_t toBcd(int64_t value) {
  uint32_t bcd = 0;
  for (int shift = 0; value > 0; shift += 4, value /= 10) bcd |= static_cast<uint32_t>(value % 10) << shift;
  return bcd;
}

uint32_t bcdOrRefused(int64_t value, const char *what, const char *text) {
  if (value < 0 || value > kBcdMax) {
    CFG_LOG("[CONF] %s '%s' does not fit in 8 BCD digits, read as 0.\n", what, text);
    return 0;
  }
  return toBcd(value);
}

// How many times m can be halved before it is 1 or less, minus 3: 16 -> 1 ... 256 -> 5.
uint8_t qamCode(int64_t m) {
  int halvings = 0;
  while (m > 1) {
    m >>= 1;
    ++halvings;
  }
  return static_cast<uint8_t>(halvings - 3);
}

bool startsWith(const char *text, const char *prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

// Splits a trimmed copy (at most 511 characters) at the separators; runs count as one.
struct Tokens {
  char buffer[512] = {};
  char *tokens[8] = {};
  int count = 0;
  Tokens(const char *text, const char *separators) {
    Configure_trimCopy(buffer, sizeof buffer - 1, text);
    char *save = nullptr;
    for (char *t = strtok_r(buffer, separators, &save); t && count < 8; t = strtok_r(nullptr, separators, &save)) {
      tokens[count++] = t;
    }
  }
  const char *at(int i) const { return i < count ? tokens[i] : nullptr; }
};

}  // namespace

namespace cfg {

// Leading white space and one sign, then a decimal floating-point number in the C locale.
double readFloat(const char *text) {
  const char *p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  double value = 0;
  auto [end, ec] = std::from_chars(p, p + std::strlen(p), value, std::chars_format::general);
  if (ec != std::errc() && ec != std::errc::result_out_of_range) return 0;
  if (ec == std::errc::result_out_of_range) value = HUGE_VAL;
  return negative ? -value : value;
}

}  // namespace cfg

extern "C" {

uint32_t Configure_parseFrequency(const char *text) {
  if (!text) {
    CFG_LOG("[CONF] no unit for frequency?! amazing.\n");
    return 0;
  }
  const char *p = nullptr;
  const int64_t n = cfg::readDecimal(text, &p);
  p = skipBlanks(p);
  int64_t multiplier = 100;  // no unit: units of 100 Hz
  const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  if (unit == 'M') multiplier = 1000000;
  if (unit == 'K') multiplier = 1000;
  // Anything above the BCD range is refused below; keep the product from overflowing first.
  if (n > INT64_MAX / multiplier || n < 0) return bcdOrRefused(-1, "frequency", text);
  return bcdOrRefused(n * multiplier / 100, "frequency", text);
}

uint32_t Configure_parseSymbolRate(const char *text) {
  if (!text) {
    CFG_LOG("[CONF] no unit for SymbolRate?! amazing.\n");
    return 0;
  }
  double multiplier = 100;
  if (std::strpbrk(text, "mM")) {
    multiplier = 1000000;
  } else if (std::strpbrk(text, "kK")) {
    multiplier = 1000;
  }
  const double value = cfg::readFloat(text) * multiplier / 100;
  if (!std::isfinite(value) || value < 0 || value >= static_cast<double>(kBcdMax) + 1) {
    return bcdOrRefused(-1, "symbol rate", text);
  }
  // Decimal fractions are not exact in binary: 0.0157M is 156.99999... units. A nudge far
  // below one unit keeps such texts from reading one unit low; real fractions still truncate.
  return bcdOrRefused(static_cast<int64_t>(value + 1e-6), "symbol rate", text);
}

uint8_t Configure_parseModulation(const char *text) {
  if (!text) {
    CFG_LOG("[CONF] no unit for modulation?! amazing.\n");
    return 3;
  }
  const char *word = nullptr;
  const int64_t n = cfg::readDecimal(text, &word);
  word = skipBlanks(word);
  if (startsWith(word, "QPSK")) {
    CFG_LOG("[CONF] got modulation mode QPSK.\n");
    return 6;
  }
  if (startsWith(word, "APSK")) {
    const int64_t order = cfg::readDecimal(word + 4);
    CFG_LOG("[CONF] got modulation mode APSK.\n");
    return order == 32 ? 9 : 8;
  }
  if (startsWith(word, "PSK")) {
    CFG_LOG("[CONF] got modulation mode PSK.\n");
    return 7;
  }
  if (startsWith(word, "QAM")) {
    // The number after the letters; "256QAM" has it before them.
    const char *after = word + 3;
    const bool digitsFollow = std::isdigit(static_cast<unsigned char>(*skipBlanks(after))) != 0;
    const int64_t m = digitsFollow ? cfg::readDecimal(after) : n;
    CFG_LOG("[CONF] got modulation mode QAM%d.\n", static_cast<int>(std::clamp<int64_t>(m, INT_MIN, INT_MAX)));
    if (m >= 16 && m <= 256) return qamCode(m);
    CFG_LOG("[CONF] 2 wrong modulation mode specified! e.g., should be '64-QAM' or 'QAM64'!\n");
    return 3;
  }
  if (n >= 16 && n <= 256) {
    CFG_LOG("[CONF] got modulation mode %d-QAM.\n", static_cast<int>(n));
    return qamCode(n);
  }
  CFG_LOG("[CONF] unsupported modulation:%s\n", text);
  return 3;
}

int Configure_parseDelivery(ConfigureDelivery *delivery, const char *text) {
  if (!delivery) return 0;
  ConfigureDeliveryWithId full{};
  Configure_parseDeliveryWithId(&full, text);
  delivery->frequency = full.frequency;
  delivery->symbolRate = full.symbolRate;
  delivery->modulation = full.modulation;
  return 1;
}

int Configure_parseDeliveryWithId(ConfigureDeliveryWithId *delivery, const char *text) {
  if (!delivery) return 0;
  const Tokens t(text, ", ;");
  delivery->frequency = Configure_parseFrequency(t.at(0));
  delivery->symbolRate = Configure_parseSymbolRate(t.at(1));
  delivery->modulation = Configure_parseModulation(t.at(2));
  delivery->number = t.at(3) ? static_cast<uint16_t>(cfg::readDecimal(t.at(3))) : 0;
  return 1;
}

int64_t Configure_parseMilliseconds(const char *text) {
  if (!text) return 0;
  const char *p = nullptr;
  const int64_t n = cfg::readDecimal(text, &p);
  p = skipBlanks(p);
  const int64_t seconds = std::clamp<int64_t>(n, INT64_MIN / 1000, INT64_MAX / 1000) * 1000;
  if (*p == 's' || *p == 'S') return seconds;
  if (startsWith(p, "ms")) return n;
  return seconds;
}

int Configure_parseRangedMilliseconds(const char *text, int32_t *out, int32_t minimum, int32_t maximum) {
  if (!text || !out) return 0;
  const int64_t ms = Configure_parseMilliseconds(text);
  if (ms < minimum || ms > maximum) return 0;
  *out = static_cast<int32_t>(ms);
  return 1;
}

int Configure_parseCheckNo(const char *text, int fallback) {
  if (cfg::wordIs(text, "check")) return 1;
  if (cfg::wordIs(text, "no")) return 0;
  CFG_LOG("[CONF] unexpected value '%s' for 'check/no', set default value:%d!\n", text ? text : "(null)", fallback);
  return fallback;
}

int Configure_parseYesNo(const char *text, int fallback) {
  if (cfg::wordIs(text, "yes")) return 1;
  if (cfg::wordIs(text, "no")) return 0;
  CFG_LOG("[CONF] unexpected value '%s' for 'yes/no', set default value:%d!\n", text ? text : "(null)", fallback);
  return fallback;
}

int64_t Configure_parsePeriod(const char *text, int unit) {
  if (!text) return 0;
  const char *p = nullptr;
  const int64_t n = std::clamp<int64_t>(cfg::readDecimal(text, &p), -(INT64_C(1) << 40), INT64_C(1) << 40);
  int64_t seconds;
  switch (std::toupper(static_cast<unsigned char>(*p))) {
    case 'H': seconds = n * 3600; break;
    case 'S': seconds = n; break;
    default: seconds = n * 60; break;  // 'M' and no unit: minutes
  }
  switch (unit) {
    case 1: return seconds * 1000;
    case 2: return seconds;
    case 4: return seconds / 3600;
    default: return seconds / 60;
  }
}

int Configure_parseRangedPeriod16(const char *text, int unit, uint16_t *out, uint32_t maximum) {
  if (!text || !out) return 0;
  const int64_t value = Configure_parsePeriod(text, unit);
  if (value < 0 || value > static_cast<int64_t>(maximum)) return 0;
  *out = static_cast<uint16_t>(value);
  return 1;
}

int Configure_parseUint16(const char *text, uint16_t *out, uint32_t maximum) {
  if (!text || !out) return 0;
  int64_t value = 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (const char *p = text + 2; std::isxdigit(static_cast<unsigned char>(*p)) && value <= INT32_MAX; ++p) {
      const int c = std::tolower(static_cast<unsigned char>(*p));
      value = value * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
    }
  } else {
    value = cfg::readDecimal(text);
  }
  if (value < 0 || value > static_cast<int64_t>(maximum)) return 0;
  *out = static_cast<uint16_t>(value);
  return 1;
}

int Configure_trimCopy(char *destination, int size, const char *text) {
  if (!destination || !text || size <= 0) return 0;
  const char *begin = text;
  while (isBlank(*begin)) ++begin;
  if (!*begin) return 0;
  const char *end = begin + std::strlen(begin);
  while (end > begin && isBlank(end[-1])) --end;
  const int n = static_cast<int>(std::min<ptrdiff_t>(end - begin, size));
  std::memcpy(destination, begin, static_cast<size_t>(n));
  return n;
}

}  // extern "C"

int parseXML10ipMonitorInfo(ConfigureData *, char **field, xmlNode *first) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!cfg::isElement(node)) continue;
    if (cfg::nameIs(node, "loader")) {
      if (const char *value = cfg::valueOf(node)) {
        cfg::replaceString(field, value);
        CFG_LOG("[Configure][parseXML10ipMonitorInfo] '%s'(%s).\n", cfg::nameOf(node), value);
      }
    } else {
      CFG_LOG("[Configure][parseXML10ipMonitorInfo] unknown name:%s.\n", cfg::nameOf(node));
    }
  }
  return 1;
}

int parseXML10dvbAppSetPvrUrl(ConfigureData *, PvrDirectoryRecord *record, xmlNode *first) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!cfg::isElement(node)) continue;
    const char *value = cfg::valueOf(node);
    if (cfg::nameIs(node, "pvrDirPath")) {
      if (!value) continue;
      cfg::replaceString(&record->directory, value);
      CFG_LOG("[Configure][parseXML10dvbAppSetPvrUrl] '%s'(%s).\n", cfg::nameOf(node), value);
    } else if (cfg::nameIs(node, "totalSize")) {
      if (!value) continue;
      int32_t size = 0;
      if (!cfg::readInt32(value, &size, "parseXML10dvbAppSetPvrUrl", cfg::nameOf(node))) continue;
      if (size < 0) {
        CFG_LOG("[Configure][parseXML10dvbAppSetPvrUrl] negative size '%s' for '%s', ignored.\n", value,
                cfg::nameOf(node));
        continue;
      }
      record->totalSize = size;
      CFG_LOG("[Configure][parseXML10dvbAppSetPvrUrl] '%s'(%s)(%d).\n", cfg::nameOf(node), value, size);
    } else {
      CFG_LOG("[Configure][parseXML10] unknown name:%s.\n", cfg::nameOf(node));
    }
  }
  return 1;
}
