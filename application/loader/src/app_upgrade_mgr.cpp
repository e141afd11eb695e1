// The application upgrade manager: a start reads the download address from the loader
// information record and downloads the image. Version 1 holds the whole image; the tick checks
// it (container, digest, block CRC-8s) and writes it into the inactive banks with one commit.
// Version 2 reads the image as it arrives: each sub-file's bank is erased at its head, each
// 2 MiB block is CRC-8 checked and burnt as soon as it is whole and then dropped from the
// stream, and the tick commits once the whole image passed. Then the record's download flag is
// cleared. Progress, success and failure go to the pages as events.
//
// One recursive lock guards the manager: the start (page thread), the transport notifications
// (the transport's thread) and the ticks (loader thread) each run whole under it.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "loader_api.h"
#include "loader_log.h"
#include "loader_module.h"
#include "sdk_ini.h"
#include "transport.h"
#include "upg_banks.h"
#include "upg_bootsel.h"
#include "upg_flash.h"
#include "upg_image.h"
#include "upg_image_v2.h"

#define MGR_TAG "[LOADER][APP_LOADER]"

namespace {

constexpr int kTimeoutMs = 60000;
constexpr uint32_t kRequestKindHttpGet = TRANS_REQ_GET << 2;
constexpr int kMaxImageKeyDefaultKiB = 65536;
constexpr char kMaxImageKey[] = "upgrade-v1-max-image";
constexpr int kReqError2 = 0x3011, kReqNotFound = 0x3012, kReqTimeout = 0x301C, kReqSocketClosed = 0x301D,
              kReqRedirect = 0x300F;
constexpr size_t kDownloadFlagOffset = 548, kReservedOffset = 556;

enum SessionState : uint32_t {
  kIdle = 0,
  kDownloading = 8,
  kDownloaded = 10,
  kVerifying = 13,
  kVerified = 14,
  kVerifyFailed = 15,
  kErasing = 17,
  kWriting = 20,
  kWritten = 23,
  kFailed = 24,
};

struct ModePrefix {
  const char *prefix;
  uint32_t mode;
};
constexpr ModePrefix kModes[] = {{"http", 4}, {"ftp", 1}, {"tftp", 2}, {"cable", 32}, {"usb", 64}};

// Version 2's pieces go to the inactive banks.
class FlashSink : public UpgStreamSink {
 public:
  int beginSubFile(const UpgSubFile &sub) override {
    const int result = writer.begin(sub);
    return result == kUpgOk ? kUpgOk : kUpgWriteFailed;
  }
  int block(const UpgSubFile &sub, uint32_t offset, const uint8_t *data, size_t n) override {
    return writer.burn(sub, offset, data, n);
  }
  UpgBankWriter writer;
};

// A version-2 download in progress: the reader, its sink, the stream offset of the next piece
// and the one buffer a piece is read into.
struct StreamV2 {
  explicit StreamV2(long contentLength) : reader(&sink, contentLength) {}
  FlashSink sink;
  UpgStreamReader reader;
  long at = 0;
  std::vector<uint8_t> piece;
};

struct UPGHttpMgr {
  uint32_t version = 0;
  uint32_t state = kIdle;
  TransportSession *session = nullptr;
  // The session's id, handed to the transport as the notices' user word: a notice is the
  // current session's only when both the id and the handle match, so a notice of a closed
  // session whose freed handle the transport reused is still known as stale. 0: none.
  uintptr_t sessionId = 0;
  int32_t file_len = 0;
  uint32_t file_len_known = 0;
  std::unique_ptr<StreamV2> v2;
};

struct UPGUpdateMgr {
  uint32_t mode = 0;
  char url_path[257] = {};
  uint8_t flag_downloader = 0, flag_double_bak = 0, flag_boot_start = 0;
  UPGHttpMgr *http = nullptr;
  int download = -1, CRCCheck = -1, writeFlash = -1;
  char version[UPG_BOOTSEL_VERSION_SIZE] = {};
};

std::recursive_mutex g_lock;
UPGUpdateMgr *g_mgr = nullptr;  // under g_lock
uintptr_t g_lastSessionId = 0;  // under g_lock
char g_status[256];             // the status text, under g_lock

void post(const char *from, int code, int p2) {
  LOADER_LOG(7, MGR_TAG "[%s]post msg p1 = %s , p2 = %d\n", from,
             code == UVO_IPTV_UPGRADE_FAILED    ? "UVO_IPTV_UPGRADE_FAILED"
             : code == UVO_IPTV_UPGRADE_SUCCESS ? "UVO_IPTV_UPGRADE_SUCCESS"
                                                : "UVO_IPTV_UPGRADE_PROGRESS_CHANGE",
             p2);
  Loader_postEvent(LOADER_EVENT_GROUP, code, static_cast<uintptr_t>(p2));
}
void fail(const char *from, int reason) { post(from, UVO_IPTV_UPGRADE_FAILED, reason); }
// Stores a percentage and posts it when it changed.
void progress(const char *from, int *field, int percent) {
  if (*field == percent) return;
  *field = percent;
  post(from, UVO_IPTV_UPGRADE_PROGRESS_CHANGE, percent);
}

void closeSession(UPGHttpMgr *http) {
  if (http->session) transport_close(http->session);
  http->session = nullptr;
  http->sessionId = 0;
}
void stop(UPGHttpMgr *http) {
  closeSession(http);  // also releases the image held in the transport's stream
  *http = UPGHttpMgr{};
}

long maxImageBytes() {
  const int kib = sdk_ini_getInt(kMaxImageKey);
  return static_cast<long>(kib > 0 ? kib : kMaxImageKeyDefaultKiB) * 1024L;
}

// Version 1: the whole download, checked and written. The state moves as the steps go.
void process(UPGUpdateMgr *m) {
  UPGHttpMgr *http = m->http;
  DataStream *stream = nullptr;
  transport_get_value(http->session, TRANS_VALUE_DATA_STREAM, &stream);
  const long size = stream ? DataStream_getTotalSize(stream) : 0;
  http->state = kVerifying;
  std::vector<uint8_t> image;
  if (size > 0 && size <= maxImageBytes()) {
    image.resize(static_cast<size_t>(size));
    DataStream_seek(stream, 0, DATASTREAM_SEEK_SET);
    if (DataStream_read(stream, image.data(), size) != size) image.clear();
  }
  UpgImage parsed;
  int result = image.empty() || static_cast<long>(http->file_len) != size
                   ? kUpgVerifyFailed
                   : UpgImage_parse(image.data(), image.size(), &parsed);
  if (result == kUpgOk)
    result = UpgImage_verifyDigest(image.data(), parsed,
                                   [m](int percent) { progress("UPGHttp_VerifyData_v1", &m->CRCCheck, percent); });
  if (result == kUpgOk) result = UpgImage_verifyBlocks(image.data(), parsed) == kUpgOk ? kUpgOk : kUpgVerifyFailed;
  if (result != kUpgOk) {
    fail("UPGHttp_VerifyData_v1", kUpgVerifyFailed);
    http->state = kVerifyFailed;
    return;
  }
  http->state = kVerified;
  progress("UPGHttp_CheckFlashSize_v1", &m->CRCCheck, 100);
  http->state = kWriting;
  result = UpgBanks_writeImage(image.data(), parsed, m->version,
                               [m](int percent) { progress("UPGHttp_WriteData_v1", &m->writeFlash, percent); });
  if (result != kUpgOk) {
    fail("UPGHttp_WriteData_v1", result);
    http->state = kFailed;
    return;
  }
  progress("UPGHttp_WriteData_v1", &m->writeFlash, 100);
  http->state = kWritten;
}

// Version 2: takes every piece whose bytes have arrived, then drops the bytes taken.
void dataProcV2(UPGUpdateMgr *m, DataStream *stream) {
  UPGHttpMgr *http = m->http;
  StreamV2 &v2 = *http->v2;
  for (size_t n = v2.reader.need(); n > 0 && DataStream_getTotalSize(stream) - v2.at >= static_cast<long>(n);
       n = v2.reader.need()) {
    v2.piece.resize(n);
    DataStream_seek(stream, v2.at, DATASTREAM_SEEK_SET);
    if (DataStream_read(stream, v2.piece.data(), static_cast<long>(n)) != static_cast<long>(n)) break;
    v2.at += static_cast<long>(n);
    if (v2.reader.take(v2.piece.data()) != kUpgOk) {
      fail("UPGHttp_DataProc_v2", v2.reader.result());
      http->state = kFailed;
      return;
    }
    const uint64_t total = uint64_t{v2.reader.containerLength()} + 8;
    const int percent = static_cast<int>(v2.reader.taken() * 100 / total);
    progress("UPGHttp_DataProc_v2", &m->CRCCheck, percent);
    progress("UPGHttp_DataProc_v2", &m->writeFlash, percent < 100 ? percent : 99);
  }
  const long freed = DataStream_removeData(stream, v2.at);
  if (freed > 0) v2.at -= freed;
}

// Version 2 at the end of the download: every piece taken and passed, and exactly the
// container's bytes received, then the commit.
void finishV2(UPGUpdateMgr *m, DataStream *stream) {
  UPGHttpMgr *http = m->http;
  StreamV2 &v2 = *http->v2;
  const long received = stream ? DataStream_getDataSize(stream) : 0;
  if (!v2.reader.done() || static_cast<uint64_t>(received) != uint64_t{v2.reader.containerLength()} + 8) {
    LOADER_LOG(7, MGR_TAG "[UPGHttp_Finish_v2] %ld bytes received, image %s: not committed\n", received,
               v2.reader.done() ? "read" : "not read whole");
    fail("UPGHttp_Finish_v2", kUpgWriteFailed);
    http->state = kFailed;
    return;
  }
  http->state = kWriting;
  if (v2.sink.writer.commit(m->version) != kUpgOk) {
    fail("UPGHttp_Finish_v2", kUpgWriteFailed);
    http->state = kFailed;
    return;
  }
  progress("UPGHttp_Finish_v2", &m->CRCCheck, 100);
  progress("UPGHttp_Finish_v2", &m->writeFlash, 100);
  http->state = kWritten;
}

void save(UPGHttpMgr *http) {
  IpLoaderInfo info{};
  if (UPGFlash_LoadInfoRead_app(info.bytes, IPLOADER_INFO_SIZE) != 0) {
    http->state = kFailed;
    return;
  }
  info.bytes[kDownloadFlagOffset] = 0;
  std::memset(info.bytes + kReservedOffset, 0, 4);
  if (UPGFlash_LoadInfoWrite_app(info.bytes, IPLOADER_INFO_SIZE) != 0) {
    http->state = kFailed;
    return;
  }
  http->state = kIdle;
  post("UPGHttp_Save_v1", UVO_IPTV_UPGRADE_SUCCESS, 0);
}

}  // namespace

extern "C" {

uint32_t AppUpgradeMgr_GetUpgradeMode(const char *url) {
  uint32_t mode = 0;
  for (const ModePrefix &row : kModes) {
    if (url && strncasecmp(url, row.prefix, std::strlen(row.prefix)) == 0) {
      mode = row.mode;
      break;
    }
  }
  LOADER_LOG(7, MGR_TAG "[AppUpgradeMgr_GetUpgradeMode]return %d\n", static_cast<int>(mode));
  return mode;
}

int UPGHttp_Transport_notify(void *owner, TransportSession *session, int message, uintptr_t, uintptr_t) {
  std::lock_guard hold(g_lock);
  UPGUpdateMgr *m = g_mgr;
  const uintptr_t id = reinterpret_cast<uintptr_t>(owner);
  if (m && id != 0 && id <= g_lastSessionId && (id != m->http->sessionId || session != m->http->session)) {
    // A late notice of a session this manager closed itself (after its end, or at a new
    // start): its outcome was told already, so nothing more is posted.
    LOADER_LOG(7, MGR_TAG "[UPGHttp_Transport_notify] notice %d of closed session %u dropped\n", message,
               static_cast<unsigned>(id));
    return -1;
  }
  if (!m || session == nullptr || m->http->sessionId == 0 || id != m->http->sessionId || session != m->http->session) {
    // Not a session of this manager: compared by its id and handle, never followed.
    fail("UPGHttp_Transport_notify_v1", m && m->http->version == 2 ? 500 : 100);
    return -1;
  }
  UPGHttpMgr *http = m->http;
  if (http->state == kVerifyFailed || http->state == kFailed) return 0;
  switch (message) {
    case TRANS_MSG_REQ_RECV: {
      http->state = kDownloading;
      if (!http->file_len_known) {
        int32_t length = 0;
        transport_get_value(session, TRANS_VALUE_CONTENT_LENGTH, &length);
        http->file_len = length;
        http->file_len_known = 1;
        if (http->version == 2) {
          http->v2 = std::make_unique<StreamV2>(length);
        } else if (length > maxImageBytes()) {
          LOADER_LOG(7, MGR_TAG "[UPGHttp_Transport_notify_v1] image of %d bytes above %s: refused\n",
                     static_cast<int>(length), kMaxImageKey);
          fail("UPGHttp_Transport_notify_v1", kUpgVerifyFailed);
          stop(http);
          return 0;
        }
      }
      DataStream *stream = nullptr;
      transport_get_value(session, TRANS_VALUE_DATA_STREAM, &stream);
      if (http->file_len > 0 && stream) {
        const int percent = static_cast<int>(static_cast<double>(DataStream_getDataSize(stream)) * 100.0 / http->file_len);
        progress("UPGHttp_Transport_notify_v1", &m->download, percent);
      }
      if (http->v2 && stream) dataProcV2(m, stream);
      break;
    }
    case TRANS_MSG_REQ_DONE: {
      int32_t code = 0;
      DataStream *stream = nullptr;
      transport_get_value(session, TRANS_VALUE_HTTP_CODE, &code);
      transport_get_value(session, TRANS_VALUE_DATA_STREAM, &stream);
      if (code == 200 && stream && DataStream_getDataSize(stream) > 0) {
        if (http->v2) dataProcV2(m, stream);
        if (http->state == kFailed) break;
        LOADER_LOG(7, MGR_TAG "[UPGHttp_Transport_notify_v1] get 200 ok response\n");
        http->state = kDownloaded;
      }
      break;
    }
    case TRANS_MSG_REQ_ERR:
    case kReqError2:
    case kReqTimeout:
    case kReqSocketClosed:
      fail("UPGHttp_Transport_notify_v1", 100);
      break;
    case kReqNotFound:
      fail("UPGHttp_Transport_notify_v1", 500);
      break;
    case kReqRedirect:
      sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__);
      break;
    default:
      break;
  }
  return 0;
}

int AppUpgradeMgr_New(void) {
  std::lock_guard hold(g_lock);
  if (g_mgr) return 0;
  auto *m = new (std::nothrow) UPGUpdateMgr{};
  auto *http = new (std::nothrow) UPGHttpMgr{};
  if (!m || !http) {
    delete m;
    delete http;
    LOADER_LOG(7, MGR_TAG "[AppUpgradeMgr_New]AppUpgradeMgr_New failed!\n");
    return -1;
  }
  m->http = http;
  g_mgr = m;
  LOADER_LOG(7, MGR_TAG "[AppUpgradeMgr_New]AppUpgradeMgr_New OK\n");
  return 0;
}

void AppUpgradeMgr_Delete(void) {
  std::lock_guard hold(g_lock);
  if (!g_mgr) return;
  closeSession(g_mgr->http);
  delete g_mgr->http;
  delete g_mgr;
  g_mgr = nullptr;
}

int AppUpgradeMgr_Init(void) {
  UPGUpdateMgr *m = g_mgr;
  IpLoaderInfo info{};
  if (UPGFlash_LoadInfoRead_app(info.bytes, IPLOADER_INFO_SIZE) == 0) {
    AppUpgradeMgr_LoaderInfoPrint(&info);
    std::memset(m->url_path, 0, sizeof m->url_path);
    IpLoaderInfo_getText(&info, IPL_DOWNLOAD_URL, m->url_path, 256);
    m->flag_double_bak = 0;
    m->flag_boot_start = 0;
    m->flag_downloader = static_cast<uint8_t>(IpLoaderInfo_getNumber(&info, IPL_DOWNLOAD_FLAG));
    IpLoaderInfo_getText(&info, IPL_VERSION_SLOT3, m->version, sizeof m->version);
    m->mode = AppUpgradeMgr_GetUpgradeMode(m->url_path);
    // Only a record that offers an upgrade (flag 1 or 2, set by the version check) goes on.
    if (m->mode != 0 && (m->flag_downloader == 1 || m->flag_downloader == 2)) {
      LOADER_LOG(7, MGR_TAG "[AppUpgradeMgr_Init] url %s flags %u %u %u\n", m->url_path, m->flag_downloader,
                 m->flag_double_bak, m->flag_boot_start);
      return 0;
    }
  }
  fail("AppUpgradeMgr_Init", 301);
  return -1;
}

int AppUpgradeMgr_Start(int, int version) {
  std::lock_guard hold(g_lock);
  UPGUpdateMgr *m = g_mgr;
  if (!m) return -1;
  LOADER_LOG(7, MGR_TAG "[AppUpgradeMgr_Start] start ..............\n");
  if (AppUpgradeMgr_Init() != 0) return -1;
  if (m->mode != 4) return 0;
  UPGHttpMgr *http = m->http;
  closeSession(http);
  http->version = version == 2 ? 2 : 1;
  http->state = kIdle;
  http->file_len = 0;
  http->file_len_known = 0;
  http->v2.reset();
  TransportRequest request{};
  request.url = m->url_path;
  http->sessionId = ++g_lastSessionId;
  request.user = reinterpret_cast<void *>(http->sessionId);
  request.notify = UPGHttp_Transport_notify;
  request.timeout = kTimeoutMs;
  request.flags = kRequestKindHttpGet;
  http->session = transport_open_new(&request);
  if (!http->session) {
    fail("UPGHttp_Start_v1", 500);
    return 0;
  }
  LOADER_LOG(7, MGR_TAG "[UPGHttp_Start_v1] OK!");
  return 0;
}

void AppUpgradeMgr_poll(int) {
  std::lock_guard hold(g_lock);
  UPGUpdateMgr *m = g_mgr;
  if (!m || m->mode != 4 || m->http->version == 0) return;
  UPGHttpMgr *http = m->http;
  if (http->state == kDownloaded) {
    if (http->v2) {
      DataStream *stream = nullptr;
      transport_get_value(http->session, TRANS_VALUE_DATA_STREAM, &stream);
      finishV2(m, stream);
    } else {
      process(m);
    }
  }
  if (http->state == kWritten) {
    save(http);
    stop(http);
  } else if (http->state == kVerifyFailed || http->state == kFailed) {
    stop(http);
  }
}

TransportSession *UPGHttp_testSession(uintptr_t *id) {
  std::lock_guard hold(g_lock);
  if (id) *id = g_mgr ? g_mgr->http->sessionId : 0;
  return g_mgr ? g_mgr->http->session : nullptr;
}

const char *AppUpgradeMgr_getStatusJson(void) {
  std::lock_guard hold(g_lock);
  std::memset(g_status, 0, sizeof g_status);
  if (!g_mgr) {
    std::snprintf(g_status, sizeof g_status, "{\"download\":-1,\"CRCCheck\":-1,\"writeFlash\":-1}");
    return g_status;
  }
  const auto cap = [](int v) { return v > 100 ? 100 : v; };
  std::snprintf(g_status, sizeof g_status, "{\"download\":%d,\"CRCCheck\":%d,\"writeFlash\":%d}", cap(g_mgr->download),
                cap(g_mgr->CRCCheck), cap(g_mgr->writeFlash));
  return g_status;
}

}  // extern "C"
