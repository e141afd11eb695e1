// What the tests of the media objects undo after each test: the media player module (with the
// records still queued), the IP video instances, the device settings, the player front end and
// the module bridge.
#ifndef MEDIA_TEST_RESET_H
#define MEDIA_TEST_RESET_H

#include "brellian_device.h"
#include "media_av.h"
#include "mediaplayer.h"
#include "sdk_module.h"
#include "vod_frontend.h"

inline void mediaTestReset() {
  brellian_mediaplayer_finalize();
  for (int id = 1; id <= MEDIA_AV_HANDLES; ++id) brellian_media_av_release_instance(id);
  brellian_device_reset();
  VodFrontEnd_set(nullptr);
  sdk_modBridge_finalize();
}

#endif
