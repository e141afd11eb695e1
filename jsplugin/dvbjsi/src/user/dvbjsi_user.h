// The user objects: User (one user of the user database, a copy of its record without the
// passwords) and the user list of the globals "users" and "USERS". Both reach the database
// through the DVB core's public user fronts, gathered here so that a test can wrap an entry
// and see what a member sends.
#pragma once

#include "dvbc_lists.h"
#include "dvbc_user.h"
#include "dvbc_user_records.h"
#include "jscore_api.h"

#include <cstdint>

namespace dvbjsi {

struct UserDbFronts {
  // Users. The page layer clears both passwords of every user record the core fills.
  int (*getUsers)(DvbUserRecord *records, int capacity);
  int (*userAt)(int index, DvbUserRecord *record);
  int (*userById)(uint16_t id, DvbUserRecord *record);
  int (*currentUser)(DvbUserRecord *record);
  int (*setCurrentUser)(const DvbUserRecord *record);
  int (*addUser)(DvbUserRecord *record);
  int (*deleteUser)(const DvbUserRecord *record);
  int (*updateUser)(const DvbUserRecord *record);
  int (*checkPassword)(uint16_t userId, int kind, const char *text);
  int (*saveUsers)();
  int (*restoreUsers)();
  int (*updateChannels)(int flag);
  int (*save)(uint16_t userId, int32_t what);
  // The box-wide search segments (administrator only).
  int (*searchSegments)(uint16_t userId, DvbSearchSegmentRecord *records, int capacity);
  int (*deleteSearchSegments)(uint16_t userId, const DvbSearchSegmentRecord *entry);
  int (*addSearchSegment)(uint16_t userId, DvbSearchSegmentRecord *record);
  int (*updateAppSeg)(const DvbSearchSegmentRecord *record);
  // The box-wide application deliveries (administrator only).
  int (*appDeliveries)(uint16_t userId, DvbAppDeliveryRecord *records, int capacity);
  int (*addAppDelivery)(uint16_t userId, DvbAppDeliveryRecord *record);
  int (*deleteAppDeliveries)(uint16_t userId, int all, const DvbAppDeliveryRecord *entry);
  // Special channels, time-shift and balance.
  int (*specialChannel)(uint16_t userId, BrellianChannel *record, const BrellianChannelRequest *request);
  int (*setOffChannel)(uint16_t userId, const BrellianChannel *record);
  int (*resetLastChannel)(uint16_t userId, const BrellianChannelRequest *request);
  int (*enterTSTV)(uint16_t serviceId, int kind);
  // A user's orders (mode 0: all; the count without room) and the service of an order.
  int (*getOrders)(uint16_t userId, DvbOrderRecord *records, int capacity, int mode, int value, int subMode);
  int (*getService)(const uint16_t *triple, BrellianService *service);
  // Advertisements: the service on a frequency, and the core's ads of a service (or of none)
  // and a key: without records their count, else how many were filled.
  int (*serviceByFrequency)(int32_t frequency, uint16_t serviceId, BrellianService *service);
  int (*ads)(const uint16_t *triple, uint32_t key, struct DvbjsiAdRecord *records, int capacity);
  // The application manager's local path of an "app://" address into the buffer: 1, or 0; null
  // while the application manager is not in the box.
  int (*makeLocalPath)(const char *url, char *buffer, int size);
  // The mail icon flag: the core's value, and whether it took a new one.
  int (*getShowMailIcon)();
  int (*setShowMailIcon)(int show);
  // The application manager's value of an operation (32: whether ads are shown), and the
  // display time of an application type (a record of three 32-bit values); null while the
  // application manager is not in the box (both then read 0).
  int (*bootUser)(int operation);
  // The mailbox: the core's mail handles (the count without room), a mail added (by its
  // record's address), removed or deleted (by id), the box saved, a mail's text of a kind (its
  // length without a buffer) and a text set.
  int (*getMails)(uintptr_t *mails, int capacity);
  int (*addMail)(uintptr_t mail);
  int (*removeMail)(uintptr_t mail);
  int (*deleteMail)(uintptr_t mail);
  int (*saveMails)();
  int (*mailText)(uintptr_t mail, int kind, char *buffer, int size);
  int (*setMailText)(uintptr_t mail, int kind, const char *text);
  int (*displayTimeByAppType)(int32_t *values);
  int (*setVolumeBalance)(int value);
};
UserDbFronts &userDbFronts();
const UserDbFronts &realUserDbFronts();

// The private record of a SearchSegment: the segment and whether it was made by the page and
// not yet stored (1) or read from the database (0).
struct SearchSegmentRecord {
  DvbSearchSegmentRecord segment;
  uint32_t isNew;
};
// An advertisement record of the core. Its path is a text of the core held by reference; the Ad
// keeps a copy of it.
struct DvbjsiAdRecord {
  uint32_t frequency;
  int32_t serviceId;
  uint32_t reserved1[2];
  uint32_t displayTime;
  char sourceURLName[260];
  char linkURL[260];
  int16_t x, y, width, height;
  uint16_t pids[3];
  uint8_t id;
  uint8_t reserved2;
  uint8_t sourceType;
  uint32_t flags; // bit 0: the link flag
  const char *path;
};

// A mail of the core: its fields and the handle by which the core gives its texts.
struct DvbjsiMailRecord {
  uint16_t id; // 0 for a mail not yet stored
  uint16_t reserved1;
  uint8_t type;
  uint8_t reserved2;
  char receiveTime[20];
  char sendTime[28];
  uint32_t flags; // bit 0 read, bit 1 important
  uintptr_t handle;
};

// The record an ApplicationDelivery object holds, or null.
const DvbAppDeliveryRecord *appDeliveryOf(JSContextRef ctx, JSValueRef value);
SearchSegmentRecord *searchSegmentOf(JSContextRef ctx, JSValueRef value);

// The User class slot, for class checks of object arguments.
const struct ClassSlot &userClass();
// The record a User object holds, or null (another class, a plain object, no record).
DvbUserRecord *userRecordOf(JSContextRef ctx, JSValueRef value);
// A user record from the core with both passwords cleared at once: true when it was filled.
bool clearedUser(int filled, DvbUserRecord &record);

// A record without a name is given the first name "User<n>" (n from 2) that no user has.
void nameNewUser(DvbUserRecord &record);

// The administrator's mark of a page: set when checkPassword of user 1 answered 1 in that
// page, good while the page stays at the address it had then, forgotten when it goes.
void markAdministrator(JSContextRef ctx);
bool administratorMarked(JSContextRef ctx);
void forgetAdministrator(JSContextRef ctx);

}  // namespace dvbjsi

extern "C" {
// A new User holding a copy of `record` (a DvbUserRecord) with its passwords cleared; null
// without a record.
JSObjectRef User_makeObject(JSContextRef ctx, const void *record);
void User_releaseClass(void);
// A new SearchSegment holding a copy of `record` (a dvbjsi::SearchSegmentRecord); null without.
JSObjectRef SearchSegment_makeObject(JSContextRef ctx, const void *record);
void SearchSegment_releaseClass(void);
// A new ApplicationDelivery holding a copy of `record` (a DvbAppDeliveryRecord); null without.
JSObjectRef ApplicationDelivery_makeObject(JSContextRef ctx, const void *record);
void ApplicationDelivery_releaseClass(void);
// A new Ad holding a copy of `record` (a dvbjsi::DvbjsiAdRecord) and of its path; null without.
JSObjectRef Ad_makeObject(JSContextRef ctx, const void *record);
void Ad_releaseClass(void);
// A new Mail holding a copy of `record` (a dvbjsi::DvbjsiMailRecord); null without.
JSObjectRef Mail_makeObject(JSContextRef ctx, const void *record);
// A new MailManager of the user `userId`; null when the class cannot be made.
JSObjectRef MailManager_makeObject(JSContextRef ctx, uint16_t userId);
// Releases the Mail class, then its own.
void MailManager_releaseClass(void);
}
