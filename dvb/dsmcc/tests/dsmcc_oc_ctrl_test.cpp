// The object carousel controller over the real stack: the fixture carousel's stream on the
// simulator's file tuner, the DVB shell with its real SI engine and filter table, and the
// manager stand-in. Controller calls run under the dvbcore lock, as on the shell loop.
#include "dsmcc_oc_ctrl_fixture.h"
#include "dsmcc_memory.h"

namespace {

// Creation asks the owner for the poll time-out and keeps an answer inside 15 to 120 s.
TEST_F(Controller, CreationAsksThePollTimeout) {
  struct Case {
    uint64_t answer;
    int32_t operatorCode;
    uint64_t kept;
  };
  for (const Case &c : std::vector<Case>{{10000, 16, 90000}, {30000, 16, 30000}, {0, 16, 90000}, {120001, 16, 90000},
                                         {15000, 16, 15000}, {10000, 18, 300000}}) {
    SCOPED_TRACE(std::to_string(c.answer) + " operator " + std::to_string(c.operatorCode));
    locked([&] { Configure_getData()->system->operatorId = c.operatorCode; });
    manager_.pollAnswer = c.answer;
    manager_.taken();
    DSMCCOCCtrl *ctrl = make();
    ASSERT_NE(ctrl, nullptr);
    EXPECT_EQ(ctrl->poll_timeout, c.kept);
    EXPECT_EQ(manager_.taken(), (std::vector<Notice>{{DSMCC_MESSAGE_POLL_TIMEOUT, 0, {}}}));
  }
}

TEST_F(Controller, ANewControllerNamesItsRootAndBecomesTheCurrentCarousel) {
  DSMCCOCCtrl *first = make();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(DSMCCOCCtrl_getRootPrefix(first), "/OC01010a/");
  EXPECT_STREQ(DSMCCOCCtrl_getRootPrefix(nullptr), "/OC07010a/");
  EXPECT_EQ(manager_.current, first);
  EXPECT_EQ(first->si_manager, si_);
  EXPECT_EQ(first->transaction_id, 0x80000000u) << "lower 16 bits above 1 cleared";
  EXPECT_EQ(first->filter_status, 1024u);
  EXPECT_EQ(first->dsi_version, 0xFF);
  EXPECT_EQ(first->module_id_mask, 0xFFFF);
  ASSERT_NE(first->incompressible_ext, nullptr);
  EXPECT_STREQ(first->incompressible_ext, ".gif .jpg .png .bmp");
  EXPECT_NE(first->data, nullptr);
  EXPECT_NE(first->app, nullptr);
  DSMCCOCCtrl *second = make(request(0x0102, 0x0b, 1, 1, 0x80000001));
  EXPECT_EQ(second->transaction_id, 0x80000001u);
  EXPECT_EQ(manager_.current, first) << "a current carousel stays";
  uint16_t ids[4];
  EXPECT_EQ(DSMCCOCCtrl_getIds(second, ids), 0);
  EXPECT_EQ(std::vector<uint16_t>(ids, ids + 4), (std::vector<uint16_t>{1, 1, 0x0102, 0x0b}));
}

// Mounting registers the tick and says so; the first filter, on the DSI's table, enters the SI
// engine's table as asked, and once the paths are ready every request carries 0x800.
TEST_F(Controller, MountingRegistersTheTickAndFiltersEnterTheSiEnginesTable) {
  DSMCCOCCtrl *c = make();
  manager_.taken();
  int ready = -1;
  locked([&] { ready = setFlagAutoMount(c, 1); });
  EXPECT_EQ(ready, 0);
  ASSERT_NE(c->timer, nullptr);
  EXPECT_EQ(DvbTimer_isPooled(c->timer), 1);
  EXPECT_TRUE(logged("[setFlagAutoMount] (0x1/0x1/0x101/0xa, PID=0x1f0) automatically mounted..."));
  EXPECT_EQ(manager_.taken(), (std::vector<Notice>{{DSMCC_MESSAGE_RUNNING, 1, {}}}));
  DvbTimer *timer = c->timer;
  locked([&] { setFlagAutoMount(c, 1); });
  EXPECT_EQ(c->timer, timer) << "one tick";
  EXPECT_EQ(manager_.taken(), (std::vector<Notice>{{DSMCC_MESSAGE_RUNNING, 1, {}}})) << "1 from every call";

  const int dsi = addDsiFilter(c);
  ASSERT_GT(dsi, 0);
  std::vector<DvbFilterRequest> filters = filtersOf(c, onSection);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].flags, 10u);
  EXPECT_EQ(filters[0].pid, 0x1F0);
  EXPECT_EQ(filters[0].tableId, 0x3B);
  EXPECT_EQ(filters[0].tableIdMask, 0xFF);
  EXPECT_EQ(filters[0].extensionMask, 0);
  EXPECT_EQ(filters[0].match[0], 0x3B);
  EXPECT_EQ(filters[0].mask[0], 0xFF);
  EXPECT_EQ(filters[0].callback, onSection);
  // The file tuner's stream brings the DSI to it.
  g_dsiSections = 0;
  EXPECT_TRUE(waitFor([] { return g_dsiSections > 0; }));

  c->data->flags |= DSMCC_OCDATA_PATHS_READY;
  int ddb = 0;
  locked([&] { ddb = DSMCCOCCtrl_addFilter(c, c->pid, 0x3C, 0x0005, 0xFFFF, c, onSection, 0x1000, 9581); });
  ASSERT_GT(ddb, 0);
  filters = filtersOf(c, onSection);
  ASSERT_EQ(filters.size(), 2u);
  const DvbFilterRequest &d = filters[0].tableId == 0x3C ? filters[0] : filters[1];
  EXPECT_EQ(d.flags, 0x1000u | 0x800u | 9u);
  EXPECT_EQ(d.tableIdExtension, 5);
  EXPECT_EQ(d.extensionMask, 0xFFFF);
  EXPECT_EQ(d.match[3], 0x00);
  EXPECT_EQ(d.match[4], 0x05);
  EXPECT_EQ(d.mask[3], 0xFF);
  EXPECT_EQ(d.mask[4], 0xFF);
  locked([&] {
    EXPECT_EQ(DSMCCOCCtrl_removeFilter(c, ddb), 0);
    EXPECT_EQ(DSMCCOCCtrl_removeFilter(c, dsi), 0);
  });
  EXPECT_TRUE(filtersOf(c, onSection).empty());
  locked([&] { ready = setFlagAutoMount(c, 0); });
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(manager_.taken(), (std::vector<Notice>{{DSMCC_MESSAGE_RUNNING, 1, {}}})) << "1 from turning it off too";
}

// The version: before the root is known a breakpoint and 0xFFFFFFFF; then the MPEG-2 CRC-32 of
// the DSI's and the transactions' ids, as python's crcmod computes it for the fixture's ids.
TEST_F(Controller, TheVersionIsTheCrcOfTheTransactionIds) {
  DSMCCOCCtrl *c = make();
  locked([&] { EXPECT_EQ(DSMCCOCCtrl_getVersion(c), 0xFFFFFFFFu); });
  EXPECT_TRUE(logged(" : breakpoint!\n"));
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][GetVersion]  root path info havn't ready!  return 0xffffffff \n"));
  const auto f = dsmcctest::OcFixture::load();
  const uint32_t dsi = f.carousel["dsi_transaction_id"].get<uint32_t>();
  const uint32_t dii = f.carousel["dii_transaction_id"].get<uint32_t>();
  ASSERT_EQ(dsi, 0x80000002u);
  ASSERT_EQ(dii, 0x80000004u);
  c->transaction_id = dsi;
  auto *t = static_cast<OCTransaction *>(DVBC_CALLOC(1, sizeof(OCTransaction)));
  t->transaction_id = dii;
  c->transactions = static_cast<OCTransaction **>(DVBC_CALLOC(1, sizeof(OCTransaction *)));
  c->transactions[0] = t;
  c->transaction_count = c->transaction_capacity = 1;
  c->data->flags |= DSMCC_OCDATA_ROOT_READY;
  char hex[32];
  std::snprintf(hex, sizeof hex, "%08x%08x", dsi, dii);
  const std::string expected = dvbtest::run(std::string(DSMCC_SYSTEM_PYTHON3) +
                                            " -c \"import crcmod.predefined as p; print(p.mkCrcFun('crc-32-mpeg')"
                                            "(bytes.fromhex('" + hex + "')))\"");
  uint32_t version = 0;
  locked([&] { version = DSMCCOCCtrl_getVersion(c); });
  EXPECT_EQ(version, std::stoul(expected));
  EXPECT_EQ(c->version, version);
  EXPECT_TRUE(logged("[GetVersion]  Ver = 0x"));
}

// Identity: which requests name this controller, what they add, and the ids' wildcards.
TEST_F(Controller, IdentityOfRequestsAndIds) {
  DSMCCOCCtrl *c = make();
  struct Case {
    const char *name;
    DvbCarouselOpenRequest r;
    bool same;
    int extras;
  };
  auto at = [](DvbCarouselOpenRequest r, uint16_t pid) {
    r.pid = pid;
    return r;
  };
  const std::vector<Case> cases = {
      {"the same ids", request(), true, 0},
      {"another service on the same PID and stream: one extra entry", request(0x0105), true, 1},
      {"the same request again: none", request(0x0105), true, 1},
      {"any tag of the same service", at(request(0x0101, 0xFF, 0xFFFF, 0xFFFF), 0x1F1), true, 1},
      {"onid 0x613E matches", at(request(0x0101, 0x0a, 0x613E, 1), 0x1F1), true, 1},
      {"an extra entry by wildcards", at(request(0x0105, 0xFF, 0xFFFF, 0xFFFF), 0x1F1), true, 1},
      {"another service elsewhere", at(request(0x0106, 0x0a), 0x1F1), false, 1},
      {"another stream", at(request(0x0101, 0x0a, 1, 2), 0x1F1), false, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    DSMCCOCCtrl *got = nullptr;
    locked([&] { got = getExisted(c, &k.r); });
    EXPECT_EQ(got, k.same ? c : nullptr);
    EXPECT_EQ(c->extra_count, k.extras);
  }
  EXPECT_TRUE(logged("added EXTRA"));
  EXPECT_TRUE(logged("got existed EXTRA"));
  EXPECT_TRUE(manager_.taken().size() == 1) << "only the creation's 1033 while the paths are not ready";

  // With the paths ready a re-open sends 1017 with the ids record, and again for the same ids.
  c->data->flags |= DSMCC_OCDATA_PATHS_READY;
  const DSMCCOCIdsRecord ids{1, 1, 0x0105, 0x0a, 0};
  for (int i = 0; i < 2; ++i) {
    const DvbCarouselOpenRequest r = request(0x0105);
    locked([&] { EXPECT_EQ(getExisted(c, &r), c); });
    EXPECT_EQ(manager_.taken(), (std::vector<Notice>{{DVB_MESSAGE_OC_GOT_DIR, 0, ids}}));
    EXPECT_EQ(c->extra_count, 1);
  }

  // findOC: wildcards and tags 0 and 0xFF, then an extra entry swapped in.
  locked([&] {
    EXPECT_EQ(DSMCCOCCtrl_findOC(c, 1, 1, 0x0101, 0), 0);
    EXPECT_EQ(DSMCCOCCtrl_findOC(c, 1, 1, 0x0101, 0xFF), 0);
    EXPECT_EQ(DSMCCOCCtrl_findOC(c, 0xFFFF, 0xFFFF, 0xFFFF, 0x0a), 0);
    EXPECT_EQ(DSMCCOCCtrl_findOC(c, 1, 1, 0x0101, 0x0b), -1);
    EXPECT_EQ(DSMCCOCCtrl_findOC(c, 1, 1, 0x0105, 0x0a), 0);
  });
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCCtrl_findOC]  change IDS(0x1/0x1/0x101/0xa) -> (0x1/0x1/0x105/0xa) \n"));
  EXPECT_EQ(c->sid, 0x0105);
  EXPECT_EQ(c->extra_ids[0].sid, 0x0101);
  EXPECT_STREQ(c->root_prefix, "/OC01010a/") << "the root stays";

  // Original network ids: 0xFFFF logged when it is replaced.
  locked([&] {
    EXPECT_EQ(setOriginalNetworkId(c, 0xFFFF), 0);
    EXPECT_EQ(setOriginalNetworkId(c, 0x0022), 0);
    EXPECT_EQ(setTransportStreamId(c, 0x0033), 0);
  });
  EXPECT_TRUE(logged("[setOriginalNetworkId] (0xffff/0x1/0x105/0xa) onid 0xffff -> 0x22"));
  EXPECT_EQ(c->onid, 0x22);
  EXPECT_EQ(c->tsid, 0x33);
  DSMCCOCCtrl_setPID(c, 0x1F5);
  EXPECT_EQ(DSMCCOCCtrl_getPID(c), 0x1F5);
}

// isOnTS: the wildcard pair, a TS handle's frequency, the NIT's TS at the controller's
// frequency, and the ids when the NIT knows no TS there.
TEST_F(Controller, IsOnTheTransportStreamWithAndWithoutItsHandle) {
  DSMCCOCCtrl *c = make();
  DvbCarouselOpenRequest elsewhere = request(0x0102);
  elsewhere.frequency = 0x03000000;
  DSMCCOCCtrl *far = make(elsewhere);
  locked([&] {
    EXPECT_EQ(DSMCCOCCtrl_isOnTS(c, 0xFFFF, 0xFFFF, nullptr), 1);
    EXPECT_EQ(DSMCCOCCtrl_isOnTS(c, 7, 7, ts_), 1) << "by the handle's frequency";
    EXPECT_EQ(DSMCCOCCtrl_isOnTS(far, 1, 1, ts_), 0);
    EXPECT_EQ(DSMCCOCCtrl_isOnTS(c, 1, 1, nullptr), 1) << "the NIT's TS at the frequency";
    EXPECT_EQ(DSMCCOCCtrl_isOnTS(c, 1, 7, nullptr), 0) << "the NIT's TS has other ids";
    EXPECT_EQ(DSMCCOCCtrl_isOnTS(far, 1, 1, nullptr), 1) << "no TS there: the controller's ids";
    EXPECT_EQ(DSMCCOCCtrl_isOnTS(far, 1, 7, nullptr), 0);
  });
}

// Resets: the controller's filters leave the SI engine's table, the tick goes with kinds 2 and
// 4, 1117 with 0 only when mounted, the carousel hook gets the PID; kind 4 leaves the data,
// and a carousel kept in the cache only loses its filters.
TEST_F(Controller, ResetsOfEveryKind) {
  struct Case {
    const char *name;
    int kind;
    bool mounted, keep;
    bool tickGone, dataLeft, hook;
  };
  const std::vector<Case> cases = {
      {"kind 0", 0, true, false, false, false, true},
      {"kind 2 mounted", 2, true, false, true, false, true},
      {"kind 2 not mounted", 2, false, false, false, false, true},
      {"kind 4 mounted", 4, true, false, true, true, true},
      {"kind 4 not mounted", 4, false, false, false, true, true},
      {"kept files", 0, true, true, false, true, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    sdktest::Capture::clear();  // the log only: the SI engine's loop reads the configuration
    DSMCCOCCtrl *c = make();
    locked([&] {
      c->public_flags |= 1;  // disabled: its tick places no filter of its own beside the test's
      if (k.mounted) setFlagAutoMount(c, 1);
      keepOCFiles(c, k.keep ? 1 : 0);
      c->dsi_filter = DSMCCOCCtrl_addFilter(c, c->pid, 0x3B, 0, 0, c, onSection, 0, 0);
      auto *g = static_cast<OCGroup *>(DVBC_CALLOC(1, sizeof(OCGroup)));
      g->filter = DSMCCOCCtrl_addFilter(c, c->pid, 0x3C, 1, 0xFFFF, c, onSection, 0, 0);
      c->groups = static_cast<OCGroup **>(DVBC_CALLOC(1, sizeof(OCGroup *)));
      c->groups[0] = g;
      c->group_count = c->group_capacity = 1;
      c->flags |= DSMCC_OC_FLAG_KEEP_DSI_FILTER | DSMCC_OC_FLAG_BROADCASTER_CONVENTION;
    });
    ASSERT_EQ(filtersOf(c).size(), 2u);
    c->data->flags = DSMCC_OCDATA_PATHS_READY | DSMCC_OCDATA_ROOT_READY;
    c->dsi_time = 1234;
    c->root_module_id = 3;
    hooked.clear();
    manager_.taken();
    locked([&] { EXPECT_EQ(DSMCCOCCtrl_resetCarousel(c, k.kind), 0); });
    EXPECT_TRUE(filtersOf(c).empty());
    EXPECT_EQ(c->timer == nullptr, k.tickGone || !k.mounted);
    const std::vector<Notice> notices = manager_.taken();
    const bool stopped = k.mounted && !k.keep && k.kind != 0;
    EXPECT_EQ(notices, (stopped ? std::vector<Notice>{{DSMCC_MESSAGE_RUNNING, 0, {}}} : std::vector<Notice>{}));
    EXPECT_EQ(hooked, (k.hook ? std::vector<uintptr_t>{0x1F0} : std::vector<uintptr_t>{}));
    EXPECT_EQ(c->data->flags != 0, k.dataLeft);
    EXPECT_EQ(c->group_count != 0, k.dataLeft);
    if (k.keep) {
      EXPECT_TRUE(logged("[DVBCORE][DSMCC][resetCarousel]  keep carousel(0x1.0x1.0x101.0xa) in cache!!! \n"));
      continue;
    }
    EXPECT_EQ(c->dsi_filter, 0);
    EXPECT_EQ(c->dsi_time, 0u);
    EXPECT_EQ(c->flags & DSMCC_OC_FLAG_KEEP_DSI_FILTER, 0u);
    if (k.kind != 0) { EXPECT_EQ(c->flags & DSMCC_OC_FLAG_MOUNTED, 0u); }
    if (!k.dataLeft) {
      EXPECT_EQ(c->root_module_id, 0xFFFF);
      EXPECT_EQ(c->filter_status, 1024u);
      EXPECT_EQ(c->flags & DSMCC_OC_FLAG_BROADCASTER_CONVENTION, 0u);
      EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCCtrl_resetCarousel] 0x1/0x1/0x101/0xa, pid: 0x1f0\n"));
    }
  }
}

// A file forwarder called while another thread holds the DVB device lock waits for it.
TEST_F(Controller, AFileForwarderWaitsForTheDeviceLock) {
  DSMCCOCCtrl *c = make();
  std::atomic<bool> held{false}, release{false}, done{false};
  std::thread holder([&] {
    DvbDevice_lock();
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    DvbDevice_unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread caller([&] {
    EXPECT_EQ(DSMCCOCCtrl_poll(c, 1), -1) << "not ready";
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done) << "the forwarder went past the held lock";
  release = true;
  holder.join();
  caller.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(DSMCCOCCtrl_close(c, 1), 0) << "a free item closes quietly";
  for (int result : {DSMCCOCCtrl_open(c, "index.htm", 0), DSMCCOCCtrl_send(c, 1, "a"),
                     DSMCCOCCtrl_recv(c, 1, nullptr, 0), DSMCCOCCtrl_getSize(c, 1),
                     DSMCCOCCtrl_unSavedModules(c, nullptr, 0), DSMCCOCCtrl_doFileReset(c, nullptr)})
    EXPECT_EQ(result, -1);
  // No download waits on the file; the whole-carousel download starts.
  EXPECT_EQ(DSMCCOCCtrl_notifyFileNotSaved(c, "a", 0), 0);
  EXPECT_EQ(DSMCCOCCtrl_downloadOC(c, 0), 0);
  // The object tree's lookups before any gateway: not there yet.
  EXPECT_EQ(DSMCCOCCtrl_findFileModuleIds(c, "a", nullptr, 0), -5);
  EXPECT_EQ(DSMCCOCCtrl_isDir(c, "a"), 0);
  EXPECT_EQ(DSMCCOCCtrl_findModuleByName(c, "a"), -5);
  EXPECT_EQ(DSMCCOCCtrl_hasMonitorFiles(c), 0);
  EXPECT_EQ(DSMCCOCCtrl_findEventByEventId(c, 1), nullptr);
}

TEST_F(Controller, SmallPropertiesAndTheirLogs) {
  DSMCCOCCtrl *c = make();
  void *out = nullptr;
  EXPECT_EQ(DSMCCOCCtrl_getLocalProp(nullptr, 1, &out), -1);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][getLocalProp]me == NULL!\n"));
  int other = 7;
  locked([&] { EXPECT_EQ(DSMCCOCCtrl_getLocalProp(c, 2, &other), 0); });
  EXPECT_EQ(other, 7) << "other properties yield nothing";
  EXPECT_EQ(setUvoStockApplicationFlag(c, 8, 1), 1);
  EXPECT_FALSE(logged("app_type = 0x"));
  EXPECT_EQ(setUvoStockApplicationFlag(c, 7, 1), 1);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][findGroupByModuleId]app_type = 0x7!\n"));
  EXPECT_EQ(c->flags2 & DSMCC_OC_FLAGS2_STOCK, DSMCC_OC_FLAGS2_STOCK);
  keepOCFiles(c, 1);
  EXPECT_EQ(c->flags & DSMCC_OC_FLAG_KEEP_FILES, DSMCC_OC_FLAG_KEEP_FILES);
  DSMCCOCCtrl_setLastDsiTime(c, 0x123456789ABCull);
  EXPECT_EQ(DSMCCOCCtrl_getLastDsiTime(c), 0x56789ABCull);
  c->module_count = 3;
  EXPECT_EQ(DSMCCOCCtrl_getModuleCount(c), 0) << "0 until the paths are ready";
  c->data->flags |= DSMCC_OCDATA_PATHS_READY;
  EXPECT_EQ(DSMCCOCCtrl_getModuleCount(c), 3);
  c->module_count = 0;
  EXPECT_EQ(DSMCCOCCtrl_isPathReady(c), 1);
  EXPECT_EQ(DSMCCOCCtrl_isRootReady(c), 0);
  char path[256] = "unchanged";
  locked([&] { EXPECT_EQ(getExtraPathInfo(c, path), 0); });
  EXPECT_STREQ(path, "unchanged") << "no file manager in this stack";
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][getExtraPathInfo]  cann't get extra path info for oc(0x1.0x1.0x101.0xa)! \n"));
}

TEST_F(Controller, DirectoryListingsAnswerByWhatIsKnown) {
  DSMCCOCCtrl *c = make();
  char **names = nullptr;
  int count = 0;
  EXPECT_EQ(dsmcc_get_dir_subobject("dvb://1.1.101.a/pages", &names, &count, 0, 0), -1);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][dsmcc_get_dir_subobject] No oc found for dirname: dvb://1.1.101.a/pages\n"));
  manager_.byUrl = c;
  EXPECT_EQ(dsmcc_get_dir_subobject("dvb://1.1.101.a/pages", &names, &count, 0, 0), 0);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][OC/GateWay]  OC(0x1.0x1.0x101.0xa)  has not ready! \n"));
  c->data->flags |= DSMCC_OCDATA_ROOT_READY;
  EXPECT_EQ(dsmcc_get_dir_subobject("dvb://1", &names, &count, 0, 0), -4);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][dsmcc_get_dir_subobject] dispose dirname error.\n"));
  count = 5;
  EXPECT_EQ(dsmcc_get_dir_subobject("dvb://1.1.101.a/pages", &names, &count, 0, 0), -5);
  EXPECT_EQ(count, -1);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][dsmcc_get_dir_subobject] 'pages' no found.\n"));
}

// The carousel's root in the flash cache, over the simulator's flash under a temporary root:
// deleting the controller removes it.
class CarouselRoot : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
    manager_.install();
  }
  void TearDown() override {
    manager_.uninstall();
    dvbtest::SimulatedFlash::stop();
    DvbTest::TearDown();
  }
  dsmcctest::ManagerStandIn manager_;
};

// The link writer opens the cache file with the path, appends the modules' bytes in the order
// given and closes it: one file equal to their concatenation. Without an open file it refuses.
TEST_F(CarouselRoot, TheLinkWriterWritesOneCacheFile) {
  OCModuleLink slot{};
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(DSMCCOCCtrl_procModuleLink(&slot, bytes, 3), -1);
  ASSERT_EQ(sdk_ffs_dir_create_path("/OC01010a/"), 0);
  const char *path = "/OC01010a/linked.bin";
  ASSERT_EQ(DSMCCOCCtrl_procModuleLink(&slot, reinterpret_cast<const uint8_t *>(path), -1), 0);
  dsmcctest::Bytes whole;
  for (int part = 0; part < 3; ++part) {
    const dsmcctest::Bytes piece(1000 + static_cast<size_t>(part), static_cast<uint8_t>(0x40 + part));
    whole.insert(whole.end(), piece.begin(), piece.end());
    EXPECT_EQ(DSMCCOCCtrl_procModuleLink(&slot, piece.data(), static_cast<int>(piece.size())), 0);
  }
  EXPECT_EQ(DSMCCOCCtrl_procModuleLink(&slot, nullptr, 0), 0);
  EXPECT_EQ(slot.file.flash, 0);
  const int fd = sdk_ffs_file_open(path, "rb");
  ASSERT_GT(fd, 0);
  dsmcctest::Bytes back(whole.size() + 16);
  const int n = sdk_ffs_file_read(fd, back.data(), static_cast<int>(back.size()));
  sdk_ffs_file_close(fd);
  back.resize(static_cast<size_t>(std::max(n, 0)));
  EXPECT_EQ(back, whole);
}

TEST_F(CarouselRoot, DeleteRemovesTheRootFromTheCache) {
  const DvbCarouselOpenRequest r = request();
  DSMCCOCCtrl *c = DSMCCOCCtrl_new(manager_.handle(), &r);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(sdk_ffs_dir_create_path("/OC01010a/pages/"), 0);
  ASSERT_NE(sdk_ffs_dir_exist("/OC01010a/"), 0);
  const DvbCarouselOpenRequest extra = request(0x0105);
  getExisted(c, &extra);
  setFlagAutoMount(c, 1);
  DSMCCOCCtrl_delete(c);
  EXPECT_EQ(sdk_ffs_dir_exist("/OC01010a/"), 0);
  EXPECT_NE(sdk_ffs_dir_exist("/"), -1);
}

// ---- The tick and the DSI ----

// The controller driven by hand on a PID that carries nothing, with the clock held, so that
// every time-out is stepped to; or, in RealPath, mounted on the fixture's PID.
class Dsi : public Controller {
 protected:
  void TearDown() override {
    Controller::TearDown();
    sdk_testClock_reset();
  }
  DSMCCOCCtrl *quiet() {
    DvbCarouselOpenRequest r = request();
    r.pid = 0x1F1;
    DSMCCOCCtrl *c = make(r);
    c->flags |= DSMCC_OC_FLAG_MOUNTED;  // mounted, ticked by the test alone
    return c;
  }
  int tick(DSMCCOCCtrl *c) {
    int result = 0;
    locked([&] { result = DSMCCOCCtrl_proc(c, 0, 0, 0); });
    return result;
  }
  static void step(int64_t ms) { sdk_testClock_advance(ms); }
  // The fixture's DSI with another version, transaction id or extension.
  static dsmcctest::Bytes dsiWith(const dsmcctest::Bytes &dsi, int version, uint32_t transaction, int extension = -1) {
    dsmcctest::Bytes s = dsi;
    s[5] = static_cast<uint8_t>((s[5] & 0xC1) | (version & 0x1F) << 1);
    for (int i = 0; i < 4; ++i) s[12 + i] = static_cast<uint8_t>(transaction >> (24 - 8 * i));
    const uint16_t e = static_cast<uint16_t>(extension < 0 ? transaction & 0xFFFF : extension);
    s[3] = static_cast<uint8_t>(e >> 8);
    s[4] = static_cast<uint8_t>(e);
    return s;
  }
  int feed(DvbFilterCallback callback, DSMCCOCCtrl *c, const dsmcctest::Bytes &s) {
    int result = 0;
    locked([&] { result = callback(c, s.data(), static_cast<int>(s.size())); });
    return result;
  }
  // A controller whose initial DSI is parsed, in the idle state.
  DSMCCOCCtrl *afterInitialDsi(const dsmcctest::OcFixture &f) {
    DSMCCOCCtrl *c = quiet();
    c->filter_status = DSMCC_DSI_INITIAL;
    EXPECT_EQ(feed(DSMCCOCCtrl_parseDSMCC_UN, c, f.dsi), 0);
    c->filter_status = DSMCC_DSI_IDLE;
    return c;
  }
};

// Over the fixture's stream, the initial filter (every DSI and DII of the PID) brings the DSI
// and the DII: the gateway's module becomes the root module and the DII it names the root
// transaction, which the DII finds again (one transaction) and fills with the sidecar's modules,
// one group each; then the controller watches the DSI alone (1024 -> 1536 -> 2).
TEST_F(Dsi, TheInitialFilterFindsTheDsiTheDiiAndTheModules) {
  const dsmcctest::OcFixture f = dsmcctest::OcFixture::load();
  DSMCCOCCtrl *c = make();
  locked([&] { setFlagAutoMount(c, 1); });
  ASSERT_TRUE(waitFor([&] { return (c->flags2 & DSMCC_OC_FLAGS2_INITIAL_DONE) != 0; }));
  EXPECT_TRUE(logged("for filtering DSI/DII: (0x1/0x1/0x101/0xa)"));
  const auto &modules = f.carousel["modules"];
  EXPECT_TRUE(filtersOf(c, DSMCCOCCtrl_parseDSMCC_UN).empty());
  locked([&] {
    EXPECT_EQ(c->filter_status, static_cast<uint32_t>(DSMCC_DSI_IDLE));
    EXPECT_EQ(c->dsi_filter, 0);
    EXPECT_EQ(c->transaction_id, f.carousel["dsi_transaction_id"].get<uint32_t>());
    EXPECT_EQ(c->root_module_id, modules[0]["id"].get<int>());
    EXPECT_EQ(c->dsi_version, 0);
    EXPECT_EQ(c->block_size, f.carousel["block_size"].get<uint32_t>());
    ASSERT_EQ(c->transaction_count, 1);
    OCTransaction *t = c->root_transaction;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, c->transactions[0]);
    EXPECT_EQ(t->transaction_id, f.carousel["dii_transaction_id"].get<uint32_t>());
    EXPECT_EQ(t->association_tag, f.carousel["association_tag"].get<int>());
    EXPECT_EQ(t->flags & (OC_TRANSACTION_FLAG_ROOT | OC_TRANSACTION_FLAG_MODULES | OC_TRANSACTION_FLAG_MODULES_TOO),
              OC_TRANSACTION_FLAG_ROOT | OC_TRANSACTION_FLAG_MODULES | OC_TRANSACTION_FLAG_MODULES_TOO);
    EXPECT_EQ(t->dii_version, 0);
    EXPECT_EQ(t->module_count, static_cast<int>(modules.size()));
    EXPECT_NE(t->timer, nullptr);
    ASSERT_EQ(c->module_count, static_cast<int>(modules.size()));
    ASSERT_EQ(c->group_count, static_cast<int>(modules.size()));
    for (size_t i = 0; i < modules.size(); ++i) {
      const OCModule *m = c->modules[i];
      EXPECT_EQ(m->module_id, modules[i]["id"].get<int>());
      EXPECT_EQ(m->module_size, modules[i]["size"].get<uint32_t>());
      EXPECT_EQ(m->version, modules[i]["version"].get<int>());
      EXPECT_EQ(m->association_tag, f.carousel["association_tag"].get<int>());
      EXPECT_EQ(m->group, c->groups[i]);
      EXPECT_EQ(c->groups[i]->base, m->module_id);
      EXPECT_EQ(c->groups[i]->count, 1);
    }
    EXPECT_GT(c->last_dsi_time, 0u);
  });
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][ServiceGatewayInfo] PID=0x1f0"));
  EXPECT_TRUE(logged("DII transactionId=0x80000004"));
}

// The DSI filter's time-outs, stepped to with the held clock: each row the state before, the
// time stepped, and the state and filter after the tick.
TEST_F(Dsi, TheDsiFilterTimeOuts) {
  sdk_testClock_hold(1);
  const dsmcctest::OcFixture f = dsmcctest::OcFixture::load();
  DSMCCOCCtrl *c = afterInitialDsi(f);
  struct Row {
    const char *what;
    int64_t step;
    uint32_t status;
    DvbFilterCallback filter;  // the open filter's callback, null for none
  };
  auto check = [&](const std::vector<Row> &rows) {
    for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      step(row.step);
      tick(c);
      EXPECT_EQ(c->filter_status, row.status);
      const auto open = filtersOf(c);
      if (!row.filter) {
        EXPECT_TRUE(open.empty());
        EXPECT_EQ(c->dsi_filter, 0);
      } else {
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0].callback, row.filter);
        EXPECT_GT(c->dsi_filter, 0);
      }
    }
  };
  // The initial filter: placed, kept 10 s, placed again at once after its expiry.
  c->filter_status = DSMCC_DSI_NONE;
  c->dsi_time = 0;
  c->flags2 = 0;
  check({{"initial placed", 0, DSMCC_DSI_INITIAL, DSMCCOCCtrl_parseDSMCC_UN},
         {"initial at 10 s", 10000, DSMCC_DSI_INITIAL, DSMCCOCCtrl_parseDSMCC_UN},
         {"initial expired", 1, DSMCC_DSI_NONE, nullptr},
         {"initial placed again", 0, DSMCC_DSI_INITIAL, DSMCCOCCtrl_parseDSMCC_UN}});
  locked([&] { DSMCCOCCtrl_removeFilter(c, c->dsi_filter); });
  c->dsi_filter = 0;
  // The DSI monitor: placed, a DSI re-arms it 10 s later, 60 s of silence close it, placed again
  // 6 s after that.
  c->filter_status = DSMCC_DSI_WANTED;
  c->dsi_time = 0;
  check({{"monitor placed", 0, DSMCC_DSI_MONITOR, DSMCCOCCtrl_parseSection}});
  const auto monitor = filtersOf(c);
  ASSERT_EQ(monitor.size(), 1u);
  EXPECT_EQ(monitor[0].tableIdExtension, 0x0002);
  EXPECT_EQ(monitor[0].extensionMask, 0xFFFE);
  // The paths-ready option comes once the stream has made the carousel ready; not asked here.
  EXPECT_EQ(monitor[0].flags & ~DSMCC_FILTER_PATHS_READY, 10u);
  EXPECT_EQ(feed(DSMCCOCCtrl_parseSection, c, f.dsi), 0);
  EXPECT_EQ(c->filter_status, static_cast<uint32_t>(DSMCC_DSI_MONITOR_PARSED));
  check({{"a DSI closes it", 0, DSMCC_DSI_IDLE, nullptr},
         {"idle to 10 s", 9999, DSMCC_DSI_IDLE, nullptr},
         {"wanted at 10 s", 1, DSMCC_DSI_WANTED, nullptr},
         {"re-armed", 0, DSMCC_DSI_MONITOR, DSMCCOCCtrl_parseSection},
         {"silent 60 s", 60000, DSMCC_DSI_MONITOR, DSMCCOCCtrl_parseSection},
         {"silence closes it", 1, DSMCC_DSI_WANTED, nullptr},
         {"not again before 6 s", 5999, DSMCC_DSI_WANTED, nullptr},
         {"placed again at 6 s", 1, DSMCC_DSI_MONITOR, DSMCCOCCtrl_parseSection}});
  EXPECT_TRUE(logged("expired"));
  // Kept open (a stock-application carousel): the DSI leaves it open, with 0x1000.
  locked([&] { DSMCCOCCtrl_removeFilter(c, c->dsi_filter); });
  c->dsi_filter = 0;
  c->flags |= DSMCC_OC_FLAG_KEEP_DSI_FILTER;
  c->filter_status = DSMCC_DSI_WANTED;
  c->dsi_time = 0;
  check({{"kept monitor placed", 0, DSMCC_DSI_MONITOR, DSMCCOCCtrl_parseSection}});
  EXPECT_EQ(filtersOf(c)[0].flags & ~DSMCC_FILTER_PATHS_READY, 0x1000u | 10u);
  feed(DSMCCOCCtrl_parseSection, c, f.dsi);
  check({{"a DSI keeps it", 0, DSMCC_DSI_IDLE, DSMCCOCCtrl_parseSection},
         {"still open", 20000, DSMCC_DSI_IDLE, DSMCCOCCtrl_parseSection}});
  locked([&] { DSMCCOCCtrl_removeFilter(c, c->dsi_filter); });
  c->dsi_filter = 0;
  check({{"closed elsewhere, placed again", 0, DSMCC_DSI_IDLE, DSMCCOCCtrl_parseSection}});
}

// With the SI engine's 128 filters in use the initial filter is refused; it is asked again
// 500 ms later and placed once a slot frees.
TEST_F(Dsi, ARefusedFilterIsAskedAgainAfterHalfASecond) {
  sdk_testClock_hold(1);
  DSMCCOCCtrl *c = quiet();
  std::vector<int> taken;
  locked([&] {
    for (int i = 0; i < DVBSI_FILTER_SLOTS + 1; ++i) {
      const int index = DSMCCOCCtrl_addFilter(c, 0x1F2, 0x3C, static_cast<uint16_t>(i), 0xFFFF, &taken, onSection, 0, 0);
      if (index <= 0) break;
      taken.push_back(index);
    }
  });
  ASSERT_FALSE(taken.empty());
  tick(c);
  EXPECT_EQ(c->filter_status, static_cast<uint32_t>(DSMCC_DSI_NONE));
  EXPECT_EQ(c->dsi_filter, 0);
  locked([&] { DSMCCOCCtrl_removeFilter(c, taken.back()); });
  taken.pop_back();
  step(499);
  tick(c);
  EXPECT_EQ(c->filter_status, static_cast<uint32_t>(DSMCC_DSI_NONE)) << "not before 500 ms";
  step(1);
  tick(c);
  EXPECT_EQ(c->filter_status, static_cast<uint32_t>(DSMCC_DSI_INITIAL));
  EXPECT_GT(c->dsi_filter, 0);
  locked([&] {
    for (int index : taken) DSMCCOCCtrl_removeFilter(c, index);
  });
}

// The tick's answers: nothing done for a disabled carousel or one not mounted, and a manager's
// message only looks the service up.
TEST_F(Dsi, TheTickOfADisabledOrUnmountedController) {
  DSMCCOCCtrl *c = quiet();
  c->public_flags |= 1;
  EXPECT_EQ(tick(c), -2);
  c->public_flags = 0;
  c->flags &= ~DSMCC_OC_FLAG_MOUNTED;
  EXPECT_EQ(tick(c), -1);
  EXPECT_EQ(c->filter_status, static_cast<uint32_t>(DSMCC_DSI_NONE));
  c->flags |= DSMCC_OC_FLAG_MOUNTED;
  locked([&] { EXPECT_EQ(DSMCCOCCtrl_proc(c, 1, 49, 0), 0); });
  EXPECT_EQ(c->filter_status, static_cast<uint32_t>(DSMCC_DSI_NONE)) << "a message places no filter";
  c->filter_status = 0x55;
  EXPECT_EQ(tick(c), 0);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCCtrl_proc]me->filter_status = 0x55!\n"));
}

// Sections the DSI callbacks do not take, and DSIs whose lengths run past the message: each
// logged with its line and dropped, the gateway unchanged.
TEST_F(Dsi, SectionsTheDsiCallbacksDrop) {
  const dsmcctest::OcFixture f = dsmcctest::OcFixture::load();
  DSMCCOCCtrl *c = quiet();
  dsmcctest::Bytes ddb = f.dsi;
  ddb[0] = 0x3C;
  dsmcctest::Bytes other = f.dsi;
  other[10] = 0x10;
  other[11] = 0x03;
  c->filter_status = DSMCC_DSI_INITIAL;
  EXPECT_EQ(feed(DSMCCOCCtrl_parseDSMCC_UN, c, ddb), -1);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCCtrl_parseDSMCC_UN]data[0] = 0x3c!\n"));
  EXPECT_EQ(feed(DSMCCOCCtrl_parseDSMCC_UN, c, other), -1);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCCtrl_parseDSMCC_UN]messageId = 0x1003!\n"));
  EXPECT_EQ(feed(DSMCCOCCtrl_parseDSMCC_UN, c, dsmcctest::Bytes(f.dsi.begin(), f.dsi.begin() + 15)), -1);
  c->filter_status = DSMCC_DSI_IDLE;
  EXPECT_EQ(feed(DSMCCOCCtrl_parseSection0, c, f.dsi), -1);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCCtrl_parseSection0] parse dsi unexpected status: 2\n"));
  c->filter_status = DSMCC_DSI_NONE;
  EXPECT_EQ(feed(DSMCCOCCtrl_parseSection, c, f.dsi), 0);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCCtrl_parseSection] parse dsi unexpected status: 1024\n"));
  EXPECT_EQ(c->root_module_id, 0xFFFF);
  EXPECT_EQ(c->transaction_count, 0);

  // Lengths past the message: the compatibility descriptor's, the private data's, and the
  // gateway's user info inside it.
  const size_t compatibility = 8 + 12 + 20;
  const size_t privateLength = compatibility + 2;
  struct Case {
    const char *what;
    size_t at;
    uint16_t value;
  };
  for (const Case &k : std::vector<Case>{{"compatibility", compatibility, 0x7FF0},
                                         {"private data", privateLength, 0x7FF0}}) {
    SCOPED_TRACE(k.what);
    sdktest::Capture::clear();
    dsmcctest::Bytes bad = f.dsi;
    bad[k.at] = static_cast<uint8_t>(k.value >> 8);
    bad[k.at + 1] = static_cast<uint8_t>(k.value);
    locked([&] { DSMCCOCCtrl_parseDSI(c, bad.data() + 8, static_cast<int>(bad.size()) - 12); });
    EXPECT_TRUE(logged("[DVBCORE][DSMCC][OC/DSI] Wrong DSI data receiving\n"));
    EXPECT_EQ(c->root_module_id, 0xFFFF);
    EXPECT_EQ(c->transaction_count, 0);
  }
  const dsmcctest::Bytes ior = f.gatewayIor();
  int result = 0;
  locked([&] { result = ServiceGatewayInfo(c, ior.data(), ior.data() + ior.size() - 1); });
  EXPECT_LT(result, 0) << "a gateway cut short";
  EXPECT_EQ(c->transaction_count, 0);
}

// A DSI on the monitor after the initial one: the same version and id are not a change; a new
// version resets the carousel and says so (1082 with the ids, 1043 with the page) before the
// new DSI is parsed; a changed bit 16 is logged and counted as a change; an extension that
// differs from the id is a mismatch, dropped.
TEST_F(Dsi, ChangesOfTheDsiOnTheMonitor) {
  const dsmcctest::OcFixture f = dsmcctest::OcFixture::load();
  DSMCCOCCtrl *c = afterInitialDsi(f);
  ASSERT_EQ(c->root_module_id, 0);
  ASSERT_EQ(c->transaction_count, 1);
  manager_.taken();
  const DSMCCOCIdsRecord ids{1, 1, 0x101, 0x0a, 0};
  const std::vector<Notice> reset{{DVB_MESSAGE_OC_CHANGED, 0, ids}, {DVB_MESSAGE_OC_RELOAD_PAGE, 0, {}, "dvb://current/index.htm"}};
  struct Case {
    const char *what;
    dsmcctest::Bytes section;
    const char *log;
    bool resets;
    uint8_t version;
  };
  for (const Case &k : std::vector<Case>{
           {"same", f.dsi, "[DSMCCOCCtrl_parseSection] DSI not changed...", false, 0},
           {"bit 0 of the id only", dsiWith(f.dsi, 0, 0x80000003), "[DSMCCOCCtrl_parseSection] DSI changed!!!", true, 0},
           {"new version", dsiWith(f.dsi, 1, 0x80000003), "[DSMCCOCCtrl_parseSection] DSI changed!!!", true, 1},
           {"bit 16 changed", dsiWith(f.dsi, 1, 0x80010003),
            "[DVBCORE][DSMCC][DSMCCOCCtrl_parseSection]DSI transactionId should toggle 0-bit!\n", true, 1},
           {"mismatch", dsiWith(f.dsi, 1, 0x80010003, 0x0007), "[DSMCCOCCtrl_parseSection] transaction mismatch!", false, 1},
       }) {
    SCOPED_TRACE(k.what);
    sdktest::Capture::clear();
    c->filter_status = DSMCC_DSI_IDLE;
    EXPECT_EQ(feed(DSMCCOCCtrl_parseSection, c, k.section), 0);
    EXPECT_TRUE(logged(k.log));
    EXPECT_EQ(manager_.taken(), k.resets ? reset : std::vector<Notice>{});
    EXPECT_EQ(c->dsi_version, k.version);
    EXPECT_EQ(c->flags & DSMCC_OC_FLAG_DSI_CHANGED, 0u);
    EXPECT_EQ(c->root_module_id, 0) << "the gateway read again after a reset";
    EXPECT_EQ(c->transaction_count, 1);
  }
  EXPECT_EQ(c->transaction_id, 0x80010003u);
}

// Transactions: one per id with bit 0 ignored, kept sorted, the list grown by 4.
TEST_F(Dsi, TransactionsAreOnePerIdAndSorted) {
  DSMCCOCCtrl *c = quiet();
  locked([&] {
    for (uint32_t id : {0x80000008u, 0x80000004u, 0x80000005u, 0x80000006u, 0x80000002u, 0x80000009u})
      ASSERT_NE(obtainTransaction(c, id), nullptr);
  });
  ASSERT_EQ(c->transaction_count, 4);
  EXPECT_EQ(c->transaction_capacity, 4);
  std::vector<uint32_t> ids;
  for (int i = 0; i < c->transaction_count; ++i) ids.push_back(c->transactions[i]->transaction_id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x80000002u, 0x80000004u, 0x80000006u, 0x80000008u}));
  locked([&] { obtainTransaction(c, 0x80000001u); });
  EXPECT_EQ(c->transaction_count, 5);
  EXPECT_EQ(c->transaction_capacity, 8);
  EXPECT_EQ(c->transactions[0]->transaction_id, 0x80000001u);
  int result = 0;
  locked([&] { result = OCTransaction_onEvent(c->transactions[0], 0, 0, 0); });
  EXPECT_EQ(result, 0);
  c->flags &= ~DSMCC_OC_FLAG_MOUNTED;
  locked([&] { result = OCTransaction_onEvent(c->transactions[0], 0, 0, 0); });
  EXPECT_EQ(result, -1);
}

// ---- DIIs ----

struct ModuleSpec {
  uint16_t id;
  uint32_t size = 1000;
  uint8_t version = 0;
  dsmcctest::Bytes userInfo{};
  int selectorTaps = 0;  // further taps with a one-byte selector
  int infoExtra = 0;     // declared moduleInfoLength beyond the bytes
  int userExtra = 0;     // declared userInfoLength beyond the bytes
};

// n big-endian bytes of v (bytes beyond its four are 0).
void put(dsmcctest::Bytes &b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(i < 4 ? static_cast<uint8_t>(v >> (8 * i)) : 0);
}

// A DII section (CRC left zero: the callbacks get sections whose CRC the SI engine checked).
dsmcctest::Bytes diiSection(uint32_t transaction, uint8_t version, const std::vector<ModuleSpec> &modules,
                            const dsmcctest::Bytes &privateData = {}, int privateExtra = 0, uint16_t tag = 0x0a) {
  dsmcctest::Bytes body;
  put(body, 1, 4);      // downloadId
  put(body, 4066, 2);   // blockSize
  put(body, 0, 10);     // windowSize, ackPeriod, tCDownloadWindow, tCDownloadScenario
  put(body, 0, 2);      // compatibilityDescriptorLength
  put(body, static_cast<uint32_t>(modules.size()), 2);
  for (const ModuleSpec &m : modules) {
    dsmcctest::Bytes info;
    put(info, 0, 12);
    put(info, 1 + static_cast<uint32_t>(m.selectorTaps), 1);
    put(info, 0, 2), put(info, 0x17, 2), put(info, tag, 2), put(info, 0, 1);
    for (int i = 0; i < m.selectorTaps; ++i) put(info, 1, 2), put(info, 0x16, 2), put(info, tag, 2), put(info, 1, 1), put(info, 0xAA, 1);
    put(info, static_cast<uint32_t>(m.userInfo.size()) + static_cast<uint32_t>(m.userExtra), 1);
    info.insert(info.end(), m.userInfo.begin(), m.userInfo.end());
    put(body, m.id, 2), put(body, m.size, 4), put(body, m.version, 1);
    put(body, static_cast<uint32_t>(info.size()) + static_cast<uint32_t>(m.infoExtra), 1);
    body.insert(body.end(), info.begin(), info.end());
  }
  put(body, static_cast<uint32_t>(privateData.size()) + static_cast<uint32_t>(privateExtra), 2);
  body.insert(body.end(), privateData.begin(), privateData.end());
  dsmcctest::Bytes message;
  put(message, 0x11, 1), put(message, 0x03, 1), put(message, 0x1002, 2), put(message, transaction, 4);
  put(message, 0xFF, 1), put(message, 0, 1), put(message, static_cast<uint32_t>(body.size()), 2);
  message.insert(message.end(), body.begin(), body.end());
  dsmcctest::Bytes s;
  const uint32_t sectionLength = static_cast<uint32_t>(message.size()) + 9;
  put(s, 0x3B, 1), put(s, 0xB000 | sectionLength, 2), put(s, transaction & 0xFFFF, 2);
  put(s, 0xC1u | (version & 0x1Fu) << 1, 1), put(s, 0, 1), put(s, 0, 1);
  s.insert(s.end(), message.begin(), message.end());
  put(s, 0, 4);
  return s;
}

class Dii : public Dsi {
 protected:
  // A quiet controller with the root transaction of 0x80000004 idle, as after the initial
  // filter, and the first DII `first` applied.
  OCTransaction *start(DSMCCOCCtrl *c, const dsmcctest::Bytes &first) {
    OCTransaction *t = nullptr;
    locked([&] {
      t = obtainTransaction(c, 0x80000004);
      t->association_tag = 0x0a;
      c->root_transaction = t;
      t->status = OC_TRANSACTION_IDLE;
    });
    EXPECT_EQ(feed(OCTransaction_parseSection, c, first), 0);
    manager_.taken();
    return t;
  }
  static std::vector<ModuleSpec> modulesOf(std::initializer_list<uint16_t> list) {
    std::vector<ModuleSpec> out;
    for (uint16_t id : list) out.push_back({id});
    return out;
  }
  static std::vector<uint16_t> moduleIds(const DSMCCOCCtrl *c) {
    std::vector<uint16_t> out;
    for (int i = 0; i < c->module_count; ++i) out.push_back(c->modules[i]->module_id);
    return out;
  }
};

// DIIs that cannot be decoded: -200 with the error's report, and no module changed.
TEST_F(Dii, UndecodableDiisChangeNoModule) {
  const dsmcctest::Bytes unknown = {0x70, 1, 0, 0x71, 1, 0, 0x72, 1, 0};
  struct Case {
    const char *what;
    std::vector<ModuleSpec> modules;
    dsmcctest::Bytes privateData;
    int privateExtra;
    int error;
  };
  const std::vector<Case> cases = {
      {"module info past the message", {{1}, {2, 1000, 1, {}, 0, 200}}, {}, 0, 0},
      {"user info past the module info", {{1}, {2, 1000, 1, {}, 0, 0, 5}}, {}, 0, 0},
      {"a descriptor past the user info", {{1}, {2, 1000, 1, {0xF6, 9}}}, {}, 0, 0},
      {"17 selector taps", {{1}, {2, 1000, 1, {}, 17}}, {}, 0, 1},
      {"a third unknown user info descriptor", {{1}, {2, 1000, 1, unknown}}, {}, 0, 2},
      {"private data past the message", {{1}, {2, 1000, 1}}, {}, 300, 0},
      {"a private descriptor past the private data", {{1}, {2, 1000, 1}}, {0x8E, 4, 1}, 0, 0},
      {"a third unknown private descriptor", {{1}, {2, 1000, 1}}, unknown, 0, 3},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    sdktest::Capture::clear();
    DSMCCOCCtrl *c = quiet();
    OCTransaction *t = start(c, diiSection(0x80000004, 0, modulesOf({1, 2})));
    ASSERT_EQ(c->module_count, 2);
    const uint32_t flags = c->flags;
    int result = 0;
    const dsmcctest::Bytes s = diiSection(0x80000004, 1, k.modules, k.privateData, k.privateExtra);
    locked([&] { result = OCTransaction_parseDII(t, s.data() + 8, static_cast<int>(s.size()) - 12); });
    EXPECT_EQ(result, -200);
    EXPECT_TRUE(logged("error_code=" + std::to_string(k.error) + "   unknown data found when parse DII section!!"));
    EXPECT_EQ(c->modules[1]->version, 0) << "no module changed";
    EXPECT_EQ(c->flags, flags);
    EXPECT_EQ(t->flags & OC_TRANSACTION_FLAG_KEEP_FILTER, 0u);
    EXPECT_TRUE(manager_.taken().empty());
  }
  // Two unknown descriptors are still read.
  DSMCCOCCtrl *c = quiet();
  start(c, diiSection(0x80000004, 0, {{1, 1000, 0, {0x70, 1, 0, 0x71, 1, 0}}}, {0x70, 0, 0x71, 0}));
  EXPECT_EQ(moduleIds(c), (std::vector<uint16_t>{1}));
}

// The module descriptors set each module's flags; the private ones the controller's.
TEST_F(Dii, DescriptorsOfModulesAndOfTheDii) {
  DSMCCOCCtrl *c = quiet();
  const std::vector<ModuleSpec> modules = {
      {1, 100, 0, {0x81, 8, 1, 0, 2, 0, 0, 0, 100, 0}},      // dynamic
      {2, 100, 0, {0x04, 3, 0, 0, 3}},                        // first of a link, next 3
      {3, 100, 0, {0x04, 3, 2, 0, 9}},                        // last of a link
      {4, 100, 0, {0x09, 5, 0x08, 0, 0, 0x10, 0}},            // zlib
      {5, 100, 0, {0x09, 5, 0x01, 0, 0, 0x10, 0}},            // another method
      {6, 100, 0, {0xF8, 0}},                                 // embedded A/V
      {7, 100, 0, {0xF9, 0, 0xF6, 0}},                        // mosaic with a time-stamp file
  };
  const dsmcctest::Bytes privateData = {0x8D, 6, 2, 'a', 'b', 2, 'c', 'd', 0x8A, 0, 0x8E, 1, 1};
  OCTransaction *t = start(c, diiSection(0x80000004, 0, modules, privateData));
  ASSERT_EQ(moduleIds(c), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7}));
  const uint32_t kept = OC_MODULE_FLAG_DYNAMIC | OC_MODULE_FLAG_LINK_MASK | OC_MODULE_FLAG_COMPRESSED |
                        OC_MODULE_FLAG_EMBEDDED_AV | OC_MODULE_FLAG_TIME_STAMP;
  const std::vector<uint32_t> flags = {OC_MODULE_FLAG_DYNAMIC,
                                       1u << OC_MODULE_FLAG_LINK_SHIFT,
                                       3u << OC_MODULE_FLAG_LINK_SHIFT,
                                       OC_MODULE_FLAG_COMPRESSED,
                                       OC_MODULE_FLAG_COMPRESSED,
                                       OC_MODULE_FLAG_EMBEDDED_AV,
                                       OC_MODULE_FLAG_EMBEDDED_AV | OC_MODULE_FLAG_TIME_STAMP};
  for (size_t i = 0; i < flags.size(); ++i) EXPECT_EQ(c->modules[i]->flags & kept, flags[i]) << "module " << i + 1;
  EXPECT_EQ(c->modules[1]->next_module_id, 3);
  EXPECT_EQ(c->modules[2]->next_module_id, 0xFFFF);
  EXPECT_EQ(c->modules[0]->next_module_id, 0xFFFF);
  EXPECT_TRUE(logged("compression method 0x1 is not zlib"));
  EXPECT_TRUE(logged("dynamic moduleId=0x1"));
  EXPECT_EQ(t->flags & OC_TRANSACTION_FLAG_KEEP_FILTER, OC_TRANSACTION_FLAG_KEEP_FILTER);
  EXPECT_EQ(c->flags & DSMCC_OC_FLAG_BROADCASTER_CONVENTION, DSMCC_OC_FLAG_BROADCASTER_CONVENTION);
  EXPECT_EQ(c->flags & DSMCC_OC_FLAG_KEEP_DSI_FILTER, DSMCC_OC_FLAG_KEEP_DSI_FILTER);
  // 1062 went out before start() took the notices: feed the DII to another controller.
  DvbCarouselOpenRequest r = request(0x0102);
  r.pid = 0x1F1;
  DSMCCOCCtrl *d = make(r);
  d->flags |= DSMCC_OC_FLAG_MOUNTED;
  OCTransaction *u = nullptr;
  locked([&] {
    u = obtainTransaction(d, 0x80000004);
    u->status = OC_TRANSACTION_IDLE;
  });
  manager_.taken();
  feed(OCTransaction_parseSection, d, diiSection(0x80000004, 0, modules, privateData));
  EXPECT_EQ(manager_.taken(), (std::vector<Notice>{{DVB_MESSAGE_OC_TEXTS, 0, {}, "dvb://1.1.102.a/cd"}}));
}

// DIIs after the first: the same DII changes nothing; one more module, or another range of
// module ids, resets the carousel (1080, 1082, 1043); a module's new version is applied to it
// alone (1044 with its PID and id unless monitored, 1080, its data released); an id differing
// in bit 0 is the same transaction.
TEST_F(Dii, LaterDiis) {
  const DSMCCOCIdsRecord ids{1, 1, 0x101, 0x0a, 0};
  const std::vector<Notice> reset{{DVB_MESSAGE_OC_UPDATED, 0, ids},
                                  {DVB_MESSAGE_OC_CHANGED, 0, ids},
                                  {DVB_MESSAGE_OC_RELOAD_PAGE, 0, {}, "dvb://current/index.htm"}};
  struct Case {
    const char *what;
    dsmcctest::Bytes second;
    bool resets;
    const char *log;
  };
  const std::vector<ModuleSpec> changed = {{1}, {2, 1000, 1}, {3}};
  const std::vector<Case> cases = {
      {"the same", diiSection(0x80000004, 0, modulesOf({1, 2, 3})), false, "DII 3 modules' information not changed..."},
      {"one more module", diiSection(0x80000004, 1, modulesOf({1, 2, 3, 4})), true, "modules count changed: 3 => 4"},
      {"another id range", diiSection(0x80000004, 1, modulesOf({1, 2, 5})), true, "modules' ID changed -- min: 0x1 => 0x1, max: 0x3 => 0x5"},
      {"a new version", diiSection(0x80000004, 1, changed), false, "DII 1 modules' versions changed!!!"},
      {"a new version, bit 0 toggled", diiSection(0x80000005, 1, changed), false, "DII 1 modules' versions changed!!!"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    sdktest::Capture::clear();
    DSMCCOCCtrl *c = quiet();
    start(c, diiSection(0x80000004, 0, modulesOf({1, 2, 3})));
    ASSERT_EQ(moduleIds(c), (std::vector<uint16_t>{1, 2, 3}));
    locked([&] {
      auto *block = static_cast<OCDataBlock *>(DVBC_CALLOC(1, sizeof(OCDataBlock)));
      c->modules[1]->blocks = block;
      c->modules[1]->data_size = 10;
      c->modules[1]->flags |= OC_MODULE_FLAG_READY;
    });
    ASSERT_EQ(c->transaction_count, 1);
    c->transactions[0]->status = OC_TRANSACTION_IDLE;
    EXPECT_EQ(feed(OCTransaction_parseSection, c, k.second), 0);
    EXPECT_TRUE(logged(k.log));
    const std::vector<Notice> notices = manager_.taken();
    if (k.resets) {
      EXPECT_EQ(notices, reset);
      EXPECT_EQ(c->transaction_count, 0);
      EXPECT_EQ(c->module_count, 0);
      EXPECT_TRUE(logged("oc be reset, return now."));
      continue;
    }
    ASSERT_EQ(c->module_count, 3);
    const OCModule *m = c->modules[1];
    if (std::string(k.what) == "the same") {
      EXPECT_TRUE(notices.empty());
      EXPECT_NE(m->blocks, nullptr);
      continue;
    }
    EXPECT_EQ(m->version, 1);
    EXPECT_EQ(m->blocks, nullptr) << "its data released";
    EXPECT_EQ(m->data_size, 0u);
    EXPECT_EQ(m->flags & (OC_MODULE_FLAG_READY | OC_MODULE_FLAG_WAS_READY), OC_MODULE_FLAG_WAS_READY);
    EXPECT_EQ(c->modules[0]->version, 0);
    EXPECT_EQ(c->data->flags & DSMCC_OCDATA_FILES_CHANGED, DSMCC_OCDATA_FILES_CHANGED);
    EXPECT_EQ(notices, (std::vector<Notice>{{DVB_MESSAGE_OC_MODULE_CHANGED, 0x1F1u << 16 | 2, {}}, {DVB_MESSAGE_OC_UPDATED, 0, ids}}));
    EXPECT_EQ(c->transactions[0]->dii_version, 1);
  }
  // A module id the list does not hold, in a DII of the same count and range.
  sdktest::Capture::clear();
  DSMCCOCCtrl *c = quiet();
  start(c, diiSection(0x80000004, 0, modulesOf({1, 3, 9})));
  c->transactions[0]->status = OC_TRANSACTION_IDLE;
  EXPECT_EQ(feed(OCTransaction_parseSection, c, diiSection(0x80000004, 1, modulesOf({1, 4, 9}))), 0);
  EXPECT_TRUE(logged("no handle found in existed modules for moduleId=0x4! DII changed..."));
  EXPECT_EQ(manager_.taken(), reset);
  // A monitored module's new version sends no 1044 and asks for it again.
  DSMCCOCCtrl *e = quiet();
  start(e, diiSection(0x80000004, 0, modulesOf({1, 2})));
  e->modules[1]->flags |= OC_MODULE_FLAG_MONITORED;
  e->transactions[0]->status = OC_TRANSACTION_IDLE;
  feed(OCTransaction_parseSection, e, diiSection(0x80000004, 1, {{1}, {2, 1000, 1}}));
  EXPECT_EQ(manager_.taken(), (std::vector<Notice>{{DVB_MESSAGE_OC_UPDATED, 0, ids}}));
  EXPECT_EQ(e->modules[1]->flags & (OC_MODULE_FLAG_MONITOR_CHANGED | OC_MODULE_FLAG_RECEIVE_AGAIN),
            OC_MODULE_FLAG_MONITOR_CHANGED | OC_MODULE_FLAG_RECEIVE_AGAIN);
}

// Sections the DII callback does not take.
TEST_F(Dii, SectionsTheDiiCallbackDrops) {
  DSMCCOCCtrl *c = quiet();
  OCTransaction *t = start(c, diiSection(0x80000004, 0, modulesOf({1})));
  dsmcctest::Bytes other = diiSection(0x80000004, 0, modulesOf({1}));
  other[0] = 0x3C;
  EXPECT_EQ(feed(OCTransaction_parseSection, c, other), -1);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][OCTransaction_parseSection]data[0] = 0x3c!\n"));
  EXPECT_EQ(feed(OCTransaction_parseSection, c, diiSection(0x80000008, 0, modulesOf({1}))), -1) << "no such transaction";
  t->status = OC_TRANSACTION_WANTED;
  EXPECT_EQ(feed(OCTransaction_parseSection, c, diiSection(0x80000004, 0, modulesOf({1}))), 0);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][OCTransaction_parseSection] Unexpected transation:0x80000004/status: 4\n"));
  t->status = OC_TRANSACTION_IDLE;
  dsmcctest::Bytes mismatch = diiSection(0x80000004, 0, modulesOf({1}));
  mismatch[4] = 0x08;  // extension 0x0008 for transaction 0x80000004
  EXPECT_EQ(feed(OCTransaction_parseSection, c, mismatch), 0);
  EXPECT_TRUE(logged("[OCTransaction_parseSection] transaction mismatch!"));
  EXPECT_EQ(t->status, static_cast<uint32_t>(OC_TRANSACTION_IDLE));
}

// The DII filter's time-outs, as the DSI's: placed, re-armed 10 s after a DII, closed after 60 s
// without one and placed again 6 s later, on the PID of the transaction's tag.
TEST_F(Dii, TheDiiFilterTimeOuts) {
  sdk_testClock_hold(1);
  DSMCCOCCtrl *c = quiet();
  OCTransaction *t = start(c, diiSection(0x80000004, 0, modulesOf({1})));
  t->status = OC_TRANSACTION_WANTED;
  t->time = 0;
  t->flags |= OC_TRANSACTION_FLAG_SMALLEST;  // its modules' mounts are not this test's
  struct Row {
    const char *what;
    int64_t step;
    uint32_t status;
    bool open;
  };
  auto check = [&](const std::vector<Row> &rows) {
    for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      step(row.step);
      locked([&] { OCTransaction_onEvent(t, 0, 0, 0); });
      EXPECT_EQ(t->status, row.status);
      EXPECT_EQ(filtersOf(c).size(), row.open ? 1u : 0u);
      EXPECT_EQ(t->filter > 0, row.open);
    }
  };
  check({{"placed", 0, OC_TRANSACTION_FILTERING, true}});
  const auto filters = filtersOf(c);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].pid, 0x1F1) << "no service: the controller's PID";
  EXPECT_EQ(filters[0].tableIdExtension, 0x0004);
  EXPECT_EQ(filters[0].extensionMask, 0xFFFE);
  EXPECT_EQ(filters[0].callback, OCTransaction_parseSection);
  EXPECT_EQ(feed(OCTransaction_parseSection, c, diiSection(0x80000004, 0, modulesOf({1}))), 0);
  EXPECT_EQ(t->status, static_cast<uint32_t>(OC_TRANSACTION_FILTERING_PARSED));
  check({{"a DII closes it", 0, OC_TRANSACTION_IDLE, false},
         {"idle to 10 s", 9999, OC_TRANSACTION_IDLE, false},
         {"wanted at 10 s", 1, OC_TRANSACTION_WANTED, false},
         {"re-armed", 0, OC_TRANSACTION_FILTERING, true},
         {"silent 60 s", 60000, OC_TRANSACTION_FILTERING, true},
         {"silence closes it", 1, OC_TRANSACTION_WANTED, false},
         {"not again before 6 s", 5999, OC_TRANSACTION_WANTED, false},
         {"placed again at 6 s", 1, OC_TRANSACTION_FILTERING, true}});
  EXPECT_TRUE(logged("completed : transactions=1, groups=1, modules=1"));
}

// config.ini's carousel-rearm-ms sets when the DSI monitor and a DII filter are placed again
// after their section; without it, or with a value that is not a whole number of milliseconds
// (logged once), 10 s.
TEST_F(Dii, TheRearmIsTenSecondsOrTheConfiguredOne) {
  sdk_testClock_hold(1);
  const dsmcctest::OcFixture f = dsmcctest::OcFixture::load();
  struct Case {
    const char *line;
    int64_t rearm;
  };
  for (const Case &k : {Case{"", 10000}, Case{"carousel-rearm-ms = 1500\n", 1500},
                        Case{"carousel-rearm-ms = soon\n", 10000}}) {
    SCOPED_TRACE(k.line);
    configure(k.line);
    DSMCCOCCtrl *c = afterInitialDsi(f);
    c->filter_status = DSMCC_DSI_WANTED;
    c->dsi_time = 0;
    tick(c);
    ASSERT_EQ(c->filter_status, static_cast<uint32_t>(DSMCC_DSI_MONITOR));
    EXPECT_EQ(feed(DSMCCOCCtrl_parseSection, c, f.dsi), 0);
    tick(c);
    EXPECT_EQ(c->filter_status, static_cast<uint32_t>(DSMCC_DSI_IDLE));
    step(k.rearm - 1);
    tick(c);
    EXPECT_EQ(c->filter_status, static_cast<uint32_t>(DSMCC_DSI_IDLE)) << "the DSI monitor is not yet due";
    step(1);
    tick(c);
    EXPECT_EQ(c->filter_status, static_cast<uint32_t>(DSMCC_DSI_WANTED));

    DSMCCOCCtrl *d = quiet();
    OCTransaction *t = start(d, diiSection(0x80000004, 0, modulesOf({1})));
    t->flags |= OC_TRANSACTION_FLAG_SMALLEST;  // its modules' mounts are not this test's
    t->status = OC_TRANSACTION_WANTED;
    t->time = 0;
    auto event = [&] { locked([&] { OCTransaction_onEvent(t, 0, 0, 0); }); };
    event();
    ASSERT_EQ(t->status, static_cast<uint32_t>(OC_TRANSACTION_FILTERING));
    EXPECT_EQ(feed(OCTransaction_parseSection, d, diiSection(0x80000004, 0, modulesOf({1}))), 0);
    event();
    EXPECT_EQ(t->status, static_cast<uint32_t>(OC_TRANSACTION_IDLE));
    step(k.rearm - 1);
    event();
    EXPECT_EQ(t->status, static_cast<uint32_t>(OC_TRANSACTION_IDLE)) << "the DII filter is not yet due";
    step(1);
    event();
    EXPECT_EQ(t->status, static_cast<uint32_t>(OC_TRANSACTION_WANTED));
    EXPECT_EQ(countLogged("carousel-rearm-ms = 'soon' is not a number of milliseconds: 10000 ms"),
              std::string(k.line).find("soon") != std::string::npos ? 1 : 0);
  }
}

// A stock-application carousel keeps its DSI filter once the DSI is read, and keeps the DII
// filter of a transaction whose smallest module id is below 16; another carousel keeps neither.
TEST_F(Dii, AStockApplicationCarouselKeepsItsFilters) {
  const dsmcctest::OcFixture f = dsmcctest::OcFixture::load();
  for (bool isStock : {true, false}) {
    SCOPED_TRACE(isStock ? "stock" : "other");
    DSMCCOCCtrl *c = quiet();
    setUvoStockApplicationFlag(c, 8, isStock ? 1 : 0);
    c->filter_status = DSMCC_DSI_INITIAL;
    EXPECT_EQ(feed(DSMCCOCCtrl_parseDSMCC_UN, c, f.dsi), 0);
    EXPECT_EQ((c->flags & DSMCC_OC_FLAG_KEEP_DSI_FILTER) != 0, isStock);
    c->root_transaction->status = OC_TRANSACTION_IDLE;
    EXPECT_EQ(feed(OCTransaction_parseSection, c, diiSection(0x80000004, 0, modulesOf({15, 40}))), 0);
    EXPECT_EQ((c->root_transaction->flags & OC_TRANSACTION_FLAG_KEEP_FILTER) != 0, isStock);
  }
}

// ---- Groups and DDBs ----

// A file message (object key `key`) of `content`: 44 bytes of header before it.
dsmcctest::Bytes fileMessageOf(uint32_t key, const dsmcctest::Bytes &content) {
  dsmcctest::Bytes m;
  const auto n = static_cast<uint32_t>(content.size());
  put(m, 0x42494F50, 4), put(m, 0x0100, 2), put(m, 0, 2), put(m, n + 32, 4);
  put(m, 4, 1), put(m, key, 4), put(m, 4, 4), put(m, 0x66696C00, 4), put(m, 8, 2), put(m, 0, 4);
  put(m, n, 4), put(m, 0, 1), put(m, n + 4, 4), put(m, n, 4);
  m.insert(m.end(), content.begin(), content.end());
  return m;
}

// A module of one file message of exactly `size` bytes (44 or more).
dsmcctest::Bytes fileModule(uint32_t key, size_t size) {
  return fileMessageOf(key, dsmcctest::Bytes(size - 44, static_cast<uint8_t>(key)));
}

// A DDB section of a module's block (CRC left zero).
dsmcctest::Bytes ddbSection(uint16_t module, uint8_t version, uint16_t block, const dsmcctest::Bytes &data,
                            uint8_t lastSection = 0, int messageExtra = 0) {
  dsmcctest::Bytes message;
  put(message, 0x11, 1), put(message, 0x03, 1), put(message, 0x1003, 2), put(message, 7, 4);
  put(message, 0xFF, 1), put(message, 0, 1), put(message, 6 + static_cast<uint32_t>(data.size()) + static_cast<uint32_t>(messageExtra), 2);
  put(message, module, 2), put(message, version, 1), put(message, 0xFF, 1), put(message, block, 2);
  message.insert(message.end(), data.begin(), data.end());
  dsmcctest::Bytes s;
  put(s, 0x3C, 1), put(s, 0xB000 | (static_cast<uint32_t>(message.size()) + 9), 2), put(s, module, 2);
  put(s, 0xC1u | (version & 0x1Fu) << 1, 1), put(s, block & 0xFF, 1), put(s, lastSection, 1);
  s.insert(s.end(), message.begin(), message.end());
  put(s, 0, 4);
  return s;
}

class Ddb : public Dii {
 protected:
  void SetUp() override {
    Dii::SetUp();
  }
  void TearDown() override {
    Dii::TearDown();
  }
};

// Over the fixture's stream: the root module's group, mounted once the DSI and the DII are
// known, places its DDB filter, assembles the module and finalises it into the object tree,
// which makes the root ready.
TEST_F(Ddb, TheRootModuleIsFinalisedIntoTheTree) {
  DSMCCOCCtrl *c = make();
  locked([&] { setFlagAutoMount(c, 1); });
  ASSERT_TRUE(waitFor([&] { return DSMCCOCData_isRootReady(c->data) != 0; }));
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCCtrl_mountSmallestModule] (PID=0x1f0,transactionId=0x80000004) "
                     "moduleId=0x0 mounted\n"));
  locked([&] {
    ASSERT_EQ(c->data->numGateways, 1);
    const OCDir *gateway = c->data->gateways[0];
    EXPECT_TRUE(gateway->flags & OCDIR_DECODED);
    ASSERT_NE(gateway->firstFile, nullptr);
    EXPECT_STREQ(gateway->firstFile->name, "index.htm");
    EXPECT_EQ(gateway->firstFile->moduleId, c->root_module_id);
    ASSERT_NE(gateway->firstSubdir, nullptr);
    EXPECT_STREQ(gateway->firstSubdir->name, "pages");
    EXPECT_EQ(c->modules[0]->blocks, nullptr) << "the module's data released";
  });
  locked([&] {
    OCGroup *g = findGroupByModuleId(c, c->root_module_id, 1);
    EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_DONE));
    EXPECT_EQ(g->flags & OC_GROUP_FLAG_READY, OC_GROUP_FLAG_READY);
    EXPECT_EQ(c->modules[0]->flags & (OC_MODULE_FLAG_READY | OC_MODULE_FLAG_SAVED), OC_MODULE_FLAG_READY | OC_MODULE_FLAG_SAVED);
  });
}

// The DDB's edge cases on a quiet controller's group of module 1 (block size 4066 and the
// module 100 bytes), filtering.
TEST_F(Ddb, EdgesOfTheBlockAssembly) {
  DSMCCOCCtrl *c = quiet();
  start(c, diiSection(0x80000004, 0, {{1, 100}, {2, 100}}));
  OCGroup *g = findGroupByModuleId(c, 1, 1);
  ASSERT_NE(g, nullptr);
  OCModule *m = g->modules[0];
  auto reset = [&] {
    locked([&] { OCModule_releaseData(m); });
    g->filter_status = OC_GROUP_FILTERING;
    g->flags = 0;
    m->module_size = 100;
    m->version = 0;
    manager_.taken();
  };
  const dsmcctest::Bytes fifty(50, 0x5A);
  // Block 256 is kept, 257 is a reception error: data released, 1044, group flag bit 4.
  reset();
  EXPECT_EQ(feed(OCGroup_parseSection, c, ddbSection(1, 0, 256, fifty, 255)), 0);
  EXPECT_EQ(m->blocks_received, 1);
  locked([&] {
    const dsmcctest::Bytes s = ddbSection(1, 0, 257, fifty, 255);
    EXPECT_EQ(OCGroup_parseDDB(g, s.data() + 8, static_cast<int>(s.size()) - 12, 255), -1);
  });
  EXPECT_EQ(m->blocks, nullptr);
  EXPECT_EQ(g->flags & OC_GROUP_FLAG_ERROR, OC_GROUP_FLAG_ERROR);
  EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_COMPLETE));
  EXPECT_EQ(manager_.taken(), (std::vector<Notice>{{DVB_MESSAGE_OC_MODULE_CHANGED, 0x1F1u << 16 | 1, {}}}));
  EXPECT_TRUE(logged("Wrong blockNumber found!!!   blockNumber=0x101"));
  // A module id outside the group is a reception error too.
  reset();
  locked([&] {
    const dsmcctest::Bytes s = ddbSection(2, 0, 0, fifty, 1);
    EXPECT_EQ(OCGroup_parseDDB(g, s.data() + 8, static_cast<int>(s.size()) - 12, 1), -1);
  });
  EXPECT_TRUE(logged("failed to find module handle for 0x2 in group 0x1"));
  // A duplicate block counts once; a module 10 bytes larger than announced takes its size.
  reset();
  feed(OCGroup_parseSection, c, ddbSection(1, 0, 0, fifty, 1));
  feed(OCGroup_parseSection, c, ddbSection(1, 0, 0, fifty, 1));
  EXPECT_EQ(m->blocks_received, 1);
  EXPECT_TRUE(logged("blockNumber 0 has been got"));
  feed(OCGroup_parseSection, c, ddbSection(1, 0, 1, dsmcctest::Bytes(60, 0x33), 1));
  EXPECT_EQ(m->blocks_received, 2);
  EXPECT_EQ(m->module_size, 110u);
  EXPECT_EQ(m->flags & OC_MODULE_FLAG_COMPLETE, OC_MODULE_FLAG_COMPLETE);
  EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_COMPLETE)) << "its only member complete";
  // A block of a complete module is ignored.
  g->filter_status = OC_GROUP_FILTERING;
  feed(OCGroup_parseSection, c, ddbSection(1, 0, 0, fifty, 1));
  EXPECT_TRUE(logged("says module data fully got"));
  EXPECT_EQ(m->blocks_received, 2);
  // Lengths that do not fit the section: dropped, nothing stored, not an error.
  reset();
  locked([&] {
    const dsmcctest::Bytes s = ddbSection(1, 0, 0, {}, 1);
    EXPECT_EQ(OCGroup_parseDDB(g, s.data() + 8, 14, 1), 0);
    dsmcctest::Bytes adapted = ddbSection(1, 0, 0, fifty, 1);
    adapted[8 + 9] = 200;  // an adaptation longer than the message
    EXPECT_EQ(OCGroup_parseDDB(g, adapted.data() + 8, static_cast<int>(adapted.size()) - 12, 1), 0);
  });
  EXPECT_EQ(m->blocks, nullptr);
  EXPECT_EQ(g->flags & OC_GROUP_FLAG_ERROR, 0u);
  EXPECT_TRUE(logged("DDB lengths do not fit the section"));
  // Data longer than the block size are cut to it; a messageLength that disagrees is logged.
  reset();
  m->block_size = 40;
  feed(OCGroup_parseSection, c, ddbSection(1, 0, 0, fifty, 1, 3));
  ASSERT_NE(m->blocks, nullptr);
  EXPECT_EQ(m->blocks->length, 40);
  EXPECT_TRUE(logged("is truncated: should be 40!"));
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][OCGroup_parseDDB]messageLength == 0x3b !\n"));
  m->block_size = 4066;
  // Another state or no group.
  reset();
  g->filter_status = OC_GROUP_IDLE;
  EXPECT_EQ(feed(OCGroup_parseSection, c, ddbSection(1, 0, 0, fifty, 1)), 0);
  EXPECT_EQ(m->blocks, nullptr);
  EXPECT_EQ(feed(OCGroup_parseSection, c, ddbSection(9, 0, 0, fifty, 1)), -1);
  // A monitored module's same version is ignored until it is asked for again.
  reset();
  m->flags |= OC_MODULE_FLAG_MONITORED;
  g->filter_status = OC_GROUP_MONITOR;
  feed(OCGroup_parseSection, c, ddbSection(1, 0, 0, fifty, 1));
  EXPECT_EQ(m->blocks, nullptr);
  m->flags |= OC_MODULE_FLAG_RECEIVE_AGAIN;
  feed(OCGroup_parseSection, c, ddbSection(1, 0, 0, fifty, 1));
  EXPECT_NE(m->blocks, nullptr);
}

// A module whose file content is compressed data cut short fails: the file is not ready, the
// module's failure is announced (1044) and its group is asked for again.
TEST_F(Ddb, CompressedDataCutShortFailsTheModuleAndAsksForItAgain) {
  std::filesystem::create_directories(dir_ / "flash");
  ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_ / "flash"));
  DSMCCOCCtrl *c = quiet();
  const dsmcctest::Bytes plain(5000, 'q');
  uLongf size = compressBound(plain.size());
  dsmcctest::Bytes packed(size);
  ASSERT_EQ(compress2(packed.data(), &size, plain.data(), plain.size(), 9), Z_OK);
  packed.resize(size - 6);
  const dsmcctest::Bytes module = fileMessageOf(1, packed);
  // Compressed (descriptor 0x09, zlib, 5,000 bytes), no broadcaster convention: its files are
  // inflated one by one.
  start(c, diiSection(0x80000004, 0, {{1, static_cast<uint32_t>(module.size()), 0, {0x09, 5, 0x08, 0, 0, 0x13, 0x88}}}));
  c->root_module_id = 1;
  OCGroup *g = findGroupByModuleId(c, 1, 1);
  g->filter_status = OC_GROUP_FILTERING;
  feed(OCGroup_parseSection, c, ddbSection(1, 0, 0, module));
  manager_.taken();
  int result = 0;
  locked([&] { result = OCGroup_finalizeModules(g); });
  EXPECT_EQ(result, -2);
  EXPECT_TRUE(logged("[DVBCORE][decodeBIOPMessage]retz=-5!"));
  locked([&] {
    EXPECT_FALSE(obtainFileByObjectKey(c->data, 1)->flags & OCFILE_READY);
    EXPECT_FALSE(g->modules[0]->flags & OC_MODULE_FLAG_READY);
    EXPECT_EQ(g->modules[0]->blocks, nullptr);
    EXPECT_TRUE(g->filter_status == OC_GROUP_WANTED || g->filter_status == OC_GROUP_FILTERING) << g->filter_status;
  });
  bool announced = false;
  for (const auto &n : manager_.taken())
    announced |= n.code == DVB_MESSAGE_OC_MODULE_CHANGED && n.parameter == (uintptr_t{0x1F1} << 16 | 1);
  EXPECT_TRUE(announced);
  EXPECT_EQ(sdk_ffs_file_exist("/OC01010a/unknown-file_1.dat", SDK_FFS_KIND_CACHE), 0);
  locked([&] {
    forget(c);
    DSMCCOCCtrl_delete(c);
  });
  dvbtest::SimulatedFlash::stop();
}

// Finalising waits for the root: a group whose first member is not the root module answers -1
// and stays delayed until the root module has been finalised.
TEST_F(Ddb, AGroupWaitsForTheRootModule) {
  DSMCCOCCtrl *c = quiet();
  start(c, diiSection(0x80000004, 0, {{1, 100}, {2, 100}}));
  c->root_module_id = 1;
  OCGroup *root = findGroupByModuleId(c, 1, 1);
  OCGroup *other = findGroupByModuleId(c, 2, 1);
  for (OCGroup *g : {root, other}) g->filter_status = OC_GROUP_FILTERING;
  feed(OCGroup_parseSection, c, ddbSection(2, 0, 0, fileModule(2, 100)));
  EXPECT_EQ(other->filter_status, static_cast<uint32_t>(OC_GROUP_COMPLETE));
  locked([&] { EXPECT_EQ(OCGroup_finalizeModules(other), -1); });
  locked([&] { OCGroup_onEvent(other, 0, 0, 0); });
  EXPECT_EQ(other->filter_status, static_cast<uint32_t>(OC_GROUP_DELAYED));
  EXPECT_EQ(c->data->fileFill, OCFILE_BLOCK_SLOTS) << "nothing decoded before the root";
  feed(OCGroup_parseSection, c, ddbSection(1, 0, 0, fileModule(1, 100)));
  locked([&] { OCGroup_onEvent(root, 0, 0, 0); });
  EXPECT_EQ(DSMCCOCData_isRootReady(c->data), 1);
  locked([&] { OCGroup_onEvent(other, 0, 0, 0); });
  EXPECT_EQ(other->filter_status, static_cast<uint32_t>(OC_GROUP_DONE));
  locked([&] {
    const OCFile *first = obtainFileByObjectKey(c->data, 1);
    const OCFile *second = obtainFileByObjectKey(c->data, 2);
    EXPECT_EQ(first->moduleId, 1);
    EXPECT_EQ(second->moduleId, 2);
    EXPECT_LT(first->stamp, second->stamp) << "the root module finalised first";
  });
}

// The DDB filter's time-out: closed after the poll time-out without completing, placed again
// 1 s later.
TEST_F(Ddb, ADdbFilterIsPlacedAgainAfterThePollTimeOut) {
  sdk_testClock_hold(1);
  DSMCCOCCtrl *c = quiet();
  start(c, diiSection(0x80000004, 0, {{1, 10}}));
  OCGroup *g = findGroupByModuleId(c, 1, 1);
  g->filter_status = OC_GROUP_WANTED;
  g->time = 0;
  auto tickGroup = [&](int64_t ms) {
    step(ms);
    locked([&] { OCGroup_onEvent(g, 0, 0, 0); });
  };
  tickGroup(0);
  EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_FILTERING));
  const auto filters = filtersOf(c);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].tableId, 0x3C);
  EXPECT_EQ(filters[0].tableIdExtension, 1);
  EXPECT_EQ(filters[0].extensionMask, 0xFFFF);
  EXPECT_EQ(filters[0].flags & ~DSMCC_FILTER_PATHS_READY, 9u);
  tickGroup(static_cast<int64_t>(c->poll_timeout));
  EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_FILTERING));
  tickGroup(1);
  EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_WANTED));
  EXPECT_TRUE(filtersOf(c).empty());
  tickGroup(999);
  EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_WANTED));
  tickGroup(1);
  EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_FILTERING));
  locked([&] { OCGroup_cancel(c, g); });
  EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_DONE));
  EXPECT_TRUE(filtersOf(c).empty());
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][OC] unfinished group(moduleIdBase=0x1) canceled.\n"));
}

// ---- Mounting and prefetch ----

class Mount : public Ddb {
 protected:
  // A quiet controller whose DII announces modules 1 to n, module 2 embedded A/V and 3 to 5
  // a link (3 first, 4 middle, 5 last); the root module is 1.
  DSMCCOCCtrl *carousel(int n, bool isStock = false) {
    DSMCCOCCtrl *c = quiet();
    if (isStock) setUvoStockApplicationFlag(c, 8, 1);
    std::vector<ModuleSpec> modules;
    for (int id = 1; id <= n; ++id) {
      ModuleSpec m{static_cast<uint16_t>(id), 100};
      if (id == 2) m.userInfo = {0xF8, 0};
      if (id == 3) m.userInfo = {0x04, 3, 0, 0, 4};
      if (id == 4) m.userInfo = {0x04, 3, 1, 0, 5};
      if (id == 5) m.userInfo = {0x04, 3, 2, 0, 0};
      modules.push_back(m);
    }
    OCTransaction *t = start(c, diiSection(0x80000004, 0, modules));
    t->flags |= OC_TRANSACTION_FLAG_SMALLEST;  // mounted by the test
    c->root_module_id = 1;
    return c;
  }
  static bool asked(const OCGroup *g) {
    return g->timer && (g->filter_status == OC_GROUP_WANTED || g->filter_status == OC_GROUP_FILTERING);
  }
  std::vector<uint16_t> mountedIds(DSMCCOCCtrl *c) {
    std::vector<uint16_t> out;
    locked([&] {
      for (int i = 0; i < c->group_count; ++i)
        if (asked(c->groups[i])) out.push_back(c->groups[i]->base);
    });
    return out;
  }
};

// A carousel just learnt mounts its root module and its smallest modules (one per 20 announced,
// one per 12 for a stock-application carousel, at most 10), less the root, embedded A/V and
// linked modules.
TEST_F(Mount, TheSmallestModulesOfANewCarousel) {
  struct Case {
    int modules;
    bool isStock;
    std::vector<uint16_t> mounted;
  };
  for (const Case &k : std::vector<Case>{{45, false, {1}},
                                         {45, true, {1}},
                                         {61, false, {1}},
                                         {100, true, {1, 6, 7, 8, 9}},
                                         {130, false, {1, 6, 7}},
                                         {130, true, {1, 6, 7, 8, 9, 10}}}) {
    SCOPED_TRACE(std::to_string(k.modules) + (k.isStock ? " stock" : ""));
    DSMCCOCCtrl *c = carousel(k.modules, k.isStock);
    locked([&] { DSMCCOCCtrl_mountSmallestModule(c, c->root_transaction); });
    EXPECT_EQ(mountedIds(c), k.mounted);
  }
}

// The first prefetch takes the prefetch setting's ids from the first prefetch id (7 from 1),
// less missing, embedded A/V and linked modules, as prefetched groups; an identical list is
// ignored; a prefetch of 10 on one PID is issued as 7 + 3.
TEST_F(Mount, PrefetchLists) {
  DSMCCOCCtrl *c = carousel(45);
  locked([&] { DSMCCOCCtrl_firstPrefetch(c); });
  EXPECT_EQ(mountedIds(c), (std::vector<uint16_t>{1, 6, 7}));
  locked([&] {
    for (int i = 0; i < c->group_count; ++i)
      EXPECT_EQ((c->groups[i]->flags & OC_GROUP_FLAG_PREFETCH) != 0, asked(c->groups[i])) << c->groups[i]->base;
  });
  EXPECT_EQ(c->prefetch_last_count, 3);
  EXPECT_TRUE(logged("PID=0x1f1: 3 modules from 0x1"));
  sdktest::Capture::clear();
  locked([&] { DSMCCOCCtrl_firstPrefetch(c); });
  EXPECT_TRUE(logged("ignore same prefetch list..."));
  const std::vector<uint16_t> ten = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  locked([&] { DSMCCOCCtrl_addPrefetchModules(c, static_cast<int>(ten.size()), ten.data()); });
  EXPECT_TRUE(logged("PID=0x1f1: 7 modules from 0xa"));
  EXPECT_TRUE(logged("PID=0x1f1: 3 modules from 0x11"));
}

// Prefetch lists of a page over modules announced by a DII: the page's module 1 (1000 bytes);
// 10-12 named by the mapping for "pages/p.htm" (2000 each); 20-22 in "pages" (3000 each) with
// module 41 embedded A/V; the chain 30, 31, 32 (4000 each) in "pages/deep"; 40 (1500) in the
// root. Each case answers 1047 with a budget (0: not answered) given as the bytes left after
// the page's module and the mapping's 6000.
TEST_F(Mount, PrefetchListsOfAPage) {
  DSMCCOCCtrl *c = quiet();
  std::vector<ModuleSpec> modules{{1, 1000}, {10, 2000}, {11, 2000}, {12, 2000}, {20, 3000}, {21, 3000}, {22, 3000},
                                  {30, 4000}, {31, 4000}, {32, 4000}, {40, 1500}, {41, 500}};
  modules[7].userInfo = {0x04, 3, 0, 0, 31};
  modules[8].userInfo = {0x04, 3, 1, 0, 32};
  modules[9].userInfo = {0x04, 3, 2, 0, 0};
  modules[11].userInfo = {0xF8, 0};
  start(c, diiSection(0x80000004, 0, modules));
  OCFile *page = nullptr, *script = nullptr, *big = nullptr;
  OCDir *pages = nullptr;
  locked([&] {
    DSMCCOCData *d = c->data;
    OCDir *root = DSMCCOCData_obtainGateway(d, 1, 1);
    pages = obtainDirByObjectkey(d, 2);
    OCDir *deep = obtainDirByObjectkey(d, 3);
    pages->parent = root;
    deep->parent = pages;
    OCDir_addSubdir(root, pages);
    OCDir_addSubdir(pages, deep);
    OCDir_addSubModuleId(root, 40);
    for (uint16_t id : {1, 20, 41, 21, 22}) OCDir_addSubModuleId(pages, id);
    OCDir_addSubModuleId(deep, 30);
    auto file = [&](uint32_t key, const std::string &path) {
      OCFile *f = obtainFileByObjectKey(d, key);
      createFullPathInBuffer(d, f, path.c_str(), static_cast<int>(path.size()) + 1);
      f->moduleId = 1;
      f->parent = pages;
      return f;
    };
    page = file(0x50, "/OC01010a/pages/p.htm");
    script = file(0x51, "/OC01010a/pages/s.js");
    big = file(0x52, "/OC01010a/pages/big.HTML");
    OCFileModuleInfo *r = obtainFileModuleInfo(d, 0x50);
    static uint16_t first[] = {10, 11}, second[] = {12};
    r->first = first, r->numFirst = 2, r->second = second, r->numSecond = 1;
    // 40 unknown modules in each list: more than a prefetch list holds.
    static uint16_t many[80];
    for (int i = 0; i < 80; ++i) many[i] = static_cast<uint16_t>(0x100 + i);
    OCFileModuleInfo *b = obtainFileModuleInfo(d, 0x52);
    b->first = many, b->numFirst = 40, b->second = many + 40, b->numSecond = 40;
  });
  const std::vector<uint16_t> mapped{10, 11, 12};
  auto with = [](std::vector<uint16_t> a, const std::vector<uint16_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char *name;
    OCFile **file;
    int32_t left;  // budget after the page's module and the mapping (-7001: not answered)
    bool stock;
    std::vector<uint16_t> ids;
  };
  const std::vector<Case> cases{
      {"a script gets nothing", &script, 100000, false, {}},
      {"the mapping's modules first, then the directory, below it, and above", &page, 100000, false,
       with(mapped, {20, 21, 22, 30, 31, 32, 40})},
      {"the budget spent by the mapping's modules", &page, 0, false, mapped},
      {"a chain cut where it no longer fits ends the walk", &page, 17000, false, with(mapped, {20, 21, 22, 30, 31})},
      {"the level above fits what the levels below left", &page, 22500, false, with(mapped, {20, 21, 22, 30, 31, 32, 40})},
      {"the level above is charged like the own directory", &page, 22499, false, with(mapped, {20, 21, 22, 30, 31, 32})},
      {"a stock application's carousel takes the mapping only", &page, 100000, true, mapped},
      {"1047 not answered: the module id's value as the budget", &page, -7001, false, mapped},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    manager_.budgetAnswer = k.left == -7001 ? 0 : 1000 + 6000 + k.left;
    std::vector<uint16_t> ids(DSMCC_OC_PREFETCH_MAX, 0xEEEE);
    std::vector<uint32_t> sizes(DSMCC_OC_PREFETCH_MAX, 0);
    int count = -1;
    locked([&] {
      c->flags &= ~DSMCC_OC_FLAG_MAPPING_PREFETCH;
      if (k.stock) c->flags2 |= DSMCC_OC_FLAGS2_STOCK;
      else c->flags2 &= ~DSMCC_OC_FLAGS2_STOCK;
      EXPECT_EQ(getRelativeModulesList(c->data, pages, *k.file, ids.data(), sizes.data(), &count, 1, 1),
                static_cast<int>(k.ids.size()));
    });
    EXPECT_EQ(count, static_cast<int>(k.ids.size()));
    EXPECT_EQ(std::vector<uint16_t>(ids.begin(), ids.begin() + std::max(count, 0)), k.ids);
    for (int i = 0; i < count; ++i) {
      const uint16_t id = ids[static_cast<size_t>(i)];
      EXPECT_EQ(sizes[static_cast<size_t>(i)], id < 20 ? 2000u : id < 30 ? 3000u : id < 40 ? 4000u : 1500u) << id;
    }
    if (k.left == -7001) { EXPECT_TRUE(logged("it has 1 bytes free space")); }
  }
  // Mapped modules not announced count 64 KiB until the carousel's first mapped prefetch, and
  // no more than 64 entries are written; then unknown modules are left out.
  std::vector<uint16_t> ids(DSMCC_OC_PREFETCH_MAX + 8, 0xEEEE);
  std::vector<uint32_t> sizes(DSMCC_OC_PREFETCH_MAX + 8, 0);
  int count = 0;
  manager_.budgetAnswer = 1 << 30;
  locked([&] {
    c->flags &= ~DSMCC_OC_FLAG_MAPPING_PREFETCH;
    c->flags2 &= ~DSMCC_OC_FLAGS2_STOCK;
    EXPECT_EQ(getRelativeModulesList(c->data, pages, big, ids.data(), sizes.data(), &count, 1, 0), 64);
    EXPECT_EQ(ids[0], 0x100);
    EXPECT_EQ(ids[63], 0x100 + 63);
    EXPECT_EQ(sizes[63], 65536u);
    EXPECT_EQ(ids[64], 0xEEEE);
    EXPECT_TRUE(c->flags & DSMCC_OC_FLAG_MAPPING_PREFETCH);
    EXPECT_EQ(getRelativeModulesList(c->data, pages, big, ids.data(), sizes.data(), &count, 1, 0), 7);
  });
  EXPECT_TRUE(logged("[DVBCORE][getRelativeModulesList]1module==NULL"));
  EXPECT_TRUE(logged("exceeds max=64!!! use max."));
}

// Readiness: the directories not decoded have their modules asked for once, the "has NOT
// ready!" line comes at most every 2 s, and once all are decoded the carousel and then its
// extra id set are announced (1017) once per reset, never on a later all-ready tick, and the
// watchers are told once that the root is ready.
TEST_F(Mount, ReadinessIsAnnouncedOncePerReset) {
  dsmcctest::RecordingAppDouble app;
  app.install();
  const std::vector<std::pair<int, std::string>> rootReady{{DSMCC_MONITOR_ROOT_READY, ""}};
  DSMCCOCCtrl *c = carousel(10);
  DvbCarouselOpenRequest other = request(0x0202);
  other.pid = 0x1F1;
  OCDir *dirs[2] = {};
  auto build = [&] {
    DSMCCOCData *d = c->data;
    OCDir *root = DSMCCOCData_obtainGateway(d, 1, 1);
    root->moduleId = 1;
    root->flags |= OCDIR_DECODED;
    for (int i = 0; i < 2; ++i) {
      dirs[i] = obtainDirByObjectkey(d, 2 + i);
      dirs[i]->moduleId = static_cast<uint16_t>(6 + i);
      dirs[i]->parent = root;
      OCDir_addSubdir(root, dirs[i]);
    }
    findGroupByModuleId(c, 1, 0)->flags |= OC_GROUP_FLAG_READY;
    d->flags |= DSMCC_OCDATA_ROOT_READY;
  };
  locked([&] {
    build();
    EXPECT_EQ(getExisted(c, &other), c);
  });
  manager_.taken();
  auto check = [&] { locked([&] { checkPathInfoReady(c->data); }); };
  step(5000);  // the box has been up for a while
  auto announced = [&] {
    std::vector<uint16_t> sids;
    for (const Notice &n : manager_.taken())
      if (n.code == DVB_MESSAGE_OC_GOT_DIR) sids.push_back(n.ids.sid);
    return sids;
  };
  check();
  EXPECT_EQ(mountedIds(c), (std::vector<uint16_t>{6, 7}));
  EXPECT_TRUE(dirs[0]->flags & OCDIR_ASKED);
  EXPECT_EQ(countLogged("[DVBCORE][checkPathInfoReady] Dir () is Not ready. moduleId=0x6"), 1);
  check();
  check();
  EXPECT_EQ(countLogged("has NOT ready!  reference module id: 0x"), 1) << "at most every 2 s";
  step(2001);
  check();
  EXPECT_EQ(countLogged("has NOT ready!  reference module id: 0x"), 2);
  EXPECT_TRUE(announced().empty());
  EXPECT_TRUE(app.takeMonitorMessages().empty());
  EXPECT_FALSE(DSMCCOCData_isPathReady(c->data));
  locked([&] {
    for (OCDir *d : dirs) d->flags |= OCDIR_DECODED;
  });
  check();
  EXPECT_TRUE(DSMCCOCData_isPathReady(c->data));
  EXPECT_EQ(announced(), (std::vector<uint16_t>{0x0101, 0x0202}));
  EXPECT_EQ(app.takeMonitorMessages(), rootReady);
  EXPECT_NE(c->data->readyTime, 0u);
  check();
  EXPECT_TRUE(announced().empty()) << "a second all-ready tick";
  EXPECT_TRUE(app.takeMonitorMessages().empty());
  locked([&] {
    DSMCCOCData_reset(c->data);
    build();
    for (OCDir *d : dirs) d->flags |= OCDIR_DECODED;
  });
  check();
  EXPECT_EQ(announced(), (std::vector<uint16_t>{0x0101, 0x0202})) << "again after a reset";
  EXPECT_EQ(app.takeMonitorMessages(), rootReady);
}

// Changed files: at most 51 a tick lose their mark; 1043 goes out only for the manager's
// current carousel that is the stock application's or has no monitored files; the watchers
// are told of every changed file, by its path below the root prefix.
TEST_F(Mount, ChangedFilesAreAnnouncedFiftyOneATick) {
  dsmcctest::RecordingAppDouble app;
  app.install();
  DSMCCOCCtrl *c = carousel(3);
  auto mark = [&](int n) {
    locked([&] {
      for (int i = 0; i < n; ++i) {
        OCFile *f = obtainFileByObjectKey(c->data, static_cast<uint32_t>(0x100 + i));
        if (!f->fullPath) {
          const std::string path = "/OC01010a/f" + std::to_string(i) + ".htm";
          createFullPathInBuffer(c->data, f, path.c_str(), static_cast<int>(path.size()) + 1);
        }
        f->flags |= OCFILE_CHANGED;
      }
      c->data->flags |= DSMCC_OCDATA_FILES_CHANGED;
    });
  };
  auto pages = [&] {
    int n = 0;
    for (const Notice &x : manager_.taken()) n += x.code == DVB_MESSAGE_OC_RELOAD_PAGE;
    return n;
  };
  manager_.current = c;
  manager_.taken();
  mark(120);
  std::vector<int> perTick;
  for (int t = 0; t < 3; ++t) {
    locked([&] { DSMCCOCData_informFilesChanged(c->data); });
    perTick.push_back(pages());
  }
  EXPECT_EQ(perTick, (std::vector<int>{51, 51, 18}));
  EXPECT_FALSE(c->data->flags & DSMCC_OCDATA_FILES_CHANGED);
  const auto told = app.takeMonitorMessages();
  ASSERT_EQ(told.size(), 120u);
  for (const auto &m : told) EXPECT_EQ(m.first, DSMCC_MONITOR_FILE_CHANGED);
  EXPECT_EQ(told.front().second, "/f0.htm");
  struct Case {
    const char *name;
    bool current, stock;
    int monitored;
    int announced;
  };
  const std::vector<Case> cases{{"current, no monitored files", true, false, 0, 5},
                                {"current with monitored files", true, false, 1, 0},
                                {"a stock application's with monitored files", true, true, 1, 5},
                                {"not the current carousel", false, false, 0, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    manager_.current = k.current ? c : nullptr;
    locked([&] {
      // A watched file of the carousel, as a page registers one.
      DSMCCOCApp_freeMonitorFiles(c->app);
      if (k.monitored) {
        DsmccMonitorFile *watched = MonitorFile_alloc();
        ASSERT_NE(watched, nullptr);
        watched->path = DVBC_STRDUP("/OC01010a/f0.htm");
        watched->notify = [](void *, int, const char *) { return 0; };
        c->app->monitorFiles = watched;
      }
      if (k.stock) c->flags2 |= DSMCC_OC_FLAGS2_STOCK;
      else c->flags2 &= ~DSMCC_OC_FLAGS2_STOCK;
    });
    mark(5);
    locked([&] { DSMCCOCData_informFilesChanged(c->data); });
    EXPECT_EQ(pages(), k.announced);
    EXPECT_EQ(app.takeMonitorMessages().size(), 5u) << "the watchers are told in every case";
    locked([&] { EXPECT_FALSE(obtainFileByObjectKey(c->data, 0x100)->flags & OCFILE_CHANGED); });
  }
}

// A changed file still under its placeholder (its directory not decoded yet) is not announced
// under that name: it stays marked until its directory gives it its path, then goes out once,
// by that path.
TEST_F(Mount, AChangedFileUnderItsPlaceholderWaitsForItsPath) {
  DSMCCOCCtrl *c = carousel(3);
  manager_.current = c;
  OCFile *f = nullptr;
  OCDir *gateway = nullptr;
  locked([&] {
    gateway = DSMCCOCData_obtainGateway(c->data, 0x50, 1);
    ASSERT_NE(gateway, nullptr);
    f = obtainFileByObjectKey(c->data, 0x51);
    f->fullPath = dsmcc_strndup("/OC01010a/unknown-file_51.dat", 29);
    f->flags |= OCFILE_GENERATED_PATH | OCFILE_CHANGED;
    c->data->flags |= DSMCC_OCDATA_FILES_CHANGED;
  });
  auto pages = [&] {
    std::vector<std::string> out;
    for (const Notice &x : manager_.taken())
      if (x.code == DVB_MESSAGE_OC_RELOAD_PAGE) out.push_back(x.text);
    return out;
  };
  manager_.taken();
  locked([&] { DSMCCOCData_informFilesChanged(c->data); });
  EXPECT_TRUE(pages().empty());
  locked([&] {
    EXPECT_TRUE(f->flags & OCFILE_CHANGED) << "still to be told";
    EXPECT_FALSE(c->data->flags & DSMCC_OCDATA_FILES_CHANGED) << "no walk on every tick meanwhile";
    // The gateway's message binds the file and is decoded: the paths are made.
    f->name = dsmcc_strndup("quote.dat", 9);
    f->nameLength = 9;
    f->parent = gateway;
    OCDir_addSubfile(gateway, f);
    gateway->flags |= OCDIR_DECODED;
    DSMCCOCData_createFullPaths(c->data);
    EXPECT_TRUE(c->data->flags & DSMCC_OCDATA_FILES_CHANGED);
    DSMCCOCData_informFilesChanged(c->data);
    DSMCCOCData_informFilesChanged(c->data);
  });
  EXPECT_EQ(pages(), std::vector<std::string>{"/OC01010a/quote.dat"});
}

// markMountGroup's answers: -3 before any DII (the controller left mounted, its tick running),
// -6 for an id no group holds, 0 for a mount, -1 with the expiry restarted while filtering.
TEST_F(Mount, MountRequests) {
  sdk_testClock_hold(1);
  DvbCarouselOpenRequest r = request();
  r.pid = 0x1F1;
  DSMCCOCCtrl *bare = make(r);
  int result = 0;
  locked([&] { result = markMountGroup(bare, 1); });
  EXPECT_EQ(result, -3);
  EXPECT_NE(bare->flags & DSMCC_OC_FLAG_MOUNTED, 0u);
  EXPECT_NE(bare->timer, nullptr);
  EXPECT_TRUE(logged("MarkMount : no transcation is finished, number groups is 0!"));
  bare->public_flags |= 1;  // its tick out of the way

  DSMCCOCCtrl *c = carousel(10);
  locked([&] { result = markMountGroup(c, 99); });
  EXPECT_EQ(result, -6);
  EXPECT_TRUE(logged("moduleId 0x63 not found in groups !!!"));
  OCGroup *g = findGroupByModuleId(c, 6, 1);
  locked([&] { result = markMountGroup(c, 6); });
  EXPECT_EQ(result, 0);
  locked([&] { OCGroup_onEvent(g, 0, 0, 0); });
  EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_FILTERING));
  step(5000);
  locked([&] { result = markMountGroup(c, 6); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(g->time, static_cast<uint64_t>(sdk_time_getMs())) << "the expiry restarted";
  EXPECT_TRUE(logged("group is already being filtered"));
}

// Not ready again: markGroupNotReady and markAllNotReady leave groups mountable (a following
// mount places their DDB filter again); markAllNotReady releases a prefetched group's blocks.
TEST_F(Mount, GroupsMadeNotReadyAreMountableAgain) {
  DSMCCOCCtrl *c = carousel(10);
  OCGroup *g = findGroupByModuleId(c, 6, 1);
  OCGroup *p = findGroupByModuleId(c, 7, 1);
  // Group 6 received and finalised; group 7 prefetched and complete.
  for (OCGroup *x : {g, p}) x->filter_status = OC_GROUP_FILTERING;
  feed(OCGroup_parseSection, c, ddbSection(6, 0, 0, fileModule(6, 100)));
  p->flags |= OC_GROUP_FLAG_PREFETCH;
  feed(OCGroup_parseSection, c, ddbSection(7, 0, 0, fileModule(7, 100)));
  c->data->flags |= DSMCC_OCDATA_ROOT_READY;
  locked([&] {
    OCGroup_onEvent(g, 0, 0, 0);
    OCGroup_onEvent(p, 0, 0, 0);
  });
  ASSERT_EQ(g->flags & OC_GROUP_FLAG_READY, OC_GROUP_FLAG_READY);
  ASSERT_EQ(p->filter_status, static_cast<uint32_t>(OC_GROUP_DONE));
  ASSERT_NE(p->modules[0]->blocks, nullptr) << "prefetched: kept unfinalised";
  int result = 0;
  locked([&] { result = markMountGroup(c, 6); });
  EXPECT_EQ(result, -1) << "ready";
  locked([&] { result = markGroupNotReady(c, 6); });
  EXPECT_EQ(result, 0);
  locked([&] { result = markGroupNotReady(c, 99); });
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(logged("group of moduleId 0x63 not found!!!"));
  // A module fully received is not asked for again; released, it is.
  locked([&] { OCModule_releaseData(g->modules[0]); });
  locked([&] { result = markMountGroup(c, 6); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_WANTED));

  locked([&] { markAllNotReady(c, 1); });
  EXPECT_EQ(p->modules[0]->blocks, nullptr) << "a prefetched group's blocks released";
  EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_DONE));
  EXPECT_EQ(g->timer, nullptr);
  EXPECT_TRUE(filtersOf(c).empty());
  EXPECT_TRUE(logged("[markAllNotReady] mark all not ready flag_remove_dir = 1"));
  locked([&] { result = markMountGroup(c, 7); });
  EXPECT_EQ(result, 0);
  locked([&] { OCGroup_onEvent(p, 0, 0, 0); });
  EXPECT_EQ(p->filter_status, static_cast<uint32_t>(OC_GROUP_FILTERING));
  EXPECT_GT(p->filter, 0) << "the DDB filter placed again";
}

// Closing an open file of the carousel: its module's reception goes with its last open file
// (the group cancelled, its filter and timer gone), is kept while another file waits on the same
// module, for a monitored module, and for a group received whole; a module no group holds
// answers -1.
TEST_F(Mount, ClosingAModulesLastFileCancelsItsReception) {
  DSMCCOCCtrl *c = carousel(10);
  ASSERT_NE(c->app, nullptr);
  OCGroup *g = findGroupByModuleId(c, 6, 1);
  OCGroup *m = findGroupByModuleId(c, 7, 1);
  m->modules[0]->flags |= OC_MODULE_FLAG_MONITORED;
  for (uint16_t id : {6, 7}) locked([&] { markMountGroup(c, id); });
  locked([&] {
    OCGroup_onEvent(g, 0, 0, 0);
    OCGroup_onEvent(m, 0, 0, 0);
  });
  ASSERT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_FILTERING));
  ASSERT_GT(g->filter, 0);
  // Files 1 and 2 wait on module 6, file 3 on the monitored module 7.
  const auto open = [&](int id, uint16_t module) {
    c->app->files[id - 1].flags = OC_FILE_ITEM_USED;
    c->app->files[id - 1].moduleId = module;
    ++c->app->numOpened;
  };
  open(1, 6);
  open(2, 6);
  open(3, 7);
  int result = 0;
  locked([&] { result = pendingModuleFilter(c, &c->app->files[0]); });
  EXPECT_EQ(result, 0) << "file 2 still waits on module 6";
  locked([&] { DSMCCOCApp_close(c->app, 1); });
  EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_FILTERING));
  locked([&] { result = pendingModuleFilter(c, &c->app->files[1]); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_DONE));
  EXPECT_LE(g->filter, 0);
  EXPECT_EQ(g->timer, nullptr);
  EXPECT_TRUE(logged("unfinished group(moduleIdBase=0x6) canceled."));
  locked([&] { DSMCCOCApp_close(c->app, 3); });
  EXPECT_EQ(m->filter_status, static_cast<uint32_t>(OC_GROUP_MONITOR)) << "a monitored module is kept";
  EXPECT_EQ(c->app->numOpened, 1);

  // Module 8 received whole: its group, waiting to be finalised, is left to finalise.
  OCGroup *whole = findGroupByModuleId(c, 8, 1);
  whole->filter_status = OC_GROUP_FILTERING;
  feed(OCGroup_parseSection, c, ddbSection(8, 0, 0, fileModule(8, 100)));
  const uint32_t complete = whole->filter_status;
  ASSERT_EQ(complete, static_cast<uint32_t>(OC_GROUP_COMPLETE));
  OCFileItem item{};
  item.flags = OC_FILE_ITEM_USED;
  item.moduleId = 8;
  locked([&] { result = pendingModuleFilter(c, &item); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(whole->filter_status, complete);
  item.moduleId = 99;
  locked([&] { result = pendingModuleFilter(c, &item); });
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(logged("[pendingModuleFilter]group==NULL!"));
}

// The modules of a link are finalised in chain order: the second and the third wait until the
// one before them is ready; the three share one link handle and its writer, which the first
// opens with the file's path and its content length, all three append to and the last closes.
struct RecordingLinkWriter {
  static std::vector<std::pair<std::string, int>> &calls() {
    static std::vector<std::pair<std::string, int>> c;
    return c;
  }
  static int write(void *, const uint8_t *data, int length) {
    calls().emplace_back(length < 0 && data ? reinterpret_cast<const char *>(data) : "", length);
    return 0;
  }
};

TEST_F(Mount, LinkedModulesAreFinalisedInChainOrder) {
  DSMCCOCCtrl *c = carousel(10);
  c->data->flags |= DSMCC_OCDATA_ROOT_READY;
  RecordingLinkWriter::calls().clear();
  OCGroup *g[3] = {findGroupByModuleId(c, 3, 1), findGroupByModuleId(c, 4, 1), findGroupByModuleId(c, 5, 1)};
  for (OCGroup *x : g) {
    x->filter_status = OC_GROUP_FILTERING;
    x->modules[0]->link_writer = RecordingLinkWriter::write;
  }
  // The chain carries one file message: its header in module 3, its content over all three.
  const dsmcctest::Bytes message = fileModule(0x33, 44 + 56 + 100 + 100);
  auto part = [&](int i) { return dsmcctest::Bytes(message.begin() + 100 * i, message.begin() + 100 * (i + 1)); };
  for (uint16_t id : {5, 4}) feed(OCGroup_parseSection, c, ddbSection(id, 0, 0, part(id - 3)));
  int result = 0;
  locked([&] { result = OCGroup_finalizeModules(g[1]); });
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(logged("delay to finalizing module link 0x4 !"));
  locked([&] { result = OCGroup_finalizeModules(g[2]); });
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(RecordingLinkWriter::calls().empty());
  feed(OCGroup_parseSection, c, ddbSection(3, 0, 0, part(0)));
  locked([&] {
    for (OCGroup *x : g) EXPECT_EQ(OCGroup_finalizeModules(x), 0);
  });
  const std::vector<std::pair<std::string, int>> expected{
      {"/OC01010a/unknown-file_33.dat", -256}, {"", 56}, {"", 100}, {"", 100}, {"", 0}};
  EXPECT_EQ(RecordingLinkWriter::calls(), expected);
  const OCModuleLink *link = g[0]->modules[0]->link;
  ASSERT_NE(link, nullptr);
  for (OCGroup *x : g) {
    EXPECT_EQ(x->modules[0]->link, link);
    EXPECT_EQ(x->modules[0]->link_writer, RecordingLinkWriter::write);
    EXPECT_TRUE(x->modules[0]->flags & OC_MODULE_FLAG_READY);
  }
  EXPECT_EQ(link->first, g[0]->modules[0]);
  // Nothing reached the cache (the writer is the test's): the file is not ready.
  locked([&] { EXPECT_FALSE(obtainFileByObjectKey(c->data, 0x33)->flags & OCFILE_READY); });
}

// With "oc-batch-download = yes", mounting the first module of a link mounts the other two;
// without it, only the module asked for.
TEST_F(Mount, BatchDownloadMountsAWholeLink) {
  struct Case {
    const char *config;
    std::vector<uint16_t> mounted;
  };
  for (const Case &k : std::vector<Case>{{"", {3}}, {"oc-batch-download = no\n", {3}}, {"oc-batch-download = yes\n", {3, 4, 5}}}) {
    SCOPED_TRACE(k.config);
    configure(k.config);
    DSMCCOCCtrl *c = carousel(10);
    int result = -9;
    locked([&] { result = markMountGroup(c, 3); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(mountedIds(c), k.mounted);
    EXPECT_EQ(logged("find a modules link: ready to prefetch next moduleId=0x4"), k.mounted.size() > 1);
  }
}

// The section writer's carousel of 45 modules played by the file tuner: the controller goes
// from the initial filter to the DSI monitor, learns the 45 modules, mounts the root module and
// the smallest modules (one per 20 announced, less the root), prefetches ids 1 to 7, and every
// module, once mounted, is finalised with the size the broadcast gives it, the root module first.
class FortyFiveModules : public Controller {
 protected:
  std::string streamFile() const override {
    return std::string(DSMCC_TREE_FIXTURE_DIR) + "/carousel_45_modules.ts";
  }
};

TEST_F(FortyFiveModules, EveryModuleIsAcquiredTheRootFirst) {
  dsmcctest::clearFinalizedModules();
  const dsmcctest::OcFixture f = dsmcctest::OcFixture::load("carousel_45_modules", DSMCC_TREE_FIXTURE_DIR);
  ASSERT_EQ(f.modules.size(), 45u);
  DSMCCOCCtrl *c = make(request(0, 0x0c, 0, 0, 0x80000000));
  ASSERT_NE(c, nullptr);
  locked([&] { setFlagAutoMount(c, 1); });
  ASSERT_TRUE(waitFor([&] { return DSMCCOCData_isRootReady(c->data) != 0; }));
  locked([&] {
    EXPECT_NE(c->filter_status, static_cast<uint32_t>(DSMCC_DSI_NONE));
    EXPECT_NE(c->filter_status, static_cast<uint32_t>(DSMCC_DSI_INITIAL)) << "the DSI alone is watched";
    ASSERT_EQ(c->module_count, 45);
    for (int i = 0; i < c->module_count; ++i) EXPECT_EQ(c->modules[i]->module_id, i);
  });
  EXPECT_EQ(countLogged("[DSMCCOCCtrl_mountSmallestModule] (PID=0x1f0,transactionId=0x80000002) moduleId="), 3);
  EXPECT_TRUE(logged("PID=0x1f0: 7 modules from 0x1"));
  locked([&] {
    for (uint16_t id = 0; id < 45; ++id) markMountGroup(c, id);
  });
  ASSERT_TRUE(waitFor([&] {
    for (int i = 0; i < c->module_count; ++i)
      if (!(c->modules[i]->flags & OC_MODULE_FLAG_READY)) return false;
    return true;
  }));
  locked([&] {
    for (const auto &[id, bytes] : f.modules)
      EXPECT_EQ(DSMCCOCCtrl_findModule(c, static_cast<uint16_t>(id))->module_size, bytes.size()) << id;
  });
  // Each module reached the finaliser once, as the broadcast's bytes, the root module first.
  const std::vector<dsmcctest::FinalizedModule> finalized = dsmcctest::finalizedModules();
  ASSERT_EQ(finalized.size(), 45u);
  EXPECT_EQ(finalized[0].id, 0);
  std::map<int, dsmcctest::Bytes> chains;
  for (const dsmcctest::FinalizedModule &m : finalized) chains[m.id] = m.bytes;
  EXPECT_EQ(chains.size(), 45u);
  for (const auto &[id, bytes] : f.modules) EXPECT_TRUE(chains[id] == bytes) << "module " << id;
  const auto &lines = sdktest::Capture::lines();
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
    return l.find("[OCGroup_finalizeModules] module 0x") != std::string::npos && l.find("save flag to 1") != std::string::npos;
  });
  ASSERT_NE(first, lines.end());
  EXPECT_NE(first->find("module 0x0 save flag"), std::string::npos) << *first;
  EXPECT_EQ(countLogged("save flag to 1"), 45);
  EXPECT_EQ(countLogged("failed to allocate block buffer"), 0);
}

// The section writer's carousel that switches mid-stream, played by the file tuner: at 2 s the
// DII's id toggles bit 0 with the root module's new version (the same transaction: 1044 with
// the PID and id, 1080, then 1043 for the stored file of that module by its path, dropped and
// announced as changed), at 4 s more modules and at 6 s another range of module ids (each a
// reset: 1080, 1082 and 1043), at 8 s a new DSI (a reset: 1082 and 1043); the carousel is
// learnt again after each reset.
class SwitchingCarousel : public Controller {
 protected:
  void TearDown() override {
    Controller::TearDown();
    sdk_testClock_reset();
  }
  std::string streamFile() const override { return std::string(DSMCC_TREE_FIXTURE_DIR) + "/carousel_switches.ts"; }
};

TEST_F(SwitchingCarousel, EachSwitchIsAppliedAsItsKind) {
  DSMCCOCCtrl *c = make(request(0, 11, 0, 0, 0x80000000));
  ASSERT_NE(c, nullptr);
  locked([&] { setFlagAutoMount(c, 1); });
  // The monitors look again 10 s after each DSI and DII: the clock runs ten times as fast, so
  // that they look twice within each 2 s of the stream.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  bool reset = false;
  while (!reset && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sdk_testClock_advance(900);
    locked([&] { reset = logged("[DSMCCOCCtrl_parseSection] DSI changed!!!"); });
  }
  ASSERT_TRUE(reset);
  // The codes the switches send, in order, up to the new DSI's reset.
  std::vector<int> codes;
  std::vector<uintptr_t> changedModules;
  std::vector<std::string> pages;
  for (const Notice &n : manager_.taken()) {
    if (n.code == DVB_MESSAGE_OC_MODULE_CHANGED) changedModules.push_back(n.parameter);
    if (n.code == DVB_MESSAGE_OC_RELOAD_PAGE) pages.push_back(n.text);
    if (n.code == DVB_MESSAGE_OC_MODULE_CHANGED || n.code == DVB_MESSAGE_OC_UPDATED ||
        n.code == DVB_MESSAGE_OC_CHANGED || n.code == DVB_MESSAGE_OC_RELOAD_PAGE)
      codes.push_back(n.code);
  }
  const std::vector<int> expected = {
      DVB_MESSAGE_OC_MODULE_CHANGED, DVB_MESSAGE_OC_UPDATED, DVB_MESSAGE_OC_RELOAD_PAGE,         // 2 s
      DVB_MESSAGE_OC_UPDATED,        DVB_MESSAGE_OC_CHANGED, DVB_MESSAGE_OC_RELOAD_PAGE,         // 4 s
      DVB_MESSAGE_OC_UPDATED,        DVB_MESSAGE_OC_CHANGED, DVB_MESSAGE_OC_RELOAD_PAGE,         // 6 s
      DVB_MESSAGE_OC_CHANGED,        DVB_MESSAGE_OC_RELOAD_PAGE};                                // 8 s
  ASSERT_GE(codes.size(), expected.size());
  EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + static_cast<long>(expected.size())), expected);
  ASSERT_FALSE(changedModules.empty());
  EXPECT_EQ(changedModules[0], 0x1F0u << 16 | 0);
  // The changed file is named by its path in the tree, not by the placeholder it was stored
  // under before its directory was decoded.
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages[0], "/OC00000b/a/one.txt");
  // The log lines of the switches, in the stream's order.
  const std::vector<std::string> steps = {"DII 1 modules' versions changed!!!", "modules count changed: 2 => 4",
                                          "modules' ID changed -- min: 0x0 => 0x0, max: 0x3 => 0x2a",
                                          "[DSMCCOCCtrl_parseSection] DSI changed!!!"};
  const auto &lines = sdktest::Capture::lines();
  auto at = lines.begin();
  for (const std::string &step : steps) {
    at = std::find_if(at, lines.end(), [&](const std::string &l) { return l.find(step) != std::string::npos; });
    ASSERT_NE(at, lines.end()) << step;
  }
  EXPECT_FALSE(logged("transaction mismatch!"));
  locked([&] { EXPECT_EQ(c->transaction_id & 0x3FFF0000u, 0x00020000u) << "the new DSI's id"; });
}

// A service whose PMT names two carousel streams: the DSI, the DII and the odd modules' blocks
// on PID 0x1F0 (tag 0x0A), the even modules' blocks on PID 0x1F2 (tag 0x0B). The PID of each
// module comes from its tap's tag through the service's stream list, so a prefetch list is
// issued as one run per PID in the order the PIDs first appear, in chunks of the prefetch
// setting (7), and every module arrives, byte for byte, from the stream that carries it.
class TwoStreams : public Controller {
 protected:
  std::string streamFile() const override { return std::string(DSMCC_FIXTURE_DIR) + "/dsmcc_oc_two_pids.ts"; }
  // The stream's PAT, data PMT and SDT (the tables a service play would have received),
  // parsed into the tuned stream's records, so that the service and its stream list exist.
  void receiveServiceTables() {
    std::ifstream in(std::string(DSMCC_FIXTURE_DIR) + "/dsmcc_oc_two_pids.sidecar.json");
    const nlohmann::json sidecar = nlohmann::json::parse(in);
    std::map<int, dsmcctest::Bytes> byTable;
    for (const auto &table : sidecar["tables"])
      for (const auto &section : table["sections"]) {
        const int id = section["table_id"].get<int>();
        if ((id == 0x00 || id == 0x02 || id == 0x42) && !byTable.count(id))
          byTable[id] = dsmcctest::fromHex(section["hex"].get<std::string>());
      }
    ASSERT_EQ(byTable.size(), 3u);
    locked([&] {
      auto *pat = static_cast<DvbPatManager *>(DvbTSManager_getPat(ts_));
      ASSERT_NE(pat, nullptr);
      DvbPatManager_parse(pat, byTable[0x00].data(), static_cast<int>(byTable[0x00].size()));
      DvbPmtManager *pmt = DvbPatManager_getPmtByProgramNumber(pat, 0x0101);
      ASSERT_NE(pmt, nullptr);
      DvbPmtManager_parseSupplied(pmt, byTable[0x02].data(), static_cast<int>(byTable[0x02].size()));
      DvbSdtManager *sdt = DvbTSManager_getSdt(ts_);
      DvbSdtManager_setProperty(sdt, 1, 1);
      DvbSdtManager_parseSection(sdt, byTable[0x42].data(), static_cast<int>(byTable[0x42].size()));
    });
  }
};

TEST_F(TwoStreams, APrefetchListRunsPerStreamAndEachModuleComesFromItsStream) {
  const dsmcctest::OcFixture f = dsmcctest::OcFixture::load("dsmcc_oc_two_pids");
  ASSERT_EQ(f.modules.size(), 21u);
  ASSERT_NO_FATAL_FAILURE(receiveServiceTables());
  dsmcctest::clearFinalizedModules();
  DSMCCOCCtrl *c = make(request(0x0101, 0x0a, 1, 1, 0x80000002));
  ASSERT_NE(c, nullptr);
  locked([&] { setFlagAutoMount(c, 1); });
  ASSERT_TRUE(waitFor([&] { return DSMCCOCData_isRootReady(c->data) != 0; }));
  locked([&] {
    ASSERT_NE(c->service, nullptr);
    uint16_t pid = 0x0b;
    EXPECT_EQ(SDTService_getProperty(c->service, SERVICE_PROP_CAROUSEL_PID_BY_TAG, &pid), 0);
    EXPECT_EQ(pid, 0x1F2);
  });
  // The first prefetch (ids 1 to 7): the odd ones on the DII's stream first, as id 1 is.
  ASSERT_TRUE(waitFor([&] { return logged("modules to prefetch"); }));
  EXPECT_TRUE(logged("PID=0x1f0: 4 modules from 0x1"));
  EXPECT_TRUE(logged("PID=0x1f2: 3 modules from 0x2"));
  // A list led by a module of the second stream: its PID's run first, each run 7 + 3.
  std::vector<uint16_t> ids = {2, 1};
  for (uint16_t id = 3; id <= 20; ++id) ids.push_back(id);
  sdktest::Capture::clear();
  locked([&] { DSMCCOCCtrl_addPrefetchModules(c, static_cast<int>(ids.size()), ids.data()); });
  const std::vector<std::string> runs = {"PID=0x1f2: 7 modules from 0x2", "PID=0x1f2: 3 modules from 0x10",
                                         "PID=0x1f0: 7 modules from 0x1", "PID=0x1f0: 3 modules from 0xf"};
  const auto &lines = sdktest::Capture::lines();
  auto at = lines.begin();
  for (const std::string &run : runs) {
    at = std::find_if(at, lines.end(), [&](const std::string &l) { return l.find(run) != std::string::npos; });
    ASSERT_NE(at, lines.end()) << run;
  }
  // Every module mounted is received from its own stream and finalised as broadcast.
  locked([&] {
    for (uint16_t id = 1; id <= 20; ++id) markMountGroup(c, id);
  });
  ASSERT_TRUE(waitFor([&] {
    for (int i = 0; i < c->module_count; ++i)
      if (!(c->modules[i]->flags & OC_MODULE_FLAG_READY)) return false;
    return true;
  }));
  std::map<int, dsmcctest::Bytes> chains;
  for (const dsmcctest::FinalizedModule &m : dsmcctest::finalizedModules()) chains[m.id] = m.bytes;
  for (const auto &[id, bytes] : f.modules) EXPECT_TRUE(chains[id] == bytes) << "module " << id;
}

// A carousel whose module 1 (three blocks) carries a block numbered 257 between its blocks 0
// and 1: a reception of the module from the cycle's start meets it with block 0 stored. The
// module's data is released, 1044 names its PID and id and the group's filter is closed; a
// mount asks for the module again, after a failed prefetch as after a failed mount.
class Block257 : public Controller {
 protected:
  std::string streamFile() const override { return std::string(DSMCC_FIXTURE_DIR) + "/dsmcc_oc_block_257.ts"; }
};

TEST_F(Block257, AReceptionErrorReleasesTheModuleAndLeavesItsGroupMountable) {
  DSMCCOCCtrl *c = make();
  ASSERT_NE(c, nullptr);
  locked([&] { setFlagAutoMount(c, 1); });
  ASSERT_TRUE(waitFor([&] { return DSMCCOCData_isRootReady(c->data) != 0; }));
  OCGroup *g = nullptr;
  locked([&] { g = findGroupByModuleId(c, 1, 1); });
  ASSERT_NE(g, nullptr);
  // The first prefetch (ids 1 and 2) meets block 257 first; then each mount does.
  EXPECT_TRUE(logged("PID=0x1f0: 2 modules from 0x1"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round ? "mounted" : "prefetched");
    if (round) {
      manager_.taken();
      locked([&] { EXPECT_EQ(markMountGroup(c, 1), 0); });
    }
    ASSERT_TRUE(waitFor([&] { return countLogged("Wrong blockNumber found!!!   blockNumber=0x101") > round; }))
        << "group state " << g->filter_status << ", flags 0x" << std::hex << g->flags;
    ASSERT_TRUE(waitFor([&] { return g->filter_status == OC_GROUP_DONE && g->filter <= 0; }));
    locked([&] {
      EXPECT_EQ(g->flags & OC_GROUP_FLAG_ERROR, OC_GROUP_FLAG_ERROR);
      EXPECT_EQ(g->modules[0]->blocks, nullptr) << "block 0 released";
      EXPECT_FALSE(g->modules[0]->flags & OC_MODULE_FLAG_READY);
      EXPECT_FALSE(g->flags & OC_GROUP_FLAG_READY);
    });
    bool sent = false;
    for (const Notice &n : manager_.taken()) sent |= n.code == DVB_MESSAGE_OC_MODULE_CHANGED && n.parameter == (0x1F0u << 16 | 1);
    EXPECT_TRUE(sent);
  }
}

// ---- A whole carousel into the cache ----


TEST_F(CarouselToCache, TheTreeCarouselLandsInTheCacheAsItsSource) {
  DSMCCOCCtrl *c = nullptr;
  const bool all = landWhole(c);
  ASSERT_NE(c, nullptr);
  locked([&] {
    for (int i = 0; i < c->module_count; ++i)
      EXPECT_TRUE(c->modules[i]->flags & OC_MODULE_FLAG_READY) << "module " << c->modules[i]->module_id;
    EXPECT_EQ(DSMCCOCData_createFullPaths(c->data), 0);
    // The stream event of "a/events", its names and ids; its binding gave the controller the
    // stream-descriptor object that times the events.
    int index = -1;
    const OCStreamEvent *e = DSMCCOCData_findEventByEventId(c->data, 2, &index);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->numNames, 2);
    EXPECT_STREQ(e->eventNames[0], "start");
    EXPECT_STREQ(e->eventNames[1], "stop");
    EXPECT_EQ(index, 1);
    ASSERT_NE(c->stream_descriptors, nullptr);
    EXPECT_EQ(c->stream_descriptors->pid, 0x1F0u);
  });
  ASSERT_TRUE(all);
  // The gateway's module was finalised before any other.
  const auto &lines = sdktest::Capture::lines();
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
    return l.find("[OCGroup_finalizeModules] module 0x") != std::string::npos && l.find("save flag to 1") != std::string::npos;
  });
  ASSERT_NE(first, lines.end());
  EXPECT_NE(first->find("module 0x0 save flag"), std::string::npos) << *first;

  const std::filesystem::path cache = dir_ / "from-cache", reference = dir_ / "reference";
  ASSERT_NO_FATAL_FAILURE(copyOut("/OC00030b", cache));
  dvbtest::run(std::string(DSMCC_SYSTEM_PYTHON3) + " " + DSMCC_REFERENCE_READER + " " + streamFile() +
               " --pid 0x1F0 --extract " + reference.string() + " > /dev/null");
  dvbtest::run("diff -r " + reference.string() + " " + cache.string());
  int files = 0;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(cache)) files += entry.is_regular_file();
  EXPECT_GE(files, 300);
  EXPECT_EQ(std::filesystem::file_size(cache / "media" / "seventy.bin"), 70u * 1024);
  EXPECT_EQ(std::filesystem::file_size(cache / "media" / "six_hundred.bin"), 600u * 1024) << "the linked file";
}

// Dropping a stored file: the linked file's three modules and their groups are made not ready
// and re-armed and the descriptors on it closed; a file of the module inflated whole gives the
// module its compression bit back; a dropped file asked for again is fetched again from the
// stream with the same bytes.
TEST_F(CarouselToCache, ADroppedFileIsFetchedAgain) {
  dsmcctest::RecordingAppDouble app;
  app.install();
  DSMCCOCCtrl *c = nullptr;
  ASSERT_TRUE(landWhole(c));
  auto lookup = [&](const char *path) {
    OCFile *f = nullptr;
    uint16_t id = 0xFFFF;
    EXPECT_EQ(findModuleByName(c->data, path, 0, 1, &id, 0, &f), 1) << path;
    return f;
  };
  locked([&] {
    ASSERT_EQ(DSMCCOCData_createFullPaths(c->data), 0);
    OCFile *linked = lookup("/media/six_hundred.bin");
    ASSERT_NE(linked, nullptr);
    std::vector<OCModule *> chain;
    for (OCModule *m = DSMCCOCCtrl_findModule(c, linked->moduleId); m && chain.size() < 8;
         m = m->next_module_id == 0xFFFF ? nullptr : DSMCCOCCtrl_findModule(c, m->next_module_id))
      chain.push_back(m);
    ASSERT_EQ(chain.size(), 3u);
    for (OCModule *m : chain) m->group->flags |= OC_GROUP_FLAG_FINALIZE_TRIED;
    EXPECT_EQ(DSMCCOCCtrl_resetFile(c->data, linked, 1), 0);
    for (OCModule *m : chain) {
      EXPECT_EQ(m->flags & (OC_MODULE_FLAG_READY | OC_MODULE_FLAG_REARMED), OC_MODULE_FLAG_REARMED) << m->module_id;
      EXPECT_EQ(m->group->flags & (OC_GROUP_FLAG_READY | OC_GROUP_FLAG_FINALIZE_TRIED), 0u) << m->module_id;
    }
    EXPECT_FALSE(linked->flags & OCFILE_READY);
    EXPECT_EQ(linked->openCount, 0);
    EXPECT_EQ(linked->stamp, 0u);
    EXPECT_EQ(sdk_ffs_file_exist("/OC00030b/media/six_hundred.bin", SDK_FFS_KIND_CACHE), 0);
    EXPECT_EQ(app.resets, std::vector<OCFile *>{linked});
    EXPECT_TRUE(logged("[DVBCORE][DSMCCOCCtrl_resetFile] file name: /OC00030b/media/six_hundred.bin."));
    // A file of a module compressed whole (a zlib stream), which finalising inflated.
    OCFile *ofInflated = nullptr;
    OCModule *inflated = nullptr;
    std::vector<std::string> paths{"/index.htm", "/a/index.htm", "/a/b/index.htm", "/media/text.txt"};
    for (int n = 0; n < 150; ++n) paths.push_back("/pages/p" + std::to_string(n) + ".htm");
    for (const std::string &path : paths) {
      OCFile *f = lookup(path.c_str());
      OCModule *m = f ? DSMCCOCCtrl_findModule(c, f->moduleId) : nullptr;
      if (m && (m->flags & OC_MODULE_FLAG_COMPRESSED) == 0x80u && !(m->flags & OC_MODULE_FLAG_LINK_MASK)) {
        ofInflated = f;
        inflated = m;
        break;
      }
    }
    ASSERT_NE(ofInflated, nullptr) << "a file of a module inflated whole";
    EXPECT_EQ(DSMCCOCCtrl_resetFile(c->data, ofInflated, 0), 0);
    EXPECT_EQ(inflated->flags & (OC_MODULE_FLAG_COMPRESSED | OC_MODULE_FLAG_REARMED | OC_MODULE_FLAG_READY),
              OC_MODULE_FLAG_COMPRESSED | OC_MODULE_FLAG_READY)
        << "its compression bit back, not re-armed";
  });
  const dsmcctest::Bytes before = dsmcctest::cacheBytes("/OC00030b/media/seventy.bin");
  ASSERT_EQ(before.size(), 70u * 1024);
  OCFile *seventy = nullptr;
  locked([&] {
    seventy = lookup("/media/seventy.bin");
    ASSERT_NE(seventy, nullptr);
    DSMCCOCCtrl_resetFile(c->data, seventy, 1);
  });
  ASSERT_NE(seventy, nullptr);
  EXPECT_EQ(sdk_ffs_file_exist("/OC00030b/media/seventy.bin", SDK_FFS_KIND_CACHE), 0);
  EXPECT_EQ(DSMCCOCCtrl_findModuleByName(c, "/media/seventy.bin"), 0) << "asked for again";
  EXPECT_TRUE(waitFor([&] { return (seventy->flags & OCFILE_READY) != 0; }));
  EXPECT_EQ(dsmcctest::cacheBytes("/OC00030b/media/seventy.bin"), before);
}

// Two carousels on one stream whose files do not all fit the mebibyte of cache left to them.
class SharedCache : public CarouselToCache {
 protected:
  std::string streamFile() const override { return std::string(DSMCC_FIXTURE_DIR) + "/dsmcc_oc_shared.ts"; }
  // The reference reader's extraction of the carousel on `pid`: path below the root -> bytes.
  std::map<std::string, dsmcctest::Bytes> source(const char *pid) {
    const std::filesystem::path out = dir_ / (std::string("reference-") + pid);
    dvbtest::run(std::string(DSMCC_SYSTEM_PYTHON3) + " " + DSMCC_REFERENCE_READER + " " + streamFile() + " --pid " +
                 pid + " --extract " + out.string() + " > /dev/null");
    std::map<std::string, dsmcctest::Bytes> files;
    for (const auto &entry : std::filesystem::directory_iterator(out)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files["/" + entry.path().filename().string()] =
          dsmcctest::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  }
};

// Read in turn, twice over, the eight files of two carousels sharing a mebibyte: every read
// gives the source's bytes, the carousels never hold more than the mebibyte, and every file
// dropped is the least recently read of its carousel's stored files.
TEST_F(SharedCache, TwoCarouselsReadInTurnStayWithinTheirMebibyte) {
  dsmcctest::RecordingAppDouble app;
  app.install();
  DvbCarouselOpenRequest second = request(2, 0x0c, 1, 1, 0x80000000);
  second.pid = 0x1F1;
  DSMCCOCCtrl *carousels[2] = {make(request(1, 0x0b, 1, 1)), make(second)};
  ASSERT_NE(carousels[0], nullptr);
  ASSERT_NE(carousels[1], nullptr);
  manager_.carousels = {carousels[0], carousels[1]};
  locked([&] {
    for (DSMCCOCCtrl *c : carousels) setFlagAutoMount(c, 1);
  });
  ASSERT_TRUE(waitFor([&] {
    return DSMCCOCData_isRootReady(carousels[0]->data) != 0 && DSMCCOCData_isRootReady(carousels[1]->data) != 0;
  }));
  const std::map<std::string, dsmcctest::Bytes> sources[2] = {source("0x1F0"), source("0x1F1")};
  ASSERT_EQ(sources[0].size(), 5u);
  ASSERT_NO_FATAL_FAILURE(dsmcctest::fillCacheBut(1024 * 1024));
  const int start = sdk_ffs_free_space(SDK_FFS_KIND_CACHE);
  std::map<OCFile *, uint64_t> lastRead;  // the files read and not dropped since
  uint64_t clock = 0;
  size_t seen = 0;
  int drops = 0;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < 2; ++k) {
        DSMCCOCCtrl *c = carousels[k];
        const std::string name = std::string("/") + (k ? "b" : "a") + std::to_string(i) + ".bin";
        SCOPED_TRACE(name + " of carousel " + std::to_string(k) + ", round " + std::to_string(round));
        OCFile *f = nullptr;
        int result = 0;
        EXPECT_TRUE(waitFor([&] {
          uint16_t id = 0xFFFF;
          if (!f || (f->flags & OCFILE_READY)) result = findModuleByName(c->data, name.c_str(), 1, 1, &id, 0, &f);
          return result == 1;
        }));
        ASSERT_NE(f, nullptr);
        // Read while no section is being finalised: a write of the other carousel could drop it.
        dsmcctest::Bytes bytes;
        locked([&] { bytes = dsmcctest::cacheBytes(f->fullPath); });
        EXPECT_EQ(bytes, sources[k].at(name));
        const int freeNow = sdk_ffs_free_space(SDK_FFS_KIND_CACHE);
        EXPECT_GE(freeNow, 0);
        EXPECT_LE(start - freeNow, 1024 * 1024);
        locked([&] {
          std::lock_guard<std::mutex> g(app.lock);
          for (; seen < app.resets.size(); ++seen) {
            OCFile *x = app.resets[seen];
            const auto at = lastRead.find(x);
            if (at == lastRead.end()) continue;  // stored without being read
            ++drops;
            const std::string owner(x->fullPath, 10);
            for (const auto &[y, when] : lastRead)
              if (y != x && std::string(y->fullPath, 10) == owner) { EXPECT_LT(at->second, when) << x->fullPath << " before " << y->fullPath; }
            lastRead.erase(at);
          }
        });
        lastRead[f] = ++clock;
      }
    }
  }
  EXPECT_GE(drops, 8) << "the second round finds dropped files";
}

// A carousel under the broadcaster's convention reads its mapping and its time-stamp file as
// they are stored, and keeps storing them as files.
class MappedCarousel : public CarouselToCache {
 protected:
  std::string streamFile() const override { return std::string(DSMCC_FIXTURE_DIR) + "/dsmcc_oc_mapping.ts"; }
};

TEST_F(MappedCarousel, TheMappingAndTheTimeStampsAreReadAsTheyAreStored) {
  DSMCCOCCtrl *c = make(request(0x0101, 0x0a, 1, 1));
  ASSERT_NE(c, nullptr);
  locked([&] { setFlagAutoMount(c, 1); });
  ASSERT_TRUE(waitFor([&] { return DSMCCOCData_isRootReady(c->data) != 0; }));
  locked([&] {
    for (int i = 0; i < c->module_count; ++i) markMountGroup(c, c->modules[i]->module_id);
  });
  ASSERT_TRUE(waitFor([&] { return c->data->numFileModuleInfos == 3 && c->data->numTimeEntries == 2; }))
      << c->data->numFileModuleInfos << " records, " << c->data->numTimeEntries << " time entries";
  locked([&] {
    const OCFileModuleInfo *a = findFileModuleInfo(c->data, 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(a->first, a->first + a->numFirst), (std::vector<uint16_t>{1, 3, 2}));
    EXPECT_EQ(a->numSecond, 0);
    EXPECT_EQ(c->data->timeBase, 36000000u);
    EXPECT_EQ(c->data->timeEntries[1].objectKey, 3u);
    EXPECT_EQ(c->data->timeEntries[1].time, 36002000u);
  });
  locked([&] { EXPECT_EQ(DSMCCOCData_createFullPaths(c->data), 0); });
  EXPECT_EQ(sdk_ffs_file_exist("/OC01010a/Thumbs.db", SDK_FFS_KIND_CACHE), 4);
}

}  // namespace

// A carousel of nine 256 KiB modules on a box whose DVB core heap is mostly taken (by its
// services' records): the room left cannot hold them all at once.
class HeavyCarousel : public Controller {
 protected:
  void TearDown() override {
    freeHeap();
    Controller::TearDown();
  }
  std::string streamFile() const override { return std::string(DSMCC_FIXTURE_DIR) + "/dsmcc_oc_heavy.ts"; }
  DSMCCOCCtrl *mountAutomatically() {
    DSMCCOCCtrl *c = make(request(1, 0x0d, 1, 1, 0x80000000));
    if (c) locked([&] { setFlagAutoMount(c, 1); });
    return c;
  }
  // Takes the heap until less than `left` bytes of it are free: in 1 MiB blocks while far from
  // it, then in 16 KiB ones.
  void hogHeap(long left) {
    locked([&] {
      for (long gap; (gap = DVBCORE_HEAP_SIZE - left - dvbcore_heap_usedSize()) > 0;) {
        void *p = DVBC_MALLOC(gap > 2 * 1024 * 1024 ? 1024 * 1024 : 16 * 1024);
        if (!p) break;
        hog_.push_back(p);
      }
    });
  }
  void freeHeap() {
    locked([&] {
      for (void *p : hog_) DVBC_FREE(p);
    });
    hog_.clear();
  }
  // Leaves 1.5 MiB beyond the quarter of the heap the prefetch keeps for the rest of the core:
  // room for a few of the seven modules asked for, not for all of them.
  void crowdHeap() { hogHeap(DVBCORE_HEAP_SIZE / 4 + 1536 * 1024); }
  static int prefetching(const DSMCCOCCtrl *c) {
    int n = 0;
    for (int i = 0; i < c->group_count; ++i) n += (c->groups[i]->flags & OC_GROUP_FLAG_PREFETCH) != 0;
    return n;
  }
  std::vector<void *> hog_;
};

TEST_F(HeavyCarousel, TheRootModuleComesFirstAndThePrefetchStaysWithinTheHeap) {
  crowdHeap();
  DSMCCOCCtrl *c = mountAutomatically();
  ASSERT_NE(c, nullptr);
  long peak = 0;
  const bool root = waitFor([&] {
    peak = std::max(peak, dvbcore_heap_usedSize());
    return DSMCCOCData_isRootReady(c->data) != 0;
  });
  ASSERT_TRUE(root);
  int prefetched = 0;
  locked([&] {
    ASSERT_EQ(c->module_count, 9);
    prefetched = prefetching(c);
  });
  // Seven modules from id 1 are asked for, but only those the heap has room for are prefetched.
  EXPECT_GT(prefetched, 0);
  EXPECT_LT(prefetched, 7);
  EXPECT_GE(countLogged("not prefetched: the heap has"), 1);
  // The prefetched groups are received whole, with no block refused by the heap.
  EXPECT_TRUE(waitFor([&] {
    peak = std::max(peak, dvbcore_heap_usedSize());
    for (int i = 0; i < c->group_count; ++i)
      if ((c->groups[i]->flags & OC_GROUP_FLAG_PREFETCH) && c->groups[i]->filter_status != OC_GROUP_DONE) return false;
    return true;
  }));
  EXPECT_EQ(countLogged("failed to allocate block buffer"), 0);
  EXPECT_LE(peak, DVBCORE_HEAP_SIZE - DVBCORE_HEAP_SIZE / 8);
}

TEST_F(HeavyCarousel, AModuleWithoutRoomIsAskedForAgainOnceTheHeapHasRoom) {
  hogHeap(160 * 1024);
  DSMCCOCCtrl *c = mountAutomatically();
  ASSERT_NE(c, nullptr);
  // The root module cannot be held: its blocks are refused, and nothing is prefetched.
  ASSERT_TRUE(waitFor([&] { return countLogged("failed to allocate block buffer") > 0; }));
  locked([&] {
    EXPECT_EQ(DSMCCOCData_isRootReady(c->data), 0);
    EXPECT_EQ(prefetching(c), 0);
  });
  EXPECT_GE(countLogged("not prefetched: the heap has"), 1);
  ASSERT_TRUE(waitFor([&] { return countLogged("asked for again after a memory shortage") > 0; }));
  freeHeap();
  EXPECT_TRUE(waitFor([&] { return DSMCCOCData_isRootReady(c->data) != 0; }));
}

TEST_F(HeavyCarousel, AMountedModuleTakesTheRoomOfModulesBeingPrefetched) {
  crowdHeap();
  DSMCCOCCtrl *c = mountAutomatically();
  ASSERT_NE(c, nullptr);
  // The prefetched groups are let finish first: one still receiving would meet the full heap
  // before the mounted module does, give up its own blocks and so leave that module room.
  std::vector<OCGroup *> prefetched;
  ASSERT_TRUE(waitFor([&] {
    prefetched.clear();
    for (int i = 0; i < c->group_count; ++i) {
      OCGroup *g = c->groups[i];
      if (!(g->flags & OC_GROUP_FLAG_PREFETCH)) continue;
      if (g->filter_status != OC_GROUP_DONE || g->timer) return false;
      prefetched.push_back(g);
    }
    return DSMCCOCData_isRootReady(c->data) != 0 && !prefetched.empty();
  }));
  // The heap is filled beside the prefetched data; the last module, mounted now, finds no room
  // for all its blocks and the prefetched modules give theirs up.
  long need = 0;
  locked([&] { need = DSMCCOCCtrl_findModule(c, 8)->module_size; });
  hogHeap(need / 2);
  locked([&] { EXPECT_EQ(markMountGroup(c, 8), 0); });
  ASSERT_TRUE(waitFor([&] { return countLogged("dropped for module 0x8") == static_cast<int>(prefetched.size()); }));
  locked([&] {
    for (const OCGroup *g : prefetched)
      for (int k = 0; k < g->count; ++k) EXPECT_EQ(g->modules[k]->data_size, 0u) << g->modules[k]->module_id;
  });
  freeHeap();
  EXPECT_TRUE(waitFor([&] { return (DSMCCOCCtrl_findModule(c, 8)->flags & OC_MODULE_FLAG_READY) != 0; }));
  locked([&] { EXPECT_EQ(prefetching(c), 0); });
}
