/* The RTSP/1.0 text layer of the RTSP client: one connection's send and receive areas, the
 * requests it writes with their CSeq numbering, the 200 OK answers to server requests, the
 * cutting of received text into messages, the line list of the last message (headers and body
 * lines alike, read by name with rtsp_get_header and the readers of rtsp_parsers.h) and the
 * matching of replies to the requests that caused them.
 *
 * The codec does no network work: the owner fills the RtspCodec record with its user word and
 * five routines (connect, close, receive, send, event) before rtsp_connect, and the codec calls
 * them on the caller's thread. A codec belongs to one owner and one thread; it has no lock.
 *
 * Memory: every string of the connection comes from the protocol registry's allocator
 * (protocol_mgr_calloc), so the registry must exist while a connection is open; the codec
 * record itself is the owner's McMem_calloc block, freed by rtsp_close. */
#ifndef RTSP_CODEC_H
#define RTSP_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include "uvo_dns.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  RTSP_SEND_AREA = 2048,    /* at most 2047 bytes of request text */
  RTSP_RECV_AREA = 4096,    /* followed by one byte for the terminating zero */
  RTSP_MAX_LINES = 256,     /* received lines and extra lines each */
  RTSP_MAX_PENDING = 64,
  RTSP_MAX_BODY = 2048,     /* bodies of this size or more are dropped */
  RTSP_MAX_SESSION_ID = 255, /* longer ids are never answered with a reply */
  RTSP_PENDING_TTL_MS = 60000,
  RTSP_DEFAULT_PORT = 554,
};

/* Operation codes of current_op and the pending entries. */
typedef enum RtspOperation {
  RTSP_OP_NONE = 0,
  RTSP_OP_TEARDOWN = 1,
  RTSP_OP_DESCRIBE = 2,
  RTSP_OP_SETUP = 3,
  RTSP_OP_PLAY = 4,
  RTSP_OP_OPTIONS = 5,
  RTSP_OP_PAUSE = 6,
  RTSP_OP_GET_PARAMETER = 7,
  RTSP_OP_SET_PARAMETER = 8,
  RTSP_OP_VALIDATE = 9,
  RTSP_OP_PING = 10,
} RtspOperation;

/* Message statuses besides the three-digit ones of replies. */
enum {
  RTSP_STATUS_OK = 200,
  RTSP_STATUS_SET_PARAMETER = 10,
  RTSP_STATUS_ANNOUNCE = 11,
  RTSP_STATUS_OPTIONS = 12,
  RTSP_STATUS_REDIRECT = 13,
  RTSP_STATUS_STUN = 14,
  RTSP_STATUS_UNKNOWN = 999,
};

/* Events given to the owner's event routine as (user_data, event, p1, 0). */
typedef enum RtspCodecEvent {
  RTSP_EV_DESCRIBE_OK = 1,
  RTSP_EV_SETUP_OK = 2,
  RTSP_EV_PLAY_OK = 3,
  RTSP_EV_PAUSE_OK = 4,
  RTSP_EV_TEARDOWN_OK = 5,
  RTSP_EV_GET_PARAMETER_OK = 6,
  RTSP_EV_ANNOUNCE = 7,
  RTSP_EV_OPTIONS_REQUEST = 8,
  RTSP_EV_OPTIONS_OK = 9,
  RTSP_EV_STATUS = 10,        /* p1: the status of a reply other than 200 */
  RTSP_EV_IO_FAILED = 11,     /* p1: the negative result */
  RTSP_EV_PARSE_FAILED = 13,  /* p1: the negative result */
  RTSP_EV_SET_PARAMETER_REQUEST = 14,
  RTSP_EV_SET_PARAMETER_OK = 15,
  RTSP_EV_STUN = 16,
  RTSP_EV_VALIDATE_OK = 17,
  RTSP_EV_REDIRECT = 19,
} RtspCodecEvent;

typedef struct RtspPending {
  int32_t op;     /* RtspOperation */
  int32_t cseq;   /* 0: free */
  uint64_t timeMs;
} RtspPending;

typedef struct RtspConn {
  int32_t socket;
  char *host;
  const UvoIpAddress *address;
  int32_t port;
  char *path;        /* text after the first '/' behind the host; null when absent */
  char *url;         /* the URL without "rtsp://" */
  char *user_agent;
  uint32_t connected;
  uint32_t current_op;
  int32_t session_timeout;
  int32_t cseq;      /* the CSeq the next reply must echo */
  uint32_t recv_cseq;
  char *session;
  char *lines[RTSP_MAX_LINES + 1]; /* a null entry ends the list */
  char *extra[RTSP_MAX_LINES + 1];
  RtspPending pending[RTSP_MAX_PENDING];
  char *status_line;
  int32_t content_length;
  uint32_t has_body;
  char *body;
  int32_t parse_state; /* 0 none, 1 first line read, 3 complete */
  int32_t received;
  char *data;          /* send area, receive area, terminator */
  int32_t to_send;
  int32_t sent;
  char *recv_start;
  char *read_pos;
  /* Where the current message's body starts in the receive area (-1: not reached yet). */
  int32_t body_offset;
  /* The status of the message being parsed, kept while it waits for more text. */
  int32_t message_status;
} RtspConn;

typedef struct RtspCodec {
  void *user_data;
  int (*connect)(void *user_data, const UvoIpAddress *address, int port);
  void (*close)(void *user_data);
  int (*recv)(void *user_data, char *buffer, int room);
  int (*send)(void *user_data, const char *bytes, int length);
  void (*event)(void *user_data, int event, intptr_t p1, intptr_t p2);
  RtspConn *conn;
} RtspCodec;

/* 0; -1 for a null URL, no memory or a failed connect (the record then stays for rtsp_close). */
int rtsp_connect(RtspCodec *codec, const char *url, const UvoIpAddress *address, int port, const char *user_agent);
/* Closes (when connected), frees the connection and the codec itself. */
void rtsp_close(RtspCodec *codec);
/* Receives and handles what arrived: 0, or -1 after a receive failure or parse error. */
int rtsp_data_recv_ind(RtspCodec *codec);

/* Request builders: without a URL the connection's own ("rtsp://host:port/path", or the URL
 * given to rtsp_connect when it has no path). 0. */
int rtsp_send_options(RtspCodec *codec, const char *url);
int rtsp_send_describe(RtspCodec *codec, const char *url);
int rtsp_send_setup(RtspCodec *codec, const char *url);
int rtsp_send_set_parameter(RtspCodec *codec, const char *url);
int rtsp_send_validate(RtspCodec *codec, const char *url);
int rtsp_send_get_parameter(RtspCodec *codec, const char *url);
int rtsp_send_play(RtspCodec *codec, const char *url);
int rtsp_send_pause(RtspCodec *codec, const char *url);
int rtsp_send_teardown(RtspCodec *codec, const char *url);
int rtsp_send_ping(RtspCodec *codec, const char *url);
/* The first line, the CSeq and the extra lines, sent: the send step's result (bytes, 0, -1). */
int rtsp_send_request(RtspCodec *codec, const char *method, const char *url);
/* "RTSP/1.0 200 OK" with the CSeq and session: 0, or -1 when a session id longer than
 * RTSP_MAX_SESSION_ID characters is refused (nothing is sent; event 11). */
int rtsp_send_reply_ok(RtspCodec *codec, uint32_t cseq, const char *session);

void rtsp_add_header(RtspCodec *codec, const char *line);
void rtsp_remove_header(RtspCodec *codec, const char *prefix);
void rtsp_clear_headers(RtspCodec *codec);
void rtsp_clear_recv_headers(RtspCodec *codec);

/* The value of the first received line that holds `name` (any case), then optional blanks,
 * then `separator`: the text behind the separator, leading blanks skipped. Null without such
 * a line or a connection. */
const char *rtsp_get_header(RtspCodec *codec, const char *name, char separator);
const char *rtsp_get_session(RtspCodec *codec);
void rtsp_set_session(RtspCodec *codec, const char *id);
const char *rtsp_get_url(RtspCodec *codec);
const char *rtsp_get_body(RtspCodec *codec);
const char *rtsp_get_recv_buffer(RtspCodec *codec);
int rtsp_get_cseq(RtspCodec *codec);
/* 1 when a request sent more than `timeout_ms` ago is still unanswered (its entry is then
 * dropped, so that it is told once), else 0. */
int rtsp_answer_overdue(RtspCodec *codec, uint64_t timeout_ms);
/* Length of the first complete message of raw text, or -1. */
int rtsp_message_length(const char *text, int length);

#ifdef __cplusplus
}
#endif

#endif
