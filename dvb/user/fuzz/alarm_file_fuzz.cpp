// libFuzzer target over the reader of "dvb_alarm_<n>" and the alarm's page texts. The first
// byte picks how the rest becomes the file: as the records of the compressed record file (cut
// at places the byte picks, so that alarms are fuzzed field by field) or, with its top bit, as
// the file's raw bytes. An alarm list reads it over a small alarm pool and must keep at most 50
// alarms with distinct ids 1..50, texts within their field and no record outside the pool; what
// it saves must read back and save the same bytes. The same bytes as text go through the time
// and week parsers, whose records must stay within their ranges.
// Starting corpus: fuzz/alarm_corpus (files of the python writer, tools/dvbfiles/dvb_alarm.py).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compress_file.h"
#include "dvb_user.h"
#include "dvbcore_heap_stubs.h"
#include "fuzz_stubs.h"
#include "user_alarm.h"
#include "user_list_fuzz.h"
#include "user_time.h"
#include "usr_chunk.h"

namespace {

std::vector<uint8_t> readAndSave(UsrChunk *pool, DvbUser *user) {
  AlarmList *list = AlarmList_new(user, pool);
  if (!list) abort();
  AlarmList_invokeCtrl(list, ALARMS_INVOKE_READ, 0, 0, 0);
  if (list->count < 0 || list->count > ALARM_LIST_CAPACITY || list->count != UsrChunk_usedCount(pool)) __builtin_trap();
  bool seen[ALARM_LIST_CAPACITY + 1] = {};
  for (int i = 0; i < list->count; ++i) {
    const UserAlarm *a = list->alarms[i];
    if (!a || a->owner != list || a->id < 1 || a->id > ALARM_LIST_CAPACITY || seen[a->id]) __builtin_trap();
    seen[a->id] = true;
    if (strnlen(a->text, ALARM_TEXT_SIZE) >= ALARM_TEXT_SIZE || a->type < -1 || a->type > 255) __builtin_trap();
    int64_t times[7];
    if (UserAlarm_times(a, times) > 7) __builtin_trap();
  }
  AlarmList_checkIn(list);  // the engine over whatever was read
  g_files.erase("dvb_alarm_1");
  if (AlarmList_invokeCtrl(list, ALARMS_INVOKE_SAVE, 0, 0, 0) != list->count) __builtin_trap();
  AlarmList_invokeCtrl(list, ALARMS_INVOKE_CLEAR, 0, 0, 1);
  if (UsrChunk_usedCount(pool) != 0) __builtin_trap();
  auto it = g_files.find("dvb_alarm_1");
  if (it == g_files.end()) __builtin_trap();
  return it->second;
}

void parseTexts(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  UserTime today{};
  UserTime_fromSeconds(kFuzzNow, &today);
  UserTime t{};
  if (UserAlarm_parseTime(text.c_str(), &today, &t) &&
      (t.month > 11 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 59))
    __builtin_trap();
  uint8_t week = 0;
  if (UserAlarm_parseWeek(text.c_str(), &week) && (week & 1)) __builtin_trap();
}

}  // namespace

extern "C" {
int sdk_getTimeZone(void) { return 0; }
uintptr_t dvbcore_getTimeZone(void) { return 0; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  parseTexts(data + 1, size - 1);
  return fuzz_userListFile("dvb_alarm_1", static_cast<int>(sizeof(UserAlarm)), UserAlarm_construct, UserAlarm_delete,
                           data, size, readAndSave);
}
