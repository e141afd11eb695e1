// The CDCA adapter's card half: system information, pairing, card number and status, PIN,
// rating, work period, child cards and feeding, network id, bouquet id and area codes.
//
// Lock order: the record's cdcaCardLock is taken after the kernel call it copies from and held
// only for the copy; no kernel call is made under it.
#include "appcdca_gmjs.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "ca_internal.h"
#include "cdca_host.h"
#include "cdca_kernel.h"
#include "cdca_service.h"
#include "configure.h"

namespace {

constexpr int kOperatorItem = 2;
constexpr int32_t kNoConfigurationOperator = 62;
constexpr int kCardOut = 1;  // the smart-card task's status without a card

// Declares `m` in the function that uses it, so it goes in as a statement at the top of the body,
// once per function, and its `return` leaves that function. `name` must be a string literal
// because it is pasted into the log text. `value` differs by function: setRating and SetWorkTime
// give 0, the other users give -1.
#define ADAPTER_NO_MANAGER(name, value)                                   \
  ca::ManagerUse m;                                                       \
  if (!m) {                                                               \
    CA_LOG(3, "[MODCA][JSCASYSTEM][" name "] me error!\n");               \
    return value;                                                         \
  }

// `code` starts at 62, which is what callers get without a configuration API. The result of
// Configure_getValue is not looked at, so whatever it leaves in `code` is returned.
int32_t operatorCode() {
  int32_t code = kNoConfigurationOperator;
  if (ConfigureApi *api = Configure_getApi()) Configure_getValue(api, kOperatorItem, &code);
  return code;
}

// Reads the status kept in the record and makes no kernel call, unlike the callers of
// CAManager_cdca_card_status(). A value other than 1 counts as a card being present.
bool cardOut(const CAManager *m) { return m->cardStatus.load() == kCardOut; }

// The numbers are not ordered by severity: 3 is paired, 0 is paired with another box, 1 is an
// invalid card and 2 is every other result. Both callers also return 0 when the gate is closed, so
// 0 alone does not prove a foreign pairing.
int pairingState(uint16_t rc) {
  switch (rc) {
    case CDCA_RC_OK: return 3;
    case CDCA_RC_CARD_PAIROTHER: return 0;
    case CDCA_RC_CARD_INVALID: return 1;
    default: return 2;
  }
}

// "hh:mm:ss" with nothing after it: hour 0..23, minute and second 0..59.
bool parseClock(const char *text, uint8_t out[3]) {
  if (!text) return false;
  int h = -1, mi = -1, s = -1, used = -1;
  // %n is not counted in sscanf's result, so `used` keeps -1 unless the scan got past the seconds.
  // The width 2 makes "123:00:00" fail: 12 is read, then '3' stands where ':' is expected.
  if (std::sscanf(text, "%2d:%2d:%2d%n", &h, &mi, &s, &used) != 3 || used < 0 || text[used] != '\0') return false;
  // %2d also accepts leading blanks and a sign, so "+1:02:03" passes the scan and is refused here.
  // Single digits are allowed: "1:2:3" gives 1, 2, 3.
  for (const char *c = text; *c; ++c)
    if ((*c < '0' || *c > '9') && *c != ':') return false;
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return false;
  // Written only after every check has passed, so a refused text leaves `out` as it was.
  out[0] = static_cast<uint8_t>(h);
  out[1] = static_cast<uint8_t>(mi);
  out[2] = static_cast<uint8_t>(s);
  return true;
}

// One answer to the child-card query. Check `rc` first: the other fields hold an answer only when
// it is CDCA_RC_OK, and those about the parent and feeding are used only when `isChild` is set.
struct ChildStatus {
  uint16_t rc = CDCA_RC_SIM_FAILED;
  uint8_t isChild = 0, canFeed = 0;
  uint16_t cycle = 0;
  CdcaDateTime lastFeed = 0;
  char parent[CDCA_CARD_NUMBER + 1] = {};
};

ChildStatus childStatus(uint16_t operatorId) {
  ChildStatus s;
  s.rc = CDCASTB_GetOperatorChildStatus(operatorId, &s.isChild, &s.cycle, &s.lastFeed, s.parent, &s.canFeed);
  // Ends the text whatever the kernel wrote, since getCardMotherInfo prints it with %s.
  s.parent[CDCA_CARD_NUMBER] = '\0';
  return s;
}

// Logs the whole buffer in rows of eight bytes, whatever length the kernel reported, so callers
// must pass at least CDCA_FEED_DATA bytes.
void logFeed(const uint8_t *data) {
  for (int i = 0; i < CDCA_FEED_DATA / 8; ++i) {
    const uint8_t *d = data + 8 * i;
    CA_LOG(7, "[MODCA][JSSMC]Data%2d:%02x|%02x|%02x|%02x|%02x|%02x|%02x|%02x\n", i, d[0], d[1], d[2], d[3], d[4], d[5],
           d[6], d[7]);
  }
}

// The bouquet query of the configured operator code; `id` gets the default first where the
// code has one.
int bouquetQuery(uint16_t *id) {
  const int32_t code = operatorCode();
  uint16_t defaultOperator = 0, defaultBouquet = 0;
  // These two codes have no default bouquet: the first operator with a usable entry decides, and
  // `id` stays untouched on each failing path.
  if (code == 32 || code == 58) {
    if (CAManager_cdca_card_status() != 0) return -1;
    uint16_t ids[CDCA_MAX_OPERATORS] = {};
    if (CDCASTB_GetOperatorIds(ids) != CDCA_RC_OK) return -1;
    for (uint16_t op : ids) {
      if (op == 0) continue;
      uint32_t ac[CDCA_MAX_AC] = {};
      // Entry 1 of the list carries the bouquet id and 0 means none. Only its low 16 bits are
      // kept: 0x00010101 becomes 0x0101, which is 257.
      if (CDCASTB_GetACList(op, ac) == CDCA_RC_OK && ac[1] != 0) {
        *id = static_cast<uint16_t>(ac[1]);
        return 0;
      }
    }
    CA_LOG(3, "[CAManager_CDCA_getBouquetId]can't get the bouquetID!!!\n");
    return -1;
  }
  if (code == 26) {
    defaultOperator = 5511;
    defaultBouquet = 257;
  } else {
    CA_LOG(3, "[CAManager_CDCA_getBouquetId]the Operator is input error, check!!!\n");
  }
  *id = defaultBouquet;
  // `id` already holds the default here, so for code 26 a caller that gets -1 still finds 257 in
  // it.
  if (CAManager_cdca_card_status() != 0) {
    CA_LOG(3, "[CAManager_CDCA_getBouquetId]no card!!!\n");
    return -1;
  }
  uint16_t ids[CDCA_MAX_OPERATORS] = {};
  // The result is not checked. For code 26 the zeroed array covers that: slots the kernel leaves
  // alone cannot match 5511, and the search below ends in the error path.
  CDCASTB_GetOperatorIds(ids);
  int found = -1;
  for (int i = 0; i < CDCA_MAX_OPERATORS && found < 0; ++i)
    if (ids[i] == defaultOperator) found = i;
  if (found < 0) {
    CA_LOG(3, "[MODCA][JSCASYSTEM][CAManager_CDCA_getBouquetId] CAGMJS_MAXLEN_OPERATOR\n");
    CA_LOG(3, "[CAManager_CDCA_getBouquetId]cannot find the defaultOperatorId:%d, ERROR!\n", defaultOperator);
    return -1;
  }
  uint32_t ac[CDCA_MAX_AC] = {};
  if (CDCASTB_GetACList(defaultOperator, ac) != CDCA_RC_OK) {
    CA_LOG(3, "[CAManager_CDCA_getBouquetId]CDCASTB_GetACList error!\n");
    return -1;
  }
  *id = ac[1] != 0 ? static_cast<uint16_t>(ac[1]) : defaultBouquet;
  return 0;
}

}  // namespace

// With a current CA type set, that type alone decides, so another system's type closes the gate
// even for a CDCA card. The card's type counts only while the current type is 0. Most entry points
// call this before touching the kernel.
extern "C" int CAManager_CDCA_gate(const CAManager *m) {
  if (!m) return 0;
  const int current = m->currentCaType.load();
  return current == CA_TYPE_CDCA || (current == 0 && m->cardCaType.load() == CA_TYPE_CDCA);
}

// Stores digit values 0 to 9, not characters. -2 means a null pointer or a wrong length, with
// nothing written. -1 means a non-digit, with the digits before it already stored. ChangePin
// relies on telling the two apart, so keep both codes.
extern "C" int uvo_str_to_num(const char *text, uint8_t *digits, int length) {
  if (!text || !digits || static_cast<int>(std::strlen(text)) != length) return -2;
  for (int i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    digits[i] = static_cast<uint8_t>(text[i] - '0');
  }
  return 0;
}

extern "C" int CAManager_CDCA_getSysInfo(void) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_getSysInfo", -1)
  if (!CAManager_CDCA_gate(m.get())) return -1;
  {
    // Cleared before the card check, so that without a card readers see empty fields and not the
    // previous card's. The block ends the lock before the kernel calls below.
    std::lock_guard<std::mutex> lock(m->cdcaCardLock);
    m->rating = 0;
    m->caName[0] = m->caVersion[0] = m->caProvider[0] = '\0';
  }
  if (cardOut(m.get())) {
    CA_LOG(3, "[MODCA][JSSMC][CAManager_CDCA_getSysInfo] card out!\n");
    return -1;
  }
  // The result of the read is ignored; the rating stays 0 if the kernel writes none.
  uint8_t rating = 0;
  CDCASTB_ReadRating(&rating);
  const uint32_t version = CDCASTB_GetKernelVersion();
  std::lock_guard<std::mutex> lock(m->cdcaCardLock);
  m->rating = rating;
  std::snprintf(m->caName, sizeof m->caName, "CDCA");
  // Padded to eight hex digits: 0x1234 becomes "0x00001234".
  std::snprintf(m->caVersion, sizeof m->caVersion, "0x%08x", version);
  std::snprintf(m->caProvider, sizeof m->caProvider, "永新视博");
  return 0;
}

// Both outputs are optional. `ids` needs room for 12 bytes, two ids of six, and is filled whatever
// the result, with zeros where the kernel wrote nothing.
extern "C" int CAManager_CDCA_getSTBIDs(uint8_t *count, uint8_t ids[12]) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_getSTBIDs", -1)
  if (!CAManager_CDCA_gate(m.get())) return 0;
  uint8_t n = 0, list[12] = {};
  const uint16_t rc = CDCASTB_GetPairing(&n, list);
  if (count) *count = n;
  if (ids) std::memcpy(ids, list, sizeof list);
  return pairingState(rc);
}

extern "C" int CAManager_CDCA_isPaired(void) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_isPaired", -1)
  if (!CAManager_CDCA_gate(m.get())) return 0;
  uint8_t n = 0, list[12] = {};
  const uint16_t rc = CDCASTB_GetPairing(&n, list);
  // The bound of 2 keeps the log inside `list` if the kernel reports a larger count.
  for (int i = 0; i < n && i < 2; ++i) {
    const uint8_t *d = list + 6 * i;
    CA_LOG(7, "STBID%d=%d|%d|%d|%d|%d|%d\n", i, d[0], d[1], d[2], d[3], d[4], d[5]);
  }
  return pairingState(rc);
}

extern "C" int CAManager_CDCA_GetSerialNumber(void) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_GetSerialNumber", -1)
  if (!CAManager_CDCA_gate(m.get())) return 0;
  {
    // Both copies are emptied first, so a missing card or a failed read leaves no old number
    // behind.
    std::lock_guard<std::mutex> lock(m->cdcaCardLock);
    m->cardNumber[0] = m->cardNumberCopy[0] = '\0';
  }
  if (cardOut(m.get())) {
    CA_LOG(3, "[MODCA][JSSMC][CAManager_CDCA_GetSerialNumber] card out!\n");
    return -1;
  }
  char number[CDCA_CARD_NUMBER + 1] = {};
  if (CDCASTB_GetCardNumber(number) != CDCA_RC_OK) {
    CA_LOG(3, "[MODCA][JSSMC][CAManager_CDCA_GetSerialNumber] error!\n");
    return -1;
  }
  std::lock_guard<std::mutex> lock(m->cdcaCardLock);
  std::snprintf(m->cardNumber, sizeof m->cardNumber, "%s", number);
  std::snprintf(m->cardNumberCopy, sizeof m->cardNumberCopy, "%s", number);
  return 0;
}

// Turns the kernel-side status round: 0 (card usable) becomes 1, 1 (no card) becomes 0, and
// anything else is -1. A closed gate also gives 0.
extern "C" int CAManager_CDCA_GetCardStatus(void) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_GetCardStatus", -1)
  if (!CAManager_CDCA_gate(m.get())) return 0;
  switch (CAManager_cdca_card_status()) {
    case 0: return 1;
    case 1: return 0;
    default: return -1;
  }
}

// Returns 1 when changed, -3 for a wrong old PIN length, -5 for a wrong new one, -1 for a null
// argument or a non-digit in the new PIN, -4 when the kernel refuses the PIN, -6 for an invalid
// card and -2 for a pointer error. 0 covers other kernel results and a closed gate.
extern "C" int CAManager_CDCA_ChangePin(const char *oldPin, const char *newPin) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_ChangePin", -1)
  if (!CAManager_CDCA_gate(m.get())) return 0;
  if (!oldPin || !newPin) {
    CA_LOG(3, "[MODCA][JSPIN][CAManager_CDCA_ChangePin] oldpin or newpin error!\n");
    return -1;
  }
  // An old PIN with a non-digit goes on (its digits, then zeros): the kernel's check refuses it.
  uint8_t oldDigits[CDCA_PIN_LENGTH] = {}, newDigits[CDCA_PIN_LENGTH] = {};
  if (uvo_str_to_num(oldPin, oldDigits, CDCA_PIN_LENGTH) == -2) return -3;
  const int parsed = uvo_str_to_num(newPin, newDigits, CDCA_PIN_LENGTH);
  if (parsed == -2) return -5;
  if (parsed == -1) return -1;
  switch (CDCASTB_ReplacePin(oldDigits, newDigits)) {
    case CDCA_RC_OK: return 1;
    case CDCA_RC_CARD_INVALID:
      CA_LOG(3, "[MODCA][JSPIN][CAManager_CDCA_ChangePin]CDCA_RC_CARD_INVALID.\n");
      return -6;
    case CDCA_RC_POINTER_INVALID:
      CA_LOG(3, "[MODCA][JSPIN][CAManager_CDCA_ChangePin]CDCA_RC_POINTER_INVALID.\n");
      return -2;
    case CDCA_RC_PIN_INVALID: return -4;
    default: return 0;
  }
}

// 1 means stored. 0 covers refused input, no usable card and no manager, while -1 is a closed gate
// or an unexpected kernel result; the neighbouring functions use these two numbers differently.
extern "C" int CAManager_CDCA_setRating(const char *pin, int rating) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_setRating", 0)
  if (!CAManager_CDCA_gate(m.get())) return -1;
  const int status = CAManager_cdca_card_status();
  if (status != 0) {
    CA_LOG(3, "[CAManager_CDCA_setRating][0] sc_status:%d\n", status);
    return 0;
  }
  if (!pin || std::strlen(pin) != CDCA_PIN_LENGTH) return 0;
  // Both ends are allowed. The check also makes the later cast to uint8_t lossless.
  if (rating < 4 || rating > 18) {
    CA_LOG(3, "[CAManager_CDCA_setRating] rating error!\n");
    return 0;
  }
  uint8_t digits[CDCA_PIN_LENGTH] = {};
  if (uvo_str_to_num(pin, digits, CDCA_PIN_LENGTH) != 0) {
    CA_LOG(3, "[CAManager_CDCA_setRating] uvo_str_to_num error!\n");
    return 0;
  }
  switch (CDCASTB_StoreRating(digits, static_cast<uint8_t>(rating))) {
    case CDCA_RC_OK: return 1;
    case CDCA_RC_PIN_INVALID:
    case CDCA_RC_WATCHRATING_INVALID: return 0;
    default: return -1;
  }
}

// Asks the kernel each time and does not use or update the rating that getSysInfo stores in the
// record.
extern "C" int CAManager_CDCA_getRating(void) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_getRating", -1)
  if (!CAManager_CDCA_gate(m.get())) return -1;
  uint8_t rating = 0;
  CDCASTB_ReadRating(&rating);
  return rating;
}

// `period` holds the start in bytes 0 to 2 and the end in 3 to 5: "08:30:00" and "22:00:00" give
// 8, 30, 0, 22, 0, 0. The two times are not compared here, so an end before the start goes on to
// the kernel.
extern "C" int CAManager_CDCA_SetWorkTime(const char *pin, const char *start, const char *end) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_SetWorkTime", 0)
  if (!CAManager_CDCA_gate(m.get())) return 0;
  uint8_t digits[CDCA_PIN_LENGTH] = {}, period[6] = {};
  if (!pin || uvo_str_to_num(pin, digits, CDCA_PIN_LENGTH) != 0) return 0;
  if (!parseClock(start, period) || !parseClock(end, period + 3)) return 0;
  return CDCASTB_StoreWorkPeriod(digits, period) == CDCA_RC_OK ? 1 : 0;
}

extern "C" int CAManager_CDCA_GetWorkTime(void) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_GetWorkTime", -1)
  if (!CAManager_CDCA_gate(m.get())) return 0;
  uint8_t period[6] = {};
  const bool ok = CDCASTB_ReadWorkPeriod(period) == CDCA_RC_OK;
  std::lock_guard<std::mutex> lock(m->cdcaCardLock);
  // A failed read shows only as two empty texts, since the function returns 0 either way. Seconds
  // are dropped: 8, 30, 0 becomes "08:30".
  m->workStart[0] = m->workEnd[0] = '\0';
  if (ok) {
    std::snprintf(m->workStart, sizeof m->workStart, "%02d:%02d", period[0], period[1]);
    std::snprintf(m->workEnd, sizeof m->workEnd, "%02d:%02d", period[3], period[4]);
  }
  return 0;
}

// Returns 0 for a child card, 1 for a card that is not one and -1 when the query fails. `canFeed`
// is the kernel's flag for a child card and 2 otherwise; a failed query leaves its earlier value.
extern "C" int CAManager_CDCA_getCardMotherInfo(uint16_t operatorId) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_getCardMotherInfo", -1)
  if (!CAManager_CDCA_gate(m.get())) return 0;
  const ChildStatus s = childStatus(operatorId);
  std::lock_guard<std::mutex> lock(m->cdcaCardLock);
  m->parentCardNumber[0] = '\0';
  if (s.rc != CDCA_RC_OK) return -1;
  if (s.isChild) {
    std::snprintf(m->parentCardNumber, sizeof m->parentCardNumber, "%s", s.parent);
    m->canFeed = s.canFeed;
    return 0;
  }
  m->canFeed = 2;
  return 1;
}

extern "C" int CAManager_CDCA_getCardLastFeedTime(uint16_t operatorId, char *out) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_getCardLastFeedTime", -1)
  if (!CAManager_CDCA_gate(m.get())) return 0;
  const ChildStatus s = childStatus(operatorId);
  if (s.rc != CDCA_RC_OK || !s.isChild || !out) return -1;
  // `out` must hold 20 bytes: "2024-01-02 03:04:05" is 19 characters plus the terminator.
  CdcaDateTime_toText(s.lastFeed, out, 20);
  return 0;
}

extern "C" int CAManager_CDCA_getCardFeedCycle(uint16_t operatorId) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_getCardFeedCycle", -1)
  if (!CAManager_CDCA_gate(m.get())) return 0;
  if (operatorId == 0) return -1;
  const ChildStatus s = childStatus(operatorId);
  if (s.rc != CDCA_RC_OK || !s.isChild) return -1;
  return s.cycle;
}

extern "C" int CAManager_CDCA_getCardFeedData(uint16_t operatorId) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_getCardFeedData", -1)
  if (!CAManager_CDCA_gate(m.get())) return 0;
  if (operatorId == 0) return -1;
  {
    std::lock_guard<std::mutex> lock(m->cdcaCardLock);
    // Operator 0 marks the record as holding no feed data, which is why 0 is refused as an
    // argument above. It stays so if the read fails.
    m->feedOperatorId = 0;
    std::memset(m->feedData, 0, sizeof m->feedData);
  }
  uint8_t data[CDCA_FEED_DATA] = {}, length = 0;
  const uint16_t rc = CDCASTB_ReadFeedDataFromParent(operatorId, data, &length);
  logFeed(data);
  std::lock_guard<std::mutex> lock(m->cdcaCardLock);
  m->feedLength = length;
  if (rc != CDCA_RC_OK) return 0;
  m->feedOperatorId = operatorId;
  std::memcpy(m->feedData, data, sizeof data);
  return 1;
}

// Sends what getCardFeedData stored from the parent card, so that call must come first. The data
// is copied out so that the lock is free during the kernel call.
extern "C" int CAManager_CDCA_setCardFeedData(uint16_t operatorId) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_setCardFeedData", -1)
  if (!CAManager_CDCA_gate(m.get())) return 0;
  if (operatorId == 0) return -1;
  uint8_t data[CDCA_FEED_DATA];
  uint8_t length;
  {
    std::lock_guard<std::mutex> lock(m->cdcaCardLock);
    std::memcpy(data, m->feedData, sizeof data);
    length = m->feedLength;
  }
  logFeed(data);
  if (CDCASTB_SendFeedDataToChild(operatorId, data, length) != CDCA_RC_OK) return 0;
  std::lock_guard<std::mutex> lock(m->cdcaCardLock);
  // Reached only after the child card took the data, which uses it up. After a failure the record
  // keeps it and the call can be repeated.
  m->feedOperatorId = 0;
  m->feedData[0] = 0;
  m->feedLength = 0;
  return 1;
}

extern "C" int CAManager_CDCA_getCardNetworkId(void) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_getCardNetworkId", -1)
  if (!CAManager_CDCA_gate(m.get())) return 0;
  {
    std::lock_guard<std::mutex> lock(m->cdcaCardLock);
    m->networkId[0] = '\0';
  }
  uint16_t ids[CDCA_MAX_OPERATORS] = {};
  if (CDCASTB_GetOperatorIds(ids) != CDCA_RC_OK) return 0;
  for (uint16_t op : ids) {
    // The first 0 ends the search here, whereas the bouquet and area code searches skip zeros and
    // go on.
    if (op == 0) break;
    uint32_t ac[CDCA_MAX_AC] = {};
    // 0xFFFFFFFF marks an unset entry; returned as an int it would also look like the -1 used for
    // "not found".
    if (CDCASTB_GetACList(op, ac) != CDCA_RC_OK || ac[0] == 0xFFFFFFFFu) continue;
    std::lock_guard<std::mutex> lock(m->cdcaCardLock);
    std::snprintf(m->networkId, sizeof m->networkId, "0x%x", ac[0]);
    return static_cast<int>(ac[0]);
  }
  return -1;
}

extern "C" int CAManager_CDCA_getBouquetId(uint16_t *bouquetId) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_getBouquetId", -1)
  if (!CAManager_CDCA_gate(m.get()) || !bouquetId) return -1;
  return bouquetQuery(bouquetId);
}

// Takes the first entry, by operator and then by list position, whose low 16 bits are neither 0
// nor 0xFFFF: 0x00120304 gives 0x0304, which is 772. If the operator query fails, 0 is returned
// and `areaCode` is left alone, so callers set it beforehand.
extern "C" int CAManager_CDCA_getCardAreaCodes(int, uint32_t *areaCode) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_getCardAreaCodes", -1)
  if (!areaCode) return -1;
  uint16_t ids[CDCA_MAX_OPERATORS] = {};
  const uint16_t rc = CDCASTB_GetOperatorIds(ids);
  if (rc != CDCA_RC_OK) {
    CA_LOG(3, "[CAManager_CDCA_getCardAreaCodes] CDCASTB_GetOperatorIds nRet:%d\n", rc);
    return 0;
  }
  *areaCode = 0;
  for (uint16_t op : ids) {
    if (op == 0) continue;
    uint32_t ac[CDCA_MAX_AC] = {};
    if (CDCASTB_GetACList(op, ac) != CDCA_RC_OK) continue;
    for (uint32_t e : ac) {
      const uint32_t low = e & 0xFFFF;
      if (low != 0 && low != 0xFFFF) {
        *areaCode = low;
        return 0;
      }
    }
  }
  return 0;
}

// `out` needs 12 bytes; the longest value, 4294967295, takes 11 with its terminator. The text is
// written even when the query fails: code 26 without a card gives "257" and -1.
extern "C" int CAManager_CDCA_getCardAreaCode(int flag, char *out) {
  ADAPTER_NO_MANAGER("CAManager_CDCA_getCardAreaCode", -1)
  if (!CAManager_CDCA_gate(m.get())) return 0;
  if (!out || !Configure_getApi()) return -1;
  // Decimal text for both kinds of code, so that every caller reads it the same way.
  if (operatorCode() == 26) {
    uint16_t bouquet = 0;
    const int ret = bouquetQuery(&bouquet);
    std::snprintf(out, 12, "%d", bouquet);
    return ret;
  }
  uint32_t area = 0;
  const int ret = CAManager_CDCA_getCardAreaCodes(flag, &area);
  std::snprintf(out, 12, "%u", area);
  return ret;
}

// Does not ask the gate: the PID comes from the service view and not from the card.
extern "C" int CAManager_CDCA_getaudioECMPid(uint16_t *pid) {
  ca::ManagerUse m;
  if (!m || !pid) return -1;
  CdcaServiceView v{};
  CdcaService_view(&v);
  *pid = v.audioEcmPid;
  return 0;
}

extern "C" int CAManager_CDCA_getvideoECMPid(uint16_t *pid) {
  ca::ManagerUse m;
  if (!m || !pid) return -1;
  CdcaServiceView v{};
  CdcaService_view(&v);
  *pid = v.videoEcmPid;
  return 0;
}
