// The AV manager's shared transport demux: one demux of the transport service for all its
// DVB players, opened on demultiplexer 0 at the first request and kept until it is released
// or the player resets. The DVB core's section filters may use the same demultiplexer; the
// transport service counts the opens, so closing this one releases only the AV manager's
// own use.
//
// Threads: the players call these under the manager's lock; a mutex of its own keeps the
// record whole for any other caller.
#include "avmgr_ifaces.h"
#include "avmgr_log.h"
#include "mc_transport.h"

#include <mutex>

namespace {

struct SharedDemux {
    std::mutex lock;
    McTransportDemux demux = nullptr;
    int handle = 0;
    int mode = 0;
};

SharedDemux g_demux;

void closeLocked()
{
    if (g_demux.demux)
        McTransportDemux_close(g_demux.demux);
    g_demux.demux = nullptr;
    g_demux.handle = 0;
}

} // namespace

extern "C" {

int avmgr_demux_get(int dvbMode)
{
    std::lock_guard<std::mutex> guard(g_demux.lock);
    // The held demux is handed out whatever mode it was opened for.
    if ((g_demux.demux && dvbMode == 0) || (dvbMode == 1 && g_demux.handle))
        return g_demux.handle;
    closeLocked();
    McTransportSysInfo info{};
    if (McTransportSys_getInfo(&info) != 0 || info.demuxCount == 0)
        return 0;
    McTransportDemux demux = McTransportDemux_open(0, dvbMode == 0 ? MC_TRANSPORT_SRC_PUSH : MC_TRANSPORT_SRC_TUNER);
    if (!demux)
        return 0;
    McTransportDemuxConstant constant{};
    McTransportDemux_getConstant(demux, &constant);
    g_demux.demux = demux;
    g_demux.handle = constant.portingHandle;
    g_demux.mode = dvbMode;
    return g_demux.handle;
}

int avmgr_demux_release(int handle)
{
    std::lock_guard<std::mutex> guard(g_demux.lock);
    if (handle != 0 && handle == g_demux.handle)
        closeLocked();
    return 0;
}

int avmgr_demux_bind(int handle, int source)
{
    AVM_LOG("[avmgr_demux_bind] START!\n");
    AVM_LOG("[avmgr_demux_bind] USE_DVB_MODULE!\n");
    {
        std::lock_guard<std::mutex> guard(g_demux.lock);
        if (handle != 0 && handle == g_demux.handle && g_demux.demux) {
            AVM_LOG("[avmgr_demux_bind][ McTransportDemux_bindSrc]!\n");
            McTransportDemux_bindSrc(g_demux.demux, source == 16 ? MC_TRANSPORT_SRC_TUNER : MC_TRANSPORT_SRC_PUSH);
        }
    }
    AVM_LOG("[avmgr_demux_bind] END!\n");
    return 0;
}

} // extern "C"
