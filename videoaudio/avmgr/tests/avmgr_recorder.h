// Test stand-ins for what the AV manager calls: a recording porting layer (the forwarder
// table's decoder, audio output, demux, display and video window entries filled with
// recorders) and recording "ca" and "dvbcore" tables.
#pragma once

#include "avmgr_dvb.h"
#include "avmgr_ifaces.h"
#include "avmgr_minimedia.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace avmtest {

// Handles the recording porting layer gives.
enum : int {
    kVdec = 11, kAdec = 12, kAout = 13, kDemux = 5,
    kVideoChannel = 22, kAudioChannel = 23, kPcrChannel = 24,
};

// Every porting, "ca" and "dvbcore" call as one line ("vdec_ioctl 3 1"), in order.
struct Recorder {
    std::mutex lock;
    std::vector<std::string> calls;
    // Answers by call name ("vdec_ioctl 3", "vdec_push", "ca_start"); 0 when not given.
    std::map<std::string, int> answers;
    // Run inside the CA module's service start (the re-entry test).
    std::function<void()> onCaStart;
    // The last filter request the "dvbcore" table received.
    DvbFilterRequest lastFilter{};
    // The information the video window reports (op 5); -1 from op 5 when not set.
    bool hasInfo = false;
    AvmWindowInfo info{};

    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(line);
    }
    int answer(const std::string& key)
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = answers.find(key);
        return it == answers.end() ? 0 : it->second;
    }
    // The answer given for `key`, if one was.
    bool answerOf(const std::string& key, int& out)
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = answers.find(key);
        if (it == answers.end())
            return false;
        out = it->second;
        return true;
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
    size_t count(const std::string& line)
    {
        std::lock_guard<std::mutex> g(lock);
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), line));
    }
    bool has(const std::string& line) { return count(line) > 0; }
    // Calls that begin with `prefix`.
    std::vector<std::string> matching(const std::string& prefix)
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0)
                out.push_back(c);
        return out;
    }
    // Index of the first call equal to `line`, or -1.
    int indexOf(const std::string& line)
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = std::find(calls.begin(), calls.end(), line);
        return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
    }
};

Recorder& recorder();

// Fills the porting entries the players use with recorders (and empties every other one).
void installRecordingPorting();
// The "ca" and "dvbcore" tables with recorders in the slots the AV manager calls.
void* const* recordingCaTable();
void* const* recordingDvbcoreTable();

} // namespace avmtest
