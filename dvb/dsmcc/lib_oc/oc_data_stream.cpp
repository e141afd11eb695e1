// Read positions on a module's block chain (see oc_data_stream.h). Positions are (block,
// offset) pairs with 0 <= offset <= length; a position at a block's end and one at the start
// of the next block name the same byte. An offset the owner left out of range is clamped to
// its block before it is used.
#include "oc_data_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "datastream.h"
#include "dvbc_log.h"

namespace {

constexpr const char *kTag = "[DVBCORE][DSMCC]";

struct Position {
  OCDataBlock *block;
  int64_t offset;
};

int64_t clampTo(const OCDataBlock *b, int64_t offset) { return std::clamp<int64_t>(offset, 0, b->length); }

OCDataBlock *lastOf(OCDataBlock *first) {
  OCDataBlock *b = first;
  while (b && b->next) b = b->next;
  return b;
}

// Where a read starts: the stored position, or the first block.
Position readStart(const OCDataStream *s) {
  if (s->current) return {s->current, clampTo(s->current, s->offset)};
  return {s->first, 0};
}

// Where a rewind starts: the stored position, or the end of the last block.
Position backStart(const OCDataStream *s) {
  if (s->current) return {s->current, clampTo(s->current, s->offset)};
  OCDataBlock *last = lastOf(s->first);
  return {last, last ? last->length : 0};
}

void store(OCDataStream *s, const Position &p) {
  s->current = p.block;
  s->offset = static_cast<int32_t>(p.offset);
}

// n bytes back from p; past the first block: the first block at 0, with `log`.
Position back(OCDataStream *s, Position p, int64_t n, const char *log) {
  if (n <= p.offset) return {p.block, p.offset - n};
  int64_t remainder = n - p.offset;
  for (OCDataBlock *b = p.block->prev; b; b = b->prev) {
    if (remainder <= b->length) return {b, b->length - remainder};
    remainder -= b->length;
  }
  DVBC_LOG("%s%s", kTag, log);
  return {s->first, 0};
}

// n bytes on from p; past the last block: the end of the last block, with the seek's log.
Position forward(Position p, int64_t n) {
  if (p.offset + n <= p.block->length) return {p.block, p.offset + n};
  int64_t remainder = n - (p.block->length - p.offset);
  OCDataBlock *b = p.block;
  for (b = b->next; b; b = b->next) {
    if (remainder <= b->length) return {b, remainder};
    remainder -= b->length;
  }
  OCDataBlock *last = lastOf(p.block);
  DVBC_LOG("%s[OCDataStream_seek]item==NULL!!!\n", kTag);
  return {last, last->length};
}

// Hands the next n bytes, piece by piece, to `take`; the bytes delivered.
template <typename Take>
int read(OCDataStream *s, int n, const char *name, Take take) {
  if (!s || n <= 0) return 0;
  Position p = readStart(s);
  int delivered = 0;
  while (p.block && delivered < n) {
    const int piece = static_cast<int>(std::min<int64_t>(p.block->length - p.offset, n - delivered));
    if (piece > 0) take(p.block->data + p.offset, piece);
    p.offset += piece;
    delivered += piece;
    if (p.offset >= p.block->length) {
      if (!p.block->next) break;
      p = {p.block->next, 0};
    }
  }
  if (delivered < n)
    DVBC_LOG("%s[%s] data stream over! to read %d bytes, %d bytes got\n", kTag, name, n, delivered);
  if (p.block) store(s, p);
  return delivered;
}

}  // namespace

extern "C" int OCDataStream_readA(OCDataStream *stream, void *buffer, DataStream *data, int n) {
  auto *out = static_cast<uint8_t *>(buffer);
  return read(stream, n, "OCDataStream_readA", [&](const uint8_t *piece, int length) {
    if (out) {
      std::memcpy(out, piece, static_cast<size_t>(length));
      out += length;
    } else if (data) {
      DataStream_write(data, piece, length);
    }
  });
}

extern "C" int OCDataStream_readB(OCDataStream *stream, void *context, OCDataSink sink, int n) {
  return read(stream, n, "OCDataStream_readB", [&](const uint8_t *piece, int length) {
    if (context && sink) sink(context, piece, length);
  });
}

extern "C" int OCDataStream_rewind(OCDataStream *stream, int n) {
  if (!stream || !stream->first || n <= 0) return 0;
  store(stream, back(stream, backStart(stream), n, "[OCDataStream_rewind]item==NULL!!!\n"));
  return 0;
}

extern "C" int OCDataStream_seek(OCDataStream *stream, int offset, int origin) {
  if (!stream || !stream->first) return 0;
  const int64_t distance = offset;
  switch (origin) {
    case 0:
      store(stream, {stream->first, 0});
      if (distance < 0)
        DVBC_LOG("%s[OCDataStream_seek]offset<0!!!\n", kTag);
      else
        store(stream, forward({stream->first, 0}, distance));
      break;
    case 1:
      if (distance < 0)
        store(stream, back(stream, readStart(stream), -distance, "[OCDataStream_seek]item==NULL!!!\n"));
      else
        store(stream, forward(readStart(stream), distance));
      break;
    case 2: {
      OCDataBlock *last = lastOf(stream->first);
      const Position end{last, last->length};
      store(stream, end);
      if (distance > 0)
        DVBC_LOG("%s[OCDataStream_seek]offset>0!!!\n", kTag);
      else
        store(stream, back(stream, end, -distance, "[OCDataStream_seek]item==NULL!!!\n"));
      break;
    }
    default:
      DVBC_LOG("%s[OCDataStream_seek]unknown origin!!!\n", kTag);
      break;
  }
  return 0;
}

extern "C" uint32_t *u64pair_add(const uint32_t a[2], const uint32_t b[2], uint32_t out[2]) {
  const uint32_t low = a[1] + b[1];
  const uint32_t carry = low < a[1] ? 1 : 0;
  const uint32_t high = a[0] + b[0] + carry;
  out[0] = high;
  out[1] = low;
  return out;
}

extern "C" uint32_t *u64pair_sub(const uint32_t a[2], const uint32_t b[2], uint32_t out[2]) {
  const uint32_t borrow = a[1] < b[1] ? 1 : 0;
  const uint32_t low = a[1] - b[1];
  const uint32_t high = a[0] - b[0] - borrow;
  out[0] = high;
  out[1] = low;
  return out;
}
