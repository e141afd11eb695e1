/*
 * Turns texts, numbers and times into the bytes that broadcast tables carry, and turns text bytes
 * back into UTF-8. Text goes through one iconv wrapper in both directions, and the selector byte
 * written in front by encoding is what picks the codec when decoding. Frequencies, symbol rates,
 * clock times and durations all end in one BCD routine, while dates become a 16-bit day count.
 * Nothing is kept between calls, and input that does not fit its field ends in a ValueError rather
 * than a shortened value.
 */
#include "ts_values.h"

#include <cerrno>
#include <charconv>
#include <iconv.h>

namespace tsw {

namespace {

// One conversion with glibc iconv; throws ValueError on a character the target cannot hold.
std::string convert(const char* to, const char* from, std::string_view in)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw ValueError(std::string("no converter from ") + from + " to " + to);
    // Four output bytes per input byte is always enough: an ISO 8859 byte becomes at most three in
    // UTF-8, and an ASCII byte becomes two in UCS-2.
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // Saved before iconv_close, which may overwrite errno.
    const int err = errno;
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || r > 0) {
        // r > 0: glibc replaced characters it could not convert exactly.
        throw ValueError(std::string("text \"") + std::string(in) + "\" cannot be written as " + to +
                         (err == EILSEQ || r > 0 ? "" : " (truncated input)"));
    }
    // dstLeft counts the unused bytes, so this drops the zero padding behind the converted text.
    out.resize(out.size() - dstLeft);
    return out;
}

std::string iso8859(int part)
{
    return "ISO-8859-" + std::to_string(part);
}

bool ascii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

Bytes bytesOf(uint8_t selector, const std::string& body)
{
    Bytes b{selector};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

} // namespace

Bytes encodeText(const Text& t)
{
    switch (t.form) {
    case TextForm::Plain:
        if (!ascii(t.utf8))
            throw ValueError("text \"" + t.utf8 + "\" is not ASCII: give it an encoding");
        // No selector is written, so the first text byte itself has to tell the reader that the
        // text is selector-less.
        return Bytes(t.utf8.begin(), t.utf8.end());
    case TextForm::Ucs2:
        return bytesOf(0x11, convert("UCS-2BE", "UTF-8", t.utf8));
    case TextForm::Gb2312:
        return bytesOf(0x13, convert("GBK", "UTF-8", t.utf8));
    case TextForm::Utf8:
        return bytesOf(0x15, t.utf8);
    case TextForm::RawGbk: {
        const std::string g = convert("GBK", "UTF-8", t.utf8);
        return Bytes(g.begin(), g.end());
    }
    case TextForm::Iso8859: {
        const int p = t.iso8859Part;
        if (p < 5 || p > 15 || p == 12)
            throw ValueError("ISO 8859-" + std::to_string(p) + " has no one-byte selector");
        // Parts 5 to 15 map to 0x01 to 0x0B. Part 12 would take 0x08, the value that decodeText
        // skips.
        return bytesOf(static_cast<uint8_t>(p - 4), convert(iso8859(p).c_str(), "UTF-8", t.utf8));
    }
    case TextForm::Iso8859Ext: {
        const int p = t.iso8859Part;
        if (p < 1 || p > 15 || p == 12)
            throw ValueError("ISO 8859-" + std::to_string(p) + " does not exist");
        // Here the part number is stored unshifted, so part 2 gives 10 00 02 before the text.
        Bytes b{0x10, 0x00, static_cast<uint8_t>(p)};
        const std::string body = convert(iso8859(p).c_str(), "UTF-8", t.utf8);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    }
    }
    throw ValueError("unknown text form");
}

std::string decodeText(const Bytes& b)
{
    if (b.empty())
        return {};
    const std::string_view all(reinterpret_cast<const char*>(b.data()), b.size());
    const uint8_t s = b[0];
    // Reverses the p - 4 of encodeText: 0x05 is part 9.
    if (s >= 0x01 && s <= 0x0B && s != 0x08)
        return convert("UTF-8", iso8859(s + 4).c_str(), all.substr(1));
    // With fewer than three bytes there is no part number to read, and the text ends at the throw
    // below.
    if (s == 0x10 && b.size() >= 3)
        return convert("UTF-8", iso8859(b[2]).c_str(), all.substr(3));
    if (s == 0x11)
        return convert("UTF-8", "UCS-2BE", all.substr(1));
    if (s == 0x13)
        return convert("UTF-8", "GBK", all.substr(1));
    if (s == 0x15)
        return std::string(all.substr(1));
    // From 0x20 up the first byte is already text, so nothing is stripped.
    if (s >= 0x20)
        return ascii(all) ? std::string(all) : convert("UTF-8", "GBK", all);
    throw ValueError("text selector " + std::to_string(s) + " is not read");
}

Text textForm(std::string_view name, std::string utf8)
{
    Text t;
    t.utf8 = std::move(utf8);
    if (name == "plain")
        t.form = TextForm::Plain;
    else if (name == "ucs2")
        t.form = TextForm::Ucs2;
    else if (name == "gb2312")
        t.form = TextForm::Gb2312;
    else if (name == "utf8")
        t.form = TextForm::Utf8;
    else if (name == "gbk")
        t.form = TextForm::RawGbk;
    else if (name.starts_with("iso8859-")) {
        std::string_view rest = name.substr(8);
        const bool ext = rest.ends_with("/0x10");
        if (ext)
            rest.remove_suffix(5);
        int part = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), part);
        // from_chars stops at the first character that is not a digit; comparing end rejects a
        // name such as "iso8859-5x".
        if (ec != std::errc() || end != rest.data() + rest.size())
            throw ValueError("unknown text encoding \"" + std::string(name) + "\"");
        t.form = ext ? TextForm::Iso8859Ext : TextForm::Iso8859;
        t.iso8859Part = part;
        // The result is dropped, but the conversion also runs, so a character missing from the
        // part throws here. The other forms report one only when encodeText is called on the text.
        encodeText(t); // checks the part now, with the name in the message
    } else
        throw ValueError("unknown text encoding \"" + std::string(name) + "\"");
    return t;
}

uint64_t bcd(uint64_t value, int digits)
{
    uint64_t out = 0;
    for (int i = 0; i < digits; ++i) {
        // The last decimal digit goes into the lowest nibble: 259 with four digits gives 0x0259.
        out |= (value % 10) << (4 * i);
        value /= 10;
    }
    // Digits left over after the loop mean the field is too narrow.
    if (value != 0)
        throw ValueError("value does not fit in " + std::to_string(digits) + " BCD digits");
    return out;
}

uint32_t cableFrequencyBcd(uint64_t hz)
{
    // The remainder below 100 Hz is cut off, and eight digits limit the input to less than 10 GHz.
    return static_cast<uint32_t>(bcd(hz / 100, 8));
}

uint32_t satelliteFrequencyBcd(uint64_t hz)
{
    return static_cast<uint32_t>(bcd(hz / 10000, 8));
}

uint32_t symbolRateBcd(uint64_t symbolsPerSecond)
{
    // Seven digits leave the top four bits of the result zero.
    return static_cast<uint32_t>(bcd(symbolsPerSecond / 100, 7));
}

// Month and day are not checked here, so callers pass a real date; utcTime does that check first.
uint16_t mjd(int year, int month, int day)
{
    // Days from the civil date (proleptic Gregorian), then the MJD epoch 1858-11-17.
    const int y = year - (month <= 2);
    // Division truncates towards zero, so negative years are shifted to round down.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // The year is counted from March, which puts the leap day last: 1 March is day 0, and 1
    // January is day 306 of the year before.
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days1970 = static_cast<long>(era) * 146097 + doe - 719468;
    // 40587 is the MJD of 1970-01-01, for which days1970 is 0.
    const long m = days1970 + 40587;
    if (m < 0 || m > 0xFFFF)
        throw ValueError("date outside the 16-bit MJD range");
    return static_cast<uint16_t>(m);
}

namespace {

int number(std::string_view s, size_t at, size_t len, int lo, int hi, std::string_view whole)
{
    // -1 lies below every lower bound passed in, so unreadable digits fail the same range check as
    // a wrong number.
    int v = -1;
    if (at + len <= s.size()) {
        auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + len, v);
        if (ec != std::errc() || end != s.data() + at + len)
            v = -1;
    }
    if (v < lo || v > hi)
        throw ValueError("\"" + std::string(whole) + "\" is not a valid time");
    return v;
}

void hmsBcd(Bytes& out, int h, int m, int s)
{
    out.push_back(static_cast<uint8_t>(bcd(static_cast<uint64_t>(h), 2)));
    out.push_back(static_cast<uint8_t>(bcd(static_cast<uint64_t>(m), 2)));
    out.push_back(static_cast<uint8_t>(bcd(static_cast<uint64_t>(s), 2)));
}

} // namespace

Bytes utcTime(std::string_view iso)
{
    std::string_view s = iso;
    if (s.ends_with('Z'))
        s.remove_suffix(1);
    // The length is tested first, which keeps the indexing after it in bounds.
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') || s[13] != ':' ||
        s[16] != ':')
        throw ValueError("\"" + std::string(iso) + "\" is not a time of the form YYYY-MM-DDTHH:MM:SS");
    // 2037 is the last year that fits 16 bits completely. Days of 1858 before the epoch pass here
    // and are refused by mjd.
    const int y = number(s, 0, 4, 1858, 2037, iso);
    const int mo = number(s, 5, 2, 1, 12, iso);
    const int d = number(s, 8, 2, 1, 31, iso);
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Without this, mjd would quietly count 30 February 2023 as 2 March.
    if (d > monthDays[mo - 1])
        throw ValueError("\"" + std::string(iso) + "\" is not a valid time");
    const uint16_t m = mjd(y, mo, d);
    // High byte first: 2024-03-01T12:34:56 is MJD 60370 and gives EB D2 12 34 56.
    Bytes out{static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m)};
    hmsBcd(out, number(s, 11, 2, 0, 23, iso), number(s, 14, 2, 0, 59, iso), number(s, 17, 2, 0, 59, iso));
    return out;
}

Bytes bcdDuration(std::string_view hms)
{
    if (hms.size() != 8 || hms[2] != ':' || hms[5] != ':')
        throw ValueError("\"" + std::string(hms) + "\" is not a duration of the form HH:MM:SS");
    Bytes out;
    // Hours may reach 99, since this is a length and not a time of day.
    hmsBcd(out, number(hms, 0, 2, 0, 99, hms), number(hms, 3, 2, 0, 59, hms), number(hms, 6, 2, 0, 59, hms));
    return out;
}

Bytes bcdDuration(uint32_t seconds)
{
    // 360000 seconds would need a third hour digit.
    if (seconds >= 100 * 3600)
        throw ValueError("duration of " + std::to_string(seconds) + " s is 100 hours or more");
    Bytes out;
    // 5400 seconds splits into 1, 30 and 0, written as 01 30 00.
    hmsBcd(out, static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return out;
}

} // namespace tsw
