// The programme guide objects' way to the DVB core: the guide settings, searches, content
// types, present and following lists and the NVOD schedules, and the current user's orders.
// Filled with the real functions; a test may wrap an entry to see what a member sends and
// answer as it needs. What the guide shares with the service and programme objects (play
// requests, deliveries, services, play status) goes through the module's own table.
#pragma once

#include "dvbc_epg.h"
#include "dvbc_lists.h"
#include "dvbc_nvod.h"
#include "dvbjsi_internal.h"

#include <cstdint>

namespace dvbjsi {

struct EpgFronts {
  int (*getConfig)(DvbEpgConfig *config);
  int (*setConfig)(const DvbEpgConfig *config);
  int (*getContentTypes)(uint16_t *types, int capacity, int type);
  int (*requestPrograms)(const DvbServiceRef *services, int count);
  int (*presentPrograms)(BrellianProgram *records, int capacity, const int *filter);
  int (*followingPrograms)(BrellianProgram *records, int capacity, const int *filter);
  int (*searchPrograms)(const DvbProgramSearch *request);
  int (*searchResults)(BrellianProgram *records, BrellianService *services, int capacity, int window);
  int (*nvodPrograms)(BrellianProgram *records, int capacity);
  int (*schedules)(const BrellianProgram *reference, NvodScheduleRecord *records, int capacity, int kind);
  int (*playSchedule)(const BrellianProgram *reference, NvodScheduleRecord *record, int direction);
  int (*schedulePosition)(const BrellianProgram *reference);
  int (*programName)(const BrellianProgram *record, uint32_t language, char *buffer, int size, int *isDefault);
  int (*programDescription)(const BrellianProgram *reference, int unused, char *buffer, int size, int extended);
  int (*langCodes)(const NvodScheduleRecord *record, char *buffer, int size);
  // The current user's id: 1 with *id filled, 0 without a current user.
  int (*currentUserId)(uint16_t *id);
  // The position of the user's order of the programme, or -1.
  int (*programOrderOf)(uint16_t userId, const BrellianProgram *reference);
};
EpgFronts &epgFronts();
const EpgFronts &realEpgFronts();

// The class slots the guide's members check object arguments against.
const ClassSlot &serviceClass();
const ClassSlot &nvodProgramClass();

// The record of an NVODProgram object for the core (its event handle while the events' store
// has not moved on, else 0), or false when the value is no NVODProgram with a record.
bool nvodProgramRecord(JSContextRef ctx, JSValueRef value, BrellianProgram *out);
// The same for an EPGProgram, and the showing record of an NVODSchedule.
bool epgProgramRecord(JSContextRef ctx, JSValueRef value, BrellianProgram *out);
bool nvodScheduleRecord(JSContextRef ctx, JSValueRef value, NvodScheduleRecord *out);

// The date `days` after the given local date in the Gregorian calendar: the carry runs through
// months and years. `month` is 1 to 12.
struct CivilDate {
  int year, month, day;
};
CivilDate addDays(CivilDate date, unsigned days);

}  // namespace dvbjsi

extern "C" {
// A new NVODProgram object copying `record` (a BrellianProgram), its event handle kept with the
// events' generation; null without a record or when the class cannot be made.
JSObjectRef NVODProgram_makeObject(JSContextRef ctx, const void *record);
// A new NVODSchedule object copying `record` (an NvodScheduleRecord).
JSObjectRef NVODSchedule_makeObject(JSContextRef ctx, const void *record);
// Releases the NVODSchedule class, then the NVODProgram class.
void NVODProgram_releaseClass(void);
// Releases the classes of the guide's family: EPGEngine, EPGItem and the NVOD programmes'.
void EPG_releaseFamily(void);
}
