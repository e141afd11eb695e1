// The plug-in's carousel layer over the DSM-CC carousels: a package is a file download of the
// carousel its "dvb://" address names, a watched package and a time-stamp file are watched
// carousel files, and the AIT applications are the DSM-CC manager's.
//
// Threads: the plug-in calls in on the browser thread; every call takes the dvbcore lock (the
// DVB core's API rule for the carousels' entries) unless the thread holds it already. The
// carousels call back on the "dvb-si" loop or on the thread that holds the device lock, with
// the group key the plug-in gave as the handle; the plug-in's functions post the callback to
// its own loop, so nothing here waits.
#include "appdownload.h"

#include "dsmcc_ballet.h"
#include "dsmcc_download.h"
#include "dsmcc_manager.h"
#include "dsmcc_oc_data.h"
#include "dvb_ait.h"
#include "dvbc_guards.h"
#include "dvbc_neighbours.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// The plug-in's callbacks: it hands the same three functions every time, so one of each is kept.
std::atomic<AppDownloadDoneFn> g_done{nullptr};
std::atomic<AppDownloadChangedFn> g_changed{nullptr};
std::atomic<AppDownloadStampFn> g_stamp{nullptr};

constexpr int kNoModule = 0xFFFF;

// (handle, user, name, status): status is the download id when the file is in the cache, one
// of the negative failure statuses otherwise.
int downloaded(uintptr_t handle, uintptr_t user, uintptr_t name, uintptr_t status) {
  if (AppDownloadDoneFn done = g_done.load())
    done(reinterpret_cast<void *>(handle), static_cast<int>(static_cast<int32_t>(user)), reinterpret_cast<const char *>(name),
         static_cast<intptr_t>(static_cast<int32_t>(status)));
  return 0;
}
int fileChanged(void *handle, int zero, const char *path) {
  if (AppDownloadChangedFn changed = g_changed.load()) changed(handle, zero, path);
  return 0;
}
int stampChanged(void *handle, int, const char *) {
  if (AppDownloadStampFn stamp = g_stamp.load()) stamp(handle);
  return 0;
}

intptr_t downloadStart(const char *url, void *group, const char *, int, AppDownloadDoneFn done, int) {
  if (!url || !done) return -1;
  g_done.store(done);
  dvbcore::CoreGuard core;
  return dsmcc_download_start(url, reinterpret_cast<uintptr_t>(group), 0, kNoModule, downloaded);
}
int downloadStop(intptr_t download) {
  dvbcore::CoreGuard core;
  return dsmcc_download_stop(static_cast<uintptr_t>(download));
}
// A watched file (the package, or the carousel's time-stamp file) whose changes go to `fn`.
template <typename Fn>
int watch(std::atomic<Fn> &keep, Fn fn, void *group, const char *url, DsmccMonitorFileNotify notify) {
  if (!fn) return -1;
  keep.store(fn);
  dvbcore::CoreGuard core;
  return dsmcc_register_monitor_file(group, url, notify);
}
int registerMonitorFile(void *group, const char *url, AppDownloadChangedFn changed) {
  return watch(g_changed, changed, group, url, fileChanged);
}
int registerTimeStampMonitor(void *group, const char *file, AppDownloadStampFn stamp) {
  return watch(g_stamp, stamp, group, file, stampChanged);
}
// Both kinds: a watched file is named by its address alone.
int unwatch(void *group, const char *url) {
  dvbcore::CoreGuard core;
  return dsmcc_unregister_monitor_file(group, url);
}

// Property 1 into a uint32_t, property 2 (the time-stamp file's address) into char[256].
int getProperty(const char *url, int property, void *value) {
  if (!url || !value) return -1;
  int32_t out = 0;
  char buffer[OC_PATH_BUFFER] = {};
  int rc = -1;
  {
    dvbcore::CoreGuard core;
    rc = dsmcc_oc_getProperty(url, property, &out, buffer);
  }
  if (rc < 0) return rc;
  if (property == APPDOWNLOAD_PROPERTY_TIME_STAMP) *static_cast<uint32_t *>(value) = static_cast<uint32_t>(out);
  if (property == APPDOWNLOAD_PROPERTY_TIME_STAMP_FILE) std::snprintf(static_cast<char *>(value), 256, "%s", buffer);
  return rc;
}

void *managerHandle() {
  dvbcore::CoreGuard core;
  return DSMCCManager_getHandle();
}
void *appByIds(void *manager, uint32_t onid, uint32_t tsid, uint32_t sid, uint32_t component) {
  if (!manager) return nullptr;
  const uint16_t ids[4] = {static_cast<uint16_t>(onid), static_cast<uint16_t>(tsid), static_cast<uint16_t>(sid),
                           static_cast<uint16_t>(component)};
  dvbcore::CoreGuard core;
  return DSMCCManager_getAppByIds(static_cast<DSMCCManager *>(manager), ids);
}
int appGetProperty(void *app, int property, void *value) {
  dvbcore::CoreGuard core;
  return DvbAitApp_getProperty(static_cast<DvbAitApp *>(app), property, value);
}

const AppDownloadCarousel kCarousel = {downloadStart, downloadStop, registerMonitorFile, unwatch, registerTimeStampMonitor,
                                       unwatch,       getProperty,  managerHandle,       appByIds, appGetProperty};

}  // namespace

extern "C" const AppDownloadCarousel *appdownload_dsmccCarousel(void) { return &kCarousel; }
