// The card file's text (see wbx_smartcard.h): parsed without exceptions, every field checked.
#include "wbx_smartcard.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using json = nlohmann::json;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex byte pairs with spaces between bytes allowed, 1 to 32 bytes: their count, else -1.
int parseHex(const std::string &text, uint8_t *bytes) {
  int count = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // A lone last digit, as in "3B 9", is refused here, and so is a 33rd byte before it can be
    // written to `bytes`.
    if (i + 1 >= text.size() || count == 32) return -1;
    // A space inside a pair, as in "3 B", is no hex digit, so it fails the next check.
    const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return -1;
    bytes[count++] = static_cast<uint8_t>(high << 4 | low);
    i += 2;
  }
  // Empty text or nothing but spaces leaves the count at 0 and is refused.
  return count > 0 ? count : -1;
}

// Returns 0 so that the parser can fail and give its reason in one statement.
int refuse(WbxSmartcardText *out, const char *why) {
  std::snprintf(out->error, sizeof out->error, "%s", why);
  return 0;
}

}  // namespace

extern "C" int WbxSmartcard_parseText(const char *text, size_t length, WbxSmartcardText *out) {
  if (!out) return 0;
  *out = WbxSmartcardText{};
  if (!text) return refuse(out, "no text");
  const json doc = json::parse(text, text + length, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return refuse(out, "not a JSON object");
  // Reading each field as `json` keeps its own type, so a wrong one reaches the checks below
  // instead of throwing in a conversion. A missing key takes its default; an explicit null does
  // not and is refused.
  const json inserted = doc.value("inserted", json(true));
  const json mute = doc.value("mute", json(false));
  const json atr = doc.value("atr", json(WBX_SMARTCARD_DEFAULT_ATR));
  const json number = doc.value("cardNumber", json(WBX_SMARTCARD_DEFAULT_CARD_NUMBER));
  if (!inserted.is_boolean()) return refuse(out, "field \"inserted\" is not true or false");
  if (!mute.is_boolean()) return refuse(out, "field \"mute\" is not true or false");
  if (!atr.is_string()) return refuse(out, "field \"atr\" is not a text");
  if (!number.is_string()) return refuse(out, "field \"cardNumber\" is not a text");
  out->atrLength = parseHex(atr.get<std::string>(), out->atr);
  if (out->atrLength < 0) {
    // Bytes before the bad pair may already be in `out->atr`; the zero length marks them as not
    // valid.
    out->atrLength = 0;
    return refuse(out, "field \"atr\" is not 1 to 32 hex bytes");
  }
  out->inserted = inserted.get<bool>();
  out->mute = mute.get<bool>();
  // A number too long for the field is cut to fit, with its terminator kept.
  std::snprintf(out->cardNumber, sizeof out->cardNumber, "%s", number.get<std::string>().c_str());
  return 1;
}
