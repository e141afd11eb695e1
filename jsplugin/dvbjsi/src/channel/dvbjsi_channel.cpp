// Channel: one entry of a user's channel list as a page sees it. The object keeps a copy of the
// core's channel record; getters read the copy (some after refreshing it from the database),
// setters change the copy and write it back, and the service side (streams, coding, EPG flags)
// is read live from the service information by the copy's ids.
#include "dvbjsi_channel.h"

#include "dvbjsi_helpers.h"
#include "dvbjsi_objects.h"
#include "epg/dvbjsi_epg_fronts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace dvbjsi {

namespace {

// The object's private block: the record copy, then the name and URL texts a channel that is
// not in the database keeps for itself (SDK heap, freed with the block).
struct ChannelBlock {
  // Two objects made for the same channel hold separate copies. They meet only in the database,
  // through refresh and writeBack.
  BrellianChannel channel;
  // Set when a page names a channel whose id is 0; the name getter then prefers it to the core's
  // text. The block owns it: keepText replaces it and Channel_finalize frees it. `url` follows the
  // same rules.
  char *name;
  char *url;
};

// Also the limit of fieldText, which shows at most 259 bytes of a record field.
constexpr size_t kTextSize = 260;       // the core's name and URL buffers
constexpr size_t kPasswordSize = 32;    // 31 bytes and the terminator
constexpr size_t kAudioModeSize = 8;    // 7 bytes and the terminator
constexpr size_t kAudioTextSize = 32;   // a switchAudio text
// The type getter shows this as 0, so a page does not see the marker itself.
constexpr uint16_t kUnsetType = 0xFFFD; // a service type the database did not fill
// Must stay one more than BRELLIAN_CHANNEL_FAVORITE_SLOTS: favoriteWord sends every group past the
// slots to the same two bytes, so a second extra group would overwrite the first.
constexpr int kFavoriteGroups = 10;     // groups 0-8 in the record, group 9 the object's own
// The highest level that fits the top four bits of a favourite word.
constexpr int kMaxLevel = 15;
// The userIds getter cuts a longer list to this many entries.
constexpr int kMaxUsers = 64;
constexpr int kMaxEntries = 256;

// Play kinds: open a channel, open it without the lock check, play an audio PID.
constexpr uint8_t kPlayChannel = 10;
constexpr uint8_t kPlayLocked = 12;
constexpr uint8_t kPlayAudioPid = 4;
constexpr int kItvFlag = 28;

// Service flag bits as the channel reads them.
constexpr uint32_t kEitSchedule = 1u << 0;
constexpr uint32_t kHdService = 1u << 12;
constexpr uint32_t kEpgPlay = 1u << 17;

// The same slot is used to make objects, to check an object's class and to release the class.
// Using another one in any of these places would break the match between them.
ClassSlot &slot() { return *globalClass("Channel"); }

JSValueRef null(JSContextRef ctx) { return jscore_value_make_null(ctx); }
JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }
JSValueRef text(JSContextRef ctx, const char *utf8) { return jscore_value_make_string_utf8(ctx, utf8); }
JSValueRef emptyArray(JSContextRef ctx) { return jscore_object_make_array(ctx, 0, nullptr, nullptr); }

// A page can call a method on a foreign object, so the callers test the result for null before
// touching the record.
ChannelBlock *blockOf(JSObjectRef object) {
  return object ? static_cast<ChannelBlock *>(privateOf(object, slot())) : nullptr;
}

// A text of a record field of `size` bytes, read up to its terminator or its end.
JSValueRef fieldText(JSContextRef ctx, const char *field, size_t size) {
  char copy[kTextSize] = {};
  // The whole field is copied, even past a terminator. A field filled to its last byte has no
  // terminator of its own; the zeroed buffer supplies it.
  std::memcpy(copy, field, size < sizeof copy - 1 ? size : sizeof copy - 1);
  return text(ctx, copy);
}

// A user record with both passwords cleared the moment the core has filled it.
bool currentUser(DvbUserRecord &user) {
  // The record is cleared before the call, and the password fields again after it even when the
  // call fails, since the core may have filled part of the record. A front that is not set counts
  // as no user found.
  user = DvbUserRecord{};
  const bool found = channelFronts().currentUser && channelFronts().currentUser(&user) == 1;
  std::memset(user.password, 0, sizeof user.password);
  std::memset(user.channelPassword, 0, sizeof user.channelPassword);
  return found;
}
bool userById(uint16_t id, DvbUserRecord &user) {
  user = DvbUserRecord{};
  const bool found = channelFronts().userById && channelFronts().userById(id, &user) == 1;
  std::memset(user.password, 0, sizeof user.password);
  std::memset(user.channelPassword, 0, sizeof user.channelPassword);
  return found;
}

// The core gets the copy itself to fill, so a field changed before this call may be lost. Refresh
// first, then change, then write back.
void refresh(BrellianChannel &c) { channelFronts().channelGet(&c); }
void writeBack(const BrellianChannel &c) { channelFronts().channelUpdate(&c); }

bool serviceOf(const BrellianChannel &c, BrellianService &service) {
  service = BrellianService{};
  // The order is fixed: original network, transport stream, service. The other lookups by triple
  // in this code use the same order.
  const uint16_t triple[3] = {c.onid, c.tsid, c.serviceId};
  return fronts().getService(triple, &service) > 0;
}

// The group's favourite word: groups 0-8 in the record, group 9 in the two bytes after them,
// which the object keeps and the database never reads.
uint16_t favoriteWord(const BrellianChannel &c, int group) {
  if (group < BRELLIAN_CHANNEL_FAVORITE_SLOTS) return c.favorites[group];
  uint16_t word = 0;
  // memcpy reads the word whatever the alignment of those bytes is, and setFavoriteWord writes it
  // the same way, so both agree on the byte order.
  std::memcpy(&word, c.reserved3, sizeof word);
  return word;
}
void setFavoriteWord(BrellianChannel &c, int group, uint16_t word) {
  if (group < BRELLIAN_CHANNEL_FAVORITE_SLOTS) c.favorites[group] = word;
  else std::memcpy(c.reserved3, &word, sizeof word);
}

// Codes 1 to 3 share one name, as do 4 and 5, so a name cannot be turned back into its code. An
// unlisted code gives an empty text.
const char *audioCodingName(unsigned coding) {
  switch (coding) {
    case 1: case 2: case 3: return "MPG";
    case 4: case 5: return "AAC";
    case 6: return "AC3";
    case 7: return "AC3 PLUS";
    default: return "";
  }
}
const char *videoCodingName(unsigned coding) {
  // The code is the index: 3 gives "H.264". Code 0 and codes above 6 give an empty text, and the
  // size test follows the table when a name is appended.
  static const char *const kNames[] = {"", "MPG1", "MPG2", "H.264", "AVS", "WMV", "MPG4"};
  return coding < sizeof kNames / sizeof kNames[0] ? kNames[coding] : "";
}

// The bits belong to the channel's flags word, not the service's. The same position can differ
// between the two: bit 17 is TVAnytime here but kEpgPlay in the service flags.
struct Operation {
  const char *name;
  uint32_t bit;
};
constexpr Operation kOperations[] = {
    {"TSTV", 1u << 14}, {"nPVR", 1u << 16}, {"TVAnytime", 1u << 17}, {"PLTV", 1u << 18}, {"SOTV", 1u << 19}};

template <typename Read>
JSValueRef withChannel(JSContextRef ctx, JSObjectRef object, Read read) {
  ChannelBlock *b = blockOf(object);
  // `read` runs only with a real block, so the getters built on this need no null test of their
  // own.
  return b ? read(*b) : undefined(ctx);
}
template <typename Read>
JSValueRef withService(JSContextRef ctx, JSObjectRef object, Read read) {
  return withChannel(ctx, object, [&](ChannelBlock &b) -> JSValueRef {
    // The service is looked up anew on each read and lives on the stack, so `read` must not keep a
    // reference to it. Nothing is cached, which lets the property follow a changed service.
    BrellianService s{};
    return serviceOf(b.channel, s) ? read(s) : undefined(ctx);
  });
}

// The setter pattern: a copy with a channel id is refreshed first and written back after; one
// without keeps the change alone unless `always` writes it back too. `apply` answers false to
// refuse, which changes nothing.
template <typename Apply>
bool change(JSObjectRef object, Apply apply, bool always = false) {
  ChannelBlock *b = blockOf(object);
  if (!b) return false;
  const bool listed = b->channel.channelId != 0;
  // The write-back below sends the whole record. Without this refresh an old copy would undo what
  // another object or the core has changed in other fields since.
  if (listed) refresh(b->channel);
  // `apply` works on a second copy, so a refusal halfway through leaves no partial change in the
  // object. The refresh above is not undone by a refusal.
  BrellianChannel changed = b->channel;
  if (!apply(changed)) return false;
  b->channel = changed;
  // With channelId 0 there is normally nothing to update, so the change lives in this object
  // alone. The deleteFlag setter is the caller that passes `always`.
  if (listed || always) writeBack(b->channel);
  return true;
}

void setFlag(BrellianChannel &c, uint32_t bit, bool on) { c.flags = on ? (c.flags | bit) : (c.flags & ~bit); }
bool flag(const BrellianChannel &c, uint32_t bit) { return (c.flags & bit) != 0; }

// A text the core answers into a 260-byte buffer.
JSValueRef coreText(JSContextRef ctx, const BrellianChannel &c, int kind) {
  char buffer[kTextSize] = {};
  // An answer of 0 or less empties the buffer, so a partly written text does not reach the page. A
  // full buffer is ended at its last byte.
  if (channelFronts().getString(&c, kind, 0, buffer, static_cast<int>(sizeof buffer)) <= 0) buffer[0] = '\0';
  buffer[sizeof buffer - 1] = '\0';
  return text(ctx, buffer);
}

// Replaces one of the block's own texts by a copy of a non-empty text.
void keepText(char *&slotText, const char *value) {
  // An empty text is ignored: setting a name to "" keeps the former name, although the setter
  // still answers true.
  if (!value[0]) return;
  const size_t n = std::strlen(value) + 1;
  auto *copy = static_cast<char *>(allocate(1, n));
  // The new copy is made before the old text is released, so a failed allocation leaves the old
  // text in place.
  if (!copy) return;
  std::memcpy(copy, value, n);
  release(slotText);
  slotText = copy;
}

bool owns(const BrellianChannel &c) {
  DvbUserRecord user{};
  // currentUser has to come first, because it fills the record that the last test compares. A
  // channel with user id 0 belongs to nobody, even if the current user's id were 0 as well.
  return currentUser(user) && c.userId != 0 && user.id == c.userId;
}

// No access check is made here: open and playLocked decide first whether the channel may be
// played. The kind is the only difference between their requests.
void sendPlay(const BrellianChannel &c, uint8_t kind) {
  DvbPlayRequest request{};
  request.kind = kind;
  request.originalNetworkId = c.onid;
  request.transportStreamId = c.tsid;
  request.serviceId = c.serviceId;
  request.value = c.logicChannel;
  fronts().playAV(&request);
}

// The chosen stream of switchAudio: its index and the audio language text stored for it.
void chooseAudio(ChannelBlock &b, const DvbUserRecord &owner, bool ownerFound, int index, const char *language) {
  if (ownerFound && (owner.flags & DVB_USER_AUDIO_LANGUAGE_CONTROL)) {
    DvbUserRecord updated = owner;
    std::memset(updated.defaultAudioLanguage, 0, sizeof updated.defaultAudioLanguage);
    // At most three bytes go into the user record, so "eng1" is kept there as "eng". The channel's
    // own field below takes as much of the text as fits before its terminator.
    std::memcpy(updated.defaultAudioLanguage, language, strnlen(language, 3));
    channelFronts().updateUser(&updated);
  }
  BrellianChannel &c = b.channel;
  std::memset(c.audioLanguage, 0, sizeof c.audioLanguage);
  std::memcpy(c.audioLanguage, language, strnlen(language, sizeof c.audioLanguage - 1));
  // Clearing the index bits first matters: OR alone would merge the old and new index, for example
  // 1 and 2 into 3. The other flags in the word stay as they are.
  c.flags = (c.flags & ~static_cast<uint32_t>(BRELLIAN_CHANNEL_AUDIO_INDEX)) |
            (static_cast<uint32_t>(index) & BRELLIAN_CHANNEL_AUDIO_INDEX);
  writeBack(c);
}

// A language field may be full with no terminator, so its length is bounded by the field. An empty
// result marks a stream without a language, which switchAudio tests for.
std::string languageOf(const BrellianStream &s) { return std::string(s.language, strnlen(s.language, sizeof s.language)); }

}  // namespace

// Lets other classes recognise Channel objects, the way the constructor below uses serviceClass()
// to recognise a service.
const ClassSlot &channelClass() { return slot(); }

// The texts are released before the block because their pointers are inside it. Clearing the
// private pointer makes a second call, like a call on an object that had no block, do nothing.
void Channel_finalize(JSObjectRef object) {
  auto *b = static_cast<ChannelBlock *>(jscore_object_get_private(object));
  if (!b) return;
  release(b->name);
  release(b->url);
  release(b);
  jscore_object_set_private(object, nullptr);
}

// new Channel(service): the current user's channel of that service, zeroed when the user has
// none; new Channel(channel, object): a copy of that channel's record; otherwise zeroed. Only
// records of the right classes are read.
JSObjectRef Channel_callAsConstructor(JSContextRef ctx, JSObjectRef constructor, size_t argc, const JSValueRef argv[],
                                      JSValueRef *) {
  // A record left zeroed has channelId 0, so the new object keeps name and URL texts for itself
  // and most of its setters do not write to the database.
  BrellianChannel record{};
  if (argc == 1) {
    const auto *service = static_cast<const BrellianService *>(recordOf(ctx, argv[0], {&serviceClass()}));
    // Any answer but 1 resets the record, since the core may have filled part of it before
    // failing.
    if (service && channelFronts().byService(-1, service->originalNetworkId, service->transportStreamId,
                                             service->serviceId, &record) != 1)
      record = BrellianChannel{};
  } else if (argc == 2 && jscore_value_is_object(ctx, argv[1])) {
    // Only the record is copied. The other object's own name and URL texts stay with it, and the
    // second argument merely has to be an object; nothing is read from it.
    const auto *other = static_cast<const ChannelBlock *>(recordOf(ctx, argv[0], {&slot()}));
    if (other) record = other->channel;
  }
  JSObjectRef object = Channel_makeObject(ctx, &record);
  // When no object can be made, the constructor itself is returned, so the result is not a null
  // pointer.
  return object ? object : constructor;
}

// ---- properties ---------------------------------------------------------------------------

#define DVBJSI_CHANNEL_GETTER(member) \
  JSValueRef Channel_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
#define DVBJSI_CHANNEL_SETTER(member) \
  bool Channel_set_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception)

// Numbers of the copy, without and with a refresh first.
#define DVBJSI_CHANNEL_NUMBER(member, expression)                                                 \
  DVBJSI_CHANNEL_GETTER(member) {                                                                 \
    return withChannel(ctx, object, [&](ChannelBlock &b) {                                        \
      const BrellianChannel &c = b.channel;                                                       \
      return number(ctx, static_cast<double>(expression));                                        \
    });                                                                                           \
  }
// For fields that may have changed in the database since the object was made. The refreshed record
// stays in the object, so the plain numbers read afterwards are newer too.
#define DVBJSI_CHANNEL_FRESH_NUMBER(member, expression)                                           \
  DVBJSI_CHANNEL_GETTER(member) {                                                                 \
    return withChannel(ctx, object, [&](ChannelBlock &b) {                                        \
      refresh(b.channel);                                                                         \
      const BrellianChannel &c = b.channel;                                                       \
      return number(ctx, static_cast<double>(expression));                                        \
    });                                                                                           \
  }
// Some of these convert the raw field. audioLevel and volumeComplement read the same byte as
// signed, so 0xFB is -5. favorite takes the top four bits of word 0, and favoritePosition the low
// twelve minus one, so an empty word reads as position -1.
DVBJSI_CHANNEL_NUMBER(serviceId, c.serviceId)
DVBJSI_CHANNEL_NUMBER(type, c.serviceType == kUnsetType ? 0 : c.serviceType)
DVBJSI_CHANNEL_NUMBER(audioLevel, static_cast<int8_t>(c.volumeComplement))
DVBJSI_CHANNEL_NUMBER(volumeComplement, static_cast<int8_t>(c.volumeComplement))
DVBJSI_CHANNEL_NUMBER(chroma, c.chroma)
DVBJSI_CHANNEL_NUMBER(brightness, c.brightness)
DVBJSI_CHANNEL_NUMBER(favorite, c.favorites[0] >> 12)
DVBJSI_CHANNEL_NUMBER(favoritePosition, static_cast<int>(c.favorites[0] & 0x0FFFu) - 1)
DVBJSI_CHANNEL_NUMBER(lock, c.lock)
DVBJSI_CHANNEL_NUMBER(hide, flag(c, BRELLIAN_CHANNEL_HIDE))
DVBJSI_CHANNEL_NUMBER(deleteFlag, flag(c, BRELLIAN_CHANNEL_DELETE))
DVBJSI_CHANNEL_NUMBER(contentType, c.contentType)
DVBJSI_CHANNEL_NUMBER(logicChannel, c.logicChannel)
DVBJSI_CHANNEL_NUMBER(isTSTV, flag(c, BRELLIAN_CHANNEL_TSTV))
DVBJSI_CHANNEL_NUMBER(purchased, flag(c, BRELLIAN_CHANNEL_PURCHASED))
DVBJSI_CHANNEL_NUMBER(isKaraoke, flag(c, BRELLIAN_CHANNEL_KARAOKE))
DVBJSI_CHANNEL_FRESH_NUMBER(currentAudioIndex, c.flags & BRELLIAN_CHANNEL_AUDIO_INDEX)
DVBJSI_CHANNEL_FRESH_NUMBER(isValid, flag(c, BRELLIAN_CHANNEL_VALID))
DVBJSI_CHANNEL_FRESH_NUMBER(userChannel, c.userChannel)
DVBJSI_CHANNEL_FRESH_NUMBER(channelId, c.channelId)
DVBJSI_CHANNEL_FRESH_NUMBER(statisticNumber, c.statisticNumber)
DVBJSI_CHANNEL_FRESH_NUMBER(statisticDuration, c.statisticDuration)
DVBJSI_CHANNEL_FRESH_NUMBER(skipOver, flag(c, BRELLIAN_CHANNEL_SKIP))
DVBJSI_CHANNEL_NUMBER(videoStatus, channelFronts().videoStatus(&c) ? 1 : 0)
DVBJSI_CHANNEL_NUMBER(ITVFlag, channelFronts().invokeCtrl(&c, kItvFlag))
DVBJSI_CHANNEL_NUMBER(volume, channelFronts().getVolume(c.userId, &c))
#undef DVBJSI_CHANNEL_NUMBER
#undef DVBJSI_CHANNEL_FRESH_NUMBER

// Setters of a byte or a flag bit by the setter pattern.
#define DVBJSI_CHANNEL_CHANGE(member, statement)                                                  \
  DVBJSI_CHANNEL_SETTER(member) {                                                                 \
    const int32_t n = readInt32(ctx, value, exception);                                           \
    return change(object, [&](BrellianChannel &c) {                                               \
      statement;                                                                                  \
      return true;                                                                                \
    });                                                                                           \
  }
DVBJSI_CHANNEL_CHANGE(chroma, c.chroma = static_cast<uint8_t>(n))
DVBJSI_CHANNEL_CHANGE(brightness, c.brightness = static_cast<uint8_t>(n))
DVBJSI_CHANNEL_CHANGE(contentType, c.contentType = static_cast<uint16_t>(n & 0xFF))
DVBJSI_CHANNEL_CHANGE(isValid, setFlag(c, BRELLIAN_CHANNEL_VALID, n != 0))
DVBJSI_CHANNEL_CHANGE(skipOver, setFlag(c, BRELLIAN_CHANNEL_SKIP, n != 0))
DVBJSI_CHANNEL_CHANGE(volumeComplement, c.volumeComplement = static_cast<uint8_t>(n))
DVBJSI_CHANNEL_CHANGE(favoritePosition,
                      c.favorites[0] = static_cast<uint16_t>((c.favorites[0] & 0xF000u) | ((n + 1) & 0x0FFF)))
#undef DVBJSI_CHANNEL_CHANGE

DVBJSI_CHANNEL_SETTER(deleteFlag) {
  const int32_t n = readInt32(ctx, value, exception);
  // Passing true writes the mark back even for a channel without an id. The comma expression makes
  // the lambda answer true after setting the bit.
  return change(object, [&](BrellianChannel &c) { return setFlag(c, BRELLIAN_CHANNEL_DELETE, n != 0), true; }, true);
}

DVBJSI_CHANNEL_SETTER(lock) {
  const int32_t n = readInt32(ctx, value, exception);
  return change(object, [&](BrellianChannel &c) {
    // The test runs on the copy that change() has just refreshed, so it sees the database's
    // present flag for a listed channel. Any non-zero number is stored as 1.
    if (!flag(c, BRELLIAN_CHANNEL_VALID)) return false;
    c.lock = n != 0 ? 1 : 0;
    return true;
  });
}

DVBJSI_CHANNEL_SETTER(hide) {
  const int32_t n = readInt32(ctx, value, exception);
  return change(object, [&](BrellianChannel &c) {
    // For service type 12 both directions are refused: such a channel can be neither hidden nor
    // shown again through this property.
    if (!flag(c, BRELLIAN_CHANNEL_VALID) || c.serviceType == 12) return false;
    setFlag(c, BRELLIAN_CHANNEL_HIDE, n != 0);
    return true;
  });
}

// The user's own number; channelId writes it too.
bool setUserChannel(JSContextRef ctx, JSObjectRef object, JSValueRef value, JSValueRef *exception) {
  const int32_t n = readInt32(ctx, value, exception);
  return change(object, [&](BrellianChannel &c) {
    // A channel without an id is refused, so this setter has no effect on an object made from an
    // empty record. Setting channelId changes userChannel only; the id reads the same afterwards.
    // The number is cut to 16 bits.
    if (!flag(c, BRELLIAN_CHANNEL_VALID) || c.channelId == 0) return false;
    c.userChannel = static_cast<uint16_t>(n);
    return true;
  });
}
DVBJSI_CHANNEL_SETTER(userChannel) { return setUserChannel(ctx, object, value, exception); }
DVBJSI_CHANNEL_SETTER(channelId) { return setUserChannel(ctx, object, value, exception); }

DVBJSI_CHANNEL_SETTER(favorite) {
  const int32_t n = readInt32(ctx, value, exception);
  ChannelBlock *b = blockOf(object);
  // Ownership is tested on the copy as it stands, before change() refreshes it. A channel of
  // another user, or one with no user, is left unchanged.
  if (!b || !owns(b->channel)) return false;
  return change(object, [&](BrellianChannel &c) {
    // The whole word is replaced: 3 gives 0x3000, so the position bits become 0 and
    // favoritePosition reads -1. setFavoriteLevel keeps the position. Only four bits of the number
    // count, so 17 is stored as level 1.
    c.favorites[0] = static_cast<uint16_t>((n & 0xF) << 12);
    return true;
  });
}

DVBJSI_CHANNEL_SETTER(volume) {
  ChannelBlock *b = blockOf(object);
  if (!b) return false;
  if (b->channel.channelId) refresh(b->channel);
  const int32_t n = readInt32(ctx, value, exception);
  // Out of range is refused and not clamped: 101 leaves the volume as it was.
  if (n < 0 || n > 100) return false;
  // The volume is not a field of the copy. It goes straight to the core under the channel's user
  // id, together with the channel's video status, which is why change() is not used.
  channelFronts().setVolume(b->channel.userId, &b->channel, channelFronts().videoStatus(&b->channel), n);
  return true;
}

DVBJSI_CHANNEL_GETTER(name) {
  return withChannel(ctx, object, [&](ChannelBlock &b) {
    // An unlisted channel that has not been given a name still asks the core, so this test needs
    // both conditions.
    if (b.channel.channelId == 0 && b.name) return text(ctx, b.name);
    return coreText(ctx, b.channel, 1);
  });
}
DVBJSI_CHANNEL_SETTER(name) {
  ChannelBlock *b = blockOf(object);
  if (!b) return false;
  char name[kTextSize];
  readText(ctx, value, name, sizeof name, exception);
  // Without an id the text stays in the block and lives as long as the object; with one it goes to
  // the core and no copy is kept here.
  if (b->channel.channelId == 0) {
    keepText(b->name, name);
    return true;
  }
  refresh(b->channel);
  channelFronts().setString(&b->channel, 1, 0, name);
  return true;
}

DVBJSI_CHANNEL_GETTER(URL) {
  return withChannel(ctx, object, [&](ChannelBlock &b) {
    if (b.channel.channelId == 0 && b.url) return text(ctx, b.url);
    return coreText(ctx, b.channel, 3);
  });
}
DVBJSI_CHANNEL_SETTER(URL) {
  ChannelBlock *b = blockOf(object);
  if (!b) return false;
  char url[kTextSize];
  readText(ctx, value, url, sizeof url, exception);
  if (b->channel.channelId == 0) {
    keepText(b->url, url);
    return true;
  }
  channelFronts().setString(&b->channel, 3, 0, url);
  return true;
}

DVBJSI_CHANNEL_GETTER(contentTypeName) {
  return withChannel(ctx, object, [&](ChannelBlock &b) { return coreText(ctx, b.channel, 2); });
}
DVBJSI_CHANNEL_GETTER(entrance) {
  return withChannel(ctx, object, [&](ChannelBlock &b) { return coreText(ctx, b.channel, 4); });
}
DVBJSI_CHANNEL_GETTER(ITVURL) {
  return withChannel(ctx, object, [&](ChannelBlock &b) { return coreText(ctx, b.channel, 5); });
}

DVBJSI_CHANNEL_GETTER(audioMode) {
  return withChannel(ctx, object, [&](ChannelBlock &b) {
    DvbUserRecord owner{};
    // While the owner's record carries this flag, its mode hides the channel's. The setter writes
    // the channel's field only, so a page may set one mode and read back another.
    if (userById(b.channel.userId, owner) && (owner.flags & DVB_USER_SOUND_MODE_CONTROL))
      return fieldText(ctx, owner.audioModeName, sizeof owner.audioModeName);
    return fieldText(ctx, b.channel.audioModeName, sizeof b.channel.audioModeName);
  });
}
DVBJSI_CHANNEL_SETTER(audioMode) {
  char mode[64];
  readText(ctx, value, mode, sizeof mode, exception);
  return change(object, [&](BrellianChannel &c) {
    std::memset(c.audioModeName, 0, sizeof c.audioModeName);
    // cutUtf8 gives the number of bytes that fit without splitting a character, at most 7 here.
    // The memset before it supplies the terminator and removes the tail of a longer old name.
    std::memcpy(c.audioModeName, mode, cutUtf8(mode, std::strlen(mode), kAudioModeSize));
    return true;
  });
}

DVBJSI_CHANNEL_GETTER(password) {
  return withChannel(ctx, object, [&](ChannelBlock &b) {
    return fieldText(ctx, reinterpret_cast<const char *>(b.channel.reserved1), sizeof b.channel.reserved1);
  });
}
DVBJSI_CHANNEL_SETTER(password) {
  char secret[kPasswordSize];
  readText(ctx, value, secret, sizeof secret, exception);
  return change(object, [&](BrellianChannel &c) {
    // The field is cleared first, because the copy below brings no terminator: "abc" written over
    // "secret" would otherwise read as "abcret".
    std::memset(c.reserved1, 0, sizeof c.reserved1);
    std::memcpy(c.reserved1, secret, std::strlen(secret));
    return true;
  });
}

DVBJSI_CHANNEL_GETTER(TSTVParams) {
  return withChannel(ctx, object, [&](ChannelBlock &b) {
    char bytes[8] = {};
    if (channelFronts().setString(&b.channel, 6, 0, bytes) <= 0) bytes[0] = '\0';
    bytes[4] = '\0';
    return text(ctx, bytes);
  });
}

DVBJSI_CHANNEL_GETTER(userIds) {
  return withChannel(ctx, object, [&](ChannelBlock &b) -> JSValueRef {
    // The first call only counts; the second fills the vector. The list may change in between, so
    // the loop below tests both the new answer and the vector's size.
    int count = channelFronts().getUserIds(&b.channel, nullptr, 0);
    if (count <= 0) return emptyArray(ctx);
    count = count > kMaxUsers ? kMaxUsers : count;
    std::vector<uint16_t> ids(static_cast<size_t>(count));
    const int got = channelFronts().getUserIds(&b.channel, ids.data(), count);
    JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
    for (int i = 0; array && i < got && i < count; ++i)
      jscore_object_set_property_at_index(ctx, array, static_cast<unsigned>(i), number(ctx, ids[i]), nullptr);
    return array ? static_cast<JSValueRef>(array) : undefined(ctx);
  });
}

// ---- the service side ---------------------------------------------------------------------

DVBJSI_CHANNEL_GETTER(audioLanguages) {
  return withChannel(ctx, object, [&](ChannelBlock &b) -> JSValueRef {
    BrellianService s{};
    JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
    // The two failures differ for a page: an unknown service gives an empty array, while an array
    // that could not be made gives undefined.
    if (!array || !serviceOf(b.channel, s)) return array ? static_cast<JSValueRef>(array) : undefined(ctx);
    // The count comes from the service, so it is also limited to the size of the stream table. A
    // stream without a language gives an empty text instead of being skipped, which keeps the
    // indexes in step with audioPIDs.
    for (unsigned i = 0; i < s.audioCount && i < DVBSI_SERVICE_STREAMS; ++i)
      jscore_object_set_property_at_index(ctx, array, i, text(ctx, languageOf(s.audio[i]).c_str()), nullptr);
    return array;
  });
}
DVBJSI_CHANNEL_GETTER(audioPIDs) {
  return withChannel(ctx, object, [&](ChannelBlock &b) -> JSValueRef {
    BrellianService s{};
    JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
    if (!array || !serviceOf(b.channel, s)) return array ? static_cast<JSValueRef>(array) : undefined(ctx);
    for (unsigned i = 0; i < s.audioCount && i < DVBSI_SERVICE_STREAMS; ++i)
      jscore_object_set_property_at_index(ctx, array, i, number(ctx, s.audio[i].pid), nullptr);
    return array;
  });
}
DVBJSI_CHANNEL_GETTER(languages) {
  return withChannel(ctx, object, [&](ChannelBlock &b) -> JSValueRef {
    BrellianService s{};
    JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
    if (!array || !serviceOf(b.channel, s)) return array ? static_cast<JSValueRef>(array) : undefined(ctx);
    unsigned n = 0;
    // The language of the service's own name comes first. `n` runs on through the codes added
    // below, so they start at index 1.
    jscore_object_set_property_at_index(ctx, array, n++, fieldText(ctx, s.nameLanguage, 3), nullptr);
    const uint16_t triple[3] = {b.channel.onid, b.channel.tsid, b.channel.serviceId};
    int count = fronts().getServiceLanguages(triple, nullptr, 0);
    if (count <= 0) return array;
    count = count > kMaxEntries ? kMaxEntries : count;
    // Each code takes four bytes, of which three are shown: entry 2 starts at byte 8. The zero
    // fill leaves entries the core does not write as empty texts.
    std::vector<char> codes(static_cast<size_t>(count) * 4, '\0');
    const int got = fronts().getServiceLanguages(triple, codes.data(), static_cast<int>(codes.size()));
    for (int i = 0; i < got && i < count; ++i)
      jscore_object_set_property_at_index(ctx, array, n++, fieldText(ctx, &codes[i * 4u], 3), nullptr);
    return array;
  });
}
DVBJSI_CHANNEL_GETTER(haveVideo) {
  return withChannel(ctx, object, [&](ChannelBlock &b) {
    BrellianService s{};
    // serviceOf must run first, because it fills the record whose video count is then tested. An
    // unknown service answers 0, the same as one without video.
    return number(ctx, serviceOf(b.channel, s) && s.videoCount > 0 ? 1 : 0);
  });
}
DVBJSI_CHANNEL_GETTER(audioCodingType) {
  return withChannel(ctx, object, [&](ChannelBlock &b) {
    // The audio index is part of the channel's flags and may have been changed by switchAudio on
    // another object, so the copy is refreshed before the index is used.
    refresh(b.channel);
    BrellianService s{};
    const unsigned index = b.channel.flags & BRELLIAN_CHANNEL_AUDIO_INDEX;
    // A stored index can outlive the stream it named: index 2 with only two streams left gives an
    // empty text.
    if (!serviceOf(b.channel, s) || index >= s.audioCount) return text(ctx, "");
    return text(ctx, audioCodingName(s.audio[index].streamType));
  });
}
DVBJSI_CHANNEL_GETTER(videoCodingType) {
  return withChannel(ctx, object, [&](ChannelBlock &b) {
    BrellianService s{};
    if (!serviceOf(b.channel, s)) return text(ctx, "");
    // The first video stream decides. A stream type of 0 also gives an empty text.
    return text(ctx, videoCodingName(s.video[0].streamType));
  });
}
// Service flags (0 when the service is unknown).
#define DVBJSI_CHANNEL_SERVICE_FLAG(member, expression)                                           \
  DVBJSI_CHANNEL_GETTER(member) {                                                                 \
    return withChannel(ctx, object, [&](ChannelBlock &b) {                                        \
      BrellianService s{};                                                                        \
      const uint32_t f = serviceOf(b.channel, s) ? s.flags : 0;                                   \
      return number(ctx, static_cast<double>(expression));                                        \
    });                                                                                           \
  }
// contentGrade is a three-bit number in bits 14 to 16: flags of 0x8000 give 2. The others are
// single bits. Because an unknown service also reads as 0, a page cannot tell it from a cleared
// flag here.
DVBJSI_CHANNEL_SERVICE_FLAG(EITScheduleFlag, (f & kEitSchedule) ? 1 : 0)
DVBJSI_CHANNEL_SERVICE_FLAG(contentGrade, (f >> 14) & 0x7u)
DVBJSI_CHANNEL_SERVICE_FLAG(isEPGPlay, (f & kEpgPlay) ? 1 : 0)
DVBJSI_CHANNEL_SERVICE_FLAG(isHDTV, (f & kHdService) ? 1 : 0)
#undef DVBJSI_CHANNEL_SERVICE_FLAG
// Service values (undefined when the service is unknown).
#define DVBJSI_CHANNEL_SERVICE_VALUE(member, field) \
  DVBJSI_CHANNEL_GETTER(member) { return withService(ctx, object, [&](BrellianService &s) { return number(ctx, s.field); }); }
DVBJSI_CHANNEL_SERVICE_VALUE(miniEPGModeId, miniEpgModeId)
DVBJSI_CHANNEL_SERVICE_VALUE(specialTypeId, typeId)
DVBJSI_CHANNEL_SERVICE_VALUE(adsGroupNumber, adsGroupNumber)
DVBJSI_CHANNEL_SERVICE_VALUE(codingStandard, codingStandard)
#undef DVBJSI_CHANNEL_SERVICE_VALUE

#undef DVBJSI_CHANNEL_GETTER
#undef DVBJSI_CHANNEL_SETTER

// ---- methods --------------------------------------------------------------------------------

#define DVBJSI_CHANNEL_METHOD(member)                                                                           \
  JSValueRef Channel_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef object, size_t argc,             \
                                   const JSValueRef argv[], JSValueRef *exception)

DVBJSI_CHANNEL_METHOD(getService) {
  (void)argc, (void)argv, (void)exception;
  ChannelBlock *b = blockOf(object);
  if (!b) return null(ctx);
  BrellianService s{};
  // Undefined tells the page that the service information has no such service at present; null
  // above means that the call was not made on a Channel.
  if (!serviceOf(b->channel, s)) return undefined(ctx);
  JSObjectRef service = DVBService_makeObject(ctx, &s);
  return service ? static_cast<JSValueRef>(service) : undefined(ctx);
}

// Plays a valid, shown channel of the current user.
DVBJSI_CHANNEL_METHOD(open) {
  (void)argc, (void)argv, (void)exception;
  ChannelBlock *b = blockOf(object);
  if (!b) return null(ctx);
  // The flags tested next may have changed since the copy was taken, so they are read again before
  // playing.
  refresh(b->channel);
  const BrellianChannel &c = b->channel;
  // A refusal is silent: the page gets null whether or not the channel was played.
  if (!owns(c) || !flag(c, BRELLIAN_CHANNEL_VALID) || flag(c, BRELLIAN_CHANNEL_HIDE) ||
      flag(c, BRELLIAN_CHANNEL_DELETE))
    return null(ctx);
  sendPlay(c, kPlayChannel);
  return null(ctx);
}

// Plays a locked channel of the current user without the lock check.
DVBJSI_CHANNEL_METHOD(playLocked) {
  (void)argc, (void)argv, (void)exception;
  ChannelBlock *b = blockOf(object);
  if (!b) return null(ctx);
  refresh(b->channel);
  // Unlike open, this does not look at the valid, hidden or deleted flags. A channel that is not
  // locked is refused here.
  if (!owns(b->channel) || b->channel.lock == 0) return null(ctx);
  sendPlay(b->channel, kPlayLocked);
  return null(ctx);
}

// Chooses an audio stream by language (three letters, or "unknown" and a stream number) or by
// PID. The choice is stored with the channel; when the channel is on screen its running audio
// switches to the chosen PID at once, otherwise the choice applies when it is next opened.
DVBJSI_CHANNEL_METHOD(switchAudio) {
  ChannelBlock *b = blockOf(object);
  if (!b) return null(ctx);
  if (argc != 1) return null(ctx);
  DvbUserRecord owner{};
  const bool ownerFound = userById(b->channel.userId, owner);
  const bool languageControl = ownerFound && (owner.flags & DVB_USER_AUDIO_LANGUAGE_CONTROL);
  // Must come before chooseAudio, which writes the whole record back, and before the playing flag
  // is tested at the end.
  refresh(b->channel);
  BrellianService s{};
  if (!serviceOf(b->channel, s)) return null(ctx);
  // The service's own count is limited to the table size, so the loops and the stream number test
  // below stay inside `s.audio`.
  const unsigned count = s.audioCount < DVBSI_SERVICE_STREAMS ? s.audioCount : DVBSI_SERVICE_STREAMS;
  // `chosen` is a stream index and `wanted` a PID, with -1 meaning none. The steps run in order,
  // language, then "unknown" and a number, then PID, and each later one runs only while nothing is
  // chosen.
  int chosen = -1;
  long wanted = -1;
  if (jscore_value_is_string(ctx, argv[0])) {
    char want[kAudioTextSize];
    const size_t length = readText(ctx, argv[0], want, sizeof want, exception);
    // Only a text of exactly three bytes is tried as a language, and the first matching stream
    // wins. A PID such as "101" also has three, finds no language and goes on to the number step
    // below.
    if (length == 3) {
      for (unsigned i = 0; i < count && chosen < 0; ++i)
        if (strcasecmp(languageOf(s.audio[i]).c_str(), want) == 0) {
          chooseAudio(*b, owner, ownerFound, static_cast<int>(i), want);
          chosen = static_cast<int>(i);
        }
    }
    if (chosen < 0) {
      // When the owner's record controls the audio language, "unknown2" is not a stream number. It
      // is read as a PID, has no leading digits and so chooses nothing.
      if (languageControl || length < 7 || std::strncmp(want, "unknown", 7) != 0) {
        // The text's leading decimal number; a text without one names no PID.
        char *end = nullptr;
        const long n = std::strtol(want, &end, 10);
        if (end != want) wanted = n;
      } else {
        const long n = std::strtol(want + 7, nullptr, 10);
        // Stream numbers count from 1: "unknown2" means s.audio[1], and it is taken only if that
        // stream has no language. A bare "unknown" parses as 0 and chooses nothing. The digits
        // after the word are stored as the language text.
        if (n >= 1 && static_cast<unsigned long>(n) <= count && languageOf(s.audio[n - 1]).empty()) {
          chooseAudio(*b, owner, ownerFound, static_cast<int>(n - 1), want + 7);
          chosen = static_cast<int>(n - 1);
        }
      }
    }
  } else {
    wanted = readInt32(ctx, argv[0], exception);
  }
  // Reached by a number argument, or by a text that began with a number. -1 is the "no PID" mark,
  // so passing it chooses nothing.
  if (chosen < 0 && wanted != -1) {
    for (unsigned m = 0; m < count && chosen < 0; ++m) {
      if (s.audio[m].pid != wanted) continue;
      const std::string language = languageOf(s.audio[m]);
      std::string choice = "1";
      if (!language.empty()) {
        int t = 1;
        for (unsigned k = 0; k < m; ++k)
          if (strcasecmp(languageOf(s.audio[k]).c_str(), language.c_str()) != 0) ++t;
        choice = language + std::to_string(t);
      }
      chooseAudio(*b, owner, ownerFound, static_cast<int>(m), choice.c_str());
      chosen = static_cast<int>(m);
    }
  }
  // Reads the flag from the refreshed copy. For a channel that is not playing, the stored index
  // and language are the only effect.
  if (chosen >= 0 && flag(b->channel, BRELLIAN_CHANNEL_PLAYING)) {
    DvbPlayRequest request{};
    request.kind = kPlayAudioPid;
    // This kind of request carries the chosen audio PID in the videoPid field. The ids stay 0,
    // unlike in sendPlay.
    request.videoPid = s.audio[chosen].pid;
    fronts().playAV(&request);
  }
  return null(ctx);
}

DVBJSI_CHANNEL_METHOD(hasOperation) {
  ChannelBlock *b = blockOf(object);
  if (!b || argc != 1) return number(ctx, 0);
  refresh(b->channel);
  DVBJSI_LOG("[DVBJSI][O_CHANNLE][hasOperation] inst->channel.flag_tstv = %d\n",
             flag(b->channel, BRELLIAN_CHANNEL_TSTV) ? 1 : 0);
  char name[32];
  readText(ctx, argv[0], name, sizeof name, exception);
  // Names must match exactly, case included. An unknown name answers 0, the same as an operation
  // whose bit is clear.
  for (const Operation &op : kOperations)
    if (std::strcmp(op.name, name) == 0) return number(ctx, (b->channel.flags & op.bit) ? 1 : 0);
  return number(ctx, 0);
}

// A favourite level of 0-15 into a group's word, its position kept. A level above 15 does not
// fit the word's four bits and is refused rather than stored cut.
DVBJSI_CHANNEL_METHOD(setFavoriteLevel) {
  ChannelBlock *b = blockOf(object);
  if (!b || argc != 2) return number(ctx, 0);
  const int32_t group = readInt32(ctx, argv[0], exception);
  const int32_t level = readInt32(ctx, argv[1], exception);
  // Refreshed before the word is read, so the position bits kept below are the current ones.
  if (b->channel.channelId) refresh(b->channel);
  if (group < 0 || group >= kFavoriteGroups || level < 0 || level > kMaxLevel) return number(ctx, 0);
  const uint16_t word = favoriteWord(b->channel, group);
  // Only the top four bits change: word 0x3005 with level 7 becomes 0x7005, still position 4. The
  // range test above makes sure that the shifted level fits 16 bits.
  setFavoriteWord(b->channel, group, static_cast<uint16_t>((word & 0x0FFFu) | (level << 12)));
  writeBack(b->channel);
  return number(ctx, 1);
}

DVBJSI_CHANNEL_METHOD(getFavoriteLevel) {
  ChannelBlock *b = blockOf(object);
  if (!b || argc != 1) return number(ctx, 0);
  const int32_t group = readInt32(ctx, argv[0], exception);
  if (group < 0 || group >= kFavoriteGroups) return number(ctx, 0);
  // Read from the copy without a refresh, so it shows the level this object last knew. Level 0 and
  // a group out of range both answer 0.
  return number(ctx, favoriteWord(b->channel, group) >> 12);
}

DVBJSI_CHANNEL_METHOD(checkBouquet) {
  ChannelBlock *b = blockOf(object);
  if (!b || argc < 1) return number(ctx, 0);
  const uint16_t bouquet = readId16(ctx, argv[0], exception);
  const uint16_t triple[3] = {b->channel.onid, b->channel.tsid, b->channel.serviceId};
  const int count = fronts().getServiceBouquetIds(triple, nullptr, 0);
  if (count <= 0 || count > kMaxEntries) return number(ctx, 0);
  std::vector<uint16_t> ids(static_cast<size_t>(count));
  const int got = fronts().getServiceBouquetIds(triple, ids.data(), 1);
  for (int i = 0; i < got && i < count; ++i)
    if (ids[static_cast<size_t>(i)] == bouquet) return number(ctx, 1);
  return number(ctx, 0);
}

DVBJSI_CHANNEL_METHOD(addUserId) {
  ChannelBlock *b = blockOf(object);
  if (!b || argc < 1) return number(ctx, 0);
  // Any positive answer of the core becomes 1 and the rest 0. The userIds getter asks the core
  // again on each read, so it does not depend on a list kept here.
  return number(ctx, channelFronts().addUserId(&b->channel, readId16(ctx, argv[0], exception)) > 0 ? 1 : 0);
}
DVBJSI_CHANNEL_METHOD(deleteUserId) {
  ChannelBlock *b = blockOf(object);
  if (!b || argc < 1) return number(ctx, 0);
  return number(ctx, channelFronts().deleteUserId(&b->channel, readId16(ctx, argv[0], exception)) > 0 ? 1 : 0);
}
DVBJSI_CHANNEL_METHOD(playLyric) {
  (void)argc, (void)argv, (void)exception;
  ChannelBlock *b = blockOf(object);
  // playLyric and stopLyric share one core function: 0 starts and 1 stops. The core's answer is
  // passed on unchanged, or 0 without a block.
  return number(ctx, b ? channelFronts().playLyric(&b->channel, 0) : 0);
}
DVBJSI_CHANNEL_METHOD(stopLyric) {
  (void)argc, (void)argv, (void)exception;
  ChannelBlock *b = blockOf(object);
  return number(ctx, b ? channelFronts().playLyric(&b->channel, 1) : 0);
}
#undef DVBJSI_CHANNEL_METHOD

}  // namespace dvbjsi

extern "C" JSObjectRef Channel_makeObject(JSContextRef ctx, const void *record) {
  using namespace dvbjsi;
  if (!record) return nullptr;
  // The class is asked for first, so nothing is allocated when it cannot be made.
  JSClassRef handle = classHandle(slot());
  auto *block = handle ? static_cast<ChannelBlock *>(allocate(1, sizeof(ChannelBlock))) : nullptr;
  if (!block) return nullptr;
  // `record` is untyped, but a whole BrellianChannel is read from it, so a caller must pass one.
  // The name and url pointers are not set here, although the getters and Channel_finalize read
  // them; the block must therefore come zeroed from allocate.
  std::memcpy(&block->channel, record, sizeof(BrellianChannel));
  // Tells the engine about memory outside its own heap, which it can weigh when deciding to
  // collect.
  jscore_report_extra_memory_cost(ctx, sizeof(ChannelBlock));
  JSObjectRef object = jscore_object_make(ctx, handle, block);
  // On success the object owns the block and Channel_finalize frees it. On failure no object will
  // be finalized, so the block is released here.
  if (!object) release(block);
  return object;
}

extern "C" void Channel_releaseClass(void) { dvbjsi::releaseClass(dvbjsi::slot()); }
