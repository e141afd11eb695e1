// The RTSP session information through its properties and its event procedure, with the real
// protocol registry and a recording transport-stream player behind it, a recording "dvbcore"
// table for DVB delivery, a recording owner for page and manager events, and the test clock
// for the time base.
#include "rtsp_info.h"

#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol_mgr.h"
#include "sdk_print.h"
#include "sdk_test_clock.h"
#include "../../bridge/tests/vod_tables_fixture.h"
#include "../../lib_misc/tests/log_lines.h"

namespace {

using libmisctest::countLines;
using libmisctest::waitFor;
using U = uintptr_t;

// The defaulted comparison lets a test check the complete list of primitives, order included, in
// one EXPECT_EQ.
struct Posted {
  int type;
  U p1;
  int p2;
  bool operator==(const Posted &) const = default;
};

// The recording transport-stream player: the primitives it was handed, and the open requests.
struct PlayerLog {
  // Guards both lists, since the registry's push thread runs tsPrim while the test reads them.
  std::mutex m;
  std::vector<Posted> prims;
  std::vector<TsPlayerOpenParam> opened;
} *g_player = nullptr;
// Only its address matters: it is the player instance that tsNew hands out, so tsDelete has
// nothing to free.
int g_playerRecord;

void *tsNew(void *) { return &g_playerRecord; }
int tsPrim(void *, int type, U p1, int p2) {
  // Ticks come at the push thread's own pace and would make the recorded list unpredictable.
  if (type == PTL_EVENT_PUSH_TICK) return 0;
  std::lock_guard<std::mutex> lock(g_player->m);
  // For an open request p1 is an address that differs from run to run, so 0 is recorded in its
  // place; the request behind it is copied on the next line, while it is known to be valid.
  g_player->prims.push_back({type, type == PTL_EVENT_OPEN ? 0 : p1, p2});
  if (type == PTL_EVENT_OPEN && p1) g_player->opened.push_back(*reinterpret_cast<const TsPlayerOpenParam *>(p1));
  return 0;
}
void tsDelete(void *) {}
// The entries are positional. The size tells the registry how large the open request is that goes
// with PTL_EVENT_OPEN.
const ProtocolEntries kEntries = {tsNew, tsPrim, nullptr, tsDelete, sizeof(TsPlayerOpenParam),
                                  nullptr, nullptr, nullptr, nullptr, nullptr};

// The recording "dvbcore" table: slots 20, 29, 30 and 37.
struct DvbCall {
  int slot;
  std::vector<U> args;
  bool operator==(const DvbCall &) const = default;
};
// The tests compare this list right after rtsp_info_proc, without waiting, so no lock goes with
// it.
std::vector<DvbCall> g_dvb;
// One instance per slot, so that each table entry has its own address and records the number it
// was called through.
template <int Slot>
U dvbSlot(U a, U b, U c, U d, U e, U) {
  // Only slot 37 has its five arguments checked; for the other slots the first one is kept and the
  // rest are ignored. The answer is 1 for every call: whether a channel really opened is told
  // separately, through RTSP_INFO_PROP_DVB_CHANNEL_OPEN.
  g_dvb.push_back({Slot, Slot == 37 ? std::vector<U>{a, b, c, d, e} : std::vector<U>{a}});
  return 1;
}

// The recording owner.
struct PageEvent {
  int message, event, detail;
  bool operator==(const PageEvent &) const = default;
};
std::vector<PageEvent> g_page;
std::vector<int> g_ownerEvents;
int toPage(void *, int message, int event, int detail) {
  g_page.push_back({message, event, detail});
  return 0;
}
// Keeps only the event code, so the tests check which events reach the owner and how often, not
// their arguments.
int toOwner(void *, int event, U, U) {
  g_ownerEvents.push_back(event);
  return 0;
}
const RtspInfoOwnerEntries kOwner = {toPage, toOwner};

// Each test gets a new session record wired to the recording owner, player and DVB table. The
// registry is not started here: tests that expect player primitives call startRegistry()
// themselves.
class RtspInfo : public vodtest::VodTables {
 protected:
  void SetUp() override {
    VodTables::SetUp();
    // Level 7 lets the library's log lines through, which countLines() then looks for.
    loadConfig("debug-libvod-level = 7\nvod-push-sleep-time = 0\n");
    g_player = &log_;
    // These lists are globals and would otherwise carry entries over from the previous test.
    g_dvb.clear();
    g_page.clear();
    g_ownerEvents.clear();
    dvbcore_[20] = reinterpret_cast<void *>(&dvbSlot<20>);
    dvbcore_[29] = reinterpret_cast<void *>(&dvbSlot<29>);
    dvbcore_[30] = reinterpret_cast<void *>(&dvbSlot<30>);
    dvbcore_[37] = reinterpret_cast<void *>(&dvbSlot<37>);
    publish("dvbcore", dvbcore_.data());
    rtsp_info_set_owner_entries(&kOwner);
    // With the clock held, time moves only through sdk_testClock_advance, which is what allows
    // exact comparisons with sdk_time_getMs().
    sdk_testClock_hold(1);
    info_ = std::make_unique<RtspSessionInfo>();
    info_->owner = &ownerRecord_;
    // The play time finds the session's speed and last decoding time through this back pointer. A
    // test that replaces play_time with a fresh record has to set it again before reading times.
    info_->play_time.info = info_.get();
  }
  void TearDown() override {
    // The registry goes first: its push thread can still call tsPrim, which dereferences g_player,
    // and that pointer is cleared further down. The instance is null in tests that never started
    // it.
    if (hooks_.instance) ModuleProtocols_delete(&hooks_);
    protocol_mgr_set_entries(nullptr);
    rtsp_info_set_owner_entries(nullptr);
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    g_player = nullptr;
    VodTables::TearDown();
  }
  // The protocol registry with "RTTD" handing module-27 events to the recording player.
  void startRegistry() {
    // The entries must be in place before the module is created and ticked. The wait at the end
    // makes sure that the push thread runs before a test posts anything.
    protocol_mgr_set_entries(&kEntries);
    ASSERT_EQ(ModuleProtocols_new(0, &hooks_), 0);
    ASSERT_EQ(hooks_.procEvent(hooks_.instance, 0, 0, 0), 0);
    ASSERT_TRUE(waitFor([] { return protocol_mgr_push_thread_running() == 1; }));
  }
  std::vector<Posted> prims() {
    // Returns a copy taken under the lock, so the comparison itself runs without holding up the
    // push thread.
    std::lock_guard<std::mutex> lock(log_.m);
    return log_.prims;
  }
  // A primitive's p2 is an int, so it carries just the low 32 bits of the owner's address. The
  // full address is checked separately in the open request's app_handle.
  int ownerWord() const { return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<U>(&ownerRecord_))); }
  int getInt(int code) {
    // An unlikely start value, so that a getter which returns 0 without writing anything is
    // noticed.
    int32_t v = -12345;
    EXPECT_EQ(rtsp_info_get_property(info_.get(), code, &v), 0) << code;
    return v;
  }
  std::string getText(int code) {
    const char *t = nullptr;
    EXPECT_EQ(rtsp_info_get_property(info_.get(), code, &t), 0) << code;
    // A null text becomes "(null)", since building a std::string from a null pointer is undefined.
    return t ? t : "(null)";
  }
  static RtspTimeFmt npt(int seconds) { return {RTSP_TIME_NPT, seconds, 0, 0, 0, 0, 0, 0}; }
  // The record lists its fields from the second up to the year, the reverse of the arguments; the
  // 0 after the kind is the hundredths.
  static RtspTimeFmt date(int y, int mo, int d, int h, int mi, int s) { return {RTSP_TIME_DATE, 0, s, mi, h, d, mo, y}; }

  PlayerLog log_;
  VodModuleHooks hooks_{};
  std::array<void *, 91> dvbcore_{};
  int ownerRecord_ = 0;
  std::unique_ptr<RtspSessionInfo> info_;
};

TEST_F(RtspInfo, NullRecordAndCodesWithoutMeaning) {
  int32_t v = 0;
  EXPECT_EQ(rtsp_info_set_property(nullptr, RTSP_INFO_PROP_STATUS, 107), -1);
  EXPECT_EQ(rtsp_info_get_property(nullptr, RTSP_INFO_PROP_STATUS, &v), -1);
  EXPECT_EQ(rtsp_info_proc(nullptr, RTSP_INFO_EVENT_CLEAR, 0, 0), -1);
  // Each of the three calls above logs exactly one line for its null record.
  EXPECT_EQ(countLines(": failed return!"), 3);
  // Reading fails for codes without a meaning and for those that can only be set, such as the
  // audio selection.
  for (int code : std::vector<int>{47, 100, -1, RTSP_INFO_PROP_INT_A, RTSP_INFO_PROP_SELECT_AUDIO})
    EXPECT_EQ(rtsp_info_get_property(info_.get(), code, &v), -1) << code;
  // The reverse direction: values the session works out itself, such as the elapsed time, cannot
  // be set.
  for (int code : std::vector<int>{RTSP_INFO_PROP_PLAY_REQUESTED, RTSP_INFO_PROP_ELAPSED, 19, 47})
    EXPECT_EQ(rtsp_info_set_property(info_.get(), code, 1), -1) << code;
}

TEST_F(RtspInfo, TextFieldsAreCutToTheirRoom) {
  struct Case {
    int code;
    size_t given;
    size_t kept;
  };
  // The SIZE constants include the terminator, so one character less is kept, while
  // RTSP_INFO_SHORT_TEXT_MAX is already a character count. The last row replaces the long URL with
  // 40 characters, which the check after the loop relies on.
  const Case cases[] = {
      {RTSP_INFO_PROP_URL, 6000, RTSP_INFO_URL_SIZE - 1},
      {RTSP_INFO_PROP_PLAYER_TEXT, 6000, RTSP_INFO_URL_SIZE - 1},
      {RTSP_INFO_PROP_SESSION, 400, RTSP_INFO_SESSION_SIZE - 1},
      {RTSP_INFO_PROP_EXTRA_HEADER, 400, RTSP_INFO_EXTRA_HEADER_SIZE - 1},
      {RTSP_INFO_PROP_SHORT_TEXT, 15, RTSP_INFO_SHORT_TEXT_MAX},
      {RTSP_INFO_PROP_URL, 40, 40},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    const std::string text(c.given, 'u');
    ASSERT_EQ(rtsp_info_set_property(info_.get(), c.code, reinterpret_cast<U>(text.c_str())), 0);
    EXPECT_EQ(getText(c.code), text.substr(0, c.kept));
  }
  // The session and the short text clear with null; the URL keeps its text.
  rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_SESSION, 0);
  rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_SHORT_TEXT, 0);
  rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_URL, 0);
  EXPECT_EQ(getText(RTSP_INFO_PROP_SESSION), "");
  EXPECT_EQ(getText(RTSP_INFO_PROP_SHORT_TEXT), "");
  EXPECT_EQ(getText(RTSP_INFO_PROP_URL).size(), 40u);
  // The text appends up to its room, null clears it.
  const std::string part(600, 't');
  // Two parts of 600 make 1200 characters, more than the field holds, so the second is appended
  // only as far as it fits.
  rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_TEXT, reinterpret_cast<U>(part.c_str()));
  rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_TEXT, reinterpret_cast<U>(part.c_str()));
  EXPECT_EQ(getText(RTSP_INFO_PROP_TEXT).size(), static_cast<size_t>(RTSP_INFO_TEXT_SIZE - 1));
  rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_TEXT, 0);
  EXPECT_EQ(getText(RTSP_INFO_PROP_TEXT), "");
  // A port of 0 is ignored.
  rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_PORT, 554);
  rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_PORT, 0);
  EXPECT_EQ(getInt(RTSP_INFO_PROP_PORT), 554);
}

// Every text property set to a text of its own reads back that text, so no getter answers
// another field (the URL and the extra header in particular).
TEST_F(RtspInfo, EachTextPropertyReadsItsOwnField) {
  const std::pair<int, const char *> texts[] = {
      {RTSP_INFO_PROP_URL, "rtsp://127.0.0.1:5541/movie?transport=ip"},
      {RTSP_INFO_PROP_EXTRA_HEADER, "X-Extra: one"},
      {RTSP_INFO_PROP_SESSION, "session-77"},
      {RTSP_INFO_PROP_PLAYER_TEXT, "player text"},
      {RTSP_INFO_PROP_TEXT, "appended text"},
      {RTSP_INFO_PROP_SHORT_TEXT, "short"},
  };
  // All texts are set before the first is read, so a setter that spills into another property's
  // field shows up as well.
  for (const auto &[code, text] : texts)
    ASSERT_EQ(rtsp_info_set_property(info_.get(), code, reinterpret_cast<U>(text)), 0) << code;
  for (const auto &[code, text] : texts) EXPECT_EQ(getText(code), text) << code;
}

TEST_F(RtspInfo, ElapsedDurationAndProgressTable) {
  struct Case {
    const char *name;
    RtspTimeFmt start, end, present;
    int duration;
    int baseAgoMs;   // base time this long before now; -1 none
    int pausedAfterMs;  // pause time this long after the base; -1 not paused
    int speed;
    int wantElapsed, wantDuration, wantProgress;
  };
  // Elapsed is the present position plus the whole seconds since the base times the speed, clamped
  // to 0 and the duration. At speed 4, 30 + 10 * 4 = 70 s, and 70 * 100 / 120 gives 58 percent. A
  // base 10500 ms ago adds 10 s, not 10.5. At speed -2, 30 - 20 * 2 = -10 becomes 0.
  const Case cases[] = {
      {"NPT 30 s of 120 s", {}, {}, npt(30), 120, -1, -1, 1, 30, 120, 25},
      {"NPT without duration: no progress, no clamp", {}, {}, npt(500), 0, -1, -1, 1, 500, 0, 0},
      {"NPT past its duration is clamped", {}, {}, npt(150), 120, -1, -1, 1, 120, 120, 100},
      {"the clock base adds the seconds since it", {}, {}, npt(30), 120, 10500, -1, 1, 40, 120, 33},
      {"at speed 4", {}, {}, npt(30), 120, 10000, -1, 4, 70, 120, 58},
      {"backwards past the start is clamped to 0", {}, {}, npt(30), 120, 20000, -1, -2, 0, 120, 0},
      {"paused 5 s after the base", {}, {}, npt(30), 120, 60000, 5000, 1, 35, 120, 29},
      {"date without duration takes end minus start", date(2012, 5, 6, 7, 0, 0), date(2012, 5, 6, 9, 0, 0),
       date(2012, 5, 6, 7, 30, 0), 0, -1, -1, 1, 1800, 7200, 25},
      {"date with a duration", date(2012, 5, 6, 7, 0, 0), date(2012, 5, 6, 9, 0, 0), date(2012, 5, 6, 7, 1, 0), 600,
       30000, -1, 1, 90, 600, 15},
      {"a date before the start", date(2012, 5, 6, 7, 0, 0), date(2012, 5, 6, 9, 0, 0), date(2012, 5, 6, 6, 0, 0), 0, -1,
       -1, 1, 0, 7200, 0},
      {"a date ending before it starts has no duration", date(2012, 5, 6, 9, 0, 0), date(2012, 5, 6, 7, 0, 0),
       date(2012, 5, 6, 9, 0, 10), 0, -1, -1, 1, 10, 0, 0},
  };
  // Moves the clock far enough that a base 60 s in the past is still above 0, the value that
  // stands for "no base".
  sdk_testClock_advance(100000);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RtspPlayTime &t = info_->play_time;
    t = RtspPlayTime{};
    t.info = info_.get();
    t.start_time.time = c.start;
    t.end_time.time = c.end;
    t.present_time.time = c.present;
    t.duration = c.duration;
    // Left at 0 for rows without a base, where the present position stands still.
    if (c.baseAgoMs >= 0) t.base_time = sdk_time_getMs() - c.baseAgoMs;
    if (c.pausedAfterMs >= 0) t.pause_time = t.base_time + c.pausedAfterMs;
    // Two rows use a speed other than 1. Each of them yields a single owner event although three
    // properties are read, so not every read asks for a position.
    info_->speed = c.speed;
    // The getters may use a fallback duration or clamp a value, but must do so without writing to
    // the record. A bytewise comparison after the reads proves it.
    const RtspPlayTime before = t;
    EXPECT_EQ(getInt(RTSP_INFO_PROP_ELAPSED), c.wantElapsed);
    EXPECT_EQ(getInt(RTSP_INFO_PROP_DURATION), c.wantDuration);
    EXPECT_EQ(getInt(RTSP_INFO_PROP_PROGRESS), c.wantProgress);
    EXPECT_EQ(std::memcmp(&before, &t, sizeof t), 0) << "the record itself is not changed";
  }
  // Only speeds other than 0 and 1 ask the owner for a fresh position.
  EXPECT_EQ(g_ownerEvents, (std::vector<int>{RTSP_EVENT_UPDATE_TIME_CODE, RTSP_EVENT_UPDATE_TIME_CODE}));
}

TEST_F(RtspInfo, DecoderTimeRunningBackwardsTable) {
  struct Case {
    const char *config;
    uint32_t base, now;
    int speed;
    int want;
  };
  // Decoding times are in milliseconds. Without "yes" only their difference counts: 50000 - 60000
  // is -10 s, so 100 becomes 90 at speed 2 as at -4. With "yes", in either case, the size of the
  // difference is multiplied by the speed: 100 + 10 * 2 = 120, even when the decoder ran
  // backwards.
  const Case cases[] = {
      {"", 60000, 50000, 2, 90},       // backwards: -10 s whatever the speed
      {"no", 60000, 50000, -4, 90},
      {"No", 50000, 60000, -4, 110},   // forwards: +10 s
      {"yes", 50000, 60000, 2, 120},   // the speed as the factor
      {"YES", 60000, 50000, 2, 120},   // ... also running backwards
      {"yes", 0, 60000, 2, 100},       // no base decoding time: nothing added
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.config) + " " + std::to_string(c.base) + "->" + std::to_string(c.now));
    loadConfig(std::string("debug-libvod-level = 7\nvod-calculate-elapse-use-speed = ") + c.config + "\n");
    RtspPlayTime &t = info_->play_time;
    t = RtspPlayTime{};
    t.info = info_.get();
    t.present_time.time = npt(100);
    t.duration = 1000;
    // This flag makes the elapsed time come from base_dts and last_dts; base_time stays 0 in these
    // rows.
    t.flags = RTSP_FLAG_TIME_SUPPORT_TS_PLAYER;
    t.base_dts = c.base;
    info_->last_dts = c.now;
    info_->speed = c.speed;
    EXPECT_EQ(getInt(RTSP_INFO_PROP_ELAPSED), c.want);
  }
  // The decoder wrap's form always takes the direction, never the configured speed.
  RtspPlayTime copy = info_->play_time;
  // The configuration is still "yes" and the speed 2 from the last row, so the property would
  // answer 120 for these times. The expected 110 shows that this form ignores both.
  copy.base_dts = 50000;
  info_->last_dts = 60000;
  EXPECT_EQ(rtsp_info_elapsed_on_copy(&copy), 110);
  EXPECT_EQ(rtsp_info_duration_on_copy(&copy), 1000);
}

TEST_F(RtspInfo, PresentStartAndEndTextsTable) {
  struct Case {
    const char *name;
    RtspTimeFmt start, end, present;
    uint32_t flags;
    const char *wantStart, *wantEnd, *wantPresent;
  };
  RtspTimeWithText textKind{};
  // The room runs from the value field to the end of the holder, so that the text can continue
  // past the plain time record.
  string_to_time_fmt_in("now-and-a-text-longer-than-thirty-one-characters", &textKind.time,
                        sizeof textKind - offsetof(RtspTimeFmt, value));
  // A "-" in the start or end column means that the time has no text form. For the text kind, a
  // plain RtspTimeFmt in the table carries the kind but not the rest of the text, so the loop
  // assigns the whole holder.
  const Case cases[] = {
      {"NPT: empty present, start and end untouched", npt(0), npt(100), npt(30), 0, "-", "-", ""},
      {"date, compact", date(2012, 1, 2, 3, 4, 5), date(2012, 1, 2, 5, 4, 5), date(2012, 1, 2, 3, 14, 5), 0,
       "20120102T030405.0Z", "20120102T050405.0Z", "20120102T031405.0Z"},
      {"date with separators", date(2012, 1, 2, 3, 4, 5), date(2012, 1, 2, 5, 4, 5), date(2012, 1, 2, 3, 14, 5),
       RTSP_PLAY_TIME_SEPARATORS, "2012-01-02 03:04:05", "2012-01-02 05:04:05", "2012-01-02 03:14:05"},
      {"text kind, cut to 31", textKind.time, textKind.time, npt(0), 0, "now-and-a-text-longer-than-thir",
       "now-and-a-text-longer-than-thir", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RtspPlayTime &t = info_->play_time;
    t = RtspPlayTime{};
    t.info = info_.get();
    // Copying c.start would lose everything behind the value field, so both times take the
    // complete textKind record.
    if (c.start.kind == RTSP_TIME_TEXT) {
      t.start_time = textKind;
      t.end_time = textKind;
    } else {
      t.start_time.time = c.start;
      t.end_time.time = c.end;
    }
    t.present_time.time = c.present;
    t.flags = c.flags;
    const char *text = nullptr;
    char *area = nullptr;
    ASSERT_EQ(rtsp_info_get_property(info_.get(), RTSP_INFO_PROP_START_TIME_TEXT, &text), 0);
    area = const_cast<char *>(text);
    // The getter hands out the session's own text area. Writing a mark there and reading again
    // shows whether the getter renews the area or leaves stale text in it.
    std::strcpy(area, "-");
    ASSERT_EQ(rtsp_info_get_property(info_.get(), RTSP_INFO_PROP_START_TIME_TEXT, &text), 0);
    // For NPT the property clears its area and answers an empty text.
    EXPECT_STREQ(text, c.wantStart[0] == '-' ? "" : c.wantStart);
    ASSERT_EQ(rtsp_info_get_property(info_.get(), RTSP_INFO_PROP_END_TIME_TEXT, &text), 0);
    EXPECT_STREQ(text, c.wantEnd[0] == '-' ? "" : c.wantEnd);
    EXPECT_EQ(getText(RTSP_INFO_PROP_PRESENT_TIME_TEXT), c.wantPresent);
    char own[RTSP_INFO_TIME_TEXT_SIZE];
    std::strcpy(own, "-");
    // In contrast to the property, this call leaves the caller's buffer alone when there is no
    // text form, so the "-" survives for NPT.
    ASSERT_EQ(rtsp_info_get_start_time(info_.get(), own), 0);
    EXPECT_STREQ(own, c.wantStart);
  }
}

TEST_F(RtspInfo, PresentTimeRestartsTheTimeBase) {
  sdk_testClock_advance(5000);
  RtspPlayTime &t = info_->play_time;
  t.present_time.time = npt(10);
  // Left over from an earlier pause; a new present time has to clear it, or the position would
  // stay frozen.
  t.pause_time = 77;
  // The call succeeds although the text is not a time, so callers cannot tell from the result
  // whether the position moved.
  EXPECT_EQ(rtsp_info_set_present_time(&t, "now"), 0);
  EXPECT_EQ(t.present_time.time.value, 10) << "a text that does not begin with a digit changes nothing";
  EXPECT_EQ(rtsp_info_set_present_time(&t, "00:01:05"), 0);
  EXPECT_EQ(t.present_time.time.value, 65);
  EXPECT_EQ(t.base_time, sdk_time_getMs());
  EXPECT_EQ(t.pause_time, 0);
  EXPECT_EQ(rtsp_info_mark_pause(&t), 0);
  EXPECT_EQ(t.pause_time, sdk_time_getMs());
  // The decoder time base waits for a new decoding time.
  t.flags = RTSP_PLAY_TIME_DECODER;
  t.base_dts = 900;
  t.pause_time = 0;
  info_->last_dts = 1234;
  // Moves the clock on, so the wait time checked below can only have been taken by the next call.
  sdk_testClock_advance(100);
  EXPECT_EQ(rtsp_info_set_present_time(&t, "120"), 0);
  EXPECT_EQ(t.base_dts, 0u);
  EXPECT_EQ(t.decoder_wait_time, sdk_time_getMs());
  EXPECT_EQ(info_->last_dts, 0u);
  EXPECT_EQ(rtsp_info_mark_pause(&t), 0);
  EXPECT_EQ(t.pause_time, 0) << "the decoder time base does not mark pauses";
}

// The time shown runs on from where it stands when the speed changes: a pause or a return to play
// after a fast forward does not re-count the fast forward at the new speed.
TEST_F(RtspInfo, ANewSpeedCountsFromTheTimeShown) {
  // The cast through intptr_t extends the sign, so that -7 arrives as -7 and not as a large
  // positive speed.
  const auto setSpeed = [&](int speed) {
    ASSERT_EQ(rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_SPEED, static_cast<uintptr_t>(static_cast<intptr_t>(speed))), 0);
  };
  sdk_testClock_advance(100000);
  RtspPlayTime &t = info_->play_time;
  t.info = info_.get();
  t.present_time.time = npt(20);
  t.duration = 120;
  t.base_time = sdk_time_getMs();
  // From here each change of speed first fixes the time shown as the new start. The expected
  // values build on each other: 20 + 2 * 7 = 34, held during the pause, then 34 + 2 = 36, 36 - 7 =
  // 29 and 29 + 1 = 30.
  setSpeed(7);
  sdk_testClock_advance(2000);
  EXPECT_EQ(getInt(RTSP_INFO_PROP_ELAPSED), 34) << "fast forward at 7";
  setSpeed(0);
  // The speed alone does not stop the clock base; the pause mark ends the counting, and the next
  // speed goes on from there without the 3 s of the pause.
  ASSERT_EQ(rtsp_info_mark_pause(&t), 0);
  sdk_testClock_advance(3000);
  EXPECT_EQ(getInt(RTSP_INFO_PROP_ELAPSED), 34) << "paused where the fast forward stood";
  setSpeed(1);
  sdk_testClock_advance(2000);
  EXPECT_EQ(getInt(RTSP_INFO_PROP_ELAPSED), 36) << "a resume runs on from the pause";
  setSpeed(-7);
  sdk_testClock_advance(1000);
  EXPECT_EQ(getInt(RTSP_INFO_PROP_ELAPSED), 29) << "rewind";
  setSpeed(1);
  sdk_testClock_advance(1000);
  EXPECT_EQ(getInt(RTSP_INFO_PROP_ELAPSED), 30) << "play after the rewind";
  setSpeed(7);
  // 30 + 20 * 7 = 170 lies beyond the 120 s, and the clamped value is what gets fixed when the
  // speed returns to 1.
  sdk_testClock_advance(20000);
  setSpeed(1);
  EXPECT_EQ(getInt(RTSP_INFO_PROP_ELAPSED), 120) << "a fast forward past the end stops at the duration";
  // A decoder-based play time counts from the decoding time: a new speed leaves it alone.
  t = RtspPlayTime{};
  t.info = info_.get();
  t.flags = RTSP_PLAY_TIME_DECODER;
  t.present_time.time = npt(50);
  // A base 4 s back would show a wrong re-anchoring at once: the base would jump to now. Both
  // fields must keep their values.
  t.base_time = sdk_time_getMs() - 4000;
  setSpeed(7);
  EXPECT_EQ(t.present_time.time.value, 50);
  EXPECT_EQ(t.base_time, sdk_time_getMs() - 4000);
}

TEST_F(RtspInfo, TrackTablesAndSelections) {
  startRegistry();
  TsAudioTrackList audio{};
  audio.count = 3;
  for (int i = 0; i < 3; ++i) {
    audio.tracks[i].index = i;
    std::snprintf(audio.tracks[i].language, sizeof audio.tracks[i].language, "lang%d", i);
  }
  TsSubtitleList subtitles{};
  subtitles.count = 2;
  std::strcpy(subtitles.entries[1].language, "fre");
  // The player writes the lists' addresses at full pointer width.
  char audioText[32], subtitleText[32];
  // The property takes the address as text, in hexadecimal, and not as a pointer. The lists stay
  // owned by this test and must outlive their use by the session.
  std::snprintf(audioText, sizeof audioText, "0x%" PRIxPTR, reinterpret_cast<U>(&audio));
  std::snprintf(subtitleText, sizeof subtitleText, "0x%" PRIxPTR, reinterpret_cast<U>(&subtitles));
  info_->protocol = VOD_PROTOCOL_IP_TS;
  // A selection left from an earlier table. Setting a new audio table puts it back to track 0,
  // while a new subtitle table selects none, which is -1.
  info_->cur_audio = 2;
  ASSERT_EQ(rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_AUDIO_TRACK, reinterpret_cast<U>(audioText)), 0);
  ASSERT_EQ(rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_SUBT_TRACK, reinterpret_cast<U>(subtitleText)), 0);
  EXPECT_EQ(info_->audio_tracks, &audio);
  EXPECT_EQ(info_->subt_tracks, &subtitles);
  EXPECT_EQ(getInt(RTSP_INFO_PROP_CUR_AUDIO), 0);
  EXPECT_EQ(getInt(RTSP_INFO_PROP_CUR_SUBT), -1);

  // Reads copy the whole lists, and no byte beyond them.
  struct {
    TsAudioTrackList list;
    char guard[16];
  } audioOut;
  // A known pattern in the guard reveals a copy that writes beyond the list.
  std::memset(&audioOut, 0x5A, sizeof audioOut);
  ASSERT_EQ(rtsp_info_get_property(info_.get(), RTSP_INFO_PROP_AUDIO_TRACK, &audioOut.list), 0);
  EXPECT_EQ(std::memcmp(&audioOut.list, &audio, sizeof audio), 0);
  EXPECT_EQ(audioOut.guard[0], 0x5A);
  TsSubtitleList subtitleOut{};
  ASSERT_EQ(rtsp_info_get_property(info_.get(), RTSP_INFO_PROP_SUBT_TRACK, &subtitleOut), 0);
  EXPECT_STREQ(subtitleOut.entries[1].language, "fre");
  // Pins the layout of the copied list: the second entry's language begins 52 + 104 = 156 bytes
  // from its start.
  EXPECT_EQ(reinterpret_cast<const char *>(&subtitleOut) + 52 + 104, subtitleOut.entries[1].language);

  struct Step {
    int code, index;
    int wantCurrent;
  };
  // The rows build on each other, beginning with audio 0 and no subtitle. An ignored index still
  // returns 0, so only the current selection tells whether it was taken.
  const Step steps[] = {
      {RTSP_INFO_PROP_SELECT_AUDIO, 3, 0},   // track 3 of 3: ignored
      {RTSP_INFO_PROP_SELECT_AUDIO, -1, 0},  // negative: ignored
      {RTSP_INFO_PROP_SELECT_AUDIO, 0, 0},   // the current one: nothing posted
      {RTSP_INFO_PROP_SELECT_AUDIO, 2, 2},   // posted
      {RTSP_INFO_PROP_SELECT_SUBT, 2, -1},   // subtitle 2 of 2: ignored
      {RTSP_INFO_PROP_SELECT_SUBT, 1, 1},    // posted
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(std::to_string(s.code) + " " + std::to_string(s.index));
    EXPECT_EQ(rtsp_info_set_property(info_.get(), s.code, static_cast<U>(s.index)), 0);
    EXPECT_EQ(getInt(s.code == RTSP_INFO_PROP_SELECT_AUDIO ? RTSP_INFO_PROP_CUR_AUDIO : RTSP_INFO_PROP_CUR_SUBT),
              s.wantCurrent);
  }
  // A count beyond the list's capacity does not open indexes past it.
  audio.count = 1000;
  EXPECT_EQ(rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_SELECT_AUDIO, TS_TRACKS_MAX), 0);
  EXPECT_EQ(getInt(RTSP_INFO_PROP_CUR_AUDIO), 2);
  // A DVB session posts nothing to the transport-stream player.
  info_->protocol = VOD_PROTOCOL_DVB;
  // The selection is stored as usual, yet no third primitive may follow; the complete comparison
  // below would show one that had arrived.
  EXPECT_EQ(rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_SELECT_AUDIO, 1), 0);
  EXPECT_EQ(getInt(RTSP_INFO_PROP_CUR_AUDIO), 1);
  // Primitives arrive through the push thread, so the test waits for both before it compares.
  ASSERT_TRUE(waitFor([&] { return prims().size() >= 2; }));
  EXPECT_EQ(prims(), (std::vector<Posted>{{TS_PRIM_AUDIO_TRACK, 2, ownerWord()}, {TS_PRIM_SUBTITLE, 1, ownerWord()}}));

  // Without a table the reads copy nothing.
  RtspSessionInfo other{};
  EXPECT_EQ(rtsp_info_get_property(&other, RTSP_INFO_PROP_AUDIO_TRACK, &audioOut.list), -1);
  // Selecting without a table is ignored, not refused: the result is 0 and the current track stays
  // 0.
  EXPECT_EQ(rtsp_info_set_property(&other, RTSP_INFO_PROP_SELECT_AUDIO, 1), 0);
  EXPECT_EQ(other.cur_audio, 0);
}

TEST_F(RtspInfo, IpAndMulticastStreamsGoToTheTransportStreamPlayer) {
  startRegistry();
  for (uint8_t protocol : std::vector<uint8_t>{VOD_PROTOCOL_IP_TS, VOD_PROTOCOL_MULTICAST}) {
    SCOPED_TRACE(static_cast<int>(protocol));
    {
      std::lock_guard<std::mutex> lock(log_.m);
      // The recorder is shared by both rounds, so the second one must not see the first one's
      // primitives.
      log_.prims.clear();
      log_.opened.clear();
    }
    // Set before the play information, because the protocol decides which record that property
    // takes: an open request here, an RtspDvbInfo for DVB. It is needed in each round, as a stop
    // sets it back to none.
    info_->protocol = protocol;
    TsPlayerOpenParam open{};
    open.connect_mode = protocol == VOD_PROTOCOL_MULTICAST ? TS_CONNECT_MULTICAST : TS_CONNECT_UDP;
    open.owner_module = TS_OWNER_MODULE_RTSP;
    open.local_port = 5000;
    // Set by hand to show that new play information clears it; otherwise the play event below
    // would be taken for a repeat and open nothing.
    info_->playing = 1;
    ASSERT_EQ(rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_PLAY_INFO, reinterpret_cast<U>(&open)), 0);
    EXPECT_EQ(info_->playing, 0);
    TsPlayerOpenParam back{};
    ASSERT_EQ(rtsp_info_get_property(info_.get(), RTSP_INFO_PROP_PLAY_INFO, &back), 0);
    EXPECT_EQ(back.local_port, 5000);
    ASSERT_EQ(rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_PLAY, 0, 0), 0);
    ASSERT_EQ(rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_PLAY, 0, 0), 0);  // playing: nothing more
    // This property fills a single byte and, despite its name, also tells whether an IP stream
    // plays.
    uint8_t playing = 0;
    ASSERT_EQ(rtsp_info_get_property(info_.get(), RTSP_INFO_PROP_DVB_CHANNEL_OPEN, &playing), 0);
    EXPECT_EQ(playing, 1);
    ASSERT_EQ(rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_STOP, 0, 0), 0);
    EXPECT_EQ(info_->playing, 0);
    EXPECT_EQ(info_->protocol, VOD_PROTOCOL_NONE);
    ASSERT_TRUE(waitFor([&] { return prims().size() >= 3; }));
    // Two play events lead to only one open, followed by speed 1; the stop adds the close.
    EXPECT_EQ(prims(), (std::vector<Posted>{{TS_PRIM_OPEN, 0, 0}, {TS_PRIM_SPEED, 1, ownerWord()},
                                            {TS_PRIM_CLOSE, 0, ownerWord()}}));
    std::lock_guard<std::mutex> lock(log_.m);
    ASSERT_EQ(log_.opened.size(), 1u);
    EXPECT_EQ(log_.opened[0].app_handle, reinterpret_cast<U>(&ownerRecord_)) << "the full owner address";
    EXPECT_EQ(log_.opened[0].connect_mode, open.connect_mode);
    EXPECT_EQ(log_.opened[0].local_port, 5000);
  }
  EXPECT_TRUE(g_dvb.empty());
}

TEST_F(RtspInfo, DvbChannelsThroughTheDvbCoreTable) {
  struct Case {
    const char *name;
    RtspDvbInfo dvb;
    DvbCall wantPlay, wantStop;
  };
  // The identifiers present choose the slot. A service id or PMT PID goes to slot 37 with
  // frequency, symbol rate and QAM mode, and is stopped through slot 29. With bare PIDs the whole
  // record goes to slot 30, stopped through slot 20. The {0} for slot 30 is a filler replaced
  // below.
  const Case cases[] = {
      {"by service id", {474000, 6875, 3, 0, 101, 0, 0, 0, 0, {}}, {37, {474000, 6875, 3, 101, 0}}, {29, {0}}},
      {"by PMT PID", {474000, 6875, 3, 0, 0, 0x100, 0, 0, 0, {}}, {37, {474000, 6875, 3, 0, 0x100}}, {29, {0}}},
      {"by PIDs", {474000, 6875, 3, 0, 0, 0, 0x200, 0x201, 0x200, {}}, {30, {0}}, {20, {1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_dvb.clear();
    g_page.clear();
    *info_ = RtspSessionInfo{};
    info_->owner = &ownerRecord_;
    info_->protocol = VOD_PROTOCOL_DVB;
    ASSERT_EQ(rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_PLAY_INFO, reinterpret_cast<U>(&c.dvb)), 0);
    EXPECT_EQ(info_->dvb_retries, RTSP_INFO_DVB_RETRIES);
    ASSERT_EQ(rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_PLAY, 0, 0), 0);
    EXPECT_EQ(info_->flag_dvb_play, 1);
    // Plays the part of the DVB core reporting an open channel. It gives the page its first
    // success event, with detail 1; the repeated play event gives the second, with detail 0.
    ASSERT_EQ(rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_DVB_CHANNEL_OPEN, 1), 0);
    ASSERT_EQ(rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_PLAY, 0, 0), 0);  // playing: the page hears it again
    ASSERT_EQ(rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_STOP, 0, 0), 0);
    // Unlike an IP stream, a stopped DVB session keeps its protocol.
    EXPECT_EQ(info_->protocol, VOD_PROTOCOL_DVB);
    EXPECT_EQ(info_->flag_dvb_play, 0);
    DvbCall play = c.wantPlay;
    // Slot 30 gets the address of the session's own copy of the DVB record, not of the one in the
    // table, and that address is known only here.
    if (play.slot == 30) play.args = {reinterpret_cast<U>(&info_->dvb)};
    // One play and one stop: the second play event did not call the DVB core again.
    EXPECT_EQ(g_dvb, (std::vector<DvbCall>{play, c.wantStop}));
    EXPECT_EQ(g_page, (std::vector<PageEvent>{{RTSP_PAGE_MESSAGE, UVO_VOD_PLAY_SUCCESS_CODE, 1},
                                              {RTSP_PAGE_MESSAGE, UVO_VOD_PLAY_SUCCESS_CODE, 0}}));
  }
}

TEST_F(RtspInfo, ReadingTheDvbPlayInformationResetsTheRetries) {
  info_->protocol = VOD_PROTOCOL_DVB;
  info_->dvb.service_id = 7;
  info_->playing = 1;
  info_->dvb_retries = 3;
  RtspDvbInfo out{};
  // This read has side effects: it clears the playing flag and refills the retries, just as
  // setting the information does.
  ASSERT_EQ(rtsp_info_get_property(info_.get(), RTSP_INFO_PROP_PLAY_INFO, &out), 0);
  EXPECT_EQ(out.service_id, 7);
  EXPECT_EQ(info_->dvb_retries, RTSP_INFO_DVB_RETRIES);
  EXPECT_EQ(info_->playing, 0);
}

TEST_F(RtspInfo, AFailingDvbChannelIsRetriedOncePerTickThenTheFailureIsTold) {
  RtspDvbInfo dvb{};
  dvb.frequency = 474000;
  dvb.service_id = 101;
  info_->protocol = VOD_PROTOCOL_DVB;
  ASSERT_EQ(rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_PLAY_INFO, reinterpret_cast<U>(&dvb)), 0);
  ASSERT_EQ(rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_PLAY, 0, 0), 0);
  // The play event above has already made the first attempt.
  int attempts = 1;
  // The limit of 40 rounds keeps the test finite if the failure is never told to the page.
  for (int tick = 0; tick < 40 && g_page.empty(); ++tick) {
    // The DVB core answers every attempt with a failure (its 1506 with 0).
    if (g_dvb.size() == static_cast<size_t>(attempts)) {
      ASSERT_EQ(rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_DVB_CHANNEL_OPEN, 0), 0);
    }
    // The clock has not moved since the failure, so this event must not retry yet. The one after
    // the 11 ms step is past the 10 ms wait and may.
    ASSERT_EQ(rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_DVB_RETRY, 0, 0), 0);
    EXPECT_EQ(g_dvb.size(), static_cast<size_t>(attempts)) << "no retry within 10 ms of the failure";
    sdk_testClock_advance(11);
    ASSERT_EQ(rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_DVB_RETRY, 0, 0), 0);
    if (g_dvb.size() > static_cast<size_t>(attempts)) ++attempts;
  }
  // The first attempt and then each retry fail before the page hears of it, and it hears of it
  // once.
  EXPECT_EQ(attempts, 1 + RTSP_INFO_DVB_RETRIES);
  EXPECT_EQ(g_page, (std::vector<PageEvent>{{RTSP_PAGE_MESSAGE, UVO_VOD_PLAY_FAILED_CODE, 0}}));
  EXPECT_EQ(info_->dvb_failure_time, 0);
  // A long wait followed by another retry event shows that the cleared failure time really ends
  // the retrying.
  sdk_testClock_advance(100);
  ASSERT_EQ(rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_DVB_RETRY, 0, 0), 0);
  EXPECT_EQ(g_dvb.size(), static_cast<size_t>(attempts)) << "no retry after the failure was told";
}

TEST_F(RtspInfo, CableUrlPlaysItsChannel) {
  const char *url = "cable://Frequency=474000&SymbolRate=6875&QAMMode=3&serviceId=0x65";
  ASSERT_EQ(rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_URL, reinterpret_cast<U>(url)), 0);
  info_->protocol = VOD_PROTOCOL_CABLE_URL;
  ASSERT_EQ(rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_PLAY, 0, 0), 0);
  // Playing parses the URL into the session's DVB record and turns the session into a DVB one, so
  // the later events take the DVB path.
  EXPECT_EQ(info_->protocol, VOD_PROTOCOL_DVB);
  // 0x65 is 101, passed as the service id; the URL has no PMT PID, so the last argument is 0.
  EXPECT_EQ(g_dvb, (std::vector<DvbCall>{{37, {474000, 6875, 3, 0x65, 0}}}));
  // A URL that is no cable URL plays nothing.
  g_dvb.clear();
  // The first play changed the protocol to DVB, so it has to be set again to reach the URL
  // parsing.
  info_->protocol = VOD_PROTOCOL_CABLE_URL;
  ASSERT_EQ(rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_URL, reinterpret_cast<U>("rtsp://a/b")), 0);
  ASSERT_EQ(rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_PLAY, 0, 0), 0);
  EXPECT_TRUE(g_dvb.empty());
}

TEST_F(RtspInfo, SdpLinesWithEveryLineEndTable) {
  struct Case {
    const char *name;
    std::string body;
  };
  // Each body has a blank line in the middle, which is skipped, so four lines remain. The CRLF
  // body ends without a line end, and its last line must still count.
  const Case cases[] = {
      {"CRLF", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n\r\ns=movie\r\na=control:*"},
      {"LF", "v=0\no=- 1 1 IN IP4 127.0.0.1\n\ns=movie\na=control:*\n"},
      {"CR", "v=0\ro=- 1 1 IN IP4 127.0.0.1\r\rs=movie\ra=control:*\r"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: " + std::to_string(c.body.size()) +
                                "\r\n\r\n" + c.body;
    // memcpy brings no terminator, so the cleared buffer ends the message and removes what a
    // longer earlier one left behind.
    std::memset(info_->last_msg, 0, sizeof info_->last_msg);
    std::memcpy(info_->last_msg, message.data(), message.size());
    RtspSdpLines lines{};
    ASSERT_EQ(rtsp_info_get_property(info_.get(), RTSP_INFO_PROP_SDP_LINES, &lines), 0);
    ASSERT_EQ(lines.count, 4);
    const char *wantKinds = "vosa";
    const char *wantTexts[] = {"0", "- 1 1 IN IP4 127.0.0.1", "movie", "control:*"};
    for (int i = 0; i < 4; ++i) {
      // The texts start after "v=" and the like, as the letter is kept in `kinds`; the line ends
      // are not part of them.
      EXPECT_EQ(lines.kinds[i], wantKinds[i]) << i;
      EXPECT_STREQ(lines.lines[i], wantTexts[i]) << i;
      EXPECT_EQ(lines.lengths[i], std::strlen(wantTexts[i])) << i;
    }
  }
  // Without a body nothing is copied.
  std::strcpy(info_->last_msg, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n");
  RtspSdpLines untouched{};
  // A mark to show that a message without a blank line leaves the caller's record as it was, even
  // though the read returns 0.
  untouched.count = 99;
  ASSERT_EQ(rtsp_info_get_property(info_.get(), RTSP_INFO_PROP_SDP_LINES, &untouched), 0);
  EXPECT_EQ(untouched.count, 99);
  // At most 128 lines.
  std::string many = "RTSP/1.0 200 OK\r\n\r\n";
  for (int i = 0; i < 200; ++i) many += "a=x\r\n";
  std::strcpy(info_->last_msg, many.c_str());
  EXPECT_EQ(rtsp_info_parse_sdp(info_.get()), RTSP_SDP_MAX_LINES);
}

TEST_F(RtspInfo, NoticeListsFullWithAndWithoutReadsTable) {
  struct Case {
    const char *name;
    int added, readBefore, addedAfter;
    std::vector<std::string> wantUnread;
  };
  // Both bounds are included: names(2, 17) is the 16 notices from "n2" to "n17".
  auto names = [](int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) v.push_back("n" + std::to_string(i));
    return v;
  };
  // The list holds 16. With 16 unread, two more push out n0 and n1. With 5 already read, 11 unread
  // ones and the 2 new ones make 13, so nothing unread is lost.
  const Case cases[] = {
      {"below 16: kept in order", 3, 0, 0, names(0, 2)},
      {"full, nothing read: the oldest goes", 16, 0, 2, names(2, 17)},
      {"full, 5 read: the read ones make room", 16, 5, 2, names(5, 17)},
      {"all read, then empty", 16, 16, 0, {}},
  };
  for (int code : std::vector<int>{RTSP_INFO_PROP_NOTICE, RTSP_INFO_PROP_NOTICE_PARAM}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(code));
      *info_ = RtspSessionInfo{};
      int n = 0;
      // The string is a temporary that ends with this statement, so the session has to copy the
      // text.
      for (int i = 0; i < c.added; ++i, ++n)
        rtsp_info_set_property(info_.get(), code, reinterpret_cast<U>(("n" + std::to_string(n)).c_str()));
      // Each read hands out the oldest unread notice and marks it as read.
      for (int i = 0; i < c.readBefore; ++i) getText(code);
      for (int i = 0; i < c.addedAfter; ++i, ++n)
        rtsp_info_set_property(info_.get(), code, reinterpret_cast<U>(("n" + std::to_string(n)).c_str()));
      std::vector<std::string> unread;
      // The loop below ends when the property reports that no unread notice is left.
      const char *t = nullptr;
      while (rtsp_info_get_property(info_.get(), code, &t) == 0) unread.emplace_back(t);
      EXPECT_EQ(unread, c.wantUnread);
    }
  }
  // A long notice is cut to 255 characters.
  *info_ = RtspSessionInfo{};
  const std::string longText(400, 'x');
  rtsp_info_set_property(info_.get(), RTSP_INFO_PROP_NOTICE, reinterpret_cast<U>(longText.c_str()));
  EXPECT_EQ(getText(RTSP_INFO_PROP_NOTICE).size(), static_cast<size_t>(RTSP_INFO_NOTICE_SIZE - 1));
}

TEST_F(RtspInfo, ReceiveBufferTakesWholeMessages) {
  const std::string first = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: 42\r\n\r\n";
  const std::string second = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 4\r\n\r\nbody";
  const std::string both = first + second;
  auto append = [&](const std::string &s) {
    // The length goes along separately, as received blocks are not terminated.
    return rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_APPEND, reinterpret_cast<U>(s.data()), s.size());
  };
  char out[4096];
  auto take = [&](int capacity = sizeof(char[4096])) {
    return rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_TAKE_MESSAGE, reinterpret_cast<U>(out), capacity);
  };
  // A reply split over several blocks is taken once it is whole.
  ASSERT_EQ(append(both.substr(0, 20)), 0);
  EXPECT_EQ(take(), 0);
  EXPECT_EQ(info_->recv_count, 20) << "a part of a message waits for the rest";
  ASSERT_EQ(append(both.substr(20)), 0);
  // The result is the length of the first message only; the second stays in the buffer for the
  // next call.
  EXPECT_EQ(take(), static_cast<int>(first.size()));
  EXPECT_EQ(std::string(out), first);
  EXPECT_EQ(getText(RTSP_INFO_PROP_LAST_MSG), first);
  // The Content-Length of 4 makes the body part of this message; without it the four bytes would
  // be left over.
  EXPECT_EQ(take(), static_cast<int>(second.size()));
  EXPECT_EQ(std::string(out), second);
  EXPECT_EQ(info_->recv_count, 0);
  EXPECT_EQ(take(), 0);

  // A whole message above the capacity empties the buffer.
  ASSERT_EQ(append(second), 0);
  // A capacity equal to the message's length is too small, because the terminator needs one more
  // byte. The message is lost, and the last message reads as empty.
  EXPECT_EQ(take(static_cast<int>(second.size())), 0);
  EXPECT_EQ(info_->recv_count, 0);
  EXPECT_EQ(getText(RTSP_INFO_PROP_LAST_MSG), "");

  // A block that would pass the buffer's 12,252 bytes is dropped with the assertion line.
  const std::string block(4000, 'g');
  // Three blocks of 4000 fit, making 12000. The following 252 would bring the count to exactly
  // 12,252 and are already refused.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(append(block), 0);
  EXPECT_EQ(countLines("assert failed"), 0);
  // A dropped block still returns 0; only the log line and the unchanged count reveal it.
  ASSERT_EQ(append(std::string(252, 'g')), 0);
  EXPECT_EQ(countLines("assert failed"), 1);
  EXPECT_EQ(info_->recv_count, 12000);
  // Bytes that can no longer form a message with one more read are dropped.
  EXPECT_EQ(take(), 0);
  EXPECT_EQ(info_->recv_count, 0);
  // The buffer must work normally again after it was emptied, so a complete message is taken once
  // more.
  ASSERT_EQ(append(first), 0);
  EXPECT_EQ(take(), static_cast<int>(first.size()));
  ASSERT_EQ(append(first), 0);
  EXPECT_EQ(rtsp_info_proc(info_.get(), RTSP_INFO_EVENT_CLEAR, 0, 0), 0);
  EXPECT_EQ(info_->recv_count, 0);
}

}  // namespace
