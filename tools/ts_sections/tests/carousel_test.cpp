// Object carousels written by the generator and read back by the independent reader
// (tools/oc_reference_read.py): the extracted tree equals the source folder byte for byte,
// the reader's module table and object list equal the sidecar (linked modules followed,
// compressed ones inflated by python's zlib to the sidecar's digest), every DSM-CC section checks
// with crcmod, and a carousel the writer cannot make is refused with exit status 2.
#include "test_util.h"
#include "ts_carousel.h"
#include "ts_mux.h"
#include "ts_reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace {

using namespace tswtest;
namespace fs = std::filesystem;

// A file of the source tree: given inline in the description and written into the source
// folder the extracted tree is compared with.
struct SourceFile {
    std::string path;
    std::string content;
};

// Content that neither repeats within a module nor looks like a BIOP header.
std::string bytesOf(size_t count, unsigned seed)
{
    std::string s(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

std::string hex(const std::string& s)
{
    return tsw::hexOf(tsw::Bytes(s.begin(), s.end()));
}

struct Carousel {
    const char* name;
    std::vector<SourceFile> files;
    std::vector<std::string> emptyDirectories;
    json extra; // fields of the carousel table beyond its ids and files
    unsigned packetSize = 188;
    std::vector<std::string> links = {}; // the link positions of the linked modules, in order
    size_t compressed = 0;               // how many modules are carried compressed
    size_t largestDirectory = 0;         // the largest "dir" message is above this
    size_t largestGateway = 0;           // the "srg" message is above this
    std::vector<std::string> generated = {}; // names of files the writer makes (left out of the diff)
};

json descriptionOf(const Carousel& c)
{
    json table = {{"table", "carousel"}, {"pid", 0x1F0}, {"carousel_id", 7}, {"component_tag", 0x0B}};
    table.update(c.extra);
    table["files"] = json::array();
    for (const auto& f : c.files)
        table["files"].push_back({{"path", f.path}, {"hex", hex(f.content)}});
    if (!c.emptyDirectories.empty())
        table["directories"] = c.emptyDirectories;
    return {{"tables", {table}}, {"packet_size", c.packetSize}};
}

std::vector<Carousel> roundTripCases()
{
    std::vector<Carousel> cases;
    // Four levels with "index.htm" in the root and in subfolders, a 70 KiB file, a 600 KiB
    // file over three linked modules, an empty directory and file; the gateway's module and
    // the chain's middle one compressed.
    cases.push_back({"tree",
                     {{"index.htm", "<html><body>root</body></html>"},
                      {"a/index.htm", "<html>a</html>"},
                      {"a/b/index.htm", "<html>b</html>"},
                      {"a/b/c/index.htm", "<html>c</html>"},
                      {"a/b/c/d/leaf.txt", "four directories down"},
                      {"media/big.bin", bytesOf(70 * 1024, 1)},
                      {"media/large.bin", bytesOf(600 * 1024, 2)},
                      {"media/text.txt", std::string(5000, 'x')},
                      {"empty.txt", ""}},
                     {"a/b/empty"},
                     {{"module_size", 220000}, {"compressed_modules", {0, 2}}},
                     188,
                     {"first", "intermediate", "last"},
                     2});
    // 300 small files over several folders and modules, small blocks.
    Carousel many{"many", {}, {}, {{"module_size", 6000}, {"block_size", 1000}}};
    for (int i = 0; i < 300; ++i)
        many.files.push_back({"d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt",
                              bytesOf(40 + static_cast<size_t>(i) * 3, static_cast<unsigned>(i))});
    cases.push_back(many);
    // The version example's transaction ids, a module version and 204-byte packets.
    cases.push_back({"ids", {{"index.htm", "x"}, {"img/p.png", bytesOf(9000, 5)}}, {},
                     {{"dsi_transaction_id", "0x80000002"}, {"dii_transaction_id", "0x80000004"}, {"version", 3}},
                     204});
    // Stream objects: an "ste" with two events bound in a subdirectory and an "str"; 2-byte
    // object keys and binding names without their zero byte.
    cases.push_back({"streams", {{"index.htm", "x"}, {"sub/index.htm", "y"}}, {},
                     {{"key_length", 2},
                      {"binding_name_zero", false},
                      {"stream_objects",
                       {{{"path", "sub/events"},
                         {"description", "news"},
                         {"events", {{{"name", "start"}, {"id", 1}}, {{"name", "stop"}, {"id", 0xBFFF}}}}},
                        {{"path", "video"}, {"kind", "str"}, {"tag", 12}}}}}});
    // A directory message above 49,152 bytes and a gateway above 8,192.
    Carousel wide{"wide", {}, {}, {{"module_size", 131072}}};
    for (int i = 0; i < 800; ++i)
        wide.files.push_back({"wide/entry-with-a-long-name-" + std::to_string(i) + ".txt", std::to_string(i)});
    for (int i = 0; i < 120; ++i)
        wide.files.push_back({"root-file-" + std::to_string(i) + ".htm", "r"});
    wide.largestDirectory = 49152;
    wide.largestGateway = 8192;
    cases.push_back(wide);
    // The broadcaster convention: a compressed module, a dynamic one holding one file, the
    // mapping file and a time-stamp module (their bytes are checked field by field apart).
    Carousel convention{"convention",
                        {{"index.htm", "<html>x</html>"}, {"a/index.htm", "<html>a</html>"},
                         {"live/now.txt", "changes"}, {"img/p.png", bytesOf(3000, 9)}},
                        {},
                        json::parse(R"({"dii_private_hex": "8a00", "module_size": 2000, "compressed_modules": [1],
                          "modules": [{"id": 2, "user_info": [{"type": "dynamic_module_8c", "period_ms": 2000}]}],
                          "mapping": {"records": [{"page": "index.htm", "first": ["img/p.png"]}]},
                          "timestamp_files": [{"path": "t/stamps", "entries": [{"path": "index.htm", "time": 1}]}]})"),
                        188,
                        {"first", "last"},
                        1};
    convention.generated = {"Thumbs.db", "t"};
    cases.push_back(convention);
    return cases;
}

struct Read {
    json result;
    json sidecar;
};

Read generateAndRead(const TempDir& dir, const Carousel& c, const std::string& extractTo)
{
    writeText(dir / "d.json", descriptionOf(c).dump());
    const RunResult g = run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "c.ts"}, dir.path);
    EXPECT_EQ(g.status, 0) << g.err;
    const RunResult r = run({SYSTEM_PYTHON3, OC_REFERENCE_READ, dir / "c.ts", "--pid", "0x1F0", "--extract", extractTo},
                            dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    Read out;
    out.result = json::parse(r.out, nullptr, false);
    out.sidecar = json::parse(readText(dir / "c.sidecar.json"), nullptr, false);
    return out;
}

TEST(Carousel, RoundTripsThroughTheReferenceReader)
{
    for (const Carousel& c : roundTripCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = dir / "source", extracted = dir / "extracted";
        for (const auto& f : c.files) {
            fs::create_directories(fs::path(source + "/" + f.path).parent_path());
            writeText(source + "/" + f.path, f.content);
        }
        for (const auto& d : c.emptyDirectories)
            fs::create_directories(source + "/" + d);
        fs::create_directories(extracted);
        const Read read = generateAndRead(dir, c, extracted);
        ASSERT_TRUE(read.result.is_object());
        std::vector<std::string> diffArgs = {"diff", "-r"};
        for (const auto& name : c.generated)
            diffArgs.insert(diffArgs.end(), {"-x", name});
        diffArgs.insert(diffArgs.end(), {source, extracted});
        const RunResult diff = run(diffArgs, dir.path);
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;

        const json& carousel = read.sidecar.at("tables").at(0).at("carousel");
        EXPECT_EQ(read.result.at("problems"), json::array());
        EXPECT_EQ(read.result.at("modules"), carousel.at("modules"));
        EXPECT_EQ(read.result.at("objects"), carousel.at("objects"));
        EXPECT_EQ(read.result.at("dsi_transaction_id"), carousel.at("dsi_transaction_id"));
        EXPECT_EQ(read.result.at("dii_transaction_id"), carousel.at("dii_transaction_id"));
        EXPECT_EQ(read.result.at("block_size"), carousel.at("block_size"));
        // The gateway is the first object, in module 0; each file's digest is of its bytes.
        EXPECT_EQ(carousel.at("objects").at(0).at("kind"), "srg");
        EXPECT_EQ(carousel.at("objects").at(0).at("module"), 0);
        std::vector<std::string> links;
        size_t compressed = 0;
        for (const auto& m : carousel.at("modules")) {
            if (!m.at("link").is_null())
                links.push_back(m.at("link"));
            compressed += m.at("compressed").get<bool>();
        }
        size_t largestDirectory = 0;
        for (const auto& o : carousel.at("objects"))
            if (o.at("kind") == "dir")
                largestDirectory = std::max(largestDirectory, o.at("size").get<size_t>());
        if (c.largestDirectory) {
            EXPECT_GT(largestDirectory, c.largestDirectory);
        }
        EXPECT_GT(carousel.at("objects").at(0).at("size").get<size_t>(), c.largestGateway);
        EXPECT_EQ(links, c.links);
        EXPECT_EQ(compressed, c.compressed);
        for (const auto& f : carousel.at("files")) {
            const std::string bytes = readText(extracted + "/" + f.at("path").get<std::string>());
            EXPECT_EQ(f.at("sha256"), tsw::sha256Hex(tsw::Bytes(bytes.begin(), bytes.end()))) << f.dump();
        }
    }
}

TEST(Carousel, SectionsCarryTheTransactionIdsAndModuleNumbersAndCheckWithCrcmod)
{
    const Carousel c = roundTripCases()[2];
    const auto tables = tsw::buildTables(descriptionOf(c));
    ASSERT_EQ(tables.size(), 1u);
    const auto& sections = tables[0].sections;
    struct Expected {
        uint8_t tableId;
        unsigned extension;
        unsigned version;
        unsigned number, last;
        unsigned messageId;
        uint32_t transactionId;
    };
    // DSI, DII, then the three blocks of the one module (the whole tree fits it); DDBs
    // carry the carousel id as their download id.
    const Expected expected[] = {{0x3B, 0x0002, 0, 0, 0, 0x1006, 0x80000002},
                                 {0x3B, 0x0004, 0, 0, 0, 0x1002, 0x80000004},
                                 {0x3C, 0x0000, 3, 0, 2, 0x1003, 7},
                                 {0x3C, 0x0000, 3, 1, 2, 0x1003, 7},
                                 {0x3C, 0x0000, 3, 2, 2, 0x1003, 7}};
    ASSERT_EQ(sections.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& b = sections[i].bytes;
        const Expected& e = expected[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(b[0], e.tableId);
        EXPECT_EQ(b[1] & 0xC0, 0x80); // syntax indicator set, private indicator clear
        EXPECT_EQ(unsigned(b[3] << 8 | b[4]), e.extension);
        EXPECT_EQ(unsigned(b[5] >> 1 & 0x1F), e.version);
        EXPECT_EQ(b[6], e.number);
        EXPECT_EQ(b[7], e.last);
        EXPECT_EQ(b[8], 0x11);
        EXPECT_EQ(b[9], 0x03);
        EXPECT_EQ(unsigned(b[10] << 8 | b[11]), e.messageId);
        EXPECT_EQ(uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15], e.transactionId);
    }

    TempDir dir;
    std::vector<std::string> files;
    for (const auto& t : tsw::buildTables(descriptionOf(roundTripCases()[1])))
        for (size_t i = 0; i < t.sections.size(); ++i) {
            files.push_back(dir / ("s" + std::to_string(i)));
            writeText(files.back(), std::string(t.sections[i].bytes.begin(), t.sections[i].bytes.end()));
            EXPECT_LE(t.sections[i].bytes.size(), 4096u);
        }
    const auto crcs = crcmodOf(files, dir);
    ASSERT_EQ(crcs.size(), files.size() + 1);
    for (size_t i = 1; i < crcs.size(); ++i)
        EXPECT_EQ(crcs[i], 0u) << files[i - 1];
}

// About 8.6 Mbit of sections every 4.3 s: some 2 Mbit/s of carousel in a 5 Mbit/s stream.
json megabyteCarousel()
{
    return {{"stream", {{"duration_s", 10}, {"muxrate", 5000000}, {"video", "mpeg2video"}, {"audio", "mp2"}}},
            {"tables",
             {{{"table", "carousel"},
               {"pid", 500},
               {"carousel_id", 9},
               {"component_tag", 12},
               {"repeat_ms", 4300},
               {"files",
                {{{"path", "index.htm"}, {"text", "<html></html>"}}, {{"path", "data/one.bin"}, {"fill", 1 << 20}}}}}}}};
}

TEST(Carousel, AMegabyteCarouselInAnAvStreamKeepsItsLengthAndPcrsAndReadsBack)
{
    const json d = megabyteCarousel();
    TempDir dir;
    writeText(dir / "d.json", d.dump());
    const RunResult g = run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "c.ts", "--keep-av",
                             dir / "av.ts"},
                            dir.path);
    ASSERT_EQ(g.status, 0) << g.err;
    const tsw::Bytes av = readBytes(dir / "av.ts"), ts = readBytes(dir / "c.ts");
    ASSERT_EQ(ts.size(), av.size());
    const auto pcrs = tsw::pcrOffsets(av);
    ASSERT_GT(pcrs.size(), 100u);
    EXPECT_EQ(tsw::pcrOffsets(ts), pcrs);
    size_t carouselPackets = 0;
    for (size_t at = 0; at < ts.size(); at += 188) {
        const unsigned before = (av[at + 1] & 0x1F) << 8 | av[at + 2];
        const unsigned after = (ts[at + 1] & 0x1F) << 8 | ts[at + 2];
        if (before != 0x1FFF) {
            ASSERT_TRUE(std::equal(av.begin() + static_cast<long>(at), av.begin() + static_cast<long>(at + 188),
                                   ts.begin() + static_cast<long>(at)))
                << "packet " << at / 188;
        }
        carouselPackets += after == 500;
    }
    const json sidecar = json::parse(readText(dir / "c.sidecar.json"));
    size_t cycleBytes = 0;
    for (const auto& section : sidecar.at("tables").at(0).at("sections"))
        cycleBytes += section.at("length").get<size_t>();
    EXPECT_GE(carouselPackets, 2 * (cycleBytes / 184)); // two whole cycles in ten seconds

    const RunResult r = run({SYSTEM_PYTHON3, OC_REFERENCE_READ, dir / "c.ts", "--pid", "500"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const json read = json::parse(r.out);
    EXPECT_EQ(read.at("problems"), json::array());
    EXPECT_EQ(read.at("modules"), sidecar.at("tables").at(0).at("carousel").at("modules"));
    EXPECT_EQ(read.at("objects"), sidecar.at("tables").at(0).at("carousel").at("objects"));

    // Twice a second does not fit: one line naming the table, status 2, nothing written.
    json tooOften = d;
    tooOften["tables"][0]["repeat_ms"] = 500;
    writeText(dir / "often.json", tooOften.dump());
    const RunResult often = run({TS_SECTIONS_TOOL, "--description", dir / "often.json", "--out", dir / "often.ts"}, dir.path);
    EXPECT_EQ(often.status, 2);
    EXPECT_NE(often.err.find("not enough null packets: table \"carousel\""), std::string::npos) << often.err;
    EXPECT_FALSE(fs::exists(dir / "often.ts"));
    EXPECT_FALSE(fs::exists(dir / "often.sidecar.json"));
}

TEST(Carousel, BindingNamesEndInAZeroByteOrNotAsAsked)
{
    struct Case {
        bool zero;
        std::string binding; // id_length, the name's bytes, kind_length
    };
    const Case cases[] = {{true, std::string("\x0A" "index.htm") + '\0' + "\x04"},
                          {false, std::string("\x09" "index.htm") + "\x04"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zero);
        const json d = {{"tables",
                         {{{"table", "carousel"},
                           {"pid", 500},
                           {"carousel_id", 1},
                           {"component_tag", 1},
                           {"binding_name_zero", c.zero},
                           {"files", {{{"path", "index.htm"}, {"text", "x"}}}}}}}};
        const auto sections = tsw::buildTables(d).at(0).sections;
        ASSERT_EQ(sections.size(), 3u);
        const std::string ddb(sections[2].bytes.begin(), sections[2].bytes.end());
        EXPECT_NE(ddb.find(c.binding), std::string::npos);
    }
}

TEST(Carousel, NamedFixturesReadBackEqualToTheirSidecars)
{
    struct Case {
        const char* fixture;
        unsigned pid;
        size_t modules, objects;
    };
    const Case cases[] = {
        {"carousel_tree", 0x1F0, 8, 310},  {"carousel_45_modules", 0x1F0, 45, 46}, {"carousel_2mib", 0x1F0, 9, 201},
        {"carousel_two", 0x1F0, 1, 4},     {"carousel_two", 0x1F1, 1, 4},         {"carousel_data_service", 0x1F0, 3, 5},
        {"carousel_switches", 0x1F0, 4, 8}, {"carousel_embedded_av", 0x1F0, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " PID " + std::to_string(c.pid));
        TempDir dir;
        const std::string base = std::string(TS_FIXTURE_DIR) + "/" + c.fixture;
        const RunResult r = run({SYSTEM_PYTHON3, OC_REFERENCE_READ, base + ".ts", "--pid", std::to_string(c.pid)}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const json read = json::parse(r.out);
        const json sidecar = json::parse(readText(base + ".sidecar.json"));
        const json* carousel = nullptr;
        for (const auto& t : sidecar.at("tables"))
            if (t.at("table") == "carousel" && t.at("pid") == c.pid)
                carousel = &t.at("carousel");
        ASSERT_NE(carousel, nullptr);
        EXPECT_EQ(read.at("problems"), json::array());
        EXPECT_EQ(read.at("modules"), carousel->at("modules"));
        EXPECT_EQ(read.at("objects"), carousel->at("objects"));
        EXPECT_EQ(read.at("modules").size(), c.modules);
        EXPECT_EQ(read.at("objects").size(), c.objects);
        json events = json::array(), readEvents = json::array();
        for (const auto& e : carousel->at("stream_events"))
            events.push_back({{"event_id", e.at("event_id")}, {"npt", e.at("npt")}, {"data", e.at("data")}});
        for (json e : read.at("stream_events")) {
            e.erase("offset");
            readEvents.push_back(e);
        }
        EXPECT_EQ(readEvents, events);
    }
}

// Writes the stream of a description into dir as c.ts; its sidecar (null when the tool failed).
json writeStream(const TempDir& dir, const json& d)
{
    writeText(dir / "d.json", d.dump());
    const RunResult g = run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "c.ts"}, dir.path);
    EXPECT_EQ(g.status, 0) << g.err;
    return g.status == 0 ? json::parse(readText(dir / "c.sidecar.json")) : json();
}

// The reader's account of the carousel on `pid` of a stream.
json readCarousel(const std::string& ts, const std::string& pid, const TempDir& dir)
{
    const RunResult r = run({SYSTEM_PYTHON3, OC_REFERENCE_READ, ts, "--pid", pid}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out, nullptr, false);
}

// The module versions a reader found, as (id, version) -> digest.
std::map<std::pair<unsigned, unsigned>, json> versionsOf(const json& read)
{
    std::map<std::pair<unsigned, unsigned>, json> out;
    for (const auto& v : read.at("module_versions"))
        out[{v.at("id").get<unsigned>(), v.at("version").get<unsigned>()}] = v.at("original_sha256");
    return out;
}

// A named fixture's carousel on PID 0x1F0 as the reader finds it, and the sidecar's
// versions of it.
struct FixtureRead {
    json read;
    json versions;
};

FixtureRead readFixture(const std::string& name, const TempDir& dir)
{
    const std::string base = std::string(TS_FIXTURE_DIR) + "/" + name;
    FixtureRead out{readCarousel(base + ".ts", "0x1F0", dir), json::parse(readText(base + ".sidecar.json")).at("tables")};
    EXPECT_EQ(out.read.at("problems"), json::array());
    return out;
}

TEST(Carousel, MidFileSwitchesComeOutAtTheSidecarsOffsets)
{
    // One module's new version at 2 s, a fourth module at 4 s, module ids moved up at 6 s
    // and a new DSI at 8 s, in an A/V stream.
    TempDir dir;
    const auto [read, versions] = readFixture("carousel_switches", dir);
    ASSERT_EQ(versions.size(), 5u);

    // Each version's DII (the last one's is unchanged) where that version first went out,
    // bit 0 of its transactionId toggled at each update, with the version's modules.
    ASSERT_EQ(read.at("diis").size(), 4u);
    for (size_t v = 0; v < 4; ++v) {
        SCOPED_TRACE(v);
        const json& dii = read.at("diis").at(v);
        const json& carousel = versions.at(v).at("carousel");
        EXPECT_EQ(dii.at("offset"), versions.at(v).at("offset"));
        EXPECT_EQ(dii.at("transaction_id"), carousel.at("dii_transaction_id"));
        EXPECT_EQ(dii.at("transaction_id").get<uint32_t>(), 0x80000004u ^ (v % 2));
        EXPECT_EQ(dii.at("module_count"), carousel.at("modules").size());
        for (size_t m = 0; m < dii.at("modules").size(); ++m) {
            EXPECT_EQ(dii.at("modules").at(m).at("id"), carousel.at("modules").at(m).at("id"));
            EXPECT_EQ(dii.at("modules").at(m).at("version"), carousel.at("modules").at(m).at("version"));
        }
    }
    EXPECT_EQ(read.at("diis").at(2).at("module_count"), 4);
    EXPECT_EQ(read.at("diis").at(3).at("modules").at(1).at("id"), 40);

    // Both versions of every changed module, each whole with the sidecar's digest, the new
    // one's blocks only after the switch.
    const auto found = versionsOf(read);
    size_t changed = 0;
    for (size_t v = 0; v < versions.size(); ++v)
        for (const auto& m : versions.at(v).at("carousel").at("modules")) {
            const std::pair<unsigned, unsigned> key{m.at("id").get<unsigned>(), m.at("version").get<unsigned>()};
            ASSERT_TRUE(found.count(key)) << m.dump();
            EXPECT_EQ(found.at(key), m.at("original_sha256")) << m.dump();
            changed += v > 0 && key.second > 0;
        }
    EXPECT_GT(changed, 0u);
    for (const auto& m : read.at("module_versions"))
        if (m.at("id") == 0 && m.at("version") == 1) {
            EXPECT_GE(m.at("offset").get<long>(), versions.at(1).at("offset").get<long>());
        }

    // The DSI at the start and the new one where the last version begins.
    ASSERT_EQ(read.at("dsis").size(), 2u);
    EXPECT_EQ(read.at("dsis").at(0).at("offset"), versions.at(0).at("offset"));
    EXPECT_EQ(read.at("dsis").at(1).at("offset"), versions.at(4).at("offset"));
    EXPECT_EQ(read.at("dsis").at(1).at("transaction_id"), 0x80020002u);

    // What stands at the end is the last version.
    EXPECT_EQ(read.at("modules"), versions.at(4).at("carousel").at("modules"));
    EXPECT_EQ(read.at("objects"), versions.at(4).at("carousel").at("objects"));
}

TEST(Carousel, TheEmbeddedAvModuleIsRewrittenEverySecond)
{
    // Module 1 (descriptor 0xF8) holds the clip alone and takes a new version each second;
    // the other modules keep theirs.
    TempDir dir;
    const auto [read, versions] = readFixture("carousel_embedded_av", dir);
    ASSERT_EQ(versions.size(), 10u);
    const auto found = versionsOf(read);
    std::vector<long> offsets;
    for (const auto& m : read.at("module_versions"))
        if (m.at("id") == 1)
            offsets.push_back(m.at("offset"));
    ASSERT_EQ(offsets.size(), 10u);
    for (unsigned v = 0; v < 10; ++v) {
        SCOPED_TRACE(v);
        const json& modules = versions.at(v).at("carousel").at("modules");
        ASSERT_EQ(modules.size(), 3u);
        EXPECT_EQ(modules.at(1).at("version"), v);
        EXPECT_EQ(modules.at(1).at("user_info_tags"), json::array({0xF8}));
        EXPECT_EQ(modules.at(0).at("version"), 0);
        EXPECT_EQ(found.at({1, v}), modules.at(1).at("original_sha256"));
        EXPECT_GE(offsets[v], versions.at(v).at("offset").get<long>());
        if (v > 0) {
            EXPECT_LT(offsets[v - 1], versions.at(v).at("offset").get<long>());
        }
    }
}

TEST(Carousel, ASwitchWhileACycleIsStillGoingOutFollowsIt)
{
    // A megabyte cycle takes some 4 s at this rate; the switch asked at 1 s goes out when
    // the cycle begun has ended, and the reader has both versions of the changed module.
    json d = megabyteCarousel();
    json changed = d["tables"][0]["files"];
    changed[0]["text"] = "<html>new</html>";
    d["tables"][0]["then"] = {{{"at_ms", 1000}, {"files", changed}}};
    TempDir dir;
    const json sidecar = writeStream(dir, d);
    ASSERT_FALSE(sidecar.is_null());
    const json versions = sidecar.at("tables");
    ASSERT_EQ(versions.size(), 2u);
    const json cycle = versions.at(0).at("sections");
    size_t cycleBytes = 0;
    for (const auto& section : cycle)
        cycleBytes += section.at("length").get<size_t>();
    EXPECT_GE(versions.at(1).at("offset").get<size_t>(), versions.at(0).at("offset").get<size_t>() + cycleBytes);

    const json read = readCarousel(dir / "c.ts", "500", dir);
    EXPECT_EQ(read.at("problems"), json::array());
    const auto found = versionsOf(read);
    EXPECT_EQ(found.at({0, 0}), versions.at(0).at("carousel").at("modules").at(0).at("original_sha256"));
    EXPECT_EQ(found.at({0, 1}), versions.at(1).at("carousel").at("modules").at(0).at("original_sha256"));
    EXPECT_EQ(read.at("diis").at(1).at("offset"), versions.at(1).at("offset"));
    EXPECT_EQ(read.at("objects"), versions.at(1).at("carousel").at("objects"));
}

TEST(Carousel, ControlMessagesKeepTheirOwnPeriodsAndBlocksGoOnTheSecondStream)
{
    // A data service whose PMT names two streams by component tag: the carousel's (DSI,
    // DII and the blocks of most modules) and a second one for the blocks of module 1.
    // The DSI every 100 ms and the DII every 200 ms while the blocks take 2 s.
    const json d = json::parse(R"({
      "stream": {"duration_s": 10, "muxrate": 3000000, "video": "mpeg2video", "audio": "mp2"},
      "replace": [0],
      "tables": [
        {"table": "pat", "ts_id": 1, "programs": [{"number": 1, "pid": 4096}, {"number": 2, "pid": "0x0200"}]},
        {"table": "pmt", "pid": "0x0200", "program_number": 2, "streams": [
          {"type": "0x0B", "pid": "0x01F0", "descriptors": [{"type": "stream_identifier", "component_tag": 11}]},
          {"type": "0x0B", "pid": "0x01F2", "descriptors": [{"type": "stream_identifier", "component_tag": 12}]}]},
        {"table": "carousel", "pid": "0x01F0", "carousel_id": 4, "component_tag": 11, "module_size": 120000,
         "repeat_ms": 2000, "dsi_repeat_ms": 100, "dii_repeat_ms": 200,
         "second_stream": {"pid": "0x01F2", "component_tag": 12},
         "modules": [{"id": 1, "second_stream": true}],
         "files": [{"path": "index.htm", "text": "<html></html>"}, {"path": "a.bin", "fill": 100000},
                   {"path": "b.bin", "fill": 100000}, {"path": "c.bin", "fill": 100000}]}]})");
    TempDir dir;
    const json sidecar = writeStream(dir, d);
    ASSERT_FALSE(sidecar.is_null());
    const json& table = sidecar.at("tables").at(2);
    EXPECT_EQ(table.at("carousel").at("second_stream_modules"), json::array({1}));

    const json read = readCarousel(dir / "c.ts", "0x1F0", dir);
    EXPECT_EQ(read.at("problems"), json::array());
    EXPECT_EQ(read.at("modules"), table.at("carousel").at("modules"));
    EXPECT_EQ(read.at("objects"), table.at("carousel").at("objects"));
    for (const auto& m : read.at("module_pids"))
        EXPECT_EQ(m.at("pid"), m.at("id") == 1 ? 0x1F2 : 0x1F0) << m.dump();

    // Each section starts a packet of its own; the message id says its kind. The blocks of
    // module 1 come only on the second PID, and the DSI's and DII's gaps stay near their
    // periods while the blocks go out.
    const tsw::Bytes ts = readBytes(dir / "c.ts");
    const double msPerPacket = 188 * 8 * 1000 / sidecar.at("stream").at("bitrate").get<double>();
    std::map<unsigned, std::vector<double>> times; // message id -> times
    std::map<unsigned, std::set<unsigned>> blockModules; // PID -> modules of its blocks
    size_t cycles = 0; // first blocks of module 0
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const unsigned pid = (ts[at + 1] & 0x1F) << 8 | ts[at + 2];
        if ((pid != 0x1F0 && pid != 0x1F2) || !(ts[at + 1] & 0x40))
            continue;
        const uint8_t* s = &ts[at + 5 + ts[at + 4]];
        const unsigned message = s[10] << 8 | s[11];
        times[message].push_back(static_cast<double>(at / 188) * msPerPacket);
        if (message == 0x1003) {
            blockModules[pid].insert(s[3] << 8 | s[4]);
            cycles += (s[3] << 8 | s[4]) == 0 && s[6] == 0;
        } else
            EXPECT_EQ(pid, 0x1F0u);
    }
    EXPECT_EQ(blockModules[0x1F2], std::set<unsigned>{1});
    EXPECT_EQ(blockModules[0x1F0].count(1), 0u);
    for (const auto& [message, period] : {std::pair<unsigned, double>{0x1006, 100}, {0x1002, 200}}) {
        SCOPED_TRACE(message);
        const auto& t = times[message];
        ASSERT_GT(t.size(), 10000 / period * 0.9);
        for (size_t i = 1; i < t.size(); ++i)
            EXPECT_LT(t[i] - t[i - 1], period * 1.5) << "at " << t[i] << " ms";
    }
    EXPECT_EQ(cycles, 5u);

    // The sidecar names each carriage with its PID, period and first offset.
    std::map<std::string, json> carriages;
    for (const auto& c : table.at("carriages"))
        carriages[c.at("role")] = c;
    EXPECT_EQ(carriages.at("dsi").at("repeat_ms"), 100);
    EXPECT_EQ(carriages.at("dii").at("repeat_ms"), 200);
    EXPECT_EQ(carriages.at("ddb").at("pid"), 0x1F0);
    EXPECT_EQ(carriages.at("ddb_second").at("pid"), 0x1F2);
    EXPECT_EQ(read.at("dsis").at(0).at("offset"), carriages.at("dsi").at("offset"));
    EXPECT_EQ(read.at("diis").at(0).at("offset"), carriages.at("dii").at("offset"));
}

TEST(Carousel, StreamEventsGoInStreamDescriptorSectionsAtTheirTimes)
{
    // Two events of an "ste" object: one at 10:00:00 as a time of day, one at the largest
    // NPT with private data, each in a 0x3D section of its own repeated every 500 ms.
    const json d = json::parse(R"({
      "stream": {"duration_s": 10, "muxrate": 3000000, "video": "mpeg2video", "audio": "mp2"},
      "tables": [{"table": "carousel", "pid": 500, "carousel_id": 2, "component_tag": 3, "repeat_ms": 2000,
        "events_repeat_ms": 500,
        "files": [{"path": "index.htm", "text": "x"}],
        "stream_objects": [{"path": "sub/events", "events": [{"name": "go", "id": 1}, {"name": "end", "id": 49151}]}],
        "stream_events": [{"event_id": 1, "npt_ms": 36000000}, {"event_id": 49151, "npt_ms": "0x1FFFFFFFF", "data_hex": "c0ffee"}]}]})");
    TempDir dir;
    const json sidecar = writeStream(dir, d);
    ASSERT_FALSE(sidecar.is_null());
    const json table = sidecar.at("tables").at(0);
    const json& events = table.at("carousel").at("stream_events");
    ASSERT_EQ(events.size(), 2u);

    // table 0x3D, extension the event id, one stream_event_descriptor after the header:
    // the id, 31 reserved bits set, the 33-bit NPT, the private data; CRC by crcmod.
    const std::string expected[] = {"3d" "b015" "0001" "c1" "0000" "1a0a" "0001" "fffffffe" "02255100",
                                    "3d" "b018" "bfff" "c1" "0000" "1a0d" "bfff" "ffffffff" "ffffffff" "c0ffee"};
    std::vector<std::string> files;
    for (size_t i = 0; i < 2; ++i) {
        const std::string hexText = table.at("sections").at(events.at(i).at("section").get<size_t>()).at("hex");
        EXPECT_EQ(hexText.substr(0, hexText.size() - 8), expected[i]);
        const tsw::Bytes bytes = [&] {
            tsw::Bytes b;
            for (size_t at = 0; at < hexText.size(); at += 2)
                b.push_back(static_cast<uint8_t>(std::stoul(hexText.substr(at, 2), nullptr, 16)));
            return b;
        }();
        files.push_back(dir / ("e" + std::to_string(i)));
        writeText(files.back(), std::string(bytes.begin(), bytes.end()));
    }
    const auto crcs = crcmodOf(files, dir);
    ASSERT_EQ(crcs.size(), 3u);
    EXPECT_EQ(crcs[1], 0u);
    EXPECT_EQ(crcs[2], 0u);

    // The reader finds both with the sidecar's ids, times and data, the first where the
    // events' carriage first went out, and the ste's two events in the tree.
    const json read = readCarousel(dir / "c.ts", "500", dir);
    EXPECT_EQ(read.at("problems"), json::array());
    ASSERT_EQ(read.at("stream_events").size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read.at("stream_events").at(i).at("event_id"), events.at(i).at("event_id"));
        EXPECT_EQ(read.at("stream_events").at(i).at("npt"), events.at(i).at("npt"));
        EXPECT_EQ(read.at("stream_events").at(i).at("data"), events.at(i).at("data"));
    }
    for (const auto& c : table.at("carriages"))
        if (c.at("role") == "events") {
            EXPECT_EQ(c.at("repeat_ms"), 500);
            EXPECT_EQ(read.at("stream_events").at(0).at("offset"), c.at("offset"));
        }
    EXPECT_EQ(read.at("objects"), table.at("carousel").at("objects"));
}

// The object of a sidecar at a path.
const json& objectAt(const json& carousel, const std::string& path)
{
    for (const auto& o : carousel.at("objects"))
        if (o.at("path") == path)
            return o;
    throw std::runtime_error("no object " + path);
}

unsigned be(const std::string& s, size_t at, size_t bytes)
{
    unsigned v = 0;
    for (size_t i = 0; i < bytes; ++i)
        v = v << 8 | static_cast<uint8_t>(s.at(at + i));
    return v;
}

TEST(Carousel, TheMappingAndTimeStampFilesAreWrittenFieldByField)
{
    // A carousel of the broadcaster convention (DII private descriptor 0x8A) with the
    // mapping file in its root, a file in a module of its own and a time-stamp file.
    const char* description = R"({"tables": [{"table": "carousel", "pid": 500, "carousel_id": 6, "component_tag": 11,
      "original_network_id": "0x1234", "transport_stream_id": "0x5678", "service_id": "0x9ABC",
      "dii_private_hex": "8a00",
      "files": [{"path": "index.htm", "text": "<html>root</html>"}, {"path": "a/index.htm", "text": "<html>a</html>"},
                {"path": "img/big.bin", "fill": 5000, "own_module": true}],
      "mapping": {"filler": "0x5A", "records": [
        {"page": "index.htm", "first": ["img/big.bin"], "second": [0]},
        {"page": "a/index.htm", "second": ["index.htm", 7, "img/big.bin"]}]},
      "timestamp_files": [{"path": "stamps/times.dat", "time_base": 1000,
        "entries": [{"path": "img/big.bin", "time": 250}, {"path": "index.htm", "time": 500}]}]}]})";
    for (const bool truncated : {false, true}) {
        SCOPED_TRACE(truncated);
        TempDir dir;
        json d = json::parse(description);
        if (truncated)
            d["tables"][0]["faults"] = {{{"name", "mapping_truncated"}}};
        const json sidecar = writeStream(dir, d);
        ASSERT_FALSE(sidecar.is_null());
        const json& carousel = sidecar.at("tables").at(0).at("carousel");
        fs::create_directories(dir / "x");
        const RunResult r =
            run({SYSTEM_PYTHON3, OC_REFERENCE_READ, dir / "c.ts", "--pid", "500", "--extract", dir / "x"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const json read = json::parse(r.out);
        EXPECT_EQ(read.at("problems"), json::array());
        EXPECT_EQ(read.at("modules"), carousel.at("modules"));

        // The mapping: magic in clear, then count and records under the key of the ids.
        std::string mapping = readText(dir / "x/Thumbs.db");
        ASSERT_GE(mapping.size(), 6u);
        EXPECT_EQ(mapping.substr(0, 4), std::string("MLL\0", 4));
        const uint8_t key[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x5A, 0x0B};
        for (size_t i = 4; i < mapping.size(); ++i)
            mapping[i] = static_cast<char>(mapping[i] ^ key[(i - 4) % 8]);
        EXPECT_EQ(be(mapping, 4, 2), 2u);
        const unsigned bigModule = objectAt(carousel, "img/big.bin").at("module");
        const unsigned rootModule = objectAt(carousel, "index.htm").at("module");
        const std::vector<std::vector<unsigned>> lists[] = {{{bigModule}, {0}}, {{}, {rootModule, 7, bigModule}}};
        const char* pages[] = {"index.htm", "a/index.htm"};
        size_t at = 6;
        for (size_t n = 0; n < 2; ++n) {
            SCOPED_TRACE(pages[n]);
            const size_t length = be(mapping, at, 2), start = at + 2;
            if (truncated && n == 1) {
                EXPECT_EQ(mapping.size(), start + length - 3); // the last record lacks 3 bytes
                break;
            }
            EXPECT_EQ(be(mapping, start, 2),
                      std::stoul(objectAt(carousel, pages[n]).at("key").get<std::string>(), nullptr, 16) & 0xFFFF);
            size_t pos = start + 2;
            for (const auto& list : lists[n]) {
                ASSERT_EQ(be(mapping, pos, 1), list.size());
                for (size_t i = 0; i < list.size(); ++i)
                    EXPECT_EQ(be(mapping, pos + 1 + 2 * i, 2), list[i]);
                pos += 1 + 2 * list.size();
            }
            EXPECT_EQ(pos, start + length);
            at = pos;
        }
        if (!truncated) {
            EXPECT_EQ(at, mapping.size());
            EXPECT_EQ(carousel.at("faults"), json::array());
        } else {
            EXPECT_EQ(carousel.at("faults").at(0).at("name"), "mapping_truncated");
            EXPECT_EQ(carousel.at("faults").at(0).at("module"), objectAt(carousel, "Thumbs.db").at("module"));
        }

        // The time-stamp file: time base, two unused bytes, (object key, time) pairs; its
        // module holds it alone and carries descriptor 0xF6, as the big file's holds it alone.
        const std::string stamps = readText(dir / "x/stamps/times.dat");
        ASSERT_EQ(stamps.size(), 6u + 16u);
        EXPECT_EQ(be(stamps, 0, 4), 1000u);
        EXPECT_EQ(be(stamps, 4, 2), 0u);
        const std::pair<const char*, unsigned> entries[] = {{"img/big.bin", 250}, {"index.htm", 500}};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(be(stamps, 6 + 8 * i, 4),
                      std::stoul(objectAt(carousel, entries[i].first).at("key").get<std::string>(), nullptr, 16));
            EXPECT_EQ(be(stamps, 10 + 8 * i, 4), entries[i].second);
        }
        const unsigned stampModule = objectAt(carousel, "stamps/times.dat").at("module");
        for (const auto& m : carousel.at("modules")) {
            const auto& tags = m.at("user_info_tags");
            EXPECT_EQ(std::count(tags.begin(), tags.end(), 0xF6), m.at("id") == stampModule ? 1 : 0) << m.dump();
        }
        for (const auto& o : carousel.at("objects"))
            if (o.at("module") == stampModule || o.at("module") == bigModule) {
                EXPECT_TRUE(o.at("path") == "stamps/times.dat" || o.at("path") == "img/big.bin") << o.dump();
            }
    }
}

TEST(Carousel, TheTreeFixtureLeavesEverySectionAsASeed)
{
    // One file per DSM-CC section, byte for byte the sidecar's, each checking with crcmod.
    const std::string base = std::string(TS_FIXTURE_DIR) + "/carousel_tree";
    const json sections = json::parse(readText(base + ".sidecar.json")).at("tables").at(0).at("sections");
    std::vector<std::string> files;
    for (size_t n = 0; n < sections.size(); ++n) {
        files.push_back(base + "_seeds/tree_0_" + std::to_string(n) + ".bin");
        EXPECT_EQ(tsw::hexOf(readBytes(files.back())), sections[n].at("hex")) << files.back();
    }
    TempDir dir;
    const auto crcs = crcmodOf(files, dir);
    ASSERT_EQ(crcs.size(), files.size() + 1);
    for (size_t i = 1; i < crcs.size(); ++i)
        EXPECT_EQ(crcs[i], 0u) << files[i - 1];
}

TEST(Carousel, TheDataServiceFixtureSignalsItsCarousel)
{
    // Read by the independent decoder: the carousel's stream in the data service's PMT with
    // its carousel id, component tag and data broadcast id, and the service typed 0x0C.
    const json got = tsref::dump(readBytes(std::string(TS_FIXTURE_DIR) + "/carousel_data_service.ts"));
    const json* pmt = nullptr;
    for (const auto& p : got.at("pmt"))
        if (p.at("program_number") == 2)
            pmt = &p;
    ASSERT_NE(pmt, nullptr);
    std::string why;
    EXPECT_TRUE(matches(pmt->at("streams").at(0),
                        json::parse(R"({"type": 11, "pid": 496, "descriptors": [{"tag": 19, "hex": "0000000a00"},
                                       {"tag": 82, "component_tag": 11}, {"tag": 102, "hex": "0007"}]})"),
                        why))
        << why;
    bool dataService = false;
    for (const auto& service : got.at("sdt").at(0).at("services"))
        dataService |= service.at("service_id") == 2 && service.at("descriptors").at(0).at("service_type") == 12;
    EXPECT_TRUE(dataService) << got.at("sdt").dump();
}

TEST(Carousel, EachFaultIsWhereTheSidecarSaysAndTheReaderFindsIt)
{
    struct Case {
        const char* fault;    // the carousel's "faults" entry
        const char* extra;    // more fields of the carousel
        const char* problem;  // what the reader reports, at the sidecar's module (and offset)
        const char* at;       // the sidecar fault's field the reader's report must equal
    };
    const Case cases[] = {
        {R"({"name": "bad_magic", "path": "b.txt"})", "", "bad magic", "offset"},
        {R"({"name": "object_info_past_message", "path": "b.txt"})", "", "a length runs past the message", "offset"},
        {R"({"name": "ddb_block_257", "module": 0})", "", "block number beyond the module", "block"},
        {R"({"name": "ddb_longer_than_block_size", "module": 0})", R"("block_size": 1000, )", "block longer than blockSize",
         "block"},
        {R"({"name": "dii_module_info_past_message", "module": 1})", R"("module_size": 120, )",
         "module info length past the message", nullptr},
        {R"({"name": "binding_name_past_message", "path": "d"})", R"("stream_objects": [{"path": "d/s", "kind": "str"}], )",
         "a binding name runs past the message", "offset"},
        {R"({"name": "ior_past_message", "path": "d"})", R"("stream_objects": [{"path": "d/s", "kind": "str"}], )",
         "an IOR runs past the message", "offset"},
        {R"({"name": "ddb_message_shorter_than_header", "module": 0})", "", "shorter than its header", nullptr},
        {R"({"name": "dii_user_info_past_message", "module": 0})", "", "user info length past the module info", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        TempDir dir;
        const json d = json::parse(std::string(R"({"tables": [{"table": "carousel", "pid": 500, "carousel_id": 3, )"
                                               R"("component_tag": 1, )") +
                                   c.extra + R"("faults": [)" + c.fault +
                                   R"(], "files": [{"path": "a.txt", "text": "a"}, {"path": "b.txt", "text": "b"},)"
                                   R"({"path": "c.txt", "text": "c"}]}]})");
        const json written = writeStream(dir, d);
        ASSERT_FALSE(written.is_null());
        const json sidecar = written.at("tables").at(0);
        const json& faults = sidecar.at("carousel").at("faults");
        ASSERT_EQ(faults.size(), 1u);
        const json& fault = faults.at(0);
        const RunResult r = run({SYSTEM_PYTHON3, OC_REFERENCE_READ, dir / "c.ts", "--pid", "500"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const json problems = json::parse(r.out).at("problems");
        ASSERT_FALSE(problems.empty());
        const json& first = problems.at(0);
        EXPECT_NE(first.at("problem").get<std::string>().find(c.problem), std::string::npos) << problems.dump();
        EXPECT_EQ(first.at("module"), fault.at("module")) << problems.dump();
        if (c.at && std::string(c.at) == "offset") {
            EXPECT_EQ(first.at("offset"), fault.at("offset"));
        } else if (c.at) {
            // The damaged block is its own section, marked in the sidecar, CRC still valid.
            const json& section = sidecar.at("sections").at(fault.at("section").get<size_t>());
            EXPECT_EQ(section.at("fault"), fault.at("name"));
            EXPECT_TRUE(section.at("crc_valid").get<bool>());
            EXPECT_EQ(first.at("block"), fault.at("name") == "ddb_block_257" ? 257 : 0);
        }
    }
}

TEST(Carousel, AnExtraBlockGoesBeforeTheBlockItsFaultNames)
{
    // Module 1 (a 9000-byte file alone: three blocks) with block 257 laid before its block 1
    // and, in a second carousel, block 0 one byte too long before its block 2; without
    // before_block both follow the module's blocks.
    struct Case {
        const char* fault;
        std::vector<std::pair<unsigned, unsigned>> blocks; // (module, block) of each DDB in order
    };
    const Case cases[] = {
        {R"({"name": "ddb_block_257", "module": 1, "before_block": 1})", {{0, 0}, {1, 0}, {1, 257}, {1, 1}, {1, 2}}},
        {R"({"name": "ddb_longer_than_block_size", "module": 1, "before_block": 2})", {{0, 0}, {1, 0}, {1, 1}, {1, 0}, {1, 2}}},
        {R"({"name": "ddb_block_257", "module": 1})", {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 257}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        TempDir dir;
        const json d = json::parse(std::string(R"({"tables": [{"table": "carousel", "pid": 500, "carousel_id": 3, )"
                                               R"("component_tag": 1, "block_size": 4000, "faults": [)") +
                                   c.fault +
                                   R"(], "files": [{"path": "a.txt", "text": "a"}, {"path": "big.bin", "fill": 9000, "own_module": true}]}]})");
        const json written = writeStream(dir, d);
        ASSERT_FALSE(written.is_null());
        const json& table = written.at("tables").at(0);
        std::vector<std::pair<unsigned, unsigned>> blocks;
        for (const auto& s : table.at("sections")) {
            if (s.at("table_id") != 0x3C)
                continue;
            // The block number: bytes 24 and 25 of the section.
            const std::string hexText = s.at("hex");
            blocks.emplace_back(s.at("extension").get<unsigned>(), std::stoul(hexText.substr(48, 4), nullptr, 16));
        }
        EXPECT_EQ(blocks, c.blocks);
        const size_t at = table.at("carousel").at("faults").at(0).at("section").get<size_t>();
        EXPECT_EQ(table.at("sections").at(at).at("fault"), table.at("carousel").at("faults").at(0).at("name"));
        // The reader still puts the module together from its sound blocks.
        const json read = readCarousel(dir / "c.ts", "500", dir);
        EXPECT_EQ(read.at("modules"), table.at("carousel").at("modules"));
    }
    // Only an extra block's fault is laid, and only before a block the module has.
    for (const auto& [fault, message] : std::vector<std::pair<const char*, const char*>>{
             {R"({"name": "ddb_block_257", "module": 1, "before_block": 3})", "fault ddb_block_257: before_block 3, module 1 has 3 blocks"},
             {R"({"name": "dii_module_info_past_message", "module": 1, "before_block": 0})",
              "fault dii_module_info_past_message: before_block is for the faults of an extra block"}}) {
        SCOPED_TRACE(fault);
        TempDir dir;
        const json d = json::parse(std::string(R"({"tables": [{"table": "carousel", "pid": 500, "carousel_id": 3, )"
                                               R"("component_tag": 1, "block_size": 4000, "faults": [)") +
                                   fault +
                                   R"(], "files": [{"path": "a.txt", "text": "a"}, {"path": "big.bin", "fill": 9000, "own_module": true}]}]})");
        writeText(dir / "d.json", d.dump());
        const RunResult r = run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "c.ts"}, dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

TEST(Carousel, ThreeUnknownUserInfoDescriptorsAreListedInTheirModule)
{
    TempDir dir;
    const json sidecar = writeStream(dir, json::parse(R"({"tables": [{"table": "carousel", "pid": 500, "carousel_id": 3,
      "component_tag": 1, "compressed_modules": [0], "faults": [{"name": "unknown_user_info_descriptors", "module": 0}],
      "files": [{"path": "a.txt", "text": "a"}]}]})"));
    ASSERT_FALSE(sidecar.is_null());
    const json& carousel = sidecar.at("tables").at(0).at("carousel");
    EXPECT_EQ(carousel.at("modules").at(0).at("user_info_tags"), json::array({0x09, 0xA0, 0xA1, 0xA2}));
    EXPECT_EQ(carousel.at("faults").at(0).at("module"), 0);
    const json read = readCarousel(dir / "c.ts", "500", dir);
    EXPECT_EQ(read.at("problems"), json::array());
    EXPECT_EQ(read.at("modules"), carousel.at("modules"));
    EXPECT_EQ(read.at("objects"), carousel.at("objects"));
}

// A file compressed by itself: its module is announced compressed but carried as BIOP messages,
// and the reader, finding no zlib stream there, inflates the file alone to its text.
TEST(Carousel, AFileCompressedByItselfLeavesItsModuleAsCarried)
{
    TempDir dir;
    const std::string text(3000, 'x');
    const json sidecar = writeStream(dir, json{{"tables", {{{"table", "carousel"}, {"pid", 500}, {"carousel_id", 3},
        {"component_tag", 1}, {"module_ids", {0, 20}},
        {"files", {{{"path", "a.txt"}, {"text", "a"}}, {{"path", "b.txt"}, {"text", text}, {"deflate", true},
                                                        {"own_module", true}}}}}}}});
    ASSERT_FALSE(sidecar.is_null());
    const json& modules = sidecar.at("tables").at(0).at("carousel").at("modules");
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_FALSE(modules.at(0).at("files_compressed").get<bool>());
    EXPECT_TRUE(modules.at(1).at("files_compressed").get<bool>());
    EXPECT_FALSE(modules.at(1).at("compressed").get<bool>()) << "not compressed whole";
    EXPECT_EQ(modules.at(1).at("user_info_tags"), json::array({0x09}));
    EXPECT_LT(modules.at(1).at("size").get<size_t>(), 200u) << "the file's bytes are carried compressed";
    const RunResult r = run({SYSTEM_PYTHON3, OC_REFERENCE_READ, dir / "c.ts", "--pid", "500", "--extract", dir / "out"},
                            dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const json read = json::parse(r.out);
    EXPECT_EQ(read.at("problems"), json::array());
    EXPECT_EQ(read.at("modules"), modules);
    EXPECT_EQ(readText(dir / "out/b.txt"), text);
    EXPECT_EQ(readText(dir / "out/a.txt"), "a");
}

TEST(Carousel, AThreeByteObjectKeyIsWrittenAndReferencedWhole)
{
    const json d = json::parse(R"({"tables": [{"table": "carousel", "pid": 500, "carousel_id": 3, "component_tag": 1,
        "faults": [{"name": "object_key_3_bytes", "path": "sub/a.txt"}],
        "files": [{"path": "sub/a.txt", "text": "a"}, {"path": "b.txt", "text": "b"}]}]})");
    TempDir dir;
    writeText(dir / "d.json", d.dump());
    ASSERT_EQ(run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "c.ts"}, dir.path).status, 0);
    const RunResult r = run({SYSTEM_PYTHON3, OC_REFERENCE_READ, dir / "c.ts", "--pid", "500"}, dir.path);
    const json read = json::parse(r.out);
    const json sidecar = json::parse(readText(dir / "c.sidecar.json")).at("tables").at(0).at("carousel");
    EXPECT_EQ(read.at("problems"), json::array());
    EXPECT_EQ(read.at("objects"), sidecar.at("objects"));
    for (const auto& o : read.at("objects"))
        EXPECT_EQ(o.at("key").get<std::string>().size(), o.at("path") == "sub/a.txt" ? 6u : 8u) << o.dump();
}

TEST(Carousel, HostileNamesAppearByteForByteInTheBindingsAndAreNeverExtracted)
{
    const std::string names[] = {"..", "a/b", "a\\b", std::string("a\0b", 3), "a\x01" "b", std::string(254, 'n')};
    json files = json::array({{{"path", "index.htm"}, {"text", "ok"}}});
    for (size_t i = 0; i < std::size(names); ++i)
        files.push_back({{"directory", "sub"}, {"raw_name_hex", hex(names[i])}, {"text", std::to_string(i)}});
    const json d = {{"tables",
                     {{{"table", "carousel"}, {"pid", 500}, {"carousel_id", 3}, {"component_tag", 1}, {"files", files}}}}};
    std::string modules;
    const auto tables = tsw::buildTables(d);
    for (const auto& section : tables.at(0).sections)
        if (section.bytes[0] == 0x3C)
            modules += std::string(section.bytes.begin() + 8 + 12 + 6, section.bytes.end() - 4);
    for (const auto& name : names) {
        // id_length, the name, its zero byte, kind_length and the kind
        const std::string binding = std::string(1, static_cast<char>(name.size() + 1)) + name + '\0' + "\x04" "fil";
        EXPECT_NE(modules.find(binding + '\0'), std::string::npos) << hex(name);
    }

    TempDir dir;
    writeText(dir / "d.json", d.dump());
    ASSERT_EQ(run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "c.ts"}, dir.path).status, 0);
    fs::create_directories(dir / "x/extracted");
    const RunResult r =
        run({SYSTEM_PYTHON3, OC_REFERENCE_READ, dir / "c.ts", "--pid", "500", "--extract", dir / "x/extracted"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const json read = json::parse(r.out);
    EXPECT_EQ(read.at("objects"), json::parse(readText(dir / "c.sidecar.json")).at("tables").at(0).at("carousel").at("objects"));
    // Only the long name is one a folder may take; the others are reported, nothing lands
    // beside the folder.
    EXPECT_EQ(read.at("problems").size(), std::size(names) - 1) << read.at("problems").dump();
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(dir / "x"))
        written.push_back(fs::relative(e.path(), dir / "x").string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"extracted", "extracted/index.htm", "extracted/sub",
                                                 "extracted/sub/" + names[5]}));
}

TEST(Carousel, ModulesTakeTheirOwnVersionsAndUserInfoAndTheDiiItsPrivateData)
{
    struct Case {
        const char* fields;              // of the carousel
        std::vector<unsigned> versions;  // of every module
        std::vector<std::vector<unsigned>> tags; // userInfo descriptor tags of every module
        const char* privateData;
        std::vector<std::string> diiHas = {}; // descriptors the DII holds, in hex
    };
    const Case cases[] = {
        // A dynamic module (0x81), an embedded A/V one (0xF8) with a version of its own, a
        // time-stamp module (0xF6) beside a compressed one.
        {R"("module_size": 3000, "compressed_modules": [1], "modules": [
            {"id": 0, "user_info": [{"type": "raw", "tag": "0x81", "hex": "01"}]},
            {"id": 1, "version": 9, "user_info": [{"type": "raw", "tag": "0xF8", "hex": ""}, {"type": "raw", "tag": "0xF6", "hex": "00"}]},
            {"id": 2, "user_info": [{"type": "raw", "tag": "0x8C", "hex": "0102"}, {"type": "raw", "tag": "0xF9", "hex": ""}]}])",
         {0, 9, 0}, {{0x81}, {0x09, 0xF8, 0xF6}, {0x8C, 0xF9}}, ""},
        // Three unknown descriptors in one module; the DII's private descriptors.
        {R"("dii_private_hex": "8a01018d0400000000", "modules": [{"id": 0, "user_info": [
            {"type": "raw", "tag": "0xC0", "hex": ""}, {"type": "raw", "tag": "0xC1", "hex": "00"}, {"type": "raw", "tag": "0xC2", "hex": "0000"}]}])",
         {0}, {{0xC0, 0xC1, 0xC2}}, "8a01018d0400000000"},
        // The same kinds by name: a dynamic module's priority, group, period and selector;
        // the convention, two texts and a page, and keeping the DSI filter.
        {R"("module_size": 3000, "dii_private": [{"type": "broadcaster_convention"},
            {"type": "page_texts", "first": "Portal", "second": "index.htm"}, {"type": "keep_dsi_filter"}],
            "modules": [{"id": 0, "user_info": [{"type": "dynamic_module", "priority": 2, "group_id": 7, "period_ms": 500}]},
            {"id": 1, "user_info": [{"type": "embedded_av"}, {"type": "time_stamp_module"}]},
            {"id": 2, "user_info": [{"type": "dynamic_module_8c", "selector": "ab"}, {"type": "mosaic"}]}])",
         {0, 0, 0}, {{0x81}, {0xF8, 0xF6}, {0x8C, 0xF9}},
         "8a00" "8d11" "06" "506f7274616c" "09" "696e6465782e68746d" "8e0101",
         {"810802" "0007" "000001f4" "00", "04f800f600", "8c09" "00" "0000" "000003e8" "01ab" "f900"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        TempDir dir;
        const json d = json::parse(std::string(R"({"tables": [{"table": "carousel", "pid": 500, "carousel_id": 3, )"
                                               R"("component_tag": 1, )") +
                                   c.fields +
                                   R"(, "files": [{"path": "a.txt", "fill": 2000}, {"path": "b.txt", "fill": 2000},)"
                                   R"({"path": "c.txt", "fill": 2000}]}]})");
        writeText(dir / "d.json", d.dump());
        ASSERT_EQ(run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "c.ts"}, dir.path).status, 0);
        const RunResult r = run({SYSTEM_PYTHON3, OC_REFERENCE_READ, dir / "c.ts", "--pid", "500"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const json read = json::parse(r.out);
        const json carousel = json::parse(readText(dir / "c.sidecar.json")).at("tables").at(0).at("carousel");
        EXPECT_EQ(read.at("problems"), json::array());
        EXPECT_EQ(read.at("modules"), carousel.at("modules"));
        EXPECT_EQ(read.at("dii_private_data"), c.privateData);
        EXPECT_EQ(carousel.at("dii_private_data"), c.privateData);
        const std::string dii = json::parse(readText(dir / "c.sidecar.json")).at("tables").at(0).at("sections").at(1).at("hex");
        for (const auto& has : c.diiHas)
            EXPECT_NE(dii.find(has), std::string::npos) << has << " in " << dii;
        ASSERT_EQ(read.at("modules").size(), c.versions.size());
        for (size_t m = 0; m < c.versions.size(); ++m) {
            EXPECT_EQ(read.at("modules").at(m).at("version"), c.versions[m]) << m;
            EXPECT_EQ(read.at("modules").at(m).at("user_info_tags"), json(c.tags[m])) << m;
        }
    }
}

TEST(Carousel, FullBlocksFillTheLargestSection)
{
    // 4,066-byte blocks make DDB sections of exactly 4,096 bytes.
    Carousel c{"full", {{"f.bin", bytesOf(10000, 9)}}, {}, json::object()};
    const auto tables = tsw::buildTables(descriptionOf(c));
    const auto& sections = tables[0].sections;
    ASSERT_EQ(sections.size(), 2u + 3);
    EXPECT_EQ(sections[2].bytes.size(), 4096u);
    EXPECT_EQ(sections[3].bytes.size(), 4096u);
    EXPECT_LT(sections[4].bytes.size(), 4096u);
}

TEST(Carousel, CarouselsTheWriterCannotMakeExitWithTwoAndWriteNothing)
{
    const std::string descriptor = R"({"type": "raw", "tag": 1, "hex": ")" + std::string(300, '0') + R"("})";
    const std::string overlongUserInfo =
        R"("modules": [{"id": 0, "user_info": [)" + descriptor + ", " + descriptor + R"(]}], "files": [])";
    struct Case {
        const char* table; // fields of the carousel table
        const char* field; // what the one-line error must name
    };
    const Case cases[] = {
        {R"("files": [{"path": "a.txt", "text": "1"}, {"path": "a.txt", "text": "2"}])", "\"a.txt\" is given twice"},
        {R"("files": [{"path": "a", "text": "1"}, {"path": "a/b", "text": "2"}])", "lies under \"a\", which is no directory"},
        {R"("module_size": 20, "files": [{"path": "a", "text": "1"}])", "too small for a BIOP message header"},
        {R"("module_size": 32, "files": [{"path": "a", "fill": 9000}])", "a chain of 283 modules, more than 255"},
        {R"("compressed_modules": [1], "files": [])", "compressed module 1: the carousel has no module 1"},
        {R"("files": [{"path": "/etc/passwd", "text": "1"}])", "not a relative path"},
        {R"("files": [{"path": "a/../b", "text": "1"}])", "dotted"},
        {R"("block_size": 5000, "files": [])", "does not fit a section"},
        {R"("files": [{"path": "a", "txt": "1"}])", "tables[0].files[0].txt: unknown field"},
        {R"("files": [{"text": "1"}])", "tables[0].files[0].path: missing"},
        {R"("component_tag": 256, "files": [])", "tables[0].component_tag"},
        {R"("pid": 8192, "files": [])", "tables[0].pid"},
        {R"("stream_objects": [{"path": "v", "kind": "str", "events": [{"name": "e", "id": 1}]}])",
         "tables[0].stream_objects[0].events[0]: only an \"ste\" object has events"},
        {R"("stream_objects": [{"path": "v", "kind": "stx"}])", "stream object kind \"stx\""},
        {R"("stream_objects": [{"path": "index.htm"}], "files": [{"path": "index.htm", "text": "1"}])",
         "\"index.htm\" is given twice"},
        {R"("key_length": 3, "files": [])", "object keys of 3 bytes"},
        {R"("faults": [{"name": "bad_magic", "path": "nowhere"}], "files": [])", "fault bad_magic: no object \"nowhere\""},
        {R"("faults": [{"name": "ddb_block_257", "module": 4}], "files": [])", "fault ddb_block_257: no module 4"},
        {R"("faults": [{"name": "bad_magik"}], "files": [])", "unknown fault \"bad_magik\""},
        {R"("faults": [{"name": "ior_past_message", "path": "a"}], "files": [{"path": "a", "text": "1"}])",
         "fault ior_past_message: \"a\" is no directory with entries"},
        {R"("modules": [{"id": 3}], "files": [])", "module 3: the carousel has no module 3"},
        {R"("module_ids": [4], "compressed_modules": [0], "files": [])", "compressed module 0: the carousel has no module 0"},
        {R"("module_ids": [4, 5], "files": [])", "2 module ids for 1 modules"},
        {R"("compressed_modules": [0], "files": [{"path": "a", "text": "1", "deflate": true}])",
         "\"a\": a compressed file in module 0, which is compressed whole or linked"},
        {R"("module_size": 200, "files": [{"path": "a", "fill": 300, "deflate": true}])",
         "which is compressed whole or linked"},
        {R"("module_ids": [9, 9], "module_size": 200, "files": [{"path": "a", "fill": 300}])", "module id 9 is given twice"},
        {R"("module_ids": ["0xFFFF"], "module_size": 200, "files": [{"path": "a", "fill": 300}])", "module ids run past 0xFFFF"},
        {R"("modules": [{"id": 0, "second_stream": true}], "files": [])", "blocks on a second stream the carousel lacks"},
        {R"("second_stream": {"pid": 8192, "component_tag": 2}, "files": [])", "tables[0].second_stream.pid"},
        {R"("mapping": {"records": [{"page": "nowhere"}]}, "files": [])", "mapping record: no object \"nowhere\""},
        {R"("faults": [{"name": "mapping_truncated"}], "files": [])", "fault mapping_truncated: the carousel has no mapping"},
        {R"("mapping": {"truncate": 6}, "files": [])", "the mapping file has 6 bytes, not more than its cut"},
        {R"("timestamp_files": [{"path": "t.dat", "entries": [{"path": "x", "time": 1}]}], "files": [])",
         "time-stamp file \"t.dat\": no object \"x\""},
        {R"("stream_events": [{"event_id": 1, "npt_ms": "0x200000000"}], "files": [])", "tables[0].stream_events[0].npt_ms"},
        {overlongUserInfo.c_str(), "module 0: user info of 304 bytes, more than 255"},
        {R"("files": [{"directory": "d", "raw_name_hex": "c3a9", "text": "1"}])", "the raw name c3a9 is not ASCII"},
        {R"("files": [{"raw_name_hex": "", "text": "1"}])", "a raw name of 0 bytes"},
        {R"("files": [{"path": "x", "raw_name_hex": "2e2e", "text": "1"}])", "tables[0].files[0].path: unknown field"},
        {R"("files": [{"path": "f.txt", "count": 2, "text": "1"}])", "tables[0].files[0].path: a path standing for several"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        TempDir dir;
        json table = json::parse(std::string(R"({"table": "carousel", "pid": 500, "carousel_id": 1, "component_tag": 1, )") +
                                 c.table + "}");
        writeText(dir / "d.json", json{{"tables", {table}}}.dump());
        const RunResult r = run({TS_SECTIONS_TOOL, "--description", dir / "d.json", "--out", dir / "c.ts"}, dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.field), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(dir / "c.ts"));
        EXPECT_FALSE(fs::exists(dir / "c.sidecar.json"));
    }
}

TEST(Carousel, Sha256OfKnownValues)
{
    const std::string abc = "abc";
    EXPECT_EQ(tsw::sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(tsw::sha256Hex(tsw::Bytes(abc.begin(), abc.end())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string block(56, 'a'); // padding spills into a second block
    EXPECT_EQ(tsw::sha256Hex(tsw::Bytes(block.begin(), block.end())),
              "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
}

} // namespace
