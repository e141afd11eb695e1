// A recording "soundeffect" module for the sound-effect tests: its table records what the
// browser asks (open, play, stop and the register), answers the configuration and the default
// path it is given, and its callback hook hands codes 9 to 11 on to the browser's notify entry,
// as the module does. install() registers it (replacing another) and switches sound effects on.
#pragma once

#include "sound_effects.h"

#include "sdk_module.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace soundtest {

using Calls = std::vector<std::string>;

// One answer of the config slot. The slot hands out `src.c_str()` and not a copy, so the entry
// must stay in the map, with its text unchanged, until the caller has read it.
struct Configured {
  std::string src;
  int volume, control, times;
};

// Calls are kept as plain text in the order they came, so a test compares a whole sequence at
// once, order and arguments together.
struct Recorder {
  Calls calls;
  std::vector<std::pair<int, int>> configAsked;  // (action, key)
  std::vector<WebkitSoundEffectRecord> hooked;   // what the callback hook got with code 9
  // Registering the same element, action and key again overwrites the handle.
  std::map<std::tuple<uintptr_t, int, int>, int> reg;
  // Keyed by (action, key). Key -1 is matched like any other number, not as a wildcard: an entry
  // under -1 does not answer an ask for key 40.
  std::map<std::pair<int, int>, Configured> config;
  std::string defaultPath = "/def";
  bool openFails = false;
  // Starts again at 1 with each install(), so a test can expect "play 1 ..." for its first sound.
  // A failed open uses no number up.
  int nextHandle = 1;

  // Keeps the "open " prefix, so expected values must carry it too. `rfind` from position 0
  // matches only at the start of the text.
  Calls opened() const {
    Calls out;
    for (const std::string &c : calls)
      if (c.rfind("open ", 0) == 0) out.push_back(c);
    return out;
  }
  Calls played() const {
    Calls out;
    for (const std::string &c : calls)
      if (c.rfind("play ", 0) == 0) out.push_back(c);
    return out;
  }
  // Answers -1 when nothing is registered, which the find slot passes on as it is. Asking here
  // leaves no entry in `calls`.
  int registered(uintptr_t element, int action, int key) const {
    auto it = reg.find({element, action, key});
    return it == reg.end() ? -1 : it->second;
  }
  void install();
  void uninstall();
};

// The slots are plain functions with no context argument, so they reach their state through this
// one instance, which all files including the header share.
inline Recorder &recorder() {
  static Recorder r;
  return r;
}

namespace slots {
inline int reg(uintptr_t element, int action, int key, int handle) {
  recorder().reg[{element, action, key}] = handle;
  recorder().calls.push_back("register " + std::to_string(action) + " " + std::to_string(key) + " " +
                             std::to_string(handle));
  return 0;
}
// Only the handle is given, so the register is searched by value and the first match goes. The
// call is logged even when nothing matches.
inline int unreg(int handle) {
  recorder().calls.push_back("unregister " + std::to_string(handle));
  auto &m = recorder().reg;
  for (auto it = m.begin(); it != m.end(); ++it)
    if (it->second == handle) {
      m.erase(it);
      return 0;
    }
  return -1;
}
inline int find(uintptr_t element, int action, int key) {
  recorder().calls.push_back("find " + std::to_string(action) + " " + std::to_string(key));
  return recorder().registered(element, action, key);
}
// Returns 0 and leaves `out` untouched when no path is set; a path longer than `size` is cut and
// still terminated.
inline int defaultPath(char *out, int size) {
  if (recorder().defaultPath.empty()) return 0;
  std::snprintf(out, static_cast<size_t>(size), "%s", recorder().defaultPath.c_str());
  return 1;
}
inline int config(const void *name, int key, int, const char **src, int *volume, int *times, int *control) {
  // `name` carries the action id as a number, for example 683, and must never be read as a string.
  const int action = static_cast<int>(reinterpret_cast<intptr_t>(name));
  // Noted before the lookup, so asks that get no answer show up as well.
  recorder().configAsked.push_back({action, key});
  auto it = recorder().config.find({action, key});
  if (it == recorder().config.end()) return 0;
  *src = it->second.src.c_str();
  *volume = it->second.volume;
  *control = it->second.control;
  *times = it->second.times;
  return 1;
}
inline int open(const char *path) {
  recorder().calls.push_back(std::string("open ") + path);
  return recorder().openFails ? -1 : recorder().nextHandle++;
}
inline int play(int handle, int volume, int times, int, int) {
  recorder().calls.push_back("play " + std::to_string(handle) + " " + std::to_string(volume) + " " +
                             std::to_string(times));
  return 0;
}
inline int stop(int handle) {
  recorder().calls.push_back("stop " + std::to_string(handle));
  return 0;
}
inline int hook(void *, int code, uintptr_t record, uintptr_t) {
  // The record is copied, so tests can read it after the caller's own has gone.
  if (code == 9 && record) recorder().hooked.push_back(*reinterpret_cast<const WebkitSoundEffectRecord *>(record));
  const WebkitSoundEffectOps *ops = webkit_soundeffect_get_ops();
  return code >= 9 && code <= 11 ? ops->notify(ops->userData, code, record) : -1;
}
}  // namespace slots

inline void Recorder::install() {
  // Static, so the pointer put into the module record stays valid after install() returns. Slots
  // not filled below stay null.
  static void *table[WEBKIT_SOUND_SLOTS] = {};
  table[WEBKIT_SOUND_SLOT_REGISTER] = reinterpret_cast<void *>(slots::reg);
  table[WEBKIT_SOUND_SLOT_UNREGISTER] = reinterpret_cast<void *>(slots::unreg);
  table[WEBKIT_SOUND_SLOT_FIND] = reinterpret_cast<void *>(slots::find);
  table[WEBKIT_SOUND_SLOT_DEFAULT_PATH] = reinterpret_cast<void *>(slots::defaultPath);
  table[WEBKIT_SOUND_SLOT_CONFIG] = reinterpret_cast<void *>(slots::config);
  table[WEBKIT_SOUND_SLOT_OPEN] = reinterpret_cast<void *>(slots::open);
  table[WEBKIT_SOUND_SLOT_PLAY] = reinterpret_cast<void *>(slots::play);
  table[WEBKIT_SOUND_SLOT_STOP] = reinterpret_cast<void *>(slots::stop);
  *this = Recorder{};
  sdk_modBridge_initialize();
  sdk_unregisterModule("soundeffect");
  SdkModule record{};
  record.callback = slots::hook;
  record.table = table;
  sdk_registerModule("soundeffect", &record);
  webkit_soundeffect_init_ops();
  webkit_soundeffect_forget_module();
  const WebkitSoundEffectOps *ops = webkit_soundeffect_get_ops();
  // Control code 3 is the switch that soundEffectsEnabled() reports; while it is off the focus
  // hook looks nothing up.
  ops->control(ops->userData, 3, 1);
}

// Leaves the recorded calls in place; the next install() clears them.
inline void Recorder::uninstall() {
  const WebkitSoundEffectOps *ops = webkit_soundeffect_get_ops();
  ops->control(ops->userData, 3, 0);
  sdk_unregisterModule("soundeffect");
  webkit_soundeffect_forget_module();
}

}  // namespace soundtest
