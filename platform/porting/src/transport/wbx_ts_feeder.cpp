/*
 * Buffers transport stream packets in a ring and parses them on a thread of its own, so the
 * pushing side does not wait for the parser. A push copies in as many whole packets as fit, and
 * the thread feeds them to the demux engine in runs, returning the room after each one. One lock
 * guards the positions and flags but is released during a run. The guard area in front of the ring
 * lets a packet split by the wrap be parsed as one piece. A flush empties the ring between runs
 * and lets the next push choose a new packet size.
 */
#include "wbx_ts_feeder.h"

#include "wbx_avplayer.h"
#include "wbx_event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {
constexpr int kRunPackets = 100;
constexpr long kCapacity = WBX_TS_FEEDER_CAPACITY;
// Has to be larger than 254, the longest piece the wrap can leave of a 255-byte packet; a longer
// piece would not be moved in front of the ring.
constexpr long kGuard = WBX_TS_FEEDER_GUARD;
} // namespace

struct WbxTsFeeder {
    std::mutex lock;
    std::condition_variable scanDone;
    std::condition_variable roomMade; // the parser gave bytes back, or the ring was flushed
    WbxEvent dataReady;
    // Not owned: destroy leaves it alone, and it must outlive the feeder because the parser thread
    // uses it.
    WbxDemuxEngine* engine = nullptr;
    uint16_t demuxIndex = 0;
    uint8_t* memory = nullptr; // guard bytes followed by the ring
    uint8_t* ring = nullptr;   // memory + guard
    // Tells a full ring from an empty one, since readPos equals writePos in both cases. Bytes
    // being parsed still count as used.
    long freeBytes = kCapacity;
    long readPos = 0; // down to -(guard - 1) while the guard holds the wrapped tail
    long writePos = 0;
    uint8_t packetSize = 0;
    uint8_t trailerSize = 0;
    bool running = false;
    bool readerWaiting = false;
    bool scanning = false;
    std::thread thread;
};

namespace {

void scanRun(WbxTsFeeder* f, const uint8_t* run, size_t length, int packetSize, int trailerSize)
{
    if (packetSize <= 0 || length % static_cast<size_t>(packetSize) != 0)
        return;
    WbxDemuxEngine_parse(f->engine, f->demuxIndex, run, length, packetSize, trailerSize);
}

void runParser(WbxTsFeeder* f)
{
    std::unique_lock<std::mutex> lock(f->lock);
    while (f->running) {
        // readerWaiting is set before the lock is released, so a push that gets in ahead of the
        // wait sees it and signals. After waking, the loop checks running and the fill again.
        if (f->freeBytes == kCapacity) {
            f->readerWaiting = true;
            lock.unlock();
            f->dataReady.wait();
            lock.lock();
            continue;
        }
        // Not zero here, although it is a divisor below: push fixes the size before it stores
        // bytes, and flush clears it only together with emptying the ring.
        const long packet = f->packetSize;
        const long maxRun = packet * kRunPackets;
        long start = f->readPos;
        long available;
        if (f->readPos < f->writePos) {
            available = f->writePos - f->readPos;
        } else {
            const long tail = kCapacity - f->readPos;
            if (tail < kGuard) {
                // Move the bytes before the end into the guard, in front of the ring's
                // start, so a packet split by the wrap is walked whole.
                std::memmove(f->ring - tail, f->ring + f->readPos, static_cast<size_t>(tail));
                // With 188-byte packets and 100 bytes left before the end, readPos becomes -100;
                // the run starts there and leaves readPos at 88 after one packet. freeBytes stays
                // as it is, because the move consumes nothing.
                f->readPos = -tail;
                continue;
            }
            available = tail - tail % packet;
        }
        // A run is at most 100 packets, 18800 bytes at 188 each, so room is returned in steps and
        // a flush need not wait for a whole ring.
        long take = std::min(available, maxRun);
        take -= take % packet;
        if (take <= 0) {
            // Cannot happen with whole-packet writes; never spin on it.
            f->readPos = f->writePos;
            f->freeBytes = kCapacity;
            continue;
        }
        const uint8_t* run = f->ring + start;
        const int ps = f->packetSize;
        const int ts = f->trailerSize;
        f->scanning = true;
        // Pushes can go on during the parse. They cannot overwrite this run, because its bytes are
        // added to freeBytes only afterwards.
        lock.unlock();
        scanRun(f, run, static_cast<size_t>(take), ps, ts);
        lock.lock();
        // The lock stays held until the positions are updated, so a flush woken here sees a
        // finished run, not a half-counted one.
        f->scanning = false;
        f->scanDone.notify_all();
        f->readPos += take;
        if (f->readPos >= kCapacity)
            f->readPos = 0;
        f->freeBytes += take;
        f->roomMade.notify_all();
    }
}

} // namespace

extern "C" {

WbxTsFeeder* WbxTsFeeder_create(WbxDemuxEngine* engine, int demuxIndex)
{
    auto* f = new (std::nothrow) WbxTsFeeder;
    if (!f)
        return nullptr;
    f->memory = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(kGuard + kCapacity)));
    if (!f->memory) {
        delete f;
        return nullptr;
    }
    f->ring = f->memory + kGuard;
    f->engine = engine;
    f->demuxIndex = static_cast<uint16_t>(demuxIndex);
    // Set before the thread starts, or runParser would return at once.
    f->running = true;
    try {
        f->thread = std::thread(runParser, f);
    } catch (...) {
        std::free(f->memory);
        delete f;
        return nullptr;
    }
    return f;
}

// Lets the current run finish, then drops whatever is still unparsed. The memory is freed only
// after the join, since the thread reads from it.
void WbxTsFeeder_destroy(WbxTsFeeder* feeder)
{
    if (!feeder)
        return;
    {
        std::lock_guard<std::mutex> lock(feeder->lock);
        feeder->running = false;
    }
    feeder->dataReady.signal();
    if (feeder->thread.joinable()) {
        const WbxPushWaitHold hold; // the run being parsed may wait for a full decoder
        feeder->thread.join();
    }
    std::free(feeder->memory);
    delete feeder;
}

size_t WbxTsFeeder_push(WbxTsFeeder* feeder, const uint8_t* data, size_t length, int packetSize,
                        int trailerSize)
{
    if (!feeder || !data || length == 0)
        return 0;
    bool wake = false;
    size_t taken = 0;
    {
        std::lock_guard<std::mutex> lock(feeder->lock);
        // The first accepted push fixes the sizes, and later arguments are ignored until a flush.
        // 204 with a trailer of 16 leaves 188 and passes; a trailer of 17 leaves 187 and is
        // refused. The upper limit is what a uint8_t can hold.
        if (feeder->packetSize == 0) {
            if (packetSize < 188 || packetSize > 255 || trailerSize < 0 ||
                packetSize - trailerSize < 188)
                return 0;
            feeder->packetSize = static_cast<uint8_t>(packetSize);
            feeder->trailerSize = static_cast<uint8_t>(trailerSize);
        }
        const long packet = feeder->packetSize;
        const long wholeFree = feeder->freeBytes - feeder->freeBytes % packet;
        // Clamped before the cast, so a huge length cannot overflow a long. With 188-byte packets,
        // 1000 bytes offered count as 940, and 500 free bytes hold only 376; the smaller amount is
        // taken.
        const long wholeData = static_cast<long>(std::min<size_t>(length, kCapacity)) -
                               static_cast<long>(std::min<size_t>(length, kCapacity)) % packet;
        long count = std::min(wholeFree, wholeData);
        if (count > 0) {
            // The free space runs from the write position, across the wrap if need be.
            long first = std::min(count, kCapacity - feeder->writePos);
            std::memcpy(feeder->ring + feeder->writePos, data, static_cast<size_t>(first));
            if (count > first)
                std::memcpy(feeder->ring, data + first, static_cast<size_t>(count - first));
            feeder->writePos = (feeder->writePos + count) % kCapacity;
            feeder->freeBytes -= count;
            taken = static_cast<size_t>(count);
        }
        if (taken && feeder->readerWaiting) {
            feeder->readerWaiting = false;
            wake = true;
        }
    }
    // Signalled after the lock is released, so the woken parser does not at once block on it.
    if (wake)
        feeder->dataReady.signal();
    return taken;
}

void WbxTsFeeder_flush(WbxTsFeeder* feeder)
{
    if (!feeder)
        return;
    const WbxPushWaitHold hold; // the run being parsed may wait for a full decoder
    std::unique_lock<std::mutex> lock(feeder->lock);
    feeder->scanDone.wait(lock, [feeder] { return !feeder->scanning; });
    feeder->readPos = 0;
    feeder->writePos = 0;
    feeder->freeBytes = kCapacity;
    // The next stream may use another packet size (a tuner moving from a file of
    // 204-byte packets to one of 188): let its first push fix it again.
    feeder->packetSize = 0;
    feeder->trailerSize = 0;
    feeder->roomMade.notify_all();
    // Still under the lock, so the parser cannot start on new bytes before the purge is done.
    WbxDemuxEngine_purgeDemux(feeder->engine, feeder->demuxIndex);
}

bool WbxTsFeeder_waitRoom(WbxTsFeeder* feeder, size_t bytes, int timeoutMs)
{
    if (!feeder)
        return false;
    // Clamped so that an empty ring satisfies any request. Ask for at least one packet: 100 free
    // bytes meet a request for 100, yet a push of 188 takes nothing.
    const long want = static_cast<long>(std::min<size_t>(bytes, kCapacity));
    std::unique_lock<std::mutex> lock(feeder->lock);
    return feeder->roomMade.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                     [&] { return feeder->freeBytes >= want || !feeder->running; }) &&
           feeder->running;
}

// Includes the run being parsed at the moment, so 0 means that the parser has finished with all
// bytes pushed.
size_t WbxTsFeeder_pending(WbxTsFeeder* feeder)
{
    if (!feeder)
        return 0;
    std::lock_guard<std::mutex> lock(feeder->lock);
    return static_cast<size_t>(kCapacity - feeder->freeBytes);
}

// Gives 0 until a push has fixed the size, and again after a flush.
int WbxTsFeeder_packetSize(WbxTsFeeder* feeder)
{
    if (!feeder)
        return 0;
    std::lock_guard<std::mutex> lock(feeder->lock);
    return feeder->packetSize;
}

} // extern "C"
