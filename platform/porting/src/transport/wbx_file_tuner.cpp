#include "wbx_file_tuner.h"

#include "wbx_logfile.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

constexpr size_t kMaxName = 259;
constexpr size_t kMaxProbedFiles = 8;

bool sameNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool hasStreamExtension(const std::string& name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const char* ext = name.c_str() + dot;
    return strcasecmp(ext, ".ts") == 0 || strcasecmp(ext, ".trp") == 0;
}

} // namespace

WbxFileTuner::WbxFileTuner(int id, int type) : id_(id), type_(type)
{
    openThread_ = std::thread([this] { openThread(); });
    readThread_ = std::thread([this] { readThread(); });
}

WbxFileTuner::~WbxFileTuner()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        running_ = false;
        sink_ = nullptr;
    }
    stopWait_.notify_all();
    openRequest_.signal();
    readRequest_.signal();
    openThread_.join();
    readThread_.join();
    std::lock_guard<std::mutex> lock(lock_);
    closeFileLocked();
}

int WbxFileTuner::tune(const WbxTuneRequest* request)
{
    if (!request || !(request->type & WBX_DELIVERY_FILE_BIT))
        return 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        std::string name(request->name, strnlen(request->name, sizeof request->name));
        if (name.size() > kMaxName)
            name.resize(kMaxName);
        const bool folder = request->folder != 0;
        if (request->frequency != frequency_ || !sameNoCase(name, name_) || folder != folder_) {
            frequency_ = request->frequency;
            name_ = name;
            folder_ = folder;
            status_ = WBX_TUNER_LOCKING;
        }
    }
    openRequest_.signal();
    return 1;
}

int WbxFileTuner::getSignal(WbxTunerSignal* out)
{
    if (out) {
        out->quality = WBX_SIGNAL_UNMEASURED;
        out->strength = WBX_SIGNAL_UNMEASURED;
        out->bitError = WBX_SIGNAL_BIT_ERROR;
        out->level = WBX_SIGNAL_UNMEASURED;
        out->snr = WBX_SIGNAL_UNMEASURED;
    }
    return 1;
}

int WbxFileTuner::getStatus()
{
    std::lock_guard<std::mutex> lock(lock_);
    return status_;
}

void WbxFileTuner::setSink(WbxTsFeeder* feeder)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        wake = !sink_ && feeder;
        sink_ = feeder;
    }
    if (wake)
        readRequest_.signal();
}

void WbxFileTuner::setSource(const char* path)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        std::string p = path ? path : "";
        if (p.size() > kMaxName)
            p.resize(kMaxName);
        if (!sameNoCase(p, name_)) {
            name_ = p;
            folder_ = false;
            status_ = WBX_TUNER_LOCKING;
        }
    }
    openRequest_.signal();
}

std::string WbxFileTuner::openedPath()
{
    std::lock_guard<std::mutex> lock(lock_);
    return lastPath_;
}

int WbxFileTuner::packetSize()
{
    std::lock_guard<std::mutex> lock(lock_);
    return packetSize_;
}

int WbxFileTuner::pauseMs()
{
    std::lock_guard<std::mutex> lock(lock_);
    return pause_;
}

void WbxFileTuner::setUnpaced(bool unpaced)
{
    std::lock_guard<std::mutex> lock(lock_);
    unpaced_ = unpaced;
}

// Unpaced: pushes the whole burst, waiting for ring room between pieces. The tuner lock is
// held across each short wait, so the sink cannot go away meanwhile (unbinding takes the
// lock), and given back between waits so that status reads and rebinding get through.
size_t WbxFileTuner::pushAllLocked(std::unique_lock<std::mutex>& lock, size_t whole)
{
    constexpr int kRoomWaitMs = 20;
    const size_t packet = static_cast<size_t>(packetSize_);
    size_t done = 0;
    while (done < whole && running_ && sink_ && status_ == WBX_TUNER_LOCKED) {
        done += WbxTsFeeder_push(sink_, buffer_.data() + done, whole - done, packetSize_, trailerSize_);
        if (done == whole)
            break;
        WbxTsFeeder* sink = sink_;
        if (!WbxTsFeeder_waitRoom(sink, std::min<size_t>(whole - done, packet * 100), kRoomWaitMs)) {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
    }
    return done;
}

void WbxFileTuner::setPacing(Pacing pacing)
{
    std::lock_guard<std::mutex> lock(lock_);
    pacing_ = pacing;
}

void WbxFileTuner::setPaceObserver(PaceObserver observer, void* context)
{
    std::lock_guard<std::mutex> lock(lock_);
    observer_ = observer;
    observerContext_ = context;
}

int WbxFileTuner::pauseFor(int packetSize)
{
    const uint32_t bufferSize = static_cast<uint32_t>(packetSize) * kPacketsPerBurst;
    return static_cast<int>(1000 / (kNominalRate / 8 / (bufferSize * 10) + 1));
}

int WbxFileTuner::probeBytes(const uint8_t* bytes, size_t length)
{
    for (size_t pos = 0; pos < length; ++pos) {
        if (bytes[pos] != 0x47)
            continue;
        if (pos + 376 < length && bytes[pos + 188] == 0x47 && bytes[pos + 376] == 0x47)
            return 188;
        if (pos + 408 < length && bytes[pos + 204] == 0x47 && bytes[pos + 408] == 0x47)
            return 204;
    }
    return 0;
}

std::vector<std::string> WbxFileTuner::streamsInFolder(const std::string& folder, uint32_t frequency)
{
    const std::string full = std::to_string(static_cast<int>(frequency));
    const std::string shortForm = std::to_string(static_cast<int>(frequency) / 10000);
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        std::string path = folder + name;
        if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        if ((name.find(full) != std::string::npos || name.find(shortForm) != std::string::npos) &&
            hasStreamExtension(name))
            names.push_back(path);
    }
    closedir(dir);
    // Directory order is not defined here: the names in byte order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string WbxFileTuner::findInFolder(const std::string& folder, uint32_t frequency)
{
    std::vector<std::string> names = streamsInFolder(folder, frequency);
    return names.empty() ? std::string() : names.front();
}

void WbxFileTuner::closeFileLocked()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool WbxFileTuner::probeLocked()
{
    std::vector<uint8_t> head(kProbeBytes, 0);
    size_t got = std::fread(head.data(), 1, head.size(), file_);
    int size = probeBytes(head.data(), got);
    if (size == 0)
        return false;
    packetSize_ = size;
    trailerSize_ = size == 204 ? 16 : 0;
    return std::fseek(file_, 0, SEEK_SET) == 0;
}

bool WbxFileTuner::openPathLocked(const std::string& path)
{
    if (path.empty())
        return false;
    lastPath_ = path;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        WbxLogfile_print("[PLATFORM][transport][WbxFileTuner][_open] cannot open %s\n", path.c_str());
        return false;
    }
    if (!probeLocked()) {
        WbxLogfile_print("[PLATFORM][transport][WbxFileTuner][_open] no packets in %s\n", path.c_str());
        closeFileLocked();
        return false;
    }
    return true;
}

void WbxFileTuner::openLocked()
{
    ++generation_;
    stopWait_.notify_all(); // a paced wait for the old file ends
    closeFileLocked();
    if (sink_)
        WbxTsFeeder_flush(sink_);
    status_ = WBX_TUNER_UNLOCKED;
    if (name_.empty())
        return;
    if (!folder_) {
        if (!openPathLocked(name_))
            return;
    } else {
        // The folder's files for the frequency in byte order: the first transport stream plays,
        // and a file of another kind (a note, a broken download) is passed over. A tune probes
        // a few of them at most, so a folder full of such files cannot hold it up.
        const std::vector<std::string> names = streamsInFolder(name_, frequency_);
        bool opened = false;
        for (size_t i = 0; i < names.size() && i < kMaxProbedFiles; ++i) {
            const std::string& path = names[i];
            if (openPathLocked(path)) {
                opened = true;
                break;
            }
            WbxLogfile_print("[PLATFORM][transport][WbxFileTuner][_open] skipped %s: not a transport stream\n",
                             path.c_str());
        }
        if (!opened) {
            WbxLogfile_print("[PLATFORM][transport][WbxFileTuner][_open] no stream for %u in %s\n",
                             frequency_, name_.c_str());
            return;
        }
    }
    buffer_.assign(static_cast<size_t>(packetSize_) * kPacketsPerBurst, 0);
    pause_ = pauseFor(packetSize_);
    status_ = WBX_TUNER_LOCKED;
}

void WbxFileTuner::openThread()
{
    for (;;) {
        openRequest_.wait();
        std::lock_guard<std::mutex> lock(lock_);
        if (!running_)
            return;
        if (status_ == WBX_TUNER_LOCKING)
            openLocked();
    }
}

void WbxFileTuner::pause(int ms, uint64_t generation)
{
    std::unique_lock<std::mutex> lock(lock_);
    if (observer_)
        observer_(observerContext_, Pace::Pause, static_cast<size_t>(ms));
    // A file opened meanwhile is read at once: a tuner bound before its first tune (it read
    // nothing and sleeps its first pause of a second) starts the stream as soon as it is tuned.
    stopWait_.wait_for(lock, std::chrono::milliseconds(ms),
                       [this, generation] { return !running_ || generation_ != generation; });
}

void WbxFileTuner::readThread()
{
    int bursts = 0;
    for (;;) {
        readRequest_.wait();
        size_t got = 0;
        size_t taken = 0;
        int pauseMs = 0;
        bool unpaced = false;
        uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> lock(lock_);
            if (!running_)
                return;
            if (!sink_)
                continue; // only setSink wakes the reader again
            pauseMs = pause_;
            generation = generation_;
            unpaced = unpaced_;
            if (file_ && !buffer_.empty() && status_ == WBX_TUNER_LOCKED) {
                if (pacerGeneration_ != generation_) {
                    // A new file: look for its clock afresh.
                    pacerGeneration_ = generation_;
                    pacer_.reset();
                    chunkPos_ = chunkLen_ = 0;
                    loopAfterChunk_ = false;
                }
                const bool byClock = !unpaced && pacing_ == Pacing::Pcr;
                if (byClock && (pacer_.paced() || chunkPos_ < chunkLen_)) {
                    if (!clockStepLocked(lock))
                        return;
                    lock.unlock();
                    readRequest_.signal();
                    continue;
                }
                got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
                if (got < buffer_.size())
                    std::fseek(file_, 0, SEEK_SET); // loop at the end of the file
                // A partial packet at the end of the file is not pushed.
                const size_t whole = got - got % static_cast<size_t>(packetSize_);
                if (byClock)
                    pacer_.search(buffer_.data(), whole, packetSize_);
                if (whole > 0)
                    taken = unpaced ? pushAllLocked(lock, whole)
                                    : WbxTsFeeder_push(sink_, buffer_.data(), whole, packetSize_,
                                                       trailerSize_);
                if (observer_)
                    observer_(observerContext_, Pace::Burst, taken);
                ++bursts;
            }
        }
        readRequest_.signal();
        if (unpaced) {
            if (got == 0)
                pause(pauseMs, generation); // nothing to read: no file yet, or an empty one
            continue;
        }
        if (got == 0 || taken < got)
            pause(pauseMs, generation);
        if (bursts >= kBurstsPerPause) {
            pause(pauseMs, generation);
            bursts = 0;
        }
    }
}

// One step of the stream fed at its own clock: the next piece of the chunk read last (a new
// chunk when it is used up), fed when the clock says. The wait gives the tuner lock back,
// so tune and setSink never wait for it; a new file or sink met after the wait drops the
// piece. False when the tuner is being destroyed.
bool WbxFileTuner::clockStepLocked(std::unique_lock<std::mutex>& lock)
{
    const size_t packet = static_cast<size_t>(packetSize_);
    if (chunkPos_ >= chunkLen_) {
        const size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        loopAfterChunk_ = got < buffer_.size();
        if (loopAfterChunk_)
            std::fseek(file_, 0, SEEK_SET);
        chunkPos_ = 0;
        chunkLen_ = got - got % packet;
        if (chunkLen_ == 0) {
            // Only a partial packet, or nothing, before the end: start over after a pause.
            pacer_.restart();
            const uint64_t generation = generation_;
            if (observer_)
                observer_(observerContext_, Pace::Pause, static_cast<size_t>(pause_));
            stopWait_.wait_for(lock, std::chrono::milliseconds(pause_),
                               [&] { return !running_ || generation_ != generation; });
            return running_;
        }
    }
    const auto step = pacer_.plan(buffer_.data() + chunkPos_, chunkLen_ - chunkPos_, packetSize_,
                                  WbxPcrPacer::Clock::now());
    const uint64_t generation = generation_;
    stopWait_.wait_until(lock, step.due, [&] { return !running_ || generation_ != generation; });
    if (!running_)
        return false;
    if (generation_ != generation || status_ != WBX_TUNER_LOCKED)
        return true; // a new file starts over
    if (!sink_) {
        chunkPos_ += step.bytes; // unbound meanwhile: the piece is not fed
        return true;
    }
    const size_t taken =
        WbxTsFeeder_push(sink_, buffer_.data() + chunkPos_, step.bytes, packetSize_, trailerSize_);
    chunkPos_ += step.bytes;
    if (chunkPos_ >= chunkLen_ && loopAfterChunk_) {
        pacer_.restart();
        loopAfterChunk_ = false;
    }
    if (observer_)
        observer_(observerContext_, Pace::Burst, taken);
    return true;
}
