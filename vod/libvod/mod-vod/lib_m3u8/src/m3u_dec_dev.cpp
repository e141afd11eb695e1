// The HLS slice player's decoder device: the AV-manager device opened under the HLS profile;
// close, push and the controls are the device's own, which follow that profile.
#include "m3u_dec_dev.h"

#include <cstdio>
#include <cstring>

#include "sdk_print.h"

extern "C" {
int32_t m3u_avm_sample = 0;
}

namespace {

const AvmDecDevProfile kHlsProfile{"[M3U][AVMDEV]", "[m3uplay]", &m3u_avm_sample, 3, 0, 0};

}  // namespace

extern "C" {

int m3u_fetch_hardware_dec_device(int32_t *device_kind, HardwareDecDev *ops) {
  if (!device_kind || !ops) {
    SDK_LOG("debug-libvod-level", 7, "[VOD][AVPLAYER][MGR], _fetch_hardware_dec_device fail! \n");
    return -1;
  }
  std::snprintf(ops->name, sizeof ops->name, "%s", "AVMgr");
  ops->open = m3u_dec_dev_avm_open;
  ops->close = m3u_dec_dev_avm_close;
  ops->push = m3u_dec_dev_avm_push;
  ops->ioctl = m3u_dec_dev_avm_ioctl;
  *device_kind = 1;
  return 0;
}

void *m3u_dec_dev_avm_open(void *share_info) { return dec_dev_avm_open_profile(share_info, &kHlsProfile); }
int m3u_dec_dev_avm_close(void *handle) { return dec_dev_avm_close(handle); }
int m3u_dec_dev_avm_push(void *handle, int mode, int stream_kind, void *block, int no_capture) {
  return dec_dev_avm_push(handle, mode, stream_kind, block, no_capture);
}
int m3u_dec_dev_avm_ioctl(void *handle, int code, intptr_t argument) { return dec_dev_avm_ioctl(handle, code, argument); }
int m3u_dec_dev_avm_notify(void *user, int message, uintptr_t p1, uintptr_t p2) {
  return dec_dev_avm_notify(user, message, p1, p2);
}

}  // extern "C"
