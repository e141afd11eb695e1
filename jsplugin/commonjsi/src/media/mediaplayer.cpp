// The media player: sixteen player records with their playlists and joined channels, their
// playback through the exported IP video interface (or the MP3 module for .mp3 URLs), and the
// event queue that tells pages what happened.
#include "mediaplayer.h"

#include "brellian_device.h"
#include "media_av_export.h"
#include "media_event.h"
#include "mp3_module.h"
#include "mc_mem.h"
#include "vod/vod_internal.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Keeps a fixed table of player records and plays each through an IP video instance or, for URLs
// containing .mp3, through the MP3 module. brellian_mediaplayer_open hands out a slot by address;
// JSON texts become a linked playlist or a joined channel, and starting either one goes through
// startUrl. A player gets its instance on first need, and several players can be bound to the same
// one. Changes are posted as records on g_queue, which brellian_mediaplayer_init must have created
// for them to be kept, and the pages are then notified. Closing a player gives up what it owns and
// zeroes its slot.
#define MP_TAG "[FRAMEWORKS][JSPLUGIN][MEDIAPLAYER]"
#define MP_LOG(...) SDK_LOG("debug-commonjsi-level", 7, __VA_ARGS__)
#define MP_ENTER(name) MP_LOG("%s " name "\n", MP_TAG)
#define MP_PARAM_ERROR(name, p) MP_LOG(name " param error %p\n", static_cast<const void *>(p))

namespace {

// Handles are addresses in this array. A zeroed record is a free slot: not in use, no playlist, no
// channel, and instance id 0, which means that no instance has been asked for yet.
MediaPlayerInstance g_players[MEDIA_PLAYER_MAX_INSTANCES];
OsQueue *g_queue = nullptr;

constexpr int kChannelValueSize = 64 * 1024;
constexpr int kChannelKeyMax = 255;
constexpr int kLastPlayModeVod = 3;
constexpr int kOpenFailedCode = 5203;  // the player front end's connect failure

// The record that stores the copy owns it and gives it back through freeText. Null stays null, so
// an absent JSON value remains an absent field.
char *copyText(const char *text) { return text ? MC_STRDUP(text) : nullptr; }

// Takes the pointer by reference and clears it, so the field can be set or released again without
// a second free.
void freeText(char *&text) {
  if (text) MC_FREE(text);
  text = nullptr;
}

// ---- Playlist entries ----

void releaseEntries(MediaInfo *entry) {
  while (entry) {
    // The successor is read before the entry is freed. The function frees from the given entry to
    // the end of the chain, so an entry to be removed alone must first be cut off by unlinkAt.
    MediaInfo *next = entry->next;
    freeText(entry->mediaUrl);
    freeText(entry->mediaCode);
    freeText(entry->entryId);
    MC_FREE(entry);
    entry = next;
  }
}

int countEntries(const MediaInfo *entry) {
  int n = 0;
  for (; entry; entry = entry->next) ++n;
  return n;
}

// Absent text and text without a leading number both give 0. The result is cut to eight signed
// bits: "200" would come out as -56.
int8_t byteOf(const char *text) { return static_cast<int8_t>(text ? std::strtol(text, nullptr, 10) : 0); }
int32_t intOfText(const char *text) { return static_cast<int32_t>(text ? std::strtol(text, nullptr, 10) : 0); }

// The entries of a media list text, in order; null when nothing could be read.
MediaInfo *parseMediaInfo(const char *text) {
  BrellianJsonNode *root = brellian_json_create();
  if (!root) {
    MP_LOG("brellian_mediaplayer_parse_mediainfo brellian_json_create failed\n");
    return nullptr;
  }
  // A text that does not parse gives null, which brellian_mediaplayer_player_set_media takes as a
  // reason to keep the list it has.
  if (brellian_json_parse(root, text, static_cast<int>(std::strlen(text))) != 0) {
    MP_LOG("brellian_mediaplayer_parse_mediainfo brellian_json_parse failed\n");
    brellian_json_release(root);
    return nullptr;
  }
  MediaInfo *head = nullptr, **tail = &head;
  for (BrellianJsonNode *node = brellian_json_get_child(root); node; node = brellian_json_get_next(node)) {
    // Zeroed memory also sets next to null, so the newest entry ends the chain without further
    // work.
    auto *entry = static_cast<MediaInfo *>(MC_CALLOC(1, sizeof(MediaInfo)));
    if (!entry) {
      MP_LOG("brellian_mediaplayer_player_set_media calloc failed\n");
      // Entries read so far are kept: running out of memory shortens the list but does not discard
      // it.
      break;
    }
    entry->mediaUrl = copyText(brellian_json_get_value(node, "mediaUrl"));
    entry->mediaCode = copyText(brellian_json_get_value(node, "mediaCode"));
    entry->mediaType = byteOf(brellian_json_get_value(node, "mediaType"));
    entry->audioType = byteOf(brellian_json_get_value(node, "audioType"));
    entry->videoType = byteOf(brellian_json_get_value(node, "videoType"));
    entry->streamType = byteOf(brellian_json_get_value(node, "streamType"));
    entry->drmType = byteOf(brellian_json_get_value(node, "drmType"));
    entry->fingerPrint = byteOf(brellian_json_get_value(node, "fingerPrint"));
    entry->copyProtection = byteOf(brellian_json_get_value(node, "copyProtection"));
    entry->allowTrickmode = byteOf(brellian_json_get_value(node, "allowTrickmode"));
    entry->startTime = intOfText(brellian_json_get_value(node, "startTime"));
    entry->endTime = intOfText(brellian_json_get_value(node, "endTime"));
    entry->entryId = copyText(brellian_json_get_value(node, "entryID"));
    *tail = entry;
    // tail holds the address of the last next field, so entries are appended in order without
    // walking the list, and the first one needs no special case.
    tail = &entry->next;
  }
  brellian_json_release(root);
  return head;
}

MediaInfo *lastOf(MediaInfo *chain) {
  while (chain && chain->next) chain = chain->next;
  return chain;
}

// Puts the chain at position n: 0 (or below) first, otherwise after the entry reached by at
// most n - 1 steps from the first, so a large n appends.
void insertAt(MediaPlayerInstance *p, MediaInfo *chain, int n) {
  if (!chain) return;
  if (!p->playlist) {
    p->playlist = chain;
    return;
  }
  if (n <= 0) {
    // The tail of the new chain is linked to the old list before the head moves; the other way
    // round the old entries would be lost.
    lastOf(chain)->next = p->playlist;
    p->playlist = chain;
    return;
  }
  MediaInfo *after = p->playlist;
  // With entries A B C and n = 2 the walk goes one step, to B, and the chain lands between B and
  // C, at position 2. The player's mediaCount is not touched here, so callers that add entries
  // must recount.
  for (int step = 1; step < n && after->next; ++step) after = after->next;
  lastOf(chain)->next = after->next;
  after->next = chain;
}

// Takes the entry at the position out of the list; null when there is none.
MediaInfo *unlinkAt(MediaPlayerInstance *p, int position) {
  if (position < 0) return nullptr;
  // Walking by the address of the link lets the first entry be removed like the others.
  MediaInfo **at = &p->playlist;
  for (int i = 0; *at && i < position; ++i) at = &(*at)->next;
  MediaInfo *entry = *at;
  if (entry) {
    *at = entry->next;
    // The entry becomes a chain of one, so releaseEntries frees it alone and insertAt places it
    // alone. The caller now owns it.
    entry->next = nullptr;
  }
  return entry;
}

// The position of the first entry with the id; -1 when none has it.
int positionOf(const MediaPlayerInstance *p, const char *entryId) {
  // The -1 for an unknown or null id can go straight to unlinkAt, which then takes nothing out.
  // Entries without an id are passed over.
  if (!entryId) return -1;
  int i = 0;
  for (const MediaInfo *e = p->playlist; e; e = e->next, ++i)
    if (e->entryId && std::strcmp(e->entryId, entryId) == 0) return i;
  return -1;
}

MediaInfo *entryAt(const MediaPlayerInstance *p, int position) {
  if (position < 0) return nullptr;
  MediaInfo *e = p->playlist;
  for (int i = 0; e && i < position; ++i) e = e->next;
  return e;
}

// An index taken into [0, count) by wrapping, as offsets wrap past the last entry.
int wrapIndex(int index, int count) {
  if (count <= 0) return 0;
  // The remainder keeps the sign of the index: with 5 entries -1 gives -1 and then 4, while 7
  // gives 2. An empty list gives 0.
  const int r = index % count;
  return r < 0 ? r + count : r;
}

void moveTo(MediaPlayerInstance *p, int old, int target) {
  MediaInfo *entry = unlinkAt(p, old);
  if (!entry) return;
  // The removal moves later entries up by one, so a target further down is lowered to match: in A
  // B C D, moving 0 to 3 gives B C A D. A move by exactly one is left alone; lowered as well, it
  // would put the entry back where it was.
  if (target != old && old + 1 < target) --target;
  insertAt(p, entry, target == old ? old : target);
}

void moveBy(MediaPlayerInstance *p, int old, int offset) {
  if (offset == 0) return;
  MediaInfo *entry = unlinkAt(p, old);
  if (!entry) return;
  // The offset counts on the shortened list, so no correction is needed: in A B C D, moving entry
  // 1 by 1 inserts it at 2 and gives A C B D.
  insertAt(p, entry, old + offset);  // below 0 the entry comes first
}

// ---- Joined channels ----

void releaseChannel(ChannelInfo *&channel) {
  // The pointer is taken by reference and ends as null, so the player has no channel afterwards
  // and hasUrl is false.
  if (!channel) return;
  freeText(channel->channelId);
  freeText(channel->channelName);
  freeText(channel->channelUrl);
  freeText(channel->channelSdp);
  freeText(channel->timeShiftUrl);
  freeText(channel->channelLogoUrl);
  freeText(channel->channelPurchased);
  MC_FREE(channel);
  channel = nullptr;
}

ChannelInfo *parseChannelInfo(const char *text) {
  BrellianJsonNode *root = brellian_json_create();
  if (!root) {
    MP_LOG("brellian_mediaplayer_parse_channelinfo brellian_json_create failed\n");
    return nullptr;
  }
  if (brellian_json_parse_pairs(root, text, static_cast<int>(std::strlen(text))) != 0) {
    MP_LOG("brellian_mediaplayer_parse_channelinfo brellian_json_parse failed\n");
    brellian_json_release(root);
    return nullptr;
  }
  auto *c = static_cast<ChannelInfo *>(MC_CALLOC(1, sizeof(ChannelInfo)));
  if (!c) {
    MP_LOG("brellian_mediaplayer_parse_channelinfo alloc memory failed\n");
    brellian_json_release(root);
    return nullptr;
  }
  // The fields are read from the first child. A field with no value ends as a null text or as 0;
  // the caller owns the result and releases it with releaseChannel.
  BrellianJsonNode *n = brellian_json_get_child(root);
  c->channelId = copyText(brellian_json_get_value(n, "ChannelID"));
  c->channelName = copyText(brellian_json_get_value(n, "ChannelName"));
  c->userChannelId = intOfText(brellian_json_get_value(n, "UserChannelID"));
  c->channelUrl = copyText(brellian_json_get_value(n, "ChannelURL"));
  c->timeShift = static_cast<uint8_t>(intOfText(brellian_json_get_value(n, "TimeShift")));
  c->channelSdp = copyText(brellian_json_get_value(n, "ChannelSDP"));
  c->timeShiftUrl = copyText(brellian_json_get_value(n, "TimeShiftURL"));
  c->channelLogoUrl = copyText(brellian_json_get_value(n, "ChannelLogURL"));
  c->positionX = intOfText(brellian_json_get_value(n, "PositionX"));
  c->positionY = intOfText(brellian_json_get_value(n, "PositionY"));
  c->beginTime = intOfText(brellian_json_get_value(n, "BeginTime"));
  c->interval = intOfText(brellian_json_get_value(n, "Interval"));
  c->lasting = intOfText(brellian_json_get_value(n, "Lasting"));
  c->channelType = intOfText(brellian_json_get_value(n, "ChannelType"));
  c->channelPurchased = copyText(brellian_json_get_value(n, "ChannelPurchased"));
  brellian_json_release(root);
  return c;
}

// A channel whose text had no URL counts as no channel at all, since there would be nothing to
// open.
bool hasUrl(const ChannelInfo *c) { return c && c->channelUrl; }

// ---- Events ----

// Puts a record on the queue (a full or missing queue drops it) and tells the pages; false
// when no record could be made (nothing is posted then).
bool postEvent(const char *name, uintptr_t s1, const char *t2, uintptr_t s2, const char *t3, uintptr_t s3,
               uintptr_t s4 = 0, uintptr_t s5 = 0) {
  // Slots 1 and 2 carry either a copied text or a plain number: a text that is not null wins over
  // the number passed beside it.
  MediaPlayerEventRecord *record = MediaEvent_new();
  if (!record) return false;
  record->name = MC_STRDUP(name);
  if (!record->name) {
    MediaEvent_free(record);
    return false;
  }
  record->slot[0] = s1;
  record->slot[1] = t2 ? reinterpret_cast<uintptr_t>(MC_STRDUP(t2)) : s2;
  record->slot[2] = t3 ? reinterpret_cast<uintptr_t>(MC_STRDUP(t3)) : s3;
  record->slot[3] = s4;
  record->slot[4] = s5;
  // Once posted, the record belongs to whoever reads the queue. A record that was not taken is
  // freed here, yet the result is still true and the pages are still notified.
  if (!g_queue || os_queue_post(g_queue, 0, record, 0) != 0) {
    MP_LOG("%s event %s dropped\n", MP_TAG, name);
    MediaEvent_free(record);
  }
  vodjs::postPageEvent(MEDIA_PLAYER_PAGE_EVENT, 0);
  return true;
}

// Widens through a signed type, so that a negative number such as an instance id of -1 keeps its
// value in the slot.
uintptr_t word(int value) { return static_cast<uintptr_t>(static_cast<intptr_t>(value)); }

// An entry's codes: records copy them; an absent one stays a null slot.
bool postEntryEvent(const char *name, const MediaPlayerInstance *p, const MediaInfo *entry) {
  return postEvent(name, word(p->avInstanceId), entry->mediaCode, 0, entry->entryId, 0);
}

// Sends the new state and rate together with the old ones, which are read from the record. It must
// therefore run before the caller overwrites playState and speed.
bool postPlayModeChange(const MediaPlayerInstance *p, int newState, int newRate) {
  return postEvent("EVENT_PLAYMODE_CHANGE", word(p->avInstanceId), nullptr, word(newState), nullptr, word(newRate),
                   word(p->playState), word(p->speed));
}

// ---- Playback ----

MediaAvHandle *avOf(const MediaPlayerInstance *p) {
  // Gives null for a null player, for id 0 (no instance asked for yet) and for -1 (none could be
  // had), so callers can test all three cases at once.
  return p && p->avInstanceId > 0 ? brellian_media_av_get_instance(p->avInstanceId) : nullptr;
}

// The match is case-sensitive and may lie anywhere in the URL, so "a.mp3?x=1" counts and "a.MP3"
// does not.
bool isMp3(const char *url) { return url && std::strstr(url, ".mp3") != nullptr; }

// Takes an IP video instance for a player that has none yet.
MediaAvHandle *ensureAv(MediaPlayerInstance *p) {
  // Only id 0 leads to a request. After a failed one the id is -1, and later calls return null
  // without trying again.
  if (p->avInstanceId == 0) brellian_mediaplayer_player_get_instanceid(p);
  return avOf(p);
}

void stopWhatPlays(MediaPlayerInstance *p) {
  // playedThroughAv tells which of the two devices was started last. The state itself is left for
  // the caller to set, and no event is posted.
  if (p->playState == MEDIA_PLAYER_STOP) return;
  if (p->playedThroughAv) {
    brellian_media_av_close(avOf(p));
    p->playedThroughAv = 0;
  } else {
    brellian_mp3_close();
  }
}

void applySound(MediaPlayerInstance *p) {
  MediaAvHandle *av = avOf(p);
  brellian_media_av_setmute(av, p->mute);
  // A volume of 0 is not sent, so a player whose volume was never set leaves the instance's level
  // alone; nor is one sent while muted.
  if (!p->mute && p->volume > 0) brellian_media_av_setvolume(av, p->volume);
}

void startMp3(const char *url, int times) {
  // A count of 0 opens nothing. vodPlay passes it for a cycle setting other than 0 or 1.
  if (times != 0) brellian_mp3_open(url, times);
  brellian_mp3_set_property("beginData", "1024");
}

// The source of a player could not be opened: one line in the log, and the page gets the
// error record (the front end's connect failure code, a message, no further text), as no
// instance will ever report anything of that source.
void postOpenError(const MediaPlayerInstance *p, const char *url) {
  SDK_LOG("debug-commonjsi-level", 3, "%s %s could not be opened\n", MP_TAG, url);
  postEvent("EVENT_MEDIA_ERROR", word(p->avInstanceId), nullptr, word(kOpenFailedCode), "the source could not be opened",
            0);
}

// Plays a URL on the player: through the MP3 module or the IP video instance. False when the
// IP video instance could not open it (the page has been told).
bool startUrl(MediaPlayerInstance *p, const char *url, int time, int mp3Times) {
  // The old source is stopped first, while playedThroughAv still describes it; the lines below
  // overwrite that field for the new one.
  stopWhatPlays(p);
  if (isMp3(url)) {
    startMp3(url, mp3Times);
    applySound(p);
    p->playedThroughAv = 0;
    return true;
  }
  MediaAvHandle *av = avOf(p);
  // On failure the record is put into the stopped state before the page is told, so a later stop
  // does not try to close a source that never opened.
  if (brellian_media_av_open(av, "VOD", url) != 0) {
    p->playedThroughAv = 0;
    p->playState = MEDIA_PLAYER_STOP;
    postOpenError(p, url);
    return false;
  }
  brellian_media_av_play(av);
  // The start position is reached by a seek after play has begun; 0 means from the start and sends
  // no seek.
  if (time != 0) brellian_media_av_seek(av, std::to_string(time).c_str(), 1);
  p->playedThroughAv = 1;
  return true;
}

void finishStart(MediaPlayerInstance *p) {
  applySound(p);
  // An area without a positive width and height counts as not set, and the window stays where it
  // is.
  if (p->width > 0 && p->height > 0) brellian_media_av_setposition(avOf(p), p->left, p->top, p->width, p->height);
}

int vodPlay(MediaPlayerInstance *p, MediaInfo *entry, int time) {
  // For an MP3 a cycle setting of 1 gives one pass and 0 gives 9999; other settings give 0, with
  // which startMp3 opens nothing.
  const int mp3Times = p->playlistCycle == 1 ? 1 : p->playlistCycle == 0 ? 9999 : 0;
  if (!startUrl(p, entry->mediaUrl ? entry->mediaUrl : "", time, mp3Times)) return -1;
  if (p->playedThroughAv) {
    // Prepares the following entry: with three entries, starting index 2 makes the next one 0. An
    // MP3 entry leaves nextIndex as it was.
    p->nextIndex = wrapIndex(p->currentIndex + 1, p->mediaCount);
    finishStart(p);
  }
  postEntryEvent("EVENT_MEDIA_BEGINING", p, entry);
  p->playState = MEDIA_PLAYER_PLAY;
  p->speed = 1;
  return 0;
}

int channelPlay(MediaPlayerInstance *p, ChannelInfo *c, int time) {
  // The cycle setting maps differently from vodPlay: 1 gives -1 and the rest give 1. The count
  // matters only for an .mp3 URL.
  if (!startUrl(p, c->channelUrl, time, p->playlistCycle == 1 ? -1 : 1)) return -1;
  if (p->playedThroughAv) finishStart(p);
  // The record keeps just the low eight bits of the channel number, while the event below carries
  // the whole number.
  p->channelNumber = static_cast<int8_t>(c->userChannelId & 0xff);
  postEvent("EVENT_GO_CHANNEL", word(p->avInstanceId), c->channelId ? c->channelId : "", 0, nullptr,
            word(c->userChannelId));
  p->playState = MEDIA_PLAYER_PLAY;
  p->speed = 1;
  return 0;
}

int vodStop(MediaPlayerInstance *p) {
  stopWhatPlays(p);
  // The event goes out before the two assignments because it reports the old state and speed from
  // the record. It is posted even when the player was already stopped.
  postPlayModeChange(p, MEDIA_PLAYER_STOP, 0);
  p->playState = MEDIA_PLAYER_STOP;
  p->speed = 0;
  return 0;
}

// Checks that the pointer lies in the table and that the slot is taken. Closing relies on it,
// since it ends by zeroing the record behind the pointer.
bool validPlayer(const MediaPlayerInstance *p) {
  return p && p >= g_players && p < g_players + MEDIA_PLAYER_MAX_INSTANCES && p->inUse;
}

// Writes the text into the buffer: its length, or -1 for bad arguments or a text that does
// not fit.
int writeText(char *buffer, int length, const char *text) {
  if (!buffer || length <= 0) return -1;
  const int n = static_cast<int>(std::strlen(text));
  // The terminator needs a byte too: "stop" takes a length of 5 and is refused with 4. A refused
  // text leaves the buffer unwritten.
  if (n >= length) return -1;
  std::memcpy(buffer, text, static_cast<size_t>(n) + 1);
  return n;
}

int windRate(const MediaPlayerInstance *p, const char *rate, bool forward) {
  // An asterisk asks for the next step from the present speed; a player at speed 0 is taken as
  // running at 1.
  if (rate[0] == '*') return vodfe_wind_speed(p->speed == 0 ? 1 : p->speed, forward ? 1 : 0);
  int value = static_cast<int>(std::strtol(rate, nullptr, 10));
  // Rates beyond 32 start over at 2: "64" gives 2 and "32" stays. Going backward, "-64" gives -2.
  if (forward && value > 32) value = 2;
  if (!forward && value < -32) value = -2;
  return value;
}

int wind(MediaPlayerInstance *p, const char *rate, bool forward) {
  const char *name = forward ? "brellian_mediaplayer_player_forward" : "brellian_mediaplayer_player_backward";
  if (!p) {
    MP_LOG("%s failed %p %p\n", name, static_cast<const void *>(p), static_cast<const void *>(rate));
    return -1;
  }
  // Three cases do nothing and still report success: a nonzero allowTrickmode, a forward call
  // without a rate, and a player not running on its IP video instance. Going by this test, a
  // nonzero allowTrickmode turns winding off.
  if (p->allowTrickmode || (forward && !rate) || !p->playedThroughAv) return 0;
  MediaAvHandle *av = avOf(p);
  if (!av) {
    MP_LOG("%s failed %p %p\n", name, static_cast<const void *>(p), static_cast<const void *>(rate));
    return -1;
  }
  if (forward)
    brellian_media_av_forward(av, rate);
  else
    brellian_media_av_backward(av, rate);
  // Reached without a rate only when going backward: the instance has been told, but no event is
  // posted and the record keeps its state.
  if (!rate) return 0;
  const int newRate = windRate(p, rate, forward);
  // An unchanged rate posts nothing. If the event record cannot be made, the call fails and
  // playState and speed stay as they were, although the instance has already had the command.
  if (newRate != p->speed && !postPlayModeChange(p, MEDIA_PLAYER_TRICK, newRate)) {
    MP_LOG("%s failed %p %p\n", name, static_cast<const void *>(p), static_cast<const void *>(rate));
    return -1;
  }
  p->playState = MEDIA_PLAYER_TRICK;
  p->speed = static_cast<int8_t>(newRate);
  MP_LOG("%s success %p %p\n", name, static_cast<const void *>(p), static_cast<const void *>(rate));
  return 0;
}

}  // namespace

// Returns from the function that uses it, which must name its handle p. The result may be left
// empty, as the setters without a return value do.
#define MP_NULL_GUARD(name, result)   \
  do {                                \
    MP_ENTER(#name);                  \
    if (!p) {                         \
      MP_PARAM_ERROR(#name, p);       \
      return result;                  \
    }                                 \
  } while (0)

// These setters change the record and nothing else; a running instance does not notice. The value
// is cut to the field's type, so 300 in an int8_t field becomes 44.
#define MP_FIELD_SETTER_RESULT(name, field, type) \
  int name(MediaPlayerHandle p, int value) {      \
    MP_NULL_GUARD(name, -1);                      \
    p->field = static_cast<type>(value);          \
    return 0;                                     \
  }
#define MP_FIELD_SETTER(name, field, type)   \
  void name(MediaPlayerHandle p, int value) { \
    MP_NULL_GUARD(name, );                    \
    p->field = static_cast<type>(value);      \
  }
// The -1 for a null player cannot be told from a field that holds -1.
#define MP_FIELD_GETTER(name, field) \
  int name(MediaPlayerHandle p) {    \
    MP_NULL_GUARD(name, -1);         \
    return p->field;                 \
  }

extern "C" {

int brellian_mediaplayer_init(void) {
  MP_ENTER("brellian_mediaplayer_init");
  // A second call keeps the existing queue together with the records waiting in it.
  if (!g_queue) g_queue = os_queue_create(MEDIA_PLAYER_EVENT_QUEUE_SIZE);
  return 0;
}

OsQueue *brellian_mediaplayer_get_queue(void) { return g_queue; }

void brellian_mediaplayer_finalize(void) {
  MP_ENTER("brellian_mediaplayer_finalize");
  void *record = nullptr;
  // The queue holds bare pointers, so the waiting records are taken out and freed before it is
  // destroyed; they would leak otherwise.
  while (g_queue && os_queue_read(g_queue, nullptr, &record, nullptr) == 0)
    MediaEvent_free(static_cast<MediaPlayerEventRecord *>(record));
  os_queue_destroy(g_queue);
  g_queue = nullptr;
}

MediaPlayerHandle brellian_mediaplayer_open(void) {
  MP_ENTER("brellian_mediaplayer_open");
  for (MediaPlayerInstance &slot : g_players)
    if (!slot.inUse) {
      // The slot is not cleared here: it is zero from program start or from the last close.
      slot.inUse = 1;
      return &slot;
    }
  MP_LOG("brellian_mediaplayer_open failed: all %d players are taken\n", MEDIA_PLAYER_MAX_INSTANCES);
  return nullptr;
}

int brellian_mediaplayer_player_get_instanceid(MediaPlayerHandle p) {
  MP_NULL_GUARD(brellian_mediaplayer_player_get_instanceid, -1);
  if (p->avInstanceId == 0) {
    MediaAvHandle *av = brellian_media_av_init("tavrix", "ip", 1);
    // A failed request is remembered as -1, which keeps this branch from running again until the
    // slot is closed and zeroed.
    p->avInstanceId = av ? brellian_media_av_get_instanceid(av) : -1;
  }
  return p->avInstanceId;
}

int brellian_mediaplayer_player_bind_instanceid(MediaPlayerHandle p, int id) {
  MP_ENTER("brellian_mediaplayer_player_bind_instanceid");
  if (!p || id < 0) {
    MP_LOG("brellian_mediaplayer_player_bind_instanceid param error %p %d\n", static_cast<const void *>(p), id);
    return -1;
  }
  for (const MediaPlayerInstance &slot : g_players)
    if (slot.inUse && slot.avInstanceId == id) {
      p->avInstanceId = id;
      // The field is copied along with the id, so that pause, resume and stop on the new player
      // address the device that is in use. From here the two players share the instance: stop
      // reaches both, and close releases it with the last one.
      p->playedThroughAv = slot.playedThroughAv;
      return 0;
    }
  return -1;
}

int brellian_mediaplayer_player_init(MediaPlayerHandle p, int id, int, int displayMode, int height, int width, int left,
                                     int top, int mute, int nativeUi, int subtitle, int videoAlpha, int cycle,
                                     int random, int) {
  MP_NULL_GUARD(brellian_mediaplayer_player_init, -1);
  // The caller has to name the instance that the player already has, so the id must have been
  // fetched or bound before. The settings below are merely kept, to be used at the next start or
  // refresh.
  if (p->avInstanceId != id) return -1;
  p->videoDisplayMode = static_cast<uint8_t>(displayMode);
  p->height = height;
  p->width = width;
  p->left = left;
  p->top = top;
  p->mute = static_cast<int8_t>(mute);
  p->nativeUi = static_cast<int8_t>(nativeUi);
  p->subtitle = static_cast<int8_t>(subtitle);
  p->videoAlpha = static_cast<int8_t>(videoAlpha);
  p->playlistCycle = static_cast<int8_t>(cycle);
  p->random = static_cast<int8_t>(random);
  return 0;
}

MP_FIELD_SETTER_RESULT(brellian_mediaplayer_player_set_single_or_playlist_mode, singleOrPlaylistMode, int8_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_single_or_playlist_mode, singleOrPlaylistMode)
MP_FIELD_SETTER_RESULT(brellian_mediaplayer_player_set_video_display_mode, videoDisplayMode, uint8_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_video_display_mode, videoDisplayMode)

int brellian_mediaplayer_player_set_video_display_area(MediaPlayerHandle p, int left, int top, int width, int height) {
  // Keeps the area without moving the window, unlike brellian_mediaplayer_player_set_position. It
  // takes effect at the next start or at a refresh in display mode 0.
  MP_NULL_GUARD(brellian_mediaplayer_player_set_video_display_area, -1);
  p->left = left;
  p->top = top;
  p->width = width;
  p->height = height;
  return 0;
}

MP_FIELD_GETTER(brellian_mediaplayer_player_get_video_display_left, left)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_video_display_top, top)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_video_display_width, width)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_video_display_height, height)
MP_FIELD_SETTER(brellian_mediaplayer_player_set_video_alpha, videoAlpha, int8_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_video_alpha, videoAlpha)
MP_FIELD_SETTER(brellian_mediaplayer_player_set_audio_pid, audioPid, int32_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_audio_pid, audioPid)
MP_FIELD_SETTER(brellian_mediaplayer_player_set_subtitle_pid, subtitlePid, int32_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_subtitle_pid, subtitlePid)
MP_FIELD_SETTER_RESULT(brellian_mediaplayer_player_set_allowtrickmode_flag, allowTrickmode, int8_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_allowtrickmode_flag, allowTrickmode)
MP_FIELD_SETTER_RESULT(brellian_mediaplayer_player_set_nativeui_flag, nativeUi, int8_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_nativeui_flag, nativeUi)
MP_FIELD_SETTER(brellian_mediaplayer_player_set_random_flag, random, int8_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_random_flag, random)
MP_FIELD_SETTER(brellian_mediaplayer_player_set_muteui_flag, muteUi, int8_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_muteui_flag, muteUi)
MP_FIELD_SETTER(brellian_mediaplayer_player_set_audiovolumeui_flag, audioVolumeUi, int8_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_audiovolumeui_flag, audioVolumeUi)
MP_FIELD_SETTER(brellian_mediaplayer_player_set_audiotrackui_flag, audioTrackUi, int8_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_audiotrackui_flag, audioTrackUi)
MP_FIELD_SETTER(brellian_mediaplayer_player_set_progressbarui_flag, progressBarUi, int8_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_progressbarui_flag, progressBarUi)
MP_FIELD_SETTER(brellian_mediaplayer_player_set_channelnoui_flag, channelNoUi, int8_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_channelnoui_flag, channelNoUi)
MP_FIELD_SETTER(brellian_mediaplayer_player_set_playlistcycle_flag, playlistCycle, int8_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_playlistcycle_flag, playlistCycle)
MP_FIELD_SETTER(brellian_mediaplayer_player_set_subtitle_flag, subtitle, int8_t)
MP_FIELD_GETTER(brellian_mediaplayer_player_get_subtitle_flag, subtitle)

void brellian_mediaplayer_player_set_vendorspecificattr(MediaPlayerHandle p, const char *text) {
  MP_ENTER("brellian_mediaplayer_player_set_vendorspecificattr");
  if (!p || !text) {
    MP_LOG("brellian_mediaplayer_player_set_vendorspecificattr param error %p %p\n", static_cast<const void *>(p),
           static_cast<const void *>(text));
    return;
  }
  freeText(p->vendorAttr);
  p->vendorAttr = copyText(text);
}

const char *brellian_mediaplayer_player_get_vendorspecificattr(MediaPlayerHandle p) {
  // The text still belongs to the record: the next set or a close frees it.
  MP_NULL_GUARD(brellian_mediaplayer_player_get_vendorspecificattr, nullptr);
  return p->vendorAttr;
}

int brellian_mediaplayer_player_set_tstvUrl(MediaPlayerHandle p, const char *url) {
  MP_ENTER("brellian_mediaplayer_player_set_tstvUrl");
  if (!p || !url) {
    MP_LOG("brellian_mediaplayer_player_set_tstvUrl param error %p %p\n", static_cast<const void *>(p),
           static_cast<const void *>(url));
    return -1;
  }
  freeText(p->tstvUrl);
  p->tstvUrl = copyText(url);
  return 0;
}

MP_FIELD_SETTER_RESULT(brellian_mediaplayer_player_set_portingMediaPlayerFlag, portingPlayerFlag, uint8_t)

int brellian_mediaplayer_player_get_audiochannel(MediaPlayerHandle p, char *buffer, int length) {
  MP_NULL_GUARD(brellian_mediaplayer_player_get_audiochannel, -1);
  static const char *const kWords[] = {"Left", "Right", "Stereo", "JointStereo"};
  if (p->audioChannel < 0 || p->audioChannel > 3) return -1;
  // Success is 0 here and not the length that writeText returns.
  return writeText(buffer, length, kWords[p->audioChannel]) < 0 ? -1 : 0;
}

int brellian_mediaplayer_player_switch_audio_channel(MediaPlayerHandle p) {
  MP_NULL_GUARD(brellian_mediaplayer_player_switch_audio_channel, -1);
  // Goes round through 0, 1, 2, 3 and back to 0; a value outside that range also restarts at 0.
  // The new number is returned and nothing is sent to the instance.
  p->audioChannel = static_cast<int8_t>(p->audioChannel >= 0 && p->audioChannel < 3 ? p->audioChannel + 1 : 0);
  return p->audioChannel;
}

// Shared by the audio track and the subtitle, whose switch functions toggle between the same two
// values.
static int languageWord(int8_t value, char *buffer, int length) {
  if (value != 0 && value != 1) return -1;
  return writeText(buffer, length, value == 0 ? "Chinese" : "English") < 0 ? -1 : 0;
}

int brellian_mediaplayer_player_get_audiotrack(MediaPlayerHandle p, char *buffer, int length) {
  MP_NULL_GUARD(brellian_mediaplayer_player_get_audiotrack, -1);
  return languageWord(p->audioTrack, buffer, length);
}

int brellian_mediaplayer_player_switch_audio_track(MediaPlayerHandle p) {
  MP_NULL_GUARD(brellian_mediaplayer_player_switch_audio_track, -1);
  p->audioTrack = p->audioTrack == 0 ? 1 : 0;
  return p->audioTrack;
}

int brellian_mediaplayer_player_get_subtitle(MediaPlayerHandle p, char *buffer, int length) {
  MP_NULL_GUARD(brellian_mediaplayer_player_get_subtitle, -1);
  return languageWord(p->subtitleLanguage, buffer, length);
}

int brellian_mediaplayer_player_switch_subtitle(MediaPlayerHandle p) {
  MP_NULL_GUARD(brellian_mediaplayer_player_switch_subtitle, -1);
  p->subtitleLanguage = p->subtitleLanguage == 0 ? 1 : 0;
  return p->subtitleLanguage;
}

// ---- Playlists ----

int brellian_mediaplayer_player_set_media(MediaPlayerHandle p, const char *text) {
  MP_ENTER("brellian_mediaplayer_player_set_media");
  if (!p || !text) {
    MP_LOG("brellian_mediaplayer_player_set_media param error %p %p\n", static_cast<const void *>(p),
           static_cast<const void *>(text));
    return -1;
  }
  // The old list is released only once the new one has been read. A text that gives no entries
  // keeps the old list, and the call still returns 0.
  if (MediaInfo *entries = parseMediaInfo(text)) {
    releaseEntries(p->playlist);
    p->playlist = entries;
  }
  p->mediaCount = countEntries(p->playlist);
  return 0;
}

int brellian_mediaplayer_player_add_media(MediaPlayerHandle p, const char *text, int position) {
  MP_ENTER("brellian_mediaplayer_player_add_media");
  if (!p || !text) {
    MP_LOG("brellian_mediaplayer_player_add_media param error %p %p %d\n", static_cast<const void *>(p),
           static_cast<const void *>(text), position);
    return -1;
  }
  // A position outside the list is turned into the largest integer, which insertAt treats as an
  // append: with three entries, 3 or -1 puts the new ones last and 1 puts them after the first.
  if (MediaInfo *entries = parseMediaInfo(text))
    insertAt(p, entries, position < 0 || position >= p->mediaCount ? INT32_MAX : position);
  // One text can bring several entries, so the list is counted again and not raised by one.
  p->mediaCount = countEntries(p->playlist);
  return 0;
}

MP_FIELD_GETTER(brellian_mediaplayer_player_get_mediacount, mediaCount)

int brellian_mediaplayer_player_remove_media_by_index(MediaPlayerHandle p, int position) {
  MP_NULL_GUARD(brellian_mediaplayer_player_remove_media_by_index, 0);
  if (position >= p->mediaCount) return 0;
  // A negative position passes the test above and is caught by unlinkAt. The count falls only when
  // an entry was really taken out, which keeps it equal to the length of the list.
  if (MediaInfo *entry = unlinkAt(p, position)) {
    releaseEntries(entry);
    --p->mediaCount;
  }
  return 0;
}

int brellian_mediaplayer_player_remove_media_by_entry_id(MediaPlayerHandle p, const char *entryId) {
  MP_NULL_GUARD(brellian_mediaplayer_player_remove_media_by_entry_id, 0);
  if (MediaInfo *entry = unlinkAt(p, positionOf(p, entryId))) {
    releaseEntries(entry);
    --p->mediaCount;
  }
  return 0;
}

int brellian_mediaplayer_player_removeall_media(MediaPlayerHandle p) {
  MP_NULL_GUARD(brellian_mediaplayer_player_removeall_media, 0);
  releaseEntries(p->playlist);
  // releaseEntries works on a copy of the pointer, so the list head has to be cleared here.
  p->playlist = nullptr;
  p->mediaCount = 0;
  return 0;
}

int brellian_mediaplayer_player_move_media_to_index(MediaPlayerHandle p, const char *entryId, int position) {
  MP_NULL_GUARD(brellian_mediaplayer_player_move_media_to_index, 0);
  // An unknown id becomes position -1, for which moveTo does nothing. A move never changes
  // mediaCount.
  moveTo(p, positionOf(p, entryId), position);
  return 0;
}

int brellian_mediaplayer_player_move_media_to_index1(MediaPlayerHandle p, int oldPosition, int position) {
  MP_NULL_GUARD(brellian_mediaplayer_player_move_media_to_index1, 0);
  moveTo(p, oldPosition, position);
  return 0;
}

int brellian_mediaplayer_player_move_media_by_offset(MediaPlayerHandle p, const char *entryId, int offset) {
  MP_NULL_GUARD(brellian_mediaplayer_player_move_media_by_offset, 0);
  moveBy(p, positionOf(p, entryId), offset);
  return 0;
}

int brellian_mediaplayer_player_move_media_by_offset1(MediaPlayerHandle p, int oldPosition, int offset) {
  MP_NULL_GUARD(brellian_mediaplayer_player_move_media_by_offset1, 0);
  moveBy(p, oldPosition, offset);
  return 0;
}

// Positions at or above the count select the last entry; below 0 they wrap from the end.
static void selectPosition(MediaPlayerInstance *p, int position) {
  if (p->mediaCount <= 0) return;
  // With four entries, 9 selects 3, -1 selects 3 and -2 selects 2. Selecting sets nextIndex alone;
  // play later makes it the current entry.
  p->nextIndex = position >= p->mediaCount ? p->mediaCount - 1 : wrapIndex(position, p->mediaCount);
}

int brellian_mediaplayer_player_select_media_by_index(MediaPlayerHandle p, int position) {
  MP_NULL_GUARD(brellian_mediaplayer_player_select_media_by_index, 0);
  selectPosition(p, position);
  return 0;
}

int brellian_mediaplayer_player_select_media_by_offset(MediaPlayerHandle p, int offset) {
  MP_NULL_GUARD(brellian_mediaplayer_player_select_media_by_offset, 0);
  // The offset counts from the current entry and not from an earlier selection. The sum is formed
  // in 64 bits so that a large offset cannot overflow: with five entries, current 4 and offset 3
  // give 2.
  if (p->mediaCount > 0)
    p->nextIndex = wrapIndex(static_cast<int>((static_cast<long long>(p->currentIndex) + offset) % p->mediaCount),
                             p->mediaCount);
  return 0;
}

int brellian_mediaplayer_player_select_media_by_entryid(MediaPlayerHandle p, const char *entryId) {
  MP_NULL_GUARD(brellian_mediaplayer_player_select_media_by_entryid, 0);
  const int position = positionOf(p, entryId);
  // An unknown id selects nextIndex again, which keeps the earlier choice but brings it inside the
  // present list.
  selectPosition(p, position >= 0 ? position : p->nextIndex);
  return 0;
}

int brellian_mediaplayer_player_get_playlist(MediaPlayerHandle p, char *buffer, int length) {
  MP_NULL_GUARD(brellian_mediaplayer_player_get_playlist, -1);
  // An empty list is refused here; the replacement of the last comma further down relies on at
  // least one entry having been written.
  if (!p->playlist || !buffer || length <= 0) return -1;
  std::string text = "[";
  char piece[512];
  for (const MediaInfo *e = p->playlist; e; e = e->next) {
    text += "{mediaUrl:\"";
    text += e->mediaUrl ? e->mediaUrl : "";
    text += "\",mediaCode:\"";
    text += e->mediaCode ? e->mediaCode : "";
    text += "\",";
    // The fixed buffer takes ten numbers and their labels. The texts, whose length is open, go
    // straight into the string.
    std::snprintf(piece, sizeof piece,
                  "mediaType:%d,audioType:%d,videoType:%d,streamType:%d,drmType:%d,fingerPrint:%d,"
                  "copyProtection:%d,allowTrickmode:%d,startTime:%d,endTime:%d,entryID:\"",
                  e->mediaType, e->audioType, e->videoType, e->streamType, e->drmType, e->fingerPrint,
                  e->copyProtection, e->allowTrickmode, e->startTime, e->endTime);
    text += piece;
    text += e->entryId ? e->entryId : "";
    text += "\"},";
  }
  // Each entry ends with a comma, and the last one is overwritten by the closing bracket.
  text.back() = ']';
  const int written = writeText(buffer, length, text.c_str());
  if (written < 0)
    MP_LOG("brellian_mediaplayer_player_get_playlist: %zu bytes do not fit %d\n", text.size(), length);
  return written;
}

int brellian_mediaplayer_player_get_channelno(MediaPlayerHandle p) {
  MP_NULL_GUARD(brellian_mediaplayer_player_get_channelno, -1);
  // A current index inside the playlist means that the playlist is in charge; otherwise the joined
  // channel is. Play, seek and stop make the same test, so a player with entries hides its
  // channel.
  if (p->currentIndex < p->mediaCount) return p->currentIndex;
  if (hasUrl(p->channel)) return p->channelNumber;
  return -1;
}

const char *brellian_mediaplayer_player_get_mediacode(MediaPlayerHandle p) {
  MP_NULL_GUARD(brellian_mediaplayer_player_get_mediacode, nullptr);
  // Needs a live instance as well, which the entry id below does not. The returned text belongs to
  // the entry and goes when the entry is released.
  if (p->currentIndex >= p->mediaCount || !avOf(p)) return nullptr;
  const MediaInfo *e = entryAt(p, p->currentIndex);
  return e ? e->mediaCode : nullptr;
}

const char *brellian_mediaplayer_player_get_entryid(MediaPlayerHandle p) {
  MP_NULL_GUARD(brellian_mediaplayer_player_get_entryid, nullptr);
  if (p->currentIndex >= p->mediaCount) return nullptr;
  const MediaInfo *e = entryAt(p, p->currentIndex);
  return e ? e->entryId : nullptr;
}

// ---- Playback ----

int brellian_mediaplayer_player_join_channel(MediaPlayerHandle p, const char *userChannelId) {
  MP_ENTER("brellian_mediaplayer_player_join_channel");
  if (!p || !userChannelId || userChannelId[0] == '\0') {
    MP_LOG("brellian_mediaplayer_player_join_channel param error %p %p\n", static_cast<const void *>(p),
           static_cast<const void *>(userChannelId));
    return -1;
  }
  // Id "12" is looked up as "Channel12". The length limit applies to the whole key, prefix
  // included.
  const std::string key = std::string("Channel") + userChannelId;
  if (key.size() > kChannelKeyMax) {
    MP_LOG("brellian_mediaplayer_player_join_channel param error %p %p\n", static_cast<const void *>(p),
           static_cast<const void *>(userChannelId));
    return -1;
  }
  auto *value = static_cast<char *>(MC_MALLOC(kChannelValueSize));
  if (!value) return -1;
  if (brellian_device_read(key.c_str(), value, kChannelValueSize) <= 0) {
    MC_FREE(value);
    MP_LOG("brellian_mediaplayer_player_join_channel no channel found error\n");
    return -1;
  }
  // The old channel goes before the new text is parsed, so a text that cannot be read leaves the
  // player without a channel and the call fails below.
  releaseChannel(p->channel);
  p->channel = parseChannelInfo(value);
  MC_FREE(value);
  // The channel plays on the player's own IP video instance, taken like any other.
  if (p->avInstanceId <= 0 && !ensureAv(p)) {
    MP_LOG("brellian_mediaplayer_player_join_channel: no IP video instance is free\n");
    return -1;
  }
  if (!hasUrl(p->channel) || !avOf(p)) return -1;
  return channelPlay(p, p->channel, 0);
}

int brellian_mediaplayer_player_leave_channel(MediaPlayerHandle p) {
  MP_ENTER("brellian_mediaplayer_player_leave_channel");
  if (!p || p->avInstanceId <= 0) {
    MP_LOG("brellian_mediaplayer_player_leave_channel param error %p \n", static_cast<const void *>(p));
    return -1;
  }
  // Playback ends while the channel still exists, and the release follows. The stop also posts the
  // play mode change.
  vodStop(p);
  releaseChannel(p->channel);
  return 0;
}

static int avNumber(MediaPlayerHandle p, int kind) {
  MediaAvHandle *av = avOf(p);
  // A null player is covered too, because avOf gives null for it. Duration and elapsed time thus
  // read as 0 when there is no instance.
  if (!av) return 0;
  int32_t value = 0;
  brellian_media_av_get_property(av, kind, &value);
  return value;
}

int brellian_mediaplayer_player_get_media_duration(MediaPlayerHandle p) {
  MP_ENTER("brellian_mediaplayer_player_get_media_duration");
  return avNumber(p, 2);
}

int brellian_mediaplayer_player_get_media_elapsed(MediaPlayerHandle p) {
  MP_ENTER("brellian_mediaplayer_player_get_media_elapsed");
  return avNumber(p, 5);
}

int brellian_mediaplayer_player_play(MediaPlayerHandle p) {
  MP_ENTER("brellian_mediaplayer_player_play");
  int result = -1;
  if (p && p->currentIndex < p->mediaCount) {
    // The selection may have been made on a longer playlist: it stays inside this one.
    const int next = wrapIndex(p->nextIndex, p->mediaCount);
    // Play moves on to the prepared entry, so repeated calls step through the list: with three
    // video entries they start 0, 1, 2 and then 0 again.
    if (p->currentIndex != next) p->currentIndex = next;
    MediaInfo *entry = entryAt(p, p->currentIndex);
    // An instance is required even for an .mp3 entry, and its id goes into the event.
    if (entry && ensureAv(p)) result = vodPlay(p, entry, 0);
  } else if (p && hasUrl(p->channel) && ensureAv(p)) {
    result = channelPlay(p, p->channel, 0);
  }
  if (result != 0) MP_LOG("brellian_mediaplayer_player_play failed %p\n", static_cast<const void *>(p));
  return result;
}

int brellian_mediaplayer_player_play_by_time(MediaPlayerHandle p, int type, int time, int rate) {
  MP_LOG("%s brellian_mediaplayer_player_play_by_time,type = %d, time = %d, speed = %d\n", MP_TAG, type, time, rate);
  int result = -1;
  if (p && p->currentIndex >= p->mediaCount) {
    // A channel is started again at the given time, whereas a playlist entry below is only moved
    // within what already runs. Both need an instance that exists, as none is requested here.
    if (hasUrl(p->channel) && avOf(p)) result = channelPlay(p, p->channel, time);
  } else if (p && avOf(p)) {
    // A stopped player gets no seek but still reports success.
    if (p->playState != MEDIA_PLAYER_STOP) brellian_media_av_seek(avOf(p), std::to_string(time).c_str(), rate);
    result = 0;
  }
  if (result == 0)
    MP_LOG("brellian_mediaplayer_player_play_by_time success %p, %d, %d, %d!\n", static_cast<const void *>(p), type,
           time, rate);
  else
    MP_LOG("brellian_mediaplayer_player_play failed %p\n", static_cast<const void *>(p));
  return result;
}

int brellian_mediaplayer_player_pause(MediaPlayerHandle p) {
  MP_ENTER("brellian_mediaplayer_player_pause");
  // A nonzero allowTrickmode turns pausing off in the same way as winding: nothing happens and 0
  // is returned.
  if (p && p->allowTrickmode) return 0;
  if (!avOf(p)) {
    MP_LOG("brellian_mediaplayer_player_pause failed\n");
    return -1;
  }
  if (p->playedThroughAv)
    brellian_media_av_pause(avOf(p));
  else
    brellian_mp3_pause();
  // Pausing twice posts one event. The post comes before the assignments since it reads the old
  // state and speed.
  if (p->playState != MEDIA_PLAYER_PAUSE && !postPlayModeChange(p, MEDIA_PLAYER_PAUSE, 0)) {
    MP_LOG("brellian_mediaplayer_player_pause failed\n");
    return -1;
  }
  p->playState = MEDIA_PLAYER_PAUSE;
  p->speed = 0;
  MP_LOG("brellian_mediaplayer_player_pause success\n");
  return 0;
}

int brellian_mediaplayer_player_resume(MediaPlayerHandle p) {
  MP_ENTER("brellian_mediaplayer_player_resume");
  if (!avOf(p)) {
    MP_LOG("brellian_mediaplayer_player_resume failed\n");
    return -1;
  }
  if (p->playedThroughAv)
    brellian_media_av_play(avOf(p));
  else
    brellian_mp3_resume();
  // No event is sent when the player already plays or was stopped; coming from pause or winding,
  // the pages learn of normal speed 1.
  if (p->playState != MEDIA_PLAYER_PLAY && p->playState != MEDIA_PLAYER_STOP &&
      !postPlayModeChange(p, MEDIA_PLAYER_PLAY, 1)) {
    MP_LOG("brellian_mediaplayer_player_resume failed\n");
    return -1;
  }
  p->playState = MEDIA_PLAYER_PLAY;
  p->speed = 1;
  return 0;
}

int brellian_mediaplayer_player_forward(MediaPlayerHandle p, const char *rate) {
  MP_ENTER("brellian_mediaplayer_player_forward");
  return wind(p, rate, true);
}

int brellian_mediaplayer_player_backward(MediaPlayerHandle p, const char *rate) {
  MP_ENTER("brellian_mediaplayer_player_backward");
  return wind(p, rate, false);
}

int brellian_mediaplayer_player_seek(MediaPlayerHandle p, const char *position) {
  MP_ENTER("brellian_mediaplayer_player_seek");
  MediaAvHandle *av = avOf(p);
  if (!av || !position) {
    MP_LOG("brellian_mediaplayer_player_seek failed %p %p\n", static_cast<const void *>(p),
           static_cast<const void *>(position));
    return -1;
  }
  // The seek is sent before the checks below, so a result of -1 does not mean that the position is
  // unchanged. A channel has no playlist entry and ends that way.
  brellian_media_av_seek(av, position, 1);
  const MediaInfo *entry = p->currentIndex < p->mediaCount ? entryAt(p, p->currentIndex) : nullptr;
  if (!entry || !p->playedThroughAv) {
    MP_LOG("brellian_mediaplayer_player_seek failed %p %p\n", static_cast<const void *>(p),
           static_cast<const void *>(position));
    return -1;
  }
  const int duration = brellian_mediaplayer_player_get_media_duration(p);
  const long at = std::strtol(position, nullptr, 10);
  bool posted = true;
  // Positions close to either end are reported as the beginning or the end of the entry. With a
  // duration of 100, position 1 gives the beginning, 99 the end, and 98 no event.
  if (at < 2)
    posted = postEntryEvent("EVENT_MEDIA_BEGINING", p, entry);
  else if (at > duration - 2)
    posted = postEntryEvent("EVENT_MEDIA_END", p, entry);
  if (!posted) {
    MP_LOG("brellian_mediaplayer_player_seek failed %p %p\n", static_cast<const void *>(p),
           static_cast<const void *>(position));
    return -1;
  }
  p->playState = MEDIA_PLAYER_PLAY;
  p->speed = 1;
  MP_LOG("brellian_mediaplayer_player_seek success %p %s\n", static_cast<const void *>(p), position);
  return 0;
}

int brellian_mediaplayer_player_stop(MediaPlayerHandle p) {
  MP_ENTER("brellian_mediaplayer_player_stop");
  if (!p) {
    MP_LOG("brellian_mediaplayer_player_stop failed\n");
    return -1;
  }
  // Players without an instance share nothing: only the caller stops then.
  for (MediaPlayerInstance &slot : g_players) {
    // Players bound to the same instance stop together, since closing its source ends playback for
    // each of them.
    if (!slot.inUse || slot.avInstanceId != p->avInstanceId) continue;
    if (&slot != p && p->avInstanceId <= 0) continue;
    // A slot with a current playlist entry keeps its list and can be started again; one on a
    // channel loses the channel and has to join anew. A slot with neither is left alone.
    if (slot.currentIndex < slot.mediaCount) {
      vodStop(&slot);
    } else if (hasUrl(slot.channel)) {
      vodStop(&slot);
      releaseChannel(slot.channel);
    }
  }
  return 0;
}

int brellian_mediaplayer_player_set_volume(MediaPlayerHandle p, int volume) {
  MP_ENTER("brellian_mediaplayer_player_set_volume");
  if (!p) return 0;
  // The volume is kept even while muted, and the next start after the mute has ended sends it to
  // the instance.
  p->volume = volume;
  if (!p->mute) brellian_media_av_setvolume(avOf(p), volume);
  return 0;
}

int brellian_mediaplayer_player_get_volume(MediaPlayerHandle p) { return p ? p->volume : 0; }

int brellian_mediaplayer_player_set_mute_flag(MediaPlayerHandle p, int flag) {
  MP_ENTER("brellian_mediaplayer_player_set_mute_flag");
  if (!p) return 0;
  p->mute = static_cast<int8_t>(flag);
  brellian_media_av_setmute(avOf(p), p->mute);
  return 0;
}

int brellian_mediaplayer_player_get_mute_flag(MediaPlayerHandle p) { return p ? p->mute : 0; }

int brellian_mediaplayer_player_refresh_video_display(MediaPlayerHandle p) {
  MP_NULL_GUARD(brellian_mediaplayer_player_refresh_video_display, -1);
  MediaAvHandle *av = avOf(p);
  // Mode 0 restores the player's own area, 1 is full screen with aspect 1, and 2 and 3 set the
  // aspect alone. The field is an unsigned byte, so a mode given as -1 arrives here as 255.
  switch (p->videoDisplayMode) {
    case 0:
      MP_LOG("brellian_mediaplayer_player_refresh_video_display %d %d %d %d\n", p->left, p->top, p->width, p->height);
      brellian_media_av_setposition(av, p->left, p->top, p->width, p->height);
      break;
    case 1:
      brellian_media_av_setposition(av, 0, 0, 0, 0);
      brellian_media_av_setaspect(av, 1);
      break;
    case 2:
    case 3: brellian_media_av_setaspect(av, p->videoDisplayMode); break;
    case 255: brellian_media_av_setposition(av, 1, 1, 4, 3); break;
    default: break;
  }
  return 0;
}

int brellian_mediaplayer_player_open(MediaPlayerHandle p, const char *url) {
  MP_ENTER("brellian_mediaplayer_player_open");
  const char *scheme = url ? std::strstr(url, "://") : nullptr;
  // The order of the tests matters: an instance is requested only for a real player and a URL with
  // a scheme.
  if (!p || !scheme || !ensureAv(p)) {
    MP_LOG("brellian_mediaplayer_player_open param error %p %p\n", static_cast<const void *>(p),
           static_cast<const void *>(url));
    return -1;
  }
  // The length of the scheme decides how much is compared. An "http" URL matches none of the three
  // words and is opened with an empty type.
  const size_t length = static_cast<size_t>(scheme - url);
  const char *type = "";
  if (length <= 4 && (std::strncmp(url, "rtsp", length) == 0 || std::strncmp(url, "rtmp", length) == 0))
    type = "VOD";
  else if (length <= 4 && std::strncmp(url, "file", length) == 0)
    type = "localfile";
  MP_LOG("brellian_mediaplayer_player_open entry VOD play status\n");
  vodjs::setLastPlayMode(kLastPlayModeVod);
  brellian_media_av_open(avOf(p), type, url);
  return 0;
}

int brellian_mediaplayer_player_close(MediaPlayerHandle p) {
  MP_ENTER("brellian_mediaplayer_player_close");
  MP_LOG("brellian_mediaplayer_player_open exit VOD play status\n");
  // The last play mode is reset before the handle is checked, so this happens for an invalid
  // handle as well.
  vodjs::setLastPlayMode(0);
  if (!validPlayer(p)) {
    MP_PARAM_ERROR("brellian_mediaplayer_player_close", p);
    return -1;
  }
  freeText(p->vendorAttr);
  freeText(p->tstvUrl);
  // Uses stopWhatPlays and not vodStop, so closing posts no play mode change. When the IP video
  // instance is already gone there is nothing to close, but a running MP3 still has to be ended.
  if (p->playState != MEDIA_PLAYER_STOP && (avOf(p) || !p->playedThroughAv)) stopWhatPlays(p);
  releaseEntries(p->playlist);
  releaseChannel(p->channel);
  // The IP video instance goes back when no other player drives it.
  const int id = p->avInstanceId;
  bool shared = false;
  // Looks for another open player with the same id. This must come before the record is zeroed,
  // and the instance is released by the last player that has it.
  for (const MediaPlayerInstance &slot : g_players) shared |= &slot != p && slot.inUse && slot.avInstanceId == id;
  if (id > 0 && !shared) brellian_media_av_release_instance(id);
  // Zeroing frees the slot for the next open and also clears the pointers to what was released
  // above.
  std::memset(p, 0, sizeof *p);
  return 0;
}

int brellian_mediaplayer_player_get_status(MediaPlayerHandle p, char *buffer, int length) {
  MP_NULL_GUARD(brellian_mediaplayer_player_get_status, -1);
  static const char *const kWords[] = {"stop", "pause", "play"};
  // The words cover states 0 to 2; another state gives -1. On success the result is the length, 4
  // for "play".
  if (p->playState < 0 || p->playState > 2) return -1;
  return writeText(buffer, length, kWords[p->playState]);
}

int brellian_mediaplayer_player_get_playbackmode(MediaPlayerHandle p, char *buffer, int length) {
  MP_NULL_GUARD(brellian_mediaplayer_player_get_playbackmode, 0);
  char text[96];
  switch (p->playState) {
    case MEDIA_PLAYER_STOP: std::snprintf(text, sizeof text, "{PlayMode:\"Stop Play\",Speed:0x}"); break;
    case MEDIA_PLAYER_PAUSE: std::snprintf(text, sizeof text, "{PlayMode: \"Pause Play\",Speed:0x}"); break;
    case MEDIA_PLAYER_PLAY: std::snprintf(text, sizeof text, "{PlayMode:\"Normal Play\",Speed:1x}"); break;
    // Winding is the one state whose speed is taken from the record; at speed -8 the text ends
    // with Speed:-8x}.
    case MEDIA_PLAYER_TRICK: std::snprintf(text, sizeof text, "{PlayMode:\"Trickmode\",Speed:%dx}", p->speed); break;
    default: return 0;
  }
  const int written = writeText(buffer, length, text);
  // Failure is reported as 0 in this function, where the status getter above gives -1.
  return written < 0 ? 0 : written;
}

int brellian_mediaplayer_player_get_speed(MediaPlayerHandle p) {
  const int speed = p ? p->speed : 0;
  MP_LOG("brellian_mediaplayer_player_get_speed:%d\n", speed);
  return speed;
}

int brellian_mediaplayer_player_set_position(MediaPlayerHandle p, int left, int top, int width, int height) {
  MP_NULL_GUARD(brellian_mediaplayer_player_set_position, -1);
  p->left = left;
  p->top = top;
  p->width = width;
  p->height = height;
  // The area is kept in any case, but an empty one is not sent to the instance. A later refresh in
  // mode 0 sends it as stored.
  if (width > 0 && height > 0) brellian_media_av_setposition(avOf(p), left, top, width, height);
  return 0;
}

}  // extern "C"
