// The download manager: the list of downloads with their addresses and file entries, queueing
// for an item or a bare URL (reusing a download already listed), the links an item adds to a
// download, and the update check. Runs on the DVB core's event-loop thread.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "app_download.h"
#include "app_download_entries.h"
#include "app_paths.h"
#include "app_text.h"
#include "configure.h"

using namespace appmgr;

namespace {

constexpr uint16_t kListGrowth = 64;
// The raw-extension list of the DVB configuration.
constexpr int kRawExtensionsItem = 47;

struct StatusName {
  int code;
  const char *name;
};
constexpr StatusName kStatusNames[] = {
    {STATUS_QUEUE, "STATUS_QUEUE"},       {STATUS_DOWNING, "STATUS_DOWNING"}, {STATUS_DFAILED, "STATUS_DFAILED"},
    {STATUS_DERROR, "STATUS_DERROR"},     {STATUS_INOT, "STATUS_INOT"},       {STATUS_IOUT, "STATUS_IOUT"},
    {STATUS_DSUCCESS, "STATUS_DSUCCESS"}, {STATUS_EXIST, "STATUS_EXIST"},     {STATUS_IFINISH, "STATUS_IFINISH"},
};

struct StyleName {
  int style;
  const char *name;
};
constexpr StyleName kStyleNames[] = {
    {APP_INSTALL_RECHECK, "APP_INSTALL_RECHECK"}, {APP_INSTALL_CHECK, "APP_INSTALL_CHECK"},
    {APP_INSTALL_QUICK, "APP_INSTALL_QUICK"},     {APP_INSTALL_DOWNLOAD, "APP_INSTALL_DOWNLOAD"},
    {APP_INSTALL_IMPORT, "APP_INSTALL_IMPORT"},   {APP_INSTALL_ALLINFO, "APP_INSTALL_ALLINFO"},
    {APP_INSTALL_PLACEHOLDER, "APP_INSTALL_PLACEHOLDER"},
};

const char *styleName(int style) {
  for (const StyleName &entry : kStyleNames)
    if (entry.style == style) return entry.name;
  return "APP_INSTALL_UNKNOWN";
}

// The one download manager of the process: the download side the registry reaches.
AppDownloadManager *gManager = nullptr;

bool isPending(int status) { return (status & APP_STATUS_CLASS_MASK) == APP_STATUS_PENDING; }

const char *firstLinkname(const AppRegItem *item) {
  if (item == nullptr || item->numlks == 0) return "no regitem found!!!";
  return textOf(item->links[0]->linkname.text);
}

bool sameAddress(const AppDownloadAddress &a, uint16_t major, uint16_t minor, const char *url) {
  return a.major_id == major && a.minor_id == minor && compareAppUrl(textOf(a.url), textOf(url), a.protocol_type) == 0;
}

bool hasFile(const AppDownload *d, const char *name) {
  for (uint16_t i = 0; i < d->countlks; ++i)
    if (strcasecmp(textOf(d->files[i].name), name) == 0) return true;
  return false;
}

bool hasAddress(const AppDownload *d, uint16_t major, uint16_t minor, const char *url) {
  for (uint16_t i = 0; i < d->numAddresses; ++i)
    if (sameAddress(d->addresses[i], major, minor, url)) return true;
  return false;
}

// A file name and an address in common.
bool shareFileAndAddress(const AppDownload *a, const AppDownload *b) {
  bool file = false;
  for (uint16_t i = 0; i < a->countlks && !file; ++i) file = hasFile(b, textOf(a->files[i].name));
  if (!file) return false;
  for (uint16_t i = 0; i < a->numAddresses; ++i)
    if (hasAddress(b, a->addresses[i].major_id, a->addresses[i].minor_id, a->addresses[i].url)) return true;
  return false;
}

bool itemNamesDownload(const AppRegItem *item, const AppDownload *d) {
  bool link = false;
  for (uint16_t i = 0; i < item->numlks && !link; ++i) link = hasFile(d, textOf(item->links[i]->linkname.text));
  if (!link) return false;
  for (uint16_t i = 0; i < item->numUrls; ++i) {
    const AppUrl *u = item->urls[i];
    if (hasAddress(d, u->major_id, u->minor_id, u->url)) return true;
  }
  return false;
}

// The directory part of a URL (up to and with its last '/'), as a heap text.
char *directoryOf(const char *url) {
  const char *slash = std::strrchr(url, '/');
  size_t length = slash ? size_t(slash + 1 - url) : 0;
  return DVBC_STRNDUP(url, length);
}

void freeFile(AppDownloadFile &file) {
  DVBC_FREE(file.name);
  DVBC_FREE(file.addresses);
  DVBC_FREE(file.handles);
  file = AppDownloadFile{};
}

// A file entry of that name with one queued address record (borrowing the download's url
// texts) and one empty handle per address of the download.
bool initFile(AppDownload *d, AppDownloadFile &file, const char *name) {
  file = AppDownloadFile{};
  file.name = DVBC_STRDUP(name);
  uint16_t n = d->numAddresses;
  if (n > 0) {
    file.addresses = static_cast<AppDownloadAddress *>(DVBC_CALLOC(n, sizeof(AppDownloadAddress)));
    file.handles = static_cast<void **>(DVBC_CALLOC(n, sizeof(void *)));
  }
  if (file.name == nullptr || (n > 0 && (file.addresses == nullptr || file.handles == nullptr))) {
    freeFile(file);
    return false;
  }
  for (uint16_t i = 0; i < n; ++i) {
    file.addresses[i] = d->addresses[i];
    file.addresses[i].status = STATUS_QUEUE;
  }
  file.numAddresses = n;
  file.sourceKind = APP_SOURCE_NOT_RECEIVED;
  file.status = STATUS_QUEUE;
  return true;
}

bool addAddress(AppDownload *d, const char *url, uint16_t major, uint16_t minor, int kind) {
  auto *grown = static_cast<AppDownloadAddress *>(
      DVBC_REALLOC(d->addresses, (size_t(d->numAddresses) + 1) * sizeof(AppDownloadAddress)));
  if (grown == nullptr) return false;
  d->addresses = grown;
  char *copy = DVBC_STRDUP(url);
  if (copy == nullptr) return false;
  d->addresses[d->numAddresses++] = AppDownloadAddress{copy, major, minor, kind, STATUS_QUEUE};
  return true;
}

bool appendFile(AppDownload *d, const char *name) {
  auto *grown = static_cast<AppDownloadFile *>(DVBC_REALLOC(d->files, (size_t(d->countlks) + 1) * sizeof(AppDownloadFile)));
  if (grown == nullptr) return false;
  d->files = grown;
  if (!initFile(d, d->files[d->countlks], name)) return false;
  ++d->countlks;
  return true;
}

bool listDownload(AppDownloadManager *m, AppDownload *d) {
  if (m->numDownloads >= m->capDownloads) {
    size_t wanted = size_t(m->capDownloads) + kListGrowth;
    auto *grown = wanted <= 0xFFFF ? static_cast<AppDownload **>(DVBC_REALLOC(m->listDownloads, wanted * sizeof(AppDownload *)))
                                   : nullptr;
    if (grown == nullptr) return false;
    m->listDownloads = grown;
    m->capDownloads = uint16_t(wanted);
  }
  m->listDownloads[m->numDownloads++] = d;
  return true;
}

int indexOf(const AppDownloadManager *m, const AppDownload *d) {
  for (uint16_t i = 0; i < m->numDownloads; ++i)
    if (m->listDownloads[i] == d) return i;
  return -1;
}

void moveToFront(AppDownloadManager *m, int at) {
  AppDownload *d = m->listDownloads[at];
  std::memmove(m->listDownloads + 1, m->listDownloads, size_t(at) * sizeof(AppDownload *));
  m->listDownloads[0] = d;
}

// The manager's request bits for a forced request: a scan is needed, and bit 5 tells whether
// it belongs to the quick installs of a first start.
void markForced(AppDownloadManager *m, bool keyWave) {
  m->flags |= APP_DLMGR_REQUEST_SCAN;
  if (keyWave)
    m->flags |= APP_DLMGR_KEY_WAVE;
  else
    m->flags &= ~APP_DLMGR_KEY_WAVE;
}

AppDownload *reuse(AppDownloadManager *m, AppDownload *e, AppRegItem *x, int style, int force, bool keyWave) {
  if (e->install_style != APP_INSTALL_CHECK) e->install_style = style;
  if (x != nullptr) addDownload(e, x, 0);
  if (force != 0) {
    if (e->force_dtype == APP_FORCE_NONE) e->force_dtype = force;
    markForced(m, keyWave);
  } else if (e->force_dtype == APP_FORCE_NONE) {
    e->force_dtype = APP_FORCE_NORMAL;
  }
  return e;
}

AppDownload *listNew(AppDownloadManager *m, AppDownload *d, int style, int force, bool keyWave) {
  AppRegItem *item = d->regitem;
  bool key = style == APP_INSTALL_DOWNLOAD || (item != nullptr && (item->flags & APP_FLAG_KEY_APP));
  if (key)
    d->flags |= APP_DOWNLOAD_KEY_APP;
  else
    d->flags &= ~APP_DOWNLOAD_KEY_APP;
  d->install_style = style;
  d->dstatus = STATUS_QUEUE;
  if (!listDownload(m, d)) {
    APPMGR_LOG("APPMANAGER.download realloc a empty memory!\n");
    AppDownload_delete(d);
    return nullptr;
  }
  if (force != 0) {
    d->force_dtype = force;
    markForced(m, keyWave);
  } else {
    d->force_dtype = APP_FORCE_NORMAL;
  }
  return d;
}

// The placeholder item of a download without one: its addresses as update URLs and its file
// names as links, added to the registry.
AppRegItem *placeholderFor(AppDownload *d) {
  AppRegisterManager *registry = d->manager->registry;
  if (registry == nullptr) return nullptr;
  AppRegItem *item = AppRegItem_new(registry);
  if (item == nullptr) return nullptr;
  item->productId = APP_KEYPRODUCT_UNDEFINED;
  bool ok = true;
  for (uint16_t i = 0; i < d->numAddresses && ok; ++i) ok = addUpdateUrl(item, d->addresses[i].url) != nullptr;
  for (uint16_t i = 0; i < d->countlks && ok; ++i) ok = addLinkApp(item, d->files[i].name) != nullptr;
  AppRegItem *kept = ok ? registerManagerAdd(registry, item, APP_INSTALL_PLACEHOLDER, 0) : nullptr;
  if (kept != item) AppRegItem_delete(item);
  return kept;
}

// The download side of the registry, served by the installed manager.
AppDownload *findDownloadOfEntry(AppRegItem *item) { return AppDownloadManager_findByItem(gManager, item); }

int checkUpdateEntry(AppRegisterManager *manager, AppRegItem *item, int force) {
  return checkUpdate(manager, item, force, 0);
}

AppDownload *findUnservedEntry(AppRegItem *item) {
  if (gManager == nullptr || item == nullptr) return nullptr;
  for (uint16_t i = 0; i < gManager->numDownloads; ++i) {
    AppDownload *d = gManager->listDownloads[i];
    if (d->regitem == nullptr && itemNamesDownload(item, d)) return d;
  }
  return nullptr;
}

void installEntries(AppDownloadManager *m) {
  AppDownloadEntries entries = appmgr_downloadEntries();
  entries.findDownloadOf = m ? findDownloadOfEntry : nullptr;
  entries.checkUpdate = m ? checkUpdateEntry : nullptr;
  entries.addDownload = m ? addDownload : nullptr;
  entries.findUnservedDownload = m ? findUnservedEntry : nullptr;
  entries.deleteDownload = m ? AppDownload_delete : nullptr;
  appmgr_setDownloadEntries(&entries);
  gManager = m;
}

}  // namespace

extern "C" {

const char *appmgr_rawExtensions(void) { return gManager ? gManager->rawExtensions : nullptr; }
AppDownloadManager *appmgr_downloadManager(void) { return gManager; }
void AppDownload_freeFileEntry(AppDownloadFile *file) {
  if (file) freeFile(*file);
}

const char *AppDownload_statusName(int status) {
  for (const StatusName &entry : kStatusNames)
    if (entry.code == status) return entry.name;
  return "STATUS_UNKNOWN";
}

AppDownloadManager *AppDownloadManager_new(AppMgrEngine *engine, AppRegisterManager *registry) {
  auto *m = static_cast<AppDownloadManager *>(DVBC_CALLOC(1, sizeof(AppDownloadManager)));
  if (m == nullptr) return nullptr;
  m->engine = engine;
  m->registry = registry;
  m->flags = APP_DLMGR_BOOT_PENDING;
  if (ConfigureApi *api = Configure_getApi()) {
    const char *text = nullptr;
    Configure_getValue(api, kRawExtensionsItem, &text);
    if (text != nullptr && *text != '\0') m->rawExtensions = DVBC_STRDUP(text);
  }
  installEntries(m);
  return m;
}

void AppDownloadManager_delete(AppDownloadManager *m) {
  if (m == nullptr) return;
  while (m->numDownloads > 0) AppDownload_delete(m->listDownloads[m->numDownloads - 1]);
  DVBC_FREE(m->listDownloads);
  DVBC_FREE(m->rawExtensions);
  if (gManager == m) installEntries(nullptr);
  DVBC_FREE(m);
}

AppDownload *AppDownloadManager_findByItem(AppDownloadManager *m, const AppRegItem *item) {
  if (m == nullptr || item == nullptr) return nullptr;
  for (uint16_t i = 0; i < m->numDownloads; ++i)
    if (m->listDownloads[i]->regitem == item) return m->listDownloads[i];
  return nullptr;
}

AppDownload *download(AppDownloadManager *m, AppRegItem *x, const char *u, int s, int f) {
  if (m == nullptr) return nullptr;
  APPMGR_LOG("APPMANAGER.download regitem linkname = %s\n", firstLinkname(x));
  APPMGR_LOG("APPMANAGER.download subpath = %s\n", u ? u : "no subpath found!!!\n");
  if (x == nullptr && u == nullptr) return nullptr;
  if (s == APP_INSTALL_IMPORT) m->flags |= APP_DLMGR_IMPORT_PENDING;
  if (!(m->flags & APP_DLMGR_WAVE) && (s == APP_INSTALL_QUICK || s == APP_INSTALL_DOWNLOAD)) m->flags |= APP_DLMGR_WAVE;
  bool k = s == APP_INSTALL_QUICK;
  if (x != nullptr && u == nullptr) {
    AppDownload *e = AppDownloadManager_findByItem(m, x);
    if (e != nullptr && isPending(e->dstatus) && s == APP_INSTALL_CHECK) return reuse(m, e, x, s, f, k);
    AppDownload *d = AppDownload_new(m, x, nullptr);
    return d ? listNew(m, d, s, f, k) : nullptr;
  }
  if (x != nullptr) {
    AppDownload *d = AppDownload_new(m, x, u);
    if (d == nullptr) return nullptr;
    AppDownload *e = nullptr;
    for (uint16_t i = 0; i < m->numDownloads && e == nullptr; ++i)
      if (shareFileAndAddress(d, m->listDownloads[i])) e = m->listDownloads[i];
    if (e == nullptr ||
        (!isPending(e->dstatus) && s != e->install_style && s != APP_INSTALL_QUICK && s != APP_INSTALL_DOWNLOAD))
      return listNew(m, d, s, f, k);
    if (f != 0)
      APPMGR_LOG("APPMANAGER.download delete download id2 = %d\n", d->downloadId);
    else
      APPMGR_LOG("APPMANAGER.download delete download id = %d\n", d->downloadId);
    AppDownload_delete(d);
    return reuse(m, e, x, s, f, k);
  }
  // A bare URL: the first download of its file at its address, while it is still pending.
  char *dir = directoryOf(u);
  if (dir == nullptr) return nullptr;
  uint32_t ids = setNetworkAddress(m->registry, dir);
  const char *name = app_manager_file_name(u);
  AppDownload *e = nullptr;
  for (uint16_t i = 0; i < m->numDownloads && e == nullptr; ++i) {
    AppDownload *c = m->listDownloads[i];
    if (hasFile(c, name) && hasAddress(c, uint16_t(ids >> 16), uint16_t(ids & 0xFFFF), dir)) e = c;
  }
  DVBC_FREE(dir);
  if (e != nullptr && isPending(e->dstatus)) return reuse(m, e, nullptr, s, f, k);
  AppDownload *d = AppDownload_new(m, nullptr, u);
  return d ? listNew(m, d, s, f, k) : nullptr;
}

AppDownload *AppDownload_new(AppDownloadManager *m, AppRegItem *x, const char *u) {
  if (m == nullptr || (x == nullptr && u == nullptr)) return nullptr;
  auto *d = static_cast<AppDownload *>(DVBC_CALLOC(1, sizeof(AppDownload)));
  if (d == nullptr) return nullptr;
  d->manager = m;
  d->registry = m->registry;
  d->downloadId = m->nextDownloadId;
  m->nextDownloadId = uint16_t((m->nextDownloadId + 1) % APP_DOWNLOAD_ID_COUNT);
  bool ok = true;
  if (x != nullptr && u != nullptr) {
    for (uint16_t i = 0; i < x->numUrls && ok; ++i) {
      const AppUrl *base = x->urls[i];
      char full[256];
      // A path that does not fit (or climbs above its root) comes back empty.
      if (app_manager_make_full_path(base->url, u, full, sizeof full) == 0)
        APPMGR_LOG("[app_manager_make_full_path] the function return value >=256!!!\n");
      APPMGR_LOG("APPMANAGER.new_download[0] = %s\n", full);
      ok = addAddress(d, full, base->major_id, base->minor_id, base->protocol_type);
    }
    ok = ok && appendFile(d, app_manager_file_name(u));
    d->regitem = x;
  } else if (x != nullptr) {
    for (uint16_t i = 0; i < x->numUrls && ok; ++i) {
      const AppUrl *base = x->urls[i];
      ok = addAddress(d, base->url, base->major_id, base->minor_id, base->protocol_type);
    }
    for (uint16_t i = 0; i < x->numlks && ok; ++i) ok = appendFile(d, textOf(x->links[i]->linkname.text));
    d->regitem = x;
  } else {
    char *dir = directoryOf(u);
    ok = dir != nullptr;
    if (ok) {
      uint32_t ids = setNetworkAddress(m->registry, dir);
      APPMGR_LOG("APPMANAGER.new_download[2] = %s\n", dir);
      ok = addAddress(d, dir, uint16_t(ids >> 16), uint16_t(ids & 0xFFFF), AppMgr_urlKind(u));
      DVBC_FREE(dir);
    }
    ok = ok && appendFile(d, app_manager_file_name(u));
    for (uint16_t i = 0; ok && m->registry != nullptr && d->regitem == nullptr && i < m->registry->numItems; ++i)
      if (itemNamesDownload(m->registry->items[i], d)) d->regitem = m->registry->items[i];
  }
  if (ok && d->regitem != nullptr)
    addDownload(d, d->regitem, 0);
  else if (ok)
    ok = (d->regitem = placeholderFor(d)) != nullptr;
  if (!ok) {
    AppDownload_delete(d);
    return nullptr;
  }
  d->regid = d->regitem->id;
  return d;
}

int addDownload(AppDownload *d, AppRegItem *x, int f) {
  if (d == nullptr || x == nullptr) return 0;
  if (!f) {
    if (x != d->regitem) {
      APPMGR_LOG("APPMANAGER.addDownload me->regitem (0x%x) != regitem(0x%x), return.\n",
                 unsigned(uintptr_t(d->regitem)), unsigned(uintptr_t(x)));
      return 0;
    }
    if (d->countlks >= x->numlks) {
      APPMGR_LOG("APPMANAGER.addDownload me->countlks (%d) >= regitem->numlks(%d), return.\n", d->countlks, x->numlks);
      return 0;
    }
  } else if (d->countlks == 1 && x->numlks == 1) {
    return 0;
  }
  size_t room = size_t(d->countlks) + x->numlks;
  if (room > 0xFFFF) room = 0xFFFF;
  auto *grown = static_cast<AppDownloadFile *>(DVBC_REALLOC(d->files, room * sizeof(AppDownloadFile)));
  if (grown == nullptr) {
    APPMGR_LOG("APPMANAGER.addDownload realloc a empty memory!\n");
    return 0;
  }
  d->files = grown;
  uint16_t existing = d->countlks;
  std::vector<bool> paired(existing, false);
  bool appended = false;
  for (uint16_t i = 0; i < x->numlks; ++i) {
    const char *name = textOf(x->links[i]->linkname.text);
    bool found = false;
    for (uint16_t j = 0; j < existing && !found; ++j)
      if (!paired[j] && strcasecmp(textOf(d->files[j].name), name) == 0) found = paired[j] = true;
    if (found || d->countlks >= room) continue;
    if (!initFile(d, d->files[d->countlks], name)) {
      APPMGR_LOG("APPMANAGER.addDownload realloc a empty memory!\n");
      break;
    }
    ++d->countlks;
    appended = true;
    APPMGR_LOG("APPMANAGER.addDownload linkname:%s.\n", name);
  }
  if (appended) d->dstatus = STATUS_QUEUE;
  for (uint16_t j = 0; j < existing; ++j) {
    if (paired[j]) {
      d->files[j].flags &= ~APP_FILE_ORPHAN;
    } else {
      d->files[j].flags |= APP_FILE_ORPHAN;
      d->flags |= APP_DOWNLOAD_HAS_ORPHANS;
    }
  }
  return appended ? 1 : 0;
}

void AppDownload_delete(AppDownload *d) {
  if (d == nullptr) return;
  AppDownloadManager *m = d->manager;
  if (m != nullptr) {
    if (m->currentLink == d) m->currentLink = nullptr;
    if (m->currentHttp == d) m->currentHttp = nullptr;
    if (m->currentCarousel == d) m->currentCarousel = nullptr;
    int at = indexOf(m, d);
    if (at >= 0) {
      std::memmove(m->listDownloads + at, m->listDownloads + at + 1, size_t(m->numDownloads - at - 1) * sizeof(AppDownload *));
      m->listDownloads[--m->numDownloads] = nullptr;
    }
  }
  AppRegItem *item = d->regitem;
  if (item != nullptr && item->productId == APP_KEYPRODUCT_UNDEFINED)
    APPMGR_LOG("[AppDownload_delete]me->regitem->productId == APP_KEYPRODUCT_UNDEFINED!!!\n");
  APPMGR_LOG("APPMANAGER.download delete id:%d regid:%d style:%s status:%s force:%d files:%d\n", d->downloadId, d->regid,
             styleName(d->install_style), AppDownload_statusName(d->dstatus), d->force_dtype, d->countlks);
  if (item != nullptr && (item->flags & APP_FLAG_IN_MONITOR)) {
    APPMGR_LOG("[AppDownload_delete]me->regitem->flag_in_monitor != 0!!!\n");
    item->flags &= ~APP_FLAG_IN_MONITOR;
  }
  for (uint16_t i = 0; i < d->countlks; ++i) freeFile(d->files[i]);
  DVBC_FREE(d->files);
  for (uint16_t i = 0; i < d->numAddresses; ++i) DVBC_FREE(d->addresses[i].url);
  DVBC_FREE(d->addresses);
  if (d->nums > 0 && d->install_style != APP_INSTALL_CHECK)
    APPMGR_LOG("[AppDownload_delete]me->install_style != APP_INSTALL_CHECK && me->nums!!!\n");
  AppDownload_freeItems(d);
  DVBC_FREE(d);
}

int checkUpdate(AppRegisterManager *rm, AppRegItem *x, int f, int u) {
  if (rm == nullptr || (!(rm->flags & APP_REGMGR_COMPLETE) && !u) || x == nullptr) {
    APPMGR_LOG("ERR!!!\n");
    return 0;
  }
  bool installed = x->flags & APP_FLAG_INSTALLED;
  bool checked = x->flags & APP_FLAG_UPDATE_CHECKED;
  bool checkVersion = x->flags & APP_FLAG_CHECK_VERSION;
  if (!(!installed || u || (!checked && (checkVersion || f != 0)))) {
    APPMGR_LOG("APPMANAGER.checkUpdate regid:%d update_checked:%d, check_version:%d, force:%d.\n", x->id, int(checked),
               int(checkVersion), f);
    return 0;
  }
  if (x->monitorType == 0 && f == 0 && installed && !u) {
    DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.checkUpdate regid:%d monitorType:%d, force:%d, installed:%d, failed.\n",
                    x->id, x->monitorType, f, int(installed));
    return 0;
  }
  AppDownloadManager *m = gManager != nullptr && gManager->registry == rm ? gManager : nullptr;
  if (m == nullptr) {
    APPMGR_LOG("ERR!!!\n");
    return 0;
  }
  // Only a download of the item that still has its fetch or its install ahead carries the
  // request. One that has ended (installed, failed) waits in the list only for the manager's
  // next sweep to delete it: raising its force there would lose the request, so a new
  // download is listed instead.
  int at = -1;
  for (uint16_t i = 0; i < m->numDownloads && at < 0; ++i) {
    const AppDownload *e = m->listDownloads[i];
    if (e->regitem == x && (isPending(e->dstatus) || e->dstatus == STATUS_DSUCCESS)) at = i;
  }
  if (at >= 0) {
    AppDownload *e = m->listDownloads[at];
    if (e->force_dtype < f) e->force_dtype = f;
    if (at > 0 && e->force_dtype == APP_FORCE_URGENT) moveToFront(m, at);
    return 1;
  }
  int style = (f == APP_FORCE_UPDATE || f == APP_FORCE_WAIT) ? APP_INSTALL_CHECK : APP_INSTALL_RECHECK;
  if (AppDownload *d = download(m, x, nullptr, style, f)) {
    x->flags |= APP_FLAG_IN_MONITOR | APP_FLAG_UPDATE_CHECKED;
    int last = m->numDownloads - 1;
    if (m->numDownloads > 1 && m->listDownloads[last] == d && d->force_dtype == APP_FORCE_URGENT) moveToFront(m, last);
  }
  return 1;
}

}  // extern "C"
