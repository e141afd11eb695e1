// A megabyte object carousel of the section writer at some 2 Mbit/s in an ffmpeg stream,
// played by the file tuner: a section filter on the carousel's PID receives every block
// the sidecar lists, each byte for byte, all of them before any block comes round again.
#include "porting_session.h"
#include "ts_description.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <algorithm>
#include <iterator>
#include <set>

namespace {

using nlohmann::json;

TEST(CarouselFixture, SectionFiltersReceiveEveryBlockWithinOneCycle)
{
    std::ifstream in(CAROUSEL_FIXTURE_SIDECAR);
    ASSERT_TRUE(in) << CAROUSEL_FIXTURE_SIDECAR;
    const json table = json::parse(in).at("tables").at(0);
    std::set<std::string> blocks;
    for (const auto& s : table.at("sections"))
        if (s.at("table_id") == 0x3C)
            blocks.insert(s.at("hex").get<std::string>());
    ASSERT_GT(blocks.size(), 256u); // a megabyte of 4,066-byte blocks

    PortingSession session(fileTunerIni(CAROUSEL_FIXTURE_TS));
    const int demux = openFileTunerDemux();
    ASSERT_GE(demux, 0);
    session.sectionFilter(demux, table.at("pid").get<int>(), 0x3C);
    TavrixTunerDelivery d = cableDelivery(4740000);
    ASSERT_EQ(tavrix_porting_tuner_lock(1, &d), 0);

    // The blocks of the first cycle: those before the first that comes again.
    auto firstCycle = [](const std::vector<CallbackSection>& got, bool& repeated) {
        std::set<std::string> seen;
        repeated = false;
        for (const auto& s : got)
            if (!seen.insert(tsw::hexOf(s.data)).second) {
                repeated = true;
                break;
            }
        return seen;
    };
    bool repeated = false;
    ASSERT_TRUE(session.sink.waitFor(
        [&](const std::vector<CallbackSection>& got) { return firstCycle(got, repeated) == blocks || repeated; }, 120))
        << "neither every block nor a repetition arrived";
    const std::set<std::string> cycle = firstCycle(session.sink.snapshot(), repeated);
    std::vector<std::string> missing, unlisted;
    std::set_difference(blocks.begin(), blocks.end(), cycle.begin(), cycle.end(), std::back_inserter(missing));
    std::set_difference(cycle.begin(), cycle.end(), blocks.begin(), blocks.end(), std::back_inserter(unlisted));
    EXPECT_TRUE(missing.empty()) << missing.size() << " blocks missing from the first cycle";
    EXPECT_TRUE(unlisted.empty()) << unlisted.size() << " blocks the sidecar does not list";
}

} // namespace
