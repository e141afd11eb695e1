// The transport-stream player's record, shared by its control part (ts_player.cpp) and its
// data path.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "avmgr.h"
#include "data_buffer.h"
#include "tavrix_porting.h"
#include "ts_player.h"

struct TsPlayer {
  void *registry = nullptr;
  int rtSock = -1;
  bool ownsSocket = false;
  stream_info info{};
  TsAudioTrackList audioList{};
  TsSubtitleList subtitleList{};
  stream_info checkInfo{}; // PSI read again from pushed data, to see a PID change
  uint32_t playFlags = 0;
  uint32_t streamFlags = 0;
  uintptr_t owner = 0;   // the request's app_handle, handed back in every message
  int ownerModule = 0;   // the module the messages go to
  int instance = 0;
  int connectMode = 0;
  TsPlayerOpenParam request{};
  DataBuffer *pool = nullptr;
  DataBufferQueue *queue = nullptr;
  DataBlock *pending = nullptr;
  int headLen = 0;
  int speed = 1;
  int sample = 0;
  int64_t lastStreamStart = 0, lastData = 0, playTime = 0, openTime = 0;
  int lastRecvSeq = -1, lastPushSeq = -1, lastCounter = -1, tsSeq = -1;
  int subtitlePid = 0;
  int fastCache = 0;
  bool supportFastCache = false;
  int accumulationSize = 0; // "vod-ts-buffer-size" when above 1316, else 0 (off)
  uint32_t memorySize = 4194304;
  // The decoder start record and its parameter blocks, kept with the player.
  AvmIpServiceRecord service{};
  TAVRIX_VDEC_PARAM videoParams{};
  TAVRIX_ADEC_PARAM audioParams{};
  // Data path ("RTTD").
  uint32_t examineIndex = 0;           // next queued block the PSI search reads
  uint32_t pendingTaken = 0;           // bytes of the pending block the sink already took
  uint8_t pes[256] = {};               // the video PES header being collected
  uint32_t pesFill = 0;
  uint32_t firstPts = 0;
  int64_t lastPtsTime = 0, lastPtsLog = 0, lastPidLog = 0;
  int64_t pushWindowStart = 0;
  uint64_t pushWindowBytes = 0;
  int64_t lastPushLog = 0, lastFrameLog = 0, lastQosLog = 0, lastCacheLog = 0;
  bool pushedSinceOpen = false;
  std::vector<uint8_t> cache;          // the accumulation cache (capacity accumulationSize)
  uint32_t cacheTaken = 0;             // bytes of the cache the sink already took
  std::FILE *dump = nullptr;           // the debug copy "ts_file.ts"
  uint64_t dumpLimit = 0, dumpWritten = 0;
  uint64_t pushedBytes = 0;            // bytes the sink took since open
  uint32_t refusals = 0;               // pushes the AV manager refused
  // Receive side ("RTPC"): blocks are taken only while accepting; close waits for receivers.
  std::atomic<bool> accepting{false};
  // The registry's pool the sockets were given; kept after close (the pool is the registry's),
  // so that a block still on its way goes back to it.
  std::atomic<DataBuffer *> recvPool{nullptr};
  std::atomic<int> receiving{0};
  std::atomic<uint32_t> droppedFull{0};
  std::atomic<uint32_t> droppedClosing{0};
  std::atomic<int> lossVideoPid{-1};   // the video PID for the receive-side counter check
  int recvLastSeq = -1, recvLastCounter = -1; // "RTPC" only
  // A TCP connection of the player's own carries bare bytes: its blocks end where a read
  // ended. The bytes of a packet begun in one block wait here for the rest ("RTPC" only; set
  // at open, before the connection is made).
  bool byteStream = false;
  uint8_t carry[TS_PACKET_SIZE] = {};
  uint32_t carryLength = 0;
};

namespace tsplayer {

// The "avmgr" table, or null.
const AvmgrInterface *avmgr();
// Sends message `code` to the registry with `body` (the owner when null).
int sendMessage(TsPlayer *me, int code, const void *body = nullptr, int length = 0);
// Fills the decoder start record from PIDs and types.
void fillServiceRecord(TsPlayer *me, int audioPid, int audioType, int videoPid, int videoType, int pcrPid);
// Empties the packet queue and the pending block.
int clearBuffer(TsPlayer *me);
// Whether "calculate-lost-packet" is 1.
bool lossCheckOn();
// Opens the decoders with the current record; 0 with decoder_open set and the start commands
// given (the audio sync offset too when `withSync`).
int startDecoders(TsPlayer *me, bool withSync);
// The data path: the periodic work, the sink's open and close, the receive-side loss check.
int procTimer(TsPlayer *me);
void openSink(TsPlayer *me);
void closeSink(TsPlayer *me);
void countReceiveLoss(TsPlayer *me, const DataBlock *block, int socketId);

}  // namespace tsplayer
