// The "dvb://" access: the whole resource is fetched through one transport session; once the
// transport reports the body complete, reads and seeks go to the session's body stream.
//
// Threads: the player opens and closes on its control thread, which is the loop the
// transport posts its notices to; reads and controls come from the player's work thread.
// The record's semaphore "MD<n>" guards the transfer, the stream and the positions; it is
// innermost: the transport is closed and the player's callback called after it is released.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bmedia.h"
#include "bmedia_log.h"
#include "local_player_accesses.h"
#include "local_number_pool.h"
#include "local_player_file.h"
#include "mc_mem.h"
#include "sdk_ini.h"
#include "sdk_os.h"
#include "sdk_print.h"
#include "transport.h"

namespace {

constexpr const char *kTag = "[VOD][LOCAL][AVPLAYER][TRANSPORT]";
constexpr int32_t kTimeLimitMs = 300000;
constexpr int32_t kRequestKind = 2;
constexpr uint32_t kRequestMode = 1;
constexpr uint32_t kBufferSize = 512000;

// Transport messages the access tells apart.
enum : int {
  kMsgDone = TRANS_MSG_REQ_DONE,  // 12298
  kMsgRecv = TRANS_MSG_REQ_RECV,  // 12299
  kMsgFailed = 12301,
  kMsgRedirect = 12303,
  kMsgFailed2 = 12305,
  kMsgNotFound = 12306,
  kMsgFailed3 = 12316,
  kMsgFailed4 = 12317,
  kMsgUnknown = 12322,
};

localav::NumberPool g_instances;

uint32_t nowMs() { return static_cast<uint32_t>(sdk_time_getMs()); }

// The largest body a download may keep, from config.ini (bytes, at least 1).
long maxBytes() {
  const char *value = sdk_ini_getString(LOCAL_TRANS_MAX_BYTES_KEY);
  if (!value || !*value) return LOCAL_TRANS_MAX_BYTES_DEFAULT;
  char *end = nullptr;
  errno = 0;
  const long long n = std::strtoll(value, &end, 10);
  if (errno != 0 || !end || *end != '\0' || n < 1 || n > LONG_MAX) return LOCAL_TRANS_MAX_BYTES_DEFAULT;
  return static_cast<long>(n);
}

}  // namespace

struct LocalTransportAccess {
  TransportSession *transfer;
  char url[512];
  void *lock;
  int32_t file_size;
  int32_t ins_id;
  int32_t done;
  int32_t read_pos;
  void *user_handle;
  LocalTransCallback callback;
  DataStream *stream;
  int32_t failure_sent;  // event 3 goes out once

  class Hold {
   public:
    explicit Hold(LocalTransportAccess *r) : lock_(r->lock) { sdk_os_sem_wait(lock_, -1); }
    ~Hold() { sdk_os_sem_post(lock_); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

   private:
    void *lock_;
  };

  // Takes the transfer out of the record (under the lock) for closing outside it.
  TransportSession *takeTransfer() {
    Hold hold(this);
    TransportSession *t = transfer;
    transfer = nullptr;
    return t;
  }

  void send(int event) {
    LocalTransCallback cb;
    void *user;
    {
      Hold hold(this);
      cb = callback;
      user = user_handle;
    }
    if (cb && user) {
      cb(user, this, event, 0, 0);
    } else if (event == LOCAL_TRANS_EVENT_DONE) {
      BMEDIA_LOG("%s notify:TRANS_MSG_REQ_DONE.error callback or parent handle null\n\n", kTag);
    } else {
      BMEDIA_LOG("%s notify:download failed,error callback or parent handle null\n\n", kTag);
    }
  }

  // Drops the download and reports the failure (once).
  void fail(int message) {
    TransportSession *t;
    bool first;
    {
      Hold hold(this);
      t = transfer;
      transfer = nullptr;
      stream = nullptr;
      file_size = 0;
      done = 0;
      first = failure_sent == 0;
      failure_sent = 1;
    }
    if (t) transport_close(t);
    if (first) send(LOCAL_TRANS_EVENT_FAILED);
    BMEDIA_LOG("%s notify:download failed  msg = %d\n", kTag, message);
  }
};

extern "C" {

int local_transport_mgr_get_instance(void) { return g_instances.take(); }

void local_transport_mgr_release_instance(int number) { g_instances.give(number); }

LocalTransportAccess *local_transport_mgr_create(void) {
  const int number = local_transport_mgr_get_instance();
  if (number < 0) return nullptr;
  auto *record =
      static_cast<LocalTransportAccess *>(McMem_malloc(sizeof(LocalTransportAccess), __FILE__, __LINE__));
  if (!record) {
    BMEDIA_LOG("1 %s mgr create malloc handle buff failed!\n", kTag);
    local_transport_mgr_release_instance(number);
    return nullptr;
  }
  BMEDIA_LOG("2 %s mgr create malloc manager buffer ok!\n", kTag);
  std::memset(static_cast<void *>(record), 0, sizeof *record);
  BMEDIA_LOG("3 %s mgr create begin to init trans manager !\n", kTag);
  record->ins_id = number;
  BMEDIA_LOG("%s mgr create create semi !\n", kTag);
  char name[16];
  std::snprintf(name, sizeof name, "MD%d", number);
  record->lock = sdk_os_sem_create(name, 1, 0);
  if (!record->lock) {
    BMEDIA_LOG("7 %s mgr create create lock sem failed!\n", kTag);
    local_transport_mgr_release_instance(number);
    McMem_free(record, __FILE__, __LINE__);
    BMEDIA_LOG("14 %s mgr create create failed!\n", kTag);
    return nullptr;
  }
  BMEDIA_LOG("6 %s mgr create semi name=%s \n", kTag, name);
  BMEDIA_LOG("12 %s mgr create create succ at time:%u!\n", kTag, nowMs());
  return record;
}

int local_trans_mgr_open(LocalTransportAccess *record, const char *url, LocalTransNotify notify) {
  if (!record) {
    sdk_printf("%s(%ld) : failed return!\n", __FILE__, static_cast<long>(__LINE__));
    return -1;
  }
  BMEDIA_LOG("%s [local_trans_mgr_open] http_url = %s\n", kTag, url ? url : "");
  if (TransportSession *old = record->takeTransfer()) transport_close(old);
  TransportRequest request{};
  request.url = url;
  request.mode = kRequestKind;
  request.user = record;
  request.notify = notify;
  request.timeout = kTimeLimitMs;
  request.flags = kRequestMode;
  TransportSession *session = url ? transport_open_new(&request) : nullptr;
  if (!session) {
    BMEDIA_LOG("%s [local_trans_mgr_open] failed !\n", kTag);
    return -1;
  }
  {
    LocalTransportAccess::Hold hold(record);
    record->transfer = session;
  }
  BMEDIA_LOG("%s [local_trans_mgr_open] success!\n", kTag);
  return 0;
}

int local_transport_mgr_notify(void *user, TransportSession *session, int message, uintptr_t, uintptr_t) {
  auto *record = static_cast<LocalTransportAccess *>(user);
  if (!record) return -1;
  switch (message) {
    case kMsgDone: {
      int32_t status = 0;
      transport_get_value(session, TRANS_VALUE_HTTP_CODE, &status);
      if (status >= 400) {
        // The transport completes an HTTP error answer like any other: its body is the
        // server's error page, not the resource.
        BMEDIA_LOG("%s notify:TRANS_MSG_REQ_DONE with status %d\n", kTag, status);
        record->fail(message);
        return 0;
      }
      DataStream *body = nullptr;
      transport_get_value(session, TRANS_VALUE_DATA_STREAM, &body);
      if (!body) {
        BMEDIA_LOG("%s notify:TRANS_MSG_REQ_DONE,the stream is null!\n", kTag);
        return 0;
      }
      const long size = DataStream_getTotalSize(body);
      if (size > maxBytes() || size > INT32_MAX) {
        // A body above the limit is not kept: the download fails as if it had not arrived.
        BMEDIA_LOG("%s notify:body of %ld bytes above %ld\n", kTag, size, maxBytes());
        record->fail(message);
        return 0;
      }
      {
        LocalTransportAccess::Hold hold(record);
        record->file_size = static_cast<int32_t>(size);
        record->stream = body;
        record->done = 1;
      }
      BMEDIA_LOG("%s notify:TRANS_MSG_REQ_DONE.me->file_size = %d\n", kTag, static_cast<int>(size));
      record->send(LOCAL_TRANS_EVENT_DONE);
      return 0;
    }
    case kMsgRecv: {
      BMEDIA_LOG("%s notify:TRANS_MSG_REQ_RECV,it is impossible(dvb://),do nothing!\n", kTag);
      // An announced length above the limit ends the download before the body is held.
      int32_t announced = -1;
      transport_get_value(session, TRANS_VALUE_CONTENT_LENGTH, &announced);
      if (announced > 0 && announced > maxBytes()) record->fail(message);
      return 0;
    }
    case kMsgFailed:
    case kMsgFailed2:
    case kMsgNotFound:
    case kMsgFailed3:
    case kMsgFailed4:
      record->fail(message);
      return 0;
    case kMsgRedirect:
      BMEDIA_LOG("%s notify:TRANS_MSG_REQ_REDIRECT \n", kTag);
      sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__);
      return 0;
    case kMsgUnknown:
      BMEDIA_LOG("%s notify:unknown msg = %d \n", kTag, message);
      return 0;
    default:
      return 0;
  }
}

int local_transport_mgr_stop(LocalTransportAccess *record) {
  BMEDIA_LOG("%s mgr_stop is called!\n", kTag);
  if (!record) {
    sdk_printf("%s(%ld) : failed return!\n", __FILE__, static_cast<long>(__LINE__));
    return -1;
  }
  TransportSession *t;
  {
    LocalTransportAccess::Hold hold(record);
    t = record->transfer;
    record->transfer = nullptr;
    record->read_pos = 0;
    record->file_size = 0;
    // The body belongs to the session: it goes with it.
    record->stream = nullptr;
    record->done = 0;
  }
  if (t) transport_close(t);
  return 0;
}

int local_transport_mgr_destroy(LocalTransportAccess *record) {
  BMEDIA_LOG("%s mgr destroy called in!\n", kTag);
  if (!record) return 0;
  if (TransportSession *t = record->takeTransfer()) transport_close(t);
  sdk_os_sem_destroy(record->lock);
  local_transport_mgr_release_instance(record->ins_id);
  McMem_free(record, __FILE__, __LINE__);
  BMEDIA_LOG("%s mgr destroy called out!\n", kTag);
  return 0;
}

intptr_t local_trans_open(const char *url, const char *) {
  BMEDIA_LOG("%s trans open at time:%u\n", kTag, nowMs());
  LocalTransportAccess *record = local_transport_mgr_create();
  if (!record) {
    BMEDIA_LOG("%s  trans mgr open failed!\n", kTag);
    return 0;
  }
  std::snprintf(record->url, sizeof record->url, "%s", url ? url : "");
  if (local_trans_mgr_open(record, record->url, local_transport_mgr_notify) != 0) {
    local_trans_close(reinterpret_cast<intptr_t>(record));
    return 0;
  }
  return reinterpret_cast<intptr_t>(record);
}

int local_trans_close(intptr_t handle) {
  auto *record = reinterpret_cast<LocalTransportAccess *>(handle);
  if (!record) return 0;
  local_transport_mgr_stop(record);
  local_transport_mgr_destroy(record);
  BMEDIA_LOG("%s trans close at time:%u\n", kTag, nowMs());
  return 0;
}

int local_transport_mgr_read(intptr_t handle, void *buffer, int length) {
  auto *record = reinterpret_cast<LocalTransportAccess *>(handle);
  if (!record) return -1;
  LocalTransportAccess::Hold hold(record);
  if (record->read_pos >= record->file_size) {
    BMEDIA_LOG("%s ins_id:%d,read reach end!\n", kTag, record->ins_id);
    return -1;
  }
  if (!record->stream || !buffer || length <= 0) return -1;
  const long n = DataStream_read(record->stream, buffer, length);
  if (n > 0) record->read_pos += static_cast<int32_t>(n);
  return static_cast<int>(n);
}

int local_transport_mgr_write(intptr_t, const void *, int) { return 0; }

int local_transport_mgr_ioctl(intptr_t handle, int code, void *argument) {
  auto *record = reinterpret_cast<LocalTransportAccess *>(handle);
  if (!record) return -1;
  auto *u64 = static_cast<BMediaU64 *>(argument);
  auto *word = static_cast<int32_t *>(argument);
  switch (code) {
    case TAVRIX_FILE_SEEK_SET:
    case TAVRIX_FILE_SEEK_CUR:
    case TAVRIX_FILE_SEEK_END: {
      const char *name = code == TAVRIX_FILE_SEEK_SET   ? "TAVRIX_FILE_SEEK_SET"
                         : code == TAVRIX_FILE_SEEK_CUR ? "TAVRIX_FILE_SEEK_CUR"
                                                        : "TAVRIX_FILE_SEEK_END";
      LocalTransportAccess::Hold hold(record);
      if (!record->stream) {
        BMEDIA_LOG("%s [%s] DataStream is NULL.\n", kTag, name);
        return -1;
      }
      if (!u64) return -1;
      if (code == TAVRIX_FILE_SEEK_SET) {
        record->read_pos = static_cast<int32_t>(u64->low);
        BMEDIA_LOG("%s [TAVRIX_FILE_SEEK_SET] seek_pos=%u\n", kTag, u64->low);
      } else if (code == TAVRIX_FILE_SEEK_CUR) {
        BMEDIA_LOG("%s [TAVRIX_FILE_SEEK_CUR] seek_pos=%u,curr_pos=%u\n", kTag, u64->low,
                   static_cast<uint32_t>(record->read_pos));
        int64_t target = static_cast<int64_t>(record->read_pos) + static_cast<int32_t>(u64->low);
        if (target < 0) {
          BMEDIA_LOG("%s [TAVRIX_FILE_SEEK_CUR] read_pos<0,fetch 0.\n", kTag);
          target = 0;
        } else if (target > record->file_size) {
          BMEDIA_LOG("%s [TAVRIX_FILE_SEEK_CUR] read_pos>file_size,fetch file_size.\n", kTag);
          target = record->file_size;
        }
        record->read_pos = static_cast<int32_t>(target);
      } else {
        if (u64->high != 0 || u64->low != 0) {
          BMEDIA_LOG("[TAVRIX_FILE_SEEK_END] input positive number, ERROR!\n");
          return -1;
        }
        record->read_pos = record->file_size;
      }
      if (DataStream_seek(record->stream, record->read_pos, DATASTREAM_SEEK_SET) < 0) {
        BMEDIA_LOG("%s [%s] DataStream_seek error.\n", kTag, name);
        return -1;
      }
      return 0;
    }
    case TAVRIX_FILE_GET_POS: {
      LocalTransportAccess::Hold hold(record);
      if (u64) *u64 = BMediaU64{0, static_cast<uint32_t>(record->read_pos)};
      return 0;
    }
    case TAVRIX_FILE_GET_LENGTH: {
      LocalTransportAccess::Hold hold(record);
      if (u64) u64->low = static_cast<uint32_t>(record->file_size);
      BMEDIA_LOG("%s TAVRIX_FILE_GET_LENGTH = %d\n", kTag, record->file_size);
      return 0;
    }
    case LOCAL_FILE_READY_BYTES: {
      LocalTransportAccess::Hold hold(record);
      if (word) *word = record->file_size < 0 ? 0 : record->file_size;
      return 0;
    }
    case LOCAL_FILE_BUFFER_SIZE:
      if (word) *word = static_cast<int32_t>(kBufferSize);
      return 0;
    case LOCAL_FILE_EXHAUSTED: {
      LocalTransportAccess::Hold hold(record);
      if (word) *word = record->read_pos >= record->file_size ? 1 : 0;
      return 0;
    }
    case LOCAL_FILE_COMPLETE: {
      LocalTransportAccess::Hold hold(record);
      if (word) *word = record->done == 1 ? 1 : 0;
      return 0;
    }
    case LOCAL_FILE_USER_HANDLE: {
      LocalTransportAccess::Hold hold(record);
      record->user_handle = argument;
      BMEDIA_LOG("%s ins_id:%d,Set Parent Handle For Later Use\n", kTag, record->ins_id);
      return 0;
    }
    case LOCAL_FILE_CALLBACK: {
      LocalTransportAccess::Hold hold(record);
      record->callback = reinterpret_cast<LocalTransCallback>(argument);
      BMEDIA_LOG("%s ins_id:%d,Set Use Callback For trans Download \n", kTag, record->ins_id);
      return 0;
    }
    default:
      return 0;
  }
}

}  // extern "C"
