// Choosing a format player for a local player's source and installing its operations.
//
// Three fixed tables hold the contract: the media types with their format players, the probe
// order with the extension hints that shorten it, and the installation rows (which of the
// sixteen slots each media type takes). Format players register their probe and operations by
// short name at start-up; until a player registers, its rows are skipped. Probing and
// installing run on the thread that opens the player; the event callback runs on a format
// player's thread and works on the current player (one playback at a time is assumed).
#include "local_avplayer_format.h"

#include "bmedia.h"
#include "bmedia_log.h"
#include "local_aac_player.h"
#include "local_asf_player.h"
#include "local_rmvb_player.h"
#include "local_ape_player.h"
#include "local_opendml_player.h"
#include "local_flac_player.h"
#include "local_midi_player.h"
#include "local_ogg_player.h"
#include "local_flv_player.h"
#include "local_mpegps_player.h"
#include "local_mpeg1es_player.h"
#include "local_mpeg1ps_player.h"
#include "local_mkv_player.h"
#include "local_mp3_player.h"
#include "local_h264ts_player.h"
#include "local_h264m2ts_player.h"
#include "local_vc1ts_player.h"
#include "local_mpeg2ts_internal.h"
#include "local_mpeg2ts_player.h"
#include "local_mpeg4_player.h"
#include "local_player_accesses.h"
#include "local_player_file.h"
#include "local_wav_player.h"
#include "local_directts_player.h"
#include "local_mp3ts_player.h"

#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

namespace {

using bmedia::kMainTag;

struct MediaTypeRow {
  int code;
  const char *player;  // short name in the format player's operation names
};

constexpr std::array<MediaTypeRow, 25> kMediaTypes{{
    {257, "mpeg2ts"}, {258, "h264ts"}, {264, "h264m2ts"}, {265, "vc1ts"},
    {266, "directts"},  // transport stream pushed as it comes (P2P live TV)
    {512, "mpeg4"},   {514, "asf"},    {516, "opendml"},  {517, "rmvb"},  {519, "flv"},
    {520, "mkv"},     {521, "mpegps"}, {522, "mpeg1ps"},  {523, "mpeg1es"},
    {1024, "mp3ts"},  // MPEG audio in a transport stream
    {1025, "mp3"},    {1026, "asf"},   {1028, "aac"},
    {1029, "mpeg4"},  // MP4 without video: set after create, never probed
    {1030, "mkv"},    // Matroska without video: set after create, never probed
    {1536, "wav"},    {1537, "ape"},   {1538, "flac"},    {1540, "midi"}, {1541, "ogg"},
}};

// The type a probe's acceptance gives; kByStreamTypes: read from the stream information the
// transport-stream probe left in the work area.
constexpr int kByStreamTypes = -2;

struct ProbeStep {
  const char *player;
  int type;
};

constexpr std::array<ProbeStep, 19> kFullChain{{
    {"mpegps", 521}, {"mpeg1ps", 522}, {"mpeg1es", 523}, {"opendml", 516}, {"flv", 519},
    {"mkv", 520}, {"h264m2ts", 264}, {"mpeg2ts", kByStreamTypes}, {"mpeg4", 512},
    {"mp3ts", 1024}, {"mp3", 1025}, {"aac", 1028}, {"asf", 514}, {"wav", 1536},
    {"midi", 1540}, {"rmvb", 517}, {"ape", 1537}, {"flac", 1538}, {"ogg", 1541},
}};

struct HintRow {
  const char *word;
  bool prefix;  // matches any extension that begins with the word
  std::array<ProbeStep, 2> steps;
};

constexpr std::array<HintRow, 23> kHints{{
    {"mp3", false, {{{"mp3", 1025}}}},
    {"aac", false, {{{"aac", 1028}}}},
    {"dat", false, {{{"mpeg1ps", 522}}}},
    {"mpg", false, {{{"mpeg1ps", 522}, {"mpeg1es", 523}}}},
    {"ape", false, {{{"ape", 1537}}}},
    {"rm", false, {{{"rmvb", 517}}}},
    {"rmvb", false, {{{"rmvb", 517}}}},
    {"m2ts", false, {{{"h264m2ts", 264}}}},
    {"ts", true, {{{"mpeg2ts", kByStreamTypes}}}},
    {"trp", true, {{{"mpeg2ts", kByStreamTypes}}}},
    {"mka", false, {{{"mkv", 520}}}},
    {"mkv", false, {{{"mkv", 520}}}},
    {"mov", false, {{{"mpeg4", 512}}}},
    {"mp4", false, {{{"mpeg4", 512}}}},
    {"m4a", false, {{{"mpeg4", 512}}}},
    {"wmv", false, {{{"asf", 514}}}},
    {"wma", false, {{{"asf", 1026}}}},
    {"flv", false, {{{"flv", 519}}}},
    {"wav", false, {{{"wav", 1536}}}},
    {"mid", false, {{{"midi", 1540}}}},
    {"avi", false, {{{"opendml", 516}}}},
    {"flac", false, {{{"flac", 1538}}}},
    {"ogg", false, {{{"ogg", 1541}}}},
}};

// Installation rows: every type takes slots create, destroy, setspeed, seekto, iframe_getnext,
// iframe_getprev, block_getdata, seekto_http, seek_iframe_pos, copy_info and reset of its
// player, and these three as marked.
struct InstallRow {
  int type;
  bool pause;
  bool extra_data;
  bool ioctl;
};

constexpr std::array<InstallRow, 23> kInstall{{
    {257, false, false, true}, {258, false, false, true}, {264, false, false, true},
    {265, false, false, true}, {266, false, false, true},
    {512, true, true, true},
    {514, false, true, true},  {1026, false, true, true},  // the same ASF operations
    {516, false, false, true}, {517, false, false, true},  {521, false, false, true},
    {522, false, false, true}, {523, false, false, true},
    {519, false, true, true},  {520, false, true, true},
    {1024, false, false, false},
    {1025, false, false, true}, {1028, false, false, true}, {1536, false, false, true},
    {1537, false, false, false}, {1538, false, false, false}, {1540, false, false, false},
    {1541, false, false, false},
}};

// Changes of type for media found without video after create.
struct NoVideoRow {
  int from;
  int to;
  const char *format;
};
constexpr std::array<NoVideoRow, 3> kNoVideo{{
    {512, 1029, "%s ins_id:%d,Video not valid Change Decoder To M4A \n"},
    {520, 1030, "%s ins_id:%d,Video not valid Change Decoder To MKA \n"},
    {514, 1026, "%s Video not valid Change Decoder To WMA \n"},
}};

// The registered format players, by short name.
struct Registered {
  const char *name;
  LocalFormatProbe probe = nullptr;
  LocalFormatPlayer ops{};
  bool present = false;
};

constexpr std::array<const char *, 22> kPlayerNames{{
    "mpeg2ts", "h264ts", "h264m2ts", "vc1ts", "directts", "mpeg4", "asf",   "opendml",
    "rmvb",    "flv",    "mkv",      "mpegps", "mpeg1ps", "mpeg1es", "mp3ts", "mp3",
    "aac",     "wav",    "ape",      "flac",   "midi",    "ogg",
}};

// The format players built into the library, registered when the table is first used.
struct BuiltIn {
  const char *name;
  LocalFormatProbe probe;
  const LocalFormatPlayer *(*ops)();
};
constexpr BuiltIn kBuiltIn[] = {
    {"mpeg2ts", local_mpeg2ts_player_probe, local_mpeg2ts_player_ops},
    {"h264ts", nullptr, local_h264ts_player_ops},
    {"wav", local_wav_player_probe, local_wav_player_ops},
    {"mpeg4", local_mpeg4_player_probe, local_mpeg4_player_ops},
    {"mp3", local_mp3_player_probe, local_mp3_player_ops},
    {"aac", local_aac_player_probe, local_aac_player_ops},
    {"mkv", local_mkv_player_probe, local_mkv_player_ops},
    {"flv", local_flv_player_probe, local_flv_player_ops},
    {"opendml", local_opendml_player_probe, local_opendml_player_ops},
    {"mpegps", local_mpegps_player_probe, local_mpegps_player_ops},
    {"asf", local_asf_player_probe, local_asf_player_ops},
    {"flac", local_flac_player_probe, local_flac_player_ops},
    {"ape", local_ape_player_probe, local_ape_player_ops},
    {"rmvb", local_rmvb_player_probe, local_rmvb_player_ops},
    {"mpeg1ps", local_mpeg1ps_player_probe, local_mpeg1ps_player_ops},
    {"mpeg1es", local_mpeg1es_player_probe, local_mpeg1es_player_ops},
    {"ogg", local_ogg_player_probe, local_ogg_player_ops},
    {"midi", local_midi_player_probe, local_midi_player_ops},
    {"h264m2ts", local_h264m2ts_player_probe, local_h264m2ts_player_ops},
    {"vc1ts", nullptr, local_vc1ts_player_ops},
    {"directts", nullptr, local_directts_player_ops},
    {"mp3ts", local_mp3ts_player_probe, local_mp3ts_player_ops},
};

void registerBuiltIn(std::array<Registered, kPlayerNames.size()> &table) {
  for (const auto &b : kBuiltIn)
    for (auto &r : table)
      if (r.name && std::string_view(r.name) == b.name) {
        r.probe = b.probe;
        r.ops = *b.ops();
        r.present = true;
      }
}

std::array<Registered, kPlayerNames.size()> &registry() {
  static std::array<Registered, kPlayerNames.size()> table = [] {
    std::array<Registered, kPlayerNames.size()> t{};
    for (size_t i = 0; i < kPlayerNames.size(); ++i) t[i].name = kPlayerNames[i];
    registerBuiltIn(t);
    return t;
  }();
  return table;
}

Registered *findPlayer(std::string_view name) {
  for (auto &r : registry())
    if (r.name && name == r.name) return &r;
  return nullptr;
}

struct EventName {
  int code;
  const char *name;  // null: not logged
};

constexpr std::array<EventName, 11> kEvents{{
    {5202, "UVO_VOD_PREPAREPLAY_SUCCESS"}, {5203, "UVO_VOD_CONNECT_FAILED"},
    {5205, "UVO_VOD_PLAY_SUCCESS"},        {5206, "UVO_VOD_PLAY_FAILED"},
    {5209, "UVO_VOD_PROGRAM_BEGIN"},       {5210, "UVO_VOD_PROGRAM_END"},
    {5211, "UVO_VOD_RELEASE_SUCCESS"},     {5222, nullptr}, {5223, nullptr},
    {5224, "UVO_VOD_OUT_OF_RANGE"},        {5225, "UVO_VOD_USER_EXCEPTION"},
}};

LocalAvPlayer *g_current = nullptr;

// The media type of a transport stream from the stream types its probe left in the work area;
// 0 when the pair fits no rule.
int transportType(const LocalAvPlayer &player, bool hinted) {
  if (!player.work || player.work_size < sizeof(LocalAvInfo)) return 0;
  LocalAvInfo info;
  std::memcpy(&info, player.work, sizeof info);
  const int video = info.video_type;
  const int audio = info.audio_type;
  if (video == 2) return 257;
  if (video == 3) return 258;
  if (video == 8) return 265;
  if (video == 0 && (audio == 1 || (hinted && audio == 2))) return 1024;
  if (video == 1 && audio == 1) return 257;
  if (hinted) BMEDIA_LOG("%s unknow format video:%d,audio:%d!\n", kMainTag, video, audio);
  return 0;
}

// Runs one probe step; true when its player accepted (the type may still be 0).
bool runStep(LocalAvPlayer &player, const ProbeStep &step, bool hinted, int &type) {
  if (!step.player) return false;
  const Registered *r = findPlayer(step.player);
  if (!r || !r->probe) return false;
  if (r->probe(player.file, player.work, player.work_size) != 0) return false;
  type = step.type == kByStreamTypes ? transportType(player, hinted) : step.type;
  return true;
}

const HintRow *hintFor(std::string_view ext) {
  for (const auto &h : kHints) {
    if (!h.word) continue;
    const std::string_view word = h.word;
    if (h.prefix ? ext.starts_with(word) : ext == word) return &h;
  }
  return nullptr;
}

}  // namespace

extern "C" {

// The upper byte of the info flag; installation rows point at these helpers.
int BMedia_constant_three(void) { return 3; }

int BMedia_stub_zero(void) { return 0; }
double BMedia_stub_real0(void) { return 0.0; }
double BMedia_stub_real1(void) { return 0.0; }

const char *local_avplayer_format_name(int media_type) {
  for (const auto &row : kMediaTypes)
    if (row.code == media_type) return row.player;
  return nullptr;
}

int local_avplayer_is_audio_only(int media_type) { return media_type >= LOCAL_MEDIA_AUDIO_ONLY_FIRST ? 1 : 0; }

int local_avplayer_register_format(const char *name, LocalFormatProbe probe, const LocalFormatPlayer *ops) {
  Registered *r = name ? findPlayer(name) : nullptr;
  if (!r) return -1;
  r->probe = probe;
  r->ops = ops ? *ops : LocalFormatPlayer{};
  r->present = probe != nullptr || ops != nullptr;
  return 0;
}

void local_avplayer_register_builtin_formats(void) { registerBuiltIn(registry()); }

void local_avplayer_set_current(LocalAvPlayer *player) { g_current = player; }
LocalAvPlayer *local_avplayer_get_current(void) { return g_current; }

void local_avplayer_url_extension(const char *url, char out[5]) {
  out[0] = '\0';
  if (!url) return;
  const char *dot = std::strrchr(url, '.');
  if (!dot) {
    std::memcpy(out, "dat", 4);
    return;
  }
  const size_t len = std::strlen(dot + 1);
  // A "." in a folder name gives no extension.
  if (len > 4 || std::strchr(dot + 1, '/')) return;
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(dot[1 + i])));
  out[len] = '\0';
}

int local_avplayer_probe(LocalAvPlayer *player) {
  if (!player) return -1;
  int type = 0;
  bool accepted = false;
  if (player->url && strncasecmp(player->url, "LiveP2P://", 10) == 0) {
    type = LOCAL_MEDIA_DIRECTTS;
    accepted = true;
  } else {
    char ext[5];
    local_avplayer_url_extension(player->url, ext);
    if (const HintRow *hint = hintFor(ext)) {
      for (const auto &step : hint->steps)
        if (runStep(*player, step, true, type)) {
          accepted = true;
          break;
        }
    }
    if (!accepted) {
      for (const auto &step : kFullChain)
        if (runStep(*player, step, false, type)) {
          accepted = true;
          break;
        }
    }
  }
  if (!accepted) {
    if (player->url_kind) BMEDIA_LOG("%s,ins_id:%d,Player Probe End ,Probe Error \n", kMainTag, player->ins_id);
    return -1;
  }
  player->media_type = type;
  BMEDIA_LOG("%s ins_id:%d,Player Probe Successful!\n", kMainTag, player->ins_id);
  const int result = local_avplayer_install_format(player);
  if (result != 0) BMEDIA_LOG("%s ins_id:%d,Player Probe Failed!\n", kMainTag, player->ins_id);
  return result;
}

int local_avplayer_install_format(LocalAvPlayer *player) {
  if (!player) return -1;
  const InstallRow *row = nullptr;
  for (const auto &r : kInstall)
    if (r.type == player->media_type) row = &r;
  const char *name = local_avplayer_format_name(player->media_type);
  const Registered *reg = name ? findPlayer(name) : nullptr;
  if (!row || !reg || !reg->present) return -1;

  const LocalFormatPlayer &src = reg->ops;
  LocalFormatPlayer &fmt = player->fmt;
  fmt = LocalFormatPlayer{};
  fmt.create = src.create;
  fmt.destroy = src.destroy;
  fmt.setspeed = src.setspeed;
  fmt.seekto = src.seekto;
  fmt.iframe_getnext = src.iframe_getnext;
  fmt.iframe_getprev = src.iframe_getprev;
  fmt.block_getdata = src.block_getdata;
  fmt.seekto_http = src.seekto_http;
  fmt.seek_iframe_pos = src.seek_iframe_pos;
  fmt.copy_info = src.copy_info;
  fmt.reset = src.reset;
  if (row->pause) fmt.pause = src.pause;
  if (row->extra_data) fmt.get_extra_data = src.get_extra_data;
  if (row->ioctl) fmt.ioctl = src.ioctl;

  int flag;
  if (player->file_info_mode)
    flag = LOCAL_INFO_FLAG_FILE_INFO;
  else if (player->url_kind == 517)
    flag = LOCAL_INFO_FLAG_SOUND_EFFECT;
  else
    flag = (BMedia_constant_three() << 8) + (player->instances_in_use > 0 ? player->instances_in_use - 1 : 0);
  BMEDIA_LOG("%s info flag =%x\n", kMainTag, static_cast<unsigned>(flag));

  if (!fmt.create) return -1;
  player->handle = fmt.create(player->file, player->work, player->work_size, flag);
  if (!player->handle) return -1;
  // A sound effect's access holds 256 KiB; with compaction on, what the player has read makes
  // room for the rest of a longer sound, so it plays to its end.
  if (player->url_kind == LOCAL_URL_SOUNDEFFECT)
    local_player_file_ioctl(static_cast<int>(reinterpret_cast<intptr_t>(player->file)), LOCAL_SOUNDEFFECT_COMPACT,
                            nullptr);

  // The transport stream players' create gives a file whose byte rate looks regular (the
  // MPEG-2 TS player) or an "http://" file (the H.264 and VC-1 TS players) a provisional
  // 100 s until its last stamp is asked for; a local file's tail is at hand, and an "http://"
  // file of known length has its tail fetched by a range request, so the real duration is
  // taken now (seeks, positions, the end and a file's information are measured against it).
  // A duration the player measured from the byte rate is kept, and a playlist's segment (its
  // time is the list's) is not read at its tail.
  auto durationOfALocalTs = [player] {
    const bool wholeFile =
        player->url_kind == LOCAL_URL_FILE || (player->url_kind == LOCAL_URL_HTTP && BMedia_get_m38u_flag() == 0);
    const bool stampedTs = player->media_type == LOCAL_MEDIA_MPEG2TS || player->media_type == LOCAL_MEDIA_H264TS ||
                           player->media_type == LOCAL_MEDIA_VC1TS;
    if (stampedTs && wholeFile &&
        player->avinfo.duration == mpeg2ts::kProvisionalDuration)
      local_avplayer_duration_from_stamps(player, 1);
  };
  if (flag == LOCAL_INFO_FLAG_FILE_INFO) {
    if (fmt.copy_info) fmt.copy_info(player->handle, &player->avinfo);
    durationOfALocalTs();
    return 0;
  }
  if (fmt.ioctl) {
    BMEDIA_LOG("%s Set Url Handle And Cbk\n", kMainTag);
    fmt.ioctl(player->handle, LOCAL_IOCTL_PLAYER_REF, player);
    fmt.ioctl(player->handle, LOCAL_IOCTL_USER_CALLBACK, player->user_callback);
    fmt.ioctl(player->handle, LOCAL_IOCTL_EVENT_CALLBACK, reinterpret_cast<void *>(&local_avplayer_fmt_event_cbk));
    fmt.ioctl(player->handle, LOCAL_IOCTL_INSTANCE_ID, &player->ins_id);
  }
  uint32_t kept = player->avinfo.duration;
  if (fmt.copy_info) fmt.copy_info(player->handle, &player->avinfo);
  if (player->duration_from_outside) {
    player->avinfo.duration = kept;
    if (fmt.ioctl) fmt.ioctl(player->handle, LOCAL_IOCTL_SET_DURATION, &kept);
  } else {
    durationOfALocalTs();
  }
  if (!player->avinfo.video.present) {
    for (const auto &change : kNoVideo)
      if (change.from == player->media_type) {
        player->media_type = change.to;
        if (change.from == 514)
          BMEDIA_LOG(change.format, kMainTag);
        else
          BMEDIA_LOG(change.format, kMainTag, player->ins_id);
      }
  }
  local_avplayer_check_codec_support(player);
  return 0;
}

int local_avplayer_fmt_event_cbk(int, int event, int, int param) {
  switch (event) {
    case 5202:
    case 5222:
      local_avplayer_event_to_page(event, param);
      return 0;
    case 5203: case 5205: case 5206: case 5209: case 5210: case 5211: case 5223: case 5224: case 5225:
      local_avplayer_event_to_page(event, 0);
      return 0;
    case LOCAL_FMT_EVENT_INFO_CHANGED: {
      LocalAvPlayer *player = g_current;
      if (!player || !player->handle || !player->fmt.copy_info) return 0;
      const uint32_t kept = player->avinfo.duration;
      player->fmt.copy_info(player->handle, &player->avinfo);
      player->avinfo.min_trick_speed = 2;
      if (player->media_type == LOCAL_MEDIA_MPEG2TS && player->duration_from_outside) player->avinfo.duration = kept;
      return 0;
    }
    default:
      if (event >= 5200 && event <= 5253) BMEDIA_LOG("%s format player event %d param %d\n", kMainTag, event, param);
      return 0;
  }
}

void BMedia_log_event(int event, int detail) {
  for (const auto &row : kEvents)
    if (row.code == event) {
      if (row.name) BMEDIA_LOG("%s Send Msg %s p2=%d\n", bmedia::kMiscTag, row.name, detail);
      return;
    }
  BMEDIA_LOG("%s Unknow Msg p2=%d\n", bmedia::kMiscTag, detail);
}


}  // extern "C"
