// The Vorbis decoder's tables, shared by its setup and its packet decoding.
#pragma once

#include "local_ogg_player.h"

#include <cstdint>
#include <cstring>

struct VorbisVlcEntry {
  int32_t symbol;  // leaf: the entry; link: the sub-table's start; unused: -1
  int32_t length;  // leaf: the code length; link: minus the sub-table's width; unused: 0
};

struct VorbisVlc {
  int32_t bits = 0;
  VorbisVlcEntry *table = nullptr;
  int32_t table_size = 0;
  int32_t table_allocated = 0;
};

struct VorbisCodebook {
  uint8_t dimensions = 0;
  uint8_t lookup_type = 0;
  uint8_t maxdepth = 0;
  VorbisVlc vlc;
  float *codevectors = nullptr;  // entries x dimensions, by entry number; null for lookup type 0
  int32_t nb_bits = 0;
  uint32_t entries = 0;
};

struct VorbisFloor1Entry {
  uint16_t x;
  uint16_t sort;
  uint16_t low;
  uint16_t high;
};

struct VorbisFloor {
  uint16_t floor_type = 0;
  // floor 0
  uint8_t order = 0;
  uint16_t rate = 0;
  uint16_t bark_map_size = 0;
  uint8_t amplitude_bits = 0;
  uint8_t amplitude_offset = 0;
  uint8_t num_books = 0;
  uint8_t *book_list = nullptr;
  int32_t *map[2] = {nullptr, nullptr};
  uint32_t map_size[2] = {0, 0};
  float *lsp = nullptr;
  // floor 1
  uint8_t partitions = 0;
  uint8_t partition_class[32] = {};
  uint8_t class_dimensions[16] = {};
  uint8_t class_subclasses[16] = {};
  uint8_t class_masterbook[16] = {};
  int16_t subclass_books[16][8] = {};
  uint8_t multiplier = 0;
  uint16_t x_list_dim = 0;
  VorbisFloor1Entry *list = nullptr;
};

struct VorbisResidue {
  uint16_t type = 0;
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t partition_size = 0;
  uint8_t classifications = 0;
  uint8_t classbook = 0;
  int16_t books[64][8] = {};
  uint8_t maxpass = 0;
  uint32_t ptns_to_read = 0;
  uint8_t *classifs = nullptr;  // ptns_to_read x channels
};

struct VorbisMapping {
  uint8_t submaps = 0;
  uint16_t coupling_steps = 0;
  uint8_t *magnitude = nullptr;
  uint8_t *angle = nullptr;
  uint8_t *mux = nullptr;
  uint8_t submap_floor[16] = {};
  uint8_t submap_residue[16] = {};
};

struct VorbisMode {
  uint8_t blockflag = 0;
  uint16_t windowtype = 0;
  uint16_t transformtype = 0;
  uint8_t mapping = 0;
};

namespace vorbis {

inline constexpr const char *kTag = "[VOD][AVPLAYER][VORBIS]";

inline void bitsInit(VorbisBitReader *r, const uint8_t *data, int32_t length) {
  r->start = data;
  r->end = data + (length > 0 ? length : 0);
  r->index = 0;
  r->size = (length > 0 ? length : 0) * 8;
}

// The next n (0..32) bits without moving; bits past the end are 0.
inline uint32_t bitsPeek(const VorbisBitReader *r, int n) {
  if (n == 0) return 0;
  const int64_t byte = r->index >> 3;
  const int64_t held = r->end - r->start;
  uint64_t window = 0;
  if (byte + 8 <= held) {
    std::memcpy(&window, r->start + byte, 8);
  } else {
    for (int64_t i = 0; i < 8 && byte + i < held; ++i)
      if (byte + i >= 0) window |= static_cast<uint64_t>(r->start[byte + i]) << (8 * i);
  }
  window >>= (r->index & 7);
  return n == 32 ? static_cast<uint32_t>(window) : static_cast<uint32_t>(window & ((1ull << n) - 1));
}
inline void bitsSkip(VorbisBitReader *r, int n) {
  // The index stops a little past the end so that it never wraps.
  const int64_t next = static_cast<int64_t>(r->index) + n;
  r->index = static_cast<int32_t>(next > static_cast<int64_t>(r->size) + 64 ? r->size + 64 : next);
}
inline uint32_t bitsRead(VorbisBitReader *r, int n) {
  const uint32_t v = bitsPeek(r, n);
  bitsSkip(r, n);
  return v;
}
inline bool bitsOver(const VorbisBitReader *r) { return r->index > r->size; }
inline int bitsLeft(const VorbisBitReader *r) { return r->size - r->index; }

inline int ilog(uint32_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

// One codeword through the book's tables; -1 for no codeword (an empty book, a bad code).
inline int readCodeword(VorbisBitReader *r, const VorbisCodebook &book) {
  const VorbisVlc &vlc = book.vlc;
  if (!vlc.table || vlc.bits == 0) return -1;
  int width = vlc.bits;
  int base = 0;
  for (int level = 0; level < 4; ++level) {
    const VorbisVlcEntry e = vlc.table[base + static_cast<int>(bitsPeek(r, width))];
    if (e.length > 0) {
      bitsSkip(r, e.length);
      return e.symbol;
    }
    if (e.length == 0) return -1;
    bitsSkip(r, width);
    base = e.symbol;
    width = -e.length;
  }
  return -1;
}

}  // namespace vorbis
