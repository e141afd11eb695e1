// The device's check of section data from the transport service (see dvbc_device.h): pure,
// reads nothing past `length`.
#include "dvbc_device.h"

extern "C" int dvbdevice_sectionsWellFormed(const uint8_t *data, int length) {
  if (!data || length < 3) return 0;
  int at = 0;
  while (at < length) {
    if (length - at < 3) return 0;
    const int sectionLength = 3 + (((data[at + 1] & 0x0F) << 8) | data[at + 2]);
    if (sectionLength > length - at) return 0;
    at += sectionLength;
  }
  return 1;
}
