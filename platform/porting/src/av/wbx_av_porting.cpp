// The decoder, audio output and descrambler porting calls of the simulator.
//
// Each decoder family holds its own reference to the A/V player binding from its
// initialisation (or first open) to its exit; closing a decoder keeps the reference. The
// handle arguments are not checked: there is one decoder of each kind.
#include "wbx_av_porting.h"
#include "wbx_descrambler.h"

#include "wbx_avplayer.h"
#include "wbx_logfile.h"
#include "wbx_transport.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

struct Family {
    std::mutex lock;
    bool holds = false;
};

Family g_audio;
Family g_video;
Family g_media;
// Whether the video decoder was started and not stopped since: a stream without a picture
// has no video clear to drop the pushed data left in the demultiplexer, so its audio clear
// does it.
std::atomic<bool> g_videoStarted{false};

int initFamily(Family& f)
{
    std::lock_guard<std::mutex> guard(f.lock);
    if (!f.holds) {
        if (!WbxAvPlayer_acquire())
            return -1;
        f.holds = true;
    }
    return 0;
}

void exitFamily(Family& f)
{
    std::lock_guard<std::mutex> guard(f.lock);
    if (f.holds) {
        f.holds = false;
        WbxAvPlayer_release();
    }
}

// The data of a push record, or false for a record that carries none.
bool recordData(const TavrixDataRecord* record)
{
    return record && record->data && record->length > 0 && record->length <= static_cast<uintptr_t>(INTPTR_MAX);
}

int pushResult(intptr_t result) { return WbxAvPlayer_get() && result >= 0 ? 0 : -1; }
int ioctlResult(intptr_t result) { return WbxAvPlayer_get() && result != 0 ? 0 : -1; }

const char* const kAudioControls[] = {
    nullptr,           // 0
    "Source",          // 1
    nullptr,           // 2 start
    nullptr,           // 3 stop
    nullptr,           // 4 pause
    nullptr,           // 5 resume
    "Clear",           // 6
    "Synchronize",     // 7
    "ChannelMode",     // 8
    "Mute",            // 9
    "PassThrough",     // 10
    "Volume",          // 11
    "GetBufferRate",   // 12
    "SyncOffset",      // 13
    "GetBuffer",       // 14
    "GetBufferCap",    // 15
    "ConfigParams",    // 16
    "GetCurrentPTS",   // 17
    "DeviceOutput",    // 18
    "CodecType",       // 19
    "GetRecvFrameNum", // 20
    "GetBitRate",      // 21
    "GetCodecSupport", // 22
};

const char* const kVideoControls[] = {
    nullptr,           // 0
    "Source",          // 1
    nullptr,           // 2 start
    nullptr,           // 3 stop
    nullptr,           // 4 pause
    nullptr,           // 5 resume
    "Clear",           // 6
    "Synchronize",     // 7
    "GetBufferRate",   // 8
    "PlayIFrame",      // 9
    "StopIFrame",      // 10
    "StreamType",      // 11
    "SyncOffset",      // 12
    "GetBuffer",       // 13
    "GetBufferCap",    // 14
    "ConfigParams",    // 15
    "Rate",            // 16
    "GetCurrentDTS",   // 17
    "GetDecStatus",    // 18
    "DeviceOutput",    // 19
    "CodecType",       // 20
    "GetRecvFrameNum", // 21
    "GetBitRate",      // 22
    "GetCodecSupport", // 23
    "Get3DFormat",     // 24
    "3DFormat",        // 25
    "FrameRate",       // 26
    "GetFrameRate",    // 27
};

struct MediaControl {
    int op;
    const char* name;
};

const MediaControl kMediaControls[] = {
    {0, "GetDuration"},         {1, "GetStatus"},           {2, "GetRate"},
    {3, "GetPosition"},         {4, "GetStartTime"},        {5, "GetEndTime"},
    {6, "GetTransNet"},         {8, "ClearBuffer"},         {9, "GetService"},
    {10, "AdecDeviceOutput"},   {11, "VdecDeviceOutput"},   {12, "GetAudioTracks"},
    {13, "GetCurrAudioTrack"},  {14, "GetType"},            {15, "GetSourceUrl"},
    {16, "GetTstvUrl"},         {102, "TstvUrl"},           {103, "QosFunc"},
    {1000, "AdecChannelMode"},  {1001, "AdecMute"},         {1002, "AdecPassThrough"},
    {1003, "AdecVolume"},       {1004, "AdecCurrAudioTrack"}, {1005, "AdecCodecType"},
    {1800, "VdecCodecType"},    {2000, "PlayIFrame"},       {2001, "StopIFrame"},
    {2002, "KeepLastFrame"},    {3001, "DisSelectDev"},     {3002, "DisEnableDev"},
    {3003, "DisMode"},          {3004, "DisVisable"},       {3005, "DisAspectRatio"},
    {3006, "DisLocation"},      {3007, "DisTransparent"},   {3008, "DisContrast"},
    {3009, "DisHue"},           {3010, "DisBrightness"},    {3011, "DisSaturation"},
    {3012, "DisSharpness"},     {3013, "DisHDRes"},         {3014, "DisIFrameLocation"},
    {4001, "SubtitlePid"},      {4002, "SubtitleGetPES"},   {4003, "SubtitleGetLanguages"},
    {4004, "SubtitleGetCurrLanguage"}, {4005, "SubtitleSwitchLanguage"},
};

// 0 when the binding answered non-zero, -1 when it answered 0 or is not held.
int mediaResult(intptr_t result) { return WbxAvPlayer_get() && result != 0 ? 0 : -1; }

template <size_t N>
const char* controlName(const char* const (&table)[N], int op)
{
    return op >= 0 && static_cast<size_t>(op) < N ? table[op] : nullptr;
}

constexpr int kOpStart = 2, kOpStop = 3, kOpPause = 4, kOpResume = 5;

} // namespace

extern "C" {

const char* WbxAvPorting_audioControlName(int op) { return controlName(kAudioControls, op); }
const char* WbxAvPorting_videoControlName(int op) { return controlName(kVideoControls, op); }

const char* WbxAvPorting_mediaControlName(int op)
{
    for (const MediaControl& c : kMediaControls)
        if (c.op == op)
            return c.name;
    return nullptr;
}

// ---- audio decoder ------------------------------------------------------------------------

int WinPorting_adec_init(void) { return initFamily(g_audio); }
void WinPorting_adec_exit(void) { exitFamily(g_audio); }
int WinPorting_adec_get_num(void) { return static_cast<int>(WbxAvPlayer_audioCount()); }
int WinPorting_adec_get_info(int index, void* out) { return static_cast<int>(WbxAvPlayer_audioInfo(index, out)); }

int WinPorting_adec_open(int)
{
    if (initFamily(g_audio) != 0)
        return 0;
    return static_cast<int>(WbxAvPlayer_audioOpen());
}

int WinPorting_adec_close(int)
{
    if (!WbxAvPlayer_get())
        return -1;
    WbxAvPlayer_audioClose();
    return 0;
}

int WinPorting_adec_push(int, const TavrixDataRecord* record)
{
    if (!recordData(record))
        return -1;
    return pushResult(WbxAvPlayer_audioPush(record->data, static_cast<intptr_t>(record->length)));
}

int WinPorting_adec_ioctl(int, int op, void* argument)
{
    const intptr_t value = reinterpret_cast<intptr_t>(argument);
    switch (op) {
    case kOpStart:
        // The start carries the stream's codec type (from the programme map).
        WbxAvPlayer_audioControl("CodecType", value);
        return ioctlResult(WbxAvPlayer_audioStart());
    case kOpStop:
        return ioctlResult(WbxAvPlayer_audioStop());
    case kOpPause:
        return ioctlResult(WbxAvPlayer_audioPause());
    case kOpResume:
        return ioctlResult(WbxAvPlayer_audioResume());
    default:
        break;
    }
    const char* name = WbxAvPorting_audioControlName(op);
    // A clear of the sound of a stream without a picture (a seek in an audio-only transport
    // stream) drops the pushed data still in the demultiplexer's ring first, or the decoder
    // would go on with the bytes pushed before it. With a picture the video clear does this,
    // and an audio clear alone (another audio track) leaves the picture's data alone.
    if (name && std::strcmp(name, "Clear") == 0 && !g_videoStarted.load())
        WbxTransport_flushPushedDemuxes();
    return name ? ioctlResult(WbxAvPlayer_audioControl(name, value)) : -1;
}

// ---- audio output -------------------------------------------------------------------------

int WinPorting_aout_init(void) { return 0; }
void WinPorting_aout_exit(void) {}
int WinPorting_aout_get_num(void) { return 0; }
int WinPorting_aout_open(int) { return 0; }
int WinPorting_aout_close(int) { return -1; }

// The volume op sets the decoder voice (TV sound); the output has nothing else to set.
int WinPorting_aout_ioctl(int, int op, void* argument)
{
    if (op != TAVRIX_AOUT_SET_VOLUME)
        return -1;
    WbxAvPlayer_setVoiceVolume(static_cast<int>(std::max<intptr_t>(-1, std::min<intptr_t>(
        reinterpret_cast<intptr_t>(argument), 101))));
    return 0;
}

// ---- video decoder ------------------------------------------------------------------------

int WinPorting_vdec_init(void) { return initFamily(g_video); }
void WinPorting_vdec_exit(void) { exitFamily(g_video); }
int WinPorting_vdec_get_num(void) { return static_cast<int>(WbxAvPlayer_videoCount()); }
int WinPorting_vdec_get_info(int index, void* out) { return static_cast<int>(WbxAvPlayer_videoInfo(index, out)); }

int WinPorting_vdec_open(int)
{
    if (initFamily(g_video) != 0)
        return 0;
    return static_cast<int>(WbxAvPlayer_videoOpen());
}

int WinPorting_vdec_close(int)
{
    g_videoStarted = false;
    if (!WbxAvPlayer_get())
        return -1;
    WbxAvPlayer_videoClose();
    return 0;
}

int WinPorting_vdec_push(int, const TavrixDataRecord* record)
{
    if (!recordData(record))
        return -1;
    return pushResult(WbxAvPlayer_videoPush(record->data, static_cast<intptr_t>(record->length)));
}

int WinPorting_vdec_ioctl(int, int op, void* argument)
{
    const intptr_t value = reinterpret_cast<intptr_t>(argument);
    switch (op) {
    case kOpStart:
        // The start carries the stream's codec type (from the programme map): the decoder
        // reads the stream as that codec where its headers agree.
        WbxAvPlayer_videoControl("CodecType", value);
        {
            const int result = ioctlResult(WbxAvPlayer_videoStart());
            if (result == 0)
                g_videoStarted = true;
            return result;
        }
    case kOpStop: {
        g_videoStarted = false;
        const int result = ioctlResult(WbxAvPlayer_videoStop());
        // A stop that asks to blank takes the last picture off the screen.
        if (result == 0 && value == TAVRIX_VDEC_BLANK)
            WbxAvPlayer_videoControl("Clear", 1);
        return result;
    }
    case kOpPause:
        return ioctlResult(WbxAvPlayer_videoPause());
    case kOpResume:
        return ioctlResult(WbxAvPlayer_videoResume());
    default:
        break;
    }
    const char* name = WbxAvPorting_videoControlName(op);
    // A clear (a seek, a new stream) drops first what pushed data still waits in the
    // demultiplexer's ring, then what the decoder holds.
    if (name && std::strcmp(name, "Clear") == 0)
        WbxTransport_flushPushedDemuxes();
    return name ? ioctlResult(WbxAvPlayer_videoControl(name, value)) : -1;
}

// ---- media player -------------------------------------------------------------------------

int WinPorting_media_init(void) { return 0; }

int WinPorting_media_open(intptr_t argument, intptr_t)
{
    {
        std::lock_guard<std::mutex> guard(g_media.lock);
        if (!g_media.holds) {
            if (!WbxAvPlayer_acquire())
                return 0;
            g_media.holds = true;
        }
    }
    return static_cast<int>(WbxAvPlayer_mediaOpen(argument));
}

int WinPorting_media_close(void)
{
    std::lock_guard<std::mutex> guard(g_media.lock);
    if (!g_media.holds || !WbxAvPlayer_get())
        return -1;
    WbxAvPlayer_mediaClose();
    g_media.holds = false;
    WbxAvPlayer_release();
    return 0;
}

int WinPorting_media_play(int, intptr_t value) { return mediaResult(WbxAvPlayer_mediaPlay(value)); }
int WinPorting_media_stop(void) { return mediaResult(WbxAvPlayer_mediaStop()); }
int WinPorting_media_pause(void) { return mediaResult(WbxAvPlayer_mediaPause()); }
int WinPorting_media_resume(void) { return mediaResult(WbxAvPlayer_mediaResume()); }
int WinPorting_media_slow(int, intptr_t value) { return mediaResult(WbxAvPlayer_mediaSlow(value)); }
int WinPorting_media_forward(int, intptr_t value) { return mediaResult(WbxAvPlayer_mediaForward(value)); }
int WinPorting_media_rewind(int, intptr_t value) { return mediaResult(WbxAvPlayer_mediaRewind(value)); }
int WinPorting_media_seek(int, intptr_t value) { return mediaResult(WbxAvPlayer_mediaSeek(value)); }

int WinPorting_media_ioctl(int, int op, void* record)
{
    if (op == WBX_MEDIA_OP_PUSH) {
        const auto* push = static_cast<const TavrixDataRecord*>(record);
        if (!recordData(push))
            return -1;
        return mediaResult(WbxAvPlayer_mediaPush(push->data, static_cast<intptr_t>(push->length)));
    }
    const char* name = WbxAvPorting_mediaControlName(op);
    return name ? mediaResult(WbxAvPlayer_mediaControl(name, record)) : -1;
}

int WinPorting_media_query(intptr_t a, intptr_t b)
{
    if (!WbxAvPlayer_get())
        return -1;
    return WbxAvPlayer_mediaQuery(a, b) == 0 ? -1 : 0;
}

int WinPorting_media_query0(void)
{
    if (!WbxAvPlayer_get())
        return -1;
    return WbxAvPlayer_mediaQuery0() == 0 ? -1 : 0;
}

// ---- descrambler --------------------------------------------------------------------------

int WinPorting_descrambler_init(void) { return WbxDescrambler_init(); }
void WinPorting_descrambler_exit(void) { WbxDescrambler_exit(); }
int WinPorting_descrambler_allocate(int kind) { return WbxDescrambler_allocate(kind); }
int WinPorting_descrambler_free(int descrambler) { return WbxDescrambler_free(descrambler); }
int WinPorting_descrambler_set_pid(int descrambler, int pid) { return WbxDescrambler_setPid(descrambler, pid); }
int WinPorting_descrambler_set_key0(int descrambler, const uint8_t* controlWord, int length)
{
    return WbxDescrambler_setKey0(descrambler, controlWord, length);
}
int WinPorting_descrambler_set_key1(int descrambler, const uint8_t* controlWord, int length)
{
    return WbxDescrambler_setKey1(descrambler, controlWord, length);
}

void WbxAvPorting_install(void)
{
    TAVRIX_PORTING_SET(adec_init, WinPorting_adec_init);
    TAVRIX_PORTING_SET(adec_exit, WinPorting_adec_exit);
    TAVRIX_PORTING_SET(adec_get_num, WinPorting_adec_get_num);
    TAVRIX_PORTING_SET(adec_get_info, WinPorting_adec_get_info);
    TAVRIX_PORTING_SET(adec_open, WinPorting_adec_open);
    TAVRIX_PORTING_SET(adec_close, WinPorting_adec_close);
    TAVRIX_PORTING_SET(adec_ioctl, WinPorting_adec_ioctl);
    TAVRIX_PORTING_SET(adec_push, WinPorting_adec_push);
    TAVRIX_PORTING_SET(aout_init, WinPorting_aout_init);
    TAVRIX_PORTING_SET(aout_exit, WinPorting_aout_exit);
    TAVRIX_PORTING_SET(aout_get_num, WinPorting_aout_get_num);
    TAVRIX_PORTING_SET(aout_open, WinPorting_aout_open);
    TAVRIX_PORTING_SET(aout_close, WinPorting_aout_close);
    TAVRIX_PORTING_SET(aout_ioctl, WinPorting_aout_ioctl);
    TAVRIX_PORTING_SET(vdec_init, WinPorting_vdec_init);
    TAVRIX_PORTING_SET(vdec_exit, WinPorting_vdec_exit);
    TAVRIX_PORTING_SET(vdec_get_num, WinPorting_vdec_get_num);
    TAVRIX_PORTING_SET(vdec_open, WinPorting_vdec_open);
    TAVRIX_PORTING_SET(vdec_close, WinPorting_vdec_close);
    TAVRIX_PORTING_SET(vdec_ioctl, WinPorting_vdec_ioctl);
    TAVRIX_PORTING_SET(vdec_push, WinPorting_vdec_push);
    TAVRIX_PORTING_SET(descrambler_init, WinPorting_descrambler_init);
    TAVRIX_PORTING_SET(descrambler_exit, WinPorting_descrambler_exit);
    TAVRIX_PORTING_SET(descrambler_allocate, WinPorting_descrambler_allocate);
    TAVRIX_PORTING_SET(descrambler_free, WinPorting_descrambler_free);
    TAVRIX_PORTING_SET(descrambler_set_pid, WinPorting_descrambler_set_pid);
    TAVRIX_PORTING_SET(descrambler_set_key0, WinPorting_descrambler_set_key0);
    TAVRIX_PORTING_SET(descrambler_set_key1, WinPorting_descrambler_set_key1);
}

} // extern "C"
