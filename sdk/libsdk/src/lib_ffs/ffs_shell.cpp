// The flash file system shell (see sdk_ffs.h): start and stop of the four file systems on the
// regions of the NVRAM flash device, the routing of every sdk_ffs_* call under one recursive
// lock, and the thread that runs the block file systems' flush timer.
//
// Threads: the lock covers every call that reaches a file system, and the flush thread takes
// it for each timer step. The flush thread starts after the mounts and is joined before the
// unmounts, so the last flush of each file system is made by its unmount alone.
#include "sdk_ffs.h"

#include "common/safe_path.h"
#include "common/sdk_lib_log.h"
#include "mc_mem.h"
#include "mc_thread.h"
#include "quick_ffs.h"
#include "sdk_device.h"
#include "sdk_flash_device.h"
#include "sdk_print.h"
#include "uvo_ffs.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>

namespace {

McMutex g_lock = 0;
bool g_lockMade = false;
bool g_started = false;
UvoFFS *g_basic = nullptr;
QuickFFS *g_quick = nullptr;
UvoFFS *g_cache = nullptr;
UvoFFS *g_app = nullptr;
std::set<std::string> g_unregisteredLogged;  // basic names redirected to the cache, logged once

// The flush thread and its stop request.
McThread g_timerThread = nullptr;
std::mutex g_timerLock;
std::condition_variable g_timerWake;
bool g_timerStop = false;

// Holds the shell lock for a scope.
struct Locked {
  Locked() {
    if (g_lockMade) McMutex_lock(&g_lock);
  }
  ~Locked() {
    if (g_lockMade) McMutex_unlock(&g_lock);
  }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

void timerThread(void *) {
  std::unique_lock<std::mutex> wait(g_timerLock);
  while (!g_timerStop) {
    g_timerWake.wait_for(wait, std::chrono::milliseconds(SDK_FFS_TIMER_PERIOD_MS), [] { return g_timerStop; });
    if (g_timerStop) break;
    wait.unlock();
    {
      Locked lock;
      sdk_ffs_timer();
    }
    wait.lock();
  }
}

void startTimer() {
  {
    std::lock_guard<std::mutex> guard(g_timerLock);
    g_timerStop = false;
  }
  g_timerThread = McThread_create("ffs_timer", 5, 0, timerThread, nullptr);
  if (g_timerThread == nullptr) LIBSDK_LOG(1, "[SDK][FFS] sdk_ffs_init() the flush thread could not be started\n");
}

void stopTimer() {
  if (g_timerThread == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(g_timerLock);
    g_timerStop = true;
  }
  g_timerWake.notify_all();
  McThread_join(g_timerThread, -1);
  McThread_destroy(g_timerThread);
  g_timerThread = nullptr;
}

bool startsNoCase(const char *text, const char *prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
      return false;
  }
  return true;
}

bool hasLetter(const char *mode, char letter) {
  for (const char *p = mode; p && *p; ++p) {
    if (std::tolower(static_cast<unsigned char>(*p)) == letter) return true;
  }
  return false;
}

bool validPath(const char *path) { return path != nullptr && std::strlen(path) <= SDK_FFS_MAX_PATH; }

bool basicPrefix(const char *path) {
  return startsNoCase(path, "/skin/") || startsNoCase(path, "/root/") || startsNoCase(path, "/mpp/");
}

// A file path of the basic file system; every other path belongs to the cache.
bool isBasicFilePath(const char *path) {
  return path[0] != '/' || std::strchr(path + 1, '/') == nullptr || basicPrefix(path);
}

// The directory class used by sdk_ffs_dir_exist alone.
bool isBasicDirPath(const char *path) {
  return path[0] != '/' || sdklib::equalsIgnoreCase(path, "/skin") || sdklib::equalsIgnoreCase(path, "/root") || basicPrefix(path);
}

constexpr const char *kQuickNames[] = {"dvb_offchannel", "app_sq.dat", "basic.crc"};
// The operator-specific twelfth name of this list is left out: no operator's file is known.
constexpr const char *kAppNames[] = {"sas_appmanager",  "app_netset.ini",  "app_cmset.ini",     "app_lanset.ini",
                                     "app_pppset.ini",  "app_ppoeset.ini", "app_stock.ini",     "app_storage.dat",
                                     "app_pluginmgr.dat", "download.dat",  "app_wifiset.ini"};
constexpr const char *kBasicNames[] = {
    "vod_data1.dat",   "cookie.dat",       "dvb_satellite",     "dvb_pushmail",      "dvb_service",
    "dvb_network",     "dvb_alldelivery",  "dvb_delivery",      "dvb_bouquet",       "dvb_pvr",
    "mail_account",    "mail_contact",     "mail_userinfo",     "mail_info",         "dvb_user",
    "dvb_channel_1",   "dvb_order_1",      "dvb_alarm_1",       "dvb_backupdata",    "dvb_backindex",
    "dvb_application", "dvb_searchsegment", "dvb_systemstandby", "dvb_channel_2",    "dvb_channel_3",
    "dvb_channel_4",   "dvb_channel_5",    "dvb_channel_6",     "dvb_channel_7",     "dvb_channel_8",
    "dvb_channel_9",   "dvb_order_2",      "dvb_order_3",       "dvb_order_4",       "dvb_order_5",
    "dvb_order_6",     "dvb_order_7",      "dvb_order_8",       "dvb_order_9",       "dvb_alarm_2",
    "dvb_alarm_3",     "dvb_alarm_4",      "dvb_alarm_5",       "dvb_alarm_6",       "dvb_alarm_7",
    "dvb_alarm_8",     "dvb_alarm_9",      "dvb_dvnuiinfo",     "tavrix_itv",        "category_info",
    "user_info",
    "bootData.gif",    "bootData.new"};

template <size_t N>
bool listed(const char *const (&names)[N], const char *path) {
  for (const char *n : names) {
    if (sdklib::equalsIgnoreCase(n, path)) return true;
  }
  return false;
}

bool registered(const char *path, const char *mode) {
  if (hasLetter(mode, 'q')) return listed(kQuickNames, path);
  if (hasLetter(mode, 'x')) return listed(kAppNames, path);
  return listed(kBasicNames, path);
}

// The file system a handle names, and its own handle number; false for a handle that names
// none (negative, zero, or out of that file system's range).
enum class Owner { kNone, kBasic, kQuick, kCache };
Owner ownerOf(int handle, int *number) {
  if (handle <= 0) return Owner::kNone;
  if (handle & SDK_FFS_BASIC_BIT) {
    *number = handle & ~SDK_FFS_BASIC_BIT;
    return *number >= 1 && *number <= UVO_FFS_HANDLES ? Owner::kBasic : Owner::kNone;
  }
  if (handle & SDK_FFS_QUICK_BIT) {
    *number = handle & ~SDK_FFS_QUICK_BIT;
    return *number >= 1 && *number <= QUICK_FFS_HANDLES ? Owner::kQuick : Owner::kNone;
  }
  *number = handle;
  return handle <= UVO_FFS_HANDLES ? Owner::kCache : Owner::kNone;
}

UvoFFS *blockFs(Owner owner) { return owner == Owner::kBasic ? g_basic : owner == Owner::kCache ? g_cache : nullptr; }

// Runs `onBlock(fs, number)` or `onQuick(number)` for the handle's file system under the lock;
// -1 when the handle names none, that file system is not mounted, or (with `open`) the handle
// is not an open file there: closed, stale, or a directory handle.
template <typename OnBlock, typename OnQuick>
int byHandle(int handle, OnBlock onBlock, OnQuick onQuick, bool open = true) {
  int number = 0;
  const Owner owner = ownerOf(handle, &number);
  if (owner == Owner::kNone) return -1;
  Locked lock;
  if (owner == Owner::kQuick) {
    if (g_quick == nullptr || (open && QuickFFS_tellFile(g_quick, number) < 0)) return -1;
    return onQuick(number);
  }
  UvoFFS *fs = blockFs(owner);
  if (fs == nullptr || (open && UvoFFS_tellFile(fs, number) < 0)) return -1;
  return onBlock(fs, number);
}

// The block file system a path belongs to.
UvoFFS *fsOfPath(const char *path) { return isBasicFilePath(path) ? g_basic : g_cache; }

int undefinedKind(const char *function) {
  sdk_printf("assert failed! ");
  sdk_printf("[SDK][FFS] %s() The kind of the file is not defined!\n", function);
  return -1;
}

// Reads one line through `readByte` (1 byte read, 0 end, negative error).
template <typename ReadByte>
int readLine(char *buffer, int size, ReadByte readByte) {
  if (buffer == nullptr || size <= 0) return -1;
  int n = 0;
  while (n < size - 1) {
    char c = 0;
    const int got = readByte(&c);
    if (got <= 0) {
      buffer[n] = '\0';
      return n > 0 ? n : got;  // a last line without a line end is still a line
    }
    if (c == '\r' || c == '\n') {
      buffer[n] = '\0';
      return n;
    }
    buffer[n++] = c;
  }
  buffer[n] = '\0';
  return -1;
}

int mountFailures() {
  return (g_quick == nullptr) + (g_basic == nullptr) + (g_app == nullptr) + (g_cache == nullptr);
}

void *allocate(size_t size, const char *file, int line) { return McMem_malloc(size, file, line); }
void release(void *block, const char *file, int line) { McMem_free(block, file, line); }

}  // namespace

extern "C" {

int sdk_ffs_init(void) {
  if (g_started) return 0;
  if (!g_lockMade) g_lockMade = McMutex_init(&g_lock) == 1;
  FlashDevice_install(1);
  SdkDeviceOps ops{};
  if (sdk_device_lookup("nvram", &ops) != 0) return -1;
  if (ops.open == nullptr) {
    sdk_printf("[SDK][FFS] sdk_ffs_init() failed lookup device 'nvram'");
    return -1;
  }
  void *instance = ops.open(nullptr, nullptr);
  if (instance == nullptr) {
    sdk_printf("[SDK][FFS] sdk_ffs_init() failed open device 'nvram'");
    return -1;
  }
  for (const char *version : {"FFSV21", "FFSV22", "FFSV2A"}) {
    ops.ioctl(instance, "init");
    ops.write(instance, version, 6);
  }
  ops.close(instance);
  LIBSDK_LOG(7, "[SDK][FFS] sdk_ffs_init() [XFS_ID] BASIC_NVRAM=%d, AUX=%d, SKIN=%d, NFS=%d, QUICK=%d, BASIC_CACHE=%d, "
                "APP=%d, IPDL=%d\n",
             0, 6, 1, 2, 3, 7, 8, 9);
  {
    Locked lock;
    g_quick = QuickFFS_new(3);
    g_basic = UvoFFS_new(ffs_nvram_info1, nullptr, ffs_nvram_write1, ffs_nvram_status1, ffs_nvram_isRAM1, allocate,
                         release, 0);
    g_app = UvoFFS_new(ffs_nvram_infoA, nullptr, ffs_nvram_writeA, ffs_nvram_statusA, ffs_nvram_isRAMA, allocate,
                       release, 8);
    g_cache = UvoFFS_new(ffs_nvram_info2, nullptr, ffs_nvram_write2, ffs_nvram_status2, ffs_nvram_isRAM2, allocate,
                         release, 7);
    for (const auto &[name, mounted] : {std::pair<const char *, bool>{"quick", g_quick != nullptr},
                                        {"basic", g_basic != nullptr},
                                        {"APP", g_app != nullptr},
                                        {"cache", g_cache != nullptr}}) {
      if (!mounted) LIBSDK_LOG(1, "[SDK][FFS] sdk_ffs_init() the %s file system could not be mounted\n", name);
    }
    sdk_ffs_timerInstances(g_basic, g_cache, g_app);
    g_unregisteredLogged.clear();
  }
  g_started = true;
  startTimer();
  ffs_debug_list();
  return -mountFailures();
}

int sdk_ffs_exit(void) {
  stopTimer();
  if (g_lockMade) {
    Locked lock;
    sdk_ffs_timerInstances(nullptr, nullptr, nullptr);
    UvoFFS_delete(g_basic);
    g_basic = nullptr;
    QuickFFS_delete(g_quick);
    g_quick = nullptr;
    UvoFFS_delete(g_cache);
    g_cache = nullptr;
    UvoFFS_delete(g_app);
    g_app = nullptr;
  }
  if (g_lockMade) {
    McMutex_destroy(&g_lock);
    g_lock = 0;
    g_lockMade = false;
  }
  g_started = false;
  FlashDevice_install(-1);
  return 0;
}

// ---- Files ----------------------------------------------------------------------------------

int sdk_ffs_file_open(const char *path, const char *mode) {
  if (!validPath(path) || mode == nullptr) return -1;
  int result = -1;
  bool logOpen = false;
  {
    Locked lock;
    if (hasLetter(mode, 'w') && !registered(path, mode)) {
      // Kept for callers that write scratch files here: the cache is RAM and lost at restart.
      if (isBasicFilePath(path) && g_unregisteredLogged.insert(path).second)
        LIBSDK_LOG(1, "[SDK][FFS] sdk_ffs_file_open() open file %s but not registered!!!\n", path);
      return g_cache ? UvoFFS_openFile(g_cache, path, mode) : -1;
    }
    if (hasLetter(mode, 'q')) {
      result = g_quick ? QuickFFS_openFile(g_quick, path, mode) : -1;
      if (result > 0) result |= SDK_FFS_QUICK_BIT;
      logOpen = true;
    } else if (!isBasicFilePath(path)) {
      return g_cache ? UvoFFS_openFile(g_cache, path, mode) : -1;
    } else {
      result = g_basic ? UvoFFS_openFile(g_basic, path, mode) : -1;
      if (result > 0) result |= SDK_FFS_BASIC_BIT;
      logOpen = true;
    }
  }
  if (logOpen)
    LIBSDK_LOG(7, "[SDK][FFS] sdk_ffs_file_open() sdk_ffs_file_open(filename=%s,mode=%s,fd=0x%x,time=%u)\n", path, mode,
               static_cast<unsigned>(result), static_cast<unsigned>(sdk_time_getMs()));
  return result;
}

int sdk_ffs_file_close(int handle) {
  if (handle > 0 && (handle & (SDK_FFS_BASIC_BIT | SDK_FFS_QUICK_BIT)))
    LIBSDK_LOG(7, "[SDK][FFS] sdk_ffs_file_close() sdk_ffs_file_close(fd=0x%x) be called...time=%u\n",
               static_cast<unsigned>(handle), static_cast<unsigned>(sdk_time_getMs()));
  return byHandle(
      handle, [](UvoFFS *fs, int n) { return UvoFFS_closeFile(fs, n) < 0 ? -1 : 0; },
      [](int n) { return QuickFFS_closeFile(g_quick, n); }, false);
}

int sdk_ffs_file_read(int handle, void *buffer, int length) {
  if (handle < 0) return -1;
  if (length <= 0) return 0;
  return byHandle(
      handle, [&](UvoFFS *fs, int n) { return UvoFFS_readFile(fs, n, buffer, length); },
      [&](int n) { return QuickFFS_readFile(g_quick, n, buffer, length); });
}

int sdk_ffs_file_write(int handle, const void *buffer, int length) {
  if (handle < 0) return -1;
  if (length <= 0) return 0;
  return byHandle(
      handle, [&](UvoFFS *fs, int n) { return UvoFFS_writeFile(fs, n, buffer, length); },
      [&](int n) { return QuickFFS_writeFile(g_quick, n, buffer, length); });
}

int sdk_ffs_file_gets(int handle, char *buffer, int size) {
  if (handle < 0 || buffer == nullptr || size <= 0) return -1;
  Locked lock;  // one line is read whole under the lock
  return readLine(buffer, size, [&](char *c) { return sdk_ffs_file_read(handle, c, 1); });
}

int sdk_ffs_file_size(int handle) {
  return byHandle(
      handle, [](UvoFFS *fs, int n) { return UvoFFS_getFileSize(fs, n); },
      [](int n) { return QuickFFS_getFileSize(g_quick, n); });
}

int sdk_ffs_file_tell(int handle) {
  return byHandle(
      handle, [](UvoFFS *fs, int n) { return UvoFFS_tellFile(fs, n); },
      [](int n) { return QuickFFS_tellFile(g_quick, n); });
}

int sdk_ffs_file_seek(int handle, int offset, int origin) {
  return byHandle(
      handle, [&](UvoFFS *fs, int n) { return UvoFFS_seekFile(fs, n, offset, origin); },
      [&](int n) { return QuickFFS_seekFile(g_quick, n, offset, origin); });
}

uint32_t sdk_ffs_file_get_crc32(int handle, int stored) {
  return static_cast<uint32_t>(byHandle(
      handle, [&](UvoFFS *fs, int n) { return static_cast<int>(UvoFFS_getFileCRC32(fs, n, stored)); },
      [&](int n) { return QuickFFS_getFileCRC32(g_quick, n, stored); }));
}

uint32_t sdk_ffs_file_set_crc32(int handle, uint32_t value) {
  return static_cast<uint32_t>(byHandle(
      handle, [&](UvoFFS *fs, int n) { return static_cast<int>(UvoFFS_setFileCRC32(fs, n, value)); },
      [&](int n) { return QuickFFS_setFileCRC32(g_quick, n, value); }));
}

int sdk_ffs_file_remove(const char *path, int kind) {
  if (!validPath(path)) return -1;
  Locked lock;
  if (kind == SDK_FFS_KIND_QUICK || (kind != SDK_FFS_KIND_BASIC && kind != SDK_FFS_KIND_CACHE &&
                                     QuickFFS_fileExist(g_quick, path)))
    return g_quick ? QuickFFS_removeFile(g_quick, path) : -1;
  UvoFFS *fs = kind == SDK_FFS_KIND_BASIC ? g_basic : kind == SDK_FFS_KIND_CACHE ? g_cache : fsOfPath(path);
  return fs ? UvoFFS_removeFile(fs, path) : -1;
}

int sdk_ffs_file_exist(const char *path, int kind) {
  if (!validPath(path)) return 0;
  Locked lock;
  switch (kind) {
    case SDK_FFS_KIND_QUICK:
      return QuickFFS_fileExist(g_quick, path);
    case SDK_FFS_KIND_BASIC:
      return g_basic && UvoFFS_fileExist(g_basic, path) ? 2 : 0;
    case SDK_FFS_KIND_CACHE:
      return g_cache && UvoFFS_fileExist(g_cache, path) ? 4 : 0;
    default:
      if (QuickFFS_fileExist(g_quick, path)) return 1;
      if (isBasicFilePath(path)) return g_basic && UvoFFS_fileExist(g_basic, path) ? 2 : 0;
      return g_cache && UvoFFS_fileExist(g_cache, path) ? 4 : 0;
  }
}

int sdk_ffs_file_move(const char *oldPath, const char *newPath, int kind) {
  if (!validPath(oldPath) || !validPath(newPath)) return -1;
  Locked lock;
  if (kind == SDK_FFS_KIND_QUICK || (kind != SDK_FFS_KIND_BASIC && kind != SDK_FFS_KIND_CACHE &&
                                     QuickFFS_fileExist(g_quick, oldPath)))
    return g_quick ? QuickFFS_moveFile(g_quick, oldPath, newPath) : -1;
  UvoFFS *fs = nullptr;
  if (kind == SDK_FFS_KIND_BASIC) {
    fs = g_basic;
  } else if (kind == SDK_FFS_KIND_CACHE) {
    fs = g_cache;
  } else {
    if (isBasicFilePath(oldPath) != isBasicFilePath(newPath)) {
      LIBSDK_LOG(1, "[SDK][FFS] sdk_ffs_file_move() moving between file systems: not implemented yet!!!\n");
      return -1;
    }
    fs = fsOfPath(oldPath);
  }
  return fs ? UvoFFS_moveFile(fs, oldPath, newPath) : -1;
}

int ffs_file_rename(const char *path, const char *newName, int kind) {
  if (kind != SDK_FFS_KIND_BASIC && kind != SDK_FFS_KIND_CACHE) return undefinedKind("ffs_file_rename");
  if (!validPath(path) || !validPath(newName)) return -1;
  Locked lock;
  UvoFFS *fs = kind == SDK_FFS_KIND_BASIC ? g_basic : g_cache;
  return fs ? UvoFFS_renameFile(fs, path, newName) : -1;
}

// ---- File systems as a whole ----------------------------------------------------------------

int sdk_ffs_free_space(int kind) {
  Locked lock;
  switch (kind) {
    case SDK_FFS_KIND_QUICK:
      return g_quick ? QuickFFS_freeSpace(g_quick) : -1;
    case SDK_FFS_KIND_BASIC:
      return g_basic ? UvoFFS_freeSpace(g_basic) : -1;
    case SDK_FFS_KIND_CACHE:
      return g_cache ? UvoFFS_freeSpace(g_cache) : -1;
    default:
      return undefinedKind("sdk_ffs_free_space");
  }
}

int sdk_ffs_total_space(int kind) {
  Locked lock;
  switch (kind) {
    case SDK_FFS_KIND_QUICK:
      return g_quick ? QuickFFS_totalSpace(g_quick) : -1;
    case SDK_FFS_KIND_BASIC:
      return g_basic ? UvoFFS_totalSpace(g_basic) : -1;
    case SDK_FFS_KIND_CACHE:
      return g_cache ? UvoFFS_totalSpace(g_cache) : -1;
    default:
      return undefinedKind("sdk_ffs_total_space");
  }
}

int sdk_ffs_list_sys(int kind, char ***names, int *count) {
  if (names) *names = nullptr;
  if (count) *count = 0;
  Locked lock;
  switch (kind) {
    case SDK_FFS_KIND_QUICK:
      return g_quick ? QuickFFS_list(g_quick, names, count) : -1;
    case SDK_FFS_KIND_BASIC:
      return g_basic ? UvoFFS_list(g_basic, names, count) : -1;
    case SDK_FFS_KIND_CACHE:
      return g_cache ? UvoFFS_list(g_cache, names, count) : -1;
    default:
      return undefinedKind("sdk_ffs_list_sys");
  }
}

int sdk_ffs_check_sys(int kind) {
  Locked lock;
  switch (kind) {
    case SDK_FFS_KIND_QUICK:
      return g_quick ? QuickFFS_check(g_quick) : -1;
    case SDK_FFS_KIND_BASIC:
      return g_basic ? (UvoFFS_check(g_basic), 0) : -1;
    case SDK_FFS_KIND_CACHE:
      return g_cache ? (UvoFFS_check(g_cache), 0) : -1;
    default:
      return undefinedKind("sdk_ffs_check_sys");
  }
}

int ffs_debug_list(void) {
  LIBSDK_LOG(7, "[SDK][FFS] ffs_debug_list() <<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n");
  sdk_ffs_list_sys(SDK_FFS_KIND_QUICK, nullptr, nullptr);
  sdk_ffs_list_sys(SDK_FFS_KIND_BASIC, nullptr, nullptr);
  LIBSDK_LOG(7, "[SDK][FFS] ffs_debug_list() >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n");
  return 0;
}

// ---- Directories ----------------------------------------------------------------------------

int sdk_ffs_dir_create(const char *path) {
  if (!validPath(path)) return -1;
  Locked lock;
  UvoFFS *fs = fsOfPath(path);
  return fs ? UvoFFS_makeDir(fs, nullptr, path) : -1;
}

int sdk_ffs_dir_create_path(const char *path) {
  if (!validPath(path)) return -1;
  Locked lock;
  UvoFFS *fs = fsOfPath(path);
  return fs ? UvoFFS_makePath(fs, nullptr, path) : -1;
}

int sdk_ffs_dir_remove(const char *path) {
  if (!validPath(path)) return -1;
  Locked lock;
  UvoFFS *fs = fsOfPath(path);
  return fs ? UvoFFS_removeDir(fs, path) : -1;
}

int sdk_ffs_dir_exist(const char *path) {
  if (!validPath(path)) return 0;
  Locked lock;
  UvoFFS *fs = isBasicDirPath(path) ? g_basic : g_cache;
  return fs ? UvoFFS_dirExist(fs, path) : 0;
}

int sdk_ffs_dir_move(const char *oldPath, const char *newPath) {
  if (!validPath(oldPath) || !validPath(newPath)) return -1;
  if (isBasicFilePath(oldPath) != isBasicFilePath(newPath)) {
    LIBSDK_LOG(1, "[SDK][FFS] sdk_ffs_dir_move() moving between file systems: not implemented yet!!!\n");
    return -1;
  }
  Locked lock;
  UvoFFS *fs = fsOfPath(oldPath);
  return fs ? UvoFFS_moveDir(fs, oldPath, newPath) : -1;
}

int sdk_ffs_dir_open(const char *path, const char *selector) {
  if (!validPath(path)) return -1;
  const char s = selector ? static_cast<char>(std::tolower(static_cast<unsigned char>(selector[0]))) : '\0';
  const bool basic = s == 'b' || (s != 'm' && isBasicFilePath(path));
  Locked lock;
  UvoFFS *fs = basic ? g_basic : g_cache;
  if (fs == nullptr) return -1;
  const int h = UvoFFS_openDir(fs, path);
  return basic && h > 0 ? h | SDK_FFS_BASIC_BIT : h;
}

int sdk_ffs_dir_read(int handle, UvoFFSDirEntry *entry) {
  if (handle <= 0 || entry == nullptr) return -1;
  const bool basic = (handle & SDK_FFS_BASIC_BIT) != 0;
  Locked lock;
  UvoFFS *fs = basic ? g_basic : g_cache;
  return fs ? UvoFFS_readDir(fs, handle & ~SDK_FFS_BASIC_BIT, entry) : -1;
}

int sdk_ffs_dir_close(int handle) {
  if (handle <= 0) return -1;
  const bool basic = (handle & SDK_FFS_BASIC_BIT) != 0;
  Locked lock;
  UvoFFS *fs = basic ? g_basic : g_cache;
  return fs ? UvoFFS_closeDir(fs, handle & ~SDK_FFS_BASIC_BIT) : -1;
}

}  // extern "C"

namespace {

// Counts the files below `path` (recursively); with n > 0 stops at the n-th and writes its
// path to `out`. `found` is set when it stopped so.
int countFiles(const std::string &path, int n, char *out, bool *found, int depth) {
  if (depth > 64) return 0;
  const int dir = sdk_ffs_dir_open(path.c_str(), "");
  if (dir <= 0) return 0;
  int total = 0;
  UvoFFSDirEntry entry{};
  while (!*found && sdk_ffs_dir_read(dir, &entry) > 0) {
    entry.name[sizeof entry.name - 1] = '\0';
    if (entry.type == UVO_FFS_TYPE_FILE) {
      ++total;
      if (n > 0 && total == n && out != nullptr) {
        std::snprintf(out, SDK_FFS_MAX_PATH + 1, "%s%s", path.c_str(), entry.name);
        *found = true;
      }
    } else if (entry.type == UVO_FFS_TYPE_DIR && std::strcmp(entry.name, ".") != 0 &&
               std::strcmp(entry.name, "..") != 0) {
      // The paths walked here end with a separator already (the root, or a folder made below).
      const char last = path.empty() ? '\0' : path.back();
      const std::string sub = last == '/' || last == '\\' ? path + entry.name + "/" : path + "/" + entry.name + "/";
      total += countFiles(sub, n > 0 ? n - total : 0, out, found, depth + 1);
    }
  }
  sdk_ffs_dir_close(dir);
  return total;
}

// The APP file system's handle calls: -1 for a negative handle or no APP file system.
template <typename Call>
int appHandle(int handle, Call call) {
  if (handle < 0 || g_app == nullptr) return -1;
  return call(g_app);
}

}  // namespace

extern "C" {

int sdk_ffs_dir_count_files(const char *path, int n, char *outPath) {
  if (!validPath(path)) return 0;
  bool found = false;
  Locked lock;
  return countFiles(path, n, outPath, &found, 0);
}

// ---- The APP file system ----------------------------------------------------------------------

int sdk_ffs_app_list(int kind, char ***names, int *count) {
  if (kind == 1 && g_app) UvoFFS_list(g_app, names, count);
  return 0;
}
int sdk_ffs_app_check(int kind) {
  if (kind == 1 && g_app) UvoFFS_check(g_app);
  return 0;
}
int sdk_ffs_app_open(const char *path, const char *mode) {
  return validPath(path) && mode && g_app ? UvoFFS_openFile(g_app, path, mode) : -1;
}
int sdk_ffs_app_close(int handle) {
  return appHandle(handle, [&](UvoFFS *fs) { return UvoFFS_closeFile(fs, handle); });
}
int sdk_ffs_app_read(int handle, void *buffer, int length) {
  if (length <= 0 && handle >= 0) return 0;
  return appHandle(handle, [&](UvoFFS *fs) { return UvoFFS_readFile(fs, handle, buffer, length); });
}
int sdk_ffs_app_write(int handle, const void *buffer, int length) {
  if (length <= 0 && handle >= 0) return 0;
  return appHandle(handle, [&](UvoFFS *fs) { return UvoFFS_writeFile(fs, handle, buffer, length); });
}
int sdk_ffs_app_gets(int handle, char *buffer, int size) {
  if (handle < 0 || g_app == nullptr) return -1;
  return readLine(buffer, size, [&](char *c) { return UvoFFS_readFile(g_app, handle, c, 1); });
}
int sdk_ffs_app_size(int handle) {
  return appHandle(handle, [&](UvoFFS *fs) { return UvoFFS_getFileSize(fs, handle); });
}
int sdk_ffs_app_tell(int handle) {
  return appHandle(handle, [&](UvoFFS *fs) { return UvoFFS_tellFile(fs, handle); });
}
int sdk_ffs_app_seek(int handle, int offset, int origin) {
  return appHandle(handle, [&](UvoFFS *fs) { return UvoFFS_seekFile(fs, handle, offset, origin); });
}
uint32_t sdk_ffs_app_get_crc32(int handle, int stored) {
  return g_app ? UvoFFS_getFileCRC32(g_app, handle, stored) : 0xFFFFFFFFu;
}
uint32_t sdk_ffs_app_set_crc32(int handle, uint32_t value) {
  return g_app ? UvoFFS_setFileCRC32(g_app, handle, value) : 0xFFFFFFFFu;
}
int sdk_ffs_app_remove(const char *path) { return validPath(path) && g_app ? UvoFFS_removeFile(g_app, path) : -1; }
int sdk_ffs_app_file_exist(const char *path) { return validPath(path) && g_app ? UvoFFS_fileExist(g_app, path) : 0; }
int sdk_ffs_app_move(const char *oldPath, const char *newPath) {
  return validPath(oldPath) && validPath(newPath) && g_app ? UvoFFS_moveFile(g_app, oldPath, newPath) : -1;
}
int sdk_ffs_app_free_space(int kind) { return kind == 1 && g_app ? UvoFFS_freeSpace(g_app) : -1; }
int sdk_ffs_app_total_space(int kind) { return kind == 1 && g_app ? UvoFFS_totalSpace(g_app) : -1; }
int sdk_ffs_app_dir_create(const char *path) {
  return validPath(path) && g_app ? UvoFFS_makeDir(g_app, nullptr, path) : -1;
}
int sdk_ffs_app_dir_create_path(const char *path) {
  return validPath(path) && g_app ? UvoFFS_makePath(g_app, nullptr, path) : -1;
}
int sdk_ffs_app_remove_dir(const char *path) { return validPath(path) && g_app ? UvoFFS_removeDir(g_app, path) : -1; }
int sdk_ffs_app_dir_exist(const char *path) { return validPath(path) && g_app ? UvoFFS_dirExist(g_app, path) : 0; }
int sdk_ffs_app_move_dir(const char *oldPath, const char *newPath) {
  return validPath(oldPath) && validPath(newPath) && g_app ? UvoFFS_moveDir(g_app, oldPath, newPath) : -1;
}
int sdk_ffs_app_open_dir(const char *path) { return validPath(path) && g_app ? UvoFFS_openDir(g_app, path) : -1; }
int sdk_ffs_app_read_dir(int handle, UvoFFSDirEntry *entry) {
  return entry ? appHandle(handle, [&](UvoFFS *fs) { return UvoFFS_readDir(fs, handle, entry); }) : -1;
}
int sdk_ffs_app_close_dir(int handle) {
  return appHandle(handle, [&](UvoFFS *fs) { return UvoFFS_closeDir(fs, handle); });
}

}  // extern "C"
