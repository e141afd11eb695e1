/* The middleware's own URL schemes in front of libcurl. libcurl takes no new protocol
 * handlers, so the transfer layer (curl_net) recognises "ui:" and "file:" addresses and
 * serves them here instead: "ui" from the UI resource image (sdk_rdfs_*), "file" through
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

/* libcurl result codes the served schemes give. */
#define CURL_SCHEME_OK 0
#define CURL_SCHEME_READ_ERROR 26     /* the resource does not open or cannot be read */
#define CURL_SCHEME_BAD_ESCAPE 27     /* the path does not unescape */
#define CURL_SCHEME_WRITE_ERROR 23    /* a sink took fewer bytes than it was given */
#define CURL_SCHEME_BAD_RESUME 36     /* resume offset beyond the end */
#define CURL_SCHEME_FILE_UNREADABLE 37
#define CURL_SCHEME_ABORTED 42        /* an upload, or the progress check asked to stop */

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

/* Serves a "ui" or "file" request to its end. Returns the libcurl result code; *size (may be
 * null) receives the resource's size, or -1 when it did not open. */
int curl_scheme_serve(const CurlSchemeRequest *request, int64_t *size);

#ifdef __cplusplus
}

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
