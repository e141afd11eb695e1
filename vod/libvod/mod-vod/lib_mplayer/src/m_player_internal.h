// The front end's records, shared by the dispatch and the two twin sub-players.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "m_player.h"
#include "m_player_entries.h"
#include "mc_thread.h"
#include "sdk_print.h"
#include "vod_module.h"
#include "vod_shared_helpers.h"

#define MPLAYER_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
#define MPLAYER_FAILED() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)

struct MPlayerEventQueue {
  MPlayerEvent entries[M_PLAYER_EVENTS];
  uint8_t count;      // entries written
  uint8_t readIndex;  // entries delivered
};

// Zeroed at creation. The fields up to `resolution` keep their order; the rest is the front
// end's own bookkeeping of deliveries.
struct MPlayerInstance {
  char *url;
  void *rtspMgr;
  int id;
  MPlayerCallback callback;
  int vodType;
  int sourceType;
  void *callbackHandle;
  VodProjectHooks project;
  MPlayerEventQueue events;
  uint32_t flags;
  MPlayerPlayRecord playRecord;
  int resolution;
  // Under "MPLL": a delivery to the callback is under way on `deliverer`; events queued so far.
  int delivering;
  uintptr_t deliverer;
  uint32_t queued;
};

namespace mplayer {

// "MPLL" as a lockable for std::unique_lock and std::condition_variable_any.
struct SemLock {
  McSem sem = nullptr;
  void lock() { McSem_wait(sem, -1); }
  void unlock() { McSem_post(sem); }
};

// An instance of the live manager (the pointer lies on one of its slots), or null.
MPlayerInstance *known(MPlayerInstance *instance);

using vodutil::startsWithNoCase;

// The sub-players' and services' entries as installed (all absent when none are).
const MPlayerSubPlayers &subPlayers();
// The local media player's entries as installed (all absent when none are).
const LocalAvPlayerEntries &localPlayer();

}  // namespace mplayer
