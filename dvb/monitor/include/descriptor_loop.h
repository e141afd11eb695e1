// Bounded reading of broadcast bytes: a walk over a descriptor loop that never leaves the
// loop, and a reader of one descriptor's fields that never leaves the descriptor. Every
// parser of the monitors reads its bytes through these two.
#ifndef MONITOR_DESCRIPTOR_LOOP_H
#define MONITOR_DESCRIPTOR_LOOP_H

#include <cstdint>

#include "dvbc_log.h"

namespace monitor {

struct Descriptor {
  uint8_t tag = 0;
  const uint8_t *whole = nullptr; // the tag byte
  int wholeLength = 0;            // tag and length bytes included
  const uint8_t *body = nullptr;
  int length = 0;                 // body only
};

// Tag, length, body, to the end of the loop. A descriptor whose length byte claims more than
// the loop holds ends the walk, with a log line naming `who`.
class DescriptorLoop {
 public:
  DescriptorLoop(const uint8_t *data, int length, const char *who)
      : data_(data), length_(data && length > 0 ? length : 0), who_(who) {}
  bool next(Descriptor &d) {
    if (length_ - pos_ < 2) return false;
    const int bodyLength = data_[pos_ + 1];
    if (bodyLength > length_ - pos_ - 2) {
      DVBC_LOG("[DVBCORE][DVBMONITOR][%s] descriptor 0x%x of %d bytes passes its loop (%d left), loop ended\n", who_,
               data_[pos_], bodyLength, length_ - pos_ - 2);
      pos_ = length_;
      return false;
    }
    d.tag = data_[pos_];
    d.whole = data_ + pos_;
    d.wholeLength = bodyLength + 2;
    d.body = data_ + pos_ + 2;
    d.length = bodyLength;
    pos_ += bodyLength + 2;
    return true;
  }

 private:
  const uint8_t *data_;
  int length_;
  int pos_ = 0;
  const char *who_;
};

// Big-endian fields of one body; a read past the end yields 0 and clears ok(), so a parser
// checks ok() once after its reads and skips the descriptor when it is false.
class FieldReader {
 public:
  FieldReader(const uint8_t *data, int length) : at_(data), end_(data && length > 0 ? data + length : data) {}
  uint32_t u8() { return take(1); }
  uint32_t u16() { return take(2); }
  uint32_t u24() { return take(3); }
  uint32_t u32() { return take(4); }
  void skip(int n) {
    if (n >= 0 && n <= left()) at_ += n;
    else fail();
  }
  const uint8_t *here() const { return at_; }
  int left() const { return static_cast<int>(end_ - at_); }
  bool ok() const { return ok_; }

 private:
  void fail() {
    ok_ = false;
    at_ = end_;
  }
  uint32_t take(int n) {
    uint32_t v = 0;
    if (n > left()) fail();
    else
      while (n-- > 0) v = (v << 8) | *at_++;
    return v;
  }
  const uint8_t *at_;
  const uint8_t *end_;
  bool ok_ = true;
};

// One entry of a transport stream loop (NIT, BAT): its ids and its descriptors.
struct StreamEntry {
  uint16_t tsid, onid;
  const uint8_t *descriptors;
  int length;
};

// Each whole entry header of the loop, its descriptor length held to what is left of the
// loop (logged with `who`).
template <typename F>
void eachStream(const uint8_t *loop, int length, const char *who, F f) {
  int pos = 0;
  while (length - pos >= 6) {
    const uint8_t *e = loop + pos;
    StreamEntry s{static_cast<uint16_t>(e[0] << 8 | e[1]), static_cast<uint16_t>(e[2] << 8 | e[3]), e + 6,
                  (e[4] & 0x0F) << 8 | e[5]};
    pos += 6;
    if (s.length > length - pos) {
      DVBC_LOG("[DVBCORE][DVBMONITOR][%s] stream 0x%x/0x%x claims %d descriptor bytes, %d left: loop ended\n", who,
               s.onid, s.tsid, s.length, length - pos);
      s.length = length - pos;
    }
    f(s);
    pos += s.length;
  }
}

}  // namespace monitor

#endif
