// The global "VOD" and "VOD.server" in a box-side page over a VOD module double (its numbered
// properties) handed out by the recording front end, and a recording DVB data request in
// "dvbcore" slot 55.
#include "configure.h"
#include "page_script.h"
#include "sdk_module.h"
#include "vod_frontend_double.h"


#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The VOD module's properties: text ids give their text, record ids their first word, the
// others an integer. Writes are recorded as lines.
struct VodModule {
  // An id missing here reads as a null text, whereas an id missing from words leaves the caller's
  // variable as it was.
  std::map<int, std::string> texts;
  std::map<int, uint32_t> words;
  std::vector<std::string> written;
};
// The module's state is global because the callbacks in g_vod carry its address; SetUp replaces
// the contents for each test and keeps that address.
VodModule g_module;

bool isTextId(int id) { return id == 1528 || id == 1536 || id == 1611 || id == 35 || id == 1610 || id == 1616 || id == 1617; }
bool isRecordId(int id) { return id == 33 || id == 41 || id == 54 || id == 55 || id == 58 || id == 59; }

int moduleGet(void *module, int id, void *out) {
  auto *m = static_cast<VodModule *>(module);
  if (isTextId(id)) {
    auto t = m->texts.find(id);
    *static_cast<const char **>(out) = t == m->texts.end() ? nullptr : t->second.c_str();
  } else if (isRecordId(id) || m->words.count(id)) {
    auto w = m->words.find(id);
    // With no word set, out keeps what the caller put there and the result is still 0. The
    // frequency test relies on this: without word 1612 the page reads 2510000, and with it the
    // module's own number.
    if (w != m->words.end()) std::memcpy(out, &w->second, sizeof w->second);
  }
  return 0;
}
int moduleSet(void *module, int id, uintptr_t value) {
  auto *m = static_cast<VodModule *>(module);
  // For these ids the value is the address of a C string, so it is read as text and copied into
  // the line at once. Other values are printed as signed integers. A new text property has to be
  // added here, or its address would be recorded as a number.
  const bool text = id == 1534 || id == 1536 || id == 1523 || id == 1524 || id == 1527;
  m->written.push_back(std::to_string(id) + " " +
                       (text ? std::string(reinterpret_cast<const char *>(value)) : std::to_string(static_cast<intptr_t>(value))));
  return 0;
}
VodObject g_vod = {&g_module, moduleGet, moduleSet};

// "dvbcore" slot 55: DVB_requestData.
std::vector<std::string> g_requests;
intptr_t g_requestAnswer = 0;
uintptr_t requestData(uintptr_t type, uintptr_t frequency, uintptr_t symbolRate, uintptr_t modulation,
                      uintptr_t parameter, uintptr_t) {
  std::string line = std::to_string(type) + " " + std::to_string(frequency) + " " + std::to_string(symbolRate) + " " +
                     std::to_string(modulation);
  // The parameter is a pointer to an int that is read during the call, so the line shows the id
  // itself, or "null" when no pointer came.
  line += parameter ? " id " + std::to_string(*reinterpret_cast<int *>(parameter)) : " null";
  g_requests.push_back(line);
  return static_cast<uintptr_t>(g_requestAnswer);
}
void *g_dvbTable[91];

class VodServer : public ObjectPageTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The configuration file is written before Configure_initialize, and "dvbcore" is registered
    // before the page opens. TearDown undoes these steps in the opposite order.
    loadConfig("debug-commonjsi-level = 7\n");
    Configure_initialize();
    sdk_modBridge_initialize();
    std::fill(std::begin(g_dvbTable), std::end(g_dvbTable), nullptr);
    // Only slot 55 is filled; the other slots stay null, so these tests can exercise no other
    // function of the core.
    g_dvbTable[55] = reinterpret_cast<void *>(&requestData);
    SdkModule dvb{};
    dvb.table = g_dvbTable;
    sdk_registerModule("dvbcore", &dvb);
    openPage("ui://vod.htm");
    g_module = VodModule{};
    g_requests.clear();
    g_requestAnswer = 0;
  }
  void TearDown() override {
    // Destroying the double takes its table out of the seam and joins its thread while the page
    // still exists, so no notification can arrive during or after closePage.
    frontEnd_.reset();
    closePage();
    sdk_modBridge_finalize();
    Configure_finalize();
    TempDirTest::TearDown();
  }
  // Called by the tests that need a module. A test that skips it runs with no front end table from
  // this fixture, which is the case the first test checks.
  void withModule() {
    frontEnd_ = std::make_unique<vodtest::FrontEndDouble>();
    frontEnd_->vodObject = &g_vod;
    frontEnd_->install();
  }
  std::unique_ptr<vodtest::FrontEndDouble> frontEnd_;
};

// Slot 55 is filled here as well, so the empty request list shows that serviceStart stops for want
// of the VOD module, not of the DVB core.
TEST_F(VodServer, WithoutTheVodModuleReadsAreNullAndNothingIsSent) {
  expectAll({
      {"typeof VOD + ',' + typeof VOD.server + ',' + String(VOD.server)", "object,object,[object server]"},
      {"VOD.server === VOD.server && new VOD.server() === VOD.server", "true"},
      {"[VOD.server.mode, VOD.server.regionId, VOD.server.RTSPURL, VOD.server.heartbeatCycle].map(String).join()",
       "null,null,null,null"},
      {"[VOD.changeServer('x', 'y'), VOD.serviceStart('GetRegionId', 1), VOD.getMessage(), VOD.getFrequency('regionId'),"
       " VOD.save(), VOD.server.setSRM('1.2.3.4', '554', 'g'), VOD.server.announceMessage('TianShan-Notice')]"
       ".map(String).join()",
       "undefined,undefined,undefined,undefined,undefined,undefined,undefined"},
      // The write is not handled here: it becomes an ordinary property the class still answers over.
      {"VOD.server.mode = 'dvb'; String(VOD.server.mode)", "null"},
      // The server object stays the VOD object's own.
      {"VOD.server = 1; delete VOD.server; String(VOD.server)", "[object server]"},
  });
  EXPECT_TRUE(g_requests.empty());
  EXPECT_GE(logCount(" : failed return!"), 5u);
}

TEST_F(VodServer, ServerPropertiesTranslateTheModulesValues) {
  withModule();
  g_module.texts = {{1528, "rtsp://vod/entry"}, {1536, "ip"}, {1611, "Region VOD"}, {35, "http://portal/"}};
  // The words are chosen to show each translation: 0xC0A80A1E splits into the bytes 192, 168, 10
  // and 30 and reads as a dotted address, 26 reads as the region text 0x1a, and 1507 comes back as
  // a string while 2 stays a number.
  g_module.words = {{1519, 2}, {41, 1507}, {55, 8080}, {54, 0xC0A80A1Eu}, {58, 0x0A000001u}, {59, 554}, {33, 26},
                    {1618, 30}};
  expectAll({
      {"[VOD.server.RTSPURL, VOD.server.mode, VOD.server.name, VOD.server.protocolType, VOD.server.nodeGroupId,"
       " VOD.server.nodeGroupID, VOD.server.cacheServerPort, VOD.server.cacheServerIP, VOD.server.SRMPort,"
       " VOD.server.SRMIP, VOD.server.entranceURL, VOD.server.regionId, VOD.server.heartbeatCycle].join()",
       "rtsp://vod/entry,ip,Region VOD,2,1507,1507,8080,192.168.10.30,554,10.0.0.1,http://portal/,0x1a,30"},
      {"typeof VOD.server.protocolType + typeof VOD.server.nodeGroupId", "numberstring"},
      {"'regionId' in VOD.server && !('other' in VOD.server) && 'server' in VOD", "true"},
  });
  // Without the text moduleGet hands back a null pointer, which the page sees as null and the log
  // notes once.
  g_module.texts.erase(1536);
  EXPECT_EQ(run("String(VOD.server.mode)"), "null");
  EXPECT_EQ(logCount("[VOD][JS][SERVER][getproperty] mode is NULL"), 1u);

  // Writes: the integer texts in hexadecimal or decimal, the mode as text.
  expectAll({
      {"VOD.server.regionId = '0x1A'; VOD.server.regionId = '0X1a'; VOD.server.regionId = '26';"
       " VOD.server.regionId = 'none'; VOD.server.regionId = 26; 'ok'",
       "ok"},
      {"VOD.server.heartbeatCycle = '0x10'; VOD.server.heartbeatCycle = 45; VOD.server.mode = 'dvb'; 'ok'", "ok"},
      {"VOD.server.name = 'x'; VOD.server.other = 5; VOD.server.other", "5"},
  });
  // Both hexadecimal prefixes, the decimal text and the plain number give 26, while 'none' gives 0
  // and is still sent. The writes to name and other leave no line, so they never reach the module.
  EXPECT_EQ(g_module.written,
            (std::vector<std::string>{"1531 26", "1531 26", "1531 26", "1531 0", "1531 26", "1618 16", "1618 45",
                                      "1536 dvb"}));
}

TEST_F(VodServer, MethodsSetTheServerAndReadMessages) {
  withModule();
  g_module.texts = {{1610, "welcome"}, {1616, "notice text"}};
  expectAll({
      {"VOD.changeServer('alpha', 'rtsp'); VOD.changeServer('beta', ''); VOD.changeServer('gamma'); VOD.changeServer(); 'ok'",
       "ok"},
      {"VOD.server.setSRM('10.1.1.1', '8888', 'ng1'); VOD.server.setSRM('10.1.1.2', '9999', 77);"
       " VOD.server.setSRM('10.1.1.3', '1', {}); VOD.server.setSRM('a', 'b'); VOD.server.setSRM(1, '2', '3'); 'ok'",
       "ok"},
      {"VOD.getMessage()", "welcome"},
      {"[VOD.getFrequency('regionId'), String(VOD.getFrequency('region')), String(VOD.getFrequency())].join()",
       "2510000,undefined,undefined"},
      {"[VOD.server.announceMessage('TianShan-Notice'), String(VOD.server.announceMessage('TianShan-NoticeParam')),"
       " String(VOD.server.announceMessage('Other')), String(VOD.server.announceMessage())].join()",
       "notice text,undefined,undefined,undefined"},
      {"[VOD.save(), VOD.server.enterTSTV(), VOD.server.enterVOD(), VOD.server.save()].map(String).join()",
       "undefined,undefined,undefined,undefined"},
  });
  // An empty or absent mode drops the vod_mode part, and changeServer without arguments sends
  // nothing. setSRM writes three lines or none: two arguments or a number as the address send
  // nothing, a number as the group is turned into text, and an object as the group gives an empty
  // text.
  EXPECT_EQ(g_module.written,
            (std::vector<std::string>{"1534 vod_name=alpha&vod_mode=rtsp", "1534 vod_name=beta", "1534 vod_name=gamma",
                                      "1523 10.1.1.1", "1524 8888", "1527 ng1", "1523 10.1.1.2", "1524 9999", "1527 77",
                                      "1523 10.1.1.3", "1524 1", "1527 "}));
  g_module.words[1612] = 3070000;
  EXPECT_EQ(run("VOD.getFrequency('regionId')"), "3070000");
}

TEST_F(VodServer, ServiceStartRequestsVodDataByTypeAndOperator) {
  withModule();
  struct Case {
    // The operator id is part of the input, because the same 'DMX' call becomes type 102 for 13
    // and 7, 105 for 3, and 103 for 6 and 24.
    int op;
    std::string call;
    std::vector<std::string> requests;
  };
  // Further rules shown by the rows: 'dmx' matches in lower case but 'servicegroup' does not, a
  // modulation of 256 + 3 arrives as 3, a missing or non-numeric id becomes 0, and a text as the
  // frequency turns all three tuning numbers into 0.
  const std::vector<Case> cases = {
      {13, "'DMX', 4370000, 6875, 64, 301", {"102 4370000 6875 64 id 301"}},
      {7, "'dmx', 4370000, 6875, 64", {"102 4370000 6875 64 id 0"}},
      {3, "'DMX', 4370000, 6875, 256 + 3", {"105 4370000 6875 3 id 0"}},
      {6, "'DMX', 1, 2, 3, 'x'", {"103 1 2 3 id 0"}},
      {24, "'DMX', '1', 2, 3, 9", {"103 0 0 0 id 9"}},
      {13, "'Other', 1, 2, 3", {}},
      {13, "'ServiceGroup', 4190000", {"101 4190000 427856 3 null"}},
      {13, "'servicegroup', 4190000", {}},
      {13, "'GetRegionId', 0", {"111 0 0 0 null"}},
      {13, "'GetRegionId'", {}},
      {13, "5, 1, 2, 3", {}},
  };
  for (const Case &c : cases) {
    // The operator is written straight into the live configuration, so each case takes effect
    // without reopening the page.
    Configure_getData()->system->operatorId = c.op;
    g_requests.clear();
    EXPECT_EQ(run("String(VOD.serviceStart(" + c.call + "))"), "undefined") << c.call;
    EXPECT_EQ(g_requests, c.requests) << c.call << " operator " << c.op;
  }
  EXPECT_EQ(logCount("[VOD][JS] request_type do not matched = 7"), 1u);
  g_requestAnswer = -1;
  Configure_getData()->system->operatorId = 13;
  run("VOD.serviceStart('DMX', 4370000, 6875, 64, 301)");
  // The log prints frequency and symbol rate in hexadecimal: 0x42ae50 is 4370000 and 0x1adb is
  // 6875. The script itself still gets undefined when the request fails.
  EXPECT_EQ(logCount("[VOD][JS] DVB_requestData(102,0x42ae50,0x1adb,64,301) failed"), 1u);
  // Without the DVB core the request is logged and nothing starts.
  sdk_unregisterModule("dvbcore");
  g_requests.clear();
  run("VOD.serviceStart('GetRegionId', 0)");
  EXPECT_TRUE(g_requests.empty());
}

}  // namespace
