// The DVB JavaScript module's hooks and its fifteen registry entries.
//
// The entries are registered in the order pages have always seen them. A create callback
// makes one object of its global's class and sets it on the bridge's holder under the
// global's name; a destroy callback releases the class handles of its object. "USERS" and
// "users" share one destroy callback and one class handle, and so do "appManager" and
// "APPManager" (whose objects are of the appManager class).
#include "dvbc_data.h"
#include "dvbc_query.h"
#include "dvbc_search.h"
#include "dvbc_shell.h"
#include "dvbc_si_values.h"
#include "dvbjsi.h"
#include "control_interface.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_objects.h"
#include "appmgr/dvbjsi_appmgr.h"
#include "channel/dvbjsi_channel.h"
#include "user/dvbjsi_user.h"
#include "user/dvbjsi_user_fronts.h"
#include "epg/dvbjsi_epg_fronts.h"
#include "dvbjsi_si.h"
#include "app_dvb_skin.h"
#include "bootad_download.h"
#include "dvb_service_play.h"
#include "module_dvb.h"
#include "sdk_module.h"
#include "tavrix.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace dvbjsi {

namespace {

// The DVB message module with the play manager it creates, the boot advertisement its
// start-up manager creates and its tick drives, and the skin module the shell creates.
void installModules() {
  DvbServicePlayManager_install();
  ModuleDvb_install();
  BootAdDownload_install();
  AppDvbSkin_install();
}
void uninstallModules() {
  AppDvbSkin_uninstall();
  BootAdDownload_uninstall();
  ModuleDvb_uninstall();
  DvbServicePlayManager_uninstall();
}

int openServiceByDelivery(uint32_t frequency, uint32_t symbolRate, uint8_t modulation, uint16_t serviceId,
                          uint16_t pmtPid) {
  return DvbSiManager_openService(dvbsi_siManager(), frequency, symbolRate, modulation, serviceId, pmtPid);
}

// The box's user records carry no interface language: the names go by the service's default.
const char *noUserLanguage() { return nullptr; }

// The programme texts the core copied into the record from its event: the first of its texts
// that is not empty, cut to the buffer on a character boundary.
int copyFirstText(std::initializer_list<std::pair<const char *, size_t>> fields, char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  for (const auto &[text, capacity] : fields) {
    const size_t length = strnlen(text, capacity);
    if (length == 0) continue;
    const size_t keep = cutUtf8(text, length, static_cast<size_t>(size));
    std::memcpy(buffer, text, keep);
    buffer[keep] = '\0';
    return 1;
  }
  return 0;
}
int programName(const BrellianProgram *p, char *buffer, int size) {
  return p ? copyFirstText({{p->names[0], sizeof p->names[0]}, {p->names[1], sizeof p->names[1]}}, buffer, size) : 0;
}
int programDescription(const BrellianProgram *p, char *buffer, int size) {
  return p ? copyFirstText({{p->descriptions[0], sizeof p->descriptions[0]}, {p->descriptions[1], sizeof p->descriptions[1]}},
                           buffer, size)
           : 0;
}
int programSynopsis(const BrellianProgram *p, char *buffer, int size) {
  return p ? copyFirstText({{p->synopsis, sizeof p->synopsis}}, buffer, size) : 0;
}

const Fronts kRealFronts = {installModules,
                            uninstallModules,
                            DVBSI_initialize,
                            DVBSI_start,
                            DVBSI_stop,
                            DVBSI_finalize,
                            Tavrix_setEnterModeHook,
                            DVBSI_enterMode,
                            DVBSI_getStoreGeneration,
                            DVBPLAY_playAV,
                            DVBPLAY_stopAV,
                            DVBPLAY_ctrl,
                            DVBPLAY_getOCEmbeddedAVTimeLine,
                            openServiceByDelivery,
                            DvbSiManager_closeService,
                            DVBSI_enumService,
                            DVBSI_getSearchMode,
                            DVBSI_getService,
                            DVBSI_getETVApplication,
                            DVBEPG_getProgram,
                            DVBSI_getSpecialData,
                            DVBSI_get3DPlayMode,
                            DVBSI_set3DPlayMode,
                            noUserLanguage,
                            DVBSI_getServiceName,
                            DVBSI_getServiceProvider,
                            DVBSI_getServiceLanguages,
                            DVBSI_getDeliveryByTS,
                            DVBSI_getServiceBouquetIds,
                            DVBSI_getServiceApplications,
                            DVBSI_getCurrentService,
                            DVBSI_setServiceId,
                            DVBSI_open,
                            DVBEPG_getPrograms,
                            DVBEPG_getPresentProgram,
                            DVBEPG_getFollowingProgram,
                            DVBEPG_getPresentProgramPosition,
                            UvoDvbServiceInstanceCtx_preparePrograms,
                            DVBProgram_getPlayStatus,
                            programName,
                            programDescription,
                            programSynopsis,
                            nullptr,
                            DVBService_getMosaic,
                            DVBMosaic_getLogicCells,
                            DVBMosaic_getLinkMosaic};
Fronts g_fronts = kRealFronts;

ClassSlot g_classes[] = {
    {&kDVBDefinition},         {&kSatelliteDefinition},     {&kTransponderDefinition},
    {&kEPGDefinition},         {&kUSERSDefinition},         {&kusersDefinition},
    {&kUserDefinition},        {&kChannelDefinition},       {&kOrderDefinition},
    {&kAlarmDefinition},       {&kSearchSegmentDefinition}, {&kApplicationDeliveryDefinition},
    {&kAdDefinition},          {&kappManagerDefinition},
};

// The slot whose handle the objects of a global use: "users" uses the handle of "USERS", and
// "APPManager" that of "appManager".
ClassSlot &slotOf(const char *className) { return *globalClass(className); }

// Makes the object of `slot`'s class on `holder` under `name`: 0, or -1 (nothing installed)
// when the class handle cannot be made.
int install(JSContextRef ctx, JSObjectRef holder, const char *name, ClassSlot &slot) {
  JSClassRef handle = classHandle(slot);
  if (!handle) {
    DVBJSI_LOG("[DVBJSI] class %s not made: \"%s\" not installed\n", slot.definition->className, name);
    return -1;
  }
  JSObjectRef object = jscore_object_make(ctx, handle, nullptr);
  if (!object) return -1;
  JSStringRef text = JSStringCreateWithUTF8CString(name);
  jscore_object_set_property(ctx, holder, text, object, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(text);
  return 0;
}

template <const char *Name, const char *ClassName>
int create(JSContextRef ctx, JSObjectRef holder, JSValueRef *) {
  return install(ctx, holder, Name, slotOf(ClassName));
}

constexpr char kDVBClass[] = "DVB";

template <const char *ClassName>
int destroy(JSContextRef, int) {
  releaseClass(slotOf(ClassName));
  return 0;
}
// "EPG" releases the classes of the guide's family, then its own.
constexpr char kEPGClass[] = "EPG";
int destroyEpg(JSContextRef ctx, int value) {
  EPG_releaseFamily();
  return destroy<kEPGClass>(ctx, value);
}
// "DVB" releases the classes of the objects reached from it, then its own.
int destroyDvb(JSContextRef ctx, int value) {
  DVBService_releaseClass();
  DVBSI_releaseClass();
  Satellites_releaseClass();
  StandardMosaic_releaseClass();
  return destroy<kDVBClass>(ctx, value);
}
// "Satellite" releases the transponder lists' class, then its own; "Transponder" its own.
int destroySatellite(JSContextRef, int) {
  Satellite_releaseClasses();
  return 0;
}
int destroyTransponder(JSContextRef, int) {
  Transponder_releaseClasses();
  return 0;
}

// "User" releases the classes of the user's lists, then its own (with the administrators'
// marks).
int destroyUser(JSContextRef, int) {
  MailManager_releaseClass();
  Channels_releaseClass();
  Orders_releaseClass();
  Alarms_releaseClass();
  Ad_releaseClass();
  User_releaseClass();
  return 0;
}

// "appManager" (and "APPManager", which shares its class) releases the App class, then its own.
constexpr char kAppManagerClass[] = "appManager";
int destroyAppManager(JSContextRef ctx, int value) {
  App_releaseClass();
  return destroy<kAppManagerClass>(ctx, value);
}

// The global names and their classes.
constexpr char kDVB[] = "DVB", kSatellite[] = "Satellite", kTransponder[] = "Transponder", kEPG[] = "EPG",
               kUSERS[] = "USERS", kusers[] = "users", kUser[] = "User", kChannel[] = "Channel",
               kOrder[] = "Order", kAlarm[] = "Alarm", kSearchSegment[] = "SearchSegment",
               kApplicationDelivery[] = "ApplicationDelivery", kAd[] = "Ad", kappManager[] = "appManager",
               kAPPManager[] = "APPManager";

struct Entry {
  const char *name;
  JSRealObjectCallbacks callbacks;
};

// "users" and "APPManager" take the handle and the destroy callback of "USERS" and
// "appManager".
const Entry kEntries[] = {
    {kDVB, {create<kDVB, kDVB>, destroyDvb}},
    {kSatellite, {create<kSatellite, kSatellite>, destroySatellite}},
    {kTransponder, {create<kTransponder, kTransponder>, destroyTransponder}},
    {kEPG, {create<kEPG, kEPG>, destroyEpg}},
    {kUSERS, {create<kUSERS, kUSERS>, destroy<kUSERS>}},
    {kusers, {create<kusers, kUSERS>, destroy<kUSERS>}},
    {kUser, {create<kUser, kUser>, destroyUser}},
    {kChannel, {create<kChannel, kChannel>, destroy<kChannel>}},
    {kOrder, {create<kOrder, kOrder>, destroy<kOrder>}},
    {kAlarm, {create<kAlarm, kAlarm>, destroy<kAlarm>}},
    {kSearchSegment, {create<kSearchSegment, kSearchSegment>, destroy<kSearchSegment>}},
    {kApplicationDelivery, {create<kApplicationDelivery, kApplicationDelivery>, destroy<kApplicationDelivery>}},
    {kAd, {create<kAd, kAd>, destroy<kAd>}},
    {kappManager, {create<kappManager, kappManager>, destroyAppManager}},
    {kAPPManager, {create<kAPPManager, kappManager>, destroyAppManager}},
};

// What DVBJSI_finalize unregisters, in order: the fifteen and the three globals this box
// never registers ("Mail", "Account", "Contact"), which the registry skips.
const char *const kUnregisterOrder[] = {
    "DVB",   "Satellite", "Transponder", "EPG",           "Mail",                "Account",
    "Contact", "USERS",   "users",       "User",          "Channel",             "Order",
    "Alarm", "SearchSegment", "ApplicationDelivery", "Ad", "appManager",         "APPManager",
};

// The suspend record whose address the suspend event carries.
struct SuspendRecord {
  int32_t suspended;
  int32_t value;
};
SuspendRecord g_suspend{};
constexpr int kSuspendEventType = 32;
constexpr int kSuspendCode = 531;

}  // namespace

Fronts &fronts() { return g_fronts; }
const Fronts &realFronts() { return kRealFronts; }

Handle keepHandle(int store, uintptr_t raw) {
  return Handle{store, raw, raw ? g_fronts.storeGeneration(store) : 0};
}

uintptr_t handleForCore(const Handle &handle) {
  return handle.raw && g_fronts.storeGeneration(handle.store) == handle.generation ? handle.raw : 0;
}

JSClassRef classHandle(ClassSlot &slot) {
  if (!slot.handle && (slot.handle = jscore_class_create(slot.definition))) ++slot.made;
  return slot.handle;
}

void releaseClass(ClassSlot &slot) {
  if (!slot.handle) return;
  jscore_class_release(slot.handle);
  slot.handle = nullptr;
  ++slot.released;
}

ClassSlot *globalClass(const char *className) {
  if (!className) return nullptr;
  if (std::strcmp(className, kusers) == 0) className = kUSERS;
  if (std::strcmp(className, kAPPManager) == 0) className = kappManager;
  for (ClassSlot &slot : g_classes)
    if (std::strcmp(slot.definition->className, className) == 0) return &slot;
  return nullptr;
}

}  // namespace dvbjsi

using namespace dvbjsi;

extern "C" {

int DVBJSI_initialize(void) {
  DVBJSI_LOG("[DVBJSI] DVBJSI_initialize\n");
  // The DVB message module goes into the core's module seam before the shell is built, and
  // the shell is up before any page can reach it.
  g_fronts.installMessageModule();
  const int result = g_fronts.shellInitialize();
  if (result == 1) g_fronts.setEnterModeHook(g_fronts.enterMode);
  for (const Entry &e : kEntries)
    if (jscore_register_object(e.name, &e.callbacks) != 0) DVBJSI_LOG("[DVBJSI] \"%s\" not registered\n", e.name);
  return result;
}

int DVBJSI_start(void) {
  DVBJSI_LOG("[DVBJSI] DVBJSI_start\n");
  return g_fronts.shellStart();
}

int DVBJSI_stop(void) {
  DVBJSI_LOG("[DVBJSI] DVBJSI_stop\n");
  g_fronts.shellStop();
  return 0;
}

int DVBJSI_finalize(void) {
  DVBJSI_LOG("[DVBJSI] DVBJSI_finalize\n");
  for (const char *name : kUnregisterOrder) jscore_unregister_object(name);
  g_fronts.setEnterModeHook(nullptr);
  const int result = g_fronts.shellFinalize();
  g_fronts.uninstallMessageModule();
  return result;
}

intptr_t DVBJSI_suspend(intptr_t value, intptr_t, int reason) {
  g_suspend.suspended = 1;
  g_suspend.value = static_cast<int32_t>(value);
  int code = reason;
  if (reason == 1) {
    code = kSuspendCode;
  } else {
    char message[64];
    std::snprintf(message, sizeof message, "[JS] invalid suspend reson = %d\n", reason);
    breakpoint("dvbjsi", 456, message);
  }
  const auto *control = static_cast<const ControlInterface *>(sdk_getModuleOps("control"));
  if (control && control->ControlEvent_post)
    control->ControlEvent_post(kSuspendEventType, static_cast<uintptr_t>(code), reinterpret_cast<uintptr_t>(&g_suspend));
  return 1;
}

int DVBJSI_getRegistrationOrder(const char **names, int capacity) {
  constexpr int count = static_cast<int>(sizeof kEntries / sizeof kEntries[0]);
  for (int i = 0; names && i < count && i < capacity; ++i) names[i] = kEntries[i].name;
  return count;
}

}  // extern "C"
