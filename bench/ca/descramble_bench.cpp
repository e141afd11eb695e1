// Descrambling through the demultiplexer engine: a 60 s, 3 Mbit/s fixture of the section
// writer, its video and audio scrambled under 10 s crypto periods, walked by the engine in
// runs of 4,096 packets and in the box's runs of 100 packets, with two descrambler channels (video and audio) whose keys are loaded at each
// period, the A/V sinks summing what they get. Beside it, libdvbcsa's batch decrypt of the
// same packets with the same keys (gathered per period and parity, in batches of the
// library's size) is the floor. Each is run five times; the best times are printed, with the
// engine's ratio to the library and how many times faster than real time the engine is. Both
// outputs are checked against each other (a sum over the payloads).
#include "bench_smoke.h"
#include "wbx_demux_engine.h"
#include "wbx_descrambler.h"

#include <nlohmann/json.hpp>

extern "C" {
#include <dvbcsa/dvbcsa.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

struct Period {
    size_t first = 0, end = 0;
    bool odd = false;
    uint8_t word[8] = {};
};

Bytes readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void hexTo(const std::string& text, uint8_t out[8])
{
    for (size_t i = 0; i < 8 && 2 * i + 1 < text.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
}

uint64_t g_sum = 0;
uint64_t g_packets = 0;
void sink(void*, const uint8_t* p, int size)
{
    g_sum += p[size - 1] + (p[100] << 8);
    ++g_packets;
}

// The engine's pass over `ts` (clear copy each time): ms.
double enginePass(const Bytes& ts, const std::vector<Period>& periods, uint16_t videoPid, uint16_t audioPid,
                  size_t runPackets)
{
    WbxDemuxEngine* engine = WbxDemuxEngine_create(1, 4);
    WbxDemuxEngine_setAvSinks(engine, nullptr, sink, sink, sink);
    for (uint16_t pid : {videoPid, audioPid}) {
        WbxDemuxFilterRecord r{};
        r.pid = pid;
        WbxDemuxEngine_setFilter(engine, WbxDemuxEngine_allocFilter(engine, 0, WBX_DEMUX_KIND_VIDEO), &r);
    }
    const int video = WbxDescrambler_allocate(1), audio = WbxDescrambler_allocate(1);
    WbxDescrambler_setPid(video, videoPid);
    WbxDescrambler_setPid(audio, audioPid);
    const size_t kRun = runPackets * 188;
    const auto start = Clock::now();
    for (const Period& p : periods) {
        for (int c : {video, audio})
            (p.odd ? WbxDescrambler_setKey0 : WbxDescrambler_setKey1)(c, p.word, 8);
        for (size_t at = p.first; at < p.end; at += kRun)
            WbxDemuxEngine_parse(engine, 0, ts.data() + at, std::min(kRun, p.end - at), 188, 0);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    WbxDescrambler_free(video);
    WbxDescrambler_free(audio);
    WbxDemuxEngine_destroy(engine);
    return ms;
}

// The library's pass: the same packets copied, their payloads gathered per period and parity
// and batch-decrypted, the same sum taken. ms.
double libraryPass(const Bytes& ts, const std::vector<Period>& periods, uint16_t videoPid, uint16_t audioPid)
{
    const unsigned batch = dvbcsa_bs_batch_size();
    dvbcsa_bs_key_t* key = dvbcsa_bs_key_alloc();
    std::vector<dvbcsa_bs_batch_s> payloads;
    Bytes copy(ts.size());
    const auto start = Clock::now();
    std::memcpy(copy.data(), ts.data(), ts.size());
    for (const Period& p : periods) {
        dvbcsa_bs_key_set(p.word, key);
        payloads.clear();
        for (size_t at = p.first; at + 188 <= p.end; at += 188) {
            uint8_t* packet = copy.data() + at;
            const uint16_t pid = static_cast<uint16_t>((packet[1] << 8 | packet[2]) & 0x1FFF);
            if ((pid != videoPid && pid != audioPid) || !(packet[3] & 0xC0) || !(packet[3] & 0x10))
                continue;
            packet[3] &= 0x3F;
            const size_t begin = packet[3] & 0x20 ? 5u + packet[4] : 4u;
            if (begin < 188)
                payloads.push_back({packet + begin, static_cast<unsigned>(188 - begin)});
        }
        for (size_t at = 0; at < payloads.size(); at += batch) {
            const size_t n = std::min<size_t>(batch, payloads.size() - at);
            std::vector<dvbcsa_bs_batch_s> slice(payloads.begin() + long(at), payloads.begin() + long(at + n));
            slice.push_back({nullptr, 0});
            dvbcsa_bs_decrypt(key, slice.data(), 184);
        }
        for (size_t at = p.first; at + 188 <= p.end; at += 188) {
            const uint8_t* packet = copy.data() + at;
            const uint16_t pid = static_cast<uint16_t>((packet[1] << 8 | packet[2]) & 0x1FFF);
            if (pid == videoPid || pid == audioPid)
                sink(nullptr, packet, 188);
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    dvbcsa_bs_key_free(key);
    return ms;
}

} // namespace

int main()
{
    const std::string tsPath = DESCRAMBLE_TS;
    Bytes ts = readAll(tsPath);
    std::ifstream sidecarFile(tsPath.substr(0, tsPath.size() - 3) + ".sidecar.json");
    const nlohmann::json sidecar = nlohmann::json::parse(sidecarFile, nullptr, false);
    if (ts.empty() || !sidecar.contains("scramble")) {
        std::fprintf(stderr, "descramble: no fixture at %s\n", tsPath.c_str());
        return 1;
    }
    const nlohmann::json& s = sidecar["scramble"];
    const uint16_t videoPid = s["pids"][0].get<uint16_t>(), audioPid = s["pids"][1].get<uint16_t>();
    std::vector<Period> periods;
    for (const auto& p : s["periods"]) {
        Period q;
        q.first = p["first_byte"].get<size_t>();
        q.end = std::min(p["end_byte"].get<size_t>(), ts.size() / 188 * 188);
        q.odd = p["parity"].get<std::string>() == "odd";
        hexTo(p["control_word"].get<std::string>(), q.word);
        if (q.first < q.end)
            periods.push_back(q);
    }
    // A smoke run walks the first period only, once.
    if (benchSmoke() && periods.size() > 1)
        periods.resize(1);
    const double seconds = s["crypto_period_ms"].get<double>() / 1000.0 * static_cast<double>(periods.size());
    const int passes = benchCount(5);
    // Runs of 4,096 packets (770 KB), then the box's transport runs of 100 packets.
    bool same = true;
    for (size_t run : {size_t{4096}, size_t{100}}) {
        double engineBest = 1e300, libraryBest = 1e300;
        uint64_t engineSum = 0, librarySum = 0, packets = 0;
        for (int i = 0; i < passes; ++i) {
            g_sum = g_packets = 0;
            engineBest = std::min(engineBest, enginePass(ts, periods, videoPid, audioPid, run));
            engineSum = g_sum;
            packets = g_packets;
            g_sum = g_packets = 0;
            libraryBest = std::min(libraryBest, libraryPass(ts, periods, videoPid, audioPid));
            librarySum = g_sum;
        }
        same = same && engineSum == librarySum;
        std::printf("descramble: engine %.1f ms, library %.1f ms, ratio %.2f, %.0fx real time, runs of %zu packets, "
                    "%llu scrambled-PID packets of %.0f s, outputs %s\n",
                    engineBest, libraryBest, engineBest / libraryBest, seconds * 1000.0 / engineBest, run,
                    static_cast<unsigned long long>(packets), seconds, engineSum == librarySum ? "equal" : "DIFFER");
    }
    return same ? 0 : 1;
}
