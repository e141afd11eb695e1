// Helpers the DVB player's service operations and its command entry share: the flag words
// (the player's and the manager's frame flags, both changed atomically because the command
// entry runs without the manager's lock) and the last-frame rule of a video stop.
#pragma once

#include "avmgr_dvb.h"
#include "avmgr_log.h"
#include "tavrix_porting.h"

namespace avm {

inline bool has(const AVMDVB* me, uint32_t bits) { return (__atomic_load_n(&me->flags, __ATOMIC_ACQUIRE) & bits) != 0; }
inline void set(AVMDVB* me, uint32_t bits) { __atomic_fetch_or(&me->flags, bits, __ATOMIC_ACQ_REL); }
inline void clear(AVMDVB* me, uint32_t bits) { __atomic_fetch_and(&me->flags, ~bits, __ATOMIC_ACQ_REL); }
inline void setTo(AVMDVB* me, uint32_t bits, bool on) { on ? set(me, bits) : clear(me, bits); }

// The manager's frame flags. A player without them (never made so by the manager) keeps
// nothing: every stop blanks.
inline uint32_t frame(const AVMDVB* me) { return me->frameFlags ? __atomic_load_n(me->frameFlags, __ATOMIC_ACQUIRE) : 0; }
inline bool lastFrame(const AVMDVB* me) { return (frame(me) & AVM_FRAME_LAST_FRAME) != 0; }
inline bool lastFrameGloble(const AVMDVB* me) { return (frame(me) & AVM_FRAME_LAST_FRAME_GLOBLE) != 0; }

// Sets or clears bits of the frame flags.
inline void setFrame(AVMDVB* me, uint32_t bits, bool on)
{
    if (!me->frameFlags)
        return;
    if (on)
        __atomic_fetch_or(me->frameFlags, bits, __ATOMIC_ACQ_REL);
    else
        __atomic_fetch_and(me->frameFlags, ~bits, __ATOMIC_ACQ_REL);
}

// flag_last_frame := flag_last_frame_globle; answers the flag_last_frame it replaced.
inline bool takeLastFrame(AVMDVB* me)
{
    if (!me->frameFlags)
        return false;
    uint32_t old = __atomic_load_n(me->frameFlags, __ATOMIC_ACQUIRE);
    uint32_t next;
    do {
        next = (old & ~AVM_FRAME_LAST_FRAME) | ((old & AVM_FRAME_LAST_FRAME_GLOBLE) ? AVM_FRAME_LAST_FRAME : 0);
    } while (!__atomic_compare_exchange_n(me->frameFlags, &old, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    return (old & AVM_FRAME_LAST_FRAME) != 0;
}

inline bool validPid(int pid) { return pid != 0 && pid <= 8190; }

// The last-frame rule of a video stop: the decoder keeps the picture (argument 0) when
// flag_last_frame was set and blanks (1) otherwise; flag_last_frame goes back to
// flag_last_frame_globle and the running bit is cleared. The stop's porting result.
inline int stopVideoDecoder(AVMDVB* me)
{
    const bool keep = takeLastFrame(me);
    const int result = tavrix_porting_vdec_ioctl(me->vdec, TAVRIX_VDEC_STOP, word(keep ? TAVRIX_VDEC_LAST_FRAME : TAVRIX_VDEC_BLANK));
    AVM_LOG("[RAZEVA][AVPLAY] AVMANAGER.stop vdec last_frame : %s\n", keep ? "true" : "false");
    clear(me, AVMDVB_VDEC_RUNNING);
    return result;
}

// Stops the running audio decoder; the stop's porting result.
inline int stopAudioDecoder(AVMDVB* me)
{
    const int result = tavrix_porting_adec_ioctl(me->adec, TAVRIX_ADEC_STOP, word(0));
    clear(me, AVMDVB_ADEC_RUNNING);
    return result;
}

} // namespace avm
