// The data-file object behind the settings store: records sorted by key, a case-insensitive
// name index whose entry numbers are the keys, one recursive lock and a writer thread.
//
// The operations named *Item, findByName, removeItemByName, reset2 and readFile are unlocked:
// callers hold `lock` (or run before the writer exists, as start-up does). writeFile takes the
// locks itself (see storage_datafile.cpp). Record names and values live in blocks
// of their own, so the pointers handed out stay put when the array moves; a value's block goes
// only when that value changes or the record is removed.
#ifndef STORAGE_DATAFILE_H
#define STORAGE_DATAFILE_H

#include "mc_thread.h"
#include "sdk_hash.h"
#include "storage_manager.h"

#include <cstdint>
#include <string>
#include <vector>

struct StorageDataItem {
  uint16_t nameLength = 0;
  char *name = nullptr;  // owned, terminated
  uint8_t type = 0;      // storage::kTypeInt / kTypeString / kTypeBytes
  int32_t intValue = 0;
  uint16_t length = 0;   // string or bytes
  char *data = nullptr;  // owned; a string keeps its terminator; null when cleared
  int32_t key = 0;       // the name's entry number in the index
  uint32_t marks = 0;    // bit 0: default-only
};

// flags
constexpr uint32_t kFlagDirty = 1u << 0;
constexpr uint32_t kFlagPrint = 1u << 1;
constexpr uint32_t kFlagDefaults = 1u << 2;
constexpr uint32_t kFlagLoading = 1u << 3;
constexpr uint32_t kFlagNoBackup = 1u << 4;
constexpr uint32_t kFlagWriterRunning = 1u << 5;
// The next write puts the new file in the backup too (after a restore, so that a damaged main
// file cannot bring back the settings the restore dropped).
constexpr uint32_t kFlagReplaceBackup = 1u << 6;
// A failed write was logged in this run.
constexpr uint32_t kFlagWriteFailLogged = 1u << 7;

constexpr uint32_t kMarkDefaultOnly = 1u << 0;

struct StorageDataFile {
  int32_t fileSize = 48;
  int32_t version = 48;
  int32_t lastVersionRead = 48;
  std::vector<StorageDataItem> items;  // ascending by key
  uint32_t flags = 0;
  SdkHashTable *index = nullptr;
  std::string fileName;
  int32_t defaultCount = 0;
  McThread writer = nullptr;
  McMutex lock = 0;
  int period = 200;
  // Disk writes of this file, one at a time; taken before `lock`.
  McMutex ioLock = 0;
  // The writer's sleep: `running` is read and cleared under wakeLock, and a stop wakes it.
  McMutex wakeLock = 0;
  McCondv wake = 0;
  bool running = false;
  int hexdumpCache = -1;
};

// Result of storing a value.
enum StoreResult { kStoreEqual = 0, kStoreChanged = 1, kStoreRefused = -1 };

int StorageDataFile_init(StorageDataFile *file, const char *name);
StoreResult StorageDataFile_setIntItem(StorageDataFile *file, const char *name, int32_t value);
// `text` null clears an existing record.
StoreResult StorageDataFile_setStringItem(StorageDataFile *file, const char *name, const char *text);
// `data` null or `length` <= 0 clears an existing record.
StoreResult StorageDataFile_setBytesItem(StorageDataFile *file, const char *name, const void *data, int length);
StorageDataItem *StorageDataFile_findByName(StorageDataFile *file, const char *name);
int StorageDataFile_removeItemByName(StorageDataFile *file, const char *name);
void StorageDataFile_reset2(StorageDataFile *file);
// Loads the file (or its backup when the file is damaged or missing): 1 when a file was read,
// 0 when neither could be.
int StorageDataFile_readFile(StorageDataFile *file);
// Writes the file when dirty: 1 written or nothing to write, -1 failed (the file stays dirty).
int StorageDataFile_writeFile(StorageDataFile *file);
// Stops the writer, writes a last time and drops every record. The locks are destroyed too,
// unless `keepLocks` (the settings store keeps its lock for callers that race with finalize).
void StorageDataFile_shutdown(StorageDataFile *file, bool keepLocks);
int StorageDataFile_startWriter(StorageDataFile *file, const char *threadName);
void storage_print_datafile(StorageDataFile *file, bool force);

// Whole host files of the base area: false when the file cannot be opened.
bool storage_readWholeFile(const std::string &name, std::string &out);

// A name the store takes: not empty, and not longer than STORAGE_NAME_MAX beyond its prefix.
bool storage_nameAccepted(const char *name);

#endif
