// The CDCA kernel's prompt, dialog, icon, OSD, fingerprint, progress and request callbacks:
// each turns the kernel's ask into a CA widget call, a page event or an A/V stop or restart
// message for the service control queue.
#include <cstdio>
#include <cstring>

#include "ca_events.h"
#include "ca_flash.h"
#include "ca_internal.h"
#include "ca_module.h"
#include "ca_widget.h"
#include "cdca_host.h"
#include "cdca_prompts.h"
#include "cdca_service.h"
#include "sdk_time.h"

namespace {

constexpr int kNoMessageCode = 101;
constexpr int kBuyWithdrawnEvent = CA_EVENT_BUY_CANCEL;
constexpr int kOsdLimit = 180;
constexpr int32_t kAvControlOperator = 19;
constexpr int kUpgradeFailed = 1;
constexpr int kUpgradeDone = 255;
constexpr int64_t kChinaOffsetS = 8 * 3600;

// Buy message type -> prompt code.
struct BuyPrompt {
  int type, code;
};
constexpr BuyPrompt kBuyPrompts[] = {
    {0, 101},  {1, 102},  {2, 103},  {3, 104},  {4, 105},  {5, 106},  {6, 107},  {7, 108},
    {8, 118},  {9, 110},  {10, 111}, {11, 112}, {12, 113}, {13, 136}, {14, 114}, {15, 139},
    {16, 140}, {17, 141}, {18, 142}, {19, 143}, {20, 144}, {32, 145}, {33, 146},
};

bool cdcaCurrent(const CAManager *m) { return m->currentCaType.load() == CA_TYPE_CDCA; }

void queue(const CdcaServiceControl &message, const char *line) {
  CA_LOG(6, "%s", line);
  if (CAManager_cdca_sendServiceControlMessage(&message) != 0)
    CA_LOG(3, "[MODCA][WIDGETSRV][CA Widget] service control queue full, message dropped\n");
}

// The upgrade's outcome into the public block (what the flash store writes), then flushed.
void storeUpgrade(CAManager *m, uint8_t status, bool withTime) {
  {
    ca::FlashLock lock(m);
    CAFlashPublicBlock &b = m->publicBlock;
    b.upgradeStatus = status;
    if (withTime) {
      std::lock_guard<std::mutex> card(m->cdcaCardLock);
      std::snprintf(b.upgradeTime, sizeof b.upgradeTime, "%s", m->upgradeTime);
      std::memcpy(b.upgradeSerial, m->upgradedCardNumber, sizeof b.upgradeSerial - 1);
      b.upgradeSerial[sizeof b.upgradeSerial - 1] = 0;
    }
  }
  CAManager_thirdflash_flush(m, CA_FLASH_USER_PUBLIC, 0);
}

}  // namespace

extern "C" int CdcaPrompts_buyCode(int messageType) {
  for (const BuyPrompt &p : kBuyPrompts)
    if (p.type == messageType) return p.code;
  return kNoMessageCode;
}

extern "C" const char *CdcaPrompts_testOsdText(void) { return "CA test OSD text"; }

extern "C" void CDSTBCA_StartIppvBuyDlg(uint8_t messageType, uint16_t ecmPid, const CdcaIppvBuyInfo *info) {
  ca::ManagerUse m;
  if (!m || !info) return;
  {
    std::lock_guard<std::mutex> lock(m->cdcaProductLock);
    CAIppvProgram &r = m->currentIppv;
    std::memset(&r, 0, sizeof r);
    r.type = messageType;
    r.ecmPid = ecmPid;
    r.productId = info->productId;
    r.operatorId = info->operatorId;
    r.walletId = info->slotId;
    r.priceCount = info->priceCount;
    const int prices = info->priceCount < CA_IPPV_PRICES ? info->priceCount : CA_IPPV_PRICES;
    for (int i = 0; i < prices; ++i) {
      r.prices[i].id = static_cast<uint16_t>(i);
      std::snprintf(r.prices[i].type, sizeof r.prices[i].type, "%d", info->prices[i].priceCode);
      std::snprintf(r.prices[i].value, sizeof r.prices[i].value, "%d", info->prices[i].price);
    }
    if (messageType == 2) {
      std::snprintf(r.duration, sizeof r.duration, "%d", info->dateOrInterval);
    } else {
      CdcaDate_toText(info->dateOrInterval, r.expiredDate, sizeof r.expiredDate);
      std::snprintf(r.IPPType, sizeof r.IPPType, "IPPV");
    }
  }
  CA_prompt_show(201, nullptr, 0);
}

extern "C" void CDSTBCA_HideIPPVDlg(uint16_t) {
  ca::ManagerUse m;
  if (m && cdcaCurrent(m.get())) CA_prompt_hide_user();
}

extern "C" void CDSTBCA_ShowOSDMessage(uint8_t style, const char *message) {
  if (!message) return;
  const size_t length = strnlen(message, kOsdLimit);
  if (length >= static_cast<size_t>(kOsdLimit)) {
    CA_LOG(3, "[MODCA][WIDGETOSD][CDSTBCA_ShowOSDMessage] len:%d error!\n", static_cast<int>(length));
    return;
  }
  if (style == 1 || style == 2) CA_OSD_show(style, 0, message, 0);
}

extern "C" void CDSTBCA_ClearOSDMessage(uint8_t style) {
  if (style == 1 || style == 2) CA_OSD_hide(style);
}

extern "C" void CDSTBCA_ShowMailIcon(uint8_t state) {
  if (state == 0) CA_mail_hide(7);
  else if (state == 1 || state == 2) CA_mail_show(state, 0);
}

extern "C" void CDSTBCA_ShowDisentitleIcon(uint8_t state) {
  if (state == 0) CA_disentitle_hide(3);
  else if (state == 1 || state == 2) CA_disentitle_show(state, 0);
}

extern "C" void CDSTBCA_ShowBuyMessage(uint16_t ecmPid, uint8_t messageType) {
  ca::ManagerUse m;
  if (!m) return;
  const int code = CdcaPrompts_buyCode(messageType);
  const bool avControl = CdcaHost_operatorCode() == kAvControlOperator;
  CdcaServiceControl message{};
  if (code == kNoMessageCode) {
    camanager_tavrix_event_post(0, kBuyWithdrawnEvent, 0);
    CA_LOG(6, "[MODCA][WIDGETSRV][CDSTBCA_ShowBuyMessage] ecm pid:0x%x, type:%d: prompt withdrawn\n", ecmPid, messageType);
    if (cdcaCurrent(m.get())) CA_prompt_hide();
    if (avControl && CdcaService_changeAvRunning(1, &message))
      queue(message, "[MODCA][WIDGETSRV][CA Widget] Send Restart AV Message!\n");
    return;
  }
  if (avControl && CdcaService_changeAvRunning(0, &message))
    queue(message, "[MODCA][WIDGETSRV][CA Widget] Send Stop AV Message!\n");
  if (!cdcaCurrent(m.get())) return;
  CdcaServiceView view{};
  CdcaService_view(&view);
  const bool hasAv = (view.audioPid != 0 && view.audioPid < 0x1FFF) || (view.videoPid != 0 && view.videoPid < 0x1FFF);
  if (!hasAv || (ecmPid != view.audioEcmPid && ecmPid != view.videoEcmPid)) return;
  CA_LOG(6, "[MODCA][WIDGETSRV][CDSTBCA_ShowBuyMessage] ecm pid:0x%x, type:%d: prompt %d\n", ecmPid, messageType, code);
  CA_prompt_show(code, nullptr, 0);
}

extern "C" void CDSTBCA_ShowFingerMessage(uint16_t, uint32_t cardId) {
  if (cardId == 0) {
    CA_cardid_hide();
    return;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(cardId));
  CA_cardid_show(text, 0, 0, 0);
}

extern "C" void CDSTBCA_ShowProgressStrip(uint8_t progress, uint8_t mark) {
  ca::ManagerUse m;
  if (!m) return;
  if (progress > 100) {
    if (mark == 2) {
      m->upgradeStatus = kUpgradeFailed;
      storeUpgrade(m.get(), kUpgradeFailed, false);
    }
    CA_progressStrip_hide();
    return;
  }
  if (mark == 1) {
    CA_progressStrip_show(progress, "\xca\xfd\xbe\xdd\xb0\xfc\xbd\xd3\xca\xd5\xbd\xf8\xb6\xc8", nullptr);
  } else if (mark == 2) {
    CA_progressStrip_show(progress, "\xd6\xc7\xc4\xdc\xbf\xa8\xc9\xfd\xbc\xb6\xbd\xf8\xb6\xc8", nullptr);
    const int64_t now = ca_peer_dazuvuriv_getTime();
    if (now <= 0) return;
    const int64_t local = now + kChinaOffsetS;
    const SdkTm *t = sdk_gmtime(&local);
    if (!t) return;
    {
      std::lock_guard<std::mutex> lock(m->cdcaCardLock);
      std::snprintf(m->upgradeTime, sizeof m->upgradeTime, "%d-%d-%d %d:%d:%d", t->tm_year + 1900, t->tm_mon + 1,
                    t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
      m->upgradeStatus = kUpgradeDone;
      std::memcpy(m->upgradedCardNumber, m->cardNumber, sizeof m->upgradedCardNumber);
      m->upgradedCardNumber[sizeof m->upgradedCardNumber - 1] = 0;
    }
    storeUpgrade(m.get(), kUpgradeDone, true);
  }
}

extern "C" void CDSTBCA_ActionRequest(uint16_t tvsId, uint8_t actionType) {
  if (actionType == 2)
    CA_prompt_show(701, "\xcc\xe1\xca\xbe,\xc7\xeb\xd6\xd8\xd0\xc2\xcb\xd1\xcb\xf7\xbd\xda\xc4\xbf,\xb0\xb4[\xc8\xb7\xc8\xcf]\xbc\xfc\xcd\xcb\xb3\xf6", 0);
  else if (actionType == 3)
    CA_prompt_show(701, "\xcc\xe1\xca\xbe:\xc7\xeb\xc9\xfd\xbc\xb6\xbb\xfa\xb6\xa5\xba\xd0,\xb0\xb4[\xc8\xb7\xc8\xcf]\xbc\xfc\xcd\xcb\xb3\xf6", 0);
  else
    CA_LOG(6, "[MODCA][WIDGETSRV][CDSTBCA_ActionRequest] tvs:%d, type:%d\n", tvsId, actionType);
}

extern "C" void CDSTBCA_RequestFeeding(uint16_t tvsId) { CA_prompt_show((tvsId & 0xFF) ? 138 : 137, nullptr, 0); }
