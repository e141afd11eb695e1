/* The path rules of the application manager: the in-place normaliser, relative pages against
 * an item's entry, URL joining, full paths against a file's directory, and the small path
 * routines. Joins and full paths never climb above the root of their base: the carousel's
 * root after "dvb://<ids>/", the host part of any other URL, an "SLD_<n>/" folder, or the
 * start of a plain path; such a request gives an empty result. Outputs carry their size. */
#ifndef APP_PATHS_H
#define APP_PATHS_H

#include <stddef.h>

#include "app_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Collapses separator runs to one '/', drops "./", keeps "../" and the "://" of a scheme, in
 * place; the new length. */
int app_manager_normalize_path(char *text, int length);
/* The relative path joined to a base directory URL; 0 with an empty output when it climbs
 * above the base's root or does not fit. */
int app_manager_join_url(char *out, size_t size, const char *base, const char *path);
/* The relative path against the directory of a base file path; its length, 0 with an empty
 * output when it climbs above the base's root or does not fit. */
int app_manager_make_full_path(const char *base, const char *relative, char *out, size_t size);
/* The rest of the path after its leading "./" and "../", with the number of "../". */
const char *app_manager_skip_parents(const char *path, int *count);
const char *app_manager_file_name(const char *path);
/* The extension from the last '.', in lower case; null when the name has none. */
char *app_manager_get_extension(const char *name, char *out, size_t size);
/* 0 when equal without regard to case; carousel URLs (kind 3) compare from their path on. */
int compareAppUrl(const char *a, const char *b, int kind);
/* A page against the item's entry directory (an absolute URL unchanged). */
void AppRegItem_resolvePath(const AppRegItem *item, const char *page, char *out, size_t size);
/* Completes a "dvb://onid.tsid.sid/" URL in place with its component tag (".ff" when the
 * lookup fails); the buffer holds at least 260 bytes. */
char *AppMgrEngine_fixDvbPath(AppMgrEngine *engine, char *url);
/* Non-zero when a local value (entry, location, source, page without a scheme) is absolute or
 * still climbs with "..", after normalising. */
int app_manager_path_climbs(const char *path);

#ifdef __cplusplus
}
#endif

#endif
