// The fuzz targets' host of a codec: the SDK calls the codec makes, answered in process (no
// log output, the plain heap for the allocator, "vod-use-ut-stun" as the input chooses), and an
// owner whose receive routine hands out the input's receptions one by one.
#ifndef RTSP_FUZZ_HOST_H
#define RTSP_FUZZ_HOST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtsp_codec.h"

namespace rtspfuzz {

// "yes" or null for "vod-use-ut-stun".
void setStun(bool on);

struct Owner {
  std::vector<std::string> receptions;
  size_t next = 0;
  int events = 0;
};

// A connected codec on the owner (the URL as the first bytes choose); null on failure.
RtspCodec *open(Owner &owner, uint8_t choice);

// Cuts the input into receptions at each "\n--\n" marker.
std::vector<std::string> receptions(const uint8_t *data, size_t size);

// Traps when the connection's bounds do not hold.
void checkBounds(const RtspCodec *codec);

}  // namespace rtspfuzz

#endif
