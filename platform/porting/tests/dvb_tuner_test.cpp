// The DVB adapter tuner: the "no device" paths of both interface kinds over a device folder
// without adapters, and the tuner's logic over a test double of the device, reached through
// the porting calls.
#include "porting_session.h"
#include "wbx_dvb_tuner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <unistd.h>

namespace {

using tsw::Bytes;

// What the double of the device does and saw; shared with the test.
struct FakeState {
    std::mutex lock;
    std::atomic<int> openResult{1};
    std::atomic<bool> lockOnTune{true};
    std::atomic<bool> locked{false};
    std::vector<WbxDvbTuneParams> tunes;
    std::deque<Bytes> stream;
    std::atomic<bool> closed{false};

    size_t tuneCount()
    {
        std::lock_guard<std::mutex> g(lock);
        return tunes.size();
    }
    void feed(const Bytes& bytes)
    {
        std::lock_guard<std::mutex> g(lock);
        stream.push_back(bytes);
    }
};

FakeState* g_fake = nullptr;

class FakeDevice final : public WbxDvbDevice {
public:
    explicit FakeDevice(FakeState* s) : s_(s) {}
    int open() override { return s_->openResult.load(); }
    bool tune(const WbxDvbTuneParams& p) override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        s_->tunes.push_back(p);
        if (s_->lockOnTune)
            s_->locked = true;
        return true;
    }
    bool locked() override { return s_->locked.load(); }
    bool signal(int* strength, int* quality) override
    {
        *strength = 81;
        *quality = 64;
        return true;
    }
    long read(uint8_t* buffer, size_t room, int timeoutMs) override
    {
        {
            std::lock_guard<std::mutex> g(s_->lock);
            if (!s_->stream.empty()) {
                Bytes& front = s_->stream.front();
                // Odd-sized reads: the tuner must carry partial packets over.
                const size_t n = std::min({room, front.size(), size_t(1000)});
                std::copy_n(front.begin(), n, buffer);
                front.erase(front.begin(), front.begin() + static_cast<long>(n));
                if (front.empty())
                    s_->stream.pop_front();
                return static_cast<long>(n);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 5)));
        return 0;
    }
    void close() override { s_->closed = true; }

private:
    FakeState* s_;
};

WbxTuner* createFake(const WbxTunerConstruct* r)
{
    return new WbxDvbTuner(r->id, r->type, WBX_DEVICE_DVBCARD, std::make_unique<FakeDevice>(g_fake));
}

void destroyTuner(WbxTuner* t)
{
    delete t;
}

bool waitStatus(int id, int want, int seconds = 20)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (tavrix_porting_tuner_get_status(id) == want)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

uint16_t patTsId(const Bytes& section)
{
    return static_cast<uint16_t>(section[3] << 8 | section[4]);
}

TEST(DvbTuner, WithoutAdapterBothKindsReportNoDevice)
{
    for (const char* kind : {"DVBCARD", "USBCARD"}) {
        SCOPED_TRACE(kind);
        TempDir devices; // an empty device root: no adapter at all
        WbxDvbDevice_setRoot(devices.path.c_str());
        PortingSession session(std::string("transport.interface = 1\n"
                                           "transport.interface[0].device = ") +
                               kind +
                               "\n"
                               "transport.interface[0].type = cable\n"
                               "transport.interface[0].adapter = 3\n");
        ASSERT_EQ(tavrix_porting_tuner_open(0), 1) << "a tuner object even without device";
        TavrixTunerDelivery d = cableDelivery(4740000);
        EXPECT_EQ(tavrix_porting_tuner_lock(1, &d), -1);
        EXPECT_EQ(tavrix_porting_tuner_get_status(1), 0);
        TavrixTunerInfo info{};
        ASSERT_EQ(tavrix_porting_tuner_get_info(0, &info), 0);
        EXPECT_EQ(info.quality, 0);
        EXPECT_EQ(info.strength, 99);
        EXPECT_EQ(tavrix_porting_tuner_close(1), 0);
        session.close();
        WbxDvbDevice_setRoot(nullptr);
    }
}

TEST(DvbTuner, ConvertsTheDeliveryForTheFrontEnd)
{
    struct Case {
        uint8_t type;
        uint32_t frequency, symbolRate;
        uint8_t modulation;
        WbxDvbTuneParams want;
    } cases[] = {
        {WBX_DELIVERY_CABLE, 4740000, 6875, 3, {WBX_DELIVERY_CABLE, 474000000, 6875000, 3}},
        {WBX_DELIVERY_CABLE, 4740000, 6900000, 5, {WBX_DELIVERY_CABLE, 474000000, 6900000, 5}},
        {WBX_DELIVERY_SATELLITE, 117780000, 27500, 2, {WBX_DELIVERY_SATELLITE, 11778000, 27500000, 2}},
        {WBX_DELIVERY_TERRESTRIAL, 5060000, 0, 0, {WBX_DELIVERY_TERRESTRIAL, 506000000, 0, 0}},
    };
    for (const auto& c : cases) {
        WbxTuneRequest r{};
        r.type = c.type;
        r.frequency = c.frequency;
        r.params.qam.symbolRate = c.symbolRate;
        r.params.qam.modulation = c.modulation;
        const WbxDvbTuneParams p = WbxDvbTuner_convert(r);
        EXPECT_EQ(p.type, c.want.type);
        EXPECT_EQ(p.frequency, c.want.frequency);
        EXPECT_EQ(p.symbolRate, c.want.symbolRate);
        EXPECT_EQ(p.modulation, c.want.modulation);
    }
}

// The tuner over the device double: tuning and lock, packets reach the filters only while
// locked, a lost lock is tuned again, and the device is closed with the tuner.
TEST(DvbTuner, LocksFeedsOnlyWhileLockedAndRetunesAfterALoss)
{
    FakeState fake;
    g_fake = &fake;
    WbxTransport_setTunerFactory(WBX_DEVICE_DVBCARD, createFake, destroyTuner);
    PortingSession session("transport.interface = 1\n"
                           "transport.interface[0].device = DVBCARD\n"
                           "transport.interface[0].type = cable\n");
    ASSERT_EQ(tavrix_porting_tuner_open(0), 1);
    EXPECT_EQ(tavrix_porting_tuner_get_status(1), 0) << "no request yet";
    const int demux = tavrix_porting_demux_open(0);
    ASSERT_EQ(tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE,
                                         reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_DEVICE)), 0);
    session.sectionFilter(demux, 0x00, 0x00);

    TavrixTunerDelivery d = cableDelivery(4740000);
    ASSERT_EQ(tavrix_porting_tuner_lock(1, &d), 0);
    ASSERT_TRUE(waitStatus(1, 1));
    ASSERT_GE(fake.tuneCount(), 1u);
    {
        std::lock_guard<std::mutex> g(fake.lock);
        EXPECT_EQ(fake.tunes[0].frequency, 474000000u);
        EXPECT_EQ(fake.tunes[0].symbolRate, 6875000u);
    }
    TavrixTunerInfo info{};
    tavrix_porting_tuner_get_info(0, &info);
    EXPECT_EQ(info.quality, 64);
    EXPECT_EQ(info.strength, 81);

    fake.feed(patStream(0x0101, 20));
    ASSERT_TRUE(session.sink.waitFor([](auto& got) {
        for (auto& s : got)
            if (patTsId(s.data) == 0x0101)
                return true;
        return false;
    }));

    // Lock lost: packets are dropped, and the tuner tunes again until it locks.
    fake.lockOnTune = false;
    fake.locked = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tavrix_porting_tuner_get_status(1) == 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(tavrix_porting_tuner_get_status(1), 1);
    const size_t tunesBefore = fake.tuneCount();
    fake.feed(patStream(0x0202, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_GT(fake.tuneCount(), tunesBefore) << "a lost lock is tuned again";
    for (auto& s : session.sink.snapshot())
        EXPECT_NE(patTsId(s.data), 0x0202) << "packets while not locked are dropped";

    fake.lockOnTune = true;
    fake.locked = true;
    ASSERT_TRUE(waitStatus(1, 1));
    fake.feed(patStream(0x0303, 20));
    ASSERT_TRUE(session.sink.waitFor([](auto& got) {
        for (auto& s : got)
            if (patTsId(s.data) == 0x0303)
                return true;
        return false;
    }));
    EXPECT_EQ(tavrix_porting_tuner_close(1), 0);
    EXPECT_TRUE(fake.closed.load());
    g_fake = nullptr;
}

} // namespace

namespace {

// The adapter's stream read when the descriptor polls readable: EAGAIN and EOVERFLOW are
// waited out (no spin), EOVERFLOW is counted as lost data, other errors fail, data is read.
int g_readErrno = 0;
ssize_t failingRead(int, void*, size_t)
{
    errno = g_readErrno;
    return -1;
}

TEST(DvbDevice, ReadableWithoutDataWaitsInsteadOfSpinning)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1); // readable from now on
    uint8_t buffer[188];
    uint64_t overflows = 0;
    // Twenty reads in a row, as the reader thread would make them.
    constexpr int kRounds = 20;
    struct Case {
        int error;
        long result;
        uint64_t overflows; // counted by the twenty reads
    } cases[] = {{EAGAIN, 0, 0}, {EOVERFLOW, 0, kRounds}, {EIO, -1, 0}};
    for (const auto& c : cases) {
        g_readErrno = c.error;
        const uint64_t before = overflows;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(WbxDvbDevice_readStream(fds[0], buffer, sizeof buffer, 100, &overflows, failingRead), c.result);
        if (c.result == 0) {
            EXPECT_GE(std::chrono::steady_clock::now() - start,
                      std::chrono::milliseconds(kRounds * (WBX_DVB_RETRY_WAIT_MS - 1)))
                << "errno " << c.error << ": each answer came after a wait";
        }
        EXPECT_EQ(overflows - before, c.overflows) << c.error;
    }
    EXPECT_EQ(WbxDvbDevice_readStream(fds[0], buffer, sizeof buffer, 100, &overflows), 1);
    EXPECT_EQ(WbxDvbDevice_readStream(fds[0], buffer, sizeof buffer, 20, &overflows), 0) << "nothing more: a time-out";
    close(fds[0]);
    close(fds[1]);
}

} // namespace
