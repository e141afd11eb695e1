// The DVB player: devices, DVB services from the tuner and IP services pushed by other
// modules, on the decoders and the three demux channels.
//
// The player keeps track of what runs so that a new service only touches what changed (a
// PID setting that finds the same frequency, PID and type answers 2 and touches nothing),
// honours the manager's keep-last-frame flags at every video stop, and tells the CA module
// which channels run.
//
// Threads: every operation here runs under the manager's lock on the caller's thread,
// except AVMDVB_playIpService (the pushers' threads, no lock). During the CA module's
// service start the manager's no-lock flag is raised, because the CA module may call back
// into the manager's start while the open holds the lock.
#include "avmgr_dvb.h"

#include "avmgr_dvb_internal.h"
#include "avmgr_ifaces.h"
#include "avmgr_log.h"
#include "tavrix_porting.h"

#include <cstdlib>
#include <cstring>

using namespace avm;

namespace {

constexpr int kChannelPool = 4096;
// The three kinds are the last argument of the channel creates in AVMDVB_enableDevice; the pool
// value above is the same for each of them.
constexpr int kChannelVideo = 2, kChannelAudio = 3, kChannelPcr = 4;
// Operation numbers are per device. The demux's 3 and 4 stand in DemuxOp of the command entry, so
// check a new demux operation against both places.
constexpr int kDemuxSetStreamType = 2;
constexpr int kDecSetSource = 1;
// These two fill gaps in the command entry's enums: VdecOp has no 15 and AdecOp no 16. A number
// added there must not collide with them.
constexpr int kVdecConfigParams = 15, kAdecConfigParams = 16;

// Porting video types by AV manager video type 0..19 (11-19 are type - 1; others 1).
constexpr int kVideoMap[20] = {1, 0, 1, 2, 3, 4, 5, 8, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};

// Porting audio types by AV manager audio type 0..24 (11, 17 and others 0).
constexpr int kAudioMap[25] = {
    0,   // 0
    3,   // 1
    3,   // 2
    4,   // 3
    15,  // 4
    17,  // 5
    129, // 6
    6,   // 7
    9,   // 8
    10,  // 9
    14,  // 10
    0,   // 11
    11,  // 12
    12,  // 13
    13,  // 14
    8,   // 15
    7,   // 16
    0,   // 17
    48,  // 18
    49,  // 19
    50,  // 20
    51,  // 21
    52,  // 22
    64,  // 23
    131, // 24
};

// Each argument says stopped, not running: AVMDVB_openService passes three times false for a
// service that is about to run. The bits are stored before the CA module is told, so whoever reads
// them during the notify finds the new state. The result is constant.
bool notifyCaChannels(AVMDVB* me, bool audio, bool video, bool pcr)
{
    setTo(me, AVMDVB_CA_AUDIO_STOPPED, audio);
    setTo(me, AVMDVB_CA_VIDEO_STOPPED, video);
    setTo(me, AVMDVB_CA_PCR_STOPPED, pcr);
    avmgr_ca_avchannelNotify(audio, video, pcr);
    return true;
}

// Nothing is checked here: the callers leave the monitor alone when the operator code is 3, and a
// new caller has to make the same test.
void postPmtMonitor(int command)
{
    avmgr_dvb_monPostMessage(avmgr_dvb_monGetHandle(), AVM_MONITOR_MESSAGE, command, AVM_MONITOR_PMT, 0);
}

// The value goes to 0 when an IP service opens and again after a push, and to 1 when the IP close
// has stopped its paths.
void setIpPlayProperty(int value)
{
    avmgr_dvb_siSetProperty(avmgr_dvb_siGetHandle(), AVM_SI_PROPERTY_IP_PLAY, static_cast<uintptr_t>(value));
}

// Sets both decoders' source: 0 the demux, 1 pushed data. The video decoder's result.
int setDecoderSources(AVMDVB* me, int source)
{
    tavrix_porting_adec_ioctl(me->adec, kDecSetSource, word(source));
    return tavrix_porting_vdec_ioctl(me->vdec, kDecSetSource, word(source));
}

// Switches the player to the tuner source: leaves IP mode, makes the demux carry a
// transport stream and binds it to the tuner. The video decoder's source result when the
// stream type changed, else -1.
int switchToTuner(AVMDVB* me)
{
    // Stays -1 when the stream type was already right. AVMDVB_openService passes this on for
    // service id 0xFFFF, so -1 can simply mean that there was nothing to change.
    int result = -1;
    if (!has(me, AVMDVB_DVB_MODE)) {
        AVM_LOG("[RAZEVA][AVPLAY] AVMANAGER.check new close IP\n");
        // The close has to run while me->demux is still the IP side's handle, because stopPaths
        // stops the channels through that field. Only then may the handle be replaced.
        AVMDVB_closeIpService0(me, 1, 1, 1);
        set(me, AVMDVB_DVB_MODE);
        me->demux = avmgr_demux_get(1);
    }
    // resetState leaves the stream type and the source at -1, so the first tuner service of a
    // player in DVB mode runs through both blocks. Later tuner services find the right values and
    // skip them.
    if (me->streamType != AVMDVB_STREAM_TS) {
        me->streamType = AVMDVB_STREAM_TS;
        // The type is sent to the demux right here, so a pending refresh is satisfied and must not
        // send it again.
        clear(me, AVMDVB_REFRESH_STREAM_TYPE);
        if (tavrix_porting_demux_ioctl(me->demux, kDemuxSetStreamType, word(AVMDVB_STREAM_TS)) == -1)
            AVM_LOG("[RAZEVA][AVPLAY] AVMANAGER.start TAVRIX_DEMUX_SET_STREAM_TYPE\n");
        result = setDecoderSources(me, 0);
    }
    if (me->dataSource != AVMDVB_SOURCE_TUNER) {
        me->dataSource = AVMDVB_SOURCE_TUNER;
        if (me->streamType == AVMDVB_STREAM_TS)
            avmgr_demux_bind(me->demux, AVMDVB_SOURCE_TUNER);
    }
    return result;
}

// Steps shared by the closes and the AV stop: each path asked for loses its PID, its
// decoder and its channel. The last porting result, -1 when nothing was stopped.
int stopPaths(AVMDVB* me, int audio, int video, int pcr)
{
    // Each later stop overwrites the result of an earlier one. With all three paths asked for and
    // running, the caller sees only what the PCR channel's stop answered.
    int result = -1;
    if (audio) {
        me->audioPid = AVM_PID_UNSET;
        // The running and started bits guard the porting calls, so closing a path twice makes each
        // stop only once.
        if (has(me, AVMDVB_ADEC_RUNNING))
            result = stopAudioDecoder(me);
        // Type 2 is the resting value, also written by AVMDVB_set_pid. It is a valid type in both
        // maps (audio 2 gives porting type 3, video 2 gives 1), so a later start without a new
        // type still has something to use.
        me->audioType = 2;
        if (has(me, AVMDVB_ACHANNEL_STARTED)) {
            result = tavrix_porting_demux_channel_stop(me->demux, me->audioChannel);
            clear(me, AVMDVB_ACHANNEL_STARTED);
        }
    }
    if (video) {
        me->videoPid = AVM_PID_UNSET;
        // This uses up a pending keep-last-frame request. A caller that needs to know whether
        // video ran must read the running bit before it calls stopPaths.
        if (has(me, AVMDVB_VDEC_RUNNING))
            result = stopVideoDecoder(me);
        me->videoType = 2;
        if (has(me, AVMDVB_VCHANNEL_STARTED)) {
            result = tavrix_porting_demux_channel_stop(me->demux, me->videoChannel);
            clear(me, AVMDVB_VCHANNEL_STARTED);
        }
    }
    if (pcr) {
        me->pcrPid = AVM_PID_UNSET;
        if (has(me, AVMDVB_PCHANNEL_STARTED)) {
            result = tavrix_porting_demux_channel_stop(me->demux, me->pcrChannel);
            clear(me, AVMDVB_PCHANNEL_STARTED);
        }
    }
    return result;
}

// Makes the next open see everything as changed: no stream type or source equals -1. The decoder
// types and the flags are not touched.
void resetState(AVMDVB* me)
{
    me->streamType = -1;
    me->dataSource = -1;
    me->frequency = 0;
    me->videoPid = me->audioPid = me->pcrPid = AVM_PID_UNSET;
}

} // namespace

extern "C" {

// The type is unsigned, so a negative number from a caller becomes a large one and takes the
// fallback. Examples: type 7 gives 8, type 12 gives 11, and type 20 or 0xFFFF gives 1.
int AVMDVB_portingVideoType(uint32_t type) { return type < 20 ? kVideoMap[type] : 1; }
// Same bounds rule with fallback 0: type 4 gives 15, type 24 gives 131, and type 25 or 0xFFFF
// gives 0.
int AVMDVB_portingAudioType(uint32_t type) { return type < 25 ? kAudioMap[type] : 0; }

// ---- creation and devices ------------------------------------------------------------------

AVMDVB* AVMDVB_new(void* manager, uint32_t* frameFlags, int operatorCode)
{
    // Zeroed memory gives null handles and no running bits, but it is not the state the service
    // operations compare against. AVMDVB_enableDevice has to follow, as it opens the devices and
    // calls resetState.
    auto* me = static_cast<AVMDVB*>(std::calloc(1, sizeof(AVMDVB)));
    if (!me) {
        AVM_BREAK();
        return nullptr;
    }
    me->manager = manager;
    // The address is kept, not the value: the player and the manager change the same word, which
    // therefore has to outlive the player.
    me->frameFlags = frameFlags;
    me->operatorCode = operatorCode;
    // A new player starts on the tuner side with all three paths enabled and volume going to the
    // audio output. The refresh bit is up because the demux has not been told a stream type yet.
    me->flags = AVMDVB_AUDIO_ENABLED | AVMDVB_VIDEO_ENABLED | AVMDVB_PCR_ENABLED | AVMDVB_VOLUME_ON_AOUT |
                AVMDVB_DVB_MODE | AVMDVB_REFRESH_STREAM_TYPE;
    return me;
}

int AVMDVB_enableDevice(AVMDVB* me)
{
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    AVM_LOG("[RAZEVA][AVPLAY] AVMANAGER.enableDevice start\n");
    me->vdec = tavrix_porting_vdec_open(0);
    me->adec = tavrix_porting_adec_open(0);
    me->aout = tavrix_porting_aout_open(0);
    // The demux comes before the channels, which are created on it. Number 1 serves the tuner and
    // 0 the IP services, the same choice as in switchToTuner and AVMDVB_openIpService.
    me->demux = avmgr_demux_get(has(me, AVMDVB_DVB_MODE) ? 1 : 0);
    me->videoChannel = tavrix_porting_demux_channel_create(me->demux, kChannelPool, kChannelVideo);
    me->audioChannel = tavrix_porting_demux_channel_create(me->demux, kChannelPool, kChannelAudio);
    me->pcrChannel = tavrix_porting_demux_channel_create(me->demux, kChannelPool, kChannelPcr);
    AVM_LOG("[RAZEVA][AVPLAY] AVMANAGER.enableDevice info: handle vdec/adec 0x%x/0x%x, aout 0x%x chv/cha/chp 0x%x/0x%x/0x%x\n",
            me->vdec, me->adec, me->aout, me->videoChannel, me->audioChannel, me->pcrChannel);
    // Freshly opened devices know nothing of an earlier service, so the remembered PIDs and source
    // are dropped. Otherwise a service equal to the last one would be taken for already set.
    resetState(me);
    return 0;
}

int AVMDVB_reset(AVMDVB* me)
{
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    // The CA service ends first, while the channels and decoders it was started for still exist.
    if (has(me, AVMDVB_FLAG_CA)) {
        avmgr_ca_stopService();
        clear(me, AVMDVB_FLAG_CA);
    }
    if (tavrix_porting_aout_close(me->aout) == -1)
        AVM_LOG("[RAZEVA][AVPLAY][AVMDVB_reset] tavrix_porting_aout_close error check porting [tavrix_porting_aout_close]\n");
    // Channels belong to the demux, so they are destroyed before the demux is released further
    // down. A failed destroy is only logged and the teardown goes on.
    if (tavrix_porting_demux_channel_destroy(me->demux, me->videoChannel) == -1)
        AVM_LOG("[RAZEVA][AVPLAY][AVMDVB_reset] tavrix_porting_demux_channel_destroy error  check porting [tavrix_porting_demux_destroy_channel]\n");
    if (tavrix_porting_demux_channel_destroy(me->demux, me->audioChannel) == -1)
        AVM_LOG("[RAZEVA][AVPLAY][AVMDVB_reset] tavrix_porting_demux_channel_destroy error 2 check porting [tavrix_porting_demux_destroy_channel]\n");
    if (tavrix_porting_demux_channel_destroy(me->demux, me->pcrChannel) == -1)
        AVM_LOG("[RAZEVA][AVPLAY][AVMDVB_reset] tavrix_porting_demux_channel_destroy error 3 check porting [tavrix_porting_demux_destroy_channel]\n");
    // Destroyed channels run no more: a later enable starts them again.
    clear(me, AVMDVB_VCHANNEL_STARTED | AVMDVB_ACHANNEL_STARTED | AVMDVB_PCHANNEL_STARTED);
    // The decoders are stopped here, before the closes below, because a stop needs an open handle.
    // The bit is tested first, so a decoder that does not run gets no stop.
    if (has(me, AVMDVB_VDEC_RUNNING) && stopVideoDecoder(me) == -1)
        AVM_LOG("[RAZEVA][AVPLAY][AVMDVB_reset] TAVRIX_VDEC_STOP 1 error\n");
    if (has(me, AVMDVB_ADEC_RUNNING) && stopAudioDecoder(me) == -1)
        AVM_LOG("[RAZEVA][AVPLAY][AVMDVB_reset] TAVRIX_VDEC_STOP 2 error\n");
    avmgr_demux_release(me->demux);
    me->demux = 0;
    if (tavrix_porting_vdec_close(me->vdec) == -1)
        AVM_LOG("[RAZEVA][AVPLAY][AVMDVB_reset] tavrix_porting_vdec_close  error\n");
    if (tavrix_porting_adec_close(me->adec) == -1)
        AVM_LOG("[RAZEVA][AVPLAY][AVMDVB_reset] tavrix_porting_adec_close  error\n");
    // Cleared handles mark the devices as gone until AVMDVB_enableDevice opens them again.
    me->vdec = me->adec = me->aout = 0;
    me->videoChannel = me->audioChannel = me->pcrChannel = 0;
    set(me, AVMDVB_REFRESH_STREAM_TYPE);
    return 0;
}

int AVMDVB_releaseDevice(AVMDVB* me)
{
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    // In IP mode AVMDVB_stopAV answers -1 and does nothing. The reset below still covers that
    // case: it stops running decoders by their bits and destroys the channels itself.
    AVMDVB_stopAV(me, 1, 1, 1);
    AVMDVB_reset(me);
    resetState(me);
    return 0;
}

int AVMDVB_delete(AVMDVB* me)
{
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    // The devices are given back before the memory that holds their handles. The frame flags are
    // the manager's word and are not freed here.
    AVMDVB_reset(me);
    std::free(me);
    return 0;
}

// Raises the bit only. The demux hears of the type at the next AVMDVB_openIpService that changes
// the stream type, or at a change back to the transport stream, which sends it regardless and
// lowers the bit.
void AVMDVB_refreshStreamType(AVMDVB* me)
{
    if (me)
        set(me, AVMDVB_REFRESH_STREAM_TYPE);
}

// ---- PIDs and paths ------------------------------------------------------------------------

int AVMDVB_set_pid(AVMDVB* me, uint32_t frequency, int pid, int type, int kind)
{
    // Both line tables are indexed by kind: 0 audio, 1 video, 2 PCR. That is why kind is checked
    // before anything else uses it.
    static const char* const kSame[] = {
        "[RAZEVA][AVPLAY][AVMDVB_set_pid] AVMANAGER.set_apid: same freq&&pid[0x%x/%d]\n",
        "[RAZEVA][AVPLAY][AVMDVB_set_pid] AVMANAGER.set_vpid: same freq&&pid[0x%x/%d]\n",
        "[RAZEVA][AVPLAY][AVMDVB_set_pid] AVMANAGER.set_ppid: same freq&&pid[0x%x/%d]\n",
    };
    static const char* const kFailed[] = {
        "[RAZEVA][AVPLAY][AVMDVB_set_pid] audio_ check porting [tavrix_porting_demux_channel_set_pid]\n",
        "[RAZEVA][AVPLAY][AVMDVB_set_pid] video_ check porting [tavrix_porting_demux_channel_set_pid]\n",
        "[RAZEVA][AVPLAY][AVMDVB_set_pid] pcr_ check porting [tavrix_porting_demux_channel_set_pid]\n",
    };
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    if (kind < 0 || kind > 2) {
        AVM_LOG("[RAZEVA][AVPLAY][AVMDVB_set_pid] into default please check!!!\n");
        return 0;
    }
    // From here one body serves all three paths. PCR has no decoder, hence no stored type, and is
    // compared by frequency and PID alone.
    uint16_t* current = kind == 0 ? &me->audioPid : kind == 1 ? &me->videoPid : &me->pcrPid;
    uint32_t* storedType = kind == 0 ? &me->audioType : kind == 1 ? &me->videoType : nullptr;
    const int32_t channel = kind == 0 ? me->audioChannel : kind == 1 ? me->videoChannel : me->pcrChannel;
    const uint32_t started = kind == 0 ? AVMDVB_ACHANNEL_STARTED : kind == 1 ? AVMDVB_VCHANNEL_STARTED : AVMDVB_PCHANNEL_STARTED;

    // Type 0 means that the caller does not know the type, and it matches whatever is stored. With
    // frequency 0, audio PID 256 and type 3 stored, a call with (0, 256, 0) answers 2, while (0,
    // 256, 4) goes on and stops the audio path.
    if (frequency == me->frequency && pid == *current &&
        (!storedType || type == 0 || static_cast<uint32_t>(type) == *storedType)) {
        // Answer 2 says nothing about whether the path runs, since the started and running bits
        // are not looked at. Callers that need it running still call AVMDvb_av_start.
        AVM_LOG(kSame[kind], pid, pid);
        return 2;
    }
    *current = AVM_PID_UNSET;
    if (kind == 0 && has(me, AVMDVB_ADEC_RUNNING))
        stopAudioDecoder(me);
    if (kind == 1 && has(me, AVMDVB_VDEC_RUNNING))
        stopVideoDecoder(me);
    // With the type back at 2 and the running bit down, the next AVMDvb_av_start is sure to send a
    // new decoder start.
    if (storedType)
        *storedType = 2;
    if (has(me, started)) {
        // The channel is stopped before its PID changes and is left stopped. Starting it again is
        // the job of AVMDvb_av_start.
        tavrix_porting_demux_channel_stop(me->demux, channel);
        clear(me, started);
    }
    // 8190 is the highest PID kept: 0, -5 and 9000 all become AVM_PID_NONE.
    if (pid > 8190 || pid <= 0)
        pid = AVM_PID_NONE;
    if (tavrix_porting_demux_channel_set_pid(me->demux, channel, pid) == -1)
        AVM_LOG("%s", kFailed[kind]);
    // One frequency is kept for all three paths. AVMDVB_startAV, AVMDVB_SelectAV and the IP open
    // have none to give and store 0.
    me->frequency = frequency;
    *current = static_cast<uint16_t>(pid);
    return 0;
}

int AVMDvb_av_start(AVMDVB* me, int type, int, int kind)
{
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    // Without a transport stream the data goes straight to the decoders: the PID test and the
    // channel start are then skipped, and only the decoder is started.
    const bool ts = me->streamType == AVMDVB_STREAM_TS;
    switch (kind) {
    case 0:
        // A disabled path is not started, but its type is remembered so that audioEnable can start
        // it later with the right codec. In IP mode the enable bits have no effect.
        if (!has(me, AVMDVB_AUDIO_ENABLED) && has(me, AVMDVB_DVB_MODE)) {
            me->audioType = static_cast<uint32_t>(type);
            break;
        }
        if (!ts || validPid(me->audioPid)) {
            if (!has(me, AVMDVB_ACHANNEL_STARTED) && ts) {
                tavrix_porting_demux_channel_start(me->demux, me->audioChannel);
                set(me, AVMDVB_ACHANNEL_STARTED);
            }
            // A decoder already running with this type is left alone, so repeated calls do not
            // interrupt the sound. With another type it gets a new start, without a stop in
            // between.
            if (!has(me, AVMDVB_ADEC_RUNNING) || static_cast<uint32_t>(type) != me->audioType) {
                me->audioType = static_cast<uint32_t>(type);
                // The field keeps the manager's number and only the porting call gets the mapped
                // one: audio type 4 is stored as 4 and started as 15.
                const int codec = AVMDVB_portingAudioType(me->audioType);
                tavrix_porting_adec_ioctl(me->adec, TAVRIX_ADEC_START, word(codec));
                set(me, AVMDVB_ADEC_RUNNING);
                AVM_LOG("[RAZEVA][AVPLAY]11 AVMANAGER.start adec = %d\n", codec);
            }
        }
        break;
    case 1:
        // Same rule as for audio. A type 7 remembered here is started as porting type 8 once
        // videoEnable brings the path back.
        if (!has(me, AVMDVB_VIDEO_ENABLED) && has(me, AVMDVB_DVB_MODE)) {
            me->videoType = static_cast<uint32_t>(type);
            break;
        }
        if (!ts || validPid(me->videoPid)) {
            if (!has(me, AVMDVB_VCHANNEL_STARTED) && ts) {
                tavrix_porting_demux_channel_start(me->demux, me->videoChannel);
                set(me, AVMDVB_VCHANNEL_STARTED);
            }
            if (!has(me, AVMDVB_VDEC_RUNNING) || static_cast<uint32_t>(type) != me->videoType) {
                me->videoType = static_cast<uint32_t>(type);
                const int codec = AVMDVB_portingVideoType(me->videoType);
                tavrix_porting_vdec_ioctl(me->vdec, TAVRIX_VDEC_START, word(codec));
                set(me, AVMDVB_VDEC_RUNNING);
                AVM_LOG("[RAZEVA][AVPLAY] AVMANAGER.start vdec = %d\n", codec);
            }
        }
        break;
    case 2:
        // PCR has a channel but no decoder, so outside a transport stream this case does nothing.
        if ((has(me, AVMDVB_PCR_ENABLED) || !has(me, AVMDVB_DVB_MODE)) && (!ts || validPid(me->pcrPid))) {
            if (!has(me, AVMDVB_PCHANNEL_STARTED) && ts) {
                tavrix_porting_demux_channel_start(me->demux, me->pcrChannel);
                set(me, AVMDVB_PCHANNEL_STARTED);
            }
        }
        break;
    default:
        AVM_LOG("[RAZEVA][AVPLAY] AVMANAGER.pchannel into default please check!!!\n");
        break;
    }
    // 0 means only that there was a player. The porting calls' results are not passed on.
    return 0;
}

// ---- DVB services --------------------------------------------------------------------------

int AVMDVB_openService(AVMDVB* me, ServicePlay* service)
{
    AVM_LOG("[RAZEVA][AVPLAY] AVMANAGER.AVMDVB_openService serid:%d, time = %d\n", service ? service->serviceId : -1, nowMs());
    if (!me || !service) {
        AVM_BREAK();
        return -1;
    }
    // The source is settled before any PID is set, because PIDs and channel starts go through
    // me->demux, which this call may replace.
    int result = switchToTuner(me);
    // Id 0xFFFF asks only for the switch to the tuner: no PID, CA or decoder work follows.
    if (service->serviceId == 0xFFFF)
        return result;
    if (service->serviceType == 2 && service->pcrPid == AVM_PID_NONE) {
        AVM_LOG("[RAZEVA][AVPLAY] find invalid video pid!!!\n");
        // This changes the caller's record, and the CA start below receives that same record with
        // the video PID removed.
        service->videoPid = AVM_PID_NONE;
    }
    uint32_t frequency = service->frequency;
    if (service->transportType != 1 && service->transportType != 2) {
        AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_openService error!!! unknow network Type = %d time = %d\n",
                static_cast<int>(service->transportType), nowMs());
        // An unknown transport type does not end the open; the service goes on with frequency 0.
        frequency = 0;
    }
    // PCR is used only when audio and video both have usable PIDs. Audio 256, video 9000 and PCR
    // 300 give AVM_PID_NONE, and so does any service of type 2.
    const int pcr = (service->audioPid > 8190 || service->videoPid > 8190 || service->serviceType == 2)
                        ? AVM_PID_NONE
                        : service->pcrPid;
    // The three answers are kept in variables so that each setting really runs. Chained inside the
    // condition, a changed audio PID would cut the test short and leave video and PCR on the old
    // service.
    const int sameAudio = AVMDVB_set_pid(me, frequency, service->audioPid, service->audioType, 0);
    const int sameVideo = AVMDVB_set_pid(me, frequency, service->videoPid, service->videoType, 1);
    const int samePcr = AVMDVB_set_pid(me, frequency, pcr, 0, 2);
    // Only when all three paths answer 2 is the service taken as already open, and then the CA
    // service, the monitor and the decoders are left untouched.
    if (sameAudio == 2 && sameVideo == 2 && samePcr == 2) {
        result = 0;
    } else {
        AVMDVB_ioctrl(me, AVM_IOCTL_AUDIO_SET_MODE, service->audioMode);
        // An earlier CA service is ended before the new one starts, so there is one at a time.
        if (has(me, AVMDVB_FLAG_CA)) {
            if (me->operatorCode != 3)
                postPmtMonitor(AVM_MONITOR_STOP);
            avmgr_ca_stopService();
            clear(me, AVMDVB_FLAG_CA);
        }
        if (me->operatorCode != 3) {
            // Both properties are written before the start message is posted, so the monitor has
            // the new PMT PID and service id by the time it handles that message.
            avmgr_dvb_monSetProperty(1, service->pmtPid);
            avmgr_dvb_monSetProperty(2, service->serviceId);
            postPmtMonitor(AVM_MONITOR_STOP);
            postPmtMonitor(AVM_MONITOR_START);
        }
        // The flag has to cover the notify as well as the start, since both call into the CA
        // module. There is no return between raising and lowering it, so a failed start lowers it
        // too.
        AVManager_setNoLock(me->manager, 1);
        notifyCaChannels(me, false, false, false);
        result = avmgr_ca_startService(service);
        AVManager_setNoLock(me->manager, 0);
        set(me, AVMDVB_FLAG_CA);
        // The CA bit is up even after a -1, so the next open or full close still calls the CA
        // module's stop.
        AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_openService CAManager return: %d\n", result);
        // Nothing is started for a service the CA module turned down: the three starts are skipped
        // and -1 goes back to the caller.
        if (result != -1) {
            AVMDvb_av_start(me, service->audioType, 0, 0);
            AVMDvb_av_start(me, service->videoType, 0, 1);
            AVMDvb_av_start(me, 0, 0, 2);
            result = 0;
        }
    }
    AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_openService end time = %d\n", nowMs());
    return result;
}

// Does not look at the mode, so AVMDVB_openIpService can use it while leaving the tuner. Outside
// callers come through AVMDVB_closeService, which does check it.
int AVMDVB_closeService0(AVMDVB* me, int audio, int video, int pcr)
{
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    // Read before stopPaths, which lowers this bit when it stops the decoder.
    const bool videoWasRunning = has(me, AVMDVB_VDEC_RUNNING);
    if (has(me, AVMDVB_FLAG_CA)) {
        // The CA service ends only when all three paths close. A partial close keeps it and just
        // reports which channels are left.
        if (audio && video && pcr) {
            avmgr_ca_stopService();
            clear(me, AVMDVB_FLAG_CA);
            if (me->operatorCode != 3)
                postPmtMonitor(AVM_MONITOR_STOP);
        }
        // Taken before the stop, so each value tells what will be true after it: stopped when
        // asked for or not started anyway. Closing audio alone with audio and video started and
        // PCR not gives (true, false, true).
        const bool a = has(me, AVMDVB_ACHANNEL_STARTED), v = has(me, AVMDVB_VCHANNEL_STARTED),
                   p = has(me, AVMDVB_PCHANNEL_STARTED);
        notifyCaChannels(me, (audio && a) || !a, (video && v) || !v, (pcr && p) || !p);
    }
    stopPaths(me, audio, video, pcr);
    // A picture the stop kept stays; one that was never running is cleared when nothing
    // asks to keep it.
    if (!lastFrame(me) && !videoWasRunning) {
        AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVM_IOCTL_VIDEO_DEC_CLEAR---TAVRIX_VDEC_CLEAR_BLANK!\n");
        AVMDVB_ioctrl(me, AVM_IOCTL_VIDEO_DEC_CLEAR, 1);
    }
    // Comes after the check above, which still has to see the request. The request holds for one
    // close: afterwards only the global setting counts, even when no decoder ran.
    takeLastFrame(me);
    return 0;
}

int AVMDVB_closeService(AVMDVB* me, int audio, int video, int pcr)
{
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    // An IP service is not this call's to close. In IP mode it answers -1 and changes nothing.
    if (!has(me, AVMDVB_DVB_MODE)) {
        AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_closeService me: 0x%x dvb_mode %d", static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), 0);
        return -1;
    }
    AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_closeService start a/v/p %d/%d/%d time = %d\n", audio, video, pcr, nowMs());
    AVMDVB_closeService0(me, audio, video, pcr);
    AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_closeService end time = %d\n", nowMs());
    return 0;
}

int AVMDVB_startAV(AVMDVB* me, int audioPid, int audioType, int videoPid, int videoType, int pcrPid)
{
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_startAV a[%d/0x%x] v[%d/0x%x], p[%d] time = %d\n", audioType, audioPid,
            videoType, videoPid, pcrPid, nowMs());
    // Plays bare PIDs without a service record: beyond the tuner switch there is no CA start and
    // no PMT monitor here.
    switchToTuner(me);
    // A path is touched only when its PID is usable and something about it differs or is not
    // running, so a repeated call does not disturb the picture or sound.
    if (validPid(audioPid) && (!has(me, AVMDVB_ADEC_RUNNING) || !has(me, AVMDVB_ACHANNEL_STARTED) ||
                               audioPid != me->audioPid || static_cast<uint32_t>(audioType) != me->audioType)) {
        if (AVMDVB_set_pid(me, 0, audioPid, audioType, 0) < 0)
            AVM_LOG("[RAZEVA][AVPLAY]AVMDvb_set_pid_1\n");
        // Needed even when the setting above answered 2: the PID may be in place while the decoder
        // or the channel is stopped, and this starts whichever is missing.
        if (AVMDvb_av_start(me, audioType, 0, 0) != 0)
            AVM_LOG("[RAZEVA][AVPLAY]AVMDvb_av_start_1\n");
    }
    if (validPid(videoPid) && (!has(me, AVMDVB_VDEC_RUNNING) || !has(me, AVMDVB_VCHANNEL_STARTED) ||
                               videoPid != me->videoPid || static_cast<uint32_t>(videoType) != me->videoType)) {
        if (AVMDVB_set_pid(me, 0, videoPid, videoType, 1) < 0)
            AVM_LOG("[RAZEVA][AVPLAY]AVMDvb_set_pid_2\n");
        if (AVMDvb_av_start(me, videoType, 0, 1) != 0)
            AVM_LOG("[RAZEVA][AVPLAY]AVMDvb_av_start_2\n");
    }
    if (pcrPid != 0 && pcrPid < AVM_PID_NONE && (!has(me, AVMDVB_PCHANNEL_STARTED) || pcrPid != me->pcrPid)) {
        // Same rule as in AVMDVB_openService: video 9000 with PCR 300 sets AVM_PID_NONE. Pass the
        // real audio and video PIDs even when only PCR is meant to change.
        if (audioPid > 8190 || videoPid > 8190)
            pcrPid = AVM_PID_NONE;
        if (AVMDVB_set_pid(me, 0, pcrPid, 0, 2) < 0)
            AVM_LOG("[RAZEVA][AVPLAY]AVMDvb_set_pid_3\n");
        if (AVMDvb_av_start(me, 0, 0, 2) != 0)
            AVM_LOG("[RAZEVA][AVPLAY]AVMDvb_av_start_3\n");
    }
    return 0;
}

int AVMDVB_stopAV(AVMDVB* me, int audio, int video, int pcr)
{
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    if (!has(me, AVMDVB_DVB_MODE)) {
        AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_stopAV me: 0x%x dvb_mode %x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), 0);
        return -1;
    }
    const bool videoWasRunning = has(me, AVMDVB_VDEC_RUNNING);
    const int result = stopPaths(me, audio, video, pcr);
    // Read after the stop, so these are the channels still running. The CA module hears of them
    // only if at least one is left; its service is not ended here.
    const bool a = has(me, AVMDVB_ACHANNEL_STARTED), v = has(me, AVMDVB_VCHANNEL_STARTED),
               p = has(me, AVMDVB_PCHANNEL_STARTED);
    if (has(me, AVMDVB_FLAG_CA) && (a || v || p))
        notifyCaChannels(me, !a, !v, !p);
    // Taken before the check, unlike in AVMDVB_closeService0. A one-time request is gone by then,
    // so without running video the picture is cleared unless the global flag keeps it.
    takeLastFrame(me);
    if (!lastFrame(me) && !videoWasRunning)
        AVMDVB_ioctrl(me, AVM_IOCTL_VIDEO_DEC_CLEAR, 0);
    return result;
}

int AVMDVB_SelectAV(AVMDVB* me, int pid, int type, int kind)
{
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_SelectAV pid[%d] dec[%d], flag[%d] time = %d\n", pid, type, kind, nowMs());
    // The test is true if any of the bits is up. The source is therefore switched only when
    // nothing runs, and changing one path never closes the others.
    if (!has(me, AVMDVB_VCHANNEL_STARTED | AVMDVB_ACHANNEL_STARTED | AVMDVB_PCHANNEL_STARTED | AVMDVB_VDEC_RUNNING |
                     AVMDVB_ADEC_RUNNING))
        switchToTuner(me);
    int setResult, startResult;
    const char *setLine, *startLine;
    if (kind == 0) {
        setResult = AVMDVB_set_pid(me, 0, pid, type, 0);
        startResult = AVMDvb_av_start(me, type, 0, 0);
        setLine = "[RAZEVA][AVPLAY][AVMDVB_SelectAV]AVMDvb_set_pid_1\n";
        startLine = "[RAZEVA][AVPLAY][AVMDVB_SelectAV]AVMDvb_av_start_1\n";
    } else if (kind == 1) {
        setResult = AVMDVB_set_pid(me, 0, pid, type, 1);
        startResult = AVMDvb_av_start(me, type, 0, 1);
        setLine = "[RAZEVA][AVPLAY][AVMDVB_SelectAV]AVMDvb_set_pid_2\n";
        startLine = "[RAZEVA][AVPLAY][AVMDVB_SelectAV]AVMDvb_av_start_2\n";
    } else {
        // Any kind other than 0 and 1 lands here and is treated as PCR.
        setResult = AVMDVB_set_pid(me, 0, pid > 8190 ? AVM_PID_NONE : pid, 0, 2);
        startResult = AVMDvb_av_start(me, 0, 0, 2);
        setLine = "[RAZEVA][AVPLAY][AVMDVB_SelectAV]AVMDvb_set_pid_3\n";
        startLine = "[RAZEVA][AVPLAY][AVMDVB_SelectAV]AVMDvb_av_start_3\n";
    }
    if (setResult < 0)
        AVM_LOG("%s", setLine);
    if (startResult != 0)
        AVM_LOG("%s", startLine);
    // Failures show in the log only; with a player present the answer is 0.
    return 0;
}

// ---- IP services ---------------------------------------------------------------------------

int AVMDVB_openIpService(AVMDVB* me, const AvmIpServiceRecord* record)
{
    AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_openIpService me: 0x%x serviceplay %x",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), static_cast<unsigned>(reinterpret_cast<uintptr_t>(record)));
    if (!me || !record) {
        AVM_BREAK();
        return -1;
    }
    if (has(me, AVMDVB_DVB_MODE)) {
        AVM_LOG("[RAZEVA][AVPLAY] AVMANAGER.check new close DVB\n");
        // The tuner service is closed through the tuner's demux handle, so this has to happen
        // before the handle is replaced below.
        AVMDVB_closeService0(me, 1, 1, 1);
        clear(me, AVMDVB_DVB_MODE);
        me->demux = avmgr_demux_get(0);
    }
    if (me->streamType != record->streamType) {
        me->streamType = record->streamType;
        // The demux is sent the type only while the refresh bit is up, and one sending lowers it.
        // The decoders' source is set at every change of type.
        if (has(me, AVMDVB_REFRESH_STREAM_TYPE)) {
            clear(me, AVMDVB_REFRESH_STREAM_TYPE);
            tavrix_porting_demux_ioctl(me->demux, kDemuxSetStreamType, word(me->streamType));
        }
        // From a transport stream the decoders are fed by the demux (0); otherwise the pushers
        // feed them directly (1).
        setDecoderSources(me, me->streamType == AVMDVB_STREAM_TS ? 0 : 1);
    }
    const bool ts = me->streamType == AVMDVB_STREAM_TS;
    if (me->dataSource != AVMDVB_SOURCE_PUSH) {
        me->dataSource = AVMDVB_SOURCE_PUSH;
        if (ts)
            avmgr_demux_bind(me->demux, AVMDVB_SOURCE_PUSH);
    }
    if (ts) {
        AVMDVB_ioctrl(me, AVM_IOCTL_DEMUX_SET_FETCH_MODE, static_cast<uintptr_t>(record->fetchMode));
        // The record's decoder types are not passed, so an unchanged PID matches whatever type is
        // stored. AVMDvb_av_start further down compares the real type.
        AVMDVB_set_pid(me, 0, record->audioPid, 0, 0);
        AVMDVB_set_pid(me, 0, record->videoPid, 0, 1);
        AVMDVB_set_pid(me, 0, record->audioPid <= 8190 && record->videoPid <= 8190 ? record->pcrPid : AVM_PID_NONE, 0, 2);
    }
    // Parameters are handed over before the decoder starts. A null pointer means there are none,
    // and the decoder is not told anything.
    if (record->audioParams)
        tavrix_porting_adec_ioctl(me->adec, kAdecConfigParams, record->audioParams);
    if (record->videoParams)
        tavrix_porting_vdec_ioctl(me->vdec, kVdecConfigParams, record->videoParams);
    AVMDvb_av_start(me, record->audioStreamType, 0, 0);
    AVMDvb_av_start(me, record->videoStreamType, 0, 1);
    if (ts)
        AVMDvb_av_start(me, 0, 0, 2);
    // The working bit goes up only after this, as the last step. Pushers run without the lock and
    // are refused while it is down, so no data arrives before the decoders and channels are set
    // up.
    setIpPlayProperty(0);
    set(me, AVMDVB_WORKING);
    AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_openIpService end\n");
    return 0;
}

int AVMDVB_playIpService(AVMDVB* me, const AvmIpDataRecord* data, int streamKind)
{
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    // This bit is the gate between the pushers and the locked open and close.
    if (!has(me, AVMDVB_WORKING)) {
        AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_playIpService me: 0x%x working %d",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), 0);
        return -1;
    }
    if (!data || !data->buffer || data->length == 0) {
        AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_playIpService empty data record\n");
        return -1;
    }
    int result;
    const uintptr_t record = reinterpret_cast<uintptr_t>(data);
    // In a transport stream audio and video arrive mixed, so the demux takes the whole record and
    // streamKind is ignored.
    if (me->streamType == AVMDVB_STREAM_TS) {
        result = AVMDVB_ioctrl(me, AVM_IOCTL_DEMUX_PUSH_STREAM, record);
        // The demux answers how much it took. Nothing taken becomes -1; a part, such as 1000 of
        // 4000, is logged and returned as 1000, so the caller can tell what is left.
        if (result <= 0) {
            AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_playIpService demux busy, len = %d\n", static_cast<int>(data->length));
            result = -1;
        } else if (static_cast<uintptr_t>(result) < data->length) {
            AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_playIpService demux took %d of %d\n", result,
                    static_cast<int>(data->length));
        }
    } else if (streamKind == 0 || streamKind == 1) {
        // The decoders answer differently from the demux: 0 is success here, and anything else
        // goes back unchanged as busy.
        result = AVMDVB_ioctrl(me, streamKind == 0 ? AVM_IOCTL_AUDIO_PUSH_STREAM : AVM_IOCTL_VIDEO_PUSH_STREAM, record);
        if (result != 0)
            AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_playIpService %s decoder busy, len = %d\n",
                    streamKind == 0 ? "audio" : "video", static_cast<int>(data->length));
    } else {
        AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_playIpService param error stream_type = %d\n", streamKind);
        return -1;
    }
    // Also reached after a busy answer; only the refused calls above return before it.
    setIpPlayProperty(0);
    return result;
}

int AVMDVB_closeIpService0(AVMDVB* me, int audio, int video, int pcr)
{
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    const bool videoWasRunning = has(me, AVMDVB_VDEC_RUNNING);
    stopPaths(me, audio, video, pcr);
    // Written at every close, also when only one path was asked for.
    setIpPlayProperty(1);
    // After a partial close the working bit stays up, so data for the remaining path is still
    // accepted. Only a full close ends the IP service and returns the stream type and the source
    // to the tuner's values.
    if (audio && video && pcr) {
        clear(me, AVMDVB_WORKING);
        if (me->streamType != AVMDVB_STREAM_TS) {
            me->streamType = AVMDVB_STREAM_TS;
            clear(me, AVMDVB_REFRESH_STREAM_TYPE);
            tavrix_porting_demux_ioctl(me->demux, kDemuxSetStreamType, word(AVMDVB_STREAM_TS));
            setDecoderSources(me, 0);
        }
        // Only these fields and the binding go back; the DVB mode bit stays down. switchToTuner
        // raises it once this close has returned.
        if (me->dataSource != AVMDVB_SOURCE_TUNER) {
            me->dataSource = AVMDVB_SOURCE_TUNER;
            if (me->streamType == AVMDVB_STREAM_TS)
                avmgr_demux_bind(me->demux, AVMDVB_SOURCE_TUNER);
        }
    }
    // A decoder that was running has just been stopped and has already kept or blanked its
    // picture. Only a picture left from before, with no request to keep it, is cleared here.
    if (!lastFrame(me) && !videoWasRunning)
        AVMDVB_ioctrl(me, AVM_IOCTL_VIDEO_DEC_CLEAR, 0);
    return 0;
}

int AVMDVB_closeIpService(AVMDVB* me, int audio, int video, int pcr)
{
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    // The counterpart of the check in AVMDVB_closeService: a player in tuner mode has no IP
    // service to close, so the answer is -1.
    if (has(me, AVMDVB_DVB_MODE)) {
        AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_closeIpService me: 0x%x dvb_mode %d",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), 1);
        return -1;
    }
    AVM_LOG("[RAZEVA][AVPLAY]AVMANAGER.AVMDVB_closeIpService keep last frame %s\n", lastFrame(me) ? "true" : "false");
    return AVMDVB_closeIpService0(me, audio, video, pcr);
}

} // extern "C"
