// libFuzzer target over the reader of "dvb_user": the first byte picks the table's size (0 to 7
// common users) and how the rest becomes the file: as the records of the compressed record file (cut
// at places the byte picks, so that the user records are fuzzed field by field) or as the
// file's raw bytes (the compressed container itself). A real user manager loads it, must end
// with the administrator first and exactly one current user, and saves; a second load of what
// it saved must save the same bytes. Nothing may be read or written past a field or a record.
// Starting corpus: fuzz/user_corpus (files of the tests' writers and the python tool).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "channel_list.h"
#include "channel_sort.h"
#include "compress_file.h"
#include "configure.h"
#include "dvb_user.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "dvb_user_manager.h"
#include "dvbcore_heap_stubs.h"
#include "fuzz_stubs.h"
#include "user_channel.h"
#include "memory_files_stubs.h"
#include "record_file_input.h"

namespace {

int32_t g_commonUsers = 3;

// Loads the users of "dvb_user", checks the table and saves it: the saved file's bytes.
std::vector<uint8_t> loadAndSave() {
  DvbUserManager *me = UserManager_create();
  if (!me) abort();
  UserManager_loadUsers(me);
  const int most = me->chunks.memUser.max_array_element;  // the administrator and the common users
  if (most != g_commonUsers + 1 || me->userCount < 1 || me->userCount > most || me->users[0]->userId != 1)
    __builtin_trap();
  int current = 0;
  for (int i = 0; i < me->userCount; ++i) {
    const int id = me->users[i]->userId;
    if (id < 1 || id > most) __builtin_trap();
    for (int j = 0; j < i; ++j)
      if (me->users[j]->userId == id) __builtin_trap();
    if (DvbUser_active(me->users[i]) == USER_ACTIVE_CURRENT) ++current;
  }
  if (current != 1 || UserManager_getCurrentUser() != me->currentUser) __builtin_trap();
  UserManager_setSaveFlag(USERMGR_SAVE_USERS, 1);
  UserManager_destroy(me);
  auto it = g_files.find("dvb_user");
  if (it == g_files.end()) __builtin_trap();
  return it->second;
}

}  // namespace

extern "C" {
ConfigureApi *Configure_getApi(void) { return nullptr; }
int Configure_getValue(ConfigureApi *, int32_t id, void *out) {
  const int32_t v = id == 255 ? g_commonUsers : 0;
  if (out) std::memcpy(out, &v, sizeof v);
  return 0;
}
const char *sdk_ini_getString(const char *) { return nullptr; }
long long sdk_ini_getMs(const char *, long long fallback) { return fallback; }
int64_t sdk_time_getMs(void) { return 1000000; }
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
void dvbcore_breakpointAlways(const char *, long, const char *, ...) {}
// No shell: the manager's timer is never reached by a load.
void *DVBSI_getHandle(int) { return nullptr; }
// The channel pool's records (no channel is made while users load).
void UserChannel_initChunk(UsrChunkType *type) {
  type->recordSize = static_cast<int>(sizeof(UserChannel));
  type->construct = nullptr;
  type->destruct = nullptr;
}
// Users load without channel lists (their commands answer 0).
ChannelList *ChannelList_new(void *, UsrChunk *) { return nullptr; }
intptr_t ChannelList_invokeCtrl(ChannelList *, int, intptr_t, intptr_t, intptr_t) { return 0; }
int UserChannel_bouquetIds(UserChannel *, uint16_t *, int) { return 0; }
int ChannelList_saveOffChannel(ChannelList *, CompressFile *) { return 0; }
int ChannelList_readOffChannel(ChannelList *, CompressFile *, int) { return 0; }
// No settings store, "volume" or AV manager: volume and audio mode read as absent, and what
// a load sends them goes nowhere.
int StorageManager_getValue2(const char *, void *) { return 0; }
int StorageManager_setValue2(const char *, int, intptr_t) { return 0; }
void DvbUser_applyGlobalVolume(int) {}
uintptr_t dvbcore_avmgr_getHandle(void) { return 0; }
uintptr_t dvbcore_avmgr_getSample(uintptr_t, uintptr_t, uintptr_t) { return 0; }
uintptr_t dvbcore_avmgr_ioctl(uintptr_t, uintptr_t, uintptr_t) { return 0; }
int Configure_setValue(ConfigureApi *, int32_t, intptr_t) { return 0; }
int Configure_getSearchDeliveryValue(const SearchDeliveryRecord *, int32_t, uint32_t *) { return -1; }
// No channel reload is reached by a load.
ChannelSortType ChannelSortType_fromKeys(uint32_t) { return 0; }
int ChannelList_linkModuleServices(ChannelList *, int, int) { return -1; }
int ChannelList_onTimer(ChannelList *, int, int, intptr_t) { return 0; }
// No SI manager (no channel search runs), no box clock and no pages: the alarm lists the users
// read keep their alarms, and their engine is never reached by a load.
DvbSiManager *dvbsi_siManager(void) { return nullptr; }
int DvbSiManager_getProperty(DvbSiManager *, int, void *) { return -1; }
uintptr_t dvbcore_getLocalTime(void *, void *) { return 1; }
int dvbcore_broadcastMessage(int, uintptr_t, uintptr_t) { return 0; }
int sdk_getTimeZone(void) { return 0; }
uintptr_t dvbcore_getTimeZone(void) { return 0; }
int ModuleDvb_getValue(int, void *) { return 0; }
int SDTService_getProperty(SDTService *, int, void *) { return -1; }
char *sdk_str_trim(char *text) { return text; }
// No operator, channel lists, play manager, "STANDBY" table, page text store or EPG.
int DvbConfig_getOperator(void) { return 0; }
int CheckIsValidType(int) { return 0; }
void *sdk_getModuleOps(const char *) { return nullptr; }
int dvbcore_lateSlotFilled(int) { return 0; }
int EPGEvent_getProperty(EPGEvent *, int, void *) { return -1; }
DvbEitService *DvbEitData_getEitService(DvbEitData *, int, int, int, DvbEitTS *) { return nullptr; }
int DvbEitService_getProperty(DvbEitService *, int, void *) { return -1; }
void *const DvbCoreInterface[DVBCORE_INTERFACE_SLOTS] = {};
// Every file the stubs hold is in one area.
int uvo_file_exists(const char *name, int) { return g_files.count(name) ? 2 : 0; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  g_commonUsers = mode & 7;
  g_files.clear();
  if (mode & 0x80)
    g_files["dvb_user"] = std::vector<uint8_t>(data + 1, data + size);
  else
    fuzz_putRecordFile("dvb_user", data + 1, size - 1, mode, 0);
  const std::vector<uint8_t> saved = loadAndSave();
  if (loadAndSave() != saved) __builtin_trap();
  g_files.clear();
  return 0;
}
// The users have no channel lists here: nothing to adjust or link.
void ChannelList_adjustOffChannel(ChannelList *, int) {}
void ChannelList_linkBouquet(ChannelList *, uint16_t) {}
