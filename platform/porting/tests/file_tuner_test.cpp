// The file tuner: finding the file, probing its packet size, pacing and looping, and
// the way the transport manager hands it delivery-list and folder requests.
#include "porting_session.h"
#include "wbx_file_tuner.h"
#include "wbx_transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

namespace {

using tsw::Bytes;

TEST(FileTuner, ProbeFindsPacketSizeAndPauseFollowsIt)
{
    struct Case {
        Bytes bytes;
        int size;
    } cases[] = {
        {patStream(1, 5), 188},
        {tsw::to204(patStream(1, 5)), 204},
        {cat({Bytes(77, 0x47), patStream(1, 5)}), 188}, // junk sync bytes in front
        {cat({Bytes(100, 0x00), tsw::to204(patStream(1, 5))}), 204},
        {Bytes(376, 0x00), 0},
        {patStream(1, 2), 0}, // two packets: the third sync byte lies outside
    };
    for (const auto& c : cases)
        EXPECT_EQ(WbxFileTuner::probeBytes(c.bytes.data(), c.bytes.size()), c.size);
    EXPECT_EQ(WbxFileTuner::pauseFor(188), 71);
    EXPECT_EQ(WbxFileTuner::pauseFor(204), 76);
}

TEST(FileTuner, FolderRuleMatchesEitherFormOfTheFrequencyAndStreamExtensions)
{
    TempDir dir;
    writeText(dir / "474.txt", "not a stream");
    writeText(dir / "chan_474.TRP", "x");
    std::filesystem::create_directory(dir / "474.ts");
    writeText(dir / "other_4900000.ts", "x");
    writeText(dir / "zz_482.TS", "x");
    const std::string folder = dir.path + "/";
    EXPECT_EQ(WbxFileTuner::findInFolder(folder, 4740000), folder + "chan_474.TRP");
    EXPECT_EQ(WbxFileTuner::findInFolder(folder, 4900000), folder + "other_4900000.ts");
    EXPECT_EQ(WbxFileTuner::findInFolder(folder, 4820000), folder + "zz_482.TS");
    EXPECT_EQ(WbxFileTuner::findInFolder(folder, 5060000), "");
    EXPECT_EQ(WbxFileTuner::findInFolder(dir / "missing/", 4740000), "");
}

// A tuner playing into a feeder whose engine has no filter (the parse thread keeps up).
struct DirectPlay {
    WbxDemuxEngine* engine = WbxDemuxEngine_create(4, 16);
    WbxTsFeeder* feeder = WbxTsFeeder_create(engine, 0);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<WbxFileTuner::Pace, size_t>> events;
    WbxFileTuner tuner{1, WBX_DELIVERY_CABLE};

    DirectPlay() { tuner.setPaceObserver(&DirectPlay::observe, this); }
    ~DirectPlay()
    {
        tuner.setSink(nullptr);
        WbxTsFeeder_destroy(feeder);
        WbxDemuxEngine_destroy(engine);
    }

    static void observe(void* self, WbxFileTuner::Pace what, size_t value)
    {
        auto* p = static_cast<DirectPlay*>(self);
        std::lock_guard<std::mutex> guard(p->lock);
        p->events.push_back({what, value});
        p->changed.notify_all();
    }

    void play(const std::string& path)
    {
        WbxTuneRequest r{};
        r.type = WBX_DELIVERY_CABLE | WBX_DELIVERY_FILE_BIT;
        r.frequency = 4740000;
        std::strncpy(r.name, path.c_str(), sizeof r.name - 1);
        ASSERT_EQ(tuner.tune(&r), 1);
    }

    // Plays a file and binds the feeder once it is open, so the first burst finds it.
    void playBound(const std::string& path)
    {
        play(path);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (tuner.getStatus() != WBX_TUNER_LOCKED && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        tuner.setSink(feeder);
    }

    std::vector<std::pair<WbxFileTuner::Pace, size_t>> waitEvents(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::seconds(60), [&] { return events.size() >= count; });
        return {events.begin(), events.begin() + static_cast<long>(std::min(count, events.size()))};
    }
};

using Pace = WbxFileTuner::Pace;

TEST(FileTuner, PlaysInBurstsOfElevenThenPausesByPacketSize)
{
    for (int packetSize : {188, 204}) {
        TempDir dir;
        Bytes stream = patStream(1, 200 * 40);
        if (packetSize == 204)
            stream = tsw::to204(stream);
        writeFile(dir / "big.ts", stream);
        DirectPlay p;
        p.playBound(dir / "big.ts");
        auto events = p.waitEvents(24);
        ASSERT_EQ(events.size(), 24u);
        const size_t burst = static_cast<size_t>(packetSize) * 200;
        for (size_t i = 0; i < events.size(); ++i) {
            if (i % 12 == 11) {
                EXPECT_EQ(events[i].first, Pace::Pause) << i;
                EXPECT_EQ(events[i].second, packetSize == 188 ? 71u : 76u);
            } else {
                EXPECT_EQ(events[i].first, Pace::Burst) << i;
                EXPECT_EQ(events[i].second, burst) << i;
            }
        }
        EXPECT_EQ(p.tuner.getStatus(), WBX_TUNER_LOCKED);
        EXPECT_EQ(WbxTsFeeder_packetSize(p.feeder), packetSize);
    }
}

TEST(FileTuner, LoopsAtTheEndAndNeverPushesAPartialPacket)
{
    TempDir dir;
    // 250 packets and 100 stray bytes: bursts of 200 packets, then 50, then from the start.
    writeFile(dir / "short.ts", cat({patStream(1, 250), Bytes(100, 0x47)}));
    DirectPlay p;
    p.playBound(dir / "short.ts");
    auto events = p.waitEvents(5);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], std::make_pair(Pace::Burst, size_t{37600}));
    EXPECT_EQ(events[1], std::make_pair(Pace::Burst, size_t{9400}));
    EXPECT_EQ(events[2].first, Pace::Pause) << "the partial piece counts as not taken";
    EXPECT_EQ(events[3], std::make_pair(Pace::Burst, size_t{37600}));
    EXPECT_EQ(events[4], std::make_pair(Pace::Burst, size_t{9400}));
}

TEST(FileTuner, ReadsNothingUntilBoundAndFailsWithoutAFile)
{
    TempDir dir;
    writeFile(dir / "a.ts", patStream(1, 300));
    writeText(dir / "nosync.ts", std::string(5000, 'x'));
    DirectPlay p;
    p.play(dir / "a.ts");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (p.tuner.getStatus() != WBX_TUNER_LOCKED && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    {
        std::lock_guard<std::mutex> guard(p.lock);
        EXPECT_TRUE(p.events.empty()) << "no sink, nothing read";
    }
    p.tuner.setSink(p.feeder);
    EXPECT_EQ(p.waitEvents(1).size(), 1u);

    for (const std::string& bad : {dir / "missing.ts", dir / "nosync.ts", std::string()}) {
        p.play(bad);
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (p.tuner.getStatus() != WBX_TUNER_UNLOCKED && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(p.tuner.getStatus(), WBX_TUNER_UNLOCKED) << bad;
    }
}

// ---- through the porting calls --------------------------------------------------------

uint16_t tsIdOf(const CallbackSection& s)
{
    return static_cast<uint16_t>(s.data[3] << 8 | s.data[4]);
}

struct FilelistBox {
    TempDir streams;
    std::unique_ptr<PortingSession> session;
    int demux = 0;

    explicit FilelistBox(bool withFolder)
    {
        writeFile(streams / "a.ts", patStream(1, 500));
        writeFile(streams / "b.ts", cat({Bytes(61, 0x00), tsw::to204(patStream(2, 500))}));
        std::filesystem::create_directory(streams / "folder");
        writeFile(streams / "folder/chan_490.TRP", patStream(3, 500));
        writeText(streams / "folder/490.txt", "skipped");
        writeFile(streams / "c.ts", patStream(4, 500));
        std::string ini = "transport.interface = 1\n"
                          "transport.interface[0].device = FILELIST\n"
                          "transport.interface[0].type = cable\n"
                          "transport.interface[0].delivery = 2\n"
                          "transport.interface[0].delivery[0] = 474::" + (streams / "a.ts") + "\n"
                          "transport.interface[0].delivery[1] = 482::" + (streams / "b.ts") + "\n";
        if (withFolder)
            ini += "transport.interface[0].path = " + (streams / "folder") + "\n";
        session = std::make_unique<PortingSession>(ini);
        tavrix_porting_tuner_open(0);
        demux = tavrix_porting_demux_open(0);
        tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE,
                                   reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_DEVICE));
        session->sectionFilter(demux, 0x00, 0x00);
    }

    // Tunes and waits until PATs of the expected stream arrive (after the retune's flush).
    bool tuneAndSee(int frequency, uint16_t expectedTsId)
    {
        TavrixTunerDelivery d = cableDelivery(frequency);
        if (tavrix_porting_tuner_lock(1, &d) != 0)
            return false;
        return seen(expectedTsId);
    }

    bool seen(uint16_t expectedTsId)
    {
        const size_t from = session->sink.snapshot().size();
        return session->sink.waitFor([&](auto& got) {
            int n = 0;
            for (size_t i = from; i < got.size(); ++i)
                n += tsIdOf(got[i]) == expectedTsId;
            return n >= 3;
        });
    }
};

TEST(FileTuner, DeliveryListFolderRuleAndDialogChooseTheStream)
{
    FilelistBox box(true);
    EXPECT_TRUE(box.tuneAndSee(4740000, 1)) << "delivery entry 474 -> a.ts";
    EXPECT_EQ(tavrix_porting_tuner_get_status(1), 1);
    EXPECT_TRUE(box.tuneAndSee(4820000, 2)) << "482 -> b.ts, 204-byte packets after junk";
    EXPECT_TRUE(box.tuneAndSee(4900000, 3)) << "no entry: chan_490.TRP found in the folder";
    // The shell's dialog replaces the tuned file even though the frequency is unchanged.
    WbxTransport_setFileSource((box.streams / "c.ts").c_str());
    EXPECT_TRUE(box.seen(4));
    EXPECT_TRUE(box.tuneAndSee(4740000, 1)) << "a later tune replaces the dialog's file";
}

TEST(FileTuner, WithoutFolderAnUnlistedFrequencyStaysUnlocked)
{
    FilelistBox box(false);
    EXPECT_TRUE(box.tuneAndSee(4740000, 1));
    TavrixTunerDelivery d{};
    d.word[0] = 1;
    d.word[1] = 4900000;
    ASSERT_EQ(tavrix_porting_tuner_lock(1, &d), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tavrix_porting_tuner_get_status(1) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(tavrix_porting_tuner_get_status(1), 0) << "empty name: not locked";
}

} // namespace

namespace {

TEST(FileTuner, PlaysAnEncodedStreamOf204BytePacketsFromTheFolder)
{
    TempDir streams;
    const std::string made = makeProgrammesTs(streams, "made.ts", "1");
    ASSERT_FALSE(made.empty());
    ASSERT_TRUE(writeFile(streams / "mux_506.ts", tsw::to204(readFile(made))));
    std::filesystem::remove(made);
    PortingSession session("transport.interface = 1\n"
                           "transport.interface[0].device = FILELIST\n"
                           "transport.interface[0].type = terrestrial\n"
                           "transport.interface[0].path = " + streams.path + "\n");
    ASSERT_EQ(tavrix_porting_tuner_open(0), 1);
    const int demux = tavrix_porting_demux_open(0);
    ASSERT_EQ(tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE,
                                         reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_DEVICE)), 0);
    session.sectionFilter(demux, 0x11, 0x42);
    TavrixTunerDelivery d{};
    d.word[0] = 4;
    d.word[1] = 5060000;
    ASSERT_EQ(tavrix_porting_tuner_lock(1, &d), 0);
    // The SDT carries both service names.
    ASSERT_TRUE(session.sink.waitFor([](auto& got) { return !got.empty(); }));
    const Bytes sdt = session.sink.snapshot().front().data;
    const std::string text(sdt.begin(), sdt.end());
    EXPECT_NE(text.find("Alpha"), std::string::npos);
    EXPECT_NE(text.find("Beta"), std::string::npos);
    EXPECT_EQ(tsw::crc32(sdt.data(), sdt.size()), 0u);
    EXPECT_EQ(tavrix_porting_tuner_get_status(1), 1);
}

} // namespace

namespace {

// What the slow consumer of a raw-TS channel saw: every packet's continuity counter and the
// packet number written into its payload, in order.
struct PacketCheck {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t packets = 0;
    uint64_t gaps = 0;
    uint64_t calls = 0;
    uint32_t total = 0;

    static int callback(int, int, void*, void* record, uintptr_t user)
    {
        auto* self = reinterpret_cast<PacketCheck*>(user);
        auto* r = static_cast<TavrixDataRecord*>(record);
        const auto* p = static_cast<const uint8_t*>(r->data);
        {
            std::lock_guard<std::mutex> guard(self->lock);
            for (size_t at = 0; at + 188 <= r->length; at += 188) {
                const uint8_t* packet = p + at;
                const uint32_t number = static_cast<uint32_t>(packet[4] << 24 | packet[5] << 16 | packet[6] << 8 | packet[7]);
                const uint64_t expected = self->packets % self->total;
                if ((packet[3] & 0x0F) != (expected & 0x0F) || number != expected)
                    ++self->gaps;
                ++self->packets;
            }
            self->changed.notify_all();
        }
        // Slow: a pause every 64 blocks (about 256 KiB), far below what the tuner can read.
        if (++self->calls % 64 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
};

// An unpaced file tuner over a 200 MB stream, with a consumer slower than the file can be
// read: the full ring and the full delivery queue hold the tuner back, and every packet
// arrives once, in order (continuity counters and packet numbers checked).
TEST(FileTuner, UnpacedFeedingHoldsBackAndDeliversEveryPacket)
{
    TempDir streams;
    // 16-packet groups, so the continuity counter runs on across the file's loop.
    constexpr uint32_t kGroups = 66490;
    constexpr uint32_t kTotal = kGroups * 16; // 200,021,120 bytes
    {
        FILE* f = std::fopen((streams / "big.ts").c_str(), "wb");
        ASSERT_TRUE(f);
        std::vector<uint8_t> group(16 * 188);
        for (uint32_t g = 0; g < kGroups; ++g) {
            for (uint32_t i = 0; i < 16; ++i) {
                uint8_t* p = &group[i * 188];
                const uint32_t number = g * 16 + i;
                p[0] = 0x47;
                p[1] = 0x01;
                p[2] = 0x23;
                p[3] = static_cast<uint8_t>(0x10 | i);
                p[4] = static_cast<uint8_t>(number >> 24);
                p[5] = static_cast<uint8_t>(number >> 16);
                p[6] = static_cast<uint8_t>(number >> 8);
                p[7] = static_cast<uint8_t>(number);
            }
            ASSERT_EQ(std::fwrite(group.data(), 1, group.size(), f), group.size());
        }
        std::fclose(f);
    }
    // Declared before the session, so it outlives the delivery thread that calls into it.
    PacketCheck check;
    check.total = kTotal;
    PortingSession session("transport.interface = 1\n"
                           "transport.interface[0].device = FILELIST\n"
                           "transport.interface[0].type = cable\n"
                           "transport.interface[0].unpaced = true\n"
                           "transport.interface[0].delivery = 1\n"
                           "transport.interface[0].delivery[0] = 474::" + (streams / "big.ts") + "\n");
    tavrix_porting_demux_register(&PacketCheck::callback, reinterpret_cast<uintptr_t>(&check));
    ASSERT_EQ(tavrix_porting_tuner_open(0), 1);
    const int demux = tavrix_porting_demux_open(0);
    ASSERT_EQ(tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE,
                                         reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_DEVICE)), 0);
    const int channel = tavrix_porting_demux_channel_create(demux, 0, 8);
    ASSERT_GT(channel, 0);
    tavrix_porting_demux_channel_set_pid(demux, channel, 0x123);
    const int filter = tavrix_porting_demux_filter_create(demux, channel);
    ASSERT_GT(filter, 0);
    tavrix_porting_demux_filter_set(demux, channel, filter, 0, nullptr, nullptr, nullptr);
    tavrix_porting_demux_channel_start(demux, channel);
    TavrixTunerDelivery d = cableDelivery(4740000);
    ASSERT_EQ(tavrix_porting_tuner_lock(1, &d), 0);

    std::unique_lock<std::mutex> guard(check.lock);
    ASSERT_TRUE(check.changed.wait_for(guard, std::chrono::seconds(240), [&] { return check.packets >= kTotal; }))
        << check.packets << " of " << kTotal;
    EXPECT_EQ(check.gaps, 0u);
    guard.unlock();
    EXPECT_EQ(WbxDemuxEngine_filterDrops(WbxTransport_engine(), filter - 1), 0u);
}

} // namespace
