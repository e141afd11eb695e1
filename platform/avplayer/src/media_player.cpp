// The whole-stream media player (see media_player.h).
#include "media_player.h"

#include "host.h"

extern "C" {
#include <pthread.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>

namespace avp {

namespace {

constexpr int kIoBufferBytes = 64 << 10;
// The first video and first audio stream ids of MPEG's PES layer.
constexpr uint8_t kVideoStreamId = 0xE0;
constexpr uint8_t kAudioStreamId = 0xC0;
// How long a full decoder queue is waited on between tries.
constexpr auto kFullWait = std::chrono::milliseconds(5);

// libavformat's C callback; opaque is the player that session() passed to avio_alloc_context().
int readThunk(void* opaque, uint8_t* buffer, int size)
{
    return static_cast<MediaPlayer*>(opaque)->read(buffer, size);
}

// Writes a PES header for a payload of `size` bytes with an optional 90 kHz stamp. A
// payload too long for the length field gets length 0 (it ends at the next PES start).
void pesHeader(std::vector<uint8_t>& out, uint8_t streamId, size_t size, int64_t pts)
{
    const bool hasPts = pts != kNoTimestamp;
    // The length field counts what follows it: 3 fixed bytes, 5 for a timestamp, and the payload.
    // 1000 bytes with a stamp give 1008, or 0x03F0. With a stamp, 65,527 bytes is the largest
    // payload that fits.
    const size_t rest = 3 + (hasPts ? 5 : 0) + size;
    const size_t length = rest > 0xFFFF ? 0 : rest;
    out = {0x00, 0x00, 0x01, streamId, uint8_t(length >> 8), uint8_t(length & 0xFF), 0x80,
           uint8_t(hasPts ? 0x80 : 0x00), uint8_t(hasPts ? 5 : 0)};
    if (hasPts) {
        // The 33-bit stamp is spread over five bytes as 3, 15 and 15 bits, each group closed by a
        // marker bit of 1. 90,000 (one second) becomes 21 00 05 BF 21 in hex.
        const uint64_t p = uint64_t(ptsWrap(pts));
        out.push_back(uint8_t(0x21 | ((p >> 29) & 0x0E)));
        out.push_back(uint8_t(p >> 22));
        out.push_back(uint8_t(0x01 | ((p >> 14) & 0xFE)));
        out.push_back(uint8_t(p >> 7));
        out.push_back(uint8_t(0x01 | ((p << 1) & 0xFE)));
    }
}

// The record is untyped caller memory that may not be aligned for an int32_t, hence memcpy and not
// a cast.
bool readInt(void* record, int32_t& value)
{
    if (!record)
        return false;
    std::memcpy(&value, record, sizeof value);
    return true;
}

intptr_t writeInt(void* record, int32_t value)
{
    if (!record)
        return 0;
    std::memcpy(record, &value, sizeof value);
    return 1;
}

} // namespace

MediaPlayer::MediaPlayer(Playback& playback) : playback_(playback)
{
    video_ = std::make_unique<Decoder>(true, playback_);
    audio_ = std::make_unique<Decoder>(false, playback_);
    video_->control("Source", 1);
    audio_->control("Source", 1);
    // Started last, because run() leads to feed(), which uses both decoders.
    thread_ = std::thread([this] { run(); });
}

MediaPlayer::~MediaPlayer() { close(); }

// Returns the length when the block is taken, 0 when the queue has no room for all of it, and -1
// for bad arguments or a closing player. A block is queued whole or not at all, and the call
// doesn't wait for room.
intptr_t MediaPlayer::push(const void* data, intptr_t length)
{
    if (!data || length <= 0)
        return -1;
    if (size_t(length) > kQueueBytes)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Copied before the lock is taken, so that the demultiplexer isn't held up by a large copy.
    std::vector<uint8_t> block(bytes, bytes + length);
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (closing_)
            return -1;
        if (state_ == State::Stopped)
            return length; // nothing plays: the bytes go
        if (queued_ + size_t(length) > kQueueBytes)
            return 0;
        queued_ += size_t(length);
        queue_.push_back(std::move(block));
    }
    wake_.notify_all();
    return length;
}

// Gives libavformat its input, on the player's thread. It blocks while the queue is empty, and
// returns end of file once the session is to end, which makes the libavformat calls in session()
// return.
int MediaPlayer::read(uint8_t* buffer, int size)
{
    std::unique_lock<std::mutex> lock(lock_);
    const uint64_t session = sessionRunning_;
    wake_.wait(lock, [&] { return !queue_.empty() || closing_ || sessionWanted_ != session; });
    if (closing_ || sessionWanted_ != session || abort_)
        return AVERROR_EOF;
    int done = 0;
    while (done < size && !queue_.empty()) {
        auto& head = queue_.front();
        // A block may outlast one read: with a 65,536-byte buffer, a block of 100,000 bytes gives
        // 65,536 now and the other 34,464 next time, with headOffset_ marking the place.
        const size_t n = std::min(size_t(size - done), head.size() - headOffset_);
        std::memcpy(buffer + done, head.data() + headOffset_, n);
        headOffset_ += n;
        done += int(n);
        if (headOffset_ == head.size()) {
            // A block counts against kQueueBytes in full until its last byte has been read.
            queued_ -= head.size();
            queue_.pop_front();
            headOffset_ = 0;
        }
    }
    return done;
}

// Thread body: sleeps until there is data and the player isn't stopped, then runs one session
// after another until close().
void MediaPlayer::run()
{
    pthread_setname_np(pthread_self(), "avp-player");
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        wake_.wait(lock, [&] { return closing_ || (state_ != State::Stopped && !queue_.empty()); });
        if (closing_)
            return;
        inSession_ = true;
        // Set under the lock together with inSession_ and abort_, so endSession() sees either no
        // session or one it can cancel.
        sessionRunning_ = sessionWanted_;
        abort_ = false;
        // session() must run unlocked, since read() and pushToDecoder() take the same lock.
        lock.unlock();
        session();
        lock.lock();
        inSession_ = false;
        ++sessionEnded_;
        ended_.notify_all();
    }
}

// Demultiplexes one continuous run of pushed data, from opening the transport stream to end of
// file or abort. Both are caused by endSession() or close(), or the stream fails to open; the next
// data then starts a new session.
void MediaPlayer::session()
{
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 0, this, readThunk, nullptr, nullptr)
                             : nullptr;
    AVFormatContext* format = io ? avformat_alloc_context() : nullptr;
    if (!format) {
        // Once the I/O context exists, the buffer has to be freed through it, as libavformat may
        // have replaced the original one.
        if (io)
            av_freep(&io->buffer);
        else
            av_free(buffer);
        avio_context_free(&io);
        Host_log("media player: out of memory");
        return;
    }
    format->pb = io;
    // Tells libavformat that the I/O context belongs to the caller, so closing the format leaves
    // it for the end of this method.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "probesize", kProbeBytes, 0);
    const AVInputFormat* ts = av_find_input_format("mpegts");
    const int opened = avformat_open_input(&format, nullptr, ts, &options);
    av_dict_free(&options);
    if (opened < 0) {
        // avformat_open_input freed the context; the I/O context is ours.
        if (!abort_ && !loggedNoProgramme_) {
            // Said once until an open succeeds; further data starts another attempt, which would
            // otherwise repeat the line.
            loggedNoProgramme_ = true;
            Host_log("media player: no transport stream found in the pushed data");
        }
    } else {
        loggedNoProgramme_ = false;
        int videoIndex = -1, audioIndex = -1;
        AVPacket* packet = av_packet_alloc();
        bool any = false;
        while (packet && !abort_ && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index >= 0 && unsigned(packet->stream_index) < format->nb_streams) {
                const AVMediaType type = format->streams[packet->stream_index]->codecpar->codec_type;
                // The first video and the first audio stream to deliver a packet are played for
                // the whole session; packets of other streams are skipped.
                if (type == AVMEDIA_TYPE_VIDEO && videoIndex < 0)
                    videoIndex = packet->stream_index;
                if (type == AVMEDIA_TYPE_AUDIO && audioIndex < 0)
                    audioIndex = packet->stream_index;
                if (packet->stream_index == videoIndex || packet->stream_index == audioIndex) {
                    any = true;
                    loggedNoStreams_ = false;
                    feed(packet, packet->stream_index == videoIndex);
                } else if (!any && !loggedNoStreams_) {
                    loggedNoStreams_ = true;
                    Host_log("media player: the stream carries no audio or video stream yet");
                }
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&format);
    }
    if (io)
        av_freep(&io->buffer);
    avio_context_free(&io);
}

// Wraps one demultiplexed packet as a PES packet for its decoder. Its stamp falls back to the dts
// if there is no pts. No rescaling is needed, because libavformat's transport stream demultiplexer
// already counts in 90 kHz ticks.
void MediaPlayer::feed(const AVPacket* packet, bool video)
{
    if (!packet->data || packet->size <= 0)
        return;
    int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts
                  : packet->dts != AV_NOPTS_VALUE ? packet->dts
                                                  : kNoTimestamp;
    if (pts != kNoTimestamp) {
        pts = ptsWrap(pts);
        std::lock_guard<std::mutex> lock(positionLock_);
        // The first stamped packet, audio or video, marks position zero until stop().
        if (!haveStart_) {
            haveStart_ = true;
            startPts_ = pts;
        }
    }
    pesHeader(pes_, video ? kVideoStreamId : kAudioStreamId, size_t(packet->size), pts);
    pes_.insert(pes_.end(), packet->data, packet->data + packet->size);
    pushToDecoder(video ? *video_ : *audio_, pes_.data(), pes_.size());
}

bool MediaPlayer::pushToDecoder(Decoder& decoder, const uint8_t* data, size_t size)
{
    // A full decoder (or a paused clock holding the pictures) holds the demultiplexer here,
    // and so, through the bounded queue, the pusher.
    while (!abort_) {
        // A negative result means nothing was taken, so the same bytes are offered again after a
        // short wait.
        const intptr_t taken = decoder.push(data, intptr_t(size));
        if (taken >= 0)
            return true;
        std::unique_lock<std::mutex> lock(lock_);
        if (closing_)
            return false;
        // endSession() and close() set these flags and notify wake_, which ends the wait early.
        wake_.wait_for(lock, kFullWait, [&] { return abort_.load() || closing_; });
    }
    return false;
}

// Empties the queue and, if a session is running, cancels it and waits until it is over. The
// caller holds the lock, which the wait releases so that run() can finish. Calling it on the
// player's own thread would wait for itself.
void MediaPlayer::endSession(std::unique_lock<std::mutex>& lock)
{
    queue_.clear();
    queued_ = 0;
    headOffset_ = 0;
    if (!inSession_)
        return;
    const uint64_t target = sessionEnded_ + 1;
    ++sessionWanted_;
    abort_ = true;
    wake_.notify_all();
    // The count matters as well as inSession_: run() could already be in a new session by the time
    // this thread wakes.
    ended_.wait(lock, [&] { return sessionEnded_ >= target || !inSession_; });
}

// Resumes when paused and starts when stopped; if already playing it just returns 1. The lock is
// released before the decoders and the playback clock are called.
intptr_t MediaPlayer::play()
{
    std::unique_lock<std::mutex> lock(lock_);
    if (closing_)
        return 0;
    if (state_ == State::Paused) {
        state_ = State::Playing;
        lock.unlock();
        Playback_setPaused(playback_, false);
        return 1;
    }
    if (state_ == State::Stopped) {
        state_ = State::Playing;
        lock.unlock();
        video_->start();
        audio_->start();
        // Data may have been queued before the thread saw the new state, so it is told to look
        // again.
        wake_.notify_all();
    }
    return 1;
}

intptr_t MediaPlayer::stop()
{
    std::unique_lock<std::mutex> lock(lock_);
    if (closing_)
        return 0;
    const bool wasPaused = state_ == State::Paused;
    // The order matters. In the stopped state push() discards data and run() begins no session;
    // endSession() then ends the current one, so nothing feeds the decoders while they are
    // stopped.
    state_ = State::Stopped;
    endSession(lock);
    lock.unlock();
    if (wasPaused)
        Playback_setPaused(playback_, false);
    audio_->stop();
    video_->stop();
    if (!keepLastFrame_)
        video_->control("Clear", 1);
    // Done last, when no session is left whose feed() could set a new start.
    std::lock_guard<std::mutex> position(positionLock_);
    haveStart_ = false;
    positionEpoch_ = 0;
    lastPosition_ = 0;
    return 1;
}

intptr_t MediaPlayer::pause()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (closing_)
            return 0;
        if (state_ != State::Playing)
            return 1; // nothing plays, or it is paused already
        state_ = State::Paused;
    }
    Playback_setPaused(playback_, true);
    return 1;
}

intptr_t MediaPlayer::resume()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (closing_)
            return 0;
        if (state_ != State::Paused)
            return 1;
        state_ = State::Playing;
    }
    Playback_setPaused(playback_, false);
    return 1;
}

// Milliseconds of the playback clock since the first stamp. Before there is a start or a running
// clock, the last known position is returned.
int32_t MediaPlayer::position()
{
    std::lock_guard<std::mutex> lock(positionLock_);
    int64_t now = 0;
    uint64_t epoch = 0;
    if (!haveStart_ || !playback_.clock.now(now, epoch))
        return lastPosition_;
    // If the position was 5000 ms and the new clock reads 20,000 ms, the start moves to 15,000 ms
    // and the position is 5000 again. Epoch 0 stands for no reading yet.
    if (positionEpoch_ != 0 && epoch != positionEpoch_) {
        // A new time line: the position runs on from where it was.
        startPts_ = ptsWrap(now - int64_t(lastPosition_) * kTicksPerMs);
    }
    positionEpoch_ = epoch;
    const int64_t ms = ptsDiff(now, startPts_) / kTicksPerMs;
    // A clock still short of the first stamp would give a negative position, which is reported as
    // 0.
    lastPosition_ = int32_t(std::max<int64_t>(0, std::min<int64_t>(ms, INT32_MAX)));
    return lastPosition_;
}

// Dispatches a named command. Depending on the name, record is an int32_t to read or write, or an
// AvRect. Unknown names, missing records and a closing player give 0.
intptr_t MediaPlayer::control(const char* name, void* record)
{
    if (!name)
        return 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (closing_)
            return 0;
    }
    const std::string n(name);
    int32_t value = 0;
    if (n == "GetStatus") {
        std::lock_guard<std::mutex> lock(lock_);
        return writeInt(record, state_ == State::Stopped  ? AVMEDIA_STOPPED
                                : state_ == State::Paused ? AVMEDIA_PAUSED
                                                          : AVMEDIA_PLAYING);
    }
    if (n == "GetPosition")
        return record ? writeInt(record, position()) : 0;
    if (n == "GetDuration")
        return writeInt(record, 0);
    if (n == "GetType")
        return writeInt(record, AVMEDIA_TYPE_PUSHED_TS);
    if (n == "ClearBuffer") {
        std::unique_lock<std::mutex> lock(lock_);
        // The session ends before the decoders are cleared, or it could push old data into them
        // afterwards. The state is unchanged, so the next push starts a new session.
        endSession(lock);
        lock.unlock();
        audio_->control("Clear", 0);
        video_->control("Clear", 0);
        return 1;
    }
    if (n == "AdecVolume")
        return readInt(record, value) ? audio_->control("Volume", value) : 0;
    if (n == "AdecMute")
        return readInt(record, value) ? audio_->control("Mute", value != 0) : 0;
    if (n == "KeepLastFrame") {
        if (!readInt(record, value))
            return 0;
        keepLastFrame_ = value != 0;
        return 1;
    }
    if (n == "DisLocation") {
        if (!record)
            return 0;
        AvRect rect;
        std::memcpy(&rect, record, sizeof rect);
        if (rect.width <= 0 || rect.height <= 0)
            return 0;
        const HostPtr host = Host_get();
        if (!host || !host->video_rect)
            return 0;
        // The host reports success as 0, callers of control() expect 1.
        return host->video_rect(host->ctx, rect.x, rect.y, rect.width, rect.height) == 0 ? 1 : 0;
    }
    if (n == "DisVisable") {
        if (!readInt(record, value) || (value != 0 && value != 1))
            return 0;
        const HostPtr host = Host_get();
        if (!host || !host->video_visible)
            return 0;
        return host->video_visible(host->ctx, value) == 0 ? 1 : 0;
    }
    return 0;
}

// Ends the player for good; the destructor calls it too. A second call returns at once when the
// thread has been joined.
void MediaPlayer::close()
{
    bool wasPaused;
    {
        std::unique_lock<std::mutex> lock(lock_);
        if (closing_ && !thread_.joinable())
            return;
        wasPaused = state_ == State::Paused;
        closing_ = true;
        abort_ = true;
        // Makes a read() that is waiting for data return end of file, so that the thread can be
        // joined.
        ++sessionWanted_;
        queue_.clear();
        queued_ = 0;
    }
    wake_.notify_all();
    // A thread can't join itself, hence the check.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    // The decoders close after the join, since feed() uses them up to the end of the session.
    audio_->close();
    video_->close();
    if (wasPaused)
        Playback_setPaused(playback_, false);
}

} // namespace avp
