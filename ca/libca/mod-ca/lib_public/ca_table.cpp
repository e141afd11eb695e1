// The "ca" table: 38 slots in their fixed order, static data. The slots of the other CA
// systems' operations only log and answer; the card getter and the card's text commands
// (slots 2 and 15-19) are the card accessors.
#include "ca_module.h"

#include "ca_cajsi.h"
#include "ca_flash.h"
#include "ca_internal.h"
#include "ca_keys.h"
#include "ca_monitor.h"
#include "cdca_service.h"

// Declares m in the calling function's own scope, so it lives until that function returns and the
// code after the macro can use it. The macro expands to several statements: use it once per
// function, at the top level of the body, never as the body of an unbraced if. The name must be a
// string literal, since it is joined to the log text.
#define CA_NO_MANAGER(name, value)                                           \
  ca::ManagerUse m;                                                          \
  if (!m) {                                                                  \
    CA_LOG(3, "[MODCA][BASEOS][" name "] CAManager handle NULL!\n");        \
    return value;                                                            \
  }

// ---- Slots of this module (the thread is the caller's) ----------------------------------

extern "C" int CAManager_updatepmtdata(void) {
  // The return value of -1 tells a caller that there is no manager; with one the answer is 0.
  CA_NO_MANAGER("CAManager_updatepmtdata", -1)
  CA_LOG(7, "[MODCA][CAMONITOR][CAManager_updatepmtdata]called, time:%d, Do Nothing Now\n", ca::nowMs());
  return 0;
}

// The AV manager's thread.
extern "C" int CAManager_service_avchannel_notify(int invalidAudio, int invalidVideo, int invalidPcr) {
  // The results differ from the neighbouring slots: 0 means no manager and 1 means the flags were
  // stored.
  CA_NO_MANAGER("CAManager_service_avchannel_notify", 0)
  m->invalidAudio.store(invalidAudio);
  // The three flags are stored one after another, so a reader on another thread may briefly see
  // the new audio flag beside the old video or PCR flag.
  m->invalidVideo.store(invalidVideo);
  m->invalidPcr.store(invalidPcr);
  return 1;
}

// The answer is 0 for every status as long as a manager exists; the status only reaches the log.
extern "C" int CAManager_checkAuthorizeStatus(int status) {
  CA_NO_MANAGER("CAManager_checkAuthorizeStatus", -1)
  const int ret = 0;
  CA_LOG(7, "[MODCA][CAManager_checkAuthorizeDate] ret:%d, status:0x%x\n", ret, status);
  return ret;
}

extern "C" int CAManager_checkAuthorizeDate(int days) {
  CA_NO_MANAGER("CAManager_checkAuthorizeDate", -1)
  const int ret = 0;
  CA_LOG(7, "[CAManager_checkAuthorizeDate] days:%d, ret:%d\n", days, ret);
  return ret;
}

// The manager is tested before the argument, so without a manager a null serviceInfo is not
// reported separately. Both cases return -1.
extern "C" int CAManager_notifyDescrambler(void *serviceInfo) {
  CA_NO_MANAGER("CAManager_notifyDescrambler", -1)
  if (!serviceInfo) {
    CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_notifyDescrambler] serviceInfo error!\n");
    return -1;
  }
  const int ret = 0;
  // Only the address is logged, cut to the width of unsigned; the structure behind it is never
  // read.
  CA_LOG(7, "[MODCA][SRVCHANGE][CAManager_notifyDescrambler]srvInfo:0x%x, ret:%d[0:ok, other:ko]\n",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(serviceInfo)), ret);
  return ret;
}

// This and the next two slots take a group number that is only logged, so no value of it is
// rejected.
extern "C" int CAManager_resetPassword(int group) {
  CA_NO_MANAGER("CAManager_resetPassword", -1)
  const int ret = 0;
  CA_LOG(7, "[MODCA][BASEOS][CAManager_resetPassword] group_id:%d, nRet:%d.\n", group, ret);
  return ret;
}

extern "C" int CAManager_switchChannelCombo(int group) {
  CA_NO_MANAGER("CAManager_switchChannelCombo", -1)
  const int ret = 0;
  CA_LOG(7, "[MODCA][BASEOS][CAManager_switchChannelCombo] group_id:%d, nRet:%d.\n", group, ret);
  return ret;
}

extern "C" int CAManager_setDefaultChannelCombo(int group) {
  CA_NO_MANAGER("CAManager_setDefaultChannelCombo", -1)
  const int ret = 0;
  CA_LOG(7, "[MODCA][BASEOS][CAManager_setDefaultChannelCombo] group_id:%d, nRet:%d.\n", group, ret);
  return ret;
}

extern "C" int CAManager_getCategory(void) {
  CA_NO_MANAGER("CAManager_getCategory", -1)
  const int ret = 0;
  CA_LOG(7, "[MODCA][BASEOS][CAManager_getCategory] nRet:%d\n", ret);
  return ret;
}

// The standby module's thread (through the control registry) and "ca" slot 26/27.
extern "C" int CAManager_notifyCAEnterStandby(int waitTime) {
  // The result is -1 with or without a manager, so a caller cannot tell the two apart; only the
  // log lines differ. CAManager_notifyCAExitStandby answers in the same way.
  CA_NO_MANAGER("CAManager_notifyCAEnterStandby", -1)
  const int ret = -1;
  CA_LOG(7, "[MODCA][BASEOS][CAManager_notifyCAEnterStandby]called, wait_time:%d, ret:%d\n", waitTime, ret);
  return ret;
}

extern "C" int CAManager_notifyCAExitStandby(void) {
  CA_NO_MANAGER("CAManager_notifyCAExitStandby", -1)
  const int ret = -1;
  CA_LOG(7, "[MODCA][BASEOS][CAManager_notifyCAExitStandby]called, ret:%d\n", ret);
  return ret;
}

extern "C" int CAManager_getUpgradeInfo(int *mode) {
  CA_NO_MANAGER("CAManager_getUpgradeInfo", -1)
  if (!mode) {
    CA_LOG(3, "[MODCA][BASEOS][CAManager_getUpgradeInfo] mode error!\n");
    return -1;
  }
  const int ret = 0;
  // The caller's value is read for the log and left unchanged, so mode must point to an
  // initialised int.
  CA_LOG(7, "[MODCA][BASEOS][CAManager_getUpgradeInfo]ret:%d, mode:%d\n", ret, *mode);
  return ret;
}

// The hours are not range-checked or kept; they only appear in the log.
extern "C" int CAManager_setUpgradeDelayTime(int hours) {
  CA_NO_MANAGER("CAManager_setUpgradeDelayTime", -1)
  const int ret = 0;
  CA_LOG(7, "[MODCA][BASEOS][CAManager_setUpgradeDelayTime]ret:%d, delay_time:%d hour(s)\n", ret, hours);
  return ret;
}

extern "C" int CAManager_startUpgrade(void) {
  CA_NO_MANAGER("CAManager_startUpgrade", -1)
  const int ret = 0;
  CA_LOG(7, "[MODCA][BASEOS][CAManager_startUpgrade]called, ret:%d\n", ret);
  return ret;
}

// The 0 returned here comes with no list: nothing is collected or posted.
extern "C" int CAManager_obtainEntitleList(void) {
  CA_NO_MANAGER("CAManager_obtainEntitleList", -1)
  const int ret = 0;
  CA_LOG(7, "[CAManager_obtainEntitleList]called, ret:%d\n", ret);
  return ret;
}

// Answers 0 for every pair of ids, the same value the slots around it use for success.
extern "C" int CAManager_isProductInCurrentCA(int caSystemId, int caProductId) {
  CA_NO_MANAGER("CAManager_isProductInCurrentCA", -1)
  const int ret = 0;
  CA_LOG(7, "[MODCA][BASEOS][CAManager_isProductInCurrentCA]ca_system_id:0x%x, ca_product_id:0x%x, ret:%d\n",
         static_cast<unsigned>(caSystemId), static_cast<unsigned>(caProductId), ret);
  return ret;
}

// The two unnamed pointers are never touched, so null is accepted for both, and count is not
// checked against them.
extern "C" int CAManager_setPasswordList(int group, void *, void *, int count) {
  CA_NO_MANAGER("CAManager_setPasswordList", -1)
  const int ret = 0;
  CA_LOG(7, "[MODCA][BASEOS][CAManager_setPasswordList] group_id:%d, nums:%d, nRet:%d.\n", group, count, ret);
  return ret;
}

// Unlike most of its neighbours this answers -1 even when the manager exists.
extern "C" int CAManager_diskOperators(void) {
  CA_NO_MANAGER("CAManager_diskOperators", -1)
  const int ret = -1;
  CA_LOG(7, "[MODCA][BASEOS][CAManager_diskOperators]called, ret:%d\n", ret);
  return ret;
}

// Fills slot 36 so that ModuleCA_getInfo keeps index 37. It needs no manager and logs nothing.
extern "C" int CAManager_reserved(void) { return 0; }

// ---- The data streams' descrambling, handed to the kernel adapter -------------------------

extern "C" int CAManager_notify_privateData(const void *request) {
  // There is no manager check at this level; the request goes to the adapter unchanged and the
  // adapter's result is both logged and returned.
  const int ret = CAManager_cdca_notify_privateData(request);
  CA_LOG(7, "[MODCA][SRVCHANGE][CAManager_notify_privateData] ret:%d\n", ret);
  return ret;
}

// The pid and the result pass straight through, without a check or a log line here; the stop
// function below does the same.
extern "C" int CAManager_stockDecryptionStart(int pid) { return CAManager_cdca_StockDecryptionStart(pid); }

extern "C" int CAManager_stockDecryptionStop(int pid) { return CAManager_cdca_StockDecryptionstop(pid); }

// ---- The table ---------------------------------------------------------------------------

namespace {
// Turns functions of different signatures into one pointer type. The signature is lost, so the
// compiler cannot check a call through the table: the caller must cast the slot back to the exact
// type of the function in it.
template <typename F>
constexpr void *slot(F f) {
  return reinterpret_cast<void *>(f);
}
}  // namespace

// The position of an entry is its interface. Inserting or removing one shifts all later slots, and
// a caller would then call another function through the wrong signature. For example, slot 9 must
// stay a function taking three ints, and slot 28 one taking an int pointer. A slot that is no
// longer needed therefore has to keep an entry. The explicit extern also matters, because a const
// object at namespace scope would otherwise be local to this source file.
extern "C" const CAManagerApi g_caManagerApi = {{
    slot(CAManager_ontimer),                     // 0
    slot(CAManager_notify_privateData),          // 1
    slot(uvo_get_CA_SmartCard_property),         // 2
    slot(CAManager_getBouquetId),                // 3
    slot(CAManager_getEntitleId),                // 4
    slot(CAManager_updatepmtdata),               // 5
    slot(CAManager_updateService),               // 6
    slot(CAManager_startService),                // 7
    slot(CAManager_stopService),                 // 8
    slot(CAManager_service_avchannel_notify),    // 9
    slot(CAManager_checkAuthorizeStatus),        // 10
    slot(CAManager_checkAuthorizeDate),          // 11
    slot(CAManager_onKeyDown),                   // 12
    slot(CAManager_stockDecryptionStart),        // 13
    slot(CAManager_stockDecryptionStop),         // 14
    slot(CAManager_cajsi_setCardPairedStr),      // 15
    slot(CAManager_cajsi_verifyCardPinStr),      // 16
    slot(CAManager_cajsi_changeCardPinStr),      // 17
    slot(CAManager_cajsi_setCardWorkTimeStr),    // 18
    slot(CAManager_cajsi_setCardWorkTimeStr2),   // 19
    slot(CAManager_get_card_areacode),           // 20
    slot(CAManager_notifyDescrambler),           // 21
    slot(CAManager_resetPassword),               // 22
    slot(CAManager_switchChannelCombo),          // 23
    slot(CAManager_setDefaultChannelCombo),      // 24
    slot(CAManager_getCategory),                 // 25
    slot(CAManager_notifyCAEnterStandby),        // 26
    slot(CAManager_notifyCAExitStandby),         // 27
    slot(CAManager_getUpgradeInfo),              // 28
    slot(CAManager_setUpgradeDelayTime),         // 29
    slot(CAManager_startUpgrade),                // 30
    slot(CAManager_obtainEntitleList),           // 31
    slot(CAManager_clear_thirdflash),            // 32
    slot(CAManager_isProductInCurrentCA),        // 33
    slot(CAManager_setPasswordList),             // 34
    slot(CAManager_diskOperators),               // 35
    slot(CAManager_reserved),                    // 36
    slot(ModuleCA_getInfo),                      // 37
}};
