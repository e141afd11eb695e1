// The transport-stream player's data path, on the registry's protocol thread "RTTD": the
// periodic work finds the PAT and PMT in the queued blocks and opens the decoders, then pushes
// queued blocks into the AV manager's IP service at a rate that follows the queue's fill
// level (q percent gives q blocks a call, ten calls a round). A push the AV manager refuses,
// or takes only in part, keeps the block pending: the rest goes first on the next push, so
// nothing is lost between the socket and the decoders. Packets older than a seek point are
// dropped, a PID change reopens the decoders, the video PTS goes to the VOD bridge, and
// stalls, missing streams and the fast cache are reported.
//
// The receive-side loss check runs on "RTPC" and touches only its own counters and the
// atomic copy of the video PID.
#include <inttypes.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>
#include <string>

#include "protocol_mgr.h"
#include "vod_shared_helpers.h"
#include "sdk_ini.h"
#include "sdk_os.h"
#include "sdk_print.h"
#include "ts_log.h"
#include "ts_player_internal.h"
#include "vod_bridge.h"
#include "vod_common.h"

namespace {

constexpr int kMaxPushPerCall = 500;
constexpr int64_t kPsiSearchMs = 500;
constexpr int64_t kStallMs = 10000;
constexpr int64_t kSlowPushMs = 100;
constexpr int kPtsProperty = 1521;
constexpr int kPageEventStall = 5250;
constexpr int kPageEventPlaySuccess = 5205;
constexpr int kPageEventNoStreamUnicast = 5251;
constexpr int kPageEventNoStreamMulticast = 5252;
constexpr uintptr_t kTsStreamKind = 3;
constexpr const char *kDumpName = "ts_file.ts";

using vodutil::now;

// True at most once every `periodMs` for one rate-limited log line.
bool every(int64_t &last, int64_t periodMs) {
  const int64_t t = now();
  if (last != 0 && t - last < periodMs) return false;
  last = t;
  return true;
}

// The box's log folder: the program's own, where debug.log is written.
std::string logDirectory() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

int headLenOf(const DataBlock *block) { return static_cast<int>(block->length % TS_PACKET_SIZE); }

// The RTP sequence number of a block: at offset 2 behind a bare RTP header, at offset 6 behind
// an interleaved frame header ('$', channel, length); -1 for bare TS and for '$'-framed TS.
int sequenceOf(const DataBlock *block, int headLen) {
  const uint8_t *d = block->data;
  if (headLen == 0 || block->length < 8) return -1;
  if (d[0] == '$') return d[4] == 0x47 ? -1 : (d[6] << 8) | d[7];
  return headLen >= 12 ? (d[2] << 8) | d[3] : -1;
}

uint16_t lostBetween(int last, int current) {
  if (last < 0) return 0;
  return static_cast<uint16_t>((current - last - 1) & 0xFFFF);
}

int queuePercent(TsPlayer *me) { return me->queue ? static_cast<int>(data_buffer_queue_percent(me->queue)) : -1; }

// ---- the stream sink ----

// The debug copy of what was pushed, up to "vod-ts-dump" MiB, in the log folder.
void dumpBytes(TsPlayer *me, const uint8_t *bytes, uint32_t length) {
  if (me->dumpLimit == 0 || me->dumpWritten >= me->dumpLimit) return;
  if (!me->dump) {
    const std::string path = logDirectory() + kDumpName;
    me->dump = std::fopen(path.c_str(), "wb");
    if (!me->dump) {
      TS_FAILED_RETURN();
      me->dumpLimit = 0;
      return;
    }
  }
  const uint64_t room = me->dumpLimit - me->dumpWritten;
  const size_t n = static_cast<size_t>(length < room ? length : room);
  std::fwrite(bytes, 1, n, me->dump);
  std::fflush(me->dump);
  me->dumpWritten += n;
}

// Hands bytes to the AV manager's IP service from `*taken` on: 0 when all of them went, -1
// when the service refused now (or took only part: *taken says how far it got).
int sinkWrite(TsPlayer *me, const uint8_t *bytes, uint32_t length, uint32_t *taken) {
  const AvmgrInterface *avm = tsplayer::avmgr();
  if (!avm || !avm->ipServicePlay) return -1;
  while (*taken < length) {
    AvmIpDataRecord record{};
    record.buffer = bytes + *taken;
    record.length = length - *taken;
    const int result = avm->ipServicePlay(me->sample, AVM_SERVICEPLAY_IP, &record, static_cast<int>(kTsStreamKind));
    if (result < 0) {
      ++me->refusals;
      return -1;
    }
    const uint32_t went = result > 0 && static_cast<uint32_t>(result) < record.length ? static_cast<uint32_t>(result)
                                                                                       : record.length;
    dumpBytes(me, record.buffer ? static_cast<const uint8_t *>(record.buffer) : bytes, went);
    me->pushedBytes += went;
    *taken += went;
    if (went < record.length) return -1;
  }
  *taken = 0;
  return 0;
}

// The stream sink: the accumulation cache in front of the AV manager at speed 1.
int pushFrame(TsPlayer *me, const uint8_t *bytes, uint32_t length) {
  if (!bytes || length <= 3) return -1;
  if (every(me->lastFrameLog, 3000))
    TS_LOG("[TS] push frame 0x%" PRIxPTR ",len:%u,%s.\n", reinterpret_cast<uintptr_t>(bytes), length, "ok");
  if (me->accumulationSize > 0 && me->cache.capacity() > 0) {
    if (me->speed == 1 && me->cacheTaken == 0 && me->cache.size() + length <= me->cache.capacity()) {
      me->cache.insert(me->cache.end(), bytes, bytes + length);
      return 0;
    }
    if (!me->cache.empty()) {
      if (sinkWrite(me, me->cache.data(), static_cast<uint32_t>(me->cache.size()), &me->cacheTaken) != 0) return -1;
      me->cache.clear();
    }
    if (me->speed == 1 && length <= me->cache.capacity()) {
      me->cache.insert(me->cache.end(), bytes, bytes + length);
      return 0;
    }
  }
  return sinkWrite(me, bytes, length, &me->pendingTaken);
}

// ---- PTS report ----

// Reports the video PTS of a PES header completed in this block to the VOD bridge: 0 when
// one was reported, else -1.
int checkPts(TsPlayer *me, const DataBlock *block, int headLen) {
  auto *object = static_cast<VodObject *>(brellian_vod_get_object(VOD_OBJECT_KIND_OBJECT));
  if (!object) return -1;
  const int videoPid = me->info.video_pid;
  if (videoPid != me->info.pcr_pid && every(me->lastPidLog, 1000))
    TS_LOG("[VOD][MISC][TS][TSMAIN]video pid not equal pcr pid,video:%d,audio:%d,pcr:%d\n", videoPid,
           me->info.audio_pid, me->info.pcr_pid);
  int result = -1;
  for (uint32_t at = static_cast<uint32_t>(headLen); at + TS_PACKET_SIZE <= block->length; at += TS_PACKET_SIZE) {
    const uint8_t *p = block->data + at;
    if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != videoPid) continue;
    const bool start = (p[1] & 0x40) != 0;
    if (start && me->pesFill > 0) {
      if (me->pesFill >= 14 && me->pes[7] >= 0x80) {
        const uint32_t pts = ts_pes_pts_ms(me->pes + 9);
        if (pts != 0) {
          if (me->firstPts == 0) me->firstPts = pts;
          if (every(me->lastPtsLog, 1000)) TS_LOG("[VOD][MISC][TS][TSMAIN]pts:%u.%u.\n", pts, pts - me->firstPts);
          if (object->module.setProperty) object->module.setProperty(object->module.instance, kPtsProperty, pts);
          result = 0;
        }
      }
      me->pesFill = 0;
    }
    const int control = (p[3] >> 4) & 3;
    uint32_t offset = control == 3 ? 5u + p[4] : 4u;
    if (!(control & 1) || offset >= TS_PACKET_SIZE) continue;
    if (start || me->pesFill > 0) {
      const uint32_t n = std::min<uint32_t>(TS_PACKET_SIZE - offset, sizeof me->pes - me->pesFill);
      std::memcpy(me->pes + me->pesFill, p + offset, n);
      me->pesFill += n;
    }
  }
  return result;
}

// ---- the decoders ----

void fillFromInfo(TsPlayer *me, const stream_info &info) {
  tsplayer::fillServiceRecord(me, info.audio_pid, info.audio_type, info.video_pid, info.video_type, info.pcr_pid);
  me->lossVideoPid = info.video_pid;
}

// The page-facing lists from the stream record, and messages 28, 25 and 26.
void announceTracks(TsPlayer *me) {
  const stream_info &info = me->info;
  me->audioList = TsAudioTrackList{};
  me->audioList.count = info.audio_count;
  for (int i = 0; i < info.audio_count && i < TS_MAX_TRACKS; ++i) {
    TsAudioTrack &t = me->audioList.tracks[i];
    t.index = i;
    std::snprintf(t.codec, sizeof t.codec, "%s", info.audio_track[i].codec_name);
    std::snprintf(t.language, sizeof t.language, "%s", info.audio_track[i].language);
    t.enabled = 1;
    t.pid = info.audio_track[i].pid;
  }
  me->subtitleList = TsSubtitleList{};
  me->subtitleList.count = info.subtitle_count;
  for (int i = 0; i < info.subtitle_count && i < TS_MAX_TRACKS; ++i) {
    TsSubtitle &t = me->subtitleList.entries[i];
    t.index = i;
    std::snprintf(t.description, sizeof t.description, "%s", info.subtitle_track[i].description);
    std::snprintf(t.language, sizeof t.language, "%s", info.subtitle_track[i].language);
    t.pid = info.subtitle_track[i].pid;
  }
  const uint16_t pids[6] = {static_cast<uint16_t>(info.audio_pid), static_cast<uint16_t>(info.video_pid),
                            static_cast<uint16_t>(info.pcr_pid),   0,
                            static_cast<uint16_t>(info.audio_type), static_cast<uint16_t>(info.video_type)};
  tsplayer::sendMessage(me, TS_MSG_PIDS, pids, sizeof pids);
  // The lists' addresses as text, with every digit of the pointer.
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(&me->audioList));
  TS_LOG("[VOD][MISC][TS][TSMAIN] me->stream_info->audio_track=%" PRIxPTR "  addr=%s\n",
         reinterpret_cast<uintptr_t>(&me->audioList), text);
  tsplayer::sendMessage(me, TS_MSG_AUDIO_TRACKS, text, sizeof text);
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(&me->subtitleList));
  TS_LOG("[VOD][MISC][TS][TSMAIN] me->stream_info->audio_track=%" PRIxPTR "  addr=%s\n",
         reinterpret_cast<uintptr_t>(&me->subtitleList), text);
  tsplayer::sendMessage(me, TS_MSG_SUBTITLES, text, sizeof text);
}

// Looks for the PSI in the queued blocks (they stay queued) for at most 500 ms.
void findPsi(TsPlayer *me) {
  const int64_t start = now();
  while (now() - start < kPsiSearchMs && !(me->playFlags & TS_PLAY_PSI_KNOWN)) {
    if (!me->queue || me->examineIndex >= data_buffer_queue_count(me->queue)) {
      sdk_os_sleep(1);
      continue;
    }
    const DataBlock *block = data_buffer_queue_get(me->queue, me->examineIndex);
    if (!block) break;
    me->headLen = headLenOf(block);
    TS_LOG("[VOD][MISC][TS][TSMAIN] head_len = %d,tm=%d.\n", me->headLen, static_cast<int>(now()));
    if (ts_parse_psi(&me->info, block->data + me->headLen, static_cast<int>(block->length) - me->headLen) != 1) {
      ++me->examineIndex;
      continue;
    }
    me->playFlags |= TS_PLAY_PSI_KNOWN | TS_PLAY_PLAYING;
    me->examineIndex = 0;
    announceTracks(me);
    TS_LOG("[VOD][MISC][TS][TSMAIN] AVManager_open, enter time=%u.\n", static_cast<unsigned>(now()));
    fillFromInfo(me, me->info);
    tsplayer::startDecoders(me, true);
    return;
  }
  if (!(me->playFlags & TS_PLAY_PSI_KNOWN))
    TS_LOG("[VOD][MISC][TS][TSMAIN] long time passed cannot parse pmt\n");
}

// Compares the PMT of a pushed block with the current record; reopens the decoders on a change.
void checkPidChange(TsPlayer *me, const DataBlock *block, int headLen) {
  TS_LOG("[VOD][MISC][TS][TSMAIN][ts_player_push_stream] need check pid change\n");
  if (ts_parse_psi(&me->checkInfo, block->data + headLen, static_cast<int>(block->length) - headLen) != 1) return;
  const stream_info &a = me->info;
  const stream_info &b = me->checkInfo;
  if (a.audio_pid == b.audio_pid && a.video_pid == b.video_pid && a.pcr_pid == b.pcr_pid &&
      a.audio_type == b.audio_type && a.video_type == b.video_type) {
    TS_LOG("[VOD][MISC][TS][TSMAIN][ts_player_push_stream] pid not change\n");
  } else {
    TS_LOG("[VOD][MISC][TS][TSMAIN][ts_player_push_stream] pid change,reopen avdec\n");
    const AvmgrInterface *avm = tsplayer::avmgr();
    if (avm && avm->close) avm->close(me->sample, AVM_SERVICEPLAY_IP, 1, 1, 1);
    me->playFlags &= ~TS_PLAY_DECODER_OPEN;
    me->info = me->checkInfo;
    fillFromInfo(me, me->info);
    tsplayer::startDecoders(me, true);
  }
  me->streamFlags &= ~TS_STREAM_CHECK_PIDS;
}

void countPushLoss(TsPlayer *me, int sequence) {
  const uint16_t lost = lostBetween(me->lastPushSeq, sequence);
  if (lost != 0)
    TS_LOG("[VOD][MISC][TS][TSMAIN]push rtp packet lost = %hu, current seq = %hu, last_seq = %hu\n", lost,
           static_cast<uint16_t>(sequence), static_cast<uint16_t>(me->lastPushSeq));
  me->lastPushSeq = sequence;
}

void releaseBlock(TsPlayer *me, DataBlock *block) {
  if (me->pool) data_buffer_free(me->pool, block);
}

// Pushes one block: 0 or 1 on progress, -1 when nothing could be pushed.
int pushStream(TsPlayer *me) {
  if (every(me->lastPushLog, 5000))
    TS_LOG("[VOD][MISC][TS][TSMAIN]push stream %d.\n", (me->playFlags & TS_PLAY_PLAYING) ? 1 : 0);
  const uint32_t needed = TS_PLAY_OPENED | TS_PLAY_PSI_KNOWN | TS_PLAY_PLAYING;
  if ((me->playFlags & needed) != needed || !me->queue) return -1;
  DataBlock *block = me->pending;
  if (!block) block = data_buffer_queue_pop(me->queue);
  if (!block) {
    sdk_os_sleep(1);
    return -1;
  }
  me->pending = block;
  const int headLen = headLenOf(block);
  me->headLen = headLen;
  int result = 0;
  if (block->length <= static_cast<uint32_t>(headLen) || block->length < TS_PACKET_SIZE) {
    TS_ASSERT_FAILED();
    sdk_os_sleep(1);
  } else {
    const int sequence = sequenceOf(block, headLen);
    if (me->tsSeq >= 0 && headLen > 4 && sequence >= 0) {
      if (sequence < me->tsSeq) {
        TS_LOG("[VOD][MISC][TS][TSMAIN]push stream delete packet base seq = %d, now seq = %d\n", me->tsSeq, sequence);
        me->pending = nullptr;
        me->pendingTaken = 0;
        releaseBlock(me, block);
        return 0;
      }
      me->tsSeq = -1;
    }
    me->lastStreamStart = me->lastData = now();
    me->playTime = 0;
    me->pushedSinceOpen = true;
    const uint32_t length = block->length - static_cast<uint32_t>(headLen);
    if (pushFrame(me, block->data + headLen, length) != 0) return -1;  // stays pending
    me->pushWindowBytes += length;
    if (me->pushWindowStart == 0) me->pushWindowStart = now();
    if (now() - me->pushWindowStart >= 1000) {
      const AvmgrInterface *avm = tsplayer::avmgr();
      int bufferRate = 0;
      if (avm && avm->ioctl)
        avm->ioctl(me->sample, AVM_IOCTL_VIDEO_GET_BUFFER_RATE, reinterpret_cast<uintptr_t>(&bufferRate));
      const double elapsed = static_cast<double>(now() - me->pushWindowStart);
      TS_LOG("[VOD][MISC][TS][TSMAIN][push_stream] push speed = %f(Kbytes/s), MW bufRate = %d, Porting bufRate = %d\n",
             static_cast<double>(me->pushWindowBytes) / elapsed, queuePercent(me), bufferRate);
      me->pushWindowStart = now();
      me->pushWindowBytes = 0;
    }
    if (checkPts(me, block, headLen) == 0) me->lastPtsTime = now();
    if (tsplayer::lossCheckOn() && headLen != 0 && sequence >= 0) countPushLoss(me, sequence);
    if (me->streamFlags & TS_STREAM_CHECK_PIDS) checkPidChange(me, block, headLen);
    result = 1;
  }
  me->pending = nullptr;
  me->pendingTaken = 0;
  releaseBlock(me, block);
  return result;
}

void checkCache(TsPlayer *me) {
  const int q = queuePercent(me);
  const int m = me->pool ? static_cast<int>(data_buffer_used_percent(me->pool)) : 0;
  if (every(me->lastCacheLog, 1000)) TS_LOG("[VOD][MISC][TS][TSMAIN] cache rate %d:%d\n", q, m);
  if (me->fastCache == 1 && (q > 90 || m > 90)) {
    tsplayer::sendMessage(me, TS_MSG_FAST_CACHE_OFF);
    me->fastCache = 0;
    TS_LOG("[VOD][MISC][TS][TSMAIN] cache off rate %d:%d\n", q, m);
  } else if (me->fastCache == 0 && (q < 60 || m < 60)) {
    tsplayer::sendMessage(me, TS_MSG_FAST_CACHE_ON);
    me->fastCache = 1;
    TS_LOG("[VOD][MISC][TS][TSMAIN] cache on rate %d:%d\n", q, m);
  }
}

}  // namespace

namespace tsplayer {

int startDecoders(TsPlayer *me, bool withSync) {
  const AvmgrInterface *avm = avmgr();
  if (!avm || !avm->open || avm->open(me->sample, AVM_SERVICEPLAY_IP, &me->service) != 0) return -1;
  me->playFlags |= TS_PLAY_DECODER_OPEN;
  if (avm->ioctl) {
    if (withSync)
      avm->ioctl(me->sample, AVM_IOCTL_AUDIO_SET_SYNC_OFFSET, (me->streamFlags & TS_STREAM_MULTICAST) ? 0 : 1);
    avm->ioctl(me->sample, AVM_IOCTL_VIDEO_DEC_CLEAR, 0);
    avm->ioctl(me->sample, AVM_IOCTL_VIDEO_SET_RATE, static_cast<uintptr_t>(withSync ? me->speed : 1));
    avm->ioctl(me->sample, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
    // Decoders opened again while paused (a new PID set) stay held until the resume.
    if (me->playFlags & TS_PLAY_PAUSED) {
      avm->ioctl(me->sample, AVM_IOCTL_VIDEO_DEC_PAUSE, 0);
      avm->ioctl(me->sample, AVM_IOCTL_AUDIO_DEC_PAUSE, 0);
    }
  }
  return 0;
}

int procTimer(TsPlayer *me) {
  if (!me->queue) return -1;
  const bool regional = (me->playFlags & TS_PLAY_REGIONAL) != 0;
  const bool playing = (me->playFlags & TS_PLAY_PLAYING) != 0;
  if (playing && !(me->streamFlags & TS_STREAM_MULTICAST) && regional && me->supportFastCache) checkCache(me);
  const int q = queuePercent(me);
  int result = 0;
  if ((me->playFlags & TS_PLAY_PSI_KNOWN) && playing) {
    const int64_t start = now();
    // q percent of the queue gives q blocks; a queue below one percent, or a block waiting
    // for the decoders, still gives one, so that the last blocks of a slow stream go too.
    const bool waiting = me->pending != nullptr || data_buffer_queue_count(me->queue) > 0;
    const int blocks = std::min(std::max(q, waiting ? 1 : 0), kMaxPushPerCall);
    for (int i = 0; i < blocks; ++i) {
      result = pushStream(me);
      if (result == -1) break;
    }
    if (regional) {
      if (q == 0) {
        if (every(me->lastQosLog, 3000))
          TS_LOG("[QOS] me->last_stream_start_time %d.\n", static_cast<int>(me->lastStreamStart));
        if (me->lastStreamStart != 0 && now() - me->lastStreamStart > kStallMs) {
          TS_LOG("[QOS] EN_PTL_PRIM_PLAY_FAIL\n");
          me->lastStreamStart = 0;
          sendMessage(me, TS_MSG_PLAY_FAIL);
          VodSendMsgToPage(kPageEventStall, 3);
          me->streamFlags |= TS_STREAM_STALLED;
        }
      } else if (me->streamFlags & TS_STREAM_STALLED) {
        me->streamFlags &= ~TS_STREAM_STALLED;
        VodSendMsgToPage(kPageEventPlaySuccess, 0);
      }
    }
    if (now() - start > kSlowPushMs) TS_ASSERT_FAILED();
  } else if (q > 0 && !(me->playFlags & TS_PLAY_PSI_KNOWN)) {
    findPsi(me);
  }
  if (regional && me->playTime != 0 && !me->pushedSinceOpen && now() - me->playTime > kStallMs) {
    me->playTime = 0;
    TS_LOG("[VOD][MISC][TS][TSMAIN] play failed,no stream, time = %d\n", static_cast<int>(now()));
    if (me->streamFlags & TS_STREAM_MULTICAST)
      VodSendMsgToPage(kPageEventNoStreamMulticast, 1);
    else
      VodSendMsgToPage(kPageEventNoStreamUnicast, 4);
    sendMessage(me, TS_MSG_NO_STREAM);
    me->streamFlags |= TS_STREAM_STALLED;
  }
  return result;
}

void openSink(TsPlayer *me) {
  closeSink(me);
  const int mib = sdk_ini_getInt("vod-ts-dump");
  me->dumpLimit = mib > 0 ? static_cast<uint64_t>(mib) << 20 : 0;
  me->dumpWritten = 0;
  me->pushedBytes = 0;
  me->refusals = 0;
  me->pushedSinceOpen = false;
  me->pesFill = 0;
  me->firstPts = 0;
  me->examineIndex = 0;
  me->pendingTaken = 0;
  me->cacheTaken = 0;
  me->cache.clear();
  if (me->accumulationSize > 0) {
    me->cache.reserve(static_cast<size_t>(me->accumulationSize));
    TS_LOG("%s\n", me->cache.capacity() >= static_cast<size_t>(me->accumulationSize) ? "calloc ts buffer success"
                                                                                      : "calloc ts buffer failed");
  }
}

void closeSink(TsPlayer *me) {
  if (me->dump) {
    std::fflush(me->dump);
    std::fclose(me->dump);
    me->dump = nullptr;
  }
  me->cache.clear();
  me->cache.shrink_to_fit();
  me->cacheTaken = 0;
}

void countReceiveLoss(TsPlayer *me, const DataBlock *block, int socketId) {
  const int headLen = headLenOf(block);
  const int sequence = sequenceOf(block, headLen);
  if (headLen == 0 || sequence < 0) return;
  const uint16_t lost = lostBetween(me->recvLastSeq, sequence);
  if (lost != 0)
    TS_LOG("[VOD][MISC][TS][TSMAIN]recv rtp packet lost = %hu, current seq = %hu, last_seq = %hu, sockid = %d\n", lost,
           static_cast<uint16_t>(sequence), static_cast<uint16_t>(me->recvLastSeq), socketId);
  me->recvLastSeq = sequence;
  const int videoPid = me->lossVideoPid.load();
  for (uint32_t at = static_cast<uint32_t>(headLen); at + TS_PACKET_SIZE <= block->length; at += TS_PACKET_SIZE) {
    const uint8_t *p = block->data + at;
    if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != videoPid || !(p[3] & 0x10)) break;
    const int counter = p[3] & 0x0F;
    if (me->recvLastCounter >= 0) {
      const uint16_t missing = static_cast<uint16_t>((counter - me->recvLastCounter - 1) & 0x0F);
      if (missing != 0)
        TS_LOG("[VOD][MISC][TS][TSMAIN]recv ts packet lost = %hu, last_continuity_counter = %hu, "
               "cur_continuity_counter = %hu\n",
               missing, static_cast<uint16_t>(me->recvLastCounter), static_cast<uint16_t>(counter));
    }
    me->recvLastCounter = counter;
  }
}

}  // namespace tsplayer
