// The information section of an application package: a small text of "[app]" sections with
// "name: value" lines that describe registry items, parsed into the download's list of items
// and compared with the registry. The text is outside input (a package from a carousel or an
// HTTP server): it is read within its stated length, values are cut at 259 characters, and
// local paths that are absolute or climb with ".." are dropped. Runs on the DVB core's
// event-loop thread.
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "app_download.h"
#include "app_download_entries.h"
#include "app_paths.h"
#include "app_text.h"
#include "sdk_print.h"
#include "sdk_text.h"

using namespace appmgr;

namespace {

enum ElemKind {
  kNone = 0,
  kApp,
  kCurrentTypeUrl,
  kEndTime,
  kEntry,
  kExitpage,
  kExitprompt,
  kIrkey,
  kLinkApps,
  kLocation,
  kMainApps,
  kMainpage,
  kMonitorInterval,
  kMonitorType,
  kName,
  kPriority,
  kProductId,
  kSize,
  kSource,
  kStorage,
  kUpdateUrl,
  kVersion,
};

struct Element {
  const char *name;
  ElemKind kind;
};
// Matched without regard to case on the name's own length, so a leading part of a name picks
// the first row it begins; the rows keep this order.
constexpr Element kElements[] = {
    {"[app]", kApp},
    {"currentTypeUrl", kCurrentTypeUrl},
    {"endTime", kEndTime},
    {"entry", kEntry},
    {"exitpage", kExitpage},
    {"exitprompt", kExitprompt},
    {"irkey_", kIrkey},  // followed by the key code, "_" and the page-event code
    {"linkApps", kLinkApps},
    {"location", kLocation},
    {"mainApps", kMainApps},
    {"mainpage", kMainpage},
    {"monitorInterval", kMonitorInterval},
    {"monitorType", kMonitorType},
    {"name", kName},
    {"priority", kPriority},
    {"productId", kProductId},
    {"size", kSize},
    {"source", kSource},
    {"storage", kStorage},
    {"updateUrl", kUpdateUrl},
    {"version", kVersion},
};

struct MonitorType {
  const char *text;
  int value;
};
constexpr MonitorType kMonitorTypes[] = {
    {"00", 0}, {"10", 10}, {"11", 11}, {"20", 20}, {"21", 21}, {"22", 22},
};

constexpr size_t kMaxValue = 259;

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at the start of text (digits only), saturated.
uint64_t decimalAt(const char *text, size_t length, size_t position) {
  uint64_t value = 0;
  for (size_t i = position; i < length && isDigit(text[i]); ++i) {
    value = value * 10 + uint64_t(text[i] - '0');
    if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
  }
  return value;
}

int32_t signedDecimal(const char *text) {
  bool negative = *text == '-';
  if (negative || *text == '+') ++text;
  uint64_t value = decimalAt(text, std::strlen(text), 0);
  if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  return negative ? -int32_t(value) : int32_t(value);
}

AppRegItem *currentItem(AppDownload *download) {
  return download->nums > 0 ? download->items[download->nums - 1] : nullptr;
}

// Normalised value with a '/' added unless it ends in a separator.
void normaliseDirectory(char *value) {
  int length = app_manager_normalize_path(value, int(std::strlen(value)));
  if (length > 0 && !isSeparator(value[length - 1]) && size_t(length) <= kMaxValue) {
    value[length] = '/';
    value[length + 1] = '\0';
  }
}

// A local value that is absolute or climbs out of its folder is dropped.
bool refusedLocal(const char *element, const char *value) {
  if (!app_manager_path_climbs(value)) return false;
  APPMGR_LOG("APPMANAGER.valueElem %s '%s' leaves its folder, dropped\n", element, value);
  return true;
}

// A page of the item: kept as given when it has a URL scheme, else it must stay local.
bool refusedPage(const char *element, const char *value) {
  return AppMgr_urlKind(value) == APP_URL_OTHER && refusedLocal(element, value);
}

void setEndTime(AppRegItem *item, const char *value, size_t length) {
  // Year at 0, month at 5, day at 8, hour at 11, minute at 14, second at 17.
  int32_t *t = item->endtime;
  std::memset(t, 0, sizeof item->endtime);
  t[5] = int32_t(decimalAt(value, length, 0)) - 1900;
  t[4] = int32_t(decimalAt(value, length, 5)) - 1;
  t[3] = int32_t(decimalAt(value, length, 8));
  t[2] = int32_t(decimalAt(value, length, 11));
  t[1] = int32_t(decimalAt(value, length, 14));
  t[0] = int32_t(decimalAt(value, length, 17));
}

void setMonitorType(AppRegItem *item, const char *value) {
  item->monitorType = 0;
  if (value[0] < '0' || value[0] > '2') return;
  for (const auto &row : kMonitorTypes) {
    if (value[0] == row.text[0] && value[1] == row.text[1]) {
      item->monitorType = row.value;
      return;
    }
  }
  APPMGR_LOG("APPMANAGER.valueElem unknown monitorType:%s\n", value);
}

void setVersion(AppRegItem *item, const char *value) {
  size_t length = std::strlen(value);
  item->version[0] = uint8_t(decimalAt(value, length, 0));
  const char *dot = std::strchr(value, '.');
  item->version[1] = dot ? uint8_t(decimalAt(value, length, size_t(dot + 1 - value))) : 0;
}

void addMainApps(AppRegisterManager *manager, const char *value) {
  if (manager == nullptr) return;
  for (const char *p = value; *p;) {
    if (!isDigit(*p)) {
      ++p;
      continue;
    }
    int32_t id = int32_t(decimalAt(p, std::strlen(p), 0) & 0x7FFFFFFF);
    while (isDigit(*p)) ++p;
    bool listed = false;
    for (uint16_t i = 0; i < manager->numMainApps && !listed; ++i)
      listed = (manager->mainApps[i] & 0x7FFFFFFF) == id;
    if (listed) continue;
    if (manager->numMainApps >= manager->capMainApps) {
      size_t wanted = size_t(manager->capMainApps) + 8;
      auto *grown = wanted <= 0xFFFF ? static_cast<int32_t *>(DVBC_REALLOC(manager->mainApps, wanted * sizeof(int32_t))) : nullptr;
      if (grown == nullptr) {
        APPMGR_LOG("APPMANAGER.valueElem realloc a empty memory!\n");
        return;
      }
      manager->mainApps = grown;
      manager->capMainApps = uint16_t(wanted);
    }
    manager->mainApps[manager->numMainApps++] = id;
  }
}

void setIrKey(AppDownload *download, AppRegItem *item, const char *page) {
  uint16_t key = uint16_t(download->irkey[0]);
  uint16_t event = uint16_t(download->irkey[1]);
  AppIrKey *entry = nullptr;
  for (uint16_t i = 0; i < item->numIrKeys && entry == nullptr; ++i)
    if (item->irkey_list[i]->keycode == key) entry = item->irkey_list[i];
  if (entry == nullptr) {
    auto *grown = item->numIrKeys < 0xFFFF
                      ? static_cast<AppIrKey **>(DVBC_REALLOC(item->irkey_list, (item->numIrKeys + 1u) * sizeof(AppIrKey *)))
                      : nullptr;
    entry = grown ? static_cast<AppIrKey *>(DVBC_CALLOC(1, sizeof(AppIrKey))) : nullptr;
    if (grown) item->irkey_list = grown;
    if (entry == nullptr) {
      APPMGR_LOG("APPMANAGER.valueElem realloc a empty memory!\n");
      return;
    }
    entry->owner = item;
    entry->url.text = entry->url.room;
    entry->keycode = key;
    item->irkey_list[item->numIrKeys++] = entry;
  }
  entry->eventcode = event;
  entry->key_app = (item->flags & APP_FLAG_KEY_APP) ? 1 : 0;
  setText(entry->url, page);
}

void addLinks(AppRegItem *item, char *value) {
  for (char *part = value; part != nullptr;) {
    char *bar = std::strchr(part, '|');
    if (bar) *bar = '\0';
    app_manager_normalize_path(part, int(std::strlen(part)));
    sdk_str_trim(part);
    if (*part) addLinkApp(item, part);
    part = bar ? bar + 1 : nullptr;
  }
}

void addUpdateUrlValue(AppDownload *download, AppRegItem *item, char *value) {
  int length = app_manager_normalize_path(value, int(std::strlen(value)));
  int cut = length;
  while (cut > 0 && !isSeparator(value[cut - 1])) --cut;
  if (item->numlks == 0 && value[cut] != '\0') addLinkApp(item, value + cut);
  char directory[kMaxValue + 1];
  std::memcpy(directory, value, size_t(cut));
  directory[cut] = '\0';
  if (cut == 0) return;
  AppMgrEngine *engine = download->registry ? download->registry->engine : nullptr;
  AppMgrEngine_fixDvbPath(engine, directory);
  addUpdateUrl(item, directory);
}

// The section header's additions in a package with files: the package as a link, the key-app
// bit of the download and the answering address as an update URL.
void startSection(AppDownload *download, AppRegItem *item) {
  if (((download->flags & APP_DOWNLOAD_SECTIONS_MASK) >> APP_DOWNLOAD_SECTIONS_SHIFT) != APP_DOWNLOAD_BOTH) return;
  if (download->currentFile != nullptr && download->currentFile->name != nullptr)
    addLinkApp(item, app_manager_file_name(download->currentFile->name));
  if (download->flags & APP_DOWNLOAD_KEY_APP)
    item->flags |= APP_FLAG_KEY_APP;
  else
    item->flags &= ~APP_FLAG_KEY_APP;
  AppDownloadAddress *address = AppDownload_answeringAddress(download);
  if (address != nullptr && address->url != nullptr) addUpdateUrl(item, address->url);
}

// The pages of the finished item, against its entry directory.
template <typename T>
void resolveStored(AppRegItem *item, T &page) {
  if (*textOf(page.text) == '\0') return;
  char resolved[kMaxValue + 1];
  AppRegItem_resolvePath(item, page.text, resolved, sizeof resolved);
  setText(page, resolved);
}

void endSection(AppDownload *download) {
  AppRegItem *item = currentItem(download);
  if (item == nullptr) return;
  item->drvid = addSourceLocation(download->registry, item->source.text, item->location.text);
  resolveStored(item, item->exitpage);
  resolveStored(item, item->mainpage);
  for (uint16_t i = 0; i < item->numIrKeys; ++i) resolveStored(item, item->irkey_list[i]->url);
  APPMGR_LOG("APPMANAGER.printAppInfo product %d name '%s' entry '%s' main '%s' links %u urls %u version %d.%d\n",
             item->productId, textOf(item->name.text), textOf(item->entry.text), textOf(item->mainpage.text),
             item->numlks, item->numUrls, item->version[0], item->version[1]);
}

size_t skipWhite(const char *text, size_t i, size_t end) {
  while (i < end && isWhite(text[i])) ++i;
  return i;
}

// The colon of a line in [i, end): ':' or the GBK full-width colon (rewritten as ": "); the
// position of ':' or end.
size_t findColon(char *text, size_t i, size_t end) {
  while (i < end) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return i;
    if (c >= 0x81 && i + 1 < end) {
      if (c == 0xA3 && static_cast<unsigned char>(text[i + 1]) == 0xBA) {
        text[i] = ':';
        text[i + 1] = ' ';
        return i;
      }
      i += 2;
      continue;
    }
    ++i;
  }
  return end;
}

const char *sourceAndLocation(const AppRegItem *item, char *out, size_t size) {
  std::snprintf(out, size, "%s%s", textOf(item->source.text), textOf(item->location.text));
  return out;
}

void compareWithRegistry(AppDownload *download, unsigned sections) {
  AppRegisterManager *registry = download->registry;
  if (registry == nullptr) return;
  for (uint16_t k = 0; k < download->nums; ++k) {
    AppRegItem *p = download->items[k];
    AppRegItem *q = nullptr;
    for (uint16_t i = 0; i < registry->numItems && q == nullptr; ++i)
      if (registry->items[i]->productId == p->productId) q = registry->items[i];
    if (q == nullptr) {
      if (download->install_style == APP_INSTALL_CHECK) p->flags &= ~APP_FLAG_FROM_ALLINFO;
      continue;
    }
    if (strcasecmp(textOf(q->source.text), textOf(p->source.text)) != 0 ||
        strcasecmp(textOf(q->location.text), textOf(p->location.text)) != 0)
      continue;
    if (sections == APP_DOWNLOAD_BOTH && download->regitem == nullptr)
      download->regitem = q;
    else if (download->regitem != nullptr && download->regitem->productId == APP_KEYPRODUCT_UNDEFINED)
      download->regitem = q;
    bool same = p->version[0] == q->version[0] && p->version[1] == q->version[1];
    char where[600];
    sourceAndLocation(p, where, sizeof where);
    AppDownloadAddress *address = AppDownload_answeringAddress(download);
    if (download->install_style == APP_INSTALL_CHECK) {
      APPMGR_LOG("APPMANAGER.parseInfo check version %s old / new = %d.%d / %d.%d\n", where, q->version[0],
                 q->version[1], p->version[0], p->version[1]);
      if (download->force_dtype >= 1 && download->force_dtype <= 3 && sections != APP_DOWNLOAD_INFO_ONLY && same &&
          (q->flags & APP_FLAG_INSTALLED) && address != nullptr)
        address->status = STATUS_EXIST;
      if (!same || !(q->flags & APP_FLAG_INSTALLED)) p->flags &= ~APP_FLAG_FROM_ALLINFO;
    } else if (download->install_style == APP_INSTALL_RECHECK || download->install_style == APP_INSTALL_QUICK) {
      APPMGR_LOG("APPMANAGER.parseInfo quick/hide install version %s old / new = %d.%d / %d.%d\n", where,
                 q->version[0], q->version[1], p->version[0], p->version[1]);
      if ((p->flags & APP_FLAG_INSTALLED) && (p->flags & APP_FLAG_IN_NVRAM) && same) {
        if (address != nullptr) address->status = STATUS_EXIST;
        APPMGR_LOG("APPMANAGER.parseInfo quick/hide install exist!!!!!\n");
      }
    } else {
      APPMGR_LOG("APPMANAGER.parseInfo normal install version %s old / new = %d.%d / %d.%d\n", where,
                 q->version[0], q->version[1], p->version[0], p->version[1]);
    }
    if (same)
      p->flags |= APP_FLAG_SAVED;
    else
      p->flags &= ~APP_FLAG_SAVED;
    const AppDownloadEntries &entries = appmgr_downloadEntries();
    intptr_t psisi = 0;
    if (q->productId == 2 && sections == APP_DOWNLOAD_BOTH && entries.userProperty && entries.userProperty(25, &psisi) &&
        psisi != 0 && same) {
      APPMGR_LOG("APPMANAGER.parseInfo PSISI exists!\n");
      registry->flags |= APP_REGMGR_PSISI_PRESENT;
    }
  }
}

// The end of the text, by the package's sections: 1 parsed, 0 or -1 refused.
int finishPackage(AppDownload *download, unsigned sections) {
  if (sections == APP_DOWNLOAD_BOTH) {
    if (download->nums == 0) return 0;
    AppRegItem *first = download->items[0];
    if (download->regitem != nullptr && download->regitem->productId != APP_KEYPRODUCT_UNDEFINED &&
        download->regitem->productId != first->productId) {
      AppDownloadAddress *address = AppDownload_answeringAddress(download);
      if (address != nullptr) address->status = STATUS_DERROR;
      const char *file = download->currentFile && download->currentFile->name ? download->currentFile->name : "";
      DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.parseInfo serious error!!! '%s' old productId %d new productId: %d\n",
                      file, download->regitem->productId, first->productId);
      AppDownload_freeItems(download);
      return -1;
    }
    if (download->nums > 1) return 0;
    first->id = download->regid;
    const AppDownloadEntries &entries = appmgr_downloadEntries();
    if (entries.addDownload && entries.addDownload(download, first, 1)) {
      download->dstatus = STATUS_QUEUE;
      download->flags |= APP_DOWNLOAD_IN_PROGRESS;
    }
  } else if (sections == APP_DOWNLOAD_INFO_ONLY) {
    int marked = 0;
    for (uint16_t k = 0; k < download->nums; ++k) {
      AppRegItem *p = download->items[k];
      bool listIsLinked = false;
      for (uint16_t i = 0; i < p->numlks && !listIsLinked; ++i)
        listIsLinked = strcasecmp(p->links[i]->linkname.text, "allInfos.dapx") == 0;
      if (!listIsLinked) {
        p->flags |= APP_FLAG_FROM_ALLINFO;
        ++marked;
      }
    }
    APPMGR_LOG("APPMANAGER.parseInfo set flag_from_allinfo num=%d \n", marked);
  }
  return 1;
}

}  // namespace

extern "C" {

AppDownloadAddress *AppDownload_answeringAddress(AppDownload *download) {
  if (download == nullptr || download->currentFile == nullptr) return nullptr;
  AppDownloadFile *file = download->currentFile;
  if (file->addresses == nullptr || file->currentAddress >= file->numAddresses) return nullptr;
  return &file->addresses[file->currentAddress];
}

void AppDownload_freeItems(AppDownload *download) {
  if (download == nullptr) return;
  for (uint16_t i = 0; i < download->nums; ++i) AppRegItem_delete(download->items[i]);
  DVBC_FREE(download->items);
  download->items = nullptr;
  download->nums = 0;
  download->capItems = 0;
}

void startElem(AppDownload *download, const char *name, size_t length) {
  if (download == nullptr || name == nullptr) return;
  download->elemKind = kNone;
  if (length == 0) return;
  if (length >= 6 && strncasecmp(name, "irkey_", 6) == 0) {
    size_t i = 6;
    download->irkey[0] = int32_t(decimalAt(name, length, i) & 0xFFFF);
    while (i < length && isDigit(name[i])) ++i;
    download->irkey[1] = (i < length && name[i] == '_') ? int32_t(decimalAt(name, length, i + 1) & 0xFFFF) : 0;
    download->elemKind = kIrkey;
    return;
  }
  for (const auto &row : kElements) {
    if (row.kind == kIrkey || length > std::strlen(row.name) || strncasecmp(row.name, name, length) != 0) continue;
    download->elemKind = row.kind;
    break;
  }
  if (download->elemKind == kNone) {
    char shown[kMaxValue + 1];
    putText(shown, length < sizeof shown ? length + 1 : sizeof shown, name);
    // Unknown names of the letters no element starts with, and unknown "irkey"/"name" forms,
    // are reported as faults of the package.
    char first = char(std::tolower(static_cast<unsigned char>(name[0])));
    if (name[0] != '[' && (first == '\0' || std::strchr("celmpsuv", first) == nullptr))
      DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.startElem ERROR! unknown elem: %s\n", shown);
    else
      APPMGR_LOG("APPMANAGER.startElem ERROR! unknown elem: %s\n", shown);
    return;
  }
  if (download->elemKind != kApp) return;
  if (download->nums >= download->capItems) {
    size_t wanted = size_t(download->capItems) + 64;
    auto *grown = wanted <= 0xFFFF ? static_cast<AppRegItem **>(DVBC_REALLOC(download->items, wanted * sizeof(AppRegItem *))) : nullptr;
    if (grown == nullptr) {
      DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.startElem realloc a empty memory!\n");
      download->elemKind = kNone;
      return;
    }
    download->items = grown;
    download->capItems = uint16_t(wanted);
  }
  AppRegItem *item = AppRegItem_new(download->registry);
  if (item == nullptr) {
    DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.startElem realloc a empty memory!\n");
    download->elemKind = kNone;
    return;
  }
  download->items[download->nums++] = item;
}

void AppDownload_valueElem(AppDownload *download, const char *text, size_t length) {
  if (download == nullptr) return;
  AppRegItem *item = currentItem(download);
  if (item == nullptr || download->elemKind == kNone || text == nullptr) return;
  if (length > kMaxValue) {
    APPMGR_LOG("[AppDownload_valueElem]len >= 260!!!\n");
    length = kMaxValue;
  }
  char value[kMaxValue + 2];
  std::memcpy(value, text, length);
  value[length] = '\0';
  switch (download->elemKind) {
    case kApp:
      startSection(download, item);
      break;
    case kCurrentTypeUrl:
      app_manager_normalize_path(value, int(length));
      setText(item->currentTypeUrl, value);
      break;
    case kEndTime:
      setEndTime(item, value, length);
      break;
    case kEntry:
      normaliseDirectory(value);
      if (!refusedLocal("entry", value)) setText(item->entry, value);
      break;
    case kExitpage:
      app_manager_normalize_path(value, int(length));
      if (!refusedPage("exitpage", value)) setText(item->exitpage, value);
      break;
    case kExitprompt:
      if (signedDecimal(value) != 0)
        item->flags |= APP_FLAG_EXITPROMPT;
      else
        item->flags &= ~APP_FLAG_EXITPROMPT;
      break;
    case kIrkey:
      app_manager_normalize_path(value, int(length));
      if (!refusedPage("irkey", value)) setIrKey(download, item, value);
      break;
    case kLinkApps:
      addLinks(item, value);
      break;
    case kLocation:
      normaliseDirectory(value);
      if (!refusedLocal("location", value)) setText(item->location, value);
      break;
    case kMainApps:
      addMainApps(download->registry, value);
      break;
    case kMainpage:
      app_manager_normalize_path(value, int(length));
      if (!refusedPage("mainpage", value)) setText(item->mainpage, value);
      break;
    case kMonitorInterval:
      item->monitorInterval = int64_t(decimalAt(value, length, 0) % 65536) * 1000;
      break;
    case kMonitorType:
      setMonitorType(item, value);
      break;
    case kName:
      setText(item->name, value);
      break;
    case kPriority:
      item->flags = (item->flags & ~APP_FLAG_PRIORITY_MASK) |
                    ((uint32_t(signedDecimal(value)) & 3u) << APP_FLAG_PRIORITY_SHIFT);
      break;
    case kProductId:
      item->productId = signedDecimal(value);
      break;
    case kSize:
      item->size = signedDecimal(value);
      break;
    case kSource:
      normaliseDirectory(value);
      if (!refusedLocal("source", value)) setText(item->source, value);
      break;
    case kStorage:
      item->flags = (item->flags & ~APP_FLAG_STORAGE_MASK) |
                    (strncasecmp(value, "nvram", 5) == 0 ? APP_STORAGE_NVRAM : APP_STORAGE_APPCACHE);
      break;
    case kUpdateUrl:
      addUpdateUrlValue(download, item, value);
      break;
    case kVersion:
      setVersion(item, value);
      break;
    default:
      break;
  }
}

void AppDownload_endElem(AppDownload *download, const char *name) {
  if (download == nullptr) return;
  if (name != nullptr && strcasecmp(name, "[app]") == 0) endSection(download);
  download->elemKind = kNone;
}

int parseInfo(AppDownload *download, const uint8_t *section, size_t length) {
  if (download == nullptr || section == nullptr || length < 5 || section[0] != 0x01) return 0;
  size_t textLength = (size_t(section[1]) << 24) | (size_t(section[2]) << 16) | (size_t(section[3]) << 8) | section[4];
  if (textLength > length - 5) return 0;
  APPMGR_LOG("APPMANAGER.parseInfo start: %" PRId64 "\n", sdk_time_getMs());
  std::vector<char> copy(section + 5, section + 5 + textLength);
  copy.push_back('\0');
  char *text = copy.data();
  size_t end = textLength;
  size_t i = skipWhite(text, 0, end);
  if (i >= end || text[i] != '[') return 0;
  bool open = false;
  while (i < end) {
    if (text[i] == '[') {
      if (open) AppDownload_endElem(download, "[app]");
      size_t h = skipWhite(text, i + 1, end);
      if (h + 3 > end || strncasecmp(text + h, "app", 3) != 0) {
        DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.parseInfo Error dvbinfo\n");
        return 0;
      }
      while (h < end && text[h] != ']' && text[h] != '\n') ++h;
      startElem(download, "[app]", 5);
      AppDownload_valueElem(download, "[app]", 5);
      open = true;
      i = skipWhite(text, h < end && text[h] == ']' ? h + 1 : h, end);
      continue;
    }
    if (!open) return 0;
    const char *lf = static_cast<const char *>(std::memchr(text + i, '\n', end - i));
    size_t lineEnd = lf ? size_t(lf - text) : end;
    size_t colon = findColon(text, i, lineEnd);
    if (colon < lineEnd) {
      size_t nameStart = i, nameEnd = colon;
      while (nameStart < nameEnd && isWhite(text[nameStart])) ++nameStart;
      while (nameEnd > nameStart && isWhite(text[nameEnd - 1])) --nameEnd;
      std::string name(text + nameStart, nameEnd - nameStart);
      startElem(download, name.c_str(), name.size());
      size_t v = colon + 1;
      while (v < lineEnd && isWhite(text[v])) ++v;
      size_t valueEnd = lineEnd;
      while (valueEnd > v && isWhite(text[valueEnd - 1])) --valueEnd;
      if (v >= valueEnd) {
        AppDownload_valueElem(download, nullptr, 0);
      } else {
        AppDownload_valueElem(download, text + v, valueEnd - v);
      }
      AppDownload_endElem(download, nullptr);
    }
    i = skipWhite(text, lineEnd, end);
  }
  if (open) AppDownload_endElem(download, "[app]");
  unsigned sections = (download->flags & APP_DOWNLOAD_SECTIONS_MASK) >> APP_DOWNLOAD_SECTIONS_SHIFT;
  int result = finishPackage(download, sections);
  if (result != 1) return result;
  compareWithRegistry(download, sections);
  APPMGR_LOG("APPMANAGER.parseInfo end: %" PRId64 "\n", sdk_time_getMs());
  return 1;
}

}  // extern "C"
