// The tuner of a DVB adapter ("DVBCARD", and "USBCARD", since a USB receiver is a DVB
// adapter too on this system). The device access sits behind WbxDvbDevice: the Linux
// implementation drives frontend0 for tuning, demux0 with a PES filter on PID 0x2000 tapped
// to the TS output, and dvr0 for the stream; tests use a double of it.
#pragma once

#include "wbx_event.h"
#include "wbx_transport.h"

#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <mutex>
#include <thread>

// What a tune asks of the front end, converted from the delivery record.
struct WbxDvbTuneParams {
    int type;            // WBX_DELIVERY_CABLE, _SATELLITE or _TERRESTRIAL
    uint32_t frequency;  // Hz (cable, terrestrial) or kHz (satellite)
    uint32_t symbolRate; // symbols per second
    int modulation;      // 1 QAM16 .. 5 QAM256, anything else automatic
};

class WbxDvbDevice {
public:
    virtual ~WbxDvbDevice() = default;
    // Opens the front end, the stream filter and the stream: 1 opened, 0 busy (worth
    // trying again), -1 no such device.
    virtual int open() = 0;
    virtual bool tune(const WbxDvbTuneParams& params) = 0;
    virtual bool locked() = 0;
    // Strength and quality, 0 to 100; false when the device cannot say.
    virtual bool signal(int* strength, int* quality) = 0;
    // Waits up to timeoutMs for stream bytes; reads at most room bytes. Returns the bytes
    // read, 0 when none came in time, -1 when the device failed.
    virtual long read(uint8_t* buffer, size_t room, int timeoutMs) = 0;
    virtual void close() = 0;
};

// One read of an adapter's stream (dvr) descriptor: waits up to timeoutMs for it to be
// readable, then reads at most room bytes. The bytes read, 0 when none came, -1 when the
// device failed. A descriptor that polls readable yet has nothing (EAGAIN), or whose
// driver buffer ran over (EOVERFLOW: packets were lost; counted in *overflows and logged),
// answers 0 only after a short wait, so a caller reading in a loop never spins. readFn is
// read(2) but for tests.
long WbxDvbDevice_readStream(int fd, uint8_t* buffer, size_t room, int timeoutMs, uint64_t* overflows,
                             ssize_t (*readFn)(int, void*, size_t) = nullptr);
constexpr int WBX_DVB_RETRY_WAIT_MS = 10;

// The Linux DVB device of /dev/dvb/adapter<N>.
std::unique_ptr<WbxDvbDevice> WbxDvbDevice_linux(int adapter);
// The device root, "/dev/dvb" unless changed (tests point it at an empty folder).
void WbxDvbDevice_setRoot(const char* root);

// Converts a tune request for the front end: the frequency comes in units of 100 Hz
// (4,740,000 is 474 MHz), the symbol rate in kilosymbols/s below 100,000, else in symbols/s.
WbxDvbTuneParams WbxDvbTuner_convert(const WbxTuneRequest& request);

class WbxDvbTuner final : public WbxTuner {
public:
    static constexpr int kInitTries = 6;
    static constexpr int kInitRetryMs = 200;
    static constexpr int kLockWaitMs = 1000; // a tune not locked by then is sent again
    static constexpr int kRoundMs = 50;      // the card thread's pace while tuning or locked
    static constexpr int kReadWaitMs = 100;
    static constexpr size_t kReadSize = 188 * 204;

    // kind is WBX_DEVICE_DVBCARD or WBX_DEVICE_USBCARD; they differ only in what a tuner
    // without device reports (1 after a refused tune for a card, 0 for a receiver).
    WbxDvbTuner(int id, int type, int kind, std::unique_ptr<WbxDvbDevice> device);
    ~WbxDvbTuner() override;

    int tune(const WbxTuneRequest* request) override;
    int getSignal(WbxTunerSignal* out) override;
    int getStatus() override;
    int getType() override { return type_; }
    int getId() override { return id_; }
    void setSink(WbxTsFeeder* feeder) override;
    void setSource(const char*) override {}

    bool ready();

private:
    void cardThread();
    void readThread();
    void sendTuneLocked();

    const int id_;
    const int type_;
    const int kind_;
    std::unique_ptr<WbxDvbDevice> device_;
    std::mutex lock_; // everything below and all device calls but the stream read
    WbxEvent wake_;
    WbxEvent started_;
    WbxTuneRequest pending_{};
    WbxTuneRequest active_{};
    WbxTuneRequest locked_{};
    bool hasLocked_ = false;
    bool newRequest_ = false;
    int status_ = WBX_TUNER_IDLE;
    int64_t sentAt_ = 0;
    WbxTsFeeder* sink_ = nullptr;
    bool ready_ = true;
    bool running_ = true;
    std::thread card_;
    std::thread reader_;
};
