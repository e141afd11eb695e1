// The media library's transport-stream readers: PAT and PMT into stream-information records,
// the stream parse over buffers of packets (plain and M2TS), the file check, and the packet
// helpers (last payload start, PCR, one-PID filter).
//
// Every read goes through ByteSpan: section, descriptor and adaptation-field lengths are
// checked against what is left before use. The functions are reentrant except the shared
// PMT-PID list of the forms without a list argument (one stream parse at a time).
#include "bmedia.h"
#include "bmedia_log.h"
#include "bmedia_span.h"
#include "bmedia_stream_types.h"
#include "bmedia_ts.h"
#include "local_player_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using bmedia::ByteSpan;
using bmedia::kMiscTag;

constexpr uint32_t kPacket = BMEDIA_TS_PACKET_SIZE;
constexpr uint8_t kSync = 0x47;

// State kept between calls: a count of 0 means no PAT has been read yet, so a parser looks for PID
// 0; above 0 it looks for the listed PMT PIDs. Because the list outlives a call, it has to be
// reset before another stream is parsed.
BMediaPmtPidList g_sharedList{};  // the transport-stream players' list

// The PID is 13 bits wide, so the three flag bits at the top of byte 1 are masked off: bytes 0x41
// 0x00 give PID 0x100, and the 0x40 is the start flag tested below.
uint16_t pidOf(const uint8_t *packet) { return static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]); }
bool startsUnit(const uint8_t *packet) { return (packet[1] & 0x40) != 0; }

// The payload of a 188-byte packet, or false when it has none (adaptation field only, or an
// adaptation field that would reach past the packet).
bool payloadOf(const uint8_t *packet, ByteSpan &payload) {
  ByteSpan p(packet, kPacket);
  p.skip(4);
  // These two bits say what follows the 4-byte header: 0x10 payload alone, 0x30 an adaptation
  // field and then payload. The other two values carry no payload.
  switch (packet[3] & 0x30) {
    case 0x10:
      break;
    case 0x30: {
      uint8_t length = 0;
      // The length byte does not count itself. A value of 183 fills the packet exactly (4 + 1 +
      // 183 = 188) and leaves nothing, which counts as no payload.
      if (!p.u8(length) || !p.skip(length) || p.empty()) return false;
      break;
    }
    default:
      return false;
  }
  // Taking the rest as a new span puts its cursor at 0, so size() and peek() of the result count
  // from the first payload byte.
  payload = p.take_at_most(p.left());
  return true;
}

// The section a packet starts: the payload behind the pointer_field when the packet starts a
// payload unit. False when the pointer leads past the packet.
bool sectionOf(const uint8_t *packet, ByteSpan &section) {
  ByteSpan payload;
  if (!payloadOf(packet, payload)) return false;
  // The pointer_field exists only in a packet that starts a payload unit; reading it elsewhere
  // would eat a data byte. A pointer of 0 means the section begins right behind it.
  if (startsUnit(packet)) {
    uint8_t pointer = 0;
    if (!payload.u8(pointer) || !payload.skip(pointer) || payload.empty()) return false;
  }
  section = payload.take_at_most(payload.left());
  return true;
}

// The 12-bit length counts the bytes after the 3-byte section header, CRC included. It is read
// with peek, so the cursor stays put and a span that is too short reads as zeros.
uint32_t sectionLength(const ByteSpan &section) {
  return ((static_cast<uint32_t>(section.peek(1)) & 0x0F) << 8) | section.peek(2);
}

// The section's bytes before its CRC, cut at what the span holds.
ByteSpan sectionBody(ByteSpan section) {
  // Header and length together give the whole section, and its last four bytes are the CRC. A
  // section_length of 13 makes 16 bytes, of which 12 are kept. The span is passed by value, so the
  // caller's cursor does not move.
  uint32_t total = 3 + sectionLength(section);
  size_t end = total >= 4 ? total - 4 : 0;
  return section.take_at_most(end);
}

int parsePatSection(ByteSpan section, BMediaPmtPidList *list) {
  if (section.peek(0) != 0x00) return -1;
  // The 9 stands for the five header bytes after the length field plus the CRC; each program takes
  // four more. A length of 13 gives one entry, 17 gives two, and anything below 9 gives none
  // instead of wrapping around.
  uint32_t entries = sectionLength(section) >= 9 ? (sectionLength(section) - 9) / 4 : 0;
  ByteSpan body = sectionBody(section);
  int added = 0;
  // Too short for the fixed header: list->count is left as it was, so a stream parser with an
  // empty list goes on looking for a PAT.
  if (!body.skip(8)) return 0;
  for (uint32_t i = 0; i < entries; ++i) {
    uint16_t number = 0, pid = 0;
    if (!body.u16(number) || !body.u16(pid)) break;
    // Program number 0 names the network information PID, not a PMT.
    if (number == 0) continue;
    if (added >= BMEDIA_TS_MAX_PMT_PIDS) continue;
    list->entries[added].done = 0;
    list->entries[added].pid = static_cast<uint16_t>(pid & 0x1FFF);
    ++added;
  }
  // A count above 0 is what switches the stream parsers from searching for the PAT to collecting
  // PMTs.
  list->count = added;
  return added;
}

// The value of `done` decides what pendingEntry later makes of the entries: 0 leaves their PMTs to
// be collected, anything else hides them.
int parsePat(const uint8_t *packet, BMediaPmtPidList *list, int16_t done) {
  ByteSpan section;
  if (!list || !sectionOf(packet, section)) {
    BMEDIA_LOG("%s [BMedia_ts_parse_pat] no payload data\n", kMiscTag);
    return -1;
  }
  int added = parsePatSection(section, list);
  for (int i = 0; i < added; ++i) list->entries[i].done = done;
  return added;
}

// `out` must hold 32 bytes. The three code bytes have no terminator in the stream, hence the copy
// into `text`. Clearing first and copying at most 31 characters keeps the result terminated, and a
// null name leaves it empty.
void copyLanguage(char *out, const uint8_t *code) {
  char text[4] = {static_cast<char>(code[0]), static_cast<char>(code[1]), static_cast<char>(code[2]), 0};
  const char *name = BMedia_lang_name(BMedia_lang_code_search(text));
  std::memset(out, 0, 32);
  if (name) std::strncpy(out, name, 31);
}

// "und" is the ISO 639 code for an undetermined language. The same 32 bytes are needed as in
// copyLanguage.
void setUnd(char *out) {
  std::memset(out, 0, 32);
  std::strcpy(out, "und");
}

// Returns null, with audio_num unchanged, once the table is full, so callers test the result
// before using it. The language is left for the caller to fill in.
LocalAvAudio *addAudio(LocalAvInfo *info, uint16_t pid, int codec) {
  if (info->audio_num >= LOCAL_AV_MAX_AUDIO) return nullptr;
  LocalAvAudio &audio = info->audio[info->audio_num++];
  audio.valid = 1;
  audio.pid = pid;
  audio.codec = codec;
  BMedia_audio_codec_name(codec, audio.codec_name);
  return &audio;
}

// The pointers lead into the section's own bytes, so they are good only while the packet or the
// gathered section is alive. Null and -1 mean that no such descriptor was found.
struct EsDescriptors {
  const uint8_t *language = nullptr;     // ISO 639 language descriptor's code
  const uint8_t *subtitling = nullptr;   // first language of a subtitling descriptor
  int private_audio = -1;                // codec of an AC-3 / enhanced AC-3 descriptor
};

EsDescriptors readDescriptors(ByteSpan loop, bool m2ts) {
  EsDescriptors found;
  while (loop.left() >= 2) {
    uint8_t tag = 0, length = 0;
    loop.u8(tag);
    loop.u8(length);
    ByteSpan body;
    if (!loop.sub(length, body)) break;  // a descriptor past its loop ends the loop
    // The length test guards the three code bytes copyLanguage reads without a check of its own.
    // The first descriptor of a kind wins; later ones are ignored.
    if (tag == bmedia::kLanguageDescriptor && length >= 3 && !found.language) found.language = body.here();
    if (tag == bmedia::kSubtitlingDescriptor && length >= 3 && !found.subtitling) found.subtitling = body.here();
    // Codec of the first matching descriptor. For M2TS, rows without in_m2ts are passed over, so
    // the same tag can mean audio in a plain stream and nothing here.
    for (const auto &row : bmedia::kPrivateAudioDescriptors)
      if (row.tag == tag && (!m2ts || row.in_m2ts) && found.private_audio < 0) found.private_audio = row.codec;
  }
  return found;
}

void addStream(LocalAvInfo *info, uint8_t type, uint16_t pid, ByteSpan descriptors, bool m2ts) {
  EsDescriptors d = readDescriptors(descriptors, m2ts);
  // Private PES streams share one stream type, so their descriptors have to tell what they carry.
  // Other types are looked up in the table further down.
  if (type == bmedia::kPrivatePesStreamType) {
    if (m2ts) {
      if (d.private_audio >= 0) addAudio(info, pid, d.private_audio);
      else info->subt[0].pid = pid;
      return;
    }
    // In a plain stream the subtitle and audio records are made independently: a private stream
    // with an audio descriptor gets one of each under the same PID, as far as the tables have
    // room.
    if (info->subt_num < LOCAL_AV_MAX_SUBTITLE) {
      LocalAvSubtitle &subt = info->subt[info->subt_num++];
      subt.kind = 264;
      subt.pid = pid;
      std::memset(subt.format, 0, sizeof subt.format);
      std::strcpy(subt.format, "dvb");
      if (d.subtitling) copyLanguage(subt.lang, d.subtitling);
      else setUnd(subt.lang);
    }
    if (d.private_audio >= 0) {
      if (LocalAvAudio *audio = addAudio(info, pid, d.private_audio)) {
        if (d.language) copyLanguage(audio->lang, d.language);
        else setUnd(audio->lang);
      }
    }
    return;
  }
  // A type the table does not know is dropped without a record, which does not fail the PMT.
  const bmedia::StreamTypeRow *row = bmedia::findStreamType(type, m2ts);
  if (!row) return;
  // There is a single video slot, so with several video streams the last one listed stays.
  if (row->kind == bmedia::EsKind::Video) {
    info->video.present = 1;
    info->video.pid = pid;
    info->video.codec = row->codec;
    return;
  }
  if (row->note) BMEDIA_LOG("%s %s\n", kMiscTag, row->note);
  LocalAvAudio *audio = addAudio(info, pid, row->codec);
  if (audio && !m2ts) {
    if (d.language) copyLanguage(audio->lang, d.language);
    else setUnd(audio->lang);
  }
}

// A PMT section (from its table_id on, at most as many bytes as `section` holds).
int parsePmtSection(ByteSpan section, LocalAvInfo *info, bool m2ts) {
  if (section.peek(0) != 0x02) {
    BMEDIA_LOG("%s [BMedia_ts_parse_pmt] error : it is not pmt.\n", kMiscTag);
    return -1;
  }
  ByteSpan body = sectionBody(section);
  uint16_t pcr = 0, programInfo = 0;
  // Eight bytes lead from table_id to last_section_number; the PCR PID and the program descriptor
  // length follow. If the body ends early the streams are skipped, but the summary fields below
  // are still set.
  if (body.skip(8) && body.u16(pcr) && body.u16(programInfo)) {
    info->pcr_pid = static_cast<uint16_t>(pcr & 0x1FFF);
    if (body.skip(programInfo & 0x0FFF)) {
      // An entry has five fixed bytes (type, PID, descriptor length), so the three reads below
      // cannot fail and their results need no test.
      while (body.left() >= 5) {
        uint8_t type = 0;
        uint16_t pid = 0, esInfo = 0;
        body.u8(type);
        body.u16(pid);
        body.u16(esInfo);
        ByteSpan descriptors;
        if (!body.sub(esInfo & 0x0FFF, descriptors)) break;  // an entry past the section is skipped
        addStream(info, type, static_cast<uint16_t>(pid & 0x1FFF), descriptors, m2ts);
      }
    }
  }
  // The first audio stream and the video stream are repeated in the flat fields, which stay 0 in a
  // cleared record when there is no such stream.
  info->audio_pid = static_cast<uint16_t>(info->audio[0].pid);
  info->audio_type = static_cast<uint16_t>(info->audio[0].codec);
  info->video_pid = static_cast<uint16_t>(info->video.pid);
  info->video_type = static_cast<uint16_t>(info->video.codec);
  // In a cleared record, equal PIDs mean both are 0: neither audio nor video was found, and the
  // PMT is refused. Audio on 0x101 with no video compares 0x101 with 0 and is accepted.
  return info->audio_pid == info->video_pid ? -1 : 0;
}

// Works on this one packet: sectionBody cuts a longer section at the packet's end. Plain streams
// go through gatherPmt first to join the pieces.
int parsePmt(const uint8_t *packet, LocalAvInfo *info, bool m2ts) {
  ByteSpan section;
  if (!info || !sectionOf(packet, section)) {
    BMEDIA_LOG("%s [BMedia_ts_parse_pmt] error: no pmt data.\n", kMiscTag);
    return -1;
  }
  return parsePmtSection(section, info, m2ts);
}

// The PMT section that the packet at `at` starts, gathered from the following packets of its
// PID in the buffer when it is longer than its first packet. False when the section is longer
// than a PMT can be or its continuation is not in the buffer.
bool gatherPmt(const uint8_t *buffer, uint32_t length, uint32_t at, uint32_t step, std::vector<uint8_t> &out,
               ByteSpan &section) {
  const uint8_t *packet = buffer + at;
  // Returning true with `section` still empty is a signal of its own: the stream parser sees size
  // 0 and calls parsePmt, which fails and logs.
  if (!sectionOf(packet, section)) return true;  // the parser logs the missing payload
  if (section.left() < 3) return false;
  // With section_length 200 the section is 203 bytes. A first packet without adaptation field
  // holds 183 after its pointer byte, so 20 more must come from later packets. With 176 the total
  // is 179 and `section` keeps pointing into the buffer.
  uint32_t total = 3 + sectionLength(section);
  if (total <= section.left()) return true;
  if (total > BMEDIA_TS_MAX_PMT_SECTION) return false;
  out.assign(section.here(), section.here() + section.left());
  uint16_t pid = pidOf(packet);
  // The loop header has no increment because the position moves in two ways: one byte at a time
  // while searching for a sync byte, one whole step after a packet.
  for (uint32_t pos = at + step; pos + kPacket <= length && out.size() < total;) {
    const uint8_t *next = buffer + pos;
    if (next[0] != kSync) {
      ++pos;
      continue;
    }
    pos += step;
    // Packets of other PIDs are normally interleaved with the section and are passed over.
    if (pidOf(next) != pid) continue;
    ByteSpan payload;
    // A new unit on this PID before the section is full means its remainder is missing; joining
    // across that point would mix two sections.
    if (startsUnit(next) || !payloadOf(next, payload)) return false;
    // Takes no more than the section still needs, so stuffing after its end stays out.
    ByteSpan piece = payload.take_at_most(total - out.size());
    out.insert(out.end(), piece.here(), piece.here() + piece.size());
  }
  if (out.size() < total) return false;
  // From here `section` points into `out`, so the vector must stay unchanged until the section has
  // been parsed.
  section = ByteSpan(out.data(), out.size());
  return true;
}

void logPat(const BMediaPmtPidList *list) {
  for (int i = 0; i < list->count; ++i)
    BMEDIA_LOG("%s [BMedia_ts_stream_parse] parse PAT table SUCCESS! pmt_pid = %2X\n", kMiscTag,
               list->entries[i].pid);
}

void logPmt(const LocalAvInfo &record) {
  BMEDIA_LOG("%s [BMedia_ts_stream_parse] parse PMT table SUCCESS! video_pid=0x%x, pcr_pid=0x%x, "
             "video_streamtype=%d.\n",
             kMiscTag, record.video_pid, record.pcr_pid, record.video_type);
  BMEDIA_LOG("%s Audio Channel Number %d \n", kMiscTag, record.audio_num);
  for (int i = 0; i < record.audio_num && i < LOCAL_AV_MAX_AUDIO; ++i)
    BMEDIA_LOG("%s Audio Channel No--%d pid 0x%x streamtype %d \n", kMiscTag, i, record.audio[i].pid,
               record.audio[i].codec);
}

// Returns a pointer into the list so that the caller can mark the entry done. If two programs
// share a PMT PID, the first one still pending is served first.
BMediaPmtPidEntry *pendingEntry(BMediaPmtPidList *list, uint16_t pid) {
  for (int i = 0; i < list->count && i < BMEDIA_TS_MAX_PMT_PIDS; ++i)
    if (list->entries[i].pid == pid && list->entries[i].done == 0) return &list->entries[i];
  return nullptr;
}

}  // namespace

extern "C" {

int BMedia_ts_parse_pat(const uint8_t *packet, BMediaPmtPidList *list) { return parsePat(packet, list, 0); }
// Marks the entries as done at once, so pendingEntry finds none of them; BMedia_m2ts_stream_parse
// therefore fills its list with the plain form.
int BMedia_m2ts_parse_pat(const uint8_t *packet, BMediaPmtPidList *list) { return parsePat(packet, list, 1); }
int BMedia_ts_parse_pmt(const uint8_t *packet, LocalAvInfo *info) { return parsePmt(packet, info, false); }
int BMedia_m2ts_parse_pmt(const uint8_t *packet, LocalAvInfo *info) { return parsePmt(packet, info, true); }

void BMedia_ts_stream_reset_ctx(BMediaPmtPidList *list) {
  if (list) *list = BMediaPmtPidList{};
}
void BMedia_ts_stream_reset(void) { BMedia_ts_stream_reset_ctx(&g_sharedList); }

// Can be fed one block after another: `list` and info->program_count carry the progress, and
// neither is cleared here, so both must start empty for a new stream. 0 means all listed PMTs were
// read or the program table is full; -1 covers both an error and "not finished yet".
int BMedia_ts_stream_parse_ctx(BMediaPmtPidList *list, BMediaTsStreamInfo *info, const uint8_t *buffer,
                               uint32_t length, uint32_t step) {
  if (!list || !info || !buffer) return -1;
  // A smaller step would make packets overlap. A larger one, such as 204, passes over the extra
  // bytes behind each packet.
  if (step < kPacket) step = kPacket;
  auto record = std::make_unique<LocalAvInfo>();
  std::vector<uint8_t> gathered;
  for (uint32_t pos = 0; pos + kPacket <= length;) {
    const uint8_t *packet = buffer + pos;
    if (packet[0] != kSync) {
      ++pos;
      continue;
    }
    uint16_t pid = pidOf(packet);
    // Until the PAT is known, packets of other PIDs are ignored, so a PMT that comes before it is
    // picked up when the stream repeats it.
    if (list->count == 0) {
      if (pid == 0) {
        if (BMedia_ts_parse_pat(packet, list) < 0) {
          BMEDIA_LOG("%s [BMedia_ts_stream_parse] Error: parse PAT table failed!\n", kMiscTag);
          return -1;
        }
        logPat(list);
      }
    } else if (BMediaPmtPidEntry *entry = pendingEntry(list, pid)) {
      ByteSpan section;
      int result = -1;
      if (!gatherPmt(buffer, length, pos, step, gathered, section)) {
        BMEDIA_LOG("%s [BMedia_ts_parse_pmt] error: pmt section not complete.\n", kMiscTag);
      } else if (section.size() == 0) {
        result = parsePmt(packet, record.get(), false);
      } else {
        result = parsePmtSection(section, record.get(), false);
      }
      // A failed PMT leaves its entry pending, so a later repetition gets another try. The record
      // is cleared because a failed parse may have filled part of it.
      if (result < 0) {
        BMEDIA_LOG("%s [BMedia_ts_stream_parse] Error: parse PMT table failed!\n", kMiscTag);
        *record = LocalAvInfo{};
      } else {
        logPmt(*record);
        if (info->program_count >= BMEDIA_TS_MAX_PROGRAMS) {
          BMEDIA_LOG("%s there is more than 8 pmt,its enough,return OK\n", kMiscTag);
          return 0;
        }
        info->programs[info->program_count++] = *record;
        entry->done = 1;
        *record = LocalAvInfo{};
        // One record is stored per finished entry, so reaching the list's count means no PMT is
        // outstanding.
        if (info->program_count >= list->count) return 0;
      }
    }
    pos += step;
  }
  return -1;
}

int BMedia_ts_stream_parse(BMediaTsStreamInfo *info, const uint8_t *buffer, uint32_t length, uint32_t step) {
  return BMedia_ts_stream_parse_ctx(&g_sharedList, info, buffer, length, step);
}

// Stops at the first PMT that parses and fills one record, where the plain form collects several
// programs. The buffer must start on a unit boundary, since there is no search for the sync byte.
// The shared list has to be reset before a new stream.
int BMedia_m2ts_stream_parse(LocalAvInfo *info, const uint8_t *buffer, uint32_t length) {
  if (!info || !buffer) return -1;
  constexpr uint32_t kUnit = 192;
  BMediaPmtPidList *list = &g_sharedList;
  for (uint32_t unit = 0; unit < length / kUnit; ++unit) {
    // An M2TS unit is a 4-byte header followed by a 188-byte packet.
    const uint8_t *packet = buffer + unit * kUnit + 4;
    if (packet[0] != kSync) continue;
    uint16_t pid = pidOf(packet);
    if (list->count == 0) {
      if (pid != 0) continue;
      if (BMedia_ts_parse_pat(packet, list) < 0) {
        BMEDIA_LOG("%s [BMedia_ts_stream_parse] Error: parse PAT table failed!\n", kMiscTag);
        return -1;
      }
      logPat(list);
    } else if (BMediaPmtPidEntry *entry = pendingEntry(list, pid)) {
      // Parsing into a fresh record means *info is written only on success.
      auto record = std::make_unique<LocalAvInfo>();
      if (BMedia_m2ts_parse_pmt(packet, record.get()) < 0) {
        BMEDIA_LOG("%s [BMedia_ts_stream_parse] Error: parse PMT table failed!\n", kMiscTag);
        continue;
      }
      logPmt(*record);
      entry->done = 1;
      *info = *record;
      return 0;
    }
  }
  return -1;
}

// One 0x47 may be chance, so three are required, one packet size apart. All offsets are tried for
// 188 before 204 is considered. The loop bound keeps the third byte inside the buffer: for 188, at
// least 377 bytes are needed. *packet_size is set only on success.
int BMedia_ts_find_sync(const uint8_t *buffer, uint32_t length, uint32_t *packet_size) {
  if (!buffer) return -1;
  for (uint32_t size : {188u, 204u}) {
    for (uint32_t q = 0; q + 2 * size < length; ++q) {
      if (buffer[q] == kSync && buffer[q + size] == kSync && buffer[q + 2 * size] == kSync) {
        if (packet_size) *packet_size = size;
        return static_cast<int>(q);
      }
    }
  }
  return -1;
}

}  // extern "C"

namespace {

BMediaU64 u64(uint64_t v) { return BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

bool seekTo(int file, uint64_t position) {
  BMediaU64 at = u64(position);
  return local_player_file_ioctl(file, TAVRIX_FILE_SEEK_SET, &at) >= 0;
}

// Reads up to `want` bytes, going on after short reads (a network slot hands out what has
// arrived); stops at the end (0) or an error.
uint32_t readFully(int file, uint8_t *buffer, uint32_t want) {
  uint32_t got = 0;
  while (got < want) {
    int n = local_player_file_read(file, buffer + got, static_cast<int>(want - got));
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  return got;
}

// Whether `got` bytes are the whole file: its length is known and no larger, or the slot says
// the download is complete.
bool wholeFile(int file, uint32_t got) {
  BMediaU64 length{0, 0};
  if (local_player_file_get_pos(file, &length) == 0) {
    // A reported length of 0 counts as unknown, and the completeness query below decides instead.
    uint64_t known = (static_cast<uint64_t>(length.high) << 32) | length.low;
    if (known > 0 && known <= got) return true;
  }
  int32_t complete = 0;
  return local_player_file_ioctl(file, LOCAL_FILE_COMPLETE, &complete) >= 0 && complete != 0;
}

// The handle is the file number itself carried in a pointer, not an address, and must not be
// dereferenced. The four adapters convert it back.
int fileSeek(void *handle, uint64_t position) { return seekTo(static_cast<int>(reinterpret_cast<intptr_t>(handle)), position) ? 0 : -1; }
uint32_t fileFill(void *handle, uint8_t *buffer, uint32_t want) {
  return readFully(static_cast<int>(reinterpret_cast<intptr_t>(handle)), buffer, want);
}
// A single read that may come back short, unlike fileFill, which goes on until the request is met
// or the data ends.
int fileRead(void *handle, uint8_t *buffer, uint32_t length) {
  return local_player_file_read(static_cast<int>(reinterpret_cast<intptr_t>(handle)), buffer, static_cast<int>(length));
}
int fileWhole(void *handle, uint32_t got) { return wholeFile(static_cast<int>(reinterpret_cast<intptr_t>(handle)), got) ? 1 : 0; }

// `buffer` must hold BMEDIA_TS_CHECK_SIZE bytes, the size of the first read; the length argument
// of the two public callers is not used.
int checkFile(int file, uint8_t *buffer, BMediaTsStreamInfo *info, uint32_t *packet_size, bool fromSync) {
  const BMediaTsSource source{reinterpret_cast<void *>(static_cast<intptr_t>(file)), fileSeek, fileFill, fileRead,
                              fileWhole, BMEDIA_TS_CHECK_SIZE, &g_sharedList, "[VOD][AVPLAYER][MISC]"};
  return BMedia_ts_source_check(&source, buffer, info, packet_size, fromSync ? 1 : 0);
}

}  // namespace

extern "C" {

// Works in two passes: the first read finds the packet size and the first sync byte, then the
// source is rewound and read in blocks until the parser has its PMTs. `buffer` must hold
// first_read bytes and is reused for the blocks.
int BMedia_ts_source_check(const BMediaTsSource *source, uint8_t *buffer, BMediaTsStreamInfo *info,
                           uint32_t *packet_size, int from_sync) {
  if (!source || !source->seek || !source->fill || !source->read || !source->whole || !source->list) return -1;
  const char *tag = source->tag ? source->tag : "";
  auto notTs = [&] {
    BMEDIA_LOG("%s It's not a MPEG TS File \n", tag);
    return -1;
  };
  if (!buffer || !info || source->first_read == 0) return notTs();
  BMedia_ts_stream_reset_ctx(source->list);
  if (source->seek(source->handle, 0) < 0) return notTs();
  uint32_t got = source->fill(source->handle, buffer, source->first_read);
  if (got > source->first_read) got = source->first_read;
  // A short first read is accepted only when it is the whole file; otherwise the data may simply
  // not have arrived yet.
  if (got < source->first_read && !source->whole(source->handle, got)) return notTs();
  uint32_t size = 0;
  int first = BMedia_ts_find_sync(buffer, got, &size);
  if (first < 0) return notTs();
  // The number logged is the packet size found, 188 or 204.
  BMEDIA_LOG("%s the section_length is %d \n", tag, static_cast<int>(size));
  info->first_sync_offset = static_cast<uint32_t>(first);
  // Starting at the first sync byte lines the reads up with the packets; starting at 0 leaves it
  // to the parser to step over leading bytes.
  if (source->seek(source->handle, from_sync ? static_cast<uint64_t>(first) : 0) < 0) return notTs();
  // Blocks of 320 packets, within the buffer the caller gave for the first read.
  const uint32_t chunk = std::min(size * 320, source->first_read);
  // Upper limit of the search: 188 * 25600 = 4,812,800 bytes, or 80 full blocks of 60,160. Using
  // it up still ends in success, with whatever programs were found.
  const uint64_t enough = static_cast<uint64_t>(size) * 25600;
  for (uint64_t total = 0; total < enough;) {
    int n = source->read(source->handle, buffer, chunk);
    // If the data ends before the parse is finished or the limit is reached, the file is refused,
    // even though sync bytes were found.
    if (n <= 0) return notTs();
    if (static_cast<uint32_t>(n) > chunk) n = static_cast<int>(chunk);
    total += static_cast<uint32_t>(n);
    if (BMedia_ts_stream_parse_ctx(source->list, info, buffer, static_cast<uint32_t>(n), size) == 0) break;
  }
  if (packet_size) *packet_size = size;
  info->first_sync_offset = static_cast<uint32_t>(first);
  BMEDIA_LOG("%s It's  a MPEG TS File \n", tag);
  return 0;
}

int BMedia_ts_file_check(int file, uint8_t *buffer, uint32_t, BMediaTsStreamInfo *info, uint32_t *packet_size) {
  return checkFile(file, buffer, info, packet_size, false);
}

int BMedia_ts_probe(int file, uint8_t *buffer, uint32_t, BMediaTsStreamInfo *info, uint32_t *packet_size) {
  return checkFile(file, buffer, info, packet_size, true);
}

// Reports the last packet of `pid` that starts a unit, since later hits overwrite earlier ones:
// starts in packets 2 and 7 give 7 * 188 = 1316. The result is 0 as soon as the PID occurs, so a
// caller must also check for an offset of -1. The buffer must begin on a packet.
int BMedia_ts_find_pusi_packet(uint16_t pid, const uint8_t *buffer, uint32_t length, int32_t *offset,
                               uint32_t packet_size) {
  if (packet_size == 0) packet_size = kPacket;
  if (!buffer || packet_size < kPacket) return -1;
  bool seen = false;
  if (offset) *offset = -1;
  for (uint32_t i = 0; i < length / packet_size; ++i) {
    const uint8_t *packet = buffer + i * packet_size;
    if (packet[0] != kSync || pidOf(packet) != pid) continue;
    seen = true;
    if (startsUnit(packet) && offset) *offset = static_cast<int32_t>(i * packet_size);
  }
  return seen ? 0 : -1;
}

// Reads the PCR from a transport packet's adaptation field. *pcr is left alone whenever there is
// none, so the caller sets a starting value.
void BMedia_pes_parse_header(const uint8_t *packet, uint32_t *pcr) {
  if (!packet || (packet[3] & 0x20) == 0) return;
  ByteSpan p(packet, kPacket);
  uint8_t length = 0, flags = 0;
  uint32_t high = 0, low = 0;
  // The PCR takes six of the adaptation field's bytes after its flags.
  if (!p.skip(4) || !p.u8(length) || length < 7 || !p.u8(flags) || (flags & 0x10) == 0) return;
  // Eight bytes are read though the PCR has six; the two extra lie within the packet and are
  // shifted out below.
  if (!p.u32(high) || !p.u32(low)) return;
  // The 33-bit base, in 90 kHz units, is at the top of the 64 bits. Bytes 00 00 00 01 80 give 3:
  // the first four make 1, and the next bit is appended. The cast then drops the highest bit, so
  // the value wraps at 2^32.
  uint64_t base = ((static_cast<uint64_t>(high) << 32) | low) >> 31;
  uint32_t value = static_cast<uint32_t>(base);
  if (pcr && value != 0xFFFFFFFFu) *pcr = value;
}

void BMedia_ts_read_pcr(const uint8_t *packet, uint32_t *pcr) { BMedia_pes_parse_header(packet, pcr); }

// Packs the matching packets together at the front of the same buffer and returns their size in
// bytes; what lies behind is leftover data. Of four packets (752 bytes) with matches at 1 and 3,
// 376 bytes remain. Writing never overtakes reading, because `kept` is at most `at`. The buffer
// must start on a packet, and an incomplete one at the end is dropped.
uint32_t BMedia_ts_filter_pid(uint8_t *buffer, uint32_t size, uint16_t pid) {
  if (!buffer) return 0;
  uint32_t kept = 0;
  for (uint32_t at = 0; at + kPacket <= size; at += kPacket) {
    if (pidOf(buffer + at) != pid) continue;
    if (at != kept) std::memmove(buffer + kept, buffer + at, kPacket);
    kept += kPacket;
  }
  BMEDIA_LOG("%s InputSize=%u,OutputSize=%u,pid=%u\n", kMiscTag, size, kept, pid);
  return kept;
}

}  // extern "C"
