/* The thumbnail service: small JPEG previews of local pictures for pages, served under the
 * box's "thumbnail" scheme.
 *
 * Address form: "thumbnail:" followed by the picture's file URL, for example
 * thumbnail:file:///media/usb/holiday/a.jpg (the file URL's own %XX escapes are undone; a
 * query or fragment is ignored). The answer is a JPEG:
 *   1. the picture's thumbnail from its folder's "Thumbs.db", when the file lists it;
 *   2. else the thumbnail a camera embedded in the picture's EXIF data;
 *   3. else the picture decoded by the image manager and encoded small, which is then added
 *      to the folder's Thumbs.db (a new file when the folder has none).
 * Step 3 writes only for requests that carry the write key of their page, and only into
 * folders whose real path lies inside the box's file root (FS-ROOT); other requests get the
 * thumbnail and nothing is written. The key travels as the query "?key=<write key>" after the
 * file URL (thumbnail:file:///media/usb/holiday/a.jpg?key=...): the box hands it, in their
 * settings record ("thumbnailKey"), to the trusted frames of a page only, and the page script
 * of thumbnail mode adds it, so an untrusted frame inside a trusted page writes nothing. A Thumbs.db that exists but cannot be read is never overwritten. Pages that are
 * neither trusted nor local files are refused: they cannot read local pictures either.
 *
 * Thumbs.db files are kept per folder in memory (their size counted with
 * img_thumbnail_memory_size, at most "thumbnail-cache-size" bytes, default 4 MiB, the
 * least recently used folder going first) and written back when a view closes, when the
 * browser's memory cache is cleared and when a folder leaves the cache.
 * Logs go under "debug-webcore-level": every decode logs "[THUMB] decode <path>" at level 7. */
#ifndef THUMBNAIL_SERVICE_H
#define THUMBNAIL_SERVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  THUMBNAIL_OK = 200,
  THUMBNAIL_BAD_ADDRESS = 400, /* not a file URL of a picture */
  THUMBNAIL_REFUSED = 403,     /* the page may not read local pictures */
  THUMBNAIL_NOT_FOUND = 404    /* no such file, or a picture that does not decode */
};

enum { THUMBNAIL_FROM_DB = 1, THUMBNAIL_FROM_EXIF = 2, THUMBNAIL_DECODED = 3 };

/* The thumbnail of the picture at `fileUrl` ("file://..."): THUMBNAIL_OK with a malloc'd
 * JPEG in *jpeg (free with free()), its length and where it came from (THUMBNAIL_FROM_*), or
 * an error above. `mayWrite` allows adding a decoded thumbnail to the folder's Thumbs.db. */
int ThumbnailService_get(const char *fileUrl, int mayWrite, uint8_t **jpeg, int32_t *length, int *source);

/* The write key of the engine's page `page`: 64 hex digits and a NUL in out[65], a keyed hash
 * of the page id under a secret made once per process. */
void ThumbnailService_writeKey(uint64_t page, char out[65]);
/* 1 when `key` (null: none) is the write key of `page`, else 0. */
int ThumbnailService_keyAllowsWrite(uint64_t page, const char *key);

/* Writes every Thumbs.db changed since it was read or last written: the number written. */
int ThumbnailService_saveAll(void);
/* Writes the changed files and drops every folder from memory. */
void ThumbnailService_clearCache(void);
/* Bytes the cached folders stand for. */
int64_t ThumbnailService_memorySize(void);
/* Pictures decoded since the process started (diagnostics and tests). */
int ThumbnailService_decodeCount(void);

#ifdef __cplusplus
}
#endif

#endif
