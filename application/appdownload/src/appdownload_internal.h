// The records of the application download plug-in and the package unpacker, shared inside the
// module and with its tests.
#pragma once

#include "appdownload.h"
#include "zqk_npapi.h"

#include <cstddef>
#include <cstdint>

#define APPDL_LOG(level, ...) SDK_LOG("debug-appdownload-level", (level), __VA_ARGS__)

struct PluginDownloadGroup;

// Instance flags (from the object's parameters).
constexpr uint32_t kInstanceAutoUpdate = 1u << 5;
constexpr uint32_t kInstanceDestroyMode = 1u << 6;
constexpr uint32_t kInstanceAppstream = 1u << 7;

enum InstanceState { kCreating = 1, kCreated = 2, kDestroyed = 5 };

struct AppDownloadInstance {
  void *element = nullptr;  // ZqkPluginElement * of the embedding object
  int state = 0;
  uint32_t flags = 0;
  AppDownloadInstance *next = nullptr;
  PluginDownloadGroup *group = nullptr;
  int live = 0;
  bool elementSeen = false;
};

// Group flags.
constexpr uint32_t kGroupUpdate = 1u << 0;
constexpr uint32_t kGroupDestroy = 1u << 1;
constexpr uint32_t kGroupMonitoring = 1u << 2;
constexpr uint32_t kGroupStampDone = 1u << 3;
constexpr uint32_t kGroupAppstream = 1u << 4;
constexpr uint32_t kGroupFirstStamp = 1u << 5;

enum GroupState { kGroupIdle = 0, kGroupDownloading = 1, kGroupFailed = 2, kGroupReady = 3 };

struct PluginDownloadGroup {
  uint32_t flags = 0;
  int state = kGroupIdle;
  char *url = nullptr;
  intptr_t downloadId = 0;
  int urlId = 0;
  int active = 0;
  uint32_t appTimeStamp = 0;
  AppDownloadInstance *instances = nullptr;
  char backupPath[64] = {};
  uintptr_t key = 0;  // the name the carousel layer knows the group by
};

struct PluginDownloadManager {
  NpBrowserFunctions *browser = nullptr;
  AppDownloadInstance *ungrouped = nullptr;
  int count = 0;
  int capacity = 0;
  PluginDownloadGroup **groups = nullptr;
};

// Results of the unpacker.
constexpr int kStoreBadArgument = -1;
constexpr int kStoreNoFile = -2;
constexpr int kStoreWriteFailed = -3;
constexpr int kStoreNoSpace = -4;
constexpr int kStoreBadData = -100;

// The cache file system holds the unpacked files and the backups.
constexpr int kCacheFileSystem = 3;

// ---- The unpacker (appdownload_store.cpp) ----
// Memory comes from the manager's browser table when there is one.
int PluginDownload_store(PluginDownloadManager *manager, PluginDownloadGroup *group, const char *path);
int PluginDownload_storeBackup(PluginDownloadManager *manager, PluginDownloadGroup *group, const char *path);
int PluginDownload_decode(PluginDownloadManager *manager, PluginDownloadGroup *group, const uint8_t *data, int size);
int PluginDownloadManager_purge(PluginDownloadManager *manager, PluginDownloadGroup *current, int need);
// True for a member name that stays inside its group's folder: not empty, at most 255 bytes,
// no leading '/', no '\\' or NUL, no empty or ".." segment.
bool appdownload_safeMemberName(const char *name, size_t length);
// Removes "/cache/<urlId>/" and everything in it.
void appdownload_removeGroupFolder(int urlId);
// Logs the breakpoint line of a failure and calls the SDK debug break.
void appdownload_breakpoint(const char *file, long line);
#define APPDL_BREAK() appdownload_breakpoint(__FILE__, __LINE__)

// ---- The plug-in (appdownload_plugin.cpp) ----
// A page's post "<urlId><one character><package URL>": 0, -1 (no text, a URL that cannot be
// made absolute or whose origin is not trusted) or -2 (no group, a failed monitored group).
int DownloadBridge_doJsPostData(AppDownloadInstance *instance, const char *text);
PluginDownloadManager *appdownload_manager();
