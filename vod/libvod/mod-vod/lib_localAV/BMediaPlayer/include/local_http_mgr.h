/* The HTTP access of the local player: plays an "http://" source while it downloads. A state
 * thread resolves the host, connects and sends a ranged GET; a download thread moves the body
 * (plain or chunked) into a 2.5 MiB buffer from which the media file slot reads. Seeks inside
 * the buffer (the last keep_back bytes before the read position are kept when the buffer is
 * compacted) cost no request; others reconnect with a Range at the wanted position.
 *
 * One engine serves every HTTP download of the box: the record's LocalHttpConfig names its
 * threads and lock, its instance pool, buffer sizes, request lines, callback shape and
 * completion rule. local_http_mgr_open uses the local player's configuration; the HLS list
 * and segment downloads pass their own to local_http_mgr_open_with.
 *
 * Events to the installed callback (ioctl 8212 user handle, 8213 callback), never sent while
 * the record's lock is held: 3 failed for good, 4 downloading (p1 the URL text in use after
 * redirects, valid while the callback runs), 5 and 6 once when the whole file has arrived
 * (time in ms, bytes per second). */
#ifndef LOCAL_HTTP_MGR_H
#define LOCAL_HTTP_MGR_H

#include <stddef.h>
#include <stdint.h>

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOCAL_HTTP_URL_SIZE 1024
#define LOCAL_HTTP_HOST_SIZE 64
#define LOCAL_HTTP_MAX_INSTANCES 8
#define LOCAL_HTTP_MAX_REDIRECTS 8

/* Events. */
enum {
  LOCAL_HTTP_EVENT_FAILED = 3,
  LOCAL_HTTP_EVENT_URL = 4,
  LOCAL_HTTP_EVENT_TIME = 5,
  LOCAL_HTTP_EVENT_SPEED = 6,
};

/* Connection states. */
enum {
  LOCAL_HTTP_IDLE = 0,
  LOCAL_HTTP_PARSE = 1,
  LOCAL_HTTP_RESOLVE = 2,
  LOCAL_HTTP_CONNECT = 3,
  LOCAL_HTTP_REQUEST = 4,
  LOCAL_HTTP_CONNECTED = 6,
  LOCAL_HTTP_FAILED = 7,
};

/* ioctl codes. Positions travel as BMediaU64. */
enum {
  LOCAL_HTTP_IOCTL_SEEK_SET = 1,
  LOCAL_HTTP_IOCTL_SEEK_CUR = 2,
  LOCAL_HTTP_IOCTL_SEEK_END = 3,
  LOCAL_HTTP_IOCTL_POSITION = 6,
  LOCAL_HTTP_IOCTL_LENGTH = 9,
  LOCAL_HTTP_IOCTL_BUFFERED = 8205,
  LOCAL_HTTP_IOCTL_BUFFER_SIZE = 8206,
  LOCAL_HTTP_IOCTL_BUFFER_PERCENT = 8207,
  LOCAL_HTTP_IOCTL_ALL_READ = 8208,
  LOCAL_HTTP_IOCTL_COMPLETE = 8209,
  LOCAL_HTTP_IOCTL_SET_USER = 8212,
  LOCAL_HTTP_IOCTL_SET_CALLBACK = 8213,
  LOCAL_HTTP_IOCTL_SPEED = 8214,
  LOCAL_HTTP_IOCTL_BUFFER_SIZE2 = 8216,
  LOCAL_HTTP_IOCTL_NEW_URL = 8217,
  LOCAL_HTTP_IOCTL_RECV_ERROR = 8218,
  /* As 8217, without waiting for the new answer: the caller polls 8209 for the new body. */
  LOCAL_HTTP_IOCTL_NEW_URL_NO_WAIT = 8219,
  LOCAL_HTTP_IOCTL_RESUME = 0x10000A,
};

/* The local player's callback: (user handle, access record, message, p1, p2). */
typedef int (*LocalHttpCallback)(void *user, void *access, int message, uintptr_t p1, uintptr_t p2);
/* The lists' callback: (user handle, message, 0, 0). */
typedef int (*LocalHttpPlainCallback)(void *user, int message, uintptr_t p1, uintptr_t p2);

enum LocalHttpCallbackShape {
  LOCAL_HTTP_CALLBACK_ACCESS = 0, /* LocalHttpCallback with every event */
  LOCAL_HTTP_CALLBACK_PLAIN = 1,  /* LocalHttpPlainCallback with event 3 only, p1 and p2 0 */
  LOCAL_HTTP_CALLBACK_VALUES = 2, /* LocalHttpPlainCallback with every event and its values */
};

/* How the request differs from the local player's (LocalHttpConfig.request_flags). */
enum {
  /* Only Host, the Accept and Range lines the flags ask for, User-Agent and request_lines:
   * no language, encoding, cookie or connection lines. */
  LOCAL_HTTP_REQUEST_SHORT = 1 << 0,
  LOCAL_HTTP_REQUEST_ACCEPT = 1 << 1,          /* with LOCAL_HTTP_REQUEST_SHORT: the Accept line of any type */
  LOCAL_HTTP_REQUEST_RANGE_ABOVE_0 = 1 << 2,   /* Range only for a start above 0 */
  LOCAL_HTTP_REQUEST_NO_RANGE = 1 << 3,        /* never a Range: every answer starts at byte 0 */
  LOCAL_HTTP_REQUEST_HOST_PORT_GIVEN = 1 << 4, /* ":port" on the Host line only when the URL has one */
};

enum LocalHttpCompletionRule {
  LOCAL_HTTP_COMPLETE_TIMED = 0, /* 8209 sends events 5 and 6 once when the file has arrived */
  LOCAL_HTTP_COMPLETE_QUIET = 1, /* 8209 answers 1 when the file (or the chunked body) has arrived */
};

/* A process-wide table of instance numbers shared by the records of one configuration. */
typedef struct LocalHttpInstancePool {
  int count; /* 1..LOCAL_HTTP_MAX_INSTANCES */
  int next;
  uint8_t used[LOCAL_HTTP_MAX_INSTANCES];
} LocalHttpInstancePool;

typedef struct LocalHttpConfig {
  const char *log_tag;
  const char *proc_name; /* download thread, with the instance number: "tHP%d" */
  const char *state_name; /* state thread: "dns%d" */
  const char *lock_name;  /* lock: "mHP%d" */
  int proc_priority, proc_stack;
  int state_priority, state_stack;
  LocalHttpInstancePool *pool;
  uint32_t data_size;      /* download buffer */
  uint32_t work_size;      /* request text, header and chunked input */
  int socket_recv_buffer;  /* the socket's receive buffer option */
  const char *user_agent;
  const char *request_lines; /* lines sent after User-Agent, each led by "\r\n" */
  int callback_shape;        /* LocalHttpCallbackShape */
  int completion_rule;       /* LocalHttpCompletionRule */
  /* The HLS downloads' differences; zero keeps the local player's behaviour. */
  uint32_t request_flags;               /* LOCAL_HTTP_REQUEST_* */
  const char *const *chunk_end_marks;   /* null-ended; a zero-size chunk ends the body only when
                                           the URL holds one of them (null: always) */
  uint32_t idle_complete_ms;            /* a body without data for longer is complete (0: never) */
  int reuse_host_address;               /* a URL on the previous URL's host keeps its address */
  int wait_for_owner;                   /* nothing is fetched before user handle and callback are set */
  uint32_t header_wait_ms;              /* a response header is waited for this long, each wait for
                                           the socket to become readable (0: 1,000 attempts of a
                                           select that a writable socket ends at once, about 2 s) */
  int resume_cut_body;                  /* a body whose connection closes before its announced
                                           length, after bytes of its own, is asked again from
                                           where it stopped (a Range), the ring kept */
} LocalHttpConfig;

/* One access; its address is the handle the media file slot holds. */
typedef struct LocalHttpAccess {
  int32_t sock;
  uint32_t ip;
  char host[LOCAL_HTTP_HOST_SIZE];
  int32_t port;
  uint8_t *data_buf;
  uint32_t data_size;
  uint32_t head;
  uint32_t tail;
  uint32_t work_len;
  char *work_buf;
  uint32_t work_size;
  char url[LOCAL_HTTP_URL_SIZE];
  char *cookie;
  uint32_t cookie_size;
  void *state_thread;
  void *proc_thread;
  void *lock;
  uint8_t paused;
  uint8_t dns_requested;
  uint8_t destroying;
  uint64_t range_start;
  uint64_t filelen;
  uint64_t filepos;
  uint32_t select_timeout;
  uint32_t read_timeout;
  uint32_t keep_back;
  int32_t ins_id;
  uint32_t cached;
  int32_t state;
  void *user_handle;
  void *callback;
  uint32_t speed;
  uint64_t speed_sum;
  uint32_t speed_samples;
  int32_t running;
  int32_t request_errors;
  int32_t not_found_retry;
  int32_t connect_retries;
  uint8_t chunked;
  uint32_t chunk_left;
  uint32_t start_time;
  uint32_t end_time;
  int32_t recv_error;
  int32_t resume_mode;
  /* Beside the record's own fields: */
  const LocalHttpConfig *config;
  int32_t redirects; /* redirects followed since the last open, seek or new URL */
  int32_t users;     /* read, seek and ioctl calls in progress; destroy waits for them */
  uint8_t body_done; /* a chunked body's last chunk has arrived */
  uint8_t length_known; /* filelen is the file's length (0 included), not "not told" */
  uint8_t cut_resumes;  /* resumes of a cut body since the last open, seek or new URL */
  /* The progress watch of the body: since when (0: not watching) and the bytes received since. */
  int64_t progress_since;
  uint64_t progress_bytes;
  uint8_t port_given;   /* the URL names its port */
  uint8_t chunks_stopped; /* a zero-size chunk that does not end the body: nothing more is decoded */
  int64_t last_data_ms; /* when the body last brought bytes (or its answer came) */
  char prev_host[LOCAL_HTTP_HOST_SIZE]; /* the previous URL's host and address */
  uint32_t prev_ip;
  uint64_t skip_left; /* bytes before the wanted position still to drop from an answer that
                         ignored the Range and starts at the first byte */
  void *wake; /* posted when the state thread has work at once: a seek, a new URL, the callback */
} LocalHttpAccess;

/* The local player's configuration ("tHP%d", "dns%d", "mHP%d", 8 instances). */
const LocalHttpConfig *local_http_mgr_default_config(void);

/* The access's operations as the player manager's access table holds them: the handle is the
 * record's address (0 when the open failed). */
intptr_t local_http_mgr_open(const char *url, const char *mode);
int local_http_mgr_close(intptr_t handle);
int local_http_mgr_read(intptr_t handle, void *buffer, int length);
int local_http_mgr_write(intptr_t handle, const void *buffer, int length);
int local_http_mgr_ioctl(intptr_t handle, int code, void *argument);
/* An open with another configuration (the HLS downloads); the record, or null. */
LocalHttpAccess *local_http_mgr_open_with(const LocalHttpConfig *config, const char *url, const char *mode);

/* Inner operations. */
LocalHttpAccess *local_http_mgr_create(void);
LocalHttpAccess *local_http_mgr_create_with(const LocalHttpConfig *config);
int local_http_mgr_destroy(LocalHttpAccess *me);
void local_http_mgr_proc(void *me);
void local_http_mgr_state_thread(void *me);
int local_http_mgr_state_step(LocalHttpAccess *me);
int local_http_mgr_parse_url(LocalHttpAccess *me, const char *url);
int local_http_mgr_gethost(LocalHttpAccess *me);
int local_http_mgr_connect(LocalHttpAccess *me);
int _http_socket_select(int sock, int mode, int timeoutMs);
int local_http_mgr_shutdown(LocalHttpAccess *me);
int local_http_mgr_request(LocalHttpAccess *me, const char *url, uint64_t defaultPosition);
int local_http_mgr_read_data(LocalHttpAccess *me, void *buffer, int length);
/* mode 1 restarts the download at position; with LOCAL_HTTP_SEEK_NO_WAIT added the call
 * returns once the restart is ordered instead of waiting until it is answered. */
#define LOCAL_HTTP_SEEK_NO_WAIT 0x100
int local_http_mgr_seek(LocalHttpAccess *me, uint64_t position, int mode);
int local_http_mgr_stop(LocalHttpAccess *me);
int local_http_mgr_selftest(void);
int local_http_mgr_get_instance(void);
void local_http_mgr_release_instance(int number);
int local_http_mgr_get_instance_in(LocalHttpInstancePool *pool, const char *tag);
void local_http_mgr_release_instance_in(LocalHttpInstancePool *pool, const char *tag, int number);

/* The response parsers (pure text work, no socket). */
/* The value of the header `name` (matched without regard to case) inside `headers`, copied
 * (at most outSize - 1 characters) into `out` when given; null when no line matches. */
const char *local_http_mgr_get_header(const char *headers, const char *name, char *out, int outSize);
/* The size of the chunk whose size line starts `text` (at most `length` bytes), *next behind
 * its CR LF; -1 for an incomplete line or one that is not 1 to 8 hexadecimal digits (more
 * digits would not fit a chunk size); -2 for a complete line of more than 8 digits. */
int64_t local_http_mgr_get_chunksize(const char *text, size_t length, const char **next);
/* The status code of a response's first line, 0 when it has none. */
int local_http_mgr_status(const char *response);
/* Replaces `url` by the "location" header's value: 0, -1 without one, -3 for a value of
 * LOCAL_HTTP_URL_SIZE bytes or more or one that is not an "http://" URL. */
int GetRedirectUrl(LocalHttpAccess *me, const char *headers);
int local_http_mgr_store_cookie(LocalHttpAccess *me, const char *value);
/* Reads "Content-Length", "Transfer-Encoding" and "Content-Range" into filelen, chunked and
 * filepos (defaultPosition without a Content-Range). */
void local_http_mgr_read_body_headers(LocalHttpAccess *me, const char *headers, uint64_t defaultPosition);
/* Builds the GET request for `url` into out (at most size bytes); the length written. */
int local_http_mgr_build_request(const LocalHttpAccess *me, const char *url, char *out, int size);
/* Moves chunked input from work_buf (work_len bytes) into data_buf: 0 going on, 1 the last
 * chunk has arrived, -1 a chunk size that cannot be right (receive error). */
int local_http_mgr_take_chunks(LocalHttpAccess *me);

#ifdef __cplusplus
}

/* The same operations on the record, for the engine's C++ users. */
inline int local_http_mgr_close(LocalHttpAccess *me) { return local_http_mgr_close(reinterpret_cast<intptr_t>(me)); }
inline int local_http_mgr_read(LocalHttpAccess *me, void *buffer, int length) {
  return local_http_mgr_read(reinterpret_cast<intptr_t>(me), buffer, length);
}
inline int local_http_mgr_write(LocalHttpAccess *me, const void *buffer, int length) {
  return local_http_mgr_write(reinterpret_cast<intptr_t>(me), buffer, length);
}
inline int local_http_mgr_ioctl(LocalHttpAccess *me, int code, void *argument) {
  return local_http_mgr_ioctl(reinterpret_cast<intptr_t>(me), code, argument);
}
#endif

#endif
