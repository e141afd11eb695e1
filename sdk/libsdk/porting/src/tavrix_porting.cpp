// The porting forwarders and the answers of a box without the device.
#include "tavrix_porting.h"

#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The SDK print is linked in when basesdk is; the forwarders do not depend on it.
extern "C" int sdk_debug_enabled(const char *key, int level, int *cache) __attribute__((weak));
extern "C" int sdk_printf(const char *format, ...) __attribute__((weak));

namespace {

// ---- What a box without the device answers, one entry per call -------------------------
namespace absent {

void clearText(char *buffer, int length) {
  if (buffer && length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
}

int systemGetInfo(int, char *buffer, int length) {
  clearText(buffer, length);  // the buffer is cleared first, as the platform does
  return -1;
}
int failInt(int) { return -1; }
int fail() { return -1; }
int zero() { return 0; }
int zeroInt(int) { return 0; }
void nothing() {}
int setInfo(int, const void *, int) { return -1; }
int startApp(const char *) { return -1; }
int propertyGet(const char *, char *buffer, int length) {
  if (buffer && length > 0) buffer[0] = '\0';
  return -1;
}
int propertySet(const char *, const char *, int) { return -1; }

// The C-runtime entries work without a platform.
void debugVprintf(const char *format, va_list args) {
  if (!format || !*format) return;
  std::vfprintf(stderr, format, args);
}
void *rawCalloc(size_t count, size_t size) { return std::calloc(count, size); }
void rawFree(void *block) { std::free(block); }
int isReadablePtr(const void *pointer) {
  if (!pointer) return 0;
  // Ask the kernel to copy one byte: EFAULT tells an unreadable address without a fault.
  char byte;
  iovec local{&byte, 1};
  iovec remote{const_cast<void *>(pointer), 1};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == 1 ? 1 : 0;
}

int deviceSetNotify(TavrixDeviceCallback, uintptr_t) { return -1; }
int inputRegister(TavrixInputCallback, uintptr_t) { return -1; }
int ioctl2(int, void *) { return -1; }
int ioctl3(int, int, void *) { return -1; }
int ioctl4(int, int, int, void *) { return -1; }
void *surfaceCreate(int, int, int) { return nullptr; }
int surfaceFail(void *) { return -1; }
int surfaceGetInfo(void *, int *format, int *width, int *height, int *stride) {
  for (int *out : {format, width, height, stride})
    if (out) *out = 0;
  return -1;
}
int surfaceLock(void *, void **buffer, int *stride) {
  if (buffer) *buffer = nullptr;
  if (stride) *stride = 0;
  return -1;
}
int surfaceFill(void *, const TavrixFillParam *) { return -1; }
int surfaceBlit(void *, void *, const TavrixBlitParam *) { return -1; }
int osdUpdate(int, int, int, int) { return -1; }
int fail2(int, int) { return -1; }
int fail3(int, int, int) { return -1; }
int zero2(int, int) { return 0; }
int zero3(int, int, int) { return 0; }
int push(int, const TavrixDataRecord *) { return -1; }
int zeroPush(int, const TavrixDataRecord *) { return 0; }  // nothing taken
int getInfoVoid(int, void *) { return 0; }                // decoder info: 0 = none
int getInfo3(int, int *) { return -1; }
int mixerPush(int, const TavrixMixerPush *) { return -1; }
int micRead(int, void *, int) { return -1; }
int demuxRegister(TavrixDemuxCallback, uintptr_t) { return -1; }
int filterSet(int, int, int, int, const uint8_t *, const uint8_t *, const uint8_t *) { return -1; }
int setKey(int, const uint8_t *, int) { return -1; }
int tunerGetInfo(int, TavrixTunerInfo *out) {
  if (out) *out = TavrixTunerInfo{};
  return -1;
}
int tunerLock(int, const TavrixTunerDelivery *) { return -1; }
int nvramInfo(void **base, int *count, int *size, int) {
  if (base) *base = nullptr;
  if (count) *count = 0;
  if (size) *size = 0;
  return -1;
}
int nvramRead(void *, void *, int) { return -1; }
int nvramBurn(void *, const void *, int, int) { return -1; }
int nvramFail(void *, int) { return -1; }
int smartcardOpen(int) { return 1; }  // 1 = no card in the slot
int smartcardReset(int, uint8_t *) { return -1; }
int smartcardTransfer(int, const uint8_t *, int, uint8_t *, int *, uint16_t *) { return -1; }
int smartcardSetNotify(TavrixSmartcardCallback, uintptr_t) { return -1; }
int networkSetNotify(TavrixNetworkCallback, uintptr_t) { return -1; }
int upgrade(const void *, int) { return -1; }

}  // namespace absent

constexpr TavrixPortingOps kAbsent = {
    .system_get_info = absent::systemGetInfo,
    .system_set_info = absent::setInfo,
    .system_reboot = absent::failInt,
    .system_standby = absent::failInt,
    .system_start_app = absent::startApp,
    .property_init = absent::fail,
    .property_exit = absent::fail,
    .property_get = absent::propertyGet,
    .property_set = absent::propertySet,
    .debug_vprintf = absent::debugVprintf,
    .raw_calloc = absent::rawCalloc,
    .raw_free = absent::rawFree,
    .is_readable_ptr = absent::isReadablePtr,
    .device_open = absent::fail,
    .device_close = absent::nothing,
    .device_set_notify = absent::deviceSetNotify,

    .input_open = absent::fail,
    .input_close = absent::fail,
    .input_register = absent::inputRegister,
    .front_panel_ioctl = absent::ioctl2,

    .graphics_initialize = absent::fail,
    .graphics_finalize = absent::nothing,
    .graphics_surface_create = absent::surfaceCreate,
    .graphics_surface_destroy = absent::surfaceFail,
    .graphics_surface_get_info = absent::surfaceGetInfo,
    .graphics_surface_lock = absent::surfaceLock,
    .graphics_surface_unlock = absent::surfaceFail,
    .graphics_surface_fill = absent::surfaceFill,
    .graphics_surface_blit = absent::surfaceBlit,
    .graphics_sync = absent::surfaceFail,
    .graphics_osd_update = absent::osdUpdate,
    .graphics_ioctl = absent::ioctl2,

    .display_init = absent::fail,
    .display_exit = absent::nothing,
    .display_get_num = absent::zero,
    .display_open = absent::zeroInt,
    .display_close = absent::failInt,
    .display_ioctl = absent::ioctl3,
    .display_open_window = absent::failInt,  // 0 would be a valid window
    .display_close_window = absent::fail2,
    .video_window_ioctl = absent::ioctl4,

    .vdec_init = absent::fail,
    .vdec_exit = absent::nothing,
    .vdec_get_num = absent::zero,
    .vdec_open = absent::zeroInt,
    .vdec_close = absent::failInt,
    .vdec_ioctl = absent::ioctl3,
    .vdec_push = absent::push,
    .adec_init = absent::fail,
    .adec_exit = absent::nothing,
    .adec_get_num = absent::zero,
    .adec_get_info = absent::getInfoVoid,
    .adec_open = absent::zeroInt,
    .adec_close = absent::failInt,
    .adec_ioctl = absent::ioctl3,
    .adec_push = absent::push,
    .aout_init = absent::fail,
    .aout_exit = absent::nothing,
    .aout_get_num = absent::zero,
    .aout_open = absent::failInt,  // 0 would be a valid handle
    .aout_close = absent::failInt,
    .aout_ioctl = absent::ioctl3,

    .audio_mixer_init = absent::zero,  // 1/0 initialiser: 0 = failed
    .audio_mixer_exit = absent::nothing,
    .audio_mixer_get_num = absent::zero,
    .audio_mixer_get_info = absent::getInfo3,
    .audio_mixer_open = absent::zero2,
    .audio_mixer_close = absent::failInt,
    .audio_mixer_ioctl = absent::ioctl3,
    .audio_mixer_push = absent::mixerPush,
    .mic_init = absent::zero,
    .mic_exit = absent::nothing,
    .mic_get_num = absent::zero,
    .mic_get_info = absent::getInfo3,
    .mic_open = absent::zeroInt,
    .mic_close = absent::failInt,
    .mic_read = absent::micRead,
    .mic_ioctl = absent::ioctl3,

    .demux_init = absent::fail,
    .demux_exit = absent::nothing,
    .demux_get_num = absent::zero,
    .demux_open = absent::zeroInt,
    .demux_close = absent::failInt,
    .demux_register = absent::demuxRegister,
    .demux_ioctl = absent::ioctl3,
    .demux_push = absent::zeroPush,
    .demux_channel_create = absent::zero3,
    .demux_channel_destroy = absent::fail2,
    .demux_channel_set_pid = absent::fail3,
    .demux_channel_start = absent::fail2,
    .demux_channel_stop = absent::fail2,
    .demux_filter_create = absent::zero2,
    .demux_filter_destroy = absent::fail3,
    .demux_filter_set = absent::filterSet,
    .demux_filter_enable = absent::fail3,
    .demux_filter_disable = absent::fail3,

    .descrambler_init = absent::fail,
    .descrambler_exit = absent::nothing,
    .descrambler_allocate = absent::zeroInt,
    .descrambler_free = absent::failInt,
    .descrambler_set_pid = absent::fail2,
    .descrambler_set_key0 = absent::setKey,
    .descrambler_set_key1 = absent::setKey,

    .tuner_init = absent::fail,
    .tuner_exit = absent::nothing,
    .tuner_get_num = absent::zero,
    .tuner_get_info = absent::tunerGetInfo,
    .tuner_open = absent::zeroInt,
    .tuner_close = absent::failInt,
    .tuner_lock = absent::tunerLock,
    .tuner_get_status = absent::zeroInt,  // not locked

    .nvram_info = absent::nvramInfo,
    .nvram_read = absent::nvramRead,
    .nvram_burn = absent::nvramBurn,
    .nvram_erase = absent::nvramFail,
    .nvram_status = absent::nvramFail,

    .smartcard_open = absent::smartcardOpen,
    .smartcard_close = absent::failInt,
    .smartcard_reset = absent::smartcardReset,
    .smartcard_transfer = absent::smartcardTransfer,
    .smartcard_set_notify = absent::smartcardSetNotify,

    .storage_ioctl = absent::ioctl2,

    .network_init = absent::fail,
    .network_exit = absent::nothing,
    .network_get_device_num = absent::zero,
    .network_ioctl = absent::ioctl3,
    .network_set_notify = absent::networkSetNotify,
    .network_reserved1 = absent::fail,
    .network_reserved2 = absent::fail,
    .cm_get_property = absent::ioctl3,
    .cable_modem_ioctl = absent::ioctl3,

    .upgrade_check = absent::upgrade,
    .upgrade_start = absent::upgrade,
};

// ---- The live table -------------------------------------------------------------------
TavrixPortingOps g_ops{};

constexpr size_t kEntries = sizeof(TavrixPortingOps) / sizeof(void *);
static_assert(sizeof(TavrixPortingOps) % sizeof(void *) == 0, "the table holds only pointers");
std::atomic<bool> g_logged[kEntries];

template <typename Fn>
size_t entryIndex(Fn TavrixPortingOps::*member) {
  const auto *base = reinterpret_cast<const char *>(&g_ops);
  const auto *field = reinterpret_cast<const char *>(&(g_ops.*member));
  return static_cast<size_t>(field - base) / sizeof(void *);
}

void logMissing(const char *call) {
  if (sdk_debug_enabled && sdk_printf) {
    // Each call is logged once, so the level is read afresh rather than cached.
    if (sdk_debug_enabled("debug-libsdk-level", 7, nullptr))
      sdk_printf("[LIBSDK][porting] %s: no such device on this box\n", call);
  } else {
    tavrix_porting_debug_printf("[LIBSDK][porting] %s: no such device on this box\n", call);
  }
}

// The platform's implementation, or the answer of a box without the device (logged once).
template <typename Fn>
Fn entry(Fn TavrixPortingOps::*member, const char *call, bool logWhenMissing = true) {
  Fn fn = __atomic_load_n(&(g_ops.*member), __ATOMIC_ACQUIRE);
  if (fn) return fn;
  if (logWhenMissing && !g_logged[entryIndex(member)].exchange(true, std::memory_order_relaxed))
    logMissing(call);
  return kAbsent.*member;
}

}  // namespace

#define FORWARD(field, ...) return entry(&TavrixPortingOps::field, __func__)(__VA_ARGS__)

extern "C" {

TavrixPortingOps *tavrix_porting_ops(void) { return &g_ops; }

void tavrix_porting_resetOps(void) {
  // Entry by entry, atomically: forwarders may be running on other threads.
  auto **words = reinterpret_cast<void **>(&g_ops);
  for (size_t i = 0; i < kEntries; ++i) {
    __atomic_store_n(&words[i], nullptr, __ATOMIC_RELEASE);
    g_logged[i].store(false, std::memory_order_relaxed);
  }
}

// System, power, properties, logging
int tavrix_porting_system_get_info(int item, char *buffer, int length) { FORWARD(system_get_info, item, buffer, length); }
int tavrix_porting_system_set_info(int item, const void *value, int length) { FORWARD(system_set_info, item, value, length); }
int tavrix_porting_system_reboot(int delay) { FORWARD(system_reboot, delay); }
int tavrix_porting_system_standby(int delay) { FORWARD(system_standby, delay); }
int tavrix_porting_system_start_app(const char *application) { FORWARD(system_start_app, application); }
int tavrix_porting_start_app(const char *application) { FORWARD(system_start_app, application); }
int tavrix_porting_property_init(void) { FORWARD(property_init); }
int tavrix_porting_property_exit(void) { FORWARD(property_exit); }
int tavrix_porting_property_get(const char *key, char *buffer, int length) { FORWARD(property_get, key, buffer, length); }
int tavrix_porting_property_set(const char *key, const char *value, int length) { FORWARD(property_set, key, value, length); }

void tavrix_porting_debug_vprintf(const char *format, va_list args) {
  if (!format || !*format) return;
  // The print path itself is never reported missing.
  entry(&TavrixPortingOps::debug_vprintf, __func__, false)(format, args);
}

void tavrix_porting_debug_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  tavrix_porting_debug_vprintf(format, args);
  va_end(args);
}

void *tavrix_porting_raw_calloc(size_t count, size_t size) {
  return entry(&TavrixPortingOps::raw_calloc, __func__, false)(count, size);
}
void tavrix_porting_raw_free(void *block) { entry(&TavrixPortingOps::raw_free, __func__, false)(block); }
int tavrix_porting_is_readable_ptr(const void *pointer) {
  return entry(&TavrixPortingOps::is_readable_ptr, __func__, false)(pointer);
}
int tavrix_porting_device_open(void) { FORWARD(device_open); }
void tavrix_porting_device_close(void) { FORWARD(device_close); }
int tavrix_porting_device_set_notify(TavrixDeviceCallback callback, uintptr_t user) { FORWARD(device_set_notify, callback, user); }

// Input and front panel
int tavrix_porting_input_open(void) { FORWARD(input_open); }
int tavrix_porting_input_close(void) { FORWARD(input_close); }
int tavrix_porting_input_register(TavrixInputCallback callback, uintptr_t user) { FORWARD(input_register, callback, user); }
int tavrix_porting_front_panel_ioctl(int op, void *argument) { FORWARD(front_panel_ioctl, op, argument); }

// Graphics and OSD
int tavrix_porting_graphics_initialize(void) { FORWARD(graphics_initialize); }
int tavrix_porting_graphics_init(void) { FORWARD(graphics_initialize); }
void tavrix_porting_graphics_finalize(void) { FORWARD(graphics_finalize); }
void tavrix_porting_graphics_exit(void) { FORWARD(graphics_finalize); }
void *tavrix_porting_graphics_surface_create(int format, int width, int height) { FORWARD(graphics_surface_create, format, width, height); }
int tavrix_porting_graphics_surface_destroy(void *surface) { FORWARD(graphics_surface_destroy, surface); }
int tavrix_porting_graphics_surface_get_info(void *surface, int *format, int *width, int *height, int *stride) {
  FORWARD(graphics_surface_get_info, surface, format, width, height, stride);
}
int tavrix_porting_graphics_surface_lock(void *surface, void **buffer, int *stride) { FORWARD(graphics_surface_lock, surface, buffer, stride); }
int tavrix_porting_graphics_surface_unlock(void *surface) { FORWARD(graphics_surface_unlock, surface); }
int tavrix_porting_graphics_surface_fill(void *surface, const TavrixFillParam *param) { FORWARD(graphics_surface_fill, surface, param); }
int tavrix_porting_graphics_surface_blit(void *destination, void *source, const TavrixBlitParam *param) {
  FORWARD(graphics_surface_blit, destination, source, param);
}
int tavrix_porting_graphics_sync(void *surface) { FORWARD(graphics_sync, surface); }
int tavrix_porting_graphics_osd_update(int x, int y, int width, int height) { FORWARD(graphics_osd_update, x, y, width, height); }
int tavrix_porting_graphics_ioctl(int op, void *argument) { FORWARD(graphics_ioctl, op, argument); }

// Display and video window
int tavrix_porting_display_init(void) { FORWARD(display_init); }
int tavrix_porting_display_exit(void) {
  entry(&TavrixPortingOps::display_exit, __func__)();
  return 0;
}
int tavrix_porting_display_get_num(void) { FORWARD(display_get_num); }
int tavrix_porting_display_open(int index) { FORWARD(display_open, index); }
int tavrix_porting_display_close(int display) { FORWARD(display_close, display); }
int tavrix_porting_display_ioctl(int display, int op, void *argument) { FORWARD(display_ioctl, display, op, argument); }
int tavrix_porting_display_open_window(int display) { FORWARD(display_open_window, display); }
int tavrix_porting_display_close_window(int display, int window) { FORWARD(display_close_window, display, window); }
int tavrix_porting_video_window_ioctl(int display, int window, int op, void *argument) {
  FORWARD(video_window_ioctl, display, window, op, argument);
}

// Video decoder, audio decoder, audio output
int tavrix_porting_vdec_init(void) { FORWARD(vdec_init); }
void tavrix_porting_vdec_exit(void) { FORWARD(vdec_exit); }
int tavrix_porting_vdec_get_num(void) { FORWARD(vdec_get_num); }
int tavrix_porting_vdec_open(int index) { FORWARD(vdec_open, index); }
int tavrix_porting_vdec_close(int decoder) { FORWARD(vdec_close, decoder); }
int tavrix_porting_vdec_ioctl(int decoder, int op, void *argument) { FORWARD(vdec_ioctl, decoder, op, argument); }
int tavrix_porting_vdec_push(int decoder, const TavrixDataRecord *record) { FORWARD(vdec_push, decoder, record); }
int tavrix_porting_adec_init(void) { FORWARD(adec_init); }
void tavrix_porting_adec_exit(void) { FORWARD(adec_exit); }
int tavrix_porting_adec_get_num(void) { FORWARD(adec_get_num); }
int tavrix_porting_adec_get_info(int index, void *out) { FORWARD(adec_get_info, index, out); }
int tavrix_porting_adec_open(int index) { FORWARD(adec_open, index); }
int tavrix_porting_adec_close(int decoder) { FORWARD(adec_close, decoder); }
int tavrix_porting_adec_ioctl(int decoder, int op, void *argument) { FORWARD(adec_ioctl, decoder, op, argument); }
int tavrix_porting_adec_push(int decoder, const TavrixDataRecord *record) { FORWARD(adec_push, decoder, record); }
int tavrix_porting_aout_init(void) { FORWARD(aout_init); }
int tavrix_porting_aout_exit(void) {
  entry(&TavrixPortingOps::aout_exit, __func__)();
  return 0;
}
int tavrix_porting_aout_get_num(void) { FORWARD(aout_get_num); }
int tavrix_porting_aout_open(int index) { FORWARD(aout_open, index); }
int tavrix_porting_aout_close(int output) { FORWARD(aout_close, output); }
int tavrix_porting_aout_ioctl(int output, int op, void *argument) { FORWARD(aout_ioctl, output, op, argument); }

// PCM mixers and microphones
int tavrix_porting_audio_mixer_init(void) { FORWARD(audio_mixer_init); }
void tavrix_porting_audio_mixer_exit(void) { FORWARD(audio_mixer_exit); }
int tavrix_porting_audio_mixer_get_num(void) { FORWARD(audio_mixer_get_num); }
int tavrix_porting_audio_mixer_get_info(int index, int *out3) { FORWARD(audio_mixer_get_info, index, out3); }
int tavrix_porting_audio_mixer_open(int index, int unused) { FORWARD(audio_mixer_open, index, unused); }
int tavrix_porting_audio_mixer_close(int handle) { FORWARD(audio_mixer_close, handle); }
int tavrix_porting_audio_mixer_ioctl(int handle, int op, void *argument) { FORWARD(audio_mixer_ioctl, handle, op, argument); }
int tavrix_porting_audio_mixer_push(int handle, const TavrixMixerPush *request) { FORWARD(audio_mixer_push, handle, request); }
int tavrix_porting_mic_init(void) { FORWARD(mic_init); }
void tavrix_porting_mic_exit(void) { FORWARD(mic_exit); }
int tavrix_porting_mic_get_num(void) { FORWARD(mic_get_num); }
int tavrix_porting_mic_get_info(int index, int *out3) { FORWARD(mic_get_info, index, out3); }
int tavrix_porting_mic_open(int index) { FORWARD(mic_open, index); }
int tavrix_porting_mic_close(int handle) { FORWARD(mic_close, handle); }
int tavrix_porting_mic_read(int handle, void *buffer, int length) { FORWARD(mic_read, handle, buffer, length); }
int tavrix_porting_mic_ioctl(int handle, int op, void *argument) { FORWARD(mic_ioctl, handle, op, argument); }

// Demultiplexer, channels, section filters
int tavrix_porting_demux_init(void) { FORWARD(demux_init); }
void tavrix_porting_demux_exit(void) { FORWARD(demux_exit); }
int tavrix_porting_demux_get_num(void) { FORWARD(demux_get_num); }
int tavrix_porting_demux_open(int index) { FORWARD(demux_open, index); }
int tavrix_porting_demux_close(int demux) { FORWARD(demux_close, demux); }
int tavrix_porting_demux_register(TavrixDemuxCallback callback, uintptr_t user) { FORWARD(demux_register, callback, user); }
int tavrix_porting_demux_ioctl(int demux, int op, void *argument) { FORWARD(demux_ioctl, demux, op, argument); }
int tavrix_porting_demux_push(int demux, const TavrixDataRecord *record) { FORWARD(demux_push, demux, record); }
int tavrix_porting_demux_channel_create(int demux, int bufferSize, int type) { FORWARD(demux_channel_create, demux, bufferSize, type); }
int tavrix_porting_demux_channel_destroy(int demux, int channel) { FORWARD(demux_channel_destroy, demux, channel); }
int tavrix_porting_demux_channel_set_pid(int demux, int channel, int pid) { FORWARD(demux_channel_set_pid, demux, channel, pid); }
int tavrix_porting_demux_channel_start(int demux, int channel) { FORWARD(demux_channel_start, demux, channel); }
int tavrix_porting_demux_channel_stop(int demux, int channel) { FORWARD(demux_channel_stop, demux, channel); }
int tavrix_porting_demux_filter_create(int demux, int channel) { FORWARD(demux_filter_create, demux, channel); }
int tavrix_porting_demux_filter_destroy(int demux, int channel, int filter) { FORWARD(demux_filter_destroy, demux, channel, filter); }
int tavrix_porting_demux_filter_set(int demux, int channel, int filter, int depth, const uint8_t *value,
                                    const uint8_t *mask, const uint8_t *exclusion) {
  FORWARD(demux_filter_set, demux, channel, filter, depth, value, mask, exclusion);
}
int tavrix_porting_demux_filter_enable(int demux, int channel, int filter) { FORWARD(demux_filter_enable, demux, channel, filter); }
int tavrix_porting_demux_filter_disable(int demux, int channel, int filter) { FORWARD(demux_filter_disable, demux, channel, filter); }

// Descrambler
int uvo_descrambler_init(void) { FORWARD(descrambler_init); }
int uvo_descrambler_exit(void) {
  entry(&TavrixPortingOps::descrambler_exit, __func__)();
  return 0;
}
int uvo_descrambler_allocate(int kind) { FORWARD(descrambler_allocate, kind); }
int uvo_descrambler_free(int descrambler) { FORWARD(descrambler_free, descrambler); }
int uvo_descrambler_set_pid(int descrambler, int pid) { FORWARD(descrambler_set_pid, descrambler, pid); }
int uvo_descrambler_set_key0(int descrambler, const uint8_t *controlWord, int length) {
  FORWARD(descrambler_set_key0, descrambler, controlWord, length);
}
int uvo_descrambler_set_key1(int descrambler, const uint8_t *controlWord, int length) {
  FORWARD(descrambler_set_key1, descrambler, controlWord, length);
}

// Tuner
int tavrix_porting_tuner_init(void) { FORWARD(tuner_init); }
void tavrix_porting_tuner_exit(void) { FORWARD(tuner_exit); }
int tavrix_porting_tuner_get_num(void) { FORWARD(tuner_get_num); }
int tavrix_porting_tuner_get_info(int index, TavrixTunerInfo *out) { FORWARD(tuner_get_info, index, out); }
int tavrix_porting_tuner_open(int index) { FORWARD(tuner_open, index); }
int tavrix_porting_tuner_close(int id) { FORWARD(tuner_close, id); }
int tavrix_porting_tuner_lock(int id, const TavrixTunerDelivery *delivery) { FORWARD(tuner_lock, id, delivery); }
int tavrix_porting_tuner_get_status(int id) { FORWARD(tuner_get_status, id); }

// NVRAM
int tavrix_porting_nvram_info(void **base, int *sectionCount, int *sectionSize, int kind) {
  FORWARD(nvram_info, base, sectionCount, sectionSize, kind);
}
int tavrix_porting_nvram_read(void *address, void *buffer, int length) { FORWARD(nvram_read, address, buffer, length); }
int tavrix_porting_nvram_burn(void *address, const void *data, int length, int mode) { FORWARD(nvram_burn, address, data, length, mode); }
int tavrix_porting_nvram_erase(void *address, int length) { FORWARD(nvram_erase, address, length); }
int tavrix_porting_nvram_status(void *address, int size) { FORWARD(nvram_status, address, size); }

// Smart card
int tavrix_porting_smartcard_open(int slot) { FORWARD(smartcard_open, slot); }
int tavrix_porting_smartcard_close(int slot) { FORWARD(smartcard_close, slot); }
int tavrix_porting_smartcard_reset(int slot, uint8_t *atr) { FORWARD(smartcard_reset, slot, atr); }
int tavrix_porting_smartcard_transfer(int slot, const uint8_t *command, int commandLength, uint8_t *reply,
                                      int *replyLength, uint16_t *statusWord) {
  FORWARD(smartcard_transfer, slot, command, commandLength, reply, replyLength, statusWord);
}
int tavrix_porting_smartcard_set_notify(TavrixSmartcardCallback callback, uintptr_t context) {
  FORWARD(smartcard_set_notify, callback, context);
}

// Storage
int tavrix_porting_storage_ioctl(int request, void *argument) { FORWARD(storage_ioctl, request, argument); }

// Network and cable modem
int tavrix_porting_network_init(void) { FORWARD(network_init); }
void tavrix_porting_network_exit(void) { FORWARD(network_exit); }
int tavrix_porting_network_get_device_num(void) { FORWARD(network_get_device_num); }
int tavrix_porting_network_ioctl(int device, int op, void *argument) { FORWARD(network_ioctl, device, op, argument); }
int tavrix_porting_network_set_notify(TavrixNetworkCallback callback, uintptr_t user) { FORWARD(network_set_notify, callback, user); }
int tavrix_porting_network_reserved1(void) { FORWARD(network_reserved1); }
int tavrix_porting_network_reserved2(void) { FORWARD(network_reserved2); }
int tavrix_porting_cm_get_property(int propertyClass, int property, void *out) { FORWARD(cm_get_property, propertyClass, property, out); }
int tavrix_porting_cable_modem_ioctl(int device, int op, void *argument) { FORWARD(cable_modem_ioctl, device, op, argument); }

// Upgrade
int tavrix_upgrade_check(const void *data, int length) { FORWARD(upgrade_check, data, length); }
int tavrix_upgrade_start(const void *data, int length) { FORWARD(upgrade_start, data, length); }

}  // extern "C"
