// The socket tuner: its ring walk, and streams sent by ffmpeg over UDP on loopback (unicast)
// and to a multicast group inside a private network namespace whose only interface is lo,
// whose sections reach a filter through the porting calls.
#include "porting_session.h"
#include "wbx_socket_tuner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using tsw::Bytes;

// A UDP port on 127.0.0.1 that is free now (the kernel picks it).
int freePort()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A program started in the background and stopped (by its pid) at scope end.
struct Background {
    pid_t pid = -1;
    explicit Background(const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid = -1;
    }
    ~Background()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
        }
    }
};

void sendDatagram(int port, const Bytes& bytes)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
}

TEST(SocketTuner, FindSyncSkipsJunkAndChecksOnlyBytesBeforeTheWriteIndex)
{
    constexpr uint32_t size = 188 * 8;
    struct Case {
        const char* name;
        Bytes ring; // placed at offset `at`, wrapping at `size`
        uint32_t at;
        long want; // offset into the data, or -1
    } cases[] = {
        {"aligned", patStream(1, 3), 0, 0},
        {"junk with stray sync bytes", cat({Bytes{0x47, 0, 0x47, 9}, patStream(1, 3)}), 0, 4},
        {"one packet: only its own sync byte counts", patStream(1, 1), 0, 0},
        {"shorter than a packet", Bytes(100, 0x47), 0, -1},
        {"split across the end", cat({Bytes(5, 0), patStream(1, 3)}), size - 300, 5},
        {"no sync byte", Bytes(600, 0x11), 0, -1},
    };
    for (const auto& c : cases) {
        Bytes ring(size, 0);
        for (size_t i = 0; i < c.ring.size(); ++i)
            ring[(c.at + i) % size] = c.ring[i];
        const uint32_t w = static_cast<uint32_t>((c.at + c.ring.size()) % size);
        const long got = WbxSocketTuner::findSync(ring.data(), size, c.at, w);
        const long want = c.want < 0 ? -1 : static_cast<long>((c.at + c.want) % size);
        EXPECT_EQ(got, want) << c.name;
    }
}

// One interface "TCPIP" on `address`:`port`, tuned, with its demultiplexer bound and a
// PAT filter set; returns the PAT filter.
int tuneSocketInterface(PortingSession& session, int port)
{
    EXPECT_EQ(tavrix_porting_tuner_open(0), 1);
    const int demux = tavrix_porting_demux_open(0);
    EXPECT_EQ(tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE,
                                         reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_DEVICE)), 0);
    TavrixTunerDelivery d = cableDelivery(4740000);
    EXPECT_EQ(tavrix_porting_tuner_lock(1, &d), 0);
    (void)port;
    return session.sectionFilter(demux, 0x00, 0x00).second;
}

bool waitLocked(int seconds = 20)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (tavrix_porting_tuner_get_status(1) == 1)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string socketIni(const std::string& address, int port)
{
    return "transport.interface = 1\n"
           "transport.interface[0].device = TCPIP\n"
           "transport.interface[0].type = cable\n"
           "transport.interface[0].address = " + address + "\n"
           "transport.interface[0].port = " + std::to_string(port) + "\n"
           "transport.interface[0].istcp = 0\n";
}

// Streams the fixture with ffmpeg at its real pace to address:port and checks that PAT
// sections arrive, and that the lock holds the whole time packets come in.
void receiveFromFfmpeg(const std::string& address)
{
    const int port = freePort();
    PortingSession session(socketIni(address, port));
    const std::string ts = makeProgrammesTs(session.dir);
    ASSERT_FALSE(ts.empty()) << "ffmpeg must make the fixture";
    const int pat = tuneSocketInterface(session, port);
    ASSERT_GT(pat, 0);
    ASSERT_TRUE(waitLocked());
    Background ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "-1",
                       "-i", ts, "-c", "copy", "-f", "mpegts",
                       "udp://" + address + ":" + std::to_string(port) + "?pkt_size=1316&ttl=1"});
    ASSERT_GT(ffmpeg.pid, 0);
    bool flapped = false;
    auto gotPats = [&](const std::vector<CallbackSection>& got) {
        int n = 0;
        for (auto& s : got)
            n += s.filter == static_cast<uintptr_t>(pat) && s.data.size() >= 8 && s.data[0] == 0;
        return n >= 3;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!gotPats(session.sink.snapshot()) && std::chrono::steady_clock::now() < deadline) {
        flapped |= tavrix_porting_tuner_get_status(1) != 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(gotPats(session.sink.snapshot()));
    EXPECT_FALSE(flapped) << "the lock holds while the socket is open";
}

TEST(SocketTuner, ReceivesUnicastFromFfmpegOnLoopback)
{
    receiveFromFfmpeg("127.0.0.1");
}

// Runs this test again inside a new network namespace that has only lo, with multicast
// routed to it: nothing can leave the machine, whatever the group.
TEST(SocketTuner, ReceivesAMulticastGroupInsideANetworkNamespace)
{
    if (!std::getenv("WBX_TEST_NETNS")) {
        if (!runProgram({"unshare", "-rn", "true"}))
            GTEST_SKIP() << "no network namespaces here";
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string script =
            "ip link set lo up && ip link set lo multicast on && "
            "ip route add 224.0.0.0/4 dev lo && exec env WBX_TEST_NETNS=1 \"$0\" "
            "--gtest_filter=SocketTuner.ReceivesAMulticastGroupInsideANetworkNamespace";
        EXPECT_TRUE(runProgram({"unshare", "-rn", "sh", "-c", script, self}));
        return;
    }
    receiveFromFfmpeg("239.255.42.42");
}

// Any sender can reach the socket: garbage datagrams of every size are skipped, and a
// stream sent afterwards is still delivered.
TEST(SocketTuner, HostileDatagramsAreSkipped)
{
    const int port = freePort();
    PortingSession session(socketIni("127.0.0.1", port));
    const int pat = tuneSocketInterface(session, port);
    ASSERT_TRUE(waitLocked());
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 300; ++i) {
        Bytes junk(next() % 4000 + 1);
        for (auto& b : junk)
            b = static_cast<uint8_t>(next() >> 16);
        if (i % 3 == 0) // sync bytes at packet distance, with garbage headers
            for (size_t k = 0; k < junk.size(); k += 188)
                junk[k] = 0x47;
        sendDatagram(port, junk);
    }
    const Bytes stream = patStream(0x0777, 40);
    for (size_t pos = 0; pos < stream.size(); pos += 1316)
        sendDatagram(port, Bytes(stream.begin() + static_cast<long>(pos),
                                 stream.begin() + static_cast<long>(std::min(pos + 1316, stream.size()))));
    EXPECT_TRUE(session.sink.waitFor([&](auto& got) {
        for (auto& s : got)
            if (s.filter == static_cast<uintptr_t>(pat) && s.data.size() >= 8 &&
                (s.data[3] << 8 | s.data[4]) == 0x0777)
                return true;
        return false;
    }));
    EXPECT_EQ(tavrix_porting_tuner_get_status(1), 1);
}

// The ring filled right up to its end: the packet split by the wrap reaches the filter whole,
// and the short run at the end goes out without waiting for more data.
TEST(SocketTuner, APacketSplitAcrossTheRingsEndIsDeliveredWhole)
{
    WbxDemuxEngine* engine = WbxDemuxEngine_create(4, 16);
    WbxTsFeeder* feeder = WbxTsFeeder_create(engine, 0);
    const int filter = WbxDemuxEngine_allocFilter(engine, 0, WBX_DEMUX_KIND_SECTION);
    WbxDemuxFilterRecord record{};
    record.pid = 0;
    record.mask[0] = 0xFF;
    WbxDemuxEngine_setFilter(engine, filter, &record);
    {
        WbxSocketTuner tuner(1, WBX_DELIVERY_CABLE, "127.0.0.1", 0, false);
        ASSERT_TRUE(tuner.socketOpen());
        tuner.setSink(feeder);
        WbxTuneRequest request{};
        request.type = WBX_DELIVERY_CABLE;
        ASSERT_EQ(tuner.tune(&request), 1);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (tuner.getStatus() != WBX_TUNER_LOCKED && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(tuner.getStatus(), WBX_TUNER_LOCKED);

        auto drained = [&] {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (tuner.pendingBytes() != 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return tuner.pendingBytes() == 0;
        };
        // 94 junk bytes, then null packets up to 94 bytes before the ring's end.
        ASSERT_TRUE(tuner.putForTest(Bytes(94, 0x00).data(), 94));
        Bytes nulls;
        for (int i = 0; i < 2 * 348; ++i) { // two full deliveries: no trickle wait
            Bytes p = tsw::packet(0x1FFF, false, static_cast<uint8_t>(i & 15), {});
            nulls.insert(nulls.end(), p.begin(), p.end());
        }
        size_t left = WbxSocketTuner::kRingSize - 188;
        while (left > 0) {
            const size_t n = std::min(left, nulls.size());
            ASSERT_TRUE(tuner.putForTest(nulls.data(), n));
            left -= n;
            ASSERT_TRUE(drained());
        }
        for (int i = 0; i < 2000 && WbxTsFeeder_pending(feeder) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Bytes pats = patStream(0x0BAD, 1); // the one packet split by the wrap
        ASSERT_TRUE(tuner.putForTest(pats.data(), pats.size()));
        ASSERT_TRUE(drained()) << "a short run goes out within the trickle time";
        tuner.setSink(nullptr);
    }
    WbxDemuxSection section{};
    ASSERT_TRUE(WbxDemuxEngine_takeSection(engine, &section, 20000));
    ASSERT_GE(section.length, 8);
    EXPECT_EQ(section.data[3] << 8 | section.data[4], 0x0BAD);
    WbxDemuxEngine_releaseTaken(engine);
    WbxTsFeeder_destroy(feeder);
    WbxDemuxEngine_destroy(engine);
}

TEST(SocketTuner, BadAddressLeavesNoSocketAndReportsNoLock)
{
    PortingSession session(socketIni("not-an-address", 5000));
    ASSERT_EQ(tavrix_porting_tuner_open(0), 1);
    TavrixTunerDelivery d{};
    d.word[0] = 1;
    d.word[1] = 4740000;
    EXPECT_EQ(tavrix_porting_tuner_lock(1, &d), 0) << "requests are still accepted";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(tavrix_porting_tuner_get_status(1), 0);
}

} // namespace
