// The sound player: the list of open sounds, and every queued request run on the module
// thread. Each sound is an item holding an object of one sound kind (the operations table of
// its URL kind); objects report back through seItem_notify.
//
// An object may report from inside any call the player makes on it (a stop that ends the sound
// at once, a close that reports the end). So an item is never freed while a call on it is
// running: a close asked for meanwhile is carried out when the outermost call returns, an
// item being destroyed ignores what its object reports, and the list walks take the next link
// before they act on an item.
#include "soundeffect_internal.h"
#include "se_log.h"
#include "iamp_client.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <string>

// Runs sounds as items in a linked list, each driving its object through a table of optional
// operations. A request finds its items by id or URL and calls a seItem_ function, which takes a
// Hold around the object's operation. Reports travel the other way, from the object through
// seItem_notify to the user's callback or to sePlayer_notify. The item's busy, closePending and
// destroying fields decide when it may be freed: the last Hold to end carries out a close that
// arrived in between.
struct SeItem {
  SePlayer *player = nullptr;
  int soundId = 0;
  // 1 after creation, 2 playing, 3 paused, 4 stopped or ended; an object's own status report can
  // also set it.
  int status = 1;
  int urlKind = 0;
  // seItem_notify passes events other than status reports to the player only if this points back
  // to itself.
  SeItemNotify listNotify = nullptr;
  SeUserNotify userNotify = nullptr;
  std::string url;
  // Handed to the object at the start; in the player itself it only switches some log lines.
  int mp3Flag = 0;
  void *object = nullptr;
  // Taken from the kind table when the item is created and kept for its life, so the object is
  // always driven by the table that opened it.
  const SePlayerOps *ops = nullptr;
  SeItem *next = nullptr;
  int busy = 0;               // calls on the item now running
  bool closePending = false;  // a close came while busy
  bool destroying = false;
  bool endTold = false;       // the user notify heard status 4
};

// The list is in opening order; tail is null exactly when head is null as long as the player
// lives. The client may be null, and each use checks for that.
struct SePlayer {
  void *client = nullptr;  // the mixing-audio client (seIampClient)
  SeItem *head = nullptr;
  SeItem *tail = nullptr;
  int paused = 0;
  int sounds = 0;
};

namespace {

// Wave sounds serve files, resources (both "ui://" kinds) and HTTP, the mixing-audio sound the
// "iamp://" and "igmp://" ones; "psf://" and "dvb://" open nothing.
const SePlayerOps **kinds() {
  // Indexed by URL kind; a null entry means such a URL cannot be opened. It is built on the first
  // call and stays writable, since sePlayer_setKindOps swaps entries through it.
  static const SePlayerOps *table[SE_URL_KINDS] = {nullptr,      seWave_ops(), seWave_ops(), seWave_ops(),
                                                   seWave_ops(), seIamp_ops(), nullptr,      nullptr};
  return table;
}

// The flag goes up before the object is closed, so that a report made from inside close returns at
// once in seItem_notify and does not touch the item's end again. The item must already be out of
// the list.
void destroyItem(SeItem *item) {
  item->destroying = true;
  if (item->object && item->ops && item->ops->close) item->ops->close(item->object);
  delete item;
}

// Unlinks and frees the item, or marks it for the outermost call on it to free.
void closeItem(SePlayer *player, SeItem *item) {
  if (item->busy > 0) {
    item->closePending = true;
    return;
  }
  // Walks by the address of each link, so removing the head needs no special case; `previous` is
  // kept only to repair the tail.
  SeItem **link = &player->head;
  SeItem *previous = nullptr;
  while (*link && *link != item) {
    previous = *link;
    link = &(*link)->next;
  }
  // An item whose object reports its end during open is not in the list yet. Nothing is freed
  // then, because seItem_create is still using the item.
  if (!*link) return;
  *link = item->next;
  if (player->tail == item) player->tail = previous;
  SE_LOG(7, "[APP][SOUND_EFFECT] sePlayer_close close sound = %d, item = 0x%x \n", item->soundId,
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(item)));
  // After the unlinking, so a list walk started from inside the object's close no longer meets the
  // item.
  destroyItem(item);
  --player->sounds;
}

// A call on an item: holds it while the call runs, and carries out a close asked for meanwhile.
class Hold {
 public:
  // Holds nest: a report from inside a stop raises busy to 2, and only the return to 0 can free
  // the item.
  explicit Hold(SeItem *item) : item_(item) { ++item_->busy; }
  ~Hold() {
    // busy has to reach 0 before closeItem runs, which would otherwise just mark the item again.
    // The item may be gone after this, so a caller must not use it once its hold has ended.
    if (--item_->busy == 0 && item_->closePending && !item_->destroying) {
      item_->closePending = false;
      closeItem(item_->player, item_);
    }
  }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;

 private:
  SeItem *item_;
};

// Items waiting for their close count as gone. If an id was opened twice, the one opened first is
// found.
SeItem *byId(SePlayer *player, int id) {
  for (SeItem *it = player ? player->head : nullptr; it; it = it->next)
    if (it->soundId == id && !it->closePending) return it;
  return nullptr;
}

// Exact, case-sensitive comparison; only the first match is returned, unlike eachItem.
SeItem *byUrl(SePlayer *player, const char *url) {
  for (SeItem *it = player && url ? player->head : nullptr; it; it = it->next)
    if (it->url == url && !it->closePending) return it;
  return nullptr;
}

// Runs fn on every live item with the URL (every item when url is null).
template <typename Fn>
void eachItem(SePlayer *player, const char *url, Fn fn) {
  for (SeItem *it = player ? player->head : nullptr; it;) {
    SeItem *next = it->next;
    if (!it->closePending && (!url || it->url == url)) fn(it);
    it = next;
  }
}

// Volumes run from 0 to 400: 450 becomes 400 and -3 becomes 0.
int clampVolume(int v) { return v < 0 ? 0 : v > 400 ? 400 : v; }

// The user notify, told status 4 once per sound.
void tellUser(SeItem *item, int status) {
  if (!item->userNotify) return;
  if (status == 4) {
    if (item->endTold) return;
    // Set before the callback, so an end reported again from inside it is not passed on twice.
    item->endTold = true;
  }
  item->userNotify(item->soundId, status);
}

// The callback and the settings are in place before play, so the sound begins with them and an
// early report already reaches the user.
void seItem_srart(SeItem *item, int times, int volume, int mp3Flag, SeUserNotify notify) {
  Hold hold(item);
  item->mp3Flag = mp3Flag;
  item->userNotify = notify;
  const SePlayerOps *o = item->ops;
  if (o->setTimes) o->setTimes(item->object, times, 0);
  if (o->setVolume) o->setVolume(item->object, volume);
  if (o->setMp3Flag) o->setMp3Flag(item->object, mp3Flag);
  // Set before play: if the object reports its end from inside play, that status must not be
  // overwritten with 2.
  item->status = 2;
  if (o->play) o->play(item->object);
}

// Stops the sound but leaves the item in the list; it goes when the object reports its end or a
// close is asked for.
void seItem_stop(SeItem *item) {
  Hold hold(item);
  item->status = 4;
  if (item->ops->stop) item->ops->stop(item->object);
}

void seItem_pause(SeItem *item) {
  Hold hold(item);
  if (item->ops->pause) item->ops->pause(item->object);
  // The object may have ended during the call; then status 4 stands. The hold keeps the item
  // readable here.
  if (item->status != 4) item->status = 3;
}

void seItem_resume(SeItem *item) {
  Hold hold(item);
  if (item->ops->resume) item->ops->resume(item->object);
  // Only a paused item goes back to playing; one that ended or was stopped meanwhile keeps its
  // status.
  if (item->status == 3) item->status = 2;
}

void seItem_fade(SeItem *item, int mode, int duration, int begin, int end) {
  Hold hold(item);
  if (item->ops->fade) item->ops->fade(item->object, mode, duration, begin, end);
}

void seItem_setTimes(SeItem *item, int count, int add) {
  Hold hold(item);
  if (item->ops->setTimes) item->ops->setTimes(item->object, count, add);
}

void seItem_setVolume(SeItem *item, int volume) {
  Hold hold(item);
  if (item->ops->setVolume) item->ops->setVolume(item->object, volume);
}

// Builds the item before its object, because open receives the item as the target of its reports.
// Returns null if the URL has no usable kind or file type, the kind has no open operation, or open
// fails.
SeItem *seItem_create(SePlayer *player, int id, const char *url) {
  const SePlayerOps *ops = nullptr;
  int kind = 0, type = 0;
  if (!se_parse_url(url, &ops, &kind, &type) || !ops || !ops->open) return nullptr;
  auto *item = new (std::nothrow) SeItem();
  if (!item) return nullptr;
  item->player = player;
  item->soundId = id;
  item->urlKind = kind;
  item->listNotify = seItem_notify;
  item->url = url;
  item->ops = ops;
  {
    // Lets the object report from inside open without the item being freed before its pointer is
    // stored. The block ends the hold before the item may be deleted below.
    Hold hold(item);
    // Only the mixing-audio kind gets the shared client; the others get null.
    item->object = ops->open(kind == SE_URL_IAMP ? player->client : nullptr, item->url.c_str(), kind, type, item,
                             seItem_notify);
  }
  if (!item->object) {
    // Deleted directly: there is no object to close and the item was never linked.
    delete item;
    return nullptr;
  }
  return item;
}

}  // namespace

extern "C" {

// Returns the previous table so the caller can put it back. Only sounds opened later use the new
// one. Null comes back for an empty entry and for a kind out of range alike.
const SePlayerOps *sePlayer_setKindOps(int urlKind, const SePlayerOps *ops) {
  if (urlKind < 0 || urlKind >= SE_URL_KINDS) return nullptr;
  const SePlayerOps *old = kinds()[urlKind];
  kinds()[urlKind] = ops;
  return old;
}

// Works out the kind, file type and operations of a URL; each output may be null, and none is
// written on failure. It can return 1 with *ops null for a kind that opens nothing, so callers
// have to check that too.
int se_parse_url(const char *url, const SePlayerOps **ops, int *urlKind, int *fileType) {
  if (!url) return 0;
  const int kind = se_url_kind(url);
  struct Type {
    const char *text;
    int type;
  };
  static const Type kTypes[] = {{".wav", 2}, {".mid", 5}, {".mp3", 4}, {".mp2", 3}};
  int type = 0;
  // The text may stand anywhere in the URL, with case mattering, and the table's order decides:
  // "a.mp3?b=.wav" has type 2 because ".wav" is tried first, and "a.WAV" has none.
  for (const Type &t : kTypes)
    if (std::strstr(url, t.text)) {
      type = t.type;
      break;
    }
  if (!kind) return 0;
  if (!type) {
    SE_LOG(7, "[APP][SOUND_EFFECT] se_parse_url: %s file type not found!\n", url);
    return 0;
  }
  if (ops) *ops = kinds()[kind];
  if (urlKind) *urlKind = kind;
  if (fileType) *fileType = type;
  return 1;
}

SePlayer *sePlayer_create(void) {
  auto *player = new (std::nothrow) SePlayer();
  // Created on the module thread, so the client's manager runs on the module loop.
  if (player) player->client = seIampClient_create();
  return player;
}

// Frees the items without regard to their busy counts, so it must not be called from inside a call
// on an item.
void sePlayer_destroy(SePlayer *player) {
  if (!player) return;
  while (SeItem *item = player->head) {
    // Unlinked first, so the list is sound if closing the object leads back into the player.
    player->head = item->next;
    destroyItem(item);
  }
  // After the items, since mixing-audio objects were opened with this client.
  if (player->client) seIampClient_destroy(static_cast<seIampClient *>(player->client));
  delete player;
}

// Appends the sound without starting it; sePlayer_startPlay does that. The id is not checked
// against the sounds already open.
int sePlayer_open(SePlayer *player, int id, const char *url) {
  if (!player) return 0;
  SeItem *item = seItem_create(player, id, url);
  if (!item) return 0;
  if (player->tail) player->tail->next = item;
  else player->head = item;
  player->tail = item;
  ++player->sounds;
  SE_LOG(7, "[APP][SOUND_EFFECT] sePlayer_open, soundid=%d\n", id);
  return 1;
}

// Returns 1 also if the item is in use and its close is only marked; from then on byId no longer
// finds it.
int sePlayer_close(SePlayer *player, int id) {
  SeItem *item = byId(player, id);
  if (!item) return 0;
  closeItem(player, item);
  return 1;
}

int sePlayer_startPlay(SePlayer *player, int id, int volume, int times, int mp3Flag, SeUserNotify notify) {
  SE_LOG(7, "[APP][SOUND_EFFECT] sePlayer_startPlay soundid=%d, volume=%d, times=%d, mp3=%d\n", id, volume, times,
         mp3Flag);
  if (id <= 0) return 0;
  SeItem *item = byId(player, id);
  if (!item) return 0;
  // Zero or fewer times means INT_MAX passes, in practice endless: times 0 with volume 450 starts
  // with INT_MAX and 400.
  seItem_srart(item, times <= 0 ? INT_MAX : times, clampVolume(volume), mp3Flag, notify);
  return 1;
}

int sePlayer_stopPlay(SePlayer *player, int id) {
  if (id <= 0) return 0;
  SeItem *item = byId(player, id);
  if (!item) return 0;
  seItem_stop(item);
  return 1;
}

// Stops only the first sound with this URL, whereas the pause, resume, volume and fade calls by
// URL reach all of them.
int sePlayer_stopUrlPlay(SePlayer *player, const char *url) {
  SeItem *item = byUrl(player, url);
  if (!item) return 0;
  seItem_stop(item);
  return 1;
}

int sePlayer_stopAll(SePlayer *player) {
  if (!player) return 0;
  // Covers mixing-audio items as well; the client is then told to drop whatever it still holds.
  eachItem(player, nullptr, [](SeItem *it) { seItem_stop(it); });
  if (player->client) seIampClient_removeAll(static_cast<seIampClient *>(player->client));
  return 1;
}

int sePlayer_pause(SePlayer *player, int id) {
  if (id <= 0) return 0;
  SeItem *item = byId(player, id);
  // Turning away a sound that is already paused keeps it from being counted twice.
  if (!item || item->status == 3) return 0;
  seItem_pause(item);
  // Touches the player only: the item may have been freed when the hold in seItem_pause ended.
  ++player->paused;
  return 1;
}

int sePlayer_pauseUrl(SePlayer *player, const char *url) {
  if (!url) return 0;
  eachItem(player, url, [player](SeItem *it) {
    if (it->status == 3) return;
    seItem_pause(it);
    ++player->paused;
  });
  return 1;
}

int sePlayer_pauseAll(SePlayer *player) {
  eachItem(player, nullptr, [player](SeItem *it) {
    // Mixing-audio items are left to the client's own pause below. Their status therefore stays as
    // it was, and sePlayer_resumeAll passes over them in the same way.
    if (it->status == 3 || it->urlKind == SE_URL_IAMP) return;
    seItem_pause(it);
    ++player->paused;
  });
  if (player && player->client) seIampClient_pauseAll(static_cast<seIampClient *>(player->client));
  return player ? 1 : 0;
}

int sePlayer_resume(SePlayer *player, int id) {
  if (id <= 0) return 0;
  SeItem *item = byId(player, id);
  // Only a sound in status 3 is resumed, so the counter goes down just for sounds marked as
  // paused.
  if (!item || item->status != 3) return 0;
  seItem_resume(item);
  --player->paused;
  return 1;
}

int sePlayer_resumeUrl(SePlayer *player, const char *url) {
  if (!url) return 0;
  eachItem(player, url, [player](SeItem *it) {
    if (it->status != 3) return;
    seItem_resume(it);
    --player->paused;
  });
  return 1;
}

int sePlayer_resumeAll(SePlayer *player) {
  eachItem(player, nullptr, [player](SeItem *it) {
    if (it->status != 3 || it->urlKind == SE_URL_IAMP) return;
    seItem_resume(it);
    --player->paused;
  });
  if (player && player->client) seIampClient_resumeAll(static_cast<seIampClient *>(player->client));
  return player ? 1 : 0;
}

int sePlayer_setVolume(SePlayer *player, int id, int volume) {
  if (!player) {
    SE_BREAK("[APP][SOUND_EFFECT] sePlayer_setVolume :me == NULL\n");
    return 0;
  }
  SeItem *item = id > 0 ? byId(player, id) : nullptr;
  if (!item) {
    SE_BREAK("[APP][SOUND_EFFECT] sePlayer_setVolume :item == NULL\n");
    return 0;
  }
  seItem_setVolume(item, clampVolume(volume));
  return 1;
}

// Returns 1 even if no sound has this URL; only a null URL gives 0.
int sePlayer_setUrlVolume(SePlayer *player, const char *url, int volume) {
  if (!url) return 0;
  eachItem(player, url, [volume](SeItem *it) { seItem_setVolume(it, clampVolume(volume)); });
  return 1;
}

// 0 stands for a volume of 0 as well as for no such sound or no way to ask it.
int sePlayer_getUrlVolume(SePlayer *player, const char *url) {
  SeItem *item = byUrl(player, url);
  if (!item || !item->ops->getVolume) return 0;
  Hold hold(item);
  // The value is fetched before the hold ends, so a close carried out by it cannot affect the
  // result.
  return item->ops->getVolume(item->object);
}

int sePlayer_setPlayTimes(SePlayer *player, int id, int count, int add) {
  SeItem *item = player && id > 0 ? byId(player, id) : nullptr;
  if (!player) {
    SE_BREAK("[APP][SOUND_EFFECT] sePlayer_setPlayTimes :me == 0x%x, soundid=%d\n", 0u, id);
    return 0;
  }
  if (!item) {
    SE_BREAK("[APP][SOUND_EFFECT] sePlayer_setPlayTimes :item == NULL\n");
    return 0;
  }
  seItem_setTimes(item, count, add);
  return 1;
}

int sePlayer_setUrlPlayTimes(SePlayer *player, const char *url, int count, int add) {
  if (!url) return 0;
  eachItem(player, url, [count, add](SeItem *it) { seItem_setTimes(it, count, add); });
  return 1;
}

// Checks the range in the direction of the fade before any sound is touched. Mode 1 needs begin >=
// -1 and end <= 400; mode 2 needs begin <= 400 and end >= -1. The duration is passed on unchecked.
int sePlayer_setFadeVolume(SePlayer *player, int id, int mode, int duration, int begin, int end) {
  if (!player) {
    SE_BREAK("[APP][SOUND_EFFECT] sePlayer_setFadeVolume :me == NULL\n");
    return 0;
  }
  if (mode != 1 && mode != 2) {
    SE_BREAK("[APP][SOUND_EFFECT] sePlayer_setFadeVolume :fademode=%d\n", mode);
    return 0;
  }
  if (mode == 1 && begin < -1) {
    SE_BREAK("[APP][SOUND_EFFECT] sePlayer_setFadeVolume :beginvol=%d < 0\n", begin);
    return 0;
  }
  if (mode == 1 && end > 400) {
    SE_BREAK("[APP][SOUND_EFFECT] sePlayer_setFadeVolume :endvol=%d > 400\n", end);
    return 0;
  }
  if (mode == 2 && begin > 400) {
    SE_BREAK("[APP][SOUND_EFFECT] sePlayer_setFadeVolume :beginvol=%d > 400\n", begin);
    return 0;
  }
  if (mode == 2 && end < -1) {
    SE_BREAK("[APP][SOUND_EFFECT] sePlayer_setFadeVolume :endvol=%d < 0\n", end);
    return 0;
  }
  // Mode 2 may not rise: begin 100 with end 200 is refused. A begin of -1 is exempt from the
  // comparison, so -1 with 200 passes.
  if (mode == 2 && begin != -1 && begin < end) {
    SE_BREAK("[APP][SOUND_EFFECT] sePlayer_setFadeVolume :beg_volume=%d < endvol=%d\n", begin, end);
    return 0;
  }
  // Id 0 addresses every open sound and succeeds even if there is none.
  if (id == 0) {
    eachItem(player, nullptr, [=](SeItem *it) { seItem_fade(it, mode, duration, begin, end); });
    return 1;
  }
  SeItem *item = byId(player, id);
  if (!item) return 0;
  seItem_fade(item, mode, duration, begin, end);
  return 1;
}

int sePlayer_setURLFadeVolume(SePlayer *player, const char *url, int mode, int duration, int begin, int end) {
  if (!player) {
    SE_BREAK("[APP][SOUND_EFFECT] sePlayer_setURLFadeVolume :me == NULL\n");
    return 0;
  }
  if (mode != 1 && mode != 2) {
    SE_BREAK("[APP][SOUND_EFFECT] sePlayer_setURLFadeVolume :fademode=%d\n", mode);
    return 0;
  }
  if (!url) {
    SE_BREAK("[APP][SOUND_EFFECT] sePlayer_setURLFadeVolume :url == NULL\n");
    return 0;
  }
  // The form by URL cuts a too large end to 400 where the form by id refuses it, and it checks no
  // other limit.
  if (mode == 1 && end > 400) end = 400;
  eachItem(player, url, [=](SeItem *it) { seItem_fade(it, mode, duration, begin, end); });
  return 1;
}

// Gives null for a missing player and a missing client alike, so the calls below need one test.
static seIampClient *mixClient(SePlayer *player) { return player ? static_cast<seIampClient *>(player->client) : nullptr; }

int sePlayer_setMixServer(SePlayer *player, uint32_t ip, int port) {
  char text[32];
  se_format_ip_port(text, ip, port);
  SE_LOG(5, "[APP][SOUND_EFFECT] sePlayer_setMixServer %s\n", text);
  if (!mixClient(player)) return 0;
  seIampClient_setServer(mixClient(player), ip, static_cast<uint16_t>(port));
  return 1;
}

int sePlayer_setMixDomain(SePlayer *player, const char *name) {
  SE_LOG(7, "[APP][SOUND_EFFECT] sePlayer_setMixDomain %s\n", name ? name : "NULL");
  if (!mixClient(player)) return 0;
  seIampClient_setDomain(mixClient(player), name);
  return 1;
}

// The client answers 0 for success, the player 1; this turns one into the other.
int sePlayer_connectMixServer(SePlayer *player) {
  return mixClient(player) && seIampClient_connect(mixClient(player)) == 0 ? 1 : 0;
}

int sePlayer_disconnectMixServer(SePlayer *player) {
  return mixClient(player) && seIampClient_disconnect(mixClient(player)) == 0 ? 1 : 0;
}

// The entry point for an object's reports. Kind 1 carries a status in p1; the other kinds go on to
// sePlayer_notify. If no other call on the item is running, a status of 0 or 4 means that the item
// is freed and its object closed by the time this returns.
int seItem_notify(SeItem *item, int kind, int p1, int p2) {
  if (!item || item->destroying) return 0;
  Hold hold(item);
  SE_LOG(7, "[APP][SOUND_EFFECT] seItem_notify itme->sound = %d; type = %d; p1=%d ; p2 =%d\n", item->soundId, kind,
         p1, p2);
  if (kind == 1) {
    // The user is told before the status is stored, so a callback that asks for the status still
    // sees the old one. The hold keeps the item alive if the callback closes the sound.
    tellUser(item, p1);
    item->status = p1;
    if (p1 == 0 || p1 == 4) closeItem(item->player, item);  // carried out when the hold ends
    return 1;
  }
  return item->listNotify == seItem_notify ? sePlayer_notify(item->player, item, kind, p1, p2) : 0;
}

// Handles the reports that are not plain status changes: 2 marks the sound as playing, 3 ends it,
// and 4 to 7 only log for sounds with the mp3 flag. Returns 0 for an unknown kind.
int sePlayer_notify(SePlayer *, SeItem *item, int kind, int p1, int) {
  if (!item) return 0;
  switch (kind) {
    case 2:
      item->status = 2;
      return 1;
    case 3:
      // With p1 4 the sound is only stopped and its item stays; with 5 it is stopped, the user
      // hears status 4 and the item is closed.
      if (p1 == 4) {
        seItem_stop(item);
      } else if (p1 == 5) {
        // Any of these steps may ask for the item's close. The hold taken in seItem_notify
        // postpones it, so the item can still be used down to the last one.
        seItem_stop(item);
        tellUser(item, 4);
        SE_LOG(7, "[APP][SOUND_EFFECT] sePlayer_notify url:%s, status:SOUND_EFFECT_PLAYED\n", item->url.c_str());
        if (item->mp3Flag) SE_LOG(7, "[APP][SOUND_EFFECT] sePlayer_notify SOUND_EFFECT_procFinished\n");
        seItem_notify(item, 1, 4, 0);  // the user heard status 4 already: this only closes the item
      }
      return 1;
    case 4:
      if (item->mp3Flag) SE_LOG(7, "[APP][SOUND_EFFECT] sePlayer_notify SOUND_EFFECT_iampMp3Add\n");
      return 1;
    case 5:
      if (item->mp3Flag) SE_LOG(7, "[APP][SOUND_EFFECT] sePlayer_notify SOUND_EFFECT_iampMp3Pause\n");
      return 1;
    case 6:
      if (item->mp3Flag) SE_LOG(7, "[APP][SOUND_EFFECT] sePlayer_notify SOUND_EFFECT_iampMp3Resume\n");
      return 1;
    case 7:
      if (item->mp3Flag) SE_LOG(7, "[APP][SOUND_EFFECT] sePlayer_notify SOUND_EFFECT_iampMp3Close\n");
      return 1;
    default:
      return 0;
  }
}

int seItem_soundId(const SeItem *item) { return item ? item->soundId : 0; }
int seItem_status(const SeItem *item) { return item ? item->status : 0; }

// Unlike byId, it also sees an item that waits for its close, so the status can still be read from
// inside a callback. -1 means no such sound.
int sePlayer_statusOf(const SePlayer *player, int id) {
  for (const SeItem *it = player ? player->head : nullptr; it; it = it->next)
    if (it->soundId == id) return it->status;
  return -1;
}

// Includes items whose close is still waiting; they are subtracted when closeItem really frees
// them.
int sePlayer_itemCount(const SePlayer *player) { return player ? player->sounds : 0; }
int sePlayer_pausedCount(const SePlayer *player) { return player ? player->paused : 0; }

}  // extern "C"
