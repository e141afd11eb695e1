// Round trips: each description is written as a transport stream and read back by the
// independent reference decoder (ts_reference_dump's library), which must find the
// values given. One table of cases covers every table kind and descriptor builder,
// tables of several sections and sub-tables, 204-byte packets and a version switch.
#include "test_util.h"
#include "ts_reference.h"
#include "ts_section_writer.h"

#include <gtest/gtest.h>

namespace {

using namespace tswtest;

// Writes descriptions as table-only streams, without ffmpeg, and reads them back with tsref::dump.
// Data runs from JSON through buildTables and packTables to packets, which writeStandalone widens
// to 204 bytes last and only when packet_size asks for it; the result is then compared with part
// of the decoder's JSON. Two further tests look at bytes directly: how long tables are split into
// sections, and how Packetizer places a section that would start at a packet's last byte.
// manySections feeds both the round trip and the splitting test.
tsw::Bytes writeStandalone(const json& description)
{
    tsw::Bytes ts = tsw::packTables(tsw::buildTables(description));
    if (description.value("packet_size", 188) == 204)
        ts = tsw::to204(ts);
    return ts;
}

// Both JSON texts are parsed when the case runs, so a typing error in one shows up as a test
// failure and not at compile time.
struct RoundTrip {
    // Goes into the failure message through SCOPED_TRACE, the only clue to which row failed.
    const char* name;
    // Null stands for the table of many sections, whose description and expectation are both built
    // in code; expect is then not read.
    const char* description;
    // Fields left out here are not compared, so a wrong value in one of them goes unnoticed.
    const char* expect; // a part of the reference decoder's JSON
};

// Expected values are in the units of the broadcast fields, not those of the description. A cable
// frequency of 259000000 Hz is counted in 100 Hz steps, giving 02590000; a satellite one of
// 11797000000 Hz in 10 kHz steps, giving 01179700; a terrestrial one of 474000000 Hz in 10 Hz
// steps, giving 47400000. The format AC-3 is its four characters read as one number, 1094921523.
// Names outside ASCII have a marker in front: 0x15 for UTF-8, 0x13 for gb2312. Descriptors
// expected as hex are given without tag and length.
const RoundTrip kCases[] = {
    {"pat and pmt with the stream descriptors",
     R"({"tables": [
        {"table": "pat", "ts_id": 7, "version": 3, "programs": [{"number": 0, "pid": 16}, {"number": 1, "pid": 4096}]},
        {"table": "pmt", "pid": 4096, "program_number": 1, "pcr_pid": 256,
         "descriptors": [{"type": "ca", "system_id": "0x0B00", "pid": "0x1FF1", "private": "abcd"},
                         {"type": "registration", "format": "AC-3"}],
         "streams": [
           {"type": 2, "pid": 256, "descriptors": [{"type": "stream_identifier", "component_tag": 1}]},
           {"type": 6, "pid": 257, "descriptors": [
             {"type": "iso639", "languages": [{"code": "eng", "audio_type": 0}, {"code": "chi", "audio_type": 3}]},
             {"type": "ac3", "component_type": 66, "bsid": 8},
             {"type": "enhanced_ac3", "mainid": 1, "mixinfoexists": true, "substream1": 9}]},
           {"type": 11, "pid": 258, "descriptors": [
             {"type": "carousel_identifier", "carousel_id": 1, "format_id": 0},
             {"type": "association_tag", "tag": "0x0010", "use": 0, "selector": "0102"},
             {"type": "data_broadcast_id", "data_broadcast_id": 11, "selector": "aa"},
             {"type": "application_signalling", "applications": [{"application_type": 16, "ait_version": 5}]}]}]}]})",
     R"({"pat": [{"ts_id": 7, "version": 3, "programs": [{"number": 0, "pid": 16}, {"number": 1, "pid": 4096}]}],
         "pmt": [{"pid": 4096, "program_number": 1, "pcr_pid": 256,
                  "descriptors": [{"tag": 9, "system_id": 2816, "pid": 8177, "private_hex": "abcd"},
                                  {"tag": 5, "format": 1094921523}],
                  "streams": [
                    {"type": 2, "pid": 256, "descriptors": [{"tag": 82, "component_tag": 1}]},
                    {"type": 6, "pid": 257, "descriptors": [
                      {"tag": 10, "languages": [{"code": "eng", "audio_type": 0}, {"code": "chi", "audio_type": 3}]},
                      {"tag": 106, "hex": "c04208"},
                      {"tag": 122, "hex": "2c0109"}]},
                    {"type": 11, "pid": 258, "descriptors": [
                      {"tag": 19, "hex": "0000000100"},
                      {"tag": 20, "hex": "00100000020102"},
                      {"tag": 102, "hex": "000baa"},
                      {"tag": 111, "hex": "8010e5"}]}]}]})"},

    {"cat with two CA descriptors",
     R"({"tables": [{"table": "cat", "version": 2, "descriptors": [
        {"type": "ca", "system_id": "0x4A02", "pid": "0x1FF0"}, {"type": "ca", "system_id": 256, "pid": 100, "private": "01"}]}]})",
     R"({"cat": [{"version": 2, "descriptors": [{"system_id": 18946, "pid": 8176}, {"system_id": 256, "pid": 100, "private_hex": "01"}]}]})"},

    {"nit actual with the network and delivery descriptors",
     R"({"tables": [{"table": "nit", "network_id": "0x3001", "version": 4, "descriptors": [
        {"type": "network_name", "name": "Fixture network"},
        {"type": "multilingual_network_name", "names": [{"language": "fra", "name": "Réseau"}]},
        {"type": "linkage", "transport_stream_id": 1, "original_network_id": 2, "service_id": 3, "linkage_type": 9, "private": "ff"},
        {"type": "private_data_specifier", "specifier": "0x00000028"},
        {"type": "raw", "tag": "0xA1", "hex": "0102030405"}],
       "transport_streams": [
        {"ts_id": 1, "onid": 2, "descriptors": [
          {"type": "cable_delivery", "frequency_hz": 259000000, "symbol_rate": 6875000, "modulation": 3, "fec_outer": 2, "fec_inner": 15},
          {"type": "service_list", "services": [{"service_id": 101, "service_type": 1}, {"service_id": 102, "service_type": 2}]},
          {"type": "logical_channel", "channels": [{"service_id": 101, "number": 5}, {"service_id": 102, "number": 1000, "visible": false}]}]},
        {"ts_id": 2, "onid": 2, "descriptors": [
          {"type": "satellite_delivery", "frequency_hz": 11797000000, "orbital_position": 192, "east": true,
           "polarization": 1, "symbol_rate": 27500000, "fec_inner": 3}]},
        {"ts_id": 3, "onid": 2, "descriptors": [
          {"type": "terrestrial_delivery", "centre_frequency_hz": 474000000, "bandwidth": 0, "constellation": 2,
           "code_rate_hp": 2, "guard_interval": 1, "transmission_mode": 1}]}]}]})",
     R"({"nit": [{"table_id": 64, "network_id": 12289, "version": 4,
        "descriptors": [{"tag": 64, "name": "Fixture network"},
                        {"tag": 91, "hex": "667261081552c3a973656175"},
                        {"tag": 74, "transport_stream_id": 1, "original_network_id": 2, "service_id": 3, "linkage_type": 9},
                        {"tag": 95, "hex": "00000028"},
                        {"tag": 161, "hex": "0102030405"}],
        "transport_streams": [
          {"ts_id": 1, "onid": 2, "descriptors": [
            {"tag": 68, "frequency_bcd": "02590000", "symbol_rate_bcd": "0068750", "modulation": 3, "fec_outer": 2, "fec_inner": 15},
            {"tag": 65, "services": [{"service_id": 101, "service_type": 1}, {"service_id": 102, "service_type": 2}]},
            {"tag": 131, "channels": [{"service_id": 101, "visible": true, "number": 5}, {"service_id": 102, "visible": false, "number": 1000}]}]},
          {"ts_id": 2, "onid": 2, "descriptors": [
            {"tag": 67, "frequency_bcd": "01179700", "orbital_position_bcd": "0192", "east": 1, "polarization": 1,
             "symbol_rate_bcd": "0275000", "fec_inner": 3}]},
          {"ts_id": 3, "onid": 2, "descriptors": [
            {"tag": 90, "centre_frequency": 47400000, "bandwidth": 0, "constellation": 2, "code_rate_hp": 2,
             "guard_interval": 1, "transmission_mode": 1}]}]}]})"},

    {"nit other",
     R"({"tables": [{"table": "nit_other", "network_id": 9, "transport_streams": [{"ts_id": 5, "onid": 9}]}]})",
     R"({"nit": [{"table_id": 65, "network_id": 9, "transport_streams": [{"ts_id": 5, "onid": 9, "descriptors": []}]}]})"},

    {"sdt actual with the service descriptors, ASCII and UTF-8 names",
     R"({"tables": [{"table": "sdt", "ts_id": 1, "onid": 2, "version": 1, "services": [
        {"service_id": 101, "eit_pf": true, "running_status": 4, "free_ca": true, "descriptors": [
          {"type": "service", "service_type": 1, "provider": "Provider", "name": "News 24"},
          {"type": "multilingual_service_name", "names": [{"language": "deu", "provider": "P", "name": "Nachrichten"}]},
          {"type": "data_broadcast", "data_broadcast_id": 7, "component_tag": 3, "selector": "4000000001", "language": "eng", "text": "x"},
          {"type": "service_3d", "three_d_service_type": 1, "stream_content": 5, "component_type": "0x80"}]},
        {"service_id": 102, "eit_schedule": true, "running_status": 1, "descriptors": [
          {"type": "service", "service_type": "0x19", "provider": "Fournisseur", "name": "Télé ✓"},
          {"type": "nvod_reference", "references": [{"transport_stream_id": 1, "original_network_id": 2, "service_id": 103}]}]},
        {"service_id": 103, "descriptors": [{"type": "time_shifted_service", "reference_service_id": 102}]}]}]})",
     R"({"sdt": [{"table_id": 66, "ts_id": 1, "onid": 2, "version": 1, "services": [
        {"service_id": 101, "eit_pf": true, "eit_schedule": false, "running_status": 4, "free_ca": true, "descriptors": [
          {"tag": 72, "service_type": 1, "provider": "Provider", "name": "News 24"},
          {"tag": 93, "hex": "64657501500b4e6163687269636874656e"},
          {"tag": 100, "hex": "000703054000000001656e670178"},
          {"tag": 127, "hex": "0000010580"}]},
        {"service_id": 102, "eit_pf": false, "eit_schedule": true, "running_status": 1, "free_ca": false, "descriptors": [
          {"tag": 72, "service_type": 25, "provider": "Fournisseur", "name_hex": "1554c3a96cc3a920e29c93"},
          {"tag": 75, "hex": "000100020067"}]},
        {"service_id": 103, "descriptors": [{"tag": 76, "reference_service_id": 102}]}]}]})"},

    {"sdt other of three sub-tables",
     R"({"tables": [
        {"table": "sdt_other", "ts_id": 11, "onid": 2, "services": [{"service_id": 1101}]},
        {"table": "sdt_other", "ts_id": 12, "onid": 2, "services": [{"service_id": 1201}]},
        {"table": "sdt_other", "ts_id": 13, "onid": 3, "version": 7, "services": [{"service_id": 1301}]}]})",
     R"({"sdt": [{"table_id": 70, "ts_id": 11, "onid": 2, "services": [{"service_id": 1101}]},
                 {"table_id": 70, "ts_id": 12, "onid": 2, "services": [{"service_id": 1201}]},
                 {"table_id": 70, "ts_id": 13, "onid": 3, "version": 7, "services": [{"service_id": 1301}]}]})"},

    {"bat of two bouquets",
     R"({"tables": [
        {"table": "bat", "bouquet_id": 1, "descriptors": [{"type": "bouquet_name", "name": "Sports"},
          {"type": "multilingual_bouquet_name", "names": [{"language": "spa", "name": "Deportes"}]}],
         "transport_streams": [{"ts_id": 1, "onid": 2, "descriptors": [{"type": "service_list", "services": [{"service_id": 101}]}]}]},
        {"table": "bat", "bouquet_id": 2, "descriptors": [{"type": "bouquet_name", "name": {"text": "电影", "encoding": "gb2312"}}]}]})",
     R"({"bat": [{"bouquet_id": 1, "descriptors": [{"tag": 71, "name": "Sports"}, {"tag": 92, "hex": "737061084465706f72746573"}],
                  "transport_streams": [{"ts_id": 1, "onid": 2, "descriptors": [{"tag": 65, "services": [{"service_id": 101, "service_type": 1}]}]}]},
                 {"bouquet_id": 2, "descriptors": [{"tag": 71, "name_hex": "13b5e7d3b0"}], "transport_streams": []}]})"},

    {"eit present/following and schedule with event descriptors",
     R"({"tables": [
        {"table": "eit_pf", "service_id": 101, "ts_id": 1, "onid": 2, "version": 2, "events": [
          {"event_id": 1, "start": "1993-10-13T12:45:00", "duration": "01:30:00", "running_status": 4, "descriptors": [
            {"type": "short_event", "language": "eng", "name": "News", "text": "Headlines"}]},
          {"event_id": 2, "start": "1993-10-13T14:15:00", "duration": 1800, "descriptors": [
            {"type": "extended_event", "number": 0, "last_number": 0, "language": "eng",
             "items": [{"description": "Cast", "item": "A"}], "text": "More"}]}]},
        {"table": "eit_schedule", "table_id": "0x51", "service_id": 101, "ts_id": 1, "onid": 2, "events": [
          {"event_id": 9, "start": "2024-02-29T23:59:59", "duration": "99:59:59"}]}]})",
     R"({"eit": [{"table_id": 78, "service_id": 101, "version": 2, "ts_id": 1, "onid": 2, "last_table_id": 78, "events": [
          {"event_id": 1, "start": "1993-10-13T12:45:00", "duration_bcd": "013000", "running_status": 4, "descriptors": [
            {"tag": 77, "language": "eng", "name": "News", "text": "Headlines"}]},
          {"event_id": 2, "start": "1993-10-13T14:15:00", "duration_bcd": "003000", "descriptors": [
            {"tag": 78, "hex": "00656e670704436173740141044d6f7265"}]}]},
        {"table_id": 81, "service_id": 101, "events": [{"event_id": 9, "start": "2024-02-29T23:59:59", "duration_bcd": "995959"}]}]})"},

    {"eit event descriptors of components, content, ratings and time shifts",
     R"({"tables": [
        {"table": "eit_schedule", "table_id": "0x50", "service_id": 101, "ts_id": 1, "onid": 2, "events": [
          {"event_id": 5, "start": "2026-12-30T12:00:00", "duration": 3600, "descriptors": [
            {"type": "time_shifted_event", "reference_service_id": 4660, "reference_event_id": 22136},
            {"type": "component", "stream_content": 2, "component_type": 3, "component_tag": 16, "language": "chi", "text": "st"},
            {"type": "ca_identifier", "systems": [18946]},
            {"type": "content", "entries": [{"level1": 2, "level2": 3, "user": 69}]},
            {"type": "parental_rating", "ratings": [{"country": "CHN", "rating": 6}]},
            {"type": "multilingual_component", "component_tag": 16, "entries": [{"language": "eng", "text": "au"}]}]}]}]})",
     R"({"eit": [{"table_id": 80, "service_id": 101, "events": [{"event_id": 5, "descriptors": [
          {"tag": 79, "hex": "12345678"}, {"tag": 80, "hex": "f203106368697374"}, {"tag": 83, "hex": "4a02"},
          {"tag": 84, "hex": "2345"}, {"tag": 85, "hex": "43484e06"}, {"tag": 94, "hex": "10656e67026175"}]}]}]})"},

    {"tdt and tot",
     R"({"tables": [{"table": "tdt", "utc": "1993-10-13T12:45:00"},
                    {"table": "tot", "utc": "2024-03-31T01:00:00", "descriptors": [{"type": "local_time_offset", "entries": [
                      {"country": "GBR", "region": 0, "offset": "00:00", "time_of_change": "2024-03-31T01:00:00", "next_offset": "01:00"},
                      {"country": "IND", "region": 3, "negative": true, "offset": "01:30"}]}]}]})",
     R"({"tdt": [{"utc": "1993-10-13T12:45:00", "utc_hex": "c079124500"}],
         "tot": [{"utc": "2024-03-31T01:00:00", "descriptors": [{"tag": 88, "entries": [
            {"country": "GBR", "region": 0, "polarity": 0, "offset_bcd": "0000", "time_of_change": "2024-03-31T01:00:00", "next_offset_bcd": "0100"},
            {"country": "IND", "region": 3, "polarity": 1, "offset_bcd": "0130"}]}]}]})"},

    {"sdt of several sections",
     nullptr, // made below: 60 services of 40-byte names
     nullptr},

    {"204-byte packets",
     R"({"packet_size": 204, "tables": [{"table": "pat", "ts_id": 3, "programs": [{"number": 5, "pid": 500}]},
                                         {"table": "tdt", "utc": "2000-01-01T00:00:00"}]})",
     R"({"pat": [{"ts_id": 3, "programs": [{"number": 5, "pid": 500}]}], "tdt": [{"utc": "2000-01-01T00:00:00"}]})"},

    {"a version switch",
     R"({"tables": [{"table": "sdt", "ts_id": 1, "onid": 2, "services": [{"service_id": 1, "descriptors": [{"type": "service", "name": "Old"}]}],
                     "then": [{"at_ms": 1000, "version": 1, "services": [{"service_id": 1, "descriptors": [{"type": "service", "name": "New"}]}]}]}]})",
     R"({"sdt": [{"version": 0, "services": [{"descriptors": [{"name": "Old"}]}]},
                 {"version": 1, "services": [{"descriptors": [{"name": "New"}]}]}]})"},
};

// An SDT too long for one section. With an empty provider, each service takes 50 bytes: 5 for the
// entry's header, 2 for the descriptor's tag and length, 3 for the service type and the two name
// lengths, and 40 for the name. With 15 bytes of section overhead, 20 services fill 1015 of the
// 1024 bytes allowed, so 60 services need three sections.
json manySections()
{
    json services = json::array();
    // The numbers run from 1000 to 1059, four digits throughout, which keeps the names equally
    // long. The splitting test divides by 60 and relies on that.
    for (int i = 0; i < 60; ++i)
        services.push_back({{"service_id", 1000 + i},
                            {"descriptors", {{{"type", "service"}, {"name", "Service name of forty bytes ....... " + std::to_string(1000 + i)}}}}});
    // The extra level of braces makes "tables" an array holding one object. With one level fewer,
    // nlohmann::json would read the pairs as a single object.
    return {{"tables", {{{"table", "sdt"}, {"ts_id", 1}, {"onid", 2}, {"services", services}}}}};
}

TEST(RoundTrip, EveryTableAndDescriptorDecodesThroughTheReferenceDecoder)
{
    // Failures are reported with EXPECT, so one bad row does not hide the rows after it.
    for (const RoundTrip& c : kCases) {
        SCOPED_TRACE(c.name);
        json description, expect;
        if (c.description) {
            description = json::parse(c.description);
            expect = json::parse(c.expect);
        } else {
            description = manySections();
            // Only the service IDs are expected, in ascending order. They must come back as one
            // table, which shows that the decoder could join the sections without a gap or a
            // repeat.
            json services = json::array();
            for (int i = 0; i < 60; ++i)
                services.push_back({{"service_id", 1000 + i}});
            expect = {{"sdt", {{{"ts_id", 1}, {"services", services}}}}};
        }
        // The writer's sections and the decoder share no data but these packet bytes.
        const json got = tsref::dump(writeStandalone(description));
        // Filled in by matches to say where the two documents differ.
        std::string why;
        EXPECT_TRUE(matches(got, expect, why)) << why;
    }
}

// Checks the split at both ends: no section may be too long, and the first may not have stopped
// while another entry would still fit. A private table then repeats this with the larger limit of
// 4096 bytes.
TEST(RoundTrip, LongTablesSplitIntoNumberedSectionsThatEachFit)
{
    const auto tables = tsw::buildTables(manySections());
    const auto& sections = tables[0].sections;
    // Guards the loop below, which would prove little on a single section.
    ASSERT_GE(sections.size(), 3u);
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i].bytes;
        // The three bytes up to and including the length are not counted in it, so 1021 means a
        // section of 1024 bytes.
        EXPECT_LE(((s[1] & 0x0F) << 8 | s[2]), 1021);
        // Section numbers start at 0, so they equal the index.
        EXPECT_EQ(s[6], i);
        // Every section names the same last number; a receiver uses it to know when the table is
        // complete.
        EXPECT_EQ(s[7], sections.size() - 1);
        // The stored length must also be the true one, or the limit above would say nothing about
        // the bytes actually sent.
        EXPECT_EQ(((s[1] & 0x0F) << 8 | s[2]) + 3u, s.size());
    }
    // Every service entry has the same size; the next one would not have fitted.
    size_t entries = 0;
    for (const auto& s : sections)
        entries += s.bytes.size() - 15; // header, original_network_id, reserved byte, CRC
    // entries / 60 is the size of one service. With 50-byte services the first section has 1015
    // bytes, and 1015 + 50 = 1065 is over the limit.
    EXPECT_GT(sections[0].bytes.size() + entries / 60, 1024u);

    // A private section has 12 bytes of overhead, 8 of header and 4 of CRC, which leaves 4084 for
    // fill. 10000 bytes are then split as 4084 + 4084 + 1832.
    const json big = {{"tables", {{{"table", "private"}, {"pid", 300}, {"table_id", "0x90"}, {"fill", 10000}}}}};
    // Copied by value, since the vector buildTables returns is gone at the end of this statement.
    const auto priv = tsw::buildTables(big)[0].sections;
    ASSERT_EQ(priv.size(), 3u);
    // The first section must be filled to the last byte: fill can be cut anywhere, unlike service
    // entries.
    EXPECT_EQ(priv[0].bytes.size(), 4096u);
    size_t body = 0;
    for (const auto& s : priv)
        body += s.bytes.size() - 12;
    // Adding up what is left after the overhead shows that no fill was lost or doubled at the
    // cuts.
    EXPECT_EQ(body, 10000u);
}

} // namespace

namespace {

// A section that would begin at the last payload byte of a packet without a pointer field
// goes to the next packet, behind a pointer field, so that a strict reader finds it too.
TEST(RoundTrip, ASectionStartingAtTheLastByteOfAPacketIsStillFound)
{
    // The two raw descriptors are empty here and get their data below, where the sizes can be
    // computed.
    const json d = json::parse(R"({"tables": [
        {"table": "sdt", "ts_id": 1, "onid": 2, "services": [{"service_id": 1, "descriptors": [
          {"type": "raw", "tag": 128, "hex": ""}, {"type": "raw", "tag": 129, "hex": ""}]}]},
        {"table": "sdt_other", "ts_id": 5, "onid": 2, "services": [{"service_id": 9}]}]})");
    // The first SDT is 366 bytes: 183 after the first packet's pointer field, 183 more.
    json big = d;
    // Two hex digits make one byte, hence the doubling. The padding needs 253 + 89 = 342 bytes,
    // more than one descriptor's 8-bit length can state, so it is spread over two. In all: 15
    // bytes of section overhead, 5 of service header, 255 and 91 for the descriptors, 366
    // together.
    big["tables"][0]["services"][0]["descriptors"][0]["hex"] = std::string(253 * 2, 'a');
    big["tables"][0]["services"][0]["descriptors"][1]["hex"] = std::string(89 * 2, 'b');
    const auto tables = tsw::buildTables(big);
    // The whole test rests on this size. One byte more or less and the second section would no
    // longer meet the last byte of a packet.
    ASSERT_EQ(tables[0].sections[0].bytes.size(), 366u);
    // Both sections go into one call, so the packetizer has to decide what follows the first. The
    // second packet has 184 payload bytes, of which the first section uses 183.
    const tsw::Bytes ts = tsw::Packetizer(0x11).packets({tables[0].sections[0].bytes, tables[1].sections[0].bytes});
    // A strict reader: a section begins only where a pointer field (or the end of the
    // section before it, in a packet with payload_unit_start) says; after a section, the
    // rest of a packet without payload_unit_start must be stuffing.
    std::vector<tsw::Bytes> read;
    // Kept outside the packet loop, as is inSection, because a section can continue from one
    // packet into the next.
    tsw::Bytes current;
    bool inSection = false;
    // The length is in bytes 1 and 2, so at least three bytes must have been collected before it
    // may be read.
    auto complete = [&]() { return current.size() >= 3 && current.size() == 3u + ((current[1] & 0x0F) << 8 | current[2]); };
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        // payload_unit_start_indicator: set when a section begins in this packet, and then the
        // payload opens with a pointer field.
        const bool unitStart = ts[at + 1] & 0x40;
        // The payload is taken to begin right after the 4-byte header; this reader handles no
        // adaptation field.
        size_t i = at + 4;
        const size_t end = at + 188;
        // The first position where a section may begin. With the end of the packet as default,
        // none may begin in a packet that does not announce one.
        size_t newAt = end;
        if (unitStart) {
            // The pointer counts from the byte after itself: 0 means that the section starts
            // immediately, at byte 5 of the packet.
            newAt = i + 1 + ts[i];
            // Steps over the pointer field, which is not section data.
            ++i;
        }
        for (; i < end; ++i) {
            if (!inSection) {
                // Between sections, a byte before the announced start must be stuffing. 0xFF is
                // skipped after it too, since no section has 0xFF as its table_id. In the second
                // packet this covers the one byte left over, which fails the check if it holds the
                // start of the next section.
                if (i < newAt || ts[i] == 0xFF) {
                    EXPECT_EQ(ts[i], 0xFF) << "a section begins unsignalled in packet " << at / 188;
                    continue;
                }
                inSection = true;
                // Still holds the previous section; without clearing, the new bytes would be added
                // to it and complete() would not become true again.
                current.clear();
            }
            // Also reached by the byte that opened the section, which is its table_id.
            current.push_back(ts[i]);
            // Tested after each byte, so a section ends exactly where its own length says and the
            // next byte is judged afresh, even within the same packet.
            if (complete()) {
                read.push_back(current);
                inSection = false;
            }
        }
    }
    // Compares whole sections, so a lost, repeated, reordered or altered byte fails, as does a
    // section still unfinished when the packets end.
    EXPECT_EQ(read, (std::vector<tsw::Bytes>{tables[0].sections[0].bytes, tables[1].sections[0].bytes}));
    // The same packets must satisfy the reference decoder as well, not just the reader written
    // here.
    const json got = tsref::dump(ts);
    std::string why;
    EXPECT_TRUE(matches(got, json::parse(R"({"sdt": [{"ts_id": 1}, {"ts_id": 5}]})"), why)) << why;
}

} // namespace
