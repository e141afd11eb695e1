// The text-to-speech engine's record, its voices and its parameters, for the engine's own files
// and tests.
#ifndef KEDA_QTTS_INTERNAL_H
#define KEDA_QTTS_INTERNAL_H

#include <cstdint>
#include <string>

#include "speech_module.h"

#define TTS_MAIN_TAG "[TTS][KEDA][MSP][MAIN]"
#define TTS_TASK_TAG "[TTS][KEDA][MSP][TASK]"

constexpr int kTtsRoleMax = 18;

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

// The engine's settings and voice list (the part of the engine record the parameters use).
struct KedaTtsEngine {
  int state;  // TtsState
  int16_t roleId, speed, volume, codepage, bgmusic;
  int roleCount;
  TtsRole *roles[kTtsRoleMax];
  char serverUrl[128];
};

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
