// The HTTP access's connection: the state machine the state thread steps every 10 ms (parse
// the URL, resolve, connect, request), the connect over a non-blocking SDK socket and the
// request: a ranged GET, its response header read and the first body bytes taken into the
// download buffer.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "local_http_internal.h"
#include "sdk_os.h"
#include "sdk_print.h"
#include "sdk_socket.h"
#include "uvo_dns.h"

using localhttp::live;
using localhttp::load;
using localhttp::Pending;
using localhttp::store;

namespace {

constexpr int kConnectWaitMs = 6000;
constexpr int kConnectRetries = 5;   // after the first attempt
constexpr int kSendAttempts = 10;
constexpr int kHeaderAttempts = 1000;
constexpr int kMinusOneLimit = 50;
constexpr int kMinusTwoLimit = 5;
constexpr int kSocketIPv4 = 2, kSocketStream = 1;
constexpr int kNonBlocking = 16;
constexpr int kSocketLevel = 0xFFFF, kRecvBuffer = 0x1002, kKeepAlive = 8, kPendingError = 0x1007;
constexpr int kRefusedRedirect = -3;
constexpr int kPeek = 2;  // the receive flag that leaves the bytes on the socket

bool isRedirect(int status) { return status >= 300 && status <= 399; }

}  // namespace

namespace localhttp {

std::string hideCookies(const char *headers) {
  std::string text(headers ? headers : "");
  for (const char *name : {"\r\nCookie:", "\r\nSet-Cookie:"}) {
    for (size_t at = 0; (at = text.find(name, at)) != std::string::npos;) {
      const size_t value = at + std::strlen(name);
      const size_t end = std::min(text.find("\r\n", value), text.size());
      text.replace(value, end - value, " <hidden>");
      at = value;
    }
  }
  return text;
}

}  // namespace localhttp

namespace {

// A host name equal to the previous URL's keeps the address resolved for it; another host
// is looked up (a dotted address is taken as it stands).
void keepPreviousAddress(LocalHttpAccess *me) {
  if (me->ip == 0 && me->prev_ip != 0 && strncasecmp(me->host, me->prev_host, LOCAL_HTTP_HOST_SIZE) == 0) {
    HTTP_LOG(me, "%s ins_id:%d, same host %s, address kept\n", me->ins_id, me->host);
    me->ip = me->prev_ip;
  }
  std::memcpy(me->prev_host, me->host, sizeof me->prev_host);
  me->prev_ip = me->ip;
}

// The state machine's answer to a request result, under the lock. Events go to `pending`.
void onRequestResult(LocalHttpAccess *me, int result, Pending &pending) {
  if (result == 200 || result == 206) {
    HTTP_LOG(me, "%s There should be real url url=%s \n", me->url);
    std::memcpy(pending.url, me->url, sizeof pending.url);
    pending.add(LOCAL_HTTP_EVENT_URL, reinterpret_cast<uintptr_t>(pending.url));
    store(me->state, LOCAL_HTTP_CONNECTED);
    me->last_data_ms = sdk_time_getMs();
    me->dns_requested = 0;
    me->request_errors = 0;
    me->not_found_retry = 0;
    store(me->paused, 0);
    me->resume_mode = 0;
    return;
  }
  if (isRedirect(result)) {
    me->dns_requested = 0;
    me->request_errors = 0;
    local_http_mgr_shutdown(me);
    if (++me->redirects > LOCAL_HTTP_MAX_REDIRECTS) {
      HTTP_LOG(me, "%s ins_id:%d, more than %d redirects, give up\n", me->ins_id, LOCAL_HTTP_MAX_REDIRECTS);
      store(me->state, LOCAL_HTTP_FAILED);
    } else {
      store(me->state, LOCAL_HTTP_PARSE);
    }
    return;
  }
  if (result == kRefusedRedirect) {
    local_http_mgr_shutdown(me);
    store(me->state, LOCAL_HTTP_FAILED);
    return;
  }
  if (result == -1) {
    if (++me->request_errors >= kMinusOneLimit) {
      store(me->state, LOCAL_HTTP_FAILED);
      me->request_errors = 0;
    } else {
      HTTP_LOG(me, "%s ins_id:%d, local_http_mgr_request return err,continue\n", me->ins_id);
    }
    return;
  }
  if (result == -2) {
    if (++me->request_errors < kMinusTwoLimit) {
      HTTP_LOG(me, "%s local_http_mgr_request return err,reconnect\n");
      store(me->state, LOCAL_HTTP_CONNECT);
    } else {
      store(me->state, LOCAL_HTTP_FAILED);
      me->request_errors = 0;
      HTTP_LOG(me, "%s local_http_mgr_request return timeout\n");
    }
    return;
  }
  // Any other answer (404 and above, 400 to 403, another 2xx or 1xx, an unreadable status
  // line) is asked once more on the same socket; the second in a row fails the source.
  if (!me->not_found_retry) {
    me->not_found_retry = 1;
    HTTP_LOG(me, "%s Recv 404,Try again\n");
    return;
  }
  store(me->state, LOCAL_HTTP_FAILED);
  me->dns_requested = 0;
  me->request_errors = 0;
  me->not_found_retry = 0;
  local_http_mgr_shutdown(me);
  HTTP_LOG(me, "%s Recv 404,Shut and exit\n");
}

// Sends the whole request text: 0, or -2 when the attempts ran out; -1 when the access closed.
int sendRequest(LocalHttpAccess *me, const char *text, int length) {
  int sent = 0;
  for (int attempt = 0; attempt < kSendAttempts && sent < length; ++attempt) {
    if (!live(me)) {
      HTTP_LOG(me, "%s me==null or player closing quit send 2\n");
      return -1;
    }
    SdkSocketSet writable;
    SdkSocketSet_clear(&writable);
    SdkSocketSet_add(&writable, me->sock);
    if (network_socket_select(me->sock, nullptr, &writable, nullptr, static_cast<int>(me->select_timeout)) != 0 ||
        !SdkSocketSet_has(&writable, me->sock))
      continue;
    const int n = network_socket_send(me->sock, text + sent, length - sent, 0);
    if (n < 0) {
      sdk_os_sleep(5);
      continue;
    }
    sent += n;
  }
  if (sent < length) {
    HTTP_LOG(me, "%s ins_id:%d, equest send failed  \n", me->ins_id);
    return -2;
  }
  HTTP_LOG(me, "%s request send %s \n", localhttp::hideCookies(text).c_str());
  return 0;
}

// Reads until the header's empty line: its length (header included), -2 on failure, -1 when
// the access closed. With headerOnly the bytes are first looked at without taking them and
// only the header is taken: the body stays on the socket for the download thread.
int readHeader(LocalHttpAccess *me, bool headerOnly) {
  me->work_len = 0;
  std::memset(me->work_buf, 0, me->work_size);
  int lost = 0;
  // With a configured wait the socket is asked only whether it is readable or failed, so each
  // lost attempt waits up to the select time-out and the header has its whole time: a
  // connected socket is always writable, which ends a select over the write set at once.
  const uint32_t waitMs = me->config->header_wait_ms;
  const int64_t deadline = sdk_time_getMs() + waitMs;
  while ((waitMs > 0 ? sdk_time_getMs() < deadline : lost < kHeaderAttempts) && me->work_len + 8 < me->work_size) {
    if (!live(me)) {
      HTTP_LOG(me, "%s me==null or player closing quit recv 3\n");
      return -1;
    }
    SdkSocketSet r, w, e;
    SdkSocketSet_clear(&r);
    SdkSocketSet_add(&r, me->sock);
    w = r;
    e = r;
    const int sel = network_socket_select(me->sock, &r, waitMs > 0 ? nullptr : &w, &e, static_cast<int>(me->select_timeout));
    if (!live(me)) {
      HTTP_LOG(me, "%s me==null or player closing quit recv 4\n");
      return -1;
    }
    if (sel != 0 || !SdkSocketSet_has(&r, me->sock)) {
      if (sel == 0 && SdkSocketSet_has(&e, me->sock)) {
        HTTP_LOG(me, "%s socket excepst\n");
        return -2;
      }
      HTTP_LOG(me, "%s ins_id:%d, data not enough data size %d retry %d\n", me->ins_id, me->work_len, lost);
      ++lost;
      sdk_os_sleep(2);
      continue;
    }
    if (headerOnly) me->work_len = 0;  // a look starts at the first byte again
    const int n = network_socket_recv(me->sock, me->work_buf + me->work_len,
                                      static_cast<int>(me->work_size - me->work_len - 8), headerOnly ? kPeek : 0);
    if (n < 0) {
      HTTP_LOG(me, "%s ins_id:%d, request recv failed \n", me->ins_id);
      break;
    }
    if (n == 0) {
      // The server closed: no header can come on this connection.
      HTTP_LOG(me, "%s ins_id:%d, request recv closed by server\n", me->ins_id);
      break;
    }
    HTTP_LOG(me, "%s ins_id:%d, request recv len=(%d) \n", me->ins_id, n);
    me->work_len += static_cast<uint32_t>(n);
    me->work_buf[me->work_len] = '\0';
    if (const char *end = std::strstr(me->work_buf, "\r\n\r\n")) {
      HTTP_LOG(me, "%s,wrkbuf len is %d\n", me->work_len);
      const int length = static_cast<int>(end + 4 - me->work_buf);
      if (headerOnly) {
        if (me->work_len - static_cast<uint32_t>(length) > me->data_size - me->tail) HTTP_LOG(me, "%s memory less\n");
        // The looked-at header bytes are there: take exactly those.
        for (int taken = 0; taken < length;) {
          const int got = network_socket_recv(me->sock, me->work_buf + taken, length - taken, 0);
          if (got <= 0) return -2;
          taken += got;
        }
        me->work_len = static_cast<uint32_t>(length);
      }
      return length;
    }
    ++lost;
    sdk_os_sleep(2);
  }
  HTTP_LOG(me, "%s ins_id:%d, request recv or select failed \n", me->ins_id);
  return -2;
}

// The body bytes that came with the header of a 200 or 206 answer go into the buffer.
void takeFirstBody(LocalHttpAccess *me, int headerLength) {
  const uint32_t n = me->work_len - static_cast<uint32_t>(headerLength);
  uint8_t *body = reinterpret_cast<uint8_t *>(me->work_buf) + headerLength;
  if (me->chunked) {
    std::memmove(me->work_buf, body, n);
    me->work_len = n;
    if (n > 0) local_http_mgr_take_chunks(me);
    return;
  }
  me->work_len = 0;
  if (n == 0) return;
  sdk_hexdump("[vod]http request:", body, std::min<uint32_t>(n, 16));
  HTTP_LOG(me, "%s memcpy data=%d\n", static_cast<int>(n));
  if (me->resume_mode != 2) me->tail = 0;
  localhttp::append(me, body, n);
}

}  // namespace

extern "C" {

int _http_socket_select(int sock, int mode, int timeoutMs) {
  const int attempts = timeoutMs / 50;
  for (int i = 0; i < attempts; ++i) {
    SdkSocketSet r, w, e;
    SdkSocketSet_clear(&r);
    SdkSocketSet_clear(&w);
    SdkSocketSet_clear(&e);
    if (mode == 0 || mode == 2) SdkSocketSet_add(&r, sock);
    if (mode == 1 || mode == 2) SdkSocketSet_add(&w, sock);
    if (mode == 2) SdkSocketSet_add(&e, sock);
    if (network_socket_select(sock, mode == 1 ? nullptr : &r, mode == 0 ? nullptr : &w, mode == 2 ? &e : nullptr, 50) != 0) {
      sdk_os_sleep(5);
      continue;
    }
    if (mode == 0 && SdkSocketSet_has(&r, sock)) return 0;
    if (mode == 1 && SdkSocketSet_has(&w, sock)) return 0;
    if (mode == 2) {
      if (SdkSocketSet_has(&r, sock) || SdkSocketSet_has(&w, sock)) {
        BMEDIA_LOG("%s _http_socket_select select OK!\n", localhttp::kTag);
        return 0;
      }
      if (SdkSocketSet_has(&e, sock)) BMEDIA_LOG("%s _http_socket_select error occured!\n", localhttp::kTag);
      sdk_os_sleep(2);
    }
  }
  BMEDIA_LOG("%s select failed!\n", localhttp::kTag);
  return -1;
}

int local_http_mgr_shutdown(LocalHttpAccess *me) {
  if (!me) {
    HTTP_FAILED_RETURN();
    return -1;
  }
  HTTP_LOG(me, "%s ins_id:%d, local_http_mgr_shutdown \n", me->ins_id);
  if (me->sock == -1) return -1;
  const int result = network_socket_close(me->sock);
  HTTP_LOG(me, "%s ins_id:%d, call tavrix_porting_socket_close sock id=%d\n", me->ins_id, me->sock);
  me->sock = -1;
  return result;
}

int local_http_mgr_gethost(LocalHttpAccess *me) {
  // The state step moves on to the connect; a failed lookup leaves ip 0 and the connects fail.
  UvoIpAddress address{};
  if (uvo_lookup_ip(me->host, &address) == 0 && address.family == 4) me->ip = address.address.v4;
  return 0;
}

int local_http_mgr_connect(LocalHttpAccess *me) {
  if (!me || !live(me)) {
    if (me) HTTP_LOG(me, "%s me==null or player closing quit connect\n");
    return -1;
  }
  if (me->sock != -1) {
    // A reconnect counts one failed connect; the next step opens a fresh socket.
    local_http_mgr_shutdown(me);
    return -1;
  }
  if (me->ip == 0) {
    // An unresolved host: 0.0.0.0 would reach this machine itself.
    HTTP_LOG(me, "%s ins_id:%d, no address for %s\n", me->ins_id, me->host);
    return -1;
  }
  const int sock = network_socket_open(kSocketIPv4, kSocketStream, 0);
  if (sock < 1) {
    HTTP_LOG(me, "%s ins_id:%d,[local_http_mgr_connect] socket create failed!\n", me->ins_id);
    return -1;
  }
  me->sock = sock;
  if (!live(me)) {
    HTTP_LOG(me, "%s me==null or player closing quit connect 1\n");
    return -1;
  }
  HTTP_LOG(me, "%s ins_id:%d,call tavrix_porting_socket_open sock fd:%d!\n", me->ins_id, sock);
  network_socket_ioctl(sock, kNonBlocking, 1);
  const int rcvbuf = me->config->socket_recv_buffer;
  network_socket_setsockopt(sock, kSocketLevel, kRecvBuffer, &rcvbuf, sizeof rcvbuf);
  HTTP_LOG(me, "%s [local_http_mgr_connect] set socket opt reuseaddr keepalive\n");
  const int on = 1;
  network_socket_setsockopt(sock, kSocketLevel, kKeepAlive, &on, sizeof on);
  HTTP_LOG(me, "%s ins_id:%d,connect ip = 0x%x,port = %d\n", me->ins_id, me->ip, me->port);
  SdkSocketAddress to;
  SdkSocketAddress_setIPv4(&to, me->ip);
  const int ret = network_socket_connect(sock, &to, static_cast<uint16_t>(me->port));
  HTTP_LOG(me, "%s ins_id:%d, _socket_connect ret:%d!\n", me->ins_id, ret);
  if (!live(me)) {
    HTTP_LOG(me, "%s me==null or player closing quit connect 2\n");
    return -1;
  }
  // The select waits for the connect to finish (at once on a near server).
  const int ready = _http_socket_select(sock, 1, kConnectWaitMs);
  if (!live(me)) {
    HTTP_LOG(me, "%s me==null or player closing quit connect 3\n");
    return -1;
  }
  // A refused or failed connect also makes the socket writable: its pending error tells.
  int error = 0, length = sizeof error;
  if (ready == 0 && (network_socket_getsockopt(sock, kSocketLevel, kPendingError, &error, &length) != 0 || error != 0))
    HTTP_LOG(me, "%s ins_id:%d, connect error %d\n", me->ins_id, error);
  if (ready != 0 || error != 0) {
    HTTP_LOG(me, "%s ins_id:%d,connect socket select failed!\n", me->ins_id);
    local_http_mgr_shutdown(me);
    return -1;
  }
  HTTP_LOG(me, "%s ins_id:%d, connect succ!\n", me->ins_id);
  return 0;
}

int local_http_mgr_request(LocalHttpAccess *me, const char *url, uint64_t defaultPosition) {
  if (!me) {
    BMEDIA_LOG("%s me==null quit request 1\n", localhttp::kTag);
    return -1;
  }
  const int length = local_http_mgr_build_request(me, url, me->work_buf, static_cast<int>(me->work_size));
  const int sent = sendRequest(me, me->work_buf, length);
  if (sent != 0) return sent;
  if (!live(me)) {
    HTTP_LOG(me, "%s me==null or player closing \n");
    return -1;
  }
  // A resumed download keeps its buffer: the body must wait on the socket until there is room.
  const int headerLength = readHeader(me, me->resume_mode == 2);
  if (headerLength < 0) return headerLength;
  const char saved = me->work_buf[headerLength];
  me->work_buf[headerLength] = '\0';
  const int status = local_http_mgr_status(me->work_buf);
  HTTP_LOG(me, "%s ins_id:%d,request recv \r\n%s \n", me->ins_id, localhttp::hideCookies(me->work_buf).c_str());
  HTTP_LOG(me, "%s [localplay]open url respose:%d\n", status);
  if (isRedirect(status)) {
    const int redirect = GetRedirectUrl(me, me->work_buf);
    if (redirect != 0) {
      me->work_len = 0;
      return kRefusedRedirect;
    }
    HTTP_LOG(me, "%s ins_id:%d, request recv redirect url= %s!\n", me->ins_id, me->url);
  }
  if (status != 200 && status != 206) {
    me->work_len = 0;
    return status;
  }
  char cookie[4096];
  if (local_http_mgr_get_header(me->work_buf, "Set-Cookie", cookie, sizeof cookie))
    local_http_mgr_store_cookie(me, cookie);
  me->chunked = 0;
  me->chunk_left = 0;
  me->body_done = 0;
  me->chunks_stopped = 0;
  local_http_mgr_read_body_headers(me, me->work_buf, defaultPosition);
  me->work_buf[headerLength] = saved;
  if (me->resume_mode == 2 && me->filepos != me->range_start) {
    // The answer does not go on where the kept data ends: the buffer starts afresh.
    HTTP_LOG(me, "%s ins_id:%d, resumed answer starts at %llu, buffer dropped\n", me->ins_id,
             static_cast<unsigned long long>(me->filepos));
    me->resume_mode = 0;
  }
  if (me->resume_mode != 2) {
    me->head = 0;
    me->tail = 0;
    me->cached = 0;
  }
  me->skip_left = 0;
  if (status == 200 && me->range_start > 0 && me->filepos == 0 && me->resume_mode != 2) {
    // A server without ranges answers from the first byte: what lies before the wanted
    // position is dropped as it comes, so the reader gets the bytes it asked for.
    HTTP_LOG(me, "%s ins_id:%d, answer from the first byte, %llu bytes skipped\n", me->ins_id,
             static_cast<unsigned long long>(me->range_start));
    me->skip_left = me->range_start;
  }
  takeFirstBody(me, headerLength);
  HTTP_LOG(me, "%s ins_id:%d, request exit,head is %u,tail is %u,cache len is %u\n", me->ins_id, me->head, me->tail,
           me->cached);
  HTTP_LOG(me, "%s ins_id:%d,  request exit,filepos = %llx ,filelen = %llx\n", me->ins_id,
           static_cast<unsigned long long>(me->filepos), static_cast<unsigned long long>(me->filelen));
  return status;
}

int local_http_mgr_state_step(LocalHttpAccess *me) {
  if (!me) {
    HTTP_FAILED_RETURN();
    return -1;
  }
  if (!me->url[0]) {
    HTTP_LOG(me, "%s eror no valid url \n");
    return -1;
  }
  if (!load(me->running)) {
    HTTP_LOG(me, "%s ins_id:%d, proc end can not call\n", me->ins_id);
    return 0;
  }
  if (!me->lock) {
    HTTP_LOG(me, "%s ins_id:%d, semi null can not call\n", me->ins_id);
    return 0;
  }
  if (me->config->wait_for_owner && (!load(me->user_handle) || !load(me->callback))) {
    HTTP_LOG(me, "%s error no valid callback or parent handle \n");
    return 0;
  }
  const int state = load(me->state);
  if (state == LOCAL_HTTP_CONNECTED || state == LOCAL_HTTP_IDLE) return 0;
  HTTP_LOG(me, "%s dns status after update %d\n", state);
  // The lookup may block for seconds: it runs before the lock is taken (host and
  // dns_requested belong to this thread's steps).
  bool resolved = false;
  if (state == LOCAL_HTTP_RESOLVE && !me->dns_requested) {
    HTTP_LOG(me, "%s begin to dns request \n");
    local_http_mgr_gethost(me);
    resolved = true;
  }
  Pending pending;
  int result = -1;
  localhttp::lock(me);
  switch (load(me->state)) {
    case LOCAL_HTTP_PARSE:
      me->connect_retries = 0;
      if (strncasecmp(me->url, "http://", 7) != 0) {
        // Another scheme ("https://" and the like) would be fetched as plain HTTP.
        HTTP_LOG(me, "%s ins_id:%d, not an http url: %s\n", me->ins_id, me->url);
        store(me->state, LOCAL_HTTP_FAILED);
        break;
      }
      local_http_mgr_parse_url(me, me->url);
      if (me->config->reuse_host_address) keepPreviousAddress(me);
      if (me->start_time == 0) me->start_time = localhttp::nowMs();
      store(me->state, me->ip == 0 ? LOCAL_HTTP_RESOLVE : LOCAL_HTTP_CONNECT);
      break;
    case LOCAL_HTTP_RESOLVE:
      if (resolved) {
        store(me->state, LOCAL_HTTP_CONNECT);
        me->dns_requested = 1;
        me->prev_ip = me->ip;
      } else {
        HTTP_LOG(me, "%s dns requesting,waiting for notify \n");
      }
      break;
    case LOCAL_HTTP_CONNECT:
      if (local_http_mgr_connect(me) == 0) {
        store(me->state, LOCAL_HTTP_REQUEST);
      } else if (me->connect_retries >= kConnectRetries) {
        store(me->state, LOCAL_HTTP_FAILED);
      } else {
        HTTP_LOG(me, "%s connect failed,reconnect times = %d\n", me->connect_retries);
        ++me->connect_retries;
      }
      break;
    case LOCAL_HTTP_REQUEST:
      result = local_http_mgr_request(me, me->url, 0);
      if (live(me)) onRequestResult(me, result, pending);
      break;
    case LOCAL_HTTP_FAILED:
      // Without a socket the reads answer the end of the data.
      local_http_mgr_shutdown(me);
      pending.add(LOCAL_HTTP_EVENT_FAILED);
      store(me->state, LOCAL_HTTP_IDLE);
      me->request_errors = 0;
      break;
    default:
      HTTP_LOG(me, "%s local_http_mgr_request get a valid url\n");
      break;
  }
  HTTP_LOG(me, "%s dns status after update %d\n", load(me->state));
  localhttp::unlock(me);
  localhttp::send(me, pending);
  return result;
}

void local_http_mgr_state_thread(void *argument) {
  auto *me = static_cast<LocalHttpAccess *>(argument);
  if (!me) {
    BMEDIA_LOG("%s error dns proc can not start \n", localhttp::kTag);
    return;
  }
  while (!load(me->destroying)) {
    const int before = load(me->state);
    local_http_mgr_state_step(me);
    const int after = load(me->state);
    // A step that moved the connection on (to parse, look-up, connect or request) is followed
    // by the next at once, so that a new segment costs no 10 ms wait per state; but only once
    // the owner's callback is there, which would miss the events of a faster start.
    const bool owned = load(me->user_handle) && load(me->callback);
    if (owned && after != before && after >= LOCAL_HTTP_PARSE && after <= LOCAL_HTTP_REQUEST) continue;
    if (me->wake)
      sdk_os_sem_wait(me->wake, 10);
    else
      sdk_os_sleep(10);
  }
}

}  // extern "C"
