// Registry items: creation, reset, deep copy, links, update URLs, EIT pairs and the property
// interface the pages and the engine read. Runs on the DVB core's event-loop thread.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app_download_entries.h"
#include "app_registry.h"
#include "app_text.h"
#include "dvbcore_interface.h"

using namespace appmgr;

namespace {

struct UrlScheme {
  const char *prefix;
  int kind;
};
constexpr UrlScheme kUrlSchemes[] = {
    {"ui://", APP_URL_UI},
    {"http://", APP_URL_HTTP},
    {"dvb://", APP_URL_DVB},
    {"app://", APP_URL_APP},
};

void freeLink(AppRegLink *link) {
  if (link == nullptr) return;
  clearText(link->linkname);
  clearText(link->savedapx);
  DVBC_FREE(link);
}

void freeUrl(AppUrl *url) {
  if (url == nullptr) return;
  DVBC_FREE(url->url);
  DVBC_FREE(url);
}

void freeIrKey(AppIrKey *key) {
  if (key == nullptr) return;
  clearText(key->url);
  DVBC_FREE(key);
}

void freeEitInfo(AppEitInfo *info) {
  if (info->mode == EITINFO_DATE) {
    DVBC_FREE(info->date.list);
    DVBC_FREE(info->ready.list);
  } else if (info->mode == EITINFO_FREQ) {
    DVBC_FREE(info->frequency.list);
    DVBC_FREE(info->ready.list);
  }
  DVBC_FREE(info);
}

void resetTexts(AppRegItem *item) {
  clearText(item->entry);
  clearText(item->exitpage);
  clearText(item->location);
  clearText(item->mainpage);
  clearText(item->currentTypeUrl);
  clearText(item->name);
  clearText(item->source);
}

// "app://SLD_<drvid>/" followed by page (stored already joined to the entry), or by the
// entry and "index.htm" when page is empty: the files of the item live below its entry, so
// the default page is the entry's "index.htm". A page with a URL scheme is its own URL.
void appUrl(const AppRegItem *item, const char *page, char *out, size_t size) {
  char url[1024];
  if (item->productId == APP_KEYPRODUCT_UI) {
    std::snprintf(url, sizeof url, "ui://%s", textOf(item->mainpage.text));
  } else if (*textOf(page) && AppMgr_urlKind(page) != APP_URL_OTHER) {
    putText(url, sizeof url, page);
  } else if (*textOf(page)) {
    std::snprintf(url, sizeof url, "app://SLD_%u/%s", unsigned(item->drvid), page);
  } else {
    std::snprintf(url, sizeof url, "app://SLD_%u/%sindex.htm", unsigned(item->drvid), textOf(item->entry.text));
  }
  putText(out, size, url);
}

void resolveCurrentTypeUrl(const AppRegItem *item, char *out, size_t size) {
  putText(out, size, "");
  const char *page = textOf(item->currentTypeUrl.text);
  if (*page == '\0') return;
  if (AppMgr_urlKind(page) != APP_URL_OTHER) {
    putText(out, size, page);
    return;
  }
  const AppUrl *base = nullptr;
  for (uint16_t i = 0; i < item->numUrls && base == nullptr; ++i)
    if (item->urls[i]->protocol_type == APP_URL_HTTP) base = item->urls[i];
  if (base == nullptr && item->parent != nullptr && item->parent->netid != 0xFFFF)
    for (uint16_t i = 0; i < item->numUrls && base == nullptr; ++i)
      if (item->urls[i]->major_id == item->parent->netid) base = item->urls[i];
  if (base == nullptr) return;
  char url[1024];
  std::snprintf(url, sizeof url, "%s%s", base->url, page);
  putText(out, size, url);
}

// Appends one value to a parallel list pair grown by 8 entries.
template <typename V>
bool appendPair(AppEitInfo *info, V *&values, V value, int ready) {
  if (info->count >= info->capacity) {
    unsigned grown = unsigned(info->capacity) + 8;
    if (grown > 0xFF) grown = 0xFF;
    if (grown <= info->capacity) return false;
    V *moreValues = static_cast<V *>(DVBC_REALLOC(values, grown * sizeof(V)));
    if (moreValues == nullptr) return false;
    values = moreValues;
    uint8_t *moreReady = static_cast<uint8_t *>(DVBC_REALLOC(info->ready.list, grown));
    if (moreReady == nullptr) return false;
    info->ready.list = moreReady;
    std::memset(values + info->capacity, 0, (grown - info->capacity) * sizeof(V));
    std::memset(info->ready.list + info->capacity, 0, grown - info->capacity);
    info->capacity = uint8_t(grown);
  }
  values[info->count] = value;
  info->ready.list[info->count] = ready ? 1 : 0;
  info->count++;
  return true;
}

// Turns a single pair into a list of capacity 8 holding it as entry 0.
template <typename V>
bool startList(AppEitInfo *info, V *&list, V first) {
  uint8_t ready = info->ready.one;
  V *values = static_cast<V *>(DVBC_CALLOC(8, sizeof(V)));
  uint8_t *flags = static_cast<uint8_t *>(DVBC_CALLOC(8, 1));
  if (values == nullptr || flags == nullptr) {
    DVBC_FREE(values);
    DVBC_FREE(flags);
    return false;
  }
  values[0] = first;
  flags[0] = ready;
  list = values;
  info->ready.list = flags;
  info->count = 1;
  info->capacity = 8;
  return true;
}

// Looks v up in the list; adds it unless only-if-present.
template <typename V>
int addToList(AppEitInfo *info, V *&list, V v, int ready, int onlyIfPresent) {
  for (uint8_t i = 0; i < info->count; ++i) {
    if (list[i] == v) {
      if (ready) info->ready.list[i] = 1;
      return 1;
    }
  }
  if (onlyIfPresent) return 1;
  if (!appendPair(info, list, v, ready)) {
    APPMGR_LOG("APPMANAGER.addEitInfo realloc a empty memory!\n");
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

int AppMgr_urlKind(const char *url) {
  if (url == nullptr) return APP_URL_OTHER;
  for (const auto &scheme : kUrlSchemes)
    if (strncasecmp(url, scheme.prefix, std::strlen(scheme.prefix)) == 0) return scheme.kind;
  return APP_URL_OTHER;
}

int AppText32_set(AppText32 *text, const char *value) { return setText(*text, value) ? 1 : 0; }
int AppText64_set(AppText64 *text, const char *value) { return setText(*text, value) ? 1 : 0; }

AppRegItem *AppRegItem_new(AppRegisterManager *manager) {
  auto *item = static_cast<AppRegItem *>(DVBC_CALLOC(1, sizeof(AppRegItem)));
  if (item == nullptr) return nullptr;
  item->parent = manager;
  AppRegItem_reset(item, 0);
  item->id = 0;
  item->flags |= APP_FLAG_CHECK_VERSION;
  item->flags &= ~APP_FLAG_UPDATE_STATE_MASK;
  return item;
}

void AppRegItem_reset(AppRegItem *item, int detach) {
  if (item == nullptr) return;
  resetTexts(item);
  if (item->links != nullptr) {
    for (uint16_t i = 0; i < item->numlks; ++i) freeLink(item->links[i]);
    if (item->links != item->linkRoom) DVBC_FREE(item->links);
  }
  if (item->urls != nullptr) {
    for (uint16_t i = 0; i < item->numUrls; ++i) freeUrl(item->urls[i]);
    if (item->urls != item->urlRoom) DVBC_FREE(item->urls);
  }
  std::memset(item->linkRoom, 0, sizeof item->linkRoom);
  std::memset(item->urlRoom, 0, sizeof item->urlRoom);
  item->links = item->linkRoom;
  item->urls = item->urlRoom;
  item->capLinks = APP_LINK_INLINE;
  item->capUrls = APP_URL_INLINE;
  item->numlks = 0;
  item->numUrls = 0;
  item->next_check_time = 0;
  std::memset(item->endtime, 0, sizeof item->endtime);
  if (item->eitinfo != nullptr) {
    if (item->productId != APP_KEYPRODUCT_EIT_DATA)
      APPMGR_LOG("[AppRegItem_reset]me->productId != APP_KEYPRODUCT_EIT_DATA!!!\n");
    freeEitInfo(item->eitinfo);
    item->eitinfo = nullptr;
  }
  for (uint16_t i = 0; i < item->numIrKeys; ++i) freeIrKey(item->irkey_list[i]);
  DVBC_FREE(item->irkey_list);
  item->irkey_list = nullptr;
  item->numIrKeys = 0;
  item->monitorInterval = 0;
  item->size = 0;
  item->drvid = 0;
  item->productId = APP_KEYPRODUCT_UNDEFINED;
  item->version[0] = item->version[1] = 0;
  item->monitorType = 20;
  item->flags &= ~(APP_FLAG_STORAGE_MASK | APP_FLAG_PRIORITY_MASK | APP_FLAG_EXITPROMPT);
  if (detach && item->parent != nullptr) {
    if (item->parent->pCurrentApp == item) item->parent->pCurrentApp = nullptr;
    if (item->parent->expiredItem == item) item->parent->expiredItem = nullptr;
  }
}

void AppRegItem_delete(AppRegItem *item) {
  if (item == nullptr) return;
  APPMGR_LOG("APPMANAGER.delete item %d '%s' product %d\n", item->id, textOf(item->name.text),
             item->productId);
  AppRegisterManager *manager = item->parent;
  if (manager != nullptr) {
    AppRegisterManager_removeIrKeys(manager, item);
    if (item->id != 0 && item->id < APP_ID_COUNT) {
      uint8_t &byte = manager->idMap[item->id / 8];
      uint8_t bit = uint8_t(1u << (item->id % 8));
      if (byte & bit) {
        byte &= uint8_t(~bit);
        APPMGR_LOG("APPMANAGER.appid = -%d\n", item->id);
      }
    }
  }
  AppRegItem_reset(item, 1);
  DVBC_FREE(item);
}

AppRegLink *AppRegLink_new(void) {
  auto *link = static_cast<AppRegLink *>(DVBC_CALLOC(1, sizeof(AppRegLink)));
  if (link == nullptr) return nullptr;
  link->linkname.text = link->linkname.room;
  link->savedapx.text = link->savedapx.room;
  return link;
}

void AppRegItem_copy(AppRegItem *to, const AppRegItem *from) {
  if (to == nullptr || from == nullptr || to == from) return;
  AppRegItem_reset(to, 0);
  copyText(to->entry, from->entry);
  copyText(to->exitpage, from->exitpage);
  copyText(to->location, from->location);
  copyText(to->mainpage, from->mainpage);
  copyText(to->currentTypeUrl, from->currentTypeUrl);
  copyText(to->name, from->name);
  copyText(to->source, from->source);
  if (from->links != from->linkRoom) {
    auto **array = static_cast<AppRegLink **>(DVBC_CALLOC(from->capLinks, sizeof(AppRegLink *)));
    if (array != nullptr) {
      to->links = array;
      to->capLinks = from->capLinks;
    }
  }
  for (uint16_t i = 0; i < from->numlks && i < to->capLinks; ++i) {
    AppRegLink *link = AppRegLink_new();
    if (link == nullptr) break;
    std::memcpy(link->linkname.room, from->links[i]->linkname.room, sizeof link->linkname.room);
    std::memcpy(link->savedapx.room, from->links[i]->savedapx.room, sizeof link->savedapx.room);
    if (onHeap(from->links[i]->linkname)) setText(link->linkname, from->links[i]->linkname.text);
    if (onHeap(from->links[i]->savedapx)) setText(link->savedapx, from->links[i]->savedapx.text);
    to->links[to->numlks++] = link;
  }
  if (from->urls != from->urlRoom) {
    auto **array = static_cast<AppUrl **>(DVBC_CALLOC(from->capUrls, sizeof(AppUrl *)));
    if (array != nullptr) {
      to->urls = array;
      to->capUrls = from->capUrls;
    }
  }
  for (uint16_t i = 0; i < from->numUrls && i < to->capUrls; ++i) {
    auto *url = static_cast<AppUrl *>(DVBC_CALLOC(1, sizeof(AppUrl)));
    if (url == nullptr) break;
    *url = *from->urls[i];
    url->url = DVBC_STRDUP(textOf(from->urls[i]->url));
    if (url->url == nullptr) {
      DVBC_FREE(url);
      break;
    }
    to->urls[to->numUrls++] = url;
  }
  std::memcpy(to->endtime, from->endtime, sizeof to->endtime);
  if (from->eitinfo != nullptr) {
    auto *info = static_cast<AppEitInfo *>(DVBC_CALLOC(1, sizeof(AppEitInfo)));
    if (info != nullptr) {
      *info = *from->eitinfo;
      bool ok = true;
      if (info->mode == EITINFO_DATE || info->mode == EITINFO_FREQ) {
        info->ready.list = static_cast<uint8_t *>(DVBC_CALLOC(info->capacity, 1));
        if (info->mode == EITINFO_DATE) {
          info->date.list = static_cast<int64_t *>(DVBC_CALLOC(info->capacity, sizeof(int64_t)));
          ok = info->date.list && info->ready.list;
          if (ok) std::memcpy(info->date.list, from->eitinfo->date.list, info->count * sizeof(int64_t));
        } else {
          info->frequency.list = static_cast<uint32_t *>(DVBC_CALLOC(info->capacity, sizeof(uint32_t)));
          ok = info->frequency.list && info->ready.list;
          if (ok)
            std::memcpy(info->frequency.list, from->eitinfo->frequency.list, info->count * sizeof(uint32_t));
        }
        if (ok) std::memcpy(info->ready.list, from->eitinfo->ready.list, info->count);
      }
      if (ok) {
        to->eitinfo = info;
      } else {
        if (info->mode == EITINFO_DATE) DVBC_FREE(info->date.list);
        if (info->mode == EITINFO_FREQ) DVBC_FREE(info->frequency.list);
        DVBC_FREE(info->ready.list);
        DVBC_FREE(info);
      }
    }
  }
  if (from->numIrKeys > 0) {
    to->irkey_list = static_cast<AppIrKey **>(DVBC_CALLOC(from->numIrKeys, sizeof(AppIrKey *)));
    for (uint16_t i = 0; to->irkey_list != nullptr && i < from->numIrKeys; ++i) {
      auto *key = static_cast<AppIrKey *>(DVBC_CALLOC(1, sizeof(AppIrKey)));
      if (key == nullptr) break;
      *key = *from->irkey_list[i];
      key->owner = to;
      key->url.text = key->url.room;
      copyText(key->url, from->irkey_list[i]->url);
      to->irkey_list[to->numIrKeys++] = key;
    }
  }
  to->last_open_time = from->last_open_time;
  to->monitorInterval = from->monitorInterval;
  to->size = from->size;
  to->drvid = from->drvid;
  to->productId = from->productId;
  to->version[0] = from->version[0];
  to->version[1] = from->version[1];
  to->monitorType = from->monitorType;
  uint32_t taken = APP_FLAG_STORAGE_MASK | APP_FLAG_PRIORITY_MASK | APP_FLAG_COPIED_BITS;
  to->flags = (to->flags & ~taken) | (from->flags & taken);
}

AppRegLink *addLinkApp(AppRegItem *item, const char *linkname) {
  if (item == nullptr || linkname == nullptr) return nullptr;
  for (uint16_t i = 0; i < item->numlks; ++i)
    if (strcasecmp(item->links[i]->linkname.text, linkname) == 0) return item->links[i];
  if (item->numlks >= item->capLinks) {
    bool first = item->links == item->linkRoom;
    if (!growPointers(item->links, item->linkRoom, item->capLinks, item->numlks, 8)) {
      if (first)
        APPMGR_LOG("APPMANAGER.addLinkApp alloc a empty memory!\n");
      else
        APPMGR_LOG("APPMANAGER.addLinkApp realloc a empty memory!\n");
      return nullptr;
    }
  }
  AppRegLink *link = AppRegLink_new();
  if (link == nullptr || !setText(link->linkname, linkname)) {
    freeLink(link);
    APPMGR_LOG("APPMANAGER.addLinkApp alloc a empty memory!\n");
    return nullptr;
  }
  item->links[item->numlks++] = link;
  return link;
}

AppUrl *addUpdateUrl(AppRegItem *item, const char *url) {
  if (item == nullptr || url == nullptr) return nullptr;
  for (uint16_t i = 0; i < item->numUrls; ++i)
    if (strcasecmp(item->urls[i]->url, url) == 0) return item->urls[i];
  int kind = AppMgr_urlKind(url);
  if (kind == APP_URL_OTHER) return nullptr;
  if (item->numUrls >= item->capUrls &&
      !growPointers(item->urls, item->urlRoom, item->capUrls, item->numUrls, 8)) {
    APPMGR_LOG("APPMANAGER.addUpdateUrl realloc a empty memory!\n");
    return nullptr;
  }
  auto *record = static_cast<AppUrl *>(DVBC_CALLOC(1, sizeof(AppUrl)));
  char *copy = DVBC_STRDUP(url);
  if (record == nullptr || copy == nullptr) {
    DVBC_FREE(record);
    DVBC_FREE(copy);
    APPMGR_LOG("APPMANAGER.addUpdateUrl realloc a empty memory!\n");
    return nullptr;
  }
  uint32_t ids = item->parent ? setNetworkAddress(item->parent, url) : 0;
  record->url = copy;
  record->major_id = uint16_t(ids >> 16);
  record->minor_id = uint16_t(ids & 0xFFFF);
  record->protocol_type = kind;
  item->urls[item->numUrls++] = record;
  return record;
}

int AppRegItem_addEitInfo(AppRegItem *item, uint32_t f, int64_t d, int r, int p) {
  if (item == nullptr) return 0;
  if (item->eitinfo == nullptr) {
    item->eitinfo = static_cast<AppEitInfo *>(DVBC_CALLOC(1, sizeof(AppEitInfo)));
    if (item->eitinfo == nullptr) return 0;
  }
  AppEitInfo *info = item->eitinfo;
  switch (info->mode) {
    case EITINFO_NONE:
      if (p) return 1;
      info->date.one = d;
      info->frequency.one = f;
      info->ready.one = r ? 1 : 0;
      info->mode = EITINFO_ONLY;
      return 1;
    case EITINFO_ONLY:
      if (info->date.one == d && info->frequency.one == f) {
        if (r) info->ready.one = 1;
        return 1;
      }
      if (p) return 1;
      if (info->date.one == d) {
        if (!startList(info, info->frequency.list, info->frequency.one)) return 0;
        info->mode = EITINFO_FREQ;
        return addToList(info, info->frequency.list, f, r, p);
      }
      if (info->frequency.one != f) return 0;
      if (!startList(info, info->date.list, info->date.one)) return 0;
      info->mode = EITINFO_DATE;
      return addToList(info, info->date.list, d, r, p);
    case EITINFO_DATE:
      if (info->frequency.one != f) {
        APPMGR_LOG("[AppRegItem_addEitInfo]eitinfo->frequency != (uint32*)frequency\n");
        return 0;
      }
      return addToList(info, info->date.list, d, r, p);
    case EITINFO_FREQ:
      if (info->date.one != d) {
        APPMGR_LOG("[AppRegItem_addEitInfo]eitinfo->date != (uint32*)date!!\n");
        return 0;
      }
      return addToList(info, info->frequency.list, f, r, p);
    default:
      APPMGR_LOG("[AppRegItem_addEitInfo]ERR!!!\n");
      return 0;
  }
}

int AppRegItem_getProperty(AppRegItem *item, int property, void *out, size_t size) {
  if (item == nullptr || out == nullptr) return 0;
  auto *text = static_cast<char *>(out);
  auto *word = static_cast<uint32_t *>(out);
  char scratch[64];
  switch (property) {
    case 1:
      *word = item->id;
      break;
    case 2:
      if (*textOf(item->name.text)) {
        putText(text, size, item->name.text);
      } else {
        std::snprintf(scratch, sizeof scratch, "Tavrix%02d", item->id);
        putText(text, size, scratch);
      }
      break;
    case 3:
      std::snprintf(scratch, sizeof scratch, "%d.%d", item->version[0], item->version[1]);
      putText(text, size, scratch);
      break;
    case 4:
      appUrl(item, item->mainpage.text, text, size);
      break;
    case 5:
      appUrl(item, item->exitpage.text, text, size);
      break;
    case 6:
      *word = uint32_t(item->numlks) * item->numUrls;
      break;
    case 7: {
      auto *location = static_cast<AppRegItemLocation *>(out);
      if (item->numUrls == 0) {
        APPMGR_LOG("[AppRegItem_getProperty]no update url for location %u\n", location->index);
        break;
      }
      uint32_t m = location->index % item->numUrls;
      uint32_t n = location->index / item->numUrls;
      if (n >= item->numlks) {
        APPMGR_LOG("[AppRegItem_getProperty]n >= me->numlks || m >= me->numUrlsERR!!!\n");
        break;
      }
      char url[1024];
      std::snprintf(url, sizeof url, "%s%s", item->urls[m]->url, item->links[n]->linkname.text);
      putText(location->buffer, size, url);
      break;
    }
    case 8:
      *word = uint32_t(item->size);
      break;
    case 9:
      *static_cast<const char **>(out) = item->source.text;
      break;
    case 10:
      putText(text, size, item->location.text);
      break;
    case 11:
      putText(text, size, item->entry.text);
      break;
    case 12:
      putText(text, size, (item->flags & APP_FLAG_STORAGE_MASK) == APP_STORAGE_NVRAM ? "nvram" : "cache");
      break;
    case 13:
      *static_cast<int32_t **>(out) = item->endtime;
      break;
    case 14:
      *word = (item->flags & APP_FLAG_PRIORITY_MASK) >> APP_FLAG_PRIORITY_SHIFT;
      break;
    case 15:
      *word = (item->flags & APP_FLAG_KEY_APP) ? 1 : 0;
      break;
    case 16:
      resolveCurrentTypeUrl(item, text, size);
      break;
    case 17:
      *word = uint32_t(item->monitorType);
      break;
    case 20:
      *word = uint32_t(item->productId);
      break;
    default:
      break;
  }
  return 0;
}

int AppRegItem_setProperty(AppRegItem *item, int property, int flag) {
  if (item == nullptr) {
    APPMGR_LOG("[AppRegItem_setProperty]me == NULL!!!\n");
    return 0;
  }
  if (property != 18 && property != 21 && property != 22) return 0;
  const AppDownloadEntries &entries = appmgr_downloadEntries();
  bool current = item->parent != nullptr && item->parent->pCurrentApp == item;
  if (property == 18 || property == 22) {
    if (!current) APPMGR_LOG("[AppRegItem_setProperty]me != me->parent->pCurrentApp!!!\n");
    AppDownload *download = entries.findDownloadOf ? entries.findDownloadOf(item) : nullptr;
    if (download == nullptr) {
      APPMGR_LOG("[AppRegItem_setProperty]downloadmgr->listDownloads[i] == NULL!!!\n");
      return 0;
    }
    if (entries.cancel) entries.cancel(download);
  } else {
    if (current || item->monitorType == 11) {
      AppDownload *download = entries.findDownloadOf ? entries.findDownloadOf(item) : nullptr;
      if (download == nullptr) {
        APPMGR_LOG("[AppRegItem_setProperty]downloadmgr->listDownloads[i] == NULL!!!\n");
        return 0;
      }
      if (entries.install) entries.install(download);
      if (item->monitorType != 11) {
        char url[260];
        AppRegItem_getProperty(item, 4, url, sizeof url);
        APPMGR_LOG("APPMANAGER.update open_url:%s\n", url);
        dvbcore_control_openUrl(url);
      }
    } else if (entries.checkUpdate) {
      entries.checkUpdate(item->parent, item, 2);
    }
  }
  if (flag)
    item->flags &= ~APP_FLAG_CHECK_VERSION;
  else
    item->flags |= APP_FLAG_CHECK_VERSION;
  return 0;
}

void AppRegItem_getLocalDir(const AppRegItem *item, char *out, size_t size, int withPrefix) {
  if (item == nullptr) return;
  char dir[512];
  if (withPrefix)
    std::snprintf(dir, sizeof dir, "SLD_%u/%s", unsigned(item->drvid), textOf(item->entry.text));
  else
    std::snprintf(dir, sizeof dir, "%s", textOf(item->entry.text));
  putText(out, size, dir);
}

}  // extern "C"
