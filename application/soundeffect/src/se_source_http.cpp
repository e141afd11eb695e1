// The HTTP source: the sound downloaded into the transport session's memory stream. The
// download starts at open; readiness is reported once the sound was started, at once when the
// download already ended. A download of more than SE_HTTP_MAX_BYTES fails.
#include "se_log.h"
#include "se_source.h"

#include "datastream.h"
#include "transport.h"

#include <cstring>
#include <new>

namespace {

// Tells the owner the outcome only when two things hold: the download has ended and httpStart was
// called. httpStart reports a download that ended earlier; seStreamHttp_notify, directly or
// through fail, reports one that ends later. httpOpen passes the source as the request's user, and
// it comes back as the first argument of seStreamHttp_notify. Until a notice brings a stream,
// reads, seeks and the header's reading return 0.
enum Download { kRunning = 0, kFailed = 1, kDone = 2 };

constexpr int kTimeoutMs = 300000;
constexpr uint32_t kOptionFlags = 1u << 2;
// Notice codes of the transport besides done, receiving and error.
constexpr int kRedirect = 12303;

struct HttpSource : se::SourceBase {
  TransportSession *session = nullptr;
  DataStream *stream = nullptr;
  bool started = false;
  int download = kRunning;
};

// Session and stream are cleared before the owner is told, because the owner may close the source
// inside tellReady. httpClose then finds no session to close a second time, and me may be deleted
// when tellReady returns, so that call has to stay last.
void fail(HttpSource *me) {
  if (me->session) transport_close(me->session);
  me->session = nullptr;
  me->stream = nullptr;
  me->size = 0;
  me->download = kFailed;
  if (me->started) me->tellReady(0);
}

// The stream and its size as the session tells them now.
void takeStream(HttpSource *me) {
  DataStream *stream = nullptr;
  transport_get_value(me->session, TRANS_VALUE_DATA_STREAM, &stream);
  me->stream = stream;
  me->size = stream ? DataStream_getTotalSize(stream) : 0;
  // Without a stream, or while it is still empty, the announced content length serves as the size,
  // so tooLarge can stop an oversized download before its bytes are there.
  if (me->size <= 0) {
    int32_t length = 0;
    if (transport_get_value(me->session, TRANS_VALUE_CONTENT_LENGTH, &length) && length > 0) me->size = length;
  }
}

// True means fail already ran and me may be gone, so the caller must not use me again. A sound of
// exactly SE_HTTP_MAX_BYTES is still accepted.
bool tooLarge(HttpSource *me) {
  if (me->size <= SE_HTTP_MAX_BYTES) return false;
  sdk_printf("[APP][SOUND_EFFECT] seStreamHttp_notify: the sound passed %d bytes, download stopped\n",
             SE_HTTP_MAX_BYTES);
  fail(me);
  return true;
}

void *httpOpen(const char *url, void *owner, SeSourceReady ready) {
  if (!url) return nullptr;
  auto *me = new (std::nothrow) HttpSource();
  if (!me) return nullptr;
  me->owner = owner;
  me->ready = ready;
  TransportRequest request{};
  request.url = url;
  request.user = me;
  request.notify = seStreamHttp_notify;
  request.timeout = kTimeoutMs;
  request.mode = 1;
  request.flags = kOptionFlags;
  me->session = transport_open_new(&request);
  if (!me->session) {
    SE_LOG(3, "[APP][SOUND_EFFECT] http source: no session for %s\n", url);
    delete me;
    return nullptr;
  }
  return me;
}

void httpClose(void *source) {
  auto *me = static_cast<HttpSource *>(source);
  if (!me) return;
  if (me->session) transport_close(me->session);
  delete me;
}

int httpRead(void *source, void *buffer, int length) {
  auto *me = static_cast<HttpSource *>(source);
  const int want = me && me->stream ? me->readable(length) : 0;
  if (!buffer || want <= 0) return 0;
  const long n = DataStream_read(me->stream, buffer, want);
  if (n <= 0) return 0;
  me->position += n;
  return static_cast<int>(n);
}

int httpSeek(void *source, int offset, int origin) {
  auto *me = static_cast<HttpSource *>(source);
  const int64_t target = me && me->stream ? me->seekTarget(offset, origin) : -1;
  if (target < 0) return 0;
  DataStream_seek(me->stream, static_cast<long>(target), 0);
  // The stream takes absolute offsets, position relative ones: with dataStart 44, target 144 gives
  // position 100.
  me->position = target - me->dataStart;
  return 1;
}

int httpGetInfo(void *source, McWaveFormat *format) {
  auto *me = static_cast<HttpSource *>(source);
  if (!me || !me->stream) return 0;
  uint8_t head[se::kHeadBytes];
  // The header is looked for from the stream's first byte, wherever earlier reads left it; on
  // success the stream is left at dataStart.
  DataStream_seek(me->stream, 0, 0);
  const long n = DataStream_read(me->stream, head, sizeof head);
  if (n <= 0 || !me->takeHeader(head, static_cast<int>(n), format)) return 0;
  DataStream_seek(me->stream, static_cast<long>(me->dataStart), 0);
  return 1;
}

int httpStart(void *source) {
  auto *me = static_cast<HttpSource *>(source);
  // While the download is still running nothing is told here; this flag makes the notice that ends
  // it report.
  me->started = true;
  if (me->download == kDone) me->tellReady(1);
  else if (me->download == kFailed) me->tellReady(0);
  return 1;
}

const SeSourceOps kHttpOps = {httpOpen, httpClose, httpRead, httpSeek, httpGetInfo, httpStart};

}  // namespace

extern "C" {

const SeSourceOps *seSource_httpOps(void) { return &kHttpOps; }

int seStreamHttp_notify(void *source, TransportSession *session, int code, uintptr_t, uintptr_t) {
  auto *me = static_cast<HttpSource *>(source);
  // Once fail has cleared the session, later notices of the closed one are refused here.
  if (!me || !session || session != me->session) return -1;
  SE_LOG(7, "[APP][SOUND_EFFECT] seStreamHttp_notify: name = %d, time = %d\n", code, 0);
  switch (code) {
    case TRANS_MSG_REQ_DONE:
      takeStream(me);
      SE_LOG(7, "[APP][SOUND_EFFECT] seStreamHttp_notify :TRANS_MSG_REQ_DONE, size = %ld\n",
             static_cast<long>(me->size));
      if (tooLarge(me)) return 0;
      if (!me->stream) {
        SE_LOG(3, "[APP][SOUND_EFFECT] seStreamHttp_notify :get me->stream = NULL!\n");
        // The session stays open in this case and is closed by httpClose.
        me->download = kFailed;
        if (me->started) me->tellReady(0);
        return 0;
      }
      DataStream_seek(me->stream, 0, 0);
      // dataEnd stays 0 until the whole sound is there. It is set, and the stream rewound, before
      // the owner is told, as the owner may read the header inside tellReady.
      me->dataEnd = me->size;
      me->download = kDone;
      if (me->started) me->tellReady(1);
      return 0;
    case TRANS_MSG_REQ_RECV:
      takeStream(me);
      SE_LOG(7, "[APP][SOUND_EFFECT] seStreamHttp_notify :TRANS_MSG_REQ_RECV, size = %ld\n",
             static_cast<long>(me->size));
      tooLarge(me);
      return 0;
    case TRANS_MSG_REQ_ERR:
    case 12305:
    case 12306:
    case 12316:
    case 12317:
      SE_LOG(3, "[APP][SOUND_EFFECT] seStreamHttp_notify :get TRANS_MSG_REQ_ERR or TRANS_MSG_REQ_TIMEOUT or "
                "TRANS_MSG_REQ_NOT_FOUND!\n");
      fail(me);
      return 0;
    case kRedirect:
      return 0;
    default:
      SE_LOG(5, "[APP][SOUND_EFFECT] seStreamHttp_notify :unknown msg = %d, fd=%d \n", code, 0);
      return 0;
  }
}

}  // extern "C"
