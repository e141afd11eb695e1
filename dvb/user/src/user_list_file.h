// The fields of the per-user list files ("dvb_order_<n>", "dvb_alarm_<n>"): each field is one
// record of the compressed record file, little-endian.
#ifndef USER_LIST_FILE_H
#define USER_LIST_FILE_H

#include <cstdint>
#include <cstdio>

#include "compress_file.h"
#include "dvb_user.h"

namespace userfile {

// "<prefix><user id>" of the list's user (id 0 without one).
inline void name(const char *prefix, const void *user, char (&out)[32]) {
  std::snprintf(out, sizeof out, "%s%d", prefix, user ? static_cast<const DvbUser *>(user)->userId : 0);
}

inline void put(CompressFile *f, uint64_t v, int size) {
  uint8_t b[8];
  for (int i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  compress_file_write(f, b, size);
}

// The next field of `size` bytes; false when the file ends before it.
inline bool get(CompressFile *f, int size, uint64_t *v) {
  uint8_t b[8] = {};
  if (compress_file_read(f, b, size) != size) return false;
  *v = 0;
  for (int i = 0; i < size; ++i) *v |= static_cast<uint64_t>(b[i]) << (8 * i);
  return true;
}

}  // namespace userfile

#endif
