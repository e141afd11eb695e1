/* The small-media player behind the AV manager's windows of types 2 (its own frame buffer
 * and a local decoder) and 3 (a window the porting layer places and fills). It reads the
 * window's geometry and frame buffer from the porting window, keeps or clears the picture
 * when it stops, and takes the video PID's data through a section filter of the DVB core.
 *
 * Threads: called under the manager's lock, except AVMMiniMedia_ioctrl and
 * AVMMiniMedia_location (the manager's unlocked controls). The section callback runs on the
 * DVB core's delivery thread. */
#ifndef AVMGR_MINIMEDIA_H
#define AVMGR_MINIMEDIA_H

#include "avmgr_types.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The porting window's information (video window op 5). */
typedef struct AvmWindowInfo {
  int32_t x, y, w, h;
  int32_t zorder;
  int32_t format;
  void *pframebuf;
} AvmWindowInfo;

/* A rectangle given to AVMMiniMedia_location. */
typedef struct AvmRect {
  int32_t x, y, w, h;
} AvmRect;

enum {
  AVMMINI_LAST_FRAME = 1u << 0,
  AVMMINI_LAST_FRAME_GLOBLE = 1u << 1,
  AVMMINI_AUDIO_STARTED = 1u << 2,
  AVMMINI_VIDEO_STARTED = 1u << 3,
  AVMMINI_PCR_STARTED = 1u << 4
};

/* Video window ops the player uses beside TAVRIX_WIN_SET_LOCATION and TAVRIX_WIN_GET_INFO. */
#define AVMMINI_WIN_DRAW_RECT 7

typedef struct AVMMiniMedia {
  void *manager;
  void *siManager;
  int32_t filterA, filterB; /* section filter indices held (0 none); B is the video filter */
  void *user;
  AvmCallback callback;
  void *localDecoder; /* the type-2 decoder; none in this system */
  int32_t display, window;
  AvmWindowInfo info;
  AvmRect location;
  int32_t wndType;
  uint32_t flags;
} AVMMiniMedia;

AVMMiniMedia *AVMMiniMedia_new(void *manager, int display, int window, int wndType, void *user, AvmCallback callback);
int AVMMiniMedia_delete(AVMMiniMedia *me);
int AVMMiniMedia_release(AVMMiniMedia *me);
int AVMMiniMedia_location(AVMMiniMedia *me, const AvmRect *rect);
int AVMMiniMedia_playAV(AVMMiniMedia *me, int videoPid);
int AVMMiniMedia_stopAV(AVMMiniMedia *me, int audio, int video, int pcr);
int AVMMiniMedia_push(AVMMiniMedia *me, const AvmIpDataRecord *data, int streamKind);
int AVMMiniMedia_ioctrl(AVMMiniMedia *me, int code, uintptr_t argument);

#ifdef __cplusplus
}
#endif

#endif
