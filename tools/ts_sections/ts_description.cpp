/*
 * Turns a JSON description of tables into the bytes of transport stream sections, with errors that
 * name the field they concern. buildTables hands a table and its `then` switches to buildVersion;
 * there a carousel goes through buildCarouselTable and the other kinds through buildOne, while
 * descriptors go through the map behind buildDescriptor. Small readers (need, num, str, arr) fetch
 * fields and note them in the thread's usedFields. buildTables clears that set before a version is
 * built and checks it right after, so a field fetched without these readers is refused as unknown.
 * A Ctx carries the path and the lists of texts and times that describe writes out.
 */
#include "ts_description.h"
#include "ts_carousel.h"

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <tuple>

namespace tsw {

using nlohmann::json;

std::string hexOf(const Bytes& b)
{
    // Two lower-case digits per byte, high nibble first and leading zeros kept: {0x47, 0x0A} gives
    // "470a", so a string's length is twice the byte count.
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s.push_back(digits[v >> 4]);
        s.push_back(digits[v & 15]);
    }
    return s;
}

namespace {

// Where we are in the description, for errors, and where texts and times are recorded.
struct Ctx {
    // Empty only at the root. at() extends it step by step: "tables", then "tables[0]", then
    // "tables[0].services", so an error reads like a path into the JSON.
    std::string path;
    // Borrowed lists, not owned; null means that nothing is recorded. buildVersion points both
    // into the table it is building, so a Ctx made from them must not outlive that table.
    json* texts = nullptr;
    json* times = nullptr;

    // The two lists go along with the longer path, so a text met deep inside a descriptor still
    // lands in the list of the table being built.
    Ctx at(const std::string& key) const { return Ctx{path.empty() ? key : path + "." + key, texts, times}; }
    Ctx at(size_t index) const { return Ctx{path + "[" + std::to_string(index) + "]", texts, times}; }
    [[noreturn]] void fail(const std::string& msg) const { throw DescriptionError(path + ": " + msg); }
};

// The fields the builders read, so that a field nobody reads (a misspelt name) is refused
// rather than silently left out of the stream.
thread_local std::set<std::pair<const json*, std::string>> usedFields;

void markUsed(const json& j, const char* key)
{
    // The key is the object's address together with the field name. The check must therefore run
    // on the same json object that the builders read, not on a copy, and before that object is
    // changed or destroyed; a copy would have all its fields refused as unknown.
    usedFields.emplace(&j, key);
}

// Fails on the first field of `j` (or of an object inside it) that no builder read.
void checkAllRead(const json& j, const std::string& path, const char* notInto = nullptr)
{
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            const std::string at = path.empty() ? it.key() : path + "." + it.key();
            // An unread field fails even when its value is an empty object or null. Fields of two
            // objects with the same name are kept apart by the object's address: a "name" read in
            // services[0] does not excuse one in services[1].
            if (!usedFields.count({&j, it.key()}))
                throw DescriptionError(at + ": unknown field");
            // `notInto` names a field of this level only: it must itself have been read, but its
            // inside is left alone. It is not passed down, so a field of the same name further in
            // is checked in full.
            if (!notInto || it.key() != notInto)
                checkAllRead(it.value(), at);
        }
    } else if (j.is_array()) {
        // Elements that are neither objects nor arrays need no mark: the recursion ends at them
        // without a test. A list of plain numbers is covered by the mark on the array's own field.
        for (size_t i = 0; i < j.size(); ++i)
            checkAllRead(j[i], path + "[" + std::to_string(i) + "]");
    }
}

const json& need(const json& j, const char* key, const Ctx& c)
{
    // Two errors with two places: a parent that is no object is reported at the parent's path, a
    // missing field at the path the field would have had.
    if (!j.is_object())
        c.fail("must be an object");
    auto it = j.find(key);
    if (it == j.end())
        c.at(key).fail("missing");
    // Marked only once the field is found. The reference returned points into `j`, so it is good
    // as long as `j` lives and is not modified.
    markUsed(j, key);
    return *it;
}

uint64_t numberValue(const json& v, uint64_t max, const Ctx& c)
{
    uint64_t n = 0;
    // The order of the tests matters, because nlohmann's is_number_integer is also true for
    // unsigned values. Taking the unsigned ones first keeps values above the signed 64-bit range
    // whole. A number with a fraction matches no branch and is refused.
    if (v.is_number_unsigned())
        n = v.get<uint64_t>();
    else if (v.is_number_integer()) {
        if (v.get<int64_t>() < 0)
            c.fail("negative value " + v.dump());
        n = static_cast<uint64_t>(v.get<int64_t>());
    }
    else if (v.is_string()) {
        const std::string s = v.get<std::string>();
        size_t used = 0;
        try {
            // Base 0 lets the prefix choose: "0x2001" is 8193, "601" is 601 and a leading zero
            // means octal, so "010" is 8. `used` tells how many characters were taken, so that
            // "12ab", which stoull reads as 12, is refused by the comparison with the string's
            // size.
            n = std::stoull(s, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != s.size())
            c.fail("\"" + s + "\" is not a number");
    } else if (v.is_boolean())
        n = v.get<bool>() ? 1 : 0;
    else
        c.fail("must be a number, got " + v.dump());
    // The caller's `max` is the width of the field to be written. This test is what allows the
    // builders to narrow the result with a cast and to OR it into a shared byte without spilling
    // into the neighbouring bits.
    if (n > max) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%llu is above 0x%llX", static_cast<unsigned long long>(n),
                      static_cast<unsigned long long>(max));
        c.fail(buf);
    }
    return n;
}

uint64_t num(const json& j, const char* key, uint64_t max, const Ctx& c)
{
    return numberValue(need(j, key, c), max, c.at(key));
}

uint64_t num(const json& j, const char* key, uint64_t max, uint64_t def, const Ctx& c)
{
    // Absent means the default, which is returned as it is, without the test against `max`. A
    // field that is present goes through the full check, so a null value is an error and not
    // another way to ask for the default.
    if (!j.is_object() || !j.contains(key))
        return def;
    markUsed(j, key);
    return numberValue(j.at(key), max, c.at(key));
}

bool flag(const json& j, const char* key, bool def, const Ctx& c)
{
    // Read as a number of at most 1, so true, 1 and "1" are the same, and 2 is an error rather
    // than true.
    return num(j, key, 1, def ? 1 : 0, c) != 0;
}

std::string str(const json& j, const char* key, const Ctx& c)
{
    const json& v = need(j, key, c);
    if (!v.is_string())
        c.at(key).fail("must be a string");
    return v.get<std::string>();
}

std::string str(const json& j, const char* key, const std::string& def, const Ctx& c)
{
    if (!j.is_object() || !j.contains(key))
        return def;
    // Goes through the form without a default, which marks the field and checks its type; only an
    // absent field skips that.
    return str(j, key, c);
}

Bytes hexBytes(const json& j, const char* key, const Ctx& c)
{
    // A missing field gives no bytes, the same as an empty string. Callers for which the
    // difference matters must ask contains() themselves, as the "lead" of service_3d does.
    if (!j.is_object() || !j.contains(key))
        return {};
    const std::string s = str(j, key, c);
    Bytes out;
    auto nibble = [&](char ch) -> int {
        if (ch >= '0' && ch <= '9')
            return ch - '0';
        if (ch >= 'a' && ch <= 'f')
            return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F')
            return ch - 'A' + 10;
        c.at(key).fail("\"" + s + "\" is not hexadecimal");
    };
    // Spaces are taken out before the digits are paired, so they may stand anywhere: "47 1F" and
    // "4 71F" both give 0x47, 0x1F. The count is tested after that, which also keeps the loop from
    // reading past the end of `digits`.
    std::string digits;
    for (char ch : s)
        if (ch != ' ')
            digits.push_back(ch);
    if (digits.size() % 2)
        c.at(key).fail("odd number of hex digits");
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
    return out;
}

const json& arr(const json& j, const char* key, const Ctx& c)
{
    // One shared empty array that lives as long as the program, so a reference can be returned for
    // a missing field too. Callers then loop zero times and need no case of their own; a field
    // that is present with another type is still an error.
    static const json empty = json::array();
    if (!j.is_object() || !j.contains(key))
        return empty;
    markUsed(j, key);
    const json& v = j.at(key);
    if (!v.is_array())
        c.at(key).fail("must be an array");
    return v;
}

// A DVB text: a string (ASCII as is, anything else as UTF-8 with selector 0x15) or
// {"text": ..., "encoding": ...}. Recorded for the sidecar.
Bytes text(const json& j, const char* key, const Ctx& c, const char* def = nullptr)
{
    // `def` only says that the text may be missing; its characters are not used. A missing text
    // gives no bytes and leaves no record in the list of texts.
    if ((!j.is_object() || !j.contains(key)) && def)
        return {};
    const json& v = need(j, key, c);
    const Ctx here = c.at(key);
    Text t;
    try {
        if (v.is_string()) {
            t.utf8 = v.get<std::string>();
            // A single byte of 0x80 or more moves the whole string to UTF-8 form. A text in
            // another DVB character table must be given as an object with its "encoding".
            t.form = TextForm::Plain;
            for (unsigned char ch : t.utf8)
                if (ch >= 0x80)
                    t.form = TextForm::Utf8;
        } else if (v.is_object()) {
            t = textForm(str(v, "encoding", "utf8", here), str(v, "text", here));
        } else {
            here.fail("must be a string or {\"text\", \"encoding\"}");
        }
        Bytes b = encodeText(t);
        // The record holds the text decoded again from the encoded bytes, not the input, so it
        // shows what a reader of those bytes should get, even where the encoding changed
        // something.
        if (here.texts)
            here.texts->push_back({{"field", here.path}, {"utf8", decodeText(b)}, {"hex", hexOf(b)}});
        return b;
    } catch (const ValueError& e) {
        // Encoders throw ValueError without knowing where they were called from. It is turned into
        // an error of the description here, with the field's path in front.
        here.fail(e.what());
    }
}

// A text behind its one-byte length.
void putText(Piece& p, const json& j, const char* key, const Ctx& c, bool optional = false)
{
    const Bytes b = text(j, key, c, optional ? "" : nullptr);
    // Counted in encoded bytes, selector included, not in characters: a text of 200 two-byte UTF-8
    // characters is over the limit. A missing optional text still writes its length byte, as 0,
    // because the fields after it are found by that length.
    if (b.size() > 255)
        c.at(key).fail("text of " + std::to_string(b.size()) + " bytes is too long for its length byte");
    p.put8(static_cast<unsigned>(b.size()));
    p.append(b);
}

void putLanguage(Piece& p, const json& j, const char* key, const Ctx& c, const char* def = nullptr)
{
    const std::string lang = def ? str(j, key, def, c) : str(j, key, c);
    // The field has no length byte in the sections, so it must fill its three bytes exactly or
    // everything behind it would shift. Country codes go through here as well, with the same rule.
    if (lang.size() != 3)
        c.at(key).fail("a language code has three letters");
    p.append(Bytes(lang.begin(), lang.end()));
}

Bytes time(const json& j, const char* key, const Ctx& c)
{
    const Ctx here = c.at(key);
    const std::string iso = str(j, key, c);
    try {
        Bytes b = utcTime(iso);
        // Recorded as the input string beside the five encoded bytes (a 16-bit day number, then
        // hours, minutes and seconds in BCD), so a reader's conversion can be compared with both.
        if (here.times)
            here.times->push_back({{"field", here.path}, {"iso", iso}, {"hex", hexOf(b)}});
        return b;
    } catch (const ValueError& e) {
        here.fail(e.what());
    }
}

Bytes duration(const json& j, const char* key, const Ctx& c)
{
    const json& v = need(j, key, c);
    try {
        // A string goes to bcdDuration's string form and never through numberValue, so "5400" is
        // not taken as a number of seconds; the JSON number 5400 is, and stands for 01:30:00. The
        // limit 359999 is 99:59:59, the most that six BCD digits can hold.
        if (v.is_string())
            return bcdDuration(v.get<std::string>());
        return bcdDuration(static_cast<uint32_t>(numberValue(v, 359999, c.at(key))));
    } catch (const ValueError& e) {
        c.at(key).fail(e.what());
    }
}

Piece descriptorList(const json& j, const Ctx& c)
{
    std::vector<Piece> list;
    const json& a = arr(j, "descriptors", c);
    // The place is passed as a finished path, because buildDescriptor is also callable from
    // outside and makes a Ctx of its own. Descriptors keep the order of the description.
    for (size_t i = 0; i < a.size(); ++i)
        list.push_back(buildDescriptor(a[i], c.at("descriptors").at(i).path, c.texts));
    return descriptors(list);
}

// A loop of descriptors behind a 12-bit length: a checked size, then the loop.
Piece prefixedDescriptors(const json& j, const Ctx& c, uint8_t topBits = 0xF)
{
    const Piece d = descriptorList(j, c);
    // The length field has 12 bits. Testing here gives an error at "descriptors" and keeps a
    // longer loop from running into `topBits`, the four bits that share the length's two bytes.
    if (d.bytes.size() > 0xFFF)
        c.at("descriptors").fail("descriptor loop longer than 4095 bytes");
    return lengthPrefixed(d, topBits);
}

// ---- descriptors -----------------------------------------------------------------------

using Builder = std::function<void(Piece&, const json&, const Ctx&)>;

void ac3Fields(Piece& p, const json& d, const Ctx& c, bool enhanced)
{
    const char* names[] = {"component_type", "bsid", "mainid", "asvc", "mixinfoexists",
                           "substream1", "substream2", "substream3"};
    // One presence bit per field, from the top bit down, and the bytes of the present fields
    // behind them in the same order. With component_type and mainid given, the flags are 0x80 |
    // 0x20 = 0xA0 and two bytes follow. The fields are gathered in `rest` because the flags go
    // first but are known only at the end.
    unsigned flags = 0;
    Piece rest;
    const int count = enhanced ? 8 : 4;
    for (int i = 0; i < count; ++i) {
        // The fifth flag of the enhanced form, 0x08, is itself the information and has no byte
        // behind it. In the plain form the loop stops at four, so a "mixinfoexists" or
        // "substream1" there stays unread and is refused as an unknown field.
        if (enhanced && i == 4) {
            if (flag(d, "mixinfoexists", false, c))
                flags |= 0x08;
            continue;
        }
        if (d.contains(names[i])) {
            flags |= 0x80u >> i;
            rest.put8(static_cast<unsigned>(num(d, names[i], 0xFF, c)));
        }
    }
    p.put8(flags);
    p.append(rest);
    p.append(hexBytes(d, "additional_info", c));
}

void deliveryCable(Piece& p, const json& d, const Ctx& c)
{
    try {
        p.bytes.push_back(0);
        const uint32_t f = cableFrequencyBcd(num(d, "frequency_hz", 9999999999ull, c));
        p.bytes.pop_back();
        p.put16(f >> 16);
        p.put16(f & 0xFFFF);
        // Twelve reserved one bits and the 4-bit outer FEC share two bytes: this one is all
        // reserved, the next has the rest in its upper half.
        p.put8(0xFF);
        p.put8(0xF0 | static_cast<unsigned>(num(d, "fec_outer", 15, 0, c)));
        p.put8(static_cast<unsigned>(num(d, "modulation", 0xFF, c)));
        const uint32_t sr = symbolRateBcd(num(d, "symbol_rate", 999999999ull, c));
        // The symbol rate is seven BCD digits, 28 bits, in units of 100 symbols per second, with
        // the inner FEC in the last 4 bits. For 6875000 the digits are 0x0068750: the first 16
        // bits are 0x0068, and 0x750 shifted up by 4 makes 0x7500 plus the FEC.
        p.put16(sr >> 12);
        p.put16(((sr & 0xFFF) << 4) | static_cast<unsigned>(num(d, "fec_inner", 15, 0, c)));
    } catch (const ValueError& e) {
        c.fail(e.what());
    }
}

void deliverySatellite(Piece& p, const json& d, const Ctx& c)
{
    try {
        const uint32_t f = satelliteFrequencyBcd(num(d, "frequency_hz", 999999990000ull, c));
        p.put16(f >> 16);
        p.put16(f & 0xFFFF);
        // Four BCD digits in tenths of a degree: 192 is written as 0x0192 and means 19.2 degrees.
        // East or west is not a sign here but the top bit of the next byte.
        p.put16(static_cast<unsigned>(bcd(num(d, "orbital_position", 9999, c), 4)));
        // From the top: east flag, 2 bits of polarization, 2 of roll-off, the modulation system
        // and 2 bits of modulation type. The limits given to num match these widths. With nothing
        // given the byte is 0x80 | 0x01 = 0x81.
        const unsigned b = (flag(d, "east", true, c) ? 0x80 : 0) |
                           static_cast<unsigned>(num(d, "polarization", 3, 0, c)) << 5 |
                           static_cast<unsigned>(num(d, "roll_off", 3, 0, c)) << 3 |
                           static_cast<unsigned>(num(d, "modulation_system", 1, 0, c)) << 2 |
                           static_cast<unsigned>(num(d, "modulation_type", 3, 1, c));
        p.put8(b);
        const uint32_t sr = symbolRateBcd(num(d, "symbol_rate", 999999999ull, c));
        p.put16(sr >> 12);
        p.put16(((sr & 0xFFF) << 4) | static_cast<unsigned>(num(d, "fec_inner", 15, 0, c)));
    } catch (const ValueError& e) {
        c.fail(e.what());
    }
}

void deliveryTerrestrial(Piece& p, const json& d, const Ctx& c)
{
    // Written in units of 10 Hz, with any last digit below that dropped: 474000000 becomes
    // 47400000, or 0x02D34440. The odd-looking limit is ten times 0xFFFFFFFF, the largest value
    // whose tenth still fits the 32 bits.
    const uint64_t f = num(d, "centre_frequency_hz", 42949672950ull, c) / 10;
    p.put16(static_cast<unsigned>(f >> 16));
    p.put16(static_cast<unsigned>(f & 0xFFFF));
    // The flags are the bits as sent, not features switched on: in DVB's coding a set time_slicing
    // or mpe_fec bit means that it is not used, which is why both are true by default. The last
    // two bits are reserved ones.
    p.put8(static_cast<unsigned>(num(d, "bandwidth", 7, 0, c)) << 5 | (flag(d, "priority", true, c) ? 0x10 : 0) |
           (flag(d, "time_slicing", true, c) ? 0x08 : 0) | (flag(d, "mpe_fec", true, c) ? 0x04 : 0) | 0x03);
    p.put8(static_cast<unsigned>(num(d, "constellation", 3, 2, c)) << 6 |
           static_cast<unsigned>(num(d, "hierarchy", 7, 0, c)) << 3 |
           static_cast<unsigned>(num(d, "code_rate_hp", 7, 2, c)));
    p.put8(static_cast<unsigned>(num(d, "code_rate_lp", 7, 0, c)) << 5 |
           static_cast<unsigned>(num(d, "guard_interval", 3, 0, c)) << 3 |
           static_cast<unsigned>(num(d, "transmission_mode", 3, 1, c)) << 1 |
           (flag(d, "other_frequency", false, c) ? 1 : 0));
    p.append(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
}

void localTimeOffset(Piece& p, const json& d, const Ctx& c)
{
    const json& a = arr(d, "entries", c);
    for (size_t i = 0; i < a.size(); ++i) {
        const Ctx e = c.at("entries").at(i);
        putLanguage(p, a[i], "country", e);
        // Six bits of region, a reserved one bit and the sign. The one sign bit holds for both
        // offsets of the entry, the current and the next.
        p.put8(static_cast<unsigned>(num(a[i], "region", 63, 0, e)) << 2 | 0x02 |
               (flag(a[i], "negative", false, e) ? 1 : 0));
        auto hhmm = [&](const char* key) {
            const std::string s = str(a[i], key, "00:00", e);
            if (s.size() != 5 || s[2] != ':')
                e.at(key).fail("\"" + s + "\" is not an offset of the form HH:MM");
            try {
                // Hours and minutes are each packed as two BCD digits: "05:30" gives the bytes
                // 0x05, 0x30. The throw for a value out of range is caught just below, so that
                // letters and ranges end in the same message.
                const int h = std::stoi(s.substr(0, 2));
                const int m = std::stoi(s.substr(3, 2));
                if (h < 0 || h > 99 || m < 0 || m > 59)
                    throw ValueError("");
                p.put8(static_cast<unsigned>(bcd(static_cast<uint64_t>(h), 2)));
                p.put8(static_cast<unsigned>(bcd(static_cast<uint64_t>(m), 2)));
            } catch (const std::exception&) {
                e.at(key).fail("\"" + s + "\" is not an offset of the form HH:MM");
            }
        };
        hhmm("offset");
        // The moment of change stands between the two offsets, so the three writes must stay in
        // this order. Without "time_of_change" a fixed five-byte moment fills its place, so that
        // "next_offset" is still found where readers expect it.
        p.append(a[i].contains("time_of_change") ? time(a[i], "time_of_change", e) : Bytes{0xC0, 0x79, 0, 0, 0});
        hhmm("next_offset");
    }
}

void transportProtocol(Piece& p, const json& d, const Ctx& c)
{
    const unsigned protocol = static_cast<unsigned>(num(d, "protocol_id", 0xFFFF, c));
    p.put16(protocol);
    p.put8(static_cast<unsigned>(num(d, "label", 0xFF, 0, c)));
    if (protocol == 1) { // object carousel
        // "original_network_id" alone decides between the two forms: with it the other two ids are
        // required, without it they stay unread and are refused. The top bit of the next byte
        // tells the forms apart for the receiver, and the lower seven are reserved ones.
        const bool remote = d.contains("original_network_id");
        p.put8(remote ? 0xFF : 0x7F);
        if (remote) {
            p.put16(static_cast<unsigned>(num(d, "original_network_id", 0xFFFF, c)));
            p.put16(static_cast<unsigned>(num(d, "transport_stream_id", 0xFFFF, c)));
            p.put16(static_cast<unsigned>(num(d, "service_id", 0xFFFF, c)));
        }
        p.put8(static_cast<unsigned>(num(d, "component_tag", 0xFF, c)));
    } else if (protocol == 3) { // HTTP
        const std::string base = str(d, "url_base", c);
        if (base.size() > 255)
            c.at("url_base").fail("longer than its length byte");
        p.put8(static_cast<unsigned>(base.size()));
        p.append(Bytes(base.begin(), base.end()));
        const json& ext = arr(d, "url_extensions", c);
        p.put8(static_cast<unsigned>(ext.size()));
        for (size_t i = 0; i < ext.size(); ++i) {
            if (!ext[i].is_string() || ext[i].get<std::string>().size() > 255)
                c.at("url_extensions").at(i).fail("must be a string of at most 255 bytes");
            const std::string e = ext[i].get<std::string>();
            p.put8(static_cast<unsigned>(e.size()));
            p.append(Bytes(e.begin(), e.end()));
        }
    } else {
        // Any other protocol has its selector written as given in hex, without a length of its
        // own: the descriptor's length bounds it.
        p.append(hexBytes(d, "selector", c));
    }
}

// A dynamic module's userInfo descriptor: priority, group id, period in ms and a selector.
void dynamicModule(Piece& p, const json& d, const Ctx& c)
{
    p.put8(static_cast<unsigned>(num(d, "priority", 0xFF, 0, c)));
    p.put16(static_cast<unsigned>(num(d, "group_id", 0xFFFF, 0, c)));
    const uint64_t period = num(d, "period_ms", 0xFFFFFFFF, 1000, c);
    p.put16(static_cast<unsigned>(period >> 16));
    p.put16(static_cast<unsigned>(period & 0xFFFF));
    const Bytes selector = hexBytes(d, "selector", c);
    if (selector.size() > 0xFF)
        c.at("selector").fail("longer than 255 bytes");
    p.put8(static_cast<unsigned>(selector.size()));
    p.append(selector);
}

// Maps a descriptor's type name to its tag and the function that writes its payload. Tag and
// length are put in front by buildDescriptor, so a builder must write neither. The map is made at
// the first call and shared afterwards, so the builders must keep no state; a new one has to fetch
// its fields with the readers above, or they are refused as unknown.
const std::map<std::string, std::pair<uint8_t, Builder>>& builders()
{
    static const std::map<std::string, std::pair<uint8_t, Builder>> table = {
        {"registration", {0x05, [](Piece& p, const json& d, const Ctx& c) {
             const json& f = need(d, "format", c);
             // A string here is always the four characters themselves, so the hexadecimal notation
             // other fields accept in strings fails on its length. To give the identifier as a
             // value, use a JSON number.
             if (f.is_string()) {
                 const std::string s = f.get<std::string>();
                 if (s.size() != 4)
                     c.at("format").fail("a format identifier has four characters");
                 p.append(Bytes(s.begin(), s.end()));
             } else {
                 const uint64_t v = numberValue(f, 0xFFFFFFFF, c.at("format"));
                 p.put16(static_cast<unsigned>(v >> 16));
                 p.put16(static_cast<unsigned>(v & 0xFFFF));
             }
             p.append(hexBytes(d, "info", c));
         }}},
        {"ca", {0x09, [](Piece& p, const json& d, const Ctx& c) {
             p.put16(static_cast<unsigned>(num(d, "system_id", 0xFFFF, c)));
             // The three bits above the 13-bit PID are reserved and sent as ones: PID 0x100 is
             // written as 0xE100. The programme entries of the PAT and the streams of the PMT do
             // the same.
             p.put16(0xE000 | static_cast<unsigned>(num(d, "pid", 0x1FFF, c)));
             p.append(hexBytes(d, "private", c));
         }}},
        {"iso639", {0x0A, [](Piece& p, const json& d, const Ctx& c) {
             const json& a = arr(d, "languages", c);
             for (size_t i = 0; i < a.size(); ++i) {
                 putLanguage(p, a[i], "code", c.at("languages").at(i));
                 p.put8(static_cast<unsigned>(num(a[i], "audio_type", 0xFF, 0, c.at("languages").at(i))));
             }
         }}},
        {"carousel_identifier", {0x13, [](Piece& p, const json& d, const Ctx& c) {
             const uint64_t id = num(d, "carousel_id", 0xFFFFFFFF, c);
             p.put16(static_cast<unsigned>(id >> 16));
             p.put16(static_cast<unsigned>(id & 0xFFFF));
             p.put8(static_cast<unsigned>(num(d, "format_id", 0xFF, 0, c)));
             p.append(hexBytes(d, "private", c));
         }}},
        {"association_tag", {0x14, [](Piece& p, const json& d, const Ctx& c) {
             p.put16(static_cast<unsigned>(num(d, "tag", 0xFFFF, c)));
             p.put16(static_cast<unsigned>(num(d, "use", 0xFFFF, 0, c)));
             const Bytes sel = hexBytes(d, "selector", c);
             if (sel.size() > 255)
                 c.at("selector").fail("longer than its length byte");
             p.put8(static_cast<unsigned>(sel.size()));
             p.append(sel);
             p.append(hexBytes(d, "private", c));
         }}},
        {"network_name", {0x40, [](Piece& p, const json& d, const Ctx& c) { p.append(text(d, "name", c)); }}},
        {"service_list", {0x41, [](Piece& p, const json& d, const Ctx& c) {
             const json& a = arr(d, "services", c);
             for (size_t i = 0; i < a.size(); ++i) {
                 p.put16(static_cast<unsigned>(num(a[i], "service_id", 0xFFFF, c.at("services").at(i))));
                 p.put8(static_cast<unsigned>(num(a[i], "service_type", 0xFF, 1, c.at("services").at(i))));
             }
         }}},
        {"satellite_delivery", {0x43, deliverySatellite}},
        {"cable_delivery", {0x44, deliveryCable}},
        {"bouquet_name", {0x47, [](Piece& p, const json& d, const Ctx& c) { p.append(text(d, "name", c)); }}},
        {"service", {0x48, [](Piece& p, const json& d, const Ctx& c) {
             p.put8(static_cast<unsigned>(num(d, "service_type", 0xFF, 1, c)));
             putText(p, d, "provider", c, true);
             putText(p, d, "name", c);
         }}},
        {"linkage", {0x4A, [](Piece& p, const json& d, const Ctx& c) {
             p.put16(static_cast<unsigned>(num(d, "transport_stream_id", 0xFFFF, c)));
             p.put16(static_cast<unsigned>(num(d, "original_network_id", 0xFFFF, c)));
             p.put16(static_cast<unsigned>(num(d, "service_id", 0xFFFF, c)));
             p.put8(static_cast<unsigned>(num(d, "linkage_type", 0xFF, c)));
             p.append(hexBytes(d, "private", c));
         }}},
        {"nvod_reference", {0x4B, [](Piece& p, const json& d, const Ctx& c) {
             const json& a = arr(d, "references", c);
             for (size_t i = 0; i < a.size(); ++i) {
                 const Ctx e = c.at("references").at(i);
                 p.put16(static_cast<unsigned>(num(a[i], "transport_stream_id", 0xFFFF, e)));
                 p.put16(static_cast<unsigned>(num(a[i], "original_network_id", 0xFFFF, e)));
                 p.put16(static_cast<unsigned>(num(a[i], "service_id", 0xFFFF, e)));
             }
         }}},
        {"time_shifted_service", {0x4C, [](Piece& p, const json& d, const Ctx& c) {
             p.put16(static_cast<unsigned>(num(d, "reference_service_id", 0xFFFF, c)));
         }}},
        {"short_event", {0x4D, [](Piece& p, const json& d, const Ctx& c) {
             putLanguage(p, d, "language", c, "eng");
             putText(p, d, "name", c);
             putText(p, d, "text", c, true);
         }}},
        {"extended_event", {0x4E, [](Piece& p, const json& d, const Ctx& c) {
             p.put8(static_cast<unsigned>(num(d, "number", 15, 0, c)) << 4 |
                    static_cast<unsigned>(num(d, "last_number", 15, 0, c)));
             putLanguage(p, d, "language", c, "eng");
             // The items are built apart because their common length byte goes in front of them
             // and counts everything inside, the items' own length bytes too. An item of 4 and 10
             // bytes adds 1 + 4 + 1 + 10 = 16.
             Piece items;
             const json& a = arr(d, "items", c);
             for (size_t i = 0; i < a.size(); ++i) {
                 putText(items, a[i], "description", c.at("items").at(i));
                 putText(items, a[i], "item", c.at("items").at(i));
             }
             if (items.bytes.size() > 255)
                 c.at("items").fail("longer than its length byte");
             p.put8(static_cast<unsigned>(items.bytes.size()));
             p.append(items);
             putText(p, d, "text", c, true);
         }}},
        {"time_shifted_event", {0x4F, [](Piece& p, const json& d, const Ctx& c) {
             p.put16(static_cast<unsigned>(num(d, "reference_service_id", 0xFFFF, c)));
             p.put16(static_cast<unsigned>(num(d, "reference_event_id", 0xFFFF, c)));
         }}},
        {"component", {0x50, [](Piece& p, const json& d, const Ctx& c) {
             p.put8(0xF0 | static_cast<unsigned>(num(d, "stream_content", 0xF, c)));
             p.put8(static_cast<unsigned>(num(d, "component_type", 0xFF, c)));
             p.put8(static_cast<unsigned>(num(d, "component_tag", 0xFF, 0, c)));
             putLanguage(p, d, "language", c, "eng");
             // Without a length byte: the text runs to the end of the descriptor, so nothing may
             // be written after it.
             p.append(text(d, "text", c, ""));
         }}},
        {"ca_identifier", {0x53, [](Piece& p, const json& d, const Ctx& c) {
             const json& a = arr(d, "systems", c);
             for (size_t i = 0; i < a.size(); ++i)
                 p.put16(static_cast<unsigned>(numberValue(a[i], 0xFFFF, c.at("systems").at(i))));
         }}},
        {"content", {0x54, [](Piece& p, const json& d, const Ctx& c) {
             const json& a = arr(d, "entries", c);
             for (size_t i = 0; i < a.size(); ++i) {
                 const Ctx e = c.at("entries").at(i);
                 p.put8(static_cast<unsigned>(num(a[i], "level1", 0xF, e)) << 4 |
                        static_cast<unsigned>(num(a[i], "level2", 0xF, 0, e)));
                 p.put8(static_cast<unsigned>(num(a[i], "user", 0xFF, 0, e)));
             }
         }}},
        {"parental_rating", {0x55, [](Piece& p, const json& d, const Ctx& c) {
             const json& a = arr(d, "ratings", c);
             for (size_t i = 0; i < a.size(); ++i) {
                 putLanguage(p, a[i], "country", c.at("ratings").at(i));
                 p.put8(static_cast<unsigned>(num(a[i], "rating", 0xFF, c.at("ratings").at(i))));
             }
         }}},
        {"multilingual_component", {0x5E, [](Piece& p, const json& d, const Ctx& c) {
             p.put8(static_cast<unsigned>(num(d, "component_tag", 0xFF, 0, c)));
             const json& a = arr(d, "entries", c);
             for (size_t i = 0; i < a.size(); ++i) {
                 putLanguage(p, a[i], "language", c.at("entries").at(i));
                 putText(p, a[i], "text", c.at("entries").at(i));
             }
         }}},
        {"stream_identifier", {0x52, [](Piece& p, const json& d, const Ctx& c) {
             p.put8(static_cast<unsigned>(num(d, "component_tag", 0xFF, c)));
         }}},
        {"local_time_offset", {0x58, localTimeOffset}},
        {"terrestrial_delivery", {0x5A, deliveryTerrestrial}},
        {"multilingual_network_name", {0x5B, [](Piece& p, const json& d, const Ctx& c) {
             const json& a = arr(d, "names", c);
             for (size_t i = 0; i < a.size(); ++i) {
                 putLanguage(p, a[i], "language", c.at("names").at(i));
                 putText(p, a[i], "name", c.at("names").at(i));
             }
         }}},
        {"multilingual_bouquet_name", {0x5C, [](Piece& p, const json& d, const Ctx& c) {
             const json& a = arr(d, "names", c);
             for (size_t i = 0; i < a.size(); ++i) {
                 putLanguage(p, a[i], "language", c.at("names").at(i));
                 putText(p, a[i], "name", c.at("names").at(i));
             }
         }}},
        {"multilingual_service_name", {0x5D, [](Piece& p, const json& d, const Ctx& c) {
             const json& a = arr(d, "names", c);
             for (size_t i = 0; i < a.size(); ++i) {
                 putLanguage(p, a[i], "language", c.at("names").at(i));
                 putText(p, a[i], "provider", c.at("names").at(i), true);
                 putText(p, a[i], "name", c.at("names").at(i));
             }
         }}},
        // A carousel's private ones: dynamic modules (userInfo 0x81 or 0x8C), the broadcaster
        // convention, two texts and a page, keeping the DSI filter (DII private data 0x8A,
        // 0x8D, 0x8E), embedded A/V, mosaic and time-stamp modules (userInfo 0xF8, 0xF9, 0xF6).
        {"dynamic_module", {0x81, dynamicModule}},
        {"dynamic_module_8c", {0x8C, dynamicModule}},
        {"broadcaster_convention", {0x8A, [](Piece&, const json&, const Ctx&) {}}},
        {"page_texts", {0x8D, [](Piece& p, const json& d, const Ctx& c) {
             putText(p, d, "first", c);
             putText(p, d, "second", c);
         }}},
        {"keep_dsi_filter", {0x8E, [](Piece& p, const json& d, const Ctx& c) { p.put8(flag(d, "keep", true, c) ? 1 : 0); }}},
        {"embedded_av", {0xF8, [](Piece&, const json&, const Ctx&) {}}},
        {"mosaic", {0xF9, [](Piece&, const json&, const Ctx&) {}}},
        {"time_stamp_module", {0xF6, [](Piece&, const json&, const Ctx&) {}}},
        {"private_data_specifier", {0x5F, [](Piece& p, const json& d, const Ctx& c) {
             const uint64_t v = num(d, "specifier", 0xFFFFFFFF, c);
             p.put16(static_cast<unsigned>(v >> 16));
             p.put16(static_cast<unsigned>(v & 0xFFFF));
         }}},
        {"data_broadcast", {0x64, [](Piece& p, const json& d, const Ctx& c) {
             p.put16(static_cast<unsigned>(num(d, "data_broadcast_id", 0xFFFF, c)));
             p.put8(static_cast<unsigned>(num(d, "component_tag", 0xFF, 0, c)));
             const Bytes sel = hexBytes(d, "selector", c);
             if (sel.size() > 255)
                 c.at("selector").fail("longer than its length byte");
             p.put8(static_cast<unsigned>(sel.size()));
             p.append(sel);
             putLanguage(p, d, "language", c, "eng");
             putText(p, d, "text", c, true);
         }}},
        {"data_broadcast_id", {0x66, [](Piece& p, const json& d, const Ctx& c) {
             p.put16(static_cast<unsigned>(num(d, "data_broadcast_id", 0xFFFF, c)));
             p.append(hexBytes(d, "selector", c));
         }}},
        {"ac3", {0x6A, [](Piece& p, const json& d, const Ctx& c) { ac3Fields(p, d, c, false); }}},
        {"application_signalling", {0x6F, [](Piece& p, const json& d, const Ctx& c) {
             const json& a = arr(d, "applications", c);
             for (size_t i = 0; i < a.size(); ++i) {
                 const Ctx e = c.at("applications").at(i);
                 p.put16(0x8000 | static_cast<unsigned>(num(a[i], "application_type", 0x7FFF, e)));
                 p.put8(0xE0 | static_cast<unsigned>(num(a[i], "ait_version", 31, e)));
             }
         }}},
        {"enhanced_ac3", {0x7A, [](Piece& p, const json& d, const Ctx& c) { ac3Fields(p, d, c, true); }}},
        {"service_3d", {0x7F, [](Piece& p, const json& d, const Ctx& c) {
             // Two leading bytes, then the 3D service type, stream content and component type.
             Bytes lead = hexBytes(d, "lead", c);
             // The default depends on the field being absent, not on the bytes being empty: an
             // empty "lead" is a mistake and fails the size test below.
             if (!d.contains("lead"))
                 lead = {0x00, 0x00};
             if (lead.size() != 2)
                 c.at("lead").fail("two bytes");
             p.append(lead);
             p.put8(static_cast<unsigned>(num(d, "three_d_service_type", 0xFF, c)));
             p.put8(static_cast<unsigned>(num(d, "stream_content", 0xFF, c)));
             p.put8(static_cast<unsigned>(num(d, "component_type", 0xFF, c)));
         }}},
        {"logical_channel", {0x83, [](Piece& p, const json& d, const Ctx& c) {
             const json& a = arr(d, "channels", c);
             for (size_t i = 0; i < a.size(); ++i) {
                 const Ctx e = c.at("channels").at(i);
                 p.put16(static_cast<unsigned>(num(a[i], "service_id", 0xFFFF, e)));
                 // The visible flag on top, five reserved ones, then a 10-bit channel number,
                 // hence the limit of 1023. Visible channel 5 is 0x8000 | 0x7C00 | 5 = 0xFC05;
                 // hidden, it is 0x7C05.
                 p.put16((flag(a[i], "visible", true, e) ? 0x8000 : 0) | 0x7C00 |
                         static_cast<unsigned>(num(a[i], "number", 0x3FF, e)));
             }
         }}},
        // AIT descriptors.
        {"application", {0x00, [](Piece& p, const json& d, const Ctx& c) {
             const json& a = arr(d, "profiles", c);
             // The length counts bytes, not profiles: two bytes of profile and three of version
             // make 5, so two profiles give 10.
             p.put8(static_cast<unsigned>(a.size() * 5));
             for (size_t i = 0; i < a.size(); ++i) {
                 const Ctx e = c.at("profiles").at(i);
                 p.put16(static_cast<unsigned>(num(a[i], "profile", 0xFFFF, e)));
                 p.put8(static_cast<unsigned>(num(a[i], "major", 0xFF, e)));
                 p.put8(static_cast<unsigned>(num(a[i], "minor", 0xFF, e)));
                 p.put8(static_cast<unsigned>(num(a[i], "micro", 0xFF, e)));
             }
             // Service-bound flag, two bits of visibility and five reserved ones. The defaults
             // make 0x80 | 0x60 | 0x1F = 0xFF. The protocol labels at the end have no count, they
             // run to the end of the descriptor.
             p.put8((flag(d, "service_bound", true, c) ? 0x80 : 0) |
                    static_cast<unsigned>(num(d, "visibility", 3, 3, c)) << 5 | 0x1F);
             p.put8(static_cast<unsigned>(num(d, "priority", 0xFF, 1, c)));
             const json& labels = arr(d, "transport_protocol_labels", c);
             for (size_t i = 0; i < labels.size(); ++i)
                 p.put8(static_cast<unsigned>(numberValue(labels[i], 0xFF, c.at("transport_protocol_labels").at(i))));
         }}},
        {"application_name", {0x01, [](Piece& p, const json& d, const Ctx& c) {
             const json& a = arr(d, "names", c);
             for (size_t i = 0; i < a.size(); ++i) {
                 putLanguage(p, a[i], "language", c.at("names").at(i));
                 putText(p, a[i], "name", c.at("names").at(i));
             }
         }}},
        {"transport_protocol", {0x02, transportProtocol}},
        {"simple_application_location", {0x15, [](Piece& p, const json& d, const Ctx& c) {
             const std::string s = str(d, "location", c);
             p.append(Bytes(s.begin(), s.end()));
         }}},
    };
    return table;
}

} // namespace

Piece buildDescriptor(const json& d, const std::string& field, json* texts)
{
    // No list of times is passed, so a "time_of_change" inside a descriptor is encoded but not
    // recorded. Texts are, if the caller gave a list.
    const Ctx c{field, texts, nullptr};
    const std::string type = str(d, "type", c);
    Bytes payload;
    uint8_t tag = 0;
    // The way to write a tag the map does not know, or a payload its builder would not produce:
    // tag and bytes are taken as given, and only the framing is added.
    if (type == "raw") {
        tag = static_cast<uint8_t>(num(d, "tag", 0xFF, c));
        payload = hexBytes(d, "hex", c);
    } else {
        auto it = builders().find(type);
        if (it == builders().end())
            c.at("type").fail("unknown descriptor \"" + type + "\"");
        tag = it->second.first;
        Piece p;
        it->second.second(p, d, c);
        payload = std::move(p.bytes);
    }
    try {
        // A payload too long for the descriptor's one length byte shows up here, after the builder
        // has run, so the error names the descriptor and not one of its fields.
        return descriptor(tag, payload);
    } catch (const ValueError& e) {
        c.fail(e.what());
    }
}

// ---- tables ------------------------------------------------------------------------------

namespace {

struct Kind {
    uint8_t tableId;     // 0: given by the description
    int defaultPid;      // -1: the description must give it
    unsigned repeatMs;
};

// A kind's fixed facts: table id, usual PID and repetition period. A new kind needs a row here and
// a branch in buildOne. With the row alone it would run into the code for private tables at the
// end of that function and be asked for a "table_id".
const std::map<std::string, Kind>& kinds()
{
    static const std::map<std::string, Kind> k = {
        {"pat", {0x00, 0x0000, 100}},        {"cat", {0x01, 0x0001, 500}},
        {"pmt", {0x02, -1, 100}},            {"nit", {0x40, 0x0010, 2000}},
        {"nit_other", {0x41, 0x0010, 2000}}, {"sdt", {0x42, 0x0011, 1000}},
        {"sdt_other", {0x46, 0x0011, 2000}}, {"bat", {0x4A, 0x0011, 2000}},
        {"eit_pf", {0x4E, 0x0012, 1000}},    {"eit_pf_other", {0x4F, 0x0012, 2000}},
        {"eit_schedule", {0x50, 0x0012, 2000}}, {"eit_schedule_other", {0x60, 0x0012, 2000}},
        {"tdt", {0x70, 0x0014, 1000}},       {"tot", {0x73, 0x0014, 1000}},
        {"ait", {0x74, -1, 1000}},           {"private", {0, -1, 1000}},
        {"carousel", {0x3B, -1, 1000}},
    };
    return k;
}

// Items: a 12-bit loop of descriptors after some fixed bytes.
Piece entry(const Piece& head, const json& j, const Ctx& c, uint8_t topBits = 0xF)
{
    Piece p = head;
    p.append(prefixedDescriptors(j, c, topBits));
    return p;
}

// The 3-hour segment (0-31) of each event of a schedule table whose first table (0x50 or 0x60)
// starts at midnight UTC of `day` ("YYYY-MM-DD"): each table covers four days.
std::vector<int> scheduleSegments(const LongTable& lt, const std::string& day, const Ctx& c)
{
    int year = 0, month = 0, date = 0;
    if (std::sscanf(day.c_str(), "%d-%d-%d", &year, &month, &date) != 3)
        c.at("segment_day").fail("a date as YYYY-MM-DD");
    // The low four bits of the table id count the tables of the schedule: 0x50 starts on `day`
    // itself, 0x51 four days later, 0x5F after 60 days.
    const int first = mjd(year, month, date) + 4 * (lt.tableId & 0xF);
    std::vector<int> segments;
    for (size_t i = 0; i < lt.items.size(); ++i) {
        const Bytes& b = lt.items[i].bytes;
        // Reads the start back from the finished items: bytes 0 and 1 are the event id, 2 and 3
        // the day number, 4 the hour in BCD. In table 0x50 an event at 21:00 on the second day
        // gives 24 + 21 = 45 hours and segment 15. Minutes do not matter. Any change to the layout
        // of an event's head must be made here as well.
        const int hours = ((b[2] << 8 | b[3]) - first) * 24 + (b[4] >> 4) * 10 + (b[4] & 0xF);
        // Four days are 96 hours, or 32 segments of three. An event before or after them belongs
        // to another table id, and its segment number would not fit this table.
        if (hours < 0 || hours >= 96)
            c.at("events").at(i).fail("outside the four days its table covers from segment_day");
        segments.push_back(hours / 3);
    }
    return segments;
}

std::vector<Section> buildOne(const std::string& kind, const Kind& k, const json& t, const Ctx& c)
{
    LongTable lt;
    lt.tableId = k.tableId;
    lt.privateIndicator = k.tableId >= 0x40; // the DVB tables' reserved_future_use bit
    lt.version = static_cast<uint8_t>(num(t, "version", 31, 0, c));
    lt.currentNext = flag(t, "current_next", true, c);
    // Appends one item per array element and gives the callback that element's path. Items keep
    // the description's order, which scheduleSegments relies on to name the right event in its
    // error.
    auto items = [&](const char* key, const std::function<Piece(const json&, const Ctx&)>& one) {
        const json& a = arr(t, key, c);
        for (size_t i = 0; i < a.size(); ++i)
            lt.items.push_back(one(a[i], c.at(key).at(i)));
    };
    // Runs the body that fills `lt`, then builds the sections from it, both inside one try: a
    // ValueError from an encoder or from buildSections comes out with the table's path. `lt` is
    // shared by reference, so what is set before the call, such as the extension, is already in
    // place.
    auto wrap = [&](auto&& body) -> std::vector<Section> {
        try {
            body();
            return buildSections(lt);
        } catch (const ValueError& e) {
            c.fail(e.what());
        }
    };
    if (kind == "pat") {
        lt.extension = static_cast<uint16_t>(num(t, "ts_id", 0xFFFF, c));
        return wrap([&] {
            items("programs", [](const json& j, const Ctx& e) {
                Piece p;
                p.put16(static_cast<unsigned>(num(j, "number", 0xFFFF, e)));
                p.put16(0xE000 | static_cast<unsigned>(num(j, "pid", 0x1FFF, e)));
                return p;
            });
        });
    }
    if (kind == "cat") {
        // The CAT has no id of its own; these 16 bits are reserved and sent as ones.
        lt.extension = 0xFFFF;
        return wrap([&] {
            const json& a = arr(t, "descriptors", c);
            // Each descriptor is an item of its own, not part of a loop with a length in front,
            // because the CAT's body is nothing but descriptors up to the CRC.
            for (size_t i = 0; i < a.size(); ++i)
                lt.items.push_back(buildDescriptor(a[i], c.at("descriptors").at(i).path, c.texts));
        });
    }
    if (kind == "pmt") {
        lt.extension = static_cast<uint16_t>(num(t, "program_number", 0xFFFF, c));
        return wrap([&] {
            // PID 0x1FFF stands for a programme without a PCR, and is what a missing "pcr_pid"
            // gives.
            lt.fixed.put16(0xE000 | static_cast<unsigned>(num(t, "pcr_pid", 0x1FFF, 0x1FFF, c)));
            lt.fixed.append(prefixedDescriptors(t, c));
            items("streams", [](const json& j, const Ctx& e) {
                Piece head;
                head.put8(static_cast<unsigned>(num(j, "type", 0xFF, e)));
                head.put16(0xE000 | static_cast<unsigned>(num(j, "pid", 0x1FFF, e)));
                return entry(head, j, e);
            });
            // A trial build just to count the sections; wrap builds them again afterwards. MPEG
            // allows a programme map one section only, while buildSections would go on to a second
            // one.
            if (buildSections(lt).size() > 1)
                throw ValueError("a programme map does not fit one section");
        });
    }
    if (kind == "nit" || kind == "nit_other" || kind == "bat") {
        lt.extension = static_cast<uint16_t>(num(t, kind == "bat" ? "bouquet_id" : "network_id", 0xFFFF, c));
        return wrap([&] {
            // Taken without a length, unlike the loops made by prefixedDescriptors: it is handed
            // to buildSections as the table's first loop. The 12-bit limit that
            // prefixedDescriptors would have tested is therefore tested here.
            lt.firstLoop = descriptorList(t, c);
            if (lt.firstLoop->bytes.size() > 0xFFF)
                c.at("descriptors").fail("descriptor loop longer than 4095 bytes");
            lt.itemsLengthPrefixed = true;
            items("transport_streams", [](const json& j, const Ctx& e) {
                Piece head;
                head.put16(static_cast<unsigned>(num(j, "ts_id", 0xFFFF, e)));
                head.put16(static_cast<unsigned>(num(j, "onid", 0xFFFF, e)));
                return entry(head, j, e);
            });
        });
    }
    if (kind == "sdt" || kind == "sdt_other") {
        lt.extension = static_cast<uint16_t>(num(t, "ts_id", 0xFFFF, c));
        return wrap([&] {
            lt.fixed.put16(static_cast<unsigned>(num(t, "onid", 0xFFFF, c)));
            lt.fixed.put8(0xFF);
            items("services", [](const json& j, const Ctx& e) {
                Piece head;
                head.put16(static_cast<unsigned>(num(j, "service_id", 0xFFFF, e)));
                // Six reserved ones, then the two flags that announce a schedule (2) and
                // present/following events (1). Both are off by default: announcing the EIT is
                // left to the description.
                head.put8(0xFC | (flag(j, "eit_schedule", false, e) ? 2 : 0) | (flag(j, "eit_pf", false, e) ? 1 : 0));
                // The four bits that share two bytes with the length of the descriptor loop: three
                // of running status and the scrambling flag. The default status 4, running,
                // without scrambling gives 4 << 1 = 8.
                const auto top = static_cast<uint8_t>(num(j, "running_status", 7, 4, e) << 1 |
                                                      (flag(j, "free_ca", false, e) ? 1 : 0));
                return entry(head, j, e, top);
            });
        });
    }
    if (kind.starts_with("eit")) {
        if (kind.starts_with("eit_schedule")) {
            lt.tableId = static_cast<uint8_t>(num(t, "table_id", 0xFF, k.tableId, c));
            // The upper half of the id must stay that of the kind: 0x53 is a table of
            // "eit_schedule" but not of "eit_schedule_other", whose ids are 0x60 to 0x6F.
            if ((lt.tableId & 0xF0) != k.tableId)
                c.at("table_id").fail("outside the schedule table ids of this kind");
        }
        lt.extension = static_cast<uint16_t>(num(t, "service_id", 0xFFFF, c));
        return wrap([&] {
            lt.fixed.put16(static_cast<unsigned>(num(t, "ts_id", 0xFFFF, c)));
            lt.fixed.put16(static_cast<unsigned>(num(t, "onid", 0xFFFF, c)));
            // Remembers where the segment's last section number goes, offset 4 behind the two ids,
            // and a zero holds its place. The number depends on how the events fall into sections,
            // so it cannot be known yet. Moving the fields in front of it is harmless as long as
            // this line stays just before the placeholder.
            lt.segmentLastAt = lt.fixed.bytes.size();
            lt.fixed.put8(0);
            // The default is the table's own id as resolved above, which says that no further
            // table follows. A schedule spread over several ids must give the last of them in each
            // table.
            lt.fixed.put8(static_cast<unsigned>(num(t, "last_table_id", 0xFF, lt.tableId, c)));
            items("events", [](const json& j, const Ctx& e) {
                Piece head;
                head.put16(static_cast<unsigned>(num(j, "event_id", 0xFFFF, e)));
                head.append(time(j, "start", e));
                head.append(duration(j, "duration", e));
                const auto top = static_cast<uint8_t>(num(j, "running_status", 7, 0, e) << 1 |
                                                      (flag(j, "free_ca", false, e) ? 1 : 0));
                return entry(head, j, e, top);
            });
            if (kind.starts_with("eit_pf")) lt.itemPerSection = flag(t, "section_per_event", false, c);
            // Must come after the events are built, since the segments are computed from their
            // bytes. Without "segment_day" no segments are set.
            if (kind.starts_with("eit_schedule") && t.is_object() && t.contains("segment_day"))
                lt.itemSegments = scheduleSegments(lt, str(t, "segment_day", c), c);
        });
    }
    if (kind == "ait") {
        // The top bit marks a test application and the other 15 are the type: type 0x10 gives
        // 0x0010, or 0x8010 for a test.
        lt.extension = static_cast<uint16_t>((flag(t, "test_application", false, c) ? 0x8000 : 0) |
                                             num(t, "application_type", 0x7FFF, c));
        return wrap([&] {
            lt.firstLoop = descriptorList(t, c);
            lt.itemsLengthPrefixed = true;
            items("applications", [](const json& j, const Ctx& e) {
                Piece head;
                // The 32-bit organisation id and the 16-bit application id together identify an
                // application, so they are written one right after the other. The control code
                // defaults to 1, autostart.
                const uint64_t org = num(j, "organisation_id", 0xFFFFFFFF, e);
                head.put16(static_cast<unsigned>(org >> 16));
                head.put16(static_cast<unsigned>(org & 0xFFFF));
                head.put16(static_cast<unsigned>(num(j, "application_id", 0xFFFF, e)));
                head.put8(static_cast<unsigned>(num(j, "control_code", 0xFF, 1, e)));
                return entry(head, j, e);
            });
        });
    }
    if (kind == "tdt" || kind == "tot") {
        try {
            Piece body;
            body.append(time(t, "utc", c));
            if (kind == "tdt") {
                // Refused by name to give a clear reason. Otherwise the field would stay unread
                // and be reported as merely unknown.
                if (t.contains("descriptors"))
                    c.at("descriptors").fail("a TDT has no descriptors");
                return {shortFormSection(0x70, body, false, true)};
            }
            body.append(prefixedDescriptors(t, c));
            // The TOT differs from the TDT in its descriptor loop and in the CRC at its end, which
            // a TDT does not have.
            return {shortFormSection(0x73, body, true, true)};
        } catch (const ValueError& e) {
            c.fail(e.what());
        }
    }
    // private
    const uint8_t tableId = static_cast<uint8_t>(num(t, "table_id", 0xFF, c));
    if (tableId == 0xFF)
        c.at("table_id").fail("0xFF is the stuffing byte, not a table");
    Bytes body = hexBytes(t, "hex", c);
    // Generated bytes come behind those of "hex", so a table can have a chosen beginning and a
    // long filler. Each byte is 7 more than the last, modulo 256: seed 0 gives 0, 7, 14. As 7 is
    // odd, all 256 values appear before the pattern repeats.
    if (t.contains("fill")) {
        const size_t n = num(t, "fill", 1 << 20, c);
        const auto seed = static_cast<uint8_t>(num(t, "seed", 0xFF, 0, c));
        for (size_t i = 0; i < n; ++i)
            body.push_back(static_cast<uint8_t>(seed + i * 7));
    }
    const std::string form = str(t, "form", "long", c);
    try {
        if (form == "long")
            return privateLongSections(tableId, static_cast<uint16_t>(num(t, "extension", 0xFFFF, 0, c)), lt.version,
                                       body);
        if (form == "short") {
            Piece p;
            p.append(body);
            return {shortFormSection(tableId, p, flag(t, "crc", false, c), true)};
        }
    } catch (const ValueError& e) {
        c.fail(e.what());
    }
    c.at("form").fail("\"" + form + "\" is neither \"long\" nor \"short\"");
}

// An object carousel: its ids, its sizes and its files, each given inline as text, hex or
// a count of generated bytes.
// Calls `one` with each entry of the array `key` of `j` and its place for errors.
void eachOf(const json& j, const char* key, const Ctx& c, const std::function<void(const json&, const Ctx&)>& one)
{
    const json& a = arr(j, key, c);
    for (size_t i = 0; i < a.size(); ++i)
        one(a[i], c.at(key).at(i));
}

// A switched version of a carousel (`previous` its last version): a module whose content
// changed under its id and version takes the next version, and a DSI or DII that differs
// from the previous one's goes out as an update, bit 0 of its transactionId toggled,
// unless the description gave the transaction id anew.
BuiltCarousel buildCarouselTable(const json& t, const Ctx& c, const BuiltTable* previous)
{
    CarouselDescription desc;
    desc.carouselId = static_cast<uint32_t>(num(t, "carousel_id", 0xFFFFFFFF, c));
    desc.associationTag = static_cast<uint16_t>(num(t, "component_tag", 0xFF, c));
    // Defaults are taken from the fields of `desc`, still holding the values of
    // CarouselDescription at this point, so they are written down in that structure alone.
    desc.dsiTransactionId = static_cast<uint32_t>(num(t, "dsi_transaction_id", 0xFFFFFFFF, desc.dsiTransactionId, c));
    desc.diiTransactionId = static_cast<uint32_t>(num(t, "dii_transaction_id", 0xFFFFFFFF, desc.diiTransactionId, c));
    desc.blockSize = static_cast<uint16_t>(num(t, "block_size", 0xFFFF, desc.blockSize, c));
    desc.moduleSize = num(t, "module_size", 0xFFFFFFFF, desc.moduleSize, c);
    desc.moduleVersion = static_cast<uint8_t>(num(t, "version", 0xFF, 0, c));
    desc.keyLength = static_cast<unsigned>(num(t, "key_length", 4, 4, c));
    desc.nameZero = flag(t, "binding_name_zero", true, c);
    eachOf(t, "stream_objects", c, [&](const json& j, const Ctx& sc) {
        CarouselStream st;
        st.path = str(j, "path", sc);
        st.kind = str(j, "kind", "ste", sc);
        st.description = str(j, "description", "", sc);
        if (st.description.size() > 255)
            sc.at("description").fail("longer than 255 bytes");
        // Falls back to the carousel's own association tag, which is why "component_tag" has to be
        // read before the stream objects.
        st.tag = static_cast<uint16_t>(num(j, "tag", 0xFFFF, desc.associationTag, sc));
        eachOf(j, "events", sc, [&](const json& e, const Ctx& ec) {
            if (st.kind != "ste")
                ec.fail("only an \"ste\" object has events");
            CarouselEvent ev{str(e, "name", ec), static_cast<uint16_t>(num(e, "id", 0xFFFF, ec))};
            if (ev.name.size() > 254)
                ec.at("name").fail("longer than 254 bytes");
            st.events.push_back(std::move(ev));
        });
        if (st.events.size() > 255)
            sc.at("events").fail("more than 255 events");
        desc.streams.push_back(std::move(st));
    });
    desc.originalNetworkId = static_cast<uint16_t>(num(t, "original_network_id", 0xFFFF, 0, c));
    desc.transportStreamId = static_cast<uint16_t>(num(t, "transport_stream_id", 0xFFFF, 0, c));
    desc.serviceId = static_cast<uint16_t>(num(t, "service_id", 0xFFFF, 0, c));
    if (t.contains("mapping")) {
        const json& m = need(t, "mapping", c);
        const Ctx mc = c.at("mapping");
        CarouselMapping mapping;
        mapping.filler = static_cast<uint8_t>(num(m, "filler", 0xFF, 0, mc));
        mapping.truncate = num(m, "truncate", 0xFFFF, 0, mc);
        eachOf(m, "records", mc, [&](const json& r, const Ctx& rc) {
            CarouselMappingRecord record;
            record.page = str(r, "page", rc);
            // Handles both lists with the same code. The pointers lead into the local `record`, so
            // it may be moved away only after this loop has ended.
            for (const auto& entry : {std::pair<const char*, std::vector<CarouselModuleRef>*>{"first", &record.first},
                                      {"second", &record.second}}) {
                std::vector<CarouselModuleRef>* list = entry.second;
                eachOf(r, entry.first, rc, [&](const json& ref, const Ctx& refc) {
                    // The JSON type decides: a string is always the path of an object and a number
                    // a module id. "2" is thus a file named 2 in the root, not module 2.
                    list->push_back(ref.is_string() ? CarouselModuleRef{ref.get<std::string>(), -1}
                                                    : CarouselModuleRef{"", static_cast<int>(numberValue(ref, 0xFFFF, refc))});
                });
            }
            mapping.records.push_back(std::move(record));
        });
        desc.mapping = std::move(mapping);
    }
    eachOf(t, "timestamp_files", c, [&](const json& f, const Ctx& fc) {
        CarouselTimestampFile file;
        file.path = str(f, "path", fc);
        file.timeBase = static_cast<uint32_t>(num(f, "time_base", 0xFFFFFFFF, 0, fc));
        eachOf(f, "entries", fc, [&](const json& e, const Ctx& ec) {
            file.entries.push_back({str(e, "path", ec), static_cast<uint32_t>(num(e, "time", 0xFFFFFFFF, ec))});
        });
        desc.timestampFiles.push_back(std::move(file));
    });
    eachOf(t, "stream_events", c, [&](const json& e, const Ctx& ec) {
        desc.streamEvents.push_back({static_cast<uint16_t>(num(e, "event_id", 0xFFFF, ec)),
                                     num(e, "npt_ms", (uint64_t{1} << 33) - 1, ec), hexBytes(e, "data_hex", ec)});
    });
    desc.streamEventVersion = static_cast<uint8_t>(num(t, "stream_event_version", 31, 0, c));
    eachOf(t, "faults", c, [&](const json& f, const Ctx& fc) {
        CarouselFault fault;
        fault.name = str(f, "name", fc);
        fault.path = str(f, "path", "", fc);
        // Absent is kept as -1, which no valid field can give, since numbers below zero are
        // refused. Module 0 and block 0 therefore stay usable as targets.
        fault.module = f.contains("module") ? static_cast<int>(num(f, "module", 0xFFFF, fc)) : -1;
        fault.beforeBlock = f.contains("before_block") ? static_cast<int>(num(f, "before_block", 255, fc)) : -1;
        desc.faults.push_back(std::move(fault));
    });
    eachOf(t, "modules", c, [&](const json& m, const Ctx& mc) {
        CarouselModuleSettings settings;
        settings.id = static_cast<uint16_t>(num(m, "id", 0xFFFF, mc));
        // Left unset when not given, and the difference counts later: a version written in the
        // description is final, while an unset one is carried over or raised when the carousel is
        // switched.
        if (m.contains("version"))
            settings.version = static_cast<uint8_t>(num(m, "version", 0xFF, mc));
        settings.secondStream = flag(m, "second_stream", false, mc);
        eachOf(m, "user_info", mc, [&](const json& d, const Ctx& dc) {
            const Piece p = buildDescriptor(d, dc.path, c.texts);
            settings.userInfo.insert(settings.userInfo.end(), p.bytes.begin(), p.bytes.end());
        });
        desc.moduleSettings.push_back(std::move(settings));
    });
    eachOf(t, "dii_private", c, [&](const json& d, const Ctx& dc) {
        const Piece p = buildDescriptor(d, dc.path, c.texts);
        desc.diiPrivateData.insert(desc.diiPrivateData.end(), p.bytes.begin(), p.bytes.end());
    });
    // Raw bytes follow the descriptors built from "dii_private" in the same field. They need not
    // form whole descriptors, so a damaged ending can be written this way.
    const Bytes privateHex = hexBytes(t, "dii_private_hex", c);
    desc.diiPrivateData.insert(desc.diiPrivateData.end(), privateHex.begin(), privateHex.end());
    eachOf(t, "module_ids", c, [&](const json& m, const Ctx& mc) {
        desc.moduleIds.push_back(static_cast<uint16_t>(numberValue(m, 0xFFFF, mc)));
    });
    if (t.contains("second_stream")) {
        const json& second = need(t, "second_stream", c);
        const Ctx sc = c.at("second_stream");
        desc.secondTag = static_cast<uint16_t>(num(second, "component_tag", 0xFF, sc));
        num(second, "pid", 0x1FFF, sc); // read by the carriages
    }
    eachOf(t, "compressed_modules", c, [&](const json& m, const Ctx& mc) {
        desc.compressedModules.push_back(static_cast<uint16_t>(numberValue(m, 0xFFFF, mc)));
    });
    eachOf(t, "directories", c, [&](const json& d, const Ctx& dc) {
        if (!d.is_string())
            dc.fail("must be a string");
        desc.directories.push_back(d.get<std::string>());
    });
    // Counts the files made so far over all entries, with or without generated bytes; the default
    // seeds come from it.
    size_t index = 0;
    eachOf(t, "files", c, [&](const json& f, const Ctx& fc) {
        // With "count", the entry stands for that many files: "{n}" in the path is their
        // number from 0, and each file's generated bytes have a seed of their own.
        const size_t count = num(f, "count", 100000, 1, fc);
        std::optional<std::string> rawName;
        if (f.contains("raw_name_hex")) {
            const Bytes raw = hexBytes(f, "raw_name_hex", fc);
            rawName = std::string(raw.begin(), raw.end());
        }
        // With a raw name the entry gives a directory instead of a path, and an absent one means
        // the root. The raw bytes are used as they are, so "{n}" is looked for in the directory
        // only.
        const std::string pattern = rawName ? str(f, "directory", "", fc) : str(f, "path", fc);
        const size_t mark = pattern.find("{n}");
        if (count > 1 && mark == std::string::npos)
            fc.at("path").fail("a path standing for several files needs \"{n}\"");
        for (size_t n = 0; n < count; ++n) {
            CarouselFile file;
            file.rawName = rawName;
            file.ownModule = flag(f, "own_module", false, fc);
            file.deflate = flag(f, "deflate", false, fc);
            // Only the first "{n}" is replaced, and also when the entry stands for a single file:
            // "p{n}.htm" with a count of 3 gives p0.htm, p1.htm and p2.htm, with a count of 1 just
            // p0.htm.
            file.path = mark == std::string::npos ? pattern
                                                  : pattern.substr(0, mark) + std::to_string(n) + pattern.substr(mark + 3);
            // "text", "hex" and "fill" are not alternatives: whichever are present are joined in
            // this order, so a file can have a readable head and a generated body.
            if (f.contains("text")) {
                const std::string s = str(f, "text", fc);
                file.content.assign(s.begin(), s.end());
            }
            const Bytes hex = hexBytes(f, "hex", fc);
            file.content.insert(file.content.end(), hex.begin(), hex.end());
            if (f.contains("fill")) {
                const size_t length = num(f, "fill", 64u << 20, fc);
                // Without a seed, the third file of the carousel gets 3. Putting a file in front
                // of others therefore changes their generated bytes, and with them the modules of
                // a switched version. A given seed ties the content to the entry: its file number
                // n has seed + n.
                auto x = static_cast<uint32_t>(f.contains("seed") ? num(f, "seed", 0xFFFFFFFF, fc) + n : index + 1);
                for (size_t b = 0; b < length; ++b) {
                    x = x * 1103515245u + 12345u; // bytes that neither repeat nor compress
                    // Takes bits 16 to 23 because the low bits of such a generator repeat after a
                    // few steps. Seed 1 gives x = 1103527590 and the first byte 0xC6. The
                    // arithmetic is unsigned 32-bit and wraps by definition, so the bytes are the
                    // same on every platform.
                    file.content.push_back(static_cast<uint8_t>(x >> 16));
                }
            }
            ++index;
            desc.files.push_back(std::move(file));
        }
    });
    try {
        if (!previous)
            return buildCarousel(desc);
        const json& before = previous->carousel;
        auto messageOf = [](const std::vector<Section>& sections, const std::vector<std::string>& roles,
                            const char* role) {
            for (size_t i = 0; i < roles.size(); ++i)
                if (roles[i] == role)
                    return sections[i].bytes;
            return Bytes{};
        };
        // Works out whether the description still means the transaction id of the last version.
        // The sidecar has the id as sent, so a toggled bit 0 is undone first: sent 0x80000003 with
        // the update flag set comes from 0x80000002. If that is the given id, the flag is kept as
        // it was; otherwise the id was given anew and starts untoggled.
        auto keep = [&](const char* field, uint32_t given, bool& updated) {
            const bool was = before.at(std::string(field) + "_updated").get<bool>();
            const uint32_t base = before.at(std::string(field) + "_transaction_id").get<uint32_t>() ^ (was ? 1u : 0u);
            updated = given == base ? was : false;
            return given == base;
        };
        const bool sameDsi = keep("dsi", desc.dsiTransactionId, desc.dsiUpdated);
        const bool sameDii = keep("dii", desc.diiTransactionId, desc.diiUpdated);
        // A first build with the update flags as they were, needed to learn the digests of the new
        // modules. It is the final one if nothing has changed.
        BuiltCarousel built = buildCarousel(desc);
        // A module the description gives no version of keeps its last one, or takes the
        // next when its messages changed.
        std::set<uint16_t> given;
        for (const auto& settings : desc.moduleSettings)
            if (settings.version)
                given.insert(settings.id);
        // Last version's modules by id, each with its version and the digest of its content. A
        // module that is not among them is new and keeps the version just built.
        std::map<uint64_t, std::pair<uint64_t, std::string>> was;
        for (const auto& m : before.at("modules"))
            was[m.at("id")] = {m.at("version"), m.at("original_sha256")};
        bool bumped = false;
        for (const auto& m : built.sidecar.at("modules")) {
            const auto id = m.at("id").get<uint16_t>();
            auto it = was.find(id);
            if (it == was.end() || given.count(id))
                continue;
            // Also needed when the content is the same: a module raised to 1 by an earlier switch
            // is built here with the carousel's default version 0, and must be set to 1 again. The
            // cast makes 255 go on to 0.
            const auto version =
                static_cast<uint8_t>(it->second.first + (it->second.second != m.at("original_sha256") ? 1 : 0));
            if (version != m.at("version")) {
                CarouselModuleSettings next;
                next.id = id;
                next.version = version;
                desc.moduleSettings.push_back(std::move(next));
                // Only noted here, because the loop runs over the sidecar of `built`; building
                // again inside it would destroy what is being iterated. One further build then
                // covers all raised modules.
                bumped = true;
            }
        }
        if (bumped)
            built = buildCarousel(desc);
        // Must follow the settling of the module versions, since the DII lists them. Both messages
        // were built with the same update flag, so any difference in their bytes is a real change
        // and toggles the bit. An id given anew already tells receivers of the change and is left
        // alone.
        if (sameDii && messageOf(built.sections, built.roles, "dii") !=
                           messageOf(previous->sections, previous->sectionRoles, "dii")) {
            desc.diiUpdated = !desc.diiUpdated;
            built = buildCarousel(desc);
        }
        // The same test for the DSI. The toggled DII before it does not disturb it, because
        // references keep the transaction ids as given.
        if (sameDsi && messageOf(built.sections, built.roles, "dsi") !=
                           messageOf(previous->sections, previous->sectionRoles, "dsi")) {
            desc.dsiUpdated = !desc.dsiUpdated;
            built = buildCarousel(desc);
        }
        return built;
    } catch (const ValueError& e) {
        c.fail(e.what());
    }
}

BuiltTable buildVersion(const json& t, const Ctx& c, const BuiltTable* previous = nullptr)
{
    BuiltTable out;
    out.kind = str(t, "table", c);
    auto it = kinds().find(out.kind);
    if (it == kinds().end())
        c.at("table").fail("unknown table \"" + out.kind + "\"");
    const Kind& k = it->second;
    out.name = str(t, "name", out.kind, c);
    // Checked before the PID is read, so that the 0 put in place of -1 below can never end up as
    // the PID of such a table.
    if (k.defaultPid < 0 && !t.contains("pid"))
        c.at("pid").fail("missing (a " + out.kind + " has no usual PID)");
    out.pid = static_cast<uint16_t>(num(t, "pid", 0x1FFF, static_cast<uint64_t>(std::max(k.defaultPid, 0)), c));
    out.repeatMs = static_cast<unsigned>(num(t, "repeat_ms", 3600000, k.repeatMs, c));
    // Only the builders get the recording context. `c` itself records nothing and is used for
    // fields that belong to the carriage of the table rather than its content.
    Ctx inner = c;
    inner.texts = &out.texts;
    inner.times = &out.times;
    if (out.kind == "carousel") {
        BuiltCarousel built = buildCarouselTable(t, inner, previous);
        out.sections = std::move(built.sections);
        out.sectionRoles = std::move(built.roles);
        out.carousel = std::move(built.sidecar);
        // Repetition periods of their own for the control messages, or blocks on a second
        // stream: each kind of message is carried on its own.
        if (t.contains("dsi_repeat_ms") || t.contains("dii_repeat_ms") || t.contains("second_stream") ||
            t.contains("stream_events")) {
            // The three periods fall back to the table's own. They are read only under the
            // condition above: "events_repeat_ms" without one of the fields named there stays
            // unread and is refused as unknown.
            const unsigned dsiMs = static_cast<unsigned>(num(t, "dsi_repeat_ms", 3600000, out.repeatMs, c));
            const unsigned diiMs = static_cast<unsigned>(num(t, "dii_repeat_ms", 3600000, out.repeatMs, c));
            const unsigned eventsMs = static_cast<unsigned>(num(t, "events_repeat_ms", 3600000, out.repeatMs, c));
            const uint16_t secondPid =
                t.contains("second_stream")
                    ? static_cast<uint16_t>(num(t.at("second_stream"), "pid", 0x1FFF, c.at("second_stream")))
                    : out.pid;
            for (const auto& [role, pid, period] : {std::tuple<const char*, uint16_t, unsigned>{"dsi", out.pid, dsiMs},
                                                    {"dii", out.pid, diiMs},
                                                    {"ddb", out.pid, out.repeatMs},
                                                    {"ddb_second", secondPid, out.repeatMs},
                                                    {"events", out.pid, eventsMs}}) {
                Carriage carriage{role, pid, period, {}};
                // A carriage refers to its sections by their index in `out.sections` and copies
                // nothing, so from here on sections must not be inserted, removed or reordered.
                // Roles without sections get no carriage.
                for (size_t i = 0; i < out.sectionRoles.size(); ++i)
                    if (out.sectionRoles[i] == role)
                        carriage.sections.push_back(i);
                if (!carriage.sections.empty())
                    out.carriages.push_back(std::move(carriage));
            }
        }
    } else {
        out.sections = buildOne(out.kind, k, t, inner);
    }
    // Comes last, so the damage is done to finished sections with their lengths and CRCs already
    // in place. A plain string names the fault and hits section 0; an object can choose the
    // section.
    if (t.contains("fault")) {
        markUsed(t, "fault");
        const json& f = t.at("fault");
        const Ctx fc = c.at("fault");
        const std::string name = f.is_string() ? f.get<std::string>() : str(f, "name", fc);
        const size_t index = f.is_object() ? num(f, "section", 255, 0, fc) : 0;
        if (index >= out.sections.size())
            fc.at("section").fail("the table has " + std::to_string(out.sections.size()) + " sections");
        Section& s = out.sections[index];
        // Handled here because it depends on the kind of table, which applyFault is not told. The
        // 8-byte TDT is cut to 6 and its length set to 3 to match: the section is well formed, but
        // its time stops after the day number and the hour.
        if (name == "short_tdt") {
            if (out.kind != "tdt")
                fc.fail("short_tdt is a fault of a tdt");
            s.bytes.resize(6);
            s.bytes[2] = 3;
            s.fault = name;
            s.faultOffset = 3;
        } else {
            try {
                applyFault(s, name);
            } catch (const ValueError& e) {
                fc.fail(e.what());
            }
        }
    }
    return out;
}

} // namespace

std::vector<BuiltTable> buildTables(const json& description)
{
    const Ctx root{};
    if (!description.is_object())
        throw DescriptionError("the description must be a JSON object");
    // The fields beside "tables" are let through by name only, nothing in this function reads
    // them. A new top-level field has to be added here or every description using it is refused.
    for (const auto& [key, value] : description.items())
        if (key != "tables" && key != "packet_size" && key != "stream" && key != "replace" && key != "scramble" &&
            key != "emm")
            throw DescriptionError(key + ": unknown field");
    const json& tables = need(description, "tables", root);
    if (!tables.is_array())
        root.at("tables").fail("must be an array");
    std::vector<BuiltTable> out;
    for (size_t i = 0; i < tables.size(); ++i) {
        const Ctx c = root.at("tables").at(i);
        const json& t = tables[i];
        // The marks are addresses, and memory freed by one table can be used again by the next.
        // Stale marks could then pass a misspelt field as read.
        usedFields.clear();
        out.push_back(buildVersion(t, c));
        out.back().group = i;
        // Fetched before the check, because the field must be marked as read by then. The check
        // does not go into it: the patches are checked later, as part of the versions they
        // produce.
        const json& then = arr(t, "then", c);
        checkAllRead(t, c.path, "then");
        // A switch at 0 would compete with the first version for the start of the stream; starting
        // from 0 and asking for a rise excludes it as well as equal or falling times.
        unsigned last = 0;
        json current = t;
        current.erase("then");
        for (size_t v = 0; v < then.size(); ++v) {
            const Ctx vc = c.at("then").at(v);
            const unsigned at = static_cast<unsigned>(num(then[v], "at_ms", 86400000, vc));
            if (at <= last)
                vc.at("at_ms").fail("switch points must rise");
            last = at;
            json patch = then[v];
            patch.erase("at_ms");
            // JSON merge patch, applied to the result of the previous switch, so changes add up.
            // Objects are merged field by field, null removes a field, and an array is replaced as
            // a whole: to change one service of an SDT, the patch must list all its services.
            current.merge_patch(patch);
            // A fault holds for one version only and is not inherited. It is taken from the patch
            // afresh, because merging would mix the fields of two faults, such as the section of
            // the old one with the name of the new.
            current.erase("fault");
            if (patch.contains("fault"))
                current["fault"] = patch["fault"];
            usedFields.clear();
            // The pointer to the last version is good only until the next push_back, which may
            // move the vector's elements; here it is used up before `b` is added. Errors name the
            // switch's path, even for a field inherited from the first version.
            BuiltTable b = buildVersion(current, vc, &out.back());
            checkAllRead(current, vc.path);
            b.atMs = at;
            b.group = i;
            out.push_back(std::move(b));
        }
    }
    return out;
}

json describe(const BuiltTable& t)
{
    json sections = json::array();
    for (const Section& s : t.sections) {
        json e = {{"table_id", s.bytes[0]},
                  {"length", s.bytes.size()},
                  {"crc", s.hasCrc},
                  {"crc_valid", s.crcValid},
                  {"hex", hexOf(s.bytes)}};
        // Only the long form has these fields, and the size is tested too because a fault may have
        // cut the section short. They are read from the final bytes, damage included: a sixth byte
        // of 0xC7 gives version (0xC7 >> 1) & 0x1F = 3 and current_next true.
        if (s.bytes[1] & 0x80 && s.bytes.size() >= 8) {
            e["extension"] = s.bytes[3] << 8 | s.bytes[4];
            e["version"] = (s.bytes[5] >> 1) & 0x1F;
            e["current_next"] = (s.bytes[5] & 1) != 0;
            e["section_number"] = s.bytes[6];
            e["last_section_number"] = s.bytes[7];
        }
        if (!s.fault.empty()) {
            e["fault"] = s.fault;
            e["fault_offset"] = s.faultOffset;
        }
        sections.push_back(std::move(e));
    }
    json out = {{"name", t.name},   {"table", t.kind},       {"pid", t.pid},     {"repeat_ms", t.repeatMs},
                {"at_ms", t.atMs},  {"sections", sections},  {"texts", t.texts}, {"times", t.times}};
    // Left out for the other kinds, so a reader must ask for "carousel" and "carriages" before
    // using them. Without carriages, "pid" and "repeat_ms" of the table hold for all its sections.
    if (!t.carousel.is_null())
        out["carousel"] = t.carousel;
    if (!t.carriages.empty()) {
        out["carriages"] = json::array();
        for (const Carriage& c : t.carriages)
            out["carriages"].push_back(
                {{"role", c.role}, {"pid", c.pid}, {"repeat_ms", c.repeatMs}, {"sections", c.sections}});
    }
    return out;
}

} // namespace tsw
