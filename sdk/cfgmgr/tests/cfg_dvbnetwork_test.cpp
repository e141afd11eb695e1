// The dvbNetwork section reader: search deliveries, bands, time-outs, start-up options,
// monitors and the two type maps, with the document-level rules (sections that occur twice,
// names in any letter case) and the full generated file.
#include "cfg_test_env.h"

namespace {

using cfgtest::ConfigTest;
namespace fs = std::filesystem;

class DvbNetwork : public ConfigTest {
 protected:
  static cfgtest::Data read(const std::string &children) {
    int accepted = 0;
    cfgtest::Data data = parse("<dvbNetwork>" + children + "</dvbNetwork>\n", &accepted);
    EXPECT_EQ(accepted, 1);
    return data;
  }
  static std::string search(const std::string &children) { return "<searchDelivery>" + children + "</searchDelivery>"; }
};

TEST_F(DvbNetwork, BasicSearchInfo) {
  struct Case {
    const char *xml;
    std::function<double(const DvbNetworkConfig &)> field;
    double expected;
    const char *line;
  } cases[] = {
      {"<networkType>SATELLITE</networkType>", [](auto &n) { return n.networkType; }, 0x43,
       "[Configure][parseXML10dvbNetwork] networkType 'SATELLITE'(67).\n"},
      {"<networkType>satellite</networkType><networkType>terrestrial</networkType>",
       [](auto &n) { return n.networkType; }, 0x43, "[Configure][parseXML10dvbNetwork] unknown networkType 'terrestrial'"},
      {"<searchDelivery><searchBasicInfo><polarization>Vertical</polarization></searchBasicInfo></searchDelivery>",
       [](auto &n) { return n.polarization; }, 2, nullptr},
      {"<searchDelivery><searchBasicInfo><polarization>left</polarization><polarization>x</polarization>"
       "</searchBasicInfo></searchDelivery>",
       [](auto &n) { return n.polarization; }, 3,
       "[Configure][parseXML10dvbSearchDelivery] unexpected value 'x' for 'polarization'!\n"},
      {"<searchDelivery><searchBasicInfo><searchMode>LOGIC</searchMode></searchBasicInfo></searchDelivery>",
       [](auto &n) { return n.searchMode; }, 2, nullptr},
      {"<searchDelivery><searchBasicInfo><searchMode>fast</searchMode></searchBasicInfo></searchDelivery>",
       [](auto &n) { return n.searchMode; }, 1,
       "[Configure][parseXML10dvbSearchDelivery] unexpected value 'fast' for 'searchMode'!\n"},
      {"<searchDelivery><searchBasicInfo><orbitalPosition>360</orbitalPosition></searchBasicInfo></searchDelivery>",
       [](auto &n) { return n.orbitalPosition; }, 360, nullptr},
      {"<searchDelivery><searchBasicInfo><orbitalPosition>360.5</orbitalPosition></searchBasicInfo></searchDelivery>",
       [](auto &n) { return n.orbitalPosition; }, 0,
       "[Configure][parseXML10dvbSearchDelivery] unexpected value '360.5' for 'orbitalPosition'!\n"},
      {"<searchDelivery><searchBasicInfo><westEastFlag>1</westEastFlag></searchBasicInfo></searchDelivery>",
       [](auto &n) { return n.westEastFlag; }, 1, nullptr},
      {"<searchDelivery><searchBasicInfo><westEastFlag>2</westEastFlag></searchBasicInfo></searchDelivery>",
       [](auto &n) { return n.westEastFlag; }, 0,
       "[Configure][parseXML10dvbSearchDelivery] unexpected value '2' for 'westEastFlag'!\n"},
      {"<searchDelivery><searchBasicInfo><mainFrequency>474M 6.9M QAM256</mainFrequency></searchBasicInfo>"
       "</searchDelivery>",
       [](auto &n) { return n.mainFrequency + n.mainSymbolRate / 1e9 + n.mainModulation / 1e12; },
       0x04740000 + 0x00069000 / 1e9 + 5 / 1e12, nullptr},
      {"<searchDelivery><searchBasicInfo><lnb>1</lnb></searchBasicInfo></searchDelivery>",
       [](auto &n) { return n.networkType; }, 0x44,
       "[Configure][parseXML10dvbSearchDelivery] searchDelivery/searchBasicInfo unknown name:lnb.\n"},
      {"<satellites/>", [](auto &n) { return n.networkType; }, 0x44,
       "[Configure][parseXML10dvbNetwork] unknown name:satellites.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.xml);
    sdktest::Capture::clear();
    cfgtest::Data data = read(c.xml);
    EXPECT_DOUBLE_EQ(c.field(*data->dvbNetwork), c.expected);
    if (c.line) {
      EXPECT_TRUE(logged(c.line)) << c.line;
    }
  }
}

TEST_F(DvbNetwork, SpecialAndDefaultSearchDeliveries) {
  cfgtest::Data data = read(search(
      "<specialSearchDelivery type='skip'><frequency>490M</frequency></specialSearchDelivery>"
      "<specialSearchDelivery type='BACKMAINFREQ-after-loss'><frequency>498M</frequency><TSId>NIT</TSId>"
      "<OtherPF>check</OtherPF><actualPF>no</actualPF><TOT>check</TOT></specialSearchDelivery>"
      "<specialSearchDelivery type='sometimes'><serviceId>EIT</serviceId></specialSearchDelivery>"
      "<specialSearchDelivery id='1' type='skip'/>"
      "<specialSearchDelivery><mystery/></specialSearchDelivery>"
      "<defaultSearchDelivery><frequency>259M</frequency><ONId>nit</ONId><PAT>no</PAT><BAT>check</BAT>"
      "</defaultSearchDelivery>"));
  const DvbNetworkConfig &n = *data->dvbNetwork;
  ASSERT_EQ(n.specialSearchDeliveryCount, 5);
  EXPECT_EQ(n.specialSearchDeliveryCapacity, 8) << "grows 4 at a time";
  const SearchDeliveryRecord *s = n.specialSearchDeliveries;
  const uint32_t actualOnly = SEARCH_DELIVERY_ACTUAL_EIT_PF | SEARCH_DELIVERY_ACTUAL_EIT_SCHEDULE;
  EXPECT_EQ(s[0].flags, SEARCH_DELIVERY_SKIP | actualOnly);
  EXPECT_EQ(s[0].frequency, 0x04900000u);
  EXPECT_EQ(s[1].flags, SEARCH_DELIVERY_BACK_MAIN_FREQUENCY | SEARCH_DELIVERY_ACTUAL_EIT_SCHEDULE |
                            SEARCH_DELIVERY_OTHER_EIT_PF | (1u << 15));
  EXPECT_EQ(s[1].tsIdCriterion, 3);
  EXPECT_STREQ(s[1].tsIdText, "NIT");
  EXPECT_STREQ(s[1].onIdText, "SDT");
  EXPECT_STREQ(s[1].serviceIdText, "PMT");
  EXPECT_EQ(s[2].flags, actualOnly);
  EXPECT_STREQ(s[2].serviceIdText, "EIT") << "the text is kept as written";
  EXPECT_EQ(s[2].serviceIdCriterion, 0);
  EXPECT_EQ(s[3].flags, actualOnly) << "only the first attribute counts";
  EXPECT_TRUE(logged("[Configure][parseXML10dvbSearchDelivery] 'specialSearchDelivery' got unexpected value" +
                     std::string(53, ' ') + "'sometimes' for attribute 'type'!!!\n"));
  EXPECT_TRUE(logged("[Configure][parseXML10Delivery] unexpected value 'EIT' for 'delivery/serviceId'!\n"));
  EXPECT_TRUE(logged("[Configure][parseXML10Delivery] searchDelivery/specialSearchDelivery unknown name:mystery.\n"));

  const SearchDeliveryRecord &d = n.defaultSearchDelivery;
  EXPECT_EQ(d.frequency, 0x02590000u);
  EXPECT_EQ(d.onIdCriterion, 2);
  EXPECT_STREQ(d.onIdText, "nit");
  EXPECT_EQ(d.flags, (0x1D54u & ~(1u << 10)) | (1u << 7)) << "PAT cleared, BAT set";
}

TEST_F(DvbNetwork, FrequencyBandsAndEitStartDeliveries) {
  cfgtest::Data data = read(search(
      "<fullSearchDelivery>"
      "<frequencyBand><beginFrequency>52.5M</beginFrequency><endFrequency>858000K</endFrequency>"
      "<step>159999</step></frequencyBand>"
      "<frequencyBand><step>160000</step></frequencyBand>"
      "<frequencyBand><step>30000</step><width>8</width></frequencyBand>"
      "<frequencyBand><step>29999</step></frequencyBand>"
      "<band/>"
      "</fullSearchDelivery>"
      "<EITStartDelivery><frequency>506M</frequency><actualPF>check</actualPF><otherPF>check</otherPF>"
      "<actualSchedule>no</actualSchedule><otherSchedule>check</otherSchedule><matchMode>3</matchMode>"
      "<timeout>12</timeout></EITStartDelivery>"
      "<EITStartDelivery><actualPF>maybe</actualPF><timeout>9999999</timeout></EITStartDelivery>"
      "<EITStartDelivery/>"));
  const DvbNetworkConfig &n = *data->dvbNetwork;
  ASSERT_EQ(n.frequencyBandCount, 4);
  const int32_t steps[] = {159999, 80000, 30000, 80000};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(n.frequencyBands[i].step, steps[i]) << i;
  EXPECT_EQ(n.frequencyBands[0].beginFrequency, 0x52u) << "the point stops the number";
  EXPECT_EQ(n.frequencyBands[0].endFrequency, 0x08580000u);
  EXPECT_TRUE(logged("[Configure][parseXML10dvbSearchDelivery] unexpected value '160000' for 'frequencyBand/step'!"));
  EXPECT_TRUE(logged("frequencyBand unknown name:width.\n"));
  EXPECT_TRUE(logged("fullSearchDelivery unknown name:band.\n"));

  ASSERT_EQ(n.eitStartDeliveryCount, 3);
  EXPECT_EQ(n.eitStartDeliveryCapacity, 4) << "grows 2 at a time";
  const EitDeliveryRecord &e = n.eitStartDeliveries[0];
  EXPECT_EQ(e.frequency, 0x05060000u);
  EXPECT_EQ(e.symbolRate, 0u);
  EXPECT_EQ(e.modulation, 0);
  EXPECT_EQ(e.eitFlags, EIT_DELIVERY_ACTUAL_PF | EIT_DELIVERY_OTHER_PF | EIT_DELIVERY_OTHER_SCHEDULE |
                            EIT_DELIVERY_MATCH_MODE);
  EXPECT_EQ(e.timeout, 12000);
  EXPECT_EQ(n.eitStartDeliveries[1].eitFlags, 0u) << "an unexpected word falls back to 0";
  EXPECT_EQ(n.eitStartDeliveries[1].timeout, 0) << "seconds that overflow in milliseconds are refused";
}

TEST_F(DvbNetwork, TableTimeoutsStayInsideTheirRanges) {
  struct Case {
    const char *element;
    int32_t DvbNetworkConfig::*field;
    const char *low, *high, *below, *above;
    int32_t lowMs, highMs, defaultMs;
  } cases[] = {
      {"AITTimeout", &DvbNetworkConfig::aitTimeout, "1s", "120s", "999ms", "121", 1000, 120000, 10000},
      {"BATTimeout", &DvbNetworkConfig::batTimeout, "1000ms", "120", "0", "120001ms", 1000, 120000, 15000},
      {"CATTimeout", &DvbNetworkConfig::catTimeout, "1", "120000ms", "-1", "121000ms", 1000, 120000, 10000},
      {"EITPFTimeout", &DvbNetworkConfig::eitPfTimeout, "1", "150", "999ms", "151", 1000, 150000, 10000},
      {"NITActualTimeout", &DvbNetworkConfig::nitActualTimeout, "1", "150", "999ms", "151", 1000, 150000, 10000},
      {"SDTActualTimeout", &DvbNetworkConfig::sdtActualTimeout, "1", "150", "999ms", "151", 1000, 150000, 8000},
      {"EITScheduleTimeout", &DvbNetworkConfig::eitScheduleTimeout, "2", "180", "1999ms", "181", 2000, 180000, 30000},
      {"NITOtherTimeout", &DvbNetworkConfig::nitOtherTimeout, "2", "180", "1999ms", "181", 2000, 180000, 30000},
      {"SDTOtherTimeout", &DvbNetworkConfig::sdtOtherTimeout, "2", "180", "1999ms", "181", 2000, 180000, 20000},
      {"PATTimeout", &DvbNetworkConfig::patTimeout, "100ms", "120", "99ms", "121", 100, 120000, 5000},
      {"PMTTimeout", &DvbNetworkConfig::pmtTimeout, "100ms", "120", "99ms", "121", 100, 120000, 5000},
      {"TDTTimeout", &DvbNetworkConfig::tdtTimeout, "1", "240", "999ms", "241", 1000, 240000, 30000},
      {"TOTTimeout", &DvbNetworkConfig::totTimeout, "1", "240", "999ms", "4294968", 1000, 240000, 30000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.element);
    auto one = [&](const char *value) {
      const std::string e = c.element;
      cfgtest::Data data = read(search("<tableTimeout><" + e + ">" + value + "</" + e + "></tableTimeout>"));
      return data->dvbNetwork->*c.field;
    };
    EXPECT_EQ(one(c.low), c.lowMs);
    EXPECT_EQ(one(c.high), c.highMs);
    EXPECT_EQ(one(c.below), c.defaultMs);
    EXPECT_EQ(one(c.above), c.defaultMs);
  }
  sdktest::Capture::clear();
  read(search("<tableTimeout><PATTimeout>1</PATTimeout><STTimeout>1</STTimeout></tableTimeout>"));
  EXPECT_TRUE(logged("tableTimeout unknown name:STTimeout.\n"));
}

TEST_F(DvbNetwork, StartUpDeliveriesTwoPerKind) {
  cfgtest::Data data = read(
      "<startUpOption>"
      "<ADDelivery><frequency>259M,6.875M,64-QAM</frequency></ADDelivery>"
      "<BATDelivery><frequency>259M 6875k QAM64</frequency></BATDelivery>"
      "<BATDelivery><frequency>267M;6.875M;QAM128</frequency></BATDelivery>"
      "<BATDelivery><frequency>275M</frequency></BATDelivery>"
      "<EITDelivery><frequency>283M</frequency><actualPF>no</actualPF><actualSchedule>maybe</actualSchedule>"
      "<otherSchedule>check</otherSchedule><matchMode>1</matchMode><timeout>7</timeout></EITDelivery>"
      "<loaderDelivery><frequency>291M</frequency><pid>8191</pid><tableid>254</tableid><table/></loaderDelivery>"
      "<NITDelivery type='SKIP'><frequency>299M</frequency></NITDelivery>"
      "<NITDelivery><pid>1</pid></NITDelivery>"
      "<timeShiftDelivery><frequency>315M,6.875M,QAM16</frequency><pid>100</pid><tableid>200</tableid>"
      "</timeShiftDelivery>"
      "<checkTDTTOT>no</checkTDTTOT><loaderUpgrade>check</loaderUpgrade><receiveVODData>maybe</receiveVODData>"
      "<bootLogo/>"
      "</startUpOption>"
      "<warmStartOption><NITDelivery><frequency>323M</frequency></NITDelivery></warmStartOption>"
      "<warmStartOption><NITDelivery/><NITDelivery/><receiveNITData>check</receiveNITData></warmStartOption>");
  const StartUpOptionRecord &o = data->dvbNetwork->startUpOption;
  EXPECT_EQ(o.adCount, 1);
  EXPECT_EQ(o.batCount, 2);
  EXPECT_EQ(o.eitCount, 1);
  EXPECT_EQ(o.loaderCount, 1);
  EXPECT_EQ(o.nitCount, 1) << "a skipped child is not counted; a child without a frequency is";
  EXPECT_EQ(o.timeShiftCount, 1);
  EXPECT_TRUE(logged("[Configure][configure_parseXML10dvbStartUp] 'BATDelivery' , too much setting.\n"));
  EXPECT_TRUE(logged("[Configure][configure_parseXML10dvbStartUp] 'NITDelivery' been skipped.\n"));
  EXPECT_TRUE(logged("[Configure][configure_parseXML10dvbStartUp] startUpOption unknown name:pid.\n"));
  EXPECT_TRUE(logged("[Configure][configure_parseXML10dvbStartUp] startUpOption unknown name:table.\n"));
  EXPECT_TRUE(logged("[Configure][configure_parseXML10dvbStartUp] startUpOption unknown name:bootLogo.\n"));
  EXPECT_EQ(o.batDeliveries[0].symbolRate, 0x00068750u);
  EXPECT_EQ(o.batDeliveries[1].frequency, 0x02670000u);
  EXPECT_EQ(o.batDeliveries[1].modulation, 4);
  EXPECT_EQ(o.eitDeliveries[0].eitFlags, EIT_DELIVERY_ACTUAL_SCHEDULE | EIT_DELIVERY_OTHER_SCHEDULE |
                                             EIT_DELIVERY_MATCH_MODE)
      << "actualSchedule falls back to 1";
  EXPECT_EQ(o.eitDeliveries[0].timeout, 7) << "kept as written";
  EXPECT_EQ(o.loaderDeliveries[0].pid, 8191);
  EXPECT_EQ(o.loaderDeliveries[0].tableId, 254);
  EXPECT_EQ(o.timeShiftDeliveries[0].modulation, 1);
  EXPECT_EQ(o.startUpFlags, STARTUP_LOADER_UPGRADE | STARTUP_RECEIVE_NIT_DATA) << "switches fall back to 0";
  // 259 M is in the AD and the BAT delivery: listed once.
  const std::vector<uint32_t> distinct(o.distinctFrequencies, o.distinctFrequencies + o.distinctFrequencyCount);
  EXPECT_EQ(distinct, (std::vector<uint32_t>{0x02590000, 0x02670000, 0x02830000, 0x02910000, 0x03150000}));

  const StartUpOptionRecord &w = data->dvbNetwork->warmStartOption;
  EXPECT_EQ(w.nitCount, 2) << "two warmStartOption elements count together";
  EXPECT_EQ(w.nitDeliveries[0].frequency, 0x03230000u);
  EXPECT_EQ(w.startUpFlags, STARTUP_RECEIVE_NIT_DATA);
}

TEST_F(DvbNetwork, SixteenDistinctStartUpFrequencies) {
  std::string frequencies;
  for (int i = 0; i < 18; ++i) frequencies += "<frequency>" + std::to_string(100 + i % 17) + "M</frequency>";
  cfgtest::Data data = read("<startUpOption><ADDelivery>" + frequencies + "</ADDelivery></startUpOption>");
  const StartUpOptionRecord &o = data->dvbNetwork->startUpOption;
  EXPECT_EQ(o.distinctFrequencyCount, 16);
  EXPECT_EQ(o.distinctFrequencies[15], 0x01150000u);
  EXPECT_EQ(o.adDeliveries[0].frequency, 0x01000000u) << "the last frequency element wins in the entry";
}

TEST_F(DvbNetwork, MonitorIntervalsRemindTimesAndDeliveries) {
  cfgtest::Data data = read(
      "<monitorTable>"
      "<interval><AIT>2h</AIT><BAT>90</BAT><EIT>30s</EIT><loader>65536</loader><nitactual>45</nitactual>"
      "<PAT>15</PAT><TDT>20</TDT><TOT>25</TOT><CAT>1</CAT></interval>"
      "<remindTimes><AIT>1</AIT><loader>0x10</loader><TOT>-1</TOT><SDT>1</SDT></remindTimes>"
      "<defaultDelivery><frequency>331M</frequency><AIT>no</AIT><BAT>check</BAT><TOT>check</TOT></defaultDelivery>"
      "<specialDelivery><frequency>339M</frequency><AIT>maybe</AIT><TOT>maybe</TOT><PAT>no</PAT></specialDelivery>"
      "<specialDelivery><frequency>347M</frequency></specialDelivery>"
      "<defaultDelivery><EIT>check</EIT></defaultDelivery>"
      "<startUpOption/>"
      "<alarm/>"
      "</monitorTable>");
  const DvbNetworkConfig &n = *data->dvbNetwork;
  EXPECT_EQ(n.aitInterval, 120);
  EXPECT_EQ(n.batInterval, 90);
  EXPECT_EQ(n.eitInterval, 0);
  EXPECT_EQ(n.loaderInterval, 240) << "above 65535: kept";
  EXPECT_EQ(n.nitActualInterval, 45);
  EXPECT_EQ(n.totInterval, 25);
  EXPECT_EQ(n.aitRemindTimes, 1);
  EXPECT_EQ(n.loaderRemindTimes, 16);
  EXPECT_EQ(n.totRemindTimes, 3);
  EXPECT_TRUE(logged("searchDelivery/monitorTable/interval unknown name:CAT.\n"));
  EXPECT_TRUE(logged("searchDelivery/monitorTable/remind unknown name:SDT.\n"));
  EXPECT_TRUE(logged("[Configure][parseXML10dvbMonitorTable] searchDelivery/monitorTable unknown name:alarm.\n"));

  // The second defaultDelivery starts again from the reset switches and keeps the frequency.
  const MonitorDeliveryRecord &d = n.defaultMonitorDelivery;
  EXPECT_EQ(d.frequency, 0x03310000u);
  EXPECT_EQ(std::vector<int>({d.ait, d.bat, d.eit, d.nitActual, d.pat, d.tdt, d.tot}),
            std::vector<int>({0, 0, 1, 0, 1, 0, 0}));
  ASSERT_EQ(n.specialMonitorDeliveryCount, 2);
  const MonitorDeliveryRecord &s = n.specialMonitorDeliveries[0];
  EXPECT_EQ(std::vector<int>({s.ait, s.bat, s.eit, s.nitActual, s.pat, s.tdt, s.tot}),
            std::vector<int>({1, 0, 0, 0, 0, 0, 0}))
      << "AIT falls back to 1, TOT to 0";
  const MonitorDeliveryRecord &s2 = n.specialMonitorDeliveries[1];
  EXPECT_EQ(s2.pat, 1);
  EXPECT_EQ(s2.frequency, 0x03470000u);
}

TEST_F(DvbNetwork, StreamAndServiceTypeMaps) {
  cfgtest::Data data = read(
      "<streamTypeMapping>"
      "<streamType value='3'><codingFormat>mp3</codingFormat></streamType>"
      "<streamType value='27'><codingFormat>H264</codingFormat></streamType>"
      "<streamType value='385'><type>audio</type><codingFormat>Opus</codingFormat></streamType>"
      "<streamType value='6'><type>audio</type><bitrate/></streamType>"
      "<other value='1'/>"
      "<streamType value='129'/>"
      "</streamTypeMapping>"
      "<serviceTypeMapping>"
      "<serviceType value='1'><dataType>tv</dataType><isHD>0</isHD></serviceType>"
      "<serviceType value='25'><dataType>TV</dataType><isHD>2</isHD><isHide>1</isHide></serviceType>"
      "<serviceType value='12'><dataType>HOLOGRAM</dataType><ratio/></serviceType>"
      "</serviceTypeMapping>"
      "<streamTypeMapping><streamType value='2'><codingFormat>mpeg2</codingFormat></streamType></streamTypeMapping>");
  const DvbNetworkConfig &n = *data->dvbNetwork;
  const std::vector<uint32_t> streams(n.streamTypeMap, n.streamTypeMap + n.streamTypeMapCount);
  EXPECT_EQ(streams, (std::vector<uint32_t>{0x10303, 0x0031B, 0x1FF81, 0x10006, 0x00081, 0x00202}));
  EXPECT_EQ(n.streamTypeMapCapacity, 6);
  const std::vector<uint32_t> services(n.serviceTypeMap, n.serviceTypeMap + n.serviceTypeMapCount);
  EXPECT_EQ(services, (std::vector<uint32_t>{0x00101, 0x30119, 0x0FF0C}));
  EXPECT_TRUE(logged("[Configure][parseXML10dvbStreamTypeMap] unknown name:bitrate.\n"));
  EXPECT_TRUE(logged("[Configure][parseXML10dvbServiceTypeMap] unknown name:ratio.\n"));
}

TEST_F(DvbNetwork, SectionsThatOccurTwiceAndNamesInAnyCase) {
  int accepted = 0;
  cfgtest::Data data = parse(
      "<dvbNetwork>" + search("<specialSearchDelivery><frequency>490M</frequency></specialSearchDelivery>") +
          "<networkType>satellite</networkType></dvbNetwork>\n"
          "<!-- a comment between sections -->\n"
          "<DVBNETWORK><SearchDelivery><SPECIALSEARCHDELIVERY><Frequency>498M</Frequency></SPECIALSEARCHDELIVERY>"
          "</SearchDelivery><unknownThing/></DVBNETWORK>\n",
      &accepted);
  ASSERT_EQ(accepted, 1);
  const DvbNetworkConfig &n = *data->dvbNetwork;
  ASSERT_EQ(n.specialSearchDeliveryCount, 2) << "list entries of both sections are kept";
  EXPECT_EQ(n.specialSearchDeliveries[0].frequency, 0x04900000u);
  EXPECT_EQ(n.specialSearchDeliveries[1].frequency, 0x04980000u);
  EXPECT_EQ(n.networkType, 0x43) << "a later section does not reset the earlier values";
  EXPECT_TRUE(logged("[Configure][parseXML10dvbNetwork] unknown name:unknownThing.\n"));
}

// The generated file holds every element of the three sections, each away from its default.
TEST_F(DvbNetwork, TheFullGeneratedFile) {
  generate(dir_ / "gen");
  const fs::path file = dir_ / "gen/dvb-conf.xml";
  ASSERT_EQ(std::system((std::string(CFGMGR_XMLLINT) + " --noout '" + file.string() + "'").c_str()), 0);
  configure("external-config = /gen/dvb-conf.xml\n");
  ASSERT_EQ(Configure_initialize(), 1);
  const ConfigureData &d = *Configure_getData();
  EXPECT_FALSE(logged("unknown name")) << "every element of the file is known";

  const SystemConfig &s = *d.system;
  EXPECT_EQ(s.timeZone, -18000);
  EXPECT_EQ(s.operatorId, 16);
  EXPECT_STREQ(s.operatorName, "TAVRIX");
  EXPECT_EQ(s.platformId, 6);
  EXPECT_STREQ(s.incompressibleExt, " .jpg .png .gif");
  EXPECT_EQ(s.startMode, 2);
  EXPECT_STREQ(s.userPasswd, "0123456789abcdefghijklm");
  EXPECT_EQ(s.resolution, 4);
  EXPECT_STREQ(s.areaCode, "0755");
  EXPECT_EQ(s.aspectControl, 2);
  EXPECT_EQ(s.audioCodingTypeCount, 3);
  EXPECT_EQ(s.audioPriorityCount, 2);
  EXPECT_EQ(s.videoCodingTypeCount, 2);
  EXPECT_EQ(s.videoPriorities[0], 3);

  const IpNetworkConfig &ip = *d.ipNetwork;
  EXPECT_EQ(ip.connectType, 4);
  EXPECT_EQ(ip.dhcpEnable, 0);
  EXPECT_EQ(ip.autoConnect, 1);
  EXPECT_STREQ(ip.downloadServerIp, "192.168.100.200");
  EXPECT_EQ(ip.downloadServerPort, 8080);
  EXPECT_STREQ(ip.audienceRatingName, "rating");
  EXPECT_STREQ(ip.acsUrl, "http://acs.example/acs");
  EXPECT_STREQ(ip.acsBackupUrl, "http://acs2.example/acs");
  EXPECT_STREQ(ip.loaderFilePath, "http://loader.example/a.bin");
  EXPECT_STREQ(ip.loaderBackupFilePath, "http://loader2.example/a.bin");
  EXPECT_STREQ(ip.loaderDownloadTimeout, "30s");
  EXPECT_STREQ(ip.tunerProxyIp, "10.0.0.9");
  EXPECT_EQ(ip.tunerProxyPort, 7000);
  EXPECT_STREQ(ip.monitorInterval, "120");
  EXPECT_STREQ(ip.monitorRemindTimes, "5");
  EXPECT_STREQ(ip.sipAddress, "192.168.100.200");
  EXPECT_EQ(ip.sipUdpPort, 5060);
  EXPECT_EQ(ip.sipTcpPort, 5061);
  EXPECT_STREQ(ip.msrpAddress, "10.1.1.2");
  EXPECT_EQ(ip.msrpTcpPort, 2855);
  EXPECT_STREQ(ip.xcapAddress, "10.1.1.3");
  EXPECT_EQ(ip.xcapTcpPort, 8090);
  EXPECT_STREQ(ip.mcuUri, "sip:mcu@example");
  EXPECT_EQ(ip.voipUdpPort, 6000);

  const DvbNetworkConfig &n = *d.dvbNetwork;
  EXPECT_EQ(n.networkType, 0x43);
  EXPECT_EQ(n.mainFrequency, 0x04740000u);
  EXPECT_EQ(n.mainSymbolRate, 0x00069000u);
  EXPECT_EQ(n.mainModulation, 5);
  EXPECT_EQ(n.searchMode, 2);
  EXPECT_FLOAT_EQ(n.orbitalPosition, 105.5f);
  EXPECT_EQ(n.westEastFlag, 1);
  EXPECT_EQ(n.polarization, 2);
  EXPECT_EQ(n.defaultSearchDelivery.frequency, 0x04820000u);
  EXPECT_EQ(n.specialSearchDeliveryCount, 2);
  EXPECT_EQ(n.frequencyBandCount, 2);
  EXPECT_EQ(n.eitStartDeliveryCount, 1);
  EXPECT_EQ(n.aitTimeout, 20000);
  EXPECT_EQ(n.catTimeout, 10000) << "121 s is out of range";
  EXPECT_EQ(n.eitPfTimeout, 150000);
  EXPECT_EQ(n.eitScheduleTimeout, 30000);
  EXPECT_EQ(n.patTimeout, 100);
  EXPECT_EQ(n.pmtTimeout, 5000);
  EXPECT_EQ(n.totTimeout, 30000);
  EXPECT_EQ(n.startUpOption.batCount, 2);
  EXPECT_EQ(n.startUpOption.nitCount, 1);
  EXPECT_EQ(n.startUpOption.startUpFlags, STARTUP_LOADER_UPGRADE | STARTUP_RECEIVE_VOD_DATA);
  EXPECT_EQ(n.warmStartOption.nitCount, 1);
  EXPECT_EQ(n.aitInterval, 120);
  EXPECT_EQ(n.loaderInterval, 480);
  EXPECT_EQ(n.loaderRemindTimes, 16);
  EXPECT_EQ(n.defaultMonitorDelivery.tot, 1);
  EXPECT_EQ(n.specialMonitorDeliveryCount, 1);
  EXPECT_EQ(n.streamTypeMapCount, 4);
  EXPECT_EQ(n.serviceTypeMapCount, 3);
}

}  // namespace
