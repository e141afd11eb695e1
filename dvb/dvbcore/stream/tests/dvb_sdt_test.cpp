// The SDT manager: section bookkeeping (repeated sections, new versions rebuilding the
// services with their channel numbers back at completion, completion on the last section),
// rejected sections, the id decision of a search, lookups, the filter state machine, and the
// SDT other's services dispatched to their own TS once the NIT is complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "dvb_pmt_neighbours.h"
#include "dvbc_query.h"
#include "dvbcore_mem.h"
#include "dvb_sdt_test_env.h"
#include "sdt_fuzz_input.h"

namespace {

using namespace dvbtest;

// Tests use two ways in: deliver() hands a section straight to the parser, while
// FilterService::deliver() goes through the registered filter. Removing the filter on completion
// is tested through the second.
class DvbSdtManagerTest : public SdtTest {
 protected:
  // Search mode on, the SDT actual enabled and its filter registered.
  void startActual() {
    setSearchMode(1);
    // Property 1 enables the SDT actual, message 1009 starts the work and message 0 is the
    // periodic step that registers the filter. The order matters, since the step needs the table
    // enabled.
    DvbSdtManager_setProperty(sdt(), 1, 1);
    DvbSdtManager_proc(sdt(), 1009, 0, 0);
    DvbSdtManager_proc(sdt(), 0, 0, 0);
    // Status 6 means the filter is running. A failed assertion here leaves this helper but not the
    // calling test.
    ASSERT_EQ(sdt()->actualStatus, 6);
    ASSERT_GT(sdt()->actualFilter, 0);
  }
  int deliver(const Bytes &section) {
    // The result tells three cases apart: the section's size when it was parsed, 0 for a repeated
    // one and -1 for a rejected one.
    return DvbSdtManager_parse(sdt(), section.data(), static_cast<int>(section.size()));
  }
  // The live request of the filter service on that table, and how many there are.
  static const DvbFilterRequest *requestOn(uint8_t tableId) {
    // The answer points into the live map, so it is good until that request is removed. Copy the
    // request if it is needed longer.
    for (const auto &[handle, r] : FilterService::live)
      if (r.tableId == tableId) return &r;
    return nullptr;
  }
  static Bytes named(const char *name) { return serviceDescriptor(1, text("P"), text(name)); }
  std::string nameOf(uint16_t sid) {
    // 0xFFFF stands for any network and any transport stream, so the lookup goes by service_id
    // alone.
    SDTService *s = DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, sid);
    return s ? str(s->serviceName) : "(none)";
  }
};

TEST_F(DvbSdtManagerTest, ARepeatedSectionIsNotParsedAgainAndANewVersionRebuildsWithItsChannelNumbers) {
  startActual();
  const Bytes s0 = sdtSection(0x42, 0x20, 0x10, 3, 0, 1, {{101, named("One")}, {102, named("Two")}});
  const Bytes s1 = sdtSection(0x42, 0x20, 0x10, 3, 1, 1, {{103, named("Three")}});
  EXPECT_EQ(deliver(s0), static_cast<int>(s0.size()));
  EXPECT_EQ(DvbSdtManager_getStatus(sdt()), 0) << "one of two sections";
  // The sections carry no channel numbers here, so these two are set by hand. They are what a
  // rebuild has to carry over.
  DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 101)->channelNumber = 7;
  DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 102)->channelNumber = 8;
  // The log is counted before the repeat, so an unchanged count afterwards shows that no record
  // was created for it.
  const int created = countLogged("[SDTService_new]");
  EXPECT_EQ(deliver(s0), 0) << "same CRC and version";
  EXPECT_EQ(countLogged("[SDTService_new]"), created);
  EXPECT_EQ(DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 101)->channelNumber, 7) << "not obtained again";

  // Version 4 of the table: the TS's services go, their channel numbers come back at completion.
  const Bytes v4a = sdtSection(0x42, 0x20, 0x10, 4, 0, 1, {{101, named("One bis")}, {102, named("Two")}});
  const Bytes v4b = sdtSection(0x42, 0x20, 0x10, 4, 1, 1, {{104, named("Four")}});
  EXPECT_EQ(deliver(v4a), static_cast<int>(v4a.size()));
  // Service 103 came with section 1 of version 3. Its records go as soon as the first section of
  // version 4 arrives, not when the table is complete.
  EXPECT_EQ(DvbSdtManager_getServiceCount(sdt(), 1), 2) << "103 went with the old version";
  EXPECT_EQ(nameOf(101), "One bis");
  EXPECT_EQ(DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 101)->channelNumber, 0xFFFF) << "not before completion";
  EXPECT_EQ(deliver(v4b), static_cast<int>(v4b.size()));
  EXPECT_EQ(DvbSdtManager_getStatus(sdt()), 1);
  // The number is matched by service id: 101 gets its 7 back although its name changed. Service
  // 104 is new and stays at 0xFFFF.
  EXPECT_EQ(DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 101)->channelNumber, 7);
  EXPECT_EQ(DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 102)->channelNumber, 8);
  EXPECT_EQ(DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 104)->channelNumber, 0xFFFF);
  // The saved numbers are needed between the version change and completion, and are released after
  // that.
  EXPECT_EQ(sdt()->savedChannelNumbers, nullptr);
}

// A holder of a raw service handle learns from the services' generation that records went.
TEST_F(DvbSdtManagerTest, ANewVersionThatDropsAServiceMovesTheServicesGeneration) {
  startActual();
  const Bytes v1 = sdtSection(0x42, 0x20, 0x10, 1, 0, 0, {{101, named("One")}, {102, named("Two")}});
  const Bytes v2 = sdtSection(0x42, 0x20, 0x10, 2, 0, 0, {{101, named("One")}});
  EXPECT_EQ(deliver(v1), static_cast<int>(v1.size()));
  // Generations are compared with an earlier reading because the counters are shared, so their
  // absolute value depends on what ran before.
  const uint32_t before = DVBSI_getStoreGeneration(DVBSI_STORE_SERVICES);
  const uint32_t eventsBefore = DVBSI_getStoreGeneration(DVBSI_STORE_EVENTS);
  EXPECT_EQ(deliver(v1), 0);
  EXPECT_EQ(DVBSI_getStoreGeneration(DVBSI_STORE_SERVICES), before) << "nothing was freed";
  EXPECT_EQ(deliver(v2), static_cast<int>(v2.size()));
  EXPECT_EQ(DvbSdtManager_getServiceCount(sdt(), 1), 1);
  // Version 2 frees the old records, even that of service 101, which is still listed. A raw
  // pointer taken under version 1 must be looked up again once this counter moves.
  EXPECT_GT(DVBSI_getStoreGeneration(DVBSI_STORE_SERVICES), before);
  EXPECT_EQ(DVBSI_getStoreGeneration(DVBSI_STORE_EVENTS), eventsBefore) << "a services table frees no events";
  // A store number that does not exist answers 0.
  EXPECT_EQ(DVBSI_getStoreGeneration(7), 0u);
}

TEST_F(DvbSdtManagerTest, TheLastSectionCompletesTheTableAtOnceAndRemovesTheFilter) {
  startActual();
  // This pointer leads into the live requests and must not be read after the section that
  // completes the table, since the request is removed then.
  const DvbFilterRequest *r = requestOn(0x42);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->pid, 0x11);
  EXPECT_EQ(r->flags, 0x1000001u);
  EXPECT_EQ(r->match[0], 0x42);
  // Section 1 arrives before section 0. Completion depends on having both, not on the section with
  // the highest number coming last.
  ASSERT_TRUE(FilterService::deliver(0x42, sdtSection(0x42, 0x20, 0x10, 5, 1, 1, {{2, named("B")}})));
  EXPECT_EQ(sdt()->actualStatus, 6);
  ASSERT_TRUE(FilterService::deliver(0x42, sdtSection(0x42, 0x20, 0x10, 5, 0, 1, {{1, named("A")}})));
  EXPECT_EQ(DvbSdtManager_getStatus(sdt()), 1);
  EXPECT_EQ(requestOn(0x42), nullptr) << "removed in the same call";
  // The handle is cleared together with the request, and the status leaves 6, so a later step does
  // not treat the filter as still running.
  EXPECT_EQ(sdt()->actualFilter, 0);
  EXPECT_EQ(sdt()->actualStatus, 1);
  EXPECT_EQ(ts_->localByte, 5) << "the version is kept in the TS handle";
}

TEST_F(DvbSdtManagerTest, RejectedSectionsChangeNothing) {
  startActual();
  // This accepted section fixes version 1 with two sections and leaves the table incomplete. The
  // rejected sections are judged against that state.
  ASSERT_GT(deliver(sdtSection(0x42, 0x20, 0x10, 1, 0, 1, {{1, named("Kept")}})), 0);
  struct Case {
    const char *what;
    Bytes section;
    int length;  // bytes delivered, -1 for all
  };
  // It carries the missing section 1, so accepting it by mistake would also complete the table and
  // change the status.
  Bytes crcZero = sdtSection(0x42, 0x20, 0x10, 1, 1, 1, {{5, named("Zero")}});
  std::fill(crcZero.end() - 4, crcZero.end(), 0);
  const Bytes whole = sdtSection(0x42, 0x20, 0x10, 1, 1, 1, {{6, named("Cut")}});
  // In the third row section 2 of 2 is consistent in itself, but the arrays were made for sections
  // 0 and 1 of this version. Accepting it would index past them.
  const Case cases[] = {
      {"a CRC_32 of 0", crcZero, -1},
      {"section_number above last_section_number", sdtSection(0x42, 0x20, 0x10, 1, 3, 2, {{7, named("X")}}), -1},
      {"section_number above the arrays of this version", sdtSection(0x42, 0x20, 0x10, 1, 2, 2, {{8, named("X")}}),
       -1},
      {"another table", sdtSection(0x4A, 0x20, 0x10, 1, 1, 1, {{9, named("X")}}), -1},
      {"delivery ends before the CRC_32", whole, static_cast<int>(whole.size()) - 2},
      {"shorter than a header", whole, 10},
  };
  for (const Case &c : cases) {
    const int n = c.length < 0 ? static_cast<int>(c.section.size()) : c.length;
    EXPECT_EQ(DvbSdtManager_parse(sdt(), c.section.data(), n), -1) << c.what;
    // One service, still named "Kept", with status 0 after a rejection shows that nothing was
    // stored before the section was turned down.
    EXPECT_EQ(DvbSdtManager_getServiceCount(sdt(), 1), 1) << c.what;
    EXPECT_EQ(nameOf(1), "Kept") << c.what;
    EXPECT_EQ(DvbSdtManager_getStatus(sdt()), 0) << c.what;
  }
  EXPECT_EQ(DvbSdtManager_parse(nullptr, whole.data(), static_cast<int>(whole.size())), -1);
  EXPECT_EQ(DvbSdtManager_parse(sdt(), nullptr, 20), -1);
}

TEST_F(DvbSdtManagerTest, ALoopRunningPastTheSectionEndsWhereTheBytesEnd) {
  // The second entry's descriptor loop claims more than the section holds: the first stays,
  // nothing past the CRC_32 is read. A descriptor past its loop ends the descriptor reading.
  Bytes bad = concat({named("First"), {0x48, 40, 1, 0}});
  // Descriptor 0x48 claims 40 bytes where two follow. The loop length of service 2 is correct, so
  // reading can go on with service 3.
  Bytes s = sdtSection(0x42, 0x20, 0x10, 0, 0, 0, {{1, named("Good")}, {2, bad}, {3, named("Third")}});
  EXPECT_EQ(deliver(s), static_cast<int>(s.size()));
  EXPECT_EQ(nameOf(1), "Good");
  EXPECT_EQ(nameOf(2), "First") << "the descriptor before the broken one counts";
  EXPECT_EQ(nameOf(3), "Third");

  Bytes cut = sdtSection(0x42, 0x21, 0x10, 0, 0, 0, {{4, named("Four")}, {5, named("Five")}});
  // The section header and network id take 11 bytes and a service entry 5 before its descriptors.
  // Offsets 3 and 4 of the second entry hold its loop length, which becomes 0xFFF, or 4095 bytes.
  cut[11 + 5 + named("Four").size() + 3] = 0x0F;  // the second entry's loop length: 0xF..
  cut[11 + 5 + named("Four").size() + 4] = 0xFF;
  // The bytes have changed, so the CRC_32 is computed again over everything but itself and stored
  // with its highest byte first. The test is then about the loop length and not about a bad
  // checksum.
  const uint32_t crc = tsw::crc32(cut.data(), cut.size() - 4);
  for (int i = 0; i < 4; ++i) cut[cut.size() - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  EXPECT_EQ(deliver(cut), static_cast<int>(cut.size()));
  EXPECT_EQ(nameOf(4), "Four");
  EXPECT_EQ(nameOf(5), "(none)");
}

TEST_F(DvbSdtManagerTest, LookupsByIdsWithWildcardsIndexAndPid) {
  const Bytes s = sdtSection(0x42, 0x20, 0x10, 0, 0, 0, {{1, named("A")}, {2, named("B")}});
  ASSERT_GT(deliver(s), 0);
  // The last argument, 0, makes this a service that is not of the actual table. It counts among
  // all services but the lookup by ids does not find it.
  SDTService *other = DvbSdtManager_obtainService(sdt(), 0x99, 0x98, 9, 0);
  // The checks by index follow the sort, so they see the services in their settled order.
  DvbSdtManager_sortServices(sdt(), 0);
  // With 0 the count covers the actual services, with 1 the other one as well: 2 and 3 here.
  ASSERT_EQ(DvbSdtManager_getServiceCount(sdt(), 0), 2);
  ASSERT_EQ(DvbSdtManager_getServiceCount(sdt(), 1), 3);
  struct Case {
    uint16_t onid, tsid, sid;
    const char *name;
  };
  const Case cases[] = {
      {0x10, 0x20, 2, "B"},      {0xFFFF, 0x20, 2, "B"},     {0x10, 0xFFFF, 1, "A"},
      {0x11, 0x20, 2, "(none)"}, {0x10, 0x20, 7, "(none)"},  {0x99, 0x98, 9, "(none)"},  // only actual ones
  };
  for (const Case &c : cases) {
    SDTService *found = DvbSdtManager_getService(sdt(), c.onid, c.tsid, c.sid);
    EXPECT_EQ(found ? str(found->serviceName) : "(none)", c.name) << c.onid << "/" << c.tsid << "/" << c.sid;
  }
  EXPECT_EQ(DvbSdtManager_getService(sdt(), 0x10, 0x20, 0xFFFF), DvbSdtManager_getServiceByIndex(sdt(), 0))
      << "service_id 0xFFFF gives the first actual service";
  EXPECT_EQ(DvbSdtManager_getOtherServiceCount(sdt()), 1);
  // Other services have an index of their own that starts at 0, so index 1 is already past the
  // end.
  EXPECT_EQ(DvbSdtManager_getOtherServiceByIndex(sdt(), 0), other);
  EXPECT_EQ(DvbSdtManager_getOtherServiceByIndex(sdt(), 1), nullptr);
  EXPECT_EQ(DvbSdtManager_getServiceByIndex(sdt(), 3), nullptr);
  EXPECT_EQ(DvbSdtManager_getServiceByIndex(sdt(), -1), nullptr);

  // A PID is resolved through the PMTs: stream 0x201 belongs to program 2, and that number gives
  // the service.
  DvbPmtManager *pmt = addPmt(2, 0x100);
  ASSERT_NE(DvbPmtManager_obtainStream(pmt, 0x201), nullptr);
  EXPECT_EQ(DvbSdtManager_getServiceByPid(sdt(), 0x201), DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 2));
  EXPECT_EQ(DvbSdtManager_getServiceByPid(sdt(), 0x202), nullptr);
}

TEST_F(DvbSdtManagerTest, SearchDecidesTheIdsByTheTsCriteria) {
  struct Case {
    int op, onCriterion, tsCriterion;
    uint16_t sdtTsid, sectionTsid;
    int result;  // 1 parsed, -1 discarded
    uint16_t tsOnid, tsTsid, serviceTsid;
  };
  // The sections all carry network id 0x55, so a TS network id of 0x55 in the result means it was
  // taken from the section, and 0x10 means the TS kept its own.
  const Case cases[] = {
      // The actual SDT decides both ids.
      {0, 1, 2, 0x20, 0x77, 1, 0x55, 0x77, 0x77},
      // Operator 3 with the TS bound to another transport_stream_id: discarded.
      {3, 0, 3, 0x20, 0x77, -1, 0x10, 0x20, 0},
      // ... unless the TS's id is still the placeholder, which takes the section's.
      {3, 0, 3, 0xDDEF, 0x77, 1, 0x10, 0x20, 0x77},
      // PAT's id (criterion 1): the section's transport_stream_id is not taken.
      {16, 0, 1, 0x20, 0x77, 1, 0x10, 0x20, 0x20},
  };
  for (const Case &c : cases) {
    setOperator(c.op);
    // Each case gets a fresh transport stream with ids 0x10 and 0x20, because a parse can change
    // the ids and would otherwise affect the next row.
    DvbTSManager *ts = newTs(0x10, 0x20);
    auto *p = static_cast<PatDouble *>(DvbTSManager_getPat(ts));
    p->tsid = 0x20;
    DvbSdtManager *m = DvbTSManager_getSdt(ts);
    // This is the id the SDT is bound to before parsing. It has to be set ahead of the parse, as
    // the decision compares it with the section's.
    m->transportStreamId = c.sdtTsid;
    DvbTSManager_setONIdCriterion(ts, c.onCriterion);
    DvbTSManager_setTSIdCriterion(ts, c.tsCriterion);
    const Bytes s = sdtSection(0x42, c.sectionTsid, 0x55, 0, 0, 0, {{1, named("S")}});
    const int r = DvbSdtManager_parse(m, s.data(), static_cast<int>(s.size()));
    // A parsed section answers its length, which the table does not list, so positive results are
    // reduced to 1.
    EXPECT_EQ(r > 0 ? 1 : r, c.result) << c.op << " " << c.tsCriterion;
    uint16_t onid = 0, tsid = 0;
    DvbTSManager_getIds(ts, &onid, &tsid);
    EXPECT_EQ(onid, c.tsOnid) << c.op << " " << c.tsCriterion;
    EXPECT_EQ(tsid, c.tsTsid) << c.op << " " << c.tsCriterion;
    SDTService *s1 = DvbSdtManager_getService(m, 0xFFFF, 0xFFFF, 1);
    // A discarded section leaves no service, which is compared as 0.
    EXPECT_EQ(s1 ? s1->transportStreamId : 0, c.serviceTsid) << c.op << " " << c.tsCriterion;
  }
}

TEST_F(DvbSdtManagerTest, TsChangingWithP1TwoThreeOrFourChangesNothing) {
  startActual();
  // The handle is kept so that the loop can tell an untouched filter from one that was removed and
  // registered anew.
  const int filter = sdt()->actualFilter;
  for (uintptr_t p1 : {2u, 3u, 4u}) {
    DvbSdtManager_proc(sdt(), 1011, p1, 0);
    EXPECT_EQ(sdt()->actualStatus, 6) << p1;
    EXPECT_EQ(sdt()->actualFilter, filter) << p1;
    EXPECT_NE(requestOn(0x42), nullptr) << p1;
  }
  // With p1 of 1 the same message does stop the filter: the handle is cleared, the status goes to
  // 1 and the request is gone.
  DvbSdtManager_proc(sdt(), 1011, 1, 0);
  EXPECT_EQ(sdt()->actualStatus, 1);
  EXPECT_EQ(sdt()->actualFilter, 0);
  EXPECT_EQ(requestOn(0x42), nullptr);
}

TEST_F(DvbSdtManagerTest, TheActualFilterExpiresAfterItsTimeOutAndTheStatusGivesUp) {
  // The time-out is read when the manager is created, so it has to be configured before newTs().
  // The fixture's own manager already exists, hence a second transport stream.
  Configure_getData()->dvbNetwork->sdtActualTimeout = 4000;
  DvbTSManager *ts = newTs(0x10, 0x30);
  DvbSdtManager *m = DvbTSManager_getSdt(ts);
  ASSERT_EQ(m->actualTimeout, 4000);
  setSearchMode(1);
  DvbSdtManager_setProperty(m, 1, 1);
  DvbSdtManager_proc(m, 1009, 0, 0);
  DvbSdtManager_proc(m, 0, 0, 0);
  ASSERT_EQ(m->actualStatus, 6);
  EXPECT_EQ(DvbSdtManager_getStatus(m), 0);
  // The test clock moves one millisecond past the limit. Nothing happens until the next periodic
  // step looks at it.
  sdk_testClock_advance(4001);
  DvbSdtManager_proc(m, 0, 0, 0);
  // One expiry is enough for getStatus() to answer 2, while actualStatus itself goes back to 0.
  EXPECT_EQ(m->actualStatus, 0);
  EXPECT_EQ(m->actualTimeouts, 1);
  EXPECT_EQ(DvbSdtManager_getStatus(m), 2);
  EXPECT_TRUE(logged("for table_id=0x42 expired"));
}

TEST_F(DvbSdtManagerTest, OtherServicesGoToTheirOwnTsOnceTheOtherTableAndTheNitAreComplete) {
  setSearchMode(1);
  DvbTSManager *b = newTs(0x10, 0x21);
  NitBat::tsByIds[{0x10, 0x21}] = b;  // 0x22 and 0x23 are not in the NIT
  // Property 2 enables the SDT other, the counterpart of property 1 in startActual().
  DvbSdtManager_setProperty(sdt(), 2, 1);
  DvbSdtManager_proc(sdt(), 1009, 0, 0);
  DvbSdtManager_proc(sdt(), 0, 0, 0);
  ASSERT_EQ(sdt()->otherStatus, 6);
  ASSERT_NE(requestOn(0x46), nullptr);
  // A copy is needed: the filter is removed when the table ends, which takes the entry out of the
  // live map while the callback is still used here.
  const DvbFilterRequest request = *requestOn(0x46);
  EXPECT_EQ(request.tableId, 0x46);
  EXPECT_EQ(request.flags, 0x100004Bu);
  Bytes buffer;
  // One-section tables of three transport streams arrive through the same filter. The service_id
  // is the stream's id times 16, so 0x21 gives 0x210.
  for (uint16_t tsid : {0x21, 0x22, 0x23}) {
    const Bytes one = sdtSection(0x46, tsid, 0x10, 0, 0, 0, {{static_cast<uint16_t>(tsid * 16), named("O")}});
    EXPECT_EQ(request.callback(request.owner, one.data(), static_cast<int>(one.size())), static_cast<int>(one.size()));
  }
  EXPECT_EQ(sdt()->numOtherServices, 3);
  EXPECT_EQ(DvbSdtManager_getServiceCount(sdt(), 1), 0) << "other services are not this TS's";
  // The NIT is marked incomplete before the table ends, so the end of the cycle cannot dispatch at
  // once. The later periodic step has to do it.
  NitBat::status = 0;
  request.callback(request.owner, nullptr, 0);  // end of the cycle
  EXPECT_EQ(DvbSdtManager_getOtherStatus(sdt()), 1);
  EXPECT_EQ(sdt()->otherFilter, 0) << "the filter ends with the table, not at its time-out";
  EXPECT_FALSE(DvbSdtManager_isOtherDispatched(sdt())) << "waits for the NIT";
  NitBat::status = 1;
  DvbSdtManager_proc(sdt(), 0, 0, 0);
  EXPECT_TRUE(DvbSdtManager_isOtherDispatched(sdt()));
  // The list is emptied completely: the services of 0x22 and 0x23 have no transport stream in the
  // NIT and are not held back for later.
  EXPECT_EQ(sdt()->numOtherServices, 0);
  DvbSdtManager *target = DvbTSManager_getSdt(b);
  ASSERT_EQ(DvbSdtManager_getServiceCount(target, 0), 1);
  SDTService *moved = DvbSdtManager_getServiceByIndex(target, 0);
  EXPECT_EQ(moved->serviceId, 0x210);
  // The record itself changes hands. Its owner is now the target manager, and it counts as an
  // actual service there.
  EXPECT_EQ(moved->owner, target);
  EXPECT_TRUE(moved->stateFlags & SDT_SERVICE_ACTUAL);
  // The receiving manager reports both tables as complete although no section was delivered to it.
  EXPECT_EQ(DvbSdtManager_getStatus(target), 1);
  EXPECT_EQ(DvbSdtManager_getOtherStatus(target), 1);
}

TEST_F(DvbSdtManagerTest, RemovingAndResettingServices) {
  const Bytes s = sdtSection(0x42, 0x20, 0x10, 0, 0, 0, {{1, named("A")}, {2, named("B")}, {3, named("C")}});
  ASSERT_GT(deliver(s), 0);
  addPmt(2, 0x102);
  EXPECT_EQ(DvbSdtManager_removeService(sdt(), 0xFFFF, 0xFFFF, 2), 0);
  // Removing a service also tells the PAT to drop the PMT of that program.
  EXPECT_EQ(Pats::calls.back(), "deletePMT 2");
  EXPECT_EQ(DvbSdtManager_removeService(sdt(), 0xFFFF, 0xFFFF, 2), -1);
  EXPECT_EQ(DvbSdtManager_removeService(sdt(), 0x11, 0xFFFF, 1), -1) << "another original_network_id";
  EXPECT_EQ(DvbSdtManager_getServiceCount(sdt(), 0), 2);

  // Reserved services of the TS's frequency survive a reset.
  DeliverySystem d{};
  d.type = DVB_DELIVERY_CABLE;
  d.frequency = 0x03300000;
  DvbTSManager_setDeliverySystem(ts_, &d);
  const uint16_t reserved[6] = {3, 0, 0, 0, 0, 0};
  // Reserved ids are filed under a frequency, so it has to equal the one set in the delivery
  // system above. The list is padded with zeros.
  ASSERT_EQ(DvbSiManager_addReservedFrequency(si_, 0x03300000, reserved), 0);
  DvbSdtManager_resetReservedServices(sdt());
  ASSERT_EQ(DvbSdtManager_getServiceCount(sdt(), 1), 1);
  EXPECT_EQ(nameOf(3), "C");
  EXPECT_TRUE(logged("service_id 0x3  reserved!"));
}

TEST_F(DvbSdtManagerTest, TheRecordMagicMarksDeletedRecords) {
  SDTService *s = SDTService_new(si_);
  ASSERT_TRUE(SDTService_isValid(s));
  // 0xFFFF marks a service that has no channel number yet, the same value the rebuild test expects
  // for a new service.
  EXPECT_EQ(s->channelNumber, 0xFFFF);
  EXPECT_STREQ(s->language, "chi");
  EXPECT_TRUE(s->stateFlags & SDT_SERVICE_UNDESCRIBED);
  SDTService_delete(s);
  EXPECT_FALSE(SDTService_isValid(nullptr));
}

}  // namespace

namespace {

using namespace dvbtest;

// The PMT reads its owners through the entries the SI manager installs: the SDT manager's ids,
// status and services, a service's ids, and the TS handle's delivery and services.
TEST_F(DvbSdtManagerTest, ThePmtReadsItsOwnersThroughTheInstalledEntries) {
  // The PMT code reaches its owners through this table of functions, so the tests below call the
  // entries and not the managers directly.
  const DvbPmtOwnerEntries *o = dvbpmt_owners();
  ASSERT_EQ(o, dvbsdt_pmtOwners());
  const Bytes s = sdtSection(0x42, 0x20, 0x10, 0, 0, 0, {{7, serviceDescriptor(1, text("P"), text("Seven"))}});
  ASSERT_GT(DvbSdtManager_parse(sdt(), s.data(), static_cast<int>(s.size())), 0);
  EXPECT_EQ(o->sdtGetOnId(sdt()), 0x10);
  EXPECT_EQ(o->sdtGetOnId(nullptr), 0xFFFF);
  EXPECT_EQ(o->sdtGetStatus(nullptr), 0);
  // The entry hands out an untyped pointer, and the last checks compare it with the service found
  // through the transport stream.
  void *service = o->sdtGetService(sdt(), 0xFFFF, 0xFFFF, 7);
  ASSERT_NE(service, nullptr);
  uint16_t ids[3] = {};
  EXPECT_EQ(o->serviceGetProperty(service, 6, ids), 0);
  EXPECT_EQ(ids[2], 7);
  // The entry answers -1 for a null service, where SDTService_getProperty itself answers 0.
  EXPECT_EQ(o->serviceGetProperty(nullptr, 6, ids), -1);
  EXPECT_EQ(o->tsGetDeliverySystem(ts_), DvbTSManager_getDeliverySystem(ts_));
  EXPECT_EQ(o->tsGetServiceCount(ts_), 1);
  EXPECT_EQ(o->tsGetServiceByIndex(ts_, 0), service);
  void *sdtOfPat = nullptr;
  // PAT property 3 gives the SDT manager, which closes the path from the PMT over the PAT to the
  // services.
  EXPECT_EQ(o->patGetProperty(pat(), 3, &sdtOfPat), 0);
  EXPECT_EQ(sdtOfPat, sdt());
  EXPECT_EQ(o->patGetProperty(nullptr, 3, &sdtOfPat), -1);
}

}  // namespace

namespace {

// Every input of the SDT fuzz target's corpus (among them the one that once left more actual
// services counted than held) read the fuzz target's way: the list stays sound after each section.
TEST_F(DvbSdtManagerTest, EveryInputOfTheFuzzCorpusKeepsTheActualPartSound) {
  int inputs = 0;
  for (const auto &entry : std::filesystem::directory_iterator(DVBCORE_SDT_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The first byte selects the mode, so an empty file has nothing to run and is not counted.
    if (input.empty()) continue;
    ++inputs;
    const std::string name = entry.path().filename().string();
    const SdtFuzzMode mode = sdtFuzzMode(input[0]);
    setOperator(mode.operatorCode);
    setSearchMode(mode.searchMode);
    PartsDouble::searchValues[18] = mode.alt;
    // A fresh transport stream per input, deleted at the end of the pass, keeps a failure tied to
    // the file named in its message.
    DvbTSManager *ts = DvbTSManager_new(si_, nullptr, 0x10, 0x20);
    ASSERT_NE(ts, nullptr);
    DvbTSManager_setONIdCriterion(ts, mode.onIdCriterion);
    DvbTSManager_setTSIdCriterion(ts, mode.tsIdCriterion);
    DvbSdtManager *m = DvbTSManager_getSdt(ts);
    // Status 6 is the state of a manager whose filter is running, set here without registering
    // one.
    m->actualStatus = 6;
    int step = 0;
    // The check runs after each section, so the step number in the message points to the one that
    // upset the list.
    sdtFuzzFeed(m, input.data() + 1, input.size() - 1, [&](DvbSdtManager *sdt) {
      EXPECT_TRUE(actualPartSound(sdt)) << name << " after section " << step;
      ++step;
    });
    // A null section of length 0 ends the cycle of the other table, as the filter callback does.
    // The sort then has to leave the list sound as well.
    DvbSdtManager_onOtherSections(m, nullptr, 0);
    DvbSdtManager_sortServices(m, 1);
    EXPECT_TRUE(actualPartSound(m)) << name << " after the sort";
    DvbTSManager_delete(ts);
  }
  // Keeps the test from passing on a corpus directory that holds no usable inputs.
  EXPECT_GE(inputs, 2);
}

}  // namespace

namespace {

// An SDT of 256 sections and 12,800 services, more than the 2 MiB left of the dvbcore heap
// holds (the rest taken as by a box's other records): no crash; the services the heap took keep their names, the actual part stays
// sound, and the refusal is logged once with its count.
TEST_F(DvbSdtManagerTest, AnSdtLargerThanTheHeapKeepsTheServicesItHadWithTheirNames) {
  std::vector<void *> taken;
  // Blocks of 1 MiB are taken while more than 2 MiB are free, so what remains is less than that
  // and depends on what was in use before. The loop also ends when a block is refused.
  while (dvbcore_heap_usedSize() < DVBCORE_HEAP_SIZE - 2 * 1024 * 1024)
    if (void *p = DVBC_MALLOC(1024 * 1024)) taken.push_back(p); else break;
  // Gives the blocks back on every way out, including a failed ASSERT that returns early, so the
  // teardown and later tests have their heap again.
  struct GiveBack {
    std::vector<void *> &blocks;
    ~GiveBack() { for (void *p : blocks) DVBC_FREE(p); }
  } giveBack{taken};
  startActual();
  for (int n = 0; n < 256; ++n) {
    std::vector<Svc> services;
    for (int k = 0; k < 50; ++k) {
      // Section n holds the ids from 1 + n * 50 onwards: section 0 has 1 to 50 and section 255
      // ends at 12800. No id repeats, so each service needs a record of its own.
      const auto sid = static_cast<uint16_t>(1 + n * 50 + k);
      services.push_back({sid, named(("Service " + std::to_string(sid)).c_str())});
    }
    const Bytes s = sdtSection(0x42, 0x20, 0x10, 1, static_cast<uint8_t>(n), 255, services);
    // The result is not checked, because what a section gives once the heap is full is not the
    // point here.
    deliver(s);
  }
  DvbSdtManager *m = sdt();
  ASSERT_TRUE(actualPartSound(m));
  // Without at least one service the loop below would check nothing.
  ASSERT_GT(m->numServices, 0);
  for (int32_t i = 0; i < m->numServices; ++i) {
    const SDTService *s = m->services[i];
    // The name is derived from the record's own service_id, so a name that was lost or landed in
    // another record is noticed.
    EXPECT_EQ(str(s->serviceName), "Service " + std::to_string(s->serviceId)) << i;
    EXPECT_FALSE(s->stateFlags & SDT_SERVICE_MADE_UP) << i;
  }
  // This heap takes fewer than all: the rest are counted, and logged once.
  ASSERT_LT(m->numServices, 12800);
  // Held and refused services must add up to the 12,800 sent, so none may vanish without being
  // counted.
  EXPECT_EQ(m->refusedServices, 12800 - m->numServices);
  EXPECT_EQ(countLogged("services refused: the dvbcore heap is full"), 1);
  // Thousands of failed allocations may leave one line at most, or the log would be flooded.
  EXPECT_LE(countLogged("[SDTService_new] out of memory"), 1);
}

}  // namespace
