// The registry file "appManager": the items to remember, written field by field (numbers
// little-endian, texts after their length without terminator) through the compressed record
// file, and read back at start-up, where expired items are dropped and lose their NVRAM
// package copies.
#include <cstring>
#include <vector>

#include "app_download_entries.h"
#include "app_registry_file.h"
#include "app_text.h"
#include "compress_file.h"
#include "sdk_time.h"

using namespace appmgr;

namespace {

constexpr const char *kFileName = "appManager";
constexpr uint8_t kVersion = 2;
// A record is below this; longer texts go as several records of at most this size.
constexpr size_t kChunk = COMPRESS_FILE_RECORD_CAPACITY - 1;
constexpr uint16_t kInlineLinkLimit = 7;

class Writer {
 public:
  explicit Writer(CompressFile *file) : file_(file) {}
  void bytes(const void *data, size_t length) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (length > 0) {
      size_t n = length < kChunk ? length : kChunk;
      compress_file_write(file_, p, int(n));
      p += n;
      length -= n;
    }
  }
  void u8(uint32_t v) {
    uint8_t b = uint8_t(v);
    bytes(&b, 1);
  }
  void u16(uint32_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes(b, 4);
  }
  // A text after its 2-byte length (1-byte with small), cut to what the length can say.
  void text(const char *t, bool small = false) {
    size_t n = std::strlen(textOf(t));
    size_t limit = small ? 0xFF : 0xFFFF;
    if (n > limit) n = limit;
    if (small)
      u8(uint32_t(n));
    else
      u16(uint32_t(n));
    if (n > 0) bytes(t, n);
  }

 private:
  CompressFile *file_;
};

// Reads the same records in the same sizes; after the first short read every later read
// fails, so an item cut by the end of the file keeps the fields read before.
class Reader {
 public:
  explicit Reader(CompressFile *file) : file_(file) {}
  bool ok() const { return ok_; }
  bool bytes(void *out, size_t length) {
    auto *p = static_cast<uint8_t *>(out);
    while (ok_ && length > 0) {
      size_t n = length < kChunk ? length : kChunk;
      if (compress_file_read(file_, p, int(n)) != int(n)) ok_ = false;
      p += n;
      length -= n;
    }
    return ok_;
  }
  uint32_t u8() {
    uint8_t b = 0;
    return bytes(&b, 1) ? b : 0;
  }
  uint32_t u16() {
    uint8_t b[2] = {};
    return bytes(b, 2) ? uint32_t(b[0]) | uint32_t(b[1]) << 8 : 0;
  }
  uint32_t u32() {
    uint8_t b[4] = {};
    return bytes(b, 4) ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24 : 0;
  }
  // A text of the given length into a text record (inline or heap, terminated).
  template <typename T>
  void textInto(T &t, size_t length) {
    std::vector<char> buffer(length);
    if (length > 0 && !bytes(buffer.data(), length)) return;
    setText(t, buffer.data(), length);
  }
  template <typename T>
  void text(T &t) {
    size_t n = u16();
    if (ok_) textInto(t, n);
  }
  // A heap text of the given length; null when the read failed or memory ran out.
  char *heapText(size_t length) {
    std::vector<char> buffer(length);
    if (length > 0 && !bytes(buffer.data(), length)) return nullptr;
    return DVBC_STRNDUP(buffer.data(), length);
  }

 private:
  CompressFile *file_;
  bool ok_ = true;
};

bool worthSaving(const AppRegItem *item) {
  return item->productId == 1 || item->productId == 2 || item->productId == 7 ||
         (item->flags & (APP_FLAG_KEY_APP | APP_FLAG_IN_NVRAM)) != 0;
}

void writeItem(Writer &w, const AppRegItem *item) {
  w.text(item->entry.text);
  w.text(item->exitpage.text);
  w.u16(item->numlks);
  for (uint16_t i = 0; i < item->numlks; ++i) {
    w.text(item->links[i]->linkname.text, true);
    w.text(item->links[i]->savedapx.text, true);
  }
  w.text(item->location.text);
  w.text(item->mainpage.text);
  w.text(item->currentTypeUrl.text);
  w.text(item->name.text);
  w.text(item->source.text);
  w.u16(item->numUrls);
  for (uint16_t i = 0; i < item->numUrls; ++i) w.text(item->urls[i]->url);
  for (int32_t v : item->endtime) w.u32(uint32_t(v));
  w.u16(item->numIrKeys);
  for (uint16_t i = 0; i < item->numIrKeys; ++i) {
    const AppIrKey *key = item->irkey_list[i];
    w.u16(key->keycode);
    w.u8(key->key_app);
    w.text(key->url.text);
  }
  w.u32(uint32_t(uint64_t(item->monitorInterval)));
  w.u32(uint32_t(item->size));
  w.u32(uint32_t(item->productId));
  w.u8(item->version[0]);
  w.u8(item->version[1]);
  w.u8(uint32_t(item->monitorType));
  w.u8(item->flags & APP_FLAG_STORAGE_MASK);
  w.u8((item->flags & APP_FLAG_PRIORITY_MASK) >> APP_FLAG_PRIORITY_SHIFT);
  w.u8((item->flags & APP_FLAG_EXITPROMPT) ? 1 : 0);
  w.u8((item->flags & APP_FLAG_KEY_APP) ? 1 : 0);
  w.u8((item->flags & APP_FLAG_IN_NVRAM) ? 1 : 0);
}

void setFlag(AppRegItem *item, uint32_t bit, bool on) {
  if (on)
    item->flags |= bit;
  else
    item->flags &= ~bit;
}

// Room for count entries of a fresh item: its inline slots up to inlineLimit entries, else a
// heap array of exactly count. False when there is nothing to read or memory runs out.
template <typename P>
bool makeRoom(P **&array, uint16_t &capacity, uint16_t count, uint16_t inlineLimit) {
  if (count == 0) return false;
  if (count <= inlineLimit) return true;
  auto **heap = static_cast<P **>(DVBC_CALLOC(count, sizeof(P *)));
  if (heap == nullptr) return false;
  array = heap;
  capacity = count;
  return true;
}

void readLinks(Reader &r, AppRegItem *item) {
  uint16_t count = uint16_t(r.u16());
  if (!r.ok() || !makeRoom(item->links, item->capLinks, count, kInlineLinkLimit)) return;
  for (uint16_t i = 0; i < count && r.ok(); ++i) {
    size_t n = r.u8();
    if (!r.ok()) break;
    AppRegLink *link = AppRegLink_new();
    if (link == nullptr) break;
    item->links[item->numlks++] = link;
    r.textInto(link->linkname, n);
    n = r.u8();
    if (r.ok()) r.textInto(link->savedapx, n);
    if (*textOf(link->savedapx.text) != '\0')
      APPMGR_LOG("APPMANAGER.AppMgrEngine_read reglink->savedapx:%s\n", link->savedapx.text);
  }
}

void readUrls(Reader &r, AppRegItem *item) {
  uint16_t count = uint16_t(r.u16());
  if (!r.ok() || !makeRoom(item->urls, item->capUrls, count, APP_URL_INLINE)) return;
  for (uint16_t i = 0; i < count && r.ok(); ++i) {
    size_t n = r.u16();
    if (!r.ok()) break;
    char *text = r.heapText(n);
    if (text == nullptr) break;
    auto *url = static_cast<AppUrl *>(DVBC_CALLOC(1, sizeof(AppUrl)));
    if (url == nullptr) {
      DVBC_FREE(text);
      break;
    }
    uint32_t ids = setNetworkAddress(item->parent, text);
    url->url = text;
    url->major_id = uint16_t(ids >> 16);
    url->minor_id = uint16_t(ids & 0xFFFF);
    url->protocol_type = AppMgr_urlKind(text);
    item->urls[item->numUrls++] = url;
  }
}

void readIrKeys(Reader &r, AppRegItem *item) {
  uint16_t count = uint16_t(r.u16());
  if (!r.ok() || count == 0) return;
  item->irkey_list = static_cast<AppIrKey **>(DVBC_CALLOC(count, sizeof(AppIrKey *)));
  if (item->irkey_list == nullptr) return;
  for (uint16_t i = 0; i < count && r.ok(); ++i) {
    uint16_t code = uint16_t(r.u16());
    uint8_t keyApp = uint8_t(r.u8());
    if (!r.ok()) break;
    auto *key = static_cast<AppIrKey *>(DVBC_CALLOC(1, sizeof(AppIrKey)));
    if (key == nullptr) break;
    key->owner = item;
    key->keycode = code;
    key->key_app = keyApp;
    key->url.text = key->url.room;
    item->irkey_list[item->numIrKeys++] = key;
    r.text(key->url);
  }
}

void readItem(Reader &r, AppRegItem *item, size_t entryLength) {
  r.textInto(item->entry, entryLength);
  r.text(item->exitpage);
  readLinks(r, item);
  r.text(item->location);
  r.text(item->mainpage);
  r.text(item->currentTypeUrl);
  r.text(item->name);
  r.text(item->source);
  readUrls(r, item);
  for (int32_t &v : item->endtime) v = int32_t(r.u32());
  readIrKeys(r, item);
  item->monitorInterval = int64_t(r.u32());
  item->size = int32_t(r.u32());
  item->productId = int32_t(r.u32());
  item->version[0] = uint8_t(r.u8());
  item->version[1] = uint8_t(r.u8());
  item->monitorType = int32_t(r.u8());
  item->flags = (item->flags & ~APP_FLAG_STORAGE_MASK) | (r.u8() & APP_FLAG_STORAGE_MASK);
  item->flags = (item->flags & ~APP_FLAG_PRIORITY_MASK) | ((r.u8() << APP_FLAG_PRIORITY_SHIFT) & APP_FLAG_PRIORITY_MASK);
  setFlag(item, APP_FLAG_EXITPROMPT, r.u8() != 0);
  setFlag(item, APP_FLAG_KEY_APP, r.u8() != 0);
  setFlag(item, APP_FLAG_IN_NVRAM, r.u8() != 0);
  item->flags |= APP_FLAG_SAVED;
}

// An expired application kept in the NVRAM loses its package copies there. Its host package
// file is left: the item has no id yet, so no file name of its own can be formed.
void dropNvramCopies(const AppRegItem *item) {
  if ((item->flags & APP_FLAG_STORAGE_MASK) != APP_STORAGE_NVRAM) return;
  const AppDownloadEntries &entries = appmgr_downloadEntries();
  for (uint16_t i = 0; i < item->numlks; ++i) {
    const char *name = textOf(item->links[i]->savedapx.text);
    if (*name == '\0') continue;
    APPMGR_LOG("APPMANAGER.AppMgrEngine_read erase expired nvram file %s\n", name);
    if (entries.eraseNvramPackage) entries.eraseNvramPackage(name);
  }
}

}  // namespace

extern "C" {

int AppMgrEngine_save(AppRegisterManager *registry) {
  APPMGR_LOG("APPMANAGER.AppMgrEngine_save in\n");
  if (registry == nullptr) return 0;
  CompressFile *file = compress_file_open(kFileName, "w", 1, 1);
  if (file == nullptr) return 0;
  APPMGR_LOG("APPMANAGER.AppMgrEngine_save\n");
  Writer w(file);
  w.u8(kVersion);
  w.u32(registry->configCrc);
  for (uint16_t i = 0; i < registry->numItems; ++i) {
    AppRegItem *item = registry->items[i];
    item->flags |= APP_FLAG_SAVED;
    if (worthSaving(item)) writeItem(w, item);
  }
  // A file that could not be written whole (no memory, a full disk) leaves the old one and
  // is reported as not saved.
  int written = compress_file_close(file);
  APPMGR_LOG("APPMANAGER.AppMgrEngine_save out\n");
  return written ? 1 : 0;
}

int AppMgrEngine_read(AppRegisterManager *registry) {
  if (registry == nullptr) return 0;
  CompressFile *file = compress_file_open(kFileName, "r", 1, 1);
  if (file == nullptr) return 0;
  Reader r(file);
  uint8_t version = uint8_t(r.u8());
  if (!r.ok() || version != kVersion) {
    compress_file_close(file);
    return 0;
  }
  uint32_t crc = r.u32();
  if (r.ok()) registry->configCrc = crc;
  while (r.ok()) {
    size_t entryLength = r.u16();
    if (!r.ok()) break;
    AppRegItem *item = AppRegItem_new(registry);
    if (item == nullptr) break;
    readItem(r, item, entryLength);
    if (checkExpired(item) >= 0) {
      AppRegItem *kept = registerManagerAdd(registry, item, 0, 0);
      if (kept == item) {
        item->drvid = addSourceLocation(registry, item->source.text, item->location.text);
        continue;
      }
    } else {
      dropNvramCopies(item);
    }
    AppRegItem_delete(item);
  }
  compress_file_close(file);
  return 1;
}

int checkExpired(const AppRegItem *item) {
  if (item == nullptr) return 0;
  // An item's end is a date and time of the box's day (its zone), as packages write it; the
  // clock keeps UTC, so the comparison is made in local seconds.
  int64_t now = sdk_time_getWallClock(nullptr) + sdk_getTimeZone();
  SdkTm end{};
  std::memcpy(&end, item->endtime, sizeof end);
  int64_t endSeconds = sdk_mktime(&end);
  APPMGR_LOG("APPMANAGER.checkExpired systime = %lld, endtime:%lld, endtime-sysTime=%lld\n", (long long)now,
             (long long)endSeconds, (long long)(endSeconds - now));
  return now < endSeconds ? item->monitorType : -1;
}

}  // extern "C"
