/* The injected-stream player: media whose bytes another module pushes in. Three kinds: a
 * transport stream decoded by the AV manager as an IP service (257, and 258 which sets
 * nothing up), PCM played on a porting audio mixer (259), and a stream handed to the platform
 * player behind an AV-manager player window, told to play "inject://test.<type>" (260).
 *
 * Threads: the player has no thread of its own; callers' threads run it. The PCM kind
 * serialises its player table and block marks on the semaphore "WAVM" (made by the first PCM
 * open, destroyed with the last PCM player), never held across the mixer's push. The other
 * kinds take no lock: the AV manager serialises its windows. AV_player_notify runs on the AV
 * manager's thread and only sets a bit. */
#ifndef AV_PLAYER_H
#define AV_PLAYER_H

#include <stdint.h>

#include "avmgr_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  AV_STREAM_TS = 257,
  AV_STREAM_TS_PLAIN = 258,
  AV_STREAM_WAV = 259,
  AV_STREAM_THIRD_PLAY = 260,
  AV_STREAM_CLOSED = 262,
  AV_PLAYER_WAV_BLOCKS = 16,
  AV_PLAYER_WAV_BLOCK_SIZE = 1500,
  AV_PLAYER_WAV_HEADER_SIZE = 20,
  /* The push flag of kind 258 that asks the AV manager for a discontinuity. */
  AV_PLAYER_PUSH_FLAG_RESET = 514,
};

/* Commands of AV_player_ioctl. */
enum {
  AV_IOCTL_CLEAR_BUFFER = 768,
  AV_IOCTL_VIDEO_CLEAR = 769,
  AV_IOCTL_PAUSE = 770,
  AV_IOCTL_VIDEO_PAUSE = 771,
  AV_IOCTL_SET_RATE = 772,
  AV_IOCTL_RESUME = 773,
  AV_IOCTL_VIDEO_RESUME = 774,
  AV_IOCTL_SET_VOLUME = 776,
  AV_IOCTL_SET_MUTE = 777,
  AV_IOCTL_SET_LOCATION = 778,
  AV_IOCTL_GET_VOLUME = 779,
  AV_IOCTL_GET_MUTE = 780,
  AV_IOCTL_GET_LOCATION = 781,
  AV_IOCTL_STILL_PLAYING = 782,
  AV_IOCTL_GET_CURRENT_DTS = 783,
};

/* Flag bits. */
enum { AV_PLAYER_END_NOTIFIED = 0x1, AV_PLAYER_TS_SAMPLE_OPEN = 0x2 };

/* The player record: supplied by the caller and zeroed before the first open. The fields that
 * hold pointers are pointer-sized words. */
typedef struct AvPlayer {
  uint32_t flags;
  intptr_t sample_handle; /* AV manager sample (257, 258, 260) or mixer handle (259); -1 after a failed open */
  int32_t kind;
  int32_t volume;         /* the last volume set on the PCM kind */
  int32_t pushed;         /* bytes pushed (259, 260), cleared at open and close */
  uint8_t *blocks[AV_PLAYER_WAV_BLOCKS];
  int32_t busy[AV_PLAYER_WAV_BLOCKS];
  uint32_t paused;        /* kind 260: bit 0 set by pause, cleared by resume, open and close */
  AvmIpServiceRecord service; /* kind 257: the IP service record, copied whole */
} AvPlayer;

/* The push record: a 20-byte header, one word, the data and its length. The layout is the
 * AV manager's pushed-data record. */
typedef struct AvPushRecord {
  const void *header;
  uintptr_t word;
  const void *data;
  uintptr_t length;
} AvPushRecord;

/* Kind 257: `parameter` is the AV manager's AvmIpServiceRecord. Kind 260: the file-type text.
 * Answers the player, or 0. */
uintptr_t AV_player_open(AvPlayer *player, int kind, uintptr_t parameter);
/* The push result; -1 for a null player or record, null data, a length of 0 or a player that
 * is not open. */
int AV_player_play(AvPlayer *player, const AvPushRecord *push, int flag);
/* The command's result; -1 for a null player; 0 for commands outside the table. */
int AV_player_ioctl(AvPlayer *player, int command, uintptr_t argument);
/* 0; -1 for a null player. */
int AV_player_close(AvPlayer *player, int lastFrame);
/* The player window's callback for kind 260: 5210 marks the end of the stream. */
int AV_player_notify(void *player, int code, uintptr_t p1, uintptr_t p2);

/* Non-zero while the "WAVM" semaphore exists (a PCM player is open). */
int AV_player_wav_lock_exists(void);

#ifdef __cplusplus
}
#endif

#endif
