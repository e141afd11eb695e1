// The EPG and NVOD support functions over the real SI engine's services (an NVOD reference
// service and its time-shifted services in the NIT manager's TS) with an EPG double behind the
// EPG seam: events with their ids, names, durations, starts and play states, and the EIT
// services that hold them. The box clock's time zone through a "Dazuvuriv" double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "dvbc_epg_support.h"
#include "dvbc_lists_env.h"
#include "dvbcore_mem.h"
#include "sdk_module.h"

namespace {

using namespace dvbtest;

// Runs the advertisement, start-time, NVOD and pinyin functions against hand-made events. Each
// test fills EitService entries held by EpgDouble, and the core reaches them through the function
// table that SetUp installs, with Event and EitService addresses standing as the opaque EPG
// handles. The collecting tests go through shifted(), which gives the reference service its
// time-shifted services, then add(), which files copies on them, then collect(), which brings back
// the chosen copies and their services. EpgDouble's state is static and shared by all tests, so
// SetUp has to clear it before anything is added.
constexpr uint16_t kOnId = 8, kTsId = 601, kReference = 0x10, kReferenceEvent = 0x77;

// Year counts from 1900 and month from 0, as in std::tm, so at(10, 0) is 10:00:00 on 19 December
// 2026. Every event shares this day, so only the time of day decides their order.
SdkTm at(int hour, int minute, int second = 0) {
  SdkTm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 19;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// Aggregate whose member order matters: the tests fill it by position as id, reference service,
// reference event, duration, start, name, status. The duration holds hours, minutes and seconds,
// so {0, 30, 0} is half an hour.
struct Event {
  uint16_t id = 1;
  uint16_t referenceService = kReference, referenceEvent = kReferenceEvent;
  int8_t duration[3] = {0, 30, 0};
  SdkTm start = at(10, 0);
  std::string name = "Film";
  int status = 0;  // 1 not begun, 0 running, -1 ended
  // The handle is just this object's address under another type. It must only be read back through
  // EpgDouble::of, because no real EPGEvent lies behind it, and it is valid only while the Event
  // stays where it is.
  EPGEvent *handle() { return reinterpret_cast<EPGEvent *>(this); }
};

// Both event lists are deques because handles are element addresses: appending to a deque leaves
// existing elements in place, where a growing vector would move them and leave handles dangling.
struct EitService {
  uint16_t onid, tsid, sid;
  std::deque<Event> schedule;  // properties 14 and 15
  std::deque<Event> pf;        // properties 12 and 13
  std::vector<EPGEvent *> shiftList;
  // Stays -1 until serviceSet stores a list, which tells "never stored" apart from a stored list
  // of 0 copies.
  int shiftCount = -1;
};

struct EpgDouble {
  static inline std::deque<EitService> services;
  static inline int32_t mode = 0;
  static inline int32_t tsProperty12 = 1, tsProperty20 = 1;

  // Finds the service by sid alone and creates an empty one under kOnId and kTsId if there is
  // none, so calling it is also how a test makes a service known to getService. The returned
  // reference survives later additions, since services is a deque, but not the clear in SetUp.
  static EitService &service(uint16_t sid) {
    for (auto &s : services)
      if (s.sid == sid) return s;
    services.push_back({kOnId, kTsId, sid, {}, {}, {}, -1});
    return services.back();
  }
  static Event *of(EPGEvent *e) { return reinterpret_cast<Event *>(e); }

  static int eventGet(EPGEvent *event, int property, void *io) {
    Event *e = of(event);
    if (!e) return -1;
    switch (property) {
      // Ids are written as 32-bit values, as the EPG writes them.
      case EPG_EVENT_PROP_ID: *static_cast<int32_t *>(io) = e->id; return 0;
      case EPG_EVENT_PROP_NAME: {
        const char *name = e->name.c_str();
        // Hands out the address of the characters, not a copy, so the text is readable only while
        // the Event lives and its name is unchanged.
        std::memcpy(io, &name, sizeof name);
        return 0;
      }
      case EPG_EVENT_PROP_REFERENCE_SERVICE: *static_cast<int32_t *>(io) = e->referenceService; return 0;
      case EPG_EVENT_PROP_REFERENCE_EVENT: *static_cast<int32_t *>(io) = e->referenceEvent; return 0;
      // Three bytes exactly: hours, minutes, seconds. A caller's buffer needs no room for more.
      case EPG_EVENT_PROP_DURATION: std::memcpy(io, e->duration, 3); return 0;
      case EPG_EVENT_PROP_START: std::memcpy(io, &e->start, sizeof e->start); return 0;
      default: return -1;
    }
  }
  // Answers the search status alone, from mode. Setting mode to SEARCH_STATUS_STOPPED is how a
  // test presents a stopped EPG.
  static int dataGet(void *, int property, void *io) {
    if (property != EIT_DATA_PROP_SEARCH_STATUS) return -1;
    std::memcpy(io, &mode, sizeof mode);
    return 0;
  }
  // Unlike service(), this compares all three ids and never creates: an unknown triple gives null.
  static DvbEitService *getService(DvbEitData *, int onid, int tsid, int sid, DvbEitTS *) {
    for (auto &s : services)
      if (s.onid == onid && s.tsid == tsid && s.sid == sid) return reinterpret_cast<DvbEitService *>(&s);
    return nullptr;
  }
  static int serviceGet(DvbEitService *service, int property, void *io) {
    auto *s = reinterpret_cast<EitService *>(service);
    // The two schedule properties select the schedule list and every other property selects pf, so
    // one body serves both lists. Unknown properties fall through to the -1 at the end.
    auto &list = property == EIT_SERVICE_PROP_SCHEDULE_COUNT || property == EIT_SERVICE_PROP_SCHEDULE_EVENT ? s->schedule : s->pf;
    if (property == EIT_SERVICE_PROP_SCHEDULE_COUNT || property == EIT_SERVICE_PROP_PF_COUNT) {
      const auto n = static_cast<int32_t>(list.size());
      std::memcpy(io, &n, sizeof n);
      return 0;
    }
    if (property == EIT_SERVICE_PROP_SCHEDULE_EVENT || property == EIT_SERVICE_PROP_PF_EVENT) {
      // For event properties io works both ways: it brings a 32-bit index in and takes a pointer
      // out. The index has to be copied out first because the pointer overwrites it, and the
      // buffer must be as wide as a pointer.
      int32_t i = 0;
      std::memcpy(&i, io, sizeof i);
      // An index outside the list gives a null event but still returns 0, so the caller must look
      // at the pointer and not only at the result.
      EPGEvent *e = i >= 0 && i < static_cast<int32_t>(list.size()) ? list[static_cast<size_t>(i)].handle() : nullptr;
      std::memcpy(io, &e, sizeof e);
      return 0;
    }
    return -1;
  }
  // The value is the address of an array of count handles. The handles are copied, so the caller
  // may reuse its array, but the events they point to are still owned by their services.
  static int serviceSet(DvbEitService *service, int property, uintptr_t value, int count) {
    auto *s = reinterpret_cast<EitService *>(service);
    if (property != EIT_SERVICE_PROP_SHIFT_LIST) return -1;
    auto *list = reinterpret_cast<EPGEvent **>(value);
    s->shiftList.assign(list, list + count);
    s->shiftCount = count;
    return 0;
  }
  static int tsGet(DvbEitTS *, int property, void *io) {
    const int32_t v = property == 12 ? tsProperty12 : property == 20 ? tsProperty20 : -1;
    std::memcpy(io, &v, sizeof v);
    return 0;
  }
  // Gives only the sign of the difference: 1 when a is later, -1 when it is earlier, 0 for equal
  // starts. The order of collected copies rests on this.
  static int compare(const SdkTm *a, const SdkTm *b) {
    const int64_t x = sdk_mktime(a), y = sdk_mktime(b);
    return x > y ? 1 : x < y ? -1 : 0;
  }
  // Returns the status written in the event and does not consult a clock, so the results do not
  // depend on when the tests run. An event's start and its status are therefore independent here
  // and a test must choose both.
  static int status(EPGEvent *event, int) { return of(event)->status; }

  static inline const DvbcEpgNeighbour table = {
      .updateService = nullptr,
      .dataGetProperty = dataGet,
      .dataSetProperty = nullptr,
      .eventGetProperty = eventGet,
      .getEitService = getService,
      .eitServiceGetProperty = serviceGet,
      .eitServiceSetProperty = serviceSet,
      .eitTsGetProperty = tsGet,
      .compareDateTime = compare,
      .playStatus = status,
      .resetSections = nullptr,
      .cleanMemory = nullptr,
      .pfEvent = nullptr,
      .preparePrograms = nullptr,
      .keepEvent = nullptr,
      .dropKeptEvents = nullptr,
      .hasShiftedEvents = nullptr,
      .eventSetProperty = nullptr,
      .contentMap = nullptr,
      .requestServices = nullptr,
      .notifyRequest = nullptr,
      .startProgramSearch = nullptr,
      .searchPresentEvents = nullptr,
      .eventOutsideWindow = nullptr,
      .findEitTs = nullptr,
      .eitTsSetProperty = nullptr};
};

// The box clock's table: slot 0 the time zone.
int g_zone = 0;
int zone() { return g_zone; }
void *g_clock[8] = {};

int g_pinyinCalls = 0;
// Returns the length that ended up in the buffer after any cut by snprintf, not the length wanted:
// "zw" becomes "py:zw" and gives 5. The counter lets a test tell whether a call got this far.
int pinyin(const char *text, char *buffer, int size) {
  ++g_pinyinCalls;
  std::snprintf(buffer, static_cast<size_t>(size), "py:%s", text);
  return static_cast<int>(std::strlen(buffer));
}

// Puts one TS, its NVOD reference service and the EPG double in place for each test. The SI side
// holds the real service records while the EIT side lives in EpgDouble, and the two are matched by
// the ids kOnId, kTsId and sid, so a service has to be added on both sides.
class EpgSupport : public ShellLists {
 protected:
  void SetUp() override {
    ShellLists::SetUp();
    // Destroys the previous test's events, and with them every handle given out for them.
    EpgDouble::services.clear();
    EpgDouble::mode = 0;
    EpgDouble::tsProperty12 = EpgDouble::tsProperty20 = 1;
    dvbcore_setEpgNeighbour(&EpgDouble::table);
    ts_ = addTs(0x02590000, kOnId, kTsId);
    ASSERT_NE(ts_, nullptr);
    reference_ = addService(ts_, kOnId, kTsId, kReference, "NVOD");
    ASSERT_NE(reference_, nullptr);
    // The reference service needs an EIT service of its own, because that is where the collected
    // list is stored as the shift list.
    EpgDouble::service(kReference);
  }
  void TearDown() override {
    // Takes the double out before the base class tears down its environment, and so that no later
    // test finds it still installed.
    dvbcore_setEpgNeighbour(nullptr);
    ShellLists::TearDown();
  }
  // Time-shifted services of the reference service, in this order.
  void shifted(std::initializer_list<uint16_t> sids) {
    underCore([&] {
      // Three 16-bit ids per service, laid out flat: shifted({0x11, 0x12}) writes 8, 601, 0x11, 8,
      // 601, 0x12 and sets the count to 2. The count is of services, not of array elements.
      auto *list = static_cast<uint16_t *>(DVBC_MALLOC(sizeof(uint16_t) * 3 * sids.size()));
      int i = 0;
      for (uint16_t sid : sids) {
        list[3 * i] = kOnId;
        list[3 * i + 1] = kTsId;
        list[3 * i + 2] = sid;
        ++i;
      }
      // The service's earlier list is released before the pointer is replaced. The new one comes
      // from DVBC_MALLOC to match this DVBC_FREE.
      DVBC_FREE(reference_->nvodRefs);
      reference_->nvodRefs = list;
      reference_->numNvodRefs = i;
    });
    for (uint16_t sid : sids) {
      addService(ts_, kOnId, kTsId, sid, "shifted");
      EpgDouble::service(sid);
    }
  }
  // Appends to the schedule, not to pf. The order of add() calls is the list order the core sees,
  // which several tests use on purpose to differ from the order of starts.
  static Event &add(uint16_t sid, Event e) { return EpgDouble::service(sid).schedule.emplace_back(std::move(e)); }

  struct Collected {
    std::vector<Event *> events;
    std::vector<uint16_t> services;
  };
  // Runs one collection for the fixture's reference service and turns the parallel output arrays
  // into test types. Entry i of services belongs to entry i of events.
  Collected collect(int mode, Event *referenceEvent) {
    std::vector<EPGEvent *> events(DVBNVOD_SHIFTED_MAX);
    std::vector<SDTService *> services(DVBNVOD_SHIFTED_MAX);
    // Starting from -1 means that a call which never writes the count yields an empty result
    // instead of reading unset entries.
    int count = -1;
    underCore([&] {
      DVBNVOD_collectShiftedEvents(si_, reference_, referenceEvent->handle(), events.data(), services.data(), &count,
                                   mode);
    });
    Collected out;
    for (int i = 0; i < count; ++i) {
      out.events.push_back(EpgDouble::of(events[static_cast<size_t>(i)]));
      out.services.push_back(services[static_cast<size_t>(i)]->serviceId);
    }
    return out;
  }
  // Packs each start as hour times 100 plus minute, so 10:30 reads 1030 and 8:00 reads 800.
  static std::vector<int> hours(const Collected &c) {
    std::vector<int> out;
    for (Event *e : c.events) out.push_back(e->start.tm_hour * 100 + e->start.tm_min);
    return out;
  }
  // The event whose copies are looked for: its id, 0x77, is what the copies carry as
  // referenceEvent. Its half-hour duration matters only where copies are compared with it by
  // length.
  Event referenceEvent_{kReferenceEvent, 0, 0, {0, 30, 0}, at(0, 0), "Film", 0};
  DvbTSManager *ts_ = nullptr;
  SDTService *reference_ = nullptr;
};

TEST_F(EpgSupport, StartSecondsAreTheBroadcastStartInLocalTime) {
  SdkModule record{};
  record.table = g_clock;
  g_clock[0] = reinterpret_cast<void *>(&zone);
  // The module has to be registered before dvbcore_lookupInterfaces runs, as the lookup is what
  // picks it up. One lookup is enough for all three zones because zone() reads g_zone on every
  // call.
  ASSERT_EQ(sdk_registerModule("Dazuvuriv", &record), 1);
  dvbcore_lookupInterfaces();
  Event e;
  e.start = at(12, 0);
  std::tm utc{};
  utc.tm_year = 126, utc.tm_mon = 11, utc.tm_mday = 19, utc.tm_hour = 12;
  const int64_t seconds = timegm(&utc);
  for (int z : {28800, 0, -18000}) {
    g_zone = z;
    EXPECT_EQ(DVBSI_getTimeZone(), z);
    // The zone is added to the UTC seconds: 12:00 with 28800 comes out as the seconds of 20:00,
    // and with -18000 as those of 07:00.
    EXPECT_EQ(DVBEPG_getStartSeconds(e.handle()), seconds + z) << z;
    using ZoneSlot = int (*)();
    EXPECT_EQ(reinterpret_cast<ZoneSlot>(DvbCoreInterface[77])(), z) << "slot 77";
  }
  EXPECT_EQ(DVBEPG_getStartSeconds(nullptr), 0);
  EXPECT_TRUE(logged("invalid EPGEvent handle ...................\n"));
  // The record is a local variable, so it must be unregistered before the test returns.
  sdk_unregisterModule("Dazuvuriv");
}

TEST_F(EpgSupport, AnAdvertisementIsShorterThanTenMinutesAndNamedSo) {
  struct Case {
    int8_t h, m, s;
    const char *name;
    int expected;
  };
  // Both conditions are needed. 9:59 is 599 seconds and passes, 10:00 is 600 and does not. One
  // character of the word is not enough, and the one-hour case has 0 minutes and 0 seconds, so it
  // shows that hours count too.
  const Case cases[] = {
      {0, 9, 59, "今日广告", 1},    {0, 10, 0, "今日广告", 0},  {0, 0, 30, "广告", 1},
      {0, 9, 59, "Evening news", 0}, {0, 9, 59, "广", 0},        {1, 0, 0, "广告时间", 0},
  };
  for (const Case &c : cases) {
    Event e;
    e.duration[0] = c.h, e.duration[1] = c.m, e.duration[2] = c.s;
    e.name = c.name;
    // The int conversions make the failure message print numbers, since an int8_t would be
    // streamed as a character.
    EXPECT_EQ(DVBEPG_isAdvertisement(e.handle()), c.expected) << c.name << " " << int{c.m} << ":" << int{c.s};
  }
  EXPECT_EQ(DVBEPG_isAdvertisement(nullptr), 0);
  EXPECT_TRUE(logged("[Advertisement] event == NULL |!\n"));
}

// Mode 0: on each time-shifted service the copy playing now, none from a service whose first
// copy is still to come; the list by start time, stored in the reference's EIT service.
TEST_F(EpgSupport, ModeZeroTakesTheCopyPlayingNow) {
  shifted({0x11, 0x12, 0x13});
  Event later{2, kReference, kReferenceEvent, {0, 30, 0}, at(11, 0), "Film", 1};
  Event playing{3, kReference, kReferenceEvent, {0, 30, 0}, at(9, 0), "Film", 0};
  add(0x11, later);
  add(0x11, playing);  // later in the list, and playing: the service still gives nothing
  Event ended{4, kReference, kReferenceEvent, {0, 30, 0}, at(8, 0), "Film", -1};
  add(0x12, ended);
  add(0x12, {5, kReference, kReferenceEvent, {0, 30, 0}, at(10, 0), "Film", 0});
  add(0x12, {6, kReference, kReferenceEvent, {0, 30, 0}, at(10, 30), "Film", 0});
  add(0x13, {7, kReference, 0x99, {0, 30, 0}, at(7, 0), "Other", 1});  // another event
  add(0x13, {8, kReference, kReferenceEvent, {0, 30, 0}, at(9, 30), "Film", 0});

  // 0x11 gives nothing because its first matching copy has status 1. On 0x12 the ended copy 4 is
  // passed over and 5 is taken before 6. On 0x13 event 7 has status 1 as well, but it refers to
  // 0x99 and so does not block 8. By start, 8 at 9:30 then comes before 5 at 10:00, the reverse of
  // the service order.
  const Collected c = collect(0, &referenceEvent_);
  ASSERT_EQ(c.events.size(), 2u);
  EXPECT_EQ(c.events[0]->id, 8);
  EXPECT_EQ(c.services[0], 0x13);
  EXPECT_EQ(c.events[1]->id, 5) << "the first playing copy of the service";
  EXPECT_EQ(c.services[1], 0x12);
  const EitService &ref = EpgDouble::service(kReference);
  ASSERT_EQ(ref.shiftCount, 2);
  EXPECT_EQ(EpgDouble::of(ref.shiftList[0])->id, 8);

  // Mode 1: the next copy not begun on each service, ordered by start.
  const Collected next = collect(1, &referenceEvent_);
  ASSERT_EQ(next.events.size(), 1u);
  EXPECT_EQ(next.events[0]->id, 2);
  EXPECT_EQ(next.services[0], 0x11);
}

TEST_F(EpgSupport, EveryCopyIsInsertedByStartTime) {
  shifted({0x11, 0x12});
  // In list order: the first, one earlier than it, one later than the last, then places the
  // bisection finds (between two, before the second of the list, near either end).
  const std::vector<std::pair<int, int>> starts = {{10, 0}, {8, 0}, {12, 0}, {11, 0}, {9, 0}, {10, 30}, {8, 30}, {11, 30}};
  uint16_t id = 1;
  for (auto [h, m] : starts) add(0x11, {id++, kReference, kReferenceEvent, {0, 30, 0}, at(h, m), "Film", 1});
  // Mode 2 takes copies whatever their status. As an example, 10:30 arrives sixth, when the list
  // is 8:00, 9:00, 10:00, 11:00, 12:00, and has to land between the third and fourth.
  const Collected c = collect(2, &referenceEvent_);
  EXPECT_EQ(hours(c), (std::vector<int>{800, 830, 900, 1000, 1030, 1100, 1130, 1200}));

  // Equal starts: a later copy goes after the one already there.
  EpgDouble::service(0x12).schedule.clear();
  // This destroys the events that c points to, so c must not be read from here on.
  EpgDouble::service(0x11).schedule.clear();
  add(0x11, {20, kReference, kReferenceEvent, {0, 30, 0}, at(9, 0), "Film", 1});
  add(0x11, {21, kReference, kReferenceEvent, {0, 30, 0}, at(10, 0), "Film", 1});
  add(0x11, {22, kReference, kReferenceEvent, {0, 30, 0}, at(11, 0), "Film", 1});
  add(0x12, {23, kReference, kReferenceEvent, {0, 30, 0}, at(10, 0), "Film", 1});
  // Service 0x11 gives 20, 21, 22 first. Copy 23 from 0x12 then ties with 21 at 10:00 and goes
  // behind it, giving 20, 21, 23, 22.
  const Collected equal = collect(2, &referenceEvent_);
  ASSERT_EQ(equal.events.size(), 4u);
  EXPECT_EQ(equal.events[1]->id, 21);
  EXPECT_EQ(equal.events[2]->id, 23);
  EXPECT_EQ(equal.services, (std::vector<uint16_t>{0x11, 0x11, 0x12, 0x11})) << "services stay beside their events";
}

TEST_F(EpgSupport, TheReferenceListIsReadWhenThePresentListIsEmpty) {
  shifted({0x11});
  // The copy goes into pf only and the schedule stays empty, so both the collection and the single
  // search have to fall back on the other list to find it.
  EpgDouble::service(0x11).pf.push_back({9, kReference, kReferenceEvent, {0, 30, 0}, at(9, 0), "Film", 0});
  EXPECT_EQ(collect(0, &referenceEvent_).events.size(), 1u);
  EPGEvent *found = nullptr;
  underCore([&] { found = DVBNVOD_findShiftedEvent(si_, 0, reference_, kReference, kReferenceEvent); });
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(EpgDouble::of(found)->id, 9);
}

// Operator 25 keeps the copies as long as the reference event, and those that follow on from
// the last kept one.
TEST_F(EpgSupport, OperatorTwentyFiveKeepsRunsOfCopies) {
  Configure_getData()->system->operatorId = 25;
  shifted({0x11});
  add(0x11, {1, kReference, kReferenceEvent, {0, 30, 0}, at(8, 0), "Film", 1});
  add(0x11, {2, kReference, kReferenceEvent, {0, 45, 0}, at(8, 30), "Film", 1});  // follows on
  add(0x11, {3, kReference, kReferenceEvent, {0, 10, 0}, at(9, 30), "Film", 1});  // neither
  add(0x11, {4, kReference, kReferenceEvent, {0, 30, 0}, at(10, 0), "Film", 1});  // as long
  // The reference event lasts 30 minutes. Copy 1 matches that and ends at 8:30, copy 2 lasts 45
  // but starts at 8:30, so it is kept and ends at 9:15. Copy 3 starts at 9:30 and lasts 10, so it
  // fails both tests, and copy 4 matches by length again.
  const Collected c = collect(2, &referenceEvent_);
  std::vector<int> ids;
  for (Event *e : c.events) ids.push_back(e->id);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(EpgDouble::service(kReference).shiftCount, 3);
}

TEST_F(EpgSupport, FindingAndCheckingShiftedEvents) {
  shifted({0x11, 0x12});
  add(0x11, {1, kReference, 0x55, {0, 30, 0}, at(8, 0), "Other", 0});
  add(0x12, {2, kReference, kReferenceEvent, {0, 30, 0}, at(9, 0), "Film", 0});
  int has = -1, hasNot = -1, early = -1;
  // Preset to a non-null value so that the null expected later can only have come from the call.
  EPGEvent *found = nullptr, *missing = reinterpret_cast<EPGEvent *>(1);
  // An opaque handle with no object behind it. The double's tsGet ignores its handle argument, so
  // it is never dereferenced there.
  auto *eitTs = reinterpret_cast<DvbEitTS *>(0xE175);
  underCore([&] {
    // The search has to go past 0x11, whose event refers to 0x55, and on to 0x12.
    found = DVBNVOD_findShiftedEvent(si_, 0, reference_, kReference, kReferenceEvent);
    missing = DVBNVOD_findShiftedEvent(si_, 0, reference_, kReference, 0x66);
    has = DVBNVOD_hasShiftedEvent(si_, eitTs, reference_, kReference, kReferenceEvent);
    hasNot = DVBNVOD_hasShiftedEvent(si_, eitTs, reference_, kReference, 0x66);
    EpgDouble::tsProperty20 = 0;  // the EIT transport stream has nothing to check yet
    // Same arguments as the call that has just answered 0, so the 1 comes from property 20 alone:
    // "cannot tell yet" is reported as having copies.
    early = DVBNVOD_hasShiftedEvent(si_, eitTs, reference_, kReference, 0x66);
  });
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(EpgDouble::of(found)->id, 2);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(has, 1);
  EXPECT_EQ(hasNot, 0);
  EXPECT_EQ(early, 1);
}

TEST_F(EpgSupport, NullHandlesAndAStoppedEpgCollectNothing) {
  shifted({0x11});
  add(0x11, {1, kReference, kReferenceEvent, {0, 30, 0}, at(8, 0), "Film", 0});
  EPGEvent *events[DVBNVOD_SHIFTED_MAX];
  SDTService *services[DVBNVOD_SHIFTED_MAX];
  int count = -1;
  underCore([&] {
    EXPECT_EQ(DVBNVOD_collectShiftedEvents(si_, nullptr, referenceEvent_.handle(), events, services, &count, 0), 0);
    EXPECT_EQ(count, 0);
    // Reset before each call, so that the 0 checked afterwards shows the function cleared the
    // count even when it refused its arguments.
    count = -1;
    EXPECT_EQ(DVBNVOD_collectShiftedEvents(si_, reference_, nullptr, events, services, &count, 0), 0);
    EXPECT_EQ(count, 0);
    count = -1;
    EXPECT_EQ(DVBNVOD_collectShiftedEvents(nullptr, reference_, referenceEvent_.handle(), events, services, &count, 0), 0);
    EXPECT_EQ(count, 0);
    // With a null output array or a null count pointer only the return value is checked.
    EXPECT_EQ(DVBNVOD_collectShiftedEvents(si_, reference_, referenceEvent_.handle(), nullptr, services, &count, 0), 0);
    EXPECT_EQ(DVBNVOD_collectShiftedEvents(si_, reference_, referenceEvent_.handle(), events, services, nullptr, 0), 0);
    EXPECT_EQ(DVBNVOD_findShiftedEvent(si_, 0, nullptr, kReference, kReferenceEvent), nullptr);
    EXPECT_EQ(DVBNVOD_findShiftedEvent(nullptr, 0, reference_, kReference, kReferenceEvent), nullptr);
    EXPECT_EQ(DVBNVOD_hasShiftedEvent(si_, nullptr, nullptr, kReference, kReferenceEvent), 0);

    // All handles are good from here on and a playing copy exists on 0x11, so the stopped status
    // alone explains the empty result.
    EpgDouble::mode = SEARCH_STATUS_STOPPED;
    count = -1;
    EXPECT_EQ(DVBNVOD_collectShiftedEvents(si_, reference_, referenceEvent_.handle(), events, services, &count, 0), 0);
    EXPECT_EQ(count, 0);
  });
  EXPECT_TRUE(logged("[NVOD] EPG has been stopped!!! can't get any eit data!!!\n"));
  EXPECT_EQ(EpgDouble::service(kReference).shiftCount, -1) << "nothing stored";
}

// Without the EPG every answer is the absent one: nothing collected, no advertisement.
TEST_F(EpgSupport, WithoutTheEpgNothingIsFound) {
  shifted({0x11});
  dvbcore_setEpgNeighbour(nullptr);
  Event e;
  // One minute long and named as an advertisement, this event would count as one with the EPG
  // installed. The 0 below therefore comes from the missing table and not from the event.
  e.duration[1] = 1;
  e.name = "广告";
  EXPECT_EQ(DVBEPG_isAdvertisement(e.handle()), 0);
  EXPECT_EQ(DVBEPG_getStartSeconds(e.handle()), 0);
  EPGEvent *events[4];
  SDTService *services[4];
  int count = -1;
  underCore([&] { DVBNVOD_collectShiftedEvents(si_, reference_, e.handle(), events, services, &count, 2); });
  EXPECT_EQ(count, 0);
}

TEST_F(EpgSupport, PinyinInitialsThroughTheSeam) {
  // Filled beforehand, so the empty string checked next shows that the buffer is cleared when no
  // converter is there.
  char buffer[16] = "xx";
  EXPECT_EQ(DVBSI_getPinyin("\xd6\xd0\xce\xc4", buffer, sizeof buffer), 0) << "absent";
  EXPECT_STREQ(buffer, "");
  // Static because the core is given its address, not a copy made here, and goes on using it
  // through the calls below.
  static const DvbcModuleDvbNeighbour withPinyin = {
      .create = nullptr,
      .destroy = nullptr,
      .initialize = nullptr,
      .start = nullptr,
      .getValue = nullptr,
      .setValue = nullptr,
      .gbkToPinyin = pinyin,
      .channelNameSortKey = nullptr};
  dvbcore_setModuleDvbNeighbour(&withPinyin);
  g_pinyinCalls = 0;
  using PinyinSlot = int (*)(const char *, char *, int);
  EXPECT_EQ(reinterpret_cast<PinyinSlot>(DvbCoreInterface[43])("zw", buffer, sizeof buffer), 5) << "slot 43";
  EXPECT_STREQ(buffer, "py:zw");
  // A null text still empties a usable buffer, overwriting the "py:zw" left by the call before.
  EXPECT_EQ(DVBSI_getPinyin(nullptr, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(DVBSI_getPinyin("zw", nullptr, 8), 0);
  EXPECT_EQ(DVBSI_getPinyin("zw", buffer, 0), 0);
  // The single call is the one through slot 43. The null text, the null buffer and the zero size
  // were each turned away before the converter.
  EXPECT_EQ(g_pinyinCalls, 1) << "bad arguments never reach it";
  // Puts the table of Doubles back so that this test's converter does not stay installed for the
  // tests that follow.
  dvbcore_setModuleDvbNeighbour(&Doubles::moduleDvb);
}

}  // namespace
