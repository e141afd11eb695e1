/*
 * Receives transport packets in UDP datagrams on one IPv4 address and port and passes them to a
 * feeder. The monitor thread answers tune requests, the receiver copies datagrams into a ring, and
 * the processor takes whole packets out of it. The ring has one writer and one reader, which meet
 * only through the atomic write_ and read_. The status, the requests, the sink and the opening of
 * the socket are guarded by lock_.
 */
#include "wbx_socket_tuner.h"

#include "wbx_logfile.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kPacket = 188;
constexpr size_t kMaxDatagram = 65536;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Any differing byte in the raw parameter block makes this a new delivery.
bool sameDelivery(const WbxTuneRequest& a, const WbxTuneRequest& b)
{
    return a.frequency == b.frequency &&
           std::memcmp(a.params.raw, b.params.raw, sizeof a.params.raw) == 0;
}

void nameThread(std::thread& t, const char* name)
{
    pthread_setname_np(t.native_handle(), name);
}

} // namespace

WbxSocketTuner::WbxSocketTuner(int id, int type, const char* address, int port, bool tcp)
    : id_(id), type_(type), address_(address ? address : ""), port_(port), tcp_(tcp),
      ring_(kRingSize, 0)
{
    in_addr a{};
    if (inet_pton(AF_INET, address_.c_str(), &a) == 1) {
        const uint32_t first = ntohl(a.s_addr) >> 24;
        multicast_ = first >= 224 && first <= 239;
        group_ = a.s_addr;
    }
    lastDelivery_.store(nowMs());
    {
        std::lock_guard<std::mutex> lock(lock_);
        openSocket();
    }
    monitor_ = std::thread([this] { monitorThread(); });
    receiver_ = std::thread([this] { receiveThread(); });
    processor_ = std::thread([this] { processThread(); });
    nameThread(receiver_, "sk_receive");
    nameThread(processor_, "sk_process");
}

// Clears running_ and the sink together, wakes the threads from their waits and joins them. The
// socket is closed only after the joins, because the receiver may still be polling it.
WbxSocketTuner::~WbxSocketTuner()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        running_.store(false);
        sink_ = nullptr;
    }
    monitorWake_.signal();
    dataArrived_.signal();
    socketWake_.signal();
    monitor_.join();
    receiver_.join();
    processor_.join();
    std::lock_guard<std::mutex> lock(lock_);
    closeSocket();
}

// The caller holds lock_. An open socket is kept as it is, and fd_ is set only once bind and the
// group join have worked, so the receiver cannot pick up a half prepared socket.
void WbxSocketTuner::openSocket()
{
    if (fd_.load() >= 0)
        return;
    in_addr a{};
    // Port 0 passes: the system then picks a free port, which boundPort reports.
    if (port_ < 0 || port_ > 65535 || inet_pton(AF_INET, address_.c_str(), &a) != 1) {
        WbxLogfile_print("[PLATFORM][transport][WbxSocketTuner][_open] bad address %s:%d\n",
                         address_.c_str(), port_);
        return;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        WbxLogfile_print("[PLATFORM][transport][WbxSocketTuner][_open] socket failed (%d)\n", errno);
        return;
    }
    int size = kReceiveBuffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Non-blocking, because poll can report a datagram that is gone by the time of recv; a
    // blocking recv would then hang the receiver and hold up the destructor's join.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port_));
    bool ok;
    if (!multicast_) {
        local.sin_addr = a;
        ok = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    } else {
        // Lets several sockets on this host bind the same port and receive the same group.
        int reuse = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        ok = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        unsigned char ttl = 127, loop = 1;
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        ip_mreq join{};
        join.imr_multiaddr = a;
        join.imr_interface.s_addr = htonl(INADDR_ANY);
        ok = ok && setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
    }
    if (!ok) {
        WbxLogfile_print("[PLATFORM][transport][WbxSocketTuner][_open] %s:%d failed (%d)\n",
                         address_.c_str(), port_, errno);
        ::close(fd);
        return;
    }
    fd_.store(fd);
}

void WbxSocketTuner::closeSocket()
{
    // The exchange hands the descriptor to one caller only, so it cannot be closed twice.
    int fd = fd_.exchange(-1);
    if (fd < 0)
        return;
    if (multicast_) {
        ip_mreq leave{};
        leave.imr_multiaddr.s_addr = group_;
        leave.imr_interface.s_addr = htonl(INADDR_ANY);
        setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &leave, sizeof leave);
    }
    ::close(fd);
}

bool WbxSocketTuner::socketOpen()
{
    return fd_.load() >= 0;
}

int WbxSocketTuner::boundPort()
{
    std::lock_guard<std::mutex> lock(lock_);
    const int fd = fd_.load();
    if (fd < 0)
        return 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return 0;
    return ntohs(local.sin_port);
}

// Returns 1 when the request is accepted, not when the tuner is locked; getStatus tells the
// outcome. A second request that comes before the monitor has run replaces pending_, so only the
// latest one is carried out.
int WbxSocketTuner::tune(const WbxTuneRequest* request)
{
    if (!request)
        return 0;
    bool accepted;
    {
        std::lock_guard<std::mutex> lock(lock_);
        accepted = running_.load();
        if (!accepted) {
            status_ = WBX_TUNER_UNLOCKED;
        } else if (!hasLocked_ || !sameDelivery(*request, locked_)) {
            pending_ = *request;
            status_ = WBX_TUNER_LOCKING;
        }
    }
    monitorWake_.signal();
    return accepted ? 1 : 0;
}

// Nothing is measured on a socket, so the values are fixed, and the answer is 1 even without an
// output record.
int WbxSocketTuner::getSignal(WbxTunerSignal* out)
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

int WbxSocketTuner::getStatus()
{
    std::lock_guard<std::mutex> lock(lock_);
    return status_;
}

// Waits for a delivery in progress, since deliver holds the same lock during its push. Once
// setSink(nullptr) has returned, the old feeder is no longer used here.
void WbxSocketTuner::setSink(WbxTsFeeder* feeder)
{
    std::lock_guard<std::mutex> lock(lock_);
    sink_ = feeder;
}

// Answers tune requests. The tuner stays locked while its socket is open: nothing flips
// the status back and forth, and the thread sleeps until the next request.
void WbxSocketTuner::monitorThread()
{
    while (running_.load()) {
        monitorWake_.wait();
        std::lock_guard<std::mutex> lock(lock_);
        if (!running_.load())
            return;
        // A wake-up without a new request, such as one for the delivery already locked, ends here.
        if (status_ != WBX_TUNER_LOCKING)
            continue;
        // The flush comes before the status turns to locked, and deliver needs both that status
        // and this lock, so no packet of the new delivery can be flushed away.
        if (sink_)
            WbxTsFeeder_flush(sink_);
        active_ = pending_;
        locked_ = active_;
        hasLocked_ = true;
        openSocket(); // a socket that failed before is tried again on each request
        status_ = fd_.load() >= 0 ? WBX_TUNER_LOCKED : WBX_TUNER_UNLOCKED;
        socketWake_.signal();
    }
}

// Called by the receiver thread only. A datagram goes in whole or not at all, so a full ring does
// not leave a cut packet behind.
bool WbxSocketTuner::put(const uint8_t* data, size_t length)
{
    const uint32_t w = write_.load(std::memory_order_relaxed);
    const uint32_t r = read_.load(std::memory_order_acquire);
    const uint32_t used = w >= r ? w - r : kRingSize - r + w;
    // One byte stays free, because w == r has to mean empty: a datagram that would fill the ring
    // exactly is refused.
    if (length == 0 || used + length >= kRingSize) {
        if (length)
            dropped_.fetch_add(1);
        return false;
    }
    // With 100 bytes left before the ring's end, a datagram of 1316 bytes is stored as 100 there
    // and 1216 at the start.
    const size_t first = std::min<size_t>(length, kRingSize - w);
    std::memcpy(ring_.data() + w, data, first);
    if (first < length)
        std::memcpy(ring_.data(), data + first, length - first);
    // Stored after the copies with release order, so a processor that sees the new index also sees
    // the bytes.
    write_.store(static_cast<uint32_t>((w + length) % kRingSize), std::memory_order_release);
    dataArrived_.signal();
    return true;
}

// One datagram at a time; blocks in poll with a real time-out, so an idle socket costs
// nothing and a destruction is noticed within kPollMs.
void WbxSocketTuner::receiveThread()
{
    std::vector<uint8_t> scratch(kMaxDatagram);
    while (running_.load()) {
        const int fd = fd_.load();
        if (fd < 0) {
            socketWake_.wait(kPollMs); // no socket yet: sleep, do not spin
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0 || !(p.revents & POLLIN))
            continue;
        const ssize_t got = recv(fd, scratch.data(), scratch.size(), 0);
        if (got > 0)
            put(scratch.data(), static_cast<size_t>(got));
    }
}

// Returns the ring position of the first byte 0x47 that is followed by another one 188 and 376
// bytes later, or -1. Positions beyond the available bytes are not checked, so with exactly 188
// bytes a single 0x47 is enough.
long WbxSocketTuner::findSync(const uint8_t* ring, uint32_t size, uint32_t r, uint32_t w)
{
    uint32_t available = w >= r ? w - r : size - r + w;
    while (available >= kPacket) {
        if (ring[r] == 0x47) {
            bool ok = true;
            for (uint32_t step : {static_cast<uint32_t>(kPacket), static_cast<uint32_t>(2 * kPacket)})
                if (step < available && ring[(r + step) % size] != 0x47)
                    ok = false;
            if (ok)
                return r;
        }
        r = (r + 1) % size;
        --available;
    }
    return -1;
}

void WbxSocketTuner::deliver(const uint8_t* data, size_t length)
{
    // Under the tuner lock: a concurrent setSink(nullptr) (the demultiplexer closing)
    // cannot free the feeder while packets go into it.
    std::lock_guard<std::mutex> lock(lock_);
    // Packets that arrive while the tuner is not locked are dropped: processOnce moves read_ on in
    // any case.
    if (sink_ && status_ == WBX_TUNER_LOCKED)
        WbxTsFeeder_push(sink_, data, length, static_cast<int>(kPacket), 0);
}

// Hands one run of whole packets to the sink. False when there was nothing to hand on
// yet (the caller then waits for more data).
bool WbxSocketTuner::processOnce()
{
    const int64_t now = nowMs();
    const uint32_t w = write_.load(std::memory_order_acquire);
    uint32_t r = read_.load(std::memory_order_relaxed);
    const uint32_t available = w >= r ? w - r : kRingSize - r + w;
    // A small amount waits for kTrickleMs since the last delivery, so the feeder gets larger runs;
    // kMaxDelivery bytes or more go at once.
    if (available == 0 ||
        (available < kMaxDelivery && now - lastDelivery_.load() < kTrickleMs))
        return false;
    const long start = findSync(ring_.data(), kRingSize, r, w);
    if (start < 0) {
        // No packet start in what arrived: drop all but the last partial packet's bytes.
        const uint32_t keep = std::min<uint32_t>(available, kPacket - 1);
        // Adding kRingSize keeps the unsigned difference from going below zero: w = 50 and keep =
        // 187 give kRingSize - 137.
        read_.store(static_cast<uint32_t>((w + kRingSize - keep) % kRingSize),
                    std::memory_order_release);
        lastDelivery_.store(now); // wait a full trickle period before looking again
        return false;
    }
    r = static_cast<uint32_t>(start);
    uint32_t left = w >= r ? w - r : kRingSize - r + w;
    size_t take = std::min<size_t>(left, kMaxDelivery);
    if (r + take <= kRingSize) {
        take -= take % kPacket;
        if (take > 0)
            deliver(ring_.data() + r, take);
    } else {
        // The run crosses the ring's end, so only the whole packets before it go now. A tail of
        // 400 bytes delivers 376; the next call finds a tail of 24 and joins it with 164 bytes
        // from the start.
        const size_t tail = kRingSize - r;
        take = tail - tail % kPacket;
        if (take > 0) {
            deliver(ring_.data() + r, take);
        } else {
            // Less than a packet before the ring's end: join it with the start.
            uint8_t joined[kPacket];
            std::memcpy(joined, ring_.data() + r, tail);
            std::memcpy(joined + tail, ring_.data(), kPacket - tail);
            deliver(joined, kPacket);
            take = kPacket;
        }
    }
    // Moved only after the delivery, because the receiver may overwrite the bytes as soon as read_
    // has passed them.
    read_.store(static_cast<uint32_t>((r + take) % kRingSize), std::memory_order_release);
    lastDelivery_.store(now);
    return take > 0;
}

void WbxSocketTuner::processThread()
{
    while (running_.load()) {
        if (processOnce())
            continue;
        // Wait for new data, or until a trickle has waited its 100 ms.
        const int64_t waited = nowMs() - lastDelivery_.load();
        const int64_t left = kTrickleMs - waited;
        // 30 ms after the last delivery this waits for the remaining 70 ms, or for kPollMs if that
        // is shorter, so running_ is looked at again in time. The lower limit of 1 covers a period
        // that is already over.
        dataArrived_.wait(static_cast<int>(std::clamp<int64_t>(left, 1, kPollMs)));
    }
}
