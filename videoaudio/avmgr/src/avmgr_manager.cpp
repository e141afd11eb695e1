// The AV manager's windows and samples: the window table, sample ids, the players behind the
// windows, and every open, close, start and stop of a source routed to the right player
// under the lock "AVMR".
//
// Threads: any module thread. "AVMR" serialises window creation and closing, device release
// and the source operations; AVManager_getSample, AVManager_open/close themselves,
// AVManager_ipServicePlay, AVManager_updateAV and AVManager_createPlayer take no "AVMR".
// The window table's own mutex `table` guards the pointer array and the reader counts; a
// player is detached from its window under `table` and freed only after the controls that
// hold the window have let it go. A control without "AVMR" reads an entry only while it holds
// it (WindowUse); a source operation looks its window up once it holds "AVMR" (never while
// holding a window: a close waits for the holds with "AVMR" taken).
#include "avmgr.h"

#include "avmgr_ifaces.h"
#include "avmgr_internal.h"
#include "avmgr_log.h"
#include "configure.h"
#include "gfx_window.h"
#include "sdk_os.h"
#include "tavrix_porting.h"

#include <cstdlib>
#include <cstring>
#include <new>

using namespace avm;

namespace avm {

void lockManager(AVManager* me) { sdk_os_sem_wait(me->lock, -1); }
void unlockManager(AVManager* me) { sdk_os_sem_post(me->lock); }

AVMwindow* findLocked(AVManager* me, int sample)
{
    if (!me || sample < 0 || sample >= nextSample(me))
        return nullptr;
    for (uint32_t i = 0; i < me->numswindow; ++i) {
        AVMwindow* w = me->windows[i];
        // An entry not in use may be being filled by a creation: its fields are read only
        // once it is published in use.
        if (w && winHas(w, AVMWIN_USE) && w->id == sample)
            return w;
    }
    return nullptr;
}

AVMwindow* find(AVManager* me, int sample)
{
    if (!me)
        return nullptr;
    std::lock_guard<std::mutex> guard(me->table);
    return findLocked(me, sample);
}

bool WindowUse::acquire(AVManager* me, int sample)
{
    release();
    if (!me)
        return false;
    std::lock_guard<std::mutex> guard(me->table);
    AVMwindow* w = findLocked(me, sample);
    if (!w)
        return false;
    holdLocked(me, w);
    return true;
}

void WindowUse::holdLocked(AVManager* me, AVMwindow* w)
{
    manager = me;
    window = w;
    ++w->users;
    context = w->controlContext;
    control = w->control;
    player = w->player;
}

void WindowUse::release()
{
    if (!window)
        return;
    {
        std::lock_guard<std::mutex> guard(manager->table);
        if (--window->users == 0)
            manager->released.notify_all();
    }
    window = nullptr;
    manager = nullptr;
}

} // namespace avm

namespace {

// Takes the player off its window (with its command entry) and waits until no control holds
// the window; the caller then frees the player. A window being closed is taken out of the
// lookups first, so no control can hold it again while its entry is cleared.
void* detachPlayer(AVManager* me, AVMwindow* w, bool closing)
{
    std::unique_lock<std::mutex> guard(me->table);
    if (closing)
        winSet(w, AVMWIN_USE, false);
    void* player = w->player;
    w->player = nullptr;
    w->control = nullptr;
    w->controlContext = nullptr;
    me->released.wait(guard, [w] { return w->users == 0; });
    return player;
}

void resetLocations(AVMwindow* w)
{
    for (int i = 0; i < 4; ++i) {
        w->location[i] = -1;
        w->defaultLocation[i] = 0;
    }
}

// Clears a closed entry (under `table`, so the lookups that read entries see it whole).
void freeEntry(AVManager* me, AVMwindow* w, bool keepId)
{
    std::lock_guard<std::mutex> guard(me->table);
    resetLocations(w);
    if (!keepId)
        w->id = -1;
    w->control = nullptr;
    w->controlContext = nullptr;
    w->wndType = 0;
    winSet(w, AVMWIN_USE | AVMWIN_FULL_SCREEN | AVMWIN_RUNNING, false);
}


int readOperator()
{
    ConfigureApi* api = Configure_getApi();
    int32_t value = 0;
    if (!api || Configure_getValue(api, 2, &value) != 0)
        return 0;
    return value;
}

bool levelValidOperator(int op)
{
    static const int kOperators[] = {25, 26, 11, 41, 42, 50, 54};
    for (int o : kOperators)
        if (o == op)
            return true;
    return false;
}

// The AV manager record, or null with the failure line.
AVManager* manager() { return AVManager_getHandle(); }

// "AVMR" held for a scope; a null manager takes nothing.
class ManagerLock {
public:
    explicit ManagerLock(AVManager* me) : me_(me)
    {
        if (me_)
            lockManager(me_);
    }
    ~ManagerLock()
    {
        if (me_)
            unlockManager(me_);
    }
    ManagerLock(const ManagerLock&) = delete;
    ManagerLock& operator=(const ManagerLock&) = delete;

private:
    AVManager* me_;
};

// The window of a valid sample, looked up by a source operation that holds "AVMR": closes and
// device releases clear entries only under "AVMR", so the entry stays whole (type, player)
// until the operation lets go. Null, with the failure line, when there is none.
AVMwindow* lockedWindow(AVManager* me, int sample)
{
    AVMwindow* w = find(me, sample);
    if (!w)
        AVM_BREAK();
    return w;
}

// Enables a type-1 window whose devices were released (under "AVMR").
void enableOnFirstUse(AVManager* me, AVMwindow* w, bool serviceOpen)
{
    if (winHas(w, AVMWIN_RUNNING))
        return;
    winSet(w, AVMWIN_RUNNING, true);
    const int volume = AVManager_getAudioValue(me, w->id, w->volume);
    AVManager_new0(me);
    if (serviceOpen) {
        AVMwindow* main = find(me, 1);
        if (main) {
            main->user = nullptr;
            main->callback = nullptr;
        }
    }
    auto* player = static_cast<AVMDVB*>(w->player);
    AVMDVB_enableDevice(player);
    if (serviceOpen)
        AVMDVB_ioctrl(player, AVM_IOCTL_AUDIO_SET_OUTPUT_DEVICE, 255);
    AVMDVB_ioctrl(player, AVM_IOCTL_AUDIO_SET_VOLUME, static_cast<uintptr_t>(static_cast<intptr_t>(volume)));
}

bool anyRunning(AVManager* me)
{
    for (uint32_t i = 0; i < me->numswindow; ++i)
        if (me->windows[i] && winHas(me->windows[i], AVMWIN_RUNNING))
            return true;
    return false;
}

int mainWindowEvent(void*, int, uintptr_t, uintptr_t) { return 0; }

} // namespace

extern "C" {

// ---- creation ------------------------------------------------------------------------------

int AVManager_new(uintptr_t creator, AvmgrHandle* handle)
{
    auto* me = new (std::nothrow) AVManager();
    if (!me || !handle) {
        delete me;
        AVM_BREAK();
        return -1;
    }
    me->creator = static_cast<uint32_t>(creator);
    handle->handle = me;
    handle->reserved1 = 0;
    handle->reserved2 = 0;
    handle->event = mainWindowEvent;
    me->frameFlags = AVM_FRAME_LAST_FRAME_GLOBLE | AVM_FRAME_LAST_FRAME;
    me->lock = sdk_os_sem_create("AVMR", 1, 0);
    me->operatorCode = readOperator();
    setFlag(me, AVM_DISPLAY_DEFAULTS, false);
    setNextSample(me, 1);
    AVManager_new0(me);
    AVManager_createWindow(me, AVM_TYPE_DVB, 0, nullptr, nullptr);
    AVManager_setAudioBalanceByOperator(me);
    return 0;
}

int AVManager_new0(AVManager* me)
{
    if (!me)
        return -1;
    me->display = gfx_window_get_display();
    if (me->display == 0)
        AVM_LOG("[RAZEVA][AVMGR][AVManager_new0]tavrix_porting_display_open please check me->display =%d!!!\n", 0);
    if (!hasFlag(me, AVM_DISPLAY_DEFAULTS)) {
        me->saturation = 50;
        setFlag(me, AVM_DISPLAY_DEFAULTS, true);
    }
    return 1;
}

int AVManager_delete(AVManager* me)
{
    if (!me) {
        AVM_LOG("[RAZEVA][AVMGR][AVManager_delete] me is null please check!!!\n");
        return -1;
    }
    for (uint32_t i = 0; i < me->numswindow; ++i) {
        AVMwindow* w = me->windows[i];
        if (!w || !winHas(w, AVMWIN_USE))
            continue;
        const uint32_t type = w->wndType;
        void* player = detachPlayer(me, w, true);
        if (type == AVM_TYPE_DVB)
            AVMDVB_delete(static_cast<AVMDVB*>(player));
        else if (type == AVM_TYPE_MINIMEDIA || type == AVM_TYPE_MINIMEDIA_WINDOW)
            AVMMiniMedia_delete(static_cast<AVMMiniMedia*>(player));
        if (type >= AVM_TYPE_DVB && type <= AVM_TYPE_MINIMEDIA_WINDOW && w->window > 0) {
            tavrix_porting_video_window_ioctl(static_cast<int>(me->display), w->window, TAVRIX_WIN_SET_VISABLE, word(0));
            tavrix_porting_display_close_window(static_cast<int>(me->display), w->window);
            w->window = 0;
        }
        std::lock_guard<std::mutex> guard(me->table);
        w->wndType = 0;
    }
    closeDisplayThroughDevice(me);
    {
        std::unique_lock<std::mutex> guard(me->table);
        me->released.wait(guard, [me] {
            for (uint32_t i = 0; i < me->numswindow; ++i)
                if (me->windows[i] && me->windows[i]->users)
                    return false;
            return true;
        });
        for (uint32_t i = 0; i < me->numswindow; ++i)
            delete me->windows[i];
        std::free(me->windows);
        me->windows = nullptr;
        me->numswindow = me->capacity = 0;
    }
    setFlag(me, AVM_SOURCE_ENABLED, false);
    AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.AVManager_delete me->flag_source_enabled = 0\n");
    sdk_os_sem_destroy(me->lock);
    delete me;
    return 0;
}

int AVManager_setNoLock(void* manager, int flag)
{
    auto* me = static_cast<AVManager*>(manager);
    if (!me)
        return -1;
    setFlag(me, AVM_NO_LOCK, flag != 0);
    return 0;
}

// ---- windows -------------------------------------------------------------------------------

int AVManager_createWindow(AVManager* me, int type, uintptr_t, void* user, AvmCallback callback)
{
    if (!me)
        return -1;
    lockManager(me);
    AVMwindow* w = nullptr;
    {
        std::lock_guard<std::mutex> guard(me->table);
        for (uint32_t i = 0; i < me->numswindow; ++i) {
            AVMwindow* e = me->windows[i];
            if (!winHas(e, AVMWIN_USE)) {
                w = e;
                break;
            }
            if (type == AVM_TYPE_DVB && e->wndType == AVM_TYPE_DVB && e->id == 1) {
                e->user = user;
                e->callback = callback;
                unlockManager(me);
                return 1;
            }
        }
        if (!w) {
            if (me->numswindow == me->capacity) {
                auto** grown = static_cast<AVMwindow**>(std::realloc(me->windows, sizeof(AVMwindow*) * (me->capacity + 4)));
                if (!grown) {
                    unlockManager(me);
                    return -1;
                }
                me->windows = grown;
                for (uint32_t i = me->capacity; i < me->capacity + 4; ++i)
                    grown[i] = nullptr;
                me->capacity += 4;
            }
            w = new (std::nothrow) AVMwindow();
            if (!w) {
                unlockManager(me);
                return -1;
            }
            w->id = -1;
            me->windows[me->numswindow++] = w;
        }
    }
    const int display = static_cast<int>(me->display);
    switch (type) {
    case AVM_TYPE_DVB: {
        w->window = tavrix_porting_display_open_window(display);
        AVM_LOG("[RAZEVA][AVMGR]AVMANAGER.createWindow wintype %d, disp/window 0x%x/0x%x, numswindow = %d\n", type, display,
                w->window, me->numswindow);
        setFlag(me, AVM_SOURCE_ENABLED, true);
        AVMDVB* player = AVMDVB_new(me, &me->frameFlags, me->operatorCode);
        if (player) {
            AVMDVB_enableDevice(player);
            std::lock_guard<std::mutex> guard(me->table);
            w->player = player;
            w->controlContext = player;
            w->control = reinterpret_cast<AvmControlFn>(AVMDVB_ioctrl);
        }
        w->id = 1;
        setNextSample(me, nextSample(me) + 1);
        break;
    }
    case AVM_TYPE_MINIMEDIA:
    case AVM_TYPE_MINIMEDIA_WINDOW: {
        w->window = tavrix_porting_display_open_window(display);
        AVMMiniMedia* player = AVMMiniMedia_new(me, display, w->window, type, user, callback);
        {
            std::lock_guard<std::mutex> guard(me->table);
            w->player = player;
            w->controlContext = player;
            w->control = reinterpret_cast<AvmControlFn>(AVMMiniMedia_ioctrl);
        }
        w->id = nextSample(me);
        setNextSample(me, w->id + 1);
        setFlag(me, AVM_SOURCE_ENABLED, true);
        if (type == AVM_TYPE_MINIMEDIA)
            AVM_LOG("[RAZEVA][AVMGR]AVMANAGER.createWindow AVM_TYPE_MINIMEDIA hwnd->window = %d\n", w->window);
        break;
    }
    case AVM_TYPE_PLAYER:
        mediaAdd(me, 1);
        w->id = nextSample(me);
        setNextSample(me, w->id + 1);
        break;
    default:
        // A window of unknown type is refused: its entry stays free.
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.createWindow failed, wintype %d\n", type);
        w->id = -1;
        unlockManager(me);
        return -1;
    }
    if (nextSample(me) < 0)
        setNextSample(me, 1);
    std::lock_guard<std::mutex> guard(me->table);
    if (me->operatorCode == 11 && w->id > 1 && me->windows[0])
        w->balance = me->windows[0]->balance;
    w->user = user;
    w->callback = callback;
    w->wndType = static_cast<uint32_t>(type);
    resetLocations(w);
    w->audioMiniVol = w->audioPerStep = w->levelFactor = 0.0f;
    w->volumeFactor = 1.0f;
    w->audioLevel = 0;
    w->audioCodecType = w->videoCodecType = 0;
    uint32_t flags = AVMWIN_USE | AVMWIN_RUNNING | AVMWIN_PLAYER_PLAYING;
    if (levelValidOperator(me->operatorCode))
        flags |= AVMWIN_AUDIO_LEVEL_VALID;
    __atomic_store_n(&w->flags, flags, __ATOMIC_RELEASE);
    const int id = w->id;
    unlockManager(me);
    return id;
}

int AVManager_getSample(AVManager* me, int type)
{
    if (!me)
        return 0;
    if (type == AVM_TYPE_MAIN)
        type = AVM_TYPE_DVB;
    std::lock_guard<std::mutex> guard(me->table);
    for (uint32_t i = 0; i < me->numswindow; ++i) {
        const AVMwindow* w = me->windows[i];
        if (w && winHas(w, AVMWIN_USE) && w->wndType == static_cast<uint32_t>(type))
            return w->id;
    }
    return 0;
}

int AVManager_closeSample(AVManager* me, int sample)
{
    if (!me)
        return -1;
    lockManager(me);
    AVMwindow* w = find(me, sample);
    if (!w) {
        unlockManager(me);
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.closeSample sample = %d!\n", sample);
        AVM_BREAK();
        return -1;
    }
    int result = -1;
    const int display = static_cast<int>(me->display);
    switch (w->wndType) {
    case AVM_TYPE_DVB:
        if (w->id == 1) {
            unlockManager(me);
            return 0;
        }
        result = AVMDVB_delete(static_cast<AVMDVB*>(detachPlayer(me, w, true)));
        if (w->window > 0)
            tavrix_porting_display_close_window(display, w->window);
        break;
    case AVM_TYPE_MINIMEDIA:
    case AVM_TYPE_MINIMEDIA_WINDOW:
        result = AVMMiniMedia_delete(static_cast<AVMMiniMedia*>(detachPlayer(me, w, true)));
        if (w->window > 0)
            tavrix_porting_display_close_window(display, w->window);
        break;
    case AVM_TYPE_PLAYER:
        detachPlayer(me, w, true);
        mediaAdd(me, -1);
        // The window is closed: the player that asked gets a success.
        result = 0;
        break;
    default:
        detachPlayer(me, w, true);
        break;
    }
    w->window = 0;
    freeEntry(me, w, false);
    if (!anyRunning(me))
        setFlag(me, AVM_SOURCE_ENABLED, false);
    AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.AVManager_closeSample me->flag_source_enabled = 0\n");
    unlockManager(me);
    return result;
}

int AVManager_releaseDevice(AVManager* me)
{
    if (!me)
        return -1;
    AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.releaseDevice in window nums = %d\n", me->numswindow);
    lockManager(me);
    const int display = static_cast<int>(me->display);
    for (uint32_t i = 0; i < me->numswindow; ++i) {
        AVMwindow* w = me->windows[i];
        if (!w || !winHas(w, AVMWIN_USE) || !winHas(w, AVMWIN_RUNNING))
            continue;
        AVM_LOG("[RAZEVA][AVMGR]  AVMANAGER.releaseDevice hwnd->flag_use = %d  hwnd->flag_running = %d hwnd->wnd_type = %d\n", 1,
                1, w->wndType);
        switch (w->wndType) {
        case AVM_TYPE_DVB:
            AVMDVB_releaseDevice(static_cast<AVMDVB*>(w->player));
            if (w->window > 0) {
                tavrix_porting_display_close_window(display, w->window);
                w->window = 0;
                AVMDVB_delete(static_cast<AVMDVB*>(detachPlayer(me, w, true)));
                freeEntry(me, w, true);
            }
            break;
        case AVM_TYPE_PLAYER:
            detachPlayer(me, w, true);
            mediaAdd(me, -1);
            freeEntry(me, w, false);
            break;
        case AVM_TYPE_MINIMEDIA:
        case AVM_TYPE_MINIMEDIA_WINDOW:
            AVMMiniMedia_release(static_cast<AVMMiniMedia*>(detachPlayer(me, w, true)));
            if (w->window > 0) {
                tavrix_porting_display_close_window(display, w->window);
                w->window = 0;
            }
            freeEntry(me, w, false);
            break;
        default:
            break;
        }
        {
            std::lock_guard<std::mutex> guard(me->table);
            resetLocations(w);
        }
        winSet(w, AVMWIN_FULL_SCREEN | AVMWIN_RUNNING, false);
    }
    if (me->display)
        closeDisplayThroughDevice(me);
    setFlag(me, AVM_SOURCE_ENABLED, false);
    unlockManager(me);
    AVM_LOG("[RAZEVA][AVMGR]  AVMANAGER.releaseDevice me->flag_source_enabled = 0\n");
    AVM_LOG("[RAZEVA][AVMGR]  AVMANAGER.releaseDevice out\n");
    return 0;
}

// ---- open and close by kind ----------------------------------------------------------------

int AVManager_open(int sample, int kind, void* record)
{
    AVManager* me = manager();
    {
        // Held only while the kind is set: the operations below take "AVMR", which a close
        // holds while it waits for the holds to go.
        WindowUse use;
        if (!use.acquire(me, sample) || kind < AVM_SERVICEPLAY_DVB || kind > AVM_SERVICEPLAY_RESERVED || !record) {
            AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.open sample = %d!\n", sample);
            AVM_BREAK();
            return -1;
        }
        __atomic_store_n(&use.window->serviceplayType, kind, __ATOMIC_RELEASE);
    }
    switch (kind) {
    case AVM_SERVICEPLAY_DVB:
        return AVManager_dvbServiceOpen(sample, static_cast<ServicePlay*>(record));
    case AVM_SERVICEPLAY_AV: {
        const auto* av = static_cast<const AvmAvRecord*>(record);
        if (av->hasAudio && av->hasVideo)
            return AVManager_startAV(sample, av->audioPid, av->audioType, av->videoPid, av->videoType, av->pcrPid);
        if (av->hasAudio)
            return AVManager_selectAudio(sample, av->audioPid, av->audioType);
        if (av->hasVideo)
            return AVManager_selectVideo(sample, av->videoPid, av->videoType);
        return -1;
    }
    case AVM_SERVICEPLAY_IP:
        return AVManager_ipServiceOpen(sample, static_cast<const AvmIpServiceRecord*>(record));
    case AVM_SERVICEPLAY_PLAYER:
        return AVManager_createPlayer(me, sample, *static_cast<const uintptr_t*>(record));
    default:
        return -1;
    }
}

int AVManager_close(int sample, int kind, int audio, int video, int pcr)
{
    AVManager* me = manager();
    int opened = 0;
    {
        WindowUse use;
        if (!use.acquire(me, sample) || kind < AVM_SERVICEPLAY_DVB || kind > AVM_SERVICEPLAY_RESERVED) {
            AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.close sample = %d!\n", sample);
            AVM_BREAK();
            return -1;
        }
        opened = __atomic_load_n(&use.window->serviceplayType, __ATOMIC_ACQUIRE);
    }
    if (kind != opened) {
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.close type = %d,serviceplay_type = %d!\n", kind, opened);
        const bool dvbAndAv = (kind == AVM_SERVICEPLAY_DVB && opened == AVM_SERVICEPLAY_AV) ||
                              (kind == AVM_SERVICEPLAY_AV && opened == AVM_SERVICEPLAY_DVB);
        if (!dvbAndAv) {
            AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.AVMDVB_stop, type not matched!!! old:%d, new:%d\n", opened, kind);
            return -1;
        }
    }
    switch (kind) {
    case AVM_SERVICEPLAY_DVB:
        return AVManager_dvbServiceClose(sample, audio, video, pcr);
    case AVM_SERVICEPLAY_AV:
        return AVManager_stopAV(sample, audio, video, pcr);
    case AVM_SERVICEPLAY_IP:
        return AVManager_ipServiceClose(sample, audio, video, pcr);
    case AVM_SERVICEPLAY_PLAYER:
        return AVManager_destroyPlayer(me, sample);
    default:
        return -1;
    }
}

// ---- source operations ---------------------------------------------------------------------

int AVManager_dvbServiceOpen(int sample, ServicePlay* service)
{
    AVManager* me = manager();
    ManagerLock lock(me);
    AVMwindow* w = find(me, sample);
    if (!w || w->wndType != AVM_TYPE_DVB) {
        AVM_LOG("[RAZEVA][AVMGR]AVMANAGER.dvbServiceOpen me = 0x%x, hwnd = 0x%x, type = %d!\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), static_cast<unsigned>(reinterpret_cast<uintptr_t>(w)),
                w ? static_cast<int>(w->wndType) : 0);
        AVM_BREAK();
        return -1;
    }
    enableOnFirstUse(me, w, true);
    return AVMDVB_openService(static_cast<AVMDVB*>(w->player), service);
}

int AVManager_dvbServiceClose(int sample, int audio, int video, int pcr)
{
    AVManager* me = manager();
    ManagerLock lock(me);
    AVMwindow* w = find(me, sample);
    if (!w || w->wndType != AVM_TYPE_DVB) {
        AVM_BREAK();
        return -1;
    }
    if (!winHas(w, AVMWIN_RUNNING))
        AVM_LOG("[RAZEVA][AVMGR][AVManager_dvbServiceClose] hwnd->flag_running ERROR please check hwnd->flag_running =%d!!!\n", 0);
    return AVMDVB_closeService(static_cast<AVMDVB*>(w->player), audio, video, pcr);
}

int AVManager_ipServiceOpen(int sample, const AvmIpServiceRecord* record)
{
    AVManager* me = manager();
    ManagerLock lock(me);
    AVMwindow* w = lockedWindow(me, sample);
    if (!w)
        return -1;
    if (w->wndType != AVM_TYPE_DVB)
        return 0;
    enableOnFirstUse(me, w, true);
    return AVMDVB_openIpService(static_cast<AVMDVB*>(w->player), record);
}

int AVManager_ipServiceClose(int sample, int audio, int video, int pcr)
{
    AVManager* me = manager();
    ManagerLock lock(me);
    AVMwindow* w = lockedWindow(me, sample);
    if (!w)
        return -1;
    if (!winHas(w, AVMWIN_RUNNING))
        AVM_LOG("[RAZEVA][AVMGR][AVManager_dvbServiceClose] hwnd->flag_running ERROR please check hwnd->flag_running =%d!!!\n", 0);
    int result = -1;
    switch (w->wndType) {
    case AVM_TYPE_DVB:
        if (w->player)
            result = AVMDVB_closeIpService(static_cast<AVMDVB*>(w->player), audio, video, pcr);
        if (w->callback) {
            AvmCallback callback = w->callback;
            void* user = w->user;
            callback(user, AVM_CBF_MSG_AV_STOPED, 0, 0);
            callback(user, AVM_CBF_MSG_DETACH, 0, 0);
            w->callback = nullptr;
            w->user = nullptr;
        }
        break;
    case AVM_TYPE_MINIMEDIA:
    case AVM_TYPE_MINIMEDIA_WINDOW:
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER._ipServiceClose[1] expect miniMedia, not destoy minimedia. hwnd = 0x%x, windowid = %d, time = %d\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(w)), w->id, nowMs());
        if (w->player)
            result = AVMMiniMedia_stopAV(static_cast<AVMMiniMedia*>(w->player), audio, video, pcr);
        break;
    default:
        break;
    }
    return result;
}

int AVManager_ipServicePlay(int sample, int kind, const AvmIpDataRecord* data, int streamKind)
{
    if (kind != AVM_SERVICEPLAY_IP)
        return 0;
    WindowUse use;
    if (!use.acquire(manager(), sample) || !use.player)
        return -1;
    if (use.window->wndType == AVM_TYPE_DVB)
        return AVMDVB_playIpService(static_cast<AVMDVB*>(use.player), data, streamKind);
    return AVMMiniMedia_push(static_cast<AVMMiniMedia*>(use.player), data, streamKind);
}

int AVManager_startAV(int sample, int audioPid, int audioType, int videoPid, int videoType, int pcrPid)
{
    AVManager* me = manager();
    if (!me) {
        AVM_BREAK();
        return -1;
    }
    // Without "AVMR" (a service open that holds it asked for none) the window is held instead.
    ManagerLock lock(hasFlag(me, AVM_NO_LOCK) ? nullptr : me);
    WindowUse use;
    if (!use.acquire(me, sample)) {
        AVM_BREAK();
        return -1;
    }
    AVMwindow* w = use.window;
    if (w->wndType == AVM_TYPE_DVB) {
        enableOnFirstUse(me, w, false);
        return AVMDVB_startAV(static_cast<AVMDVB*>(w->player), audioPid, audioType, videoPid, videoType, pcrPid);
    }
    if (use.player)
        return AVMMiniMedia_playAV(static_cast<AVMMiniMedia*>(use.player), videoPid);
    return -1;
}

int AVManager_stopAV(int sample, int audio, int video, int pcr)
{
    AVManager* me = manager();
    ManagerLock lock(me);
    AVMwindow* w = lockedWindow(me, sample);
    if (!w)
        return -1;
    if (w->wndType == AVM_TYPE_DVB)
        return AVMDVB_stopAV(static_cast<AVMDVB*>(w->player), audio, video, pcr);
    if (w->player)
        return AVMMiniMedia_stopAV(static_cast<AVMMiniMedia*>(w->player), audio, video, pcr);
    return -1;
}

static int selectPid(int sample, int pid, int type, int kind)
{
    AVManager* me = manager();
    ManagerLock lock(me);
    AVMwindow* w = find(me, sample);
    if (!w || w->wndType != AVM_TYPE_DVB) {
        AVM_BREAK();
        return -1;
    }
    return AVMDVB_SelectAV(static_cast<AVMDVB*>(w->player), pid, type, kind);
}

int AVManager_selectVideo(int sample, int pid, int type) { return selectPid(sample, pid, type, 1); }
int AVManager_selectAudio(int sample, int pid, int type) { return selectPid(sample, pid, type, 0); }

int AVManager_updateAV(int sample, int audioPid, int audioType, int videoPid, int videoType, int pcrPid)
{
    ServicePlay service;
    std::memset(&service, 0, sizeof service);
    service.videoPid = static_cast<uint16_t>(videoPid);
    service.audioPid = static_cast<uint16_t>(audioPid);
    service.pcrPid = static_cast<uint16_t>(pcrPid);
    service.audioType = static_cast<uint16_t>(audioType);
    service.videoType = static_cast<uint16_t>(videoType);
    if (avmgr_ca_updateService(&service) == -1) {
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.AVManager_updateAV, current CA mode control, return now!\n");
        return 0;
    }
    return AVManager_startAV(sample, audioPid, audioType, videoPid, videoType, pcrPid);
}

// ---- player windows ------------------------------------------------------------------------

int AVManager_createPlayer(AVManager* me, int sample, uintptr_t word)
{
    AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.createPlayer playerhandle = 0x%x\n", static_cast<unsigned>(word));
    if (!me)
        return -1;
    if (me->operatorCode == 11)
        AVManager_setAudioBalance(me, 32, 1, 14, 2);
    if (nextSample(me) >= 2) {
        // A device release may clear the main window meanwhile: it is held while read.
        WindowUse main;
        if (main.acquire(me, 1) && main.window->wndType == AVM_TYPE_DVB && main.player)
            AVMDVB_refreshStreamType(static_cast<AVMDVB*>(main.player));
    }
    return sample;
}

int AVManager_destroyPlayer(AVManager* me, int sample)
{
    if (!me || sample == 0) {
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.destroyPlayer Empty pointer, me = 0x%x, player = %d!\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), sample);
        return -1;
    }
    lockManager(me);
    AVMwindow* w = find(me, sample);
    if (!w || w->wndType != AVM_TYPE_PLAYER) {
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.destroyPlayer player = %d, hwnd = 0x%x, type = %d\n", sample,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(w)), w ? static_cast<int>(w->wndType) : 0);
        unlockManager(me);
        return -1;
    }
    if (winHas(w, AVMWIN_PLAYER_PLAYING)) {
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.destroyPlayer stop first\n");
        AVManager_playerCtrl(sample, AVM_IOCTL_PLAYER_STOP, 0);
    }
    unlockManager(me);
    return AVManager_closeSample(me, sample);
}

int AVManager_playerCtrl(int sample, int code, uintptr_t argument)
{
    if (code == 88 || code == 89 || code == 104)
        return -1;
    AVManager* me = manager();
    if (sample == 0) {
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.playerCtrl Empty pointer, me = 0x%x, player = %d!\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), sample);
        return AVM_NOFOUND;
    }
    // The hold keeps a close from clearing the entry (its type included) while the control
    // runs; the type is read once the window is held.
    WindowUse use;
    if (!use.acquire(me, sample) || use.window->wndType != AVM_TYPE_PLAYER)
        return AVM_NOFOUND;
    AVMwindow* w = use.window;
    switch (code) {
    case AVM_MEDIAPLAYER_PLAY: {
        if (!argument)
            return AVM_NOFOUND;
        winSet(w, AVMWIN_PLAYER_PLAYING, true);
        const auto* words = reinterpret_cast<const uintptr_t*>(argument);
        AVM_LOG("[RAZEVA][AVMGR][AVMANAGER.playerCtrl]AVM_MEDIAPLAYER_PLAY error \n");
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.mediaplayer.play player = %d p1 = 0x%x, p2 = 0x%x\n", sample,
                static_cast<unsigned>(words[0]), static_cast<unsigned>(words[1]));
        return -1;
    }
    case AVM_IOCTL_PLAYER_STOP: {
        if (!winHas(w, AVMWIN_PLAYER_PLAYING))
            return AVM_NOFOUND;
        setFrameFlag(me, AVM_FRAME_LAST_FRAME, (__atomic_load_n(&me->frameFlags, __ATOMIC_ACQUIRE) & AVM_FRAME_LAST_FRAME_GLOBLE) != 0);
        winSet(w, AVMWIN_PLAYER_PLAYING, false);
        AVM_LOG("[RAZEVA][AVMGR][AVMANAGER.playerCtrl]AVM_IOCTL_PLAYER_STOP error \n");
        return -1;
    }
    default:
        break;
    }
    const bool playerCode = (code >= 78 && code <= 80) || code == 82 || code == 83 || code == 86 || code == 87 ||
                            (code >= 90 && code <= 94) || (code >= 98 && code <= 103) || code == 105 || code == 106 ||
                            code == 123 || code == 130 || code == 131 || code == 133 || code == 134;
    if (playerCode) {
        AVM_LOG("[RAZEVA][AVMGR][AVMANAGER.playerCtrl]%s error \n", AVM_ioctlName(code));
        AVM_LOG("[RAZEVA][AVMGR] AVMANAGER.playerCtrl player = %d, arg = 0x%x\n", sample, static_cast<unsigned>(argument));
        return -1;
    }
    AVM_LOG("[RAZEVA][AVMGR]AVMANAGER.playerCtrl player = %d, unknown op '%d'.\n", sample, code);
    return AVM_NOFOUND;
}

// ---- views ---------------------------------------------------------------------------------

void AVManager_setOperator(AVManager* me, int operatorCode)
{
    if (!me)
        return;
    me->operatorCode = operatorCode;
    WindowUse main;
    if (main.acquire(me, 1)) {
        AVMwindow* w = main.window;
        w->audioMiniVol = w->audioPerStep = w->levelFactor = 0.0f;
        w->volumeFactor = 1.0f;
        winSet(w, AVMWIN_AUDIO_LEVEL_VALID, levelValidOperator(operatorCode));
    }
    AVManager_setAudioBalanceByOperator(me);
}

int AVManager_operator(AVManager* me) { return me ? me->operatorCode : 0; }
uint32_t AVManager_flags(AVManager* me) { return me ? flags(me) : 0; }
uint32_t AVManager_frameFlags(AVManager* me) { return me ? __atomic_load_n(&me->frameFlags, __ATOMIC_ACQUIRE) : 0; }
int AVManager_mediaCount(AVManager* me) { return me ? media(me) : 0; }
int AVManager_capacity(AVManager* me)
{
    if (!me)
        return 0;
    std::lock_guard<std::mutex> guard(me->table);
    return static_cast<int>(me->capacity);
}
uintptr_t AVManager_display(AVManager* me) { return me ? me->display : 0; }
AVMwindow* AVManager_window(AVManager* me, int sample) { return find(me, sample); }

} // extern "C"
