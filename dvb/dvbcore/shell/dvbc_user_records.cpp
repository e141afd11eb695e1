// The seam to the user database's user and channel records (see dvbc_user_records.h): one
// atomic pointer to the installed table, read once per call.
#include "dvbc_user_records.h"
#include "dvbc_neighbours.h"

#include <atomic>

namespace {

std::atomic<const DvbcUserRecordNeighbour *> g_records{nullptr};

template <typename R, typename F, typename... A>
R forward(F DvbcUserRecordNeighbour::*field, const char *name, int *once, R absent, A... args) {
  const DvbcUserRecordNeighbour *table = g_records.load();
  if (table && table->*field) return (table->*field)(args...);
  dvbcore_neighbourAbsent(name, once);
  return absent;
}

int g_onceIds = 0, g_onceOrdinary = 0,
    g_onceSaveFlag = 0;

}  // namespace

extern "C" void dvbcore_setUserRecordNeighbour(const DvbcUserRecordNeighbour *table) { g_records.store(table); }

extern "C" int User_getUserIds(uint16_t *ids, int capacity) {
  if (!ids || capacity <= 0) return 0;
  return forward(&DvbcUserRecordNeighbour::getUserIds, "User_getUserIds", &g_onceIds, 0, ids, capacity);
}

extern "C" int User_isOrdinaryUser(void) {
  return forward(&DvbcUserRecordNeighbour::isOrdinaryUser, "User_isOrdinaryUser", &g_onceOrdinary, 0);
}

extern "C" int User_setSaveFlag(int lists, int value) {
  return forward(&DvbcUserRecordNeighbour::setSaveFlag, "User_setSaveFlag", &g_onceSaveFlag, 0, lists, value);
}
