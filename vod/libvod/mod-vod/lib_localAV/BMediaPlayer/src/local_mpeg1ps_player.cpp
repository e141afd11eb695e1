// The MPEG-1 program-stream player: probe, create with the stream scan (sequence header,
// system header, MPEG audio, private stream 1), the duration from the last video PTS, the
// packet reader that delivers runs of packets of one stream with one PTS, and the I-picture
// search behind seeking and trick play. CD-XA files are read as their raw 2,352-byte sectors
// lie: the sector heads and check bytes hold no start code and are walked over byte by byte.
#include "local_mpeg1_internal.h"

#include "bmedia.h"
#include "bmedia_log.h"
#include "bmedia_ts.h"
#include "local_mpa_header.h"
#include "local_player_file.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace localmpeg1::ps {
namespace {

constexpr uint32_t kHeadRead = 1024;

// Moves the file's own offset and leaves me.position alone; the two are separate, and the readers
// seek from a given position before they read.
bool seekOk(Player &me, uint64_t position) {
  BMediaU64 at = words(position);
  return local_player_file_ioctl(me.file, TAVRIX_FILE_SEEK_SET, &at) >= 0;
}

// Keeps the smallest PTS seen, not the first: 9000 followed by 5400 leaves 5400. Pictures are
// stored in decoding order, so an earlier display time can follow a later one. The result is the
// zero point for block times and for the duration.
void mpeg1ps_update_start_pts(Player &me, uint32_t pts, int video) {
  if (pts == kNoTime) return;
  uint32_t &first = video ? me.first_video_pts : me.first_audio_pts;
  if (first == kNoTime) {
    BMEDIA_LOG(video ? "%s Set Init Video Pts %x\n" : "%s Set Init Audio Pts %x\n", kTag, pts);
    first = pts;
  } else if (pts <= first) {
    BMEDIA_LOG(video ? "%s Update Video Pts %x\n" : "%s Update Audio Pts %x\n", kTag, pts);
    first = pts;
  }
}

// What the scan found so far.
struct Scan {
  bool audio = false, video = false, sequence = false;
  // The offset of the latest pack header becomes data_start once the sequence header is found, so
  // delivery begins with the pack that holds it.
  uint64_t last_pack = 0;
};

// The sequence header in a video payload [from, end) of buf: the media information, the data
// start and (outside CD-XA) the saved copy up to the GOP header that follows it.
void takeSequence(Player &me, Scan &scan, const uint8_t *buf, uint32_t from, uint32_t end) {
  // The 12 bytes asked for cover what readSequence reads, up to p[10].
  for (uint32_t k = from; k + 12 <= end; ++k) {
    if (!startCode(buf + k) || buf[k + 3] != 0xB3) continue;
    if (!scan.sequence) {
      const SequenceFields f = readSequence(buf + k);
      me.info.video.width = f.width;
      me.info.video.height = f.height;
      me.info.video.frame_rate = f.frame_rate;
      me.info.video.reserved[0] = static_cast<int32_t>(f.bit_rate);  // video_param
      me.info.video.present = 1;
      me.info.video.codec = 1;
      // For CD-XA this replaces the fixed start that create has set, which remains just when no
      // sequence header is found.
      me.data_start = words(scan.last_pack);
      scan.sequence = true;
    }
    // The fields are taken once, but later packets may come here again to find a sequence header
    // whose GOP header lies in the same payload. CD-XA files enter with saved_flag set and so get
    // no copy.
    if (me.cdxa || me.saved_flag || me.saved_too_long) return;
    for (uint32_t g = k + 4; g + 4 <= end; ++g) {
      if (!startCode(buf + g) || buf[g + 3] != 0xB8) continue;
      // The copy runs from the sequence start code up to, and without, the GOP start code. getdata
      // and get_iframe put it in front of pictures that lack a sequence header of their own.
      const uint32_t length = g - k;
      if (length <= kSavedRoom) {
        std::memcpy(me.saved, buf + k, length);
        me.saved_length = length;
        me.saved_flag = 1;
      } else {
        // Quantiser matrices and extensions can make it longer: the blocks then carry the
        // stream's own sequence headers.
        BMEDIA_LOG("%s sequence header of %u bytes not saved\n", kTag, length);
        me.saved_too_long = 1;
      }
      return;
    }
    return;
  }
}

void audioTrack(Player &me, const uint8_t *payload, uint32_t n) {
  LocalAvAudio &t = me.info.audio[0];
  // These defaults stand when the payload is short or does not begin with a frame header, as
  // happens when a packet starts in the middle of a frame. The caller passes a length of 0 for a
  // packet whose header did not parse.
  t.codec = 1;
  t.channels = 1;
  t.bits_per_sample = 16;
  t.sample_rate = 48000;
  t.valid = 1;
  t.pid = 0x1C0;
  // The stream's own rate and channels where its first frame header says them.
  if (n < 4) return;
  const uint32_t header = static_cast<uint32_t>(payload[0]) << 24 | payload[1] << 16 | payload[2] << 8 | payload[3];
  Mp3FrameHeaderInfo h{};
  if (local_mp3_header_is_valid(header) != 0) return;
  if (local_mp3_parse_frame_header(static_cast<uint16_t>(payload[2] << 8 | payload[3]), payload[1], &h, nullptr) <= 0)
    return;
  t.sample_rate = static_cast<int32_t>(h.sample_rate);
  t.channels = h.channels;
}

void privateStream(Player &me, Scan &scan, const uint8_t *p, uint32_t n) {
  LocalAvAudio &t = me.info.audio[0];
  t.valid = 1;
  if (n < 12) return;
  // Finds the sub-stream id behind the optional time fields: offset 6 with none, 8 after a 2-byte
  // STD field, 11 after a 5-byte PTS. The 12 bytes required above cover the furthest case.
  uint32_t at = 6;
  if ((p[6] >> 4) == 2) {
    me.first_audio_pts = BMedia_pes_read_pts(p + 6);
    at = 11;
  } else if ((p[6] & 0xC0) == 0x40) {
    at = 8;
  }
  const uint8_t sub = p[at];
  // Ids 0xA0 to 0xA7 leave the codec as it is but still count as audio. An id outside the three
  // ranges leaves scan.audio false, so the next private packet is tried.
  if (sub >= 0x80 && sub <= 0x87) t.codec = 6;
  else if (sub >= 0x88 && sub <= 0x8F) t.codec = 8;
  else if (!(sub >= 0xA0 && sub <= 0xA7)) return;
  scan.audio = true;
  t.channels = 2;
}

// The stream scan from position 0; false when a packet runs past the bytes at hand.
bool scanStreams(Player &me) {
  uint8_t *buf = me.read_buffer;
  Scan scan;
  uint64_t base = 0;
  uint32_t kept = 0;
  for (;;) {
    // The kept bytes are already at the front of the buffer, so reading resumes behind them; base
    // is the file offset of buf[0].
    if (!seekOk(me, base + kept)) break;
    const int got = localaudio::readSome(me.file, buf + kept, static_cast<int>(kReadSize - kept));
    if (got <= 0) {
      BMEDIA_LOG("%s read file end!\n", kTag);
      break;
    }
    const uint32_t avail = kept + static_cast<uint32_t>(got);
    uint32_t i = 0;
    bool done = false;
    // Stopping with a sector or less left keeps the header reads below inside the buffer. The rest
    // is moved to the front and looked at again with the next read.
    while (i < avail && avail - i > kSector) {
      const uint8_t *p = buf + i;
      if (!startCode(p)) {
        ++i;
        continue;
      }
      const uint8_t id = p[3];
      const uint32_t step = be16(p + 4) + 6;
      if (id == 0xBA) {
        scan.last_pack = base + i;
        i += 12;
      } else if (id == 0xBB) {
        // The audio count is taken when the first stream listed in the system header is 0xC0; the
        // upper six bits of p[9] hold it.
        if (p[12] == 0xC0) {
          me.info.audio_num = p[9] >> 2;
          me.info.subt_num = 0;
        }
        i += step;
      } else if (id >= 0xE0 && id <= 0xEF) {
        scan.video = true;
        const Pes pes = walkPes(p, avail - i, me.cdxa != 0);
        if (pes.std_field) me.mpeg1_header = 1;
        if (pes.ok) {
          if (pes.has_pts) mpeg1ps_update_start_pts(me, pes.pts, 1);
          // Besides the first sequence header, outside CD-XA the scan also wants the copy for
          // reuse, so packets are searched until that is saved or found too long.
          if (!scan.sequence || (!me.cdxa && !me.saved_flag && !me.saved_too_long))
            takeSequence(me, scan, p, pes.payload, std::min(pes.end, avail - i));
        }
        i += step;
      } else if (id >= 0xC0 && id <= 0xDF) {
        const Pes pes = walkPes(p, avail - i, me.cdxa != 0);
        if (!scan.audio)
          audioTrack(me, p + pes.payload, pes.ok ? std::min(pes.end, avail - i) - pes.payload : 0);
        scan.audio = true;
        if (pes.ok && pes.has_pts) mpeg1ps_update_start_pts(me, pes.pts, 0);
        i += step;
      } else if (id == 0xBD) {
        if (!scan.audio) privateStream(me, scan, p, avail - i);
        i += step;
      } else if (id == 0xB9) {
        BMEDIA_LOG("%s file  stream end!\n", kTag);
        i += 4;
        // Leaves just the inner walk. Bytes behind the end code are moved to the front and scanned
        // on, until a read brings nothing.
        break;
      } else {
        ++i;
      }
      // The scan ends early once an audio stream, a video stream and a sequence header are known.
      // A file without audio is read to its end and still succeeds.
      if (scan.audio && scan.video && scan.sequence) {
        done = true;
        break;
      }
    }
    if (done) break;
    if (i > avail) {
      // A packet that runs past the bytes at hand leaves a rest larger than the buffer.
      BMEDIA_LOG("%s player create failed\n", kTag);
      return false;
    }
    kept = avail - i;
    std::memmove(buf, buf + i, kept);
    base += i;
  }
  if (scan.audio) {
    BMedia_audio_codec_name(me.info.audio[0].codec, me.info.audio[0].codec_name);
  } else {
    BMEDIA_LOG("%s no audio valid\n", kTag);
  }
  return true;
}

// The PTS of the last 0xE0 packet in a read buffer's worth from the position; 0 for none.
uint32_t mpeg1ps_get_last_pts(Player &me, uint64_t position) {
  // Overwrites read_buffer, and steps over whole packets so that payload bytes are not taken for
  // headers. A result of 0 means no PTS was found, which sends mpeg1ps_timelen_by_pts one buffer
  // further back.
  const uint32_t n = readAt(me, position, me.read_buffer, kReadSize);
  uint32_t last = 0;
  for (uint32_t i = 0; i < n && n - i > kSector;) {
    const uint8_t *p = me.read_buffer + i;
    if (!startCode(p)) {
      ++i;
    } else if (p[3] == 0xBA) {
      i += 12;
    } else if (p[3] == 0xE0) {
      const Pes pes = walkPes(p, n - i, me.cdxa != 0);
      if (pes.ok && pes.has_pts) last = pes.pts;
      i += pes.end;
    } else {
      ++i;
    }
  }
  return last;
}

uint32_t mpeg1ps_timelen_by_pts(Player &me) {
  // mpeg1ps_find_next_startcode moves me.position, so it is kept here and put back, together with
  // the file offset, on success and failure alike.
  const BMediaU64 kept = me.position;
  uint64_t p = me.filesize;
  uint32_t last = 0;
  bool failed = false;
  for (;;) {
    if (p == 0) {
      failed = true;
      break;
    }
    // Steps go back from the end by a whole buffer. With 1,000,000 bytes the tries start at
    // 586,800 and 173,600; after that less than a buffer remains and the duration is 0. A file
    // smaller than one buffer gets 0 straight away.
    if (p < kReadSize) {
      BMEDIA_LOG("%s [mpeg1ps_timelen_by_pts] reach to file begin ,error exit\n", kTag);
      failed = true;
      break;
    }
    p -= kReadSize;
    uint64_t at = 0;
    if (mpeg1ps_find_next_startcode(me, p, &at) != 0) {
      BMEDIA_LOG("%s  [mpeg1ps_timelen_by_pts] find start code failed,find again\n", kTag);
      failed = true;
      break;
    }
    BMEDIA_LOG("mpeg1ps debug,find start code success,current pos %u\n", static_cast<uint32_t>(at));
    last = mpeg1ps_get_last_pts(me, at);
    if (last != 0) break;
  }
  me.position = kept;
  seekOk(me, u64(kept));
  if (failed) {
    BMEDIA_LOG("%s [mpeg1ps_timelen_by_pts] error!\n", kTag);
    return 0;
  }
  // Relies on first_video_pts from the stream scan, so the scan has to run first.
  const int d = BMedia_pts_diff_ms(me.first_video_pts, last);
  return d < 0 ? 0 : static_cast<uint32_t>(d);
}

// There is a single block area per player: starting a block overwrites the one returned before, so
// the caller must be done with that one.
LocalMediaBlock *beginBlock(Player &me, int kind) {
  LocalMediaBlock *b = outBlock(me);
  b->data = me.block_area + kDataOffset;
  b->length = 0;
  b->kind = kind;
  b->time = kNoTime;
  b->key_frame = 0;
  return b;
}

// Appends what fits of count bytes; false when the block is full.
bool append(Player &me, LocalMediaBlock *b, const uint8_t *from, uint32_t count) {
  // When the bytes do not fit, the part that does is still copied, so a false result means a
  // shortened block and not an untouched one.
  const uint32_t room = blockCapacity(me) - b->length;
  const uint32_t n = std::min(room, count);
  std::memcpy(b->data + b->length, from, n);
  b->length += n;
  return n == count;
}

}  // namespace

// A failed seek, a failed read and the end of the file all give 0. me.position is not changed;
// callers advance it themselves.
uint32_t readAt(Player &me, uint64_t position, uint8_t *out, uint32_t count) {
  if (!seekOk(me, position)) return 0;
  const int got = localaudio::readSome(me.file, out, static_cast<int>(count));
  return got > 0 ? static_cast<uint32_t>(got) : 0;
}

uint64_t searchLength(const Player &me) {
  if (!me.cdxa) return me.filesize;
  return me.filesize > kCdxaDataStart ? me.filesize - kCdxaDataStart : 0;
}

// Looks for a pack header (0xBA), not for other start codes, and within a single read from
// position. On success both me.position and the file offset stand at the pack; on failure
// me.position is as before. read_buffer is overwritten in either case.
int mpeg1ps_find_next_startcode(Player &me, uint64_t position, uint64_t *found) {
  if (position > me.filesize) {
    BMEDIA_LOG("%s find next startcode over filesize!\n", kTag);
    return -1;
  }
  const uint32_t n = readAt(me, position, me.read_buffer, kReadSize);
  for (uint32_t i = 0; n - i > 4 && i < n; ++i) {
    const uint8_t *p = me.read_buffer + i;
    if (startCode(p) && p[3] == 0xBA) {
      *found = position + i;
      me.position = words(*found);
      seekOk(me, *found);
      return 0;
    }
  }
  return -1;
}

// Gathers packets of one stream id until another stream, a new PTS, a full block or the end.
// me.position advances just after a packet has been appended, so the packet that closes a block
// has not been consumed and opens the next one.
LocalMediaBlock *mpeg1ps_getdata(Player &me) {
  LocalMediaBlock *b = beginBlock(me, 0);
  int chosen = -1;
  uint32_t block_pts = kNoTime;
  uint8_t *buf = me.read_buffer;
  auto complete = [&]() {
    // Video and MPEG audio are timed from their own first PTS. Private stream 1 packets bring no
    // time into the block, so it repeats the time of the block before.
    if (chosen >= 0xE0) {
      b->kind = 1;
      b->time = block_pts == kNoTime ? kNoTime : static_cast<uint32_t>(BMedia_pts_diff_ms(me.first_video_pts, block_pts));
    } else if (chosen == 0xC0) {
      b->kind = 0;
      b->time = block_pts == kNoTime ? kNoTime : static_cast<uint32_t>(BMedia_pts_diff_ms(me.first_audio_pts, block_pts));
    } else {
      b->kind = 0;
      b->time = me.last_block_time;
    }
    me.last_block_time = b->time;
    return b;
  };
  for (;;) {
    const uint64_t pos = u64(me.position);
    const uint32_t n = readAt(me, pos, buf, kPacketRead);
    // The file's last bytes are walked to their last whole packet (a pack of a video CD is
    // shorter than a sector); a short read before the end ends delivery.
    const bool tail = pos + n >= me.filesize;
    // Six bytes are the start code and the length field, the least needed to judge a packet.
    if (n < kSector && !(tail && n >= 6)) {
      BMEDIA_LOG("%s getdata readed %u <2352 fileend reached!\n", kTag, n);
      // What was gathered before the end is delivered; the next call finds nothing, and the
      // end flag tells the end.
      if (b->length) return complete();
      me.position = words(me.filesize);
      BMEDIA_LOG("%s getdata return ERR %u\n", kTag, me.last_block_time);
      return nullptr;
    }
    uint32_t i = 0;
    bool reread = false;
    while (!reread && i < n && (n - i >= kSector || (tail && n - i >= 6))) {
      const uint8_t *p = buf + i;
      if (!startCode(p)) {
        ++i;
        continue;
      }
      const uint8_t id = p[3];
      if (id == 0xBA) {
        // Remembered so that a return from trick play can resume at a pack header.
        me.restart = words(pos + i);
        i += 12;
        continue;
      }
      if (id == 0xBB) {
        me.position = words(pos + i + be16(p + 4) + 6);
        reread = true;
        continue;
      }
      if (id == 0xB9) {
        BMEDIA_LOG("%s getdata encounte 0xB9 file stream end!\n", kTag);
        if (b->length) return complete();
        me.position = words(me.filesize);
        return nullptr;
      }
      const bool video = id >= 0xE0 && id <= 0xEF;
      if (!video && id != 0xC0 && id != 0xBD) {
        // Other ids, such as padding or further audio streams, are not stepped over by their
        // length; the walk goes on byte by byte.
        ++i;
        continue;
      }
      const uint32_t length = be16(p + 4);
      if (video && length == 0) {
        i += 4;
        continue;
      }
      // Returning here keeps a block to one stream. me.position still stands behind the last
      // appended packet, so pack headers in between are walked again by the next call.
      if (chosen >= 0 && id != chosen) return complete();
      const Pes pes = walkPes(p, n - i, me.cdxa != 0);
      // walkPes accepts a packet whose end lies beyond the bytes at hand. One read of 117600 bytes
      // exceeds the largest packet, 65535 + 6 = 65541, so reading again from its start brings it
      // in whole unless the file ends first.
      if (pes.ok && pes.end > n - i) {
        // The packet runs past this read: read again from its start, unless it already
        // stands at the start (a packet cut by the end of the file).
        if (i > 0) {
          me.position = words(pos + i);
          reread = true;
        } else {
          ++i;
        }
        continue;
      }
      if (!pes.ok) {
        ++i;
        continue;
      }
      // Packets without a PTS belong to the block under way: with PTS A, none, none, B, the first
      // three form one block. If the block began without a PTS, the first one met closes it, and
      // it is delivered with no time.
      if (id != 0xBD && pes.has_pts && b->length && pes.pts != block_pts) return complete();
      uint32_t from = pes.payload;
      if (id == 0xBD) {
        // Private stream 1: a sub-stream header whose length byte stands 9 bytes after the
        // time fields; the rest of the packet is the audio.
        uint32_t at = (p[6] >> 4) == 2 ? 5 : (p[6] & 0xC0) == 0x40 ? 2 : 0;
        // For a packet with a PTS, at becomes 14; a length byte of 6 there makes the audio start
        // at offset 21.
        at += 9;
        from = at < pes.end ? at + 1 + p[at] : pes.end;
        if (from > pes.end) from = pes.end;  // a length byte past the packet: nothing taken
      }
      const uint32_t take = pes.end - from;
      // The saved sequence header goes in front of the first video packet after an I-frame search
      // that left both flags set. Either flag clear, or no saved copy, means no insertion.
      const bool insert = video && me.insert_pending && me.insert_armed && me.saved_length;
      // An empty block needs no room test: kMinBlock guarantees 262144 bytes of data room, more
      // than the largest packet and the 2356 saved bytes together.
      if (b->length && b->length + take + (insert ? me.saved_length : 0) > blockCapacity(me)) return complete();
      chosen = id;
      // The first PTS names the whole block. Private stream times are left out, so they cannot
      // split or time a block.
      if (pes.has_pts && block_pts == kNoTime && id != 0xBD) block_pts = pes.pts;
      if (insert) {
        append(me, b, me.saved, me.saved_length);
        me.insert_pending = me.insert_armed = 0;
      }
      append(me, b, p + from, take);
      if (id == 0xC0) me.mpeg1_header = 0;
      // The position is committed after the copy, and the next packet comes from a fresh read at
      // that place.
      me.position = words(pos + i + pes.end);
      reread = true;
    }
    // The walk ran out with less than a sector left. The next read starts at that rest, so a
    // packet header cut by the buffer's end is seen whole.
    if (!reread) me.position = words(pos + i);
  }
}

// Searches [from, limit) for an I-picture and returns it with a sequence header in front; in seek
// mode a sequence header is enough. It sets position, restart, iframe_start, iframe_end and the
// insert flags, which the seek and trick functions build on. Null means the limit, the end code or
// a short read came first, even if a picture was already open.
LocalMediaBlock *mpeg1ps_get_iframe(Player &me, uint64_t from, uint64_t limit, uint32_t *pts, int seek_mode,
                                    int continue_flag) {
  LocalMediaBlock *b = beginBlock(me, 1);
  *pts = kNoTime;
  limit = std::min(limit, me.filesize);
  uint64_t cur = from;
  me.position = words(from);
  me.restart = words(from);
  uint8_t *buf = me.read_buffer;
  bool found = false;
  auto finish = [&]() {
    BMEDIA_LOG("%s getiframe ok!current pos is %u\n", kTag, static_cast<uint32_t>(u64(me.position)));
    seekOk(me, u64(me.position));
    return b;
  };
  // The frame ends at offset k of the packet at cur (the next picture or sequence header).
  auto endFrame = [&](uint32_t copy, uint32_t k) {
    // Called with copy equal to k, as when the block is full, this adds nothing and just closes
    // the frame.
    if (k > copy) append(me, b, buf + copy, k - copy);
    me.iframe_end = words(cur + k);
    // Both flags are set because delivery may resume behind the sequence header; the trick
    // functions clear insert_armed again before they return the block.
    me.insert_pending = me.insert_armed = 1;
    // Back to the last pack header, so that normal delivery starts on a pack and not inside a
    // packet.
    me.position = me.restart;
    BMEDIA_LOG("mpeg debug,exit 1,current pos is %u\n", static_cast<uint32_t>(u64(me.position)));
    return finish();
  };
  while (cur < limit) {
    const uint32_t n = readAt(me, cur, buf, kSector);
    if (n < kSector) return nullptr;
    if (!startCode(buf)) {
      // Bytes without a start code are passed one by one: on to the next 00 00 01 here.
      uint32_t k = 1;
      while (k + 3 <= n && !startCode(buf + k)) ++k;
      // With no start code here, the step is n - 2, 2350 bytes for a full sector, so that a 00 00
      // 01 lying across the boundary is still found.
      cur += k + 3 <= n ? k : n - 2;
      continue;
    }
    const uint8_t id = buf[3];
    if (id == 0xBA) {
      // Pack headers move restart on during the search, so it ends at the last pack met before the
      // place where the search stopped.
      me.restart = words(cur);
      cur += 12;
      continue;
    }
    if (id == 0xBB || (id >= 0xC0 && id <= 0xDF)) {
      cur += be16(buf + 4) + 6;
      continue;
    }
    if (id == 0xB9) {
      BMEDIA_LOG("%s getiframe file  stream end!\n", kTag);
      return nullptr;
    }
    if (id < 0xE0 || id > 0xEF) {
      ++cur;
      continue;
    }
    const Pes pes = walkPes(buf, n, me.cdxa != 0);
    if (!pes.ok) {
      ++cur;
      continue;
    }
    // The search reads one sector at a time: a packet is looked at within it.
    const uint32_t end = std::min(pes.end, n);
    // Each PTS replaces the one before until the I-picture is found. The block's time is thus that
    // of the packet in which the picture begins or, if that has none, the latest before it.
    if (pes.has_pts && !found) {
      *pts = pes.pts;
      me.last_iframe_pts = pes.pts;
      b->time = static_cast<uint32_t>(BMedia_pts_diff_ms(me.first_video_pts, pes.pts));
      BMEDIA_LOG("%s get_iframe block time = %d\n", kTag, static_cast<int>(b->time));
    }
    uint32_t copy = pes.payload;
    bool passed = false;  // the rest of this packet was taken with the I-picture
    // Six bytes are needed since the picture type is read from buf[k + 5].
    for (uint32_t k = pes.payload; k + 6 <= end && !passed;) {
      if (!startCode(buf + k)) {
        ++k;
        continue;
      }
      const uint8_t code = buf[k + 3];
      if (code == 0xB3) {
        if (found) return endFrame(copy, k);
        // Seek mode needs a place and not a picture: the rest of this packet gives the block a
        // length, and the PTS gives it a time. insert_armed stays 0 because the stream read from
        // restart brings this sequence header itself.
        if (seek_mode) {
          me.iframe_start = me.iframe_end = words(cur + k);
          append(me, b, buf + k, end - k);
          me.insert_pending = 1;
          me.insert_armed = 0;
          me.position = me.restart;
          BMEDIA_LOG("mpeg debug,exit 2,current pos is %u\n", static_cast<uint32_t>(u64(me.position)));
          return finish();
        }
        me.iframe_start = words(cur + k);
        // Copying will start at the sequence header, so that it goes into the block with an
        // I-picture found later in the same packet.
        copy = k;
      } else if (code == 0x00) {
        if (seek_mode && continue_flag == 0) {
          me.position = me.restart;
          return finish();
        }
        if (found) return endFrame(copy, k);
        // The type follows the 10-bit temporal reference: 0x08 in this byte gives 1, an I-picture,
        // and 0x10 gives 2, a P-picture, which is passed over.
        if (((buf[k + 5] >> 3) & 7) == 1) {
          if (copy == pes.payload) {
            // No sequence header of its own in this packet: the saved one goes first.
            me.iframe_start = words(cur);
            append(me, b, me.saved, me.saved_length);
          }
          // The rest of the packet is taken whole and not searched, so the frame's end is looked
          // for from the next video packet on. A full block ends the frame at once.
          if (!append(me, b, buf + copy, end - copy)) return endFrame(end, end);
          found = true;
          passed = true;
        }
      } else if (code == 0xB8 && found) {
        return endFrame(copy, k);
      }
      k += 4;
    }
    // A later packet without an end mark belongs to the open picture and is appended from its
    // payload start.
    if (found && !passed && !append(me, b, buf + copy, end - copy)) return endFrame(end, end);
    cur += pes.end;
  }
  return nullptr;
}

}  // namespace localmpeg1::ps

using namespace localmpeg1;
using namespace localmpeg1::ps;

extern "C" {

int local_mpeg1ps_player_probe(void *file, void *, uint32_t) {
  BMEDIA_LOG("%s Probe Begin For MPEG1PS Decoder\n", kTag);
  const int slot = localaudio::slotOf(file);
  localaudio::seekFile(slot, 0);
  BMEDIA_LOG("%s ioctl out!\n", kTag);
  uint8_t b[16] = {};
  const int got = localaudio::readSome(slot, b, sizeof b);
  BMEDIA_LOG("%s read out!\n", kTag);
  if (got >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "CDXA", 4) == 0) {
    BMEDIA_LOG("%s probe RIFF OK,It is a ms mpeg1ps file!\n", kTag);
    return 0;
  }
  // An MPEG-1 pack header is 12 bytes long, so another start code must follow at offset 12. The
  // longer MPEG-2 pack header puts other bytes there.
  if (got >= 15 && startCode(b) && b[3] == 0xBA && startCode(b + 12)) {
    BMEDIA_LOG("%s probe BA OK,It is a mpeg1ps file!\n", kTag);
    return 0;
  }
  BMEDIA_LOG("%s Probe Failed,It isn't a mpeg1ps file!\n", kTag);
  return -1;
}

// The order matters: the stream scan supplies data_start and first_video_pts, the duration needs
// that PTS, and byte_rate needs the duration. The player lives in the caller's memory, which
// layOutPlayer has zeroed, so fields not set here are 0.
void *local_mpeg1ps_player_create(void *file, void *work, uint32_t work_size, int info_flags) {
  const bool info_mode = info_flags == LOCAL_INFO_FLAG_FILE_INFO;
  Player *laid = layOutPlayer<Player>(work, work_size, info_mode, kReadSize, kMinBlock);
  if (!laid) {
    BMEDIA_LOG("%s player create failed\n", kTag);
    return nullptr;
  }
  Player &me = *laid;
  me.file = localaudio::slotOf(file);
  me.info.push_mode = 4;
  // A PTS of 0 is a valid time, so zeroed memory cannot stand for "none yet".
  me.first_video_pts = me.first_audio_pts = me.last_iframe_pts = kNoTime;
  me.source_kind = local_player_file_get_type(me.file);
  me.filesize = localaudio::fileLength(
      me.file, me.source_kind == LOCAL_URL_FILE || me.source_kind == LOCAL_URL_FILE + 1 ? LOCAL_URL_FILE : LOCAL_URL_HTTP);
  me.info.file_size = words(me.filesize);
  // A file of fewer than 1024 bytes is refused here.
  if (readAt(me, 0, me.read_buffer, kHeadRead) < kHeadRead) {
    BMEDIA_LOG("%s player create failed\n", kTag);
    return nullptr;
  }
  if (std::memcmp(me.read_buffer, "RIFF", 4) == 0 && std::memcmp(me.read_buffer + 8, "CDXA", 4) == 0) {
    me.cdxa = 1;
    // Stops the scan from saving a sequence header. saved_length stays 0, so getdata inserts
    // nothing and get_iframe appends nothing in its place.
    me.saved_flag = 1;
    me.data_start = words(kCdxaDataStart);
  }
  if (!scanStreams(me)) return nullptr;
  BMedia_video_codec_name(me.info.video.codec, me.info.video.codec_name);
  me.position = me.data_start;
  seekOk(me, u64(me.data_start));
  BMEDIA_LOG("%s Mpeg1Ps data start from %u-%u\n", kTag, me.data_start.high, me.data_start.low);
  me.info.duration = mpeg1ps_timelen_by_pts(me);
  me.info.min_trick_speed = 2;
  // Bytes per second over the whole file; iframe_getprev turns time differences into byte
  // distances with it.
  me.byte_rate = BMediaU64_divU32Quiet(me.info.file_size, me.info.duration / 1000u);
  me.info.avg_bitrate = me.byte_rate;
  me.info.audio_type = static_cast<uint16_t>(me.info.audio[0].codec);
  me.info.video_type = static_cast<uint16_t>(me.info.video.codec);
  // getblock delivers at speed 1 alone, so the zeroed value would refuse normal play.
  me.speed = 1;
  BMEDIA_LOG("%s player create ok filelen = %u totaltime= %u\n", kTag, me.info.file_size.low, me.info.duration);
  return &me;
}

// There is nothing to free: record, buffer and block lie in the caller's memory.
void local_mpeg1ps_player_destroy(void *) {}

int local_mpeg1ps_player_reset(void *handle) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  // Just the read position returns to the start; speed, insert flags and the I-frame range stay as
  // they are.
  me.position = me.data_start;
  return 0;
}

int local_mpeg1ps_player_getinfo(void *handle, LocalMediaInfo *out) {
  if (!handle || !out) return -1;
  std::memcpy(out, &playerOf(handle)->info, sizeof *out);
  return 0;
}

int local_mpeg1ps_player_ioctl(void *handle, int op, void *argument) {
  BMEDIA_LOG("%s ioctl op=%x\n", kTag, op);
  if (!handle) return 0;
  Player &me = *playerOf(handle);
  auto *v = static_cast<int32_t *>(argument);
  // A null argument is accepted and ignored, and the result is 0 for unknown operations too, so
  // callers cannot tell from it whether anything was done.
  if (!v) return 0;
  switch (op) {
    case LOCAL_IOCTL_GET_AUDIO_TRACK: *v = me.info.aud_chnl_sel; break;
    case LOCAL_IOCTL_SET_AUDIO_TRACK:
      // Within the track table: the core reads the selected track's record.
      if (static_cast<uint32_t>(*v) < LOCAL_AV_MAX_AUDIO) me.info.aud_chnl_sel = *v;
      break;
    case LOCAL_IOCTL_GET_SUBTITLE_TRACK: *v = me.info.subt_chnl_sel; break;
    case LOCAL_IOCTL_SET_SUBTITLE_TRACK:
      if (*v < LOCAL_AV_MAX_SUBTITLE) me.info.subt_chnl_sel = *v;
      break;
    // Also changes seeking: positionOf scales by the duration, and the seek and trick functions
    // compare their time with it.
    case LOCAL_IOCTL_SET_DURATION: me.info.duration = static_cast<uint32_t>(*v); break;
    case LOCAL_IOCTL_BUFFER_THRESHOLD: *v = static_cast<int32_t>(kReadAhead); break;
    case LOCAL_IOCTL_WANT_EMPTY_VIDEO: *v = u64(me.position) >= me.filesize ? 1 : 0; break;
    default: break;
  }
  return 0;
}

LocalMediaBlock *local_mpeg1ps_player_getblock(void *handle) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  // There is no block area in information mode, so a player created that way delivers nothing.
  if (!me.block_area) return nullptr;
  if (me.speed != 1) {
    BMEDIA_LOG("%s getblock speed != 1\n", kTag);
    return nullptr;
  }
  return mpeg1ps_getdata(me);
}

int local_mpeg1ps_player_setspeed(void *handle, int speed) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  const bool trick = speed > 1 || speed < 0;
  const bool was_trick = me.speed > 1 || me.speed < 0;
  // Entering trick play sets an empty I-frame range at the current position, and trick_entry lets
  // the first search start from the requested time alone. Going from one trick speed to another
  // changes nothing but the speed.
  if (trick && me.speed == 1) {
    me.iframe_start = me.iframe_end = me.position;
    me.trick_entry = 1;
    BMEDIA_LOG("%s setspeed normal play ---> next speed or prev speed\n", kTag);
  } else if (speed == 1 && was_trick) {
    // Normal play resumes at the last pack header the I-frame search passed, near the picture
    // shown last.
    me.position = me.restart;
    if (me.speed > 1) BMEDIA_LOG("%s setspeed next speed  ---> normal play\n", kTag);
  }
  me.speed = speed;
  BMEDIA_LOG("%s setspeed to %d,set current pos to %u\n", kTag, speed, static_cast<uint32_t>(u64(me.position)));
  return 0;
}

namespace {
// The position of a time by the file's proportion, on a sector boundary.
uint64_t positionOf(const Player &me, uint32_t ms) {
  if (me.info.duration == 0) return 0;
  // With 100,000,000 bytes and 600,000 ms, 60,000 ms gives 10,000,000, rounded down to 4251 * 2352
  // = 9,998,352. The product is 64-bit, since it would overflow 32 bits.
  const uint64_t at = static_cast<uint64_t>(ms) * searchLength(me) / me.info.duration;
  return at / kSector * kSector;
}
// kNoTime is the largest 32-bit value and would otherwise pass as later than any time.
bool atLeast(uint32_t time, uint32_t ms) { return time != kNoTime && time >= ms; }
}  // namespace

// Searches forward from the estimated position until a time of at least ms is found. If that
// fails, it steps back one buffer and takes the first hit there, whatever its time. The found
// block is not returned; what counts is me.position, left at the pack before it.
int local_mpeg1ps_player_seekto(void *handle, uint32_t ms) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  if (!me.block_area) return -1;
  if (ms > me.info.duration) {
    BMEDIA_LOG("%s seekto time overflow input=%d\n", kTag, static_cast<int>(ms));
    return 0;
  }
  // The search moves both, so they are kept for the case that nothing is found and play must go on
  // as before.
  const BMediaU64 before = me.position, restart = me.restart;
  uint64_t pos = positionOf(me, ms);
  bool first_pass = true;
  for (;;) {
    uint32_t pts = kNoTime;
    LocalMediaBlock *b = mpeg1ps_get_iframe(me, pos, me.filesize, &pts, 1, 1);
    if (b && b->length) {
      me.last_iframe_pts = pts;
      BMEDIA_LOG("%s seekto block time = %d size %u\n", kTag, static_cast<int>(b->time), b->length);
      if (!first_pass || atLeast(b->time, ms)) break;
      BMEDIA_LOG("%s seekto Search Pos Less Than needed ,continue\n", kTag);
      const uint64_t next = u64(me.iframe_end) + kSector;
      if (next <= pos) first_pass = false;
      // Moves on by at least a sector even if the found range ends early, so the forward search
      // cannot stay in one place.
      pos = std::max(next, pos + kSector);
      continue;
    }
    BMEDIA_LOG("%s seekto Search Failed ,Now Begin To Back Search\n", kTag);
    // Position 0 leaves nothing to step back to, and a failure after stepping back is final.
    if (pos == 0 || !first_pass) {
      BMEDIA_LOG("%s seekto search error input %u!\n", kTag, ms);
      me.position = before;
      me.restart = restart;
      return -1;
    }
    pos = pos > kReadSize ? pos - kReadSize : 0;
    first_pass = false;
  }
  BMEDIA_LOG("%s seekto seek pos %x time %d\n", kTag, static_cast<uint32_t>(u64(me.position)), static_cast<int>(ms));
  seekOk(me, u64(me.position));
  return 0;
}

LocalMediaBlock *local_mpeg1ps_player_iframe_getnext(void *handle, uint32_t ms) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  if (!me.block_area) return nullptr;
  if (ms > me.info.duration) {
    BMEDIA_LOG("%s getnext time overflow input=%d\n", kTag, static_cast<int>(ms));
    return nullptr;
  }
  uint64_t start = positionOf(me, ms);
  if (!me.trick_entry) {
    const uint64_t step = static_cast<uint64_t>(std::max(me.speed, 0)) * kTrickStep;
    // From the second call on, the start lies at least a step behind the last picture, so the same
    // one is not shown again. At speed 4 the step is 4 * 11760 = 47040 bytes.
    start = std::max(start, u64(me.iframe_end) + step);
  }
  me.trick_entry = 0;
  while (start <= me.filesize) {
    uint64_t at = 0;
    if (mpeg1ps_find_next_startcode(me, start, &at) != 0) break;
    BMEDIA_LOG("%s getnext from_pos = %x\n", kTag, static_cast<uint32_t>(at));
    uint32_t pts = kNoTime;
    LocalMediaBlock *b = mpeg1ps_get_iframe(me, at, me.filesize, &pts, 0, 1);
    if (!b || !b->length) {
      BMEDIA_LOG("%s getnext get block error!\n", kTag);
      break;
    }
    me.last_iframe_pts = pts;
    BMEDIA_LOG("%s getnext block time = %d size %u\n", kTag, static_cast<int>(b->time), b->length);
    // Pictures before the requested time are passed over, and the search resumes a sector behind
    // the end of the one just read.
    if (atLeast(b->time, ms)) {
      // The returned block already starts with a sequence header, so the next normal block is not
      // to get another from the saved copy.
      me.insert_armed = 0;
      return b;
    }
    const uint64_t next = u64(me.iframe_end) + kSector;
    // Without progress the loop would read the same picture forever.
    if (next <= start) break;
    start = next;
  }
  BMEDIA_LOG("%s getnext search error!\n", kTag);
  return nullptr;
}

LocalMediaBlock *local_mpeg1ps_player_iframe_getprev(void *handle, uint32_t ms) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  BMEDIA_LOG("%s getprev prev search tpos =%u\n", kTag, ms);
  if (!me.block_area || me.info.duration == 0 || me.filesize == 0) return nullptr;
  if (ms > me.info.duration) {
    BMEDIA_LOG("%s time overflow input=%d\n", kTag, static_cast<int>(ms));
    return nullptr;
  }
  uint64_t start = positionOf(me, ms);
  const uint64_t step = static_cast<uint64_t>(std::abs(me.speed)) * kTrickStep;
  // Too little is left in front of the last picture for a step back. The test also keeps the
  // unsigned subtraction below from wrapping.
  if (u64(me.iframe_start) <= step) return nullptr;
  if (!me.trick_entry) start = std::min(start, u64(me.iframe_start) - step);
  me.trick_entry = 0;
  // Pictures must end before this point, which stays fixed while w moves towards the start of the
  // file.
  const uint64_t window_end = start;
  uint64_t w = start;
  uint32_t misses = 0;
  LocalMediaBlock *last = nullptr;
  for (int round = 0; round < 10000; ++round) {
    if (w == 0) {
      // last points into the one block area, and a later search that failed has reset its length
      // to 0; hence the length is tested as well as the pointer.
      if (last && last->length) {
        me.insert_armed = 0;
        return last;
      }
      BMEDIA_LOG("%s getnext get block error!\n", kTag);
      return nullptr;
    }
    w = w < kReadSize ? 0 : w - kReadSize;
    uint64_t at = 0;
    if (mpeg1ps_find_next_startcode(me, w, &at) != 0) return nullptr;
    uint32_t pts = kNoTime;
    LocalMediaBlock *b = mpeg1ps_get_iframe(me, at, window_end, &pts, 0, 1);
    // Nothing complete in this window: the next round starts another 413200 bytes earlier.
    if (!b || !b->length) continue;
    last = b;
    me.last_iframe_pts = pts;
    const uint32_t f = b->time;
    BMEDIA_LOG("%s getprev block time = %d size %u\n", kTag, static_cast<int>(f), b->length);
    // A block without a time is accepted too, since it cannot be compared.
    if (f == kNoTime || f <= ms) {
      me.insert_armed = 0;
      return b;
    }
    // Estimates how far back the wanted time lies and adds a second for each picture that came too
    // late. For f = 25000, ms = 20000, one earlier miss and 176400 bytes a second, it goes back 5
    // + 1 + 1 = 7 seconds, 1,234,800 bytes.
    const uint64_t back = (static_cast<uint64_t>(f - ms) / 1000u + misses + 1) * me.byte_rate;
    ++misses;
    if (w < back) {
      BMEDIA_LOG("%s getprev search error!\n", kTag);
      return nullptr;
    }
    w -= back;
    BMEDIA_LOG("%s getprev Get Time %u bigger than input %u ,continue search\n", kTag, f, ms);
  }
  return nullptr;
}

int local_mpeg1ps_player_net_seekto(void *, uint32_t, int) { return -1; }
int local_mpeg1ps_player_seek_iframe_pos(void *) { return 0; }

const LocalFormatPlayer *local_mpeg1ps_player_ops(void) {
  // A function-local static is built once, on the first call, and lasts as long as the program, so
  // callers may keep the pointer.
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_mpeg1ps_player_create;
    o.destroy = local_mpeg1ps_player_destroy;
    o.setspeed = local_mpeg1ps_player_setspeed;
    o.seekto = local_mpeg1ps_player_seekto;
    o.iframe_getnext = local_mpeg1ps_player_iframe_getnext;
    o.iframe_getprev = local_mpeg1ps_player_iframe_getprev;
    o.block_getdata = local_mpeg1ps_player_getblock;
    o.seekto_http = local_mpeg1ps_player_net_seekto;
    o.seek_iframe_pos = local_mpeg1ps_player_seek_iframe_pos;
    o.copy_info = local_mpeg1ps_player_getinfo;
    o.reset = local_mpeg1ps_player_reset;
    o.ioctl = local_mpeg1ps_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
