// The PMT section parsers and stream lists (see dvb_pmt.h). Every read is bounded by
// min(3 + section_length, bytes delivered): the program info loop, the stream loop and each
// ES_info loop end where their bytes end, and a descriptor whose payload is shorter than what
// its handler reads is skipped. A rejected section leaves the handle untouched.
#include <cstring>
#include <initializer_list>

#include "dvb_pmt.h"
#include "dvb_pmt_neighbours.h"
#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kHeader = 12;  // through program_info_length
constexpr int kCrc = 4;
// Class 0 can stand for "no change" because parseStreams skips entries of stream_type 0 before it
// classifies.
constexpr uint8_t kUnchanged = 0;

// One row of the classification: stream_type range, the operator codes it is limited to (none:
// every operator), the path it belongs to, the class and coding (class 0: the type stays as
// received), and whether DVB setting 4 must be 6. The first matching row decides.
struct ClassRule {
  uint8_t low, high;
  std::initializer_list<int> operators;
  int paths;
  uint8_t cls, coding;
  bool needsPrivateAudio;
  const char *label;
};

// The path values work as a bit mask: a row applies when it shares a bit with the caller's path,
// so kBoth rows serve the filter and supplied paths but not the update path.
constexpr int kBoth = DVB_PMT_PATH_FILTER | DVB_PMT_PATH_SUPPLIED;
constexpr int kFilter = DVB_PMT_PATH_FILTER;
constexpr int kSupplied = DVB_PMT_PATH_SUPPLIED;
constexpr int kUpdate = DVB_PMT_PATH_UPDATE;
constexpr int kAll = kBoth | kUpdate;
constexpr uint8_t V = PMT_STREAM_VIDEO, A = PMT_STREAM_AUDIO;

// Row order carries meaning: rows limited to an operator or setting stand before the catch-all of
// the same type, which would otherwise win. For type 0x0F on the filter path, operator 15 stops at
// the first 0x0F row and becomes audio with coding 4, while operator 26 fails that row by operator
// and the next two by path, and ends at the catch-all with its type unchanged.
const ClassRule kRules[] = {
    {0x01, 0x01, {}, kAll, V, 1, false, "MPEG1 video"},
    {0x02, 0x02, {}, kAll, V, 2, false, "MPEG2 video"},
    {0x03, 0x03, {}, kAll, A, 1, false, "MPEG1 audio"},
    {0x04, 0x04, {}, kAll, A, 2, false, "MPEG2 audio"},
    {0x05, 0x05, {}, kAll, kUnchanged, 0, false, "private section"},
    {0x06, 0x06, {3, 15, 26, 61}, kFilter | kUpdate, A, 6, false, "private AC3 audio"},
    {0x06, 0x06, {}, kFilter | kUpdate, A, 6, true, "private AC3 audio"},
    {0x06, 0x06, {3, 15, 26, 32}, kSupplied, A, 6, false, "private AC3 audio"},
    {0x06, 0x06, {}, kAll, kUnchanged, 0, false, "private PES"},
    {0x0B, 0x0B, {}, kAll, kUnchanged, 0, false, "DSM-CC U-N"},
    {0x0F, 0x0F, {15}, kFilter, A, 4, false, "ACC stream type"},
    {0x0F, 0x0F, {15, 32}, kSupplied, A, 4, false, "ACC stream type"},
    {0x0F, 0x0F, {15, 26}, kUpdate, A, 4, false, "ACC stream type"},
    {0x0F, 0x0F, {}, kAll, kUnchanged, 0, false, "ACC stream type"},
    {0x10, 0x10, {16, 19}, kBoth, V, 6, false, "MPEG4 stream type"},
    {0x10, 0x10, {}, kAll, kUnchanged, 0, false, "MPEG4 stream type"},
    {0x11, 0x11, {11, 16}, kFilter, A, 4, false, "ACC stream type"},
    {0x11, 0x11, {}, kSupplied | kUpdate, A, 4, false, "ACC stream type"},
    {0x11, 0x11, {}, kAll, kUnchanged, 0, false, "ACC stream type"},
    {0x1B, 0x1B, {}, kAll, V, 3, false, "H.264 video"},
    {0x1C, 0x1E, {}, kAll, V, 3, false, "H.264 video"},
    {0x42, 0x42, {13}, kAll, V, 4, false, "AVS video"},
    {0x6A, 0x6C, {}, kAll, V, 20, false, "MVC video"},
    {0x81, 0x81, {}, kAll, A, 6, false, "AC3 stream type"},
    {0xA0, 0xA2, {}, kAll, V, 4, false, "AVS video"},
    {0xC1, 0xC1, {}, kAll, kUnchanged, 0, false, "private type"},
};

bool hasOperator(std::initializer_list<int> list, int code) {
  for (int v : list)
    if (v == code) return true;
  return false;
}

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool isAudio(const DvbPmtStream *s) { return s->stream_type == PMT_STREAM_AUDIO; }

// list[0] is the number of codings and the codings follow it: {2, 3, 4} holds 3 and 4. A count
// above 32 is cut, so the scan ends at list[32] at the latest.
bool listHas(const uint8_t *list, uint8_t coding) {
  const int count = list[0] > 32 ? 32 : list[0];
  for (int i = 1; i <= count; ++i)
    if (list[i] == coding) return true;
  return false;
}

// Appends a CA pair when the list has room.
bool addCa(int32_t &count, uint16_t *pids, uint16_t *systems, const uint8_t *payload) {
  if (count >= DVB_PMT_MAX_NUM_CA) return false;
  systems[count] = be16(payload);
  // A PID has 13 bits, so the three bits above it are masked off: bytes 0xE1 0x23 give 0x0123.
  pids[count] = be16(payload + 2) & 0x1FFF;
  ++count;
  return true;
}

// Finds the record of a PID or appends a zeroed one, for either stream list of the manager. A
// record found again loses its stale mark, which is how a stream kept by DvbPmtManager_clear
// survives DvbPmtManager_removeStaleStreams when the next section still lists it. The array holds
// pointers, so growing it moves no record and stream pointers stay valid.
DvbPmtStream *obtain(DvbPmtStream **&list, int32_t &count, int32_t &capacity, uint16_t pid, const char *failure) {
  for (int32_t i = 0; i < count; ++i)
    if (list[i] && list[i]->pid == pid) {
      list[i]->flags &= ~DVB_PMT_STREAM_STALE;
      return list[i];
    }
  if (count >= capacity) {
    // The result goes to a local first: on failure list still owns the old array, with count and
    // capacity unchanged.
    auto *grown = static_cast<DvbPmtStream **>(DVBC_REALLOC(list, sizeof(DvbPmtStream *) * (capacity + 4)));
    if (!grown) {
      DVBC_LOG("%s", failure);
      return nullptr;
    }
    // Reallocation leaves the four new slots undefined, so they are cleared to null here.
    std::memset(grown + capacity, 0, sizeof(DvbPmtStream *) * 4);
    list = grown;
    capacity += 4;
  }
  auto *stream = static_cast<DvbPmtStream *>(DVBC_CALLOC(1, sizeof(DvbPmtStream)));
  if (!stream) {
    DVBC_LOG("%s", failure);
    return nullptr;
  }
  stream->pid = pid;
  list[count++] = stream;
  return stream;
}

void *dsmccOf(const DvbPmtManager *me) {
  // Stays null without an SI manager or when property 506 is not filled in; the callers then
  // neither open nor close a carousel.
  void *dsmcc = nullptr;
  if (me && me->siManager) dvbtables_getProperty(me->siManager, 506, &dsmcc);
  return dsmcc;
}

uint16_t sdtOnId(const DvbPmtManager *me) {
  const DvbPmtOwnerEntries &owners = *dvbpmt_owners();
  // 0xFFFF takes the place of the id while there is no SDT or no entry to read it with.
  return me->sdt && owners.sdtGetOnId ? owners.sdtGetOnId(me->sdt) : 0xFFFF;
}

// Application types whose signalling gets the stream an AIT handle.
bool signalledType(uint16_t type) {
  // Expects the type with its reserved top bit already removed: 0x8010 would match nothing, while
  // 0x0010 is 16 and matches.
  return type == 1 || type == 2 || (type >= 8 && type <= 12) || type == 16 || type == 17 ||
         (type >= 32 && type <= 36);
}

// The stream's carousel and AIT handle go with it.
void releaseStream(DvbPmtManager *me, DvbPmtStream *s, bool closeCarousel) {
  // Only a handle the stream owns (aitOwned, set by DvbPmtManager_attachAit) is destroyed; the
  // block after this one forgets the pointer in either case.
  if (s->stream_type == 5 && s->aitOwned && s->ait) {
    const DvbPmtAitEntries &ait = *dvbpmt_ait();
    if (ait.destroy) ait.destroy(s->ait);
  }
  if (s->stream_type == 5) {
    s->ait = nullptr;
    s->aitOwned = 0;
  }
  if (closeCarousel && s->carousel) {
    const DvbPmtCarouselEntries &c = *dvbpmt_carousels();
    void *dsmcc = dsmccOf(me);
    if (dsmcc && c.close) c.close(dsmcc, s->carousel);
    // Cleared even when there was no DSM-CC manager or close entry to hand it to, so a second
    // release finds nothing to close.
    s->carousel = nullptr;
    s->flags &= ~DVB_PMT_STREAM_CAROUSEL_OPEN;
  }
}

// The checked header of a section: the end of what may be read, program_info_length and the
// CRC field (0 when the section's CRC lies past the delivered bytes).
struct Header {
  int end;
  int programInfoLength;
  uint16_t programNumber;
  uint8_t version;
  uint32_t crc;
};

bool readHeader(const uint8_t *s, int length, Header &h) {
  if (length < kHeader) return false;
  const int total = ((s[1] & 0x0F) << 8 | s[2]) + 3;
  h.programInfoLength = (s[10] & 0x0F) << 8 | s[11];
  // Program info is checked against the size the section claims, not against the delivered bytes:
  // 10 bytes of it need a total of at least 22. In a section cut short, end can therefore lie
  // inside the program info, and parseProgramInfo clamps for that.
  if (total < h.programInfoLength + kHeader) return false;
  h.end = total < length ? total : length;
  h.programNumber = be16(s + 3);
  h.version = (s[5] >> 1) & 0x1F;
  // 0 is also what DvbPmtManager_clear leaves in the handle, so a section stored without a
  // readable CRC does not make a later one count as unchanged.
  h.crc = total <= length && total >= kHeader + kCrc ? be32(s + total - kCrc) : 0;
  return true;
}

// The stream loop from after the program info to the CRC (or the delivered end), for both
// paths. Entries of stream_type 0 are skipped; an entry whose header or ES_info runs past the
// loop ends it.
void parseStreams(DvbPmtManager *me, const DvbPmtParseSetup *setup, const uint8_t *s, const Header &h, int path) {
  const int start = kHeader + h.programInfoLength;
  int loopEnd = h.end;
  // An end equal to the claimed total means the whole section arrived. With 26 bytes and no
  // program info the loop runs from 12 to 22, room for two entries with empty ES_info; the same
  // section cut after 20 bytes has no CRC to leave out, and the loop from 12 to 20 yields one
  // entry.
  if (h.end == ((s[1] & 0x0F) << 8 | s[2]) + 3) loopEnd -= kCrc;  // the CRC is not a stream
  const char *prefix = path == DVB_PMT_PATH_SUPPLIED ? "2PMT" : "PMT";
  for (int p = start; p + 5 <= loopEnd;) {
    const uint8_t type = s[p];
    const uint16_t pid = be16(s + p + 1) & 0x1FFF;
    const int esLength = (s[p + 3] & 0x0F) << 8 | s[p + 4];
    if (p + 5 + esLength > loopEnd) {
      DVBC_LOG("%s[PMT] stream entry of PID 0x%x runs past the section, loop ended\n", kTag, pid);
      break;
    }
    const uint8_t *es = s + p + 5;
    // Advanced before the entry is handled, so the continue statements below go on to the next
    // entry.
    p += 5 + esLength;
    if (type == 0) {
      DVBC_LOG("%s[DvbPmtManager_parse]type==0!!!\n", kTag);
      continue;
    }
    if (path == DVB_PMT_PATH_FILTER && setup->operatorCode == 25 && (type == 0xF1 || type == 0xF2)) {
      DVBC_LOG("%s[PMT] stream_type 0x%x skipped, desclen=%d\n", kTag, type, esLength);
      continue;
    }
    // Comes after the skips above so that skipped entries create no record. A PID listed twice
    // shares one record, and the later entry overwrites its type.
    DvbPmtStream *stream = DvbPmtManager_obtainStream(me, pid);
    if (!stream) continue;
    if (path == DVB_PMT_PATH_FILTER) stream->original_streamType = type;
    stream->stream_type = type;
    // Coding starts from the record's present value, because a rule that keeps the type as
    // received does not write a coding.
    uint8_t cls = type, coding = stream->cording_type;
    int32_t video = 0;
    const char *label;
    // A mapper that returns 1 decides alone, with the video flag choosing the class; for other
    // results the rule table decides. The supplied path goes straight to the table.
    if (path == DVB_PMT_PATH_FILTER && setup->mapStreamType &&
        setup->mapStreamType(setup->mapContext, type, &coding, &video) == 1) {
      cls = video ? PMT_STREAM_VIDEO : PMT_STREAM_AUDIO;
      label = "mapped";
    } else {
      label = DvbPmt_classify(setup, path, type, &cls, &coding);
    }
    stream->stream_type = cls;
    stream->cording_type = coding;
    DVBC_LOG("%s  %s stream: stream_type=0x%x('%s'), PID=0x%02x stream=0x%x desclen=%d\n", kTag, prefix, type,
             label, pid, cls, esLength);
    // Must follow the classification: the descriptors test the class just stored and may override
    // it, as when a 0x06 entry left as private PES becomes audio through a 0x6A descriptor.
    DvbPmtManager_parseDescB(stream, setup, es, esLength, me);
    // Operator 44 gets an AIT handle for a type 5 stream without signalling. Running after the
    // descriptors lets the handle be created with the parsed component_tag; a handle they already
    // attached is kept.
    if (path == DVB_PMT_PATH_FILTER && setup->operatorCode == 44 && stream->stream_type == 5)
      DvbPmtManager_attachAit(me, stream);
  }
}

// Marks audio and video streams whose coding the configured lists leave out; the next tick
// removes them.
void filterCodings(DvbPmtManager *me, const DvbPmtParseSetup *setup) {
  for (int32_t i = 0; i < me->numStreams; ++i) {
    DvbPmtStream *s = me->streams[i];
    if (!s) continue;
    const uint8_t *list = s->stream_type == PMT_STREAM_AUDIO   ? setup->audioCodings
                          : s->stream_type == PMT_STREAM_VIDEO ? setup->videoCodings
                                                               : nullptr;
    // A null list or a count of 0 sets no limit. With audioCodings {2, 1, 4}, an audio stream of
    // coding 6 is marked and one of coding 4 is not. The marked record stays in the list, so
    // DvbPmtManager_findStream still returns it until the removal.
    if (list && list[0] != 0 && !listHas(list, s->cording_type)) s->flags |= DVB_PMT_STREAM_STALE;
  }
}

// Takes the header fields of an accepted section, then (parseProgramInfo) its program info
// descriptors; the handle is not ready until its stream loop is parsed.
void storeHeader(DvbPmtManager *me, const uint8_t *s, const Header &h, int length) {
  me->crc32 = h.crc;
  me->version_number = h.version;
  // Once this is non-zero, both section parsers reject other programs; DvbPmtManager_clear does
  // not reset it.
  me->program_number = h.programNumber;
  me->pcr_pid = be16(s + 8) & 0x1FFF;
  DVBC_LOG("%s\n[PMT] 0x%x prog_number = 0x%x ,length(input) = %d,length(parsed) = %d-----------------------\n", kTag,
           me->pmt_pid, me->program_number, length, h.end);
  DVBC_LOG("%s       PID=0x%x PCR-PID=0x%x\n", kTag, me->pmt_pid, me->pcr_pid);
}

void parseProgramInfo(DvbPmtManager *me, const DvbPmtParseSetup *setup, const uint8_t *s, const Header &h) {
  if (h.programInfoLength > 0) {
    // Bytes after the fixed header that really arrived; the smaller of this and
    // program_info_length bounds the descriptor loop.
    const int available = h.end - kHeader;
    DvbPmtManager_parseDescA(me, setup, s + kHeader, h.programInfoLength < available ? h.programInfoLength : available);
  }
  me->flags &= ~DVB_PMT_READY;
}

}  // namespace

extern "C" const char *DvbPmt_classify(const DvbPmtParseSetup *setup, int path, uint8_t type, uint8_t *cls,
                                       uint8_t *coding) {
  // Without a setup the operator is 0, which no row lists, so only rows free of an operator or
  // setting limit can match.
  const int op = setup ? setup->operatorCode : 0;
  const int privateAudio = setup ? setup->privateAudioStream : 0;
  for (const ClassRule &r : kRules) {
    if (type < r.low || type > r.high || !(r.paths & path)) continue;
    if (r.operators.size() && !hasOperator(r.operators, op)) continue;
    if (r.needsPrivateAudio && privateAudio != 6) continue;
    if (r.cls != kUnchanged) {
      *cls = r.cls;
      *coding = r.coding;
    } else {
      *cls = type;
    }
    return r.label;
  }
  *cls = type;
  // Reached when no row fits the type, path and operator together; coding keeps the value the
  // caller passed in.
  return "unhandled";
}

extern "C" int DvbPmtManager_parseDescA(DvbPmtManager *me, const DvbPmtParseSetup *setup, const uint8_t *loop,
                                        int length) {
  if (!me || !loop) return 0;
  for (int p = 0; p + 2 <= length;) {
    const uint8_t tag = loop[p];
    const int len = loop[p + 1];
    const uint8_t *d = loop + p + 2;
    // p moves past the payload before the bounds check, so p > length means the payload is cut and
    // d must not be read.
    p += 2 + len;
    if (p > length) break;  // the descriptor runs past the loop
    if (tag == 0x09 && len >= 4) {
      if (addCa(me->numEcmPIDs, me->ecmPIDs, me->caSystemIds, d))
        DVBC_LOG("%s        [PMT] common CA descriptor found: CA SYS_ID=0x%x,ECM PID=0x%x\n", kTag,
                 me->caSystemIds[me->numEcmPIDs - 1], me->ecmPIDs[me->numEcmPIDs - 1]);
      else
        DVBC_LOG("%s[DvbPmtManager_parseDescA]me->numEcmPIDs>MAX_NUM_CA!!!\n", kTag);
    } else if (tag == 0x0A && setup && setup->operatorCode == 56) {
      // The descriptor has four bytes per language: one language sets mode 2, two set mode 0, and
      // other lengths leave the mode as it was.
      if (len == 4)
        me->audio_mode = 2;
      else if (len == 8)
        me->audio_mode = 0;
      else
        DVBC_LOG("%sno such a audio_mode!!\n", kTag);
    } else {
      DVBC_LOG("%s        [PMT] common info. : unhandled descriptor tag=0x%x,len=%d\n", kTag, tag, len);
    }
  }
  return 0;
}

// Applies the descriptors of one ES_info loop to the stream and, through me, to the manager's
// carousel flag and audio mode. Descriptors act in loop order and later ones see what earlier ones
// stored, so their order can change the result. me may be null; the steps that need the manager
// are then left out.
extern "C" int DvbPmtManager_parseDescB(DvbPmtStream *stream, const DvbPmtParseSetup *setup, const uint8_t *loop,
                                        int length, DvbPmtManager *me) {
  if (!stream || !loop || length <= 0) return length > 0 ? length : 0;
  const int op = setup ? setup->operatorCode : 0;
  int p = 0;
  while (p + 2 <= length) {
    const uint8_t tag = loop[p];
    const int len = loop[p + 1];
    const uint8_t *d = loop + p + 2;
    p += 2 + len;
    if (p > length) break;  // claims more than the loop holds: skipped
    // Read afresh for each descriptor, so a type changed by an earlier one, such as a registration
    // that made a private PES stream audio, is what the tests below see.
    const uint8_t type = stream->stream_type;
    switch (tag) {
      case 0x05:
        // A registration on a private PES stream makes it DRA audio, except the AC-3 and
        // E-AC-3 identifiers: those streams are classified by their own descriptors.
        if (type == 0x06) {
          if (len >= 4 && (std::memcmp(d, "AC-3", 4) == 0 || std::memcmp(d, "EAC3", 4) == 0)) break;
          stream->stream_type = PMT_STREAM_AUDIO;
          stream->cording_type = DVB_CODING_DRA;
          DVBC_LOG("[DVB][PMT] DESRC_DRA_REGISTER:stream_type = %d.cording_type = %d,original_streamType= %d",
                   stream->stream_type, stream->cording_type, stream->original_streamType);
        }
        break;
      case 0x09:
        // In these length checks break leaves the switch only; p already stands at the next
        // descriptor, so a short one is passed over and the loop goes on.
        if (len < 4) break;
        if (addCa(stream->numEcmPIDs, stream->ecmPIDs, stream->caSystemIds, d))
          DVBC_LOG("%s        [CA_desc] sys_id=0x%x,ECM PID=0x%x\n", kTag, stream->caSystemIds[stream->numEcmPIDs - 1],
                   stream->ecmPIDs[stream->numEcmPIDs - 1]);
        else
          DVBC_LOG("%s[DvbPmtManager_parseDescB]stream->numEcmPIDs>MAX_NUM_CA!!!\n", kTag);
        break;
      case 0x0A:
        if (type == PMT_STREAM_AUDIO || type == 0x06) {
          if (len < 3) break;
          std::memcpy(stream->language, d, 3);
          stream->language[3] = '\0';
          DVBC_LOG("[DVB][PMT] DESCR_AUDIO_LANG_TAG: streampid= %d,lang = %s", stream->pid, stream->language);
          // The first language descriptor on an audio or private PES stream settles the audio mode
          // for the whole program; the flag is set for other operators too, without touching the
          // mode.
          if (me && !(me->flags & DVB_PMT_AUDIO_MODE_SET)) {
            // Four bytes per language again: a length of 8 means two languages and gives 1, a
            // length of 4 gives 0.
            if (op == 1 || op == 31) me->audio_mode = len > 4 ? 1 : 0;
            me->flags |= DVB_PMT_AUDIO_MODE_SET;
          }
        } else {
          DVBC_BREAKPOINT("%s[DESCR_AUDIO_LANG_TAG] unknown stream type: 0x%x !\n", kTag, type);
        }
        break;
      case 0x13:
        if (len < 4) break;
        stream->carouselId = be32(d);
        stream->flags |= DVB_PMT_STREAM_DSI;
        if (me) me->flags |= DVB_PMT_CAROUSEL;
        // 7 is only a default; an id stored by an earlier descriptor is kept.
        if (stream->broadcast_id == 0) stream->broadcast_id = 7;
        DVBC_LOG("%s        [carousel_id_desc] carouselId=0x08%x,broadcast_id=0x%04x\n", kTag, stream->carouselId,
                 stream->broadcast_id);
        break;
      case 0x14: {
        if (len < 5) break;
        stream->association_tag = be16(d);
        const uint16_t use = be16(d + 2);
        if (type == 0x0B) {
          stream->broadcast_id = 7;
          // With a non-zero use the association tag decides the DSI mark: 1 sets it, other values
          // remove it.
          if (use != 0) {
            if (stream->association_tag == 1) stream->flags |= DVB_PMT_STREAM_DSI;
            else stream->flags &= ~DVB_PMT_STREAM_DSI;
          } else {
            // A transaction id needs 9 bytes: tag 2, use 2, a length byte, then the 4 bytes of the
            // id at d + 5.
            if (len < 9) break;
            uint32_t id = be32(d + 5);
            if (op == 6) id = 0x087B0001;
            if (op == 14) id = 0;
            if ((id & 0xFFFF) == 0xFFFF) {
              DVBC_BREAKPOINT("%sUnexpect transactionId(0x%x) found!  default to 0! \n", kTag, id);
              id = 0;
            }
            stream->transactionId = id;
            // The lower 16 bits decide: 0x80000001 marks the stream as DSI, 0x80000002 does not.
            // The fixed ids of operators 6 and 14 end in 1 and 0, so both mark it.
            if ((id & 0xFFFF) < 2) stream->flags |= DVB_PMT_STREAM_DSI;
            else stream->flags &= ~DVB_PMT_STREAM_DSI;
          }
          if ((stream->flags & DVB_PMT_STREAM_DSI) && me) me->flags |= DVB_PMT_CAROUSEL;
        }
        DVBC_LOG("%s        [association_tag_desc] association_tag=0x%x,transactionId=0x%x. use=%d(0 for DSI)\n", kTag,
                 stream->association_tag, stream->transactionId, use);
        break;
      }
      // Has its own case so that it stays out of the default branch's log.
      case 0x15:
        break;
      case 0x52:
        if (len < 1) break;
        stream->component_tag = d[0];
        if (type == 0x0B && stream->broadcast_id == 0) stream->broadcast_id = 7;
        if (op != 59 && type == 0x0B) {
          stream->flags |= DVB_PMT_STREAM_DSI;
          if (me) me->flags |= DVB_PMT_CAROUSEL;
        }
        // Follows the store of component_tag because the new AIT handle is created with it.
        if (op != 59 && type == 5) DvbPmtManager_attachAit(me, stream);
        DVBC_LOG("%s        [stream_id_desc] component_tag=0x%x\n", kTag, stream->component_tag);
        break;
      case 0x64: {
        if (len < 4) break;
        if (me) me->flags |= DVB_PMT_CAROUSEL;
        stream->broadcast_id = be16(d);
        stream->component_tag = d[2];
        const int selector = d[3];
        // The selector must hold 5 bytes, one with the carousel type in its top two bits and four
        // of transaction id, and must fit the descriptor: a selector of 5 needs len to be at least
        // 9.
        if (stream->broadcast_id == 7 && selector >= 5 && 4 + selector <= len) {
          stream->carousel_type_id = d[4] >> 6;
          stream->transactionId = be32(d + 5);
          if ((stream->transactionId & 0xFFFF) < 2) stream->flags |= DVB_PMT_STREAM_DSI;
          else stream->flags &= ~DVB_PMT_STREAM_DSI;
        }
        DVBC_LOG("%s        [data_broadcast_desc] broadcast_id=0x%x,transaction_id=0x%x,component_tag=0x%x\n", kTag,
                 stream->broadcast_id, stream->transactionId, stream->component_tag);
        break;
      }
      case 0x66:
        if (len < 2) break;
        stream->broadcast_id = be16(d);
        if (stream->broadcast_id == 6) stream->flags |= DVB_PMT_STREAM_DSI;
        // Ids other than 6, 7 and 10 are folded into 7, so 0x0123 is stored as 7.
        if (stream->broadcast_id != 6 && stream->broadcast_id != 7 && stream->broadcast_id != 10)
          stream->broadcast_id = 7;
        break;
      case 0x6A:
        // Operator 2 takes this descriptor as audio on whatever stream type carries it; the others
        // need a private PES stream.
        if (type == 0x06 || op == 2) {
          stream->stream_type = PMT_STREAM_AUDIO;
          stream->cording_type = DVB_CODING_MPEG4_OR_AC3;
          DVBC_LOG("[DVB][PMT] DESC_AC_3:stream_type = %d.cording_type = %d,original_streamType= %d",
                   stream->stream_type, stream->cording_type, stream->original_streamType);
        }
        break;
      case 0x6F:
        // Entries of application_type (15 bits behind a reserved bit that streams set to 1)
        // and AIT version.
        if (type != 5) break;
        // Reads whole three-byte entries and stops at the first match: 0x80 0x10 0x01 is type
        // 0x8010, masked to 16, and attaches the AIT handle.
        for (int k = 0; k + 3 <= len; k += 3)
          if (signalledType(be16(d + k) & 0x7FFF)) {
            DvbPmtManager_attachAit(me, stream);
            break;
          }
        break;
      case 0x7A:
        if (type == 0x06 && (op == 1 || op == 31 || op == 3)) {
          stream->stream_type = PMT_STREAM_AUDIO;
          stream->cording_type = DVB_CODING_EAC3;
          DVBC_LOG("[DVB][PMT] DESC_AC_3_PLUS:stream_type = %d.cording_type = %d,original_streamType= %d",
                   stream->stream_type, stream->cording_type, stream->original_streamType);
        }
        break;
      case 0x85:
        // For these two operators the byte replaces a component_tag set by an earlier descriptor;
        // the log tells of the replacement.
        if ((op == 9 || op == 22) && len >= 1) {
          if (stream->component_tag != 0)
            DVBC_LOG("%s[DvbPmtManager_parseDescB]stream->component_tag != 0!!!\n", kTag);
          stream->component_tag = d[0];
        }
        break;
      case 0x8B: {
        // Private carousel signalling: opened at once unless the DSM-CC manager already has a
        // carousel on this PID.
        if (len < 7 || !me) break;
        // The service id is read only behind an 0x81 marker and when both its bytes are present;
        // otherwise the request carries 0.
        const uint16_t serviceId = d[6] == 0x81 && len >= 9 ? be16(d + 7) : 0;
        void *dsmcc = dsmccOf(me);
        const DvbPmtCarouselEntries &c = *dvbpmt_carousels();
        if (!dsmcc || (c.getByPid && c.getByPid(dsmcc, stream->pid))) break;
        DvbCarouselOpenRequest q{};
        q.type = 3;
        q.tableId = 0x49;
        q.pid = stream->pid;
        q.originalNetworkId = sdtOnId(me);
        q.transportStreamId = me->transport_stream_id;
        q.serviceId = serviceId;
        q.descriptorLength = static_cast<uint16_t>(len);
        // Points into the section bytes being parsed, not to a copy.
        q.descriptor = d;
        // Holds the tag only if the descriptor that carries it came earlier in this loop.
        q.componentTag = stream->component_tag;
        stream->carousel = c.open ? c.open(dsmcc, &q) : nullptr;
        DVBC_LOG("%s[PMT] private carousel 0x%x on PID 0x%x, service_id=0x%x\n", kTag,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(stream->carousel)), stream->pid, serviceId);
        break;
      }
      case 0xC2: {
        char text[8] = {0};
        // At most 7 of the 8 zeroed bytes are filled, so the text stays terminated. A longer
        // payload that begins with "upgrade" therefore matches too, while "nvodx" does not match
        // "nvod".
        std::memcpy(text, d, len < 7 ? len : 7);
        if (strcasecmp(text, "upgrade") == 0) {
          if (type == 0xC1) stream->stream_type = 0x9F;
          DVBC_LOG("%s[PMT] upgrade descriptor found\n", kTag);
        } else if (strcasecmp(text, "nvod") == 0) {
          stream->stream_type = 0x8F;
          DVBC_LOG("%s[PMT] nvod descriptor found\n", kTag);
        }
        break;
      }
      default:
        DVBC_LOG("%s        [STREAM] 0x%x : Unknown descriptor tag=0x%x(%d bytes) for stream_type=%d\n", kTag,
                 stream->pid, tag, len, type);
        break;
    }
  }
  // 0 when the descriptors fill the loop exactly, 1 when a single byte is left over, and negative
  // when the last one claims too much: at offset 6 of a 10-byte loop, a payload length of 8 puts p
  // at 16 and returns -6. parseStreams does not use the result.
  return length - p;
}

extern "C" void *DvbPmtManager_attachAit(DvbPmtManager *me, DvbPmtStream *s) {
  if (!me || !s) return nullptr;
  // Makes repeated calls harmless: several descriptors, and the operator 44 step in parseStreams,
  // may ask for the same stream.
  if (s->ait) return s->ait;
  const DvbPmtAitEntries &ait = *dvbpmt_ait();
  if (!ait.create) return nullptr;
  // The program number and component tag are passed as they stand now, so storeHeader has to run
  // before the stream loop.
  s->ait = ait.create(me->siManager, sdtOnId(me), me->transport_stream_id, me->program_number, s->component_tag,
                      s->pid);
  s->aitOwned = s->ait ? 1 : 0;
  return s->ait;
}

extern "C" DvbPmtStream *DvbPmtManager_obtainStream(DvbPmtManager *me, uint16_t pid) {
  if (!me) return nullptr;
  return obtain(me->streams, me->numStreams, me->streamCapacity, pid,
                "[DVBCORE][MANUALSEARCH][DvbPmtManager_obtainStream]realloc failed !!!\n");
}

// Same lookup on the temporary list, which has its own count and capacity.
extern "C" DvbPmtStream *DvbPmtManager_obtainStream1(DvbPmtManager *me, uint16_t pid) {
  if (!me) return nullptr;
  return obtain(me->streamsTemp, me->numStreamsTemp, me->streamTempCapacity, pid,
                "[DVBCORE][MANUALSEARCH][DvbPmtManager_obtainStream1]realloc failed!!!\n");
}

// Unlike DvbPmtManager_obtainStream this neither creates a record nor clears a stale mark, so it
// can return a stream that is due for removal.
extern "C" DvbPmtStream *DvbPmtManager_findStream(DvbPmtManager *me, uint16_t pid) {
  if (!me) return nullptr;
  for (int32_t i = 0; i < me->numStreams; ++i)
    if (me->streams[i] && me->streams[i]->pid == pid) return me->streams[i];
  return nullptr;
}

extern "C" int DvbPmtManager_removeStaleStreams(DvbPmtManager *me) {
  if (!me) return 0;
  for (int32_t i = 0; i < me->numStreams;) {
    DvbPmtStream *s = me->streams[i];
    if (!s || !(s->flags & DVB_PMT_STREAM_STALE)) {
      ++i;
      continue;
    }
    releaseStream(me, s, true);
    DVBC_FREE(s);
    // Closes the gap and leaves i in place, because the next record now sits there: removing index
    // 1 of three moves one pointer down and leaves a count of 2. The array keeps its capacity.
    std::memmove(me->streams + i, me->streams + i + 1, sizeof(DvbPmtStream *) * (me->numStreams - i - 1));
    me->streams[--me->numStreams] = nullptr;
  }
  return 0;
}

// Resets the manager for a new section. With keepRecords the records stay listed but stale, to be
// revived by PID when the next section names them or dropped by DvbPmtManager_removeStaleStreams;
// without it the records and their array are freed, and stream pointers held elsewhere become
// invalid.
extern "C" int DvbPmtManager_clear(DvbPmtManager *me, int closeCarousels, int keepRecords) {
  if (!me) return 0;
  for (int32_t i = 0; i < me->numStreams; ++i) {
    DvbPmtStream *s = me->streams[i];
    if (!s) continue;
    releaseStream(me, s, closeCarousels != 0);
    if (isAudio(s)) s->language[0] = '\0';
    s->flags |= DVB_PMT_STREAM_STALE;
    if (!keepRecords) {
      DVBC_FREE(s);
      me->streams[i] = nullptr;
    }
  }
  if (!keepRecords) {
    DVBC_FREE(me->streams);
    me->streams = nullptr;
    me->numStreams = me->streamCapacity = 0;
  }
  std::memset(me->ecmPIDs, 0, sizeof me->ecmPIDs);
  std::memset(me->caSystemIds, 0, sizeof me->caSystemIds);
  me->numEcmPIDs = 0;
  me->crc32 = 0;
  // A parsed version has 5 bits, at most 31, so 0xFF matches no section.
  me->version_number = 0xFF;
  me->flags &= ~(DVB_PMT_READY | DVB_PMT_CAROUSEL);
  me->add_failures = me->expiry_count = 0;
  if (keepRecords && me->filter_index <= 0) me->filter_status = 4;
  return 0;
}

// Takes a section from the filter. Returns -1 for a rejected one, 0 for one that is unchanged or
// whose program is not accepted, and length after a full parse.
extern "C" int DvbPmtManager_parseWith(DvbPmtManager *me, const DvbPmtParseSetup *setup, const uint8_t *s,
                                       int length) {
  if (!me || !s || !setup || length < 1) return -1;
  if (s[0] != 0x02) {
    DVBC_LOG("%sPMT: wrong TID %x\n", kTag, s[0]);
    return -1;
  }
  // Taking a section moves the status from 6 to 7, and at 7 further sections are refused until the
  // status is changed elsewhere.
  if (me->filter_status == 7) return -1;
  Header h;
  if (!readHeader(s, length, h)) return -1;
  if (me->program_number != 0 && me->program_number != h.programNumber) return -1;
  if (me->crc32 != 0) {
    // Both the CRC and the version must match. A section cut before its CRC has crc 0 and so
    // counts as a renewal here.
    if (me->crc32 == h.crc && me->version_number == h.version) {
      if (me->filter_status == 6) me->filter_status = 7;
      return 0;
    }
    DVBC_LOG("%s[PMT] renewing, service_id=0x%x...\n", kTag, me->program_number);
    // Frees the old records and closes their carousels before the new loops are parsed, so the
    // 0x8B case can open a carousel on the same PID again.
    DvbPmtManager_clear(me, 1, 0);
  }
  // Has to follow the clear, which would wipe the CRC and version stored here.
  storeHeader(me, s, h, length);
  if (setup->acceptProgram && !setup->acceptProgram(setup->acceptContext, h.programNumber)) {
    // A program the tuned TS does not carry (operator 58's automatic search): taken as
    // received, its loops not parsed.
    me->flags |= DVB_PMT_READY;
    if (me->filter_status == 6) me->filter_status = 7;
    return 0;
  }
  parseProgramInfo(me, setup, s, h);
  parseStreams(me, setup, s, h, DVB_PMT_PATH_FILTER);
  me->flags |= DVB_PMT_READY;
  if (me->filter_status == 6) me->filter_status = 7;
  // Runs after the stream loop because descriptors can still change a stream's class and coding.
  filterCodings(me, setup);
  return length;
}

// Parses a section handed in by a caller instead of the filter: table_id is not checked, and
// neither the accept callback, the type mapper nor the coding lists are used. An unchanged section
// returns length, where DvbPmtManager_parseWith returns 0.
extern "C" int DvbPmtManager_parseSuppliedWith(DvbPmtManager *me, const DvbPmtParseSetup *setup, int reserved,
                                               const uint8_t *s, int length) {
  if (!me || !s || !setup) return -1;
  Header h;
  if (!readHeader(s, length, h)) return -1;
  if (me->program_number != 0 && me->program_number != h.programNumber) return -1;
  if (me->crc32 != 0) {
    if (me->crc32 == h.crc && me->version_number == h.version) return length;
    DVBC_LOG("%s[PMT] renewing, service_id=0x%x...\n", kTag, me->program_number);
    // With reserved set the old records stay, and the new section is merged into them by PID;
    // streams it does not list remain.
    if (!reserved) DvbPmtManager_clear(me, 1, 0);
  }
  storeHeader(me, s, h, length);
  parseProgramInfo(me, setup, s, h);
  parseStreams(me, setup, s, h, DVB_PMT_PATH_SUPPLIED);
  me->flags |= DVB_PMT_READY;
  // Set whatever the status was before, unlike the step from 6 to 7 on the filter path.
  me->filter_status = 1;
  DVBC_LOG("%s[PMT] parsed\n", kTag);
  return length;
}
