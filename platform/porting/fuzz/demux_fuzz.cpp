// libFuzzer target over the demultiplexer engine's packet walk and section assembly.
// Input: byte 0 picks the packet size and whether sync bytes and PIDs are forced (to get
// deep into assembly quickly); bytes 1..32 set up four filters; the rest is the stream,
// walked in runs of up to 100 packets. Invariants checked after every run: sections are
// bounded, CRC-checked ones pass their CRC, and no pool block leaks. With mode bit 3 a
// descrambler channel on the first filter's PID gets keys from bytes 1..16, so scrambled
// packets are descrambled (or dropped) on the walk; no packet reaches a sink scrambled.
#include "wbx_demux_engine.h"
#include "wbx_descrambler.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void drain(WbxDemuxEngine* engine, const uint16_t* kinds)
{
    WbxDemuxSection s;
    while (WbxDemuxEngine_takeSection(engine, &s, 0)) {
        check(s.length > 0 && s.length <= WBX_DEMUX_BLOCK_SIZE);
        if (kinds[s.slot % 4] == WBX_DEMUX_KIND_SECTION) {
            check(s.length >= 3);
            const uint8_t t = s.data[0];
            const bool exempt = t == 0x70 || t == 0x73 || (t >= 0x80 && t <= 0x8F);
            check(((s.data[1] & 0x0F) << 8 | s.data[2]) + 3 == s.length);
            if (!exempt)
                check(WbxDemux_crc32(s.data, s.length) == 0);
        }
        WbxDemuxEngine_releaseTaken(engine);
    }
}

void sink(void*, const uint8_t* packet, int size)
{
    check(packet[0] == 0x47 && (size == 188 || size == 204));
    check((packet[3] & 0xC0) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 33)
        return 0;
    const uint8_t mode = data[0];
    const int packetSize = (mode & 1) ? 204 : 188;
    const int trailer = (mode & 1) ? 16 : 0;
    const bool forceSync = mode & 2;
    const bool forcePid = mode & 4;

    // One engine for the whole run (its 2 MiB pool is costly to make); every input frees
    // its filters again, and the leak check below proves it left the engine clean.
    static WbxDemuxEngine* engine = [] {
        WbxDemuxEngine* e = WbxDemuxEngine_create(2, 8);
        WbxDemuxEngine_setAvSinks(e, nullptr, sink, sink, sink);
        return e;
    }();
    uint16_t kinds[4];
    uint16_t pids[4];
    for (int i = 0; i < 4; ++i) {
        const uint8_t* f = data + 1 + i * 8;
        kinds[i] = static_cast<uint16_t>(1 + f[0] % 6);
        if (f[0] & 0x80)
            kinds[i] = WBX_DEMUX_KIND_SECTION; // sections are the richest path
        pids[i] = static_cast<uint16_t>((f[1] << 8 | f[2]) & 0x1FFF);
        int slot = WbxDemuxEngine_allocFilter(engine, 0, kinds[i]);
        check(slot == i);
        WbxDemuxFilterRecord r{};
        r.pid = pids[i];
        r.value[0] = f[3];
        r.mask[0] = f[4];
        r.value[5] = f[5];
        r.mask[5] = f[6];
        r.exclusion[5] = f[7];
        WbxDemuxEngine_setFilter(engine, slot, &r);
    }

    static const int channel = WbxDescrambler_allocate(0);
    check(channel > 0);
    WbxDescrambler_setPid(channel, (mode & 8) ? pids[0] : -1);
    WbxDescrambler_setKey0(channel, data + 1, 8);
    WbxDescrambler_setKey1(channel, data + 9, 8);

    std::vector<uint8_t> stream(data + 33, data + size);
    stream.resize(stream.size() - stream.size() % static_cast<size_t>(packetSize));
    for (size_t at = 0; at + static_cast<size_t>(packetSize) <= stream.size(); at += static_cast<size_t>(packetSize)) {
        if (forceSync)
            stream[at] = 0x47;
        if (forcePid) {
            const uint16_t pid = pids[stream[at + 3] >> 6];
            stream[at + 1] = static_cast<uint8_t>((stream[at + 1] & 0x40) | (pid >> 8));
            stream[at + 2] = static_cast<uint8_t>(pid);
        }
    }
    const size_t run = static_cast<size_t>(packetSize) * 100;
    for (size_t at = 0; at < stream.size(); at += run) {
        const size_t n = std::min(run, stream.size() - at);
        // A copy of exactly the run's length, so any read past it is caught.
        std::vector<uint8_t>* exact = new std::vector<uint8_t>(stream.begin() + static_cast<long>(at),
                                                               stream.begin() + static_cast<long>(at + n));
        check(WbxDemuxEngine_parse(engine, 0, exact->data(), n, packetSize, trailer) == 1);
        delete exact;
        drain(engine, kinds);
    }
    for (int i = 0; i < 4; ++i)
        WbxDemuxEngine_freeFilter(engine, i);
    drain(engine, kinds);
    check(WbxDemuxEngine_blocksInUse(engine) == 0);
    return 0;
}
