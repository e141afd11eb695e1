/* "dvb_offchannel", the file of the global volume, audio mode and mute and of each user's
 * off-channel record (compress_file.h, quick area): version 27 (1), volume x 256 + audio mode
 * (2), mute (1), the user count (1), then per user its id (1) and its list's off-channel record
 * (ChannelList_saveOffChannel). Multi-byte values little-endian. */
#ifndef OFFCHANNEL_FILE_H
#define OFFCHANNEL_FILE_H

#include <stdint.h>

#include "channel_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OFFCHANNEL_FILE_NAME "dvb_offchannel"
#define OFFCHANNEL_FILE_VERSION 27

typedef struct OffChannelFileHead {
  uint8_t volume;
  uint8_t audioMode;
  uint8_t mute;
} OffChannelFileHead;

/* The list of the user of `id` (null: that record is read past). */
typedef ChannelList *(*OffChannelListOf)(void *context, int id);

/* Writes the file: the head, then for each of the `count` ids the record of the list listOf
 * gives; an id without a list (a user whose lists are not loaded) keeps its record of the file
 * in place, or gets the record of an empty list. 1 when the file was written whole, else 0
 * (the old file then stays). */
int OffChannelFile_write(const OffChannelFileHead *head, const uint8_t *ids, int count, OffChannelListOf listOf,
                         void *context);
/* Reads the file for the user `only` (0: every user): the head into *head, and each record into
 * the list listOf gives for its id when only is 0 or that id; the others, and records of ids
 * without a list, are read past with `skipper` (any list: a skip leaves it untouched). Stops
 * after `only`'s record, at a short record or without a skipper. -1 when there is no file or
 * it is of another version (head untouched), else the result of the last record applied
 * (ChannelList_readOffChannel), 0 when none was. */
int OffChannelFile_read(int only, OffChannelFileHead *head, OffChannelListOf listOf, void *context, ChannelList *skipper);

#ifdef __cplusplus
}
#endif

#endif
