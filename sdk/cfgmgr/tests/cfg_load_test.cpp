// Start-up of the module: defaults with no source, the three sources in their order, documents
// the check refuses, the resource image made by the packer, and external DTDs and entities
// that must never be opened.
#include <libxml/globals.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>

#include "cfg_test_env.h"
#include "sdk_rdfs.h"

namespace {

using cfgtest::ConfigTest;
namespace fs = std::filesystem;

class Loading : public ConfigTest {
 protected:
  void TearDown() override {
    sdk_rdfs_exit();
    ConfigTest::TearDown();
  }
  // Packs `folder` into the UI image the resource layer opens by default, and starts the layer.
  void packImage(const fs::path &folder) {
    const std::string command =
        std::string(CFGMGR_RDFSPACK) + " --format 2 -o '" + (dir_ / "xbrowser.dat").string() + "' '" + folder.string() +
        "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(sdk_rdfs_init(), 0);
  }
  static std::string zoneDocument(int hours) {
    return cfgtest::document("<system><timeZone>" + std::to_string(hours) + "</timeZone></system>\n");
  }
  static int32_t zone() { return Configure_getData()->system->timeZone; }
};

TEST_F(Loading, WithoutAnySourceEveryFieldHoldsItsDefault) {
  ASSERT_EQ(Configure_initialize(), 1);
  ConfigureApi *api = Configure_getApi();
  ConfigureData *data = Configure_getData();
  ASSERT_NE(api, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(api->data, data);
  EXPECT_TRUE(logged("[Configure] no dvb-conf.xml in the resource images.\n"));

  const SystemConfig &s = *data->system;
  const IpNetworkConfig &ip = *data->ipNetwork;
  const DvbNetworkConfig &n = *data->dvbNetwork;
  struct Number {
    const char *field;
    double actual;
    double expected;
  } numbers[] = {
      {"timeZone", double(s.timeZone), 28800},
      {"operatorId", double(s.operatorId), 16},
      {"platformId", double(s.platformId), 0},
      {"startMode", double(s.startMode), 0},
      {"resolution", double(s.resolution), 2},
      {"aspectControl", double(s.aspectControl), 0},
      {"audioCodingTypeCount", double(s.audioCodingTypeCount), 0},
      {"audioPriorityCount", double(s.audioPriorityCount), 0},
      {"videoCodingTypeCount", double(s.videoCodingTypeCount), 0},
      {"videoPriorityCount", double(s.videoPriorityCount), 0},
      {"downloadServerPort", double(ip.downloadServerPort), -1},
      {"connectType", double(ip.connectType), 1},
      {"dhcpEnable", double(ip.dhcpEnable), 1},
      {"autoConnect", double(ip.autoConnect), -1},
      {"sipTcpPort", double(ip.sipTcpPort), 0},
      {"sipUdpPort", double(ip.sipUdpPort), 0},
      {"msrpTcpPort", double(ip.msrpTcpPort), 0},
      {"xcapTcpPort", double(ip.xcapTcpPort), 0},
      {"tunerProxyPort", double(ip.tunerProxyPort), 0},
      {"voipUdpPort", double(ip.voipUdpPort), 0},
      {"networkType", double(n.networkType), 0x44},
      {"mainFrequency", double(n.mainFrequency), 0x02590000},
      {"mainSymbolRate", double(n.mainSymbolRate), 0x00068750},
      {"mainModulation", double(n.mainModulation), 3},
      {"searchMode", double(n.searchMode), 1},
      {"westEastFlag", double(n.westEastFlag), 0},
      {"polarization", double(n.polarization), 0},
      {"orbitalPosition", double(n.orbitalPosition), 0},
      {"default delivery frequency", double(n.defaultSearchDelivery.frequency), 0},
      {"default delivery symbolRate", double(n.defaultSearchDelivery.symbolRate), 0},
      {"default delivery modulation", double(n.defaultSearchDelivery.modulation), 0},
      {"default delivery onIdCriterion", double(n.defaultSearchDelivery.onIdCriterion), 1},
      {"default delivery tsIdCriterion", double(n.defaultSearchDelivery.tsIdCriterion), 1},
      {"default delivery serviceIdCriterion", double(n.defaultSearchDelivery.serviceIdCriterion), 1},
      {"default delivery flags", double(n.defaultSearchDelivery.flags), 0x1D54},
      {"specialSearchDeliveryCount", double(n.specialSearchDeliveryCount), 0},
      {"frequencyBandCount", double(n.frequencyBandCount), 0},
      {"aitTimeout", double(n.aitTimeout), 10000},
      {"batTimeout", double(n.batTimeout), 15000},
      {"catTimeout", double(n.catTimeout), 10000},
      {"eitPfTimeout", double(n.eitPfTimeout), 10000},
      {"eitScheduleTimeout", double(n.eitScheduleTimeout), 30000},
      {"nitActualTimeout", double(n.nitActualTimeout), 10000},
      {"nitOtherTimeout", double(n.nitOtherTimeout), 30000},
      {"patTimeout", double(n.patTimeout), 5000},
      {"pmtTimeout", double(n.pmtTimeout), 5000},
      {"sdtActualTimeout", double(n.sdtActualTimeout), 8000},
      {"sdtOtherTimeout", double(n.sdtOtherTimeout), 20000},
      {"tdtTimeout", double(n.tdtTimeout), 30000},
      {"totTimeout", double(n.totTimeout), 30000},
      {"eitStartDeliveryCount", double(n.eitStartDeliveryCount), 0},
      {"startUpOption flags", double(n.startUpOption.startUpFlags), 0xF},
      {"startUpOption counts", double(n.startUpOption.adCount + n.startUpOption.batCount + n.startUpOption.eitCount +
                                      n.startUpOption.loaderCount + n.startUpOption.nitCount +
                                      n.startUpOption.timeShiftCount + n.startUpOption.distinctFrequencyCount),
       0},
      {"warmStartOption flags", double(n.warmStartOption.startUpFlags), 0},
      {"aitInterval", double(n.aitInterval), 30},
      {"batInterval", double(n.batInterval), 30},
      {"eitInterval", double(n.eitInterval), 30},
      {"loaderInterval", double(n.loaderInterval), 240},
      {"nitActualInterval", double(n.nitActualInterval), 30},
      {"patInterval", double(n.patInterval), 30},
      {"tdtInterval", double(n.tdtInterval), 30},
      {"totInterval", double(n.totInterval), 30},
      {"aitRemindTimes", double(n.aitRemindTimes), 3},
      {"batRemindTimes", double(n.batRemindTimes), 3},
      {"eitRemindTimes", double(n.eitRemindTimes), 3},
      {"loaderRemindTimes", double(n.loaderRemindTimes), 3},
      {"nitActualRemindTimes", double(n.nitActualRemindTimes), 3},
      {"patRemindTimes", double(n.patRemindTimes), 3},
      {"tdtRemindTimes", double(n.tdtRemindTimes), 3},
      {"totRemindTimes", double(n.totRemindTimes), 3},
      {"monitor frequency", double(n.defaultMonitorDelivery.frequency), 0},
      {"monitor PAT", double(n.defaultMonitorDelivery.pat), 1},
      {"monitor other switches", double(n.defaultMonitorDelivery.ait + n.defaultMonitorDelivery.bat +
                                        n.defaultMonitorDelivery.eit + n.defaultMonitorDelivery.nitActual +
                                        n.defaultMonitorDelivery.tdt + n.defaultMonitorDelivery.tot),
       0},
      {"specialMonitorDeliveryCount", double(n.specialMonitorDeliveryCount), 0},
      {"streamTypeMapCount", double(n.streamTypeMapCount), 0},
      {"serviceTypeMapCount", double(n.serviceTypeMapCount), 0},
  };
  for (const Number &f : numbers) EXPECT_EQ(f.actual, f.expected) << f.field;

  struct Text {
    const char *field;
    const char *actual;
    const char *expected;  // null: no string
  } texts[] = {
      {"operatorName", s.operatorName, "Tavrix"},
      {"platformName", s.platformName, nullptr},
      {"incompressibleExt", s.incompressibleExt, ".gif .jpg .png .bmp"},
      {"areaCode", s.areaCode, nullptr},
      {"userPasswd", s.userPasswd, ""},
      {"downloadServerIp", ip.downloadServerIp, ""},
      {"audienceRatingName", ip.audienceRatingName, nullptr},
      {"loaderDownloadTimeout", ip.loaderDownloadTimeout, " "},
      {"loaderFilePath", ip.loaderFilePath, "http://"},
      {"loaderBackupFilePath", ip.loaderBackupFilePath, "http://"},
      {"monitorInterval", ip.monitorInterval, " "},
      {"monitorRemindTimes", ip.monitorRemindTimes, " "},
      {"acsUrl", ip.acsUrl, "http://"},
      {"acsBackupUrl", ip.acsBackupUrl, "http://"},
      {"sipAddress", ip.sipAddress, ""},
      {"msrpAddress", ip.msrpAddress, ""},
      {"xcapAddress", ip.xcapAddress, ""},
      {"mcuUri", ip.mcuUri, nullptr},
      {"tunerProxyIp", ip.tunerProxyIp, nullptr},
      {"searchModeText", n.searchModeText, "physics"},
      {"onIdText", n.defaultSearchDelivery.onIdText, "SDT"},
      {"tsIdText", n.defaultSearchDelivery.tsIdText, "PAT"},
      {"serviceIdText", n.defaultSearchDelivery.serviceIdText, "PMT"},
  };
  for (const Text &t : texts) {
    if (!t.expected) {
      EXPECT_EQ(t.actual, nullptr) << t.field;
    } else {
      ASSERT_NE(t.actual, nullptr) << t.field;
      EXPECT_STREQ(t.actual, t.expected) << t.field;
    }
  }

  EXPECT_EQ(Configure_finalize(), 1);
  EXPECT_EQ(Configure_getApi(), nullptr);
  EXPECT_EQ(Configure_getData(), nullptr);
}

TEST_F(Loading, AnAcceptedExternalConfigMeansTheOtherSourcesAreNeverRead) {
  writeFile(dir_ / "ext/my.xml", zoneDocument(1));
  writeFile(dir_ / "ui/dvb-conf.xml", zoneDocument(2));
  packImage(dir_ / "ui");
  configure("external-config = /ext/my.xml\nexternal-ui-localpath = /ui\n");
  ASSERT_EQ(Configure_initialize(), 1);
  EXPECT_EQ(zone(), 3600);
  EXPECT_FALSE(logged("/ui/dvb-conf.xml"));
  EXPECT_FALSE(logged("sdk_rdfs_open"));
}

TEST_F(Loading, ARefusedDocumentFallsThroughToTheNextSourceAndChangesNothing) {
  generate(dir_ / "gen");
  writeFile(dir_ / "ui/dvb-conf.xml", zoneDocument(3));
  struct Case {
    const char *file;
    const char *line;
  } cases[] = {
      {"capital-root.xml", "Error: document of the wrong type: node name:Configuration\n"},
      {"version-1.00.xml", "Error: document of the wrong property. node name:configuration\n"},
      {"attribute-before-version.xml", "Error: document of the wrong property. node name:configuration\n"},
      {"no-version.xml", "Error: document of the wrong property. node name:configuration\n"},
      {"not-well-formed.xml", "Error: unable to parse file:dvb-config.xml\n"},
      {"empty-file.xml", "Error: unable to parse file:dvb-config.xml\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    configure(std::string("external-config = /gen/rejected/") + c.file + "\nexternal-ui-localpath = /ui\n");
    ASSERT_EQ(Configure_initialize(), 1);
    EXPECT_TRUE(logged(c.line));
    EXPECT_EQ(zone(), 3 * 3600) << "read from the directory source";
    // The refused document changes nothing when read on its own either.
    const std::string bytes = [&] {
      std::ifstream in(dir_ / "gen/rejected" / c.file, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    cfgtest::Data fresh(Configure_newData());
    EXPECT_EQ(Configure_parseXML(fresh.get(), bytes.data(), static_cast<int>(bytes.size())), 0);
    EXPECT_EQ(fresh->system->timeZone, 28800);
    EXPECT_EQ(fresh->system->startMode, 0);
    Configure_finalize();
  }
}

TEST_F(Loading, TheResourceImageIsTheLastSource) {
  writeFile(dir_ / "ui/dvb-conf.xml", zoneDocument(4));
  writeFile(dir_ / "ui/init.htm", "<html></html>");
  packImage(dir_ / "ui");
  fs::remove_all(dir_ / "ui");
  configure("external-config = /missing.xml\nexternal-ui-localpath = /ui\n");
  ASSERT_EQ(Configure_initialize(), 1);
  EXPECT_EQ(zone(), 4 * 3600);
  EXPECT_TRUE(logged("[Configure] open '/missing.xml' failed.\n"));
}

TEST_F(Loading, ADirectoryTooLongForThePathIsSkippedForTheResourceImage) {
  writeFile(dir_ / "ui/dvb-conf.xml", zoneDocument(5));
  packImage(dir_ / "ui");
  configure("external-ui-localpath = /" + std::string(300, 'd') + "\n");
  ASSERT_EQ(Configure_initialize(), 1);
  EXPECT_EQ(zone(), 5 * 3600);
  EXPECT_TRUE(logged("is too long for a path of 256 characters, skipped.\n"));
}

// Watches files for any open or read while it lives.
class OpenWatch {
 public:
  OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool add(const fs::path &file) { return inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS) >= 0; }
  bool touched() const {
    char buffer[4096];
    return read(fd_, buffer, sizeof buffer) > 0;
  }

 private:
  int fd_;
};

TEST_F(Loading, ExternalDtdsAndEntitiesAreNeverOpened) {
  writeFile(dir_ / "ext.dtd", "<!ATTLIST configuration version CDATA \"1.0\">\n<!ENTITY zone \"10\">\n");
  writeFile(dir_ / "zone.txt", "11");
  const std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE configuration SYSTEM \"file://" + (dir_ / "ext.dtd").string() + "\" [\n"
      "  <!ENTITY zone SYSTEM \"file://" + (dir_ / "zone.txt").string() + "\">\n"
      "  <!ENTITY net SYSTEM \"http://192.0.2.1/zone.txt\">\n"
      "]>\n"
      "<configuration version=\"1.0\">\n"
      "  <system><timeZone>&zone;</timeZone><areacode>&net;</areacode><operator>alder</operator></system>\n"
      "</configuration>\n";
  OpenWatch watch;
  ASSERT_TRUE(watch.add(dir_ / "ext.dtd"));
  ASSERT_TRUE(watch.add(dir_ / "zone.txt"));
  cfgtest::Data data(Configure_newData());
  ASSERT_EQ(Configure_parseXML(data.get(), xml.data(), static_cast<int>(xml.size())), 1);
  EXPECT_FALSE(watch.touched()) << "an external DTD or entity was opened";
  EXPECT_EQ(data->system->timeZone, 28800) << "the entity reference is no value";
  EXPECT_EQ(data->system->areaCode, nullptr);
  EXPECT_EQ(data->system->operatorId, 2) << "the rest of the document is read";
}

int gGenericErrors = 0;
void countGenericError(void *, const char *, ...) { ++gGenericErrors; }

TEST_F(Loading, LibraryErrorsGoToTheLogNotToStandardError) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><configuration version=\"1.0\">\x1b$B\xff\xff";
  cfgtest::Data data(Configure_newData());
  testing::internal::CaptureStderr();
  EXPECT_EQ(Configure_parseXML(data.get(), xml.data(), static_cast<int>(xml.size())), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(logged("[Configure] libxml2: "));
  EXPECT_TRUE(logged("Error: unable to parse file:dvb-config.xml\n"));

  // Another user's handler on this thread (the engine's) is put back afterwards.
  int owner = 0;
  const xmlGenericErrorFunc other = countGenericError;
  xmlSetGenericErrorFunc(&owner, other);
  Configure_parseXML(data.get(), xml.data(), static_cast<int>(xml.size()));
  EXPECT_EQ(gGenericErrors, 0);
  EXPECT_EQ(xmlGenericError, other);
  EXPECT_EQ(xmlGenericErrorContext, &owner);
  xmlSetGenericErrorFunc(nullptr, nullptr);
}

TEST_F(Loading, GeneratedAcceptedDocuments) {
  generate(dir_ / "gen");
  for (const char *file : {"empty.xml", "letter-case.xml", "internal-dtd.xml"}) {
    const std::string command = std::string(CFGMGR_XMLLINT) + " --noout '" + (dir_ / "gen/accepted" / file).string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << file;
  }
  configure("external-config = /gen/accepted/internal-dtd.xml\n");
  ASSERT_EQ(Configure_initialize(), 1);
  EXPECT_EQ(zone(), 9 * 3600) << "a document with an internal DTD is accepted";
  Configure_finalize();

  configure("external-config = /gen/accepted/letter-case.xml\n");
  ASSERT_EQ(Configure_initialize(), 1);
  EXPECT_EQ(zone(), 8 * 3600) << "SYSTEM is the system section";
  EXPECT_EQ(Configure_getData()->dvbNetwork->networkType, 0x44);
  EXPECT_TRUE(logged("[Configure][parse10] unknown name:network.\n"));
}

TEST_F(Loading, InitialisingAgainReadsAfreshAndReparseAddsToTheGlobalData) {
  writeFile(dir_ / "a.xml", zoneDocument(6));
  configure("external-config = /a.xml\n");
  ASSERT_EQ(Configure_initialize(), 1);
  ASSERT_EQ(Configure_initialize(), 1);
  EXPECT_EQ(zone(), 6 * 3600);
  const std::string more = cfgtest::document("<system><timeZone>7</timeZone></system>\n");
  EXPECT_EQ(Configure_reparseXML(Configure_getApi(), more.data(), static_cast<int>(more.size())), 1);
  EXPECT_EQ(zone(), 7 * 3600);
  Configure_finalize();
  EXPECT_EQ(Configure_reparseXML(nullptr, more.data(), static_cast<int>(more.size())), 0);
  EXPECT_EQ(Configure_parseXML(nullptr, more.data(), static_cast<int>(more.size())), 0);
}

}  // namespace
