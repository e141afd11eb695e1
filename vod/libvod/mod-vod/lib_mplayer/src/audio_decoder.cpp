// The audio decoder of the sound-effect module: "soundeffect://" sources played on the local
// media player, through the front end's entries into it (absent entries answer failure).
#include "m_player_internal.h"

// Forwards each control call to an entry table fetched afresh from mplayer::localPlayer() and
// keeps no state of its own. The handle returned by open is the only link between calls, and the
// caller hands it back until close. The player's notifications arrive at audio_decoder_notify,
// whose address goes in with open.
#define DECODER_PREFIX "[VOD][LOCAL][AUDIO][DECODER]"

extern "C" {

// No notification is acted on: whether or not the handle is null, the answer is -1.
int audio_decoder_notify(void *handle, int op, int, int) {
  if (!handle) {
    sdk_printf("%s [cbk]player is TAVRIX_NULL!error!\n", DECODER_PREFIX);
    return -1;
  }
  MPLAYER_LOG("%s [ioctl]unknown op:%d\n", DECODER_PREFIX, op);
  return -1;
}

void *audio_decoder_open(void *user) {
  if (!user) return nullptr;
  const LocalAvPlayerEntries &e = mplayer::localPlayer();
  // The notify function travels as an integer, so its signature must match what the player calls.
  // An absent open entry ends in the same null as a refused one.
  void *h = e.open ? e.open("soundeffect://", user, reinterpret_cast<uintptr_t>(&audio_decoder_notify)) : nullptr;
  if (h) MPLAYER_LOG("%s [audio_decoder_open]success!\n", DECODER_PREFIX);
  else sdk_printf("%s [audio_decoder_open]failed!return TAVRIX_NULL!\n", DECODER_PREFIX);
  return h;
}

int audio_decoder_close(void *h) {
  MPLAYER_LOG("%s [close]enter.\n", DECODER_PREFIX);
  const LocalAvPlayerEntries &e = mplayer::localPlayer();
  return e.close ? e.close(h) : -1;
}

int audio_decoder_play(void *h) {
  MPLAYER_LOG("%s [play]enter.\n", DECODER_PREFIX);
  const LocalAvPlayerEntries &e = mplayer::localPlayer();
  return e.play ? e.play(h, nullptr, 0) : -1;
}

int audio_decoder_stop(void *h) {
  MPLAYER_LOG("%s [stop]enter.\n", DECODER_PREFIX);
  const LocalAvPlayerEntries &e = mplayer::localPlayer();
  return e.stop ? e.stop(h, 1) : -1;
}

int audio_decoder_pause(void *h) {
  MPLAYER_LOG("%s [pause]enter.\n", DECODER_PREFIX);
  const LocalAvPlayerEntries &e = mplayer::localPlayer();
  return e.pause ? e.pause(h) : -1;
}

int audio_decoder_resume(void *h) {
  MPLAYER_LOG("%s [resume]enter.\n", DECODER_PREFIX);
  const LocalAvPlayerEntries &e = mplayer::localPlayer();
  return e.resume ? e.resume(h) : -1;
}

}  // extern "C"
