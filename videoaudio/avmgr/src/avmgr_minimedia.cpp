// The small-media player: a window of type 2 (its own frame buffer, drawn by a local
// decoder) or 3 (placed and filled by the porting layer).
//
// A type-2 player needs a local decoder that turns the video PID's data into pictures; this
// system has none, so a type-2 player is never made. A type-3 player reads its window's
// information at creation, places the window, keeps or clears the picture at a stop, and
// holds a section filter on the video PID while it plays.
//
// Threads: creation, play, stop and delete run under the manager's lock; location and the
// commands come from the manager's unlocked controls; the section callback runs on the DVB
// core's delivery thread and only drops what it gets.
#include "avmgr_minimedia.h"

#include "avmgr_ifaces.h"
#include "avmgr_log.h"
#include "tavrix_porting.h"

#include <cstdlib>
#include <cstring>

using namespace avm;

namespace {

constexpr uint32_t kFilterFlags = 4;
constexpr uint8_t kAnyTable = 0xFF;

bool has(const AVMMiniMedia* me, uint32_t bits) { return (__atomic_load_n(&me->flags, __ATOMIC_ACQUIRE) & bits) != 0; }
void setTo(AVMMiniMedia* me, uint32_t bits, bool on)
{
    if (on)
        __atomic_fetch_or(&me->flags, bits, __ATOMIC_ACQ_REL);
    else
        __atomic_fetch_and(&me->flags, ~bits, __ATOMIC_ACQ_REL);
}

int windowIoctl(AVMMiniMedia* me, int op, void* argument)
{
    return tavrix_porting_video_window_ioctl(me->display, me->window, op, argument);
}

// Reads the window information into the info block; it stays zero when the read fails.
bool readInfo(AVMMiniMedia* me)
{
    AvmWindowInfo info{};
    if (windowIoctl(me, TAVRIX_WIN_GET_INFO, &info) == -1)
        return false;
    me->info = info;
    AVM_LOG("[RAZEVA][AVMINI]AVMANAGER.AVMMiniMedia_new INFO x/y/w/h = %d/%d/%d/%d, buf = 0x%x, zorder = %d, format = %d\n",
            info.x, info.y, info.w, info.h, static_cast<unsigned>(reinterpret_cast<uintptr_t>(info.pframebuf)),
            info.zorder, info.format);
    return true;
}

// Zeroes the frame buffer and draws the location again.
void clearPicture(AVMMiniMedia* me)
{
    if (me->info.pframebuf && me->info.w > 0 && me->info.h > 0)
        std::memset(me->info.pframebuf, 0, static_cast<size_t>(me->info.w) * static_cast<size_t>(me->info.h) * 4);
    windowIoctl(me, AVMMINI_WIN_DRAW_RECT, &me->location);
}

int onSection(void* owner, const uint8_t* section, int length)
{
    AvmIpDataRecord record{0, 0, section, static_cast<uintptr_t>(length > 0 ? length : 0)};
    AVMMiniMedia_push(static_cast<AVMMiniMedia*>(owner), &record, 1);
    return 0;
}

} // namespace

extern "C" {

AVMMiniMedia* AVMMiniMedia_new(void* manager, int display, int window, int wndType, void* user, AvmCallback callback)
{
    auto* me = static_cast<AVMMiniMedia*>(std::calloc(1, sizeof(AVMMiniMedia)));
    if (!me) {
        AVM_LOG("[RAZEVA][AVMINI][AVMMiniMedia_new] malloc me false please check!!!\n");
        return nullptr;
    }
    AVM_LOG("[RAZEVA][AVMINI]AVMANAGER.AVMMiniMedia_new in. window:%d, wintype:%d, time:%d\n", window, wndType, nowMs());
    me->manager = manager;
    me->display = display;
    me->window = window;
    me->wndType = wndType;
    me->user = user;
    me->callback = callback;
    setTo(me, AVMMINI_LAST_FRAME | AVMMINI_LAST_FRAME_GLOBLE, false);
    switch (wndType) {
    case AVM_TYPE_MINIMEDIA: {
        if (!readInfo(me))
            AVM_LOG("[RAZEVA][AVMINI][AVMMiniMedia_new] check porting tavrix_porting_video_window_ioctl  1111111\n");
        if (windowIoctl(me, TAVRIX_WIN_SET_Z_ORDER, word(1)) == -1)
            AVM_LOG("[RAZEVA][AVMINI][AVMMiniMedia_new] check porting tavrix_porting_video_window_ioctl  22222\n");
        // The local decoder that would draw into the frame buffer is not part of this system.
        if (!me->localDecoder) {
            AVM_LOG("[RAZEVA][AVMINI]I264Decoder_create FAILED!!!!\n");
            std::free(me);
            return nullptr;
        }
        break;
    }
    case AVM_TYPE_MINIMEDIA_WINDOW:
        if (!readInfo(me))
            AVM_LOG("[RAZEVA][AVMINI][AVMMiniMedia_new] check porting [tavrix_porting_video_window_ioctl] TAVRIX_WIN_GET_INFO\n");
        break;
    default:
        AVM_LOG("[RAZEVA][AVMINI][AVMMiniMedia_new] into default please check!!!\n");
        break;
    }
    AVM_LOG("[RAZEVA][AVMINI]AVMANAGER.AVMMiniMedia_new out. time:%d\n", nowMs());
    return me;
}

int AVMMiniMedia_location(AVMMiniMedia* me, const AvmRect* rect)
{
    if (!me || !rect)
        return -1;
    if (rect->x || rect->y || rect->w || rect->h)
        me->location = *rect;
    else
        me->location = AvmRect{0, 0, me->info.w, me->info.h};
    AVM_LOG("[RAZEVA][AVMINI]AVMANAGER.TAVRIX_WIN_SET_LOCATION(minimedia) window:%d, x=%d, y=%d, w=%d, h=%d\n", me->window,
            me->location.x, me->location.y, me->location.w, me->location.h);
    if (me->wndType != AVM_TYPE_MINIMEDIA_WINDOW)
        return -1;
    TavrixVideoWindowLocation at{me->location.x, me->location.y, me->location.w, me->location.h};
    return windowIoctl(me, TAVRIX_WIN_SET_LOCATION, &at);
}

int AVMMiniMedia_playAV(AVMMiniMedia* me, int videoPid)
{
    if (!me)
        return -1;
    AVM_LOG("[RAZEVA][AVMINI]AVMANAGER.AVMMiniMedia_playAV in. pid:%d, time:%d\n", videoPid, nowMs());
    if (videoPid != 0) {
        if (!me->siManager)
            me->siManager = avmgr_dvb_siGetHandle();
        DvbFilterRequest request;
        std::memset(&request, 0, sizeof request);
        request.flags = kFilterFlags;
        request.owner = me;
        request.callback = onSection;
        request.pid = static_cast<uint16_t>(videoPid);
        request.tableId = kAnyTable;
        const int index = avmgr_dvb_siAddFilter(me->siManager, &request);
        me->filterB = index > 0 ? index : 0;
        setTo(me, AVMMINI_VIDEO_STARTED, true);
    }
    AVM_LOG("[RAZEVA][AVMINI]AVMANAGER.AVMMiniMedia_playAV out. time:%d\n", nowMs());
    return 0;
}

int AVMMiniMedia_stopAV(AVMMiniMedia* me, int audio, int video, int pcr)
{
    if (!me)
        return -1;
    AVM_LOG("[RAZEVA][AVMINI]AVMANAGER.AVMMiniMedia_stopAV in. time:%d\n", nowMs());
    if (me->filterA || me->filterB) {
        if (me->filterA)
            avmgr_dvb_siRemoveFilter(me->siManager, me->filterA);
        if (me->filterB)
            avmgr_dvb_siRemoveFilter(me->siManager, me->filterB);
        me->filterA = me->filterB = 0;
        AVM_LOG("[RAZEVA][AVMINI]AVMANAGER.AVMMiniMedia_stopAV in 2. time:%d\n", nowMs());
    }
    if (audio && has(me, AVMMINI_AUDIO_STARTED)) {
        AVM_LOG("[RAZEVA][AVMINI]TODO a\n");
        setTo(me, AVMMINI_AUDIO_STARTED, false);
    }
    if (video && has(me, AVMMINI_VIDEO_STARTED)) {
        const bool keep = has(me, AVMMINI_LAST_FRAME);
        if (me->wndType == AVM_TYPE_MINIMEDIA) {
            AVM_LOG("[RAZEVA][AVMINI]AVMANAGER.AVMMiniMedia_stopAV flag_last_frame = %d\n", keep ? 1 : 0);
            if (!keep)
                clearPicture(me);
        } else if (me->wndType == AVM_TYPE_MINIMEDIA_WINDOW && keep) {
            // A type-3 window clears its picture when flag_last_frame is set.
            clearPicture(me);
        }
        setTo(me, AVMMINI_LAST_FRAME, has(me, AVMMINI_LAST_FRAME_GLOBLE));
        setTo(me, AVMMINI_VIDEO_STARTED, false);
    }
    if (pcr && has(me, AVMMINI_PCR_STARTED)) {
        AVM_LOG("[RAZEVA][AVMINI]TODO p\n");
        setTo(me, AVMMINI_PCR_STARTED, false);
    }
    AVM_LOG("[RAZEVA][AVMINI]AVMANAGER.AVMMiniMedia_stopAV out. time:%d\n", nowMs());
    return 0;
}

int AVMMiniMedia_delete(AVMMiniMedia* me)
{
    if (!me)
        return -1;
    AVM_LOG("[RAZEVA][AVMINI]AVMANAGER.AVMMiniMedia_delete in. time:%d\n", nowMs());
    const int result = AVMMiniMedia_stopAV(me, 1, 1, 1);
    if (result == -1)
        AVM_LOG("[RAZEVA][AVMINI][AVMMiniMedia_delete] check [AVMMiniMedia_stopAV] 1111\n");
    std::free(me);
    AVM_LOG("[RAZEVA][AVMINI]AVMANAGER.AVMMiniMedia_delete out. time:%d\n", nowMs());
    return result;
}

int AVMMiniMedia_release(AVMMiniMedia* me) { return AVMMiniMedia_delete(me); }

int AVMMiniMedia_push(AVMMiniMedia* me, const AvmIpDataRecord*, int)
{
    // Without a local decoder there is nothing to hand the data to: it is dropped.
    return me ? 0 : -1;
}

int AVMMiniMedia_ioctrl(AVMMiniMedia* me, int code, uintptr_t argument)
{
    if (!me)
        return -1;
    const bool on = argument != 0;
    auto* out = reinterpret_cast<uint32_t*>(argument);
    switch (code) {
    case AVM_IOCTL_VIDEO_SET_LAST_FRAME:
        setTo(me, AVMMINI_LAST_FRAME, on);
        AVM_LOG("[RAZEVA][AVMINI]AVMANAGER.ioctrl flag_last_frame flag:%d\n", on ? 1 : 0);
        break;
    case AVM_IOCTL_VIDEO_SET_LAST_FRAME_GLOBAL:
        setTo(me, AVMMINI_LAST_FRAME_GLOBLE | AVMMINI_LAST_FRAME, on);
        AVM_LOG("[RAZEVA][AVMINI]AVMANAGER.ioctrl flag_last_frame_globle flag:%d\n", on ? 1 : 0);
        break;
    case AVM_IOCTL_VIDEO_GET_LAST_FRAME:
        if (out)
            *out = has(me, AVMMINI_LAST_FRAME) ? 1 : 0;
        break;
    case AVM_IOCTL_VIDEO_GET_LAST_FRAME_GLOBAL:
        if (out)
            *out = has(me, AVMMINI_LAST_FRAME_GLOBLE) ? 1 : 0;
        break;
    case AVM_IOCTL_GET_USER_DATA:
        if (argument)
            *reinterpret_cast<void**>(argument) = me->user;
        break;
    case AVM_IOCTL_GET_CHANNEL_STATUS:
    case AVM_IOCTL_GET_AV_STATUS:
        if (out)
            *out = (has(me, AVMMINI_VIDEO_STARTED) ? 2u : 0u) | (has(me, AVMMINI_AUDIO_STARTED) ? 1u : 0u);
        break;
    default:
        break;
    }
    return 0;
}

} // extern "C"
