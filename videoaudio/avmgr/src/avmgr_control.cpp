// The AV manager's controls: the display (picture settings, output modes, 3D), a video
// window (location, visibility, aspect ratio, transparency, order, 3D) and the AV of a
// sample, the hook that answers them while a player outside the manager holds the AV or the
// devices are released, and the volume rules (the value the decoders get from the volume
// asked, the service's audio level and the operator's rules).
//
// Threads: the callers' threads, without "AVMR". A control holds its window (a reader count)
// while it calls the window's player, so the player cannot be freed under it; the stored
// values are plain bytes and words written by whichever caller comes last.
#include "avmgr.h"

#include "avmgr_internal.h"
#include "avmgr_log.h"
#include "tavrix_porting.h"

#include <cmath>
#include <cstring>

using namespace avm;

namespace {

// ---- display ----

struct DisplayRow {
    int code;
    int op;
    const char* name;
};

// Codes 1-20: the porting display operation and its name.
constexpr DisplayRow kDisplayOps[] = {
    {1, 1, "TAVRIX_DIS_SELECT_DEV"},        {2, 2, "TAVRIX_DIS_ENABLE_DEV"},
    {3, 3, "TAVRIX_DIS_SET_MODE"},          {4, 4, "TAVRIX_DIS_SET_CONTRAST"},
    {5, 5, "TAVRIX_DIS_SET_HUE"},           {6, 6, "TAVRIX_DIS_SET_BRIGHTNESS"},
    {7, 7, "TAVRIX_DIS_SET_SATURATION"},    {8, 8, "TAVRIX_DIS_SET_SHARPNESS"},
    {9, 9, "TAVRIX_DIS_SET_HD_RES"},        {10, 10, "TAVRIX_DIS_SET_IFRAME_LOCATION"},
    {11, 11, "TAVRIX_DIS_SET_BGCOLOR"},     {12, 12, "TAVRIX_DIS_SET_DNR"},
    {13, 13, "TAVRIX_DIS_SET_COLORTEMPERATURE"}, {14, 14, "TAVRIX_DIS_SET_MFC"},
    {15, 19, "TAVRIX_DIS_SET_BACKLIGHT"},   {16, 17, "TAVRIX_DIS_SET_VGA_PHASE"},
    {17, 18, "TAVRIX_DIS_SET_VGA_FREQUENCY"}, {18, 15, "TAVRIX_DIS_SET_VGA_XPOSITION"},
    {19, 16, "TAVRIX_DIS_SET_VGA_YPOSITION"}, {20, 20, "TAVRIX_DIS_SET_ALPHA"},
    // 3D: a non-zero result logs the name.
    {25, 37, "TAVRIX_DIS_GET_3D_FORMAT"},   {26, 39, "TAVRIX_DIS_GET_3D_LRSWAP"},
    {27, 41, "TAVRIX_DIS_GET_2D_CONVERT_3D_DEPTH"}, {28, 24, "TAVRIX_DIS_SET_3D_FORMAT"},
    {29, 38, "TAVRIX_DIS_SET_3D_LRSWAP"},   {30, 40, "TAVRIX_DIS_SET_2D_CONVERT_3D_DEPTH"},
};

const DisplayRow* displayRow(int code)
{
    for (const DisplayRow& row : kDisplayOps)
        if (row.code == code)
            return &row;
    return nullptr;
}

// Names of the display codes the hook refuses.
const char* displayCodeName(int code)
{
    static const char* const kNames[] = {nullptr, "AVM_DISCTL_SELECT_DEV", "AVM_DISCTL_SET_ENABLE_DEV",
                                         "AVM_DISCTL_SET_MODE", "AVM_DISCTL_SET_CONTRAST", "AVM_DISCTL_SET_HUE",
                                         "AVM_DISCTL_SET_BRIGHTNESS", "AVM_DISCTL_SET_SATURATION",
                                         "AVM_DISCTL_SET_SHARPNESS", "AVM_DISCTL_SET_HD_RES",
                                         "AVM_DISCTL_SET_IFRAME_LOCATION"};
    return code > 0 && code <= 10 ? kNames[code] : "AVM_DISCTL";
}

uint8_t low(uintptr_t argument) { return static_cast<uint8_t>(argument & 0xFF); }

// Writes a word through a caller's pointer: 0, or -1 for a null pointer.
int writeWord(uintptr_t argument, uint32_t value)
{
    if (!argument)
        return -1;
    *reinterpret_cast<uint32_t*>(argument) = value;
    return 0;
}

bool muted(const AVManager* me) { return hasFlag(me, AVM_MUTE); }

// Holds the first player window in use when its player plays.
void holdPlayingWindow(AVManager* me, WindowUse& use)
{
    std::lock_guard<std::mutex> guard(me->table);
    for (uint32_t i = 0; i < me->numswindow; ++i) {
        AVMwindow* w = me->windows[i];
        if (w && winHas(w, AVMWIN_USE) && w->wndType == AVM_TYPE_PLAYER) {
            if (winHas(w, AVMWIN_PLAYER_PLAYING))
                use.holdLocked(me, w);
            return;
        }
    }
}

int hookDisplay(AVManager* me, int code, uintptr_t argument)
{
    switch (code) {
    case 1:
    case 3:
    case 4:
    case 9:
    case 10:
        AVM_LOG("[RAZEVA][AVMGR] [AVMANAGER.playerIoCtl] %s error\n", displayCodeName(code));
        return -1;
    case 2:
        setFlag(me, AVM_DISPLAY_ENABLED, argument != 0);
        return -1;
    case 5:
        me->hue = low(argument);
        AVM_LOG("[RAZEVA][AVMGR] [AVMANAGER.playerIoCtl] AVM_DISCTL_SET_HUE error\n");
        return -1;
    case 6:
        me->brightness = low(argument);
        AVM_LOG("[RAZEVA][AVMGR] [AVMANAGER.playerIoCtl] AVM_DISCTL_SET_BRIGHTNESS error\n");
        return -1;
    case 7:
        me->saturation = low(argument);
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER. set saturation  = %d\n", me->saturation);
        AVM_LOG("[RAZEVA][AVMGR] [AVMANAGER.playerIoCtl] AVM_DISCTL_SET_SATURATION error\n");
        return -1;
    case 8:
        me->sharpness = low(argument);
        AVM_LOG("[RAZEVA][AVMGR] [AVMANAGER.playerIoCtl] AVM_DISCTL_SET_SHARPNESS error\n");
        return -1;
    case AVM_DISCTL_GET_SATURATION:
        if (argument)
            *reinterpret_cast<uint32_t*>(argument) = me->saturation;
        else
            AVM_LOG("[RAZEVA][AVMGR] 369 ERROR.\n");
        return AVM_NOFOUND;
    default:
        return AVM_NOFOUND;
    }
}

int hookWindow(int code)
{
    switch (code) {
    case AVM_WINCTL_SET_VISABLE:
        AVM_LOG("[RAZEVA][AVMGR][AVMANAGER.playerIoCtl] AVM_WINCTL_SET_VISABLE error\n");
        return -1;
    case AVM_WINCTL_SET_ASPECT_RATIO:
        AVM_LOG("[RAZEVA][AVMGR][AVMANAGER.playerIoCtl] AVM_WINCTL_SET_ASPECT_RATIO error\n");
        return -1;
    case AVM_WINCTL_SET_TRANSPARENT:
        AVM_LOG("[RAZEVA][AVMGR][AVMANAGER.playerIoCtl] AVM_WINCTL_SET_TRANSPARENT error\n");
        return -1;
    case AVM_WINCTL_SET_LOCATION:
        AVM_LOG("[RAZEVA][AVMGR][AVMANAGER.playerIoCtl] AVM_WINCTL_SET_LOCATION error\n");
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.AVM_PLAYERIOCTL_WINDOW location\n");
        return -1;
    default:
        return AVM_NOFOUND;
    }
}

int hookAv(AVManager* me, AVMwindow* w, int code, uintptr_t argument)
{
    switch (code) {
    case 9:
    case 10:
    case 35:
        AVM_LOG("[RAZEVA][AVMGR][AVMANAGER.playerIoCtl] %s error\n", AVM_ioctlName(code));
        return -1;
    default:
        break;
    }
    const bool keeps = code == 15 || code == 25 || (code >= 42 && code <= 45) || code == 48 || code == 56 ||
                       code == 60 || code == 61;
    if (!keeps)
        return AVM_NOFOUND;
    // Devices released and no player window: nothing keeps the value.
    if (!w)
        return -1;
    const bool on = argument != 0;
    switch (code) {
    case 15:
        w->videoCodecType = static_cast<int32_t>(argument);
        return -1;
    case 48:
        w->audioCodecType = static_cast<int32_t>(argument);
        return -1;
    case 25:
        return writeWord(argument, static_cast<uint32_t>(w->videoCodecType));
    case 61:
        return writeWord(argument, static_cast<uint32_t>(w->audioCodecType));
    case 56:
        return writeWord(argument, w->audioMode);
    case 60:
        return writeWord(argument, static_cast<uint32_t>(w->audioLevel));
    case 42:
        if (muted(me) == on)
            return AVM_NOFOUND;
        setFlag(me, AVM_MUTE, on);
        if (!on)
            AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.playerIoCtl volume = %d\n", AVManager_getAudioValue(me, w->id, w->volume));
        return -1;
    case 43:
        w->audioMode = low(argument);
        return -1;
    case 44:
        w->volume = low(argument);
        if (muted(me))
            return AVM_NOFOUND;
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.playerIoCtl volume = %d\n", AVManager_getAudioValue(me, w->id, w->volume));
        return -1;
    case 45:
        if (static_cast<int32_t>(argument) == w->audioLevel)
            return AVM_NOFOUND;
        w->audioLevel = static_cast<int32_t>(argument);
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.ioctrl set audio level:%d mute:%d, media:%d\n", w->audioLevel, muted(me) ? 1 : 0,
                media(me));
        if (muted(me))
            return AVM_NOFOUND;
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.playerIoCtl volume = %d\n", AVManager_getAudioValue(me, w->id, w->volume));
        return -1;
    default:
        return AVM_NOFOUND;
    }
}

// ---- window location ----

int setLocation(AVManager* me, WindowUse& use, uintptr_t argument)
{
    AVMwindow* w = use.window;
    if (!use.player) {
        AVM_LOG("[RAZEVA][AVMGR]AVMANAGER.ioctrl win location windowid:%d, MINIAV NULL handle.\n", w->id);
        return -1;
    }
    auto* rect = reinterpret_cast<int32_t*>(argument);
    if (!rect)
        return -1;
    std::memcpy(w->location, rect, sizeof w->location);
    winSet(w, AVMWIN_FULL_SCREEN, !rect[0] && !rect[1] && !rect[2] && !rect[3]);
    const int32_t* d = w->defaultLocation;
    int screenW = 0, screenH = 0;
    if (d[2] > 0 && d[3] > 0) {
        screenSize(&screenW, &screenH);
        // Without a screen size (the window system not up) the rectangle stays unmapped.
        if (screenW > 0 && screenH > 0) {
            rect[0] += d[0];
            rect[1] += d[1];
            if (rect[2] == screenW && rect[3] == screenH) {
                rect[2] = d[2];
                rect[3] = d[3];
            } else {
                rect[2] = static_cast<int32_t>(static_cast<uint32_t>(d[2]) * static_cast<uint32_t>(rect[2]) /
                                               static_cast<uint32_t>(screenW));
                rect[3] = static_cast<int32_t>(static_cast<uint32_t>(d[3]) * static_cast<uint32_t>(rect[3]) /
                                               static_cast<uint32_t>(screenH));
            }
        }
    }
    const int display = static_cast<int>(me->display);
    if (w->wndType == AVM_TYPE_MINIMEDIA || w->wndType == AVM_TYPE_MINIMEDIA_WINDOW) {
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.AVMMiniMedia_location me->display = %d, windowid:%d, x=%d,y=%d,w=%d,h=%d \n", display,
                w->id, rect[0], rect[1], rect[2], rect[3]);
        const AvmRect r{rect[0], rect[1], rect[2], rect[3]};
        AVMMiniMedia_location(static_cast<AVMMiniMedia*>(use.player), &r);
        return -1;
    }
    AVM_LOG("[RAZEVA][AVMGR]AVMANAGER.TAVRIX_WIN_SET_LOCATION me->display = %d, windowid:%d, x=%d,y=%d,w=%d,h=%d \n", display,
            w->id, rect[0], rect[1], rect[2], rect[3]);
    TavrixVideoWindowLocation at{rect[0], rect[1], rect[2], rect[3]};
    const int result = tavrix_porting_video_window_ioctl(display, w->window, TAVRIX_WIN_SET_LOCATION, &at);
    AVM_LOG("[RAZEVA][AVMGR]AVMANAGER.TAVRIX_WIN_SET_LOCATION has been called ,ret = %d\n", result);
    return result;
}

int windowOpChecked(int result, const char* name)
{
    if (result == -1)
        AVM_LOG("[RAZEVA][AVMGR][AVManager_windowCtl]%s error please check porting[tavrix_porting_video_window_ioctl]\n", name);
    return result;
}

// The control of the window held, or -1 with no control.
int callControl(WindowUse& use, int code, uintptr_t argument)
{
    return use.control ? use.control(use.context, code, argument) : -1;
}

int volumeCommand(AVManager* me, WindowUse& use, int volume)
{
    const int value = AVManager_getAudioValue(me, use.window->id, volume);
    return callControl(use, AVM_IOCTL_AUDIO_SET_VOLUME, static_cast<uintptr_t>(static_cast<intptr_t>(value)));
}

const char* groupLine(int code)
{
    if ((code >= 1 && code <= 12) || code == 15 || code == 25 || code == 144 || code == 23 || code == 24 ||
        (code >= 26 && code <= 28))
        return "[RAZEVA][AVMGR][AVManager_ioctl] VIDEO  !hwnd->ioctl please check!!!\n";
    if (code >= 29 && code <= 34)
        return "[RAZEVA][AVMGR][AVManager_ioctl] AUDIO_DEC  !hwnd->ioctl please check!!!\n";
    if ((code >= 35 && code <= 41) || code == 48 || code == 49 || code == 61)
        return "[RAZEVA][AVMGR][AVManager_ioctl] AUDIO  !hwnd->ioctl please check!!!\n";
    return nullptr;
}

// ---- volume rules ----

struct Balance {
    int op;
    int maxVolume, stepDb, levelArea, levelDb;
};

constexpr Balance kBalances[] = {
    {2, 32, 3, 32, 3},  {3, 16, 2, 14, 2},  {11, 32, 1, 14, 2}, {12, 20, 2, 20, 1},
    {32, 32, 1, 26, 1}, {33, 32, 3, 32, 3}, {35, 16, 6, 16, 3}, {37, 20, 2, 16, 1},
};

int truncTo(double v) { return static_cast<int>(v); }

} // namespace

extern "C" {

int AVManager_playerIoCtl(AVManager* me, int area, int code, uintptr_t argument)
{
    if (!me) {
        AVM_LOG("[RAZEVA][AVMGR][AVManager_playerIoCtl] me is null please check!!!\n");
        return AVM_NOFOUND;
    }
    WindowUse use;
    holdPlayingWindow(me, use);
    AVMwindow* w = use.window;
    if (hasFlag(me, AVM_SOURCE_ENABLED) && !w)
        return AVM_NOFOUND;
    AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.playerIoCtl windowid = %d,hplayer = 0x%x\n", w ? w->id : -1,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(w)));
    switch (area) {
    case 1:
        return hookDisplay(me, code, argument);
    case 2:
        return hookWindow(code);
    case 3:
        return hookAv(me, w, code, argument);
    default:
        return AVM_NOFOUND;
    }
}

int AVManager_displayCtl(uintptr_t, int code, uintptr_t argument)
{
    AVManager* me = AVManager_getHandle();
    if (!me) {
        AVM_LOG("[RAZEVA][AVMGR][AVManager_displayCtl] me is null please check!!!\n");
        return -1;
    }
    const int hook = AVManager_playerIoCtl(me, 1, code, argument);
    if (hook != AVM_NOFOUND)
        return hook;
    switch (code) {
    case AVM_DISCTL_GET_CONTRAST:
        return writeWord(argument, me->contrast);
    case AVM_DISCTL_GET_BRIGHTNESS:
        return writeWord(argument, me->brightness);
    case AVM_DISCTL_GET_SATURATION:
        return writeWord(argument, me->saturation);
    case AVM_DISCTL_GET_HUE:
        return writeWord(argument, me->hue);
    default:
        break;
    }
    const DisplayRow* row = displayRow(code);
    if (!row) {
        AVM_LOG("[RAZEVA][AVMGR][AVManager_displayCtl] into default!!!\n");
        return -1;
    }
    const bool on = argument != 0;
    uintptr_t value = argument;
    switch (code) {
    case AVM_DISCTL_SET_ENABLE_DEV:
        setFlag(me, AVM_DISPLAY_ENABLED, on);
        value = on ? 1 : 0;
        break;
    case AVM_DISCTL_SET_CONTRAST: me->contrast = low(argument); break;
    case AVM_DISCTL_SET_HUE: me->hue = low(argument); break;
    case AVM_DISCTL_SET_BRIGHTNESS:
        me->brightness = low(argument);
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER. set brightness  = %d\n", me->brightness);
        break;
    case AVM_DISCTL_SET_SATURATION:
        me->saturation = low(argument);
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER. set saturation  = %d\n", me->saturation);
        break;
    case AVM_DISCTL_SET_SHARPNESS:
        me->sharpness = low(argument);
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER. set sharpness  = %d\n", me->sharpness);
        break;
    case AVM_DISCTL_SET_BACKLIGHT:
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER. set blacklight  = %d\n", 0);
        break;
    default:
        break;
    }
    const int result = tavrix_porting_display_ioctl(static_cast<int>(me->display), row->op, reinterpret_cast<void*>(value));
    if (code <= 20 && result == -1)
        AVM_LOG("[RAZEVA][AVMGR][AVManager_displayCtl]%s error please check porting%s[tavrix_porting_display_ioctl]\n", row->name,
                code < 3 ? " " : "");
    else if (code > 20 && result != 0)
        AVM_LOG("%s", row->name);
    return result;
}

int AVManager_windowCtl(int sample, int code, uintptr_t argument)
{
    AVManager* me = AVManager_getHandle();
    if (!me) {
        AVM_LOG("[RAZEVA][AVMGR][AVManager_windowCtl] me is null please check!!!\n");
        return -1;
    }
    const int hook = AVManager_playerIoCtl(me, 2, code, argument);
    if (hook != AVM_NOFOUND)
        return hook;
    WindowUse use;
    if (!use.acquire(me, sample)) {
        AVM_LOG("[RAZEVA][AVMGR][AVManager_playerIoCtl] handle is null please check!!!\n");
        return -1;
    }
    AVMwindow* w = use.window;
    const int display = static_cast<int>(me->display);
    auto windowOp = [&](int op, void* arg) { return tavrix_porting_video_window_ioctl(display, w->window, op, arg); };
    const bool on = argument != 0;
    switch (code) {
    case AVM_WINCTL_DRAW_RECT:
        return windowOpChecked(windowOp(AVMMINI_WIN_DRAW_RECT, reinterpret_cast<void*>(argument)), "TAVRIX_WIN_SET_LOCATION");
    case AVM_WINCTL_SET_VISABLE:
        winSet(w, AVMWIN_VISIBLE, on);
        return windowOpChecked(windowOp(TAVRIX_WIN_SET_VISABLE, word(on ? 1 : 0)), "TAVRIX_WIN_SET_VISABLE");
    case AVM_WINCTL_SET_ASPECT_RATIO:
        w->aspectRatio = low(argument);
        sdk_printf("\n[RAZEVA][AVMGR] AVMANAGER.ioctrl me->display:%d, hwnd->window:%d,TAVRIX_WIN_SET_ASPECT_RATIO:%d,window_aspect_ratio:%d\n",
                   display, w->window, TAVRIX_WIN_SET_ASPECT_RATIO, w->aspectRatio);
        sdk_debugBreak();
        return windowOpChecked(windowOp(TAVRIX_WIN_SET_ASPECT_RATIO, reinterpret_cast<void*>(argument)),
                               "TAVRIX_WIN_SET_ASPECT_RATIO");
    case AVM_WINCTL_SET_LOCATION:
        return setLocation(me, use, argument);
    case AVM_WINCTL_SET_DEFAULT_LOCATION: {
        if (!use.player) {
            AVM_LOG("[RAZEVA][AVMGR]AVMANAGER.ioctrl win location windowid:%d, MINIAV NULL handle.\n", w->id);
            return -1;
        }
        const auto* rect = reinterpret_cast<const int32_t*>(argument);
        if (!rect)
            return -1;
        std::memcpy(w->defaultLocation, rect, sizeof w->defaultLocation);
        AVM_LOG("[RAZEVA][AVMGR]AVMANAGER.setDefaultLocation rect(x:%d, y:%d, w:%d, h:%d)\n", rect[0], rect[1], rect[2], rect[3]);
        TavrixVideoWindowLocation at{rect[0], rect[1], rect[2], rect[3]};
        return windowOpChecked(windowOp(TAVRIX_WIN_SET_LOCATION, &at), "TAVRIX_WIN_SET_LOCATION");
    }
    case AVM_WINCTL_SET_TRANSPARENT:
        w->transparency = low(argument);
        return windowOpChecked(windowOp(TAVRIX_WIN_SET_TRANSPARENT, reinterpret_cast<void*>(argument)),
                               "TAVRIX_WIN_SET_TRANSPARENT");
    case AVM_WINCTL_SET_Z_ORDER:
        return windowOpChecked(windowOp(TAVRIX_WIN_SET_Z_ORDER, reinterpret_cast<void*>(argument)), "TAVRIX_WIN_SET_Z_ORDER");
    case AVM_WINCTL_GET_VISABLE:
        return writeWord(argument, winHas(w, AVMWIN_VISIBLE) ? 1 : 0);
    case AVM_WINCTL_GET_ASPECT_RATIO:
        return writeWord(argument, w->aspectRatio);
    case AVM_WINCTL_GET_LOCATION:
        if (!argument)
            return -1;
        *reinterpret_cast<int32_t**>(argument) = w->location;
        return 0;
    case AVM_WINCTL_GET_TRANSPARENT:
        return writeWord(argument, w->transparency);
    case AVM_WINCTL_GET_INFO: {
        if (!argument)
            return -1;
        AvmWindowInfo info{};
        const int result = windowOpChecked(windowOp(TAVRIX_WIN_GET_INFO, &info), "TAVRIX_WIN_GET_INFO");
        if (result == 0) {
            w->info = info;
            std::memcpy(reinterpret_cast<void*>(argument), &info, sizeof info);
        }
        return result;
    }
    case AVM_WINCTL_SET_2D_CONVERT_3D:
    case AVM_WINCTL_SET_3D_FORMAT:
    case AVM_WINCTL_SET_3D_OPTION: {
        const int op = code == AVM_WINCTL_SET_2D_CONVERT_3D ? 23 : code == AVM_WINCTL_SET_3D_FORMAT ? 24 : 25;
        const int result = tavrix_porting_display_ioctl(w->window, op, reinterpret_cast<void*>(argument));
        if (result != 0 && code == AVM_WINCTL_SET_2D_CONVERT_3D)
            AVM_LOG("TAVRIX_DIS_SET_2D_CONVERT_3D");
        else if (result != 0 && code == AVM_WINCTL_SET_3D_FORMAT)
            AVM_LOG("AVM_WINCTL_SET_3D_FORMAT");
        return result;
    }
    default:
        AVM_LOG("[RAZEVA][AVMGR][AVManager_windowCtl] into default!!!\n");
        return -1;
    }
}

int AVManager_ioctl(int sample, int code, uintptr_t argument)
{
    AVManager* me = AVManager_getHandle();
    if (!me) {
        AVM_LOG("[RAZEVA][AVMGR][AVManager_ioctl] me is null please check!!!\n");
        return -1;
    }
    const int hook = AVManager_playerIoCtl(me, 3, code, argument);
    if (hook != AVM_NOFOUND)
        return hook;
    const int player = AVManager_playerCtrl(sample, code, argument);
    if (player != AVM_NOFOUND) {
        AVM_LOG("[RAZEVA][AVMGR][AVManager_ioctl] ret != AVM_NOFOUND please check!!!\n");
        return player;
    }
    WindowUse use;
    if (!use.acquire(me, sample)) {
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.Aioctl sample = %d, name = %d!\n", sample, code);
        return -1;
    }
    AVMwindow* w = use.window;
    const bool on = argument != 0;
    switch (code) {
    case AVM_IOCTL_VIDEO_SET_LAST_FRAME:
        if (w->wndType == AVM_TYPE_MINIMEDIA)
            return callControl(use, code, argument);
        setFrameFlag(me, AVM_FRAME_LAST_FRAME, on);
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.ioctrl flag_last_frame = %d\n", on ? 1 : 0);
        return 0;
    case AVM_IOCTL_VIDEO_SET_LAST_FRAME_GLOBAL:
        if (w->wndType == AVM_TYPE_MINIMEDIA)
            return callControl(use, code, argument);
        setFrameFlag(me, AVM_FRAME_LAST_FRAME_GLOBLE, on);
        setFrameFlag(me, AVM_FRAME_LAST_FRAME, on);
        return 0;
    case AVM_IOCTL_AUDIO_SET_MUTE: {
        AVM_LOG("[RAZEVA][AVMGR]AVMANAGER.ioctrl 1 set mute: %d(%d:mute, %d:normal)\n", static_cast<int>(argument), 1, 0);
        if (muted(me) == on)
            return -1;
        setFlag(me, AVM_MUTE, on);
        if (!use.control)
            return -1;
        callControl(use, AVM_IOCTL_AUDIO_SET_MUTE, on ? 1 : 0);
        return on ? -1 : volumeCommand(me, use, w->volume);
    }
    case AVM_IOCTL_AUDIO_SET_MODE:
        w->audioMode = low(argument);
        callControl(use, code, argument);
        return -1;
    case AVM_IOCTL_AUDIO_SET_VOLUME:
        w->volume = low(argument);
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.ioctrl set volume:%d\n", w->volume);
        if (muted(me) || !use.control)
            return -1;
        return volumeCommand(me, use, static_cast<int>(argument));
    case AVM_IOCTL_AUDIO_SET_LEVEL:
        if (static_cast<int32_t>(argument) == w->audioLevel)
            return -1;
        w->audioLevel = static_cast<int32_t>(argument);
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.ioctrl set audio level:%d mute:%d, media:%d\n", w->audioLevel, muted(me) ? 1 : 0,
                media(me));
        if (muted(me) || media(me) != 0 || !use.control)
            return -1;
        return volumeCommand(me, use, w->volume);
    case AVM_IOCTL_AUDIO_SET_LEVEL_CTRL:
        winSet(w, AVMWIN_AUDIO_LEVEL_VALID, on);
        return 0;
    case AVM_IOCTL_AUDIO_SET_BALANCE:
        w->balance = low(argument);
        return callControl(use, code, argument);
    case AVM_IOCTL_AUDIO_GET_MODE:
        return writeWord(argument, w->audioMode);
    case AVM_IOCTL_AUDIO_GET_MUTE:
        return writeWord(argument, muted(me) ? 1 : 0);
    case AVM_IOCTL_AUDIO_GET_VOLUME:
    case AVM_IOCTL_AUDIO_GET_VOLUME2:
        return writeWord(argument, w->volume);
    case AVM_IOCTL_AUDIO_GET_LEVEL_CTRL:
        return writeWord(argument, winHas(w, AVMWIN_AUDIO_LEVEL_VALID) ? 1 : 0);
    case AVM_IOCTL_MEDIA_ACTIVE:
        mediaAdd(me, on ? 1 : -1);
        return on ? -1 : 0;
    case AVM_IOCTL_GET_AV_STATUS: {
        if (!argument)
            return -1;
        uint32_t status = 0;
        if (use.control)
            use.control(use.context, code, reinterpret_cast<uintptr_t>(&status));
        if (media(me) > 0)
            status += 4;
        if (winHas(w, AVMWIN_FULL_SCREEN))
            status += 8;
        *reinterpret_cast<uint32_t*>(argument) = status;
        return 0;
    }
    default:
        break;
    }
    if (!use.control) {
        if (const char* line = groupLine(code))
            AVM_LOG("%s", line);
        return -1;
    }
    return callControl(use, code, argument);
}

int AVManager_getAudioValue(AVManager* me, int windowId, int volume)
{
    if (!me)
        return volume;
    const int op = me->operatorCode;
    AVMwindow* w = find(me, windowId);
    if (!w || !winHas(w, AVMWIN_RUNNING) || w->volumeFactor == 0.0f) {
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.getAudioValue default volume %d\n", volume);
        return op == 11 ? truncTo(volume * 100.0) : volume;
    }
    const double d = volume < 0 ? 0.0 : volume > 100 ? 100.0 : volume;
    if ((op == 2 || op == 12 || op == 32 || op == 33 || op == 35 || op == 42) && d == 0)
        return volume;
    const double level = w->audioLevel;
    if (op == 19)
        return level == 0 ? truncTo(d) : truncTo(level * d / 100 + 0.5);
    if (!winHas(w, AVMWIN_AUDIO_LEVEL_VALID))
        return op == 11 ? truncTo(volume * 100.0) : volume;
    auto clampHundred = [](double h) { return h < 0 ? 0.0 : h > 100 ? 100.0 : h; };
    double h;
    int result;
    switch (op) {
    case 2:
        h = clampHundred(d + level / 2.56);
        result = truncTo(d != 0 && h == 0 ? 1 : h);
        break;
    case 25:
    case 26:
    case 33:
    case 35:
        h = clampHundred(d + level);
        result = truncTo(d != 0 && h == 0 ? 1 : h);
        break;
    case 42:
        h = d + level;
        result = truncTo(d != 0 && h == 0 ? 1 : h);
        break;
    case 45:
        result = truncTo(clampHundred(d + level));
        break;
    case 30:
        if (volume == 0) {
            result = 0;
        } else {
            h = volume + (level - 12);
            result = truncTo(h <= 0 ? 1 : h >= 31 ? 31 : h);
        }
        break;
    default: {
        const double t = d * w->volumeFactor + w->audioMiniVol + level * w->levelFactor;
        result = op == 11 ? truncTo(t * 100.0) : truncTo(t + 0.5);
        break;
    }
    }
    AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.getAudioValue op %d volume %d level %d -> %d\n", op, volume, w->audioLevel, result);
    return result;
}

int AVManager_setAudioBalance(AVManager* me, int maxVolume, int stepDb, int levelArea, int levelDb)
{
    AVMwindow* w = me && nextSample(me) >= 2 ? find(me, 1) : nullptr;
    // Operator 11 asks for a player window here, which the main window never is: the request
    // is refused and operator 11 keeps the default mapping.
    const bool suitable = w && w->wndType == AVM_TYPE_DVB && (me->operatorCode != 11 || w->wndType == AVM_TYPE_PLAYER);
    if (!suitable) {
        AVM_LOG("[RAZEVA][AVMGR]  AVMANAGER.setAudioBalance hwnd = 0x%x!\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(w)));
        return -1;
    }
    if (maxVolume * stepDb < levelArea * levelDb || maxVolume <= 0) {
        AVM_LOG("[RAZEVA][AVMGR]  AVMDVB.setAudioBalance error! appMaxVol:%d, stepdb:%d, levelArea:%d, leveldb:%d\n", maxVolume,
                stepDb, levelArea, levelDb);
        return 0;
    }
    const float x = 100.0f / static_cast<float>(maxVolume * stepDb + levelArea * levelDb);
    const float q = 100.0f / static_cast<float>(maxVolume);
    w->audioMiniVol = static_cast<float>(levelArea) * x * static_cast<float>(levelDb) / 2;
    w->levelFactor = static_cast<float>(levelDb) * x;
    w->volumeFactor = static_cast<float>(stepDb) * x / q;
    winSet(w, AVMWIN_AUDIO_LEVEL_VALID, true);
    AVM_LOG("[RAZEVA][AVMGR]  AVMANAGER.setAudioBalance appMaxVol:%d, stepdb:%d, levelArea:%d, leveldb:%d, levelpara:%lf, volumepara:%lf miniVolume:%lf\n",
            maxVolume, stepDb, levelArea, levelDb, static_cast<double>(w->levelFactor), static_cast<double>(w->volumeFactor),
            static_cast<double>(w->audioMiniVol));
    return 1;
}

int AVManager_setAudioBalanceByOperator(AVManager* me)
{
    if (!me)
        return -1;
    if (me->operatorCode == 45) {
        if (AVMwindow* w = find(me, 1))
            winSet(w, AVMWIN_AUDIO_LEVEL_VALID, true);
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.setAudioBalanceByOperator operator %d\n", me->operatorCode);
        return 0;
    }
    for (const Balance& b : kBalances) {
        if (b.op != me->operatorCode)
            continue;
        const int result = AVManager_setAudioBalance(me, b.maxVolume, b.stepDb, b.levelArea, b.levelDb);
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.setAudioBalanceByOperator operator %d\n", me->operatorCode);
        return result;
    }
    return 0;
}

} // extern "C"
