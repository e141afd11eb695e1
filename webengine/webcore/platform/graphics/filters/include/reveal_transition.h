// Reveal and blend transitions of pages and elements: which pixels of the new picture show at a
// given progress (the 25 drawing rules), how two pictures are composed through that coverage,
// and the transition texts pages write ("Page-Enter" metas and the filter texts).
//
// Everything here is pure and runs on whichever thread calls it; nothing is shared. The
// random rules (12, 21, 22) draw from the C library's generator as it is seeded per mark, but
// through a copy of its arithmetic: the process's own rand() state is left alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reveal {

// Transition numbers: 0 to 22 reveal rules, 23 the element whole, 24 the blend (fade-in); any
// other number draws nothing.
inline constexpr int kWhole = 23;
inline constexpr int kBlend = 24;
inline constexpr int kNone = -1;
// The masks of the random rules cover at most this many columns and rows.
inline constexpr int kMaskColumns = 1280;
inline constexpr int kMaskRows = 720;

// Coverage of a W x H picture at progress p (0: nothing of the new picture, 1: all of it), one
// byte a pixel, rows W bytes apart: 255 where the new picture shows, 0 where the old one stays,
// and for the blend p x 255 everywhere. `clockMs` is the millisecond clock that seeds the random
// rules. Sizes below 1 give an empty mask.
void coverage(int rule, int width, int height, float progress, uint32_t clockMs, std::vector<uint8_t> &mask);

// 32-bit ARGB pictures, rows `pitch` bytes apart.
struct Picture {
  uint32_t *pixels = nullptr;
  int pitch = 0;
  int width = 0, height = 0;
  uint32_t *row(int y) const { return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + y * pitch); }
};

// Writes into `out` the new picture over the old one through the coverage (a width x height
// mask as coverage() makes): new where 255, old where 0, a mix in between. The three pictures
// are at least width x height; `out` may be `older`.
void compose(const Picture &newer, const Picture &older, const Picture &out, const std::vector<uint8_t> &mask,
             int width, int height);

// The first two numbers rand() answers after srand(seed), computed without touching the C
// library's state.
void seededRand(uint32_t seed, int *first, int *second);

// A declared page transition ("Page-Enter", "Page-Exit"): the kind (0 to 24, or -1) and the
// duration in seconds.
struct Declaration {
  int kind = kNone;
  float duration = 0;
};
// Reads a declaration's content into `record`, leaving what the content does not give as it
// was. Transition 23 becomes a kind from 0 to 22 drawn with the C library's generator seeded by
// `clockMs`. False when the content has no usable duration.
bool parseDeclaration(const char *content, Declaration &record, uint32_t clockMs);
// The filter text a declaration puts on the page's root: "blendTrans(duration=D)" or
// "revealTrans(transition=K,duration=D)", with ",progress=1" when `finished`.
std::string declarationFilter(const Declaration &record, bool finished);

// The CSS "ease" timing curve at t (0 to 1).
double ease(double t);

}  // namespace reveal
