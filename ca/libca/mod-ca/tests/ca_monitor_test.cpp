// The CA monitors and the service change: sections made by the section writer fed to the
// monitors' callbacks, the extracted EMM and ECM pairs checked against an independent reader
// (python3), the filters opened and closed through "dvbcore" slots 52 and 53, the kernel
// adapter's entries and the descramblers seen through recording doubles, and the tick on the
// SDK's test clock.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ca_monitor.h"
#include "ca_test_env.h"
#include "configure.h"
#include "dvbc_device.h"
#include "sdk_test_clock.h"
#include "tavrix_porting.h"
#include "ts_description.h"
#include "ts_section_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using U = uintptr_t;

// ---- Recording doubles ----------------------------------------------------------------------

struct Filter {
  // The number handed back to the caller on opening, and the key that removeFilterDouble looks up.
  int id;
  DvbSectionFilterParam param;
  // Closing clears this flag and leaves the entry in the list, so openOn and openCount have to
  // test it to tell live filters from past ones.
  bool open;
};

// What the doubles saw, guarded by one lock because the thread test calls them from several
// threads at once. The mutex is not recursive: a test must let go of it before it feeds a section,
// ticks, or calls openOn or openCount, hence the small braced scopes around the checks.
struct Record {
  std::mutex lock;
  std::vector<Filter> filters;
  std::vector<int> removed;
  // While set, an add returns -1 and records nothing, as if the demultiplexer had no filter to
  // give.
  bool failAdd = false;
  bool failRemove = false;
  std::vector<std::pair<int, int>> pmtCtrls;  // {action, length}
  std::vector<std::pair<int, int>> catCtrls;
  std::vector<uint16_t> starts;  // the PMT PID of each kernel start
  int stops = 0;
  std::vector<int> slot41Lengths;
  std::vector<std::array<int, 3>> keys;  // {descrambler, key kind, sum of the bytes}
} g;

// Raised before use, so the first filter is 101. SetUp leaves it running, which keeps ids unique
// across tests: an id left over from an earlier test cannot match a new filter.
int nextId = 100;

int addFilterDouble(const void *param) {
  std::lock_guard<std::mutex> l(g.lock);
  if (g.failAdd) return -1;
  // The parameter block is copied, so a test can inspect it after the caller's own block is gone.
  g.filters.push_back({++nextId, *static_cast<const DvbSectionFilterParam *>(param), true});
  return nextId;
}
int removeFilterDouble(int id) {
  std::lock_guard<std::mutex> l(g.lock);
  // A refused removal leaves the filter open, so the manager still has something to remove when it
  // tries again.
  if (g.failRemove) return -1;
  // Only an open filter matches, so removing the same id twice gives 0 and then -1.
  for (Filter &f : g.filters)
    if (f.id == id && f.open) {
      f.open = false;
      g.removed.push_back(id);
      return 0;
    }
  return -1;
}
int slot41Double(const uint8_t *, int length) {
  std::lock_guard<std::mutex> l(g.lock);
  g.slot41Lengths.push_back(length);
  return 1;
}
// One table with static storage serves all tests; SetUp fills in the slots that the doubles stand
// behind.
void *g_dvbcoreTable[64] = {};

int pmtCtrlDouble(int action, const uint8_t *, int length) {
  std::lock_guard<std::mutex> l(g.lock);
  g.pmtCtrls.push_back({action, length});
  return 0;
}
int catCtrlDouble(int action, const uint8_t *, int length) {
  std::lock_guard<std::mutex> l(g.lock);
  g.catCtrls.push_back({action, length});
  return 0;
}
int startDouble(const CAServicePlay *r) {
  std::lock_guard<std::mutex> l(g.lock);
  g.starts.push_back(r->pmtPid);
  return 0;
}
// Returns 7 rather than 0 so that a test can tell that CAManager_stopService hands on this very
// result and not a success code of its own.
int stopDouble() {
  std::lock_guard<std::mutex> l(g.lock);
  ++g.stops;
  return 7;
}
// Hands out 41, 42 and so on, so the video and audio descramblers have different numbers and a key
// written to the wrong one shows.
int allocateDouble(int) {
  static std::atomic<int> next{40};
  return ++next;
}
// Reduces a key to one number that is 0 only for eight zero bytes: the bytes are unsigned and
// cannot cancel out, and any other length starts at 1000. A 16-byte key of zeros would be recorded
// as 1000.
int keyDouble(int d, int kind, const uint8_t *word, int length) {
  int sum = length == 8 ? 0 : 1000;
  for (int i = 0; i < length; ++i) sum += word[i];
  std::lock_guard<std::mutex> l(g.lock);
  g.keys.push_back({d, kind, sum});
  return 0;
}
// The porting entries for the two keys have no argument that says which key is meant, so each gets
// its own wrapper to supply the kind.
int key0Double(int d, const uint8_t *w, int n) { return keyDouble(d, 0, w, n); }
int key1Double(int d, const uint8_t *w, int n) { return keyDouble(d, 1, w, n); }

// ---- Sections -------------------------------------------------------------------------------

nlohmann::json caDescriptor(int system, int pid) { return {{"type", "ca"}, {"system_id", system}, {"pid", pid}}; }

// The sections of one table described as the ts_sections tool takes it.
std::vector<Bytes> sectionsOf(const nlohmann::json &table) {
  // The builder takes a list of tables, so the single table is wrapped in one. The result is flat:
  // a table split into several sections gives several elements, in the builder's order.
  std::vector<Bytes> out;
  for (const tsw::BuiltTable &t : tsw::buildTables({{"tables", {table}}}))
    for (const tsw::Section &s : t.sections) out.push_back(s.bytes);
  return out;
}

// Programme 0x0101 on PMT PID 0x0200: video 0x0201, audio 0x0202.
constexpr uint16_t kProgram = 0x0101, kPmtPid = 0x0200, kVideo = 0x0201, kAudio = 0x0202;

// Every CA descriptor has its own PID, 0x0301 and 0x0302 for the programme and 0x0303 for the
// video, so a pair stored in the wrong list is noticed. The audio stream has none and must leave
// its list empty. Changing the version alters no descriptor.
nlohmann::json scrambledPmt(int version = 0) {
  return {{"table", "pmt"},
          {"pid", kPmtPid},
          {"version", version},
          {"program_number", kProgram},
          {"pcr_pid", kVideo},
          {"descriptors", {caDescriptor(0x4A02, 0x0301), caDescriptor(0x4A03, 0x0302)}},
          {"streams",
           {{{"type", 2}, {"pid", kVideo}, {"descriptors", {caDescriptor(0x4A02, 0x0303)}}},
            {{"type", 4}, {"pid", kAudio}, {"descriptors", nlohmann::json::array()}}}}};
}

// Descriptor i has system 0x4A00 + i and PID 0x0400 + i, so the PID shows the position: with a
// count of 9 the eighth entry is 0x0407 and the ninth 0x0408.
nlohmann::json catWith(int count) {
  nlohmann::json d = nlohmann::json::array();
  for (int i = 0; i < count; ++i) d.push_back(caDescriptor(0x4A00 + i, 0x0400 + i));
  return {{"table", "cat"}, {"descriptors", d}};
}

// The CA descriptors of a section as an independent reader finds them: "system:pid" for each,
// in section order, with "P" (programme or CAT level) or the stream PID before them.
std::string pythonPairs(const Bytes &section) {
  std::string hex;
  // Two hex digits and the terminating zero.
  char cell[3];
  for (uint8_t b : section) {
    std::snprintf(cell, sizeof cell, "%02x", b);
    hex += cell;
  }
  // The script reaches the shell between single quotes, so it must not contain one itself. It
  // stops four bytes before the section's end to leave out the CRC, and starts the descriptor walk
  // at byte 8 for a CAT and byte 12 for other tables.
  const std::string script = R"PY(
import sys
b = bytes.fromhex(sys.argv[1])
end = 3 + (((b[1] & 0x0f) << 8) | b[2]) - 4
def walk(at, stop, where):
    out = []
    while at + 2 <= stop:
        tag, n = b[at], b[at + 1]
        if tag == 9:
            out.append("%s %x:%x" % (where, (b[at+2] << 8) | b[at+3], ((b[at+4] << 8) | b[at+5]) & 0x1fff))
        at += 2 + n
    return out
if b[0] == 1:
    pairs = walk(8, end, "P")
else:
    info = ((b[10] & 0x0f) << 8) | b[11]
    pairs = walk(12, 12 + info, "P")
    at = 12 + info
    while at + 5 <= end:
        pid = ((b[at+1] << 8) | b[at+2]) & 0x1fff
        n = ((b[at+3] & 0x0f) << 8) | b[at+4]
        pairs += walk(at + 5, at + 5 + n, "%x" % pid)
        at += 5 + n
print(" ".join(pairs))
)PY";
  const std::string command = std::string(CA_PYTHON) + " -c '" + script + "' " + hex;
  std::string out;
  // If the command cannot be started the result stays empty, and a comparison with a list that
  // holds pairs fails rather than passing unnoticed.
  if (FILE *p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Writes a list in the same form as the Python reader, lower-case hex without leading zeros and
// single spaces between pairs, so the two strings can be compared directly. The caller supplies
// the level, "P" or a stream PID, because the list does not hold it.
std::string pairsOf(const char *where, const CaEcmPair *list) {
  std::string out;
  char cell[32];
  // A PID of 0 ends the list. The index is tested first, so a full list without that end mark is
  // not read past its last entry.
  for (int i = 0; i < CA_ECM_ENTRIES && list[i].pid; ++i) {
    std::snprintf(cell, sizeof cell, "%s%s %x:%x", out.empty() ? "" : " ", where, list[i].caSystemId, list[i].pid);
    out += cell;
  }
  return out;
}

CAServicePlay servicePlay(uint16_t program = kProgram, uint16_t pmtPid = kPmtPid) {
  // Zeroed first, so all the ECM PID lists are empty unless a test fills them in.
  CAServicePlay r{};
  r.transportType = 1;
  r.serviceId = program;
  r.serviceType = 1;
  r.videoPid = kVideo;
  r.audioPid = kAudio;
  r.pcrPid = kVideo;
  r.pmtPid = pmtPid;
  return r;
}

// Runs the real manager with its outside calls replaced: filters and the PMT hand-over through the
// "dvbcore" table, descramblers through the porting entries, the CA kernel through the step table.
// A test acts as the demultiplexer with feed and as the timer with tick, then reads the manager's
// state through m and the calls through g.
class CaMonitor : public ca_test::CaEnv {
 protected:
  void SetUp() override {
    CaEnv::SetUp();
    {
      // Emptied before the module starts, so calls made during its start-up are kept. The flush
      // test relies on this when it finds the start-up's key writes.
      std::lock_guard<std::mutex> l(g.lock);
      g.filters.clear();
      g.removed.clear();
      g.failAdd = g.failRemove = false;
      g.pmtCtrls.clear();
      g.catCtrls.clear();
      g.starts.clear();
      g.stops = 0;
      g.slot41Lengths.clear();
      g.keys.clear();
    }
    g_dvbcoreTable[41] = reinterpret_cast<void *>(slot41Double);
    // The neighbouring pair 50 and 51 gets the same doubles as 52 and 53, so a filter is recorded
    // alike whichever pair it is opened through.
    for (int s : {50, 52}) g_dvbcoreTable[s] = reinterpret_cast<void *>(addFilterDouble);
    for (int s : {51, 53}) g_dvbcoreTable[s] = reinterpret_cast<void *>(removeFilterDouble);
    SdkModule record{};
    record.table = g_dvbcoreTable;
    // Registered before CAModule_initialize so that the table is there when the module starts. A
    // module registered later needs CAModule_lookupPeers, as the wall clock test shows.
    ASSERT_EQ(sdk_registerModule("dvbcore", &record), 1);
    // The descrambler entries must be in place before the start-up too, because it already flushes
    // keys through them.
    TAVRIX_PORTING_SET(descrambler_allocate, allocateDouble);
    TAVRIX_PORTING_SET(descrambler_set_key0, key0Double);
    TAVRIX_PORTING_SET(descrambler_set_key1, key1Double);
    Configure_initialize();
    ASSERT_EQ(CAModule_initialize(nullptr), 1);
    m = CAManager_getInstance();
    ASSERT_NE(m, nullptr);
    // The steps replaced below are those of this CA type. With another one current the doubles
    // would not be reached and the recorded calls would mean nothing.
    ASSERT_EQ(m->currentCaType.load(), CA_TYPE_CDCA);
    g_caManagerSteps.cdcaPmtCtrl = pmtCtrlDouble;
    g_caManagerSteps.cdcaCatCtrl = catCtrlDouble;
    g_caManagerSteps.cdcaStartService = startDouble;
    g_caManagerSteps.cdcaStopService = stopDouble;
  }
  void TearDown() override {
    // The environment goes down first, while the table and the doubles are still in place, so
    // calls made on the way down still find a target.
    CaEnv::TearDown();
    sdk_unregisterModule("dvbcore");
    Configure_finalize();
    TAVRIX_PORTING_SET(descrambler_allocate, nullptr);
    TAVRIX_PORTING_SET(descrambler_set_key0, nullptr);
    TAVRIX_PORTING_SET(descrambler_set_key1, nullptr);
    // Time moved forward by one test would otherwise count towards the retry gaps of the next.
    sdk_testClock_reset();
  }
  // Delivers a section as the demultiplexer would, with the manager as the user pointer that the
  // filters were opened with. The call is synchronous, so its effects can be checked as soon as it
  // returns.
  static int feed(DvbFilterCallback callback, const Bytes &s) {
    return callback(CAManager_getInstance(), s.data(), static_cast<int>(s.size()));
  }
  // The open filters on a PID.
  static std::vector<Filter> openOn(uint16_t pid) {
    std::lock_guard<std::mutex> l(g.lock);
    // Copies are returned, so the result stays valid after the lock is released and does not
    // change with later closes.
    std::vector<Filter> out;
    for (const Filter &f : g.filters)
      if (f.open && f.param.pid == pid) out.push_back(f);
    return out;
  }
  static int openCount() {
    std::lock_guard<std::mutex> l(g.lock);
    int n = 0;
    for (const Filter &f : g.filters) n += f.open ? 1 : 0;
    return n;
  }
  // Runs one timer round directly instead of waiting for one. The clock moves before the round, so
  // the round already sees the new time; with 0 it stands still.
  static void tick(int64_t advanceMs = 0) {
    if (advanceMs) sdk_testClock_advance(advanceMs);
    CAManager_ontimer(0, 0, 0);
  }
  CAManager *m = nullptr;
};

// ---- Extraction -------------------------------------------------------------------------------

TEST_F(CaMonitor, TheCatsEmmsAndThePmtsEcmsAreTheDescriptorsAnIndependentReaderFinds) {
  // A PMT is taken only for the programme of the open service, so the service has to be started
  // before one is fed.
  CAServicePlay r = servicePlay();
  ASSERT_EQ(CAManager_startService(&r), 0);
  tick();
  const std::vector<Bytes> cat = sectionsOf(catWith(2));
  ASSERT_EQ(cat.size(), 1u);
  EXPECT_EQ(feed(CAManager_parseCAT, cat[0]), 0);
  EXPECT_EQ(pairsOf("P", m->emms), pythonPairs(cat[0]));
  // The literal list backs up the comparison above, which two empty strings would also satisfy.
  EXPECT_EQ(pairsOf("P", m->emms), "P 4a00:400 P 4a01:401");

  const Bytes pmt = sectionsOf(scrambledPmt())[0];
  EXPECT_EQ(feed(CAManager_parsePMT, pmt), 0);
  // The Python reader walks the programme loop first and then the streams, so the programme and
  // video lists are joined in that order: "P 4a02:301 P 4a03:302 201 4a02:303".
  EXPECT_EQ(pairsOf("P", m->programEcms) + " " + pairsOf("201", m->videoEcms), pythonPairs(pmt));
  EXPECT_EQ(pairsOf("a", m->audioEcms), "");
  EXPECT_EQ(m->firstEcmPid.load(), 0x0303) << "the last CA descriptor read: the video stream's";
  EXPECT_TRUE(logged("[MODCA][CAMONITOR][CAManager_preparse_pmt][PMT Program Info] systemId:0x4a02, ecmpid:0x301\n"));
  std::lock_guard<std::mutex> l(g.lock);
  // Action 0 marks the first section seen, and the kernel gets the whole section with its header
  // and CRC.
  EXPECT_EQ(g.catCtrls, (std::vector<std::pair<int, int>>{{0, static_cast<int>(cat[0].size())}}));
  EXPECT_EQ(g.pmtCtrls, (std::vector<std::pair<int, int>>{{0, static_cast<int>(pmt.size())}}));
}

TEST_F(CaMonitor, ASectionIsProcessedOnceAndANewVersionAgainWithAction2) {
  CAServicePlay r = servicePlay();
  ASSERT_EQ(CAManager_startService(&r), 0);
  tick();
  const Bytes v0 = sectionsOf(scrambledPmt(0))[0];
  const Bytes v1 = sectionsOf(scrambledPmt(1))[0];
  feed(CAManager_parsePMT, v0);
  feed(CAManager_parsePMT, v0);
  feed(CAManager_parsePMT, v1);
  {
    std::lock_guard<std::mutex> l(g.lock);
    // Three sections but two kernel calls: the second copy of version 0 is dropped before it gets
    // there.
    ASSERT_EQ(g.pmtCtrls.size(), 2u);
    EXPECT_EQ(g.pmtCtrls[0].first, 0);
    EXPECT_EQ(g.pmtCtrls[1].first, 2);
  }
  // The version is kept in its place within the section byte, above the current/next bit, and not
  // shifted down: version 1 is therefore 1 << 1 = 0x2.
  EXPECT_TRUE(logged("[MODCA][CAMONITOR][CAManager_parsePMT]last version:0x0, curr version:0x2\n"));

  // The PMT copy goes to the DVB core once, at the next tick.
  tick();
  tick();
  std::lock_guard<std::mutex> l(g.lock);
  EXPECT_EQ(g.slot41Lengths, std::vector<int>{static_cast<int>(v1.size())});
}

TEST_F(CaMonitor, AThreeSectionCatCompletesOnlyWithEverySection) {
  std::vector<Bytes> s;
  for (uint8_t n = 0; n < 3; ++n) {
    // One CA descriptor: tag 9, length 4, system 0x4A00 + n, then a PID whose top three bits are
    // reserved and set. 0xE400 + n masked to 13 bits is 0x0400 + n.
    const Bytes body = {0x09, 0x04, 0x4A, static_cast<uint8_t>(n), 0xE4, static_cast<uint8_t>(n)};
    s.push_back(tsw::longSection(0x01, 0xFFFF, 3, n, 2, body));
  }
  // No service is started here; the CAT belongs to the whole transport stream and is followed
  // without one.
  tick();
  const CaSectionTrack &t = m->tracks[CA_TRK_CAT];
  feed(CAManager_parseCAT, s[0]);
  feed(CAManager_parseCAT, s[2]);
  feed(CAManager_parseCAT, s[2]);
  // One bit for each section number up to the last: last section 2 gives bits 0, 1 and 2, which is
  // 7. Sections 0 and 2 have arrived, so received is 1 + 4 = 5.
  EXPECT_EQ(t.expected, 0x07);
  EXPECT_EQ(t.received, 0x05);
  EXPECT_EQ(t.complete, 0);
  // Section 1 comes last on purpose: completion depends on the set of sections and not on their
  // order.
  feed(CAManager_parseCAT, s[1]);
  EXPECT_EQ(t.received, 0x07);
  EXPECT_EQ(t.complete, 1);
  std::lock_guard<std::mutex> l(g.lock);
  EXPECT_EQ(g.catCtrls.size(), 3u) << "the repeated section adds nothing";
}

TEST_F(CaMonitor, APmtOver1024BytesGoesWholeToTheKernelAndCutToTheDvbCore) {
  CAServicePlay r = servicePlay();
  ASSERT_EQ(CAManager_startService(&r), 0);
  tick();
  // PCR PID, programme info of five private descriptors, then 0 streams: 1,100 bytes in all.
  Bytes body = {0xE2, 0x01};
  Bytes info;
  // The 12 bytes up to the end of the length field and the 4 of the CRC leave 1,084 for the info;
  // a further 30 are held back for the CA descriptor and the padding. Each round adds 202 bytes,
  // so the loop stops after five with 1,010.
  while (info.size() + 2 + 200 <= 1100 - 12 - 4 - 30) {
    info.push_back(0x80);
    info.push_back(200);
    info.insert(info.end(), 200, 0x55);
  }
  // This descriptor starts at byte 12 + 1,010 = 1,022 of the section, so its PID lies in bytes
  // 1,026 and 1,027, beyond the first 1,024.
  info.push_back(0x09);
  info.push_back(4);
  for (uint8_t b : {0x4A, 0x02, 0xE3, 0x01}) info.push_back(b);
  // Whatever is left after this descriptor's own two header bytes: 1,100 - 16 - 1,016 - 2 = 66,
  // which fits its one-byte length.
  const size_t pad = 1100 - 12 - 4 - info.size() - 2;
  info.push_back(0x80);
  info.push_back(static_cast<uint8_t>(pad));
  info.insert(info.end(), pad, 0xAA);
  // The info length is 12 bits wide with four reserved bits set above it: 1,084 is 0x43C, written
  // as 0xF4 0x3C.
  body.push_back(static_cast<uint8_t>(0xF0 | (info.size() >> 8)));
  body.push_back(static_cast<uint8_t>(info.size()));
  body.insert(body.end(), info.begin(), info.end());
  const Bytes pmt = tsw::longSection(0x02, kProgram, 0, 0, 0, body);
  ASSERT_EQ(pmt.size(), 1100u);
  feed(CAManager_parsePMT, pmt);
  // Finding this PID proves that the parser worked on the full section, since a copy cut at 1,024
  // bytes would have lost it.
  EXPECT_EQ(m->firstEcmPid.load(), 0x0301);
  EXPECT_TRUE(logged("[MODCA][CAMONITOR][CAManager_parsePMT] len0:1100, error!\n"));
  tick();
  std::lock_guard<std::mutex> l(g.lock);
  EXPECT_EQ(g.pmtCtrls, (std::vector<std::pair<int, int>>{{0, 1100}}));
  EXPECT_EQ(g.slot41Lengths, std::vector<int>{1024});
}

TEST_F(CaMonitor, AnEitScheduleWithLastSection23ExpectsSections0_8And16) {
  CAServicePlay r = servicePlay();
  ASSERT_EQ(CAManager_startService(&r), 0);
  sdk_testClock_advance(1);  // due once more than its gap (0) has passed since the start
  ASSERT_EQ(CAManager_monitor_try_add(m, CA_MONITOR_EIT), 0);
  ASSERT_EQ(openOn(0x0012).size(), 1u);
  // The filter selects the service by the table id extension, which is in bytes 3 and 4 of the
  // section, so other services' tables do not reach the callback from a demultiplexer.
  EXPECT_EQ(openOn(0x0012)[0].param.match[3], kProgram >> 8);
  EXPECT_EQ(openOn(0x0012)[0].param.match[4], kProgram & 0xFF);
  // Feeding by hand bypasses the filter's match, which lets the test give the callback a service
  // that it must refuse by itself.
  auto eit = [](uint8_t table, uint16_t service, uint8_t n) {
    const Bytes body = {0x00, 0x01, 0x00, 0x02, 23, table};  // ts id, onid, segment last, last table
    return tsw::longSection(table, service, 0, n, 23, body);
  };
  const CaEitSlot &slot = m->eitSlots[0];
  feed(CAManager_parseEIT, eit(0x50, kProgram, 0));
  feed(CAManager_parseEIT, eit(0x50, kProgram, 1));
  feed(CAManager_parseEIT, eit(0x50, kProgram, 8));
  EXPECT_EQ(slot.tableId, 0x50);
  // Each element covers eight section numbers. Last section 23 reaches 23 / 8 = 2, so three
  // elements are used, each with only bit 0 set: sections 0, 8 and 16. Section 1 is accepted but
  // not waited for.
  EXPECT_EQ(slot.expected[0], 0x01);
  EXPECT_EQ(slot.expected[1], 0x01);
  EXPECT_EQ(slot.expected[2], 0x01);
  EXPECT_EQ(slot.expected[3], 0x00);
  EXPECT_EQ(slot.complete, 0);
  // Section 16 is the last of the three awaited, so the table completes although most of the
  // numbers up to 23 have not come.
  feed(CAManager_parseEIT, eit(0x50, kProgram, 16));
  EXPECT_EQ(slot.complete, 1);

  // Both the table id and the service are new, so an untouched second slot shows that the service
  // is checked before a slot is taken.
  feed(CAManager_parseEIT, eit(0x51, kProgram + 1, 0));
  EXPECT_TRUE(logged("[MODCA][CAMONITOR][CAManager_parseEIT] serviceid error!\n"));
  EXPECT_EQ(m->eitSlots[1].tableId, 0);
  // Table 0x50 holds the first slot and these take up the rest, one for each new table id. The
  // next id, 0xC0, then finds no slot and is refused with -1.
  for (int t = 0; t < CA_EIT_SLOTS - 1; ++t) EXPECT_EQ(feed(CAManager_parseEIT, eit(0x80 + t, kProgram, 0)), 0);
  EXPECT_EQ(feed(CAManager_parseEIT, eit(0xC0, kProgram, 0)), -1);
  EXPECT_TRUE(logged("[MODCA][CAMONITOR][CAManager_parseEIT] CAM_EIT_MAX error!\n"));
}

int g_dataDecryCalls = 0;
int dataDecryDouble(int action, const uint8_t *, int) {
  // A call with any action but 0 adds 100, so a total of 1 means exactly one call and that it had
  // action 0.
  g_dataDecryCalls += action == 0 ? 1 : 100;
  return 0;
}

// The tables with tracking only, and the kernel adapter's private-data PMT.
TEST_F(CaMonitor, OtherTablesTrackTheirVersionsAndThePrivatePmtGoesToTheKernelOnce) {
  sdk_testClock_advance(1001);  // more than a second since their last attempt (none)
  ASSERT_EQ(CAManager_monitor_try_add(m, CA_MONITOR_ALL), 0);
  EXPECT_EQ(openOn(0x0000).size(), 1u);
  EXPECT_EQ(openOn(0x0010).size(), 1u);
  EXPECT_EQ(openOn(0x0011).size(), 2u) << "SDT and BAT";
  EXPECT_TRUE(openOn(0x0012).empty()) << "no EIT monitor without a service";
  const Bytes pat0 = tsw::pat(1, 0, {{kProgram, kPmtPid}});
  const Bytes pat1 = tsw::pat(1, 1, {{kProgram, kPmtPid}});
  feed(CAManager_parsePAT, pat0);
  EXPECT_EQ(m->tracks[CA_TRK_PAT].complete, 1);
  EXPECT_EQ(m->sectionLengths[CA_TRK_PAT], static_cast<int>(pat0.size()));
  feed(CAManager_parsePAT, pat1);
  EXPECT_EQ(m->tracks[CA_TRK_PAT].version, 0x02);
  EXPECT_TRUE(logged("[MODCA][CAMONITOR][CAManager_parsePAT]last version:0x0, curr version:0x2\n"));
  feed(CAManager_parseNIT, pat0);
  EXPECT_EQ(m->tracks[CA_TRK_NIT].seen, 0) << "a PAT on the NIT's callback";
  EXPECT_EQ(CAManager_monitor_clear(m, CA_MONITOR_PAT), 0);
  EXPECT_EQ(m->tracks[CA_TRK_PAT].seen, 0);

  // This counter is outside the shared record and is not reset by SetUp.
  g_dataDecryCalls = 0;
  g_caManagerSteps.cdcaDataDecryPmtCtrl = dataDecryDouble;
  m->privatePmtProgram = kProgram;
  const Bytes pmt = sectionsOf(scrambledPmt())[0];
  feed(CAManager_parsedataDesc_PMT, pmt);
  feed(CAManager_parsedataDesc_PMT, pmt);
  // The last section has a new version, so only the programme check can keep it from the kernel.
  // The count stays at 1 and the tracking stays as the first section left it.
  m->privatePmtProgram = kProgram + 1;
  feed(CAManager_parsedataDesc_PMT, sectionsOf(scrambledPmt(1))[0]);
  EXPECT_EQ(g_dataDecryCalls, 1);
  EXPECT_EQ(m->privatePmtTrack.seen, 1);
}

// Damaged and unexpected sections: nothing read past the end, tracking unchanged.
TEST_F(CaMonitor, BadSectionsAreIgnoredAndListsStopAtEight) {
  CAServicePlay r = servicePlay();
  ASSERT_EQ(CAManager_startService(&r), 0);
  tick();
  const Bytes pmt = sectionsOf(scrambledPmt())[0];
  const Bytes cat = sectionsOf(catWith(2))[0];
  // The table is taken by value, so the fault added here does not spread to the caller's
  // description.
  auto damaged = [](nlohmann::json table, const char *fault) {
    table["fault"] = fault;
    return sectionsOf(table)[0];
  };
  // A well-formed PMT of programme 0x0102, built by a lambda called on the spot.
  Bytes otherProgramme = sectionsOf([] {
    nlohmann::json t = scrambledPmt();
    t["program_number"] = kProgram + 1;
    return t;
  }())[0];
  Bytes esPastEnd = pmt;  // the audio stream's ES_info_length runs past the section
  // The audio stream comes last and has no descriptors, so the byte before the CRC is the low byte
  // of its ES_info_length. It now claims 64 bytes where only the CRC follows.
  esPastEnd[esPastEnd.size() - 4 - 1] = 0x40;
  struct Case {
    const char *what;
    DvbFilterCallback callback;
    Bytes section;
    // Null where the section itself is well formed and only the callback has a reason to refuse
    // it.
    int (*preparse)(const uint8_t *, int);
  };
  const Case cases[] = {
      {"shorter than its header", CAManager_parsePMT, Bytes(pmt.begin(), pmt.begin() + 7), CAManager_preparse_pmt},
      {"section_length past the buffer", CAManager_parsePMT, damaged(scrambledPmt(), "section_length_past_data"),
       CAManager_preparse_pmt},
      {"CAT section_length past the buffer", CAManager_parseCAT, damaged(catWith(2), "section_length_past_data"),
       CAManager_preparse_cat},
      {"ES_info past the section", CAManager_parsePMT, esPastEnd, CAManager_preparse_pmt},
      {"loop past the section", CAManager_parsePMT, damaged(scrambledPmt(), "loop_length_past_end"),
       CAManager_preparse_pmt},
      {"wrong table id", CAManager_parsePMT, cat, CAManager_preparse_pmt},
      {"CAT under 9 bytes", CAManager_parseCAT, Bytes(cat.begin(), cat.begin() + 8), CAManager_preparse_cat},
      {"another programme", CAManager_parsePMT, otherProgramme, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes heap(c.section);  // exactly the bytes: AddressSanitizer sees any read past them
    // The callback returns 0 for a section it ignores; only the extraction function called on its
    // own reports -1.
    EXPECT_EQ(feed(c.callback, heap), 0);
    EXPECT_EQ(m->tracks[CA_TRK_PMT].seen, 0);
    EXPECT_EQ(m->tracks[CA_TRK_CAT].seen, 0);
    if (c.preparse) {
      // Called directly as well, so the extraction is shown to check its bounds itself and not to
      // rely on the callback's checks.
      EXPECT_EQ(c.preparse(heap.data(), static_cast<int>(heap.size())), -1);
    }
  }
  {
    std::lock_guard<std::mutex> l(g.lock);
    EXPECT_TRUE(g.pmtCtrls.empty());
  }

  SCOPED_TRACE("a ninth CA descriptor");
  const Bytes nine = sectionsOf(catWith(9))[0];
  // The ninth descriptor makes the call fail, but the eight before it are already stored and stay.
  EXPECT_EQ(CAManager_preparse_cat(nine.data(), static_cast<int>(nine.size())), -1);
  EXPECT_TRUE(logged("[MODCA][CAMONITOR][CAManager_preparse_cat] emmcnt\n"));
  EXPECT_EQ(m->emms[7].pid, 0x0407);
  nlohmann::json manyEcms = scrambledPmt();
  // The CAT's nine descriptors are put into the programme loop of a PMT, which gives the ECM list
  // the same overflow with the same PIDs.
  manyEcms["descriptors"] = catWith(9)["descriptors"];
  const Bytes pmt9 = sectionsOf(manyEcms)[0];
  EXPECT_EQ(CAManager_preparse_pmt(pmt9.data(), static_cast<int>(pmt9.size())), -1);
  EXPECT_TRUE(logged("[MODCA][CAMONITOR][CAManager_preparse_pmt] ecmcnt:8 error!\n"));
  EXPECT_EQ(m->programEcms[7].pid, 0x0407);
}

// ---- Filters ---------------------------------------------------------------------------------

TEST_F(CaMonitor, TheTickOpensTheCatAndTheServicesPmtAndStopClosesThePmt) {
  tick();
  ASSERT_EQ(openOn(0x0001).size(), 1u);
  const DvbSectionFilterParam cat = openOn(0x0001)[0].param;
  EXPECT_EQ(cat.match[0], 0x01);
  EXPECT_EQ(cat.mask[0], 0xFF);
  EXPECT_EQ(cat.control, 6);
  // This pointer comes back as the callback's first argument, which is how a section finds its
  // manager.
  EXPECT_EQ(cat.user, m);
  EXPECT_EQ(openCount(), 1) << "no PMT monitor without a service";

  CAServicePlay r = servicePlay();
  ASSERT_EQ(CAManager_startService(&r), 0);
  tick();
  ASSERT_EQ(openOn(kPmtPid).size(), 1u);
  EXPECT_EQ(openOn(kPmtPid)[0].param.match[0], 0x02);
  EXPECT_EQ(openOn(kPmtPid)[0].param.callback, CAManager_parsePMT);
  feed(CAManager_parsePMT, sectionsOf(scrambledPmt())[0]);
  EXPECT_EQ(m->tracks[CA_TRK_PMT].seen, 1);

  // A start while a service is open replaces it: the old PMT monitor goes, its tracking too,
  // so that the new service's first PMT is processed with action 0.
  CAServicePlay other = servicePlay(kProgram, 0x0210);
  ASSERT_EQ(CAManager_startService(&other), 0);
  EXPECT_TRUE(openOn(kPmtPid).empty());
  EXPECT_EQ(m->tracks[CA_TRK_PMT].seen, 0);
  tick();
  EXPECT_EQ(openOn(0x0210).size(), 1u);
  // The same section with the same version as before. It reaches the kernel a second time only
  // because the service change cleared the tracking.
  feed(CAManager_parsePMT, sectionsOf(scrambledPmt())[0]);
  {
    std::lock_guard<std::mutex> l(g.lock);
    EXPECT_EQ(g.starts, (std::vector<uint16_t>{kPmtPid, 0x0210}));
    ASSERT_EQ(g.pmtCtrls.size(), 2u);
    EXPECT_EQ(g.pmtCtrls[1].first, 0);
  }

  EXPECT_EQ(CAManager_stopService(), 7) << "the kernel adapter's stop";
  EXPECT_EQ(m->pmtPid.load(), 0);
  EXPECT_EQ(m->serviceOpen.load(), 0);
  EXPECT_TRUE(openOn(0x0210).empty());
  // Stands for a section already on its way when the filter was closed.
  feed(CAManager_parsePMT, sectionsOf(scrambledPmt())[0]);
  EXPECT_EQ(m->tracks[CA_TRK_PMT].seen, 0) << "a late section of the closed filter is dropped";
  tick(2000);
  EXPECT_EQ(openCount(), 1) << "the CAT stays, no PMT monitor after the stop";
}

TEST_F(CaMonitor, FailedAddsAreRetriedAfterTheirGapAndFailedRemovalsKeepTheFilter) {
  {
    std::lock_guard<std::mutex> l(g.lock);
    g.failAdd = true;
  }
  tick();
  // A negative entry means that no filter is held.
  EXPECT_LT(m->filters[CA_MON_CAT], 0);
  {
    std::lock_guard<std::mutex> l(g.lock);
    g.failAdd = false;
  }
  // At 4,000 ms the five-second gap is still running; the next tick makes it 5,100 ms and the add
  // is tried again.
  tick(4000);
  EXPECT_TRUE(openOn(0x0001).empty()) << "the CAT waits 5 s after a failed add";
  tick(1100);
  EXPECT_EQ(openOn(0x0001).size(), 1u);

  CAServicePlay r = servicePlay();
  ASSERT_EQ(CAManager_startService(&r), 0);
  tick();
  ASSERT_EQ(openOn(kPmtPid).size(), 1u);
  feed(CAManager_parsePMT, sectionsOf(scrambledPmt())[0]);
  EXPECT_EQ(m->tracks[CA_TRK_PMT].seen, 1);
  {
    std::lock_guard<std::mutex> l(g.lock);
    g.failRemove = true;
  }
  const int index = m->filters[CA_MON_PMT];
  EXPECT_EQ(CAManager_stopService(), 7);
  // The entry must outlive a refused removal, because it is the only way back to the filter that
  // is still open. The clear below uses it and succeeds.
  EXPECT_EQ(m->filters[CA_MON_PMT], index);
  EXPECT_EQ(m->tracks[CA_TRK_PMT].seen, 1) << "the state stays with the filter";
  EXPECT_TRUE(logged("[MODCA][CAMONITOR][CAManager_monitor_clear] remove pmt index:"));
  {
    std::lock_guard<std::mutex> l(g.lock);
    g.failRemove = false;
  }
  EXPECT_EQ(CAManager_monitor_clear(m, CA_MONITOR_PMT), 0);
  EXPECT_EQ(m->filters[CA_MON_PMT], -1);
  EXPECT_EQ(m->tracks[CA_TRK_PMT].seen, 0);
}

TEST_F(CaMonitor, APausedDemultiplexerHasNoMonitorUntilItsRestart) {
  CAServicePlay r = servicePlay();
  ASSERT_EQ(CAManager_startService(&r), 0);
  tick();
  EXPECT_EQ(openCount(), 2);
  // 400 pauses and 401 restarts. Both return -1 although they take effect, so the result says
  // nothing about success and the filter count is checked instead.
  EXPECT_EQ(tavrix_cam_ioctl(400, 0), -1);
  EXPECT_EQ(openCount(), 0);
  EXPECT_EQ(CAManager_monitor_try_add(m, CA_MONITOR_ALL), -1);
  // Six seconds is longer than the retry gap, so it is the pause that keeps the monitors closed
  // here.
  tick(6000);
  EXPECT_EQ(openCount(), 0);
  EXPECT_EQ(tavrix_cam_ioctl(401, 0), -1);
  tick(6000);
  EXPECT_EQ(openCount(), 2);
  EXPECT_TRUE(inOrder({"[MODCA][BASEDEMUX][CAManager_demux_resource_pause]called!\n",
                       "[MODCA][BASEDEMUX][CAManager_demux_resource_restart]called!\n"}));
  EXPECT_EQ(CAManager_monitor_try_add(nullptr, 1), -1);
  EXPECT_EQ(CAManager_monitor_clear(nullptr, 1), -1);
}

// ---- The service change ----------------------------------------------------------------------

TEST_F(CaMonitor, TheFirstEcmPidOfAStartAcrossTheThreeLists) {
  // The lists are searched index by index, and within one index in the order programme, audio,
  // video. 0 and 0x1FFF, the PID of null packets, count as no entry, so the last case passes over
  // index 0 and takes 0x0111 from index 1.
  struct Case {
    const char *what;
    uint16_t program0, audio0, video0, program1;
    uint16_t first;
  };
  const Case cases[] = {
      {"audio before video at the same index", 0, 0x0123, 0x0456, 0, 0x0123},
      {"the programme list first", 0x0789, 0x0123, 0x0456, 0, 0x0789},
      {"only 0 and 0x1FFF: a clear service", 0x1FFF, 0, 0x1FFF, 0, 0},
      {"a later index", 0x1FFF, 0, 0, 0x0111, 0x0111},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CAServicePlay r = servicePlay();
    r.ecmPids[0] = c.program0;
    r.audioEcmPids[0] = c.audio0;
    r.videoEcmPids[0] = c.video0;
    r.ecmPids[1] = c.program1;
    // Each case starts over the service of the one before without a stop, so a first ECM PID left
    // behind would show, above all in the clear case, which expects 0.
    ASSERT_EQ(CAManager_startService(&r), 0);
    EXPECT_EQ(m->firstEcmPid.load(), c.first);
    EXPECT_EQ(m->serviceOpen.load(), 1);
  }
  CAServicePlay r = servicePlay();
  r.transportType = 3;
  EXPECT_EQ(CAManager_startService(&r), 0);
  EXPECT_TRUE(logged("[MODCA][SRVCHANGE][CAManager_startService]input serviceplay->stransport.type = 3 ERROR!\n"));
  EXPECT_EQ(m->pmtPid.load(), kPmtPid) << "logged and started";
  // A null service gives -2 here but -1 from the update and the check.
  EXPECT_EQ(CAManager_startService(nullptr), -2);
  EXPECT_EQ(CAManager_updateService(nullptr), -1);
  EXPECT_EQ(CAManager_checkService(nullptr), -1);

  r.audioPid = 0x0333;
  EXPECT_EQ(CAManager_updateService(&r), 0);
  EXPECT_EQ(m->audioPid.load(), 0x0333);
  // The check also takes over what differs: after it the manager holds the PMT PID passed in.
  r.pmtPid = 0x0444;
  r.serviceId = 0x0555;
  EXPECT_EQ(CAManager_checkService(&r), 0);
  EXPECT_EQ(m->pmtPid.load(), 0x0444);
  EXPECT_TRUE(logged("[MODCA][SRVCHANGE][CAManager_checkService]pmt pid:0x444, serviceId:0x555, service type:0x1\n"));
  uint16_t type = 0;
  EXPECT_EQ(tavrix_cam_get_curr_srv_type(&type), 0);
  EXPECT_EQ(type, 1);
}

TEST_F(CaMonitor, AFlushZeroesBothKeysOfTheChosenDescrambler) {
  // Each row is descrambler, key kind and byte sum; a sum of 0 stands for eight zero bytes.
  const std::vector<std::array<int, 3>> videoThenAudio = {{m->videoDescrambler, 0, 0},
                                                          {m->videoDescrambler, 1, 0},
                                                          {m->audioDescrambler, 0, 0},
                                                          {m->audioDescrambler, 1, 0}};
  {
    std::lock_guard<std::mutex> l(g.lock);
    EXPECT_EQ(g.keys, videoThenAudio) << "the start-up's card-out (no card in the slot) flushed both";
    // The start-up's writes are dropped so that the next comparison sees only the flushes asked
    // for here.
    g.keys.clear();
  }
  EXPECT_EQ(CAManager_descrambler_flush(1), 0);
  EXPECT_EQ(CAManager_descrambler_flush(2), 0);
  // 1 flushes video and 2 flushes audio. 3 is accepted with 0 but writes no key, since the record
  // holds just the four writes of the first two calls.
  EXPECT_EQ(CAManager_descrambler_flush(3), 0);
  {
    std::lock_guard<std::mutex> l(g.lock);
    EXPECT_EQ(g.keys, videoThenAudio);
  }
  EXPECT_TRUE(logged("[MODCA][BASEDESC][CAManager_descrambler_flush][CA DESC] Flush V Desc:0x"));
  EXPECT_TRUE(logged("[MODCA][BASEDESC][CAManager_descrambler_flush][CA DESC] Flush A Desc:0x"));
}

TEST_F(CaMonitor, CardQueriesWithoutAKernelFailAndTheSerialFitsItsRoom) {
  g_caManagerSteps.cdcaGetBouquetId = nullptr;
  g_caManagerSteps.cdcaGetCardAreaCode = nullptr;
  g_caManagerSteps.cdcaSerialNumber = nullptr;
  uint16_t bouquet = 0x1234;
  EXPECT_EQ(CAManager_getBouquetId(&bouquet), -1);
  // A failed bouquet query leaves the caller's value alone, while a failed area query overwrites
  // it with 0xFFFF.
  EXPECT_EQ(bouquet, 0x1234);
  uint32_t area = 0;
  EXPECT_EQ(CAManager_get_card_areacode(&area), -1);
  EXPECT_EQ(area, 0xFFFFu);
  std::strcpy(m->cardNumber, "80003021000000019999");  // longer than a card number's 16 digits
  // Four bytes more than the promised size, all filled with 0x7E, so a write past the end changes
  // the byte checked below.
  char serial[TAVRIX_CAM_SERIAL_SIZE + 4];
  std::memset(serial, 0x7E, sizeof serial);
  int length = 0;
  EXPECT_EQ(tavrix_cam_upgrade_getparams(TAVRIX_CAM_UPGRADE_TYPE_SERIAL, serial, &length), 0);
  EXPECT_STREQ(serial, "8000302100000001");
  EXPECT_EQ(length, 16);
  EXPECT_EQ(serial[TAVRIX_CAM_SERIAL_SIZE], 0x7E);
  EXPECT_EQ(tavrix_cam_upgrade_getparams(5, serial, &length), -1);
  EXPECT_EQ(tavrix_cam_pmt_ctrl(1), -1);
  EXPECT_EQ(tavrix_cam_srv_ctrl(3), -1);
  EXPECT_TRUE(logged("[MODCA][SRVCHANGE][tavrix_cam_srv_ctrl]act error:0x3.\n"));
}

// The host's time entry: the wall clock of "Dazuvuriv" slot 3 as UTC+8.
int64_t g_wallSeconds = 0;
int wallClock(SdkTimeOfDay *out, void *) {
  // The second argument is unused; the double reports the value the test has set.
  out->seconds = g_wallSeconds;
  out->microseconds = 0;
  return 0;
}

TEST_F(CaMonitor, TheHostsTimeIsTheWallClockEightHoursEast) {
  static void *table[8] = {};
  table[3] = reinterpret_cast<void *>(wallClock);
  SdkModule record{};
  record.table = table;
  ASSERT_EQ(sdk_registerModule("Dazuvuriv", &record), 1);
  // Needed because the module was registered after SetUp had started everything.
  CAModule_lookupPeers();
  struct Case {
    int64_t utc;
    int year, month, day, hour, minute;
  };
  // Each UTC time falls on another calendar day once eight hours are added: 23:30 on 28 February
  // becomes 07:30 on 1 March in 2100 but on 29 February in 2000, and 16:00 on New Year's Eve
  // becomes midnight of the new year.
  const Case cases[] = {
      {4107540600, 2100, 3, 1, 7, 30},   // 2100-02-28 23:30 UTC: 2100 is no leap year
      {951780600, 2000, 2, 29, 7, 30},   // 2000-02-28 23:30 UTC
      {1104508800, 2005, 1, 1, 0, 0},    // 2004-12-31 16:00 UTC
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.utc);
    // The SDK's test offset is taken off beforehand, so that the wall clock and the offset
    // together give the time in the table.
    g_wallSeconds = c.utc - sdk_time_testOffsetMs() / 1000;
    // The seconds start at -1 because 0 is the expected result; an entry that did not write them
    // would otherwise pass.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = -1;
    EXPECT_EQ(tavrix_cam_get_utc_time(&y, &mo, &d, &h, &mi, &sec), 0);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, sec}), std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, 0}));
  }
  sdk_unregisterModule("Dazuvuriv");
}

// The tracking state under its lock: service changes every few milliseconds on one thread
// while another delivers a muxed CAT/PMT stream and a third ticks.
TEST_F(CaMonitor, ThreadsChangeServicesWhileSectionsArriveAndTheTickRuns) {
  const Bytes cat = sectionsOf(catWith(2))[0];
  std::vector<Bytes> pmts;
  // Four versions in turn, so that successive PMTs differ and are handled as new ones instead of
  // being dropped as repeats.
  for (int v = 0; v < 4; ++v) pmts.push_back(sectionsOf(scrambledPmt(v))[0]);
  std::atomic<bool> stop{false};
  std::thread delivery([&] {
    for (int i = 0; !stop.load(); ++i) {
      feed(CAManager_parseCAT, cat);
      feed(CAManager_parsePMT, pmts[static_cast<size_t>(i) % pmts.size()]);
    }
  });
  std::thread ticks([&] {
    while (!stop.load()) tick();
  });
  // The PMT PID alternates between two values so that each start moves the monitor, and every
  // third round also stops the service. No ASSERT is used while the threads run: it would return
  // from the test and destroy threads not yet joined, which ends the process.
  for (int i = 0; i < 200; ++i) {
    CAServicePlay r = servicePlay(kProgram, static_cast<uint16_t>(kPmtPid + (i % 2)));
    CAManager_startService(&r);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (i % 3 == 0) CAManager_stopService();
  }
  stop.store(true);
  delivery.join();
  ticks.join();
  // With both threads joined, one more start must leave clean tracking, and one section must then
  // be processed as on a fresh manager.
  CAServicePlay r = servicePlay();
  ASSERT_EQ(CAManager_startService(&r), 0);
  EXPECT_EQ(m->tracks[CA_TRK_PMT].seen, 0) << "the start's clear was not half undone";
  tick();
  feed(CAManager_parsePMT, pmts[0]);
  EXPECT_EQ(m->tracks[CA_TRK_PMT].seen, 1);
  EXPECT_EQ(m->firstEcmPid.load(), 0x0303);
}

}  // namespace
