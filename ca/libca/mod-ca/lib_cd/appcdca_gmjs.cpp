// The CDCA adapter's operator and product half: the operator cache, the entitlement lists, the
// package flag and the entitlement ids of the manager's "ca" slot 4.
//
// Lock order: each loader makes its kernel calls into locals first, then takes its cache's lock
// (cdcaOperatorLock or cdcaProductLock) for the clear and the copy; getEntitleId takes the
// operator lock only to copy the ids out, never both locks at once.
#include "appcdca_gmjs.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "ca_internal.h"
#include "cdca_host.h"
#include "cdca_kernel.h"
#include "sdk_time.h"

namespace {

// Upper bound for one getEntitleId answer: every operator slot holding a full entitlement list.
constexpr int kMaxEntitleIds = CDCA_MAX_OPERATORS * CDCA_MAX_ENTITLES;

// Leaves the disentitlement list and its count alone. Those belong to getDisentitleInfo, so a
// reload of the operators does not drop them.
void clearOperator(CAOperatorInfo &o) {
  o.operatorId = 0;
  o.area = 0;
  o.label[0] = o.info[0] = o.offer[0] = '\0';
}

// productName and price are not reset here: loadIppv empties price itself, and loadEntitles writes
// productName for the entries it fills.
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
  // The callers reuse one list per thread, so the count is zeroed first. Otherwise a call that
  // leaves it untouched would pass off the previous operator's entries as this one's.
  list.m_wProductCount = 0;
  return CDCASTB_ListEntitles(operatorId, &list) == CDCA_RC_OK;
}

}  // namespace

extern "C" int CAManager_CDCA_new(void) { return 0; }
extern "C" int CAManager_CDCA_delete(void) { return 0; }

// Rebuilds the operator cache from the kernel. The result is 0 only when at least one operator
// came with its text. Once past the manager and gate checks, a -1 also means the cache is now
// empty or holds bare ids, not that the old content was kept.
extern "C" int CAManager_CDCA_getOperatorInfos(void) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][JSOPERATOR][CAManager_CDCA_getOperatorInfos] me error!\n");
    return -1;
  }
  if (!CAManager_CDCA_gate(m.get())) return -1;
  CAOperatorInfo found[CDCA_MAX_OPERATORS] = {};
  int count = 0;
  // While the query is not ready the kernel is not asked. `found` then stays empty, so the copy
  // below wipes the cache and the result is -1.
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
      // An operator whose text cannot be read keeps its id in the cache but gets no area, label,
      // offer or info and is not counted.
      if (CDCASTB_GetOperatorText(ids[i], text) != CDCA_RC_OK) continue;
      o.area = static_cast<int32_t>(ac[0]);
      // Entry 0 of the AC list is the area, entry 1 the label and entries 4 to 9 the offer. A list
      // 12,3,0,0,1,2,3,4,5,6 gives area 12, label "3" and offer "1,2,3,4,5,6".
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
    // Copied field by field on purpose: `found` has empty disentitlement lists, so assigning the
    // whole struct would wipe those held in the cache.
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

// Answers only whether the gate lets the call through, as 1 or -1. No operator id is read or
// compared.
extern "C" int CAManager_CDCA_checkOperatorId(void) {
  ca::ManagerUse m;
  if (!m) return -1;
  return CAManager_CDCA_gate(m.get()) ? 1 : -1;
}

namespace {

// Loads one operator's entitlements into `products`, or into `entitleBriefs` when `second` is set.
// Both variants share entitleCount, so the count describes whichever list was loaded last. An
// operator without entitlements gives -1, just like a failed kernel call, and in both cases the
// chosen list is left empty.
int loadEntitles(uint16_t operatorId, bool second, const char *who) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][JSENTITLE][%s] me error!\n", who);
    return -1;
  }
  if (!CAManager_CDCA_gate(m.get())) return -1;
  // Static storage keeps this large list off the stack, and one copy per thread lets the kernel
  // fill it before any lock is taken.
  static thread_local CdcaEntitleList list;
  const bool ok = listEntitles(operatorId, list);
  // The kernel's count is cut to the array size, because it bounds both the reads from the list
  // and the writes into the manager's arrays.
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
    // The expiry date goes into both expiredDate and endTime here, whereas loadIppv fills only one
    // of the two, depending on its mode.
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

// The count of the last entitlement load of either variant; nothing is asked of the kernel.
// Without a manager the answer is 0, with the gate closed -1.
extern "C" int CAManager_CDCA_getEntitleCount(void) {
  ca::ManagerUse m;
  if (!m) return 0;
  if (!CAManager_CDCA_gate(m.get())) return -1;
  std::lock_guard<std::mutex> lock(m->cdcaProductLock);
  return m->entitleCount;
}

// Stores 1 for an input of 1 and 2 for an input of 0. Any other value is logged and leaves the
// flag as it was, yet still returns 0. The gate is tested before the pointer, so a null with the
// gate closed returns 0, not -1.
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

// Collects the product ids of all cached operators into `ids`. `count` carries the room in and the
// number written out. The result is 1 after a full pass, even with no ids found, 0 with the gate
// closed or the card removed, and -1 on failure. With `ids` null nothing is stored and the count
// comes back 0.
extern "C" int CAManager_CDCA_getEntitleId(uint32_t *ids, int *count) {
  ca::ManagerUse m;
  if (!m || !count) return -1;
  if (!CAManager_CDCA_gate(m.get())) return 0;
  // A room of 10 is used as given. Zero, a negative number or anything from kMaxEntitleIds up
  // means kMaxEntitleIds, so a caller passing 0 must supply a buffer of that full size.
  const int room = *count > 0 && *count < kMaxEntitleIds ? *count : kMaxEntitleIds;
  *count = 0;
  const int status = CAManager_cdca_card_status();
  // Only status 0, an accepted card, goes on. A removed card (1) is an ordinary empty answer,
  // while 2 (no card accepted since the start) and -1 are errors.
  if (status != 0) return status == 1 ? 0 : -1;
  // Has to run before the operator lock is taken below: it locks the same non-recursive mutex.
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
    // Each load replaces `products`, so the ids are copied out before the next operator's turn.
    // Afterwards the cache holds the result for the last operator asked, not the whole collection.
    if (CAManager_CDCA_getEntitleInfos(op) != 0) continue;
    std::lock_guard<std::mutex> lock(m->cdcaProductLock);
    for (int i = 0; i < m->entitleCount && n < room; ++i)
      if (ids) ids[n++] = m->products[i].productId;
  }
  *count = n;
  return 1;
}

// ---- Wallets ---------------------------------------------------------------------------------

extern "C" int CAManager_CDCA_getSlotInfos(uint16_t operatorId) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (!CAManager_CDCA_gate(m.get())) return -1;
  uint8_t slots[CDCA_MAX_WALLET_SLOTS] = {};
  const bool ok = CDCASTB_ListWalletSlots(operatorId, slots) == CDCA_RC_OK;
  CdcaWalletSlot info[CDCA_MAX_WALLET_SLOTS] = {};
  bool got[CDCA_MAX_WALLET_SLOTS] = {};
  // The slot details are fetched before the lock is taken, and `got` remembers which of them
  // succeeded.
  for (int i = 0; ok && i < CDCA_MAX_WALLET_SLOTS; ++i)
    if (slots[i]) got[i] = CDCASTB_GetWalletSlot(operatorId, slots[i], &info[i]) == CDCA_RC_OK;
  std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
  m->walletCount = 0;
  for (CAWalletInfo &w : m->wallets) {
    w.operatorId = 0;
    w.slotId = 0;
    w.amount[0] = w.balance[0] = w.expenditure[0] = '\0';
  }
  // Tested only after the clearing, so a failed query leaves no wallets of an earlier operator
  // behind.
  if (!ok) return -1;
  for (int i = 0; i < CDCA_MAX_WALLET_SLOTS; ++i) {
    if (!slots[i]) continue;
    CAWalletInfo &w = m->wallets[i];
    ++m->walletCount;
    w.operatorId = operatorId;
    w.slotId = slots[i];
    // A slot whose details failed stays listed and counted with its ids, but with empty amounts.
    if (!got[i]) continue;
    std::snprintf(w.amount, sizeof w.amount, "%u", info[i].credit);
    // The kernel's balance field is treated as the amount spent. Credit 500 with balance 120 gives
    // amount "500", balance "380" and expenditure "120". More spent than credited shows as a
    // negative balance: 100 and 150 give "-50".
    std::snprintf(w.balance, sizeof w.balance, "%d", static_cast<int>(info[i].credit - info[i].balance));
    std::snprintf(w.expenditure, sizeof w.expenditure, "%d", static_cast<int>(info[i].balance));
  }
  return m->walletCount ? 0 : -1;
}

extern "C" int CAManager_CDCA_getSlotCount(void) {
  ca::ManagerUse m;
  if (!m) return 0;
  if (!CAManager_CDCA_gate(m.get())) return -1;
  std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
  return m->walletCount;
}

// ---- IPPV ------------------------------------------------------------------------------------

namespace {

// Loads one operator's IPPV programs into `products`, the array loadEntitles also fills, so
// loading one list discards the other. Packed mode drops entries without a slot or product id,
// closes the gaps and stores the price as text with the date in endTime. The other mode keeps
// every entry at its kernel position, with a numeric price and the date in expiredDate.
int loadIppv(uint16_t operatorId, bool packed) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (!CAManager_CDCA_gate(m.get())) return -1;
  static thread_local CdcaIppvEntry entries[CDCA_MAX_ENTITLES];
  uint16_t count = CDCA_MAX_ENTITLES;
  const bool ok = CDCASTB_GetIPPVProgram(operatorId, entries, &count) == CDCA_RC_OK;
  const int n = ok ? std::min<int>(count, CDCA_MAX_ENTITLES) : 0;
  std::lock_guard<std::mutex> lock(m->cdcaProductLock);
  m->programCount = 0;
  for (CAIppvProgram &p : m->products) {
    clearProduct(p);
    p.price[0] = '\0';
  }
  int at = 0;
  for (int i = 0; i < n; ++i) {
    const CdcaIppvEntry &e = entries[i];
    if (packed && (e.slotId == 0 || e.productId == 0)) continue;
    // With three entries of which the second has slot 0, packed mode fills places 0 and 1 and
    // counts 2; the other mode fills 0 to 2 and counts 3.
    CAIppvProgram &p = m->products[packed ? at : i];
    p.productId = e.productId;
    p.type = e.canTape;
    p.operatorId = operatorId;
    p.bookFlag = static_cast<int8_t>(e.bookedFlag);
    p.walletId = e.slotId;
    if (packed) {
      std::snprintf(p.price, sizeof p.price, "%d", e.price);
      CdcaDate_toText(e.expiryDate, p.endTime, sizeof p.endTime);
    } else {
      p.priceValue = e.price;
      CdcaDate_toText(e.expiryDate, p.expiredDate, sizeof p.expiredDate);
    }
    ++at;
  }
  m->programCount = at;
  return at > 0 ? 0 : -1;
}

}  // namespace

extern "C" int CAManager_CDCA_getIPPVInfos(uint16_t operatorId) { return loadIppv(operatorId, true); }

// Only the exact text "IPPV" is accepted. Any other type, or null, returns -1 and leaves the
// cached programs untouched.
extern "C" int CAManager_CDCA_getPrograms(const char *type, uint16_t operatorId) {
  if (!type || std::strcmp(type, "IPPV") != 0) return -1;
  return loadIppv(operatorId, false);
}

// Loads nothing: 0 just says that the manager exists and the gate is open.
extern "C" int CAManager_CDCA_getCurrentIPPV(void) {
  ca::ManagerUse m;
  if (!m) return -1;
  return CAManager_CDCA_gate(m.get()) ? 0 : -1;
}

// Answers the current offer: action 1 buys at the chosen price, action 2 cancels, and both return
// the kernel's result. The PIN is converted before the action is looked at, so a cancel also needs
// a convertible PIN although the kernel is not given it. Any other action returns 1 without a
// kernel call.
extern "C" int CAManager_CDCA_IPPVOrder(int action, const char *pin, int priceIndex) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][JSIPPV][CAManager_CDCA_IPPVOrder] me error!\n");
    return -1;
  }
  if (!CAManager_CDCA_gate(m.get()) || !pin) return -1;
  uint8_t digits[CDCA_PIN_LENGTH] = {};
  if (uvo_str_to_num(pin, digits, CDCA_PIN_LENGTH) != 0) {
    CA_LOG(3, "[MODCA][JSIPPV][CAManager_CDCA_IPPVOrder]uvo_str_to_num error! check!");
    return -1;
  }
  if (action != 1 && action != 2) return 1;
  CdcaIppvPriceEntry price{};
  uint16_t ecmPid = 0;
  {
    std::lock_guard<std::mutex> lock(m->cdcaProductLock);
    const CAIppvProgram &offer = m->currentIppv;
    ecmPid = offer.ecmPid;
    // A buy reads only an entry of the offer's price list; a cancel reads no price.
    const int prices = std::min<int>(offer.priceCount, CA_IPPV_PRICES);
    if (action == 1) {
      if (priceIndex < 0 || priceIndex >= prices) {
        CA_LOG(3, "[MODCA][JSIPPV][CAManager_CDCA_IPPVOrder] price index:%d of %d\n", priceIndex, prices);
        return -1;
      }
      // Value and type are decimal texts: "250" becomes 250, and a text that does not start with a
      // number becomes 0. The casts keep the low 16 bits of the price and the low 8 of the code.
      price.price = static_cast<uint16_t>(std::strtoul(offer.prices[priceIndex].value, nullptr, 10));
      price.priceCode = static_cast<uint8_t>(std::strtoul(offer.prices[priceIndex].type, nullptr, 10));
    }
  }
  // The PID and price were copied under the lock, so the kernel is called without holding it.
  if (action == 1) return CDCASTB_StopIPPVBuyDlg(1, ecmPid, digits, &price);
  return CDCASTB_StopIPPVBuyDlg(0, ecmPid, nullptr, nullptr);
}

// ---- Mail ------------------------------------------------------------------------------------

extern "C" int CAManager_CDCA_getMailInfos(void) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (!CAManager_CDCA_gate(m.get())) return -1;
  uint8_t count = 0, free = 0;
  const bool spaceOk = CDCASTB_GetMailSpace(&count, &free) == CDCA_RC_OK;
  // The kernel writes one head per stored mail whatever room the caller has, so the buffer covers
  // the store's 50 places even when fewer were reported: a count of 3 still gives 51 heads.
  std::vector<CdcaMailHead> heads(std::max<int>(count, CDCA_MAIL_STORE_PLACES) + 1);
  uint8_t listed = count, start = 0;
  // An empty store skips the listing and ends in -1 with the cache cleared, the same result as a
  // kernel failure.
  const bool ok = spaceOk && count > 0 && CDCASTB_ListMailHeaders(heads.data(), &listed, &start) == CDCA_RC_OK;
  std::lock_guard<std::mutex> lock(m->cdcaMailLock);
  m->mailCount = 0;
  for (CAMailInfo &mail : m->mails) mail = CAMailInfo{};
  if (!ok) return -1;
  const int n = std::min<int>({listed, CA_MAX_MAILS, static_cast<int>(heads.size())});
  for (int i = 0; i < n; ++i) {
    const CdcaMailHead &h = heads[static_cast<size_t>(n - 1 - i)];  // newest first
    CAMailInfo &mail = m->mails[i];
    // Shifts the UTC seconds by 28,800 to UTC+8, so the text does not depend on the system's time
    // zone: 0 becomes 1970/01/01 08:00. Widening to 64 bits first keeps the addition from
    // wrapping.
    const int64_t local = static_cast<int64_t>(h.createTime) + 8 * 3600;
    if (const SdkTm *t = sdk_gmtime(&local))
      std::snprintf(mail.createTime, sizeof mail.createTime, "%04d/%02d/%02d %02d:%02d", t->tm_year + 1900,
                    t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min);
    mail.newFlag = h.newFlag;
    mail.mailId = static_cast<int32_t>(h.mailId);
    mail.importance = h.importance;
    // The precision limits how much is read, so a title that fills its field without a terminator
    // is not read past its end.
    std::snprintf(mail.title, sizeof mail.title, "%.*s", CDCA_MAIL_TITLE, h.title);
  }
  m->mailCount = n;
  return 0;
}

extern "C" int CAManager_CDCA_getMailCount(void) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (!CAManager_CDCA_gate(m.get())) return -1;
  std::lock_guard<std::mutex> lock(m->cdcaMailLock);
  return m->mailCount;
}

// Fetches the body of a mail that getMailInfos has already cached. The result is 1 when the
// content was stored, 0 for an id not in the cache or replaced meanwhile, and -1 when the kernel
// fails.
extern "C" int CAManager_CDCA_getMailContent_ByMailId(uint32_t mailId) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (!CAManager_CDCA_gate(m.get())) return -1;
  int at = -1;
  {
    std::lock_guard<std::mutex> lock(m->cdcaMailLock);
    // Id 0 marks an empty entry and is never matched. The cached id is signed, so it is cast back
    // before the comparison to keep ids above the signed range working.
    for (int i = 0; i < CA_MAX_MAILS && at < 0; ++i)
      if (m->mails[i].mailId != 0 && static_cast<uint32_t>(m->mails[i].mailId) == mailId) at = i;
  }
  if (at < 0) {
    CA_LOG(3, "[MODCA][CAMAIL][CAManager_CDCA_getMailContent_ByMailId]EMailId Error!!!");
    return 0;
  }
  char body[CDCA_MAIL_SIZE] = {};
  if (CDCASTB_GetEmailContent(mailId, body) != CDCA_RC_OK) return -1;
  std::lock_guard<std::mutex> lock(m->cdcaMailLock);
  if (static_cast<uint32_t>(m->mails[at].mailId) != mailId) return 0;  // the cache was reloaded meanwhile
  // Takes 160 bytes of text plus one, then terminates at index 161, so `content` must hold at
  // least 162 bytes.
  std::memcpy(m->mails[at].content, body, 161);
  m->mails[at].content[161] = '\0';
  return 1;
}

extern "C" int CAManager_CDCA_getMailSpaceInfo(void) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (!CAManager_CDCA_gate(m.get())) return -1;
  uint8_t count = 0, free = 0;
  if (CDCASTB_GetMailSpace(&count, &free) != CDCA_RC_OK) return -2;
  std::lock_guard<std::mutex> lock(m->cdcaMailLock);
  // Overwrites the count set by getMailInfos with the store's own number; the cached mails are not
  // reloaded.
  m->mailCount = count;
  m->freeMailCount = free;
  return 0;
}

// Kind 1 removes the given mail; kind 2 ignores `mailId` and passes the kernel 0. The kernel call
// reports no result, so 1 means only that it was made. The cached list is unchanged until
// getMailInfos runs again.
extern "C" int CAManager_CDCA_DelEmail(uint32_t mailId, int kind) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (!CAManager_CDCA_gate(m.get())) return -1;
  if (kind == 1) CDCASTB_RemoveMail(mailId);
  else if (kind == 2) CDCASTB_RemoveMail(0);
  else return -1;
  return 1;
}

// ---- Disentitlement --------------------------------------------------------------------------

extern "C" int CAManager_CDCA_getDisentitleInfo(void) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (!CAManager_CDCA_gate(m.get())) return 0;
  uint16_t ids[CDCA_MAX_OPERATORS] = {};
  const bool ok = CDCASTB_GetOperatorIds(ids) == CDCA_RC_OK;
  uint32_t lists[CDCA_MAX_OPERATORS][CDCA_MAX_DISENTITLE] = {};
  int n = 0;
  // Stops at the first zero id, unlike getOperatorInfos, which skips it and goes on.
  for (; ok && n < CDCA_MAX_OPERATORS && ids[n] != 0; ++n) {
    uint8_t readFlag = 1;
    // The result is not checked: a row the kernel leaves untouched stays zero and counts as an
    // empty list.
    CDCASTB_ListDisentitleChecks(ids[n], &readFlag, lists[n]);
  }
  std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
  for (CAOperatorInfo &o : m->operators) {
    o.operatorId = 0;
    // The operator's text goes too, so a caller that shows it has to run getOperatorInfos again.
    o.info[0] = '\0';
    o.disentitleCount = 0;
  }
  if (!ok) return -1;
  for (int i = 0; i < n; ++i) {
    CAOperatorInfo &o = m->operators[i];
    o.operatorId = ids[i];
    for (CADisentitleCheck &c : o.disentitles) c = CADisentitleCheck{};
    int k = 0;
    // A zero ends the list: 7001, 7002, 0 gives two checks with indexes 0 and 1 and a count of 2.
    for (; k < CDCA_MAX_DISENTITLE && lists[i][k] != 0; ++k) {
      CADisentitleCheck &c = o.disentitles[k];
      c.index = static_cast<uint16_t>(k);
      c.checkNumber = lists[i][k];
      std::snprintf(c.checkText, sizeof c.checkText, "%u", lists[i][k]);
    }
    o.disentitleCount = static_cast<uint16_t>(k);
  }
  return 0;
}

namespace {

// The caller must hold cdcaOperatorLock, and the index is good only while it does. Id 0 would
// match the first empty slot.
int operatorIndex(const CAManager *m, uint16_t operatorId) {
  for (int i = 0; i < CDCA_MAX_OPERATORS; ++i)
    if (m->operators[i].operatorId == operatorId) return i;
  return -1;
}

}  // namespace

// Removes one check in three steps: read its number under the lock, ask the kernel unlocked, then
// lock again and update the cache. The result is 1 when both were changed, 0 when nothing was
// removed or the cache had changed meanwhile, and -1 for a bad index or unknown operator.
extern "C" int CAManager_CDCA_delDisentitle(uint16_t operatorId, int index) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (!CAManager_CDCA_gate(m.get())) return 0;
  if (index < 0 || index >= CDCA_MAX_DISENTITLE) return -1;
  uint32_t number = 0;
  {
    std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
    const int at = operatorIndex(m.get(), operatorId);
    if (at < 0) return -1;
    // An index past the list names no check: nothing to ask the kernel to remove.
    if (index >= m->operators[at].disentitleCount) return 0;
    number = m->operators[at].disentitles[index].checkNumber;
  }
  if (CDCASTB_RemoveDisentitleCheck(operatorId, number) != 0) return 0;
  std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
  // The slot is looked up afresh because another thread may have reloaded the operators during the
  // kernel call.
  const int at = operatorIndex(m.get(), operatorId);
  if (at < 0) return 0;
  CAOperatorInfo &o = m->operators[at];
  if (index >= o.disentitleCount || o.disentitles[index].checkNumber != number) return 0;  // changed meanwhile
  // Closes the gap: removing index 0 of A, B, C gives B, C, C, and the reset of the last entry
  // then leaves B, C with a count of 2.
  for (int k = index; k + 1 < o.disentitleCount; ++k) o.disentitles[k] = o.disentitles[k + 1];
  o.disentitles[o.disentitleCount - 1] = CADisentitleCheck{};
  --o.disentitleCount;
  return 1;
}

extern "C" int CAManager_CDCA_delAllDisentitle(uint16_t operatorId) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (!CAManager_CDCA_gate(m.get())) return 0;
  {
    std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
    // An unknown operator has nothing to delete and counts as success, whereas delDisentitle
    // returns -1 for it.
    if (operatorIndex(m.get(), operatorId) < 0) return 1;
  }
  // Number 0 stands for the whole list. It cannot clash with a cached check, since a zero ends the
  // list when it is loaded.
  if (CDCASTB_RemoveDisentitleCheck(operatorId, 0) != 0) return 0;
  std::lock_guard<std::mutex> lock(m->cdcaOperatorLock);
  const int at = operatorIndex(m.get(), operatorId);
  // Only the count is reset and the old entries stay in place, so readers must go by
  // disentitleCount.
  if (at >= 0) m->operators[at].disentitleCount = 0;
  return 1;
}
