// A porting session of the transport calls, reached through tavrix_porting_*: loads a
// windevice.ini text, initialises the tuners and demultiplexers, and collects what the
// data callback delivers.
#pragma once

#include "tavrix_porting.h"
#include "ts_fixture.h"
#include "wbx_transport_porting.h"
#include "wbx_windevice.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A cable tune request of the porting interface (frequency in units of 100 Hz).
inline TavrixTunerDelivery cableDelivery(int frequency, int symbolRate = 6875, int modulation = 3)
{
    TavrixTunerDelivery d{};
    d.word[0] = 1;
    d.word[1] = frequency;
    d.word[2] = symbolRate;
    d.word[3] = modulation;
    return d;
}

// The windevice.ini text of one cable interface whose file list plays `ts` at 474 MHz.
inline std::string fileTunerIni(const std::string& ts)
{
    return "transport.interface = 1\n"
           "transport.interface[0].device = FILELIST\n"
           "transport.interface[0].type = cable\n"
           "transport.interface[0].delivery = 1\n"
           "transport.interface[0].delivery[0] = 474::" +
           ts + "\n";
}

// Opens tuner 0 and demultiplexer 0 fed from its device; the demultiplexer, -1 on failure.
inline int openFileTunerDemux()
{
    if (tavrix_porting_tuner_open(0) != 1)
        return -1;
    const int demux = tavrix_porting_demux_open(0);
    if (tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE, reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_DEVICE)) != 0)
        return -1;
    return demux;
}

struct CallbackSection {
    int demux;
    int event;
    uintptr_t channel;
    uintptr_t filter;
    tsw::Bytes data;
};

struct SectionSink {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<CallbackSection> sections;

    static int callback(int demux, int event, void* ids, void* record, uintptr_t user)
    {
        auto* self = reinterpret_cast<SectionSink*>(user);
        auto* i = static_cast<TavrixDemuxIds*>(ids);
        auto* r = static_cast<TavrixDataRecord*>(record);
        const auto* p = static_cast<const uint8_t*>(r->data);
        std::lock_guard<std::mutex> guard(self->lock);
        self->sections.push_back({demux, event, i->channel, i->filter, tsw::Bytes(p, p + r->length)});
        self->arrived.notify_all();
        return 0;
    }

    // Waits (generously) until pred holds over the sections received so far.
    bool waitFor(const std::function<bool(const std::vector<CallbackSection>&)>& pred,
                 int seconds = 30)
    {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, std::chrono::seconds(seconds),
                                [&] { return pred(sections); });
    }

    std::vector<CallbackSection> snapshot()
    {
        std::lock_guard<std::mutex> guard(lock);
        return sections;
    }
};

struct PortingSession {
    TempDir dir;
    SectionSink sink;
    bool open = false;

    explicit PortingSession(const std::string& ini = "")
    {
        WbxTransportPorting_install();
        WbxInifile_initDevice();
        if (!ini.empty()) {
            writeText(dir / "windevice.ini", ini);
            WbxInifile_load(nullptr, (dir / "windevice.ini").c_str());
        }
        tavrix_porting_tuner_init();
        tavrix_porting_demux_init();
        tavrix_porting_demux_register(&SectionSink::callback, reinterpret_cast<uintptr_t>(&sink));
        open = true;
    }

    void close()
    {
        if (!open)
            return;
        open = false;
        tavrix_porting_demux_register(nullptr, 0);
        tavrix_porting_demux_exit();
        tavrix_porting_tuner_exit();
        WbxInifile_finalizeDevice();
    }

    ~PortingSession() { close(); }

    // A section channel on `pid` with one filter on table id `tableId`; returns {channel, filter}.
    std::pair<int, int> sectionFilter(int demux, int pid, int tableId, int channelType = 0)
    {
        int channel = tavrix_porting_demux_channel_create(demux, 0x8000, channelType);
        tavrix_porting_demux_channel_set_pid(demux, channel, pid);
        int filter = tavrix_porting_demux_filter_create(demux, channel);
        uint8_t value[16] = {static_cast<uint8_t>(tableId)};
        uint8_t mask[16] = {0xFF};
        uint8_t exclusion[16] = {};
        tavrix_porting_demux_filter_set(demux, channel, filter, 1, value, mask, exclusion);
        tavrix_porting_demux_channel_start(demux, channel);
        return {channel, filter};
    }

    // Pushes all bytes into a host demultiplexer, retrying while the ring is full.
    bool pushAll(int demux, const tsw::Bytes& bytes)
    {
        size_t pos = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pos < bytes.size()) {
            size_t n = std::min<size_t>(bytes.size() - pos, 188 * 1000);
            TavrixDataRecord record{0, 0, bytes.data() + pos, n};
            int taken = tavrix_porting_demux_push(demux, &record);
            if (taken < 0)
                return false;
            pos += static_cast<size_t>(taken);
            if (taken == 0) {
                if (std::chrono::steady_clock::now() > deadline)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return true;
    }
};
