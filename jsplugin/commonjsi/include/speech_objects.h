/* The speech page objects "media.TTS" (text to speech) and "media.ASR" (speech recognition),
 * thin layers over the speech modules registered under "TTS" and "ASR". A module that is not
 * there makes every method answer 0 (numbers) or null / undefined (texts).
 *
 * Page-visible answers, bad arguments included:
 *   media.TTS.open([server])      1 when the engine opens, else 0; with an argument its text is
 *                                 set as the engine property "SERVERURL" first
 *   media.TTS.setText(text[, p])  1 when the engine takes the text, else 0; 0 without an
 *                                 argument; an empty parameter is passed as none
 *   media.TTS.play(), pause(), stop(), close()   1 on success, else 0
 *   media.TTS.setParam(name, value)   1 on success; 0 with fewer than two arguments or an
 *                                 empty name or value
 *   media.TTS.getParam(name)      the value as a string; the number 0 when the engine fails or
 *                                 the name is empty or missing
 *   media.TTS.roles               a new array of role objects (one per voice of the engine),
 *                                 or null when the engine has none
 *   media.TTS.currentRole         the engine's current role object, or null (index -1)
 *   media.TTS.status              the engine's status text, or null
 *   role.languages, role.name, role.sex   texts, or null
 *   Every TTS and role property is read-only ("Attempt to set a property that is not
 *   settable."). Role objects never free the engine's role handles: the engine owns them.
 *
 *   media.ASR.open([parameter])   the module's answer (1 opened, 0 not); the parameter is
 *                                 passed only when it is the one argument
 *   media.ASR.close(), startRecognition(), stopRecognition(), restartRecognise(),
 *   getRecordingVolume()          the module's answer as a number
 *   media.ASR.initScene(scene)    1 when the module takes the scene, else 0 (a missing scene is
 *                                 the empty text)
 *   media.ASR.setParam(name, value)   the module's answer; with other than two arguments the
 *                                 module gets no name and no value
 *   media.ASR.recordingTimeout(flag, seconds)   the module's answer for (flag, seconds * 1000),
 *                                 both read as integers (missing or NaN: 0)
 *   media.ASR.getRecordingData()  the text, or undefined
 *   media.ASR.getResult()         the text, or undefined
 *   media.ASR.getServiceParam(n, name)   the value ("ts_id", "service_id", "frequency"), 0 for
 *                                 other names
 *
 * Threads: members run on the middleware thread. */
#ifndef SPEECH_OBJECTS_H
#define SPEECH_OBJECTS_H

#include "jscore_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The "TTS" module's table (texts go in as GBK, come back as UTF-8; the module copies what it
 * keeps). Results of 0 (5 and 8: 0 or more) are success. */
typedef struct SpeechTtsTable {
  int (*open)(void);                                                 /* 0 */
  int (*play)(void);                                                 /* 1 */
  int (*pause)(void);                                                /* 2 */
  int (*stop)(void);                                                 /* 3 */
  int (*close)(void);                                                /* 4 */
  int (*getProperty)(const char *name, void *out);                   /* 5: int, a 256-byte text, or for
                                                                        "roles" a pointer to an array
                                                                        of records (McMem_free) and
                                                                        their count as the result */
  int (*setProperty)(const char *name, const char *value);           /* 6 */
  int (*setText)(const char *text, const char *parameter);           /* 7: parameter or null */
  int (*roleProperty)(void *role, const char *name, const char **out); /* 8 */
  void *(*roleAt)(void *list, int index);                            /* 9: a record of "roles"' array */
} SpeechTtsTable;

/* The "ASR" module's table. The result text of slot 7 is the caller's (McMem_free). */
typedef struct SpeechAsrTable {
  int (*open)(const char *parameter);                 /* 0: parameter or null */
  int (*initScene)(const char *scene);                /* 1: 0 on success */
  int (*serviceValue)(int number, const char *name);  /* 2 */
  int (*start)(void);                                 /* 3 */
  int (*stop)(void);                                  /* 4 */
  int (*restart)(void);                               /* 5 */
  int (*recordingTimeout)(int flag, int milliseconds); /* 6 */
  char *(*result)(void);                              /* 7 */
  const char *(*recordingData)(void);                 /* 8 */
  int (*recordingVolume)(void);                       /* 9 */
  int (*close)(void);                                 /* 10 */
  int (*setParameter)(const char *name, const char *value); /* 11: both or neither null */
} SpeechAsrTable;

/* Registry entries "media_tts" and "media_asr": look up the module, and when the object given
 * has a "media" object, set "TTS" / "ASR" on it (0; -1, logged, when a class or the object
 * cannot be made). Finalize releases the classes and forgets the module. */
int vji_register_media_tts(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int vji_unregister_media_tts(JSContextRef ctx, int reserved);
int vji_register_media_asr(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int vji_unregister_media_asr(JSContextRef ctx, int reserved);

#ifdef __cplusplus
}
#endif

#endif
