/* Thumbnail databases: the "Thumbs.db" file of a picture folder, a compound file (version 3,
 * 512-byte sectors) with a "Catalog" stream of picture names and one stream of JPEG data per
 * thumbnail; and the thumbnail a camera embeds in a JPEG's EXIF data.
 *
 * A handle is made from the first bytes of the file (img_thumbnail_create), fed the data
 * (img_thumbnail_set_data; the file is parsed once all data is there), asked for thumbnails
 * by picture URL (img_thumbnail_find, img_thumbnail_read), grown by one thumbnail at a time
 * (img_thumbnail_add, or img_thumbnail_create_file for a folder without one) and written back
 * (img_thumbnail_save). After an add the caller hands the new file image back with
 * img_thumbnail_set_data (all data received) so that the handle is parsed again from it.
 *
 * Files come from USB disks and shares: every chain walk is bounded by the sector count and
 * stops on a cycle, every length is checked against the file, and nothing outside the file
 * image is read. A file that cannot be parsed finds nothing. Names are kept in the system
 * charset ("gbk"). Logs go under "debug-imageManager-level". */
#ifndef THUMBS_DB_H
#define THUMBS_DB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ThumbsDb ThumbsDb;

/* Null unless at least 8 bytes are given and they are the compound-file signature. */
ThumbsDb *img_thumbnail_create(const uint8_t *data, int32_t length);
/* Replaces the file image by a copy of the data (kept when it is the handle's own image);
 * the first call with allDataReceived set parses it. */
void img_thumbnail_set_data(ThumbsDb *db, const uint8_t *data, int32_t length, int32_t allDataReceived);
/* Looks the file name of `url` (after its last '/') up in the catalog, ignoring case: the
 * stream size with *index set, or 0. */
int32_t img_thumbnail_find(ThumbsDb *db, const char *url, int32_t *index);
/* Copies at most `capacity` bytes of the thumbnail's JPEG data: the count copied. */
int32_t img_thumbnail_read(ThumbsDb *db, int32_t index, uint8_t *buffer, int32_t capacity);
/* The memory the parsed handle stands for, for cache accounting; 0 for null. */
int32_t img_thumbnail_memory_size(ThumbsDb *db);
/* Adds the JPEG under the file name of `url`; takes `jpeg` (malloc'd) and frees it. The new
 * file length, or 0 (unparsed handle, bad arguments, no memory). */
int32_t img_thumbnail_add(ThumbsDb *db, uint8_t *jpeg, int32_t length, const char *url);
/* A new file image holding this one thumbnail, its handle in *out; takes `jpeg`. The file
 * length, or 0. */
int32_t img_thumbnail_create_file(ThumbsDb **out, uint8_t *jpeg, int32_t length, const char *url);
/* Writes the file image to the local file of a "file://" URL (any case); other URLs and
 * files that cannot be opened are not written. 1 written, 0 not. */
int32_t img_thumbnail_save(ThumbsDb *db, const char *url);
void img_thumbnail_destroy(ThumbsDb *db);
/* The file image the handle holds (its length in *length), or null. */
const uint8_t *img_thumbnail_image(ThumbsDb *db, int32_t *length);
/* Whether the handle was parsed (all data received and a readable file). */
int32_t img_thumbnail_parsed(ThumbsDb *db);

/* The EXIF thumbnail of a JPEG file into a new buffer (*out, free with free()): its length,
 * 0 when the second IFD holds no usable thumbnail, -1 when there is none or a marker, length
 * or offset leads outside the file. */
int32_t img_thumbnail_get_exif(uint8_t **out, const uint8_t *jpeg, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
