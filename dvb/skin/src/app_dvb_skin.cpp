// The skin module: downloads of a skin image from a carousel or over HTTP into the resource
// layer's download directory, the version and portal texts kept in host files, and the skin's
// backup, restore and deletion, reported to the pages as DVB page events.
#include "app_dvb_skin.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "dsmcc_download.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "jsbridge.h"
#include "sdk_ffs.h"
#include "sdk_file.h"
#include "sdk_print.h"
#include "sdk_rdfs.h"
#include "skin_fields.h"

namespace {

constexpr int kDvbMessage = 256;
constexpr int kSystemMessage = 32;
constexpr uintptr_t kStored = 8370;
constexpr uintptr_t kInPlace = 8350;
constexpr uintptr_t kFailed = 8351;
constexpr uintptr_t kRestored = 8356, kRestoreFailed = 8357;
constexpr uintptr_t kDeleted = 8358, kDeleteFailed = 8359;
constexpr uintptr_t kSkinChanged = 548;
constexpr int kShellModule = 28;

// These numbers travel to the pages as the parameter of 8351, so changing one changes what pages
// see. installImage can also pass on a resource-layer result that is not in this list.
enum Error { kTimeOut = 1, kNotStarted = 2, kCarouselFailed = 3, kRefused = 4, kBadAddress = 6, kNoFile = 7 };
// Only a successful store leaves kIdle. The tick then moves 1 to 2 and, on its next run, 2 back to
// 0. Waiting HTTP images and the deadline are looked at in kIdle alone.
enum State { kIdle = 0, kImageStored = 1, kReporting = 2 };
enum Flag : uint32_t { kCarouselRunning = 1u << 0, kTimedOut = 1u << 2, kMerge = 1u << 3 };

constexpr size_t kVersionSize = 64;
constexpr size_t kUrlSize = 256;

void send(uintptr_t code, uintptr_t parameter) { dvbcore_broadcastMessage(kDvbMessage, code, parameter); }

bool startsWith(const char *text, const char *prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

// A skin is trusted by every "ui://" page, so it is code: the box's rule for code downloads
// decides, over the two sources the module fetches from (carousels and HTTP).
bool skinAllowed(const char *url) {
  // Both tests must hold, and only a result of exactly 1 from the box's rule counts as permission.
  return (startsWith(url, "dvb://") || startsWith(url, "http://")) && jsbridge_code_url_allowed(url) == 1;
}

}  // namespace

// The record behind shell module 28. The http fields below httpLock are shared with the HTTP
// service's thread and are touched under that lock; the rest belongs to the dvbcore lock. Where
// both locks are needed, the dvbcore lock is taken first.
struct AppDvbSkin {
  // What dsmcc_download_start returned: the value AppDvbSkin_stop hands back to the carousel, or
  // negative after a failed start.
  int32_t carousel = 0;
  int state = kIdle;
  char version[kVersionSize] = {};
  char portalUrl[kUrlSize] = {};
  char updateUrl[kUrlSize] = {};
  char currentVersion[kUrlSize] = {};
  // Absolute time in milliseconds on the sdk_time_getMs clock, used by carousel and HTTP downloads
  // alike; 0 means that no deadline is set.
  int64_t deadline = 0;
  uint32_t flags = 0;
  std::string listName;  // empty: "list.txt"
  std::string httpName;  // the file name handed to the HTTP service
  // The HTTP completion's copy of the image, taken by the next tick.
  std::mutex httpLock;
  // Tells the HTTP thread that its download came too late. It stands beside kTimedOut because that
  // thread holds httpLock, not the lock that covers flags.
  bool httpTimedOut = false;
  // Also set with an empty httpImage when reading the stream failed, so that the tick reports the
  // failure instead of waiting for the deadline.
  bool httpReady = false;
  std::vector<uint8_t> httpImage;
};

namespace {

// The one live record, set by seam::create and cleared by AppDvbSkin_destroy. Stop, deletion and
// the HTTP start use it directly, while the seam's download asks the shell for the module's
// handle.
AppDvbSkin *g_record = nullptr;

// Reads a whole text field from its host file; false when the file does not open.
bool readField(const char *file, char *field, size_t size) {
  const intptr_t f = sdk_file_open(file, "r");
  if (!f) return false;
  std::vector<uint8_t> bytes(size);
  // The file may fill all `size` bytes without a terminator; takeField leaves a terminated text in
  // the field. A read error or an empty file (n of 0 or less) is passed on as zero bytes and still
  // counts as a successful open.
  const int n = sdk_file_read(f, bytes.data(), static_cast<int>(size));
  sdk_file_close(f);
  appskin::takeField(bytes.data(), n > 0 ? static_cast<size_t>(n) : 0, field, size);
  return true;
}

// Writes the whole field, padding included, so "skin_version" is 64 bytes long even for a
// three-character version. A short write counts as failure, just like a file that does not open.
bool writeField(const char *file, const char *field, size_t size) {
  const intptr_t f = sdk_file_open(file, "w");
  if (!f) return false;
  const int n = sdk_file_write(f, field, static_cast<int>(size));
  sdk_file_close(f);
  return n == static_cast<int>(size);
}

// Hands a whole image to the resource layer (merge with the list file, or replace): 0, or the
// error code of 8351.
int installImage(AppDvbSkin *me, const uint8_t *image, int size, const char *who) {
  // kMerge is read when the image is stored, not when the download starts, so the mode of the
  // latest seam::download call decides between merging and replacing.
  const int result = (me->flags & kMerge)
                         ? rdfs_skin_merge(image, size,
                                           me->listName.empty() ? APP_DVB_SKIN_DEFAULT_LIST : me->listName.c_str(), 0)
                         : sdk_rdfs_skin_set(image, size);
  if (result == 1) return 0;
  DVBC_LOG("[RAZEVA][APPSKIN][%s] rdfs_skin_merge return %d.\n", who, result);
  // The layer's -1 and -2 both become 4; a result such as -5 goes to the pages unchanged.
  return result == -1 || result == -2 ? kRefused : result;
}

// The common end of both store paths: it sends either 8370 or 8351 and sets the state to match.
// Callers must not send a failure of their own for the same image. Returns 0 when stored,
// otherwise -1.
int reportStore(AppDvbSkin *me, int error, const char *what) {
  if (error == 0) {
    send(kStored, 0);
    me->state = kImageStored;
    return 0;
  }
  DVBC_LOG("%s%d.\n", what, error);
  send(kFailed, static_cast<uintptr_t>(error));
  me->state = kIdle;
  return -1;
}

// The HTTP completion's image, stored on the shell loop's tick.
void takeHttpImage(AppDvbSkin *me) {
  std::vector<uint8_t> image;
  {
    std::lock_guard<std::mutex> hold(me->httpLock);
    if (!me->httpReady) return;
    me->httpReady = false;
    // Swapping empties the shared buffer at once and lets the slow store run after httpLock is
    // released, so the HTTP thread is not held up by it.
    image.swap(me->httpImage);
  }
  // Cleared before the store, so that the rest of this tick cannot report a time-out for an image
  // that has arrived, even if storing it fails.
  me->deadline = 0;
  AppDvbSkin_copyIpFile(me, image.data(), static_cast<int>(image.size()));
}

// Sets and saves a version or portal URL. The result is 1 even when the text is refused or the
// save fails, so it says only that the id was known. A refused text leaves both the field and the
// file as they were.
int textProperty(AppDvbSkin *me, int id, const char *text) {
  const bool version = id == APP_DVB_SKIN_PROP_VERSION;
  char *field = version ? me->version : me->portalUrl;
  const size_t size = version ? kVersionSize : kUrlSize;
  const char *file = version ? APP_DVB_SKIN_VERSION_FILE : APP_DVB_SKIN_PORTAL_FILE;
  if (!text) {
    DVBC_LOG(version ? "[RAZEVA][APPSKIN][AppDvbSkin_setProperty] Set skin version error. version is NULL\n"
                     : "[RAZEVA][APPSKIN][AppDvbSkin_setProperty] Set skin portalURL error. portalURL is NULL.\n");
    return 1;
  }
  const size_t length = std::strlen(text);
  // Room is kept for the terminator: a version of 63 characters is accepted and one of 64 is
  // refused. Empty text is refused too.
  if (length == 0 || length >= size) {
    DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_setProperty] Set skin %s error. length is %d\n",
             version ? "version" : "portalURL", static_cast<int>(length));
    return 1;
  }
  // The old text is wiped first because writeField saves the entire field; without this, the tail
  // of a longer old value would end up in the file.
  std::memset(field, 0, size);
  std::memcpy(field, text, length);
  // The field already holds the new text here, so after a failed save it is in use until the
  // record goes but is not kept on the host.
  if (!writeField(file, field, size)) {
    DVBC_BREAKPOINT(version ? "[RAZEVA][APPSKIN][AppDvbSkin_setProperty] Save skin version error when open file '%s'.\n"
                            : "[RAZEVA][APPSKIN][AppDvbSkin_setProperty] Set skin protalURL error when open file '%s'.\n",
                    file);
  }
  return 1;
}

// Ids 3 and 4 take bytes up to their field's size less the terminator; longer values are
// refused, as an over-long version is.
int byteProperty(AppDvbSkin *me, int id, const char *text) {
  // Unlike the version and portal URL, null or empty text is accepted here and clears the field.
  // 255 bytes fit and 256 are refused; nothing is written to a host file.
  char *field = id == APP_DVB_SKIN_PROP_UPDATE_URL ? me->updateUrl : me->currentVersion;
  const size_t length = text ? std::strlen(text) : 0;
  if (length >= kUrlSize) {
    DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_setProperty] property %d of %d bytes is too long\n", id,
             static_cast<int>(length));
    return 1;
  }
  std::memset(field, 0, kUrlSize);
  if (length) std::memcpy(field, text, length);
  return 1;
}

// The seam's entries: the shell's record of module 28 and the skin's operations.
namespace seam {

int create(DvbShellModule *record) {
  if (!record) return 0;
  // An earlier record is freed first, so there is at most one at a time.
  if (g_record) AppDvbSkin_destroy(g_record);
  auto *me = new (std::nothrow) AppDvbSkin;
  g_record = me;
  // The shell's record is filled in even when the allocation failed. The handle is then null,
  // which getHandle and AppDvbSkin_proc both check for.
  record->handle = me;
  record->proc = AppDvbSkin_proc;
  if (!me) return 0;
  // A file that does not open, as before the first save, leaves the field empty and does not stop
  // the creation.
  if (!readField(APP_DVB_SKIN_VERSION_FILE, me->version, sizeof me->version))
    DVBC_BREAKPOINT("[RAZEVA][APPSKIN][AppDvbSkin_new] Get skin version error when open file '%s'.\n",
                    APP_DVB_SKIN_VERSION_FILE);
  if (!readField(APP_DVB_SKIN_PORTAL_FILE, me->portalUrl, sizeof me->portalUrl))
    DVBC_BREAKPOINT("[RAZEVA][APPSKIN][AppDvbSkin_new] Get skin protalURL error when open file '%s'.\n",
                    APP_DVB_SKIN_PORTAL_FILE);
  return 1;
}

AppDvbSkin *getHandle() {
  const auto *record = static_cast<const DvbShellModule *>(DVBSI_getHandle(kShellModule));
  if (!record || !record->handle) {
    DVBC_BREAKPOINT("[RAZEVA][APPSKIN][AppDvbSkin_getHandle] intf: 0x%x\n",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(record)));
    return nullptr;
  }
  return static_cast<AppDvbSkin *>(record->handle);
}

// Hands out the address of the record's own field, not a copy: the text changes with a later
// setProperty and ends with the record. An unknown id returns 0 and leaves *out alone.
int getProperty(AppDvbSkin *me, int id, const char **out) {
  dvbcore::CoreGuard core;
  if (!me || !out) return 0;
  switch (id) {
    case APP_DVB_SKIN_PROP_VERSION: *out = me->version; return 1;
    case APP_DVB_SKIN_PROP_PORTAL_URL: *out = me->portalUrl; return 1;
    case APP_DVB_SKIN_PROP_UPDATE_URL: *out = me->updateUrl; return 1;
    case APP_DVB_SKIN_PROP_CURRENT_VERSION: *out = me->currentVersion; return 1;
    default: return 0;
  }
}

int setProperty(AppDvbSkin *me, int id, const char *text) {
  dvbcore::CoreGuard core;
  if (!me) return 0;
  switch (id) {
    case APP_DVB_SKIN_PROP_VERSION:
    case APP_DVB_SKIN_PROP_PORTAL_URL: return textProperty(me, id, text);
    case APP_DVB_SKIN_PROP_UPDATE_URL:
    case APP_DVB_SKIN_PROP_CURRENT_VERSION: return byteProperty(me, id, text);
    default: return 0;
  }
}

// Starts a download. Returns 0 without a URL or record, -1 for a refused address, 0 for HTTP, and
// otherwise what the carousel start returned, which is negative on failure. The image itself is
// reported later through page events.
int download(const char *url, int mode, const char *listName) {
  dvbcore::CoreGuard core;
  AppDvbSkin *me = getHandle();
  if (!url || !me) return 0;
  // Only bit 0 of mode counts: 1 and 3 merge, 0 and 2 replace. The list name is taken only for a
  // merge, and a null one falls back to the default list.
  me->flags = (mode & 1) ? (me->flags | kMerge) : (me->flags & ~kMerge);
  if (mode & 1) me->listName = listName ? listName : "";
  DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_download] skin download type: %d\n", mode);
  DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_download] begin download the skin: %s\n", url);
  // Traces of the previous download go before the new one starts; a kTimedOut left standing would
  // make AppDvbSkin_readOcFile ignore the new image.
  me->flags &= ~kTimedOut;
  {
    std::lock_guard<std::mutex> hold(me->httpLock);
    me->httpTimedOut = false;
    me->httpReady = false;
    me->httpImage.clear();
  }
  if (!skinAllowed(url)) {
    send(kFailed, kBadAddress);
    DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_download] protocol is not http:// or dvb://!\n");
    if (startsWith(url, "http://")) DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_download] %s is not trusted\n", url);
    return -1;
  }
  if (startsWith(url, "http://")) {
    // The deadline is set before the request goes out. The start's id is not passed on, so an HTTP
    // download that never delivers an image ends as a time-out, 8351 with 1, after 60000 ms.
    me->deadline = sdk_time_getMs() + APP_DVB_SKIN_DEADLINE_MS;
    AppDvbSkin_ipSkinDownload(url);
    return 0;
  }
  // Flag and deadline are set before the start because AppDvbSkin_readOcFile clears them; set
  // afterwards, they would stay up if the completion came before the start returned.
  me->flags |= kCarouselRunning;
  me->deadline = sdk_time_getMs() + APP_DVB_SKIN_DEADLINE_MS;
  me->carousel = dsmcc_download_start(url, reinterpret_cast<uintptr_t>(me), 0, 0xFFFF, AppDvbSkin_readOcFile);
  if (me->carousel < 0) {
    DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_download] dsmcc_download_start return %d.\n", me->carousel);
    send(kFailed, kNotStarted);
    me->flags &= ~kCarouselRunning;
    me->deadline = 0;
  }
  return me->carousel;
}

int removeBackup() {
  dvbcore::CoreGuard core;
  return sdk_rdfs_skin_removebackup();
}

int backup() {
  dvbcore::CoreGuard core;
  const int result = sdk_rdfs_skin_backup();
  DVBC_LOG("[RAZEVA][AppDvbSkin_backupReal]The backup skin totalSize is: 0x%x!!!!!\n", static_cast<unsigned>(result));
  return result;
}

int restore() {
  dvbcore::CoreGuard core;
  const int result = sdk_rdfs_skin_restore();
  // Any non-zero result from the layer is reported as restored, and zero as failed.
  send(result ? kRestored : kRestoreFailed, 0);
  return result;
}

}  // namespace seam

// The seam's "removeBackup" entry is the page's skin deletion, its "deleteBackup" the removal
// of the backup (SKIN_delete and SKIN_removeBackup).
constexpr DvbcSkinNeighbour kSeam = {seam::create,      seam::getHandle,     seam::getProperty,
                                     seam::setProperty, seam::download,      AppDvbSkin_deleteSkin,
                                     seam::removeBackup, seam::restore,      seam::backup};

}  // namespace

extern "C" {

void AppDvbSkin_install(void) { dvbcore_setSkinNeighbour(&kSeam); }

void AppDvbSkin_uninstall(void) {
  // The seam is emptied before the record is freed, so the DVB core no longer finds these entries
  // when the record goes.
  dvbcore_setSkinNeighbour(nullptr);
  AppDvbSkin_destroy(g_record);
}

// Accepts null. g_record is cleared only when it points to this record, so freeing another one
// leaves the current one reachable.
int AppDvbSkin_destroy(AppDvbSkin *me) {
  if (!me) return 0;
  if (me == g_record) g_record = nullptr;
  delete me;
  return 0;
}

int AppDvbSkin_proc(void *handle, int message, uintptr_t kind, uintptr_t value) {
  auto *me = static_cast<AppDvbSkin *>(handle);
  if (!me) return 0;
  dvbcore::CoreGuard core;
  const int64_t now = sdk_time_getMs();
  DVBC_LOG("AppDvbSkin_proc me=0x%x msg=%d tmnow=%d me->time=%d\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), message, static_cast<int>(now),
           static_cast<int>(me->deadline));
  if (message == 1) {
    if (kind == 2 && value) {
      auto *due = reinterpret_cast<int64_t *>(value);
      // Only ever lowers the caller's due time: with *due at 5000, a deadline of 3000 replaces it
      // and one of 9000 does not.
      if (me->deadline != 0 && me->deadline < *due) *due = me->deadline;
    } else if (kind == 3 && me->deadline != 0) {
      // Moves the deadline by the delta, with the low 32 bits read as signed: 500 brings it 500 ms
      // nearer, and -500 puts it 500 ms further off.
      me->deadline -= static_cast<int32_t>(value);
    }
    return 0;
  }
  if (message != 0) return 0;
  switch (me->state) {
    case kIdle:
      takeHttpImage(me);
      // A store in takeHttpImage has either changed the state or cleared the deadline, so the
      // time-out below is reached only when no image was taken on this tick.
      if (me->state != kIdle || me->deadline == 0 || now < me->deadline) break;
      send(kFailed, kTimeOut);
      me->deadline = 0;
      // kTimedOut makes a late carousel completion drop its file. With kCarouselRunning cleared, a
      // later AppDvbSkin_stop returns 0.
      me->flags = (me->flags | kTimedOut) & ~kCarouselRunning;
      {
        std::lock_guard<std::mutex> hold(me->httpLock);
        me->httpTimedOut = true;
        me->httpImage.clear();
        me->httpReady = false;
      }
      DVBC_LOG("[RAZEVA][APPSKIN][App_skin] oc skin download timeout! time:%u\n", static_cast<unsigned>(now));
      break;
    case kImageStored:
      // This tick only moves the state on. The pages get 8350 on the next one, so 8370 and 8350
      // never go out in the same tick.
      me->state = kReporting;
      DVBC_LOG("[RAZEVA][APPSKIN][App_skin] init skin success! time:%u\n", static_cast<unsigned>(now));
      break;
    case kReporting:
      send(kInPlace, 0);
      dvbcore_appInstalledHook();
      dvbcore_broadcastMessage(kSystemMessage, kSkinChanged, 0);
      me->state = kIdle;
      break;
  }
  return 0;
}

int AppDvbSkin_stop(void) {
  dvbcore::CoreGuard core;
  AppDvbSkin *me = g_record;
  // HTTP downloads do not set kCarouselRunning, so for them this returns 0 and leaves their
  // deadline running.
  if (!me || !(me->flags & kCarouselRunning)) return 0;
  dsmcc_download_stop(static_cast<uintptr_t>(me->carousel));
  me->deadline = 0;
  me->flags &= ~kCarouselRunning;
  me->state = kIdle;
  return 1;
}

int AppDvbSkin_deleteSkin(void) {
  dvbcore::CoreGuard core;
  if (!g_record) {
    DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_removeBackup] current AppDvbSkin handle is NULL!\n");
    return 0;
  }
  const int result = sdk_rdfs_skin_delete();
  send(result ? kDeleted : kDeleteFailed, 0);
  return result;
}

int AppDvbSkin_readOcFile(uintptr_t handle, uintptr_t, uintptr_t path, uintptr_t status) {
  auto *me = reinterpret_cast<AppDvbSkin *>(handle);
  if (!me) {
    DVBC_BREAKPOINT("[RAZEVA][APPSKIN][AppDvbSkin_readOcFile] me is NULL.\n");
    return -1;
  }
  // Whatever the result, the carousel is finished, so the deadline and the running flag go first;
  // otherwise a time-out could follow the event sent below.
  me->deadline = 0;
  me->flags &= ~kCarouselRunning;
  if (me->flags & kTimedOut) {
    DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_readOcFile] the download timed out: ignored\n");
    return -1;
  }
  // The result arrives in an unsigned word, and its low 32 bits are read as signed: 0xFFFFFFFE
  // becomes -2, the carousel's failure.
  const auto result = static_cast<int32_t>(status);
  if (result >= 0) {
    const char *file = reinterpret_cast<const char *>(path);
    const int fd = file ? sdk_ffs_file_open(file, "r") : -1;
    if (fd > 0) {
      const int size = sdk_ffs_file_size(fd);
      int stored = -1;
      if (size > 0) {
        DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_readOcFile] file size is: 0x%0x\n", static_cast<unsigned>(size));
        // The store sends its own 8351 on failure, so a failure is sent here only for an empty
        // file. The descriptor is closed in both cases, as the store does not close it.
        stored = AppDvbSkin_storeOcFileToFlash(me, fd, size);
      } else {
        send(kFailed, kNoFile);
      }
      sdk_ffs_file_close(fd);
      return stored;
    }
    send(kFailed, kNoFile);
    return -1;
  }
  if (result == -1) {
    DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_readOcFile] oc not found.\n");
    send(kFailed, kNoFile);
  } else if (result == -2) {
    send(kFailed, kCarouselFailed);
  }
  return -1;
}

int AppDvbSkin_storeOcFileToFlash(AppDvbSkin *me, int file, int size) {
  if (!me) return -1;
  // The error stays 7 unless allocation, seek and a read of the full size all succeed; only then
  // does the resource layer's answer replace it. A short read therefore never installs part of an
  // image.
  int error = kNoFile;
  auto *image = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size > 0 ? size : 1)));
  if (image && size > 0 && sdk_ffs_file_seek(file, 0, 0) >= 0 && sdk_ffs_file_read(file, image, size) == size)
    error = installImage(me, image, size, "AppDvbSkin_storeOcFileToFlash");
  std::free(image);
  if (error) DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_storeOcFileToFlash] error error error!!!\n");
  return reportStore(me, error, "[RAZEVA][APPSKIN][AppDvbSkin_storeOcFileToFlash] read file error, error_type: ");
}

int AppDvbSkin_ipSkinDownload(const char *url) {
  AppDvbSkin *me = g_record;
  if (!me || !url) return -1;
  const char *slash = std::strrchr(url, '/');
  me->httpName = slash && slash[1] ? slash + 1 : url;
  const intptr_t id = dvbcore_http_startDownload(url, 0, me, reinterpret_cast<uintptr_t>(me->httpName.c_str()),
                                                 reinterpret_cast<void *>(&AppDvbSkin_readIpFile));
  DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_ipSkinDownload] %s: %d\n", url, static_cast<int>(id));
  return static_cast<int>(id);
}

void AppDvbSkin_readIpFile(void *handle, void *, DataStream *stream, long size) {
  auto *me = static_cast<AppDvbSkin *>(handle);
  if (!me || !stream) {
    DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_readIpFile] some of parameter is NULL!\n");
    return;
  }
  // No image is marked ready here, so the pages hear of this only when the deadline passes, as
  // 8351 with 1.
  if (size <= 0) {
    DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_readIpFile] file size (%d) equal or less than 0.\n", static_cast<int>(size));
    return;
  }
  std::lock_guard<std::mutex> hold(me->httpLock);
  if (me->httpTimedOut) {
    DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_readIpFile] timeout.\n");
    return;
  }
  // The bytes are copied here, on the HTTP service's thread; the shell loop's tick stores them.
  me->httpImage.resize(static_cast<size_t>(size));
  if (DataStream_seek(stream, 0, DATASTREAM_SEEK_SET) < 0 ||
      DataStream_read(stream, me->httpImage.data(), size) != size)
    me->httpImage.clear();
  me->httpReady = true;
}

int AppDvbSkin_copyIpFile(AppDvbSkin *me, const uint8_t *image, int size) {
  if (!me) return -1;
  // An empty image becomes error 7 without reaching the resource layer. The caller keeps ownership
  // of the bytes.
  const int error = image && size > 0 ? installImage(me, image, size, "AppDvbSkin_copyIpFile") : kNoFile;
  if (!error) DVBC_LOG("[RAZEVA][APPSKIN][AppDvbSkin_storeIpFile] success\n");
  return reportStore(me, error, "[RAZEVA][APPSKIN][AppDvbSkin_copyIpFile] copy file error, error_type: ");
}

}  // extern "C"
