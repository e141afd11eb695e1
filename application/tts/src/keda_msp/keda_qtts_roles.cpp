// The text-to-speech engine's voices and parameters: the built-in voice table and the espeak-ng
// voice that speaks each row, the engine's voice list, the named values pages read and write,
// the code pages, and the login and session strings handed to the speech layer.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keda_qisr_internal.h"
#include "keda_qtts_internal.h"
#include "mc_mem.h"
#include "speech_log.h"

// Mandarin rows speak with espeak-ng's "cmn", Cantonese with "yue", English with "en-us"; the
// variant gives the sex (f2 female, m3 male, f5 girl, Andy boy, grandpa old man). The dialect
// rows have no voice of their own in espeak-ng and speak Mandarin.
const TtsVoiceRow kTtsVoices[kTtsRoleMax] = {
    {1, "intp65", "xiaoyan", TTS_SEX_FEMALE, "Chinese-PuTongHua", "cmn+f2"},
    {2, "intp65", "xiaoyu", TTS_SEX_MALE, "Chinese-PuTongHua", "cmn+m3"},
    {3, "intp65_en", "Catherine", TTS_SEX_FEMALE, "English-EN", "en-us+f2"},
    {4, "intp65_en", "henry", TTS_SEX_MALE, "English-EN", "en-us+m3"},
    {5, "vivi21", "vimary", TTS_SEX_FEMALE, "English-EN", "en-us+f4"},
    {6, "vivi21", "vixy", TTS_SEX_FEMALE, "Chinese-PuTongHua", "cmn+f4"},
    {7, "vivi21", "vixq", TTS_SEX_FEMALE, "Chinese-PuTongHua", "cmn+f3"},
    {8, "vivi21", "vixf", TTS_SEX_MALE, "Chinese-PuTongHua", "cmn+m1"},
    {9, "vivi21", "vixm", TTS_SEX_FEMALE, "Chinese-YueYu", "yue+f2"},
    {10, "vivi21", "vixl", TTS_SEX_FEMALE, "Chinese-TaiPu", "cmn+f1"},
    {11, "vivi21", "vixr", TTS_SEX_FEMALE, "Chinese-SichuanHua", "cmn+f1"},
    {12, "vivi21", "vixyun", TTS_SEX_FEMALE, "Chinese-DongBeiHua", "cmn+f3"},
    {13, "vivi21", "vixk", TTS_SEX_MALE, "Chinese-HenNanHua", "cmn+m2"},
    {14, "vivi21", "vixqa", TTS_SEX_MALE, "Chinese-HuNanHua", "cmn+m4"},
    {15, "vivi21", "vixying", TTS_SEX_FEMALE, "Chinese-ShanXiHua", "cmn+f4"},
    {16, "vivi21", "vixx", TTS_SEX_GIRL, "Chinese-PuTongHua", "cmn+f5"},
    {17, "vivi21", "vinn", TTS_SEX_BOY, "Chinese-PuTongHua", "cmn+Andy"},
    {18, "vivi21", "vils", TTS_SEX_OLDMAN, "Chinese-PuTongHua", "cmn+grandpa"},
};

namespace {

constexpr const char *kSexNames[] = {"female", "male", "boy", "girl", "oldman"};

struct CodePage {
  int id;
  const char *name;
};
constexpr CodePage kCodePages[] = {{0, "GBK"}, {1, "BIG5"}, {2, "UTF8"}, {4, "UNICODE"}, {6, "GB2312"}, {7, "GB18030"}};
constexpr int kDefaultCodePage = 6;

const char *sexName(int sex) { return sex >= 0 && sex <= TTS_SEX_OLDMAN ? kSexNames[sex] : "female"; }

const TtsVoiceRow *rowById(int id) {
  for (const TtsVoiceRow &row : kTtsVoices)
    if (row.id == id) return &row;
  return nullptr;
}

// The position of the current voice in the list, or -1.
int currentIndex(const KedaTtsEngine *e) {
  for (int i = 0; i < e->roleCount; ++i)
    if (e->roles[i] != nullptr && e->roles[i]->id == static_cast<uint16_t>(e->roleId)) return i;
  return -1;
}

int16_t decimal(const char *value) { return static_cast<int16_t>(std::atoi(value)); }

void copyOut(void *out, int size, const char *text) {
  if (size <= 0) return;
  std::snprintf(static_cast<char *>(out), static_cast<size_t>(size), "%s", text);
}

#define FAILED_RETURN()                                                               \
  do {                                                                                \
    TTS_LOG(7, "%s(%ld) : failed return!\n", __FILE__, static_cast<long>(__LINE__)); \
    return -1;                                                                        \
  } while (0)

}  // namespace

const char *KedaTTS_MSP_stateName(int state) {
  static constexpr const char *kNames[] = {"UNREADY", "READY", "PLAY", "PAUSE", "STOP"};
  return state >= 0 && state <= TTS_STATE_STOP ? kNames[state] : "UNREADY";
}

void KedaTTS_MSP_freeRoles(KedaTtsEngine *e) {
  for (int i = 0; i < kTtsRoleMax; ++i) {
    MC_FREE(e->roles[i]);
    e->roles[i] = nullptr;
  }
  e->roleCount = 0;
}

int KedaTTS_MSP_setRoleInfo(KedaTtsEngine *e, const TtsRole &role) {
  if (e->roleCount >= kTtsRoleMax) {
    TTS_LOG(7, "%s[WARN],KedaTTS_MSP_setRoleInfo speakerNum:%d\n", TTS_MAIN_TAG, e->roleCount);
    return -1;
  }
  auto *record = static_cast<TtsRole *>(MC_CALLOC(1, sizeof(TtsRole)));
  if (record == nullptr) return -1;
  *record = role;
  e->roles[e->roleCount++] = record;
  return 0;
}

void KedaTTS_MSP_setRoles(KedaTtsEngine *e) {
  KedaTTS_MSP_freeRoles(e);
  for (const TtsVoiceRow &row : kTtsVoices) {
    TTS_LOG(7, "%s,[KedaTTS_MSP_setRoles]id=%d,name=%s,sex=%s,lang=%s\n", TTS_MAIN_TAG, row.id, row.voice,
            sexName(row.sex), row.language);
    TtsRole role{};
    role.id = row.id;
    role.sex = static_cast<int8_t>(row.sex);
    std::snprintf(role.name, sizeof role.name, "%s", row.voice);
    std::snprintf(role.languages, sizeof role.languages, "%s", row.language);
    KedaTTS_MSP_setRoleInfo(e, role);
  }
  e->speed = e->volume = e->bgmusic = -1;
  e->codepage = 0;
  e->roleId = e->roleCount > 0 ? static_cast<int16_t>(e->roles[0]->id) : 0;
}

int KedaTTS_MSP_setValue(KedaTtsEngine *e, const char *name, const char *value) {
  if (e == nullptr || name == nullptr || value == nullptr || name[0] == '\0') FAILED_RETURN();
  if (strcasecmp(name, "CODEPAGE") == 0) return 0;
  if (strcasecmp(name, "ROLE") == 0) {
    for (const TtsVoiceRow &row : kTtsVoices) {
      if (strcasecmp(row.voice, value) != 0) continue;
      for (int i = 0; i < e->roleCount; ++i) {
        if (e->roles[i] != nullptr && e->roles[i]->id == row.id) {
          e->roleId = static_cast<int16_t>(row.id);
          return 0;
        }
      }
      return -1;
    }
    return -1;
  }
  if (strcasecmp(name, "SPEED") == 0) {
    e->speed = decimal(value);
    return 0;
  }
  if (strcasecmp(name, "VALUME") == 0 || strcasecmp(name, "VOLUME") == 0) {
    e->volume = decimal(value);
    return 0;
  }
  if (strcasecmp(name, "BGMUSIC") == 0) {
    e->bgmusic = decimal(value);
    return 0;
  }
  if (strcasecmp(name, "SERVERURL") == 0) {
    // A value that does not fit is refused and the old one kept.
    if (std::strlen(value) >= sizeof e->serverUrl) return -1;
    std::memset(e->serverUrl, 0, sizeof e->serverUrl);
    std::memcpy(e->serverUrl, value, std::strlen(value));
    return 0;
  }
  TTS_LOG(7, "%s, [setValue] unkonwn name:%s,value:%s\n", TTS_MAIN_TAG, name, value);
  return -1;
}

int KedaTTS_MSP_getValue(KedaTtsEngine *e, const char *name, void *out, int size) {
  if (e == nullptr || name == nullptr || out == nullptr || name[0] == '\0') FAILED_RETURN();
  if (strcasecmp(name, "CODEPAGE") == 0) {
    const char *page = getCodepageNameByID(e->codepage);
    copyOut(out, size, page != nullptr ? page : "");
    return 0;
  }
  if (strcasecmp(name, "ROLE") == 0) {
    int at = currentIndex(e);
    if (at < 0) return -1;
    copyOut(out, size, e->roles[at]->name);
    return 0;
  }
  const int16_t *number = nullptr;
  if (strcasecmp(name, "SPEED") == 0) number = &e->speed;
  else if (strcasecmp(name, "VALUME") == 0 || strcasecmp(name, "VOLUME") == 0) number = &e->volume;
  else if (strcasecmp(name, "BGMUSIC") == 0) number = &e->bgmusic;
  if (number != nullptr) {
    copyOut(out, size, std::to_string(*number).c_str());
    return 0;
  }
  if (std::strcmp(name, "status") == 0) {
    const char *state = KedaTTS_MSP_stateName(KedaTTS_MSP_state(e));
    copyOut(out, size, state);
    return static_cast<int>(std::strlen(state));
  }
  if (std::strcmp(name, "currentroleindex") == 0) {
    int at = currentIndex(e);
    if (at < 0) return -1;
    std::memcpy(out, &at, sizeof at);
    return 0;
  }
  if (std::strcmp(name, "roles") == 0) {
    TtsRole *list = nullptr;
    if (e->roleCount > 0) {
      list = static_cast<TtsRole *>(MC_CALLOC(static_cast<size_t>(e->roleCount), sizeof(TtsRole)));
      if (list == nullptr) return 0;
      for (int i = 0; i < e->roleCount; ++i) list[i] = *e->roles[i];
    }
    std::memcpy(out, &list, sizeof list);
    return list != nullptr ? e->roleCount : 0;
  }
  TTS_LOG(7, "%s, [getValue] unkonwn name:%s\n", TTS_MAIN_TAG, name);
  return 0;
}

int KedaTTS_MSP_getRoleProperty(const TtsRole *role, const char *name, const char **out) {
  if (role == nullptr || name == nullptr || out == nullptr) return -1;
  if (std::strcmp(name, "id") == 0) {
    int id = role->id;
    std::memcpy(static_cast<void *>(out), &id, sizeof id);
    return 0;
  }
  if (std::strcmp(name, "name") == 0) {
    *out = role->name;
    return 0;
  }
  if (std::strcmp(name, "languages") == 0) {
    *out = role->languages;
    return 0;
  }
  if (std::strcmp(name, "sex") == 0) {
    static constexpr const char *kRead[] = {"female", "male", "child", "girl", "oldman"};
    *out = role->sex >= 0 && role->sex <= TTS_SEX_OLDMAN ? kRead[role->sex] : "female";
    return 0;
  }
  return -1;
}

TtsRole *KedaTTS_MSP_getRoleAt(TtsRole *list, int index) {
  if (list == nullptr || index < 0) return nullptr;
  return list + index;
}

int getCodepageByName(const char *name) {
  int id = -1;
  for (const CodePage &page : kCodePages)
    if (name != nullptr && strcasecmp(page.name, name) == 0) id = page.id;
  if (id < 0) {
    TTS_LOG(7, "%s,[getCodepageByName]error!default page code GB2312\n", TTS_MAIN_TAG);
    id = kDefaultCodePage;
  }
  TTS_LOG(7, "%s,[getCodepageByName] name:%s, return:%d\n", TTS_MAIN_TAG, name != nullptr ? name : "(null)", id);
  return id;
}

const char *getCodepageNameByID(int id) {
  const char *name = nullptr;
  for (const CodePage &page : kCodePages)
    if (page.id == id) name = page.name;
  TTS_LOG(7, "%s,[getCodepageNameByID] id:%d, return:%s\n", TTS_MAIN_TAG, id, name != nullptr ? name : "(null)");
  return name;
}

std::string KedaTTS_MSP_loginString(const KedaTtsEngine *e) { return kedaSpeech_login(e->serverUrl); }

std::string KedaTTS_MSP_sessionParams(const KedaTtsEngine *e) {
  std::string params = "ssm=1,auf=audio/L16;rate=16000";
  if (e->roleCount > 0 && e->roleId != static_cast<int16_t>(e->roles[0]->id)) {
    if (const TtsVoiceRow *row = rowById(e->roleId)) params += std::string(",ent=") + row->engine + ",vcn=" + row->voice;
  }
  if (e->codepage != kDefaultCodePage) {
    const char *page = getCodepageNameByID(e->codepage);
    if (page != nullptr) params += std::string(",tte=") + page;
  }
  if (e->speed != -1) params += ",spd=" + std::to_string(e->speed);
  if (e->volume != -1) params += ",vol=" + std::to_string(e->volume);
  if (e->bgmusic != -1) params += ",bgs=" + std::to_string(e->bgmusic);
  if (params.size() > 255) params.resize(255);
  TTS_LOG(7, "%s,begin_configs=%s.\n", TTS_MAIN_TAG, params.c_str());
  return params;
}

extern "C" const char *KedaTTS_espeakVoiceOf(const char *voiceName) {
  if (voiceName == nullptr) return nullptr;
  for (const TtsVoiceRow &row : kTtsVoices)
    if (strcasecmp(row.voice, voiceName) == 0) return row.espeakVoice;
  return nullptr;
}
