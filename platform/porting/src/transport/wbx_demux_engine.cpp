// The demultiplexer filter engine. Every read of a packet is bounded by the packet's
// payload, so damaged or hostile streams are skipped, never read past.
#include "wbx_demux_engine.h"
#include "wbx_descrambler.h"

#include "wbx_event.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr int kPidCount = 0x2000;

enum QueueState : uint16_t { kEmpty = 0, kQueued = 1, kTaken = 2 };

struct QueueEntry {
    uint8_t* block = nullptr;
    uint16_t length = 0;
    uint16_t demux = 0;
    uint16_t slot = 0;
    uint16_t state = kEmpty;
};

struct Filter {
    int16_t demux = -1;
    int16_t slot = -1;
    uint16_t pid = WBX_DEMUX_PID_NONE;
    uint8_t tableId = 0;
    int kind = 0;
    uint8_t value[WBX_DEMUX_PATTERN_SIZE] = {};
    uint8_t mask[WBX_DEMUX_PATTERN_SIZE] = {};
    uint8_t exclusion[WBX_DEMUX_PATTERN_SIZE] = {};
    bool inUse = false;
    // Assembler. expected is 0 while a section header has not yet fully arrived.
    uint8_t* block = nullptr;
    uint16_t blockSize = 0;
    uint16_t expected = 0;
    uint16_t filled = 0;
    uint8_t lastCc = 0;
    bool headerChecked = false;
    // Losses to a full queue or an empty pool: all of them, and those of the burst now
    // going on (0 when none is).
    uint64_t dropped = 0;
    uint64_t burst = 0;
};

constexpr int kReserve = 64; // entries and blocks the walk keeps free under back-pressure
constexpr int kSpinUs = 50;  // how long a consumer watches an empty queue before it sleeps

// Slicing-by-8 tables: g_crcTable[0] is the byte-wise table; g_crcTable[k][i] is the CRC
// register after byte i followed by k zero bytes, so eight bytes take eight lookups at once.
uint32_t g_crcTable[8][256];
std::once_flag g_crcOnce;

void buildCrcTable()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int b = 0; b < 8; ++b)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
        g_crcTable[0][i] = r;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t prev = g_crcTable[k - 1][i];
            g_crcTable[k][i] = (prev << 8) ^ g_crcTable[0][prev >> 24];
        }
}

} // namespace

struct WbxDemuxEngine {
    std::mutex filterLock;
    std::mutex queueLock;
    std::mutex poolLock;

    uint8_t* pool = nullptr;
    uint8_t bitmap[WBX_DEMUX_BLOCK_COUNT / 8] = {};
    int freeBlocks = WBX_DEMUX_BLOCK_COUNT; // guarded by poolLock
    int hint = 0;                           // first bitmap byte that may have a clear bit

    std::array<QueueEntry, WBX_DEMUX_QUEUE_CAPACITY> queue{};
    int freeCount = WBX_DEMUX_QUEUE_CAPACITY;
    int readIndex = 0;
    int writeIndex = 0;
    bool consumerWaiting = false;
    WbxEvent event;
    // Back-pressure: the walk waits on `room` (with the queue lock) for entries to come back.
    std::condition_variable room;
    std::atomic<int> backPressureMs{0};
    bool stalled = false; // guarded by queueLock
    std::atomic<int> freeEntriesHint{WBX_DEMUX_QUEUE_CAPACITY};
    std::atomic<int> freeBlocksHint{WBX_DEMUX_BLOCK_COUNT};
    WbxDemuxLogger logger = nullptr;

    int demuxCount = 0;
    std::vector<uint16_t> perDemux;
    int filterCount = 0;
    std::vector<Filter> filters;
    std::vector<int> sectionList;
    std::vector<int> avList;
    std::atomic<int> inUseTotal{0};

    // Filters carrying each PID, on any demultiplexer: lets the walk skip packets
    // nobody asked for without taking the filter lock.
    std::atomic<uint16_t> pidUsers[kPidCount];

    void* avContext = nullptr;
    WbxDemuxAvSink audioSink = nullptr;
    WbxDemuxAvSink videoSink = nullptr;
    WbxDemuxAvSink pcrSink = nullptr;

    WbxDemuxStats stats{};
};

namespace {

// ---- block pool ---------------------------------------------------------------

uint8_t* allocBlock(WbxDemuxEngine* e)
{
    std::lock_guard<std::mutex> lock(e->poolLock);
    if (e->freeBlocks == 0)
        return nullptr;
    for (int byte = e->hint; byte < WBX_DEMUX_BLOCK_COUNT / 8; ++byte) {
        if (e->bitmap[byte] == 0xFF)
            continue;
        e->hint = byte;
        const int bit = __builtin_ctz(~static_cast<unsigned>(e->bitmap[byte]));
        e->bitmap[byte] |= static_cast<uint8_t>(1u << bit);
        --e->freeBlocks;
        e->freeBlocksHint.store(e->freeBlocks, std::memory_order_relaxed);
        return e->pool + static_cast<size_t>(byte * 8 + bit) * WBX_DEMUX_BLOCK_SIZE;
    }
    return nullptr;
}

void releaseBlock(WbxDemuxEngine* e, uint8_t* block)
{
    if (!block || block < e->pool)
        return;
    size_t offset = static_cast<size_t>(block - e->pool);
    if (offset % WBX_DEMUX_BLOCK_SIZE != 0)
        return;
    size_t index = offset / WBX_DEMUX_BLOCK_SIZE;
    if (index >= WBX_DEMUX_BLOCK_COUNT)
        return;
    std::lock_guard<std::mutex> lock(e->poolLock);
    const uint8_t bit = static_cast<uint8_t>(1u << (index % 8));
    if (!(e->bitmap[index / 8] & bit))
        return;
    e->bitmap[index / 8] &= static_cast<uint8_t>(~bit);
    e->hint = std::min(e->hint, static_cast<int>(index / 8));
    ++e->freeBlocks;
    e->freeBlocksHint.store(e->freeBlocks, std::memory_order_relaxed);
}

void logLine(WbxDemuxEngine* e, const char* text)
{
    if (e->logger)
        e->logger(text);
}

// A section or block of this filter is lost: counted, and logged when a burst starts.
void countDrop(WbxDemuxEngine* e, Filter& f)
{
    ++f.dropped;
    if (f.burst++ == 0) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "[PLATFORM][transport][WbxDemuxEngine] filter %d: losing sections, the "
                      "delivery queue is full\n",
                      f.slot);
        logLine(e, line);
    }
}

// A delivery went in: a burst of losses before it is over.
void endBurst(WbxDemuxEngine* e, Filter& f)
{
    if (f.burst == 0)
        return;
    char line[128];
    std::snprintf(line, sizeof line, "[PLATFORM][transport][WbxDemuxEngine] filter %d: %llu lost\n",
                  f.slot, static_cast<unsigned long long>(f.burst));
    f.burst = 0;
    logLine(e, line);
}

void resetAssembler(Filter& f)
{
    f.block = nullptr;
    f.blockSize = 0;
    f.expected = 0;
    f.filled = 0;
    f.headerChecked = false;
}

// Frees the filter's block and forgets its assembly (the last counter stays).
void dropAssembly(WbxDemuxEngine* e, Filter& f)
{
    releaseBlock(e, f.block);
    resetAssembler(f);
}

// Gives the filter a pool block unless it has one; false (and counted) when the pool is empty.
bool ensureBlock(WbxDemuxEngine* e, Filter& f)
{
    if (f.block)
        return true;
    f.block = allocBlock(e);
    if (!f.block) {
        ++e->stats.lostNoBlock;
        countDrop(e, f);
        return false;
    }
    f.blockSize = WBX_DEMUX_BLOCK_SIZE;
    f.filled = 0;
    return true;
}

// A block for a new section assembly, reusing the filter's own when it has one.
bool takeBlock(WbxDemuxEngine* e, Filter& f)
{
    if (!ensureBlock(e, f))
        return false;
    f.expected = 0;
    f.filled = 0;
    f.headerChecked = false;
    return true;
}

// ---- queue ----------------------------------------------------------------------

// Hands the filter's block with `length` bytes to the delivery queue. The assembler
// is cleared without freeing the block, which now belongs to the queue.
void queueBlock(WbxDemuxEngine* e, Filter& f, uint16_t length)
{
    uint8_t* block = f.block;
    resetAssembler(f);
    if (f.slot < 0 || f.slot >= e->filterCount) {
        releaseBlock(e, block);
        return;
    }
    bool wake = false;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(e->queueLock);
        if (e->freeCount > 0) {
            QueueEntry& q = e->queue[e->writeIndex];
            q.block = block;
            q.length = length;
            q.demux = static_cast<uint16_t>(f.demux);
            q.slot = static_cast<uint16_t>(f.slot);
            q.state = kQueued;
            e->writeIndex = (e->writeIndex + 1) % WBX_DEMUX_QUEUE_CAPACITY;
            --e->freeCount;
            e->freeEntriesHint.store(e->freeCount, std::memory_order_relaxed);
            ++e->stats.queued;
            queued = true;
            if (e->consumerWaiting) {
                e->consumerWaiting = false;
                wake = true;
            }
        } else {
            ++e->stats.lostQueueFull;
        }
    }
    if (queued) {
        endBurst(e, f);
    } else {
        countDrop(e, f);
        releaseBlock(e, block);
    }
    if (wake)
        e->event.signal();
}

// ---- sections -------------------------------------------------------------------

// Byte-wise pattern test over section bytes 0..5. A byte the section does not have
// passes only when the filter does not look at it (mask 0).
bool matchPattern(const Filter& f, const uint8_t* s, size_t available)
{
    for (int i = 0; i < WBX_DEMUX_MATCH_DEPTH; ++i) {
        const uint8_t m = f.mask[i];
        const uint8_t v = f.value[i];
        const uint8_t x = f.exclusion[i];
        if (static_cast<size_t>(i) >= available) {
            if (m != 0)
                return false;
            continue;
        }
        const uint8_t b = s[i];
        if (x == 0) {
            if ((b & m) != (v & m))
                return false;
        } else {
            const uint8_t keep = static_cast<uint8_t>(m & ~x);
            if ((b & keep) != (v & keep))
                return false;
            if ((b & m & x) == (v & m & x))
                return false;
        }
    }
    return true;
}

inline size_t sectionLength(const uint8_t* s)
{
    return ((static_cast<size_t>(s[1]) & 0x0F) << 8 | s[2]) + 3;
}

bool crcExempt(uint8_t tableId)
{
    return tableId == 0x70 || tableId == 0x73 || (tableId >= 0x80 && tableId <= 0x8F);
}

enum class Feed { NeedMore, Ready, Dropped };

// Appends up to n bytes of section data to the filter's assembly, learning the length
// once three header bytes are in and testing the pattern once six are (or the whole
// section when shorter). Reports how many bytes it used.
Feed feedSection(WbxDemuxEngine* e, Filter& f, const uint8_t* p, size_t n, size_t* used)
{
    size_t taken = 0;
    while (taken < n) {
        size_t want = f.expected ? static_cast<size_t>(f.expected) - f.filled : 3u - f.filled;
        size_t chunk = std::min(want, n - taken);
        std::memcpy(f.block + f.filled, p + taken, chunk);
        f.filled = static_cast<uint16_t>(f.filled + chunk);
        taken += chunk;
        if (!f.expected && f.filled >= 3) {
            size_t total = sectionLength(f.block);
            if (total > WBX_DEMUX_BLOCK_SIZE) {
                dropAssembly(e, f);
                *used = taken;
                return Feed::Dropped;
            }
            f.expected = static_cast<uint16_t>(total);
        }
        if (f.expected && !f.headerChecked &&
            f.filled >= std::min<size_t>(WBX_DEMUX_MATCH_DEPTH, f.expected)) {
            if (!matchPattern(f, f.block, f.filled)) {
                dropAssembly(e, f);
                *used = taken;
                return Feed::Dropped;
            }
            f.headerChecked = true;
        }
        if (f.expected && f.filled == f.expected) {
            *used = taken;
            return Feed::Ready;
        }
    }
    *used = taken;
    return Feed::NeedMore;
}

void completeSection(WbxDemuxEngine* e, Filter& f)
{
    const size_t length = f.expected;
    if (!matchPattern(f, f.block, length)) {
        dropAssembly(e, f);
        return;
    }
    if (!crcExempt(f.block[0]) && WbxDemux_crc32(f.block, length) != 0) {
        ++e->stats.crcDropped;
        dropAssembly(e, f);
        return;
    }
    queueBlock(e, f, static_cast<uint16_t>(length));
}

inline bool matches(const Filter& f, int demux, uint16_t pid)
{
    return f.pid == pid && f.demux == demux;
}

// Sections starting at s with rem payload bytes left in this packet.
void startSections(WbxDemuxEngine* e, int demux, uint16_t pid, uint8_t cc, const uint8_t* s,
                   size_t rem)
{
    while (rem > 0 && s[0] != 0xFF) {
        const size_t total = rem >= 3 ? sectionLength(s) : 0;
        for (int idx : e->sectionList) {
            Filter& f = e->filters[idx];
            if (!matches(f, demux, pid))
                continue;
            if (total > WBX_DEMUX_BLOCK_SIZE) {
                dropAssembly(e, f);
                continue;
            }
            // Test the pattern before taking a block when the header is all here.
            const size_t avail = total ? std::min(rem, total) : rem;
            if (total && avail >= std::min<size_t>(WBX_DEMUX_MATCH_DEPTH, total) &&
                !matchPattern(f, s, avail)) {
                dropAssembly(e, f);
                continue;
            }
            if (!takeBlock(e, f))
                break;
            size_t used = 0;
            Feed r = feedSection(e, f, s, rem, &used);
            f.lastCc = cc;
            if (r == Feed::Ready)
                completeSection(e, f);
        }
        // A section whose header or body runs into the next packet ends this packet.
        if (total == 0 || total >= rem)
            break;
        s += total;
        rem -= total;
    }
}

void feedSections(WbxDemuxEngine* e, int demux, uint16_t pid, bool pusi, uint8_t cc,
                  bool discontinuity, const uint8_t* payload, size_t n)
{
    if (pusi) {
        const size_t pointer = payload[0];
        if (1 + pointer > n)
            return; // pointer field beyond the payload: a damaged packet
        if (pointer > 0) {
            const uint8_t* tail = payload + 1;
            for (int idx : e->sectionList) {
                Filter& f = e->filters[idx];
                if (!matches(f, demux, pid) || !f.block || f.filled == 0)
                    continue;
                if (((f.lastCc + 1) & 0x0F) != cc)
                    continue;
                size_t used = 0;
                Feed r = feedSection(e, f, tail, pointer, &used);
                if (r == Feed::Ready && used == pointer)
                    completeSection(e, f);
                else if (r != Feed::Dropped)
                    dropAssembly(e, f);
            }
        }
        startSections(e, demux, pid, cc, payload + 1 + pointer, n - 1 - pointer);
        return;
    }

    bool used = false;
    size_t consumed = n;
    for (int idx : e->sectionList) {
        Filter& f = e->filters[idx];
        if (!matches(f, demux, pid) || !f.block || f.filled == 0)
            continue;
        if (((f.lastCc + 1) & 0x0F) == cc) {
            size_t took = 0;
            Feed r = feedSection(e, f, payload, n, &took);
            f.lastCc = cc;
            if (r == Feed::Ready) {
                completeSection(e, f);
                used = true;
                consumed = took;
            }
        } else if (f.lastCc == cc) {
            if (!discontinuity)
                dropAssembly(e, f);
        } else {
            dropAssembly(e, f);
        }
    }
    if (used && consumed < n)
        startSections(e, demux, pid, cc, payload + consumed, n - consumed);
}

// ---- A/V, PES and raw packets ---------------------------------------------------------

void feedAv(WbxDemuxEngine* e, int demux, uint16_t pid, const uint8_t* packet, int packetSize,
            bool pusi, uint8_t cc, bool discontinuity, const uint8_t* payload, size_t n)
{
    for (int idx : e->avList) {
        Filter& f = e->filters[idx];
        if (!matches(f, demux, pid))
            continue;
        switch (f.kind) {
        case WBX_DEMUX_KIND_VIDEO:
            if (e->videoSink)
                e->videoSink(e->avContext, packet, packetSize);
            break;
        case WBX_DEMUX_KIND_AUDIO:
            if (e->audioSink)
                e->audioSink(e->avContext, packet, packetSize);
            break;
        case WBX_DEMUX_KIND_PCR:
            if (e->pcrSink)
                e->pcrSink(e->avContext, packet, packetSize);
            break;
        case WBX_DEMUX_KIND_RAWTS:
            if (f.block && f.blockSize - f.filled < packetSize) {
                if (f.filled > 0)
                    queueBlock(e, f, f.filled);
                else
                    dropAssembly(e, f);
            }
            if (!ensureBlock(e, f))
                return;
            std::memcpy(f.block + f.filled, packet, static_cast<size_t>(packetSize));
            f.filled = static_cast<uint16_t>(f.filled + packetSize);
            break;
        case WBX_DEMUX_KIND_PES: {
            if (!payload || n == 0)
                break;
            if (pusi && n >= 6 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1) {
                // A new PES packet replaces one still incomplete. Length 0 (unbounded)
                // and packets above the block size are not assembled.
                const size_t total = (static_cast<size_t>(payload[4]) << 8 | payload[5]) + 6;
                if (total == 6 || total > WBX_DEMUX_BLOCK_SIZE) {
                    dropAssembly(e, f);
                    f.lastCc = cc;
                    break;
                }
                if (!ensureBlock(e, f))
                    return;
                f.expected = static_cast<uint16_t>(total);
                f.filled = 0;
            } else if (!f.block || f.expected == 0) {
                f.lastCc = cc;
                break;
            } else if (((f.lastCc + 1) & 0x0F) == cc) {
                // continuation
            } else if (f.lastCc == cc && discontinuity) {
                break; // repeated packet: keep the assembly, skip its bytes
            } else {
                dropAssembly(e, f);
                f.lastCc = cc;
                break;
            }
            f.lastCc = cc;
            size_t chunk = std::min(n, static_cast<size_t>(f.expected) - f.filled);
            std::memcpy(f.block + f.filled, payload, chunk);
            f.filled = static_cast<uint16_t>(f.filled + chunk);
            if (f.filled == f.expected)
                queueBlock(e, f, f.filled);
            break;
        }
        default:
            break;
        }
    }
}

void adjustPidUsers(WbxDemuxEngine* e, uint16_t pid, int delta)
{
    if (pid < kPidCount)
        e->pidUsers[pid].fetch_add(static_cast<uint16_t>(delta), std::memory_order_relaxed);
}

// Cancels the queued entries that `match` selects. An entry being delivered right now
// is left to releaseTaken. Cancelled entries at the read index are given back at once:
// otherwise a queue filled only with cancelled entries would never take a section again.
template <typename Match>
void purgeQueue(WbxDemuxEngine* engine, Match match)
{
    std::lock_guard<std::mutex> lock(engine->queueLock);
    const int occupied = WBX_DEMUX_QUEUE_CAPACITY - engine->freeCount;
    for (int i = 0; i < occupied; ++i) {
        QueueEntry& q = engine->queue[(engine->readIndex + i) % WBX_DEMUX_QUEUE_CAPACITY];
        if (q.state == kQueued && match(q)) {
            releaseBlock(engine, q.block);
            q = QueueEntry{};
        }
    }
    int leading = 0;
    while (leading < occupied && engine->queue[engine->readIndex].state == kEmpty) {
        engine->readIndex = (engine->readIndex + 1) % WBX_DEMUX_QUEUE_CAPACITY;
        ++leading;
    }
    engine->freeCount += leading;
    engine->freeEntriesHint.store(engine->freeCount, std::memory_order_relaxed);
    engine->stalled = false;
    engine->room.notify_all();
}

bool roomFor(const WbxDemuxEngine* e)
{
    return e->freeEntriesHint.load(std::memory_order_relaxed) >= kReserve &&
           e->freeBlocksHint.load(std::memory_order_relaxed) >= kReserve;
}

// Back-pressure: holds the walk (no filter lock held) until the consumer has given back
// enough entries and blocks, or the wait runs out and the consumer counts as stalled.
void waitForRoom(WbxDemuxEngine* e, int waitMs)
{
    if (roomFor(e))
        return;
    std::unique_lock<std::mutex> lock(e->queueLock);
    if (e->stalled)
        return;
    if (!e->room.wait_for(lock, std::chrono::milliseconds(waitMs), [e] { return roomFor(e); }))
        e->stalled = true;
}

} // namespace

extern "C" {

uint32_t WbxDemux_crc32(const uint8_t* bytes, size_t count)
{
    std::call_once(g_crcOnce, buildCrcTable);
    const auto& t = g_crcTable;
    uint32_t crc = 0xFFFFFFFFu;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t* b = bytes + i;
        const uint32_t hi = crc ^ (static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                                   static_cast<uint32_t>(b[2]) << 8 | b[3]);
        crc = t[7][hi >> 24] ^ t[6][(hi >> 16) & 0xFF] ^ t[5][(hi >> 8) & 0xFF] ^ t[4][hi & 0xFF] ^
              t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
    }
    for (; i < count; ++i)
        crc = (crc << 8) ^ t[0][((crc >> 24) ^ bytes[i]) & 0xFF];
    return crc;
}

WbxDemuxEngine* WbxDemuxEngine_create(int demuxCount, int filterCount)
{
    if (demuxCount <= 0 || filterCount <= 0)
        return nullptr;
    std::call_once(g_crcOnce, buildCrcTable);
    auto* e = new (std::nothrow) WbxDemuxEngine;
    if (!e)
        return nullptr;
    e->pool = static_cast<uint8_t*>(
        std::calloc(WBX_DEMUX_BLOCK_COUNT, WBX_DEMUX_BLOCK_SIZE));
    if (!e->pool) {
        delete e;
        return nullptr;
    }
    e->demuxCount = demuxCount;
    e->perDemux.assign(static_cast<size_t>(demuxCount), 0);
    e->filterCount = filterCount;
    e->filters.resize(static_cast<size_t>(filterCount));
    e->sectionList.reserve(static_cast<size_t>(filterCount));
    e->avList.reserve(static_cast<size_t>(filterCount));
    for (auto& u : e->pidUsers)
        u.store(0, std::memory_order_relaxed);
    return e;
}

void WbxDemuxEngine_destroy(WbxDemuxEngine* engine)
{
    if (!engine)
        return;
    std::free(engine->pool);
    delete engine;
}

void WbxDemuxEngine_setAvSinks(WbxDemuxEngine* engine, void* context, WbxDemuxAvSink audio,
                               WbxDemuxAvSink video, WbxDemuxAvSink pcr)
{
    if (!engine)
        return;
    std::lock_guard<std::mutex> lock(engine->filterLock);
    engine->avContext = context;
    engine->audioSink = audio;
    engine->videoSink = video;
    engine->pcrSink = pcr;
}

int WbxDemuxEngine_allocFilter(WbxDemuxEngine* engine, int demux, int kind)
{
    if (!engine || demux < 0 || demux >= engine->demuxCount)
        return -1;
    if (kind < WBX_DEMUX_KIND_VIDEO || kind > WBX_DEMUX_KIND_SECTION)
        return -1;
    std::lock_guard<std::mutex> lock(engine->filterLock);
    if (engine->perDemux[static_cast<size_t>(demux)] >= WBX_DEMUX_MAX_FILTERS_PER_DEMUX)
        return -1;
    for (int slot = 0; slot < engine->filterCount; ++slot) {
        Filter& f = engine->filters[static_cast<size_t>(slot)];
        if (f.inUse)
            continue;
        f = Filter{};
        f.kind = kind;
        f.demux = static_cast<int16_t>(demux);
        f.slot = static_cast<int16_t>(slot);
        f.inUse = true;
        (kind == WBX_DEMUX_KIND_SECTION ? engine->sectionList : engine->avList).push_back(slot);
        ++engine->perDemux[static_cast<size_t>(demux)];
        engine->inUseTotal.fetch_add(1);
        return slot;
    }
    return -1;
}

int WbxDemuxEngine_setFilter(WbxDemuxEngine* engine, int slot, const WbxDemuxFilterRecord* record)
{
    if (!engine || !record || slot < 0 || slot >= engine->filterCount)
        return -1;
    std::lock_guard<std::mutex> lock(engine->filterLock);
    Filter& f = engine->filters[static_cast<size_t>(slot)];
    if (!f.inUse)
        return -1;
    if (f.pid != record->pid) {
        adjustPidUsers(engine, f.pid, -1);
        adjustPidUsers(engine, record->pid, +1);
        // An assembly of the old PID must not be continued with the new one's packets.
        dropAssembly(engine, f);
    }
    f.pid = record->pid;
    f.tableId = record->tableId;
    std::memcpy(f.value, record->value, sizeof f.value);
    std::memcpy(f.mask, record->mask, sizeof f.mask);
    std::memcpy(f.exclusion, record->exclusion, sizeof f.exclusion);
    return 0;
}

int WbxDemuxEngine_freeFilter(WbxDemuxEngine* engine, int slot)
{
    if (!engine || slot < 0 || slot >= engine->filterCount)
        return 0;
    std::lock_guard<std::mutex> lock(engine->filterLock);
    Filter& f = engine->filters[static_cast<size_t>(slot)];
    if (!f.inUse)
        return 0;
    --engine->perDemux[static_cast<size_t>(f.demux)];
    WbxDemuxEngine_purgeFilter(engine, slot);
    adjustPidUsers(engine, f.pid, -1);
    dropAssembly(engine, f);
    auto& list = f.kind == WBX_DEMUX_KIND_SECTION ? engine->sectionList : engine->avList;
    list.erase(std::remove(list.begin(), list.end(), slot), list.end());
    f = Filter{};
    engine->inUseTotal.fetch_sub(1);
    return 0;
}

int WbxDemuxEngine_parse(WbxDemuxEngine* engine, int demux, const uint8_t* run, size_t length,
                         int packetSize, int trailerSize)
{
    if (!engine || !run || packetSize < 188 || packetSize > 255 || trailerSize < 0 ||
        packetSize - trailerSize < 188)
        return 0;
    if (length % static_cast<size_t>(packetSize) != 0)
        return 0;
    if (demux < 0 || demux >= engine->demuxCount)
        return 0;
    if (engine->inUseTotal.load(std::memory_order_relaxed) == 0)
        return 0;

    const size_t ps = static_cast<size_t>(packetSize);
    const size_t bodyLength = ps - static_cast<size_t>(trailerSize);
    const int waitMs = engine->backPressureMs.load(std::memory_order_relaxed);
    // The filter lock is held for the run, not taken per packet; it is let go while the
    // walk waits for the consumer, so filters can be freed meanwhile.
    std::unique_lock<std::mutex> lock(engine->filterLock);
    // First the run's packets of watched PIDs, and whether any of them is scrambled.
    thread_local std::vector<size_t> at;
    thread_local std::vector<int> copyOf;
    at.clear();
    size_t scrambledCount = 0;
    size_t pos = 0;
    while (pos + ps <= length) {
        const uint8_t* p = run + pos;
        if (p[0] != 0x47 || (p[1] & 0x80)) {
            ++pos; // resynchronise byte by byte
            continue;
        }
        const uint16_t pid = static_cast<uint16_t>((p[1] << 8 | p[2]) & 0x1FFF);
        if (engine->pidUsers[pid].load(std::memory_order_relaxed) != 0) {
            at.push_back(pos);
            scrambledCount += (p[3] & 0xC0) != 0;
        }
        pos += ps;
    }
    // The scrambled ones are copied and descrambled together (one batch per key), and go on
    // descrambled with their bits cleared, or not at all: a decoder fed scrambled payload
    // would show noise instead of staying dark.
    thread_local std::vector<uint8_t> copies;
    thread_local std::vector<uint8_t*> copyPointers;
    thread_local std::vector<int> results;
    copyOf.assign(at.size(), -1);
    if (scrambledCount > 0) {
        copies.resize(scrambledCount * ps);
        copyPointers.clear();
        for (size_t i = 0; i < at.size(); ++i) {
            if (!(run[at[i] + 3] & 0xC0))
                continue;
            uint8_t* copy = copies.data() + copyPointers.size() * ps;
            std::memcpy(copy, run + at[i], ps); // a 204-byte packet's trailer with it
            copyOf[i] = static_cast<int>(copyPointers.size());
            copyPointers.push_back(copy);
        }
        results.resize(copyPointers.size());
        WbxDescrambler_batch(copyPointers.data(), static_cast<int>(copyPointers.size()), results.data());
    }
    for (size_t i = 0; i < at.size(); ++i) {
        const uint8_t* p = run + at[i];
        if (copyOf[i] >= 0) {
            if (results[static_cast<size_t>(copyOf[i])] != WBX_DESCRAMBLER_DONE)
                continue;
            p = copyPointers[static_cast<size_t>(copyOf[i])];
        }
        const uint16_t pid = static_cast<uint16_t>((p[1] << 8 | p[2]) & 0x1FFF);
        const bool pusi = (p[1] & 0x40) != 0;
        const uint8_t control = p[3] & 0x30;
        const uint8_t cc = p[3] & 0x0F;
        bool discontinuity = false;
        const uint8_t* payload = nullptr;
        size_t n = 0;
        if (control == 0x10) {
            payload = p + 4;
            n = bodyLength - 4;
        } else if (control == 0x30) {
            const size_t adaptation = p[4];
            discontinuity = adaptation != 0 && (p[5] & 0x80);
            // An adaptation field reaching past the packet leaves no payload.
            if (5 + adaptation < bodyLength) {
                payload = p + 5 + adaptation;
                n = bodyLength - 5 - adaptation;
            }
        }

        if (waitMs > 0 && !roomFor(engine)) {
            lock.unlock();
            waitForRoom(engine, waitMs);
            lock.lock();
        }
        if (!engine->avList.empty())
            feedAv(engine, demux, pid, p, packetSize, pusi, cc, discontinuity, payload, n);
        if (!engine->sectionList.empty() && payload)
            feedSections(engine, demux, pid, pusi, cc, discontinuity, payload, n);
    }
    return 1;
}

bool WbxDemuxEngine_takeSection(WbxDemuxEngine* engine, WbxDemuxSection* out, int timeoutMs)
{
    return WbxDemuxEngine_takeBatch(engine, out, 1, timeoutMs) == 1;
}

int WbxDemuxEngine_takeBatch(WbxDemuxEngine* engine, WbxDemuxSection* out, int max, int timeoutMs)
{
    if (!engine || !out || max <= 0)
        return 0;
    // A queue found empty is watched for a few microseconds before the consumer sleeps:
    // under a steady stream the next entry comes sooner than a wake-up would, and the walk
    // is spared a signal per entry.
    if (timeoutMs != 0 &&
        engine->freeEntriesHint.load(std::memory_order_relaxed) == WBX_DEMUX_QUEUE_CAPACITY) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
        while (engine->freeEntriesHint.load(std::memory_order_relaxed) == WBX_DEMUX_QUEUE_CAPACITY &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    {
        std::unique_lock<std::mutex> lock(engine->queueLock);
        if (engine->freeCount == WBX_DEMUX_QUEUE_CAPACITY) {
            engine->consumerWaiting = true;
            lock.unlock();
            engine->event.wait(timeoutMs);
        }
    }
    std::lock_guard<std::mutex> lock(engine->queueLock);
    engine->consumerWaiting = false;
    const int occupied = WBX_DEMUX_QUEUE_CAPACITY - engine->freeCount;
    int taken = 0;
    for (int i = 0; i < occupied && taken < max; ++i) {
        QueueEntry& q = engine->queue[(engine->readIndex + i) % WBX_DEMUX_QUEUE_CAPACITY];
        if (q.state == kQueued) {
            q.state = kTaken;
            out[taken++] = WbxDemuxSection{q.block, q.length, q.demux, q.slot};
        }
    }
    return taken;
}

void WbxDemuxEngine_releaseTaken(WbxDemuxEngine* engine)
{
    if (!engine)
        return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(engine->queueLock);
        const int occupied = WBX_DEMUX_QUEUE_CAPACITY - engine->freeCount;
        int walked = 0;
        while (walked < occupied) {
            QueueEntry& q = engine->queue[engine->readIndex];
            if (q.state == kQueued)
                break;
            if (q.state == kTaken)
                releaseBlock(engine, q.block);
            q = QueueEntry{};
            engine->readIndex = (engine->readIndex + 1) % WBX_DEMUX_QUEUE_CAPACITY;
            ++walked;
        }
        engine->freeCount += walked;
        engine->freeEntriesHint.store(engine->freeCount, std::memory_order_relaxed);
        if (walked) {
            engine->stalled = false;
            engine->room.notify_all();
        }
        if (walked && engine->consumerWaiting) {
            engine->consumerWaiting = false;
            wake = true;
        }
    }
    if (wake)
        engine->event.signal();
}

void WbxDemuxEngine_purgeFilter(WbxDemuxEngine* engine, int slot)
{
    if (!engine || slot < 0 || slot >= engine->filterCount)
        return;
    purgeQueue(engine, [slot](const QueueEntry& q) { return q.slot == slot; });
}

void WbxDemuxEngine_purgeDemux(WbxDemuxEngine* engine, int demux)
{
    if (!engine)
        return;
    purgeQueue(engine, [demux](const QueueEntry& q) { return q.demux == demux; });
}

void WbxDemuxEngine_getStats(WbxDemuxEngine* engine, WbxDemuxStats* out)
{
    if (!engine || !out)
        return;
    std::lock_guard<std::mutex> lock(engine->filterLock);
    *out = engine->stats;
}

uint64_t WbxDemuxEngine_filterDrops(WbxDemuxEngine* engine, int slot)
{
    if (!engine || slot < 0 || slot >= engine->filterCount)
        return 0;
    std::lock_guard<std::mutex> lock(engine->filterLock);
    return engine->filters[static_cast<size_t>(slot)].dropped;
}

void WbxDemuxEngine_setLogger(WbxDemuxEngine* engine, WbxDemuxLogger logger)
{
    if (!engine)
        return;
    std::lock_guard<std::mutex> lock(engine->filterLock);
    engine->logger = logger;
}

void WbxDemuxEngine_setBackPressure(WbxDemuxEngine* engine, int waitMs)
{
    if (!engine)
        return;
    engine->backPressureMs.store(std::max(0, waitMs));
    std::lock_guard<std::mutex> lock(engine->queueLock);
    engine->stalled = false;
    engine->room.notify_all();
}

int WbxDemuxEngine_filterRoom(WbxDemuxEngine* engine, int demux)
{
    if (!engine || demux < 0 || demux >= engine->demuxCount)
        return -1;
    std::lock_guard<std::mutex> lock(engine->filterLock);
    return WBX_DEMUX_MAX_FILTERS_PER_DEMUX - engine->perDemux[static_cast<size_t>(demux)];
}

int WbxDemuxEngine_blocksInUse(WbxDemuxEngine* engine)
{
    if (!engine)
        return 0;
    std::lock_guard<std::mutex> lock(engine->poolLock);
    int used = 0;
    for (uint8_t b : engine->bitmap)
        used += __builtin_popcount(b);
    return used;
}

} // extern "C"
