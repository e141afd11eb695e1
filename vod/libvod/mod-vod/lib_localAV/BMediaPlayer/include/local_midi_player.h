/* The MIDI player: Standard MIDI Files rendered by the synthesiser into 16-bit stereo PCM at
 * 32,000 Hz, one rendered stretch a block; seeks in whole seconds. The synthesiser opens its
 * configuration and instrument patches from one packed patch archive (the file at
 * LOCAL_MIDI_ARCHIVE_PATH through the storage layer). Players share the one synthesiser; its
 * calls are serialised. */
#ifndef LOCAL_MIDI_PLAYER_H
#define LOCAL_MIDI_PLAYER_H

#include <stdint.h>

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOCAL_MIDI_ARCHIVE_PATH "f:/midi/midi.cfg"
/* The synthesiser's configuration inside the archive. */
#define LOCAL_MIDI_CONFIG_NAME "timidity.cfg"
#define LOCAL_MIDI_RATE 32000
#define LOCAL_MIDI_BYTE_RATE 128000
#define LOCAL_MIDI_PCM_AREA 65424
/* Songs above this many bytes are not loaded. */
#define LOCAL_MIDI_MAX_SONG (8 * 1024 * 1024)

int local_midi_player_probe(void *file, void *buffer, uint32_t length);
void *local_midi_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_midi_player_destroy(void *handle);
int local_midi_player_reset(void *handle);
int local_midi_player_setspeed(void *handle, int speed);
int local_midi_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_midi_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_midi_player_iframe_getprev(void *handle, uint32_t ms);
LocalMediaBlock *local_midi_player_block_getdata(void *handle);
int local_midi_player_getinfo(void *handle, LocalAvInfo *out);
int local_midi_player_net_seekto(void *handle, uint32_t ms, int flag);
int local_midi_player_seek_iframe_pos(void *handle);
const LocalFormatPlayer *local_midi_player_ops(void);

/* ---- The packed patch archive ----
 * A 4,096-byte header: the entry count N (1..500), then N pairs {name hash, start offset}, all
 * big-endian; entry i runs from its start to the next entry's (the last to the archive's end). */
typedef struct MidiResFile MidiResFile;
/* Maps the archive's header: 0, or -1 (cannot open, short header, bad count or offsets; the
 * table is then empty and every lookup fails). */
int midi_cfgs_init(const char *archive_path);
void midi_cfgs_exit(void);
uint32_t midi_name_hash(const void *bytes, int length);
/* The archive entry of a path ("\" read as "/"), or null. */
MidiResFile *midi_try_open(const char *path);
/* The synthesiser's file opening: the name itself, then the directories of the path list
 * (latest first); null for a null or empty name or when nothing opens. */
MidiResFile *midi_open_file(const char *name, int unused1, int unused2);
/* Adds a directory to the path list (at most 16 are kept). */
void midi_add_path(const char *directory);
void midi_clear_paths(void);
/* Reads up to length bytes of the entry; 0 at its end. */
int midi_res_read(MidiResFile *file, void *buffer, int length);
uint32_t midi_res_size(const MidiResFile *file);
void midi_res_close(MidiResFile *file);

#ifdef __cplusplus
}
#endif

#endif
