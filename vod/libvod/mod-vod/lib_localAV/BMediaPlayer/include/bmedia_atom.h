/* Atom readers of the media library: one MP4 box or RIFF chunk header or body read from a
 * media file slot, and the slot moved over or into atoms. For network sources (URL kinds 512
 * and up) a short read means the download has not got that far yet: the MP4 readers sleep
 * 10 ms and try again, at most 100 passes for a header and 1000 for a body. A negative read
 * ends a call at once. They run on the calling player's thread and keep no state. */
#ifndef BMEDIA_ATOM_H
#define BMEDIA_ATOM_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* BMediaAtom (local_avplayer_types.h): position, size (MP4: the whole box; RIFF: the body
 * without its header) and type. */

/* The MP4 box header at atom->position: 0 (size and type 0 at the end of the file), or -1. */
int BMedia_Mpeg4_Get_Atom(int slot, BMediaAtom *atom);
/* The whole box (atom->size bytes), or its first count bytes, into buffer: 0, or -1 when the
 * box runs past the file or its bytes do not all arrive. buffer holds that many bytes. */
int BMedia_Mpeg4_Get_Atom_Content(int slot, BMediaAtom *atom, uint8_t *buffer);
int BMedia_Mpeg4_Get_Atom_Content_Part(int slot, BMediaAtom *atom, uint8_t *buffer, uint32_t count);
/* Into the box (enter) or past it; the seek's result. */
int BMedia_skip_atom(int slot, BMediaAtom *atom, int enter);

/* RIFF: the chunk header at atom->position (type big-endian, size little-endian); 0 (size and
 * type 0 after a short read), or -1 when nothing could be read. */
int BMedia_avi_get_atom(int slot, BMediaAtom *atom);
/* Header and body (size + 8 bytes) into a buffer of length bytes: 0 or -1. */
int BMedia_avi_get_atom_content(int slot, BMediaAtom *atom, uint8_t *buffer, uint32_t length);
int BMedia_avi_skip_atom(int slot, BMediaAtom *atom, int enter);

/* 8 bytes at the slot's current position, type and size big-endian; 0, or -1 (size and type
 * 0) when fewer arrive. The position is not changed. */
int BMedia_get_atom_be(int slot, BMediaAtom *atom);

#ifdef __cplusplus
}
#endif

#endif
