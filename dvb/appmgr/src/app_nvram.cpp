// The application NVRAM store: the start-up scan that checks every record, first-fit
// allocation with compaction by moving records sector by sector, and the open, read, write,
// erase and close calls on the one open record. Every change goes through the porting
// layer's erase and burn; a failure there is returned to the caller and the sectors it
// touched stay marked as needing an erase.
#include "app_nvram.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_download_entries.h"
#include "app_text.h"
#include "sdk_digest.h"
#include "tavrix_porting.h"

namespace {

constexpr uint8_t kFree = 0;
constexpr uint8_t kHead = 1;
constexpr uint8_t kContinuation = 3;
constexpr uint8_t kRoleMask = 3;
constexpr uint8_t kOpen = 0x80;
constexpr uint32_t kErasedSize = 0xFFFFFFFFu;
constexpr size_t kNameLimit = APP_NVRAM_NAME_ROOM - 1;

AppManagerNvram *gStore = nullptr;

uint32_t readBig32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

unsigned addr(const void *p) { return unsigned(uintptr_t(p)); }

// A usable store: a region with sectors long enough for a head.
AppManagerNvram *store() {
  return gStore != nullptr && gStore->base != nullptr && gStore->sectorCount > 0 ? gStore : nullptr;
}

uint8_t *sectorAt(const AppManagerNvram *s, int index) { return s->base + size_t(index) * size_t(s->sectorLength); }
uint8_t *regionEnd(const AppManagerNvram *s) { return sectorAt(s, s->sectorCount); }

// The sector index of an address at a sector start inside the region, or -1.
int sectorIndex(const AppManagerNvram *s, const uint8_t *address) {
  if (address < s->base || address >= regionEnd(s)) return -1;
  size_t offset = size_t(address - s->base);
  if (offset % size_t(s->sectorLength) != 0) return -1;
  return int(offset / size_t(s->sectorLength));
}

// The record's name from its head, cut at 21 characters.
std::string nameAt(const uint8_t *head) {
  const char *name = reinterpret_cast<const char *>(head + 10);
  return std::string(name, strnlen(name, kNameLimit));
}

int sectorsFor(const AppManagerNvram *s, int64_t size) {
  return int((size + APP_NVRAM_HEAD_SIZE + s->sectorLength - 1) / s->sectorLength);
}

// Sectors of the record whose head is at index: the head and its continuation sectors.
int recordLength(const AppManagerNvram *s, int index) {
  if (index < 0 || index >= s->sectorCount || (s->state[index] & kRoleMask) != kHead) return 0;
  int n = 1;
  while (index + n < s->sectorCount && (s->state[index + n] & kRoleMask) == kContinuation) ++n;
  return n;
}

int freeRun(const AppManagerNvram *s, int index) {
  int n = 0;
  while (index + n < s->sectorCount && s->state[index + n] == kFree) ++n;
  return n;
}

int nextFree(const AppManagerNvram *s, int index) {
  while (index < s->sectorCount && s->state[index] != kFree) ++index;
  return index;
}

// The length of the record that ends right before index (its head counted).
int recordEndingBefore(const AppManagerNvram *s, int index) {
  int n = 0, i = index - 1;
  while (i >= 0 && (s->state[i] & kRoleMask) == kContinuation) --i, ++n;
  return i >= 0 && (s->state[i] & kRoleMask) == kHead ? n + 1 : 0;
}

bool eraseRange(uint8_t *address, int length) { return tavrix_porting_nvram_erase(address, length) > 0; }
bool burnRange(uint8_t *address, const void *data, int length) {
  return tavrix_porting_nvram_burn(address, data, length, TAVRIX_NVRAM_BURN_PROGRAM) >= 0;
}

void scan(AppManagerNvram *s) {
  const int L = s->sectorLength;
  std::vector<std::string> names;
  uint8_t *end = regionEnd(s);
  int index = 0, left = s->sectorCount;
  while (index < s->sectorCount) {
    uint8_t *p = sectorAt(s, index);
    uint32_t size = readBig32(p + 5);
    if (p[0] != APP_NVRAM_TYPE_APP || size == kErasedSize || size > uint32_t(end - p - APP_NVRAM_HEAD_SIZE)) {
      ++index, --left;
      continue;
    }
    int k = sectorsFor(s, size);
    if (k < 1 || k > left) {
      ++index, --left;
      continue;
    }
    uint32_t stored = readBig32(p + 1);
    uint32_t crc = sdk_crc32_update(0, p + APP_NVRAM_HEAD_SIZE, size);
    std::string name = nameAt(p);
    bool second = false;
    for (const std::string &seen : names) second = second || strcasecmp(seen.c_str(), name.c_str()) == 0;
    if (crc != stored) {
      APPMGR_LOG("APPMANAGER_NVRAM This file is destroyed. old crc32[%d], new crc32[%d]\n", int(stored), int(crc));
    } else if (second) {
      // A kill while a record was moved leaves two copies: the first one by address counts.
      APPMGR_LOG("APPMANAGER_NVRAM addr:0x%x filename=%s is a second copy, its sectors are free\n", addr(p), name.c_str());
    } else {
      s->state[index] = kHead;
      for (int i = 1; i < k; ++i) s->state[index + i] = kContinuation;
      s->used += k;
      names.push_back(name);
      APPMGR_LOG("APPMANAGER_NVRAM addr:0x%x, appid=%d,crc32=%d,size=%d[0x%08x],filename=%s\n", addr(p), p[0],
                 int(stored), int(size), unsigned(k * L), name.c_str());
    }
    index += k, left -= k;
  }
}

// The registry's way to drop a package copy: open it by name, erase it, close it.
void erasePackage(const char *name) {
  uint8_t *record = AppManagerNvram_openFile(name, APP_NVRAM_TYPE_APP, nullptr, nullptr);
  if (record == nullptr) return;
  AppManagerNvram_erase(record);
  AppManagerNvram_close(record);
}

void installEntry(bool on) {
  AppDownloadEntries entries = appmgr_downloadEntries();
  entries.eraseNvramPackage = on ? erasePackage : nullptr;
  appmgr_setDownloadEntries(&entries);
}

void destroy() {
  if (gStore == nullptr) return;
  installEntry(false);
  DVBC_FREE(gStore->state);
  DVBC_FREE(gStore->eraseState);
  DVBC_FREE(gStore);
  gStore = nullptr;
}

// Moves count sectors from source to destination in increasing order through one sector
// buffer. False when a burn failed: a record whose first sector had not moved yet stays
// where it was; one cut in the middle is lost (its head is gone) and its sectors are freed.
bool moveRecord(AppManagerNvram *s, uint8_t *buffer, int source, int destination, int count) {
  const int L = s->sectorLength;
  APPMGR_LOG("APPMANAGER_NVRAM move %d sectors from 0x%x to 0x%x\n", count, addr(sectorAt(s, source)),
             addr(sectorAt(s, destination)));
  for (int i = 0; i < count; ++i) {
    int from = source + i, to = destination + i;
    std::memcpy(buffer, sectorAt(s, from), size_t(L));
    if (s->eraseState[to] == 1) {
      if (eraseRange(sectorAt(s, to), L))
        s->eraseState[to] = 0;
    }
    bool burnt = s->eraseState[to] == 0 && burnRange(sectorAt(s, to), buffer, L);
    s->eraseState[to] = 1;
    if (!burnt) {
      APPMGR_LOG("[AppManagerNvram_getNvram]move to 0x%x failed!!!\n", addr(sectorAt(s, to)));
      if (i == 0) return false;
      for (int j = 0; j < i; ++j) s->state[destination + j] = kFree;
      for (int j = i; j < count; ++j) s->state[source + j] = kFree;
      s->used -= count;
      return false;
    }
    if (eraseRange(sectorAt(s, from), L)) s->eraseState[from] = 0;
    s->state[to] = s->state[from];
    s->state[from] &= uint8_t(~kRoleMask);
  }
  return true;
}

// Compaction, one move per pass, until a run of need free sectors exists: its first sector,
// or -1.
int compact(AppManagerNvram *s, int need) {
  std::vector<uint8_t> buffer(size_t(s->sectorLength));
  const int N = s->sectorCount;
  int start = 0;
  // Every pass moves a record towards a longer free run; the bound only guards the loop.
  for (int pass = 0; pass < 4 * N + 4; ++pass) {
    int f1 = nextFree(s, start);
    start = f1;
    int run1 = freeRun(s, f1);
    if (run1 >= need) return f1;
    int rec1 = recordLength(s, f1 + run1);
    int f2 = nextFree(s, f1 + run1 + rec1);
    int run2 = freeRun(s, f2);
    if (run2 >= need) return f2;
    if (run1 == 0 || run2 == 0) return -1;
    int rec2 = recordLength(s, f2 + run2);
    int back2 = recordEndingBefore(s, f2);
    int pb2 = f2 - back2;
    int from, to, count;
    if (pb2 == f1 + run1) {
      from = pb2, to = f1, count = back2;
    } else if (run2 > run1) {
      if (back2 > rec2 && back2 <= run1)
        from = pb2, to = f1, count = back2;
      else if (rec2 > 0 && rec2 <= run1)
        from = f2 + run2, to = f1, count = rec2;
      else if (back2 <= run2)
        from = pb2, to = f2 + run2 - back2, count = back2;
      else
        from = f1 + run1, to = f1, count = rec1;
    } else if (rec1 <= run2) {
      from = f1 + run1, to = f2 + run2 - rec1, count = rec1;
    } else {
      from = f1 + run1, to = f1, count = rec1;
    }
    if (count <= 0 || !moveRecord(s, buffer.data(), from, to, count)) return -1;
  }
  return -1;
}

bool isOpenRecord(const AppManagerNvram *s, const uint8_t *address) {
  return address != nullptr && s->openAddress == address;
}

// Marks or unmarks the open record's sectors.
void markOpen(AppManagerNvram *s, int first, int count, bool on) {
  for (int i = 0; i < count; ++i) {
    if (on)
      s->state[first + i] |= kOpen;
    else
      s->state[first + i] &= uint8_t(~kOpen);
  }
}

}  // namespace

extern "C" {

int AppManagerNvram_init(int mode) {
  if (mode != 1) {
    destroy();
    return 1;
  }
  destroy();
  auto *s = static_cast<AppManagerNvram *>(DVBC_CALLOC(1, sizeof(AppManagerNvram)));
  if (s == nullptr) return 0;
  void *base = nullptr;
  int count = 0, length = 0;
  tavrix_porting_nvram_info(&base, &count, &length, APP_NVRAM_KIND);
  APPMGR_LOG("APPMANAGER_NVRAM start_addr:0x%x, sec_num:%d, sec_len:%d\n", addr(base), count, length);
  // Without a region (or with sectors too short for a head) every call fails.
  if (base != nullptr && count > 0 && length > APP_NVRAM_HEAD_SIZE) {
    s->base = static_cast<uint8_t *>(base);
    s->sectorCount = count;
    s->sectorLength = length;
  }
  s->state = static_cast<uint8_t *>(DVBC_CALLOC(size_t(s->sectorCount) + 1, 1));
  s->eraseState = static_cast<uint8_t *>(DVBC_CALLOC(size_t(s->sectorCount) + 1, 1));
  gStore = s;
  if (s->state == nullptr || s->eraseState == nullptr) {
    destroy();
    return 0;
  }
  std::memset(s->eraseState, 1, size_t(s->sectorCount));
  if (store() != nullptr) scan(s);
  installEntry(true);
  return 1;
}

AppManagerNvram *AppManagerNvram_getHandle(void) { return gStore; }

int AppManagerNvram_getSectionLength(void) {
  AppManagerNvram *s = store();
  return s ? s->sectorLength : 0;
}

int AppManagerNvram_getTotalSpace(void) {
  AppManagerNvram *s = store();
  return s ? s->sectorCount * s->sectorLength : 0;
}

int AppManagerNvram_getFreeSpace(void) {
  AppManagerNvram *s = store();
  return s ? (s->sectorCount - s->used) * s->sectorLength : 0;
}

uint8_t *AppManagerNvram_getNvram(int size, int *reserved) {
  AppManagerNvram *s = store();
  if (s == nullptr || s->openAddress != nullptr || size < 1) return nullptr;
  int need = sectorsFor(s, size);
  if (s->sectorCount - s->used < need) return nullptr;
  int run = 0;
  for (int i = 0; i < s->sectorCount; ++i) {
    run = s->state[i] == kFree ? run + 1 : 0;
    if (run == need) {
      uint8_t *found = sectorAt(s, i - need + 1);
      if (reserved) *reserved = need * s->sectorLength;
      APPMGR_LOG("APPMANAGER_NVRAM getNvram addr = 0x%x\n", addr(found));
      return found;
    }
  }
  int at = compact(s, need);
  uint8_t *found = at >= 0 ? sectorAt(s, at) : nullptr;
  if (reserved) *reserved = need * s->sectorLength;
  APPMGR_LOG("APPMANAGER_NVRAM Nvram addr2 = 0x%x\n", addr(found));
  return found;
}

uint8_t *AppManagerNvram_openAddress(uint8_t *address, int length) {
  AppManagerNvram *s = store();
  if (s == nullptr || s->openAddress != nullptr || length <= 0 || length % s->sectorLength != 0) return nullptr;
  int first = sectorIndex(s, address);
  int count = length / s->sectorLength;
  if (first < 0 || count > s->sectorCount - first) return nullptr;
  markOpen(s, first, count, true);
  s->openAddress = address;
  s->openCount = count;
  s->position = 0;
  return address;
}

uint8_t *AppManagerNvram_openFile(const char *name, int type, uint32_t *crc, int *length) {
  AppManagerNvram *s = store();
  if (s == nullptr || name == nullptr) return nullptr;
  if (s->openAddress != nullptr) {
    DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER_NVRAM openFile me = 0x%x me->address = 0x%x me->openAddress = 0x%x\n",
                    addr(s), addr(s->base), addr(s->openAddress));
    return nullptr;
  }
  std::string wanted(name, strnlen(name, kNameLimit));
  for (int i = 0; i < s->sectorCount; ++i) {
    uint8_t *p = sectorAt(s, i);
    if (s->state[i] != kHead || p[0] != uint8_t(type) || strcasecmp(nameAt(p).c_str(), wanted.c_str()) != 0) continue;
    int count = recordLength(s, i);
    markOpen(s, i, count, true);
    s->openAddress = p;
    s->openCount = count;
    s->position = 0;
    if (crc) *crc = readBig32(p + 1);
    if (length) *length = int(readBig32(p + 5)) + APP_NVRAM_HEAD_SIZE;
    return p;
  }
  APPMGR_LOG("APPMANAGER_NVRAM openFile not found!\n");
  return nullptr;
}

uint8_t *AppManagerNvram_getByAppId(uint8_t *previous, int type, char *name) {
  AppManagerNvram *s = store();
  if (s == nullptr || s->openAddress != nullptr) return nullptr;
  int start = 0;
  if (previous != nullptr) {
    int at = sectorIndex(s, previous);
    if (at < 0) return nullptr;
    start = at + 1;
  }
  for (int i = start; i < s->sectorCount; ++i) {
    uint8_t *p = sectorAt(s, i);
    if (s->state[i] != kHead || p[0] != uint8_t(type)) continue;
    if (name) {
      std::string text = nameAt(p);
      std::memcpy(name, text.c_str(), text.size() + 1);
    }
    return p;
  }
  return nullptr;
}

int AppManagerNvram_close(uint8_t *address) {
  AppManagerNvram *s = store();
  if (s == nullptr || !isOpenRecord(s, address)) return 0;
  markOpen(s, sectorIndex(s, address), s->openCount, false);
  s->openAddress = nullptr;
  s->openCount = 0;
  s->position = 0;
  return 1;
}

int AppManagerNvram_getSize(void) {
  AppManagerNvram *s = store();
  if (s == nullptr || s->openAddress == nullptr) return 0;
  return int(readBig32(s->openAddress + 5));
}

int AppManagerNvram_write(uint8_t *address, const void *data, int length) {
  AppManagerNvram *s = store();
  if (s == nullptr || !isOpenRecord(s, address) || data == nullptr || length <= 0 || length % s->sectorLength != 0)
    return 0;
  const int L = s->sectorLength;
  int count = length / L;
  if (count > s->openCount - s->position) return 0;
  int first = sectorIndex(s, address) + s->position;
  bool needsErase = false;
  for (int i = first; i < first + count; ++i) {
    if (s->state[i] != kOpen) return 0;
    needsErase = needsErase || s->eraseState[i] == 1;
  }
  uint8_t *target = sectorAt(s, first);
  if (needsErase) {
    if (!eraseRange(target, length)) {
      APPMGR_LOG("[AppManagerNvram_write]erase ret == -1 !!!\n");
      return 0;
    }
    std::memset(s->eraseState + first, 0, size_t(count));
  }
  bool burnt = burnRange(target, data, length);
  APPMGR_LOG("APPMANAGER_NVRAM write first byte = %d\n", static_cast<const uint8_t *>(data)[0]);
  std::memset(s->eraseState + first, 1, size_t(count));
  if (!burnt) {
    APPMGR_LOG("[AppManagerNvram_write]ret == -1 !!!\n");
    return 0;
  }
  for (int i = first; i < first + count; ++i) s->state[i] |= (s->position == 0 && i == first) ? kHead : kContinuation;
  s->position += count;
  s->used += count;
  return length;
}

int AppManagerNvram_erase(uint8_t *address) {
  AppManagerNvram *s = store();
  if (s == nullptr || !isOpenRecord(s, address) || s->openCount == 0) return 0;
  int first = sectorIndex(s, address);
  int bytes = s->openCount * s->sectorLength;
  if (!eraseRange(address, bytes)) {
    APPMGR_LOG("[AppManagerNvram_erase]ret == -1!!!\n");
    return 0;
  }
  for (int i = first; i < first + s->openCount; ++i) {
    if (s->state[i] & 1) --s->used;
    s->state[i] &= uint8_t(~kRoleMask);
    s->eraseState[i] = 0;
  }
  APPMGR_LOG("APPMANAGER_NVRAM erease len = %d\n", bytes);
  return bytes;
}

int AppManagerNvram_read(uint8_t *address, int offset, void *buffer, int length) {
  AppManagerNvram *s = store();
  if (s == nullptr || !isOpenRecord(s, address) || buffer == nullptr || offset < 0 || length <= 0 ||
      offset % s->sectorLength != 0)
    return 0;
  if (int64_t(length) > regionEnd(s) - address - int64_t(offset)) return 0;
  std::memcpy(buffer, address + offset, size_t(length));
  return length;
}

int AppManagerNvram_read2(uint8_t *address, void *buffer, int length) {
  AppManagerNvram *s = store();
  if (s == nullptr || !isOpenRecord(s, address) || buffer == nullptr || length <= 0) return 0;
  int64_t size = readBig32(address + 5);
  // The data never reaches past the region, whatever the size field says.
  int64_t room = regionEnd(s) - address - APP_NVRAM_HEAD_SIZE;
  if (size > room) size = room;
  int64_t n = size - s->position;
  if (n <= 0) return 0;
  if (n > length) n = length;
  std::memcpy(buffer, address + APP_NVRAM_HEAD_SIZE + s->position, size_t(n));
  s->position += int(n);
  return int(n);
}

int AppManagerNvram_seek(uint8_t *address, int position) {
  AppManagerNvram *s = store();
  if (s == nullptr || !isOpenRecord(s, address) || position < 0) return -1;
  int64_t size = readBig32(address + 5);
  s->position = int(position < size ? position : size);
  return s->position;
}

}  // extern "C"
