// The service record file "dvb_service" (see dvb_saved_files.h): building a record from a
// service's properties, writing and reading it field by field, the full, partial and single
// saves, and the start-up hand-over of the records to the PATs of their TS.
//
// A record, field by field (u16 unless said; "n x" fields are one write each entry):
//   frequency u32, original_network_id, transport_stream_id, service_id, service type,
//   original type, channel number, PCR PID, PMT PID, AIT PID,
//   K1, K1 x ECM PID, K1 x CA system id, K2, K2 x EMM PID, K2 x CA system id,
//   audio ECM block, audio CA block, video ECM block, video CA block (512 bytes each),
//   name (32), provider (32), N u8, N x (language 4, name 32), operator value,
//   M, M x application (name 32, URL 64, version 32, organisation u32, application id,
//   type, component tag u8, protocol), S1, S1 x (carousel id u32, PID, broadcast id,
//   tag u8, flags u8), S2, S2 x (PID, tag u8), A, A x video PID, B, B x audio PID,
//   B x language u32, video tags (A bytes), audio tags (B), video codings (A), audio
//   codings (B), video original types (A), audio original types (B), C, C x NVOD ref (6),
//   component tag u8, sound channel u8, audio level u32, volume u8, content type u32, D u8 (0),
//   flags, more flags u8, extra value, E, E x extra id, F u8, F x stream type u8, F x PID,
//   iTV channel code u32, not-true-service u32, mini EPG mode id, type id, ads group number,
//   option flag u8, 3D frame rate u8, 3D coding type u8, 3D mode u8.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_record_io.h"
#include "dvb_saved_files.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr const char *kServiceFile = "dvb_service";
constexpr int kNvodReferenceType = 4;
constexpr uint8_t kTypedStream = 128;

// One property into a roomy zeroed buffer (some answers are lists), `in` put first.
struct Answer {
  alignas(8) uint8_t raw[1280];
};

template <typename T>
T prop(SDTService *s, int id, T in = T{}) {
  Answer a{};
  std::memcpy(a.raw, &in, sizeof in);
  SDTService_getProperty(s, id, a.raw);
  T v{};
  std::memcpy(&v, a.raw, sizeof v);
  return v;
}

int capped(int count, int capacity) { return count < 0 ? 0 : count > capacity ? capacity : count; }

// A counted list of uint16_t (count first) into out; the count kept.
int list16(SDTService *s, int id, uint16_t *out, int capacity) {
  Answer a{};
  uint16_t cap = static_cast<uint16_t>(capacity);
  std::memcpy(a.raw, &cap, sizeof cap);
  SDTService_getProperty(s, id, a.raw);
  uint16_t n = 0;
  std::memcpy(&n, a.raw, 2);
  const int kept = capped(n, capacity);
  std::memcpy(out, a.raw + 2, sizeof(uint16_t) * static_cast<size_t>(kept));
  return kept;
}

// A counted list of bytes (count byte first).
void list8(SDTService *s, int id, uint8_t *out, int capacity) {
  Answer a{};
  SDTService_getProperty(s, id, a.raw);
  std::memcpy(out, a.raw + 1, static_cast<size_t>(capacity));
}

// The pairs of one stream (by PID) into a row of 8.
void streamPairs(SDTService *s, int id, uint16_t pid, uint16_t *row) {
  Answer a{};
  std::memcpy(a.raw, &pid, sizeof pid);
  SDTService_getProperty(s, id, a.raw);
  uint16_t n = 0;
  std::memcpy(&n, a.raw, 2);
  std::memcpy(row, a.raw + 2, sizeof(uint16_t) * static_cast<size_t>(capped(n, DVB_SAVED_CA)));
}

void copyText(char *out, const char *text) {
  if (text) std::strncpy(out, text, DVB_SAVED_TEXT - 1);
}

void putBe16(uint8_t *at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v);
}

// Flags bits by property, bit 0 first.
constexpr int kFlagProps[] = {34, 35, 57, 36, 37};
constexpr struct {
  int prop, bit;
} kHighFlags[] = {{87, 8}, {93, 9}, {98, 10}, {99, 11}, {100, 12}};

void fillStreams(SDTService *s, DvbSavedService *r) {
  r->pcrPid = prop<uint16_t>(s, SERVICE_PROP_PCR_PID);
  r->pmtPid = prop<uint16_t>(s, SERVICE_PROP_PMT_PID);
  r->aitPid = prop<uint16_t>(s, SERVICE_PROP_PMT_VALUE);
  r->ecmCount = static_cast<uint16_t>(list16(s, SERVICE_PROP_PROGRAM_ECM_PIDS, r->ecmPids, DVB_SAVED_CA));
  list16(s, SERVICE_PROP_PROGRAM_CA_SYSTEM_IDS, r->ecmCaSystemIds, r->ecmCount);
  r->emmCount = static_cast<uint16_t>(list16(s, SERVICE_PROP_EMM_PIDS, r->emmPids, DVB_SAVED_CA));
  list16(s, SERVICE_PROP_CA_SYSTEM_IDS, r->emmCaSystemIds, r->emmCount);
  r->videoCount = static_cast<uint16_t>(list16(s, SERVICE_PROP_VIDEO_PIDS, r->videoPids, DVB_SAVED_STREAMS));
  r->audioCount = static_cast<uint16_t>(list16(s, SERVICE_PROP_AUDIO_PIDS, r->audioPids, DVB_SAVED_STREAMS));
  for (int i = 0; i < r->audioCount; ++i) {
    streamPairs(s, SERVICE_PROP_AUDIO_STREAM_ECM_PIDS, r->audioPids[i], r->audioEcmPids[i]);
    streamPairs(s, SERVICE_PROP_AUDIO_STREAM_CA_SYSTEM_IDS, r->audioPids[i], r->audioCaSystemIds[i]);
  }
  for (int i = 0; i < r->videoCount; ++i) {
    streamPairs(s, SERVICE_PROP_VIDEO_STREAM_ECM_PIDS, r->videoPids[i], r->videoEcmPids[i]);
    streamPairs(s, SERVICE_PROP_VIDEO_STREAM_CA_SYSTEM_IDS, r->videoPids[i], r->videoCaSystemIds[i]);
  }
  {
    Answer a{};
    SDTService_getProperty(s, SERVICE_PROP_AUDIO_LANGUAGES, a.raw);
    for (int i = 0; i < r->audioCount; ++i) std::memcpy(r->audioLanguages[i], a.raw + 4 * i, 3);
  }
  list8(s, SERVICE_PROP_VIDEO_COMPONENT_TAGS, r->videoComponentTags, DVB_SAVED_STREAMS);
  list8(s, SERVICE_PROP_AUDIO_COMPONENT_TAGS, r->audioComponentTags, DVB_SAVED_STREAMS);
  list8(s, SERVICE_PROP_VIDEO_CODINGS, r->videoCodings, DVB_SAVED_STREAMS);
  list8(s, SERVICE_PROP_AUDIO_CODINGS, r->audioCodings, DVB_SAVED_STREAMS);
  list8(s, SERVICE_PROP_VIDEO_ORIGINAL_TYPES, r->videoOriginalTypes, DVB_SAVED_STREAMS);
  list8(s, SERVICE_PROP_AUDIO_ORIGINAL_TYPES, r->audioOriginalTypes, DVB_SAVED_STREAMS);

  // Carousels: PIDs, ids, broadcast ids, tags and flags by carousel.
  uint16_t pids[DVB_SAVED_STREAMS] = {}, broadcast[DVB_SAVED_STREAMS] = {}, tags[DVB_SAVED_STREAMS] = {},
           flags[DVB_SAVED_STREAMS] = {};
  const int carousels = capped(list16(s, SERVICE_PROP_CAROUSEL_PIDS, pids, DVB_SAVED_STREAMS), DVB_SAVED_CAROUSELS);
  list16(s, SERVICE_PROP_CAROUSEL_BROADCAST_IDS, broadcast, DVB_SAVED_STREAMS);
  list16(s, SERVICE_PROP_CAROUSEL_COMPONENT_TAGS, tags, DVB_SAVED_STREAMS);
  list16(s, SERVICE_PROP_CAROUSEL_FLAGS, flags, DVB_SAVED_STREAMS);
  Answer ids{};
  SDTService_getProperty(s, SERVICE_PROP_CAROUSEL_IDS, ids.raw);
  r->carouselCount = static_cast<uint16_t>(carousels);
  for (int i = 0; i < carousels; ++i) {
    DvbSavedCarousel &c = r->carousels[i];
    std::memcpy(&c.carouselId, ids.raw + 4 + 4 * i, 4);
    c.pid = pids[i];
    c.broadcastId = broadcast[i] ? broadcast[i] : 7;
    c.componentTag = static_cast<uint8_t>(tags[i]);
    c.flags = static_cast<uint8_t>(flags[i] ? 1 : 0);
  }
  uint16_t privateTags[DVB_SAVED_STREAMS] = {}, privatePids[DVB_SAVED_STREAMS] = {};
  r->privateCount = static_cast<uint16_t>(list16(s, SERVICE_PROP_PRIVATE_PIDS, privatePids, DVB_SAVED_STREAMS));
  list16(s, SERVICE_PROP_PRIVATE_COMPONENT_TAGS, privateTags, DVB_SAVED_STREAMS);
  for (int i = 0; i < r->privateCount; ++i) {
    r->privateStreams[i].pid = privatePids[i];
    r->privateStreams[i].componentTag = static_cast<uint8_t>(privateTags[i]);
  }
}

void writeRows(dvbrecord::Writer &w, const uint16_t (*rows)[DVB_SAVED_CA]) {
  uint8_t block[DVB_SAVED_STREAMS * DVB_SAVED_CA * 2];
  for (int i = 0; i < DVB_SAVED_STREAMS * DVB_SAVED_CA; ++i) {
    const uint16_t v = rows[i / DVB_SAVED_CA][i % DVB_SAVED_CA];
    block[2 * i] = static_cast<uint8_t>(v);
    block[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  w.bytes(block, sizeof block);
}

void readRows(dvbrecord::Reader &r, uint16_t (*rows)[DVB_SAVED_CA]) {
  uint8_t block[DVB_SAVED_STREAMS * DVB_SAVED_CA * 2];
  r.bytes(block, sizeof block);
  for (int i = 0; i < DVB_SAVED_STREAMS * DVB_SAVED_CA; ++i)
    rows[i / DVB_SAVED_CA][i % DVB_SAVED_CA] = static_cast<uint16_t>(block[2 * i] | block[2 * i + 1] << 8);
}

bool sameService(const DvbSavedService &a, SDTService *s) {
  const auto ids = prop<std::array<uint16_t, 3>>(s, SERVICE_PROP_IDS);
  return a.originalNetworkId == ids[0] && a.transportStreamId == ids[1] && a.serviceId == ids[2];
}

bool near(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= FREQUENCY_MAX_OFFSET; }

// The records of the old file, in order (none when it is absent).
std::vector<DvbSavedService> readOld() {
  std::vector<DvbSavedService> old;
  int count = 0;
  CompressFile *f = DvbServices_openSaved(&count);
  if (!f) return old;
  auto record = std::make_unique<DvbSavedService>();
  for (int i = 0; i < count && DvbServices_readRecord(f, record.get()); ++i) old.push_back(*record);
  compress_file_close(f);
  return old;
}

}  // namespace

extern "C" {

int DvbServices_buildRecord(SDTService *s, DvbSavedService *r, CompressFile *file) {
  if (!s || !r) return 0;
  r->frequency = prop<uint32_t>(s, SERVICE_PROP_FREQUENCY);
  const auto ids = prop<std::array<uint16_t, 3>>(s, SERVICE_PROP_IDS);
  r->originalNetworkId = ids[0];
  r->transportStreamId = ids[1];
  r->serviceId = ids[2];
  r->serviceType = static_cast<uint16_t>(prop<int32_t>(s, SERVICE_PROP_TYPE));
  r->originalType = static_cast<uint16_t>(prop<int32_t>(s, SERVICE_PROP_ORIGINAL_TYPE));
  r->channelNumber = prop<uint16_t>(s, SERVICE_PROP_CHANNEL_NUMBER);
  const bool reference = r->serviceType == kNvodReferenceType;
  if (!reference) fillStreams(s, r);
  copyText(r->name, prop<const char *>(s, SERVICE_PROP_NAME));
  copyText(r->provider, prop<const char *>(s, SERVICE_PROP_PROVIDER));
  r->nameCount = static_cast<uint8_t>(capped(prop<int32_t>(s, SERVICE_PROP_NAME_COUNT), DVB_SAVED_NAMES));
  for (int i = 0; i < r->nameCount; ++i) {
    Answer a{};
    const int32_t index = i;
    std::memcpy(a.raw, &index, sizeof index);
    SDTService_getProperty(s, SERVICE_PROP_NAME_LANGUAGE_AT, a.raw);
    const char *code = nullptr;
    std::memcpy(&code, a.raw, sizeof code);
    if (code) std::strncpy(r->names[i].language, code, 3);
    std::memset(a.raw, 0, sizeof a.raw);
    std::memcpy(a.raw, &index, sizeof index);
    SDTService_getProperty(s, SERVICE_PROP_NAME_AT, a.raw);
    const char *name = nullptr;
    std::memcpy(&name, a.raw, sizeof name);
    copyText(r->names[i].name, name);
  }
  r->operatorValue = static_cast<uint16_t>(prop<int32_t>(s, SERVICE_PROP_OPERATOR_VALUE));
  // Broadcast applications are kept once the AIT's applications can be read here.
  r->appCount = 0;
  if (reference) {
    r->nvodCount = static_cast<uint16_t>(capped(prop<int32_t>(s, SERVICE_PROP_NVOD_REF_COUNT), DVB_SAVED_NVOD));
    const auto *refs = prop<const uint16_t *>(s, SERVICE_PROP_NVOD_REFS);
    for (int i = 0; refs && i < r->nvodCount; ++i) {
      putBe16(r->nvodRefs[i], refs[3 * i + 1]);
      putBe16(r->nvodRefs[i] + 2, refs[3 * i]);
      putBe16(r->nvodRefs[i] + 4, refs[3 * i + 2]);
    }
  } else {
    r->componentTag = static_cast<uint8_t>(prop<uint16_t>(s, SERVICE_PROP_COMPONENT_TAG));
    r->soundChannel = prop<uint8_t>(s, SERVICE_PROP_SOUND_CHANNEL);
    r->audioLevel = static_cast<uint32_t>(prop<int32_t>(s, SERVICE_PROP_AUDIO_LEVEL));
    r->volume = prop<uint8_t>(s, SERVICE_PROP_VOLUME);
    r->contentType = prop<uint16_t>(s, SERVICE_PROP_CONTENT_TYPE) & 0xFF;
  }
  uint16_t flags = 0;
  for (int bit = 0; bit < 5; ++bit)
    if ((bit == 0 ? prop<uint16_t>(s, kFlagProps[bit]) : prop<int32_t>(s, kFlagProps[bit])) != 0) flags |= 1u << bit;
  if (reference) flags &= ~1u;
  flags |= static_cast<uint16_t>((prop<int32_t>(s, SERVICE_PROP_RUNNING_STATUS) & 3) << 5);
  for (const auto &f : kHighFlags)
    if (prop<int32_t>(s, f.prop) != 0) flags |= static_cast<uint16_t>(1u << f.bit);
  r->flags = flags;
  r->extraValue = prop<uint16_t>(s, SERVICE_PROP_EXTRA_VALUE);
  r->extraCount = static_cast<uint16_t>(capped(prop<int32_t>(s, SERVICE_PROP_EXTRA_COUNT), DVB_SAVED_EXTRA_IDS));
  {
    Answer a{};
    SDTService_getProperty(s, SERVICE_PROP_EXTRA_IDS, a.raw);
    std::memcpy(r->extraIds, a.raw, sizeof(uint16_t) * r->extraCount);
  }
  if (!reference) {
    const int streams = prop<int32_t>(s, SERVICE_PROP_STREAM_COUNT);
    for (int i = 0; i < streams && r->typedStreamCount < DVB_SAVED_TYPED_STREAMS; ++i) {
      if (prop<int32_t>(s, SERVICE_PROP_STREAM_TYPE, static_cast<int32_t>(i)) != kTypedStream) continue;
      r->typedStreamTypes[r->typedStreamCount] = kTypedStream;
      r->typedStreamPids[r->typedStreamCount++] =
          static_cast<uint16_t>(prop<int32_t>(s, SERVICE_PROP_STREAM_PID, static_cast<int32_t>(i)));
    }
  }
  r->itvChannelCode = prop<uint32_t>(s, SERVICE_PROP_ITV_CHANNEL_CODE);
  r->notTrueService = static_cast<uint32_t>(prop<int32_t>(s, SERVICE_PROP_NOT_TRUE_SERVICE));
  r->miniEpgModeId = prop<uint16_t>(s, SERVICE_PROP_MINI_EPG_MODE_ID);
  r->typeId = prop<uint16_t>(s, SERVICE_PROP_TYPE_ID);
  r->adsGroupNumber = prop<uint16_t>(s, SERVICE_PROP_ADS_GROUP_NUMBER);
  r->optionFlag = static_cast<uint8_t>(prop<int32_t>(s, SERVICE_PROP_OPTION_FLAG));
  r->frameRate3d = prop<uint8_t>(s, SERVICE_PROP_3D_FRAME_RATE);
  r->codingType3d = prop<uint8_t>(s, SERVICE_PROP_3D_CODING_TYPE);
  r->mode3d = prop<uint8_t>(s, SERVICE_PROP_3D_MODE);
  if (file) return DvbServices_writeRecord(file, r);
  return 1;
}

int DvbServices_writeRecord(CompressFile *file, const DvbSavedService *r) {
  if (!file || !r) return 0;
  dvbrecord::Writer w(file);
  w.u32(r->frequency);
  for (uint16_t v : {r->originalNetworkId, r->transportStreamId, r->serviceId, r->serviceType, r->originalType,
                     r->channelNumber, r->pcrPid, r->pmtPid, r->aitPid})
    w.u16(v);
  const int k1 = capped(r->ecmCount, DVB_SAVED_CA), k2 = capped(r->emmCount, DVB_SAVED_CA);
  w.u16(static_cast<uint32_t>(k1));
  for (int i = 0; i < k1; ++i) w.u16(r->ecmPids[i]);
  for (int i = 0; i < k1; ++i) w.u16(r->ecmCaSystemIds[i]);
  w.u16(static_cast<uint32_t>(k2));
  for (int i = 0; i < k2; ++i) w.u16(r->emmPids[i]);
  for (int i = 0; i < k2; ++i) w.u16(r->emmCaSystemIds[i]);
  writeRows(w, r->audioEcmPids);
  writeRows(w, r->audioCaSystemIds);
  writeRows(w, r->videoEcmPids);
  writeRows(w, r->videoCaSystemIds);
  w.text(r->name, DVB_SAVED_TEXT);
  w.text(r->provider, DVB_SAVED_TEXT);
  const int names = capped(r->nameCount, DVB_SAVED_NAMES);
  w.u8(static_cast<uint32_t>(names));
  for (int i = 0; i < names; ++i) {
    w.text(r->names[i].language, 4);
    w.text(r->names[i].name, DVB_SAVED_TEXT);
  }
  w.u16(r->operatorValue);
  const int apps = capped(r->appCount, DVB_SAVED_APPS);
  w.u16(static_cast<uint32_t>(apps));
  for (int i = 0; i < apps; ++i) {
    const DvbSavedApp &a = r->apps[i];
    w.text(a.name, DVB_SAVED_TEXT);
    w.text(a.entryUrl, 64);
    w.text(a.requiredVersion, DVB_SAVED_TEXT);
    w.u32(a.organisationId);
    w.u16(a.applicationId);
    w.u16(a.applicationType);
    w.u8(a.componentTag);
    w.u16(a.protocolId);
  }
  const int carousels = capped(r->carouselCount, DVB_SAVED_CAROUSELS);
  w.u16(static_cast<uint32_t>(carousels));
  for (int i = 0; i < carousels; ++i) {
    const DvbSavedCarousel &c = r->carousels[i];
    w.u32(c.carouselId);
    w.u16(c.pid);
    w.u16(c.broadcastId);
    w.u8(c.componentTag);
    w.u8(c.flags);
  }
  const int privates = capped(r->privateCount, DVB_SAVED_STREAMS);
  w.u16(static_cast<uint32_t>(privates));
  for (int i = 0; i < privates; ++i) {
    w.u16(r->privateStreams[i].pid);
    w.u8(r->privateStreams[i].componentTag);
  }
  const int a = capped(r->videoCount, DVB_SAVED_STREAMS), b = capped(r->audioCount, DVB_SAVED_STREAMS);
  w.u16(static_cast<uint32_t>(a));
  for (int i = 0; i < a; ++i) w.u16(r->videoPids[i]);
  w.u16(static_cast<uint32_t>(b));
  for (int i = 0; i < b; ++i) w.u16(r->audioPids[i]);
  for (int i = 0; i < b; ++i) w.bytes(r->audioLanguages[i], 4);
  w.bytes(r->videoComponentTags, a);
  w.bytes(r->audioComponentTags, b);
  w.bytes(r->videoCodings, a);
  w.bytes(r->audioCodings, b);
  w.bytes(r->videoOriginalTypes, a);
  w.bytes(r->audioOriginalTypes, b);
  const int c = capped(r->nvodCount, DVB_SAVED_NVOD);
  w.u16(static_cast<uint32_t>(c));
  for (int i = 0; i < c; ++i) w.bytes(r->nvodRefs[i], 6);
  w.u8(r->componentTag);
  w.u8(r->soundChannel);
  w.u32(r->audioLevel);
  w.u8(r->volume);
  w.u32(r->contentType & 0xFF);
  w.u8(0);  // D: never written
  w.u16(r->flags);
  w.u8(r->moreFlags);
  w.u16(r->extraValue);
  const int e = capped(r->extraCount, DVB_SAVED_EXTRA_IDS);
  w.u16(static_cast<uint32_t>(e));
  for (int i = 0; i < e; ++i) w.u16(r->extraIds[i]);
  const int f = capped(r->typedStreamCount, DVB_SAVED_TYPED_STREAMS);
  w.u8(static_cast<uint32_t>(f));
  w.bytes(r->typedStreamTypes, f);
  for (int i = 0; i < f; ++i) w.u16(r->typedStreamPids[i]);
  w.u32(r->itvChannelCode);
  w.u32(r->notTrueService);
  w.u16(r->miniEpgModeId);
  w.u16(r->typeId);
  w.u16(r->adsGroupNumber);
  w.u8(r->optionFlag);
  w.u8(r->frameRate3d);
  w.u8(r->codingType3d);
  w.u8(r->mode3d);
  return w.ok() ? 1 : 0;
}

int DvbServices_readRecord(CompressFile *file, DvbSavedService *out) {
  if (!file || !out) return 0;
  std::memset(out, 0, sizeof *out);
  DvbSavedService &s = *out;
  dvbrecord::Reader r(file);
  s.frequency = r.u32();
  s.originalNetworkId = r.u16();
  s.transportStreamId = r.u16();
  s.serviceId = r.u16();
  s.serviceType = r.u16();
  s.originalType = r.u16();
  s.channelNumber = r.u16();
  s.pcrPid = r.u16();
  s.pmtPid = r.u16();
  s.aitPid = r.u16();
  const int k1 = r.u16();
  r.list<uint16_t>(s.ecmPids, k1, DVB_SAVED_CA);
  r.list<uint16_t>(s.ecmCaSystemIds, k1, DVB_SAVED_CA);
  s.ecmCount = static_cast<uint16_t>(capped(k1, DVB_SAVED_CA));
  const int k2 = r.u16();
  r.list<uint16_t>(s.emmPids, k2, DVB_SAVED_CA);
  r.list<uint16_t>(s.emmCaSystemIds, k2, DVB_SAVED_CA);
  s.emmCount = static_cast<uint16_t>(capped(k2, DVB_SAVED_CA));
  readRows(r, s.audioEcmPids);
  readRows(r, s.audioCaSystemIds);
  readRows(r, s.videoEcmPids);
  readRows(r, s.videoCaSystemIds);
  r.text(s.name, DVB_SAVED_TEXT);
  r.text(s.provider, DVB_SAVED_TEXT);
  const int names = r.u8();
  for (int i = 0; i < names && r.ok(); ++i) {
    DvbSavedName scratch;
    DvbSavedName &n = i < DVB_SAVED_NAMES ? s.names[i] : scratch;
    r.text(n.language, 4);
    r.text(n.name, DVB_SAVED_TEXT);
  }
  s.nameCount = static_cast<uint8_t>(capped(names, DVB_SAVED_NAMES));
  s.operatorValue = r.u16();
  const int apps = r.u16();
  for (int i = 0; i < apps && r.ok(); ++i) {
    DvbSavedApp scratch;
    DvbSavedApp &a = i < DVB_SAVED_APPS ? s.apps[i] : scratch;
    r.text(a.name, DVB_SAVED_TEXT);
    r.text(a.entryUrl, 64);
    r.text(a.requiredVersion, DVB_SAVED_TEXT);
    a.organisationId = r.u32();
    a.applicationId = r.u16();
    a.applicationType = r.u16();
    a.componentTag = r.u8();
    a.protocolId = r.u16();
    a.originalNetworkId = s.originalNetworkId;
    a.transportStreamId = s.transportStreamId;
    a.serviceId = s.serviceId;
  }
  s.appCount = static_cast<uint16_t>(capped(apps, DVB_SAVED_APPS));
  const int carousels = r.u16();
  for (int i = 0; i < carousels && r.ok(); ++i) {
    DvbSavedCarousel scratch;
    DvbSavedCarousel &c = i < DVB_SAVED_CAROUSELS ? s.carousels[i] : scratch;
    c.carouselId = r.u32();
    c.pid = r.u16();
    c.broadcastId = r.u16();
    c.componentTag = r.u8();
    c.flags = r.u8();
  }
  s.carouselCount = static_cast<uint16_t>(capped(carousels, DVB_SAVED_CAROUSELS));
  const int privates = r.u16();
  for (int i = 0; i < privates && r.ok(); ++i) {
    DvbSavedPrivateStream scratch;
    DvbSavedPrivateStream &p = i < DVB_SAVED_STREAMS ? s.privateStreams[i] : scratch;
    p.pid = r.u16();
    p.componentTag = r.u8();
  }
  s.privateCount = static_cast<uint16_t>(capped(privates, DVB_SAVED_STREAMS));
  const int a = r.u16();
  r.list<uint16_t>(s.videoPids, a, DVB_SAVED_STREAMS);
  const int b = r.u16();
  r.list<uint16_t>(s.audioPids, b, DVB_SAVED_STREAMS);
  for (int i = 0; i < b && r.ok(); ++i) {
    char scratch[4];
    r.bytes(i < DVB_SAVED_STREAMS ? s.audioLanguages[i] : scratch, 4);
  }
  r.list<uint8_t>(s.videoComponentTags, a, DVB_SAVED_STREAMS);
  r.list<uint8_t>(s.audioComponentTags, b, DVB_SAVED_STREAMS);
  r.list<uint8_t>(s.videoCodings, a, DVB_SAVED_STREAMS);
  r.list<uint8_t>(s.audioCodings, b, DVB_SAVED_STREAMS);
  r.list<uint8_t>(s.videoOriginalTypes, a, DVB_SAVED_STREAMS);
  r.list<uint8_t>(s.audioOriginalTypes, b, DVB_SAVED_STREAMS);
  s.videoCount = static_cast<uint16_t>(capped(a, DVB_SAVED_STREAMS));
  s.audioCount = static_cast<uint16_t>(capped(b, DVB_SAVED_STREAMS));
  const int c = r.u16();
  for (int i = 0; i < c && r.ok(); ++i) {
    uint8_t scratch[6];
    r.bytes(i < DVB_SAVED_NVOD ? s.nvodRefs[i] : scratch, 6);
  }
  s.nvodCount = static_cast<uint16_t>(capped(c, DVB_SAVED_NVOD));
  s.componentTag = r.u8();
  s.soundChannel = r.u8();
  s.audioLevel = r.u32();
  s.volume = r.u8();
  s.contentType = r.u32() & 0xFF;
  const int d = r.u8();
  if (d > 0) {  // never written; read past
    std::vector<uint8_t> skip(static_cast<size_t>(d) * 3);
    r.bytes(skip.data(), d * 2);
    r.bytes(skip.data(), d);
  }
  s.flags = r.u16();
  s.moreFlags = r.u8();
  s.extraValue = r.u16();
  const int e = r.u16();
  r.list<uint16_t>(s.extraIds, e, DVB_SAVED_EXTRA_IDS);
  s.extraCount = static_cast<uint16_t>(capped(e, DVB_SAVED_EXTRA_IDS));
  const int f = r.u8();
  r.list<uint8_t>(s.typedStreamTypes, f, DVB_SAVED_TYPED_STREAMS);
  r.list<uint16_t>(s.typedStreamPids, f, DVB_SAVED_TYPED_STREAMS);
  s.typedStreamCount = static_cast<uint8_t>(capped(f, DVB_SAVED_TYPED_STREAMS));
  s.itvChannelCode = r.u32();
  s.notTrueService = r.u32();
  s.miniEpgModeId = r.u16();
  s.typeId = r.u16();
  s.adsGroupNumber = r.u16();
  s.optionFlag = r.u8();
  s.frameRate3d = r.u8();
  s.codingType3d = r.u8();
  s.mode3d = r.u8();
  return r.ok() ? 1 : 0;
}

CompressFile *DvbServices_openSaved(int *count) {
  if (count) *count = 0;
  CompressFile *f = compress_file_open(kServiceFile, "r", 1, 1);
  if (!f) return nullptr;
  dvbrecord::Reader r(f);
  const int n = r.u16();
  if (!r.ok()) {
    compress_file_close(f);
    return nullptr;
  }
  if (count) *count = n;
  return f;
}

int DvbServices_readBatch(CompressFile *file, DvbSavedService *records, int n) {
  int read = 0;
  while (records && read < n && DvbServices_readRecord(file, &records[read])) ++read;
  return read;
}

int DvbServices_readAll(DvbSavedService **out) {
  if (out) *out = nullptr;
  int count = 0;
  CompressFile *f = DvbServices_openSaved(&count);
  if (!f) return 0;
  auto *records = count > 0 ? static_cast<DvbSavedService *>(DVBC_CALLOC(count, sizeof(DvbSavedService))) : nullptr;
  const int n = records ? DvbServices_readBatch(f, records, count) : 0;
  compress_file_close(f);
  if (out) *out = records;
  else DVBC_FREE(records);
  return n;
}

int DvbServices_save(DvbSiManager *si, SDTService *service) {
  if (!si) return 0;
  const int32_t manualFrequency = dvbsi_intProperty(si, 543);
  const bool partial = !service && dvbsi_intProperty(si, 556) == 0 && manualFrequency != 0;
  DvbSiManager_setProperty(si, 556, 1);

  std::vector<SDTService *> fresh;
  std::vector<DvbSavedService> kept;
  if (service) {
    fresh.push_back(service);
  } else if (partial) {
    DvbNitManager *nit = dvbnit_manager(si->nitManager);
    uint16_t onid = 0xFFFF, tsid = 0xFFFF;
    DvbTSManager *ts = nit ? DvbNitManager_findTS(nit, &onid, &tsid, static_cast<uint32_t>(manualFrequency)) : nullptr;
    if (!ts) DVBC_BREAKPOINT("%sdon't find the manual_search_frequency(0x%x)\n", kTag, static_cast<unsigned>(manualFrequency));
    for (int i = 0; ts && i < DvbTSManager_getServiceCount(ts); ++i)
      if (SDTService *s = DvbTSManager_getServiceByIndex(ts, i)) fresh.push_back(s);
  } else {
    const int n = DvbSiManager_getServiceCount(si, 1);
    for (int i = 0; i < n; ++i)
      if (SDTService *s = DvbSiManager_getServiceByIndex(si, 1, i)) fresh.push_back(s);
  }
  if (service || partial) {
    for (const DvbSavedService &old : readOld()) {
      if (service && sameService(old, service)) {
        DVBC_LOG("%s[DvbServices_save] single services save(0x%x/0x%x0x%x)\n", kTag, old.originalNetworkId,
                 old.transportStreamId, old.serviceId);
        continue;
      }
      if (partial && near(old.frequency, static_cast<uint32_t>(manualFrequency))) continue;
      kept.push_back(old);
    }
  }
  DvbSavedSetOwn set;
  CompressFile *f = compress_file_open(kServiceFile, "w", 1, 1);
  if (!f) return 0;
  dvbrecord::Writer w(f);
  w.u16(static_cast<uint32_t>(kept.size() + fresh.size()));
  bool ok = w.ok();
  for (const DvbSavedService &old : kept) ok = DvbServices_writeRecord(f, &old) && ok;
  auto record = std::make_unique<DvbSavedService>();
  for (SDTService *s : fresh) {
    std::memset(record.get(), 0, sizeof *record);
    ok = DvbServices_buildRecord(s, record.get(), f) && ok;
  }
  return set.end(compress_file_close(f) == 1 && ok ? 1 : 0);
}

int DvbNitManager_restoreServices(DvbNitManager *me) {
  if (!me) return 0;
  int count = 0, restored = 0;
  CompressFile *f = DvbServices_openSaved(&count);
  if (!f) return 0;
  const int32_t op = DvbSiManager_operatorCode(me->si);
  std::vector<DvbSavedService> batch(DVB_SAVED_SERVICE_BATCH);
  for (int done = 0; done < count;) {
    const int n = DvbServices_readBatch(f, batch.data(), std::min(DVB_SAVED_SERVICE_BATCH, count - done));
    if (n == 0) break;
    done += n;
    for (int i = 0; i < n; ++i) {
      DvbSavedService &r = batch[static_cast<size_t>(i)];
      if (r.added) continue;
      if (r.frequency == 0) {
        DVBC_LOG("%s[DvbNitManager_setupSystem]frequency==0!!!\n", kTag);
        continue;
      }
      uint16_t onid = r.originalNetworkId, tsid = r.transportStreamId;
      DvbTSManager *ts = DvbNitManager_obtainTS(me, &onid, &tsid, r.frequency, nullptr);
      auto *pat = ts ? static_cast<DvbPatManager *>(DvbTSManager_getPat(ts)) : nullptr;
      if (!pat) {
        DVBC_BREAKPOINT("%s[SERVICE] no TS handle found for 0x%x/0x%x/0x%x(frequency=%x) ?! \n", kTag,
                        r.originalNetworkId, r.transportStreamId, r.serviceId, r.frequency);
        continue;
      }
      // This record and every later one of the batch on the same TS go to its PAT, then its
      // SDT sorts its services once.
      for (int k = i; k < n; ++k) {
        DvbSavedService &other = batch[static_cast<size_t>(k)];
        if (other.added || other.frequency == 0) continue;
        const bool same = op == 38 ? near(other.frequency, r.frequency)
                                   : other.originalNetworkId == r.originalNetworkId &&
                                         other.transportStreamId == r.transportStreamId;
        if (!same) continue;
        DvbPatManager_addSavedService(pat, &other);
        other.added = 1;
        ++restored;
      }
      DvbSdtManager_sortServices(DvbTSManager_getSdt(ts), 1);
    }
  }
  compress_file_close(f);
  return restored;
}

}  // extern "C"
