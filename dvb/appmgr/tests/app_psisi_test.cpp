// The table snapshot import into a fresh SI manager of the DVB core (the stand-in search's rig
// over the two streams of the SI dump's cable network, nothing tuned), with snapshots made of
// the streams' own sections; the same streams searched give the dump it is compared with. And
// the URL history of the running application over the real register manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_engine.h"
#include "app_psisi.h"
#include "app_registry.h"
#include "configure.h"
#include "dvb_nit.h"
#include "dvb_search.h"
#include "dvb_si_url.h"
#include "dvbc_shell_env.h"
#include "dvbsi_parts.h"
#include "dvbsi_rig.h"
#include "mc_event.h"
#include "ts_section_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

// A missing seed file gives an empty vector and no error here, so a wrong name shows up only as a
// different import result.
Bytes seed(const std::string &stream, const std::string &name) {
  std::ifstream in(std::string(APPMGR_FIXTURES) + "/appmgr_chan_" + stream + "_seeds/" + name + ".bin",
                   std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The network's snapshot: its NIT, each stream's PAT, CAT, SDT actual and PMTs, the BAT.
Bytes network() {
  // The NIT must lead, since a PAT before it makes the import return -1. Each PAT then opens its
  // stream for the SDT and PMTs that follow, up to the next PAT.
  return join({seed("259", "nit_9_0"), seed("259", "pat_0_0"), seed("259", "cat_10_0"), seed("259", "sdt_3_0"),
               seed("259", "pmt_1_0"), seed("259", "pmt_2_0"), seed("267", "pat_0_0"), seed("267", "sdt_4_0"),
               seed("267", "pmt_1_0"), seed("267", "pmt_2_0"), seed("267", "pmt_3_0"), seed("259", "bat_11_0")});
}

// Each test runs on a started rig whose SI manager is handed to the import through
// AppPsiSi_setSiManager. The core's search properties and carousel start are replaced by functions
// that record into static containers, where a test can look them up.
class PsiSiImport : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    sdk_modBridge_initialize();
    Configure_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    // start() uses ASSERT, which only leaves start() itself; the wrapper makes SetUp stop too,
    // before rig_->si() is used.
    ASSERT_NO_FATAL_FAILURE(start(rig_));
    AppPsiSi_setSiManager(rig_->si());
    // The search's values as set (the stand-in search answers mode 1 whatever is set).
    searchValues().clear();
    parts_ = *dvbsi_parts();
    // Only a lambda without captures converts to the plain function pointer needed here, so the
    // values go to a static map and not to a member.
    parts_.searchSetProperty = [](void *, int kind, uintptr_t value) {
      searchValues()[kind] = int32_t(value);
      return 0;
    };
    parts_.searchGetProperty = [](void *, int kind, int32_t *out) {
      *out = searchValues().count(kind) ? searchValues()[kind] : 0;
      return 0;
    };
    // The carousel's download start: the addresses the core hands it.
    started().clear();
    // The 5 returned here comes back as the result of download(), which shows a test that the
    // start was reached.
    parts_.dsmccDownloadStart = [](const char *address, uintptr_t, uintptr_t, int, void *) -> intptr_t {
      started().push_back(address);
      return 5;
    };
    parts_.dsmccDownloadSetProperty = [](intptr_t, int, uintptr_t) { return 0; };
    dvbsi_setPartsNeighbour(&parts_);
  }
  // The map lives as long as the process, so SetUp clears it, or one test would read values set by
  // another.
  static std::map<int, int32_t> &searchValues() {
    static std::map<int, int32_t> values;
    return values;
  }
  static std::vector<std::string> &started() {
    static std::vector<std::string> addresses;
    return addresses;
  }
  // A file of a service's carousel, as a page asks the core for it.
  static intptr_t download(const char *address) {
    dvbcore_lock();
    const intptr_t r = DvbSiManager_fileDownload(address, 1, 2, 0, [](uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; });
    dvbcore_unlock();
    return r;
  }
  // The global hooks are cleared before the rig goes, so that the import keeps no pointer to a
  // destroyed SI manager and no boot query reaches the next test. rig_ can be empty here, since
  // the first test destroys it itself.
  void TearDown() override {
    AppPsiSi_setSiManager(nullptr);
    AppPsiSi_setBootChannelQuery(nullptr);
    if (rig_) rig_->stop();
    rig_.reset();
    event_manager_finalize();
    Configure_finalize();
    DvbTest::TearDown();
  }
  // The rig is passed in, so a test can also start a second one besides rig_.
  static void start(std::unique_ptr<dvbsirig::Rig> &rig, bool withNitAndBat = false) {
    rig = std::make_unique<dvbsirig::Rig>(16, withNitAndBat, withNitAndBat);
    std::string error;
    ASSERT_TRUE(rig->start({APPMGR_TS_259, APPMGR_TS_267}, &error)) << error;
  }
  int import(const Bytes &data) {
    dvbcore_lock();
    int r = AppMgrEngine_parse_PSISI(nullptr, data.data(), int(data.size()));
    dvbcore_unlock();
    return r;
  }
  json dump() { return json::parse(rig_->dump(0), nullptr, false); }
  // Starts at -1 so that a read which writes nothing cannot pass for the 0 the tests expect.
  int32_t property(int id) {
    int32_t v = -1;
    DvbSiManager_getProperty(rig_->si(), id, &v);
    return v;
  }
  std::unique_ptr<dvbsirig::Rig> rig_;
  DvbSiPartsNeighbour parts_{};
};

TEST_F(PsiSiImport, TheNetworksSnapshotGivesTheDumpOfASearchWithoutATune) {
  ASSERT_EQ(import(network()), 1);
  EXPECT_TRUE(logged("(PSI.dat parsed!!)"));
  const json imported = dump();
  ASSERT_FALSE(imported.is_discarded());
  // The same two streams searched by a second core.
  rig_->stop();
  rig_.reset();
  std::unique_ptr<dvbsirig::Rig> searched;
  // Takes the fixture's recording search and download functions out again before the second core
  // starts its real search.
  dvbsi_setPartsNeighbour(nullptr);
  // The second stream carries no BAT: the second core's wait for it ends at a short time-out
  // (15 s by default), read when the core starts.
  static const char kShortBat[] = "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\"><dvbNetwork><searchDelivery>"
                                  "<tableTimeout><BATTimeout>1000ms</BATTimeout></tableTimeout>"
                                  "</searchDelivery></dvbNetwork></configuration>\n";
  // The length leaves out the literal's closing zero byte, and the call has to come before start()
  // for the time-out to count.
  ASSERT_NE(Configure_reparseXML(Configure_getApi(), kShortBat, static_cast<int>(sizeof kShortBat - 1)), 0);
  ASSERT_NO_FATAL_FAILURE(start(searched, true));
  ASSERT_GE(searched->runFile(0, 120000), 0);
  ASSERT_GE(searched->runFile(1, 120000), 0);
  const json reference = json::parse(searched->dump(0), nullptr, false);
  searched->stop();
  // network() holds two PMTs of stream 259 and three of 267, which makes 5. Without this check two
  // empty lists would compare as equal.
  ASSERT_EQ(imported["services"].size(), 5u) << imported["services"].dump();
  for (const char *key : {"pat", "services", "network", "bouquets"})
    EXPECT_EQ(imported[key], reference[key]) << key;
}

TEST_F(PsiSiImport, EdgeCases) {
  const Bytes nit = seed("259", "nit_9_0"), pat = seed("259", "pat_0_0"), cat = seed("259", "cat_10_0"),
              sdt = seed("259", "sdt_3_0"), pmt = seed("259", "pmt_1_0"), other = seed("259", "sdt_other_4_0");
  const Bytes unknownPat = tsw::pat(999, 0, {{101, 4096}});
  Bytes ait = tsw::longSection(0x74, 0x0010, 0, 0, 0, {0xF0, 0x00, 0xF0, 0x00});
  Bytes past = nit;
  // Four bytes are cut off while the section's own length field stays, and the case puts it last,
  // so nothing follows that could fill the gap.
  past.resize(past.size() - 4);
  // The cases run in turn on one manager, so the PAT count also shows that nothing piles up: the
  // CAT case follows one that left a PAT and expects 0. In the unlisted stream's case the three
  // sections after PAT 999 are skipped, and the listed PAT behind them gives the count of 1. A PAT
  // too short for its header is reported as an unmatched stream 0xffff and does not fail the
  // import.
  struct Case {
    const char *what;
    Bytes data;
    int result;
    const char *logs;  // a line the import writes
    int pats;          // PATs in the dump after it
  } cases[] = {
      {"one NIT section", nit, 1, "(PSI.dat parsed!!)", 0},
      {"a PAT first", join({pat, nit}), -1, "APPMANAGER.parsePSISI NIT haven't parsed,return now!", 0},
      {"a table 0x99", join({nit, Bytes{0x99, 0xF0, 0x00}}), -1, "APPMANAGER.parsePSISI Don't macthed table_id(0x99)", 0},
      {"a section past the end", join({nit, past}), -1, "runs past the end", 0},
      {"a PAT of an unlisted stream skips up to the next PAT",
       join({nit, unknownPat, sdt, pmt, other, pat, cat, pmt}), 1, "APPMANAGER.skipCurrentTsSection!!", 1},
      {"an SDT other is skipped", join({nit, other, pat, sdt, pmt}), 1, "TABLEID_SDT_OTHER!!!", 1},
      {"an AIT after an AIT", join({nit, pat, pmt, ait, ait}), 1, "[AppMgrEngine_parse_PSISI]current_PMThandle == NULL", 1},
      {"a CAT without a stream", join({nit, cat}), 1, "[AppMgrEngine_parse_PSISI]currentTS == NULL", 0},
      {"a PAT too short for its header", join({nit, Bytes{0x00, 0xB0, 0x01, 0x00}, sdt, pat, pmt}), 1,
       "APPMANAGER.parsePSISI Don't macthed corresponding TS handle,TSID is 0xffff", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case looks for its own line, so the lines of the cases before it must go first.
    sdktest::Capture::clear();
    EXPECT_EQ(import(c.data), c.result);
    EXPECT_TRUE(logged(c.logs)) << sdktest::Capture::all();
    // Every way out restores the engine: no search, the stream as it was, nothing reserved.
    EXPECT_EQ(property(515), 0);
    EXPECT_EQ(rig_->si()->reservedCount, 0);
    const json d = dump();
    EXPECT_EQ(d["pat"].size(), size_t(c.pats)) << d["pat"].dump();
  }
  EXPECT_EQ(AppMgrEngine_parse_PSISI(nullptr, nullptr, 10), -1);
  EXPECT_EQ(AppMgrEngine_parse_PSISI(nullptr, nit.data(), 0), -1);
}

TEST_F(PsiSiImport, AMalformedFileKeepsTheReservedBootStreamCurrentAndForgetsADeletedOne) {
  auto stream = [&](uint16_t tsid) {
    uint16_t onid = 0xFFFF;
    return DvbNitManager_findTS(dvbnit_manager(rig_->si()->nitManager), &onid, &tsid, 0);
  };
  // Answers with service 101 of stream 601 and returns 1; the import reserves that stream, so its
  // clean-up passes over it.
  AppPsiSi_setBootChannelQuery([](AppMgrEngine *, uint32_t *frequency, uint16_t *serviceId) {
    *frequency = 0x02590000;
    *serviceId = 101;
    return 1;
  });
  const Bytes malformed = join({seed("259", "pat_0_0"), seed("259", "nit_9_0")});
  for (uint16_t tsid : {601, 602}) {
    SCOPED_TRACE(tsid);
    // The good snapshot is imported again in each round, because the failing import of the round
    // before deleted stream 602.
    ASSERT_EQ(import(network()), 1);
    DvbTSManager *current = stream(tsid);
    ASSERT_NE(current, nullptr);
    // Property 502 holds the current stream as a pointer in an integer. After the failing import
    // the address is only compared, not followed, since for 602 the object is gone.
    DvbSiManager_setProperty(rig_->si(), 502, reinterpret_cast<uintptr_t>(current));
    EXPECT_EQ(import(malformed), -1);
    void *after = nullptr;
    DvbSiManager_getProperty(rig_->si(), 502, &after);
    // 601 carries the reserved boot service and stays; 602 was deleted with the clean-up.
    EXPECT_EQ(after, tsid == 601 ? current : nullptr);
    EXPECT_EQ(property(515), 0);
    EXPECT_EQ(rig_->si()->reservedCount, 0);
  }
  // The kept stream's carousel downloads again: refused only while a search runs.
  const char *file = "delivery://259000.6875.64QAM.101.12/app/index.htm";
  DvbSiManager_setProperty(rig_->si(), 515, 1);
  EXPECT_EQ(download(file), -4);
  EXPECT_TRUE(started().empty());
  DvbSiManager_setProperty(rig_->si(), 515, 0);
  ASSERT_EQ(import(malformed), -1);
  EXPECT_EQ(download(file), 5);
  ASSERT_EQ(started().size(), 1u);
  EXPECT_EQ(started()[0].rfind("dvb://", 0), 0u) << started()[0];
}

// The engine's own answer: its carousel boot channel's stream survives an import, while an
// HTTP-booting engine reserves nothing.
TEST_F(PsiSiImport, TheEnginesCarouselBootChannelKeepsItsStream) {
  AppMgrEngine_install();
  const Bytes malformed = join({seed("259", "pat_0_0"), seed("259", "nit_9_0")});
  for (int bootFrom : {1, 0}) {
    SCOPED_TRACE(bootFrom);
    AppMgrEngine engine{};
    engine.boot.boot_from = uint8_t(bootFrom);
    // Position 1 selects the second entry of both arrays; entry 0 stays zero, so reading the wrong
    // one would not name service 101.
    engine.boot.boot_pos = 1;
    engine.boot.frequency[1] = 0x02590000;
    engine.boot.service_id[1] = 101;
    ASSERT_EQ(import(network()), 1);
    uint16_t onid = 0xFFFF, tsid = 601;
    DvbTSManager *current = DvbNitManager_findTS(dvbnit_manager(rig_->si()->nitManager), &onid, &tsid, 0);
    ASSERT_NE(current, nullptr);
    DvbSiManager_setProperty(rig_->si(), 502, reinterpret_cast<uintptr_t>(current));
    dvbcore_lock();
    // Called directly because import() passes no engine, so the lock has to be taken here.
    EXPECT_EQ(AppMgrEngine_parse_PSISI(&engine, malformed.data(), int(malformed.size())), -1);
    dvbcore_unlock();
    void *after = nullptr;
    DvbSiManager_getProperty(rig_->si(), 502, &after);
    EXPECT_EQ(after, bootFrom == 1 ? current : nullptr);
    EXPECT_EQ(rig_->si()->reservedCount, 0);
  }
  AppMgrEngine_uninstall();
}

class AppHistoryTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    registry = AppRegisterManager_new(nullptr);
    ASSERT_NE(registry, nullptr);
    history = AppHistory_new(nullptr);
    ASSERT_NE(history, nullptr);
    history->registry = registry;
  }
  void TearDown() override {
    // The history goes first because it points at the registry. The registry then has to free the
    // items added to it, or the heap check below fails.
    AppHistory_delete(history);
    AppRegisterManager_delete(registry);
    EXPECT_EQ(dvbcore_heap_usedSize(), 0) << "blocks left on the heap";
    DvbTest::TearDown();
  }
  AppRegItem *app(uint16_t drvid, const char *location, const char *mainpage, const char *exitpage, int productId) {
    AppRegItem *n = AppRegItem_new(registry);
    n->productId = productId;
    n->drvid = drvid;
    AppText64_set(&n->source, "s/");
    AppText32_set(&n->location, location);
    if (mainpage) AppText32_set(&n->mainpage, mainpage);
    if (exitpage) AppText32_set(&n->exitpage, exitpage);
    AppRegItem *kept = registerManagerAdd(registry, n, 3, 0);
    // registerManagerAdd can return another item than the one passed; n was then not taken over
    // and has to be deleted here.
    if (kept != n) AppRegItem_delete(n);
    return kept;
  }
  AppRegisterManager *registry = nullptr;
  AppHistory *history = nullptr;
};

TEST_F(AppHistoryTest, MainAndExitFollowTheApplicationOfThePage) {
  AppRegItem *twelve = app(12, "news/", "start.htm", "http://portal/exit.htm", 20);
  AppRegItem *thirteen = app(13, "", nullptr, nullptr, 21);
  AppRegItem *ui = app(0, "", nullptr, nullptr, 0);
  registry->importUrl = DVBC_STRDUP("app://SLD_1/import.htm");
  struct Case {
    const char *url;
    int result;
    const char *main, *exit;
    AppRegItem *current;
  } cases[] = {
      {"app://SLD_12/news/start.htm", 1, "app://SLD_12/start.htm", "http://portal/exit.htm", twelve},
      {"app://SLD_12/news/sub/page.htm", 1, "app://SLD_12/start.htm", "http://portal/exit.htm", twelve},
      {"app://SLD_13/index.htm", 1, "app://SLD_13/index.htm", "app://SLD_13/index.htm", thirteen},
      {"APP://sld_1/IMPORT.HTM", 0, "app://SLD_13/index.htm", "app://SLD_13/index.htm", thirteen},
      {"http://host/page.htm", 1, "http://host/page.htm", "http://host/page.htm", nullptr},
      {"page.htm", 1, "ui://index.htm", "ui://index.htm", ui},
      {"app://other/x.htm", 0, "", "", ui},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(AppHistory_setUrl(history, c.url), c.result);
    EXPECT_STREQ(AppHistory_getMainUrl(history), c.main);
    EXPECT_STREQ(AppHistory_getExitUrl(history), c.exit);
    EXPECT_EQ(registry->pCurrentApp, c.current);
  }
  EXPECT_STREQ(history->scheme, "app://");
  AppHistory_setUrl(history, "page.htm");
  EXPECT_STREQ(history->scheme, "ui://");
  EXPECT_STREQ(AppHistory_getCurrentUrl(history), "page.htm");
}

TEST_F(AppHistoryTest, UrlsThatDoNotFitAreRefused) {
  const std::string tooLong = "http://h/" + std::string(247, 'a');
  const std::string fits = "http://h/" + std::string(246, 'a');
  EXPECT_EQ(AppHistory_setUrl(history, tooLong.c_str()), 0);
  EXPECT_EQ(AppHistory_setUrl(history, "abcdefghijklm://x/"), 0);  // a scheme of 16 with its "://"
  EXPECT_EQ(AppHistory_setUrl(history, nullptr), 0);
  EXPECT_EQ(AppHistory_setUrl(nullptr, "x"), 0);
  EXPECT_STREQ(AppHistory_getCurrentUrl(history), "");
  EXPECT_EQ(AppHistory_setUrl(history, fits.c_str()), 1);
  EXPECT_EQ(AppHistory_getMainUrl(history), fits);
  EXPECT_EQ(AppHistory_getMainUrl(nullptr), nullptr);
}

}  // namespace
