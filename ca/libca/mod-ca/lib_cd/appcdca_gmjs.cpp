// The CDCA adapter's operator and product half: the operator cache, the entitlement lists, the
// package flag and the entitlement ids of the manager's "ca" slot 4.
//
// Lock order: each loader makes its kernel calls into locals first, then takes its cache's lock
// (cdcaOperatorLock or cdcaProductLock) for the clear and the copy; getEntitleId takes the
// operator lock only to copy the ids out, never both locks at once.
#include "appcdca_gmjs.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "ca_internal.h"
#include "cdca_host.h"
#include "cdca_kernel.h"
#include "sdk_time.h"

namespace {

constexpr int kMaxEntitleIds = CDCA_MAX_OPERATORS * CDCA_MAX_ENTITLES;

void clearOperator(CAOperatorInfo &o) {
  o.operatorId = 0;
  o.area = 0;
  o.label[0] = o.info[0] = o.offer[0] = '\0';
}

void clearProduct(CAIppvProgram &p) {
  p.productId = 0;
  p.operatorId = 0;
  p.type = 0;
  p.bookFlag = 0;
  p.priceValue = 0;
  p.walletId = 0;
  p.startTime[0] = p.expiredDate[0] = p.endTime[0] = '\0';
}

// The kernel's entitlements of an operator, or false.
bool listEntitles(uint16_t operatorId, CdcaEntitleList &list) {
  list.m_wProductCount = 0;
  return CDCASTB_ListEntitles(operatorId, &list) == CDCA_RC_OK;
}

}  // namespace

extern "C" int CAManager_CDCA_new(void) { return 0; }
extern "C" int CAManager_CDCA_delete(void) { return 0; }

extern "C" int CAManager_CDCA_getOperatorInfos(void) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][JSOPERATOR][CAManager_CDCA_getOperatorInfos] me error!\n");
    return -1;
  }
  if (!CAManager_CDCA_gate(m.get())) return -1;
  CAOperatorInfo found[CDCA_MAX_OPERATORS] = {};
  int count = 0;
  if (m->operatorQueryReady.load()) {
    m->operatorQueryTime.store(sdk_time_getMs());
    uint16_t ids[CDCA_MAX_OPERATORS] = {};
    if (CDCASTB_GetOperatorIds(ids) != CDCA_RC_OK) {
      std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
      for (CAOperatorInfo &o : m->operators) clearOperator(o);
      m->operatorCount = 0;
      return -1;
    }
    // An AC list the kernel leaves untouched keeps the previous operator's values.
    uint32_t ac[CDCA_MAX_AC] = {};
    for (int i = 0; i < CDCA_MAX_OPERATORS; ++i) {
      if (ids[i] == 0) continue;
      CAOperatorInfo &o = found[i];
      o.operatorId = ids[i];
      CDCASTB_GetACList(ids[i], ac);
      char text[sizeof o.info] = {};
      if (CDCASTB_GetOperatorText(ids[i], text) != CDCA_RC_OK) continue;
      o.area = static_cast<int32_t>(ac[0]);
      std::snprintf(o.label, sizeof o.label, "%d", static_cast<int>(ac[1]));
      std::snprintf(o.offer, sizeof o.offer, "%d,%d,%d,%d,%d,%d", static_cast<int>(ac[4]), static_cast<int>(ac[5]),
                    static_cast<int>(ac[6]), static_cast<int>(ac[7]), static_cast<int>(ac[8]), static_cast<int>(ac[9]));
      std::snprintf(o.info, sizeof o.info, "%s", text);
      ++count;
    }
  }
  std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
  for (int i = 0; i < CDCA_MAX_OPERATORS; ++i) {
    CAOperatorInfo &o = m->operators[i];
    clearOperator(o);
    o.operatorId = found[i].operatorId;
    o.area = found[i].area;
    std::memcpy(o.label, found[i].label, sizeof o.label);
    std::memcpy(o.info, found[i].info, sizeof o.info);
    std::memcpy(o.offer, found[i].offer, sizeof o.offer);
  }
  m->operatorCount = count;
  CA_LOG(7, "[MODCA][JSOPERATOR][CAManager_CDCA_getOperatorInfos] count:%d\n", count);
  return count ? 0 : -1;
}

extern "C" int CAManager_CDCA_checkOperatorId(void) {
  ca::ManagerUse m;
  if (!m) return -1;
  return CAManager_CDCA_gate(m.get()) ? 1 : -1;
}

namespace {

int loadEntitles(uint16_t operatorId, bool second, const char *who) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][JSENTITLE][%s] me error!\n", who);
    return -1;
  }
  if (!CAManager_CDCA_gate(m.get())) return -1;
  static thread_local CdcaEntitleList list;
  const bool ok = listEntitles(operatorId, list);
  const int count = ok ? std::min<int>(list.m_wProductCount, CDCA_MAX_ENTITLES) : 0;
  std::lock_guard<std::mutex> lock(m->cdcaProductLock);
  m->entitleCount = 0;
  if (second) {
    for (CAEntitleBrief &b : m->entitleBriefs) b = CAEntitleBrief{};
  } else {
    for (CAIppvProgram &p : m->products) clearProduct(p);
  }
  for (int i = 0; i < count; ++i) {
    const CdcaEntitle &e = list.m_Entitles[i];
    CAIppvProgram &p = m->products[i];
    std::snprintf(p.productName, sizeof p.productName, " ");
    if (second) {
      CAEntitleBrief &b = m->entitleBriefs[i];
      b.operatorId = operatorId;
      b.productId = e.productId;
      b.canTape = e.canTape;
      CdcaDate_toText(e.m_tBeginDate, b.beginDate, sizeof b.beginDate);
      CdcaDate_toText(e.expiryDate, b.expiryDate, sizeof b.expiryDate);
      continue;
    }
    p.productId = e.productId;
    p.type = e.canTape;
    p.operatorId = operatorId;
    CdcaDate_toText(e.m_tBeginDate, p.startTime, sizeof p.startTime);
    CdcaDate_toText(e.expiryDate, p.expiredDate, sizeof p.expiredDate);
    CdcaDate_toText(e.expiryDate, p.endTime, sizeof p.endTime);
  }
  m->entitleCount = count;
  CA_LOG(7, "[MODCA][JSENTITLE][%s] operator:%d, count:%d\n", who, operatorId, count);
  return count > 0 ? 0 : -1;
}

}  // namespace

extern "C" int CAManager_CDCA_getEntitleInfos(uint16_t operatorId) {
  return loadEntitles(operatorId, false, "CAManager_CDCA_getEntitleInfos");
}

extern "C" int CAManager_CDCA_getEntitleInfos1(uint16_t operatorId) {
  return loadEntitles(operatorId, true, "CAManager_CDCA_getEntitleInfos1");
}

extern "C" int CAManager_CDCA_getEntitleCount(void) {
  ca::ManagerUse m;
  if (!m) return 0;
  if (!CAManager_CDCA_gate(m.get())) return -1;
  std::lock_guard<std::mutex> lock(m->cdcaProductLock);
  return m->entitleCount;
}

extern "C" int CAManager_CDCA_openPackage(const int *value) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (!CAManager_CDCA_gate(m.get())) return 0;
  if (!value) return -1;
  if (*value == 1) m->openPackage = 1;
  else if (*value == 0) m->openPackage = 2;
  else CA_LOG(3, "[CAManager_CDCA_openPackage] wrong value,value:%d\n", *value);
  return 0;
}

extern "C" int CAManager_CDCA_getEntitleId(uint32_t *ids, int *count) {
  ca::ManagerUse m;
  if (!m || !count) return -1;
  if (!CAManager_CDCA_gate(m.get())) return 0;
  const int room = *count > 0 && *count < kMaxEntitleIds ? *count : kMaxEntitleIds;
  *count = 0;
  const int status = CAManager_cdca_card_status();
  if (status != 0) return status == 1 ? 0 : -1;
  if (CAManager_CDCA_getOperatorInfos() != 0) {
    CA_LOG(3, "[CAManager_CDCA_getEntitleId] get operator id failed, cannot get entitle id!\n");
    return -1;
  }
  std::vector<uint16_t> operators;
  {
    std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
    for (int i = 0; i < m->operatorCount && i < CDCA_MAX_OPERATORS; ++i)
      operators.push_back(static_cast<uint16_t>(m->operators[i].operatorId));
  }
  int n = 0;
  for (uint16_t op : operators) {
    if (CAManager_CDCA_getEntitleInfos(op) != 0) continue;
    std::lock_guard<std::mutex> lock(m->cdcaProductLock);
    for (int i = 0; i < m->entitleCount && n < room; ++i)
      if (ids) ids[n++] = m->products[i].productId;
  }
  *count = n;
  return 1;
}
