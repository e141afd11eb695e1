// The VOD data manager with a real SI manager, NIT manager and TS handles over a recording
// tuner and section filter service, on the test clock, reporting to a recording "vod" table:
// the filter and child machinery, the parsers, the request types' steps, the admission rules
// and what reaches the VOD module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_nit.h"
#include "dvb_si_engine_env.h"
#include "dvb_tuner_double.h"
#include "dvb_vod.h"
#include "dvbcore_interface.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "ts_section_writer.h"

namespace dvbtest {
namespace {

// Frequencies keep their decimal digits as hex digits: 259 MHz is 0x02590000, the value the text
// "259000" parses to in IpqamPointList. SetUpFor locks the engine on k259, so a request there
// needs no tune, while one for k267 has to tune first.
constexpr uint32_t k259 = 0x02590000, k267 = 0x02670000;

// ---- The recording VOD module ----

struct Report {
  int code;
  // Holds the raw argument for plain codes. For codes that pass an address, vodSet replaces it
  // with 0 or 1, so expected reports can be written as literals.
  uintptr_t value;
  Bytes data;  // the bytes a 1513/1537 record points to, or the 4 bytes of a 1507 pointer
  // Copied from the record for 1513/1537; it stays -1 for codes that carry no record, which is why
  // the expected rows end in -1.
  int status;
  // Field-by-field equality lets a test compare the complete g_reports vector, so a missing, extra
  // or reordered report fails too.
  bool operator==(const Report &o) const {
    return code == o.code && value == o.value && data == o.data && status == o.status;
  }
};
// googletest finds this by argument-dependent lookup and prints readable reports when a comparison
// fails. Values and bytes are in hex, and the stream is set back to decimal after each.
std::ostream &operator<<(std::ostream &os, const Report &r) {
  os << "{" << r.code << " 0x" << std::hex << r.value << std::dec << " [";
  for (uint8_t b : r.data) os << " " << std::hex << int(b) << std::dec;
  return os << " ] status " << r.status << "}";
}
// A global, because the module table holds plain function pointers that have no fixture to write
// to. SetUpFor clears it, and tests that run several requests clear it between them.
std::vector<Report> g_reports;

// An arbitrary nonzero handle. vodSet checks that the same value comes back, which shows that the
// handle from slot 0 of the table is passed on to slot 2.
uintptr_t vodHandle() { return 0x7711; }
// Turns each property set into a Report during the call itself. The bytes behind a pointer are
// copied here, so later comparisons do not depend on how long the manager keeps its record.
int vodSet(uintptr_t handle, int code, uintptr_t value) {
  EXPECT_EQ(handle, vodHandle());
  Report r{code, value, {}, -1};
  if (code == MODULE_VOD_PROP_DMX_DATA || code == MODULE_VOD_PROP_AREA_DATA) {
    const auto *record = reinterpret_cast<const VodDataRecord *>(value);
    EXPECT_EQ(record->word0, 2);
    EXPECT_EQ(record->word2, 2);
    const auto *p = static_cast<const uint8_t *>(record->data);
    // A record without data leaves the vector empty. PmtPrivateDataOfAnyProgram relies on this to
    // expect {} for a request that found no private data.
    if (p) r.data.assign(p, p + record->length);
    r.status = record->status;
    // The address of the record means nothing to a comparison, so it is dropped.
    r.value = 0;
  } else if (code == MODULE_VOD_PROP_AREA_CODE && value) {
    // The area code arrives as a bare pointer with no length, so exactly four bytes are read.
    // Value 1 records that the pointer was not null; a null one skips this branch and stays 0 with
    // no data.
    const auto *p = reinterpret_cast<const uint8_t *>(value);
    r.data.assign(p, p + 4);
    r.value = 1;
  }
  g_reports.push_back(r);
  return 0;
}
// The position in the table decides the role: slot 0 gives the handle and slot 2 sets a property.
// The other slots are null because the module under test needs no more than these two here.
void *g_vodTable[5] = {reinterpret_cast<void *>(vodHandle), nullptr, reinterpret_cast<void *>(vodSet), nullptr,
                       nullptr};

// ---- Sections ----

Bytes desc(uint8_t tag, const Bytes &data) {
  // Tag, one length byte, then the payload. The length is cut to eight bits, so data must stay at
  // 255 bytes or fewer.
  Bytes out{tag, static_cast<uint8_t>(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Puts the 12-bit length in front, with the four reserved bits above it set. A body of 300 bytes
// (0x12C) gives F1 2C, and an empty one still gives F0 00. The body must be shorter than 4096
// bytes or the length spills into the reserved bits.
Bytes loop(const Bytes &body) {
  return cat({{static_cast<uint8_t>(0xF0 | body.size() >> 8), static_cast<uint8_t>(body.size())}, body});
}
// The cable layout of 0xBF and 0xE7: frequency, two bytes, modulation, symbol rate << 4 | FEC.
Bytes delivery(uint32_t frequency, uint8_t modulation, uint32_t symbolRate) {
  // The symbol rate takes the upper 28 bits and the low four hold the FEC code: 0x68750 becomes
  // 0x687505, sent as 00 68 75 05. The parser tests expect 0x68750 back, so a parser has to drop
  // the last nibble.
  const uint32_t sr = symbolRate << 4 | 5;
  return {static_cast<uint8_t>(frequency >> 24), static_cast<uint8_t>(frequency >> 16),
          static_cast<uint8_t>(frequency >> 8),  static_cast<uint8_t>(frequency),
          0xFF, 0xF2, modulation, static_cast<uint8_t>(sr >> 24), static_cast<uint8_t>(sr >> 16),
          static_cast<uint8_t>(sr >> 8), static_cast<uint8_t>(sr)};
}
// Each pair is a program number and the PID of its PMT. Program number 0 names the NIT's PID
// instead, which the parsers for type 102 must skip.
Bytes patSection(uint16_t tsid, const std::vector<std::pair<uint16_t, uint16_t>> &programs) {
  return tsw::pat(tsid, 0, programs);
}
struct Stream {
  uint8_t type;
  uint16_t pid;
  Bytes descriptors;
};
Bytes pmtSection(uint16_t program, const Bytes &info, const std::vector<Stream> &streams) {
  // The PCR PID: three reserved bits set, then 0x100.
  Bytes body{0xE1, 0x00};
  body = cat({body, loop(info)});
  // One entry per elementary stream: type, PID under three reserved bits, then its own descriptor
  // loop. PID 0x201 is written as E2 01.
  for (const Stream &s : streams)
    body = cat({body, {s.type, static_cast<uint8_t>(0xE0 | s.pid >> 8), static_cast<uint8_t>(s.pid)}, loop(s.descriptors)});
  return tsw::longSection(0x02, program, 0, 0, 0, body);
}
// One transport stream of a NIT's second loop; its descriptors apply to that stream alone, unlike
// those in the first loop.
struct TsEntry {
  uint16_t tsid, onid;
  Bytes descriptors;
};
// The first loop carries the network's descriptors and the second the entries per transport
// stream. Both lengths are written even when the loops are empty. The defaults make a single
// complete section; the tests of repeated sections pass number and last themselves.
Bytes nitSection(uint8_t tableId, uint16_t id, const Bytes &first, const std::vector<TsEntry> &ts, uint8_t number = 0,
                 uint8_t last = 0) {
  Bytes entries;
  for (const TsEntry &e : ts)
    entries = cat({entries, {uint8_t(e.tsid >> 8), uint8_t(e.tsid), uint8_t(e.onid >> 8), uint8_t(e.onid)}, loop(e.descriptors)});
  return tsw::longSection(tableId, id, 0, number, last, cat({loop(first), loop(entries)}));
}
// The vendor's OCT: region id in the extension, five bytes, then the descriptors.
Bytes octSection(uint16_t region, const std::string &url) {
  Bytes body(5, 0);
  // Three bytes stand between the descriptor header and the URL. The OCT request test expects
  // portal_url to start right after them, so their count matters and their values do not.
  const Bytes c4 = desc(0xC4, cat({{1, 2, 3}, Bytes(url.begin(), url.end())}));
  body = cat({body, c4, Bytes(20, 0)});
  return tsw::longSection(0x80, region, 0, 0, 0, body);
}

// Fixture that runs the VOD manager inside a started SI engine. Time moves only through tick(),
// sections arrive through deliver() or feed(), and results are read from g_reports, from the
// messages in sent() and from the manager's own fields.
class VodRequests : public SiEngineTest {
 protected:
  void SetUp() override { SetUpFor(0); }
  // Builds a fresh engine for one operator. The module is registered, the old records are cleared
  // and the operator is chosen before startEngine, so start-up already sees them. Afterwards the
  // tuner is attached and the engine is placed on a locked 259 MHz stream.
  void SetUpFor(int op) {
    startDoubles();
    sdk_testClock_hold(1);  // the steps below count milliseconds exactly, however slow the run
    dvbcore_unregisterInterface();
    SdkModule record{};
    record.table = g_vodTable;
    sdk_modBridge_initialize();
    ASSERT_EQ(sdk_registerModule("vod", &record), 1);
    Tuner::calls.clear();
    g_reports.clear();
    parts_.vod = DvbSiPart{};
    parts_.vodReset = nullptr;
    parts_.vodRequestData = nullptr;
    parts_.vodRequestDmxPrivateData = nullptr;
    setOperator(op);
    startEngine(nullptr);
    ASSERT_NE(si_, nullptr);
    me_ = dvbvod_manager(si_->vodManager);
    ASSERT_NE(me_, nullptr);
    si_->psi = Tuner::table();
    si_->tunerHandle = Tuner::handle();
    // Makes the k259 stream both known and locked. Without it, requests for k259 would start a
    // tune, and the tests that expect filters straight away would wait for an answer from the
    // tuner.
    here_ = known(8, 601, k259);
    lockedOn(here_);
    // With phase 14 here, a request would only be stored as delayed, as a row of
    // EntryPointsAndAdmission shows.
    DvbSiManager_setProperty(si_, 562, 15);  // the start-up is over
  }
  // Gives a table row a new engine in the middle of a test. TearDown closes the running one, and
  // googletest's own TearDown later closes the last one started here. The si_ and me_ pointers
  // change, so none may be kept across this call; row lambdas read them through the fixture when
  // they run.
  void restartFor(int op) {
    TearDown();
    SetUpFor(op);
  }
  void TearDown() override {
    // With DVB_VOD_LOG set to a path, the captured log is added to that file. Append mode keeps
    // the logs of earlier tests and rows, since this runs once for each engine.
    if (const char *path = std::getenv("DVB_VOD_LOG")) std::ofstream(path, std::ios::app) << sdktest::Capture::all();
    stopEngine();
    sdk_unregisterModule("vod");
    dvbcore_unregisterInterface();
    me_ = nullptr;
  }
  // Runs n separate ticks, unlike tick(n), which is one tick that moves the clock by n
  // milliseconds. A request that advances one step per tick needs the former.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) tick();
  }
  // The tuner double marks a tune with a negative what. Searching from the end gives the id of the
  // newest one, which tests compare with tuner_request_id and send back in events 1009 and 1010.
  // Returns 0 when nothing was tuned.
  int lastTune() const {
    for (auto it = Tuner::calls.rbegin(); it != Tuner::calls.rend(); ++it)
      if (it->what < 0) return static_cast<int>(it->value);
    return 0;
  }
  int tunes() const {
    int n = 0;
    for (const TunerCall &c : Tuner::calls) n += c.what < 0;
    return n;
  }
  // Looks among the filters that are live now. The pointer leads into the service's own container,
  // so it must not be used after a tick or callback that could remove the filter.
  static const DvbFilterRequest *filterOn(uint8_t tableId, uint16_t pid) {
    for (const auto &[handle, r] : FilterService::live)
      if (r.tableId == tableId && r.pid == pid) return &r;
    return nullptr;
  }
  // Hands the section to the live filter on that table and PID: false when none.
  static bool deliver(uint8_t tableId, uint16_t pid, const Bytes &section) {
    const DvbFilterRequest *r = filterOn(tableId, pid);
    if (!r) return false;
    // The parser runs inside this call, with the filter's owner as its context. A true result
    // therefore says that a filter was there, not that the parser accepted the section.
    r->callback(r->owner, section.data(), static_cast<int>(section.size()));
    return true;
  }
  // Ticks until the filter on that table and PID is there, hands it the section, and ticks on
  // until the next step is decided.
  bool feed(uint8_t tableId, uint16_t pid, const Bytes &section) {
    // Arming may take a few ticks after the previous step. The limit of five turns a filter that
    // never comes into a false result instead of an endless loop.
    for (int i = 0; i < 5 && !filterOn(tableId, pid); ++i) tick();
    const bool ok = deliver(tableId, pid, section);
    tick();  // the filter removed
    tick();  // the next step decided
    return ok;
  }
  int finishedCount() const {
    int n = 0;
    for (const Sent &s : sent()) n += s.code == DVB_MESSAGE_VOD_DATA_REQUEST_FINISHED;
    return n;
  }
  // The list only points at the caller's entries, often a temporary that is gone after the
  // statement. Tests read center_list later, so the manager must hold its own copy.
  void setCenters(const std::vector<VodCenterTS> &entries) {
    const VodCenterList list{static_cast<int32_t>(entries.size()), 0, entries.data()};
    VodDataManager_setProperty(me_, VODDATAMANAGER_PROPERTY_CENTER_FRES, &list);
  }

  // Belongs to the engine, not to the fixture; null again after TearDown and renewed by each
  // SetUpFor.
  VodDataManager *me_ = nullptr;
  DvbTSManager *here_ = nullptr;
};

// ---- The filter machinery on the test clock ----

TEST_F(VodRequests, FilterStepsOnTheTestClock) {
  struct Case {
    const char *name;
    std::function<void()> run;
  };
  // Each row starts from a new engine and assumes nothing from the row before. Rows that set a
  // static of the doubles put it back themselves.
  const std::vector<Case> cases = {
      {"a refused add is retried every 1000 ms; the 8000 ms time-out counts from the add",
       [&] {
         FilterService::refuse = -1;
         // The return value tells what became of the request: 1 started or delayed, 0 answered
         // from a kept result, -1 refused and -2 refused during a search.
         ASSERT_EQ(DVB_requestData(101, k259, 0, 0, 0), 1);
         EXPECT_EQ(me_->tuner_request_id, 0) << "the current TS, locked: no tune";
         EXPECT_EQ(tunes(), 0);
         // The first attempt is made here and refused. The 1000 ms to the next one count from this
         // tick, and the comparison is strict: nothing happens at 1000, the retry comes at 1001.
         tick();
         EXPECT_EQ(me_->filter_status, VOD_FILTER_TO_ADD);
         tick(999);
         EXPECT_EQ(me_->filter_status, VOD_FILTER_TO_ADD) << "not before a second passed";
         FilterService::refuse = 0;
         tick(1);
         EXPECT_EQ(filterOn(0x00, 0), nullptr) << "the retry comes after, not at, the second";
         tick(1);
         ASSERT_NE(filterOn(0x00, 0), nullptr);
         EXPECT_EQ(filterOn(0x00, 0)->flags, 0x1001u);
         EXPECT_EQ(filterOn(0x00, 0)->bufferSize, 8192u);
         // The time-out is strict as well: the filter survives at exactly 8000 ms after the
         // successful add and is removed at 8001.
         tick(8000);
         EXPECT_EQ(me_->filter_status, VOD_FILTER_ADDED) << "8000 ms after the add, not yet";
         tick(1);
         EXPECT_EQ(filterOn(0x00, 0), nullptr);
         EXPECT_EQ(me_->status, VOD_STATUS_FAILED);
         EXPECT_EQ(vod_ready(me_), VOD_DATA_FAILED);
         EXPECT_EQ(me_->expiry_count, 1);
         // Failing the step and reporting it are separate ticks, so the checks above see the
         // failed state before the report goes out. A TSID that could not be read is reported as
         // -1.
         tick();
         EXPECT_EQ(g_reports, (std::vector<Report>{{MODULE_VOD_PROP_TSID, static_cast<uintptr_t>(-1), {}, -1}}));
         EXPECT_EQ(finishedCount(), 1);
         EXPECT_TRUE(me_->flags & VOD_FLAG_HIBERNATED);
       }},
      {"a filter refused for good fails its step 8000 ms after the first attempt, and the request reports",
       [&] {
         FilterService::refuse = -1;
         ASSERT_EQ(DVB_requestData(101, k259, 0, 0, 0), 1);
         const int before = finishedCount();
         // The first of these ticks makes the first attempt, so after eight of them 7 * 1001 =
         // 7007 ms have passed since it. The ninth brings 8008, beyond the limit. Counting from
         // the request instead would already fail at the eighth.
         for (int i = 0; i < 8; ++i) tick(1001);
         EXPECT_EQ(me_->filter_status, VOD_FILTER_TO_ADD) << "still retrying within its 8000 ms";
         tick(1001);
         EXPECT_EQ(me_->status, VOD_STATUS_FAILED);
         EXPECT_EQ(vod_ready(me_), VOD_DATA_FAILED);
         tick();
         EXPECT_EQ(finishedCount(), before + 1);
         EXPECT_TRUE(me_->flags & VOD_FLAG_HIBERNATED);
         EXPECT_TRUE(FilterService::live.empty());
         FilterService::refuse = 0;
         g_reports.clear();
       }},
      {"while hibernated a tick changes nothing, children included",
       [&] {
         // A manager that has not been given a request starts out hibernated.
         ASSERT_TRUE(me_->flags & VOD_FLAG_HIBERNATED);
         ChildRequest *child = ChildRequest_new(me_, 0x100, 0x02, VodDataManager_parseChildPmtData);
         ASSERT_NE(child, nullptr);
         tick(5000);
         EXPECT_EQ(child->filter_status, VOD_FILTER_TO_ADD);
         EXPECT_TRUE(FilterService::live.empty());
         VodDataManager_resetChildRequest(me_);
       }},
      {"a TS-switched id other than the request's resets the request",
       [&] {
         ASSERT_EQ(DVB_requestData(101, k267, 0, 0, 0), 1);
         ASSERT_EQ(tunes(), 1);
         EXPECT_EQ(me_->tuner_request_id, lastTune());
         // Event 1009 says that the tuner switched streams and carries the id of the tune. An id
         // that is not the request's means that somebody else moved the tuner, so waiting for data
         // there is pointless and the request is dropped.
         VodDataManager_procEvent(me_, 1009, static_cast<uintptr_t>(lastTune() + 5), 0);
         EXPECT_EQ(me_->frequency, 0u);
         EXPECT_EQ(me_->filter_status, VOD_FILTER_STEP_DONE);
         // Event 0 is the tick, given straight to the manager here instead of through the SI
         // manager.
         VodDataManager_procEvent(me_, 0, 0, 0);
         EXPECT_EQ(finishedCount(), 1) << "the next tick decides afresh: the request is over";
       }},
      {"the request's TS-switched arms the filter only when none is held",
       [&] {
         ASSERT_EQ(DVB_requestData(101, k267, 0, 0, 0), 1);
         tick(2000);
         EXPECT_EQ(filterOn(0x00, 0), nullptr) << "no filter before the tuner answered";
         // The matching id is what allows the filter: before it, 2000 ms of ticking armed nothing.
         VodDataManager_procEvent(me_, 1009, static_cast<uintptr_t>(me_->tuner_request_id), 0);
         VodDataManager_procEvent(me_, 0, 0, 0);
         ASSERT_NE(filterOn(0x00, 0), nullptr);
         const int index = me_->filter_index;
         // A repeated answer must not arm again. That would replace the held index, and the first
         // filter would stay in the service with nobody to remove it.
         VodDataManager_procEvent(me_, 1009, static_cast<uintptr_t>(me_->tuner_request_id), 0);
         EXPECT_EQ(me_->filter_status, VOD_FILTER_ADDED);
         EXPECT_EQ(me_->filter_index, index);
       }},
      {"a request replacing a running one removes its filters",
       [&] {
         // Type 102 opens one child filter per program of the PAT, so this is a request with
         // several filters to clean up.
         ASSERT_EQ(DVB_requestData(102, k259, 0, 0, 0), 1);
         ASSERT_TRUE(feed(0x00, 0, patSection(1, {{0x10, 0x100}, {0x20, 0x200}})));
         tick();
         ASSERT_NE(filterOn(0x02, 0x100), nullptr);
         ASSERT_EQ(DVB_requestData(101, k259, 0, 0, 0), 1);
         tick();
         ASSERT_NE(filterOn(0x00, 0), nullptr);
         // Types 111, 101 and 111 follow each other, each replacing a request whose filter is
         // already live. A filter left behind by a replacement would raise the count above one.
         for (int i = 0; i < 3; ++i) {
           ASSERT_EQ(DVB_requestData(i % 2 ? 101 : 111, k259, 0, 0, 0), 1);
           tick();
         }
         EXPECT_EQ(FilterService::live.size(), 1u) << "only the last request's filter";
         EXPECT_EQ(me_->child_count, 0);
       }},
      {"time change p1 = 2 lowers the deadline only to a filter time between 0 and it",
       [&] {
         // No request runs in this row, so the flag is cleared by hand to make the manager act on
         // events.
         me_->flags &= ~static_cast<uint32_t>(VOD_FLAG_HIBERNATED);
         // Filter time, offered deadline, expected deadline. Zero means that no filter time is set
         // and leaves 5000 alone; 3000 is earlier and wins; 7000 is later and is ignored.
         const std::vector<std::tuple<int64_t, int64_t, int64_t>> rows = {
             {0, 5000, 5000}, {3000, 5000, 3000}, {7000, 5000, 5000}};
         for (const auto &[filterTime, deadline, expected] : rows) {
           me_->filter_time = filterTime;
           int64_t d = deadline;
           VodDataManager_procEvent(me_, 1, 2, reinterpret_cast<uintptr_t>(&d));
           EXPECT_EQ(d, expected) << filterTime;
         }
         me_->filter_time = 5000;
         // With p1 = 3 the second parameter is an amount and not an address: the stored filter
         // time moves back by it, 5000 - 2000 = 3000.
         VodDataManager_procEvent(me_, 1, 3, 2000);
         EXPECT_EQ(me_->filter_time, 3000);
       }},
      {"a second request while its frequency is being tuned waits for that tune, which may not answer",
       [&] {
         ASSERT_EQ(DVB_requestData(101, k267, 0, 0, 0), 1);
         // The type changes but the frequency does not, so the new request takes over the id of
         // the tune already under way. Tuning again would make the first answer look like a
         // foreign one.
         ASSERT_EQ(DVB_requestData(111, k267, 0, 0, 0x20), 1);
         EXPECT_EQ(tunes(), 1) << "no second tune";
         EXPECT_EQ(me_->tuner_request_id, lastTune());
         si_->flags = (si_->flags & ~DVBSI_FLAG_TUNE_STATE) | DVBSI_LOCKED;  // ticks reach the manager
         tick(8000);
         EXPECT_EQ(filterOn(0x40, 0x20), nullptr);
         EXPECT_EQ(me_->status, VOD_STATUS_RUNNING);
         tick(1);
         EXPECT_EQ(me_->status, VOD_STATUS_FAILED) << "no answer within 8000 ms";
         EXPECT_EQ(filterOn(0x40, 0x20), nullptr);
       }},
      {"a tune failure fails the step and the report carries nothing",
       [&] {
         ASSERT_EQ(DVB_requestData(101, k267, 0, 0, 0), 1);
         // Event 1010 is the tuner's failure answer. It goes through the SI manager with the id of
         // the tune and fails the request without waiting for the 8000 ms.
         DvbSiManager_proc(si_, 1010, static_cast<uintptr_t>(lastTune()), 0);
         EXPECT_EQ(me_->status, VOD_STATUS_FAILED);
         EXPECT_EQ(vod_ready(me_), VOD_DATA_FAILED);
       }},
  };
  // A fatal assertion inside a row leaves only that row's lambda, so the remaining rows still run;
  // the trace names the row that failed.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    restartFor(0);
    c.run();
  }
}

TEST_F(VodRequests, ChildFiltersExpireAfter5000MsWithoutRetry) {
  // The request's state is set by hand, which exercises a child without first running a PAT step.
  me_->type = 102;
  me_->frequency = k259;
  me_->flags &= ~static_cast<uint32_t>(VOD_FLAG_HIBERNATED);
  ChildRequest *child = ChildRequest_new(me_, 0x100, 0x02, VodDataManager_parseChildPmtData);
  ASSERT_NE(child, nullptr);
  tick();
  ASSERT_NE(filterOn(0x02, 0x100), nullptr);
  tick(5000);
  EXPECT_EQ(child->filter_status, VOD_FILTER_ADDED);
  tick(1);
  EXPECT_EQ(filterOn(0x02, 0x100), nullptr);
  // Bit 0 marks a child as finished, whether it timed out as here or parsed its section as in
  // SectionParsers. A finished child is not armed again, unlike a main filter that was refused.
  EXPECT_EQ(child->flags & 1, 1u);
  tick(5000);
  EXPECT_EQ(filterOn(0x02, 0x100), nullptr) << "not retried";
}

// ---- Parsers ----

TEST_F(VodRequests, SectionParsers) {
  me_->flags &= ~static_cast<uint32_t>(VOD_FLAG_HIBERNATED);
  // Puts the manager in the state it has while a filter of the given type and step is live,
  // without using the filter service. The reset comes first because it clears the children and
  // results of the previous block. VOD_FILTER_ADDED matters: a parser ignores a section when the
  // step is already done.
  auto waitingFor = [&](int type, int step) {
    VodDataManager_resetRequest(me_);
    me_->type = type;
    me_->flag_control_data_type = static_cast<uint8_t>(step);
    me_->filter_status = VOD_FILTER_ADDED;
  };
  const Bytes priv = desc(0x0F, {0xDE, 0xAD, 0xBE});

  // Programs 0 (the NIT's), 0x10 and 0x20: two children for type 102, program 0 skipped.
  waitingFor(102, 1);
  const Bytes pat3 = patSection(0x0567, {{0, 0x10}, {0x10, 0x100}, {0x20, 0x200}});
  EXPECT_EQ(VodDataManager_parseDMXPatDada(me_, pat3.data(), int(pat3.size())), 0);
  ASSERT_EQ(me_->child_count, 2);
  EXPECT_EQ(me_->children[0]->pid, 0x100);
  EXPECT_EQ(me_->children[1]->pid, 0x200);
  EXPECT_EQ(me_->children[0]->table_id, 0x02);
  EXPECT_EQ(me_->flag_control_data_type, 2);
  EXPECT_EQ(me_->filter_status, VOD_FILTER_PARSED);
  EXPECT_EQ(VodDataManager_parseDMXPatDada(me_, pat3.data(), int(pat3.size())), 0);
  EXPECT_EQ(me_->child_count, 2) << "a repeat after the step was done makes no more children";

  // 0x0F in the second ES loop: the whole descriptor, length + 2.
  ChildRequest *child = me_->children[1];
  // No tick has armed this child, so it is marked as waiting by hand before its parser is called.
  child->filter_status = VOD_FILTER_ADDED;
  // The first stream carries another descriptor, so the parser has to go on to the second one. The
  // expected result is 0F 03 DE AD BE, header included.
  const Bytes pmt = pmtSection(0x20, {}, {{0x02, 0x201, desc(0x52, {1})}, {0x06, 0x202, priv}});
  EXPECT_EQ(VodDataManager_parseChildPmtData(child, pmt.data(), int(pmt.size())), 0);
  EXPECT_EQ(Bytes(me_->private_data, me_->private_data + me_->private_data_length), priv);
  EXPECT_TRUE(me_->flags & VOD_FLAG_CHILD_FOUND);
  EXPECT_EQ(child->flags & 1, 1u);

  // The area code after a descriptor of another length (the fixed 12-byte reading got it wrong).
  waitingFor(108, 3);
  // Ten bytes of payload: the first four are the area code and the other six go to infor.
  const Bytes area = desc(0xD9, {'0', '7', '5', '5', 1, 2, 3, 4, 5, 6});
  const Bytes areaNit = nitSection(0x40, 0x1234, cat({desc(0x40, {'n', 'e', 't'}), area}), {});
  EXPECT_EQ(VodDataManager_parseAreaCodeDescriptor(me_, areaNit.data(), int(areaNit.size())), 0);
  EXPECT_EQ(vod_ready(me_), VOD_DATA_READY);
  EXPECT_EQ(Bytes(me_->area_code, me_->area_code + 4), (Bytes{'0', '7', '5', '5'}));
  EXPECT_EQ(Bytes(me_->infor, me_->infor + 6), (Bytes{1, 2, 3, 4, 5, 6}));

  // Operator 30 NIT repeats: the same section_number is ignored the second time; with
  // last_section_number 8 or above no list is kept.
  setOperator(30);
  waitingFor(112, 4);
  // Section 0 of 0 to 1, with empty loops. It counts towards completeness although it brings no
  // center; the step ends once both numbers have been seen.
  const Bytes nit0 = nitSection(0x40, 0x1234, {}, {}, 0, 1);
  EXPECT_EQ(VodDataManager_parseNitCenterTS(me_, nit0.data(), int(nit0.size())), 0);
  EXPECT_EQ(me_->section_count, 1);
  EXPECT_EQ(me_->filter_status, VOD_FILTER_ADDED) << "section 1 of 2 still missing";
  EXPECT_EQ(VodDataManager_parseNitCenterTS(me_, nit0.data(), int(nit0.size())), 0);
  EXPECT_EQ(me_->section_count, 1);
  const Bytes nit1 = nitSection(0x40, 0x1234, desc(0xBF, delivery(0x3070000, 3, 0x68750)), {}, 1, 1);
  EXPECT_EQ(VodDataManager_parseNitCenterTS(me_, nit1.data(), int(nit1.size())), 0);
  EXPECT_EQ(me_->filter_status, VOD_FILTER_PARSED);
  ASSERT_EQ(me_->center_count, 1);
  EXPECT_EQ(me_->center_list[0].frequency, 0x3070000u);
  EXPECT_EQ(me_->center_list[0].symbol_rate, 0x68750u);
  EXPECT_EQ(me_->center_list[0].modulation, 3u);
  EXPECT_EQ(me_->network_id, 0x1234);
  waitingFor(112, 4);
  const Bytes nitMany = nitSection(0x40, 0x1234, {}, {}, 2, 9);
  VodDataManager_parseNitCenterTS(me_, nitMany.data(), int(nitMany.size()));
  EXPECT_EQ(me_->section_count, 0);

  // Operator 15 without 0xA8: no result and the step is not done.
  setOperator(15);
  waitingFor(111, 0);
  const Bytes noRegion = nitSection(0x40, 0x22, desc(0x40, {'x'}), {});
  EXPECT_EQ(VodDataManager_parseRegionIdDescriptor(me_, noRegion.data(), int(noRegion.size())), 0);
  EXPECT_EQ(me_->filter_status, VOD_FILTER_ADDED);
  EXPECT_EQ(vod_ready(me_), VOD_DATA_NONE);
  // The payload 00 00 12 34 gives region 0x1234. The network id 0x22 in the section header is not
  // used as the region for this operator.
  const Bytes region = nitSection(0x40, 0x22, desc(0xA8, {0, 0, 0x12, 0x34}), {});
  EXPECT_EQ(VodDataManager_parseRegionIdDescriptor(me_, region.data(), int(region.size())), 0);
  EXPECT_EQ(me_->region_id, 0x1234u);

  // The vendor NIT: 0xE7 before 0x5F of the linkage's TS sets the center when 0x5F is met; an
  // 0xE7 of another TS is not taken.
  waitingFor(114, 6);
  // The descriptor holds the transport stream id 0x0567, then the network 0x0008, then the service
  // 0x0001. special_ids keeps them in another order: network, transport stream, service.
  const Bytes linkage = desc(0x4A, {0x05, 0x67, 0x00, 0x08, 0x00, 0x01, 0xA2});
  const Bytes vendorNit =
      nitSection(0x40, 0x1234, linkage,
                 {{0x0999, 0x0008, cat({desc(0xE7, delivery(0x4000000, 3, 0x68750)), desc(0x5F, {0, 0, 0, 1})})},
                  {0x0567, 0x0008, cat({desc(0xE7, delivery(0x3150000, 5, 0x69000)), desc(0x5F, {0, 0, 0, 1})})}});
  EXPECT_EQ(VodDataManager_parseCISCONitData(me_, vendorNit.data(), int(vendorNit.size())), 0);
  EXPECT_EQ((std::vector<uint16_t>{me_->special_ids[0], me_->special_ids[1], me_->special_ids[2]}),
            (std::vector<uint16_t>{0x0008, 0x0567, 0x0001}));
  ASSERT_EQ(me_->center_count, 1);
  EXPECT_EQ(me_->center_list[0].frequency, 0x3150000u);
  EXPECT_EQ(me_->center_list[0].modulation, 5u);
  EXPECT_EQ(me_->filter_status, VOD_FILTER_PARSED);

  // Wrong table ids are refused and leave the filter waiting.
  waitingFor(101, 0);
  const Bytes notPat = pmtSection(1, {}, {});
  EXPECT_EQ(VodDataManager_parsePAT(me_, notPat.data(), int(notPat.size())), -1);
  EXPECT_EQ(VodDataManager_parsePAT(me_, nullptr, 10), -1);
  EXPECT_EQ(VodDataManager_parseRegionID(me_, notPat.data(), int(notPat.size())), -1);
  EXPECT_EQ(parseDyIPInfoSection(me_, notPat.data(), int(notPat.size())), -1);
  EXPECT_EQ(me_->filter_status, VOD_FILTER_ADDED);
  setOperator(0);
}

TEST_F(VodRequests, IpqamPointList) {
  struct Row {
    const char *text;
    int index;
    int result;
    uint32_t frequency;
    uint16_t serviceId;
  };
  // Entries are a frequency and a hexadecimal service id, so 1F4 is service 500. -2 is expected
  // where the wanted position holds END or nothing at all. -1 is expected where the prefix or its
  // equals sign is missing, where no semicolon leads on to the wanted entry, or where the entry is
  // empty before its semicolon.
  const std::vector<Row> rows = {
      {"IPQAMPointList=251000,1F4;259000,1F5;END", 0, 0, 0x2510000, 0x1F4},
      {"IPQAMPointList=251000,1F4;259000,1F5;END", 1, 0, 0x2590000, 0x1F5},
      {"IPQAMPointList=251000,1F4;259000,1F5;END", 2, -2, 0, 0},
      {"IPQAMPointList=251000,1F4", 1, -1, 0, 0},
      {"IPQAMPointList=251000,1F4;", 1, -2, 0, 0},
      {"IPQAMPointList 251000,1F4", 0, -1, 0, 0},
      {"PointList=251000,1F4", 0, -1, 0, 0},
      {"IPQAMPointList=", 0, -2, 0, 0},
      {"IPQAMPointList=;;", 0, -1, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.text) + " #" + std::to_string(r.index));
    uint32_t f = 0, s = 0;
    uint8_t m = 0;
    uint16_t sid = 0;
    EXPECT_EQ(VodDataManager_parseIPQAMPointList(r.text, r.index, &f, &s, &m, &sid), r.result);
    if (r.result == 0) {
      EXPECT_EQ(f, r.frequency);
      EXPECT_EQ(sid, r.serviceId);
      // The text names neither symbol rate nor modulation, so a successful parse fills in these
      // fixed values.
      EXPECT_EQ(s, 0x68750u);
      EXPECT_EQ(m, 3);
    }
  }
  EXPECT_EQ(VodDataManager_parseIPQAMPointList(nullptr, 0, nullptr, nullptr, nullptr, nullptr), -1);
}

// ---- Requests and reports ----

TEST_F(VodRequests, RequestTypesReportTheirValues) {
  // 101: the TSID; the same request again is answered from the kept TSID at once, with
  // request_flag 1 (as DVB_requestData sends it) on the next tick.
  ASSERT_EQ(DVB_requestData(101, k259, 0, 0, 0), 1);
  ASSERT_TRUE(feed(0x00, 0, patSection(0x0567, {{1, 0x100}})));
  EXPECT_EQ(g_reports, (std::vector<Report>{{MODULE_VOD_PROP_TSID, 0x0567, {}, -1}}));
  EXPECT_EQ(si_->dataFrequency, k259);
  // The last argument is the request flag. With 0 the kept TSID is reported inside this call;
  // DVB_requestData below sends 1, which puts the report off to the next tick. Both return 0
  // because no new request is started.
  EXPECT_EQ(VodDataManager_sendRequest(101, k259, 3, 0x68750, 0x00, 0, 0), 0);
  EXPECT_EQ(g_reports.size(), 2u) << "at once";
  EXPECT_EQ(DVB_requestData(101, k259, 0, 0, 0), 0);
  EXPECT_EQ(g_reports.size(), 2u);
  tick();
  EXPECT_EQ(g_reports.size(), 3u) << "on the next tick";
  EXPECT_EQ(g_reports.back(), (Report{MODULE_VOD_PROP_TSID, 0x0567, {}, -1}));

  // 112 with network 0x1234 (the NIT's) and TSID 0x0567: group 0xA02B.
  g_reports.clear();
  setCenters({{k259, 0x68750, 3, 0}});
  me_->network_id = 0x1234;
  // For type 112 the frequency argument is an index into the center list, so 0 selects the k259
  // entry set above.
  ASSERT_EQ(DVB_requestData(112, 0, 0, 0, 0), 1);
  ASSERT_TRUE(feed(0x00, 0, patSection(0x0567, {{1, 0x100}})));
  // The number agrees with network id << 11 | TSID >> 5 cut to 16 bits: 0x1234 << 11 leaves
  // 0xA000, 0x0567 >> 5 is 0x2B, together 0xA02B.
  EXPECT_EQ(g_reports, (std::vector<Report>{{MODULE_VOD_PROP_SERVICE_GROUP, 0xA02B, {}, -1}}));

  // 111 under operator 2 with TSID 0x1234: region value 0x123.
  restartFor(2);
  setCenters({{k259, 0x68750, 3, 0}});
  ASSERT_EQ(DVB_requestData(111, 0, 0, 0, 0), 1);
  // The PAT lists no programs because this operator takes the region from the TSID alone; 0x1234
  // without its low four bits is 0x123.
  ASSERT_TRUE(feed(0x00, 0, patSection(0x1234, {})));
  EXPECT_EQ(g_reports, (std::vector<Report>{{MODULE_VOD_PROP_REGION, 0x123, {}, -1}}));

  // 108: PAT (service 0x33), PMT (stream 0xD9), area code table on that PID.
  restartFor(0);
  // The last argument is the service to follow. The PAT offers 0x32 as well, and the step must
  // choose 0x33's PMT on PID 0x310.
  ASSERT_EQ(DVB_requestData(108, k259, 0, 0, 0x33), 1);
  ASSERT_TRUE(feed(0x00, 0, patSection(1, {{0x32, 0x300}, {0x33, 0x310}})));
  // The stream type 0xD9 picks the PID of the next filter, 0x312; the video stream before it is
  // passed over.
  ASSERT_TRUE(feed(0x02, 0x310, pmtSection(0x33, {}, {{0x02, 0x311, {}}, {0xD9, 0x312, {}}})));
  ASSERT_TRUE(feed(0x40, 0x312, nitSection(0x40, 1, desc(0xD9, {'0', '7', '5', '5', 9, 8, 7, 6, 5, 4}), {})));
  EXPECT_EQ(g_reports, (std::vector<Report>{{MODULE_VOD_PROP_AREA_DATA, 0, {'0', '7', '5', '5', 9, 8, 7, 6, 5, 4}, 0}}));

  // 128 through DVB_requestDMXPrivateData (QAM 256 is code 5): PAT then PMT.
  g_reports.clear();
  ASSERT_EQ(DVB_requestDMXPrivateData(k259, 256, 0x68750, 0x33), 1);
  EXPECT_EQ(me_->modulation, 5);
  ASSERT_TRUE(feed(0x00, 0, patSection(1, {{0x33, 0x310}})));
  const Bytes priv = desc(0x0F, {1, 2, 3, 4});
  // Here the 0x0F descriptor sits in the program's own loop, whereas SectionParsers puts it in a
  // stream's loop. Both places must be searched.
  ASSERT_TRUE(feed(0x02, 0x310, pmtSection(0x33, priv, {})));
  EXPECT_EQ(g_reports, (std::vector<Report>{{MODULE_VOD_PROP_DMX_DATA, 0, priv, 3}}));

  // 113: the second point's PAT lacks the service, the third point answers.
  g_reports.clear();
  // Points are tried in order, and step_counter is the index of the current one. The service ids
  // are hexadecimal: 10 is 0x10.
  const char *text = "IPQAMPointList=259000,10;267000,20;259000,30;END";
  ASSERT_EQ(DVB_requestData(113, 0, 0, 0, reinterpret_cast<uintptr_t>(text)), 1);
  ASSERT_TRUE(feed(0x00, 0, patSection(1, {{0x10, 0x400}})));
  ASSERT_TRUE(feed(0x02, 0x400, pmtSection(0x10, {}, {{0x02, 0x401, {}}})));  // no stream 0x80 or above
  ASSERT_EQ(me_->step_counter, 1);
  DvbSiManager_proc(si_, 1009, static_cast<uintptr_t>(lastTune()), 0);  // the tune to 267 MHz
  ASSERT_TRUE(feed(0x00, 0, patSection(2, {{0x21, 0x500}})));
  ASSERT_EQ(me_->step_counter, 2);
  // The third point is at 259 MHz again, but the second one moved the tuner to 267, so a new tune
  // has to be answered.
  DvbSiManager_proc(si_, 1009, static_cast<uintptr_t>(lastTune()), 0);
  ASSERT_TRUE(feed(0x00, 0, patSection(1, {{0x30, 0x600}})));
  ASSERT_TRUE(feed(0x02, 0x600, pmtSection(0x30, {}, {{0x86, 0x601, {}}})));
  // Table 0xFC on the PID of the stream with type 0x86. Its first four bytes, read high byte
  // first, are the group: AB CD 00 42 gives 0xABCD0042.
  ASSERT_TRUE(feed(0xFC, 0x601, tsw::longSection(0xFC, 1, 0, 0, 0, {0xAB, 0xCD, 0x00, 0x42})));
  EXPECT_EQ(g_reports, (std::vector<Report>{{MODULE_VOD_PROP_SERVICE_GROUP, 0xABCD0042, {}, -1}}));
}

TEST_F(VodRequests, OctRequestReportsRegionUrlAndBarkerTsid) {
  restartFor(58);
  ASSERT_EQ(DVB_requestData(114, k259, 0, 0, 0), 1);
  ASSERT_TRUE(feed(0x80, 0x21, octSection(0x0077, "http://portal/")));
  EXPECT_STREQ(me_->portal_url, "http://portal/");
  EXPECT_EQ(me_->flag_control_data_type, 6) << "the vendor NIT next";
  // The wait is written out instead of left to feed, so that the filter's flags can be checked
  // while it is live.
  for (int i = 0; i < 5 && !filterOn(0x40, 0x10); ++i) tick();
  const DvbFilterRequest *nit = filterOn(0x40, 0x10);
  ASSERT_NE(nit, nullptr);
  EXPECT_EQ(nit->flags & DVB_FILTER_KIND_MASK, 1u) << "a kind the demultiplexer takes";
  EXPECT_TRUE(nit->flags & DVB_FILTER_CONTINUOUS);
  const Bytes linkage = desc(0x4A, {0x05, 0x67, 0x00, 0x08, 0x00, 0x01, 0xA2});
  // 0x5F comes before 0xE7 here, the reverse of SectionParsers, so the center must be found in
  // either order. It lies on k259, the stream already locked, and the PAT can follow without a
  // tune.
  ASSERT_TRUE(feed(0x40, 0x10,
                   nitSection(0x40, 0x1234, linkage,
                              {{0x0567, 0x0008, cat({desc(0x5F, {0, 0, 0, 1}), desc(0xE7, delivery(k259, 3, 0x68750))})}})));
  ASSERT_TRUE(feed(0x00, 0, patSection(0x0567, {})));
  // One request gives two reports: the region from the OCT first, then the TSID of the center's
  // PAT as the service group.
  EXPECT_EQ(g_reports, (std::vector<Report>{{MODULE_VOD_PROP_REGION, 0x77, {}, -1},
                                            {MODULE_VOD_PROP_SERVICE_GROUP, 0x0567, {}, -1}}));
  // Operator 58's type 111 reads the OCT's region id.
  g_reports.clear();
  ASSERT_EQ(DVB_requestData(111, k259, 0, 0, 0), 1);
  EXPECT_EQ(me_->table_id, 0x80);
  EXPECT_EQ(me_->pid, 0x21);
  ASSERT_TRUE(feed(0x80, 0x21, octSection(0x0042, "x")));
  EXPECT_EQ(g_reports, (std::vector<Report>{{MODULE_VOD_PROP_REGION, 0x42, {}, -1}}));
}

TEST_F(VodRequests, PmtPrivateDataOfAnyProgram) {
  // Type 102 on a multiplex whose PMTs carry no 0x0F: a child per program, the report without
  // data and ready state 2.
  ASSERT_EQ(DVB_requestData(102, k259, 0, 0, 0), 1);
  ASSERT_TRUE(feed(0x00, 0, patSection(1, {{0, 0x10}, {0x10, 0x100}, {0x20, 0x200}})));
  ASSERT_EQ(me_->child_count, 2);
  // deliver is used instead of feed because the second child must stay unanswered while the clock
  // is moved past its 5000 ms.
  ASSERT_TRUE(deliver(0x02, 0x100, pmtSection(0x10, desc(0x52, {1}), {})));
  tick(5001);  // the other child expires
  tick();
  // Status 3 also accompanies a successful report in RequestTypesReportTheirValues. Success shows
  // in the data, and in the parameter of the finished message.
  EXPECT_EQ(g_reports, (std::vector<Report>{{MODULE_VOD_PROP_DMX_DATA, 0, {}, 3}}));
  ASSERT_FALSE(sent().empty());
  EXPECT_EQ(sent().back().code, DVB_MESSAGE_VOD_DATA_REQUEST_FINISHED);
  EXPECT_EQ(sent().back().param, static_cast<U>(VOD_DATA_FAILED));

  // A kept result without private data runs again.
  vod_setReady(me_, VOD_DATA_READY);
  me_->type = 128;
  me_->table_id = 0;
  me_->pid = 0;
  me_->frequency = k259;
  EXPECT_EQ(VodDataManager_sendRequest(128, k259, 3, 0x68750, 0, 0, 0), 1);
}

TEST_F(VodRequests, EntryPointsAndAdmission) {
  struct Case {
    const char *name;
    int op;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"111 under operator 15 with no centers uses the default center, NIT on PID 0x10", 15,
       [&] {
         EXPECT_EQ(DVB_requestData(111, 0, 0, 0, 0), 1);
         EXPECT_EQ((std::vector<uint32_t>{me_->frequency, me_->symbol_rate, me_->modulation, me_->table_id, me_->pid}),
                   (std::vector<uint32_t>{0x2510000, 0x68750, 3, 0x40, 0x10}));
       }},
      {"111 under operator 2 with no centers: -1, no request", 2,
       [&] {
         EXPECT_EQ(DVB_requestData(111, 0, 0, 0, 0), -1);
         EXPECT_EQ(me_->type, 0);
       }},
      {"111 with PID 0x1FFF uses 0x13, with 0x20 uses 0x20", 0,
       [&] {
         EXPECT_EQ(DVB_requestData(111, k259, 0, 0, 0x1FFF), 1);
         EXPECT_EQ(me_->pid, 0x13);
         EXPECT_EQ(DVB_requestData(111, k259, 0, 0, 0x20), 1);
         EXPECT_EQ(me_->pid, 0x20);
       }},
      {"106, 107 and unknown types: -1, the running request untouched", 0,
       [&] {
         ASSERT_EQ(DVB_requestData(101, k259, 0, 0, 0), 1);
         tick();
         // The number of live filters and the type are compared afterwards: a refused type must be
         // turned away before the running request is reset.
         const size_t filters = FilterService::live.size();
         for (int type : {106, 107, 104, 100, 115, 0x400001}) EXPECT_EQ(DVB_requestData(type, k259, 0, 0, 0), -1) << type;
         EXPECT_EQ(FilterService::live.size(), filters);
         EXPECT_EQ(me_->type, 101);
       }},
      {"112 under operator 30 right after start-up: the NIT at the main TS, step 4", 30,
       [&] {
         EXPECT_EQ(DVB_requestData(112, 0, 0, 0, 0), 1);
         EXPECT_EQ(me_->table_id, 0x40);
         EXPECT_EQ(me_->pid, 0x10);
         EXPECT_EQ(me_->flag_control_data_type, 4);
         EXPECT_EQ(me_->frequency, static_cast<uint32_t>(dvbsi_configItem(si_, 4)));
       }},
      {"112 reading center entry [0x2510000] is a wrong frequency, reported", 0,
       [&] {
         setCenters({{k259, 0x68750, 3, 0}, {k267, 0x68750, 3, 0}});
         // The argument is taken as an index, far beyond the two entries. The refusal still
         // reports, with group 0, so the module does not wait for an answer. Index 1 below is
         // valid and selects k267.
         EXPECT_EQ(DVB_requestData(112, 0x2510000, 0, 0, 0), -1);
         EXPECT_EQ(g_reports, (std::vector<Report>{{MODULE_VOD_PROP_SERVICE_GROUP, 0, {}, -1}}));
         EXPECT_EQ(DVB_requestData(112, 1, 1, 0, 0), 1);
         EXPECT_EQ(me_->frequency, k267);
       }},
      {"frequency 0x0FFF: -1, reported; type 111 reports 0xFFFF", 0,
       [&] {
         EXPECT_EQ(DVB_requestData(111, 0x0FFF, 0, 0, 0), -1);
         // The value that reports a failure depends on the type: 0xFFFF for a region, 0 for a
         // service group, -1 for a TSID.
         EXPECT_EQ(g_reports, (std::vector<Report>{{MODULE_VOD_PROP_REGION, 0xFFFF, {}, -1}}));
         EXPECT_EQ(tunes(), 0);
       }},
      {"QAM order 0x300 maps to modulation 3", 0,
       [&] {
         EXPECT_EQ(DVB_requestDMXPrivateData(k259, 0x300, 0x68750, 1), 1);
         EXPECT_EQ(me_->modulation, 3);
       }},
      {"a request during a search: -2, status 0; in its VOD end step it runs", 0,
       [&] {
         setSearchMode(1);
         EXPECT_EQ(DVB_requestData(101, k259, 0, 0, 0), -2);
         EXPECT_EQ(me_->status, VOD_STATUS_IDLE);
         // Value 2 stands for the search's own VOD end step, during which requests must be let
         // through although the search is still on.
         PartsDouble::searchValues[4] = 2;
         EXPECT_EQ(DVB_requestData(101, k259, 0, 0, 0), 1);
         EXPECT_EQ(me_->status, VOD_STATUS_RUNNING);
         // The search state is put back by hand so that it does not reach the rows after this one.
         setSearchMode(0);
         PartsDouble::searchValues[4] = 0;
       }},
      {"phase 14 before the VOD start-up: 1 and delayed until DVB_procVodData", 0,
       [&] {
         DvbSiManager_setProperty(si_, 562, 14);
         EXPECT_EQ(DVB_requestData(101, k259, 0, 0, 0), 1);
         EXPECT_EQ(me_->status, VOD_STATUS_DELAYED);
         EXPECT_TRUE(me_->flags & VOD_FLAG_HIBERNATED);
         // Releases the stored request and returns 0. With nothing stored, the call either starts
         // a request of its own, as under operator 47, or returns -1.
         EXPECT_EQ(DVB_procVodData(nullptr, 0x100000), 0);
         EXPECT_EQ(me_->status, VOD_STATUS_RUNNING);
       }},
      {"DVB_procVodData under operator 47 with no centers: 111 at 0x6740000", 47,
       [&] {
         EXPECT_EQ(DVB_procVodData(nullptr, 0), 1);
         EXPECT_EQ(me_->type, 111);
         EXPECT_EQ(me_->frequency, 0x6740000u);
       }},
      {"DVB_procVodData with start type 0x100000 and no branch of its own: -1", 0,
       [&] { EXPECT_EQ(DVB_procVodData(nullptr, 0x100000), -1); }},
      {"110 takes its filter from the record but has no parser: no filter, the unknown-type report", 0,
       [&] {
         // Byte 0 is the table id. The PID is read from bytes 4 and 5 with the low byte first, so
         // 34 12 is PID 0x1234.
         const uint8_t record[6] = {0x7E, 0, 0, 0, 0x34, 0x12};
         EXPECT_EQ(DVB_requestData(110, k259, 0, 0, reinterpret_cast<uintptr_t>(record)), 1);
         EXPECT_EQ(me_->table_id, 0x7E);
         EXPECT_EQ(me_->pid, 0x1234);
         ticks(3);
         EXPECT_TRUE(FilterService::live.empty());
         // Nothing reaches the module, but the finished message is still sent once, and the
         // manager hibernates instead of keeping a request that cannot go on.
         EXPECT_TRUE(g_reports.empty());
         EXPECT_EQ(finishedCount(), 1);
         EXPECT_TRUE(me_->flags & VOD_FLAG_HIBERNATED);
       }},
      {"113 with a text that does not parse: -1, no request", 0,
       [&] {
         EXPECT_EQ(DVB_requestData(113, 0, 0, 0, 0), -1);
         EXPECT_EQ(DVB_requestData(113, 0, 0, 0, reinterpret_cast<uintptr_t>("IPQAMPointList")), -1);
         EXPECT_EQ(me_->type, 0);
         EXPECT_EQ(tunes(), 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    restartFor(c.op);
    c.run();
  }
}

TEST_F(VodRequests, CenterListProperties) {
  setCenters({{1, 2, 3, 4}});
  EXPECT_EQ(me_->center_capacity, 2);
  setCenters({{0x1000, 1, 1, 0}, {0x2000, 2, 2, 0}, {0x3000, 3, 3, 0}});
  EXPECT_EQ(me_->center_capacity, 4);
  // A shorter list keeps the capacity of 4 and clears the slots behind its two entries, so nothing
  // of the earlier third center can be read back.
  setCenters({{0x5000, 5, 5, 0}, {0x6000, 6, 6, 0}});
  EXPECT_EQ(me_->center_capacity, 4);
  EXPECT_EQ(me_->center_list[2].frequency, 0u) << "entries past the count zeroed";
  // The variable is used both ways: it passes in the index and receives the value. An index
  // outside the list, above or below, gives 0.
  int32_t v = 5;
  VodDataManager_getProperty(me_, VODDATAMANAGER_PROPERTY_CENTER_FREQUENCY, &v);
  EXPECT_EQ(v, 0);
  v = 1;
  VodDataManager_getProperty(me_, VODDATAMANAGER_PROPERTY_CENTER_FREQUENCY, &v);
  EXPECT_EQ(v, 0x6000);
  v = -1;
  VodDataManager_getProperty(me_, VODDATAMANAGER_PROPERTY_CENTER_PID, &v);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(VodDataManager_setProperty(me_, 77, nullptr), 1);
  // A null list returns 1 like an unknown property and leaves the two stored centers in place.
  EXPECT_EQ(VodDataManager_setProperty(me_, VODDATAMANAGER_PROPERTY_CENTER_FRES, nullptr), 1);
  EXPECT_EQ(me_->center_count, 2);

  // 111 walks the center list after a time-out.
  setCenters({{k259, 0x68750, 3, 0}, {k267, 0x68750, 3, 0x30}});
  ASSERT_EQ(DVB_requestData(111, k259, 0, 0, 0), 1);
  tick();
  ASSERT_NE(filterOn(0x40, 0x13), nullptr);
  tick(8001);
  tick();
  EXPECT_EQ(me_->step_counter, 1);
  EXPECT_EQ(me_->frequency, k267);
  EXPECT_EQ(me_->pid, 0x30);
  // k267 is not the locked stream, so the walk to the second center needs this answer before its
  // filter can be armed.
  DvbSiManager_proc(si_, 1009, static_cast<uintptr_t>(lastTune()), 0);
  tick(900);
  EXPECT_EQ(filterOn(0x40, 0x30), nullptr) << "the next attempt comes 1000 ms after the expiry";
  tick(100);
  ASSERT_TRUE(feed(0x40, 0x30, nitSection(0x40, 0x0321, {}, {})));
  EXPECT_EQ(g_reports, (std::vector<Report>{{MODULE_VOD_PROP_REGION, 0x0321, {}, -1}}));
}

}  // namespace
}  // namespace dvbtest
