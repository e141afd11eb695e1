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

#include "clock.h"
#include "es_decoder.h"
#include "presenter.h"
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

// What both decoders share: the sound settings, the clock and the picture counts, and how
// far the pictures are decoded (the sound of a new time line starts only once the pictures
// are ready for it, so the clock it leads does not run ahead of the pictures' input).
struct Playback {
    SoundSettings sound;
    Clock clock;
    PictureStats stats;
    std::atomic<bool> picturesTimed{false}; // a running video decoder with synchronisation on
    std::atomic<uint64_t> decodedEpoch{0};
    std::atomic<int64_t> decodedPts{0};     // the last picture decoded on that time line
    std::atomic<bool> picturesFull{false};  // its presenting queue is full: no more come now
    // The video decoder's "Rate" is a trick speed (fast forward or rewind): pictures are shown
    // as they come and the sound is not played.
    std::atomic<bool> trick{false};
    // The decoders that hold the clock ("Hold"): bit 0 audio, bit 1 video.
    std::atomic<unsigned> holds{0};
};

// Holds or releases the clock, the presenting and the voice together (the media player's
// pause; the decoders' own pause and resume do nothing).
void Playback_setPaused(Playback& playback, bool paused);
// A decoder's pause ("Hold" 1) or resume ("Hold" 0): the clock, the presenting and the voice
// are held while either decoder holds them, and run on once neither does.
void Playback_hold(Playback& playback, bool video, bool hold);

class Decoder {
public:
    static constexpr size_t kVideoQueueBytes = 4u << 20;
    static constexpr size_t kAudioQueueBytes = 512u << 10;

    // A frame rate (frames a second) outside 1..240 is refused.
    static constexpr int kMaxFrameRate = 240;
    static constexpr int kDefaultFrameRate = 25;
    static constexpr int kMaxSyncOffsetMs = 1000;

    Decoder(bool video, Playback& playback);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The bytes taken, or -1 when the queue is full or the decoder closed; a stopped
    // decoder takes the bytes and drops them. After a refusal for a full queue the host's
    // input_room is called once room comes free.
    intptr_t push(const void* data, intptr_t length);
    intptr_t start();
    intptr_t stop();
    // Stops and gives up the host's outputs (the voice is closed, the pictures cleared) so
    // that another player can take them; a later start takes them again.
    void yieldOutputs();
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
        bool releaseVoice = false; // close the host's voice (another player takes it)
        bool expect = false;    // the stream's codec, as the programme map names it
        Codec expected = Codec::None;
        bool configure = false; // the player's decoder parameters (null: detect the codec)
        std::shared_ptr<const CodecConfig> config;
    };

    void run();
    void carryOut(const Commands& commands);
    void process(Item& item);
    // Posts commands, drops the queue when asked, and waits until they are carried out.
    void command(const Commands& commands, bool dropQueue);
    void onFrame(const AVFrame* frame, bool discontinuity);
    void onPicture(const AVFrame* frame, bool discontinuity);
    void onSound(const AVFrame* frame, bool discontinuity);
    void noteHeard(int64_t pts);
    void awaitPictures(int64_t pts);
    void updatePicturesTimed();
    // Tells the host that room came free when a push was refused since the last call.
    void noteRoom();
    void showStill(const std::vector<uint8_t>& bytes);
    intptr_t writeValue(intptr_t argument, uint32_t value);

    const bool video_;
    const size_t capacity_;
    Playback& playback_;
    SoundSettings& sound_;
    Clock& clock_;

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
    std::atomic<bool> refused_{false}; // a push was refused for a full queue

    // Decoding thread only.
    DropLog log_;
    EsDecoder es_;
    TsPesAssembler ts_;
    PushedPesAssembler pushed_;
    SoundOut sound_out_;
    int lastSource_ = 0;
    bool undrained_ = false;
    bool draining_ = false;
    std::atomic<bool> decoding_{false};
    // Timing (decoding thread): the time line of this decoder's stamps, and the stamp
    // expected next (stamps the stream leaves out are counted on from it).
    uint64_t epoch_ = 0;
    bool haveNext_ = false;
    int64_t anchorPts_ = 0;     // sound: stamp of the last frame that carried one
    int64_t anchorSamples_ = 0; // sound: samples (at their own rate) since that stamp
    int anchorRate_ = 0;
    int64_t nextPts_ = 0;       // pictures: stamp of the next picture
    uint64_t startedEpoch_ = 0; // sound: the last time line whose start waited for pictures
    bool catchingUp_ = false;   // sound: dropping frames the running clock has passed

    // Settings (any thread).
    std::atomic<bool> synchronize_{true};
    std::atomic<int> frameRate_{kDefaultFrameRate}; // for streams that carry none
    // The sound now heard (for "GetCurrentPTS"): its stamp, when that was, and the end of
    // what was written.
    std::atomic<int64_t> heardPts_{-1};
    std::atomic<int64_t> heardAtUs_{0};
    std::atomic<int64_t> writtenEndPts_{0};

    std::unique_ptr<Presenter> presenter_; // video only

    std::thread thread_;
};

} // namespace avp
