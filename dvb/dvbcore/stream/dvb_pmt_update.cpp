// A new version of the playing service's PMT applied to its handle (see dvb_pmt.h): the CA
// pairs, then only the changed video or audio streams exchanged, the AIT streams of operator 3
// followed, the decoders restarted through the "avmgr" table, the DSM-CC manager told 1001 and
// the services saved. Reads nothing past min(3 + section_length, length) and the CRC.
#include <cstring>

#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvb_pmt_neighbours.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"
#include "mc_event.h"
#include "mc_thread.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";

// The AV manager's record of open kind 2.
struct AvRecord {
  uintptr_t word;
  uint16_t videoPid, audioPid, pcrPid, audioType, videoType;
  uint8_t videoEnable, audioEnable, enable3, enable4;
};

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool isAit(const DvbPmtStream *s) { return s && s->stream_type == 5 && s->aitOwned; }

void releaseTemp(DvbPmtStream *s) {
  if (!s) return;
  if (isAit(s) && s->ait) {
    const DvbPmtAitEntries &ait = *dvbpmt_ait();
    if (ait.destroy) ait.destroy(s->ait);
  }
  DVBC_FREE(s);
}

void freeTemps(DvbPmtManager *me) {
  for (int32_t i = 0; i < me->numStreamsTemp; ++i) releaseTemp(me->streamsTemp[i]);
  DVBC_FREE(me->streamsTemp);
  me->streamsTemp = nullptr;
  me->numStreamsTemp = me->streamTempCapacity = 0;
}

int collect(DvbPmtStream **list, int32_t count, uint8_t cls, DvbPmtStream **out, int capacity) {
  int n = 0;
  for (int32_t i = 0; i < count && n < capacity; ++i)
    if (list[i] && (cls == 5 ? isAit(list[i]) : list[i]->stream_type == cls)) out[n++] = list[i];
  return n;
}

bool sameRecord(const DvbPmtStream *a, const DvbPmtStream *b) {
  if (a->numEcmPIDs != b->numEcmPIDs || a->cording_type != b->cording_type) return false;
  for (int k = 0; k < DVB_PMT_MAX_NUM_CA; ++k)
    if (a->ecmPIDs[k] != b->ecmPIDs[k] || a->caSystemIds[k] != b->caSystemIds[k]) return false;
  return true;
}

constexpr int kMaxClass = 64;

// The class changed when the counts differ, a PID differs at an index, or the records of that
// PID differ in their CA pairs or coding.
bool changed(DvbPmtStream **held, int nHeld, DvbPmtStream **temp, int nTemp) {
  if (nHeld != nTemp) return true;
  for (int i = 0; i < nHeld; ++i)
    if (held[i]->pid != temp[i]->pid || !sameRecord(held[i], temp[i])) return true;
  return false;
}

bool grow(DvbPmtManager *me, int by) {
  auto *bigger = static_cast<DvbPmtStream **>(
      DVBC_REALLOC(me->streams, sizeof(DvbPmtStream *) * static_cast<size_t>(me->streamCapacity + by)));
  if (!bigger) return false;
  std::memset(bigger + me->streamCapacity, 0, sizeof(DvbPmtStream *) * static_cast<size_t>(by));
  me->streams = bigger;
  me->streamCapacity += by;
  return true;
}

// Moves the temporary record at `i` into the handle's streams (room was made before).
void moveIn(DvbPmtManager *me, int32_t i) {
  me->streams[me->numStreams++] = me->streamsTemp[i];
  me->streamsTemp[i] = nullptr;
}

bool listHas(const uint8_t *list, uint8_t coding) {
  const int count = list[0] > 32 ? 32 : list[0];
  for (int i = 1; i <= count; ++i)
    if (list[i] == coding) return true;
  return false;
}

}  // namespace

extern "C" int DvbPmtManager_updatePmtParam(const uint8_t *section, int length) {
  if (!section || length < 3) return -1;
  if (section[0] != 0x02) {
    DVBC_LOG("%sPMT: wrong TID %x\n", kTag, section[0]);
    return -1;
  }
  DvbSiManager *si = dvbtables_siHandle();
  void *serviceHandle = nullptr;
  if (si) dvbtables_getProperty(si, 564, &serviceHandle);
  auto *service = static_cast<SDTService *>(serviceHandle);
  if (!service) {
    DVBC_BREAKPOINT("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
    DVBC_LOG("%s[PMT] Don't find current playing service!!!\n", kTag);
    return -1;
  }
  uint16_t ids[3] = {0, 0, 0};
  SDTService_getProperty(service, 6, ids);
  const uint16_t serviceId = ids[2];
  DvbPmtParseSetup setup;
  DvbPmtManager_readSetup(si, &setup);
  const int op = setup.operatorCode;

  const int declared = ((section[1] & 0x0F) << 8 | section[2]) + 3;
  const int end = declared < length ? declared : length;
  const int programInfoLength = end >= 12 ? ((section[10] & 0x0F) << 8 | section[11]) : 0;
  if (end < 12 || end < programInfoLength + 12) {
    DVBC_LOG("%s[PMT] The PMT section_len is wrong!!!\n", kTag);
    return -1;
  }
  const uint16_t programNumber = be16(section + 3);
  if (programNumber != serviceId) {
    DVBC_LOG("%s[DvbPmtManager_updatePmtParam]program_number != service_id!!!\n", kTag);
    DVBC_LOG("%s[PMT] playing servcie_id is 0x%x, current PMT program_num is 0x%x \n", kTag, serviceId, programNumber);
    return -1;
  }
  DvbPmtManager *me = nullptr;
  SDTService_getProperty(service, 75, &me);
  if (!me) {
    DVBC_LOG("%s[DvbPmtManager_updatePmtParam]me==NULL!!!\n", kTag);
    return -1;
  }
  const int loopsEnd = end - 4 > 12 ? end - 4 : 12;  // the CRC is not part of the loops
  if (declared <= length && end >= 16) {
    const uint8_t *c = section + end - 4;
    const uint32_t crc = static_cast<uint32_t>(c[0]) << 24 | static_cast<uint32_t>(c[1]) << 16 |
                         static_cast<uint32_t>(c[2]) << 8 | c[3];
    DVBC_LOG("%s[PMT] update of program 0x%x, CRC 0x%08x (held 0x%08x)\n", kTag, programNumber, crc, me->crc32);
  }
  const uint16_t pcrPid = be16(section + 8) & 0x1FFF;

  // Program info: the CA pairs.
  me->numEcmPIDsTemp = 0;
  const int infoEnd = 12 + programInfoLength < loopsEnd ? 12 + programInfoLength : loopsEnd;
  for (int p = 12; p + 2 <= infoEnd;) {
    const uint8_t tag = section[p];
    const int len = section[p + 1];
    const uint8_t *d = section + p + 2;
    p += 2 + len;
    if (p > infoEnd) break;
    if (tag != 0x09 || len < 4) {
      DVBC_LOG("%s[PMT] update: program descriptor 0x%x skipped\n", kTag, tag);
      continue;
    }
    if (me->numEcmPIDsTemp >= DVB_PMT_MAX_NUM_CA) {
      DVBC_LOG("%s[DvbPmtManager_updatePmtParam]me->numEcmPIDsTemp>MAX_NUM_CA!!!\n", kTag);
      continue;
    }
    me->caSystemIdsTemp[me->numEcmPIDsTemp] = be16(d);
    me->ecmPIDsTemp[me->numEcmPIDsTemp] = be16(d + 2) & 0x1FFF;
    ++me->numEcmPIDsTemp;
  }
  bool caChanged = me->numEcmPIDsTemp != me->numEcmPIDs;
  for (int32_t k = 0; !caChanged && k < me->numEcmPIDsTemp; ++k)
    caChanged = me->ecmPIDsTemp[k] != me->ecmPIDs[k] || me->caSystemIdsTemp[k] != me->caSystemIds[k];
  if (caChanged) {
    std::memcpy(me->ecmPIDs, me->ecmPIDsTemp, sizeof me->ecmPIDs);
    std::memcpy(me->caSystemIds, me->caSystemIdsTemp, sizeof me->caSystemIds);
    me->numEcmPIDs = me->numEcmPIDsTemp;
  }
  std::memset(me->ecmPIDsTemp, 0, sizeof me->ecmPIDsTemp);
  std::memset(me->caSystemIdsTemp, 0, sizeof me->caSystemIdsTemp);
  me->numEcmPIDsTemp = 0;

  // Stream loop into the temporary records.
  for (int p = 12 + programInfoLength; p + 5 <= loopsEnd;) {
    const uint8_t type = section[p];
    const uint16_t pid = be16(section + p + 1) & 0x1FFF;
    const int esLength = (section[p + 3] & 0x0F) << 8 | section[p + 4];
    const uint8_t *es = section + p + 5;
    p += 5 + esLength;
    const int esAvailable = p <= loopsEnd ? esLength : loopsEnd - static_cast<int>(es - section);
    if (type == 0) continue;
    if (op == 25 && (type == 0xF1 || type == 0xF2)) continue;
    uint8_t cls = type, coding = 0;
    int32_t video = 0;
    if (setup.mapStreamType && setup.mapStreamType(setup.mapContext, type, &coding, &video) == 1)
      cls = video ? PMT_STREAM_VIDEO : PMT_STREAM_AUDIO;
    else
      DvbPmt_classify(&setup, DVB_PMT_PATH_UPDATE, type, &cls, &coding);
    const bool keep = cls == PMT_STREAM_AUDIO || cls == PMT_STREAM_VIDEO || type == 6 || (op == 3 && type == 5);
    if (!keep) continue;
    DvbPmtStream *s = DvbPmtManager_obtainStream1(me, pid);
    if (!s) continue;
    s->original_streamType = type;
    s->stream_type = cls;
    s->cording_type = coding;
    DvbPmtManager_parseDescB(s, &setup, es, esAvailable > 0 ? esAvailable : 0, me);
  }

  // Compare by class.
  DvbPmtStream *heldV[kMaxClass], *heldA[kMaxClass], *heldAit[kMaxClass];
  DvbPmtStream *tempV[kMaxClass], *tempA[kMaxClass], *tempAit[kMaxClass];
  const int nHeldV = collect(me->streams, me->numStreams, PMT_STREAM_VIDEO, heldV, kMaxClass);
  const int nHeldA = collect(me->streams, me->numStreams, PMT_STREAM_AUDIO, heldA, kMaxClass);
  const int nHeldAit = op == 3 ? collect(me->streams, me->numStreams, 5, heldAit, kMaxClass) : 0;
  const int nTempV = collect(me->streamsTemp, me->numStreamsTemp, PMT_STREAM_VIDEO, tempV, kMaxClass);
  const int nTempA = collect(me->streamsTemp, me->numStreamsTemp, PMT_STREAM_AUDIO, tempA, kMaxClass);
  const int nTempAit = op == 3 ? collect(me->streamsTemp, me->numStreamsTemp, 5, tempAit, kMaxClass) : 0;
  const bool videoChanged = changed(heldV, nHeldV, tempV, nTempV);
  const bool audioChanged = changed(heldA, nHeldA, tempA, nTempA);
  if (videoChanged)
    for (int i = 0; i < nHeldV; ++i) heldV[i]->flags |= DVB_PMT_STREAM_STALE;
  if (audioChanged)
    for (int i = 0; i < nHeldA; ++i) heldA[i]->flags |= DVB_PMT_STREAM_STALE;

  // AIT streams: kept while announced, new ones moved in.
  if (nHeldAit > 0 || nTempAit > 0) {
    DVBC_LOG("%s[PMT/AIT]  original ait count=%d current ait count=%d \n", kTag, nHeldAit, nTempAit);
    for (int i = 0; i < nHeldAit; ++i) {
      bool announced = false;
      for (int k = 0; k < nTempAit && !announced; ++k) announced = tempAit[k]->pid == heldAit[i]->pid;
      if (announced) {
        DVBC_LOG("%s\t\tFound same ait pid = 0x%x\n", kTag, heldAit[i]->pid);
      } else {
        DVBC_LOG("%s\t\tDiscard old not existed Ait. pid = 0x%x\n", kTag, heldAit[i]->pid);
        heldAit[i]->flags |= DVB_PMT_STREAM_STALE;
      }
    }
    for (int32_t t = 0; t < me->numStreamsTemp; ++t) {
      DvbPmtStream *s = me->streamsTemp[t];
      if (!isAit(s)) continue;
      bool held = false;
      for (int i = 0; i < nHeldAit && !held; ++i) held = heldAit[i]->pid == s->pid;
      if (held) {
        DVBC_LOG("%s\t\tDiscard new same Ait pid = 0x%x\n", kTag, s->pid);
        s->flags |= DVB_PMT_STREAM_STALE;
        continue;
      }
      DVBC_LOG("%s\t\tAdd new coming Ait pid = 0x%x\n", kTag, s->pid);
      if (me->numStreams >= me->streamCapacity && !grow(me, 4)) {
        DVBC_LOG("%s[DvbPmtManager_updatePmtParam]realloc  failed !!!\n", kTag);
        freeTemps(me);
        return -1;
      }
      moveIn(me, t);
    }
  }
  DvbPmtManager_removeStaleStreams(me);

  if (!videoChanged && !audioChanged) {
    freeTemps(me);
  } else {
    const uintptr_t sample = dvbcore_avmgr_getSample(dvbcore_avmgr_getHandle(), 5, 0);
    int newVideo = videoChanged ? nTempV : 0;
    int newAudio = audioChanged ? nTempA : 0;
    if (me->numStreams + newVideo + newAudio >= me->streamCapacity &&
        !grow(me, ((newVideo + newAudio) / 4 + 1) * 4)) {
      DVBC_LOG("%s[DvbPmtManager_updatePmtParam]realloc failed !!!\n", kTag);
      freeTemps(me);
      return 1;
    }
    // The new streams in section order, as they enter the handle.
    uint16_t newVideoPids[kMaxClass], newAudioPids[kMaxClass];
    int nv = 0, na = 0;
    for (int32_t t = 0; t < me->numStreamsTemp; ++t) {
      DvbPmtStream *s = me->streamsTemp[t];
      if (!s) continue;
      if (videoChanged && s->stream_type == PMT_STREAM_VIDEO) {
        if (nv < kMaxClass) newVideoPids[nv++] = s->pid;
        moveIn(me, t);
      } else if (audioChanged && s->stream_type == PMT_STREAM_AUDIO) {
        if (na < kMaxClass) newAudioPids[na++] = s->pid;
        moveIn(me, t);
      }
    }
    freeTemps(me);
    // The coding filter of lists 258 and 259.
    for (int32_t i = 0; i < me->numStreams; ++i) {
      DvbPmtStream *s = me->streams[i];
      const uint8_t *list = s->stream_type == PMT_STREAM_AUDIO   ? setup.audioCodings
                            : s->stream_type == PMT_STREAM_VIDEO ? setup.videoCodings
                                                                 : nullptr;
      if (!list || list[0] == 0 || listHas(list, s->cording_type)) continue;
      s->flags |= DVB_PMT_STREAM_STALE;
      if (s->stream_type == PMT_STREAM_AUDIO) --newAudio;
      else --newVideo;
    }
    DvbPmtManager_removeStaleStreams(me);

    uint32_t playingVideo = 0, playingAudio = 0;
    if (sample) {
      dvbcore_avmgr_ioctl(sample, 141, reinterpret_cast<uintptr_t>(&playingVideo));
      dvbcore_avmgr_ioctl(sample, 140, reinterpret_cast<uintptr_t>(&playingAudio));
    }
    const bool restart = playingVideo != 0 || playingAudio != 0;
    if (!restart) DVBC_LOG("[PMT] playing videoPid & audioPid are zero?!! \n");
    auto pick = [&](uint32_t playing, const uint16_t *fresh, int nFresh, int count, const char *warning,
                    bool warnUnlessOne, uint16_t &pid, uint8_t &coding) {
      pid = 0;
      coding = 0;
      if (DvbPmtStream *s = playing ? DvbPmtManager_findStream(me, static_cast<uint16_t>(playing)) : nullptr) {
        pid = s->pid;
        coding = s->cording_type;
        return;
      }
      if (warnUnlessOne ? count != 1 : count < 1) DVBC_LOG("%s%s", kTag, warning);
      for (int i = 0; i < nFresh; ++i)
        if (DvbPmtStream *s = DvbPmtManager_findStream(me, fresh[i])) {
          pid = s->pid;
          coding = s->cording_type;
          return;
        }
    };
    AvRecord record{};
    uint8_t videoCoding = 0, audioCoding = 0;
    pick(playingVideo, newVideoPids, nv, newVideo, "[DvbPmtManager_updatePmtParam]numVideo>1 || numVideo<1!!\n", true,
         record.videoPid, videoCoding);
    pick(playingAudio, newAudioPids, na, newAudio, "[DvbPmtManager_updatePmtParam]numAudio<1!!!\n", false,
         record.audioPid, audioCoding);
    if (sample && restart) {
      record.pcrPid = pcrPid;
      record.audioType = audioCoding;
      record.videoType = videoCoding;
      record.videoEnable = record.audioEnable = record.enable3 = record.enable4 = 1;
      dvbcore_avmgr_open(sample, 2, reinterpret_cast<uintptr_t>(&record));
      DVBC_LOG("Restart AV. apid=%d vpid=%d \n", record.audioPid, record.videoPid);
    }
  }

  DVBC_LOG("%s  DVB_MESSAGE_PMT_READY.......... service=0x%x\n", kTag,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(service)));
  void *dsmcc = nullptr;
  dvbtables_getProperty(si, 506, &dsmcc);
  const DvbSiPartsNeighbour &parts = *dvbsi_parts();
  if (dsmcc && parts.dsmccProc) parts.dsmccProc(dsmcc, 256, 1001, reinterpret_cast<uintptr_t>(service));
  if (caChanged || videoChanged || audioChanged) {
    const DvbPatNeighbours &nb = *dvbpat_neighbours();
    if (nb.servicesSave) nb.servicesSave(si, service);
  }
  return length;
}

extern "C" int DvbPmtManager_updatePmtParamSlot(const uint8_t *section, int length) {
  int32_t loop[2] = {};
  if (!dvbtables_getShellLoop(loop) || !loop[0]) return 0;
  int result = -1;
  if (McEventLoop_getCurrentId() == loop[0]) {
    // Already on the shell loop: a held dvbcore lock is the loop's own (the loop takes it
    // around its calls into the SI engine), so it is not taken again.
    const bool take = !dvbtables_isLocked();
    if (take) dvbtables_lock();
    result = DvbPmtManager_updatePmtParam(section, length);
    if (take) dvbtables_unlock();
  } else if (!McEvent_send(loop[0], loop[1], DVBSI_MSG_UPDATE_PMT, reinterpret_cast<uintptr_t>(section),
                           static_cast<uintptr_t>(length), &result)) {
    return 0;
  }
  return result;
}
