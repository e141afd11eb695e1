// The demultiplexer porting calls end to end: ffmpeg-made streams pushed through
// tavrix_porting_demux_push, sections delivered by the data callback, and the PSI tables
// cross-checked against the independent reference decoder (ts_reference, over libdvbpsi).
#include "porting_session.h"
#include "ts_reference.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

namespace {

using tsw::Bytes;

std::string hex(const uint8_t* p, size_t n)
{
    std::ostringstream os;
    for (size_t i = 0; i < n; ++i)
        os << std::hex << (p[i] >> 4) << (p[i] & 15);
    return os.str();
}

// ---- what the reference decoder makes of the file ------------------------------------

struct Reference {
    std::string pat;
    std::map<uint16_t, uint16_t> pmtPids; // program -> PMT PID
    std::map<uint16_t, std::string> pmts; // program -> summary
    std::string sdt;
};

void patSummary(std::ostringstream& os, uint16_t tsId, const std::vector<std::pair<int, int>>& programs)
{
    os << "ts=" << tsId;
    for (auto [n, pid] : programs)
        os << " " << n << "->" << pid;
}

// The first PAT, each programme's first PMT and the first SDT actual, as summaries.
Reference decodeWithReference(const Bytes& ts)
{
    Reference ref;
    const nlohmann::json got = tsref::dump(ts);
    if (got.contains("pat")) {
        const auto& pat = got["pat"][0];
        std::vector<std::pair<int, int>> programs;
        for (const auto& p : pat["programs"]) {
            programs.push_back({p["number"].get<int>(), p["pid"].get<int>()});
            if (p["number"] != 0)
                ref.pmtPids[p["number"].get<uint16_t>()] = p["pid"].get<uint16_t>();
        }
        std::ostringstream os;
        patSummary(os, pat["ts_id"].get<uint16_t>(), programs);
        ref.pat = os.str();
    }
    for (const auto& pmt : got.value("pmt", nlohmann::json::array())) {
        std::ostringstream os;
        os << "prog=" << pmt["program_number"].get<int>() << " pcr=" << pmt["pcr_pid"].get<int>();
        for (const auto& es : pmt["streams"])
            os << " " << es["type"].get<int>() << "@" << es["pid"].get<int>();
        ref.pmts.emplace(pmt["program_number"].get<uint16_t>(), os.str());
    }
    for (const auto& sdt : got.value("sdt", nlohmann::json::array())) {
        if (sdt["table_id"] != 0x42)
            continue;
        std::ostringstream os;
        os << "ts=" << sdt["ts_id"].get<int>() << " onid=" << sdt["onid"].get<int>();
        for (const auto& s : sdt["services"]) {
            os << " svc=" << s["service_id"].get<int>() << "/" << s["running_status"].get<int>() << "/"
               << (s["free_ca"].get<bool>() ? 1 : 0);
            for (const auto& d : s["descriptors"])
                os << " d" << d["tag"].get<int>() << ":" << d["hex"].get<std::string>();
        }
        ref.sdt = os.str();
        break;
    }
    return ref;
}

// ---- the same summaries from the delivered section bytes -----------------------------

std::string patOf(const Bytes& s)
{
    std::vector<std::pair<int, int>> programs;
    const size_t end = s.size() - 4;
    for (size_t i = 8; i + 4 <= end; i += 4)
        programs.push_back({s[i] << 8 | s[i + 1], (s[i + 2] & 0x1F) << 8 | s[i + 3]});
    std::ostringstream os;
    patSummary(os, static_cast<uint16_t>(s[3] << 8 | s[4]), programs);
    return os.str();
}

std::string pmtOf(const Bytes& s)
{
    std::ostringstream os;
    os << "prog=" << (s[3] << 8 | s[4]) << " pcr=" << ((s[8] & 0x1F) << 8 | s[9]);
    size_t i = 12 + ((s[10] & 0x0F) << 8 | s[11]);
    const size_t end = s.size() - 4;
    while (i + 5 <= end) {
        os << " " << int(s[i]) << "@" << ((s[i + 1] & 0x1F) << 8 | s[i + 2]);
        i += 5 + ((s[i + 3] & 0x0F) << 8 | s[i + 4]);
    }
    return os.str();
}

std::string sdtOf(const Bytes& s)
{
    std::ostringstream os;
    os << "ts=" << (s[3] << 8 | s[4]) << " onid=" << (s[8] << 8 | s[9]);
    size_t i = 11;
    const size_t end = s.size() - 4;
    while (i + 5 <= end) {
        const size_t loop = (s[i + 3] & 0x0F) << 8 | s[i + 4];
        os << " svc=" << (s[i] << 8 | s[i + 1]) << "/" << (s[i + 3] >> 5) << "/" << ((s[i + 3] >> 4) & 1);
        size_t d = i + 5;
        while (d + 2 <= i + 5 + loop) {
            os << " d" << int(s[d]) << ":" << hex(&s[d + 2], s[d + 1]);
            d += 2 + s[d + 1];
        }
        i += 5 + loop;
    }
    return os.str();
}

TEST(DemuxPorting, PsiTablesEqualThoseOfAnIndependentDecoder)
{
    PortingSession session;
    const Bytes ts = readFile(makeProgrammesTs(session.dir));
    ASSERT_GT(ts.size(), 100000u) << "ffmpeg must make the fixture";
    const Reference ref = decodeWithReference(ts);
    ASSERT_EQ(ref.pmtPids.size(), 2u);
    ASSERT_EQ(ref.pmts.size(), 2u);
    ASSERT_NE(ref.sdt.find(hex(reinterpret_cast<const uint8_t*>("Alpha"), 5)), std::string::npos);

    ASSERT_EQ(tavrix_porting_demux_get_num(), 1) << "no tuner: one demultiplexer for pushed data";
    const int demux = tavrix_porting_demux_open(0);
    ASSERT_EQ(demux, 1);
    ASSERT_EQ(tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE,
                                         reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_HOST)), 0);
    auto pat = session.sectionFilter(demux, 0x00, 0x00);
    auto sdt = session.sectionFilter(demux, 0x11, 0x42, 5);
    std::map<uintptr_t, uint16_t> pmtFilters;
    for (auto [program, pid] : ref.pmtPids)
        pmtFilters[static_cast<uintptr_t>(session.sectionFilter(demux, pid, 0x02, 9).second)] = program;
    ASSERT_GT(pat.second, 0);
    ASSERT_TRUE(session.pushAll(demux, ts));

    auto complete = [&](const std::vector<CallbackSection>& got) {
        std::set<uintptr_t> filters;
        for (auto& s : got)
            filters.insert(s.filter);
        return filters.size() == 2 + pmtFilters.size();
    };
    ASSERT_TRUE(session.sink.waitFor(complete));
    for (const auto& s : session.sink.snapshot()) {
        EXPECT_EQ(s.demux, demux);
        EXPECT_EQ(s.event, 1);
        ASSERT_GE(s.data.size(), 12u);
        if (s.filter == static_cast<uintptr_t>(pat.second)) {
            EXPECT_EQ(s.channel, static_cast<uintptr_t>(pat.first));
            EXPECT_EQ(patOf(s.data), ref.pat);
        } else if (s.filter == static_cast<uintptr_t>(sdt.second)) {
            EXPECT_EQ(s.channel, static_cast<uintptr_t>(sdt.first));
            EXPECT_EQ(sdtOf(s.data), ref.sdt);
        } else {
            ASSERT_TRUE(pmtFilters.count(s.filter));
            EXPECT_EQ(pmtOf(s.data), ref.pmts.at(pmtFilters[s.filter]));
        }
    }
}

TEST(DemuxPorting, SectionsOfOurWriterThroughPushedData)
{
    PortingSession session;
    const std::string file = session.dir / "sections.ts";
    ASSERT_TRUE(runProgram({TS_SECTIONS_TOOL, file}));
    const Bytes ts = readFile(file);
    const int demux = tavrix_porting_demux_open(0);
    tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE, reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_HOST));
    auto nit = session.sectionFilter(demux, 0x10, 0x40);
    auto tdt = session.sectionFilter(demux, 0x14, 0x70);
    auto tot = session.sectionFilter(demux, 0x14, 0x73);
    auto priv = session.sectionFilter(demux, 0x100, 0x90);
    ASSERT_TRUE(session.pushAll(demux, ts));
    // NIT, TDT, TOT and two of the three private sections (the second has a bad CRC).
    ASSERT_TRUE(session.sink.waitFor([](auto& got) { return got.size() >= 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::map<uintptr_t, std::vector<Bytes>> byFilter;
    for (auto& s : session.sink.snapshot())
        byFilter[s.filter].push_back(s.data);
    EXPECT_EQ(byFilter[nit.second], std::vector<Bytes>{tsw::nit(0x3001, 1, "Fixture network", {1, 2})});
    EXPECT_EQ(byFilter[tdt.second], std::vector<Bytes>{tsw::tdt(0xE88B, 12, 34, 56)});
    EXPECT_EQ(byFilter[tot.second], std::vector<Bytes>{tsw::tot(0xE88B, 12, 34, 57)});
    ASSERT_EQ(byFilter[priv.second].size(), 2u);
    EXPECT_EQ(byFilter[priv.second][1], tsw::privateSection(0x90, 3, 0, 20, 3));
}

TEST(DemuxPorting, CallsAnswerTheirEdgeCases)
{
    PortingSession session("transport.channel.nums = 3\n");
    ASSERT_EQ(tavrix_porting_demux_get_num(), 1);
    EXPECT_EQ(tavrix_porting_demux_open(4), 0) << "outside the four slots";
    const int demux = tavrix_porting_demux_open(0);
    EXPECT_EQ(tavrix_porting_demux_ioctl(demux, 3, reinterpret_cast<void*>(3)), -1);
    EXPECT_EQ(tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_GET_FILTER_ROOM, nullptr), 64);
    EXPECT_EQ(tavrix_porting_demux_ioctl(99, TAVRIX_DEMUX_GET_FILTER_ROOM, nullptr), -1);
    EXPECT_EQ(tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE,
                                         reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_DEVICE)), 0)
        << "no tuner to bind: still 0";
    const Bytes pat = patStream(1, 1);
    TavrixDataRecord record{0, 0, pat.data(), pat.size()};
    EXPECT_EQ(tavrix_porting_demux_push(demux, &record), 0) << "not bound to pushed data";

    // Channel table of three entries.
    int channels[3];
    for (int& c : channels)
        EXPECT_GT(c = tavrix_porting_demux_channel_create(demux, 0x8000, 0), 0);
    EXPECT_EQ(tavrix_porting_demux_channel_create(demux, 0x8000, 0), 0);
    EXPECT_EQ(tavrix_porting_demux_channel_destroy(demux, channels[2]), 0);
    EXPECT_EQ(tavrix_porting_demux_channel_create(demux, 0x8000, 0), channels[2]);

    // 64 filters per demultiplexer, and then no room left; unknown channel or filter
    // handles do nothing.
    int made = 0;
    for (int i = 0; i < 70; ++i)
        made += tavrix_porting_demux_filter_create(demux, channels[i % 2]) > 0;
    EXPECT_EQ(made, 64);
    EXPECT_EQ(tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_GET_FILTER_ROOM, nullptr), 0);
    EXPECT_EQ(tavrix_porting_demux_filter_create(demux, 77), 0);
    EXPECT_EQ(tavrix_porting_demux_filter_destroy(demux, channels[0], 999), 0);
    EXPECT_EQ(tavrix_porting_demux_filter_set(demux, 77, 1, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(tavrix_porting_demux_close(demux), 0);
    EXPECT_EQ(tavrix_porting_demux_close(99), 0);
}

// The channel table is one total for all demultiplexers: 64 entries unless windevice.ini
// says otherwise (1 to 128; anything else keeps 64).
TEST(DemuxPorting, ChannelTableIsSharedBySixtyFourByDefault)
{
    struct Case {
        const char* ini;
        int entries;
    } cases[] = {{"", 64}, {"transport.channel.nums = 128\n", 128}, {"transport.channel.nums = 1\n", 1},
                 {"transport.channel.nums = 129\n", 64}, {"transport.channel.nums = 0\n", 64}};
    for (const auto& c : cases) {
        PortingSession session(std::string("transport.interface = 3\n") + c.ini);
        const int demuxes[2] = {tavrix_porting_demux_open(0), tavrix_porting_demux_open(2)};
        int made = 0;
        for (int i = 0; i < 200; ++i)
            made += tavrix_porting_demux_channel_create(demuxes[i % 2], 0x8000, i % 2 ? 0 : 2) > 0;
        EXPECT_EQ(made, c.entries) << c.ini;
    }
}

TEST(DemuxPorting, DestroyedFilterIsNeverDeliveredAndEnableDoesNotGate)
{
    PortingSession session;
    const int demux = tavrix_porting_demux_open(0);
    tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE, reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_HOST));
    auto a = session.sectionFilter(demux, 0x00, 0x00);
    auto b = session.sectionFilter(demux, 0x00, 0x00);
    EXPECT_EQ(tavrix_porting_demux_filter_disable(demux, b.first, b.second), 0);
    tavrix_porting_demux_filter_destroy(demux, a.first, a.second);
    ASSERT_TRUE(session.pushAll(demux, patStream(7, 20)));
    ASSERT_TRUE(session.sink.waitFor([](auto& got) { return got.size() >= 20; }));
    for (auto& s : session.sink.snapshot())
        EXPECT_EQ(s.filter, static_cast<uintptr_t>(b.second));
}

TEST(DemuxPorting, VideoAndAudioPacketsAreCountedAndDroppedUntilTheAvPlayerExists)
{
    PortingSession session;
    const Bytes ts = readFile(makeProgrammesTs(session.dir, "av.ts", "1"));
    ASSERT_FALSE(ts.empty());
    size_t videoPackets = 0;
    for (size_t i = 0; i + 188 <= ts.size(); i += 188)
        videoPackets += ((ts[i + 1] & 0x1F) << 8 | ts[i + 2]) == 0x100;
    const int demux = tavrix_porting_demux_open(0);
    tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE, reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_HOST));
    const int video = tavrix_porting_demux_channel_create(demux, 4096, 2);
    tavrix_porting_demux_channel_set_pid(demux, video, 0x100);
    tavrix_porting_demux_channel_start(demux, video);
    const uint64_t before = WbxDemux_avPacketCount(WBX_AV_VIDEO);
    ASSERT_TRUE(session.pushAll(demux, ts));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (WbxDemux_avPacketCount(WBX_AV_VIDEO) - before < videoPackets &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(WbxDemux_avPacketCount(WBX_AV_VIDEO) - before, videoPackets);
    // A stopped channel passes nothing more.
    tavrix_porting_demux_channel_stop(demux, video);
    const uint64_t stopped = WbxDemux_avPacketCount(WBX_AV_VIDEO);
    ASSERT_TRUE(session.pushAll(demux, ts));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(WbxDemux_avPacketCount(WBX_AV_VIDEO), stopped);
}

} // namespace
