// The fixture tool's scrambled streams: descrambled here with libdvbcsa and the sidecar's words
// they equal the clear stream made from the same description (ECMs aside, which replace null
// packets), and the ECMs parse to the words of their periods.
#include "cdca_sim_format.h"
#include "test_util.h"

extern "C" {
#include <dvbcsa/dvbcsa.h>
}

namespace {

using namespace tswtest;

constexpr uint8_t kEcmKey[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

std::vector<uint8_t> unhex(const std::string& s)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return b;
}

TEST(Scramble, TheDescrambledStreamIsTheClearOneAndTheEcmsCarryThePeriodsWords)
{
    TempDir dir;
    const std::string stream =
        R"("stream": {"duration_s": 3, "muxrate": 1500000, "video": "mpeg2video", "audio": "mp2"},
           "tables": [{"table": "tdt", "utc": "2020-01-01T00:00:00", "repeat_ms": 500}])";
    writeText(dir / "clear.json", "{" + stream + "}");
    writeText(dir / "scrambled.json",
              "{" + stream + R"(, "scramble": {"crypto_period_ms": 1000, "seed": 7,
                 "ecm": {"pid": 768, "product": 4, "repeat_ms": 100}}})");
    for (const char* name : {"clear", "scrambled"}) {
        const RunResult r = run({TS_SECTIONS_TOOL, "--description", dir / (std::string(name) + ".json"), "--out",
                                 dir / (std::string(name) + ".ts")},
                                dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const tsw::Bytes clear = readBytes(dir / "clear.ts");
    const tsw::Bytes scrambled = readBytes(dir / "scrambled.ts");
    const json side = json::parse(readText(dir / "scrambled.sidecar.json"))["scramble"];
    ASSERT_EQ(clear.size(), scrambled.size());
    const json& periods = side["periods"];
    ASSERT_GE(periods.size(), 3u) << side.dump();

    std::vector<std::vector<uint8_t>> words;
    for (const json& p : periods)
        words.push_back(unhex(p["control_word"].get<std::string>()));
    size_t period = 0, scrambledPackets = 0, ecms = 0;
    int lastTable = -1;
    for (size_t at = 0; at < clear.size(); at += 188) {
        while (period + 1 < periods.size() && periods[period + 1]["first_byte"].get<size_t>() <= at)
            ++period;
        tsw::Bytes got(scrambled.begin() + static_cast<long>(at), scrambled.begin() + static_cast<long>(at) + 188);
        const tsw::Bytes want(clear.begin() + static_cast<long>(at), clear.begin() + static_cast<long>(at) + 188);
        const uint16_t pid = static_cast<uint16_t>((got[1] & 0x1F) << 8 | got[2]);
        if (pid == 768) {
            ASSERT_EQ((want[1] & 0x1F) << 8 | want[2], 0x1FFF) << "ECMs go in place of null packets";
            CdcaSimEcm e{};
            ASSERT_EQ(CdcaSimEcm_parse(got.data() + 5, CDCA_SIM_ECM_SIZE, kEcmKey, &e), CDCA_SIM_OK);
            // The word of the period in force is in its parity's slot.
            const bool even = periods[period]["parity"] == "even";
            EXPECT_EQ(std::vector<uint8_t>(even ? e.even : e.odd, (even ? e.even : e.odd) + 8), words[period]) << at;
            if (e.tableId != lastTable)
                ++ecms;
            lastTable = e.tableId;
            continue;
        }
        if (got[3] & 0xC0) {
            ++scrambledPackets;
            EXPECT_EQ(got[3] & 0xC0, periods[period]["parity"] == "even" ? 0x80 : 0xC0);
            size_t start = 4 + ((got[3] & 0x20) ? 1 + got[4] : 0);
            dvbcsa_key_t* key = dvbcsa_key_alloc();
            dvbcsa_cw_t cw;
            std::memcpy(cw, words[period].data(), 8);
            dvbcsa_key_set(cw, key);
            dvbcsa_decrypt(key, got.data() + start, static_cast<unsigned>(188 - start));
            dvbcsa_key_free(key);
            got[3] &= 0x3F;
        }
        ASSERT_EQ(got, want) << "packet at " << at;
    }
    EXPECT_GT(scrambledPackets, 500u);
    EXPECT_GE(ecms, 3u) << "the ECM's table id turns with each pair";
}

TEST(Scramble, BadScrambleObjectsAreRefusedWithTheirField)
{
    TempDir dir;
    const struct {
        const char* scramble;
        const char* message;
    } cases[] = {
        {R"({"seed": 1})", "scramble.ecm: pid and product are needed"},
        {R"({"ecm": {"pid": 768, "product": 4}})", "scramble.control_words or seed: one is needed"},
        {R"({"seed": 1, "ecm": {"pid": 256, "product": 4}})", "scramble.ecm.pid: must not be scrambled"},
        {R"({"control_words": [{"even": "00"}], "ecm": {"pid": 768, "product": 4}})", "scramble.control_words"},
        {R"({"seed": 1, "crypto_period_ms": 5, "ecm": {"pid": 768, "product": 4}})", "scramble.crypto_period_ms"},
    };
    for (const auto& c : cases) {
        writeText(dir / "d.json",
                  std::string(R"({"stream": {"duration_s": 1, "muxrate": 1000000, "video": "mpeg2video", "audio": "none"},
                     "tables": [], "scramble": )") + c.scramble + "}");
        const RunResult r = run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "d.ts"}, dir.path);
        EXPECT_NE(r.status, 0) << c.scramble;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
