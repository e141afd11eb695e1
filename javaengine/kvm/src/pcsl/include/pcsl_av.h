/* The Java engine's media players and their events: pcsl_av_* forwards the Java AV player's
 * operations to the middleware's VOD player front end, found under "vod" on every call;
 * pcsl_audio_* is the queue of player events (capacity 3) that a Java thread waiting in the
 * AV event manager reads.
 *
 * Threads: pcsl_av_* run on the virtual machine's thread; avplayer_onPlayerEvent on the front
 * end's threads, where it only posts; pcsl_audio_getEvent on an asynchronous native worker,
 * blocking only that thread. The queue's own lock orders senders and the waiter. */
#ifndef PCSL_AV_H
#define PCSL_AV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Java property numbers. */
enum {
  PCSL_AV_DURATION = 2,
  PCSL_AV_PRESENTTIME = 7,
  PCSL_AV_SET_VOLUME = 10,
};

/* Audio event type and codes. */
enum {
  AV_EVENT_MSG = 12,
  PCSL_AUDIO_PREPARED = 1,
  PCSL_AUDIO_CONNECT_FAILED = 2,
  PCSL_AUDIO_PLAY_STARTED = 3,
  PCSL_AUDIO_PLAY_FAILED = 4,
  PCSL_AUDIO_END_OF_MEDIA = 5,
  PCSL_AUDIO_SHUTDOWN = 9,
};

/* The front end's event callback: (user value, ignored, front-end event code, detail). */
typedef int (*PcslAvCallback)(void *user, int event, int code, int detail);

/* The player handle, or null (no "vod" table, or the front end refused). */
void *pcsl_av_open(const char *url, PcslAvCallback callback, void *user);
int pcsl_av_play(void *handle);
int pcsl_av_seek(void *handle, const char *position, int speed);
int pcsl_av_pause(void *handle);
int pcsl_av_stop(void *handle, int mode);
int pcsl_av_close(void *handle);
/* Only PCSL_AV_SET_VOLUME: the value when the front end accepts it, else -1. */
int pcsl_av_setProperty(void *handle, int property, int value);
/* The front end's status for a Java property (0-9), -1 for any other. Properties 0 and 1
 * write the front end's answer into *result when it gives one. */
int pcsl_av_getProperty(void *handle, int property, int32_t *result);

/* The player event callback: maps front-end events 5202, 5203, 5205, 5206 and 5210 to codes
 * 1-5 and posts {12, user, code}; other events are ignored. Always 0. */
int avplayer_onPlayerEvent(void *user, int event, int code, int detail);

/* 0, or -1 when the queue could not be had. Creates only what is missing. */
int pcsl_audio_initalize(void);
/* 1 with the oldest event's peer and code, waiting in effect without limit; 0 on time-out or
 * without a queue (outs untouched). */
int pcsl_audio_getEvent(int32_t *peer, int32_t *code);
/* As pcsl_audio_getEvent, waiting at most `timeoutMs`. */
int pcsl_audio_getEventWithin(int32_t *peer, int32_t *code, int64_t timeoutMs);
/* Posts {type, peer, code}; dropped when three wait or without a queue. Always 0. */
int pcsl_audio_sendEvent(int type, int32_t peer, int32_t code);
/* Deletes the queue; a reader still waiting is first handed the shutdown event {12, 0, 9}
 * and has left before the queue goes. Always 0. */
int pcsl_audio_finalize(void);

#ifdef __cplusplus
}
#endif

#endif
