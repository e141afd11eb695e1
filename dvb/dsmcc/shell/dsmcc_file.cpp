// The DSM-CC manager's file descriptors and the carousel file server (see dsmcc_file.h).
#include "dsmcc_file.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_parts.h"
#include "dvb_ait.h"
#include "dvb_si.h"
#include "dvb_si_url.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "sdk_ffs.h"
#include "sdk_print.h"
#include "sdk_rdfs.h"
#include "sdk_time.h"

namespace {

constexpr const char *kTag = "[DVBCORE][DSMCC]";
constexpr const char *kServer = "[DVBCORE][dsmcc_server]";
constexpr size_t kUrlMax = 2048;  // longer URLs are refused before anything is parsed
// currentUrl reads this property into three 16-bit values, which become the first three fields of
// the address it builds.
constexpr int kPropertyCurrentIds = 510;
// openLocked reads this property into an int32_t. A 0 means the last change of stream is not
// finished, which is only logged.
constexpr int kPropertyTuneState = 540;

// One slot of a manager's table. With DSMCC_FILE_DIRECT it reads flash or a built-in resource
// through path, handle and resource; without it, calls go to the carousel with handle as that
// carousel's file id. DSMCC_FILE_DEAD marks a carousel slot whose carousel has gone: it stays
// taken until it is closed, so its number is not given to another file while the holder still uses
// it.
struct FileItem {
  uint32_t flags = 0;
  DSMCCOCCtrl *carousel = nullptr;  // carousel descriptor
  std::string path;                 // direct descriptor: the flash path
  // In a direct slot, 0 means the flash file has not been opened yet and a negative value is the
  // result of a failed open.
  int handle = 0;                   // the carousel's file id, or the flash descriptor
  const char *resource = nullptr;   // built-in resource data (the resource layer's)
  // The bytes not yet handed out. The read position is resourceSize - resourceLeft: with size 100
  // and 40 left, the next read starts at offset 60.
  int resourceLeft = 0;
  int resourceSize = 0;
};

// A descriptor is its index in items plus 1, so 0 is never a valid one. numOpened counts the slots
// taken, dead ones included.
struct FileTable {
  DSMCCManager *manager = nullptr;
  std::array<FileItem, DSMCC_MAX_FILE_OPEN> items{};
  int numOpened = 0;
};

// The tables of the managers alive, under the dvbcore lock.
std::vector<std::unique_ptr<FileTable>> g_tables;
// The manager the dsmcc_server_ calls work on. The first start sets it; dsmcc_server_reset, or
// forgetting that manager's files, empties it. It is atomic because those calls read it before the
// dvbcore lock is taken.
std::atomic<DSMCCManager *> g_server{nullptr};

// The caller holds the dvbcore lock. Tables are held by unique_ptr, so a pointer returned here
// stays good when g_tables grows, until DSMCCManager_forgetFiles erases that table. Only an open
// passes `make`; other calls get null for a manager that has opened nothing.
FileTable *tableOf(DSMCCManager *m, bool make) {
  if (!m) return nullptr;
  for (auto &t : g_tables)
    if (t->manager == m) return t.get();
  if (!make) return nullptr;
  auto t = std::make_unique<FileTable>();
  t->manager = m;
  g_tables.push_back(std::move(t));
  return g_tables.back().get();
}

// Null for a manager without a table, a number outside 1..DSMCC_MAX_FILE_OPEN or a slot not taken.
// A dead slot is still returned, so callers must test DSMCC_FILE_DEAD before they use its
// carousel.
FileItem *itemOf(DSMCCManager *m, int fd) {
  FileTable *t = tableOf(m, false);
  if (!t || fd < 1 || fd > DSMCC_MAX_FILE_OPEN) return nullptr;
  FileItem &item = t->items[static_cast<size_t>(fd - 1)];
  return (item.flags & DSMCC_FILE_USED) ? &item : nullptr;
}

// The call's status is not looked at: si starts null and stays so when the property is not
// written, and the callers test for that.
DvbSiManager *siOf(DSMCCManager *m) {
  void *si = nullptr;
  DSMCCManager_getProperty(m, DSMCC_MANAGER_PROP_SI_MANAGER, &si);
  return static_cast<DvbSiManager *>(si);
}

// Ignores case, as the address schemes may come in either.
bool startsWith(const char *url, const char *prefix) { return strncasecmp(url, prefix, std::strlen(prefix)) == 0; }

// A direct path `root` + the safe form of `rest`: false when refused.
bool directPath(const char *root, const std::string &rest, std::string &out) {
  char safe[OC_PATH_BUFFER];
  // A negative length is a refusal, and `out` is then left as it was.
  if (dsmcc_safePath(rest.c_str(), static_cast<int>(std::strlen(root)), safe, sizeof safe) < 0) return false;
  out = std::string(root) + safe;
  return true;
}

// The flash path of a direct URL form ("" when it is none); false for a refused path.
bool directForm(const char *url, std::string &path, std::string &resource) {
  path.clear();
  resource.clear();
  if (startsWith(url, "dvb://cache/") || strcasecmp(url, "dvb://cache") == 0) {
    std::string rest(url + 11);
    rest = rest.substr(0, rest.find('?'));
    return directPath("/cache", rest.empty() ? "/" : rest, path);
  }
  if (startsWith(url, "brlcache://")) return directPath("/cache", std::string("/") + (url + 11), path);
  if (startsWith(url, "dvb://ip/") || strcasecmp(url, "dvb://ip") == 0 || startsWith(url, "dvb://ip;")) {
    std::string rest(url + 8);
    const size_t semicolon = rest.find(';');
    std::string tail = semicolon == std::string::npos ? "" : rest.substr(semicolon + 1);
    rest = rest.substr(0, semicolon);
    if (!directPath("/ip", rest.empty() ? "/" : rest, path)) return false;
    const char *ui = strcasestr(url, "ui://");
    if (ui) {
      char safe[OC_PATH_BUFFER];
      if (dsmcc_safePath(ui + 5, 0, safe, sizeof safe) < 0) return false;
      resource = safe + 1;  // the resource's relative name
    }
    return true;
  }
  // True with an empty path means "not a direct form", and openLocked then goes on to the
  // carousels; false would end the open.
  return true;
}

// Closes only a flash descriptor. A carousel's file has to be closed before this call, because
// resetting the item loses both the carousel and the file id.
void freeItem(FileTable &t, FileItem &item) {
  if ((item.flags & DSMCC_FILE_DIRECT) && item.handle > 0) sdk_ffs_file_close(item.handle);
  item = FileItem{};
  if (t.numOpened > 0) --t.numOpened;
}

// The URL relative to the current carousel, rebuilt with its ids, or "" when it is not one.
std::string currentUrl(DSMCCManager *m, const char *url) {
  const bool current = startsWith(url, "dvb://current");
  const char *dot = std::strchr(url, '.');
  const bool relative = !current && startsWith(url, "dvb://") && dot && strncasecmp(dot, ".htm", 4) == 0;
  if (!current && !relative) return "";
  DvbSiManager *si = siOf(m);
  // 0xFFFF stands in each field when there is no SI manager or the property writes nothing.
  uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  if (si) DvbSiManager_getProperty(si, kPropertyCurrentIds, ids);
  uint16_t onid = 0, tsid = 0, sid = ids[2];
  uint8_t tag = 0xFF;
  // The service id and tag come from the current carousel, the network and stream ids from the
  // property. On failure both are set again, since the call may have written part of its outputs.
  if (!si || getCurrentCarouselIds(si, &onid, &tsid, &sid, &tag) != 0) {
    sid = ids[2];
    tag = 0xFF;
  }
  const char *path = current ? (std::strlen(url) > 14 ? url + 14 : "") : url + 6;
  char head[64];
  std::snprintf(head, sizeof head, "dvb://%x.%x.%x.%x/", ids[0], ids[1], sid, tag);
  return head + std::string(path);
}

// Runs under the dvbcore lock and returns a descriptor or -1. The free slot is chosen first but
// marked used only once the open has succeeded, so a failed open has no slot to give back. Direct
// forms are tried first, then the stock application's address, then the carousels.
int openLocked(DSMCCManager *m, const char *url, int a, int mode, int tune) {
  FileTable *t = tableOf(m, true);
  if (!t) return -1;
  if (t->numOpened >= DSMCC_MAX_FILE_OPEN) {
    DVBC_LOG("%s\n[DSMCCManager_open] too many files opened!\n", kTag);
    return -1;
  }
  int fd = 0;
  // Takes the lowest free slot, so the number of a closed file is given out again by the next
  // open.
  for (int i = 0; i < DSMCC_MAX_FILE_OPEN && !fd; ++i)
    if (!(t->items[static_cast<size_t>(i)].flags & DSMCC_FILE_USED)) fd = i + 1;
  if (!fd) return -1;
  FileItem &item = t->items[static_cast<size_t>(fd - 1)];
  DvbSiManager *si = siOf(m);
  int32_t tuneState = 1;
  if (si && DvbSiManager_getProperty(si, kPropertyTuneState, &tuneState) == 0 && tuneState == 0)
    DVBC_LOG("%s[DSMCCManager_open] last changing TS not finished! you are about to open another URL?!\n", kTag);
  const int tm = static_cast<int>(sdk_time_getMs());

  std::string path, resource;
  if (!directForm(url, path, resource)) {
    DVBC_LOG("%s[DSMCCManager_open] path of '%.80s' refused\n", kTag, url);
    return -1;
  }
  // A direct open does not touch the flash: the file is opened by the first DSMCCManager_poll. A
  // descriptor returned here therefore does not show that the file exists.
  if (!path.empty()) {
    item = FileItem{};
    item.flags = DSMCC_FILE_USED | DSMCC_FILE_DIRECT;
    item.path = path;
    if (!resource.empty()) {
      char *data = nullptr;
      int length = 0;
      // A resource that does not load is no failure of the open; the descriptor then depends on
      // the flash file alone.
      if (sdk_rdfs_load(resource.c_str(), RDFS_TYPE_UI, &data, &length) == 0 && data && length > 0) {
        item.resource = data;
        item.resourceLeft = item.resourceSize = length;
      }
    }
    ++t->numOpened;
    if (startsWith(url, "brlcache://"))
      DVBC_LOG("%s\n[DSMCCManager_open] (tm=%d) file opened directly, id = %d, path='%s'\n", kTag, tm, fd, path.c_str());
    else
      DVBC_LOG("%s\n[DSMCCManager_open] (tm=%d) file opened directly, id = %d\n", kTag, tm, fd);
    return fd;
  }
  // Declared outside the block because url points into it until the function returns.
  std::string stock;
  if (startsWith(url, "dvb://stock")) {
    // The stock application's entry page: its carousel's address and its initial path.
    const DvbAitApp *app = getAppByType(m, DSMCC_APP_TYPE_STOCK);
    if (!app) {
      DVBC_LOG("%s[DSMCCManager_open] no stock application\n", kTag);
      return -1;
    }
    char ids[48];
    std::snprintf(ids, sizeof ids, "dvb://%x.%x.%x.%x", app->original_network_id, app->transport_stream_id,
                  app->service_id, app->component_tag);
    const char *location = app->location && *app->location ? app->location : "/index.htm";
    stock = std::string(ids) + (*location == '/' ? "" : "/") + location;
    url = stock.c_str();
  }
  std::string rebuilt = currentUrl(m, url);
  const char *address = rebuilt.empty() ? url : rebuilt.c_str();
  // An address rebuilt from the current ids skips the tune decision. Otherwise judgeTune gets the
  // address's own ids, provided the caller passed `tune`, an SI manager is there and the address
  // parsed.
  if (rebuilt.empty()) {
    uint16_t onid, tsid, sid;
    uint8_t tag;
    const int parsed = dsmcc_parseDvbUrl(address, &onid, &tsid, &sid, &tag);
    if (tune && si && parsed >= 0) judgeTune(si, onid, tsid, sid, parsed == 1 ? 1 : 0);
  }
  DSMCCOCCtrl **table = nullptr;
  int count = 0;
  DSMCCManager_getCarousels(m, &table, &count);
  // The object carousels are asked in table order and the first to answer with a positive id gets
  // the file. Zero or a negative answer only moves on to the next one.
  for (int i = 0; i < count; ++i) {
    DSMCCOCCtrl *c = table[i];
    if (!c || c->carousel_type != DSMCC_CAROUSEL_TYPE_OC) continue;
    const int id = DSMCCOCCtrl_open(c, address, mode);
    (void)a;
    if (id <= 0) continue;
    item = FileItem{};
    item.flags = DSMCC_FILE_USED;
    item.carousel = c;
    item.handle = id;
    ++t->numOpened;
    DVBC_LOG("%s\n[DSMCCManager_open] (tm=%d) file opened, id = %d\n", kTag, tm, fd);
    return fd;
  }
  if (count == 0) DVBC_LOG("%s[DSMCCManager_open]no define HAVE_STANDALONE_DSMCC!!\n", kTag);
  return -1;
}

}  // namespace

extern "C" int DSMCCManager_open(DSMCCManager *m, const char *url, int a, int mode, int tune) {
  // strnlen reads at most 2049 bytes, so a text without an end is not followed further; 2048
  // characters are still accepted.
  if (!m || !url || strnlen(url, kUrlMax + 1) > kUrlMax) return -1;
  dvbcore::CoreGuard core;
  return openLocked(m, url, a, mode, tune);
}

extern "C" int DSMCCManager_close(DSMCCManager *m, int fd) {
  if (fd == -1) {
    DVBC_LOG("%sinvalid fd!!\n", kTag);
    return -1;
  }
  if (fd < 1 || fd > DSMCC_MAX_FILE_OPEN) return -1;
  dvbcore::CoreGuard core;
  FileTable *t = tableOf(m, false);
  FileItem *item = itemOf(m, fd);
  if (!t || !item) {
    DVBC_LOG("%s[DSMCCManager_close] file item not used?! fd=%d\n", kTag, fd);
    return -1;
  }
  // This must come before freeItem, which wipes the carousel and its file id. A dead slot has no
  // carousel left to tell and is just freed.
  if (!(item->flags & (DSMCC_FILE_DIRECT | DSMCC_FILE_DEAD)) && item->carousel)
    DSMCCOCCtrl_close(item->carousel, item->handle);
  freeItem(*t, *item);
  return 0;
}

// An unused or dead descriptor gives 0 here, not the -1 of DSMCCManager_poll; -1 stands for a null
// path on a carousel file.
extern "C" int DSMCCManager_send(DSMCCManager *m, int fd, const char *path, int) {
  dvbcore::CoreGuard core;
  FileItem *item = itemOf(m, fd);
  if (!item || (item->flags & DSMCC_FILE_DEAD)) {
    DVBC_LOG("%s[DSMCCManager_send] file item not used! fd=%d\n", kTag, fd);
    return 0;
  }
  // A direct file had its path fixed at the open, so there is nothing to send and the call reports
  // success.
  if (item->flags & DSMCC_FILE_DIRECT) return 1;
  return path ? DSMCCOCCtrl_send(item->carousel, item->handle, path) : -1;
}

// For a direct file a positive answer is the flash descriptor itself, or 1 when only the built-in
// resource can be read.
extern "C" int DSMCCManager_poll(DSMCCManager *m, int fd) {
  dvbcore::CoreGuard core;
  FileItem *item = itemOf(m, fd);
  if (!item || (item->flags & DSMCC_FILE_DEAD)) {
    DVBC_LOG("%s[DSMCCManager_poll] unknown fd=%d \n", kTag, fd);
    return -1;
  }
  if (!(item->flags & DSMCC_FILE_DIRECT)) return DSMCCOCCtrl_poll(item->carousel, item->handle);
  // Opens the flash file on the first poll. After a failure handle stays at or below 0, so the
  // next poll tries again.
  if (item->handle <= 0) item->handle = sdk_ffs_file_open(item->path.c_str(), "r");
  if (item->handle > 0) return item->handle;
  // Once the resource is read to its end this no longer holds, and the poll answers with a
  // negative value.
  if (item->resource && item->resourceLeft > 0) {
    DVBC_LOG("%s[DSMCCManager_poll]  reading file in rdfs! size=%d \n", kTag, item->resourceLeft);
    return 1;
  }
  return item->handle < 0 ? item->handle : -1;
}

extern "C" int DSMCCManager_recv(DSMCCManager *m, int fd, void *buffer, int length) {
  dvbcore::CoreGuard core;
  FileItem *item = itemOf(m, fd);
  if (!item) return 0;
  if (item->flags & DSMCC_FILE_DEAD) return -1;
  if (!buffer || length <= 0) return 0;
  if (!(item->flags & DSMCC_FILE_DIRECT)) return DSMCCOCCtrl_recv(item->carousel, item->handle, buffer, length);
  // The resource serves only while no flash file is open. For 5000 bytes read in pieces of 4096,
  // the first call copies 4096 from offset 0, the second 904 from offset 4096, and the third
  // returns 0.
  if (item->handle <= 0 && item->resource) {
    const int n = std::min(length, item->resourceLeft);
    std::memcpy(buffer, item->resource + (item->resourceSize - item->resourceLeft), static_cast<size_t>(n));
    item->resourceLeft -= n;
    return n;
  }
  // Reading does not open the flash file: before a poll has done so, a direct file without a
  // resource gives -1.
  return item->handle > 0 ? sdk_ffs_file_read(item->handle, buffer, length) : -1;
}

extern "C" int DSMCCManager_getSize(DSMCCManager *m, int fd) {
  dvbcore::CoreGuard core;
  FileItem *item = itemOf(m, fd);
  if (!item || (item->flags & DSMCC_FILE_DEAD)) return -1;
  if (!(item->flags & DSMCC_FILE_DIRECT)) return DSMCCOCCtrl_getSize(item->carousel, item->handle);
  // Like reading, this needs an earlier poll for a flash file. A resource reports its full size,
  // however much of it has been read.
  if (item->handle > 0) return sdk_ffs_file_size(item->handle);
  return item->resource ? item->resourceSize : -1;
}

extern "C" int DSMCCManager_isFileValid(DSMCCManager *m, int fd) {
  dvbcore::CoreGuard core;
  FileItem *item = itemOf(m, fd);
  // Says only that the descriptor is taken and its carousel still there, not that any data has
  // arrived.
  return item && !(item->flags & DSMCC_FILE_DEAD) ? 1 : 0;
}

extern "C" int DSMCCManager_openedFiles(DSMCCManager *m) {
  dvbcore::CoreGuard core;
  FileTable *t = tableOf(m, false);
  return t ? t->numOpened : 0;
}

// Cuts every manager's descriptors loose from a carousel that is going away, without calling into
// it. The slots stay used: later calls get the dead answers, and the holder still has to close
// each descriptor.
extern "C" void DSMCCManager_carouselGone(DSMCCOCCtrl *carousel) {
  if (!carousel) return;
  dvbcore::CoreGuard core;
  for (auto &t : g_tables)
    for (FileItem &item : t->items)
      if ((item.flags & DSMCC_FILE_USED) && !(item.flags & DSMCC_FILE_DIRECT) && item.carousel == carousel) {
        item.flags |= DSMCC_FILE_DEAD;
        item.carousel = nullptr;
        item.handle = 0;
      }
}

extern "C" void DSMCCManager_forgetFiles(DSMCCManager *m) {
  if (!m) return;
  // compare_exchange_strong overwrites its first argument when the values differ, hence the copy.
  // The server's manager is emptied only if it is this one.
  DSMCCManager *expected = m;
  g_server.compare_exchange_strong(expected, nullptr);
  dvbcore::CoreGuard core;
  for (auto it = g_tables.begin(); it != g_tables.end(); ++it) {
    if ((*it)->manager != m) continue;
    for (FileItem &item : (*it)->items)
      if ((item.flags & DSMCC_FILE_DIRECT) && item.handle > 0) sdk_ffs_file_close(item.handle);
    // Erasing invalidates the iterator, so the function returns at once; tableOf keeps a single
    // table for each manager.
    g_tables.erase(it);
    return;
  }
}

// ---- The carousel file server ----

extern "C" int dsmcc_server_start(const char *url, int a, int type) {
  DVBC_LOG("%s start! url='%.300s' \n", kServer, url ? url : "");
  DSMCCManager *m = g_server.load();
  // The first start adopts the global manager and later starts keep it. If there was none, null is
  // stored and the next start asks again.
  if (!m) {
    m = DSMCCManager_getHandle();
    g_server.store(m);
  }
  if (!m || !url) return -1;
  // The last argument lets the open decide on tuning, which partsOpen does not.
  const int fd = DSMCCManager_open(m, url, a, type, 1);
  DVBC_LOG("%s  open '%.300s', returned %d, type=%d \n", kServer, url, fd, type);
  return fd;
}

extern "C" int dsmcc_server_close(int fd) {
  DSMCCManager *m = g_server.load();
  if (!m) return -1;
  // The result is dropped: closing a descriptor that is not in use still returns 0, and only a
  // server without a manager gives -1.
  DSMCCManager_close(m, fd);
  DVBC_LOG("%s 'socket' %d closed... \n", kServer, fd);
  return 0;
}

extern "C" int dsmcc_server_send(int fd, const char *text, int length) {
  DSMCCManager *m = g_server.load();
  if (!m) return -1;
  char path[DSMCC_SERVER_PATH_MAX + 1];
  // Only the path taken out of the request text goes to the manager. For a request that gives
  // none, at most 1024 bytes are dumped to the log.
  if (dsmcc_server_requestPath(text, length, path, sizeof path) < 0) {
    if (text && length > 0) sdk_hexdump("dsmcc_server_send", text, std::min(length, 1024));
    DVBC_LOG("%sdsmcc_server_send!!\n", kServer);
    return -1;
  }
  return DSMCCManager_send(m, fd, path, static_cast<int>(std::strlen(path)));
}

extern "C" int dsmcc_server_recv(int fd, void *buffer, int length) {
  DSMCCManager *m = g_server.load();
  return m ? DSMCCManager_recv(m, fd, buffer, length) : -1;
}

extern "C" int dsmcc_server_poll(int fd) {
  DSMCCManager *m = g_server.load();
  return m ? DSMCCManager_poll(m, fd) : -1;
}

extern "C" int dsmcc_server_getSize(int fd) {
  DSMCCManager *m = g_server.load();
  return m ? DSMCCManager_getSize(m, fd) : -1;
}

// Only the link to the manager is cut; files still open stay in that manager's table.
extern "C" void dsmcc_server_reset(void) { g_server.store(nullptr); }

// ---- Seam entries ----

namespace {

intptr_t asInt(uintptr_t v) { return static_cast<intptr_t>(v); }
// Widened through the signed type, so -1 becomes all bits set and reads as -1 again when the
// caller converts it back.
uintptr_t answer(int v) { return static_cast<uintptr_t>(static_cast<intptr_t>(v)); }

// The length is capped while it is still pointer-wide. Narrowed first, a 64-bit 0x100000010 would
// turn into 16.
uintptr_t slotSend(uintptr_t fd, uintptr_t text, uintptr_t length, uintptr_t, uintptr_t, uintptr_t) {
  return answer(dsmcc_server_send(static_cast<int>(asInt(fd)), reinterpret_cast<const char *>(text),
                                  static_cast<int>(std::min<intptr_t>(asInt(length), 1 << 20))));
}
uintptr_t slotClose(uintptr_t fd, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return answer(dsmcc_server_close(static_cast<int>(asInt(fd))));
}
uintptr_t slotSize(uintptr_t fd, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return answer(dsmcc_server_getSize(static_cast<int>(asInt(fd))));
}
uintptr_t slotRecv(uintptr_t fd, uintptr_t buffer, uintptr_t length, uintptr_t, uintptr_t, uintptr_t) {
  return answer(dsmcc_server_recv(static_cast<int>(asInt(fd)), reinterpret_cast<void *>(buffer),
                                  static_cast<int>(std::min<intptr_t>(asInt(length), 1 << 30))));
}
uintptr_t slotStart(uintptr_t url, uintptr_t a, uintptr_t type, uintptr_t, uintptr_t, uintptr_t) {
  return answer(dsmcc_server_start(reinterpret_cast<const char *>(url), static_cast<int>(asInt(a)),
                                   static_cast<int>(asInt(type))));
}
uintptr_t slotPoll(uintptr_t fd, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return answer(dsmcc_server_poll(static_cast<int>(asInt(fd))));
}
uintptr_t slotParse(uintptr_t url, uintptr_t onid, uintptr_t tsid, uintptr_t sid, uintptr_t tag, uintptr_t) {
  return answer(dsmcc_parseDvbUrl(reinterpret_cast<const char *>(url), reinterpret_cast<uint16_t *>(onid),
                                  reinterpret_cast<uint16_t *>(tsid), reinterpret_cast<uint16_t *>(sid),
                                  reinterpret_cast<uint8_t *>(tag)));
}

}  // namespace

// A slot another module filled first (a test's own file server preloaded into the box) is left
// to it; only the slots filled here are emptied again.
static std::atomic<bool> g_filled[DVBCORE_INTERFACE_SLOTS];

extern "C" void dsmcc_file_install(int on) {
  const std::pair<int, DvbcLateSlotFn> slots[] = {{21, slotSend},  {22, slotClose}, {23, slotSize}, {24, slotRecv},
                                                  {25, slotStart}, {27, slotPoll},  {49, slotParse}};
  for (const auto &[slot, fn] : slots) {
    // A repeated install finds the slots filled and passes over them, so the marks in g_filled
    // from the first one remain.
    if (on && !dvbcore_lateSlotFilled(slot)) {
      g_filled[slot] = dvbcore_setLateSlot(slot, fn) == 1;
    } else if (!on && g_filled[slot].exchange(false)) {
      dvbcore_setLateSlot(slot, nullptr);
    }
  }
  if (!on) dsmcc_server_reset();
}

namespace {

DSMCCManager *managerOf(void *dsmcc) { return static_cast<DSMCCManager *>(dsmcc); }

int partsParse(const char *address, uint16_t ids[4]) {
  uint8_t tag = 0xFF;
  const int r = dsmcc_parseDvbUrl(address, &ids[0], &ids[1], &ids[2], &tag);
  ids[3] = tag;
  // Folds the parser's non-negative results into 0, so the difference openLocked sees between 1
  // and the others is lost here. The tag stays 0xFF unless the parser writes one.
  return r >= 0 ? 0 : -1;
}
// The SI engine gives the address's host part: the carousel's root is opened, its path sent.
int partsOpen(void *dsmcc, const char *host, int port) {
  if (!host) return -1;
  const std::string url = std::string("dvb://") + host + "/";
  return DSMCCManager_open(managerOf(dsmcc), url.c_str(), port, 0, 0);
}
int partsSend(void *dsmcc, int fd, const char *path) {
  return DSMCCManager_send(managerOf(dsmcc), fd, path, path ? static_cast<int>(std::strlen(path)) : 0);
}
int partsPoll(void *dsmcc, int fd) { return DSMCCManager_poll(managerOf(dsmcc), fd); }
// The answer is that of DSMCCManager_isFileValid: 1 as long as the descriptor is alive, even
// before any data can be read.
int partsReady(void *dsmcc, int fd) { return DSMCCManager_isFileValid(managerOf(dsmcc), fd); }
int partsRecv(void *dsmcc, int fd, void *buffer, int length) {
  return DSMCCManager_recv(managerOf(dsmcc), fd, buffer, length);
}
int partsClose(void *dsmcc, int fd) { return DSMCCManager_close(managerOf(dsmcc), fd); }

}  // namespace

// Touches only the file entries of the table, so the caller can fill the rest before or after.
// With `on` 0 they become null, whoever had set them.
extern "C" void dsmcc_file_fillParts(DvbSiPartsNeighbour *p, int on) {
  if (!p) return;
  p->dsmccParseDvbUrl = on ? partsParse : nullptr;
  p->dsmccOpen = on ? partsOpen : nullptr;
  p->dsmccSend = on ? partsSend : nullptr;
  p->dsmccPoll = on ? partsPoll : nullptr;
  p->dsmccFileReady = on ? partsReady : nullptr;
  p->dsmccRecv = on ? partsRecv : nullptr;
  p->dsmccClose = on ? partsClose : nullptr;
}
