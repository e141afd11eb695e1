// The HLS modules' media helpers: calls of the media library's helpers with the HLS list,
// the HLS platform default and the slice player's status numbers. The PMT readers strip what
// the HLS record does not keep (languages, subtitles) from what the shared readers fill.
#include "m3u_media.h"

#include <array>
#include <cstring>

#include "bmedia.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "sdk_os.h"

#define M3U_MEDIA_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)

namespace {

constexpr const char *kTag = "[M3U][MISC]";
constexpr int kHisiliconPlatform = 1792;

BMediaPmtPidList g_hlsList{};  // the HLS modules' own PMT-PID list

// The HLS record keeps no languages or subtitles; a private stream's PID (type 0x06 without
// an audio descriptor, entered by the shared reader as a subtitle) stays in subt[0].pid.
void stripProgram(LocalAvInfo &info) {
  int32_t privatePid = 0;
  for (int i = 0; i < info.subt_num && i < LOCAL_AV_MAX_SUBTITLE; ++i) {
    bool audio = false;
    for (int a = 0; a < info.audio_num && a < LOCAL_AV_MAX_AUDIO; ++a)
      if (info.audio[a].valid && info.audio[a].pid == info.subt[i].pid) audio = true;
    if (!audio) privatePid = info.subt[i].pid;
  }
  info.subt_num = 0;
  std::memset(info.subt, 0, sizeof info.subt);
  info.subt[0].pid = privatePid;
  for (LocalAvAudio &audio : info.audio) {
    std::memset(audio.lang, 0, sizeof audio.lang);
    for (char *text : {audio.artist, audio.album, audio.title, audio.lyricist, audio.composer, audio.genre})
      std::memset(text, 0, 128);
    std::memset(audio.year, 0, sizeof audio.year);
  }
}

// The programs a parse added behind the `before` it found.
void stripFrom(M3uTsStreamInfo &info, int32_t before) {
  for (int32_t i = before < 0 ? 0 : before; i < info.program_count && i < BMEDIA_TS_MAX_PROGRAMS; ++i)
    stripProgram(info.programs[i]);
}

// The segment download as the check's source. The first read waits for the bytes that are
// still coming (read time-outs while the segment is incomplete) up to the searches' bound.
constexpr int64_t kFillWaitMs = 5000;

M3uHttpMgr *downloadOf(void *handle) { return static_cast<M3uHttpMgr *>(handle); }

int segmentComplete(M3uHttpMgr *download) {
  uint32_t complete = 0;
  m3u_http_mgr_ioctl(download, LOCAL_HTTP_IOCTL_COMPLETE, &complete);
  return complete == 1 ? 1 : 0;
}

int downloadSeek(void *handle, uint64_t position) {
  BMediaU64 at{static_cast<uint32_t>(position >> 32), static_cast<uint32_t>(position)};
  return m3u_http_mgr_ioctl(downloadOf(handle), LOCAL_HTTP_IOCTL_SEEK_SET, &at) < 0 ? -1 : 0;
}

int downloadRead(void *handle, uint8_t *buffer, uint32_t length) {
  return m3u_http_mgr_read(downloadOf(handle), buffer, static_cast<int>(length));
}

uint32_t downloadFill(void *handle, uint8_t *buffer, uint32_t want) {
  M3uHttpMgr *download = downloadOf(handle);
  const int64_t start = sdk_time_getMs();
  uint32_t got = 0;
  while (got < want) {
    const int n = m3u_http_mgr_read(download, buffer + got, static_cast<int>(want - got));
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      continue;
    }
    if (segmentComplete(download) || sdk_time_getMs() - start >= kFillWaitMs) break;
    if (n == 0) sdk_os_sleep(5);  // read out for now: the rest is still on its way
  }
  return got;
}

int downloadWhole(void *handle, uint32_t) { return segmentComplete(downloadOf(handle)); }

}  // namespace

extern "C" {

BMediaU64 m3u_u64_addU32(BMediaU64 a, uint32_t n) { return BMediaU64_addU32(a, n); }
int64_t m3u_u64_diff(BMediaU64 a, BMediaU64 b) { return BMediaU64_diff(a, b); }
BMediaU64 m3u_u64_sub(BMediaU64 a, BMediaU64 b) { return BMediaU64_sub(a, b); }
int64_t m3u_u64_sum(BMediaU64 a, BMediaU64 b) { return BMediaU64_sum(a, b); }
int m3u_u64_compare(BMediaU64 a, BMediaU64 b) { return BMediaU64_compare(a, b); }
uint32_t m3u_u64_divU32Quiet(BMediaU64 a, uint32_t n) { return BMediaU64_divU32Quiet(a, n); }

uint32_t m3u_pes_read_pts(const uint8_t *bytes) { return BMedia_pes_read_pts(bytes); }
uint32_t m3u_pes_read_pts90(const uint8_t *bytes) { return BMedia_pes_read_pts90(bytes); }
int m3u_lang_code_search(const char *code) { return BMedia_lang_code_search(code); }
int m3u_mpa_get_layer(const uint8_t *header, int ignored, int *codec) {
  return BMedia_mpa_get_layer(header, ignored, codec);
}

int m3u_ts_parse_pat(const uint8_t *packet) {
  if (!packet) return -1;
  // The shared reader fills a list from its start; the HLS list grows after what it holds.
  BMediaPmtPidList read{};
  if (BMedia_ts_parse_pat(packet, &read) < 0) {
    M3U_MEDIA_LOG("%s [m3u_ts_parse_pat] no payload data\n", kTag);
    return -1;
  }
  for (int i = 0; i < read.count && g_hlsList.count < BMEDIA_TS_MAX_PMT_PIDS; ++i)
    g_hlsList.entries[g_hlsList.count++] = read.entries[i];
  return g_hlsList.count;
}

void m3u_ts_stream_reset(void) { BMedia_ts_stream_reset_ctx(&g_hlsList); }

int m3u_ts_parse_pmt(const uint8_t *packet, LocalAvInfo *info) {
  if (!packet || !info) return -1;
  const int result = BMedia_ts_parse_pmt(packet, info);
  stripProgram(*info);
  return result;
}

int m3u_ts_stream_parse(M3uTsStreamInfo *info, const uint8_t *data, uint32_t length, uint32_t packet_size) {
  if (!info) return -1;
  const int32_t before = info->program_count;
  const int result = BMedia_ts_stream_parse_ctx(&g_hlsList, info, data, length, packet_size);
  stripFrom(*info, before);
  return result;
}

int m3u_ts_file_check(M3uHttpMgr *download, uint8_t *buffer, uint32_t, M3uTsStreamInfo *info,
                      uint32_t *packet_size) {
  if (!download) return -1;
  const BMediaTsSource source{download,           downloadSeek, downloadFill, downloadRead, downloadWhole,
                              M3U_TS_CHECK_SIZE, &g_hlsList,   kTag};
  const int32_t before = info ? info->program_count : 0;
  const int result = BMedia_ts_source_check(&source, buffer, info, packet_size, 0);
  if (info) stripFrom(*info, before);
  return result;
}

int m3u_video_info_to_avm(LocalAvVideo video, TAVRIX_VDEC_PARAM *out) { return BMedia_video_info_to_avm(video, out); }
int m3u_audio_info_to_avm(LocalAvAudio audio, TAVRIX_ADEC_PARAM *out) { return BMedia_audio_info_to_avm(audio, out); }
int m3u_video_codec_name(int code, char *out) { return BMedia_video_codec_name(code, out); }
int m3u_audio_codec_name(int code, char *out) { return BMedia_audio_codec_name(code, out); }
int m3u_pts_diff_ms(uint32_t first, uint32_t second) { return BMedia_pts_diff_ms(first, second); }
int m3u_seek_text_to_sec(const char *text, int total) { return BMedia_parse_seek_time(text, total); }

int m3u_get_platform_type(void) {
  const char *value = sdk_ini_getString("system-info-soc-type");
  if (!value || !*value) {
    M3U_MEDIA_LOG("%s Get Platform HISI type=%d\n", kTag, kHisiliconPlatform);
    return kHisiliconPlatform;
  }
  return BMedia_get_platform_type();
}

int m3u_status_to_code(int status) {
  static constexpr std::array<const char *, 4> kNames{{"Open", "Play", "Pause", "Stop"}};
  if (status >= 1 && status <= 4) M3U_MEDIA_LOG("%s Get Status %s\n", kTag, kNames[status - 1]);
  else M3U_MEDIA_LOG("%s Get Status Unknown\n", kTag);
  return status - 1;
}

int m3u_support_code(int audio, int video, int third) { return BMedia_select_decode_mode(audio, video, third); }

int m3u_cache_size(int, int, int mode) { return mode == 0 ? 307200 : mode == 1 ? 65536 : 0; }

void m3u_stop_hook(void *) {}

}  // extern "C"
