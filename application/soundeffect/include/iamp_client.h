/* The mixing-audio client: one handle through which the sound-effect module asks a network
 * mixing server to add, pause, resume, re-volume and remove sounds by URL over one TCP
 * connection, and the session manager behind it. The manager's handler runs on the event loop
 * of the thread that created the client; the handle's calls may come from any thread. */
#ifndef IAMP_CLIENT_H
#define IAMP_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct seIampClient seIampClient;
typedef struct seIampManager seIampManager;

/* Owner callback of a sound: (user data, event, p1, 0). Events 2 accepted (p1 tag), 3 over
 * (p1 tag), 4 mix id known, 5 paused, 6 resumed, 7 removed. */
typedef int (*seIampSoundCallback)(void *user, int event, int p1, int p2);

/* A resource of the manager (the transport, the player): 14 slots, empty ones null. */
typedef struct SeIampRes SeIampRes;
struct SeIampRes {
  void (*destroy)(SeIampRes *res);                             /* 0 */
  int (*start)(SeIampRes *res);                                /* 1 */
  int (*stop)(SeIampRes *res);                                 /* 2 */
  int (*pause)(SeIampRes *res);                                /* 3 */
  int (*resume)(SeIampRes *res);                               /* 4 */
  int (*write)(SeIampRes *res, const char *data, int length);  /* 5 */
  int (*sendSetup)(SeIampRes *res, int cseq, uint32_t boxIp);  /* 6 */
  void *reserved7;                                             /* 7 */
  int (*proc)(SeIampRes *res);                                 /* 8 */
  int (*getState)(SeIampRes *res);                             /* 9 */
  int (*setConn)(SeIampRes *res, int state);                   /* 10 */
  int (*getConn)(SeIampRes *res);                              /* 11 */
  int (*setAudioPid)(SeIampRes *res, int pid);                 /* 12 */
  int (*setPushEnabled)(SeIampRes *res, int on);               /* 13 */
};

/* Request codes. */
enum {
  SE_IAMPCMD_SETUP = 1,
  SE_IAMPCMD_ADD = 3,
  SE_IAMPCMD_PAUSE = 4,
  SE_IAMPCMD_PAUSE_ALL = 5,
  SE_IAMPCMD_RESUME = 6,
  SE_IAMPCMD_RESUME_ALL = 7,
  SE_IAMPCMD_VOLUME = 9,
  SE_IAMPCMD_REMOVE = 10,
  SE_IAMPCMD_REMOVE_ALL = 11,
  SE_IAMPCMD_GET_PARAMETER = 12
};

seIampClient *seIampClient_create(void);
void seIampClient_destroy(seIampClient *client);
void seIampClient_setServer(seIampClient *client, uint32_t ip, uint16_t port);
void seIampClient_setDomain(seIampClient *client, const char *name);
int seIampClient_connect(seIampClient *client);
int seIampClient_disconnect(seIampClient *client);
int seIampClient_setFadeIn(seIampClient *client, int timeMs, int startVolume, int endVolume);
int seIampClient_setFadeOut(seIampClient *client, int timeMs, int startVolume, int endVolume);
int seIampClient_add(seIampClient *client, const char *url, int loop, int volume, int tag, void *user,
                     seIampSoundCallback callback);
void seIampClient_remove(seIampClient *client, int soundId);
void seIampClient_removeAll(seIampClient *client);
int seIampClient_pause(seIampClient *client, int soundId);
int seIampClient_pauseAll(seIampClient *client);
int seIampClient_resume(seIampClient *client, int soundId);
void seIampClient_resumeAll(seIampClient *client);
int seIampClient_setVolume(seIampClient *client, int soundId, const char *url, int volume, int fadeMs);
/* The sound's owner is gone: no more callbacks for it. Call on the thread that created the
 * client (the callbacks come on it). */
void seIampClient_detach(seIampClient *client, int soundId);

/* Replaces the player resource of the mixed stream (the client creates one over the AV
 * manager); the client owns it from here on (its destroy slot runs at the client's
 * destruction). Null leaves the player slot empty: every player call is then skipped. */
void seIampClient_setPlayer(seIampClient *client, SeIampRes *player);

/* The transport over TCP. */
SeIampRes *seIampResTcp_create(seIampClient *client);
/* The player of the mixed stream over the AV manager's IP service ("avmgr" table). */
SeIampRes *seIampResPlayer_create(seIampClient *client);

/* Parses the bytes the transport holds; the number of bytes consumed. */
int seIampManager_parseBuffer(seIampManager *manager, const char *buffer, int length, int flag);
seIampManager *seIampClient_manager(seIampClient *client);

#ifdef __cplusplus
}
#endif

#endif
