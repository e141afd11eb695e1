// The file-list tuner: plays a transport-stream file, chosen by the delivery list, by
// the interface's folder or by the shell's file dialog, in paced bursts into the bound
// demultiplexer's feeder, looping at the end of the file.
#pragma once

#include "wbx_transport.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wbx_event.h"
#include "wbx_pcr_pacer.h"

class WbxFileTuner final : public WbxTuner {
public:
    static constexpr uint32_t kNominalRate = 41943040; // bits per second
    static constexpr int kBurstsPerPause = 11;
    static constexpr int kProbeBytes = 204000;
    static constexpr int kPacketsPerBurst = 200;

    WbxFileTuner(int id, int type);
    ~WbxFileTuner() override;

    int tune(const WbxTuneRequest* request) override;
    int getSignal(WbxTunerSignal* out) override;
    int getStatus() override;
    int getType() override { return type_; }
    int getId() override { return id_; }
    void setSink(WbxTsFeeder* feeder) override;
    void setSource(const char* path) override;

    // Unpaced feeding (tests, channel search): bursts follow each other without pauses, and
    // a full ring holds the reader back until the demultiplexer has taken the packets, so
    // no packet is lost and no continuity gap is made. Paced (the default): bursts at the
    // nominal rate, and what a full ring does not take is dropped.
    void setUnpaced(bool unpaced);

    // Paced feeding: by the stream's own clock (the default), or in the fixed bursts and
    // pauses of the nominal rate. By the clock, the packets are fed at the wall-clock time
    // their PCR says in steps of at most 40 ms; a file without PCR in its first 2 MB keeps
    // the bursts. Unpaced feeding overrides both.
    enum class Pacing { Pcr, Burst };
    void setPacing(Pacing pacing);

    // For tests and diagnostics.
    std::string openedPath();
    int packetSize();
    int pauseMs();

    // Pause between bursts for a buffer of packetSize x 200 bytes at the nominal rate.
    static int pauseFor(int packetSize);
    // First position of a 0x47 sync byte followed by two more at 188 or 204 bytes.
    // Returns the packet size (188 or 204), or 0 when the bytes hold none.
    static int probeBytes(const uint8_t* bytes, size_t length);
    // The first ".ts"/".trp" file of the folder whose name holds the frequency or the
    // frequency / 10,000 in decimal; empty when none.
    static std::string findInFolder(const std::string& folder, uint32_t frequency);
    // Every such file of the folder (paths), in byte order of their names.
    static std::vector<std::string> streamsInFolder(const std::string& folder, uint32_t frequency);

    // Observer of the read thread's pacing, for tests: a burst pushed (value = bytes
    // taken by the sink) or a pause (value = milliseconds).
    enum class Pace { Burst, Pause };
    using PaceObserver = void (*)(void* context, Pace what, size_t value);
    void setPaceObserver(PaceObserver observer, void* context);

private:
    void openThread();
    void readThread();
    void openLocked();
    bool probeLocked();
    // Opens and probes one file; false (the file closed, the reason logged) when it cannot
    // be read or holds no packets.
    bool openPathLocked(const std::string& path);
    void closeFileLocked();
    // Sleeps `ms`, or less when the tuner stops or opens a file other than file `generation`.
    void pause(int ms, uint64_t generation);
    size_t pushAllLocked(std::unique_lock<std::mutex>& lock, size_t whole);
    bool clockStepLocked(std::unique_lock<std::mutex>& lock);

    const int id_;
    const int type_;
    std::mutex lock_;
    std::thread openThread_;
    std::thread readThread_;
    WbxEvent openRequest_;
    WbxEvent readRequest_;
    uint32_t frequency_ = 0;
    std::string name_;
    bool folder_ = false;
    FILE* file_ = nullptr;
    int status_ = WBX_TUNER_IDLE;
    int packetSize_ = 188;
    int trailerSize_ = 0;
    std::vector<uint8_t> buffer_;
    int pause_ = 1000;
    WbxTsFeeder* sink_ = nullptr;
    bool running_ = true;
    std::string lastPath_;
    std::condition_variable stopWait_;
    PaceObserver observer_ = nullptr;
    bool unpaced_ = false;
    void* observerContext_ = nullptr;
    Pacing pacing_ = Pacing::Pcr;
    uint64_t generation_ = 0;       // counts the files opened
    // The read thread's clock pacing: the file it belongs to, the chunk read last and how
    // much of it is fed, and whether the file looped after it.
    uint64_t pacerGeneration_ = 0;
    WbxPcrPacer pacer_;
    size_t chunkPos_ = 0;
    size_t chunkLen_ = 0;
    bool loopAfterChunk_ = false;
};
