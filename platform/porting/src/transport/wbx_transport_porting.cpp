/*
 * Connects a table of demux and tuner porting calls to the transport and the A/V player. Sections
 * take one path: the demux calls set up channels and filters, and a delivery thread started by
 * init takes queued sections and passes them to a single registered callback. Audio and video
 * packets take another, from the engine's sinks straight into the player, with packets and drops
 * counted on the way. The section path shares g_ctx under its own lock, while g_lifecycle keeps
 * init and exit apart. A callback has to be registered after init, because init clears it.
 */
#include "wbx_transport_porting.h"

#include "wbx_avplayer.h"
#include "wbx_logfile.h"
#include "wbx_transport.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Longest wait for sections in one pass of the delivery thread. The notify in exit reaches only
// idleSleep, so this also bounds how late a thread waiting for sections sees that running was
// cleared.
constexpr int kTakeTimeoutMs = 20;
constexpr int kIdleSleepMs = 20;

struct DemuxContext {
    std::mutex lock; // guards everything below except what the delivery thread reads atomically
    std::condition_variable wake;
    std::atomic<bool> running{false};
    std::thread delivery;
    TavrixDemuxCallback callback = nullptr;
    uintptr_t user = 0;
    int demuxCount = 0;
    // Id from WbxTransport_allocReader. The delivery thread gets its own copy at start, and exit
    // frees the reader only after joining that thread.
    int reader = 0;
};

DemuxContext g_ctx;
std::mutex g_lifecycle; // serialises init and exit
// Indexed by the WBX_AV_ constants. Drops have two slots because a PCR packet is counted but never
// offered to a decoder. Neither array is reset by init or exit, so the totals run on across a
// restart.
std::atomic<uint64_t> g_avPackets[3];
std::atomic<uint64_t> g_avDropped[2];

// Packets a full decoder refused: counted, and logged at most once a second with the
// count since the last line.
void noteDropped(int which)
{
    // Video and audio share the lock but keep their own time and count. If the first refusal logs
    // 1 and nine more follow within the second, those are only counted; the next one after it
    // makes the total 11 and logs 11 - 1 = 10.
    static std::mutex logLock;
    static std::chrono::steady_clock::time_point lastLine[2];
    static uint64_t loggedUpTo[2];
    const uint64_t total = g_avDropped[which].fetch_add(1) + 1;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(logLock);
    // A zero time point means no line was written yet, so the first refusal is logged at once.
    if (lastLine[which] != std::chrono::steady_clock::time_point{} &&
        now - lastLine[which] < std::chrono::seconds(1))
        return;
    lastLine[which] = now;
    WbxLogfile_print("[PLATFORM][transport][WbxDemux_push] %s decoder queue full: %llu packets "
                     "dropped\n",
                     which == WBX_AV_VIDEO ? "video" : "audio",
                     static_cast<unsigned long long>(total - loggedUpTo[which]));
    loggedUpTo[which] = total;
}
std::atomic<bool> g_holdsPlayer{false}; // the demultiplexer's reference to the A/V binding

// Pauses for at most kIdleSleepMs. The predicate ends the wait early once exit has cleared
// running, and keeps a spurious wakeup from cutting the pause short.
void idleSleep()
{
    std::unique_lock<std::mutex> lock(g_ctx.lock);
    g_ctx.wake.wait_for(lock, std::chrono::milliseconds(kIdleSleepMs),
                        [] { return !g_ctx.running.load(); });
}

// Takes the queued sections in batches (one manager and queue lock round trip each) and
// hands them to the registered callback one by one.
void deliveryThread(int reader)
{
    constexpr int kBatch = 64;
    WbxTakenSection batch[kBatch];
    while (g_ctx.running.load()) {
        const auto asked = std::chrono::steady_clock::now();
        const int n = WbxTransport_takeSections(reader, batch, kBatch, kTakeTimeoutMs);
        if (n == 0) {
            // An empty queue was already waited on; an answer without waiting (no manager,
            // or only sections of destroyed filters) must not turn into a spin.
            if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(1))
                idleSleep();
            continue;
        }
        TavrixDemuxCallback callback;
        uintptr_t user;
        {
            // Copied under the lock but called without it, so the callback may itself call
            // WinPorting_demux_register. The pair is read once per batch: a batch in hand finishes
            // with the callback and user value it started with.
            std::lock_guard<std::mutex> lock(g_ctx.lock);
            callback = g_ctx.callback;
            user = g_ctx.user;
        }
        // Without a callback the batch is taken and released undelivered. Checking running before
        // each section lets exit wait for one callback instead of up to 64; the rest of the batch
        // is then skipped.
        for (int i = 0; i < n && callback && g_ctx.running.load(); ++i) {
            const WbxTakenSection& s = batch[i];
            TavrixDemuxIds ids{static_cast<uintptr_t>(s.channel), static_cast<uintptr_t>(s.filter)};
            TavrixDataRecord record{0, 0, s.data, s.length};
            callback(s.demux, 1, &ids, &record, user);
        }
        // The records carried s.data itself, so the batch is given back only after its last
        // callback.
        WbxTransport_releaseSection(reader);
    }
}

} // namespace

extern "C" {

// The A/V sinks run on the parse threads and hand each whole packet to the binding in place.
// A full decoder holds the parse thread (and so the ring) until it takes the packet.
void WbxDemux_pushVideo(void*, const uint8_t* packet, int packetSize)
{
    // Counted before the push, so a packet the decoder refuses is in this total and in g_avDropped
    // too.
    g_avPackets[WBX_AV_VIDEO].fetch_add(1, std::memory_order_relaxed);
    if (WbxAvPlayer_videoPushWaiting(packet, packetSize, WBX_DEMUX_DECODER_WAIT_MS) < 0)
        noteDropped(WBX_AV_VIDEO);
}

void WbxDemux_pushAudio(void*, const uint8_t* packet, int packetSize)
{
    g_avPackets[WBX_AV_AUDIO].fetch_add(1, std::memory_order_relaxed);
    if (WbxAvPlayer_audioPushWaiting(packet, packetSize, WBX_DEMUX_DECODER_WAIT_MS) < 0)
        noteDropped(WBX_AV_AUDIO);
}

// The decoders keep their own time from the stream: the PCR packets are only counted.
void WbxDemux_pushPcr(void*, const uint8_t*, int)
{
    g_avPackets[WBX_AV_PCR].fetch_add(1, std::memory_order_relaxed);
}

// An index out of range gives 0 instead of reading past the array.
uint64_t WbxDemux_avPacketCount(int which)
{
    return which >= 0 && which < 3 ? g_avPackets[which].load() : 0;
}

uint64_t WbxDemux_avDropCount(int which)
{
    return which >= 0 && which < 2 ? g_avDropped[which].load() : 0;
}

// A call while already running returns 0 and leaves the thread and the registered callback alone.
int WinPorting_demux_init(void)
{
    std::lock_guard<std::mutex> life(g_lifecycle);
    if (g_ctx.running.load())
        return 0; // already initialised
    WbxTransport_create();
    // The flag keeps the demultiplexer to one player reference, matched by one release in exit. It
    // is taken before the sinks are set, since they push into the player.
    if (!g_holdsPlayer.exchange(true))
        WbxAvPlayer_acquire();
    WbxDemuxEngine_setAvSinks(WbxTransport_engine(), nullptr, WbxDemux_pushAudio,
                              WbxDemux_pushVideo, WbxDemux_pushPcr);
    int reader = WbxTransport_allocReader(true);
    {
        std::lock_guard<std::mutex> lock(g_ctx.lock);
        g_ctx.callback = nullptr;
        g_ctx.user = 0;
        g_ctx.demuxCount = WbxTransport_getDemuxCount();
        g_ctx.reader = reader;
    }
    // Must be set before the thread starts: deliveryThread loops only while running is true and
    // would otherwise return at once.
    g_ctx.running.store(true);
    g_ctx.delivery = std::thread(deliveryThread, reader);
    return 0;
}

// Must not be called from the section callback, which runs on the thread joined here. The callback
// must not call init either: it would wait for g_lifecycle while exit holds that and waits for the
// callback.
void WinPorting_demux_exit(void)
{
    std::lock_guard<std::mutex> life(g_lifecycle);
    if (g_ctx.running.exchange(false)) {
        g_ctx.wake.notify_all();
        // Joined without holding g_ctx.lock, because the delivery thread needs that lock to copy
        // the callback and in idleSleep. After the join it makes no more callbacks and no longer
        // uses the reader.
        if (g_ctx.delivery.joinable())
            g_ctx.delivery.join();
    }
    WbxTransport_freeReader(g_ctx.reader);
    {
        const WbxPushWaitHold hold; // the sinks go under the filter lock a parse thread holds
        WbxDemuxEngine_setAvSinks(WbxTransport_engine(), nullptr, nullptr, nullptr, nullptr);
    }
    WbxTransport_destroy();
    // Given up only after the sinks that push into the player have been removed.
    if (g_holdsPlayer.exchange(false))
        WbxAvPlayer_release();
    std::lock_guard<std::mutex> lock(g_ctx.lock);
    g_ctx.reader = 0;
    g_ctx.callback = nullptr;
    g_ctx.user = 0;
}

int WinPorting_demux_get_num(void)
{
    int n = WbxTransport_getDemuxCount();
    std::lock_guard<std::mutex> lock(g_ctx.lock);
    g_ctx.demuxCount = n;
    return n;
}

int WinPorting_demux_register(TavrixDemuxCallback callback, uintptr_t user)
{
    // Takes effect from the next section on; a call already running is not waited for,
    // since the caller may hold a lock that the running callback needs.
    std::lock_guard<std::mutex> lock(g_ctx.lock);
    g_ctx.callback = callback;
    g_ctx.user = user;
    return 0;
}

int WinPorting_demux_open(int index)
{
    return WbxTransport_openDemux(index);
}

int WinPorting_demux_close(int demux)
{
    return WbxTransport_closeDemux(demux);
}

int WinPorting_demux_channel_create(int demux, int, int type)
{
    return WbxTransport_channelCreate(demux, type);
}

// The demux argument is ignored here and in the calls below up to filter_set: the channel id, with
// the filter id where there is one, picks the target.
int WinPorting_demux_channel_destroy(int, int channel)
{
    return WbxTransport_channelDestroy(channel);
}

int WinPorting_demux_channel_set_pid(int, int channel, int pid)
{
    return WbxTransport_channelSetPid(channel, pid);
}

int WinPorting_demux_channel_start(int, int channel)
{
    return WbxTransport_channelStart(channel);
}

int WinPorting_demux_channel_stop(int, int channel)
{
    return WbxTransport_channelStop(channel);
}

int WinPorting_demux_filter_create(int, int channel)
{
    return WbxTransport_filterCreate(channel);
}

int WinPorting_demux_filter_destroy(int, int channel, int filter)
{
    return WbxTransport_filterDestroy(channel, filter);
}

int WinPorting_demux_filter_set(int, int channel, int filter, int depth, const uint8_t* value,
                                const uint8_t* mask, const uint8_t* exclusion)
{
    return WbxTransport_filterSet(channel, filter, depth, value, mask, exclusion);
}

// Reports success for any arguments and changes nothing, as does the disable call below.
int WinPorting_demux_filter_enable(int, int, int)
{
    return 0;
}

int WinPorting_demux_filter_disable(int, int, int)
{
    return 0;
}

int WinPorting_demux_push(int demux, const TavrixDataRecord* record)
{
    if (!record || !record->data || record->length == 0)
        return 0;
    // The result is an int, so a longer record is cut to INT_MAX and the count fits. A result
    // below the record's length means the caller still has the remaining bytes to offer again.
    const size_t length = record->length > INT_MAX ? INT_MAX : record->length;
    // The bytes actually taken: whole packets that fitted into the ring.
    return static_cast<int>(
        WbxTransport_pushDemux(demux, static_cast<const uint8_t*>(record->data), length));
}

int WinPorting_demux_ioctl(int demux, int op, void* argument)
{
    if (op == TAVRIX_DEMUX_GET_FILTER_ROOM)
        return WbxTransport_filterRoom(demux);
    if (op != TAVRIX_DEMUX_SET_SOURCE)
        return -1;
    // The number is carried in the pointer itself, which is never dereferenced; any value but
    // TAVRIX_DEMUX_SOURCE_DEVICE counts as not the device. A failed binding is only logged, and
    // the caller still gets 0.
    const bool device = reinterpret_cast<uintptr_t>(argument) == TAVRIX_DEMUX_SOURCE_DEVICE;
    if (!WbxTransport_setDemuxSource(demux, device))
        WbxLogfile_print("[PLATFORM][transport][WinPorting_demux_ioctl] demux %d not bound\n",
                         demux);
    return 0;
}

// ---- tuners ----------------------------------------------------------------------

int WinPorting_tuner_init(void)
{
    WbxTransport_create();
    return 0;
}

void WinPorting_tuner_exit(void)
{
    WbxTransport_destroy();
}

int WinPorting_tuner_get_num(void)
{
    return WbxTransport_getTunerCount();
}

int WinPorting_tuner_get_info(int index, TavrixTunerInfo* out)
{
    if (!out)
        return -1;
    // Cleared before the type is checked, so an unknown type returns -1 with a zeroed structure. A
    // tuner without a signal reading returns 0 with its type set and the signal fields left at 0.
    std::memset(out, 0, sizeof *out);
    switch (WbxTransport_getTunerType(index)) {
    case WBX_DELIVERY_CABLE: out->deliveryType = 1; break;
    case WBX_DELIVERY_SATELLITE: out->deliveryType = 2; break;
    case WBX_DELIVERY_TERRESTRIAL: out->deliveryType = 4; break;
    default: return -1;
    }
    WbxTunerSignal signal{};
    if (WbxTransport_getTunerSignal(index, &signal)) {
        out->quality = signal.quality;
        out->strength = signal.strength;
        out->ber = signal.bitError;
        out->level = signal.level;
        out->snr = signal.snr;
    }
    return 0;
}

int WinPorting_tuner_open(int index)
{
    return WbxTransport_openTuner(index);
}

int WinPorting_tuner_close(int id)
{
    WbxTransport_closeTuner(id);
    return 0;
}

// word[0] uses the same codes 1, 2 and 4 that tuner_get_info reports, word[1] is the frequency,
// and the use of the later words depends on the type. An unknown type fails before the transport
// is asked.
int WinPorting_tuner_lock(int id, const TavrixTunerDelivery* delivery)
{
    if (!delivery)
        return -1;
    const int32_t* w = delivery->word;
    WbxTuneRequest request{};
    // The word is signed but the frequency is not. The cast keeps the 32 bits, so -1294967296 is
    // read as 3000000000.
    request.frequency = static_cast<uint32_t>(w[1]);
    switch (w[0]) {
    case 1:
        request.type = WBX_DELIVERY_CABLE;
        request.params.qam.symbolRate = static_cast<uint32_t>(w[2]);
        request.params.qam.modulation = static_cast<uint8_t>(w[3]);
        break;
    case 2:
        request.type = WBX_DELIVERY_SATELLITE;
        request.params.qam.symbolRate = static_cast<uint32_t>(w[2]);
        request.params.qam.modulation = static_cast<uint8_t>(w[3]);
        request.params.qam.extra[0] = static_cast<uint8_t>(w[4]);
        request.params.qam.extra[1] = static_cast<uint8_t>(w[5]);
        request.params.qam.extra[2] = static_cast<uint8_t>(w[6]);
        break;
    case 4: {
        request.type = WBX_DELIVERY_TERRESTRIAL;
        // The first two are swapped: raw[0] comes from w[3] and raw[1] from w[2], then raw[2] to
        // raw[6] follow w[4] to w[8]. Words 2, 3 and 4 holding 8, 1 and 5 become the bytes 1, 8
        // and 5. Only the low 8 bits of each word are kept.
        const int order[7] = {3, 2, 4, 5, 6, 7, 8};
        for (int i = 0; i < 7; ++i)
            request.params.raw[i] = static_cast<uint8_t>(w[order[i]]);
        break;
    }
    default:
        return -1;
    }
    return WbxTransport_tune(id, &request) ? 0 : -1;
}

// The numbers do not rise with progress: 2 is still locking, 1 is locked, and every other state
// reads as 0.
int WinPorting_tuner_get_status(int id)
{
    switch (WbxTransport_getTunerStatus(id)) {
    case WBX_TUNER_LOCKING: return 2;
    case WBX_TUNER_LOCKED: return 1;
    default: return 0;
    }
}

// Enters the WinPorting_ functions above in the porting table. The WbxDemux_ sinks are not
// entered, since init hands them to the engine directly.
void WbxTransportPorting_install(void)
{
    TAVRIX_PORTING_SET(demux_init, WinPorting_demux_init);
    TAVRIX_PORTING_SET(demux_exit, WinPorting_demux_exit);
    TAVRIX_PORTING_SET(demux_get_num, WinPorting_demux_get_num);
    TAVRIX_PORTING_SET(demux_open, WinPorting_demux_open);
    TAVRIX_PORTING_SET(demux_close, WinPorting_demux_close);
    TAVRIX_PORTING_SET(demux_register, WinPorting_demux_register);
    TAVRIX_PORTING_SET(demux_ioctl, WinPorting_demux_ioctl);
    TAVRIX_PORTING_SET(demux_push, WinPorting_demux_push);
    TAVRIX_PORTING_SET(demux_channel_create, WinPorting_demux_channel_create);
    TAVRIX_PORTING_SET(demux_channel_destroy, WinPorting_demux_channel_destroy);
    TAVRIX_PORTING_SET(demux_channel_set_pid, WinPorting_demux_channel_set_pid);
    TAVRIX_PORTING_SET(demux_channel_start, WinPorting_demux_channel_start);
    TAVRIX_PORTING_SET(demux_channel_stop, WinPorting_demux_channel_stop);
    TAVRIX_PORTING_SET(demux_filter_create, WinPorting_demux_filter_create);
    TAVRIX_PORTING_SET(demux_filter_destroy, WinPorting_demux_filter_destroy);
    TAVRIX_PORTING_SET(demux_filter_set, WinPorting_demux_filter_set);
    TAVRIX_PORTING_SET(demux_filter_enable, WinPorting_demux_filter_enable);
    TAVRIX_PORTING_SET(demux_filter_disable, WinPorting_demux_filter_disable);
    TAVRIX_PORTING_SET(tuner_init, WinPorting_tuner_init);
    TAVRIX_PORTING_SET(tuner_exit, WinPorting_tuner_exit);
    TAVRIX_PORTING_SET(tuner_get_num, WinPorting_tuner_get_num);
    TAVRIX_PORTING_SET(tuner_get_info, WinPorting_tuner_get_info);
    TAVRIX_PORTING_SET(tuner_open, WinPorting_tuner_open);
    TAVRIX_PORTING_SET(tuner_close, WinPorting_tuner_close);
    TAVRIX_PORTING_SET(tuner_lock, WinPorting_tuner_lock);
    TAVRIX_PORTING_SET(tuner_get_status, WinPorting_tuner_get_status);
}

} // extern "C"
