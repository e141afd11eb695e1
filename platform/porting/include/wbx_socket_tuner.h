// The socket tuner: a transport stream sent over UDP (unicast or multicast) to the
// address and port of a "TCPIP" interface. "sk_receive" moves datagrams into a large
// receive ring, "sk_process" hands whole packets from it to the bound demultiplexer's
// feeder, and a monitor thread answers tune requests. A socket has no frequency: any
// request is accepted, and the tuner reports locked exactly while its socket is open.
#pragma once

#include "wbx_event.h"
#include "wbx_transport.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class WbxSocketTuner final : public WbxTuner {
public:
    static constexpr uint32_t kRingSize = 0xCDA000; // 71,680 packets of 188
    static constexpr size_t kMaxDelivery = 0xFF90;  // 348 packets
    static constexpr int kTrickleMs = 100;          // a short run waits at most this long
    static constexpr int kReceiveBuffer = 0xA0000;
    static constexpr int kPollMs = 100;             // worker wake-up when idle

    WbxSocketTuner(int id, int type, const char* address, int port, bool tcp);
    ~WbxSocketTuner() override;

    int tune(const WbxTuneRequest* request) override;
    int getSignal(WbxTunerSignal* out) override;
    int getStatus() override;
    int getType() override { return type_; }
    int getId() override { return id_; }
    void setSink(WbxTsFeeder* feeder) override;
    void setSource(const char*) override {}

    // For tests and diagnostics.
    bool socketOpen();
    bool isMulticast() const { return multicast_; }
    int boundPort(); // the local port of the open socket, 0 without one
    uint64_t droppedDatagrams() const { return dropped_.load(); }

    // The ring walk, exposed for tests: the byte of `ring` (kRingSize bytes) at or after
    // r where three packets start (each sync byte checked only where it lies before w),
    // or -1 when fewer than one packet remains from there.
    static long findSync(const uint8_t* ring, uint32_t size, uint32_t r, uint32_t w);

    // Puts bytes into the ring as "sk_receive" does (tests feed the ring without a socket).
    // False when the ring has no room for them (the bytes are dropped whole).
    bool putForTest(const uint8_t* data, size_t length) { return put(data, length); }
    // Bytes in the ring not yet handed on.
    uint32_t pendingBytes() const
    {
        const uint32_t w = write_.load(std::memory_order_acquire);
        const uint32_t r = read_.load(std::memory_order_acquire);
        return w >= r ? w - r : kRingSize - r + w;
    }

private:
    void openSocket();
    void closeSocket();
    bool put(const uint8_t* data, size_t length);
    void receiveThread();
    void processThread();
    void monitorThread();
    bool processOnce();
    void deliver(const uint8_t* data, size_t length);

    const int id_;
    const int type_;
    const std::string address_;
    const int port_;
    const bool tcp_; // kept; the tuner speaks UDP only
    bool multicast_ = false;
    uint32_t group_ = 0; // network byte order

    std::mutex lock_; // status, requests, sink and the socket's life
    WbxEvent monitorWake_;
    WbxTuneRequest pending_{};
    WbxTuneRequest active_{};
    WbxTuneRequest locked_{};
    bool hasLocked_ = false;
    int status_ = WBX_TUNER_IDLE;
    WbxTsFeeder* sink_ = nullptr;

    std::vector<uint8_t> ring_;
    std::atomic<uint32_t> write_{0}; // written by "sk_receive" only
    std::atomic<uint32_t> read_{0};  // written by "sk_process" only
    std::atomic<int64_t> lastDelivery_{0};
    std::atomic<uint64_t> dropped_{0};
    WbxEvent dataArrived_; // "sk_receive" to "sk_process"
    WbxEvent socketWake_;  // a socket was opened, or the tuner is going

    std::atomic<int> fd_{-1};
    std::atomic<bool> running_{true};
    std::thread monitor_;
    std::thread receiver_;
    std::thread processor_;
};
