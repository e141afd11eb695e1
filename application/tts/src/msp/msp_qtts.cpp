// Synthesis over espeak-ng in synchronous mode, resampled from its rate to 16 kHz.
#include <espeak-ng/speak_lib.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "msp_api.h"
#include "msp_params.h"
#include "keda_qtts_internal.h"
#include "sdk_print.h"
#include "sdk_ucnv.h"

#define QTTS_LOG(level, ...) SDK_LOG("debug-tts-level", (level), __VA_ARGS__)

namespace {

constexpr const char *kSessionId = "qtts-session-1";
constexpr int kOutputRate = 16000;

struct Synthesiser {
  std::mutex lock;
  bool initialised = false;  // logged in
  // espeak-ng is started once per process and kept: started again after espeak_Terminate, its
  // synchronous mode waits forever in espeak_Synchronize.
  bool engineUp = false;
  int rate = 0;  // espeak-ng's own sample rate
  bool open = false;
  std::string voice = "en-us";
  std::string codePage = "UTF-8";
  int speed = -1;   // 0..100, -1: espeak-ng's default
  int volume = -1;  // 0..100, -1: espeak-ng's default
  std::vector<int16_t> raw;  // espeak-ng's samples of the current text
  std::vector<uint8_t> pcm;  // 16 kHz bytes handed out by QTTSAudioGet
  size_t handedOut = 0;
  bool haveText = false;
} g;

int collect(short *samples, int count, espeak_EVENT *) {
  if (samples != nullptr && count > 0) g.raw.insert(g.raw.end(), samples, samples + count);
  return 0;
}

// The text's bytes in the session's code page, as UTF-8; bad bytes become replacement marks.
std::string toUtf8(const char *text, unsigned int length, const std::string &codePage) {
  SdkCharsetConverter *from = sdk_ucnv_open(codePage.c_str());
  SdkCharsetConverter *to = sdk_ucnv_open("UTF-8");
  std::string out;
  if (from != nullptr && to != nullptr) {
    std::vector<uint16_t> units(static_cast<size_t>(length) + 1);
    int unitCount = static_cast<int>(units.size());
    int inLength = static_cast<int>(length);
    from->ops->toUnicode(from, units.data(), &unitCount, text, &inLength);
    std::vector<char> bytes(static_cast<size_t>(unitCount) * 3 + 1);
    int byteCount = static_cast<int>(bytes.size());
    int consumed = unitCount;
    to->ops->fromUnicode(to, bytes.data(), &byteCount, units.data(), &consumed, SDK_UCNV_UNENCODABLE_QUESTION);
    out.assign(bytes.data(), static_cast<size_t>(byteCount));
  }
  if (from != nullptr) from->ops->close(from);
  if (to != nullptr) to->ops->close(to);
  return out;
}

bool resample(const std::vector<int16_t> &in, int inRate, std::vector<uint8_t> &out) {
  out.clear();
  if (in.empty()) return true;
  SwrContext *swr = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, kOutputRate, &mono, AV_SAMPLE_FMT_S16, inRate, 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    return false;
  }
  int capacity = swr_get_out_samples(swr, static_cast<int>(in.size())) + 256;
  std::vector<int16_t> samples(static_cast<size_t>(capacity));
  auto *dst = reinterpret_cast<uint8_t *>(samples.data());
  const auto *src = reinterpret_cast<const uint8_t *>(in.data());
  int n = swr_convert(swr, &dst, capacity, &src, static_cast<int>(in.size()));
  int total = n > 0 ? n : 0;
  while (n > 0 && total < capacity) {
    uint8_t *tail = reinterpret_cast<uint8_t *>(samples.data() + total);
    n = swr_convert(swr, &tail, capacity - total, nullptr, 0);
    if (n > 0) total += n;
  }
  swr_free(&swr);
  const auto *bytes = reinterpret_cast<const uint8_t *>(samples.data());
  out.assign(bytes, bytes + static_cast<size_t>(total) * 2);
  return true;
}

bool isSession(const char *id) { return id != nullptr && std::strcmp(id, kSessionId) == 0; }

// The converter of a "tte" code page, named in any case: the GB family reads as GBK (GB2312 is
// part of it; GB18030's four-byte forms are not read), "UTF8" as UTF-8.
std::string converterName(const std::string &page) {
  std::string lower;
  for (char c : page) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "gbk" || lower == "gb2312" || lower == "gb18030") return "gbk";
  if (lower == "big5") return "big5";
  if (lower == "utf8" || lower == "utf-8") return "UTF-8";
  return page;
}

bool readPercent(const std::map<std::string, std::string> &p, const char *key, int &value) {
  auto it = p.find(key);
  if (it == p.end()) return true;
  char *end = nullptr;
  long v = std::strtol(it->second.c_str(), &end, 10);
  if (it->second.empty() || *end != '\0' || v < 0 || v > 100) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

extern "C" {

int QTTSInit(const char *configs) {
  std::lock_guard<std::mutex> hold(g.lock);
  auto server = msp::checkLogin(configs);
  if (!server) return MSP_ERROR_INVALID_PARA;
  if (g.initialised) return MSP_SUCCESS;
  QTTS_LOG(7, "[msp] synthesis login, server %s (synthesised locally)\n", server->c_str());
  if (!g.engineUp) {
    int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (rate <= 0) return MSP_ERROR_ENGINE;
    espeak_SetSynthCallback(collect);
    g.rate = rate;
    g.engineUp = true;
  }
  g.initialised = true;
  return MSP_SUCCESS;
}

const char *QTTSSessionBegin(const char *params, int *errorCode) {
  std::lock_guard<std::mutex> hold(g.lock);
  auto fail = [&](int code) -> const char * {
    if (errorCode != nullptr) *errorCode = code;
    return nullptr;
  };
  if (!g.initialised || g.open) return fail(MSP_ERROR_OUT_OF_ORDER);
  auto p = msp::parseParams(params);
  if (!p) return fail(MSP_ERROR_INVALID_PARA);
  // "vcn" names a voice of the engine's table (spoken by its espeak-ng voice) or an espeak-ng
  // voice itself; without it the table's first voice speaks. "ent" only picks the table's engine.
  std::string voice = kTtsVoices[0].espeakVoice;
  std::string codePage = "UTF-8";
  int speed = -1, volume = -1;
  if (auto it = p->find("vcn"); it != p->end() && !it->second.empty()) {
    const char *mapped = KedaTTS_espeakVoiceOf(it->second.c_str());
    voice = mapped != nullptr ? mapped : it->second;
  }
  if (p->find("bgs") != p->end()) QTTS_LOG(7, "[msp] background sound is not played here\n");
  if (auto it = p->find("tte"); it != p->end()) codePage = converterName(it->second);
  SdkCharsetConverter *probe = sdk_ucnv_open(codePage.c_str());
  if (probe == nullptr) return fail(MSP_ERROR_INVALID_PARA);
  probe->ops->close(probe);
  if (!readPercent(*p, "spd", speed) || !readPercent(*p, "vol", volume)) return fail(MSP_ERROR_INVALID_PARA);
  if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) return fail(MSP_ERROR_INVALID_PARA);
  g.voice = voice;
  g.codePage = codePage;
  g.speed = speed;
  g.volume = volume;
  g.open = true;
  g.haveText = false;
  g.pcm.clear();
  g.handedOut = 0;
  if (errorCode != nullptr) *errorCode = MSP_SUCCESS;
  return kSessionId;
}

int QTTSTextPut(const char *sessionID, const char *textString, unsigned int textLen, const char *) {
  std::lock_guard<std::mutex> hold(g.lock);
  if (!isSession(sessionID) || !g.open) return MSP_ERROR_OUT_OF_ORDER;
  if (textString == nullptr || textLen == 0) return MSP_ERROR_INVALID_PARA;
  std::string utf8 = toUtf8(textString, textLen, g.codePage);
  // 50 is espeak-ng's normal rate and volume; 0..100 spans its range around them.
  espeak_SetParameter(espeakRATE, g.speed < 0 ? espeakRATE_NORMAL : espeakRATE_MINIMUM + g.speed * 4, 0);
  espeak_SetParameter(espeakVOLUME, g.volume < 0 ? 100 : g.volume * 2, 0);
  g.raw.clear();
  espeak_ERROR rc = espeak_Synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
  if (rc != EE_OK || espeak_Synchronize() != EE_OK) return MSP_ERROR_ENGINE;
  if (!resample(g.raw, g.rate, g.pcm)) return MSP_ERROR_ENGINE;
  g.raw.clear();
  g.handedOut = 0;
  g.haveText = true;
  return MSP_SUCCESS;
}

const void *QTTSAudioGet(const char *sessionID, unsigned int *audioLen, int *synthStatus, int *errorCode) {
  std::lock_guard<std::mutex> hold(g.lock);
  auto setError = [&](int code) {
    if (errorCode != nullptr) *errorCode = code;
  };
  if (audioLen != nullptr) *audioLen = 0;
  if (!isSession(sessionID) || !g.open || !g.haveText) {
    setError(MSP_ERROR_OUT_OF_ORDER);
    return nullptr;
  }
  setError(MSP_SUCCESS);
  size_t left = g.pcm.size() - g.handedOut;
  size_t n = std::min<size_t>(left, MSP_TTS_CHUNK_MAX);
  const uint8_t *chunk = n > 0 ? g.pcm.data() + g.handedOut : nullptr;
  g.handedOut += n;
  if (audioLen != nullptr) *audioLen = static_cast<unsigned int>(n);
  if (synthStatus != nullptr)
    *synthStatus = g.handedOut == g.pcm.size() ? MSP_TTS_FLAG_DATA_END : MSP_TTS_FLAG_DATA_CONTINUE;
  return chunk;
}

int QTTSSessionEnd(const char *sessionID, const char *) {
  std::lock_guard<std::mutex> hold(g.lock);
  if (!isSession(sessionID) || !g.open) return MSP_ERROR_OUT_OF_ORDER;
  g.open = false;
  g.haveText = false;
  g.pcm.clear();
  return MSP_SUCCESS;
}

int QTTSFini(void) {
  std::lock_guard<std::mutex> hold(g.lock);
  if (!g.initialised) return MSP_ERROR_OUT_OF_ORDER;
  g.initialised = false;
  g.open = false;
  g.pcm.clear();
  return MSP_SUCCESS;
}

}  // extern "C"
