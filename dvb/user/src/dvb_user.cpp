// A user of the DVB user database (dvb_user.h): its defaults, properties and commands.
#include "dvb_user.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "channel_list.h"
#include "channel_list_internal.h"
#include "channel_sort.h"
#include "compress_file.h"
#include "configure.h"
#include "dvb_user_manager.h"
#include "dvbc_log.h"
#include "dvbc_user_records.h"
#include "sdk_ini.h"
#include "storage_manager.h"
#include "user_alarm.h"
#include "user_order.h"
#include "user_records.h"

namespace {

constexpr int kTextMax = DVBUSER_TEXT_SIZE - 1;

// The value starts at 0, so an item the configuration does not fill in reads as 0, which
// DvbUser_reset takes as "off".
int32_t configInt(int id) {
  int32_t value = 0;
  Configure_getValue(Configure_getApi(), id, &value);
  return value;
}

// Copies at most the field's room less the terminator; the rest of the field is cleared.
template <size_t N>
void copyText(char (&field)[N], const char *text) {
  // A null text leaves the field empty. The text must not point into the field itself, for
  // instance a pointer got from DvbUser_getProperty, as the clearing would wipe it before the
  // copy.
  std::memset(field, 0, N);
  if (text) std::memcpy(field, text, strnlen(text, N - 1));
}

// The record holds its lists as untyped pointers; these four give them their types. Any of them
// can be null, before DvbUser_reset has made the list or after DvbUser_delete.
PlaylistList *playlists(const DvbUser *me) { return static_cast<PlaylistList *>(me->playlistList); }
ChannelList *channels(const DvbUser *me) { return static_cast<ChannelList *>(me->channelList); }
AlarmList *alarms(const DvbUser *me) { return static_cast<AlarmList *>(me->alarmList); }
OrderList *orders(const DvbUser *me) { return static_cast<OrderList *>(me->orderList); }

void setFlag(DvbUser *me, uint32_t flag, bool on) { me->state = on ? (me->state | flag) : (me->state & ~flag); }
// Answers exactly 0 or 1 whatever the bit's position; setSoundFlag depends on this when it
// compares the answer with a bool.
int flag(const DvbUser *me, uint32_t f) { return (me->state & f) ? 1 : 0; }

// The administrator's password: configuration item 256 when it is a non-empty text, else the
// setting (four digits by default).
void adminPassword(DvbUser *me) {
  // The configuration hands back a text pointer in an integer. It starts as 0, so an item without
  // a value falls through to the setting.
  intptr_t item = 0;
  Configure_getValue(Configure_getApi(), 256, &item);
  const char *text = reinterpret_cast<const char *>(item);
  if (!text || !*text) text = sdk_ini_getString(DVBUSER_ADMIN_PASSWORD_KEY);
  if (!text || !*text) text = DVBUSER_ADMIN_PASSWORD_DEFAULT;
  copyText(me->password, text);
}

// A null user stands for the manager's current one. There may be none, so callers still have to
// test the result.
DvbUser *orCurrent(DvbUser *user) { return user ? user : UserManager_getCurrentUser(); }

// A sound flag set to a different value is saved at once with the user table.
// The settings store's key of the global audio mode.
constexpr char kAudioModeKey[] = "AudoMode";

void setSoundFlag(DvbUser *me, uint32_t which, intptr_t value) {
  // Setting the value already held returns before the save flag is touched, so repeated calls
  // cause no saving.
  if (flag(me, which) == (value != 0)) return;
  setFlag(me, which, value != 0);
  UserManager_setSaveFlag(1, 1);
}

}  // namespace

namespace {

// The user record in "dvb_user": every field is its own record of the file, read back with
// the same lengths. Multi-byte values are little-endian.
enum : uint16_t {
  // These values are the file format, independent of the bits in memory. Changing one makes
  // records already stored read wrongly.
  kStoredCommon = 0x8000,
  kStoredCurrent = 0x1000,
  kStoredPasswordEnable = 0x0400,
  kStoredStartLocked = 0x0200,
  kStoredMenuLocked = 0x0100,
  kStoredSoundControl = 0x0080,
  kStoredSoundModeControl = 0x0010,
  kStoredAudioLanguageControl = 0x0008
};

struct StoredFlag {
  uint16_t stored;
  uint32_t flag;
};
// writeRecord and readRecord both walk this table, so a further flag needs one row here. The
// common and current bits are absent because they are not plain state flags and are handled
// separately.
constexpr StoredFlag kStoredFlags[] = {{kStoredPasswordEnable, DVBUSER_FLAG_PASSWORD_ENABLE},
                                       {kStoredStartLocked, DVBUSER_FLAG_START_LOCKED},
                                       {kStoredMenuLocked, DVBUSER_FLAG_MENU_LOCKED},
                                       {kStoredSoundControl, DVBUSER_FLAG_SOUND_CONTROL},
                                       {kStoredSoundModeControl, DVBUSER_FLAG_SOUND_MODE_CONTROL},
                                       {kStoredAudioLanguageControl, DVBUSER_FLAG_AUDIO_LANGUAGE_CONTROL}};

// A text is stored as a length byte and its characters without a terminator: "abc" takes four
// bytes, 3 and then the letters.
void writeText(CompressFile *file, const char *text) {
  uint8_t record[DVBUSER_TEXT_SIZE];
  const size_t n = strnlen(text, DVBUSER_TEXT_SIZE - 1);
  record[0] = static_cast<uint8_t>(n);
  std::memcpy(record + 1, text, n);
  compress_file_write(file, record, static_cast<int>(n + 1));
}

// A stored text into its field: at most the field's room less the terminator; the rest of a
// longer text is read past so that the record stays aligned.
bool readText(CompressFile *file, char (&field)[DVBUSER_TEXT_SIZE]) {
  std::memset(field, 0, sizeof field);
  uint8_t n = 0;
  if (compress_file_read(file, &n, 1) != 1) return false;
  const int kept = n < DVBUSER_TEXT_SIZE - 1 ? n : DVBUSER_TEXT_SIZE - 1;
  // A text cut short by the end of the file leaves the field empty, not half filled. A length of 0
  // is a valid empty text and reads nothing more.
  if (kept > 0 && compress_file_read(file, field, kept) != kept) {
    std::memset(field, 0, sizeof field);
    return false;
  }
  // The length is one byte, so at most 255 bytes are ever left to skip and this buffer is large
  // enough. With a field of 32 bytes, a stored length of 40 would keep 31 and skip 9.
  uint8_t rest[256];
  const int skipped = n - kept;
  return skipped == 0 || compress_file_read(file, rest, skipped) == skipped;
}

// The order is a head of three bytes, language, font size, a tail of six bytes, three texts, then
// the playlists. readRecord takes the same steps with the same lengths, so the two must be changed
// together.
void writeRecord(DvbUser *me, CompressFile *file) {
  uint16_t flags = DvbUser_isCommon(me) ? kStoredCommon : 0;
  // Of the active states only "current" is kept in the file; a user in any other state is read
  // back as USER_ACTIVE_NONE.
  if (DvbUser_active(me) == USER_ACTIVE_CURRENT) flags |= kStoredCurrent;
  for (const StoredFlag &f : kStoredFlags)
    if (me->state & f.flag) flags |= f.stored;
  // The flags go low byte first: 0x8400 is written as 0x00, 0x84.
  const uint8_t head[3] = {me->userId, static_cast<uint8_t>(flags & 0xFF), static_cast<uint8_t>(flags >> 8)};
  compress_file_write(file, head, 3);
  compress_file_write(file, me->UILanguage, DVBUSER_LANGUAGE_SIZE);
  compress_file_write(file, me->fontSize, DVBUSER_FONT_SIZE);
  // Converted to unsigned first so that a negative value splits into plain bytes: -2 becomes FE FF
  // FF FF.
  const auto u = static_cast<uint32_t>(me->valueU);
  const uint8_t tail[6] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                           static_cast<uint8_t>(u >> 24), me->infoTimeout, me->UITimeout};
  compress_file_write(file, tail, 6);
  writeText(file, me->name);
  writeText(file, me->password);
  writeText(file, me->code);
  PlaylistList_invokeCtrl(playlists(me), PLAYLISTS_INVOKE_WRITE, reinterpret_cast<intptr_t>(file), 0, 0);
}

// 1 when the record was read whole; 0 when it ended early (the fields read so far are kept).
int readRecord(DvbUser *me, CompressFile *file) {
  // The reset comes first so that fields not reached in a record that ends early hold defaults and
  // not the previous user's values.
  DvbUser_reset(me, DVBUSER_KIND_BLANK);
  PlaylistList_invokeCtrl(playlists(me), PLAYLISTS_INVOKE_CLEAR, 0, 0, 0);
  uint8_t head[3];
  if (compress_file_read(file, head, 3) != 3) return 0;
  const auto flags = static_cast<uint16_t>(head[1] | (head[2] << 8));
  me->userId = head[0];
  me->typeFlags = (me->typeFlags & ~1u) | ((flags & kStoredCommon) ? 1u : 0u);
  me->state = (me->state & ~3u) | ((flags & kStoredCurrent) ? USER_ACTIVE_CURRENT : USER_ACTIVE_NONE);
  // Overrides the three sound and language switches that the reset above has just taken from the
  // configuration.
  for (const StoredFlag &f : kStoredFlags) setFlag(me, f.flag, (flags & f.stored) != 0);
  if (compress_file_read(file, me->UILanguage, DVBUSER_LANGUAGE_SIZE) != DVBUSER_LANGUAGE_SIZE) return 0;
  // The last byte is forced to zero, so the text ends inside its field whatever the file held.
  me->UILanguage[DVBUSER_LANGUAGE_SIZE - 1] = 0;
  if (compress_file_read(file, me->fontSize, DVBUSER_FONT_SIZE) != DVBUSER_FONT_SIZE) return 0;
  me->fontSize[DVBUSER_FONT_SIZE - 1] = 0;
  uint8_t tail[6];
  if (compress_file_read(file, tail, 6) != 6) return 0;
  // The top byte is shifted as unsigned, since a byte of 0x80 or more shifted by 24 does not fit
  // an int.
  me->valueU = static_cast<int32_t>(tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<uint32_t>(tail[3]) << 24));
  me->infoTimeout = tail[4];
  me->UITimeout = tail[5];
  // Stops at the first text that fails, because the position in the file is then no longer known
  // to match the next field. The playlists are not read in that case.
  if (!readText(file, me->name) || !readText(file, me->password) || !readText(file, me->code)) return 0;
  PlaylistList_invokeCtrl(playlists(me), PLAYLISTS_INVOKE_READ, reinterpret_cast<intptr_t>(file), 0, 0);
  return 1;
}

}  // namespace

// The low two bits of the state hold the active state, which is why other code clears them with
// ~3u before setting a new one. A null user answers 0.
extern "C" int DvbUser_active(const DvbUser *user) { return user ? static_cast<int>(user->state & 3u) : 0; }
extern "C" int DvbUser_isCommon(const DvbUser *user) { return user ? static_cast<int>(user->typeFlags & 1u) : 0; }

// Makes the lists that are still missing, resets those that exist and puts the settings back to
// their defaults. It can be run again on a user in use: the list objects stay the same.
extern "C" int DvbUser_reset(DvbUser *me, int kind) {
  if (!me) return 0;
  // Lists come from the manager's pools; without pools the pointers stay null.
  if (!me->channelList && me->pools) me->channelList = ChannelList_new(me, &me->pools->memChannel);
  if (!me->playlistList && me->pools) me->playlistList = PlaylistList_new(me, &me->pools->memPlaylist);
  if (!me->orderList && me->pools) me->orderList = OrderList_new(me, &me->pools->memOrder);
  if (!me->alarmList && me->pools) me->alarmList = AlarmList_new(me, &me->pools->memAlarm);
  if (me->channelList) ChannelList_invokeCtrl(channels(me), CHANNELS_INVOKE_INIT, kind, 0, 0);
  PlaylistList_invokeCtrl(playlists(me), PLAYLISTS_INVOKE_RESET, 0, 0, 0);
  OrderList_invokeCtrl(orders(me), ORDERS_INVOKE_RESET, 0, 0, 0);
  AlarmList_invokeCtrl(alarms(me), ALARMS_INVOKE_RESET, 0, 0, 0);
  // Clearing the low two bits also takes away the active state, so a user that was current must be
  // made current again afterwards.
  me->state &= ~(3u | DVBUSER_FLAG_P5 | DVBUSER_FLAG_PASSWORD_ENABLE | DVBUSER_FLAG_START_LOCKED |
                 DVBUSER_FLAG_MENU_LOCKED);
  setFlag(me, DVBUSER_FLAG_SOUND_CONTROL, configInt(29) != 0);
  setFlag(me, DVBUSER_FLAG_SOUND_MODE_CONTROL, configInt(30) != 0);
  setFlag(me, DVBUSER_FLAG_AUDIO_LANGUAGE_CONTROL, configInt(31) != 0);
  copyText(me->fontSize, "3");
  copyText(me->UILanguage, "chi");
  const char *code = sdk_ini_getString(DVBUSER_CHANNEL_CODE_KEY);
  copyText(me->code, code && *code ? code : DVBUSER_CHANNEL_CODE_DEFAULT);
  // An administrator gets id 1, its name and its password and is not common. A blank user gets id
  // 0 and an empty name. Any other kind is just marked common and keeps the id and name it has.
  if (kind == DVBUSER_KIND_ADMIN) {
    me->userId = 1;
    copyText(me->name, "Admin");
    me->typeFlags &= ~1u;
    adminPassword(me);
  } else if (kind == DVBUSER_KIND_BLANK) {
    me->userId = 0;
    copyText(me->name, "");
    me->typeFlags |= 1u;
  } else {
    me->typeFlags |= 1u;
  }
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.DvbUser_reset type = %d SoundControl = %d, SoundModeControl = %d, "
           "AudioLangControl = %d!\n",
           kind, flag(me, DVBUSER_FLAG_SOUND_CONTROL), flag(me, DVBUSER_FLAG_SOUND_MODE_CONTROL),
           flag(me, DVBUSER_FLAG_AUDIO_LANGUAGE_CONTROL));
  return 1;
}

// Takes a user from the pool and resets it; null when the pool gives none or when a common user is
// refused below.
extern "C" void *DvbUser_new(void *owner, UsrChunk *pool, intptr_t, int kind, int track) {
  auto *manager = static_cast<DvbUserManager *>(owner);
  auto *me = static_cast<DvbUser *>(UsrChunk_alloc(pool, track));
  if (!me) return nullptr;
  me->manager = manager;
  // Must be set before the reset, which makes the user's lists from these pools.
  me->pools = manager ? &manager->chunks : nullptr;
  DvbUser_reset(me, kind);
  if (kind != DVBUSER_KIND_COMMON) return me;
  // A common user can be made only once the manager has users and the first of them is not common,
  // that is, an administrator.
  if (!manager || manager->userCount < 1 || DvbUser_isCommon(manager->users[0])) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.DvbUser_new AdminUser error!\n");
    UsrChunk_free(pool, me, track);
    return nullptr;
  }
  // Starts at 1 to pass over the administrator. Other users held in memory are unloaded with
  // command 3 and fall back to the listed state; a current user is left alone.
  for (int i = 1; i < manager->userCount; ++i)
    if (DvbUser_active(manager->users[i]) == USER_ACTIVE_MEMORY)
      DvbUser_invokeCommand(manager->users[i], 3, 0, 0, 0);
  return me;
}

// Empties the user's lists and lets go of them. The record itself is not given back to its pool
// here.
extern "C" int DvbUser_delete(void *user) {
  auto *me = static_cast<DvbUser *>(user);
  if (!me) return 0;
  // The channel list goes with its channels, without touching the off-channels.
  if (me->channelList) ChannelList_invokeCtrl(channels(me), CHANNELS_INVOKE_DELETEALL, 0, 0, 2);
  PlaylistList_invokeCtrl(playlists(me), PLAYLISTS_INVOKE_CLEAR, 0, 0, 1);
  OrderList_invokeCtrl(orders(me), ORDERS_INVOKE_CLEAR, 0, 0, 1);
  AlarmList_invokeCtrl(alarms(me), ALARMS_INVOKE_CLEAR, 0, 0, 1);
  // With the pointers null, a later DvbUser_reset makes new lists instead of using the old ones.
  me->channelList = me->orderList = me->alarmList = me->playlistList = nullptr;
  return 1;
}

// The return value is 0 in every case, so it says nothing about success; the answer is in *out. An
// unknown id leaves *out as it was, so the caller should preset it.
extern "C" int DvbUser_getProperty(DvbUser *user, int id, intptr_t *out) {
  DvbUser *me = orCurrent(user);
  if (!me) {
    DVBC_LOG("[RAZEVA][DVBUSER]DvbUser_getProperty me is null error\n");
    return 0;
  }
  if (!out) return 0;
  switch (id) {
    case 1: *out = me->userId; break;
    // The text properties answer with a pointer into the user's record, not a copy: the text
    // changes with the user.
    case 2: *out = reinterpret_cast<intptr_t>(me->name); break;
    case 3: *out = reinterpret_cast<intptr_t>(me->password); break;
    case 4: *out = flag(me, DVBUSER_FLAG_PASSWORD_ENABLE); break;
    case 5: *out = flag(me, DVBUSER_FLAG_P5); break;
    case 6: *out = flag(me, DVBUSER_FLAG_START_LOCKED); break;
    case 7: *out = flag(me, DVBUSER_FLAG_MENU_LOCKED); break;
    case 8: *out = DvbUser_isCommon(me); break;
    case 9: *out = reinterpret_cast<intptr_t>(me->manager); break;
    // Unlike the other texts, the characters themselves are copied to where out points, so the
    // caller must provide DVBUSER_FONT_SIZE bytes there.
    case 10: std::memcpy(reinterpret_cast<char *>(out), me->fontSize, DVBUSER_FONT_SIZE); break;
    case 11: *out = flag(me, DVBUSER_FLAG_SOUND_CONTROL); break;
    case 12: *out = flag(me, DVBUSER_FLAG_SOUND_MODE_CONTROL); break;
    case 13: {
      // The audio mode belongs to the settings store and not to this user; 0 when the store has no
      // value.
      int32_t mode = 0;
      *out = StorageManager_getValue2(kAudioModeKey, &mode) ? mode : 0;
      break;
    }
    case 14: UserManager_getProperty(me->manager, USERMGR_PROP_MUTE, out); break;
    case 15: *out = reinterpret_cast<intptr_t>(me->UILanguage); break;
    case 22: DVBC_LOG("[RAZEVA][DVBUSER]DvbUser_getProperty DVBUSER_PROP_OFFCHANNEL_SPECIAL error\n "); break;
    case 24: *out = reinterpret_cast<intptr_t>(me->code); break;
    // ChannelList_update reads this value of the current user as its packed sort keys when it is
    // called without any.
    case 32: *out = me->valueU; break;
    // The channel list's answers: an empty list has no channels and no off-channels.
    case 29: {
      // The channel whose name is the text *out points to (null when none).
      const auto *name = reinterpret_cast<const char *>(*out);
      UserChannel *found = nullptr;
      // The name was taken from *out before the answer overwrites it. The comparison is exact,
      // letter case included, and the first match in array order wins; channels without a name are
      // passed over.
      if (auto *list = static_cast<ChannelList *>(me->channelList); list && name)
        for (int k = 0; k < CHANNELLIST_ARRAYS && !found; ++k)
          for (int i = 0; i < list->counts[k] && !found; ++i)
            if (UserChannel *c = list->arrays[k][i]; c && c->channel_name && std::strcmp(c->channel_name, name) == 0)
              found = c;
      *out = reinterpret_cast<intptr_t>(found);
      break;
    }
    case 18: {
      // The channel the user is on while it plays (the fake off channel first), else null.
      auto *list = static_cast<ChannelList *>(me->channelList);
      UserChannel *c = nullptr;
      if (list) c = list->fakeOffChannel && list->fakeOffChannel != list->offChannel ? list->fakeOffChannel : list->offChannel;
      *out = reinterpret_cast<intptr_t>(c && (c->flag & USERCHANNEL_FLAG_PLAYING) ? c : nullptr);
      break;
    }
    case 16: case 17: case 19: case 20: case 21: case 23: case 25: case 26: case 27: case 28:
    case 30: case 31: *out = 0; break;
    default: DVBC_LOG("[RAZEVA][DVBUSER]DvbUser_getProperty into default error\n "); break;
  }
  return 0;
}

// Returns 0 whether or not anything was set. Null texts are ignored. Apart from the two sound
// flags and the audio mode, which mark their data for saving, the user's fields change in memory
// alone.
extern "C" int DvbUser_setProperty(DvbUser *user, int id, intptr_t value) {
  DvbUser *me = orCurrent(user);
  if (!me) {
    DVBC_LOG("[RAZEVA][DVBUSER]DvbUser_setProperty me is null error\n");
    return 0;
  }
  const auto *text = reinterpret_cast<const char *>(value);
  switch (id) {
    // The id is one byte: 300 would be kept as 44.
    case 1: me->userId = static_cast<uint8_t>(value & 0xFF); break;
    case 2: if (text) copyText(me->name, text); break;
    case 3: if (text) copyText(me->password, text); break;
    case 4: setFlag(me, DVBUSER_FLAG_PASSWORD_ENABLE, value != 0); break;
    case 5: setFlag(me, DVBUSER_FLAG_P5, value != 0); break;
    case 6: setFlag(me, DVBUSER_FLAG_START_LOCKED, value != 0); break;
    case 7: setFlag(me, DVBUSER_FLAG_MENU_LOCKED, value != 0); break;
    // Takes bit 0 of the value and not its truth: 2 clears the flag.
    case 8: me->typeFlags = (me->typeFlags & ~1u) | static_cast<uint32_t>(value & 1); break;
    case 9: DVBC_LOG("[RAZEVA][DVBUSER]DvbUser_setProperty DVBUSER_PROP_USERMANAGER error\n "); break;
    case 10: if (text) copyText(me->fontSize, text); break;
    case 11: setSoundFlag(me, DVBUSER_FLAG_SOUND_CONTROL, value); break;
    case 12: setSoundFlag(me, DVBUSER_FLAG_SOUND_MODE_CONTROL, value); break;
    case 13: {
      int32_t mode = 0;
      // An equal stored mode ends here without a write or a save. A mode that was never stored is
      // written even when it is 0.
      if (StorageManager_getValue2(kAudioModeKey, &mode) && mode == value) break;
      StorageManager_setValue2(kAudioModeKey, STORAGE_TYPE_INT, value);
      UserManager_setSaveFlag(8, 0);
      break;
    }
    case 14: UserManager_setProperty(me->manager, USERMGR_PROP_MUTE, value); break;
    case 15: if (text) copyText(me->UILanguage, text); break;
    case 19: DVBC_LOG("[RAZEVA][DVBUSER]DvbUser_setProperty DVBUSER_PROP_OFFCHANNEL_NUMBER error\n "); break;
    case 21: case 25: DVBC_LOG("[RAZEVA][DVBUSER]DvbUser_setProperty DVBUSER_PROP_CHANNEL_SIZE error\n "); break;
    case 22: break;  // three channel ids, accepted with no effect
    case 23: DVBC_LOG("[RAZEVA][DVBUSER]DvbUser_setProperty DVBUSER_PROP_LASTCHANNEL_HANDLE error\n "); break;
    case 24: if (text) copyText(me->code, text); break;
    case 28: case 30: DVBC_LOG("[RAZEVA][DVBUSER]DvbUser_setProperty DVBUSER_PROP_CHANNEL_GETBY_NUMBER error\n "); break;
    // Holds sort codes packed one per byte, first code lowest, as ChannelSortType_fromKeys unpacks
    // them.
    case 32: me->valueU = static_cast<int32_t>(value); break;
    // The channel list's setters: an empty list takes nothing.
    case 16: case 17: case 18: case 20: break;
    default: DVBC_LOG("[RAZEVA][DVBUSER]DvbUser_setProperty into default error\n "); break;
  }
  return 0;
}

namespace {

// Command 16: a user leaving the current role takes its list out of it; a user becoming
// current with the check reads its off-channels when its list has none loaded (the list
// computes them when the file gives none that fits).
void setActiveState(DvbUser *me, int state, bool check) {
  // The old state is read first and replaced in the last step, so the list commands between still
  // run under the old one.
  const int was = DvbUser_active(me);
  ChannelList *list = channels(me);
  if ((state == USER_ACTIVE_LISTED || state == USER_ACTIVE_MEMORY) && was == USER_ACTIVE_CURRENT && list)
    ChannelList_invokeCtrl(list, 63, 0, 0, 0);
  // Reads the off-channels when the user was not current before and its list has none loaded; a
  // user who is already current keeps them.
  if (state == USER_ACTIVE_CURRENT && check && was != USER_ACTIVE_CURRENT && list &&
      ChannelList_invokeCtrl(list, CHANNELS_INVOKE_IS_OFFCHANNEL_LOADED, 0, 0, 0) == 0) {
    DVBC_BREAKPOINT("[RAZEVA][DVBUSER]OFFCHANNEL IS NOT LOADED, reLoad offChannel now\n");
    // An answer of 0 means the stored off-channels could not be used, and list command 58 is run
    // in their place.
    if (UserManager_invokeCtrl(me->manager, USERMGR_INVOKE_OFFCHANNEL_READ, me->userId, 0, 0) == 0)
      ChannelList_invokeCtrl(list, 58, 0, 0, 0);
  }
  // A user becoming current checks its alarms at the next tick.
  if (state == USER_ACTIVE_CURRENT) AlarmList_invokeCtrl(alarms(me), ALARMS_INVOKE_RESET, 1, 0, 0);
  // Replaces the two bits of the active state and leaves the other flags alone.
  me->state = (me->state & ~3u) | (static_cast<uint32_t>(state) & 3u);
}

// Command 20: a listed user is loaded; a loaded one reads its channel list and off-channels
// again and joins the list to the last search's services (the configured sort type) or
// re-orders it over them. 1 when run, 0 for a common user current but not the manager's.
int reloadChannels(DvbUser *me) {
  const int active = DvbUser_active(me);
  if (active == USER_ACTIVE_CURRENT && DvbUser_isCommon(me) && me != UserManager_getCurrentUser()) return 0;
  // A user that is not in memory is handed to the manager for loading, and the steps below are not
  // needed.
  if (active == USER_ACTIVE_NONE || active == USER_ACTIVE_LISTED) {
    UserManager_invokeCtrl(me->manager, USERMGR_INVOKE_USER_LOAD, reinterpret_cast<intptr_t>(me), 0, 0);
    return 1;
  }
  ChannelList *list = channels(me);
  if (!list) return 1;
  // The old channels go before the stored ones are read, so that none appears twice. The
  // off-channels follow after the channels because they are pointers to channels of this list.
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
  ChannelList_invokeCtrl(list, CHANNELS_INVOKE_READ, 0, 0, 0);
  if (UserManager_invokeCtrl(me->manager, USERMGR_INVOKE_OFFCHANNEL_READ, me->userId, 0, 0) == 0)
    ChannelList_invokeCtrl(list, 58, 0, 0, 0);
  // The configured sort type needs no new order, so the channels are just joined to the services.
  // Any other type goes through an update with mode 7 and no keys, where the list chooses its sort
  // type again.
  if (ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_SORTTYPE, 0, 0, 0) == ChannelSortType_fromKeys(0))
    ChannelList_linkModuleServices(list, 1, 0);
  else
    ChannelList_invokeCtrl(list, CHANNELS_INVOKE_UPDATE, 7, 0, 0);
  return 1;
}

}  // namespace

// One entry for the user's commands; what a, b, c and the answer mean depends on the command. A
// null user stands for the current one. 0 is also the answer to an unknown command, so it does not
// always mean failure.
extern "C" intptr_t DvbUser_invokeCommand(DvbUser *user, int command, intptr_t a, intptr_t b, intptr_t c) {
  DvbUser *me = orCurrent(user);
  if (!me) {
    DVBC_BREAKPOINT("[DvbUser_invokeCtrl]me == NULL\n");
    return 0;
  }
  switch (command) {
    case 1: return a ? readRecord(me, reinterpret_cast<CompressFile *>(a)) : 0;
    case 2:
      if (!a) return 0;
      writeRecord(me, reinterpret_cast<CompressFile *>(a));
      return 1;
    case 3:  // unload: the lists are emptied, the record stays listed
      if (me->channelList) ChannelList_invokeCtrl(channels(me), CHANNELS_INVOKE_DELETEALL, 0, 0, 0);
      PlaylistList_invokeCtrl(playlists(me), PLAYLISTS_INVOKE_CLEAR, 0, 0, 0);
      OrderList_invokeCtrl(orders(me), ORDERS_INVOKE_CLEAR, 0, 0, 0);
      AlarmList_invokeCtrl(alarms(me), ALARMS_INVOKE_CLEAR, 0, 0, 0);
      // The listed state is what command 20 later recognises as "not loaded", so it then has the
      // manager load the user again.
      me->state = (me->state & ~3u) | USER_ACTIVE_LISTED;
      return 1;
    case 5: {
      // The off-channel of a type adjusted, and the bouquets of the channel's service linked.
      if (!me->channelList) return 1;
      // The type is cut to 16 bits, which still holds 0xFFFE, the largest type in the channel sort
      // table.
      ChannelList_adjustOffChannel(channels(me), static_cast<uint16_t>(c));
      if (auto *channel = reinterpret_cast<UserChannel *>(a)) {
        uint16_t ids[256];
        // ids[0] holds the count, so 255 ids at most fit after it. The cap keeps the loop inside
        // the array even if the function reports more.
        const int n = std::min(UserChannel_bouquetIds(channel, ids, 256), 255);  // the count, then the ids
        for (int i = 1; i <= n; ++i) ChannelList_linkBouquet(channels(me), ids[i]);
      }
      return 1;
    }
    case 10: return reinterpret_cast<intptr_t>(me->channelList);
    case 11: return DvbUser_active(me);
    case 12: return me->infoTimeout;
    case 13: return flag(me, DVBUSER_FLAG_AUDIO_LANGUAGE_CONTROL);
    case 14: return me->UITimeout;
    case 16: setActiveState(me, static_cast<int>(a), b != 0); return 1;
    // Timeouts are one byte: 256 would be kept as 0. The same holds for command 19.
    case 17: me->infoTimeout = static_cast<uint8_t>(a & 0xFF); return 0;
    case 18: setFlag(me, DVBUSER_FLAG_AUDIO_LANGUAGE_CONTROL, a != 0); return 0;
    case 19: me->UITimeout = static_cast<uint8_t>(a & 0xFF); return 0;
    case 20: return reloadChannels(me);
    case 21: {
      // The channels re-ordered over the last search's services, by the sort codes b points to
      // (ended by 0; the first four taken), or without codes by the user's own sort order.
      uint32_t keys = 0;
      // The first code goes to the lowest byte: the codes 1, 4, 0 give 0x0401, which
      // ChannelSortType_fromKeys takes apart in the same order. Codes are cut to one byte, and
      // without codes the keys stay 0.
      if (const auto *codes = reinterpret_cast<const int32_t *>(b))
        for (int i = 0; i < 4 && codes[i] != 0; ++i) keys |= static_cast<uint32_t>(codes[i] & 0xFF) << (8 * i);
      if (me->channelList) ChannelList_invokeCtrl(channels(me), CHANNELS_INVOKE_UPDATE, 7, 0, keys);
      return 1;
    }
    case 22: {
      // Takes over another user's channels (a merge into this user's list).
      auto *other = reinterpret_cast<DvbUser *>(a);
      // Merging a user with itself is refused, as is a merge in which either side has no channel
      // list.
      if (!other || other == me || !me->channelList || !other->channelList) return 0;
      return ChannelList_invokeCtrl(channels(me), CHANNELS_INVOKE_UNIFY, reinterpret_cast<intptr_t>(other->channelList),
                                    DvbUser_isCommon(other) ? 0 : 1, 0);
    }
    // Commands 23 to 26 pass a command on to one of the lists: a is the list's own command number,
    // b and c are its arguments, and the list's answer is returned.
    case 23: return me->channelList ? ChannelList_invokeCtrl(channels(me), static_cast<int>(a), b, c, 0) : 0;
    case 24: return OrderList_invokeCtrl(orders(me), static_cast<int>(a), b, c, 0);
    case 25: return AlarmList_invokeCtrl(alarms(me), static_cast<int>(a), b, c, 0);
    case 26: return PlaylistList_invokeCtrl(playlists(me), static_cast<int>(a), b, c, 0);
    default: return 0;
  }
}

// Type 0 is a tick. Type 1 carries a sub-kind: with 2 the channel list may bring forward the wake
// time that value points to, with 3 it moves its last tick back by value. Other types are dropped.
extern "C" int DvbUser_procEvent(DvbUser *me, int type, int sub, intptr_t value) {
  if (!me || (type != 0 && type != 1)) return 0;
  OrderList_procEvent(orders(me), type, sub, value);
  AlarmList_procEvent(alarms(me), type, sub, value);
  // The channel list's statistics: a tick carries the millisecond clock as its kind.
  if (me->channelList)
    ChannelList_onTimer(channels(me), type, type == 0 ? static_cast<int>(static_cast<uint32_t>(value)) : sub, value);
  return 0;
}

namespace {

// Copies a record's text into a user's field when it is not empty and differs from the stored
// one. Names and settings compare without regard to case; passwords compare exactly, so a
// change only in letter case takes effect.
template <size_t N, size_t M>
void storeText(char (&field)[N], const char (&text)[M], bool exact) {
  // Record texts may fill their field without a terminator; the bounded copy adds the one that
  // strcasecmp needs.
  const std::string given(text, strnlen(text, M));
  // An empty text means "no change", so a record cannot clear a field.
  if (given.empty()) return;
  const std::string stored(field, strnlen(field, N));
  // A stored "chi" and a given "CHI" count as the same when exact is false, and the stored
  // spelling stays.
  const bool same = exact ? given == stored : strcasecmp(given.c_str(), stored.c_str()) == 0;
  if (!same) copyText(field, given.c_str());
}

template <size_t N, size_t M>
void fillText(char (&field)[N], const char (&text)[M]) {
  // Copies one byte less than the shorter of the two fields: from 32 bytes into 16 at most 15 are
  // taken, which leaves the terminator.
  std::memset(field, 0, N);
  std::memcpy(field, text, strnlen(text, std::min(N, M) - 1));
}

// Each row pairs a record bit with the user's state bit. DvbUser_storePublicRecord does not use
// the table, since its two sound flags have to pass through setSoundFlag.
constexpr uint32_t kRecordFlagsFromUser[][2] = {
    {DVB_USER_FLAG_P5, DVBUSER_FLAG_P5},
    {DVB_USER_PASSWORD_ENABLE, DVBUSER_FLAG_PASSWORD_ENABLE},
    {DVB_USER_START_LOCKED, DVBUSER_FLAG_START_LOCKED},
    {DVB_USER_MENU_LOCKED, DVBUSER_FLAG_MENU_LOCKED},
    {DVB_USER_SOUND_CONTROL, DVBUSER_FLAG_SOUND_CONTROL},
    {DVB_USER_SOUND_MODE_CONTROL, DVBUSER_FLAG_SOUND_MODE_CONTROL},
    {DVB_USER_AUDIO_LANGUAGE_CONTROL, DVBUSER_FLAG_AUDIO_LANGUAGE_CONTROL},
};

}  // namespace

extern "C" int DvbUser_fillPublicRecord(DvbUser *me, DvbUserRecord *record) {
  if (!me || !record) return 0;
  fillText(record->name, me->name);
  fillText(record->password, me->password);
  fillText(record->channelPassword, me->code);
  fillText(record->fontSize, me->fontSize);
  fillText(record->uiLanguage, me->UILanguage);
  record->id = me->userId;
  record->infoTimeout = me->infoTimeout;
  record->uiTimeout = me->UITimeout;
  // These three bits are kept from the caller's record, so its flags must be defined on entry. The
  // conflict and unlock bits are replaced below when the matching list exists; the subtitle bit
  // passes through.
  uint32_t flags = record->flags & (DVB_USER_SUBTITLE_LANGUAGE_CONTROL | DVB_USER_CHANNEL_UNLOCK_RULE |
                                    DVB_USER_CONFLICT_CONDITION);
  if (AlarmList *a = alarms(me)) {
    for (int t = 0; t < DVB_USER_CONFLICT_TYPES; ++t) record->conflictTimes[t] = static_cast<int32_t>(a->conflictTimes[t]);
    std::memcpy(record->conflictTypes, a->conflictTypes, sizeof record->conflictTypes);
    flags = (flags & ~DVB_USER_CONFLICT_CONDITION) | ((a->flags & 1u) ? DVB_USER_CONFLICT_CONDITION : 0);
  }
  if (OrderList *o = orders(me)) {
    record->conflictInterval = static_cast<uint32_t>(o->conflictInterval);
    record->advanceRemind = static_cast<uint32_t>(o->advanceRemind);
    record->deleteTimeout = static_cast<uint32_t>(o->keepTime);
  }
  if (ChannelList *c = channels(me)) {
    // Masked to two bits, so a larger answer cannot spill into the flags next to the unlock rule.
    const auto rule = static_cast<uint32_t>(ChannelList_invokeCtrl(c, CHANNELS_INVOKE_GET_MODE, 0, 0, 0) & 3);
    flags = (flags & ~DVB_USER_CHANNEL_UNLOCK_RULE) | (rule << DVB_USER_CHANNEL_UNLOCK_SHIFT);
  }
  flags = DvbUser_isCommon(me) ? (flags | DVB_USER_COMMON) : (flags & ~DVB_USER_COMMON);
  for (const auto &pair : kRecordFlagsFromUser) flags = (me->state & pair[1]) ? (flags | pair[0]) : (flags & ~pair[0]);
  record->flags = flags;
  return 1;
}

// The counterpart of DvbUser_fillPublicRecord. The record's id and its common bit are not taken
// over, so the user keeps its identity and kind. Parts that belong to a missing list are skipped.
extern "C" int DvbUser_storePublicRecord(DvbUser *me, const DvbUserRecord *record) {
  if (!me || !record) return 0;
  storeText(me->name, record->name, false);
  storeText(me->password, record->password, true);
  storeText(me->code, record->channelPassword, true);
  storeText(me->fontSize, record->fontSize, false);
  storeText(me->UILanguage, record->uiLanguage, false);
  // Unlike the texts, the timeouts have no "no change" value: a 0 in the record is stored.
  me->infoTimeout = record->infoTimeout;
  me->UITimeout = record->uiTimeout;
  if (AlarmList *a = alarms(me)) {
    bool differs = false;
    // One differing time is enough to copy the whole row of times.
    for (int t = 0; t < DVB_USER_CONFLICT_TYPES && !differs; ++t) differs = a->conflictTimes[t] != record->conflictTimes[t];
    if (differs)
      for (int t = 0; t < DVB_USER_CONFLICT_TYPES; ++t) a->conflictTimes[t] = record->conflictTimes[t];
    std::memcpy(a->conflictTypes, record->conflictTypes, sizeof a->conflictTypes);
    a->flags = (record->flags & DVB_USER_CONFLICT_CONDITION) ? (a->flags | 1u) : (a->flags & ~1u);
  }
  if (OrderList *o = orders(me)) {
    // The record carries unsigned 32-bit values; they are widened here to the order list's 64-bit
    // fields.
    o->conflictInterval = static_cast<int64_t>(record->conflictInterval);
    o->advanceRemind = static_cast<int64_t>(record->advanceRemind);
    o->keepTime = static_cast<int32_t>(record->deleteTimeout);
  }
  if (ChannelList *c = channels(me))
    ChannelList_invokeCtrl(c, CHANNELS_INVOKE_SET_MODE,
                           static_cast<int>((record->flags & DVB_USER_CHANNEL_UNLOCK_RULE) >> DVB_USER_CHANNEL_UNLOCK_SHIFT), 0, 0);
  setFlag(me, DVBUSER_FLAG_PASSWORD_ENABLE, (record->flags & DVB_USER_PASSWORD_ENABLE) != 0);
  setFlag(me, DVBUSER_FLAG_START_LOCKED, (record->flags & DVB_USER_START_LOCKED) != 0);
  setFlag(me, DVBUSER_FLAG_MENU_LOCKED, (record->flags & DVB_USER_MENU_LOCKED) != 0);
  setFlag(me, DVBUSER_FLAG_AUDIO_LANGUAGE_CONTROL, (record->flags & DVB_USER_AUDIO_LANGUAGE_CONTROL) != 0);
  // These two go through setSoundFlag, so that a real change marks the user table for saving; the
  // flags above are set without that.
  setSoundFlag(me, DVBUSER_FLAG_SOUND_CONTROL, (record->flags & DVB_USER_SOUND_CONTROL) ? 1 : 0);
  setSoundFlag(me, DVBUSER_FLAG_SOUND_MODE_CONTROL, (record->flags & DVB_USER_SOUND_MODE_CONTROL) ? 1 : 0);
  return 1;
}
