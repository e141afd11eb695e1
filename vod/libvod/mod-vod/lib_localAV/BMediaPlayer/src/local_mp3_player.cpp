// The MP3 format player: the probe, create with its analysis of the stream's start (frame,
// ID3v2 tag or RIFF/WAVE), the frame count and index, block delivery in compressed and in
// software decoding mode, the three seeks and the attached pictures.
#include "local_mp3_player.h"

#include "bmedia.h"
#include "bmedia_es.h"
#include "bmedia_log.h"
#include "datastream.h"
#include "local_audio_frames.h"
#include "local_mp3_internal.h"
#include "local_player_file.h"
#include "sdk_os.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

using localaudio::fromWords;
using localaudio::slotOf;
using localaudio::toWords;

constexpr const char *kTag = "[VOD][AVPLAYER][MP3]";
constexpr int kProbeBytes = 65536;
// One read of this size serves a whole block of a source that isRead locally, so it has to cover
// kSoftFrames frames. A Layer III frame of 320 kbit/s at 32 kHz takes 144 * 320000 / 32000 = 1440
// bytes, four of them 5760, which leaves ample room.
constexpr int kLocalBlockRead = 12288;
constexpr int kDecoderTail = 512;     // bytes behind the frames the decoder reads ahead
constexpr int kSoftFrames = 4;
constexpr int kCreateWaitMs = 30000;
constexpr int kPollMs = 2;
constexpr int kIframeWindow = 3072;
constexpr int kMinCachedBeforePlay = 4096;
constexpr int kPlatformBrcm = 256;
constexpr uint16_t kCodecMp3 = 3;
constexpr uint16_t kCodecPcm = 10;
constexpr int kBlockTag = 26;
constexpr uint32_t kNoTime = 0xFFFFFFFFu;
// Rounded up to a multiple of 16, so the first buffer behind the record starts at a 16-byte step
// from the block's start: a record of 200 bytes would take 208.
constexpr size_t kRecordBytes = (sizeof(LocalMp3Player) + 15) & ~size_t{15};
constexpr int kIndexEntryBytes = sizeof(localaudio::FrameIndexEntry);

// The installed decoder glue; decode == null means absent.
LocalMp3DecoderGlue g_glue{};
// Tested by create before it calls open, so a software-decoding player is refused early when no
// usable glue is installed.
std::atomic<bool> g_glue_present{false};

LocalMp3Player *self(void *handle) { return static_cast<LocalMp3Player *>(handle); }
uint32_t bigEndian32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void seekFile(const LocalMp3Player &me, uint64_t position) { localaudio::seekFile(me.file, position); }
int readSome(const LocalMp3Player &me, uint8_t *out, int count) { return localaudio::readSome(me.file, out, count); }
int32_t cachedBytes(const LocalMp3Player &me) { return localaudio::cachedBytes(me.file); }
bool downloadEnded(const LocalMp3Player &me) { return localaudio::downloadEnded(me.file); }
// Rests on the order of the LOCAL_URL_ values: HTTP and the kinds above it count as network. For
// these, block delivery reads from where the file stands instead of seeking first, so the other
// methods must leave the file at the right place.
bool isNetwork(const LocalMp3Player &me) { return me.url_kind >= LOCAL_URL_HTTP; }

// The frame body length of a valid header word (0 for an invalid one) and its samples.
int bodyOf(uint32_t word, int *samples = nullptr) {
  if (local_mp3_header_is_valid(word) != 0) return 0;
  // The top byte of the word is not passed on, as the validity test has already seen it. The
  // result leaves out the 4 header bytes, which is why callers add 4 to reach the next frame.
  return local_mp3_parse_frame_header(static_cast<uint16_t>(word & 0xFFFF), static_cast<uint8_t>(word >> 16), nullptr,
                                      samples);
}
bool sameStream(uint32_t a, uint32_t b) { return (a & LOCAL_MP3_SAME_STREAM_MASK) == (b & LOCAL_MP3_SAME_STREAM_MASK); }
// The first offset of bytes[0, length) whose word is a valid header of the reference's stream.
int findReference(uint32_t reference, const uint8_t *bytes, int length) {
  // Goes byte by byte, since a header may begin at any offset after a loss of sync. Fewer than 4
  // bytes give -1. A match is one header only: callers that need certainty also test the word
  // behind that frame.
  for (int i = 0; i + 4 <= length; ++i) {
    const uint32_t w = bigEndian32(bytes + i);
    if (sameStream(w, reference) && local_mp3_header_is_valid(w) == 0) return i;
  }
  return -1;
}

// Samples and rate of the header word decoded last, for the VBR time stamps.
uint64_t frameTimeMs(const LocalMp3Player &me, uint64_t frames) {
  Mp3FrameHeaderInfo h{};
  int samples = me.samples_per_frame;
  uint32_t rate = me.sample_rate;
  // In a VBR stream the rate and samples come from the frame decoded last; before any frame was
  // delivered, or when its header gives no body, the rate of the first frame serves.
  if (me.last_header && local_mp3_parse_frame_header(static_cast<uint16_t>(me.last_header & 0xFFFF),
                                                     static_cast<uint8_t>(me.last_header >> 16), &h, &samples) > 0)
    rate = h.sample_rate;
  // 100 frames of 1152 samples at 44100 Hz give 100 * 1000 * 1152 / 44100 = 2612 ms. The product
  // is formed in 64 bits, so long streams do not wrap, and a rate of 0 gives time 0 instead of a
  // division by zero.
  return rate ? frames * 1000u * static_cast<uint64_t>(samples) / rate : 0;
}

// Counts the frames from the position to the end of the file into the index (headers only).
void calFrames(LocalMp3Player &me) {
  // The scan uses the position as its cursor and the read buffer as its window. The position is
  // put back at the end, but the buffer's old content is lost and the file stands elsewhere, so
  // callers must be done with pointers into the buffer and seek before they read.
  const uint64_t saved = me.position;
  BMEDIA_LOG("%s[CalFrames] startfrom %u\n", kTag, static_cast<unsigned>(me.position));
  uint8_t *buf = me.read_buffer;
  int held = 0, at = 0;
  uint32_t frame = 0;
  me.index_count = 0;
  me.index_step = 0;
  for (;;) {
    if (held - at < 4) {
      // The position is the file offset of buf[at], so a refill begins with the bytes not yet
      // examined, and a header split between two reads is seen whole.
      seekFile(me, me.position);
      held = readSome(me, buf, kMp3ReadBuffer);
      at = 0;
    }
    if (held - at <= 4) break;
    const uint32_t word = bigEndian32(buf + at);
    if (local_mp3_header_is_valid(word) != 0) {
      // Both cursors move by one byte: junk between frames is passed over until a valid header
      // turns up, and the offset stored in the index stays exact.
      ++at, ++me.position;
      continue;
    }
    const int body = bodyOf(word);
    if (body <= 0) {
      BMEDIA_LOG("[VOD][LOCAL][AVPLAYER][MP3] framelen==0 Error happened\n");
      ++at, ++me.position;
      continue;
    }
    const int size = body + 4;
    // The step is fixed once, from the file length, the first frame's size and the room in the
    // index, and has to be known before the first indexDue test.
    if (frame == 0) me.index_step = localaudio::indexStep(me.file_length, size, me.index_capacity);
    const bool due = localaudio::indexDue(frame, me.index_step);
    // A full index does not stop the scan: the remaining frames still count towards the total,
    // which the playing time is computed from.
    if (due && me.index_count < me.index_capacity) {
      me.index[me.index_count++] = {frame, toWords(me.position)};
    } else if (due) {
      BMEDIA_LOG("%sIdx Buff Not Enough \n", kTag);
    }
    ++frame;
    at += size;
    // Moves by the full frame even when its body is not in the buffer. With 92160 bytes held and a
    // 418-byte frame at 92000, the offset 92418 is cut to 92160, which forces a refill, and the
    // seek lands on the next header.
    me.position += static_cast<uint64_t>(size);
    if (at > held) held = at;  // the frame ran past the bytes held: read on behind it
  }
  // Replaces a total taken from a Xing header, so a counted file goes by the frames found. A count
  // of 0 leaves frames_counted at 0, which lets create try once more.
  me.total_frames = frame;
  me.frames_counted = static_cast<int>(frame);
  me.position = saved;
  BMEDIA_LOG("%sFrame Cal Finished total=%d\n", kTag, static_cast<int>(frame));
}

// The frames delivered before a position, estimated from the average frame size, so that the
// time stamps of a VBR stream go on from a seek that did not go through the index.
void estimateFrameCounter(LocalMp3Player &me) {
  uint64_t average = static_cast<uint64_t>(me.first_frame_size);
  // With 4180000 bytes of audio in 10000 frames the average is 418, so 836000 bytes delivered
  // stand for frame 2000. Without a total the first frame's size is used. Callers must set
  // bytes_delivered first, since the estimate is made from it.
  if (me.total_frames && me.file_length > me.data_start) average = (me.file_length - me.data_start) / me.total_frames;
  me.frame_counter = average ? static_cast<int32_t>(me.bytes_delivered / average) : 0;
}

// The stream facts of the frame at bytes[0, length): the frame check, the reference header and
// the Xing test.
void takeFirstFrame(LocalMp3Player &me, const uint8_t *bytes, int length) {
  // Passing the player makes the check store the first frame's facts in the record; with a null
  // player, as in the probe, the same call is a mere test.
  local_mp3_check_frame_header(&me, bytes, length);
  me.reference_header = bigEndian32(bytes);
  // Offset 36 is the 4-byte header plus the 32 bytes of side information of an MPEG-1 stereo
  // frame. The flags follow at 40 and the frame count at 44, hence the 48 bytes needed. Bit 0 of
  // the flags tells whether the count is there at all.
  if (length >= 48 && std::memcmp(bytes + 36, "Xing", 4) == 0) {
    me.xing = 1;
    if (bigEndian32(bytes + 40) & 1) {
      me.total_frames = bigEndian32(bytes + 44);
      BMEDIA_LOG("%s A VBR Audio With Frame Total Info\n", kTag);
    }
  }
}

// Whether to count now, to seek in proportion, or neither (network sources).
void countingRule(LocalMp3Player &me, int info_flag) {
  // A caller that asks for file information does not play, so the scan of the whole file is
  // spared; create then takes the duration from the bit rate, or from the Xing total.
  if (info_flag == LOCAL_INFO_FLAG_FILE_INFO) return;
  if (!isNetwork(me) && me.file_length < LOCAL_MP3_INDEX_LIMIT) {
    calFrames(me);
  } else if (me.url_kind == LOCAL_URL_FILE) {
    // From here on seekto works without an index, and create derives the duration from the bit
    // rate, because no frame total was counted.
    me.proportional = 1;
    BMEDIA_LOG("[VOD][LOCAL][AVPLAYER][MP3] mp3 is too large,Skip Cal All Frame \n");
  } else {
    // A source of another kind that is neither network nor LOCAL_URL_FILE also comes here when it
    // is too long; create counts its frames afterwards.
    BMEDIA_LOG("%s For Network Download ,Skip Cal All Frame\n", kTag);
  }
}

// Tells analyse how to go on: kFrame ends it with success, kFail ends it with failure, and kMore
// makes it read the next piece of the file.
enum class Found { kFrame, kMore, kFail };

// The first valid header at or behind window offset `from` after a tag walk; the window holds
// `length` bytes from player.base.
Found frameBehindTags(LocalMp3Player &me, int from, int length, int info_flag) {
  const uint8_t *w = me.read_buffer;
  // A negative offset is taken as 0. The scan needs 4 bytes per header, so a window shorter than
  // that gives kMore.
  for (int i = std::max(from, 0); i + 4 <= length; ++i) {
    if (local_mp3_header_is_valid(bigEndian32(w + i)) != 0) continue;
    me.position = fromWords(me.base) + static_cast<uint64_t>(i);
    BMEDIA_LOG("%s Sync Pos = %u \n", kTag, static_cast<unsigned>(me.position));
    // Must come before the counting rule: w points into the read buffer, which calFrames fills
    // anew.
    takeFirstFrame(me, w + i, length - i);
    countingRule(me, info_flag);
    return Found::kFrame;
  }
  return Found::kMore;
}

// The tag walk over the window that starts at buffer offset `start` of `length` bytes read
// from file offset `chunk`; the window is moved to the front of the read buffer first.
Found walkTags(LocalMp3Player &me, int start, int length, uint64_t chunk, int info_flag, const char *failure) {
  // Here length counts from the front of the buffer, not from start, so length - start bytes
  // remain. Source and target may overlap, which memmove allows and memcpy does not.
  std::memmove(me.read_buffer, me.read_buffer + start, static_cast<size_t>(length - start));
  int window = length - start;
  // Set before the walk, which reads the base to place the window in the file and changes it when
  // it moves on. With chunk 0 and start 120 the window begins at file offset 120.
  me.base = toWords(chunk + static_cast<uint64_t>(start));
  const int at = local_mp3_probe_parse_id3v2(&me, me.read_buffer, &window);
  // Kept for analyse: when no frame is found, base plus this length is where the next read starts.
  me.window_length = window;
  if (at < 0) {
    BMEDIA_LOG("%s", failure);
    return Found::kFail;
  }
  return frameBehindTags(me, at, window, info_flag);
}

// The analysis of create: reads the file from its start until the first frame is known.
bool analyse(LocalMp3Player &me, int real_start, int info_flag, int64_t started) {
  uint64_t chunk = 0;  // file offset of the read buffer's first byte
  bool first = true;
  for (;;) {
    // The limit runs from the start of create, not from this call, and is tested on each pass, so
    // a stalled download ends the wait below.
    if (sdk_time_getMs() - started > kCreateWaitMs) {
      BMEDIA_LOG("%s create time out\n", kTag);
      return false;
    }
    // Waits until a full read buffer is cached, so the tests below do not judge a fragment. A
    // finished download goes on with what there is; otherwise a file shorter than the buffer would
    // wait until the time-out.
    if (me.url_kind >= LOCAL_URL_CACHE && cachedBytes(me) < kMp3ReadBuffer && !downloadEnded(me)) {
      BMEDIA_LOG("%s data not enough for analysze,waiting\n", kTag);
      sdk_os_sleep(kPollMs);
      continue;
    }
    seekFile(me, chunk);
    const int n = readSome(me, me.read_buffer, kMp3ReadBuffer);
    if (n <= 0) return false;
    int s = 0;
    while (s < n && me.read_buffer[s] == 0) ++s;
    // The probe counted its offset from the first non-zero byte, so it is added after the zeros
    // are skipped, and in the first pass only: with 100 zeros and an offset of 20, the analysis
    // starts at 120. Later passes start at other file offsets, where the value has no meaning.
    if (first) s += real_start;
    first = false;
    if (s >= n) return false;
    me.start_offset = chunk + static_cast<uint64_t>(s);
    me.position = me.start_offset;
    const uint8_t *p = me.read_buffer + s;
    const int left = n - s;
    Found found = Found::kMore;
    int data_offset = 0, type = 0;
    // The null player makes this a test without side effects; the facts are stored by
    // takeFirstFrame once the bytes are known to start a frame.
    if (local_mp3_check_frame_header(nullptr, p, left) == 0) {
      takeFirstFrame(me, p, left);
      countingRule(me, info_flag);
      found = Found::kFrame;
    } else if (left >= 5 && local_mp3_is_id3v2(p) == 0) {
      found = walkTags(me, s, n, chunk, info_flag, "[VOD][AVPLAYER][MP3] probe id3 failed \n");
    } else if (local_mp3_riff_check(nullptr, p, left, &data_offset, &type) == 0) {
      me.start_offset += static_cast<uint64_t>(data_offset);
      // Type 2 means that the data part is handed to the tag walk, type 1 that it is taken to
      // begin with a frame at once. The start moves to the data part in both cases.
      if (type == 2) {
        found = walkTags(me, s + data_offset, n, chunk, info_flag,
                         "[VOD][AVPLAYER][MP3] Probe Id3 info for riffmp3 failed \n");
      } else if (type == 1) {
        me.position = me.start_offset;
        takeFirstFrame(me, p + data_offset, left - data_offset);
        countingRule(me, info_flag);
        found = Found::kFrame;
      } else {
        BMEDIA_LOG("%s Mp3 Type not know for riff mp3 \n", kTag);
        return false;
      }
    }
    if (found == Found::kFrame) return true;
    if (found == Found::kFail) return false;
    // Read on behind the bytes examined: behind the tag walk's window, or behind this read.
    chunk = me.window_length > 0 ? fromWords(me.base) + static_cast<uint64_t>(me.window_length)
                                 : chunk + static_cast<uint64_t>(n);
    // Cleared so that a later pass without a tag walk goes on from its own chunk and not from an
    // old window.
    me.window_length = 0;
  }
}

// Besides returning null it raises the flag that ioctl hands out for LOCAL_IOCTL_WANT_EMPTY_VIDEO;
// the index branch of seekto and seek_iframe_pos take it back to 0.
LocalMediaBlock *noBlock(LocalMp3Player &me) {
  me.no_data = 1;
  return nullptr;
}

// A network frame whose header is at data[0]: reads its body behind it. 1 when whole, 0 when
// it has to wait (nothing moved), -1 when it arrived short (kept pending), 2 at the file end.
int readNetworkFrame(LocalMp3Player &me, uint8_t *data, int body) {
  // Asked before the cached count: once the download has ended the count no longer grows, so the
  // comparison below with the bytes read is made against a final number.
  const bool ended = downloadEnded(me);
  const int32_t cached = cachedBytes(me);
  if (!ended && cached < body) {
    BMEDIA_LOG("%s,ins_id:%d,buffer not enough for this frame,waiting for enough data!\n", kTag, me.ins_id);
    return 0;
  }
  const int got = readSome(me, data + 4, body);
  if (ended && got == cached && got < body) {
    BMEDIA_LOG("%s,ins_id:%d,reach the file end,perhaps there have id3v1,break!\n", kTag, me.ins_id);
    return 2;
  }
  if (got < body) {
    // The header goes along with the part of the body that came. For a body of 414 bytes of which
    // 200 arrived, 204 are held and 418 needed, and the next call asks for the missing 214.
    std::memcpy(me.pending_buffer, data, static_cast<size_t>(got + 4));
    me.pending_needed = body + 4;
    me.pending_held = got + 4;
    return -1;
  }
  return 1;
}

// Collects the frames of one block at the position into the block's data; the block's size
// (0 for no block) and its frame count.
int collectFrames(LocalMp3Player &me, uint8_t *data, int wanted, int *frames_out) {
  int size = 0, frames = 0, held = 0;
  *frames_out = 0;
  if (me.pending_held > 0) {
    // A network frame whose body came short: its missing bytes first.
    const int missing = me.pending_needed - me.pending_held;
    // Reads from where the file stands, right behind the bytes held, so there is no seek here.
    // Seekto, reset and seekto_buffered drop the pending counts when they move the file.
    const int got = readSome(me, me.pending_buffer + me.pending_held, missing);
    me.pending_held += got;
    if (got < missing) {
      BMEDIA_LOG("%s[local_mp3_player_block_getdata][time:%u],ins_id:%d, not finished\n", kTag,
                 static_cast<unsigned>(sdk_time_getMs()), me.ins_id);
      return 0;
    }
    std::memcpy(data, me.pending_buffer, static_cast<size_t>(me.pending_needed));
    me.last_header = bigEndian32(data);
    size = me.pending_needed;
    frames = 1;
    // The next header is fetched only if the block wants another frame; otherwise held equals size
    // and the file stays right behind this frame.
    held = size + (frames < wanted ? readSome(me, data + size, 4) : 0);
  } else if (!isNetwork(me)) {
    // One read covers the block, and the loop below walks through it. The file then stands
    // somewhere behind the block, which is harmless because each call seeks to the position first.
    seekFile(me, me.position);
    held = readSome(me, data, kLocalBlockRead);
  } else {
    // Only the header is read at first: its body length decides how much must have arrived before
    // the body is touched.
    held = readSome(me, data, 4);
    if (held < 4) {
      // Fewer than 4 bytes came; the file goes back so that the next call reads the header from
      // its first byte.
      seekFile(me, me.position);
      held = 0;
    }
  }
  if (held <= 0) {
    BMEDIA_LOG("%s[local_mp3_player_block_getdata],ins_id:%d,read data failed\n", kTag, me.ins_id);
    return 0;
  }
  while (frames < wanted) {
    if (held - size < 4) break;  // the data ends here
    const uint32_t word = bigEndian32(data + size);
    // A valid header is not enough: it must also agree with the reference header, since stray data
    // can look like a header of some other stream.
    if (me.reference_header && (!sameStream(word, me.reference_header) || local_mp3_header_is_valid(word) != 0)) {
      if (frames > 0) break;  // the frames collected go out; the next call meets the loss
      BMEDIA_LOG("%s,ins_id:%d,wrong sync begin find...!\n", kTag, me.ins_id);
      int searched = held;
      // With the 4 header bytes already held, this makes a search window of up to 4096 bytes.
      if (isNetwork(me)) searched += readSome(me, data + held, 4092);
      // Starts one byte on, because the word at data[0] has just failed. The 1 is added back
      // below: a match at data + 7 is found as 6 and moves the position by 7.
      const int at = findReference(me.reference_header, data + 1, searched - 1);
      if (at >= 0) {
        me.position += static_cast<uint64_t>(at + 1);
        BMEDIA_LOG("%s[local_mp3_player_block_getdata],ins_id:%d,find sync OK!\n", kTag, me.ins_id);
      } else {
        // The last 3 bytes may be the start of a header, so they are searched again: 4096 bytes
        // without a match move the position by 4093. At least 1 byte is passed, so the search
        // cannot stall.
        me.position += static_cast<uint64_t>(std::max(1, searched - 3));
        BMEDIA_LOG("%s[local_mp3_player_block_getdata],ins_id:%d,no sync this time,again!\n", kTag, me.ins_id);
      }
      seekFile(me, me.position);
      return 0;
    }
    const int body = bodyOf(word);
    if (body <= 0) {
      BMEDIA_LOG("%s,ins_id:%d,frame_len == 0!\n", kTag, me.ins_id);
      if (frames > 0) break;
      if (isNetwork(me)) seekFile(me, me.position);
      return 0;
    }
    if (!isNetwork(me)) {
      // The whole frame must lie in the bytes read; a frame cut by the file's end is not given.
      if (size + body + 4 > held) break;
    } else {
      const int r = readNetworkFrame(me, data + size, body);
      if (r == 2) {
        if (frames == 0) {
          // Nothing but a cut frame is left: the position goes to the end, where play ends.
          BMediaU64 end{};
          local_player_file_ioctl(me.file, TAVRIX_FILE_GET_POS, &end);
          // The larger value is taken, so the position does not go backwards.
          me.position = std::max(me.position, fromWords(end));
          return 0;
        }
        break;
      }
      if (r != 1) {
        // Nothing of a frame that has not arrived goes to the decoder. A first frame that came
        // short waits in the pending buffer; behind collected frames, everything is read again
        // from the position next time.
        if (frames > 0 || r == 0) {
          me.pending_held = me.pending_needed = 0;
          // The header, and perhaps part of a body, has been read from the file but not delivered.
          // The position still marks the block's start, so seeking there makes the next call
          // collect the same frames again.
          seekFile(me, me.position);
        } else {
          BMEDIA_LOG("%s[local_mp3_player_block_getdata][time:%u],ins_id:%d, not finished\n", kTag,
                     static_cast<unsigned>(sdk_time_getMs()), me.ins_id);
        }
        return 0;
      }
    }
    // Remembered for frameTimeMs, which is asked for the block's time once the frames are
    // collected.
    me.last_header = word;
    size += body + 4;
    ++frames;
    // The loop test above needs 4 bytes behind size. If fewer come, the loop ends and the frames
    // collected so far go out.
    if (isNetwork(me) && frames < wanted) held = size + readSome(me, data + size, 4);
  }
  if (frames == 0) {
    if (isNetwork(me)) seekFile(me, me.position);
    return 0;
  }
  *frames_out = frames;
  return size;
}

}  // namespace

extern "C" {

void local_mp3_player_set_decoder_glue(const LocalMp3DecoderGlue *glue) {
  // The flag is down while the table is replaced and comes up only when open and decode are both
  // set; finish may be null, as destroy tests for it. A null glue removes the decoder. All players
  // share this one table and use what is installed at the moment of each call.
  g_glue_present.store(false);
  g_glue = glue ? *glue : LocalMp3DecoderGlue{};
  g_glue_present.store(glue && glue->open && glue->decode);
}

// Leaves its result in the first 4 bytes of the work block, where create picks it up, so both must
// be given the same block with nothing written to it in between.
int local_mp3_player_probe(void *file, void *work, uint32_t work_size) {
  BMEDIA_LOG("%s Probe Begin For MP3 Decoder \n", kTag);
  const int slot = slotOf(file);
  auto *buf = static_cast<uint8_t *>(work);
  if (!buf || work_size < 4) return -1;
  BMediaU64 zero{};
  local_player_file_ioctl(slot, TAVRIX_FILE_SEEK_SET, &zero);
  const int want = static_cast<int>(std::min<uint32_t>(work_size, kProbeBytes));
  int n = 0;
  // A read may give less than asked, so it is repeated until the window is full or nothing more
  // comes. An empty file leaves n at 0 and fails below.
  while (n < want) {
    const int r = local_player_file_read(slot, buf + n, want - n);
    if (r <= 0) break;
    n += r;
  }
  int s = 0;
  while (s < n && buf[s] == 0) ++s;
  auto startsMp3 = [&](int at) {
    const int left = n - at;
    return local_mp3_check_frame_header(nullptr, buf + at, left) == 0 || (left >= 5 && local_mp3_is_id3v2(buf + at) == 0) ||
           local_mp3_riff_check(nullptr, buf + at, left, nullptr, nullptr) == 0;
  };
  int real_start = -1;
  if (s < n) {
    if (startsMp3(s)) {
      real_start = 0;
      BMEDIA_LOG("%s Probe OK,It is a MP3 file\n", kTag);
    } else {
      int r = 0;
      // The sync offset alone is not trusted: the bytes there must pass the same tests as a proper
      // start. The offset counts from s, so 100 zeros and 20 stray bytes store 20, not 120.
      if (local_mp3_find_sync(buf + s, n - s, &r) == 0 && startsMp3(s + r)) {
        real_start = r;
        BMEDIA_LOG("%s Probe OK,It is a MP3 file,real_start = %d\n", kTag, r);
      }
    }
  }
  if (real_start < 0) {
    BMEDIA_LOG("%s Probe Failed,It isn't a MP3 file\n", kTag);
    return -1;
  }
  const int32_t value = real_start;
  std::memcpy(buf, &value, sizeof value);
  return 0;
}

// Places the record and all its buffers in the caller's work block; nothing is allocated here, so
// the block must outlive the player and stays the caller's to release.
void *local_mp3_player_create(void *file, void *work, uint32_t work_size, int info_flag) {
  const int64_t started = sdk_time_getMs();
  if (!work || work_size < 4) return nullptr;
  int32_t real_start = 0;
  // Has to be fetched before the block is cleared below.
  std::memcpy(&real_start, work, sizeof real_start);
  // The probe leaves a start inside its 64 KiB; anything else is not its value.
  if (real_start < 0 || real_start >= kProbeBytes) real_start = 0;
  // Other than for LOCAL_INFO_FLAG_FILE_INFO, compressed delivery needs bit 0x100 set and a low
  // byte of 0. So 0x100 gives compressed blocks, while 0 and 0x101 give software decoding.
  const bool soft = info_flag != LOCAL_INFO_FLAG_FILE_INFO && ((info_flag & 0xFF) != 0 || (info_flag & 0x100) == 0);
  // This sum must match the take calls below piece by piece. A buffer added in one place only
  // would shift the index or overstate its capacity.
  const size_t fixed = kRecordBytes + LOCAL_MP3_READ_BUFFER + LOCAL_MP3_PENDING_BUFFER + LOCAL_MP3_BLOCK_BUFFER +
                       LOCAL_MP3_PICTURE_BUFFER + (soft ? LOCAL_MP3_BLOCK_BUFFER + LOCAL_MP3_DECODER_MEMORY : 0);
  // A block too small for one index entry is refused rather than run without an index.
  if (work_size < fixed + kIndexEntryBytes) {
    BMEDIA_LOG("%s[local_mp3_player_create] memory block %u too small\n", kTag, work_size);
    BMEDIA_LOG("%s[local_mp3_player_create] create failed\n", kTag);
    return nullptr;
  }
  BMEDIA_LOG(soft ? "%s[local_mp3_player_create] will use soft decoder\n"
                  : "%s[local_mp3_player_create] will use hardware decoder\n",
             kTag);
  if (soft && !g_glue_present.load()) {
    BMEDIA_LOG("%s[local_mp3_player_create] soft mp3 decoder absent\n", kTag);
    BMEDIA_LOG("%s[local_mp3_player_create] create failed\n", kTag);
    return nullptr;
  }
  std::memset(work, 0, work_size);
  auto *me = new (work) LocalMp3Player();
  uint8_t *at = static_cast<uint8_t *>(work) + kRecordBytes;
  auto take = [&at](size_t bytes) {
    uint8_t *p = at;
    at += bytes;
    return p;
  };
  me->read_buffer = take(LOCAL_MP3_READ_BUFFER);
  me->pending_buffer = take(LOCAL_MP3_PENDING_BUFFER);
  me->block = reinterpret_cast<LocalMediaBlock *>(take(LOCAL_MP3_BLOCK_BUFFER));
  if (soft) me->decoder_input = reinterpret_cast<LocalMediaBlock *>(take(LOCAL_MP3_BLOCK_BUFFER));
  me->picture_buffer = take(LOCAL_MP3_PICTURE_BUFFER);
  if (soft) me->decoder_memory = take(LOCAL_MP3_DECODER_MEMORY);
  // The index gets all that is left, so a larger work block allows more entries. The size test
  // above guarantees at least one.
  me->index = reinterpret_cast<localaudio::FrameIndexEntry *>(at);
  me->index_capacity = static_cast<int>((work_size - fixed) / kIndexEntryBytes);
  me->soft_decoding = soft ? 1 : 0;
  me->file = slotOf(file);
  if (soft) {
    // Opened before the file is analysed, so later failures must go through destroy to finish it.
    // If open itself fails there is nothing to finish.
    me->decoder = g_glue.open(me->decoder_memory);
    if (!me->decoder) {
      BMEDIA_LOG("%s[local_mp3_player_create] create failed\n", kTag);
      return nullptr;
    }
    BMEDIA_LOG("%s create soft mp3 decoder ok!\n", kTag);
  }
  auto fail = [me]() -> void * {
    local_mp3_player_destroy(me);
    BMEDIA_LOG("%s[local_mp3_player_create] create failed\n", kTag);
    return nullptr;
  };
  LocalAvInfo &info = me->info;
  info.audio_type = soft ? kCodecPcm : kCodecMp3;
  info.video_type = 0;
  info.push_mode = 4;
  me->platform = BMedia_get_platform_type();
  me->url_kind = local_player_file_get_type(me->file);
  // Needed before the analysis, where the counting rule and the index step depend on it.
  me->file_length = localaudio::fileLength(me->file, me->url_kind);
  seekFile(*me, 0);
  if (!analyse(*me, real_start, info_flag, started)) return fail();

  // Catches local sources that the analysis left without a count, for instance one over the index
  // limit whose kind is not LOCAL_URL_FILE. The position is the first frame, so the scan starts
  // there.
  if (info_flag != LOCAL_INFO_FLAG_FILE_INFO && !isNetwork(*me) && !me->frames_counted && !me->proportional) {
    BMEDIA_LOG("%s For Audio Seek Func,Cal All Frame Info Again \n", kTag);
    calFrames(*me);
  }
  me->data_start = me->position;
  me->frame_counter = 0;
  LocalAvAudio &track = info.audio[0];
  // Without a frame total the duration can only be worked out from the bit rate, which is exact
  // just for constant rates. A network stream goes this way even with a Xing header.
  const bool byBitrate =
      isNetwork(*me) || (info_flag == LOCAL_INFO_FLAG_FILE_INFO && !me->xing) || me->proportional;
  if (byBitrate) {
    if (track.bit_rate > 0 && me->file_length > me->data_start) {
      // The bit rate is in kbit/s: 4800000 bytes at 128 give 4800000 * 8 * 1000 / 128000 = 300000
      // ms. If rate or length is missing, the total stays 0, and seekto then moves nothing for
      // times above 0.
      me->total_time = static_cast<uint32_t>((me->file_length - me->data_start) * 8u * 1000u /
                                             (static_cast<uint64_t>(track.bit_rate) * 1000u));
    } else {
      BMEDIA_LOG("%s bitrate = 0\n", kTag);
    }
  } else {
    // The rate is the divisor of the duration below, so a stream without one is refused.
    if (me->sample_rate == 0) {
      BMEDIA_LOG("[VOD][LOCALAV] local_mp3_player_create:error:me->aud_sample_rate = 0\n");
      return fail();
    }
    if (me->total_frames == 0) {
      BMEDIA_LOG("%s Can not find valid data frame\n", kTag);
      local_mp3_player_destroy(me);
      return nullptr;
    }
    me->total_time = static_cast<uint32_t>(me->samples_per_frame * 1000 / me->sample_rate) * me->total_frames;
  }
  track.valid = 1;
  track.codec = info.audio_type;
  track.bits_per_sample = 16;
  BMedia_audio_codec_name(info.audio_type, track.codec_name);
  track.cover_count = static_cast<uint8_t>(me->picture_count);
  info.audio_num = 1;
  info.video.present = 0;
  info.file_size = toWords(me->file_length);
  info.duration = me->total_time;
  // The analysis and the frame count left the file somewhere else, and the first network block is
  // read from where the file stands.
  seekFile(*me, me->data_start);
  if (me->url_kind == LOCAL_URL_SOUNDEFFECT) local_player_file_ioctl(me->file, LOCAL_FILE_CLEAR, nullptr);
  BMEDIA_LOG("%s[local_mp3_player_create] filelength=%u total time = %d [time = %u]\n", kTag,
             static_cast<unsigned>(me->file_length), static_cast<int>(me->total_time),
             static_cast<unsigned>(sdk_time_getMs() - started));
  return me;
}

// Finishes the decoder and nothing else: the memory and the file slot are left to the caller.
// Null, a player without decoder and a second call are harmless, since the decoder is set to null
// here.
void local_mp3_player_destroy(void *handle) {
  LocalMp3Player *me = self(handle);
  if (!me || !me->decoder) return;
  if (g_glue.finish) g_glue.finish(me->decoder);
  me->decoder = nullptr;
  BMEDIA_LOG("%s,ins_id:%d,destroy soft mp3 decoder ok!\n", kTag, me->ins_id);
}

int local_mp3_player_setspeed(void *, int speed) {
  if (speed == 1)
    BMEDIA_LOG("%ssetspeed to  %d \n", kTag, speed);
  else
    BMEDIA_LOG("%sMp3 Audio do not support set speed \n", kTag);
  return -1;
}

int local_mp3_player_seekto(void *handle, uint32_t ms) {
  LocalMp3Player *me = self(handle);
  if (!me) return -1;
  // A time past the end counts as handled: 0 is returned and playback goes on where it was.
  if (ms > me->total_time) {
    BMEDIA_LOG("%s,ins_id:%d,Time Exceed totaltime\n", kTag, me->ins_id);
    return 0;
  }
  int result = 0;
  if (me->proportional) {
    // In proportion to the length, then on to the next frame of the stream.
    const uint64_t target = me->total_time ? me->file_length * ms / me->total_time : 0;
    me->pending_held = me->pending_needed = 0;
    seekFile(*me, target);
    const int n = readSome(*me, me->read_buffer, kMp3ReadBuffer);
    int o = findReference(me->reference_header, me->read_buffer, n);
    if (o >= 0) {
      const int body = bodyOf(bigEndian32(me->read_buffer + o));
      const int next = o + body + 4;
      // The match counts only if a valid header follows the frame within the bytes read. Otherwise
      // -1 is returned, though the position still moves to the match.
      if (body <= 0 || next + 4 > n || bodyOf(bigEndian32(me->read_buffer + next)) <= 0) {
        result = -1;
      } else {
        BMEDIA_LOG("%s seek iframe_pos ok!\n", kTag);
        me->header_pending = 1;
      }
    } else {
      // No header of the stream in the window: the position goes on by a whole buffer, and the
      // next block call searches from there.
      o = kMp3ReadBuffer;
    }
    me->position = target + static_cast<uint64_t>(o);
    // A small time can land in the tags before the audio, where the unsigned difference would
    // wrap, so it is held at 0.
    me->bytes_delivered = me->position > me->data_start ? me->position - me->data_start : 0;
    estimateFrameCounter(*me);
    std::memset(me->read_buffer, 0, kMp3ReadBuffer);
  } else {
    const int64_t k = localaudio::indexEntryFor(ms, me->sample_rate, me->samples_per_frame, me->index_step, me->index_count);
    if (k < 0) {
      BMEDIA_LOG("%s,ins_id:%d, MP3 Seek ,Search To End \n", kTag, me->ins_id);
      result = -1;
    } else {
      const auto &e = me->index[k];
      me->position = fromWords(e.offset);
      me->no_data = 0;
      me->bytes_delivered = me->position - me->data_start;
      // The index holds the exact frame number, so the time stamps after this seek need no
      // estimate.
      me->frame_counter = static_cast<int32_t>(e.frame);
      me->pending_held = me->pending_needed = 0;
    }
  }
  seekFile(*me, me->position);
  me->header_pending = 1;
  return result;
}

// Single stepping is not offered for this format; both directions give null.
LocalMediaBlock *local_mp3_player_iframe_getnext(void *, uint32_t) { return nullptr; }
LocalMediaBlock *local_mp3_player_iframe_getprev(void *, uint32_t) { return nullptr; }

// The block returned lies in the player's own memory and is overwritten by the next call, so the
// caller must use or copy it before that. Null means no data this time, and no_data is raised.
LocalMediaBlock *local_mp3_player_block_getdata(void *handle) {
  LocalMp3Player *me = self(handle);
  if (!me) return nullptr;
  LocalMediaBlock &b = *me->block;
  b = LocalMediaBlock{};
  b.data = reinterpret_cast<uint8_t *>(me->block) + LOCAL_MEDIA_BLOCK_DATA_OFFSET;
  // A seek or reset asks for a new WAV header ahead of the decoded samples. It goes out as a block
  // of its own without a time, and the position does not move. On other platforms the request is
  // just dropped.
  if (me->soft_decoding && me->header_pending) {
    me->header_pending = 0;
    if (me->platform == kPlatformBrcm) {
      b.length = static_cast<uint32_t>(BMedia_make_wav_header(b.data, &me->info));
      b.time = kNoTime;
      return &b;
    }
  }
  const int wanted = me->soft_decoding ? kSoftFrames : 1;
  int frames = 0;
  const int size = collectFrames(*me, b.data, wanted, &frames);
  if (size <= 0) return noBlock(*me);
  if (me->soft_decoding) {
    // The decoder reads ahead behind the frames: 512 bytes of the stream, zeros at its end.
    const int room = LOCAL_MP3_BLOCK_BUFFER - LOCAL_MEDIA_BLOCK_DATA_OFFSET;
    uint8_t *input = reinterpret_cast<uint8_t *>(me->decoder_input) + LOCAL_MEDIA_BLOCK_DATA_OFFSET;
    // The decoder needs input apart from its output: it writes the samples to b.data, where the
    // compressed frames lie now.
    std::memcpy(input, b.data, static_cast<size_t>(size));
    int tail = 0;
    if (isNetwork(*me)) {
      tail = readSome(*me, input + size, kDecoderTail);
      // The tail has not arrived yet, so the whole block is given back. No counter has moved so
      // far, and the next call collects the same frames again.
      if (tail < kDecoderTail && !downloadEnded(*me)) {
        seekFile(*me, me->position);
        me->pending_held = me->pending_needed = 0;
        return noBlock(*me);
      }
    } else {
      // The local read went up to 12288 bytes ahead, so the file must be brought back to the end
      // of the frames first.
      seekFile(*me, me->position + static_cast<uint64_t>(size));
      tail = readSome(*me, input + size, std::min(kDecoderTail, room - size));
    }
    // If 100 bytes are left in the stream, 412 zeros follow, and the decoder does not see remains
    // of an earlier block.
    std::memset(input + size + tail, 0, static_cast<size_t>(kDecoderTail - tail));
    me->decoder_input->length = static_cast<uint32_t>(size + kDecoderTail);
  }
  b.kind = 0;
  // Worked out before the counters move, so it is the time of the block's first frame. Without
  // Xing, bytes stand in for frames: 41700 bytes in frames of 417, with 1152 samples at 44100 Hz,
  // give 2612 ms.
  const uint64_t time = me->xing ? frameTimeMs(*me, static_cast<uint64_t>(me->frame_counter))
                        : me->sample_rate && me->first_frame_size
                            ? me->bytes_delivered * 1000u * static_cast<uint64_t>(me->samples_per_frame) / me->sample_rate /
                                  static_cast<uint64_t>(me->first_frame_size)
                            : 0;
  b.time = static_cast<uint32_t>(time);
  me->frame_counter += frames;
  me->position += static_cast<uint64_t>(size);
  me->bytes_delivered += static_cast<uint64_t>(size);
  me->pending_held = me->pending_needed = 0;
  b.key_frame = kBlockTag;
  b.length = static_cast<uint32_t>(size);
  // The decoder's tail was read past the block; the file returns to the next frame, where the next
  // network call starts reading.
  if (isNetwork(*me)) seekFile(*me, me->position);
  if (me->soft_decoding) {
    uint32_t out = 0;
    const uint8_t *input = reinterpret_cast<uint8_t *>(me->decoder_input) + LOCAL_MEDIA_BLOCK_DATA_OFFSET;
    // The position and counters are already past these frames, so when decoding fails the next
    // call goes on behind them instead of meeting the same data again.
    if (g_glue.decode(me->decoder, input, static_cast<int>(me->decoder_input->length), b.data, &out, kSoftFrames) == -1)
      return noBlock(*me);
    b.length = out;
  }
  BMEDIA_LOG("%s[local_mp3_player_block_getdata]ins_id:%d, block->size:%d,block->time:%d [time:%u]\n", kTag, me->ins_id,
             static_cast<int>(b.length), static_cast<int>(b.time), static_cast<unsigned>(sdk_time_getMs()));
  return &b;
}

int local_mp3_player_get_info(void *handle, LocalAvInfo *destination) {
  LocalMp3Player *me = self(handle);
  if (!me || !destination) return -1;
  *destination = me->info;
  return 0;
}

int local_mp3_player_ioctl(void *handle, int code, void *argument) {
  LocalMp3Player *me = self(handle);
  if (!me) return 0;
  switch (code) {
    case LOCAL_IOCTL_GET_COVER: {
      auto *req = static_cast<LocalMp3PictureRequest *>(argument);
      if (!req) return -1;
      std::memset(me->picture_buffer, 0, LOCAL_MP3_PICTURE_BUFFER);
      BMEDIA_LOG("%s[local_mp3_get_pic_src] index:%d,total:%d\n", kTag, req->index, me->picture_count);
      if (req->index < 0 || req->index >= me->picture_count) {
        BMEDIA_LOG("%s[local_mp3_get_pic_src] index >= me->picture.pic_total\n", kTag);
        return -1;
      }
      const LocalMp3Picture &pic = me->pictures[req->index];
      seekFile(*me, fromWords(pic.offset));
      // A picture larger than the buffer is cut to it, and a negative size becomes 0, which ends
      // in the read error below.
      const int got = readSome(*me, me->picture_buffer, std::clamp(pic.size, 0, LOCAL_MP3_PICTURE_BUFFER));
      req->size = got;
      if (got <= 0) {
        BMEDIA_LOG("%s[local_mp3_get_pic_src] read error!\n", kTag);
        return -1;
      }
      BMEDIA_LOG("%s[local_mp3_get_pic_src] pic_size:%d\n", kTag, got);
      // The stream is optional: without one the caller learns just the size.
      if (req->stream) DataStream_write(req->stream, me->picture_buffer, got);
      seekFile(*me, me->position);
      return 0;
    }
    case LOCAL_IOCTL_BUFFER_THRESHOLD:
      if (argument) *static_cast<int32_t *>(argument) = kMinCachedBeforePlay;
      break;
    case LOCAL_IOCTL_INSTANCE_ID:
      if (argument) me->ins_id = *static_cast<int32_t *>(argument);
      break;
    case LOCAL_IOCTL_WANT_EMPTY_VIDEO:
      if (argument) *static_cast<int32_t *>(argument) = me->no_data;
      break;
    default: break;
  }
  return 0;
}

// Returns to the first frame without a new analysis; the index, the stream facts and the duration
// stay as create left them.
int local_mp3_player_reset(void *handle) {
  LocalMp3Player *me = self(handle);
  if (!me) return 0;
  BMEDIA_LOG("%s reset call in\n", kTag);
  me->position = me->data_start;
  me->frame_counter = 0;
  me->bytes_delivered = 0;
  me->pending_held = me->pending_needed = 0;
  me->header_pending = 1;
  seekFile(*me, me->position);
  return 0;
}

int local_mp3_player_seekto_buffered(void *handle, uint32_t ms, int) {
  LocalMp3Player *me = self(handle);
  if (!me) return -1;
  // Unlike seekto, a time past the end is an error here and leaves the position alone.
  if (ms > me->total_time) {
    BMEDIA_LOG("%s,ins_id:%d,seekto_buffered time overflow %u\n", kTag, me->ins_id, ms);
    return -1;
  }
  if (ms == 0) BMEDIA_LOG("%s,ins_id:%d,seek to zero !\n", kTag, me->ins_id);
  // The target is an estimate and need not be the start of a frame; seek_iframe_pos, or the sync
  // search of the next block call, finds the frame.
  me->position = localaudio::bufferedTarget(me->data_start, me->file_length, ms, me->total_time);
  me->bytes_delivered = me->position - me->data_start;
  estimateFrameCounter(*me);
  BMEDIA_LOG("%s,ins_id:%d,seek to position %x %x !\n", kTag, me->ins_id, static_cast<unsigned>(me->position >> 32),
             static_cast<unsigned>(me->position));
  seekFile(*me, me->position);
  me->pending_held = me->pending_needed = 0;
  return 0;
}

// Moves the position on to the next confirmed frame header, looking through one window of 3072
// bytes per call. After -1 the caller can call again.
int local_mp3_player_seek_iframe_pos(void *handle) {
  LocalMp3Player *me = self(handle);
  if (!me) return -1;
  seekFile(*me, me->position);
  // Too little data has arrived: the position stays, so a later call tries the same window.
  if (cachedBytes(*me) < kIframeWindow) {
    BMEDIA_LOG("%s,ins_id:%d,Cached data not enough ...!\n", kTag, me->ins_id);
    return -1;
  }
  const int n = readSome(*me, me->read_buffer, kIframeWindow);
  const int o = findReference(me->reference_header, me->read_buffer, n);
  int result = -1;
  if (o >= 0) {
    const int body = bodyOf(bigEndian32(me->read_buffer + o));
    const int end = o + body + 4;
    // The header behind the found frame must also lie in the window and be valid. A match at 500
    // with a body of 414 is confirmed by the word at 918. Failing that, the whole window is passed
    // over.
    if (body <= 0 || end + 4 >= kIframeWindow || end + 4 > n || bodyOf(bigEndian32(me->read_buffer + end)) <= 0) {
      me->position += kIframeWindow;
      BMEDIA_LOG("%s,ins_id:%d,seek iframe_pos err change the current_Pos as well\n", kTag, me->ins_id);
      seekFile(*me, me->position);
      return -1;
    }
    BMEDIA_LOG("%s,ins_id:%d,seek iframe_pos ok!\n", kTag, me->ins_id);
    me->header_pending = 1;
    me->position += static_cast<uint64_t>(o);
    result = 0;
  } else {
    me->position += kIframeWindow;
  }
  me->bytes_delivered = me->position > me->data_start ? me->position - me->data_start : 0;
  estimateFrameCounter(*me);
  me->no_data = 0;
  std::memset(me->read_buffer, 0, kMp3ReadBuffer);
  seekFile(*me, me->position);
  BMEDIA_LOG("%s,ins_id:%d,seek iframe_pos current_Pos:%d!\n", kTag, me->ins_id, static_cast<int>(me->position));
  return result;
}

uint64_t local_mp3_player_position(void *handle) { return handle ? self(handle)->position : 0; }
uint64_t local_mp3_player_data_start(void *handle) { return handle ? self(handle)->data_start : 0; }
uint32_t local_mp3_player_total_frames(void *handle) { return handle ? self(handle)->total_frames : 0; }

const LocalFormatPlayer *local_mp3_player_ops(void) {
  // Built on the first call and shared by all players afterwards; C++ guarantees that this happens
  // once even with several threads. Entries not set here keep the zero value from the braces.
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_mp3_player_create;
    o.destroy = local_mp3_player_destroy;
    o.setspeed = local_mp3_player_setspeed;
    o.seekto = local_mp3_player_seekto;
    o.iframe_getnext = local_mp3_player_iframe_getnext;
    o.iframe_getprev = local_mp3_player_iframe_getprev;
    o.block_getdata = local_mp3_player_block_getdata;
    o.seekto_http = local_mp3_player_seekto_buffered;
    o.seek_iframe_pos = local_mp3_player_seek_iframe_pos;
    o.copy_info = local_mp3_player_get_info;
    o.reset = local_mp3_player_reset;
    o.ioctl = local_mp3_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
