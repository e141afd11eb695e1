/* The page object "player": one process-wide player over the player front end with a
 * playlist of up to 16 URLs that advances by itself. Every player event reaches the page as
 * the system event (0x8006, code, detail) and as a call of the page's pxPlayerCallback(status,
 * text), run through "control" slot 1 (its script post copies the text).
 *
 * Page-visible answers, bad arguments included (a call with arguments of the wrong kind
 * returns null and does nothing; numbers are truncated, NaN gives 0):
 *   load(url[, start]), loadAndPlay(url[, start])
 *                          true, false when the front end cannot open the URL; null when the
 *                          URL is not a string or the start position not a number
 *   setFullScreen(n)       undefined; null without a number; nothing without an open player
 *   setPlayPosition(x, y, w, h), setscreen(...)
 *                          undefined; null with fewer than four arguments or a first one that
 *                          is not a number
 *   bringPlayerFront(), pushBack()   undefined
 *   play()                 undefined; with any argument null and nothing happens
 *   stop(), pause()        undefined; nothing without an open player
 *   setVolume(n)           undefined, the decoder volume clamped to 0..100; null without a number
 *   volume()               the decoder volume (0 without the volume module)
 *   setMute(flag)          undefined; null without a boolean
 *   mute()                 the mute flag as a boolean
 *   isPlaying(), isPaused(), isBuffering()   booleans, false without an open player
 *   seek(ms)               true; false without an open player; null without a number. At or
 *                          beyond a known duration it only reports "play end" (1001 or 2001)
 *   currentTime()          the local player's elapsed time; 0 without an open player
 *   setTotalTime(n)        undefined; null without a number
 *   totalTime()            the duration in milliseconds; 0 without an open player
 *   playList(list, repeat, random[, x])
 *                          null; nothing happens unless the list is a string and repeat and
 *                          random (and a fourth argument, when given) are booleans
 *   version()              "Tavrix-00.00.00"
 *
 * Threads: members run on the middleware thread; the front end's notifications are posted to
 * the loop of the thread that registered the object (the middleware thread) and handled
 * there, so the playlist logic never runs on the front end's threads. */
#ifndef PLAYLIST_PLAYER_H
#define PLAYLIST_PLAYER_H

#include "jscore_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The local media player's handle-less property interface (elapsed time 100, mute flag 42),
 * acting on its current player. Each entry answers 0 on success. */
typedef struct PlaylistLocalPlayerProps {
  int (*local_avplayer_getprop)(int property, void *value, void *extra);
  int (*local_avplayer_setprop)(int property, intptr_t value, void *reserved);
} PlaylistLocalPlayerProps;

/* Connects the local player (kept by pointer; null disconnects it: its properties read 0 and
 * writes go nowhere). Any thread. */
void PlaylistPlayer_setLocalPlayer(const PlaylistLocalPlayerProps *table);

/* Registry entry "player": init makes the class once, sets one "player" object on the object
 * given and takes the front end's notifications on the calling thread's loop (0; -1 when the
 * object cannot be made); finalize closes an open player and releases the class (0). */
int PlaylistPlayer_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int PlaylistPlayer_entryFinalize(JSContextRef ctx, int reserved);

/* The status code a page receives for a player event: see the table in player_object.cpp. */
int player_status_check(int fullScreen, int code, int detail);

#ifdef __cplusplus
}
#endif

#endif
