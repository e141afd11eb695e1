// Software demultiplexer filter engine: walks runs of transport-stream packets,
// hands video/audio/PCR packets to the A/V sinks, assembles sections (pattern and
// CRC-32 checked), PES packets and raw-packet blocks into 4 KiB pool blocks and
// queues them for one delivery consumer.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WbxDemuxEngine WbxDemuxEngine;

enum WbxDemuxKind {
    WBX_DEMUX_KIND_VIDEO = 1,
    WBX_DEMUX_KIND_AUDIO = 2,
    WBX_DEMUX_KIND_PCR = 3,
    WBX_DEMUX_KIND_PES = 4,
    WBX_DEMUX_KIND_RAWTS = 5,
    WBX_DEMUX_KIND_SECTION = 6,
};

enum {
    WBX_DEMUX_BLOCK_SIZE = 4096,
    // 8 MiB of blocks and as many queue entries: room for about a second of the section
    // and PES traffic of a full multiplex, so a consumer that keeps pace loses nothing.
    WBX_DEMUX_BLOCK_COUNT = 2048,
    WBX_DEMUX_QUEUE_CAPACITY = 2048,
    WBX_DEMUX_MAX_FILTERS_PER_DEMUX = 64,
    WBX_DEMUX_PATTERN_SIZE = 16,
    WBX_DEMUX_MATCH_DEPTH = 6,
    WBX_DEMUX_PID_NONE = 0xFFFF,
};

// What WbxDemuxEngine_setFilter stores: the PID, the table-id byte and the
// value/mask/exclusion patterns compared against section bytes 0 to 5.
typedef struct WbxDemuxFilterRecord {
    uint16_t pid;
    uint8_t tableId;
    uint8_t value[WBX_DEMUX_PATTERN_SIZE];
    uint8_t mask[WBX_DEMUX_PATTERN_SIZE];
    uint8_t exclusion[WBX_DEMUX_PATTERN_SIZE];
} WbxDemuxFilterRecord;

// A taken queue entry. The data stays valid until WbxDemuxEngine_releaseTaken.
typedef struct WbxDemuxSection {
    const uint8_t* data;
    uint16_t length;
    uint16_t demux;
    uint16_t slot;
} WbxDemuxSection;

typedef void (*WbxDemuxAvSink)(void* context, const uint8_t* packet, int packetSize);

// D demultiplexer slots, F filter slots. Null when out of memory or a count is not positive.
WbxDemuxEngine* WbxDemuxEngine_create(int demuxCount, int filterCount);
void WbxDemuxEngine_destroy(WbxDemuxEngine* engine);
void WbxDemuxEngine_setAvSinks(WbxDemuxEngine* engine, void* context, WbxDemuxAvSink audio,
                               WbxDemuxAvSink video, WbxDemuxAvSink pcr);

// Slot (0-based) or -1 when the demultiplexer is unknown, already has 64 filters,
// the kind is unknown or no slot is free.
int WbxDemuxEngine_allocFilter(WbxDemuxEngine* engine, int demux, int kind);
int WbxDemuxEngine_setFilter(WbxDemuxEngine* engine, int slot, const WbxDemuxFilterRecord* record);
int WbxDemuxEngine_freeFilter(WbxDemuxEngine* engine, int slot);

// Walks a run of whole packets of one demultiplexer. 1 when walked, 0 when refused
// (length not a multiple of the packet size, no filter in use, unknown demultiplexer,
// impossible packet or trailer size).
int WbxDemuxEngine_parse(WbxDemuxEngine* engine, int demux, const uint8_t* run, size_t length,
                         int packetSize, int trailerSize);

// Filters that demultiplexer `demux` may still allocate (0 when it has 64), or -1 for an
// unknown demultiplexer.
int WbxDemuxEngine_filterRoom(WbxDemuxEngine* engine, int demux);

// Waits up to timeoutMs (negative: no limit) when the queue is empty, then takes the
// oldest queued entry. Only one consumer may take at a time.
bool WbxDemuxEngine_takeSection(WbxDemuxEngine* engine, WbxDemuxSection* out, int timeoutMs);
// The same for up to `max` entries at once, in queue order: the count taken (0 when none
// came in time). One lock round trip for the whole batch.
int WbxDemuxEngine_takeBatch(WbxDemuxEngine* engine, WbxDemuxSection* out, int max, int timeoutMs);
// Gives back every taken entry.
void WbxDemuxEngine_releaseTaken(WbxDemuxEngine* engine);

// With a wait above 0, the packet walk holds back while the queue or the pool is nearly
// full, until the consumer gives entries back, instead of dropping what it assembles. A
// wait that runs out marks the consumer stalled: from then on the walk drops (and counts)
// without waiting until the consumer gives something back. 0 (the default) never waits.
void WbxDemuxEngine_setBackPressure(WbxDemuxEngine* engine, int waitMs);
void WbxDemuxEngine_purgeFilter(WbxDemuxEngine* engine, int slot);
void WbxDemuxEngine_purgeDemux(WbxDemuxEngine* engine, int demux);

// Counters for diagnostics and benchmarks: sections and blocks queued, sections dropped
// for CRC or pattern, and entries lost to a full queue or an empty pool.
typedef struct WbxDemuxStats {
    uint64_t queued;
    uint64_t crcDropped;
    uint64_t lostNoBlock;
    uint64_t lostQueueFull;
} WbxDemuxStats;
void WbxDemuxEngine_getStats(WbxDemuxEngine* engine, WbxDemuxStats* out);
// Sections and blocks of one filter lost to a full queue or an empty pool since it was
// allocated. Each burst of losses is logged once, when it starts, and its count when it ends.
uint64_t WbxDemuxEngine_filterDrops(WbxDemuxEngine* engine, int slot);
// Where those log lines go (one line of text each); null keeps them quiet.
typedef void (*WbxDemuxLogger)(const char* line);
void WbxDemuxEngine_setLogger(WbxDemuxEngine* engine, WbxDemuxLogger logger);
// Blocks of the pool in use (assemblies in progress plus queued entries).
int WbxDemuxEngine_blocksInUse(WbxDemuxEngine* engine);

// CRC-32 of MPEG-2 systems: polynomial 0x04C11DB7, initial 0xFFFFFFFF, MSB first,
// no final inversion. A section with its CRC appended gives 0.
uint32_t WbxDemux_crc32(const uint8_t* bytes, size_t count);

#ifdef __cplusplus
}
#endif
