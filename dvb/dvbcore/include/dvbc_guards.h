/* Scope guards of the DVB shell's locks, in the lock order of dvbc_shell.h: the dvbcore lock
 * (taken only when the calling thread does not hold it already, since it is not recursive)
 * before the shell mutex (recursive). C++ only. */
#ifndef DVBC_GUARDS_H
#define DVBC_GUARDS_H

#include "dvbc_shell.h"

namespace dvbcore {

// The shell mutex for a scope.
struct ShellGuard {
  ShellGuard() { DVBSI_lock(); }
  ~ShellGuard() { DVBSI_unlock(); }
  ShellGuard(const ShellGuard &) = delete;
  ShellGuard &operator=(const ShellGuard &) = delete;
};

// The dvbcore lock for a scope, unless this thread holds it.
struct CoreGuard {
  bool took;
  CoreGuard() : took(dvbcore_lockHeldHere() == 0) {
    if (took) dvbcore_lock();
  }
  ~CoreGuard() {
    if (took) dvbcore_unlock();
  }
  CoreGuard(const CoreGuard &) = delete;
  CoreGuard &operator=(const CoreGuard &) = delete;
};

// The dvbcore lock (unless this thread holds it), then the shell mutex.
struct EngineGuard {
  CoreGuard core;
  ShellGuard shell;
};

}  // namespace dvbcore

#endif
