// The demultiplexer's ring buffer and parse thread.
#include "demux_test_util.h"
#include "wbx_ts_feeder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using tsw::Bytes;

// Video packets on PID 0x100 whose payload carries a 32-bit sequence number; the sink
// checks that every packet arrives whole and in order.
struct SequenceSink {
    std::mutex lock;
    std::condition_variable cv;
    uint32_t next = 0;
    uint32_t errors = 0;
    bool hold = false;
    bool held = false;

    static void onPacket(void* self, const uint8_t* p, int size)
    {
        auto* s = static_cast<SequenceSink*>(self);
        std::unique_lock<std::mutex> guard(s->lock);
        if (s->hold) {
            s->held = true;
            s->cv.notify_all();
            s->cv.wait(guard, [s] { return !s->hold; });
        }
        uint32_t seq = static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
        bool whole = p[187] == static_cast<uint8_t>(seq) && (size == 188 || size == 204);
        s->errors += (seq != s->next || !whole);
        s->next = seq + 1;
        s->cv.notify_all();
    }

    bool waitCount(uint32_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return cv.wait_for(guard, std::chrono::seconds(60), [&] { return next >= count; });
    }
};

Bytes sequencePackets(uint32_t first, uint32_t count, int packetSize)
{
    Bytes out;
    out.reserve(static_cast<size_t>(count) * static_cast<size_t>(packetSize));
    for (uint32_t i = first; i < first + count; ++i) {
        Bytes payload = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                         static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        payload.resize(184, 0);
        payload[183] = static_cast<uint8_t>(i);
        Bytes p = tsw::packet(0x100, false, static_cast<uint8_t>(i), payload);
        out.insert(out.end(), p.begin(), p.end());
        if (packetSize == 204)
            out.insert(out.end(), 16, 0xEE);
    }
    return out;
}

struct FeederRig {
    EngineHarness h{2, 8};
    SequenceSink sink;
    WbxTsFeeder* feeder;

    FeederRig()
    {
        WbxDemuxEngine_setAvSinks(h.engine, &sink, nullptr, &SequenceSink::onPacket, nullptr);
        int slot = WbxDemuxEngine_allocFilter(h.engine, 1, WBX_DEMUX_KIND_VIDEO);
        h.set(slot, 0x100);
        feeder = WbxTsFeeder_create(h.engine, 1);
    }
    ~FeederRig() { WbxTsFeeder_destroy(feeder); }
};

TEST(TsFeeder, PacketsSplitByTheWrapArriveWholeAndInOrder)
{
    for (int packetSize : {188, 204}) {
        FeederRig rig;
        // Three times the ring, in pushes of 777 packets (not a divisor of the capacity).
        const uint32_t total = 3 * WBX_TS_FEEDER_CAPACITY / static_cast<uint32_t>(packetSize);
        uint32_t sent = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sent < total && std::chrono::steady_clock::now() < deadline) {
            const uint32_t n = std::min<uint32_t>(777, total - sent);
            Bytes chunk = sequencePackets(sent, n, packetSize);
            size_t taken = WbxTsFeeder_push(rig.feeder, chunk.data(), chunk.size(), packetSize,
                                            packetSize == 204 ? 16 : 0);
            ASSERT_EQ(taken % static_cast<size_t>(packetSize), 0u);
            sent += static_cast<uint32_t>(taken / static_cast<size_t>(packetSize));
            if (taken < chunk.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(sent, total);
        ASSERT_TRUE(rig.sink.waitCount(total)) << packetSize;
        EXPECT_EQ(rig.sink.errors, 0u) << packetSize;
    }
}

TEST(TsFeeder, FullRingTakesWholePacketsAndReportsBytesTaken)
{
    FeederRig rig;
    rig.sink.hold = true; // the parse thread stops inside the first packet
    Bytes first = sequencePackets(0, 1, 188);
    ASSERT_EQ(WbxTsFeeder_push(rig.feeder, first.data(), first.size(), 188, 0), 188u);
    {
        std::unique_lock<std::mutex> guard(rig.sink.lock);
        ASSERT_TRUE(rig.sink.cv.wait_for(guard, std::chrono::seconds(30), [&] { return rig.sink.held; }));
    }
    const uint32_t fit = WBX_TS_FEEDER_CAPACITY / 188; // whole packets that fit at most
    Bytes big = sequencePackets(1, fit + 50, 188);
    big.insert(big.end(), 100, 0x47); // and a trailing piece shorter than a packet
    const size_t taken = WbxTsFeeder_push(rig.feeder, big.data(), big.size(), 188, 0);
    EXPECT_EQ(taken % 188, 0u);
    EXPECT_LT(taken, big.size());
    EXPECT_GE(taken, (static_cast<size_t>(fit) - 1) * 188) << "only the first packet may still hold room";
    EXPECT_EQ(WbxTsFeeder_push(rig.feeder, big.data(), 188, 188, 0), 0u) << "full: nothing taken";
    {
        std::lock_guard<std::mutex> guard(rig.sink.lock);
        rig.sink.hold = false;
    }
    rig.sink.cv.notify_all();
    ASSERT_TRUE(rig.sink.waitCount(1 + static_cast<uint32_t>(taken / 188)));
    EXPECT_EQ(rig.sink.errors, 0u);
}

TEST(TsFeeder, FlushDropsTheOldStreamAndLetsTheNextFixItsPacketSize)
{
    EngineHarness h(2, 8);
    h.sectionFilter(0, 0x00);
    WbxTsFeeder* feeder = WbxTsFeeder_create(h.engine, 0);
    Bytes pats = patStream(1, 50);
    ASSERT_EQ(WbxTsFeeder_push(feeder, pats.data(), pats.size(), 188, 0), pats.size());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (WbxTsFeeder_pending(feeder) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    WbxTsFeeder_flush(feeder);
    EXPECT_TRUE(h.drain().empty()) << "queued sections of the old stream are cancelled";
    EXPECT_EQ(WbxTsFeeder_packetSize(feeder), 0);
    Bytes next = tsw::to204(patStream(2, 5));
    ASSERT_EQ(WbxTsFeeder_push(feeder, next.data(), next.size(), 204, 16), next.size());
    EXPECT_EQ(WbxTsFeeder_packetSize(feeder), 204);
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<Delivered> got;
    while (got.size() < 5 && std::chrono::steady_clock::now() < deadline) {
        auto more = h.drain();
        got.insert(got.end(), more.begin(), more.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].data[4], 2) << "transport stream id of the new stream";
    WbxTsFeeder_destroy(feeder);
}

} // namespace
