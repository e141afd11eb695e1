// The one process-wide binding to the A/V player library (libavplayer.so), loaded at run
// time beside the box executable. It owns the library handle, the table of its entry points
// and the handles of the library's audio decoder, video decoder and media player, and hands
// the library the host table through which pictures reach the graphics device's video
// screen and sound the decoder voice.
//
// Four users share it by reference count: the demultiplexer, the audio-decoder calls, the
// video-decoder calls and the media-player calls. The first acquire loads the library; the
// last release closes what is still open, finalises the library and unloads it. When the
// library cannot be taken (missing, not a library, an entry point missing, its
// initialisation failing) the reason is logged once and every operation answers success
// without doing anything (see the result rules below), so the box runs without picture and
// sound; the next acquire tries again.
//
// Results: every operation answers 0 when the binding does not exist (no acquire
// outstanding) and 1 when the library is not loaded, unless said otherwise.
#ifndef WBX_AVPLAYER_H
#define WBX_AVPLAYER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WbxAvPlayer WbxAvPlayer;

// Takes a reference (creating the binding) and loads the library when it is not loaded.
WbxAvPlayer* WbxAvPlayer_acquire(void);
// Drops a reference; the last one closes the decoders and the media player, finalises the
// library and unloads it.
void WbxAvPlayer_release(void);
// The binding while a reference is held, else null.
WbxAvPlayer* WbxAvPlayer_get(void);
// Whether the library is loaded.
int WbxAvPlayer_isLoaded(void);

// Audio decoder. open: 1 when an audio decoder exists, 0 when the library failed to make
// one. start/stop/pause/resume: 1 when done, 0 without a decoder. push and control: the
// library's result, 0 without a decoder.
intptr_t WbxAvPlayer_audioCount(void);
intptr_t WbxAvPlayer_audioInfo(intptr_t index, void* out);
intptr_t WbxAvPlayer_audioOpen(void);
void WbxAvPlayer_audioClose(void);
intptr_t WbxAvPlayer_audioStart(void);
intptr_t WbxAvPlayer_audioStop(void);
intptr_t WbxAvPlayer_audioPause(void);
intptr_t WbxAvPlayer_audioResume(void);
intptr_t WbxAvPlayer_audioPush(const void* data, intptr_t length);
intptr_t WbxAvPlayer_audioControl(const char* name, intptr_t argument);

// Video decoder: as audio; open answers 2 when a video decoder exists.
intptr_t WbxAvPlayer_videoCount(void);
intptr_t WbxAvPlayer_videoInfo(intptr_t index, void* out);
intptr_t WbxAvPlayer_videoOpen(void);
void WbxAvPlayer_videoClose(void);
intptr_t WbxAvPlayer_videoStart(void);
intptr_t WbxAvPlayer_videoStop(void);
intptr_t WbxAvPlayer_videoPause(void);
intptr_t WbxAvPlayer_videoResume(void);
intptr_t WbxAvPlayer_videoPush(const void* data, intptr_t length);
intptr_t WbxAvPlayer_videoControl(const char* name, intptr_t argument);

// Pushes as WbxAvPlayer_videoPush does; while the decoder's queue is full (the push
// answers -1) waits for the decoder to take some of it and pushes again, at most maxWaitMs
// in all (0: no wait). The wait ends at once when the decoder is stopped, cleared or closed
// (a stopped decoder takes and drops) and while a hold is in place. A wait that runs out
// marks the decoder stalled: later refused pushes answer -1 at once until it takes input
// again. The last push's result: -1 when the bytes were still refused.
intptr_t WbxAvPlayer_videoPushWaiting(const void* data, intptr_t length, int maxWaitMs);
intptr_t WbxAvPlayer_audioPushWaiting(const void* data, intptr_t length, int maxWaitMs);
// Takes (1) or gives back (0) a hold: while one is in place no push waits and waiting ones
// give up. A stop, flush or close of a stream whose pusher may be waiting (the
// demultiplexer's parse thread waits with its filter lock held) takes a hold around it.
void WbxAvPlayer_holdPushWaits(int hold);

// Media player: open answers 3 when a media player exists.
intptr_t WbxAvPlayer_mediaOpen(intptr_t argument);
void WbxAvPlayer_mediaClose(void);
intptr_t WbxAvPlayer_mediaPlay(intptr_t value);
intptr_t WbxAvPlayer_mediaStop(void);
intptr_t WbxAvPlayer_mediaPause(void);
intptr_t WbxAvPlayer_mediaResume(void);
intptr_t WbxAvPlayer_mediaSlow(intptr_t value);
intptr_t WbxAvPlayer_mediaForward(intptr_t value);
intptr_t WbxAvPlayer_mediaRewind(intptr_t value);
intptr_t WbxAvPlayer_mediaSeek(intptr_t value);
intptr_t WbxAvPlayer_mediaPush(const void* data, intptr_t length);
intptr_t WbxAvPlayer_mediaControl(const char* name, void* record);
// The two further media queries: 0 with the library loaded, 1 without it.
intptr_t WbxAvPlayer_mediaQuery(intptr_t a, intptr_t b);
intptr_t WbxAvPlayer_mediaQuery0(void);

// The library's picture and clock counts (its optional mediaplayer_get_stats): 0, or -1
// when no library is loaded or it has no such entry.
struct AvStats;
intptr_t WbxAvPlayer_getStats(struct AvStats* stats);

// The volume (0-100) of the decoder voice that TV sound plays through. The audio output's
// volume op and the library's "Volume" control both set it; the last one set holds.
void WbxAvPlayer_setVoiceVolume(int percent);
int WbxAvPlayer_voiceVolume(void);

#ifdef __cplusplus
}

// A hold on the pushers' waits for the length of a scope.
struct WbxPushWaitHold {
    WbxPushWaitHold() { WbxAvPlayer_holdPushWaits(1); }
    ~WbxPushWaitHold() { WbxAvPlayer_holdPushWaits(0); }
    WbxPushWaitHold(const WbxPushWaitHold&) = delete;
    WbxPushWaitHold& operator=(const WbxPushWaitHold&) = delete;
};
#endif

#endif
