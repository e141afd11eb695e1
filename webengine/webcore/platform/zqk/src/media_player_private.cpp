// The media engine of the box's <video> and <audio> elements over the "vod" table's player
// front end. Threads: all of it runs on the engine's thread (loop 1) except playerCallback,
// which runs on the front end's thread and only posts the event to loop 1. No locks: the
// shared values the callback reads are atomics, written on the engine's thread.
#include "media_player_private.h"

#include "mc_event.h"
#include "sdk_module.h"
#include "sdk_print.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

// Carries the element's calls to a player through function pointers of the "vod" table, and brings
// the player's events back as state changes for the owner. A load runs through commitLoad, which
// closes the backend's earlier player, opens the new one and makes this backend the current one.
// Events return by way of playerCallback, a posted message and handleEvent to notifyChange, which
// moves the ready and network states. The ready state is the gate for most other calls: until it
// is high enough, getters answer with a neutral value and setters do nothing. One event handler
// serves all backends.
#define WEBCORE_LOG(level, ...) SDK_LOG("debug-webcore-level", level, __VA_ARGS__)
#define DEBUG_MEDIA_PLAYER(level) WEBCORE_LOG(level, "%s(%d):%s, DEBUG_MEDIA_PLAYER\n", __FILE__, __LINE__, __func__)

namespace WebCore {

namespace {

// Slots of the "vod" table.
enum : int {
  // Indexes into the table. slot() casts whatever pointer stands there to the type the caller
  // names, so an index and its function type must change together.
  kSlotOpen = 23,
  kSlotSetProperty = 24,
  kSlotGetProperty = 25,
  kSlotPlay = 26,
  kSlotPause = 27,
  kSlotSeek = 28,
  kSlotClose = 29,
  kSlotStop = 32,
};

// Player properties.
enum : int {
  // The property decides what getProperty writes through its void pointer: one int32 for duration
  // and elapsed, a text pointer for the status, four int32 for the video rectangle. A reader with
  // too small a buffer would be overwritten.
  kPropDuration = 4,
  kPropElapsed = 10,
  kPropStatus = 15,
  kPropVolume = 24,
  kPropMute = 25,
  kPropWindow = 26,
  kPropVideoRect = 34,
};

// Player events (p1).
enum : int {
  // notifyChange switches on p1, not on the argument called event; a value outside this list
  // changes nothing.
  kPrepareSuccess = 5202,
  kConnectFailed = 5203,
  kPlaySuccess = 5205,
  kPlayFailed = 5206,
  kProgramEnd = 5210,
  kStartBuffering = 5222,
};

using PlayerNotify = int (*)(void *user, int event, int p1, int p2);
using OpenFn = void *(*)(const char *url, int kind, int playType, PlayerNotify notify, void *user);
using InstanceFn = int (*)(void *instance);
using IntFn = int (*)(void *instance, int value);
using GetPropertyFn = int (*)(void *instance, int property, void *out);
using SetPropertyFn = int (*)(void *instance, int property, uintptr_t value);
using SeekFn = int (*)(void *instance, const char *position, int speed);

// commitLoad picks between these by looking for ".m3u" anywhere in the address: "list.m3u8?x=1"
// opens with 15, "film.mp4" with 10.
constexpr int kPlayTypeLocal = 10;
constexpr int kPlayTypeHls = 15;
// The message code of a posted player event; its payload names the backend and the event.
constexpr int kPlayerEventCode = 0x5202;

// The payload is packed by hand: 8 + 4 + 4 + 4 = 20 bytes. It starts 4 bytes into the struct,
// where a 64-bit value need not be aligned, hence the memcpy on both sides. playerCallback and
// handleEvent must keep the same layout.
struct PostedEvent {
  uint32_t length;
  unsigned char bytes[20];  // u64 backend serial, i32 event, i32 p1, i32 p2
};

std::atomic<int> g_loopId{0};
std::atomic<int> g_handlerId{0};
std::atomic<MediaPlayerPrivate *> g_current{nullptr};
// Goes with g_current; 0 stands for no backend, as serials start at 1. The two are stored one
// after the other, which is enough because handleEvent compares them on the thread that writes
// them; playerCallback reads only g_current.
std::atomic<uint64_t> g_currentSerial{0};
uint64_t g_nextSerial = 1;
int g_liveBackends = 0;
// Raised when commitLoad gets a player and lowered in closePlayer, the two places that must stay
// in balance for the limit on open players to hold.
int g_openPlayers = 0;

void *const *vodTable() {
  void *table = nullptr;
  if (!sdk_queryModule("vod", &table)) return nullptr;
  return static_cast<void *const *>(table);
}

// A missing table and an empty entry both give null, so callers test the result and a function the
// front end lacks turns the call into a no-op.
template <typename Fn>
Fn slot(void *const *table, int index) {
  return table ? reinterpret_cast<Fn>(table[index]) : nullptr;
}

void setCurrent(MediaPlayerPrivate *backend, uint64_t serial) {
  g_current.store(backend);
  g_currentSerial.store(serial);
}

}  // namespace

MediaPlayerPrivate *MediaPlayerPrivate::current() { return g_current.load(); }

bool MediaPlayerPrivate::frontEndPresent() {
  void *const *table = vodTable();
  return table && table[kSlotOpen];
}

void MediaPlayerPrivate::getSupportedTypes(std::set<std::string> &types) {
  static const char *const kTypes[] = {"video/mp4", "audio/mp3", "audio/wav", "audio/mp4", "audio/ogg", "audio/webm"};
  types.insert("*/*");
  for (const char *type : kTypes)
    if (!std::strncmp(type, "audio/", 6) || !std::strncmp(type, "video/", 6)) types.insert(type);
}

// The match is exact: "video/mp4" is supported, "video/mp4; codecs=x" or an unlisted "video/" type
// may be, and "text/html" is refused before the list is built.
MediaPlayerPrivate::SupportsType MediaPlayerPrivate::supportsType(const std::string &mimeType) {
  if (mimeType.compare(0, 6, "audio/") != 0 && mimeType.compare(0, 6, "video/") != 0) return IsNotSupported;
  std::set<std::string> types;
  getSupportedTypes(types);
  return types.count(mimeType) ? IsSupported : MayBeSupported;
}

std::unique_ptr<MediaPlayerPrivate> MediaPlayerPrivate::create(MediaPlayerOwner *owner) {
  // One handler on the loop of the engine's thread, made with the first backend and removed
  // with the last one (a middleware restart gets a new loop).
  if (!g_handlerId.load()) {
    static const McEventHandler handler{0, handleEvent};
    // Without a loop on this thread both ids stay 0, and the next create tries again.
    const int loop = McEventLoop_getCurrentId();
    const int id = loop ? McEventLoop_addHandler(&handler, __FILE__, __LINE__) : 0;
    g_loopId.store(loop);
    g_handlerId.store(id);
    WEBCORE_LOG(7, "[HANDLE] videoElement_proc handleid: %d.\n", id);
  }
  return std::unique_ptr<MediaPlayerPrivate>(new MediaPlayerPrivate(owner));
}

MediaPlayerPrivate::MediaPlayerPrivate(MediaPlayerOwner *owner) : owner_(owner), serial_(g_nextSerial++) {
  ++g_liveBackends;
  DEBUG_MEDIA_PLAYER(100);
}

MediaPlayerPrivate::~MediaPlayerPrivate() {
  DEBUG_MEDIA_PLAYER(100);
  DEBUG_MEDIA_PLAYER(7);
  closePlayer();
  owner_ = nullptr;
  visible_ = false;
  // Only this backend's own turn ends: another current element keeps its events.
  if (g_current.load() == this) setCurrent(nullptr, 0);
  // The ids go back to 0 so that the next create registers afresh. The handler is removed only
  // from the loop it was added to, which is why the current loop is compared first.
  if (--g_liveBackends == 0 && g_handlerId.load()) {
    const int id = g_handlerId.exchange(0);
    if (McEventLoop_getCurrentId() == g_loopId.load()) McEventLoop_removeHandler(id);
    g_loopId.store(0);
  }
}

// Does nothing without a player, so a repeated call cannot lower the count twice. Stop comes
// before close, and the pointers are cleared last because both calls need them. The table kept
// from the open is used, so a player is closed through the table that made it.
void MediaPlayerPrivate::closePlayer() {
  if (!player_) return;
  if (auto stop = slot<IntFn>(table_, kSlotStop)) stop(player_, 0);
  if (auto close = slot<InstanceFn>(table_, kSlotClose)) close(player_);
  player_ = nullptr;
  table_ = nullptr;
  --g_openPlayers;
}

// The owner hears of a real change only. Code that writes networkState_ directly has to tell the
// owner itself, as notifyChange does.
void MediaPlayerPrivate::setNetworkState(int state, bool notify) {
  if (networkState_ == state) return;
  networkState_ = state;
  if (notify && owner_) owner_->networkStateChanged();
}

// With PreloadNone just the address is kept; setPreload with another value or prepareToPlay
// commits it later.
void MediaPlayerPrivate::load(const std::string &url) {
  url_ = url;
  if (preload_ != PreloadNone)
    commitLoad(url);
  else
    delayedLoad_ = true;
}

void MediaPlayerPrivate::cancelLoad() { updateStates(); }

void MediaPlayerPrivate::updateStates() { WEBCORE_LOG(7, "[webengine] MediaPlayerPrivate::updateStates \n"); }

// An open player with no load waiting is left alone, so asking again does not restart it.
void MediaPlayerPrivate::prepareToPlay() {
  if (!player_ || delayedLoad_) loadDelayed();
}

void MediaPlayerPrivate::loadDelayed() {
  delayedLoad_ = false;
  if (!url_.empty()) commitLoad(url_);
}

void MediaPlayerPrivate::setPreload(int preload) {
  preload_ = preload;
  if (delayedLoad_ && preload != PreloadNone) loadDelayed();
}

void MediaPlayerPrivate::commitLoad(const std::string &url) {
  setNetworkState(Loading, true);
  // The owner learns that the old media is gone before the old player closes and the new one
  // opens.
  if (readyState_ != HaveNothing) {
    readyState_ = HaveNothing;
    if (owner_) owner_->readyStateChanged();
  }
  DEBUG_MEDIA_PLAYER(100);
  // A player of an earlier commit is stopped and closed, not left running unreachable.
  closePlayer();
  atEnd_ = false;
  broadcast_ = url.compare(0, 6, "dvb://") == 0;
  // A broadcast gets no player here: its ready state goes straight to HaveEnoughData, and calls
  // that need a player, such as duration or seek, fall through their player_ test.
  if (broadcast_) {
    visible_ = true;
    networkState_ = Loading;
    readyState_ = HaveEnoughData;
    if (owner_) owner_->networkStateChanged();
    return;
  }
  void *const *table = vodTable();
  // Tested after closePlayer, so an element that loads again has given up its own place first and
  // is not refused because of it.
  if (table && table[kSlotOpen] && g_openPlayers >= kMaxOpenPlayers) {
    WEBCORE_LOG(4, "[WEB][Media] %d players are open: %s gets none\n", g_openPlayers, url.c_str());
    setNetworkState(NetworkError, true);
    return;
  }
  const int type = url.find(".m3u") != std::string::npos ? kPlayTypeHls : kPlayTypeLocal;
  if (auto open = slot<OpenFn>(table, kSlotOpen)) {
    // The front end gets the serial, not the object's address: an event that arrives after the
    // backend is destroyed then holds a number that no longer matches, not a dangling pointer.
    player_ = open(url.c_str(), 0, type, playerCallback, reinterpret_cast<void *>(static_cast<uintptr_t>(serial_)));
    if (player_) {
      table_ = table;
      ++g_openPlayers;
    }
  }
  // From here handleEvent drops the events of the backend that was current before, even if its
  // player is still open.
  setCurrent(this, serial_);
  if (player_ && owner_) {
    // Set directly because setMuted and setVolume do nothing before HaveEnoughData, and the ready
    // state is HaveNothing at this point.
    if (auto set = slot<SetPropertyFn>(table_, kSlotSetProperty)) {
      set(player_, kPropMute, owner_->muted() ? 1 : 0);
      // The front end takes whole percent, cut and not rounded: 0.5 becomes 50, 1.7 is clamped to
      // 100, and a value that is not finite counts as full volume.
      double volume = owner_->volume();
      volume = std::isfinite(volume) ? std::fmin(1.0, std::fmax(0.0, volume)) : 1.0;
      set(player_, kPropVolume, static_cast<uintptr_t>(static_cast<int>(volume * 100)));
    }
  }
}

// Gives 0 when the table has no getter. Callers check player_ first, as it is passed on untested.
int MediaPlayerPrivate::readInt(int property) {
  int32_t value = 0;
  if (auto get = slot<GetPropertyFn>(table_, kSlotGetProperty)) get(player_, property, &value);
  return value;
}

// Null when the table has no getter or nothing was written; callers must test it before comparing.
// They neither free the text nor keep it.
const char *MediaPlayerPrivate::readText(int property) {
  const char *text = nullptr;
  if (auto get = slot<GetPropertyFn>(table_, kSlotGetProperty)) get(player_, property, &text);
  return text;
}

void MediaPlayerPrivate::writeWindow(const IntRect &rect) {
  // The array's address travels as the property value and is valid only until this method returns.
  int32_t window[4] = {rect.x, rect.y, rect.width, rect.height};
  if (auto set = slot<SetPropertyFn>(table_, kSlotSetProperty))
    set(player_, kPropWindow, reinterpret_cast<uintptr_t>(window));
}

void MediaPlayerPrivate::play() {
  if (!player_) return;
  // The second argument is the speed: 1 is normal, and setRate uses the same slot with other
  // values.
  if (auto playFn = slot<IntFn>(table_, kSlotPlay)) playFn(player_, 1);
}

void MediaPlayerPrivate::pause() {
  WEBCORE_LOG(7, "[WEB] %s, m_readyState=%d\n", "WebCore::MediaPlayerPrivate::pause", readyState_);
  if (!player_ || readyState_ == HaveNothing) return;
  // The toggle follows the player's own status text, not a flag kept here; without a status
  // neither pause nor resume is sent.
  const char *status = readText(kPropStatus);
  WEBCORE_LOG(7, "[WEB] %s, vod status = '%s', will pause\n", "WebCore::MediaPlayerPrivate::pause",
              status ? status : "(null)");
  if (!status) return;
  // A second pause resumes: the element's pause toggles the player.
  if (!std::strcmp(status, "pause")) {
    if (auto playFn = slot<IntFn>(table_, kSlotPlay)) playFn(player_, 1);
  } else if (auto pauseFn = slot<InstanceFn>(table_, kSlotPause)) {
    pauseFn(player_);
  }
}

bool MediaPlayerPrivate::paused() {
  bool answer = false;
  if (!broadcast_ && player_ && readyState_ > HaveMetadata) {
    const char *status = readText(kPropStatus);
    answer = status && !std::strcmp(status, "pause");
  }
  // The element asks on every poll: the answer is logged when it changes, not per poll.
  const int logged = readyState_ << 1 | (answer ? 1 : 0);
  // The key packs both values: ready state 3 with a paused player gives 3 << 1 | 1 = 7, so a
  // change in either is logged.
  if (logged != loggedPaused_) {
    loggedPaused_ = logged;
    WEBCORE_LOG(7, "[WEB] %s, m_readyState=%d paused=%d\n", "WebCore::MediaPlayerPrivate::paused", readyState_,
                answer ? 1 : 0);
  }
  return answer;
}

IntSize MediaPlayerPrivate::naturalSize() {
  if (readyState_ == HaveNothing) return {};
  if (!player_ || readyState_ <= HaveMetadata) return {};
  int32_t rect[4] = {0, 0, 0, 0};
  if (auto get = slot<GetPropertyFn>(table_, kSlotGetProperty)) get(player_, kPropVideoRect, rect);
  const IntRect read{rect[0], rect[1], rect[2], rect[3]};
  if (!(read == loggedSize_)) {
    loggedSize_ = read;
    WEBCORE_LOG(7, "MediaPlayerPrivate::naturalSize %d %d %d %d.\n", rect[0], rect[1], rect[2], rect[3]);
  }
  // Entries 2 and 3 are width and height. They stay 0 when the getter is missing, and the default
  // size then stands in.
  if (rect[2] < 1 || rect[3] < 1) return defaultSize_;
  return {rect[2], rect[3]};
}

float MediaPlayerPrivate::duration() {
  if (!player_ || readyState_ != HaveEnoughData) return 0;
  return static_cast<float>(readInt(kPropDuration));
}

float MediaPlayerPrivate::currentTime() {
  if (!player_ || readyState_ != HaveEnoughData) return 0;
  return static_cast<float>(readInt(atEnd_ ? kPropDuration : kPropElapsed));
}

void MediaPlayerPrivate::seek(float seconds) {
  // Cleared before the checks, so the end mark goes even when the seek itself is not sent.
  atEnd_ = false;
  if (!player_ || readyState_ != HaveEnoughData) return;
  // Times before the start, and times that are no number, go to the start; past the largest
  // whole second an int holds, to that.
  double whole = std::isfinite(seconds) || seconds > 0 ? std::trunc(static_cast<double>(seconds)) : 0;
  // 12.9 gives 12 and -3 gives 0; NaN became 0 above, and plus infinity ends at 2147483647. The
  // clamp must precede the cast, since converting a double outside int's range is undefined. The
  // longest text has 10 digits and fits the buffer.
  whole = std::fmin(std::fmax(whole, 0.0), 2147483647.0);
  char position[16];
  std::snprintf(position, sizeof position, "%d", static_cast<int>(whole));
  if (auto seekFn = slot<SeekFn>(table_, kSlotSeek)) seekFn(player_, position, 1);
}

void MediaPlayerPrivate::setRate(float rate) {
  if (!player_ || std::isnan(rate)) return;
  // The front end's speeds run from -32 (rewind) to 32 (fast forward).
  const int speed = static_cast<int>(std::fmin(32.0, std::fmax(-32.0, std::trunc(static_cast<double>(rate)))));
  if (auto playFn = slot<IntFn>(table_, kSlotPlay)) playFn(player_, speed);
}

void MediaPlayerPrivate::setVolume(float volume) {
  // NaN is turned away here because fmax would return its other argument, 0, and silence the
  // player.
  if (!player_ || readyState_ != HaveEnoughData || std::isnan(volume)) return;
  const double clamped = std::fmin(1.0, std::fmax(0.0, static_cast<double>(volume)));
  if (auto set = slot<SetPropertyFn>(table_, kSlotSetProperty))
    set(player_, kPropVolume, static_cast<uintptr_t>(static_cast<int>(clamped * 100)));
}

void MediaPlayerPrivate::setMuted(bool muted) {
  if (!player_ || readyState_ != HaveEnoughData) return;
  if (auto set = slot<SetPropertyFn>(table_, kSlotSetProperty)) set(player_, kPropMute, muted ? 1 : 0);
}

unsigned MediaPlayerPrivate::bytesLoaded() {
  if (!player_ || readyState_ != HaveEnoughData) return 0;
  // A query with a side effect: the first call after loading moves the network state to Idle and
  // calls the owner from inside the getter. The 100 returned is a constant, not a count of bytes.
  setNetworkState(Idle, true);
  return 100;
}

void MediaPlayerPrivate::setSize(const IntSize &size) {
  if (size == size_) return;
  size_ = size;
  // Only the size changes; x and y remain those of the last paint. Before the player is ready the
  // rectangle is just stored.
  windowRect_.width = size.width;
  windowRect_.height = size.height;
  WEBCORE_LOG(7, "MediaPlayerPrivate::setSize %d %d %d %d.\n", windowRect_.x, windowRect_.y, windowRect_.width,
              windowRect_.height);
  if (player_ && readyState_ > HaveMetadata) writeWindow(windowRect_);
}

bool MediaPlayerPrivate::paint(bool paintingDisabled, const IntRect &rect) {
  if (paintingDisabled || !visible_) return false;
  WEBCORE_LOG(7, "MediaPlayerPrivate::paint (%d %d %d %d) m_readyState = %d.\n", rect.x, rect.y, rect.width,
              rect.height, readyState_);
  // Stored even when nothing is painted yet, so a later setSize has the right position.
  windowRect_ = rect;
  if (!broadcast_ && !(player_ && readyState_ > HaveMetadata)) return false;
  if (readyState_ > HaveMetadata && !broadcast_) writeWindow(rect);
  return true;
}

bool MediaPlayerPrivate::paintCurrentFrameInContext(bool paintingDisabled, const IntRect &rect) {
  if (paintingDisabled || !visible_) return false;
  return paint(paintingDisabled, rect);
}

void MediaPlayerPrivate::notifyChange(int event, int p1, int p2) {
  // An event can still be queued when its player closes; the player_ test drops it.
  if ((event == 0 && p1 == 0 && p2 == 0) || !owner_ || !player_) return;
  WEBCORE_LOG(7, "[WEB]%s, event=%d, p1=%d, p2=%d\n", "WebCore::MediaPlayerPrivate::notifyChange", event, p1, p2);
  // Remembered so that the owner is called after both states are set, and only for those that
  // changed.
  const int oldNetwork = networkState_, oldReady = readyState_;
  switch (p1) {
    case kPrepareSuccess:
      networkState_ = Loading;
      readyState_ = HaveMetadata;
      // A non-zero p2 gives up this source although it was prepared; the owner moves to the next
      // one and play is not sent.
      if (p2 != 0) {
        WEBCORE_LOG(7, "[WEB][Media] 5202 p2!=0 so load next\n");
        owner_->loadNextSourceChild();
        return;
      }
      play();
      break;
    case kConnectFailed:
      // Both states are set before the owner is called, since it may start another load from
      // there; nothing of this object is touched afterwards.
      readyState_ = HaveNothing;
      networkState_ = NetworkError;
      WEBCORE_LOG(7, "[WEB][Media] 5203 so load next\n");
      owner_->loadNextSourceChild();
      return;
    case kPlaySuccess:
    case kStartBuffering:
      networkState_ = Loading;
      readyState_ = HaveEnoughData;
      break;
    case kPlayFailed:
      readyState_ = HaveNothing;
      networkState_ = FormatError;
      break;
    case kProgramEnd:
      // The programme's end: the time reads the duration while the element hears of it. A
      // looping element starts over; any other one has ended and keeps reading its duration
      // until it seeks or loads again.
      atEnd_ = true;
      owner_->timeChanged();
      if (owner_->loops()) atEnd_ = false;
      return;
    default:
      return;
  }
  const char *name = "WebCore::MediaPlayerPrivate::notifyChange";
  // Ready state is reported before network state. The owner already sees both new values in the
  // first call.
  if (readyState_ != oldReady && owner_) {
    WEBCORE_LOG(7, "[WEB]%s, readyStateChanged, start\n", name);
    owner_->readyStateChanged();
    WEBCORE_LOG(7, "[WEB]%s, readyStateChanged, end\n", name);
  }
  if (networkState_ != oldNetwork && owner_) {
    WEBCORE_LOG(7, "[WEB]%s, networkStateChanged, start\n", name);
    owner_->networkStateChanged();
    WEBCORE_LOG(7, "[WEB]%s, networkStateChanged, end\n", name);
  }
}

int MediaPlayerPrivate::playerCallback(void *user, int event, int p1, int p2) {
  if (!g_current.load()) return 0;
  PostedEvent posted{};
  posted.length = sizeof posted.bytes;
  const uint64_t serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user));
  const int32_t words[3] = {event, p1, p2};
  std::memcpy(posted.bytes, &serial, sizeof serial);
  std::memcpy(posted.bytes + sizeof serial, words, sizeof words);
  // The payload flag is added to the code here and masked off again in handleEvent before the
  // comparison.
  McEvent_post(g_loopId.load(), g_handlerId.load(), kPlayerEventCode | MC_EVENT_PAYLOAD, 0,
               reinterpret_cast<uintptr_t>(&posted));
  return 0;
}

int MediaPlayerPrivate::handleEvent(uintptr_t, int code, uintptr_t, uintptr_t p2) {
  if ((code & ~MC_EVENT_PAYLOAD) != kPlayerEventCode || !p2) return 0;
  const auto *posted = reinterpret_cast<const PostedEvent *>(p2);
  // A payload of another size is ignored, so the copies below cannot read past its end.
  if (posted->length != sizeof posted->bytes) return 0;
  uint64_t serial = 0;
  int32_t words[3];
  std::memcpy(&serial, posted->bytes, sizeof serial);
  std::memcpy(words, posted->bytes + sizeof serial, sizeof words);
  // Only the current backend gets events, and only those of its own player: an event of a
  // player that closed, or of an element that is gone, is dropped here.
  MediaPlayerPrivate *current = g_current.load();
  if (!current || g_currentSerial.load() != serial) return 0;
  current->notifyChange(words[0], words[1], words[2]);
  return 0;
}

}  // namespace WebCore
