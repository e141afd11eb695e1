// What the channel list's parts share inside the module: the bouquet links of a service and
// the off-channel adjustment after channels were renumbered, moved or deleted.
#ifndef CHANNEL_LIST_INTERNAL_H
#define CHANNEL_LIST_INTERNAL_H

#include <cstdint>
#include <vector>

#include "channel_list.h"

// Drops every reference of the list's history, off-channels and navigation to a channel that
// is about to be released.
void ChannelList_forget(ChannelList *list, const UserChannel *channel);
// Takes the bouquet links of a service (its frequency within 4,096 and its id) out of the list
// and appends their bouquet ids to `ids`; the number removed.
int ChannelList_removeBouquetLinks(ChannelList *list, uint32_t frequency, uint16_t serviceId, std::vector<uint16_t> *ids);
// Links a bouquet of the DVB module to its first service that has a channel: 1, or 0 when none
// has one or the module does not know the bouquet.
int ChannelList_linkBouquet(ChannelList *list, uint16_t bouquetId);
// Links each of the channel's bouquets without a link to it; replace also takes over the links
// that name another service. 1 when a link was added or replaced.
int ChannelList_addBouquetLinks(ChannelList *list, UserChannel *channel, int replace);
// Moves the off-channel of a channel type to a channel that still stands (after channels of
// that type came, went or were renumbered).
void ChannelList_adjustOffChannel(ChannelList *list, int channelType);
// The off-channel, history, navigation and bouquet-link commands (14, 17, 44, 56 to 73): true
// with the command's answer in result, false for any other command.
bool ChannelList_offChannelCtrl(ChannelList *list, int command, intptr_t p, intptr_t valid2, intptr_t *result);

#endif
