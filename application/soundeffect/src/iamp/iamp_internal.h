// Records shared by the mixing-audio client, its manager, the protocol and the transport.
#ifndef IAMP_INTERNAL_H
#define IAMP_INTERNAL_H

#include <cstdint>

#include "iamp_client.h"
#include "mc_thread.h"

#define IAMP_URL_MAX 1024
#define IAMP_SESSION_MAX 32
#define IAMP_RING_SIZE 128
#define IAMP_DEFERRED_MAX 64
#define IAMP_EVENT_PAGE 8620

struct seIampClient {
  seIampManager *owner = nullptr;
  int (*notify)(seIampManager *manager, int kind, intptr_t p1, intptr_t p2, intptr_t p3) = nullptr;
  McMutex lock = 0;
  uint32_t currentIp = 0, requestedIp = 0;
  uint16_t currentPort = 0, requestedPort = 0;
  int fadeIn = 0, fadeOut = 0, startVolume = 0, endVolume = 0;
  int loop = 0, volume = 0, tag = 0;
  void *user = nullptr;
  seIampSoundCallback callback = nullptr;
  char url[IAMP_URL_MAX] = {};
  char session[IAMP_SESSION_MAX] = {};
  char domain[256] = {};
};

struct SeIampRequest {
  SeIampRequest *next = nullptr;
  int code = 0;
  int status = 0;  // 1 sent, 2 playing, 3 paused, 4 done, 5 failed
  int seq = 0;
  uint8_t flags = 0;  // bit 0 sound; bits 1-3 pending owner event (1 started, 2 stopped)
  void *user = nullptr;
  seIampSoundCallback callback = nullptr;
  int tag = 0, soundId = 0, mixId = -1, volume = 0, loop = 0, fadeIn = 0, startVolume = 0;
  char url[IAMP_URL_MAX] = {};
};

struct SeIampRingEntry {
  int kind;
  int soundId;
};

struct SeIampDeferred {
  int soundId;
  int code;
  int64_t time;
};

struct seIampManager {
  seIampClient *client = nullptr;
  SeIampRes *player = nullptr;
  SeIampRes *transport = nullptr;
  McMutex lock = 0;
  int loopId = 0, handlerId = 0;
  uint32_t lastSeq = 0;
  int count = 0;
  int timerPeriod = 0;
  int64_t lastActivity = 0, nextRun = 0;
  SeIampRequest *head = nullptr, *tail = nullptr;
  SeIampDeferred deferred[IAMP_DEFERRED_MAX] = {};
  int deferredCount = 0;
  SeIampRingEntry *ring = nullptr;
  int ringHead = 0, ringCount = 0;
  unsigned flags = 0;  // bit 0 list changed, bit 1 heartbeat
};

inline constexpr unsigned kIampListChanged = 1u;
inline constexpr unsigned kIampHeartbeat = 2u;
inline constexpr const char *kIampVersion = "IAMP/1.1";

// Manager services used by the protocol.
int seIampManager_nextSeq(seIampManager *m);
void seIampManager_cmdPush(seIampManager *m, SeIampRequest *request);
bool seIampManager_copyRequest(seIampManager *m, int soundId, SeIampRequest *out);
// Sets code and seq of the sound's record; false when it is gone.
bool seIampManager_updateRequest(seIampManager *m, int soundId, int code, int seq);
void seIampManager_clearRequests(seIampManager *m);
void seIampManager_resetFades(seIampManager *m);
void seIampManager_addDeferred(seIampManager *m, int soundId, int code);
void seIampManager_flushDeferred(seIampManager *m);
void seIampManager_pageEvent(int value);
// Player and transport slots; an empty slot (or no player) is skipped.
int seIampManager_player(seIampManager *m, int slot, int arg = 0);
int seIampManager_transportState(seIampManager *m);
int seIampManager_conn(seIampManager *m);
void seIampManager_setConn(seIampManager *m, int state);
void seIampManager_serverText(seIampClient *c, char *out);

// Protocol sends: 1 sent, 0 not.
int seIampManager_sendCmdSetup(seIampManager *m);
int seIampManager_sendCmdAdd(seIampManager *m, int soundId);
int seIampManager_sendCmdRemove(seIampManager *m, int soundId);
int seIampManager_sendCmdRemoveAll(seIampManager *m);
int seIampManager_sendCmdPause(seIampManager *m, int soundId);
int seIampManager_sendCmdPauseAll(seIampManager *m);
int seIampManager_sendCmdResume(seIampManager *m, int soundId);
int seIampManager_sendCmdResumeAll(seIampManager *m);
int seIampManager_sendCmdvolumeChange(seIampManager *m, int soundId);
int seIampManager_sendCmdHeartbeat(seIampManager *m);
int seIampManager_sendCmdTeardown(seIampManager *m);

// Formats the SETUP text; the length written.
int seIampProtocol_formatSetup(char *out, int size, const char *server, int cseq, const char *boxIp);

#endif
