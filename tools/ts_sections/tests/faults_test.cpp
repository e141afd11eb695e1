// CRC-32/MPEG-2 checked by an independent implementation (python3-crcmod run by Debian's
// interpreter), and the damaged variants: each is what it claims, and crc_valid is true
// exactly where the CRC was recomputed.
#include "test_util.h"
#include "ts_reference.h"
#include "ts_section_writer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace tswtest;

// Builds sections from JSON descriptions, writes their bytes to temporary files and has crcmodOf
// compute a CRC over each file, so the writer's CRC is not judged by its own code. kTables
// supplies undamaged tables for that; the second test builds one table per fault and compares the
// bytes with the fault name, faultOffset and crcValid recorded beside them. Two more tests cover
// descriptions that must be refused and times that tsref::dump must print as invalid. The CRC
// results are ordered: entry 0 is a check value, entry i + 1 belongs to file i.
const char* kTables = R"({"tables": [
    {"table": "pat", "ts_id": 1, "programs": [{"number": 1, "pid": 256}]},
    {"table": "pmt", "pid": 256, "program_number": 1, "pcr_pid": 257, "streams": [{"type": 2, "pid": 257}]},
    {"table": "cat", "descriptors": [{"type": "ca", "system_id": 1, "pid": 2}]},
    {"table": "nit", "network_id": 1, "descriptors": [{"type": "network_name", "name": "N"}], "transport_streams": [{"ts_id": 1, "onid": 1}]},
    {"table": "sdt", "ts_id": 1, "onid": 1, "services": [{"service_id": 1, "descriptors": [{"type": "service", "name": "S"}]}]},
    {"table": "bat", "bouquet_id": 1, "transport_streams": []},
    {"table": "eit_pf", "service_id": 1, "ts_id": 1, "onid": 1, "events": [{"event_id": 1, "start": "2020-01-01T00:00:00", "duration": 60}]},
    {"table": "tot", "utc": "2020-01-01T00:00:00"},
    {"table": "ait", "pid": 2000, "application_type": 16, "applications": [{"organisation_id": 1, "application_id": 1}]},
    {"table": "private", "pid": 300, "table_id": "0x90", "fill": 9000, "extension": 4}]})";

// A CRC-32/MPEG-2 run over a whole section, its four stored CRC bytes included, ends at 0 when the
// stored value is right, so nothing has to be cut off first. A TDT has no CRC and could not pass
// here; kTables has none.
TEST(Crc, EverySectionChecksToZeroWithAnIndependentCrc32Mpeg)
{
    TempDir dir;
    std::vector<std::string> files;
    // The private table's 9000 bytes of fill exceed one section, so there are more files than
    // tables.
    const auto sections = sectionsOf(json::parse(kTables));
    for (size_t i = 0; i < sections.size(); ++i) {
        files.push_back(dir / ("s" + std::to_string(i)));
        writeText(files.back(), std::string(sections[i].bytes.begin(), sections[i].bytes.end()));
    }
    const auto crcs = crcmodOf(files, dir);
    ASSERT_EQ(crcs.size(), files.size() + 1);
    // The CRC of the string 123456789 shows that the outside program uses the right polynomial,
    // start value and bit order before its zeros are believed.
    EXPECT_EQ(crcs[0], 0x0376E6E7u);
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(tsw::crc32(check, 9), 0x0376E6E7u);
    for (size_t i = 0; i < sections.size(); ++i)
        EXPECT_EQ(crcs[i + 1], 0u) << "section " << i << " " << tsw::hexOf(sections[i].bytes);
}

TEST(Faults, EachVariantIsWhatItClaims)
{
    // One table per fault, named in the description; the sidecar says where and whether
    // the CRC was recomputed.
    const json d = json::parse(R"({"tables": [
        {"table": "sdt", "ts_id": 1, "onid": 1, "services": [{"service_id": 1}], "fault": "wrong_crc"},
        {"table": "sdt_other", "ts_id": 2, "onid": 1, "services": [{"service_id": 2}], "fault": "crc_zero"},
        {"table": "nit", "network_id": 1, "descriptors": [{"type": "network_name", "name": "N"}], "fault": "section_length_past_data"},
        {"table": "nit_other", "network_id": 2, "descriptors": [{"type": "network_name", "name": "N"}], "fault": "descriptor_length_past_end"},
        {"table": "bat", "bouquet_id": 3, "transport_streams": [{"ts_id": 1, "onid": 1}], "fault": "loop_length_past_end"},
        {"table": "private", "pid": 300, "table_id": "0x90", "fill": 5000, "fault": {"name": "section_number_above_last", "section": 1}},
        {"table": "tdt", "utc": "2020-01-01T00:00:00", "fault": "short_tdt"}]})");
    const auto tables = tsw::buildTables(d);
    TempDir dir;
    std::vector<std::string> files;
    // These point into tables, which must stay alive and unmodified while they are used.
    std::vector<const tsw::Section*> faulty;
    for (const auto& t : tables)
        for (const auto& s : t.sections)
            if (!s.fault.empty()) {
                faulty.push_back(&s);
                // files grows in step with faulty, so index i means the same section in both.
                files.push_back(dir / ("f" + std::to_string(files.size())));
                writeText(files.back(), std::string(s.bytes.begin(), s.bytes.end()));
            }
    // The private table's 5000 bytes take two sections, but only the one with index 1 is marked,
    // which keeps the count at one per fault.
    ASSERT_EQ(faulty.size(), 7u);
    const auto crcs = crcmodOf(files, dir);
    ASSERT_EQ(crcs.size(), 8u);
    for (size_t i = 0; i < faulty.size(); ++i) {
        const tsw::Section& s = *faulty[i];
        SCOPED_TRACE(s.fault);
        // section_length is the low 12 bits of bytes 1 and 2 and counts what follows byte 2: an
        // undamaged section has length + 3 bytes.
        const size_t length = (s.bytes[1] & 0x0F) << 8 | s.bytes[2];
        // A changed section_length belongs here because the CRC covers the header too.
        const bool damagedCrc = s.fault == "wrong_crc" || s.fault == "crc_zero" || s.fault == "section_length_past_data";
        // The short TDT has no CRC, so its entry in crcs is ignored.
        if (s.hasCrc) {
            EXPECT_EQ(crcs[i + 1] == 0, s.crcValid) << "crc_valid says whether the CRC holds";
            EXPECT_EQ(s.crcValid, !damagedCrc) << "the others pass the demultiplexer's CRC check";
        }
        if (s.fault == "crc_zero") {
            EXPECT_EQ(tsw::Bytes(s.bytes.end() - 4, s.bytes.end()), (tsw::Bytes{0, 0, 0, 0}));
        }
        if (s.fault == "section_length_past_data") {
            EXPECT_EQ(length, s.bytes.size() - 3 + 16);
        }
        if (s.fault == "descriptor_length_past_end") {
            // faultOffset is the length byte, directly after the tag. The descriptor's data begins
            // one byte later and must reach into the final four bytes, the CRC.
            EXPECT_EQ(s.bytes[s.faultOffset - 1], 0x40) << "the network name's length";
            EXPECT_GT(s.faultOffset + 1 + s.bytes[s.faultOffset], s.bytes.size() - 4);
        }
        if (s.fault == "loop_length_past_end") {
            // Here faultOffset is the first of two bytes whose upper four bits are not part of the
            // length; the loop starts after both.
            const size_t loop = (s.bytes[s.faultOffset] & 0x0F) << 8 | s.bytes[s.faultOffset + 1];
            EXPECT_GT(s.faultOffset + 2 + loop, s.bytes.size() - 4);
        }
        if (s.fault == "section_number_above_last") {
            EXPECT_EQ(s.bytes[6], 2);
            EXPECT_EQ(s.bytes[7], 1);
        }
        if (s.fault == "short_tdt") {
            // section_length agrees with the size, so the section is consistent but has three
            // bytes where a time needs five.
            EXPECT_EQ(s.bytes.size(), 6u);
            EXPECT_EQ(length, 3u);
        }
    }
    // The independent decoder refuses the damaged CRCs and still reads the sound tables.
    const json got = tsref::dump(tsw::packTables(tables));
    // Both damaged SDTs, actual and other, would be listed under this one key.
    EXPECT_FALSE(got.contains("sdt")) << got.dump();
}

TEST(Faults, FaultsAreMadeOnlyByNameAndOnlyWhereTheyFit)
{
    // In order: an unknown name, a CRC fault on a table without a CRC, a descriptor fault on a
    // table without descriptors, a TDT fault on an SDT, and a section index past the only section.
    for (const char* bad : {
             R"({"table": "sdt", "ts_id": 1, "onid": 1, "fault": "bit_rot"})",
             R"({"table": "tdt", "utc": "2020-01-01T00:00:00", "fault": "wrong_crc"})",
             R"({"table": "pat", "ts_id": 1, "fault": "descriptor_length_past_end"})",
             R"({"table": "sdt", "ts_id": 1, "onid": 1, "fault": "short_tdt"})",
             R"({"table": "sdt", "ts_id": 1, "onid": 1, "fault": {"name": "wrong_crc", "section": 1}})"}) {
        const json d = {{"tables", {json::parse(bad)}}};
        EXPECT_THROW(tsw::buildTables(d), tsw::DescriptionError) << bad;
    }
}

// The reference decoder reads a TDT's time as a date only when it is one: an MJD of 0 and BCD
// digits above 9 (or hours and minutes out of range) are printed as "invalid", not as a date
// that no clock shows.
TEST(Reference, AnMjdOfZeroAndBadBcdAreInvalidTimes)
{
    // utc is a 16-bit day number, then hour, minute and second in BCD: 0xC079 is day 49273,
    // 1993-10-13, and 0x12 0x45 0x00 is 12:45:00.
    struct Case {
        const char* what;
        tsw::Bytes utc;
        const char* printed;
    } cases[] = {
        {"a date", {0xC0, 0x79, 0x12, 0x45, 0x00}, "1993-10-13T12:45:00"},
        {"MJD 0", {0x00, 0x00, 0x12, 0x45, 0x00}, "invalid"},
        {"a BCD digit above 9", {0xC0, 0x79, 0x1A, 0x45, 0x00}, "invalid"},
        {"25 hours", {0xC0, 0x79, 0x25, 0x00, 0x00}, "invalid"},
        {"60 minutes", {0xC0, 0x79, 0x12, 0x60, 0x00}, "invalid"},
        {"0xFF bytes", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "invalid"},
    };
    for (const Case& c : cases) {
        tsw::Packetizer p(0x14);
        const json got = tsref::dump(p.packets({tsw::shortSection(0x70, c.utc)}));
        // An invalid time must still be listed; dropping the table would fail here.
        ASSERT_EQ(got["tdt"].size(), 1u) << c.what << got.dump();
        EXPECT_EQ(got["tdt"][0]["utc"], c.printed) << c.what;
    }
}

} // namespace
