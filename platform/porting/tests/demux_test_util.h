// Helpers of the demultiplexer tests: an engine with section filters and a drain of its
// delivery queue.
#pragma once

#include "ts_fixture.h"
#include "ts_section_writer.h"
#include "wbx_demux_engine.h"

#include <algorithm>
#include <cstring>
#include <vector>

// A copy of a delivered section that stays valid after its block has gone back to the engine.
struct Delivered {
    tsw::Bytes data;
    int demux;
    int slot;
};

// Owns the engine from creation to destruction, and is not copyable because a second owner would
// destroy it twice.
struct EngineHarness {
    WbxDemuxEngine* engine;

    explicit EngineHarness(int demuxes = 4, int filters = 64)
        : engine(WbxDemuxEngine_create(demuxes, filters))
    {
    }
    ~EngineHarness() { WbxDemuxEngine_destroy(engine); }
    EngineHarness(const EngineHarness&) = delete;
    EngineHarness& operator=(const EngineHarness&) = delete;

    // A section filter on (demux, pid) comparing section bytes 0..5 with value/mask/exclusion.
    int sectionFilter(int demux, uint16_t pid, std::vector<uint8_t> value = {},
                      std::vector<uint8_t> mask = {}, std::vector<uint8_t> exclusion = {})
    {
        int slot = WbxDemuxEngine_allocFilter(engine, demux, WBX_DEMUX_KIND_SECTION);
        // A refused allocation skips the setup and returns the negative slot, so that tests can
        // check the limit.
        if (slot >= 0)
            set(slot, pid, value, mask, exclusion);
        return slot;
    }

    // Also sets up filters of other kinds, where the PID alone is given. The record starts zeroed,
    // so bytes not listed have mask 0 and are not compared; more than 16 are cut off.
    void set(int slot, uint16_t pid, std::vector<uint8_t> value = {}, std::vector<uint8_t> mask = {},
             std::vector<uint8_t> exclusion = {})
    {
        WbxDemuxFilterRecord r{};
        r.pid = pid;
        std::copy_n(value.begin(), std::min<size_t>(value.size(), 16), r.value);
        std::copy_n(mask.begin(), std::min<size_t>(mask.size(), 16), r.mask);
        std::copy_n(exclusion.begin(), std::min<size_t>(exclusion.size(), 16), r.exclusion);
        r.tableId = r.value[0];
        WbxDemuxEngine_setFilter(engine, slot, &r);
    }

    int parse(const tsw::Bytes& ts, int demux = 0, int packetSize = 188, int trailer = 0)
    {
        return WbxDemuxEngine_parse(engine, demux, ts.data(), ts.size(), packetSize, trailer);
    }

    // Empties the queue without waiting, as the timeout is 0.
    std::vector<Delivered> drain()
    {
        std::vector<Delivered> out;
        WbxDemuxSection s;
        while (WbxDemuxEngine_takeSection(engine, &s, 0)) {
            // Copied before the release, since the block may be used again afterwards.
            out.push_back({tsw::Bytes(s.data, s.data + s.length), s.demux, s.slot});
            WbxDemuxEngine_releaseTaken(engine);
        }
        return out;
    }
};
