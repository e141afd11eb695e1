// A user's channels as the pages' public channel record (channel_records.h).
#include "channel_records.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "configure.h"
#include "dvb_sdt_property.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "service_validity.h"
#include "user_order.h"

namespace {

// The stored audio modes by code; any other code reads as the first.
constexpr const char *kAudioModes[] = {"stereo", "left", "right", "mix", "reverse"};
// Command 5 of DvbUser_invokeCommand adjusts the off-channel of the type in its last argument and
// links the bouquets of the channel in its first.
constexpr int kUserRefile = 5;
constexpr uintptr_t kMainWindow = 5, kControlVolume = 45;

bool flagOf(const UserChannel *c, uint32_t bit) { return (c->flag & bit) != 0; }

// The service's original network, transport stream and service ids; false without a service.
bool serviceIds(const UserChannel *c, uint16_t ids[3]) {
  // The three ids come back in a fixed order: ids[0] network, ids[1] transport stream, ids[2]
  // service. On false the array must not be relied on, so callers test the answer first.
  if (!c->service) return false;
  return SDTService_getProperty(c->service, SERVICE_PROP_IDS, ids) == 0;
}

// Clears the whole field, then copies at most N - 1 bytes, so the text ends in a zero byte even
// when it is cut: with N = 4 and most = 7, three bytes are copied. The source needs no terminator
// within its first `most` bytes, but it must not be null or lie inside the field.
template <size_t N>
void copyText(char (&to)[N], const char *from, size_t most) {
  std::memset(to, 0, N);
  std::memcpy(to, from, strnlen(from, std::min(most, N - 1)));
}

// The code is the name's position in kAudioModes, compared without regard to case: "Right" gives
// 2. An unknown name gives 0, the same as "stereo", so a caller cannot tell the two apart.
int audioModeCode(const char *name) {
  for (size_t i = 0; i < std::size(kAudioModes); ++i)
    if (strcasecmp(name, kAudioModes[i]) == 0) return static_cast<int>(i);
  return 0;
}

}  // namespace

// Walks the arrays in order and returns the first match, so among equal channels the one in the
// lower array wins. The result is the list's own entry, not a copy, and lasts no longer than that
// channel does.
extern "C" UserChannel *ChannelList_findRecord(ChannelList *list, const BrellianChannel *record) {
  if (!list) {
    DVBC_BREAKPOINT("[user_findChannel] error: list is NULL!!\n");
    return nullptr;
  }
  if (!record) return nullptr;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
    for (int i = 0; i < list->counts[k]; ++i) {
      UserChannel *c = list->arrays[k][i];
      if (!c) continue;
      // A channel matches by its own id (without a service) or by its number and service ids:
      // when neither its id nor its number can match, its service is not asked for its ids,
      // which keeps a lookup in a long list cheap.
      const bool sameId = record->channelId != 0 && static_cast<uint32_t>(c->channel_id) == record->channelId;
      if (!sameId && c->logic_channel != record->logicChannel) continue;
      uint16_t ids[3] = {};
      if (!serviceIds(c, ids)) {
        // Channels without a service (a vanished stream, copies of one service) look alike:
        // only the channel's own id tells them apart.
        if (sameId) return c;
        continue;
      }
      // With a service the channel's own id does not decide: the number and all three service ids
      // must agree, even when sameId is true.
      if (c->logic_channel == record->logicChannel && ids[2] == record->serviceId && ids[0] == record->onid &&
          ids[1] == record->tsid)
        return c;
    }
  return nullptr;
}

// Writes into a record the caller owns and returns 1, or returns 0 with the record untouched when
// an argument is null.
extern "C" int UserChannel_fillPublicRecord(DvbUser *user, UserChannel *c, BrellianChannel *r) {
  if (!user || !c || !r) return 0;
  uint16_t ids[3] = {};
  // Without a service the record's three ids keep what the caller left in them.
  if (serviceIds(c, ids)) {
    r->onid = ids[0];
    r->tsid = ids[1];
    r->serviceId = ids[2];
  }
  r->userChannel = c->user_channel;
  r->logicChannel = c->logic_channel;
  r->serviceType = c->type;
  r->channelId = static_cast<uint32_t>(c->channel_id);
  copyText(r->audioLanguage, c->audio_language, 7);
  r->tstvAddress = c->tstv_ip;
  r->tstvPort = c->tstv_port;
  r->statisticDuration = c->stat_duration;
  r->statisticNumber = c->stat_times;
  r->userId = user->userId;
  // Each slot goes over packed as it is: the top 4 bits and the low 12 bits have separate
  // meanings, which UserChannel_storePublicRecord takes apart again.
  std::copy(std::begin(c->favorites), std::end(c->favorites), r->favorites);
  r->contentType = static_cast<uint16_t>(c->content_type);
  // A negative level travels as its byte, -3 as 253; UserChannel_storePublicRecord casts it back
  // to int8_t.
  r->volumeComplement = static_cast<uint8_t>(c->audio_level);
  r->chroma = c->setting1;
  r->brightness = c->setting2;
  r->lock = c->lock;
  // A mode code beyond the table falls back to entry 0, so the index stays inside the array. The
  // limit of 7 is the length of "reverse", the longest name.
  copyText(r->audioModeName, kAudioModes[c->audio_mode < std::size(kAudioModes) ? c->audio_mode : 0], 7);
  // Bits 4-12 one for one, the time-shift and purchase flags one place up; the rest kept.
  constexpr uint32_t kDirect = 0x1FF0u;
  // The old flags are read before they are replaced, so the caller must pass a record whose flags
  // already hold a defined value.
  uint32_t flags = (r->flags & ~(kDirect | BRELLIAN_CHANNEL_TSTV | BRELLIAN_CHANNEL_PURCHASED)) | (c->flag & kDirect);
  if (flagOf(c, USERCHANNEL_FLAG_TSTV)) flags |= BRELLIAN_CHANNEL_TSTV;
  if (flagOf(c, USERCHANNEL_FLAG_TSTV_MODE)) flags |= BRELLIAN_CHANNEL_PURCHASED;
  r->flags = flags;
  DVBC_LOG("handle = %x pChannel->flag_tstv = %d\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)),
           flagOf(c, USERCHANNEL_FLAG_TSTV) ? 1 : 0);
  return 1;
}

// Applies a record to the channel, mostly by comparing each value and calling the list or channel
// control for those that differ. Steps that need the channel list or the order list are left out
// when the user has none, and the answer is still 1.
extern "C" int UserChannel_storePublicRecord(DvbUser *user, const BrellianChannel *r, UserChannel *c) {
  if (!user || !c || !r) return 0;
  auto *list = static_cast<ChannelList *>(user->channelList);
  const int op = DvbConfig_getOperator();
  bool changed = false;
  // The length is bounded by the field, so a name that fills it without a terminator is read
  // correctly. An empty name leaves the channel's mode as it is.
  const std::string_view modeName(r->audioModeName, strnlen(r->audioModeName, sizeof r->audioModeName));
  if (!modeName.empty())
    UserChannel_setProperty(c, USERCHANNEL_PROP_AUDIO_MODE, audioModeCode(std::string(modeName).c_str()));
  c->setting1 = r->chroma;
  c->setting2 = r->brightness;
  for (int i = 0; i < USERCHANNEL_FAVORITE_SLOTS; ++i) {
    // In a slot the top 4 bits are the favourite value and the low 12 bits a position counted from
    // 1. Going from 0x1005 to 0x2005 in slot 1 calls the list with 2 + 65536 = 65538, the slot in
    // the upper half.
    const uint16_t wanted = r->favorites[i], held = c->favorites[i];
    if (wanted == held) continue;
    if ((wanted >> 12) != (held >> 12)) {
      DVBC_LOG("favo =%d\n", wanted >> 12);
      if (list) ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SET_FAVORITE, reinterpret_cast<intptr_t>(c), (wanted >> 12) + i * 65536, 0);
    }
    // Reads the slot afresh instead of using `held`, since the list control above may have
    // rewritten it. Position 0 asks for nothing; the control counts from 0, so 5 is passed as 4.
    if ((wanted & 0xFFF) != (c->favorites[i] & 0xFFF) && (wanted & 0xFFF) != 0)
      UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_FAVORITE_POSITION, i, (wanted & 0xFFF) - 1);
  }
  // Tests the flag as it was before this record: the record's own valid bit is applied further
  // down, so a channel just becoming valid does not get its lock, hide state or number from the
  // same call.
  if (flagOf(c, USERCHANNEL_FLAG_VALID)) {
    // Channels of type 12 take a lock change under operator 11 alone.
    if (r->lock != c->lock && (op == 11 || c->type != 12)) {
      UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_LOCK, r->lock, 0);
      DVBC_LOG("user_BrellianChannelToUserChannel pChannel->serviceId = %d, pChannel->lock = %d\n", c->service_id, c->lock);
    }
    const bool hide = (r->flags & BRELLIAN_CHANNEL_HIDE) != 0;
    if (hide != flagOf(c, USERCHANNEL_FLAG_HIDE) && c->type != 12) {
      UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_HIDE, hide ? 1 : 0, 0);
      changed = true;
    }
    if (r->userChannel != c->user_channel && list)
      ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SET_USER_CHANNEL, reinterpret_cast<intptr_t>(c), r->userChannel, 0);
  }
  if (r->flags & BRELLIAN_CHANNEL_SKIP)
    c->flag |= USERCHANNEL_FLAG_SKIP;
  else
    c->flag &= ~USERCHANNEL_FLAG_SKIP;
  const bool deleted = (r->flags & BRELLIAN_CHANNEL_DELETE) != 0;
  if (deleted != flagOf(c, USERCHANNEL_FLAG_HIDE2)) {
    UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_HIDE2, deleted ? 1 : 0, 0);
    changed = true;
  }
  UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_CONTENT_TYPE, r->contentType, 0);
  const bool valid = (r->flags & BRELLIAN_CHANNEL_VALID) != 0;
  // Validity changes for a common user or under operator 31. A channel losing it first has the
  // orders for its service id and frequency deleted, then the list is told.
  if (valid != flagOf(c, USERCHANNEL_FLAG_VALID) && (DvbUser_isCommon(user) || op == 31)) {
    if (!valid && user->orderList)
      OrderList_invokeCtrl(static_cast<OrderList *>(user->orderList), ORDERS_INVOKE_DELETE_SERVICE, c->service_id,
                           static_cast<intptr_t>(c->frequency), 0);
    if (list) ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SET_AVAILABLE, reinterpret_cast<intptr_t>(c), valid ? 1 : 0, 0);
  }
  // Both sides are compared as signed values: the byte 0xFD counts as -3.
  if (static_cast<int8_t>(r->volumeComplement) != c->audio_level) {
    UserChannel_setProperty(c, USERCHANNEL_PROP_AUDIO_LEVEL, static_cast<int8_t>(r->volumeComplement));
    if (flagOf(c, USERCHANNEL_FLAG_PLAYING)) {
      const uintptr_t sample = dvbcore_avmgr_getSample(dvbcore_avmgr_getHandle(), kMainWindow, 0);
      dvbcore_avmgr_ioctl(sample, kControlVolume, r->volumeComplement);
    }
  }
  const int index = static_cast<int>(r->flags & BRELLIAN_CHANNEL_AUDIO_INDEX);
  if (index != static_cast<int>(c->flag & USERCHANNEL_FLAG_AUDIO_TRACK)) {
    // The language is copied together with a change of track index, and before the track control
    // runs.
    copyText(c->audio_language, r->audioLanguage, 7);
    UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_AUDIO_TRACK, index, 0);
  }
  // Runs last, so that the off-channel is adjusted with the hide and delete states already
  // settled.
  if (changed) DvbUser_invokeCommand(user, kUserRefile, reinterpret_cast<intptr_t>(c), 0, c->type);
  return 1;
}
