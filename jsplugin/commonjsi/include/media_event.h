/* The record of one media-player event: its name and five slots whose meaning depends on
 * the name. Slots that hold text hold an owned pointer, so every slot is pointer-sized. */
#ifndef MEDIA_EVENT_H
#define MEDIA_EVENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MediaPlayerEventRecord {
  char *name;        /* owned; null in an empty record */
  uintptr_t slot[5]; /* slots 1 to 5 */
} MediaPlayerEventRecord;

/* A zeroed record, or null when memory is short. */
MediaPlayerEventRecord *MediaEvent_new(void);
/* Releases the texts that the record's name owns, the name and the record; null is
 * ignored. */
void MediaEvent_free(MediaPlayerEventRecord *record);

#ifdef __cplusplus
}
#endif

#endif
