/* The volume module: the one place where the output volume and mute change. It keeps the
 * user's volume and mute flag in the DVB core's user settings, drives the AV manager's audio
 * device and the local media player, and turns "+" and "-" requests into steps. Page objects
 * and other modules reach it through the 4-slot "volume" table.
 *
 * While the DVB core's user slots ("dvbcore" 72 to 75) answer as absent, the user volume and
 * mute flag are kept in the settings store ("Volume" and "Mute") instead, so they survive a
 * restart; once the slots are filled the user settings are used.
 *
 * Threads: every call may come from any thread (page scripts on the middleware thread, the
 * settings store's restore); the module keeps no state but the "dvbcore" table it looked up
 * at start, under its own lock, and calls out to the other modules without holding it. */
#ifndef VOLUME_H
#define VOLUME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Low byte of volume_set_vol / volume_get_vol's type; bit 0x100 of a set unmutes first. */
#define VOLUME_TYPE_USER 0     /* the DVB user volume (any value but 2 and 3) */
#define VOLUME_TYPE_STORAGE 2  /* the settings store's "Volume" */
#define VOLUME_TYPE_DEVICE 3   /* the device only (nothing stored) */
#define VOLUME_TYPE_UNMUTE 0x100

/* The "volume" table. */
typedef struct VolumeInterface {
  int (*volume_control)(const char *controller); /* 0 */
  int (*volume_set_vol)(int type, int value);     /* 0 */
  int (*volume_get_vol)(int type);                /* the volume */
  int (*volume_get_mute)(void);                   /* the mute flag */
} VolumeInterface;

/* Module hooks (control): initialise registers "volume" (1); start looks up "dvbcore" (1, or
 * 0 when never initialised); stop does nothing; finalise unregisters "volume". */
int Volume_initialize(void);
int Volume_start(void);
int Volume_stop(void);
int Volume_finalize(void);

/* "mute" toggles the mute, "resume" unmutes (both in any letter case), "+" and "-" step the
 * volume by configuration item 249 within 0..100. Anything else, or null, does nothing. 0. */
int volume_control(const char *controller);
/* Sets the volume (clamped to 0..100) on the device and where the type says. 0. */
int volume_set_vol(int type, int value);
/* 3: the device's volume; 2: the settings store's; any other: the user volume. */
int volume_get_vol(int type);
int volume_get_mute(void);

#ifdef __cplusplus
}
#endif

#endif
