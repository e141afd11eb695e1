// IP upgrade descriptions: the entity conversion and the readers of the four layouts into the
// description record m_xml_info. The XML is parsed by the VOD stack's XML reader; element
// names are compared without regard to case.
//
// A description sets only the fields whose items it carries; the others keep the values of
// earlier descriptions. Every text is cut to its field less the terminator, group texts beyond
// 16 groups are not read, and a description of 64 KiB or more is refused before any parse.
//
// Threads: any; IpLoader_parseXml holds the check lock (iploader_state.h) while it fills the
// record.
#include "iploader.h"
#include "iploader_state.h"

#include "appXml.h"
#include "loader_log.h"
#include "sdk_ini.h"

#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

IpLoaderXmlInfo g_xmlInfo{};

// The tag of the operator-information element of the STBCONFIG layout (any case).
constexpr char kOperatorInfo[] = "OperatorInfo";

bool named(const AppXmlElement *element, const char *name) {
  const char *n = AppXmlElement_getName(element);
  return n && strcasecmp(n, name) == 0;
}

const char *textOf(const AppXmlElement *element) {
  const char *t = AppXmlElement_getTxtContent(element);
  return t ? t : "";
}

// Copies at most width - 1 bytes and a terminator.
void copyText(char *field, size_t width, const char *text) {
  const size_t n = text ? strnlen(text, width - 1) : 0;
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
}

int32_t numberOf(const char *text) { return static_cast<int32_t>(std::atoi(text ? text : "")); }

// One item of a layout: an element name and the field it fills.
struct Item {
  const char *name;
  size_t offset;
  size_t width;  // 0: a number
};
#define IPL_TEXT(name, field) {name, offsetof(IpLoaderXmlInfo, field), sizeof(IpLoaderXmlInfo::field)}
#define IPL_NUMBER(name, field) {name, offsetof(IpLoaderXmlInfo, field), 0}

constexpr Item kStandardItems[] = {
    IPL_NUMBER("DownloadFlag", download_flag),
    IPL_NUMBER("DownloadType", download_type),
    IPL_NUMBER("UpdateFileType", update_filetype),
    IPL_TEXT("DownloadPath", download_path),
    IPL_TEXT("DownloadPathBackup", download_path_backup),
    IPL_TEXT("MSG_index", msg_index),
    IPL_NUMBER("Task_type", task_type),
    IPL_TEXT("ACSSVER_ipaddr", acs_server),
    IPL_TEXT("App_TmpPath", app_tmp_path),
    IPL_TEXT("App_AbsPath", app_abs_path),
    // Read and not stored: STB_ipaddr, MAC_start, MAC_end, Start_time, End_time.
};

constexpr Item kStandardAttributes[] = {
    IPL_TEXT("Manufacturer_id", manufacturer_id), IPL_TEXT("ProductType", product_type),
    IPL_TEXT("HW_Version", hw_version),           IPL_TEXT("Loader_version", loader_version),
    IPL_TEXT("SW_Version", sw_version),           IPL_TEXT("SW_Version", new_mw_version),
    IPL_TEXT("STBID_start", stbid_start),         IPL_TEXT("STBID_end", stbid_end),
};

constexpr Item kRegionalAttributes[] = {
    IPL_TEXT("Manufacturer_id", manufacturer_id),
    IPL_TEXT("ProductType", product_type),
    IPL_TEXT("HW_Version", hw_version),
    IPL_TEXT("SW_Version", sw_version),
};

constexpr Item kRegionalItems[] = {
    IPL_TEXT("DownloadPath", download_path),
    IPL_NUMBER("DownloadType", download_type),
    IPL_NUMBER("DownloadFlag", download_flag),
};

constexpr Item kUpdateInfoItems[] = {
    IPL_NUMBER("UpdateFlag", download_flag),
    IPL_NUMBER("UpdateType", update_filetype),
    IPL_NUMBER("UpdateMode", update_mode),
    IPL_NUMBER("RetryTimes", retry_times),
    IPL_NUMBER("ReturnCode", return_code),
    IPL_TEXT("ServicePolicy", service_policy),
    IPL_TEXT("URL", download_path),
    IPL_TEXT("USERID", user_id),
    IPL_TEXT("PASSWD", password),
    IPL_TEXT("FileName", file_name),
    IPL_TEXT("NewUI_VER", new_ui_version),
    IPL_TEXT("NewAPP_VER", new_app_version),
    IPL_TEXT("NewMW_VER", new_mw_version),
    IPL_TEXT("NewLOADER_VER", new_loader_version),
    IPL_TEXT("NewBOOT_VER", new_boot_version),
    IPL_TEXT("NewMW_OUI", new_mw_oui),
    IPL_TEXT("NewKERNEL_VER", new_kernel_version),
    IPL_TEXT("DeURL", download_path_backup),
    IPL_TEXT("DeUSERID", backup_user_id),
    IPL_TEXT("DePASSWD", backup_password),
    IPL_TEXT("DeFileName", backup_file_name),
};

constexpr const char *kUpdateInfoContainers[] = {"UpdatePara", "ServerPara", "NewSOFTWARE", "DeServerPara"};

constexpr Item kStbConfigItems[] = {
    IPL_TEXT("USERID", user_id),
    IPL_TEXT("LOCAL_CODE", local_code),
};

#undef IPL_TEXT
#undef IPL_NUMBER

char *textField(const Item &item) { return reinterpret_cast<char *>(&g_xmlInfo) + item.offset; }
int32_t *numberField(const Item &item) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(&g_xmlInfo) + item.offset);
}

template <size_t N>
const Item *findItem(const Item (&items)[N], const AppXmlElement *element) {
  for (const Item &item : items)
    if (named(element, item.name)) return &item;
  return nullptr;
}

// A child element's value into its field. numbersNeedText: a number is stored only when the
// element has text (the UpdateINFO layout); otherwise no text gives 0.
void store(const Item &item, const AppXmlElement *element, bool numbersNeedText) {
  const char *text = AppXmlElement_getTxtContent(element);
  if (item.width == 0) {
    if (text || !numbersNeedText) *numberField(item) = numberOf(text);
  } else {
    copyText(textField(item), item.width, text);
  }
}

// Attributes copied when present (standard) or emptied when absent (regional).
template <size_t N>
void storeAttributes(const Item (&items)[N], const AppXmlElement *element, bool emptyWhenAbsent) {
  for (const Item &item : items) {
    const char *value = AppXmlAttribute_getValue(AppXmlElement_getAttribute(element, item.name));
    if (value || emptyWhenAbsent) copyText(textField(item), item.width, value);
  }
}

bool isContainer(const AppXmlElement *element) {
  for (const char *name : kUpdateInfoContainers)
    if (named(element, name)) return true;
  return false;
}

// The ranges of an IPRANGE or STBID element: range_num first, then the groups it counts.
void parseRanges(const AppXmlElement *ranges) {
  char name[32];
  for (const AppXmlElement *c = AppXmlElement_getFirstChild(ranges); c; c = AppXmlElement_getNextSibling(c)) {
    if (named(c, "range_num")) {
      int32_t count = numberOf(AppXmlElement_getTxtContent(c));
      if (count < 0) count = 0;
      if (count > IPLOADER_GROUPS) {
        LOADER_LOG(7, "[IPLOADER] range_num %d: only %d groups are read\n", count, IPLOADER_GROUPS);
        count = IPLOADER_GROUPS;
      }
      g_xmlInfo.group_count = count;
      continue;
    }
    for (int i = 1; i <= g_xmlInfo.group_count; ++i) {
      std::snprintf(name, sizeof name, "group_range%d", i);
      if (!named(c, name)) continue;
      char *group = g_xmlInfo.group_range[i - 1];
      std::memset(group, 0, IPLOADER_GROUP_TEXT);
      copyText(group, IPLOADER_GROUP_TEXT, AppXmlElement_getTxtContent(c));
      break;
    }
  }
}

}  // namespace

std::recursive_mutex &IpLoader_checkLock() {
  static std::recursive_mutex lock;
  return lock;
}

bool IpLoader_regionalConfigured() {
  const char *item = sdk_ini_getString("upgrade-check-item");
  return item && strcasecmp(item, kIpLoaderRegionalWord) == 0;
}

int IpLoader_parseParameterList(AppXmlElement *element) {
  if (!element) return -1;
  storeAttributes(kStandardAttributes, element, false);
  for (const AppXmlElement *c = AppXmlElement_getFirstChild(element); c; c = AppXmlElement_getNextSibling(c)) {
    if (const Item *item = findItem(kStandardItems, c)) store(*item, c, false);
  }
  return 0;
}

int IpLoader_parseRegionalList(AppXmlElement *element) {
  if (!element) return -1;
  storeAttributes(kRegionalAttributes, element, true);
  for (const AppXmlElement *c = AppXmlElement_getFirstChild(element); c; c = AppXmlElement_getNextSibling(c)) {
    if (named(c, "IPRANGE") || named(c, "STBID")) {
      g_xmlInfo.range_kind = named(c, "IPRANGE") ? 1 : 2;
      parseRanges(c);
    } else if (const Item *item = findItem(kRegionalItems, c)) {
      store(*item, c, false);
    }
  }
  return 0;
}

int IpLoader_parseUpdateInfo(AppXmlElement *element) {
  if (!element) return -1;
  const AppXmlElement *container = nullptr;
  const AppXmlElement *e = AppXmlElement_getFirstChild(element);
  while (e) {
    if (isContainer(e)) {
      container = e;
      e = AppXmlElement_getFirstChild(e);
      continue;
    }
    const Item *item = findItem(kUpdateInfoItems, e);
    if (item) store(*item, e, true);
    const bool endsContainer = named(e, "FileName") || named(e, "NewKERNEL_VER") ||
                               (named(e, "RetryTimes") && AppXmlElement_getTxtContent(e));
    if (endsContainer && container) {
      e = AppXmlElement_getNextSibling(container);
      container = nullptr;
    } else {
      e = AppXmlElement_getNextSibling(e);
    }
  }
  return 0;
}

int IpLoader_parseStbConfig(AppXmlElement *element) {
  if (!element) return -1;
  const AppXmlElement *e = AppXmlElement_getFirstChild(element);
  while (e) {
    if (named(e, kOperatorInfo)) {
      e = AppXmlElement_getFirstChild(e);
      continue;
    }
    if (const Item *item = findItem(kStbConfigItems, e)) copyText(textField(*item), item->width, textOf(e));
    e = AppXmlElement_getNextSibling(e);
  }
  return 0;
}

int IpLoader_parseRoot(AppXmlElement *root, int *isUpdateInfo) {
  if (!root) return -1;
  const bool regional = IpLoader_regionalConfigured();
  if (named(root, "UpdateINFO")) {
    if (isUpdateInfo) *isUpdateInfo = 1;
    return IpLoader_parseUpdateInfo(root);
  }
  if (named(root, "STBCONFIG")) {
    if (isUpdateInfo) *isUpdateInfo = 0;
    return IpLoader_parseStbConfig(root);
  }
  int result = -1;
  bool listRead = false;
  for (AppXmlElement *c = AppXmlElement_getFirstChild(root); c; c = AppXmlElement_getNextSibling(c)) {
    if (!named(c, "ParameterList")) {
      LOADER_LOG(7, "[IPLOADER] unknown element %s skipped\n", AppXmlElement_getName(c));
      continue;
    }
    result = regional && !listRead ? IpLoader_parseRegionalList(c) : IpLoader_parseParameterList(c);
    listRead = true;
    if (result == -1) break;
  }
  return result;
}

extern "C" {

IpLoaderXmlInfo *IpLoader_xmlInfo(void) { return &g_xmlInfo; }

void IpLoader_resetXmlInfo(void) {
  std::lock_guard<std::recursive_mutex> guard(IpLoader_checkLock());
  g_xmlInfo = IpLoaderXmlInfo{};
}

int IpLoader_replaceAll(char *dst, const char *src, const char *from, const char *to) {
  if (!dst) return 0;
  std::memset(dst, 0, IPLOADER_WORK_BUFFER);
  if (!src) return 0;
  const size_t fromLength = from ? std::strlen(from) : 0;
  const size_t toLength = to ? std::strlen(to) : 0;
  size_t out = 0;
  const auto put = [&](const char *bytes, size_t n) {
    const size_t room = IPLOADER_WORK_BUFFER - 1 - out;  // the work buffer stays terminated
    if (n > room) n = room;
    std::memcpy(dst + out, bytes, n);
    out += n;
  };
  for (const char *p = src; *p;) {
    if (fromLength && std::strncmp(p, from, fromLength) == 0) {
      put(to, toLength);
      p += fromLength;
    } else {
      put(p, 1);
      ++p;
    }
  }
  return 0;
}

int tavrix_iploader_convertValue(const char *text, char *out) {
  if (!out) return 0;
  std::string first(IPLOADER_WORK_BUFFER, '\0');
  IpLoader_replaceAll(first.data(), text, "&lt;", "<");
  IpLoader_replaceAll(out, first.c_str(), "&gt;", ">");
  return 0;
}

int IpLoader_parseXml(const char *text, int length, int *isUpdateInfo) {
  if (!text || length <= 0) return -1;
  if (strnlen(text, static_cast<size_t>(length)) >= IPLOADER_WORK_BUFFER) {
    LOADER_LOG(7, "[IPLOADER] description of %d bytes refused: the limit is %d\n", length, IPLOADER_WORK_BUFFER - 1);
    return -1;
  }
  const int n = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
  AppXmlBufMgr *mgr = AppXmlBufMgr_new();
  if (!mgr) return -1;
  int result = -1;
  {
    std::lock_guard<std::recursive_mutex> guard(IpLoader_checkLock());
    result = IpLoader_parseRoot(AppXmlBufMgr_loadString(mgr, text, n), isUpdateInfo);
  }
  AppXmlBufMgr_delete(mgr);
  return result;
}

}  // extern "C"
