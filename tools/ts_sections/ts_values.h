// Field encoders of DVB service information: texts with their character-table selector,
// BCD frequencies and symbol rates, MJD + BCD UTC times and BCD durations.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tsw {

using Bytes = std::vector<uint8_t>;

// A value the writer cannot encode; the message names the value and why.
struct ValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How a text is written. The selector byte (if any) comes first.
enum class TextForm {
    Plain,     // no selector, the UTF-8 input must be ASCII
    Ucs2,      // 0x11, UCS-2 big-endian
    Gb2312,    // 0x13, written and read back with the GBK codec
    Utf8,      // 0x15
    Iso8859,   // 0x01..0x0B (one-byte selector of the ISO 8859 part)
    Iso8859Ext,// 0x10 0x00 part
    RawGbk,    // no selector, GBK bytes
};

struct Text {
    TextForm form = TextForm::Plain;
    int iso8859Part = 0; // 1..15 (not 12) for Iso8859Ext; 5..11, 13..15 for Iso8859
    std::string utf8;
};

// The bytes of a text (selector included). Throws ValueError when a character cannot be
// written in the form or the form is unknown.
Bytes encodeText(const Text& text);
// The UTF-8 a reader gets from those bytes: the selector picks the codec, 0x13 and
// selector-less non-ASCII bytes read as GBK (GB2312 texts and raw GBK), no selector and
// ASCII reads as ASCII.
std::string decodeText(const Bytes& bytes);
// Parses a form name: "plain", "ucs2", "gb2312", "utf8", "gbk", "iso8859-N" (one-byte
// selector) or "iso8859-N/0x10" (three-byte selector). Throws ValueError.
Text textForm(std::string_view name, std::string utf8);

// The decimal digits of value as BCD nibbles, `digits` of them (value must fit).
uint64_t bcd(uint64_t value, int digits);
// 32-bit BCD frequency of the cable and satellite delivery descriptors: Hz in units of
// 100 Hz (cable, 259 MHz -> 0x02590000) or 10 kHz (satellite, 11.797 GHz -> 0x01179700).
uint32_t cableFrequencyBcd(uint64_t hz);
uint32_t satelliteFrequencyBcd(uint64_t hz);
// 28-bit BCD symbol rate in units of 100 symbol/s (6.875 Msymbol/s -> 0x0068750).
uint32_t symbolRateBcd(uint64_t symbolsPerSecond);

// Modified Julian Date of a calendar day.
uint16_t mjd(int year, int month, int day);
// "YYYY-MM-DDTHH:MM:SS" (a trailing Z is allowed) as 16-bit MJD + 24-bit BCD time.
// Throws ValueError.
Bytes utcTime(std::string_view iso);
// "HH:MM:SS" or a number of seconds as 24-bit BCD duration. Throws ValueError.
Bytes bcdDuration(std::string_view hms);
Bytes bcdDuration(uint32_t seconds);

} // namespace tsw
