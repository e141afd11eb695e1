// The demultiplexer filter engine on a 100 MB transport stream held in memory: 20 section
// filters and 4 PES channels, walked in runs of 100 packets as the parse thread does,
// while a consumer thread takes and releases the queued sections as the delivery thread
// does. memcpy of the same buffer is the ceiling; the ratio is reported as a counter.
#include "ts_section_writer.h"
#include "wbx_demux_engine.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t kStreamBytes = 100u * 1000 * 1000;
constexpr int kSectionPids = 20;
constexpr int kPesPids = 4;

// 100 MB: PES streams on 0x100..0x103 (2 KB PES packets), sections of about 1 KB on
// 0x20..0x33, and unfiltered packets on 0x200 — about 80 % PES, 10 % sections, 10 % other.
const std::vector<uint8_t>& stream()
{
    static std::vector<uint8_t> ts = [] {
        std::vector<uint8_t> out;
        out.reserve(kStreamBytes + 64 * 1024);
        std::vector<tsw::Packetizer> sectionWriters;
        for (int i = 0; i < kSectionPids; ++i)
            sectionWriters.emplace_back(static_cast<uint16_t>(0x20 + i));
        uint8_t pesCc[kPesPids] = {};
        uint8_t otherCc = 0;
        std::vector<uint8_t> pes(2000);
        pes[0] = 0;
        pes[1] = 0;
        pes[2] = 1;
        pes[3] = 0xE0;
        pes[4] = static_cast<uint8_t>((2000 - 6) >> 8);
        pes[5] = static_cast<uint8_t>((2000 - 6) & 0xFF);
        for (size_t i = 6; i < pes.size(); ++i)
            pes[i] = static_cast<uint8_t>(i);
        int round = 0;
        while (out.size() < kStreamBytes) {
            for (int p = 0; p < kPesPids; ++p) {
                for (size_t at = 0; at < pes.size(); at += 184) {
                    tsw::Bytes part(pes.begin() + static_cast<long>(at),
                                    pes.begin() + static_cast<long>(std::min(at + 184, pes.size())));
                    tsw::Bytes pk = tsw::packet(static_cast<uint16_t>(0x100 + p), at == 0, pesCc[p]++ & 0x0F, part);
                    out.insert(out.end(), pk.begin(), pk.end());
                }
            }
            const int s = round % kSectionPids;
            tsw::Bytes sec = sectionWriters[static_cast<size_t>(s)].packets(
                {tsw::privateSection(0x90, static_cast<uint16_t>(round), 0, 1000, static_cast<uint8_t>(round))});
            out.insert(out.end(), sec.begin(), sec.end());
            for (int k = 0; k < 5; ++k) {
                tsw::Bytes pk = tsw::packet(0x200, false, otherCc++ & 0x0F, tsw::Bytes(184, 0x55));
                out.insert(out.end(), pk.begin(), pk.end());
            }
            ++round;
        }
        out.resize(out.size() - out.size() % 188);
        return out;
    }();
    return ts;
}

double memcpySeconds(const std::vector<uint8_t>& src)
{
    static std::vector<uint8_t> dst(src.size());
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void BM_DemuxEngine(benchmark::State& state)
{
    const auto& ts = stream();
    WbxDemuxEngine* engine = WbxDemuxEngine_create(4, 128);
    for (int i = 0; i < kSectionPids; ++i) {
        int slot = WbxDemuxEngine_allocFilter(engine, 0, WBX_DEMUX_KIND_SECTION);
        WbxDemuxFilterRecord r{};
        r.pid = static_cast<uint16_t>(0x20 + i);
        r.value[0] = 0x90;
        r.mask[0] = 0xFF;
        WbxDemuxEngine_setFilter(engine, slot, &r);
    }
    for (int i = 0; i < kPesPids; ++i) {
        int slot = WbxDemuxEngine_allocFilter(engine, 0, WBX_DEMUX_KIND_PES);
        WbxDemuxFilterRecord r{};
        r.pid = static_cast<uint16_t>(0x100 + i);
        WbxDemuxEngine_setFilter(engine, slot, &r);
    }
    std::atomic<bool> running{true};
    std::atomic<uint64_t> delivered{0};
    std::thread consumer([&] {
        WbxDemuxSection s;
        while (running.load(std::memory_order_relaxed)) {
            if (WbxDemuxEngine_takeSection(engine, &s, 5)) {
                benchmark::DoNotOptimize(s.data[0]);
                delivered.fetch_add(1, std::memory_order_relaxed);
                WbxDemuxEngine_releaseTaken(engine);
            }
        }
    });
    const size_t run = 188 * 100;
    for (auto _ : state) {
        for (size_t at = 0; at < ts.size(); at += run)
            WbxDemuxEngine_parse(engine, 0, ts.data() + at, std::min(run, ts.size() - at), 188, 0);
    }
    running = false;
    consumer.join();
    WbxDemuxStats stats{};
    WbxDemuxEngine_getStats(engine, &stats);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ts.size()));
    state.counters["queued"] = static_cast<double>(stats.queued);
    state.counters["delivered"] = static_cast<double>(delivered.load());
    state.counters["dropped"] = static_cast<double>(stats.lostNoBlock + stats.lostQueueFull);
    state.counters["crc_dropped"] = static_cast<double>(stats.crcDropped);
    state.counters["memcpy_MBps"] = static_cast<double>(ts.size()) / memcpySeconds(ts) / 1e6;
    WbxDemuxEngine_destroy(engine);
}
BENCHMARK(BM_DemuxEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Memcpy(benchmark::State& state)
{
    const auto& ts = stream();
    std::vector<uint8_t> dst(ts.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), ts.data(), ts.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ts.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
