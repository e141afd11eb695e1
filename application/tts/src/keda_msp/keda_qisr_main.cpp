// The recognition session behind the "ASR" shell: page events on the middleware thread, the
// speech layer's calls on the session thread "SRTR", serialised by the semaphore "JSST".
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "keda_qisr_internal.h"
#include "mc_mem.h"
#include "msp_api.h"
#include "sdk_ini.h"
#include "speech_log.h"
#include "speech_module.h"
#include "tavrix_porting.h"

// Records from the microphone, streams the audio to the MSP recogniser and keeps the text that
// comes back for the page to fetch. procEvent moves js_status on the caller's thread, while
// sessionThread polls in a loop and moves msp_action_status through login, session, audio and
// result. Both work on one kedaASRmgr under its semaphore; the stop flag, the volume and the
// result flag are atomics so that they can also be read outside it. INIT has to precede START, and
// the thread must have ended before the semaphore or the record is released.
#define MAIN_TAG "[KEDA][ASR][MAIN]"
#define TASK_TAG "[KEDA][ASR][TASK]"

namespace {

constexpr const char *kDefaultAppId = "a3f7d91e";
constexpr const char *kDefaultServer = "127.0.0.1";
constexpr const char *kBuiltInSessionParams =
    "sub=iat,ssm=1,auf=audio/L16;rate=16000,aue=speex,rst=plain,ent=tv16k,sch=1,ptt=0,usrid=tv_iFLYTEK";

// The capture format record of control 4.
struct __attribute__((packed)) MicParam {
  // The fields take 20 bytes without gaps. At 16000 samples a second of 16-bit mono, sound arrives
  // at 32000 bytes a second, so the record's 4096-byte audio buffer holds 128 ms.
  int32_t one = 1;
  int32_t rate = 16000;
  int16_t channels = 1;
  int16_t bits = 16;
  int16_t one16 = 1;
  int16_t zero16 = 0;
  int32_t frame = 320;
};

// The capture table is built at the first recording (the box's sound is up by then) and freed
// when the engine is detached.
std::atomic<bool> g_micTable{false};

int flagStop(kedaASRmgr *m) { return std::atomic_ref<int>(m->flagThreadStop).load(); }
void setFlagStop(kedaASRmgr *m, int v) { std::atomic_ref<int>(m->flagThreadStop).store(v); }
// Moves the flag from 0 to 1 and from no other value. A thread that has already ended leaves 2,
// and writing 1 over it would keep kedaAsr_MSP_unInit waiting for ever.
void requestStop(kedaASRmgr *m) {
  int expected = 0;
  std::atomic_ref<int>(m->flagThreadStop).compare_exchange_strong(expected, 1);
}

// Copies at most size - 1 characters, and the zero fill supplies the terminator. The text must not
// lie inside the field, which is wiped first.
void copyCut(char *field, size_t size, const char *text) {
  std::memset(field, 0, size);
  std::strncpy(field, text, size - 1);
}

// The semaphore is created with 1 and used as a lock. Helpers that run with it held, such as
// kedaAsr_MSP_StopRecord, must not take it again.
void semTake(kedaASRmgr *m) { McSem_wait(m->SemRecordEvt, -1); }
void semGive(kedaASRmgr *m) { McSem_post(m->SemRecordEvt); }

// ---- steps of the session thread (under the semaphore) ----

bool mspLogin(kedaASRmgr *m, const std::string &login) {
  // On failure msp_action_status stays at 1, which tells the loop that there is no login for
  // mspFini to undo.
  int rc = QISRInit(login.c_str());
  if (rc != MSP_SUCCESS) {
    TTS_LOG(7, "%s,QISRInit: failed, error_code=%d..\n", TASK_TAG, rc);
    return false;
  }
  m->msp_action_status = 2;
  return true;
}

bool mspBegin(kedaASRmgr *m, const std::string &params) {
  // A session left from the previous recording is ended first, so the record holds one at a time.
  // If that fails the pointer stays, and mspFini tries again.
  if (m->session != nullptr) {
    if (QISRSessionEnd(m->session, "") != MSP_SUCCESS) return false;
    m->session = nullptr;
    m->msp_action_status = 6;
  }
  int err = -1;
  const char *session = QISRSessionBegin(nullptr, params.c_str(), &err);
  if (err != MSP_SUCCESS || session == nullptr) {
    TTS_LOG(7, "%s,QISRSessionBegin failed, Error code %d.\n", TASK_TAG, err);
    return false;
  }
  m->session = session;
  m->msp_action_status = 3;
  return true;
}

// 0 audio read, 1 no audio.
int mspRecordData(kedaASRmgr *m) {
  // A handle of 0 means that no microphone is open; the caller then slows its polling as it does
  // for an empty read.
  if (m->hMic == 0) return 1;
  int n = tavrix_porting_mic_read(m->hMic, m->audio, sizeof m->audio);
  if (n > 0) {
    m->audio_len = n;
    m->total_audio += n;
    return 0;
  }
  m->audio_len = 0;
  if (n < 0) TTS_LOG(7, "%s,tavrix_porting_mic_read,return(%d),fail\n", TASK_TAG, n);
  return 1;
}

bool mspSendAudio(kedaASRmgr *m) {
  int status = MSP_AUDIO_SAMPLE_CONTINUE;
  if (m->last_write == 1) {
    status = MSP_AUDIO_SAMPLE_LAST;
    m->audio_len = 1;
    // Cleared as soon as the closing status is chosen: it goes out once, and the loop's test for
    // last_write == 0 then lets the result be fetched.
    m->last_write = 0;
    TTS_LOG(7, "%s,send the last!total_audio=%d.\n", TASK_TAG, m->total_audio);
  }
  int ep = 0, rec = 0;
  int rc = QISRAudioWrite(m->session, m->audio, static_cast<unsigned>(m->audio_len), status, &ep, &rec);
  if (rc != MSP_SUCCESS) {
    TTS_LOG(7, "%s,QISRAudioWrite failed, Error code %d.\n", TASK_TAG, rc);
    return false;
  }
  TTS_LOG(7, "%s,after QISRAudioWrite,ep_status=%d,rec_status=%d.\n", TASK_TAG, ep, rec);
  // Marks the buffer as sent, which allows the next pass to read the microphone again.
  m->audio_len = 0;
  char volume[32] = {};
  unsigned int len = sizeof volume;
  rc = QISRGetParam(m->session, "volume", volume, &len);
  if (rc != MSP_SUCCESS) {
    TTS_LOG(7, "%s,QISRGetParam volume failed,error_code=%d.\n", TASK_TAG, rc);
    return false;
  }
  // getProperty reads the volume without the semaphore, hence the atomic store.
  std::atomic_ref<int>(m->volume).store(std::atoi(volume));
  if (ep == MSP_EP_AFTER_SPEECH) {
    TTS_LOG(7, "%s,MSP_EP_AFTER_SPEECH!total_audio=%d.\n", TASK_TAG, m->total_audio);
    // The recogniser heard the end of speech while still recording, so the microphone is closed
    // here without a STOP event. After a page's stop js_status is already 3 and this part is
    // skipped.
    if (m->js_status == 2) {
      TTS_LOG(7, "%s,MSP_EP_AFTER_SPEECH,stop record!\n", TASK_TAG);
      kedaAsr_MSP_StopRecord(m);
      m->js_status = 3;
      ASR_postEvent(ASR_EVENT_CODE, ASR_EVENT_SPEECH_END);
    }
    // Ends the writing of audio for this recording and opens the way to QISRGetResult.
    m->flag_lastSpeech = 1;
  }
  return true;
}

// Used for both the requested stop and the error path, so it copes with a session that was never
// begun or has already ended.
void mspFini(kedaASRmgr *m) {
  if (m->session != nullptr) {
    QISRSessionEnd(m->session, "");
    m->session = nullptr;
    m->msp_action_status = 6;
  }
  int rc = QISRFini();
  if (rc != MSP_SUCCESS) TTS_LOG(7, "%s,QISRFini failed!error code=%d.\n", TASK_TAG, rc);
  m->msp_action_status = 7;
}

void sessionThread(void *arg) {
  auto *m = static_cast<kedaASRmgr *>(arg);
  // Built once, before the loop, from init_cfg; a changed configuration needs a new INIT, which
  // starts a new thread.
  std::string login = kedaAsr_loginString(m->init_cfg);
  TTS_LOG(7, "%s,init_configs=%s.\n", TASK_TAG, login.c_str());
  // Whether the page gave its own parameters is decided here once. A sessionBegin first set after
  // this point is not used until the next INIT.
  const bool ownParams = m->sessionBegin[0] != '\0';
  int delay = 10;
  for (;;) {
    semTake(m);
    // Checked with the semaphore held, so a stop request takes effect between steps and not in the
    // middle of a call to the layer.
    if (flagStop(m) != 0) {
      mspFini(m);
      TTS_LOG(7, "%s,flagThreadStop is not alive, thread will be stoped!\n", TASK_TAG);
      semGive(m);
      break;
    }
    bool ok = true;
    // These are separate tests, not a chain: from status 1 a single pass can log in (2), begin the
    // session (3) and go on to the audio.
    if (m->msp_action_status == 1) ok = mspLogin(m, login);
    // Status 5 with js_status 2 is a new recording after a delivered result, and it gets a fresh
    // session. Status 5 otherwise idles.
    if (ok && (m->msp_action_status == 2 || (m->msp_action_status == 5 && m->js_status == 2)))
      ok = mspBegin(m, ownParams ? std::string(m->sessionBegin) : std::string(kBuiltInSessionParams));
    if (ok && m->msp_action_status == 3) {
      // After a stop this runs even with an empty buffer, because the closing status still has to
      // be sent.
      if (m->audio_len > 0 || (m->js_status == 3 && m->flag_lastSpeech == 0)) ok = mspSendAudio(m);
      if (!ok) {
      } else if (m->js_status == 2) {
        // A block read here is sent by the test above on the next pass; nothing is read while one
        // is still pending.
        if (m->audio_len == 0 && mspRecordData(m) != 0) delay = 100;
      } else if (m->js_status == 3 && m->flag_notify == 0 && (m->flag_lastSpeech == 1 || m->last_write == 0)) {
        int err = MSP_SUCCESS, status = -1;
        const char *text = QISRGetResult(m->session, &status, 0, &err);
        if (err != MSP_SUCCESS) {
          TTS_LOG(7, "%s,QISRGetResult failed, Error code %d.\n", TASK_TAG, err);
          ok = false;
        } else if (!kedaAsr_takeResult(m, text, status)) {
          delay = 100;
        }
      }
    } else if (ok && m->msp_action_status != 5) {
      TTS_LOG(7, "%s, msp_action_status=%d.\n", TASK_TAG, m->msp_action_status);
      delay = 50;
    }
    if (!ok) {
      TTS_LOG(7, "%s,keda make error,prepare to stop thread!\n", TASK_TAG);
      // Status 1 means that the login itself failed, so there is nothing to log out of; from 2 to
      // 6 the layer is closed here.
      if (m->msp_action_status >= 2 && m->msp_action_status <= 6) mspFini(m);
      semGive(m);
      ASR_postEvent(ASR_EVENT_CODE, ASR_EVENT_SDK_ERROR);
      break;
    }
    semGive(m);
    McThread_sleep(delay);
  }
  // Has to be the thread's last use of the flag: kedaAsr_MSP_unInit waits for this 2 before it
  // joins and destroys the semaphore.
  setFlagStop(m, 2);
  TTS_LOG(7, "%s,[thread_proc]end!\n", TASK_TAG);
}

int procEvent(kedaASRmgr *m, int kind, uintptr_t a1, uintptr_t a2) {
  if (m == nullptr) return -1;
  switch (kind) {
    case ASR_ENGINE_EVENT_TICK:
      return 0;
    case ASR_ENGINE_EVENT_INIT: {
      TTS_LOG(7, "%s,[procEvent],ASR_ENGINE_EVENT_INIT enter.\n", MAIN_TAG);
      // An existing semaphore means that an earlier INIT is still in force, so its recording and
      // thread are wound up before the new start.
      if (m->SemRecordEvt != nullptr) {
        semTake(m);
        if (m->js_status == 2) {
          kedaAsr_MSP_StopRecord(m);
          m->js_status = 3;
        }
        requestStop(m);
        semGive(m);
        // Called after semGive, because the thread needs the semaphore to notice the request and
        // end.
        kedaAsr_MSP_unInit(m);
      }
      // Without a configuration the field is empty, since kedaAsr_MSP_unInit wipes the earlier
      // one, and the login uses the configured server.
      if (a1 != 0) {
        copyCut(m->init_cfg, sizeof m->init_cfg, reinterpret_cast<const char *>(a1));
        TTS_LOG(7, "%s,[procEvent],init_cfg=%s.\n", MAIN_TAG, m->init_cfg);
      }
      m->msp_action_status = 0;
      m->js_status = 0;
      int rc = kedaAsr_MSP_init(m);
      if (rc == 0) {
        semTake(m);
        // The new thread may already be looping at status 0, where it does nothing but wait; the 1
        // set here lets it log in.
        m->msp_action_status = 1;
        m->js_status = 1;
        semGive(m);
      }
      TTS_LOG(7, "%s,[procEvent],ASR_ENGINE_EVENT_INIT out.\n", MAIN_TAG);
      return rc;
    }
    case ASR_ENGINE_EVENT_START: {
      TTS_LOG(7, "%s,[procEvent],ASR_ENGINE_EVENT_START enter.\n", MAIN_TAG);
      if (m->SemRecordEvt == nullptr) {
        TTS_LOG(7, "%s, asr is not opened or not stoped,can not start record!\n", MAIN_TAG);
        return -1;
      }
      semTake(m);
      // Recording starts from opened (1) or stopped (3); a second START during a recording is
      // refused and leaves that recording alone.
      if (m->js_status != 1 && m->js_status != 3) {
        semGive(m);
        TTS_LOG(7, "%s, asr is not opened or not stoped,can not start record!\n", MAIN_TAG);
        return -1;
      }
      // The old text and its flag go before the microphone opens, so getProperty reports no value
      // until this recording has a result.
      std::memset(m->result, 0, sizeof m->result);
      std::atomic_ref<int>(m->flag_notify).store(0);
      int rc = kedaAsr_MSP_StartRecord(m);
      if (rc != 0) {
        semGive(m);
        TTS_LOG(7, "%s,[procEvent],ASR_ENGINE_EVENT_START failed.\n", MAIN_TAG);
        return -1;
      }
      m->js_status = 2;
      // The counters restart with each recording; a leftover flag_lastSpeech of 1 would make the
      // loop skip sending the last block.
      m->last_write = m->audio_len = m->total_audio = m->flag_lastSpeech = 0;
      semGive(m);
      TTS_LOG(7, "%s,[procEvent],ASR_ENGINE_EVENT_START out.\n", MAIN_TAG);
      return 0;
    }
    case ASR_ENGINE_EVENT_STOP: {
      TTS_LOG(7, "%s,[procEvent],ASR_ENGINE_EVENT_STOP enter.\n", MAIN_TAG);
      int rc = 0;
      if (m->SemRecordEvt != nullptr) semTake(m);
      if (m->js_status == 2 && m->SemRecordEvt != nullptr) {
        rc = kedaAsr_MSP_StopRecord(m);
        if (rc == 0) {
          m->js_status = 3;
          // Asks the session thread to send the closing status. The end of speech found by the
          // recogniser does not set it.
          m->last_write = 1;
        } else {
          TTS_LOG(7, "%s,[procEvent],ASR_ENGINE_EVENT_STOP failed.\n", MAIN_TAG);
        }
      } else {
        TTS_LOG(7, "%s, asr is not start record,actually no need to stop,but return ok!\n", MAIN_TAG);
      }
      if (m->SemRecordEvt != nullptr) semGive(m);
      TTS_LOG(7, "%s,[procEvent],ASR_ENGINE_EVENT_STOP out.\n", MAIN_TAG);
      return rc;
    }
    case ASR_ENGINE_EVENT_UNINIT: {
      TTS_LOG(7, "%s,[procEvent],ASR_ENGINE_EVENT_UNINIT enter.\n", MAIN_TAG);
      if (m->SemRecordEvt != nullptr) {
        semTake(m);
        if (m->js_status == 2) kedaAsr_MSP_StopRecord(m);
        // Tells kedaAsr_detach that the teardown has been done, so it only frees the record.
        m->js_status = 4;
        requestStop(m);
        semGive(m);
      } else {
        m->js_status = 4;
      }
      kedaAsr_MSP_unInit(m);
      TTS_LOG(7, "%s,[procEvent],ASR_ENGINE_EVENT_UNINIT out.\n", MAIN_TAG);
      return 0;
    }
    case ASR_ENGINE_EVENT_SETPARAM: {
      auto *name = reinterpret_cast<const char *>(a1);
      auto *value = reinterpret_cast<const char *>(a2);
      // The name is matched without regard to case, and it is the one parameter accepted.
      if (name == nullptr || value == nullptr || strcasecmp(name, "sessionBegin") != 0) return -1;
      TTS_LOG(7, "%s, sessionBegin : %s!\n", MAIN_TAG, value);
      copyCut(m->sessionBegin, sizeof m->sessionBegin, value);
      return 0;
    }
    default:
      return -1;
  }
}

// The result is handed out as a pointer into the record, not as a copy: the next START or INIT
// clears it and kedaAsr_detach frees it. Codes other than these two return 0 and leave out
// untouched.
int getProperty(kedaASRmgr *m, int code, void *out) {
  if (code == ASR_ENGINE_PROP_RECORDINGDATA) {
    if (out == nullptr) {
      TTS_LOG(7, "%s,ASR_ENGINE_PROP_RECORDINGDATA failed!\n", MAIN_TAG);
      return -1;
    }
    int notify = std::atomic_ref<int>(m->flag_notify).load();
    if (notify != 1) {
      TTS_LOG(7, "%s,ASR_ENGINE_PROP_RECORDINGDATA,flag_notify=%d.No value!\n", MAIN_TAG, notify);
      return -1;
    }
    *static_cast<const char **>(out) = m->result;
    TTS_LOG(7, "%s,ASR_ENGINE_PROP_RECORDINGDATA,xml_len=%d.\n", MAIN_TAG, static_cast<int>(std::strlen(m->result)));
    return 0;
  }
  if (code == ASR_ENGINE_PROP_RECORDINGVOLUME) {
    if (out == nullptr) {
      TTS_LOG(7, "%s,ASR_ENGINE_PROP_RECORDINGVOLUME failed!\n", MAIN_TAG);
      return -1;
    }
    *static_cast<int *>(out) = std::atomic_ref<int>(m->volume).load();
    return 0;
  }
  return 0;
}

}  // namespace

// Each part falls back on its own: the server from the argument to the configuration to the
// built-in value, the application id from the configuration to the built-in value.
std::string kedaSpeech_login(const char *server) {
  const char *appid = sdk_ini_getString("speech-appid");
  const char *configured = sdk_ini_getString("speech-server-url");
  std::string id = appid != nullptr && appid[0] != '\0' ? appid : kDefaultAppId;
  std::string address = server != nullptr && server[0] != '\0'
                            ? server
                            : (configured != nullptr && configured[0] != '\0' ? configured : kDefaultServer);
  std::string login = "server_url=" + address + ",appid=" + id;
  // The cut comes off the end, where the id stands. The fixed text takes 18 characters, so with an
  // 8-character id a server of up to 229 fits whole.
  if (login.size() > 255) login.resize(255);
  return login;
}

std::string kedaAsr_loginString(const char *initCfg) {
  std::string cfg = initCfg != nullptr ? initCfg : "";
  // A text with both keys is a complete login string and passes through. Anything else is taken as
  // a bare server, so "host1" becomes "server_url=host1,appid=" and the id.
  if (cfg.find("server_url=") != std::string::npos && cfg.find("appid=") != std::string::npos)
    return cfg.size() > 255 ? cfg.substr(0, 255) : cfg;
  return kedaSpeech_login(cfg.c_str());
}

// Runs on the session thread with the semaphore held. False means that the result is not there
// yet, and the loop asks again later.
bool kedaAsr_takeResult(kedaASRmgr *m, const char *text, int status) {
  bool complete = false;
  if (text != nullptr && text[0] != '\0' && (status == MSP_REC_STATUS_COMPLETE || status == MSP_REC_STATUS_SUCCESS)) {
    size_t len = std::strlen(text);
    if (len >= sizeof m->result)
      TTS_LOG(7, "%s,mode is asr.mem not enough!error!result_len=%d.\n", TASK_TAG, static_cast<int>(len));
    // A text of 5000 characters is logged as too long and kept as its first 4095.
    copyCut(m->result, sizeof m->result, text);
    TTS_LOG(7, "%s,get result complete!!\n", TASK_TAG);
    complete = true;
  } else if (text == nullptr && status == MSP_REC_STATUS_COMPLETE) {
    // Completion without text, such as silence, still counts as a result: the page gets the event
    // and an empty string.
    std::memset(m->result, 0, sizeof m->result);
    TTS_LOG(7, "%s,get result complete,no value!!\n", TASK_TAG);
    complete = true;
  } else if (text != nullptr && text[0] != '\0') {
    TTS_LOG(7, "%s,mode is asr.receive a part of data,impossible!\n", TASK_TAG);
  }
  if (!complete) return false;
  // Stored after the text is in place, so a reader that sees 1 also sees the whole result.
  std::atomic_ref<int>(m->flag_notify).store(1);
  // Stops further fetching; the loop rests in this status until a new recording begins.
  m->msp_action_status = 5;
  ASR_postEvent(ASR_EVENT_CODE, ASR_EVENT_RESULT_READY);
  return true;
}

int kedaAsr_MSP_init(kedaASRmgr *m) {
  std::memset(m->result, 0, sizeof m->result);
  m->SemRecordEvt = McSem_create("JSST", 1);
  if (m->SemRecordEvt == nullptr) {
    TTS_LOG(7, "assert failed! %s,[kedaAsr_MSP_init] sem_create failed!\n", MAIN_TAG);
    return -1;
  }
  // Must precede the thread's creation: a 2 left by the previous thread would make the new one end
  // on its first pass.
  setFlagStop(m, 0);
  // The recogniser decodes on this thread, which needs more than a small fixed stack.
  m->thread = McThread_create("SRTR", 17, 0, sessionThread, m);
  if (m->thread == nullptr) {
    TTS_LOG(7, "assert failed! %s,[kedaAsr_MSP_init] task_create failed!\n", MAIN_TAG);
    McSem_destroy(m->SemRecordEvt);
    // procEvent takes a null semaphore to mean not opened, so a failed init has to leave it null.
    m->SemRecordEvt = nullptr;
    return -1;
  }
  return 0;
}

int kedaAsr_MSP_unInit(kedaASRmgr *m) {
  if (m->thread != nullptr) {
    // Relies on the caller having requested the stop and released the semaphore; otherwise the 2
    // never comes, unless the thread ended by itself after an error.
    while (flagStop(m) != 2) {
      TTS_LOG(7, "%s,kedaAsr_MSP_unInit,the thread is not exited,sleep 100ms ...\n", MAIN_TAG);
      McThread_sleep(100);
    }
    McThread_join(m->thread, -1);
    McThread_destroy(m->thread);
    m->thread = nullptr;
  }
  if (m->SemRecordEvt != nullptr) {
    // Destroyed after the join, since the thread takes and gives it up to its end.
    McSem_destroy(m->SemRecordEvt);
    m->SemRecordEvt = nullptr;
  }
  // Closes a microphone still open when the engine is detached during a recording.
  if (m->hMic != 0) {
    tavrix_porting_mic_close(m->hMic);
    m->hMic = 0;
  }
  std::atomic_ref<int>(m->flag_notify).store(0);
  std::memset(m->init_cfg, 0, sizeof m->init_cfg);
  return 0;
}

int kedaAsr_MSP_StartRecord(kedaASRmgr *m) {
  // A failed init leaves the flag false, so the next recording tries again.
  if (!g_micTable.load() && tavrix_porting_mic_init() == 1) g_micTable.store(true);
  int handle = tavrix_porting_mic_open(0);
  if (handle <= 0) {
    TTS_LOG(7, "%s, kedaAsr_MSP_StartRecord mic open(handle=%d) fail!!!\n", MAIN_TAG, handle);
    return -1;
  }
  m->hMic = handle;
  MicParam param;
  // A refused format is logged and the recording goes on; a refused start below fails the call.
  if (tavrix_porting_mic_ioctl(handle, TAVRIX_MIC_SET_PARAM, &param) != 0)
    TTS_LOG(7, "assert failed! %s,[kedaAsr_MSP_StartRecord][MIC]TAVRIX_MIC_SET_PARAM failed!\n", MAIN_TAG);
  if (tavrix_porting_mic_ioctl(handle, TAVRIX_MIC_START, nullptr) != 0) {
    TTS_LOG(7, "assert failed! %s,[kedaAsr_MSP_StartRecord][MIC]TAVRIX_MIC_START failed!\n", MAIN_TAG);
    return -1;
  }
  return 0;
}

int kedaAsr_MSP_StopRecord(kedaASRmgr *m) {
  if (m->hMic == 0) return -1;
  if (tavrix_porting_mic_ioctl(m->hMic, TAVRIX_MIC_CLEAR_BUFFER, nullptr) != 0)
    TTS_LOG(7, "assert failed! %s,[kedaAsr_MSP_StopRecord][MIC]TAVRIX_MIC_CLEAR_BUFFER failed!\n", MAIN_TAG);
  if (tavrix_porting_mic_ioctl(m->hMic, TAVRIX_MIC_STOP, nullptr) != 0)
    TTS_LOG(7, "assert failed! %s,[kedaAsr_MSP_StopRecord][MIC]TAVRIX_MIC_STOP failed!\n", MAIN_TAG);
  int rc = tavrix_porting_mic_close(m->hMic);
  // Cleared even when the close fails, so the handle is not read or closed a second time.
  m->hMic = 0;
  if (rc != 0) {
    TTS_LOG(7, "assert failed! %s,[kedaAsr_MSP_StopRecord][MIC]close failed!\n", MAIN_TAG);
    return -1;
  }
  return 0;
}

extern "C" {

// The zero-filled record is a valid start: not opened, no thread, no semaphore, no microphone. If
// the allocation fails the callbacks are left as they were.
void kedaAsr_attach(AsrModule *module) {
  if (module == nullptr) return;
  module->engine = static_cast<kedaASRmgr *>(MC_CALLOC(1, sizeof(kedaASRmgr)));
  if (module->engine == nullptr) return;
  module->procEvent = procEvent;
  module->getProperty = getProperty;
  module->setProperty = nullptr;
}

void kedaAsr_detach(AsrModule *module) {
  if (module == nullptr || module->engine == nullptr) return;
  kedaASRmgr *m = module->engine;
  // Status 4 means that UNINIT has already ended the thread. Otherwise it has to end here, before
  // the record it works on is freed.
  if (m->js_status != 4) {
    requestStop(m);
    kedaAsr_MSP_unInit(m);
  }
  MC_FREE(m);
  // exchange reads and clears the flag in one step, so the table is released once and only if a
  // recording had built it.
  if (g_micTable.exchange(false)) tavrix_porting_mic_exit();
  module->engine = nullptr;
  module->getProperty = nullptr;
  module->setProperty = nullptr;
  module->procEvent = nullptr;
}

}  // extern "C"
