// The application-manager functions of the DVB core (see dvbc_appmgr.h): one engine command
// each, through the application manager table, and the broadcast applications of the AIT.
#include "dvbc_appmgr.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dvb_ait.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_mem.h"
#include "sdk_ffs.h"

namespace {

// Engine commands.
enum : int {
  // Each operation has its own argument shape: a plain id in the argument word, the address of a
  // count or record the engine fills, or the address of a slot read as a key and overwritten with
  // the answer. The shape has to match the operation, because nothing here checks it.
  kQuickInstall = 1,
  kDownload = 2,
  kInstall = 3,
  kPreload = 4,
  kUninstall = 5,
  kDeleteAll = 6,
  kClearUpdating = 7,
  kExit = 8,
  kStartup = 9,
  kDownloadCount = 11,
  kItemCount = 12,
  kItemByIndex = 13,
  kCurrentItem = 14,
  kFailedMainCount = 16,
  kFailedMainIds = 17,
  kItemById = 18,
  kExpiredItem = 19,
  kMapUrl = 23,
  kBootUser = 32,
  kDisplayTime = 33,
};

// Registry item properties.
enum : int {
  // The value behind a property also varies: ids, sizes and priority are 32-bit words, the version
  // and storage are texts copied into the caller's buffer, and the source and end time come back
  // as pointers.
  kPropId = 1,
  kPropVersion = 3,
  kPropAddressCount = 6,
  kPropAddress = 7,
  kPropSize = 8,
  kPropSource = 9,
  kPropStorage = 12,
  kPropEndTime = 13,
  kPropPriority = 14,
  kPropMonitorType = 17,
  kPropProductId = 20,
  kPropUpdate = 21,
  kPropCancelUpdate = 22,
};

// Broadcast application properties.
enum : int { kAitName = 4, kAitEntryUrl = 7 };

// Text buffer size including the terminating zero, so at most 259 characters are kept.
constexpr size_t kTextRoom = 260;
constexpr int kBootFromCarousel = 1;
constexpr int kBootFromHttp = 0;

// Property 7's in/out record: the address index and the text it is written into.
struct AddressRequest {
  uint32_t index;
  char *buffer;
};

// A command word that holds a 32-bit key on the way in and an item (or null) on the way out.
union LookUp {
  // The union is wider than the key where pointers have 64 bits. The item is meaningful only
  // because the engine overwrites the slot; an operation that left it alone would hand the key
  // back as a pointer.
  int32_t key;
  AppRegItem *item;
};

// The display-time request: 12 bytes of type, then the time the engine writes.
struct DisplayTimeRequest {
  uint8_t type[12];
  int32_t time;
};

// This overload sends the value itself as the argument word; the template below sends the address
// of a caller's variable, through which the engine can write its answer.
int command(AppMgrEngine *engine, int op, uintptr_t argument) { return dvbcore_appMgrIoctrl(engine, op, argument); }
template <typename T>
int command(AppMgrEngine *engine, int op, T *argument) {
  return dvbcore_appMgrIoctrl(engine, op, reinterpret_cast<uintptr_t>(argument));
}

// At most size - 1 characters of text, terminated; nothing without a buffer.
void copyOut(char *buffer, int size, const char *text) {
  // The text must not be null, since its length is taken unconditionally. With size 5, "update"
  // becomes "upda"; with size 1 only the terminator is written.
  if (!buffer || size <= 0) return;
  const size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// Only the low 16 bits decide, matching the cut the callers make before sending the id: -1 and
// 0x1FFFF are both refused, while 0x10000 passes and is sent as 0.
bool refusedId(int id) { return (id & 0xFFFF) == 0xFFFF; }

// The engine's return code is not looked at; a null item is the sign that nothing was found.
AppRegItem *lookUp(AppMgrEngine *engine, int op, int32_t key) {
  LookUp slot{};
  slot.key = key;
  command(engine, op, &slot);
  return slot.item;
}

// A null record yields a null item, so the callers need a single check for "no record" and "no
// such application".
AppRegItem *itemOf(AppMgrEngine *engine, const DvbAppRecord *record) {
  return record ? lookUp(engine, kItemById, record->applicationId) : nullptr;
}

uint32_t itemWord(AppRegItem *item, int property) {
  // Starts at zero so that a property the registry does not write reads as 0 instead of stack
  // contents.
  uint32_t word = 0;
  dvbcore_appItemGetProperty(item, property, &word, sizeof word);
  return word;
}

// The registry property code of an application text.
int textProperty(int code) {
  // Zero doubles as "unknown code", which APPMGR_getAppProperty refuses before it touches the
  // caller's buffer.
  switch (code) {
    case 1: return 2;   // name
    case 2: return 4;   // main page
    case 3: return 5;   // exit page
    case 6: return 10;  // location
    case 7: return 11;  // entry
    case 8: return 16;  // current type URL
    case 9: return 19;  // base URL: not kept by the registry, read as empty
    default: return 0;
  }
}

// Every address of the item behind the previous one, each only when it fits with its zero.
int copyAddresses(AppRegItem *item, char *buffer, int size) {
  const uint32_t count = itemWord(item, kPropAddressCount);
  // Without a buffer the answer is the number of addresses the item reports; with one it is the
  // number actually copied, which can be smaller.
  if (!buffer || size <= 0) return static_cast<int>(count);
  size_t used = 0;
  int copied = 0;
  for (uint32_t i = 0; i < count; ++i) {
    char text[kTextRoom] = {};
    AddressRequest request{i, text};
    // The size passed is the room of the text, not of the request record that carries its address.
    dvbcore_appItemGetProperty(item, kPropAddress, &request, sizeof text);
    const size_t n = strnlen(text, sizeof text - 1);
    // An address that does not fit is passed over and later, shorter ones are still tried. With 10
    // bytes, "abcd" takes 5, "abcdefgh" would need 9 and is skipped, and "xyz" takes 4, so two are
    // copied. Used never exceeds size, which keeps the unsigned subtraction from wrapping.
    if (n == 0 || n + 1 > static_cast<size_t>(size) - used) continue;
    std::memcpy(buffer + used, text, n + 1);
    used += n + 1;
    ++copied;
  }
  return copied;
}

// The service is found by the three ids alone, so a record stays usable as a key without holding a
// pointer into the SI manager. Null means there is no manager or no such service.
SDTService *serviceOf(const DvbServiceAppRecord *record) {
  DvbSiManager *si = DvbSiManager_getHandle();
  if (!si) return nullptr;
  return DvbSiManager_getService(si, record->originalNetworkId, record->transportStreamId, record->serviceId, 0);
}

// Property 39 reads the index from its value and writes the application over it.
DvbAitApp *serviceApp(SDTService *service, int32_t index) {
  // The slot is as large and as aligned as a pointer because one is written over the 4-byte index.
  // On failure it may still hold the index, hence the return before it is read as an address.
  alignas(void *) unsigned char slot[sizeof(void *)] = {};
  std::memcpy(slot, &index, sizeof index);
  if (SDTService_getProperty(service, SERVICE_PROP_APP, slot) != 0) return nullptr;
  DvbAitApp *app = nullptr;
  std::memcpy(&app, slot, sizeof app);
  return app;
}

int32_t serviceAppCount(SDTService *service) {
  int32_t count = 0;
  if (SDTService_getProperty(service, SERVICE_PROP_APP_COUNT, &count) != 0) return 0;
  // A negative count becomes 0, so a loop over the applications does not run.
  return std::max(count, 0);
}

}  // namespace

// Null when the shell does not exist or has no module under this handle. The callers look the
// engine up on each call, after taking the guard, and do not keep the pointer.
extern "C" AppMgrEngine *dvbcore_appMgrEngine(void) {
  if (!dvbsi_shell()) return nullptr;
  auto *module = static_cast<DvbShellModule *>(DVBSI_getHandle(100));
  return module ? static_cast<AppMgrEngine *>(module->handle) : nullptr;
}

// Either URL may be null, but not both. The engine's return code is ignored: the outcome is the id
// it leaves in the request.
extern "C" int APPMGR_download(const char *referenceUrl, const char *url, int quick) {
  if (!referenceUrl && !url) return 0;
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  DvbAppDownloadRequest request{0, referenceUrl, url, 0};
  command(engine, quick ? kQuickInstall : kDownload, &request);
  // Registry ids start at 1: -1 is a download the engine refused, 0 one it had no id for.
  return request.id > 0 ? 1 : 0;
}

extern "C" int APPMGR_getDownloadLength(void) {
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  int32_t count = 0;
  if (engine) command(engine, kDownloadCount, &count);
  return count;
}

// Asks the file system directly, so it works without the engine and takes no guard.
extern "C" int APPMGR_getFreeMemory(void) { return sdk_ffs_app_free_space(1); }

extern "C" int APPMGR_install(int downloadId, int preload) {
  if (refusedId(downloadId)) return 0;
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  // The id travels by value, cut to 16 bits before it is widened so that a negative int is not
  // sign-extended: -2 is sent as 0xFFFE. The result 1 means that the command was issued, not that
  // the installation succeeded.
  command(engine, preload ? kPreload : kInstall, static_cast<uintptr_t>(static_cast<uint16_t>(downloadId)));
  return 1;
}

extern "C" int APPMGR_uninstall(int applicationId) {
  if (refusedId(applicationId)) return 0;
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  // As for an installation, 1 reports only that the command was given to the engine.
  command(engine, kUninstall, static_cast<uintptr_t>(static_cast<uint16_t>(applicationId)));
  return 1;
}

extern "C" int APPMGR_deleteAll(void) {
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  // The typed zero selects the by-value overload; this command carries no data.
  command(engine, kDeleteAll, uintptr_t{0});
  return 1;
}

extern "C" int APPMGR_clearUpdatingAppRecords(void) {
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  command(engine, kClearUpdating, uintptr_t{0});
  return 1;
}

// The engine reads a non-null argument as a confirmed exit and null as a cancelled one.
extern "C" int APPMGR_exit(int value) {
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  int32_t confirm = value ? 1 : 0;
  // Here the engine's own return code is the result, reduced to 0 or 1.
  return command(engine, kExit, confirm ? &confirm : nullptr) != 0 ? 1 : 0;
}

extern "C" int APPMGR_startup(void) {
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  // The answer comes through this variable, which stays 0 if the engine writes nothing.
  int32_t ended = 0;
  command(engine, kStartup, &ended);
  return ended ? 1 : 0;
}

extern "C" int APPMGR_getMapURL(const char *key, char *buffer, int size) {
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  // The slot goes in pointing at the key and comes back pointing at the mapped URL, or null when
  // there is none. The text is copied while the guard is held and is not freed here.
  const char *slot = key;
  command(engine, kMapUrl, &slot);
  if (!slot) return 0;
  copyOut(buffer, size, slot);
  return 1;
}

// Takes no guard itself; the callers in this file already hold it while they use the item. The
// result is 1 or 0, so APPMGR_getApps can add it to its count directly.
extern "C" int APPMGR_fillAppRecord(void *entry, DvbAppRecord *record) {
  auto *item = static_cast<AppRegItem *>(entry);
  if (!item || !record) return 0;
  record->applicationId = static_cast<uint16_t>(itemWord(item, kPropId));
  char version[kTextRoom] = {};
  dvbcore_appItemGetProperty(item, kPropVersion, version, sizeof version);
  unsigned major = 0, minor = 0;
  // Both parts must parse: "2.13" gives 2 and 13, while "2" leaves the record's version fields as
  // the caller had them.
  if (std::sscanf(version, "%u.%u", &major, &minor) == 2) {
    record->versionMajor = static_cast<uint8_t>(major);
    record->versionMinor = static_cast<uint8_t>(minor);
  }
  record->productId = itemWord(item, kPropProductId);
  record->size = itemWord(item, kPropSize);
  record->monitorType = itemWord(item, kPropMonitorType);
  const int32_t *endTime = nullptr;
  dvbcore_appItemGetProperty(item, kPropEndTime, &endTime, sizeof endTime);
  // The registry hands out a pointer to the end time, and a null one leaves the field untouched.
  if (endTime) std::memcpy(record->endTime, endTime, sizeof record->endTime);
  char storage[kTextRoom] = {};
  dvbcore_appItemGetProperty(item, kPropStorage, storage, sizeof storage);
  copyOut(record->storage, sizeof record->storage, storage);
  // Only the low two bits are kept, so a stored 6 is reported as 2.
  record->priority = itemWord(item, kPropPriority) & 0x3u;
  return 1;
}

extern "C" int APPMGR_getApps(DvbAppRecord *records, int capacity) {
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  int32_t count = 0;
  command(engine, kItemCount, &count);
  // Without room for records the answer is the total, which lets a caller size its array first.
  if (!records || capacity <= 0) return count;
  // Record 0 is the engine's last entry; a capacity above the count fills count records.
  const int n = std::min(static_cast<int>(count), capacity);
  int filled = 0;
  for (int i = 0; i < n; ++i) {
    // With 5 entries and a capacity of 3, the indexes asked for are 4, 3 and 2. Records are placed
    // by the number filled, not by i, so a missing item leaves no gap.
    AppRegItem *item = lookUp(engine, kItemByIndex, count - 1 - i);
    if (item) filled += APPMGR_fillAppRecord(item, &records[filled]);
  }
  return filled;
}

namespace {
int recordOf(int op, DvbAppRecord *record) {
  if (!record) return 0;
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  // Starts null, so an operation that reports no item gives 0 and leaves the record alone.
  AppRegItem *item = nullptr;
  command(engine, op, &item);
  return item ? APPMGR_fillAppRecord(item, record) : 0;
}
}  // namespace

extern "C" int APPMGR_getCurrentApp(DvbAppRecord *record) { return recordOf(kCurrentItem, record); }
extern "C" int APPMGR_getExpiredApp(DvbAppRecord *record) { return recordOf(kExpiredItem, record); }

extern "C" int APPMGR_getAppById(int applicationId, DvbAppRecord *record) {
  if (!record) return 0;
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  AppRegItem *item = lookUp(engine, kItemById, static_cast<uint16_t>(applicationId));
  return item ? APPMGR_fillAppRecord(item, record) : 0;
}

extern "C" int APPMGR_getFailedMainApps(uint16_t *ids, int capacity) {
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  int32_t count = 0;
  command(engine, kFailedMainCount, &count);
  if (!ids || capacity <= 0 || count <= 0) return count;
  // The fill command is not told a capacity, so it gets a buffer for the whole list and only the
  // part that fits is copied on. Count and list are read under one guard because the first sizes
  // the buffer for the second.
  auto *all = static_cast<uint16_t *>(DVBC_CALLOC(static_cast<size_t>(count), sizeof(uint16_t)));
  if (!all) return count;
  command(engine, kFailedMainIds, all);
  const int n = std::min(static_cast<int>(count), capacity);
  std::memcpy(ids, all, static_cast<size_t>(n) * sizeof(uint16_t));
  DVBC_FREE(all);
  return n;
}

extern "C" int APPMGR_getAppProperty(const DvbAppRecord *record, int code, char *buffer, int size) {
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  AppRegItem *item = itemOf(engine, record);
  if (!item) return 0;
  // For the addresses the result is a number, not the 0 or 1 of the other codes.
  if (code == 4) return copyAddresses(item, buffer, size);
  if (code == 5) {
    // The source arrives as a pointer, so only the caller's buffer limits its length, not the
    // 260-byte text room.
    const char *source = nullptr;
    dvbcore_appItemGetProperty(item, kPropSource, &source, sizeof source);
    if (!source) return 0;
    copyOut(buffer, size, source);
    return 1;
  }
  const int property = textProperty(code);
  if (property == 0) return 0;
  char text[kTextRoom] = {};
  dvbcore_appItemGetProperty(item, property, text, sizeof text);
  text[sizeof text - 1] = '\0';
  // Copied even when empty: the caller then gets an empty string along with the result 0.
  copyOut(buffer, size, text);
  return text[0] ? 1 : 0;
}

extern "C" int APPMGR_control(const DvbAppRecord *record, const char *word, int value) {
  // The word is checked, ignoring case, before the guard is taken, so an unknown one never reaches
  // the engine.
  if (!word) return 0;
  int property = 0;
  if (strcasecmp(word, "update") == 0)
    property = kPropUpdate;
  else if (strcasecmp(word, "cancelUpdate") == 0)
    property = kPropCancelUpdate;
  else
    return 0;
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  AppRegItem *item = itemOf(engine, record);
  if (!item) return 0;
  dvbcore_appItemSetProperty(item, property, value);
  return 1;
}

extern "C" int APPMGR_getBootUser(void) {
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  int32_t flags = 0;
  command(engine, kBootUser, &flags);
  // Only bit 0 is reported: flags of 3 give 1 and flags of 2 give 0.
  return flags & 1;
}

extern "C" int APPMGR_getDisplayTimeByAppType(const int32_t *values) {
  if (!values) return 0;
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  DisplayTimeRequest request{};
  // Reads 12 bytes, so the caller must supply at least three 32-bit values.
  std::memcpy(request.type, values, sizeof request.type);
  command(engine, kDisplayTime, &request);
  return request.time;
}

extern "C" int APPMGR_getUpdatingTimeIds(uint16_t transportStreamId, uint16_t serviceId, uint16_t *ids, int capacity) {
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  const int count = dvbcore_appMgrGetPromptIdCount(engine, transportStreamId, serviceId);
  // A call without a buffer returns the number of ids; otherwise the result is the number copied.
  if (count <= 0 || !ids || capacity <= 0) return count;
  auto *all = static_cast<uint16_t *>(DVBC_CALLOC(static_cast<size_t>(count), sizeof(uint16_t)));
  if (!all) return count;
  dvbcore_appMgrGetPromptIds(engine, transportStreamId, serviceId, all, count);
  const int n = std::min(count, capacity);
  std::memcpy(ids, all, static_cast<size_t>(n) * sizeof(uint16_t));
  DVBC_FREE(all);
  // The logged count is the total, while the loop lists only the copied ids: with 5 ids and a
  // capacity of 2, it shows count = 5 and two ids.
  DVBC_LOG("APPMANAGER.getUpdatingTimeIds tsid = 0x%x, serviceid = 0x%x, count = %d [", transportStreamId, serviceId,
           count);
  for (int i = 0; i < n; ++i) DVBC_LOG(" %d ", ids[i]);
  DVBC_LOG("]\n");
  return n;
}

extern "C" int APPMGR_getPromptContent(uint16_t transportStreamId, uint16_t serviceId, int promptId, char *buffer,
                                       int size, int defaultContent) {
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  DVBC_LOG("[dvbc][APPMGR_getPromptContent] tsid:%d,service id:%d, prompt id:%d\n", transportStreamId, serviceId,
           static_cast<uint16_t>(promptId));
  const int flag = defaultContent ? 1 : 0;
  const int length = dvbcore_appMgrGetPromptContentLength(engine, transportStreamId, serviceId, promptId, flag);
  if (length <= 0 || !buffer || size <= 0) return length;
  // The length excludes the terminator, so one byte is added here and in the size given to the
  // engine.
  auto *text = static_cast<char *>(DVBC_CALLOC(static_cast<size_t>(length) + 1, 1));
  if (!text) return length;
  dvbcore_appMgrGetPromptContent(engine, transportStreamId, serviceId, promptId, flag, text, length + 1);
  text[length] = '\0';
  copyOut(buffer, size, text);
  DVBC_LOG("APPMANAGER.getTimeIdContent/getTimeIdDefaultContent len = %d content = %s\n", length, buffer);
  DVBC_FREE(text);
  // The full length is returned even when the text was cut: 100 characters into a buffer of 20
  // leave 19 there and return 100. A buffer of length + 1 holds everything.
  return length;
}

extern "C" int APPMGR_setBootChannel(const DVBDelSys *delivery, uint16_t serviceId, const char *baseUrl) {
  if (!delivery && !baseUrl) return 0;
  dvbcore::CoreGuard guard;
  AppMgrEngine *engine = dvbcore_appMgrEngine();
  if (!engine) return 0;
  // A delivery takes precedence, and a base URL passed with it is ignored.
  if (delivery) {
    DvbAppBootLink link{};
    // Frequency and symbol rate go into the link with their decimal digits as hex digits: 2590000
    // becomes 0x02590000.
    link.frequency = DVBDelSys_decimalToBcd(DVBDelSys_getFrequency(delivery));
    link.symbol_rate = DVBDelSys_decimalToBcd(DVBDelSys_getSymbolRate(delivery));
    link.modulation = DVBDelSys_modulationToCore(static_cast<uint32_t>(DVBDelSys_getModulation(delivery))) & 0xFFu;
    link.service_id = serviceId;
    // The engine reads a record only for a carousel boot; any other source is a URL text.
    dvbcore_appMgrLinkNetwork(engine, &link, kBootFromCarousel);
  } else {
    dvbcore_appMgrLinkNetwork(engine, baseUrl, kBootFromHttp);
  }
  return 1;
}

// ---- Broadcast applications ----

extern "C" int APPMGR_fillServiceAppRecord(const DvbAitApp *app, DvbServiceAppRecord *record) {
  if (!app || !record) return 0;
  record->originalNetworkId = app->original_network_id;
  record->transportStreamId = app->transport_stream_id;
  record->serviceId = app->service_id;
  record->componentTag = app->component_tag;
  record->controlCode = app->application_control_code;
  record->applicationType = static_cast<uint16_t>(app->application_type);
  record->applicationId = app->application_id;
  record->organisationId = app->organisation_id;
  // Cut to 16 bits: a timeout of 70000 would be stored as 4464.
  record->timeout = static_cast<uint16_t>(app->app_timeout);
  return 1;
}

extern "C" DvbAitApp *APPMGR_findAitApp(const DvbServiceAppRecord *record) {
  if (!record) return nullptr;
  // The guard taken here ends with this function, but the returned application still belongs to
  // its service. Callers that go on to use it therefore take the guard first and hold it across
  // both steps.
  dvbcore::CoreGuard guard;
  SDTService *service = serviceOf(record);
  if (!service) return nullptr;
  const int32_t count = serviceAppCount(service);
  for (int32_t i = 0; i < count; ++i) {
    DvbAitApp *app = serviceApp(service, i);
    // Within the service the component tag alone decides, and the first match wins; the record's
    // application and organisation ids are not compared.
    if (app && app->component_tag == record->componentTag) return app;
  }
  return nullptr;
}

extern "C" int APPMGR_getAppName(const DvbServiceAppRecord *record, char *buffer, int size) {
  dvbcore::CoreGuard guard;
  DvbAitApp *app = APPMGR_findAitApp(record);
  const char *name = nullptr;
  // A missing name gives 0 and leaves the buffer untouched, unlike an empty path in
  // APPMGR_getAppPath.
  if (!app || DvbAitApp_getProperty(app, kAitName, &name) != 0 || !name) return 0;
  copyOut(buffer, size, name);
  return 1;
}

extern "C" int APPMGR_getAppPath(const DvbServiceAppRecord *record, char *buffer, int size) {
  dvbcore::CoreGuard guard;
  DvbAitApp *app = APPMGR_findAitApp(record);
  if (!app) return 0;
  char url[DVB_AIT_URL_SIZE] = {};
  // The return code is not checked: the buffer was zeroed, so an unwritten URL yields an empty
  // string and the result is still 1.
  DvbAitApp_getProperty(app, kAitEntryUrl, url);
  url[sizeof url - 1] = '\0';
  copyOut(buffer, size, url);
  return 1;
}

extern "C" int APPMGR_closedNotify(const DvbServiceAppRecord *record) {
  dvbcore::CoreGuard guard;
  DvbAitApp *app = APPMGR_findAitApp(record);
  if (!app) return 0;
  // Called with the guard still held, so the application found above is used under the same guard.
  dsmcc_closeNotify(app);
  return 1;
}
