// The descrambler channels over libdvbcsa.
//
// Threads: the CA side loads keys from its own threads; the demultiplexer's walk descrambles
// on the transport thread. Each channel has its own short lock, held while a key is set and
// while one packet is descrambled; the table's allocation lock is never taken by the walk,
// which finds its channel through the channels' atomic PIDs.
#include "wbx_descrambler.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

extern "C" {
#include <dvbcsa/dvbcsa.h>
}

namespace {

constexpr int kUnbound = -1;

struct Channel {
    std::atomic<bool> allocated{false};
    std::atomic<int> pid{kUnbound};
    std::mutex lock;
    dvbcsa_key_t* odd = nullptr;
    dvbcsa_key_t* even = nullptr;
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
    c.odd = c.even = nullptr;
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
    if (!key)
        key = dvbcsa_key_alloc();
    if (!key)
        return -1;
    dvbcsa_cw_t cw;
    std::memcpy(cw, word, sizeof cw);
    dvbcsa_key_set(cw, key);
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

uint64_t WbxDescrambler_dropped(void) { return g_dropped.load(); }
uint64_t WbxDescrambler_descrambled(void) { return g_descrambled.load(); }

} // extern "C"
