// Linking the SDT's services to the PMTs of the real PAT, the made-up services of programs no
// SDT entry describes (names per operator, the linkage services of operator 3, the 64 cap,
// the operator pass), and operator 3's special EIT and CDT PIDs.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "dvb_pat_test_env.h"

namespace {

using namespace dvbtest;

// Recording doubles for the neighbour calls. The state is static because the callbacks are plain
// functions that ignore their first argument, and it outlives a test, so SetUp empties it before
// each one.
struct Special {
  static inline std::vector<std::pair<int, uintptr_t>> eitSets;
  static inline std::vector<uint16_t> cdtPids;
  static inline int32_t wanted = 0;
  // Only records the pair: a write to id 33 does not change `wanted`, so eitGet goes on giving the
  // old answer until a test sets `wanted` itself.
  static int eitSet(void *, int id, uintptr_t value) {
    eitSets.push_back({id, value});
    return 0;
  }
  // Id 33 is the wish for the special PIDs; other ids read as 0, the value for not set.
  static int32_t eitGet(void *, int id) { return id == 33 ? wanted : 0; }
  static int monitor(void *, int kind, uint16_t pid) {
    // Calls of another kind go unrecorded, so cdtPids holds nothing but the PIDs sent with kind 1.
    if (kind == 1) cdtPids.push_back(pid);
    return 0;
  }
};

class SdtLinkTest : public PatTest {
 protected:
  // The base set-up comes first, then the doubles go in over its state. The neighbour table starts
  // from the common one, so the calls not replaced here behave as in the other PAT tests.
  void SetUp() override {
    PatTest::SetUp();
    Special::eitSets.clear();
    Special::cdtPids.clear();
    Special::wanted = 0;
    links_.eitDataSetProperty = Special::eitSet;
    neighbours_ = Neighbours::table();
    neighbours_.eitGetProperty = Special::eitGet;
    neighbours_.monitorSetCurrentNetworkId = Special::monitor;
    dvbpat_setNeighbours(&neighbours_);
    parts_.eitGetData = PartsDouble::eitData;
    dvbsi_setPartsNeighbour(&parts_);
  }
  // A TS whose PAT lists `programs` (PMT PID 0x100 * n), each PMT ready with `streams`.
  void programsReady(int mode, int op, const std::vector<uint16_t> &list, std::vector<Es> streams = {
                                                                               {0x02, 0x101, {}}, {0x03, 0x102, {}}}) {
    // Operator and search mode are set before the TS is made, and the PAT is parsed before the
    // PMTs come for its programs. A failed ASSERT in this helper ends the helper only; the calling
    // test runs on.
    setOperator(op);
    setSearchMode(mode);
    makeTs();
    std::vector<std::pair<uint16_t, uint16_t>> entries;
    // The PMT PID is 0x10 plus the program number: program 7 gets 0x17.
    for (uint16_t n : list) entries.push_back({n, static_cast<uint16_t>(0x10 + n)});
    ASSERT_EQ(parse(patOf(0x20, entries)), 0);
    for (uint16_t n : list) pmtReady(n, streams);
  }
  // A search's TS whose PAT lists `listed` (PMT PID 0x10 + n) and whose PMTs of `ready` come.
  void programsListed(int op, const std::vector<uint16_t> &listed, const std::vector<uint16_t> &ready) {
    setOperator(op);
    setSearchMode(1);
    makeTs();
    std::vector<std::pair<uint16_t, uint16_t>> entries;
    for (uint16_t n : listed) entries.push_back({n, static_cast<uint16_t>(0x10 + n)});
    ASSERT_EQ(parse(patOf(0x20, entries)), 0);
    // Programs in `listed` but not in `ready` stay in the PAT without a ready PMT, which is the
    // state the callers want to test. No streams are passed, so pmtReady uses its own default.
    for (uint16_t n : ready) pmtReady(n);
  }
  // Finds the service in the actual part only, with 0xFFFF in place of the network and TS ids. A
  // service that has stopped being actual gives null here while record() still finds it.
  SDTService *service(uint16_t sid) { return DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, sid); }
  // The record of `sid` in the whole list, actual or not.
  SDTService *record(uint16_t sid) {
    for (int i = 0; i < DvbSdtManager_getServiceCount(sdt(), 1); ++i)
      if (SDTService *s = DvbSdtManager_getServiceByIndex(sdt(), i); s->serviceId == sid) return s;
    return nullptr;
  }
  // Ends one round of a table-driven test, so that the next makeTs() starts from a new TS with no
  // services left over. Clearing the pointer keeps the fixture from using the deleted TS.
  void done() {
    DvbTSManager_delete(ts_);
    ts_ = nullptr;
  }
  DvbPatNeighbours neighbours_{};
};

// The provider is always "P", which lets a test tell a service the SDT named from a made-up one.
Bytes named(uint8_t type, const char *name) { return serviceDescriptor(type, text("P"), text(name)); }

TEST_F(SdtLinkTest, ServicesAreLinkedToReadyPmtsOrStopBeingActual) {
  struct Case {
    const char *what;
    int op;
    uint8_t type;
    const char *name;
    std::vector<Es> streams;
    bool listed;  // the PAT lists the service
    uint8_t wantType;
    bool actual, hidden, av;
  } cases[] = {
      {"audio only becomes radio", 16, 1, "News", {{0x03, 0x102, {}}}, true, 2, true, false, true},
      {"operator 3 keeps the type", 3, 1, "News", {{0x03, 0x102, {}}}, true, 1, true, false, true},
      {"operator 9 keeps the type", 9, 1, "News", {{0x03, 0x102, {}}}, true, 1, true, false, true},
      {"operator 38 keeps the type", 38, 1, "News", {{0x03, 0x102, {}}}, true, 1, true, false, true},
      {"video stays", 16, 1, "News", {{0x1B, 0x101, {}}, {0x03, 0x102, {}}}, true, 1, true, false, true},
      {"no PMT: not actual", 16, 1, "News", {{0x03, 0x102, {}}}, false, 1, false, false, false},
      {"operator 30's type 0x90 stays without PMT", 30, 0x90, "Data", {{0x03, 0x102, {}}}, false, 0x90, true, false, false},
      {"tavrix names are hidden", 16, 1, "tavrix portal", {{0x1B, 0x101, {}}}, true, 1, true, true, true},
      {"operator 1 hides video names", 1, 1, "video 3", {{0x1B, 0x101, {}}}, true, 1, true, true, true},
      {"operator 1 hides Audio names", 1, 2, "Audio 1", {{0x03, 0x102, {}}}, true, 2, true, true, true},
      {"other operators show them", 16, 1, "video 3", {{0x1B, 0x101, {}}}, true, 1, true, false, true},
  };
  for (const Case &c : cases) {
    // The SDT names service 5 in each case. When the PAT is not to list it, the PAT lists program
    // 6 instead, which has a ready PMT but no SDT entry and so gets a made-up service.
    programsReady(1, c.op, c.listed ? std::vector<uint16_t>{5} : std::vector<uint16_t>{6}, c.streams);
    sdtComplete({{5, named(c.type, c.name)}});
    // Taken after the SDT and before the linking, so that the count below shows the linking's
    // effect alone.
    const int actualBefore = sdt()->numActualServices;
    DvbSdtManager_getPmtHandles(sdt());
    // Looked up in the whole list, since the linking may have taken the service out of the actual
    // part.
    SDTService *s = record(5);
    ASSERT_NE(s, nullptr) << c.what;
    EXPECT_EQ(service(5) == s, c.actual) << c.what;
    EXPECT_EQ(s->serviceType, c.wantType) << c.what;
    EXPECT_EQ((s->stateFlags & SDT_SERVICE_ACTUAL) != 0, c.actual) << c.what;
    EXPECT_EQ((s->stateFlags & SDT_SERVICE_HIDDEN) != 0, c.hidden) << c.what;
    EXPECT_EQ((s->stateFlags & SDT_SERVICE_HAS_AV) != 0, c.av) << c.what;
    // Service 5 leaving takes one off and the made-up service 6 adds one. With no PMT the two
    // cancel out (-1 + 1); operator 30's type 0x90 stays, so the count grows by one; a listed
    // service changes nothing.
    EXPECT_EQ(sdt()->numActualServices, actualBefore - (c.actual ? 0 : 1) + (c.listed ? 0 : 1)) << c.what;
    if (c.listed) {
      // The very PMT object the PAT manager holds is expected, not an equal copy.
      EXPECT_EQ(s->pmt, DvbPatManager_getPmtByProgramNumber(pat(), 5)) << c.what;
    }
    done();
  }
}

TEST_F(SdtLinkTest, ProgramsWithoutAServiceAreMadeUpPerOperator) {
  struct Case {
    // The search mode matters as well as the operator: operators 11 and 59 hide the made-up
    // service in mode 1 and show it in mode 2, and operator 23 changes both the name and the
    // hiding between modes 1 and 3.
    int op, mode;
    const char *name, *provider;
    bool hidden;
  } cases[] = {
      {26, 1, "program_7", SDT_MADEUP_REGION_OP26, false},
      {16, 1, "259-1", "", false},
      {13, 1, "259-1", "", false},
      {23, 3, "未知节目259-1", "", false},
      {23, 1, "259-1", "", true},
      {11, 1, "259-1", SDT_MADEUP_REGION_OP11, true},
      {11, 2, "259-1", SDT_MADEUP_REGION_OP11, false},
      {9, 1, SDT_MADEUP_WORD_OP9 "_7", SDT_MADEUP_WORD_OP9, true},
      {1, 1, SDT_MADEUP_WORD_OP1 "_7", SDT_MADEUP_WORD_OP1, true},
      {30, 1, SDT_MADEUP_WORD_OP30 "_7", SDT_MADEUP_WORD_OP30, false},
      {2, 1, "program_7", SDT_MADEUP_REGION_OP2, true},
      {44, 1, "未知频道7", SDT_MADEUP_REGION_OP44, true},
      {59, 2, "未命名7", SDT_MADEUP_REGION_OP59, false},
      {59, 1, "未命名7", SDT_MADEUP_REGION_OP59, true},
      {15, 1, SDT_MADEUP_REGION_OP15 "_7", SDT_MADEUP_REGION_OP15, false},
      {0, 1, "program_7", "unknown", true},
  };
  for (const Case &c : cases) {
    const std::string what = std::to_string(c.op) + "/" + std::to_string(c.mode);
    // Program 5 is named by the SDT and 7 is not, so 7 alone has to be made up.
    programsReady(c.mode, c.op, {5, 7});
    sdtComplete({{5, named(1, "Five")}});
    // The result 1 is not a count of services: operator 3 gets 1 too when two are made up.
    EXPECT_EQ(DvbSdtManager_getPmtHandles(sdt()), 1) << what;
    SDTService *s = service(7);
    ASSERT_NE(s, nullptr) << what;
    EXPECT_STREQ(s->serviceName, c.name) << what;
    EXPECT_STREQ(s->providerName, c.provider) << what;
    EXPECT_EQ((s->stateFlags & SDT_SERVICE_HIDDEN) != 0, c.hidden) << what;
    EXPECT_TRUE(s->stateFlags & SDT_SERVICE_ACTUAL) << what;
    // The default streams hold MPEG-2 video (0x02) beside the audio, hence the television type.
    EXPECT_EQ(s->serviceType, 1) << what;
    EXPECT_EQ(s->pmt, DvbPatManager_getPmtByProgramNumber(pat(), 7)) << what;
    // Operator 11 also takes the program number as the channel number.
    if (c.op == 11) {
      EXPECT_EQ(s->channelNumber, 7) << what;
    }
    done();
  }
  // Operator 1 shows them with the alternative results.
  PartsDouble::searchValues[18] = 1;
  // The last round deleted its TS, so a new one is made here; the search value above has to be in
  // place before the linking reads it.
  programsReady(1, 1, {7});
  DvbSdtManager_getPmtHandles(sdt());
  // The same operator and mode gave a hidden service in the table above.
  EXPECT_FALSE(service(7)->stateFlags & SDT_SERVICE_HIDDEN);
}

TEST_F(SdtLinkTest, AProgramWithoutAReadyPmtRenamesNoOtherService) {
  struct Case {
    const char *what;
    int op;
    std::vector<uint16_t> listed, ready;  // the PAT's programs, those whose PMT comes
    std::vector<uint16_t> actual;         // the SDT-named services left actual
  } cases[] = {
      {"the middle programme's PMT never comes", 16, {1, 2, 3}, {1, 3}, {1, 3}},
      {"the first programme's PMT never comes", 16, {1, 2, 3}, {2, 3}, {2, 3}},
      {"two of four never come", 26, {1, 2, 3, 4}, {1, 4}, {1, 4}},
      {"an SDT service the PAT lacks before a listed one", 16, {1, 3}, {1, 3}, {1, 3}},
  };
  const std::map<uint16_t, std::string> names = {{1, "One"}, {2, "Two"}, {3, "Three"}, {4, "Four"}};
  for (const Case &c : cases) {
    programsListed(c.op, c.listed, c.ready);
    std::vector<Svc> sdtServices;
    // The SDT goes one past the last listed program, in ascending order. With {1, 3} listed the
    // limit is 4, so the SDT names 1 to 4, and services 2 and 4 have no program in the PAT.
    for (const auto &[sid, name] : names)
      if (sid <= c.listed.back() + 1) sdtServices.push_back({sid, named(1, name.c_str())});
    sdtComplete(sdtServices);
    ASSERT_TRUE(actualPartSound(sdt())) << c.what;
    // The second pass runs on a list the first has already rearranged, and must change nothing
    // more.
    for (int pass = 0; pass < 2; ++pass) {
      DvbSdtManager_getPmtHandles(sdt());
      ASSERT_TRUE(actualPartSound(sdt())) << c.what << " pass " << pass;
      // The exact count also shows that a listed program without a ready PMT is not made up: with
      // 1, 2 and 3 listed and 2 never ready, two services are left, not three.
      EXPECT_EQ(sdt()->numActualServices, static_cast<int32_t>(c.actual.size())) << c.what << " pass " << pass;
      for (uint16_t sid : c.actual) {
        SDTService *s = service(sid);
        ASSERT_NE(s, nullptr) << c.what << " " << sid;
        EXPECT_EQ(str(s->serviceName), names.at(sid)) << c.what << " " << sid;
        EXPECT_EQ(str(s->providerName), "P") << c.what << " " << sid;
        EXPECT_FALSE(s->stateFlags & SDT_SERVICE_MADE_UP) << c.what << " " << sid;
      }
      // The SDT-named services that lost their PMT keep their names too, out of the actual part.
      for (const auto &[sid, name] : names)
        if (SDTService *s = record(sid); s && !(s->stateFlags & SDT_SERVICE_MADE_UP)) {
          // Made-up records are passed over; for the rest the name must still belong to the same
          // service id, which fails if records are moved without their texts.
          EXPECT_EQ(str(s->serviceName), name) << c.what << " " << sid;
        }
    }
    done();
  }
}

TEST_F(SdtLinkTest, TheActualPartStaysSoundThroughEverySequenceOfSteps) {
  using Step = std::function<void()>;
  // Steps are kept by name so that a sequence reads as a list and a failure can print the path
  // walked.
  const std::map<std::string, Step> steps = {
      {"sdt 1,2,3", [this] { sdtComplete({{1, named(1, "One")}, {2, named(1, "Two")}, {3, named(1, "Three")}}); }},
      {"sdt v2 2,3", [this] {
         // Version 2 of the same table, complete in one section, leaves out service 1.
         const Bytes s = sdtSection(0x42, 0x20, 0x10, 2, 0, 0, {{2, named(1, "Two")}, {3, named(1, "Three")}});
         DvbSdtManager_parseSection(sdt(), s.data(), static_cast<int>(s.size()));
       }},
      {"link", [this] { DvbSdtManager_getPmtHandles(sdt()); }},
      {"operator link", [this] { DvbSdtManager_getOperatorPmtHandles(sdt()); }},
      {"obtain 9 other then actual", [this] {
         // The same service is asked for first as not actual and then as actual, so an existing
         // record has to change parts. The check between the calls is needed because the outer
         // loop looks only after the whole step.
         DvbSdtManager_obtainService(sdt(), 0x10, 0x20, 9, 0);
         EXPECT_TRUE(actualPartSound(sdt()));
         DvbSdtManager_obtainService(sdt(), 0x10, 0x20, 9, 1);
       }},
      {"fake 3", [this] {
         // The ids are those of the SDT's service 3, which every sequence with this step has
         // already parsed, so the added record meets one with the same ids.
         SDTService *s = SDTService_new(si_);
         s->originalNetworkId = 0x10;
         s->transportStreamId = 0x20;
         s->serviceId = 3;
         DvbSdtManager_addFakeActualService(sdt(), s);
       }},
      {"remove 1", [this] { DvbSdtManager_removeService(sdt(), 0xFFFF, 0xFFFF, 1); }},
      {"sort", [this] { DvbSdtManager_sortServices(sdt(), 0); }},
  };
  // Each sequence starts on a new TS. Some link before the SDT arrives, so that made-up records
  // are there first and the SDT's services come in beside them.
  const std::vector<std::vector<std::string>> sequences = {
      {"sdt 1,2,3", "link", "link", "sort"},
      {"sdt 1,2,3", "link", "obtain 9 other then actual", "fake 3", "remove 1"},
      {"link", "sdt 1,2,3", "link", "sdt v2 2,3", "link"},
      {"sdt 1,2,3", "operator link", "link", "fake 3", "sort", "remove 1"},
      {"obtain 9 other then actual", "sdt 1,2,3", "link", "sdt v2 2,3", "fake 3", "link"},
  };
  for (const auto &sequence : sequences) {
    // Programme 2's PMT never becomes ready; no SDT names 4 and 5.
    programsListed(16, {1, 2, 4, 5}, {1, 4, 5});
    std::string walked;
    for (const std::string &name : sequence) {
      // at() throws on a misspelt step name, where the [] operator could not be used on a const
      // map.
      steps.at(name)();
      walked += name + "; ";
      // Checked after each step and not only at the end, so that the message names the first step
      // that broke the order.
      ASSERT_TRUE(actualPartSound(sdt())) << walked;
      // The count covers records outside the actual part too, so services that lost their PMT are
      // also examined.
      for (int i = 0; i < DvbSdtManager_getServiceCount(sdt(), 1); ++i) {
        const SDTService *s = DvbSdtManager_getServiceByIndex(sdt(), i);
        // A record is either named by the SDT or made up, never an SDT name on a made-up record.
        const std::string name = str(s->serviceName);
        const bool sdtName = name == "One" || name == "Two" || name == "Three";
        EXPECT_FALSE(sdtName && (s->stateFlags & SDT_SERVICE_MADE_UP))
            << walked << "service " << s->serviceId << " '" << name << "'";
      }
    }
    done();
  }
}

TEST_F(SdtLinkTest, TheMadeUpTypeFollowsThePmt) {
  struct Case {
    // A lone 0x05 stream makes the service type 2 for both operators, but it counts as audio or
    // video for operator 26 only, not for 44.
    int op;
    std::vector<Es> streams;
    uint8_t type;
    bool av;
  } cases[] = {
      {26, {{0x02, 0x101, {}}}, 1, true},
      {26, {{0x03, 0x102, {}}}, 2, true},
      {26, {{0x05, 0x103, {}}}, 2, true},
      {44, {{0x05, 0x103, {}}}, 2, false},
  };
  // Without AIT handles: a waiting AIT stream would keep the PMT of a search from being ready.
  static const DvbPmtAitEntries noAit{};
  dvbpmt_setAitEntries(&noAit);
  // Puts the default entries back on every way out, including the early return of a failed ASSERT;
  // otherwise later tests would run without AIT handles.
  struct Restore {
    ~Restore() { dvbpmt_setAitEntries(nullptr); }
  } restore;
  for (const Case &c : cases) {
    programsReady(1, c.op, {7}, c.streams);
    DvbSdtManager_getPmtHandles(sdt());
    ASSERT_NE(service(7), nullptr);
    EXPECT_EQ(service(7)->serviceType, c.type) << c.op;
    EXPECT_EQ((service(7)->stateFlags & SDT_SERVICE_HAS_AV) != 0, c.av) << c.op;
    done();
  }
}

TEST_F(SdtLinkTest, Operator3MakesUpOnlyItsTwoLinkageServices) {
  // The linkages name network 0x10, TS 0x20 and services 7 and 9. No SDT is parsed in this test,
  // so the SDT manager is given the matching ids by hand below.
  Neighbours::nitLocal[21] = {0x10, 0x20, 7};
  Neighbours::nitLocal[23] = {0x10, 0x20, 9};
  programsReady(1, 3, {7, 8, 9});
  DvbSdtManager_setOnId(sdt(), 0x10);
  DvbSdtManager_setTsId(sdt(), 0x20);
  EXPECT_EQ(DvbSdtManager_getPmtHandles(sdt()), 1);
  ASSERT_NE(service(7), nullptr);
  EXPECT_STREQ(service(7)->serviceName, SDT_MADEUP_WORD_OP3 "_7");
  // Program 8 has a ready PMT like the others, but no linkage names it.
  EXPECT_EQ(service(8), nullptr);
  ASSERT_NE(service(9), nullptr);
}

TEST_F(SdtLinkTest, AtMost64ProgramsAreMadeUp) {
  std::vector<uint16_t> list;
  for (uint16_t n = 1; n <= 70; ++n) list.push_back(n);
  // Without an SDT all 70 programs are candidates, so the limit alone decides how many get a
  // service.
  programsReady(1, 26, list);
  DvbSdtManager_getPmtHandles(sdt());
  // The first 64 in PAT order are taken; 65 to 70 get no record at all.
  EXPECT_NE(service(64), nullptr);
  EXPECT_EQ(service(65), nullptr);
  EXPECT_EQ(sdt()->numServices, 64);
}

TEST_F(SdtLinkTest, TheOperatorPassMakesPmtsAndNamesItsOwnWay) {
  // Operator 59 in a manual search: shown by the linking, hidden by the operator pass.
  programsReady(2, 59, {7});
  // The name differs from the linking's too: the region text directly followed by the number,
  // where the linking gives 未命名7.
  DvbSdtManager_getOperatorPmtHandles(sdt());
  ASSERT_NE(service(7), nullptr);
  EXPECT_STREQ(service(7)->serviceName, SDT_MADEUP_REGION_OP59 "7");
  EXPECT_TRUE(service(7)->stateFlags & SDT_SERVICE_HIDDEN);
  done();
  // A service of the SDT without a PMT gets one with the unknown PID; operator 0 makes nothing up.
  programsReady(1, 0, {7});
  // The SDT names 5 while the PAT lists only 7, so each side has an entry the other lacks.
  sdtComplete({{5, named(1, "Five")}});
  EXPECT_EQ(DvbSdtManager_getOperatorPmtHandles(sdt()), 1);
  // Found through the PAT manager, so the new PMT is entered there as well as tied to the service.
  DvbPmtManager *made = DvbPatManager_getPmtByProgramNumber(pat(), 5);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->pmt_pid, 0x1FFF);
  EXPECT_EQ(service(5)->pmt, made);
  // The linking does make up program_7 for operator 0; this pass does not.
  EXPECT_EQ(service(7), nullptr);
  EXPECT_EQ(DvbPatManager_checkIsNeedReceivePAT(pat()), 1);
}

TEST_F(SdtLinkTest, Operator3TakesTheSpecialEitAndCdtPidsFromItsMarkerServices) {
  Special::wanted = 1;
  setOperator(3);
  setSearchMode(1);
  makeTs();
  ASSERT_EQ(parse(patOf(0x20, {{5, 0x15}, {6, 0x16}})), 0);
  // Stream type 0x8F in the PMT of the 0xF6 service carries the EIT PID, here 0x777.
  pmtReady(5, {{0x8F, 0x777, {}}});
  // The 0xF7 service gets a stream of another type, to bring out the CDT's fallback PID.
  pmtReady(6, {{0x05, 0x888, {}}});
  sdtComplete({{5, named(0xF6, "EIT")}, {6, named(0xF7, "CDT")}});
  // The linking comes first because it ties the marker services to the PMTs whose streams are
  // searched for the PIDs.
  DvbSdtManager_getPmtHandles(sdt());
  DvbSdtManager_applySpecialEitPid(sdt());
  DvbSdtManager_applySpecialCdtPid(sdt());
  // The wish (33) is cleared first, then the PID found is set under 32.
  EXPECT_EQ(Special::eitSets, (std::vector<std::pair<int, uintptr_t>>{{33, 0}, {32, 0x777}}));
  EXPECT_EQ(Special::cdtPids, (std::vector<uint16_t>{0x1FFF}));  // no 0x9F stream
  done();
  // Other operators only clear the wish; without the wish nothing happens.
  Special::eitSets.clear();
  programsReady(1, 16, {5});
  // `wanted` is still 1 here, so the call gets past the wish and the operator alone keeps it from
  // setting a PID.
  DvbSdtManager_applySpecialEitPid(sdt());
  EXPECT_EQ(Special::eitSets, (std::vector<std::pair<int, uintptr_t>>{{33, 0}}));
  Special::eitSets.clear();
  Special::wanted = 0;
  DvbSdtManager_applySpecialEitPid(sdt());
  DvbSdtManager_applySpecialCdtPid(sdt());
  EXPECT_TRUE(Special::eitSets.empty());
  // The one entry is operator 3's from above; this list was not cleared in between.
  EXPECT_EQ(Special::cdtPids.size(), 1u);
}

}  // namespace
