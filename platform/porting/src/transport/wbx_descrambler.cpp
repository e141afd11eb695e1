// The descrambler channels over libdvbcsa.
//
// The demultiplexer's walk hands a run's scrambled packets over at once
// (WbxDescrambler_batch): they are gathered per channel and parity and descrambled with
// libdvbcsa's bit-sliced batch decrypt, many packets per key set-up.
//
// Threads: the CA side loads keys from its own threads; the demultiplexer's walk descrambles
// on the transport thread. Each channel has its own short lock, held while a key is set and
// while one packet or one batch of a key is descrambled; the table's allocation lock is never
// taken by the walk, which finds its channel through the channels' atomic PIDs.
#include "wbx_descrambler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <dvbcsa/dvbcsa.h>
}

namespace {

constexpr int kUnbound = -1;
// Below this many packets of one key, packets are descrambled one by one (a batch of the
// library costs about as much as fourteen single packets, whatever it holds).
constexpr size_t kBatchFloor = 14;

struct Channel {
    std::atomic<bool> allocated{false};
    std::atomic<int> pid{kUnbound};
    std::mutex lock;
    dvbcsa_key_t* odd = nullptr;
    dvbcsa_key_t* even = nullptr;
    dvbcsa_bs_key_t* oddBatch = nullptr;
    dvbcsa_bs_key_t* evenBatch = nullptr;
    bool oddLoaded = false;
    bool evenLoaded = false;
};

std::array<Channel, WBX_DESCRAMBLER_CHANNELS> g_channels;
std::mutex g_allocLock;
std::atomic<uint64_t> g_dropped{0};
std::atomic<uint64_t> g_descrambled{0};

Channel* channelOf(int handle)
{
    if (handle < 1 || handle > WBX_DESCRAMBLER_CHANNELS)
        return nullptr;
    Channel& c = g_channels[static_cast<size_t>(handle - 1)];
    return c.allocated.load() ? &c : nullptr;
}

void unload(Channel& c)
{
    std::lock_guard<std::mutex> lock(c.lock);
    c.oddLoaded = c.evenLoaded = false;
    if (c.odd)
        dvbcsa_key_free(c.odd);
    if (c.even)
        dvbcsa_key_free(c.even);
    if (c.oddBatch)
        dvbcsa_bs_key_free(c.oddBatch);
    if (c.evenBatch)
        dvbcsa_bs_key_free(c.evenBatch);
    c.odd = c.even = nullptr;
    c.oddBatch = c.evenBatch = nullptr;
}

int setKey(int handle, const uint8_t* word, int length, bool odd)
{
    Channel* c = channelOf(handle);
    if (!c || !word || length < WBX_DESCRAMBLER_KEY_SIZE)
        return -1;
    static const uint8_t kZero[WBX_DESCRAMBLER_KEY_SIZE] = {};
    const bool loaded = std::memcmp(word, kZero, sizeof kZero) != 0;
    std::lock_guard<std::mutex> lock(c->lock);
    dvbcsa_key_t*& key = odd ? c->odd : c->even;
    dvbcsa_bs_key_t*& batchKey = odd ? c->oddBatch : c->evenBatch;
    if (!key)
        key = dvbcsa_key_alloc();
    if (!batchKey)
        batchKey = dvbcsa_bs_key_alloc();
    if (!key || !batchKey)
        return -1;
    dvbcsa_cw_t cw;
    std::memcpy(cw, word, sizeof cw);
    dvbcsa_key_set(cw, key);
    dvbcsa_bs_key_set(cw, batchKey);
    std::memset(cw, 0, sizeof cw);
    (odd ? c->oddLoaded : c->evenLoaded) = loaded;
    return 0;
}

} // namespace

extern "C" {

int WbxDescrambler_init(void) { return 0; }

void WbxDescrambler_exit(void)
{
    for (int h = 1; h <= WBX_DESCRAMBLER_CHANNELS; ++h)
        WbxDescrambler_free(h);
}

int WbxDescrambler_allocate(int)
{
    std::lock_guard<std::mutex> lock(g_allocLock);
    for (size_t i = 0; i < g_channels.size(); ++i) {
        Channel& c = g_channels[i];
        if (c.allocated.load())
            continue;
        c.pid.store(kUnbound);
        c.allocated.store(true);
        return static_cast<int>(i) + 1;
    }
    return -1;
}

int WbxDescrambler_free(int handle)
{
    std::lock_guard<std::mutex> lock(g_allocLock);
    Channel* c = channelOf(handle);
    if (!c)
        return -1;
    c->pid.store(kUnbound);
    c->allocated.store(false);
    unload(*c);
    return 0;
}

int WbxDescrambler_setPid(int handle, int pid)
{
    Channel* c = channelOf(handle);
    if (!c)
        return -1;
    c->pid.store(pid >= 0 && pid < 0x1FFF ? pid : kUnbound);
    return 0;
}

int WbxDescrambler_setKey0(int handle, const uint8_t* controlWord, int length)
{
    return setKey(handle, controlWord, length, true);
}

int WbxDescrambler_setKey1(int handle, const uint8_t* controlWord, int length)
{
    return setKey(handle, controlWord, length, false);
}

int WbxDescrambler_packet(const uint8_t* p, uint8_t* out)
{
    const uint8_t scrambling = p[3] & 0xC0;
    if (scrambling == 0)
        return WBX_DESCRAMBLER_CLEAR;
    const int pid = (p[1] << 8 | p[2]) & 0x1FFF;
    size_t start = 4;
    if (p[3] & 0x20) {
        const size_t adaptation = p[4];
        if (adaptation > 183) {
            g_dropped.fetch_add(1, std::memory_order_relaxed);
            return WBX_DESCRAMBLER_DROPPED;
        }
        start = 5 + adaptation;
    }
    std::memcpy(out, p, 188);
    out[3] &= 0x3F;
    if (!(p[3] & 0x10) || start >= 188) // no payload: nothing to descramble
        return WBX_DESCRAMBLER_DONE;
    for (Channel& c : g_channels) {
        if (c.pid.load(std::memory_order_relaxed) != pid)
            continue;
        std::lock_guard<std::mutex> lock(c.lock);
        const bool odd = scrambling == 0xC0;
        if (!(odd ? c.oddLoaded : c.evenLoaded))
            break;
        dvbcsa_decrypt(odd ? c.odd : c.even, out + start, static_cast<unsigned>(188 - start));
        g_descrambled.fetch_add(1, std::memory_order_relaxed);
        return WBX_DESCRAMBLER_DONE;
    }
    g_dropped.fetch_add(1, std::memory_order_relaxed);
    return WBX_DESCRAMBLER_DROPPED;
}

int WbxDescrambler_batch(uint8_t* const* packets, int count, int* results)
{
    if (!packets || !results || count <= 0)
        return 0;
    // Per channel and parity, the payloads to descramble and the packets they belong to.
    struct Pending {
        std::vector<dvbcsa_bs_batch_s> payloads;
        std::vector<int> owners;
    };
    thread_local std::array<Pending, 2 * WBX_DESCRAMBLER_CHANNELS> pending;
    for (Pending& q : pending) {
        q.payloads.clear();
        q.owners.clear();
    }
    for (int i = 0; i < count; ++i) {
        uint8_t* p = packets[i];
        const uint8_t scrambling = p[3] & 0xC0;
        results[i] = WBX_DESCRAMBLER_CLEAR;
        if (scrambling == 0)
            continue;
        size_t start = 4;
        if (p[3] & 0x20) {
            if (p[4] > 183) {
                results[i] = WBX_DESCRAMBLER_DROPPED;
                continue;
            }
            start = 5 + p[4];
        }
        p[3] &= 0x3F;
        results[i] = WBX_DESCRAMBLER_DONE;
        if (!(p[3] & 0x10) || start >= 188) // no payload: nothing to descramble
            continue;
        const int pid = (p[1] << 8 | p[2]) & 0x1FFF;
        results[i] = WBX_DESCRAMBLER_DROPPED;
        for (size_t c = 0; c < g_channels.size(); ++c) {
            if (g_channels[c].pid.load(std::memory_order_relaxed) != pid)
                continue;
            Pending& q = pending[2 * c + (scrambling == 0xC0 ? 1 : 0)];
            q.payloads.push_back({p + start, static_cast<unsigned>(188 - start)});
            q.owners.push_back(i);
            break;
        }
    }
    const size_t batch = dvbcsa_bs_batch_size();
    int done = 0;
    for (size_t k = 0; k < pending.size(); ++k) {
        Pending& q = pending[k];
        if (q.owners.empty())
            continue;
        Channel& c = g_channels[k / 2];
        const bool odd = k % 2 == 1;
        std::lock_guard<std::mutex> lock(c.lock);
        if (!(odd ? c.oddLoaded : c.evenLoaded))
            continue; // left dropped
        const size_t total = q.payloads.size();
        q.payloads.push_back({nullptr, 0});
        for (size_t at = 0; at < total; at += batch) {
            const size_t n = std::min(batch, total - at);
            if (n < kBatchFloor) {
                // A bit-sliced batch costs about as much for one packet as for a full batch:
                // a few packets are cheaper one by one.
                for (size_t j = at; j < at + n; ++j)
                    dvbcsa_decrypt(odd ? c.odd : c.even, q.payloads[j].data, q.payloads[j].len);
                continue;
            }
            const dvbcsa_bs_batch_s saved = q.payloads[at + n];
            q.payloads[at + n] = {nullptr, 0}; // the terminator of this slice
            dvbcsa_bs_decrypt(odd ? c.oddBatch : c.evenBatch, &q.payloads[at], 184);
            q.payloads[at + n] = saved;
        }
        for (int owner : q.owners)
            results[owner] = WBX_DESCRAMBLER_DONE;
        done += static_cast<int>(total);
    }
    int dropped = 0;
    for (int i = 0; i < count; ++i)
        dropped += results[i] == WBX_DESCRAMBLER_DROPPED;
    g_dropped.fetch_add(static_cast<uint64_t>(dropped), std::memory_order_relaxed);
    g_descrambled.fetch_add(static_cast<uint64_t>(done), std::memory_order_relaxed);
    return dropped;
}

uint64_t WbxDescrambler_dropped(void) { return g_dropped.load(); }
uint64_t WbxDescrambler_descrambled(void) { return g_descrambled.load(); }

} // extern "C"
