// The reading layer of the Matroska player: the buffered reader over the file slot, the EBML
// integer and header readers, the table-driven element parser and the block header reader.
// One module buffer serves one Matroska file at a time on the calling player's thread (its
// open path for probe and create, its work thread afterwards); nothing here is locked.
//
// Sizes from the file are never trusted: a child is checked against what is left of its
// parent before anything is read or allocated, copies are capped (BMEDIA_MKV_MAX_COPY) and so
// are table values (BMEDIA_MKV_MAX_RECORDS). Nesting follows the static tables only.
#include "local_mkv_util.h"

#include "bmedia_log.h"
#include "local_player_file.h"
#include "mc_mem.h"

#include <algorithm>
#include <cstring>

namespace {

// Room behind the 16 KiB for the unread tail a refill keeps.
constexpr size_t kTailRoom = 32;
uint8_t g_buffer[BMEDIA_MKV_BUFFER_SIZE + kTailRoom];
// Reads, seeks and position queries all go to this slot, -1 until BMedia_mkv_set_file stores one.
// It is shared like the buffer, so two cursors cannot be in use side by side: a refill through one
// overwrites the bytes the other points at.
int g_slot = -1;
// The reader's logical position is this plus the cursor's offset in g_buffer. Code that moves
// bytes within the buffer must update both together, or the element bounds computed from the
// position shift.
uint64_t g_bufferPos = 0;  // file position of g_buffer[0]

// Past this many bytes a skip seeks instead of reading through.
constexpr uint64_t kReadThroughSkip = 1u << 16;
// Void and CRC-32 may stand in any EBML master element, so the parser passes over them without
// logging an unknown id.
constexpr uint32_t kVoidId = 0xEC;
constexpr uint32_t kCrc32Id = 0xBF;
// When no row of the current table lists this id, the parse fails at once and leaves the reader at
// the element's payload, without the usual skip to the parent's end.
constexpr uint32_t kAbortId = 0x5387;
// Reported by BMedia_mkv_parse_header for a first byte of 0, so the parser can tell a damaged id
// from the end of the data.
constexpr uint32_t kInvalidId = 0xFFFFFFFFu;
constexpr const char *kParser = "BMedia_mkv_element_parse";

// The file layer takes 64-bit values as two halves: 0x100000002 becomes high 1, low 2. The braces
// rely on high being the first member.
BMediaU64 toBMedia(uint64_t v) { return BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
uint64_t fromBMedia(BMediaU64 v) { return (static_cast<uint64_t>(v.high) << 32) | v.low; }
unsigned long addr(const void *p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// This is where the slot's next read starts, which is past the bytes still unread in the buffer.
// The reader's own position comes from BMedia_atom_cursor_pos64. A failed query gives 0.
uint64_t filePosition() {
  BMediaU64 at{0, 0};
  if (local_player_file_ioctl(g_slot, TAVRIX_FILE_GET_POS, &at) != 0) return 0;
  return fromBMedia(at);
}

// The slot's recorded length, 0 when it has none.
uint64_t fileLength() {
  BMediaU64 length{0, 0};
  if (local_player_file_get_pos(g_slot, &length) != 0) return 0;
  return fromBMedia(length);
}

// A network access answers a read only once every byte asked for has arrived, and fails after
// a short wait otherwise: a read of a source that downloads as it plays asks for no more than
// has arrived (at least one byte), so a refill near the download's edge is short, not lost.
int fileRead(uint8_t *into, size_t count) {
  // With 5000 bytes arrived, a request for 16384 becomes 5000; with none arrived it becomes 1. If
  // the ready count cannot be had, the full request goes out unchanged.
  if (local_player_file_get_type(g_slot) >= LOCAL_URL_CACHE) {
    int32_t ready = 0;
    if (local_player_file_ioctl(g_slot, LOCAL_FILE_READY_BYTES, &ready) == 0)
      count = std::min<size_t>(count, static_cast<size_t>(std::max<int32_t>(ready, 1)));
  }
  // Errors and the end of the file both come back as 0, so the callers have one case to handle:
  // nothing was brought.
  const int got = local_player_file_read(g_slot, into, static_cast<int>(count));
  return got > 0 ? got : 0;
}

// A negative available means that data ran out or was malformed, while 0 means the buffer is
// merely drained and a refill may bring more. Callers test for < 0 on that basis. The mark does
// not block later reads: the next one tries a refill again.
void markPastEnd(BMediaAtomCursor *c) {
  c->cursor = g_buffer + c->loaded;
  c->available = -1;
}

// The length (1-8) an EBML first byte announces; 0 for a first byte of 0.
unsigned vintLength(unsigned first) {
  // The position of the highest set bit gives the length: 0x81 gives 1, 0x40 gives 2, 0x1A gives
  // 4.
  for (unsigned n = 1; n <= 8; ++n)
    if (first & (0x80u >> (n - 1))) return n;
  return 0;
}

// An EBML variable-length integer: its value and length, or length 0 (logged by the caller's
// name, reader forced past the end) for a first byte of 0 or the end of the file.
uint64_t readVint(BMediaAtomCursor *c, unsigned *length, const char *who) {
  const int first = BMedia_atom_cursor_next(c);
  const unsigned n = first < 0 ? 0 : vintLength(static_cast<unsigned>(first));
  *length = n;
  if (n == 0) {
    BMEDIA_LOG("%s: %#lx invalid unsigned, forcing EOS\n", who, addr(c));
    markPastEnd(c);
    return 0;
  }
  // The mask drops the length marker and keeps the value bits. For the bytes 41 2C, n is 2, 0x41 &
  // 0x3F is 1, and (1 << 8) | 0x2C is 300. With n = 8 the first byte adds nothing, so a value has
  // at most 56 bits.
  uint64_t value = static_cast<unsigned>(first) & (0xFFu >> n);
  // If the data ends in here, the missing bytes read as 0xFF and the length still looks valid. The
  // caller has to look at available to notice.
  for (unsigned i = 1; i < n; ++i) value = (value << 8) | BMedia_atom_cursor_byte(c);
  return value;
}

// The largest value n bytes can hold at seven bits each, 127 for one byte and 16383 for two. EBML
// reserves it as a size to mean "unknown".
uint64_t allOnes(unsigned n) { return (uint64_t{1} << (7 * n)) - 1; }

// Takes count bytes from the reader, refilling as often as needed, into out (none: passed
// over): the count taken, short when a refill brings nothing (the reader is then past the end).
uint64_t consume(BMediaAtomCursor *c, uint64_t count, uint8_t *out) {
  uint64_t done = 0;
  while (done < count) {
    if (c->available <= 0 && BMedia_atom_cursor_refill(c) != 0) {
      markPastEnd(c);
      break;
    }
    // available is positive here, since a refill that succeeds leaves at least one byte, so the
    // cast cannot wrap and each round makes progress.
    const uint64_t n = std::min<uint64_t>(count - done, static_cast<uint64_t>(c->available));
    if (out) std::memcpy(out + done, c->cursor, static_cast<size_t>(n));
    c->cursor += n;
    c->available -= static_cast<int32_t>(n);
    done += n;
  }
  return done;
}

}  // namespace

extern "C" {

// This stores the number and nothing else: the buffer still holds the former file's bytes. A reset
// or seek has to follow before anything is read from the new slot.
void BMedia_mkv_set_file(int slot) { g_slot = slot; }
int BMedia_mkv_get_file(void) { return g_slot; }

int BMedia_atom_cursor_refill(BMediaAtomCursor *c) {
  // The unread tail moves to the front and new bytes go behind it, so a value crossing the
  // buffer's edge stays contiguous. Up to 32 kept bytes still allow a full-sized read; a longer
  // tail shortens the read to what fits.
  const size_t kept = c->available > 0 ? static_cast<size_t>(c->available) : 0;
  // The position must be taken before the read moves it. With 12 bytes kept and the slot at 16384,
  // the new bytes land at g_buffer + 12 and g_bufferPos becomes 16372, the file position of the
  // first kept byte.
  const uint64_t readAt = filePosition();
  // Source and destination lie in the same buffer and may overlap, which memcpy does not allow.
  if (kept) std::memmove(g_buffer, c->cursor, kept);
  const int got = fileRead(g_buffer + kept, std::min<size_t>(BMEDIA_MKV_BUFFER_SIZE, sizeof g_buffer - kept));
  g_bufferPos = readAt - kept;
  c->cursor = g_buffer;
  c->loaded = static_cast<int32_t>(kept) + got;
  c->available = c->loaded;
  // Kept bytes count as success even when the read brought nothing, so the last bytes of a file
  // can still be consumed.
  return c->available > 0 ? 0 : -1;
}

// Drops whatever is buffered and reads afresh from the slot's current position, so the slot must
// already stand where reading is to go on. No failure is returned; an empty read shows as
// available 0.
void BMedia_atom_cursor_reset(BMediaAtomCursor *c) {
  g_bufferPos = filePosition();
  const int got = fileRead(g_buffer, BMEDIA_MKV_RESET_SIZE);
  c->cursor = g_buffer;
  c->loaded = got;
  c->available = got;
}

int BMedia_atom_cursor_seek(BMediaAtomCursor *c, BMediaU64 position) {
  const int r = local_player_file_ioctl(g_slot, TAVRIX_FILE_SEEK_SET, &position);
  // The reset runs even when the seek failed, so the buffer and g_bufferPos match wherever the
  // slot really stands. The result tells the caller whether that is the place asked for.
  BMedia_atom_cursor_reset(c);
  return r;
}

// Counts from the reader's logical position, not the slot's, which is ahead by the unread bytes.
// At position 100, advancing by 50 seeks to 150 however much is buffered. Unlike the skip below,
// it seeks even for short distances.
int BMedia_atom_cursor_advance(BMediaAtomCursor *c, uint64_t count) {
  return BMedia_atom_cursor_seek(c, toBMedia(BMedia_atom_cursor_pos64(c) + count));
}

uint64_t BMedia_atom_cursor_pos64(const BMediaAtomCursor *c) {
  return g_bufferPos + static_cast<uint64_t>(c->cursor - g_buffer);
}
BMediaU64 BMedia_atom_cursor_pos(const BMediaAtomCursor *c) { return toBMedia(BMedia_atom_cursor_pos64(c)); }

// Gives 0 to 255, or -1 once a refill brings nothing. The multi-byte readers are built on it, so
// values may cross a buffer edge without special care.
int BMedia_atom_cursor_next(BMediaAtomCursor *c) {
  if (c->available <= 0 && BMedia_atom_cursor_refill(c) != 0) {
    markPastEnd(c);
    return -1;
  }
  --c->available;
  return *c->cursor++;
}

// The 0xFF given at the end of the data looks like a real byte. Callers that care must check for a
// negative available afterwards.
uint8_t BMedia_atom_cursor_byte(BMediaAtomCursor *c) {
  const int b = BMedia_atom_cursor_next(c);
  return b < 0 ? 0xFF : static_cast<uint8_t>(b);
}

// The result is short when the data ends early; destination bytes past it are left untouched.
size_t BMedia_atom_cursor_copy(BMediaAtomCursor *c, void *destination, size_t count) {
  return static_cast<size_t>(consume(c, count, static_cast<uint8_t *>(destination)));
}

uint64_t BMedia_atom_cursor_skip(BMediaAtomCursor *c, uint64_t count) {
  const uint64_t buffered = c->available > 0 ? static_cast<uint64_t>(c->available) : 0;
  // With 10000 bytes buffered, skipping 70000 leaves 60000 to read through, while skipping 100000
  // leaves 90000, over the 65536 limit, and seeks.
  if (count > buffered && count - buffered > kReadThroughSkip) {
    // Both values are needed after the seek, which replaces g_bufferPos, so the target is worked
    // out first.
    const uint64_t target = BMedia_atom_cursor_pos64(c) + count;
    const uint64_t length = fileLength();
    BMedia_atom_cursor_seek(c, toBMedia(target));
    // A seek past the end may not fail by itself, so the recorded length decides. From position
    // 900000 in a file of 1000000, a skip of 200000 aims at 1100000: the reader is marked past the
    // end and 100000 is returned. With no recorded length this check is left out.
    if (length && target > length) {
      c->available = -1;
      return length > target - count ? length - (target - count) : 0;
    }
    return count;
  }
  return consume(c, count, nullptr);
}

// Big-endian, at most 8 bytes: 01 2C gives 300, and a count of 0 gives 0 without reading. Bytes
// missing at the end read as 0, unlike BMedia_atom_cursor_byte, which gives 0xFF.
uint64_t BMedia_atom_cursor_uint_be(BMediaAtomCursor *c, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n && i < 8; ++i) {
    const int b = BMedia_atom_cursor_next(c);
    v = (v << 8) | static_cast<uint8_t>(b < 0 ? 0 : b);
  }
  return v;
}

int64_t BMedia_atom_cursor_int_be(BMediaAtomCursor *c, unsigned n) {
  // A width of 0 must leave here, because the sign bit's shift count below would wrap.
  if (n == 0) return 0;
  n = std::min(n, 8u);
  const uint64_t v = BMedia_atom_cursor_uint_be(c, n);
  if (n == 8) return static_cast<int64_t>(v);
  // Flipping the sign bit and subtracting it extends the sign. For FF FE, v is 0xFFFE, the flip
  // gives 0x7FFE, and taking off 0x8000 leaves -2.
  const uint64_t sign = uint64_t{1} << (8 * n - 1);
  return static_cast<int64_t>((v ^ sign) - sign);
}

uint32_t BMedia_atom_cursor_uint32_be(BMediaAtomCursor *c) { return static_cast<uint32_t>(BMedia_atom_cursor_uint_be(c, 4)); }

uint64_t BMedia_atom_cursor_uint64_be(BMediaAtomCursor *c) {
  const uint64_t v = BMedia_atom_cursor_uint_be(c, 8);
  BMEDIA_LOG("BMedia_atom_cursor_uint64_be: %#lx -> 0x%16llx\n", addr(c), static_cast<unsigned long long>(v));
  return v;
}

// A result of 0 may be a real value or a failure; after a failure available is negative.
uint64_t BMedia_mkv_parse_unsigned64(BMediaAtomCursor *c) {
  unsigned n = 0;
  return readVint(c, &n, "BMedia_mkv_parse_unsigned64");
}

int64_t BMedia_mkv_parse_signed64(BMediaAtomCursor *c) {
  // Taken before the read, which changes available. It affects the log line and not the result.
  const bool fewBuffered = c->available < 4;
  unsigned n = 0;
  const uint64_t v = readVint(c, &n, "BMedia_mkv_parse_signed64");
  if (n == 0) return 0;
  if (n >= 3 || fewBuffered) BMEDIA_LOG("BMedia_mkv_parse_signed64: %#lx slow path\n", addr(c));
  // Signed values are stored with a bias of half the range, 63 for one byte: 0xBF holds 63 and
  // means 0, 0x80 means -63, 0xFF means 64. Block lacing uses them as differences between frame
  // sizes.
  return static_cast<int64_t>(v) - static_cast<int64_t>((uint64_t{1} << (7 * n - 1)) - 1);
}

int BMedia_mkv_parse_header(BMediaAtomCursor *c, BMediaMkvHeader *header) {
  // An id and a size take at most 8 bytes each, so topping up below 20 keeps a header in one
  // buffer when the file has it. The result can be ignored: what is left may still hold a whole
  // header, and the byte reads detect the end themselves.
  if (c->available < 20) BMedia_atom_cursor_refill(c);
  header->id = 0;
  header->size = 0;
  const int first = BMedia_atom_cursor_next(c);
  if (first < 0) {
    BMEDIA_LOG("BMedia_mkv_parse_header: %#lx EOS", addr(c));
    return -1;
  }
  // Returns 0 with the marker id and does not force the reader past the end, so a parser with a
  // known end can still skip to it.
  if (first == 0) {
    BMEDIA_LOG("BMedia_mkv_parse_header: %#lx invalid ID\n", addr(c));
    header->id = kInvalidId;
    return 0;
  }
  const unsigned idLength = vintLength(static_cast<unsigned>(first));
  uint32_t id = static_cast<uint32_t>(first);
  // Unlike a size, an id keeps its length marker bits: 1A 45 DF A3 becomes 0x1A45DFA3, the form
  // the tables are compared with. In ids longer than four bytes the leading bytes are shifted out.
  for (unsigned i = 1; i < idLength; ++i) id = (id << 8) | BMedia_atom_cursor_byte(c);
  unsigned sizeLength = 0;
  const uint64_t size = c->available < 0 ? 0 : readVint(c, &sizeLength, "BMedia_mkv_parse_unsigned64");
  // One check covers an id cut short and a size that is cut short or malformed. A header that ends
  // exactly at the buffer's edge leaves available at 0 and passes.
  if (c->available < 0) {
    BMEDIA_LOG("BMedia_mkv_parse_header: %#lx EOS", addr(c));
    return -1;
  }
  header->id = id;
  // The comparison depends on the encoded length: FF is 127 in one byte and means unknown, while
  // 40 7F is 127 in two bytes and is an ordinary size.
  if (size == allOnes(sizeLength)) {
    BMEDIA_LOG("BMedia_mkv_parse_header: %#lx reserved block length\n", addr(c));
    header->size = BMEDIA_MKV_UNKNOWN_SIZE;
  } else {
    header->size = size;
  }
  return 0;
}

int BMedia_mkv_Block_init(BMediaMkvBlock *block, unsigned count) {
  // Releases an array from an earlier parse, so one block can be reused. It also means allocated
  // must hold a valid value, 0 for a new block, before the first call.
  BMedia_mkv_Block_free(block);
  if (count <= BMEDIA_MKV_BLOCK_FRAMES) {
    // sizes points into the block itself here, so a plain copy of the struct would still refer to
    // the original's array.
    block->sizes = block->own_sizes;
    block->frames = static_cast<uint16_t>(count);
    return 0;
  }
  BMEDIA_LOG("Come to malloc frame buffer \n");
  auto *sizes = static_cast<uint32_t *>(McMem_calloc(count, sizeof(uint32_t), __FILE__, __LINE__));
  if (!sizes) {
    block->frames = 0;
    BMEDIA_LOG("BMedia_mkv_Block_init: can't allocated %u bytes for the size array\n", count * 4);
    return -1;
  }
  block->sizes = sizes;
  block->allocated = 1;
  block->frames = static_cast<uint16_t>(count);
  return 0;
}

// Can be called repeatedly, since allocated is cleared and sizes goes back to the inline array.
// The frames count is left as it was.
void BMedia_mkv_Block_free(BMediaMkvBlock *block) {
  if (block->allocated) McMem_free(block->sizes, __FILE__, __LINE__);
  block->allocated = 0;
  block->sizes = block->own_sizes;
}

// Reads the header at the start of a block of size bytes and fills in the frame sizes. On success
// the reader stands at the first frame's first byte and the sizes add up to the rest of the block.
// On failure frames is 0.
int BMedia_mkv_block_parse(BMediaMkvBlock *block, BMediaAtomCursor *c, uint64_t size) {
  const uint64_t start = BMedia_atom_cursor_pos64(c);
  auto fail = [&](const char *why) {
    BMEDIA_LOG("BMedia_mkv_block_parse: %#lx %s\n", addr(c), why);
    block->frames = 0;
    return -1;
  };
  // Frame sizes are stored in 32 bits, so a larger block could not be described.
  if (size > UINT32_MAX) return fail("block too large");
  const uint64_t track = BMedia_mkv_parse_unsigned64(c);
  const int64_t timecode = BMedia_atom_cursor_int_be(c, 2);
  const int flags = BMedia_atom_cursor_next(c);
  if (flags < 0 || c->available < 0) return fail("end of data in the block header");
  block->track = track > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(track);
  block->timecode = static_cast<int16_t>(timecode);
  block->flags = static_cast<uint8_t>(flags);
  // Bits 1 and 2 of the flags: 0 is no lacing, 1 Xiph, 2 fixed size, 3 EBML. Flags of 0x84 give 2.
  const unsigned lacing = (static_cast<unsigned>(flags) >> 1) & 3;
  auto used = [&] { return BMedia_atom_cursor_pos64(c) - start; };
  if (lacing == 0) {
    if (BMedia_mkv_Block_init(block, 1) != 0) return -1;
    if (used() > size) return fail("header longer than the block");
    // The single frame takes all that follows the header: a block of 1000 bytes with a 4-byte
    // header holds a frame of 996.
    block->sizes[0] = static_cast<uint32_t>(size - used());
    return 0;
  }
  const int countByte = BMedia_atom_cursor_next(c);
  if (countByte < 0) return fail("end of data in the lace count");
  // The file stores the count less one, so 0 to 255 stand for 1 to 256 frames.
  const unsigned count = static_cast<unsigned>(countByte) + 1;
  if (BMedia_mkv_Block_init(block, count) != 0) return -1;
  uint64_t sum = 0;
  if (lacing == 2) {
    if (used() > size) return fail("header longer than the block");
    // The last frame takes any remainder. With size 607, 5 header bytes and 4 frames, each is 602
    // / 4 = 150, sum is 450, and the last frame gets 607 - 5 - 450 = 152.
    const uint64_t each = (size - used()) / count;
    for (unsigned i = 0; i + 1 < count; ++i) block->sizes[i] = static_cast<uint32_t>(each);
    sum = each * (count - 1);
  } else {
    int64_t previous = 0;
    // The last frame's size is not stored in the file, so the loop stops one short and the
    // remainder is assigned after it. With a count of 1 it does not run at all.
    for (unsigned i = 0; i + 1 < count; ++i) {
      int64_t frame = 0;
      if (lacing == 1) {
        int b = 0;
        // Xiph sizes add up bytes until one is below 255: 255, 255, 10 is 520, and exactly 255 is
        // written as 255, 0. The bound on size ends a long run of 255s early.
        do {
          b = BMedia_atom_cursor_next(c);
          if (b < 0) return fail("end of data in the lace sizes");
          frame += b;
        } while (b == 255 && static_cast<uint64_t>(frame) <= size);
      } else {
        // EBML lacing stores the first size in full and the others as differences from the one
        // before: 500 followed by -20 gives 480. Capping the first at size + 1 keeps it in signed
        // range while the check below still refuses it.
        frame = i == 0 ? static_cast<int64_t>(std::min<uint64_t>(BMedia_mkv_parse_unsigned64(c), size + 1))
                       : previous + BMedia_mkv_parse_signed64(c);
        previous = frame;
      }
      if (c->available < 0) return fail("end of data in the lace sizes");
      if (frame < 0 || static_cast<uint64_t>(frame) > size) return fail("lace sizes past the block");
      block->sizes[i] = static_cast<uint32_t>(frame);
      sum += static_cast<uint64_t>(frame);
      // Checked for each frame, so the total stays near size and cannot wrap.
      if (sum > size) return fail("lace sizes past the block");
    }
  }
  // used() now includes the lace size bytes as well, so this last check keeps the subtraction for
  // the final frame from going below zero.
  if (used() + sum > size) return fail("lace sizes past the block");
  block->sizes[count - 1] = static_cast<uint32_t>(size - used() - sum);
  return 0;
}

}  // extern "C"

namespace {

// The value size each kind's rows must declare (0: not checked).
constexpr uint16_t kDeclaredSize[] = {4,  4, 16, 8, 8, 0, 8, 4, sizeof(BMediaMkvString), sizeof(BMediaMkvTable),
                                      sizeof(BMediaMkvString), sizeof(BMediaMkvData), 4, 8, 0};
// Log names indexed by row kind, in the same order as kDeclaredSize. A new kind needs an entry at
// the same place in both arrays.
constexpr const char *kKindName[] = {"u-integer", "s-integer", "unique ID", "date",   "float",
                                     "string-u",  "u-integer64", "id",      "UTF-8",  "table",
                                     "string",    "data",      "bool",      "stop",   "end"};

// Records are untyped here and reached by the row's byte offsets; memcpy writes the four flag
// bytes without assuming a type or alignment.
void setFlag(void *record, const BMediaMkvElementDesc &row, uint32_t value) {
  std::memcpy(static_cast<uint8_t *>(record) + row.flag_offset, &value, sizeof value);
}

// Runs before each parse, nested ones included, because readValue writes by kind: a row declaring
// a smaller field would let a value spill into its neighbour. The walk depends on the table
// closing with a BMEDIA_MKV_END row.
bool rowsValid(const BMediaAtomCursor *c, const BMediaMkvElementDesc *rows, const char *table) {
  for (const BMediaMkvElementDesc *r = rows; r->kind != BMEDIA_MKV_END; ++r) {
    if (r->flag_size != 4)
      BMEDIA_LOG("%s:%#lx %s invalid size of validate '%s' %u[%u]\n", kParser, addr(c), table, r->name,
                 static_cast<unsigned>(r->flag_size), 4u);
    // Must come before the lookups below, which use kind as an array index.
    if (r->kind > BMEDIA_MKV_END) {
      BMEDIA_LOG("%s::%#lx %s unknown elemet type '%s' %u\n", kParser, addr(c), table, r->name, r->kind);
      return false;
    }
    const uint16_t declared = kDeclaredSize[r->kind];
    if (declared && r->value_size != declared) {
      BMEDIA_LOG("%s:%#lx %s invalid size of %s element '%s' %u[%u]\n", kParser, addr(c), table, kKindName[r->kind],
                 r->name, static_cast<unsigned>(r->value_size), static_cast<unsigned>(declared));
      return false;
    }
  }
  return true;
}

// Bytes one outermost parse may take for copies and child records (its nested parses share
// it): a few kilobytes of file cannot ask for gigabytes of records.
int g_parseDepth = 0;
uint64_t g_parseBytes = 0;

// An allocation charged to the running parse; null past its budget or when memory is out.
void *takeForParse(size_t count, size_t size) {
  // Multiplied in 64 bits so that the budget is compared with the full product.
  const uint64_t bytes = static_cast<uint64_t>(count) * size;
  // The inner min keeps the subtraction from wrapping. A request for 0 bytes is refused too, which
  // is why empty data elements are handled before they get here.
  if (bytes == 0 || bytes > BMEDIA_MKV_PARSE_BUDGET - std::min<uint64_t>(g_parseBytes, BMEDIA_MKV_PARSE_BUDGET))
    return nullptr;
  void *block = McMem_calloc(count, size, __FILE__, __LINE__);
  // Memory freed during the parse is not credited back, so a growing table is charged for each
  // array it passes through.
  if (block) g_parseBytes += bytes;
  return block;
}

void releaseCopy(void **pointer) {
  McMem_free(*pointer, __FILE__, __LINE__);
  *pointer = nullptr;
}

// Appends a child record to a table value and parses the child into it: 1 appended, 0 refused
// (the table is full), -1 failed.
int appendRecord(BMediaAtomCursor *c, uint64_t size, const BMediaMkvElementDesc &row, BMediaMkvTable *table,
                 const char *tableName) {
  const BMediaMkvTableDesc *sub = row.table;
  if (table->count >= BMEDIA_MKV_MAX_RECORDS) {
    BMEDIA_LOG("%s:%#lx %s too many '%s' elements %u\n", kParser, addr(c), tableName, row.name, table->count);
    return 0;
  }
  if (table->count >= table->capacity) {
    // Capacity grows 0, 1, 2, 4, 7, 11 and so on up to the limit. Growth moves the records, so a
    // pointer to an earlier record does not survive an append.
    const uint32_t capacity = std::min<uint32_t>(table->capacity * 3 / 2 + 1, BMEDIA_MKV_MAX_RECORDS);
    void *grown = takeForParse(capacity, sub->record_size);
    if (!grown) {
      BMEDIA_LOG("%s:%#lx %s can't allocate buffer %u for table element '%s'\n", kParser, addr(c), tableName,
                 capacity * sub->record_size, row.name);
      return -1;
    }
    // A byte copy hands the records' owned strings and sub-tables over to the new array. The old
    // array is therefore freed alone, without BMedia_mkv_element_free.
    if (table->records) std::memcpy(grown, table->records, static_cast<size_t>(table->count) * sub->record_size);
    McMem_free(table->records, __FILE__, __LINE__);
    table->records = grown;
    table->capacity = capacity;
  }
  void *record = static_cast<uint8_t *>(table->records) + static_cast<size_t>(table->count) * sub->record_size;
  // The place may hold the remains of a refused record, so it is cleared before the defaults go
  // in. Text, data and table fields must start as null.
  std::memset(record, 0, sub->record_size);
  if (sub->set_defaults) sub->set_defaults(record);
  // Counted before it is parsed, so that if the parse fails halfway the record is still reached,
  // and its allocations released, when the parent is freed.
  ++table->count;
  const uint64_t start = BMedia_atom_cursor_pos64(c);
  if (BMedia_mkv_element_parse(c, size, sub->rows, sub->name, record) == 0) return 1;
  // A damaged track entry (a child running past the entry's end) is refused alone when the
  // reader stands at the entry's end, so the file's other tracks still play.
  if (sub == &BMedia_mkv_table_track_entry && c->available >= 0 && BMedia_atom_cursor_pos64(c) == start + size) {
    BMEDIA_LOG("%s:%#lx %s damaged '%s' element %u left out\n", kParser, addr(c), tableName, row.name, table->count);
    // Released before the count drops, because later frees walk no further than count and would
    // miss what this record owns.
    BMedia_mkv_element_free(sub, record);
    --table->count;
    return 0;
  }
  return -1;
}

// Reads one value by its row's kind: 1 stored, 0 refused (logged), -1 the parse fails, 2 a
// stop element (the reader at its payload).
int readValue(BMediaAtomCursor *c, uint64_t size, const BMediaMkvElementDesc &row, void *record, const char *table) {
  // The offset and kind come from the row; rowsValid has already matched the field's size to the
  // kind where one is declared.
  void *value = static_cast<uint8_t *>(record) + row.value_offset;
  const unsigned shown = static_cast<unsigned>(std::min<uint64_t>(size, UINT32_MAX));
  // The argument's type decides how many bytes are written, so the casts at the calls must match
  // the field: four bytes for the 32-bit kinds, eight for BMEDIA_MKV_UINT64.
  auto store = [value](auto v) {
    std::memcpy(value, &v, sizeof v);
    return 1;
  };
  switch (row.kind) {
    case BMEDIA_MKV_UINT:
    case BMEDIA_MKV_ID:
    case BMEDIA_MKV_UINT64:
    case BMEDIA_MKV_BOOL: {
      // A refusal may leave the payload unread; parseChildren skips what remains before it goes on
      // to the next element.
      if (size > 8) {
        BMEDIA_LOG("%s:%#lx %s invalid size of u-integer element '%s' %u[0..4]\n", kParser, addr(c), table, row.name,
                   shown);
        return 0;
      }
      // An element of size 0 reads nothing and yields 0.
      const uint64_t v = BMedia_atom_cursor_uint_be(c, static_cast<unsigned>(size));
      if (row.kind == BMEDIA_MKV_UINT64) return store(v);
      if (row.kind == BMEDIA_MKV_BOOL) {
        if (v > 1) {
          BMEDIA_LOG("%s:%#lx %s invalid value of INT32_T element %llx\n", kParser, addr(c), table,
                     static_cast<unsigned long long>(v));
          return 0;
        }
        return store(static_cast<int32_t>(v));
      }
      // 0xFFFFFFFF itself is refused, so 4294967294 is the largest value a 32-bit field receives.
      if (v < 0xFFFFFFFFu) return store(static_cast<uint32_t>(v));
      BMEDIA_LOG("%s:%#lx %s overflow in value of u-integer element %llx\n", kParser, addr(c), table,
                 static_cast<unsigned long long>(v));
      return 0;
    }
    case BMEDIA_MKV_SINT: {
      if (size > 8) {
        BMEDIA_LOG("%s:%#lx %s invalid size of s-integer element '%s' %u[0..8]\n", kParser, addr(c), table, row.name,
                   shown);
        return 0;
      }
      const int64_t v = BMedia_atom_cursor_int_be(c, static_cast<unsigned>(size));
      // The extremes of the type are refused as well: 2147483646 is stored, 2147483647 is not.
      if (v >= -2147483646 && v <= 2147483646) return store(static_cast<int32_t>(v));
      BMEDIA_LOG("%s:%#lx %s overflow in value of s-integer element %llx\n", kParser, addr(c), table,
                 static_cast<unsigned long long>(v));
      return 0;
    }
    case BMEDIA_MKV_UID:
      if (size != 16) {
        BMEDIA_LOG("%s:%#lx %s invalid size of unique ID element '%s' %u[%u]\n", kParser, addr(c), table, row.name,
                   shown, 16u);
        return 0;
      }
      BMedia_atom_cursor_copy(c, value, 16);
      return 1;
    case BMEDIA_MKV_DATE: {
      if (size != 8) {
        BMEDIA_LOG("%s:%#lx %s invalid size of date element '%s' %u[%u]\n", kParser, addr(c), table, row.name, shown,
                   8u);
        return 0;
      }
      // The eight bytes are kept as a raw 64-bit pattern. EBML dates are signed, so a date before
      // the epoch appears as a very large number if the field is read as unsigned.
      return store(BMedia_atom_cursor_uint_be(c, 8));
    }
    case BMEDIA_MKV_FLOAT: {
      double d = 0;
      if (size == 4) {
        // The bits are assembled as an integer first and then reinterpreted: 3F 80 00 00 becomes
        // 0x3F800000, which is 1.0. Both widths are stored as a double, so users of the record
        // need not know which one the file had.
        const uint32_t bits = static_cast<uint32_t>(BMedia_atom_cursor_uint_be(c, 4));
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        d = f;
      } else if (size == 8) {
        const uint64_t bits = BMedia_atom_cursor_uint_be(c, 8);
        std::memcpy(&d, &bits, sizeof d);
        BMEDIA_LOG("%s:%#lx %s '%s' double value:%#llx\n", kParser, addr(c), table, row.name,
                   static_cast<unsigned long long>(bits));
      } else {
        BMEDIA_LOG("%s:%#lx %s invalid size of float element '%s' %u[%u,%u]\n", kParser, addr(c), table, row.name,
                   shown, 4u, 8u);
        return 0;
      }
      std::memcpy(value, &d, sizeof d);
      return 1;
    }
    case BMEDIA_MKV_FIXED_STRING: {
      // Equality is refused too, to leave room for the terminator: a 32-byte field takes up to 31
      // characters.
      if (size >= row.value_size) {
        BMEDIA_LOG("%s:%#lx %s too small block for string-u element '%s' %u[%u]\n", kParser, addr(c), table, row.name,
                   shown, static_cast<unsigned>(row.value_size));
        return 0;
      }
      auto *text = static_cast<char *>(value);
      const size_t got = BMedia_atom_cursor_copy(c, text, static_cast<size_t>(size));
      text[got] = '\0';
      return 1;
    }
    case BMEDIA_MKV_UTF8:
    case BMEDIA_MKV_STRING: {
      auto *s = static_cast<BMediaMkvString *>(value);
      // A repeated element replaces the earlier text. The old copy goes first, so if the new one
      // is refused the field is empty, in line with the flag being cleared.
      releaseCopy(reinterpret_cast<void **>(&s->text));
      s->capacity = 0;
      char *text = size < BMEDIA_MKV_MAX_COPY
                       ? static_cast<char *>(takeForParse(static_cast<size_t>(size) + 1, 1))
                       : nullptr;
      if (!text) {
        BMEDIA_LOG("%s:%#lx %s can't allocate buffer %u for %s element '%s'\n", kParser, addr(c), table, shown + 1,
                   row.kind == BMEDIA_MKV_UTF8 ? "UTF-8" : "string", row.name);
        return 0;
      }
      // No terminator is written: the extra byte asked for above serves as one and relies on the
      // block arriving zeroed. A short copy is caught afterwards in parseChildren through the
      // negative available.
      BMedia_atom_cursor_copy(c, text, static_cast<size_t>(size));
      s->text = text;
      s->capacity = static_cast<uint32_t>(size) + 1;
      return 1;
    }
    case BMEDIA_MKV_DATA: {
      auto *d = static_cast<BMediaMkvData *>(value);
      releaseCopy(reinterpret_cast<void **>(&d->bytes));
      d->size = 0;
      // An empty element is a valid value: the flag stays set while bytes is null and size is 0.
      if (size == 0) return 1;
      auto *bytes = size <= BMEDIA_MKV_MAX_COPY
                        ? static_cast<uint8_t *>(takeForParse(static_cast<size_t>(size), 1))
                        : nullptr;
      if (!bytes) {
        BMEDIA_LOG("%s:%#lx %s can't allocate buffer %u for data element '%s'\n", kParser, addr(c), table, shown,
                   row.name);
        return 0;
      }
      BMedia_atom_cursor_copy(c, bytes, static_cast<size_t>(size));
      d->bytes = bytes;
      d->size = static_cast<uint32_t>(size);
      return 1;
    }
    case BMEDIA_MKV_TABLE: {
      const int appended = appendRecord(c, size, row, static_cast<BMediaMkvTable *>(value), table);
      if (appended == 0) return 3;  // refused, the flag keeps what the earlier records set
      return appended;
    }
    case BMEDIA_MKV_STOP:
      // Hands the payload's size to the caller, who reads the payload. It can be
      // BMEDIA_MKV_UNKNOWN_SIZE when the parent has no known end either.
      std::memcpy(value, &size, sizeof size);
      return 2;
    default: return -1;
  }
}

// Declared ahead because the functions recurse through each other: BMedia_mkv_element_parse calls
// this, it calls readValue, and a table row leads through appendRecord back to
// BMedia_mkv_element_parse.
int parseChildren(BMediaAtomCursor *c, uint64_t size, const BMediaMkvElementDesc *rows, const char *table_name,
                  void *record);

}  // namespace

extern "C" {

int BMedia_mkv_element_parse(BMediaAtomCursor *c, uint64_t size, const BMediaMkvElementDesc *rows, const char *table_name,
                             void *record) {
  // Depth 0 marks the outermost call, the one that starts a new budget. Nested parses keep
  // charging the same one. The counter has to return to its old value on every way out, so the
  // work sits in parseChildren with its many returns.
  if (g_parseDepth++ == 0) g_parseBytes = 0;
  const int result = parseChildren(c, size, rows, table_name, record);
  --g_parseDepth;
  return result;
}

}  // extern "C"

namespace {

int parseChildren(BMediaAtomCursor *c, uint64_t size, const BMediaMkvElementDesc *rows, const char *table_name,
                  void *record) {
  const uint64_t start = BMedia_atom_cursor_pos64(c);
  // A size whose end would not fit in 64 bits is handled like an unknown one, so start + size
  // cannot wrap.
  const bool bounded = size != BMEDIA_MKV_UNKNOWN_SIZE && size <= UINT64_MAX - start;
  const uint64_t end = bounded ? start + size : UINT64_MAX;
  // A failed parse leaves the reader at the element's end.
  auto fail = [&] {
    const uint64_t at = BMedia_atom_cursor_pos64(c);
    if (bounded && at < end && c->available >= 0) BMedia_atom_cursor_skip(c, end - at);
    return -1;
  };
  if (!rowsValid(c, rows, table_name)) return fail();
  const BMediaMkvElementDesc *last = nullptr;
  while (BMedia_atom_cursor_pos64(c) < end) {
    BMediaMkvHeader h{};
    // Without a known end, running out of file is the normal finish and gives 0. In a bounded
    // element it means that promised data is missing.
    if (BMedia_mkv_parse_header(c, &h) != 0) return bounded ? fail() : 0;
    if (h.id == kInvalidId) return fail();
    const uint64_t at = BMedia_atom_cursor_pos64(c);
    // The header itself can cross the parent's end, and end - at below would then wrap.
    if (at > end) return fail();
    uint64_t childSize = h.size;
    // A child of unknown size reaches to the end of its parent.
    if (childSize == BMEDIA_MKV_UNKNOWN_SIZE && bounded) childSize = end - at;
    if (childSize != BMEDIA_MKV_UNKNOWN_SIZE && childSize > end - at) {
      BMEDIA_LOG("%s:%#lx %s premature end of data\n", kParser, addr(c), table_name);
      return fail();
    }
    const BMediaMkvElementDesc *row = nullptr;
    // The search resumes after the last matched row, which is quick for files that follow the
    // table's order. If a table lists an id in two rows, a second occurrence goes to the second
    // row. The next loop starts again from the top when nothing matched.
    for (const BMediaMkvElementDesc *r = last ? last + 1 : rows; r->kind != BMEDIA_MKV_END; ++r)
      if (r->id == h.id) {
        row = r;
        break;
      }
    for (const BMediaMkvElementDesc *r = rows; !row && r->kind != BMEDIA_MKV_END; ++r)
      if (r->id == h.id) row = r;
    if (!row) {
      if (h.id == kAbortId) return -1;
      if (h.id != kVoidId && h.id != kCrc32Id)
        BMEDIA_LOG("%s:%#lx %s unknown element id %#lx\n", kParser, addr(c), table_name, static_cast<unsigned long>(h.id));
    } else {
      last = row;
      // A stop or master element of unknown size in an unbounded parent has nothing to bound
      // it; only a stop element may stand so (its payload is read by the caller).
      if (childSize == BMEDIA_MKV_UNKNOWN_SIZE && row->kind != BMEDIA_MKV_STOP && row->kind != BMEDIA_MKV_TABLE) {
        BMEDIA_LOG("%s:%#lx %s premature end of data\n", kParser, addr(c), table_name);
        return fail();
      }
      // Set before the read and cleared again on refusal. For a stop row it stays set, which shows
      // the caller which element ended the parse.
      setFlag(record, *row, 1);
      const int r = readValue(c, childSize, *row, record, table_name);
      // Ends this level alone. If it is a nested parse, the parent sees its child as done and
      // skips the rest of that child when its size is known.
      if (r == 2) return 0;
      if (r < 0) return fail();
      if (r == 0) setFlag(record, *row, 0);
    }
    // With no known size there is no telling where the next sibling begins, so the parse ends
    // successfully with the reader where the child left it.
    if (childSize == BMEDIA_MKV_UNKNOWN_SIZE) return 0;
    const uint64_t now = BMedia_atom_cursor_pos64(c);
    // Covers unknown elements, refused values and child tables ended by a stop. A 9-byte integer,
    // for example, is refused unread and its 9 bytes are passed over here.
    if (c->available >= 0 && now < at + childSize) BMedia_atom_cursor_skip(c, at + childSize - now);
    // A payload ending exactly at the end of the file leaves available at 0 and is accepted; a
    // negative one means the value was cut short, so its flag is withdrawn.
    if (c->available < 0) {
      BMEDIA_LOG("%s:%#lx %s premature end of data\n", kParser, addr(c), table_name);
      if (row) setFlag(record, *row, 0);
      return -1;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

// Releases what a record owns but not the record, which belongs to the caller, and leaves plain
// numeric values as they are. It needs the table the record was parsed with, and pointers that are
// null or were set by the parser. Fields are emptied, so the record can be freed or parsed again.
void BMedia_mkv_element_free(const BMediaMkvTableDesc *table, void *record) {
  for (const BMediaMkvElementDesc *r = table->rows; r->kind != BMEDIA_MKV_END; ++r) {
    setFlag(record, *r, 0);
    void *value = static_cast<uint8_t *>(record) + r->value_offset;
    if (r->kind == BMEDIA_MKV_UTF8 || r->kind == BMEDIA_MKV_STRING) {
      auto *s = static_cast<BMediaMkvString *>(value);
      releaseCopy(reinterpret_cast<void **>(&s->text));
      s->capacity = 0;
    } else if (r->kind == BMEDIA_MKV_DATA) {
      auto *d = static_cast<BMediaMkvData *>(value);
      releaseCopy(reinterpret_cast<void **>(&d->bytes));
      d->size = 0;
    } else if (r->kind == BMEDIA_MKV_TABLE) {
      auto *t = static_cast<BMediaMkvTable *>(value);
      // Each child's own copies go first, because the pointers to them live in the array released
      // below.
      for (uint32_t i = 0; i < t->count; ++i)
        BMedia_mkv_element_free(r->table, static_cast<uint8_t *>(t->records) + static_cast<size_t>(i) * r->table->record_size);
      releaseCopy(&t->records);
      t->capacity = 0;
      t->count = 0;
    }
  }
}

}  // extern "C"
