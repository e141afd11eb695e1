/* The middleware's own URL schemes in front of libcurl. libcurl takes no new protocol
 * handlers, so the transfer layer (curl_net) recognises "ui:", "file:", "dvb:", "brlcache:",
 * "app:" and "brl:" addresses and serves them here instead: "ui" from the UI resource image
 * (sdk_rdfs_*), dvb and brlcache from the carousel file server and app and brl from the
 * application manager (both through the "dvbcore" table), "file" through
 * the storage file interface, so a file address resolves like every middleware path and
 * never leaves the box's file root. Header and body reach the caller through the same
 * kind of sinks libcurl's write and header callbacks are, and the results are libcurl's
 * result codes, so a caller cannot tell a served transfer from a libcurl one.
 *
 * The calls keep no state and run on the caller's thread (for the transport, "sdk-timer"). */
#ifndef CURL_SCHEME_H
#define CURL_SCHEME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

/* Kinds of address. */
#define CURL_SCHEME_OTHER 0 /* anything libcurl itself is asked to fetch */
#define CURL_SCHEME_UI 1
#define CURL_SCHEME_FILE 2
#define CURL_SCHEME_DVB 3      /* a broadcast carousel file (curl_carousel_*) */
#define CURL_SCHEME_BRLCACHE 4 /* a carousel of the application cache (curl_carousel_*) */
#define CURL_SCHEME_APP 5      /* a downloaded application's file, served whole */
#define CURL_SCHEME_BRL 6      /* the same, the host dropped from the path */

/* libcurl result codes the served schemes give. */
#define CURL_SCHEME_OK 0
#define CURL_SCHEME_READ_ERROR 26     /* the resource does not open or cannot be read */
#define CURL_SCHEME_BAD_ESCAPE 27     /* the path does not unescape; no memory */
#define CURL_SCHEME_TIMED_OUT 28      /* a dvb carousel file does not open */
#define CURL_SCHEME_WRITE_ERROR 23    /* a sink took fewer bytes than it was given */
#define CURL_SCHEME_BAD_RESUME 36     /* resume offset beyond the end */
#define CURL_SCHEME_FILE_UNREADABLE 37
#define CURL_SCHEME_ABORTED 42        /* an upload, or the progress check asked to stop */
#define CURL_SCHEME_POLL_ERROR 55     /* the carousel poll failed ("select/poll returned error") */

/* Largest block handed to the body sink at once. */
#define CURL_SCHEME_BLOCK 131071

/* The kind of `url` (scheme matched without regard to case); CURL_SCHEME_OTHER for null. */
int curl_scheme_kind(const char *url);

/* A sink: returns the bytes it took; fewer than `length` ends the transfer. */
typedef size_t (*CurlSchemeSink)(void *context, const char *data, size_t length);
/* Asked between blocks: non-zero stops the transfer with CURL_SCHEME_ABORTED. May be null. */
typedef int (*CurlSchemeAbort)(void *context);

typedef struct CurlSchemeRequest {
  const char *url;
  int64_t resumeFrom; /* 0: from the start */
  int noBody;         /* only the header block: "Content-Length" and "Accept-ranges" */
  int upload;         /* served schemes take no uploads */
  CurlSchemeSink body;
  CurlSchemeSink header;
  CurlSchemeAbort abort;
  void *context;
} CurlSchemeRequest;

/* 1 for the kinds whose data comes from a carousel over time (dvb, brlcache). */
int curl_scheme_is_carousel(int kind);

/* Serves a "ui", "file", "app" or "brl" request to its end. Returns the libcurl result code; *size (may be
 * null) receives the resource's size, or -1 when it did not open. */
int curl_scheme_serve(const CurlSchemeRequest *request, int64_t *size);

/* ---- Carousel transfers (dvb, brlcache) ----
 * The files come from the carousel file server behind the "dvbcore" table (slots 21 to 27):
 * open sends the request, poll tells when data is there, recv gives the HTTP/1.0 header
 * block first ("200 OK", "Cache-Control", the ".htm" content type, "Content-Length") and
 * then the file's bytes. One transfer is used by one thread at a time. */
typedef struct CurlCarousel CurlCarousel;

/* Opens `url` (dvb or brlcache). 0 with *out set; CURL_SCHEME_TIMED_OUT (dvb) or
 * CURL_SCHEME_BAD_ESCAPE (brlcache: libcurl's out-of-memory code) when the address is too
 * long for the carousel or the file does not open; CURL_SCHEME_READ_ERROR for another kind. */
int curl_carousel_open(const char *url, CurlCarousel **out);
/* Above 0 ready (and from then on for the rest of the transfer), 0 not yet, below 0 failed. */
int curl_carousel_poll(CurlCarousel *transfer);
/* Fills `buffer`: the header block on the first call, then carousel data. The byte count,
 * 0 when nothing is there yet, -1 for bad arguments, or the carousel's negative answer. */
int curl_carousel_recv(CurlCarousel *transfer, char *buffer, int length);
/* Closes the carousel handle and frees the transfer; null is ignored. */
void curl_carousel_close(CurlCarousel *transfer);
/* Reads a whole carousel file on the calling thread: waits for it (at most limitMs in all) and
 * hands its body, without the header block, to `body`. CURL_SCHEME_OK once the announced
 * length has been delivered; the open's code, CURL_SCHEME_POLL_ERROR, CURL_SCHEME_READ_ERROR,
 * CURL_SCHEME_WRITE_ERROR (the sink took less) or CURL_SCHEME_TIMED_OUT otherwise. */
int curl_carousel_read(const char *url, CurlSchemeSink body, void *context, int limitMs);

/* The longest addresses the carousel and application buffers hold. */
#define CURL_SCHEME_DVB_URL_MAX 511
#define CURL_SCHEME_BRLCACHE_URL_MAX 255
#define CURL_SCHEME_APP_URL_MAX 511

#ifdef __cplusplus
}

/* The host and path of a dvb or brlcache address the usual way: the host up to the first
 * '/', the path from there ("/" when there is none), the fragment dropped. */
void curl_scheme_host_path(const char *url, std::string &host, std::string &path);
/* The log path of an app or brl address: unescaped, a brl address without its host. 0, or
 * CURL_SCHEME_BAD_ESCAPE. */
int curl_scheme_app_path(const char *url, std::string &path);

/* The resource path of a ui address: everything after "ui:", one leading "//" removed, the
 * host kept (ui://htmlData/index.htm is htmlData/index.htm), query and fragment dropped,
 * percent-unescaped; a path holding "://" keeps what follows its first "//" and one more
 * character (ui://file:///a/b.htm is a/b.htm). 0, CURL_SCHEME_BAD_ESCAPE for a '%' without
 * two hex digits or an escaped NUL, CURL_SCHEME_READ_ERROR for an empty path or an address
 * that is not "ui:". The engine's "ui" handler takes its paths from here as well. */
int curl_scheme_ui_path(const char *url, std::string &path);

/* The middleware name of a file address, ready for the storage file interface: the path
 * after "file:" with a leading "//" and the host removed, unescaped, written as
 * "file:///<path>". The same results as curl_scheme_ui_path. */
int curl_scheme_file_name(const char *url, std::string &name);

/* Percent-decodes `text`; false for a bad escape or an escaped NUL. */
bool curl_scheme_unescape(const std::string &text, std::string &out);
#endif

#endif
