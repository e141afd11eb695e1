/* The transport module: HTTP and FTP download sessions for the middleware's own modules,
 * published as the "transport" table. A caller fills a TransportRequest, opens a session
 * and hears on its own loop how the transfer goes (RECV, DONE, ERR); the body collects in
 * the session's DataStream. One SDK timer on "sdk-timer" drives every transfer through
 * curl_net.
 *
 * Threads: the module mutex "TRMX" (recursive) guards the session list and every session
 * field; the table calls, the hooks and the poll tick take it. libcurl's callbacks run in
 * the tick (or inside a synchronous open) under it. Notices are posted to the opener's loop
 * and run there outside the mutex; a session whose opener has no loop is told by direct
 * calls made with the mutex released. Close a session on the thread that opened it. */
#ifndef TRANSPORT_H
#define TRANSPORT_H

#include <stdint.h>

#include "curl_net.h"
#include "datastream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Notices: (user, session, code, p1, p2); p1 and p2 are 0. */
#define TRANS_MSG_REQ_DONE 0x300a
#define TRANS_MSG_REQ_RECV 0x300b
#define TRANS_MSG_REQ_ERR 0x300d

/* Control codes. */
#define TRANS_CTRL_PROXY 0x4005
#define TRANS_CTRL_BODY 0x4059
#define TRANS_CTRL_HEADERS 0x405b
#define TRANS_CTRL_OPTION 0x405f

/* Value codes. */
#define TRANS_VALUE_HTTP_CODE 0x4033      /* out: int32 */
#define TRANS_VALUE_CONTENT_LENGTH 0x4041 /* out: int32 */
#define TRANS_VALUE_DATA_STREAM 0x4051    /* out: DataStream * */
/* This module's own addition: the certificate decision the session waits on (0: none). */
#define TRANS_VALUE_CERT_DECISION 0x40f0  /* out: int32 */

/* Request kinds, bits 2 to 4 of TransportRequest.flags. */
#define TRANS_REQ_GET 0
#define TRANS_REQ_POST 2
#define TRANS_REQ_FTP_PUT 5
#define TRANS_REQ_KIND(flags) (((flags) >> 2) & 7)

/* Session state flags. */
#define TRANS_FLAG_ERR_SENT 0x01
#define TRANS_FLAG_DONE 0x02
#define TRANS_FLAG_FAILED 0x04
#define TRANS_FLAG_CLOSED 0x08
#define TRANS_FLAG_START 0x10

/* The posted notice: the event manager's payload bit with 0xf1; p1 0xf1; the payload six
 * pointer-sized words: session, user, code, p1, p2, notice function. */
#define TRANS_NOTICE_MESSAGE 0x10000f1

typedef struct TransportSession TransportSession;
typedef int (*TransportNotify)(void *user, TransportSession *session, int code, uintptr_t p1, uintptr_t p2);

typedef struct TransportBody {
  intptr_t unused;
  const char *contentType; /* or null */
  DataStream *body;
} TransportBody;

typedef struct TransportRequest {
  const char *url;         /* required; the session keeps its own copy */
  int32_t word1;
  int32_t mode;            /* 0 or 2; not read */
  int32_t word3;
  void *user;              /* handed back in every notice */
  TransportNotify notify;
  int32_t word6;
  int32_t timeout;         /* ms; not read: the module's 60 s first-response limit and its rate floor apply */
  uint32_t flags;          /* bits 2..4: request kind */
  int32_t optionValue;     /* > 0: recorded as the value of option 203 */
  uint32_t flags2;
  int32_t word11;
  const char *headers;     /* extra header lines separated by CR LF, or null */
  TransportBody *body;     /* or null */
  int32_t synchronous;     /* non-zero: the transfer runs inside the open call */
} TransportRequest;

struct TransportSession {
  int32_t contentLength;   /* announced length, -1 when none */
  DataStream *data;
  char *bodyCopy;
  int32_t bodyPosition;
  int32_t bodyLength;
  char *contentType;       /* request body's content type, kept whole; null when none */
  union {
    intptr_t slot;         /* curl_net slot, -1 once released */
    CurlFtpStream *ftp;    /* FTP upload sessions */
  };
  TransportRequest request;
  TransportSession *next;
  int32_t responseCode;
  uint32_t state;
  int64_t firstResponseStamp;
  struct curl_slist *headerList;
  int32_t notifyLoop;
  int32_t notifyHandler;
  /* Kept beside the record: whether the slot owns headerList, the FTP kind, and the
   * transport's own name look-ups (the resolver's answers for libcurl, redirects followed,
   * look-ups still under way). */
  int32_t headersInstalled;
  int32_t isFtp;
  struct curl_slist *resolveList;
  int32_t redirects;
  int32_t resolving;
  /* An untrusted server certificate put to the user: the decision the session waits on
   * (0: none), when its alert went out, and the caller's header lines for the run after
   * "continue". */
  int32_t decision;
  int64_t alertStamp;
  struct curl_slist *headerCopy;
  /* The Location line of the last header block (owned; null when none): redirects are
   * judged on the server's own text before libcurl resolves it. */
  char *location;
  /* The announced length in full (-1: none); contentLength answers it when it fits 31 bits. */
  int64_t contentLength64;
  /* Most bytes data holds at once ("transport-body-limit", 64 MiB unless set). */
  long bodyCeiling;
  /* The data stream held 4 MiB or more: its memory is given back to the system when it goes. */
  int32_t heldMuch;
};

/* The "transport" table. */
typedef struct TransportInterface {
  TransportSession *(*open_new)(const TransportRequest *request);
  int (*close)(TransportSession *session);
  int (*control)(TransportSession *session, int code, const void *argument);
  int (*get_value)(TransportSession *session, int code, void *out);
} TransportInterface;

TransportSession *transport_open_new(const TransportRequest *request);
TransportSession *transport_open(TransportSession *session, const TransportRequest *request);
int transport_close(TransportSession *session);
/* 1 for a known code, 0 otherwise. */
int transport_control(TransportSession *session, int code, const void *argument);
/* 1 known, 0 unknown (out untouched), -1 null session. */
int transport_get_value(TransportSession *session, int code, void *out);
/* Proxy text (kind HTTP 1.0), or null: reload from config.ini. */
void transport_set_proxy(const char *proxy);

/* The servers the transport's own resolver asks: fills `servers` (addresses separated by
 * blanks, commas or '|'), the port they answer on, and whether to skip the answer cache; 0,
 * or -1 when there is nothing to ask. */
typedef int (*TransportResolverSource)(char *servers, int size, int *port, int *noCache);
/* With a source, sessions resolve host names themselves (c-ares, served from the tick);
 * without one (null, the default), libcurl resolves with the host's resolver. Redirects are
 * followed by the module itself either way, only to http, https, ftp and ftps addresses and
 * never from https to http. */
void transport_set_resolver(TransportResolverSource source);

/* The handler procedure of posted notices. */
int transport_event_proc(uintptr_t user, int code, uintptr_t p1, uintptr_t p2);
/* The poll tick (the SDK timer's callback). */
void transport_timer_proc(void *user);

/* Module hooks. */
int transport_initialize(void);
int transport_start(void);
int transport_stop(void);
int transport_finalize(void);

#ifdef __cplusplus
}
#endif

#endif
