/* Reading broadcast files by URL: the DSM-CC manager's 32 file descriptors, the URL forms they
 * open, the carousel file server the "dvbcore" table's slots reach (21 send, 22 close, 23 size,
 * 24 recv, 25 start, 27 poll; 49 the "dvb://" id parser) and the parser itself.
 *
 * A descriptor reads a file of an object carousel ("dvb://onid.tsid.sid.tag/path",
 * "dvb://current/path", or a page path without ids relative to the current carousel), or,
 * directly, a file of the flash file systems ("dvb://cache/..." and "brlcache://..." below
 * "/cache/", "dvb://ip/...;ui://name" below "/ip/" or else the built-in resource "name").
 * Every path is made a safe path below its root first ('\\' read as '/', "." dropped): one
 * holding "..", a NUL or a control character, or too long for the 255-byte path buffer, is
 * refused. The calling order: open, send the request path, poll until > 0, recv until <= 0,
 * close. A carousel closed or destroyed meanwhile leaves its descriptors dead: poll and recv
 * answer -1 and close only frees them.
 *
 * Threads and locks: callers on any thread (the engine's scheme threads, the transport pass,
 * the SI engine). Every operation takes the dvbcore lock (dvbcore::CoreGuard: a spin lock, not
 * recursive, skipped when held here), then the controller's forwarders take DvbDevice_lock:
 * dvbcore_lock, then DVBSI_lock, then DvbDevice_lock, never the other way round. */
#ifndef DSMCC_FILE_H
#define DSMCC_FILE_H

#include <stdint.h>

#include "dsmcc_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DSMCCOCCtrl;

enum { DSMCC_MAX_FILE_OPEN = 32, DSMCC_SERVER_PATH_MAX = 499 };

/* Descriptor bits. */
enum {
  DSMCC_FILE_USED = 1u << 0,
  DSMCC_FILE_HEADER = 1u << 1, /* never set by open */
  DSMCC_FILE_DIRECT = 1u << 2, /* a flash file or a built-in resource */
  DSMCC_FILE_DEAD = 1u << 3    /* its carousel is gone */
};

/* The ids of a "dvb://" URL: 0 four ids; 1 three (tag 0xFF); -1 no URL; -2 shorter than 7
 * characters; -3 fewer than three ids (those read stay); -4 another scheme. Outputs may be
 * null; those not read are 0xFFFF (tag 0xFF). */
int dsmcc_parseDvbUrl(const char *url, uint16_t *onid, uint16_t *tsid, uint16_t *sid, uint8_t *tag);

/* A descriptor 1..32, or -1 (33rd open, refused path, no carousel accepting the URL, a stock
 * URL without a stock application). `a` is passed on and ignored; mode 1 header reads (never
 * used), else plain; tune non-zero asks the SI engine to tune to the URL's ids. */
int DSMCCManager_open(DSMCCManager *manager, const char *url, int a, int mode, int tune);
/* 0; -1 for -1, a number out of 1..32 or a descriptor not open. */
int DSMCCManager_close(DSMCCManager *manager, int fd);
/* Carousel: the cache probe of the carousel (> 0 present, <= 0 not yet, -1 refused path);
 * direct: 1; 0 not open or dead. */
int DSMCCManager_send(DSMCCManager *manager, int fd, const char *path, int length);
/* 1 ready, 0 not yet; direct: the flash descriptor (> 0 ready, < 0 missing) or 1 for a
 * built-in resource; -1 unknown or dead descriptor. */
int DSMCCManager_poll(DSMCCManager *manager, int fd);
/* Bytes read; 0 at the end or not open; -1 error or dead. */
int DSMCCManager_recv(DSMCCManager *manager, int fd, void *buffer, int length);
/* The file's size (a built-in resource: its length); -1 not open or not a file. */
int DSMCCManager_getSize(DSMCCManager *manager, int fd);
/* 1 open on a live carousel or a direct file, else 0. */
int DSMCCManager_isFileValid(DSMCCManager *manager, int fd);
/* The descriptors in use (for tests and the log). */
int DSMCCManager_openedFiles(DSMCCManager *manager);

/* The carousel is being destroyed: its descriptors become dead. */
void DSMCCManager_carouselGone(struct DSMCCOCCtrl *carousel);
/* The manager is being destroyed: its descriptors are freed and the server forgets it. */
void DSMCCManager_forgetFiles(DSMCCManager *manager);

/* The carousel file server: the manager taken by the first start and kept until
 * dsmcc_server_reset; before, every other call answers -1. */
int dsmcc_server_start(const char *url, int a, int type);
int dsmcc_server_close(int fd);
/* The path of the request text (a URL or a request line holding one): from the first '/'
 * after "://" (or the first '/'), to `length` or a '?'. -1 without one, for 0 or more than
 * 499 characters, or a NUL inside. */
int dsmcc_server_send(int fd, const char *text, int length);
int dsmcc_server_recv(int fd, void *buffer, int length);
int dsmcc_server_poll(int fd);
int dsmcc_server_getSize(int fd);
void dsmcc_server_reset(void);
/* The path dsmcc_server_send would request, written into `out` (size bytes): its length, or -1
 * (also when it does not fit). */
int dsmcc_server_requestPath(const char *text, int length, char *out, int size);

/* Fills (or empties) the server's "dvbcore" late slots. */
void dsmcc_file_install(int on);
/* Fills (or empties) the SI engine's carousel file entries of `parts`. */
struct DvbSiPartsNeighbour;
void dsmcc_file_fillParts(struct DvbSiPartsNeighbour *parts, int on);

#ifdef __cplusplus
}
#endif

#endif
