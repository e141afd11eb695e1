// The MP3 module: the brellian_mp3_* interface for page objects, the module's handler on the
// calling thread's loop with its one-shot 100 ms timer that re-arms itself, the poll that
// steps the current slot's player, and the operations table. Sources, downloads and the key
// sound are in mp3_app.cpp.
//
// Threads: none of its own. brellian_mp3_init runs on the middleware thread and puts the
// handler on its loop (loop 1); every call of the interface, the timer's expiries, the
// download notifications and the wave notifications run there, so nothing is locked.
#include "mp3_module.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mc_event.h"
#include "mc_mem.h"
#include "mp3_module_internal.h"
#include "sdk_text.h"

namespace {

// The delay of each one-shot timer. A tick may decode twice this much audio, so decoding gains on
// the output until the ring is full.
constexpr int kTickMs = 100;
// A tick decodes while the ring has room, up to this much audio, so streams whose frames are
// short (24 ms at 48 kHz) keep ahead of the output even when the loop's ticks come late.
constexpr int kTickAudioMs = 200;
// Steps of one tick at most, and steps in a row that gave no audio before the tick ends
// (a growing source waiting for bytes, junk being skipped).
constexpr int kTickSteps = 64;
// Any step that yields audio sets the idle count back to 0, so only an unbroken run of four ends
// the tick.
constexpr int kIdleSteps = 4;

// The module's only state outside its allocated record. A null me means not initialised, and a
// timerId of 0 means no timer is counted as armed, which is what ModuleMP3_armTimer tests.
struct Module {
  ModuleMP3 *me = nullptr;
  ModuleMP3Ops ops{};
  int handlerId = 0;
  int timerId = 0;
  void *callback = nullptr;
};

Module g;

// The do/while wrapper makes the macro a single statement, so it can stand under an if without
// braces. The line printed is that of the place using it.
#define MP3_REPORT(message)                                                           \
  do {                                                                                \
    sdk_printf("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));     \
    sdk_printf("%s\n", (message));                                                    \
    sdk_debugBreak();                                                                 \
  } while (0)

// Null before brellian_mp3_init and after brellian_mp3_finalize, so callers test it before
// touching the record.
MemMp3 *mem() { return g.me ? &g.me->mem_Mp3 : nullptr; }

// The player's page event (5400) goes to the pages like the module's own.
void postPlayerEvent(int code, intptr_t, intptr_t) { ModuleMP3_postEvent(code); }

// Only forgets the id; the timer itself is not cancelled. An expiry still on its way runs one more
// tick, but its id no longer matches, so it does not re-arm.
void disarmTimer() { g.timerId = 0; }

// The slot in type decides which player is polled and queried. The result is null while that slot
// has no open player.
TEmbMp3Player *currentPlayer(MemMp3 *m) { return m->data[m->type].pMp3; }

// Property 1 is worked out from the PCM bytes converted so far, so this is decoded time and runs
// ahead of what has been heard.
int playedMs(TEmbMp3Player *p) {
  int ms = 0;
  if (p) mp3player_getProperty(p, 1, &ms);
  return ms;
}

// Steps the current player once and acts when the step reports an end (1) or a failure (-1), which
// are treated alike. With a repeatCount of 3 the first end replays and leaves 2, the second
// replays and leaves 1, and the third posts the end event and leaves 0.
void ModuleMP3_poll(ModuleMP3 *me) {
  MemMp3 *m = &me->mem_Mp3;
  TEmbMp3Player *p = currentPlayer(m);
  if (!p) return;
  // The result is kept in the record because tick reads it after the poll to see whether the play
  // ended.
  m->stepResult = mp3player_step(p);
  if (m->stepResult == 0) return;
  // A key sound plays once, whatever repeat count a page MP3 left behind.
  if (m->activeSlot == MP3_ACTIVE_KEY) m->repeatCount = 1;
  if (m->repeatCount == -1) {
    mp3player_play(p);
  } else if (m->repeatCount > 1) {
    mp3player_play(p);
    m->repeatCount--;
  } else if (m->repeatCount == 1) {
    ModuleMP3_postEvent(MP3_PAGE_EVENT_END);
    m->repeatCount = 0;
  }
  // The page's player has taken over the one audio output, so a key sound marked as in use must
  // have its player opened again. ModuleMP3_playKeySound does that when it finds this state.
  if (m->keyState == MP3_KEY_IN_USE && m->type == MP3_SLOT_PAGE) m->keyState = MP3_KEY_REOPEN;
}

// One tick's decoding: polls while the ring has room, until 200 ms of audio were decoded, the
// player waits for bytes, or its play ended with nothing left to repeat.
void tick(ModuleMP3 *me) {
  MemMp3 *m = &me->mem_Mp3;
  int decoded = 0, idle = 0;
  // Three limits end the loop: the step count, the audio decoded and the run of idle steps. With
  // 24 ms frames the ninth step brings the total to 216 ms and the loop stops there.
  for (int i = 0; i < kTickSteps && decoded < kTickAudioMs && idle < kIdleSteps; ++i) {
    TEmbMp3Player *p = currentPlayer(m);
    // A full ring ends the tick at once; later ticks carry on after the output has played a
    // segment.
    if (!p || mad_audio_isBusy()) break;
    const int before = playedMs(p);
    ModuleMP3_poll(me);
    // Without this break the next steps would report the same end again, since a player at the end
    // of its input returns 1 at every step.
    if (m->stepResult != 0 && m->repeatCount == 0) break;
    // Looked up again, so that a player changed during the poll is not measured against the old
    // one's time.
    TEmbMp3Player *after = currentPlayer(m);
    const int now = playedMs(after);
    // Going from 5000 to 5024 ms counts as 24. A time that went backwards, or another player,
    // counts from 0, which keeps the gain from being negative.
    const int gained = after != p || now < before ? now : now - before;  // a replay starts at 0
    decoded += gained;
    idle = gained > 0 ? 0 : idle + 1;
  }
}

// Whether the timer is still wanted: a page MP3 is open, or a key sound has not ended.
bool timerWanted(MemMp3 *m) {
  // Paused and stopped page MP3s count as open too, so the timer keeps running until
  // brellian_mp3_close. For a key sound a repeatCount of 0 means that its end was handled.
  if (m->playState != MP3_PLAY_CLOSED) return true;
  return m->type == MP3_SLOT_KEY && m->data[MP3_SLOT_KEY].pMp3 && m->repeatCount != 0;
}

// Gives 0 for every code. Codes 0, 3 and 4 are accepted silently, others are reported first, and
// the return value is 1 in both cases.
int getPropertyOp(ModuleMP3 *, int code, int *out) {
  if (out) *out = 0;
  if (code != 0 && code != 3 && code != 4) {
    char text[64];
    std::snprintf(text, sizeof text, "[ModuleMP3] unknown property name %d to get!", code);
    MP3_REPORT(text);
  }
  return 1;
}

// Code 1 starts the key sound and code 0 does nothing. The value is ignored, and 1 is returned
// even when no key sound could be started.
int setPropertyOp(ModuleMP3 *instance, int code, intptr_t) {
  if (code == 1) {
    ModuleMP3_playKeySound(instance);
  } else if (code != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "[ModuleMP3] unknown property name %d to set!", code);
    MP3_REPORT(text);
  }
  return 1;
}

// The two words mean something only for code 2, where they carry pointers to a file-access record
// and to the tag record to fill. Code 0 is the timer's tick and ignores them; codes not handled
// here return 1.
int callbackOp(ModuleMP3 *instance, int code, uintptr_t a, uintptr_t b) {
  if (!instance) return 0;
  if (code == 0) {
    tick(instance);
    return 1;
  }
  if (code == 2)
    return ModuleMP3_getidv(&instance->scan, reinterpret_cast<const Mp3FileAccess *>(a),
                            reinterpret_cast<Mp3TagInfo *>(b));
  return 1;
}

// ---- "info": the tag of the current slot's stream ---------------------------------------

// A file-access record over a DataStream with a position of its own: the player reads the
// same stream, so its read position is put back after every access.
struct StreamAccess {
  DataStream *stream;
  long position;
};

StreamAccess *access(uintptr_t user) { return reinterpret_cast<StreamAccess *>(user); }

// The record keeps the address of s as its user word, so s must outlive every use of the returned
// record. The lambdas capture nothing, which lets them convert to plain function pointers.
Mp3FileAccess streamAccess(StreamAccess *s) {
  Mp3FileAccess a{};
  a.user = reinterpret_cast<uintptr_t>(s);
  a.open = [](uintptr_t u) -> intptr_t {
    access(u)->position = 0;
    return access(u)->stream ? 1 : 0;
  };
  a.close = [](uintptr_t) -> intptr_t { return 0; };
  a.seek = [](uintptr_t u, intptr_t offset, intptr_t origin) -> intptr_t {
    StreamAccess *s = access(u);
    const long size = DataStream_getTotalSize(s->stream);
    // Origin 3 counts from the end and any other value from the start. In a stream of 5000 bytes,
    // offset -128 from the end gives 4872; in one of 100 bytes it gives -28, which is raised to 0.
    long to = origin == 3 ? size + static_cast<long>(offset) : static_cast<long>(offset);
    if (to < 0) to = 0;
    if (to > size) to = size;
    s->position = to;
    return to;
  };
  a.read = [](uintptr_t u, void *buffer, intptr_t count) -> intptr_t {
    StreamAccess *s = access(u);
    // Saving and restoring the shared position lets a tag scan run in the middle of a play without
    // the decoder losing its place.
    const long saved = DataStream_tell(s->stream);
    DataStream_seek(s->stream, s->position, DATASTREAM_SEEK_SET);
    long got = DataStream_read(s->stream, buffer, static_cast<long>(count));
    // A failed read looks like zero bytes, so the scan's own position never moves backwards.
    if (got < 0) got = 0;
    s->position += got;
    DataStream_seek(s->stream, saved, DATASTREAM_SEEK_SET);
    return got;
  };
  a.size = [](uintptr_t u) -> intptr_t { return DataStream_getTotalSize(access(u)->stream); };
  return a;
}

// Leaves out untouched when the slot has no stream or the scan fails, so the caller's empty string
// becomes the property's value.
void infoText(ModuleMP3 *me, std::string &out) {
  MemMp3 *m = &me->mem_Mp3;
  DataStream *stream = m->data[m->type].stream;
  if (!stream) return;
  StreamAccess s{stream, 0};
  Mp3FileAccess a = streamAccess(&s);
  Mp3TagInfo tag{};
  if (!g.ops.callback(me, 2, reinterpret_cast<uintptr_t>(&a), reinterpret_cast<uintptr_t>(&tag))) return;
  char text[200];
  // The precisions cap each text field, so the line takes at most 128 characters: 102 of text, 21
  // of numbers and 5 separators. They also stop the read of a field that has no terminating zero.
  std::snprintf(text, sizeof text, "%.32s|%.32s|%.32s|%.6s|%u|%d", tag.title, tag.artist, tag.album, tag.year,
                static_cast<unsigned>(tag.genre), static_cast<int>(tag.seconds));
  out = text;
}

// The length test comes first because text + n - k would otherwise point before the start of a
// text shorter than the suffix.
bool endsWithNoCase(const char *text, const char *suffix) {
  const size_t n = std::strlen(text), k = std::strlen(suffix);
  return n >= k && strcasecmp(text + n - k, suffix) == 0;
}

}  // namespace

extern "C" {

ModuleMP3 *ModuleMP3_instance(void) { return g.me; }
const ModuleMP3Ops *ModuleMP3_ops(void) { return g.me ? &g.ops : nullptr; }

void ModuleMP3_postEvent(int code) {
  MP3_LOG("[MP3] post page event %d\n", code);
  sdk_control_post_event(0, static_cast<uintptr_t>(code), 0);
}

// Does nothing without a module or handler, or while an id is held, so callers may call it freely
// and at most one chain of timers re-arms itself. It must run on the module's thread, since the
// timer goes on the calling thread's loop.
void ModuleMP3_armTimer(void) {
  if (!g.me || g.timerId != 0 || !g.handlerId) return;
  McEventTimer timer{};
  timer.loopId = McEventLoop_attachThread();
  timer.handlerId = g.handlerId;
  timer.repeat = 0;
  timer.delayMs = kTickMs;
  timer.user = reinterpret_cast<uintptr_t>(&g);
  const int id = McEvent_addTimer(&timer);
  // A failed request leaves the id at 0, so a later call can try again.
  g.timerId = id > 0 ? id : 0;
}

int brellian_mp3_event_proc(uintptr_t, int, uintptr_t p1, uintptr_t) {
  if (!g.me) return 0;
  g.ops.callback(g.ops.instance, 0, 0, 0);
  if (g.timerId != 0 && p1 == static_cast<uintptr_t>(g.timerId)) {
    // Cleared before re-arming because ModuleMP3_armTimer refuses while an id is set.
    g.timerId = 0;
    if (timerWanted(&g.me->mem_Mp3)) ModuleMP3_armTimer();
  }
  return 0;
}

// Returns 1 only when the key sound was started. A key sound that is still playing is stopped
// first, so quick key presses restart it instead of overlapping.
int ModuleMP3_playKeySound(ModuleMP3 *me) {
  if (!me) return 0;
  MemMp3 *m = &me->mem_Mp3;
  if (m->activeSlot == MP3_ACTIVE_KEY) AppMP3_stopKeySound(m);
  Mp3Source *key = &m->data[MP3_SLOT_KEY];
  if (m->keyState == MP3_KEY_REOPEN) {
    // Closing a player also closes the audio output both slots share, so the page's player goes
    // before the key's new one is opened.
    AppMP3_closePagePlayer(m);
    m->keyState = MP3_KEY_IN_USE;
    m->type = MP3_SLOT_KEY;
    AppMP3_getFileSize(m);
    if (key->pMp3) {
      mp3player_close(key->pMp3);
      key->pMp3 = nullptr;
    }
    key->pMp3 = mp3player_open(key->stream);
    // mp3player_open assumes a complete source, so the slot's real state has to be handed over
    // after each open. A source still downloading would otherwise be taken as ended at the last
    // byte received.
    if (key->pMp3) mp3player_setSourceComplete(key->pMp3, key->complete);
  }
  if (m->type == MP3_SLOT_KEY && key->pMp3 && m->keyState == MP3_KEY_IN_USE) {
    m->repeatCount = 1;
    mp3player_play(key->pMp3);
    m->activeSlot = MP3_ACTIVE_KEY;
    ModuleMP3_armTimer();
    return 1;
  }
  return 0;
}

// Returns 0 in every case, including a second call and a failed allocation; ModuleMP3_instance
// tells whether the module exists. The handler goes on the calling thread's loop, which fixes the
// thread the module lives on.
int brellian_mp3_init(void *callback) {
  if (g.me) return 0;
  // The zeroed record is a valid start: page slot, nothing active, play state closed, no key
  // sound, no players or streams.
  auto *me = static_cast<ModuleMP3 *>(MC_CALLOC(1, sizeof(ModuleMP3)));
  if (!me) {
    MP3_REPORT("[ModuleMP3] brellian_mp3_init, no memory!");
    return 0;
  }
  g.me = me;
  g.callback = callback;
  g.ops = ModuleMP3Ops{me, getPropertyOp, setPropertyOp, callbackOp};
  g.timerId = 0;
  AppMP3_forgetTables();
  mp3player_setEventPoster(postPlayerEvent);
  const McEventHandler handler{0, brellian_mp3_event_proc};
  g.handlerId = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  sdk_printf("[HANDLE] brellian_mp3_event_proc handleid: %d.\n", g.handlerId);
  return 0;
}

// Both slots are shut down while the record, the handler and the event poster still exist; only
// then are those taken away. The scan's memory is freed before the record that contains it.
int brellian_mp3_finalize(void) {
  ModuleMP3 *me = g.me;
  if (!me) return 0;
  // Nothing is left playing or downloading.
  AppMP3(&me->mem_Mp3, MP3_SLOT_PAGE);
  AppMP3(&me->mem_Mp3, MP3_SLOT_KEY);
  g.timerId = 0;
  if (g.handlerId) McEventLoop_removeHandler(g.handlerId);
  g.handlerId = 0;
  mp3player_setEventPoster(nullptr);
  ModuleMP3_freeScan(&me->scan);
  MC_FREE(me);
  g.me = nullptr;
  g.ops = ModuleMP3Ops{};
  AppMP3_forgetTables();
  return 0;
}

// Accepts a URL of 1 to 255 characters and a play count other than 0. A return of 0 means the
// arguments were taken; the result of AppMP3_open is not passed on.
int brellian_mp3_open(const char *url, int times) {
  MemMp3 *m = mem();
  MP3_LOG("brellian_mp3_open start\n");
  if (!m) {
    MP3_LOG("brellian_mp3_open module mp3 is null\n");
    return -1;
  }
  if (!url || !*url || std::strlen(url) >= MP3_URL_SIZE) {
    MP3_LOG("brellian_mp3_open param url %#x error\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(url)));
    return -1;
  }
  if (times == 0) {
    MP3_LOG("brellian_mp3_open param times %d error\n", times);
    return -1;
  }
  // Every negative count becomes -1, the one value ModuleMP3_poll replays without end. A count of
  // -5 would match none of its branches.
  m->repeatCount = times < 0 ? -1 : times;
  if (m->playState != MP3_PLAY_CLOSED) brellian_mp3_close();
  AppMP3_stopKeySound(m);
  m->type = MP3_SLOT_PAGE;
  m->activeSlot = MP3_ACTIVE_PAGE;
  m->playState = MP3_PLAY_PLAYING;
  AppMP3_open(m, url);
  ModuleMP3_armTimer();
  MP3_LOG("brellian_mp3_open success %s %d\n", url, times);
  return 0;
}

// Starts the page MP3 from its beginning with a new player over the bytes already received, so
// nothing is fetched again here. Without a stream, only the current slot is put back.
int brellian_mp3_play(void) {
  MemMp3 *m = mem();
  MP3_LOG("brellian_mp3_play start\n");
  if (!m) {
    MP3_LOG("brellian_mp3_play module mp3 is null\n");
    return 0;
  }
  MP3_LOG("[MP3] MP3.play()\n");
  // Resuming clears the paused flag of the shared output, which pushStaged and restartAfterStop
  // test before they start the track.
  if (m->playState == MP3_PLAY_PAUSED) brellian_mp3_resume();
  const uint8_t previous = m->type;
  m->type = MP3_SLOT_PAGE;
  Mp3Source *page = &m->data[MP3_SLOT_PAGE];
  if (page->stream) {
    AppMP3_stopKeySound(m);
    AppMP3_getFileSize(m);
    if (page->pMp3) {
      mp3player_stop(page->pMp3);
      mp3player_close(page->pMp3);
      page->pMp3 = nullptr;
    }
    page->pMp3 = mp3player_open(page->stream);
    if (page->pMp3) {
      mp3player_setSourceComplete(page->pMp3, page->complete);
      mp3player_play(page->pMp3);
      m->activeSlot = MP3_ACTIVE_PAGE;
      m->playState = MP3_PLAY_PLAYING;
      ModuleMP3_armTimer();
    }
  } else {
    m->type = previous;
    MP3_LOG("[MP3]  mp3 doesn't play\n");
  }
  MP3_LOG("brellian_mp3_play success\n");
  return 0;
}

// Only a page MP3 that is the active sound is paused. When the key sound is active, the current
// slot is set back to it so that polling stays with its player.
int brellian_mp3_pause(void) {
  MemMp3 *m = mem();
  MP3_LOG("brellian_mp3_pause start\n");
  if (!m) {
    MP3_LOG("brellian_mp3_pause module mp3 is null\n");
    return -1;
  }
  m->type = MP3_SLOT_PAGE;
  if (m->data[MP3_SLOT_PAGE].pMp3 && m->activeSlot == MP3_ACTIVE_PAGE) {
    mp3player_pause(m->data[MP3_SLOT_PAGE].pMp3);
    m->playState = MP3_PLAY_PAUSED;
  } else if (m->activeSlot == MP3_ACTIVE_KEY) {
    m->type = MP3_SLOT_KEY;
  }
  AppMP3_resumeKeySound(m);
  MP3_LOG("brellian_mp3_pause success\n");
  return 0;
}

int brellian_mp3_resume(void) {
  MemMp3 *m = mem();
  MP3_LOG("brellian_mp3_resume start\n");
  if (!m) {
    MP3_LOG("brellian_mp3_resume module mp3 is null\n");
    return -1;
  }
  m->type = MP3_SLOT_PAGE;
  MP3_LOG("brellian_mp3_resume me->mem_Mp3.type = 0\n");
  // The page's player may be null here: mp3player_resume works on the shared output and ignores
  // its argument.
  mp3player_resume(m->data[MP3_SLOT_PAGE].pMp3);
  m->activeSlot = MP3_ACTIVE_PAGE;
  m->playState = MP3_PLAY_PLAYING;
  MP3_LOG("brellian_mp3_play success \n");
  return 0;
}

int brellian_mp3_stop(void) {
  MemMp3 *m = mem();
  MP3_LOG("brellian_mp3_stop start\n");
  if (!m) {
    MP3_LOG("brellian_mp3_stop module mp3 is null\n");
    return -1;
  }
  m->type = MP3_SLOT_PAGE;
  Mp3Source *page = &m->data[MP3_SLOT_PAGE];
  if (page->pMp3 && m->activeSlot == MP3_ACTIVE_PAGE) {
    mp3player_stop(page->pMp3);
    // With a key sound in use, the page's player is closed as well, which releases the single
    // audio output.
    if (m->keyState == MP3_KEY_IN_USE) {
      mp3player_close(page->pMp3);
      page->pMp3 = nullptr;
    }
    m->activeSlot = MP3_ACTIVE_STOPPED;
    // Stopped is not closed: the stream stays for a later brellian_mp3_play, and timerWanted still
    // holds.
    m->playState = MP3_PLAY_STOPPED;
  }
  if (m->keyState == MP3_KEY_IN_USE && m->activeSlot == MP3_ACTIVE_KEY)
    m->type = MP3_SLOT_KEY;
  else
    AppMP3_resumeKeySound(m);
  MP3_LOG("brellian_mp3_stop success\n");
  return 0;
}

// Ends the page MP3 and returns its slot to closed, whichever slot is current. brellian_mp3_open
// calls it too, to clear away an earlier MP3.
int brellian_mp3_close(void) {
  MemMp3 *m = mem();
  MP3_LOG("brellian_mp3_close start\n");
  if (!m) {
    MP3_LOG("brellian_mp3_close module mp3 is null\n");
    return -1;
  }
  if (m->playState == MP3_PLAY_PAUSED) brellian_mp3_resume();
  AppMP3_closePagePlayer(m);
  // The page MP3's download and player go whichever slot is current.
  AppMP3(m, MP3_SLOT_PAGE);
  AppMP3_resumeKeySound(m);
  m->activeSlot = MP3_ACTIVE_STOPPED;
  m->playState = MP3_PLAY_CLOSED;
  // Forgetting the id after playState became closed makes timerWanted judge the key sound alone,
  // and lets the call below arm a new timer.
  disarmTimer();
  if (timerWanted(m)) ModuleMP3_armTimer();  // a key sound resumed above
  MP3_LOG("brellian_mp3_close success\n");
  return 0;
}

// Returns the length of the text stored, or -1 for bad arguments. An unknown name, or a value that
// cannot be had, gives an empty string and 0. Duration is in seconds, playedTime in milliseconds.
int brellian_mp3_get_property(const char *name, char *value, int length) {
  MemMp3 *m = mem();
  MP3_LOG("brellian_mp3_get_property start\n");
  if (!m) {
    MP3_LOG("brellian_mp3_get_property module mp3 is null\n");
    return -1;
  }
  if (!name || !*name) {
    MP3_LOG("brellian_mp3_get_property param error %#x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(name)));
    return -1;
  }
  if (!value || length <= 0) {
    MP3_LOG("brellian_mp3_get_property value buf error %#x %d\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(value)), length);
    return -1;
  }
  std::string text;
  TEmbMp3Player *p = currentPlayer(m);
  if (strcasecmp(name, "duration") == 0) {
    int seconds = 0;
    if (p && mp3player_getProperty(p, 4, &seconds) == 0) text = std::to_string(seconds);
  } else if (strcasecmp(name, "playedTime") == 0) {
    int ms = 0;
    if (p && mp3player_getProperty(p, 1, &ms) == 0) text = std::to_string(ms);
  } else if (strcasecmp(name, "info") == 0) {
    infoText(g.me, text);
  }
  // The value is cut to the buffer: "12345" with a length of 4 is stored as "123", and 3 is
  // returned.
  std::snprintf(value, static_cast<size_t>(length), "%s", text.c_str());
  MP3_LOG("brellian_mp3_get_property success %s %s\n", name, value);
  return static_cast<int>(std::strlen(value));
}

// Only beginData has an effect. Other names and unusable values are ignored, and the result is
// still 0.
int brellian_mp3_set_property(const char *name, const char *value) {
  MemMp3 *m = mem();
  MP3_LOG("brellian_mp3_set_property start\n");
  if (!m) {
    MP3_LOG("brellian_mp3_set_property module mp3 is null\n");
    return -1;
  }
  if (name && value && strcasecmp(name, "beginData") == 0) {
    char *end = nullptr;
    const long n = std::strtol(value, &end, 10);
    // The whole text must be a number, so "64" sets 65536 bytes while "64k" is ignored. The upper
    // limit gives 67107840, which fits an int.
    if (end != value && *end == '\0' && n >= 1 && n <= 65535) {
      m->beginData = static_cast<int>(n * 1024);
      MP3_LOG("brellian_mp3_set_property %s %s\n", name, value);
    }
  }
  MP3_LOG("brellian_mp3_set_property success\n");
  return 0;
}

// Does nothing while a page MP3 is the active sound. Otherwise the default sound is loaded if
// there is none yet, and one in use goes back to ready before it is started.
int brellian_mp3_keysoundopen(void) {
  MemMp3 *m = mem();
  MP3_LOG("brellian_mp3_keysoundopen start\n");
  if (!m) {
    MP3_LOG("brellian_mp3_keysoundopen module mp3 is null\n");
    return -1;
  }
  if (m->activeSlot != MP3_ACTIVE_PAGE) {
    if (m->activeSlot == MP3_ACTIVE_KEY) AppMP3_stopKeySound(m);
    m->type = MP3_SLOT_KEY;
    if (!(m->keyState == MP3_KEY_IN_USE && m->activeSlot == MP3_ACTIVE_KEY)) {
      if (m->keyState == MP3_KEY_NONE) {
        m->keyState = MP3_KEY_LOADING;
        AppMP3_loadDefault(m);
      } else if (m->keyState == MP3_KEY_IN_USE) {
        m->keyState = MP3_KEY_READY;
      }
      AppMP3_keySoundStart(m);
    }
  }
  MP3_LOG("brellian_mp3_keysoundopen success\n");
  return 0;
}

// Replaces the key sound, unless a page MP3 is active. No path selects the default sound, and a
// path of 256 characters or more also posts the fetch failure event before falling back to it.
int brellian_mp3_keysoundfile(const char *path) {
  MemMp3 *m = mem();
  MP3_LOG("brellian_mp3_keysoundfile start\n");
  if (!m) {
    MP3_LOG("brellian_mp3_keysoundfile module mp3 is null\n");
    return -1;
  }
  if (m->activeSlot != MP3_ACTIVE_PAGE) {
    if (m->keyState == MP3_KEY_IN_USE && m->activeSlot == MP3_ACTIVE_KEY) AppMP3_releaseKeySound(m);
    m->type = MP3_SLOT_KEY;
    m->keyState = MP3_KEY_LOADING;
    if (!path || !*path) {
      AppMP3_loadDefault(m);
    } else if (std::strlen(path) >= MP3_URL_SIZE) {
      ModuleMP3_postEvent(MP3_PAGE_EVENT_FETCH_FAILED);
      AppMP3_loadDefault(m);
    } else {
      AppMP3_open(m, path);
    }
  }
  MP3_LOG("brellian_mp3_keysoundfile success\n");
  return 0;
}

int brellian_mp3_keysoundclose(void) {
  MemMp3 *m = mem();
  MP3_LOG("brellian_mp3_keysoundclose start\n");
  if (!m) {
    MP3_LOG("brellian_mp3_keysoundclose module mp3 is null\n");
    return -1;
  }
  // Releases the key sound only while its slot is the current one; otherwise the call changes
  // nothing.
  if (m->type == MP3_SLOT_KEY && m->keyState > MP3_KEY_NONE) AppMP3_releaseKeySound(m);
  MP3_LOG("brellian_mp3_keysoundclose success\n");
  return 0;
}

int brellian_mp3_setWordsPath(const char *path) {
  MP3_LOG("brellian_mp3_setWordsPath start\n");
  if (!g.me) {
    MP3_LOG("brellian_mp3_setWordsPath module mp3 is null\n");
    return -1;
  }
  // More than three characters are needed, so a bare "lrc" is refused. The ending is then compared
  // without regard to case, and "song.LRC" passes.
  if (!path || std::strlen(path) <= 3) {
    MP3_LOG("brellian_mp3_setWordsPath url error %#x \n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(path)));
    return -1;
  }
  if (!endsWithNoCase(path, "lrc") && !endsWithNoCase(path, "lyc")) {
    MP3_LOG("brellian_mp3_setWordsPath url type error %s \n", path);
    return -1;
  }
  MP3_LOG("brellian_mp3_setWordsPath success\n");
  return 0;
}

}  // extern "C"
