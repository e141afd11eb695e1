// Demultiplexer 0 has two users: the AV manager's shared demux and the DVB core's section
// filters. The manager's device release closes only its own use, so a filter of the other
// user keeps delivering. Real transport service and file tuner; no A/V library is needed.
#include "avmgr.h"
#include "mc_event.h"
#include "mc_transport.h"
#include "sdk_module.h"
#include "tavrix_porting.h"
#include "ts_fixture.h"
#include "ts_section_writer.h"
#include "wbx_transport_porting.h"
#include "wbx_windevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> g_sections{0};

void onSection(uintptr_t, const uint8_t*, int, int) { ++g_sections; }

bool waitForSections(int count)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_sections.load() < count) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(ManagerSharedDemux, ReleasingTheDevicesLeavesTheOtherUsersFilterDelivering)
{
    TempDir streams;
    tsw::Packetizer pat(0x0000);
    tsw::Bytes stream;
    for (int i = 0; i < 400; ++i) {
        const tsw::Bytes p = pat.packets({tsw::pat(0x0A0A, 1, {{1, 0x100}})});
        stream.insert(stream.end(), p.begin(), p.end());
    }
    ASSERT_TRUE(writeFile(streams / "si_474.ts", stream));
    ASSERT_TRUE(writeText(streams / "windevice.ini", "transport.interface = 1\n"
                                                      "transport.interface[0].device = FILELIST\n"
                                                      "transport.interface[0].type = cable\n"
                                                      "transport.interface[0].path = " + streams.path + "\n"));
    WbxTransportPorting_install();
    WbxInifile_initDevice();
    WbxInifile_load(nullptr, (streams / "windevice.ini").c_str());
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(McTransport_initialize(), 0);
    ASSERT_EQ(McTransport_start(nullptr), 0);
    // The tuner first: a demultiplexer opened for the tuner binds to it.
    McTransportTunerParams tp{nullptr, 0};
    McTransportTuner tuner = McTransportTuner_open(1, &tp);
    ASSERT_NE(tuner, nullptr);
    const McTransportTuneBlock block{1, 4740000, 6875, 3, {}};
    ASSERT_EQ(McTransportTuner_tune(tuner, &block), 1);
    sdk_modBridge_initialize();
    ASSERT_EQ(AVManager_initialize(), 1); // the main window's player opens demultiplexer 0

    // The other user: its own open of demultiplexer 0 and a PAT filter on it.
    McTransportDemux other = McTransportDemux_open(0, MC_TRANSPORT_SRC_TUNER);
    ASSERT_NE(other, nullptr);
    McTransportFilter filter = McTransportDemux_createFilter(other, -1, 4740000, 0, 0, nullptr);
    ASSERT_NE(filter, nullptr);
    McTransportFilterParams params{};
    params.pid = 0;
    params.depth = 1;
    params.type = 1;
    params.mask[0] = 0xFF;
    ASSERT_EQ(McTransportFilter_start(filter, 1, onSection, &params, 1), MC_TRANSPORT_START_OK);
    ASSERT_TRUE(waitForSections(3));

    AVManager* me = AVManager_getHandle();
    auto* player = static_cast<AVMDVB*>(AVManager_window(me, 1)->player);
    ASSERT_GT(player->demux, 0);
    ASSERT_EQ(AVManager_releaseDevice(me), 0);
    EXPECT_EQ(player->demux, 0) << "the AV manager closed its use of demultiplexer 0";
    const int before = g_sections.load();
    EXPECT_TRUE(waitForSections(before + 3)) << "the other user's filter stopped with the AV manager's release";
    McTransportDemuxConstant constant{};
    EXPECT_EQ(McTransportDemux_getConstant(other, &constant), 0) << "demultiplexer 0 is still open for it";

    McTransportTuner_close(tuner);
    McTransportDemux_close(other);
    AVManager_finalize();
    McTransport_finalize();
    sdk_modBridge_finalize();
    event_manager_finalize();
    WbxInifile_finalizeDevice();
}

} // namespace
