// The ring buffer and parse thread of one open demultiplexer. Tuners and the push
// porting call write whole packets into it; its parse thread hands runs of at most
// 100 packets to the shared filter engine.
#pragma once

#include "wbx_demux_engine.h"

#include <cstddef>
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WbxTsFeeder WbxTsFeeder;

enum {
    WBX_TS_FEEDER_GUARD = 204,
    WBX_TS_FEEDER_CAPACITY = 0x300000,
};

// Starts the parse thread. Null when out of memory or the thread cannot start.
WbxTsFeeder* WbxTsFeeder_create(WbxDemuxEngine* engine, int demuxIndex);
// Stops and joins the parse thread, then frees the ring.
void WbxTsFeeder_destroy(WbxTsFeeder* feeder);

// Copies whole packets into the ring, across its wrap point, as far as there is room.
// The first push fixes the packet and trailer sizes. Returns the bytes taken; bytes
// that do not fit, and a trailing piece shorter than a packet, are dropped.
size_t WbxTsFeeder_push(WbxTsFeeder* feeder, const uint8_t* data, size_t length, int packetSize,
                        int trailerSize);
// Waits up to timeoutMs until at least `bytes` of the ring are free (or the feeder is
// flushed): true when they are. Lets an unpaced source hold back instead of dropping.
bool WbxTsFeeder_waitRoom(WbxTsFeeder* feeder, size_t bytes, int timeoutMs);
// Empties the ring, forgets the packet size and cancels the queued sections of this
// demultiplexer. Waits for a run being parsed to finish, so no byte of the old stream
// is walked afterwards.
void WbxTsFeeder_flush(WbxTsFeeder* feeder);

// Bytes waiting in the ring, and the fixed packet size (0 before the first push).
size_t WbxTsFeeder_pending(WbxTsFeeder* feeder);
int WbxTsFeeder_packetSize(WbxTsFeeder* feeder);

#ifdef __cplusplus
}
#endif
