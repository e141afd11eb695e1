/* The media natives' peers: an AV player opened by URL or from bytes (a private copy the
 * local player reaches through its registered "mmaddr://" URL), named by a positive number
 * that is also the peer value of its events; 0 names none. */
#ifndef MIDP_MEDIA_H
#define MIDP_MEDIA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* `length` 0: `source` is a URL text; otherwise `length` bytes of media, copied. The peer's
 * number, or 0 when the playback layer gives no player (nothing is left behind). */
int32_t avplayer_open(const void *source, int32_t length);
/* 1 for an unknown number (0 included); else the close result. Frees the copy. */
int avplayer_close(int32_t peer);
/* Peers alive now, for tests. */
int avplayer_liveCount(void);
int wavplayer_liveCount(void);
/* Hands the media rows to the kit (midp_addNatives does). */
int midp_addMediaNatives(void);

#ifdef __cplusplus
}
#endif

#endif
