// The AV manager's record and the window-table helpers its windows code and its controls
// share.
//
// Lock order: "AVMR" (the manager's semaphore) before `table` (the std::mutex guarding the
// array of window pointers, the reader counts and the player pointers of the entries).
// `table` is held only for short lookups and never while calling out.
#pragma once

#include "avmgr.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

struct AVManager {
    uint32_t creator;
    int32_t operatorCode;
    void* lock; // "AVMR"
    int32_t nextSample;
    uint32_t numswindow;
    uint32_t capacity;
    AVMwindow** windows;
    uint32_t frameFlags;
    uintptr_t display;
    uint8_t hue, brightness, saturation, sharpness, contrast;
    uint8_t media;
    uint32_t flags;

    std::mutex table;
    std::condition_variable released; // a window's reader count fell to 0
};

namespace avm {

void lockManager(AVManager* me);
void unlockManager(AVManager* me);

// The entry of a valid sample (at least 0, below next sample, in use), or null. Call with
// `table` held.
AVMwindow* findLocked(AVManager* me, int sample);
// The same, taking `table` for the lookup.
AVMwindow* find(AVManager* me, int sample);

// A control's hold on a window: while held, the window's player is not freed.
struct WindowUse {
    AVManager* manager = nullptr;
    AVMwindow* window = nullptr;
    void* context = nullptr;
    AvmControlFn control = nullptr;
    void* player = nullptr;

    WindowUse() = default;
    WindowUse(const WindowUse&) = delete;
    WindowUse& operator=(const WindowUse&) = delete;
    ~WindowUse() { release(); }
    // Holds the window of `sample`; false (nothing held) when the sample is not valid.
    bool acquire(AVManager* me, int sample);
    // Holds a window already found under `table`.
    void holdLocked(AVManager* me, AVMwindow* w);
    void release();
};

// Manager flags and frame flags, changed atomically (the controls run without "AVMR").
inline uint32_t flags(const AVManager* me) { return __atomic_load_n(&me->flags, __ATOMIC_ACQUIRE); }
inline bool hasFlag(const AVManager* me, uint32_t bit) { return (flags(me) & bit) != 0; }
inline void setFlag(AVManager* me, uint32_t bit, bool on)
{
    if (on)
        __atomic_fetch_or(&me->flags, bit, __ATOMIC_ACQ_REL);
    else
        __atomic_fetch_and(&me->flags, ~bit, __ATOMIC_ACQ_REL);
}
// The count of active outside media and the next sample id, read by the unlocked controls.
inline int media(const AVManager* me) { return __atomic_load_n(&me->media, __ATOMIC_ACQUIRE); }
inline void mediaAdd(AVManager* me, int delta)
{
    uint8_t old = __atomic_load_n(&me->media, __ATOMIC_ACQUIRE);
    uint8_t next;
    do {
        next = delta < 0 ? (old > 0 ? static_cast<uint8_t>(old - 1) : 0) : static_cast<uint8_t>(old + 1);
    } while (!__atomic_compare_exchange_n(&me->media, &old, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
}
inline int32_t nextSample(const AVManager* me) { return __atomic_load_n(&me->nextSample, __ATOMIC_ACQUIRE); }
inline void setNextSample(AVManager* me, int32_t value) { __atomic_store_n(&me->nextSample, value, __ATOMIC_RELEASE); }

inline bool winHas(const AVMwindow* w, uint32_t bit) { return (__atomic_load_n(&w->flags, __ATOMIC_ACQUIRE) & bit) != 0; }
inline void winSet(AVMwindow* w, uint32_t bit, bool on)
{
    if (on)
        __atomic_fetch_or(&w->flags, bit, __ATOMIC_ACQ_REL);
    else
        __atomic_fetch_and(&w->flags, ~bit, __ATOMIC_ACQ_REL);
}
inline void setFrameFlag(AVManager* me, uint32_t bit, bool on)
{
    if (on)
        __atomic_fetch_or(&me->frameFlags, bit, __ATOMIC_ACQ_REL);
    else
        __atomic_fetch_and(&me->frameFlags, ~bit, __ATOMIC_ACQ_REL);
}

// Closes the held display through the registered "graphics" device (display := 0); the
// display stays held when no such device is registered.
void closeDisplayThroughDevice(AVManager* me);

// The screen's width and height from the window system (0 when it is not up).
void screenSize(int* width, int* height);

} // namespace avm
