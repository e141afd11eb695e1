// Field values: the worked values byte-exact, every text form back through glibc iconv,
// and the times and BCD numbers the builders write.
#include "test_util.h"
#include "ts_section_writer.h"

#include <gtest/gtest.h>

#include <iconv.h>

namespace {

using namespace tswtest;
using tsw::Bytes;

// glibc iconv on its own, as a reader of the bytes would use it.
std::string iconvToUtf8(const char* from, const Bytes& in)
{
    iconv_t cd = iconv_open("UTF-8", from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from;
    std::string out(in.size() * 4 + 8, '\0');
    char* src = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
    size_t srcLeft = in.size(), dstLeft = out.size();
    char* dst = out.data();
    EXPECT_EQ(iconv(cd, &src, &srcLeft, &dst, &dstLeft), 0u) << from;
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

TEST(WorkedValues, TimesDeliveryTextsAndTheAitUrlComeOutByteExact)
{
    const json d = json::parse(R"({"tables": [
        {"table": "tdt", "utc": "1993-10-13T12:45:00"},
        {"table": "tot", "utc": "1993-10-13T12:45:00", "descriptors": [{"type": "local_time_offset",
            "entries": [{"country": "GBR", "negative": true, "offset": "01:30"}]}]},
        {"table": "nit", "network_id": 1, "transport_streams": [{"ts_id": 2, "onid": 1, "descriptors": [
            {"type": "cable_delivery", "frequency_hz": 259000000, "symbol_rate": 6875000, "modulation": 3}]}]},
        {"table": "sdt", "ts_id": 2, "onid": 1, "services": [{"service_id": 3, "descriptors": [
            {"type": "service", "provider": {"text": "中", "encoding": "gb2312"},
             "name": {"text": "A中", "encoding": "ucs2"}}]}]}
    ]})");
    const auto tables = tsw::buildTables(d);
    const Bytes tdt = tables[0].sections[0].bytes;
    EXPECT_EQ(tdt, (Bytes{0x70, 0x70, 0x05, 0xC0, 0x79, 0x12, 0x45, 0x00}));
    EXPECT_EQ(tdt, tsw::tdt(0xC079, 12, 45, 0)) << "the old builder agrees";

    const Bytes& tot = tables[1].sections[0].bytes;
    // After UTC time and loop length: tag 0x58, length 13, "GBR", region 0 + polarity 1, 0x0130.
    const Bytes entry(tot.begin() + 10, tot.begin() + 17);
    EXPECT_EQ(entry, (Bytes{0x58, 13, 'G', 'B', 'R', 0x03, 0x01})) ;
    EXPECT_EQ(tot[17], 0x30);

    const Bytes& nit = tables[2].sections[0].bytes;
    const Bytes cable(nit.begin() + 20, nit.begin() + 31);
    EXPECT_EQ(cable, (Bytes{0x02, 0x59, 0x00, 0x00, 0xFF, 0xF0, 0x03, 0x00, 0x68, 0x75, 0x00}))
        << "frequency 0x02590000, symbol rate 0x0068750 in its 28 bits";

    EXPECT_EQ(tables[3].texts[0]["hex"], "13d6d0");
    EXPECT_EQ(tables[3].texts[1]["hex"], "1100414e2d");
}

TEST(WorkedValues, AitLocationMakesTheExampleUrl)
{
    const json d = json::parse(R"({"tables": [{"table": "ait", "pid": 2000, "application_type": 16,
        "applications": [{"organisation_id": 10, "application_id": 1, "control_code": 1, "descriptors": [
            {"type": "transport_protocol", "protocol_id": 1, "label": 1, "original_network_id": 1,
             "transport_stream_id": 2, "service_id": 3, "component_tag": 10},
            {"type": "simple_application_location", "location": "/app/main.htm"}]}]}]})");
    const Bytes s = tsw::buildTables(d)[0].sections[0].bytes;
    ASSERT_EQ(s[0], 0x74);
    // Walk the AIT as a receiver does: common loop, application loop, its descriptors.
    size_t at = 8;
    at += 2 + ((s[at] & 0x0F) << 8 | s[at + 1]);
    at += 2;                     // application_loop_length
    at += 6 + 1;                 // identifier and control code
    const size_t end = at + 2 + ((s[at] & 0x0F) << 8 | s[at + 1]);
    at += 2;
    unsigned onid = 0, tsid = 0, sid = 0, tag = 0, protocol = 0;
    std::string location;
    for (; at < end; at += 2 + s[at + 1]) {
        const uint8_t* p = &s[at + 2];
        if (s[at] == 0x02) {
            protocol = p[0] << 8 | p[1];
            ASSERT_TRUE(p[3] & 0x80) << "remote connection";
            onid = p[4] << 8 | p[5];
            tsid = p[6] << 8 | p[7];
            sid = p[8] << 8 | p[9];
            tag = p[10];
        } else if (s[at] == 0x15) {
            location.assign(reinterpret_cast<const char*>(p), s[at + 1]);
        }
    }
    char url[64];
    std::snprintf(url, sizeof url, "dvb://%x.%x.%x.%x%s", onid, tsid, sid, tag, location.c_str());
    EXPECT_EQ(protocol, 1u);
    EXPECT_STREQ(url, "dvb://1.2.3.a/app/main.htm");
}

TEST(TextForms, EveryFormDecodesWithIconvToTheSidecarText)
{
    struct Case {
        const char* encoding;
        const char* text;
        size_t selectorLength;
        const char* codec; // what iconv reads the rest with
    };
    const Case cases[] = {
        {"ucs2", "Ünïcode 中文", 1, "UCS-2BE"},
        {"gb2312", "中文·—", 1, "GBK"}, // A1A4 and A1AA: where GBK and glibc's GB2312 differ
        {"utf8", "Ωmega ✓", 1, "UTF-8"},
        {"iso8859-5", "Привет", 1, "ISO-8859-5"},
        {"iso8859-7", "Ελλάδα", 1, "ISO-8859-7"},
        {"iso8859-15", "€uro", 1, "ISO-8859-15"},
        {"iso8859-9/0x10", "İstanbul", 3, "ISO-8859-9"},
        {"iso8859-1/0x10", "café", 3, "ISO-8859-1"},
        {"gbk", "中文频道", 0, "GBK"},
        {"plain", "News 24", 0, "ASCII"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        const json d = {{"tables", {{{"table", "sdt"}, {"ts_id", 1}, {"onid", 1},
                                      {"services", {{{"service_id", 1}, {"descriptors", {{{"type", "service"},
                                          {"name", {{"text", c.text}, {"encoding", c.encoding}}}}}}}}}}}}};
        const auto t = tsw::buildTables(d)[0];
        ASSERT_EQ(t.texts.size(), 1u);
        EXPECT_EQ(t.texts[0]["utf8"], c.text);
        Bytes bytes;
        const std::string hex = t.texts[0]["hex"];
        for (size_t i = 0; i < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        EXPECT_EQ(iconvToUtf8(c.codec, Bytes(bytes.begin() + static_cast<long>(c.selectorLength), bytes.end())), c.text);
    }
    // The selectors themselves.
    EXPECT_EQ(tsw::encodeText(tsw::textForm("iso8859-5", "a"))[0], 0x01);
    EXPECT_EQ(tsw::encodeText(tsw::textForm("iso8859-11", "a"))[0], 0x07);
    EXPECT_EQ(tsw::encodeText(tsw::textForm("iso8859-15", "a"))[0], 0x0B);
    EXPECT_EQ(tsw::encodeText(tsw::textForm("iso8859-2/0x10", "a")), (Bytes{0x10, 0x00, 0x02, 'a'}));
    EXPECT_EQ(tsw::encodeText(tsw::textForm("gb2312", "·—")), (Bytes{0x13, 0xA1, 0xA4, 0xA1, 0xAA}));
}

TEST(TextForms, TextsThatCannotBeWrittenAreRefused)
{
    EXPECT_THROW(tsw::encodeText(tsw::textForm("iso8859-5", "中")), tsw::ValueError);
    EXPECT_THROW(tsw::encodeText(tsw::textForm("plain", "é")), tsw::ValueError);
    EXPECT_THROW(tsw::textForm("iso8859-12", "a"), tsw::ValueError);
    EXPECT_THROW(tsw::textForm("iso8859-4", "a"), tsw::ValueError) << "no one-byte selector for part 4";
    EXPECT_THROW(tsw::textForm("ebcdic", "a"), tsw::ValueError);
}

TEST(Times, MjdBcdAndDurations)
{
    EXPECT_EQ(tsw::mjd(1993, 10, 13), 0xC079);
    EXPECT_EQ(tsw::mjd(1858, 11, 17), 0);
    EXPECT_EQ(tsw::mjd(2000, 2, 29) + 1, tsw::mjd(2000, 3, 1));
    EXPECT_EQ(tsw::mjd(1900, 2, 28) + 1, tsw::mjd(1900, 3, 1)) << "1900 is no leap year";
    EXPECT_THROW(tsw::mjd(2038, 4, 23), tsw::ValueError) << "past the 16-bit MJD";
    EXPECT_EQ(tsw::utcTime("2024-12-31T23:59:59Z"), (Bytes{0xED, 0x03, 0x23, 0x59, 0x59}));
    EXPECT_EQ(tsw::bcdDuration("01:30:00"), (Bytes{0x01, 0x30, 0x00}));
    EXPECT_EQ(tsw::bcdDuration(5400), (Bytes{0x01, 0x30, 0x00}));
    for (const char* bad : {"1993-13-01T00:00:00", "1993-10-13 25:00:00", "2023-02-29T00:00:00", "1993-10-13", "yesterday"})
        EXPECT_THROW(tsw::utcTime(bad), tsw::ValueError) << bad;
    EXPECT_THROW(tsw::bcdDuration(100 * 3600), tsw::ValueError);
    EXPECT_EQ(tsw::satelliteFrequencyBcd(11797000000ull), 0x01179700u);
    EXPECT_THROW(tsw::bcd(123, 2), tsw::ValueError);
}

} // namespace
