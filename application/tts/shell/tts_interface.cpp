// The synthesis half's shell: the "TTS" record and table over the engine's operation table.
#include <atomic>

#include "mc_mem.h"
#include "sdk_module.h"
#include "speech_log.h"
#include "speech_module.h"

namespace {

// Publishes a table of plain functions under the name "TTS" and forwards each call to the engine
// whose operations kedaTTS_getOps supplies. One heap record, g_tts, joins the two sides: it holds
// the engine's operations, its instance and the control table used to post events. TTS_initialize
// must come first, since the table functions refuse without the record. TTS_start then looks up
// the control table, without which TTS_onPlayOver has nowhere to post.
TtsModule *g_tts = nullptr;

// The table's getParam takes no size, so the engine is told that out has this many bytes.
constexpr int kValueBufferSize = 256;

int TtsApi_open() {
  TtsModule *m = g_tts;
  if (m == nullptr || m->ops->open == nullptr) return -1;
  return m->ops->open(m->instance, m, TTS_onPlayOver);
}

// Serves the operations that take only the instance; a slot the engine left null gives -1, as a
// missing record does.
template <typename Op>
int call(Op op) {
  TtsModule *m = g_tts;
  if (m == nullptr || m->ops->*op == nullptr) return -1;
  return (m->ops->*op)(m->instance);
}

int TtsApi_play() { return call(&TtsEngineOps::play); }
int TtsApi_pause() { return call(&TtsEngineOps::pause); }
int TtsApi_stop() { return call(&TtsEngineOps::stop); }
int TtsApi_close() { return call(&TtsEngineOps::close); }

int TtsApi_getParam(const char *name, void *out) {
  TtsModule *m = g_tts;
  if (name == nullptr || name[0] == '\0' || m == nullptr || m->ops->getValue == nullptr) return -1;
  return m->ops->getValue(m->instance, name, out, kValueBufferSize);
}

int TtsApi_setParam(const char *name, const char *value) {
  TtsModule *m = g_tts;
  if (name == nullptr || name[0] == '\0' || m == nullptr || m->ops->setValue == nullptr) return -1;
  return m->ops->setValue(m->instance, name, value);
}

int TtsApi_setText(const char *text, const char *codePage) {
  TtsModule *m = g_tts;
  if (m == nullptr || m->ops->setText == nullptr) return -1;
  return m->ops->setText(m->instance, text, codePage);
}

int TtsApi_getRoleProperty(void *role, const char *name, const char **out) {
  TtsModule *m = g_tts;
  if (m == nullptr || m->ops->getRoleProperty == nullptr) return -1;
  return m->ops->getRoleProperty(m->instance, role, name, out);
}

void *TtsApi_getRoleAt(void *list, int index) {
  TtsModule *m = g_tts;
  if (m == nullptr || m->ops->getRoleAt == nullptr) return nullptr;
  return m->ops->getRoleAt(m->instance, list, index);
}

const TtsApiTable kTtsApi = {
    TtsApi_open,     TtsApi_play,     TtsApi_pause,   TtsApi_stop,           TtsApi_close,
    TtsApi_getParam, TtsApi_setParam, TtsApi_setText, TtsApi_getRoleProperty, TtsApi_getRoleAt,
};

}  // namespace

extern "C" {

TtsModule *TTS_module(void) { return g_tts; }

int TTS_initialize(void) {
  if (g_tts != nullptr) return 1;
  const TtsEngineOps *ops = kedaTTS_getOps();
  if (ops == nullptr) return 0;
  auto *m = static_cast<TtsModule *>(MC_CALLOC(1, sizeof(TtsModule)));
  if (m == nullptr) return 0;
  m->ops = ops;
  m->instance = ops->create != nullptr ? ops->create() : nullptr;
  m->running = 1;
  SdkModule record{};
  record.table = const_cast<TtsApiTable *>(&kTtsApi);
  sdk_registerModule("TTS", &record);
  // Set after the registration: a table call that arrives earlier finds null and returns its
  // failure value.
  g_tts = m;
  return 1;
}

int TTS_start(void) {
  if (g_tts == nullptr) return 0;
  // Stored atomically because TTS_onPlayOver loads the same field; a second start simply looks the
  // table up again.
  std::atomic_ref<const SpeechControlTable *>(g_tts->control)
      .store(static_cast<const SpeechControlTable *>(sdk_getModuleOps("control")));
  return 1;
}

int TTS_stop(void) {
  if (g_tts == nullptr) return 0;
  g_tts->running = 0;
  return 1;
}

int TTS_finalize(void) {
  TtsModule *m = g_tts;
  if (m == nullptr) return 0;
  // The name goes first, then the engine, and the record last, because destroy still needs the
  // instance kept in it.
  sdk_unregisterModule("TTS");
  if (m->ops->destroy != nullptr) m->ops->destroy(m->instance);
  g_tts = nullptr;
  MC_FREE(m);
  return 1;
}

void TTS_onPlayOver(void *owner, int kind) {
  auto *m = static_cast<TtsModule *>(owner);
  // Kind 1 alone is reported; owner is the record that TtsApi_open handed to the engine.
  if (kind != 1 || m == nullptr) return;
  const SpeechControlTable *control = std::atomic_ref<const SpeechControlTable *>(m->control).load();
  if (control != nullptr && control->post != nullptr) control->post(SPEECH_EVENT_SYSTEM, TTS_EVENT_PLAY_OVER, 0);
  TTS_LOG(7, "[kedatts] has playover notify app\n");
}

}  // extern "C"
