// Download requests and responses: the scheduling pass that starts carousel and HTTP
// transfers for queued files, the sweep that settles failed and finished downloads, the
// cancel, the two completions and the check of a received package.
//
// Everything but responseStream runs on the DVB core's event loop. responseStream may be
// called on the HTTP service's thread: it copies the received bytes into a stream of its own
// and queues the rest of the completion, which the next pass runs on the loop.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_download_entries.h"
#include "app_nvram.h"
#include "app_package.h"
#include "app_package_source.h"
#include "app_text.h"
#include "datastream.h"
#include "dsmcc_download.h"
#include "dvb_si.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "sdk_ffs.h"
#include "sdk_print.h"

using namespace appmgr;

namespace {

constexpr int64_t kPassGapMs = 500;
constexpr int64_t kInstallDelayMs = 30000;
constexpr int64_t kPrintGapMs = 5000;

const AppPackageEntries &hooks() { return *appmgr_getPackageEntries(); }

bool inClass(int status, int cls) { return (status & APP_STATUS_CLASS_MASK) == cls; }
bool pending(int status) { return inClass(status, APP_STATUS_PENDING); }
bool failedClass(int status) { return inClass(status, APP_STATUS_FAILED); }
bool finishedClass(int status) { return inClass(status, APP_STATUS_DONE); }

int64_t now() { return sdk_time_getMs(); }

int siProperty(int id) {
  int32_t value = 0;
  if (hooks().siProperty) {
    hooks().siProperty(id, &value);
  } else if (DvbSiManager *si = DvbSiManager_getHandle()) {
    DvbSiManager_getProperty(si, id, &value);
  }
  return value;
}

int bootStatus(AppMgrEngine *engine) { return hooks().bootStatus ? hooks().bootStatus(engine) : 0; }
void setBootStatus(AppMgrEngine *engine, int status) {
  if (hooks().setBootStatus) hooks().setBootStatus(engine, status);
}

void post(AppDownload *d, int code) {
  if (d->flags & APP_DOWNLOAD_SILENT) return;
  dvbcore_broadcastMessage(APP_PAGE_EVENT_TYPE, uintptr_t(code), code == APP_EVENT_IMPORT_FAILED ? 0 : d->regid);
}

bool styleTwoOrThree(const AppDownload *d) {
  return d->install_style == APP_INSTALL_QUICK || d->install_style == APP_INSTALL_DOWNLOAD;
}

int carouselStart(const char *url, AppDownload *d, uint32_t id) {
  if (hooks().carouselStart) return hooks().carouselStart(url, d, id);
  return dsmcc_download_start(url, reinterpret_cast<uintptr_t>(d), int32_t(id), -1,
                              [](uintptr_t handle, uintptr_t user, uintptr_t name, uintptr_t status) {
                                return responseFile(reinterpret_cast<AppDownload *>(handle), uint32_t(user),
                                                    reinterpret_cast<const char *>(name), int(int32_t(status)));
                              });
}

void carouselStop(uintptr_t handle) {
  if (hooks().carouselStop)
    hooks().carouselStop(handle);
  else
    dsmcc_download_stop(handle);
}

intptr_t httpStart(const char *url, int timeoutMs, AppDownload *d, uint32_t id) {
  if (hooks().httpStart) return hooks().httpStart(url, timeoutMs, d, id);
  void (*callback)(void *, void *, DataStream *, long) = [](void *user1, void *user2, DataStream *stream, long size) {
    responseStream(static_cast<AppDownload *>(user1), uint32_t(reinterpret_cast<uintptr_t>(user2)), stream, int(size));
  };
  return dvbcore_http_startDownload(url, uintptr_t(timeoutMs), d, uintptr_t(id), reinterpret_cast<void *>(callback));
}

void httpStop(uintptr_t handle) {
  if (hooks().httpStop)
    hooks().httpStop(handle);
  else
    dvbcore_http_stopDownload(handle);
}

void stopTransfer(const AppDownloadAddress &a, void *&handle) {
  if (handle == nullptr) return;
  if (a.protocol_type == APP_URL_HTTP)
    httpStop(reinterpret_cast<uintptr_t>(handle));
  else if (a.protocol_type == APP_URL_DVB)
    carouselStop(reinterpret_cast<uintptr_t>(handle));
  handle = nullptr;
}

bool listed(const AppDownloadManager *m, const AppDownload *d) {
  for (uint16_t i = 0; i < m->numDownloads; ++i)
    if (m->listDownloads[i] == d) return true;
  return false;
}

bool allAddressesFailed(const AppDownloadFile &f) {
  if (f.numAddresses == 0) return false;
  for (uint16_t k = 0; k < f.numAddresses; ++k)
    if (!failedClass(f.addresses[k].status)) return false;
  return true;
}

bool allFiles(const AppDownload *d, bool (*test)(int)) {
  for (uint16_t i = 0; i < d->countlks; ++i)
    if (!test(d->files[i].status)) return false;
  return true;
}

bool isSuccess(int status) { return status == STATUS_DSUCCESS; }

void removeCacheCopy(AppDownloadFile &f) {
  if (f.localPath[0] == '\0') return;
  sdk_ffs_app_remove(f.localPath);
  if (auto removal = appmgr_downloadEntries().reportRemoval) removal(f.localPath);
  f.localPath[0] = '\0';
  if (f.sourceKind == APP_SOURCE_APPFS) f.sourceKind = APP_SOURCE_NOT_RECEIVED;
}

void moveToEnd(AppDownloadManager *m, AppDownload *d) {
  auto *begin = m->listDownloads, *end = m->listDownloads + m->numDownloads;
  auto *at = std::find(begin, end, d);
  if (at != end) std::rotate(at, at + 1, end);
}

// The address of a carousel URL must belong to the tuned transport stream.
bool onTunedStream(AppDownloadManager *m, AppDownloadAddress &a) {
  AppRegisterManager *r = m->registry;
  if (r == nullptr || a.major_id == r->netid) return true;
  if (r->netid != 0xFFFF) return false;
  uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  if (hooks().siProperty)
    hooks().siProperty(510, ids);
  else if (DvbSiManager *si = DvbSiManager_getHandle())
    DvbSiManager_getProperty(si, 510, ids);
  char url[64];
  std::snprintf(url, sizeof url, "dvb://%x.%x.", unsigned(ids[0]), unsigned(ids[1]));
  uint16_t major = uint16_t(setNetworkAddress(r, url) >> 16);
  if (major != a.major_id) {
    APPMGR_LOG("APPMANAGER.request %s is not on the tuned stream %s\n", textOf(a.url), url);
    return false;
  }
  r->netid = major;
  return true;
}

// A failed address; the file and the download follow when nothing of them is left.
void failAddress(AppDownload *d, AppDownloadFile &f, uint16_t k) {
  f.addresses[k].status = STATUS_DFAILED;
  f.handles[k] = nullptr;
  if (!allAddressesFailed(f)) return;
  f.status = STATUS_DFAILED;
  if (!allFiles(d, failedClass)) return;
  d->dstatus = STATUS_DFAILED;
  if (styleTwoOrThree(d) && !(d->flags & APP_DOWNLOAD_SILENT)) {
    APPMGR_LOG("APPMANAGER.AppDownloadManager_request post UVO_DVB_APPMANAGER_DOWNLOAD_FAILED!\n");
    post(d, APP_EVENT_DOWNLOAD_FAILED);
  }
}

void noteHttpDeadline(AppDownload *d, uint32_t id, int64_t deadline);

enum class Pass { Next, End };

// The files of one download: whether an address started, whether a file was busy, or the end
// of the pass.
Pass scheduleDownload(AppDownloadManager *m, AppDownload *d, int tune, bool searching, bool &httpOk, bool &ocOk,
                      bool &started, bool &busy) {
  for (uint16_t i = 0; i < d->countlks; ++i) {
    AppDownloadFile &f = d->files[i];
    if (f.status != STATUS_QUEUE) continue;
    for (uint16_t k = 0; k < f.numAddresses; ++k) {
      AppDownloadAddress &a = f.addresses[k];
      if (a.status != STATUS_QUEUE) continue;
      std::string url = std::string(textOf(a.url)) + textOf(f.name);
      if (tune == 1 && searching) d->flags |= APP_DOWNLOAD_CAROUSEL_TUNED;
      const uint32_t id = APP_TRANSFER_ID(d->downloadId, i, k);
      bool fileBusy = false, failed = false;
      intptr_t handle = 0;
      if (a.protocol_type == APP_URL_HTTP) {
        if (m->currentHttp != nullptr) {
          fileBusy = true;
        } else if (httpOk) {
          intptr_t r = httpStart(url.c_str(),
                                 d->install_style == APP_INSTALL_IMPORT ? APP_HTTP_TIMEOUT_IMPORT_MS : APP_HTTP_TIMEOUT_MS,
                                 d, id);
          if (r < 1) {
            httpOk = false;
          } else {
            handle = r;
            if (d->install_style == APP_INSTALL_ALLINFO) m->currentHttp = d;
            const int timeout =
                d->install_style == APP_INSTALL_IMPORT ? APP_HTTP_TIMEOUT_IMPORT_MS : APP_HTTP_TIMEOUT_MS;
            noteHttpDeadline(d, id, now() + timeout);
          }
        }
      } else if (a.protocol_type == APP_URL_DVB) {
        if (m->currentCarousel != nullptr) {
          fileBusy = true;
        } else if (ocOk) {
          if (tune != 1 || searching) {
            ocOk = false;
            APPMGR_LOG("APPMANAGER.request tune status[1:sucess / 2:failed]:%d.\n", tune);
          } else if (!onTunedStream(m, a)) {
            failed = true;
          } else {
            if (d->force_dtype == APP_FORCE_URGENT || d->install_style == APP_INSTALL_ALLINFO) url += "?1";
            int r = carouselStart(url.c_str(), d, id);
            if (r == -2) {
              DVBC_LOG("%s(%ld) : breakpoint!\n", __FILE__, long(__LINE__));
              APPMGR_LOG("APPMANAGER.request OC download Error!!!:%s!\n", url.c_str());
              failed = true;
            } else if (r == 0) {
              ocOk = false;
            } else if (r >= 1) {
              handle = r;
              if (d->install_style == APP_INSTALL_ALLINFO) m->currentCarousel = d;
            }
          }
        }
      } else {
        APPMGR_LOG("APPMANAGER.request SAS_PROTOCOL_ERROR:%d!\n", a.protocol_type);
      }
      if (failed) {
        failAddress(d, f, k);
        continue;
      }
      if (handle != 0) {
        APPMGR_LOG("APPMANAGER.download[1] 0x%08x url: %s identifier:0x%08x time: %lld\n",
                   unsigned(reinterpret_cast<uintptr_t>(d)), url.c_str(), id, static_cast<long long>(now()));
        a.status = STATUS_DOWNING;
        f.status = STATUS_DOWNING;
        f.handles[k] = reinterpret_cast<void *>(handle);
        started = true;
        continue;
      }
      if (fileBusy) {
        busy = true;
        m->nextRequestTime = now() + kPassGapMs;
        if (m->currentHttp != nullptr && m->currentCarousel != nullptr) {
          APPMGR_LOG("APPMANAGER.request check allappinfo download. time: %lld\n", static_cast<long long>(now()));
          return Pass::End;
        }
        return Pass::Next;
      }
      if (!httpOk && !ocOk) {
        m->nextRequestTime = now() + kPassGapMs;
        if (f.numAddresses > 1) {
          d->flags |= APP_DOWNLOAD_IN_PROGRESS;
          m->flags |= APP_DLMGR_IN_PROGRESS;
        }
        return Pass::End;
      }
    }
  }
  return Pass::Next;
}

void schedulingPass(AppDownloadManager *m) {
  if (!(m->flags & APP_DLMGR_BOOT_PENDING)) return;
  const int tune = siProperty(540);
  const bool searching = siProperty(515) != 0;
  bool httpOk = true, ocOk = true;
  int startedDownloads = 0;
  // The link download keeps the scheduler only until all its files have started.
  if (m->currentLink != nullptr) {
    bool queued = false;
    if (listed(m, m->currentLink))
      for (uint16_t i = 0; i < m->currentLink->countlks; ++i) queued = queued || m->currentLink->files[i].status == STATUS_QUEUE;
    if (!queued) m->currentLink = nullptr;
  }
  for (uint16_t n = 0; n < m->numDownloads; ++n) {
    AppDownload *d = m->listDownloads[n];
    APPMGR_LOG("APPMANAGER.request half:%d, linkdownload:0x%x, manual:%d\n", (m->flags & APP_DLMGR_IN_PROGRESS) ? 1 : 0,
               unsigned(reinterpret_cast<uintptr_t>(m->currentLink)), (m->flags & APP_DLMGR_FIRST_SWEEP) ? 1 : 0);
    if (!(d->flags & APP_DOWNLOAD_IN_PROGRESS)) {
      if (m->flags & APP_DLMGR_IN_PROGRESS) continue;
      if ((m->flags & APP_DLMGR_IMPORT_PENDING) && d->install_style != APP_INSTALL_IMPORT) continue;
      if (d->dstatus != STATUS_QUEUE) continue;
      if (m->currentLink != nullptr && m->currentLink != d) continue;
      if ((d->flags & APP_DOWNLOAD_KEY_APP) && !(m->flags & APP_DLMGR_FIRST_SWEEP)) continue;
    }
    bool started = false, busy = false;
    if (scheduleDownload(m, d, tune, searching, httpOk, ocOk, started, busy) == Pass::End) return;
    if (!started || busy) continue;
    if (d->dstatus == STATUS_QUEUE) d->dstatus = STATUS_DOWNING;
    d->flags &= ~APP_DOWNLOAD_IN_PROGRESS;
    m->flags &= ~APP_DLMGR_IN_PROGRESS;
    if (m->currentLink == nullptr && d->countlks > 1) m->currentLink = d;
    if (m->flags & APP_DLMGR_IMPORT_PENDING) {
      // One import download at a time: the next starts once its package has been checked.
      m->flags &= ~APP_DLMGR_BOOT_PENDING;
      return;
    }
    if (++startedDownloads >= 2) return;
  }
  m->flags &= ~APP_DLMGR_REQUEST_SCAN;
}

void removeOrphanFiles(AppDownloadManager *m, AppDownload *d) {
  uint16_t kept = 0;
  for (uint16_t i = 0; i < d->countlks; ++i) {
    AppDownloadFile &f = d->files[i];
    if (!(f.flags & APP_FILE_ORPHAN)) {
      if (kept != i) d->files[kept] = f;
      ++kept;
      continue;
    }
    removeCacheCopy(f);
    for (uint16_t k = 0; k < f.numAddresses; ++k) stopTransfer(f.addresses[k], f.handles[k]);
    if (d->currentFile == &f) d->currentFile = nullptr;
    AppDownload_freeFileEntry(&f);
  }
  d->countlks = kept;
  d->currentFile = nullptr;
  if (m->currentLink == d) m->currentLink = nullptr;
  if (m->currentHttp == d) m->currentHttp = nullptr;
  if (m->currentCarousel == d) m->currentCarousel = nullptr;
  d->flags &= ~APP_DOWNLOAD_HAS_ORPHANS;
}

void sweep(AppDownloadManager *m) {
  static int64_t lastPrint = 0;
  if (now() - lastPrint >= kPrintGapMs || lastPrint == 0) {
    lastPrint = now();
    AppDownloadManager_print(m, "requestCheck");
  }
  int lists = 0, listsAlive = 0;
  for (uint16_t n = 0; n < m->numDownloads; ++n) {
    AppDownload *d = m->listDownloads[n];
    bool listDownload = d->install_style == APP_INSTALL_ALLINFO;
    if (listDownload) ++lists;
    bool alive = true;
    if (d->flags & APP_DOWNLOAD_HAS_ORPHANS) removeOrphanFiles(m, d);
    if (pending(d->dstatus)) {
      for (uint16_t i = 0; i < d->countlks && d->files[i].status != STATUS_QUEUE; ++i) {
        AppDownloadFile &f = d->files[i];
        bool anyQueued = false;
        for (uint16_t k = 0; k < f.numAddresses; ++k) anyQueued = anyQueued || f.addresses[k].status == STATUS_QUEUE;
        if (!anyQueued && allAddressesFailed(f)) f.status = STATUS_DFAILED;
      }
      bool anyFailed = false;
      for (uint16_t i = 0; i < d->countlks; ++i)
        anyFailed = anyFailed || failedClass(d->files[i].status) || allAddressesFailed(d->files[i]);
      if (anyFailed) {
        d->dstatus = STATUS_DFAILED;
        if (styleTwoOrThree(d) && !(d->flags & APP_DOWNLOAD_SILENT)) {
          APPMGR_LOG("APPMANAGER.AppDownloadManager_request 2 post UVO_DVB_APPMANAGER_DOWNLOAD_FAILED!\n");
          post(d, APP_EVENT_DOWNLOAD_FAILED);
        }
        alive = false;
        m->flags |= APP_DLMGR_REQUEST_SCAN;
      } else if (d->dstatus == STATUS_DOWNING && allFiles(d, finishedClass)) {
        d->dstatus = d->countlks > 0 ? STATUS_DSUCCESS : STATUS_DFAILED;
      }
    }
    if (d->dstatus == STATUS_DFAILED) alive = false;
    if (listDownload && alive) ++listsAlive;
  }
  if (lists > 0 && listsAlive == 0) setBootStatus(m->engine, APP_BOOT_FAILED);
  if (!(m->flags & APP_DLMGR_REQUEST_SCAN)) {
    m->flags |= APP_DLMGR_REQUEST_SCAN;
    m->nextRequestTime = now() + kPassGapMs;
  }
}

// Steps 6 and 7 of a completion that did not deliver: 0.
int resolveFailure(AppDownload *d, AppDownloadFile &f, int event, const char *tag, const char *postLog) {
  AppDownloadManager *m = d->manager;
  for (uint16_t i = 0; i < d->countlks; ++i) {
    const AppDownloadFile &other = d->files[i];
    if (&other != &f && !failedClass(other.status) && !finishedClass(other.status)) {
      m->flags |= APP_DLMGR_REQUEST_SCAN;
      return 0;
    }
  }
  int firstPending = -1;
  for (uint16_t k = 0; k < f.numAddresses && firstPending < 0; ++k)
    if (pending(f.addresses[k].status)) firstPending = k;
  if (firstPending >= 0)
    for (uint16_t k = uint16_t(firstPending + 1); k < f.numAddresses; ++k)
      if (f.addresses[k].status == STATUS_QUEUE) {
        f.status = STATUS_QUEUE;
        d->dstatus = STATUS_QUEUE;
        m->flags |= APP_DLMGR_REQUEST_SCAN;
        return 0;
      }
  for (uint16_t k = 0; k < f.numAddresses; ++k)
    if (!failedClass(f.addresses[k].status)) return 0;
  d->dstatus = STATUS_DFAILED;
  f.status = STATUS_DFAILED;
  if (d->install_style == APP_INSTALL_IMPORT) {
    m->flags &= ~APP_DLMGR_BOOT_PENDING;
    setBootStatus(m->engine, APP_BOOT_FAILED);
    post(d, APP_EVENT_IMPORT_FAILED);
  } else if (d->install_style == APP_INSTALL_ALLINFO && bootStatus(m->engine) == 7) {
    bool otherPending = false;
    for (uint16_t n = 0; n < m->numDownloads; ++n) {
      AppDownload *o = m->listDownloads[n];
      otherPending = otherPending || (o != d && o->install_style == APP_INSTALL_ALLINFO && pending(o->dstatus));
    }
    if (!otherPending) setBootStatus(m->engine, APP_BOOT_FAILED);
  } else if (styleTwoOrThree(d)) {
    AppDownload_print(d, tag);
    if (event != 0) post(d, event);
    DVBC_LOG(postLog, event);
  }
  return 0;
}

// The checks common to both completions: the file entry, or null when rejected.
AppDownloadFile *takeCompletion(AppDownload *d, uint32_t id, bool stream, const char *name) {
  // The download may have been deleted meanwhile: it is looked up before it is read.
  AppDownloadManager *m = appmgr_downloadManager();
  if (m == nullptr || m->engine == nullptr || bootStatus(m->engine) == APP_BOOT_FAILED) {
    DVBC_LOG("%s(%ld) : breakpoint!\n", __FILE__, long(__LINE__));
    if (stream)
      APPMGR_LOG("APPMANAGER.responseStream handle error! handle:0x%08x, appmgr:0x%08x,  appmgr->flag_boot_status:%d\n",
                 unsigned(reinterpret_cast<uintptr_t>(d)), unsigned(reinterpret_cast<uintptr_t>(m ? m->engine : nullptr)),
                 m && m->engine ? bootStatus(m->engine) : 0);
    else
      APPMGR_LOG("APPMANAGER.responseFile handle error! handle:0x%08x, filehandle:0x%08x, appmgr:0x%08x\n",
                 unsigned(reinterpret_cast<uintptr_t>(d)), unsigned(reinterpret_cast<uintptr_t>(name)),
                 unsigned(reinterpret_cast<uintptr_t>(m ? m->engine : nullptr)));
    return nullptr;
  }
  if (!listed(m, d)) {
    DVBC_LOG("%s(%ld) : breakpoint!\n", __FILE__, long(__LINE__));
    APPMGR_LOG("APPMANAGER.%s The downloadAppUrl had removed, please check cause!!![2] download_id=%u\n",
               stream ? "responseStream" : "responseFile", unsigned(id >> 22));
    return nullptr;
  }
  if ((id >> 22) != d->downloadId) {
    DVBC_LOG("%s(%ld) : breakpoint!\n", __FILE__, long(__LINE__));
    APPMGR_LOG("APPMANAGER.responseFile The downloadAppUrl had removed, please check cause!!! download_id=%u\n",
               unsigned(id >> 22));
    return nullptr;
  }
  const uint32_t fileIndex = (id >> 10) & 0xFFF, address = id & 0x3FF;
  if (fileIndex >= d->countlks || address >= d->files[fileIndex].numAddresses) return nullptr;
  AppDownloadFile &f = d->files[fileIndex];
  f.currentAddress = uint16_t(address);
  f.handles[address] = nullptr;
  if (stream && m->currentHttp == d) m->currentHttp = nullptr;
  if (!stream && m->currentCarousel == d) m->currentCarousel = nullptr;
  if (d->dstatus != STATUS_DOWNING || finishedClass(f.status)) {
    if (stream)
      APPMGR_LOG("APPMANAGER.responseStream App Has installed!!!, dstatus = 0x%x/0x%x\n", unsigned(d->dstatus),
                 unsigned(f.status));
    else
      APPMGR_LOG("APPMANAGER.responseFile App Has installed!!!, dstatus = %d/%d\n", d->dstatus, f.status);
    return nullptr;
  }
  d->currentFile = &f;
  APPMGR_LOG("download[%d] url: %s%s identifier:0x%08x time: %lld\n", stream ? 3 : 2, textOf(f.addresses[address].url),
             textOf(f.name), id, static_cast<long long>(now()));
  return &f;
}

// Hands a received package to the application-cache mirror with the full URL it came from.
void reportReceived(const AppDownloadFile &f, int kind, const void *source, int size) {
  auto report = appmgr_downloadEntries().reportReceived;
  if (report == nullptr) return;
  const std::string url = std::string(textOf(f.addresses[f.currentAddress].url)) + textOf(f.name);
  report(textOf(f.name), url.c_str(), kind, source, size);
  if (kind == APP_SOURCE_STREAM)
    DataStream_seek(static_cast<DataStream *>(const_cast<void *>(source)), 0, DATASTREAM_SEEK_SET);
}

// Saves (when the download asks for it) and checks a received package: 1 accepted, else the
// event the failure posts (0 none).
int acceptPackage(AppDownload *d, AppDownloadFile &f, const void *source, int size, int &event) {
  event = 0;
  if (d->force_dtype < 1 || d->force_dtype > 6) return 0;
  if (d->force_dtype == 3 || d->force_dtype == 6 || d->countlks >= 2) {
    if (!AppDownloadManager_saveToAppCache(d->manager, d, source, size)) {
      // The failed save of a quick install or a download is a failed install.
      if (styleTwoOrThree(d)) event = APP_EVENT_INSTALL_FAILED;
      return 0;
    }
    source = f.localPath;
  }
  if (AppDownload_checkFile(d, source, size)) return 1;
  f.addresses[f.currentAddress].status = STATUS_DERROR;
  event = APP_EVENT_INSTALL_FAILED;
  return 0;
}

// The running HTTP transfers with the moment their time-out ends: one that has not completed
// by then is stopped and completed as failed by the next pass.
struct HttpDeadline {
  AppDownload *download;
  uint32_t identifier;
  int64_t deadline;
};
std::vector<HttpDeadline> gHttpDeadlines;

void noteHttpDeadline(AppDownload *d, uint32_t id, int64_t deadline) { gHttpDeadlines.push_back({d, id, deadline}); }

void forgetDeadline(AppDownload *d, uint32_t id) {
  gHttpDeadlines.erase(std::remove_if(gHttpDeadlines.begin(), gHttpDeadlines.end(),
                                      [&](const HttpDeadline &t) { return t.download == d && t.identifier == id; }),
                       gHttpDeadlines.end());
}

int completeStream(AppDownload *d, uint32_t id, DataStream *stream, int size);

// Stops the HTTP transfers past their time-out and fails them; the number failed.
int expireHttpTransfers(AppDownloadManager *m) {
  const int64_t t = now();
  std::vector<HttpDeadline> due;
  for (const HttpDeadline &e : gHttpDeadlines)
    if (e.deadline <= t || !listed(m, e.download)) due.push_back(e);
  int failed = 0;
  for (const HttpDeadline &e : due) {
    forgetDeadline(e.download, e.identifier);
    if (!listed(m, e.download) || (e.identifier >> 22) != e.download->downloadId) continue;
    const uint32_t file = (e.identifier >> 10) & 0xFFF, address = e.identifier & 0x3FF;
    if (file >= e.download->countlks || address >= e.download->files[file].numAddresses) continue;
    void *&handle = e.download->files[file].handles[address];
    if (handle == nullptr) continue;
    APPMGR_LOG("APPMANAGER.request http time-out identifier:0x%08x time: %lld\n", e.identifier, static_cast<long long>(t));
    httpStop(reinterpret_cast<uintptr_t>(handle));
    handle = nullptr;
    completeStream(e.download, e.identifier, nullptr, 0);
    ++failed;
  }
  return failed;
}

struct StreamCompletion {
  AppDownload *download;
  uint32_t identifier;
  DataStream *stream;
  int size;
};

std::mutex gCompletionMutex;
std::deque<StreamCompletion> gCompletions;

int completeStream(AppDownload *d, uint32_t id, DataStream *stream, int size) {
  APPMGR_LOG("APPMANAGER.responseStream handle :0x%x, identifier:0x%08x, streamhandle:0x%x size:%d time:%lld\n",
             unsigned(reinterpret_cast<uintptr_t>(d)), id, unsigned(reinterpret_cast<uintptr_t>(stream)), size,
             static_cast<long long>(now()));
  forgetDeadline(d, id);
  AppDownloadFile *f = takeCompletion(d, id, true, nullptr);
  if (f == nullptr) return 0;
  int event = APP_EVENT_DOWNLOAD_FAILED;
  if (stream == nullptr || size <= 0) {
    f->addresses[f->currentAddress].status = STATUS_DFAILED;
  } else {
    f->sourceKind = APP_SOURCE_STREAM;
    reportReceived(*f, APP_SOURCE_STREAM, stream, size);
    if (acceptPackage(d, *f, stream, size, event)) {
      moveToEnd(d->manager, d);
      AppDownloadManager_print(d->manager, "responseSuccess");
      APPMGR_LOG("APPMANAGER.responseStream end : %lld\n", static_cast<long long>(now()));
      return 1;
    }
    if (event == APP_EVENT_INSTALL_FAILED) APPMGR_LOG("APPMANAGER.responseStream failed.2\n");
  }
  // The stream is gone after the completion: a copy outside the cache is no source any more.
  if (f->sourceKind == APP_SOURCE_STREAM) f->sourceKind = APP_SOURCE_NOT_RECEIVED;
  AppDownloadManager_print(d->manager, "responseFailed");
  return resolveFailure(d, *f, event, "msg.responseStream",
                        "[DVBCORE][APPMANAGER]APPMANAGER.responseStream POST_MESSAGE:%d\n");
}

const char *storageTag(int kind) {
  switch (kind) {
    case APP_SOURCE_APPFS:
      return "appcache";
    case APP_SOURCE_FLASH:
      return "oc";
    case APP_SOURCE_NVRAM:
      return "nvram";
    case APP_SOURCE_STREAM:
      return "stream";
    default:
      return "none";
  }
}

}  // namespace

extern "C" {

int AppDownloadManager_request(AppDownloadManager *m) {
  if (m == nullptr) return 0;
  // A transfer whose deadline passed before its completion reached the loop has failed.
  expireHttpTransfers(m);
  AppDownloadManager_runCompletions(m);
  if (m->flags & APP_DLMGR_REQUEST_SCAN)
    schedulingPass(m);
  else
    sweep(m);
  return 1;
}

int AppDownloadManager_cancelDownload(AppDownloadManager *m, AppDownload *only, int carouselOnly) {
  if (m == nullptr) return 1;
  for (uint16_t n = 0; n < m->numDownloads; ++n) {
    AppDownload *d = m->listDownloads[n];
    if (only != nullptr && d != only) continue;
    bool touched = false, requeueDownload = true;
    for (uint16_t i = 0; i < d->countlks; ++i) {
      AppDownloadFile &f = d->files[i];
      if (f.status != STATUS_DOWNING) continue;
      bool requeueFile = true, fileTouched = false;
      for (uint16_t k = 0; k < f.numAddresses; ++k) {
        AppDownloadAddress &a = f.addresses[k];
        if (a.protocol_type == APP_URL_HTTP && carouselOnly) {
          if (a.status == STATUS_DOWNING) requeueFile = false;
          continue;
        }
        if (a.status == STATUS_DOWNING) {
          if (a.protocol_type != APP_URL_HTTP && a.protocol_type != APP_URL_DVB) {
            requeueFile = false;
            continue;
          }
          APPMGR_LOG("APPMANAGER.AppDownloadManager_cancelDownload stop download downloadId = %d ,download->dstatus = %d.\n",
                     d->downloadId, d->dstatus);
          if (a.protocol_type == APP_URL_HTTP) forgetDeadline(d, APP_TRANSFER_ID(d->downloadId, i, k));
          stopTransfer(a, f.handles[k]);
          a.status = STATUS_QUEUE;
          fileTouched = true;
        } else if (failedClass(a.status)) {
          a.status = STATUS_QUEUE;
          fileTouched = true;
        }
      }
      if (!fileTouched) continue;
      touched = true;
      if (requeueFile)
        f.status = STATUS_QUEUE;
      else
        requeueDownload = false;
    }
    if (touched && requeueDownload) d->dstatus = STATUS_QUEUE;
    if (m->currentHttp == d && !carouselOnly) m->currentHttp = nullptr;
    if (m->currentCarousel == d) m->currentCarousel = nullptr;
  }
  return 1;
}

int responseFile(AppDownload *d, uint32_t id, const char *name, int result) {
  APPMGR_LOG("APPMANAGER.responseFile handle :0x%x, identifier : 0x%08x, filename:%s, downloadid:%u time:%lld\n",
             unsigned(reinterpret_cast<uintptr_t>(d)), id, name ? name : "(null)", unsigned(id >> 22),
             static_cast<long long>(now()));
  if (d == nullptr || name == nullptr) {
    DVBC_LOG("%s(%ld) : breakpoint!\n", __FILE__, long(__LINE__));
    APPMGR_LOG("APPMANAGER.responseFile handle error! handle:0x%08x, filehandle:0x%08x, appmgr:0x%08x\n",
               unsigned(reinterpret_cast<uintptr_t>(d)), unsigned(reinterpret_cast<uintptr_t>(name)), 0u);
    return 0;
  }
  AppDownloadFile *f = takeCompletion(d, id, false, name);
  if (f == nullptr) return 0;
  int event = APP_EVENT_DOWNLOAD_FAILED;
  int size = -1;
  if (result >= 0) {
    int fd = sdk_ffs_file_open(name, "r");
    if (fd > 0) {
      size = sdk_ffs_file_size(fd);
      sdk_ffs_file_close(fd);
    }
  }
  if (size < 0) {
    f->addresses[f->currentAddress].status = STATUS_DFAILED;
  } else {
    f->sourceKind = APP_SOURCE_FLASH;
    reportReceived(*f, APP_SOURCE_FLASH, name, size);
    if (acceptPackage(d, *f, name, size, event)) {
      moveToEnd(d->manager, d);
      APPMGR_LOG("APPMANAGER.responseFile end : %lld\n", static_cast<long long>(now()));
      return 1;
    }
    if (event == APP_EVENT_INSTALL_FAILED) APPMGR_LOG("APPMANAGER.responseFile failed.3\n");
  }
  return resolveFailure(d, *f, event, "msg.responseFile", "[DVBCORE][APPMANAGER]APPMANAGER.responseFile POST_MESSAGE:%d\n");
}

int responseStream(AppDownload *d, uint32_t id, DataStream *stream, int size) {
  DataStream *copy = nullptr;
  if (stream != nullptr && size > 0) {
    copy = DataStream_new(0x4000);
    if (copy == nullptr) return 0;
    DataStream_seek(stream, 0, DATASTREAM_SEEK_SET);
    char chunk[16384];
    long total = 0;
    for (long n; total < size && (n = DataStream_read(stream, chunk, std::min<long>(sizeof chunk, size - total))) > 0;
         total += n)
      DataStream_write(copy, chunk, n);
    size = int(total);
  }
  std::lock_guard<std::mutex> guard(gCompletionMutex);
  gCompletions.push_back({d, id, copy, size});
  return 1;
}

int AppDownloadManager_runCompletions(AppDownloadManager *m) {
  int run = 0;
  for (;;) {
    StreamCompletion c{};
    {
      std::lock_guard<std::mutex> guard(gCompletionMutex);
      if (gCompletions.empty()) break;
      c = gCompletions.front();
      gCompletions.pop_front();
    }
    if (m != nullptr) completeStream(c.download, c.identifier, c.stream, c.size);
    if (c.stream) DataStream_delete(c.stream);
    ++run;
  }
  return run;
}

int AppDownload_checkFile(AppDownload *d, const void *source, int size) {
  if (d == nullptr || d->currentFile == nullptr || d->manager == nullptr) return 0;
  AppDownloadManager *m = d->manager;
  AppDownloadFile &f = *d->currentFile;
  const int kind = f.sourceKind;
  if (kind == APP_SOURCE_APPFS) source = f.localPath;
  int offset = 0, sections = 0;
  if (kind == APP_SOURCE_APPFS || kind == APP_SOURCE_FLASH || kind == APP_SOURCE_STREAM) {
    sections = checkDAPX_type(source, size, &offset, kind);
    d->flags = (d->flags & ~APP_DOWNLOAD_SECTIONS_MASK) | (uint32_t(sections) << APP_DOWNLOAD_SECTIONS_SHIFT);
    f.infoLength = (sections & APP_DAPX_INFO) ? offset : 0;
    f.archiveOffset = uint32_t((sections & APP_DAPX_INFO) ? offset : 0);
  } else {
    APPMGR_LOG("nvram check support!!!\n");
  }
  auto dropCopy = [&] {
    if (kind == APP_SOURCE_APPFS) removeCacheCopy(f);
  };
  if (!(sections & APP_DAPX_INFO)) {
    APPMGR_LOG("APPMANAGER.checkFile appinfo_error!!!%s info = %d\n", textOf(f.name), sections);
    dropCopy();
    return 0;
  }
  {
    PackageFile opened(source, kind);
    PackageSource in = opened.reader();
    if (d->nums == 0) {
      std::unique_ptr<uint8_t[]> own;
      std::unique_ptr<WorkBuffer> shared;
      uint8_t *buffer = nullptr;
      if (offset > 0xBFFF) {
        own.reset(new (std::nothrow) uint8_t[size_t(offset)]);
        buffer = own.get();
      } else {
        shared = std::make_unique<WorkBuffer>(m->engine,
                                              "[DVBCORE][APPMANAGER][AppDownload_checkFile]appmgr->flag_buffer_hold!!!\n");
        buffer = shared->data();
      }
      int parsed = 0;
      if (opened.open() && buffer != nullptr && in.seek(0) && in.readAll(buffer, offset))
        parsed = parseInfo(d, buffer, size_t(offset));
      if (parsed < 1) {
        APPMGR_LOG("APPMANAGER.checkFile parseInfo Error!!!%s info = %d\n", textOf(f.name), sections);
        shared.reset();
        dropCopy();
        return 0;
      }
    }
    ++m->dapxFileCount;
    if (sections == (APP_DAPX_INFO | APP_DAPX_FILES) && opened.open()) {
      f.unpackedSize = app_manager_calc_dapx_file(opened.handle(), offset, kind);
      d->cacheNeed += f.unpackedSize;
    }
  }
  const int sector = AppManagerNvram_getSectionLength();
  if (sector > 0) d->nvramNeed += (f.flashCost + APP_NVRAM_HEAD_SIZE + sector - 1) / sector * sector;

  AppDownloadAddress &a = f.addresses[f.currentAddress];
  AppRegItem *x = d->regitem;
  auto markAllExist = [&] {
    for (uint16_t i = 0; i < d->countlks; ++i) {
      AppDownloadFile &other = d->files[i];
      for (uint16_t k = 0; k < other.numAddresses; ++k)
        if (other.handles[k] != nullptr && pending(other.addresses[k].status)) other.addresses[k].status = STATUS_EXIST;
      if (pending(other.status)) other.status = STATUS_EXIST;
    }
    a.status = STATUS_EXIST;
    f.status = STATUS_EXIST;
    d->dstatus = STATUS_EXIST;
  };
  auto succeedWhenAll = [&] {
    if (allFiles(d, isSuccess)) d->dstatus = STATUS_DSUCCESS;
  };
  switch (d->install_style) {
    case APP_INSTALL_CHECK: {
      AppRegItem *running = m->registry ? m->registry->pCurrentApp : nullptr;
      APPMGR_LOG("APPMANAGER.checkFile regitem/curappp:0x%x/0x%x, force:%d, updatetype:%d, checkver:%d\n",
                 unsigned(reinterpret_cast<uintptr_t>(x)), unsigned(reinterpret_cast<uintptr_t>(running)),
                 d->force_dtype, x ? x->monitorType : 0, x && (x->flags & APP_FLAG_CHECK_VERSION) ? 1 : 0);
      if (a.status == STATUS_EXIST) {
        APPMGR_LOG("APPMANAGER.checkFile version same: %d.%d\n", x ? x->version[0] : 0, x ? x->version[1] : 0);
        if (d->force_dtype >= 1 && d->force_dtype <= 3) {
          markAllExist();
        } else {
          a.status = STATUS_DSUCCESS;
          f.status = STATUS_DSUCCESS;
        }
      } else {
        a.status = STATUS_DSUCCESS;
        f.status = STATUS_DSUCCESS;
        if (d->force_dtype == APP_FORCE_WAIT) {
          const bool check = x != nullptr && (x->flags & APP_FLAG_CHECK_VERSION);
          if (check && x == running) {
            d->deadline = now() + kInstallDelayMs;
            post(d, APP_EVENT_UPDATE_READY);
          } else if (check) {
            for (uint16_t i = 0; i < d->countlks; ++i)
              if (finishedClass(d->files[i].status)) removeCacheCopy(d->files[i]);
            x->flags &= ~APP_FLAG_UPDATE_CHECKED;
            d->dstatus = STATUS_DFAILED;
          } else {
            a.status = STATUS_IFINISH;
            f.status = STATUS_IFINISH;
          }
        }
      }
      if (d->dstatus != STATUS_DFAILED && d->dstatus != STATUS_EXIST && allFiles(d, finishedClass)) {
        d->dstatus = d->files[0].status;
        m->flags |= APP_DLMGR_BOOT_PENDING;
      }
      break;
    }
    case APP_INSTALL_DOWNLOAD:
      a.status = STATUS_DSUCCESS;
      f.status = STATUS_DSUCCESS;
      if (allFiles(d, isSuccess)) {
        d->dstatus = STATUS_DSUCCESS;
        d->deadline = now() + kInstallDelayMs;
        AppDownload_print(d, "msg.install/preload start");
        const bool nvram = d->nums > 0 && d->items[0] &&
                           (d->items[0]->flags & APP_FLAG_STORAGE_MASK) == APP_STORAGE_NVRAM;
        post(d, nvram ? APP_EVENT_NVRAM_READY : APP_EVENT_CACHE_READY);
      }
      break;
    case APP_INSTALL_IMPORT:
    case APP_INSTALL_ALLINFO:
      a.status = STATUS_DSUCCESS;
      f.status = STATUS_DSUCCESS;
      m->flags |= APP_DLMGR_BOOT_PENDING;
      succeedWhenAll();
      break;
    default:
      if (a.status == STATUS_EXIST) {
        markAllExist();
      } else {
        a.status = STATUS_DSUCCESS;
        f.status = STATUS_DSUCCESS;
        succeedWhenAll();
      }
      break;
  }
  if (d->dstatus == STATUS_DSUCCESS && kind != APP_SOURCE_APPFS && hooks().install) {
    const int storage = d->nums > 0 && d->items[0] ? int(d->items[0]->flags & APP_FLAG_STORAGE_MASK) : 0;
    hooks().install(d, source, size, storage, 0);
  }
  APPMGR_LOG("APPMANAGER.checkFile id:%d, flag_status:%x, flag_install_style:%d\n", d->regid, unsigned(d->dstatus),
             d->install_style);
  sdk_ffs_app_list(1, nullptr, nullptr);
  return 1;
}

void AppDownload_print(AppDownload *d, const char *tag) {
  if (d == nullptr) return;
  APPMGR_LOG("APPMANAGER.[%s] [regid = %d downloadid = %d] [times = %lld]\n", tag ? tag : "", d->regid, d->downloadId,
             static_cast<long long>(d->deadline));
  APPMGR_LOG("%s\n", AppDownload_statusName(d->dstatus));
  for (uint16_t i = 0; i < d->countlks; ++i) {
    const AppDownloadFile &f = d->files[i];
    for (uint16_t k = 0; k < f.numAddresses; ++k) {
      char index[16];
      std::snprintf(index, sizeof index, d->countlks >= 10 && i < 10 ? "[%d ] " : "[%d] ", i);
      APPMGR_LOG("%s %s%s%s (%s)\n", AppDownload_statusName(f.addresses[k].status), index, textOf(f.addresses[k].url),
                 textOf(f.name), storageTag(f.sourceKind));
    }
  }
}

void AppDownloadManager_print(AppDownloadManager *m, const char *tag) {
  if (m == nullptr) return;
  for (uint16_t n = 0; n < m->numDownloads; ++n) AppDownload_print(m->listDownloads[n], tag);
}

}  // extern "C"
