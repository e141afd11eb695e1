// The demultiplexer filter engine on a 200 MB transport stream, written to a file and read
// back: 20 section filters and 4 PES channels, walked in runs of 100 packets as the parse
// thread does, while a consumer thread takes the queued sections and PES packets in
// batches as the delivery thread does. The engine holds the walk back when its queue is
// nearly full (as the box does), so the headline counts what was delivered: the stream's
// megabytes per second from the first packet walked to the last entry taken (best pass, and
// the mean of all), with the losses beside it. In the same run: memcpy of the stream (the ceiling) and an independent
// PSI decoder (libdvbpsi) gathering and CRC-checking the sections of the same 20 PIDs.
#include "ts_section_writer.h"
#include "wbx_demux_engine.h"

#include <benchmark/benchmark.h>
// dvbpsi.h first: the other headers of the library need its types.
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/psi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include "bench_smoke.h"

namespace {

constexpr size_t kStreamBytes = 200u * 1000 * 1000;
constexpr int kSectionPids = 20;
constexpr int kPesPids = 4;
constexpr uint16_t kFirstSectionPid = 0x20;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// 200 MB: PES streams on 0x100..0x103 (2 KB PES packets), long sections of about 1 KB on
// 0x20..0x33, and unfiltered packets on 0x200: about 80 % PES, 10 % sections, 10 % other.
std::vector<uint8_t> makeStream()
{
    std::vector<uint8_t> out;
    out.reserve(kStreamBytes + 64 * 1024);
    std::vector<tsw::Packetizer> sectionWriters;
    for (int i = 0; i < kSectionPids; ++i)
        sectionWriters.emplace_back(static_cast<uint16_t>(kFirstSectionPid + i));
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
            {tsw::privateSection(0x90, static_cast<uint16_t>(round), static_cast<uint8_t>(round / kSectionPids), 1000,
                                 static_cast<uint8_t>(round))});
        out.insert(out.end(), sec.begin(), sec.end());
        for (int k = 0; k < 5; ++k) {
            tsw::Bytes pk = tsw::packet(0x200, false, otherCc++ & 0x0F, tsw::Bytes(184, 0x55));
            out.insert(out.end(), pk.begin(), pk.end());
        }
        ++round;
    }
    out.resize(out.size() - out.size() % 188);
    return out;
}

// The stream goes through a file, as the file tuner reads it; every figure below is of the
// bytes read back from it.
const std::vector<uint8_t>& stream()
{
    static std::vector<uint8_t> ts = [] {
        const std::vector<uint8_t> made = makeStream();
        std::string path = "/tmp/demux-bench-" + std::to_string(getpid()) + ".ts";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(made.data(), 1, made.size(), f);
        std::fclose(f);
        std::vector<uint8_t> back(made.size());
        f = std::fopen(path.c_str(), "rb");
        const size_t got = std::fread(back.data(), 1, back.size(), f);
        std::fclose(f);
        std::remove(path.c_str());
        back.resize(got);
        return back;
    }();
    return ts;
}

double memcpyMBps(const std::vector<uint8_t>& src)
{
    std::vector<uint8_t> dst(src.size());
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        best = std::min(best, seconds(t0));
    }
    return static_cast<double>(src.size()) / best / 1e6;
}

// libdvbpsi: one handle per section PID, with its table demultiplexer attached (sections
// gathered and CRC-checked, no table decoded), every packet of the stream looked at.
uint64_t g_psiSections = 0;
void onNewSubtable(dvbpsi_t*, uint8_t, uint16_t, void*) { ++g_psiSections; }

double dvbpsiMBps(const std::vector<uint8_t>& ts)
{
    double best = 1e9;
    for (int i = 0; i < 2; ++i) {
        dvbpsi_t* handles[kSectionPids];
        for (auto& h : handles) {
            h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
            dvbpsi_AttachDemux(h, onNewSubtable, nullptr);
        }
        const auto t0 = Clock::now();
        for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
            const uint8_t* p = &ts[at];
            const unsigned pid = (p[1] & 0x1Fu) << 8 | p[2];
            if (pid - kFirstSectionPid < static_cast<unsigned>(kSectionPids))
                dvbpsi_packet_push(handles[pid - kFirstSectionPid], const_cast<uint8_t*>(p));
        }
        best = std::min(best, seconds(t0));
        for (auto& h : handles) {
            dvbpsi_DetachDemux(h);
            dvbpsi_delete(h);
        }
    }
    return static_cast<double>(ts.size()) / best / 1e6;
}

void BM_DemuxDelivered(benchmark::State& state)
{
    const auto& ts = stream();
    WbxDemuxEngine* engine = WbxDemuxEngine_create(4, 128);
    WbxDemuxEngine_setBackPressure(engine, 5000);
    std::vector<int> slots;
    for (int i = 0; i < kSectionPids; ++i) {
        int slot = WbxDemuxEngine_allocFilter(engine, 0, WBX_DEMUX_KIND_SECTION);
        WbxDemuxFilterRecord r{};
        r.pid = static_cast<uint16_t>(kFirstSectionPid + i);
        r.value[0] = 0x90;
        r.mask[0] = 0xFF;
        WbxDemuxEngine_setFilter(engine, slot, &r);
        slots.push_back(slot);
    }
    for (int i = 0; i < kPesPids; ++i) {
        int slot = WbxDemuxEngine_allocFilter(engine, 0, WBX_DEMUX_KIND_PES);
        WbxDemuxFilterRecord r{};
        r.pid = static_cast<uint16_t>(0x100 + i);
        WbxDemuxEngine_setFilter(engine, slot, &r);
        slots.push_back(slot);
    }
    std::atomic<bool> walking{false};
    std::atomic<bool> quit{false};
    std::atomic<uint64_t> entries{0};
    std::atomic<uint64_t> bytes{0};
    std::thread consumer([&] {
        WbxDemuxSection batch[64];
        for (;;) {
            const int n = WbxDemuxEngine_takeBatch(engine, batch, 64, 5);
            if (n == 0) {
                if (quit.load() && !walking.load())
                    return;
                continue;
            }
            uint64_t b = 0;
            for (int i = 0; i < n; ++i) {
                benchmark::DoNotOptimize(batch[i].data[0]);
                b += batch[i].length;
            }
            WbxDemuxEngine_releaseTaken(engine);
            entries.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
            bytes.fetch_add(b, std::memory_order_relaxed);
        }
    });

    const size_t run = 188 * 100;
    double total = 0;
    double best = 1e9;
    uint64_t expected = 0;
    for (auto _ : state) {
        WbxDemuxStats before{};
        WbxDemuxEngine_getStats(engine, &before);
        const uint64_t takenBefore = entries.load();
        const auto t0 = Clock::now();
        walking = true;
        for (size_t at = 0; at < ts.size(); at += run)
            WbxDemuxEngine_parse(engine, 0, ts.data() + at, std::min(run, ts.size() - at), 188, 0);
        // Delivered means taken by the consumer: wait for the queue to drain.
        WbxDemuxStats after{};
        WbxDemuxEngine_getStats(engine, &after);
        const uint64_t queued = after.queued - before.queued;
        while (entries.load() - takenBefore < queued)
            std::this_thread::yield();
        walking = false;
        const double s = seconds(t0);
        total += s;
        best = std::min(best, s);
        state.SetIterationTime(s);
        expected = queued;
    }
    quit = true;
    consumer.join();

    WbxDemuxStats stats{};
    WbxDemuxEngine_getStats(engine, &stats);
    uint64_t dropped = 0;
    for (int slot : slots)
        dropped += WbxDemuxEngine_filterDrops(engine, slot);
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ts.size()));
    // The best pass shows what the engine can do; the mean what it did on this (shared) machine.
    state.counters["delivered_MBps"] = static_cast<double>(ts.size()) / best / 1e6;
    state.counters["delivered_mean_MBps"] = static_cast<double>(ts.size()) * iterations / total / 1e6;
    state.counters["delivered_entries"] = static_cast<double>(entries.load()) / iterations;
    state.counters["delivered_payload_MB"] = static_cast<double>(bytes.load()) / iterations / 1e6;
    state.counters["entries_per_pass"] = static_cast<double>(expected);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["crc_dropped"] = static_cast<double>(stats.crcDropped);
    state.counters["memcpy_MBps"] = memcpyMBps(ts);
    state.counters["dvbpsi_psi_MBps"] = dvbpsiMBps(ts);
    state.counters["stream_MB"] = static_cast<double>(ts.size()) / 1e6;
    WbxDemuxEngine_destroy(engine);
}
BENCHMARK(BM_DemuxDelivered)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(benchMinTime(3.0));

} // namespace

BENCHMARK_MAIN();
