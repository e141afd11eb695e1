/* The local player manager: the one process-wide record beside the players. It keeps the
 * table of accesses by URL prefix (12 entries, the seven built-in ones first), the eight
 * player instance numbers, the eight decoder-device slots with the rule that decides which
 * device a player gets, and hands out the zeroed block each player lives in.
 *
 * Threads: players open and close on the VOD loop and on the sound-effect module's thread,
 * and the VOD tick reads the instance table; one manager mutex guards the instance numbers
 * and the device slots (held only inside these calls, never while calling out), and the
 * access table has a lock of its own. */
#ifndef LOCAL_PLAYER_MGR_H
#define LOCAL_PLAYER_MGR_H

#include <stdint.h>

#include "local_dec_dev.h"
#include "local_player_file.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOCAL_PLAYER_MGR_TOKEN 0x1234567
#define LOCAL_PLAYER_INSTANCES 8
#define LOCAL_PLAYER_DEVICES 8
#define LOCAL_ACCESS_ENTRIES 12
#define LOCAL_ACCESS_FIRST_ID 101

/* Primary memory of a player, and of a "soundeffect://" player. */
#define LOCAL_PLAYER_PRIMARY_MEM (2u * 1024u * 1024u)
#define LOCAL_PLAYER_SOUNDEFFECT_MEM (512u * 1024u)

/* Decoder device kinds. */
enum LocalDecoderType {
  LOCAL_DEC_AVM = 1,
  LOCAL_DEC_MIXER = 2,
  LOCAL_DEC_AUDIO = 3,
};
/* The audio stream type of PCM output. */
#define LOCAL_AUDIO_STREAM_PCM 10

/* What a player asks for when it creates its decoder. */
typedef struct HardwareDecRequest {
  int32_t media_type;        /* LocalMediaType */
  int32_t video_stream_type;
  int32_t audio_stream_type; /* 10: PCM */
  int32_t program;           /* not read */
  void *player;              /* the asking LocalAvPlayer */
  int32_t instances_at_open; /* instance numbers in use when the player opened, itself included */
  int32_t decoder_type;      /* 3 on entry asks for the audio decoder; on success the kind given */
} HardwareDecRequest;

/* A player's timer procedure, called by local_player_mgr_on_timer with its arguments. */
typedef void (*LocalPlayerTimerProc)(void *player, uintptr_t a, uintptr_t b, uintptr_t c);

/* Creates the manager and installs the built-in accesses; answers the token whatever
 * happened. */
intptr_t local_player_mgr_new(void);
/* Closes the players holding a device (through the registered close procedure) and frees the
 * manager; the access table stays. */
void local_player_mgr_delete(intptr_t handle);
/* Calls the registered timer procedure for each instance in use, in instance order. */
void local_player_mgr_on_timer(intptr_t handle, uintptr_t a, uintptr_t b, uintptr_t c);
/* The player core's timer and close procedures (null: none). */
void local_player_mgr_set_timer_proc(LocalPlayerTimerProc proc);
void local_player_mgr_set_close_proc(int (*close)(void *player));

/* The access table. _install_access answers the access id (101..112), or 0. */
int _install_accesses(void);
int _install_access(const LocalPlayerAccess *record);
/* The matching installed access (its use count raised), or null. */
LocalPlayerAccess *_find_access(const char *url);
void _release_access(LocalPlayerAccess *record);
/* Empties the entry of an id; answers -1. */
int _uninstall_access(int id);
/* The use count of an access of the table, -1 for another pointer. */
int local_player_access_use_count(const LocalPlayerAccess *record);

/* Memory and instance numbers. */
void *_fetch_primary_mem(const uint32_t *size);
void _release_primary_mem(void *block);
int _fetch_instance_num(void *player);
void _release_instance_num(int number);
/* Writes the players of the instances in use (room for 8) and answers how many. */
int _get_used_player_handle(void **out);
int _avplayer_get_instance_num(void);

/* Decoder devices: 0 and dev filled (name and the device's operations), or -1. */
int _fetch_hardware_dec_device(HardwareDecRequest *request, HardwareDecDev *dev);
void __release_hardware_dec_device(HardwareDecDev *dev);

#ifdef __cplusplus
}
#endif

#endif
