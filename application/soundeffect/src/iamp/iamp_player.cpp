// The player of the mixed stream: the transport-stream bytes the mixing server sends are cut
// into whole 188-byte packets and pushed to the AV manager's IP service on the main AV window.
// Slots run on the manager's loop thread; the AV manager's callback comes on its own thread and
// reaches the manager only through the request ring. The AV window is read and replaced only
// under the player's lock; the AV manager is called outside it.
#include <cstring>
#include <new>

#include "avmgr.h"
#include "iamp_internal.h"
#include "sdk_module.h"
#include "sdk_time.h"
#include "se_log.h"

#define PLAYER_TAG "[APP][SOUND_EFFECT][IAMP][seIampResPlayer]"

namespace {

constexpr int kPacket = 188;
constexpr int kParamWords = 136;
constexpr int kMainWindow = 1;
constexpr int kIpService = 3;

struct Player {
  SeIampRes ops{};  // first: the manager holds a SeIampRes pointer
  seIampClient *client = nullptr;
  int window = 0;  // under lock
  uint16_t audioPid = 0;
  unsigned char partial[kPacket] = {};
  int fill = 0;
  McMutex lock = 0;
  unsigned flags = 0;  // bit 0 open, bit 1 paused, bit 2 push enabled
  AvmIpServiceRecord service{};
  uint32_t videoParams[kParamWords] = {};
  uint32_t audioParams[kParamWords] = {};
};

constexpr unsigned kOpen = 1u, kPaused = 2u, kPush = 4u;

Player *self(SeIampRes *r) { return reinterpret_cast<Player *>(r); }
const AvmgrInterface *avm() { return static_cast<const AvmgrInterface *>(sdk_getModuleOps("avmgr")); }
int now() { return static_cast<int>(sdk_time_getMs()); }

int takeWindow(Player *p) {
  McMutex_lock(&p->lock);
  const int w = p->window;
  p->window = 0;
  McMutex_unlock(&p->lock);
  return w;
}

void avIoctl(int window, int code) {
  const AvmgrInterface *a = avm();
  if (a && a->ioctl) a->ioctl(window, code, 0);
}

int callback(void *user, int message, uintptr_t p1, uintptr_t p2) {
  auto *p = static_cast<Player *>(user);
  SE_LOG(7, PLAYER_TAG "[_callback] receive msg:%d, p1:%d, p2:%d, time:%d\n", message, static_cast<int>(p1),
         static_cast<int>(p2), now());
  if (message != AVM_CBF_MSG_AUDIO_STOPED && message != AVM_CBF_MSG_AV_STOPED) return -1;
  SE_LOG(7, PLAYER_TAG "[_callback] receive AVM_CBF_MSG_AUDIO_STOPED or AVM_CBF_MSG_AV_STOPED, time:%d\n", now());
  McMutex_lock(&p->lock);
  const int w = p->window;
  p->window = 0;
  p->flags &= ~kPush;
  McMutex_unlock(&p->lock);
  if (w) avIoctl(w, AVM_IOCTL_AUDIO_DEC_CLEAR);
  seIampClient *c = p->client;
  if (c && c->notify) c->notify(c->owner, 13, 0, 0, 0);
  return -1;
}

int push(Player *p, const void *data, int length) {
  McMutex_lock(&p->lock);
  const bool enabled = (p->flags & kPush) != 0;
  const int w = p->window;
  McMutex_unlock(&p->lock);
  if (!enabled) return -1;
  if (!w) {
    SE_BREAK(PLAYER_TAG "[_push] invalid avwindow!!!\n");
    return -1;
  }
  const AvmgrInterface *a = avm();
  if (!a || !a->ipServicePlay) return -1;
  const AvmIpDataRecord block{0, 0, data, static_cast<uintptr_t>(length)};
  const int r = a->ipServicePlay(w, kIpService, &block, 0);
  SE_LOG(100, PLAYER_TAG "[_push] time = %d\n", now());
  return r;
}

int getState(SeIampRes *res) {
  Player *p = self(res);
  McMutex_lock(&p->lock);
  const unsigned f = p->flags;
  McMutex_unlock(&p->lock);
  return (f & kPaused) ? 2 : (f & kOpen) ? 1 : 0;
}

int resume(SeIampRes *res) {
  Player *p = self(res);
  if (getState(res) != 2) return 0;
  std::memset(p->videoParams, 0, sizeof p->videoParams);
  std::memset(p->audioParams, 0, sizeof p->audioParams);
  p->audioParams[0] = 1;
  p->audioParams[1] = p->audioPid;
  p->audioParams[2] = 2;
  p->audioParams[kParamWords - 1] = 3;
  p->service = AvmIpServiceRecord{};
  p->service.videoPid = 0xFFFF;
  p->service.audioPid = p->audioPid;
  p->service.pcrPid = 0xFFFF;
  p->service.audioStreamType = 2;
  p->service.videoStreamType = 0;
  p->service.streamType = 3;
  p->service.fetchMode = 0;
  p->service.videoParams = p->videoParams;
  p->service.audioParams = p->audioParams;
  const AvmgrInterface *a = avm();
  if (!a || !a->getHandle || !a->createWindow || !a->open) return 0;
  const int w = a->createWindow(a->getHandle(), kMainWindow, 0, p, callback);
  if (w <= 0) return 0;
  if (a->ioctl) a->ioctl(w, AVM_IOCTL_AUDIO_DEC_SYNCHRONIZE_ENABLE, 0);
  if (a->open(w, kIpService, &p->service) != 0) SE_BREAK(PLAYER_TAG "[_resume] ipSrviceOpen error.\n");
  SE_LOG(7, PLAYER_TAG "[_resume] time=%d, avwindow=%u, audiopid=%u\n", now(), static_cast<unsigned>(w),
         static_cast<unsigned>(p->audioPid));
  McMutex_lock(&p->lock);
  p->window = w;
  p->flags = (p->flags | kOpen | kPush) & ~kPaused;
  McMutex_unlock(&p->lock);
  return 1;
}

int pause(SeIampRes *res) {
  Player *p = self(res);
  McMutex_lock(&p->lock);
  if (!(p->flags & kOpen) || (p->flags & kPaused)) {
    McMutex_unlock(&p->lock);
    return 0;
  }
  p->flags = (p->flags | kPaused) & ~kPush;
  const int current = p->window;
  McMutex_unlock(&p->lock);
  // The partial packet stays: the server's stream goes on where it stopped after a resume, and
  // frames still arriving while paused keep passing through the packetiser (their pushes are
  // dropped), so the packets pushed after the resume start on the stream's own boundaries.
  // Dropping it here would shift every later packet by its length. Stop and start drop it.
  if (current) avIoctl(current, AVM_IOCTL_AUDIO_DEC_CLEAR);
  const int w = takeWindow(p);
  if (w) {
    SE_LOG(7, PLAYER_TAG "[_pause] avm closeSample, time:%d\n", now());
    const AvmgrInterface *a = avm();
    if (a && a->close) a->close(w, kIpService, 1, 1, 1);
    if (a && a->closeSample && a->getHandle) a->closeSample(a->getHandle(), w);
  }
  return 1;
}

int stop(SeIampRes *res) {
  pause(res);
  self(res)->fill = 0;
  return 1;
}

int start(SeIampRes *res) {
  Player *p = self(res);
  stop(res);
  p->fill = 0;
  McMutex_lock(&p->lock);
  p->flags |= kPaused;
  McMutex_unlock(&p->lock);
  return resume(res);
}

// Whole packets go out in one push; a packet's start whose rest has not arrived is held.
int write(SeIampRes *res, const char *data, int length) {
  Player *p = self(res);
  if (!data || length <= 0) return 1;
  int n = 0;
  if (p->fill > 0) {
    n = kPacket - p->fill < length ? kPacket - p->fill : length;
    std::memcpy(p->partial + p->fill, data, static_cast<size_t>(n));
    p->fill += n;
    if (p->fill < kPacket) return 1;
    push(p, p->partial, kPacket);
    p->fill = 0;
  }
  const int rest = length - n;
  const int whole = rest / kPacket * kPacket;
  if (whole > 0) push(p, data + n, whole);
  p->fill = rest - whole;
  if (p->fill > 0) std::memcpy(p->partial, data + n + whole, static_cast<size_t>(p->fill));
  return 1;
}

int setAudioPid(SeIampRes *res, int pid) {
  self(res)->audioPid = static_cast<uint16_t>(pid);
  return 1;
}

// Pushing is switched on only while the player holds an AV window: a RESUME written while the
// output is closed would otherwise send every frame that arrives before the player's own
// resume into an empty window. The resume switches it on with the window.
int setPushEnabled(SeIampRes *res, int on) {
  Player *p = self(res);
  McMutex_lock(&p->lock);
  if (!on)
    p->flags &= ~kPush;
  else if (p->window)
    p->flags |= kPush;
  McMutex_unlock(&p->lock);
  return 1;
}

void destroy(SeIampRes *res) {
  Player *p = self(res);
  stop(res);
  McMutex_destroy(&p->lock);
  delete p;
}

}  // namespace

extern "C" SeIampRes *seIampResPlayer_create(seIampClient *client) {
  auto *p = new (std::nothrow) Player();
  if (!p) return nullptr;
  p->client = client;
  McMutex_init(&p->lock);
  p->ops.destroy = destroy;
  p->ops.start = start;
  p->ops.stop = stop;
  p->ops.pause = pause;
  p->ops.resume = resume;
  p->ops.write = write;
  p->ops.getState = getState;
  p->ops.setAudioPid = setAudioPid;
  p->ops.setPushEnabled = setPushEnabled;
  return &p->ops;
}
