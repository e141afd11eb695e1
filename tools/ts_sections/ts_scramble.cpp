/*
 * Turns a finished transport stream into a protected one in two independent passes, each of which
 * copies its input, checks a JSON object and overwrites packets in place, so length and byte
 * offsets hold. One pass encrypts chosen PIDs with a control word that changes by crypto period
 * and puts ECMs with the words into null packets. The other builds EMM sections from a message
 * list and spreads them over null packets in time order. Both walk the packets front to back and
 * take each packet's time from the PCRs. Since both consume null packets, the pass that runs
 * second finds fewer of them.
 */
#include "ts_scramble.h"

#include "cdca_sim_format.h"
#include "ts_description.h"
#include "ts_mux.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

extern "C" {
#include <dvbcsa/dvbcsa.h>
}

namespace tsw {
namespace {

using json = nlohmann::json;

// Stands in when the description gives no ecm.key; a given key replaces all 16 bytes.
constexpr uint8_t kDefaultEcmKey[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                        0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

// The struct wraps the array so that a word can be copied, paired and kept in a vector, which a
// bare array cannot.
struct Word {
    uint8_t b[8];
};

// Holds the checked settings of one scrambling pass. A zero ecmPid or product means "not given":
// the accepted ranges start at 0x20 and 1, so a real value can't be mistaken for a missing one.
// The key has no initialiser and must be filled before use, which parse does first.
struct Config {
    std::set<uint16_t> pids{0x100, 0x101};
    unsigned periodMs = 10000;
    std::vector<std::pair<Word, Word>> words; // {even, odd}
    uint16_t ecmPid = 0;
    uint16_t op = 3;
    uint32_t product = 0;
    uint8_t key[16];
    unsigned repeatMs = 100;
};

[[noreturn]] void fail(const std::string& what) { throw DescriptionError("scramble." + what); }

// Interpolation needs a PCR on either side of a packet, so fewer than two is an error. `what`
// names the calling pass in the message, as both passes share this check.
std::vector<std::pair<size_t, uint64_t>> timedBy(const Bytes& ts, const std::string& what)
{
    auto pcrs = pcrOffsets(ts);
    if (pcrs.size() < 2)
        throw DescriptionError(what + ": the stream has no PCRs to time it by");
    return pcrs;
}

// The time (ms from the first PCR) of the packet at byte `at`, between the PCRs around it,
// linearly by byte. `next` is the walk's index of the PCR at or after the packet; packets
// are visited in order.
double packetMs(const std::vector<std::pair<size_t, uint64_t>>& pcrs, size_t& next, size_t at)
{
    // The index only moves forward, so start it at 0 and call with rising `at`; going back would
    // give a wrong interval. It stops on a PCR that lies exactly at the packet.
    while (next + 1 < pcrs.size() && pcrs[next].first < at)
        ++next;
    const uint64_t t0 = pcrs.front().second;
    // No interpolation outside the PCRs: packets before the first get time 0, and packets after
    // the last all get the last PCR's time. Dividing by 27000 turns 27 MHz ticks into
    // milliseconds.
    if (next == 0 || pcrs[next].first < at)
        return static_cast<double>(pcrs[next].second - t0) / 27000.0;
    const auto& [a, pa] = pcrs[next - 1];
    const auto& [b, pb] = pcrs[next];
    // With PCRs of 0 at byte 0 and 270000 at byte 1880, the packet at byte 940 lies halfway, at
    // 135000 ticks or 5 ms. The tick differences are unsigned, so PCR values must rise along the
    // stream.
    return (static_cast<double>(pa - t0) +
            static_cast<double>(pb - pa) * static_cast<double>(at - a) / static_cast<double>(b - a)) /
           27000.0;
}

// Negative numbers and fractions, even 100.0, are not unsigned JSON integers and fail here. The
// range is compared in 64 bits before narrowing, so 4294967297 is refused rather than wrapped to
// 1.
unsigned number(const json& j, const std::string& name, unsigned low, unsigned high)
{
    if (!j.is_number_unsigned() || j.get<unsigned long long>() < low || j.get<unsigned long long>() > high)
        fail(name + ": must be a whole number in [" + std::to_string(low) + ", " + std::to_string(high) + "]");
    return j.get<unsigned>();
}

void hexInto(const json& j, const std::string& name, uint8_t* out, size_t n)
{
    // The length is settled first, so that the substr calls below stay inside the string.
    if (!j.is_string() || j.get<std::string>().size() != n * 2)
        fail(name + ": must be " + std::to_string(n * 2) + " hex digits");
    const std::string s = j.get<std::string>();
    for (size_t i = 0; i < n; ++i) {
        const std::string two = s.substr(i * 2, 2);
        // Both characters are tested because stoul alone is too lenient: it would take " f" or
        // "+f" as a number.
        if (!std::isxdigit(static_cast<unsigned char>(two[0])) || !std::isxdigit(static_cast<unsigned char>(two[1])))
            fail(name + ": must be " + std::to_string(n * 2) + " hex digits");
        out[i] = static_cast<uint8_t>(std::stoul(two, nullptr, 16));
    }
}

// Builds the settings from defaults plus the given fields and throws on an unknown name, so a
// misspelt field can't pass silently. Checks that span several fields wait until after the loop,
// which keeps them independent of field order.
Config parse(const json& s)
{
    if (!s.is_object())
        fail("must be an object");
    Config c;
    std::memcpy(c.key, kDefaultEcmKey, sizeof c.key);
    for (const auto& [k, v] : s.items()) {
        if (k == "pids") {
            if (!v.is_array() || v.empty())
                fail("pids: must be a list of PIDs");
            // A given list replaces the default PIDs instead of adding to them.
            c.pids.clear();
            for (const json& p : v)
                c.pids.insert(static_cast<uint16_t>(number(p, "pids", 0x20, 0x1FFE)));
        } else if (k == "crypto_period_ms") {
            c.periodMs = number(v, k, 100, 600000);
        } else if (k == "control_words") {
            if (!v.is_array() || v.empty())
                fail("control_words: must be a list of {even, odd}");
            for (const json& pair : v) {
                if (!pair.is_object() || !pair.contains("even") || !pair.contains("odd") || pair.size() != 2)
                    fail("control_words: each entry is {even, odd}");
                std::pair<Word, Word> w;
                hexInto(pair.at("even"), "control_words.even", w.first.b, 8);
                hexInto(pair.at("odd"), "control_words.odd", w.second.b, 8);
                c.words.push_back(w);
            }
        } else if (k == "seed") {
            // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sixteen pairs on any
            // platform. Each byte is bits 16 to 23 of the next state: seed 0 starts at x = 1,
            // steps to 1103527590 and yields 0xC6 as the first byte. The pairs are appended, so
            // they follow the entries of control_words if both are given.
            uint32_t x = number(v, k, 0, 0xFFFFFFFFu) * 2654435761u + 1;
            for (int i = 0; i < 16; ++i) {
                std::pair<Word, Word> w;
                for (uint8_t* b : {w.first.b, w.second.b})
                    for (int j = 0; j < 8; ++j) {
                        x = x * 1103515245u + 12345u;
                        b[j] = static_cast<uint8_t>(x >> 16);
                    }
                c.words.push_back(w);
            }
        } else if (k == "ecm") {
            if (!v.is_object())
                fail("ecm: must be an object");
            for (const auto& [ek, ev] : v.items()) {
                if (ek == "pid")
                    c.ecmPid = static_cast<uint16_t>(number(ev, "ecm.pid", 0x20, 0x1FFE));
                else if (ek == "operator")
                    c.op = static_cast<uint16_t>(number(ev, "ecm.operator", 0, 0xFFFF));
                else if (ek == "product")
                    c.product = number(ev, "ecm.product", 1, 0xFFFFFFFFu);
                else if (ek == "key")
                    hexInto(ev, "ecm.key", c.key, 16);
                else if (ek == "repeat_ms")
                    c.repeatMs = number(ev, "ecm.repeat_ms", 10, 10000);
                else
                    fail("ecm." + ek + ": unknown field");
            }
        } else {
            fail(k + ": unknown field");
        }
    }
    if (c.words.empty())
        fail("control_words or seed: one is needed");
    if (!c.ecmPid || !c.product)
        fail("ecm: pid and product are needed");
    // Scrambled ECMs would be useless to a receiver, which needs them in the clear to get the
    // words.
    if (c.pids.count(c.ecmPid))
        fail("ecm.pid: must not be scrambled");
    return c;
}

// Both the encryption and the ECMs take their words from here, which keeps them in agreement. With
// three entries, periods 0 to 5 use entry 0 even, 1 odd, 2 even, 0 odd, 1 even, 2 odd, and then
// repeat. The list must not be empty, because of the modulo; parse sees to that.
const Word& wordOf(const Config& c, size_t period)
{
    const auto& pair = c.words[period % c.words.size()];
    return period % 2 == 0 ? pair.first : pair.second;
}

std::string hex(const uint8_t* b, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

// The ECM packet of the pair that starts with period `k`.
Bytes ecmPacket(const Config& c, size_t k, uint8_t counter)
{
    CdcaSimEcm e{};
    // The table id alternates between 0x80 and 0x81 with the pair, so a receiver can tell a new
    // pair from a repetition of the last one.
    e.tableId = static_cast<uint8_t>(0x80 + (k & 1));
    e.operatorId = c.op;
    e.productId = c.product;
    // Two neighbouring periods have opposite parity, so this fills both slots. For k = 3, the odd
    // slot gets the word of period 3 and the even slot that of period 4.
    for (size_t p : {k, k + 1})
        std::memcpy(p % 2 == 0 ? e.even : e.odd, wordOf(c, p).b, 8);
    uint8_t section[CDCA_SIM_ECM_SIZE];
    if (CdcaSimEcm_build(&e, c.key, section, sizeof section) != CDCA_SIM_ECM_SIZE)
        fail("ecm: cannot be built");
    Bytes payload(1 + sizeof section, 0); // pointer field 0, then the section
    std::memcpy(payload.data() + 1, section, sizeof section);
    return packet(c.ecmPid, true, counter, payload);
}

} // namespace

// Makes one pass over the packets: a null packet may become an ECM, a clear packet of a chosen PID
// is encrypted, and the rest stay as they are. The PCR list comes from the input and stays valid
// for the copy, since packets are replaced where they stand. The sidecar is written only on
// success.
Bytes scrambleStream(const Bytes& in, const json& scramble, json* sidecar)
{
    const Config c = parse(scramble);
    const auto pcrs = timedBy(in, "scramble");
    Bytes ts = in;
    size_t next = 0; // the PCR at or after the packet
    std::map<size_t, dvbcsa_key_t*> keys;
    json periods = json::array();
    long lastPeriod = -1;
    // The starting values make the first null packet carry an ECM: no pair equals -1, and no time
    // is below 0.
    long sentPair = -1;
    double nextEcmMs = 0;
    uint8_t ecmCounter = 0;
    size_t ecms = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const double ms = packetMs(pcrs, next, at);
        const size_t k = static_cast<size_t>(ms / c.periodMs);
        // The crypto period follows time alone, so a change can fall on any packet, whatever its
        // PID. That packet's offset closes the previous entry, with end_byte exclusive, and opens
        // the next.
        if (static_cast<long>(k) != lastPeriod) {
            if (!periods.empty())
                periods.back()["end_byte"] = at;
            periods.push_back({{"index", k},
                               {"parity", k % 2 == 0 ? "even" : "odd"},
                               {"control_word", hex(wordOf(c, k).b, 8)},
                               {"first_byte", at}});
            lastPeriod = static_cast<long>(k);
        }
        uint8_t* p = &ts[at];
        const uint16_t pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
        if (pid == 0x1FFF) {
            const double half = c.periodMs / 2.0;
            // Pairs run half a period behind the crypto periods, so a word is announced before it
            // is used. With a period of 10000 ms, pair 0 lasts until 15000 and pair 1 starts
            // there; it holds the word for period 2, which takes effect at 20000. Times below half
            // a period are caught first, as the subtraction would go negative.
            const size_t pair = ms < half ? 0 : static_cast<size_t>((ms - half) / c.periodMs);
            // A change of pair doesn't wait for the repeat interval, or the next word could go out
            // late.
            if (ms >= nextEcmMs || static_cast<long>(pair) != sentPair) {
                const Bytes e = ecmPacket(c, pair, ecmCounter);
                // The continuity counter has four bits and moves only when an ECM is written.
                ecmCounter = static_cast<uint8_t>((ecmCounter + 1) & 15);
                std::copy(e.begin(), e.end(), ts.begin() + static_cast<long>(at));
                // Counted from the packet really used, so a long stretch without null packets is
                // not followed by a burst of overdue ECMs.
                nextEcmMs = ms + c.repeatMs;
                sentPair = static_cast<long>(pair);
                ++ecms;
            }
            continue;
        }
        // Skips other PIDs, packets already marked as scrambled, which would otherwise be
        // encrypted twice, and packets without payload.
        if (!c.pids.count(pid) || (p[3] & 0xC0) || !(p[3] & 0x10))
            continue;
        size_t start = 4;
        // The header and adaptation field stay clear, so PCRs remain readable. An adaptation
        // length of 7 puts the payload at byte 12, leaving 176 bytes to encrypt; a length of 183
        // leaves none.
        if (p[3] & 0x20)
            start = 5 + p[4];
        if (start >= 188)
            continue;
        // The map lookup creates a null entry on a period's first encrypted packet; the key is
        // then set up once and reused for the rest of the period.
        dvbcsa_key_t*& key = keys[k];
        if (!key) {
            key = dvbcsa_key_alloc();
            dvbcsa_cw_t cw;
            std::memcpy(cw, wordOf(c, k).b, 8);
            dvbcsa_key_set(cw, key);
        }
        dvbcsa_encrypt(key, p + start, static_cast<unsigned>(188 - start));
        // Scrambling control bits 10 mean the even word and 11 the odd one. They must match the
        // slot the ECM uses for the same period, and both follow the period's parity.
        p[3] = static_cast<uint8_t>((p[3] & 0x3F) | (k % 2 == 0 ? 0x80 : 0xC0));
    }
    for (auto& [k, key] : keys)
        dvbcsa_key_free(key);
    if (!periods.empty())
        periods.back()["end_byte"] = ts.size();
    if (ecms == 0)
        throw DescriptionError("scramble: no null packet left for the ECMs");
    if (sidecar)
        *sidecar = {{"pids", c.pids},
                    {"crypto_period_ms", c.periodMs},
                    {"ecm_pid", c.ecmPid},
                    {"ecm_packets", ecms},
                    {"periods", periods}};
    return ts;
}

} // namespace tsw

namespace tsw {
namespace {

constexpr uint8_t kDefaultEmmKey[16] = {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
                                        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

// A message ready to send: the section is complete, so the sending loop only has to cut it into
// packets.
struct EmmMessage {
    double atMs = 0;
    std::string command;
    Bytes section;
};

[[noreturn]] void emmFail(const std::string& what) { throw DescriptionError("emm." + what); }

unsigned emmNumber(const json& j, const std::string& name, unsigned low, unsigned high)
{
    if (!j.is_number_unsigned() || j.get<unsigned long long>() < low || j.get<unsigned long long>() > high)
        emmFail(name + ": must be a whole number in [" + std::to_string(low) + ", " + std::to_string(high) + "]");
    return j.get<unsigned>();
}

std::string emmText(const json& j, const std::string& name, size_t most)
{
    // The limit counts bytes, not characters. A NUL is refused because the text is later copied as
    // a C string, which would end there.
    if (!j.is_string() || j.get<std::string>().size() > most || j.get<std::string>().find('\0') != std::string::npos)
        emmFail(name + ": must be a text of at most " + std::to_string(most) + " bytes");
    return j.get<std::string>();
}

// Days since 1 January 2000 of "YYYY-MM-DD", or the number itself.
CdcaDate emmDate(const json& j, const std::string& name)
{
    if (j.is_number_unsigned())
        return static_cast<CdcaDate>(emmNumber(j, name, 0, 0xFFFF));
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The %c catches trailing characters: "2024-05-01x" converts four items instead of three and
    // is refused.
    if (!j.is_string() || std::sscanf(j.get<std::string>().c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 ||
        y < 2000 || m < 1 || m > 12 || d < 1 || d > 31)
        emmFail(name + ": must be \"YYYY-MM-DD\" from 2000 on, or days since 2000-01-01");
    // Days from the civil date (proleptic Gregorian), counted from 2000-01-01.
    const int yy = y - (m <= 2);
    // Years are counted from March, which puts the leap day last: January and February belong to
    // the year before. 2000-01-01 gives era 4 and day 146037 of it, so 584388 + 146037 - 730425 =
    // 0; 2000-03-01 gives 60. The earlier test for 2000 keeps the result from going negative.
    const int era = yy / 400;
    const int yoe = yy - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = static_cast<long>(era) * 146097 + doe - 730425;
    if (days > 0xFFFF)
        emmFail(name + ": past the last date a card holds");
    return static_cast<CdcaDate>(days);
}

// Checks one message and builds its section with the card number and key. Apart from at_ms and
// command, top-level fields are optional and keep the defaults set below when left out.
EmmMessage emmMessage(const json& m, const std::string& at, const std::string& card, const uint8_t* key)
{
    if (!m.is_object() || !m.contains("at_ms") || !m.contains("command"))
        emmFail(at + ": each message is {at_ms, command, ...}");
    EmmMessage out;
    out.atMs = emmNumber(m.at("at_ms"), at + ".at_ms", 0, 86400000);
    if (!m.at("command").is_string())
        emmFail(at + ".command: must be a text");
    out.command = m.at("command").get<std::string>();
    // Maps each command to its code and the fields it may have. A new field needs a name here and
    // a branch in the chain below; with only the name, it would be accepted and ignored.
    static const std::map<std::string, std::pair<uint8_t, std::set<std::string>>> kinds = {
        {"grant", {CDCA_SIM_EMM_GRANT, {"operator", "product", "begin", "end", "tape"}}},
        {"revoke", {CDCA_SIM_EMM_REVOKE, {"operator", "product"}}},
        {"mail", {CDCA_SIM_EMM_MAIL, {"id", "importance", "title", "body"}}},
        {"lock", {CDCA_SIM_EMM_LOCK, {"frequency", "symbol_rate", "modulation", "pcr_pid", "components"}}},
        {"unlock", {CDCA_SIM_EMM_UNLOCK, {}}},
        {"osd", {CDCA_SIM_EMM_OSD, {"style", "text"}}},
        {"fingerprint", {CDCA_SIM_EMM_FINGER, {"card_id"}}},
    };
    const auto kind = kinds.find(out.command);
    if (kind == kinds.end())
        emmFail(at + ".command: one of grant, revoke, mail, lock, unlock, osd, fingerprint");
    CdcaSimEmm e{};
    std::snprintf(e.cardNumber, sizeof e.cardNumber, "%s", card.c_str());
    e.command = kind->second.first;
    e.osdStyle = 1;
    // The highest value emmDate can return, so a grant without an end date gets the latest
    // possible one.
    e.endDate = 0xFFFF;
    for (const auto& [k, v] : m.items()) {
        const std::string name = at + "." + k;
        if (k == "at_ms" || k == "command")
            continue;
        if (!kind->second.second.count(k))
            emmFail(name + ": not a field of " + out.command);
        if (k == "operator")
            e.operatorId = static_cast<uint16_t>(emmNumber(v, name, 0, 0xFFFF));
        else if (k == "product")
            e.productId = emmNumber(v, name, 0, 0xFFFFFFFFu);
        else if (k == "begin")
            e.beginDate = emmDate(v, name);
        else if (k == "end")
            e.endDate = emmDate(v, name);
        else if (k == "tape")
            e.tape = static_cast<uint8_t>(emmNumber(v, name, 0, 1));
        else if (k == "id")
            e.mailId = emmNumber(v, name, 0, 0xFFFFFFFFu);
        else if (k == "importance")
            e.importance = static_cast<uint8_t>(emmNumber(v, name, 0, 255));
        else if (k == "title")
            std::snprintf(e.title, sizeof e.title, "%s", emmText(v, name, CDCA_SIM_MAIL_TITLE_MAX).c_str());
        else if (k == "body")
            std::snprintf(e.body, sizeof e.body, "%s", emmText(v, name, CDCA_SIM_MAIL_BODY_MAX).c_str());
        else if (k == "frequency")
            e.lock.frequency = emmNumber(v, name, 0, 0xFFFFFFFFu);
        else if (k == "symbol_rate")
            e.lock.m_symbol_rate = emmNumber(v, name, 0, 0xFFFFFFFFu);
        else if (k == "modulation")
            e.lock.m_Modulation = static_cast<uint8_t>(emmNumber(v, name, 0, 255));
        else if (k == "pcr_pid")
            e.lock.m_wPcrPid = static_cast<uint16_t>(emmNumber(v, name, 0, 0x1FFF));
        else if (k == "components") {
            // The size is checked before the loop, which writes into a fixed array.
            if (!v.is_array() || v.size() > CDCA_SIM_LOCK_COMPONENTS_MAX)
                emmFail(name + ": must be a list of at most " + std::to_string(CDCA_SIM_LOCK_COMPONENTS_MAX) +
                        " {pid, ecm_pid, type}");
            e.lock.m_ComponentNum = static_cast<uint8_t>(v.size());
            for (size_t i = 0; i < v.size(); ++i) {
                const std::string cn = name + "[" + std::to_string(i) + "]";
                const json& c = v[i];
                if (!c.is_object() || !c.contains("pid") || !c.contains("type"))
                    emmFail(cn + ": each component is {pid, ecm_pid, type}");
                CALockComponent& to = e.lock.components[i];
                // Set before the fields are read, so that a component without ecm_pid keeps this
                // value.
                to.ecmPid = 0x1FFF;
                for (const auto& [ck, cv] : c.items()) {
                    if (ck == "pid")
                        to.componentPid = static_cast<uint16_t>(emmNumber(cv, cn + ".pid", 0, 0x1FFF));
                    else if (ck == "ecm_pid")
                        to.ecmPid = static_cast<uint16_t>(emmNumber(cv, cn + ".ecm_pid", 0, 0x1FFF));
                    else if (ck == "type")
                        to.streamType = static_cast<uint8_t>(emmNumber(cv, cn + ".type", 1, 4));
                    else
                        emmFail(cn + "." + ck + ": unknown field");
                }
            }
        } else if (k == "style")
            e.osdStyle = static_cast<uint8_t>(emmNumber(v, name, 1, 2));
        else if (k == "text")
            std::snprintf(e.osdText, sizeof e.osdText, "%s", emmText(v, name, CDCA_SIM_OSD_TEXT_MAX).c_str());
        else if (k == "card_id")
            e.cardId = emmNumber(v, name, 0, 0xFFFFFFFFu);
    }
    uint8_t section[CDCA_SIM_EMM_MAX];
    const int n = CdcaSimEmm_build(&e, key, section, sizeof section);
    if (n <= 0)
        emmFail(at + ": cannot be built");
    out.section.assign(section, section + n);
    return out;
}

} // namespace

// Reads the settings, builds all sections, and only then walks the stream, so a bad message fails
// before a packet is touched. One section is sent at a time; a message that falls due meanwhile
// waits its turn and goes out later than its at_ms.
Bytes emmStream(const Bytes& in, const json& emm, json* sidecar)
{
    if (!emm.is_object())
        emmFail("must be an object");
    uint16_t pid = 0;
    std::string card = "8000302100000001";
    uint8_t key[16];
    std::memcpy(key, kDefaultEmmKey, sizeof key);
    const json* messages = nullptr;
    for (const auto& [k, v] : emm.items()) {
        if (k == "pid")
            pid = static_cast<uint16_t>(emmNumber(v, k, 0x20, 0x1FFE));
        else if (k == "card") {
            // A value that is not a string becomes empty and so fails the 16-digit test below.
            card = v.is_string() ? v.get<std::string>() : std::string();
            if (card.size() != 16 || card.find_first_not_of("0123456789") != std::string::npos)
                emmFail("card: must be 16 digits");
        } else if (k == "key") {
            if (!v.is_string() || v.get<std::string>().size() != 32 ||
                v.get<std::string>().find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                emmFail("key: must be 32 hex digits");
            for (size_t i = 0; i < 16; ++i)
                key[i] = static_cast<uint8_t>(std::stoul(v.get<std::string>().substr(i * 2, 2), nullptr, 16));
        } else if (k == "messages") {
            if (!v.is_array() || v.empty())
                emmFail("messages: must be a list of messages");
            // Only remembered here, because building a message needs the final card and key.
            messages = &v;
        } else
            emmFail(k + ": unknown field");
    }
    if (!pid || !messages)
        emmFail("pid and messages are needed");
    std::vector<EmmMessage> list;
    for (size_t i = 0; i < messages->size(); ++i)
        list.push_back(emmMessage((*messages)[i], "messages[" + std::to_string(i) + "]", card, key));
    // Sent in time order; equal times keep the description's order.
    std::vector<size_t> order(list.size());
    // Indexes are sorted instead of the messages, so offsets and the sidecar keep the
    // description's numbering. Times 500, 100, 500 give the order 1, 0, 2.
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return list[a].atMs < list[b].atMs; });

    const auto pcrs = timedBy(in, "emm");
    Bytes ts = in;
    size_t next = 0, sent = 0, done = 0; // bytes of the current section already out
    uint8_t counter = 0;
    std::vector<long> offsets(list.size(), -1);
    for (size_t at = 0; at + 188 <= ts.size() && sent < order.size(); at += 188) {
        const double ms = packetMs(pcrs, next, at);
        uint8_t* p = &ts[at];
        if (((p[1] & 0x1F) << 8 | p[2]) != 0x1FFF)
            continue;
        const EmmMessage& m = list[order[sent]];
        // The time matters only before a section starts. Once begun, it continues in the next null
        // packets without a further check.
        if (done == 0 && ms < m.atMs)
            continue;
        // A section's first packet starts with the pointer field 0.
        const size_t head = done == 0 ? 1 : 0;
        if (done == 0)
            offsets[order[sent]] = static_cast<long>(at);
        // The pointer field takes one of the first packet's 184 payload bytes. A 400-byte section
        // is cut into 183, 184 and 33 bytes, and the next section starts in a new packet.
        const size_t take = std::min(184 - head, m.section.size() - done);
        Bytes payload(head + take, 0);
        std::memcpy(payload.data() + head, m.section.data() + done, take);
        const Bytes out = packet(pid, done == 0, counter, payload);
        counter = static_cast<uint8_t>((counter + 1) & 15);
        std::copy(out.begin(), out.end(), ts.begin() + static_cast<long>(at));
        done += take;
        if (done == m.section.size()) {
            done = 0;
            ++sent;
        }
    }
    // Also catches a section that was begun but not finished; the exception means no stream with a
    // partial message is returned.
    if (sent < order.size())
        emmFail("messages[" + std::to_string(order[sent]) + "]: past the end of the stream or no null packet for it");
    if (sidecar) {
        json out = json::array();
        for (size_t i = 0; i < list.size(); ++i)
            out.push_back({{"index", i},
                           {"command", list[i].command},
                           {"at_ms", list[i].atMs},
                           {"section", hex(list[i].section.data(), list[i].section.size())},
                           {"offset", offsets[i]}});
        *sidecar = {{"pid", pid}, {"card", card}, {"messages", out}};
    }
    return ts;
}

} // namespace tsw
