// The transport manager: interfaces read from windevice.ini, tuning rules (with a
// recording tuner standing in for a hardware device) and the tuner porting calls.
#include "porting_session.h"
#include "wbx_transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

struct RecordingTuner final : WbxTuner {
    static inline std::vector<WbxTuneRequest> tunes;
    static inline std::vector<WbxTunerConstruct> made;
    static inline std::string address;
    static inline int accept = 1;

    explicit RecordingTuner(const WbxTunerConstruct* c) : id(c->id), type(c->type)
    {
        made.push_back(*c);
        address = c->address ? c->address : "";
    }
    int tune(const WbxTuneRequest* r) override
    {
        tunes.push_back(*r);
        return accept;
    }
    int getSignal(WbxTunerSignal* out) override
    {
        *out = {70, 80, WBX_SIGNAL_BIT_ERROR, 60, 50};
        return 1;
    }
    int getStatus() override { return WBX_TUNER_LOCKED; }
    int getType() override { return type; }
    int getId() override { return id; }
    void setSink(WbxTsFeeder*) override {}
    void setSource(const char*) override {}
    int id, type;

    static WbxTuner* create(const WbxTunerConstruct* c) { return new RecordingTuner(c); }
    static void destroy(WbxTuner* t) { delete t; }
    static void reset()
    {
        tunes.clear();
        made.clear();
        accept = 1;
        for (int kind : {WBX_DEVICE_DVBCARD, WBX_DEVICE_TCPIP})
            WbxTransport_setTunerFactory(kind, create, destroy);
    }
};

TEST(TransportManager, InterfacesReadFromWindeviceIni)
{
    RecordingTuner::reset();
    PortingSession session(
        "transport.interface = 4\n"
        "transport.interface[0].device = filelist\n"
        "transport.interface[0].type = Cable\n"
        "transport.interface[0].path = C:\\streams\\dvb\n"
        "transport.interface[0].delivery = 7\n"
        "transport.interface[0].delivery[0] = 474::a.ts\n"
        "transport.interface[0].delivery[1] = 482:: \tb.ts\n"
        "transport.interface[0].delivery[2] = 0::zero.ts\n"
        "transport.interface[0].delivery[3] = abc::x.ts\n"
        "transport.interface[0].delivery[4] = 500:x.ts\n"
        "transport.interface[0].delivery[5] = 510::   \n"
        "transport.interface[1].device = TCPIP\n"
        "transport.interface[1].type = SATELLITE\n"
        "transport.interface[1].address = 127.0.0.1\n"
        "transport.interface[1].port = 1234\n"
        "transport.interface[2].device = DVBCARD\n"
        "transport.interface[2].type = terrestrial\n"
        "transport.interface[3].device = floppy\n"
        "transport.interface[3].type = cable\n");
    ASSERT_EQ(tavrix_porting_tuner_get_num(), 4);
    EXPECT_EQ(tavrix_porting_demux_get_num(), 5);
    EXPECT_EQ(WbxTransport_demuxSlotCount(), 8);

    EXPECT_EQ(WbxTransport_getDeviceKind(0), WBX_DEVICE_FILELIST);
    EXPECT_STREQ(WbxTransport_getFolder(0), "C:/streams/dvb/");
    ASSERT_EQ(WbxTransport_getDeliveryCount(0), 2);
    uint32_t frequency;
    const char* name;
    ASSERT_TRUE(WbxTransport_getDelivery(0, 1, &frequency, &name));
    EXPECT_EQ(frequency, 4820000u);
    EXPECT_STREQ(name, "b.ts");

    // Delivery types as the porting layer numbers them; an unknown device has no tuner.
    const int expectedTypes[4] = {1, 2, 4, 1};
    for (int i = 0; i < 4; ++i) {
        TavrixTunerInfo info{};
        EXPECT_EQ(tavrix_porting_tuner_get_info(i, &info), 0);
        EXPECT_EQ(info.deliveryType, expectedTypes[i]) << i;
        EXPECT_EQ(info.quality, 0) << "tuner not open";
    }
    TavrixTunerInfo info{};
    EXPECT_EQ(tavrix_porting_tuner_get_info(4, &info), -1);

    EXPECT_EQ(tavrix_porting_tuner_open(1), 2);
    ASSERT_EQ(RecordingTuner::made.size(), 1u);
    EXPECT_EQ(RecordingTuner::made[0].port, 1234);
    EXPECT_TRUE(RecordingTuner::made[0].tcp) << "a missing istcp counts as TCP set";
    EXPECT_EQ(RecordingTuner::address, "127.0.0.1");
    EXPECT_EQ(tavrix_porting_tuner_get_info(1, &info), 0);
    EXPECT_EQ(info.quality, 70);
    EXPECT_EQ(info.ber, WBX_SIGNAL_BIT_ERROR);
    EXPECT_EQ(tavrix_porting_tuner_open(3), 4) << "an id even without a tuner";
    EXPECT_EQ(tavrix_porting_tuner_get_status(4), 0);
    EXPECT_EQ(tavrix_porting_tuner_open(9), 0);
}

TEST(TransportManager, NoInterfacesMeansOneDemuxForPushedData)
{
    PortingSession session("transport.interface = 0\n");
    EXPECT_EQ(tavrix_porting_tuner_get_num(), 0);
    EXPECT_EQ(tavrix_porting_demux_get_num(), 1);
    EXPECT_EQ(WbxTransport_demuxSlotCount(), 4);
}

struct TuneStep {
    TavrixTunerDelivery delivery;
    int accept;          // what the tuner answers
    int result;          // of tavrix_porting_tuner_lock
    bool reachesTuner;
};

struct TuneCase {
    const char* name;
    std::vector<TuneStep> steps;
    friend void PrintTo(const TuneCase& c, std::ostream* os) { *os << c.name; }
};

class Tuning : public ::testing::TestWithParam<TuneCase> {};

TEST_P(Tuning, DuplicatesAreComparedOnEveryDeliveryParameter)
{
    RecordingTuner::reset();
    PortingSession session("transport.interface = 1\n"
                           "transport.interface[0].device = DVBCARD\n"
                           "transport.interface[0].type = cable\n");
    ASSERT_EQ(tavrix_porting_tuner_open(0), 1);
    size_t calls = 0;
    int step = 0;
    for (const auto& s : GetParam().steps) {
        RecordingTuner::accept = s.accept;
        EXPECT_EQ(tavrix_porting_tuner_lock(1, &s.delivery), s.result) << "step " << step;
        const bool reached = RecordingTuner::tunes.size() > calls;
        EXPECT_EQ(reached, s.reachesTuner) << "step " << step;
        if (reached) {
            const WbxTuneRequest& r = RecordingTuner::tunes.back();
            EXPECT_EQ(r.frequency, static_cast<uint32_t>(s.delivery.word[1]));
            EXPECT_EQ(r.params.qam.symbolRate, static_cast<uint32_t>(s.delivery.word[2]));
            EXPECT_EQ(r.params.qam.modulation, s.delivery.word[3]);
        }
        calls = RecordingTuner::tunes.size();
        ++step;
    }
}

INSTANTIATE_TEST_SUITE_P(
    TransportManager, Tuning,
    ::testing::Values(
        TuneCase{"SameRequestTwice", {{cableDelivery(474000, 6875, 3), 1, 0, true}, {cableDelivery(474000, 6875, 3), 1, 0, false}}},
        TuneCase{"SymbolRateDiffers", {{cableDelivery(474000, 6875, 3), 1, 0, true}, {cableDelivery(474000, 6900, 3), 1, 0, true}}},
        TuneCase{"ModulationDiffers", {{cableDelivery(474000, 6875, 3), 1, 0, true}, {cableDelivery(474000, 6875, 5), 1, 0, true}}},
        TuneCase{"RefusedRequestIsNotRemembered",
                 {{cableDelivery(474000, 6875, 3), 0, -1, true}, {cableDelivery(474000, 6875, 3), 1, 0, true},
                  {cableDelivery(474000, 6875, 3), 1, 0, false}}},
        TuneCase{"BackToAnEarlierRequest",
                 {{cableDelivery(474000, 6875, 3), 1, 0, true}, {cableDelivery(482000, 6875, 3), 1, 0, true},
                  {cableDelivery(474000, 6875, 3), 1, 0, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransportManager, RequestsOfAnotherTypeOrWithoutTunerFail)
{
    RecordingTuner::reset();
    PortingSession session("transport.interface = 1\n"
                           "transport.interface[0].device = DVBCARD\n"
                           "transport.interface[0].type = satellite\n");
    TavrixTunerDelivery c = cableDelivery(474000, 6875, 3);
    EXPECT_EQ(tavrix_porting_tuner_lock(1, &c), -1) << "no tuner open yet";
    tavrix_porting_tuner_open(0);
    EXPECT_EQ(tavrix_porting_tuner_lock(1, &c), -1) << "cable request to a satellite interface";
    TavrixTunerDelivery sat{};
    sat.word[0] = 2;
    sat.word[1] = 11778000;
    sat.word[2] = 27500000;
    sat.word[3] = 2;
    sat.word[4] = 1;
    EXPECT_EQ(tavrix_porting_tuner_lock(1, &sat), 0);
    ASSERT_EQ(RecordingTuner::tunes.size(), 1u);
    EXPECT_EQ(RecordingTuner::tunes[0].params.qam.symbolRate, 27500000u);
    EXPECT_EQ(RecordingTuner::tunes[0].params.qam.extra[0], 1);
    TavrixTunerDelivery odd{};
    odd.word[0] = 3;
    EXPECT_EQ(tavrix_porting_tuner_lock(1, &odd), -1) << "unknown delivery type";
    EXPECT_EQ(tavrix_porting_tuner_get_status(1), 1) << "locked maps to 1";

    // A reopened tuner has not been tuned: the same request reaches it again.
    tavrix_porting_tuner_close(1);
    tavrix_porting_tuner_open(0);
    EXPECT_EQ(tavrix_porting_tuner_lock(1, &sat), 0);
    EXPECT_EQ(RecordingTuner::tunes.size(), 2u);
}

TEST(TransportManager, ShutdownWithOpenTunersAndBoundDemuxes)
{
    // Tuners still open and bound at exit: every tuner is closed before the feeders go.
    TempDir streams;
    ASSERT_TRUE(writeFile(streams / "a.ts", patStream(1, 400)));
    PortingSession session("transport.interface = 2\n"
                           "transport.interface[0].device = FILELIST\n"
                           "transport.interface[0].type = cable\n"
                           "transport.interface[0].delivery = 1\n"
                           "transport.interface[0].delivery[0] = 474::" + (streams / "a.ts") + "\n"
                           "transport.interface[1].device = FILELIST\n"
                           "transport.interface[1].type = cable\n"
                           "transport.interface[1].delivery = 1\n"
                           "transport.interface[1].delivery[0] = 474::" + (streams / "a.ts") + "\n");
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(tavrix_porting_tuner_open(i), i + 1);
        int demux = tavrix_porting_demux_open(i);
        ASSERT_EQ(tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE,
                                             reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_DEVICE)), 0);
        session.sectionFilter(demux, 0, 0);
        TavrixTunerDelivery d = cableDelivery(4740000, 6875, 3);
        ASSERT_EQ(tavrix_porting_tuner_lock(i + 1, &d), 0);
    }
    ASSERT_TRUE(session.sink.waitFor([](auto& got) {
        std::set<int> demuxes;
        for (auto& s : got)
            demuxes.insert(s.demux);
        return demuxes.size() == 2;
    }));
    session.close(); // demux exit first, then tuner exit, as the transport service does
    EXPECT_FALSE(WbxTransport_exists());
    EXPECT_EQ(tavrix_porting_tuner_get_num(), 0);
}

} // namespace
