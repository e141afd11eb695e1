// The smart-card accessors: the card fields of the manager record copied out after the card
// refresh, the card commands over the kernel adapter, their text entry points ("ca" slots
// 15-19) and the keyed card getter ("ca" slot 2). Card numbers and PINs never reach the log.
#include "ca_cajsi.h"

#include <cstring>
#include <mutex>

#include "appcdca_gmjs.h"
#include "cajsi_common.h"

namespace {

// Card fields that nothing in the system writes: they keep the zero value and read as empty
// text or 0. Their capacities bound every copy out.
struct ReservedCardFields {
  char name[CA_CARD_NAME_SIZE];
  char provider[CA_CARD_PROVIDER_SIZE];
  char type[CA_CARD_TEXT_SIZE];
  char expiry[CA_CARD_EXPIRY_SIZE];
  char version[CA_CARD_VERSION_SIZE];
  char nationality[CA_CARD_TEXT_SIZE];
  char issueDate[CA_CARD_TIME_SIZE];
  char keyVersion[CA_CARD_KEY_VERSION_SIZE];
  char osVersion[CA_CARD_TEXT_SIZE];
  char productCode[CA_CARD_PRODUCT_CODE_SIZE];
  char state[CA_CARD_TIME_SIZE];
  char build[CA_CARD_TEXT_SIZE];
  char variant[CA_CARD_TEXT_SIZE];
  char patchLevel[CA_CARD_TEXT_SIZE];
  char ownerId[CA_CARD_TEXT_SIZE];
  char cwStatus[CA_CARD_TIME_SIZE];
  char resId[CA_CARD_RES_ID_SIZE];
  char zipCode[CA_CARD_TIME_SIZE];
  char systemId[CA_CARD_TIME_SIZE];
  uint16_t groupLabel;
  uint16_t paired;
  int32_t entitleStatus;
  int32_t pinAttemptsLeft;
  int32_t flag;
  int32_t bitmap;
};
constexpr ReservedCardFields kReserved{};

using cajsi::copyText;
using cajsi::isCdca;

// The handle form of the card accessors, printed without the level gate.
void missing(const char *name, const void *m, const void *value) {
  sdk_printf("[MODCA][BASESMC][%s] me:0x%x[0:ko, other:ok], value:0x%x[0:ko, other:ok]!\n", name,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(value)));
}

#define CARD_CHECK(name, value)         \
  ca::ManagerUse m;                     \
  if (!m || !(value)) {                 \
    missing(name, m.get(), (value));    \
    return -1;                          \
  }

// A reserved text after the card refresh (or without it).
template <size_t N>
int reservedText(const char *name, char *value, const char (&field)[N], bool refresh) {
  CARD_CHECK(name, value)
  if (refresh) CAManager_cajsi_refreshCardInfo();
  copyText(value, field);
  return 0;
}

int reservedNumber(const char *name, int32_t *value, int32_t field, bool refresh) {
  CARD_CHECK(name, value)
  if (refresh) CAManager_cajsi_refreshCardInfo();
  *value = field;
  return 0;
}

// A card text the adapter writes, copied under the card lock.
template <size_t N>
int lockedText(char *value, CAManager *m, const char (&field)[N]) {
  std::lock_guard<std::mutex> lock(m->cdcaCardLock);
  copyText(value, field);
  return 0;
}

int nullOnly(const char *name, int32_t *value) {
  if (!value) {
    sdk_printf("[MODCA][BASESMC][%s] value NULL!\n", name);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

int CAManager_cajsi_refreshCardInfo(void) {
  ca::ManagerUse m;
  if (m && isCdca(m.get())) CAManager_CDCA_GetSerialNumber();
  return 0;
}

int CAManager_cajsi_getCardName(char *value) {
  return reservedText("CAManager_cajsi_getCardName", value, kReserved.name, true);
}
int CAManager_cajsi_getCardProvider(char *value) {
  return reservedText("CAManager_cajsi_getCardProvider", value, kReserved.provider, true);
}
int CAManager_cajsi_getCardType(char *value) {
  return reservedText("CAManager_cajsi_getCardType", value, kReserved.type, true);
}
int CAManager_cajsi_getCardResId(char *value) {
  return reservedText("CAManager_cajsi_getCardResId", value, kReserved.resId, true);
}
int CAManager_cajsi_getCardExpiringDate(char *value) {
  return reservedText("CAManager_cajsi_getCardExpiringDate", value, kReserved.expiry, true);
}
int CAManager_cajsi_getCardVersion(char *value) {
  return reservedText("CAManager_cajsi_getCardVersion", value, kReserved.version, true);
}
int CAManager_cajsi_getCardState(char *value) {
  return reservedText("CAManager_cajsi_getCardState", value, kReserved.state, false);
}
int CAManager_cajsi_getCardNationality(char *value) {
  const int ret = reservedText("CAManager_cajsi_getCardNationality", value, kReserved.nationality, false);
  if (ret == 0) CA_LOG(7, "[MODCA][BASESMC][CAManager_cajsi_getCardNationality]nationality:%s\n", value);
  return ret;
}
int CAManager_cajsi_getCardIssueDate(char *value) {
  const int ret = reservedText("CAManager_cajsi_getCardIssueDate", value, kReserved.issueDate, false);
  if (ret == 0) CA_LOG(7, "[MODCA][BASESMC][CAManager_cajsi_getCardIssueDate]issueDate:%s\n", value);
  return ret;
}
int CAManager_cajsi_getCardProductCode(char *value) {
  return reservedText("CAManager_cajsi_getCardProductCode", value, kReserved.productCode, true);
}
int CAManager_cajsi_getCardBuild(char *value) {
  return reservedText("CAManager_cajsi_getCardBuild", value, kReserved.build, true);
}
int CAManager_cajsi_getCardVariant(char *value) {
  return reservedText("CAManager_cajsi_getCardVariant", value, kReserved.variant, true);
}
int CAManager_cajsi_getCardPatchLevel(char *value) {
  return reservedText("CAManager_cajsi_getCardPatchLevel", value, kReserved.patchLevel, true);
}
int CAManager_cajsi_getCardOwnerId(char *value) {
  return reservedText("CAManager_cajsi_getCardOwnerId", value, kReserved.ownerId, true);
}
int CAManager_cajsi_getCardKeyVersion(char *value) {
  const int ret = reservedText("CAManager_cajsi_getCardKeyVersion", value, kReserved.keyVersion, false);
  if (ret == 0) CA_LOG(7, "[MODCA][BASESMC][CAManager_cajsi_getCardKeyVersion]keyVersion:%s\n", value);
  return ret;
}
int CAManager_cajsi_getCardOSVersion(char *value) {
  return reservedText("CAManager_cajsi_getCardOSVersion", value, kReserved.osVersion, true);
}
int CAManager_cajsi_getCardCWStatus(char *value) {
  return reservedText("CAManager_cajsi_getCardCWStatus", value, kReserved.cwStatus, true);
}
int CAManager_cajsi_getCardzipcode(char *value) {
  return reservedText("CAManager_cajsi_getCardzipcode", value, kReserved.zipCode, true);
}
int CAManager_cajsi_getCardSystemId(char *value) {
  const int ret = reservedText("CAManager_cajsi_getCardSystemId", value, kReserved.systemId, false);
  if (ret == 0) CA_LOG(7, "[MODCA][BASESMC][CAManager_cajsi_getCardSystemId]systemId:%s\n", value);
  return ret;
}

int CAManager_cajsi_getCardIsValid(int32_t *value) {
  return reservedNumber("CAManager_cajsi_getCardIsValid", value, kReserved.paired, false);
}
int CAManager_cajsi_getCardGroupLable(int32_t *value) {
  return reservedNumber("CAManager_cajsi_getCardGroupLable", value, kReserved.groupLabel, false);
}
int CAManager_cajsi_getCardEntitleStatus(int32_t *value) {
  return reservedNumber("CAManager_cajsi_getCardEntitleStatus", value, kReserved.entitleStatus, true);
}
int CAManager_cajsi_getCardflag(int32_t *value) {
  return reservedNumber("CAManager_cajsi_getCardflag", value, kReserved.flag, true);
}
int CAManager_cajsi_getCardBitMap(int32_t *value) {
  const int ret = reservedNumber("CAManager_cajsi_getCardBitMap", value, kReserved.bitmap, true);
  if (ret == 0) CA_LOG(7, "[MODCA][BASESMC][CAManager_cajsi_getCardBitMap]bitmap:%d\n", *value);
  return ret;
}
int CAManager_cajsi_pinNumAttemptsLeft(int32_t *value) {
  const int ret = reservedNumber("CAManager_cajsi_pinNumAttemptsLeft", value, kReserved.pinAttemptsLeft, false);
  if (ret == 0) CA_LOG(7, "[MODCA][BASESMC][CAManager_cajsi_pinNumAttemptsLeft]pinNumAttemptsLeft:%d\n", *value);
  return ret;
}

int CAManager_cajsi_getCardId(char *value) {
  CARD_CHECK("CAManager_cajsi_getCardId", value)
  CAManager_cajsi_refreshCardInfo();
  return lockedText(value, m.get(), m->cardNumberCopy);
}

int CAManager_cajsi_getCardSerialNumber(char *value) {
  CARD_CHECK("CAManager_cajsi_getCardSerialNumber", value)
  CAManager_cajsi_refreshCardInfo();
  return lockedText(value, m.get(), m->cardNumber);
}

int CAManager_cajsi_getCardMotherCardID(char *value) {
  CARD_CHECK("CAManager_cajsi_getCardMotherCardID", value)
  return lockedText(value, m.get(), m->parentCardNumber);
}

int CAManager_cajsi_getCardUpgradeCardId(char *value) {
  CARD_CHECK("CAManager_cajsi_getCardUpgradeCardId", value)
  return lockedText(value, m.get(), m->upgradedCardNumber);
}

int CAManager_cajsi_getCardUpgradeTime(char *value) {
  CARD_CHECK("CAManager_cajsi_getCardUpgradeTime", value)
  lockedText(value, m.get(), m->upgradeTime);
  CA_LOG(7, "[MODCA][BASESMC][CAManager_cajsi_getCardUpdataTime]UpdataTime:%s\n", value);
  return 0;
}

int CAManager_cajsi_getCardUpgradeStatus(int32_t *value) {
  CARD_CHECK("CAManager_cajsi_getCardUpgradeStatus", value)
  {
    std::lock_guard<std::mutex> lock(m->cdcaCardLock);
    *value = static_cast<int8_t>(m->upgradeStatus);
  }
  CA_LOG(7, "[MODCA][BASESMC][CAManager_cajsi_getCardUpdataStatus]UpdataStatus:%d\n", *value);
  return 0;
}

int CAManager_cajsi_getCardCanFeed(int32_t *value) {
  CARD_CHECK("CAManager_cajsi_getCardCanFeed", value)
  {
    std::lock_guard<std::mutex> lock(m->cdcaCardLock);
    *value = m->canFeed;
  }
  CA_LOG(7, "[MODCA][BASESMC][CAManager_cajsi_getCardCanFeed]IsCanFeed:%d\n", *value);
  return 0;
}

int CAManager_gmjs_getCardNetworkId(char *value) {
  CARD_CHECK("CAManager_gmjs_getCardNetworkId", value)
  if (isCdca(m.get())) CAManager_CDCA_getCardNetworkId();
  return lockedText(value, m.get(), m->networkId);
}

int CAManager_cajsi_getCardStatus(int32_t *value) {
  CARD_CHECK("CAManager_cajsi_getCardStatus", value)
  *value = CAManager_CDCA_GetCardStatus();
  if (*value != 1) CA_LOG(7, "[MODCA][BASESMC][CAManager_cajsi_getCardStatus]*value:%d \n", *value);
  return 0;
}

int CAManager_cajsi_getCardIOType(char *value) {
  if (!value) return -1;
  std::memcpy(value, "ISO7816", sizeof "ISO7816");
  return 0;
}

int CAManager_cajsi_getCardIsPaired(int32_t *value) {
  CARD_CHECK("CAManager_cajsi_getCardIsPaired", value)
  if (isCdca(m.get())) *value = CAManager_CDCA_isPaired();
  return 0;
}

int CAManager_cajsi_getCardIsPinLocked(int32_t *value) { return nullOnly("CAManager_cajsi_getCardIsPinLocked", value); }
int CAManager_cajsi_getCardIsPinPass(int32_t *value) { return nullOnly("CAManager_cajsi_getCardIsPinPass", value); }
int CAManager_cajsi_getCardGetPaired(int32_t *value) { return nullOnly("CAManager_cajsi_getCardGetPaired", value); }

int CAManager_cajsi_getCardIsCurrCAcard(int32_t *value) {
  if (!value) return -1;
  *value = 1;
  return 0;
}

int CAManager_cajsi_getCardWorkTime(char *start, char *end) {
  ca::ManagerUse m;
  if (!m || !start || !end) return -1;
  const int ret = isCdca(m.get()) ? CAManager_CDCA_GetWorkTime() : -1;
  std::lock_guard<std::mutex> lock(m->cdcaCardLock);
  copyText(start, m->workStart);
  copyText(end, m->workEnd);
  return ret;
}

int CAManager_cajsi_getCardAreaCodes(char *value) {
  if (!value) {
    sdk_printf("[MODCA][BASESMC][CAManager_cajsi_getCardAreaCodes] value NULL!!\n");
    return -1;
  }
  char scratch[CA_CARD_AREA_SCRATCH] = {};
  const int ret = CAManager_CDCA_getCardAreaCode(0, scratch);
  CA_LOG(7, "[MODCA][BASESMC][CAManager_cajsi_getCardAreaCodes] AreaCode=%d\n", scratch[0]);
  if (ret != 0) return 0;
  copyText(value, scratch);
  return 1;
}

// Areas and mother information the card does not report: the caller's value only logged.
int CAManager_cajsi_getCardAreaStatus(int32_t *value) {
  CARD_CHECK("CAManager_cajsi_getCardAreaStatus", value)
  CA_LOG(7, "[MODCA][BASESMC][CAManager_cajsi_getCardAreaStatus]value:%d\n", *value);
  return 0;
}
int CAManager_cajsi_getCardAreaTime(int32_t *value) {
  CARD_CHECK("CAManager_cajsi_getCardAreaTime", value)
  CA_LOG(7, "[MODCA][BASESMC][CAManager_cajsi_getCardAreaTime]value:%d\n", *value);
  return 0;
}
int CAManager_cajsi_getCardMotherInfo(char *value) {
  CARD_CHECK("CAManager_cajsi_getCardMotherInfo", value)
  CA_LOG(7, "[MODCA][BASESMC][CAManager_cajsi_getCardMotherInfo]value:%.*s\n", CA_CARD_TEXT_SIZE - 1, value);
  return 0;
}

int CAManager_cajsi_getCardSTBIds(void *, int32_t *) {
  sdk_printf("[MODCA][BASESMC][CAManager_cajsi_getCardSTBIds] pbySTBID Number=%d\n", 0);
  return -1;
}

// ---- Commands: the lengths are checked before the CA type ---------------------------------

int CAManager_gmjs_setCardPaired(const char *, int pinLength) {
  if (pinLength == 0) {
    sdk_printf("[MODCA][BASESMC][CAManager_gmjs_setCardPaired] pinLength NULL!\n");
    return -2;
  }
  return -1;
}

int CAManager_cajsi_verifyCardPin(const char *, int pinLength) {
  if (pinLength == 0) {
    sdk_printf("[MODCA][BASESMC][CAManager_cajsi_verifyCardPin] pinLength NULL!\n");
    return -3;
  }
  return -1;
}

int CAManager_cajsi_changeCardPin(const char *oldPin, int oldLength, const char *newPin, int newLength) {
  if (oldLength == 0) return -3;
  if (newLength == 0) return -5;
  ca::ManagerUse m;
  if (!m) {
    missing("CAManager_cajsi_changeCardPin", nullptr, oldPin);
    return -1;
  }
  return isCdca(m.get()) ? CAManager_CDCA_ChangePin(oldPin, newPin) : -1;
}

int CAManager_cajsi_setCardWorkTime(const char *pin, int pinLength, const char *start, int startLength,
                                    const char *end, int endLength) {
  if (pinLength == 0) return -2;
  if (startLength == 0 || endLength == 0) return -4;
  ca::ManagerUse m;
  if (!m) {
    missing("CAManager_cajsi_setCardWorkTime", nullptr, pin);
    return -1;
  }
  CA_LOG(7, "[MODCA][CAManager][CAManager_cajsi_setCardWorkTime]come in\n");
  const int ret = isCdca(m.get()) ? CAManager_CDCA_SetWorkTime(pin, start, end) : -1;
  CA_LOG(7, "[MODCA][CAManager][CAManager_cajsi_setCardWorkTime]come out\n");
  return ret;
}

int CAManager_cajsi_getCardGetResetPin(char *value, int length) {
  if (!value || length <= 0) sdk_printf("[MODCA][BASESMC][CAManager_cajsi_getCardGetResetPin] param error!\n");
  return 0;
}

#define CARD_ADAPTER(name, call)     \
  ca::ManagerUse m;                  \
  if (!m) {                          \
    missing(name, nullptr, nullptr); \
    return -1;                       \
  }                                  \
  return isCdca(m.get()) ? (call) : -1;

int CAManager_cajsi_getCardChildStatus(int operatorId) {
  CARD_ADAPTER("CAManager_cajsi_getCardChildStatus", CAManager_CDCA_getCardMotherInfo(static_cast<uint16_t>(operatorId)))
}
int CAManager_cajsi_getCardLastFeedTime(int operatorId, char *time) {
  CARD_ADAPTER("CAManager_cajsi_getCardLastFeedTime",
               CAManager_CDCA_getCardLastFeedTime(static_cast<uint16_t>(operatorId), time))
}
int CAManager_cajsi_getCardFeedCycle(int operatorId) {
  CARD_ADAPTER("CAManager_cajsi_getCardFeedCycle", CAManager_CDCA_getCardFeedCycle(static_cast<uint16_t>(operatorId)))
}
int CAManager_cajsi_getCardFeedData(int operatorId) {
  CARD_ADAPTER("CAManager_cajsi_getCardFeedData", CAManager_CDCA_getCardFeedData(static_cast<uint16_t>(operatorId)))
}
int CAManager_cajsi_setCardFeedData(int operatorId) {
  CARD_ADAPTER("CAManager_cajsi_setCardFeedData", CAManager_CDCA_setCardFeedData(static_cast<uint16_t>(operatorId)))
}

int CAManager_cajsi_getCardWatchProgram(char *) {
  ca::ManagerUse m;
  if (!m) missing("CAManager_cajsi_getCardWatchProgram", nullptr, nullptr);
  return -1;
}
int CAManager_cajsi_getCardExitProgram(void) {
  ca::ManagerUse m;
  if (!m) missing("CAManager_cajsi_getCardExitProgram", nullptr, nullptr);
  return -1;
}
int CAManager_cajsi_isWorkHourLimit(void) { return -1; }

// ---- Text entry points ---------------------------------------------------------------------

static int textLength(const char *text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

int CAManager_cajsi_setCardPairedStr(const char *pin) { return CAManager_gmjs_setCardPaired(pin, textLength(pin)); }
int CAManager_cajsi_verifyCardPinStr(const char *pin) { return CAManager_cajsi_verifyCardPin(pin, textLength(pin)); }
int CAManager_cajsi_changeCardPinStr(const char *oldPin, const char *newPin) {
  return CAManager_cajsi_changeCardPin(oldPin, textLength(oldPin), newPin, textLength(newPin));
}
int CAManager_cajsi_setCardWorkTimeStr(const char *pin, const char *start, const char *end) {
  return CAManager_cajsi_setCardWorkTime(pin, textLength(pin), start, textLength(start), end, textLength(end));
}
int CAManager_cajsi_setCardWorkTimeStr2(const char *pin, const char *start, const char *end) {
  return CAManager_cajsi_setCardWorkTimeStr(pin, start, end);
}

}  // extern "C"

// ---- The keyed card getter ------------------------------------------------------------------

namespace {

enum class Shape : uint8_t { None, Text, Number, StartTime, EndTime, AreaCodes };

struct KeyRow {
  Shape shape;
  int (*text)(char *);
  int (*number)(int32_t *);
};

constexpr KeyRow T(int (*f)(char *)) { return {Shape::Text, f, nullptr}; }
constexpr KeyRow N(int (*f)(int32_t *)) { return {Shape::Number, nullptr, f}; }
constexpr KeyRow S(Shape s) { return {s, nullptr, nullptr}; }

// Keys 1-30 in order; keys 7, 19 and 20 have no accessor.
constexpr KeyRow kKeys[31] = {
    S(Shape::None),                             // 0
    T(CAManager_cajsi_getCardProvider),         // 1
    T(CAManager_cajsi_getCardType),             // 2
    T(CAManager_cajsi_getCardId),               // 3
    N(CAManager_cajsi_getCardStatus),           // 4
    T(CAManager_cajsi_getCardSerialNumber),     // 5
    T(CAManager_cajsi_getCardIOType),           // 6
    S(Shape::None),                             // 7
    N(CAManager_cajsi_getCardIsPaired),         // 8
    N(CAManager_cajsi_getCardIsPinLocked),      // 9
    N(CAManager_cajsi_getCardIsPinPass),        // 10
    T(CAManager_cajsi_getCardExpiringDate),     // 11
    S(Shape::StartTime),                        // 12
    S(Shape::EndTime),                          // 13
    T(CAManager_cajsi_getCardVersion),          // 14
    T(CAManager_cajsi_getCardState),            // 15
    T(CAManager_cajsi_getCardNationality),      // 16
    N(CAManager_cajsi_getCardGetPaired),        // 17
    T(CAManager_cajsi_getCardIssueDate),        // 18
    S(Shape::None),                             // 19
    S(Shape::None),                             // 20
    S(Shape::AreaCodes),                        // 21
    T(CAManager_cajsi_getCardProductCode),      // 22
    N(CAManager_cajsi_getCardAreaStatus),       // 23
    N(CAManager_cajsi_getCardAreaTime),         // 24
    T(CAManager_cajsi_getCardMotherInfo),       // 25
    T(CAManager_cajsi_getCardBuild),            // 26
    T(CAManager_cajsi_getCardVariant),          // 27
    T(CAManager_cajsi_getCardPatchLevel),       // 28
    T(CAManager_cajsi_getCardOwnerId),          // 29
    N(CAManager_cajsi_getCardGroupLable),       // 30
};

}  // namespace

extern "C" int uvo_get_CA_SmartCard_property(uintptr_t, uintptr_t key, uintptr_t value) {
  ca::ManagerUse m;
  if (!m) CA_LOG(3, "[MODCA][BASESMC][uvo_get_CA_SmartCard_property] CAManager handle NULL!\n");
  if (!m || !value) return -1;
  const uint32_t k = static_cast<uint32_t>(key);
  if (k >= sizeof kKeys / sizeof kKeys[0]) return -1;
  const KeyRow &row = kKeys[k];
  char *text = reinterpret_cast<char *>(value);
  char scratch[CA_CARD_TIME_SIZE * 2] = {};
  switch (row.shape) {
    case Shape::Text: return row.text(text);
    case Shape::Number: return row.number(reinterpret_cast<int32_t *>(value));
    case Shape::StartTime: return CAManager_cajsi_getCardWorkTime(text, scratch);
    case Shape::EndTime: return CAManager_cajsi_getCardWorkTime(scratch, text);
    case Shape::AreaCodes: CAManager_cajsi_getCardAreaCodes(text); return 0;
    case Shape::None: break;
  }
  return -1;
}
