// The DVB message module's record, its seam entries and the handler's tuner relay (see
// module_dvb.h). The handler runs on the shell loop with the dvbcore lock held by the shell:
// it calls the SI manager, the "STANDBY" table and the page-event broadcast without taking
// any lock of its own.
#include "module_dvb.h"

#include "module_dvb_neighbours.h"
#include "module_dvb_pinyin.h"
#include "module_dvb_record.h"
#include "module_dvb_services.h"
#include "startup_mgr.h"
#include "string_queue.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <strings.h>
#include <vector>
#include <cstdint>

#include "dvb_sdt_property.h"
#include "dvb_saved_files.h"
#include "dvb_nit.h"
#include "dvb_bat.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "configure.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"
#include "avmgr_types.h"
#include "sdk_file.h"
#include "sdk_module.h"
#include "standby.h"


namespace {

constexpr const char *kTag = "[RAZEVA][DVBMESSAGE]";
constexpr int kDvbMessage = 256;   // kind of a DVB message, and type of an ordinary page event
constexpr int kTick = 0;           // kind of the shell loop's tick
constexpr int kTimers = 1;         // kind of the timer bookkeeping
constexpr int kBrowserNotice = 0x8006;
constexpr int kUserManagerHandle = 26;
constexpr int kSearchMode = 515;   // SI property: the running search's mode, 0 for none
constexpr int kManualSearch = 2;

// The one live record. ModuleDvb_create publishes it and ModuleDvb_destroy withdraws it.
// ModuleDvb_getInstance, the index-page clock and the shell's start entry read it and test for
// null, whereas the message handlers work on the instance the shell passes in.
std::atomic<ModuleDvb *> g_instance{nullptr};

// ---- Neighbours ----

// SI message n: the SI manager's handler with (parameter, 0).
void siMessage(ModuleDvb *me, int message, uintptr_t parameter) {
  // Dropped without a log line when the module was created without an SI manager. The fourth
  // argument is fixed at 0, so a message that needs a second parameter has to call
  // DvbSiManager_proc itself, as fetchComplete does.
  if (me->si) DvbSiManager_proc(me->si, message, parameter, 0);
}

// A missing SI manager and a failed property read both give 0, the value for no search. playAv,
// tuneFailed and signalRegained then carry on as if the tuner were free.
int32_t searchMode(ModuleDvb *me) {
  int32_t mode = 0;
  if (me->si && DvbSiManager_getProperty(me->si, kSearchMode, &mode) != 0) mode = 0;
  return mode;
}

// Slot 14 of the "STANDBY" table: whether the tuner holds a lock.
void standbyLockFlag(int flag) {
  auto *table = static_cast<const StandbyInterface *>(sdk_getModuleOps("STANDBY"));
  DVBC_LOG("%s STANDBY slot 14 with %d%s\n", kTag, flag, table && table->noticeFlag14 ? "" : " (absent)");
  if (table && table->noticeFlag14) table->noticeFlag14(flag);
}

// A page event of type 256 with (code, parameter).
void sendPageEvent(int code, uintptr_t parameter) {
  // The log shows the parameter cut to 32 bits, while the broadcast carries the full word. The
  // page event type is fixed at 256 here, which is why newMail, whose event has type 257,
  // broadcasts on its own.
  DVBC_LOG("%s send page event %d (%u)\n", kTag, code, static_cast<unsigned>(parameter));
  dvbcore_broadcastMessage(kDvbMessage, static_cast<uintptr_t>(code), parameter);
}

// Only the pointer is kept, so the table handed to ModuleDvb_setNeighbours must outlive its
// installation. Users load it once into a local and test that copy, so a table swapped between
// test and call cannot turn the call into a null one.
std::atomic<const ModuleDvbNeighbours *> g_neighbours{nullptr};

// ---- Neighbours without a table of their own yet ----

int32_t configItem(int id, int32_t fallback) {
  // Reset after a failed read as well, so nothing a failing call may have left in value is used.
  int32_t value = fallback;
  ConfigureApi *api = Configure_getApi();
  if (!api || Configure_getValue(api, id, &value) != 0) value = fallback;
  return value;
}
// Read from the configuration on each call, not cached. When the item cannot be read it gives 0,
// which matches none of the operator numbers compared in this file, so the general branch is
// taken.
int32_t theOperator() { return configItem(2, 0); }

// Engine op n: the application manager's control entry, skipped (logged once) while absent.
void engineOp(int command, uintptr_t value) {
  // The entry is looked up on each call, so an application manager that is installed later is
  // picked up without further steps.
  if (const auto ioctrl = dvbsi_parts()->appMgrIoctrl) {
    ioctrl(command, value);
    return;
  }
  // exchange returns the previous value, so only the first caller sees 0 and logs. The flag is
  // shared by all commands: one line per process, whichever command came first.
  static std::atomic<int> once{0};
  if (once.exchange(1) == 0) DVBC_LOG("%s AppMgrEngine_ioctrl absent\n", kTag);
}

// For SI properties that hold a pointer: the address of a void * is handed over, so the property
// must be pointer-sized. Null stands for no SI manager, a failed read and an empty property alike,
// and callers need just one test.
void *siHandleProperty(ModuleDvb *me, int id) {
  void *handle = nullptr;
  if (me->si && DvbSiManager_getProperty(me->si, id, &handle) != 0) handle = nullptr;
  return handle;
}

// Loader property 12 (an upgrade's tune is pending) through the "dvbcore" table's loader slots
// (68 reads, 67 writes), which the monitor module fills; while they are empty it reads 0.
constexpr int kLoaderTunePending = 12;
// Late slots take six machine words, so the loader, the property number and the address of value
// are cast to words and the rest is padded with 0. value starts at 0, which reads as no pending
// tune when the loader or the slot is missing.
int32_t loaderTunePending(ModuleDvb *me) {
  int32_t value = 0;
  void *loader = siHandleProperty(me, 604);
  if (loader && dvbcore_lateSlotFilled(68))
    reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[68])(reinterpret_cast<uintptr_t>(loader), kLoaderTunePending,
                                                           reinterpret_cast<uintptr_t>(&value), 0, 0, 0);
  return value;
}
void clearLoaderTunePending(ModuleDvb *me) {
  void *loader = siHandleProperty(me, 604);
  if (loader && dvbcore_lateSlotFilled(67))
    reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[67])(reinterpret_cast<uintptr_t>(loader), kLoaderTunePending, 0, 0,
                                                           0, 0);
}

// The "control" table's slot 18: a carousel file has a new version.
void ocFileUpdate(const char *name) {
  // The module table is read as a plain array of pointers, so index 18 and the cast signature must
  // match what the "control" module puts there. A missing table or an empty slot leads to the
  // one-time log line below.
  auto *table = static_cast<void *const *>(sdk_getModuleOps("control"));
  auto *slot = table ? reinterpret_cast<int (*)(const char *)>(table[18]) : nullptr;
  if (slot) {
    slot(name);
    return;
  }
  static std::atomic<int> once{0};
  if (once.exchange(1) == 0) DVBC_LOG("%s ControlEvent_ocFileUpdate absent\n", kTag);
}

StandbyInterface const *standbyTable() { return static_cast<const StandbyInterface *>(sdk_getModuleOps("STANDBY")); }

void standbyFlag15(int flag) {
  if (const StandbyInterface *t = standbyTable(); t && t->noticeFlag15) t->noticeFlag15(flag);
}

void standbyMessage13() {
  if (const StandbyInterface *t = standbyTable(); t && t->noticeMessage13) t->noticeMessage13();
}

bool containsNoCase(const char *text, const char *part) {
  // Tries a match at each position of text, so the part may stand anywhere: ".htm" is found in
  // "/news/INDEX.HTML". An empty text never matches, because the loop body is not entered.
  const size_t n = std::strlen(part);
  for (const char *p = text; *p; ++p)
    if (strncasecmp(p, part, n) == 0) return true;
  return false;
}

// The stock viewer's seam, set by the viewer's plug-in module.
std::atomic<int (*)(void)> g_stockActive{nullptr};
std::atomic<void (*)(int, int, const char *)> g_stockNotify{nullptr};

// The answer can change between two calls, since the handlers may be replaced from any thread. The
// pointer is therefore loaded once, then tested and called through the same local.
bool stockApplicationActive() {
  int (*active)(void) = g_stockActive.load();
  return active && active() != 0;
}

// ---- The DVB messages (1002-1119) and the codes other modules pass through ----

constexpr int kMessageOk = 0;
constexpr int kMessageFailed = -1;
// Compared with sdk_time_getMs values in newUrl, against the time that ModuleDvb_indexPageTime
// records.
constexpr uint64_t kIndexPageHold = 20000;  // ms after an index page during which URL changes wait
// 16777216 bytes. fontReady allocates a buffer of the file's own size, so this bounds the memory
// one font can claim, and it keeps that size within the int which the read and install calls take.
constexpr int64_t kFontLimit = 16 * 1024 * 1024;

// Bit 1 of state, the same bit startUpStep tests as 2u and tick hands to the user database as the
// busy bit. A change to the bit's position has to be made in all three places.
bool startUpActive(ModuleDvb *me) { return (me->state >> 1) & 1; }

// Turns a null parameter into an empty string, so that log formats with %s never receive a null
// pointer.
const char *text(uintptr_t p2) { return p2 ? reinterpret_cast<const char *>(p2) : ""; }

// For codes that are known but need nothing done. Without such a row, dvbMessage would log the
// code as unhandled and answer -1 to the sender.
int noAction(ModuleDvb *, uintptr_t) { return kMessageOk; }

// Sends the page event named by the row (the code travels as the row's own).
template <int Code>
int sendZero(ModuleDvb *, uintptr_t) {
  // A row's handler receives only the module and p2, not the code it was found under. The event
  // code is therefore a template argument, and it may differ from the row's: message 1053 sends
  // event 8130.
  sendPageEvent(Code, 0);
  return kMessageOk;
}
template <int Code>
int sendParameter(ModuleDvb *, uintptr_t p2) {
  sendPageEvent(Code, p2);
  return kMessageOk;
}
template <int Code>
int sendLow16(ModuleDvb *, uintptr_t p2) {
  // Drops whatever the sender packed above bit 15: message 1056 with 0x00120005 sends page event
  // 8101 with 5.
  sendPageEvent(Code, p2 & 0xFFFF);
  return kMessageOk;
}
template <int Message>
int siMessageRow(ModuleDvb *me, uintptr_t p2) {
  siMessage(me, Message, p2);
  return kMessageOk;
}

int fetchComplete(ModuleDvb *me, uintptr_t p2) {
  if (!p2) return kMessageOk;
  // p2 must point at four 16-bit words at least: three ids that are compared, and a fourth that is
  // only passed on.
  const auto *ids = reinterpret_cast<const uint16_t *>(p2);
  uint16_t config[3] = {}, ad[3] = {};
  if (me->si) {
    DvbSiManager_getProperty(me->si, 598, config);
    DvbSiManager_getProperty(me->si, 567, ad);
  }
  bool configMatch = false, adMatch = false;
  for (int i = 0; i < 3; ++i) {
    configMatch = configMatch || ids[i] == config[i];
    adMatch = adMatch || ids[i] == ad[i];
  }
  DVBC_LOG("%s[FETCH_COMPLETE] 0x%x 0x%x 0x%x config=%d ad=%d\n", kTag, ids[0], ids[1], ids[2], configMatch, adMatch);
  // Calls the SI manager directly because the fourth word travels as the second parameter. The two
  // match flags above serve the log line and do not decide whether this message is sent.
  if (me->si) DvbSiManager_proc(me->si, 1004, p2, ids[3]);
  standbyMessage13();
  return kMessageOk;
}

int openUrlNow(ModuleDvb *, uintptr_t p2) {
  if (!p2) return kMessageOk;
  DVBC_LOG("%s[OPEN_URL_NOW1] '%s'\n", kTag, text(p2));
  dvbcore_notify(32, 2, 0);
  return kMessageOk;
}

int connectionDown(ModuleDvb *, uintptr_t p2) {
  if (p2 == 1)
    DVBC_LOG("%s\tPAT exipred! maybe no PSI/SI on current TS!\n", kTag);
  else
    DVBC_LOG("%s\texpiration time is %d!\n", kTag, static_cast<int>(p2));
  return kMessageOk;
}

int psiReady(ModuleDvb *me, uintptr_t p2) {
  void *delivery = siHandleProperty(me, 503);
  DVBC_LOG("%s[PSI ready] delivery %p\n", kTag, delivery);
  sendPageEvent(8020, p2);
  return kMessageOk;
}

// The broadcast time record of 1012 (its layout is what the SI engine hands over).
struct DvbTimeRecord {
  // Each value sits at the start of a 32-bit cell and the pads fill the rest: year at byte 0,
  // month 4, day 8, hour 12, minute 16, second 20, offset 24, 28 bytes in all. The assertion below
  // stops the build if a field moves, since the record is read straight through a cast pointer.
  uint16_t year, pad0, month, pad1, day, pad2;
  uint8_t hour, pad3[3], minute, pad4[3], second, pad5[3];
  uint32_t offset;
};
static_assert(sizeof(DvbTimeRecord) == 28 && offsetof(DvbTimeRecord, offset) == 24 &&
              offsetof(DvbTimeRecord, hour) == 12 && offsetof(DvbTimeRecord, second) == 20);
// Marks a broadcast time without an offset. The clock is then still set, but the time zone and
// configuration item 16 keep their earlier values.
constexpr uint32_t kNoTimeOffset = 0x80000000u;

int tdtTime(ModuleDvb *me, uintptr_t p2) {
  if (!p2) return kMessageOk;
  const auto *t = reinterpret_cast<const DvbTimeRecord *>(p2);
  if (startUpActive(me)) {
    sendPageEvent(8080, 0);
    DVBC_LOG("%s[StartUp] TDT is ready !  tmnow=%u \n", kTag, static_cast<unsigned>(sdk_time_getMs()));
  }
  dvbcore_setUtcTime(t->year, t->month, t->day, t->hour, t->minute, t->second);
  if (t->offset != kNoTimeOffset) {
    // The casts go through int32_t so that a negative offset is sign-extended into the 64-bit
    // word: 0xFFFFFFFF arrives as -1, not as 4294967295. The configuration item below stores the
    // same signed value.
    dvbcore_setTimeZone(static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(t->offset))));
    if (ConfigureApi *api = Configure_getApi()) Configure_setValue(api, 16, static_cast<int32_t>(t->offset));
  }
  return kMessageOk;
}

// 1017: every directory of a carousel is known (the parameter, the carousel's ids record, is
// handed on as it is).
int ocGotDir(ModuleDvb *me, uintptr_t p2) {
  DVBC_LOG("%s[OC] a carousel is ready to open URLs (1017)\n", kTag);
  siMessage(me, 1017, p2);
  engineOp(31, p2);
  return kMessageOk;
}

int ocMissingFile(ModuleDvb *, uintptr_t p2) {
  DVBC_LOG("%s[OC] opening inexistent file: '%s'\n", kTag, text(p2));
  // The one handler in the table that answers -1. tavrixtvDVB returns it to the sender unchanged,
  // so there it looks the same as the answer for an unknown code.
  return kMessageFailed;
}

int ocOpenFailed(ModuleDvb *, uintptr_t p2) {
  DVBC_LOG("%s[OC] failed opening '%s'\n", kTag, text(p2));
  return kMessageOk;
}

int queryTimeout(ModuleDvb *, uintptr_t p2) {
  // In the query messages p2 is the address of the sender's 32-bit integer, which must be filled
  // before the handler returns. 120000 is the answer when configuration item 76 cannot be read.
  if (p2) *reinterpret_cast<int32_t *>(p2) = configItem(76, 120000);
  return kMessageOk;
}

int eitReady(ModuleDvb *, uintptr_t p2) {
  // Anything above bit 15 selects the event and the low half is its parameter: 0x00000005 sends
  // 8100 with 5, 0x00010005 sends 8110 with 5.
  sendPageEvent((p2 >> 16) == 0 ? 8100 : 8110, p2 & 0xFFFF);
  return kMessageOk;
}

int newEitEvents(ModuleDvb *, uintptr_t p2) {
  // The low 24 bits are the count and the top byte is a marker: 0xFF000003 logs a total of 3 with
  // the "actual P/F" note.
  DVBC_LOG("%s\n[EIT] got new EIT event: total %d%s", kTag, static_cast<int>(p2 & 0xFFFFFF),
           ((p2 >> 24) & 0xFF) == 0xFF ? " actual P/F" : "");
  return kMessageOk;
}

int versionChanged(ModuleDvb *me, uintptr_t p2) {
  // Nothing goes to the pages while the start-up run is active. The start-up manager keeps its own
  // NIT-changed flag and reports it with page event 8280 when the run ends.
  if (startUpActive(me)) return kMessageOk;
  // Operator 58 gets the kind of change: 0 to 2 travel as the parameter of 8041, 3 and 4 become
  // 8220 with 1 and 2, and larger values send nothing. For the other operators 0 is ignored and a
  // non-zero value sends 8041 with 0.
  if (theOperator() == 58) {
    if (p2 <= 2) sendPageEvent(8041, p2);
    else if (p2 == 3) sendPageEvent(8220, 1);
    else if (p2 == 4) sendPageEvent(8220, 2);
  } else if (p2 != 0) {
    sendPageEvent(8041, 0);
  }
  return kMessageOk;
}

int restrainKeys(ModuleDvb *, uintptr_t p2) {
  dvbcore_restrain_key(static_cast<int>(p2));
  return kMessageOk;
}

int queryOperatorKind(ModuleDvb *, uintptr_t p2) {
  if (p2) *reinterpret_cast<int32_t *>(p2) = theOperator() == 2 ? 1 : 6;
  return kMessageOk;
}

int queryZero(ModuleDvb *, uintptr_t p2) {
  if (p2) *reinterpret_cast<int32_t *>(p2) = 0;
  return kMessageOk;
}

int moduleFileRefresh(ModuleDvb *, uintptr_t p2) {
  if (!p2) return kMessageOk;
  const char *name = text(p2);
  DVBC_LOG("%s[MODULE_FILE_REFRESH] file '%s' has new version...time is:%u\n", kTag, name,
           static_cast<unsigned>(sdk_time_getMs()));
  // Tested before the viewer check and without leaving the function, so a ".dapx" file reaches the
  // application manager whether or not the stock viewer is active, and then takes the branches
  // below as well.
  if (containsNoCase(name, ".dapx")) engineOp(30, p2);
  if (stockApplicationActive()) {
    // While the viewer is active, only names holding ".htm" (thus also ".html") reach the
    // notification and the "control" slot. Data files go to the viewer's own notify, and another
    // name, such as "logo.png", is dropped. With the viewer inactive every name goes to the
    // "control" slot.
    if (containsNoCase(name, ".htm")) {
      dvbcore_notify(32, 49, p2);
      ocFileUpdate(name);
    } else if (containsNoCase(name, ".dat") || containsNoCase(name, "/update.xml")) {
      // The handlers can be removed between the activity check and this point, so the pointer is
      // loaded into a local and tested again before the call.
      if (void (*notify)(int, int, const char *) = g_stockNotify.load()) notify(32, 49, name);
    }
  } else {
    ocFileUpdate(name);
  }
  return kMessageOk;
}

int moduleVersionChanged(ModuleDvb *, uintptr_t p2) {
  if (p2)
    dvbcore_moduleVersionChanged(static_cast<int>(p2 >> 16), static_cast<int>(p2 & 0xFFFF));
  else
    DVBC_LOG("%s[DVB_MESSAGE_MODULE_VERSION_CHANGED] error\n", kTag);
  return kMessageOk;
}

// The font record of 1045: file name, charset name, size.
struct DvbFontReady {
  // The record and both strings belong to the sender and are used only during the call. The size
  // field is not read here: fontReady asks the opened file for its size.
  const char *fileName;
  const char *charset;
  int32_t size;
};

int fontReady(ModuleDvb *, uintptr_t p2) {
  if (!p2) return kMessageOk;
  const auto *font = reinterpret_cast<const DvbFontReady *>(p2);
  // Sent before the file is opened, so this notification goes out even when the font then cannot
  // be opened, read or installed.
  dvbcore_notify(kDvbMessage, 8360, 0);
  const intptr_t file = font->fileName ? sdk_file_open(font->fileName, "rb") : 0;
  if (!file) {
    DVBC_LOG("%s[DOWNLOAD FONT] failed to open '%s'?! \n", kTag, font->fileName ? font->fileName : "");
    return kMessageOk;
  }
  const int64_t size = sdk_file_size(file);
  std::vector<uint8_t> bytes;
  // An empty file, a failed size query that gives 0 or less, and a file over the limit all leave
  // the vector empty, so the single test below covers them. A file of exactly 16 MiB is still
  // accepted.
  if (size > 0 && size <= kFontLimit) bytes.resize(static_cast<size_t>(size));
  if (bytes.empty()) {
    DVBC_LOG("%s[DVB_MESSAGE_FONT_READY] fsfs error\n", kTag);
  } else if (sdk_file_read(file, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size())) {
    DVBC_LOG("%s[DVB_MESSAGE_FONT_READY] error\n", kTag);
  } else {
    // Reached only when one read delivered the whole file; a shorter read counts as an error and
    // installs nothing. The bytes live in the local vector and are gone once this function
    // returns.
    dvbcore_installFont(bytes.data(), font->charset, static_cast<int>(bytes.size()));
  }
  sdk_file_close(file);
  return kMessageOk;
}

// The {instance, callback} record of 1046, filled with the module and the large-file callback.
struct DvbLargeFileRequest {
  // The sender passes instance back as the callback's first argument. tavrix_large_file_proc
  // ignores it and keeps its state in one static object, so all senders share a single assembly.
  void *instance;
  ModuleDvbLargeFileProc callback;
};

int largeFileRequest(ModuleDvb *me, uintptr_t p2) {
  if (!p2) return kMessageOk;
  auto *request = reinterpret_cast<DvbLargeFileRequest *>(p2);
  request->instance = me;
  request->callback = tavrix_large_file_proc;
  return kMessageOk;
}

int sectionBufferQuery(ModuleDvb *, uintptr_t p2) {
  if (!p2) return kMessageOk;
  // The word is question and answer in one: its address goes to the buffer query, and the result,
  // cut to 32 bits, then overwrites it.
  auto *request = reinterpret_cast<uint32_t *>(p2);
  *request = static_cast<uint32_t>(dvbcore_getSectionBufferFree(request));
  return kMessageOk;
}

int searchStarted(ModuleDvb *, uintptr_t) {
  // Raises the flag that searchFinished lowers again, so a search has to end with message 1052 for
  // the "STANDBY" module to hear that it is over.
  standbyFlag15(1);
  return kMessageOk;
}

int newUrl(ModuleDvb *me, uintptr_t p2) {
  const uint64_t now = static_cast<uint64_t>(sdk_time_getMs());
  DVBC_LOG("%s[ATE] got a new URL to load: '%s'  time:%u--------------\n", kTag, text(p2), static_cast<unsigned>(now));
  // With an index page recorded at 5000 ms, a URL arriving at 24999 is ignored and one at 25000 is
  // opened. The separate recorded flag is needed because indexPageTime starts at 0: without it,
  // URLs would be held back while the clock reads less than 20000.
  if (p2 && (!me->indexPageRecorded || now >= me->indexPageTime + kIndexPageHold))
    dvbcore_control_openUrl(text(p2));
  else
    DVBC_LOG("%s but igore this change.....\n", kTag);
  return kMessageOk;
}

int carouselChanged(ModuleDvb *, uintptr_t p2) {
  DvbServicePlayManager_OCChanged(p2);  // the play manager's own carousel follows
  return kMessageOk;
}

int notify8361(ModuleDvb *, uintptr_t) {
  dvbcore_notify(kDvbMessage, 8361, 0);
  return kMessageOk;
}

int eitSearchFinished(ModuleDvb *, uintptr_t) {
  int32_t value = 0;
  DvbEitData_getProperty(dvbcore_getEitData(), 34, &value);
  // The cast to uint32_t keeps a negative value from being sign-extended to 64 bits. If the
  // property read leaves value alone, the event carries 0.
  sendPageEvent(8120, static_cast<uint32_t>(value));
  return kMessageOk;
}

int portHook(ModuleDvb *, uintptr_t p2) {
  dvbcore_onMessage1070(static_cast<int>(p2 >> 16), static_cast<int>(p2 & 0xFFFF));
  return kMessageOk;
}

int appMgrBootFinished(ModuleDvb *, uintptr_t p2) {
  DVBC_LOG("%sGET DVB_MESSAGE_APPMGR_BOOT_FINISHED  MESSAGE  p2= 0x%x , tmnow=%u \n", kTag, static_cast<unsigned>(p2),
           static_cast<unsigned>(sdk_time_getMs()));
  return kMessageOk;
}

// The VOD interface's callback (shell handle 11), when there is one.
void vodCallback(int code, int value) {
  // The layout expected behind shell handle 11: the instance first, then the callback that gets it
  // as first argument. The handle is fetched for each call, and a missing entry or callback is
  // skipped silently.
  struct VodEntry {
    void *instance;
    int (*callback)(void *instance, int code, int value);
  };
  const auto *vod = static_cast<const VodEntry *>(DVBSI_getHandle(11));
  if (vod && vod->callback) vod->callback(vod->instance, code, value);
}

int playForVod(ModuleDvb *, uintptr_t p2) {
  if (!p2) return kMessageOk;
  const auto *request = reinterpret_cast<const uint32_t *>(p2);  // {frequency, service id}
  // Fetched before the play starts, so the word given back with command 57 afterwards is the one
  // from before the switch. A zero channel skips the second command, while the VOD callback is
  // made either way.
  const intptr_t channel = DvbUser_invokeCtrl(nullptr, 23, 68, 1, 0);
  DvbServicePlayManager_playAV(static_cast<uint16_t>(request[1]), request[0]);
  if (channel) DvbUser_invokeCtrl(nullptr, 23, 57, channel, 0);
  vodCallback(1506, 1);
  return kMessageOk;
}

// ---- Play AV (message 1085) ----

constexpr int kTransportTypeItem = 251;  // configuration item: the delivery kind of the box
constexpr uint16_t kDefaultServiceAsk = 8888;
constexpr int kUserChannelList = 23;
constexpr int kUserDefaultChannel = 68;
constexpr intptr_t kDefaultChannelKey = 0x10002;
constexpr int kChannelService = 1;  // a user channel's property: its SDT service

static_assert(sizeof(DvbPlayAvRequest) == 19 * 4);
static_assert(offsetof(DvbPlayAvRequest, play) == 24 && offsetof(DvbPlayAvRequest, audioPid) == 36 &&
              offsetof(DvbPlayAvRequest, pcrPid) == 48 && offsetof(DvbPlayAvRequest, emmPid) == 68 &&
              offsetof(DvbPlayAvRequest, defaultFlag) == 72);

uint16_t low16(uint32_t word) { return static_cast<uint16_t>(word & 0xFFFF); }

// The service of the user database's default channel, or null.
SDTService *defaultChannelService() {
  const intptr_t channel = DvbUser_invokeCtrl(nullptr, kUserChannelList, kUserDefaultChannel, kDefaultChannelKey, 0);
  SDTService *service = nullptr;
  // service keeps its null when there is no channel or the property is not written, so callers
  // need to test only the returned pointer.
  if (channel) dvbcore_userChannelGetProperty(reinterpret_cast<void *>(channel), kChannelService, &service);
  return service;
}

// The request's own service play: the given transport, ids and PIDs in a zeroed record opened
// on the play manager's window.
void openRequestedPlay(const DvbPlayAvRequest &r) {
  // Value-initialised, so the fields not set below are 0, including the array entries after index
  // 0. With an unknown transport item, transportType also stays 0 and the play is opened all the
  // same.
  DVBServicePlay play{};
  switch (configItem(kTransportTypeItem, 0)) {
    case 0x43: play.transportType = 2; break;
    case 0x44: play.transportType = 1; break;
    default:
      DVBC_LOG("%sMESSAGE_PLAY_AV: error transport type = %d (unknow type) \n", kTag,
               static_cast<int>(configItem(kTransportTypeItem, 0)));
      break;
  }
  play.frequency = r.frequency;
  play.symbolRate = r.symbolRate;
  const uint32_t modulation = r.modulation & 0xFF;
  // Only 1 to 9 are taken over and everything else becomes 3. A modulation word of 0x104 is first
  // cut to 4 and kept, while 0x40 lies outside the range and gives 3.
  play.qam = modulation >= 1 && modulation <= 9 ? modulation : 3;
  play.originalNetworkId = low16(r.originalNetworkId);
  play.transportStreamId = low16(r.transportStreamId);
  play.serviceId = low16(r.serviceId);
  play.videoPid = low16(r.videoPid);
  play.audioPid = low16(r.audioPid);
  play.pcrPid = low16(r.pcrPid);
  play.audioType = low16(r.audioDecoderType);
  play.videoType = low16(r.videoDecoderType);
  play.audioMode = 0;
  play.emmPids[0] = low16(r.emmPid);
  play.ecmPids[0] = low16(r.ecmPid);
  play.ecmCaSysIDs[0] = low16(r.ecmCaSystemId);
  play.audioEcmPids[0] = low16(r.audioEcmPid);
  play.videoEcmPids[0] = low16(r.videoEcmPid);
  DvbServicePlayManager_openServicePlay(&play);
}

void playSelected(const DvbPlayAvRequest &r, uint16_t serviceId) {
  DvbServicePlayManager_playSelectAV(0, serviceId, low16(r.audioPid), low16(r.videoPid), low16(r.audioEcmPid),
                                     low16(r.videoEcmPid), low16(r.emmPid), low16(r.pcrPid));
}

// The request passes a series of gates (null, running search, network check, stop) before anything
// is played. Then a default service may be looked up, the tuner is set, and the play goes one of
// two ways: by service id, or, without an id, by the default service or the bare PIDs. The answer
// is 0 on each path, so the sender cannot tell a dropped request from a played one.
int playAv(ModuleDvb *me, uintptr_t p2) {
  if (!p2) return kMessageOk;
  DvbPlayAvRequest r;
  // Works on a copy because PIDs and the default flag are changed below and the sender's record
  // must stay as it was. memcpy also works for an address that is not aligned for 32-bit words.
  std::memcpy(&r, reinterpret_cast<const void *>(p2), sizeof r);
  uint16_t serviceId = low16(r.serviceId);
  DVBC_LOG("%sMESSAGE_PLAY_AV service_id = 0x%x \n", kTag, serviceId);
  // A running search is using the tuner, so the request is dropped without a stop, a tune or a
  // page event.
  if (searchMode(me) != 0) return kMessageOk;
  const int32_t op = theOperator();
  if (op == 2) {
    // Operator 2 only: the request must name the first network of the received NIT, otherwise it
    // is dropped. This stands before the play value is looked at, so a stop request with another
    // network id is dropped too.
    const uint16_t first = DvbNitManager_getFirstNetworkId(dvbnit_manager(siHandleProperty(me, 501)));
    if (first != low16(r.originalNetworkId)) {
      DVBC_LOG("%sMESSAGE_PLAY_AV network_id mismatched !! 0x%x != 0x%x \n", kTag, first,
               low16(r.originalNetworkId));
      return kMessageOk;
    }
  }
  const uint16_t play = low16(r.play);
  if (play == 0) {
    DvbServicePlayManager_stopAV(1);
    return kMessageOk;
  }
  // The unwanted half is switched off by zeroing its PID in the copy: with play 1 only the video
  // PID reaches playSelected or openRequestedPlay. The ECM PIDs are passed on as given.
  if (play == 1) r.audioPid = 0;
  if (play == 2) r.videoPid = 0;

  SDTService *fallback = nullptr;
  if (op == 30) {
    // For operator 30, service id 8888 means the same as the default flag. Setting serviceId to 0
    // sends the request past the service branch to the end of the function. The current service
    // (DVB/GET 3) is preferred, and the user's default channel is asked only when there is none.
    if (r.defaultFlag || serviceId == kDefaultServiceAsk) {
      r.defaultFlag = 1;
      serviceId = 0;
      ModuleDvb_dvbGet(me, 3, &fallback);
      if (!fallback) fallback = defaultChannelService();
    }
  } else if (r.defaultFlag) {
    fallback = defaultChannelService();
  }
  // Both stay zero without a default service. They are used only at the end of the function,
  // behind a test of fallback, where fallbackIds[2] is the service id.
  uint32_t fallbackFrequency = 0;
  uint16_t fallbackIds[3] = {};
  if (fallback) {
    SDTService_getProperty(fallback, SERVICE_PROP_FREQUENCY, &fallbackFrequency);
    SDTService_getProperty(fallback, SERVICE_PROP_IDS, fallbackIds);
  }

  // Tunes to the request's own parameters only when all three are given. With one of them 0, this
  // step is skipped and the play below still goes ahead.
  if (r.frequency && r.symbolRate && r.modulation && me->si)
    dvbsi_siTune(me->si, r.frequency, r.symbolRate, static_cast<uint8_t>(r.modulation & 0xFF), nullptr);

  if (serviceId != 0) {
    SDTService *service =
        me->si ? dvbsi_siGetService(me->si, low16(r.originalNetworkId), low16(r.transportStreamId), serviceId, 0)
               : nullptr;
    // A service known to the SI manager and wanted as a whole is played at the frequency of its
    // own record, not the one in the request. The two property calls can use me->si unchecked,
    // since service is non-null only when an SI manager was there to find it.
    if (service && play == 3) {
      uint32_t frequency = 0;
      SDTService_getProperty(service, SERVICE_PROP_FREQUENCY, &frequency);
      DvbServicePlayManager_playAV(serviceId, frequency);
      dvbsi_setSiProperty(me->si, 612, serviceId);
      dvbsi_setSiProperty(me->si, 613, 1);
    } else if (service) {
      playSelected(r, serviceId);
    } else {
      // The SI manager does not know the service, so the play has to be described from the request
      // alone. The current play is stopped before the new record is opened.
      DvbServicePlayManager_stopAV(1);
      openRequestedPlay(r);
    }
    return kMessageOk;
  }
  // The default service is used only if the request names no PIDs at all. An example is operator
  // 30 with id 8888 and both PIDs 0, which plays the current service at its frequency. One PID, or
  // no default service, leads to playSelected with service id 0.
  if (!low16(r.audioPid) && !low16(r.videoPid) && r.defaultFlag && fallback)
    DvbServicePlayManager_playAV(fallbackIds[2], fallbackFrequency);
  else
    playSelected(r, 0);
  return kMessageOk;
}

int newMail(ModuleDvb *, uintptr_t p2) {
  DVBC_LOG("%s send page event 5971 (%u)\n", kTag, static_cast<unsigned>(p2));
  dvbcore_broadcastMessage(257, 5971, p2);
  return kMessageOk;
}

int upgradeNotice(ModuleDvb *me, uintptr_t p2) {
  // The branches differ in the page events they send, but all end with dvbcore_restrain_key(0), an
  // unknown code included. 0xABCD does just that and returns without the closing log line. 3 and 4
  // send no event.
  switch (p2) {
    case 1: {
      int32_t value = 0;
      DvbMonitorMgr_ioctl(siHandleProperty(me, 582), 4, &value);
      if (theOperator() == 60) sendPageEvent(14501, 0);
      sendPageEvent(8381, static_cast<uint32_t>(value));
      break;
    }
    case 2:
      sendPageEvent(8380, 0);
      if (theOperator() == 60) sendPageEvent(14500, 0);
      break;
    case 3:
    case 4: break;
    case 0xABCD: dvbcore_restrain_key(0); return kMessageOk;
    default: DVBC_LOG("%s[StartUp] Upgrade Error!!  error code = %d \n", kTag, static_cast<int>(p2));
  }
  dvbcore_restrain_key(0);
  DVBC_LOG("%s[tavrixtvDVB] Send a event to notify upgrade.  p2: %d ...\n", kTag, static_cast<int>(p2));
  return kMessageOk;
}

int carouselVersion(ModuleDvb *me, uintptr_t p2) {
  uint32_t value25 = 0;
  // value25 is preset to 0, so if DVB/GET writes nothing, the change goes to the application
  // manager. Only the exact value 1 sends the page event instead. Message 1082 does not look at
  // this flag and informs the SI manager and the application manager.
  ModuleDvb_dvbGet(me, 25, &value25);
  if (value25 == 1)
    sendPageEvent(8021, 0);
  else
    engineOp(29, p2);
  return kMessageOk;
}

int carouselVersionSi(ModuleDvb *me, uintptr_t p2) {
  siMessage(me, 1082, p2);
  engineOp(29, p2);
  return kMessageOk;
}

int repopModule(ModuleDvb *, uintptr_t p2) {
  if (p2)
    dvbcore_demuxRepopModule(static_cast<int>(p2 >> 16), static_cast<int>(p2 & 0xFFFF));
  else
    DVBC_LOG("%s[DVB_MESSAGE_RE_POP_MODULE] error\n", kTag);
  return kMessageOk;
}

int stopAv(ModuleDvb *, uintptr_t) {
  DvbServicePlayManager_stopAV(1);
  return kMessageOk;
}

int windowPosition(ModuleDvb *, uintptr_t p2) {
  if (!p2) return kMessageOk;
  const uintptr_t sample = dvbcore_avmgr_getSample(dvbcore_avmgr_getHandle(), 5, 0);
  if (sample) dvbcore_avmgr_windowCtl(sample, 4, p2);
  return kMessageOk;
}

int startUpService(ModuleDvb *me, uintptr_t p2) {
  me->startUpServiceId = static_cast<uint16_t>(p2);
  return kMessageOk;
}

int psiV20Ready(ModuleDvb *me, uintptr_t) {
  me->psiState = 4;
  return kMessageOk;
}

int judgeTuneRow(ModuleDvb *me, uintptr_t p2) {
  // p2 packs two ids, the first in the high half: 0x00010002 gives 1 and 2. Messages 1044, 1070
  // and 1083 split their parameter the same way.
  if (me->si) dvbsi_siJudgeTune(me->si, static_cast<uint16_t>(p2 >> 16), static_cast<uint16_t>(p2 & 0xFFFF), 0, 0);
  return kMessageOk;
}

int emmUpgrade(ModuleDvb *me, uintptr_t p2) {
  void *loader = siHandleProperty(me, 604);
  if (loader && dvbsi_parts()->loaderSetProperty) dvbsi_parts()->loaderSetProperty(loader, 20, p2);
  return kMessageOk;
}

// ---- Search finished (1052) ----

void *userManager() {
  // Handle 26 is the address of a slot that holds the manager, not the manager itself, hence the
  // second dereference. Slot and content may each be missing, and both cases give null.
  auto *const *users = static_cast<DvbUserManager *const *>(DVBSI_getHandle(kUserManagerHandle));
  return users ? *users : nullptr;
}

// The SI engine's own managers are there (a test double of the SI manager has none).
bool siEngine(ModuleDvb *me) { return dvbnit_manager(siHandleProperty(me, 501)) != nullptr; }

void absentOnce(std::atomic<int> &once, const char *name) {
  if (once.exchange(1) == 0) DVBC_LOG("%s %s absent\n", kTag, name);
}

// What the result branches share, collected once by searchFinished before it picks a branch. The
// members are filled by position there, so a new or moved field has to be matched in that
// initialiser.
struct SearchEnd {
  ModuleDvb *me;
  DvbUserManager *users;
  uint32_t manualFrequency;
  uintptr_t channelList;
  int32_t channelCount;

  // The frequency matters only for search mode 2, where the services of one transport stream are
  // added; the other modes pass 0. Kind 2 rebuilds the lists from the SI engine, kind 1 trims
  // them.
  void rebuild(int mode, int kind) const { ModuleDvb_updateAllList(me, mode, kind, mode == 2 ? manualFrequency : 0); }
  void user(int command, int value) const { DvbUserManager_invokeCtrl(users, command, value); }
  void send(int code, uintptr_t value) const { sendPageEvent(code, value); }
  void category() const {
    // Called from several result branches, sometimes before and sometimes after the rebuild. While
    // the neighbour table or its entry is empty, the save is skipped and the rest of the branch
    // still runs.
    const ModuleDvbNeighbours *n = g_neighbours.load();
    if (n && n->saveCategoryInfo) {
      n->saveCategoryInfo(me->si);
      return;
    }
    static std::atomic<int> once{0};
    absentOnce(once, "DvbSiManager_saveCategoryInfo");
  }
  // The time-shift list takes the channels through its late slot; while nothing fills it the
  // module logs that once itself, leaving the slot's own absent notice to the slot's callers.
  void channels() const {
    if (!dvbcore_lateSlotFilled(28)) {
      static std::atomic<int> once{0};
      absentOnce(once, "tstv_setChannelList");
      return;
    }
    reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[28])(channelList, static_cast<uintptr_t>(channelCount), 0, 0, 0, 0);
  }
  void saveAll() const {
    // All five saves depend on the SI engine's NIT manager being there. Without it nothing is
    // written at all, instead of some of the files.
    if (!siEngine(me)) return;
    DvbServices_save(me->si, nullptr);
    DvbSi_save(me->si);
    DvbNitManager_saveAllDelivery(me->si);
    DvbBatManager_saveBouquets(me->si);
    DvbNitManager_saveNetworks(me->si);
  }
  void startUpDispatch(int kind, int value) const { DvbAppStartUpMgr_dispatch(kind, value); }
};

// What each search result does; true when the EPG store is emptied afterwards.
bool searchResult(const SearchEnd &end, uintptr_t result) {
  ModuleDvb *me = end.me;
  // The return value decides only whether searchFinished empties the EPG store; the monitors and
  // the EIT base are turned back on for every result, also an unknown one.
  switch (result) {
    case 1:
      if (theOperator() == 59) {
        if (DvbNitManager *nit = dvbnit_manager(siHandleProperty(me, 501))) DvbNitManager_updateBackupPsiSi(nit);
      }
      end.category();
      // The lists are rebuilt and the user database is told before 8010 goes out, so a page that
      // reacts to the event finds the new lists.
      end.rebuild(1, 2);
      end.user(11, 1);
      end.send(8010, 0);
      end.channels();
      return true;
    case 2:
    // 2 and 4 leave the lists alone but still have the EPG store emptied. 15 and 19 below send the
    // same event and keep the store.
    case 4: end.send(8011, 0); return true;
    case 3:
      end.category();
      end.rebuild(2, 2);
      end.user(11, 4);
      end.channels();
      end.send(8010, 0);
      return true;
    case 5:
      end.rebuild(1, 2);
      end.user(11, 2);
      return true;
    case 6:
      end.category();
      end.rebuild(2, 2);
      end.user(11, 4);
      return true;
    case 7:
    case 20:
      // Shared by 7 and 20; the only difference is the page event 8010 with 1 that 20 adds at the
      // end. Lists, user database and categories are updated before everything is saved.
      end.rebuild(1, 2);
      end.user(11, 3);
      end.category();
      end.saveAll();
      end.user(13, 255);
      if (result == 20) end.send(8010, 1);
      return true;
    case 8:
      end.user(16, 0);
      // Kind 1 with mode 1 empties the delivery, bouquet, network and service lists; they are not
      // filled again in this branch.
      end.rebuild(1, 1);
      return false;
    case 9:
      // A VOD stream's simple manual search: the VOD interface is told the search is over.
      vodCallback(1506, 1);
      return false;
    case 10: vodCallback(1506, 0); return false;
    case 11:
      // 11 and 12 report to the start-up manager (dispatch kind 11) and to the application manager
      // (command 28), with 1 and 0. Only 11 saves the tables. searchFinished also leaves user
      // manager property 6 alone for these two results.
      end.saveAll();
      end.rebuild(1, 2);
      end.category();
      end.startUpDispatch(11, 1);
      engineOp(28, 1);
      return true;
    case 12:
      engineOp(28, 0);
      end.rebuild(1, 2);
      end.startUpDispatch(11, 0);
      return false;
    case 14:
      end.send(8010, 0);
      end.rebuild(2, 2);
      end.user(11, 5);
      return true;
    case 15:
    case 19: end.send(8011, 0); return false;
    case 16:
      end.send(8386, 1);
      DVBC_LOG("%s[ModuleDvb_procEvent] buf==NULL || len==0 error\n", kTag);
      return false;
    case 17:
      // The NIT's record of the loader transport stream is removed before the page hears of it
      // through 8386 with 0.
      if (DvbNitManager *nit = dvbnit_manager(siHandleProperty(me, 501))) DvbNitManager_deleteLoaderTS(nit);
      end.send(8386, 0);
      return false;
    case 18:
      end.send(8010, 0);
      end.rebuild(1, 2);
      end.user(11, 8);
      return false;
    default: DVBC_LOG("%s[ModuleDvb_procEvent]ggd jinto defalut\n", kTag); return false;
  }
}

int searchFinished(ModuleDvb *me, uintptr_t result) {
  SearchEnd end{me, static_cast<DvbUserManager *>(userManager()), 0, 0, 0};
  int32_t value = 0;
  // Stays 0 when property 543 cannot be read, so a rebuild for mode 2 then runs with frequency 0.
  if (me->si && DvbSiManager_getProperty(me->si, 543, &value) == 0) end.manualFrequency = static_cast<uint32_t>(value);
  end.channelList = reinterpret_cast<uintptr_t>(siHandleProperty(me, 631));
  if (me->si) DvbSiManager_getProperty(me->si, 632, &end.channelCount);
  // Only remembered here: the EPG store is emptied at the very end, after the monitors have been
  // posted their message and the EIT base has been switched on again.
  const bool emptyEpg = searchResult(end, result);
  if (result != 11 && result != 12) {
    int32_t one = 1;
    DvbUserManager_setProperty(end.users, 6, &one);
  }
  standbyFlag15(0);
  DVBC_LOG("%s[DvbMonitorMgr_postMessage]  enable monitor after search finished! \n", kTag);
  DvbMonitorMgr_postMessage(siHandleProperty(me, 582), kDvbMessage, 6, static_cast<uintptr_t>(-1), 0);
  const DvbSiPartsNeighbour *parts = dvbsi_parts();
  if (void *eitBase = siHandleProperty(me, 590)) {
    if (parts->eitBaseSetProperty) parts->eitBaseSetProperty(eitBase, 2, 1);
    // The table's entries may be empty and are tested one by one. The outer test also skips this
    // when there is no EIT base, even if the result asked for an empty store.
    if (emptyEpg && parts->eitGetData && parts->eitInvalidateAll) parts->eitInvalidateAll(parts->eitGetData(eitBase));
  }
  return kMessageOk;
}

// ---- The pass-through codes ----

// The start-up run's step, taken only while the run is active (state bit 1).
void startUpStep(ModuleDvb *me, int message, uintptr_t p1, uintptr_t p2) {
  // The guard matters because DvbAppStartUpMgr_proc does not check this bit for its caller. Tune
  // results and timer queries reach the manager only through here, so they stop when the run ends;
  // tick also makes a direct call.
  if (me->state & 2u) DvbAppStartUpMgr_proc(static_cast<DvbAppStartUpMgr *>(me->startUpManager), message, p1, p2);
}

void tuneSucceeded(ModuleDvb *me, uintptr_t requestId) {
  // The SI manager hears of the switch first and the pages last, so a page that reacts to 8001
  // finds the SI side, the "STANDBY" flag and the start-up run already informed.
  siMessage(me, 1009, requestId);  // DVB_MESSAGE_TS_SWITCHED
  standbyLockFlag(1);
  startUpStep(me, 1009, 0, 0);
  sendPageEvent(8001, 0);
}

void tuneFailed(ModuleDvb *me, uintptr_t requestId) {
  // Read before the SI manager handles the failure, so the decisions below rest on the state in
  // which the tune failed, even if message 1010 changes it.
  const int32_t pending = loaderTunePending(me);
  siMessage(me, 1010, requestId);  // DVB_MESSAGE_TUNE_FAILED
  // The general failure event is held back while an upgrade's tune is pending; the page gets 8383
  // below instead. During a manual search that branch is not entered, and the pending mark stays
  // set.
  if (pending == 0) sendPageEvent(8002, 0);
  if (searchMode(me) == kManualSearch) {
    dvbcore_restrain_key(0);
  } else if (pending != 0) {
    // An upgrade's tune failed: the pending mark goes and the page is told the upgrade stream
    // cannot be received (8383 with 900).
    clearLoaderTunePending(me);
    dvbcore_restrain_key(0);
    sendPageEvent(8383, 900);
  }
  standbyLockFlag(0);
  startUpStep(me, 1010, 0, 0);
  DvbAppStartUpMgr_dispatch(10, 0);
}

void signalRegained(ModuleDvb *me, uintptr_t) {
  // The PAT filter of the current TS is looked after again, unless a search owns the tuner.
  if (searchMode(me) == 0) siMessage(me, 1118, 0);
  sendPageEvent(5550, 0);
}

void signalLost(ModuleDvb *, uintptr_t) { sendPageEvent(5551, 0); }

int noUpgradeInformation(ModuleDvb *, uintptr_t) {
  sendPageEvent(8385, 0);
  dvbcore_restrain_key(0);
  return kMessageOk;
}

int enableMonitors(ModuleDvb *me, uintptr_t) {
  DvbMonitorMgr_postMessage(siHandleProperty(me, 582), kDvbMessage, 9, 0, 0);
  return kMessageOk;
}

int dataDownloadFinished(ModuleDvb *me, uintptr_t p2) {
  siMessage(me, 8610, p2);
  sendPageEvent(8610, p2);
  return kMessageOk;
}

// Relay handlers return nothing, and dvbMessage answers 0 for them. They are searched before
// kMessages, so a code entered in both tables would reach only its relay row.
struct RelayRow {
  uintptr_t code;
  void (*handle)(ModuleDvb *me, uintptr_t parameter);
};
constexpr RelayRow kRelay[] = {
    {8001, tuneSucceeded},   // the tuner locked for the request in p2
    {8002, tuneFailed},      // the tuner failed the request in p2
    {5550, signalRegained},  // cable connected again
    {5551, signalLost},      // cable disconnected
};

const RelayRow *relayRow(uintptr_t code) {
  for (const RelayRow &row : kRelay)
    if (row.code == code) return &row;
  return nullptr;
}

// One row per DVB message or pass-through code: the code and what it does with p2.
struct MessageRow {
  uint32_t code;
  int (*handle)(ModuleDvb *me, uintptr_t p2);
};

// Searched from the top, so the order of rows is free, but a second row with the same code would
// never be reached. The codes have gaps: 1010, for one, has no row and answers -1. A number in
// angle brackets is the code sent on, which often differs from the row's own.
constexpr MessageRow kMessages[] = {
    {1002, noAction}, {1003, noAction}, {1004, fetchComplete}, {1005, noAction}, {1006, openUrlNow},
    {1007, connectionDown}, {1008, psiReady}, {1009, noAction}, {1012, tdtTime}, {1013, noAction},
    {1014, noAction}, {1015, noAction}, {1016, noAction}, {1017, ocGotDir}, {1026, ocMissingFile},
    {1027, ocOpenFailed}, {1028, sendParameter<8070>}, {1029, noAction}, {1030, sendParameter<8072>},
    {1031, noAction}, {1033, noAction}, {1034, queryTimeout}, {1035, eitReady}, {1036, newEitEvents},
    {1037, versionChanged}, {1038, noAction}, {1039, noAction}, {1040, restrainKeys}, {1041, queryOperatorKind},
    {1042, queryZero}, {1043, moduleFileRefresh}, {1044, moduleVersionChanged}, {1045, fontReady}, {1046, largeFileRequest},
    {1047, sectionBufferQuery}, {1048, noAction}, {1051, searchStarted}, {1052, searchFinished}, {1053, sendZero<8130>},
    {1055, sendParameter<8000>}, {1056, sendLow16<8101>}, {1057, noAction}, {1058, sendZero<8040>},
    {1059, sendZero<8122>}, {1060, sendZero<8081>}, {1061, noAction}, {1062, newUrl}, {1063, carouselChanged},
    {1066, notify8361}, {1067, sendZero<8050>}, {1068, eitSearchFinished}, {1069, sendZero<8121>},
    {1070, portHook}, {1071, sendLow16<8103>}, {1072, sendZero<8131>}, {1073, sendParameter<8140>},
    {1074, siMessageRow<1074>}, {1075, appMgrBootFinished}, {1076, appMgrBootFinished}, {1077, playForVod},
    {1078, newMail}, {1079, upgradeNotice}, {1080, carouselVersion}, {1081, noAction}, {1082, carouselVersionSi},
    {1083, repopModule}, {1084, noAction}, {1085, playAv}, {1086, stopAv}, {1087, windowPosition}, {1088, sendParameter<8022>},
    {1090, startUpService}, {1091, psiV20Ready}, {1092, noAction}, {1100, judgeTuneRow}, {1104, noAction},
    {1105, emmUpgrade}, {1106, sendParameter<8388>}, {1119, noAction},
    // Codes other DVB modules pass through the handler.
    {5300, sendZero<5300>}, {5301, sendZero<5301>}, {5902, sendParameter<5902>}, {6001, sendParameter<6001>},
    {6002, sendParameter<6002>}, {6003, sendParameter<6003>}, {6050, sendParameter<6050>},
    {6051, sendParameter<6051>}, {8023, sendZero<8023>}, {8042, sendZero<8042>}, {8170, sendZero<8170>},
    {8175, sendZero<8175>}, {8176, sendZero<8176>}, {8043, sendParameter<8043>}, {8071, sendParameter<8071>},
    {8132, sendParameter<8132>}, {8282, sendParameter<8282>}, {8306, sendParameter<8306>},
    {8307, sendParameter<8307>}, {8313, sendParameter<8313>}, {8355, sendParameter<8355>},
    {8390, sendParameter<8390>}, {8391, sendParameter<8391>}, {8111, sendLow16<8111>},
    {8385, noUpgradeInformation}, {8389, enableMonitors}, {8501, sendParameter<8501>},
    {8502, sendParameter<8502>}, {8510, sendParameter<8510>}, {8511, sendParameter<8511>},
    {8512, sendParameter<8512>}, {8513, sendParameter<8513>}, {8514, sendParameter<8514>},
    {8515, sendParameter<8515>}, {8516, sendParameter<8516>}, {8517, sendParameter<8517>},
    {8518, sendParameter<8518>}, {8519, sendParameter<8519>}, {8520, sendParameter<8520>},
    {8521, sendParameter<8521>}, {8522, sendParameter<8522>}, {8610, dataDownloadFinished},
};

const MessageRow *messageRow(uintptr_t code) {
  for (const MessageRow &row : kMessages)
    if (row.code == code) return &row;
  return nullptr;
}

// The boot advertisement's procedure, when there is an advertisement and a procedure.
void bootAd(int kind, uintptr_t p1, uintptr_t p2) {
  // Handle 3 goes through the start-up manager and is null while there is no advertisement. The
  // procedure comes from the neighbour table, which may be missing or incomplete, so all three are
  // tested.
  void *object = ModuleDvb_getHandle(3);
  const ModuleDvbNeighbours *n = g_neighbours.load();
  if (object && n && n->bootAdProc) n->bootAdProc(object, kind, p1, p2);
}

// The shell loop's tick (kind 0, under the dvbcore lock): a deferred tune failure, the user
// database's timer with the module's busy bit, the boot advertisement, the start-up run while
// it is active, the play manager, and the start-up run again (after its end only the contents
// that asked for it hear the tick).
void tick(ModuleDvb *me, int kind, uintptr_t p1, uintptr_t p2) {
  if (const uint32_t failure = me->deferredTuneFailure) {
    // Cleared before the handling, so a failure recorded while tuneFailed runs is kept for the
    // next tick and not wiped out. 0 means none is waiting, so a request id of 0 cannot be
    // deferred this way.
    me->deferredTuneFailure = 0;
    tuneFailed(me, failure);
  }
  auto *const *users = static_cast<DvbUserManager *const *>(DVBSI_getHandle(kUserManagerHandle));
  DvbUserManager_procEvent(users ? *users : nullptr, 0, static_cast<int>(p1), (me->state >> 1) & 1);
  bootAd(kind, p1, p2);
  // While the run is active the start-up manager gets the tick twice, here and at the end, with
  // the play manager in between. Once the run is over this call does nothing and only the last one
  // remains.
  startUpStep(me, kind, p1, p2);
  if (me->playManager) DvbServicePlayManager_procEvent(me->playManager, kind, p1, p2);
  DvbAppStartUpMgr_proc(static_cast<DvbAppStartUpMgr *>(me->startUpManager), kind, p1, p2);
}

// The browser's notices about the page it opens (kind 0x8006).
constexpr uintptr_t kHtmlOpenStart = 5975;
constexpr uintptr_t kHtmlOpenFinished = 5974;
constexpr int kUrlSize = 256;

void browserNotice(ModuleDvb *, uintptr_t code) {
  // Other notices leave before the URL is fetched, so they cost no browser call.
  if (code != kHtmlOpenStart && code != kHtmlOpenFinished) return;
  char url[kUrlSize] = {};
  const int fetched = dvbcore_control_getMainFrameUrl(url, kUrlSize);
  // Terminates the text even if the URL filled the whole buffer; the comparisons and the log below
  // rely on it.
  url[kUrlSize - 1] = 0;
  if (code == kHtmlOpenStart) {
    // An empty URL, as after a failed fetch, also counts as a page other than the play page and
    // resets the status.
    if (strcasecmp(url, "ui://play.html") != 0) DvbServicePlayManager_setStatus(0, 0);
    return;
  }
  const int32_t op = theOperator();
  // fetched is tested because a negative result means the URL was not obtained. The URL check of
  // the play manager is limited to these three operators.
  if ((op == 54 || op == 44 || op == 16) && fetched >= 0) DvbServicePlayManager_checkURL(url);
  // The application manager's URL history follows the page shown, whatever the operator.
  if (fetched >= 0 && url[0]) dvbcore_appMgrSetHistoryUrl(url);
  DVBC_LOG("UVO_MISC_HTML_OPEN_FINISHED  current url='%s' ret=%d tmnow=%d \n", url, fetched,
           static_cast<int>(sdk_time_getMs()));
}

int dvbMessage(ModuleDvb *me, uintptr_t p1, uintptr_t p2) {
  if (const RelayRow *row = relayRow(p1)) {
    row->handle(me, p2);
    return 0;
  }
  // The handler's own result becomes the answer, unlike for the relay rows above.
  if (const MessageRow *row = messageRow(p1)) return row->handle(me, p2);
  DVBC_LOG("%s[DVB/MESSAGE] unhandled message value=%d!!! \n", kTag, static_cast<int>(p1));
  return -1;
}

}  // namespace

void ModuleDvb_setStockHandlers(int (*isActive)(void), void (*notify)(int, int, const char *)) {
  const bool both = isActive && notify;
  // notify is stored first and isActive last, so on installation a thread that already sees the
  // viewer as active finds its notify in place. On removal notify goes first, which
  // moduleFileRefresh covers by testing it before the call.
  g_stockNotify.store(both ? notify : nullptr);
  g_stockActive.store(both ? isActive : nullptr);
}

extern "C" int tavrixtvDVB(void *instance, int kind, uintptr_t p1, uintptr_t p2) {
  auto *me = static_cast<ModuleDvb *>(instance);
  if (!me) return 0;
  switch (kind) {
    case kTick: tick(me, kind, p1, p2); return 0;
    case kTimers:
      // Unlike in tick, the start-up manager is not called a second time, so it hears nothing of
      // timers after the run. The advertisement comes last here, not first.
      startUpStep(me, kind, p1, p2);
      if (me->playManager) DvbServicePlayManager_procEvent(me->playManager, kind, p1, p2);
      bootAd(kind, p1, p2);
      return 0;
    case kDvbMessage: return dvbMessage(me, p1, p2);
    case kBrowserNotice: browserNotice(me, p1); return 0;
    default: return 0;
  }
}

extern "C" uint64_t ModuleDvb_indexPageTime(const char *url, int mode) {
  ModuleDvb *me = g_instance.load();
  if (!me) return 0;
  // Answered before url is looked at, so the reader may pass null.
  if (mode == 0) return me->indexPageTime;
  if (mode != 1 || !url || std::strlen(url) <= 6) return 0;
  const char *slash = std::strchr(url + 6, '/');
  if (slash && strcasecmp(slash + 1, "index.htm") == 0) {
    me->indexPageTime = static_cast<uint64_t>(sdk_time_getMs());
    me->indexPageRecorded = true;
  }
  return 0;
}

extern "C" int ModuleDvb_create(DvbShellModule *entry) {
  if (!entry) return 0;
  // Zeroed memory is part of the contract: state bits, deferred failure, index page time and flag
  // all have to start at 0. No constructor runs for the record.
  auto *me = static_cast<ModuleDvb *>(DVBC_CALLOC(1, sizeof(ModuleDvb)));
  if (!me) {
    DVBC_LOG("%s[ModuleDvb_new] out of memory\n", kTag);
    return 0;
  }
  me->shell = static_cast<DvbShell *>(DVBSI_getHandle(4));
  me->si = DvbSiManager_getHandle();
  // Published before the lists and the two managers are built, since the start-up manager's
  // operations find the module through ModuleDvb_getHandle and not through a parameter.
  g_instance.store(me);
  // Mode 1 with kind 2 fills all lists from what the SI engine already holds, so the module starts
  // with the known services.
  ModuleDvb_updateAllList(me, 1, 2, 0);
  me->playManager = DvbServicePlayManager_new();
  DvbAppStartUpMgr_new(me);
  *entry = DvbShellModule{};
  entry->handle = me;
  entry->proc = tavrixtvDVB;
  g_instance.store(me);
  DVBC_LOG("%s[ModuleDvb_new] create ModuleDvb end.  tmnow=%u \n", kTag, static_cast<unsigned>(sdk_time_getMs()));
  return 0;
}

extern "C" int ModuleDvb_destroy(DvbShellModule *entry) {
  if (!entry || !entry->handle) return 0;
  auto *me = static_cast<ModuleDvb *>(entry->handle);
  // compare_exchange_strong overwrites its first argument when it fails, so it gets a copy of me.
  // The global is cleared only if it still holds this record; another instance published meanwhile
  // stays in place.
  ModuleDvb *expected = me;
  g_instance.compare_exchange_strong(expected, nullptr);
  *entry = DvbShellModule{};
  // me was saved before the entry was cleared. The managers go before the lists and the record,
  // because the start-up manager still stops and releases its contents here; the record itself
  // must be freed last.
  DvbAppStartUpMgr_delete(static_cast<DvbAppStartUpMgr *>(me->startUpManager));
  if (me->playManager) DvbServicePlayManager_delete(me->playManager);
  moduleDvbFreeLists(me);
  DVBC_FREE(me);
  return 0;
}

extern "C" ModuleDvb *ModuleDvb_getInstance(void) { return g_instance.load(); }

namespace {
int initialize() { return 0; }
// The shell's start, just before its "dvb-si" thread exists: the start-up run begins.
int start() {
  // Without a module only the start-up run is skipped; the EPG mode is entered in both cases.
  if (ModuleDvb *me = g_instance.load()) DvbAppStartUpMgr_start(static_cast<DvbAppStartUpMgr *>(me->startUpManager));
  dvbcore_enterEpgMode(0, 0);
  return 0;
}
// The shell's value entry: 3 the current service's three ids (0 while there is none), any
// other command as DVB/GET.
int seamGetValue(int command, void *out) {
  // Answers 1 for each command except 3, whatever DVB/GET did with it. For 3 the service pointer
  // is replaced by its three ids in out, and 1 means they were really written.
  if (command != 3) {
    ModuleDvb_dvbGet(nullptr, command, out);
    return 1;
  }
  SDTService *service = nullptr;
  ModuleDvb_dvbGet(nullptr, 3, &service);
  return service && out && SDTService_getProperty(service, SERVICE_PROP_IDS, out) == 0 ? 1 : 0;
}
int seamSetValue(void *module, int command, uintptr_t value) {
  return ModuleDvb_dvbSet(static_cast<ModuleDvb *>(module), command, value);
}
uintptr_t lateGetValue(uintptr_t module, uintptr_t command, uintptr_t out, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(
      ModuleDvb_dvbGet(reinterpret_cast<ModuleDvb *>(module), static_cast<int>(command), reinterpret_cast<void *>(out)));
}
// "dvbcore" slot 36: the loader stream's PID, -1 as the word's two's complement.
uintptr_t lateLoaderStream(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  // The cast through intptr_t extends the sign, so -1 fills the whole word and a caller that casts
  // back to a signed type gets -1 again.
  return static_cast<uintptr_t>(static_cast<intptr_t>(ModuleDvb_getLoaderStream()));
}

// Filled by position, so the order must follow the fields of DvbcModuleDvbNeighbour. The object is
// static because ModuleDvb_install hands over its address.
const DvbcModuleDvbNeighbour kSeam = {ModuleDvb_create, ModuleDvb_destroy,     initialize,
                                      start,            seamGetValue,          seamSetValue,
                                      ModuleDvb_gbkToPinyin, ModuleDvb_channelNameSortKey};
}  // namespace

extern "C" void ModuleDvb_setNeighbours(const ModuleDvbNeighbours *table) { g_neighbours.store(table); }

extern "C" void ModuleDvb_install(void) {
  // Each entry set here has its counterpart in ModuleDvb_uninstall, so a slot added to one must be
  // added to the other. Otherwise the "dvbcore" table keeps pointing into a module that was taken
  // out.
  dvbcore_setModuleDvbNeighbour(&kSeam);
  dvbcore_setLateSlot(36, lateLoaderStream);
  dvbcore_setLateSlot(56, lateGetValue);
  StringQueue_install();
}
extern "C" void ModuleDvb_uninstall(void) {
  dvbcore_setModuleDvbNeighbour(nullptr);
  dvbcore_setLateSlot(36, nullptr);
  dvbcore_setLateSlot(56, nullptr);
  StringQueue_uninstall();
}
