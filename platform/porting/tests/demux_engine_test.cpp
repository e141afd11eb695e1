// The filter engine driven with packets made by the section writer.
#include "demux_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <string>

namespace {

using tsw::Bytes;

// A section here is 8 header bytes, the body and a 4-byte CRC. Two programs of 4 bytes each make
// this one 20 bytes, short enough to share a packet with kSdtLike's 132.
const Bytes kPat = tsw::pat(0x0001, 3, {{1, 0x1000}, {2, 0x1100}});
const Bytes kSdtLike = tsw::privateSection(0x42, 7, 1, 120, 9);
// 712 bytes in all. The first packet carries 183 after its pointer field, the next two 184 each,
// and the fourth the last 161, which leaves room there for kPat to start.
const Bytes kLong = tsw::privateSection(0x90, 1, 0, 700, 5); // spans four packets

// Running the CRC over a section together with its own stored CRC leaves zero, which lets a
// receiver check a section without cutting the last 4 bytes off.
TEST(DemuxCrc, SectionWithItsCrcGivesZeroAndMatchesBitwiseCrc)
{
    Bytes s = tsw::nit(0x3001, 2, "Net", {1, 2, 3});
    EXPECT_EQ(WbxDemux_crc32(s.data(), s.size()), 0u);
    EXPECT_EQ(WbxDemux_crc32(s.data(), s.size() - 4), tsw::crc32(s.data(), s.size() - 4));
    // The array also holds the terminating zero, so the length 9 is given by hand; sizeof would
    // take in a tenth byte and change the result.
    const uint8_t check[] = "123456789";
    // CRC-32/MPEG-2 check value.
    EXPECT_EQ(WbxDemux_crc32(check, 9), 0x0376E6E7u);
}

// One stream and the sections that must come out of it, in order. The stream is a function, so its
// packets are built only when the test runs. PrintTo makes a failure show the case name instead of
// a dump of bytes.
struct SectionCase {
    const char* name;
    std::function<Bytes()> stream;
    std::vector<Bytes> expected;
    friend void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }
};

class SectionDelivery : public ::testing::TestWithParam<SectionCase> {};

TEST_P(SectionDelivery, DeliversExactlyTheExpectedSections)
{
    EngineHarness h;
    // Without value and mask no byte is compared, so the filter takes every table id on the PID
    // and only the assembly decides what comes out.
    ASSERT_GE(h.sectionFilter(0, 0x20), 0);
    ASSERT_EQ(h.parse(GetParam().stream()), 1);
    auto got = h.drain();
    // The sizes must agree before the loop, which indexes the expected list by the position in the
    // received one.
    ASSERT_EQ(got.size(), GetParam().expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].data, GetParam().expected[i]) << "section " << i;
        EXPECT_EQ(got[i].demux, 0);
    }
    // The drain has released everything it took, so a block still in use here would belong to a
    // section that was begun and then dropped.
    EXPECT_EQ(WbxDemuxEngine_blocksInUse(h.engine), 0) << "no block may leak";
}

// The length of a section needs its third byte. The engine therefore has to keep the 2 bytes from
// the first packet and wait for the second before it knows that kPat is 20 bytes long.
Bytes splitHeader()
{
    // First packet: a filler section ending 2 bytes before the payload end, so the next
    // section's header (table id and first length byte) starts in the last 2 bytes.
    Bytes filler = tsw::privateSection(0x91, 1, 0, 169, 1); // 8 header + 169 + 4 CRC
    // 181 filler bytes and the pointer field take 182 of the 184. If the filler's size changes,
    // the header no longer splits and the case tests nothing, hence the check.
    EXPECT_EQ(filler.size(), 184u - 1 - 2);
    return tsw::Packetizer(0x20).packets({filler, kPat});
}

Bytes crcExempt()
{
    // TDT (0x70) has no CRC; a private 0x80 section with garbage in its last 4 bytes passes too.
    Bytes ecm = tsw::withBadCrc(tsw::privateSection(0x80, 1, 0, 10, 4));
    // Both must come back byte for byte, the second one with its wrong CRC still in place.
    return tsw::Packetizer(0x20).packets({tsw::tdt(0xE88B, 1, 2, 3), ecm});
}

// The counter jumps from 0 to 2, which ends the assembly of kLong. The fourth packet still holds
// the tail of kLong, and its pointer field of 161 leads past that tail to kPat, so kPat survives.
Bytes continuityBreak()
{
    Bytes ts = tsw::Packetizer(0x20).packets({kLong, kPat});
    ts.erase(ts.begin() + 188, ts.begin() + 2 * 188); // lose the second packet
    return ts;
}

// The copy carries a stray 0xFF as payload. Were that byte added to kLong, the CRC would fail, so
// receiving kLong shows that the copy was left out. Without the discontinuity flag the repeated
// counter counts as a break and kLong is lost.
Bytes duplicatePacket(bool discontinuity)
{
    Bytes ts = tsw::Packetizer(0x20).packets({kLong}, false);
    // Repeat the first packet's counter on a copy with an adaptation field.
    Bytes dup = tsw::packet(0x20, false, 0, {0xFF}, 1, discontinuity);
    // The copy goes right behind the first packet, while kLong is still being assembled and three
    // of its packets are to come.
    ts.insert(ts.begin() + 188, dup.begin(), dup.end());
    return ts;
}

// Both PIDs start their own count, so the packets arrive with counters 0, 0, 1 and so on.
// Continuity has to be judged per PID, or the foreign packet would look like a repeat.
Bytes wrongPidBetween()
{
    Bytes a = tsw::Packetizer(0x20).packets({kLong});
    Bytes other = tsw::Packetizer(0x21).packets({kPat});
    // Packets of another PID between the pieces do not disturb the assembly.
    Bytes out(a.begin(), a.begin() + 188);
    out.insert(out.end(), other.begin(), other.end());
    out.insert(out.end(), a.begin() + 188, a.end());
    return out;
}

// The expected sections of the split header and CRC-exempt cases are built again from the same
// arguments as in splitHeader and crcExempt, so a change there has to be made here too. The case
// names become test names and must stay unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Engine, SectionDelivery,
    ::testing::Values(
        SectionCase{"OneSection", [] { return tsw::Packetizer(0x20).packets({kPat}); }, {kPat}},
        SectionCase{"TwoSectionsInOnePacket",
                    [] { return tsw::Packetizer(0x20).packets({kPat, kSdtLike}); },
                    {kPat, kSdtLike}},
        SectionCase{"SectionAcrossPacketsThroughPointerField",
                    [] { return tsw::Packetizer(0x20).packets({kLong, kPat, kSdtLike}); },
                    {kLong, kPat, kSdtLike}},
        SectionCase{"HeaderSplitOverPacketEnd", splitHeader,
                    {tsw::privateSection(0x91, 1, 0, 169, 1), kPat}},
        SectionCase{"BadCrcDropped",
                    [] { return tsw::Packetizer(0x20).packets({tsw::withBadCrc(kPat), kSdtLike}); },
                    {kSdtLike}},
        SectionCase{"CrcExemptTables", crcExempt,
                    {tsw::tdt(0xE88B, 1, 2, 3), tsw::withBadCrc(tsw::privateSection(0x80, 1, 0, 10, 4))}},
        SectionCase{"ContinuityErrorDropsOnlyTheBrokenSection", continuityBreak, {kPat}},
        SectionCase{"DuplicateWithoutDiscontinuityDrops", [] { return duplicatePacket(false); }, {}},
        SectionCase{"DuplicateWithDiscontinuityKeeps", [] { return duplicatePacket(true); }, {kLong}},
        SectionCase{"OtherPidBetweenPieces", wrongPidBetween, {kLong}},
        SectionCase{"StuffingAfterSectionEndsPacket",
                    [] {
                        // A 0xFF where a table id should stand means that the rest of the packet
                        // is stuffing. kSdtLike behind it is complete and has a good CRC, yet must
                        // not be found.
                        Bytes payload = cat({{0x00}, kPat, {0xFF}, kSdtLike});
                        return tsw::packet(0x20, true, 0, payload);
                    },
                    {kPat}}),
    [](const auto& info) { return std::string(info.param.name); });

// Packet size and trailer are given separately to the parser: it steps by 204 bytes but ends each
// payload at 188. One trailer byte taken into kLong would shift the rest and fail its CRC.
TEST(DemuxEngine, PacketsOf204BytesWithTrailer)
{
    EngineHarness h;
    h.sectionFilter(1, 0x20);
    Bytes ts = tsw::to204(tsw::Packetizer(0x20).packets({kLong, kPat}));
    // Trailer bytes that look like section data must not be taken for payload.
    for (size_t i = 188; i < ts.size(); i += 204)
        std::fill(ts.begin() + static_cast<long>(i), ts.begin() + static_cast<long>(i + 16), 0x42);
    ASSERT_EQ(h.parse(ts, 1, 204, 16), 1);
    auto got = h.drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, kLong);
    EXPECT_EQ(got[1].data, kPat);
    EXPECT_EQ(got[0].demux, 1);
}

// The only real packet starts at offset 183, so the walk has to search for the sync byte instead
// of stepping by 188. Zeros follow it to the end, so the walk must also stop cleanly without
// finding another.
TEST(DemuxEngine, ResynchronisesAfterJunkBytes)
{
    EngineHarness h;
    h.sectionFilter(0, 0x20);
    // 183 + 188 + 5 + 188 = 564, three times 188. The 5 bytes make up the multiple that the parser
    // insists on.
    Bytes ts = cat({Bytes(188 - 5, 0x00), tsw::Packetizer(0x20).packets({kPat, kSdtLike}),
                    Bytes(5, 0x00), Bytes(188, 0x00)});
    ASSERT_EQ(ts.size() % 188, 0u);
    ASSERT_EQ(h.parse(ts), 1);
    auto got = h.drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].data, kSdtLike);
}

// A filter pattern and the section versions it lets through. Index 0 is the table id, 1 and 2 the
// length, 3 and 4 the extension, and 5 the byte with the version; indexes left out compare
// nothing.
struct PatternCase {
    const char* name;
    std::vector<uint8_t> value, mask, exclusion;
    std::vector<int> versionsPassing; // of versions 0..3
    friend void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }
};

class PatternMatch : public ::testing::TestWithParam<PatternCase> {};

// Four sections differing in version and body go through one filter, and the versions read back
// from the output show which of them passed.
TEST_P(PatternMatch, PassesOnlyMatchingSections)
{
    EngineHarness h;
    const auto& c = GetParam();
    h.sectionFilter(0, 0x20, c.value, c.mask, c.exclusion);
    std::vector<Bytes> sections;
    for (uint8_t v = 0; v < 4; ++v)
        sections.push_back(tsw::privateSection(0x42, 7, v, 30, v));
    h.parse(tsw::Packetizer(0x20).packets(sections));
    std::vector<int> versions;
    for (auto& d : h.drain())
        versions.push_back((d.data[5] >> 1) & 0x1F);
    EXPECT_EQ(versions, c.versionsPassing);
}

// Mask 0x3E picks the five version bits, so version 2 is written as 2 << 1 = 0x04. An exclusion
// bit turns the comparison round: with value 0x02, version 2 differs (0x04 against 0x02) and
// passes, while version 1 is equal and is rejected.
INSTANTIATE_TEST_SUITE_P(
    Engine, PatternMatch,
    ::testing::Values(
        PatternCase{"TableIdOnly", {0x42}, {0xFF}, {}, {0, 1, 2, 3}},
        PatternCase{"OtherTableId", {0x46}, {0xFF}, {}, {}},
        PatternCase{"ExtensionBytes", {0x42, 0, 0, 0x00, 0x07}, {0xFF, 0, 0, 0xFF, 0xFF}, {}, {0, 1, 2, 3}},
        PatternCase{"VersionEquals2", {0x42, 0, 0, 0, 0, 0x04}, {0xFF, 0, 0, 0, 0, 0x3E}, {}, {2}},
        PatternCase{"VersionNot1", {0x42, 0, 0, 0, 0, 0x02}, {0xFF, 0, 0, 0, 0, 0x3E},
                    {0, 0, 0, 0, 0, 0x3E}, {0, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each filter agrees with the stream in one respect only, the first in the PID and the second in
// the demultiplexer, so a match on either alone would show up.
TEST(DemuxEngine, FilterOnOtherDemuxOrPidSeesNothing)
{
    EngineHarness h;
    h.sectionFilter(1, 0x20);
    h.sectionFilter(0, 0x21);
    h.parse(tsw::Packetizer(0x20).packets({kPat}), 0);
    EXPECT_TRUE(h.drain().empty());
    // The harness makes four demultiplexers by default, numbered 0 to 3.
    EXPECT_EQ(h.parse(tsw::Packetizer(0x20).packets({kPat}), 9), 0) << "unknown demux refused";
    EXPECT_EQ(h.parse(Bytes(100, 0x47), 0), 0) << "length not a multiple of the packet size";
}

// A damaged packet must cost nothing but itself: none of the five may deliver a section, keep a
// block or stop the good packet behind them from being used.
TEST(DemuxEngine, DamagedPacketsAreSkippedWithoutReadingPastThem)
{
    EngineHarness h;
    h.sectionFilter(0, 0x20);
    std::vector<Bytes> bad = {
        tsw::packet(0x20, true, 0, {0xB7, 0x00, 0x00}),           // pointer field past the end
        tsw::packet(0x20, true, 1, {0xFF, 0x00}),                 // pointer field 255
        tsw::packet(0x20, true, 2, {0x00, 0x42}, 250),            // adaptation longer than packet
        tsw::packet(0x20, true, 3, {0x00, 0x42, 0xFF, 0xFF}),     // section length 4095 + 3
        tsw::packet(0x20, true, 4, Bytes(1, 181), 0),             // pointer at the very end
    };
    Bytes ts;
    for (auto& p : bad)
        ts.insert(ts.end(), p.begin(), p.end());
    // The count goes on at 5 after the bad packets' 0 to 4, so the good packet brings no
    // continuity error of its own.
    Bytes good = tsw::Packetizer(0x20, 5).packets({kPat});
    ts.insert(ts.end(), good.begin(), good.end());
    // Run it from a buffer with no slack after it, so ASan sees any over-read.
    std::vector<uint8_t>* exact = new std::vector<uint8_t>(ts);
    ASSERT_EQ(h.parse(*exact), 1);
    // The input is freed before the drain. A delivered section that still pointed into it, instead
    // of into a block of the engine, would then be read from freed memory.
    delete exact;
    auto got = h.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, kPat);
    EXPECT_EQ(WbxDemuxEngine_blocksInUse(h.engine), 0);
}

TEST(DemuxEngine, SixtyFourFiltersPerDemuxThenRefused)
{
    // 130 slots are more than the 128 that two demultiplexers can use at 64 each, so the refusal
    // below comes from the limit per demultiplexer and not from a full table.
    EngineHarness h(2, 130);
    for (int i = 0; i < 64; ++i)
        ASSERT_GE(h.sectionFilter(0, 0x20), 0) << i;
    EXPECT_EQ(WbxDemuxEngine_filterRoom(h.engine, 0), 0);
    EXPECT_EQ(WbxDemuxEngine_allocFilter(h.engine, 0, WBX_DEMUX_KIND_SECTION), -1);
    EXPECT_GE(WbxDemuxEngine_allocFilter(h.engine, 1, WBX_DEMUX_KIND_SECTION), 0)
        << "the limit is per demultiplexer";
    WbxDemuxEngine_freeFilter(h.engine, 5);
    // A filter of another kind takes the same slot, so all kinds share one table and one limit.
    // Slots that were never handed out are still there, but the freed one comes first.
    EXPECT_EQ(WbxDemuxEngine_allocFilter(h.engine, 0, WBX_DEMUX_KIND_VIDEO), 5)
        << "a freed slot is reused first";
}

// kPat matches only the first filter and kSdtLike both, so three deliveries are waiting when the
// first filter is freed. Its two must vanish from the queue and give back their blocks, leaving
// the one of the second filter.
TEST(DemuxEngine, SectionOfFreedFilterIsNeverDelivered)
{
    EngineHarness h;
    int a = h.sectionFilter(0, 0x20);
    int b = h.sectionFilter(0, 0x20, {0x42}, {0xFF});
    h.parse(tsw::Packetizer(0x20).packets({kPat, kSdtLike}));
    WbxDemuxEngine_freeFilter(h.engine, a);
    auto got = h.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].slot, b);
    EXPECT_EQ(WbxDemuxEngine_blocksInUse(h.engine), 0);
}

TEST(DemuxEngine, PoolExhaustionDropsUntilBlocksAreReleased)
{
    EngineHarness h;
    std::vector<std::string> log;
    // The logger is a plain function pointer, so the lambda cannot capture; it reaches the local
    // log through this static pointer, which is set anew on each run.
    static std::vector<std::string>* s_log;
    s_log = &log;
    WbxDemuxEngine_setLogger(h.engine, [](const char* line) { s_log->push_back(line); });
    const int slot = h.sectionFilter(0, 0x20);
    constexpr unsigned kMore = 88;
    Bytes many;
    // One packetizer makes all packets, so the counter runs on and each loss below is due to lack
    // of room, not to continuity.
    tsw::Packetizer p(0x20);
    for (unsigned i = 0; i < WBX_DEMUX_QUEUE_CAPACITY + kMore; ++i) {
        Bytes b = p.packets({kPat});
        many.insert(many.end(), b.begin(), b.end());
    }
    h.parse(many);
    WbxDemuxStats stats{};
    WbxDemuxEngine_getStats(h.engine, &stats);
    EXPECT_EQ(stats.queued, unsigned{WBX_DEMUX_QUEUE_CAPACITY});
    // Either the blocks or the queue entries may run out first, so only the sum of the two
    // counters is fixed.
    EXPECT_EQ(stats.lostNoBlock + stats.lostQueueFull, kMore);
    EXPECT_EQ(WbxDemuxEngine_filterDrops(h.engine, slot), kMore) << "counted per filter";
    ASSERT_EQ(log.size(), 1u) << "one line when the burst starts";
    EXPECT_EQ(h.drain().size(), size_t{WBX_DEMUX_QUEUE_CAPACITY});
    h.parse(tsw::Packetizer(0x20, p.nextCounter()).packets({kPat}));
    EXPECT_EQ(h.drain().size(), 1u) << "delivery resumes once blocks are free";
    // The second line appears only after the burst is over and gives its total, so a burst writes
    // two lines however many sections it loses.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("88 lost"), std::string::npos) << log[1];
}

// Each round queues two sections and takes one. The other is cancelled by a purge or taken by the
// drain, so the ways of emptying the queue alternate; in round 0 and at multiples of 77 the second
// purge finds nothing left.
TEST(DemuxEngine, QueueAccountingSurvivesManyCycles)
{
    EngineHarness h;
    h.sectionFilter(0, 0x20);
    tsw::Packetizer p(0x20);
    // Many more sections than queue entries, taken one at a time with purges between.
    for (int round = 0; round < 1500; ++round) {
        h.parse(p.packets({kPat, kPat}));
        WbxDemuxSection s;
        ASSERT_TRUE(WbxDemuxEngine_takeSection(h.engine, &s, 0)) << round;
        // The taken section is released before the purges, so they deal only with the one still
        // queued.
        WbxDemuxEngine_releaseTaken(h.engine);
        if (round % 7 == 0)
            WbxDemuxEngine_purgeDemux(h.engine, 0);
        if (round % 11 == 0)
            WbxDemuxEngine_purgeFilter(h.engine, 0);
        h.drain();
    }
    EXPECT_EQ(WbxDemuxEngine_blocksInUse(h.engine), 0);
    WbxDemuxSection s;
    EXPECT_FALSE(WbxDemuxEngine_takeSection(h.engine, &s, 0));
}

// Calls per sink: 0 video, 1 audio, 2 PCR. The sinks are plain functions and get a null context
// here, so they count in a global, which the test clears first.
int g_sinkCalls[3];
// Counts only calls that hand over one whole transport packet, from its sync byte on.
void countVideo(void*, const uint8_t* p, int size) { g_sinkCalls[0] += (p[0] == 0x47 && size == 188); }
void countAudio(void*, const uint8_t*, int) { ++g_sinkCalls[1]; }
void countPcr(void*, const uint8_t*, int) { ++g_sinkCalls[2]; }

TEST(DemuxEngine, AvPesAndRawChannels)
{
    EngineHarness h;
    g_sinkCalls[0] = g_sinkCalls[1] = g_sinkCalls[2] = 0;
    // The audio sink comes before the video sink in this call.
    WbxDemuxEngine_setAvSinks(h.engine, nullptr, countAudio, countVideo, countPcr);
    // Video and PCR share PID 0x100, so each of its five packets must reach both sinks.
    struct { int kind; uint16_t pid; } filters[] = {{WBX_DEMUX_KIND_VIDEO, 0x100},
                                                    {WBX_DEMUX_KIND_AUDIO, 0x101},
                                                    {WBX_DEMUX_KIND_PCR, 0x100},
                                                    {WBX_DEMUX_KIND_PES, 0x102},
                                                    {WBX_DEMUX_KIND_RAWTS, 0x103}};
    for (auto f : filters)
        h.set(WbxDemuxEngine_allocFilter(h.engine, 0, f.kind), f.pid);

    // A 400-byte PES packet over three TS packets, then one with an unbounded length.
    Bytes pes = {0x00, 0x00, 0x01, 0xBD, 0x01, 0x8A};
    for (int i = 0; i < 394; ++i)
        pes.push_back(static_cast<uint8_t>(i));
    Bytes ts;
    for (int i = 0; i < 3; ++i) {
        Bytes part(pes.begin() + std::min<long>(i * 184, 400),
                   pes.begin() + std::min<long>((i + 1) * 184, 400));
        ts = cat({ts, tsw::packet(0x102, i == 0, static_cast<uint8_t>(i), part)});
    }
    // A length of zero gives no end to wait for, and this packet is not among the deliveries
    // expected below.
    ts = cat({ts, tsw::packet(0x102, true, 3, {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80})});
    for (int i = 0; i < 5; ++i)
        ts = cat({ts, tsw::packet(0x100, false, static_cast<uint8_t>(i), {1}),
                  tsw::packet(0x101, false, static_cast<uint8_t>(i), {2})});
    // 22 packets are one more than a block takes. The last one remains undelivered, which is why a
    // single raw block is expected.
    for (int i = 0; i < 22; ++i)
        ts = cat({ts, tsw::packet(0x103, false, static_cast<uint8_t>(i), {static_cast<uint8_t>(i)})});
    ASSERT_EQ(h.parse(ts), 1);
    EXPECT_EQ(g_sinkCalls[0], 5);
    EXPECT_EQ(g_sinkCalls[1], 5);
    EXPECT_EQ(g_sinkCalls[2], 5);
    auto got = h.drain();
    ASSERT_EQ(got.size(), 2u) << "one PES packet and one full raw block";
    EXPECT_EQ(got[0].data, pes);
    EXPECT_EQ(got[1].data.size(), 21u * 188) << "a block takes whole packets only";
    // Byte 4 is the first after the packet header, where the loop put the packet's number; the
    // 21st packet carries 20.
    EXPECT_EQ(got[1].data[188 * 20 + 4], 20);
}

} // namespace

namespace {

// Purging cancels the waiting entries, but the queue was full of them. If they went on taking up
// room, the first section after the purge would be lost.
TEST(DemuxEngine, QueueFullOfCancelledEntriesTakesSectionsAgain)
{
    EngineHarness h;
    h.sectionFilter(0, 0x20);
    tsw::Packetizer p(0x20);
    for (int i = 0; i < WBX_DEMUX_QUEUE_CAPACITY + 8; ++i)
        h.parse(p.packets({kPat}));
    WbxDemuxEngine_purgeDemux(h.engine, 0); // a retune while the queue is full
    h.parse(p.packets({kSdtLike}));
    auto got = h.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, kSdtLike);
}

} // namespace

namespace {

// Back-pressure: a walk of three queues' worth of sections against a consumer that takes
// batches slowly loses nothing, and every section comes out in order; without any
// consumer the walk still ends, losing (and counting) what found no room.
TEST(DemuxEngine, BackPressureHoldsTheWalkForASlowConsumer)
{
    EngineHarness h;
    WbxDemuxEngine_setBackPressure(h.engine, 5000);
    const int slot = h.sectionFilter(0, 0x20);
    const unsigned total = 3 * WBX_DEMUX_QUEUE_CAPACITY;
    tsw::Packetizer p(0x20);
    Bytes ts;
    for (unsigned i = 0; i < total; ++i) {
        // The extension carries the running number, so the consumer can check order and
        // completeness. It has 16 bits, so the total has to stay below 65,536 for the comparison
        // to hold.
        Bytes b = p.packets({tsw::privateSection(0x90, static_cast<uint16_t>(i), 0, 20, 1)});
        ts.insert(ts.end(), b.begin(), b.end());
    }
    // Written by the consumer thread alone and read here only after the join, so it needs no lock.
    std::vector<uint16_t> seen;
    std::thread consumer([&] {
        WbxDemuxSection batch[16];
        while (seen.size() < total) {
            const int n = WbxDemuxEngine_takeBatch(h.engine, batch, 16, 1000);
            // An empty batch means that the wait ran out. Leaving the loop then lets a lost
            // section show as a short list instead of a test that hangs.
            if (n == 0)
                break;
            for (int i = 0; i < n; ++i)
                seen.push_back(static_cast<uint16_t>(batch[i].data[3] << 8 | batch[i].data[4]));
            // Gives back the whole batch at once, so the numbers have to be copied out of the
            // blocks first.
            WbxDemuxEngine_releaseTaken(h.engine);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ASSERT_EQ(h.parse(ts), 1);
    consumer.join();
    EXPECT_EQ(WbxDemuxEngine_filterDrops(h.engine, slot), 0u);
    ASSERT_EQ(seen.size(), size_t{total});
    for (unsigned i = 0; i < total; ++i)
        ASSERT_EQ(seen[i], i);

    // Nobody takes: one wait runs out, then the walk drops without waiting again.
    WbxDemuxEngine_setBackPressure(h.engine, 100);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(h.parse(ts), 1);
    // Two queues' worth of sections find no room here. Were the walk to wait anew for each of
    // them, the waits would add up far beyond the one allowed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_GT(WbxDemuxEngine_filterDrops(h.engine, slot), 0u);
}

} // namespace
