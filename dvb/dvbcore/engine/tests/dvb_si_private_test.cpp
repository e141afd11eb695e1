// Private data requests with a real SI manager, NIT manager and TS handles over a recording
// tuner and section filter service, on the test clock: which request is tuned and how, when
// its filter is added and with which bytes, what reaches the caller's callback, the ways a
// request ends (stop, time-out, tune failure, another TS), and what is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_sdt_test_env.h"
#include "dvb_si_engine_env.h"
#include "dvb_si_private.h"
#include "dvb_tuner_double.h"
#include "sdk_test_clock.h"

namespace dvbtest {
namespace {

constexpr uint32_t k259 = 0x02590000, k267 = 0x02670000;

// The tuner's starts: request id, the frequency written before it and whether the ids were.
struct TuneStart {
  int id;
  uintptr_t frequency;
  bool byIds;
};
std::vector<TuneStart> tuneStarts() {
  std::vector<TuneStart> out;
  TuneStart next{};
  for (const TunerCall &c : Tuner::calls) {
    if (c.what == 6) next.frequency = c.value;
    if (c.what == 17) next.byIds = true;
    if (c.what < 0) {
      next.id = static_cast<int>(c.value);
      out.push_back(next);
      next = TuneStart{};
    }
  }
  return out;
}

// What the callers' callbacks heard: a section (its bytes) or a notification (its status).
struct Heard {
  void *handle;
  Bytes section;
  int status;  // the length for a section
  bool slotInUse;  // the request's slot was still in use when the callback ran
  bool operator==(const Heard &o) const { return handle == o.handle && section == o.section && status == o.status; }
};
std::ostream &operator<<(std::ostream &os, const Heard &h) {
  return os << "{" << h.handle << (h.section.empty() ? " status " : " section of ") << h.status << "}";
}

std::vector<Heard> g_heard;
PrivateDataRequest *g_manager = nullptr;

int heard(void *handle, const uint8_t *data, int length) {
  bool inUse = false;
  for (const PrivateRequestSlot &s : g_manager->slots)
    if (s.handle == handle && (s.flags & PRIVATE_FLAG_IN_USE)) inUse = true;
  g_heard.push_back({handle, data ? Bytes(data, data + length) : Bytes{}, length, inUse});
  return 0;
}

// The loader record's setter: kind and the four values.
std::vector<std::vector<uint32_t>> g_loader;
int loaderSet(void *, int kind, uintptr_t value) {
  const auto *v = reinterpret_cast<const uint32_t *>(value);
  g_loader.push_back({static_cast<uint32_t>(kind), v[0], v[1], v[2], v[3]});
  return 0;
}

void *const kOwner = reinterpret_cast<void *>(0x0A11);
void *const kOther = reinterpret_cast<void *>(0x0B22);

class PrivateRequests : public SiEngineTest {
 protected:
  void SetUp() override {
    startDoubles();
    Tuner::calls.clear();
    g_heard.clear();
    g_loader.clear();
    // Real NIT manager, TS handles, PAT and private data requests; the rest recording doubles.
    parts_.privateData = DvbSiPart{};
    parts_.loaderSetProperty = loaderSet;
    startEngine(nullptr);
    if (HasFatalFailure()) return;
    me_ = g_manager = dvbprivate_manager(si_->privateData);
    ASSERT_NE(me_, nullptr);
    si_->psi = Tuner::table();
    si_->tunerHandle = Tuner::handle();
    here_ = known(8, 601, k259);
    there_ = known(8, 602, k267);
    lockedOn(here_);
  }
  void TearDown() override {
    stopEngine();
    g_manager = nullptr;
  }

  void locked(int id) { DvbSiManager_proc(si_, 1009, static_cast<uintptr_t>(id), 0); }
  void failed(int id) { DvbSiManager_proc(si_, 1010, static_cast<uintptr_t>(id), 0); }
  int lastStart() const { return tuneStarts().empty() ? 0 : tuneStarts().back().id; }
  const PrivateRequestSlot &slot(int id) const { return me_->slots[id - 1]; }
  static const DvbFilterRequest *filterOn(uint8_t tableId) {
    for (const auto &[handle, r] : FilterService::live)
      if (r.tableId == tableId) return &r;
    return nullptr;
  }
  bool idle() const { return (me_->flags & PRIVATE_MANAGER_IDLE) != 0; }

  PrivateDataRequest *me_ = nullptr;
  DvbTSManager *here_ = nullptr, *there_ = nullptr;
};

// A private section of table 0x90 (long form, CRC) with the extension.
Bytes longSection(uint8_t tableId, uint16_t extension) { return tsw::longSection(tableId, extension, 1, 0, 0, {1, 2, 3}); }

TEST_F(PrivateRequests, ARequestOnTheCurrentTsGetsItsFilterWithoutATuneAndHearsOnlyWhatItMatches) {
  const int id = PrivateDataRequest_start(0, k259 + 0x800, 0x68750, 3, 0x1F00, 0x90, kOwner, heard);
  ASSERT_EQ(id, 1);
  EXPECT_EQ(PrivateDataRequest_setParam(id, PRIVATE_PARAM_TID_EXT, 0x0102), 0);
  EXPECT_EQ(PrivateDataRequest_setParam(id, PRIVATE_PARAM_TID_EXT_MASK, 0xFFFF), 0);
  EXPECT_FALSE(idle());
  tick();
  EXPECT_TRUE(tuneStarts().empty()) << "the TS on that frequency is current and locked";
  EXPECT_TRUE(slot(id).flags & PRIVATE_FLAG_TUNED);
  tick();
  const DvbFilterRequest *r = filterOn(0x90);
  ASSERT_NE(r, nullptr) << "added once the clock passed the tune stamp, with no TS switch";
  EXPECT_EQ(r->pid, 0x1F00);
  EXPECT_EQ(r->flags, 0x1001u);
  EXPECT_EQ(r->bufferSize, 8192u);
  EXPECT_EQ(r->tableIdMask, 0xFF);
  EXPECT_EQ(r->tableIdExtension, 0x0102);
  EXPECT_EQ(r->extensionMask, 0xFFFF);
  EXPECT_EQ((Bytes{r->match[0], r->match[3], r->match[4]}), (Bytes{0x90, 0x01, 0x02}));
  EXPECT_EQ((Bytes{r->mask[0], r->mask[3], r->mask[4]}), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(slot(id).status, PRIVATE_STATUS_FILTER_ADDED);

  // Only sections matching the filter bytes reach the caller, exactly as they came; the filter
  // service's end-of-table delivery (no section) never does.
  const Bytes wanted = longSection(0x90, 0x0102);
  for (const Bytes &section : {wanted, longSection(0x90, 0x0103), longSection(0x91, 0x0102), Bytes{0x90, 0x00},
                               Bytes{}, wanted})
    FilterService::deliver(0x90, section);
  r->callback(r->owner, nullptr, 0);
  EXPECT_EQ(g_heard, (std::vector<Heard>{{kOwner, wanted, static_cast<int>(wanted.size()), true},
                                         {kOwner, wanted, static_cast<int>(wanted.size()), true}}));

  // The caller's stop: nothing more reaches it, and the next tick frees the slot and removes
  // the filter; with no request left the manager is idle and ignores messages.
  EXPECT_EQ(PrivateDataRequest_stop(id), 0);
  FilterService::deliver(0x90, wanted);
  EXPECT_EQ(g_heard.size(), 2u);
  tick();
  EXPECT_EQ(filterOn(0x90), nullptr);
  EXPECT_EQ(slot(id).pid, 0xFFFF);
  EXPECT_EQ(slot(id).flags, 0u);
  EXPECT_TRUE(idle());
  EXPECT_EQ(me_->state, PRIVATE_STATE_DONE);
  PrivateDataRequest_proc(me_, 1010, static_cast<uintptr_t>(me_->tuneRequestId), 0);
  EXPECT_EQ(g_heard.size(), 2u);
}

// The upgrade fetch's request: type 1 always tunes by parameters, even to a known TS, tells the
// loader record what it fetches, and hides its tune's answer from the SI manager; the filter
// comes after the tuner's lock, with the caller's filter type.
TEST_F(PrivateRequests, ALoaderRequestTunesByParametersAndHidesItsTune) {
  const int id = PrivateDataRequest_start(PRIVATE_TYPE_LOADER, k267, 0x69000, 5, 0x1FF0, 0x80, kOwner, heard);
  ASSERT_EQ(id, 1);
  EXPECT_EQ(g_loader, (std::vector<std::vector<uint32_t>>{{11, k267, 0x69000, 5, 0x1FF0}}));
  ASSERT_EQ(PrivateDataRequest_setParam(id, PRIVATE_PARAM_FILTER_TYPE, 1024), 0);
  ASSERT_EQ(PrivateDataRequest_setParam(id, PRIVATE_PARAM_HIDE_TUNE, 1), 0);
  ASSERT_EQ(PrivateDataRequest_setParam(id, PRIVATE_PARAM_TIMEOUT, 15000), 0);
  tick();
  ASSERT_EQ(tuneStarts().size(), 1u);
  EXPECT_EQ(tuneStarts()[0].frequency, 2670000u);
  EXPECT_FALSE(tuneStarts()[0].byIds);
  const int tune = lastStart();
  EXPECT_EQ(me_->tuneRequestId, tune);
  EXPECT_TRUE(si_->flags & DVBSI_FLAG_DISCARD);
  EXPECT_EQ(si_->discardedRequestId, tune);
  tick();
  EXPECT_EQ(filterOn(0x80), nullptr) << "no filter before the tuner answered";
  locked(tune);
  EXPECT_EQ(si_->flags & DVBSI_FLAG_TUNE_STATE, static_cast<uint32_t>(DVBSI_IDLE)) << "the answer was hidden";
  tick();
  const DvbFilterRequest *r = filterOn(0x80);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flags, 1024u);
  const Bytes shortForm = {0x80, 0x70, 0x03, 0xAA, 0xBB, 0xCC};
  FilterService::deliver(0x80, shortForm);
  EXPECT_EQ(g_heard, (std::vector<Heard>{{kOwner, shortForm, 6, true}}));
}

// Each way a request ends without its data reaches the caller as (handle, null, status) while
// its slot is still in use; the next tick frees the slot and the manager goes idle.
TEST_F(PrivateRequests, EachEndWithoutDataIsToldToTheCaller) {
  struct Case {
    const char *name;
    int expected;
    std::function<void(int tune)> after;  // runs after the request's tune
  };
  const std::vector<Case> cases = {
      {"the time-out passes", PRIVATE_NOTIFY_EXPIRED,
       [this](int tune) {
         locked(tune);
         tick();
         ASSERT_NE(filterOn(0x90), nullptr);
         // The test clock runs on the real one, so the checks keep clear of the 2000 ms edge.
         tick(1500);
         EXPECT_TRUE(g_heard.empty());
         tick(501);
         EXPECT_EQ(filterOn(0x90), nullptr) << "removed at the expiry";
       }},
      {"the tune fails", PRIVATE_NOTIFY_TUNE_FAILED, [this](int tune) { failed(tune); }},
      {"the tuner never answers", PRIVATE_NOTIFY_TUNE_FAILED, [this](int) { tick(30001); }},
      {"another tune answers on another frequency", PRIVATE_NOTIFY_WRONG_TS,
       [this](int) {
         ASSERT_EQ(DvbSiManager_tune(si_, k259, 0, 0, nullptr), 1);
         locked(lastStart());
       }},
      {"no tune can be issued", PRIVATE_NOTIFY_TUNE_FAILED, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_heard.clear();
    lockedOn(here_);
    si_->tunerHandle = c.after ? Tuner::handle() : nullptr;
    const int id = PrivateDataRequest_start(PRIVATE_TYPE_LOADER, k267, 0x68750, 3, 0x1F00, 0x90, kOwner, heard);
    ASSERT_GT(id, 0);
    ASSERT_EQ(PrivateDataRequest_setParam(id, PRIVATE_PARAM_TIMEOUT, 2000), 0);
    const size_t before = tuneStarts().size();
    tick();
    if (c.after) {
      ASSERT_EQ(tuneStarts().size(), before + 1);
      c.after(lastStart());
    }
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0], (Heard{kOwner, {}, c.expected, true}));
    EXPECT_TRUE(g_heard[0].slotInUse) << "told before the slot is freed";
    tick();
    EXPECT_EQ(slot(id).flags, 0u);
    EXPECT_TRUE(idle());
    EXPECT_EQ(g_heard.size(), 1u) << "told once";
  }
}

// Several requests: only the current one is tuned; one on its frequency shares the tune and
// keeps it after the first ends; one on another frequency gets no filter on the multiplex of
// the others and is tuned only once it is current.
TEST_F(PrivateRequests, ARequestOnAnotherFrequencyWaitsUntilItIsCurrent) {
  const int a = PrivateDataRequest_start(PRIVATE_TYPE_LOADER, k267, 0x68750, 3, 0x1F00, 0x90, kOwner, heard);
  const int b = PrivateDataRequest_start(PRIVATE_TYPE_LOADER, k267 + 0x100, 0x68750, 3, 0x1F01, 0x80, kOther, heard);
  const int c = PrivateDataRequest_start(0, k259, 0x68750, 3, 0x1F02, 0x81, kOther, heard);
  ASSERT_EQ((std::vector<int>{a, b, c}), (std::vector<int>{1, 2, 3}));
  tick();
  ASSERT_EQ(tuneStarts().size(), 1u);
  locked(lastStart());
  tick();
  EXPECT_NE(filterOn(0x90), nullptr);
  EXPECT_NE(filterOn(0x80), nullptr) << "the request on the same frequency shares the tune";
  EXPECT_EQ(filterOn(0x81), nullptr) << "the request on another frequency waits";
  PrivateDataRequest_stop(a);
  tick();
  tick();
  EXPECT_EQ(me_->current, b);
  EXPECT_EQ(tuneStarts().size(), 1u) << "the sharing request keeps the tune";
  EXPECT_EQ(filterOn(0x81), nullptr);
  PrivateDataRequest_stop(b);
  tick();
  tick();
  EXPECT_EQ(me_->current, c);
  ASSERT_EQ(tuneStarts().size(), 2u);
  EXPECT_EQ(tuneStarts()[1].frequency, 2590000u);
  EXPECT_TRUE(tuneStarts()[1].byIds) << "a known TS is tuned by its ids";
  EXPECT_EQ(filterOn(0x81), nullptr);
  locked(lastStart());
  tick();
  EXPECT_NE(filterOn(0x81), nullptr);
  EXPECT_TRUE(g_heard.empty());
}

// The manager's answers to wrong arguments, and a request of type 3.
TEST_F(PrivateRequests, WrongArgumentsAreRefused) {
  EXPECT_EQ(PrivateDataRequest_start(0, k259, 0, 0, 0x2000, 0x90, kOwner, heard), -1) << "not a PID";
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(PrivateDataRequest_start(i == 2 ? PRIVATE_TYPE_KIND3 : 0, k259, 0, 0, 0x1FFF, 0x90, kOwner, heard), i);
  EXPECT_EQ(slot(2).filter_type, 0x100B);
  const PrivateDataRequest copy = *me_;
  EXPECT_EQ(PrivateDataRequest_start(0, k267, 0, 0, 0x100, 0x91, kOther, heard), 0) << "a fifth request";
  EXPECT_TRUE(logged("[DVBCORE][DVBCORE][getIdleRequest]  all Request handle has used up|!\n"));
  EXPECT_TRUE(logged("[DVBCORE][DVBCORE][PrivateDataRequest_start]  all request handle has used up?!?! \n"));
  EXPECT_EQ(std::memcmp(&copy, me_, sizeof copy), 0) << "and changes nothing";

  for (int32_t timeout : {0, -5}) {
    ASSERT_EQ(PrivateDataRequest_setParam(1, PRIVATE_PARAM_TIMEOUT, 1234), 0);
    ASSERT_EQ(PrivateDataRequest_setParam(1, PRIVATE_PARAM_TIMEOUT, timeout), 0);
    EXPECT_EQ(slot(1).timeout, 30000) << timeout;
  }
  EXPECT_EQ(PrivateDataRequest_setParam(1, 9, 77), 0) << "an unknown name changes nothing";
  for (int id : {0, 5, -1}) {
    sdktest::Capture::clear();
    EXPECT_EQ(PrivateDataRequest_setParam(id, PRIVATE_PARAM_TIMEOUT, 10), -1);
    EXPECT_EQ(PrivateDataRequest_stop(id), -1);
    char text[128];
    std::snprintf(text, sizeof text, "[DVBCORE][DVBCORE][PrivateDataRequest_setParam]  wroing request_id=0x%x !! \n",
                  static_cast<unsigned>(id));
    EXPECT_TRUE(logged(text)) << id;
    std::snprintf(text, sizeof text, "[DVBCORE][DVBCORE][PrivateDataRequest_stop]  wroing request_id=0x%x !! \n",
                  static_cast<unsigned>(id));
    EXPECT_TRUE(logged(text)) << id;
  }
  for (int id = 1; id <= 4; ++id) PrivateDataRequest_stop(id);
  tick();
  EXPECT_TRUE(idle());
  EXPECT_EQ(PrivateDataRequest_stop(3), 0) << "a free slot: logged, answered 0";
  EXPECT_TRUE(logged("[PrivateDataRequest_stop]  request_id=3 is not in use"));

  DvbSiManager_delete(si_);
  si_ = nullptr;
  EXPECT_EQ(PrivateDataRequest_start(0, k259, 0, 0, 0x100, 0x90, kOwner, heard), -1) << "no SI manager";
  EXPECT_EQ(PrivateDataRequest_setParam(1, PRIVATE_PARAM_TIMEOUT, 10), -1);
  EXPECT_EQ(PrivateDataRequest_stop(1), -1);
}

}  // namespace
}  // namespace dvbtest
