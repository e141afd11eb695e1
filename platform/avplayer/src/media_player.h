// The library's whole-stream media player: a transport stream pushed in blocks is read by
// libavformat's MPEG-TS demultiplexer through a custom I/O context, and the first video and
// the first audio stream of the programme it finds are played through two decoders of the
// library (fed as pushed PES packets), the shared clock and the host's outputs.
//
// Threads: push, play, stop, pause, resume and control come from any thread; the pushed
// bytes wait in a bounded queue that push copies into and returns from at once. One
// demultiplexing thread reads the queue while the player plays; a stop, a clear or a close
// ends its reading session (the reader then answers end of stream) and it waits for the
// next play.
#pragma once

#include "decoder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
struct AVPacket;
}

namespace avp {

class MediaPlayer {
public:
    static constexpr size_t kQueueBytes = 4u << 20;
    // The demultiplexer looks this far into the stream for its programme.
    static constexpr int64_t kProbeBytes = 2 << 20;

    explicit MediaPlayer(Playback& playback);
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    // The bytes taken, 0 when the queue has no room for them, -1 for bad data or a closed
    // player. A stopped player takes the bytes and drops them.
    intptr_t push(const void* data, intptr_t length);
    intptr_t play();
    intptr_t stop();
    intptr_t pause();
    intptr_t resume();
    intptr_t control(const char* name, void* record);
    void close();

    // Called by the demultiplexer's I/O context.
    int read(uint8_t* buffer, int size);

private:
    enum class State { Stopped, Playing, Paused };

    void run();
    void session();
    void feed(const AVPacket* packet, bool video);
    bool pushToDecoder(Decoder& decoder, const uint8_t* data, size_t size);
    // Ends the reading session under way and drops the queue; waits until it has ended.
    void endSession(std::unique_lock<std::mutex>& lock);
    int32_t position();

    Playback& playback_;
    std::unique_ptr<Decoder> video_, audio_;

    std::mutex lock_;
    std::condition_variable wake_;  // the demultiplexing thread: data, play, stop, close
    std::condition_variable ended_; // a caller of endSession: the session ended
    std::deque<std::vector<uint8_t>> queue_;
    size_t queued_ = 0;
    size_t headOffset_ = 0;
    State state_ = State::Stopped;
    bool closing_ = false;
    uint64_t sessionWanted_ = 0; // raised to end the session under way
    uint64_t sessionEnded_ = 0;
    uint64_t sessionRunning_ = 0; // the value of sessionWanted_ the session under way began at
    bool inSession_ = false;
    std::atomic<bool> abort_{false};
    std::atomic<bool> keepLastFrame_{false};

    // Demultiplexing thread only.
    std::vector<uint8_t> pes_;
    bool loggedNoProgramme_ = false;
    bool loggedNoStreams_ = false;

    // The position: the stamp it counts from and the last position read.
    std::mutex positionLock_;
    bool haveStart_ = false;
    int64_t startPts_ = 0;
    uint64_t positionEpoch_ = 0;
    int32_t lastPosition_ = 0;

    std::thread thread_;
};

} // namespace avp
