// The HTTP access's download thread and buffer: the thread moves the body from the socket
// into data_buf (never blocking on the socket), compacts the buffer behind the reader, and
// the reads, seeks and ioctls of the media file slot are served from it. data_buf holds one
// contiguous stretch of the file: its byte i is the file byte filepos - tail + i.
#include <algorithm>
#include <cstring>

#include "local_http_internal.h"
#include "sdk_ini.h"
#include "sdk_os.h"
#include "sdk_socket.h"

using localhttp::InUse;
using localhttp::load;
using localhttp::Locked;
using localhttp::Pending;
using localhttp::store;

namespace {

constexpr uint32_t kFullMargin = 2920;  // free room at or below which nothing is received
constexpr uint32_t kCompactTailMargin = 8192;
constexpr int kSpeedWindowMs = 500;
constexpr uint32_t kDrainBytes = 1 << 20;  // the most one pass takes from the socket
constexpr uint32_t kFastBytes = 256 << 10;  // a pass that took this much pauses 1 ms only
constexpr uint32_t kProgressBytesPerSecond = 1024;  // the least a watched body must bring
constexpr uint8_t kCutResumes = 3;          // resumes of a cut body before it ends where it stands

uint64_t toU64(BMediaU64 v) { return static_cast<uint64_t>(v.high) << 32 | v.low; }
BMediaU64 fromU64(uint64_t v) { return BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

bool lengthKnown(const LocalHttpAccess *me) { return !me->chunked && me->length_known; }

// Every byte of the body has been received.
bool arrived(const LocalHttpAccess *me) {
  return me->chunked ? me->body_done != 0 : lengthKnown(me) && me->filepos >= me->filelen;
}

// Bytes of the body the reader has still to take; UINT64_MAX while that is not known.
uint64_t leftToRead(const LocalHttpAccess *me) {
  if (lengthKnown(me)) return me->filelen - me->filepos + me->cached;
  return me->chunked && me->body_done ? me->cached : UINT64_MAX;
}

// Moves the unread bytes and the keep_back bytes before them to the start of the buffer once
// the tail is near its end and less than 70 % of it is unread.
void compact(LocalHttpAccess *me) {
  if (me->head > 0 && me->tail - me->head < me->data_size / 10 * 7 && me->head > me->keep_back &&
      me->tail > me->data_size - kCompactTailMargin) {
    HTTP_LOG(me, "%s proc mem reset: tail=0x%x ,head=0x%x \n", me->tail, me->head);
    const uint32_t from = me->head - me->keep_back;
    const uint32_t moved = me->tail - from;
    std::memmove(me->data_buf, me->data_buf + from, moved);
    me->head = me->keep_back;
    me->tail = moved;
    me->cached = me->tail - me->head;
  }
}

// Bytes ready on the socket now (a poll, never a wait).
bool readable(const LocalHttpAccess *me) {
  SdkSocketSet r;
  SdkSocketSet_clear(&r);
  SdkSocketSet_add(&r, me->sock);
  return network_socket_select(me->sock, &r, nullptr, nullptr, 0) == 0 && SdkSocketSet_has(&r, me->sock);
}

// The server closed before the announced length: with the configuration's leave, and when
// this connection brought bytes of its own (a server that closes at once is not asked without
// end), the rest is asked for from the download position, the ring kept (the resume's seek
// done in place, the lock being held), up to kCutResumes times. Past that, or when no resume
// is allowed, the body ends where it stands: the reader meets the end of the data rather than
// waiting for bytes that never come.
bool resumeCutBody(LocalHttpAccess *me) {
  if (!me->config->resume_cut_body || !lengthKnown(me) || me->filepos >= me->filelen) return false;
  if (me->filepos <= me->range_start || me->cut_resumes >= kCutResumes) {
    HTTP_LOG(me, "%s ins_id:%d, body cut at %llu of %llu for good, it ends there\n", me->ins_id,
             static_cast<unsigned long long>(me->filepos), static_cast<unsigned long long>(me->filelen));
    me->filelen = me->filepos;
    return false;
  }
  ++me->cut_resumes;
  const uint64_t at = me->filepos;
  HTTP_LOG(me, "%s ins_id:%d, connection closed at %llu of %llu, resumed\n", me->ins_id,
           static_cast<unsigned long long>(at), static_cast<unsigned long long>(me->filelen));
  me->resume_mode = 2;
  local_http_mgr_stop(me);
  me->range_start = at;
  me->redirects = 0;
  me->recv_error = 0;
  store(me->state, LOCAL_HTTP_PARSE);
  localhttp::wakeStateThread(me);
  return true;
}

struct SpeedWindow {
  int64_t start = 0;
  uint32_t bytes = 0;
};

// One pass of the download thread under the lock; the pause to sleep after it.
int receivePass(LocalHttpAccess *me, SpeedWindow &window) {
  if (load(me->paused) || me->sock == -1) return 5;
  localhttp::noteIdle(me);
  if (arrived(me)) return 50;
  compact(me);
  if (me->chunked && me->work_len > 0 && local_http_mgr_take_chunks(me) < 0) return 20;
  if (me->tail + kFullMargin >= me->data_size) return 5;
  if (me->chunked && me->work_len >= me->work_size) return 5;
  SdkSocketSet r, w, e;
  SdkSocketSet_clear(&r);
  SdkSocketSet_add(&r, me->sock);
  w = r;
  e = r;
  if (network_socket_select(me->sock, &r, &w, &e, 0) != 0) return 5;
  if (!SdkSocketSet_has(&r, me->sock)) return 1;
  if (me->chunked) {
    const int n = network_socket_recv(me->sock, me->work_buf + me->work_len,
                                      static_cast<int>(me->work_size - me->work_len), 0);
    if (n <= 0) {
      if (n < 0) me->recv_error = 1;
      return 20;
    }
    HTTP_LOG(me, "%s recv data, recv_size = %d, datsize = %d\n", n, static_cast<int>(me->work_len));
    me->work_len += static_cast<uint32_t>(n);
    me->last_data_ms = sdk_time_getMs();
    if (local_http_mgr_take_chunks(me) < 0) return 20;
    return 5;
  }
  int pause = 5;
  for (uint32_t drained = 0;;) {
    uint32_t room = me->data_size - me->tail;
    // Never take more than the announced length: a surplus stays unread on the socket.
    if (lengthKnown(me)) room = static_cast<uint32_t>(std::min<uint64_t>(room, me->filelen - me->filepos));
    if (room == 0) break;
    int n = network_socket_recv(me->sock, me->data_buf + me->tail, static_cast<int>(room), 0);
    if (n > 0 && me->skip_left > 0) {
      const uint32_t d = localhttp::skipped(me, static_cast<uint32_t>(n));
      std::memmove(me->data_buf + me->tail, me->data_buf + me->tail + d, static_cast<uint32_t>(n) - d);
      n -= static_cast<int>(d);
      drained += d;
      if (n == 0) {
        // All of it lay before the wanted position: take more at once.
        me->last_data_ms = sdk_time_getMs();
        pause = 1;
        if (drained < kDrainBytes && readable(me)) continue;
        break;
      }
    }
    HTTP_LOG(me, "%s proc recv size = %d,bufspace = %d,cached=%d,time=%d\n", n, static_cast<int>(room),
             static_cast<int>(me->cached), static_cast<int>(localhttp::nowMs()));
    if (n > 0) {
      me->last_data_ms = sdk_time_getMs();
      me->tail += static_cast<uint32_t>(n);
      me->filepos += static_cast<uint32_t>(n);
      window.bytes += static_cast<uint32_t>(n);
      me->cached = me->tail - me->head;
      me->recv_error = 0;
      drained += static_cast<uint32_t>(n);
      pause = n <= 1460 || n > 65700 ? 10 : 5;
      // What has arrived meanwhile is taken in the same pass, up to kDrainBytes.
      if (drained < kDrainBytes && me->tail + kFullMargin < me->data_size && readable(me)) continue;
      // A fast source: come back soon rather than let its bytes wait in the socket.
      if (drained >= kFastBytes || n > 65700) pause = 1;
    } else if (n < 0) {
      me->recv_error = 1;
      HTTP_LOG(me, "%s ins_id:%d, proc recv size < 0\n", me->ins_id);
      pause = 20;
    } else {
      HTTP_LOG(me, "%s ins_id:%d, recv size 0,time last for = %d cached_len:%d, file_pos:%d, file_len:%d\n", me->ins_id,
               static_cast<int>(sdk_time_getMs() - window.start), static_cast<int>(me->cached),
               static_cast<int>(me->filepos), static_cast<int>(me->filelen));
      // A body without a length ends when the server closes the connection.
      if (!me->length_known) {
        me->filelen = me->filepos;
        me->length_known = 1;
      }
      if (resumeCutBody(me)) return 1;
      pause = 20;
    }
    break;
  }
  const int64_t now = sdk_time_getMs();
  if (now - window.start > kSpeedWindowMs) {
    me->speed = static_cast<uint32_t>(window.bytes / static_cast<uint64_t>(now - window.start));
    me->speed_sum += me->speed;
    me->speed_samples += 1;
    window = SpeedWindow{now, 0};
    HTTP_LOG(me, "%s ins_id:%d,useful datalen:%d speed [curr:%d avg:%d] (KByte/S)\n", me->ins_id,
             static_cast<int>(me->cached), static_cast<int>(me->speed),
             static_cast<int>(me->speed_sum / me->speed_samples));
  }
  return pause;
}

// How long a body may bring less than kProgressBytesPerSecond a second before it fails
// ("vod-http-progress-timeout", ms; 10 s without it).
int64_t progressTimeoutMs() {
  const int configured = sdk_ini_getInt("vod-http-progress-timeout");
  return configured > 0 ? configured : 10000;
}

// True while the download waits for its reader, not for the server: paused, finished, or with
// no room left to receive into.
bool heldByReader(const LocalHttpAccess *me) {
  return load(me->paused) || me->sock == -1 || arrived(me) || me->tail + kFullMargin >= me->data_size ||
         (me->chunked && me->work_len >= me->work_size);
}

// The receive pass, watched: a body that brings less than kProgressBytesPerSecond a second
// over the progress time-out (time held by the reader not counted) fails, as a connection
// that broke for good: the reader meets the end of the data and the owner hears the failure.
int downloadPass(LocalHttpAccess *me, SpeedWindow &window) {
  const bool held = heldByReader(me);
  const uint64_t before = me->filepos + me->work_len;
  const int pause = receivePass(me, window);
  const uint64_t after = me->filepos + me->work_len;
  const int64_t now = sdk_time_getMs();
  if (held || after < before || load(me->state) != LOCAL_HTTP_CONNECTED) {
    me->progress_since = 0;
    return pause;
  }
  if (me->progress_since == 0) {
    me->progress_since = now;
    me->progress_bytes = 0;
  }
  me->progress_bytes += after - before;
  const int64_t timeout = progressTimeoutMs();
  if (now - me->progress_since < timeout) return pause;
  const uint64_t wanted = static_cast<uint64_t>(timeout) * kProgressBytesPerSecond / 1000;
  if (me->progress_bytes >= wanted) {
    me->progress_since = now;
    me->progress_bytes = 0;
    return pause;
  }
  HTTP_LOG(me, "%s ins_id:%d, %llu bytes in %lld ms at %llu, the download fails\n", me->ins_id,
           static_cast<unsigned long long>(me->progress_bytes), static_cast<long long>(now - me->progress_since),
           static_cast<unsigned long long>(me->filepos));
  me->progress_since = 0;
  store(me->state, LOCAL_HTTP_FAILED);
  localhttp::wakeStateThread(me);
  return pause;
}

void writeU64(void *argument, uint64_t v) {
  const BMediaU64 out = fromU64(v);
  std::memcpy(argument, &out, sizeof out);
}

uint64_t readU64(const void *argument) {
  BMediaU64 in;
  std::memcpy(&in, argument, sizeof in);
  return toU64(in);
}

void writeU32(void *argument, uint32_t v) { std::memcpy(argument, &v, sizeof v); }

enum class Width { None, U32, U64 };

// The codes that answer one value read under the lock: its width, Width::None for the others.
Width valueOf(LocalHttpAccess *me, int code, uint64_t &value) {
  switch (code) {
    case LOCAL_HTTP_IOCTL_POSITION:
      value = me->filepos - me->cached;
      return Width::U64;
    case LOCAL_HTTP_IOCTL_LENGTH:
      value = me->filelen;
      return Width::U64;
    case LOCAL_HTTP_IOCTL_BUFFERED:
      // Only buffered bytes inside the file count.
      value = me->cached;
      if (me->length_known && me->filepos > me->filelen) {
        HTTP_LOG(me, "%s filepos > filelen, filepos:%llu,filelen:%llu\n", static_cast<unsigned long long>(me->filepos),
                 static_cast<unsigned long long>(me->filelen));
        value = me->filelen - me->filepos + me->cached;
      }
      return Width::U32;
    case LOCAL_HTTP_IOCTL_BUFFER_SIZE:
    case LOCAL_HTTP_IOCTL_BUFFER_SIZE2:
      value = me->data_size;
      return Width::U32;
    case LOCAL_HTTP_IOCTL_BUFFER_PERCENT:
      value = static_cast<uint64_t>(me->cached) * 100 / me->data_size;
      return Width::U32;
    case LOCAL_HTTP_IOCTL_ALL_READ:
      value = leftToRead(me) == 0 ? 1 : 0;
      return Width::U32;
    case LOCAL_HTTP_IOCTL_SPEED:
      value = me->speed;
      return Width::U32;
    case LOCAL_HTTP_IOCTL_RECV_ERROR:
      value = static_cast<uint32_t>(me->recv_error);
      HTTP_LOG(me, "%s get http_status=%d\n", me->recv_error);
      return Width::U32;
    default:
      return Width::None;
  }
}

// One read step with the lock held.
int readStep(LocalHttpAccess *me, void *buffer, int length) {
  if (me->sock == -1) {
    // While the connection is still being made the data is only late, not at its end.
    const int state = load(me->state);
    if (state != LOCAL_HTTP_IDLE && state != LOCAL_HTTP_CONNECTED) return -1;
    HTTP_LOG(me, "%s ins_id:%d, read_data socket closed,Just Exit!\n", me->ins_id);
    return 0;
  }
  const uint64_t left = leftToRead(me);
  if (left == 0) {
    HTTP_LOG(me, "%s ins_id:%d, read data finish! no data\n", me->ins_id);
    return 0;
  }
  if (length > 0 && static_cast<uint64_t>(length) > left) length = static_cast<int>(left);
  if (length > 0 && me->cached < static_cast<uint32_t>(length)) {
    HTTP_LOG(me, "%s data not enough? \n");
    return -1;
  }
  if (length <= 0) return -1;
  std::memcpy(buffer, me->data_buf + me->head, static_cast<size_t>(length));
  me->head += static_cast<uint32_t>(length);
  me->cached = me->tail - me->head;
  return length;
}

// ioctl 8209: 1 once every byte has arrived; the first such answer sends events 5 and 6
// (with the timed completion rule).
void answerComplete(LocalHttpAccess *me, void *argument) {
  Pending pending;
  bool complete = false;
  {
    Locked held(me);
    if (load(me->state) != LOCAL_HTTP_CONNECTED) {
      if (argument) writeU32(argument, 0);
      return;
    }
    localhttp::noteIdle(me);
    complete = arrived(me);
    if (complete && me->end_time == 0) {
      HTTP_LOG(me, "%s cacl down time when check cache end\n");
      me->end_time = localhttp::nowMs();
      if (me->end_time == 0) me->end_time = 1;
      const uint32_t took = me->end_time - me->start_time;
      const uint64_t length = me->chunked ? me->filepos : me->filelen;
      if (me->config->completion_rule == LOCAL_HTTP_COMPLETE_TIMED) {
        pending.add(LOCAL_HTTP_EVENT_TIME, took);
        pending.add(LOCAL_HTTP_EVENT_SPEED, took ? static_cast<uintptr_t>(length * 1000 / took) : 0);
      }
    }
  }
  localhttp::send(me, pending);
  if (complete && argument) writeU32(argument, 1);
}

}  // namespace

extern "C" {

void local_http_mgr_proc(void *argument) {
  auto *me = static_cast<LocalHttpAccess *>(argument);
  if (!me) {
    BMEDIA_LOG("%s handle is null ,it is impossible, error quit\n", localhttp::kTag);
    return;
  }
  HTTP_LOG(me, "%s ins_id:%d, proc Enter \n", me->ins_id);
  SpeedWindow window{sdk_time_getMs(), 0};
  if (!load(me->destroying)) store(me->running, 1);
  while (load(me->running)) {
    if (load(me->state) != LOCAL_HTTP_CONNECTED) {
      if (load(me->destroying)) {
        HTTP_LOG(me, "%s ins_id:%d, proc End Task1\n", me->ins_id);
        break;
      }
      // While a connection is being made its answer is near: look again soon.
      const int state = load(me->state);
      sdk_os_sleep(state >= LOCAL_HTTP_PARSE && state <= LOCAL_HTTP_REQUEST ? 1 : 10);
      continue;
    }
    localhttp::lock(me);
    if (load(me->destroying)) {
      localhttp::unlock(me);
      HTTP_LOG(me, "%s ins_id:%d, proc End Task2\n", me->ins_id);
      break;
    }
    const int pause = downloadPass(me, window);
    localhttp::unlock(me);
    if (pause > 0) sdk_os_sleep(pause);
  }
  HTTP_LOG(me, "%s ins_id:%d, proc OK Quit!\n", me->ins_id);
}

int local_http_mgr_read_data(LocalHttpAccess *me, void *buffer, int length) {
  Locked held(me);
  return readStep(me, buffer, length);
}

int local_http_mgr_read(intptr_t handle, void *buffer, int length) {
  auto *me = reinterpret_cast<LocalHttpAccess *>(handle);
  if (!me || !buffer) return -1;
  InUse use(me);
  const int64_t start = sdk_time_getMs();
  const int64_t limit = static_cast<int64_t>(me->read_timeout);
  for (;;) {
    // A connect or request in progress holds the lock for seconds: the read waits for it only
    // as long as its own time limit.
    const int wait = static_cast<int>(std::max<int64_t>(1, limit - (sdk_time_getMs() - start)));
    int n = -1;
    if (sdk_os_sem_wait(me->lock, wait) == 0) {
      n = readStep(me, buffer, length);
      localhttp::unlock(me);
    }
    if (n > 0) return n;
    if (n == 0) {
      HTTP_LOG(me, "%s download completed \n");
      return 0;
    }
    if (load(me->destroying)) return -1;
    sdk_os_sleep(1);
    if (sdk_time_getMs() - start > limit) {
      uint64_t at = 0, end = 0;
      if (sdk_os_sem_wait(me->lock, 0) == 0) {
        at = me->filepos;
        end = me->filelen;
        localhttp::unlock(me);
      }
      HTTP_LOG(me, "%s read time out error nowpos %x filelen %x needread %d\n", static_cast<unsigned>(at),
               static_cast<unsigned>(end), length);
      return -1;
    }
  }
}

int local_http_mgr_stop(LocalHttpAccess *me) {
  if (!me) return -1;
  HTTP_LOG(me, "%s ins_id:%d, mgr_stop is called!\n", me->ins_id);
  store(me->paused, 1);
  local_http_mgr_shutdown(me);
  if (me->resume_mode != 2) {
    me->head = 0;
    me->tail = 0;
    me->cached = 0;
  }
  me->filepos = 0;
  me->work_len = 0;
  me->range_start = 0;
  me->chunk_left = 0;
  me->chunked = 0;
  me->body_done = 0;
  me->chunks_stopped = 0;
  me->skip_left = 0;
  me->last_data_ms = 0;
  me->progress_since = 0;
  return 0;
}

int local_http_mgr_seek(LocalHttpAccess *me, uint64_t position, int mode) {
  if (!me) return -1;
  const bool wait = (mode & LOCAL_HTTP_SEEK_NO_WAIT) == 0;
  mode &= ~LOCAL_HTTP_SEEK_NO_WAIT;
  InUse use(me);
  {
    Locked held(me);
    if (mode != 1) {
      HTTP_LOG(me, "%s mgr_seek filepos: %u, seekto:%u buffer head: %d, tail: %d at time:%u !\n",
               static_cast<unsigned>(me->filepos), static_cast<unsigned>(position), static_cast<int>(me->head),
               static_cast<int>(me->tail), localhttp::nowMs());
      if (lengthKnown(me) && position >= me->filelen) {
        HTTP_LOG(me, "%s ins_id:%d, mgr_seek seek to end!\n", me->ins_id);
        HTTP_LOG(me, "%s ins_id:%d, mgr_seek seek pos = %lld succ \n", me->ins_id, static_cast<long long>(position));
        return 0;
      }
      if (position < me->filepos && me->filepos - position <= me->tail) {
        me->head = me->tail - static_cast<uint32_t>(me->filepos - position);
        me->cached = static_cast<uint32_t>(me->filepos - position);
        return 0;
      }
    }
    HTTP_LOG(me, "%s external seek!\n");
    // Only a resume keeps the buffer: after a resume whose reconnect failed, a seek elsewhere
    // starts afresh instead of serving the kept bytes as the new position's.
    if (mode != 1) {
      me->resume_mode = 0;
      me->cut_resumes = 0;
    }
    local_http_mgr_stop(me);
    me->range_start = position;
    me->redirects = 0;
    store(me->state, LOCAL_HTTP_PARSE);
    me->recv_error = 0;
  }
  localhttp::wakeStateThread(me);
  for (; wait;) {
    const int state = load(me->state);
    if (state == LOCAL_HTTP_CONNECTED || state == LOCAL_HTTP_IDLE) break;
    if (load(me->destroying) || !load(me->running)) {
      HTTP_LOG(me, "%s ins_id:%d,destory call in when seek wait,exit seek wait\n", me->ins_id);
      break;
    }
    HTTP_LOG(me, "%s ins_id:%d,wait for seek end !\n", me->ins_id);
    sdk_os_sleep(1);
  }
  HTTP_LOG(me, "%s ins_id:%d, mgr_seek seek pos = %lld succ \n", me->ins_id, static_cast<long long>(position));
  return 0;
}

int local_http_mgr_ioctl(intptr_t handle, int code, void *argument) {
  auto *me = reinterpret_cast<LocalHttpAccess *>(handle);
  if (!me) return 0;
  InUse use(me);
  uint64_t value = 0;
  Width width;
  {
    Locked held(me);
    width = valueOf(me, code, value);
  }
  if (width != Width::None) {
    if (argument && width == Width::U64) writeU64(argument, value);
    if (argument && width == Width::U32) writeU32(argument, static_cast<uint32_t>(value));
    return 0;
  }
  switch (code) {
    case LOCAL_HTTP_IOCTL_SEEK_SET:
      if (argument) local_http_mgr_seek(me, readU64(argument), 0);
      break;
    case LOCAL_HTTP_IOCTL_SEEK_CUR:
    case LOCAL_HTTP_IOCTL_SEEK_END: {
      if (code == LOCAL_HTTP_IOCTL_SEEK_CUR && !argument) break;
      uint64_t to;
      {
        Locked held(me);
        to = code == LOCAL_HTTP_IOCTL_SEEK_END ? me->filelen : me->filepos + readU64(argument);
      }
      local_http_mgr_seek(me, to, 0);
      break;
    }
    case LOCAL_HTTP_IOCTL_COMPLETE:
      answerComplete(me, argument);
      break;
    case LOCAL_HTTP_IOCTL_SET_USER:
      store(me->user_handle, argument);
      HTTP_LOG(me, "%s ins_id:%d, Set Parent Handle For Later Use\n", me->ins_id);
      break;
    case LOCAL_HTTP_IOCTL_SET_CALLBACK:
      store(me->callback, argument);
      HTTP_LOG(me, "%s ins_id:%d, Set Use Callback For Http Download \n", me->ins_id);
      localhttp::wakeStateThread(me);  // a download that waited for its owner starts now
      break;
    case LOCAL_HTTP_IOCTL_NEW_URL:
    case LOCAL_HTTP_IOCTL_NEW_URL_NO_WAIT:
      if (argument && strnlen(static_cast<const char *>(argument), LOCAL_HTTP_URL_SIZE) >= LOCAL_HTTP_URL_SIZE) {
        // A URL that does not fit is not fetched cut: the download fails (event 3).
        Locked held(me);
        HTTP_LOG(me, "%s ins_id:%d, new url of %d bytes or more refused\n", me->ins_id, LOCAL_HTTP_URL_SIZE);
        local_http_mgr_stop(me);
        store(me->state, LOCAL_HTTP_FAILED);
      } else if (argument) {
        {
          Locked held(me);
          const size_t n = strnlen(static_cast<const char *>(argument), LOCAL_HTTP_URL_SIZE - 1);
          std::memcpy(me->url, argument, n);
          me->url[n] = '\0';
          store(me->state, LOCAL_HTTP_PARSE);
          me->resume_mode = 0;
          me->cut_resumes = 0;
          me->start_time = 0;
          me->end_time = 0;
        }
        local_http_mgr_seek(me, 0, code == LOCAL_HTTP_IOCTL_NEW_URL_NO_WAIT ? 1 | LOCAL_HTTP_SEEK_NO_WAIT : 1);
      }
      break;
    case LOCAL_HTTP_IOCTL_RESUME: {
      uint64_t at;
      {
        Locked held(me);
        HTTP_LOG(me, "%s force seek filepos %llu\n", static_cast<unsigned long long>(me->filepos));
        HTTP_LOG(me, "%s force seek tail %u,head %u\n", me->tail, me->head);
        at = me->filepos;
        me->resume_mode = 2;
      }
      HTTP_LOG(me, "%s force seek h:%u l:%u\n", static_cast<unsigned>(at >> 32), static_cast<unsigned>(at));
      local_http_mgr_seek(me, at, 1);
      break;
    }
    default:
      break;
  }
  return 0;
}

}  // extern "C"
