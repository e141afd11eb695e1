// The session manager of the mixing-audio client: the request ring filled by the handle, the
// loop handler that serves it, the request list with its reaping, the connection lifecycle,
// the heartbeat and the set-up time-out.
#include <cstdio>
#include <cstring>
#include <new>

#include "iamp_internal.h"
#include "mc_event.h"
#include "sdk_time.h"
#include "se_log.h"
#include "soundeffect_api.h"

#define IAMP_TAG "[APP][SOUND_EFFECT][IAMP][_seIampManager]"

namespace {

struct Lock {
  explicit Lock(McMutex *m) : m_(m) { McMutex_lock(m_); }
  ~Lock() { McMutex_unlock(m_); }
  McMutex *m_;
};

int64_t now() { return sdk_time_getMs(); }

int pendingEvent(const SeIampRequest *r) { return (r->flags >> 1) & 7; }

SeIampRequest *findLocked(seIampManager *m, int soundId) {
  for (SeIampRequest *r = m->head; r; r = r->next)
    if ((r->flags & 1) && r->soundId == soundId) return r;
  return nullptr;
}

void cmdPopLocked(seIampManager *m, SeIampRequest *r) {
  SeIampRequest **link = &m->head;
  SeIampRequest *previous = nullptr;
  while (*link && *link != r) {
    previous = *link;
    link = &(*link)->next;
  }
  if (!*link) return;
  *link = r->next;
  if (m->tail == r) m->tail = previous;
  SE_LOG(7, IAMP_TAG "[_cmdPop] iamp req: remove impl, seqid=%d, cmd=%d, status=%d.\n", r->seq, r->code, r->status);
  delete r;
  --m->count;
  m->flags |= kIampListChanged;
}

int post(seIampManager *m, int kind, int soundId) {
  int countNow = 0;
  {
    Lock hold(&m->lock);
    if (m->ringCount >= IAMP_RING_SIZE) return 0;
    m->ring[(m->ringHead + m->ringCount) % IAMP_RING_SIZE] = {kind, soundId};
    countNow = ++m->ringCount;
  }
  if (countNow == 1 && m->loopId && m->handlerId) McEvent_post(m->loopId, m->handlerId, 0x1000, 0, 0);
  return 1;
}

SeIampRes *transport(seIampManager *m) { return m->transport; }

int transportCall(seIampManager *m, int (*SeIampRes::*slot)(SeIampRes *)) {
  SeIampRes *t = transport(m);
  return t && t->*slot ? (t->*slot)(t) : 0;
}

void disconnect(seIampManager *m) {
  if (seIampManager_conn(m) == 3) {
    seIampManager_sendCmdRemoveAll(m);
    seIampManager_sendCmdTeardown(m);
  }
  transportCall(m, &SeIampRes::stop);
  seIampManager_player(m, 2);
}

void connect(seIampManager *m) {
  seIampClient *c = m->client;
  uint32_t ip;
  uint16_t port;
  {
    Lock hold(&c->lock);
    ip = c->requestedIp;
    port = c->requestedPort;
  }
  SE_LOG(7, IAMP_TAG "[_connect] ip=0x%X, port=%d, status:%d\n", ip, port, seIampManager_conn(m));
  if (seIampManager_transportState(m) == 1) {
    bool same;
    {
      Lock hold(&c->lock);
      same = c->currentIp == ip && c->currentPort == port;
    }
    if (same) {
      seIampManager_pageEvent(1);
      SE_LOG(7, "[APP][SOUND_EFFECT][IAMP][seIampClient][_connect] param not change(ip:0x%X,port:%d).\n", ip, port);
      return;
    }
    disconnect(m);
  }
  {
    Lock hold(&c->lock);
    c->currentIp = c->requestedIp;
    c->currentPort = c->requestedPort;
    ip = c->currentIp;
    port = c->currentPort;
  }
  if (ip == 0 || port == 0) {
    SE_BREAK("[APP][SOUND_EFFECT][IAMP][seIampClient][_connect] ip is null, and domain name is null!\n");
    return;
  }
  if (seIampManager_transportState(m) == 2)
    transportCall(m, &SeIampRes::resume);
  else
    transportCall(m, &SeIampRes::start);
}

void audioOpen(seIampManager *m) {
  if (seIampManager_conn(m) != 3) return;
  switch (seIampManager_player(m, 9)) {
    case 2:
      seIampManager_player(m, 4);
      SE_LOG(7, IAMP_TAG "[_audioOpen] resume player, tmms:%d\n", static_cast<int>(now()));
      break;
    case 1: seIampManager_player(m, 13, 1); break;
    default:
      seIampManager_player(m, 1);
      SE_LOG(7, IAMP_TAG "[_audioOpen] start player, tmms:%d\n", static_cast<int>(now()));
      break;
  }
}

void serve(seIampManager *m, const SeIampRingEntry &e) {
  switch (e.kind) {
    case 1:
      SE_LOG(7, IAMP_TAG "[_proc] connect server.\n");
      connect(m);
      break;
    case 2:
      SE_LOG(7, IAMP_TAG "[_proc] disconnect server.\n");
      disconnect(m);
      break;
    case 3:
      SE_LOG(7, IAMP_TAG "[_proc] add sound %d.\n", e.soundId);
      if (seIampManager_sendCmdAdd(m, e.soundId)) audioOpen(m);
      break;
    case 4:
      SE_LOG(7, IAMP_TAG "[_proc] remove sound %d.\n", e.soundId);
      if (e.soundId)
        seIampManager_sendCmdRemove(m, e.soundId);
      else
        seIampManager_sendCmdRemoveAll(m);
      break;
    case 5:
      SE_LOG(7, IAMP_TAG "[_proc] pause sound %d.\n", e.soundId);
      if (e.soundId)
        seIampManager_sendCmdPause(m, e.soundId);
      else
        seIampManager_sendCmdPauseAll(m);
      break;
    case 6:
      SE_LOG(7, IAMP_TAG "[_proc] resume sound %d.\n", e.soundId);
      if (e.soundId)
        seIampManager_sendCmdResume(m, e.soundId);
      else
        seIampManager_sendCmdResumeAll(m);
      break;
    case 7:
      SE_LOG(7, IAMP_TAG "[_proc] volume of sound %d.\n", e.soundId);
      seIampManager_sendCmdvolumeChange(m, e.soundId);
      break;
    case 9:
      SE_LOG(7, IAMP_TAG "[_proc] pause local player resource.\n");
      seIampManager_sendCmdPauseAll(m);
      seIampManager_player(m, 3);
      break;
    default: break;
  }
}

// Delivers pending owner events and removes finished requests. Requests that are not for a
// sound are dropped once answered, so heartbeats do not pile up over a long session.
void reap(seIampManager *m) {
  McMutex_lock(&m->lock);
  m->flags &= ~kIampListChanged;
  SeIampRequest *r = m->head;
  while (r) {
    SeIampRequest *next = r->next;
    if (r->flags & 1) {
      const int pending = pendingEvent(r);
      r->flags &= static_cast<uint8_t>(~(7u << 1));
      const SeIampRequest copy = *r;
      McMutex_unlock(&m->lock);
      if (copy.callback) {
        if (pending == 1) copy.callback(copy.user, 2, copy.tag, 0);
        if (pending == 2) copy.callback(copy.user, 3, copy.tag, 0);
        if (copy.status == 5 && copy.code == SE_IAMPCMD_ADD) copy.callback(copy.user, 3, copy.tag, 0);
      }
      McMutex_lock(&m->lock);
      // The record may have gone while the lock was free: look it up again.
      SeIampRequest *still = m->head;
      while (still && still != r) still = still->next;
      if (still && (still->status == 4 || still->status == 5)) cmdPopLocked(m, still);
    } else if (r->status == 4 || r->status == 5) {
      cmdPopLocked(m, r);
    }
    if (m->flags & kIampListChanged) {
      m->flags &= ~kIampListChanged;
      r = m->head;
    } else {
      r = next;
    }
  }
  McMutex_unlock(&m->lock);
}

void checkAlive(seIampManager *m, int64_t t0) {
  int64_t last;
  {
    Lock hold(&m->lock);
    if (!(m->flags & kIampHeartbeat) || m->lastActivity == 0) return;
    last = m->lastActivity;
  }
  const int64_t e = t0 - last;
  const int conn = seIampManager_conn(m);
  bool touch = false;
  if (conn == 0) {
    touch = true;
  } else if (conn == 3 && e >= 15000) {
    seIampManager_sendCmdHeartbeat(m);
    touch = true;
  } else if ((conn == 1 || conn == 2) && e > 5000) {
    seIampManager_pageEvent(2);
    touch = true;
  }
  if (touch) {
    Lock hold(&m->lock);
    m->lastActivity = t0;
  }
}

int proc(uintptr_t user, int, uintptr_t, uintptr_t) {
  auto *m = reinterpret_cast<seIampManager *>(user);
  const int64_t t0 = now();
  for (;;) {
    SeIampRingEntry e;
    {
      Lock hold(&m->lock);
      if (m->ringCount == 0) break;
      e = m->ring[m->ringHead];
      m->ringHead = (m->ringHead + 1) % IAMP_RING_SIZE;
      --m->ringCount;
    }
    serve(m, e);
  }
  reap(m);
  {
    Lock hold(&m->lock);
    if (m->deferredCount > 0) {
      McMutex_unlock(&m->lock);
      seIampManager_flushDeferred(m);
      McMutex_lock(&m->lock);
    }
  }
  checkAlive(m, t0);
  const int s = seIampManager_transportState(m);
  int d = 0;
  if (s == 1 && t0 >= m->nextRun) {
    SeIampRes *t = transport(m);
    d = t->proc ? t->proc(t) : 0;
    m->nextRun = t0 + d;
  }
  int64_t p = now() - t0;
  if (p < 10) p = 10;
  if (p > 30) p = 30;
  if (p < d) p = d;
  if (s == 1 && p != m->timerPeriod) {
    McEventLoop_setTimer(static_cast<int>(p), m->handlerId);
    m->timerPeriod = static_cast<int>(p);
  } else if (s == 0 && m->timerPeriod != 0) {
    m->timerPeriod = 0;
    McEventLoop_setTimer(-1, 0);
  }
  return 0;
}

// Takes the record the handle filled with the sound's values.
int createSound(seIampManager *m, SeIampRequest *r) {
  seIampClient *c = m->client;
  const int id = seIampManager_nextSeq(m);
  if (!r) return id;
  r->code = SE_IAMPCMD_ADD;
  r->status = 1;
  r->seq = id;
  r->soundId = id;
  r->flags = 1;
  {
    Lock hold(&m->lock);
    Lock holdClient(&c->lock);
    r->fadeIn = c->fadeIn;
    r->startVolume = c->startVolume;
    seIampManager_cmdPush(m, r);
  }
  seIampManager_resetFades(m);
  post(m, 3, id);
  return id;
}

int updateVolume(seIampManager *m, int soundId) {
  seIampClient *c = m->client;
  {
    Lock hold(&m->lock);
    SeIampRequest *r = findLocked(m, soundId);
    if (!r) {
      SE_LOG(7, IAMP_TAG "[_notify] impl = %d\n", soundId);
      SE_BREAK(IAMP_TAG "[_notify] impl not match!\n");
      return 0;
    }
    Lock holdClient(&c->lock);
    if (c->volume) r->volume = c->volume;
    if (c->url[0]) std::memcpy(r->url, c->url, sizeof r->url);
    if (c->fadeIn) r->fadeIn = c->fadeIn;
  }
  return post(m, 7, soundId);
}

int notify(seIampManager *m, int kind, intptr_t p1, intptr_t p2, intptr_t) {
  switch (kind) {
    case 1: return post(m, 1, 0);
    case 2: return post(m, 2, 0);
    case 3: return createSound(m, reinterpret_cast<SeIampRequest *>(p1));
    case 4:
    case 5:
    case 6: return post(m, kind, static_cast<int>(p1));
    case 7: return updateVolume(m, static_cast<int>(p1));
    case 8: return seIampManager_sendCmdSetup(m);
    case 9: {
      Lock hold(&m->lock);
      if (p1)
        m->flags |= kIampHeartbeat;
      else
        m->flags &= ~kIampHeartbeat;
      m->lastActivity = now();
      return 1;
    }
    case 11: return seIampManager_parseBuffer(m, reinterpret_cast<const char *>(p2), static_cast<int>(p1), 0);
    case 13: return post(m, 9, 0);
    default: return 0;
  }
}

}  // namespace

seIampManager *seIampManager_create(seIampClient *c) {
  auto *m = new (std::nothrow) seIampManager();
  auto *ring = new (std::nothrow) SeIampRingEntry[IAMP_RING_SIZE];
  if (!m || !ring) {
    delete m;
    delete[] ring;
    return nullptr;
  }
  m->client = c;
  c->owner = m;
  c->notify = notify;
  McMutex_init(&m->lock);
  m->ring = ring;
  m->loopId = McEventLoop_attachThread();
  const McEventHandler handler{reinterpret_cast<uintptr_t>(m), proc};
  m->handlerId = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  SE_LOG(7, IAMP_TAG "[_create] loopid: %d, handleid: %d.\n", m->loopId, m->handlerId);
  m->transport = seIampResTcp_create(c);
  m->player = seIampResPlayer_create(c);
  return m;
}

void seIampManager_destroy(seIampManager *m) {
  if (!m) return;
  {
    Lock hold(&m->lock);
    m->flags &= ~kIampHeartbeat;
  }
  if (m->handlerId) McEventLoop_removeHandler(m->handlerId);
  m->handlerId = 0;
  disconnect(m);
  if (m->timerPeriod) McEventLoop_setTimer(-1, 0);
  if (m->transport && m->transport->destroy) m->transport->destroy(m->transport);
  if (m->player && m->player->destroy) m->player->destroy(m->player);
  m->transport = m->player = nullptr;
  seIampManager_clearRequests(m);
  McMutex_destroy(&m->lock);
  delete[] m->ring;
  m->client->owner = nullptr;
  m->client->notify = nullptr;
  delete m;
}

int seIampManager_nextSeq(seIampManager *m) {
  Lock hold(&m->lock);
  for (;;) {
    ++m->lastSeq;
    if (m->lastSeq == 0) continue;
    bool used = false;
    for (SeIampRequest *r = m->head; r && !used; r = r->next) used = static_cast<uint32_t>(r->seq) == m->lastSeq;
    if (!used) return static_cast<int>(m->lastSeq);
  }
}

void seIampManager_cmdPush(seIampManager *m, SeIampRequest *r) {
  Lock hold(&m->lock);
  r->next = nullptr;
  if (m->tail)
    m->tail->next = r;
  else
    m->head = r;
  m->tail = r;
  ++m->count;
  m->flags |= kIampListChanged;
  SE_LOG(7, IAMP_TAG "[_cmdPush] iamp req: push cmd, seqid=%d, cmd=%d.\n", r->seq, r->code);
}

bool seIampManager_copyRequest(seIampManager *m, int soundId, SeIampRequest *out) {
  Lock hold(&m->lock);
  SeIampRequest *r = findLocked(m, soundId);
  if (!r) return false;
  *out = *r;
  out->next = nullptr;
  return true;
}

bool seIampManager_updateRequest(seIampManager *m, int soundId, int code, int seq) {
  Lock hold(&m->lock);
  SeIampRequest *r = findLocked(m, soundId);
  if (!r) return false;
  r->code = code;
  r->seq = seq;
  return true;
}

void seIampManager_clearRequests(seIampManager *m) {
  McMutex_lock(&m->lock);
  while (SeIampRequest *r = m->head) {
    m->head = r->next;
    if (!m->head) m->tail = nullptr;
    if ((r->flags & 1) && r->callback) {
      McMutex_unlock(&m->lock);
      r->callback(r->user, 3, r->tag, 0);
      McMutex_lock(&m->lock);
    }
    delete r;
  }
  m->head = m->tail = nullptr;
  m->count = 0;
  m->deferredCount = 0;
  m->flags |= kIampListChanged;
  McMutex_unlock(&m->lock);
}

void seIampManager_resetFades(seIampManager *m) {
  seIampClient *c = m->client;
  Lock hold(&c->lock);
  c->fadeIn = c->fadeOut = c->startVolume = c->endVolume = 0;
}

void seIampManager_addDeferred(seIampManager *m, int soundId, int code) {
  Lock hold(&m->lock);
  for (int i = 0; i < m->deferredCount; ++i)
    if (m->deferred[i].soundId == soundId && m->deferred[i].code == code) return;
  if (m->deferredCount >= IAMP_DEFERRED_MAX) {
    SE_BREAK(IAMP_TAG "[_asynAdd] error. async req is full, maybe lose msg!\n");
    return;
  }
  m->deferred[m->deferredCount++] = {soundId, code, now()};
}

// Sends the deferred REMOVEs again; an entry goes once it was sent or its sound is gone.
void seIampManager_flushDeferred(seIampManager *m) {
  SeIampDeferred waiting[IAMP_DEFERRED_MAX];
  int n;
  {
    Lock hold(&m->lock);
    n = m->deferredCount;
    std::memcpy(waiting, m->deferred, sizeof(SeIampDeferred) * static_cast<size_t>(n));
  }
  for (int i = 0; i < n; ++i) {
    SeIampRequest copy;
    bool done = !seIampManager_copyRequest(m, waiting[i].soundId, &copy) || copy.status == 4 || copy.status == 5;
    if (!done && copy.mixId != -1) done = seIampManager_sendCmdRemove(m, waiting[i].soundId) == 1;
    if (!done) continue;
    Lock hold(&m->lock);
    for (int k = 0; k < m->deferredCount; ++k) {
      if (m->deferred[k].soundId != waiting[i].soundId) continue;
      m->deferred[k] = m->deferred[--m->deferredCount];
      break;
    }
  }
}

void seIampManager_pageEvent(int value) { se_post_event(IAMP_EVENT_PAGE, static_cast<uintptr_t>(value)); }

int seIampManager_player(seIampManager *m, int slot, int arg) {
  SeIampRes *p = m->player;
  if (!p) return 0;
  switch (slot) {
    case 1: return p->start ? p->start(p) : 0;
    case 2: return p->stop ? p->stop(p) : 0;
    case 3: return p->pause ? p->pause(p) : 0;
    case 4: return p->resume ? p->resume(p) : 0;
    case 9: return p->getState ? p->getState(p) : 0;
    case 12: return p->setAudioPid ? p->setAudioPid(p, arg) : 0;
    case 13: return p->setPushEnabled ? p->setPushEnabled(p, arg) : 0;
    default: return 0;
  }
}

int seIampManager_transportState(seIampManager *m) { return transportCall(m, &SeIampRes::getState); }
int seIampManager_conn(seIampManager *m) { return transportCall(m, &SeIampRes::getConn); }
void seIampManager_setConn(seIampManager *m, int state) {
  SeIampRes *t = transport(m);
  if (t && t->setConn) t->setConn(t, state);
}

void seIampManager_serverText(seIampClient *c, char *out) {
  Lock hold(&c->lock);
  se_format_ip_port(out, c->currentIp, c->currentPort);
}
