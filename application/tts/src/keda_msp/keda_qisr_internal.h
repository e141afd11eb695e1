// The recognition session's record and steps, for the session's own tests.
#ifndef KEDA_QISR_INTERNAL_H
#define KEDA_QISR_INTERNAL_H

#include <string>

#include "mc_thread.h"
#include "speech_module.h"

struct kedaASRmgr {
  int hMic;
  McThread thread;
  int flagThreadStop;  // 0 running, 1 stop requested, 2 ended
  McSem SemRecordEvt;
  int js_status;          // 0 not opened, 1 opened, 2 recording, 3 stopped, 4 closed
  int msp_action_status;  // 1 log in, 2 begin, 3 open, 5 result, 6 ended, 7 logged out
  char result[4096];
  int volume;
  int total_audio;
  int audio_len;
  int last_write;
  int flag_lastSpeech;
  unsigned char audio[4096];
  char init_cfg[256];
  const char *session;
  int flag_notify;
  char sessionBegin[256];
};

// "server_url=<server>,appid=<id>": the configured server when `server` is empty, the
// configured application id; at most 255 characters. Shared by both halves.
std::string kedaSpeech_login(const char *server);
// The login string for a configuration text (empty: the configured server), at most 255 characters.
std::string kedaAsr_loginString(const char *initCfg);
// Takes a result of the layer into the record: true when complete (5710 (2) posted).
bool kedaAsr_takeResult(kedaASRmgr *m, const char *text, int status);

int kedaAsr_MSP_init(kedaASRmgr *m);
int kedaAsr_MSP_unInit(kedaASRmgr *m);
int kedaAsr_MSP_StartRecord(kedaASRmgr *m);
int kedaAsr_MSP_StopRecord(kedaASRmgr *m);

#endif
