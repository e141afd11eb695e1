// The recognition half's shell: the "ASR" record and table, its hooks and the tick thread.
#include <strings.h>

#include <atomic>
#include <cstring>

#include "mc_event.h"
#include "mc_mem.h"
#include "sdk_module.h"
#include "speech_module.h"

namespace {

// Turns calls on a fixed table into events and property accesses on the recognition engine, whose
// callbacks kedaAsr_attach installs in the single record g_asr. A separate thread ticks that
// engine until the record's running flag is cleared. Initialise creates record and thread, start
// finds the control table used for posting, stop ends the thread and finalise frees the record.
// Without a record the engine helpers answer -1 and posting does nothing.
AsrModule *g_asr = nullptr;

constexpr int kTickCode = 0x1001;
constexpr int kTickPeriodMs = 50;

int isRunning(AsrModule *m) { return std::atomic_ref<int>(m->running).load(); }

int event(int kind, uintptr_t a1 = 0, uintptr_t a2 = 0) {
  AsrModule *m = g_asr;
  if (m == nullptr || m->procEvent == nullptr) return -1;
  return m->procEvent(m->engine, kind, a1, a2);
}

int readProperty(int code, void *out) {
  AsrModule *m = g_asr;
  if (m == nullptr || m->getProperty == nullptr) return -1;
  return m->getProperty(m->engine, code, out);
}

int writeProperty(int code, uintptr_t value) {
  AsrModule *m = g_asr;
  if (m == nullptr || m->setProperty == nullptr) return -1;
  return m->setProperty(m->engine, code, value);
}

// The engine reports success as 0 and the table as 1: 0 becomes 1, while -1 from a missing record
// becomes 0.
int oneOrZero(int engineResult) { return engineResult == 0 ? 1 : 0; }

int AsrApi_open(const char *config) { return oneOrZero(event(ASR_ENGINE_EVENT_INIT, reinterpret_cast<uintptr_t>(config))); }

int AsrApi_initScene(const char *scene) {
  return writeProperty(ASR_ENGINE_PROP_SCENE, reinterpret_cast<uintptr_t>(scene));
}

// The number goes in before the read, as the engine's input. A failed read that fills nothing
// leaves the fields zeroed, so the answer is 0, the same as for a null or unknown name.
int AsrApi_getServiceParam(int number, const char *name) {
  AsrServiceRecord record{};
  record.number = number;
  readProperty(ASR_ENGINE_PROP_SERVICE, &record);
  if (name == nullptr) return 0;
  if (strcasecmp(name, "service_id") == 0) return record.service_id;
  if (strcasecmp(name, "ts_id") == 0) return record.ts_id;
  if (strcasecmp(name, "frequency") == 0) return record.frequency;
  return 0;
}

int AsrApi_startRecognition() { return oneOrZero(event(ASR_ENGINE_EVENT_START)); }
int AsrApi_stopRecognition() { return oneOrZero(event(ASR_ENGINE_EVENT_STOP)); }
int AsrApi_restartRecognise() { return event(ASR_ENGINE_EVENT_RESTART); }

int AsrApi_recordingTimeout(int kind, int milliseconds) {
  int code = kind == 0 ? ASR_ENGINE_PROP_TIMEOUT_START : ASR_ENGINE_PROP_TIMEOUT_END;
  return oneOrZero(writeProperty(code, static_cast<uintptr_t>(milliseconds)));
}

// Null means only that the allocation failed; a read that writes nothing gives an empty text. The
// last of the 510 bytes is forced to zero, so the text holds at most 509 bytes.
char *AsrApi_getResult() {
  auto *text = static_cast<char *>(MC_CALLOC(1, ASR_RESULT_TEXT_SIZE));
  if (text != nullptr) {
    readProperty(ASR_ENGINE_PROP_RESULT, text);
    text[ASR_RESULT_TEXT_SIZE - 1] = '\0';
  }
  return text;
}

const char *AsrApi_getRecordingData() {
  const char *text = nullptr;
  if (readProperty(ASR_ENGINE_PROP_RECORDINGDATA, &text) != 0) return nullptr;
  return text;
}

int AsrApi_getRecordingVolume() {
  int volume = 0;
  readProperty(ASR_ENGINE_PROP_RECORDINGVOLUME, &volume);
  return volume;
}

int AsrApi_close() { return oneOrZero(event(ASR_ENGINE_EVENT_UNINIT)); }

int AsrApi_setParam(const char *name, const char *value) {
  return oneOrZero(event(ASR_ENGINE_EVENT_SETPARAM, reinterpret_cast<uintptr_t>(name), reinterpret_cast<uintptr_t>(value)));
}

const AsrApiTable kAsrApi = {
    AsrApi_open,          AsrApi_initScene,        AsrApi_getServiceParam,    AsrApi_startRecognition,
    AsrApi_stopRecognition, AsrApi_restartRecognise, AsrApi_recordingTimeout, AsrApi_getResult,
    AsrApi_getRecordingData, AsrApi_getRecordingVolume, AsrApi_close,        AsrApi_setParam,
};

}  // namespace

extern "C" {

AsrModule *ASR_module(void) { return g_asr; }

int ASR_tickHandler(uintptr_t user, int code, uintptr_t, uintptr_t) {
  if (code != kTickCode) return 0;
  auto *m = reinterpret_cast<AsrModule *>(user);
  McMutex_lock(&m->lock);
  if (m->engine != nullptr && m->procEvent != nullptr) m->procEvent(m->engine, ASR_ENGINE_EVENT_TICK, 0, 0);
  McMutex_unlock(&m->lock);
  return 0;
}

void ASR_tickProc(void *arg) {
  auto *m = static_cast<AsrModule *>(arg);
  int loopId = McEventLoop_attachThread();
  McEventHandler handler{reinterpret_cast<uintptr_t>(m), ASR_tickHandler};
  int handlerId = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  std::atomic_ref<int>(m->loopId).store(loopId);
  std::atomic_ref<int>(m->handlerId).store(handlerId);
  // The flag is read once a pass, so ASR_stop may have to wait through one tick and one 50 ms
  // sleep.
  while (isRunning(m) != 0) {
    int result = 0;
    McEvent_send(loopId, handlerId, kTickCode, 0, 0, &result);
    McThread_sleep(kTickPeriodMs);
  }
  McEventLoop_removeHandler(handlerId);
  McEventLoop_detachThread();
}

int ASR_initialize(void) {
  if (g_asr != nullptr) return 1;
  auto *m = static_cast<AsrModule *>(MC_CALLOC(1, sizeof(AsrModule)));
  if (m == nullptr) return 0;
  kedaAsr_attach(m);
  // Set before the thread exists: ASR_tickProc would otherwise read 0 and leave its loop without a
  // tick. The lock must be ready too, since the first tick takes it.
  m->running = 1;
  McMutex_init(&m->lock);
  m->tickThread = McThread_create("ASRX", 5, 0, ASR_tickProc, m);
  SdkModule record{};
  record.table = const_cast<AsrApiTable *>(&kAsrApi);
  sdk_registerModule("ASR", &record);
  g_asr = m;
  return 1;
}

int ASR_start(void) {
  if (g_asr == nullptr) return 0;
  std::atomic_ref<const SpeechControlTable *>(g_asr->control)
      .store(static_cast<const SpeechControlTable *>(sdk_getModuleOps("control")));
  return 1;
}

// The flag is cleared before the join, which would otherwise wait on a loop that goes on. Clearing
// the handle lets a second stop, such as the one in finalise, skip the join.
int ASR_stop(void) {
  AsrModule *m = g_asr;
  if (m == nullptr) return 0;
  std::atomic_ref<int>(m->running).store(0);
  if (m->tickThread != nullptr) {
    McThread_join(m->tickThread, -1);
    McThread_destroy(m->tickThread);
    m->tickThread = nullptr;
  }
  return 1;
}

int ASR_finalize(void) {
  AsrModule *m = g_asr;
  if (m == nullptr) return 0;
  // The tick thread uses the lock, the engine and the record, so it must end before they are
  // released.
  ASR_stop();
  sdk_unregisterModule("ASR");
  kedaAsr_detach(m);
  g_asr = nullptr;
  McMutex_destroy(&m->lock);
  MC_FREE(m);
  return 1;
}

int ASR_postEvent(int code, int parameter) {
  AsrModule *m = g_asr;
  if (m == nullptr) return 0;
  // Loaded once, so the test and the call use the same table. It is null until ASR_start; events
  // before that are dropped and the answer is still 0.
  const SpeechControlTable *control = std::atomic_ref<const SpeechControlTable *>(m->control).load();
  if (control != nullptr && control->post != nullptr)
    control->post(SPEECH_EVENT_SYSTEM, static_cast<uintptr_t>(code), static_cast<uintptr_t>(parameter));
  return 0;
}

}  // extern "C"
