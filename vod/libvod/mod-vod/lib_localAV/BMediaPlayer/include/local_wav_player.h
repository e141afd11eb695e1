/* The WAV format player (media type 1536): RIFF WAVE files of linear PCM (format tag 1) or
 * IMA ADPCM (format tag 0x11, 3 or 4 bits per sample, at most two channels). PCM goes out as
 * stored, in blocks of half a second of samples (at most 16,384 bytes); IMA ADPCM is decoded
 * here into 16-bit PCM, one second of whole blocks at a time. No video, no key frames, normal
 * speed only; seeks move to whole seconds.
 *
 * The player reads its source only through its media file slot and keeps all its state in the
 * work area it is given; it takes no lock (the local player calls it from one thread at a
 * time). Sizes in the file are checked against the file's length before they are used. */
#ifndef LOCAL_WAV_PLAYER_H
#define LOCAL_WAV_PLAYER_H

#include <stdint.h>

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of ADPCM read at most for one block. */
#define LOCAL_WAV_READ_BUFFER 96000
/* Bytes the work area must leave for blocks behind the record and the read buffer. */
#define LOCAL_WAV_MIN_BLOCK_AREA 24001
/* Size of a PCM block at most. */
#define LOCAL_WAV_PCM_BLOCK 16384

int local_wav_player_probe(void *file, void *work, uint32_t work_size);
void *local_wav_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_wav_player_destroy(void *handle);
int local_wav_player_reset(void *handle);
int local_wav_player_setspeed(void *handle, int speed);
int local_wav_player_seekto(void *handle, uint32_t ms);
int local_wav_player_net_seekto(void *handle, uint32_t ms, int flag);
LocalMediaBlock *local_wav_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_wav_player_iframe_getprev(void *handle, uint32_t ms);
LocalMediaBlock *local_wav_player_block_getdata(void *handle);
int local_wav_player_getinfo(void *handle, LocalAvInfo *out);
int local_wav_player_seek_iframe_pos(void *handle);
int local_wav_player_ioctl(void *handle, int code, void *argument);
const LocalFormatPlayer *local_wav_player_ops(void);

/* Position of the "data" chunk's body, for tests and logs; 0 for null. */
uint64_t local_wav_player_data_start(void *handle);

#ifdef __cplusplus
}
#endif

#endif
