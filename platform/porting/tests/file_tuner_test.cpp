// The file tuner: finding the file, probing its packet size, pacing and looping, and
// the way the transport manager hands it delivery-list and folder requests.
#include "porting_session.h"
#include "wbx_file_tuner.h"
#include "wbx_pcr_pacer.h"
#include "wbx_logfile.h"
#include "wbx_transport.h"
#include "wbx_tuner_factories.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

namespace {

using tsw::Bytes;

// Checks the file tuner and its PCR pacer at three depths: static helpers on byte arrays, a tuner
// feeding a demultiplexer feeder directly, and the complete route from an ini text through the
// porting calls to delivered sections or packets. On the direct route a request names the file,
// the status turns locked once it is usable, and a bound sink then lets bursts flow. Pace
// observers and delivery callbacks store what they see under a mutex, and the test thread waits on
// a condition variable with a time limit. The pacing-key test swaps process-wide hooks, the tuner
// factory and the log output, and puts them back at its end.
TEST(FileTuner, ProbeFindsPacketSizeAndPauseFollowsIt)
{
    // Expected size 0 means that no packet grid was found. A grid needs three sync bytes at equal
    // spacing: two 188-byte packets put sync bytes at 0 and 188, but the third would be at 376,
    // which is the length of the buffer.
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

// The tuned frequency is looked for in the file name either in full or divided by 10000, so
// 4740000 matches "474" and 4900000 matches "4900000". A missing folder gives the same empty
// result as a folder without a match.
TEST(FileTuner, FolderRuleMatchesEitherFormOfTheFrequencyAndStreamExtensions)
{
    TempDir dir;
    writeText(dir / "474.txt", "not a stream");
    writeText(dir / "chan_474.TRP", "x");
    // A directory with a perfectly matching name must not be taken for a stream, just as 474.txt
    // must not be for its extension. That leaves chan_474.TRP, whose upper-case extension also
    // counts.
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
    // The member order matters here: the tuner comes last, so it is destroyed before the lock, the
    // condition variable and the event list that its observer uses.
    WbxDemuxEngine* engine = WbxDemuxEngine_create(4, 16);
    WbxTsFeeder* feeder = WbxTsFeeder_create(engine, 0);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<WbxFileTuner::Pace, size_t>> events;
    WbxFileTuner tuner{1, WBX_DELIVERY_CABLE};

    DirectPlay() { tuner.setPaceObserver(&DirectPlay::observe, this); }
    // The tuner is a member and is still alive while this body runs, so it has to let go of the
    // feeder before the feeder is destroyed. The feeder in turn goes before the engine it was
    // created on.
    ~DirectPlay()
    {
        tuner.setSink(nullptr);
        WbxTsFeeder_destroy(feeder);
        WbxDemuxEngine_destroy(engine);
    }

    // Plain function with a user pointer, as the observer hook takes no bound object. The list is
    // locked because events are added while the test thread may be reading it in waitEvents.
    static void observe(void* self, WbxFileTuner::Pace what, size_t value)
    {
        auto* p = static_cast<DirectPlay*>(self);
        std::lock_guard<std::mutex> guard(p->lock);
        p->events.push_back({what, value});
        p->changed.notify_all();
    }

    // Hands the path over in the request's fixed-size name field. Acceptance of the request says
    // nothing yet about the file; callers learn the outcome from getStatus.
    void play(const std::string& path)
    {
        WbxTuneRequest r{};
        r.type = WBX_DELIVERY_CABLE | WBX_DELIVERY_FILE_BIT;
        r.frequency = 4740000;
        // The request was zero-filled and the last byte is left alone, so the name stays
        // terminated even when a long path is cut.
        std::strncpy(r.name, path.c_str(), sizeof r.name - 1);
        ASSERT_EQ(tuner.tune(&r), 1);
    }

    // Plays a file and binds the feeder once it is open, so the first burst finds it.
    void playBound(const std::string& path)
    {
        play(path);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Locked is the sign that the file has been opened and probed. Should the deadline pass,
        // the feeder is bound anyway and the caller notices through missing events.
        while (tuner.getStatus() != WBX_TUNER_LOCKED && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        tuner.setSink(feeder);
    }

    // Returns the first `count` events, not the latest ones, and fewer if a minute passes without
    // enough. Callers therefore check the size before they index. The result is a copy, since
    // playback goes on adding events after the lock is released.
    std::vector<std::pair<WbxFileTuner::Pace, size_t>> waitEvents(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::seconds(60), [&] { return events.size() >= count; });
        // More events than asked for may have arrived by the time the wait ends; cutting to
        // `count` keeps the callers' exact size checks valid.
        return {events.begin(), events.begin() + static_cast<long>(std::min(count, events.size()))};
    }
};

using Pace = WbxFileTuner::Pace;

// In burst pacing, and by the clock for a stream without PCR, the fixed bursts and pauses.
TEST(FileTuner, PlaysInBurstsOfElevenThenPausesByPacketSize)
{
    // The third case asks for PCR pacing with a stream of PAT packets that carry no PCR, so it
    // must show the same pattern as burst pacing.
    for (auto [packetSize, pacing] : {std::pair{188, WbxFileTuner::Pacing::Burst}, std::pair{204, WbxFileTuner::Pacing::Burst},
                                      std::pair{188, WbxFileTuner::Pacing::Pcr}}) {
        SCOPED_TRACE(packetSize);
        TempDir dir;
        // 8000 packets are more than the 24 checked events use up: 22 bursts of 200 take 4400, so
        // the end of the file cannot shorten a burst inside the checked range.
        Bytes stream = patStream(1, 200 * 40);
        if (packetSize == 204)
            stream = tsw::to204(stream);
        writeFile(dir / "big.ts", stream);
        DirectPlay p;
        p.tuner.setPacing(pacing);
        p.playBound(dir / "big.ts");
        auto events = p.waitEvents(24);
        ASSERT_EQ(events.size(), 24u);
        const size_t burst = static_cast<size_t>(packetSize) * 200;
        for (size_t i = 0; i < events.size(); ++i) {
            // A cycle is eleven bursts and one pause, twelve events in all, which puts the pauses
            // at indexes 11 and 23.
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
    p.tuner.setPacing(WbxFileTuner::Pacing::Burst);
    p.playBound(dir / "short.ts");
    // The 250 packets make 47,000 bytes, read as 37,600 and then 9,400. The 100 stray bytes are
    // less than a packet, so they bring the pause at index 2 instead of a burst, and index 3
    // starts over at the top of the file.
    auto events = p.waitEvents(5);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], std::make_pair(Pace::Burst, size_t{37600}));
    EXPECT_EQ(events[1], std::make_pair(Pace::Burst, size_t{9400}));
    EXPECT_EQ(events[2].first, Pace::Pause) << "the partial piece counts as not taken";
    EXPECT_EQ(events[3], std::make_pair(Pace::Burst, size_t{37600}));
    EXPECT_EQ(events[4], std::make_pair(Pace::Burst, size_t{9400}));
}

// Covers the two states in which nothing may be fed: a good file with no sink bound, and a request
// whose file is missing, has no sync bytes or has an empty name.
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
    // An unwanted read would need some time to show up, so the empty list is checked only after
    // this wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    {
        std::lock_guard<std::mutex> guard(p.lock);
        EXPECT_TRUE(p.events.empty()) << "no sink, nothing read";
    }
    p.tuner.setSink(p.feeder);
    EXPECT_EQ(p.waitEvents(1).size(), 1u);

    // The same tuner is reused while a.ts is playing, so the first bad request also shows that a
    // failed tune takes the locked status away again.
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
    // In a PAT section, the table id and the section length fill bytes 0 to 2, and the 16-bit
    // transport stream id follows, high byte first. Bytes 0x00 0x03 at 3 and 4 give 3.
    return static_cast<uint16_t>(s.data[3] << 8 | s.data[4]);
}

// A FILELIST interface with a PAT filter running. Each stream has its own transport stream id
// (a.ts 1, b.ts 2, chan_490.TRP 3, c.ts 4), so the id in the delivered PATs tells which file is
// playing. The directory is declared before the session, so it is removed only after the session
// has been destroyed.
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
        // Files named as streams that hold none: passed over for the next one, or the
        // frequency stays empty when there is no other.
        writeText(streams / "folder/490.ts", "<html>not found</html>");
        writeText(streams / "folder/498.ts", std::string(5000, 'x'));
        writeFile(streams / "c.ts", patStream(4, 500));
        std::string ini = "transport.interface = 1\n"
                          "transport.interface[0].device = FILELIST\n"
                          "transport.interface[0].type = cable\n"
                          "transport.interface[0].delivery = 2\n"
                          "transport.interface[0].delivery[0] = 474::" + (streams / "a.ts") + "\n"
                          "transport.interface[0].delivery[1] = 482::" + (streams / "b.ts") + "\n";
        // Without a path line, the two delivery entries are the only frequencies that lead to a
        // file.
        if (withFolder)
            ini += "transport.interface[0].path = " + (streams / "folder") + "\n";
        session = std::make_unique<PortingSession>(ini);
        tavrix_porting_tuner_open(0);
        demux = tavrix_porting_demux_open(0);
        tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE,
                                   reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_DEVICE));
        // PID 0 with table id 0 selects the PAT, the only table that patStream's files need for
        // being told apart.
        session->sectionFilter(demux, 0x00, 0x00);
    }

    // Tunes and waits until PATs of the expected stream arrive (after the retune's flush).
    bool tuneAndSee(int frequency, uint16_t expectedTsId)
    {
        TavrixTunerDelivery d = cableDelivery(frequency);
        // Porting tuner handles start at one: opening index 0 yields handle 1, which the lock and
        // status calls take.
        if (tavrix_porting_tuner_lock(1, &d) != 0)
            return false;
        return seen(expectedTsId);
    }

    bool seen(uint16_t expectedTsId)
    {
        // Counting starts behind the sections already delivered, so PATs from before this call
        // cannot satisfy it. Sections left over from another stream carry a different id and are
        // simply not counted.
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
    EXPECT_TRUE(box.tuneAndSee(4900000, 3)) << "no entry: chan_490.TRP found in the folder, 490.ts passed over";
    TavrixTunerDelivery empty = cableDelivery(4980000);
    // The lock call returns 0 even though the file turns out to be useless. It only accepts the
    // request; the status, polled below, reports whether a stream was found.
    ASSERT_EQ(tavrix_porting_tuner_lock(1, &empty), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tavrix_porting_tuner_get_status(1) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(tavrix_porting_tuner_get_status(1), 0) << "498.ts holds no packets: not locked";
    // The shell's dialog replaces the tuned file even though the frequency is unchanged.
    WbxTransport_setFileSource((box.streams / "c.ts").c_str());
    EXPECT_TRUE(box.seen(4));
    // The tuner goes from c.ts back to a.ts, so the file chosen in the dialog lasts only until the
    // next lock request.
    EXPECT_TRUE(box.tuneAndSee(4740000, 1)) << "a later tune replaces the dialog's file";
}

TEST(FileTuner, WithoutFolderAnUnlistedFrequencyStaysUnlocked)
{
    FilelistBox box(false);
    EXPECT_TRUE(box.tuneAndSee(4740000, 1));
    TavrixTunerDelivery d{};
    // Word 0 carries the delivery type, here 1 for the cable interface, and word 1 the frequency
    // in the same scale as elsewhere, 4900000 for 490.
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

// Runs a generated multi-programme stream through the folder rule, 204-byte packets and section
// filtering together. There is no delivery list, so the file can only be found by the "506" in its
// name.
TEST(FileTuner, PlaysAnEncodedStreamOf204BytePacketsFromTheFolder)
{
    TempDir streams;
    const std::string made = makeProgrammesTs(streams, "made.ts", "1");
    ASSERT_FALSE(made.empty());
    ASSERT_TRUE(writeFile(streams / "mux_506.ts", tsw::to204(readFile(made))));
    // Takes the 188-byte source out of the folder, so the 204-byte file is the only stream the
    // tuner can play.
    std::filesystem::remove(made);
    PortingSession session("transport.interface = 1\n"
                           "transport.interface[0].device = FILELIST\n"
                           "transport.interface[0].type = terrestrial\n"
                           "transport.interface[0].path = " + streams.path + "\n");
    ASSERT_EQ(tavrix_porting_tuner_open(0), 1);
    const int demux = tavrix_porting_demux_open(0);
    ASSERT_EQ(tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE,
                                         reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_DEVICE)), 0);
    // PID 0x11 with table id 0x42 is the SDT of the actual transport stream, the table that holds
    // the service names.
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
    // The CRC is taken over the complete section including its own four CRC bytes, and for an
    // intact MPEG section that gives zero.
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
    // Counts packets that differ from the expected position, not separate holes. The expected
    // number comes from the running count and is never realigned, so a single lost packet makes
    // the ones after it count as well.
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
            // Walks whole 188-byte packets only; a shorter rest at the end of a record would be
            // ignored.
            for (size_t at = 0; at + 188 <= r->length; at += 188) {
                const uint8_t* packet = p + at;
                const uint32_t number = static_cast<uint32_t>(packet[4] << 24 | packet[5] << 16 | packet[6] << 8 | packet[7]);
                // The count wraps at the file's packet total because the tuner starts the file
                // again: after number 1,063,839 the next expected number is 0.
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
    // 66,490 groups of 16 make 1,063,840 packets. The total is a multiple of 16, so the last
    // packet has counter 15 and the first one after the loop has counter 0, with no jump between
    // them.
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
                // These two bytes give PID 0x123, the one set on the channel further down.
                p[1] = 0x01;
                p[2] = 0x23;
                // 0x10 marks a packet with payload only; the low four bits are the continuity
                // counter, which equals the low four bits of the packet number.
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
    // One complete pass of the file is enough. The playback goes on looping, so the count may
    // already be past the total when the wait ends.
    ASSERT_TRUE(check.changed.wait_for(guard, std::chrono::seconds(240), [&] { return check.packets >= kTotal; }))
        << check.packets << " of " << kTotal;
    EXPECT_EQ(check.gaps, 0u);
    // The callback needs this mutex for each record, so it is released as soon as the counters
    // have been read.
    guard.unlock();
    // The engine's filter index is one below the porting handle, hence the subtraction. Zero drops
    // shows that the tuner was held back, not that packets were thrown away and missed by the
    // check.
    EXPECT_EQ(WbxDemuxEngine_filterDrops(WbxTransport_engine(), filter - 1), 0u);
}

} // namespace

namespace {

// A packet of `pid` carrying a PCR (27 MHz units), with or without the discontinuity indicator.
Bytes pcrPacket(int pid, uint64_t pcr, bool discontinuity = false)
{
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(pid >> 8);
    p[2] = static_cast<uint8_t>(pid);
    p[3] = 0x20; // adaptation field only
    // The field length counts everything after this byte: 188 less the 5 bytes so far.
    p[4] = 183;
    p[5] = static_cast<uint8_t>(0x10 | (discontinuity ? 0x80 : 0));
    // A PCR is a 33-bit base at 90 kHz and a 9-bit extension at 27 MHz, with 300 extension ticks
    // to one base tick. For 1000 ms, 27,000,000 ticks give base 90,000 and extension 0, so bytes 6
    // to 9 become 0, 0, 175 and 200.
    const uint64_t base = pcr / 300, extension = pcr % 300;
    p[6] = static_cast<uint8_t>(base >> 25);
    p[7] = static_cast<uint8_t>(base >> 17);
    p[8] = static_cast<uint8_t>(base >> 9);
    p[9] = static_cast<uint8_t>(base >> 1);
    // This byte is shared by the lowest base bit, six reserved bits set to one (0x7E) and the top
    // bit of the extension.
    p[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E | extension >> 8);
    p[11] = static_cast<uint8_t>(extension);
    return p;
}

Bytes plainPackets(int count) { return patStream(1, count); }

using PacerClock = WbxPcrPacer::Clock;
// One millisecond in PCR ticks, so the tests can write stream times in milliseconds.
constexpr uint64_t kMs = WbxPcrPacer::kTicksPerSecond / 1000;

double msBetween(PacerClock::time_point a, PacerClock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace

// The pacer's plan: steps end at each PCR packet (due at its PCR) and at most 40 ms of stream
// time apart between them; a PCR that goes back, jumps by more than a second or carries the
// discontinuity indicator starts a new time base (due at once).
TEST(PcrPacer, StepsFollowThePcrAndRestartOnJumps)
{
    EXPECT_EQ(WbxPcrPacer::kSearchBytes, 2u << 20);
    const PacerClock::time_point t0{};
    WbxPcrPacer pacer;
    // PCR every 100 packets, 100 ms apart: the second interval gives the rate.
    const Bytes head = cat({pcrPacket(0x100, 1000 * kMs), plainPackets(99), pcrPacket(0x100, 1100 * kMs)});
    // The search only settles which PID carries the clock. The same bytes are then planned from
    // their beginning, so nothing is used up here.
    pacer.search(head.data(), head.size(), 188);
    ASSERT_TRUE(pacer.paced());
    EXPECT_EQ(pacer.pcrPid(), 0x100);
    auto step = pacer.plan(head.data(), head.size(), 188, t0);
    EXPECT_EQ(step.bytes, 188u) << "the first PCR starts the clock";
    EXPECT_EQ(step.due, t0);
    step = pacer.plan(head.data() + 188, head.size() - 188, 188, t0);
    EXPECT_EQ(step.bytes, 100u * 188) << "no rate yet: up to the next PCR";
    EXPECT_NEAR(msBetween(t0, step.due), 100, 0.01);

    // With the rate known (100 packets a 100 ms): 40 ms steps, then the PCR packet.
    const Bytes next = cat({plainPackets(99), pcrPacket(0x100, 1200 * kMs)});
    size_t at = 0;
    std::vector<std::pair<size_t, double>> steps;
    while (at < next.size()) {
        // The time passed in stays at 100 ms for all three calls while the due times advance, so
        // these come from the stream's clock and not from the moment of the call.
        step = pacer.plan(next.data() + at, next.size() - at, 188, t0 + std::chrono::milliseconds(100));
        at += step.bytes;
        steps.push_back({step.bytes / 188, msBetween(t0, step.due)});
    }
    // 99 plain packets and the PCR packet span 100 ms at one packet per millisecond. Two steps of
    // 40 packets fall due at 140 and 180 ms, and the remaining 20 end at the PCR packet, due at
    // 200 ms.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].first, 40u);
    EXPECT_NEAR(steps[0].second, 140, 0.01);
    EXPECT_EQ(steps[1].first, 40u);
    EXPECT_NEAR(steps[1].second, 180, 0.01);
    EXPECT_EQ(steps[2].first, 20u);
    EXPECT_NEAR(steps[2].second, 200, 0.01);

    // Each of these starts a new time base at once; the PCR after it is timed from there.
    struct Case {
        const char* what;
        Bytes packet;
        uint64_t after;
    };
    // The cases run in this order on one pacer, each starting from the clock the previous one
    // left. 500 lies behind 1200, 5000 is 4460 ms ahead of 540, and 5080 is only 40 ms ahead of
    // 5040, so in the last case nothing but the indicator can cause the restart.
    const Case cases[] = {
        {"back", pcrPacket(0x100, 500 * kMs), 540 * kMs},
        {"jump over a second", pcrPacket(0x100, 5000 * kMs), 5040 * kMs},
        {"discontinuity", pcrPacket(0x100, 5080 * kMs, true), 5120 * kMs},
    };
    const auto now = t0 + std::chrono::milliseconds(300);
    for (const Case& c : cases) {
        step = pacer.plan(c.packet.data(), c.packet.size(), 188, now);
        EXPECT_EQ(step.due, now) << c.what;
        const Bytes later = pcrPacket(0x100, c.after);
        step = pacer.plan(later.data(), later.size(), 188, now);
        EXPECT_NEAR(msBetween(now, step.due), 40, 0.01) << c.what;
    }
    // A PCR on another PID is not the clock; the owner's restart (a loop) rebases.
    const Bytes other = pcrPacket(0x101, 99999 * kMs);
    step = pacer.plan(other.data(), other.size(), 188, now);
    EXPECT_GT(msBetween(now, step.due), -1000.0);
    pacer.restart();
    const Bytes again = pcrPacket(0x100, 10 * kMs);
    EXPECT_EQ(pacer.plan(again.data(), again.size(), 188, now).due, now);
}

TEST(PcrPacer, NoWaitIsLongerThanASecondAndNoPcrGivesUpAfterTwoMegabytes)
{
    const PacerClock::time_point t0{};
    WbxPcrPacer pacer;
    const Bytes plain = plainPackets(5000); // 940,000 bytes
    // Two rounds make 1,880,000 bytes, still below the search limit of 2,097,152; the third brings
    // the total to 2,820,000 and ends the search.
    for (int i = 0; i < 2; ++i)
        pacer.search(plain.data(), plain.size(), 188);
    EXPECT_FALSE(pacer.gaveUp());
    pacer.search(plain.data(), plain.size(), 188);
    EXPECT_TRUE(pacer.gaveUp());
    EXPECT_FALSE(pacer.paced());

    // A clock whose steps are all under a second but run ahead of the wall clock: the wait
    // stays within a second.
    WbxPcrPacer fast;
    const Bytes first = pcrPacket(0x100, 0);
    fast.search(first.data(), first.size(), 188);
    fast.plan(first.data(), first.size(), 188, t0);
    // Steps of 900 ms stay under the one-second jump limit, so none of them starts a new time
    // base. The wall clock is held at t0, where the second PCR alone would ask for a wait of 1800
    // ms if there were no cap.
    for (uint64_t ms = 900; ms <= 9000; ms += 900) {
        const Bytes p = pcrPacket(0x100, ms * kMs);
        const auto step = fast.plan(p.data(), p.size(), 188, t0);
        EXPECT_LE(msBetween(t0, step.due), 1000.0) << ms;
    }
}

// A 2 Mbit/s recording with a PCR every 40 ms reaches the demultiplexer at its own rate.
TEST(FileTuner, AStreamWithPcrIsFedAtItsOwnRate)
{
    TempDir dir;
    const std::string ts = dir / "two_mbit.ts";
    // The constant mux rate is what makes the measurement possible: video and audio stay below 2
    // Mbit/s and the muxer pads the rest, so each second of stream has about 250,000 bytes.
    // Fourteen seconds cover the eleven that are measured without reaching the loop.
    ASSERT_TRUE(runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                            "-f", "lavfi", "-i", "smptebars=size=352x288:rate=25",
                            "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "14",
                            "-c:v", "mpeg2video", "-threads", "1", "-b:v", "1200k", "-maxrate", "1200k", "-bufsize", "600k",
                            "-c:a", "mp2", "-b:a", "128k", "-muxrate", "2000000", "-pcr_period", "40",
                            "-f", "mpegts", ts}));
    // Stamps each burst with its arrival time, which DirectPlay's own observer does not record.
    // Pauses are left out because they carry no bytes.
    struct Timed {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::pair<std::chrono::steady_clock::time_point, size_t>> bursts;
        static void observe(void* self, WbxFileTuner::Pace what, size_t value)
        {
            auto* t = static_cast<Timed*>(self);
            if (what != WbxFileTuner::Pace::Burst)
                return;
            std::lock_guard<std::mutex> guard(t->lock);
            t->bursts.push_back({std::chrono::steady_clock::now(), value});
            t->changed.notify_all();
        }
    } timed;
    // Declared after `timed`, so the tuner that calls into it is destroyed first.
    DirectPlay p;
    p.tuner.setPaceObserver(&Timed::observe, &timed);
    p.playBound(ts);
    // Eleven seconds of feeding: the first is left out (the clock starts there).
    {
        std::unique_lock<std::mutex> guard(timed.lock);
        ASSERT_TRUE(timed.changed.wait_for(guard, std::chrono::seconds(120), [&] {
            // Eleven seconds between the first and last burst cover the skipped first second and
            // the ten full ones counted below.
            return !timed.bursts.empty() &&
                   timed.bursts.back().first - timed.bursts.front().first >= std::chrono::seconds(11);
        }));
    }
    p.tuner.setSink(nullptr);
    std::vector<std::pair<std::chrono::steady_clock::time_point, size_t>> bursts;
    {
        // Copied under the lock because the observer may still add a last burst; the sums below
        // then work on a list that no longer changes.
        std::lock_guard<std::mutex> guard(timed.lock);
        bursts = timed.bursts;
    }
    const auto start = bursts.front().first + std::chrono::seconds(1);
    const double share = 2000000.0 / 8; // bytes a second
    double total = 0;
    std::vector<double> perSecond(10, 0.0);
    for (const auto& [at, bytes] : bursts) {
        // The half-open window also keeps the index into perSecond within 0 to 9.
        if (at < start || at >= start + std::chrono::seconds(10))
            continue;
        total += static_cast<double>(bytes);
        perSecond[static_cast<size_t>(std::chrono::duration<double>(at - start).count())] += static_cast<double>(bytes);
    }
    // The total must be within 5 percent of 2,500,000 bytes. The limit for single seconds, 300,000
    // bytes, catches a feed that is right on average but arrives in lumps.
    EXPECT_NEAR(total, share * 10, share * 10 * 0.05);
    for (size_t i = 0; i < perSecond.size(); ++i)
        EXPECT_LE(perSecond[i], share * 1.2) << "second " << i;
}

namespace {

// Stands in front of the real file tuner factory and notes the flags each tuner is built with. The
// list is static because the factory hook is a plain function without a user pointer.
struct MadeFileTuner {
    static inline std::vector<std::pair<bool, bool>> made; // {burst, unpaced}
    static WbxTuner* create(const WbxTunerConstruct* c)
    {
        made.push_back({c->burst, c->unpaced});
        return WbxTunerFactory_createFile(c);
    }
    static void destroy(WbxTuner* t) { delete t; }
};

} // namespace

// "transport.interface[N].pacing": "pcr" (also when missing) or "burst", in any case; another
// value is logged and "pcr" used.
TEST(FileTuner, ThePacingKeyChoosesClockOrBursts)
{
    struct Case {
        const char* line;
        bool burst;
        bool logged;
    };
    const Case cases[] = {
        {"", false, false},
        {"transport.interface[0].pacing = pcr\n", false, false},
        {"transport.interface[0].pacing = burst\n", true, false},
        {"transport.interface[0].pacing = Burst\n", true, false},
        {"transport.interface[0].pacing = fast\n", false, true},
    };
    // Set before a session exists, so that the tuner opened in each case is built through the
    // recording factory.
    WbxTransport_setTunerFactory(WBX_DEVICE_FILELIST, &MadeFileTuner::create, &MadeFileTuner::destroy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MadeFileTuner::made.clear();
        TempDir dir;
        FILE* log = std::fopen((dir / "log.txt").c_str(), "w+");
        ASSERT_NE(log, nullptr);
        // Log output goes to this file's descriptor, so the message about an unknown value can be
        // read back afterwards.
        WbxLogfile_setDebuggerOutput(fileno(log));
        {
            PortingSession session(std::string("transport.interface = 1\n"
                                               "transport.interface[0].device = FILELIST\n"
                                               "transport.interface[0].type = cable\n") + c.line);
            ASSERT_EQ(tavrix_porting_tuner_open(0), 1);
        }
        // The session has ended with its block, and the output returns to descriptor 2 before the
        // file is closed; otherwise later log lines would go to a closed descriptor.
        WbxLogfile_setDebuggerOutput(2);
        std::fclose(log);
        // Each case clears the list and opens one tuner, so one entry is expected, and its flags
        // belong to this case's line.
        ASSERT_EQ(MadeFileTuner::made.size(), 1u);
        EXPECT_EQ(MadeFileTuner::made[0], std::make_pair(c.burst, false));
        const Bytes text = readFile(dir / "log.txt");
        const bool logged = std::string(text.begin(), text.end()).find("pacing \"fast\" unknown, \"pcr\" used") !=
                            std::string::npos;
        EXPECT_EQ(logged, c.logged);
    }
    // The factory setting outlives the sessions, so the normal one is put back for tests that run
    // later in the same process.
    WbxTransport_setTunerFactory(WBX_DEVICE_FILELIST, WbxTunerFactory_createFile, &MadeFileTuner::destroy);
}
