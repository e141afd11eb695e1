// The system and ipNetwork section readers: one table of cases per reader, each a fragment of
// the section, the field it sets and the log line it must write.
#include <functional>

#include "cfg_test_env.h"

namespace {

using cfgtest::ConfigTest;

struct Case {
  const char *xml;  // children of the section element
  std::function<int64_t(const ConfigureData &)> field;
  int64_t expected;
  const char *line = nullptr;  // a log line it must write
};

class Sections : public ConfigTest {
 protected:
  void run(const char *section, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.xml);
      sdktest::Capture::clear();
      int accepted = 0;
      cfgtest::Data data = parse(std::string("<") + section + ">" + c.xml + "</" + section + ">\n", &accepted);
      ASSERT_EQ(accepted, 1);
      EXPECT_EQ(c.field(*data), c.expected);
      if (c.line) {
        EXPECT_TRUE(logged(c.line)) << c.line;
      }
    }
  }
};

int64_t zone(const ConfigureData &d) { return d.system->timeZone; }
int64_t startMode(const ConfigureData &d) { return d.system->startMode; }
int64_t resolution(const ConfigureData &d) { return d.system->resolution; }
int64_t aspect(const ConfigureData &d) { return d.system->aspectControl; }
int64_t operatorId(const ConfigureData &d) { return d.system->operatorId; }
int64_t platformId(const ConfigureData &d) { return d.system->platformId; }

TEST_F(Sections, SystemNumbersAndWords) {
  run("system", {
                    {"<timeZone>8</timeZone>", zone, 28800, "[Configure][parse10System] timezone = '8'(28800).\n"},
                    {"<timeZone>-5</timeZone>", zone, -18000},
                    {"<timeZone>11</timeZone>", zone, 39600},
                    {"<timeZone>-11</timeZone>", zone, -39600},
                    {"<timeZone>12</timeZone>", zone, 12},  // outside -11..11: seconds
                    {"<timeZone>43200</timeZone>", zone, 43200},
                    {"<timeZone>-43200</timeZone>", zone, -43200},
                    {"<timeZone>50000</timeZone>", zone, 28800,
                     "[Configure][parse10System] unexpected timezone = '50000'! should be -43200~43200.\n"},
                    {"<timeZone>99999999999999999999</timeZone>", zone, 28800},
                    {"<timeZone>east</timeZone>", zone, 0},
                    {"<timeZone/>", zone, 28800},  // no value: ignored
                    {"<timeZone>1</timeZone><TIMEZONE>2</TIMEZONE>", zone, 7200},
                    {"<startMode>appmanager</startMode>", startMode, 2},
                    {"<startMode>DVB</startMode>", startMode, 1},
                    {"<startMode>Web</startMode>", startMode, 1,
                     "[Configure][parse10System] WRONG startMode = 'Web', default to 'DVB'.\n"},
                    {"<resolution>720P_50</resolution>", resolution, 4},
                    {"<resolution>1080p_60</resolution>", resolution, 9},
                    {"<resolution>480i</resolution>", resolution, 0},
                    {"<resolution>4K</resolution>", resolution, 2, "[Configure][parse10System] resolution = '4K'.\n"},
                    {"<aspectControl>1</aspectControl>", aspect, 0},
                    {"<aspectControl>2</aspectControl>", aspect, 1},
                    {"<aspectControl>3</aspectControl>", aspect, 3},
                    {"<aspectControl>4</aspectControl>", aspect, 2},
                    {"<aspectControl>5</aspectControl>", aspect, 0,
                     "[Configure][parse10System] aspectControl = '5'.\n"},
                    {"<operator>TAVRIX</operator>", operatorId, 16},
                    {"<operator>alder</operator>", operatorId, 2},
                    {"<operator>yew</operator>", operatorId, 61},
                    {"<operator>nobody</operator>", operatorId, 0},
                    {"<platform>ST7105</platform>", platformId, 6},
                    {"<platform>mips</platform>", platformId, 0},
                    {"<foo>1</foo><timeZone>2</timeZone>", zone, 7200, "[Configure][parse10System] unknown name:foo.\n"},
                });
}

TEST_F(Sections, SystemTexts) {
  struct Text {
    const char *xml;
    std::function<const char *(const SystemConfig &)> field;
    const char *expected;
  } cases[] = {
      {"<incompressibleExt>mp3</incompressibleExt>", [](auto &s) { return s.incompressibleExt; }, " .mp3"},
      {"<incompressibleExt>a</incompressibleExt>", [](auto &s) { return s.incompressibleExt; }, " .a"},
      {"<incompressibleExt>, ;</incompressibleExt>", [](auto &s) { return s.incompressibleExt; }, ""},
      {"<incompressibleExt> JPG, png;movie.GIF </incompressibleExt>", [](auto &s) { return s.incompressibleExt; },
       " .jpg .png .gif"},
      {"<userPasswd>123456789012345678901234567890</userPasswd>", [](auto &s) { return s.userPasswd; },
       "12345678901234567890123"},
      {"<operator>Alder</operator>", [](auto &s) { return s.operatorName; }, "Alder"},
      {"<platform>arm</platform>", [](auto &s) { return s.platformName; }, "arm"},
      {"<areacode>0755</areacode><AREACODE>020</AREACODE>", [](auto &s) { return s.areaCode; }, "020"},
  };
  for (const Text &c : cases) {
    cfgtest::Data data = parse(std::string("<system>") + c.xml + "</system>");
    const char *value = c.field(*data->system);
    ASSERT_NE(value, nullptr) << c.xml;
    EXPECT_STREQ(value, c.expected) << c.xml;
  }
  EXPECT_FALSE(logged("123456789012345")) << "the password is never logged";
}

TEST_F(Sections, SystemCodingLists) {
  struct List {
    const char *xml;
    std::function<std::vector<int>(const SystemConfig &)> list;
    std::vector<int> expected;
    const char *line;
  };
  auto codes = [](const uint8_t *values, uint8_t count) { return std::vector<int>(values, values + count); };
  auto audioTypes = [&](const SystemConfig &s) { return codes(s.audioCodingTypes, s.audioCodingTypeCount); };
  auto audioPriorities = [&](const SystemConfig &s) { return codes(s.audioPriorities, s.audioPriorityCount); };
  auto videoTypes = [&](const SystemConfig &s) { return codes(s.videoCodingTypes, s.videoCodingTypeCount); };
  auto videoPriorities = [&](const SystemConfig &s) { return codes(s.videoPriorities, s.videoPriorityCount); };
  std::string many;
  for (int i = 0; i < 33; ++i) many += i % 2 ? "AAC," : "ac3, ";
  const std::vector<int> thirtyTwo = [] {
    std::vector<int> v;
    for (int i = 0; i < 32; ++i) v.push_back(i % 2 ? 4 : 6);
    return v;
  }();
  const std::string manyXml = "<audioCoding><priority>" + many + "</priority></audioCoding>";
  const List cases[] = {
      {"<audioCoding><codingType>mpeg2, ac3,AAC</codingType></audioCoding>", audioTypes, {2, 6, 4}, nullptr},
      {"<audioCoding><codingType>DTS,MPEG1</codingType></audioCoding>", audioTypes, {1},
       "[Configure][parse10System] audioCoding/codingType unexpected value 'DTS,MPEG1'!\n"},
      {"<audioCoding><codingType>H264</codingType></audioCoding>", audioTypes, {},
       "[Configure][parse10System] audioCoding/codingType unexpected value 'H264'!\n"},
      {"<videoCoding><priority>H265</priority></videoCoding>", videoPriorities, {3}, nullptr},
      {"<videoCoding><codingType>H265, mpeg2</codingType></videoCoding>", videoTypes, {2},
       "[Configure][parse10System] videoCoding/codingType unexpected value 'H265, mpeg2'!\n"},
      {"<videoCoding><codingType>mpeg1</codingType><codingType>H264,MPEG2</codingType></videoCoding>", videoTypes,
       {3, 2}, nullptr},  // an element that occurs again rebuilds its list
      {manyXml.c_str(), audioPriorities, thirtyTwo,
       "[Configure][parse10System] audioCoding/priority too many values, max = 32\n"},
      {"<audioCoding><bitrate>1</bitrate></audioCoding>", audioTypes, {},
       "[Configure][parse10System] CodingType unknown name:bitrate.\n"},
  };
  for (const List &c : cases) {
    SCOPED_TRACE(c.xml);
    sdktest::Capture::clear();
    cfgtest::Data data = parse(std::string("<system>") + c.xml + "</system>");
    EXPECT_EQ(c.list(*data->system), c.expected);
    if (c.line) {
      EXPECT_TRUE(logged(c.line)) << c.line;
    }
  }
}

int64_t dhcp(const ConfigureData &d) { return d.ipNetwork->dhcpEnable; }
int64_t autoConnect(const ConfigureData &d) { return d.ipNetwork->autoConnect; }
int64_t connectType(const ConfigureData &d) { return d.ipNetwork->connectType; }
int64_t voipUdpPort(const ConfigureData &d) { return d.ipNetwork->voipUdpPort; }
int64_t serverPort(const ConfigureData &d) { return d.ipNetwork->downloadServerPort; }

TEST_F(Sections, IpNetworkNumbersAndWords) {
  run("ipNetwork",
      {
          {"<networkSetting><DHCPEnable>yes</DHCPEnable></networkSetting>", dhcp, 0,
           "[Configure][parseXML10ipNetwork] DHCPEnable 'yes' = 0.\n"},
          {"<networkSetting><DHCPEnable>no</DHCPEnable></networkSetting>", dhcp, 1},
          {"<networkSetting><DHCPEnable>YES</DHCPEnable></networkSetting>", dhcp, 0},
          {"<networkSetting><DHCPEnable>on</DHCPEnable></networkSetting>", dhcp, 1,
           "[CONF] unexpected value 'on' for 'yes/no', set default value:0!\n"},
          {"<networkSetting><autoconnect>yes</autoconnect></networkSetting>", autoConnect, 1},
          {"<networkSetting><autoconnect>no</autoconnect></networkSetting>", autoConnect, 0},
          {"<networkSetting><autoconnect>maybe</autoconnect></networkSetting>", autoConnect, 0},
          {"<networkSetting><connectType>PPPoE</connectType></networkSetting>", connectType, 4},
          {"<networkSetting><connectType>wificlient</connectType></networkSetting>", connectType, 6},
          {"<networkSetting><connectType>adsl</connectType><connectType>dialup</connectType></networkSetting>",
           connectType, 3, "[Configure][parseXML10ipNetwork] connectType 'dialup' not realized!\n"},
          {"<VOIPUDPPort>6000</VOIPUDPPort>", voipUdpPort, 6000},
          {"<VOIP><VOIPUDPPort>6000</VOIPUDPPort></VOIP>", voipUdpPort, 0,
           "[Configure][parseXML10ipNetwork] unknown name:VOIPUDPPort.\n"},
          {"<audienceRating><downloadServerPort>99999999999</downloadServerPort></audienceRating>", serverPort, -1,
           "[Configure][parseXML10ipNetwork] number '99999999999' for 'downloadServerPort' is out of range"},
          {"<AUDIENCERATING><DownloadServerPort>80</DownloadServerPort></AUDIENCERATING>", serverPort, 80,
           "[Configure][parseXML10ipNetwork] 'DownloadServerPort'(80)(80).\n"},
          {"<wifi><ssid>x</ssid></wifi>", serverPort, -1, "[Configure][parseXML10ipNetwork] unknown name:wifi.\n"},
          {"<VOIP><SIPServerInfo><TLSPort>1</TLSPort></SIPServerInfo></VOIP>", serverPort, -1,
           "[Configure][parseXML10ipNetwork] unknown name:TLSPort.\n"},
      });
}

TEST_F(Sections, IpNetworkTextsAndAddresses) {
  struct Text {
    const char *xml;
    std::function<const char *(const IpNetworkConfig &)> field;
    const char *expected;
  } cases[] = {
      {"<VOIP><SIPServerInfo><address>1.2.3</address></SIPServerInfo></VOIP>", [](auto &r) { return r.sipAddress; }, ""},
      {"<VOIP><SIPServerInfo><address>192.168.100.200:5060</address></SIPServerInfo></VOIP>",
       [](auto &r) { return r.sipAddress; }, "192.168.100.200"},
      {"<VOIP><MSRPServerInfo><address>1.2.3.4</address></MSRPServerInfo></VOIP>",
       [](auto &r) { return r.msrpAddress; }, "1.2.3.4"},
      {"<audienceRating><downloadServerIp>12345678901234567890</downloadServerIp></audienceRating>",
       [](auto &r) { return r.downloadServerIp; }, "123456789012345"},
      {"<audienceRating><downloadServerIp>1.2</downloadServerIp></audienceRating>",
       [](auto &r) { return r.downloadServerIp; }, "1.2"},
      {"<monitorInfo><interval>120</interval></monitorInfo>", [](auto &r) { return r.monitorInterval; }, " "},
      {"<monitorInfo><interval><loader>120</loader></interval></monitorInfo>",
       [](auto &r) { return r.monitorInterval; }, "120"},
      {"<loader><filePath>http://a/b</filePath><FILEPATH>http://c/d</FILEPATH></loader>",
       [](auto &r) { return r.loaderFilePath; }, "http://c/d"},
      {"<loader><filePath/></loader>", [](auto &r) { return r.loaderFilePath; }, "http://"},
      {"<tunerproxy><ip>10.0.0.1</ip></tunerproxy>", [](auto &r) { return r.tunerProxyIp; }, "10.0.0.1"},
  };
  for (const Text &c : cases) {
    cfgtest::Data data = parse(std::string("<ipNetwork>") + c.xml + "</ipNetwork>");
    const char *value = c.field(*data->ipNetwork);
    ASSERT_NE(value, nullptr) << c.xml;
    EXPECT_STREQ(value, c.expected) << c.xml;
  }
}

}  // namespace
