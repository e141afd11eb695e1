// The channel pool of the user benches: chunks of 128 channel records.
#ifndef CHANNEL_POOL_BENCH_H
#define CHANNEL_POOL_BENCH_H

#include "dvb_bench_session.h"
#include "user_channel.h"
#include "usr_chunk.h"

namespace userbench {

// The SDK of the user benches, one for the whole run, as the SDK keeps the file area of the
// first folder it is given. Each bench's own objects take it first thing, so it goes after
// them at exit (their channels go back to their pools while the heap is still up).
inline dvbbench::Session &sdk() {
  static dvbbench::Session s{"user-bench"};
  return s;
}

inline void initChannelPool(UsrChunk *pool, int chunks) {
  UsrChunkType type{};
  UserChannel_initChunk(&type);
  UsrChunk_init(pool, chunks, 128, type.recordSize, type.construct, type.destruct);
}

}  // namespace userbench

#endif
