// What the CA accessors share: bounded text copies and the CA-type gate.
#pragma once

#include <cstddef>
#include <cstring>

#include "ca_internal.h"

namespace cajsi {

// A zero-terminated copy that stops at the field's terminator and never passes its capacity.
template <size_t N>
void copyText(char *out, const char (&field)[N]) {
  const size_t n = strnlen(field, N - 1);
  std::memcpy(out, field, n);
  out[n] = '\0';
}

inline bool isCdca(const CAManager *m) { return m->currentCaType.load() == CA_TYPE_CDCA; }

}  // namespace cajsi
