// One audio or video decoder of the library: a bounded queue that pushes copy into and
// return from at once (the demultiplexer pushes under its filter lock), and one decoding
// thread that takes the queue apart (TS or pushed input, codec detection, decoding) and
// hands pictures and sound to the host.
//
// Threads: push, start, stop and control come from any thread; they touch only the queue
// and the pending commands under lock_, and a stop or clear waits until the decoding thread
// has carried it out, so nothing decoded from older data reaches the host after they
// return. The decoding thread never holds lock_ while it decodes or calls the host.
#pragma once

#include "es_decoder.h"
#include "picture_out.h"
#include "sound_out.h"
#include "stream_input.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace avp {

// The sound settings the voice is driven with, shared by the audio decoders over time.
struct SoundSettings {
    std::atomic<int> volume{100};
    std::atomic<bool> mute{false};
    std::atomic<int> channelMode{kStereo};
};

class Decoder {
public:
    static constexpr size_t kVideoQueueBytes = 4u << 20;
    static constexpr size_t kAudioQueueBytes = 512u << 10;

    Decoder(bool video, SoundSettings& sound);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The bytes taken, or -1 when the queue is full or the decoder closed; a stopped
    // decoder takes the bytes and drops them.
    intptr_t push(const void* data, intptr_t length);
    intptr_t start();
    intptr_t stop();
    intptr_t control(const char* name, intptr_t argument);
    // Stops the decoding thread and closes the voice; every later call answers as closed.
    void close();

private:
    enum class ItemKind { Data, Still };
    struct Item {
        ItemKind kind;
        int source;
        std::vector<uint8_t> bytes;
    };
    struct Commands {
        bool reset = false;     // drop decoder state (stop, clear)
        bool blank = false;     // show no picture
        bool stillOff = false;  // end the still picture of "PlayIFrame"
    };

    void run();
    void carryOut(const Commands& commands);
    void process(Item& item);
    // Posts commands, drops the queue when asked, and waits until they are carried out.
    void command(const Commands& commands, bool dropQueue);
    void onFrame(const AVFrame* frame);
    void showStill(const std::vector<uint8_t>& bytes);
    intptr_t writeValue(intptr_t argument, uint32_t value);

    const bool video_;
    const size_t capacity_;
    SoundSettings& sound_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Item> queue_;
    size_t queued_ = 0;
    bool running_ = false;
    bool closing_ = false;
    int source_ = 0;
    Commands pending_;
    uint64_t posted_ = 0, carried_ = 0;
    std::atomic<bool> abort_{false};

    // Decoding thread only.
    DropLog log_;
    EsDecoder es_;
    TsPesAssembler ts_;
    PushedPesAssembler pushed_;
    PictureOut picture_;
    SoundOut sound_out_;
    int lastSource_ = 0;
    bool undrained_ = false;
    bool stillShown_ = false;
    std::atomic<bool> decoding_{false};

    std::thread thread_;
};

} // namespace avp
