// What the instance's open/close and its work thread share inside the library.
#pragma once

#include "local_avplayer.h"

namespace localav {

// The instance's semaphore around each call of a format-player operation.
void lock(LocalAvInstance &me);
void unlock(LocalAvInstance &me);
// Ends the work thread (joined), closes the decoder device and gives its slot back.
void stopForClose(LocalAvInstance &me);
// The pass counter the work threads of network sources share.
void resetPassCounter();

}  // namespace localav
