// The user manager of the DVB user database (dvb_user_manager.h).
#include "dvb_user_manager.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app_search.h"
#include "channel_list.h"
#include "compress_file.h"
#include "configure.h"
#include "dvb_record_io.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbc_neighbours.h"
#include "dvbcore_mem.h"
#include "offchannel_file.h"
#include "sdk_file.h"
#include "sdk_ini_ms.h"
#include "storage_manager.h"
#include "user_channel.h"
#include "user_alarm.h"
#include "user_order.h"
#include "user_records.h"
#include "user_save_set.h"

namespace {

// The registered manager. It is made and deleted by the DVB core's start and stop and read
// under the dvbcore lock; atomic so that a reader on another thread sees it whole.
std::atomic<DvbUserManager *> g_manager{nullptr};

DvbUserManager *orRegistered(DvbUserManager *manager) { return manager ? manager : g_manager.load(); }

intptr_t appSearch(DvbUserManager *me, int command, intptr_t a = 0, intptr_t b = 0) {
  return AppSearchMgr_invokeCtrl(static_cast<AppSearchMgr *>(me->appSearch), command, a, b, 0);
}

// The box-wide lists into the configuration: the segments (items 172, 171) and the application
// delivery (173 to 175).
void publishAppSearch(DvbUserManager *me) {
  appSearch(me, SEARCHMGR_INVOKE_SEGMENT_PUBLISH);
  appSearch(me, SEARCHMGR_INVOKE_APPDELIVERY_PUBLISH);
}

int32_t configInt(int id) {
  int32_t value = 0;
  Configure_getValue(Configure_getApi(), id, &value);
  return value;
}

int maxUsers(const DvbUserManager *me) { return me->chunks.memUser.max_array_element; }

void unload(DvbUser *user) { DvbUser_invokeCommand(user, 3, 0, 0, 0); }

void freeUser(DvbUserManager *me, DvbUser *user) { me->chunks.memUser.free(&me->chunks.memUser, user, 0); }

int indexOf(const DvbUserManager *me, const DvbUser *user) {
  for (int i = 0; user && i < me->userCount; ++i)
    if (me->users[i] == user) return i;
  return -1;
}

DvbUser *byName(const DvbUserManager *me, const char *name) {
  for (int i = 0; name && i < me->userCount; ++i)
    if (strcasecmp(me->users[i]->name, name) == 0) return me->users[i];
  return nullptr;
}

bool currentIsAdmin(const DvbUserManager *me) { return me->currentUser && !DvbUser_isCommon(me->currentUser); }

// Frees every user and empties the array.
void freeAllUsers(DvbUserManager *me) {
  me->currentUser = nullptr;
  for (int i = 0; i < me->userCount; ++i) freeUser(me, me->users[i]);
  me->userCount = 0;
}

constexpr uint8_t kSaveVersion = 27;  // USERMGR_SAVE_SERSION
// The AV manager's audio sample (window type 5) and its mute control.
constexpr uintptr_t kAudioSampleType = 5;
constexpr uintptr_t kAvMute = 42;
constexpr char kUserFile[] = "dvb_user";

void putU32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getU32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The deliveries and settings after the version and count bytes.
constexpr int kHeaderFields = 4 + 4 + 1 + 4 + 4 + 1 + 4 + 4 + 4 + 4;

void encodeHeader(const DvbUserManager *me, uint8_t (&h)[kHeaderFields]) {
  putU32(h, me->mainFrequency);
  putU32(h + 4, me->mainSymbolRate);
  h[8] = me->mainModulation;
  putU32(h + 9, me->secondFrequency);
  putU32(h + 13, me->secondSymbolRate);
  h[17] = me->secondModulation;
  putU32(h + 18, static_cast<uint32_t>(me->cfg13));
  putU32(h + 22, static_cast<uint32_t>(me->cfg12));
  uint32_t bits = 0;
  std::memcpy(&bits, &me->cfg11, 4);
  putU32(h + 26, bits);
  putU32(h + 30, static_cast<uint32_t>(me->cfg12Set));
}

void decodeHeader(DvbUserManager *me, const uint8_t (&h)[kHeaderFields]) {
  me->mainFrequency = getU32(h);
  me->mainSymbolRate = getU32(h + 4);
  me->mainModulation = h[8];
  me->secondFrequency = getU32(h + 9);
  me->secondSymbolRate = getU32(h + 13);
  me->secondModulation = h[17];
  me->cfg13 = static_cast<int32_t>(getU32(h + 18));
  me->cfg12 = static_cast<int32_t>(getU32(h + 22));
  const uint32_t bits = getU32(h + 26);
  std::memcpy(&me->cfg11, &bits, 4);
  me->cfg12Set = static_cast<int32_t>(getU32(h + 30));
}

DvbUser *byId(const DvbUserManager *me, int id) {
  for (int i = 0; i < me->userCount; ++i)
    if (me->users[i]->userId == id) return me->users[i];
  return nullptr;
}

void setActive(DvbUser *user, int state) { DvbUser_invokeCommand(user, 16, state, 0, 0); }

constexpr char kOffChannelFile[] = OFFCHANNEL_FILE_NAME;

ChannelList *channelsOf(const DvbUser *user) { return user ? static_cast<ChannelList *>(user->channelList) : nullptr; }

int32_t storedInt(const char *name) {
  int32_t value = 0;
  return StorageManager_getValue2(name, &value) ? value : 0;
}

ChannelList *listOfId(void *manager, int id) { return channelsOf(byId(static_cast<DvbUserManager *>(manager), id)); }

// The list of a loaded user; a listed user's list is empty and its record of the file stands.
ChannelList *loadedListOfId(void *manager, int id) {
  DvbUser *user = byId(static_cast<DvbUserManager *>(manager), id);
  const int active = user ? DvbUser_active(user) : USER_ACTIVE_NONE;
  return active == USER_ACTIVE_MEMORY || active == USER_ACTIVE_CURRENT ? channelsOf(user) : nullptr;
}

// Writes "dvb_offchannel" (command 14): the settings store's volume and audio mode as they are
// now, the mute state and every user's off-channel record. The users written, or -1 when the
// file could not be written.
int saveOffChannel(DvbUserManager *me) {
  const OffChannelFileHead head{static_cast<uint8_t>(storedInt("Volume")), static_cast<uint8_t>(storedInt("AudoMode")),
                                static_cast<uint8_t>((me->state & USERMGR_STATE_MUTE) ? 1 : 0)};
  uint8_t ids[256];
  for (int i = 0; i < me->userCount; ++i) ids[i] = me->users[i]->userId;
  return OffChannelFile_write(&head, ids, me->userCount, loadedListOfId, me) ? me->userCount : -1;
}

// Reads "dvb_offchannel" (command 15) for user `only`, or for every user when 0: the volume
// and audio mode once (the volume state goes to 1), the mute state, and each record into the
// user of its id. The result of the last record applied, 0 when none.
int readOffChannel(DvbUserManager *me, int only) {
  OffChannelFileHead head{};
  const int result =
      OffChannelFile_read(only, &head, listOfId, me, me->userCount > 0 ? channelsOf(me->users[0]) : nullptr);
  if (result < 0) return 0;
  if ((me->state & USERMGR_STATE_VOLUME_MASK) == 0) {
    me->savedVolume = head.volume;
    me->savedAudioMode = head.audioMode;
    me->state = (me->state & ~static_cast<uint32_t>(USERMGR_STATE_VOLUME_MASK)) | 1u;
  }
  me->state = head.mute ? (me->state | USERMGR_STATE_MUTE) : (me->state & ~static_cast<uint32_t>(USERMGR_STATE_MUTE));
  return result;
}

// Writes "dvb_user"; true when the file was replaced whole.
bool saveUsers(DvbUserManager *me) {
  CompressFile *file = compress_file_open(kUserFile, "w", 1, 0);
  if (!file) return false;
  const uint8_t start[2] = {kSaveVersion, static_cast<uint8_t>(me->userCount & 0xFF)};
  compress_file_write(file, start, 2);
  uint8_t header[kHeaderFields];
  encodeHeader(me, header);
  compress_file_write(file, header, kHeaderFields);
  uint8_t ids[256];
  for (int i = 0; i < me->userCount; ++i) ids[i] = me->users[i]->userId;
  if (me->userCount > 0) compress_file_write(file, ids, me->userCount);
  for (int i = 0; i < me->userCount; ++i) {
    const uint8_t entry[2] = {me->users[i]->userId, static_cast<uint8_t>(DvbUser_active(me->users[i]))};
    compress_file_write(file, entry, 2);
    DvbUser_invokeCommand(me->users[i], 2, reinterpret_cast<intptr_t>(file), 0, 0);
  }
  return compress_file_close(file) == 1;
}

// A user of kind `kind` from the pool, untracked, or null.
DvbUser *newUser(DvbUserManager *me, int kind) {
  return static_cast<DvbUser *>(DvbUser_new(me, &me->chunks.memUser, 0, kind, 0));
}

// Lists the stored ids (full read): each becomes a listed user. An id outside 1..max, or one
// listed already, is skipped; the administrator is kept at index 0.
void listIds(DvbUserManager *me, const uint8_t *ids, int count) {
  for (int i = 0; i < count; ++i) {
    const int id = ids[i];
    if (id < 1 || id > maxUsers(me) || byId(me, id)) {
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.DvbUserManager_read user id %d skipped\n", id);
      continue;
    }
    DvbUser *user = newUser(me, DVBUSER_KIND_BLANK);
    if (!user) break;
    user->userId = static_cast<uint8_t>(id);
    setActive(user, USER_ACTIVE_LISTED);
    if (id == 1) {
      std::memmove(me->users + 1, me->users, sizeof(DvbUser *) * static_cast<size_t>(me->userCount));
      me->users[0] = user;
    } else {
      me->users[me->userCount] = user;
    }
    ++me->userCount;
  }
}

// Reads "dvb_user": the number of users read (0 for a missing, foreign or rejected file).
int readUsers(DvbUserManager *me, int selectId, bool full) {
  CompressFile *file = compress_file_open(kUserFile, "r", 1, 0);
  if (!file) {
    DVBC_BREAKPOINT("[RAZEVA][DVBUSER]UserChannel.DvbUserManager_read open file failed!!!\n");
    return 0;
  }
  uint8_t start[2] = {0, 0};
  if (compress_file_read(file, start, 2) != 2 || start[0] != kSaveVersion) {
    DVBC_BREAKPOINT("[RAZEVA][DVBUSER]UserChannel.DvbUserManager_read file USERMGR_SAVE_SERSION wrong!!!!!\n");
    compress_file_close(file);
    return 0;
  }
  const int count = start[1];
  if (count > maxUsers(me)) {
    DVBC_BREAKPOINT("[RAZEVA][DVBUSER]UserChannel.DvbUserManager_read userSize wrong!! read:%d maxUsers:%d\n", count,
                    maxUsers(me));
    compress_file_close(file);
    return 0;
  }
  uint8_t header[kHeaderFields];
  uint8_t ids[256];
  if (compress_file_read(file, header, kHeaderFields) != kHeaderFields ||
      (count > 0 && compress_file_read(file, ids, count) != count)) {
    compress_file_close(file);
    return 0;
  }
  if (full) {
    decodeHeader(me, header);
    listIds(me, ids, count);
  }
  DvbUser *scratch = newUser(me, DVBUSER_KIND_BLANK);
  bool read[256] = {};  // ids whose record was read: a repeated record is only read past
  for (int i = 0; i < count && scratch; ++i) {
    uint8_t entry[2];
    if (compress_file_read(file, entry, 2) != 2) break;
    const int id = entry[0];
    const int stored = entry[1] & 3;
    DvbUser *target = nullptr;
    int state = stored;
    if (full && id == 1) {
      target = byId(me, 1);
      if (selectId) state = id == selectId ? USER_ACTIVE_CURRENT : USER_ACTIVE_MEMORY;
    } else if (full || selectId == 0 || id == selectId) {
      target = byId(me, id);
      if (selectId || !full) state = id == selectId ? USER_ACTIVE_CURRENT : USER_ACTIVE_LISTED;
    }
    if (target && read[id]) {
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.DvbUserManager_read user id %d skipped\n", id);
      target = nullptr;
    }
    if (target) read[id] = true;
    DvbUser *into = target ? target : scratch;
    const int whole = DvbUser_invokeCommand(into, 1, reinterpret_cast<intptr_t>(file), 0, 0);
    into->userId = static_cast<uint8_t>(id);  // the entry's id, which the listing checked
    if (target) {
      target->manager = me;
      target->pools = &me->chunks;
      setActive(target, state);
    } else {
      unload(scratch);
    }
    if (!whole || (!full && target)) break;
  }
  compress_file_close(file);
  if (scratch) freeUser(me, scratch);
  // The lists of the users asked for that are loaded: their channels, then their off-channels,
  // which the list computes again when the file gives none that fits.
  for (int i = 0; i < me->userCount; ++i) {
    DvbUser *user = me->users[i];
    const int active = DvbUser_active(user);
    const bool asked = (full && (selectId == 0 || user->userId == 1)) || user->userId == selectId;
    ChannelList *list = channelsOf(user);
    if (!asked || !list || (active != USER_ACTIVE_CURRENT && active != USER_ACTIVE_MEMORY)) continue;
    ChannelList_invokeCtrl(list, CHANNELS_INVOKE_READ, 0, 0, 0);
    OrderList_invokeCtrl(static_cast<OrderList *>(user->orderList), ORDERS_INVOKE_READ, 0, 0, 0);
    AlarmList_invokeCtrl(static_cast<AlarmList *>(user->alarmList), ALARMS_INVOKE_READ, 0, 0, 0);
    if (readOffChannel(me, user->userId) == 0) ChannelList_invokeCtrl(list, 58, 0, 0, 0);
  }
  // The box-wide lists, with the administrator's data or a whole load.
  if (me->userCount > 0 && (selectId == 1 || (full && selectId == 0))) {
    appSearch(me, SEARCHMGR_INVOKE_APPDELIVERY_READ);
    appSearch(me, SEARCHMGR_INVOKE_SEGMENT_READ);
  }
  return full ? me->userCount : 1;
}

// A full load: the users of "dvb_user", or the administrator with its defaults when the file
// gives none (or gives no administrator); exactly one user is current afterwards.
void loadAll(DvbUserManager *me) {
  freeAllUsers(me);
  UserSaveSet_recover(maxUsers(me));
  readUsers(me, 0, true);
  if (me->userCount > 0 && me->users[0]->userId == 1) {
    for (int i = 0; i < me->userCount; ++i) {
      if (DvbUser_active(me->users[i]) != USER_ACTIVE_CURRENT) continue;
      if (me->currentUser) {
        setActive(me->users[i], USER_ACTIVE_MEMORY);
      } else {
        me->currentUser = me->users[i];
      }
    }
    if (!me->currentUser) {
      DVBC_BREAKPOINT("[RAZEVA][DVBUSER]UserChannel.USERMGR_INVOKE_USER_LOAD can not found currentUser to set default!\n");
      me->currentUser = me->users[0];
      setActive(me->users[0], USER_ACTIVE_CURRENT);
    }
  } else {
    freeAllUsers(me);
    DvbUser *admin = newUser(me, DVBUSER_KIND_ADMIN);
    if (admin) {
      me->users[0] = admin;
      me->currentUser = admin;
      setActive(admin, USER_ACTIVE_CURRENT);
      me->userCount = 1;
      me->saveFlags |= 0x01;
    }
  }
  me->state |= USERMGR_STATE_TIMESHIFT_PENDING;
}

bool loaded(const DvbUser *user) {
  const int active = DvbUser_active(user);
  return active == USER_ACTIVE_MEMORY || active == USER_ACTIVE_CURRENT;
}

bool saveChannels(const DvbUser *user) {
  ChannelList *list = channelsOf(user);
  return !list || ChannelList_invokeCtrl(list, CHANNELS_INVOKE_SAVE, 0, 0, 0) == 1;
}

// The files the save flags ask for, written as one set: the flags it wrote, or 0 with nothing
// replaced when one of them could not be written.
uint32_t writeFlagged(DvbUserManager *me) {
  uint32_t written = 0;
  if (me->saveFlags & USERMGR_SAVE_USERS) {
    if (!saveUsers(me)) return 0;
    written |= USERMGR_SAVE_USERS;
  }
  if (me->saveFlags & USERMGR_SAVE_OFFCHANNEL) {
    if (saveOffChannel(me) < 0) return 0;
    written |= USERMGR_SAVE_OFFCHANNEL;
  }
  if (me->saveFlags & 0x10) {
    for (int i = 0; i < me->userCount; ++i)
      if (loaded(me->users[i]) && !saveChannels(me->users[i])) return 0;
    written |= 0x10 | 0x20;
  } else if (me->saveFlags & 0x20) {
    if (!saveChannels(me->currentUser)) return 0;
    written |= 0x20;
  }
  if (me->saveFlags & 0x40) {
    for (int i = 0; i < me->userCount; ++i)
      if (loaded(me->users[i])) OrderList_invokeCtrl(static_cast<OrderList *>(me->users[i]->orderList), ORDERS_INVOKE_SAVE, 0, 0, 0);
    written |= 0x40 | 0x80;
  } else if ((me->saveFlags & 0x80) && me->currentUser) {
    OrderList_invokeCtrl(static_cast<OrderList *>(me->currentUser->orderList), ORDERS_INVOKE_SAVE, 0, 0, 0);
    written |= 0x80;
  }
  return written;
}

// Command 4 with a user: that user's record and lists read again. Before a common user, the
// first other loaded user (in array order) is unloaded, so that at most one more stays in
// memory; the current user keeps its lists. Before the administrator, the administrator itself.
// A user that is not the current one is then loaded with its off-channels checked.
void loadOne(DvbUserManager *me, DvbUser *user) {
  if (indexOf(me, user) < 0) return;
  if (DvbUser_isCommon(user)) {
    for (int i = 0; i < me->userCount; ++i)
      if (me->users[i] != me->currentUser && me->users[i] != user && DvbUser_active(me->users[i]) == USER_ACTIVE_MEMORY) {
        unload(me->users[i]);
        break;
      }
  } else {
    unload(user);
  }
  readUsers(me, user->userId, false);
  if (user != me->currentUser) DvbUser_invokeCommand(user, 16, USER_ACTIVE_MEMORY, 1, 0);
}

// Writes what the save flags ask for. A flag is cleared only when the set with its file was
// written, so a failed write is retried at the next save.
void save(DvbUserManager *me) {
  if (!(me->saveFlags & (USERMGR_SAVE_USERS | USERMGR_SAVE_OFFCHANNEL | 0xF0))) return;
  const bool own = UserSaveSet_begin() == 1;
  const uint32_t written = writeFlagged(me);
  const bool replaced = own ? (written ? UserSaveSet_commit() == 1 : (UserSaveSet_cancel(), false)) : written != 0;
  if (!replaced) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.DvbUserManager_save user files not written, kept for the next save\n");
    return;
  }
  me->saveFlags &= ~written;
}

// The pending saves and the application deliveries' or search segments' file, written as one
// set: a file that cannot be written leaves the old set (and the flags) in place.
void saveAppSearch(DvbUserManager *me, int command) {
  const bool own = UserSaveSet_begin() == 1;
  const uint32_t pending = me->saveFlags & (USERMGR_SAVE_USERS | USERMGR_SAVE_OFFCHANNEL | 0xF0);
  if (me->saveFlags) save(me);
  // A pending save that kept its flags did not write its files: none of the set is replaced.
  const bool saved = (me->saveFlags & pending) == 0;
  const int written = static_cast<int>(appSearch(
      me, command == USERMGR_INVOKE_APPDELIVERY_SAVE ? SEARCHMGR_INVOKE_APPDELIVERY_SAVE : SEARCHMGR_INVOKE_SEGMENT_SAVE));
  const int listed = static_cast<int>(appSearch(
      me, command == USERMGR_INVOKE_APPDELIVERY_SAVE ? SEARCHMGR_INVOKE_APPDELIVERY_COUNT : SEARCHMGR_INVOKE_SEGMENT_COUNT));
  if (!own) return;
  if (!saved || written != listed) {
    UserSaveSet_cancel();
  } else if (UserSaveSet_commit() == 1) {
    return;
  }
  me->saveFlags |= pending;
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.DvbUserManager_save user files not written, kept for the next save\n");
}

// Adds common user u: 1, or 0 with nothing changed.
int addUser(DvbUserManager *me, DvbUser *u, DvbUser **out) {
  if (!u || !currentIsAdmin(me) || me->userCount >= maxUsers(me) || indexOf(me, u) >= 0 || !u->name[0]) return 0;
  if (byName(me, u->name)) return 0;
  // The smallest free id from 2 upward.
  bool taken[256] = {};
  for (int i = 0; i < me->userCount; ++i) taken[me->users[i]->userId] = true;
  int id = 2;
  while (id <= maxUsers(me) && taken[id]) ++id;
  if (id > maxUsers(me)) return 0;
  u->userId = static_cast<uint8_t>(id);
  u->manager = me;
  u->pools = &me->chunks;
  for (int i = 1; i < me->userCount; ++i)
    if (DvbUser_active(me->users[i]) == USER_ACTIVE_MEMORY) unload(me->users[i]);
  DvbUser_invokeCommand(u, 16, USER_ACTIVE_MEMORY, 1, 0);
  me->users[me->userCount++] = u;
  me->chunks.memUser.untrack(&me->chunks.memUser, u);
  if (out) *out = u;
  UserManager_invokeCtrl(me, USERMGR_INVOKE_SAVE, USERMGR_SAVE_ALL, 0, 0);
  return 1;
}

// The operator whose users share the administrator's channel list (DvbOperator, item 2).
constexpr int kOperatorSharedList = 11;
int operatorCode() { return configInt(2); }

// A user's "dvb_channel_<id>", "dvb_order_<id>" and "dvb_alarm_<id>" (a later user given the
// same id starts without them).
void deleteUserFiles(int id) {
  for (const char *prefix : {"dvb_channel_", "dvb_order_", "dvb_alarm_"}) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", prefix, id);
    sdk_file_delete(name, SDK_FILE_AREA_BASE);
  }
}

// Command 7: every user's files and every common user go; the administrator is reset and the
// manager's own state is cleared. 1, or 0 when the current user is not the administrator.
int deleteAll(DvbUserManager *me) {
  if (!currentIsAdmin(me)) return 0;
  for (int i = 0; i < me->userCount; ++i) deleteUserFiles(me->users[i]->userId);
  DvbUser *admin = me->users[0];
  for (int i = 1; i < me->userCount; ++i) {
    freeUser(me, me->users[i]);
    me->users[i] = nullptr;
  }
  if (ChannelList *list = channelsOf(admin)) ChannelList_invokeCtrl(list, CHANNELS_INVOKE_RESET, 1, 0, 0);
  OrderList_invokeCtrl(static_cast<OrderList *>(admin->orderList), ORDERS_INVOKE_DELETE_BY_TYPE, 0, 0, 0);
  AlarmList_invokeCtrl(static_cast<AlarmList *>(admin->alarmList), ALARMS_INVOKE_DELETE, 0, 0, 0);
  if (admin->playlistList)
    PlaylistList_invokeCtrl(static_cast<PlaylistList *>(admin->playlistList), PLAYLISTS_INVOKE_DELETE_ALL, 1, 0, 0);
  DvbUser_reset(admin, DVBUSER_KIND_ADMIN);
  setActive(admin, USER_ACTIVE_CURRENT);
  me->currentUser = admin;
  sdk_file_delete(kUserFile, SDK_FILE_AREA_BASE);
  sdk_file_delete(kOffChannelFile, SDK_FILE_AREA_QUICK);
  me->deferredSaveMs = 0;
  me->mainFrequency = me->secondFrequency = me->mainSymbolRate = me->secondSymbolRate = 0;
  me->mainModulation = me->secondModulation = 0;
  me->state &= ~static_cast<uint32_t>(USERMGR_STATE_MUTE | USERMGR_STATE_VOLUME_MASK);
  me->state |= USERMGR_STATE_ORDER_MONITOR | USERMGR_STATE_TIMESHIFT_PENDING;
  appSearch(me, SEARCHMGR_INVOKE_APPDELIVERY_CLEAR);
  appSearch(me, SEARCHMGR_INVOKE_SEGMENT_CLEAR);
  me->userCount = 1;
  me->saveFlags = USERMGR_SAVE_ALL;
  return 1;
}

// Command 10: every user not only listed detaches its channels from the services on
// `frequency` (0: from all).
void detachServices(DvbUserManager *me, intptr_t frequency) {
  for (int i = 0; i < me->userCount; ++i)
    if (DvbUser_active(me->users[i]) != USER_ACTIVE_LISTED)
      if (ChannelList *list = channelsOf(me->users[i])) ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DETACH, frequency, 0, 0);
}

// Reads one user's record and lists (a partial read); a user that is not the current one is
// left loaded, not current.
void readOne(DvbUserManager *me, DvbUser *user) {
  readUsers(me, user->userId, false);
  if (user != me->currentUser && DvbUser_active(user) == USER_ACTIVE_CURRENT) setActive(user, USER_ACTIVE_MEMORY);
}

// Command 11: a channel-list update (mode, argument) over every user's list.
void updateAll(DvbUserManager *me, intptr_t mode, intptr_t argument) {
  if (!currentIsAdmin(me))
    DVBC_LOG("[RAZEVA][DVBUSER]DvbUserManager_invokeCtrl USERMGR_INVOKE_UPDATE_CHANNELIST ERROR\n");
  DvbUser *remembered = nullptr;
  for (int i = 1; i < me->userCount; ++i) {
    DvbUser *u = me->users[i];
    if (DvbUser_active(u) == USER_ACTIVE_LISTED) continue;
    if (DvbUser_active(u) != USER_ACTIVE_MEMORY)
      DVBC_LOG("[RAZEVA][DVBUSER]DvbUserManager_invokeCtrl activestatus != USER_ACTIVE_MEMORY ERROR\n");
    unload(u);
    remembered = me->userCount == 2 ? nullptr : u;
    break;
  }
  const bool shared = operatorCode() == kOperatorSharedList;
  for (int i = 0; i < me->userCount; ++i) {
    DvbUser *u = me->users[i];
    if (!DvbUser_isCommon(u)) {
      if (ChannelList_invokeCtrl(channelsOf(u), CHANNELS_INVOKE_UPDATE, mode, argument, 0) == 1) break;
      continue;
    }
    if (shared) continue;
    readOne(me, u);
    ChannelList_invokeCtrl(channelsOf(u), CHANNELS_INVOKE_UPDATE, mode, argument, 0);
    me->saveFlags = USERMGR_SAVE_ALL;
    save(me);
    if (me->userCount != 2) unload(u);
  }
  if (remembered && !shared) readOne(me, remembered);
}

// Command 16, at the start of a channel search: only the administrator's list stays loaded,
// forgets its channels' services and the services on `frequency` are detached. 1, or 0 when
// the current user is not the administrator.
int searchBegin(DvbUserManager *me, intptr_t frequency) {
  if (!currentIsAdmin(me)) return 0;
  for (int i = 1; i < me->userCount; ++i)
    if (DvbUser_active(me->users[i]) != USER_ACTIVE_NONE && DvbUser_active(me->users[i]) != USER_ACTIVE_LISTED)
      unload(me->users[i]);
  if (ChannelList *list = channelsOf(me->users[0])) ChannelList_invokeCtrl(list, 62, 0, 0, 0);
  UserManager_setProperty(me, USERMGR_PROP_ORDER_MONITOR, 0);
  detachServices(me, frequency);
  return 1;
}

// Deletes users[index], a common user.
int deleteAt(DvbUserManager *me, int index) {
  if (!currentIsAdmin(me) || index <= 0 || index >= me->userCount) return 0;
  DvbUser *user = me->users[index];
  if (user == me->currentUser) return 0;
  deleteUserFiles(user->userId);
  if (operatorCode() == kOperatorSharedList && me->users[0]->channelList)
    ChannelList_invokeCtrl(channelsOf(me->users[0]), CHANNELS_INVOKE_UNLOCK_USER, reinterpret_cast<intptr_t>(user), 0, 0);
  freeUser(me, user);
  std::memmove(me->users + index, me->users + index + 1, sizeof(DvbUser *) * static_cast<size_t>(me->userCount - index - 1));
  me->users[--me->userCount] = nullptr;
  me->saveFlags |= 0x01 | 0x02 | 0x04;
  return 1;
}

// The default search delivery's item (338 frequency, 339 symbol rate, 340 modulation): the
// first configured search delivery whose item 358 is set. False when none is.
bool defaultSearchDelivery(int item, uint32_t *out) {
  ConfigureApi *api = Configure_getApi();
  const int count = configInt(90);
  for (int i = 0; i < count; ++i) {
    intptr_t entry = i;  // the index in, the record out (left as it was when there is none)
    if (Configure_getValue(api, 91, &entry) != 0 || entry == 0 || entry == i) return false;
    const auto *record = reinterpret_cast<const SearchDeliveryRecord *>(entry);
    uint32_t flagged = 0;
    Configure_getSearchDeliveryValue(record, 358, &flagged);
    if (flagged) return Configure_getSearchDeliveryValue(record, item, out) == 0;
  }
  return false;
}

int deleteByName(DvbUserManager *me, const char *name) {
  DvbUser *user = byName(me, name);
  return user && DvbUser_isCommon(user) ? deleteAt(me, indexOf(me, user)) : 0;
}

void switchTo(DvbUserManager *me, DvbUser *u) {
  if (!u || u == me->currentUser || indexOf(me, u) < 0) return;
  DvbUser *current = me->currentUser;
  if (current && DvbUser_isCommon(current) == DvbUser_isCommon(u)) {
    unload(current);
  } else if (current) {
    DvbUser_invokeCommand(current, 16, USER_ACTIVE_MEMORY, 1, 0);
    if (DvbUser_isCommon(u))
      for (int i = 1; i < me->userCount; ++i)
        if (me->users[i] != u && DvbUser_active(me->users[i]) == USER_ACTIVE_MEMORY) {
          unload(me->users[i]);
          break;
        }
  }
  DvbUser_invokeCommand(u, 16, USER_ACTIVE_CURRENT, 1, 0);
  me->currentUser = u;
  me->saveFlags |= 0x01;
}

// A reference time of 0 means none: a clock that reads 0 (early after boot, or a test's
// held clock) is taken as 1 ms so that the wait or the deferred save is not lost.
int64_t referenceTime(int64_t now) { return now != 0 ? now : 1; }

constexpr int64_t kStartWaitMs = 15000;
constexpr const char *kStartWaitKey = "user-start-wait-ms";
constexpr int64_t kDeferredSaveMs = 3000;
constexpr int kVodTimeShiftList = 1510;
constexpr int kVodHandle = 11;

std::atomic<UserManagerVodSender> g_vodSender{nullptr};
std::atomic<int> g_vodAbsentLogged{0};

// Code 1510 to the "vod" module: the time-shifted TV list is fetched again. Without a "vod"
// table the call is skipped (logged once).
void askVod() {
  if (UserManagerVodSender sender = g_vodSender.load()) {
    sender(kVodTimeShiftList, 0);
    return;
  }
  const auto *vod = static_cast<const DvbVodInterface *>(DVBSI_getHandle(kVodHandle));
  if (vod && vod->handle && vod->getProperty) {
    using Operation = int (*)(uintptr_t, int, uintptr_t);
    reinterpret_cast<Operation>(vod->getProperty)(vod->handle, kVodTimeShiftList, 0);
    return;
  }
  if (!g_vodAbsentLogged.exchange(1)) DVBC_LOG("[RAZEVA][DVBUSER]no \"vod\" table: code 1510 skipped\n");
}

// The wait after the start before the first save: 15 s, or config.ini's whole number of
// milliseconds (tests shorten it), read at each use.
int64_t startWait() {
  constexpr long long kMaxMs = INT32_MAX;
  return std::min(sdk_ini_getMs(kStartWaitKey, kStartWaitMs), kMaxMs);
}

// The volume and audio mode read from "dvb_offchannel" go to the "volume" module and the
// settings store at the first tick after the load, busy or not.
void applySavedVolume(DvbUserManager *me) {
  DvbUser_applyGlobalVolume(me->savedVolume);
  StorageManager_setValue2("AudoMode", STORAGE_TYPE_INT, me->savedAudioMode);
}

void reapplyVolume(DvbUserManager *me) {
  if ((me->state & USERMGR_STATE_VOLUME_MASK) != 1) return;
  applySavedVolume(me);
  me->state = (me->state & ~static_cast<uint32_t>(USERMGR_STATE_VOLUME_MASK)) | 2u;
}

void onTimer(DvbUserManager *me, intptr_t busy) {
  reapplyVolume(me);
  if (busy) return;
  const int64_t now = sdk_time_getMs();
  if (!(me->state & USERMGR_STATE_STARTED)) {
    if (me->startWaitMs == 0) {
      me->startWaitMs = referenceTime(now);
      return;
    }
    if (now - me->startWaitMs < startWait()) return;
    me->startWaitMs = 0;
    me->state |= USERMGR_STATE_STARTED;
  }
  if (me->state & USERMGR_STATE_TIMESHIFT_PENDING) {
    askVod();
    me->state &= ~static_cast<uint32_t>(USERMGR_STATE_TIMESHIFT_PENDING);
  }
  if (me->deferredSaveMs != 0 && now - me->deferredSaveMs > kDeferredSaveMs) {
    me->deferredSaveMs = 0;
    if (me->saveFlags) {
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.onTimer system will save channel information to flash\n");
      save(me);
    }
  }
  // The current user's lists run on the tick, except while a channel search runs.
  if (me->currentUser && dvbsi_intProperty(dvbsi_siManager(), 515) == 0) DvbUser_procEvent(me->currentUser, 0, 0, now);
}

// Timer bookkeeping: sub 2 lowers the caller's wake-up time to the next due moment, sub 3
// moves the reference times back by the time that passed.
void onClock(DvbUserManager *me, int sub, intptr_t value) {
  if (sub == 2 && value) {
    auto *deadline = reinterpret_cast<int64_t *>(value);
    if (me->startWaitMs && !(me->state & USERMGR_STATE_STARTED))
      *deadline = std::min(*deadline, me->startWaitMs + startWait());
    if (me->deferredSaveMs) *deadline = std::min(*deadline, me->deferredSaveMs + kDeferredSaveMs + 1);
  } else if (sub == 3) {
    if (me->startWaitMs && !(me->state & USERMGR_STATE_STARTED)) me->startWaitMs -= value;
    if (me->deferredSaveMs) me->deferredSaveMs -= value;
  }
  if (me->currentUser) DvbUser_procEvent(me->currentUser, 1, sub, value);
}

const char *const kMemMgrErrors[3] = {"[RAZEVA][DVBUSER]undefined GET _USR_MEMMGR type!!!\n",
                                      "[RAZEVA][DVBUSER]undefined MALLOCVM _USR_MEMMGR type!!!\n",
                                      "[RAZEVA][DVBUSER]undefined FREEVM _USR_MEMMGR type!!!\n"};

// Commands 20 to 22 over the pool of memory-manager type `type`.
intptr_t memMgr(DvbUserManager *me, int command, intptr_t type, intptr_t b, intptr_t c) {
  if (type == 8) return 0;
  UsrChunk *pool = UsrChunks_get(&me->chunks, static_cast<int>(type));
  if (!pool) {
    DVBC_BREAKPOINT("%s", kMemMgrErrors[command - USERMGR_INVOKE_MEMMGR_GET]);
    return 0;
  }
  switch (command) {
    case USERMGR_INVOKE_MEMMGR_GET: return reinterpret_cast<intptr_t>(pool);
    case USERMGR_INVOKE_MEMMGR_MALLOCVM: {
      if (type == USR_MEMMGR_USER) {
        auto *user = static_cast<DvbUser *>(DvbUser_new(me, pool, 0, DVBUSER_KIND_BLANK, static_cast<int>(c)));
        if (user) DvbUser_setProperty(user, 8, b);
        return reinterpret_cast<intptr_t>(user);
      }
      if (!pool->construct) return reinterpret_cast<intptr_t>(pool->alloc(pool, static_cast<int>(c)));
      return reinterpret_cast<intptr_t>(pool->construct(nullptr, pool, b, 0, static_cast<int>(c)));
    }
    default: return pool->free(pool, reinterpret_cast<void *>(b), static_cast<int>(c));
  }
}

}  // namespace

extern "C" DvbUserManager *UserManager_create(void) {
  auto *me = static_cast<DvbUserManager *>(DVBC_CALLOC(1, sizeof(DvbUserManager)));
  if (!me) return nullptr;
  UsrChunkType channels{};
  UserChannel_initChunk(&channels);
  const UsrChunkType types[7] = {{static_cast<int>(sizeof(DvbUser)), DvbUser_new, DvbUser_delete},
                                 channels,
                                 {static_cast<int>(sizeof(UserOrder)), UserOrder_new, UserOrder_delete},
                                 {static_cast<int>(sizeof(UserAlarm)), UserAlarm_construct, UserAlarm_delete},
                                 {static_cast<int>(sizeof(UserPlaylist)), UserPlaylist_new, UserPlaylist_delete},
                                 {static_cast<int>(sizeof(ApplicationDelivery)), ApplicationDelivery_new,
                                  ApplicationDelivery_delete},
                                 {static_cast<int>(sizeof(SearchSegment)), SearchSegment_new, SearchSegment_delete}};
  if (!UsrChunks_init(&me->chunks, configInt(255), types)) {
    DVBC_FREE(me);
    return nullptr;
  }
  if (maxUsers(me) == 0)
    DVBC_LOG("[RAZEVA][DVBUSER]DvbUserManager_new me->chunks.memUser.max_array_element == 0 ERROR\n");
  me->users = static_cast<DvbUser **>(DVBC_CALLOC(static_cast<size_t>(maxUsers(me) > 0 ? maxUsers(me) : 1), sizeof(DvbUser *)));
  if (!me->users) {
    UsrChunks_delete(&me->chunks);
    DVBC_FREE(me);
    return nullptr;
  }
  me->appSearch = AppSearchMgr_new(me, &me->chunks.memAppDelivery, &me->chunks.memSearchSeg);
  if (!me->appSearch) {
    DVBC_FREE(me->users);
    UsrChunks_delete(&me->chunks);
    DVBC_FREE(me);
    return nullptr;
  }
  me->state = (me->state | USERMGR_STATE_ORDER_MONITOR) & ~(USERMGR_STATE_VOLUME_MASK | USERMGR_STATE_MUTE | USERMGR_STATE_STARTED);
  g_manager.store(me);
  return me;
}

extern "C" int UserManager_loadUsers(DvbUserManager *manager) {
  if (!manager) return 0;
  manager->avSample = dvbcore_avmgr_getSample(dvbcore_avmgr_getHandle(), kAudioSampleType, 0);
  UserManager_invokeCtrl(manager, USERMGR_INVOKE_USER_LOAD, 0, 0, 0);
  // The main delivery the file kept becomes the configuration's; one never set (0) leaves the
  // configured value.
  const std::pair<int, uint32_t> delivery[3] = {
      {4, manager->mainFrequency}, {5, manager->mainSymbolRate}, {6, manager->mainModulation}};
  for (const auto &[item, value] : delivery)
    if (value != 0) Configure_setValue(Configure_getApi(), item, static_cast<intptr_t>(value));
  dvbcore_avmgr_ioctl(manager->avSample, kAvMute, (manager->state & USERMGR_STATE_MUTE) ? 1 : 0);
  // The saved volume is the stored one at once, so that a page reading it before the first
  // tick reads it too; the tick applies it again, after whatever the start applied meanwhile.
  if ((manager->state & USERMGR_STATE_VOLUME_MASK) == 1) applySavedVolume(manager);
  return 1;
}

extern "C" int UserManager_destroy(DvbUserManager *me) {
  if (!me) return 0;
  freeAllUsers(me);
  DVBC_FREE(me->users);
  AppSearchMgr_invokeCtrl(static_cast<AppSearchMgr *>(me->appSearch), SEARCHMGR_INVOKE_DESTROY, 0, 0, 1);
  me->appSearch = nullptr;
  UsrChunks_delete(&me->chunks);
  DvbUserManager *expected = me;
  g_manager.compare_exchange_strong(expected, nullptr);
  DVBC_FREE(me);
  return 1;
}

extern "C" DvbUserManager *UserManager_getHandle(void) { return g_manager.load(); }

extern "C" DvbUser *UserManager_getCurrentUser(void) {
  DvbUserManager *me = g_manager.load();
  return me ? me->currentUser : nullptr;
}

extern "C" void UserManager_refreshTimeShiftList(void) { askVod(); }

extern "C" int UserManager_setSaveFlag(uint32_t flags, int immediately) {
  DvbUserManager *me = g_manager.load();
  if (!me) return 0;
  if (flags == 0) {
    me->saveFlags = 0;
  } else {
    me->saveFlags |= flags;
    if (flags == 8) me->deferredSaveMs = referenceTime(sdk_time_getMs());
  }
  if (immediately) save(me);
  return 1;
}

extern "C" int UserManager_getProperty(DvbUserManager *manager, int id, intptr_t *out) {
  DvbUserManager *me = orRegistered(manager);
  if (!me || !out) return 0;
  switch (id) {
    case USERMGR_PROP_ADMIN_USER: *out = reinterpret_cast<intptr_t>(me->userCount > 0 ? me->users[0] : nullptr); break;
    case USERMGR_PROP_CURRENT_USER: *out = reinterpret_cast<intptr_t>(me->currentUser); break;
    case USERMGR_PROP_USER_GETBY_ID: {
      DvbUser *found = nullptr;
      for (int i = 0; i < me->userCount && !found; ++i)
        if (me->users[i]->userId == *out) found = me->users[i];
      *out = reinterpret_cast<intptr_t>(found);
      break;
    }
    case USERMGR_PROP_USER_GETBY_NAME: *out = reinterpret_cast<intptr_t>(byName(me, reinterpret_cast<const char *>(*out))); break;
    case USERMGR_PROP_USER_GETBY_NTH: {
      const intptr_t index = *out;
      *out = reinterpret_cast<intptr_t>(index >= 0 && index < me->userCount ? me->users[index] : nullptr);
      break;
    }
    case USERMGR_PROP_ORDER_MONITOR: *out = (me->state & USERMGR_STATE_ORDER_MONITOR) ? 1 : 0; break;
    case USERMGR_PROP_MUTE: *out = (me->state & USERMGR_STATE_MUTE) ? 1 : 0; break;
    case USERMGR_PROP_MAIN_FREQUENCY: *out = me->mainFrequency ? static_cast<intptr_t>(me->mainFrequency) : configInt(4); break;
    case USERMGR_PROP_MAIN_SYMBOLRATE: *out = me->mainSymbolRate ? static_cast<intptr_t>(me->mainSymbolRate) : configInt(5); break;
    case USERMGR_PROP_MAIN_MODULATION: *out = me->mainModulation ? me->mainModulation : configInt(6); break;
    case USERMGR_PROP_SECOND_FREQUENCY:
    case USERMGR_PROP_SECOND_SYMBOLRATE:
    case USERMGR_PROP_SECOND_MODULATION: {
      const int offset = id - USERMGR_PROP_SECOND_FREQUENCY;
      if (me->secondFrequency) {
        const uint32_t stored[3] = {me->secondFrequency, me->secondSymbolRate, me->secondModulation};
        *out = static_cast<intptr_t>(stored[offset]);
      } else if (uint32_t value = 0; defaultSearchDelivery(338 + offset, &value)) {
        *out = static_cast<intptr_t>(value);
      }
      break;
    }
    case USERMGR_PROP_CFG13: *out = me->cfg13 ? me->cfg13 : configInt(13); break;
    case USERMGR_PROP_CFG11: {
      const float value = me->cfg11 != 0.0f ? me->cfg11 : static_cast<float>(configInt(11));
      std::memcpy(out, &value, sizeof value);
      break;
    }
    case USERMGR_PROP_CFG12: *out = me->cfg12Set ? me->cfg12 : configInt(12); break;
    default: break;
  }
  return 0;
}

namespace {

// One field of the main delivery: a new value is kept and the users file (whose header holds
// it) written; an unchanged one writes nothing.
template <typename Field, typename Value>
void keepMain(DvbUserManager *me, Field &field, Value value) {
  if (field == static_cast<Field>(value)) return;
  field = static_cast<Field>(value);
  me->saveFlags |= 0x01;
  save(me);
}

}  // namespace

extern "C" int UserManager_setProperty(DvbUserManager *manager, int id, intptr_t value) {
  DvbUserManager *me = orRegistered(manager);
  if (!me) return 0;
  switch (id) {
    case USERMGR_PROP_CURRENT_USER: switchTo(me, reinterpret_cast<DvbUser *>(value)); break;
    case USERMGR_PROP_ADMIN_USER:
    case USERMGR_PROP_USER_GETBY_ID:
    case USERMGR_PROP_USER_GETBY_NAME:
    case USERMGR_PROP_USER_GETBY_NTH:
      DVBC_LOG("[RAZEVA][DVBUSER]DvbUserManager_setProperty USERMGR_PROP_USER_GETBY_NTH ERROR\n");
      break;
    case USERMGR_PROP_ORDER_MONITOR:
      me->state = value ? (me->state | USERMGR_STATE_ORDER_MONITOR) : (me->state & ~USERMGR_STATE_ORDER_MONITOR);
      if (me->currentUser)
        OrderList_invokeCtrl(static_cast<OrderList *>(me->currentUser->orderList), ORDERS_INVOKE_SET_MONITOR, value != 0, 0, 0);
      break;
    case USERMGR_PROP_MUTE:
      if (((me->state & USERMGR_STATE_MUTE) != 0) != (value != 0)) {
        me->state ^= USERMGR_STATE_MUTE;
        UserManager_setSaveFlag(8, 0);
      }
      break;
    // The main delivery lives in the users file's header: a change is written at once, so that
    // it survives a restart without waiting for another save.
    case USERMGR_PROP_MAIN_FREQUENCY:
      Configure_setValue(Configure_getApi(), 4, value);
      keepMain(me, me->mainFrequency, static_cast<uint32_t>(value));
      break;
    case USERMGR_PROP_MAIN_SYMBOLRATE:
      Configure_setValue(Configure_getApi(), 5, value);
      keepMain(me, me->mainSymbolRate, static_cast<uint32_t>(value));
      break;
    case USERMGR_PROP_MAIN_MODULATION:
      Configure_setValue(Configure_getApi(), 6, value & 0xFF);
      keepMain(me, me->mainModulation, static_cast<uint8_t>(value));
      break;
    case USERMGR_PROP_SECOND_FREQUENCY: me->secondFrequency = static_cast<uint32_t>(value); break;
    case USERMGR_PROP_SECOND_SYMBOLRATE: me->secondSymbolRate = static_cast<uint32_t>(value); break;
    case USERMGR_PROP_SECOND_MODULATION: me->secondModulation = static_cast<uint8_t>(value); break;
    case USERMGR_PROP_CFG13: me->cfg13 = static_cast<int32_t>(value); break;
    case USERMGR_PROP_CFG11:
      if (value) std::memcpy(&me->cfg11, reinterpret_cast<const void *>(value), sizeof me->cfg11);
      break;
    case USERMGR_PROP_CFG12:
      me->cfg12 = static_cast<int32_t>(value);
      me->cfg12Set = 1;
      break;
    default: break;
  }
  return 0;
}

extern "C" intptr_t UserManager_invokeCtrl(DvbUserManager *manager, int command, intptr_t a, intptr_t b, intptr_t c) {
  DvbUserManager *me = orRegistered(manager);
  if (!me) return 0;
  switch (command) {
    case USERMGR_INVOKE_GET_MAX_USERS: return maxUsers(me);
    case USERMGR_INVOKE_GET_USER_COUNT: return me->userCount;
    case USERMGR_INVOKE_GET_USERS: return reinterpret_cast<intptr_t>(me->users);
    case USERMGR_INVOKE_USER_LOAD:
      if (a) loadOne(me, reinterpret_cast<DvbUser *>(a));
      else loadAll(me);
      publishAppSearch(me);
      return 0;
    case USERMGR_INVOKE_USER_UNLOAD: return a ? DvbUser_invokeCommand(reinterpret_cast<DvbUser *>(a), 3, 0, 0, 0) : 0;
    case USERMGR_INVOKE_USER_ADD: return addUser(me, reinterpret_cast<DvbUser *>(a), reinterpret_cast<DvbUser **>(b));
    case USERMGR_INVOKE_USER_DELETE_ALL: return deleteAll(me);
    case USERMGR_INVOKE_USER_DELETE_NTH: return deleteAt(me, static_cast<int>(a));
    case USERMGR_INVOKE_USER_DELETE_BY_NAME: return deleteByName(me, reinterpret_cast<const char *>(a));
    case USERMGR_INVOKE_DETACH_SERVICES: detachServices(me, a); return 0;
    case USERMGR_INVOKE_UPDATE_CHANNELIST: updateAll(me, a, b); return 0;
    case USERMGR_INVOKE_UPDATE_CHANNELIST_AUTO: {
      if (!currentIsAdmin(me)) return 0;
      intptr_t rebuild = 0;
      if (!a) DvbUser_getProperty(me->users[0], 25, &rebuild);
      updateAll(me, !a && rebuild ? 6 : 3, 0);
      return 1;
    }
    case USERMGR_INVOKE_SAVE:
      me->saveFlags |= static_cast<uint32_t>(a);
      save(me);
      return 0;
    case USERMGR_INVOKE_SEARCH_BEGIN: return searchBegin(me, a);
    case USERMGR_INVOKE_APPDELIVERY_SAVE:
    case USERMGR_INVOKE_SEARCHSEGMENT_SAVE: saveAppSearch(me, command); return 1;
    case USERMGR_INVOKE_SEARCHMGR: return appSearch(me, static_cast<int>(a), b, c);
    case USERMGR_INVOKE_OFFCHANNEL_SAVE: {
      // A file of its own outside a save: replaced alone, in one step.
      const int users = saveOffChannel(me);
      return users > 0 ? users : 0;
    }
    case USERMGR_INVOKE_OFFCHANNEL_READ: return readOffChannel(me, static_cast<int>(a));
    case USERMGR_INVOKE_MEMMGR_GET:
    case USERMGR_INVOKE_MEMMGR_MALLOCVM:
    case USERMGR_INVOKE_MEMMGR_FREEVM: return memMgr(me, command, a, b, c);
    default: return 0;
  }
}

extern "C" int UserManager_procEvent(DvbUserManager *manager, int type, int sub, intptr_t value) {
  DvbUserManager *me = orRegistered(manager);
  if (!me) return 0;
  if (type == 0) {
    onTimer(me, value);
  } else if (type == 1) {
    onClock(me, sub, value);
  }
  return 0;
}

extern "C" void UserManager_setVodSender(UserManagerVodSender sender) {
  g_vodSender.store(sender);
  g_vodAbsentLogged.store(0);
}
