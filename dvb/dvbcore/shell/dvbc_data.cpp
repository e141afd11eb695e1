// The SI data control (see dvbc_data.h): the page and module entry points that change stored
// SI data or steer the shell without tuning, and the data operations the shell loop runs.
//
// Locks: the dvbcore lock before the shell mutex (dvbc_shell.h). CoreLock takes the dvbcore
// lock only when the calling thread does not hold it already (the lock is not recursive; the
// shell loop holds it around operation 8), so the same helpers serve both paths.
#include "dvbc_data.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "configure.h"
#include "dvb_si.h"
#include "dvbc_backup.h"
#include "dvbc_guards.h"
#include "dvbc_lists.h"
#include "dvbc_user.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "mc_event.h"
#include "sdk_file.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "sdk_time.h"
#include "storage_manager.h"

namespace {

// Turns numbered requests from pages and modules into work on the stored SI data. Most operations
// of DVBSI_dataControl become a message to the shell loop, and dvbsi_dataOperation then does the
// stored-data work by the same kind of number. A record too big for a message's two words is left
// in the shell object under the shell mutex, and sortChannels or saveUser reads it back.
// DVBSI_videoControl leaves play and stop requests there too, with a bit in playFlags telling that
// one is waiting. Code that needs both locks takes the dvbcore lock first and keeps the shell
// mutex for short copies.
constexpr int kPlayPending = 1;
constexpr int kStopPending = 2;
// The two operation numbers DVBEPG_ioctl acts on; any other number is logged, sends nothing and
// returns 0.
constexpr int kEitLeave = 0x88001;
constexpr int kEitEnter = 0x88002;
constexpr int kOperatorWithCa = 15;

// Cut to int to match the %d of the log lines, its sole use here. An int of milliseconds runs out
// after about 24.8 days, so do not use it to measure time.
int nowMs() { return static_cast<int>(sdk_time_getMs()); }

using CoreLock = dvbcore::CoreGuard;
using ShellLock = dvbcore::ShellGuard;
using EngineLock = dvbcore::EngineGuard;

// Serialises the copy of an operation 50 or 51 record into the shell with its send, so that
// a second caller cannot overwrite the copy before the loop has taken it.
std::mutex g_requestMutex;

DvbSiManager *siManager() { return dvbsi_siManager(); }

// Sends to the shell loop; the handler's result, or 0 when the loop is not there.
int sendToLoop(int code, uintptr_t p1, uintptr_t p2) {
  // The pair addresses the loop; if either id is zero the loop counts as absent.
  int32_t ids[2] = {};
  if (!dvbcore_getShellLoop(ids) || !ids[0] || !ids[1]) return 0;
  int result = 0;
  // The call waits for the handler, which fills result. A failed send returns 0 as well, so a
  // caller cannot tell it from a handler that answered 0.
  if (!McEvent_send(ids[0], ids[1], code, p1, p2, &result)) return 0;
  return result;
}

// Queues the message and returns at once: 1 when it was queued, 0 when not. The handler's result
// is lost, and whatever p1 or p2 points to has to outlive this call.
int postToLoop(int code, uintptr_t p1, uintptr_t p2) {
  int32_t ids[2] = {};
  if (!dvbcore_getShellLoop(ids) || !ids[0] || !ids[1]) return 0;
  return McEvent_post(ids[0], ids[1], code, p1, p2) ? 1 : 0;
}

// A message to the shell loop for the browser core's video plug-in, with its console lines.
void postVideoMessage(int code, int length, const void *data) {
  sdk_printf("[DVB][DVBSI_dataControl] proc webocre message in msg = %d\n", code);
  // The length passes through uint32_t so that a negative one is not sign-extended: -1 arrives as
  // 0xFFFFFFFF even where uintptr_t has 64 bits. The message carries the address of the data, not
  // its bytes.
  postToLoop(code, static_cast<uintptr_t>(static_cast<uint32_t>(length)), reinterpret_cast<uintptr_t>(data));
  sdk_printf("[DVB][DVBSI_dataControl] proc webocre message out\n");
}

// The gate before each copy of plug-in data into the shell: data must be non-null and length
// between 1 and capacity inclusive. A shorter record passes, which is why operations 3, 5 and 6
// zero the rest of their buffers.
bool fits(int length, const void *data, size_t capacity) {
  return data && length > 0 && static_cast<size_t>(length) <= capacity;
}

// The service of that id becomes the DVB message module's current one (also when none is
// found). The SI engine and the module are reached under the dvbcore lock.
void changeCurrentService(uint16_t serviceId) {
  EngineLock engine;
  SDTService *service = dvbsi_siGetService(siManager(), 0, 0, serviceId, 0);
  ModuleDvb_setValue(nullptr, 3, reinterpret_cast<uintptr_t>(service));
}

// The save step shared by data operation 6 and DVBSI_save.
void saveStep(DvbSiManager *si, int value) {
  // The value picks the steps. 3 stores the service data and leaves the search result alone; 0
  // processes the search result without storing; 2 processes, sets property 556 and stores; any
  // other value processes and stores.
  if (value == 3) {
    DvbSi_saveServiceInfoData(si, 0);
    DVBC_LOG("[vDVBSI_DATA_SAVE]  get parameter 'only save flash' !\n");
    return;
  }
  dvbsi_siProcessSearchResult(si, 1);
  if (value == 2) {
    // Set ahead of the store below, so that the property is already in force when the data is
    // written.
    dvbsi_setSiProperty(si, 556, 1);
    DVBC_LOG("[vDVBSI_DATA_SAVE]  get parameter 'saveall' !\n");
  }
  if (value != 0) {
    DvbSi_saveServiceInfoData(si, 0);
    DVBC_LOG("[vDVBSI_DATA_SAVE]  get parameter 'save' !\n");
  }
}

// Revert (save type 3) and update (2): the search backup step, then the shell's lists again.
void backupStepAndLists(DvbSiManager *si, int saveType) {
  // The engine step comes first, so the four list refreshes work on the data it leaves behind. The
  // save type shares its number space with saveStep, which passes 1 here.
  dvbsi_siProcessSearchResult(si, saveType);
  dvbsi_updateDeliveryList(0);
  dvbsi_updateNetworkList();
  dvbsi_updateBouquetList();
  dvbsi_setupServiceList();
}

// Returns -2 when refused for coming too soon, 0 when nothing was restored, otherwise the result
// of DVBSi_restoreInfo. The time test stands first, so a refused call has deleted nothing.
int restore() {
  if (!dvbsi_dataSaveAllowed()) {
    DVBC_LOG("[vDVBSI_DATA_RESTORE] a restore less than 5 s after the last one is refused\n");
    return -2;
  }
  // The users' channel and order files go only when a whole backup is there to replace them.
  if (!DVBSi_checkBackup()) {
    DVBC_LOG("[vDVBSI_DATA_RESTORE] no sound backup: nothing restored, nothing deleted\n");
    return 0;
  }
  // This is also the permission test: when the user files may not be deleted, the restore stops
  // before it has touched the system data.
  if (!DVBSi_deleteUserInfo()) {
    DVBC_LOG("Only Administrator can restore systems!! stoped...\n");
    return 0;
  }
  const int result = DVBSi_restoreInfo();
  DVBC_LOG("[vDVBSI_DATA_RESTORE] System Info restore complete! reboot system after %d seconds!!\n", 5);
  DVBC_LOG("\n<---- System_Info_Restore_End ---->\n");
  return result;
}

// The CA module's request of a delete-all for operator 15: a zeroed request whose record
// (first byte 95) is the word after the first 36 bytes.
struct CaDeleteRequest {
  uint8_t head[36];
  // With 4-byte pointers this field lies at offset 36; with 8-byte pointers alignment moves it to
  // 40.
  uintptr_t record;
  uintptr_t word;
};

// Runs with the dvbcore lock held by dvbsi_dataOperation and takes the shell mutex last, which
// keeps the lock order. The return value is the CA module's answer, or 0 when it was not asked.
int deleteAll(DvbSiManager *si) {
  // Code 3 is the module's current service, the value changeCurrentService sets. It is cleared
  // before the engine's streams and the shell's lists go, so that the module does not keep a
  // pointer to a service that is being freed.
  for (int code : {2, 8, 10, 13, 3}) ModuleDvb_setValue(nullptr, code, 0);
  for (const char *name : {"dvb_service", "dvb_delivery", "dvb_bouquet", "dvb_network", "dvb_alldelivery"})
    sdk_file_delete(name, SDK_FILE_AREA_BASE);
  DVBC_LOG("[vDVBSI_DATA_DELETE] main frequency settings cleared: start\n");
  StorageManager_setValue2("mainfrequcy", STORAGE_TYPE_INT, 0);
  StorageManager_setValue2("flag_mainfreq", STORAGE_TYPE_INT, 0);
  DVBC_LOG("[vDVBSI_DATA_DELETE] main frequency settings cleared: end\n");
  DvbUser_invokeCtrl(nullptr, 23, 62, 0, 0);
  DvbUserManager_setProperty(nullptr, 6, nullptr);
  DvbUserManager_invokeCtrl(nullptr, 10, 0);
  dvbsi_siCleanUpTs(si);
  dvbsi_setSiProperty(si, 539, 1);
  int result = 0;
  int32_t op = 0;
  Configure_getValue(Configure_getApi(), 2, &op);
  void *ca = nullptr;
  if (op == kOperatorWithCa && sdk_queryModule("ca", &ca) && ca) {
    // The module handle is read as a table of function pointers, and entry 1 takes the request. An
    // empty entry skips the call and leaves result at 0.
    if (auto request = reinterpret_cast<int (*)(void *)>(static_cast<void **>(ca)[1])) {
      // The first byte is 95 and the other 31 are zero. Both record and r live on this stack
      // frame, so the addresses handed over hold good just for the length of the call.
      uint8_t record[32] = {95};
      CaDeleteRequest r{};
      r.record = reinterpret_cast<uintptr_t>(record);
      result = request(&r);
    }
  }
  // Paired with me->lists by index: entry 3 frees bouquets, entry 4 services, entries 2 and 5
  // networks. Reordering either side would free items with the wrong function.
  static constexpr DvbcListRelease kRelease[6] = {dvbsi_freeItem, dvbsi_freeItem, dvbsi_freeNetwork,
                                                  dvbsi_freeBouquet, dvbsi_freeService, dvbsi_freeNetwork};
  if (DvbShell *me = dvbsi_shell()) {
    ShellLock shell;
    // Cleared in the same locked section as the lists, so a thread that takes the shell mutex does
    // not find a current delivery or network beside lists that are already released.
    me->currentDelivery = 0;
    me->currentNetwork = 0;
    for (int i = 0; i < 6; ++i) DvbcList_release(me->lists[i], kRelease[i]);
  }
  return result;
}

// The second half of operation 50: it reads back what sendRecord left in the shell. The fields are
// copied to locals so that the user data is saved after the shell mutex is released.
int sortChannels() {
  DvbShell *me = dvbsi_shell();
  if (!me) return 0;
  uint16_t userId;
  // 32 entries of 4 bytes, 128 bytes an array. The copies below take their size from these arrays,
  // so they must not grow past dataArea; the static_assert in sendRecord compares just the request
  // with dataArea.
  int32_t keys[32], orders[32];
  int32_t value, tag;
  {
    ShellLock shell;
    userId = me->dataUserId;
    std::memcpy(keys, me->dataArea[0], sizeof keys);
    std::memcpy(orders, me->dataArea[1], sizeof orders);
    // Narrowing restores the sign that sendRecord hid in the unsigned word: -1 was stored as
    // 0xFFFFFFFF and is -1 again here.
    value = static_cast<int32_t>(me->dataWords[0]);
    tag = static_cast<int32_t>(me->dataWords[1]);
  }
  User_saveChannelData(userId, keys, orders, value, tag);
  return 0;
}

// The second half of operation 51. It shares dataUserId with operation 50, so one mutex has to
// serialise both kinds of request in sendRecord.
int saveUser() {
  DvbShell *me = dvbsi_shell();
  if (!me) return 0;
  uint16_t userId;
  int32_t what;
  {
    ShellLock shell;
    userId = me->dataUserId;
    what = static_cast<int32_t>(me->dataExtra);
  }
  User_save(userId, what);
  return 0;
}

// Copies an operation 50 or 51 record into the shell and sends its message.
int sendRecord(int op, uintptr_t value) {
  // The value is the address of the caller's record, whose type depends on op: 50 means
  // DvbChannelSortRequest, and the else branch reads DvbUserSaveRequest.
  DvbShell *me = dvbsi_shell();
  if (!me || !value) {
    DVBC_LOG("[DVB][DVBSI_dataControl] op=%d without a record\n", op);
    return 0;
  }
  std::lock_guard serial(g_requestMutex);
  {
    // The inner block must end before the send. sortChannels and saveUser take this mutex on the
    // loop while this thread waits for the answer, so holding it across the send would block both.
    ShellLock shell;
    if (op == 50) {
      const auto *r = reinterpret_cast<const DvbChannelSortRequest *>(value);
      static_assert(sizeof r->keys == sizeof me->dataArea[0] && sizeof r->orders == sizeof me->dataArea[1]);
      // The user id is cut to 16 bits, the width of the shell's field.
      me->dataUserId = static_cast<uint16_t>(r->userId);
      me->dataWords[0] = static_cast<uintptr_t>(static_cast<uint32_t>(r->value));
      me->dataWords[1] = static_cast<uintptr_t>(static_cast<uint32_t>(r->tag));
      std::memcpy(me->dataArea[0], r->keys, sizeof r->keys);
      std::memcpy(me->dataArea[1], r->orders, sizeof r->orders);
    } else {
      const auto *r = reinterpret_cast<const DvbUserSaveRequest *>(value);
      me->dataUserId = static_cast<uint16_t>(r->userId);
      me->dataExtra = static_cast<uintptr_t>(static_cast<uint32_t>(r->what));
    }
  }
  // Both message words are 0 because the record travels in the shell object. g_requestMutex is
  // still held here and is released once the handler has answered.
  return sendToLoop(op == 50 ? 0x9013 : 0x9014, 0, 0);
}

// Runs on the calling thread under the EIT lock, not through the loop. The tables argument is 1
// for "pf" and 2 for "sch".
void refreshEit(const char *which, uintptr_t service, int tables) {
  DVBC_LOG("[DVB][DVBSI_dataControl] %s in\n", which);
  dvbcore_eitLock();
  DvbEitService_update(service, tables);
  dvbcore_eitUnlock();
  DVBC_LOG("[DVB][DVBSI_dataControl] %s out\n", which);
}

// Null when there is no SI engine or the property gave nothing, so callers test the pointer before
// using it.
void *eitData() {
  void *data = nullptr;
  if (DvbSiManager *si = siManager()) {
    CoreLock core;
    DvbSiManager_getProperty(si, 591, &data);
  }
  return data;
}

// Gives DVBSI_openService the six-word form of a late slot. Each word is narrowed to the real
// parameter type, the sixth is ignored, and the int result is sign-extended so that -1 comes out
// as all ones.
uintptr_t slotOpenService(uintptr_t frequency, uintptr_t symbolRate, uintptr_t modulation, uintptr_t serviceId,
                          uintptr_t pmtPid, uintptr_t) {
  return static_cast<uintptr_t>(static_cast<intptr_t>(
      DVBSI_openService(static_cast<uint32_t>(frequency), static_cast<uint32_t>(symbolRate),
                        static_cast<uint8_t>(modulation), static_cast<uint16_t>(serviceId), static_cast<uint16_t>(pmtPid))));
}

// The words stand for operation, length and data address, in the order of DVBSI_videoControl; the
// last three are ignored.
uintptr_t slotVideoControl(uintptr_t op, uintptr_t length, uintptr_t data, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(DVBSI_videoControl(static_cast<int>(op), static_cast<int>(length),
                                                   reinterpret_cast<const void *>(data)));
}

// A mode name as a page spells it, with the number that goes out as the value of the enter
// message.
struct EitMode {
  const char *name;
  int mode;
};
// "common" has no row since it leaves the current mode instead of entering one. The 16 of
// "searchProgram" is the mode that searchStatus in dvbc_epg.cpp demands for a search by content.
constexpr EitMode kEitModes[] = {{"EPG", 1},      {"NVOD", 8}, {"watchTV", 4}, {"searchProgram", 16},
                                 {"enhanced", 3}, {"VOD", 17}};

}  // namespace

extern "C" {

// Operations 5 to 8 take the dvbcore lock here, while 1, 2, 50 and 51 call their helpers without
// it. Where a helper has no result to give, the answer is 0, as it is for an unknown number.
int dvbsi_dataOperation(int op, uintptr_t value) {
  DvbSiManager *si = siManager();
  switch (op) {
    case 1: {
      const int result = DVBSi_backupInfo();
      DVBC_LOG("backup finished. return value:%d\n", result);
      return result;
    }
    case 2: return restore();
    case 5: {
      CoreLock core;
      return deleteAll(si);
    }
    case 6: {
      DVBC_LOG("[vDVBSI_DATA_SAVE] get parameter value %d\n", static_cast<int>(value));
      CoreLock core;
      saveStep(si, static_cast<int>(value));
      return 0;
    }
    case 7: {
      DVBC_LOG("[revert] interface invoked! tmnow=%lld\n", static_cast<long long>(sdk_time_getMs()));
      CoreLock core;
      backupStepAndLists(si, 3);
      return 0;
    }
    case 8: {
      DVBC_LOG("[update] interface invoked!  tmnow=%lld\n", static_cast<long long>(sdk_time_getMs()));
      CoreLock core;
      backupStepAndLists(si, 2);
      return 0;
    }
    case 9: return 0;
    case 10:
      DVBC_LOG("[vDVBSI_DATA_SAVE] data operation 10: nothing to do\n");
      return 0;
    case 50: return sortChannels();
    case 51: return saveUser();
    default:
      DVBC_LOG("[vDVBSI_DATA_SAVE] unknown data operation %d\n", op);
      return 0;
  }
}

// Operation numbers and message codes do not run in step: 6 is 0x9009 and 7 is 0x9008. A sent
// operation returns the handler's result; 11, 12, 13 and unknown numbers return 0.
int DVBSI_dataControl(int op, uintptr_t value) {
  // The low 32 bits of value, to match the %x in the log lines; the messages carry value whole.
  const unsigned shown = static_cast<unsigned>(value);
  DVBC_LOG("[DVB][DVBSI_dataControl] op=%d value=0x%x in tmnow=%d ...\n", op, shown, nowMs());
  int result = 0;
  switch (op) {
    case 1: result = sendToLoop(0x9005, 0, value); break;
    case 2: result = sendToLoop(0x9006, 0, value); break;
    case 5: result = sendToLoop(0x9007, 0, value); break;
    case 6: result = sendToLoop(0x9009, 0, value); break;
    case 7: result = sendToLoop(0x9008, 0, value); break;
    case 8: result = sendToLoop(0x900A, 0, value); break;
    case 9: result = sendToLoop(0x900B, 0, value); break;
    case 11: refreshEit("pf", value, 1); break;
    case 12: refreshEit("sch", value, 2); break;
    case 13:
      DVBC_LOG("[DVB][DVBSI_dataControl] pf and sch in\n");
      // Posted, unlike its neighbours, so the call returns before the loop has handled it and
      // result stays 0.
      postToLoop(0x9012, 0, value);
      DVBC_LOG("[DVB][DVBSI_dataControl] pf and sch out\n");
      break;
    case 14:
      DVBC_LOG("[DVB][DVBSI_dataControl] startup monitor in \n");
      result = sendToLoop(0x901D, 0, value);
      DVBC_LOG("[DVB][DVBSI_dataControl] startup montior out\n");
      break;
    case 50:
    case 51: result = sendRecord(op, value); break;
    default: break;
  }
  DVBC_LOG("[DVB][DVBSI_dataControl] op=%d value=0x%x out tmnow=%d ...\n", op, shown, nowMs());
  return result;
}

int DVBEPG_ioctl(int op, uintptr_t p1, uintptr_t value) {
  DVBC_LOG("[DVB][DVBEPG_ioctl] op=%d p1=%d value=0x%x. in. tmnow=%d..\n", op, static_cast<int>(p1),
           static_cast<unsigned>(value), nowMs());
  int result = 0;
  // The answer to a leave message is dropped, so leaving returns 0 whatever the shell said;
  // entering passes the shell's answer on.
  if (op == kEitLeave) sendToLoop(DVBSI_MSG_EIT_LEAVE, p1, value);
  else if (op == kEitEnter) result = sendToLoop(DVBSI_MSG_EIT_ENTER, p1, value);
  DVBC_LOG("[DVB][DVBEPG_ioctl] op=%d p1=%d value=0x%x. out. tmnow=%d..\n", op, static_cast<int>(p1),
           static_cast<unsigned>(value), nowMs());
  return result;
}

// Returns -1 without an SI engine, without a name or for an unknown name, 0 for "common", and
// otherwise the shell's answer. Names match in any letter case: "watchtv" with parameter 5 sends
// the enter message with 5 and mode 4.
int DVBSI_enterMode(const char *name, int parameter) {
  if (!DvbSiManager_getHandle() || !name) return -1;
  if (strcasecmp(name, "common") == 0) {
    DVBEPG_ioctl(kEitLeave, 0, 0);
    return 0;
  }
  for (const EitMode &m : kEitModes)
    if (strcasecmp(name, m.name) == 0)
      return DVBEPG_ioctl(kEitEnter, static_cast<uintptr_t>(static_cast<uint32_t>(parameter)), static_cast<uintptr_t>(m.mode));
  DVBC_LOG("[DVB][DVBSI_enterMode] unknown mode '%s'\n", name);
  return -1;
}

// Message 0x900D carries no arguments, so value is stored as property 46 before the send. The
// type, service id and mask go to the log alone, and the message is sent even without EIT data.
int DVBEPG_reqData(int type, int value, void *, int serviceId, int mask) {
  if (void *data = eitData()) DvbEitData_setProperty(data, 46, static_cast<uintptr_t>(static_cast<uint32_t>(value)));
  DVBC_LOG("[DVB][DVBEPG_reqData] type=%d vinterger=%d service_id=%d mask=0x%x tmnow=%d \n", type, value, serviceId,
           static_cast<unsigned>(mask), nowMs());
  return sendToLoop(0x900D, 0, 0);
}

// Returns 1 on every path, also without a shell and for an unknown operation, so the result says
// nothing about success.
int DVBSI_videoControl(int op, int length, const void *data) {
  DvbShell *me = dvbsi_shell();
  if (!me) return 1;
  // The service id at byte 8 of a plug-in request; 0 when the data is too short to hold it.
  auto serviceIdOf = [data, length] {
    uint16_t id = 0;
    // The id takes bytes 8 and 9, hence a minimum length of 10. memcpy copes with data at an odd
    // address, and the callers have passed fits, so data is not null.
    if (length >= 10) std::memcpy(&id, static_cast<const uint8_t *>(data) + 8, sizeof id);
    return id;
  };
  switch (op) {
    case 0:
      if (fits(length, data, sizeof me->videoPlugin)) {
        {
          // The block releases the shell mutex before changeCurrentService takes the dvbcore lock.
          // Nesting them the other way round would break the lock order and could deadlock.
          ShellLock shell;
          std::memcpy(me->videoPlugin, data, static_cast<size_t>(length));
        }
        changeCurrentService(serviceIdOf());
      }
      postVideoMessage(0x901A, length, data);
      break;
    case 1:
      postVideoMessage(0x901B, length, data);
      break;
    case 2:
      // Changes the current service without storing the request or posting a message; the size of
      // videoPlugin serves merely as the length limit.
      if (fits(length, data, sizeof me->videoPlugin)) changeCurrentService(serviceIdOf());
      break;
    case 3:
      if (fits(length, data, sizeof me->videoWindow)) {
        // Zeroed first, so a short record gives defined values: 8 bytes set x and y and leave
        // width and height 0.
        int32_t r[4] = {};
        std::memcpy(r, data, static_cast<size_t>(length));
        {
          ShellLock shell;
          std::memcpy(me->videoWindow, r, sizeof r);
        }
        DVBC_LOG("[DVB][DVBSI_dataControl] [DVB_MSG_SET_VIDEO_WINDOW_POSITION](x,y,w,h) = %d %d %d %d\n", r[0], r[1],
                 r[2], r[3]);
      }
      postVideoMessage(0x901C, length, data);
      break;
    case 5: {
      ShellLock shell;
      if (fits(length, data, sizeof me->playRequest)) {
        // A newer request replaces the waiting one whole.
        std::memset(me->playRequest, 0, sizeof me->playRequest);
        std::memcpy(me->playRequest, data, static_cast<size_t>(length));
        DVBC_LOG("DVB_EXT_MESSAGE_PLAY_PROGRAM tmnow=%d \n", nowMs());
      }
      // A play leaves a waiting stop in place: flags 2 become 3. The bit is set also when no
      // record was copied above.
      me->playFlags |= kPlayPending;
      break;
    }
    case 6: {
      ShellLock shell;
      // The stop cancels a play that has not run: its request goes with it.
      if (me->playFlags & kPlayPending) std::memset(me->playRequest, 0, sizeof me->playRequest);
      // Sets the stop bit and drops the play bit in one step: flags 1 become (1 | 2) & ~1 = 2. A
      // play that arrives later adds its bit again.
      me->playFlags = (me->playFlags | kStopPending) & ~kPlayPending;
      if (fits(length, data, sizeof me->stopRequest)) {
        std::memset(me->stopRequest, 0, sizeof me->stopRequest);
        std::memcpy(me->stopRequest, data, static_cast<size_t>(length));
        DVBC_LOG("DVB_EXT_MESSAGE_STOP_PROGRAM tmnow=%d \n", nowMs());
      }
      break;
    }
    default: break;
  }
  return 1;
}

// Does the work of data operation 6 on the calling thread, without a message to the loop. The
// answer is 0 whether or not an engine was there.
int DVBSI_save(int value) {
  DVBC_LOG("[DVB][DVBC_IS][DVBSI_save] value = %d\n", value);
  DvbSiManager *si = siManager();
  if (!si) {
    DVBC_LOG("[DVB][DVBC_IS][DVBSI_save] pSimageer is null please check\n");
    return 0;
  }
  EngineLock engine;
  saveStep(si, value);
  return 0;
}

int DVBSI_openService(uint32_t frequency, uint32_t symbolRate, uint8_t modulation, uint16_t serviceId,
                      uint16_t pmtPid) {
  if (!dvbsi_shell()) return -1;
  EngineLock engine;
  return DvbSiManager_openService(siManager(), frequency, symbolRate, modulation, serviceId, pmtPid);
}

// Answers 1 when the local time can be read, which dvbcore_getLocalTime reports with 0. The record
// itself is thrown away.
int DVBSI_timeUpdated(void) {
  SdkTimeOfDay record{};
  return dvbcore_getLocalTime(&record, nullptr) == 0 ? 1 : 0;
}

int DVBSI_haveSoundFile(void) {
  // Starts at 0, which is the answer when the configuration writes nothing.
  int32_t flag = 0;
  Configure_getValue(Configure_getApi(), 252, &flag);
  return flag;
}

// Reads property 22, the one DVBEPG_setConfig writes from the caller's NVOD flag; 0 without EIT
// data.
int DVBEPG_getNvodFlag(void) {
  int32_t flag = 0;
  if (void *data = eitData()) DvbEitData_getProperty(data, 22, &flag);
  return flag;
}

// A zero argument empties both slots again, so that nothing calls into this code through them
// afterwards.
void dvbsi_installDataSlots(int on) {
  dvbcore_setLateSlot(37, on ? slotOpenService : nullptr);
  dvbcore_setLateSlot(64, on ? slotVideoControl : nullptr);
}

}  // extern "C"
