// User: one user of the user database as a page sees it. The object keeps a copy of the core's
// user record with both passwords cleared; getters of record fields refresh the copy from the
// database first, setters refresh, change the copy and write it back. The copy never holds a
// password: a write-back of the cleared fields stores none, and a page checks a typed password
// with checkPassword, which the database compares.
#include "dvbjsi_user.h"

#include "channel/dvbjsi_channel.h"
#include "dvbc_query.h"
#include "dvbc_skin.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_user_fronts.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

namespace dvbjsi {

namespace {

// Each size counts the terminator. Typed text is cut to these sizes before it reaches a record, so
// a longer name loses its end instead of overrunning the field.
constexpr size_t kTextSize = 32;       // names, passwords, languages: 31 bytes and the terminator
constexpr size_t kFontTextSize = 16;   // a font size text: 15 bytes and the terminator
constexpr size_t kUrlSize = 1100;      // a page address as the engine keeps it
constexpr uint16_t kAdministrator = 1;
constexpr int kMaxUsers = 256;
constexpr int kMaxSegments = 256;
constexpr int kMaxDeliveries = 64;
// Codes that saveList hands to the core's save to say which list is meant. They are separate bits,
// not counts or sizes.
constexpr int32_t kSaveDeliveries = 32, kSaveSegments = 64;

// Special-channel request kinds and the keys of "every TV, radio and data channel".
constexpr uint32_t kOffDefault = 0, kOffByType = 1, kLast = 3, kStartup = 4;
// Both keys lie above 0xFFFF, so no key that typeKey has masked to 16 bits can equal them.
// Requests for the off channel and for the last channel use different keys for the same page value
// 128.
constexpr uint32_t kAllTypesOff = 0x10002, kAllTypesLast = 0x10001;
// Bits 8 and 9 of the flags word, mask 0x300, read together as one number from 0 to 3.
constexpr uint32_t kSubtitleBits = 3u << 8;

// The one class slot for User objects. Making them, getting at their record and releasing the
// class all go through it, so they agree on the same class.
ClassSlot &slot() { return *globalClass("User"); }

JSValueRef null(JSContextRef ctx) { return jscore_value_make_null(ctx); }
JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }
JSValueRef text(JSContextRef ctx, const char *utf8) { return jscore_value_make_string_utf8(ctx, utf8); }
JSValueRef emptyArray(JSContextRef ctx) { return jscore_object_make_array(ctx, 0, nullptr, nullptr); }

// Null stands for an object without a user record, or for no object. Callers must test for it
// before they use the record.
DvbUserRecord *blockOf(JSObjectRef object) {
  return object ? static_cast<DvbUserRecord *>(privateOf(object, slot())) : nullptr;
}

// A record field's text, read up to its terminator or its end.
JSValueRef fieldText(JSContextRef ctx, const char *field, size_t size) {
  // strnlen stops at the end of the field, so a field filled to its last byte without a terminator
  // is not read past. The temporary string supplies the terminator the engine's call needs.
  return text(ctx, std::string(field, strnlen(field, size)).c_str());
}
// The whole field is zeroed first, so a short text leaves no remains of a longer one behind it:
// "Bob" stored over "Margaret" must not keep the old tail. Because of that, value must not point
// into field itself.
void storeText(char *field, size_t size, const char *value) {
  std::memset(field, 0, size);
  std::memcpy(field, value, cutUtf8(value, std::strlen(value), size));
}

// The value's text in `buffer`, cut on a character boundary, without leading and trailing blanks.
void readTrimmed(JSContextRef ctx, JSValueRef value, char *buffer, size_t size, JSValueRef *exception) {
  // The cut comes before the trimming, so leading blanks use up room: in a 32 byte buffer, five
  // blanks leave at most 26 bytes of text.
  readText(ctx, value, buffer, size, exception);
  // Trailing blanks go first. A text of blanks alone is then already empty, and the loop over
  // leading blanks has nothing to do. The casts to unsigned char are needed because isspace is
  // undefined for negative values, which bytes of UTF-8 text can be.
  size_t n = std::strlen(buffer);
  while (n > 0 && std::isspace(static_cast<unsigned char>(buffer[n - 1]))) buffer[--n] = '\0';
  size_t start = 0;
  while (start < n && std::isspace(static_cast<unsigned char>(buffer[start]))) ++start;
  // Source and target overlap, hence memmove; the extra byte is the terminator. For " ab", n is 3
  // and start is 1, so three bytes move: a, b and the terminator.
  std::memmove(buffer, buffer + start, n - start + 1);
}

// The copy filled anew from the database: the fields the database keeps are overwritten, the
// page's own (audio and subtitle languages, audio mode) stay. A user not in the database, or no
// longer there, keeps its copy.
void refresh(DvbUserRecord &r) {
  // Id 0 marks a user the database does not hold, so there is nothing to fetch and the copy is the
  // only source.
  if (r.id == 0) return;
  // Starting from the present copy, not from zeros, is what lets fields the database does not fill
  // survive the refresh.
  DvbUserRecord fresh = r;
  // The database fills `fresh` while the arguments are evaluated, so clearedUser wipes the
  // passwords after the fill. The object's copy is replaced only on success; a failed read cannot
  // leave it half filled.
  if (clearedUser(userDbFronts().userById(r.id, &fresh), fresh)) r = fresh;
}
// The whole record goes to the database, not just the changed field. Callers therefore refresh
// first, or older values in the copy would overwrite newer ones.
void writeBack(const DvbUserRecord &r) {
  if (r.id != 0) userDbFronts().updateUser(&r);
}

// For members that need only the user's id, or no more than the existence of a record: nothing is
// refreshed, so other fields may be out of date inside `read`. The caller builds `none` before the
// call, whether it is used or not.
template <typename Read>
JSValueRef withUser(JSContextRef, JSObjectRef object, JSValueRef none, Read read) {
  DvbUserRecord *r = blockOf(object);
  return r ? read(*r) : none;
}
// For getters that show a field of the record. The refresh happens on each read, so a change made
// through another object of the same user is seen here too.
template <typename Read>
JSValueRef withFreshUser(JSContextRef ctx, JSObjectRef object, Read read) {
  DvbUserRecord *r = blockOf(object);
  if (!r) return undefined(ctx);
  refresh(*r);
  return read(*r);
}

// The setter pattern: refresh, change a copy (`apply` answers false to refuse, which changes
// nothing), keep it and write it back.
template <typename Apply>
bool change(JSObjectRef object, Apply apply) {
  // An object without a record refuses the change before the database is asked for anything.
  DvbUserRecord *r = blockOf(object);
  if (!r) return false;
  refresh(*r);
  // `apply` works on a second copy, so whatever it did before refusing is dropped. The object then
  // still holds the refreshed record.
  DvbUserRecord changed = *r;
  if (!apply(changed)) return false;
  *r = changed;
  writeBack(*r);
  return true;
}

// Changes one flag and keeps the other bits, which hold unrelated settings of the same user.
void setFlag(DvbUserRecord &r, uint32_t bit, bool on) { r.flags = on ? (r.flags | bit) : (r.flags & ~bit); }
bool subtitlesOn(const DvbUserRecord &r) {
  // The two bits count as on for 1 and 3, and off for 0 and 2. Flags of 0x100 or 0x300 mean on,
  // 0x200 alone means off.
  const uint32_t bits = (r.flags & kSubtitleBits) >> 8;
  return bits == 1 || bits == 3;
}

// A font size: a digit 1-7, or a positive number followed by "px" in either case, kept with the
// two letters as written. Anything else is no font size.
bool fontSizeText(const char *typed, char *out, size_t size) {
  const size_t n = std::strlen(typed);
  // Digits 8, 9 and 0 fail here, and with a length of 1 they fail the next test as well.
  if (n == 1 && typed[0] >= '1' && typed[0] <= '7') {
    storeText(out, size, typed);
    return true;
  }
  // The length test has to come first: it keeps typed + n - 2 inside the text, and it refuses a
  // bare "px" without a number.
  if (n <= 2 || strcasecmp(typed + n - 2, "px") != 0) return false;
  char *end = nullptr;
  const long value = std::strtol(typed, &end, 10);
  // strtol stops at the first character that is no digit, so "12px" gives 12. The upper limit
  // keeps the number at five digits.
  if (end == typed || value <= 0 || value > 99999) return false;
  // The text is built again from the number, which drops leading zeros: "012PX" is kept as "12PX".
  const std::string kept = std::to_string(value) + std::string(typed + n - 2, 2);
  // Refusing here matters because storeText would cut the text, and a size without its unit would
  // be stored.
  if (kept.size() >= size) return false;
  storeText(out, size, kept.c_str());
  return true;
}

// Tells whether a user with another id already has this name, ignoring ASCII case, so "anna"
// clashes with "Anna". Passing id 0 excludes nobody, as database users have other ids.
bool hasOtherUserNamed(uint16_t id, const char *name) {
  // A null buffer asks for the count only; the second call below fetches the records.
  int n = userDbFronts().getUsers(nullptr, 0);
  if (n <= 0) return false;
  n = n > kMaxUsers ? kMaxUsers : n;
  std::vector<DvbUserRecord> users(static_cast<size_t>(n) + 1);
  const int got = userDbFronts().getUsers(users.data(), n);
  bool found = false;
  // The loop is bounded by both numbers because the user list may have changed between the two
  // calls.
  for (int i = 0; i < got && i < n; ++i) {
    DvbUserRecord &u = users[static_cast<size_t>(i)];
    // The loop does not stop at a match: the remaining records still have to pass the two lines
    // below, which wipe their passwords. The size bound keeps the comparison inside the field when
    // a name has no terminator.
    if (u.id != id && strncasecmp(u.name, name, sizeof u.name) == 0) found = true;
    std::memset(u.password, 0, sizeof u.password);
    std::memset(u.channelPassword, 0, sizeof u.channelPassword);
  }
  return found;
}

// Common end of getOffChannel, lastChannel and getStartupChannel: the request says which channel
// is wanted, the core fills the record, and a Channel object is made from it. An answer other than
// 1, or a failed object, becomes undefined.
JSValueRef specialChannel(JSContextRef ctx, const DvbUserRecord &r, const BrellianChannelRequest &request) {
  BrellianChannel channel{};
  if (userDbFronts().specialChannel(r.id, &channel, &request) != 1) return undefined(ctx);
  JSObjectRef object = Channel_makeObject(ctx, &channel);
  return object ? static_cast<JSValueRef>(object) : undefined(ctx);
}

// Turns a page's type argument into a request key. Only the low 16 bits count, and 128 is replaced
// by the caller's key for all types: 1 stays 1, while 128 becomes 0x10002 for an off channel and
// 0x10001 for a last channel.
uint32_t typeKey(JSContextRef ctx, JSValueRef value, uint32_t allTypes, JSValueRef *exception) {
  const uint32_t key = static_cast<uint32_t>(readInt32(ctx, value, exception)) & 0xFFFFu;
  return key == 128 ? allTypes : key;
}

// The administrator's marks: the page's global context (kept alive while marked, so that no
// later page can take its place) with the address it had when the mark was set.
std::map<JSGlobalContextRef, std::string> &marks() {
  // One map for all pages, made on first use. Each entry owns one retain of its context, so
  // removing an entry must go with one release.
  static std::map<JSGlobalContextRef, std::string> m;
  return m;
}
std::string pageAddress(JSContextRef ctx) {
  // The buffer starts zeroed, so if no address is written the result is an empty string, which
  // markAdministrator refuses.
  char address[kUrlSize] = {};
  jscore_resolve_page_url(ctx, address, static_cast<int>(sizeof address));
  // Ends the text even if the address filled the buffer to its last byte.
  address[sizeof address - 1] = '\0';
  return address;
}

}  // namespace

// Gives a record without a name the first free one, counting from User2 to User9999. With User2
// and "user3" taken, the result is User4. A name already present is kept, and if no number is free
// the name stays empty.
void nameNewUser(DvbUserRecord &record) {
  if (record.name[0]) return;
  for (int n = 2; n < 10000; ++n) {
    const std::string name = "User" + std::to_string(n);
    // Id 0 makes the check cover all users, as the new one has no id yet. The user list is read
    // again for each try.
    if (!hasOtherUserNamed(0, name.c_str())) {
      storeText(record.name, sizeof record.name, name.c_str());
      return;
    }
  }
}

const ClassSlot &userClass() { return slot(); }

// Points at the object's own copy, not at a duplicate. It is not refreshed, and it must not be
// used after the object is finalized. Null means the value has no User record.
DvbUserRecord *userRecordOf(JSContextRef ctx, JSValueRef value) {
  return static_cast<DvbUserRecord *>(recordOf(ctx, value, {&slot()}));
}

// Wraps the calls that fill a record, so both passwords are gone before the caller looks at the
// result, also when the call failed. Only an answer of exactly 1 counts as filled.
bool clearedUser(int filled, DvbUserRecord &record) {
  std::memset(record.password, 0, sizeof record.password);
  std::memset(record.channelPassword, 0, sizeof record.channelPassword);
  return filled == 1;
}

void markAdministrator(JSContextRef ctx) {
  const std::string address = pageAddress(ctx);
  if (address.empty()) return; // a page without an address is never marked
  JSGlobalContextRef page = JSContextGetGlobalContext(ctx);
  // try_emplace adds an entry only if the page has none. The context is retained just in that
  // case; a second mark only renews the address. Retaining again would leave a count that the
  // single release in forgetAdministrator does not undo.
  auto [it, added] = marks().try_emplace(page, address);
  if (added) JSGlobalContextRetain(page);
  else it->second = address;
}

// True only while the page still has the address it had when marked. This question can change
// state: if the address differs, the mark is dropped, and returning to the old address does not
// bring it back.
bool administratorMarked(JSContextRef ctx) {
  auto it = marks().find(JSContextGetGlobalContext(ctx));
  if (it == marks().end()) return false;
  if (it->second == pageAddress(ctx)) return true;
  forgetAdministrator(ctx); // the page went elsewhere, or is gone
  return false;
}

void forgetAdministrator(JSContextRef ctx) {
  auto it = marks().find(JSContextGetGlobalContext(ctx));
  if (it == marks().end()) return;
  // The context is copied out because the iterator is invalid after the erase. The entry goes
  // before the release, since the release may end the context and the map must not keep a key to
  // it.
  JSGlobalContextRef page = it->first;
  marks().erase(it);
  JSGlobalContextRelease(page);
}

// Frees the record the object owned. A finalizer gets no context, so it reads the private pointer
// directly. Clearing the pointer afterwards keeps the freed record from being reached through the
// object.
void User_finalize(JSObjectRef object) {
  auto *r = static_cast<DvbUserRecord *>(jscore_object_get_private(object));
  if (!r) return;
  release(r);
  jscore_object_set_private(object, nullptr);
}

// new User(user): a copy of that user's record, nobody added; new User(other object): a user
// without id; otherwise a new user of the database with its defaults and the first free name
// "User<n>" (the database takes no user without a name); a user without id when the database
// is full.
JSObjectRef User_callAsConstructor(JSContextRef ctx, JSObjectRef constructor, size_t argc, const JSValueRef argv[],
                                   JSValueRef *) {
  DvbUserRecord record{};
  // Exactly one object argument selects the copy. No argument, a plain number or text, or two
  // arguments all add a user to the database.
  if (argc == 1 && jscore_value_is_object(ctx, argv[0])) {
    // The id is copied too, so both objects stand for the same database user and a setter on
    // either changes that user.
    if (const DvbUserRecord *other = userRecordOf(ctx, argv[0])) record = *other;
  } else {
    // The name has to be set before addUser. If the add fails, the record is emptied again, so the
    // object does not carry a name for a user who was never added.
    nameNewUser(record);
    if (!clearedUser(userDbFronts().addUser(&record), record)) record = DvbUserRecord{};
  }
  JSObjectRef object = User_makeObject(ctx, &record);
  // A constructor has to answer with an object, so the constructor itself is returned when no User
  // object can be made.
  return object ? object : constructor;
}

// ---- properties ---------------------------------------------------------------------------

#define DVBJSI_USER_GETTER(member) \
  JSValueRef User_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
// A setter answers true when it took the value and false when it refused it.
#define DVBJSI_USER_SETTER(member) \
  bool User_set_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception)
// The unnamed object parameter is the function being called; `object` is the `this` of the call,
// whose record the method works on.
#define DVBJSI_USER_METHOD(member)                                                                     \
  JSValueRef User_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef object, [[maybe_unused]] size_t argc, \
                                [[maybe_unused]] const JSValueRef argv[], [[maybe_unused]] JSValueRef *exception)

// Needs no refresh: the id is the key by which refresh finds the user.
DVBJSI_USER_GETTER(id) {
  return withUser(ctx, object, undefined(ctx), [&](DvbUserRecord &r) { return number(ctx, r.id); });
}

DVBJSI_USER_GETTER(name) {
  return withFreshUser(ctx, object, [&](DvbUserRecord &r) { return fieldText(ctx, r.name, sizeof r.name); });
}
// Works on the object's copy directly instead of through change(), because it has to compare the
// new name with the refreshed old one and with the other users.
DVBJSI_USER_SETTER(name) {
  DvbUserRecord *r = blockOf(object);
  if (!r) return false;
  refresh(*r);
  if (!jscore_value_is_string(ctx, value)) {
    DVBJSI_LOG("[User.name]Error data-type!\n");
    return false;
  }
  // The administrator's name is fixed, whoever asks.
  if (r->id == kAdministrator) return false;
  char typed[kTextSize];
  readTrimmed(ctx, value, typed, sizeof typed, exception);
  if (!typed[0]) return false;
  // The search for other users is skipped for a user without id, and when only the case of the own
  // name changes, as from "Anna" to "ANNA". Otherwise a name in use elsewhere is refused before
  // anything is stored.
  if (r->id != 0 && strncasecmp(typed, r->name, sizeof r->name) != 0 && hasOtherUserNamed(r->id, typed)) return false;
  storeText(r->name, sizeof r->name, typed);
  writeBack(*r);
  return true;
}

// Never read back: a page compares a typed password with checkPassword.
DVBJSI_USER_GETTER(password) {
  (void)object;
  return undefined(ctx);
}
DVBJSI_USER_SETTER(password) {
  DvbUserRecord *r = blockOf(object);
  if (!r) return false;
  refresh(*r);
  if (!jscore_value_is_string(ctx, value)) {
    DVBJSI_LOG("[User.password]Error data-type!\n");
    return false;
  }
  // The right to set a password depends on the box's current user, not on the object: users may
  // set their own, the administrator may set anyone's. If the current user cannot be read, both
  // tests fail and the setter refuses.
  DvbUserRecord current{};
  const bool known = clearedUser(userDbFronts().currentUser(&current), current);
  DVBJSI_LOG("[DVBJSI]User.password set  user->id = %d,cusr.id = %d\n", r->id, known ? current.id : 0);
  // The test for id 0 keeps an object without a database user from counting as the current user's
  // own.
  const bool own = known && r->id != 0 && current.id == r->id;
  const bool administrator = known && current.id == kAdministrator;
  if (!own && !administrator) return false;
  char typed[kTextSize];
  readTrimmed(ctx, value, typed, sizeof typed, exception);
  if (r->id != 0) {
    // The typed password goes into a temporary record, so the object's copy never carries it. The
    // temporary field and the typed text are both zeroed afterwards. A text that is empty after
    // trimming leaves the field cleared, so no password is stored.
    DvbUserRecord changed = *r;
    storeText(changed.password, sizeof changed.password, typed);
    writeBack(changed);
    std::memset(changed.password, 0, sizeof changed.password);
  }
  std::memset(typed, 0, sizeof typed);
  return true;
}

DVBJSI_USER_GETTER(type) {
  // The flag alone decides the type. The id, which the administrator checks elsewhere compare,
  // plays no part here.
  return withFreshUser(ctx, object,
                       [&](DvbUserRecord &r) { return text(ctx, (r.flags & DVB_USER_COMMON) ? "common" : "admin"); });
}

DVBJSI_USER_GETTER(fontSize) {
  return withFreshUser(ctx, object, [&](DvbUserRecord &r) { return fieldText(ctx, r.fontSize, sizeof r.fontSize); });
}
DVBJSI_USER_SETTER(fontSize) {
  // Zeroing the buffer supplies the terminator when a number writes only the first character.
  char typed[kFontTextSize] = {};
  if (jscore_value_is_number(ctx, value)) {
    const int32_t n = readInt32(ctx, value, exception);
    // A number is accepted only from 1 to 7 and then takes the same path as the text: 3 becomes
    // "3". The number 24 is refused, while the text "24px" is accepted.
    if (n < 1 || n > 7) return false;
    typed[0] = static_cast<char>('0' + n);
  } else if (jscore_value_is_string(ctx, value)) {
    readTrimmed(ctx, value, typed, sizeof typed, exception);
  } else {
    return false;
  }
  return change(object, [&](DvbUserRecord &r) { return fontSizeText(typed, r.fontSize, sizeof r.fontSize); });
}

// A language text of at most three bytes.
bool readLanguage(JSContextRef ctx, JSValueRef value, char *out, size_t size, JSValueRef *exception) {
  if (!jscore_value_is_string(ctx, value)) return false;
  char typed[kTextSize];
  readTrimmed(ctx, value, typed, sizeof typed, exception);
  // A longer text is refused, not cut, since its first three bytes could name another language. An
  // empty text passes and clears the setting.
  if (std::strlen(typed) > 3) return false;
  storeText(out, size, typed);
  return true;
}

DVBJSI_USER_GETTER(UILanguage) {
  return withFreshUser(ctx, object,
                       [&](DvbUserRecord &r) { return fieldText(ctx, r.uiLanguage, sizeof r.uiLanguage); });
}
DVBJSI_USER_SETTER(UILanguage) {
  char language[DVB_USER_LANGUAGE_SIZE];
  if (!readLanguage(ctx, value, language, sizeof language, exception)) return false;
  // storeText returns nothing, so the comma expression supplies the true that change() needs in
  // order to keep and write the record.
  return change(object, [&](DvbUserRecord &r) { return storeText(r.uiLanguage, sizeof r.uiLanguage, language), true; });
}

// Makes the getter and the setter of a timeout kept in one byte. The range test comes before the
// cast, because 256 would otherwise wrap to 0; a refused value leaves the record unchanged.
#define DVBJSI_USER_TIMEOUT(member, field)                                                         \
  DVBJSI_USER_GETTER(member) {                                                                     \
    return withFreshUser(ctx, object, [&](DvbUserRecord &r) { return number(ctx, r.field); });     \
  }                                                                                                \
  DVBJSI_USER_SETTER(member) {                                                                     \
    const int32_t n = readInt32(ctx, value, exception);                                            \
    if (!blockOf(object)) return false;                                                            \
    if (n < 0 || n > 255) {                                                                        \
      DVBJSI_LOG("[User." #member "]Error UITimeOut:%d!\n", n);                                    \
      return false;                                                                                \
    }                                                                                              \
    return change(object, [&](DvbUserRecord &r) { return r.field = static_cast<uint8_t>(n), true; }); \
  }
DVBJSI_USER_TIMEOUT(UITimeout, uiTimeout)
DVBJSI_USER_TIMEOUT(infoTimeout, infoTimeout)
#undef DVBJSI_USER_TIMEOUT

#define DVBJSI_USER_FLAG(member, bit)                                                              \
  DVBJSI_USER_GETTER(member) {                                                                     \
    return withFreshUser(ctx, object, [&](DvbUserRecord &r) { return number(ctx, (r.flags & (bit)) ? 1 : 0); }); \
  }                                                                                                \
  DVBJSI_USER_SETTER(member) {                                                                     \
    const int32_t n = readInt32(ctx, value, exception);                                            \
    return change(object, [&](DvbUserRecord &r) { return setFlag(r, (bit), n != 0), true; });     \
  }
DVBJSI_USER_FLAG(passwordEnable, DVB_USER_PASSWORD_ENABLE)
DVBJSI_USER_FLAG(startLocked, DVB_USER_START_LOCKED)
DVBJSI_USER_FLAG(menuLocked, DVB_USER_MENU_LOCKED)
DVBJSI_USER_FLAG(soundControl, DVB_USER_SOUND_CONTROL)
DVBJSI_USER_FLAG(soundModeControl, DVB_USER_SOUND_MODE_CONTROL)
DVBJSI_USER_FLAG(audioLanguageControl, DVB_USER_AUDIO_LANGUAGE_CONTROL)
#undef DVBJSI_USER_FLAG

DVBJSI_USER_GETTER(channelUnlockRule) {
  return withFreshUser(ctx, object, [&](DvbUserRecord &r) {
    // The rule is a number of several bits inside the flags, so it is masked and shifted down
    // before the page sees it.
    return number(ctx, (r.flags & DVB_USER_CHANNEL_UNLOCK_RULE) >> DVB_USER_CHANNEL_UNLOCK_SHIFT);
  });
}
DVBJSI_USER_SETTER(channelUnlockRule) {
  // Only the two lowest bits are kept, so a larger number is reduced, not refused: 5 becomes 1.
  const uint32_t n = static_cast<uint32_t>(readInt32(ctx, value, exception)) & 3u;
  return change(object, [&](DvbUserRecord &r) {
    // The old rule is cleared before the new one is put in. Without that, an old 2 and a new 1
    // would combine to 3.
    r.flags = (r.flags & ~static_cast<uint32_t>(DVB_USER_CHANNEL_UNLOCK_RULE)) | (n << DVB_USER_CHANNEL_UNLOCK_SHIFT);
    return true;
  });
}

DVBJSI_USER_GETTER(subtitleLanguageControl) {
  return withFreshUser(ctx, object, [&](DvbUserRecord &r) { return number(ctx, subtitlesOn(r) ? 1 : 0); });
}
DVBJSI_USER_SETTER(subtitleLanguageControl) {
  const int32_t n = readInt32(ctx, value, exception);
  return change(object, [&](DvbUserRecord &r) {
    // Both bits are rewritten, so turning subtitles on gives 1 and turning them off gives 0. Flags
    // holding 0x300 end up with 0x100 after a nonzero value.
    r.flags = (r.flags & ~kSubtitleBits) | (n != 0 ? (1u << 8) : 0u);
    return true;
  });
}

DVBJSI_USER_GETTER(subtitleGlobalLanguage) {
  return withFreshUser(ctx, object, [&](DvbUserRecord &r) {
    // While subtitles are off the stored language is hidden, not erased; it shows again once they
    // are on.
    return subtitlesOn(r) ? fieldText(ctx, r.subtitleLanguage, sizeof r.subtitleLanguage) : undefined(ctx);
  });
}
DVBJSI_USER_SETTER(subtitleGlobalLanguage) {
  char language[DVB_USER_LANGUAGE_SIZE];
  if (!readLanguage(ctx, value, language, sizeof language, exception)) return false;
  DvbUserRecord *r = blockOf(object);
  if (!r) return false;
  refresh(*r);
  // Not written to the database. The value survives later refreshes because refresh starts from
  // the present copy. It is also taken while subtitles are off, though the getter then answers
  // undefined.
  storeText(r->subtitleLanguage, sizeof r->subtitleLanguage, language); // the object's own
  return true;
}

// The user's whole channel list; `channels` and `CHANNELS` of an object without record give a
// list without record, `Channels` undefined.
JSValueRef channelList(JSContextRef ctx, JSObjectRef object, bool listWithoutRecord) {
  // No refresh is needed, as only the id is used.
  const DvbUserRecord *r = blockOf(object);
  if (!r) return listWithoutRecord ? channelsWithoutRecord(ctx) : undefined(ctx);
  const ChannelsRecord list{r->id, 0};
  JSObjectRef channels = Channels_makeObject(ctx, &list);
  return channels ? static_cast<JSValueRef>(channels) : undefined(ctx);
}
DVBJSI_USER_GETTER(channels) { return channelList(ctx, object, true); }
DVBJSI_USER_GETTER(CHANNELS) { return channelList(ctx, object, true); }
DVBJSI_USER_GETTER(Channels) { return channelList(ctx, object, false); }

// The user's alarm list.
JSValueRef alarmList(JSContextRef ctx, JSObjectRef object) {
  return withUser(ctx, object, undefined(ctx), [&](DvbUserRecord &r) {
    JSObjectRef alarms = Alarms_makeObject(ctx, r.id);
    return alarms ? static_cast<JSValueRef>(alarms) : undefined(ctx);
  });
}
DVBJSI_USER_GETTER(Alarms) { return alarmList(ctx, object); }

// The user's order list.
JSValueRef orderList(JSContextRef ctx, JSObjectRef object) {
  return withUser(ctx, object, undefined(ctx), [&](DvbUserRecord &r) {
    JSObjectRef orders = Orders_makeObject(ctx, r.id);
    return orders ? static_cast<JSValueRef>(orders) : undefined(ctx);
  });
}
DVBJSI_USER_GETTER(orders) { return orderList(ctx, object); }
DVBJSI_USER_GETTER(Orders) { return orderList(ctx, object); }
DVBJSI_USER_GETTER(alarms) { return alarmList(ctx, object); }

// Members this box has no store for.
#define DVBJSI_USER_UNDEFINED(member) \
  DVBJSI_USER_GETTER(member) {        \
    (void)object;                     \
    return undefined(ctx);            \
  }
DVBJSI_USER_UNDEFINED(playlists)
DVBJSI_USER_UNDEFINED(serviceCombos)
DVBJSI_USER_UNDEFINED(currentServiceCombo)
DVBJSI_USER_UNDEFINED(defaultServiceCombo)
DVBJSI_USER_UNDEFINED(appMenus)
#undef DVBJSI_USER_UNDEFINED
bool User_set_currentServiceCombo(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef *) { return false; }

// The box-wide lists: one object per entry, the count asked first.
template <typename Entry, typename Fill, typename Make>
JSValueRef entryArray(JSContextRef ctx, int count, int most, Fill fill, Make make) {
  // The array is made before the count is looked at, because an empty array is the answer for a
  // count of zero or a negative one. Undefined is left for the case that no array can be made.
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  if (!array || count <= 0) return array ? static_cast<JSValueRef>(array) : undefined(ctx);
  count = count > most ? most : count;
  std::vector<Entry> entries(static_cast<size_t>(count));
  // The second call may report fewer entries than the first, or a total above the limit, so the
  // loop is bounded by both numbers. A failing call leaves the array empty.
  const int got = fill(entries.data(), count);
  for (int i = 0; i < got && i < count; ++i) {
    JSObjectRef e = make(entries[static_cast<size_t>(i)]);
    // When an entry's object cannot be made, the array ends there: it is shorter, but has no
    // holes.
    if (!e) break;
    jscore_object_set_property_at_index(ctx, array, static_cast<unsigned>(i), e, nullptr);
  }
  return array;
}

// undefined while the database has no segment.
DVBJSI_USER_GETTER(searchSegments) {
  return withUser(ctx, object, undefined(ctx), [&](DvbUserRecord &r) -> JSValueRef {
    const int n = userDbFronts().searchSegments(r.id, nullptr, 0);
    // Tested here because entryArray would turn a count of zero into an empty array.
    if (n <= 0) return undefined(ctx);
    return entryArray<DvbSearchSegmentRecord>(
        ctx, n, kMaxSegments,
        [&](DvbSearchSegmentRecord *e, int max) { return userDbFronts().searchSegments(r.id, e, max); },
        [&](const DvbSearchSegmentRecord &e) {
          const SearchSegmentRecord kept{e, 0};
          return SearchSegment_makeObject(ctx, &kept);
        });
  });
}

// An empty array while the database has no delivery.
DVBJSI_USER_GETTER(applicationDeliveries) {
  return withUser(ctx, object, undefined(ctx), [&](DvbUserRecord &r) {
    return entryArray<DvbAppDeliveryRecord>(
        ctx, userDbFronts().appDeliveries(r.id, nullptr, 0), kMaxDeliveries,
        [&](DvbAppDeliveryRecord *e, int max) { return userDbFronts().appDeliveries(r.id, e, max); },
        [&](const DvbAppDeliveryRecord &e) { return ApplicationDelivery_makeObject(ctx, &e); });
  });
}

DVBJSI_USER_GETTER(showMailIcon) {
  return withUser(ctx, object, undefined(ctx), [&](DvbUserRecord &) {
    // The setting belongs to the box, not to a user, so no id is passed. An object without a
    // record still may not read or set it.
    const int icon = userDbFronts().getShowMailIcon ? userDbFronts().getShowMailIcon() : 0;
    return number(ctx, icon & 1);
  });
}
DVBJSI_USER_SETTER(showMailIcon) {
  if (!blockOf(object)) return false;
  const int32_t n = readInt32(ctx, value, exception);
  // If the front has no such function the setter refuses. Any nonzero value is passed on as 1.
  return userDbFronts().setShowMailIcon && userDbFronts().setShowMailIcon(n != 0 ? 1 : 0) == 1;
}

DVBJSI_USER_GETTER(mailManager) {
  return withUser(ctx, object, undefined(ctx), [&](DvbUserRecord &r) {
    JSObjectRef mailbox = MailManager_makeObject(ctx, r.id);
    return mailbox ? static_cast<JSValueRef>(mailbox) : undefined(ctx);
  });
}

// Whether the application manager shows ads (its operation 32); 0 also without a record.
DVBJSI_USER_GETTER(adEnable) {
  constexpr int kAdOperation = 32;
  const auto boot = userDbFronts().bootUser;
  // The function may be absent, as it is in kRealUserDbFronts, and the answer is then 0.
  return number(ctx, blockOf(object) && boot ? boot(kAdOperation) : 0);
}

// ---- methods ------------------------------------------------------------------------------

constexpr int kMaxAds = 64;

// An array of one Ad per record the core reports for the service (or none) and the key.
JSValueRef adArray(JSContextRef ctx, const uint16_t *triple, uint32_t key) {
  // Asks for the count first, then for at most kMaxAds records. The same triple and key must go
  // into both calls, or the count would not fit the records.
  return entryArray<DvbjsiAdRecord>(
      ctx, userDbFronts().ads(triple, key, nullptr, 0), kMaxAds,
      [&](DvbjsiAdRecord *e, int max) { return userDbFronts().ads(triple, key, e, max); },
      [&](const DvbjsiAdRecord &e) { return Ad_makeObject(ctx, &e); });
}

// getAdsByServiceId(frequency, service id): the ads of that service, when it is known.
DVBJSI_USER_METHOD(getAdsByServiceId) {
  return withUser(ctx, object, emptyArray(ctx), [&](DvbUserRecord &) -> JSValueRef {
    if (argc != 2) return emptyArray(ctx);
    BrellianService service{};
    if (userDbFronts().serviceByFrequency(readInt32(ctx, argv[0], exception), readId16(ctx, argv[1], exception),
                                          &service) != 1)
      return emptyArray(ctx);
    // The order of the three ids matters: original network, transport stream, service. wantedOrder
    // builds its triple the same way.
    const uint16_t triple[3] = {service.originalNetworkId, service.transportStreamId, service.serviceId};
    return adArray(ctx, triple, 0);
  });
}

// getAdsByAppType(type) or (key, ignored): the ads of no service for that type or key.
DVBJSI_USER_METHOD(getAdsByAppType) {
  return withUser(ctx, object, emptyArray(ctx), [&](DvbUserRecord &) -> JSValueRef {
    if (argc < 1 || argc > 2) return emptyArray(ctx);
    const uint32_t key = static_cast<uint32_t>(readInt32(ctx, argv[0], exception));
    // The second value is converted and then dropped; the conversion can still report an exception
    // to the page.
    if (argc == 2) readInt32(ctx, argv[1], exception);
    // This count serves the log line only. adArray asks for its own.
    const int n = userDbFronts().ads(nullptr, key, nullptr, 0);
    if (argc == 1) DVBJSI_LOG("[getAdsByAppType] %d ad array.\n", n < 0 ? 0 : n);
    else DVBJSI_LOG("[getAdsByAppType_ service_id] %d ad array.\n", n < 0 ? 0 : n);
    return adArray(ctx, nullptr, key);
  });
}

// Three values, each a number or a decimal text (anything else 0), for the application manager.
DVBJSI_USER_METHOD(getDisplayTimeByAppType) {
  return withUser(ctx, object, null(ctx), [&](DvbUserRecord &) {
    // Values the page leaves out stay 0, and arguments beyond the third are ignored.
    int32_t values[3] = {};
    for (size_t i = 0; i < 3 && i < argc; ++i) {
      if (jscore_value_is_number(ctx, argv[i])) {
        values[i] = readInt32(ctx, argv[i], exception);
      } else if (jscore_value_is_string(ctx, argv[i])) {
        char digits[16];
        readText(ctx, argv[i], digits, sizeof digits, exception);
        char *end = nullptr;
        const long v = std::strtol(digits, &end, 10);
        // The whole text has to be a number: "12" gives 12, while "12a" and an empty text give 0.
        values[i] = end != digits && *end == '\0' ? static_cast<int32_t>(v) : 0;
      }
    }
    const auto show = userDbFronts().displayTimeByAppType;
    return number(ctx, show ? show(values) : 0);
  });
}

// The database adds box-wide entries for the administrator only.
DVBJSI_USER_METHOD(addApplicationDelivery) {
  return withUser(ctx, object, number(ctx, 0), [&](DvbUserRecord &r) {
    const DvbAppDeliveryRecord *given = argc >= 1 ? appDeliveryOf(ctx, argv[0]) : nullptr;
    if (!given) return number(ctx, 0);
    // The database gets a copy, so whatever it changes in the entry does not reach the page's
    // object.
    DvbAppDeliveryRecord entry = *given;
    return number(ctx, userDbFronts().addAppDelivery(r.id, &entry) == 1 ? 1 : 0);
  });
}
// deleteApplicationDelivery(type): the delivery of that type.
DVBJSI_USER_METHOD(deleteApplicationDelivery) {
  return withUser(ctx, object, number(ctx, 0), [&](DvbUserRecord &r) {
    if (argc != 1 || !jscore_value_is_number(ctx, argv[0])) return number(ctx, 0);
    DvbAppDeliveryRecord entry{};
    entry.appType = static_cast<uint8_t>(readInt32(ctx, argv[0], exception));
    // The record holds the type in two places, and both are filled with the same value.
    entry.delivery.type = entry.appType;
    // The middle argument separates the two uses of this front: 0 with an entry deletes by that
    // entry, 1 without an entry deletes all.
    return number(ctx, userDbFronts().deleteAppDeliveries(r.id, 0, &entry) == 1 ? 1 : 0);
  });
}
DVBJSI_USER_METHOD(deleteAllApplicationDeliveries) {
  return withUser(ctx, object, number(ctx, 0), [&](DvbUserRecord &r) {
    return number(ctx, userDbFronts().deleteAppDeliveries(r.id, 1, nullptr) == 1 ? 1 : 0);
  });
}
// A segment the page made reaches the database only here; its copy takes what was stored.
DVBJSI_USER_METHOD(addSearchSegment) {
  return withUser(ctx, object, number(ctx, 0), [&](DvbUserRecord &r) {
    SearchSegmentRecord *given = argc >= 1 ? searchSegmentOf(ctx, argv[0]) : nullptr;
    if (!given) return number(ctx, 0);
    // The add works on a copy, so a refused segment leaves the page's object as it was. Only after
    // success is the object's segment replaced.
    DvbSearchSegmentRecord entry = given->segment;
    if (userDbFronts().addSearchSegment(r.id, &entry) != 1) return number(ctx, 0);
    given->segment = entry;
    return number(ctx, 1);
  });
}

// The database compares the typed text with the user's password. A match by the administrator
// marks the calling page, which may then make the administrator the current user.
DVBJSI_USER_METHOD(checkPassword) {
  const DvbUserRecord *r = blockOf(object);
  // A user without id has no stored password to compare with, so the answer is 0 without asking
  // the database.
  if (!r || r->id == 0 || argc != 1 || !jscore_value_is_string(ctx, argv[0])) return number(ctx, 0);
  // Twice the size of a stored password. In a 32 byte buffer, a text of 40 bytes would be cut to
  // 31 and could then match a password it only begins with.
  char typed[kTextSize * 2];
  readText(ctx, argv[0], typed, sizeof typed, exception);
  // An empty text is never passed to the database and always gives 0.
  const int ok = typed[0] && userDbFronts().checkPassword(r->id, 0, typed) == 1 ? 1 : 0;
  std::memset(typed, 0, sizeof typed);
  if (ok && r->id == kAdministrator) markAdministrator(ctx);
  return number(ctx, ok);
}

DVBJSI_USER_METHOD(getOffChannel) {
  return withUser(ctx, object, undefined(ctx), [&](DvbUserRecord &r) {
    BrellianChannelRequest request{};
    // Without an argument the request has kind 0 and key 0. An argument of 1 gives kind 1 and key
    // 1; 128 gives kind 1 and key 0x10002.
    request.kind = kOffDefault;
    if (argc >= 1) {
      request.kind = kOffByType;
      request.key = typeKey(ctx, argv[0], kAllTypesOff, exception);
      DVBJSI_LOG("param.type = %u\n", request.key);
    }
    JSValueRef channel = specialChannel(ctx, r, request);
    if (jscore_value_is_undefined(ctx, channel)) DVBJSI_LOG("User.getOffChannel, cannot found offchannel!\n");
    return channel;
  });
}

DVBJSI_USER_METHOD(setOffChannel) {
  return withUser(ctx, object, number(ctx, 0), [&](DvbUserRecord &r) {
    const auto *channel =
        argc >= 1 ? static_cast<const BrellianChannel *>(recordOf(ctx, argv[0], {&channelClass()})) : nullptr;
    // A value that is no Channel object gives 0 and leaves the off channel alone.
    return number(ctx, channel && userDbFronts().setOffChannel(r.id, channel) == 1 ? 1 : 0);
  });
}

DVBJSI_USER_METHOD(lastChannel) {
  return withUser(ctx, object, undefined(ctx), [&](DvbUserRecord &r) {
    BrellianChannelRequest request{};
    request.kind = kLast;
    // Without an argument the key stays 0, which is a different request from 128, whose key is
    // 0x10001.
    if (argc >= 1) request.key = typeKey(ctx, argv[0], kAllTypesLast, exception);
    return specialChannel(ctx, r, request);
  });
}

DVBJSI_USER_METHOD(resetLastChannel) {
  return withUser(ctx, object, jscore_value_make_boolean(ctx, false), [&](DvbUserRecord &r) {
    // Built the same way as in lastChannel, so that the same argument names the same channel in
    // both. The two have to change together.
    BrellianChannelRequest request{};
    request.kind = kLast;
    if (argc >= 1) request.key = typeKey(ctx, argv[0], kAllTypesLast, exception);
    return jscore_value_make_boolean(ctx, userDbFronts().resetLastChannel(r.id, &request) == 1);
  });
}

DVBJSI_USER_METHOD(getStartupChannel) {
  return withUser(ctx, object, undefined(ctx), [&](DvbUserRecord &r) -> JSValueRef {
    if (argc != 2) return undefined(ctx);
    BrellianChannelRequest request{};
    request.kind = kStartup;
    // 260 is the room promised to readText, so request.text must never be smaller than that.
    readText(ctx, argv[0], request.text, 260, exception);
    // Measured after the read, so the length fits the text as it was cut, not as the page passed
    // it.
    request.textLength = static_cast<uint32_t>(std::strlen(request.text));
    request.number = static_cast<uint16_t>(readInt32(ctx, argv[1], exception));
    return specialChannel(ctx, r, request);
  });
}

// Whether an order's service is of a wanted type: 1, 2 or 3 that type, 4 type 5, 128 TV or
// radio; any other number (or none) wants every order, also one whose service is unknown.
bool wantedOrder(const DvbOrderRecord &order, int32_t wanted) {
  auto is = [](int32_t w) { return (w >= 1 && w <= 4) || w == 128; };
  // Decided before the service is looked up, so an unfiltered list costs no lookups. Note the
  // numbering: 5 is no filter and keeps all orders, while orders of type 5 are asked for with 4.
  if (!is(wanted)) return true;
  BrellianService service{};
  const uint16_t triple[3] = {order.onid, order.tsid, order.serviceId};
  // With a filter set, an order whose service is unknown is left out, because its type cannot be
  // compared.
  if (userDbFronts().getService(triple, &service) <= 0) return false;
  const int type = service.serviceType;
  if (wanted == 4) return type == 5;
  if (wanted == 128) return type == 1 || type == 2;
  return type == wanted;
}

DVBJSI_USER_METHOD(getOrders) {
  return withUser(ctx, object, emptyArray(ctx), [&](DvbUserRecord &r) -> JSValueRef {
    constexpr int kMaxOrders = 1024;
    int n = userDbFronts().getOrders(r.id, nullptr, 0, 0, 0, 0);
    JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
    if (!array || n <= 0) return array ? static_cast<JSValueRef>(array) : undefined(ctx);
    // The limit applies before the filter: at most 1024 orders are looked at, however few of them
    // match.
    n = n > kMaxOrders ? kMaxOrders : n;
    std::vector<DvbOrderRecord> orders(static_cast<size_t>(n));
    const int got = userDbFronts().getOrders(r.id, orders.data(), n, 0, 0, 0);
    const int32_t wanted = argc >= 1 ? readInt32(ctx, argv[0], exception) : 0;
    // Counts the orders kept, apart from i, so the array has no holes: if the first and third
    // orders match, they get index 0 and 1.
    unsigned at = 0;
    for (int i = 0; i < got && i < n; ++i) {
      const DvbOrderRecord &order = orders[static_cast<size_t>(i)];
      if (!wantedOrder(order, wanted)) continue;
      JSObjectRef o = Order_makeObject(ctx, &order);
      if (!o) break;
      jscore_object_set_property_at_index(ctx, array, at++, o, nullptr);
    }
    return array;
  });
}

// The box-wide lists are saved for the administrator only.
JSValueRef saveList(JSContextRef ctx, JSObjectRef object, int32_t what) {
  return withUser(ctx, object, number(ctx, 0), [&](DvbUserRecord &r) {
    // For any other user the core's save is not called at all, and the answer is 0.
    return number(ctx, r.id == kAdministrator && userDbFronts().save(r.id, what) == 1 ? 1 : 0);
  });
}
DVBJSI_USER_METHOD(saveApplicationDeliveries) { return saveList(ctx, object, kSaveDeliveries); }
DVBJSI_USER_METHOD(saveSearchSegments) { return saveList(ctx, object, kSaveSegments); }

// deleteSearchSegment(index): the segment at that place of the list; the database refuses
// anyone but the administrator.
DVBJSI_USER_METHOD(deleteSearchSegment) {
  return withUser(ctx, object, null(ctx), [&](DvbUserRecord &r) -> JSValueRef {
    if (argc != 1 || !jscore_value_is_number(ctx, argv[0])) return number(ctx, 0);
    const int32_t index = readInt32(ctx, argv[0], exception);
    int n = userDbFronts().searchSegments(r.id, nullptr, 0);
    // An index is valid from 0 to n - 1 and must also lie below kMaxSegments, since no more than
    // that many segments are read below.
    if (index < 0 || n <= 0 || index >= n || index >= kMaxSegments) return number(ctx, 0);
    n = n > kMaxSegments ? kMaxSegments : n;
    std::vector<DvbSearchSegmentRecord> segments(static_cast<size_t>(n));
    const int got = userDbFronts().searchSegments(r.id, segments.data(), n);
    // The list may have become shorter between the two calls. The record at this index would then
    // be all zeros and must not be used for a delete.
    if (index >= got) return number(ctx, 0);
    // The database is given the segment's record, not its index, which is why the list has to be
    // read first.
    return number(ctx, userDbFronts().deleteSearchSegments(r.id, &segments[static_cast<size_t>(index)]) == 1 ? 1 : 0);
  });
}
DVBJSI_USER_METHOD(deleteAllSearchSegments) {
  return withUser(ctx, object, null(ctx), [&](DvbUserRecord &r) {
    // Passing no record asks for all segments to be deleted.
    return number(ctx, userDbFronts().deleteSearchSegments(r.id, nullptr) == 1 ? 1 : 0);
  });
}

DVBJSI_USER_METHOD(setVolumeBalance) {
  return withUser(ctx, object, null(ctx), [&](DvbUserRecord &) {
    if (argc >= 1) userDbFronts().setVolumeBalance(readInt32(ctx, argv[0], exception));
    return null(ctx);
  });
}
DVBJSI_USER_METHOD(enterTSTV) {
  return withUser(ctx, object, null(ctx), [&](DvbUserRecord &) {
    if (argc >= 1) userDbFronts().enterTSTV(readId16(ctx, argv[0], exception), 1);
    return null(ctx);
  });
}
DVBJSI_USER_METHOD(exitTSTV) {
  return withUser(ctx, object, null(ctx), [&](DvbUserRecord &) {
    // Entering and leaving share one front: the last argument is 1 to enter and 0 to leave, where
    // no service id is needed.
    userDbFronts().enterTSTV(0, 0);
    return null(ctx);
  });
}

// Makes a method that ignores its object and arguments and answers null, also on an object without
// a record.
#define DVBJSI_USER_NOTHING(member) \
  DVBJSI_USER_METHOD(member) {      \
    (void)object;                   \
    return null(ctx);               \
  }
DVBJSI_USER_NOTHING(setDefaultServiceCombo)
DVBJSI_USER_NOTHING(setSeamlessVolumeParameter)
DVBJSI_USER_NOTHING(setSeamlessVolumeStarttime)
#undef DVBJSI_USER_NOTHING

#undef DVBJSI_USER_GETTER
#undef DVBJSI_USER_SETTER
#undef DVBJSI_USER_METHOD

namespace {

// The core's ads of a service, or of none: the count without records, else the records filled.
// The core's query takes no key; a query of no service hands it no service.
int coreAds(const uint16_t *triple, uint32_t, DvbjsiAdRecord *records, int capacity) {
  return DVBSI_getAds(triple, records && capacity > 0 ? records : nullptr);
}

// Entries set to null may only be called after a test, as adEnable and getDisplayTimeByAppType do.
// Many others are called without one, so a table put in their place has to fill them.
const UserDbFronts kRealUserDbFronts = {
    .getUsers = User_getUsers,
    .userAt = User_getUserAt,
    .userById = User_getUserById,
    .currentUser = User_getCurrentUser,
    .setCurrentUser = User_setCurrentUser,
    .addUser = User_addUser,
    .deleteUser = User_deleteUser,
    .updateUser = User_updateUser,
    .checkPassword = User_checkPassword,
    .saveUsers = Users_save,
    .restoreUsers = Users_restore,
    .updateChannels = Users_updateChannels,
    .save = User_save,
    .searchSegments = User_getSearchSegments,
    .deleteSearchSegments = User_deleteSearchSegments,
    .addSearchSegment = User_addSearchSegment,
    .updateAppSeg = User_updateAppSeg,
    .appDeliveries = User_getApplicationDeliveries,
    .addAppDelivery = User_addApplicationDelivery,
    .deleteAppDeliveries = User_deleteApplicationDeliveries,
    .specialChannel = User_getSpecialChannel,
    .setOffChannel = User_setOffChannel,
    .resetLastChannel = User_resetLastChannel,
    .enterTSTV = User_enterTSTV,
    .getOrders = User_getOrders,
    .getService = DVBSI_getService,
    .serviceByFrequency = DVBSI_getServiceByFrequency,
    .ads = coreAds,
    .makeLocalPath = nullptr, // the application manager is not in the box
    .getShowMailIcon = DVBMail_getShowIcon,
    .setShowMailIcon = DVBMail_setShowIcon,
    .bootUser = nullptr,
    .getMails = DVBMail_getMails,
    .addMail = DVBMail_addMail,
    .removeMail = DVBMail_removeMail,
    .deleteMail = DVBMail_deleteMail,
    .saveMails = DVBMail_save,
    .mailText = DVBMail_getString,
    .setMailText = DVBMail_setString,
    .displayTimeByAppType = nullptr,
    .setVolumeBalance = User_setVolumeBalance,
};
// A changeable copy, with the constant table kept beside it so that the original entries can
// always be put back.
UserDbFronts g_userDbFronts = kRealUserDbFronts;

}  // namespace

// Returned by reference: the code here fetches the table anew for its calls, so a replaced entry
// takes effect at the next call.
UserDbFronts &userDbFronts() { return g_userDbFronts; }
const UserDbFronts &realUserDbFronts() { return kRealUserDbFronts; }

}  // namespace dvbjsi

extern "C" JSObjectRef User_makeObject(JSContextRef ctx, const void *record) {
  using namespace dvbjsi;
  // The pointer has no type, so the caller must make sure that it points to a whole DvbUserRecord;
  // that many bytes are copied.
  if (!record) return nullptr;
  DvbUserRecord copy{};
  std::memcpy(&copy, record, sizeof copy);
  // Called for the wiping alone; the 1 and the result mean nothing here. It works on the local
  // copy, so the caller's record keeps its passwords and the new object never gets them.
  clearedUser(1, copy);
  return makeRecordObject(ctx, slot(), &copy, sizeof copy);
}

extern "C" void User_releaseClass(void) {
  using namespace dvbjsi;
  // Gives back the retain each remaining mark holds; otherwise those contexts would stay alive for
  // good. The first entry is fetched anew each round and erased before its release, so the loop
  // holds no iterator across the release.
  while (!marks().empty()) {
    JSGlobalContextRef page = marks().begin()->first;
    marks().erase(marks().begin());
    JSGlobalContextRelease(page);
  }
  // The class goes last, after the contexts kept by marks have been let go.
  releaseClass(slot());
}
