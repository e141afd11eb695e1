// The transport-stream player's record, creation, primitives, connections and controls.
//
// Threads: everything here runs on the registry's protocol thread "RTTD" except
// ts_player_recv, which runs on "RTPC" and touches only the packet queue (locked by itself),
// the pool and the receive counters. The record has no lock of its own: "RTPC" reads only the
// atomic `accepting` and `receiving`, and the queue pointer, which changes only while
// `accepting` is false and no receiver runs.
#include <inttypes.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "protocol_mgr.h"
#include "vod_shared_helpers.h"
#include "rtsock.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_os.h"
#include "sdk_print.h"
#include "ts_log.h"
#include "ts_player_internal.h"
#include "vod_common.h"

namespace {

constexpr int kQueueEntries = 2806; // memory_size / 1500 + 10
constexpr int kAccumulationMinimum = 1316;
constexpr int kLeavePauseMs = 50;
constexpr uint8_t kTsSync = 0x47;
constexpr int kPageEventNoStreamMulticast = 5252;

// "calculate-lost-packet", read when the player is made.
std::atomic<int> g_lossCheck{0};

using vodutil::now;

bool isYes(const char *value) { return value && strcasecmp(value, "yes") == 0; }
bool containsYes(const char *value) {
  if (!value) return false;
  for (const char *p = value; *p; ++p)
    if (strncasecmp(p, "yes", 3) == 0) return true;
  return false;
}

TsPlayer *playerOf(void *player) { return static_cast<TsPlayer *>(player); }

// The decoders' codec code of a coding the PSI parser gives (its stream-type table), as the AV
// manager maps the types it starts the decoders with: the parameter block goes to the decoder
// as it is, so it must carry the decoder's code (H.264, coding 3, is the video decoder's 2;
// AAC, coding 4, the audio decoder's 15). Another coding keeps its number.
int decoderCodec(int coding, bool video) {
  struct Pair {
    int coding, codec;
  };
  static constexpr Pair kVideo[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {6, 5}, {8, 6}};
  static constexpr Pair kAudio[] = {{1, 3}, {2, 3}, {4, 15}, {6, 129}, {7, 6}, {8, 9}, {24, 131}};
  const Pair *first = video ? kVideo : kAudio;
  const size_t count = video ? std::size(kVideo) : std::size(kAudio);
  for (size_t i = 0; i < count; ++i)
    if (first[i].coding == coding) return first[i].codec;
  return coding;
}

// The decoder parameter block of one PID: {1, PID, codec, 3} for a PID of 1 to 8190, else zero.
template <typename Params>
void fillParams(Params &params, int pid, int coding, bool video) {
  std::memset(&params, 0, sizeof params);
  if (pid < 1 || pid > 8190) return;
  params.valid = 1;
  params.codec_id = decoderCodec(coding, video);
  params.stream_type = 3;
}

int setRate(TsPlayer *me, int speed) {
  const AvmgrInterface *avm = tsplayer::avmgr();
  return avm && avm->ioctl ? avm->ioctl(me->sample, AVM_IOCTL_VIDEO_SET_RATE, static_cast<uintptr_t>(speed)) : -1;
}

int avIoctl(TsPlayer *me, int code, uintptr_t argument) {
  const AvmgrInterface *avm = tsplayer::avmgr();
  return avm && avm->ioctl ? avm->ioctl(me->sample, code, argument) : -1;
}

int avOpen(TsPlayer *me) {
  const AvmgrInterface *avm = tsplayer::avmgr();
  return avm && avm->open ? avm->open(me->sample, AVM_SERVICEPLAY_IP, &me->service) : -1;
}

int avClose(TsPlayer *me, int audio, int video, int pcr) {
  const AvmgrInterface *avm = tsplayer::avmgr();
  return avm && avm->close ? avm->close(me->sample, AVM_SERVICEPLAY_IP, audio, video, pcr) : -1;
}

// Waits until no "RTPC" hand-over is inside ts_player_recv.
void waitForReceivers(TsPlayer *me) {
  while (me->receiving.load() != 0) sdk_os_sleep(1);
}

// Stops every delivery into the player: an owned socket is closed, a session's socket is
// given back to the session (its data no longer comes here); then no receiver is left.
void detachSocket(TsPlayer *me) {
  me->accepting = false;
  if (me->rtSock > 0) {
    if (me->ownsSocket) {
      rtsock_close(me->rtSock);
    } else {
      rtsock_set_kind(me->rtSock, RTSOCK_KIND_RTSP);
      rtsock_set_data_buffer(me->rtSock, nullptr);
    }
  }
  me->rtSock = -1;
  me->ownsSocket = false;
  waitForReceivers(me);
}

void resetStreamInfo(stream_info &info) {
  info = stream_info{};
  info.pmt_pid = -1;
  info.current_subtitle = -1;
}

void resetState(TsPlayer *me) {
  me->playFlags = 0;
  me->streamFlags = 0;
  me->lastStreamStart = me->lastData = me->playTime = me->openTime = 0;
  me->lastRecvSeq = me->lastPushSeq = me->lastCounter = -1;
  me->tsSeq = -1;
  resetStreamInfo(me->info);
  resetStreamInfo(me->checkInfo);
  me->headLen = 0;
}

// Opens, registers and attaches a socket of the player's own.
// The socket layer's form of a request's address.
SdkSocketAddress socketAddress(const UvoIpAddress &address) {
  SdkSocketAddress a{};
  if (address.family == 6) {
    a.version = 6;
    std::memcpy(a.address, address.address.v6, sizeof a.address);
  } else {
    SdkSocketAddress_setIPv4(&a, address.address.v4);
  }
  return a;
}

int ownSocket(TsPlayer *me, int transport, const UvoIpAddress &address) {
  const int id = rtsock_open(transport, address.family == 6 ? 6 : 4);
  if (id < 0) return -1;
  me->rtSock = id;
  me->ownsSocket = true;
  rtsock_set_owner(id, RTSOCK_OWNER_TS_PLAYER, reinterpret_cast<void *>(me->owner));
  rtsock_set_data_buffer(id, me->pool);
  return 0;
}

SdkSocketAddress anyAddress(const UvoIpAddress &like) {
  SdkSocketAddress any{};
  any.version = like.family == 6 ? 6 : 4;
  return any;
}

bool stunWanted() { return containsYes(sdk_ini_getString("vod-use-ut-stun")); }

// The connection of the request's mode: 0 when it is set up, -1 otherwise.
int connect(TsPlayer *me, const TsPlayerOpenParam &request) {
  switch (request.connect_mode) {
    case TS_CONNECT_TCP_INTERLEAVED: {
      if (ownSocket(me, 0, request.server) != 0) return -1;
      const SdkSocketAddress server = socketAddress(request.server);
      return rtsock_connect(me->rtSock, &server, request.server_port) < 0 ? -1 : 0;
    }
    case TS_CONNECT_UDP:
    case TS_CONNECT_RTP_UDP: {
      TS_LOG("[VOD][MISC][TS][TSMAIN] udp_flag=%d!\n", 1);
      if (ownSocket(me, 1, request.server) != 0) return -1;
      rtsock_set_recv_param(me->rtSock, 6, 1436, 0);
      if (stunWanted()) return 0;
      const SdkSocketAddress any = anyAddress(request.server);
      return rtsock_bind(me->rtSock, &any, request.local_port) < 0 ? -1 : 0;
    }
    case TS_CONNECT_MULTICAST: {
      me->streamFlags |= TS_STREAM_MULTICAST;
      if (ownSocket(me, 1, request.group) != 0) return -1;
      const SdkSocketAddress any = anyAddress(request.group);
      int result = rtsock_bind(me->rtSock, &any, request.local_port) < 0 ? -1 : 0;
      if (result != 0) {
        TS_ERROR("[VOD][MISC][TS][TSMAIN] ts_player_open:RTSOCK_BIND error.\n");
      } else if (const SdkSocketAddress group = socketAddress(request.group); rtsock_join_multicast(me->rtSock, &group) < 0) {
        TS_ERROR("[VOD][MISC][TS][TSMAIN] ts_player_open:RTSOCK_JoinMultiCast error\n");
        VodSendMsgToPage(kPageEventNoStreamMulticast, 1);
        result = -1;
      } else {
        TS_LOG("[VOD][MISC][TS][TSMAIN] ts_player_open: RTSOCK_JoinMultiCast Succssful,tm=%d\n",
               static_cast<int>(now()));
      }
      me->openTime = now();
      return result;
    }
    case TS_CONNECT_SESSION_SOCKET:
    case TS_CONNECT_SESSION_SOCKET_B: {
      const int id = static_cast<int>(request.group.address.v4);
      if (id <= 0) return -1;
      me->rtSock = id;
      me->ownsSocket = false;
      if (rtsock_set_data_buffer(id, me->pool) < 0) return -1;
      return rtsock_set_kind(id, RTSOCK_KIND_TS) < 0 ? -1 : 0;
    }
    default:
      return -1;
  }
}

int playerClose(TsPlayer *me, int lastFrame);

int playerOpen(TsPlayer *me, const TsPlayerOpenParam *request) {
  if (!request) {
    TS_FAILED_RETURN();
    return -1;
  }
  TS_LOG("[VOD][MISC][TS][TSMAIN] ts_player_open call in ConnectMode=%d,tm=%d!\n", request->connect_mode,
         static_cast<int>(now()));
  playerClose(me, 1);
  me->owner = request->app_handle;
  me->ownerModule = request->owner_module;
  if (const AvmgrInterface *avm = tsplayer::avmgr(); avm && avm->getSample)
    me->sample = avm->getSample(avm->getHandle ? avm->getHandle() : nullptr, AVM_TYPE_DVB);
  me->fastCache = 0;
  me->pool = protocol_mgr_get_data_buffer(me->registry);
  if (me->pool) me->recvPool = me->pool;
  me->queue = me->pool ? data_buffer_queue_new(nullptr, me->pool, kQueueEntries) : nullptr;
  TS_LOG("[VOD][MISC][TS][TSMAIN] ts_player_open buffer len = %d\n",
         me->pool ? static_cast<int>(data_buffer_free_bytes(me->pool)) : 0);
  me->request = *request;
  if (!me->queue) {
    TS_ERROR("[VOD][MISC][TS][TSMAIN] ts_player_open failed!\n");
    if (me->pool) protocol_mgr_release_data_buffer(me->registry);
    me->pool = nullptr;
    return -1;
  }
  me->connectMode = request->connect_mode;
  if (request->options & TS_OPTION_REGIONAL) me->playFlags |= TS_PLAY_REGIONAL;
  TS_LOG("[VOD][MISC][TS][TSMAIN] ts_player_open regional=%d, ts buffer size=%d\n",
         (me->playFlags & TS_PLAY_REGIONAL) ? 1 : 0, me->accumulationSize);

  // No receiver runs now (close waited for them): the receive-side counters start afresh.
  me->recvLastSeq = me->recvLastCounter = -1;
  me->byteStream = request->connect_mode == TS_CONNECT_TCP_INTERLEAVED;
  me->carryLength = 0;
  me->accepting = true;
  const int connected = connect(me, *request);
  me->playFlags |= TS_PLAY_OPENED;
  me->playFlags &= ~TS_PLAY_PSI_KNOWN;
  me->streamFlags &= ~(TS_STREAM_STALLED | TS_STREAM_CHECK_PIDS);
  me->info.pmt_pid = -1;
  me->lastRecvSeq = me->lastPushSeq = me->lastCounter = -1;
  me->tsSeq = -1;
  TS_LOG("[VOD][MISC][TS][TSMAIN]open set flag_find_I_frame==0\n");

  const bool stun = (request->connect_mode == TS_CONNECT_UDP || request->connect_mode == TS_CONNECT_RTP_UDP) && stunWanted();
  if (connected == 0 && stun) {
    uint8_t body[128] = {};
    const int32_t id = me->rtSock;  // the session sends its STUN messages on this item
    std::memcpy(body, &id, sizeof id);
    TS_LOG("[VOD][MISC][TS][TSMAIN] ready to send stun socket,me->rt_sock=%d!\n", me->rtSock);
    sdk_hexdump("stun sock msg:", body, sizeof body);
    tsplayer::sendMessage(me, TS_MSG_OPEN_OK, body, sizeof body);
  } else {
    tsplayer::sendMessage(me, connected == 0 ? TS_MSG_OPEN_OK : TS_MSG_OPEN_FAILED);
  }
  me->speed = 1;
  me->playFlags |= TS_PLAY_FIRST;
  me->subtitlePid = 0;

  int result = connected == 0 ? 0 : -1;
  if (request->audio_pid && request->video_pid && request->pcr_pid && request->audio_type && request->video_type) {
    tsplayer::fillServiceRecord(me, request->audio_pid, request->audio_type, request->video_pid, request->video_type,
                                request->pcr_pid);
    me->info.audio_pid = request->audio_pid;
    me->info.audio_type = request->audio_type;
    me->info.video_pid = request->video_pid;
    me->info.video_type = request->video_type;
    me->info.pcr_pid = request->pcr_pid;
    result = tsplayer::startDecoders(me, false);
    me->playFlags |= TS_PLAY_PSI_KNOWN;
    me->streamFlags |= TS_STREAM_CHECK_PIDS;
    resetStreamInfo(me->checkInfo);
  }
  tsplayer::openSink(me);
  TS_LOG("[VOD][MISC][TS][TSMAIN] ts_player_open call out tm=%d!\n", static_cast<int>(now()));
  return result;
}

int playerClose(TsPlayer *me, int lastFrame) {
  me->playFlags &= ~TS_PLAY_PLAYING;
  me->fastCache = 0;
  TS_LOG("[VOD][MISC][TS][TSMAIN] ts_player_close call in tm=%d!\n", static_cast<int>(now()));
  if (me->connectMode == TS_CONNECT_MULTICAST && me->rtSock > 0) {
    TS_LOG("[VOD][MISC][TS][TSMAIN] ts_player_close Leave MultiCast!\n");
    const SdkSocketAddress group = socketAddress(me->request.group);
    rtsock_leave_multicast(me->rtSock, &group);
    sdk_os_sleep(kLeavePauseMs);
  }
  // Nothing may arrive into the queue once it is cleared and deleted.
  detachSocket(me);
  if (me->queue) {
    tsplayer::clearBuffer(me);
    data_buffer_queue_delete(me->queue);
    me->queue = nullptr;
  }
  if (me->pool) {
    protocol_mgr_release_data_buffer(me->registry);
    me->pool = nullptr;
  }
  if (me->playFlags & TS_PLAY_DECODER_OPEN) {
    avIoctl(me, AVM_IOCTL_VIDEO_SET_LAST_FRAME, static_cast<uintptr_t>(lastFrame));
    avClose(me, 1, 1, 1);
  }
  resetState(me);
  me->connectMode = 0;
  tsplayer::closeSink(me);
  TS_LOG("[VOD][MISC][TS][TSMAIN]close set flag_find_I_frame==0\n");
  TS_LOG("[VOD][MISC][TS][TSMAIN] ts_player_close call out tm=%d!\n", static_cast<int>(now()));
  return 0;
}

// The pause holds the decoders (and with them the clock, the pictures and the sound) at
// once: what their queues hold, and the blocks that still arrive before the server's pump
// stops, waits for the resume instead of playing out. A play or resume releases them; a
// close needs no release, as closed decoders no longer hold the clock.
void holdDecoders(TsPlayer *me) {
  if (!(me->playFlags & TS_PLAY_DECODER_OPEN) || (me->playFlags & TS_PLAY_PAUSED)) return;
  me->playFlags |= TS_PLAY_PAUSED;
  avIoctl(me, AVM_IOCTL_VIDEO_DEC_PAUSE, 0);
  avIoctl(me, AVM_IOCTL_AUDIO_DEC_PAUSE, 0);
}

void releaseDecoders(TsPlayer *me) {
  if (!(me->playFlags & TS_PLAY_PAUSED)) return;
  me->playFlags &= ~TS_PLAY_PAUSED;
  if (!(me->playFlags & TS_PLAY_DECODER_OPEN)) return;
  avIoctl(me, AVM_IOCTL_AUDIO_DEC_RESUME, 0);
  avIoctl(me, AVM_IOCTL_VIDEO_DEC_RESUME, 0);
}

int playerPlay(TsPlayer *me, int speed, bool afterSeek) {
  if (afterSeek) speed = 1;
  // After a seek the decoders still hold up to a second or more of the old position, which
  // would play out before the new position's first picture: they start empty, as the local
  // player's do after its seek.
  if (afterSeek && (me->playFlags & TS_PLAY_DECODER_OPEN)) {
    avIoctl(me, AVM_IOCTL_VIDEO_DEC_CLEAR, 0);
    avIoctl(me, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
  }
  TS_LOG("[VOD][MISC][TS][TSMAIN] ts_player_play flag_first = %d, decoder_open = %d,tm=%d\n",
         (me->playFlags & TS_PLAY_FIRST) ? 1 : 0, (me->playFlags & TS_PLAY_DECODER_OPEN) ? 1 : 0,
         static_cast<int>(now()));
  if (me->playFlags & TS_PLAY_FIRST) {
    if (speed != me->speed) setRate(me, speed);
    me->playFlags &= ~TS_PLAY_FIRST;
  } else if (me->playFlags & TS_PLAY_DECODER_OPEN) {
    setRate(me, speed);
  }
  releaseDecoders(me);
  TS_LOG("\n[VOD][MISC][TS][TSMAIN]ts_player_play!! speed=%d,seek=%d,at time=%u\n", speed, afterSeek ? 1 : 0,
         static_cast<unsigned>(now()));
  me->playFlags |= TS_PLAY_PLAYING;
  me->speed = speed;
  me->lastStreamStart = me->playTime = now();
  me->lastRecvSeq = me->lastPushSeq = -1;
  return 0;
}

int playerPause(TsPlayer *me) {
  TS_LOG("[VOD][MISC][TS][TSMAIN]ts_player_pause:at time=%d\n", static_cast<int>(now()));
  holdDecoders(me);
  return 0;
}

int playerResume(TsPlayer *me) {
  TS_LOG("[VOD][MISC][TS][TSMAIN]ts_player_resume:at time=%d\n", static_cast<int>(now()));
  me->playFlags |= TS_PLAY_PLAYING;
  releaseDecoders(me);
  setRate(me, 1);
  me->speed = 1;
  return 0;
}

int playerNotifyPlay(TsPlayer *me, int operation) {
  TS_LOG("[VOD][MISC][TS][TSMAIN]ts_player_notify_play .\n");
  if (operation >= 257 && operation <= 259) {
    tsplayer::clearBuffer(me);
    me->playFlags &= ~TS_PLAY_PLAYING;
  }
  return 0;
}

// Switches the decoders to audio track n of the stream; -1 (nothing changed) for an index
// outside the track list or a failed reopen.
int changeAudio(TsPlayer *me, int n) {
  TS_LOG("[VOD][MISC][TS][TSMAIN]EN_PTL_RPIM_NOTIFY_AUD_CHG_CHNL chnl=%d\n", n);
  if (n < 0 || n >= me->info.audio_count || n >= TS_MAX_TRACKS) {
    TS_ERROR("[VOD][MISC][TS][TSMAIN] audio track %d is not in the list of %d\n", n, me->info.audio_count);
    return -1;
  }
  me->playFlags &= ~TS_PLAY_PLAYING;
  const ts_audio_track &track = me->info.audio_track[n];
  tsplayer::fillServiceRecord(me, track.pid, track.codec, me->info.video_pid, me->info.video_type, me->info.pcr_pid);
  avIoctl(me, AVM_IOCTL_VIDEO_DEC_CLEAR, 0);
  avIoctl(me, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
  TS_LOG("[VOD][MISC][TS][TSMAIN]Close decord start time = %u \n", static_cast<unsigned>(now()));
  avClose(me, 1, 0, 0);
  TS_LOG("[VOD][MISC][TS][TSMAIN]Close decord end time = %u\n", static_cast<unsigned>(now()));
  TS_LOG("[VOD][MISC][TS][TSMAIN]restart decord start time = %u\n", static_cast<unsigned>(now()));
  const int opened = avOpen(me);
  TS_LOG("[VOD][MISC][TS][TSMAIN]restart decord end time = %u\n", static_cast<unsigned>(now()));
  int result = -1;
  if (opened == 0) {
    setRate(me, me->speed);
    me->playFlags |= TS_PLAY_PLAYING;
    result = 0;
  }
  TS_LOG("[VOD][MISC][TS][TSMAIN]AVManager_open :%s \n", result == 0 ? "Success" : "Failed");
  return result;
}

// A block of a byte stream made whole packets: the waiting bytes of the last block first, then
// this block's bytes up to its last whole packet; the rest waits for the next block. Null when
// no whole packet is there yet (the block goes back to its pool either way). A stream that does
// not begin at a sync byte is taken from its first one.
DataBlock *wholePackets(TsPlayer *me, DataBuffer *pool, DataBlock *block) {
  const uint8_t *in = block->data;
  uint32_t n = block->length;
  if (me->carryLength == 0) {
    uint32_t skip = 0;
    while (skip < n && in[skip] != kTsSync) ++skip;
    in += skip;
    n -= skip;
  }
  const uint32_t total = me->carryLength + n;
  const uint32_t whole = total - total % TS_PACKET_SIZE;
  DataBlock *out = nullptr;
  if (whole > 0) {
    out = data_buffer_alloc(pool, whole);
    if (out) {
      std::memcpy(out->data, me->carry, me->carryLength);
      std::memcpy(out->data + me->carryLength, in, whole - me->carryLength);
      out->length = whole;
    } else {
      me->droppedFull.fetch_add(1);  // the pool is full: these packets are lost, the rest stays in step
    }
    in += whole - me->carryLength;
    n -= whole - me->carryLength;
    me->carryLength = 0;
  }
  std::memcpy(me->carry + me->carryLength, in, n);
  me->carryLength += n;
  data_buffer_free(pool, block);
  return out;
}

int changeSubtitle(TsPlayer *me, int n) {
  TS_LOG("[VOD][MISC][TS][TSMAIN]EN_PTL_PRIM_NOTIFY_SUBT_CHG_CHNL chnl = %d\n", n);
  if (n < 0 || n >= me->info.subtitle_count || n >= TS_MAX_TRACKS) return 0;
  const int pid = me->info.subtitle_track[n].pid;
  if (pid == 0) return 0;
  me->info.current_subtitle = n;
  me->subtitlePid = pid;
  return 0;
}

}  // namespace

namespace tsplayer {

const AvmgrInterface *avmgr() { return static_cast<const AvmgrInterface *>(sdk_getModuleOps("avmgr")); }

int sendMessage(TsPlayer *me, int code, const void *body, int length) {
  OsiMsg tmpl{};
  tmpl.srcId = TS_PLAYER_MODULE;
  tmpl.dstId = static_cast<uint16_t>(me->ownerModule);
  tmpl.msgtype = static_cast<uint16_t>(code);
  tmpl.app_handle = reinterpret_cast<void *>(me->owner);
  std::memcpy(tmpl.payload, &me->owner, sizeof me->owner);
  return PTL_SendMsg(me->registry, &tmpl, body, body ? length : 0);
}

void fillServiceRecord(TsPlayer *me, int audioPid, int audioType, int videoPid, int videoType, int pcrPid) {
  AvmIpServiceRecord &s = me->service;
  s = AvmIpServiceRecord{};
  s.videoPid = static_cast<uint16_t>(videoPid);
  s.audioPid = static_cast<uint16_t>(audioPid);
  s.pcrPid = static_cast<uint16_t>(pcrPid);
  s.audioStreamType = static_cast<uint16_t>(audioType);
  s.videoStreamType = static_cast<uint16_t>(videoType);
  s.streamType = 3;
  s.fetchMode = 2;
  fillParams(me->videoParams, videoPid, videoType, true);
  me->videoParams.video_pid = me->videoParams.valid ? videoPid : 0;
  fillParams(me->audioParams, audioPid, audioType, false);
  me->audioParams.audio_pid = me->audioParams.valid ? audioPid : 0;
  s.videoParams = &me->videoParams;
  s.audioParams = &me->audioParams;
}

bool lossCheckOn() { return g_lossCheck.load() == 1; }

int clearBuffer(TsPlayer *me) {
  TS_LOG("[VOD][MISC][TS][TSMAIN] ts_player_clear_buffer\n");
  if (me->queue) data_buffer_queue_clear(me->queue);
  if (me->pending && me->pool) data_buffer_free(me->pool, me->pending);
  me->pending = nullptr;
  me->pendingTaken = 0;
  me->cache.clear();
  me->cacheTaken = 0;
  me->pesFill = 0;
  me->lastPtsTime = now() + 1000;
  me->firstPts = 0;
  me->examineIndex = 0;
  return 0;
}

}  // namespace tsplayer

extern "C" {

void *ts_player_new(void *registry) {
  auto *me = new (std::nothrow) TsPlayer;
  if (!me) return nullptr;
  me->registry = registry;
  g_lossCheck = sdk_ini_getInt("calculate-lost-packet");
  const int size = sdk_ini_getInt("vod-ts-buffer-size");
  me->accumulationSize = size > kAccumulationMinimum ? size : 0;
  me->supportFastCache = isYes(sdk_ini_getString("vod-support-fast-cache"));
  resetState(me);
  TS_LOG("[VOD][MISC][TS][TSMAIN]ts_player_new memory_size=%d, support_fast_cache=%d\n",
         static_cast<int>(me->memorySize), me->supportFastCache ? 1 : 0);
  return me;
}

void ts_player_delete(void *player) {
  TsPlayer *me = playerOf(player);
  if (!me) {
    TS_FAILED_RETURN();
    return;
  }
  playerClose(me, 0);
  delete me;
}

int ts_player_prim(void *player, int primitive, uintptr_t p1, int p2) {
  TsPlayer *me = playerOf(player);
  if (!me) return -1;
  switch (primitive) {
    case TS_PRIM_OPEN:
      me->instance = p2;
      playerOpen(me, reinterpret_cast<const TsPlayerOpenParam *>(p1));
      break;
    case TS_PRIM_CLOSE:
      playerClose(me, static_cast<int>(p1));
      break;
    case TS_PRIM_ACTIVE:
      me->tsSeq = static_cast<int>(p1);
      TS_LOG("[VOD][MISC][TS][TSMAIN]ts_player_active seq = %d\n", me->tsSeq);
      break;
    case TS_PRIM_PLAY_AFTER_SEEK:
      playerPlay(me, 1, true);
      break;
    case TS_PRIM_PAUSE:
      playerPause(me);
      break;
    case TS_PRIM_RESUME:
      playerResume(me);
      break;
    case TS_PRIM_SPEED:
      playerPlay(me, static_cast<int>(p1), false);
      break;
    case TS_PRIM_TIMER:
      tsplayer::procTimer(me);
      break;
    case TS_PRIM_NOP:
      break;
    case TS_PRIM_NOTIFY_PLAY:
      playerNotifyPlay(me, static_cast<int>(p1));
      break;
    case TS_PRIM_AUDIO_TRACK:
      return changeAudio(me, static_cast<int>(p1));
    case TS_PRIM_SUBTITLE:
      changeSubtitle(me, static_cast<int>(p1));
      break;
    default:
      TS_ASSERT_FAILED();
      break;
  }
  return 1;
}

int ts_player_recv(void *player, uintptr_t block, int socketId) {
  TsPlayer *me = playerOf(player);
  auto *data = reinterpret_cast<DataBlock *>(block);
  if (!me || !data) return -1;
  me->receiving.fetch_add(1);
  if (!me->accepting.load() || !me->queue) {
    // Closing or closed: the block goes back to the registry's pool it came from.
    me->droppedClosing.fetch_add(1);
    if (DataBuffer *pool = me->recvPool.load()) data_buffer_free(pool, data);
  } else if (me->byteStream && !(data = wholePackets(me, me->pool, data))) {
    // Not yet a whole packet: its bytes wait for the next block.
  } else {
    if (tsplayer::lossCheckOn()) tsplayer::countReceiveLoss(me, data, socketId);
    if (data_buffer_queue_push(me->queue, data) != 0) {
      TS_ASSERT_FAILED();
      me->droppedFull.fetch_add(1);
      data_buffer_free(me->pool, data);
    }
  }
  me->receiving.fetch_sub(1);
  return -1;
}

int ts_player_get_status(const TsPlayer *me, TsPlayerStatus *out) {
  if (!me || !out) return -1;
  *out = TsPlayerStatus{};
  out->playFlags = me->playFlags;
  out->streamFlags = me->streamFlags;
  out->socketId = me->rtSock;
  out->ownsSocket = me->ownsSocket ? 1 : 0;
  out->connectMode = me->connectMode;
  out->speed = me->speed;
  out->tsSeq = me->tsSeq;
  out->subtitlePid = me->subtitlePid;
  out->currentSubtitle = me->info.current_subtitle;
  out->hasQueue = me->queue ? 1 : 0;
  out->queued = me->queue ? data_buffer_queue_count(me->queue) : 0;
  out->droppedFull = me->droppedFull.load();
  out->droppedClosing = me->droppedClosing.load();
  out->pushedBytes = me->pushedBytes;
  out->refusals = me->refusals;
  out->info = me->info;
  return 0;
}

void ts_player_install(void) {
  ProtocolEntries entries{};
  protocol_mgr_get_entries(&entries);
  entries.ts_player_new = ts_player_new;
  entries.ts_player_prim = ts_player_prim;
  entries.ts_player_recv = ts_player_recv;
  entries.ts_player_delete = ts_player_delete;
  entries.ts_open_record_size = sizeof(TsPlayerOpenParam);
  protocol_mgr_set_entries(&entries);
}

}  // extern "C"
