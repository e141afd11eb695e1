// Recognition over one process-wide pocketsphinx decoder: an utterance per session.
#include <pocketsphinx.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "msp_api.h"
#include "msp_params.h"
#include "sdk_print.h"
#include "storage_file.h"

#define QISR_LOG(level, ...) SDK_LOG("debug-tts-level", (level), __VA_ARGS__)

namespace {

constexpr const char *kModelDir = "/usr/share/pocketsphinx/model/en-us";
constexpr const char *kSessionId = "qisr-session-1";
constexpr const char *kGeneralSearch = "general";

// Built-in grammars, by name.
constexpr const char *kDigitsGrammar =
    "#JSGF V1.0;\ngrammar digits;\n"
    "public <digits> = ( zero | oh | one | two | three | four | five | six | seven | eight | nine )+ ;\n";

struct Recogniser {
  std::mutex lock;
  ps_decoder_t *decoder = nullptr;
  bool open = false;      // a session is open
  bool ended = false;     // the utterance ended (the end point, or status 4)
  bool lastWritten = false;  // status 4 was written
  bool heard = false;     // speech was heard in this utterance
  bool afterSpeech = false;
  bool xml = false;
  int volume = 0;
  std::string result;
  std::string xmlResult;
  bool generalLoaded = false;  // the general language model's search is made
} g;

constexpr int kGrammarFileMax = 64 * 1024;

// A grammar by name: a built-in one, else a JSGF file by its path under the box's file root
// (the storage layer keeps every path inside the root). False when there is none or the file
// is empty or too long.
bool grammarText(const std::string &name, std::string *text) {
  if (name == "digits") {
    *text = kDigitsGrammar;
    return true;
  }
  if (name.find("..") != std::string::npos) return false;
  McFile file = tavrix_storage_file_open(name.c_str(), "r");
  if (file == 0 || file == MC_FILE_INVALID) return false;
  text->clear();
  char buffer[4096];
  int n;
  while ((n = tavrix_storage_file_read(file, buffer, sizeof buffer)) > 0 &&
         text->size() + static_cast<size_t>(n) <= kGrammarFileMax)
    text->append(buffer, static_cast<size_t>(n));
  tavrix_storage_file_close(file);
  if (n != 0 || text->empty()) {
    QISR_LOG(7, "[msp] grammar %s cannot be read or is over %d bytes\n", name.c_str(), kGrammarFileMax);
    return false;
  }
  return true;
}

int levelOf(const int16_t *samples, size_t count) {
  if (count == 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  double rms = std::sqrt(sum / static_cast<double>(count));
  // 0..30 over roughly 0..90 dB of the 16-bit range.
  int level = rms < 1.0 ? 0 : static_cast<int>(20.0 * std::log10(rms) / 3.0);
  return level < 0 ? 0 : (level > 30 ? 30 : level);
}

bool isSession(const char *id) { return id != nullptr && std::strcmp(id, kSessionId) == 0; }

}  // namespace

extern "C" {

int QISRInit(const char *configs) {
  std::lock_guard<std::mutex> hold(g.lock);
  auto server = msp::checkLogin(configs);
  if (!server) return MSP_ERROR_INVALID_PARA;
  if (g.decoder != nullptr) return MSP_SUCCESS;
  QISR_LOG(7, "[msp] recognition login, server %s (recognised locally)\n", server->c_str());
  std::string hmm = std::string(kModelDir) + "/en-us";
  std::string dict = std::string(kModelDir) + "/cmudict-en-us.dict";
  // The general language model is loaded by the first session without a grammar: most of a
  // login's time, which sessions with a grammar do not need.
  cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-samprate",
                                 "16000", "-vad_postspeech", "80", "-logfn", "/dev/null", nullptr);
  if (config == nullptr) return MSP_ERROR_ENGINE;
  g.decoder = ps_init(config);
  cmd_ln_free_r(config);
  if (g.decoder == nullptr) return MSP_ERROR_ENGINE;
  g.generalLoaded = false;
  return MSP_SUCCESS;
}

const char *QISRSessionBegin(const char *grammarList, const char *params, int *errorCode) {
  std::lock_guard<std::mutex> hold(g.lock);
  auto fail = [&](int code) -> const char * {
    if (errorCode != nullptr) *errorCode = code;
    return nullptr;
  };
  if (g.decoder == nullptr || g.open) return fail(MSP_ERROR_OUT_OF_ORDER);
  auto p = msp::parseParams(params);
  if (!p) return fail(MSP_ERROR_INVALID_PARA);
  auto auf = p->find("auf");
  if (auf == p->end() || auf->second != "audio/L16;rate=16000") return fail(MSP_ERROR_INVALID_PARA);
  auto rst = p->find("rst");
  if (rst != p->end() && rst->second != "plain" && rst->second != "xml") return fail(MSP_ERROR_INVALID_PARA);
  auto ent = p->find("ent");
  if (ent != p->end() && ent->second.find("en") == std::string::npos)
    QISR_LOG(7, "[msp] language %s is recognised with the US English model\n", ent->second.c_str());
  std::string grammar = grammarList != nullptr ? grammarList : "";
  auto gp = p->find("grammar");
  if (gp != p->end()) grammar = gp->second;
  std::string search = kGeneralSearch;
  if (grammar.empty() && !g.generalLoaded) {
    const std::string lm = std::string(kModelDir) + "/en-us.lm.bin";
    if (ps_set_lm_file(g.decoder, kGeneralSearch, lm.c_str()) != 0) return fail(MSP_ERROR_ENGINE);
    g.generalLoaded = true;
  }
  if (!grammar.empty()) {
    std::string text;
    if (!grammarText(grammar, &text)) return fail(MSP_ERROR_INVALID_PARA);
    // A grammar that pocketsphinx cannot read is the page's fault, not the engine's.
    if (ps_set_jsgf_string(g.decoder, grammar.c_str(), text.c_str()) != 0) return fail(MSP_ERROR_INVALID_PARA);
    search = grammar;
  }
  if (ps_set_search(g.decoder, search.c_str()) != 0) return fail(MSP_ERROR_ENGINE);
  if (ps_start_utt(g.decoder) != 0) return fail(MSP_ERROR_ENGINE);
  g.open = true;
  g.ended = g.lastWritten = g.heard = g.afterSpeech = false;
  g.xml = rst != p->end() && rst->second == "xml";
  g.volume = 0;
  g.result.clear();
  if (errorCode != nullptr) *errorCode = MSP_SUCCESS;
  return kSessionId;
}

int QISRAudioWrite(const char *sessionID, const void *waveData, unsigned int waveLen, int audioStatus, int *epStatus,
                   int *recogStatus) {
  std::lock_guard<std::mutex> hold(g.lock);
  if (!isSession(sessionID) || !g.open || g.lastWritten) return MSP_ERROR_OUT_OF_ORDER;
  if (waveData == nullptr && waveLen != 0) return MSP_ERROR_INVALID_PARA;
  if (audioStatus != MSP_AUDIO_SAMPLE_CONTINUE && audioStatus != MSP_AUDIO_SAMPLE_LAST && audioStatus != 1)
    return MSP_ERROR_INVALID_PARA;
  // Whole 16-bit samples only; a trailing odd byte is ignored.
  size_t count = waveLen / 2;
  std::vector<int16_t> samples(count);
  if (count > 0) std::memcpy(samples.data(), waveData, count * 2);
  if (count > 0 && !g.ended) {
    g.volume = levelOf(samples.data(), count);
    if (ps_process_raw(g.decoder, samples.data(), count, FALSE, FALSE) < 0) return MSP_ERROR_ENGINE;
    bool inSpeech = ps_get_in_speech(g.decoder) != 0;
    if (inSpeech) g.heard = true;
    if (g.heard && !inSpeech) g.afterSpeech = true;
  }
  // The end point or the last chunk ends the utterance; audio after the end point is ignored.
  if (audioStatus == MSP_AUDIO_SAMPLE_LAST) g.lastWritten = true;
  if (!g.ended && (g.afterSpeech || g.lastWritten)) {
    ps_end_utt(g.decoder);
    const char *hyp = ps_get_hyp(g.decoder, nullptr);
    g.result = hyp != nullptr ? hyp : "";
    g.ended = true;
  }
  if (epStatus != nullptr)
    *epStatus = g.afterSpeech ? MSP_EP_AFTER_SPEECH : (g.heard ? MSP_EP_IN_SPEECH : MSP_EP_LOOKING_FOR_SPEECH);
  if (recogStatus != nullptr) *recogStatus = g.ended ? MSP_REC_STATUS_COMPLETE : MSP_REC_STATUS_SUCCESS;
  return MSP_SUCCESS;
}

int QISRGetParam(const char *sessionID, const char *paramName, char *paramValue, unsigned int *valueLen) {
  std::lock_guard<std::mutex> hold(g.lock);
  if (!isSession(sessionID) || !g.open) return MSP_ERROR_OUT_OF_ORDER;
  if (paramName == nullptr || paramValue == nullptr || valueLen == nullptr || std::strcmp(paramName, "volume") != 0)
    return MSP_ERROR_INVALID_PARA;
  char text[16];
  int n = std::snprintf(text, sizeof text, "%d", g.volume);
  if (n < 0 || static_cast<unsigned int>(n) + 1 > *valueLen) return MSP_ERROR_INVALID_PARA;
  std::memcpy(paramValue, text, static_cast<size_t>(n) + 1);
  *valueLen = static_cast<unsigned int>(n);
  return MSP_SUCCESS;
}

const char *QISRGetResult(const char *sessionID, int *rsltStatus, int, int *errorCode) {
  std::lock_guard<std::mutex> hold(g.lock);
  if (!isSession(sessionID) || !g.open) {
    if (errorCode != nullptr) *errorCode = MSP_ERROR_OUT_OF_ORDER;
    return nullptr;
  }
  if (errorCode != nullptr) *errorCode = MSP_SUCCESS;
  if (!g.ended) {
    if (rsltStatus != nullptr) *rsltStatus = MSP_REC_STATUS_INCOMPLETE;
    return nullptr;
  }
  if (rsltStatus != nullptr) *rsltStatus = MSP_REC_STATUS_COMPLETE;
  if (g.result.empty()) return nullptr;
  if (g.xml) {
    g.xmlResult = "<?xml version=\"1.0\"?><result><rawtext>" + g.result + "</rawtext></result>";
    return g.xmlResult.c_str();
  }
  return g.result.c_str();
}

int QISRSessionEnd(const char *sessionID, const char *) {
  std::lock_guard<std::mutex> hold(g.lock);
  if (!isSession(sessionID) || !g.open) return MSP_ERROR_OUT_OF_ORDER;
  if (!g.ended) ps_end_utt(g.decoder);
  g.open = false;
  return MSP_SUCCESS;
}

int QISRFini(void) {
  std::lock_guard<std::mutex> hold(g.lock);
  if (g.decoder == nullptr) return MSP_ERROR_OUT_OF_ORDER;
  if (g.open && !g.ended) ps_end_utt(g.decoder);
  g.open = false;
  ps_free(g.decoder);
  g.decoder = nullptr;
  return MSP_SUCCESS;
}

}  // extern "C"
