/* The HLS player: plays an "http://" index list for the VOD front end. Its timer fetches the
 * list through the list download (m3u_list_download.h), parses it (m3u_list_parser.h),
 * resolves a master list to its first variant, refreshes a live list every half target
 * duration or later, and opens one slice player (m3u_slice_player.h) on the first segment;
 * the slice player asks for each next segment URL through m3u_player_callback. The player
 * keeps the elapsed time across seeks and discontinuities and passes the slice player's
 * events on to the front end's callback.
 *
 * One HLS player at a time: the record, the parsed list, the bandwidth table and the next-URL
 * buffer are module-wide, and an open closes the player before it. Bandwidth adaptation is
 * off (the slice player's probe report is answered with 0), so a master list plays its first
 * variant.
 *
 * Threads: the operations on the front end's thread, the timer on the VOD loop ("vod-loop"),
 * the callback on the slice player's threads and the list download's. The lock "mHLS0"
 * serialises seek against the elapsed-time read; the timer hands new list URLs to the
 * download without waiting for their answer. Log lines ("[M3U][PLAYER]") print at level 7 of
 * "debug-libvod-level". */
#ifndef M3U_PLAYER_H
#define M3U_PLAYER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The front end's callback: (user data, event code, 0, detail). */
typedef int (*M3uPlayerCallback)(void *user, int code, int zero, int detail);

/* Property codes of m3u_player_getprop. */
enum {
  M3U_PLAYER_PROP_GET_BANDWIDTH_LIST = 6,
  M3U_PLAYER_PROP_GET_BANDWIDTH = 8,
  M3U_PLAYER_PROP_GET_DURATION = 93,
  M3U_PLAYER_PROP_GET_STATUS = 94,
  M3U_PLAYER_PROP_GET_VIDEO_HEIGHT = 95,
  M3U_PLAYER_PROP_GET_VIDEO_WIDTH = 96,
  M3U_PLAYER_PROP_GET_RATE = 99,
  M3U_PLAYER_PROP_GET_ELAPSED = 100,
};
/* Messages the player takes besides the slice player's (m3u_slice_player.h). */
enum { M3U_LIST_MSG_FAILED = 3, M3U_SLICE_MSG_TIME_TO_INDEX = 261 };

/* Timer states. */
enum { M3U_TIMER_FETCH = 1, M3U_TIMER_PARSE = 4, M3U_TIMER_IDLE = 5, M3U_TIMER_REFRESH = 8 };

/* The longest index URL (longer ones are refused with 5203). */
#define M3U_PLAYER_URL_MAX 2047
/* The list buffer; a list of this size or more is not parsed. */
#define M3U_PLAYER_LIST_SIZE 262144
/* Segments between bitrate checks while variant checks run. */
#define M3U_PLAYER_CHECK_INTERVAL 3

typedef struct M3uPlayer M3uPlayer;

M3uPlayer *m3u_player_open(const char *url, void *user, M3uPlayerCallback callback);
/* The slice player's close result (-1 without one); 5211 to the callback. */
int m3u_player_close(M3uPlayer *me);
int m3u_player_play(M3uPlayer *me);
int m3u_player_pause(M3uPlayer *me);
int m3u_player_resume(M3uPlayer *me);
int m3u_player_stop(M3uPlayer *me, int keep_last_frame);
/* Seeks to a position text ("50%", "h:m:s", seconds) of a static list; -1 on a live list or
 * beyond the total. */
int m3u_player_seek(M3uPlayer *me, const char *position);
/* Reads a property of the current player into out (a 28-byte table for 6, else a 32-bit
 * word). */
int m3u_player_getprop(int code, void *out, void *extra);
/* The VOD tick (message 0): the list states, then the slice player's timer. 0. */
int m3u_player_on_timer(int message, uintptr_t p1, uintptr_t p2);
/* The slice player's requests and events, and the list download's failure (3). */
int m3u_player_callback(void *sender, int message, intptr_t p1, intptr_t p2);

/* The current player, or null. */
M3uPlayer *m3u_player_current(void);

#ifdef __cplusplus
}
#endif

#endif
