/* Shared between the zip reader and its stream and unpack front ends. */
#ifndef SDK_LIB_ZIP_INTERNAL_H
#define SDK_LIB_ZIP_INTERNAL_H

#include <cstdint>
#include <vector>

#include "sdk_zip.h"

namespace zipint {

/* The uncompressed bytes of a member by name, without caching what it allocates: either in
 * `bytes` or, for data the archive already holds, through `direct`; `size` is their count.
 * 0, -1 on failure, -2 when no member has that name. */
int entryOfMember(ZipArchive *archive, const char *name, std::vector<uint8_t> &bytes, const uint8_t **direct,
                  uint32_t *size);

}  // namespace zipint

#endif
