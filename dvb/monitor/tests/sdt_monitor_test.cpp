// The SDT monitor over a real SI manager and the current stream's real SDT: the service
// records it updates by operator (names for 15, names and channel data for 2), the updates
// told to pages, a plain version change for the others, and the sections it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "descriptor_bytes.h"
#include "dvb_sdt.h"
#include "dvb_sdt_monitor.h"
#include "dvb_sdt_property.h"
#include "dvb_ts.h"
#include "monitor_filter.h"
#include "monitor_test_env.h"
#include "ts_section_writer.h"

namespace montest {
namespace {

// Builds service description sections, delivers them to the installed SDT monitor and checks the
// service records, the messages sent and the handler's answer. The base fixture runs as operator
// 15, and small subclasses switch to operators 2 and 9 in their constructors. A test first calls
// run(), which creates two services, sets the searched version to 1 and waits for the filter.
// Sections given after that build on each other, since the monitor remembers the last one it took.
constexpr uint16_t kNews = 0x65, kOther = 0x66;

// One entry of the section's service loop; the descriptors are raw bytes, already with their tags
// and lengths.
struct Service {
  uint16_t id;
  Bytes descriptors;
};

Bytes sdt(uint8_t version, const std::vector<Service> &services, uint8_t number = 0, uint16_t tsid = kTsid) {
  Bytes body{static_cast<uint8_t>(kOnid >> 8), static_cast<uint8_t>(kOnid), 0xFF};
  for (const Service &s : services) {
    const size_t n = s.descriptors.size();
    // The length takes 12 bits, its upper four sharing a byte with the 0x80 status bits, so the
    // descriptors of one service must stay below 4096 bytes.
    body.insert(body.end(), {static_cast<uint8_t>(s.id >> 8), static_cast<uint8_t>(s.id), 0xFC,
                             static_cast<uint8_t>(0x80 | n >> 8), static_cast<uint8_t>(n)});
    body.insert(body.end(), s.descriptors.begin(), s.descriptors.end());
  }
  // The number is passed twice, as the section's own and as the last one, so a section always
  // presents itself as the final one.
  return tsw::longSection(0x42, tsid, version, number, number, body);
}

// A service descriptor of type 1 with those provider and service names.
Bytes named(const std::string &name, const std::string &provider = "P") {
  // The 3 counts the type byte and the two name lengths: "Sports" from provider "P" gives 3 + 1 +
  // 6 = 10. The sum must fit in one byte.
  Bytes d{0x48, static_cast<uint8_t>(3 + provider.size() + name.size()), 0x01, static_cast<uint8_t>(provider.size())};
  d.insert(d.end(), provider.begin(), provider.end());
  d.push_back(static_cast<uint8_t>(name.size()));
  d.insert(d.end(), name.begin(), name.end());
  return d;
}

class SdtMonitorTest : public MonitorTest {
 protected:
  void configureBox() override {
    // Read during set-up, so a subclass has to choose its operator in the constructor; a change in
    // the test body would come too late.
    setOperator(operator_);
    Configure_getData()->dvbNetwork->sdtActualTimeout = 5000;
    DvbMonitorMgr_setCreator("SDT", SdtMonitor_create);
  }
  void TearDown() override {
    MonitorTest::TearDown();
    DvbMonitorMgr_setCreator("SDT", nullptr);
  }
  // The services "News" and "Other" of the current stream, the searched SDT version 1, the
  // monitor installed.
  void run() {
    // The ASSERTs in here leave run() alone, so tests wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    DvbSdtManager *s = DvbTSManager_getSdt(here_);
    ASSERT_NE(s, nullptr);
    news_ = DvbSdtManager_obtainService(s, kOnid, kTsid, kNews, 1);
    other_ = DvbSdtManager_obtainService(s, kOnid, kTsid, kOther, 1);
    ASSERT_NE(news_, nullptr);
    ASSERT_NE(other_, nullptr);
    SDTService_setProperty(news_, SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>("News"), 0);
    SDTService_setProperty(other_, SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>("Other"), 0);
    // Makes version 1 the known one: a section of version 1 is no version change, while version 2
    // is.
    DvbTSManager_setLocalProp(here_, 22, 1);
    enable();
    proc(0);
    proc(0);
    filter_ = SdtMonitor_filter();
    ASSERT_NO_FATAL_FAILURE(expectInstalled(filter_, 0x11, 0x42));
  }
  // The answer is 1 for a section that was taken, 0 for an unchanged repetition and -1 for a
  // refused one.
  int give(const Bytes &section) { return deliver(filter_, section); }
  int32_t intOf(int kind) const {
    int32_t v = 0;
    SDTService_getProperty(news_, kind, &v);
    return v;
  }

  int operator_ = 15;
  SDTService *news_ = nullptr, *other_ = nullptr;
  MonitorSectionFilter *filter_ = nullptr;
};

TEST_F(SdtMonitorTest, Operator15RenamesOnANewCrcOfTheSameVersionAndIgnoresAnUnchangedSection) {
  ASSERT_NO_FATAL_FAILURE(run());
  struct Case {
    Bytes section;
    int answer;
    const char *news;
    std::vector<U> updates;  // 8313
    const char *what;
  };
  // The rows share one monitor, so the second is a repetition only because the first was taken.
  // The 0x15 in front of the Chinese name marks UTF-8 and is not part of the stored text. The last
  // row has a new version, yet case differences alone rename nothing and send no update.
  const Case cases[] = {
      {sdt(1, {{kNews, named("Sports")}, {kOther, named("other")}}), 1, "Sports", {0}, "renamed in the same version"},
      {sdt(1, {{kNews, named("Sports")}, {kOther, named("other")}}), 0, "Sports", {}, "the same section again"},
      {sdt(1, {{kNews, named("\x15\xE6\x96\xB0\xE9\x97\xBB")}, {0x70, named("Unknown")}}), 1, "新闻", {0},
       "a Chinese name, an unknown service"},
      {sdt(2, {{kNews, named("\x15\xE6\x96\xB0\xE9\x97\xBB")}, {kOther, named("OTHER")}}), 1, "新闻", {},
       "names that differ only in case"},
  };
  for (const Case &c : cases) {
    // Leaves just this row's messages to be compared.
    sent().clear();
    EXPECT_EQ(give(c.section), c.answer) << c.what;
    EXPECT_STREQ(news_->serviceName, c.news) << c.what;
    EXPECT_EQ(params(8313), c.updates) << c.what;
    EXPECT_TRUE(params(1037).empty()) << c.what;
  }
  // Both "other" and "OTHER" were offered; the stored spelling stayed.
  EXPECT_STREQ(other_->serviceName, "Other");
  // The ids are logged in hex, so 70 is the unknown service 0x70.
  EXPECT_TRUE(logged("[DVB MONITOR][SDT]service mismatch!!! on_id = 8 ts_id = 259 service_id = 70"));
}

class Sdt2Test : public SdtMonitorTest {
 protected:
  Sdt2Test() { operator_ = 2; }
};

TEST_F(Sdt2Test, ChannelDataFollowsTheSdtAndAForceHiddenServiceStaysHiddenWithItsName) {
  ASSERT_NO_FATAL_FAILURE(run());
  // The bytes 00 0C are channel number 12. In the last byte 0x40 hides the service and 0x80 marks
  // it as for subscribers only.
  const Bytes hidden12{0x90, 0x03, 0x00, 0x0C, 0x40};
  const Bytes subscribed12{0x90, 0x03, 0x00, 0x0C, 0x80};
  EXPECT_EQ(give(sdt(1, {{kNews, hidden12 + named("Renamed")}})), 1);
  EXPECT_EQ(intOf(SERVICE_PROP_CHANNEL_NUMBER), 12);
  EXPECT_EQ(intOf(SERVICE_PROP_HIDDEN), 1);
  EXPECT_STREQ(news_->serviceName, "News") << "a hidden service keeps its name";
  EXPECT_EQ(params(8313), (std::vector<U>{0}));
  sent().clear();
  // The hide bit is absent now, but the record keeps its hidden state. The 0x91 body gives content
  // type 7. In the 0x99 body the first byte switches timeshift on and the other three become the
  // upper 24 bits of the channel code, giving 0x12345600.
  EXPECT_EQ(give(sdt(2, {{kNews, subscribed12 + Bytes{0x91, 0x02, 0x00, 0x07} + Bytes{0x99, 0x04, 0x01, 0x12, 0x34, 0x56}}})),
            1);
  EXPECT_EQ(intOf(SERVICE_PROP_HIDDEN), 1) << "never shown again here";
  EXPECT_EQ(intOf(SERVICE_PROP_SUBSCRIBED_ONLY), 1);
  EXPECT_EQ(news_->contentType, 7);
  EXPECT_EQ(intOf(SERVICE_PROP_TIMESHIFT), 1);
  EXPECT_EQ(news_->iTvChannelCode, 0x12345600u);
  EXPECT_EQ(params(8313), (std::vector<U>{0}));
  sent().clear();
  // Two services are listed, but the section as a whole sends one update.
  EXPECT_EQ(give(sdt(3, {{kNews, subscribed12}, {kOther, named("Second")}})), 1);
  EXPECT_TRUE(params(8313).size() == 1u) << "a visible service renamed";
  EXPECT_STREQ(other_->serviceName, "Second");
  // A section of another stream is refused.
  sent().clear();
  // Stream 602 is not the current one, so the section is turned away before the name "Third"
  // reaches a record.
  EXPECT_EQ(give(sdt(4, {{kOther, named("Third")}}, 0, 602)), -1);
  EXPECT_STREQ(other_->serviceName, "Second");
  EXPECT_TRUE(sent().empty());
}

class Sdt9Test : public SdtMonitorTest {
 protected:
  Sdt9Test() { operator_ = 9; }
};

// Both sections are taken and offer a new name, but for this operator the name stays; the change
// from version 1 to 2 is what sends the 1037 message.
TEST_F(Sdt9Test, ANewVersionIsOnlyReported) {
  ASSERT_NO_FATAL_FAILURE(run());
  EXPECT_EQ(give(sdt(1, {{kNews, named("Renamed")}})), 1);
  EXPECT_TRUE(sent().empty()) << "the searched version";
  EXPECT_EQ(give(sdt(2, {{kNews, named("Renamed")}})), 1);
  EXPECT_EQ(params(1037), (std::vector<U>{1}));
  EXPECT_TRUE(params(8313).empty());
  EXPECT_STREQ(news_->serviceName, "News");
}

TEST_F(SdtMonitorTest, RefusedSectionsChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(run());
  // A section that would be accepted; the copies below each spoil something in it, so a refusal
  // can be traced to that.
  const Bytes good = sdt(1, {{kNews, named("Sports")}});
  Bytes zeroCrc = good;
  std::fill(zeroCrc.end() - 4, zeroCrc.end(), 0);
  Bytes otherTable = good;
  otherTable[0] = 0x46;
  // In order: a section number of 6, a zeroed CRC, another table id, one byte missing at the end,
  // and a piece of 12 bytes.
  const Bytes cases[] = {sdt(1, {{kNews, named("Sports")}}, 6), zeroCrc, otherTable, Bytes(good.begin(), good.end() - 1),
                         Bytes(good.begin(), good.begin() + 12)};
  for (const Bytes &c : cases) EXPECT_EQ(give(c), -1) << c.size() << " bytes";
  EXPECT_TRUE(logged("[DVB MONITOR][DvbSdtManager_parse] section number is to big section_number:6"));
  EXPECT_TRUE(logged("sick SDT section!!! with zero CRC32?!"));
  EXPECT_EQ(SdtMonitor_onSection(filter_, nullptr, 0), -1);
  // Once the monitor is stopped, even the good section is refused.
  ops("SDT").stop(ops("SDT").getHandle(0));
  EXPECT_EQ(SdtMonitor_onSection(filter_, good.data(), static_cast<int>(good.size())), -1);
  EXPECT_STREQ(news_->serviceName, "News");
  EXPECT_TRUE(sent().empty());
  // No CRC was recorded from a refused section, so a good one arriving later would not be taken
  // for a repetition.
  EXPECT_EQ(DvbMonitorMgr_getFrequencyEntry(kHere)->sdtCrc, 0u);
}

}  // namespace
}  // namespace montest
