/* The video CD track player: one track of MPEG-1 system data read as 2,324-byte sectors (an
 * empty sector, or a 12-byte pack header and one packet), 75 sectors a second. The track comes
 * from outside as a track record; no media type selects this player. One instance is driven
 * from one thread at a time. */
#ifndef LOCAL_VCD_PLAYER_H
#define LOCAL_VCD_PLAYER_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The control that hands the player the track to play (a VcdTrackInfo). */
#define TAVRIX_LPT_SET_CUR_TRACK 0x5000

/* The track record, 280 bytes; the player reads the first four fields. */
typedef struct VcdTrackInfo {
  int32_t track;     /* track number */
  uint32_t duration; /* ms */
  BMediaU64 length;  /* bytes */
  BMediaU64 start;   /* the track's first byte in the source */
  uint8_t rest[256];
} VcdTrackInfo;

/* Accepts every source: 0. */
int local_vcd_player_probe(void *file, void *buffer, uint32_t length);
/* The instance laid out in the lent memory (the stream analysis reads the source from its
 * start), or null for too small a memory. */
void *local_vcd_player_create(void *file, void *work, uint32_t work_size, int info_flags);
void local_vcd_player_destroy(void *handle);
int local_vcd_player_reset(void *handle);
/* TAVRIX_LPT_SET_CUR_TRACK copies the track record; always 0. */
int local_vcd_player_ioctl(void *handle, int op, void *argument);
/* Makes the track whose number the argument points at the playing range: 0, or -1 for another
 * number than that of the track record. */
int local_vcd_player_seekrange(void *handle, void *track);
int local_vcd_player_getinfo(void *handle, LocalMediaInfo *out);
LocalMediaBlock *local_vcd_player_getblock(void *handle);
int local_vcd_player_setspeed(void *handle, int speed);
int local_vcd_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_vcd_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_vcd_player_iframe_getprev(void *handle, uint32_t ms);
/* The operations as a local player would install them for video CD sources (with the
 * seek-range slot); no media type selects them. */
const LocalFormatPlayer *local_vcd_player_ops(void);

#ifdef __cplusplus
}
static_assert(sizeof(VcdTrackInfo) == 280, "track record");
#endif

#endif
