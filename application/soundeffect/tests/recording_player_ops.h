// A sound kind for the tests: its objects do nothing but write each call into one log, and the
// test makes them report (end, stop, close) as a real kind would.
#ifndef SOUNDEFFECT_RECORDING_PLAYER_OPS_H
#define SOUNDEFFECT_RECORDING_PLAYER_OPS_H

#include "soundeffect_internal.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// Hands out one table of player operations whose objects play nothing: a call becomes a line of
// text in a shared log, and the notify callback stored by open is the way back to the item.
// Reports come from the test through report, or from play, stop and close when their switch is
// set. The log is guarded by a mutex but the list of open objects is not, so opening, closing and
// looking up must not overlap. All state is static and outlives a test; clear resets the log and
// the switches but leaves open objects listed.
struct RecordingPlayerOps {
  struct Object {
    std::string url;
    SeItem *item;
    SeItemNotify notify;
    int volume = 100;
  };
  // Behaviours of the objects made from now on.
  static inline std::atomic<bool> stopReportsEnd{false};   // stop reports status 4 at once (kind 1)
  // The switches are read when the operation runs, so setting one also affects objects that are
  // already open.
  static inline std::atomic<bool> closeReportsEnd{false};  // close reports status 4 (kind 1)
  static inline std::atomic<bool> playEnds{false};         // play reports the end (kind 3, p1 5) at once
  static inline std::atomic<bool> refuseOpen{false};

  static std::vector<std::string> calls() {
    std::lock_guard hold(lock());
    return log();
  }
  // The calls from index `from` on.
  static std::vector<std::string> callsFrom(size_t from) {
    std::lock_guard hold(lock());
    const std::vector<std::string> &all = log();
    // The clamp makes an index past the end give an empty list: with 3 entries, from = 5 starts at
    // 3. The copy is made while the lock is still held.
    return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
  }
  static void clear() {
    std::lock_guard hold(lock());
    log().clear();
    stopReportsEnd = closeReportsEnd = playEnds = refuseOpen = false;
  }
  static const SePlayerOps *ops() {
    // Filled by position, so the order must follow the members of SePlayerOps. Play, stop, pause
    // and resume share one signature, and swapping them would still compile.
    static const SePlayerOps table = {open,   close,     play,      stop,       pause, resume,
                                      getVolume, setVolume, setMp3Flag, fade,  setTimes};
    return &table;
  }
  // Makes the object of the item report (kind, p1).
  static void report(SeItem *item, int kind, int p1) {
    for (Object *o : objects())
      if (o->item == item) {
        // The callback may lead to close, which erases from the list being walked, so the loop
        // must not go on after it.
        o->notify(item, kind, p1, 0);
        return;
      }
  }
  static SeItem *itemOf(const std::string &url) {
    for (Object *o : objects())
      if (o->url == url) return o->item;
    return nullptr;
  }

 private:
  static std::mutex &lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string> &log() {
    static std::vector<std::string> l;
    return l;
  }
  static std::vector<Object *> &objects() {
    static std::vector<Object *> o;
    return o;
  }
  static void say(const Object *o, const std::string &what) {
    std::lock_guard hold(lock());
    // The sound's id comes last, as in "volume 40 3" for sound 3; open's entry has it second,
    // before the URL.
    log().push_back(what + " " + std::to_string(seItem_soundId(o->item)));
  }
  static void *open(void *, const char *url, int kind, int type, SeItem *item, SeItemNotify notify) {
    // A refused open leaves no log entry and no object.
    if (refuseOpen) return nullptr;
    auto *o = new Object{url, item, notify};
    {
      std::lock_guard hold(lock());
      log().push_back("open " + std::to_string(seItem_soundId(item)) + " " + url + " kind " + std::to_string(kind) +
                      " type " + std::to_string(type));
    }
    objects().push_back(o);
    return o;
  }
  static void close(void *object) {
    auto *o = static_cast<Object *>(object);
    say(o, "close");
    if (closeReportsEnd) o->notify(o->item, 1, 4, 0);
    // The object leaves the list before it is freed, so report and itemOf cannot reach a dangling
    // pointer.
    std::erase(objects(), o);
    delete o;
  }
  static int play(void *object) {
    auto *o = static_cast<Object *>(object);
    say(o, "play");
    if (playEnds) o->notify(o->item, 3, 5, 0);
    return 0;
  }
  static int stop(void *object) {
    auto *o = static_cast<Object *>(object);
    say(o, "stop");
    if (stopReportsEnd) o->notify(o->item, 1, 4, 0);
    return 0;
  }
  static int pause(void *object) {
    say(static_cast<Object *>(object), "pause");
    return 0;
  }
  static int resume(void *object) {
    say(static_cast<Object *>(object), "resume");
    return 0;
  }
  static int getVolume(void *object) { return static_cast<Object *>(object)->volume; }
  static int setVolume(void *object, int volume) {
    auto *o = static_cast<Object *>(object);
    o->volume = volume;
    say(o, "volume " + std::to_string(volume));
    return 0;
  }
  static int setMp3Flag(void *, int) { return 0; }
  static int fade(void *object, int mode, int duration, int begin, int end) {
    say(static_cast<Object *>(object), "fade " + std::to_string(mode) + " " + std::to_string(duration) + " " +
                                           std::to_string(begin) + " " + std::to_string(end));
    return 0;
  }
  static int setTimes(void *object, int count, int add) {
    say(static_cast<Object *>(object), "times " + std::to_string(count) + " " + std::to_string(add));
    return 0;
  }
};

#endif
