// The texts that describe the open media to a page (container, audio and video fields joined
// by "|"), the event and status logs, buffer sizes, the codec-support decision, trick-play
// timing, the index search, the sleep probe and the cue-sheet reader.
#include "bmedia.h"
#include "vod_shared_helpers.h"
#include "bmedia_log.h"
#include "sdk_os.h"
#include "sdk_print.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using bmedia::kMiscTag;

struct TypeName {
  int first;
  int last;
  const char *name;
};

constexpr std::array<TypeName, 18> kContainers{{
    {256, 264, "ts"},     {512, 512, "mpeg4"}, {513, 513, "h263"}, {514, 514, "wmv"},
    {515, 516, "avi"},    {517, 518, "rmvb"},  {519, 519, "flv"},  {520, 520, "mkv"},
    {521, 521, "vob"},    {522, 522, "dat"},   {1025, 1025, "mp3"}, {1026, 1026, "wma"},
    {1029, 1029, "m4a"},  {1030, 1030, "mka"}, {1537, 1537, "ape"}, {1538, 1538, "flac"},
    {1540, 1540, "midi"}, {1541, 1541, "ogg"},
}};

constexpr std::array<const char *, 7> kStatuses{{"Open", "Play", "Stop", "Pause", "Rewind", "Forward", "Slow"}};
constexpr std::array<const char *, 4> kChannelModes{{"stereo", "joint stereo", "dual channel", "single channel"}};

struct FrameRateText {
  int code;
  const char *text;
};
constexpr std::array<FrameRateText, 4> kFrameRates{{{24, "24.00"}, {25, "25.00"}, {29, "29.97"}, {30, "30.00"}}};

// The texts of a fixed-size field: up to its terminator or its size.
std::string fieldText(const char *text, size_t cap) {
  const std::string s(text, strnlen(text, cap));
  return s.empty() ? std::string("none") : s;
}

std::string duration(uint32_t ms) {
  char text[32];
  const uint32_t s = ms / 1000;
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
  return text;
}

// Appends fields joined by "|" (the last without its bar) while they fit the buffer; a field
// that does not fit ends the text at the previous whole field.
void appendFields(char *out, size_t size, const std::vector<std::string> &fields) {
  if (!out || size == 0) return;
  size_t len = strnlen(out, size);
  if (len == size) {
    out[size - 1] = '\0';
    return;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string piece = fields[i] + (i + 1 < fields.size() ? "|" : "");
    if (len + piece.size() + 1 > size) break;
    std::memcpy(out + len, piece.data(), piece.size());
    len += piece.size();
    out[len] = '\0';
  }
}

const LocalAvAudio *currentAudio(const LocalAvInfo &info) {
  const int sel = info.aud_chnl_sel;
  return sel >= 0 && sel < LOCAL_AV_MAX_AUDIO ? &info.audio[sel] : &info.audio[0];
}

enum TypeGroup { kTransport, kContainer, kAudio, kOther };

TypeGroup groupOf(int type) {
  if ((type >= 256 && type <= 259) || type == 264) return kTransport;
  if (type >= 512 && type <= 524) return kContainer;
  if ((type >= 1024 && type <= 1030) || (type >= 1536 && type <= 1542)) return kAudio;
  return kOther;
}

int sizeByWidth(int width, int size_class) {
  if (size_class == 3) return width <= 480 ? 524288 : width <= 720 ? 1048576 : width <= 1280 ? 1310720 : 1572864;
  return width <= 352 ? 32768 : width <= 480 ? 49152 : width <= 640 ? 65536 : width <= 720 ? 131072 : 262144;
}

using vodutil::be32;

}  // namespace

extern "C" {

int BMedia_container_name(int media_type, char *out, size_t size) {
  if (!out || size == 0) return 0;
  const char *name = "none";
  for (const auto &row : kContainers)
    if (media_type >= row.first && media_type <= row.last) name = row.name;
  std::snprintf(out, size, "%s|", name);
  return 0;
}

int BMedia_audio_info_text(const LocalAvInfo *info, char *out, size_t size) {
  if (!info || !out) return 0;
  const LocalAvAudio &a = *currentAudio(*info);
  const bool timed = info->duration != 0 && info->duration != 0xFFFFFFFFu;
  const std::string mode = a.channel_mode < kChannelModes.size() ? kChannelModes[a.channel_mode] : "";
  appendFields(out, size,
               {fieldText(a.artist, sizeof a.artist), fieldText(a.title, sizeof a.title),
                timed ? duration(info->duration) : "none", fieldText(a.album, sizeof a.album),
                fieldText(a.composer, sizeof a.composer), fieldText(a.lyricist, sizeof a.lyricist),
                fieldText(a.genre, sizeof a.genre), fieldText(a.codec_name, sizeof a.codec_name), mode, "0",
                std::to_string(a.track_number), fieldText(a.year, sizeof a.year), std::to_string(a.sample_rate),
                std::to_string(a.bits_per_sample), std::to_string(a.bit_rate), std::to_string(a.mpeg_flag)});
  return 0;
}

int BMedia_video_info_text(const LocalAvInfo *info, char *out, size_t size) {
  if (!info || !out) return 0;
  const char *rate = "23.976";
  for (const auto &row : kFrameRates)
    if (row.code == info->video.frame_rate) rate = row.text;
  const LocalAvAudio &a = *currentAudio(*info);
  appendFields(out, size,
               {duration(info->duration), "1", rate,
                std::to_string(info->video.width) + "*" + std::to_string(info->video.height),
                fieldText(info->video.codec_name, sizeof info->video.codec_name),
                fieldText(a.codec_name, sizeof a.codec_name)});
  return 0;
}

int BMedia_log_status(int status) {
  if (status >= 0 && status < static_cast<int>(kStatuses.size())) {
    BMEDIA_LOG("%s Get Status %s\n", kMiscTag, kStatuses[status]);
  } else {
    BMEDIA_LOG("%s Get Status Unknown\n", kMiscTag);
  }
  return status - 1;
}

int BMedia_get_buffer_size(int media_type, const LocalAvInfo *info, int size_class) {
  const TypeGroup group = groupOf(media_type);
  const int width = info ? info->video.width : 0;
  switch (size_class) {
    case 1:
      return group == kTransport ? 307200 : group == kContainer ? 204800 : group == kAudio ? 81920 : 262144;
    case 2:
      return group == kOther && media_type == 770 ? 65536 : 4;
    case 3:
    case 4:
      if (group == kTransport || group == kContainer) return sizeByWidth(width, size_class);
      if (group == kAudio) return size_class == 3 ? 524288 : 65536;
      return size_class == 3 ? 1048576 : 131072;
    default:
      return 262144;
  }
}

int BMedia_audio_soft_decode_support(int codec) {
  if (codec == 3 || codec == 4 || codec == 8) {
    BMEDIA_LOG("%s [codec support] Aud Codec %d Support Soft Decode\n", kMiscTag, codec);
    return 1;
  }
  BMEDIA_LOG("%s [codec support] Aud Codec Not Support Soft Decode Now\n", kMiscTag);
  return 0;
}

void BMedia_codec_support_log(const LocalAvInfo *info, int audio_supported, int video_supported) {
  const int audio_codec = info ? currentAudio(*info)->codec : 0;
  const int video_codec = info ? info->video.codec : 0;
  if (!audio_supported) BMEDIA_LOG("%s [codec support]Aud Codec %d Not Support\n", kMiscTag, audio_codec);
  if (!video_supported) BMEDIA_LOG("%s [codec support]Video Codec %d Not Support\n", kMiscTag, video_codec);
  if (audio_supported && video_supported) BMEDIA_LOG("%s [codec support]Audio/Video Codec Support All\n", kMiscTag);
}

int BMedia_select_decode_mode(int audio_supported, int video_supported, int audio_soft) {
  const bool audio = audio_supported || audio_soft;
  if (video_supported == 1) return audio ? 0 : 2;
  if (video_supported == 0) return audio ? 1 : 3;
  return 3;
}

uint32_t BMedia_trick_next_time(uint32_t time, int speed, uint32_t interval) {
  const uint32_t magnitude = speed < 0 ? 0u - static_cast<uint32_t>(speed) : static_cast<uint32_t>(speed);
  const uint32_t least = magnitude == 8 ? 1000 : magnitude == 16 ? 2000 : magnitude == 32 ? 4000 : 500;
  uint32_t step = magnitude * interval;
  if (step > 20) step -= 20;
  if (step < least) step = least;
  return speed < 0 ? time - step : time + step;
}

int BMedia_trick_wait_time(uint32_t current, uint32_t target, int speed) {
  if ((speed < 0 && current >= target) || (speed > 1 && current <= target)) return 0;
  const int64_t magnitude = speed < 0 ? -static_cast<int64_t>(speed) : (speed == 0 ? 1 : speed);
  const int64_t span = speed < 0 ? static_cast<int32_t>(target - current) : static_cast<int32_t>(current - target);
  const int64_t wait = span / magnitude;
  return wait > 5 ? static_cast<int>(wait - 5) : 0;
}

int BMedia_index_search(int media_type, uint32_t value, const uint8_t *table, uint32_t table_size) {
  if (!table || table_size < 4) return -1;
  const uint32_t entry = (media_type == 515 || media_type == 516 || media_type == 520) ? 32
                         : media_type == 1025                                          ? 16
                                                                                       : 12;
  // Entries that do not lie in the table are not searched.
  const int64_t count = std::min<int64_t>(be32(table), (table_size - 4) / entry);
  int64_t lo = -1, hi = count;
  while (hi - lo > 1) {
    const int64_t mid = (lo + hi) / 2;
    const uint32_t v = be32(table + 4 + mid * entry);
    if (v >= value) hi = mid;
    if (v <= value) lo = mid;
  }
  const int result = hi == count ? -1 : static_cast<int>(hi);
  BMEDIA_LOG("%s Search Idx get index %d nb_entries=%d\n", kMiscTag, result, static_cast<int>(count));
  return result;
}

int BMedia_measure_sleep(int) {
  const int64_t start = sdk_time_getMs();
  for (int i = 0; i < 5; ++i) sdk_os_sleep(1);
  BMEDIA_LOG("%s 5 times sleep actually %u ms\n", kMiscTag, static_cast<unsigned>(sdk_time_getMs() - start));
  return 4;
}

// The player's property interface is not linked into this library; without it the query has
// no answer.
int BMedia_getprop_by_digit(const char *text, int) {
  if (!text || !*text) return -1;
  return -1;
}

BMediaInfoRecord *BMedia_info_init(BMediaInfoRecord *record, int32_t value) {
  if (!record) return nullptr;
  *record = BMediaInfoRecord{{value, 0, 0, 0, 0}};
  return record;
}

int BMedia_cue_copy_value(char *destination, size_t size, const char *source) {
  if (!destination || size == 0) return 0;
  size_t n = 0;
  while (source && source[n] && source[n] != '"' && source[n] != '\r' && n + 1 < size) ++n;
  if (n) std::memcpy(destination, source, n);
  destination[n] = '\0';
  return static_cast<int>(n);
}

int BMedia_cue_parse_text(const char *text, size_t length) {
  if (!text) return -1;
  struct Track {
    char title[128];
    char performer[128];
    char start[32];
  };
  std::vector<Track> tracks;
  char file[256] = "", performer[128] = "", disc_title[128] = "";
  bool audio_track = false;
  const std::string_view all(text, strnlen(text, length));
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find("\r\n", pos);
    if (end == std::string_view::npos) end = all.size();
    std::string line(all.substr(pos, end - pos));
    pos = end + 2;
    size_t i = line.find_first_not_of(' ');
    if (i == std::string::npos) continue;
    std::string_view cmd = std::string_view(line).substr(i);
    if (cmd.starts_with("REM ")) cmd.remove_prefix(4);
    const auto value = [&](size_t skip) {
      std::string_view v = cmd.substr(std::min(skip, cmd.size()));
      if (!v.empty() && v.front() == '"') v.remove_prefix(1);
      return std::string(v);
    };
    if (cmd.starts_with("TRACK ")) {
      // "TRACK nn TYPE": the type from the ninth character on.
      audio_track = cmd.size() > 9 && cmd.substr(9).starts_with("AUDIO");
      if (audio_track) {
        if (tracks.size() >= 100) return -1;
        tracks.push_back(Track{});
      }
    } else if (cmd.starts_with("FILE ")) {
      BMedia_cue_copy_value(file, sizeof file, value(5).c_str());
    } else if (cmd.starts_with("PERFORMER ")) {
      char *dst = audio_track && !tracks.empty() ? tracks.back().performer : performer;
      BMedia_cue_copy_value(dst, 128, value(10).c_str());
    } else if (cmd.starts_with("TITLE ")) {
      char *dst = !tracks.empty() ? (audio_track ? tracks.back().title : nullptr) : disc_title;
      if (dst) BMedia_cue_copy_value(dst, 128, value(6).c_str());
    } else if (cmd.starts_with("INDEX 01 ") && audio_track && !tracks.empty()) {
      BMedia_cue_copy_value(tracks.back().start, sizeof tracks.back().start, value(9).c_str());
    }
  }
  BMEDIA_LOG("%s cue file %s tracks %d\n", kMiscTag, file, static_cast<int>(tracks.size()));
  return 0;
}

int BMedia_cue_parse(void *slot, BMediaCueRead read, char *buffer, int length) {
  if (!read || !buffer || length <= 0) return -1;
  const int want = std::min(length - 1, 10240);
  const int got = read(slot, buffer, want);
  if (got < 0) return -1;
  buffer[got] = '\0';
  return BMedia_cue_parse_text(buffer, static_cast<size_t>(got));
}

}  // extern "C"
