// Names and kinds the player and pages read: codec names, URL kinds, the media type of a file
// extension, the platform family, frame-rate and timestamp conversions, seek-time texts, the
// HLS-source flag and the language table. All tables are data; the code looks rows up.
#include "bmedia.h"
#include "bmedia_languages.h"
#include "bmedia_log.h"
#include "sdk_ini.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

namespace {

using bmedia::kMiscTag;

struct CodeName {
  int code;
  const char *name;
};

constexpr std::array<CodeName, 21> kVideoCodecs{{
    {0, "NONE"},    {1, "MPEG-1"}, {2, "MPEG-2"}, {3, "H.264"}, {4, "AVS"},  {5, "WMV"},
    {6, "MPEG-4"},  {7, "DIVX"},   {8, "VC1"},    {9, "Video Codec 1"},       {10, "H.263"},
    {11, "Sorenson H.263"},        {12, "RV10"},  {13, "RV20"}, {14, "RV30"}, {15, "RV40"},
    {16, "VP60"},   {17, "VP61"},  {18, "VP62"},  {19, "MJPG"}, {21, "UNDEFINED"},  // 20: no name
}};

constexpr std::array<CodeName, 20> kAudioCodecs{{
    {0, "None"},  {1, "MPEG1"},  {2, "MPEG2"},   {3, "MP3"},    {4, "AAC"},  {5, "AAC_PLUS"},
    {6, "AC3"},   {7, "AC3_PLUS"}, {8, "DTS"},   {9, "DTS_HD"}, {10, "PCM"},  // 11: no name
    {12, "LPCMDVD"}, {13, "LPCMHD"}, {14, "LPCMBLURAY"}, {15, "WMA"}, {16, "WMA_PRO"},
    {23, "VORBIS"}, {24, "TRUEHD"}, {25, "UND"},  // 17-22: no name
}};

int copyName(const CodeName *begin, const CodeName *end, int code, char *out, size_t cap) {
  if (!out) return 0;
  for (const CodeName *row = begin; row != end; ++row)
    if (row && row->name && row->code == code) {
      std::strncpy(out, row->name, cap - 1);
      out[cap - 1] = '\0';
      break;
    }
  return 0;
}

// URL kinds by prefix (compared without regard to case), in test order.
enum UrlAction { kPlain, kDvdLog, kTvodLog, kM38u };
struct UrlKindRow {
  const char *prefix;
  int kind;
  UrlAction action;
};

constexpr std::array<UrlKindRow, 18> kUrlKinds{{
    {"dvd://", 0, kDvdLog}, {"vcd://", 0, kDvdLog}, {"cd://", 0, kDvdLog},
    {"file://", 256, kPlain}, {"http://", 512, kPlain}, {"p2p://", 514, kPlain},
    {"tvod://", 0, kTvodLog}, {"cache://", 263, kPlain}, {"ipsp://", 516, kPlain},
    {"LiveP2P://", 516, kPlain}, {"ui://", 260, kPlain}, {"skin://", 260, kPlain},
    {"mmaddr://", 261, kPlain},
    {"m38u://", 256, kM38u},  // 512 and the HLS-source flag when "http://" follows
    {"PVR://", 256, kPlain}, {"dvb://", 262, kPlain}, {"soundeffect://", 517, kPlain},
}};

struct ExtRow {
  const char *word;
  size_t fixed;  // bytes compared when not the extension's own length
  int type;
};

constexpr std::array<ExtRow, 23> kExtensions{{
    {"mp3", 0, 1025}, {"dat", 0, 522}, {"mpg", 0, 522}, {"ape", 0, 1537}, {"rm", 0, 517},
    {"rmvb", 0, 517}, {"m2ts", 4, 264}, {"ts", 2, 257}, {"mka", 0, 520}, {"mkv", 0, 520},
    {"mov", 0, 512}, {"mp4", 0, 512}, {"m4a", 0, 512}, {"wmv", 0, 514}, {"wma", 0, 1026},
    {"flv", 0, 519}, {"wav", 0, 1536}, {"mid", 0, 1540}, {"avi", 0, 516}, {"flac", 0, 1538},
    {"ogg", 0, 1541},
}};

struct PlatformRow {
  const char *prefix;
  size_t length;
  int code;
  const char *family;
};

constexpr std::array<PlatformRow, 9> kPlatforms{{
    {"BCM", 3, 256, "BRCM"},       {"ST", 2, 512, "ST"},        {"SIGMA", 5, 2048, "SIGMA"},
    {"SMP8654", 7, 2048, "SIGMA"}, {"AML", 3, 4096, "AMLOGIC"}, {"MTK", 2, 2304, "MTK"},
    {"TRIDENT", 7, 768, "TRIDENT"}, {"ARM", 3, 1792, "HISI"},   {"HISI", 2, 1792, "HISI"},
}};

int g_m38u_flag = 0;

// A decimal field of at most three characters; false when it holds something else than
// optional spaces and digits.
bool readField(std::string_view text, int &value) {
  text = text.substr(0, 3);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return false;
  value = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

extern "C" {

int BMedia_video_codec_name(int code, char *out) {
  return copyName(kVideoCodecs.data(), kVideoCodecs.data() + kVideoCodecs.size(), code, out, 15);
}

int BMedia_audio_codec_name(int code, char *out) {
  return copyName(kAudioCodecs.data(), kAudioCodecs.data() + kAudioCodecs.size(), code, out, 11);
}

int BMedia_get_url_kind(const char *url) {
  if (url) {
    for (const auto &row : kUrlKinds) {
      if (!row.prefix) continue;
      const size_t n = std::strlen(row.prefix);
      if (strncasecmp(url, row.prefix, n) != 0) continue;
      switch (row.action) {
        case kDvdLog:
          BMEDIA_LOG("[VOD][AVPLAYER] input device type but macro HAVE_DVD_PLAYER not enable,error happened\n");
          return 0;
        case kTvodLog:
          BMEDIA_LOG("[VOD][AVPLAYER] input tvod type but the operator build option is not enable,error happened\n");
          return 0;
        case kM38u:
          if (strncasecmp(url + n, "http://", 7) == 0) {
            g_m38u_flag = 1;
            return 512;
          }
          return row.kind;
        case kPlain:
          return row.kind;
      }
    }
  }
  BMEDIA_LOG("[VOD][AVPLAYER] input filename can not recognize\n");
  return 0;
}

int BMedia_get_type_by_extension(const char *ext) {
  if (!ext) return 257;
  const size_t len = std::strlen(ext);
  for (const auto &row : kExtensions) {
    if (!row.word) continue;
    if (std::strncmp(ext, row.word, row.fixed ? row.fixed : len) == 0) return row.type;
  }
  return 257;
}

int BMedia_get_platform_type(void) {
  const char *value = sdk_ini_getString("system-info-soc-type");
  if (!value || !*value) return 0;
  for (const auto &row : kPlatforms)
    if (strncasecmp(value, row.prefix, row.length) == 0) {
      BMEDIA_LOG("%s Get Platform %s type=%d\n", kMiscTag, row.family, row.code);
      return row.code;
    }
  BMEDIA_LOG("%s Get Platform UNKNOWS type=%d\n", kMiscTag, -1);
  return -1;
}

int BMedia_get_m38u_flag(void) { return g_m38u_flag; }
void BMedia_clear_m38u_flag(void) { g_m38u_flag = 0; }
void BMedia_set_m38u_flag(void) { g_m38u_flag = 1; }

int BMedia_framerate_to_int(int code) {
  switch (code) {
    case 22: case 2397: case 2398: return 23;
    case 24: case 2400: return 24;
    case 25: case 2500: return 25;
    case 2997: return 29;
    case 30: case 3000: return 30;
    default: return 0;
  }
}

int BMedia_framerate_to_milli(const LocalAvInfo *info, uint32_t *out) {
  if (!out) return 0;
  const int code = info ? info->video.frame_rate : 0;
  *out = code == 24 ? 24000 : code == 25 ? 25000 : code == 29 ? 29970 : code == 30 ? 30000 : 23976;
  return 0;
}

int BMedia_pts_diff_ms(uint32_t first, uint32_t second) {
  if (first == 0xFFFFFFFFu || second == 0xFFFFFFFFu) return -1;
  if (second >= first) return static_cast<int>((second - first) / 45u);
  return static_cast<int>((0xFFFFFFFFu - first + second) / 45u);
}

int BMedia_parse_seek_time(const char *text, int total) {
  if (!text) return -1;
  const std::string_view s = text;
  if (const size_t pct = s.find('%'); pct != std::string_view::npos) {
    int percent = 0;
    if (!readField(s.substr(0, pct), percent) || percent > 100) percent = 0;
    return static_cast<int>(static_cast<int64_t>(total) * percent / 100);
  }
  if (const size_t c1 = s.find(':'); c1 != std::string_view::npos) {
    const size_t c2 = s.find(':', c1 + 1);
    if (c2 != std::string_view::npos && s.find(':', c2 + 1) != std::string_view::npos) return -1;
    int h = 0;
    if (!readField(s.substr(0, c1), h)) return -1;
    if (c2 == std::string_view::npos) {
      // "m:s" counts the minutes only; seconds out of range make the text bad.
      int sec = 0;
      if (c1 + 1 < s.size() && (!readField(s.substr(c1 + 1), sec) || sec > 59)) return -1;
      return h * 60;
    }
    int m = 0, sec = 0;
    if (!readField(s.substr(c1 + 1, c2 - c1 - 1), m) || m > 59) return -1;
    if (c2 + 1 < s.size() && (!readField(s.substr(c2 + 1, 2), sec) || sec > 59)) return -1;
    return (h * 60 + m) * 60 + sec;
  }
  BMEDIA_LOG("[VOD][AVPLAYER][MISC] For Input like 60 seektime%s \n", text);
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  int64_t value = 0;
  if (i < s.size() && s[i] == '-') return -1;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    value = value * 10 + (s[i] - '0');
    if (value > 0x7FFFFFFF) return -1;
  }
  BMEDIA_LOG("[VOD][AVPLAYER][MISC] For Input like 60 seektime =%d \n", static_cast<int>(value));
  return static_cast<int>(value);
}

int BMedia_lang_code_search(const char *code) {
  if (code && std::strlen(code) >= 3) {
    for (size_t i = 0; i < bmedia::kLanguages.size(); ++i)
      if (std::strncmp(code, bmedia::kLanguages[i].code, 3) == 0) {
        BMEDIA_LOG("%s lang code %s %s\n", kMiscTag, bmedia::kLanguages[i].code, bmedia::kLanguages[i].name);
        return static_cast<int>(i);
      }
  }
  BMEDIA_LOG("%s search lang code failed\n", kMiscTag);
  return -1;
}

const char *BMedia_lang_name(int index) {
  if (index < 0 || static_cast<size_t>(index) >= bmedia::kLanguages.size()) return nullptr;
  return bmedia::kLanguages[index].name;
}

}  // extern "C"
