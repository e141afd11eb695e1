/* libcurl on first use. This module defines the libcurl functions the middleware calls (the
 * same names and types as <curl/curl.h>, so callers are unchanged): the first call maps the
 * library by its run-time name and forwards to it, so the box does not map libcurl and the
 * libraries it pulls in (SSH, LDAP, RTMP, GnuTLS ...) at every start. When the library cannot
 * be loaded, the first call logs why once and every call fails as libcurl fails a call it cannot
 * start (CURLE_FAILED_INIT, a null handle, ...); releasing calls then do nothing. */
#ifndef CURL_LOADER_H
#define CURL_LOADER_H

#ifdef __cplusplus
extern "C" {
#endif

/* The library by its run-time name. */
#define CURL_LOADER_LIBRARY "libcurl.so.4"

/* Loads the library now if no call has yet (the same load as a first call). 1 when it is
 * loaded, 0 when it could not be (logged once). Thread-safe. */
int CurlLoader_load(void);

/* The same with `library` (a run-time name or a file) in place of CURL_LOADER_LIBRARY, when no
 * load was tried yet; otherwise the outcome of the load that was. */
int CurlLoader_loadLibrary(const char *library);

/* 1 once the library is loaded; never loads it. */
int CurlLoader_isLoaded(void);

#ifdef __cplusplus
}
#endif

#endif
