/* The AV manager: the one module through which the rest of the system reaches the video
 * display, the video windows, the decoders, the audio output and the demux channels that
 * feed them. Other modules look its table up by the name "avmgr" and call its slots.
 *
 * The manager owns a table of video windows and hands out sample ids (window ids); the main
 * window (sample 1) is played by a DVB player, small-media windows by a small-media player,
 * and player windows (type 4) stand for a player outside the manager.
 *
 * Threads: the slots run on the callers' threads. The manager's lock "AVMR" (a counting
 * semaphore of count 1) serialises window creation and closing, device release and every
 * service open, close, start, stop and select; the controls (display, window, AV) take no
 * "AVMR". Window entries never move once made, and a player is freed only when no control
 * is using it (the controls hold a reader count on the window while they call its player),
 * so the unlocked controls never touch freed memory. */
#ifndef AVMGR_H
#define AVMGR_H

#include "avmgr_dvb.h"
#include "avmgr_minimedia.h"
#include "avmgr_types.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AVManager AVManager;

/* The module-wide handle record: the manager, two words always 0, the event entry. Empty
 * before AVManager_initialize and after AVManager_finalize. */
typedef struct AvmgrHandle {
  AVManager *handle;
  uintptr_t reserved1;
  uintptr_t reserved2;
  int (*event)(void *manager, int code, uintptr_t p1, uintptr_t p2);
} AvmgrHandle;

/* The "avmgr" table: exactly 11 slots, in this order. */
typedef struct AvmgrInterface {
  AVManager *(*getHandle)(void);
  int (*getSample)(AVManager *manager, int windowType);
  int (*createWindow)(AVManager *manager, int windowType, uintptr_t ignored, void *user, AvmCallback callback);
  int (*open)(int sample, int kind, void *record);
  int (*close)(int sample, int kind, int audio, int video, int pcr);
  int (*releaseDevice)(AVManager *manager);
  int (*ioctl)(int sample, int code, uintptr_t argument);
  int (*windowCtl)(int sample, int code, uintptr_t argument);
  int (*displayCtl)(uintptr_t ignored, int code, uintptr_t argument);
  int (*closeSample)(AVManager *manager, int sample);
  int (*ipServicePlay)(int sample, int kind, const AvmIpDataRecord *data, int streamKind);
} AvmgrInterface;

/* A window's command entry (the player's AVMDVB_ioctrl or AVMMiniMedia_ioctrl). */
typedef int (*AvmControlFn)(void *context, int code, uintptr_t argument);

/* Window flags. */
enum {
  AVMWIN_USE = 1u << 0,
  AVMWIN_FULL_SCREEN = 1u << 1,
  AVMWIN_RUNNING = 1u << 2,
  AVMWIN_PLAYER_PLAYING = 1u << 3,
  AVMWIN_AUDIO_LEVEL_VALID = 1u << 4,
  AVMWIN_VISIBLE = 1u << 5
};

/* Manager flags. */
enum {
  AVM_DISPLAY_DEFAULTS = 1u << 0,
  AVM_DISPLAY_ENABLED = 1u << 1,
  AVM_SOURCE_ENABLED = 1u << 2,
  AVM_NO_LOCK = 1u << 3,
  AVM_MUTE = 1u << 4
};

/* One window of the table. Entries are allocated one by one and never move. */
typedef struct AVMwindow {
  int32_t id; /* the sample id; -1 when free */
  int32_t window; /* porting video window (0 when none) */
  int32_t location[4];
  int32_t defaultLocation[4];
  AvmWindowInfo info;
  uint8_t transparency;
  uint8_t aspectRatio;
  int32_t serviceplayType;
  void *player;
  void *controlContext;
  AvmControlFn control;
  void *user;
  AvmCallback callback;
  int32_t audioCodecType, videoCodecType;
  float audioMiniVol, audioPerStep, levelFactor, volumeFactor;
  int32_t audioLevel;
  uint8_t volume, balance, audioMode;
  uint32_t wndType;
  uint32_t flags;
  /* Controls using the window's player right now (see the header comment). */
  int32_t users;
} AVMwindow;

/* Module hooks (control's lists). Each answers 1. */
int AVManager_initialize(void);
int AVManager_start(void);
int AVManager_finalize(void);

/* The table slots. */
AVManager *AVManager_getHandle(void);
int AVManager_getSample(AVManager *manager, int windowType);
int AVManager_createWindow(AVManager *manager, int windowType, uintptr_t ignored, void *user, AvmCallback callback);
int AVManager_open(int sample, int kind, void *record);
int AVManager_close(int sample, int kind, int audio, int video, int pcr);
int AVManager_releaseDevice(AVManager *manager);
int AVManager_ioctl(int sample, int code, uintptr_t argument);
int AVManager_windowCtl(int sample, int code, uintptr_t argument);
int AVManager_displayCtl(uintptr_t ignored, int code, uintptr_t argument);
int AVManager_closeSample(AVManager *manager, int sample);
int AVManager_ipServicePlay(int sample, int kind, const AvmIpDataRecord *data, int streamKind);

/* The table registered under "avmgr". */
const AvmgrInterface *AVManager_interface(void);

/* The manager itself. */
int AVManager_new(uintptr_t creator, AvmgrHandle *handle);
int AVManager_new0(AVManager *manager);
int AVManager_delete(AVManager *manager);

/* Source operations (the kinds of AVManager_open and AVManager_close). */
int AVManager_dvbServiceOpen(int sample, ServicePlay *service);
int AVManager_dvbServiceClose(int sample, int audio, int video, int pcr);
int AVManager_ipServiceOpen(int sample, const AvmIpServiceRecord *record);
int AVManager_ipServiceClose(int sample, int audio, int video, int pcr);
int AVManager_startAV(int sample, int audioPid, int audioType, int videoPid, int videoType, int pcrPid);
int AVManager_stopAV(int sample, int audio, int video, int pcr);
int AVManager_selectVideo(int sample, int pid, int type);
int AVManager_selectAudio(int sample, int pid, int type);
int AVManager_updateAV(int sample, int audioPid, int audioType, int videoPid, int videoType, int pcrPid);

/* Player windows. */
int AVManager_createPlayer(AVManager *manager, int sample, uintptr_t word);
int AVManager_destroyPlayer(AVManager *manager, int sample);
int AVManager_playerCtrl(int sample, int code, uintptr_t argument);

/* Controls and volume rules. */
int AVManager_playerIoCtl(AVManager *manager, int area, int code, uintptr_t argument);
int AVManager_getAudioValue(AVManager *manager, int windowId, int volume);
int AVManager_setAudioBalance(AVManager *manager, int maxVolume, int stepDb, int levelArea, int levelDb);
int AVManager_setAudioBalanceByOperator(AVManager *manager);

/* Replaces the operator read from the configuration at creation and applies its balance to
 * the main window (a configuration change, and tests). */
void AVManager_setOperator(AVManager *manager, int operatorCode);

/* Read-only views for tests and diagnostics. */
int AVManager_operator(AVManager *manager);
uint32_t AVManager_flags(AVManager *manager);
uint32_t AVManager_frameFlags(AVManager *manager);
int AVManager_mediaCount(AVManager *manager);
int AVManager_capacity(AVManager *manager);
uintptr_t AVManager_display(AVManager *manager);
/* The window of a sample (valid id, in use), or null. The entry stays valid while the
 * manager lives; its fields may change under the manager's lock. */
AVMwindow *AVManager_window(AVManager *manager, int sample);

/* The "graphics" display device: its query (the table is copied only for the name
 * "graphics", in any letter case; answers 0 either way) and its registration. */
int AVManager_queryGraphicsDevice(const char *name, void *table);

#ifdef __cplusplus
}
#endif

#endif
