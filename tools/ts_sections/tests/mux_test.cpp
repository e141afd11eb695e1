// The muxer: generated tables in place of the null packets of a 10-second ffmpeg stream.
// The file keeps ffmpeg's length and every PCR at its byte offset, the tables come out at
// their periods with whole continuity counters, and ffprobe reads a generated PAT, PMT
// and SDT as written.
#include "test_util.h"
#include "ts_reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace {

using namespace tswtest;

// Runs the tool as a separate process on a description written to a temporary directory, then
// examines the stream it leaves. pidAt takes the 13-bit PID from bytes 1 and 2 of the packet at a
// byte offset; the first test uses it to walk the output and ffmpeg's kept stream with one shared
// offset, since tables replace packets in place. Exit status is asserted before a result file is
// read. Contents are judged by tsref::dump and ffprobe, not by the writer's own code.
uint16_t pidAt(const tsw::Bytes& ts, size_t at)
{
    return static_cast<uint16_t>((ts[at + 1] & 0x1F) << 8 | ts[at + 2]);
}

// The 10-second stream of the issue's check: TDT, TOT, CAT and an SDT other of three
// sub-tables added to ffmpeg's own PAT, PMT and SDT.
const char* kTenSeconds = R"({"stream": {"duration_s": 10, "muxrate": 2000000},
    "tables": [
      {"table": "tdt", "utc": "1993-10-13T12:45:00", "repeat_ms": 1000},
      {"table": "tot", "utc": "1993-10-13T12:45:00", "repeat_ms": 1000, "descriptors": [{"type": "local_time_offset",
        "entries": [{"country": "GBR", "negative": true, "offset": "01:30"}]}]},
      {"table": "cat", "descriptors": [{"type": "ca", "system_id": "0x4A02", "pid": "0x1FF0"}]},
      {"table": "sdt_other", "ts_id": 11, "onid": 2, "services": [{"service_id": 1101, "descriptors": [{"type": "service", "name": "Eleven"}]}]},
      {"table": "sdt_other", "ts_id": 12, "onid": 2, "services": [{"service_id": 1201}]},
      {"table": "sdt_other", "ts_id": 13, "onid": 2, "services": [{"service_id": 1301}],
       "then": [{"at_ms": 5000, "version": 1, "services": [{"service_id": 1302}]}]}]})";

TEST(Mux, TablesTakeTheNullPacketsAndEveryPcrKeepsItsOffset)
{
    TempDir dir;
    writeText(dir / "d.json", kTenSeconds);
    // --keep-av saves ffmpeg's stream as it was before the tables went in; the comparisons below
    // are made against it.
    const RunResult r = run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "out.ts", "--keep-av",
                             dir / "av.ts"},
                            dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const tsw::Bytes av = readBytes(dir / "av.ts");
    const tsw::Bytes ts = readBytes(dir / "out.ts");
    ASSERT_GT(av.size(), 0u);
    // Equal lengths let one offset address the same packet in both streams and keep the loop's
    // reads of av in range.
    ASSERT_EQ(ts.size(), av.size());
    const auto pcrs = tsw::pcrOffsets(av);
    // Ten seconds with more than 100 PCRs means one at least about every 100 ms. The limit also
    // keeps the next check from passing on two empty lists.
    ASSERT_GT(pcrs.size(), 100u);
    EXPECT_EQ(tsw::pcrOffsets(ts), pcrs);

    // Every packet is ffmpeg's own, except null packets and the SI PIDs the tables share.
    std::map<uint16_t, int> lastCounter;
    std::map<uint16_t, size_t> count;
    for (size_t at = 0; at < ts.size(); at += 188) {
        const uint16_t before = pidAt(av, at), after = pidAt(ts, at);
        // PID 0x11 is excused because new SDT sections go in among ffmpeg's SDT packets, which can
        // then need other continuity counters. The test is on the PID before muxing, so an audio
        // or video packet that was turned into a table packet is caught.
        if (before != 0x1FFF && before != 0x11) {
            ASSERT_TRUE(std::equal(av.begin() + static_cast<long>(at), av.begin() + static_cast<long>(at + 188),
                                   ts.begin() + static_cast<long>(at)))
                << "packet " << at / 188;
        }
        // The continuity counter of a null packet has no meaning, so these packets are neither
        // checked nor counted.
        if (after == 0x1FFF)
            continue;
        ++count[after];
        // The PIDs the added tables travel on: CAT, SDT, and TDT together with TOT.
        if (after == 0x01 || after == 0x11 || after == 0x14) {
            const int cc = ts[at + 3] & 0x0F;
            if (lastCounter.count(after)) {
                // The counter has four bits, so 15 is followed by 0. The first packet of a PID has
                // no predecessor and only sets the start.
                EXPECT_EQ(cc, (lastCounter[after] + 1) & 0x0F) << "PID " << after << " packet " << at / 188;
            }
            lastCounter[after] = cc;
        }
    }
    // TDT and TOT once a second, CAT twice (500 ms): some ten and twenty packets.
    EXPECT_GE(count[0x14], 18u);
    EXPECT_GE(count[0x01], 18u);

    const json sidecar = json::parse(readText(dir / "out.sidecar.json"));
    // The sidecar's name comes from the output's: out.ts gives out.sidecar.json.
    EXPECT_GT(sidecar["stream"]["null_packets_used"].get<size_t>(), 0u);

    // The independent decoder sees ffmpeg's tables and ours, the switch included.
    const json got = tsref::dump(ts);
    std::string why;
    EXPECT_TRUE(matches(got["tdt"][0], json::parse(R"({"utc": "1993-10-13T12:45:00"})"), why)) << why;
    // A negative offset of 01:30 is stored as polarity 1 and the BCD digits 0130; the sign is not
    // in the digits.
    EXPECT_TRUE(matches(got["tot"][0], json::parse(R"({"descriptors": [{"entries": [{"polarity": 1, "offset_bcd": "0130"}]}]})"), why))
        << why;
    // The description gives these in hex: 0x4A02 is 18946 and 0x1FF0 is 8176.
    EXPECT_TRUE(matches(got["cat"], json::parse(R"([{"descriptors": [{"system_id": 18946, "pid": 8176}]}])"), why)) << why;
    std::vector<std::pair<int, int>> sdts; // (ts_id, version) in order of completion
    for (const auto& s : got["sdt"])
        sdts.emplace_back(s["ts_id"], s["version"]);
    // ts_id 1 is ffmpeg's own SDT. Repeats of an unchanged version add no entry, so ts_id 13 is
    // listed twice only because its version goes from 0 to 1 at 5000 ms.
    EXPECT_EQ(sdts, (std::vector<std::pair<int, int>>{{1, 0}, {11, 0}, {12, 0}, {13, 0}, {13, 1}}))
        << got["sdt"].dump();
}

TEST(Mux, ReplacedPatPmtSdtReadByFfprobeAsWritten)
{
    TempDir dir;
    // replace names the PIDs whose ffmpeg packets must give way: 0 for the PAT, 17 for the SDT,
    // 4096 for the PMT. PID 4097 is new to the stream and needs no entry. The one video and one
    // audio stream are announced as two programs, 7 with PID 256 and 8 with PID 257, both taking
    // their PCR from the video PID.
    writeText(dir / "d.json", R"({"stream": {"duration_s": 2, "muxrate": 2000000, "video": "h264", "audio": "aac"},
        "replace": [0, 17, 4096],
        "tables": [
          {"table": "pat", "ts_id": 9, "programs": [{"number": 7, "pid": 4096}, {"number": 8, "pid": 4097}]},
          {"table": "pmt", "pid": 4096, "program_number": 7, "pcr_pid": 256, "streams": [{"type": 27, "pid": 256}]},
          {"table": "pmt", "pid": 4097, "program_number": 8, "pcr_pid": 256, "streams": [{"type": 15, "pid": 257}]},
          {"table": "sdt", "ts_id": 9, "onid": 5, "services": [
            {"service_id": 7, "descriptors": [{"type": "service", "provider": "ASCII provider", "name": "Plain name"}]},
            {"service_id": 8, "descriptors": [{"type": "service", "provider": "Prövider", "name": "Ünïcode ✓"}]}]}]})");
    const RunResult r = run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "out.ts"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult probe = run({"ffprobe", "-v", "error", "-show_programs", "-show_streams", "-of", "json", dir / "out.ts"}, dir.path);
    ASSERT_EQ(probe.status, 0) << probe.err;
    std::map<int, json> programs;
    // The parsed document needs a name of its own: looping over a member of a temporary would
    // leave the loop with a dangling reference.
    const json probed = json::parse(probe.out);
    for (const auto& p : probed["programs"])
        programs[p["program_num"].get<int>()] = p;
    // Must come before the lookups, because operator[] on the map would insert a null program for
    // a missing number.
    ASSERT_TRUE(programs.count(7) && programs.count(8)) << probe.out;
    EXPECT_EQ(programs[7]["pmt_pid"], 4096);
    EXPECT_EQ(programs[8]["pmt_pid"], 4097);
    EXPECT_EQ(programs[7]["tags"]["service_name"], "Plain name");
    EXPECT_EQ(programs[7]["tags"]["service_provider"], "ASCII provider");
    // Letters outside ASCII come back intact only if the name is marked with a character set that
    // ffprobe recognises.
    EXPECT_EQ(programs[8]["tags"]["service_name"], "Ünïcode ✓");
    EXPECT_EQ(programs[8]["tags"]["service_provider"], "Prövider");
    EXPECT_EQ(programs[7]["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(programs[8]["streams"][0]["codec_name"], "aac");
}

TEST(Mux, TooFewNullPacketsIsAOneLineErrorAndNoFile)
{
    TempDir dir;
    // 4000 bytes every 10 ms are at least 3.2 Mbit/s, more than the whole 1 Mbit/s stream, so the
    // null packets must run out.
    writeText(dir / "d.json", R"({"stream": {"duration_s": 1, "muxrate": 1000000},
        "tables": [{"table": "private", "pid": 300, "table_id": "0x90", "fill": 4000, "repeat_ms": 10}]})");
    const RunResult r = run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "out.ts"}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not enough null packets"), std::string::npos) << r.err;
    // One newline means one line of error text, without a trace or usage message behind it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.ts"));
}

} // namespace

namespace {

TEST(Mux, EveryAvCodecOfTheFixturesCarriesTheTables)
{
    // One pairing of encoders, with what must be found afterwards in ffmpeg's PMT and in ffprobe's
    // list of streams. The two AC-3 rows differ only in systemB, which moves the audio from
    // stream_type 0x81 to 0x06.
    struct Case {
        const char* video;
        const char* audio;
        bool systemB;
        const char* videoCodec; // as ffprobe names it, or "" for none
        const char* audioCodec;
        int audioType; // stream_type in ffmpeg's PMT
    };
    const Case cases[] = {
        {"mpeg2video", "mp2", false, "mpeg2video", "mp2", 0x03},
        {"h264", "aac", false, "h264", "aac", 0x0F},
        {"none", "aac_latm", false, "", "aac_latm", 0x11},
        {"none", "ac3", false, "", "ac3", 0x81},
        {"none", "eac3", false, "", "eac3", 0x87},
        {"none", "ac3", true, "", "ac3", 0x06}, // system B: AC-3 as private data with its descriptor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.video) + "/" + c.audio + (c.systemB ? " system_b" : ""));
        TempDir dir;
        // The TDT gives no repeat_ms, so the default period must place at least one in a stream of
        // a single second.
        const json d = {{"stream", {{"duration_s", 1}, {"muxrate", 1500000}, {"video", c.video}, {"audio", c.audio},
                                    {"system_b", c.systemB}}},
                        {"tables", {{{"table", "tdt"}, {"utc", "2001-02-03T04:05:06"}}}}};
        writeText(dir / "d.json", d.dump());
        const RunResult r = run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "out.ts"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const json got = tsref::dump(readBytes(dir / "out.ts"));
        ASSERT_TRUE(got.contains("tdt") && got.contains("pmt")) << got.dump();
        EXPECT_EQ(got["tdt"][0]["utc"], "2001-02-03T04:05:06");
        // Sets, here and for the codecs, because the order of streams does not matter and the
        // video stream is in the list as well.
        std::set<int> types;
        for (const auto& s : got["pmt"][0]["streams"])
            types.insert(s["type"].get<int>());
        EXPECT_TRUE(types.count(c.audioType)) << got["pmt"].dump();
        const RunResult probe = run({"ffprobe", "-v", "error", "-show_streams", "-of", "json", dir / "out.ts"}, dir.path);
        ASSERT_EQ(probe.status, 0) << probe.err;
        const json probed = json::parse(probe.out);
        std::set<std::string> codecs;
        for (const auto& s : probed["streams"])
            codecs.insert(s["codec_name"].get<std::string>());
        EXPECT_TRUE(codecs.count(c.audioCodec)) << probe.out;
        // Audio-only cases have no video codec to look for.
        if (*c.videoCodec) {
            EXPECT_TRUE(codecs.count(c.videoCodec)) << probe.out;
        }
    }
}

} // namespace
