// The disentitlement lists per operator (cut at five records), the access-criteria list
// rendered as binary texts, the identity list, and the DVL entry points, which this system
// does not implement: they log what they got and answer -1.
#include "ca_cajsi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "appcdca_gmjs.h"
#include "ca_records.h"
#include "cajsi_common.h"

namespace {

// Nothing in this system fills the access-criteria and identity lists: they stay empty.
struct ReservedLists {
  uint8_t acList[128];
  int32_t acCount;
  char idInfos[16][100];
  int32_t idCount;
};
ReservedLists g_lists{};
std::mutex g_listsLock;

void missingOperator(const char *name, const void *m, const void *records, const void *count) {
  sdk_printf("[MODCA][JSOPERATOR][%s] me:0x%x[0:ko, other:ok], info:0x%x[0:ko, other:ok], num:0x%x[0:ko, other:ok]\n",
             name, static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(records)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(count)));
}

// The operators the manager knows (the operator query's count), under the operator lock.
int knownOperators(const CAManager *m) { return std::clamp<int32_t>(m->operatorCount, 0, CDCA_MAX_OPERATORS); }

int gatherAll(CAManager *m, CADisentitleCheck *records, int32_t *count) {
  int n = 0;
  for (int i = 0; i < CDCA_MAX_OPERATORS; ++i) {
    const CAOperatorInfo &o = m->operators[i];
    if (o.operatorId == 0) continue;
    const int own = std::min<int>(o.disentitleCount, CDCA_MAX_DISENTITLE);
    for (int k = 0; k < own; ++k) {
      if (n == CAGMJS_DISENTITLE_LEN) {
        CA_LOG(3, "[MODCA][JSOPERATOR][CAManager_cajsi_getAllDisentitleinfo]warning,data lost!!\n");
        break;
      }
      records[n++] = o.disentitles[k];
    }
  }
  *count = n;
  CA_LOG(7, "[MODCA][JSOPERATOR][CAManager_cajsi_getAllDisentitleinfo]num = %d\n", n);
  return 1;
}

}  // namespace

extern "C" {

int CAManager_cajsi_getAllDisentitleinfo(CADisentitleCheck *records, int32_t *count) {
  ca::ManagerUse m;
  if (!m || !records || !count) {
    missingOperator("CAManager_cajsi_getAllDisentitleinfo", m.get(), records, count);
    return -1;
  }
  std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
  return gatherAll(m.get(), records, count);
}

int CAManager_cajsi_getDisentitleinfo(CADisentitleCheck *records, int32_t *count, int32_t operatorId) {
  ca::ManagerUse m;
  if (!m || !records || !count) {
    missingOperator("CAManager_cajsi_getDisentitleinfo", m.get(), records, count);
    return -1;
  }
  CAManager_CDCA_getDisentitleInfo();
  std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
  if (operatorId == -1 && knownOperators(m.get()) > 0) {
    gatherAll(m.get(), records, count);
    return 0;
  }
  const CAOperatorInfo *found = nullptr;
  for (const CAOperatorInfo &o : m->operators) {
    if (o.operatorId == operatorId) {
      found = &o;
      break;
    }
  }
  if (!found) {
    *count = 0;
    return 0;
  }
  if (found->disentitleCount > CAGMJS_DISENTITLE_LEN)
    CA_LOG(3, "[MODCA][JSOPERATOR][CAManager_cajsi_getDisentitleinfo] num > CAGMJS_DISENTITLE_LEN  num:%d, "
              "CAGMJS_DISENTITLE_LEN:%d\n", found->disentitleCount, CAGMJS_DISENTITLE_LEN);
  const int n = std::min<int>(found->disentitleCount, CAGMJS_DISENTITLE_LEN);
  std::copy(found->disentitles, found->disentitles + n, records);
  *count = n;
  CA_LOG(7, "[MODCA][JSOPERATOR][CAManager_cajsi_getDisentitleinfo]num = %d, operatorID = %d\n", n, operatorId);
  return 0;
}

int CAManager_cajsi_delDisentitleinfo(uint16_t operatorId, int32_t recordId) {
  const int res = CAManager_CDCA_delDisentitle(operatorId, recordId);
  CA_LOG(7, "[MODCA][JSOPERATOR][CAManager_cajsi_delDisentitleinfo]res = %d\n", res);
  return res;
}

int CAManager_cajsi_delAllDisentitleinfo(uint16_t operatorId) {
  const int res = CAManager_CDCA_delAllDisentitle(operatorId);
  CA_LOG(7, "[MODCA][JSOPERATOR][CAManager_cajsi_delAllDisentitleinfo]res =%d\n", res);
  return res;
}

int CAManager_cajsi_getAllCAACList(void) {
  std::lock_guard<std::mutex> lock(g_listsLock);
  g_lists.acCount = 0;
  return 1;
}

int CAManager_cajsi_getCAACList(int32_t operatorId, char (*texts)[64], int32_t *count) {
  ca::ManagerUse m;
  if (!m) {
    sdk_printf("[MODCA][JSOPERATOR][CAManager_cajsi_getCAACList] CAManager handle NULL!!\n");
    return -1;
  }
  if (!texts || !count) return -1;
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
    known = knownOperators(m.get()) > 0;
  }
  if (operatorId == -1 && known) CAManager_cajsi_getAllCAACList();
  std::lock_guard<std::mutex> lock(g_listsLock);
  const int n = std::clamp<int32_t>(g_lists.acCount, 0, static_cast<int32_t>(sizeof g_lists.acList));
  for (int i = 0; i < n; ++i) {
    for (int bit = 0; bit < 32; ++bit) texts[i][bit] = ((static_cast<uint32_t>(g_lists.acList[i]) >> (31 - bit)) & 1) ? '1' : '0';
    texts[i][32] = '\0';
  }
  *count = n;
  return n > 0 ? 0 : -1;
}

int CAManager_cajsi_getIDInfo(char (*records)[100], int32_t *count) {
  ca::ManagerUse m;
  if (!m || !records || !count) {
    sdk_printf("[MODCA][JSCASYSTEM][CAManager_cajsi_getIDInfo] me:0x%x[0:ko, other:ok], or value error!\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(m.get())));
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_listsLock);
  const int n = std::clamp<int32_t>(g_lists.idCount, 0, 16);
  for (int i = 0; i < n; ++i) std::memcpy(records[i], g_lists.idInfos[i], sizeof records[i]);
  *count = n;
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_getIDInfo]nums=%d\n", n);
  return 0;
}

int CAManager_cajsi_orderPrice(int32_t, int32_t, int32_t) { return 0; }
int CAManager_cajsi_noop(void) { return 0; }

// ---- DVL: not implemented in this system -------------------------------------------------

int CAManager_cajsi_getDVLInfo(void *, int32_t *count) {
  CA_LOG(7, "[MODCA][CADVL][CAManager_cajsi_getDVLInfo] nums:%d\n", count ? *count : 0);
  return -1;
}

int CAManager_cajsi_getChipsetInfo(char *) { return -1; }

int CAManager_cajsi_DVLGetLisenceInfo(const char *uri) {
  if (!uri) {
    sdk_printf("[MODCA][CADVL][CAManager_cajsi_DVLGetLisenceInfo] uri error!\n");
    return -1;
  }
  CA_LOG(7, "[MODCA][CADVL][CAManager_cajsi_DVLGetLisenceInfo] uri:%s, time:%d\n", uri, ca::nowMs());
  return -1;
}

int CAManager_cajsi_DVLPlaybackStart(const char *credentials, int32_t, int32_t, int32_t, int32_t, int32_t) {
  if (!credentials) sdk_printf("[MODCA][CADVL][CAManager_cajsi_DVLPlaybackStart] credentials error!\n");
  return -1;
}

int CAManager_cajsi_DVLPlaybackStop(int32_t) { return -1; }

int CAManager_cajsi_DVLRecoderStart(int32_t, const char *uri, const char *licence) {
  if (!licence || !uri) {
    sdk_printf("[MODCA][CADVL][CAManager_cajsi_DVLRecoderStart] lisence error!\n");
    return -1;
  }
  CA_LOG(7, "[MODCA][CADVL][CAManager_cajsi_DVLRecoderStart] uri:%s, time:%d\n", uri, ca::nowMs());
  return -1;
}

int CAManager_cajsi_DVLRecoderStop(int32_t) {
  CA_LOG(7, "[MODCA][CADVL][CAManager_cajsi_DVLRecoderStop] time:%d\n", ca::nowMs());
  return -1;
}

int CAManager_cajsi_setDVLGenericMetaData(int32_t, const char *data) {
  if (!data) sdk_printf("[MODCA][CADVL][CAManager_cajsi_setDVLGenericMetaData] data error!\n");
  return -1;
}

int CAManager_cajsi_setDVLSpecificMetaData(int32_t, const char *data) {
  if (!data) sdk_printf("[MODCA][CADVL][CAManager_cajsi_setDVLSpecificMetaData] data error!\n");
  return -1;
}

int CAManager_cajsi_DVLQueryUri(int32_t, const char *uri) {
  CA_LOG(7, "[MODCA][CADVL][CAManager_cajsi_DVLQueryUri] uri:%s, time:%d\n", uri ? uri : "", ca::nowMs());
  return -1;
}

int CAManager_cajsi_findDVLSlot(const void *slot) {
  ca::ManagerUse m;
  return m && slot && slot == static_cast<const void *>(&m->dvlSlots[0]) ? 0 : -1;
}

}  // extern "C"
