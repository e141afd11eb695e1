// Service validity, the operator code, the CA sort bouquet and the keyword match
// (service_validity.h).
#include "service_validity.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "channel_sort.h"
#include "configure.h"
#include "dvb_sdt_property.h"
#include "dvb_si_values.h"
#include "dvb_text.h"
#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbc_lists.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "sdk_codepage.h"
#include "sdk_text.h"
#include "user_bat.h"

namespace {

constexpr int kMaxBouquets = 256;
constexpr int kMaxEntitleIds = 1200;
constexpr uint16_t kNoBouquet = 0xFFFF;

int32_t siInt(int id) { return dvbsi_intProperty(dvbsi_siManager(), id); }

template <typename T>
T serviceValue(SDTService *service, int id, T in = T{}) {
  T value = in;
  SDTService_getProperty(service, id, &value);
  return value;
}

// The CA module's bouquet-id call with `value` in its cell: true when it answered.
bool askCa(uint16_t &value) { return dvbcore_ca_getBouquetId(reinterpret_cast<uintptr_t>(&value)) == 0; }

// The service's own bouquet ids (SDT property 40).
std::vector<uint16_t> serviceBouquets(SDTService *service) {
  uint16_t ids[1 + 255] = {255};
  if (SDTService_getProperty(service, SERVICE_PROP_BOUQUET_ID, ids) != 0) return {};
  const int n = ids[0] > 255 ? 255 : ids[0];
  return std::vector<uint16_t>(ids + 1, ids + 1 + n);
}

bool carries(const std::vector<uint16_t> &own, uint16_t id) {
  for (uint16_t b : own)
    if (b == id) return true;
  return false;
}

// Operator 24: the BAT's bouquets whose name, read as a decimal number, the CA module lists as
// entitled. "ca" slot 4 takes an id array and a pointer to its capacity, writes the ids and
// their number and answers 1 on success (0 no card, -1 failure).
std::vector<uint16_t> entitledBouquets() {
  std::vector<uint16_t> out;
  std::vector<uint32_t> entitled(kMaxEntitleIds);
  int32_t room = kMaxEntitleIds;
  const auto answer = static_cast<int32_t>(
      dvbcore_ca_getEntitleId(reinterpret_cast<uintptr_t>(entitled.data()), reinterpret_cast<uintptr_t>(&room)));
  const int count = answer != 1 ? 0 : room < 0 ? 0 : room > kMaxEntitleIds ? kMaxEntitleIds : room;
  if (count == 0) return out;
  for (const userdb::BatBouquet &b : userdb::batBouquets()) {
    if (b.name.empty() || b.name.size() > 5 || static_cast<int>(out.size()) >= kMaxBouquets) continue;
    long number = 0;
    bool digits = true;
    for (char c : b.name) {
      digits = digits && c >= '0' && c <= '9';
      number = number * 10 + (c - '0');
    }
    if (!digits) continue;
    for (int k = 0; k < count; ++k)
      if (entitled[k] == static_cast<uint32_t>(number)) {
        out.push_back(b.id);
        break;
      }
  }
  return out;
}

// The configured bouquets (items 111 and 15).
std::vector<uint16_t> configuredBouquets() {
  int32_t count = 0;
  Configure_getValue(Configure_getApi(), 111, &count);
  if (count > kMaxBouquets) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.CheckIsValidService Some bouquets have been throw away!\n");
    count = kMaxBouquets;
  }
  std::vector<uint16_t> out;
  for (int32_t i = 0; i < count; ++i) {
    int32_t cell = i;
    Configure_getValue(Configure_getApi(), 15, &cell);
    out.push_back(static_cast<uint16_t>(cell));
  }
  return out;
}

bool specialFrequency(SDTService *service) {
  uint32_t list[DVBSI_FREQUENCY_LIST] = {};
  const int32_t count = siInt(644);
  if (count <= 0 || count > DVBSI_FREQUENCY_LIST) return false;
  if (DvbSiManager *si = dvbsi_siManager()) DvbSiManager_getProperty(si, 643, list);
  const auto frequency = serviceValue<uint32_t>(service, SERVICE_PROP_FREQUENCY);
  for (int32_t i = 0; i < count && i < 20; ++i)
    if (list[i] == frequency) return true;
  return false;
}

enum class Step { Valid, Invalid, Go };

// Step 3 and 4: the operator's bouquet list and the service's membership.
Step bouquetStep(SDTService *s, int op, uint16_t sortType, int mode, int32_t p594, int32_t p634,
                 std::vector<uint16_t> &list) {
  bool reject = true;
  auto caSort = [&list] { list.push_back(GetCaSortBouquetId()); };
  const std::vector<uint16_t> own = serviceBouquets(s);
  switch (op) {
    case 15:
      if (mode == CHANNELS_UPDATE_MANUAL) return Step::Valid;
      if (const uint16_t id = GetCaSortBouquetId()) list.push_back(id);
      break;
    case 21:
      if (sortType != CHANNEL_SORT_REGION23)
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.CheckIsValidService sort type %d is not the bouquet's\n", sortType);
      caSort();
      break;
    case 24: {
      bool inRange = false;
      for (uint16_t b : own)
        if (b >= 0x201 && b <= 0x300) {
          DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.CheckIsValidService bouquet id = %d  -> between[0x201,0x300]\n", b);
          inRange = true;
          break;
        }
      if (p594 == 0 && inRange) {
        list = entitledBouquets();
        if (list.empty()) {
          DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.CheckIsValidService no entitled bouquet from the CA module\n");
          return Step::Invalid;
        }
      }
      break;
    }
    case 25:
      caSort();
      reject = false;
      break;
    case 26:
      if (specialFrequency(s) || mode == CHANNELS_UPDATE_MANUAL || p594 != 0) return Step::Valid;
      list = configuredBouquets();
      break;
    case 27: caSort(); break;
    case 32:
      if (mode != CHANNELS_UPDATE_MANUAL) caSort();
      break;
    case 34:
      if (sortType == CHANNEL_SORT_TYPE_LOGIC) caSort();
      break;
    case 58:
      if (p634 == 3) return Step::Valid;
      caSort();
      break;
    case 60: reject = false; break;
    default: list = configuredBouquets(); break;
  }
  bool any = false;
  for (uint16_t id : list) any = any || (id != 0 && id != kNoBouquet);
  if (!any) return Step::Go;
  for (uint16_t id : list)
    if (id != 0 && id != kNoBouquet && carries(own, id)) return Step::Go;
  if (reject) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.CheckIsValidService didn't found bouquet!\n");
    return Step::Invalid;
  }
  return Step::Go;
}

// Step 8: the operators' own rules; false when the service is invalid.
bool operatorRule(SDTService *s, int op, int type, uint16_t lcn, uint16_t serviceId, uint16_t sortType, int mode,
                  int32_t p594) {
  switch (op) {
    case 1:
      if (p594 == 0 && sortType == CHANNEL_SORT_TYPE_LOGIC_INCREASE &&
          ((lcn == 0xFFFF && mode != CHANNELS_UPDATE_APPEND) || lcn < GetFirstChannelNumber(0))) {
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.checkIsValidService, logicchannel = %d\n", lcn);
        return false;
      }
      return true;
    case 9:
    case 22:
    case 38:
      if (type == 6) {
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.checkIsValidService mosaic service 0x%x left out\n", serviceId);
        return false;
      }
      return true;
    case 10:
      if (lcn == 0xFFFF) {
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.checkIsValidService *_*, logicchannel=%d\n", lcn);
        return false;
      }
      return true;
    case 25:
      if (serviceId == 1) {
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.checkIsValidService service id 1 left out\n");
        return false;
      }
      return true;
    case 31: {
      const bool ok = (p594 == 0 ? lcn != 0xFFFF && lcn != 0 && serviceId != 0 : serviceId != 0) &&
                      (type == 1 || type == 2 || type == 3 || type == 0x81);
      if (!ok)
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.checkIsValidService, logicchannel = %d, serviceid = 0x%x\n", lcn,
                 serviceId);
      return ok;
    }
    case 32: {
      if (serviceValue<uint16_t>(s, SERVICE_PROP_CONTENT_TYPE) == 6) {
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.checkIsValidService content type 6 left out\n");
        return false;
      }
      const char *name = serviceValue<const char *>(s, SERVICE_PROP_NAME_BY_LANGUAGE);
      if (mode != CHANNELS_UPDATE_MANUAL && name && std::strchr(name, '$')) {
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.checkIsValidService a name with '$' left out\n");
        return false;
      }
      return true;
    }
    default: return true;
  }
}

// ---- Keys of the keyword match ----

constexpr int kKeySize = 128;
constexpr int kMaxWordStarts = 20;
// A UTF-8 text is read up to this many bytes: more cannot reach the 127 bytes of a key.
constexpr int kMaxTextBytes = 4 * kKeySize;

std::atomic<bool> g_noPinyinLogged{false};

bool gbkLead(uint8_t c) { return c >= 0x81 && c <= 0xFE; }

// The text in GBK, at most kKeySize - 1 bytes, never ending inside a character.
std::string toGbk(const char *text) {
  int length = static_cast<int>(strnlen(text, kMaxTextBytes));
  // A text cut at the bound ends before the character the cut falls into.
  if (length == kMaxTextBytes)
    while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) --length;
  std::string gbk(static_cast<size_t>(length) + 1, '\0');
  int n = length;
  if (sdk_is_utf8(text, length)) n = sdk_utf8_to_gb(gbk.data(), text, length);
  else std::memcpy(gbk.data(), text, static_cast<size_t>(length));
  int cut = 0;
  while (cut < n) {
    const int step = gbkLead(static_cast<uint8_t>(gbk[cut])) && cut + 1 < n ? 2 : 1;
    if (cut + step > kKeySize - 1) break;
    cut += step;
  }
  gbk.resize(static_cast<size_t>(cut));
  return gbk;
}

// The pinyin key of a text; without the pinyin spelling, the text's own bytes.
std::string pinyinKey(const char *text) {
  const std::string gbk = toGbk(text);
  char key[kKeySize] = {};
  dvb_gbkToPinyin(gbk.c_str(), key, kKeySize);
  key[kKeySize - 1] = '\0';
  if (key[0] == '\0' && !gbk.empty()) {
    if (!g_noPinyinLogged.exchange(true))
      DVBC_LOG("[RAZEVA][DVBUSER]dvb_matchSearchKeyword no pinyin spelling: keys are the texts' own bytes\n");
    return gbk;
  }
  return key;
}

// Spaces removed and A to Z lower-cased (two-byte characters kept whole); the positions where
// words start, when asked.
std::string normalise(const std::string &key, std::vector<int> *starts) {
  std::string out;
  if (starts) starts->push_back(0);
  bool wordStart = false;
  for (size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<uint8_t>(key[i]);
    if (c == ' ') {
      wordStart = true;
      continue;
    }
    if (wordStart && starts && static_cast<int>(starts->size()) < kMaxWordStarts &&
        starts->back() != static_cast<int>(out.size()))
      starts->push_back(static_cast<int>(out.size()));
    wordStart = false;
    if (gbkLead(c) && i + 1 < key.size()) {
      out.push_back(key[i]);
      out.push_back(key[++i]);
      continue;
    }
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : key[i]);
  }
  return out;
}

bool wordStartsMatch(const std::string &name, const std::vector<int> &starts, const std::string &keyword) {
  size_t i = 0;
  int reached = 0;
  for (int start : starts) {
    if (start < reached) continue;
    size_t w = static_cast<size_t>(start);
    if (w >= name.size()) break;
    if (keyword[i] != name[w]) {
      if (i == 0) continue;
      return false;
    }
    while (i < keyword.size() && w < name.size() && keyword[i] == name[w]) {
      ++i;
      ++w;
    }
    if (i == keyword.size()) return true;
    reached = static_cast<int>(w);
  }
  return false;
}

}  // namespace

namespace userdb {

std::vector<BatBouquet> batBouquets() {
  std::vector<BatBouquet> out;
  const DvbcBatNeighbour *seam = dvbcore_batNeighbour();
  DvbSiManager *si = dvbsi_siManager();
  void *bat = nullptr;
  if (!seam || !seam->bouquetCount || !seam->bouquetAt || !seam->bouquetProperty || !si ||
      DvbSiManager_getProperty(si, 508, &bat) != 0 || !bat)
    return out;
  const int count = seam->bouquetCount(bat);
  for (int i = 0; i < count; ++i) {
    void *bouquet = seam->bouquetAt(bat, i);
    if (!bouquet) continue;
    uint16_t id = 0;
    const char *name = nullptr;
    if (seam->bouquetProperty(bouquet, 2, &id) != 0) continue;
    if (seam->bouquetProperty(bouquet, 1, &name) != 0) name = nullptr;
    out.push_back({id, name ? std::string(name, strnlen(name, 256)) : std::string()});
  }
  return out;
}

}  // namespace userdb

extern "C" int DvbConfig_getOperator(void) {
  int32_t value = 0;
  if (Configure_getValue(Configure_getApi(), 2, &value) != 0) return 0;
  return value;
}

extern "C" uint16_t GetCaSortBouquetId(void) {
  const int op = DvbConfig_getOperator();
  switch (op) {
    case 15: {
      uint16_t cell = 256;
      if (!askCa(cell)) DVBC_LOG("[RAZEVA][DVBUSER]GetCaSortBouquetId CA request failed\n");
      return 0;
    }
    case 21: {
      uint16_t cell = 1001;
      if (!askCa(cell)) DVBC_LOG("[RAZEVA][DVBUSER]GetCaSortBouquetId  error\n");
      return 1001;
    }
    case 25: return 800;
    case 27:
    case 34: {
      uint16_t cell = 0;
      if (!askCa(cell))
        DVBC_LOG(op == 27 ? "[RAZEVA][DVBUSER]GetCaSortBouquetId vvxv error\n"
                          : "[RAZEVA][DVBUSER]GetCaSortBouquetId 456 error\n");
      return 0x7011;
    }
    case 32: {
      DVBC_LOG("[RAZEVA][DVBUSER]userchannel.GetCaSortBouquetId 1.\n");
      uint16_t cell = 0;
      const bool answered = askCa(cell);
      if (!answered) DVBC_LOG("[RAZEVA][DVBUSER]GetCaSortBouquetId 123 error\n");
      const uint16_t id = answered && cell != 0 ? cell : 0x62E3;
      DVBC_LOG("[RAZEVA][DVBUSER]userchannel.GetCaSortBouquetId 2, ret = %d, sizeof(bouquetid)=%d, bouquetid = %d\n",
               answered ? 0 : -1, static_cast<int>(sizeof id), id);
      return id;
    }
    case 58: {
      uint16_t cell = 0;
      if (!askCa(cell)) DVBC_LOG("[RAZEVA][DVBUSER]GetCaSortBouquetId vvxv error\n");
      uint16_t record[8] = {8};
      Configure_getValue(Configure_getApi(), 25, record);
      const uint16_t id = record[0] > 0 ? record[1] : 0;
      DVBC_LOG("[RAZEVA][DVBUSER]GetCaSortBouquetId configured bouquet id = %d\n", id);
      return id;
    }
    default: return kNoBouquet;
  }
}

extern "C" int CheckIsValidType(int serviceType) {
  switch (serviceType) {
    case 1: case 2: case 3: case 5: case 6: case 12: case 16: case 17:
    case 0xE0: case 0xE1: case 0xF0: case 0xF2: case 0xF3: case 0xF4: case 0xF5: case 0xF6:
    case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFFFE: return 1;
    case 0x81: {
      const int op = DvbConfig_getOperator();
      if (op == 1 || op == 2 || op == 7 || op == 31) return 1;
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.CheckIsValidType this provider did not have HD(0x81).\n");
      return 0;
    }
    default: return 0;
  }
}

extern "C" int CheckIsValidService(SDTService *s, uint16_t sortType, int searchMode) {
  if (!s) return 0;
  const char *name = serviceValue<const char *>(s, SERVICE_PROP_NAME_BY_LANGUAGE);
  DVBC_LOG("[RAZEVA][DVBUSER][%s(%d)] sername<%s>\n", "CheckIsValidService", __LINE__, name ? name : "");
  if (serviceValue<int32_t>(s, SERVICE_PROP_HIDDEN) != 0) return 0;
  const int op = DvbConfig_getOperator();
  const int mode = searchMode == CHANNELS_UPDATE_MANUAL || searchMode == CHANNELS_UPDATE_APPEND ? searchMode : 0;
  const int32_t p594 = siInt(594), p634 = siInt(634);
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.CheckIsValidService searchMode = %d\n", searchMode);
  std::vector<uint16_t> list;
  switch (bouquetStep(s, op, sortType, mode, p594, p634, list)) {
    case Step::Valid: return 1;
    case Step::Invalid: return 0;
    case Step::Go: break;
  }
  const bool byBouquet = op == 27 || op == 32 || op == 25 || op == 58;
  const uint16_t bouquet = byBouquet && !list.empty() ? list[0] : 0;
  const auto lcn = serviceValue<uint16_t>(s, SERVICE_PROP_CHANNEL_NUMBER, bouquet);
  if (byBouquet) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._CheckIsValidService bouquetID = %d\n", bouquet);
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._CheckIsValidService logicchannel = %d\n", lcn);
  }
  int32_t retain = 0;
  Configure_getValue(Configure_getApi(), 24, &retain);
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.checkIsValidService logicchannel = 0x%x, retain = %d\n", lcn, retain);
  uint16_t ids[3] = {};
  SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
  if (retain == 0) {
    const int first = GetFirstChannelNumber(0);
    if (lcn == 0xFFFF || lcn < first) {
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.checkIsValidService firstChannelNum = %d\n", first);
      if (op != 59) return 0;
      if (mode == CHANNELS_UPDATE_MANUAL) {
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.checkIsValidService a manual search keeps it\n");
      } else if (siInt(638) != 0 && siInt(639) != 0 &&
                 (!UserManager_getCurrentUser() || DvbUser_invokeCommand(nullptr, 23, 50, ids[2], 1) == 0)) {
        return 0;
      }
    }
  }
  const int type = serviceValue<int32_t>(s, SERVICE_PROP_TYPE);
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.checkIsValidService  serviceType = 0x%x.\n", type);
  if (sortType == CHANNEL_SORT_REGION22 && type != 1 && type != 2) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.checkIsValidService type 0x%x outside the region list\n", type);
    return 0;
  }
  if (!operatorRule(s, op, type, lcn, ids[2], sortType, mode, p594)) return 0;
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.CheckIsValidService check type = %d.\n", type);
  return CheckIsValidType(type);
}

extern "C" int dvb_matchSearchKeyword(const char *name, const char *keyword) {
  if (!name || !keyword) return 0;
  std::vector<int> starts;
  const std::string nameKey = normalise(pinyinKey(name), &starts);
  const std::string keywordKey = normalise(pinyinKey(keyword), nullptr);
  if (nameKey.empty() || keywordKey.empty()) return 0;
  if (dvb_findGbkSubstring(nameKey.c_str(), keywordKey.c_str(), 0)) return 1;
  return wordStartsMatch(nameKey, starts, keywordKey) ? 1 : 0;
}
