// The transport-stream PSI parser: the PAT and PMT of a stream that arrives over IP, found in
// one buffer of packets at a time, into the stream_info record the VOD player opens its
// decoders from.
//
// Outside input throughout: a section is collected from the packets of its PID (honouring the
// pointer_field, checking the continuity counter) into a buffer of at most 1,024 bytes, its
// length checked before it is used, and every field read lies inside the section. No state
// outside the caller's record, no lock, no thread.
#include "ts_psi.h"

#include <cstddef>
#include <cstring>

#include "ts_languages.h"
#include "ts_log.h"

namespace {

constexpr uint8_t kSyncByte = 0x47;
constexpr uint8_t kPatTableId = 0x00;
constexpr uint8_t kPmtTableId = 0x02;
constexpr uint8_t kStuffingTableId = 0xFF;
constexpr uint8_t kPrivateDataType = 0x06;
constexpr uint8_t kLanguageTag = 0x0A;
constexpr uint8_t kSubtitlingTag = 0x59;
constexpr size_t kPatMinSize = 12;  // header 8, CRC 4
constexpr size_t kPmtMinSize = 16;  // header 12, CRC 4
constexpr const char *kUndetermined = "und";

enum class Media { Video, Audio };

// PMT stream types and the decoders' codec codes for them.
struct StreamTypeRow {
  uint8_t type;
  Media media;
  int code;
};

constexpr StreamTypeRow kStreamTypes[] = {
    {0x01, Media::Video, 1},  // MPEG-1 video
    {0x02, Media::Video, 2},  // MPEG-2 video
    {0x1B, Media::Video, 3},  // H.264
    {0x42, Media::Video, 4},  // AVS
    {0x10, Media::Video, 6},  // MPEG-4 part 2
    {0xEA, Media::Video, 8},  // VC-1
    {0x03, Media::Audio, 1},  // MPEG-1 audio
    {0x04, Media::Audio, 2},  // MPEG-2 audio
    {0x0F, Media::Audio, 4},  // AAC (ADTS)
    {0x80, Media::Audio, 4},
    {0x11, Media::Audio, 7},
    {0x81, Media::Audio, 6},  // AC-3 (System A)
    {0x82, Media::Audio, 8},  // DTS
    {0x86, Media::Audio, 8},
    {0x83, Media::Audio, 24}, // TrueHD
};

// Descriptors that make a private-data (0x06) entry an audio track.
struct PrivateAudioRow {
  uint8_t tag;
  int code;
};

constexpr PrivateAudioRow kPrivateAudio[] = {
    {0x6A, 6},  // AC-3 descriptor
    {0x7A, 7},  // enhanced AC-3 descriptor
};

struct CodecNameRow {
  int code;
  const char *name;
};

constexpr CodecNameRow kCodecNames[] = {
    {0, "None"},     {1, "MPEG1"},       {2, "MPEG2"},   {3, "MP3"},      {4, "AAC"},
    {5, "AAC_PLUS"}, {6, "AC3"},         {7, "AC3_PLUS"}, {8, "DTS"},     {9, "DTS_HD"},
    {10, "PCM"},     {12, "LPCMDVD"},    {13, "LPCMHD"}, {14, "LPCMBLURAY"}, {15, "WMA"},
    {16, "WMA_PRO"}, {23, "VORBIS"},     {24, "TRUEHD"}, {25, "UND"},
};

const StreamTypeRow *streamTypeRow(uint8_t type) {
  for (const auto &row : kStreamTypes)
    if (row.type == type) return &row;
  return nullptr;
}

int pidOf(const uint8_t *bytes) { return ((bytes[0] & 0x1F) << 8) | bytes[1]; }
int length12(const uint8_t *bytes) { return ((bytes[0] & 0x0F) << 8) | bytes[1]; }

// Copies a name into a field of `size` bytes, cut at a character boundary of its UTF-8.
void copyName(char *field, size_t size, const char *name) {
  size_t n = std::strlen(name);
  if (n >= size) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(field, name, n);
  field[n] = '\0';
}

// The English name of a three-letter code, or "und" for one the table does not know.
void copyLanguage(char *field, const uint8_t *code) {
  const int index = ts_search_lang_code(reinterpret_cast<const char *>(code));
  copyName(field, TS_NAME_SIZE, index >= 0 ? tspsi::kLanguages[index].name : kUndetermined);
}

// True when the first three characters of `code` are a table code; stops at a terminator, so a
// shorter text is never read past its end.
bool sameCode(const char *row, const char *code) {
  for (int k = 0; k < 3; ++k)
    if (code[k] != row[k]) return false;
  return true;
}

// The payload of a packet, after its header and any adaptation field; false without one.
bool packetPayload(const uint8_t *packet, const uint8_t **data, size_t *size) {
  const int control = (packet[3] >> 4) & 3;
  size_t offset = 0;
  if (control == 1) {
    offset = 4;
  } else if (control == 3) {
    offset = 5u + packet[4];
    if (offset > TS_PACKET_SIZE) return false;
  } else {
    return false;
  }
  *data = packet + offset;
  *size = TS_PACKET_SIZE - offset;
  return true;
}

// Collects one section from the packets of a PID: it starts where the pointer_field of a
// packet with payload_unit_start_indicator says, goes on in the following packets whose
// continuity counter follows, and is complete at section_length + 3 bytes.
class SectionCollector {
 public:
  enum class Step { Pending, Complete, NoPayload, BadLength };

  Step feed(const uint8_t *packet) {
    const uint8_t *data = nullptr;
    size_t size = 0;
    if (!packetPayload(packet, &data, &size)) return Step::NoPayload;
    const int counter = packet[3] & 0x0F;
    const bool follows = active_ && counter == ((counter_ + 1) & 0x0F);
    if (active_ && counter == counter_) return Step::Pending;  // a repeated packet
    counter_ = counter;
    if ((packet[1] & 0x40) == 0) {
      if (!follows) {
        active_ = false;
        return Step::Pending;
      }
      return append(data, size);
    }
    if (size == 0) return Step::BadLength;
    const size_t pointer = data[0];
    ++data;
    --size;
    if (pointer > size) return Step::BadLength;
    if (follows && pointer > 0) {
      const Step tail = append(data, pointer);
      if (tail != Step::Pending) return tail;
    }
    data += pointer;
    size -= pointer;
    have_ = 0;
    need_ = 0;
    active_ = size > 0 && data[0] != kStuffingTableId;
    return active_ ? append(data, size) : Step::Pending;
  }

  const uint8_t *section() const { return bytes_; }
  size_t size() const { return need_; }

 private:
  Step append(const uint8_t *data, size_t size) {
    const size_t room = sizeof bytes_ - have_;
    const size_t n = size < room ? size : room;
    std::memcpy(bytes_ + have_, data, n);
    have_ += n;
    if (need_ == 0 && have_ >= 3) {
      need_ = static_cast<size_t>(length12(bytes_ + 1)) + 3;
      if (need_ > sizeof bytes_) {
        active_ = false;
        need_ = 0;
        return Step::BadLength;
      }
    }
    if (need_ == 0 || have_ < need_) return Step::Pending;
    active_ = false;
    return Step::Complete;
  }

  uint8_t bytes_[TS_MAX_SECTION_SIZE];
  size_t have_ = 0;
  size_t need_ = 0;
  int counter_ = -1;
  bool active_ = false;
};

// The PMT PID of the last program other than program 0 (the network PID), or -1.
int patSection(const uint8_t *section, size_t size) {
  if (size < kPatMinSize || section[0] != kPatTableId) return -1;
  int pmtPid = -1;
  const size_t entries = (size - kPatMinSize) / 4;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t *entry = section + 8 + 4 * i;
    if (((entry[0] << 8) | entry[1]) != 0) pmtPid = pidOf(entry + 2);
  }
  return pmtPid;
}

// Calls `visit(tag, body, length)` for each whole descriptor of a descriptor loop.
template <typename Visit>
void forEachDescriptor(const uint8_t *loop, size_t size, Visit visit) {
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t tag = loop[at];
    const size_t length = loop[at + 1];
    if (at + 2 + length > size) return;
    visit(tag, loop + at + 2, length);
    at += 2 + length;
  }
}

// Adds an audio track; its index, or -1 when eight are kept already.
int addAudioTrack(stream_info *info, int pid, int code) {
  if (info->audio_count >= TS_MAX_TRACKS) return -1;
  const int index = info->audio_count++;
  ts_audio_track &track = info->audio_track[index];
  track.in_use = 1;
  track.pid = pid;
  track.codec = code;
  copyName(track.language, TS_NAME_SIZE, kUndetermined);
  ts_audio_type_name(code, track.codec_name);
  info->audio_pid = pid;
  info->audio_type = code;
  return index;
}

void addVideo(stream_info *info, int pid, int code) {
  info->video_pid = pid;
  info->video_type = code;
  info->has_video = 1;
  info->video_pid_copy = pid;
  info->video_type_copy = code;
}

// A private-data entry: an audio track when it carries an AC-3 or enhanced AC-3 descriptor, a
// DVB subtitle when it carries a subtitling descriptor. Its language descriptor names its own
// audio track, wherever it stands in the loop.
void addPrivateEntry(stream_info *info, int pid, const uint8_t *descriptors, size_t size) {
  ts_subtitle_track *subtitle =
      info->subtitle_count < TS_MAX_TRACKS ? &info->subtitle_track[info->subtitle_count] : nullptr;
  if (subtitle) {
    std::memset(subtitle, 0, sizeof *subtitle);
    subtitle->kind = TS_SUBTITLE_KIND_DVB;
    subtitle->pid = pid;
    copyName(subtitle->description, TS_NAME_SIZE, "dvb");
  }
  int audio = -1;
  const uint8_t *language = nullptr;
  bool languageGiven = false;
  forEachDescriptor(descriptors, size, [&](uint8_t tag, const uint8_t *body, size_t length) {
    for (const auto &row : kPrivateAudio)
      if (tag == row.tag && audio < 0) audio = addAudioTrack(info, pid, row.code);
    if (tag == kLanguageTag && !languageGiven) {
      languageGiven = true;
      language = length >= 3 ? body : nullptr;
    }
    if (tag == kSubtitlingTag && subtitle) {
      if (length >= 3) copyLanguage(subtitle->language, body);
      else copyName(subtitle->language, TS_NAME_SIZE, kUndetermined);
      ++info->subtitle_count;
      subtitle = nullptr;
    }
  });
  if (audio >= 0 && language) copyLanguage(info->audio_track[audio].language, language);
}

void addAudioEntry(stream_info *info, int pid, int code, const uint8_t *descriptors, size_t size) {
  const int index = addAudioTrack(info, pid, code);
  if (index < 0) return;
  bool named = false;
  forEachDescriptor(descriptors, size, [&](uint8_t tag, const uint8_t *body, size_t length) {
    if (tag != kLanguageTag || named) return;
    named = true;
    if (length >= 3) copyLanguage(info->audio_track[index].language, body);
  });
}

void logTracks(const stream_info *info) {
  for (int i = 0; i < info->audio_count; ++i)
    TS_LOG("[VOD][MISC][APP][TS PARSER] i = %d .audio pid:%d.aud stream type:%d\n", i,
           info->audio_track[i].pid, info->audio_track[i].codec);
  for (int i = 0; i < info->subtitle_count; ++i)
    TS_LOG("[VOD][MISC][APP][TS PARSER] index = %d, subt_pid = %d, subt_desc = %s\n", i,
           info->subtitle_track[i].pid, info->subtitle_track[i].description);
  TS_LOG("[VOD][MISC][APP][TS PARSER] video pid = %d, video_stream_type = %d, audio_pid = %d, "
         "audio_stream_type = %d, audio_channel_num = %d, subt_channel_num = %d\n",
         info->video_pid, info->video_type, info->audio_pid, info->audio_type, info->audio_count,
         info->subtitle_count);
}

void resetRecord(stream_info *info) {
  std::memset(info, 0, sizeof *info);
  info->pmt_pid = -1;
  info->current_subtitle = -1;
}

// Parses a whole PMT section into a reset record; true when an audio or a video PID was found.
bool pmtSection(const uint8_t *section, size_t size, stream_info *info) {
  resetRecord(info);
  if (size < kPmtMinSize || section[0] != kPmtTableId) {
    TS_ERROR("[VOD][MISC][APP][parse_pmt] error : it is not pmt.\n");
    return false;
  }
  info->pcr_pid = pidOf(section + 8);
  const size_t end = size - 4;  // the CRC
  size_t at = 12 + static_cast<size_t>(length12(section + 10));
  if (at > end) return false;
  while (at + 5 <= end) {
    const uint8_t type = section[at];
    const int pid = pidOf(section + at + 1);
    const size_t infoLength = static_cast<size_t>(length12(section + at + 3));
    const uint8_t *descriptors = section + at + 5;
    if (at + 5 + infoLength > end) return false;
    at += 5 + infoLength;
    if (type == kPrivateDataType) {
      addPrivateEntry(info, pid, descriptors, infoLength);
      continue;
    }
    const StreamTypeRow *row = streamTypeRow(type);
    if (!row) {
      TS_ASSERT_FAILED();
      TS_ERROR("[VOD][MISC][APP][ERROR] known stream type %d.\n", type);
    } else if (row->media == Media::Video) {
      addVideo(info, pid, row->code);
    } else {
      addAudioEntry(info, pid, row->code, descriptors, infoLength);
    }
  }
  if (info->audio_count > 0) {
    info->current_audio = 0;
    info->audio_pid = info->audio_track[0].pid;
    info->audio_type = info->audio_track[0].codec;
  }
  logTracks(info);
  return info->audio_pid != info->video_pid;
}

// The offset of the first sync byte that another follows one packet later, or -1.
long findSync(const uint8_t *buffer, size_t length, size_t from) {
  for (size_t i = from; i + TS_PACKET_SIZE < length; ++i)
    if (buffer[i] == kSyncByte && buffer[i + TS_PACKET_SIZE] == kSyncByte) return static_cast<long>(i);
  return -1;
}

int patFailed() {
  TS_ERROR("[ts_player] Error: parse PAT table failed!\n");
  return 0;
}

int pmtFailed() {
  TS_ERROR("[ts_player] Error: parse PMT table failed!\n");
  return 0;
}

}  // namespace

extern "C" {

int parse_pat(const uint8_t *packet) {
  if (!packet) return -1;
  SectionCollector collector;
  const SectionCollector::Step step = collector.feed(packet);
  if (step == SectionCollector::Step::NoPayload) TS_ERROR("[parse_pat] no payload data\n");
  if (step != SectionCollector::Step::Complete) return -1;
  return patSection(collector.section(), collector.size());
}

int parse_pmt(const uint8_t *packet, stream_info *info) {
  if (!packet || !info) return 0;
  resetRecord(info);
  SectionCollector collector;
  const SectionCollector::Step step = collector.feed(packet);
  if (step == SectionCollector::Step::NoPayload) TS_ERROR("[VOD][MISC][APP][parse_pmt] error: no pmt data.\n");
  if (step != SectionCollector::Step::Complete) return 0;
  return pmtSection(collector.section(), collector.size(), info) ? 1 : 0;
}

int ts_parse_psi(stream_info *info, const uint8_t *buffer, int length) {
  if (!info || !buffer || length < TS_PACKET_SIZE) return 0;
  const size_t size = static_cast<size_t>(length);
  if (buffer[0] != kSyncByte) TS_ASSERT_FAILED();
  long found = findSync(buffer, size, 0);
  if (found < 0) return 0;
  size_t at = static_cast<size_t>(found);
  SectionCollector pat;
  SectionCollector pmt;
  while (at + TS_PACKET_SIZE <= size) {
    const uint8_t *packet = buffer + at;
    if (packet[0] != kSyncByte) {
      // Bytes between packets: look for the next pair of packets.
      found = findSync(buffer, size, at + 1);
      if (found < 0) return 0;
      at = static_cast<size_t>(found);
      continue;
    }
    at += TS_PACKET_SIZE;
    const int pid = pidOf(packet + 1);
    if (info->pmt_pid == -1) {
      if (pid != 0) continue;
      const SectionCollector::Step step = pat.feed(packet);
      if (step == SectionCollector::Step::Pending) continue;
      if (step == SectionCollector::Step::NoPayload) TS_ERROR("[parse_pat] no payload data\n");
      const int pmtPid = step == SectionCollector::Step::Complete ? patSection(pat.section(), pat.size()) : -1;
      if (pmtPid < 0) return patFailed();
      info->pmt_pid = pmtPid;
      info->audio_count = 0;
      info->subtitle_count = 0;
      TS_LOG("[ts_player] parse PAT table SUCCESS! pmt_pid = %2X\n", pmtPid);
    } else if (pid == info->pmt_pid) {
      const SectionCollector::Step step = pmt.feed(packet);
      if (step == SectionCollector::Step::Pending) continue;
      if (step == SectionCollector::Step::NoPayload) TS_ERROR("[VOD][MISC][APP][parse_pmt] error: no pmt data.\n");
      stream_info fresh;
      if (step != SectionCollector::Step::Complete || !pmtSection(pmt.section(), pmt.size(), &fresh))
        return pmtFailed();
      fresh.pmt_pid = info->pmt_pid;
      *info = fresh;
      TS_LOG("[ts_player] parse PMT table SUCCESS! audio_pid=%d, video_pid=%d, pcr_pid=%d, "
             "audio_streamtype=%d, video_streamtype=%d. \n",
             info->audio_pid, info->video_pid, info->pcr_pid, info->audio_type, info->video_type);
      return 1;
    }
  }
  return 0;
}

void ts_audio_type_name(int code, char *buffer) {
  if (!buffer) return;
  buffer[0] = '\0';
  for (const auto &row : kCodecNames)
    if (row.code == code) copyName(buffer, TS_CODEC_NAME_SIZE, row.name);
}

int ts_search_lang_code(const char *code) {
  if (code) {
    for (int i = 0; i < tspsi::kLanguageCount; ++i) {
      if (sameCode(tspsi::kLanguages[i].code, code)) {
        TS_LOG("[VOD][MISC][APP] lang code %.3s %s\n", code, tspsi::kLanguages[i].name);
        return i;
      }
    }
  }
  TS_LOG("[VOD][MISC][APP] search lang code failed\n");
  return -1;
}

const char *ts_lang_name(int index) {
  return index >= 0 && index < tspsi::kLanguageCount ? tspsi::kLanguages[index].name : nullptr;
}

const char *ts_lang_code(int index) {
  return index >= 0 && index < tspsi::kLanguageCount ? tspsi::kLanguages[index].code : nullptr;
}

int ts_lang_count(void) { return tspsi::kLanguageCount; }

uint32_t ts_pes_pts_ms(const uint8_t *pts) {
  if (!pts) return 0;
  const uint64_t value = (static_cast<uint64_t>((pts[0] >> 1) & 0x07) << 30) |
                         (static_cast<uint64_t>(pts[1]) << 22) | (static_cast<uint64_t>(pts[2] >> 1) << 15) |
                         (static_cast<uint64_t>(pts[3]) << 7) | (static_cast<uint64_t>(pts[4]) >> 1);
  return static_cast<uint32_t>(value / 90);
}

}  // extern "C"
