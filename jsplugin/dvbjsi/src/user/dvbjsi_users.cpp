// The user list of the globals "users" and "USERS": how many users the database holds, which
// one is current, lookup by index, name or id, adding and deleting users, and saving and
// restoring their data. The objects carry no private data; every member asks the database and
// hands out User objects of records copied without their passwords.
#include "dvbjsi_user.h"

#include "dvbjsi_helpers.h"

#include <cctype>
#include <cstring>
#include <strings.h>
#include <vector>

namespace dvbjsi {

namespace {

constexpr size_t kNameSize = 260; // a looked-up name: 259 bytes and the terminator
constexpr int kMaxUsers = 256;
constexpr uint16_t kAdministrator = 1;

JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }

JSValueRef userOrUndefined(JSContextRef ctx, const DvbUserRecord &record) {
  JSObjectRef user = User_makeObject(ctx, &record);
  return user ? static_cast<JSValueRef>(user) : undefined(ctx);
}

// Every user record of the database, passwords cleared.
std::vector<DvbUserRecord> allUsers() {
  int n = userDbFronts().getUsers(nullptr, 0);
  if (n <= 0) return {};
  n = n > kMaxUsers ? kMaxUsers : n;
  std::vector<DvbUserRecord> users(static_cast<size_t>(n) + 1);
  int got = userDbFronts().getUsers(users.data(), n);
  got = got < 0 ? 0 : (got > n ? n : got);
  for (DvbUserRecord &u : users) clearedUser(1, u);
  users.resize(static_cast<size_t>(got));
  return users;
}

// The user whose name is the argument's text (blank-trimmed, without regard to case), or null.
const DvbUserRecord *byName(JSContextRef ctx, const std::vector<DvbUserRecord> &users, JSValueRef value,
                            JSValueRef *exception) {
  if (!jscore_value_is_string(ctx, value)) return nullptr;
  char name[kNameSize];
  readText(ctx, value, name, sizeof name, exception);
  size_t n = std::strlen(name);
  while (n > 0 && std::isspace(static_cast<unsigned char>(name[n - 1]))) name[--n] = '\0';
  const char *start = name;
  while (*start && std::isspace(static_cast<unsigned char>(*start))) ++start;
  for (const DvbUserRecord &u : users)
    if (strncasecmp(u.name, start, sizeof u.name) == 0 && std::strlen(start) < sizeof u.name) return &u;
  return nullptr;
}

}  // namespace

#define DVBJSI_USERS_GETTER(member) \
  JSValueRef USERS_get_##member(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *)
#define DVBJSI_USERS_METHOD(member)                                                            \
  JSValueRef USERS_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef, [[maybe_unused]] size_t argc, \
                                 [[maybe_unused]] const JSValueRef argv[], [[maybe_unused]] JSValueRef *exception)

DVBJSI_USERS_GETTER(length) {
  const int n = userDbFronts().getUsers(nullptr, 0);
  return number(ctx, n < 0 ? 0 : n);
}

DVBJSI_USERS_GETTER(currentUser) {
  DvbUserRecord record{};
  if (!clearedUser(userDbFronts().currentUser(&record), record)) return jscore_value_make_null(ctx);
  return userOrUndefined(ctx, record);
}

// Any user but the administrator becomes current on request; the administrator only from a page
// where its password was checked (User.checkPassword) since the page came to its address.
bool USERS_set_currentUser(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  const DvbUserRecord *record = userRecordOf(ctx, value);
  if (!record) return false;
  if (record->id == kAdministrator && !administratorMarked(ctx)) {
    DVBJSI_LOG("[DVBJSI] users.currentUser: the administrator's password was not checked on this page\n");
    return false;
  }
  return userDbFronts().setCurrentUser(record) == 1;
}

DVBJSI_USERS_METHOD(getAt) {
  if (argc != 1) return undefined(ctx);
  const int32_t index = readInt32(ctx, argv[0], exception);
  DvbUserRecord record{};
  if (index < 0 || !clearedUser(userDbFronts().userAt(index, &record), record)) return undefined(ctx);
  return userOrUndefined(ctx, record);
}

// getUser(name or id): the first user of that name, else the first user of that id.
DVBJSI_USERS_METHOD(getUser) {
  if (argc != 1) return undefined(ctx);
  const std::vector<DvbUserRecord> users = allUsers();
  if (const DvbUserRecord *u = byName(ctx, users, argv[0], exception)) return userOrUndefined(ctx, *u);
  const int32_t id = readInt32(ctx, argv[0], exception);
  for (const DvbUserRecord &u : users)
    if (u.id == id) return userOrUndefined(ctx, u);
  return undefined(ctx);
}

// add(user): a User not yet in the database (id 0) is added and its copy refilled.
DVBJSI_USERS_METHOD(add) {
  DvbUserRecord *record = argc == 1 ? userRecordOf(ctx, argv[0]) : nullptr;
  if (!record || record->id != 0) return number(ctx, 0);
  DvbUserRecord added = *record;
  nameNewUser(added);
  if (!clearedUser(userDbFronts().addUser(&added), added)) return number(ctx, 0);
  *record = added;
  return number(ctx, 1);
}

// delete(name or index): the administrator, the database's own user, is never deleted.
DVBJSI_USERS_METHOD(delete) {
  if (argc != 1) return number(ctx, 0);
  const std::vector<DvbUserRecord> users = allUsers();
  const DvbUserRecord *found = byName(ctx, users, argv[0], exception);
  if (!found) {
    const int32_t index = readInt32(ctx, argv[0], exception);
    if (index >= 0 && index < static_cast<int32_t>(users.size())) found = &users[static_cast<size_t>(index)];
  }
  if (!found || found->id == kAdministrator) return number(ctx, 0);
  return number(ctx, userDbFronts().deleteUser(found) == 1 ? 1 : 0);
}

DVBJSI_USERS_METHOD(save) {
  userDbFronts().saveUsers();
  return number(ctx, 1);
}

// deleteAll(): every user but the administrator, one by one: 1 when all of them went.
DVBJSI_USERS_METHOD(deleteAll) {
  bool all = true;
  for (const DvbUserRecord &u : allUsers())
    if (u.id != kAdministrator && userDbFronts().deleteUser(&u) != 1) all = false;
  return number(ctx, all ? 1 : 0);
}

DVBJSI_USERS_METHOD(restore) {
  userDbFronts().restoreUsers();
  return jscore_value_make_null(ctx);
}

DVBJSI_USERS_METHOD(updateChannels) {
  if (argc != 1) return number(ctx, 0);
  const int flag = readFlag(ctx, argv[0], exception);
  return number(ctx, userDbFronts().updateChannels(flag) == 1 ? 1 : 0);
}

#undef DVBJSI_USERS_GETTER
#undef DVBJSI_USERS_METHOD

}  // namespace dvbjsi
