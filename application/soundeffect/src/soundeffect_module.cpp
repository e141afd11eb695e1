// The sound-effect module's shell: its hooks, the "soundeffect" thread with its event loop,
// the request queue every caller reaches that thread through, the module record registered as
// "soundeffect" with its three hook callbacks, and the 35-slot table.
//
// Threads: the table and the hooks are called from other threads (the middleware thread above
// all). Every player operation runs on the module thread: a request is copied into the queue
// under the module's lock, and only the first request of a batch posts a wake-up. The key-map
// slots and the configuration slots answer on the caller's thread (the map has its own lock;
// the configuration is read-only between start and stop).
#include "soundeffect_internal.h"
#include "se_log.h"

#include "mc_event.h"
#include "mc_thread.h"
#include "sdk_module.h"
#include "web_soundeffect.h"

#include <strings.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

// One record serves the whole module. Callers and the module thread share it: the lock guards the
// player, the queue, the counters and the two flags that start and stop wait on, while config is
// atomic so that caller threads can read it without the lock.
struct SoundeffectModule {
  McThread thread = nullptr;
  McMutex lock = 0;
  McCondv wake = 0;
  // Both ids stay 0 until the module thread attaches its loop; the synchronous calls test loopId
  // before they send.
  int loopId = 0;
  int handlerId = 0;
  int startFlag = 0;  // 0 idle, 1 a start hook waits, 2 the thread was ready first
  bool ready = false;    // the thread made its parts
  bool stopped = false;
  // The module thread stores this once its parts exist and takes it out again on SE_MSG_STOP.
  // Readers load it on their own thread and get null outside that span.
  std::atomic<SoundEffectConfig *> config{nullptr};
  SePlayer *player = nullptr;  // guarded by lock (set and cleared on the module thread)
  int lastSoundId = 0;
  SeMessage *queueHead = nullptr;
  SeMessage *queueTail = nullptr;
  // Requests linked but not yet taken off. The step from 0 to 1 decides who posts the wake-up, so
  // it must change under the same lock as the links.
  int queueCount = 0;
  int enabled = 0;
  // Counts the requests that found the queue empty, not the requests themselves.
  int wakeups = 0;
};

namespace {

constexpr int kPathSize = 260;
// Event code for running a function on the module thread. It shares one switch with the SE_MSG
// codes, so it must differ from each of them.
constexpr int kRunOnThread = 100;

std::atomic<SoundeffectModule *> g_module{nullptr};

// Holds the module lock for one scope. Copying is disabled because a second copy would unlock the
// mutex twice.
class Locked {
 public:
  explicit Locked(SoundeffectModule *m) : m_(m) { McMutex_lock(&m_->lock); }
  ~Locked() { McMutex_unlock(&m_->lock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  SoundeffectModule *m_;
};

// strdup allocates with malloc, which is why message texts are released with std::free and not
// delete.
char *copyText(const char *text) { return text ? strdup(text) : nullptr; }

bool queue(SeMessage message) { return Soundeffect_addMsg(g_module.load(), &message) == 1; }

// The URL completed and checked into buffer: true when usable.
bool usableUrl(const char *url, char (&buffer)[kPathSize]) {
  if (!url) return false;
  if (!se_combine_meta_path(buffer, kPathSize, url)) return false;
  return se_check_url(buffer) == 1;
}

// Queues a request addressed by URL. The path buffer dies with this call, so the message carries a
// heap copy, which Soundeffect_addMsg takes over even when it refuses the request. A URL that
// fails the check queues nothing.
void queueUrl(int type, const char *url, int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0) {
  char path[kPathSize];
  if (!usableUrl(url, path)) return;
  SeMessage m{};
  m.type = type;
  m.text = copyText(path);
  m.a1 = a1;
  m.a2 = a2;
  m.a3 = a3;
  m.a4 = a4;
  queue(m);
}

int queueId(int type, int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0, int a5 = 0) {
  SeMessage m{};
  m.type = type;
  m.a1 = a1;
  m.a2 = a2;
  m.a3 = a3;
  m.a4 = a4;
  // a5 is pointer-sized because a play request keeps a callback in it. A negative int survives the
  // trip: -1 is widened here and the cast back to int in the dispatch gives -1 again.
  m.a5 = static_cast<uintptr_t>(a5);
  return queue(m) ? 1 : 0;
}

// ---- The table ----

int Soundeffect_getDefaultPath(char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Emptied first, so the caller holds a valid string even when there is no module.
  buffer[0] = '\0';
  SoundeffectModule *m = g_module.load();
  if (!m) return 0;
  return seConfigMgr_getDefaultPath(m->config.load(), buffer, size);
}

int Soundeffect_findConfig(const void *name, int value, int mode, const char **url, int *volume, int *times,
                           int *control) {
  SoundeffectModule *m = g_module.load();
  if (!m) return 0;
  return seConfigMgr_find(m->config.load(), name, value, mode, url, volume, times, control);
}

int Soundeffect_enable(void) {
  if (SoundeffectModule *m = g_module.load()) {
    Locked hold(m);
    m->enabled = 1;
  }
  return 1;
}

int Soundeffect_disable(void) {
  if (SoundeffectModule *m = g_module.load()) {
    // The stop-all request must be queued before enabled drops to 0, since Soundeffect_addMsg
    // refuses everything afterwards. The lock is taken only after that call, which locks for
    // itself.
    queueId(5);
    Locked hold(m);
    m->enabled = 0;
  }
  return 1;
}

// Hands out the sound id at once on the caller's thread, while the opening itself happens later on
// the module thread. Later calls can use the id immediately because the queue keeps their order.
int Soundeffect_openSound(const char *url) {
  char path[kPathSize];
  if (!usableUrl(url, path)) return -1;
  SoundeffectModule *m = g_module.load();
  if (!m) return -1;
  int id;
  {
    Locked hold(m);
    // Ids start at 1 and wrap from INT_MAX back to 1, which avoids signed overflow and keeps 0 and
    // negative values out of the sequence.
    id = m->lastSoundId == INT_MAX ? 1 : m->lastSoundId + 1;
    m->lastSoundId = id;
  }
  SeMessage msg{};
  msg.type = 1;
  msg.a1 = id;
  msg.text = copyText(path);
  queue(msg);
  return id;
}

int Soundeffect_playSound(int id, int volume, int times, int mp3Flag, int noNotify) {
  SeMessage m{};
  m.type = 2;
  m.a1 = id;
  m.a2 = volume;
  m.a3 = times;
  m.a4 = mp3Flag;
  // The notify callback travels as an integer, and the dispatch casts it back to SeUserNotify. A
  // nonzero noNotify sends 0, a null callback.
  m.a5 = noNotify ? 0 : reinterpret_cast<uintptr_t>(&seKeymgr_releaseOnEnd);
  return queue(m) ? id : 0;
}

int Soundeffect_stopSound(int id) { return queueId(3, id); }
void Soundeffect_stopUrl(const char *url) { queueUrl(4, url); }
int Soundeffect_stopAll(void) { return queueId(5); }
int Soundeffect_pauseSound(int id) { return queueId(6, id); }
void Soundeffect_pauseUrl(const char *url) { queueUrl(7, url); }
int Soundeffect_pauseAll(void) { return queueId(8); }
int Soundeffect_resumeSound(int id) { return queueId(9, id); }
void Soundeffect_resumeUrl(const char *url) { queueUrl(10, url); }
int Soundeffect_resumeAll(void) { return queueId(11); }
// Setting and adding share one request type; the last argument tells them apart, 0 to set and 1 to
// add. The URL forms do the same with type 15.
int Soundeffect_setPlayTimes(int id, int count) { return queueId(14, id, count, 0); }
void Soundeffect_setUrlPlayTimes(const char *url, int count) { queueUrl(15, url, count, 0); }
int Soundeffect_addPlayTimes(int id, int count) { return queueId(14, id, count, 1); }
void Soundeffect_addUrlPlayTimes(const char *url, int count) { queueUrl(15, url, count, 1); }
int Soundeffect_setVolume(int id, int volume) { return queueId(12, id, volume); }
void Soundeffect_setUrlVolume(const char *url, int volume) { queueUrl(13, url, volume); }

int Soundeffect_getUrlVolume(const char *url) {
  char path[kPathSize];
  if (!usableUrl(url, path)) return 0;
  SoundeffectModule *m = g_module.load();
  if (!m || !m->loopId) return 0;
  SeMessage request{};
  request.type = SE_MSG_URL_VOLUME;
  // The text points at the stack buffer and is not owned by the request. That works because the
  // call waits for the answer and the SE_MSG_URL_VOLUME branch never frees the text.
  request.text = path;
  int result = 0;
  if (!McEvent_send(m->loopId, m->handlerId, SE_MSG_URL_VOLUME, reinterpret_cast<uintptr_t>(m),
                    reinterpret_cast<uintptr_t>(&request), &result))
    return 0;
  // The handler writes the volume into the request itself, so the answer is read from there and
  // not from result.
  return request.a1;
}

int Soundeffect_fadeIn(int id, int duration, int begin, int end) {
  // -1 is the lowest begin accepted and 400 the highest end.
  if (id < 0 || begin < -1 || end > 400) return 0;
  // The 1 marks a fade in; a fade out sends 2. With the id in a1, the end volume moves to a5,
  // whereas the URL form has no id and fits in a1 to a4.
  return queueId(16, id, 1, duration, begin, end);
}

void Soundeffect_fadeInUrl(const char *url, int duration, int begin, int end) { queueUrl(17, url, 1, duration, begin, end); }

int Soundeffect_fadeOut(int id, int duration, int begin, int end) {
  // A fade out must not rise: begin 100 with end 200 is refused. A begin of -1 is exempt from that
  // comparison, so -1 with end 200 passes.
  if (id < 0 || begin > 400 || end < -1 || (begin != -1 && begin < end)) return 0;
  return queueId(16, id, 2, duration, begin, end);
}

void Soundeffect_fadeOutUrl(const char *url, int duration, int begin, int end) { queueUrl(17, url, 2, duration, begin, end); }

int Soundeffect_reserved(void) { return -1; }

int Soundeffect_setMixServer(const char *protocol, const char *ip, int port) {
  // Only the first three letters are compared, ignoring case.
  if (!protocol || strncasecmp(protocol, "udp", 3) != 0) return -1;
  uint32_t address = 0;
  if (!se_parse_ip_checked(ip, &address)) return -1;
  // The address passes through the signed a1 and is cast back to uint32_t in the dispatch, so its
  // bits are kept. The port is cut to 16 bits: 65537 becomes 1.
  queueId(18, static_cast<int>(address), port & 0xFFFF);
  return 0;
}

int Soundeffect_connectMixServer(void) {
  queueId(20);
  return 0;
}

int Soundeffect_disconnectMixServer(void) {
  queueId(21);
  return 0;
}

// Filled by position, so the order must match the fields of SoundeffectApi. Many slots share a
// signature, for example stopSound and pauseSound, and swapping two of those would still compile.
const SoundeffectApi kApi = {
    seKeymgr_insertItem,         seKeymgr_deleteItem,         seKeymgr_deleteItemByKey,
    seKeymgr_lookForKey,         Soundeffect_getDefaultPath,  Soundeffect_findConfig,
    Soundeffect_enable,          Soundeffect_disable,         Soundeffect_openSound,
    Soundeffect_playSound,       Soundeffect_stopSound,       Soundeffect_stopUrl,
    Soundeffect_stopAll,         Soundeffect_pauseSound,      Soundeffect_pauseUrl,
    Soundeffect_pauseAll,        Soundeffect_resumeSound,     Soundeffect_resumeUrl,
    Soundeffect_resumeAll,       Soundeffect_setPlayTimes,    Soundeffect_setUrlPlayTimes,
    Soundeffect_addPlayTimes,    Soundeffect_addUrlPlayTimes, Soundeffect_setVolume,
    Soundeffect_setUrlVolume,    Soundeffect_getUrlVolume,    Soundeffect_fadeIn,
    Soundeffect_fadeInUrl,       Soundeffect_fadeOut,         Soundeffect_fadeOutUrl,
    Soundeffect_reserved,        Soundeffect_reserved,        Soundeffect_setMixServer,
    Soundeffect_connectMixServer, Soundeffect_disconnectMixServer,
};

// ---- The thread ----

void Soundeffect_thread(void *arg) {
  auto *m = static_cast<SoundeffectModule *>(arg);
  m->loopId = McEventLoop_attachThread();
  const McEventHandler handler{reinterpret_cast<uintptr_t>(m), Soundeffect_proc};
  m->handlerId = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  SoundEffectConfig *config = seConfigMgr_create();
  seKeymgr_create();
  SePlayer *player = sePlayer_create();
  {
    // Soundeffect_start holds this lock from creating the thread until it waits, so this block
    // cannot slip in between its test of startFlag and its wait.
    Locked hold(m);
    m->config.store(config);
    m->player = player;
    m->ready = true;
    if (m->startFlag == 1) McCondv_signal(&m->wake);
    else m->startFlag = 2;
  }
  // Returns once Soundeffect_finalize posts the quit. SE_MSG_STOP destroys the parts but leaves
  // the loop running.
  McEventLoop_run();
  McEventLoop_detachThread();
}

}  // namespace

extern "C" {

SoundeffectModule *Soundeffect_getInstance(void) { return g_module.load(); }
const SoundeffectApi *Soundeffect_getApi(void) { return &kApi; }

// The lock covers only the read of the pointer. The player lives until SE_MSG_STOP destroys it on
// the module thread.
SePlayer *Soundeffect_player(void) {
  SoundeffectModule *m = g_module.load();
  if (!m) return nullptr;
  Locked hold(m);
  return m->player;
}

const SoundEffectConfig *Soundeffect_config(void) {
  SoundeffectModule *m = g_module.load();
  return m ? m->config.load() : nullptr;
}

int Soundeffect_wakeCount(void) {
  SoundeffectModule *m = g_module.load();
  if (!m) return 0;
  Locked hold(m);
  return m->wakeups;
}

// The next opened sound gets id + 1, or 1 when id is INT_MAX.
void Soundeffect_setLastSoundId(int id) {
  if (SoundeffectModule *m = g_module.load()) {
    Locked hold(m);
    m->lastSoundId = id;
  }
}

// Takes ownership of message->text on every path: a refusal frees it, and success hands it to the
// queued copy. The caller must not use or free the text afterwards. Returns 1 only when the
// request was linked into the queue.
int Soundeffect_addMsg(SoundeffectModule *m, SeMessage *message) {
  if (!message) return 0;
  if (!m) {
    std::free(message->text);
    return 0;
  }
  {
    Locked hold(m);
    // Requests are refused while the module is disabled, and also before the thread has made the
    // player or after a stop has removed it.
    if (!m->enabled || !m->player) {
      std::free(message->text);
      return 0;
    }
  }
  // Allocated outside the lock, so other callers are not held up by it. It comes from malloc
  // because the module thread releases it with std::free.
  auto *copy = static_cast<SeMessage *>(std::malloc(sizeof(SeMessage)));
  if (!copy) {
    std::free(message->text);
    return 0;
  }
  *copy = *message;
  copy->next = nullptr;
  bool first;
  {
    Locked hold(m);
    if (m->queueTail) m->queueTail->next = copy;
    else m->queueHead = copy;
    m->queueTail = copy;
    // Three requests queued while the module thread is busy elsewhere bring the count to 1, 2 and
    // 3, so only the first posts and one SE_MSG_EXEC drains them all.
    first = ++m->queueCount == 1;
    if (first) ++m->wakeups;
  }
  // The module thread may have run and freed the copy already: the caller's message is logged.
  SE_LOG(5, "[APP][SOUND_EFFECT] Soundeffect_addMsg time = %d, type:%d\n", static_cast<int>(sdk_time_getMs()),
         message->type);
  // Posted after the lock is released. The drain loop may already have taken the request by then;
  // the event then finds an empty queue and does nothing.
  if (first) McEvent_post(m->loopId, m->handlerId, SE_MSG_EXEC, reinterpret_cast<uintptr_t>(m), 0);
  return 1;
}

// Maps a request type to its player call, on the module thread. The meaning of a1 to a5 depends on
// the type and must match what the queueing side stored. The text is only lent to the player call,
// since the caller frees it right after.
void Soundeffect_dispatch(SoundeffectModule *m, const SeMessage *msg) {
  SePlayer *p;
  {
    Locked hold(m);
    p = m->player;
  }
  // Requests still queued when a stop removed the player end here; the drain loop frees them
  // without running them.
  if (!p) return;
  const char *t = msg->text;
  switch (msg->type) {
    case 1: sePlayer_open(p, msg->a1, t); break;
    case 2: sePlayer_startPlay(p, msg->a1, msg->a2, msg->a3, msg->a4, reinterpret_cast<SeUserNotify>(msg->a5)); break;
    case 3: sePlayer_stopPlay(p, msg->a1); break;
    case 4: sePlayer_stopUrlPlay(p, t); break;
    case 5: sePlayer_stopAll(p); break;
    case 6: sePlayer_pause(p, msg->a1); break;
    case 7: sePlayer_pauseUrl(p, t); break;
    case 8: sePlayer_pauseAll(p); break;
    case 9: sePlayer_resume(p, msg->a1); break;
    case 10: sePlayer_resumeUrl(p, t); break;
    case 11: sePlayer_resumeAll(p); break;
    case 12: sePlayer_setVolume(p, msg->a1, msg->a2); break;
    case 13: sePlayer_setUrlVolume(p, t, msg->a1); break;
    case 14: sePlayer_setPlayTimes(p, msg->a1, msg->a2, msg->a3); break;
    case 15: sePlayer_setUrlPlayTimes(p, t, msg->a1, msg->a2); break;
    case 16:
      sePlayer_setFadeVolume(p, msg->a1, msg->a2, msg->a3, msg->a4, static_cast<int>(msg->a5));
      break;
    case 17: sePlayer_setURLFadeVolume(p, t, msg->a1, msg->a2, msg->a3, msg->a4); break;
    case 18: sePlayer_setMixServer(p, static_cast<uint32_t>(msg->a1), msg->a2); break;
    case 19: sePlayer_setMixDomain(p, t); break;
    case 20: sePlayer_connectMixServer(p); break;
    case 21: sePlayer_disconnectMixServer(p); break;
    default: break;
  }
}

// Event handler of the module's loop, where every player operation is run. user is the module
// record given when the handler was added.
int Soundeffect_proc(uintptr_t user, int code, uintptr_t p1, uintptr_t p2) {
  auto *m = reinterpret_cast<SoundeffectModule *>(user);
  switch (code) {
    case SE_MSG_STOP: {
      seKeymgr_destroy();
      SePlayer *player;
      {
        Locked hold(m);
        player = m->player;
        // Cleared under the lock before the player is destroyed, so Soundeffect_addMsg already
        // refuses new requests during the teardown.
        m->player = nullptr;
      }
      sePlayer_destroy(player);
      // The exchange takes the pointer out before the configuration is destroyed, so later loads
      // see null.
      seConfigMgr_destroy(m->config.exchange(nullptr));
      Locked hold(m);
      // Set only after everything is destroyed, because Soundeffect_stop returns to its caller as
      // soon as it sees this flag.
      m->stopped = true;
      McCondv_signal(&m->wake);
      return 0;
    }
    case SE_MSG_EXEC: {
      // Locked by hand here because the lock has to be dropped and retaken inside the loop.
      McMutex_lock(&m->lock);
      while (SeMessage *msg = m->queueHead) {
        m->queueHead = msg->next;
        // Without this reset, the next Soundeffect_addMsg would link its request behind a message
        // that has been freed.
        if (!m->queueHead) m->queueTail = nullptr;
        --m->queueCount;
        // Released before the dispatch, which takes the lock itself, and so that callers can queue
        // while a player call runs. The message is already unlinked and belongs to this thread
        // alone. A request arriving now is picked up by this same loop.
        McMutex_unlock(&m->lock);
        SE_LOG(7, "[APP][SOUND_EFFECT] Soundeffect_proc SE_MSG_EXEC type:%d\n", msg->type);
        Soundeffect_dispatch(m, msg);
        std::free(msg->text);
        std::free(msg);
        McMutex_lock(&m->lock);
      }
      McMutex_unlock(&m->lock);
      return 0;
    }
    case SE_MSG_URL_VOLUME: {
      auto *request = reinterpret_cast<SeMessage *>(p2);
      if (!request) return 0;
      SePlayer *player;
      {
        Locked hold(m);
        player = m->player;
      }
      request->a1 = sePlayer_getUrlVolume(player, request->text);
      return request->a1;
    }
    case kRunOnThread:
      // p1 is the function and p2 its argument. The returned 1 lets Soundeffect_runOnThread tell
      // that the function ran, as unknown codes return 0.
      reinterpret_cast<void (*)(void *)>(p1)(reinterpret_cast<void *>(p2));
      return 1;
    default:
      return 0;
  }
}

// Runs fn on the module thread and reports 1 only if the send worked and the handler answered 1.
int Soundeffect_runOnThread(void (*fn)(void *), void *arg) {
  SoundeffectModule *m = g_module.load();
  if (!m || !m->loopId || !fn) return 0;
  int result = 0;
  return McEvent_send(m->loopId, m->handlerId, kRunOnThread, reinterpret_cast<uintptr_t>(fn),
                      reinterpret_cast<uintptr_t>(arg), &result) && result == 1;
}

// ---- Hook callbacks ----

int Soundeffect_query(void *, int code, uintptr_t p1, uintptr_t) {
  if (code != 1) return -1;
  if (p1) *reinterpret_cast<const WebkitSoundEffectOps **>(p1) = webkit_soundeffect_get_ops();
  return 1;
}

int Soundeffect_ioctl(void *instance, int code, uintptr_t p1, uintptr_t) {
  switch (code) {
    case 2:
      return 1;
    case 3:
      // Switching needs the module record as instance. The request goes first to the module's own
      // switch and then to the browser operations, with p1 nonzero meaning on. The code answers 1
      // even without an instance.
      if (instance) {
        if (p1) Soundeffect_enable();
        else Soundeffect_disable();
        const WebkitSoundEffectOps *ops = webkit_soundeffect_get_ops();
        if (ops && ops->control) ops->control(ops->userData, 3, p1);
      }
      return 1;
    case 4:
      Soundeffect_pauseAll();
      return 1;
    case 5:
      Soundeffect_resumeAll();
      return 1;
    default:
      return -1;
  }
}

// Codes 6 and 7 queue the mix server connect and disconnect, and 9 to 11 are passed on to the
// browser operations with their code unchanged.
int Soundeffect_notify(void *, int code, uintptr_t p1, uintptr_t) {
  switch (code) {
    case 6:
      queueId(20);
      return 1;
    case 7:
      queueId(21);
      return 1;
    case 8:
      return 1;
    case 9:
    case 10:
    case 11: {
      const WebkitSoundEffectOps *ops = webkit_soundeffect_get_ops();
      if (ops && ops->notify) ops->notify(ops->userData, code, p1);
      return 1;
    }
    default:
      return -1;
  }
}

int Soundeffect_register(SoundeffectModule *m) {
  // The record's table field takes a non-const pointer, hence the cast; kApi itself is constant.
  const SdkModule record{m, Soundeffect_query, Soundeffect_ioctl, Soundeffect_notify,
                         const_cast<SoundeffectApi *>(&kApi)};
  const int ok = sdk_registerModule("soundeffect", &record);
  webkit_soundeffect_init_ops();
  // The browser's sound effects are on from the start; code 3 of the second hook switches them.
  const WebkitSoundEffectOps *ops = webkit_soundeffect_get_ops();
  if (ok && ops && ops->control) ops->control(ops->userData, 3, 1);
  return ok;
}

int Soundeffect_unregister(SoundeffectModule *) {
  const int ok = sdk_unregisterModule("soundeffect");
  const WebkitSoundEffectOps *ops = webkit_soundeffect_get_ops();
  // The browser's sound effects are switched off only if the module was really unregistered,
  // mirroring the condition used when registering.
  if (ok && ops && ops->control) ops->control(ops->userData, 3, 0);
  webkit_soundeffect_forget_module();
  return ok;
}

// ---- Hooks ----

int Soundeffect_initialize(void) {
  // A second call keeps the existing module and reports success.
  if (g_module.load()) return 1;
  auto *m = new (std::nothrow) SoundeffectModule();
  if (!m) return 0;
  m->enabled = 1;
  McMutex_init(&m->lock);
  McCondv_init(&m->wake);
  // Published only once the lock and the condition exist, because any caller that sees the pointer
  // may lock at once. The module counts as enabled from here, yet requests are refused until the
  // thread has made the player.
  g_module.store(m);
  Soundeffect_register(m);
  return 1;
}

// Creates the module thread and returns once its parts exist. A failed thread creation also
// returns 1, so the result does not tell whether the thread runs.
int Soundeffect_start(void) {
  SoundeffectModule *m = g_module.load();
  if (!m || m->thread) return 1;
  // Held across the thread creation; the wait below releases it, which is what lets the new thread
  // store its parts and signal.
  Locked hold(m);
  m->thread = McThread_create("soundeffect", 5, 0, Soundeffect_thread, m);
  if (!m->thread) return 1;
  if (m->startFlag == 0) {
    m->startFlag = 1;
    while (!m->ready) McCondv_wait(&m->wake, &m->lock, -1);
  }
  m->startFlag = 0;
  return 1;
}

// Has the module thread destroy the player, the key map and the configuration, and waits until
// that is done. It must not be called on the module thread, which would then wait for itself.
// Without a player there is nothing to stop and it returns at once.
int Soundeffect_stop(void) {
  SoundeffectModule *m = g_module.load();
  if (!m) return 1;
  Locked hold(m);
  if (!m->player) return 1;
  // Reset before the post, so a flag left from an earlier stop cannot end the wait early.
  m->stopped = false;
  if (!McEvent_post(m->loopId, m->handlerId, SE_MSG_STOP, reinterpret_cast<uintptr_t>(m), 0)) return 1;
  while (!m->stopped) McCondv_wait(&m->wake, &m->lock, -1);
  return 1;
}

int Soundeffect_finalize(void) {
  SoundeffectModule *m = g_module.load();
  if (!m) return 1;
  // The thread is joined before anything it uses is released: its handler still touches the lock,
  // the queue and the record until the loop ends.
  if (m->thread) {
    McEventLoop_postQuit(m->loopId, 1);
    McThread_join(m->thread, -1);
    McThread_destroy(m->thread);
  }
  // Unregistered while the record is still alive, since the registration carries a pointer to it.
  Soundeffect_unregister(m);
  g_module.store(nullptr);
  // Requests queued after the loop ended are released with the record.
  for (SeMessage *msg = m->queueHead; msg;) {
    SeMessage *next = msg->next;
    std::free(msg->text);
    std::free(msg);
    msg = next;
  }
  McCondv_destroy(&m->wake);
  McMutex_destroy(&m->lock);
  delete m;
  return 1;
}

}  // extern "C"
