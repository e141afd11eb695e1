// A fixture stream of the section writer end to end: ffmpeg's 10-second A/V stream with a
// TDT, a TOT, a CAT and an SDT other of three sub-tables in its null packets, played by the
// file tuner; the sections the section filters deliver are those the sidecar lists.
#include "porting_session.h"
#include "ts_mux.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace {

using nlohmann::json;

TEST(SiFixture, TablesOfTheFixtureReachTheSectionFiltersAsTheSidecarSays)
{
    std::ifstream in(SI_FIXTURE_SIDECAR);
    ASSERT_TRUE(in) << SI_FIXTURE_SIDECAR;
    const json sidecar = json::parse(in);
    std::map<int, std::set<std::string>> expected; // table_id -> section bytes in hex
    for (const auto& t : sidecar["tables"])
        for (const auto& s : t["sections"])
            expected[s["table_id"].get<int>()].insert(s["hex"].get<std::string>());
    ASSERT_EQ(expected.size(), 4u) << "TDT, TOT, CAT, SDT other";
    ASSERT_EQ(expected[0x46].size(), 3u);

    PortingSession session(fileTunerIni(SI_FIXTURE_TS));
    const int demux = openFileTunerDemux();
    ASSERT_GE(demux, 0);
    std::map<uintptr_t, int> tableOfFilter;
    for (auto [pid, tableId] : {std::pair{0x14, 0x70}, {0x14, 0x73}, {0x01, 0x01}, {0x11, 0x46}})
        tableOfFilter[static_cast<uintptr_t>(session.sectionFilter(demux, pid, tableId).second)] = tableId;
    TavrixTunerDelivery d = cableDelivery(4740000);
    ASSERT_EQ(tavrix_porting_tuner_lock(1, &d), 0);

    auto hexOf = [](const tsw::Bytes& b) {
        static const char digits[] = "0123456789abcdef";
        std::string s;
        for (uint8_t v : b) {
            s.push_back(digits[v >> 4]);
            s.push_back(digits[v & 15]);
        }
        return s;
    };
    // Every listed section arrives; nothing else arrives on those filters.
    const bool all = session.sink.waitFor([&](const std::vector<CallbackSection>& got) {
        std::map<int, std::set<std::string>> seen;
        for (const auto& s : got)
            if (tableOfFilter.count(s.filter))
                seen[tableOfFilter[s.filter]].insert(hexOf(s.data));
        return seen == expected || std::any_of(seen.begin(), seen.end(), [&](auto& e) {
                   return !std::includes(expected[e.first].begin(), expected[e.first].end(), e.second.begin(),
                                         e.second.end());
               });
    }, 60);
    ASSERT_TRUE(all) << "not every listed section arrived";
    for (const auto& s : session.sink.snapshot()) {
        ASSERT_TRUE(tableOfFilter.count(s.filter));
        const int tableId = tableOfFilter[s.filter];
        EXPECT_EQ(s.data[0], tableId);
        EXPECT_TRUE(expected[tableId].count(hexOf(s.data))) << "an unlisted section of table " << tableId;
    }
}

} // namespace

namespace {

// What the README says of private sections: through the demultiplexer, the short form
// arrives only with the CRC-exempt table ids; every other table id needs the long form.
TEST(SiFixture, ShortPrivateSectionsPassOnlyWithCrcExemptTableIds)
{
    const json description = json::parse(R"({"tables": [
        {"table": "private", "pid": 300, "table_id": "0x80", "form": "short", "hex": "0102"},
        {"table": "private", "pid": 300, "table_id": "0x8f", "form": "short", "hex": "0304"},
        {"table": "private", "pid": 300, "table_id": "0x90", "form": "short", "hex": "0506"},
        {"table": "private", "pid": 300, "table_id": "0x90", "form": "short", "crc": true, "hex": "0708"},
        {"table": "private", "pid": 300, "table_id": "0x91", "form": "long", "extension": 5, "hex": "090a"},
        {"table": "private", "pid": 300, "table_id": "0x92", "hex": "0b0c"}]})");
    const auto tables = tsw::buildTables(description);
    PortingSession session;
    const int demux = tavrix_porting_demux_open(0);
    tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE, reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_HOST));
    // One channel on PID 300, a filter passing every table id.
    const int channel = tavrix_porting_demux_channel_create(demux, 0x8000, 0);
    tavrix_porting_demux_channel_set_pid(demux, channel, 300);
    const int filter = tavrix_porting_demux_filter_create(demux, channel);
    uint8_t value[16] = {}, mask[16] = {}, exclusion[16] = {};
    tavrix_porting_demux_filter_set(demux, channel, filter, 1, value, mask, exclusion);
    tavrix_porting_demux_channel_start(demux, channel);
    ASSERT_TRUE(session.pushAll(demux, tsw::packTables(tables)));
    ASSERT_TRUE(session.sink.waitFor([](auto& got) { return got.size() >= 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::set<tsw::Bytes> got;
    for (const auto& s : session.sink.snapshot())
        got.insert(s.data);
    std::set<tsw::Bytes> expected; // all but the short 0x90 without a CRC
    for (size_t i : {0u, 1u, 3u, 4u, 5u})
        expected.insert(tables[i].sections[0].bytes);
    EXPECT_EQ(got, expected);
}

} // namespace
