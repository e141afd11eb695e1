#include "ts_scramble.h"

#include "cdca_sim_format.h"
#include "ts_description.h"
#include "ts_mux.h"

#include <algorithm>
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

constexpr uint8_t kDefaultEcmKey[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                        0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

struct Word {
    uint8_t b[8];
};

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

unsigned number(const json& j, const std::string& name, unsigned low, unsigned high)
{
    if (!j.is_number_unsigned() || j.get<unsigned long long>() < low || j.get<unsigned long long>() > high)
        fail(name + ": must be a whole number in [" + std::to_string(low) + ", " + std::to_string(high) + "]");
    return j.get<unsigned>();
}

void hexInto(const json& j, const std::string& name, uint8_t* out, size_t n)
{
    if (!j.is_string() || j.get<std::string>().size() != n * 2)
        fail(name + ": must be " + std::to_string(n * 2) + " hex digits");
    const std::string s = j.get<std::string>();
    for (size_t i = 0; i < n; ++i) {
        const std::string two = s.substr(i * 2, 2);
        if (!std::isxdigit(static_cast<unsigned char>(two[0])) || !std::isxdigit(static_cast<unsigned char>(two[1])))
            fail(name + ": must be " + std::to_string(n * 2) + " hex digits");
        out[i] = static_cast<uint8_t>(std::stoul(two, nullptr, 16));
    }
}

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
    if (c.pids.count(c.ecmPid))
        fail("ecm.pid: must not be scrambled");
    return c;
}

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
    e.tableId = static_cast<uint8_t>(0x80 + (k & 1));
    e.operatorId = c.op;
    e.productId = c.product;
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

Bytes scrambleStream(const Bytes& in, const json& scramble, json* sidecar)
{
    const Config c = parse(scramble);
    const auto pcrs = pcrOffsets(in);
    if (pcrs.size() < 2)
        throw DescriptionError("scramble: the stream has no PCRs to time it by");
    Bytes ts = in;
    const uint64_t t0 = pcrs.front().second;
    size_t next = 0; // the PCR at or after the packet
    std::map<size_t, dvbcsa_key_t*> keys;
    json periods = json::array();
    long lastPeriod = -1;
    long sentPair = -1;
    double nextEcmMs = 0;
    uint8_t ecmCounter = 0;
    size_t ecms = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        while (next + 1 < pcrs.size() && pcrs[next].first < at)
            ++next;
        // The packet's time: between the PCRs around it, linearly by byte.
        double ms;
        if (next == 0 || pcrs[next].first < at) {
            ms = static_cast<double>(pcrs[next].second - t0) / 27000.0;
        } else {
            const auto& [a, pa] = pcrs[next - 1];
            const auto& [b, pb] = pcrs[next];
            ms = (static_cast<double>(pa - t0) +
                  static_cast<double>(pb - pa) * static_cast<double>(at - a) / static_cast<double>(b - a)) /
                 27000.0;
        }
        const size_t k = static_cast<size_t>(ms / c.periodMs);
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
            const size_t pair = ms < half ? 0 : static_cast<size_t>((ms - half) / c.periodMs);
            if (ms >= nextEcmMs || static_cast<long>(pair) != sentPair) {
                const Bytes e = ecmPacket(c, pair, ecmCounter);
                ecmCounter = static_cast<uint8_t>((ecmCounter + 1) & 15);
                std::copy(e.begin(), e.end(), ts.begin() + static_cast<long>(at));
                nextEcmMs = ms + c.repeatMs;
                sentPair = static_cast<long>(pair);
                ++ecms;
            }
            continue;
        }
        if (!c.pids.count(pid) || (p[3] & 0xC0) || !(p[3] & 0x10))
            continue;
        size_t start = 4;
        if (p[3] & 0x20)
            start = 5 + p[4];
        if (start >= 188)
            continue;
        dvbcsa_key_t*& key = keys[k];
        if (!key) {
            key = dvbcsa_key_alloc();
            dvbcsa_cw_t cw;
            std::memcpy(cw, wordOf(c, k).b, 8);
            dvbcsa_key_set(cw, key);
        }
        dvbcsa_encrypt(key, p + start, static_cast<unsigned>(188 - start));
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
