/* The MP3 module: one background MP3 for the current page (played a given number of times or
 * without end) and a short key-press sound, fetched through the "transport" download
 * sessions and decoded into the wave service by the player of mp3_player.h. Progress and
 * failures reach the pages as system events (0x8006 with the codes below) through "control".
 *
 * Threads: there is none of the module's own. brellian_mp3_init adds the module's handler to
 * the calling thread's loop (the middleware's loop 1); every brellian_mp3_* call, the 100 ms
 * timer, the download notifications and the wave notifications run on that thread. */
#ifndef MP3_MODULE_H
#define MP3_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Page events (p1 of system event 0x8006). */
#define MP3_PAGE_EVENT_FIRST_FRAME 5400  /* the first frame header of a play was decoded */
#define MP3_PAGE_EVENT_FETCH_FAILED 5401 /* no session, transfer error, not found, refused URL */
#define MP3_PAGE_EVENT_NOT_FOUND 5403    /* the server answered 404 */
#define MP3_PAGE_EVENT_END 5404          /* the stream ended with no plays left; a key sound ended */

/* Module hooks (control). The callback is kept and not used. 0. */
int brellian_mp3_init(void *callback);
int brellian_mp3_finalize(void);

/* The interface for page objects. Each answers -1 when the module is not initialised
 * (brellian_mp3_play then answers 0). */
/* 0; -1 for a null or empty URL, one of 256 characters or more, or times 0. times < 0
 * repeats without end. A URL that cannot be fetched still answers 0 (the page gets 5401). */
int brellian_mp3_open(const char *url, int times);
int brellian_mp3_play(void);
int brellian_mp3_pause(void);
int brellian_mp3_resume(void);
int brellian_mp3_stop(void);
int brellian_mp3_close(void);
/* "duration" (seconds), "playedTime" (milliseconds), "info" (title|artist|album|year|genre|
 * seconds of the current slot's stream) into value, cut to length - 1 characters. The text's
 * length; -1 for a null or empty name, a null buffer or a length <= 0. */
int brellian_mp3_get_property(const char *name, char *value, int length);
/* "beginData" = n (1 to 65535): playback of a download starts once n KiB arrived. 0. */
int brellian_mp3_set_property(const char *name, const char *value);
int brellian_mp3_keysoundopen(void);
/* A key sound to fetch; null or empty means the built-in "defaultKeySound.mp3". 0. */
int brellian_mp3_keysoundfile(const char *path);
int brellian_mp3_keysoundclose(void);
/* 0 for a path longer than 3 characters ending in "lrc" or "lyc" (any case), else -1. */
int brellian_mp3_setWordsPath(const char *path);

/* The handler procedure on the loop (the timer's expiries). */
int brellian_mp3_event_proc(uintptr_t context, int code, uintptr_t p1, uintptr_t p2);

#ifdef __cplusplus
}
#endif

#endif
