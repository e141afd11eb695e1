// The fixture tool's scrambled streams: descrambled here with libdvbcsa and the sidecar's words
// they equal the clear stream made from the same description (ECMs aside, which replace null
// packets), and the ECMs parse to the words of their periods.
#include "cdca_sim_format.h"
#include "test_util.h"

#include <sstream>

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

// The EMM kind: each message is one section on the EMM PID, in null packets from its time on,
// byte for byte the independent python3 writer's; a long OSD text and a 20-component lock span
// two packets.
TEST(Scramble, EmmMessagesGoOutAtTheirTimesAsTheReferenceWritersSections)
{
    TempDir dir;
    const std::string osd(179, 'x');
    json messages = json::array();
    messages.push_back({{"at_ms", 1500}, {"command", "unlock"}});
    messages.push_back({{"at_ms", 200}, {"command", "osd"}, {"style", 2}, {"text", osd}});
    json components = json::array();
    for (int i = 0; i < 20; ++i)
        components.push_back({{"pid", 0x200 + i}, {"type", 1 + i % 4}});
    messages.push_back({{"at_ms", 800},
                        {"command", "lock"},
                        {"frequency", 474000},
                        {"symbol_rate", 6875},
                        {"modulation", 3},
                        {"pcr_pid", 0x120},
                        {"components", components}});
    messages.push_back({{"at_ms", 1000},
                        {"command", "grant"},
                        {"operator", 3},
                        {"product", 4},
                        {"begin", "2024-02-29"},
                        {"end", "2099-12-31"},
                        {"tape", 1}});
    messages.push_back({{"at_ms", 1000}, {"command", "revoke"}, {"operator", 3}, {"product", 9}});
    messages.push_back({{"at_ms", 1200}, {"command", "fingerprint"}, {"card_id", 12345678}});
    messages.push_back({{"at_ms", 1200},
                        {"command", "mail"},
                        {"id", 7},
                        {"importance", 1},
                        {"title", "Hello"},
                        {"body", "From the head end"}});
    const json d = {{"stream", {{"duration_s", 2}, {"muxrate", 1000000}, {"video", "mpeg2video"}, {"audio", "none"}}},
                    {"tables", json::array()},
                    {"emm", {{"pid", 0x301}, {"messages", messages}}}};
    writeText(dir / "d.json", d.dump());
    writeText(dir / "m.json", messages.dump());
    const RunResult r = run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "d.ts"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult py = run({SYSTEM_PYTHON3, CDCA_SIM_WRITER, "emm", dir / "m.json"}, dir.path);
    ASSERT_EQ(py.status, 0) << py.err;
    std::vector<std::string> want;
    std::istringstream lines(py.out);
    for (std::string line; std::getline(lines, line);)
        want.push_back(line);
    ASSERT_EQ(want.size(), messages.size());

    const tsw::Bytes ts = readBytes(dir / "d.ts");
    const json side = json::parse(readText(dir / "d.sidecar.json"))["emm"];
    const auto pcrs = tsw::pcrOffsets(ts);
    ASSERT_GE(pcrs.size(), 2u);
    // Sections gathered from the EMM PID, in stream order, with the time of their first packet.
    std::vector<std::pair<double, std::string>> got;
    tsw::Bytes current;
    size_t need = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const uint8_t* p = &ts[at];
        if (((p[1] & 0x1F) << 8 | p[2]) != 0x301)
            continue;
        const size_t start = (p[1] & 0x40) ? 5 : 4;
        if (p[1] & 0x40) {
            current.clear();
            need = 3 + ((p[6] & 0x0F) << 8 | p[7]);
            size_t i = 0;
            while (i + 1 < pcrs.size() && pcrs[i + 1].first <= at)
                ++i;
            got.push_back({static_cast<double>(pcrs[i].second - pcrs[0].second) / 27000.0, ""});
        }
        for (size_t i = start; i < 188 && current.size() < need; ++i)
            current.push_back(p[i]);
        if (!got.empty() && current.size() == need && got.back().second.empty())
            for (uint8_t b : current) {
                static const char* digits = "0123456789abcdef";
                got.back().second += digits[b >> 4];
                got.back().second += digits[b & 15];
            }
    }
    // Time order; equal times in description order.
    const size_t order[] = {1, 2, 3, 4, 5, 6, 0};
    ASSERT_EQ(got.size(), messages.size());
    for (size_t n = 0; n < got.size(); ++n) {
        const size_t i = order[n];
        SCOPED_TRACE(messages[i]["command"].get<std::string>());
        EXPECT_EQ(got[n].second, want[i]);
        EXPECT_EQ(side["messages"][i]["section"], want[i]);
        // The PCR before the first packet may precede the time by one PCR interval.
        EXPECT_GE(got[n].first + 100, messages[i]["at_ms"].get<double>());
        EXPECT_LT(got[n].first, messages[i]["at_ms"].get<double>() + 200);
    }
    EXPECT_GT(want[1].size(), 2u * 183) << "the OSD text spans two packets";
}

TEST(Scramble, BadEmmObjectsAreRefusedWithTheirField)
{
    TempDir dir;
    const struct {
        const char* emm;
        const char* message;
    } cases[] = {
        {R"({"messages": [{"at_ms": 0, "command": "unlock"}]})", "emm.pid and messages are needed"},
        {R"({"pid": 769, "messages": [{"at_ms": 0, "command": "wipe"}]})", "emm.messages[0].command"},
        {R"({"pid": 769, "messages": [{"at_ms": 0, "command": "osd", "product": 4}]})",
         "emm.messages[0].product: not a field of osd"},
        {R"({"pid": 769, "card": "123", "messages": [{"at_ms": 0, "command": "unlock"}]})", "emm.card"},
        {R"({"pid": 769, "messages": [{"at_ms": 60000, "command": "unlock"}]})", "emm.messages[0]: past the end"},
        {R"({"pid": 769, "messages": [{"at_ms": 0, "command": "grant", "end": "1999-12-31"}]})",
         "emm.messages[0].end"},
    };
    for (const auto& c : cases) {
        writeText(dir / "d.json",
                  std::string(R"({"stream": {"duration_s": 1, "muxrate": 1000000, "video": "mpeg2video", "audio": "none"},
                     "tables": [], "emm": )") + c.emm + "}");
        const RunResult r = run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "d.ts"}, dir.path);
        EXPECT_NE(r.status, 0) << c.emm;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
