// What the channel fuzz targets stand in for the SI engine, the DVB module, the sort types and
// the users: plain channel records of the pool that keep no service, by-type lists whose type
// picks one of the ten arrays, and nothing that matches or links. Included once per target.
#ifndef CHANNEL_FUZZ_STUBS_H
#define CHANNEL_FUZZ_STUBS_H

#include <cstdint>

#include "channel_list.h"
#include "channel_sort.h"
#include "dvb_user.h"
#include "dvbcore_mem.h"
#include "user_channel.h"
#include "usr_chunk.h"

extern "C" {
int64_t sdk_time_getMs(void) { return 1000000; }
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
void dvbcore_breakpointAlways(const char *, long, const char *, ...) {}
int UserManager_setSaveFlag(uint32_t, int) { return 0; }
// The sort types as a by-type list sees them: the type picks one of the ten arrays.
int ChannelList_listIndex(int channelType, ChannelSortType) { return (channelType & 0xFFFF) % CHANNELLIST_ARRAYS; }
int ChannelList_indexType(int index) { return index; }
int GetFirstChannelNumber(int) { return 1; }
ChannelSortType ChannelSortType_fromKeys(uint32_t) { return 11; }
ChannelSortType ChannelSortType_derived(ChannelSortType type) { return type; }
int ChannelSortType_isByType(ChannelSortType) { return 1; }
// Plain channel records of the pool: a read makes channels without a service.
void *UserChannel_new(void *list, UsrChunk *pool, intptr_t, int, int track) {
  auto *c = static_cast<UserChannel *>(UsrChunk_alloc(pool, track));
  if (!c) return nullptr;
  c->list = static_cast<ChannelList *>(list);
  c->pool = pool;
  c->type = c->user_channel = c->logic_channel = USERCHANNEL_NONE;
  return c;
}
int UserChannel_delete(void *record) {
  auto *c = static_cast<UserChannel *>(record);
  if (!c) return 0;
  DVBC_FREE(c->channel_name);
  DVBC_FREE(c->tstv_url);
  return 1;
}
int32_t UserChannel_invokeCtrl(UserChannel *, int, intptr_t, intptr_t) { return 0; }
void UserChannel_resetUserData(UserChannel *) {}
void UserChannel_copy(UserChannel *, const UserChannel *) {}
int UserChannel_getProperty(UserChannel *, int, void *) { return 0; }
int ChannelList_typeIndex(int channelType) { return (channelType & 0xFFFF) % CHANNELLIST_ARRAYS; }
// No SI engine, DVB module or users: the read channels keep no service and nothing matches.
int ChannelList_linkModuleServices(ChannelList *, int, int) { return -1; }
int ChannelList_link(ChannelList *, int, SDTService **, int, int) { return 0; }
UserChannel *ChannelList_insert(ChannelList *, UserChannel *, int *) { return nullptr; }
int ChannelList_deleteChannel(ChannelList *, UserChannel *, int) { return 0; }
int CheckIsValidService(SDTService *, uint16_t, int) { return 0; }
int ChannelList_update(ChannelList *, int, uint32_t, uint32_t) { return 0; }
int ChannelList_ranking(ChannelList *, UserChannel **) { return 0; }
int SDTService_getProperty(SDTService *, int, void *) { return -1; }
int DvbConfig_getOperator(void) { return 0; }
int dvb_matchSearchKeyword(const char *, const char *) { return 0; }
int sdk_is_utf8(const char *, int) { return 0; }
int sdk_utf8_to_gb(char *, const char *, int) { return 0; }
intptr_t DvbUser_invokeCommand(DvbUser *, int, intptr_t, intptr_t, intptr_t) { return 0; }
}


#endif
