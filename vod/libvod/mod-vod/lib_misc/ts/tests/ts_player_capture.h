// The registry's entries with the transport-stream player and the socket manager in them, the
// player's creation caught so that tests and benchmarks can read its status.
#pragma once

#include "protocol_mgr.h"
#include "rtsock.h"
#include "ts_player.h"

namespace tsplayertest {

inline void *g_player = nullptr;
inline void *(*g_realNew)(void *) = nullptr;

inline void *capturingNew(void *registry) {
  g_player = g_realNew(registry);
  return g_player;
}

// Puts the player's and the socket manager's entries in place of any others; the player the
// next ModuleProtocols_new makes is kept in g_player.
inline void installCapturedPlayer() {
  protocol_mgr_set_entries(nullptr);
  ts_player_install();
  rtsock_install();
  ProtocolEntries entries{};
  protocol_mgr_get_entries(&entries);
  g_realNew = entries.ts_player_new;
  entries.ts_player_new = capturingNew;
  protocol_mgr_set_entries(&entries);
}

}  // namespace tsplayertest
