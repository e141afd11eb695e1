// The IP upgrade check: the standard check (manufacturer, product type, hardware version, box
// id range, then a rule per file type) and the regional check (manufacturer, hardware version,
// group membership by address or box id, then the aggregate version), the record reads and
// writes of region 12, and the IPv4 text helpers.
//
// Threads: loader thread, socket notification thread, middleware thread. Each check holds the
// check lock for its whole run (iploader_state.h gives the lock order); the wrappers post the
// page event after the check has let go of it.
#include "iploader.h"
#include "iploader_state.h"

#include "loader_api.h"
#include "loader_log.h"
#include "netdev.h"
#include "netdev_settings.h"
#include "tavrix_porting.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

IpLoaderInfo g_info{};

// System information items of the porting layer and their buffer sizes.
constexpr int kItemBoxId = 12, kItemAggregateVersion = 22, kItemHardwareVersion = 37, kItemManufacturer = 43,
              kItemProductType = 46;
constexpr int kVersionChars = 63;  // a version slot takes at most this many characters
constexpr int kFileTypeAggregate = 31;
constexpr int kIoctlInterfaceConfig = 4;

struct Identity {
  char hwVersion[16] = {};
  char manufacturer[64] = {};
  char productType[64] = {};
  char boxId[64] = {};
  char aggregate[64] = {};
};

void systemItem(int item, char *buffer, int size) {
  std::memset(buffer, 0, static_cast<size_t>(size));
  tavrix_porting_system_get_info(item, buffer, size);
  buffer[size - 1] = '\0';
}

Identity readIdentity() {
  Identity id;
  systemItem(kItemHardwareVersion, id.hwVersion, sizeof id.hwVersion);
  systemItem(kItemManufacturer, id.manufacturer, sizeof id.manufacturer);
  systemItem(kItemProductType, id.productType, sizeof id.productType);
  systemItem(kItemBoxId, id.boxId, sizeof id.boxId);
  systemItem(kItemAggregateVersion, id.aggregate, sizeof id.aggregate);
  return id;
}

// Converts the entities and reads the description into m_xml_info. -1 when the text is too
// long for the work buffers or does not parse.
int convertAndParse(const char *text) {
  if (!text || strnlen(text, IPLOADER_WORK_BUFFER) >= IPLOADER_WORK_BUFFER) {
    LOADER_LOG(7, "[IPLOADER] tavrix_iploader_check parse xml data failed!\n");
    return -1;
  }
  std::string converted(IPLOADER_WORK_BUFFER, '\0');
  tavrix_iploader_convertValue(text, converted.data());
  int isUpdateInfo = 0;
  if (IpLoader_parseXml(converted.c_str(), static_cast<int>(std::strlen(converted.c_str())), &isUpdateInfo) == -1) {
    LOADER_LOG(7, "[IPLOADER] tavrix_iploader_check parse xml data failed!\n");
    return -1;
  }
  return 0;
}

// Clears m_iploader_info and reads the stored record into it: true when the whole record was
// read (no region, or one too small, reads nothing and ends the check).
// A region never written (all bytes erased) holds no record yet: it reads as an empty one, so
// that its erased download flag (0xFF) is not taken for an upgrade offered.
bool readRecord() {
  g_info = IpLoaderInfo{};
  if (IpLoader_readFlash(g_info.bytes, IPLOADER_INFO_SIZE) != IPLOADER_INFO_SIZE) return false;
  bool erased = true;
  for (uint8_t b : g_info.bytes) erased = erased && b == 0xFF;
  if (erased) g_info = IpLoaderInfo{};
  return true;
}

// The network fields: false (nothing to write) when the box is not on a LAN.
bool fillNetwork() {
  if (network_analysis_connect() != 1) {
    LOADER_LOG(7, "[IPLOADER] nettype nofound error \n");
    return false;
  }
  const LanSettingsItem *lan = network_lan_getCurrent();
  const bool dhcp = lan && lan->un_DHCPEnable == 0;
  IpLoaderInfo_setNumber(&g_info, IPL_NETTYPE, 1);
  IpLoaderInfo_setNumber(&g_info, IPL_LANMODE, dhcp ? 1 : 2);
  IpLoaderInfo_setNumber(&g_info, IPL_IPADDR, network_lan_getSetting(0));
  IpLoaderInfo_setNumber(&g_info, IPL_NETMASK, network_lan_getSetting(1));
  IpLoaderInfo_setNumber(&g_info, IPL_GATEWAY, network_lan_getSetting(2));
  return true;
}

void offer(const IpLoaderXmlInfo &x, int slot) {
  IpLoaderInfo_setNumber(&g_info, IPL_DOWNLOAD_FLAG, 1);
  IpLoaderInfo_setText(&g_info, static_cast<IpLoaderField>(IPL_VERSION_SLOT0 + slot), x.new_mw_version, kVersionChars);
}

// Step 8 of the standard check. False: no LAN, nothing may be written.
bool complete(const IpLoaderXmlInfo &x) {
  IpLoaderInfo_setNumber(&g_info, IPL_UPDATE_FILETYPE, static_cast<uint32_t>(x.update_filetype) & 0xFF);
  IpLoaderInfo_setNumber(&g_info, IPL_TASK_TYPE, static_cast<uint32_t>(x.task_type) & 0xFF);
  IpLoaderInfo_setNumber(&g_info, IPL_START_FLAG, 1);
  IpLoaderInfo_setText(&g_info, IPL_MSG_INDEX, x.msg_index, -1);
  IpLoaderInfo_setText(&g_info, IPL_DOWNLOAD_URL, x.download_path, -1);
  IpLoaderInfo_setText(&g_info, IPL_BACKUP_DOWNLOAD_URL, x.download_path_backup, -1);
  IpLoaderInfo_setText(&g_info, IPL_APP_TMP_PATH, x.app_tmp_path, -1);
  IpLoaderInfo_setText(&g_info, IPL_APP_ABS_PATH, x.app_abs_path, -1);
  IpLoaderInfo_setNumber(&g_info, IPL_ACS_SERVER_IP, iploader_inet_apton(x.acs_server));
  return fillNetwork();
}

// What a rule of the standard check decides.
enum class Action {
  OfferAndComplete,  // set download_flag 1, copy the new version, complete the record
  Complete,          // complete the record without offering
  Skip,              // neither: go to the final step
};

// The version comparisons of the rules, by download type: 0 current after new, 1 differs,
// 2 always, 3 current before new. Other download types have no comparison.
struct VersionRule {
  int downloadType;
  bool (*upgrade)(const char *current, const char *offered);
};
constexpr VersionRule kVersionRules[] = {
    {0, [](const char *c, const char *n) { return std::strcmp(c, n) > 0; }},
    {1, [](const char *c, const char *n) { return std::strcmp(c, n) != 0; }},
    {2, [](const char *, const char *) { return true; }},
    {3, [](const char *c, const char *n) { return std::strcmp(c, n) < 0; }},
};
const VersionRule *versionRule(int downloadType) {
  for (const VersionRule &r : kVersionRules)
    if (r.downloadType == downloadType) return &r;
  return nullptr;
}

// The rule table of the standard check: (file type, download type, download flag) → action.
// File types 0 to 5 compare with the installed version of that type, which the box does not
// track (an empty text); type 31 with the aggregate version.
Action decideStandard(const IpLoaderXmlInfo &x, const Identity &id) {
  const int t = x.update_filetype, T = x.download_type, F = x.download_flag;
  const char *offered = x.new_mw_version;
  if (t >= 0 && t <= 5) {
    if (F == 2) return Action::OfferAndComplete;
    if (F != 1) return Action::Complete;
    const VersionRule *rule = versionRule(T);
    if (!rule) return Action::Complete;
    if (t == 2) {
      char stored[64];
      IpLoaderInfo_getText(&g_info, IPL_VERSION_SLOT2, stored, sizeof stored);
      LOADER_LOG(7, "[IPLOADER] file type 2: stored %s, new %s\n", stored, offered);
      // Until a standard check has completed the record, file type 2 is offered whatever the
      // comparison says.
      if (T == 0 && static_cast<int32_t>(IpLoaderInfo_getNumber(&g_info, IPL_START_FLAG)) < 1) offer(x, 2);
    }
    return rule->upgrade("", offered) ? Action::OfferAndComplete : Action::Skip;
  }
  if (t == kFileTypeAggregate) {
    const VersionRule *rule = versionRule(T);
    if ((F != 1 && F != 2) || !rule) return Action::Complete;
    return rule->upgrade(id.aggregate, offered) ? Action::OfferAndComplete : Action::Skip;
  }
  return Action::Complete;
}

int checkStandardLocked(const char *text) {
  if (convertAndParse(text) == -1) return -1;
  const IpLoaderXmlInfo &x = *IpLoader_xmlInfo();
  if (x.download_flag < 1 || x.update_filetype < 0) return -1;
  const Identity id = readIdentity();
  if (std::strcmp(id.manufacturer, x.manufacturer_id) != 0 || std::strcmp(id.productType, x.product_type) != 0 ||
      std::strcmp(id.hwVersion, x.hw_version) != 0) {
    LOADER_LOG(7, "[IPLOADER] box identity %s/%s/%s is not the description's\n", id.manufacturer, id.productType,
               id.hwVersion);
    return -1;
  }
  if (std::strcmp(id.boxId, x.stbid_start) < 0 || std::strcmp(id.boxId, x.stbid_end) > 0) return 0;
  if (!readRecord()) return -1;
  const Action action = decideStandard(x, id);
  if (action == Action::OfferAndComplete) {
    const int slot = x.update_filetype == kFileTypeAggregate ? 3 : x.update_filetype;
    offer(x, slot);
  }
  if (action != Action::Skip && !complete(x)) return -1;
  if (IpLoaderInfo_getNumber(&g_info, IPL_DOWNLOAD_FLAG) == 0) {
    LOADER_LOG(7, "[IPLOADER] Do not need to upgrade software!\n");
    return 0;
  }
  IpLoader_writeFlash(g_info.bytes, IPLOADER_INFO_SIZE);
  return x.download_flag;
}

bool containsAll(const char *text) {
  for (const char *p = text; *p; ++p)
    if (strncasecmp(p, "ALL", 3) == 0) return true;
  return false;
}

// Group membership of the regional check: 1 a group matches, 0 none, -1 an empty group text.
int regionalMember(const IpLoaderXmlInfo &x, const char *boxAddress, const char *boxId) {
  if (x.range_kind != 1 && x.range_kind != 2) return 0;
  const int count = x.group_count < IPLOADER_GROUPS ? x.group_count : IPLOADER_GROUPS;
  for (int i = 0; i < count; ++i) {
    const char *group = x.group_range[i];
    if (containsAll(group)) return 1;
    if (!*group) return -1;
    const char *dash = std::strchr(group, '-');
    const std::string start = dash ? std::string(group, dash) : std::string(group);
    const std::string end = dash ? std::string(dash + 1) : std::string(group);
    if (x.range_kind == 1) {
      const uint32_t box = IpLoader_parseIpv4(boxAddress);
      const uint32_t from = IpLoader_parseIpv4(start.c_str()), to = IpLoader_parseIpv4(end.c_str());
      if (box && from && to && from <= box && box <= to) return 1;
    } else {
      const size_t n = std::strlen(boxId);
      if (start.size() <= n && n <= end.size() && std::strcmp(start.c_str(), boxId) <= 0 &&
          std::strcmp(boxId, end.c_str()) <= 0)
        return 1;
    }
  }
  return 0;
}

struct RegionalRule {
  int downloadType;
  const char *refusal;
};
constexpr RegionalRule kRegionalRules[] = {
    {0, "[IPLOADER]POLYMERIZE_version must > m_xml_info.SW_Version! do not upgrade\n"},
    {1, "[IPLOADER]POLYMERIZE_version must != m_xml_info.SW_Version do not upgrade\n"},
    {3, "[IPLOADER]POLYMERIZE_version must < m_xml_info.SW_Version! do not upgrade\n"},
};

int checkRegionalLocked(const char *text) {
  if (convertAndParse(text) == -1) return -1;
  const IpLoaderXmlInfo &x = *IpLoader_xmlInfo();
  if (x.download_flag < 0) return -1;
  const Identity id = readIdentity();
  uint32_t config[16] = {};
  char address[16] = "";
  if (tavrix_porting_network_ioctl(0, kIoctlInterfaceConfig, config) != -1)
    IpLoader_formatIpv4(config[0], address, sizeof address);
  if (std::strcmp(id.manufacturer, x.manufacturer_id) != 0 || std::strcmp(id.hwVersion, x.hw_version) != 0) return -1;
  const int member = regionalMember(x, address, id.boxId);
  if (member != 1) return member;
  if (!readRecord()) return -1;
  const int F = x.download_flag;
  const RegionalRule *rule = nullptr;
  for (const RegionalRule &r : kRegionalRules)
    if (r.downloadType == x.download_type) rule = &r;
  if ((F != 1 && F != 2) || !rule) {
    LOADER_LOG(7, "[IPLOADER]m_xml_info.downloadflag or downloadtype value err !!!\n");
    return -1;
  }
  if (versionRule(x.download_type)->upgrade(id.aggregate, x.sw_version)) {
    IpLoaderInfo_setNumber(&g_info, IPL_DOWNLOAD_FLAG, static_cast<uint32_t>(F) & 0xFF);
    IpLoaderInfo_setText(&g_info, IPL_VERSION_SLOT3, x.sw_version, kVersionChars);
    IpLoaderInfo_setNumber(&g_info, IPL_UPDATE_FILETYPE, kFileTypeAggregate);
    IpLoaderInfo_setText(&g_info, IPL_MSG_INDEX, x.msg_index, -1);
    IpLoaderInfo_setText(&g_info, IPL_DOWNLOAD_URL, x.download_path, -1);
    IpLoaderInfo_setNumber(&g_info, IPL_ACS_SERVER_IP, iploader_inet_apton(x.acs_server));
    if (!fillNetwork()) return -1;
  } else {
    LOADER_LOG(7, "%s", rule->refusal);
  }
  const uint32_t stored = IpLoaderInfo_getNumber(&g_info, IPL_DOWNLOAD_FLAG);
  if (stored != 1 && stored != 2) return 0;
  IpLoader_writeFlash(g_info.bytes, IPLOADER_INFO_SIZE);
  return F;
}

int notify(int result) {
  int code = 0;
  switch (result) {
    case 0: code = UVO_DVB_UPGRADE_NONE; break;
    case 1: code = UVO_DVB_UPGRADE_MANUAL; break;
    case 2: code = UVO_DVB_UPGRADE_FORCE; break;
    case -1: LOADER_LOG(7, "[IPLOADER]HttpIploader error !>>>>>>>>>>>>>>>>\n"); return result;
    default: LOADER_LOG(7, "[IPLOADER]return value error!"); return result;
  }
  Loader_postEvent(LOADER_EVENT_GROUP, code, 0);
  return result;
}

}  // namespace

extern "C" {

IpLoaderInfo *IpLoader_loaderInfo(void) { return &g_info; }

int IpLoader_checkUpgrade(const char *text, int) {
  std::lock_guard<std::recursive_mutex> guard(IpLoader_checkLock());
  return checkStandardLocked(text);
}

int IpLoader_checkRegional(const char *text, int) {
  std::lock_guard<std::recursive_mutex> guard(IpLoader_checkLock());
  return checkRegionalLocked(text);
}

int IpLoader_checkAndNotify(const char *text) { return notify(IpLoader_checkUpgrade(text, 0)); }

int IpLoader_checkRegionalAndNotify(const char *text) { return notify(IpLoader_checkRegional(text, 0)); }

int IpLoader_readFlash(void *buffer, int length) {
  UpgRecordRegion region{};
  if (!buffer || length <= 0 || UPGFlash_recordRegion(&region) != 0 ||
      region.sectionCount * region.sectionSize < length)
    return 0;
  return UPGFlash_readRecord(&region, buffer, length) == 0 ? length : -1;
}

int IpLoader_writeFlash(const void *buffer, int length) {
  UpgRecordRegion region{};
  if (!buffer || length <= 0 || UPGFlash_recordRegion(&region) != 0 ||
      region.sectionCount * region.sectionSize < length)
    return 0;
  if (UPGFlash_writeRecord(&region, buffer, length, "[IPLOADER]") != 0) {
    LOADER_LOG(7, "[IPLOADER]write flash data err!!!\n");
    return -1;
  }
  return 0;
}

uint32_t iploader_inet_apton(const char *text) {
  uint32_t value = 0;
  const char *p = text ? text : "";
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!*p) break;
    value |= (static_cast<uint32_t>(std::strtoul(p, nullptr, 10)) & 0xFF) << shift;
    const char *dot = std::strchr(p, '.');
    if (!dot) break;
    p = dot + 1;
  }
  return value;
}

uint32_t IpLoader_parseIpv4(const char *text) {
  uint32_t value = 0;
  const char *p = text ? text : "";
  for (int part = 0; part < 4; ++part) {
    if (*p < '0' || *p > '9') {
      LOADER_LOG(7, "parse error\n");
      return 0xFFFFFFFFu;
    }
    uint32_t n = 0;
    while (*p >= '0' && *p <= '9') n = n * 10 + static_cast<uint32_t>(*p++ - '0');
    value = value << 8 | (n & 0xFF);
    if (part < 3) {
      if (*p != '.') {
        LOADER_LOG(7, "parse error\n");
        return 0xFFFFFFFFu;
      }
      ++p;
    }
  }
  if (*p) {
    LOADER_LOG(7, "parse error\n");
    return 0xFFFFFFFFu;
  }
  return value;
}

int IpLoader_formatIpv4(uint32_t value, char *buffer, int size) {
  if (!buffer || size < 15) return -1;
  std::snprintf(buffer, static_cast<size_t>(size), "%u.%u.%u.%u", value >> 24 & 0xFF, value >> 16 & 0xFF,
                value >> 8 & 0xFF, value & 0xFF);
  return 0;
}

}  // extern "C"
