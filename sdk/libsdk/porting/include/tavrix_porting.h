/* The porting interface: every call of the SDK into the box hardware.
 *
 * Each tavrix_porting_*, tavrix_upgrade_* and uvo_descrambler_* function forwards its
 * arguments unchanged to the implementation in TavrixPortingOps and returns its result.
 * The platform (the simulator) fills the entries it implements at start-up with
 * TAVRIX_PORTING_SET. An entry left empty answers as a box without that device (failure,
 * an empty count, no handle; never a false success) and logs the call name once.
 *
 * Porting convention: 0 or a non-negative value for success, -1 for failure; open and
 * create calls return a handle or 0 (handles are small 1-based numbers unless a call says
 * otherwise).
 */
#ifndef TAVRIX_PORTING_H
#define TAVRIX_PORTING_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records and callbacks ------------------------------------------------------ */

/* Input event: type 0 remote/injected key, 3 keyboard key (a = action 0 down / 1 up,
 * b = key code, c = modifier bits), 4 mouse, 13 touch (b = address of a 64-byte touch
 * record). Returns 1 when the event was queued, 0 when refused. */
typedef int (*TavrixInputCallback)(int type, int a, uintptr_t b, int c, uintptr_t reserved);

/* Storage notification: (event 1 disk inserted / 2 volume mounted / 3 disk removed,
 * disk number, volume counter, 0). */
typedef int (*TavrixDeviceCallback)(int event, int disk, int counter, int reserved);

/* Channel and filter of delivered section data (the third argument of the demux callback). */
typedef struct TavrixDemuxIds {
  uintptr_t channel;
  uintptr_t filter;
} TavrixDemuxIds;

/* Data record: pushed to decoders and demultiplexers, and handed to the demux callback. */
typedef struct TavrixDataRecord {
  uintptr_t reserved0;
  uintptr_t reserved1;
  const void *data;
  uintptr_t length;
} TavrixDataRecord;

/* Demux data callback: (demux handle, event 1 = section data, TavrixDemuxIds *,
 * TavrixDataRecord *, user value). */
typedef int (*TavrixDemuxCallback)(int demux, int event, void *ids, void *data, uintptr_t user);

/* Network notification: (device index, event, p1, p2, user value). Events 256 and 257 are
 * requests whose result goes back to the porting layer. */
typedef int (*TavrixNetworkCallback)(int device, int event, uintptr_t p1, uintptr_t p2, uintptr_t user);

/* Smart-card status: (slot, 0 card in / 1 card out). */
typedef int (*TavrixSmartcardCallback)(int slot, int status);

/* Completion of a mixer push; called with the request's user value. */
typedef void (*TavrixMixerDone)(uintptr_t user);

typedef struct TavrixMixerPush {
  uintptr_t user;
  TavrixMixerDone done;
  const void *data;
  uintptr_t length;
} TavrixMixerPush;

/* Porting fill record: rectangle, colour (32-bit pixel layout, byte 3 alpha),
 * op 0 copy / 1 blend / 2 premultiplied blend, optional global alpha (low 8 bits). */
typedef struct TavrixFillParam {
  int32_t x, y, width, height;
  uint32_t colour;
  int32_t op;
  const uint32_t *alpha;
} TavrixFillParam;

/* Porting blit record: destination and source rectangles, scale mode (0 copy the overlap,
 * 1 stretch), one unread word, op and optional global alpha as in the fill record. */
typedef struct TavrixBlitParam {
  int32_t dx, dy, dwidth, dheight;
  int32_t sx, sy, swidth, sheight;
  int32_t scale;
  int32_t unused;
  int32_t op;
  const uint32_t *alpha;
} TavrixBlitParam;

/* Tuner signal record (out of tuner_get_info): delivery type 1 cable / 2 satellite /
 * 4 terrestrial, then quality, strength, bit error rate, level, signal-to-noise ratio. */
typedef struct TavrixTunerInfo {
  int32_t deliveryType;
  int32_t quality;
  int32_t strength;
  int32_t ber;
  int32_t level;
  int32_t snr;
} TavrixTunerInfo;

/* Tuner delivery record (in of tuner_lock), 32-bit words: 0 type (1 cable, 2 satellite,
 * 4 terrestrial), 1 frequency, 2 symbol rate, 3 modulation, 4..8 further parameters. */
typedef struct TavrixTunerDelivery {
  int32_t word[9];
} TavrixTunerDelivery;

/* ---- The implementation table ------------------------------------------------------- */

typedef struct TavrixPortingOps {
  /* System, power, properties, logging */
  int (*system_get_info)(int item, char *buffer, int length);
  int (*system_set_info)(int item, const void *value, int length);
  int (*system_reboot)(int delay);
  int (*system_standby)(int delay);
  int (*system_start_app)(const char *application);
  int (*property_init)(void);
  int (*property_exit)(void);
  int (*property_get)(const char *key, char *buffer, int length);
  int (*property_set)(const char *key, const char *value, int length);
  void (*debug_vprintf)(const char *format, va_list args);
  void *(*raw_calloc)(size_t count, size_t size);
  void (*raw_free)(void *block);
  int (*is_readable_ptr)(const void *pointer);
  int (*device_open)(void);
  void (*device_close)(void);
  int (*device_set_notify)(TavrixDeviceCallback callback, uintptr_t user);

  /* Input and front panel */
  int (*input_open)(void);
  int (*input_close)(void);
  int (*input_register)(TavrixInputCallback callback, uintptr_t user);
  int (*front_panel_ioctl)(int op, void *argument);

  /* Graphics and OSD */
  int (*graphics_initialize)(void);
  void (*graphics_finalize)(void);
  void *(*graphics_surface_create)(int format, int width, int height);
  int (*graphics_surface_destroy)(void *surface);
  int (*graphics_surface_get_info)(void *surface, int *format, int *width, int *height, int *stride);
  int (*graphics_surface_lock)(void *surface, void **buffer, int *stride);
  int (*graphics_surface_unlock)(void *surface);
  int (*graphics_surface_fill)(void *surface, const TavrixFillParam *param);
  int (*graphics_surface_blit)(void *destination, void *source, const TavrixBlitParam *param);
  int (*graphics_sync)(void *surface);
  int (*graphics_osd_update)(int x, int y, int width, int height);
  int (*graphics_ioctl)(int op, void *argument);

  /* Display and video window */
  int (*display_init)(void);
  void (*display_exit)(void);
  int (*display_get_num)(void);
  int (*display_open)(int index);
  int (*display_close)(int display);
  int (*display_ioctl)(int display, int op, void *argument);
  int (*display_open_window)(int display);
  int (*display_close_window)(int display, int window);
  int (*video_window_ioctl)(int display, int window, int op, void *argument);

  /* Video decoder, audio decoder, audio output */
  int (*vdec_init)(void);
  void (*vdec_exit)(void);
  int (*vdec_get_num)(void);
  int (*vdec_open)(int index);
  int (*vdec_close)(int decoder);
  int (*vdec_ioctl)(int decoder, int op, void *argument);
  int (*vdec_push)(int decoder, const TavrixDataRecord *record);
  int (*adec_init)(void);
  void (*adec_exit)(void);
  int (*adec_get_num)(void);
  int (*adec_get_info)(int index, void *out);
  int (*adec_open)(int index);
  int (*adec_close)(int decoder);
  int (*adec_ioctl)(int decoder, int op, void *argument);
  int (*adec_push)(int decoder, const TavrixDataRecord *record);
  int (*aout_init)(void);
  void (*aout_exit)(void);
  int (*aout_get_num)(void);
  int (*aout_open)(int index);
  int (*aout_close)(int output);
  int (*aout_ioctl)(int output, int op, void *argument);

  /* PCM mixers and microphones */
  int (*audio_mixer_init)(void);
  void (*audio_mixer_exit)(void);
  int (*audio_mixer_get_num)(void);
  int (*audio_mixer_get_info)(int index, int *out3);
  int (*audio_mixer_open)(int index, int unused);
  int (*audio_mixer_close)(int handle);
  int (*audio_mixer_ioctl)(int handle, int op, void *argument);
  int (*audio_mixer_push)(int handle, const TavrixMixerPush *request);
  int (*mic_init)(void);
  void (*mic_exit)(void);
  int (*mic_get_num)(void);
  int (*mic_get_info)(int index, int *out3);
  int (*mic_open)(int index);
  int (*mic_close)(int handle);
  int (*mic_read)(int handle, void *buffer, int length);
  int (*mic_ioctl)(int handle, int op, void *argument);

  /* Demultiplexer, channels, section filters */
  int (*demux_init)(void);
  void (*demux_exit)(void);
  int (*demux_get_num)(void);
  int (*demux_open)(int index);
  int (*demux_close)(int demux);
  int (*demux_register)(TavrixDemuxCallback callback, uintptr_t user);
  int (*demux_ioctl)(int demux, int op, void *argument);
  int (*demux_push)(int demux, const TavrixDataRecord *record);
  int (*demux_channel_create)(int demux, int bufferSize, int type);
  int (*demux_channel_destroy)(int demux, int channel);
  int (*demux_channel_set_pid)(int demux, int channel, int pid);
  int (*demux_channel_start)(int demux, int channel);
  int (*demux_channel_stop)(int demux, int channel);
  int (*demux_filter_create)(int demux, int channel);
  int (*demux_filter_destroy)(int demux, int channel, int filter);
  int (*demux_filter_set)(int demux, int channel, int filter, int depth, const uint8_t *value,
                          const uint8_t *mask, const uint8_t *exclusion);
  int (*demux_filter_enable)(int demux, int channel, int filter);
  int (*demux_filter_disable)(int demux, int channel, int filter);

  /* Descrambler */
  int (*descrambler_init)(void);
  void (*descrambler_exit)(void);
  int (*descrambler_allocate)(int kind);
  int (*descrambler_free)(int descrambler);
  int (*descrambler_set_pid)(int descrambler, int pid);
  int (*descrambler_set_key0)(int descrambler, const uint8_t *controlWord, int length);
  int (*descrambler_set_key1)(int descrambler, const uint8_t *controlWord, int length);

  /* Tuner */
  int (*tuner_init)(void);
  void (*tuner_exit)(void);
  int (*tuner_get_num)(void);
  int (*tuner_get_info)(int index, TavrixTunerInfo *out);
  int (*tuner_open)(int index);
  int (*tuner_close)(int id);
  int (*tuner_lock)(int id, const TavrixTunerDelivery *delivery);
  int (*tuner_get_status)(int id);

  /* NVRAM (addresses are real pointers into the NVRAM image) */
  int (*nvram_info)(void **base, int *sectionCount, int *sectionSize, int kind);
  int (*nvram_read)(void *address, void *buffer, int length);
  int (*nvram_burn)(void *address, const void *data, int length, int mode);
  int (*nvram_erase)(void *address, int length);
  int (*nvram_status)(void *address, int size);

  /* Smart card */
  int (*smartcard_open)(int slot);
  int (*smartcard_close)(int slot);
  int (*smartcard_reset)(int slot, uint8_t *atr);
  int (*smartcard_transfer)(int slot, const uint8_t *command, int commandLength, uint8_t *reply,
                            int *replyLength, uint16_t *statusWord);
  int (*smartcard_set_notify)(TavrixSmartcardCallback callback, uintptr_t context);

  /* Storage */
  int (*storage_ioctl)(int request, void *argument);

  /* Network and cable modem */
  int (*network_init)(void);
  void (*network_exit)(void);
  int (*network_get_device_num)(void);
  int (*network_ioctl)(int device, int op, void *argument);
  int (*network_set_notify)(TavrixNetworkCallback callback, uintptr_t user);
  int (*network_reserved1)(void);
  int (*network_reserved2)(void);
  int (*cm_get_property)(int propertyClass, int property, void *out);
  int (*cable_modem_ioctl)(int device, int op, void *argument);

  /* Upgrade */
  int (*upgrade_check)(const void *data, int length);
  int (*upgrade_start)(const void *data, int length);
} TavrixPortingOps;

/* The live table. Fill entries with TAVRIX_PORTING_SET (safe while other threads call
 * the forwarders); an entry set to null answers as a box without the device again. */
TavrixPortingOps *tavrix_porting_ops(void);
#define TAVRIX_PORTING_SET(field, fn)                                           \
  do {                                                                          \
    __typeof__(tavrix_porting_ops()->field) tavrix_porting_fn_ = (fn);          \
    __atomic_store_n(&tavrix_porting_ops()->field, tavrix_porting_fn_, __ATOMIC_RELEASE); \
  } while (0)
/* Empties every entry and forgets which missing calls were already logged. */
void tavrix_porting_resetOps(void);

/* ---- The forwarders ----------------------------------------------------------------- */

/* System, power, properties, logging */
/* Items of system_set_info by which the SDK hands the simulator its statistics callbacks
 * (the value is the function; null clears it): the memory gatherer's void (*)(int level) and
 * the thread tracker's void (*)(int, int). */
#define TAVRIX_SYSTEM_MEM_GATHER_CALLBACK 213
#define TAVRIX_SYSTEM_THREAD_HELPER_CALLBACK 214
int tavrix_porting_system_get_info(int item, char *buffer, int length);
int tavrix_porting_system_set_info(int item, const void *value, int length);
int tavrix_porting_system_reboot(int delay);
int tavrix_porting_system_standby(int delay);
int tavrix_porting_system_start_app(const char *application);
int tavrix_porting_start_app(const char *application); /* same call, second name */
int tavrix_porting_property_init(void);
int tavrix_porting_property_exit(void);
int tavrix_porting_property_get(const char *key, char *buffer, int length);
int tavrix_porting_property_set(const char *key, const char *value, int length);
/* The porting layer's print; works before the SDK print is set up and after it is closed.
 * Without a platform print the text goes to standard error. */
void tavrix_porting_debug_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void tavrix_porting_debug_vprintf(const char *format, va_list args);
void *tavrix_porting_raw_calloc(size_t count, size_t size);
void tavrix_porting_raw_free(void *block);
int tavrix_porting_is_readable_ptr(const void *pointer);
int tavrix_porting_device_open(void);
void tavrix_porting_device_close(void);
int tavrix_porting_device_set_notify(TavrixDeviceCallback callback, uintptr_t user);

/* Input and front panel */
int tavrix_porting_input_open(void);
int tavrix_porting_input_close(void);
int tavrix_porting_input_register(TavrixInputCallback callback, uintptr_t user);
/* Front-panel controls and their arguments:
 *   1 show a text (const char *), 2 show a clock text (const char *), 3 set a light
 *   (const FrontPanelLight *), 4 the alarm lead (a pointer to a 32-bit count of seconds until
 *   the alarm), 6 read the panel's module name (char *, a buffer of
 *   TAVRIX_FRONT_PANEL_MODULE_SIZE bytes), 7 the automatic power-on delay and 8 the automatic
 *   power-off delay (a pointer to a 32-bit count of seconds from now).
 * 0 when the panel took the control, -1 otherwise. */
#define TAVRIX_FRONT_PANEL_SHOW_TEXT 1
#define TAVRIX_FRONT_PANEL_SHOW_CLOCK 2
#define TAVRIX_FRONT_PANEL_SET_LIGHT 3
#define TAVRIX_FRONT_PANEL_ALARM_LEAD 4
#define TAVRIX_FRONT_PANEL_GET_MODULE 6
#define TAVRIX_FRONT_PANEL_POWER_ON_DELAY 7
#define TAVRIX_FRONT_PANEL_POWER_OFF_DELAY 8
#define TAVRIX_FRONT_PANEL_MODULE_SIZE 128
/* The argument of control 3: one indicator light. */
typedef struct FrontPanelLight {
  int32_t brightness;
  int32_t reserved;  /* 0 */
  int32_t duration;  /* seconds; -1 = steady */
  int32_t color;
  int32_t status;
  int32_t indicator;
  int32_t onTime;    /* milliseconds */
  int32_t offTime;   /* milliseconds */
} FrontPanelLight;
int tavrix_porting_front_panel_ioctl(int op, void *argument);

/* Graphics and OSD */
int tavrix_porting_graphics_initialize(void);
int tavrix_porting_graphics_init(void); /* same call, second name */
void tavrix_porting_graphics_finalize(void);
void tavrix_porting_graphics_exit(void); /* same call, second name */
void *tavrix_porting_graphics_surface_create(int format, int width, int height);
int tavrix_porting_graphics_surface_destroy(void *surface);
int tavrix_porting_graphics_surface_get_info(void *surface, int *format, int *width, int *height,
                                             int *stride);
int tavrix_porting_graphics_surface_lock(void *surface, void **buffer, int *stride);
int tavrix_porting_graphics_surface_unlock(void *surface);
int tavrix_porting_graphics_surface_fill(void *surface, const TavrixFillParam *param);
int tavrix_porting_graphics_surface_blit(void *destination, void *source, const TavrixBlitParam *param);
int tavrix_porting_graphics_sync(void *surface);
int tavrix_porting_graphics_osd_update(int x, int y, int width, int height);
int tavrix_porting_graphics_ioctl(int op, void *argument);

/* Display and video window */
int tavrix_porting_display_init(void);
int tavrix_porting_display_exit(void); /* always 0 */
int tavrix_porting_display_get_num(void);
int tavrix_porting_display_open(int index);
int tavrix_porting_display_close(int display);
int tavrix_porting_display_ioctl(int display, int op, void *argument);
int tavrix_porting_display_open_window(int display); /* 0 is a valid window; -1 failure */
int tavrix_porting_display_close_window(int display, int window);
int tavrix_porting_video_window_ioctl(int display, int window, int op, void *argument);
/* Video window ops; TAVRIX_WIN_SET_LOCATION takes a TavrixVideoWindowLocation. */
#define TAVRIX_WIN_SET_VISABLE 1
#define TAVRIX_WIN_SET_ASPECT_RATIO 2
#define TAVRIX_WIN_SET_LOCATION 3
#define TAVRIX_WIN_SET_TRANSPARENT 4
#define TAVRIX_WIN_GET_INFO 5
#define TAVRIX_WIN_SET_Z_ORDER 6
/* The video picture's place on the screen, in screen pixels (all zero: the whole screen). */
typedef struct TavrixVideoWindowLocation {
  int32_t x, y, width, height;
} TavrixVideoWindowLocation;

/* Video decoder, audio decoder, audio output */
/* The decoder parameters an IP service's videoParams and audioParams point at, filled by the
 * local player's media library from its stream records and handed to the decoders'
 * "ConfigParams" control (video 15, audio 16); the pointer is valid only during that call.
 * stream_type: 3 transport-stream data, 4 elementary-stream blocks. */
#define TAVRIX_DEC_PRIVATE_SIZE 512

typedef struct TAVRIX_VDEC_PARAM {
  int32_t valid;
  int32_t video_pid;
  int32_t codec_id; /* 0 MPEG-1, 1 MPEG-2, 2 H.264, 3 AVS, 4 WMV, 5 MPEG-4, 6 VC-1, 7 Video Codec 1,
                       8 DivX, 9 H.263, 10 Sorenson H.263, 11-14 RealVideo 1-4, 15-17 VP6, 18 MJPEG,
                       20 none */
  int32_t frame_rate; /* frame-rate code */
  int32_t width;
  int32_t height;
  int32_t private_len; /* bytes of private_data in use, at most TAVRIX_DEC_PRIVATE_SIZE */
  uint8_t private_data[TAVRIX_DEC_PRIVATE_SIZE];
  int32_t stream_type;
} TAVRIX_VDEC_PARAM;

typedef struct TAVRIX_ADEC_PARAM {
  int32_t valid;
  int32_t audio_pid;
  int32_t codec_id; /* 3 MPEG audio, 4 MP3, 6 enhanced AC-3, 7 WMA Pro, 8 WMA, 9 DTS, 10 DTS-HD,
                       11 LPCM DVD, 12 LPCM HD, 13 LPCM Blu-ray, 14 PCM, 15 AAC, 17 AAC+, 48-52,
                       64 Vorbis, 129 AC-3, 131 TrueHD, 132 none */
  uint16_t channelcount;
  uint16_t samplesize;
  int32_t samplerate; /* Hz */
  int32_t profile;
  int32_t private_len;
  uint8_t private_data[TAVRIX_DEC_PRIVATE_SIZE];
  int32_t stream_type;
} TAVRIX_ADEC_PARAM;

/* Decoder ops of the named kind (the others are numbered only). */
#define TAVRIX_VDEC_SET_SOURCE 1
#define TAVRIX_VDEC_START 2
#define TAVRIX_VDEC_STOP 3 /* argument TAVRIX_VDEC_LAST_FRAME or TAVRIX_VDEC_BLANK */
#define TAVRIX_VDEC_PAUSE 4
#define TAVRIX_VDEC_SYNCHRONIZE 7
#define TAVRIX_VDEC_SET_STREAM_TYPE 11
#define TAVRIX_VDEC_GET_DEC_STATUS 18
#define TAVRIX_VDEC_SET_CODEC_TYPE 20
#define TAVRIX_VDEC_GET_CODEC_SUPPORT 23
#define TAVRIX_VDEC_GET_3D_FORMAT 24
#define TAVRIX_VDEC_SET_3D_FORMAT 25
#define TAVRIX_VDEC_SET_FRAMERATE 26
#define TAVRIX_VDEC_LAST_FRAME 0
#define TAVRIX_VDEC_BLANK 1
#define TAVRIX_ADEC_SET_SOURCE 1
#define TAVRIX_ADEC_START 2
#define TAVRIX_ADEC_STOP 3
#define TAVRIX_ADEC_SET_SYNC_OFFSET 13
#define TAVRIX_VDEC_SET_CONFIG_PARAMS 15
#define TAVRIX_ADEC_SET_CONFIG_PARAMS 16
#define TAVRIX_ADEC_SET_CODEC_TYPE 19
#define TAVRIX_ADEC_GET_CODEC_SUPPORT 22
/* Audio output op 2: the volume, 0-100, as the argument's value. */
#define TAVRIX_AOUT_SET_VOLUME 2
int tavrix_porting_vdec_init(void);
void tavrix_porting_vdec_exit(void);
int tavrix_porting_vdec_get_num(void);
int tavrix_porting_vdec_open(int index);
int tavrix_porting_vdec_close(int decoder);
int tavrix_porting_vdec_ioctl(int decoder, int op, void *argument);
int tavrix_porting_vdec_push(int decoder, const TavrixDataRecord *record);
int tavrix_porting_adec_init(void);
void tavrix_porting_adec_exit(void);
int tavrix_porting_adec_get_num(void);
int tavrix_porting_adec_get_info(int index, void *out);
int tavrix_porting_adec_open(int index);
int tavrix_porting_adec_close(int decoder);
int tavrix_porting_adec_ioctl(int decoder, int op, void *argument);
int tavrix_porting_adec_push(int decoder, const TavrixDataRecord *record);
int tavrix_porting_aout_init(void);
int tavrix_porting_aout_exit(void); /* always 0 */
int tavrix_porting_aout_get_num(void);
int tavrix_porting_aout_open(int index); /* 0 is a valid handle; -1 failure */
int tavrix_porting_aout_close(int output);
int tavrix_porting_aout_ioctl(int output, int op, void *argument);

/* PCM mixers and microphones (handles are index + 1; 0 = failure) */
int tavrix_porting_audio_mixer_init(void); /* 1 success, 0 failure */
void tavrix_porting_audio_mixer_exit(void);
int tavrix_porting_audio_mixer_get_num(void);
int tavrix_porting_audio_mixer_get_info(int index, int *out3);
int tavrix_porting_audio_mixer_open(int index, int unused);
int tavrix_porting_audio_mixer_close(int handle);
int tavrix_porting_audio_mixer_ioctl(int handle, int op, void *argument);
int tavrix_porting_audio_mixer_push(int handle, const TavrixMixerPush *request);
int tavrix_porting_mic_init(void); /* 1 success, 0 failure */
void tavrix_porting_mic_exit(void);
int tavrix_porting_mic_get_num(void);
int tavrix_porting_mic_get_info(int index, int *out3);
int tavrix_porting_mic_open(int index);
int tavrix_porting_mic_close(int handle);
int tavrix_porting_mic_read(int handle, void *buffer, int length);
int tavrix_porting_mic_ioctl(int handle, int op, void *argument);
/* Capture controls (op of tavrix_porting_mic_ioctl). */
#define TAVRIX_MIC_START 1
#define TAVRIX_MIC_STOP 2
#define TAVRIX_MIC_CLEAR_BUFFER 3 /* drops the captured bytes not yet read */
#define TAVRIX_MIC_SET_PARAM 4    /* the format record: reserved, rate, channels, bits, ... */

/* Demultiplexer, channels, section filters (1-based handles; 0 = none) */
#define TAVRIX_DEMUX_SET_SOURCE 1
#define TAVRIX_DEMUX_SOURCE_DEVICE 16
#define TAVRIX_DEMUX_SOURCE_HOST 32
/* Op 2: the filters the demultiplexer may still create (argument unused); 0 tells a
 * filter_create that failed because the demultiplexer holds all it may hold. */
#define TAVRIX_DEMUX_GET_FILTER_ROOM 2
int tavrix_porting_demux_init(void);
void tavrix_porting_demux_exit(void);
int tavrix_porting_demux_get_num(void);
int tavrix_porting_demux_open(int index);
int tavrix_porting_demux_close(int demux);
int tavrix_porting_demux_register(TavrixDemuxCallback callback, uintptr_t user);
int tavrix_porting_demux_ioctl(int demux, int op, void *argument);
int tavrix_porting_demux_push(int demux, const TavrixDataRecord *record); /* length taken, or 0 */
int tavrix_porting_demux_channel_create(int demux, int bufferSize, int type);
int tavrix_porting_demux_channel_destroy(int demux, int channel);
int tavrix_porting_demux_channel_set_pid(int demux, int channel, int pid);
int tavrix_porting_demux_channel_start(int demux, int channel);
int tavrix_porting_demux_channel_stop(int demux, int channel);
int tavrix_porting_demux_filter_create(int demux, int channel);
int tavrix_porting_demux_filter_destroy(int demux, int channel, int filter);
int tavrix_porting_demux_filter_set(int demux, int channel, int filter, int depth,
                                    const uint8_t *value, const uint8_t *mask,
                                    const uint8_t *exclusion);
int tavrix_porting_demux_filter_enable(int demux, int channel, int filter);
int tavrix_porting_demux_filter_disable(int demux, int channel, int filter);

/* Descrambler */
int uvo_descrambler_init(void);
int uvo_descrambler_exit(void); /* always 0 */
int uvo_descrambler_allocate(int kind); /* handle, or 0 when none */
int uvo_descrambler_free(int descrambler);
int uvo_descrambler_set_pid(int descrambler, int pid);
int uvo_descrambler_set_key0(int descrambler, const uint8_t *controlWord, int length);
int uvo_descrambler_set_key1(int descrambler, const uint8_t *controlWord, int length);

/* Tuner (ids are index + 1; status 1 locked, 2 locking, other not locked) */
int tavrix_porting_tuner_init(void);
void tavrix_porting_tuner_exit(void);
int tavrix_porting_tuner_get_num(void);
int tavrix_porting_tuner_get_info(int index, TavrixTunerInfo *out);
int tavrix_porting_tuner_open(int index);
int tavrix_porting_tuner_close(int id);
int tavrix_porting_tuner_lock(int id, const TavrixTunerDelivery *delivery);
int tavrix_porting_tuner_get_status(int id);

/* NVRAM. The burn's mode: 0 and 1 program the range; TAVRIX_NVRAM_BURN_REPLACE erases the
 * range and programs it as one step, so that it holds either its old or its new bytes (a flash
 * port erases, then programs). */
#define TAVRIX_NVRAM_BURN_PROGRAM 1
#define TAVRIX_NVRAM_BURN_REPLACE 2
int tavrix_porting_nvram_info(void **base, int *sectionCount, int *sectionSize, int kind);
int tavrix_porting_nvram_read(void *address, void *buffer, int length);
int tavrix_porting_nvram_burn(void *address, const void *data, int length, int mode);
int tavrix_porting_nvram_erase(void *address, int length); /* 1 erased, 0 outside, -1 no NVRAM */
int tavrix_porting_nvram_status(void *address, int size);   /* 1 finished, -1 no NVRAM */

/* Smart card (open: 1 no card, 0 or above 1 card present, negative error) */
int tavrix_porting_smartcard_open(int slot);
int tavrix_porting_smartcard_close(int slot);
int tavrix_porting_smartcard_reset(int slot, uint8_t *atr);
int tavrix_porting_smartcard_transfer(int slot, const uint8_t *command, int commandLength,
                                      uint8_t *reply, int *replyLength, uint16_t *statusWord);
int tavrix_porting_smartcard_set_notify(TavrixSmartcardCallback callback, uintptr_t context);

/* Storage. Requests: */
#define TAVRIX_STORAGE_GET_DEV_NUM 1      /* out int: disks present */
#define TAVRIX_STORAGE_GET_LOGICDEV_NUM 2 /* in/out int: disk index -> its logical devices */
#define TAVRIX_STORAGE_GET_DEV_INFO 3     /* record: index and subidx in, the rest out */
#define TAVRIX_STORAGE_FORMAT 4           /* record: its path's first character names the volume */
#define TAVRIX_STORAGE_REMOVE_DEV 5       /* int: disk index */
#define TAVRIX_STORAGE_PARTITION_CREATE 6
#define TAVRIX_STORAGE_PARTITION_DELETE 7
#define TAVRIX_STORAGE_CANCEL_FORMAT 8
#define TAVRIX_STORAGE_FORMAT_PROGRESS 9
#define TAVRIX_STORAGE_PARTITION_SUBMIT 10 /* the disk index itself, not a pointer */
/* Device notifications (event, p1, p2): 1 inserted (disk), 2 mounted (disk, logical devices),
 * 3 removed (disk); partition events with p1 = disk x 65536 + subidx. */
#define TAVRIX_STORAGE_DEVICE_INSERT 1
#define TAVRIX_STORAGE_DEVICE_MOUNTED 2
#define TAVRIX_STORAGE_DEVICE_REMOVED 3
#define TAVRIX_STORAGE_EVENT_FORMAT_START 6020
#define TAVRIX_STORAGE_EVENT_FORMAT_SUCCESS 6021
#define TAVRIX_STORAGE_EVENT_FORMAT_FAILED 6022
int tavrix_porting_storage_ioctl(int request, void *argument);

/* Network and cable modem */
int tavrix_porting_network_init(void);
void tavrix_porting_network_exit(void);
int tavrix_porting_network_get_device_num(void);
int tavrix_porting_network_ioctl(int device, int op, void *argument);
int tavrix_porting_network_set_notify(TavrixNetworkCallback callback, uintptr_t user);
int tavrix_porting_network_reserved1(void);
int tavrix_porting_network_reserved2(void);
int tavrix_porting_cm_get_property(int propertyClass, int property, void *out);
int tavrix_porting_cable_modem_ioctl(int device, int op, void *argument);

/* Upgrade (check: 0 not newer, 1 manual, 2 forced, 3 and 4 further verdicts, -1 bad data
 * or no upgrade service; start: 0 accepted) */
int tavrix_upgrade_check(const void *data, int length);
int tavrix_upgrade_start(const void *data, int length);

#ifdef __cplusplus
}
#endif

#endif
