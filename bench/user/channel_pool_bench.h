// The channel pool of the user benches: chunks of 128 channel records.
#ifndef CHANNEL_POOL_BENCH_H
#define CHANNEL_POOL_BENCH_H

#include "user_channel.h"
#include "usr_chunk.h"

namespace userbench {

inline void initChannelPool(UsrChunk *pool, int chunks) {
  UsrChunkType type{};
  UserChannel_initChunk(&type);
  UsrChunk_init(pool, chunks, 128, type.recordSize, type.construct, type.destruct);
}

}  // namespace userbench

#endif
