// A stand-in middleware for the shell's tests: "BootStrap" opens the porting input like the
// SDK does, with the chosen callback, and runs until "ExitStrap" asks it to stop; "ExitStrap"
// returns once that run has ended. It waits for the run's end, not for "not running": a start
// may follow the end at once, before the stopping thread looks again.
#pragma once

#include "tavrix_porting.h"

#include <condition_variable>
#include <mutex>

namespace standin {

inline std::mutex lock;
inline std::condition_variable changed;
inline bool stopRequested = false;
inline bool running = false;
inline unsigned runsEnded = 0;
inline TavrixInputCallback input = nullptr;
inline void (*onState)(bool running) = nullptr;  // told when it starts and stops

inline int bootStrap(int, char **) {
  tavrix_porting_input_open();
  tavrix_porting_input_register(input, 0);
  std::unique_lock<std::mutex> g(lock);
  stopRequested = false;
  running = true;
  if (onState) onState(true);
  changed.notify_all();
  changed.wait(g, [] { return stopRequested; });
  g.unlock();
  tavrix_porting_input_register(nullptr, 0);
  tavrix_porting_input_close();
  g.lock();
  running = false;
  ++runsEnded;
  if (onState) onState(false);
  changed.notify_all();
  return 0;
}

inline int exitStrap() {
  std::unique_lock<std::mutex> g(lock);
  if (!running) return 0;  // not entered yet: the caller asks again
  const unsigned run = runsEnded;
  stopRequested = true;
  changed.notify_all();
  changed.wait(g, [run] { return runsEnded != run; });
  return 0;
}

inline bool isRunning() {
  std::lock_guard<std::mutex> g(lock);
  return running;
}

}  // namespace standin
