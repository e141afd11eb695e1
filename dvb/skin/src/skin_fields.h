// The skin's text fields as their host files hold them: the whole field, zero-filled after the
// text. A file may be shorter, longer, or hold no terminator at all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace appskin {

// Fills `field` (of `size` bytes, size >= 1) from the file's first bytes: the text up to the
// first zero byte, cut to size - 1 bytes, then zeros. The length of the text kept.
size_t takeField(const uint8_t *bytes, size_t count, char *field, size_t size);

}  // namespace appskin
