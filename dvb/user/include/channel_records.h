/* The user's channels as the pages' public channel record (BrellianChannel,
 * dvbc_user_records.h): a channel copied into a record, a record written back into its
 * channel, and the channel of a list a record stands for. Same threads as the channel list. */
#ifndef CHANNEL_RECORDS_H
#define CHANNEL_RECORDS_H

#include "channel_list.h"
#include "dvb_user.h"
#include "dvbc_user_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The channel a record stands for, walking the ten arrays in order: a channel with a service
 * by its logical number, service id and the service's network and stream ids; a channel
 * without a service only by the record's channelId (several such channels are told apart).
 * Null for a null list (logged as a breakpoint) or record, or when none matches. */
UserChannel *ChannelList_findRecord(ChannelList *list, const BrellianChannel *record);
/* Fills the record from the channel (ids from its service when it has one); the audio index,
 * karaoke bit and reserved areas keep the record's values. 1, or 0 for null. */
int UserChannel_fillPublicRecord(DvbUser *user, UserChannel *channel, BrellianChannel *record);
/* Writes the record into the channel: audio mode, picture settings, favourites, lock, hide and
 * number (valid channels; a data-broadcast channel keeps lock and hide, unless operator 11
 * for the lock), skip, delete mark, content type, validity, volume and audio stream. 1, or 0
 * for null. */
int UserChannel_storePublicRecord(DvbUser *user, const BrellianChannel *record, UserChannel *channel);

#ifdef __cplusplus
}
#endif

#endif
