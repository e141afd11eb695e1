/* The sound-effect module: short sounds for pages (key clicks, focus and page-load sounds the
 * browser picks from "soundEffect.xml", and sounds page script opens, plays, fades, pauses and
 * stops itself).
 *
 * The module registers "soundeffect" in the SDK module registry: its record's three hooks are
 * Soundeffect_query, Soundeffect_ioctl and Soundeffect_notify, its table the 35 slots of
 * SoundeffectApi. Every sound operation is queued and runs on the module's own thread
 * "soundeffect" (see soundeffect_module.cpp); the key map (slots 0-3) and the configuration
 * (slots 4, 5) answer on the caller's thread.
 */
#ifndef SOUNDEFFECT_API_H
#define SOUNDEFFECT_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The notify procedure a start request may carry: (sound id, status); status 4 = ended. */
typedef int (*SeUserNotify)(int soundId, int status);

typedef struct SoundeffectApi {
  int (*insertItem)(uintptr_t owner, int group, int key, int soundId);        /* 0 */
  int (*deleteItem)(uintptr_t owner, int group, int key, int *soundId);       /* 1 */
  int (*deleteItemByKey)(int soundId);                                        /* 2 */
  int (*lookForKey)(uintptr_t owner, int group, int key);                     /* 3 */
  int (*getDefaultPath)(char *buffer, int size);                              /* 4 */
  /* name: a text (mode 0) or an engine keyword id (mode 1); value -1 looks for a process
   * entry, any other value for an event group holding it. The URL out points into the
   * configuration's own text. */
  int (*findConfig)(const void *name, int value, int mode, const char **url, int *volume, int *times,
                    int *control);                                            /* 5 */
  int (*enable)(void);                                                        /* 6 */
  int (*disable)(void);                                                       /* 7 */
  int (*openSound)(const char *url);                                          /* 8 */
  int (*playSound)(int soundId, int volume, int times, int mp3Flag, int noNotify); /* 9 */
  int (*stopSound)(int soundId);                                              /* 10 */
  void (*stopUrl)(const char *url);                                           /* 11 */
  int (*stopAll)(void);                                                       /* 12 */
  int (*pauseSound)(int soundId);                                             /* 13 */
  void (*pauseUrl)(const char *url);                                          /* 14 */
  int (*pauseAll)(void);                                                      /* 15 */
  int (*resumeSound)(int soundId);                                            /* 16 */
  void (*resumeUrl)(const char *url);                                         /* 17 */
  int (*resumeAll)(void);                                                     /* 18 */
  int (*setPlayTimes)(int soundId, int count);                                /* 19 */
  void (*setUrlPlayTimes)(const char *url, int count);                        /* 20 */
  int (*addPlayTimes)(int soundId, int count);                                /* 21 */
  void (*addUrlPlayTimes)(const char *url, int count);                        /* 22 */
  int (*setVolume)(int soundId, int volume);                                  /* 23 */
  void (*setUrlVolume)(const char *url, int volume);                          /* 24 */
  int (*getUrlVolume)(const char *url);                                       /* 25 */
  int (*fadeIn)(int soundId, int duration, int beginVolume, int endVolume);   /* 26 */
  void (*fadeInUrl)(const char *url, int duration, int beginVolume, int endVolume);  /* 27 */
  int (*fadeOut)(int soundId, int duration, int beginVolume, int endVolume);  /* 28 */
  void (*fadeOutUrl)(const char *url, int duration, int beginVolume, int endVolume); /* 29 */
  int (*reserved30)(void);                                                    /* 30 */
  int (*reserved31)(void);                                                    /* 31 */
  int (*setMixServer)(const char *protocol, const char *ip, int port);        /* 32 */
  int (*connectMixServer)(void);                                              /* 33 */
  int (*disconnectMixServer)(void);                                           /* 34 */
} SoundeffectApi;
typedef SoundeffectApi SoundEffectApi;

/* Hooks of the control module. */
int Soundeffect_initialize(void);
int Soundeffect_start(void);
int Soundeffect_stop(void);
int Soundeffect_finalize(void);

/* The module's table (also reachable as sdk_getModuleOps("soundeffect") once registered). */
const SoundeffectApi *Soundeffect_getApi(void);

/* Hook callbacks of the module record. */
int Soundeffect_query(void *instance, int code, uintptr_t p1, uintptr_t p2);
int Soundeffect_ioctl(void *instance, int code, uintptr_t p1, uintptr_t p2);
int Soundeffect_notify(void *instance, int code, uintptr_t p1, uintptr_t p2);

/* URL helpers. se_combine_meta_path: the buffer, or null when the path cannot be completed
 * (the buffer is then empty). */
int se_check_url(const char *url);
char *se_combine_meta_path(char *buffer, int size, const char *path);
/* -1 (as unsigned: 0xFFFFFFFF) for a text that is not four decimal parts of 0-255 or is longer
 * than 63 characters. */
uint32_t se_parse_ip(const char *text);
int se_parse_ip_checked(const char *text, uint32_t *out);
int se_post_event(uintptr_t p1, uintptr_t p2);
int se_format_ip(char *buffer, uint32_t ip);
int se_format_ip_port(char *buffer, uint32_t ip, int port);

#ifdef __cplusplus
}
#endif

#endif
