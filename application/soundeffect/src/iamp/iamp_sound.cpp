// The mixing-audio sound: the operations of "iamp://" and "igmp://" sounds, which keep the
// sound's volume and fades and turn each page operation into calls of the mixing-audio client.
// The client reports the server's answers straight to the sound's item, with the URL kind as
// the tag.
#include <climits>
#include <new>

#include "iamp_client.h"
#include "se_log.h"
#include "soundeffect_internal.h"

namespace {

struct SeIamp {
  seIampClient *client = nullptr;
  int streamId = 0;
  SeItem *owner = nullptr;
  SeItemNotify notify = nullptr;
  int times = 1;
  int urlKind = 0;
  int fileType = 0;
  int state = 1;  // 1 idle, 2 playing, 3 paused
  const char *url = nullptr;
  int mp3Flag = 0;
  int volume = 0;
  int fadeMode = 0, fadeDuration = 0, fadeBegin = 0, fadeEnd = 0;
};

SeIamp *self(void *object) { return static_cast<SeIamp *>(object); }

// The item's notify has the owner callback's shape: the item is the callback's user data.
int ownerEvent(void *user, int event, int p1, int p2) {
  return seItem_notify(static_cast<SeItem *>(user), event, p1, p2);
}

void fadeInFirst(SeIamp *s) {
  if (s->fadeMode == 1) seIampClient_setFadeIn(s->client, s->fadeDuration, s->fadeBegin, s->fadeEnd);
}
void fadeOutFirst(SeIamp *s) {
  if (s->fadeMode == 2) seIampClient_setFadeOut(s->client, s->fadeDuration, s->fadeBegin, s->fadeEnd);
}

void *open(void *client, const char *url, int urlKind, int fileType, SeItem *item, SeItemNotify notify) {
  if (urlKind != SE_URL_HTTP && urlKind != SE_URL_IAMP) return nullptr;
  auto *s = new (std::nothrow) SeIamp();
  if (!s) return nullptr;
  s->client = static_cast<seIampClient *>(client);
  s->url = url;
  s->urlKind = urlKind;
  s->fileType = fileType;
  s->owner = item;
  s->notify = notify;
  return s;
}

int resume(void *object) {
  SeIamp *s = self(object);
  fadeInFirst(s);
  seIampClient_resume(s->client, s->streamId);
  s->state = 2;
  return 1;
}

int play(void *object) {
  SeIamp *s = self(object);
  if (s->state == 3) return resume(object);
  if (s->state != 1) return 1;
  fadeInFirst(s);
  s->state = 2;
  s->streamId = seIampClient_add(s->client, s->url, s->times, s->volume, s->urlKind, s->owner,
                                 s->notify == seItem_notify ? ownerEvent : nullptr);
  return 1;
}

int stop(void *object) {
  SeIamp *s = self(object);
  fadeOutFirst(s);
  if (s->streamId) {
    seIampClient_remove(s->client, s->streamId);
    s->streamId = 0;
  }
  if (s->mp3Flag == 1 && s->notify) s->notify(s->owner, 7, 0, 0);
  SE_LOG(7, "[APP][SOUND_EFFECT] seIamp_stop.\n");
  s->state = 1;
  return 1;
}

void close(void *object) {
  SeIamp *s = self(object);
  // The item goes with the sound: the server's later answers about it must not reach it.
  seIampClient_detach(s->client, s->streamId);
  if (s->state != 1) stop(object);
  SE_LOG(7, "[APP][SOUND_EFFECT] seIamp_close, impl = 0x%x.\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)));
  if (s->streamId) seIampClient_remove(s->client, s->streamId);
  delete s;
}

int pause(void *object) {
  SeIamp *s = self(object);
  fadeOutFirst(s);
  seIampClient_pause(s->client, s->streamId);
  s->state = 3;
  return 1;
}

int getVolume(void *object) { return self(object)->volume; }

int setVolume(void *object, int volume) {
  SeIamp *s = self(object);
  s->volume = volume < 0 ? 0 : volume > 400 ? 400 : volume;
  if (s->urlKind == SE_URL_IAMP && s->streamId) seIampClient_setVolume(s->client, s->streamId, s->url, s->volume, 0);
  return 1;
}

int setMp3Flag(void *object, int flag) {
  self(object)->mp3Flag = flag;
  return 1;
}

int fade(void *object, int mode, int duration, int begin, int end) {
  SeIamp *s = self(object);
  s->fadeMode = mode == 1 ? 1 : 2;
  s->fadeDuration = duration;
  if (s->fadeMode == 1) {
    s->fadeBegin = begin == -1 ? s->volume : begin;
    s->fadeEnd = end == -1 ? s->volume : end;
    s->volume = s->fadeEnd;
  } else {
    s->fadeBegin = begin;
    s->fadeEnd = end == -1 ? 0 : end;
    if (end != -1) s->volume = end;
  }
  if (s->urlKind == SE_URL_IAMP)
    seIampClient_setVolume(s->client, s->streamId, s->url, s->fadeEnd, duration);
  else if (s->fadeMode == 1)
    seIampClient_setFadeIn(s->client, duration, s->fadeBegin, s->fadeEnd);
  else
    seIampClient_setFadeOut(s->client, duration, s->fadeBegin, s->fadeEnd);
  return 1;
}

int setTimes(void *object, int count, int add) {
  SeIamp *s = self(object);
  const long long n = add ? static_cast<long long>(s->times) + count : count;
  s->times = n == -1 ? INT_MAX : n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
  return 1;
}

const SePlayerOps kOps = {open, close, play, stop, pause, resume, getVolume, setVolume, setMp3Flag, fade, setTimes};

}  // namespace

extern "C" const SePlayerOps *seIamp_ops(void) { return &kOps; }
