#include "wbx_dvb_tuner.h"

#include "wbx_logfile.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kPacket = 188;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool sameDelivery(const WbxTuneRequest& a, const WbxTuneRequest& b)
{
    return a.frequency == b.frequency &&
           std::memcmp(a.params.raw, b.params.raw, sizeof a.params.raw) == 0;
}

} // namespace

WbxDvbTuneParams WbxDvbTuner_convert(const WbxTuneRequest& request)
{
    WbxDvbTuneParams p{};
    p.type = request.type & 0x0F;
    const uint64_t hz = static_cast<uint64_t>(request.frequency) * 100u;
    p.frequency = static_cast<uint32_t>(p.type == WBX_DELIVERY_SATELLITE ? hz / 1000u : hz);
    if (p.type != WBX_DELIVERY_TERRESTRIAL) {
        // Below 100,000 the rate is in kilosymbols per second (6875), else in symbols.
        const uint32_t rate = request.params.qam.symbolRate;
        p.symbolRate = rate < 100000u ? rate * 1000u : rate;
        p.modulation = request.params.qam.modulation;
    }
    return p;
}

WbxDvbTuner::WbxDvbTuner(int id, int type, int kind, std::unique_ptr<WbxDvbDevice> device)
    : id_(id), type_(type), kind_(kind), device_(std::move(device))
{
    card_ = std::thread([this] { cardThread(); });
    started_.wait(); // the card thread has opened the device, or given up
    bool start;
    {
        std::lock_guard<std::mutex> lock(lock_);
        start = ready_;
    }
    if (start)
        reader_ = std::thread([this] { readThread(); });
}

WbxDvbTuner::~WbxDvbTuner()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        running_ = false;
        sink_ = nullptr;
    }
    wake_.signal();
    card_.join();
    if (reader_.joinable())
        reader_.join();
    if (device_)
        device_->close();
}

bool WbxDvbTuner::ready()
{
    std::lock_guard<std::mutex> lock(lock_);
    return ready_;
}

int WbxDvbTuner::tune(const WbxTuneRequest* request)
{
    if (!request)
        return 0;
    int accepted = 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!ready_) {
            if (kind_ == WBX_DEVICE_DVBCARD)
                status_ = WBX_TUNER_UNLOCKED;
        } else {
            accepted = 1;
            if (!hasLocked_ || !sameDelivery(*request, locked_)) {
                pending_ = *request;
                newRequest_ = true;
                status_ = WBX_TUNER_LOCKING;
            }
        }
    }
    wake_.signal();
    return accepted;
}

int WbxDvbTuner::getSignal(WbxTunerSignal* out)
{
    if (!out)
        return 1;
    out->quality = 0;
    out->strength = WBX_SIGNAL_UNMEASURED;
    out->bitError = WBX_SIGNAL_BIT_ERROR;
    out->level = WBX_SIGNAL_UNMEASURED;
    out->snr = WBX_SIGNAL_UNMEASURED;
    std::lock_guard<std::mutex> lock(lock_);
    int strength = 0, quality = 0;
    if (ready_ && device_->locked() && device_->signal(&strength, &quality)) {
        out->quality = quality;
        out->strength = strength;
    }
    return 1;
}

int WbxDvbTuner::getStatus()
{
    std::lock_guard<std::mutex> lock(lock_);
    // The card thread's status, which is also what the reader feeds by; a lock lost since
    // its last round shows at once.
    if (ready_ && status_ == WBX_TUNER_LOCKED && !device_->locked())
        return WBX_TUNER_UNLOCKED;
    return status_;
}

void WbxDvbTuner::setSink(WbxTsFeeder* feeder)
{
    std::lock_guard<std::mutex> lock(lock_);
    sink_ = feeder;
}

void WbxDvbTuner::sendTuneLocked()
{
    device_->tune(WbxDvbTuner_convert(active_));
    sentAt_ = nowMs();
    if (device_->locked()) {
        locked_ = active_;
        hasLocked_ = true;
        status_ = WBX_TUNER_LOCKED;
    }
}

void WbxDvbTuner::cardThread()
{
    int opened = device_ ? device_->open() : -1;
    for (int tries = 1; opened == 0 && tries < kInitTries; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kInitRetryMs));
        opened = device_->open();
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        ready_ = opened == 1;
        if (!ready_)
            WbxLogfile_print("[PLATFORM][transport][WbxDvbTuner][_run] interface %d: no device\n",
                             id_);
    }
    started_.signal();
    if (opened != 1)
        return;
    for (;;) {
        int waitMs;
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (!running_)
                return;
            switch (status_) {
            case WBX_TUNER_LOCKING:
                if (newRequest_) {
                    if (sink_)
                        WbxTsFeeder_flush(sink_); // packets of the old transponder
                    active_ = pending_;
                    newRequest_ = false;
                    sendTuneLocked();
                } else if (device_->locked()) {
                    locked_ = active_;
                    hasLocked_ = true;
                    status_ = WBX_TUNER_LOCKED;
                } else if (nowMs() - sentAt_ > kLockWaitMs) {
                    status_ = WBX_TUNER_UNLOCKED; // the next round tunes again
                    sentAt_ = 0;
                }
                break;
            case WBX_TUNER_LOCKED:
                if (!device_->locked())
                    status_ = WBX_TUNER_UNLOCKED;
                break;
            case WBX_TUNER_UNLOCKED:
                sendTuneLocked();
                if (status_ != WBX_TUNER_LOCKED)
                    status_ = WBX_TUNER_LOCKING;
                break;
            default:
                break;
            }
            // Nothing to do before the first request: sleep until one comes. Otherwise
            // rounds follow at a real pace instead of spinning.
            waitMs = status_ == WBX_TUNER_IDLE ? -1 : kRoundMs;
        }
        wake_.wait(waitMs);
    }
}

void WbxDvbTuner::readThread()
{
    std::vector<uint8_t> buffer(kReadSize + kPacket);
    size_t carry = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (!running_)
                return;
        }
        const long got = device_->read(buffer.data() + carry, kReadSize, kReadWaitMs);
        if (got < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kReadWaitMs));
            continue;
        }
        const size_t have = carry + static_cast<size_t>(got);
        const size_t whole = have - have % kPacket;
        {
            // Pushed under the tuner lock, so a demultiplexer closing (setSink(nullptr))
            // never races a push into its feeder. Packets while not locked are dropped.
            std::lock_guard<std::mutex> lock(lock_);
            if (whole && sink_ && status_ == WBX_TUNER_LOCKED && device_->locked())
                WbxTsFeeder_push(sink_, buffer.data(), whole, static_cast<int>(kPacket), 0);
        }
        carry = have - whole;
        if (carry)
            std::memmove(buffer.data(), buffer.data() + whole, carry);
    }
}
