// A channel of a user's channel list (user_channel.h).
#include "user_channel.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "channel_list.h"
#include "channel_sort.h"
#include "configure.h"
#include "dvb_sdt_property.h"
#include "dvb_si_values.h"
#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbcore_mem.h"
#include "service_validity.h"

namespace {

// Creates, reads and changes the record of one channel in a user's list. The pool calls
// UserChannel_new, where init fills the record from its SI service with rules that depend on the
// configured operator; later calls go through the property functions and UserChannel_invokeCtrl.
// The service is a borrowed handle, while the name and time-shift URL are owned copies. The audio
// choice is kept twice, as a track index in flag and as a short language text, and the audio
// getters can change both. Some setters also raise a save flag with the user manager.
constexpr int kMaxStreams = 32;
constexpr uint8_t kDefaultSetting = 50;
// The volume of a new channel until the configured one or an operator rule in init replaces it.
constexpr uint8_t kDefaultVolume = 48;
// The save flag raised when volume, audio track, level or mode change.
constexpr uint32_t kOffChannelSaveFlag = 8;
constexpr int kLockMaskUsers = 16;

// The configured channel volume (item 250), or -1 when it is unset or outside 0..100.
int configuredVolume() {
  int32_t value = -1;
  if (Configure_getValue(Configure_getApi(), 250, &value) != 0) return -1;
  return value >= 0 && value <= 100 ? value : -1;
}

// Reads one property by value. The argument in is both the default, returned without a service,
// and an input for properties that read the value first, such as a bouquet id or a language. T
// must have exactly the width the property writes.
template <typename T>
T serviceValue(SDTService *service, int id, T in = T{}) {
  T value = in;
  if (service) SDTService_getProperty(service, id, &value);
  return value;
}

// The service's audio streams: their PIDs and languages (four characters each, may be empty).
struct AudioStreams {
  int count = 0;
  uint16_t pids[kMaxStreams] = {};
  char languages[kMaxStreams][USERCHANNEL_LANGUAGE_SIZE] = {};

  // Reads both lists in one go; without a service or PIDs the count stays 0, which the callers
  // test.
  explicit AudioStreams(SDTService *service) {
    if (!service) return;
    // The first element goes in as the room for PIDs and comes back as the number of streams, with
    // the PIDs behind it.
    uint16_t list[1 + kMaxStreams] = {kMaxStreams};
    if (SDTService_getProperty(service, SERVICE_PROP_AUDIO_PIDS, list) != 0) return;
    // Clamped so that loops over count stay inside the arrays even if more streams are reported
    // than fit.
    count = list[0] > kMaxStreams ? kMaxStreams : list[0];
    std::memcpy(pids, list + 1, sizeof pids);
    char raw[kMaxStreams * 4] = {};
    SDTService_getProperty(service, SERVICE_PROP_AUDIO_LANGUAGES, raw);
    for (int i = 0; i < kMaxStreams; ++i) {
      // Three letters are taken out of each four-byte entry and terminated here, so the strings
      // can be compared without relying on the fourth byte.
      std::memcpy(languages[i], raw + 4 * i, 3);
      languages[i][3] = '\0';
    }
  }
  // Tells a language code from an empty text or a stream number such as "1".
  static bool threeLetters(const char *text) { return strnlen(text, 4) == 3; }
  // Returns the first exact match or -1; case counts. An empty language matches the first stream
  // that has none.
  int find(const char *language) const {
    for (int i = 0; i < count; ++i)
      if (std::strcmp(languages[i], language) == 0) return i;
    return -1;
  }
};

// Cuts the text to size - 1 bytes and terminates it; a null text becomes an empty one. The cut is
// by bytes, so names go through utf8Cut instead.
void copyText(char *out, size_t size, const char *text) {
  if (!out || size == 0) return;
  const size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}

// The first at most `limit` bytes of a UTF-8 text, never ending inside a character.
size_t utf8Cut(const char *text, size_t limit) {
  size_t n = strnlen(text, limit + 1);
  if (n <= limit) return n;
  // Steps back while the first byte left out is a continuation byte. With a limit of 4, "abc" and
  // a three-byte character give 4, then 3, so the character is dropped whole.
  n = limit;
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

DvbUser *currentUser() { return UserManager_getCurrentUser(); }

// Reports whether the current user has the language control on (command 13). If so, the audio
// getters follow the list's language more than the channel's own track; without a user it is off.
bool audioLanguageControl() {
  DvbUser *user = currentUser();
  return user && DvbUser_invokeCommand(user, 13, 0, 0, 0) != 0;
}

// The owning list's audio language (the user's preferred one); none outside a list.
const char *listLanguage(const UserChannel *me) { return me->list ? me->list->audioLanguage : ""; }

bool searchRunning() { return dvbsi_intProperty(dvbsi_siManager(), 515) != 0; }

// The index sits unshifted in the flag bits of the mask, so it needs no shift here and setTrack
// cuts a larger index to the mask.
int track(const UserChannel *me) { return static_cast<int>(me->flag & USERCHANNEL_FLAG_AUDIO_TRACK); }
void setTrack(UserChannel *me, int index) {
  me->flag = (me->flag & ~USERCHANNEL_FLAG_AUDIO_TRACK) | (static_cast<uint32_t>(index) & USERCHANNEL_FLAG_AUDIO_TRACK);
}
void setBit(UserChannel *me, uint32_t bit, bool on) {
  if (on) me->flag |= bit;
  else me->flag &= ~bit;
}
int bit(const UserChannel *me, uint32_t b) { return (me->flag & b) ? 1 : 0; }

// Frees the old text before copying the new one, so text must not point into field. A null text
// clears the field.
void replaceText(char *&field, const char *text) {
  DVBC_FREE(field);
  field = text ? DVBC_STRDUP(text) : nullptr;
}

// Algorithm of the channel's creation from its service.
void init(UserChannel *me) {
  // Defaults first, then the service's values, then the operator's exceptions, so later steps
  // override earlier ones. It relies on me->service being set and on channel_name being null or an
  // owned text, since it may be freed here.
  const int op = DvbConfig_getOperator();
  me->user_channel = USERCHANNEL_NONE;
  me->setting1 = me->setting2 = kDefaultSetting;
  me->volume = kDefaultVolume;
  setBit(me, USERCHANNEL_FLAG_SKIP, false);
  setTrack(me, 0);
  // "1" is the text for the first stream without a language; getAudioPid reads it as a number.
  copyText(me->audio_language, sizeof me->audio_language, "1");
  SDTService *s = me->service;
  // Without a service the channel stays an empty entry: numbers and type are set to none, and the
  // name is dropped.
  if (!s) {
    me->service_id = 0;
    me->frequency = 0;
    me->logic_channel = USERCHANNEL_NONE;
    me->audio_level = 0;
    me->audio_mode = 0;
    replaceText(me->channel_name, nullptr);
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._new0 frequency = 0x%x, serviceid = %d, audio_mode = %d,volume = %d\n",
             me->frequency, me->service_id, me->audio_mode, me->volume);
    me->type = USERCHANNEL_NONE;
    return;
  }
  uint16_t ids[3] = {};
  SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
  const uint32_t frequency = serviceValue<uint32_t>(s, SERVICE_PROP_FREQUENCY);
  const int type = serviceValue<int32_t>(s, SERVICE_PROP_TYPE);
  if (op == 32 || op == 2) me->content_type = static_cast<int16_t>(serviceValue<uint16_t>(s, SERVICE_PROP_CONTENT_TYPE));
  me->audio_level = static_cast<int8_t>(serviceValue<int32_t>(s, SERVICE_PROP_AUDIO_LEVEL));
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._new0 pChannel->audio_level = %d\n", me->audio_level);
  const bool bouquetLcn = op == 25 || op == 27 || op == 32;
  // For these operators the number depends on a bouquet, so the bouquet's id goes in through the
  // same variable that receives the number.
  uint16_t lcn = serviceValue<uint16_t>(s, SERVICE_PROP_CHANNEL_NUMBER, bouquetLcn ? GetCaSortBouquetId() : 0);
  const uint8_t m = serviceValue<uint8_t>(s, SERVICE_PROP_SOUND_CHANNEL);
  switch (op) {
    case 8: me->audio_mode = type == 1 ? 1 : 0; break;
    // The service's sound channel is used while it is in range; otherwise type 1 gets mode 1 and
    // other types 0. A value of 5 on type 1 thus gives 1.
    case 23: me->audio_mode = m <= 4 ? m : (type == 1 ? 1 : 0); break;
    case 42: me->audio_mode = m <= 2 ? m : 0; break;
    default: me->audio_mode = m; break;
  }
  const int volume = configuredVolume();
  // A configured volume replaces the default here; the cases below test volume < 0 to learn
  // whether it was set.
  if (volume >= 0) me->volume = static_cast<uint8_t>(volume);
  switch (op) {
    // A favourite slot holds the group in its top four bits and the position plus one below:
    // 0x1001 is group 1, position 0.
    case 3: me->favorites[0] = 0x1001; break;
    case 10:
    case 18:
      if (volume < 0) me->volume = 40;
      // The service's byte is a signed offset: with the base of 40, a stored 251 counts as -5 and
      // gives 35.
      me->volume = static_cast<uint8_t>(me->volume + static_cast<int8_t>(serviceValue<uint8_t>(s, SERVICE_PROP_VOLUME)));
      break;
    case 14: {
      const char *language = nullptr;
      if (DvbUser *user = currentUser()) {
        intptr_t text = 0;
        // The user's language selects the name; without a user it stays null and goes to the
        // service that way.
        DvbUser_getProperty(user, 15, &text);
        language = reinterpret_cast<const char *>(text);
      }
      replaceText(me->channel_name, serviceValue<const char *>(s, SERVICE_PROP_NAME_BY_LANGUAGE, language));
      break;
    }
    case 21: me->EPGSort = static_cast<uint16_t>(serviceValue<int32_t>(s, SERVICE_PROP_OPERATOR_VALUE)); break;
    case 23:
    case 24:
    case 33:
      // The service's volume counts only if none is configured, unlike case 30, which takes it in
      // either case.
      if (volume < 0) me->volume = serviceValue<uint8_t>(s, SERVICE_PROP_VOLUME);
      break;
    case 27: {
      // Seeded with the bouquet id, which the property can read as input and which remains the
      // value if nothing is written.
      uint32_t sort = GetCaSortBouquetId();
      SDTService_getProperty(s, SERVICE_PROP_OPERATOR_VALUE, &sort);
      me->EPGSort = static_cast<uint16_t>(sort);
      break;
    }
    case 30:
      me->audio_level = static_cast<int8_t>(serviceValue<int32_t>(s, SERVICE_PROP_AUDIO_LEVEL));
      me->volume = serviceValue<uint8_t>(s, SERVICE_PROP_VOLUME);
      break;
    default: break;
  }
  if (op == 23) {
    const int original = serviceValue<int32_t>(s, SERVICE_PROP_ORIGINAL_TYPE);
    if (original == 0x90) me->flag |= USERCHANNEL_FLAG_TSTV;
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._new0 originalServiceType = 0x%x, flag_tstv  = %d\n", original,
             bit(me, USERCHANNEL_FLAG_TSTV));
  }
  // One call sets both forms of the audio choice, the language text through its argument and the
  // track through its result, so they name the same stream.
  setTrack(me, UserChannel_getDefaultLanguage(me, me->audio_language));
  // A number below the first allowed one counts as no number, except for operator 45.
  if (op != 45 && lcn < GetFirstChannelNumber(0)) lcn = USERCHANNEL_NONE;
  me->service_id = ids[2];
  me->frequency = frequency;
  me->type = static_cast<uint16_t>(type);
  me->logic_channel = lcn;
  // Channels of type 5 start as not valid and, except for operator 54, hidden by the first hide
  // flag with the second cleared.
  if (type == 5) {
    setBit(me, USERCHANNEL_FLAG_VALID, false);
    if (op != 54) me->flag = (me->flag & ~USERCHANNEL_FLAG_HIDE2) | USERCHANNEL_FLAG_HIDE;
  }
}

// Property 5: the name into a buffer of USERCHANNEL_NAME_SIZE bytes.
void getName(UserChannel *me, char *out) {
  // The buffer is emptied first, so the paths that find no name leave an empty text. Operator 14
  // uses the stored name alone; the others ask the service and fall back on the stored name when
  // there is no service.
  out[0] = '\0';
  if (DvbConfig_getOperator() == 14) {
    if (!me->channel_name) {
      DVBC_BREAKPOINT("[RAZEVA][DVBUSER]UserChannel.channel name is missing! pChannel:0x%x\n",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)));
      return;
    }
    const size_t n = utf8Cut(me->channel_name, USERCHANNEL_NAME_SIZE - 1);
    std::memcpy(out, me->channel_name, n);
    out[n] = '\0';
    return;
  }
  if (me->service) {
    const char *name = serviceValue<const char *>(me->service, SERVICE_PROP_NAME_BY_LANGUAGE);
    if (!name) {
      DVBC_BREAKPOINT(
          "[RAZEVA][DVBUSER]UserChannel.Cannot get service name servicehandle:0x%x type = %d userchannel = %d\n",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(me->service)), me->type, me->user_channel);
      return;
    }
    const size_t n = utf8Cut(name, USERCHANNEL_NAME_SIZE - 1);
    std::memcpy(out, name, n);
    out[n] = '\0';
    return;
  }
  if (me->channel_name && me->channel_name[0]) {
    const size_t n = utf8Cut(me->channel_name, USERCHANNEL_NAME_SIZE - 1);
    std::memcpy(out, me->channel_name, n);
    out[n] = '\0';
    return;
  }
  DVBC_BREAKPOINT("[RAZEVA][DVBUSER]UserChannel.No Service found! pChannel:0x%x, type:%d, userchannel:%d\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), me->type, me->user_channel);
}

// Command 6: the audio language into a buffer of USERCHANNEL_LANGUAGE_SIZE bytes.
int getAudioLanguage(UserChannel *me, char *out) {
  // With language control the channel's stored text is returned. Otherwise the list's language
  // comes first, if the channel agrees, has no three-letter code or carries a matching stream, and
  // then the first stream's language. Returns 0 with an empty text when none of these applies.
  if (!out) return 0;
  if (audioLanguageControl()) {
    copyText(out, USERCHANNEL_LANGUAGE_SIZE, me->audio_language);
    return 1;
  }
  const char *language = listLanguage(me);
  if (std::strcmp(me->audio_language, language) == 0 || !AudioStreams::threeLetters(me->audio_language)) {
    // The size comes from the field's type and is not read through the pointer, so a channel
    // outside a list is fine here and gets an empty text.
    copyText(out, sizeof me->list->audioLanguage, language);  // the list's three letters
    return 1;
  }
  const AudioStreams streams(me->service);
  const int found = streams.find(language);
  if (found >= 0) {
    copyText(out, USERCHANNEL_LANGUAGE_SIZE, streams.languages[found]);
    return 1;
  }
  if (streams.count > 0 && AudioStreams::threeLetters(streams.languages[0])) {
    copyText(out, USERCHANNEL_LANGUAGE_SIZE, streams.languages[0]);
    return 1;
  }
  DVBC_BREAKPOINT(
      "[RAZEVA][DVBUSER]UserChannel.getbyAudioLanguage not found Name! pChannel:0x%x, type:%d, userchannel:%d\n",
      static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), me->type, me->user_channel);
  out[0] = '\0';
  return 0;
}

// Command 7: the PID of the audio stream to play.
int32_t getAudioPid(UserChannel *me) {
  // Returns 0 without streams. Otherwise it tries the track, then the language, then the first
  // stream, and may rewrite the stored choice on the way, so this getter has side effects.
  const AudioStreams streams(me->service);
  if (streams.count == 0) return 0;
  const bool control = audioLanguageControl();
  // Without language control a track that still exists decides by itself. The text is used only if
  // the service now has fewer streams than the track index needs.
  if (!control && track(me) < streams.count) return streams.pids[track(me)];
  const char *wanted = control ? listLanguage(me) : me->audio_language;
  const size_t length = strnlen(wanted, USERCHANNEL_LANGUAGE_SIZE);
  int found = -1;
  if (length == 3) {
    found = streams.find(wanted);
  } else if (length == 4) {
    int n = std::atoi(me->audio_language + 3);
    for (int i = 0; i < streams.count && found < 0; ++i)
      if (std::strncmp(streams.languages[i], me->audio_language, 3) == 0 && --n == 0) found = i;
  } else if (length == 1 || length == 2) {
    // One or two characters are a number counted over the streams without a language: "2" lets the
    // first such stream lower n to 1 and picks the second, where it reaches 0.
    int n = std::atoi(me->audio_language);
    for (int i = 0; i < streams.count && found < 0; ++i)
      if (streams.languages[i][0] == '\0' && --n == 0) found = i;
  }
  if (found < 0) {
    // Nothing matched, so the stored choice goes back to the first stream, in both forms together;
    // leaving one would make the next call decide differently.
    setTrack(me, 0);
    copyText(me->audio_language, sizeof me->audio_language, "1");
    return streams.pids[0];
  }
  // Only a stream with a proper code is remembered; one without a language leaves the stored track
  // and text unchanged.
  if (AudioStreams::threeLetters(streams.languages[found])) {
    setTrack(me, found);
    copyText(me->audio_language, sizeof me->audio_language, streams.languages[found]);
  }
  return streams.pids[found];
}

// Command 8: the index of the audio stream to play.
int32_t accompanyingSound(UserChannel *me) {
  // Without language control this is simply the stored track. With it, the track is kept if its
  // stream has the list's language, otherwise the first stream with that language is returned
  // without being stored; if there is none, the track is reset to 0.
  int index = track(me);
  if (audioLanguageControl()) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.GET_ACCOMPANYING_SOUND audioLangControl = 1\n");
    const AudioStreams streams(me->service);
    const char *language = listLanguage(me);
    if (!(index < streams.count && std::strcmp(streams.languages[index], language) == 0)) {
      index = streams.find(language);
      if (index < 0) {
        index = 0;
        setTrack(me, 0);
      }
    }
  }
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.GET_ACCOMPANYING_SOUND index = %d\n", index);
  return index;
}

// Command 27: the time-shift URL into a buffer of len bytes, never overrun.
int32_t getTstvUrl(UserChannel *me, char *out, intptr_t len) {
  // The result is the text in out; the return is 0 on each path. An empty text means no
  // time-shift, or a buffer too small.
  if (!out || len <= 0) return 0;
  out[0] = '\0';
  if (!(me->flag & USERCHANNEL_FLAG_TSTV)) return 0;
  char built[96];
  // A stored URL has priority. Otherwise one is built from the address, with its highest byte
  // first, the port, the service id and the second of the service's ids.
  const char *url = me->tstv_url;
  if (!url) {
    uint16_t ids[3] = {};
    if (me->service) SDTService_getProperty(me->service, SERVICE_PROP_IDS, ids);
    std::snprintf(built, sizeof built, "rtsp://%d.%d.%d.%d:%d/%d:%d", static_cast<int>(me->tstv_ip >> 24),
                  static_cast<int>(me->tstv_ip >> 16 & 0xFF), static_cast<int>(me->tstv_ip >> 8 & 0xFF),
                  static_cast<int>(me->tstv_ip & 0xFF), me->tstv_port, me->service_id, ids[1]);
    url = built;
  }
  const size_t n = std::strlen(url);
  // The terminator needs room too, so a URL of 40 characters needs a len of 41. A longer one is
  // refused whole, since a cut URL would be useless.
  if (n >= static_cast<size_t>(len)) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel_invokeCtrl  error\n");
    return 0;
  }
  std::memcpy(out, url, n + 1);
  return 0;
}

void passwordsUnsupported() {
  DVBC_BREAKPOINT(
      "[RAZEVA][DVBUSER]UserChannel.CHANNEL_INVOKE_SET_PASSWORD: You must define OPTION_CHANNEL_PASSWORD...\n");
}

int maxUsers() { return static_cast<int>(UserManager_invokeCtrl(nullptr, USERMGR_INVOKE_GET_MAX_USERS, 0, 0, 0)); }

// Audio level and mode: stored when they differ, saved with the off-channel file outside a
// search.
template <typename T>
void setSaved(T &field, T value) {
  // An unchanged value raises no save flag, which spares a write. During a search the value is
  // stored but the flag is left out, so a scan does not ask for a save per channel.
  if (field == value) return;
  field = value;
  if (!searchRunning()) UserManager_setSaveFlag(kOffChannelSaveFlag, 0);
}

int32_t serviceInt(UserChannel *me, int id) { return me->service ? serviceValue<int32_t>(me->service, id) : 0; }

}  // namespace

// Tells the pool the record size and the two functions that set up and clean up a channel, so
// records can be made without knowing the type.
extern "C" void UserChannel_initChunk(UsrChunkType *type) {
  if (!type) return;
  type->recordSize = static_cast<int>(sizeof(UserChannel));
  type->construct = UserChannel_new;
  type->destruct = UserChannel_delete;
}

// The service arrives as an integer because the constructor's signature is shared by the pool's
// record types. Returns null without a usable pool or record.
extern "C" void *UserChannel_new(void *list, UsrChunk *pool, intptr_t service, int, int track) {
  if (!pool || !pool->alloc) return nullptr;
  auto *me = static_cast<UserChannel *>(pool->alloc(pool, track));
  if (!me) return nullptr;
  me->list = static_cast<ChannelList *>(list);
  me->pool = pool;
  // list, pool and service are set before init, which reads the service for nearly everything it
  // fills.
  me->service = reinterpret_cast<SDTService *>(service);
  init(me);
  return me;
}

// Frees the two owned texts and clears their pointers, so a second call does no harm. The record
// itself and the service are not freed here.
extern "C" int UserChannel_delete(void *channel) {
  auto *me = static_cast<UserChannel *>(channel);
  if (!me) return 0;
  replaceText(me->channel_name, nullptr);
  replaceText(me->tstv_url, nullptr);
  return 1;
}

extern "C" int UserChannel_getProperty(UserChannel *me, int id, void *out) {
  if (!me) {
    DVBC_BREAKPOINT("[RAZEVA][DVBUSER]UserChannel.getProperty, UserChannel handle is NULL\n");
    return 0;
  }
  if (!out) return 0;
  // Numbers are written as a 32-bit value by memcpy, so out may be unaligned but must have four
  // bytes even for narrower fields. The service property writes a pointer and the name a text of
  // up to USERCHANNEL_NAME_SIZE bytes.
  auto put = [out](int32_t v) { std::memcpy(out, &v, sizeof v); };
  switch (id) {
    case USERCHANNEL_PROP_SERVICE: std::memcpy(out, &me->service, sizeof me->service); break;
    case USERCHANNEL_PROP_SERVICE_ID: put(me->service_id); break;
    case USERCHANNEL_PROP_FREQUENCY: put(static_cast<int32_t>(me->frequency)); break;
    case USERCHANNEL_PROP_SERVICE_TYPE: put(me->type); break;
    case USERCHANNEL_PROP_NAME: getName(me, static_cast<char *>(out)); break;
    case USERCHANNEL_PROP_LOGIC_CHANNEL: put(me->logic_channel); break;
    case USERCHANNEL_PROP_USER_CHANNEL: put(me->user_channel); break;
    case USERCHANNEL_PROP_AUDIO_LEVEL: put(me->audio_level); break;
    case USERCHANNEL_PROP_AUDIO_MODE: put(me->audio_mode); break;
    case USERCHANNEL_PROP_LOCK_STATUS: put(me->lock); break;
    case USERCHANNEL_PROP_HIDE: put(bit(me, USERCHANNEL_FLAG_HIDE)); break;
    // Reports the group of the first favourite slot; other slots are read through the command
    // itself.
    case USERCHANNEL_PROP_FAVORITE: put(UserChannel_invokeCtrl(me, CHANNEL_INVOKE_GET_FAVORITE_GROUP, 0, 0)); break;
    case USERCHANNEL_PROP_VALID: put(bit(me, USERCHANNEL_FLAG_VALID)); break;
    case USERCHANNEL_PROP_SKIP: put(bit(me, USERCHANNEL_FLAG_SKIP)); break;
    case USERCHANNEL_PROP_CHANNEL_ID: put(me->channel_id); break;
    default: break;
  }
  return 0;
}

// Returns 0 whether or not something was changed. Values are narrowed to the field's width, and an
// unknown id is just logged.
extern "C" int UserChannel_setProperty(UserChannel *me, int id, intptr_t value) {
  if (!me) return 0;
  switch (id) {
    case USERCHANNEL_PROP_SERVICE: me->service = reinterpret_cast<SDTService *>(value); break;
    case USERCHANNEL_PROP_SERVICE_ID: me->service_id = static_cast<uint16_t>(value); break;
    case USERCHANNEL_PROP_FREQUENCY: me->frequency = static_cast<uint32_t>(value); break;
    case USERCHANNEL_PROP_SERVICE_TYPE:
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.Cannot set service_type and service_name to UserChannel! servicetype = "
               "%d\n",
               static_cast<int>(value));
      break;
    case USERCHANNEL_PROP_NAME:
      // The text starts four bytes into the block the caller passes. Other operators take the name
      // from the service, so the call has no effect for them.
      if (DvbConfig_getOperator() == 14 && value) replaceText(me->channel_name, reinterpret_cast<const char *>(value) + 4);
      break;
    case USERCHANNEL_PROP_LOGIC_CHANNEL: me->logic_channel = static_cast<uint16_t>(value); break;
    case USERCHANNEL_PROP_USER_CHANNEL: me->user_channel = static_cast<uint16_t>(value); break;
    case USERCHANNEL_PROP_AUDIO_LEVEL: setSaved(me->audio_level, static_cast<int8_t>(value)); break;
    case USERCHANNEL_PROP_AUDIO_MODE: setSaved(me->audio_mode, static_cast<uint8_t>(value)); break;
    case USERCHANNEL_PROP_LOCK_STATUS:
      me->lock = static_cast<uint8_t>(value);
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel_setProperty USERCHANNEL_PROP_LOCK_STATUS error\n");
      break;
    case USERCHANNEL_PROP_HIDE: UserChannel_invokeCtrl(me, CHANNEL_INVOKE_SET_HIDE, value, 0); break;
    case USERCHANNEL_PROP_FAVORITE:  // the channel list places it among its favourites
      // Favourites are ordered across the whole list, so the list does the work; a channel outside
      // a list is left unchanged.
      if (me->list) ChannelList_invokeCtrl(me->list, CHANNELS_INVOKE_SET_FAVORITE, reinterpret_cast<intptr_t>(me), value & 0x1FFFF, 0);
      break;
    case USERCHANNEL_PROP_SKIP: setBit(me, USERCHANNEL_FLAG_SKIP, value != 0); break;
    case USERCHANNEL_PROP_CHANNEL_ID: me->channel_id = static_cast<int32_t>(value); break;
    default: DVBC_LOG("[RAZEVA][DVBUSER]UserChannel_setProperty into default error\n"); break;
  }
  return 0;
}

// One entry for the commands; p is a number or a pointer, depending on the command, and len
// matters just for the URL and the favourite position. A null channel or an unknown command gives
// 0.
extern "C" int32_t UserChannel_invokeCtrl(UserChannel *me, int command, intptr_t p, intptr_t len) {
  if (!me) return 0;
  const int op = DvbConfig_getOperator();
  switch (command) {
    case CHANNEL_INVOKE_IN_BOUQUET: {
      const auto bouquet = static_cast<uint16_t>(p);
      // 0xFFFF means no bouquet and must not match a stored id.
      if (bouquet == 0xFFFF) return 0;
      uint16_t ids[256];
      const int n = UserChannel_bouquetIds(me, ids, 256);
      for (int i = 0; i < n; ++i)
        if (ids[1 + i] == bouquet) return 1;
      return 0;
    }
    case CHANNEL_INVOKE_HAS_VIDEO: {
      if (!me->service) return 0;
      uint16_t list[1 + kMaxStreams] = {kMaxStreams};
      if (SDTService_getProperty(me->service, SERVICE_PROP_VIDEO_PIDS, list) != 0) return 0;
      return list[0] > 0 ? 1 : 0;
    }
    // The mask holds users 1 to 16; a box configured for more users cannot lock the others
    // one by one.
    case CHANNEL_INVOKE_LOCK_USER:
      if (op != 11 || p < 1 || p > maxUsers() || p > kLockMaskUsers) return 0;
      // User n is bit n - 1, so user 3 adds 4 to the mask. Locks of the other users stay.
      me->user_lock_mask = static_cast<uint16_t>(me->user_lock_mask | 1u << (p - 1));
      return 1;
    case CHANNEL_INVOKE_UNLOCK_USER:
      if (op != 11) return 0;
      // A user number out of range clears the whole mask, which SET_LOCK uses to unlock everyone.
      // A user above 16 but within the configured number changes nothing.
      if (p < 1 || p > maxUsers()) me->user_lock_mask = 0;
      else if (p <= kLockMaskUsers) me->user_lock_mask = static_cast<uint16_t>(me->user_lock_mask & ~(1u << (p - 1)));
      return 1;
    case CHANNEL_INVOKE_GET_USER_LOCKS: return op == 11 ? me->user_lock_mask : 0;
    case CHANNEL_INVOKE_GET_AUDIO_LANGUAGE: return getAudioLanguage(me, reinterpret_cast<char *>(p));
    case CHANNEL_INVOKE_GET_AUDIO_PID: return getAudioPid(me);
    case GET_ACCOMPANYING_SOUND: return accompanyingSound(me);
    case CHANNEL_INVOKE_GET_SETTING1: return me->setting1;
    case CHANNEL_INVOKE_GET_SETTING2: return me->setting2;
    case CHANNEL_INVOKE_GET_VOLUME: return me->volume;
    case CHANNEL_INVOKE_GET_FAVORITE_GROUP:
      return p >= 0 && p < USERCHANNEL_FAVORITE_SLOTS ? me->favorites[p] >> 12 : 0;
    // The position is stored one higher so that 0 can mean none, which comes back as -1.
    case CHANNEL_INVOKE_GET_FAVORITE_POSITION: return static_cast<int32_t>(me->favorites[0] & 0xFFF) - 1;
    case CHANNEL_INVOKE_GET_LOCK: return me->lock;
    case CHANNEL_INVOKE_GET_MARK: return bit(me, USERCHANNEL_FLAG_MARK);
    case CHANNEL_INVOKE_GET_HIDE: return bit(me, USERCHANNEL_FLAG_HIDE);
    case CHANNEL_INVOKE_GET_HIDE2: return bit(me, USERCHANNEL_FLAG_HIDE2);
    case CHANNEL_INVOKE_GET_CONTENT_TYPE: return me->content_type;
    case CHANNEL_INVOKE_GET_CONTENT_NAME:
      // The SI manager's category names are not built yet: no name for any category.
      if (p) std::memset(reinterpret_cast<void *>(p), 0, sizeof(const char *));
      return -1;
    case CHANNEL_INVOKE_GET_VALID: return bit(me, USERCHANNEL_FLAG_VALID);
    case CHANNEL_INVOKE_GET_STAT_DURATION: return me->stat_duration;
    case CHANNEL_INVOKE_GET_STAT_TIMES: return me->stat_times;
    case CHANNEL_INVOKE_GET_PLAYING_STATUS: return bit(me, USERCHANNEL_FLAG_PLAYING);
    case CHANNEL_INVOKE_GET_TSTV:
      // The service is asked directly, so the answer holds even if the flag was not set when the
      // channel was created.
      if (op == 23 && serviceInt(me, SERVICE_PROP_ORIGINAL_TYPE) == 0x90) return 1;
      // For operator 2 this getter first refreshes the flag from the service, which getTstvUrl
      // then tests; without a service it is cleared.
      if (op == 2) setBit(me, USERCHANNEL_FLAG_TSTV, serviceInt(me, SERVICE_PROP_TIMESHIFT) != 0);
      return bit(me, USERCHANNEL_FLAG_TSTV);
    case CHANNEL_INVOKE_GET_TSTV_MODE: return bit(me, USERCHANNEL_FLAG_TSTV_MODE);
    case CHANNEL_INVOKE_GET_TSTV_URL: return getTstvUrl(me, reinterpret_cast<char *>(p), len);
    case CHANNEL_INVOKE_GET_SERVICE_PROP37: return serviceInt(me, SERVICE_PROP_EIT_SCHEDULE_FLAG);
    case CHANNEL_INVOKE_GET_SERVICE_PROP76: return serviceInt(me, 76);
    case CHANNEL_INVOKE_GET_SERVICE_PROP77: return serviceInt(me, 77);
    case CHANNEL_INVOKE_GET_SERVICE_PROP87: return serviceInt(me, SERVICE_PROP_HD);
    case CHANNEL_INVOKE_GET_PASSWORD:
    case CHANNEL_INVOKE_SET_PASSWORD: passwordsUnsupported(); return 0;
    case CHANNEL_INVOKE_SET_AUDIO_LANGUAGE:
      if (p) copyText(me->audio_language, sizeof me->audio_language, reinterpret_cast<const char *>(p));
      return 0;
    case CHANNEL_INVOKE_SET_AUDIO_TRACK:
      // A track equal to the stored one raises no save flag, so repeated calls cause no write.
      if (p != track(me)) {
        setTrack(me, static_cast<int>(p));
        UserManager_setSaveFlag(kOffChannelSaveFlag, 0);
      }
      return 0;
    case CHANNEL_INVOKE_SET_SETTING1: me->setting1 = static_cast<uint8_t>(p); return 0;
    case CHANNEL_INVOKE_SET_SETTING2: me->setting2 = static_cast<uint8_t>(p); return 0;
    case CHANNEL_INVOKE_SET_VOLUME:
      // Compared after narrowing to a byte, the form in which the volume is stored.
      if (static_cast<uint8_t>(p) != me->volume) {
        me->volume = static_cast<uint8_t>(p);
        UserManager_setSaveFlag(kOffChannelSaveFlag, 0);
      }
      return 0;
    case CHANNEL_INVOKE_SET_FAVORITE_POSITION:
      // Slot p must already belong to a group, since a position without one has no meaning, and
      // the channel must be valid.
      if (!bit(me, USERCHANNEL_FLAG_VALID) || p < 0 || p >= USERCHANNEL_FAVORITE_SLOTS || (me->favorites[p] >> 12) == 0)
        return 0;
      // The group bits stay and the position is stored plus one: 0x3001 with len 4 becomes 0x3005,
      // which is read back as position 4.
      me->favorites[p] = static_cast<uint16_t>((me->favorites[p] & 0xF000) | ((len + 1) & 0xFFF));
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._SET_FAVORITE_POSITION: %d\n", me->favorites[p]);
      return 1;
    case CHANNEL_INVOKE_SET_LOCK:
      if (op == 11) {
        const uint8_t locked = p != 0 ? 1 : 0;
        if (locked != me->lock) {
          me->lock = locked;
          // Locking marks user 1. Unlocking passes 0, which is out of range and so clears the mask
          // for the other users as well. This keeps lock and mask in step.
          UserChannel_invokeCtrl(me, locked ? CHANNEL_INVOKE_LOCK_USER : CHANNEL_INVOKE_UNLOCK_USER, locked ? 1 : 0, 0);
        }
      } else {
        me->lock = static_cast<uint8_t>(p);
      }
      return 0;
    case CHANNEL_INVOKE_SET_MARK: setBit(me, USERCHANNEL_FLAG_MARK, p != 0); return 0;
    case CHANNEL_INVOKE_SET_HIDE: setBit(me, USERCHANNEL_FLAG_HIDE, p != 0); return 1;
    case CHANNEL_INVOKE_SET_HIDE2: setBit(me, USERCHANNEL_FLAG_HIDE2, p != 0); return 0;
    case CHANNEL_INVOKE_SET_CONTENT_TYPE:
      if (op == 32) DVBC_LOG("[RAZEVA][DVBUSER]UserChannel_invokeCtrl CHANNEL_INVOKE_SET_CONTENT_TYPE error\n");
      me->content_type = static_cast<int16_t>(p);
      return 0;
    case CHANNEL_INVOKE_SET_VALID: setBit(me, USERCHANNEL_FLAG_VALID, p != 0); return 0;
    case CHANNEL_INVOKE_SET_PLAYING_STATUS:
      setBit(me, USERCHANNEL_FLAG_PLAYING, p != 0);
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._SET_PLAYING_STATUS flagPlaying = %d\n", bit(me, USERCHANNEL_FLAG_PLAYING));
      return 0;
    default: return 0;
  }
}

// Chooses the audio stream for a channel and returns its index, 0 without a service or streams.
// out, if given, needs four bytes and receives the stream's language or a number.
extern "C" int UserChannel_getDefaultLanguage(UserChannel *me, char *out) {
  if (!me || !me->service) return 0;
  const AudioStreams streams(me->service);
  if (streams.count == 0) {
    if (out) copyText(out, 4, "1");
    return 0;
  }
  uint8_t preferred[1 + CONFIGURE_CODING_MAX] = {};
  // The first byte is the number of preferred codings, the rest lists them with the most wanted
  // first; the count is cut to the array on the next line.
  Configure_getValue(Configure_getApi(), 260, preferred);
  const int n = preferred[0] > CONFIGURE_CODING_MAX ? CONFIGURE_CODING_MAX : preferred[0];
  int index = 0;
  // Without preferred codings the first stream is taken. Operator 3 looks for chi in the streams
  // first and for eng only if that fails, ignoring case.
  if (n == 0) {
    if (DvbConfig_getOperator() == 3) {
      index = -1;
      for (const char *language : {"chi", "eng"})
        for (int i = 0; i < streams.count && index < 0; ++i)
          if (strncasecmp(streams.languages[i], language, 3) == 0) index = i;
      // Back to a valid index before it is used on the array below.
      if (index < 0) index = 0;
    }
    if (out) copyText(out, 4, streams.languages[index]);
    return index;
  }
  bool found = false;
  // The preference is the outer loop, so a stream with the first coding wins over an earlier
  // stream with the second one.
  for (int k = 0; k < n && !found; ++k)
    for (int i = 0; i < streams.count && !found; ++i) {
      // The variable carries the stream's PID in and its coding out.
      uint16_t coding = streams.pids[i];
      SDTService_getProperty(me->service, SERVICE_PROP_STREAM_CODING_BY_PID, &coding);
      if (coding == preferred[1 + k]) {
        index = i;
        found = true;
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.UserChannel_getDefaultLanguage found coding type = %d\n", coding);
      }
    }
  if (out) {
    // A stream without a three-letter code gets its number instead, so index 1 becomes "2". The
    // remainder keeps it within three digits and the terminator.
    if (AudioStreams::threeLetters(streams.languages[index])) copyText(out, 4, streams.languages[index]);
    else std::snprintf(out, 4, "%u", static_cast<unsigned>(index + 1) % 1000u);  // a stream number, at most 3 digits
  }
  return index;
}

// Fills out with a count in the first element and the ids behind it, and returns the count. A
// failed query gives 0 and clears the first element, so the room written there is not taken for a
// count.
extern "C" int UserChannel_bouquetIds(UserChannel *me, uint16_t *out, int capacity) {
  if (!me || !me->service || !out || capacity < 1) return 0;
  // The first element first tells the service how many ids fit: a capacity of 256 leaves room for
  // 255, which is also the limit for larger arrays.
  out[0] = static_cast<uint16_t>(capacity - 1 > 255 ? 255 : capacity - 1);
  if (SDTService_getProperty(me->service, SERVICE_PROP_BOUQUET_ID, out) != 0) {
    out[0] = 0;
    return 0;
  }
  return out[0];
}

// Makes to describe the same channel while it stays in its own list and pool; channel_id and
// user_lock_mask are not copied either. The service handle is shared, the two texts are
// duplicated. Copying onto itself is refused, as replaceText would free the text before reading
// it.
extern "C" void UserChannel_copy(UserChannel *to, const UserChannel *from) {
  if (!to || !from || to == from) return;
  to->service = from->service;
  to->frequency = from->frequency;
  to->stat_duration = from->stat_duration;
  to->stat_times = from->stat_times;
  to->tstv_ip = from->tstv_ip;
  to->tstv_port = from->tstv_port;
  to->tstv_value = from->tstv_value;
  replaceText(to->tstv_url, from->tstv_url);
  replaceText(to->channel_name, from->channel_name);
  std::memcpy(to->audio_language, from->audio_language, sizeof to->audio_language);
  to->audio_language[USERCHANNEL_LANGUAGE_SIZE - 1] = '\0';
  to->service_id = from->service_id;
  to->logic_channel = from->logic_channel;
  to->user_channel = from->user_channel;
  to->EPGSort = from->EPGSort;
  to->type = from->type;
  to->content_type = from->content_type;
  std::memcpy(to->favorites, from->favorites, sizeof to->favorites);
  to->audio_level = from->audio_level;
  to->audio_mode = from->audio_mode;
  to->setting1 = from->setting1;
  to->setting2 = from->setting2;
  to->volume = from->volume;
  to->lock = from->lock;
  // Bits 0 to 14 are copied except playing, which is cleared in the copy because it belongs to the
  // channel being shown. Bits from 15 upwards keep the target's values.
  const uint32_t copied = ~(USERCHANNEL_FLAG_PLAYING | ~0x7FFFu);
  to->flag = (to->flag & ~copied & ~USERCHANNEL_FLAG_PLAYING) | (from->flag & copied);
}

// Puts back what the user can change, such as favourites, lock, hiding, volume and statistics. The
// channel's identity, its names, the audio choice and the skip flag remain. The valid flag is
// cleared too, so the channel has to be marked valid again before a favourite position can be set.
extern "C" void UserChannel_resetUserData(UserChannel *me) {
  if (!me) return;
  me->setting1 = me->setting2 = kDefaultSetting;
  std::memset(me->favorites, 0, sizeof me->favorites);
  me->flag &= ~(USERCHANNEL_FLAG_HIDE | USERCHANNEL_FLAG_HIDE2 | USERCHANNEL_FLAG_VALID | USERCHANNEL_FLAG_BIT9);
  me->lock = 0;
  me->stat_duration = me->stat_times = 0;
  // The fixed default is used here, not the configured volume that init prefers.
  me->volume = kDefaultVolume;
  me->user_channel = USERCHANNEL_NONE;
}
