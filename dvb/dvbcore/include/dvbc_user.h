/* The public user interface over the user database: users copied into the pages' flat records
 * (DvbUserRecord, dvbc_user_records.h) and written back, listed, added, deleted and selected,
 * their data saved and restored, their passwords checked, and the main delivery (the home
 * transponder) kept in the database.
 *
 * Pages call these on the middleware thread; the database runs under the dvbcore lock, which
 * every function takes for its call unless the calling thread holds it already, and the shell
 * mutex inside it where a list or a save is touched. The database is reached through the
 * user-database seam (dvbc_neighbours.h): without it every function answers 0 (getters) or
 * stores nothing. No function writes a password to the log. */
#ifndef DVBC_USER_H
#define DVBC_USER_H

#include <stdint.h>

#include "dvb_delsys.h"
#include "dvbc_epg.h"
#include "dvbc_user_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Without records or capacity: the number of users; else the users in database order up to
 * the capacity, and how many were filled. */
int User_getUsers(DvbUserRecord *records, int capacity);
/* 1 with the record filled, 0 without such a user (the record unchanged). */
int User_getUserById(uint16_t id, DvbUserRecord *record);
int User_getUserAt(int index, DvbUserRecord *record);
/* The user with the record's id becomes the current user: 1, or 0 without one. */
int User_setCurrentUser(const DvbUserRecord *record);
/* A new ordinary user from the record (only while the administrator is current, with a name no
 * other user has): 1 with the record refilled (its new id), else 0. */
int User_addUser(DvbUserRecord *record);
/* The user with the record's id (never the administrator), or with none every ordinary user:
 * 1 when the database did it, else 0. */
int User_deleteUser(const DvbUserRecord *record);
int Users_save(void);
/* Reloads every user from storage and tells the pages (event 8375). 1. */
int Users_restore(void);
int Users_updateChannels(int flag);
/* Part of one user's data saved: 16 alarms, 8 orders, 0xFFFF everything, 32 and 64 (the
 * administrator only) the application deliveries and the search segments, other values as
 * save flags (bits 0 and 2 kept, bit 1 to 4, bit 3 to 6). 1 when saved, else 0. */
int User_save(uint16_t userId, int32_t what);
/* Kind 6 the user's channels, kind 8 its orders reloaded: 1; other kinds 0. */
int User_restore(uint16_t userId, int kind);
int User_resetProperties(uint16_t userId);
/* 1 when text equals the user's password (kind 0) or channel password (kind 1), compared with
 * its case; 0 otherwise, for an unknown user or kind. */
int User_checkPassword(uint16_t userId, int kind, const char *text);

/* Orders (reservations) of a user's list (DvbOrderRecord). A record for a new order: of the
 * programme `reference` names (1, or 0 when the EPG has no such event), or without one a service
 * order to be filled in by the page. Nothing is listed until User_addOrder. */
int User_createOrder(uint16_t userId, DvbOrderRecord *record, const BrellianProgram *reference);
/* 1 added (the record refilled); 0 the service is playing, -1 the check failed, -2 a service
 * that cannot be found or a conflicting service order, -3 the list holds 50 orders, -5 a
 * conflicting event order or a service type the list does not take; 0 without user or record. */
int User_addOrder(uint16_t userId, DvbOrderRecord *record);
/* Mode 0 all, 1 playing, 2 reminded, 3 conflicting, 4 marked for deletion, 5 by sort (value and
 * the sub-mode); without records or capacity the count, else how many were filled. Other
 * modes 0. */
int User_getOrders(uint16_t userId, DvbOrderRecord *records, int capacity, int mode, int value, int subMode);
/* The position of the order of the programme, or -1. */
int User_checkProgramIsOrdered(uint16_t userId, const BrellianProgram *reference);
int User_deleteOrder(uint16_t userId, const DvbOrderRecord *record);
/* Kinds 1 to 5 and 255 as the list takes them, any other kind as 0. */
int User_deleteAllOrders(uint16_t userId, int kind);
int User_deleteConflictOrders(uint16_t userId);
int UserOrder_get(DvbOrderRecord *record);
int UserOrder_update(const DvbOrderRecord *record);
/* The order found by `key` (as it was last read or written) takes `record`, which may carry
 * another key (service id, event id, frequency or, for a service order, start): 1, or 0 when
 * no order has the key or the two records name different users. */
int UserOrder_updateByKey(const DvbOrderRecord *key, const DvbOrderRecord *record);
int UserOrder_getProgramName(const DvbOrderRecord *record, int unused, char *buffer, int size);
/* Service orders only. */
int UserOrder_setProgramName(const DvbOrderRecord *record, int unused, const char *text);
int UserOrder_getDescription(const DvbOrderRecord *record, int unused, char *buffer, int size);
/* Prepare 0: played now; 1: prepared for its start. 1 when the order did it. */
int User_playOrder(const DvbOrderRecord *record, int prepare);
/* A programme record of the order: its ids, name and start as broadcast (the order's local start
 * less the configured time zone). */
int UserOrder_toProgram(const DvbOrderRecord *record, BrellianProgram *program);

/* Alarms of a user's list (DvbAlarmRecord). Without records or capacity: the count; else the
 * alarms in list order up to the capacity and how many were filled. */
int User_getAlarms(uint16_t userId, DvbAlarmRecord *records, int capacity);
int User_getAlarm(uint16_t userId, uint8_t alarmId, DvbAlarmRecord *record);
/* The alarms whose times lie within the conflict time of the record's alarm's type (at most 50);
 * 0 when that alarm is not in the list. */
int User_getAlarmConflicts(uint16_t userId, const DvbAlarmRecord *record, DvbAlarmRecord *records, int capacity);
/* A new alarm of the record's type, time, week, text and duration into the list: 1 added (the
 * record refilled, its id given), 0 already listed, -2 the list is full, -3 an alarm whose time
 * has passed or is invalid, an unknown user or no record. */
int User_addAlarm(uint16_t userId, DvbAlarmRecord *record);
int User_removeAlarm(uint16_t userId, const DvbAlarmRecord *record);
/* Kind 0 every alarm, 1 the suspended ones, 2 those of the type `time`; other kinds 0. */
int User_removeAlarms(uint16_t userId, int kind, int32_t time);
/* The record refreshed from its alarm, or written into it: text, duration, type, the delete and
 * status flags, and its time and week (a listed alarm moved to a valid new time is armed again). */
int UserAlarm_get(DvbAlarmRecord *record);
int UserAlarm_update(const DvbAlarmRecord *record);

/* The box-wide lists of the user database, changed by the administrator (user id 1) only.
 * Frequencies and symbol rates are decimal here; the database keeps them in BCD. */
typedef struct DvbAppDeliveryRecord {
  DVBDelSys delivery; /* its type byte is the application delivery type when read */
  uint8_t appType;    /* 1..6, the type stored */
} DvbAppDeliveryRecord;

typedef struct DvbSearchSegmentRecord {
  uint32_t beginFrequency;
  uint32_t endFrequency;
  uint32_t step;
} DvbSearchSegmentRecord;

/* Without records or capacity the count; else the entries in list order up to the capacity
 * and how many were filled. 0 for an unknown user. */
int User_getApplicationDeliveries(uint16_t userId, DvbAppDeliveryRecord *records, int capacity);
int User_getSearchSegments(uint16_t userId, DvbSearchSegmentRecord *records, int capacity);
/* Administrator only: the record added (a delivery replaces the one of its type; a segment
 * must keep 4,096 from its neighbours) and refilled from the listed entry: 1, else 0. */
int User_addApplicationDelivery(uint16_t userId, DvbAppDeliveryRecord *record);
int User_addSearchSegment(uint16_t userId, DvbSearchSegmentRecord *record);
/* Administrator only: every delivery (all set), or the delivery of the entry's type. 1, else 0. */
int User_deleteApplicationDeliveries(uint16_t userId, int all, const DvbAppDeliveryRecord *entry);
/* Administrator only: the segment with the entry's frequencies, or every segment without an
 * entry. 1 when the database deleted, else 0. */
int User_deleteSearchSegments(uint16_t userId, const DvbSearchSegmentRecord *entry);
/* The record written into a segment object of the database: 1, or 0 without database or
 * object (each logged). The object is not listed and goes back to its pool. */
int User_updateAppSeg(const DvbSearchSegmentRecord *record);

/* Time-shifted TV: kind 1 sets the play manager's time-shift service, kind 0 clears it (0xFFFF),
 * other kinds are logged. 1. */
int User_enterTSTV(uint16_t serviceId, int kind);
/* The volume balance to the AV sample of display window 5 (control 46): 1 when the AV manager
 * answered 0, else 0. */
int User_setVolumeBalance(int value);

/* The main delivery (type 1): with source set from the database (its values, else the
 * configuration's), else the delivery the SI engine uses. 1. */
int DVBSI_getMainDelivery(DVBDelSys *delivery, int source);
/* Stores the fields that are set (frequency and symbol rate not -1, modulation not 255). 1. */
int DVBSI_setMainDelivery(const DVBDelSys *delivery);
int DVBSI_setMainFrequency(int32_t frequency, int32_t symbolRate, int32_t modulation);
/* Kind 1 frequency, 2 symbol rate, 3 modulation; other kinds store nothing. 1. */
int DVBSI_setMainDeliveryField(const DVBDelSys *delivery, int kind);
int DVBSI_getBackMainDelivery(DVBDelSys *delivery);
int DVBSI_setBackMainDelivery(const DVBDelSys *delivery);
/* Checks the current user and its channel and logs an unknown mode; stores nothing. 0. */
int USERS_updateDefaultAudioMode(int mode);

/* User channels: the pages' channel records (BrellianChannel, dvbc_user_records.h) over a
 * user's channel list. An unknown user or a user without channel list gives 0. */
/* A public list key as the database takes it (service types, the database's list keys 0x10001
 * to 0x1000B, and 16, 19, 11, 15 for the page keys 0x20001 to 0x2000F); 0xFFFF for any other. */
uint32_t user_mapListKey(uint32_t key);
/* Mode 0 every channel in list order (no filter) or those of the filter's list keys; 2 by
 * content type key0; 3 the deleted channels; 4 a name search (key0 0x30001 anywhere, 0x30002 at
 * the start; value points to the text); 5 the most watched; 6 the new channels of service type
 * key0. Up to capacity records filled and their number; without records the number found. */
int User_getChannels(uint16_t userId, BrellianChannel *records, int capacity, int mode, const ChannelFilter *filter);
/* User id -1: a new channel object for the service, filled and released. 1, or 0. */
int User_getChannelByService(int32_t userId, uint16_t onid, uint16_t tsid, uint16_t serviceId, BrellianChannel *record);
int User_getChannelByName(uint16_t userId, const char *name, BrellianChannel *record);
/* With skip set: 0. */
int User_getChannelAt(uint16_t userId, int index, int skip, BrellianChannel *record);
int User_getChannelByNum(uint16_t userId, uint32_t key, uint16_t number, BrellianChannel *record);
/* "self", "general_order", or sort keys separated by ';' ("serviceType", "serviceName",
 * "serviceid", "logicChannel", "random", "increase", "discontinuous_increase"; unknown ones
 * skipped, the first eight used): 1 when the list was sorted, 0 with no known key. */
int User_sortChannel(uint16_t userId, const char *settings);
int User_setOffChannel(uint16_t userId, const BrellianChannel *record);
/* Request kind 3 only. */
int User_resetLastChannel(uint16_t userId, const BrellianChannelRequest *request);
/* A channel of the record's service added and the record refilled from it: 1, or 0. */
int User_addChannel(uint16_t userId, BrellianChannel *record);
int User_deleteChannel(uint16_t userId, const BrellianChannel *record);
int User_deleteAllChannels(uint16_t userId, int flag);
int User_deleteAllFavorites(uint16_t userId);
int User_getChannelVolume(uint16_t userId, const BrellianChannel *record);
int User_setChannelVolume(uint16_t userId, const BrellianChannel *record, int mode, int volume);
/* The record refreshed from its channel: 1, or 0 (userId 0, or no such channel). */
int UserChannel_get(BrellianChannel *record);
/* Kind 1 the name, 2 the content type name, 4 the time-shift URL, at most size - 1 bytes: 1;
 * other kinds 0. */
int UserChannel_getString(const BrellianChannel *record, int kind, int unused, char *buffer, int size);
/* Kind 1 the name (at most 259 bytes, cut on a character boundary); kind 6 the service's
 * time-shift parameter into the four bytes text points to, most significant first, up to a
 * zero byte. 1, else 0. */
int UserChannel_setString(const BrellianChannel *record, int kind, int unused, const char *text);
int UserChannel_getVideoStatus(const BrellianChannel *record);
int UserChannel_getUserIds(const BrellianChannel *record, uint16_t *ids, int capacity);
int UserChannel_addUserId(const BrellianChannel *record, uint16_t userId);
int UserChannel_deleteUserId(const BrellianChannel *record, uint16_t userId);
/* Command 28: the channel's ITV flag; other commands 0. */
int UserChannel_Get_invokeCtrl(const BrellianChannel *record, int command);
/* Media controls by method number (taken as 16 bits) for the current user: 1 mute, 2 sound
 * control, 6 audio channel (0 left, 1 right, 2 stereo), 7 the volume; -1 for other methods. The
 * set also takes 10 (the "volume" module's control, p a controller text), 11 a service's channel
 * volume by the record's serviceId (p 0 get, 1 set from volumeComplement within 0..100, 2 and 3
 * up and down within 0..31, low 16 bits 4 an audio PID in the high bits), 12 service ids of the
 * last and playing channel, 14 and 15 lock and unlock the channel of service id p (a data
 * channel refused); other methods, and 16 while the DVB module's lock value is absent, 0. */
int User_getMediaValue(int flag, const BrellianChannel *record, int method, intptr_t parameter);
int User_setMediaValue(int flag, const BrellianChannel *record, int method, intptr_t parameter);
/* Fixed answers: -1; 1; 1; 0; 0; 0; 0. */
int User_getChannelByKey(uint16_t userId, int kind, uint32_t key, BrellianChannel *record);
int User_setSortKey(uint16_t userId, int key);
int User_setFilterType(uint16_t userId, int type);
int User_filterChannel(uint16_t userId, BrellianChannel *records, int capacity, const ChannelFilter *filter);
int User_resortChannels(uint16_t userId, const BrellianChannel *record, int insert);
int UserChannel_playLyric(const BrellianChannel *record, int play);
int UserChannel_getType(const BrellianChannel *record);

/* Fills (1) or empties (0) the "dvbcore" slots 46 and 48. */
void dvbcore_installUserSlots(int install);

#ifdef __cplusplus
}
#endif

#endif
