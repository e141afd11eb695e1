/* The exported media AV interface: the box exports these functions so that modules loaded at
 * run time play IP media through the player front end without JavaScript. They keep eight
 * handles, each with its own player instance; the volume and AV-manager functions act on the
 * box as a whole. Callers set up and release handles from one thread at a time. */
#ifndef MEDIA_AV_EXPORT_H
#define MEDIA_AV_EXPORT_H

#include "vod_frontend.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One handle of the exported interface. The caller holds it by pointer, so the field order
 * is fixed; the two pointer fields are pointer-sized. */
#define MEDIA_AV_HANDLES 8
#define MEDIA_AV_NAME_SIZE 64
#define MEDIA_AV_STATUS_PLAYING_AT 48 /* the byte of the caller's status record set to 1 on play */
typedef struct MediaAvHandle {
  uint8_t inUse;
  uint8_t index;
  char name[MEDIA_AV_NAME_SIZE];
  char name2[MEDIA_AV_NAME_SIZE];
  uint8_t padding[2];
  MPlayerInstance *instance;
  void *status; /* caller-owned; a play-success notification writes int32 1 at byte 48 */
} MediaAvHandle;

/* Property kinds of get_property (0 type, 1 URL, 2 duration, 3 speed, 4 status, 5 elapsed,
 * 6-8 TSTV start, present and end time, 9 progress, 11 and 13 player properties 44 and 46)
 * and set_property (10, 11, 12, 14, 15: player properties 43, 44, 45, 47, 48). */

MediaAvHandle *brellian_media_av_init(const char *name, const char *name2, int newFlag);
int brellian_media_av_changevod(void);
int brellian_media_av_open(MediaAvHandle *handle, const char *type, const char *url);
int brellian_media_av_play(MediaAvHandle *handle);
int brellian_media_av_forward(MediaAvHandle *handle, const char *speed);
int brellian_media_av_backward(MediaAvHandle *handle, const char *speed);
int brellian_media_av_seek(MediaAvHandle *handle, const char *time, int speed);
int brellian_media_av_pause(MediaAvHandle *handle);
int brellian_media_av_stop(MediaAvHandle *handle);
int brellian_media_av_close(MediaAvHandle *handle);
int brellian_media_av_mark(MediaAvHandle *handle);
int brellian_media_av_get_property(MediaAvHandle *handle, int kind, void *out);
int brellian_media_av_set_property(MediaAvHandle *handle, int kind, uintptr_t value);
/* Closes the handle's instance (no callback of it follows), clears its status pointer and
 * frees the slot. Returns the handle. */
MediaAvHandle *brellian_media_av_finalize(MediaAvHandle *handle);
int brellian_media_av_get_instanceid(MediaAvHandle *handle);
MediaAvHandle *brellian_media_av_get_instance(int id);
/* Like finalize, by id 1..8; other ids are ignored. */
void brellian_media_av_release_instance(int id);
int brellian_media_av_setposition(MediaAvHandle *handle, int x, int y, int w, int h);
int brellian_media_av_setaspect(MediaAvHandle *handle, int aspect);
int brellian_media_av_setvolume(MediaAvHandle *handle, int level);
int brellian_media_av_getvolume(MediaAvHandle *handle, int *out);
int brellian_media_av_get_volume(MediaAvHandle *handle);
int brellian_media_av_volume_up(MediaAvHandle *handle);
int brellian_media_av_volume_down(MediaAvHandle *handle);
int brellian_media_av_setmute(MediaAvHandle *handle, int mute);
int brellian_media_av_get_mute(MediaAvHandle *handle);
int brellian_media_av_set_audiomode(MediaAvHandle *handle, int mode);
int brellian_media_av_get_audiomode(MediaAvHandle *handle);
int brellian_media_av_clear_iframe(MediaAvHandle *handle, uintptr_t argument);
/* The handle's notification callback (handed to m_player_open with the handle). */
int brellian_media_av_notify(void *handle, int event, int p1, int p2);

/* The seek text of brellian_media_av_seek: "h:m:s" and "m:s" become seconds, a text without
 * ':' stays as it is (at most 32 bytes). Writes at most size bytes with the terminator. */
void media_av_seek_text(const char *time, char *out, int size);

#ifdef __cplusplus
}
#endif

#endif
