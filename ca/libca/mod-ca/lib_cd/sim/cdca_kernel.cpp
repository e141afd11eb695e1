// The simulated CDCA kernel's entry points: the canned answers of the queries, the mail store's
// entries, the PIN, rating and work period of the card, and the card's ECM and EMM handling.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cdca_sim_internal.h"

namespace cdca {

Kernel &kernel() {
  static Kernel k;
  return k;
}

namespace {

constexpr uint8_t kEcmRequest = 1;
constexpr uint8_t kEmmRequest = 2;
constexpr uint8_t kBuyNotEntitled = 9;
constexpr uint8_t kBuyCardRemoved = 3;
constexpr uint8_t kBuyWithdrawn = 0;
constexpr const char *kFeedData = "Akbrm,Duuf!";

using Lock = std::lock_guard<std::recursive_mutex>;

// The canned entitlements of an operator.
void cannedEntitles(uint16_t operatorId, CdcaEntitleList *list) {
  list->m_wProductCount = 2;
  list->m_Entitles[0] = {static_cast<uint32_t>(operatorId + 1), 3467, 3468, 0};
  list->m_Entitles[1] = {static_cast<uint32_t>(operatorId + 2), 3469, 3470, 1};
}

bool pinMatches(const Kernel &k, const uint8_t *pin) {
  if (!pin) return false;
  for (size_t i = 0; i < CDCA_PIN_LENGTH; ++i)
    if (pin[i] != k.card.pin[i]) return false;
  return true;
}

void requestFilter(Kernel &k, uint8_t request, uint16_t pid, uint8_t tableId, uint8_t mask) {
  if (auto set = CDCA_HOST(k, setPrivateDataFilter, 2)) {
    const uint8_t filter[1] = {tableId};
    const uint8_t masks[1] = {mask};
    set(request, filter, masks, 1, pid, 0);
  }
}

EcmState *ecmOf(Kernel &k, uint16_t pid) {
  for (EcmState &e : k.ecms)
    if (e.pid == pid) return &e;
  return nullptr;
}

// Whether the card holds (operator, product) today, and its taping flag.
bool entitled(const Kernel &k, uint16_t operatorId, uint32_t productId, uint8_t *tape) {
  const CdcaDate now = today();
  auto holds = [&](const CardEntitle &e) {
    return e.operatorId == operatorId && e.productId == productId && e.begin <= now && now <= e.end;
  };
  if (k.card.hasEntitlements) {
    for (const CardEntitle &e : k.card.entitlements)
      if (holds(e)) {
        *tape = e.tape;
        return true;
      }
    return false;
  }
  CdcaEntitleList canned{};
  cannedEntitles(operatorId, &canned);
  for (int i = 0; i < canned.m_wProductCount; ++i) {
    const CdcaEntitle &c = canned.m_Entitles[i];
    if (holds({operatorId, c.productId, c.m_tBeginDate, c.expiryDate, c.canTape})) {
      *tape = c.canTape;
      return true;
    }
  }
  return false;
}

void takeEcm(Kernel &k, EcmState &state, const uint8_t *section, uint16_t length) {
  refreshCard(k, false);
  CdcaSimEcm ecm{};
  const int r = CdcaSimEcm_parse(section, length, k.card.ecmKey.data(), &ecm);
  if (r != CDCA_SIM_OK) {
    CA_LOG(7, "[CDCA][ecm] pid:%d, length:%d ignored (%d)\n", state.pid, length, r);
    return;
  }
  state.lastTable = ecm.tableId;
  // The next crypto period's ECM only: the other table id.
  requestFilter(k, kEcmRequest, state.pid, static_cast<uint8_t>(ecm.tableId ^ 1), 0xFF);
  if (!k.cardIn) {
    CA_LOG(7, "[CDCA][ecm] pid:%d without a card\n", state.pid);
  } else if (uint8_t tape = 0; entitled(k, ecm.operatorId, ecm.productId, &tape)) {
    if (auto set = CDCA_HOST(k, scrSetCw, 3)) set(state.pid, ecm.odd, ecm.even, CDCA_SIM_CW_SIZE, tape);
    if (state.buyShown) {
      state.buyShown = false;
      if (auto buy = CDCA_HOST(k, showBuyMessage, 4)) buy(state.pid, kBuyWithdrawn);
    }
    CA_LOG(7, "[CDCA][ecm] pid:%d, operator:%d, product:%u: control words set\n", state.pid, ecm.operatorId,
           ecm.productId);
  } else {
    state.buyShown = true;
    if (auto buy = CDCA_HOST(k, showBuyMessage, 4)) buy(state.pid, kBuyNotEntitled);
    CA_LOG(7, "[CDCA][ecm] pid:%d, operator:%d, product:%u: not entitled\n", state.pid, ecm.operatorId,
           ecm.productId);
  }
  std::memset(&ecm, 0, sizeof ecm);  // no control word is left behind
}

void takeEmm(Kernel &k, const uint8_t *section, uint16_t length) {
  refreshCard(k, false);
  CdcaSimEmm emm{};
  const int r = CdcaSimEmm_parse(section, length, k.card.emmKey.data(), &emm);
  if (r != CDCA_SIM_OK) {
    CA_LOG(7, "[CDCA][emm] length:%d ignored (%d)\n", length, r);
    return;
  }
  if (k.card.number != emm.cardNumber) {
    CA_LOG(7, "[CDCA][emm] for another card, ignored\n");
    return;
  }
  switch (emm.command) {
    case CDCA_SIM_EMM_GRANT: {
      if (!k.card.hasEntitlements) k.card.hasEntitlements = true;
      bool replaced = false;
      for (CardEntitle &e : k.card.entitlements)
        if (e.operatorId == emm.operatorId && e.productId == emm.productId) {
          e = {emm.operatorId, emm.productId, emm.beginDate, emm.endDate, emm.tape};
          replaced = true;
        }
      if (!replaced) {
        if (k.card.entitlements.size() >= CDCA_MAX_ENTITLES) {
          CA_LOG(3, "[CDCA][emm] the card holds %d entitlements, grant refused\n", CDCA_MAX_ENTITLES);
          return;
        }
        k.card.entitlements.push_back({emm.operatorId, emm.productId, emm.beginDate, emm.endDate, emm.tape});
      }
      saveCard(k);
      CA_LOG(6, "[CDCA][emm] granted operator:%d, product:%u\n", emm.operatorId, emm.productId);
      break;
    }
    case CDCA_SIM_EMM_REVOKE: {
      auto &list = k.card.entitlements;
      const size_t before = list.size();
      std::erase_if(list, [&](const CardEntitle &e) {
        return e.operatorId == emm.operatorId && e.productId == emm.productId;
      });
      if (list.size() != before) saveCard(k);
      CA_LOG(6, "[CDCA][emm] revoked operator:%d, product:%u\n", emm.operatorId, emm.productId);
      break;
    }
    case CDCA_SIM_EMM_MAIL:
      if (k.store.find(emm.mailId) >= 0) {
        CA_LOG(7, "[CDCA][emm] mail %u is stored already\n", emm.mailId);
        break;
      }
      addMail(k, emm.mailId, emm.title, emm.body);
      if (auto icon = CDCA_HOST(k, showMailIcon, 11)) icon(1);
      break;
    case CDCA_SIM_EMM_LOCK:
      CA_LOG(6, "[CDCA][emm] lock service: frequency %u, %d components\n", emm.lock.frequency, emm.lock.m_ComponentNum);
      if (auto lockService = CDCA_HOST(k, lockService, 12)) lockService(&emm.lock);
      break;
    case CDCA_SIM_EMM_UNLOCK:
      if (auto unlockService = CDCA_HOST(k, unlockService, 13)) unlockService();
      break;
    case CDCA_SIM_EMM_OSD:
      if (auto osd = CDCA_HOST(k, showOsdMessage, 5)) osd(emm.osdStyle, emm.osdText);
      break;
    case CDCA_SIM_EMM_FINGER:
      if (auto finger = CDCA_HOST(k, showFingerMessage, 6)) finger(0, emm.cardId);
      break;
    default:
      break;
  }
}

}  // namespace
}  // namespace cdca

using cdca::kernel;
using cdca::Lock;

extern "C" void CdcaKernel_setHost(const CdcaHostInterface *host) {
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  k.host = host ? *host : CdcaHostInterface{};
  k.missingLogged = 0;
}

extern "C" void CdcaKernel_setCardFile(const char *hostPath) {
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  k.cardPath = hostPath ? hostPath : "";
  k.cardStamp = 0;
}

extern "C" uint16_t CDCASTB_Close(void) {
  CA_LOG(6, "[CDCASTB_Close].\n");
  return 0;
}

extern "C" uint16_t CDCASTB_GetOperatorIds(uint16_t ids[CDCA_MAX_OPERATORS]) {
  if (!ids) return CDCA_RC_POINTER_INVALID;
  ids[0] = 1;
  ids[1] = 3;
  ids[2] = 0;
  return 0;
}

extern "C" uint16_t CDCASTB_GetOperatorText(uint16_t operatorId, char *text) {
  if (!text) return CDCA_RC_POINTER_INVALID;
  std::snprintf(text, CDCA_OPERATOR_TEXT, "operatorinfo%d", operatorId);
  return 0;
}

extern "C" uint16_t CDCASTB_GetACList(uint16_t operatorId, uint32_t list[CDCA_MAX_AC]) {
  static constexpr uint32_t kList[CDCA_MAX_AC] = {0x5001, 22, 0, 1, 2, 12345678, 35331, 5, 6};
  if (list && operatorId == 3) std::memcpy(list, kList, sizeof kList);
  return 0;
}

extern "C" uint16_t CDCASTB_ListWalletSlots(uint16_t operatorId, uint8_t slots[CDCA_MAX_WALLET_SLOTS]) {
  if (!slots) return CDCA_RC_POINTER_INVALID;
  slots[0] = static_cast<uint8_t>(operatorId + 1);
  slots[1] = static_cast<uint8_t>(operatorId + 2);
  slots[2] = 0;
  return 0;
}

extern "C" uint16_t CDCASTB_GetWalletSlot(uint16_t operatorId, uint8_t slotId, CdcaWalletSlot *info) {
  if (!info) return CDCA_RC_POINTER_INVALID;
  info->credit = static_cast<uint32_t>(operatorId + slotId + 1);
  info->balance = static_cast<uint32_t>(operatorId + slotId + 2);
  return 0;
}

extern "C" uint16_t CDCASTB_ListEntitles(uint16_t operatorId, CdcaEntitleList *list) {
  if (!list) return CDCA_RC_POINTER_INVALID;
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  // The card file as it is now: a change made beside the running box shows in the next list.
  cdca::refreshCard(k, false);
  if (!k.card.hasEntitlements) {
    cdca::cannedEntitles(operatorId, list);
    return 0;
  }
  uint16_t n = 0;
  for (const cdca::CardEntitle &e : k.card.entitlements)
    if (e.operatorId == operatorId && n < CDCA_MAX_ENTITLES)
      list->m_Entitles[n++] = {e.productId, e.begin, e.end, e.tape};
  list->m_wProductCount = n;
  return 0;
}

extern "C" uint16_t CDCASTB_GetIPPVProgram(uint16_t operatorId, CdcaIppvEntry *entries, uint16_t *count) {
  if (!entries || !count) return CDCA_RC_POINTER_INVALID;
  *count = 2;
  entries[0] = {static_cast<uint32_t>(operatorId) - 3u, 1, 0, 8, 3471, static_cast<uint8_t>(operatorId + 4)};
  entries[1] = {static_cast<uint32_t>(operatorId) + 1u, 3, 1, 9, 3472, static_cast<uint8_t>(operatorId + 5)};
  return 0;
}

extern "C" uint16_t CDCASTB_GetMailSpace(uint8_t *count, uint8_t *free) {
  if (!count || !free) return CDCA_RC_POINTER_INVALID;
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  if (k.store.count() > CDCA_MAIL_STORE_PLACES) k.store.setCount(0);
  *count = static_cast<uint8_t>(k.store.count());
  *free = static_cast<uint8_t>(CDCA_MAIL_STORE_PLACES - k.store.count());
  return 0;
}

extern "C" uint16_t CDCASTB_ListMailHeaders(CdcaMailHead *heads, uint8_t *count, uint8_t *start) {
  if (!heads || !count) return CDCA_RC_POINTER_INVALID;
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  const int n = static_cast<int>(std::min<uint32_t>(k.store.count(), CDCA_MAIL_STORE_PLACES));
  for (int i = 0; i < n; ++i) {
    CdcaMailHead &h = heads[i];
    h = CdcaMailHead{};
    h.mailId = k.store.id(i);
    h.createTime = h.mailId;
    h.importance = static_cast<uint16_t>(k.store.newFlag(i));
    h.newFlag = static_cast<uint8_t>(i % 2);
    std::snprintf(h.title, sizeof h.title, "Email title %s", k.store.title(i).c_str());
  }
  *count = static_cast<uint8_t>(n);
  if (start) *start = 0;
  return 0;
}

extern "C" uint16_t CDCASTB_GetEmailContent(uint32_t mailId, char *body) {
  if (!body) {
    CA_LOG(3, "[MODCA] CDCASTB_GetEmailContent error!\n");
    return CDCA_RC_SIM_FAILED;
  }
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  const int i = k.store.find(mailId);
  if (i < 0) return 0;
  k.store.setNewFlag(i, 0);
  cdca::saveStore(k);
  std::memset(body, 0, CDCA_MAIL_BODY);
  const std::string content = k.store.content(i);
  std::memcpy(body, content.data(), std::min<size_t>(content.size(), CDCA_MAIL_BODY - 1));
  return 0;
}

extern "C" void CDCASTB_RemoveMail(uint32_t mailId) {
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  if (mailId == 0) {
    k.store.setCount(0);
  } else {
    const int i = k.store.find(mailId);
    if (i < 0) return;
    k.store.remove(i);
  }
  cdca::saveStore(k);
}

extern "C" uint32_t CDCASTB_GetKernelVersion(void) { return CDCA_KERNEL_VERSION; }

extern "C" uint16_t CDCASTB_GetPairing(uint8_t *count, uint8_t ids[12]) {
  static constexpr uint8_t kIds[12] = {16, 182, 0, 0, 0, 1, 9, 9, 9, 9, 9, 1};
  if (!count || !ids) return CDCA_RC_POINTER_INVALID;
  *count = 2;
  std::memcpy(ids, kIds, sizeof kIds);
  return 0;
}

extern "C" uint16_t CDCASTB_GetCardNumber(char *text) {
  if (!text) return CDCA_RC_POINTER_INVALID;
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  std::snprintf(text, CDCA_CARD_NUMBER, "%s", k.card.number.c_str());
  return 0;
}

extern "C" uint16_t CDCASTB_ReplacePin(const uint8_t *oldPin, const uint8_t *newPin) {
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  if (!oldPin || !newPin || !cdca::pinMatches(k, oldPin)) return CDCA_RC_PIN_INVALID;
  for (size_t i = 0; i < CDCA_PIN_LENGTH; ++i)
    if (newPin[i] > 9) return CDCA_RC_PIN_INVALID;
  std::memcpy(k.card.pin.data(), newPin, CDCA_PIN_LENGTH);
  cdca::saveCard(k);
  CA_LOG(6, "[CDCA][card] PIN replaced\n");
  return 0;
}

extern "C" uint16_t CDCASTB_StoreRating(const uint8_t *pin, uint8_t rating) {
  if (rating < 4 || rating > 18) return CDCA_RC_WATCHRATING_INVALID;
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  if (!cdca::pinMatches(k, pin)) return CDCA_RC_PIN_INVALID;
  k.card.rating = rating;
  cdca::saveCard(k);
  return 0;
}

extern "C" uint16_t CDCASTB_ReadRating(uint8_t *rating) {
  if (!rating) return CDCA_RC_POINTER_INVALID;
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  *rating = k.card.rating;
  return 0;
}

extern "C" uint16_t CDCASTB_ReadWorkPeriod(uint8_t period[6]) {
  if (!period) return CDCA_RC_POINTER_INVALID;
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  std::memcpy(period, k.card.workPeriod.data(), 6);
  return 0;
}

extern "C" uint16_t CDCASTB_StoreWorkPeriod(const uint8_t *pin, const uint8_t period[6]) {
  if (!pin) return CDCA_RC_POINTER_INVALID;
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  if (!cdca::pinMatches(k, pin)) return CDCA_RC_PIN_INVALID;
  if (!period) return CDCA_RC_POINTER_INVALID;
  std::memcpy(k.card.workPeriod.data(), period, 6);
  cdca::saveCard(k);
  return 0;
}

extern "C" uint16_t CDCASTB_StopIPPVBuyDlg(uint8_t, uint16_t, const uint8_t *, const void *) { return 0; }

extern "C" uint16_t CDCASTB_ReadFeedDataFromParent(uint16_t operatorId, uint8_t *data, uint8_t *length) {
  if (operatorId != 1 || !data || !length) return CDCA_RC_SIM_FAILED;
  std::memcpy(data, cdca::kFeedData, 11);
  *length = 11;
  return 0;
}

extern "C" uint16_t CDCASTB_SendFeedDataToChild(uint16_t, const uint8_t *data, uint8_t length) {
  if (!data || length == 0 || length < 11 || std::memcmp(data, cdca::kFeedData, 11) != 0) return CDCA_RC_SIM_FAILED;
  return 0;
}

extern "C" uint16_t CDCASTB_GetOperatorChildStatus(uint16_t operatorId, uint8_t *isChild, uint16_t *cycle,
                                                   CdcaDateTime *lastFeed, char *, uint8_t *) {
  if ((operatorId != 1 && operatorId != 3) || !isChild || !cycle || !lastFeed) return CDCA_RC_SIM_FAILED;
  *isChild = operatorId == 3 ? 1 : 0;
  *cycle = 30;
  *lastFeed = 3000;
  return 0;
}

extern "C" uint16_t CDCASTB_ListDisentitleChecks(uint16_t, uint8_t *, uint32_t list[CDCA_MAX_DISENTITLE]) {
  if (!list) return CDCA_RC_SIM_FAILED;
  list[0] = 0x4BF7B819;
  list[1] = 0x5CB9BA3D;
  list[2] = 0x8BD03897;
  return 0;
}

extern "C" uint8_t CDCASTB_RemoveDisentitleCheck(uint16_t, uint32_t) { return CDCA_FALSE; }

extern "C" uint16_t CDCASTB_GetPlatformCode(void) { return CDCA_PLATFORM_CODE; }

extern "C" uint8_t CDCASTB_IsOwnSystemId(uint16_t) { return CDCA_TRUE; }

extern "C" uint8_t CDCASTB_CardInserted(uint8_t) {
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  k.cardIn = true;
  cdca::refreshCard(k, true);
  return CDCA_TRUE;
}

extern "C" void CDCASTB_CardRemoved(uint8_t) {
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  k.cardIn = false;
  for (cdca::EcmState &e : k.ecms) {
    e.buyShown = true;
    if (auto buy = CDCA_HOST(k, showBuyMessage, 4)) buy(e.pid, cdca::kBuyCardRemoved);
  }
}

extern "C" void CDCASTB_SetEcmPid(uint8_t operation, const CdcaServiceEcm *entry) {
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  switch (operation) {
    case CDCA_LIST_FIRST:
      k.pendingEcms.clear();
      break;
    case CDCA_LIST_ADD:
      if (entry && entry->ecmPid != 0 && entry->ecmPid < 0x1FFF && k.pendingEcms.size() < CA_ECM_ENTRIES)
        k.pendingEcms.push_back(entry->ecmPid);
      break;
    case CDCA_LIST_OK: {
      std::vector<cdca::EcmState> next;
      for (uint16_t pid : k.pendingEcms) {
        if (cdca::EcmState *old = cdca::ecmOf(k, pid)) next.push_back(*old);
        else next.push_back({pid, -1, false});
      }
      if (auto release = CDCA_HOST(k, releasePrivateDataFilter, 10))
        for (const cdca::EcmState &e : k.ecms)
          if (!std::any_of(next.begin(), next.end(), [&](const cdca::EcmState &n) { return n.pid == e.pid; }))
            release(cdca::kEcmRequest, e.pid);
      k.ecms = next;
      for (cdca::EcmState &e : k.ecms) {
        e.lastTable = -1;
        cdca::requestFilter(k, cdca::kEcmRequest, e.pid, CDCA_SIM_TABLE_ECM_EVEN, 0xFE);
      }
      break;
    }
    default:
      break;
  }
}

extern "C" void CDCASTB_SetEmmPid(uint16_t pid) {
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  if (k.emmPid != 0 && k.emmPid != pid)
    if (auto release = CDCA_HOST(k, releasePrivateDataFilter, 10)) release(cdca::kEmmRequest, k.emmPid);
  k.emmPid = pid;
  if (pid != 0 && pid < 0x1FFF) cdca::requestFilter(k, cdca::kEmmRequest, pid, CDCA_SIM_TABLE_EMM, 0xFF);
}

extern "C" void CDCASTB_DeliverSection(uint8_t requestId, uint8_t timedOut, uint16_t pid, const uint8_t *section,
                                       uint16_t length) {
  if (timedOut || !section || length == 0) return;
  cdca::Kernel &k = kernel();
  Lock lock(k.lock);
  if (!k.started) return;
  if (requestId == cdca::kEcmRequest) {
    if (cdca::EcmState *state = cdca::ecmOf(k, pid)) cdca::takeEcm(k, *state, section, length);
  } else if (requestId == cdca::kEmmRequest && pid == k.emmPid) {
    cdca::takeEmm(k, section, length);
  }
}
