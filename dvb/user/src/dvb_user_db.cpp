// The DVB core's user-database seam, filled with the user manager.
#include <cstring>

#include "channel_by_type.h"
#include "channel_list.h"
#include "channel_records.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_user_manager.h"
#include "user_records.h"
#include "dvbc_neighbours.h"
#include "dvbc_user.h"
#include "dvbc_user_records.h"
#include "user_alarm.h"
#include "service_validity.h"
#include "user_channel.h"
#include "user_order.h"
#include "sdk_module.h"
#include "volume.h"

namespace {

DvbUserManager *create() { return UserManager_create(); }

intptr_t userCtrl(void *user, int kind, int command, intptr_t a, intptr_t b) {
  return DvbUser_invokeCommand(static_cast<DvbUser *>(user), kind, command, a, b);
}

int managerCtrl(DvbUserManager *manager, int command, intptr_t value) {
  return static_cast<int>(UserManager_invokeCtrl(manager, command, value, 0, 0));
}

// The current user's channel `number` (of any type): its service's original network, transport
// stream and service ids (0xFFFF for what a channel without its service does not know).
int channelIds(uint16_t number, uint16_t out[3]) {
  DvbUser *user = UserManager_getCurrentUser();
  auto *list = user ? static_cast<ChannelList *>(user->channelList) : nullptr;
  if (!list || !out) return -1;
  auto *c = reinterpret_cast<UserChannel *>(
      ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GETBY_USER_CHANNEL, number, USERCHANNEL_NONE, 0));
  if (!c) return -1;
  uint16_t ids[3] = {0xFFFF, 0xFFFF, c->service_id};
  if (c->service) SDTService_getProperty(c->service, SERVICE_PROP_IDS, ids);
  std::memcpy(out, ids, sizeof ids);
  return 0;
}

int channelProperty(void *channel, int id, void *out) {
  if (!channel || !out) return -1;
  return UserChannel_getProperty(static_cast<UserChannel *>(channel), id, out) == 0 ? 0 : -1;
}

int userProperty(void *user, int id, intptr_t *out) {
  if (!out || !(user || UserManager_getCurrentUser())) return -1;
  DvbUser_getProperty(static_cast<DvbUser *>(user), id, out);
  return 0;
}

int userIds(uint16_t *ids, int capacity) {
  DvbUserManager *me = UserManager_getHandle();
  if (!me || !ids) return 0;
  int n = 0;
  for (int i = 0; i < me->userCount && n < capacity; ++i) ids[n++] = me->users[i]->userId;
  return n;
}

int ordinaryUser() {
  DvbUser *user = UserManager_getCurrentUser();
  return user && DvbUser_isCommon(user) ? 1 : 0;
}

int saveFlag(int lists, int immediately) { return UserManager_setSaveFlag(static_cast<uint32_t>(lists), immediately); }

// The user-record seam's entries of the backup; the record entries come with the records.
const DvbcUserRecordNeighbour kRecords = {userIds, ordinaryUser, saveFlag};

int managerProperty(DvbUserManager *manager, int id, intptr_t *io) {
  if (!io || !(manager || UserManager_getHandle())) return -1;
  UserManager_getProperty(manager, id, io);
  return 0;
}

int managerSet(DvbUserManager *manager, int id, void *value) {
  return UserManager_setProperty(manager, id, reinterpret_cast<intptr_t>(value));
}

int userSet(void *user, int id, intptr_t value) { return DvbUser_setProperty(static_cast<DvbUser *>(user), id, value); }

int fillRecord(void *user, DvbUserRecord *record) {
  return DvbUser_fillPublicRecord(static_cast<DvbUser *>(user), record);
}

int storeRecord(void *user, const DvbUserRecord *record) {
  return DvbUser_storePublicRecord(static_cast<DvbUser *>(user), record);
}

int fillAlarm(void *alarm, uint16_t userId, DvbAlarmRecord *record) {
  return UserAlarm_fillRecord(static_cast<UserAlarm *>(alarm), userId, record);
}

int storeAlarm(void *alarm, const DvbAlarmRecord *record) {
  return UserAlarm_storeRecord(static_cast<UserAlarm *>(alarm), record);
}

int fillOrder(void *order, uint16_t userId, DvbOrderRecord *record) {
  return UserOrder_fillRecord(static_cast<UserOrder *>(order), userId, record);
}

int storeOrder(void *order, const DvbOrderRecord *record) {
  return UserOrder_storeRecord(static_cast<UserOrder *>(order), record);
}

void *findOrder(void *user, const DvbOrderRecord *record) {
  auto *me = static_cast<DvbUser *>(user);
  return me ? OrderList_findRecord(static_cast<OrderList *>(me->orderList), record) : nullptr;
}

int playOrder(void *order, int kind, int force) { return order ? UserOrder_play(static_cast<UserOrder *>(order), kind, force) : 0; }

intptr_t orderProperty(void *order, int id, intptr_t *out) {
  return order && out ? UserOrder_getProperty(static_cast<UserOrder *>(order), id, out) : -1;
}

int setOrderProperty(void *order, int id, intptr_t value) {
  return order ? UserOrder_setProperty(static_cast<UserOrder *>(order), id, value) : 0;
}

intptr_t deliveryCtrl(void *delivery, int kind, intptr_t value) {
  return ApplicationDelivery_invokeCtrl(static_cast<ApplicationDelivery *>(delivery), kind, value);
}

intptr_t segmentCtrl(void *segment, int kind, intptr_t value) {
  return SearchSegment_invokeCtrl(static_cast<SearchSegment *>(segment), kind, value);
}

int fillChannel(void *user, void *channel, BrellianChannel *record) {
  return UserChannel_fillPublicRecord(static_cast<DvbUser *>(user), static_cast<UserChannel *>(channel), record);
}

int storeChannel(void *user, const BrellianChannel *record, void *channel) {
  return UserChannel_storePublicRecord(static_cast<DvbUser *>(user), record, static_cast<UserChannel *>(channel));
}

void *findChannel(void *user, const BrellianChannel *record) {
  auto *me = static_cast<DvbUser *>(user);
  return me ? ChannelList_findRecord(static_cast<ChannelList *>(me->channelList), record) : nullptr;
}

int32_t channelCtrl(void *channel, int command, intptr_t p, intptr_t len) {
  return channel ? UserChannel_invokeCtrl(static_cast<UserChannel *>(channel), command, p, len) : 0;
}

int channelSet(void *channel, int id, intptr_t value) {
  return channel ? UserChannel_setProperty(static_cast<UserChannel *>(channel), id, value) : 0;
}

int getVolume(void *user, void *channel, int perChannel) {
  return DvbUser_getVolume(static_cast<DvbUser *>(user), static_cast<UserChannel *>(channel), perChannel);
}

int setVolume(void *user, void *channel, int perChannel, int volume) {
  return DvbUser_setVolume(static_cast<DvbUser *>(user), static_cast<UserChannel *>(channel), perChannel, volume);
}

int listByType(void *user, const ChannelFilter *filter, void **out, int capacity) {
  return getChannellistByType(static_cast<DvbUser *>(user), filter, reinterpret_cast<UserChannel **>(out), capacity);
}

const VolumeInterface *volumeTable() { return static_cast<const VolumeInterface *>(sdk_getModuleOps("volume")); }

int volumeSet(int type, int value) {
  const VolumeInterface *v = volumeTable();
  return v && v->volume_set_vol ? v->volume_set_vol(type, value) : 0;
}

int volumeGet(int type) {
  const VolumeInterface *v = volumeTable();
  return v && v->volume_get_vol ? v->volume_get_vol(type) : 0;
}

int volumeControl(const char *controller) {
  const VolumeInterface *v = volumeTable();
  return v && v->volume_control && controller ? v->volume_control(controller) : 0;
}

const DvbcUserDbNeighbour kSeam = {
    create,          UserManager_loadUsers, UserManager_destroy, channelIds,  managerCtrl, userCtrl,
    managerSet,      nullptr,               UserManager_procEvent, channelProperty, userProperty, managerProperty,
    UserManager_invokeCtrl, userSet,        fillRecord,           storeRecord,     fillAlarm,    storeAlarm,
    fillOrder,       storeOrder,            findOrder,            playOrder,   orderProperty, setOrderProperty,
    dvb_matchSearchKeyword,
    deliveryCtrl,    segmentCtrl,           fillChannel,          storeChannel,    findChannel,  channelCtrl,
    channelSet,      getVolume,             setVolume,            listByType,      volumeSet,    volumeGet,
    volumeControl,   []() -> void * { return UserManager_getCurrentUser(); },
};

}  // namespace

extern "C" void DvbUserDb_install(void) {
  dvbcore_setUserDbNeighbour(&kSeam);
  dvbcore_setUserRecordNeighbour(&kRecords);
  DvbUser_installSlots(1);
  DvbUser_installTstvSlot(1);
  dvbcore_installUserSlots(1);
}
extern "C" void DvbUserDb_uninstall(void) {
  dvbcore_installUserSlots(0);
  DvbUser_installTstvSlot(0);
  DvbUser_installSlots(0);
  dvbcore_setUserRecordNeighbour(nullptr);
  dvbcore_setUserDbNeighbour(nullptr);
}
