// The ts_sections command line: a description in, a stream and its sidecar out; bad
// descriptions refused with one line naming the field, exit status 2 and no output; and
// the stream muxed into an ffmpeg A/V stream with its length and PCRs kept.
#include "test_util.h"
#include "ts_reference.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace tswtest;

// Writes the description to d.json, runs the tool on it with --out set to out.ts, and returns the
// finished run without judging it, so each test checks the status and stderr itself. The names are
// fixed: a second call in the same directory replaces d.json and aims at the same out.ts. Further
// options go in extra, after the standard arguments.
RunResult generate(const TempDir& dir, const std::string& description, std::vector<std::string> extra = {})
{
    writeText(dir / "d.json", description);
    std::vector<std::string> args = {TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "out.ts"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, dir.path);
}

// Each case pairs a faulty description with the text its error must contain. The faults cover
// unknown kinds, values out of range, text that cannot be encoded, broken JSON and unknown fields
// at several depths.
TEST(Cli, BadDescriptionsExitWithTwoNamingTheFieldAndWriteNothing)
{
    struct Case {
        const char* description;
        // A null field marks the one case whose description is built in the loop, since the input
        // it needs is too long to write out here.
        const char* field; // what the one-line error must name
    };
    // Several values sit just past a limit: pid 8192 is one more than 13 bits can hold (8191), 30
    // February is well formed but no real date, and 中 has no code in ISO 8859-5, which is
    // Cyrillic.
    const Case cases[] = {
        {R"({"tables": [{"table": "xit"}]})", "tables[0].table"},
        {R"({"tables": [{"table": "cat", "descriptors": [{"type": "teletext"}]}]})", "tables[0].descriptors[0].type"},
        {R"({"tables": [{"table": "pmt", "pid": 8192, "program_number": 1}]})", "tables[0].pid"},
        {R"({"tables": [{"table": "private", "pid": 100, "table_id": "0xFF"}]})", "tables[0].table_id"},
        {R"({"tables": [{"table": "sdt", "ts_id": 1, "onid": 1, "services": [{"service_id": 1, "descriptors": [
            {"type": "service", "name": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}]}]}]})",
         "tables[0].services[0].descriptors[0]"},
        {R"({"tables": [{"table": "pmt", "pid": 100, "program_number": 1, "streams": [)"
         R"({"type": 2, "pid": 101, "descriptors": [{"type": "raw", "tag": 200, "hex": "00"}, {"type": "raw", "tag": 200, "hex": "00"},)"
         R"({"type": "raw", "tag": 200, "hex": "00"}]}, {"type": 2, "pid": 101, "descriptors": [{"type": "raw", "tag": 200, "hex": "0000"}]}]}]})",
         nullptr}, // replaced below by a programme map too large for one section
        {R"({"tables": [{"table": "pat", "ts_id": 1}, ])", "malformed JSON"},
        {R"({"tables": [{"table": "tdt", "utc": "1993-02-30T00:00:00"}]})", "tables[0].utc"},
        {R"({"tables": [{"table": "eit_pf", "service_id": 1, "ts_id": 1, "onid": 1, "events": [{"event_id": 1, "start": "noon", "duration": 1}]}]})",
         "tables[0].events[0].start"},
        {R"({"tables": [{"table": "sdt", "ts_id": -1, "onid": 1}]})", "tables[0].ts_id"},
        {R"({"tables": [{"table": "sdt", "ts_id": 1, "onid": 1, "services": [{"service_id": 1, "descriptors": [
            {"type": "service", "name": {"text": "中", "encoding": "iso8859-5"}}]}]}]})",
         "tables[0].services[0].descriptors[0].name"},
        // Misspelt fields are refused rather than silently left out of the stream.
        {R"({"tables": [{"table": "sdt", "ts_id": 1, "onid": 1, "sevices": []}]})", "tables[0].sevices: unknown field"},
        {R"({"tables": [{"table": "sdt", "ts_id": 1, "onid": 1, "services": [{"service_id": 1, "descriptors": [
            {"type": "service", "name": "x", "provder": "y"}]}]}]})",
         "tables[0].services[0].descriptors[0].provder: unknown field"},
        {R"({"tables": [{"table": "tdt", "utc": "2000-01-01T00:00:00", "then": [{"at_ms": 5, "utc": "2000-01-01T00:00:01", "verison": 1}]}]})",
         "tables[0].then[0].verison: unknown field"},
        {R"({"stream": {"durration_s": 1}, "tables": []})", "stream.durration_s: unknown field"},
        {R"({"tabels": []})", "tabels: unknown field"},
    };
    for (const Case& c : cases) {
        std::string description = c.description;
        // A std::string must not be built from a null pointer, so the null marker becomes an empty
        // string here and is given its real value below.
        std::string field = c.field ? c.field : "";
        if (!c.field && description.find("pmt") != std::string::npos) {
            json streams = json::array();
            // Each stream entry takes at least 5 bytes in a programme map, so 300 of them need
            // 1500, while a PMT section's length field may not exceed 1021. The PIDs run from 100
            // to 399, all valid and distinct, which leaves size as the only fault.
            for (int i = 0; i < 300; ++i)
                streams.push_back({{"type", 2}, {"pid", 100 + i}});
            // The extra pair of braces around the table makes "tables" an array holding one
            // object; without it the value would be the object itself.
            description = json{{"tables", {{{"table", "pmt"}, {"pid", 99}, {"program_number", 1}, {"streams", streams}}}}}.dump();
            field = "tables[0]";
        }
        // Names the failing case in the output, cut to 120 characters because the generated
        // programme map runs to thousands.
        SCOPED_TRACE(description.substr(0, 120));
        // A new directory for every case, so the checks for absent files cannot be upset by an
        // earlier run.
        TempDir dir;
        const RunResult r = generate(dir, description);
        EXPECT_EQ(r.status, 2) << r.err;
        // One newline means one line of error text, ended properly.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(field), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.ts"));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.ts.partial"));
    }
}

TEST(Cli, WritesTheStreamTheSidecarAndOneFilePerSection)
{
    TempDir dir;
    const RunResult r = generate(dir, R"({"tables": [
        {"table": "sdt", "name": "services", "ts_id": 1, "onid": 2, "services": [{"service_id": 1, "descriptors": [
          {"type": "service", "provider": {"text": "中央", "encoding": "gbk"}, "name": {"text": "Ω", "encoding": "ucs2"}}]}]},
        {"table": "tdt", "utc": "1993-10-13T12:45:00"}]})",
                           {"--sections-dir", dir / "seeds"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json sidecar = json::parse(readText(dir / "out.sidecar.json"));
    std::string why;
    // The GBK provider is expected as bare character codes, d6d0 and d1eb, while the UCS-2 name
    // starts with the selector byte 11 before 03a9. The second table has no name of its own and is
    // listed under its kind, tdt.
    EXPECT_TRUE(matches(sidecar, json::parse(R"({"file": "out.ts", "packet_size": 188, "packets": 2, "tables": [
        {"name": "services", "table": "sdt", "pid": 17, "sections": [{"table_id": 66, "extension": 1, "version": 0,
          "section_number": 0, "last_section_number": 0, "crc_valid": true}],
         "texts": [{"field": "tables[0].services[0].descriptors[0].provider", "utf8": "中央", "hex": "d6d0d1eb"},
                   {"field": "tables[0].services[0].descriptors[0].name", "utf8": "Ω", "hex": "1103a9"}]},
        {"name": "tdt", "table": "tdt", "pid": 20, "sections": [{"table_id": 112, "crc": false, "hex": "707005c079124500"}],
         "times": [{"field": "tables[1].utc", "iso": "1993-10-13T12:45:00", "hex": "c079124500"}]}]})"),
                        why))
        << why << "\n"
        << sidecar.dump(1);
    const tsw::Bytes ts = readBytes(dir / "out.ts");
    EXPECT_EQ(ts.size(), 2u * 188);
    // The TDT is 8 bytes: table id 70, two bytes holding the length 5, the date C079 (Modified
    // Julian Date 49273, 13 October 1993) and 12:45:00 in BCD. No CRC follows.
    EXPECT_EQ(readBytes(dir / "seeds/tdt_1_0.bin"), (tsw::Bytes{0x70, 0x70, 0x05, 0xC0, 0x79, 0x12, 0x45, 0x00}));
    EXPECT_TRUE(std::filesystem::exists(dir / "seeds/services_0_0.bin"));

    // Reads the stream back with a separate program, so the time is checked from the packets and
    // not just from the tool's own sidecar.
    const RunResult dump = run({TS_REFERENCE_DUMP, dir / "out.ts"}, dir.path);
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(json::parse(dump.out)["tdt"][0]["utc"], "1993-10-13T12:45:00");
}

// --av takes the caller's A/V stream: the same length, the tables in place of its null packets
// (its own A/V packets as they were); a file that is not a transport stream is refused with
// status 1 and no output.
TEST(Cli, AGivenAvStreamCarriesTheTablesAndAFileThatIsNoStreamIsRefused)
{
    TempDir dir;
    // This table's date, 2020, differs from the 1993 one muxed later, so the final dump shows
    // which description the tables came from.
    const std::string stream = R"({"stream": {"duration_s": 2, "muxrate": 3000000, "video": "mpeg2video", "audio": "none"},
      "tables": [{"table": "tdt", "utc": "2020-01-01T00:00:00", "repeat_ms": 500}]})";
    writeText(dir / "s.json", stream);
    ASSERT_EQ(run({TS_SECTIONS_TOOL, "--description", dir / "s.json", "--out", dir / "first.ts", "--keep-av", dir / "av.ts"},
                  dir.path).status, 0);
    const RunResult r = generate(dir, R"({"tables": [{"table": "tdt", "utc": "1993-10-13T12:45:00", "repeat_ms": 200}]})",
                                 {"--av", dir / "av.ts"});
    ASSERT_EQ(r.status, 0) << r.err;
    const tsw::Bytes av = readBytes(dir / "av.ts"), ts = readBytes(dir / "out.ts");
    // Must stop the test on failure, because the loop below indexes both buffers with the same
    // offset.
    ASSERT_EQ(ts.size(), av.size());
    size_t tdt = 0;
    for (size_t at = 0; at < ts.size(); at += 188) {
        // The PID is the low 5 bits of the second header byte followed by the whole third byte: 1F
        // FF gives 0x1FFF, the null packet, and 00 14 gives 0x14, the TDT.
        const uint16_t before = static_cast<uint16_t>(((av[at + 1] & 0x1F) << 8) | av[at + 2]);
        const uint16_t after = static_cast<uint16_t>(((ts[at + 1] & 0x1F) << 8) | ts[at + 2]);
        if (before != 0x1FFF) { EXPECT_EQ(before, after) << "packet " << at / 188; }
        tdt += after == 0x14;
    }
    EXPECT_GE(tdt, 9u);  // one every 200 ms of the 2 s
    const RunResult dump = run({TS_REFERENCE_DUMP, dir / "out.ts"}, dir.path);
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(json::parse(dump.out)["tdt"][0]["utc"], "1993-10-13T12:45:00");

    writeText(dir / "not.ts", "not a transport stream");
    // Clears the output of the successful run; otherwise the last check would find that file and
    // fail.
    std::filesystem::remove(dir / "out.ts");
    const RunResult bad = generate(dir, R"({"tables": [{"table": "tdt", "utc": "1993-10-13T12:45:00"}]})",
                                   {"--av", dir / "not.ts"});
    EXPECT_EQ(bad.status, 1) << bad.err;
    EXPECT_NE(bad.err.find("not a transport stream"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.ts"));
}

} // namespace
