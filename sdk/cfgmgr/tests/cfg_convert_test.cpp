// The value converters, one table per converter, with the log lines of refused texts, and the
// shared PVR directory reader.
#include <libxml/parser.h>

#include <cstring>

#include "../src/cfg_internal.h"
#include "cfg_test_env.h"

namespace {

using cfgtest::ConfigTest;
class Converters : public ConfigTest {};

TEST_F(Converters, FrequencyUnitsAndBcd) {
  struct Case {
    const char *text;
    uint32_t bcd;
  } cases[] = {
      {"259M", 0x02590000},    {"259 M", 0x02590000},   {"259MHz", 0x02590000}, {"259000K", 0x02590000},
      {"259000 khz", 0x02590000}, {"2590000", 0x02590000}, {"474.5M", 0x474},  // the point stops the number
      {"  +858m", 0x08580000}, {"0M", 0},               {"M", 0},              {"9999M", 0x99990000},
      {"10000M", 0},  // needs 9 digits: refused
      {"-259M", 0},   {"99999999999999999999M", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(Configure_parseFrequency(c.text), c.bcd) << c.text;
  EXPECT_TRUE(logged("[CONF] frequency '10000M' does not fit in 8 BCD digits, read as 0.\n"));
  EXPECT_EQ(Configure_parseFrequency(nullptr), 0u);
  EXPECT_TRUE(logged("[CONF] no unit for frequency?! amazing.\n"));
}

TEST_F(Converters, SymbolRateUnitsAnywhereInTheText) {
  struct Case {
    const char *text;
    uint32_t bcd;
  } cases[] = {
      {"6.875M", 0x00068750}, {"6875k", 0x00068750},    {"68750", 0x00068750},
      {"6875 kS/s", 0x00068750}, {"6875 Msps", 0x68750000},  // any m in the text counts
      {"27.5 Ms/s", 0x00275000}, {"1e1M", 0x00100000}, {"0.0157M", 0x00000157}, {"6.8751M", 0x00068751},
      {"6.87519M", 0x00068751},  // below one unit: truncated
  {"10000 M", 0},  // refused: 9 digits
      {"-6.875M", 0},            {"nan", 0},            {"abc", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(Configure_parseSymbolRate(c.text), c.bcd) << c.text;
  EXPECT_EQ(Configure_parseSymbolRate(nullptr), 0u);
  EXPECT_TRUE(logged("[CONF] no unit for SymbolRate?! amazing.\n"));
}

TEST_F(Converters, ModulationWords) {
  struct Case {
    const char *text;
    uint8_t code;
    const char *line;  // a log line it must write, or null
  } cases[] = {
      {"16-QAM", 1, "[CONF] got modulation mode 16-QAM.\n"},
      {"64-QAM", 3, nullptr},
      {"64QAM", 3, nullptr},
      {"64", 3, nullptr},
      {"QAM64", 3, "[CONF] got modulation mode QAM64.\n"},
      {"qam128", 4, nullptr},
      {"256QAM", 5, nullptr},
      {"48-QAM", 2, nullptr},
      {"QPSK", 6, "[CONF] got modulation mode QPSK.\n"},
      {"8PSK", 7, "[CONF] got modulation mode PSK.\n"},
      {"APSK32", 9, "[CONF] got modulation mode APSK.\n"},
      {"16APSK", 8, nullptr},
      {"32APSK", 8, nullptr},  // the number must follow the letters
      {"QAM512", 3, "[CONF] 2 wrong modulation mode specified! e.g., should be '64-QAM' or 'QAM64'!\n"},
      {"1024", 3, "[CONF] unsupported modulation:1024\n"},
      {"OFDM", 3, "[CONF] unsupported modulation:OFDM\n"},
  };
  for (const Case &c : cases) {
    sdktest::Capture::clear();
    EXPECT_EQ(Configure_parseModulation(c.text), c.code) << c.text;
    if (c.line) {
      EXPECT_TRUE(logged(c.line)) << c.text;
    }
  }
  EXPECT_EQ(Configure_parseModulation(nullptr), 3);
  EXPECT_TRUE(logged("[CONF] no unit for modulation?! amazing.\n"));
}

TEST_F(Converters, DeliveryTexts) {
  struct Case {
    const char *text;
    ConfigureDeliveryWithId expected;
  } cases[] = {
      {"259M, 6.875M, 64-QAM", {0x02590000, 0x00068750, 3, 0}},
      {"259M;6.875M;QAM64", {0x02590000, 0x00068750, 3, 0}},
      {"  259M ,, 6875k ;; QAM256 , 1234 ", {0x02590000, 0x00068750, 5, 1234}},
      {"474M", {0x04740000, 0, 3, 0}},  // missing parts: 0, 0 and the fallback 3
      {"", {0, 0, 3, 0}},
  };
  for (const Case &c : cases) {
    ConfigureDeliveryWithId withId{1, 1, 1, 1};
    Configure_parseDeliveryWithId(&withId, c.text);
    EXPECT_EQ(withId.frequency, c.expected.frequency) << c.text;
    EXPECT_EQ(withId.symbolRate, c.expected.symbolRate) << c.text;
    EXPECT_EQ(withId.modulation, c.expected.modulation) << c.text;
    EXPECT_EQ(withId.number, c.expected.number) << c.text;
    ConfigureDelivery plain{};
    EXPECT_EQ(Configure_parseDelivery(&plain, c.text), 1);
    EXPECT_EQ(plain.frequency, c.expected.frequency) << c.text;
  }
  // A text longer than the 511-character buffer is cut, never overrun.
  const std::string longText = "259M,6.875M,QAM64," + std::string(2000, '9');
  ConfigureDeliveryWithId big{};
  Configure_parseDeliveryWithId(&big, longText.c_str());
  EXPECT_EQ(big.frequency, 0x02590000u);
}

TEST_F(Converters, MillisecondsAndRanges) {
  struct Case {
    const char *text;
    int64_t ms;
  } cases[] = {{"5", 5000}, {"5s", 5000}, {"5 S", 5000}, {"5ms", 5}, {"5 MS", 5}, {"5m", 5000}, {"x", 0},
               {"-2s", -2000}, {"99999999999999999999", INT64_MAX / 1000 * 1000}};
  for (const Case &c : cases) EXPECT_EQ(Configure_parseMilliseconds(c.text), c.ms) << c.text;

  struct Ranged {
    const char *text;
    int stored;
    int32_t value;
  } ranged[] = {{"1s", 1, 1000}, {"120s", 1, 120000}, {"999ms", 0, -1}, {"121", 0, -1},
                {"4294968s", 0, -1},  // wraps to a small number in 32 bits: must not be taken
                {nullptr, 0, -1}};
  for (const Ranged &r : ranged) {
    int32_t out = -1;
    EXPECT_EQ(Configure_parseRangedMilliseconds(r.text, &out, 1000, 120000), r.stored) << (r.text ? r.text : "null");
    EXPECT_EQ(out, r.value) << (r.text ? r.text : "null");
  }
}

TEST_F(Converters, PeriodsInEachUnit) {
  struct Case {
    const char *text;
    int unit;
    int64_t value;
  } cases[] = {
      {"2h", 3, 120}, {"90", 3, 90},     {"30s", 3, 0},     {"90m", 2, 5400}, {"2H", 1, 7200000},
      {"150m", 4, 2}, {"2 h", 3, 2},     // no blanks are skipped before the unit: minutes
      {"45s", 2, 45}, {"7x", 3, 7},
  };
  for (const Case &c : cases) EXPECT_EQ(Configure_parsePeriod(c.text, c.unit), c.value) << c.text << " unit " << c.unit;

  struct Ranged {
    const char *text;
    int stored;
    uint16_t value;
  } ranged[] = {{"65535", 1, 65535}, {"65536", 0, 7}, {"1093h", 0, 7}, {"-1", 0, 7}, {nullptr, 0, 7}};
  for (const Ranged &r : ranged) {
    uint16_t out = 7;
    EXPECT_EQ(Configure_parseRangedPeriod16(r.text, 3, &out, 65535), r.stored) << (r.text ? r.text : "null");
    EXPECT_EQ(out, r.value);
  }
}

TEST_F(Converters, BoundedSixteenBitNumbers) {
  struct Case {
    const char *text;
    uint32_t maximum;
    int stored;
    uint16_t value;
  } cases[] = {
      {"0x1FFF", 8191, 1, 8191}, {"0X1fff", 8191, 1, 8191}, {"0x2000", 8191, 0, 9},   {"8191", 8191, 1, 8191},
      {"-1", 8191, 0, 9},        {"65535", 65535, 1, 65535}, {"65536", 65535, 0, 9},  {"0xFFFFFFFFFFFF", 65535, 0, 9},
      {"abc", 10, 1, 0},         {nullptr, 10, 0, 9},
  };
  for (const Case &c : cases) {
    uint16_t out = 9;
    EXPECT_EQ(Configure_parseUint16(c.text, &out, c.maximum), c.stored) << (c.text ? c.text : "null");
    EXPECT_EQ(out, c.value) << (c.text ? c.text : "null");
  }
}

TEST_F(Converters, CheckNoAndYesNoWithFallbacks) {
  struct Case {
    const char *text;
    int fallback;
    int checkNo;
    int yesNo;
  } cases[] = {{"check", 0, 1, 0}, {"CHECK", 0, 1, 0}, {"no", 1, 0, 0}, {"No", 1, 0, 0},
               {"yes", 0, 0, 1},   {"YES", 1, 1, 1},   {"on", 1, 1, 1}, {nullptr, 1, 1, 1}};
  for (const Case &c : cases) {
    EXPECT_EQ(Configure_parseCheckNo(c.text, c.fallback), c.checkNo) << (c.text ? c.text : "null");
    EXPECT_EQ(Configure_parseYesNo(c.text, c.fallback), c.yesNo) << (c.text ? c.text : "null");
  }
  EXPECT_TRUE(logged("[CONF] unexpected value 'on' for 'check/no', set default value:1!\n"));
  EXPECT_TRUE(logged("[CONF] unexpected value 'check' for 'yes/no', set default value:0!\n"));
}

TEST_F(Converters, TrimCopyCopiesBetweenTheBlanksWithoutATerminator) {
  struct Case {
    const char *text;
    int size;
    const char *copied;
  } cases[] = {
      {" \t abc def \r\n", 64, "abc def"}, {"abc", 2, "ab"}, {"   ", 64, ""}, {"", 64, ""}, {nullptr, 64, ""},
  };
  for (const Case &c : cases) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    const int n = Configure_trimCopy(buffer, c.size, c.text);
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.copied))) << (c.text ? c.text : "null");
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.copied);
    EXPECT_EQ(buffer[n], '#') << "no terminator is written";
  }
}

// The PVR directory reader shared with the application settings.
TEST_F(Converters, PvrDirectoryReaderKeepsSizesThatAreNotSizes) {
  const std::string xml =
      "<normal><pvrDirPath>/mnt/pvr</pvrDirPath><totalSize>2048</totalSize><totalSize>-5</totalSize>"
      "<totalSize>99999999999</totalSize><pvrDirPath/><quota>1</quota></normal>";
  xmlDoc *doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "pvr.xml", nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  PvrDirectoryRecord record{};
  EXPECT_EQ(parseXML10dvbAppSetPvrUrl(nullptr, &record, xmlDocGetRootElement(doc)->children), 1);
  xmlFreeDoc(doc);
  ASSERT_NE(record.directory, nullptr);
  EXPECT_STREQ(record.directory, "/mnt/pvr") << "an element without a value changes nothing";
  EXPECT_EQ(record.totalSize, 2048);
  EXPECT_TRUE(logged("[Configure][parseXML10dvbAppSetPvrUrl] 'totalSize'(2048)(2048).\n"));
  EXPECT_TRUE(logged("[Configure][parseXML10dvbAppSetPvrUrl] negative size '-5' for 'totalSize', ignored.\n"));
  EXPECT_TRUE(logged("[Configure][parseXML10] unknown name:quota.\n"));
  MC_FREE(record.directory);
}

}  // namespace
