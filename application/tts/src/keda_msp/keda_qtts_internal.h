// The text-to-speech engine's record, its voices and its parameters, for the engine's own files
// and tests.
#ifndef KEDA_QTTS_INTERNAL_H
#define KEDA_QTTS_INTERNAL_H

#include <cstdint>
#include <string>

#include "mc_file.h"
#include "mc_thread.h"
#include "mc_wave.h"
#include "speech_module.h"

#define TTS_MAIN_TAG "[TTS][KEDA][MSP][MAIN]"
#define TTS_TASK_TAG "[TTS][KEDA][MSP][TASK]"

constexpr int kTtsRoleMax = 18;

// Holds an SDK mutex for a scope.
class TtsHold {
 public:
  explicit TtsHold(McMutex *mutex) : mutex_(mutex) { McMutex_lock(mutex_); }
  ~TtsHold() { McMutex_unlock(mutex_); }
  TtsHold(const TtsHold &) = delete;
  TtsHold &operator=(const TtsHold &) = delete;

 private:
  McMutex *mutex_;
};

enum TtsState { TTS_STATE_UNREADY = 0, TTS_STATE_READY = 1, TTS_STATE_PLAY = 2, TTS_STATE_PAUSE = 3, TTS_STATE_STOP = 4 };

// Sex types of the voice table.
enum TtsSex { TTS_SEX_FEMALE = 0, TTS_SEX_MALE = 1, TTS_SEX_BOY = 2, TTS_SEX_GIRL = 3, TTS_SEX_OLDMAN = 4 };

// One voice of the engine's list; also the element of the array handed out for "roles".
struct TtsRole {
  uint16_t id;
  int8_t sex;
  char name[16];
  char languages[32];
  int index;  // position in the list; filled only by the current-voice query
};

// A row of the built-in voice table and the espeak-ng voice that speaks it here.
struct TtsVoiceRow {
  uint16_t id;
  const char *engine;
  const char *voice;
  int sex;
  const char *language;
  const char *espeakVoice;  // espeak-ng voice and variant ("cmn+f2")
};

// The 18 rows, in id order.
extern const TtsVoiceRow kTtsVoices[kTtsRoleMax];

// A ring of 6 (event, param) slots: empty when head equals tail, full when tail + 1 equals head
// (modulo 6), so it holds at most 5 entries.
constexpr int kTtsQueueSlots = 6;
struct TtsEventQueue {
  int event[kTtsQueueSlots];
  int param[kTtsQueueSlots];
  int capacity;
  int head, tail;
};

// Commands for the engine's thread and notifications for the engine's loop handler.
enum TtsCommand { TTS_CMD_LOGIN = 1, TTS_CMD_FILL = 2, TTS_CMD_PLAY = 3, TTS_CMD_PAUSE = 4, TTS_CMD_STOP = 5, TTS_CMD_QUIT = 6 };
enum TtsNotify {
  TTS_NOTIFY_TEXT_TAKEN = 0,
  TTS_NOTIFY_PLAY_OVER = 1,
  TTS_NOTIFY_PLAYING = 2,
  TTS_NOTIFY_PAUSED = 3,
  TTS_NOTIFY_STOPPED = 4
};
constexpr int kTtsNotifyMessage = 0x7989;
constexpr unsigned kTtsPcmBufferSize = 65536;

// The engine record, one per module record, zero-filled at create. Locks: stateLock, textLock,
// waveLock (pcmLock only inside it), queueLock, waitLock.
struct KedaTtsEngine {
  int loopId, handlerId;
  int state;  // TtsState
  McMutex stateLock;
  char *textBuffer;
  int textCapacity, textLength;
  int textInUse;
  McMutex textLock;
  McWaveSound sound;
  McWaveTrack track;
  McWaveFormat format;
  int running, paused, playOver;
  unsigned ringSize, writePos, quarter, filled;
  int stopTriggerPos;
  McMutex waveLock;
  McThread thread;
  int alive, waiting;
  McCondv wake;
  McMutex waitLock;
  uint8_t *pcmBuffer;
  unsigned pcmLength;
  McMutex pcmLock;
  McFile captureFile;
  int16_t roleId, speed, volume, codepage, bgmusic;
  void *owner;
  void (*completion)(void *owner, int kind);
  McMutex queueLock;
  TtsEventQueue commandQueue, notifyQueue;
  int roleCount;
  TtsRole *roles[kTtsRoleMax];
  const SpeechControlTable *control;
  const char *session;
  int synth_status;
  int stage;  // 0 none, 1 logged in, 2 session begun, 3 text put, 4 all fetched, 5 ended, 6 logged out
  int stopTriggerRequest;
  char serverUrl[128];
  // The sound's handler finds the engine by this number while the sound is open: its
  // notifications still on their way after the close (or after the engine is gone) find none.
  uintptr_t soundLink;
};

// The queues (holding queueLock): 0 queued; -1 for an entry already waiting or a full queue. A
// notification into an empty queue posts kTtsNotifyMessage to the engine's handler.
void KedaTTS_MSP_clearQueue(TtsEventQueue *queue);
int KedaTTS_MSP_putEvent(KedaTtsEngine *e, TtsEventQueue *queue, int event, int param);
// 0 and the entry, or -1 when the queue is empty.
int KedaTTS_MSP_getEvent(KedaTtsEngine *e, TtsEventQueue *queue, int *event, int *param);

// The engine operations' table (kedaTTS_getOps) and the pieces its tests drive.
extern "C" const TtsEngineOps *kedaTTS_getOps(void);
int KedaTTS_MSP_state(KedaTtsEngine *e);
void KedaTTS_MSP_setState(KedaTtsEngine *e, int state);
void KedaTTS_MSP_wake(KedaTtsEngine *e);
// Sleeps until a command is queued or the thread is told to end.
void KedaTTS_MSP_waitForCommand(KedaTtsEngine *e);
void KedaTTS_MSP_postPageEvent(KedaTtsEngine *e, int code);

// The sound (keda_qtts_sound.cpp): opened and closed by init and uninit (holding waveLock);
// the fill of the track from the layer's audio (holding waveLock): whether anything was written.
bool KedaTTS_MSP_openSound(KedaTtsEngine *e);
void KedaTTS_MSP_closeSound(KedaTtsEngine *e);
bool KedaTTS_MSP_pushSoundData(KedaTtsEngine *e);
// The layer's next audio (nothing once all was fetched); an error logs out and posts 5701.
const void *KedaTTS_MSP_audioGet(KedaTtsEngine *e, unsigned *length);
void KedaTTS_MSP_logOut(KedaTtsEngine *e);

// Stores the page's text in READY and STOP (0); -1 for no text, another state or short memory
// (the old text kept).
int KedaTTS_MSP_setString(KedaTtsEngine *e, const char *text, int length);

const char *KedaTTS_MSP_stateName(int state);

// The voice list: rebuilt from the table (earlier records released) with the default settings.
void KedaTTS_MSP_setRoles(KedaTtsEngine *e);
int KedaTTS_MSP_setRoleInfo(KedaTtsEngine *e, const TtsRole &role);
void KedaTTS_MSP_freeRoles(KedaTtsEngine *e);

int KedaTTS_MSP_setValue(KedaTtsEngine *e, const char *name, const char *value);
int KedaTTS_MSP_getValue(KedaTtsEngine *e, const char *name, void *out, int size);
int KedaTTS_MSP_getRoleProperty(const TtsRole *role, const char *name, const char **out);
TtsRole *KedaTTS_MSP_getRoleAt(TtsRole *list, int index);

int getCodepageByName(const char *name);
const char *getCodepageNameByID(int id);

// The login string (at most 255 characters) and the session parameters (at most 255).
std::string KedaTTS_MSP_loginString(const KedaTtsEngine *e);
std::string KedaTTS_MSP_sessionParams(const KedaTtsEngine *e);

// The espeak-ng voice for a voice name of the table (any case), or null.
extern "C" const char *KedaTTS_espeakVoiceOf(const char *voiceName);

#endif
