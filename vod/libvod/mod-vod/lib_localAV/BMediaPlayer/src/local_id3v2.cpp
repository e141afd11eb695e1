// The walk over the ID3v2 tags in front of an MPEG audio stream: the tag header, the frames of
// versions 2.2 to 2.4 with the texts, track number, year and up to three attached pictures they
// hold, and the search for the first audio frame behind the tags. Every frame is bounded by its
// tag and by the window; a frame that does not fit ends the tag's walk, and the search goes on
// behind the tag.
#include "bmedia.h"
#include "bmedia_log.h"
#include "local_mp3_internal.h"
#include "local_player_file.h"
#include "mc_mem.h"
#include "sdk_codepage.h"
#include "sdk_os.h"
#include "sdk_print.h"
#include "sdk_text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kTag = "[VOD][AVPLAYER][MP3]";
constexpr int kDownloadWaitMs = 30000;
constexpr int kDownloadPollMs = 2;
constexpr int kFieldBytes = 127;  // of a 128-byte text field, before its zero

uint64_t toU64(BMediaU64 v) { return (static_cast<uint64_t>(v.high) << 32) | v.low; }
BMediaU64 fromU64(uint64_t v) { return BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

uint32_t syncsafe(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0] & 0x7F) << 21) | (static_cast<uint32_t>(p[1] & 0x7F) << 14) |
         (static_cast<uint32_t>(p[2] & 0x7F) << 7) | (p[3] & 0x7F);
}
uint32_t bigEndian(const uint8_t *p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// The window over the file and its refills.
class Window {
 public:
  Window(LocalMp3Player *player, uint8_t *bytes, int length) : p_(player), bytes_(bytes), length_(length) {}
  const uint8_t *at(int offset) const { return bytes_ + offset; }
  int length() const { return length_; }
  uint64_t base() const { return toU64(p_->base); }

  // Drops the bytes before `keep_from` (the base advances by them), moves the rest to the
  // front and fills the buffer behind them from the file. False when the wait for downloaded
  // data runs out; `added` tells how many bytes came.
  bool refill(int keep_from, int *added) {
    *added = 0;
    keep_from = std::clamp(keep_from, 0, length_);
    std::memmove(bytes_, bytes_ + keep_from, static_cast<size_t>(length_ - keep_from));
    length_ -= keep_from;
    p_->base = fromU64(base() + static_cast<uint64_t>(keep_from));
    const int room = kMp3ReadBuffer - length_;
    if (room <= 0) return true;
    if (!waitForData(room)) return false;
    BMediaU64 at = fromU64(base() + static_cast<uint64_t>(length_));
    local_player_file_ioctl(p_->file, TAVRIX_FILE_SEEK_SET, &at);
    const int n = local_player_file_read(p_->file, bytes_ + length_, room);
    if (n > 0) {
      length_ += std::min(n, room);
      *added = std::min(n, room);
    }
    return true;
  }
  // Empties the window and sets its base at the file offset.
  void restartAt(uint64_t offset) {
    length_ = 0;
    p_->base = fromU64(offset);
  }

 private:
  // Network sources: until the cached bytes cover the room or the download has ended, for at
  // most kDownloadWaitMs of the SDK clock.
  bool waitForData(int room) {
    if (p_->url_kind < LOCAL_URL_HTTP) return true;
    const int64_t deadline = sdk_time_getMs() + kDownloadWaitMs;
    for (;;) {
      int32_t ready = 0, complete = 0;
      local_player_file_ioctl(p_->file, LOCAL_FILE_READY_BYTES, &ready);
      local_player_file_ioctl(p_->file, LOCAL_FILE_COMPLETE, &complete);
      if (ready >= room || complete) return true;
      if (sdk_time_getMs() >= deadline) {
        BMEDIA_LOG("%s read time out!goto ERROR_EXIT\n", kTag);
        return false;
      }
      BMEDIA_LOG("%s buffer not enough for id3v2 parse!\n", kTag);
      sdk_os_sleep(kDownloadPollMs);
    }
  }

  LocalMp3Player *p_;
  uint8_t *bytes_;
  int length_;
};

void setField(char *field, const char *text, size_t n) {
  n = std::min<size_t>(n, kFieldBytes);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// A converted copy replaces the field's bytes; without one the copied bytes stay.
void takeConverted(char *field, char *converted) {
  if (!converted) {
    BMEDIA_LOG("%s ### unicode2_to_gb_dup wrong? \n", kTag);
    return;
  }
  setField(field, converted, std::strlen(converted));
  MC_FREE(converted);
}

// A text frame's body of `size` bytes into a field of the system charset.
void storeText(char *field, const uint8_t *body, int size) {
  if (size < 1) return;
  if (size >= 3 && body[1] == 0xFF && body[2] == 0xFE) {
    const int n = size - 3;
    setField(field, reinterpret_cast<const char *>(body + 3), static_cast<size_t>(n));
    std::vector<uint16_t> units(static_cast<size_t>(n / 2) + 1, 0);
    for (int i = 0; i + 1 < n; i += 2) units[static_cast<size_t>(i / 2)] = static_cast<uint16_t>(body[3 + i] | (body[4 + i] << 8));
    takeConverted(field, sdk_unicode_to_gb_dup(units.data()));
    return;
  }
  const std::string text(reinterpret_cast<const char *>(body + 1), static_cast<size_t>(size - 1));
  setField(field, text.data(), text.size());
  if (!sdk_is_utf8(text.data(), static_cast<int>(text.size()))) return;
  takeConverted(field, sdk_utf8_to_gb_dup(text.c_str()));
}

// The bytes in front of an attached picture's data: its text encoding, the MIME type and its
// zero, the picture type, and the description with its terminator (two zero bytes at an even
// place for the UTF-16 encodings). -1 when the frame ends first.
int pictureHeaderBytes(const uint8_t *body, int size) {
  if (size < 1) return -1;
  const uint8_t encoding = body[0];
  int at = 1;
  while (at < size && body[at] != 0) ++at;  // MIME type
  at += 2;                                  // its zero and the picture type
  if (at > size) return -1;
  if (encoding == 1 || encoding == 2) {
    for (; at + 1 < size; at += 2)
      if (body[at] == 0 && body[at + 1] == 0) return at + 2 < size ? at + 2 : -1;
    return -1;
  }
  while (at < size && body[at] != 0) ++at;
  return at + 1 < size ? at + 1 : -1;
}

void useFrame(LocalMp3Player *p, const char *id, const uint8_t *body, int size, uint64_t body_offset) {
  LocalAvAudio &a = p->info.audio[0];
  const struct {
    const char *id;
    char *field;
  } texts[] = {{"TIT2", a.title},    {"TPE1", a.artist},   {"TALB", a.album},
               {"TEXT", a.lyricist}, {"TCOM", a.composer}, {"TCON", a.genre}};
  for (const auto &t : texts)
    if (std::memcmp(id, t.id, 4) == 0) return storeText(t.field, body, size);
  if (std::memcmp(id, "TYER", 4) == 0 && size >= 1) {
    const size_t n = std::min<size_t>(static_cast<size_t>(size - 1), sizeof a.year - 1);
    std::memcpy(a.year, body + 1, n);
    a.year[n] = '\0';
  } else if (std::memcmp(id, "TRCK", 4) == 0 && size >= 2) {
    a.track_number = static_cast<uint8_t>(body[1] - '0');
  } else if (std::memcmp(id, "APIC", 4) == 0 && p->picture_count < kMp3MaxPictures) {
    const int header = pictureHeaderBytes(body, size);
    if (header < 0) return;
    LocalMp3Picture &pic = p->pictures[p->picture_count++];
    pic.offset = fromU64(body_offset + static_cast<uint64_t>(header));
    pic.size = size - header;
  }
}

// The outcome of one tag's frames.
enum class TagEnd { kAtEnd, kPadding, kCut, kFail };

// Walks the frames of the tag whose header is at `start` in the window; `resume` is the window
// offset where the caller goes on (the tag's end, the padding, or 0 behind a cut tag).
TagEnd walkTag(LocalMp3Player *p, Window &w, int start, int *resume) {
  int version = 0;
  uint32_t tag_size = 0;
  if (BMedia_id3v2_parse_header(w.at(start), w.length() - start, &version, &tag_size) != 0) return TagEnd::kFail;
  const uint64_t tag_end = w.base() + static_cast<uint64_t>(start) + 10 + tag_size;
  const int header = version == 2 ? 6 : 10;
  int added = 0;
  for (uint64_t at = w.base() + static_cast<uint64_t>(start) + 10; at < tag_end;) {
    int pos = static_cast<int>(at - w.base());
    if (w.length() - pos < header) {
      if (!w.refill(pos, &added) || w.length() < header) return TagEnd::kFail;
      pos = 0;
    }
    const uint8_t *f = w.at(pos);
    char id[4] = {0, 0, 0, 0};
    std::memcpy(id, f, version == 2 ? 3 : 4);
    const uint32_t size = version == 2 ? bigEndian(f + 3, 3) : version < 4 ? bigEndian(f + 4, 4) : syncsafe(f + 4);
    if (version != 2) BMEDIA_LOG("%s frame %.4s size %u flags 0x%04x\n", kTag, id, size, bigEndian(f + 8, 2));
    if (std::memcmp(id, "\0\0\0\0", 4) == 0 && size == 0) {
      *resume = pos;
      return TagEnd::kPadding;
    }
    const uint64_t frame_end = at + static_cast<uint64_t>(header) + size;
    if (static_cast<uint64_t>(header) + size > static_cast<uint64_t>(kMp3ReadBuffer) || frame_end > tag_end) {
      // Larger than the window, or past its tag: the rest of the tag is skipped.
      BMEDIA_LOG("%sSize Error Just Exit \n", kTag);
      BMediaU64 skip = fromU64(tag_end);
      local_player_file_ioctl(p->file, TAVRIX_FILE_SEEK_SET, &skip);
      w.restartAt(tag_end);
      *resume = 0;
      return TagEnd::kCut;
    }
    if (static_cast<int64_t>(pos) + header + size > w.length()) {
      if (!w.refill(pos, &added) || static_cast<int64_t>(header) + size > w.length()) return TagEnd::kFail;
      pos = 0;
      f = w.at(0);
    }
    useFrame(p, id, f + header, static_cast<int>(size), at + static_cast<uint64_t>(header));
    at = frame_end;
  }
  *resume = static_cast<int>(tag_end - w.base());
  return TagEnd::kAtEnd;
}

// The search for two frames of one stream from `start`: the first one's offset, -1 when the
// file ends first or a wait runs out, or -2 with `start` at an "ID3" that begins another tag.
int searchSync(LocalMp3Player *p, Window &w, int *start) {
  int added = 0;
  for (int i = *start;;) {
    for (; i + 4 < w.length(); ++i) {
      const uint32_t word = bigEndian(w.at(i), 4);
      if (local_mp3_header_is_valid(word) == 0) {
        p->reference_header = word;
        const int body = local_mp3_parse_frame_header(static_cast<uint16_t>(word & 0xFFFF), w.at(i)[1], nullptr, nullptr);
        if (i + body + 8 > w.length()) {
          if (!w.refill(i, &added)) return -1;
          i = 0;
          if (body + 8 > w.length()) continue;  // the file ends inside this frame
        }
        const uint32_t next = bigEndian(w.at(i + body + 4), 4);
        if (local_mp3_header_is_valid(next) == 0 &&
            (next & LOCAL_MP3_SAME_STREAM_MASK) == (word & LOCAL_MP3_SAME_STREAM_MASK))
          return i;
      } else if (std::memcmp(w.at(i), "ID3", 3) == 0) {
        if (!w.refill(i, &added)) return -1;
        *start = 0;
        return -2;
      }
    }
    // No sync in the window: keep its last bytes, which may begin a header, and read on.
    if (!w.refill(std::max(0, w.length() - 4), &added) || added == 0) return -1;
    i = 0;
  }
}

}  // namespace

extern "C" int BMedia_id3v2_parse_header(const uint8_t *bytes, int length, int *version, uint32_t *tag_size) {
  if (!bytes || length < 10 || std::memcmp(bytes, "ID3", 3) != 0) {
    BMEDIA_LOG("%s id3v2 parse header error!\n", kTag);
    return -1;
  }
  const int v = bytes[3] | (bytes[4] << 8);
  const uint8_t flags = bytes[5];
  BMEDIA_LOG("%s id3v2 version %d flags 0x%02x (unsync %d, extended %d, experimental %d, footer %d)\n", kTag, v,
             flags, !!(flags & 0x80), !!(flags & 0x40), !!(flags & 0x20), !!(flags & 0x10));
  const bool plain = (bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80;
  if (version) *version = v;
  if (tag_size) *tag_size = plain ? bigEndian(bytes + 6, 4) : syncsafe(bytes + 6);
  return 0;
}

extern "C" int local_mp3_probe_parse_id3v2(LocalMp3Player *p, uint8_t *window, int *window_length) {
  if (!p || !window || !window_length) return -1;
  Window w(p, window, std::clamp(*window_length, 0, kMp3ReadBuffer));
  int added = 0;
  int start = 0;  // in the window: the next tag's header
  int result = -1;
  for (;;) {
    if (w.length() - start < 10) {
      if (!w.refill(start, &added)) break;
      start = 0;
    }
    int resume = 0;
    const TagEnd end = walkTag(p, w, start, &resume);
    if (end == TagEnd::kFail) break;
    if (end == TagEnd::kAtEnd) {
      // The first audio frame is taken to follow the tag at once, unless another tag does.
      if (w.length() - resume < 10) {
        if (!w.refill(resume, &added)) break;
        resume = 0;
      }
      if (w.length() - resume >= 5 && local_mp3_is_id3v2(w.at(resume)) == 0) {
        start = resume;
        continue;
      }
      result = resume;
      break;
    }
    start = resume;
    result = searchSync(p, w, &start);
    if (result != -2) break;
    result = -1;
  }
  *window_length = w.length();
  if (result < 0) {
    BMEDIA_LOG("%s local_mp3_probe_parse_id3v2 error!\n", kTag);
    return -1;
  }
  p->info.audio[0].cover_count = static_cast<uint8_t>(p->picture_count);
  BMEDIA_LOG("%s local_mp3_probe_parse_id3v2 pos = %d!\n", kTag, result);
  return result;
}
