/* The APE format player (media type 1537): Monkey's Audio files of versions 3950 to 3990. It
 * reads the descriptor and header, builds its frame table from the seek table and hands one
 * whole frame per block to the APE decoder, which gives 16-bit PCM (codec 10). Seeks land on
 * the first frame starting at or after the target. All state and buffers lie in the memory
 * block create is given; nothing is allocated. */
#ifndef LOCAL_APE_PLAYER_H
#define LOCAL_APE_PLAYER_H

#include <stdint.h>

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOCAL_APE_FRAME_AREA 65536
#define LOCAL_APE_MAX_TEMP_BUFFER 626688
#define LOCAL_APE_INFO_MODE 256

typedef struct LocalApeFrame {
  uint64_t offset;
  int32_t blocks;
  int32_t size;
  int32_t skip;
  int32_t time; /* ms */
} LocalApeFrame;

int local_ape_player_probe(void *file, void *work, uint32_t work_size);
void *local_ape_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_ape_player_destroy(void *handle);
int local_ape_player_setspeed(void *handle, int speed);
int local_ape_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_ape_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_ape_player_iframe_getprev(void *handle, uint32_t ms);
LocalMediaBlock *local_ape_player_block_getdata(void *handle);
int local_ape_player_get_info(void *handle, LocalAvInfo *destination);
int local_ape_player_reset(void *handle);
int local_ape_player_seekto_buffered(void *handle, uint32_t ms, int mode);
int local_ape_player_seek_iframe_pos(void *handle);
const LocalFormatPlayer *local_ape_player_ops(void);

/* For tests and logs: the frame to deliver next, the frames of the file and one of them. */
uint32_t local_ape_player_current_frame(void *handle);
uint32_t local_ape_player_total_frames(void *handle);
const LocalApeFrame *local_ape_player_frame(void *handle, uint32_t index);

#ifdef __cplusplus
}
#endif

#endif
