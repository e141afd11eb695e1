// The handle of the mixing-audio client: server address, fades, and the sound operations,
// which reach the manager through the notify procedure stored in the client.
#include <cstdio>
#include <cstring>
#include <new>

#include "iamp_internal.h"
#include "se_log.h"

// The arguments after c become the return value, and with none the macro expands to a plain return
// for void functions. The failure value thus follows each function's convention: -1 for connect
// and disconnect, 0 for calls that report success as nonzero.
#define IAMP_NULL_CHECK(c, ...)                                                                \
  do {                                                                                         \
    if (!(c)) {                                                                                \
      sdk_printf("%s(%ld) : failed return!\n", __FILE__, static_cast<long>(__LINE__));         \
      return __VA_ARGS__;                                                                      \
    }                                                                                          \
  } while (0)

seIampManager *seIampManager_create(seIampClient *client);
void seIampManager_destroy(seIampManager *m);

namespace {
// Holds the client's lock until the enclosing scope ends. seIampClient_add and
// seIampClient_setVolume open an inner block for it, so the lock is released before tell runs the
// notify procedure.
struct ClientLock {
  explicit ClientLock(seIampClient *c) : c_(c) { McMutex_lock(&c_->lock); }
  ~ClientLock() { McMutex_unlock(&c_->lock); }
  seIampClient *c_;
};
// Kinds sent from here: 1 connect, 2 disconnect, 3 add, 4 remove, 5 pause, 6 resume, 7 volume.
// Without a notify procedure the result is 0, which connect and disconnect turn into -1.
int tell(seIampClient *c, int kind, intptr_t p1 = 0) { return c->notify ? c->notify(c->owner, kind, p1, 0, 0) : 0; }
}  // namespace

extern "C" {

seIampClient *seIampClient_create(void) {
  auto *c = new (std::nothrow) seIampClient();
  if (!c) {
    SE_BREAK("[APP][SOUND_EFFECT][IAMP][seIampClient][_create] calloc fail!\n");
    return nullptr;
  }
  McMutex_init(&c->lock);
  // The result is only tested, not stored: the other functions reach the manager through c->owner,
  // which this function leaves to seIampManager_create.
  if (!seIampManager_create(c)) {
    McMutex_destroy(&c->lock);
    delete c;
    SE_BREAK("[APP][SOUND_EFFECT][IAMP][seIampClient][_create] calloc fail!\n");
    return nullptr;
  }
  return c;
}

void seIampClient_destroy(seIampClient *c) {
  IAMP_NULL_CHECK(c);
  // The manager was created with this client's pointer, so it goes first, while the client and its
  // lock still exist.
  seIampManager_destroy(c->owner);
  McMutex_destroy(&c->lock);
  delete c;
}

seIampManager *seIampClient_manager(seIampClient *c) { return c ? c->owner : nullptr; }

void seIampClient_setServer(seIampClient *c, uint32_t ip, uint16_t port) {
  IAMP_NULL_CHECK(c);
  ClientLock hold(c);
  c->requestedIp = ip;
  c->requestedPort = port;
}

void seIampClient_setDomain(seIampClient *c, const char *name) {
  IAMP_NULL_CHECK(c);
  ClientLock hold(c);
  // A longer name is cut to fit, terminator included, and null stores an empty text.
  std::snprintf(c->domain, sizeof c->domain, "%s", name ? name : "");
}

int seIampClient_connect(seIampClient *c) {
  IAMP_NULL_CHECK(c, -1);
  return tell(c, 1) ? 0 : -1;
}

int seIampClient_disconnect(seIampClient *c) {
  IAMP_NULL_CHECK(c, -1);
  return tell(c, 2) ? 0 : -1;
}

int seIampClient_setFadeIn(seIampClient *c, int timeMs, int startVolume, int) {
  IAMP_NULL_CHECK(c, 0);
  ClientLock hold(c);
  // seIampClient_setVolume writes its fade time to this same field, so the later of the two calls
  // wins.
  c->fadeIn = timeMs;
  c->startVolume = startVolume;
  return 1;
}

int seIampClient_setFadeOut(seIampClient *c, int timeMs, int, int endVolume) {
  IAMP_NULL_CHECK(c, 0);
  ClientLock hold(c);
  c->fadeOut = timeMs;
  c->endVolume = endVolume;
  return 1;
}

int seIampClient_add(seIampClient *c, const char *url, int loop, int volume, int tag, void *user,
                     seIampSoundCallback callback) {
  IAMP_NULL_CHECK(c, 0);
  // The sound's values travel with the call: two threads adding at once would otherwise
  // overwrite each other's pending values in the client before the manager copied them.
  auto *sound = new (std::nothrow) SeIampRequest();
  if (!sound) return 0;
  std::snprintf(sound->url, sizeof sound->url, "%s", url ? url : "");
  sound->loop = loop;
  sound->volume = volume;
  sound->tag = tag;
  sound->user = user;
  sound->callback = callback;
  {
    ClientLock hold(c);
    // Copies the whole array, not just the text, so the request's url must be at least as large as
    // the client's.
    std::memcpy(c->url, sound->url, sizeof c->url);
    c->loop = loop;
    c->volume = volume;
    c->tag = tag;
    c->user = user;
    c->callback = callback;
  }
  // The request's pointer travels as an integer and is not used here afterwards; the handler of
  // kind 3 takes it over.
  return tell(c, 3, reinterpret_cast<intptr_t>(sound));
}

void seIampClient_remove(seIampClient *c, int soundId) {
  IAMP_NULL_CHECK(c);
  tell(c, 4, soundId);
}

void seIampClient_removeAll(seIampClient *c) {
  IAMP_NULL_CHECK(c);
  // Id 0 stands for every sound, as in pauseAll and resumeAll, so seIampClient_remove with id 0
  // sends the same request.
  tell(c, 4, 0);
}

int seIampClient_pause(seIampClient *c, int soundId) {
  IAMP_NULL_CHECK(c, 0);
  return tell(c, 5, soundId);
}

int seIampClient_pauseAll(seIampClient *c) {
  IAMP_NULL_CHECK(c, 0);
  return tell(c, 5, 0);
}

int seIampClient_resume(seIampClient *c, int soundId) {
  IAMP_NULL_CHECK(c, 0);
  return tell(c, 6, soundId);
}

void seIampClient_resumeAll(seIampClient *c) {
  IAMP_NULL_CHECK(c);
  tell(c, 6, 0);
}

int seIampClient_setVolume(seIampClient *c, int soundId, const char *url, int volume, int fadeMs) {
  IAMP_NULL_CHECK(c, 0);
  {
    ClientLock hold(c);
    std::snprintf(c->url, sizeof c->url, "%s", url ? url : "");
    c->volume = volume;
    c->fadeIn = fadeMs;
  }
  return tell(c, 7, soundId);
}

void seIampClient_detach(seIampClient *c, int soundId) {
  IAMP_NULL_CHECK(c);
  // Unlike in remove, pause and resume, id 0 does nothing here.
  if (!soundId || !c->owner) return;
  seIampManager *m = c->owner;
  McMutex_lock(&m->lock);
  // Walks the manager's list directly under its lock instead of going through tell. There is no
  // early exit, so every flagged request with this id is cleared; the requests themselves stay in
  // the list.
  for (SeIampRequest *r = m->head; r; r = r->next)
    if ((r->flags & 1) && r->soundId == soundId) {
      r->callback = nullptr;
      r->user = nullptr;
    }
  McMutex_unlock(&m->lock);
}

void seIampClient_setPlayer(seIampClient *c, SeIampRes *player) {
  IAMP_NULL_CHECK(c);
  seIampManager *m = c->owner;
  McMutex_lock(&m->lock);
  SeIampRes *old = m->player;
  m->player = player;
  McMutex_unlock(&m->lock);
  // Runs after the unlock, so a destroy slot that takes the manager's lock does not deadlock. The
  // new player must not be the one already installed, as that one is destroyed here.
  if (old && old->destroy) old->destroy(old);
}

}  // extern "C"
