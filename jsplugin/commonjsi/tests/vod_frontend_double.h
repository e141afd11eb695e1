// A player front end for the tests: it records every call as one line, keeps a small state
// per instance (speed, status, properties the test sets), and delivers notifications from a
// thread of its own, as the real front end does.
#ifndef VOD_FRONTEND_DOUBLE_H
#define VOD_FRONTEND_DOUBLE_H

#include "vod_frontend.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Test code drives a player front end through a table of plain functions, and those functions find
// the one current double through a static pointer. Opening creates an instance that the double
// owns until it is destroyed, while a separate live map decides whether the instance counts as
// open. Calls from the code under test append lines to a shared list, and notifications travel
// through a queue to a worker thread. One mutex guards the list, the instances and the queue. A
// test installs the table, runs its script, waits for the queue to drain and then compares the
// lines.
struct MPlayerInstance {
  int id = 0;
  std::string url;
  int playType = 0;
  MPlayerNotify notify = nullptr;
  void *user = nullptr;
  int speed = 1;
  std::map<int, int> numbers;        // number properties
  std::map<int, std::string> texts;  // text properties; absent reads as a null text
  MPlayerAudioTracks tracks{};
  MPlayerSubtitles subtitles{};
};

namespace vodtest {

class FrontEndDouble {
 public:
  // The table functions reach their double only through current_, so just one double can be in use
  // at a time.
  FrontEndDouble() : worker_([this] { run(); }) { current_ = this; }
  ~FrontEndDouble() {
    // The table leaves the seam first, then the worker is told to stop and joined. Since run()
    // returns only once the queue is empty, notifications still queued are delivered here, while
    // the instances they refer to exist.
    VodFrontEnd_set(nullptr);
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    current_ = nullptr;
  }

  // Puts the table into the seam (`failOpen`: m_player_open gives no instance).
  void install(bool failOpen = false) {
    failOpen_ = failOpen;
    VodFrontEnd_set(&kTable);
  }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
  }
  std::string last() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_.empty() ? std::string() : calls_.back();
  }
  // The instance opened last (still open or not); null before the first open.
  MPlayerInstance *latest() {
    // The pointer stays valid after a close, because close only takes the instance out of live_
    // and opened_ keeps it allocated.
    std::lock_guard<std::mutex> hold(lock_);
    return opened_.empty() ? nullptr : opened_.back().get();
  }
  size_t openCount() {
    std::lock_guard<std::mutex> hold(lock_);
    size_t open = 0;
    for (const auto &i : opened_) open += live_.count(i.get());
    return open;
  }

  // Queues a notification of the instance for the double's own thread; `evenIfClosed` delivers
  // it after the instance closed (a late callback the front end should not make).
  void notify(MPlayerInstance *instance, int p1, int p2, bool evenIfClosed = false) {
    std::lock_guard<std::mutex> hold(lock_);
    // The callback and its user pointer are copied now, but whether the instance is still open is
    // decided when the worker takes the event. An instance closed in between gets no call unless
    // evenIfClosed is set.
    events_.push_back({instance->notify, instance->user, p1, p2, instance, evenIfClosed});
    wake_.notify_all();
  }
  // Waits until every queued notification has been delivered.
  bool drained(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> hold(lock_);
    // An empty queue is not enough, since the last event is popped before its callback runs;
    // delivering_ covers that gap. The answer is false when the limit passes first, which is what
    // a callback waiting here on the worker itself would get.
    return idle_.wait_for(hold, limit, [this] { return events_.empty() && !delivering_; });
  }
  std::thread::id threadId() const { return worker_.get_id(); }

  VodObject *vodObject = nullptr;  // what brellian_vod_get_object(11) answers

 private:
  struct Event {
    MPlayerNotify notify;
    void *user;
    int p1, p2;
    MPlayerInstance *instance;
    bool evenIfClosed;
  };

  void record(const std::string &line) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(line);
  }
  bool isLive(MPlayerInstance *instance) {
    std::lock_guard<std::mutex> hold(lock_);
    return instance && live_.count(instance);
  }

  void run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || !events_.empty(); });
      if (events_.empty() && stopping_) return;
      Event e = events_.front();
      events_.pop_front();
      const bool deliver = e.evenIfClosed || live_.count(e.instance);
      delivering_ = true;
      // The callback runs without the lock, because it may call back into the table, whose
      // functions take the same non-recursive mutex in record() and isLive().
      hold.unlock();
      if (deliver && e.notify) e.notify(e.user, 0x55, e.p1, e.p2);
      hold.lock();
      delivering_ = false;
      if (events_.empty()) idle_.notify_all();
    }
  }

  static std::string text(const char *t) { return t ? t : "(null)"; }

  static MPlayerInstance *open(const char *url, int kind, int type, MPlayerNotify notify, void *user) {
    FrontEndDouble *d = current_;
    // record() takes lock_ itself, so it has to run before this function locks it further down. A
    // refused open is therefore recorded too.
    d->record("open " + text(url) + " " + std::to_string(kind) + " " + std::to_string(type));
    if (d->failOpen_) return nullptr;
    auto instance = std::make_unique<MPlayerInstance>();
    instance->url = url ? url : "";
    instance->playType = type;
    instance->notify = notify;
    instance->user = user;
    instance->texts[M_PLAYER_PROP_URL] = instance->url;
    std::lock_guard<std::mutex> hold(d->lock_);
    // Ids start at 1 and are not reused, because opened_ never shrinks: after two opens and one
    // close the next id is 3.
    instance->id = static_cast<int>(d->opened_.size()) + 1;
    d->live_.insert({instance.get(), true});
    d->opened_.push_back(std::move(instance));
    return d->opened_.back().get();
  }
  static int close(MPlayerInstance *i) {
    FrontEndDouble *d = current_;
    d->record("close " + std::to_string(i ? i->id : 0));
    std::lock_guard<std::mutex> hold(d->lock_);
    // Only the first close of an instance finds it in live_ and gives 0; a second close, or a null
    // instance, gives -1. Both are still recorded, null as "close 0".
    return i && d->live_.erase(i) ? 0 : -1;
  }
  static int play(MPlayerInstance *i, int speed) {
    current_->record("play " + std::to_string(speed));
    if (i) i->speed = speed;
    return i ? 0 : -1;
  }
  static int playVod(MPlayerInstance *i, const char *parameter) {
    current_->record("play_vod " + text(parameter));
    return i ? 0 : -1;
  }
  static int pause(MPlayerInstance *i) {
    current_->record("pause");
    return i ? 0 : -1;
  }
  static int stop(MPlayerInstance *i, int keep) {
    current_->record("stop " + std::to_string(keep));
    return i ? 0 : -1;
  }
  static int forward(MPlayerInstance *i) {
    current_->record("forward");
    if (i) i->speed = vodfe_wind_speed(i->speed, 1);
    return i ? 0 : -1;
  }
  static int backward(MPlayerInstance *i) {
    current_->record("backward");
    if (i) i->speed = vodfe_wind_speed(i->speed, 0);
    return i ? 0 : -1;
  }
  static int seek(MPlayerInstance *i, const char *position, int speed) {
    // The quotes keep an empty position visible in the recorded line, apart from "(null)".
    current_->record("seek '" + text(position) + "' " + std::to_string(speed));
    return i ? 0 : -1;
  }
  static int changeVod(const char *mode, void *parameter) {
    current_->record("change_vod " + text(mode) + (parameter ? " +" : ""));
    return 0;
  }
  static int mark(MPlayerInstance *i) {
    current_->record("mark");
    return i ? 0 : -1;
  }
  static int getProperty(MPlayerInstance *i, int property, void *out) {
    if (!current_->isLive(i)) return -1;
    switch (property) {
      case M_PLAYER_PROP_CURRENT_SPEED: *static_cast<int32_t *>(out) = i->speed; return 0;
      case M_PLAYER_PROP_INSTANCE_ID: *static_cast<int32_t *>(out) = i->id; return 0;
      case M_PLAYER_PROP_AUDIO_TRACKS: std::memcpy(out, &i->tracks, sizeof i->tracks); return 0;
      case M_PLAYER_PROP_SUBTITLES: std::memcpy(out, &i->subtitles, sizeof i->subtitles); return 0;
      case M_PLAYER_PROP_AUDIO_GET_TRACK_SUPPORTING:
        // For this property the out argument is not an address but the track number itself, so it
        // must not be written through.
        return static_cast<int>(reinterpret_cast<intptr_t>(out)) == 2 ? 1 : 0;  // only track 2 is supported
      default: break;
    }
    // A text set by the test wins over a number stored for the same property, and the caller then
    // receives a pointer into the map, valid until that text changes.
    auto t = i->texts.find(property);
    if (t != i->texts.end()) {
      *static_cast<const char **>(out) = t->second.c_str();
      return 0;
    }
    if (property == M_PLAYER_PROP_STATUS || property == M_PLAYER_PROP_URL ||
        (property >= M_PLAYER_PROP_TSTV_PRESENT_TIME && property <= M_PLAYER_PROP_TSTV_END_TIME)) {
      *static_cast<const char **>(out) = nullptr;
      return 0;
    }
    auto n = i->numbers.find(property);
    *static_cast<int32_t *>(out) = n == i->numbers.end() ? 0 : n->second;
    return 0;
  }
  static int setProperty(MPlayerInstance *i, int property, uintptr_t value) {
    current_->record("set " + std::to_string(property) + " " + std::to_string(static_cast<intptr_t>(value)));
    if (!current_->isLive(i)) return -1;
    // The value goes to numbers only, so properties answered by the switch in getProperty, such as
    // the current speed, do not change through here.
    i->numbers[property] = static_cast<int>(value);
    return 0;
  }
  static VodObject *vod(int id) { return id == VOD_OBJECT_ID ? current_->vodObject : nullptr; }
  // The live instances opened with play type 768, in opening order.
  static int localAvPlayers(MPlayerInstance **out, int max) {
    FrontEndDouble *d = current_;
    std::lock_guard<std::mutex> hold(d->lock_);
    int n = 0;
    for (const auto &i : d->opened_)
      if (n < max && i->playType == 768 && d->live_.count(i.get())) out[n++] = i.get();
    return n;
  }

  static inline FrontEndDouble *current_ = nullptr;
  // The entries are positional and must follow the member order of VodFrontEnd.
  static inline const VodFrontEnd kTable = {open,    close,   play,     playVod,     pause,       stop, forward,
                                            backward, seek,   changeVod, getProperty, setProperty, mark, vod,
                                            localAvPlayers};

  std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::vector<std::string> calls_;
  std::vector<std::unique_ptr<MPlayerInstance>> opened_;
  std::map<MPlayerInstance *, bool> live_;
  std::deque<Event> events_;
  bool delivering_ = false;
  bool stopping_ = false;
  bool failOpen_ = false;
  // Declared last so that the mutex, the condition variables and the queue are already constructed
  // when the thread starts in run().
  std::thread worker_;
};

}  // namespace vodtest

#endif
