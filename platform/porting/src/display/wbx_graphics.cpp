// The graphics device: porting calls, screen surfaces and the GLES render thread.
//
// Lifetime: every call that reaches the device record holds it (Hold) for the whole call; stop
// first withdraws the record, so that new calls answer "not running", then waits until no call
// holds it, and only then stops the render thread and frees the record.
//
// Locks: apiLock serialises the graphics calls and is held across a command's post and the wait
// for it; queueLock guards the two queues only; listLock guards the entry list, so that the
// render thread can read the screens (graphics-reset recovery) without apiLock, which a caller
// may hold while it waits for the render thread. Presents take queueLock only: they never wait
// behind a caller holding apiLock.
#include "wbx_graphics.h"

#include "wbx_input.h"
#include "wbx_logfile.h"
#include "wbx_surface_calls.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// An auto-reset event.
class Event {
public:
    // The flag stays up until a wait takes it, so a set that comes before the wait is not lost.
    // Two sets without a wait between them count as one.
    void set() {
        std::lock_guard<std::mutex> guard(mutex_);
        set_ = true;
        cv_.notify_one();
    }
    // The test of the flag covers both an earlier set and a spurious wake-up. Clearing it under
    // the same lock lets one set release one wait.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return set_; });
        set_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

// The device record, shared by the callers and the render thread. launchDevice makes it and
// stopDevice frees it, once the thread has been joined.
struct Graphics {
    WbxDisplayer* displayer = nullptr;
    // While the device runs, entries are added and removed with both apiLock and listLock held, so
    // either lock is enough to read the list.
    std::vector<WbxScreenEntry> entries;
    // Recursive, so that a thread already holding it can make another graphics call.
    std::recursive_mutex apiLock;
    std::mutex listLock;
    // Tells a sender that its command is finished. There is one event for all senders, so only the
    // holder of apiLock may wait on it while the device runs.
    Event doneEvent;
    // Ends the render thread's sleep; it sleeps only when both queues are empty.
    Event wakeEvent;
    pthread_t thread{};
    // Tells stopDevice whether there is a thread to join.
    bool threadStarted = false;
    std::atomic<bool> running{false};
    std::mutex queueLock;
    // Presents have a queue of their own, so a burst of them can't take the room that commands
    // need.
    WbxRenderCommand presentQueue[WBX_QUEUE_SIZE]{};
    int presentCount = 0;
    WbxRenderCommand commandQueue[WBX_QUEUE_SIZE]{};
    int commandCount = 0;
    WbxPicture* pictures[WBX_PICTURE_SLOTS]{};
    int pictureCount = WBX_PICTURE_SLOTS;
};

std::mutex g_lifeLock; // start and stop
// A record whose render thread set up GL as soon as the window was there, before the start
// asked for it; the start takes it over. Under g_lifeLock.
Graphics* g_prepared = nullptr;
// Both present counters belong to the process and go on counting across a stop and a new start.
std::atomic<uint64_t> g_presentsDone{0};
std::atomic<uint64_t> g_presentsDropped{0};

// The published record and the number of calls holding it.
std::mutex g_holdLock;
std::condition_variable g_holdFree;
Graphics* g_current = nullptr;
// Guarded by g_holdLock, like g_current.
int g_holders = 0;

// Keeps the running device's record alive for one call; empty when the device is not running.
class Hold {
public:
    // The test and the count happen under one lock, so withdraw can't slip in between and free a
    // record just taken. It never waits for a stop; it simply comes out empty.
    Hold() {
        std::lock_guard<std::mutex> guard(g_holdLock);
        if (g_current && g_current->running.load()) {
            g_ = g_current;
            ++g_holders;
        }
    }
    ~Hold() {
        if (!g_) return;
        std::lock_guard<std::mutex> guard(g_holdLock);
        if (--g_holders == 0) g_holdFree.notify_all();
    }
    // A copy would lower the count twice for one hold.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    explicit operator bool() const { return g_ != nullptr; }
    Graphics* get() const { return g_; }

private:
    Graphics* g_ = nullptr;
};

void publish(Graphics* g) {
    std::lock_guard<std::mutex> guard(g_holdLock);
    g_current = g;
}

// Takes the record away from new calls and waits until the calls holding it have returned.
Graphics* withdraw() {
    // The record is unpublished first, so from then on the number of holders can only fall. The
    // render thread is still running during the wait and finishes the commands that holders are
    // waiting for. A caller that has a Hold itself would wait here forever.
    std::unique_lock<std::mutex> lock(g_holdLock);
    Graphics* g = g_current;
    g_current = nullptr;
    g_holdFree.wait(lock, [] { return g_holders == 0; });
    return g;
}

// Never blocks for room: it returns false when the queue is full. A command stays in its queue
// while it is carried out, so the running one takes up a place too.
bool postTo(Graphics* g, int32_t code, void* data) {
    bool wasEmpty, queued = false;
    {
        std::lock_guard<std::mutex> guard(g->queueLock);
        // A wake is needed only when both queues were empty, as the render thread does not sleep
        // while anything is queued.
        wasEmpty = g->presentCount == 0 && g->commandCount == 0;
        if (code == WBX_CMD_PRESENT) {
            if (g->presentCount < WBX_QUEUE_SIZE) {
                g->presentQueue[g->presentCount++] = WbxRenderCommand{code, data};
                queued = true;
            }
        } else if (g->commandCount < WBX_QUEUE_SIZE) {
            g->commandQueue[g->commandCount++] = WbxRenderCommand{code, data};
            queued = true;
        }
    }
    if (!queued) {
        // A present that finds the queue full is dropped and counted.
        if (code == WBX_CMD_PRESENT) g_presentsDropped.fetch_add(1);
        return false;
    }
    // The displayer's creation is queued before the thread exists, and the thread looks at the
    // queue before it first sleeps. A wake set here would be left over and cut that sleep short.
    if (wasEmpty && code != WBX_CMD_CREATE_DISPLAYER) g->wakeEvent.set();
    return true;
}

// Caller holds apiLock (or is the start-up, before anyone else can call).
bool sendTo(Graphics* g, int32_t code, void* data) {
    // When nothing was queued, no done event will come, so waiting would never end. Otherwise the
    // wait lasts until the command has run, which is why callers can pass data from their own
    // stack.
    if (!postTo(g, code, data)) return false;
    g->doneEvent.wait();
    return true;
}

// The pointer goes into the vector, so adding or removing an entry makes it invalid. The caller
// holds apiLock.
WbxScreenEntry* findEntry(Graphics* g, WbxSurface* surface) {
    for (auto& e : g->entries)
        if (e.surface == surface) return &e;
    return nullptr;
}

// Checks a pointer from a caller by comparing it with the slots, without looking into it.
bool pictureInSlot(Graphics* g, WbxPicture* p) {
    if (!p) return false;
    for (auto* slot : g->pictures)
        if (slot == p) return true;
    return false;
}

// Clears each screen under listLock, so that WbxGraphics_snapshotScreens skips it. The entries
// themselves stay until stopDevice retires their surfaces.
void destroyScreens(Graphics* g) {
    std::lock_guard<std::mutex> guard(g->listLock);
    for (auto& e : g->entries) {
        WbxScreen_destroy(e.screen);
        e.screen = nullptr;
    }
}

// Carries a copy of the entry, which stays on the sender's stack while the command runs.
struct ResizeRequest {
    WbxScreenEntry entry;
    int32_t width, height, order;
};

// Runs on the render thread with no queue lock held. The data belongs to the sender, and results
// are written back into it before doneEvent is set. An unknown code does nothing.
void carryOut(Graphics* g, const WbxRenderCommand& cmd) {
    switch (cmd.code) {
    case WBX_CMD_CREATE_DISPLAYER:
        // A null displayer is not handled here; WbxGraphics_start checks for it after the done
        // event.
        g->displayer = WbxDisplayer_create();
        break;
    case WBX_CMD_PRESENT:
        if (g->displayer) WbxDisplayer_present(g->displayer);
        g_presentsDone.fetch_add(1);
        break;
    case WBX_CMD_CREATE_SCREEN: {
        auto* e = static_cast<WbxScreenEntry*>(cmd.data);
        // If no screen can be made, e->screen stays null, and WbxGraphics_openScreenSurface takes
        // that as failure.
        if (e && e->surface) {
            int32_t w = 0, h = 0, f = 0;
            WbxSurface_getInfo(e->surface, &w, &h, &f, nullptr, nullptr);
            e->screen = WbxScreen_create(g->displayer, WbxDisplayer_getContext2D(g->displayer),
                                         WbxDisplayer_getStartupPicture(g->displayer), e->surface, w, h, f);
        }
        break;
    }
    case WBX_CMD_DESTROY_SCREEN: {
        auto* e = static_cast<WbxScreenEntry*>(cmd.data);
        if (e && e->screen) {
            // The screen leaves its slot before it is destroyed, so the displayer is not left
            // pointing at it.
            if (e->kind == 0 && WbxDisplayer_getScreen(g->displayer, 0) == e->screen)
                WbxDisplayer_setScreen(g->displayer, nullptr, 0);
            if (e->kind == 1 && WbxDisplayer_getScreen(g->displayer, 1) == e->screen)
                WbxDisplayer_setScreen(g->displayer, nullptr, 1);
            WbxDisplayer_makeCurrentIfStarted(g->displayer);
            WbxScreen_destroy(e->screen);
        }
        break;
    }
    case WBX_CMD_RESIZE_VIDEO: {
        auto* r = static_cast<ResizeRequest*>(cmd.data);
        if (r) {
            WbxDisplayer_makeCurrentIfStarted(g->displayer);
            WbxScreen_resizeVideo(r->entry.screen, r->width, r->height, r->order);
            WbxSurface_resizeYUV(r->entry.surface, r->width, r->height);
        }
        break;
    }
    case WBX_CMD_SHOW_SCREEN: {
        auto* e = static_cast<WbxScreenEntry*>(cmd.data);
        // An entry with a null screen empties the slot; WbxGraphics_showScreen uses this for a
        // null surface.
        if (e) WbxDisplayer_setScreen(g->displayer, e->screen, e->kind);
        break;
    }
    case WBX_CMD_LOAD_PICTURE: {
        auto* r = static_cast<WbxPictureRequest*>(cmd.data);
        // A slot in use is never overwritten; its picture must be freed first. An occupied slot or
        // one out of range leaves result at 0, which the caller sees as failure.
        if (r && r->slot >= 0 && r->slot < WBX_PICTURE_SLOTS && !g->pictures[r->slot]) {
            WbxPicture* p = WbxPicture_create(r->data, r->length, false);
            g->pictures[r->slot] = p;
            r->picture = p;
            r->result = p ? 1 : 0;
        }
        break;
    }
    case WBX_CMD_FREE_PICTURE: {
        auto* r = static_cast<WbxPictureRequest*>(cmd.data);
        // The slot is emptied before the picture is destroyed, so a later request with the same
        // pointer no longer matches a slot.
        if (r && pictureInSlot(g, r->picture)) {
            for (auto*& slot : g->pictures)
                if (slot == r->picture) slot = nullptr;
            WbxPicture_destroy(r->picture);
            r->result = 1;
        }
        break;
    }
    case WBX_CMD_PICTURE_INFO: {
        auto* r = static_cast<WbxPictureRequest*>(cmd.data);
        if (r && r->info && pictureInSlot(g, r->picture)) r->result = WbxPicture_getInfo(r->picture, r->info) ? 1 : 0;
        break;
    }
    case WBX_CMD_DECODE_PICTURE: {
        auto* r = static_cast<WbxPictureRequest*>(cmd.data);
        // For a decode, the slot field holds the page; the picture is found by its pointer.
        if (r && r->target && pictureInSlot(g, r->picture))
            r->result = WbxPicture_decode(r->picture, r->slot, r->mode, r->target) ? 1 : 0;
        break;
    }
    case WBX_CMD_CALL: {
        auto* c = static_cast<WbxRenderCall*>(cmd.data);
        // The function runs on the render thread with the displayer's context current, so it can
        // use GL directly.
        if (c && c->function) {
            WbxDisplayer_makeCurrent(g->displayer);
            c->function(c->argument);
        }
        break;
    }
    default:
        break;
    }
}

// Each round copies the first command, carries it out without the queue lock, removes it and then
// reports it done. Commands go before presents. When the loop ends, the thread itself takes down
// the pictures, screens and displayer.
void* renderThread(void* arg) {
    pthread_setname_np(pthread_self(), "wbx-render");
    auto* g = static_cast<Graphics*>(arg);
    while (g->running.load()) {
        WbxRenderCommand cmd{0, nullptr};
        {
            std::lock_guard<std::mutex> guard(g->queueLock);
            // The entry is only copied here and stays queued while it runs. Posters then see a
            // queue that is not empty and set no needless wake.
            if (g->commandCount) cmd = g->commandQueue[0];
            else if (g->presentCount) cmd = g->presentQueue[0];
        }
        if (cmd.code == WBX_CMD_STOP) break;
        carryOut(g, cmd);
        int total;
        {
            std::lock_guard<std::mutex> guard(g->queueLock);
            // The code of the finished command decides which queue loses its head. A command may
            // have arrived while a present ran; it must stay, and the present goes.
            if (g->commandCount && cmd.code != WBX_CMD_PRESENT) {
                std::memmove(g->commandQueue, g->commandQueue + 1, sizeof(WbxRenderCommand) * (g->commandCount - 1));
                --g->commandCount;
            } else if (g->presentCount && cmd.code == WBX_CMD_PRESENT) {
                std::memmove(g->presentQueue, g->presentQueue + 1, sizeof(WbxRenderCommand) * (g->presentCount - 1));
                --g->presentCount;
            }
            total = g->commandCount + g->presentCount;
        }
        // Nobody waits for a present. Signalling one would end a later sendTo before its own
        // command had run.
        if (cmd.code != WBX_CMD_PRESENT && cmd.code != 0) g->doneEvent.set();
        if (total == 0) g->wakeEvent.wait();
    }
    // Stop steps.
    for (auto*& p : g->pictures) {
        if (p) {
            WbxDisplayer_makeCurrentIfStarted(g->displayer);
            WbxPicture_destroy(p);
        }
        p = nullptr;
    }
    g->pictureCount = 0;
    if (g->displayer) {
        // Both slots are emptied, then the screens are destroyed, and the displayer they were made
        // from goes last.
        WbxDisplayer_setScreen(g->displayer, nullptr, 0);
        WbxDisplayer_setScreen(g->displayer, nullptr, 1);
        WbxDisplayer_makeCurrentIfStarted(g->displayer);
        destroyScreens(g);
        WbxDisplayer_release(g->displayer);
        g->displayer = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(g->queueLock);
        // Presents still queued at this point are discarded and count neither as done nor as
        // dropped.
        g->commandCount = 0;
        g->presentCount = 0;
    }
    // Releases stopDevice, which may be waiting for the stop to finish.
    g->doneEvent.set();
    return nullptr;
}

// Given to the surface calls as their source of the screen. Returns null when the device is
// stopped or slot 0 shows nothing.
WbxSurface* shownGraphicsSurface() {
    WbxSurface* s = WbxGraphics_getShownSurface(0);
    return s && s->screenKind == 0 ? s : nullptr;
}

// Stops the render thread of a record that no call can reach any more, and frees the record.
void stopDevice(Graphics* g) {
    // False when no thread could be made. The stop command and the wait are then skipped, since no
    // one would answer.
    if (g->running.exchange(false)) {
        {
            // The stop goes first, ahead of anything still queued.
            std::lock_guard<std::mutex> guard(g->queueLock);
            // A full queue gives up its last command, so that the shift by one place stays inside
            // the array.
            if (g->commandCount == WBX_QUEUE_SIZE) --g->commandCount;
            std::memmove(g->commandQueue + 1, g->commandQueue, sizeof(WbxRenderCommand) * g->commandCount);
            g->commandQueue[0] = WbxRenderCommand{WBX_CMD_STOP, nullptr};
            ++g->commandCount;
        }
        g->wakeEvent.set();
        g->doneEvent.wait();
    }
    // The thread may still be leaving doneEvent.set when the wait returns, so the record can't be
    // deleted before the join.
    if (g->threadStarted) pthread_join(g->thread, nullptr);
    {
        std::lock_guard<std::mutex> guard(g->listLock);
        // The screens are gone by now, so the render thread can't be using these surfaces any
        // more.
        for (auto& e : g->entries) WbxSurfaceCalls_retire(e.surface);
        g->entries.clear();
    }
    delete g;
}

// A new record whose render thread starts by making the displayer (EGL on the window, the
// drawing context, the start-up picture); its doneEvent is set when that is done. Null when no
// thread can be made.
Graphics* launchDevice() {
    auto* g = new Graphics;
    // Queued before the thread starts, so that making the displayer is the first thing it does.
    postTo(g, WBX_CMD_CREATE_DISPLAYER, nullptr);
    // Must be true before the thread starts, as its loop tests it at once and would otherwise go
    // straight to the stop steps.
    g->running.store(true);
    // The platform's default stack and priority: the render thread needs more than a few KiB.
    if (pthread_create(&g->thread, nullptr, renderThread, g) != 0) {
        // Keeps stopDevice from waiting for a thread that does not exist.
        g->running.store(false);
        stopDevice(g);
        return nullptr;
    }
    g->threadStarted = true;
    return g;
}

// Caller holds g_lifeLock and no Hold.
void stopLocked() {
    Graphics* g = withdraw();
    if (!g) return;
    // By now shownGraphicsSurface already answers null, because the record was withdrawn above.
    WbxSurfaceCalls_setScreenSource(nullptr);
    stopDevice(g);
}

// Writes one setting of the drawing context on the calling thread, then queues a present.
template <typename Write> bool writeContext(Write write) {
    Hold hold;
    if (!hold) return false;
    Graphics* g = hold.get();
    bool ok;
    {
        // The lock covers only the write to the context and is given up before the present is
        // queued.
        std::lock_guard<std::recursive_mutex> api(g->apiLock);
        WbxContext2D* c = WbxDisplayer_getContext2D(g->displayer);
        // Without a context nothing was written, so no present is queued either.
        if (!c) return false;
        ok = write(c);
    }
    // Queued even when the write reported false. If a stop has begun in the meantime, this call
    // finds no device and does nothing.
    WbxGraphics_present();
    return ok;
}

} // namespace

extern "C" {

// True only for the moment of the call; the device may stop right afterwards.
bool WbxGraphics_isRunning(void) {
    Hold hold;
    return static_cast<bool>(hold);
}

// True means that the device runs or that a render thread has been launched, not that its
// displayer could be made. That result is first looked at in WbxGraphics_start.
bool WbxGraphics_prepare(void) {
    std::lock_guard<std::mutex> life(g_lifeLock);
    {
        std::lock_guard<std::mutex> guard(g_holdLock);
        if (g_current) return true;
    }
    if (g_prepared) return true;
    if (!WbxDisplayHost_get(nullptr)) return false; // no window yet: the start makes it all
    g_prepared = launchDevice();
    return g_prepared != nullptr;
}

// Frees a prepared record that no start has taken over. A running device is not touched.
void WbxGraphics_dropPrepared(void) {
    std::lock_guard<std::mutex> life(g_lifeLock);
    Graphics* g = g_prepared;
    g_prepared = nullptr;
    if (!g) return;
    g->doneEvent.wait(); // the displayer's creation ends first: the stop must not overtake it
    stopDevice(g);
}

// Returns true at once when the device already runs. Otherwise it takes the prepared record or
// launches a new one, waits for its displayer and only then publishes it. Without a displayer the
// record is stopped and freed.
bool WbxGraphics_start(void) {
    std::lock_guard<std::mutex> life(g_lifeLock);
    {
        std::lock_guard<std::mutex> guard(g_holdLock);
        if (g_current) return true;
    }
    // A record prepared when the window appeared has made (or is making) its displayer.
    Graphics* g = g_prepared;
    // From here the record belongs to this call, so WbxGraphics_dropPrepared can no longer free
    // it.
    g_prepared = nullptr;
    if (!g) g = launchDevice();
    if (!g) return false;
    // The same wait serves both cases: if the displayer was finished long ago, the event is still
    // set and the wait returns at once.
    g->doneEvent.wait();
    if (!g->displayer) {
        WbxLogfile_print("[PLATFORM][graphics][WbxGraphics][start] no display: the graphics device is not started\n");
        stopDevice(g);
        return false;
    }
    // Calls reach the record only once its displayer is made.
    publish(g);
    WbxSurfaceCalls_setScreenSource(shownGraphicsSurface);
    // Comes after publish, because these calls reach the device through a Hold. If the video
    // screen can't be opened, the start still succeeds.
    if (WbxSurface* video = WbxGraphics_openScreenSurface(1280, 720, WBX_FORMAT_YUV420P, 1)) {
        WbxGraphics_showScreen(video, 1);
        WbxGraphics_clearScreen(video);
        WbxGraphics_setScreenVisible(video, true);
    }
    return true;
}

void WbxGraphics_stop(void) {
    std::lock_guard<std::mutex> life(g_lifeLock);
    stopLocked();
}

// Does not wait and does not report a full queue, so data must stay valid until the command has
// run.
void WbxGraphics_post(int32_t code, void* data) {
    Hold hold;
    if (hold) postTo(hold.get(), code, data);
}

// A present is refused because the render thread reports no completion for it, and the wait would
// not end. The stop code is left to stopDevice, which also clears the running flag and joins the
// thread.
bool WbxGraphics_send(int32_t code, void* data) {
    Hold hold;
    if (!hold || code == WBX_CMD_PRESENT || code == WBX_CMD_STOP) return false;
    Graphics* g = hold.get();
    std::lock_guard<std::recursive_mutex> api(g->apiLock);
    return sendTo(g, code, data);
}

// True means that the device was running. A present dropped because of a full queue shows only in
// WbxGraphics_presentsDropped.
bool WbxGraphics_present(void) {
    Hold hold;
    if (!hold) return false;
    Graphics* g = hold.get();
    postTo(g, WBX_CMD_PRESENT, nullptr); // fire and forget: queue lock only
    return true;
}

// Returns what the context's setter answered, or false when no device runs.
bool WbxGraphics_setAlpha(uint32_t percent) {
    return writeContext([&](WbxContext2D* c) { return WbxContext2D_setAlphaPercent(c, percent); });
}

bool WbxGraphics_setParams(const uint32_t* words) {
    return writeContext([&](WbxContext2D* c) { return WbxContext2D_setParams(c, words); });
}

// Makes a surface and its screen, or returns one that already fits. The surface is created on the
// calling thread and the screen on the render thread.
WbxSurface* WbxGraphics_openScreenSurface(int32_t width, int32_t height, int32_t format, int32_t kind) {
    Hold hold;
    if (!hold) return nullptr;
    Graphics* g = hold.get();
    std::lock_guard<std::recursive_mutex> api(g->apiLock);
    // There is one surface of kind 1, returned whatever size is asked for. Other kinds are shared
    // when size and format match, so two requests for the same 1280 by 720 format get the same
    // pointer.
    for (const auto& e : g->entries) {
        if (e.kind != kind) continue;
        if (kind == 1) return e.surface;
        if (e.surface->width == width && e.surface->height == height && e.surface->format == format) return e.surface;
    }
    WbxSurface* surface = WbxSurface_create(width, height, format, kind, true);
    if (!surface) return nullptr;
    WbxScreenEntry entry{surface, nullptr, kind};
    // The render thread writes the new screen into this local entry, which is why the call must
    // wait for it. If that fails, the surface is destroyed before anyone else has seen it.
    if (!sendTo(g, WBX_CMD_CREATE_SCREEN, &entry) || !entry.screen) {
        WbxSurface_destroy(surface);
        return nullptr;
    }
    WbxSurfaceCalls_adopt(surface);
    std::lock_guard<std::mutex> guard(g->listLock);
    g->entries.push_back(entry);
    return surface;
}

// The video surface, kind 1, can't be closed here; it stays until the device stops. A surface not
// in the list gives false.
bool WbxGraphics_closeScreenSurface(WbxSurface* surface) {
    Hold hold;
    if (!hold || !surface) return false;
    Graphics* g = hold.get();
    std::lock_guard<std::recursive_mutex> api(g->apiLock);
    WbxScreenEntry* e = findEntry(g, surface);
    if (!e || e->kind == 1) return false;
    // The render thread works on this copy, and the copy still names the screen when the entry is
    // erased below.
    WbxScreenEntry copy = *e;
    sendTo(g, WBX_CMD_DESTROY_SCREEN, &copy);
    {
        std::lock_guard<std::mutex> guard(g->listLock);
        g->entries.erase(std::remove_if(g->entries.begin(), g->entries.end(),
                                        [&](const WbxScreenEntry& x) { return x.screen == copy.screen; }),
                         g->entries.end());
    }
    // Retired last, when neither a screen nor an entry refers to the surface any more.
    WbxSurfaceCalls_retire(surface);
    return true;
}

// Kind is also the displayer's slot, and it must match the kind the surface was opened with. A
// null surface empties slot 0 or 1.
bool WbxGraphics_showScreen(WbxSurface* surface, int32_t kind) {
    Hold hold;
    if (!hold) return false;
    Graphics* g = hold.get();
    std::lock_guard<std::recursive_mutex> api(g->apiLock);
    WbxScreenEntry* e = surface ? findEntry(g, surface) : nullptr;
    if (e && e->kind == kind) {
        WbxScreenEntry copy = *e;
        // Visible before it is shown: the show presents the new screen at once. A screen that
        // is in no slot is never composed, whatever its flag.
        WbxScreen_setVisible(copy.screen, true);
        sendTo(g, WBX_CMD_SHOW_SCREEN, &copy);
        // Success is read back from the displayer, not assumed from the command having been sent.
        return WbxDisplayer_getScreen(g->displayer, kind) == copy.screen;
    }
    if (!surface && (kind == 0 || kind == 1)) {
        WbxScreenEntry empty{nullptr, nullptr, kind};
        sendTo(g, WBX_CMD_SHOW_SCREEN, &empty);
        return WbxDisplayer_getScreen(g->displayer, kind) == nullptr;
    }
    return false;
}

// Sets the flag directly on the calling thread; no command is sent and no present is queued.
bool WbxGraphics_setScreenVisible(WbxSurface* surface, bool visible) {
    Hold hold;
    if (!hold) return false;
    Graphics* g = hold.get();
    std::lock_guard<std::recursive_mutex> api(g->apiLock);
    WbxScreenEntry* e = findEntry(g, surface);
    return e && WbxScreen_setVisible(e->screen, visible);
}

// Asks the screen to clear and fills the whole surface as well; the result is that of the fill.
bool WbxGraphics_clearScreen(WbxSurface* surface) {
    Hold hold;
    if (!hold) return false;
    Graphics* g = hold.get();
    std::lock_guard<std::recursive_mutex> api(g->apiLock);
    WbxScreenEntry* e = findEntry(g, surface);
    if (!e) return false;
    WbxScreen_requestClear(e->screen);
    const WbxFillParam fill = {0, 0, surface->width, surface->height, 0, 0, nullptr};
    return WbxSurface_fill(surface, &fill);
}

// Works for any listed surface, whatever its kind. An unknown surface or a null rectangle gives
// false.
bool WbxGraphics_setVideoRect(WbxSurface* surface, const WbxRect32* rect) {
    Hold hold;
    if (!hold || !rect) return false;
    Graphics* g = hold.get();
    std::lock_guard<std::recursive_mutex> api(g->apiLock);
    WbxScreenEntry* e = findEntry(g, surface);
    if (!e) return false;
    std::lock_guard<std::mutex> guard(g->listLock);
    // The new upload is forced whether or not the rectangle was accepted.
    const bool ok = WbxScreen_setRect(e->screen, rect);
    // The frame is drawn again at its new place at the next present.
    __atomic_store_n(&e->screen->forceUpload, 1, __ATOMIC_RELEASE);
    return ok;
}

// Asks the displayer for the screen in the slot, then looks up the entry that owns it. Null when
// the slot is empty or the screen is not in the list.
WbxSurface* WbxGraphics_getShownSurface(int32_t slot) {
    Hold hold;
    if (!hold) return nullptr;
    Graphics* g = hold.get();
    std::lock_guard<std::recursive_mutex> api(g->apiLock);
    WbxScreen* screen = WbxDisplayer_getScreen(g->displayer, slot);
    if (!screen) return nullptr;
    for (const auto& e : g->entries)
        if (e.screen == screen) return e.surface;
    return nullptr;
}

// Sizes must be positive, and an order of -1 is refused.
bool WbxGraphics_resizeVideo(WbxSurface* surface, int32_t width, int32_t height, int32_t order) {
    Hold hold;
    if (!hold || !surface || width <= 0 || height <= 0 || order == -1) return false;
    Graphics* g = hold.get();
    std::lock_guard<std::recursive_mutex> api(g->apiLock);
    WbxScreenEntry* e = findEntry(g, surface);
    if (!e) return false;
    ResizeRequest r{*e, width, height, order};
    sendTo(g, WBX_CMD_RESIZE_VIDEO, &r);
    // Judged by the size the surface has after the command, so a resize that did not take effect
    // gives false.
    return surface->width == width && surface->height == height;
}

// Takes listLock only, so it does not wait behind a caller that holds apiLock.
int32_t WbxGraphics_getScreenCount(void) {
    Hold hold;
    if (!hold) return 0;
    Graphics* g = hold.get();
    std::lock_guard<std::mutex> guard(g->listLock);
    return static_cast<int32_t>(g->entries.size());
}

// The index is only good for the list as it is now: closing a screen moves the later ones down.
// Null when it is out of range.
WbxScreen* WbxGraphics_getScreen(int32_t index) {
    Hold hold;
    if (!hold) return nullptr;
    Graphics* g = hold.get();
    std::lock_guard<std::mutex> guard(g->listLock);
    if (index < 0 || index >= static_cast<int32_t>(g->entries.size())) return nullptr;
    return g->entries[static_cast<size_t>(index)].screen;
}

// Copies the screens under one lock, so the result is a single consistent view. At most max are
// written, and entries without a screen are skipped.
int WbxGraphics_snapshotScreens(WbxScreen** out, int max) {
    Hold hold;
    if (!hold || !out) return 0;
    Graphics* g = hold.get();
    std::lock_guard<std::mutex> guard(g->listLock);
    int n = 0;
    for (const auto& e : g->entries)
        if (e.screen && n < max) out[n++] = e.screen;
    return n;
}

int32_t WbxGraphics_getPictureSlotCount(void) {
    Hold hold;
    return hold ? hold.get()->pictureCount : 0;
}

// The request must start zeroed: the render thread sets result only on success, so a command it
// declines counts as false.
static bool pictureCommand(int32_t code, WbxPictureRequest* r) {
    Hold hold;
    if (!hold) return false;
    Graphics* g = hold.get();
    std::lock_guard<std::recursive_mutex> api(g->apiLock);
    return sendTo(g, code, r) && r->result;
}

// Gives null when the slot is out of range or in use, or when no picture can be made from the
// data.
WbxPicture* WbxGraphics_loadPicture(int32_t slot, const void* data, size_t length, uintptr_t unused) {
    WbxPictureRequest r{};
    r.slot = slot;
    r.data = data;
    r.length = length;
    r.unused = unused;
    return pictureCommand(WBX_CMD_LOAD_PICTURE, &r) ? r.picture : nullptr;
}

// A picture that is in no slot is ignored, so freeing twice has no effect.
void WbxGraphics_freePicture(WbxPicture* picture) {
    WbxPictureRequest r{};
    r.picture = picture;
    pictureCommand(WBX_CMD_FREE_PICTURE, &r);
}

bool WbxGraphics_getPictureInfo(WbxPicture* picture, WbxPictureInfo* info) {
    WbxPictureRequest r{};
    r.picture = picture;
    r.info = info;
    return pictureCommand(WBX_CMD_PICTURE_INFO, &r);
}

bool WbxGraphics_decodePicture(WbxPicture* picture, int32_t page, int32_t mode, WbxPictureTarget* target) {
    WbxPictureRequest r{};
    r.picture = picture;
    // The page travels in the slot field, where the render thread reads it for a decode.
    r.slot = page;
    r.mode = mode;
    r.target = target;
    return pictureCommand(WBX_CMD_DECODE_PICTURE, &r);
}

// Goes straight to the surface on the calling thread, with no Hold, lock or command.
bool WbxGraphics_putImage(WbxSurface* surface, const uint8_t* rows, const WbxBlitParam* param) {
    return WbxSurface_putImage(surface, rows, param);
}

void WbxGraphics_primaryScreen(void) {
    Hold hold;
    if (!hold) return;
    Graphics* g = hold.get();
    std::lock_guard<std::recursive_mutex> api(g->apiLock);
    WbxDisplayer_requestFit(g->displayer);
}

// Includes the present being drawn at the moment, as it leaves the queue only when it is done.
int32_t WbxGraphics_pendingPresents(void) {
    Hold hold;
    if (!hold) return 0;
    Graphics* g = hold.get();
    std::lock_guard<std::mutex> guard(g->queueLock);
    return g->presentCount;
}

uint64_t WbxGraphics_presentsDone(void) { return g_presentsDone.load(); }
uint64_t WbxGraphics_presentsDropped(void) { return g_presentsDropped.load(); }

int WinPorting_graphics_initialize(void) { return WbxGraphics_start() ? 0 : -1; }
void WinPorting_graphics_finalize(void) { WbxGraphics_stop(); }

// The four numbers are ignored; each update queues a present of the whole screen.
int WinPorting_graphics_osd_update(int, int, int, int) { return WbxGraphics_present() ? 0 : -1; }

// The op decides what argument points to. A null argument or an unknown op gives -1.
int WinPorting_graphics_ioctl(int op, void* argument) {
    if (!argument) return -1;
    switch (op) {
    case TAVRIX_GRAPHICS_PREPARE_SURFACE: {
        auto* a = static_cast<TavrixGraphicsPrepare*>(argument);
        a->surface = WbxGraphics_openScreenSurface(a->width, a->height, a->format, 0);
        return a->surface ? 0 : -1;
    }
    case TAVRIX_GRAPHICS_SHOW_SURFACE: {
        auto* a = static_cast<TavrixGraphicsShow*>(argument);
        // Null is refused here, because WbxGraphics_showScreen would take it as a request to empty
        // the slot.
        if (!a->surface) return -1;
        auto* s = static_cast<WbxSurface*>(a->surface);
        if (!WbxGraphics_showScreen(s, 0)) return -1;
        // Input gets the new size only after the surface is really shown, so a failed show leaves
        // the old size in force.
        WbxInput_setScreenSize(s->width, s->height);
        return 0;
    }
    case TAVRIX_GRAPHICS_SET_ALPHA:
        return WbxGraphics_setAlpha(static_cast<TavrixGraphicsAlpha*>(argument)->percent) ? 0 : -1;
    case TAVRIX_GRAPHICS_SET_PARAMS:
        return WbxGraphics_setParams(static_cast<TavrixGraphicsParams*>(argument)->words) ? 0 : -1;
    default:
        return -1;
    }
}

// Only hands over the functions; no device is started until graphics_initialize is called.
void WbxGraphics_install(void) {
    TAVRIX_PORTING_SET(graphics_initialize, WinPorting_graphics_initialize);
    TAVRIX_PORTING_SET(graphics_finalize, WinPorting_graphics_finalize);
    TAVRIX_PORTING_SET(graphics_osd_update, WinPorting_graphics_osd_update);
    TAVRIX_PORTING_SET(graphics_ioctl, WinPorting_graphics_ioctl);
}

} // extern "C"
