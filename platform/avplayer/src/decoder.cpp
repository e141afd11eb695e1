// One decoder: queue, decoding thread and named controls (see decoder.h).
#include "decoder.h"

#include "avplayer_api.h"

#include <pthread.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

namespace avp {

namespace {

// A stall of the input this long hands out the frames the parser and decoder still hold.
constexpr auto kDrainAfter = std::chrono::milliseconds(1000);
// A stop or clear waits this long at most for the decoding thread (a host that blocks in
// its lock would otherwise hold the caller).
constexpr auto kCommandWait = std::chrono::seconds(5);
constexpr size_t kMaxStillBytes = 4u << 20;
// A gap in the sound's stamps longer than this is filled with silence (up to the second
// after which the stamps start a new time line).
constexpr int64_t kSilenceGapTicks = 100 * kTicksPerMs;
// The sound of a new time line waits kSoundPreroll (its input gathers meanwhile, so a
// stream whose sound arrives unevenly does not run the voice dry) and until the pictures are
// decoded kPictureLeadTicks past its first stamp (or can be decoded no further for now) and
// the first of them is shown, at most kPictureWait.
constexpr auto kSoundPreroll = std::chrono::milliseconds(60);
constexpr int64_t kPictureLeadTicks = 100 * kTicksPerMs;
constexpr auto kPictureWait = std::chrono::seconds(1);

int64_t monotonicUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

enum class Ctl {
    Source,
    Clear,
    PlayIFrame,
    StopIFrame,
    Mute,
    Volume,
    ChannelMode,
    CodecType,
    GetBuffer,
    GetBufferCap,
    GetBufferRate,
    GetRecvFrameNum,
    GetBitRate,
    GetDecStatus,
    GetCodecSupport,
    ConfigParams,
    Accepted,  // taken without effect
    GetZero,   // writes 0
    Synchronize,
    SyncOffset,
    GetCurrentPTS,
    GetCurrentDTS,
    FrameRate,
    GetFrameRate,
    Rate,      // 1 (or 0): normal play; any other speed is trick play
    Hold,      // 1 holds the clock (the decoder's pause), 0 releases it
};

enum Applies { kBoth, kAudioOnly, kVideoOnly };

struct ControlRow {
    const char* name;
    Ctl control;
    Applies applies;
};

constexpr ControlRow kControls[] = {
    {"Source", Ctl::Source, kBoth},
    {"Clear", Ctl::Clear, kBoth},
    {"PlayIFrame", Ctl::PlayIFrame, kVideoOnly},
    {"StopIFrame", Ctl::StopIFrame, kVideoOnly},
    {"Mute", Ctl::Mute, kAudioOnly},
    {"Volume", Ctl::Volume, kAudioOnly},
    {"ChannelMode", Ctl::ChannelMode, kAudioOnly},
    {"CodecType", Ctl::CodecType, kBoth}, // video: the porting type of the stream's codec
    {"GetBuffer", Ctl::GetBuffer, kBoth},
    {"GetBufferCap", Ctl::GetBufferCap, kBoth},
    {"GetBufferRate", Ctl::GetBufferRate, kBoth},
    {"GetRecvFrameNum", Ctl::GetRecvFrameNum, kBoth},
    {"GetBitRate", Ctl::GetBitRate, kBoth},
    {"GetDecStatus", Ctl::GetDecStatus, kBoth},
    {"GetCodecSupport", Ctl::GetCodecSupport, kBoth},
    {"PassThrough", Ctl::Accepted, kAudioOnly},
    {"DeviceOutput", Ctl::Accepted, kBoth},
    {"ConfigParams", Ctl::ConfigParams, kBoth},
    {"StreamType", Ctl::Accepted, kVideoOnly},
    {"3DFormat", Ctl::Accepted, kVideoOnly},
    {"Get3DFormat", Ctl::GetZero, kVideoOnly},
    {"Synchronize", Ctl::Synchronize, kBoth},
    {"SyncOffset", Ctl::SyncOffset, kBoth},
    {"GetCurrentPTS", Ctl::GetCurrentPTS, kAudioOnly},
    {"GetCurrentDTS", Ctl::GetCurrentDTS, kVideoOnly},
    {"FrameRate", Ctl::FrameRate, kVideoOnly},
    {"GetFrameRate", Ctl::GetFrameRate, kVideoOnly},
    {"Rate", Ctl::Rate, kVideoOnly},
    {"Hold", Ctl::Hold, kBoth},
};

const ControlRow* findControl(const char* name, bool video)
{
    if (!name)
        return nullptr;
    for (const auto& row : kControls) {
        if (std::strcmp(row.name, name) != 0)
            continue;
        if ((row.applies == kAudioOnly && video) || (row.applies == kVideoOnly && !video))
            return nullptr;
        return &row;
    }
    return nullptr;
}

} // namespace

void Playback_setPaused(Playback& playback, bool paused)
{
    playback.clock.setPaused(paused);
    const HostPtr host = Host_get();
    if (host && host->audio_pause)
        host->audio_pause(host->ctx, paused ? 1 : 0);
}

void Playback_hold(Playback& playback, bool video, bool hold)
{
    const unsigned bit = video ? 2u : 1u;
    const unsigned before = hold ? playback.holds.fetch_or(bit) : playback.holds.fetch_and(~bit);
    const unsigned after = hold ? (before | bit) : (before & ~bit);
    if ((before == 0) != (after == 0))
        Playback_setPaused(playback, after != 0);
}

Decoder::Decoder(bool video, Playback& playback)
    : video_(video), capacity_(video ? kVideoQueueBytes : kAudioQueueBytes), playback_(playback),
      sound_(playback.sound), clock_(playback.clock), log_(video ? "video" : "audio"),
      es_(video, log_, [this](const AVFrame* frame, bool discontinuity) { onFrame(frame, discontinuity); }),
      ts_(es_), pushed_(es_)
{
    if (video) {
        presenter_ = std::make_unique<Presenter>(clock_, playback_.stats, playback_.picturesFull);
        playback_.stats.frameRateMilli = kDefaultFrameRate * 1000;
    } else {
        // A new audio decoder leads the clock again, without offset.
        clock_.setSoundLeads(true);
        clock_.setSoundOffsetMs(0);
    }
    thread_ = std::thread([this] { run(); });
}

Decoder::~Decoder() { close(); }

void Decoder::close()
{
    bool wasRunning;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (closing_ && !thread_.joinable())
            return;
        wasRunning = running_ && !closing_;
        closing_ = true;
        queue_.clear();
        queued_ = 0;
        abort_ = true;
    }
    noteRoom();
    if (video_)
        playback_.picturesTimed = false;
    Playback_hold(playback_, video_, false);
    wake_.notify_all();
    done_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    if (presenter_)
        presenter_->close();
    // As after a stop: the time line this decoder played on ends with it, so the decoders
    // that play next begin their own instead of joining one whose clock runs on unheard.
    if (wasRunning)
        clock_.restart();
}

intptr_t Decoder::push(const void* data, intptr_t length)
{
    if (!data || length < 0)
        return -1;
    if (length == 0)
        return 0;
    if (size_t(length) > capacity_)
        return -1; // could never fit: refused before anything is allocated
    // The copy is made before the lock is taken, so pushers never wait on an allocation.
    const auto* bytes = static_cast<const uint8_t*>(data);
    Item item{ItemKind::Data, 0, std::vector<uint8_t>(bytes, bytes + length)};
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (closing_)
            return -1;
        if (!running_)
            return length; // a stopped decoder drops what comes, so a start plays nothing stale
        if (queued_ + size_t(length) > capacity_) {
            refused_.store(true, std::memory_order_relaxed);
            return -1;
        }
        item.source = source_;
        queued_ += size_t(length);
        queue_.push_back(std::move(item));
    }
    wake_.notify_one();
    return length;
}

void Decoder::noteRoom()
{
    if (!refused_.load(std::memory_order_relaxed) || !refused_.exchange(false))
        return;
    const HostPtr host = Host_get();
    if (host && AVHOST_HAS(host, input_room))
        host->input_room(host->ctx, video_ ? 1 : 0);
}

intptr_t Decoder::start()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (closing_)
            return 0;
        running_ = true;
    }
    if (video_) {
        playback_.trick = false; // a start plays at normal speed until told otherwise
        ++playback_.stats.starts;
        playback_.stats.firstPictureUs = 0;
        updatePicturesTimed();
    }
    return 1;
}

void Decoder::updatePicturesTimed()
{
    bool running;
    {
        std::lock_guard<std::mutex> lock(lock_);
        running = running_ && !closing_;
    }
    playback_.picturesTimed = running && synchronize_.load();
}

intptr_t Decoder::stop()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (closing_)
            return 0;
        running_ = false;
    }
    if (video_)
        playback_.picturesTimed = false;
    // A stopped decoder no longer holds the clock for the next stream.
    Playback_hold(playback_, video_, false);
    Commands c;
    c.reset = true;
    command(c, true);
    return 1;
}

void Decoder::yieldOutputs()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (closing_)
            return;
        running_ = false;
    }
    if (video_)
        playback_.picturesTimed = false;
    Commands c;
    c.reset = true;
    c.releaseVoice = true;
    command(c, true);
}

void Decoder::command(const Commands& commands, bool dropQueue)
{
    std::unique_lock<std::mutex> lock(lock_);
    if (closing_)
        return;
    if (dropQueue) {
        // A still picture waiting in the queue survives a stop: it is not stream data.
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->kind == ItemKind::Data) {
                queued_ -= it->bytes.size();
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
    }
    pending_.reset |= commands.reset;
    pending_.blank |= commands.blank;
    pending_.stillOff |= commands.stillOff;
    pending_.releaseVoice |= commands.releaseVoice;
    if (commands.expect) {
        pending_.expect = true;
        pending_.expected = commands.expected;
    }
    if (commands.configure) { // a later record replaces an earlier one not yet carried out
        pending_.configure = true;
        pending_.config = commands.config;
    }
    const uint64_t ticket = ++posted_;
    if (commands.reset)
        abort_ = true;
    wake_.notify_one();
    if (dropQueue) {
        lock.unlock();
        noteRoom(); // a pusher waiting for room pushes again (a stopped decoder drops it)
        lock.lock();
    }
    done_.wait_for(lock, kCommandWait, [&] { return carried_ >= ticket || closing_; });
}

intptr_t Decoder::writeValue(intptr_t argument, uint32_t value)
{
    auto* out = reinterpret_cast<uint32_t*>(argument);
    if (!out)
        return 0;
    std::memcpy(out, &value, sizeof value);
    return 1;
}

intptr_t Decoder::control(const char* name, intptr_t argument)
{
    const ControlRow* row = findControl(name, video_);
    if (!row)
        return 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (closing_)
            return 0;
    }
    switch (row->control) {
    case Ctl::Source: {
        if (argument != 0 && argument != 1)
            return 0;
        std::lock_guard<std::mutex> lock(lock_);
        source_ = int(argument);
        return 1;
    }
    case Ctl::Clear: {
        Commands c;
        c.reset = true;
        c.blank = argument == 1;
        c.stillOff = true;
        command(c, true);
        return 1;
    }
    case Ctl::PlayIFrame: {
        const auto* record = reinterpret_cast<const AvDataRecord*>(argument);
        if (!record || !record->data || record->length == 0 || record->length > kMaxStillBytes)
            return 0;
        const auto* bytes = static_cast<const uint8_t*>(record->data);
        Item item{ItemKind::Still, 0, std::vector<uint8_t>(bytes, bytes + record->length)};
        {
            std::lock_guard<std::mutex> lock(lock_);
            queue_.push_back(std::move(item));
        }
        wake_.notify_one();
        return 1;
    }
    case Ctl::StopIFrame: {
        Commands c;
        c.stillOff = true;
        command(c, false);
        return 1;
    }
    case Ctl::Mute:
    case Ctl::Volume: {
        if (row->control == Ctl::Mute)
            sound_.mute = argument != 0;
        else
            sound_.volume = int(argument < 0 ? 0 : argument > 100 ? 100 : argument);
        const HostPtr host = Host_get();
        if (host && host->audio_volume)
            host->audio_volume(host->ctx, sound_.volume, sound_.mute);
        return 1;
    }
    case Ctl::ChannelMode:
        if (argument < kStereo || argument > kMono)
            return 0;
        sound_.channelMode = int(argument);
        return 1;
    case Ctl::CodecType:
        // Sound is told apart by its sync words alone, which no other syntax shares.
        if (video_) {
            Commands c;
            c.expect = true;
            c.expected = codecOfPortingVideoType(argument);
            command(c, false);
        }
        return 1;
    case Ctl::Accepted:
        return 1;
    case Ctl::GetBuffer: {
        std::lock_guard<std::mutex> lock(lock_);
        return writeValue(argument, uint32_t(queued_));
    }
    case Ctl::GetBufferCap:
        return writeValue(argument, uint32_t(capacity_));
    case Ctl::GetBufferRate: {
        std::lock_guard<std::mutex> lock(lock_);
        return writeValue(argument, uint32_t(queued_ * 100 / capacity_));
    }
    case Ctl::GetRecvFrameNum:
        return writeValue(argument, uint32_t(es_.frames()));
    case Ctl::GetBitRate:
        return writeValue(argument, uint32_t(es_.bitRate()));
    case Ctl::GetDecStatus: {
        std::lock_guard<std::mutex> lock(lock_);
        return writeValue(argument, running_ && decoding_ ? 1 : 0);
    }
    case Ctl::GetCodecSupport: {
        // The value holds the porting codec code; it is answered with 1 or 0.
        auto* value = reinterpret_cast<int32_t*>(argument);
        if (!value)
            return 0;
        int32_t code = 0;
        std::memcpy(&code, value, sizeof code);
        const bool supported = EsDecoder::supports(video_, code);
        writeValue(argument, supported ? 1 : 0);
        return supported ? 1 : 0;
    }
    case Ctl::ConfigParams: {
        // The record is valid only during this call: it is copied and checked here.
        auto config = std::make_shared<CodecConfig>();
        bool none = false;
        std::string why;
        if (!CodecConfig_read(video_, reinterpret_cast<const void*>(argument), *config, none, why)) {
            Host_log("%s decoder: decoder parameters refused (%s)", video_ ? "video" : "audio", why.c_str());
            return 0;
        }
        Commands c;
        c.configure = true;
        if (!none)
            c.config = std::move(config);
        command(c, false);
        return 1;
    }
    case Ctl::GetZero:
        return writeValue(argument, 0);
    case Ctl::Synchronize:
        if (video_) {
            synchronize_ = argument != 0;
            presenter_->setSynchronize(argument != 0);
            updatePicturesTimed();
        } else {
            clock_.setSoundLeads(argument != 0);
        }
        return 1;
    case Ctl::SyncOffset: {
        const int ms = int(std::clamp<intptr_t>(argument, -kMaxSyncOffsetMs, kMaxSyncOffsetMs));
        if (video_)
            presenter_->setOffsetMs(ms);
        else
            clock_.setSoundOffsetMs(ms);
        return 1;
    }
    case Ctl::GetCurrentPTS: {
        int64_t heard = heardPts_.load();
        if (heard < 0)
            return writeValue(argument, 0);
        // The sound runs on between the reports, up to the end of what was written.
        const int64_t since = (monotonicUs() - heardAtUs_.load()) * kTicksPerMs / 1000;
        const int64_t left = ptsDiff(writtenEndPts_.load(), heard);
        heard = ptsWrap(heard + std::clamp<int64_t>(since, 0, std::max<int64_t>(left, 0)));
        return writeValue(argument, uint32_t(heard));
    }
    case Ctl::GetCurrentDTS:
        return writeValue(argument, playback_.stats.shownPts.load());
    case Ctl::FrameRate:
        if (argument <= 0 || argument > kMaxFrameRate)
            return 0;
        frameRate_ = int(argument);
        return 1;
    case Ctl::GetFrameRate:
        return writeValue(argument, uint32_t(playback_.stats.frameRateMilli.load()));
    case Ctl::Rate:
        // The player sends the pictures of trick play at the pace it wants them shown (the
        // stamps jump by the speed), and plays no sound during it.
        playback_.trick = argument != 0 && argument != 1;
        return 1;
    case Ctl::Hold:
        if (argument != 0 && argument != 1)
            return 0;
        Playback_hold(playback_, video_, argument == 1);
        return 1;
    }
    return 0;
}

void Decoder::onFrame(const AVFrame* frame, bool discontinuity)
{
    if (video_)
        onPicture(frame, discontinuity);
    else
        onSound(frame, discontinuity);
}

void Decoder::onPicture(const AVFrame* frame, bool discontinuity)
{
    int num = 0, den = 0;
    es_.frameRate(num, den);
    if (num <= 0 || den <= 0) {
        num = frameRate_.load(); // the stream carries none
        den = 1;
    }
    playback_.stats.frameRateMilli = int32_t(int64_t(num) * 1000 / den);
    // A repeated field lengthens the picture by half a frame.
    const int64_t duration = kTicksPerSecond * den * (2 + std::max(frame->repeat_pict, 0)) / (2 * int64_t(num));
    int64_t pts;
    if (frame->pts != AV_NOPTS_VALUE)
        pts = ptsWrap(frame->pts);
    else
        pts = haveNext_ ? nextPts_ : 0; // counted on by the frame rate
    const Clock::Stamp stamp = !haveNext_ ? Clock::Stamp::Fresh
                               : std::llabs(ptsDiff(pts, nextPts_)) > Clock::kJumpTicks ? Clock::Stamp::Jumped
                                                                                         : Clock::Stamp::Continues;
    haveNext_ = true;
    nextPts_ = ptsWrap(pts + duration);
    const bool timed = synchronize_.load() && !draining_ && !playback_.trick.load();
    if (timed) {
        clock_.place(pts, epoch_, stamp, discontinuity);
        playback_.decodedPts = pts;
        playback_.decodedEpoch = epoch_;
    }
    presenter_->queue(frame, pts, duration, epoch_, timed, abort_);
}

void Decoder::noteHeard(int64_t pts)
{
    heardPts_ = pts;
    heardAtUs_ = monotonicUs();
    playback_.stats.heardPts = uint32_t(pts);
    clock_.heard(epoch_, pts);
}

void Decoder::awaitPictures(int64_t pts)
{
    // Sound and pictures reach the decoders about as far ahead of their time, but a picture
    // takes a few frames more to come out of the decoder: sound started at once would lead
    // the clock past pictures still on their way.
    const auto begun = std::chrono::steady_clock::now();
    while (!abort_.load()) {
        const auto waited = std::chrono::steady_clock::now() - begun;
        if (waited >= kPictureWait)
            return;
        int64_t first = 0;
        const bool picturesReady =
            !playback_.picturesTimed.load() ||
            (playback_.decodedEpoch.load() == epoch_ &&
             (playback_.picturesFull.load() || ptsDiff(playback_.decodedPts.load(), pts) >= kPictureLeadTicks) &&
             clock_.firstShown(epoch_, first));
        if (picturesReady && waited >= kSoundPreroll)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Decoder::onSound(const AVFrame* frame, bool discontinuity)
{
    const int rate = frame->sample_rate;
    if (rate <= 0 || frame->nb_samples <= 0)
        return;
    // Sound decoded during trick play belongs to the positions passed over: it is dropped,
    // and the sound after it starts a new time line.
    if (playback_.trick.load()) {
        haveNext_ = false;
        return;
    }
    const int64_t expected =
        haveNext_ ? ptsWrap(anchorPts_ + anchorSamples_ * kTicksPerSecond / anchorRate_) : 0;
    const bool stamped = frame->pts != AV_NOPTS_VALUE;
    const int64_t pts = stamped ? ptsWrap(frame->pts) : expected; // counted on by samples
    const uint64_t before = epoch_;
    const bool fresh = !haveNext_;
    clock_.place(pts, epoch_,
                 fresh ? Clock::Stamp::Fresh
                 : std::llabs(ptsDiff(pts, expected)) > Clock::kJumpTicks ? Clock::Stamp::Jumped
                                                                          : Clock::Stamp::Continues,
                 discontinuity);
    // The frames after this one are counted on from it, whether it is heard or dropped below:
    // a stamped frame dropped at a new time line's start must not leave the unstamped ones
    // after it counted on from the previous stream.
    if (stamped || fresh || rate != anchorRate_) {
        anchorPts_ = pts;
        anchorSamples_ = 0;
        anchorRate_ = rate;
    }
    anchorSamples_ += frame->nb_samples;
    haveNext_ = true;
    if (epoch_ != startedEpoch_) {
        startedEpoch_ = epoch_;
        if (fresh)
            awaitPictures(pts); // a start: mid-stream the input runs ahead as it did
        catchingUp_ = true;
    }
    const int voiceRate = sound_out_.rate();
    if (catchingUp_) {
        // The pictures may have started the clock already (no sound for half a second):
        // the sound joins it where it stands, dropping what is already past rather than
        // pulling the clock, and the pictures with it, back.
        int64_t now = 0;
        uint64_t epoch = 0;
        if (clock_.now(now, epoch) && epoch == epoch_) {
            const int64_t inVoice = voiceRate > 0 ? int64_t(sound_out_.delay()) * kTicksPerSecond / voiceRate : 0;
            const int64_t end = ptsWrap(pts + int64_t(frame->nb_samples) * kTicksPerSecond / rate);
            const int64_t behind = ptsDiff(ptsWrap(now + inVoice), end);
            if (behind >= 0 && behind <= Clock::kJumpTicks) {
                return; // already past: dropped (further back than a second, it is played)
            }
        } else if (int64_t first = 0; epoch == epoch_ && clock_.firstShown(epoch_, first)) {
            // The clock waits for this sound, and its first picture is on the screen: the
            // sound starts the clock at that picture's stamp, so the pictures queued after it
            // run on at once. Sound before it is dropped; sound that begins after it is led
            // in by silence, so that it does not start the clock past pictures already queued.
            const int64_t end = ptsWrap(pts + int64_t(frame->nb_samples) * kTicksPerSecond / rate);
            const int64_t early = ptsDiff(first, end);
            if (early >= 0 && early <= Clock::kJumpTicks)
                return;
            const int64_t lead = ptsDiff(pts, first);
            if (lead > 0 && lead <= Clock::kJumpTicks && voiceRate > 0) {
                sound_out_.silence(lead * voiceRate / kTicksPerSecond, abort_, [&](int64_t written, int32_t delay) {
                    noteHeard(ptsWrap(first + (written - delay) * kTicksPerSecond / voiceRate));
                });
            }
        }
        catchingUp_ = false;
    }
    if (stamped && !fresh && epoch_ == before && voiceRate > 0) {
        const int64_t gap = ptsDiff(pts, expected);
        if (gap > kSilenceGapTicks && gap <= Clock::kJumpTicks) {
            // Sound is written without gaps: a hole in the stream is heard as silence, so
            // the pictures after it are not pulled forward.
            sound_out_.silence(gap * voiceRate / kTicksPerSecond, abort_, [&](int64_t written, int32_t delay) {
                noteHeard(ptsWrap(expected + (written - delay) * kTicksPerSecond / voiceRate));
            });
        }
    }
    sound_out_.play(frame, sound_.channelMode, sound_.volume, sound_.mute, abort_,
                    [&](int64_t written, int32_t delay) {
                        const int r = sound_out_.rate();
                        writtenEndPts_ = ptsWrap(pts + written * kTicksPerSecond / r);
                        noteHeard(ptsWrap(pts + (written - delay) * kTicksPerSecond / r));
                    });
}

void Decoder::showStill(const std::vector<uint8_t>& bytes)
{
    // A picture of its own: a private parser and decoder, drained at once.
    DropLog log("still picture");
    bool shown = false;
    EsDecoder still(true, log, [&](const AVFrame* frame, bool) { shown = presenter_->showNow(frame) || shown; });
    still.elementary(bytes.data(), bytes.size(), kNoTimestamp, kNoTimestamp);
    still.drain();
    if (shown)
        presenter_->setStillShown(true);
    else
        Host_log("video decoder: the still picture could not be decoded");
}

void Decoder::carryOut(const Commands& c)
{
    if (c.reset) {
        es_.reset();
        ts_.reset();
        pushed_.reset();
        decoding_ = false;
        undrained_ = false;
        haveNext_ = false;
        catchingUp_ = false;
        if (video_) {
            presenter_->clear();
        } else {
            sound_out_.flush();
            heardPts_ = -1;
        }
        clock_.restart();
    }
    if (c.releaseVoice && !video_)
        sound_out_.close();
    if (c.expect)
        es_.expect(c.expected);
    if (c.configure)
        es_.configure(c.config);
    if (video_ && (c.blank || (c.stillOff && presenter_->stillShown())))
        presenter_->blank();
}

void Decoder::process(Item& item)
{
    if (item.kind == ItemKind::Still) {
        showStill(item.bytes);
        return;
    }
    if (item.source != lastSource_) {
        ts_.reset();
        pushed_.reset();
        lastSource_ = item.source;
    }
    if (item.source == 0)
        ts_.packet(item.bytes.data(), item.bytes.size());
    else
        pushed_.push(item.bytes.data(), item.bytes.size());
    decoding_ = es_.codec() != Codec::None;
    undrained_ = true;
}

void Decoder::run()
{
    // Named for the process's thread list (a profile, the benchmarks' per-thread figures).
    pthread_setname_np(pthread_self(), video_ ? "avp-vdec" : "avp-adec");
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        const bool woken = wake_.wait_for(lock, kDrainAfter, [&] {
            return closing_ || !queue_.empty() || carried_ != posted_;
        });
        if (closing_)
            break;
        if (carried_ != posted_) {
            const Commands commands = pending_;
            pending_ = Commands{};
            const uint64_t ticket = posted_;
            abort_ = false;
            lock.unlock();
            carryOut(commands);
            lock.lock();
            carried_ = ticket;
            done_.notify_all();
            continue;
        }
        if (!woken) {
            if (!video_ && running_ && !haveNext_ && !playback_.trick.load() && clock_.takeSilentStart()) {
                // A running audio decoder that has had no sound since its start while the
                // pictures started the clock: the stream's sound is missing (said once a start).
                lock.unlock();
                Host_log("audio decoder: no sound half a second after the first picture; "
                         "the pictures keep their own time");
                lock.lock();
                continue;
            }
            if (undrained_) {
                lock.unlock();
                // What the input left in the parser and decoder is already late: it is shown
                // as it comes out, not dropped.
                draining_ = true;
                ts_.flushPartial();
                pushed_.flush();
                es_.drain();
                draining_ = false;
                undrained_ = false;
                lock.lock();
            }
            continue;
        }
        Item item = std::move(queue_.front());
        queue_.pop_front();
        if (item.kind == ItemKind::Data)
            queued_ -= item.bytes.size();
        lock.unlock();
        noteRoom();
        process(item);
        lock.lock();
    }
    lock.unlock();
    es_.reset();
    sound_out_.close();
}

} // namespace avp
