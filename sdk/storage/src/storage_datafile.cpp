// The data-file object behind the settings store (see storage_datafile.h).
//
// Threads and locks: every record operation runs under the object's recursive lock (`lock`).
// The writer thread takes that lock only to encode the file into memory and to clear or set the
// dirty flag; the disk work (backup copy, temporary file, fsync, rename) runs outside it, so a
// reader never waits for the disk. `ioLock` keeps two writes of one file apart (the writer's
// pass and a flush asked for by a test or by shutdown); it is always taken before `lock`.
#include "storage_datafile.h"

#include "sdk_file.h"
#include "sdk_print.h"
#include "sdk_time.h"
#include "storage_format.h"
#include "storage_log.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

using namespace storage;

char *copyBytes(const void *data, size_t length, bool terminate) {
  auto *copy = static_cast<char *>(std::malloc(length + (terminate ? 1 : 0) + (length == 0 ? 1 : 0)));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, data, length);
  if (terminate) copy[length] = '\0';
  return copy;
}

int32_t itemSize(const StorageDataItem &item) {
  switch (item.type) {
    case kTypeInt: return item.nameLength + 7;
    case kTypeString:
    case kTypeBytes: return item.nameLength + item.length + 5;
    default:
      STORAGE_LOG(7, "[StorageDataFile_getItemSize] may not happen, fault error!\n");
      return 0;
  }
}

bool defaultsMode(const StorageDataFile *file) { return (file->flags & kFlagDefaults) != 0; }

void freeItem(StorageDataItem &item) {
  std::free(item.name);
  std::free(item.data);
  item.name = nullptr;
  item.data = nullptr;
}

// Binary search by key: the record, or null with the insertion position in *at.
StorageDataItem *findByKey(StorageDataFile *file, int32_t key, size_t *at = nullptr) {
  auto it = std::lower_bound(file->items.begin(), file->items.end(), key,
                             [](const StorageDataItem &item, int32_t k) { return item.key < k; });
  if (at) *at = static_cast<size_t>(it - file->items.begin());
  return it != file->items.end() && it->key == key ? &*it : nullptr;
}

void insertItem(StorageDataFile *file, StorageDataItem item) {
  size_t at = 0;
  findByKey(file, item.key, &at);
  if (item.marks & kMarkDefaultOnly)
    ++file->defaultCount;
  else
    file->fileSize += itemSize(item);
  file->items.insert(file->items.begin() + static_cast<std::ptrdiff_t>(at), item);
  STORAGE_LOG(100, "dataFile->numItem = %d\n", static_cast<int>(file->items.size()));
}

// The common frame of the three store operations: the record of `name` of `type`, or a new
// one; `equal` says whether the stored value equals the new one; `apply` puts the new value in.
template <typename Equal, typename Apply>
StoreResult storeItem(StorageDataFile *file, const char *name, uint8_t type, bool createsRecord, Equal equal,
                      Apply apply) {
  if (!name || !*name || std::strlen(name) > 65535) {
    STORAGE_LOG(7, "[StorageDataFile] a name that is empty or over 65535 bytes is refused\n");
    return kStoreRefused;
  }
  int existed = 0;
  const int key = sdk_hash_insert(file->index, name, 0, &existed);
  if (key <= 0) {
    STORAGE_LOG(7, "[StorageDataFile] no index entry for '%s'\n", name);
    return kStoreRefused;
  }
  const bool defaults = defaultsMode(file);
  if (StorageDataItem *item = existed ? findByKey(file, key) : nullptr) {
    if (item->type != type) {
      STORAGE_LOG(7, "[StorageDataFile] '%s' holds type %d: a value of type %d is refused\n", name, item->type, type);
      return kStoreRefused;
    }
    if (equal(*item)) {
      // A record read from the file is the user's value even when it equals the default held:
      // it stays in the file. (Defaults can come from the system, as the volume does; a value
      // equal to them at one start must not vanish from the file for the next.)
      if ((file->flags & kFlagLoading) && (item->marks & kMarkDefaultOnly)) {
        item->marks &= ~kMarkDefaultOnly;
        --file->defaultCount;
        file->fileSize += itemSize(*item);
      }
      return kStoreEqual;
    }
    if (item->marks & kMarkDefaultOnly)
      --file->defaultCount;
    else
      file->fileSize -= itemSize(*item);
    apply(*item);
    item->marks = defaults ? kMarkDefaultOnly : 0;
    if (item->marks & kMarkDefaultOnly)
      ++file->defaultCount;
    else
      file->fileSize += itemSize(*item);
  } else {
    if (!createsRecord) return kStoreEqual;
    StorageDataItem fresh;
    fresh.nameLength = static_cast<uint16_t>(std::strlen(name));
    fresh.name = copyBytes(name, fresh.nameLength, true);
    if (!fresh.name) return kStoreRefused;
    fresh.type = type;
    fresh.key = key;
    fresh.marks = defaults ? kMarkDefaultOnly : 0;
    apply(fresh);
    insertItem(file, fresh);
  }
  if (!(file->flags & (kFlagDefaults | kFlagLoading))) file->flags |= kFlagDirty;
  return kStoreChanged;
}

bool passwordLike(const char *name) {
  for (const char *p = name; *p; ++p)
    if (std::tolower(static_cast<unsigned char>(p[0])) == 'p' && strncasecmp(p, "pass", 4) == 0) return true;
  return false;
}

// The file as it is to be written: the header and every persistent record in key order.
std::string encodeFile(const StorageDataFile *file) {
  std::string body;
  int32_t count = 0;
  for (const StorageDataItem &item : file->items) {
    if (item.marks & kMarkDefaultOnly) continue;
    ++count;
    appendBe16(body, item.nameLength);
    body.append(item.name, item.nameLength);
    body.push_back(static_cast<char>(item.type));
    if (item.type == kTypeInt) {
      appendBe32(body, item.intValue);
    } else {
      appendBe16(body, item.length);
      if (item.length > 0 && item.data) body.append(item.data, item.length);
    }
  }
  char date[32] = "00000000000000";
  // The broadcast time once it has arrived; before, the host's clock (the simulator's clock
  // is the host's), moved as the SDK's clock is in tests. A clock nobody has set yet counts
  // the seconds since start-up from 1970, so a reading before 2000 is taken as not set.
  constexpr int64_t kClockSetSince = 946684800;  // 2000-01-01 00:00:00 UTC
  int64_t now = sdk_time_getWallClock(nullptr);
  if (now < kClockSetSince)
    now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
          sdk_time_testOffsetMs() / 1000;
  if (const SdkTm *tm = sdk_localtime(&now)) {
    std::snprintf(date, sizeof date, "%04d%02d%02d%02d%02d%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                  tm->tm_hour, tm->tm_min, tm->tm_sec);
  }
  // The size the store has kept up with every change (the file's real size when the
  // bookkeeping is right, which the tests read back).
  return encodeHeader(file->fileSize, date, count) + body;
}

// Puts the records of a parsed file into the store (loading: nothing becomes dirty).
void applyRecords(StorageDataFile *file, const std::vector<DataFileRecord> &records) {
  file->flags |= kFlagLoading;
  for (const DataFileRecord &r : records) {
    StoreResult result = kStoreEqual;
    if (r.type == kTypeInt)
      result = StorageDataFile_setIntItem(file, r.name.c_str(), r.intValue);
    else if (r.type == kTypeString)
      result = StorageDataFile_setStringItem(file, r.name.c_str(), r.data.c_str());
    else
      result = StorageDataFile_setBytesItem(file, r.name.c_str(), r.data.data(), static_cast<int>(r.data.size()));
    if (result == kStoreRefused) STORAGE_LOG(7, "[StorageDataFile_readFile] record '%s' skipped\n", r.name.c_str());
  }
  file->flags &= ~kFlagLoading;
}

}  // namespace

bool storage_readWholeFile(const std::string &name, std::string &out) {
  out.clear();
  const intptr_t handle = sdk_file_open(name.c_str(), "r");
  if (!handle) return false;
  char chunk[8192];
  for (;;) {
    const int n = sdk_file_read(handle, chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  sdk_file_close(handle);
  return true;
}

bool storage_nameAccepted(const char *name) {
  if (!name || !*name) return false;
  size_t limit = STORAGE_NAME_MAX;
  if (!std::strncmp(name, STORAGE_GLOBAL_PREFIX, 2)) limit += 2;
  if (!std::strncmp(name, STORAGE_GROUP_PREFIX, 2)) limit += 2 + STORAGE_NAME_MAX;
  return strnlen(name, limit + 1) <= limit;
}

int StorageDataFile_init(StorageDataFile *file, const char *name) {
  file->index = sdk_hash_create(101, SDK_HASH_IGNORE_CASE | SDK_HASH_OWN_KEYS);
  file->fileName = name ? name : "";
  file->fileSize = kHeaderSize;
  file->version = kWriterVersion;
  file->lastVersionRead = kWriterVersion;
  file->items.clear();
  file->defaultCount = 0;
  // Locks kept from an earlier run of the same object are used again.
  if (!file->lock) McMutex_init(&file->lock);
  if (!file->ioLock) McMutex_init(&file->ioLock);
  if (!file->wakeLock) McMutex_init(&file->wakeLock);
  if (!file->wake) McCondv_init(&file->wake);
  file->flags |= kFlagWriterRunning;
  file->period = 200;
  return file->index ? 1 : 0;
}

StoreResult StorageDataFile_setIntItem(StorageDataFile *file, const char *name, int32_t value) {
  return storeItem(
      file, name, kTypeInt, true, [value](const StorageDataItem &item) { return item.intValue == value; },
      [value](StorageDataItem &item) { item.intValue = value; });
}

StoreResult StorageDataFile_setStringItem(StorageDataFile *file, const char *name, const char *text) {
  const size_t length = text ? std::strlen(text) : 0;
  if (length > STORAGE_VALUE_MAX) {
    STORAGE_LOG(7, "[StorageDataFile] a string of %zu bytes for '%s' is refused\n", length, name ? name : "");
    return kStoreRefused;
  }
  return storeItem(
      file, name, kTypeString, text != nullptr,
      [text, length](const StorageDataItem &item) {
        return text && item.data && item.length == length && std::memcmp(item.data, text, length) == 0;
      },
      [text, length](StorageDataItem &item) {
        std::free(item.data);
        item.data = text ? copyBytes(text, length, true) : nullptr;
        item.length = item.data ? static_cast<uint16_t>(length) : 0;
      });
}

StoreResult StorageDataFile_setBytesItem(StorageDataFile *file, const char *name, const void *data, int length) {
  if (length > STORAGE_VALUE_MAX) {
    STORAGE_LOG(7, "[StorageDataFile] %d bytes for '%s' are refused\n", length, name ? name : "");
    return kStoreRefused;
  }
  const bool present = data && length > 0;
  return storeItem(
      file, name, kTypeBytes, present,
      [data, length, present](const StorageDataItem &item) {
        return present && item.data && item.length == length && std::memcmp(item.data, data, length) == 0;
      },
      [data, length, present](StorageDataItem &item) {
        std::free(item.data);
        item.data = present ? copyBytes(data, static_cast<size_t>(length), false) : nullptr;
        item.length = item.data ? static_cast<uint16_t>(length) : 0;
      });
}

StorageDataItem *StorageDataFile_findByName(StorageDataFile *file, const char *name) {
  if (!name || !*name || !file->index) return nullptr;
  const int key = sdk_hash_lookup(file->index, name, 0);
  return key > 0 ? findByKey(file, key) : nullptr;
}

int StorageDataFile_removeItemByName(StorageDataFile *file, const char *name) {
  size_t at = 0;
  const int key = name && *name ? sdk_hash_lookup(file->index, name, 0) : 0;
  if (key <= 0 || !findByKey(file, key, &at)) return 1;
  StorageDataItem &item = file->items[at];
  if (item.marks & kMarkDefaultOnly) {
    --file->defaultCount;
  } else {
    file->flags |= kFlagDirty;
    file->fileSize -= itemSize(item);
  }
  freeItem(item);
  file->items.erase(file->items.begin() + static_cast<std::ptrdiff_t>(at));
  STORAGE_LOG(100, "[StorageDataFile_removeItemByName]dataFile->numItem = %d\n", static_cast<int>(file->items.size()));
  for (const StorageDataItem &kept : file->items) sdk_hash_keep(file->index, kept.key);
  sdk_hash_compact(file->index);
  return 1;
}

void StorageDataFile_reset2(StorageDataFile *file) {
  STORAGE_LOG(7, "StorageDataFile_reset2............\n");
  for (StorageDataItem &item : file->items) freeItem(item);
  file->items.clear();
  file->items.shrink_to_fit();
  file->defaultCount = 0;
  file->fileSize = kHeaderSize;
  if (file->index) sdk_hash_compact(file->index);
  file->flags |= kFlagDirty;
}

int StorageDataFile_readFile(StorageDataFile *file) {
  const int64_t started = sdk_time_getMs();
  const std::string backupName = file->fileName + ".tbak";
  std::string bytes;
  DataFileHeader header;
  std::vector<DataFileRecord> records;
  std::string why;
  const bool mainOpened = storage_readWholeFile(file->fileName, bytes);
  DataFileResult result = DataFileResult::kBadHeader;
  if (mainOpened) {
    result = parseDataFile(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), header, records, &why);
    if (result == DataFileResult::kBadHeader) {
      STORAGE_LOG(7, "[StorageDataFile_readFile] '%s' read file head error!\n", file->fileName.c_str());
      SDK_LOG("debug-storage-level", 1, "[StorageDataFile_readFile] %s\n", why.c_str());
      if (sdk_debug_enabled("debug-storage-level", 1, &file->hexdumpCache))
        sdk_hexdump("storage head", bytes.data(), static_cast<long>(std::min<size_t>(bytes.size(), kHeaderSize)));
    } else if (result == DataFileResult::kDamaged) {
      STORAGE_LOG(7, "[StorageDataFile_readFile] '%s' read file data error!(%s, num=%d, fileSize1=%d, fileSize2=%d)\n",
                  file->fileName.c_str(), why.c_str(), header.recordCount, static_cast<int>(bytes.size()),
                  header.storedSize);
    }
  }
  bool fromBackup = false;
  if (result != DataFileResult::kOk) {
    std::string backup;
    if (!storage_readWholeFile(backupName, backup)) {
      if (mainOpened) STORAGE_LOG(7, "[StorageDataFile_readFile] no backup '%s': the defaults stay\n", backupName.c_str());
      return mainOpened ? 1 : 0;
    }
    result = parseDataFile(reinterpret_cast<const uint8_t *>(backup.data()), backup.size(), header, records, &why);
    if (result != DataFileResult::kOk) {
      STORAGE_LOG(7, "[StorageDataFile_readFile] the backup '%s' is damaged too (%s): the defaults stay\n",
                  backupName.c_str(), why.c_str());
      return 1;
    }
    fromBackup = true;
  }
  applyRecords(file, records);
  file->lastVersionRead = header.version;
  // The damaged main file is replaced at the next write, without copying it over the backup.
  if (fromBackup) file->flags |= kFlagDirty | kFlagNoBackup;
  if (header.version != kCurrentVersion) file->flags |= kFlagDirty;
  const int64_t spent = sdk_time_getMs() - started;
  if (spent > 10) STORAGE_LOG(7, "[%s] line %d use time %u.(tm=%u)\n", __func__, __LINE__, static_cast<unsigned>(spent),
                              sdk_timeMark_get());
  return 1;
}

int StorageDataFile_writeFile(StorageDataFile *file) {
  McMutex_lock(&file->ioLock);
  McMutex_lock(&file->lock);
  if (!(file->flags & kFlagDirty)) {
    McMutex_unlock(&file->lock);
    McMutex_unlock(&file->ioLock);
    return 1;
  }
  const int64_t started = sdk_time_getMs();
  const uint32_t pending = file->flags & (kFlagDirty | kFlagNoBackup | kFlagReplaceBackup);
  file->flags &= ~(kFlagDirty | kFlagNoBackup | kFlagReplaceBackup);
  const std::string bytes = encodeFile(file);
  McMutex_unlock(&file->lock);

  const std::string backupName = file->fileName + ".tbak";
  if (!(pending & (kFlagNoBackup | kFlagReplaceBackup))) {
    // The current file becomes the backup, unless it is missing or empty.
    std::string current;
    if (storage_readWholeFile(file->fileName, current) && !current.empty())
      sdk_file_replace(backupName.c_str(), SDK_FILE_AREA_BASE, current.data(), static_cast<int>(current.size()), 1);
  }
  bool ok = sdk_file_replace(file->fileName.c_str(), SDK_FILE_AREA_BASE, bytes.data(), static_cast<int>(bytes.size()),
                             1) == 0;
  if (ok && (pending & kFlagReplaceBackup))
    ok = sdk_file_replace(backupName.c_str(), SDK_FILE_AREA_BASE, bytes.data(), static_cast<int>(bytes.size()), 1) == 0;

  McMutex_lock(&file->lock);
  if (!ok) {
    // The change stays pending and is tried again at the next pass; the first failure of a run
    // is logged.
    file->flags |= pending;
    if (!(file->flags & kFlagWriteFailLogged)) {
      file->flags |= kFlagWriteFailLogged;
      sdk_printf("[STORAGE][StorageManager] StorageDataFile_writeFile failed: '%s' stays unsaved and is tried again\n",
                 file->fileName.c_str());
    }
  }
  McMutex_unlock(&file->lock);
  McMutex_unlock(&file->ioLock);
  const int64_t spent = sdk_time_getMs() - started;
  if (spent > 10) STORAGE_LOG(7, "[%s] line %d use time %u.(tm=%u)\n", __func__, __LINE__, static_cast<unsigned>(spent),
                              sdk_timeMark_get());
  return ok ? 1 : -1;
}

namespace {

void writerLoop(void *arg) {
  auto *file = static_cast<StorageDataFile *>(arg);
  McMutex_lock(&file->wakeLock);
  while (file->running) {
    McMutex_unlock(&file->wakeLock);
    StorageDataFile_writeFile(file);
    McMutex_lock(&file->wakeLock);
    if (file->running) McCondv_wait(&file->wake, &file->wakeLock, file->period);
  }
  McMutex_unlock(&file->wakeLock);
}

}  // namespace

int StorageDataFile_startWriter(StorageDataFile *file, const char *threadName) {
  McMutex_lock(&file->wakeLock);
  file->running = true;
  McMutex_unlock(&file->wakeLock);
  file->writer = McThread_create(threadName, 0, 0, writerLoop, file);
  return file->writer ? 1 : 0;
}

void StorageDataFile_shutdown(StorageDataFile *file, bool keepLocks) {
  McMutex_lock(&file->wakeLock);
  file->running = false;
  McCondv_broadcast(&file->wake);
  McMutex_unlock(&file->wakeLock);
  if (file->writer) {
    McThread_join(file->writer, -1);
    McThread_destroy(file->writer);
    file->writer = nullptr;
  }
  StorageDataFile_writeFile(file);
  McMutex_lock(&file->lock);
  for (StorageDataItem &item : file->items) freeItem(item);
  file->items.clear();
  file->defaultCount = 0;
  file->fileSize = kHeaderSize;
  if (file->index) sdk_hash_destroy(file->index);
  file->index = nullptr;
  McMutex_unlock(&file->lock);
  if (keepLocks) return;
  McCondv_destroy(&file->wake);
  McMutex_destroy(&file->wakeLock);
  McMutex_destroy(&file->ioLock);
  McMutex_destroy(&file->lock);
  file->wake = file->wakeLock = file->ioLock = file->lock = 0;
}

void storage_print_datafile(StorageDataFile *file, bool force) {
  if (!force && !(file->flags & kFlagPrint)) return;
  McMutex_lock(&file->lock);
  sdk_printf("[storage_print_datafile] name:'%s' start ==>> (total record:%d) \n", file->fileName.c_str(),
             static_cast<int>(file->items.size()));
  sdk_printf("%-42s[%s] [%s]  %s\n", "name", "T", "D", "value");
  for (const StorageDataItem &item : file->items) {
    const char type = item.type == kTypeInt ? 'I' : item.type == kTypeString ? 'S' : 'C';
    const char defaultOnly = (item.marks & kMarkDefaultOnly) ? 'Y' : 'N';
    char value[256];
    if (passwordLike(item.name)) {
      std::snprintf(value, sizeof value, "***");
    } else if (item.type == kTypeInt) {
      std::snprintf(value, sizeof value, "%d", item.intValue);
    } else {
      const size_t n = std::min<size_t>(item.data ? item.length : 0, 255);
      std::memcpy(value, item.data ? item.data : "", n);
      value[n] = '\0';
    }
    sdk_printf("%-42s[%c] [%c]  %s\n", item.name, type, defaultOnly, value);
  }
  sdk_printf("[storage_print_datafile] name:'%s' end   <<== \n", file->fileName.c_str());
  McMutex_unlock(&file->lock);
}
