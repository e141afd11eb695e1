// PMT properties (see dvb_pmt.h): the numeric getter and setter that the service records
// forward to, the local property, the small queries on a handle and on one stream record, and
// the restore of a handle from a saved service.
//
// Lists go into callers' buffers whose size the interface does not carry. A broadcast PMT can
// hold any number of streams, so every list getter writes at most DVB_PMT_MAX_LIST_ENTRIES
// entries (the most a saved service keeps), cuts the count and logs the cut.
#include <cstring>

#include "dvb_pmt.h"
#include "dvb_pmt_neighbours.h"
#include "dvb_saved_service.h"
#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvbc_log.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";

bool isAudio(const DvbPmtStream *s) { return s && s->stream_type == PMT_STREAM_AUDIO; }
bool isVideo(const DvbPmtStream *s) { return s && s->stream_type == PMT_STREAM_VIDEO; }
bool isCarousel(const DvbPmtStream *s) {
  return s && (s->stream_type == 0x0B || s->stream_type == 5) && (s->broadcast_id == 6 || s->broadcast_id == 7);
}
bool isPrivate(const DvbPmtStream *s) { return s && s->stream_type == 6; }
bool isAit(const DvbPmtStream *s) { return s && s->stream_type == 5; }

// Unaligned-safe reads and writes of the caller's buffer.
template <typename T>
void put(void *out, size_t index, T value) {
  std::memcpy(static_cast<uint8_t *>(out) + index * sizeof(T), &value, sizeof(T));
}
template <typename T>
T get(const void *in, size_t index = 0) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t *>(in) + index * sizeof(T), sizeof(T));
  return value;
}

// Local property 1 is told apart from the getter's ids by an offset of 1000.
constexpr int kLocal = 1000;

void logCut(int id, int count) {
  DVBC_LOG("%s[DvbPmtManager_getProperty] %sproperty %d lists %d streams, only %d written\n", kTag,
           id > kLocal ? "local " : "", id > kLocal ? id - kLocal : id, count, DVB_PMT_MAX_LIST_ENTRIES);
}

// A counted list of the streams that `pick` selects: a count of type C at the start, then one
// entry of type E per stream (`value`), at most DVB_PMT_MAX_LIST_ENTRIES.
template <typename C, typename E, typename Pick, typename Value>
void putList(const DvbPmtManager *me, int id, void *out, Pick pick, Value value) {
  int total = 0, n = 0;
  uint8_t *entries = static_cast<uint8_t *>(out) + sizeof(C);
  for (int32_t i = 0; i < me->numStreams; ++i) {
    const DvbPmtStream *s = me->streams[i];
    if (!pick(s)) continue;
    ++total;
    if (n < DVB_PMT_MAX_LIST_ENTRIES) put<E>(entries, n++, static_cast<E>(value(s)));
  }
  if (total > n) logCut(id, total);
  put<C>(out, 0, static_cast<C>(n));
}

// Ids 7 to 10: each selected stream's pairs in turn, a further stream's only while fewer than
// 8 entries are written (so at most 15).
void putPairs(const DvbPmtManager *me, void *out, bool (*pick)(const DvbPmtStream *), bool systems) {
  int n = 0;
  for (int32_t i = 0; i < me->numStreams; ++i) {
    const DvbPmtStream *s = me->streams[i];
    if (!pick(s) || n >= DVB_PMT_MAX_NUM_CA) continue;
    const int count = s->numEcmPIDs < 0 ? 0 : s->numEcmPIDs > DVB_PMT_MAX_NUM_CA ? DVB_PMT_MAX_NUM_CA : s->numEcmPIDs;
    for (int k = 0; k < count; ++k) put<uint16_t>(out, n++, systems ? s->caSystemIds[k] : s->ecmPIDs[k]);
  }
}

// Ids 13 and 14: as many of the program's pairs as the capacity the caller put in.
void putProgramPairs(const DvbPmtManager *me, void *out, const uint16_t *values, const char *what) {
  const int capacity = get<uint16_t>(out);
  int n = me->numEcmPIDs;
  if (capacity < n) {
    DVBC_LOG("%s[DvbPmtManager_getProperty]num<me->numEcmPIDs!!!\n", kTag);
    DVBC_LOG("%s[PMT] too small buffer to get %s: %d units, but %d units needed!!!perhaps will be carsh!!!!!\n", kTag,
             what, capacity, n);
    n = capacity;
  }
  put<uint16_t>(out, 0, static_cast<uint16_t>(n));
  for (int k = 0; k < n; ++k) put<uint16_t>(out, 1 + k, values[k]);
}

// Ids 29 to 32: the pairs of the audio (video) stream with the PID the caller put in.
void putStreamPairs(const DvbPmtManager *me, void *out, bool (*pick)(const DvbPmtStream *), bool systems) {
  const uint16_t pid = get<uint16_t>(out);
  for (int32_t i = 0; i < me->numStreams; ++i) {
    const DvbPmtStream *s = me->streams[i];
    if (!pick(s) || s->pid != pid) continue;
    put<uint16_t>(out, 0, static_cast<uint16_t>(s->numEcmPIDs));
    for (int k = 0; k < DVB_PMT_MAX_NUM_CA; ++k) put<uint16_t>(out, 1 + k, systems ? s->caSystemIds[k] : s->ecmPIDs[k]);
    return;
  }
  put<uint16_t>(out, 0, 0);
}

// The n-th stream of stream_type 0x0B or 5 (the setter's carousel selection).
DvbPmtStream *nthCarouselStream(DvbPmtManager *me, int n) {
  for (int32_t i = 0; i < me->numStreams; ++i) {
    DvbPmtStream *s = me->streams[i];
    if (s && (s->stream_type == 0x0B || s->stream_type == 5) && n-- == 0) return s;
  }
  return nullptr;
}

void setPairs(DvbPmtManager *me, const void *value, uint16_t *target) {
  int count = get<uint16_t>(value);
  if (count > DVB_PMT_MAX_NUM_CA) count = DVB_PMT_MAX_NUM_CA;
  for (int k = 0; k < count; ++k) target[k] = get<uint16_t>(value, 1 + k);
  me->numEcmPIDs = count;
}

// Pairs of a saved row, in order up to the first pair with a 0 in either part.
void restorePairs(DvbPmtStream *s, const uint16_t *pids, const uint16_t *systems) {
  s->numEcmPIDs = 0;
  for (int k = 0; k < DVB_SAVED_CA && pids[k] != 0 && systems[k] != 0; ++k) {
    s->ecmPIDs[k] = pids[k];
    s->caSystemIds[k] = systems[k];
    s->numEcmPIDs = k + 1;
  }
}

int capped(int count, int capacity) { return count < 0 ? 0 : count > capacity ? capacity : count; }

uint8_t carouselType(uint16_t broadcastId) { return broadcastId == 6 ? 5 : broadcastId == 7 ? 6 : 0; }

void *dsmccOf(DvbSiManager *si) {
  void *dsmcc = nullptr;
  if (si) dvbtables_getProperty(si, 506, &dsmcc);
  return dsmcc;
}

}  // namespace

extern "C" const char *DvbPmt_appLocation(const char *url, char *buffer, int size) {
  static const char kDefault[] = "/index.htm";
  if (!buffer || size <= 0) return kDefault;
  buffer[0] = '\0';
  if (!url) return kDefault;
  const size_t length = strnlen(url, 64);
  if (length <= 6) return kDefault;  // nothing after the scheme
  const char *slash = static_cast<const char *>(std::memchr(url + 6, '/', length - 6));
  if (!slash) return kDefault;
  const size_t n = length - static_cast<size_t>(slash - url);
  const size_t copy = n < static_cast<size_t>(size - 1) ? n : static_cast<size_t>(size - 1);
  std::memcpy(buffer, slash, copy);
  buffer[copy] = '\0';
  return buffer;
}

extern "C" uint32_t DvbPmt_requiredVersion(const char *text, int size) {
  if (!text || size <= 0 || text[0] == '\0') return 0;
  uint32_t parts[3] = {0, 0, 0};
  int p = 0;
  for (int k = 0; k < 3; ++k) {
    uint32_t v = 0;
    while (p < size && text[p] >= '0' && text[p] <= '9') v = v * 10 + static_cast<uint32_t>(text[p++] - '0');
    parts[k] = v & 0xFF;
    if (p >= size || text[p] == '\0') break;
    ++p;  // the single separator
  }
  return parts[0] << 16 | parts[1] << 8 | parts[2];
}

extern "C" int DvbPmtManager_getProperty(DvbPmtManager *me, int id, void *out) {
  if (!me || !out) return -1;
  if (!(me->flags & DVB_PMT_READY) && id != 12 && id != 21 && id != 22) return -1;
  const auto count16 = [&](int listId, auto pick, auto value) { putList<uint16_t, uint16_t>(me, listId, out, pick, value); };
  const auto countByte = [&](int listId, auto pick, auto value) { putList<uint8_t, uint8_t>(me, listId, out, pick, value); };
  switch (id) {
    case 1: put<int32_t>(out, 0, (me->flags & DVB_PMT_READY) ? 1 : 0); return 0;
    case 2: put<uint16_t>(out, 0, me->pcr_pid); return 0;
    case 3: count16(id, isAudio, [](const DvbPmtStream *s) { return s->pid; }); return 0;
    case 4: count16(id, isVideo, [](const DvbPmtStream *s) { return s->pid; }); return 0;
    case 5: countByte(id, isAudio, [](const DvbPmtStream *s) { return s->component_tag; }); return 0;
    case 6: countByte(id, isVideo, [](const DvbPmtStream *s) { return s->component_tag; }); return 0;
    case 7: putPairs(me, out, isAudio, false); return 0;
    case 8: putPairs(me, out, isVideo, false); return 0;
    case 9: putPairs(me, out, isAudio, true); return 0;
    case 10: putPairs(me, out, isVideo, true); return 0;
    case 11:
      for (int32_t i = 0; i < me->numStreams; ++i)
        if (me->streams[i] && me->streams[i]->aitOwned) {
          put<uint16_t>(out, 0, me->streams[i]->pid);
          break;
        }
      return 0;
    case 12: put<uint16_t>(out, 0, me->pmt_pid); return 0;
    case 13: putProgramPairs(me, out, me->ecmPIDs, "ECM PIDs"); return 0;
    case 14: putProgramPairs(me, out, me->caSystemIds, "CA SYSIDs"); return 0;
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
      if (!(me->flags & DVB_PMT_CAROUSEL)) {
        if (id == 19) put<int32_t>(out, 0, 0);
        else put<uint16_t>(out, 0, 0);
        return -1;
      }
      if (id == 15) count16(id, isCarousel, [](const DvbPmtStream *s) { return s->pid; });
      if (id == 16) count16(id, isCarousel, [](const DvbPmtStream *s) { return s->component_tag; });
      if (id == 17) count16(id, isCarousel, [](const DvbPmtStream *s) { return s->broadcast_id; });
      if (id == 18) count16(id, isCarousel, [](const DvbPmtStream *s) { return s->flags & DVB_PMT_STREAM_DSI; });
      if (id == 19)
        putList<int32_t, uint32_t>(me, id, out, isCarousel, [](const DvbPmtStream *s) { return s->carouselId; });
      return 0;
    case 20: put<uint16_t>(out, 0, me->transport_stream_id); return 0;
    case 21: put<uint16_t>(out, 0, me->program_number); return 0;
    case 22: put<int32_t>(out, 0, (me->flags & DVB_PMT_STALE) ? 1 : 0); return 0;
    case 24: {
      const uint16_t tag = get<uint16_t>(out);
      for (int32_t i = 0; i < me->numStreams; ++i)
        if (me->streams[i] && me->streams[i]->component_tag == tag) {
          put<uint16_t>(out, 0, me->streams[i]->pid);
          break;
        }
      return 0;
    }
    case 25: {
      const DvbPmtStream *s = DvbPmtManager_findStream(me, get<uint16_t>(out));
      if (s) put<uint16_t>(out, 0, s->cording_type);
      return 0;
    }
    case 27: put<int32_t>(out, 0, me->numStreams); return 0;
    case 28: {
      const int32_t index = get<int32_t>(out);
      const DvbPmtStream *s = index >= 0 && index < me->numStreams ? me->streams[index] : nullptr;
      put<uintptr_t>(out, 0, reinterpret_cast<uintptr_t>(s));
      return 0;
    }
    case 29: putStreamPairs(me, out, isAudio, false); return 0;
    case 30: putStreamPairs(me, out, isAudio, true); return 0;
    case 31: putStreamPairs(me, out, isVideo, false); return 0;
    case 32: putStreamPairs(me, out, isVideo, true); return 0;
    case 33: {
      const uint16_t tag = get<uint16_t>(out);
      uint16_t pid = 0xFFFF;
      if (tag != 0 && tag != 0xFFFF) {
        for (int32_t i = 0; i < me->numStreams; ++i) {
          const DvbPmtStream *s = me->streams[i];
          if (s && s->stream_type == 0x0B && (s->association_tag == tag || s->component_tag == (tag & 0xFF))) {
            pid = s->pid;
            break;
          }
        }
      }
      put<uint16_t>(out, 0, pid);
      return 0;
    }
    case 34: {
      int total = 0, n = 0;
      for (int32_t i = 0; i < me->numStreams; ++i) {
        const DvbPmtStream *s = me->streams[i];
        if (!isAudio(s)) continue;
        ++total;
        if (n >= DVB_PMT_MAX_LIST_ENTRIES) continue;
        if (s->language[0]) std::memcpy(static_cast<char *>(out) + 4 * n, s->language, 4);
        ++n;
      }
      if (total > n) logCut(id, total);
      return 0;
    }
    case 35: put<uint8_t>(out, 0, me->audio_mode); return 0;
    case 37: count16(id, isPrivate, [](const DvbPmtStream *s) { return s->pid; }); return 0;
    case 38: count16(id, isPrivate, [](const DvbPmtStream *s) { return s->component_tag; }); return 0;
    case 39: countByte(id, isVideo, [](const DvbPmtStream *s) { return s->cording_type; }); return 0;
    case 40: countByte(id, isAudio, [](const DvbPmtStream *s) { return s->cording_type; }); return 0;
    case 41: put<uint8_t>(out, 0, me->version_number); return 0;
    case 42: put<uint32_t>(out, 0, me->crc32); return 0;
    case 52: countByte(id, isAudio, [](const DvbPmtStream *s) { return s->original_streamType; }); return 0;
    case 53: countByte(id, isVideo, [](const DvbPmtStream *s) { return s->original_streamType; }); return 0;
    default: return 0;
  }
}

extern "C" int DvbPmtManager_setProperty(DvbPmtManager *me, int id, uintptr_t value) {
  if (!me) return 0;
  const void *in = reinterpret_cast<const void *>(value);
  const bool byValue = id == 1 || id == 12 || id == 22;
  if (!byValue && !in) return 0;
  switch (id) {
    case 1:
      if (value) me->flags |= DVB_PMT_READY;
      else me->flags &= ~DVB_PMT_READY;
      break;
    case 2: {
      const uint16_t pcr = get<uint16_t>(in);
      DVBC_LOG("%s[DvbPmtManager_setProperty] TS_id/service_id=0x%x/0x%x : set PCR PID from 0x%x to 0x%x\n", kTag,
               me->transport_stream_id, me->program_number, me->pcr_pid, pcr);
      me->pcr_pid = pcr;
      break;
    }
    case 3:
    case 4:
    case 15: {
      const uint8_t type = id == 3 ? PMT_STREAM_AUDIO : id == 4 ? PMT_STREAM_VIDEO : 0x0B;
      const int count = get<uint16_t>(in);
      for (int k = 0; k < count; ++k) {
        const uint16_t pid = get<uint16_t>(in, 1 + k);
        if (pid == 0 || DvbPmtManager_findStream(me, pid)) continue;
        DvbPmtStream *s = DvbPmtManager_obtainStream(me, pid);
        if (!s) continue;
        s->stream_type = type;
        DVBC_LOG("%s[DvbPmtManager_setProperty] stream 0x%x created for PID=0x%x (name=%d)\n", kTag,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)), pid, id);
      }
      break;
    }
    case 12: me->pmt_pid = static_cast<uint16_t>(value); break;
    case 13: setPairs(me, in, me->ecmPIDs); break;
    case 14: setPairs(me, in, me->caSystemIds); break;
    case 16:
    case 17:
    case 18: {
      DvbPmtStream *s = nthCarouselStream(me, get<uint16_t>(in));
      const uint16_t v = get<uint16_t>(in, 1);
      if (!s) break;
      if (id == 16) s->component_tag = static_cast<uint8_t>(v);
      if (id == 17) s->broadcast_id = v;
      if (id == 18) {
        if (v) s->flags |= DVB_PMT_STREAM_DSI;
        else s->flags &= ~DVB_PMT_STREAM_DSI;
      }
      break;
    }
    case 19: {
      DvbPmtStream *s = nthCarouselStream(me, get<int32_t>(in));
      if (s) s->carouselId = get<uint32_t>(in, 1);
      break;
    }
    case 22:
      if (value) me->flags |= DVB_PMT_STALE;
      else me->flags &= ~DVB_PMT_STALE;
      break;
    default:
      break;
  }
  return 0;
}

extern "C" int DvbPmtManager_getLocalProp(DvbPmtManager *me, int id, void *out) {
  if (!me || !out) return 0;
  if (id == 1) {
    putList<uint16_t, uint16_t>(me, kLocal + 1, out, isAit, [](const DvbPmtStream *s) { return s->pid; });
    return 0;
  }
  DVBC_BREAKPOINT("%s[DvbPmtManager_getLocalProp]  Unknown name = %d \n", kTag, id);
  return 0;
}

extern "C" int DvbPmtManager_isScrambled(DvbPmtManager *me) {
  if (!me) return 0;
  if (me->numEcmPIDs > 0) return 1;
  for (int32_t i = 0; i < me->numStreams; ++i)
    if (me->streams[i] && me->streams[i]->numEcmPIDs > 0) return 1;
  return 0;
}

extern "C" int DvbPmtManager_getStreamPidByTag(DvbPmtManager *me, uint8_t tag, uint16_t *pid) {
  if (!me || !pid || !(me->flags & DVB_PMT_READY) || me->numStreams <= 0 || !me->streams[0]) return -1;
  if (me->numStreams == 1) {
    *pid = me->streams[0]->pid;
    return 1;
  }
  for (int32_t i = 0; i < me->numStreams; ++i)
    if (me->streams[i] && me->streams[i]->component_tag == tag) {
      *pid = me->streams[i]->pid;
      return 1;
    }
  *pid = me->streams[0]->pid;
  return 1;
}

extern "C" uint16_t DvbPmtManager_getStreamPidByType(DvbPmtManager *me, uint8_t type) {
  if (!me) return 0;
  for (int32_t i = 0; i < me->numStreams; ++i) {
    const DvbPmtStream *s = me->streams[i];
    if (!s) continue;
    DVBC_LOG("%sElementaryPid == %x\n", kTag, s->pid);
    if (s->stream_type == type) return s->pid;
  }
  return 0x1FFF;
}

extern "C" int DvbPmtStream_getProperty(const DvbPmtStream *s, int id, void *out) {
  if (!s || !out) return -1;
  switch (id) {
    case 1: put<int32_t>(out, 0, s->pid); break;
    case 2: put<int32_t>(out, 0, s->stream_type); break;
    case 3: put<int32_t>(out, 0, s->component_tag); break;
    case 5: put<int32_t>(out, 0, s->numEcmPIDs); break;
    case 8: put<int32_t>(out, 0, s->original_streamType); break;
    case 6: put<uintptr_t>(out, 0, reinterpret_cast<uintptr_t>(s->ecmPIDs)); break;
    case 7: put<uintptr_t>(out, 0, reinterpret_cast<uintptr_t>(s->caSystemIds)); break;
    default: break;
  }
  return 0;
}

extern "C" int DvbPmtManager_setInfo(DvbPmtManager *me, const DvbSavedService *r) {
  if (!me || !r) return 0;
  const uint16_t onid = r->originalNetworkId, tsid = r->transportStreamId, sid = r->serviceId;
  me->pcr_pid = r->pcrPid;
  const int32_t op = dvbtables_operatorCode(me->siManager);
  if (op == 1 || op == 31) me->audio_mode = r->soundChannel;

  const int ecm = capped(r->ecmCount, DVB_SAVED_CA);
  if (ecm > 0) {
    std::memcpy(me->ecmPIDs, r->ecmPids, sizeof(uint16_t) * ecm);
    std::memcpy(me->caSystemIds, r->ecmCaSystemIds, sizeof(uint16_t) * ecm);
    me->numEcmPIDs = ecm;
  }

  const int audio = capped(r->audioCount, DVB_SAVED_STREAMS);
  for (int i = 0; i < audio; ++i) {
    DvbPmtStream *s = DvbPmtManager_obtainStream(me, r->audioPids[i]);
    if (!s) continue;
    s->stream_type = PMT_STREAM_AUDIO;
    s->cording_type = r->audioCodings[i];
    s->original_streamType = r->audioOriginalTypes[i];
    std::memset(s->language, 0, sizeof s->language);
    if (r->audioLanguages[i][0]) {
      std::memcpy(s->language, r->audioLanguages[i], 3);
      s->language[3] = '\0';
    }
    s->component_tag = r->audioComponentTags[i];
    restorePairs(s, r->audioEcmPids[i], r->audioCaSystemIds[i]);
  }
  const int video = capped(r->videoCount, DVB_SAVED_STREAMS);
  for (int i = 0; i < video; ++i) {
    DvbPmtStream *s = DvbPmtManager_obtainStream(me, r->videoPids[i]);
    if (!s) continue;
    s->stream_type = PMT_STREAM_VIDEO;
    s->cording_type = r->videoCodings[i];
    s->original_streamType = r->videoOriginalTypes[i];
    s->component_tag = r->videoComponentTags[i];
    restorePairs(s, r->videoEcmPids[i], r->videoCaSystemIds[i]);
  }

  const int carousels = capped(r->carouselCount, DVB_SAVED_CAROUSELS);
  if (carousels > 0) me->flags |= DVB_PMT_CAROUSEL;
  else me->flags &= ~DVB_PMT_CAROUSEL;
  for (int i = 0; i < carousels; ++i) {
    const DvbSavedCarousel &c = r->carousels[i];
    DvbPmtStream *s = DvbPmtManager_obtainStream(me, c.pid);
    if (!s) continue;
    s->stream_type = 0x0B;
    s->broadcast_id = c.broadcastId;
    s->component_tag = c.componentTag;
    s->carouselId = c.carouselId;
    if (c.flags & 1) s->flags |= DVB_PMT_STREAM_DSI;
    else s->flags &= ~DVB_PMT_STREAM_DSI;
    if (c.flags & 1) {
      DvbCarouselOpenRequest q{};
      q.type = carouselType(s->broadcast_id);
      q.tableId = 0x3B;
      q.pid = s->pid;
      const DvbPmtOwnerEntries &owners = *dvbpmt_owners();
      q.frequency = owners.patGetFrequency && me->pat ? owners.patGetFrequency(me->pat) : 0;
      q.originalNetworkId = onid;
      q.transportStreamId = tsid;
      q.serviceId = sid;
      q.transactionId = s->transactionId;
      q.componentTag = s->component_tag ? s->component_tag : static_cast<uint8_t>(s->association_tag);
      void *dsmcc = dsmccOf(me->siManager);
      const DvbPmtCarouselEntries &entries = *dvbpmt_carousels();
      s->carousel = dsmcc && entries.open ? entries.open(dsmcc, &q) : nullptr;
      DVBC_LOG("%s[opened carousel 0x%x] broadcast_id=0x%x, service_id=0x%x, component_tag=0x%x\n", kTag,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(s->carousel)), s->broadcast_id, sid, q.componentTag);
    }
    s->flags |= DVB_PMT_STREAM_CAROUSEL_OPEN | DVB_PMT_STREAM_CAROUSEL_ONID | DVB_PMT_STREAM_AIT_ONID;
  }

  const int privates = capped(r->privateCount, DVB_SAVED_STREAMS);
  for (int i = 0; i < privates; ++i) {
    DvbPmtStream *s = DvbPmtManager_obtainStream(me, r->privateStreams[i].pid);
    if (!s) continue;
    s->stream_type = 6;
    s->component_tag = r->privateStreams[i].componentTag;
  }

  if (r->aitPid != 0) {
    DvbPmtStream *s = DvbPmtManager_obtainStream(me, r->aitPid);
    if (s) {
      s->stream_type = 5;
      s->component_tag = 0;
      const DvbPmtAitEntries &ait = *dvbpmt_ait();
      if (!s->ait && ait.create) s->ait = ait.create(me->siManager, onid, tsid, sid, 0, s->pid);
      s->aitOwned = s->ait ? 1 : 0;
      if (s->ait) {
        const int apps = capped(r->appCount, DVB_SAVED_APPS);
        for (int i = 0; i < apps; ++i) {
          const DvbSavedApp &saved = r->apps[i];
          char name[DVB_SAVED_TEXT + 1];
          std::memcpy(name, saved.name, DVB_SAVED_TEXT);
          name[DVB_SAVED_TEXT] = '\0';
          char location[sizeof saved.entryUrl + 1];
          DvbPmtRestoredApp app{};
          app.originalNetworkId = onid;
          app.transportStreamId = tsid;
          app.serviceId = sid;
          app.componentTag = saved.componentTag;
          app.name = name;
          app.organisationId = saved.organisationId;
          app.applicationId = saved.applicationId;
          app.applicationType = saved.applicationType;
          app.protocolId = saved.protocolId;
          app.location = DvbPmt_appLocation(saved.entryUrl, location, sizeof location);
          app.requiredVersion = DvbPmt_requiredVersion(saved.requiredVersion, DVB_SAVED_TEXT);
          if (ait.restoreApp) ait.restoreApp(s->ait, &app);
        }
        if (ait.submitApps) ait.submitApps(s->ait);
      }
    }
  }

  const int typed = capped(r->typedStreamCount, DVB_SAVED_TYPED_STREAMS);
  for (int i = 0; i < typed; ++i) {
    DvbPmtStream *s = DvbPmtManager_obtainStream(me, r->typedStreamPids[i]);
    if (s) s->stream_type = r->typedStreamTypes[i];
  }
  return 0;
}
