// The list functions: operators, entitlements, IPPV programmes and wallets from the adapter's
// caches, and the merges over all cached operators. A merge refreshes one operator at a time
// (the adapter replaces the cache's contents), gathers each operator's records from the cache
// under the cache's lock, and writes the merged list back under the lock; the copies out to
// the caller are taken under the lock too, so a page never gets a record torn by a refresh.
#include "ca_cajsi.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "appcdca_gmjs.h"
#include "ca_records.h"
#include "cajsi_common.h"

namespace {

#define LIST_CHECK(tag, name, ...)                                           \
  ca::ManagerUse m;                                                          \
  if (!m) {                                                                  \
    sdk_printf("[MODCA][" tag "][" name "] CAManager handle NULL!\n");       \
    return -1;                                                               \
  }                                                                          \
  if (!(__VA_ARGS__)) {                                                      \
    sdk_printf("[MODCA][" tag "][" name "] param NULL!\n");                  \
    return -1;                                                               \
  }

std::vector<uint16_t> cachedOperators(CAManager *m) {
  std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
  std::vector<uint16_t> ids;
  const int n = std::clamp<int32_t>(m->operatorCount, 0, CDCA_MAX_OPERATORS);
  for (int i = 0; i < n; ++i) ids.push_back(static_cast<uint16_t>(m->operators[i].operatorId));
  return ids;
}

// Appends up to `count` records to `merged`, at most `room` in all; false when some were lost.
template <typename T>
bool append(std::vector<T> &merged, const T *records, int count, size_t room) {
  const size_t take = std::min(static_cast<size_t>(std::max(count, 0)), room - merged.size());
  merged.insert(merged.end(), records, records + take);
  return take == static_cast<size_t>(std::max(count, 0));
}

// One merge over the cached operators: `refresh(id)` reloads the cache, `gather` appends under
// the cache's lock, `store` writes the merged list back under it.
template <typename T, typename Refresh, typename Gather, typename Store>
std::vector<T> mergeOperators(CAManager *m, size_t room, const char *lostLine, Refresh refresh, Gather gather,
                              Store store) {
  std::vector<T> merged;
  merged.reserve(room);
  for (uint16_t id : cachedOperators(m)) {
    refresh(id);
    if (!gather(merged, room)) CA_LOG(3, "%s", lostLine);
  }
  store(merged);
  return merged;
}

int clampCount(int32_t n, int room) { return std::clamp<int32_t>(n, 0, room); }

// One of the two entitlement lists (the cache `list`, refreshed per operator by `refresh`)
// gathered over the cached operators.
template <typename Record>
std::vector<Record> mergeEntitles(CAManager *m, int (*refresh)(uint16_t), Record (CAManager::*list)[CDCA_MAX_ENTITLES]) {
  return mergeOperators<Record>(
      m, CDCA_MAX_ENTITLES, "[MODCA][JSENTITLE][CAManager_cajsi_getAllEntitleInfo]warning,data lost!!\n",
      [refresh](uint16_t id) { refresh(id); },
      [m, list](std::vector<Record> &merged, size_t room) {
        std::lock_guard<std::mutex> lock(m->cdcaProductLock);
        return append(merged, m->*list, clampCount(m->entitleCount, CDCA_MAX_ENTITLES), room);
      },
      [m, list](const std::vector<Record> &merged) {
        std::lock_guard<std::mutex> lock(m->cdcaProductLock);
        std::copy(merged.begin(), merged.end(), m->*list);
        m->entitleCount = static_cast<int32_t>(merged.size());
      });
}

// One of the two entitlement lists for an operator (-1: all of them, merged when operators are
// known) into the caller's array: the refresh, the merge, then the copy of the cached records.
template <typename Record>
int copyEntitles(Record *records, int32_t *count, int32_t operatorId, const char *name, int (*refresh)(uint16_t),
                 Record (CAManager::*list)[CDCA_MAX_ENTITLES]) {
  ca::ManagerUse m;
  if (!m || !records || !count) {
    sdk_printf("[MODCA][JSENTITLE][%s] me:0x%x[0:ko, other:ok], entitle:0x%x[0:ko, other:ok], num:0x%x[0:ko, "
               "other:ok]\n",
               name, static_cast<unsigned>(reinterpret_cast<uintptr_t>(m.get())),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(records)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(count)));
    return -1;
  }
  refresh(static_cast<uint16_t>(operatorId));
  if (operatorId == -1 && !cachedOperators(m.get()).empty()) mergeEntitles(m.get(), refresh, list);
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(m->cdcaProductLock);
    n = clampCount(m->entitleCount, CDCA_MAX_ENTITLES);
    const Record *from = m.get()->*list;
    std::copy(from, from + n, records);
  }
  *count = n;
  CA_LOG(7, "[MODCA][JSENTITLE][%s] nums=%d\n", name, n);
  return 0;
}

}  // namespace

extern "C" {

int CAManager_cajsi_getAllEntitleInfo(void) {
  LIST_CHECK("JSENTITLE", "CAManager_cajsi_getAllEntitleInfo", true)
  mergeEntitles(m.get(), CAManager_CDCA_getEntitleInfos, &CAManager::products);
  return 1;
}

int CAManager_cajsi_getAllEntitleBrief(void) {
  LIST_CHECK("JSENTITLE", "CAManager_cajsi_getAllEntitleInfo", true)
  mergeEntitles(m.get(), CAManager_CDCA_getEntitleInfos1, &CAManager::entitleBriefs);
  return 1;
}

int CAManager_cajsi_getEntitleInfo(CAIppvProgram *records, int32_t *count, int32_t operatorId, int) {
  return copyEntitles(records, count, operatorId, "CAManager_cajsi_getEntitleInfo", CAManager_CDCA_getEntitleInfos,
                      &CAManager::products);
}

int CAManager_cajsi_getEntitleRecords(CAEntitleBrief *records, int32_t *count, int32_t operatorId) {
  return copyEntitles(records, count, operatorId, "CAManager_cajsi_getEntitleRecords", CAManager_CDCA_getEntitleInfos1,
                      &CAManager::entitleBriefs);
}

int CAManager_cajsi_getOperatorInfo(CAOperatorInfo *records, int32_t *count, const char *, int) {
  LIST_CHECK("JSOPERATOR", "CAManager_cajsi_getOperatorInfo", records && count)
  CAManager_CDCA_getOperatorInfos();
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
    n = clampCount(m->operatorCount, CDCA_MAX_OPERATORS);
    std::copy(m->operators, m->operators + n, records);
  }
  *count = n;
  CA_LOG(7, "[MODCA][JSOPERATOR][CAManager_cajsi_getOperatorInfo]nums=%d\n", n);
  return 0;
}

int CAManager_cajsi_getIPPVProgramList(CAIppvProgram *records, int32_t *count, int32_t operatorId, int, int) {
  LIST_CHECK("JSIPPV", "CAManager_cajsi_getIPPVProgramList", records && count)
  CAManager_CDCA_getIPPVInfos(static_cast<uint16_t>(operatorId));
  std::lock_guard<std::mutex> lock(m->cdcaProductLock);
  const int n = clampCount(m->programCount, CDCA_MAX_ENTITLES);
  std::copy(m->products, m->products + n, records);
  *count = n;
  return 0;
}

int CAManager_cajsi_getAllPrograms(CAIppvProgram *records, int32_t *count, const char *type) {
  LIST_CHECK("JSIPPV", "CAManager_cajsi_getAllPrograms", records && count && type)
  CAManager *mm = m.get();
  const auto merged = mergeOperators<CAIppvProgram>(
      mm, CDCA_MAX_ENTITLES, "[MODCA][JSIPPV][CAManager_cajsi_getAllPrograms]warning,data lost!!\n",
      [type](uint16_t id) { CAManager_CDCA_getPrograms(type, id); },
      [mm](std::vector<CAIppvProgram> &list, size_t room) {
        std::lock_guard<std::mutex> lock(mm->cdcaProductLock);
        return append(list, mm->products, clampCount(mm->programCount, CDCA_MAX_ENTITLES), room);
      },
      [mm](const std::vector<CAIppvProgram> &list) {
        std::lock_guard<std::mutex> lock(mm->cdcaProductLock);
        std::copy(list.begin(), list.end(), mm->products);
        mm->programCount = static_cast<int32_t>(list.size());
      });
  std::copy(merged.begin(), merged.end(), records);
  *count = static_cast<int32_t>(merged.size());
  return 1;
}

int CAManager_cajsi_getPrograms(CAIppvProgram *records, int32_t *count, const char *type, int32_t operatorId, int) {
  LIST_CHECK("JSIPPV", "CAManager_cajsi_getPrograms", records && count)
  CAManager_CDCA_getPrograms(type, static_cast<uint16_t>(operatorId));
  if (operatorId == -1 && type && !cachedOperators(m.get()).empty()) CAManager_cajsi_getAllPrograms(records, count, type);
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(m->cdcaProductLock);
    n = clampCount(m->programCount, CDCA_MAX_ENTITLES);
    std::copy(m->products, m->products + n, records);
  }
  *count = n;
  CA_LOG(7, "[MODCA][JSIPPV][CAManager_cajsi_getPrograms]nums=%d\n", n);
  return 0;
}

int CAManager_cajsi_getCurrentIPPVProgramInfo(CAIppvProgram *record) {
  LIST_CHECK("JSIPPV", "CAManager_cajsi_getCurrentIPPVProgramInfo", record)
  CAManager_CDCA_getCurrentIPPV();
  {
    std::lock_guard<std::mutex> lock(m->cdcaProductLock);
    *record = m->currentIppv;
  }
  CA_LOG(7, "[MODCA][JSIPPV][CAManager_cajsi_getCurrentIPPVProgramInfo] ok!!\n");
  return 0;
}

int CAManager_cajsi_getAllWalletInfo(void) {
  LIST_CHECK("JSWALLET", "CAManager_cajsi_getAllWalletInfo", true)
  CAManager *mm = m.get();
  mergeOperators<CAWalletInfo>(
      mm, CDCA_MAX_WALLET_SLOTS, "[MODCA][JSWALLET][CAManager_cajsi_getAllWalletInfo]warning,data lost!!\n",
      [](uint16_t id) { CAManager_CDCA_getSlotInfos(id); },
      [mm](std::vector<CAWalletInfo> &list, size_t room) {
        std::lock_guard<std::mutex> lock(mm->cdcaOperatorLock);
        return append(list, mm->wallets, clampCount(mm->walletCount, CDCA_MAX_WALLET_SLOTS), room);
      },
      [mm](const std::vector<CAWalletInfo> &list) {
        std::lock_guard<std::mutex> lock(mm->cdcaOperatorLock);
        std::copy(list.begin(), list.end(), mm->wallets);
        mm->walletCount = static_cast<int32_t>(list.size());
      });
  return 1;
}

int CAManager_cajsi_getWalletInfo(CAWalletInfo *records, int32_t *count, int32_t operatorId) {
  LIST_CHECK("JSWALLET", "CAManager_cajsi_getWalletInfo", records && count)
  CAManager_CDCA_getSlotInfos(static_cast<uint16_t>(operatorId));
  if (operatorId == -1 && !cachedOperators(m.get()).empty()) CAManager_cajsi_getAllWalletInfo();
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
    n = clampCount(m->walletCount, CDCA_MAX_WALLET_SLOTS);
    std::copy(m->wallets, m->wallets + n, records);
  }
  *count = n;
  CA_LOG(7, "[MODCA][JSWALLET][CAManager_cajsi_getWalletInfo]nums=%d\n", n);
  return 0;
}

// Nothing in this system fills the playing-channel and extended-ECM caches: their counts stay 0.
int CAManager_cajsi_getPlayChannel(CAPlayChannel *records, int32_t *count) {
  LIST_CHECK("JSCASYSTEM", "CAManager_cajsi_getPlayChannel", records && count)
  const int n = clampCount(m->playChannelCount, CA_MAX_PLAY_CHANNELS);
  std::copy(m->playChannels, m->playChannels + n, records);
  *count = n;
  return 0;
}

int CAManager_cajsi_getExtendEcmInfo(CAExtendEcm *records, int32_t *count) {
  LIST_CHECK("JSCASYSTEM", "CAManager_cajsi_getExtendEcmInfo", records && count)
  const int n = clampCount(m->extendEcmCount, CA_MAX_EXTEND_ECM);
  std::copy(m->extendEcms, m->extendEcms + n, records);
  *count = n;
  return 0;
}

// The adapter checks the PIN and the price index; a cancel reads no price.
int CAManager_cajsi_setIPPVorder(int, const char *pin, int, int priceIndex, int) {
  return CAManager_CDCA_IPPVOrder(1, pin, priceIndex);
}
int CAManager_cajsi_exitIPPVorder(int, const char *pin, int, int) { return CAManager_CDCA_IPPVOrder(2, pin, 1); }

int CAManager_cajsi_setIPPVcountermand(void) { return -1; }
int CAManager_cajsi_delIPPVProgram(void) { return -1; }
int CAManager_cajsi_delPrograms(void) { return -1; }

}  // extern "C"
