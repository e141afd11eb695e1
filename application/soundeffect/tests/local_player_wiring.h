// The front end's local player wired as the box wires it for sound effects: its entries for the
// "soundeffect://" audio decoder, the software MP3 decoder, its manager, and the manager's timer
// run on the module thread every 20 ms (the thread that opens the players).
#ifndef SOUNDEFFECT_LOCAL_PLAYER_WIRING_H
#define SOUNDEFFECT_LOCAL_PLAYER_WIRING_H

#include "soundeffect_internal.h"

#include "local_avplayer.h"
#include "local_mp3_player.h"
#include "local_player_mgr.h"
#include "m_player_entries.h"
#include "mp3_decode_glue.h"

#include <atomic>
#include <chrono>
#include <thread>

class LocalPlayerWiring {
 public:
  LocalPlayerWiring() {
    localav_player_set_entries(&kEntries);
    local_mp3_player_install_decoder_glue();
    local_player_mgr_new();
  }
  ~LocalPlayerWiring() {
    stopTimer();
    local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
    localav_player_set_entries(nullptr);
    local_mp3_player_set_decoder_glue(nullptr);
  }
  LocalPlayerWiring(const LocalPlayerWiring &) = delete;
  LocalPlayerWiring &operator=(const LocalPlayerWiring &) = delete;

  // Once the module runs; stopped before it stops.
  void startTimer() {
    ticking_ = true;
    tick_ = std::thread([this] {
      while (ticking_) {
        Soundeffect_runOnThread([](void *) { local_player_mgr_on_timer(LOCAL_PLAYER_MGR_TOKEN, 0, 0, 0); }, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  void stopTimer() {
    ticking_ = false;
    if (tick_.joinable()) tick_.join();
  }

 private:
  static LocalAvInstance *player(void *h) { return static_cast<LocalAvInstance *>(h); }
  static inline const LocalAvPlayerEntries kEntries = {
      [](const char *source, void *user, uintptr_t notify) -> void * {
        return local_avplayer_open(source, user, reinterpret_cast<LocalAvUserCallback>(notify));
      },
      [](void *h) { return local_avplayer_close(player(h)); },
      [](void *h, const char *, int) { return local_avplayer_play(player(h), 0, 0); },
      [](void *h) { return local_avplayer_pause(player(h)); },
      [](void *h) { return local_avplayer_resume(player(h)); },
      nullptr,
      nullptr,
      nullptr,
      [](void *h, int keep) { return local_avplayer_stop(player(h), keep); },
      nullptr,
      nullptr,
      nullptr,
  };
  std::atomic<bool> ticking_{false};
  std::thread tick_;
};

#endif
