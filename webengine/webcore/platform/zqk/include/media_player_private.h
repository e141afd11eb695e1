// The media engine of the box's <video> and <audio> elements. It decodes nothing itself:
// a "dvb://" source is the broadcast service already shown in the video plane, so the element
// is only marked ready and kept transparent; every other source is opened on the player front
// end of the "vod" table, which plays into the video plane behind the page.
//
// Threads: everything runs on the thread that created the first backend (the engine's thread,
// loop 1) except MediaPlayerPrivate::playerCallback, which the front end calls on its own
// thread; it only posts the event to loop 1. Only the current backend (the one whose last
// player was opened most recently) receives player events.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace WebCore {

struct IntSize {
  int width = 0, height = 0;
  bool operator==(const IntSize &o) const { return width == o.width && height == o.height; }
};

struct IntRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const IntRect &o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

// What the backend needs of the element that owns it; called on the engine's thread.
class MediaPlayerOwner {
 public:
  virtual ~MediaPlayerOwner() = default;
  virtual void networkStateChanged() = 0;
  virtual void readyStateChanged() = 0;
  // The element reads the current time again (a looping element at its end starts over).
  virtual void timeChanged() = 0;
  // The element tries its next <source> child.
  virtual void loadNextSourceChild() = 0;
  virtual bool muted() const = 0;
  virtual double volume() const = 0;  // 0.0 to 1.0
  virtual bool loops() const = 0;     // the loop attribute
};

class MediaPlayerPrivate {
 public:
  enum NetworkState { Empty, Idle, Loading, Loaded, FormatError, NetworkError, DecodeError };
  enum ReadyState { HaveNothing, HaveMetadata, HaveCurrentData, HaveFutureData, HaveEnoughData };
  enum Preload { PreloadNone, PreloadMetadata, PreloadAuto };
  enum SupportsType { IsNotSupported, IsSupported, MayBeSupported };
  // Players open at once; a later element gets a network error and no player.
  static constexpr int kMaxOpenPlayers = 16;

  // A new backend for the owner (not owned). The first one adds the event handler to the
  // calling thread's loop.
  static std::unique_ptr<MediaPlayerPrivate> create(MediaPlayerOwner *owner);
  static void getSupportedTypes(std::set<std::string> &types);
  static SupportsType supportsType(const std::string &mimeType);
  // True when a "vod" table with a player front end (its open slot filled) is registered.
  static bool frontEndPresent();

  ~MediaPlayerPrivate();
  MediaPlayerPrivate(const MediaPlayerPrivate &) = delete;
  MediaPlayerPrivate &operator=(const MediaPlayerPrivate &) = delete;

  void load(const std::string &url);
  void cancelLoad();
  void prepareToPlay();
  void play();
  void pause();
  IntSize naturalSize();
  bool hasVideo() const { return true; }
  bool hasAudio() const { return true; }
  void setVisible(bool visible) { visible_ = visible; }
  float duration();
  float currentTime();
  void seek(float seconds);
  bool seeking() const { return false; }
  void setRate(float rate);
  bool paused();
  // True from the programme's end of a non-looping element until it seeks or loads again;
  // meanwhile currentTime reads the duration.
  bool ended() const { return atEnd_; }
  void setVolume(float volume);
  bool supportsMuting() const { return true; }
  void setMuted(bool muted);
  int networkState() const { return networkState_; }
  int readyState() const { return readyState_; }
  float maxTimeSeekable() { return duration(); }
  unsigned bytesLoaded();
  void setSize(const IntSize &size);
  // Paints the element's video box: true when the caller is to make `rect` transparent (the
  // video plane shows through). `paintingDisabled` mirrors the graphics context's flag.
  bool paint(bool paintingDisabled, const IntRect &rect);
  bool paintCurrentFrameInContext(bool paintingDisabled, const IntRect &rect);
  void setPreload(int preload);

  // Player events (on the engine's thread).
  void notifyChange(int event, int p1, int p2);
  // The front end's callback, on its own thread: (user data, event, p1, p2).
  static int playerCallback(void *user, int event, int p1, int p2);

  bool isBroadcast() const { return broadcast_; }
  bool hasPlayer() const { return player_ != nullptr; }
  const IntRect &windowRect() const { return windowRect_; }
  const std::string &url() const { return url_; }
  // The current backend (the one that receives player events), or null.
  static MediaPlayerPrivate *current();

 private:
  explicit MediaPlayerPrivate(MediaPlayerOwner *owner);
  void commitLoad(const std::string &url);
  void loadDelayed();
  void updateStates();
  void closePlayer();
  void setNetworkState(int state, bool notify);
  int readInt(int property);
  const char *readText(int property);
  void writeWindow(const IntRect &rect);
  static int handleEvent(uintptr_t user, int code, uintptr_t p1, uintptr_t p2);

  int networkState_ = Empty;
  int readyState_ = HaveNothing;
  MediaPlayerOwner *owner_;
  void *player_ = nullptr;      // the front end's instance
  void *const *table_ = nullptr;  // the "vod" table the player was opened on
  bool broadcast_ = false;
  bool atEnd_ = false;
  int loggedPaused_ = -1;  // the last paused() answer logged (ready state and answer)
  IntRect loggedSize_{-1, -1, -1, -1};
  IntSize size_;
  IntSize defaultSize_{300, 150};
  bool visible_ = false;
  int preload_ = PreloadAuto;
  bool delayedLoad_ = false;
  std::string url_;
  IntRect windowRect_;
  uint64_t serial_;  // names the backend in posted events, which may outlive it
};

}  // namespace WebCore
