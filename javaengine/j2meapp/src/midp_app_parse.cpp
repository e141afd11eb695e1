// The MIDP host's readers of launch values: the font pixel sizes, the "mem://"
// location and the default key table. They take page-given text and never read outside it.
#include "j2me_app.h"

#include "midp_entry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One value of the font pixel sizes: at most 9 characters read as a decimal.
bool readFontValue(const std::string &token, int &value) {
  // Nine characters reach at most 999999999, so the cast to int below loses nothing even where
  // long is 32 bits.
  if (token.empty() || token.size() > 9) return false;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(token.c_str(), &end, 10);
  if (end == token.c_str() || errno) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

extern "C" {

int MidpAppImpl_DefaultKeyCode(int hostKey) {
  switch (hostKey) {
    case 0x0D: return -5;
    case 0x25: return -3;
    case 0x26: return -1;
    case 0x27: return -4;
    case 0x28: return -2;
    default: break;
  }
  if (hostKey >= 0x30 && hostKey <= 0x39) return hostKey;
  // Gives the same codes as the row above: 0x64 becomes 100 - 96 + 48 = 52, just as 0x34 does.
  if (hostKey >= 0x60 && hostKey <= 0x69) return hostKey - 0x60 + 48;
  return 0;
}

// Writes *pixel on every path, null text included; the result only tells whether the text or the
// fixed sizes were used.
int MidpAppImpl_ParseFontPixel(const char *text, MidpFontPixel *pixel) {
  int values[4] = {0, 0, 0, 0};
  int count = 0;
  bool closed = false;
  if (text) {
    const char *open = std::strchr(text, '(');
    std::string token;
    for (const char *c = open ? open + 1 : nullptr; c && *c; ++c) {
      if (*c == ',' || *c == ')') {
        // Testing count first keeps values[count] inside the array; a fifth value ends the loop
        // with closed still false.
        if (count >= 4 || !readFontValue(token, values[count])) break;
        ++count;
        token.clear();
        if (*c == ')') {
          closed = true;
          break;
        }
        continue;
      }
      token.push_back(*c);
      if (token.size() > 9) break;
    }
  }
  const int small = values[0], medium = values[1], large = values[2];
  // Values read before a break stay in the array, so closed is what refuses "(10,14,20".
  const bool valid = closed && count >= 3 && small > 0 && large <= 128 && medium >= small && large >= medium;
  // The text runs small, medium, large: "(10,14,20)" gives large 20, medium 14, small 10 and, with
  // no fourth value, default 14.
  if (valid)
    *pixel = MidpFontPixel{1, large, medium, small, count == 4 && values[3] != 0 ? values[3] : medium};
  else
    *pixel = MidpFontPixel{1, 22, 16, 12, 16};
  return valid ? 1 : 0;
}

// The outputs are written only on success.
int MidpAppImpl_ParseMemLocation(const char *location, uint64_t *address, uint64_t *length) {
  const char *at = location ? std::strstr(location, "mem://") : nullptr;
  if (!at) return 0;
  at += 6;
  const char *colon = std::strchr(at, ':');
  if (!colon || colon == at || !colon[1]) return 0;
  const std::string first(at, colon);
  // strtoull would accept a sign and wrap "-3" to a huge number, so only digits get through.
  if (first.find_first_not_of("0123456789") != std::string::npos) return 0;
  const std::string second(colon + 1);
  if (second.find_first_not_of("0123456789") != std::string::npos || second.size() > 19 || first.size() > 20) return 0;
  errno = 0;
  const unsigned long long a = std::strtoull(first.c_str(), nullptr, 10);
  const unsigned long long n = std::strtoull(second.c_str(), nullptr, 10);
  // Nineteen digits always fit 64 bits; a 20-digit address above 18446744073709551615 sets errno.
  if (errno) return 0;
  *address = a;
  *length = n;
  return 1;
}

}  // extern "C"
