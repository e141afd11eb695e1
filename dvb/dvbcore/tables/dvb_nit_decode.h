/* The NIT's descriptor loop walker, shared by the NIT decoding of the tables layer and the
 * NIT manager's section reading above it. */
#ifndef DVB_NIT_DECODE_H
#define DVB_NIT_DECODE_H

#include <stdint.h>

#include "dvbc_log.h"

namespace dvbnit {

// Walks a descriptor loop: calls f(tag, payload, length) for each whole descriptor and stops
// at one that claims more than the loop holds.
template <typename F>
void eachDescriptor(const uint8_t *p, int length, F f) {
  int at = 0;
  while (at + 2 <= length) {
    const int n = p[at + 1];
    if (at + 2 + n > length) {
      DVBC_LOG("[DVBCORE][MANUALSEARCH][NIT] descriptor 0x%x of %d bytes passes its loop, rest skipped\n", p[at], n);
      return;
    }
    f(p[at], p + at + 2, n);
    at += 2 + n;
  }
}

}  // namespace dvbnit

#endif
