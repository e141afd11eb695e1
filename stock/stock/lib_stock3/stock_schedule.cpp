// The loading progress of the start-up page: the file being loaded with its open or read
// result, the percentage of the start-up files in, and the page's one-a-second ticks that end
// a stalled start-up.
#include "stock_control.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_pages.h"

#include <cstring>

namespace {

// The comparison is strict, so the start-up ends on the 31st counted tick; ticks lie more than a
// second apart, which puts that over 30 seconds after the first.
constexpr int kStartupTicks = 30;

int countReceived(const uint8_t *received, int count) {
  int n = 0;
  for (int k = 0; k < count && k < STOCK_FILES_PER_MARKET; ++k) n += received[k] ? 1 : 0;
  return n;
}

// The count is capped at the room of the received arrays; without the cap the expected total could
// include files that countReceived never reaches.
int filesOf(const AppStock3 *app, int market, int kind) {
  const int n = app->fatCount[market][kind];
  return n < STOCK_FILES_PER_MARKET ? n : STOCK_FILES_PER_MARKET;
}

// The record's text: the name copied whole as far as the field holds it.
void setText(ScheduleManager *record, const char *text) {
  if (!text) return;
  std::strncpy(record->text, text, sizeof record->text - 1);
  record->text[sizeof record->text - 1] = '\0';
}

// The percentage is brought up to date before the loading page is entered, so the page finds the
// current figure.
int shown(ScheduleManager *record) {
  ScheduleManager_caculate(record);
  control_gotoInterface(STOCK_PAGE_LOADING, 0);
  return 0;
}

}  // namespace

int ScheduleManager_caculate(ScheduleManager *record) {
  AppStock3 *app = appStock3_current();
  if (!record) {
    STOCK_LOG("[STOCK][STOCK30] ScheduleManager_caculate, handle is null.\n");
    return -1;
  }
  if (!app) return -1;
  int received = 0, expected = 3;
  for (int m = 0; m < 2; ++m) {
    received += countReceived(app->code[m].received, filesOf(app, m, STOCK_KIND_CODE));
    received += countReceived(app->quotes[m].received, filesOf(app, m, STOCK_KIND_JSHQ));
    expected += filesOf(app, m, STOCK_KIND_CODE) + filesOf(app, m, STOCK_KIND_JSHQ);
  }
  received += countReceived(app->ocindex.received, filesOf(app, 2, STOCK_KIND_OCINDEX));
  expected += filesOf(app, 2, STOCK_KIND_OCINDEX);
  received += app->bFileInitKF + app->bFileInitSys + app->bFileInitFat + app->bFileInitConfig + app->bFileInitFS;
  // Until bFileInitFat is set, the total does not rest on fatCount and 40 takes its place: two
  // flags set and nothing else give 2 * 100 / 40 = 5 percent.
  if (!app->bFileInitFat) expected = 40;
  const int percent = received * 100 / expected;
  // The figure only rises, even when the total changes from 40 to a larger sum and the quotient
  // drops; from 99 on it stays put until ScheduleManager_reset.
  if (percent > record->percent && record->percent < 99) record->percent = percent;
  STOCK_LOG("[STOCK][STOCK30] ScheduleManager_caculate complete_percent=%d\n", record->percent);
  return 0;
}

int ScheduleManager_reset(ScheduleManager *record) {
  if (!record) return -1;
  *record = ScheduleManager{};
  return 0;
}

int ScheduleManager_show(ScheduleManager *record, const char *text, int flag) {
  if (!record) return -1;
  setText(record, text);
  record->flag = flag != 0 ? 1 : 0;
  record->state = 0;
  return shown(record);
}

int ScheduleManager_showFile(ScheduleManager *record, const char *text, int openResult) {
  if (!record) return -1;
  setText(record, text);
  // The two results read in opposite senses: here 0 selects flag 2 and state 1, while in
  // ScheduleManager_showResult a nonzero value selects flag 1 and state 2.
  record->flag = openResult == 0 ? 2 : 1;
  record->state = openResult == 0 ? 1 : 0;
  return shown(record);
}

int ScheduleManager_showResult(ScheduleManager *record, const char *text, int readResult) {
  if (!record) return -1;
  setText(record, text);
  record->flag = readResult != 0 ? 1 : 0;
  record->state = readResult != 0 ? 2 : 0;
  return shown(record);
}

int ScheduleManager_tick(ScheduleManager *record) {
  if (!record) return -1;
  const int64_t now = sdk_time_getMs();
  // A late call counts one tick however long the gap: after 5 seconds without a call, count rises
  // by 1, not 5.
  if (now - record->tickTime > 1000) {
    control_invalidate(0);
    record->tickTime = now;
    ++record->count;
  }
  return 0;
}

int control_startupTick(AppStock3 *app) {
  if (!app || app->runState != 1) return 0;
  ScheduleManager_tick(&app->schedule);
  if (app->schedule.count > kStartupTicks) control_startupFailed(app);
  return 0;
}
