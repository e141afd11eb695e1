/* curl_net: the thin layer through which the transport uses libcurl. One multi handle runs
 * every asynchronous transfer, one share handle shares cookies and DNS results, and 16
 * transfer slots each hold one easy handle. Callers name a slot by index and set options by
 * this layer's codes. "ui:", "file:", "app:", "brl:", "dvb:" and "brlcache:" addresses are
 * served by the own-scheme layer (curl_scheme.h) in place of libcurl, driven by the same
 * perform and reported by the same read_done (a carousel file is read on each perform once
 * its poll says ready; its header block reaches the header function and gives code 200);
 * libcurl itself fetches only http, https, ftp and ftps.
 *
 * Threads: the layer is called under its owner's lock (the transport's module mutex), from
 * the owner's timer thread or from callers of its table. "curlses" guards the slot search
 * and the slot changes of new, reset and free; the share mutexes serialise libcurl's shared
 * cookies and DNS cache. curl_ftp runs a blocking transfer on its caller. */
#ifndef CURL_NET_H
#define CURL_NET_H

#include <stdint.h>

#include "datastream.h"

#ifdef __cplusplus
extern "C" {
#endif

struct curl_slist;

#define CURL_NET_SLOTS 16

/* What the share handle shares (curl_net_init flags). */
#define CURL_NET_SHARE_COOKIES 1
#define CURL_NET_SHARE_DNS 2
#define CURL_NET_SHARE_SSL 4
#define CURL_NET_SHARE_CONNECTIONS 8

/* Option codes of curl_net_setopt. "By value": the argument points to a 32-bit integer. */
enum {
  CURL_NET_OPT_URL = 1,             /* text */
  CURL_NET_OPT_PROXY = 2,           /* text */
  CURL_NET_OPT_PROXY_TYPE = 3,      /* by value */
  CURL_NET_OPT_USERNAME = 4,        /* text */
  CURL_NET_OPT_PASSWORD = 5,        /* text */
  CURL_NET_OPT_POST = 6,            /* by value */
  CURL_NET_OPT_POSTFIELDS = 7,      /* buffer */
  CURL_NET_OPT_POSTFIELDSIZE = 8,   /* by value */
  CURL_NET_OPT_POSTFIELDSIZE_LARGE = 9, /* by value */
  CURL_NET_OPT_HTTPHEADER = 10,     /* curl_net_set_headers with the list given */
  CURL_NET_OPT_COOKIEFILE = 11,     /* text */
  CURL_NET_OPT_COOKIEJAR = 12,      /* text */
  CURL_NET_OPT_HTTPGET = 13,        /* by value */
  CURL_NET_OPT_NOBODY = 14,         /* by value */
  CURL_NET_OPT_SSL_VERIFYPEER = 15, /* by value */
  CURL_NET_OPT_CAINFO = 16,         /* text */
  CURL_NET_OPT_WRITEFUNCTION = 17,
  CURL_NET_OPT_WRITEDATA = 18,
  CURL_NET_OPT_READFUNCTION = 19,
  CURL_NET_OPT_READDATA = 20,
  CURL_NET_OPT_HEADERFUNCTION = 21,
  CURL_NET_OPT_HEADERDATA = 22,
  CURL_NET_OPT_DNS_CACHE_TIMEOUT = 23, /* seconds, by value */
  CURL_NET_OPT_USER = 24,           /* stored in the slot only */
  CURL_NET_OPT_AUTOREFERER = 25,    /* by value */
  CURL_NET_OPT_FOLLOWLOCATION = 26, /* by value */
  CURL_NET_OPT_MAXREDIRS = 27,      /* by value */
  CURL_NET_OPT_CONFIG_PROXY_IP = 28,   /* out: const char * of "proxy-server-ip" */
  CURL_NET_OPT_CONFIG_PROXY_PORT = 29, /* out: int32 of "proxy-server-port" when set */
  CURL_NET_OPT_203 = 30,            /* by value; libcurl 7.88 has no option 203: refused (1) */
  CURL_NET_OPT_CONNECTTIMEOUT = 31, /* seconds, the argument itself */
  /* 32 is not a code. The codes below are this layer's own additions. */
  CURL_NET_OPT_PROXYUSERNAME = 33,  /* text */
  CURL_NET_OPT_PROXYPASSWORD = 34,  /* text */
  CURL_NET_OPT_RESUME_FROM = 35,    /* bytes, by value */
  CURL_NET_OPT_STALL_TIME = 36,     /* seconds under the rate floor (1 byte/s unless set) before the transfer fails, by value */
  CURL_NET_OPT_RESOLVE = 37,        /* list of "host:port:address" answers; the caller keeps it */
  CURL_NET_OPT_REFERER = 38,        /* text; null: none */
  CURL_NET_OPT_RATE_FLOOR = 39      /* bytes/s the stall time measures against, by value; set after 36 */
};

/* Codes of curl_net_getinfo. */
enum {
  CURL_NET_INFO_EFFECTIVE_URL = 1, /* out: const char * */
  CURL_NET_INFO_RESPONSE_CODE = 2, /* out: int32 */
  CURL_NET_INFO_CONTENT_LENGTH = 3, /* out: double, -1 when not known */
  CURL_NET_INFO_USER = 4,          /* out: void * */
  CURL_NET_INFO_REDIRECT_URL = 5,  /* out: const char *, the Location of a 3xx answer, or null */
  CURL_NET_INFO_CONTENT_LENGTH_64 = 6 /* out: int64, -1 when not known */
};

/* Result classes of curl_net_read_done. */
#define CURL_NET_DONE_OK 0
#define CURL_NET_DONE_UNREADABLE 1 /* libcurl's "file could not be read" (37) */
#define CURL_NET_DONE_FAILED (-1)

/* Owner callbacks: (stored data, buffer, length). The write and header results are ignored
 * (every block counts as consumed); the read result is what libcurl gets. */
typedef int (*CurlNetCallback)(void *data, char *buffer, int length);

/* 1 when ready (also when called again), 0 on failure. */
int curl_net_init(int flags);
void curl_net_exit(void);

int curl_net_slot_new(void);
int curl_net_slot_reset(int index);
int curl_net_slot_free(int index);
/* Asynchronous: added to the multi handle. Otherwise performed to its end now. 0 or -1. */
int curl_net_slot_start(int index, int asynchronous);
int curl_net_slot_pause(int index);
/* Takes a started transfer off the multi handle; the handle keeps its options and headers,
 * so it can be started again (on another URL). 0, or -1 for a bad index. */
int curl_net_slot_stop(int index);
/* -1 bad index, free slot or unknown code; 0 taken; 1 refused by libcurl. */
int curl_net_setopt(int index, int code, const void *value);
int curl_net_getinfo(int index, int code, void *out);
/* Appends the four fixed request headers to `list`, keeps it in the slot (which frees it)
 * and installs it. 0, or -1. */
int curl_net_set_headers(int index, struct curl_slist *list);
/* One pass of the multi handle (and of the started served transfers). 0 with *again 0
 * when done for now, 0 with *again 1 when asked to be called again, -1 otherwise. */
int curl_net_perform(int *running, int *again);
/* Takes finished transfers: slot indices and result classes, at most `capacity`. Returns
 * the number still queued; capacity 0 gives 1, below 0 gives -1. *count gets the number
 * taken. */
int curl_net_read_done(int *slots, int *results, int capacity, int *count);
/* The libcurl result code of the slot's last finished transfer (0 before any). */
int curl_net_last_result(int index);

/* Appends a header line to a list; the list, or null when memory is short. */
struct curl_slist *curl_net_list_append(struct curl_slist *list, const char *line);
void curl_net_list_free(struct curl_slist *list);

/* curl_ftp: a blocking FTP upload of a data stream. */
typedef struct CurlFtpStream {
  char *url;
  char *textA;
  char *textB;
  DataStream *source;
} CurlFtpStream;

CurlFtpStream *curl_ftp_new(void);
void curl_ftp_free(CurlFtpStream *stream);
void curl_ftp_set_source(CurlFtpStream *stream, const char *url, DataStream *source);
void curl_ftp_set_texts(CurlFtpStream *stream, const char *textA, const char *textB);
/* libcurl's result; 0 uploaded. */
int curl_ftp_upload(CurlFtpStream *stream);

#ifdef __cplusplus
}
#endif

#endif
