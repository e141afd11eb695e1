// libFuzzer target over the reader of "dvb_order_<n>" and the reservation's page texts. The
// first byte picks how the rest becomes the file: as the records of the compressed record file
// (cut at places the byte picks, so that reservations are fuzzed field by field) or, with its
// top bit, as the file's raw bytes. A reservation list reads it over a small pool and must keep
// at most 50 reservations, every one its own and its name terminated; the engine runs over them;
// what it saves must read back and save the same bytes. The same bytes as text go through the
// start-time, duration and week parsers, whose results must stay within their ranges.
// Starting corpus: fuzz/order_corpus (files of the python writer, tools/dvbfiles/dvb_order.py).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compress_file.h"
#include "dvb_sdt_property.h"
#include "dvb_user.h"
#include "channel_list.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "dvbcore_heap_stubs.h"
#include "fuzz_stubs.h"
#include "user_order.h"
#include "user_list_fuzz.h"
#include "user_time.h"
#include "usr_chunk.h"

namespace {

std::vector<uint8_t> readAndSave(UsrChunk *pool, DvbUser *user) {
  OrderList *list = OrderList_new(user, pool);
  if (!list) abort();
  OrderList_invokeCtrl(list, ORDERS_INVOKE_READ, 0, 0, 0);
  if (list->count < 0 || list->count > ORDER_LIST_CAPACITY || list->count != UsrChunk_usedCount(pool)) __builtin_trap();
  for (int i = 0; i < list->count; ++i) {
    const UserOrder *o = list->orders[i];
    if (!o || o->owner != list || !o->program_name || o->status > ORDER_STATUS_DONE) __builtin_trap();
    for (int j = 0; j < i; ++j)
      if (list->orders[j] == o) __builtin_trap();
    (void)std::strlen(o->program_name);
  }
  const int before = list->count;
  g_files.erase("dvb_order_1");
  if (OrderList_invokeCtrl(list, ORDERS_INVOKE_SAVE, 0, 0, 0) != before) __builtin_trap();
  std::vector<uint8_t> saved = g_files["dvb_order_1"];
  OrderList_checkIn(list);  // the engine over whatever was read (it may write the file again)
  g_files["dvb_order_1"] = saved;
  OrderList_invokeCtrl(list, ORDERS_INVOKE_CLEAR, 0, 0, 1);
  if (UsrChunk_usedCount(pool) != 0) __builtin_trap();
  return saved;
}

void parseTexts(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  UserTime t{};
  if (UserOrder_parseStart(text.c_str(), &t) &&
      (t.month > 11 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 59))
    __builtin_trap();
  int64_t duration = -1;
  if (UserOrder_parseDuration(text.c_str(), &duration) && (duration < 0 || duration > 99 * 3600 + 99 * 60 + 99))
    __builtin_trap();
  uint8_t week = 0;
  if (UserOrder_parseWeek(text.c_str(), &week) && (week & 0x80)) __builtin_trap();
}

}  // namespace

extern "C" {
uintptr_t dvbcore_getTimeZone(void) { return 28800; }
int sdk_getTimeZone(void) { return 28800; }
DvbUser *UserManager_getCurrentUser(void) { return nullptr; }
int DvbUser_active(const DvbUser *) { return USER_ACTIVE_CURRENT; }
int DvbUser_isCommon(const DvbUser *) { return 0; }
int DvbUser_getProperty(DvbUser *, int, intptr_t *) { return 0; }
// No DVB module: no service is found.
int ModuleDvb_getValue(int, void *) { return 0; }
int SDTService_getProperty(SDTService *, int, void *) { return -1; }
char *sdk_str_trim(char *text) { return text; }
intptr_t ChannelList_invokeCtrl(ChannelList *, int, intptr_t, intptr_t, intptr_t) { return 0; }
// No operator, channel lists, play manager, "STANDBY" table, page text store or EPG.
int DvbConfig_getOperator(void) { return 61; }
int CheckIsValidType(int) { return 0; }
void *sdk_getModuleOps(const char *) { return nullptr; }
int dvbcore_lateSlotFilled(int) { return 0; }
int EPGEvent_getProperty(EPGEvent *, int, void *) { return -1; }
DvbEitService *DvbEitData_getEitService(DvbEitData *, int, int, int, DvbEitTS *) { return nullptr; }
int DvbEitService_getProperty(DvbEitService *, int, void *) { return -1; }
DvbSiManager *dvbsi_siManager(void) { return nullptr; }
int DvbSiManager_getProperty(DvbSiManager *, int, void *) { return -1; }
void *const DvbCoreInterface[DVBCORE_INTERFACE_SLOTS] = {};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  parseTexts(data + 1, size - 1);
  return fuzz_userListFile("dvb_order_1", static_cast<int>(sizeof(UserOrder)), UserOrder_new, UserOrder_delete,
                           data, size, readAndSave);
}
