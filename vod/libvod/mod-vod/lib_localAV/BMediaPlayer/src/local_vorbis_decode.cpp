// The Vorbis decoder's audio packets: floors, residues, inverse coupling, the inverse MDCT,
// the overlap-add and the conversion to interleaved 16-bit samples.
#include "bmedia_log.h"
#include "local_vorbis_internal.h"

#include <algorithm>
#include <array>
#include <cmath>

using namespace vorbis;

namespace {

// The floor-1 inverse-dB table: 256 steps of 35/64 dB up to 1.0.
const std::array<float, 256> &inverseDb() {
  // Built once on the first call and shared by all decoders afterwards. Entry 255 is exactly 1.0
  // and entry 0 is about 1.07e-7.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<float>(std::pow(10.0, (i - 255) * (35.0 / 64.0) / 20.0));
    return t;
  }();
  return table;
}

// Draws with integers only, carrying the remainder of the slope in err, and leaves x1 itself to
// the next line. From (0, 10) to (4, 4): base -1, sy -2, ady 2, so y runs 10, 9, 7, 6. The y
// values are indexes into the dB table, and writes stop at n.
void renderLine(int x0, int y0, int x1, int y1, float *out, int n) {
  const auto &db = inverseDb();
  const int dy = y1 - y0;
  const int adx = x1 - x0;
  if (adx <= 0) return;
  const int base = dy / adx;
  const int sy = dy < 0 ? base - 1 : base + 1;
  const int ady = std::abs(dy) - std::abs(base) * adx;
  int y = y0, err = 0;
  const int end = std::min(x1, n);
  if (x0 < n) out[x0] = db[static_cast<size_t>(std::clamp(y, 0, 255))];
  for (int x = x0 + 1; x < end; ++x) {
    err += ady;
    if (err >= adx) {
      err -= adx;
      y += sy;
    } else {
      y += base;
    }
    out[x] = db[static_cast<size_t>(std::clamp(y, 0, 255))];
  }
}

// The height of the same line at a single x. The offset is rounded down in magnitude, so rising
// and falling lines mirror each other: (0, 10) to (4, 4) at x = 2 gives 10 - 6 * 2 / 4 = 7.
int renderPoint(int x0, int y0, int x1, int y1, int x) {
  const int dy = y1 - y0;
  const int adx = x1 - x0;
  if (adx == 0) return y0;
  const int off = std::abs(dy) * (x - x0) / adx;
  return dy < 0 ? y0 - off : y0 + off;
}

// Floor 1 into out (n values); 0 when the channel is unused.
int floor1Decode(VorbisDecoder *d, const VorbisFloor &f, float *out, int n) {
  VorbisBitReader *r = &d->reader;
  // The channel's in-use flag. A codeword that fails further down also returns 0, so the caller
  // treats that channel as unused too.
  if (!bitsRead(r, 1)) return 0;
  static constexpr int kRange[4] = {256, 128, 86, 64};
  const int range = kRange[f.multiplier - 1];
  // 8, 7, 7 or 6 bits for the ranges 256, 128, 86 and 64. The setup stores a multiplier of 1 to 4,
  // which keeps the lookup above in bounds.
  const int bits = ilog(static_cast<uint32_t>(range - 1));
  // Large enough for any parsed floor: at most 31 partitions of 8 values plus the two end points,
  // 250 in all.
  int y[300];
  const int count = f.x_list_dim;
  y[0] = static_cast<int>(bitsRead(r, bits));
  y[1] = static_cast<int>(bitsRead(r, bits));
  int offset = 2;
  for (int p = 0; p < f.partitions; ++p) {
    const int cls = f.partition_class[p];
    const int cdim = f.class_dimensions[cls];
    const int cbits = f.class_subclasses[cls];
    const int csub = (1 << cbits) - 1;
    int cval = 0;
    if (cbits) {
      // One codeword packs the subclass choices of the whole partition, cbits each, lowest first.
      // With cbits 2, a cval of 27 selects subclasses 3, 2, 1 in turn.
      cval = readCodeword(r, d->codebooks[f.class_masterbook[cls]]);
      if (cval < 0) return 0;
    }
    for (int j = 0; j < cdim; ++j) {
      const int book = f.subclass_books[cls][cval & csub];
      cval >>= cbits;
      int v = 0;
      // A book of -1 costs no bits: the value is 0, and the point then stays on its predicted
      // height.
      if (book >= 0) {
        v = readCodeword(r, d->codebooks[book]);
        if (v < 0) return 0;
      }
      y[offset++] = v;
    }
  }
  // Amplitude synthesis.
  bool used[300];
  int fy[300];
  used[0] = used[1] = true;
  fy[0] = y[0];
  fy[1] = y[1];
  for (int i = 2; i < count; ++i) {
    const int low = f.list[i].low, high = f.list[i].high;
    // Both neighbours come earlier in the list, so their final heights are already known here.
    // That is why this loop runs in list order, not in X order.
    const int predicted = renderPoint(f.list[low].x, fy[low], f.list[high].x, fy[high], f.list[i].x);
    const int val = y[i];
    const int highroom = range - predicted;
    const int lowroom = predicted;
    // Below room, odd values step down and even ones up; from room on, only the wider side is
    // left. With range 128 and a prediction of 20, room is 40: 5 gives 17, 6 gives 23 and 50 gives
    // 50.
    const int room = highroom < lowroom ? highroom * 2 : lowroom * 2;
    if (val) {
      // A point that departs from its prediction also brings back its two neighbours, since the
      // line to it has to start and end at their heights.
      used[low] = used[high] = used[i] = true;
      if (val >= room)
        fy[i] = highroom > lowroom ? val - lowroom + predicted : predicted - val + highroom - 1;
      else
        fy[i] = (val & 1) ? predicted - (val + 1) / 2 : predicted + val / 2;
    } else {
      used[i] = false;
      fy[i] = predicted;
    }
  }
  // Rendering in X order.
  const int m = f.multiplier;
  // The first point in X order has x = 0, so drawing starts at the left edge.
  int lx = 0, ly = fy[f.list[0].sort] * m, hx = 0, hy = ly;
  for (int k = 1; k < count; ++k) {
    const int i = f.list[k].sort;
    // An unused point lies on its neighbours' line by prediction, so the next used point's line
    // simply runs across it.
    if (!used[i]) continue;
    // The multiplier scales the coarse height back to an index of the 256-step table.
    hy = fy[i] * m;
    hx = f.list[i].x;
    renderLine(lx, ly, hx, hy, out, n);
    lx = hx;
    ly = hy;
    if (lx >= n) break;
  }
  // The last point may lie before the end of the block; its height is then held up to n.
  if (hx < n) {
    const float v = inverseDb()[static_cast<size_t>(std::clamp(hy, 0, 255))];
    for (int x = std::max(hx, 0); x < n; ++x) out[x] = v;
  }
  return 1;
}

// Floor 0 (line spectral pairs) into out (n values); 0 when the channel is unused.
int floor0Decode(VorbisDecoder *d, VorbisFloor &f, float *out, int blockflag) {
  VorbisBitReader *r = &d->reader;
  const uint32_t amplitude = bitsRead(r, f.amplitude_bits);
  if (amplitude == 0) return 0;
  uint32_t bookNumber = bitsRead(r, ilog(f.num_books));
  // An out-of-range book number does not fail the packet; decoding goes on with the first book of
  // the list.
  if (bookNumber >= f.num_books) {
    BMEDIA_LOG("%s floor0 dec: booknumber too high!\n", kTag);
    bookNumber = 0;
  }
  BMEDIA_LOG("%s floor0 dec: booknumber: %u\n", kTag, bookNumber);
  const VorbisCodebook &book = d->codebooks[f.book_list[bookNumber]];
  if (!book.codevectors) return 0;
  // Scratch space owned by the floor and overwritten by each channel that uses it, so its contents
  // last only for this call.
  float *c = f.lsp;
  int filled = 0;
  float last = 0;
  // Whole vectors are written, so the last one may run past order: order 10 with 4 dimensions
  // fills 12 values. The setup allocates the extra room for this.
  while (filled < f.order) {
    const int e = readCodeword(r, book);
    if (e < 0) return 0;
    const float *v = book.codevectors + static_cast<size_t>(e) * book.dimensions;
    // Each vector is relative to the last value of the one before it, so the coefficients
    // accumulate along the list.
    for (int k = 0; k < book.dimensions; ++k) c[filled + k] = v[k] + last;
    filled += book.dimensions;
    last = c[filled - 1];
  }
  for (int j = 0; j < f.order; ++j) c[j] = 2.0f * std::cos(c[j]);
  const int32_t *map = f.map[blockflag];
  const float wstep = static_cast<float>(M_PI) / f.bark_map_size;
  BMEDIA_LOG("%s floor0 synth: map_size = %d; m = %d; wstep = %f\n", kTag, static_cast<int>(f.map_size[blockflag]),
             f.order, static_cast<double>(wstep));
  const float ampOffset = f.amplitude_offset;
  const float ampMax = static_cast<float>((1ull << f.amplitude_bits) - 1);
  // The curve is computed once for each run of equal map values and copied over that run; the
  // inner while is what advances i.
  for (uint32_t i = 0; i < f.map_size[blockflag];) {
    const int k = map[i];
    const float t = 2.0f * std::cos(wstep * static_cast<float>(k));
    float p = 0.5f, q = 0.5f;
    int j = 0;
    for (; j + 1 < f.order; j += 2) {
      q *= c[j] - t;
      p *= c[j + 1] - t;
    }
    if (f.order & 1) {
      q *= t - c[f.order - 1];
      p *= p * (4.0f - t * t);
      q *= q;
    } else {
      p *= p * (2.0f - t);
      q *= q * (2.0f + t);
    }
    // The bracket is a level in dB; the constant is ln(10) / 20, so exp turns it into a linear
    // factor.
    const float value = std::exp((static_cast<float>(amplitude) * ampOffset / (ampMax * std::sqrt(p + q)) - ampOffset) *
                                 0.11512925f);
    while (i < f.map_size[blockflag] && map[i] == k) out[i++] = value;
  }
  BMEDIA_LOG("%s Floor0 decoded\n", kTag);
  return 1;
}

// One residue over `count` vectors of n values (consecutive slices from vectors[0], in the
// order of `channels`), skipping the ones marked in `skip`.
void residueDecode(VorbisDecoder *d, VorbisResidue &res, float *const *vectors, const bool *skip, int count, int n) {
  VorbisBitReader *r = &d->reader;
  if (res.type > 2) {
    BMEDIA_LOG("%s Invalid residue type while residue decode?! \n", kTag);
    return;
  }
  int channels = count;
  int total = n;
  if (res.type == 2) {
    bool any = false;
    // Type 2 interleaves its channels in one vector, so a single channel in use means decoding it
    // for the whole group. From here on it counts as one channel of n * count values.
    for (int c = 0; c < count; ++c) any |= !skip[c];
    if (!any) return;
    channels = 1;
    total = n * count;
  }
  // The setup checks the range against the long block only. For a short block both ends are cut to
  // the vector's length, which keeps begin <= end and the subtraction below from wrapping.
  const uint32_t begin = std::min<uint32_t>(res.begin, static_cast<uint32_t>(total));
  const uint32_t end = std::min<uint32_t>(res.end, static_cast<uint32_t>(total));
  const uint32_t psize = res.partition_size;
  const uint32_t partitions = (end - begin) / psize;
  const VorbisCodebook &classbook = d->codebooks[res.classbook];
  const int classwords = classbook.dimensions;
  const bool noSkip[1] = {false};
  const bool *skips = res.type == 2 ? noSkip : skip;
  uint8_t *classifs = res.classifs;  // channel c, partition p at c * ptns_to_read + p
  const uint32_t stride = res.ptns_to_read;
  if (partitions > stride) return;
  // Pass 0 reads the class numbers in between its vectors; later passes reuse them from classifs
  // and add finer detail to the same values.
  for (int pass = 0; pass <= res.maxpass; ++pass) {
    for (uint32_t p = 0; p < partitions;) {
      if (pass == 0) {
        for (int c = 0; c < channels; ++c) {
          if (skips[c]) continue;
          int word = readCodeword(r, classbook);
          if (word < 0) return;
          // The word is a number in base classifications with the first partition as its highest
          // digit, hence the backward loop. With 4 classes and 2 digits, word 14 gives class 3 to
          // p and class 2 to p + 1.
          for (int i = classwords - 1; i >= 0; --i) {
            // The last group may reach past the final partition. Those digits are dropped, but the
            // division must still run to get at the earlier ones.
            if (p + static_cast<uint32_t>(i) < partitions)
              classifs[static_cast<uint32_t>(c) * stride + p + static_cast<uint32_t>(i)] =
                  static_cast<uint8_t>(word % res.classifications);
            word /= res.classifications;
          }
        }
      }
      // This loop is what advances p, by one group of classwords partitions, so the next class
      // word is read just when its partitions come up.
      for (int i = 0; i < classwords && p < partitions; ++i, ++p) {
        for (int c = 0; c < channels; ++c) {
          if (skips[c]) continue;
          const int book = res.books[classifs[static_cast<uint32_t>(c) * stride + p]][pass];
          if (book < 0) continue;
          const VorbisCodebook &cb = d->codebooks[book];
          if (!cb.codevectors) continue;
          const int dim = cb.dimensions;
          const uint32_t offset = begin + p * psize;
          if (res.type == 0) {
            float *v = vectors[c];
            // Type 0 spreads a vector over the partition, step apart: with psize 8 and 2
            // dimensions, the first vector lands on offsets 0 and 4.
            const uint32_t step = psize / static_cast<uint32_t>(dim);
            for (uint32_t j = 0; j < step; ++j) {
              const int e = readCodeword(r, cb);
              if (e < 0) return;
              const float *vec = cb.codevectors + static_cast<size_t>(e) * static_cast<size_t>(dim);
              for (int k = 0; k < dim; ++k) v[offset + j + static_cast<uint32_t>(k) * step] += vec[k];
            }
          } else if (res.type == 1) {
            float *v = vectors[c];
            // Type 1 lays vectors end to end. The condition admits only whole vectors, so nothing
            // is written beyond the partition.
            for (uint32_t j = 0; j + static_cast<uint32_t>(dim) <= psize;) {
              const int e = readCodeword(r, cb);
              if (e < 0) return;
              const float *vec = cb.codevectors + static_cast<size_t>(e) * static_cast<size_t>(dim);
              for (int k = 0; k < dim; ++k) v[offset + j++] += vec[k];
            }
          } else {
            // One interleaved vector: element v goes to channel v mod count at v / count. Two
            // channels (the usual case) go without the general walk.
            if (count == 2) {
              float *v0 = vectors[0], *v1 = vectors[1];
              for (uint32_t j = 0; j + static_cast<uint32_t>(dim) <= psize;) {
                const int e = readCodeword(r, cb);
                if (e < 0) return;
                const float *vec = cb.codevectors + static_cast<size_t>(e) * static_cast<size_t>(dim);
                for (int k = 0; k < dim; ++k, ++j) {
                  // Position 7 of the interleaved vector is index 3 of the second channel.
                  const uint32_t at = offset + j;
                  (at & 1 ? v1 : v0)[at >> 1] += vec[k];
                }
              }
              continue;
            }
            // The starting place is divided out once and then stepped: offset 7 with 3 channels
            // starts at channel 1, index 2.
            uint32_t channel = offset % static_cast<uint32_t>(count), index = offset / static_cast<uint32_t>(count);
            for (uint32_t j = 0; j + static_cast<uint32_t>(dim) <= psize;) {
              const int e = readCodeword(r, cb);
              if (e < 0) return;
              const float *vec = cb.codevectors + static_cast<size_t>(e) * static_cast<size_t>(dim);
              for (int k = 0; k < dim; ++k, ++j) {
                vectors[channel][index] += vec[k];
                if (++channel == static_cast<uint32_t>(count)) channel = 0, ++index;
              }
            }
          }
        }
      }
    }
  }
}

// n pairs of the saved overlap s and the new samples r into o, with the window of 2n values.
void windowOverlap(float *o, const float *s, const float *r, const float *w, int n, float bias) {
  for (int i = 0; i < n; ++i) {
    // Each step fills one output from the front and its mirror from the back, reading the new
    // samples in reverse. For n = 4 and i = 1, j is 2 and k is 6.
    const int j = n - 1 - i, k = 2 * n - 1 - i;
    const float si = s[i], rj = r[j], wi = w[i], wk = w[k];
    o[i] = si * wk - rj * wi + bias;
    o[k] = si * wi + rj * wk + bias;
  }
}

// The packet at the reader; the samples per channel it yields (in the floor buffers), or -1.
int decodePacket(VorbisDecoder *d) {
  VorbisBitReader *r = &d->reader;
  if (bitsRead(r, 1) != 0) {
    BMEDIA_LOG("%s Not a Vorbis I audio packet.\n", kTag);
    return -1;
  }
  // A stream with one mode spends no bits here; 5 modes take 3 bits.
  const uint32_t mode = d->mode_count > 1 ? bitsRead(r, ilog(d->mode_count - 1u)) : 0;
  if (mode >= d->mode_count || bitsOver(r)) return -1;
  d->mode_number = static_cast<uint8_t>(mode);
  const VorbisMode &m = d->modes[mode];
  const int flag = m.blockflag;
  const int bs = static_cast<int>(d->blocksize[flag]);
  // The neighbour window flags of a long block are read only to move past them; the overlap below
  // goes by previous_window and this block's flag.
  if (flag) bitsRead(r, 2);
  const int n = bs / 2;
  const int channels = d->channels;
  // Channels lie half a long block apart in both buffers, whatever this packet's own size.
  const size_t half1 = d->blocksize[1] / 2;
  const VorbisMapping &map = d->mappings[m.mapping];
  for (int c = 0; c < channels; ++c) {
    std::fill_n(d->channel_residues + half1 * static_cast<size_t>(c), n, 0.0f);
    std::fill_n(d->channel_floors + half1 * static_cast<size_t>(c), n, 0.0f);
  }
  bool noResidue[256];
  for (int c = 0; c < channels; ++c) {
    const int submap = map.submaps > 1 ? map.mux[c] : 0;
    VorbisFloor &f = d->floors[map.submap_floor[submap]];
    float *out = d->channel_floors + half1 * static_cast<size_t>(c);
    const int used = f.floor_type == 1 ? floor1Decode(d, f, out, n) : floor0Decode(d, f, out, flag);
    noResidue[c] = used == 0;
    if (!used) std::fill(out, out + n, 0.0f);
  }
  // If either channel of a coupled pair is in use, both residues must be read, as undoing the
  // coupling needs both halves.
  for (int s = map.coupling_steps - 1; s >= 0; --s)
    if (!noResidue[map.magnitude[s]] || !noResidue[map.angle[s]]) noResidue[map.magnitude[s]] = noResidue[map.angle[s]] = false;
  for (int s = 0; s < map.submaps; ++s) {
    float *vectors[256];
    bool skip[256];
    int count = 0;
    for (int c = 0; c < channels; ++c) {
      if (map.submaps > 1 && map.mux[c] != s) continue;
      vectors[count] = d->channel_residues + half1 * static_cast<size_t>(c);
      skip[count] = noResidue[c];
      ++count;
    }
    residueDecode(d, d->residues[map.submap_residue[s]], vectors, skip, count, n);
  }
  // Coupling steps are undone in reverse order, since a later step may work on a channel that an
  // earlier one also touched.
  for (int s = map.coupling_steps - 1; s >= 0; --s) {
    float *mag = d->channel_residues + half1 * map.magnitude[s];
    float *ang = d->channel_residues + half1 * map.angle[s];
    // The square-polar rule without branches (the signs change from value to value):
    // with s = A when M > 0 else -A, a positive angle gives (M, M - s), any other (M + s, M).
    for (int i = 0; i < n; ++i) {
      // M = 5, A = 2 gives (5, 3); M = 5, A = -2 gives (3, 5); M = -5, A = 2 gives (-5, -3).
      const float M = mag[i], A = ang[i];
      const float s = M > 0 ? A : -A;
      mag[i] = A > 0 ? M : M + s;
      ang[i] = A > 0 ? M - s : M;
    }
  }
  VorbisMdct &mdct = d->mdct[flag];
  for (int c = channels - 1; c >= 0; --c) {
    float *fl = d->channel_floors + half1 * static_cast<size_t>(c);
    float *res = d->channel_residues + half1 * static_cast<size_t>(c);
    // The spectrum is formed in the floor buffer and transformed into the residue buffer, which
    // leaves the floor buffer free for the finished output.
    for (int i = 0; i < n; ++i) fl[i] *= res[i];
    local_vorbis_player_imdct_half(&mdct, res, fl);
  }
  // Overlap-add into the floor buffers, with the output bias.
  const int bs0 = static_cast<int>(d->blocksize[0]), bs1 = static_cast<int>(d->blocksize[1]);
  const int prev = d->previous_window;
  // A quarter of both block sizes together: a 256 block after a 2048 one yields 576 samples.
  const int result = (bs + static_cast<int>(d->blocksize[prev])) / 4;
  const float bias = static_cast<float>(d->add_bias);
  for (int c = 0; c < channels; ++c) {
    float *o = d->channel_floors + half1 * static_cast<size_t>(c);
    const float *rr = d->channel_residues + half1 * static_cast<size_t>(c);
    float *s = d->saved + static_cast<size_t>(bs1 / 4) * static_cast<size_t>(c);
    if (prev == flag) {
      windowOverlap(o, s, rr, d->window[flag], bs / 4, bias);
    } else if (flag) {
      // Long after short: only the short window's span overlaps, and the rest of the first half of
      // the new block is taken over as it is.
      windowOverlap(o, s, rr, d->window[0], bs0 / 4, bias);
      for (int i = 0; i < (bs1 - bs0) / 4; ++i) o[bs0 / 2 + i] = rr[bs0 / 4 + i] + bias;
    } else {
      // Short after long: the first lead saved values have no counterpart in the new block and go
      // out unwindowed, and the overlap follows them.
      const int lead = (bs1 - bs0) / 4;
      for (int i = 0; i < lead; ++i) o[i] = s[i] + bias;
      windowOverlap(o + lead, s + lead, rr, d->window[0], bs0 / 4, bias);
    }
    // The second half waits for the next packet. It replaces the old overlap, so it must come
    // after the output is formed.
    std::copy(rr + bs / 4, rr + bs / 2, s);
  }
  d->previous_window = static_cast<uint8_t>(flag);
  return result;
}

// Output channel position i takes Vorbis channel kMap[channels - 1][i] (WAVE order).
constexpr uint8_t kMap[8][8] = {
    {0}, {0, 1}, {0, 2, 1}, {0, 1, 2, 3}, {0, 2, 1, 3, 4}, {0, 2, 1, 5, 3, 4}, {0, 2, 1, 6, 5, 3, 4}, {0, 2, 1, 7, 5, 6, 3, 4},
};

// Reads the sample from the float's bits. Near the bias of 385.0 (0x43C08000) one step of the
// mantissa is 1/32768, so 385.5 has the bits 0x43C0C000 and gives 16384. Anything below 384 or
// from 386 up is clamped.
inline int16_t toPcm(float biased) {
  int32_t bits;
  std::memcpy(&bits, &biased, 4);
  if (bits < 0x43C00000) return -32768;
  if (bits > 0x43C0FFFF) return 32767;
  return static_cast<int16_t>(bits - 0x43C08000);
}

}  // namespace

extern "C" {

// Forgets the overlap but keeps the tables from the headers, so decoding can go on from another
// place in the stream. The next packet then yields no samples.
void local_vorbis_player_restart(VorbisDecoder *d) {
  if (!d) return;
  d->first_packet_done = 0;
  d->previous_window = 0;
  if (d->saved) std::fill(d->saved, d->saved + d->blocksize[1] / 4 * d->channels, 0.0f);
}

// Returns the input length once a packet is taken, or -1 on failure, with the output size in
// bytes. An empty input returns 0 and leaves bytes as it was.
int local_vorbis_player_decode(VorbisDecoder *d, uint8_t *output, int32_t *bytes, const uint8_t *input, int32_t length) {
  if (!d || !d->modes || !bytes) return -1;
  if (length == 0) return 0;
  if (!input || length < 0) {
    *bytes = 0;
    return -1;
  }
  bitsInit(&d->reader, input, length);
  const int samples = decodePacket(d);
  if (samples <= 0) {
    *bytes = 0;
    return -1;
  }
  // The first packet has nothing to overlap with: it only fills the saved half, and its output is
  // dropped.
  if (!d->first_packet_done) {
    d->first_packet_done = 1;
    *bytes = 0;
    return length;
  }
  const int channels = d->channels;
  const size_t half1 = d->blocksize[1] / 2;
  auto *out = reinterpret_cast<int16_t *>(output);
  for (int c = 0; c < channels; ++c) {
    // With 3 channels, output position 1 takes Vorbis channel 2. Above 8 channels the stream's own
    // order is kept.
    const int source = channels <= 8 ? kMap[channels - 1][c] : c;
    const float *f = d->channel_floors + half1 * static_cast<size_t>(source);
    for (int i = 0; i < samples; ++i) out[static_cast<size_t>(i) * channels + c] = toPcm(f[i]);
  }
  *bytes = samples * channels * 2;
  return length;
}

}  // extern "C"
