// The DVB player's command entry: each AV manager command code turns into at most a few
// porting calls on the player's devices and into changes of its flags or of the frame flags
// it shares with the manager.
//
// Threads: called by the manager's controls without the manager's lock, and by the player's
// own service operations under it. Codes that write through the caller's out pointer check
// it first: a null pointer answers -1 and nothing is written.
#include "avmgr_dvb.h"

#include "avmgr_dvb_internal.h"
#include "avmgr_log.h"
#include "tavrix_porting.h"

#include <cstdint>

using namespace avm;

namespace {

// Porting operations of the decoders, the audio output and the demux.
enum VdecOp {
    // Numbers hold for one device only: 8 is the buffer rate here but the channel mode in AdecOp,
    // where the buffer rate is 12. The wrappers take a plain int, so the compiler will not notice
    // a number from the wrong enum.
    kVdecPause = 4, kVdecResume = 5, kVdecClear = 6, kVdecSync = 7, kVdecBufferRate = 8,
    kVdecPlayIFrame = 9, kVdecStopIFrame = 10, kVdecStreamType = 11, kVdecBuffer = 13,
    // Number 15 is taken: avmgr_dvb.cpp uses it to hand over the video parameters of an IP
    // service.
    kVdecBufferCap = 14, kVdecRate = 16, kVdecDts = 17, kVdecCodecType = 20, kVdecRecvFrames = 21,
    kVdecBitRate = 22, kVdecCodecSupport = 23, kVdecGet3D = 24, kVdecSet3D = 25, kVdecFrameRate = 26,
};
enum AdecOp {
    kAdecPause = 4, kAdecResume = 5, kAdecClear = 6, kAdecSync = 7, kAdecChannelMode = 8, kAdecMute = 9,
    kAdecPassThrough = 10, kAdecVolume = 11, kAdecBufferRate = 12, kAdecSyncOffset = 13, kAdecBuffer = 14,
    // Number 16 is taken by the audio parameters in avmgr_dvb.cpp.
    kAdecBufferCap = 15, kAdecPts = 17, kAdecCodecType = 19, kAdecRecvFrames = 20, kAdecBitRate = 21,
    kAdecCodecSupport = 22,
};
enum AoutOp { kAoutDevice = 1, kAoutVolume = 2, kAoutBalance = 3, kAoutSpdif = 5 };
// Operation 2, which sets the stream type, is defined in avmgr_dvb.cpp, where the service
// operations use it.
enum DemuxOp { kDemuxFetchMode = 3, kDemuxTimebase = 4 };

// Codes and names are paired instead of using the code as an index, because the numbering has
// holes: 70, 81 and 84 have no row.
struct CodeName {
    int code;
    const char* name;
};

// Every named command code, for the logs that name the code.
constexpr CodeName kNames[] = {
    {1, "AVM_IOCTL_VIDEO_DEC_STOP"}, {2, "AVM_IOCTL_VIDEO_DEC_START"}, {3, "AVM_IOCTL_VIDEO_DEC_PAUSE"},
    {4, "AVM_IOCTL_VIDEO_DEC_RESUME"}, {5, "AVM_IOCTL_VIDEO_DEC_CLEAR"}, {6, "AVM_IOCTL_VIDEO_ENABLE"},
    {7, "AVM_IOCTL_VIDEO_DEC_SYNCHRONIZE_ENABLE"}, {8, "AVM_IOCTL_VIDEO_PUSH_STREAM"},
    {9, "AVM_IOCTL_VIDEO_PLAY_I_FRAME"}, {10, "AVM_IOCTL_VIDEO_STOP_I_FRAME"},
    {11, "AVM_IOCTL_VIDEO_SET_STREAM_TYPE"}, {12, "AVM_IOCTL_VIDEO_SET_RATE"},
    {13, "AVM_IOCTL_VIDEO_SET_LAST_FRAME"}, {14, "AVM_IOCTL_VIDEO_SET_LAST_FRAME_GLOBAL"},
    {15, "AVM_IOCTL_VIDEO_SET_CODEC_TYPE"}, {16, "AVM_IOCTL_VIDEO_GET_CURRENT_DTS"},
    {17, "AVM_IOCTL_VIDEO_GET_SYNCHRONIZE"}, {18, "AVM_IOCTL_VIDEO_GET_BUFFER"},
    {19, "AVM_IOCTL_VIDEO_GET_BUFFER_CAP"}, {20, "AVM_IOCTL_VIDEO_GET_BUFFER_RATE"},
    {21, "AVM_IOCTL_VIDEO_GET_STATUS"}, {22, "AVM_IOCTL_VIDEO_GET_RUNNING"},
    {23, "AVM_IOCTL_VIDEO_GET_LAST_FRAME"}, {24, "AVM_IOCTL_VIDEO_GET_LAST_FRAME_GLOBAL"},
    {25, "AVM_IOCTL_VIDEO_GET_CODEC_TYPE"}, {26, "AVM_IOCTL_VIDEO_GET_RECV_FRAME_NUM"},
    {27, "AVM_IOCTL_VIDEO_GET_BIT_RATE"}, {28, "AVM_IOCTL_VIDEO_CHECK_CODEC_SUPPORT"},
    {29, "AVM_IOCTL_AUDIO_DEC_STOP"}, {30, "AVM_IOCTL_AUDIO_DEC_START"}, {31, "AVM_IOCTL_AUDIO_DEC_PAUSE"},
    {32, "AVM_IOCTL_AUDIO_DEC_RESUME"}, {33, "AVM_IOCTL_AUDIO_DEC_CLEAR"},
    {34, "AVM_IOCTL_AUDIO_DEC_SYNCHRONIZE_ENABLE"}, {35, "AVM_IOCTL_AUDIO_PASS_THROUGH_ENABLE"},
    {36, "AVM_IOCTL_AUDIO_STOP"}, {37, "AVM_IOCTL_AUDIO_START"}, {38, "AVM_IOCTL_AUDIO_ENABLE"},
    {39, "AVM_IOCTL_AUDIO_PUSH_STREAM"}, {40, "AVM_IOCTL_AUDIO_SET_SYNC_OFFSET"},
    {41, "AVM_IOCTL_AUDIO_SET_OUTPUT_DEVICE"}, {42, "AVM_IOCTL_AUDIO_SET_MUTE"},
    {43, "AVM_IOCTL_AUDIO_SET_MODE"}, {44, "AVM_IOCTL_AUDIO_SET_VOLUME"}, {45, "AVM_IOCTL_AUDIO_SET_LEVEL"},
    {46, "AVM_IOCTL_AUDIO_SET_LEVEL_CTRL"}, {47, "AVM_IOCTL_AUDIO_SET_BALANCE"},
    {48, "AVM_IOCTL_AUDIO_SET_CODEC_TYPE"}, {49, "AVM_IOCTL_AUDIO_SET_EQUALIZER"},
    {50, "AVM_IOCTL_AUDIO_GET_PASS_THROUGH"}, {51, "AVM_IOCTL_AUDIO_GET_BUFFER"},
    {52, "AVM_IOCTL_AUDIO_GET_BUFFER_CAP"}, {53, "AVM_IOCTL_AUDIO_GET_BUFFER_RATE"},
    {54, "AVM_IOCTL_AUDIO_GET_PTS"}, {55, "AVM_IOCTL_AUDIO_GET_RUNNING"}, {56, "AVM_IOCTL_AUDIO_GET_MODE"},
    {57, "AVM_IOCTL_AUDIO_GET_MUTE"}, {58, "AVM_IOCTL_AUDIO_GET_VOLUME"}, {59, "AVM_IOCTL_AUDIO_GET_VOLUME2"},
    {60, "AVM_IOCTL_AUDIO_GET_LEVEL"}, {61, "AVM_IOCTL_AUDIO_GET_CODEC_TYPE"},
    {62, "AVM_IOCTL_AUDIO_GET_RECV_FRAME_NUM"}, {63, "AVM_IOCTL_AUDIO_GET_BIT_RATE"},
    {64, "AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT"}, {65, "AVM_IOCTL_AUDIO_GET_LEVEL_CTRL"},
    {66, "AVM_IOCTL_AUDIO_SET_SRS"}, {67, "AVM_IOCTL_AUDIO_SET_AUTOADJUSTVOLUME"},
    {68, "AVM_IOCTL_AUDIO_SET_SUBWOOF"}, {69, "AVM_IOCTL_AUDIO_SET_SUBWOOFVOLUME"},
    {71, "AVM_IOCTL_AUDIO_SET_SPDIFOUTPUT"}, {72, "AVM_IOCTL_DEMUX_SET_FETCH_MODE"},
    {73, "AVM_IOCTL_DEMUX_STC_SET_TIMEBASE"}, {74, "AVM_IOCTL_DEMUX_PUSH_STREAM"},
    {75, "AVM_IOCTL_AV_RESTART_DECODER"}, {76, "AVM_MEDIAPLAYER_PLAY"}, {77, "AVM_IOCTL_PLAYER_STOP"},
    {78, "AVM_IOCTL_PLAYER_PAUSE"}, {79, "AVM_IOCTL_PLAYER_RESUME"}, {80, "AVM_IOCTL_PLAYER_FORWARD"},
    {82, "AVM_IOCTL_PLAYER_REWIND"}, {83, "AVM_IOCTL_PLAYER_SEEK"}, {86, "AVM_IOCTL_PLAYER_PUSH_STREAM"},
    {87, "AVM_IOCTL_PLAYER_CLEAR_BUFFER"}, {90, "AVM_IOCTL_PLAYER_SUBTITLE_GET_LANGUAGES"},
    {91, "AVM_IOCTL_PLAYER_SUBTITLE_GET_CURR_LANG"}, {92, "AVM_IOCTL_PLAYER_SUBTITLE_SWITCH_LANG"},
    {93, "AVM_IOCTL_PLAYER_GET_DURATION"}, {94, "AVM_IOCTL_PLAYER_GET_STATUS"},
    {97, "AVM_IOCTL_PLAYER_GET_BUFFERPERCENT"}, {98, "AVM_IOCTL_PLAYER_GET_TYPE"},
    {99, "AVM_IOCTL_PLAYER_GET_RATE"}, {100, "AVM_IOCTL_PLAYER_GET_POSITION"},
    {101, "AVM_IOCTL_PLAYER_GET_STARTTIME"}, {102, "AVM_IOCTL_PLAYER_GET_ENDTIIME"},
    {103, "AVM_IOCTL_PLAYER_GET_TRANS_NET"}, {105, "AVM_IOCTL_PLAYER_GET_AUDIO_TRACKS"},
    {106, "AVM_IOCTL_PLAYER_GET_CURR_AUDIO_TRACK"}, {123, "AVM_IOCTL_PLAYER_GET_SOURCE"},
    {130, "AVM_IOCTL_PLAYER_GET_TSTV_URL"}, {131, "AVM_IOCTL_PLAYER_SET_CURR_AUDIO_TRACK"},
    {133, "AVM_IOCTL_PLAYER_SET_TSTV_URL"}, {134, "AVM_IOCTL_PLAYER_SET_QOS_FUNC"},
    {135, "AVM_IOCTL_MEDIA_ACTIVE"}, {136, "AVM_IOCTL_GET_USER_DATA"}, {137, "AVM_IOCTL_GET_CHANNEL_STATUS"},
    {138, "AVM_IOCTL_GET_AV_STATUS"}, {139, "AVM_IOCTL_GET_DVB_MODE"}, {140, "AVM_IOCTL_GET_AUDIO_PID"},
    {141, "AVM_IOCTL_GET_VIDEO_PID"}, {142, "AVM_IOCTL_GET_PCR_PID"}, {143, "AVM_IOCTL_VIDEO_SET_FRAMERATE"},
    {144, "AVM_IOCTL_VIDEO_SET_3D_FORMAT"}, {145, "AVM_IOCTL_VIDEO_GET_3D_FORMAT"},
};

// Logs the code's error line when a porting call answered -1; passes the result on.
int checked(int code, int result)
{
    // Only -1 counts as an error here; other nonzero results pass without a log line. For code 5
    // the line reads "AVM_IOCTL_VIDEO_DEC_CLEAR error", and a code without a row gets the general
    // "AVM_IOCTL".
    if (result == -1) {
        const char* name = AVM_ioctlName(code);
        AVM_LOG("[RAZEVA][AVPLAY][AVMDVB_ioctrl]%s error\n", name ? name : "AVM_IOCTL");
    }
    return result;
}

// The out pointer of a read code, or null (then the code answers -1 and writes nothing).
uint32_t* out(uintptr_t argument) { return reinterpret_cast<uint32_t*>(argument); }

// Answers from the player's own bit; the porting layer is not asked.
bool running(const AVMDVB* me, bool video) { return has(me, video ? AVMDVB_VDEC_RUNNING : AVMDVB_ADEC_RUNNING); }

// The four wrappers pass the argument on as the porting call's pointer. Depending on the operation
// it is a plain number or an address, and nothing here tells the two apart.
int vdec(AVMDVB* me, int op, uintptr_t argument) { return tavrix_porting_vdec_ioctl(me->vdec, op, reinterpret_cast<void*>(argument)); }
int adec(AVMDVB* me, int op, uintptr_t argument) { return tavrix_porting_adec_ioctl(me->adec, op, reinterpret_cast<void*>(argument)); }
int aout(AVMDVB* me, int op, uintptr_t argument) { return tavrix_porting_aout_ioctl(me->aout, op, reinterpret_cast<void*>(argument)); }
int demux(AVMDVB* me, int op, uintptr_t argument) { return tavrix_porting_demux_ioctl(me->demux, op, reinterpret_cast<void*>(argument)); }

// A decoder operation that reads into a local word and copies it out.
int readInto(AVMDVB* me, bool video, int op, uintptr_t argument)
{
    uint32_t* dst = out(argument);
    // Tested before the decoder is asked, so a null pointer costs no porting call.
    if (!dst)
        return -1;
    // Starts at 0 so that a read that fails without writing gives the caller 0 and not a random
    // word. The copy is made whatever the result, so the result has to be checked to tell a real 0
    // from a failed read.
    uint32_t value = 0;
    const int result = video ? vdec(me, op, reinterpret_cast<uintptr_t>(&value)) : adec(me, op, reinterpret_cast<uintptr_t>(&value));
    *dst = value;
    return result;
}

// Writes a state value through the out pointer: `answer`, or -1 for a null pointer.
int writeOut(uintptr_t argument, uint32_t value, int answer)
{
    // Serves the codes that answer from the player's own state, so a device is not needed for
    // them.
    uint32_t* dst = out(argument);
    if (!dst)
        return -1;
    *dst = value;
    return answer;
}

// Argument 0 stops and disables, 1 only disables, 2 enables and starts, 3 only enables. After 1 a
// running picture goes on and just later starts in DVB mode are refused. Other values change
// nothing, and the answer is 0 in every case.
int videoEnable(AVMDVB* me, uintptr_t argument)
{
    switch (argument) {
    case 0:
        // The PIDs are left as they are, unlike in a close, because argument 2 needs them to bring
        // the same service back.
        if (running(me, true))
            stopVideoDecoder(me);
        // 0xFFFF is no real type, so it is replaced by the resting value 2 before a later enable
        // can start the decoder with it.
        if (me->videoType == 0xFFFF)
            me->videoType = 2;
        if (has(me, AVMDVB_VCHANNEL_STARTED)) {
            tavrix_porting_demux_channel_stop(me->demux, me->videoChannel);
            clear(me, AVMDVB_VCHANNEL_STARTED);
        }
        // PCR goes with the picture: this command switches both, and audioEnable leaves PCR alone.
        if (has(me, AVMDVB_PCHANNEL_STARTED)) {
            tavrix_porting_demux_channel_stop(me->demux, me->pcrChannel);
            clear(me, AVMDVB_PCHANNEL_STARTED);
        }
        // Without this a later AVMDvb_av_start in DVB mode would bring the picture back.
        clear(me, AVMDVB_VIDEO_ENABLED | AVMDVB_PCR_ENABLED);
        break;
    case 1:
        clear(me, AVMDVB_VIDEO_ENABLED | AVMDVB_PCR_ENABLED);
        break;
    case 2:
        set(me, AVMDVB_VIDEO_ENABLED | AVMDVB_PCR_ENABLED);
        // The enable bits are already up at this point. They have to be, since AVMDvb_av_start
        // tests them and would otherwise only note the type.
        tavrix_porting_demux_channel_set_pid(me->demux, me->videoChannel, me->videoPid);
        tavrix_porting_demux_channel_set_pid(me->demux, me->pcrChannel, me->pcrPid);
        // The stored type is the one of the service, also when that service was opened while video
        // was disabled, because AVMDvb_av_start records it then. A decoder already running with it
        // is not started again.
        AVMDvb_av_start(me, static_cast<int>(me->videoType), 0, 1);
        AVMDvb_av_start(me, 0, 0, 2);
        break;
    case 3:
        set(me, AVMDVB_VIDEO_ENABLED | AVMDVB_PCR_ENABLED);
        break;
    default:
        break;
    }
    AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.ioctrl video enable: %d; pcr enable:%d\n", has(me, AVMDVB_VIDEO_ENABLED) ? 1 : 0,
            has(me, AVMDVB_PCR_ENABLED) ? 1 : 0);
    return 0;
}

// Takes the same four arguments as videoEnable, for the audio path alone.
int audioEnable(AVMDVB* me, uintptr_t argument)
{
    switch (argument) {
    case 0:
        if (running(me, false))
            stopAudioDecoder(me);
        // AVM_IOCTL_AUDIO_START passes 0xFFFF as the type. Kept as it is, a later enable would
        // start porting type 0; with 2 it starts porting type 3.
        if (me->audioType == 0xFFFF)
            me->audioType = 2;
        if (has(me, AVMDVB_ACHANNEL_STARTED)) {
            tavrix_porting_demux_channel_stop(me->demux, me->audioChannel);
            clear(me, AVMDVB_ACHANNEL_STARTED);
        }
        clear(me, AVMDVB_AUDIO_ENABLED);
        break;
    case 1:
        clear(me, AVMDVB_AUDIO_ENABLED);
        break;
    case 2:
        set(me, AVMDVB_AUDIO_ENABLED);
        // The channel gets the PID remembered from before the disable; then the start opens the
        // channel and the decoder.
        tavrix_porting_demux_channel_set_pid(me->demux, me->audioChannel, me->audioPid);
        AVMDvb_av_start(me, static_cast<int>(me->audioType), 0, 0);
        break;
    case 3:
        set(me, AVMDVB_AUDIO_ENABLED);
        break;
    default:
        break;
    }
    AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.ioctrl audio enable: %d   arg: %d\n", has(me, AVMDVB_AUDIO_ENABLED) ? 1 : 0,
            static_cast<int>(argument));
    return 0;
}

int restartDecoders(AVMDVB* me)
{
    AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.ioctrl AVM_IOCTL_AV_RESTART_DECODER start time = %d\n", nowMs());
    // Only the decoders are restarted: channels, PIDs and stored types stay, so the data keeps
    // coming and the same codecs are used again.
    if (running(me, false))
        stopAudioDecoder(me);
    // Follows the last-frame rule, so a pending request to keep the picture is used up by this
    // restart.
    if (running(me, true))
        stopVideoDecoder(me);
    // Both decoders are started, also one that did not run before. The audio start's result is
    // dropped, and the caller gets the video start's.
    tavrix_porting_adec_ioctl(me->adec, TAVRIX_ADEC_START, word(AVMDVB_portingAudioType(me->audioType)));
    set(me, AVMDVB_ADEC_RUNNING);
    const int result = tavrix_porting_vdec_ioctl(me->vdec, TAVRIX_VDEC_START, word(AVMDVB_portingVideoType(me->videoType)));
    set(me, AVMDVB_VDEC_RUNNING);
    AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.ioctrl AVM_IOCTL_AV_RESTART_DECODER end time = %d\n", nowMs());
    return result;
}

} // namespace

extern "C" {

const char* AVM_ioctlName(int code)
{
    // Searches the rows in order; the first match wins, so a code should have one row only. The
    // text is static and the caller must not free it.
    for (const CodeName& row : kNames)
        if (row.code == code)
            return row.name;
    // Null for a code without a row: callers need their own text, as checked has.
    return nullptr;
}

// The argument's meaning depends on the code: a number, an on/off value or an address. Codes that
// need a running decoder answer -1 without a porting call when it is stopped, and this -1 is not
// logged, unlike one from the device.
int AVMDVB_ioctrl(AVMDVB* me, int code, uintptr_t argument)
{
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    const bool on = argument != 0;
    switch (code) {
    // ---- video ----
    case AVM_IOCTL_VIDEO_DEC_STOP:
        // The argument becomes the last-frame flag first, because stopVideoDecoder takes its
        // decision from there. With argument 1 and the global flag down, the picture is kept and
        // the flag is down again afterwards. If no decoder runs, the flag stays for the next stop.
        setFrame(me, AVM_FRAME_LAST_FRAME, on);
        AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.ioctrl stop vdec flag_last_frame flag:%d\n", on ? 1 : 0);
        return running(me, true) ? checked(code, stopVideoDecoder(me)) : -1;
    case AVM_IOCTL_VIDEO_DEC_START:
        // A start with the type already running is refused, so the picture is not interrupted.
        // With another type the decoder gets a new start.
        if (running(me, true) && argument == me->videoType)
            return -1;
        me->videoType = static_cast<uint32_t>(argument);
        set(me, AVMDVB_VDEC_RUNNING);
        // The running bit is raised before the call and stays up even if the start answers -1.
        return checked(code, tavrix_porting_vdec_ioctl(me->vdec, TAVRIX_VDEC_START, word(AVMDVB_portingVideoType(me->videoType))));
    case AVM_IOCTL_VIDEO_DEC_PAUSE:
        return running(me, true) ? checked(code, vdec(me, kVdecPause, argument)) : -1;
    case AVM_IOCTL_VIDEO_DEC_RESUME:
        return running(me, true) ? checked(code, vdec(me, kVdecResume, argument)) : -1;
    case AVM_IOCTL_VIDEO_DEC_CLEAR:
        // Not tied to a running decoder on purpose: the closes send this code exactly when video
        // was not running, to remove a picture left on the screen.
        return checked(code, vdec(me, kVdecClear, argument));
    case AVM_IOCTL_VIDEO_ENABLE:
        return videoEnable(me, argument);
    case AVM_IOCTL_VIDEO_DEC_SYNCHRONIZE_ENABLE:
        // The bit is what AVM_IOCTL_VIDEO_GET_SYNCHRONIZE reports. It follows the request, also
        // when the decoder then answers -1.
        setTo(me, AVMDVB_VIDEO_SYNC, on);
        return checked(code, vdec(me, kVdecSync, on ? 1 : 0));
    case AVM_IOCTL_VIDEO_PUSH_STREAM:
        // Pushes come without the lock, so both bits are tested here at each push: a decoder
        // stopped by a partial close refuses data while the service is still working.
        if (!running(me, true) || !has(me, AVMDVB_WORKING))
            return -1;
        // The address is that of the record given to AVMDVB_playIpService, read here as a
        // TavrixDataRecord, so the two layouts have to agree. The result is not logged here;
        // AVMDVB_playIpService does that.
        return tavrix_porting_vdec_push(me->vdec, reinterpret_cast<const TavrixDataRecord*>(argument));
    case AVM_IOCTL_VIDEO_PLAY_I_FRAME:
        set(me, AVMDVB_IFRAME_PLAYING);
        return checked(code, vdec(me, kVdecPlayIFrame, argument));
    case AVM_IOCTL_VIDEO_STOP_I_FRAME:
        // A stop has to follow a play. Without one the call breaks and answers -1, and the decoder
        // is not touched.
        if (!has(me, AVMDVB_IFRAME_PLAYING)) {
            AVM_LOG("[RAZEVA][AVPLAY]AVMDVB.ioctrl AVM_IOCTL_VIDEO_STOP_I_FRAME error! IFRAM playing = %d\n", 0);
            AVM_BREAK();
            return -1;
        }
        clear(me, AVMDVB_IFRAME_PLAYING);
        return checked(code, vdec(me, kVdecStopIFrame, argument));
    case AVM_IOCTL_VIDEO_SET_STREAM_TYPE:
        if (!running(me, true))
            return -1;
        me->videoType = static_cast<uint32_t>(argument);
        // The decoder gets the mapped number while the field keeps the manager's: type 7 is stored
        // as 7 and sent as 8.
        return checked(code, vdec(me, kVdecStreamType, static_cast<uintptr_t>(AVMDVB_portingVideoType(me->videoType))));
    case AVM_IOCTL_VIDEO_SET_RATE:
        return running(me, true) ? checked(code, vdec(me, kVdecRate, argument)) : -1;
    case AVM_IOCTL_VIDEO_SET_LAST_FRAME:
        // Nothing happens on the screen now; the flag takes effect at the next video stop or
        // close.
        setFrame(me, AVM_FRAME_LAST_FRAME, on);
        return 0;
    case AVM_IOCTL_VIDEO_SET_LAST_FRAME_GLOBAL:
        setFrame(me, AVM_FRAME_LAST_FRAME_GLOBLE, on);
        // Copies the global flag into the one-time flag at once, so the next stop already follows
        // it. Argument 1 leaves both up, and each stop then keeps the picture; argument 0 takes
        // both down.
        takeLastFrame(me);
        return 0;
    case AVM_IOCTL_VIDEO_SET_CODEC_TYPE:
        if (argument == me->videoType)
            return -1;
        me->videoType = static_cast<uint32_t>(argument);
        return checked(code, vdec(me, kVdecCodecType, argument));
    case AVM_IOCTL_VIDEO_GET_CURRENT_DTS:
        return checked(code, vdec(me, kVdecDts, argument));
    case AVM_IOCTL_VIDEO_GET_SYNCHRONIZE:
        return writeOut(argument, has(me, AVMDVB_VIDEO_SYNC) ? 1 : 0, 0);
    case AVM_IOCTL_VIDEO_GET_BUFFER:
        return checked(code, vdec(me, kVdecBuffer, argument));
    case AVM_IOCTL_VIDEO_GET_BUFFER_CAP:
        return checked(code, vdec(me, kVdecBufferCap, argument));
    case AVM_IOCTL_VIDEO_GET_BUFFER_RATE:
        // A null pointer makes readInto answer -1, which is logged like a device error.
        return checked(code, readInto(me, true, kVdecBufferRate, argument));
    case AVM_IOCTL_VIDEO_GET_STATUS:
        if (writeOut(argument, running(me, true) ? 2 : 0, 0) != 0)
            return -1;
        AVM_LOG("[RAZEVA][AVPLAY][AVMDVB_ioctrl]AVM_IOCTL_VIDEO_GET_STATUS  error\n");
        return -1;
    case AVM_IOCTL_VIDEO_GET_RUNNING:
        writeOut(argument, running(me, true) ? 1 : 0, 0);
        return -1;
    case AVM_IOCTL_VIDEO_GET_LAST_FRAME:
        return writeOut(argument, lastFrame(me) ? 1 : 0, 0);
    case AVM_IOCTL_VIDEO_GET_LAST_FRAME_GLOBAL:
        return writeOut(argument, lastFrameGloble(me) ? 1 : 0, 0);
    case AVM_IOCTL_VIDEO_GET_CODEC_TYPE:
        // The manager's number, not the porting one. After a close it reads 2, because stopPaths
        // puts the type back.
        return writeOut(argument, me->videoType, 0);
    case AVM_IOCTL_VIDEO_GET_RECV_FRAME_NUM:
        return checked(code, readInto(me, true, kVdecRecvFrames, argument));
    case AVM_IOCTL_VIDEO_GET_BIT_RATE:
        return checked(code, readInto(me, true, kVdecBitRate, argument));
    case AVM_IOCTL_VIDEO_CHECK_CODEC_SUPPORT:
        return checked(code, vdec(me, kVdecCodecSupport, argument));

    // ---- audio ----
    case AVM_IOCTL_AUDIO_DEC_STOP:
        // Audio has no counterpart to the last-frame flag, so the argument is not used.
        return running(me, false) ? checked(code, stopAudioDecoder(me)) : -1;
    case AVM_IOCTL_AUDIO_DEC_START:
        // Same rule as for video: starting the type that already runs answers -1 and leaves the
        // sound alone.
        if (running(me, false) && argument == me->audioType)
            return -1;
        me->audioType = static_cast<uint32_t>(argument);
        set(me, AVMDVB_ADEC_RUNNING);
        return checked(code, tavrix_porting_adec_ioctl(me->adec, TAVRIX_ADEC_START, word(AVMDVB_portingAudioType(me->audioType))));
    case AVM_IOCTL_AUDIO_DEC_PAUSE:
        return running(me, false) ? checked(code, adec(me, kAdecPause, argument)) : -1;
    case AVM_IOCTL_AUDIO_DEC_RESUME:
        return running(me, false) ? checked(code, adec(me, kAdecResume, argument)) : -1;
    case AVM_IOCTL_AUDIO_DEC_CLEAR:
        return running(me, false) ? checked(code, adec(me, kAdecClear, argument)) : -1;
    case AVM_IOCTL_AUDIO_DEC_SYNCHRONIZE_ENABLE:
        setTo(me, AVMDVB_AUDIO_SYNC, on);
        return checked(code, adec(me, kAdecSync, argument));
    case AVM_IOCTL_AUDIO_PASS_THROUGH_ENABLE:
        setTo(me, AVMDVB_PASS_THROUGH, on);
        return checked(code, adec(me, kAdecPassThrough, on ? 1 : 0));
    case AVM_IOCTL_AUDIO_STOP: {
        int result = -1;
        // The same steps as the audio part of stopPaths, with each porting error logged. The PID
        // is forgotten, so this is a real close of the path, while AVM_IOCTL_AUDIO_ENABLE with 0
        // keeps the PID for a return.
        me->audioPid = AVM_PID_UNSET;
        if (running(me, false))
            result = checked(code, stopAudioDecoder(me));
        me->audioType = 2;
        if (has(me, AVMDVB_ACHANNEL_STARTED)) {
            // Overwrites the decoder's result; -1 is also the answer when neither the decoder nor
            // the channel was running.
            result = checked(code, tavrix_porting_demux_channel_stop(me->demux, me->audioChannel));
            clear(me, AVMDVB_ACHANNEL_STARTED);
        }
        return result;
    }
    case AVM_IOCTL_AUDIO_START:
        // No type is known here, so 0xFFFF is passed. It lies outside the audio map and gives
        // porting type 0. If audio is disabled in DVB mode, the value is only stored, and
        // audioEnable handles it.
        AVMDvb_av_start(me, 0xFFFF, 0, 0);
        return 0;
    case AVM_IOCTL_AUDIO_ENABLE:
        return audioEnable(me, argument);
    case AVM_IOCTL_AUDIO_PUSH_STREAM:
        // The same double test as for video pushes, with the audio decoder's bit.
        if (!running(me, false) || !has(me, AVMDVB_WORKING))
            return -1;
        return tavrix_porting_adec_push(me->adec, reinterpret_cast<const TavrixDataRecord*>(argument));
    case AVM_IOCTL_AUDIO_SET_SYNC_OFFSET:
        return running(me, false) ? checked(code, adec(me, kAdecSyncOffset, argument)) : -1;
    case AVM_IOCTL_AUDIO_SET_OUTPUT_DEVICE:
        return checked(code, aout(me, kAoutDevice, argument));
    case AVM_IOCTL_AUDIO_SET_MUTE:
        AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.ioctrl set mute(avm_dvb): %d\n", static_cast<int>(argument));
        return checked(code, adec(me, kAdecMute, argument));
    case AVM_IOCTL_AUDIO_SET_MODE:
        AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.ioctrl audio_mode: %d\n", static_cast<int>(argument));
        return checked(code, adec(me, kAdecChannelMode, argument));
    case AVM_IOCTL_AUDIO_SET_VOLUME: {
        // AVMDVB_new raises this bit, so volume normally goes to the audio output; with it down
        // the audio decoder gets the value.
        const bool onOutput = has(me, AVMDVB_VOLUME_ON_AOUT);
        const int result = onOutput ? aout(me, kAoutVolume, argument) : adec(me, kAdecVolume, argument);
        // Logged here and not through checked, because the line also names which of the two
        // devices refused.
        if (result == -1)
            AVM_LOG("[RAZEVA][AVPLAY][AVMDVB_ioctrl]AVM_IOCTL_AUDIO_SET_VOLUME %s error\n", onOutput ? "df" : "adec");
        return result;
    }
    case AVM_IOCTL_AUDIO_SET_BALANCE:
        return checked(code, aout(me, kAoutBalance, argument));
    case AVM_IOCTL_AUDIO_SET_CODEC_TYPE:
        if (argument == me->audioType)
            return -1;
        me->audioType = static_cast<uint32_t>(argument);
        return checked(code, adec(me, kAdecCodecType, argument));
    case AVM_IOCTL_AUDIO_SET_EQUALIZER:
        AVM_LOG("AVM_IOCTL_AUDIO_setEqualizer");
        return -1;
    case AVM_IOCTL_AUDIO_GET_PASS_THROUGH:
        return writeOut(argument, has(me, AVMDVB_PASS_THROUGH) ? 1 : 0, 0);
    case AVM_IOCTL_AUDIO_GET_BUFFER:
        return checked(code, adec(me, kAdecBuffer, argument));
    case AVM_IOCTL_AUDIO_GET_BUFFER_CAP:
        return checked(code, adec(me, kAdecBufferCap, argument));
    case AVM_IOCTL_AUDIO_GET_BUFFER_RATE:
        // Writes 0 first, so a caller gets a defined value even when the decoder is stopped and
        // the answer is -1. It also sorts out a null pointer before the decoder is looked at.
        if (writeOut(argument, 0, 0) != 0)
            return -1;
        return running(me, false) ? checked(code, readInto(me, false, kAdecBufferRate, argument)) : -1;
    case AVM_IOCTL_AUDIO_GET_PTS:
        return checked(code, adec(me, kAdecPts, argument));
    case AVM_IOCTL_AUDIO_GET_RUNNING:
        writeOut(argument, running(me, false) ? 1 : 0, 0);
        return -1;
    case AVM_IOCTL_AUDIO_GET_CODEC_TYPE:
        return writeOut(argument, me->audioType, 0);
    case AVM_IOCTL_AUDIO_GET_RECV_FRAME_NUM:
        return checked(code, adec(me, kAdecRecvFrames, argument));
    case AVM_IOCTL_AUDIO_GET_BIT_RATE:
        return checked(code, adec(me, kAdecBitRate, argument));
    case AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT:
        return checked(code, adec(me, kAdecCodecSupport, argument));
    case AVM_IOCTL_AUDIO_SET_SRS:
    case AVM_IOCTL_AUDIO_SET_AUTOADJUSTVOLUME:
    case AVM_IOCTL_AUDIO_SET_SUBWOOF:
    case AVM_IOCTL_AUDIO_SET_SUBWOOFVOLUME: {
        // The lines stand in the order of the codes 66 to 69 and are picked by the distance from
        // the first: 68 takes index 2, the subwoofer line. The four codes have to stay consecutive
        // and in this order.
        static const char* const kLines[] = {
            "[RAZEVA][AVPLAY]AVMANAGER.ioctrl SRS: %d\n",
            "[RAZEVA][AVPLAY]AVMANAGER.ioctrl AUTOADJUSTVOLUME: %d\n",
            "[RAZEVA][AVPLAY]AVMANAGER.ioctrl TAVRIX_AOUT_SET_SUBWOOF: %d\n",
            "[RAZEVA][AVPLAY]AVMANAGER.ioctrl TAVRIX_AOUT_SET_SUBWOOF_VALUE: %d\n",
        };
        AVM_LOG(kLines[code - AVM_IOCTL_AUDIO_SET_SRS], static_cast<int>(argument));
        // No porting call exists for these four. The fixed -1 goes through checked so that the log
        // also names the code.
        return checked(code, -1);
    }
    case AVM_IOCTL_AUDIO_SET_SPDIFOUTPUT:
        return checked(code, aout(me, kAoutSpdif, argument));

    // ---- demux and decoders ----
    case AVM_IOCTL_DEMUX_SET_FETCH_MODE:
        return checked(code, demux(me, kDemuxFetchMode, argument));
    case AVM_IOCTL_DEMUX_STC_SET_TIMEBASE:
        return checked(code, demux(me, kDemuxTimebase, argument));
    case AVM_IOCTL_DEMUX_PUSH_STREAM:
        // No decoder bit is tested, unlike for the decoder pushes: the demux takes the mixed
        // stream and can be fed whichever decoder runs.
        if (!has(me, AVMDVB_WORKING))
            return -1;
        return tavrix_porting_demux_push(me->demux, reinterpret_cast<const TavrixDataRecord*>(argument));
    case AVM_IOCTL_AV_RESTART_DECODER:
        return checked(code, restartDecoders(me));

    // ---- status ----
    case AVM_IOCTL_GET_USER_DATA:
        writeOut(argument, 0, 0);
        return -1;
    case AVM_IOCTL_GET_CHANNEL_STATUS:
    case AVM_IOCTL_GET_AV_STATUS:
        // Video counts 2 and audio 1, so both together read 3. Only demux channels are counted: an
        // IP service without a transport stream starts none and reads 0 even while its decoders
        // run. PCR is not reported.
        return writeOut(argument,
                        (has(me, AVMDVB_VCHANNEL_STARTED) ? 2u : 0u) | (has(me, AVMDVB_ACHANNEL_STARTED) ? 1u : 0u), 0);
    case AVM_IOCTL_GET_DVB_MODE:
        return writeOut(argument, has(me, AVMDVB_DVB_MODE) ? 1 : 0, 0);
    case AVM_IOCTL_GET_AUDIO_PID:
        // The three PID codes answer the remembered values. After a close they read AVM_PID_UNSET,
        // while a disable through the enable codes leaves them in place.
        return writeOut(argument, me->audioPid, 0);
    case AVM_IOCTL_GET_VIDEO_PID:
        return writeOut(argument, me->videoPid, 0);
    case AVM_IOCTL_GET_PCR_PID:
        return writeOut(argument, me->pcrPid, 0);
    case AVM_IOCTL_VIDEO_SET_FRAMERATE: {
        const int result = vdec(me, kVdecFrameRate, argument);
        // Here and in the two 3D format codes any nonzero result is logged, not just -1, and it is
        // returned unchanged.
        if (result != 0)
            AVM_LOG("TAVRIX_VDEC_SET_FRAMERATE");
        return result;
    }
    case AVM_IOCTL_VIDEO_SET_3D_FORMAT: {
        const int result = vdec(me, kVdecSet3D, argument);
        if (result != 0)
            AVM_LOG("TAVRIX_VDEC_SET_3D_FORMAT");
        return result;
    }
    case AVM_IOCTL_VIDEO_GET_3D_FORMAT: {
        const int result = vdec(me, kVdecGet3D, argument);
        if (result != 0)
            AVM_LOG("TAVRIX_VDEC_GET_3D_FORMAT");
        return result;
    }
    default:
        // Codes that only have a name in the table, such as the player ones, also end here, with
        // no log line.
        return -1;
    }
}

} // extern "C"
