// What the carousel fuzz targets need around the data object: the SDK's printing and memory
// calls, the carousel cache as a block file system in a RAM region of its own (the cache's
// sdk_ffs_* and DSMCC_file* calls on one instance), a controller record with the root prefix,
// and the controller operations the decoder calls, answering as a controller with no open
// files, downloads, modules or links would (a target that links the real controller defines
// CAROUSEL_FUZZ_REAL_CONTROLLER first). Included once, by each target's source.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The SDK headers first, so that the stubs below follow their declarations.
#include "sdk_print.h"
#include "../../dvbcore/fuzz/fuzz_stubs.h"
#include "datastream.h"
#include "dsmcc_oc_biop.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dvb_ait.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "mc_file.h"
#include "mc_mem.h"
#include "sdk_os.h"
#include "sdk_ffs.h"
#include "uvo_ffs.h"

namespace fuzzenv {

constexpr int kRegionSize = 2 << 20;
std::vector<uint8_t> g_region;
UvoFFS *g_cache = nullptr;

int info(void **start, int *sections, int *sectionSize) {
  *start = g_region.data();
  *sections = kRegionSize / 65536;
  *sectionSize = 65536;
  return 0;
}
int status(void *, int) { return 1; }
int isRam(void *, int) { return 1; }
void *allocate(size_t size, const char *, int) { return std::malloc(size); }
void release(void *block, const char *, int) { std::free(block); }

// A fresh, empty cache.
void mountCache() {
  if (g_cache) UvoFFS_delete(g_cache);
  g_region.assign(kRegionSize, 0xFF);
  g_cache = UvoFFS_new(info, nullptr, nullptr, status, isRam, allocate, release, 2);
  if (!g_cache) std::abort();
}

// Aborts when the cache holds a file or directory outside `root` (a path a broadcast name made).
void expectOnlyBelow(const std::string &root, const std::string &dir = "/", int depth = 0) {
  if (depth > 16) return;
  const int h = UvoFFS_openDir(g_cache, dir.c_str());
  if (h <= 0) return;
  UvoFFSDirEntry e;
  std::vector<std::pair<int, std::string>> entries;
  while (UvoFFS_readDir(g_cache, h, &e) == 1 && entries.size() < 4096) entries.emplace_back(e.type, e.name);
  UvoFFS_closeDir(g_cache, h);
  for (const auto &[type, name] : entries) {
    const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
    const bool inside = path.compare(0, root.size() - 1, root, 0, root.size() - 1) == 0;
    if (!inside) std::abort();
    if (type == UVO_FFS_TYPE_DIR) expectOnlyBelow(root, path, depth + 1);
  }
}

// The controller record the data object reads: the fixture carousel's root prefix and flags.
DSMCCOCCtrl g_controller{};
OCTransaction g_transaction{};

void resetController(uint32_t flags) {
  g_controller = DSMCCOCCtrl{};
  std::strcpy(g_controller.root_prefix, "/OC01010a/");
  g_controller.sid = 0x0101;
  g_controller.component_tag = 0x0a;
  g_controller.flags = flags;
  g_controller.incompressible_ext = const_cast<char *>(" .gif .jpg .png .bmp");
}

// A fresh data object over an empty cache and the controller record, with a work buffer and
// an inflate stream of its own; on destruction nothing may lie in the cache outside the
// carousel's root folder once the full paths are built.
struct FreshCarousel {
  explicit FreshCarousel(bool convention) {
    mountCache();
    resetController(convention ? DSMCC_OC_FLAG_BROADCASTER_CONVENTION : 0);
    data = DSMCCOCData_new(&g_controller);
    if (!data) std::abort();
    data->workBuffer = work.data();
    data->inflateStream = DataStream_new(0x4000);
  }
  ~FreshCarousel() {
    DSMCCOCData_createFullPaths(data);
    expectOnlyBelow("/OC01010a/");
    DataStream_delete(data->inflateStream);
    data->inflateStream = nullptr;
    DSMCCOCData_delete(data);
  }
  std::vector<uint8_t> work = std::vector<uint8_t>(BIOP_WORK_BUFFER);
  DSMCCOCData *data = nullptr;
};

}  // namespace fuzzenv

// The data stream's own log.
namespace ktx {
void print(const char *, ...) {}
}  // namespace ktx

extern "C" {
int64_t sdk_time_getMs(void) {
  static int64_t now = 0;
  return now += 3;
}
int FlashDevice_freeRegion(void *) { return -1; }
void sdk_hexdump(const char *, const void *, long) {}
void *McMem_mallocPlain(size_t size) { return std::malloc(size); }
void McMem_freePlain(void *block) { std::free(block); }
void *dvbcore_malloc(size_t size, const char *, int) { return std::malloc(size); }
void *dvbcore_calloc(size_t count, size_t size, const char *, int) { return std::calloc(count, size); }
void *dvbcore_realloc(void *block, size_t size, const char *, int) { return std::realloc(block, size); }
void dvbcore_free(void *block, const char *, int) { std::free(block); }
// One thread: the pool's semaphores never wait.
void *sdk_os_sem_create(const char *, int, int) { return &fuzzenv::g_region; }
int sdk_os_sem_destroy(void *) { return 0; }
int sdk_os_sem_post(void *) { return 0; }
int sdk_os_sem_wait(void *, int) { return 0; }
// File-backed data streams are not used by the carousel code.
McFile McFile_open(const char *, int, int) { return MC_FILE_INVALID; }
int McFile_close(McFile) { return 0; }
int McFile_read(McFile, void *, int) { return -1; }
int McFile_write(McFile, const void *, int) { return -1; }
int64_t McFile_seek(McFile, int, int64_t) { return -1; }
int64_t McFile_getLength(McFile) { return -1; }
int McFile_setEnd(McFile) { return -1; }

int sdk_ffs_file_open(const char *path, const char *mode) { return UvoFFS_openFile(fuzzenv::g_cache, path, mode); }
int sdk_ffs_file_close(int h) { return UvoFFS_closeFile(fuzzenv::g_cache, h) < 0 ? -1 : 0; }
int sdk_ffs_file_read(int h, void *b, int n) { return UvoFFS_readFile(fuzzenv::g_cache, h, b, n); }
int sdk_ffs_file_write(int h, const void *b, int n) { return UvoFFS_writeFile(fuzzenv::g_cache, h, b, n); }
int sdk_ffs_file_size(int h) { return UvoFFS_getFileSize(fuzzenv::g_cache, h); }
int sdk_ffs_file_remove(const char *path, int) { return UvoFFS_removeFile(fuzzenv::g_cache, path); }
int sdk_ffs_file_exist(const char *path, int) { return UvoFFS_fileExist(fuzzenv::g_cache, path) > 0 ? 4 : 0; }
int sdk_ffs_file_move(const char *from, const char *to, int) { return UvoFFS_moveFile(fuzzenv::g_cache, from, to); }
int sdk_ffs_dir_exist(const char *path) { return UvoFFS_dirExist(fuzzenv::g_cache, path); }
int sdk_ffs_dir_create_path(const char *path) { return UvoFFS_makePath(fuzzenv::g_cache, nullptr, path); }

int DSMCC_fileOpen(void *, const char *path, const char *mode, DsmccCacheFile *file) {
  file->mirror = 0;
  return file->flash = sdk_ffs_file_open(path, mode);
}
int DSMCC_fileWrite(DsmccCacheFile *file, const void *buffer, int length) {
  return file->flash > 0 ? sdk_ffs_file_write(file->flash, buffer, length) : 0;
}
int DSMCC_fileRead(DsmccCacheFile *file, void *buffer, int length) {
  return file->flash > 0 ? sdk_ffs_file_read(file->flash, buffer, length) : 0;
}
int DSMCC_fileClose(DsmccCacheFile *file) {
  const int r = file->flash > 0 ? sdk_ffs_file_close(file->flash) : 0;
  file->flash = 0;
  return r;
}
int DSMCC_fileRemove(void *, const char *path, int kind) { return sdk_ffs_file_remove(path, kind); }
int DSMCC_fileExists(void *, const char *path, int) { return sdk_ffs_file_exist(path, 3); }
int DSMCC_fileRename(void *, const char *from, const char *to, int kind) { return sdk_ffs_file_move(from, to, kind); }

// The acquisition targets link the real controller in place of these.
#ifndef CAROUSEL_FUZZ_REAL_CONTROLLER
OCTransaction *obtainTransaction(DSMCCOCCtrl *, uint32_t id) {
  fuzzenv::g_transaction.transaction_id = id;
  return &fuzzenv::g_transaction;
}
OCModule *DSMCCOCCtrl_findModule(DSMCCOCCtrl *, uint16_t) { return nullptr; }
OCModuleLink *OCModule_obtainModuleLinkHandle(OCModule *, DSMCCOCCtrl *) { return nullptr; }
int OCModule_errorHandling(OCModule *, DSMCCOCCtrl *) { return 0; }
int DSMCCOCCtrl_doFileReset(DSMCCOCCtrl *, OCFile *) { return -1; }
int DSMCCOCCtrl_notifyFileNotSaved(DSMCCOCCtrl *, const char *, int) { return -1; }
int markMountGroup(DSMCCOCCtrl *, uint16_t) { return -1; }
DSMCCStreamDescriptor *DSMCCOCCtrl_obtainStreamDescriptor(DSMCCOCCtrl *) { return nullptr; }
int setFlagAutoMount(DSMCCOCCtrl *, int) { return 0; }
int DSMCCOCData_prepareSpace(DSMCCOCData *, OCFile *, int64_t) { return 0; }
// A mapping's entry page asks the controller to prefetch its modules: nothing is fetched here.
int DSMCCOCCtrl_addPrefetchModules(DSMCCOCCtrl *, int, const uint16_t *) { return 0; }
// A mapping's page prefetch asks the service for its applications: there is none.
SDTService *DvbSiManager_getService(DvbSiManager *, uint16_t, uint16_t, uint16_t, uint32_t) { return nullptr; }
int SDTService_getProperty(SDTService *, int, void *) { return -1; }
// A prefetch list asks the demultiplexer's budget: not answered.
int DSMCCManager_notify(DSMCCManager *, int, uintptr_t) { return 0; }
#endif
int DvbAitApp_getProperty(DvbAitApp *, int, void *) { return -1; }
}
