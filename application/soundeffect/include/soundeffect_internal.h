/* The sound-effect module's parts, for its own sources and tests: the configuration, the key
 * map, the sound player with its kinds, and the module record with its queue. */
#ifndef SOUNDEFFECT_INTERNAL_H
#define SOUNDEFFECT_INTERNAL_H

#include "soundeffect_api.h"
#include "mc_wave.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Configuration ("soundEffect.xml") ---------------------------------------------- */

/* Play-control codes. */
#define SE_PLAYCONTROL_PLAY 2
#define SE_PLAYCONTROL_STOP 709
#define SE_PLAYCONTROL_DEFAULT 255

/* Entry kinds. */
#define SE_CONFIG_UNKNOWN 0
#define SE_CONFIG_DEFAULT_PATH 1
#define SE_CONFIG_PROCESS 2
#define SE_CONFIG_EVENT_GROUP 3

typedef struct SoundEffectConfig SoundEffectConfig;

/* A copy of one entry's values (texts stay owned by the configuration). */
typedef struct SoundEffectConfigItem {
  int kind;
  int pathCount;
  const char *const *paths;
  const char *name;
  int keywordId;
  int paramCount;
  const int *params;
  const char *soundUrl;
  int volumeRate;
  int playControl;
  int playTimes;
  int closed;
} SoundEffectConfigItem;

#define SE_CONFIG_FILE "soundEffect.xml"

/* Created empty, then "soundEffect.xml" loaded. */
SoundEffectConfig *seConfigMgr_create(void);
/* Created empty without reading any file. */
SoundEffectConfig *seConfigMgr_createEmpty(void);
void seConfigMgr_destroy(SoundEffectConfig *config);
int seConfigMgr_load(SoundEffectConfig *config, const char *path);
/* Parses bytes held in memory: 0, or -1 when the parser stopped on an error. */
int seConfigMgr_parse(SoundEffectConfig *config, const char *bytes, int length);
int seConfigMgr_getDefaultPath(const SoundEffectConfig *config, char *buffer, int size);
int seConfigMgr_find(const SoundEffectConfig *config, const void *name, int value, int mode, const char **url,
                     int *volume, int *times, int *control);
int seConfigMgr_keywordId(const char *text, int length);
int seConfigMgr_parseLength(const char *text, int *result);
int seConfigMgr_count(const SoundEffectConfig *config);
/* 1 and the entry's values, or 0 for an index out of range. */
int seConfigMgr_item(const SoundEffectConfig *config, int index, SoundEffectConfigItem *out);

/* ---- Key map --------------------------------------------------------------------------- */

typedef struct SoundKeyItem {
  uintptr_t owner;
  int group;
  int key;
  int soundId;
} SoundKeyItem;

int seKeymgr_create(void);
int seKeymgr_destroy(void);
int seKeymgr_findItem(uintptr_t owner, int group, int key, int *position);
int seKeymgr_insertItem(uintptr_t owner, int group, int key, int soundId);
int seKeymgr_lookForKey(uintptr_t owner, int group, int key);
int seKeymgr_deleteItem(uintptr_t owner, int group, int key, int *soundId);
int seKeymgr_deleteItemByKey(int soundId);
int seKeymgr_releaseOnEnd(int soundId, int status);
/* The map's size, capacity and a copy of item i (tests, logs): -1 without a map. */
int seKeymgr_count(void);
int seKeymgr_capacity(void);
int seKeymgr_itemAt(int index, SoundKeyItem *out);

/* ---- Sound player ------------------------------------------------------------------------ */

typedef struct SePlayer SePlayer;
typedef struct SeItem SeItem;
typedef int (*SeItemNotify)(SeItem *item, int kind, int p1, int p2);

/* URL kinds. */
#define SE_URL_FILE 1
#define SE_URL_UI 2
#define SE_URL_HTTP 4
#define SE_URL_IAMP 5
#define SE_URL_PSF 6
#define SE_URL_DVB 7
#define SE_URL_KINDS 8

/* The operations of one kind of sound object. */
typedef struct SePlayerOps {
  void *(*open)(void *client, const char *url, int urlKind, int fileType, SeItem *item, SeItemNotify notify);
  void (*close)(void *object);
  int (*play)(void *object);
  int (*stop)(void *object);
  int (*pause)(void *object);
  int (*resume)(void *object);
  int (*getVolume)(void *object);
  int (*setVolume)(void *object, int volume);
  int (*setMp3Flag)(void *object, int flag);
  int (*fade)(void *object, int mode, int duration, int beginVolume, int endVolume);
  int (*setTimes)(void *object, int count, int add);
} SePlayerOps;

/* The kind table: the operations that serve a URL kind (null: such URLs open nothing).
 * Returns the operations it replaced. */
const SePlayerOps *sePlayer_setKindOps(int urlKind, const SePlayerOps *ops);

/* se_combine_meta_path with the page's default sound path given (null or "" for none). */
char *se_combine_path(char *buffer, int size, const char *path, const char *base);
/* The URL kind of a URL's prefix (case ignored), 0 for none. */
int se_url_kind(const char *url);
int se_parse_url(const char *url, const SePlayerOps **ops, int *urlKind, int *fileType);

SePlayer *sePlayer_create(void);
void sePlayer_destroy(SePlayer *player);
int sePlayer_open(SePlayer *player, int id, const char *url);
int sePlayer_close(SePlayer *player, int id);
int sePlayer_startPlay(SePlayer *player, int id, int volume, int times, int mp3Flag, SeUserNotify notify);
int sePlayer_stopPlay(SePlayer *player, int id);
int sePlayer_stopUrlPlay(SePlayer *player, const char *url);
int sePlayer_stopAll(SePlayer *player);
int sePlayer_pause(SePlayer *player, int id);
int sePlayer_pauseUrl(SePlayer *player, const char *url);
int sePlayer_pauseAll(SePlayer *player);
int sePlayer_resume(SePlayer *player, int id);
int sePlayer_resumeUrl(SePlayer *player, const char *url);
int sePlayer_resumeAll(SePlayer *player);
int sePlayer_setVolume(SePlayer *player, int id, int volume);
int sePlayer_setUrlVolume(SePlayer *player, const char *url, int volume);
int sePlayer_getUrlVolume(SePlayer *player, const char *url);
int sePlayer_setPlayTimes(SePlayer *player, int id, int count, int add);
int sePlayer_setUrlPlayTimes(SePlayer *player, const char *url, int count, int add);
int sePlayer_setFadeVolume(SePlayer *player, int id, int mode, int duration, int beginVolume, int endVolume);
int sePlayer_setURLFadeVolume(SePlayer *player, const char *url, int mode, int duration, int beginVolume,
                              int endVolume);
int sePlayer_setMixServer(SePlayer *player, uint32_t ip, int port);
int sePlayer_setMixDomain(SePlayer *player, const char *name);
int sePlayer_connectMixServer(SePlayer *player);
int sePlayer_disconnectMixServer(SePlayer *player);
int sePlayer_notify(SePlayer *player, SeItem *item, int kind, int p1, int p2);

/* An item's notify, the procedure each sound object reports through. */
int seItem_notify(SeItem *item, int kind, int p1, int p2);
/* Item fields a kind may read. */
int seItem_soundId(const SeItem *item);
int seItem_status(const SeItem *item);
/* The status of the first item with the id (-1 when none) and the paused count. */
int sePlayer_statusOf(const SePlayer *player, int id);
int sePlayer_itemCount(const SePlayer *player);
int sePlayer_pausedCount(const SePlayer *player);

/* ---- Wave sounds, their decoders and sources --------------------------------------------- */

/* What the WAVE header tells: the "data" chunk's size, the rate, the sample size and the
 * channel code (8 for two channels, 1 otherwise). */
typedef struct SeWaveHeadInfo {
  uint32_t dataSize;
  uint32_t sampleRate;
  int bitsPerSample;
  int channelCode;
} SeWaveHeadInfo;

/* The offset of the first PCM byte of a WAVE file's first `length` bytes and its header
 * information, or -1 (logged) for bytes that are not a PCM WAVE header with a "data" chunk. */
int seDecoder_getWaveHeadInfo(const uint8_t *bytes, int length, SeWaveHeadInfo *info);

/* A source's readiness report to its owner: ok 1 data ready, 0 failed. */
typedef void (*SeSourceReady)(void *owner, int ok);

/* Seek origins. */
#define SE_SEEK_DATA 0
#define SE_SEEK_CURRENT 1
#define SE_SEEK_END 2

/* Where a sound's bytes come from. read gives the bytes read (0 at the end of the data), seek
 * 1 done or 0 refused, getInfo 1 when it filled the format from the WAVE header. */
typedef struct SeSourceOps {
  void *(*open)(const char *url, void *owner, SeSourceReady ready);
  void (*close)(void *source);
  int (*read)(void *source, void *buffer, int length);
  int (*seek)(void *source, int offset, int origin);
  int (*getInfo)(void *source, McWaveFormat *format);
  int (*start)(void *source);
} SeSourceOps;

/* The file ("file:///", through the storage file layer), resource ("ui://") and HTTP
 * ("http://") sources. */
const SeSourceOps *seSource_fileOps(void);
const SeSourceOps *seSource_resOps(void);
const SeSourceOps *seSource_httpOps(void);

/* The HTTP source's download notices (the transport's notify). -1 for a foreign session. */
struct TransportSession;
int seStreamHttp_notify(void *source, struct TransportSession *session, int code, uintptr_t p1, uintptr_t p2);
/* Most bytes an HTTP sound may download. */
#define SE_HTTP_MAX_BYTES (16 * 1024 * 1024)

/* A decoder: PCM (file types 1 and 2) or MP3 (4). Its owner's procedures: write gives the
 * bytes taken (-1 refused), read the bytes read (-1 at the end), end is told when the data
 * ran out. */
typedef struct SeDecoder SeDecoder;
typedef int (*SeDecoderWrite)(void *owner, const void *buffer, int length);
typedef int (*SeDecoderRead)(void *owner, void *buffer, int length);
typedef void (*SeDecoderEnd)(void *owner);
SeDecoder *seDecoder_create(void *owner, SeDecoderWrite write, SeDecoderRead read, SeDecoderEnd end, int fileType);
void seDecoder_free(SeDecoder *decoder);
int seDecoder_open(SeDecoder *decoder);
int seDecoder_close(SeDecoder *decoder);
/* Decodes into buffer (at most length bytes) and writes it to the owner. */
int seDecoder_decode(SeDecoder *decoder, void *buffer, int length);
/* 1 and the decoded format, or 0 for a decoder that does not tell one (PCM). */
int seDecoder_getFormat(SeDecoder *decoder, McWaveFormat *format);
int seDecoder_isOpen(const SeDecoder *decoder);
/* The MP3 decoder's events come on the player's threads: with a sink set they are handed to
 * it (which brings them to the owner's thread for seDecoder_handleEvent). */
typedef void (*SeDecoderEventSink)(void *owner, int code);
void seDecoder_setEventSink(SeDecoder *decoder, SeDecoderEventSink sink);
/* The audio decoder's notification: 1 prepared, 2 connect failed, 3 playing, 4 play failed,
 * 5 end of data, 6 the PCM format (data points to it). */
int seDecoder_onAudioEvent(void *decoder, int code, void *data);
int seDecoder_handleEvent(SeDecoder *decoder, int code);

/* The wave sound's operations (URL kinds 1 to 4). */
const SePlayerOps *seWave_ops(void);
/* The mixing-audio sound's operations (URL kind 5: "iamp://", "igmp://"). */
const SePlayerOps *seIamp_ops(void);
/* The wave sound's state (tests, logs): 2 idle, 3 waiting for its source, 4 playing, 1
 * stopping, 5 pausing, 6 paused; -1 for none. */
int seWave_state(const void *wave);
/* Bytes written into the sound's ring and not yet played (tests, benchmarks); -1 for none. */
int seWave_filled(void *wave);

/* ---- Module record and queue ---------------------------------------------------------- */

typedef struct SeMessage {
  int type;
  char *text;
  int a1, a2, a3, a4;
  uintptr_t a5;
  struct SeMessage *next;
} SeMessage;

#define SE_MSG_STOP 1
#define SE_MSG_EXEC 2
#define SE_MSG_URL_VOLUME 3

typedef struct SoundeffectModule SoundeffectModule;

SoundeffectModule *Soundeffect_getInstance(void);
int Soundeffect_addMsg(SoundeffectModule *module, SeMessage *message);
int Soundeffect_proc(uintptr_t module, int code, uintptr_t p1, uintptr_t p2);
void Soundeffect_dispatch(SoundeffectModule *module, const SeMessage *message);
int Soundeffect_register(SoundeffectModule *module);
int Soundeffect_unregister(SoundeffectModule *module);
/* The player and configuration the module thread made (null before start and after stop). */
SePlayer *Soundeffect_player(void);
const SoundEffectConfig *Soundeffect_config(void);
/* Wake-up posts made by Soundeffect_addMsg since initialisation (tests, logs). */
int Soundeffect_wakeCount(void);
/* Sets the last id handed out (tests). */
void Soundeffect_setLastSoundId(int id);
/* Runs fn(arg) on the module thread and waits for it; 0 when the thread does not run. */
int Soundeffect_runOnThread(void (*fn)(void *), void *arg);

#ifdef __cplusplus
}
#endif

#endif
