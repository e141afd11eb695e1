// Inside the DVB JavaScript module: the table through which it reaches the DVB core and the
// modules around it, and the module-wide class handles.
#pragma once

#include "dvbc_epg.h"
#include "dvbc_lists.h"
#include "dvbc_shell.h"
#include "dvbc_skin.h"
#include "dvbjsi_tables.h"
#include "jscore_api.h"

#include <cstdint>

namespace dvbjsi {

// The functions of the DVB core and of its neighbours the module calls, filled with the real
// ones. A test may wrap an entry to see what the module sends and then call the real one.
struct Fronts {
  void (*installMessageModule)();
  void (*uninstallMessageModule)();
  int (*shellInitialize)();
  int (*shellStart)();
  void (*shellStop)();
  int (*shellFinalize)();
  // The page's Tavrix.enterMode and exitMode reach the shell's viewing mode through this hook.
  void (*setEnterModeHook)(int (*hook)(const char *name, int parameter));
  int (*enterMode)(const char *name, int parameter);
  // The generation of a record store of the core (1 services, 2 events).
  uint32_t (*storeGeneration)(int store);
  // The play front: requests, controls and the carousel-embedded AV's time line.
  int (*playAV)(const DvbPlayRequest *request);
  int (*stopAV)(const DvbStopRequest *request);
  int (*playCtrl)(int operation, uintptr_t value);
  int (*ocTimeLine)(const char *request, int32_t *out);
  // A service opened and closed directly by delivery (BCD frequency and symbol rate).
  int (*openServiceByDelivery)(uint32_t frequency, uint32_t symbolRate, uint8_t modulation, uint16_t serviceId,
                               uint16_t pmtPid);
  int (*closeService)();
  // The service and programme queries.
  int (*enumService)(const DVBDelSys *record, BrellianService *services, int max);
  int (*getSearchMode)();
  int (*getService)(const uint16_t *triple, BrellianService *service);
  int (*getETVApplication)(const uint16_t *triple, void *record);
  int (*getProgram)(const BrellianProgram *reference, BrellianProgram *record);
  int (*getSpecialData)(char *buffer);
  int (*get3DPlayMode)();
  int (*set3DPlayMode)(int flag);
  // What a service object asks the core by its ids.
  const char *(*userLanguage)();  // the current user's interface language, or null
  int (*getServiceName)(const uint16_t *triple, const char *language, char *buffer, int size);
  int (*getServiceProvider)(const uint16_t *triple, const char *language, char *buffer, int size);
  int (*getServiceLanguages)(const uint16_t *triple, char *buffer, int size);
  int (*getDeliveryByTS)(uint16_t originalNetworkId, uint16_t transportStreamId, DVBDelSys *record);
  int (*getServiceBouquetIds)(const uint16_t *triple, uint16_t *ids, int store);
  int (*getServiceApplications)(const uint16_t *triple, void *records, int max);
  int (*getCurrentService)(uint16_t *triple);
  int (*setServiceId)(const uint16_t *triple, const BrellianService *record);
  int (*openTriple)(const uint16_t *triple);
  int (*getPrograms)(const DvbServiceRef *service, BrellianProgram *records, int capacity);
  int (*getPresentProgram)(const DvbServiceRef *service, BrellianProgram *record);
  int (*getFollowingProgram)(const DvbServiceRef *service, BrellianProgram *record);
  int (*getPresentProgramPosition)(const BrellianProgram *reference);
  int (*preparePrograms)(const DvbServiceRef *service);
  // What a programme object asks the core by its record.
  int (*playStatus)(const BrellianProgram *reference);
  // The programme's name, description and synopsis as UTF-8 into the buffer: 1, or 0 without.
  int (*programName)(const BrellianProgram *reference, char *buffer, int size);
  int (*programDescription)(const BrellianProgram *reference, char *buffer, int size);
  int (*programSynopsis)(const BrellianProgram *reference, char *buffer, int size);
  // 1 when the current user ordered the programme; null while the box has no orders.
  int (*programOrdered)(const BrellianProgram *reference);
  // The mosaics of a service, a mosaic's logic cells (each counted first, without a buffer)
  // and the mosaic a link leads to (1 when filled).
  int (*getMosaics)(const uint16_t *triple, DvbMosaicRecord *records, int capacity);
  int (*getLogicCells)(const DvbMosaicRecord *mosaic, DvbMosaicCell *cells, int capacity);
  int (*getLinkMosaic)(const DvbMosaicLink *link, DvbMosaicRecord *out);
};
Fronts &fronts();
// The real functions, for a test to put back what it wrapped.
const Fronts &realFronts();

// A core handle kept in a copied record: the raw value with the generation its store had when
// it was copied. It is never dereferenced, compared or shown to a page; before the copy goes
// back to the core, a handle whose store has moved on since is replaced by 0 and the core
// finds the record by its ids.
struct Handle {
  int32_t store;
  uintptr_t raw;
  uint32_t generation;
};
Handle keepHandle(int store, uintptr_t raw);
// The raw value while its store's generation is the one kept, else 0.
uintptr_t handleForCore(const Handle &handle);

// One module-wide class handle: made from its definition on first use, released by a destroy
// callback, made again on the next use.
struct ClassSlot {
  const JSClassDefinition *definition;
  JSClassRef handle = nullptr;
  int made = 0;     // how many times the handle was made
  int released = 0; // and released
};
// The handle, made when there is none (null when it cannot be made).
JSClassRef classHandle(ClassSlot &slot);
// Releases the handle when there is one.
void releaseClass(ClassSlot &slot);

// The class slot of one global's class, by class name ("DVB", "users", ...), or null.
ClassSlot *globalClass(const char *className);

// The makers of element objects by class, filled as each class is built. A maker copies the
// record into its new object; the caller may reuse the record at once.
enum class Element {
  DVBService,
  EPGProgram,
  Channel,
  NVODProgram,
  NVODSchedule,
  StandardMosaic,
  LogicCell,
  User,
  SearchSegment,
  ApplicationDelivery,
  Ad,
  Alarm,
  Mail,
  Order,
  App,
  Count
};
using ElementMaker = JSObjectRef (*)(JSContextRef ctx, const void *record);
struct MakerSlot {
  const char *className;
  ElementMaker make;
  bool logged; // "class ... not built" was logged
};
MakerSlot &maker(Element element);
// A new element object from the record, or null (the answer when the core finds nothing)
// while the element's class is not built, which is logged once.
JSValueRef makeElement(JSContextRef ctx, Element element, const void *record);
// A member's answer of many records, as an array of one new element per record: `count` tells
// how many records there are, `fill` copies at most `max` of them into a zeroed temporary of
// `recordSize` bytes each and tells how many it copied. No records, or a temporary that cannot
// be allocated (logged once per answer), give an empty array; an element whose class is not
// built ends the array where it would stand.
using RecordCount = int (*)(void *user);
using RecordFill = int (*)(void *user, void *records, int max);
JSValueRef makeElementArray(JSContextRef ctx, Element element, size_t recordSize, RecordCount count, RecordFill fill,
                            void *user);

}  // namespace dvbjsi
