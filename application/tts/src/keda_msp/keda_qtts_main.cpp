// The text-to-speech engine: the page's operations check the state and queue a command; the
// thread "keda-tts" runs every call of the speech layer and fills the sound's track; the
// notifications reach procMessage on the loop of the thread that created the engine.
#include <algorithm>
#include <cstring>
#include <string>

#include "keda_qtts_internal.h"
#include "mc_event.h"
#include "mc_mem.h"
#include "msp_api.h"
#include "sdk_module.h"
#include "speech_log.h"
#include "storage_file.h"

namespace {

// Speaks a page's text through the MSP speech layer and an SDK sound track. The page's operations
// check the state, queue a command and wake the thread, where doEvents drains the ring, logs in,
// begins a session, puts the text and fills the track. Notifications return through a second ring
// to procMessage, which rebuilds the engine after a finished playback and tells the page. State,
// text, sound, queues and waiting have separate locks; pcmLock is taken inside waveLock, and
// queueLock inside waitLock. An open must succeed before text can be set or played.
int next(const TtsEventQueue *queue, int at) { return (at + 1) % queue->capacity; }

}  // namespace

void KedaTTS_MSP_clearQueue(TtsEventQueue *queue) {
  std::memset(queue, 0, sizeof *queue);
  queue->capacity = kTtsQueueSlots;
}

// A pair that is already waiting is refused, so two plays queued before the thread gets to them
// count as one.
int KedaTTS_MSP_putEvent(KedaTtsEngine *e, TtsEventQueue *queue, int event, int param) {
  bool post = false;
  {
    TtsHold hold(&e->queueLock);
    TTS_LOG(7, "%s, KedaTTS_MSP_putEvent:event=%d,param=%d\n", TTS_MAIN_TAG, event, param);
    if (queue->capacity <= 0) queue->capacity = kTtsQueueSlots;
    for (int at = queue->head; at != queue->tail; at = next(queue, at)) {
      if (queue->event[at] == event && queue->param[at] == param) {
        TTS_LOG(7, "%s, KedaTTS_MSP_putEvent have had the event\n", TTS_MAIN_TAG);
        return -1;
      }
    }
    // One slot stays free to tell full from empty. With head 0 and tail 5 the next tail would be
    // 0, so the ring is full and the count is (5 - 0 + 6) % 6 = 5.
    if (next(queue, queue->tail) == queue->head) {
      const int count = (queue->tail - queue->head + queue->capacity) % queue->capacity;
      TTS_LOG(7, "%s, KedaTTS_MSP_putEvent que full :tail=%d,head=%d,num=%d\n", TTS_MAIN_TAG, queue->tail,
              queue->head, count);
      return -1;
    }
    // One message is enough for a whole batch, because procMessage drains the ring; this is
    // decided under the lock, before the entry goes in.
    post = queue == &e->notifyQueue && queue->head == queue->tail;
    queue->event[queue->tail] = event;
    queue->param[queue->tail] = param;
    queue->tail = next(queue, queue->tail);
  }
  // Posted after queueLock is released, since procMessage takes that lock to read the entry.
  if (post) McEvent_post(e->loopId, e->handlerId, kTtsNotifyMessage, 0, 0);
  return 0;
}

// Takes the oldest entry out. Either output pointer may be null when the caller does not need that
// half.
int KedaTTS_MSP_getEvent(KedaTtsEngine *e, TtsEventQueue *queue, int *event, int *param) {
  TtsHold hold(&e->queueLock);
  if (queue->capacity <= 0 || queue->head == queue->tail) return -1;
  if (event != nullptr) *event = queue->event[queue->head];
  if (param != nullptr) *param = queue->param[queue->head];
  queue->head = next(queue, queue->head);
  return 0;
}

int KedaTTS_MSP_setString(KedaTtsEngine *e, const char *text, int length) {
  if (text == nullptr || length <= 0) {
    TTS_LOG(7, "%s, KedaTTS_MSP_setString error buffer = 0x%x, strlen=%d\n", TTS_MAIN_TAG,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(text)), length);
    return -1;
  }
  int state;
  {
    // The state is copied and the lock released before textLock is taken, so the two are not held
    // together.
    TtsHold hold(&e->stateLock);
    state = e->state;
  }
  if (state != TTS_STATE_READY && state != TTS_STATE_STOP) {
    TTS_LOG(7, "%s, KedaTTS_MSP_setString error state = \"%s\"\n", TTS_MAIN_TAG, KedaTTS_MSP_stateName(state));
    return -1;
  }
  static int hexdumpCache = -1;
  if (sdk_debug_enabled("debug-tts-level", 7, &hexdumpCache))
    sdk_hexdump(TTS_MAIN_TAG ", KedaTTS_MSP_setString \n", text, std::min(length, 64));
  TtsHold hold(&e->textLock);
  // The extra byte is for the terminator. The buffer grows but does not shrink: after a text of 50
  // bytes, one of 10 reuses the same 51.
  if (e->textBuffer == nullptr || e->textCapacity < length + 1) {
    auto *buffer = static_cast<char *>(MC_MALLOC(static_cast<size_t>(length) + 1));
    if (buffer == nullptr) {
      if (e->textBuffer == nullptr)
        TTS_LOG(7, "%s, KedaTTS_MSP_setString error malloc memerry fail\n", TTS_MAIN_TAG);
      else
        TTS_LOG(7, "%s, KedaTTS_MSP_setString error realloc memerry fail\n", TTS_MAIN_TAG);
      return -1;
    }
    // Freed only once the new block exists, which is why a failed allocation leaves the old text
    // usable.
    MC_FREE(e->textBuffer);
    e->textBuffer = buffer;
    e->textCapacity = length + 1;
  }
  // Clearing the whole capacity terminates the text and removes the tail of a longer earlier one.
  std::memset(e->textBuffer, 0, static_cast<size_t>(e->textCapacity));
  std::memcpy(e->textBuffer, text, static_cast<size_t>(length));
  e->textLength = length;
  return 0;
}

// ---- The engine: operations on the page's thread, commands on "keda-tts" ----

namespace {

constexpr int kThreadPriority = 5;

// The wake is sent even if the entry was refused, since the ring then holds commands that the
// thread still has to take. Both the page's operations and the thread itself use this.
void putCommand(KedaTtsEngine *e, int command) {
  KedaTTS_MSP_putEvent(e, &e->commandQueue, command, 0);
  KedaTTS_MSP_wake(e);
}

bool isAlive(KedaTtsEngine *e) {
  TtsHold hold(&e->waitLock);
  return e->alive != 0;
}

bool commandsWaiting(KedaTtsEngine *e) {
  TtsHold hold(&e->queueLock);
  return e->commandQueue.head != e->commandQueue.tail;
}

// Lets uninit tell the two refusals of KedaTTS_MSP_putEvent apart: a quit that is already waiting,
// or a ring with no room.
bool quitWaiting(KedaTtsEngine *e) {
  TtsHold hold(&e->queueLock);
  for (int at = e->commandQueue.head; at != e->commandQueue.tail; at = next(&e->commandQueue, at))
    if (e->commandQueue.event[at] == TTS_CMD_QUIT) return true;
  return false;
}

// The constant -1 lets an operation log and fail in one statement; open and close log through it
// but return 0.
int wrongState(KedaTtsEngine *e, const char *operation) {
  TTS_LOG(7, "%s, media.TTS.%s call at a wrong state state now=%s\n", TTS_MAIN_TAG, operation,
          KedaTTS_MSP_stateName(KedaTTS_MSP_state(e)));
  return -1;
}

// ---- the thread's steps ----

void login(KedaTtsEngine *e) {
  const std::string configs = KedaTTS_MSP_loginString(e);
  TTS_LOG(7, "%s,init_configs=%s.\n", TTS_TASK_TAG, configs.c_str());
  int rc = QTTSInit(configs.c_str());
  if (rc != MSP_SUCCESS) {
    TTS_LOG(7, "%s,QTTSInit failed!error code=%d.\n", TTS_TASK_TAG, rc);
    KedaTTS_MSP_logOut(e);
    KedaTTS_MSP_postPageEvent(e, TTS_EVENT_SDK_ERROR);
    return;
  }
  e->stage = 1;
}

bool sessionBegin(KedaTtsEngine *e) {
  // doStop leaves the layer's session open, so the previous one is ended here, before the next
  // text.
  if (e->session != nullptr) {
    int rc = QTTSSessionEnd(e->session, "");
    if (rc != MSP_SUCCESS) {
      TTS_LOG(7, "%s,QTTSSessionEnd failed!Error code=%d.\n", TTS_TASK_TAG, rc);
      KedaTTS_MSP_logOut(e);
      KedaTTS_MSP_postPageEvent(e, TTS_EVENT_SDK_ERROR);
      return false;
    }
    e->session = nullptr;
    e->stage = 5;
  }
  // Built anew for each session, so they reflect the record as it stands at this play.
  const std::string params = KedaTTS_MSP_sessionParams(e);
  int err = -1;
  const char *session = QTTSSessionBegin(params.c_str(), &err);
  if (session == nullptr || err != MSP_SUCCESS) {
    TTS_LOG(7, "%s,QTTSSessionBegin failed, Error code %d.\n", TTS_TASK_TAG, err);
    KedaTTS_MSP_logOut(e);
    KedaTTS_MSP_postPageEvent(e, TTS_EVENT_SDK_ERROR);
    return false;
  }
  e->session = session;
  e->stage = 2;
  return true;
}

void textPut(KedaTtsEngine *e, const char *text, int length) {
  e->synth_status = 0;
  int rc = QTTSTextPut(e->session, text, static_cast<unsigned>(length), nullptr);
  if (rc != MSP_SUCCESS) {
    TTS_LOG(7, "%s,QTTSTextPut failed!Error code=%d\n", TTS_TASK_TAG, rc);
    KedaTTS_MSP_logOut(e);
    KedaTTS_MSP_postPageEvent(e, TTS_EVENT_SDK_ERROR);
    return;
  }
  e->stage = 3;
  KedaTTS_MSP_putEvent(e, &e->notifyQueue, TTS_NOTIFY_TEXT_TAKEN, 0);
  // The fill is queued, not run here, so that commands already waiting, such as a stop, are
  // handled before it.
  putCommand(e, TTS_CMD_FILL);
}

// Does nothing unless the track is running and paused, so both doPause and doPlay can call it
// without starting the track twice.
void restartPausedTrack(KedaTtsEngine *e) {
  TtsHold hold(&e->waveLock);
  if (e->running && e->paused) {
    McWaveTrack_start(e->track);
    e->paused = 0;
  }
}

void doPlay(KedaTtsEngine *e) {
  {
    TtsHold hold(&e->waveLock);
    e->playOver = 0;
  }
  char *text;
  int length, capacity;
  {
    // The text is moved out of the record so that textLock is free during the slow calls to the
    // layer, and the page can set a new text meanwhile.
    TtsHold hold(&e->textLock);
    text = e->textBuffer;
    length = e->textLength;
    capacity = e->textCapacity;
    e->textBuffer = nullptr;
    e->textLength = e->textCapacity = 0;
    // Tells enginePlay that a text exists although textBuffer is null for the moment.
    e->textInUse = 1;
  }
  if (text == nullptr || length <= 0) {
    TtsHold hold(&e->textLock);
    e->textInUse = 0;
    MC_FREE(text);
    TTS_LOG(7, "%s, _doEvents text buffer is empty.\n", TTS_TASK_TAG);
    return;
  }
  TTS_LOG(7, "%s, _doEvents run begin at time:%lld\n", TTS_TASK_TAG, static_cast<long long>(sdk_time_getMs()));
  // A play during a pause resumes the track; the text is not put again and the session goes on.
  if (KedaTTS_MSP_state(e) == TTS_STATE_PAUSE) {
    TTS_LOG(7, "%s, _doEvents curr state is PAUSE\n", TTS_TASK_TAG);
    restartPausedTrack(e);  // when the pause did not wait (a command was queued behind it)
  } else if (e->stage >= 1 && sessionBegin(e)) {
    textPut(e, text, length);
  }
  TTS_LOG(7, "%s, _doEvents run end at time:%lld\n", TTS_TASK_TAG, static_cast<long long>(sdk_time_getMs()));
  KedaTTS_MSP_putEvent(e, &e->notifyQueue, TTS_NOTIFY_PLAYING, 1);
  KedaTTS_MSP_setState(e, TTS_STATE_PLAY);
  TtsHold hold(&e->textLock);
  e->textInUse = 0;
  // Without a new text the old one returns to the record, so a later play can repeat it.
  if (e->textBuffer != nullptr) {
    MC_FREE(text);  // the page set a new text meanwhile
  } else {
    e->textBuffer = text;
    e->textLength = length;
    e->textCapacity = capacity;
  }
}

void doPause(KedaTtsEngine *e) {
  {
    TtsHold hold(&e->waveLock);
    // Usually false, as enginePause has already stopped the track; it catches a track that was
    // started in between.
    if (e->running && !e->paused) {
      McWaveTrack_stop(e->track);
      e->paused = 1;
    }
  }
  KedaTTS_MSP_putEvent(e, &e->notifyQueue, TTS_NOTIFY_PAUSED, 1);
  KedaTTS_MSP_setState(e, TTS_STATE_PAUSE);
  // A command queued behind the pause stays queued and runs next (a play restarts the track).
  if (commandsWaiting(e)) return;
  TTS_LOG(7, "%s, _doEvents wait for pause in.\n", TTS_TASK_TAG);
  // The thread sleeps here, inside doEvents, until another command comes or it is told to end;
  // that command stays in the ring for the loop to take.
  KedaTTS_MSP_waitForCommand(e);
  TTS_LOG(7, "%s, _doEvents wait for pause out.\n", TTS_TASK_TAG);
  // Runs whichever command ended the wait; after a stop, doStop then halts the track again.
  restartPausedTrack(e);
}

void doStop(KedaTtsEngine *e) {
  // Set before the track is emptied, so from here on the page may already set a new text.
  KedaTTS_MSP_setState(e, TTS_STATE_STOP);
  {
    TtsHold hold(&e->waveLock);
    if (e->running) {
      McWaveTrack_stop(e->track);
      McWaveTrack_seek(e->track, 0, 0);
      McWaveTrack_unlockNext(e->track);
      // A position of -1 means that no trigger is set; 0 is a real position, hence the test for >=
      // 0.
      if (e->stopTriggerPos >= 0) McWaveSound_removeTrigger(e->sound, static_cast<uint32_t>(e->stopTriggerPos));
      e->running = e->paused = 0;
      e->writePos = e->filled = 0;
      e->synth_status = 0;
      e->stopTriggerRequest = 0;
      e->stopTriggerPos = -1;
    }
    TtsHold pcm(&e->pcmLock);
    // Audio fetched but not yet written to the track is dropped, or the next text would begin with
    // the end of this one.
    e->pcmLength = 0;
  }
  KedaTTS_MSP_putEvent(e, &e->notifyQueue, TTS_NOTIFY_STOPPED, 1);
}

void doQuit(KedaTtsEngine *e) {
  bool over;
  {
    TtsHold hold(&e->waveLock);
    if (e->captureFile != 0 && e->captureFile != MC_FILE_INVALID) tavrix_storage_file_close(e->captureFile);
    e->captureFile = 0;
  }
  // Run without waveLock, which is released above and taken again below to close the sound.
  KedaTTS_MSP_logOut(e);
  {
    TtsHold hold(&e->waveLock);
    KedaTTS_MSP_closeSound(e);
    TtsHold pcm(&e->pcmLock);
    e->pcmLength = 0;
    // Remembered before it is cleared: a quit caused by a finished playback has to be reported,
    // while one from uninit normally is not.
    over = e->playOver != 0;
    e->playOver = 0;
  }
  KedaTTS_MSP_setState(e, TTS_STATE_UNREADY);
  {
    TtsHold hold(&e->waitLock);
    // Ends the loop in threadProc once doEvents returns.
    e->alive = 0;
  }
  // Queued last, because procMessage answers by joining this thread and rebuilding everything it
  // used.
  if (over) KedaTTS_MSP_putEvent(e, &e->notifyQueue, TTS_NOTIFY_PLAY_OVER, 0);
}

void doEvents(KedaTtsEngine *e) {
  bool playPending = true;
  int command = 0, param = 0;
  // Runs until the ring is empty, including commands that the steps add themselves, such as the
  // fill after a play.
  while (KedaTTS_MSP_getEvent(e, &e->commandQueue, &command, &param) == 0) {
    switch (command) {
      case TTS_CMD_LOGIN:
        login(e);
        break;
      case TTS_CMD_FILL: {
        TtsHold hold(&e->waveLock);
        KedaTTS_MSP_pushSoundData(e);
        break;
      }
      case TTS_CMD_PLAY:
        if (playPending) {
          playPending = false;
          doPlay(e);
        }
        break;
      case TTS_CMD_PAUSE:
        doPause(e);
        break;
      case TTS_CMD_STOP:
        doStop(e);
        break;
      case TTS_CMD_QUIT:
        doQuit(e);
        // Leaves at once, since the sound is closed; commands behind the quit stay unread until
        // uninit clears the ring.
        return;
      default:
        break;
    }
  }
}

void threadProc(void *arg) {
  auto *e = static_cast<KedaTtsEngine *>(arg);
  TTS_LOG(7, "%s,KedaTTS_MSP_proc start\n", TTS_TASK_TAG);
  {
    TtsHold hold(&e->waitLock);
    // init polls for this value before it reports the engine as ready.
    e->alive = 1;
  }
  while (isAlive(e)) {
    KedaTTS_MSP_waitForCommand(e);
    // The wait also returns when uninit has cleared alive, and then no further commands are run.
    if (!isAlive(e)) break;
    doEvents(e);
  }
  TTS_LOG(7, "%s,KedaTTS_MSP_proc end\n", TTS_TASK_TAG);
}

// ---- init and uninit ----

int uninit(KedaTtsEngine *e, bool keepText) {
  TTS_LOG(7, "%s,KedaTTS_MSP_uninit enter\n", TTS_MAIN_TAG);
  // Also copes with a half-built engine, because init calls it on failure and engineOpen calls it
  // before the first init: a missing thread or buffer is skipped or freed as null.
  if (e->thread != nullptr) {
    // A full queue without a quit in it: the thread ends after the commands it holds.
    if (isAlive(e) && KedaTTS_MSP_putEvent(e, &e->commandQueue, TTS_CMD_QUIT, 0) != 0 && !quitWaiting(e)) {
      TtsHold hold(&e->waitLock);
      e->alive = 0;
    }
    KedaTTS_MSP_wake(e);
    // Must not run on "keda-tts" itself, which would wait for its own end. No lock is held here,
    // so the thread can take what it needs to finish.
    McThread_join(e->thread, -1);
    McThread_destroy(e->thread);
    e->thread = nullptr;
    if (e->stage != 0 && e->stage != 6) KedaTTS_MSP_logOut(e);  // the thread ended without its quit
  }
  {
    TtsHold hold(&e->waveLock);
    if (e->captureFile != 0 && e->captureFile != MC_FILE_INVALID) tavrix_storage_file_close(e->captureFile);
    e->captureFile = 0;
    KedaTTS_MSP_closeSound(e);
    TtsHold pcm(&e->pcmLock);
    MC_FREE(e->pcmBuffer);
    e->pcmBuffer = nullptr;
    e->pcmLength = 0;
  }
  // After a finished playback the text is kept, so that the page can play it again without setting
  // it.
  if (!keepText) {
    TtsHold hold(&e->textLock);
    MC_FREE(e->textBuffer);
    e->textBuffer = nullptr;
    e->textLength = e->textCapacity = 0;
  }
  // Cleared without queueLock, which is possible because the thread has been joined above.
  KedaTTS_MSP_clearQueue(&e->commandQueue);
  KedaTTS_MSP_clearQueue(&e->notifyQueue);
  e->roleId = e->speed = e->volume = e->codepage = e->bgmusic = 0;
  e->textInUse = 0;
  e->playOver = 0;
  e->owner = nullptr;
  e->completion = nullptr;
  KedaTTS_MSP_freeRoles(e);
  e->synth_status = 0;
  e->stopTriggerRequest = 0;
  e->stage = 0;
  KedaTTS_MSP_setState(e, TTS_STATE_UNREADY);
  TTS_LOG(7, "%s,KedaTTS_MSP_uninit return TTS_SUCCESS\n", TTS_MAIN_TAG);
  return 0;
}

int init(KedaTtsEngine *e) {
  TTS_LOG(7, "%s,KedaTTS_MSP_init enter\n", TTS_MAIN_TAG);
  // Holds the log format of the first step that failed; the later steps are skipped, and one
  // uninit below undoes whatever was built.
  const char *failure = nullptr;
  {
    TtsHold hold(&e->waveLock);
    if (!KedaTTS_MSP_openSound(e)) failure = "%s, KedaTTS_MSP_init open sound device fail\n";
  }
  if (failure == nullptr) {
    TtsHold hold(&e->waveLock);
    TtsHold pcm(&e->pcmLock);
    e->pcmBuffer = static_cast<uint8_t *>(MC_CALLOC(1, kTtsPcmBufferSize));
    e->pcmLength = 0;
    if (e->pcmBuffer == nullptr) failure = "%s, me->pcmBuffer malloc memery fail\n";
  }
  if (failure == nullptr) {
    KedaTTS_MSP_setRoles(e);
    KedaTTS_MSP_clearQueue(&e->commandQueue);
    KedaTTS_MSP_clearQueue(&e->notifyQueue);
    {
      TtsHold hold(&e->waitLock);
      // Reset before the thread exists, so the wait below cannot mistake an older thread's value
      // for the new one's start.
      e->alive = 0;
    }
    e->thread = McThread_create("keda-tts", kThreadPriority, 0, threadProc, e);
    if (e->thread == nullptr) failure = "%s, KedaTTS_MSP_init task_create keda-tts fail\n";
  }
  if (failure != nullptr) {
    TTS_LOG(7, failure, TTS_MAIN_TAG);
    TTS_LOG(7, "%s, KedaTTS_MSP_init deal Error now\n", TTS_MAIN_TAG);
    uninit(e, false);
    return -1;
  }
  if (e->control == nullptr) e->control = static_cast<const SpeechControlTable *>(sdk_getModuleOps("control"));
  while (!isAlive(e)) McThread_sleep(20);
  KedaTTS_MSP_setState(e, TTS_STATE_READY);
  // KedaTTS_MSP_logOut keeps the pointer when ending a session fails; a new engine must not try to
  // end that one again.
  e->session = nullptr;
  // The login runs on the thread, so open returns before its outcome is known; a failure reaches
  // the page as an event.
  putCommand(e, TTS_CMD_LOGIN);
  return 0;
}

// ---- the notification handler on the creating thread's loop ----

int procMessage(uintptr_t user, int code, uintptr_t, uintptr_t) {
  // The result tells the loop whether the message was handled: 0 for codes of others, 1 for this
  // one.
  if (code != kTtsNotifyMessage) return 0;
  auto *e = reinterpret_cast<KedaTtsEngine *>(user);
  int event = 0, param = 0;
  while (KedaTTS_MSP_getEvent(e, &e->notifyQueue, &event, &param) == 0) {
    // The other notifications need no work here, but they have to be taken out so that the ring
    // empties and the next one posts a message again.
    if (event != TTS_NOTIFY_PLAY_OVER) continue;
    // A full teardown and start brings the engine from UNREADY back to READY, with the voices and
    // settings at their defaults.
    uninit(e, true);
    init(e);
    // Posted after init, so a page that answers with a new play does not meet the engine half
    // rebuilt.
    KedaTTS_MSP_postPageEvent(e, TTS_EVENT_PLAY_OVER);
    TTS_LOG(7, "%s,procMessage 5700\n", TTS_MAIN_TAG);
    // Both rings were cleared during the rebuild, so nothing older is left to read.
    break;
  }
  return 1;
}

// ---- the operations ----

void *engineCreate() {
  auto *e = static_cast<KedaTtsEngine *>(MC_CALLOC(1, sizeof(KedaTtsEngine)));
  if (e == nullptr) return nullptr;
  for (McMutex *m : {&e->stateLock, &e->textLock, &e->waveLock, &e->pcmLock, &e->queueLock, &e->waitLock}) McMutex_init(m);
  McCondv_init(&e->wake);
  KedaTTS_MSP_clearQueue(&e->commandQueue);
  KedaTTS_MSP_clearQueue(&e->notifyQueue);
  // The zero fill would read as a trigger at position 0, so "none" has to be set explicitly.
  e->stopTriggerPos = -1;
  // Fixes the loop on which notifications are handled: the one of the thread that calls create.
  e->loopId = McEventLoop_getCurrentId();
  McEventHandler handler{reinterpret_cast<uintptr_t>(e), procMessage};
  e->handlerId = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  return e;
}

// Closing an engine that is not open is logged and still returns 0; a null handle alone gives -1.
int engineClose(void *handle) {
  auto *e = static_cast<KedaTtsEngine *>(handle);
  if (e == nullptr) return -1;
  TTS_LOG(7, "%s,KedaTTS_MSP_close in\n", TTS_MAIN_TAG);
  if (KedaTTS_MSP_state(e) != TTS_STATE_UNREADY) {
    uninit(e, false);
    // Cleared by a close and not by uninit, so an address set before open survives the uninit that
    // open performs.
    std::memset(e->serverUrl, 0, sizeof e->serverUrl);
  } else {
    wrongState(e, "close");
  }
  TTS_LOG(7, "%s,KedaTTS_MSP_close out\n", TTS_MAIN_TAG);
  return 0;
}

void engineDestroy(void *handle) {
  auto *e = static_cast<KedaTtsEngine *>(handle);
  if (e == nullptr) return;
  engineClose(e);
  // Removed after the close and before the free, because the handler's argument is this record.
  if (e->handlerId != 0) McEventLoop_removeHandler(e->handlerId);
  // engineClose skips its teardown in UNREADY, so the voices and the text are released here as
  // well; after a full close both are already gone.
  KedaTTS_MSP_freeRoles(e);
  MC_FREE(e->textBuffer);
  for (McMutex *m : {&e->stateLock, &e->textLock, &e->waveLock, &e->pcmLock, &e->queueLock, &e->waitLock}) McMutex_destroy(m);
  McCondv_destroy(&e->wake);
  MC_FREE(e);
}

int engineOpen(void *handle, void *owner, void (*done)(void *owner, int kind)) {
  auto *e = static_cast<KedaTtsEngine *>(handle);
  if (e == nullptr) return -1;
  // A second open changes nothing and returns 0; the first owner and callback stay in force.
  if (KedaTTS_MSP_state(e) != TTS_STATE_UNREADY) {
    wrongState(e, "open");
    return 0;
  }
  // The thread may have quit by itself and left the state UNREADY; this joins it and frees its
  // leftovers before a new start.
  uninit(e, false);
  int rc = init(e);
  if (rc == 0) {
    // Set after init, because uninit clears both fields.
    e->owner = owner;
    e->completion = done;
  }
  return rc;
}

int enginePlay(void *handle) {
  auto *e = static_cast<KedaTtsEngine *>(handle);
  if (e == nullptr) return -1;
  TTS_LOG(7, "%s,KedaTTS_MSP_play in\n", TTS_MAIN_TAG);
  const int state = KedaTTS_MSP_state(e);
  int rc = 0;
  bool noText;
  {
    TtsHold hold(&e->textLock);
    // A text that doPlay is holding counts as present, although the record shows none while
    // textInUse is 1.
    noText = (e->textBuffer == nullptr || e->textLength == 0) && e->textInUse == 0;
  }
  // Play is accepted in READY, STOP and PAUSE, the last of which makes it a resume.
  if (state == TTS_STATE_UNREADY || state == TTS_STATE_PLAY) {
    rc = wrongState(e, "play");
  } else if (noText) {
    TTS_LOG(7, "%s, media.TTS.play no resouse to deal with, please call media.TTS.setText first\n", TTS_MAIN_TAG);
    rc = -1;
  } else {
    bool opened;
    {
      // doQuit and uninit close the same file under this lock, so replacing it here needs the lock
      // too.
      TtsHold hold(&e->waveLock);
      if (e->captureFile != 0 && e->captureFile != MC_FILE_INVALID) tavrix_storage_file_close(e->captureFile);
      e->captureFile = tavrix_storage_file_open("tts_in.pcm", "wb");
      opened = e->captureFile != 0 && e->captureFile != MC_FILE_INVALID;
      if (!opened) e->captureFile = 0;
    }
    if (!opened) {
      TTS_LOG(7, "%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
      TTS_LOG(7, "%s, open file error!\n\n", TTS_MAIN_TAG);
      sdk_debugBreak();
      rc = -1;
    } else {
      // The state changes on the thread, not here. A second play before that passes the check
      // above, and the ring refuses it while the first is waiting.
      putCommand(e, TTS_CMD_PLAY);
    }
  }
  TTS_LOG(7, "%s,KedaTTS_MSP_play out\n", TTS_MAIN_TAG);
  return rc;
}

int engineStop(void *handle) {
  auto *e = static_cast<KedaTtsEngine *>(handle);
  if (e == nullptr) return -1;
  TTS_LOG(7, "%s, KedaTTS_MSP_stop in\n", TTS_MAIN_TAG);
  const int state = KedaTTS_MSP_state(e);
  int rc = 0;
  // In PAUSE the command also ends the wait in which doPause holds the thread.
  if (state == TTS_STATE_PLAY || state == TTS_STATE_PAUSE)
    putCommand(e, TTS_CMD_STOP);
  else
    rc = wrongState(e, "stop");
  TTS_LOG(7, "%s,KedaTTS_MSP_stop out\n", TTS_MAIN_TAG);
  return rc;
}

int enginePause(void *handle) {
  auto *e = static_cast<KedaTtsEngine *>(handle);
  if (e == nullptr) return -1;
  TTS_LOG(7, "%s, KedaTTS_MSP_pause in\n", TTS_MAIN_TAG);
  int rc = 0;
  if (KedaTTS_MSP_state(e) == TTS_STATE_PLAY) {
    {
      TtsHold hold(&e->waveLock);
      // The track is stopped right here so that the sound halts without waiting for the thread;
      // doPause then finds paused already set.
      if (e->running && !e->paused) {
        McWaveTrack_stop(e->track);
        e->paused = 1;
      }
    }
    // Set before the command is queued, so a second pause is refused as a wrong state.
    KedaTTS_MSP_setState(e, TTS_STATE_PAUSE);
    putCommand(e, TTS_CMD_PAUSE);
  } else {
    rc = wrongState(e, "pause");
  }
  TTS_LOG(7, "%s, KedaTTS_MSP_pause out\n", TTS_MAIN_TAG);
  return rc;
}

int engineSetText(void *handle, const char *text, const char *codePage) {
  auto *e = static_cast<KedaTtsEngine *>(handle);
  if (e == nullptr || text == nullptr || text[0] == '\0') return -1;
  // The session carries the engine's code page (GBK): the page's is resolved, not kept.
  if (codePage != nullptr) getCodepageByName(codePage);
  return KedaTTS_MSP_setString(e, text, static_cast<int>(std::strlen(text)));
}

int engineGetValue(void *handle, const char *name, void *out, int size) {
  return KedaTTS_MSP_getValue(static_cast<KedaTtsEngine *>(handle), name, out, size);
}
int engineSetValue(void *handle, const char *name, const char *value) {
  return KedaTTS_MSP_setValue(static_cast<KedaTtsEngine *>(handle), name, value);
}
int engineRoleProperty(void *, void *role, const char *name, const char **out) {
  return KedaTTS_MSP_getRoleProperty(static_cast<const TtsRole *>(role), name, out);
}
void *engineRoleAt(void *, void *roles, int index) { return KedaTTS_MSP_getRoleAt(static_cast<TtsRole *>(roles), index); }

// Filled by position, so the order must follow the declaration of TtsEngineOps. enginePlay stands
// in two places because it also resumes a paused track.
const TtsEngineOps kEngineOps = {
    engineCreate, engineDestroy, engineGetValue, engineSetValue, engineOpen,        engineClose,  enginePlay,
    engineStop,   enginePause,   enginePlay,     engineSetText,  engineRoleProperty, engineRoleAt,
};

}  // namespace

int KedaTTS_MSP_state(KedaTtsEngine *e) {
  TtsHold hold(&e->stateLock);
  return e->state;
}

void KedaTTS_MSP_setState(KedaTtsEngine *e, int state) {
  TtsHold hold(&e->stateLock);
  e->state = state;
}

void KedaTTS_MSP_wake(KedaTtsEngine *e) {
  // A command is queued before this lock is taken, so a waiter has either seen it in its check or
  // is already asleep and gets the signal.
  TtsHold hold(&e->waitLock);
  McCondv_signal(&e->wake);
}

void KedaTTS_MSP_waitForCommand(KedaTtsEngine *e) {
  TtsHold hold(&e->waitLock);
  // Checked again after each wake, as a condition may wake without cause; alive is part of the
  // test so that uninit can end the thread with no command.
  while (e->alive && !commandsWaiting(e)) {
    e->waiting = 1;
    McCondv_wait(&e->wake, &e->waitLock, -1);
    e->waiting = 0;
  }
}

void KedaTTS_MSP_postPageEvent(KedaTtsEngine *e, int code) {
  const SpeechControlTable *control = e->control;
  if (control != nullptr && control->post != nullptr) control->post(SPEECH_EVENT_SYSTEM, static_cast<uintptr_t>(code), 0);
}

void KedaTTS_MSP_logOut(KedaTtsEngine *e) {
  if (e->session != nullptr) {
    int rc = QTTSSessionEnd(e->session, "");
    if (rc == MSP_SUCCESS) {
      // Cleared only when the layer has ended the session; otherwise the pointer stays set.
      e->session = nullptr;
      e->stage = 5;
    } else {
      TTS_LOG(7, "%s,QTTSSessionEnd failed!Error code=%d.\n", TTS_TASK_TAG, rc);
    }
  }
  int rc = QTTSFini();
  if (rc != MSP_SUCCESS) TTS_LOG(7, "%s,QTTSFini failed!Error code=%d.\n", TTS_TASK_TAG, rc);
  // Set whatever the two calls returned, so uninit does not log out a second time.
  e->stage = 6;
}

extern "C" const TtsEngineOps *kedaTTS_getOps(void) { return &kEngineOps; }
