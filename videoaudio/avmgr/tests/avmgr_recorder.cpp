// The recording porting layer, the recording "ca" and "dvbcore" tables and the manager's
// side of the players for the tests.
#include "avmgr_recorder.h"

#include "tavrix_porting.h"

#include <cstring>
#include <thread>

namespace avmtest {

namespace {

std::string line(const char* name, std::initializer_list<intptr_t> args)
{
    std::string s = name;
    for (intptr_t a : args)
        s += " " + std::to_string(a);
    return s;
}

intptr_t value(void* argument) { return reinterpret_cast<intptr_t>(argument); }

// A decoder ioctl: ops that read write 7 through the argument, the others record it.
int decoderIoctl(const char* name, int op, void* argument, bool readOp)
{
    Recorder& r = recorder();
    if (readOp && argument) {
        *static_cast<uint32_t*>(argument) = 7;
        r.add(line(name, {op}));
    } else {
        r.add(line(name, {op, value(argument)}));
    }
    return r.answer(line(name, {op}));
}

bool vdecReads(int op) { return op == 8 || op == 13 || op == 14 || op == 17 || op == 21 || op == 22; }
bool adecReads(int op) { return op == 12 || op == 14 || op == 15 || op == 17; }

int vdecOpen(int) { recorder().add("vdec_open"); return kVdec; }
int adecOpen(int) { recorder().add("adec_open"); return kAdec; }
int aoutOpen(int) { recorder().add("aout_open"); return kAout; }
int vdecClose(int d) { recorder().add(line("vdec_close", {d})); return recorder().answer("vdec_close"); }
int adecClose(int d) { recorder().add(line("adec_close", {d})); return recorder().answer("adec_close"); }
int aoutClose(int d) { recorder().add(line("aout_close", {d})); return recorder().answer("aout_close"); }
int vdecIoctl(int, int op, void* a) { return decoderIoctl("vdec_ioctl", op, a, vdecReads(op)); }
int adecIoctl(int, int op, void* a) { return decoderIoctl("adec_ioctl", op, a, adecReads(op)); }
int aoutIoctl(int, int op, void* a) { recorder().add(line("aout_ioctl", {op, value(a)})); return recorder().answer(line("aout_ioctl", {op})); }
int vdecPush(int, const TavrixDataRecord* r) { recorder().add(line("vdec_push", {static_cast<intptr_t>(r->length)})); return recorder().answer("vdec_push"); }
int adecPush(int, const TavrixDataRecord* r) { recorder().add(line("adec_push", {static_cast<intptr_t>(r->length)})); return recorder().answer("adec_push"); }

int demuxGetNum() { return 1; }
int demuxOpen(int index) { recorder().add(line("demux_open", {index})); return kDemux; }
int demuxClose(int d) { recorder().add(line("demux_close", {d})); return 0; }
int demuxIoctl(int, int op, void* a) { recorder().add(line("demux_ioctl", {op, value(a)})); return recorder().answer(line("demux_ioctl", {op})); }
int demuxPush(int d, const TavrixDataRecord* r)
{
    recorder().add(line("demux_push", {d, static_cast<intptr_t>(r->length)}));
    int taken = 0;
    return recorder().answerOf("demux_push", taken) ? taken : static_cast<int>(r->length);
}
int channelCreate(int d, int size, int type) { recorder().add(line("channel_create", {d, size, type})); return 20 + type; }
int channelDestroy(int, int c) { recorder().add(line("channel_destroy", {c})); return recorder().answer("channel_destroy"); }
int channelSetPid(int, int c, int pid) { recorder().add(line("set_pid", {c, pid})); return recorder().answer("set_pid"); }
int channelStart(int, int c) { recorder().add(line("channel_start", {c})); return 0; }
int channelStop(int, int c) { recorder().add(line("channel_stop", {c})); return 0; }
int tunerInit() { return 0; }
void quietExit() {}
int quietInit() { return 0; }
int tunerGetNum() { return 0; }

int displayOpenWindow(int display) { recorder().add(line("display_open_window", {display})); return 0; }
int displayCloseWindow(int display, int window) { recorder().add(line("display_close_window", {display, window})); return 0; }
int displayIoctl(int display, int op, void* a)
{
    recorder().add(line("display_ioctl", {display, op, value(a)}));
    return recorder().answer(line("display_ioctl", {op}));
}
int displayClose(int display) { recorder().add(line("display_close", {display})); return 0; }
int displayOpen(int index) { recorder().add(line("display_open", {index})); return 9; }

int windowIoctl(int display, int window, int op, void* argument)
{
    Recorder& r = recorder();
    if (op == TAVRIX_WIN_GET_INFO) {
        r.add(line("window_ioctl", {display, window, op}));
        if (!r.hasInfo)
            return -1;
        *static_cast<AvmWindowInfo*>(argument) = r.info;
        return 0;
    }
    if (op == TAVRIX_WIN_SET_LOCATION || op == AVMMINI_WIN_DRAW_RECT) {
        const auto* at = static_cast<const int32_t*>(argument);
        r.add(line("window_ioctl", {display, window, op, at[0], at[1], at[2], at[3]}));
        return 0;
    }
    r.add(line("window_ioctl", {display, window, op, value(argument)}));
    return 0;
}

// ---- "ca" ----
int caUpdate(ServicePlay* s)
{
    recorder().add(line("ca_update", {s->audioPid, s->videoPid, s->pcrPid}));
    return recorder().answer("ca_update");
}
int caStart(ServicePlay* s)
{
    recorder().add(line("ca_start", {s->serviceId}));
    if (recorder().onCaStart)
        recorder().onCaStart();
    return recorder().answer("ca_start");
}
int caStop() { recorder().add("ca_stop"); return 0; }
int caNotify(int a, int v, int p) { recorder().add(line("ca_notify", {a, v, p})); return 1; }

// ---- "dvbcore" ----
int g_siManager, g_monitor;
void* siGetHandle() { return &g_siManager; }
int siSetProperty(void* si, int property, uintptr_t v)
{
    recorder().add(line("si_property", {si == &g_siManager, property, static_cast<intptr_t>(v)}));
    return -1; // the DVB core does not handle the IP play property
}
int siAddFilter(void* si, DvbFilterRequest* request)
{
    Recorder& r = recorder();
    {
        std::lock_guard<std::mutex> g(r.lock);
        r.lastFilter = *request;
    }
    r.add(line("si_add_filter", {si == &g_siManager, request->pid}));
    return 3;
}
int siRemoveFilter(void* si, int index) { recorder().add(line("si_remove_filter", {si == &g_siManager, index})); return 0; }
void* monGetHandle() { return &g_monitor; }
int monSetProperty(int property, uintptr_t v) { recorder().add(line("mon_property", {property, static_cast<intptr_t>(v)})); return 0; }
int monPost(void* m, int message, int command, uintptr_t p1, uintptr_t p2)
{
    recorder().add(line("mon_post", {m == &g_monitor, message, command, static_cast<intptr_t>(p1), static_cast<intptr_t>(p2)}));
    return 1;
}

void* g_caTable[AVM_CA_SLOTS];
void* g_dvbcoreTable[AVM_DVBCORE_SLOTS];

} // namespace

Recorder& recorder()
{
    static Recorder r;
    return r;
}

void installRecordingPorting()
{
    tavrix_porting_resetOps();
    TAVRIX_PORTING_SET(vdec_open, vdecOpen);
    TAVRIX_PORTING_SET(adec_open, adecOpen);
    TAVRIX_PORTING_SET(aout_open, aoutOpen);
    TAVRIX_PORTING_SET(vdec_close, vdecClose);
    TAVRIX_PORTING_SET(adec_close, adecClose);
    TAVRIX_PORTING_SET(aout_close, aoutClose);
    TAVRIX_PORTING_SET(vdec_ioctl, vdecIoctl);
    TAVRIX_PORTING_SET(adec_ioctl, adecIoctl);
    TAVRIX_PORTING_SET(aout_ioctl, aoutIoctl);
    TAVRIX_PORTING_SET(vdec_push, vdecPush);
    TAVRIX_PORTING_SET(adec_push, adecPush);
    TAVRIX_PORTING_SET(demux_get_num, demuxGetNum);
    TAVRIX_PORTING_SET(demux_open, demuxOpen);
    TAVRIX_PORTING_SET(demux_close, demuxClose);
    TAVRIX_PORTING_SET(demux_ioctl, demuxIoctl);
    TAVRIX_PORTING_SET(demux_push, demuxPush);
    TAVRIX_PORTING_SET(demux_channel_create, channelCreate);
    TAVRIX_PORTING_SET(demux_channel_destroy, channelDestroy);
    TAVRIX_PORTING_SET(demux_channel_set_pid, channelSetPid);
    TAVRIX_PORTING_SET(demux_channel_start, channelStart);
    TAVRIX_PORTING_SET(demux_channel_stop, channelStop);
    TAVRIX_PORTING_SET(tuner_init, tunerInit);
    TAVRIX_PORTING_SET(tuner_exit, quietExit);
    TAVRIX_PORTING_SET(demux_init, quietInit);
    TAVRIX_PORTING_SET(demux_exit, quietExit);
    TAVRIX_PORTING_SET(descrambler_init, quietInit);
    TAVRIX_PORTING_SET(descrambler_exit, quietExit);
    TAVRIX_PORTING_SET(tuner_get_num, tunerGetNum);
    TAVRIX_PORTING_SET(video_window_ioctl, windowIoctl);
    TAVRIX_PORTING_SET(display_open_window, displayOpenWindow);
    TAVRIX_PORTING_SET(display_close_window, displayCloseWindow);
    TAVRIX_PORTING_SET(display_ioctl, displayIoctl);
    TAVRIX_PORTING_SET(display_open, displayOpen);
    TAVRIX_PORTING_SET(display_close, displayClose);
}

void* const* recordingCaTable()
{
    g_caTable[AVM_CA_SLOT_UPDATE_SERVICE] = reinterpret_cast<void*>(caUpdate);
    g_caTable[AVM_CA_SLOT_START_SERVICE] = reinterpret_cast<void*>(caStart);
    g_caTable[AVM_CA_SLOT_STOP_SERVICE] = reinterpret_cast<void*>(caStop);
    g_caTable[AVM_CA_SLOT_AVCHANNEL_NOTIFY] = reinterpret_cast<void*>(caNotify);
    return g_caTable;
}

void* const* recordingDvbcoreTable()
{
    g_dvbcoreTable[AVM_DVBCORE_SLOT_SI_GET_HANDLE] = reinterpret_cast<void*>(siGetHandle);
    g_dvbcoreTable[AVM_DVBCORE_SLOT_SI_SET_PROPERTY] = reinterpret_cast<void*>(siSetProperty);
    g_dvbcoreTable[AVM_DVBCORE_SLOT_SI_ADD_FILTER] = reinterpret_cast<void*>(siAddFilter);
    g_dvbcoreTable[AVM_DVBCORE_SLOT_SI_REMOVE_FILTER] = reinterpret_cast<void*>(siRemoveFilter);
    g_dvbcoreTable[AVM_DVBCORE_SLOT_MON_GET_HANDLE] = reinterpret_cast<void*>(monGetHandle);
    g_dvbcoreTable[AVM_DVBCORE_SLOT_MON_SET_PROPERTY] = reinterpret_cast<void*>(monSetProperty);
    g_dvbcoreTable[AVM_DVBCORE_SLOT_MON_POST_MESSAGE] = reinterpret_cast<void*>(monPost);
    return g_dvbcoreTable;
}

} // namespace avmtest

