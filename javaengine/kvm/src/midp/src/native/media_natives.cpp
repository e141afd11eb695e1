// The media natives of the class library: the AV player over the playback layer (the VOD
// player front end), its event wait, the PCM player over the sound output, and the tone
// generators, which produce no sound.
//
// A Java player holds its peer as an int. Peers are numbers naming records kept here, not
// addresses (a 64-bit address does not fit the int, nor the 32-bit peer of the AV events):
// an unknown or stale number finds no record.

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "cldc_resource.h"
#include "local_player_accesses.h"
#include "midp_media.h"
#include "midp_natives.h"
#include "midp_properties.h"
#include "pcsl_av.h"
#include "pcsl_thread.h"
#include "pcsl_wav.h"

namespace {

using namespace midpnatives;

// Records named by positive numbers; 0 names none.
template <typename T> class PeerTable {
 public:
  int32_t add(std::unique_ptr<T> record) {
    std::lock_guard<std::mutex> lock(mutex_);
    do {
      next_ = next_ >= 0x7fffffff ? 1 : next_ + 1;
    } while (records_.count(next_) != 0);
    records_[next_] = std::move(record);
    return next_;
  }
  T *find(int32_t peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(peer);
    return it == records_.end() ? nullptr : it->second.get();
  }
  std::unique_ptr<T> take(int32_t peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(peer);
    if (it == records_.end()) return nullptr;
    std::unique_ptr<T> record = std::move(it->second);
    records_.erase(it);
    return record;
  }
  int size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(records_.size());
  }

 private:
  std::mutex mutex_;
  std::map<int32_t, std::unique_ptr<T>> records_;
  int32_t next_ = 0;
};

// ---- AV players ---------------------------------------------------------------------

// A peer is listed with the native resource manager while it is open, so that the end of the
// run closes what the program left open (a clip would otherwise play on after the MIDlet).
struct AvPlayerPeer {
  CldcResource resource;         // first: the manager hands this address back
  int32_t number = 0;
  void *player = nullptr;        // the playback layer's handle
  std::vector<uint8_t> stream;   // the stream copy (opened from bytes), else empty
};

PeerTable<AvPlayerPeer> gAvPeers;

// Closes a peer taken out of the table; `listed`: it is still with the resource manager.
int closeAvPeer(std::unique_ptr<AvPlayerPeer> peer, bool listed) {
  if (listed) cldc_resourceManager_unregister(&peer->resource);
  const int result = pcsl_av_close(peer->player);
  if (!peer->stream.empty()) local_mmaddr_unregister(peer->stream.data());
  return result;
}

void releaseAvPeer(CldcResource *resource) {
  const int32_t number = reinterpret_cast<AvPlayerPeer *>(resource)->number;
  if (std::unique_ptr<AvPlayerPeer> peer = gAvPeers.take(number)) closeAvPeer(std::move(peer), false);
}
const CldcResourceOps kAvPeerOps{&releaseAvPeer};

long long nowMs() { return static_cast<long long>(sdk_time_getMs()); }

void *playerOf(KvmCall *call) {
  AvPlayerPeer *peer = gAvPeers.find(kvm_argInt(call, 1));
  return peer ? peer->player : nullptr;
}

// A Java string's characters cut to their low bytes (SDK memory), or null.
McBuffer<char> narrowed(KvmCall *call, KvmHandle string) {
  const int length = kvm_stringLength(call, string);
  if (length < 0) return nullptr;
  std::vector<uint16_t> units(static_cast<size_t>(length) + 1);
  if (kvm_getStringRegion(call, string, 0, length, units.data()) != 0) return nullptr;
  return McBuffer<char>(midp_narrowChars(units.data(), length));
}

void avOpenByStream(KvmCall *call) {
  KvmHandle bytes = kvm_argObject(call, 1);
  const int32_t length = kvm_argInt(call, 2);
  const int size = kvm_arrayLength(call, bytes);
  if (size < 0) {
    kvm_raise(call, kNullPointer, nullptr);
    kvm_returnInt(call, 0);
    return;
  }
  if (length <= 0 || length > size) {  // nothing to open, or more than the array holds
    kvm_returnInt(call, 0);
    return;
  }
  std::vector<uint8_t> copy(static_cast<size_t>(length));
  kvm_getByteRegion(call, bytes, 0, length, copy.data());
  kvm_returnInt(call, avplayer_open(copy.data(), length));
}

void avOpenByUrl(KvmCall *call) {
  McBuffer<char> url = narrowed(call, kvm_argObject(call, 1));
  kvm_returnInt(call, url ? avplayer_open(url.get(), 0) : 0);
}

void avStart(KvmCall *call) {
  KVM_LOG("[j2me][Java_com_sun_mmedia_AVPlayer][nStart] in\n");
  const long long start = nowMs();
  void *player = playerOf(call);
  const int result = player ? pcsl_av_play(player) : -1;
  KVM_LOG("[j2me][Java_com_sun_mmedia_AVPlayer][nStart] out. cost[%lld]\n", nowMs() - start);
  kvm_returnInt(call, result);
}

void avStop(KvmCall *call) {
  void *player = playerOf(call);
  kvm_returnInt(call, player ? pcsl_av_pause(player) : -1);
}

void avClose(KvmCall *call) { kvm_returnInt(call, avplayer_close(kvm_argInt(call, 1))); }

void avSeek(KvmCall *call) {
  void *player = playerOf(call);
  McBuffer<char> position = narrowed(call, kvm_argObject(call, 2));
  if (player && position) pcsl_av_seek(player, position.get(), 1);
  kvm_returnInt(call, 0);
}

void avGetProperty(KvmCall *call) {
  int32_t result = 0;
  void *player = playerOf(call);
  if (player) pcsl_av_getProperty(player, kvm_argInt(call, 2), &result);
  kvm_returnLong(call, static_cast<int64_t>(result));
}

void avSetProperty(KvmCall *call) {
  void *player = playerOf(call);
  kvm_returnInt(call, player ? pcsl_av_setProperty(player, kvm_argInt(call, 2), kvm_argInt(call, 3)) : -1);
}

void avFinalize(KvmCall *call) {
  if (!finalizesOwnRun(call, "a player")) return;
  KvmHandle self = kvm_this(call);
  const int32_t peer = kvm_getIntField(call, self, "peer");
  if (peer == 0) return;
  avplayer_close(peer);
  kvm_setIntField(call, self, "peer", 0);
}

// ---- AV events ----------------------------------------------------------------------

struct AvEventResource {
  CldcResource base;
};

int avevent_onRelease() {
  pcsl_audio_sendEvent(AV_EVENT_MSG, 0, PCSL_AUDIO_SHUTDOWN);
  return 1;
}

void releaseResource(CldcResource *) { avevent_onRelease(); }
const CldcResourceOps kAvEventOps{&releaseResource};

std::mutex gResourceMutex;
std::unique_ptr<AvEventResource> gAvEventResource;

void dropResource() {
  std::unique_ptr<AvEventResource> old;
  {
    std::lock_guard<std::mutex> lock(gResourceMutex);
    old = std::move(gAvEventResource);
  }
  if (old) cldc_resourceManager_unregister(&old->base);
}

void eventInit(KvmCall *call) {
  // The resource manager released the previous manager's resource (an earlier run ended):
  // what that run left in the queue, its shutdown event above all, is not this run's.
  bool earlierRun = false;
  {
    std::lock_guard<std::mutex> lock(gResourceMutex);
    earlierRun = gAvEventResource && cldc_resourceManager_slotOf(&gAvEventResource->base) < 0;
  }
  dropResource();
  auto resource = std::make_unique<AvEventResource>();
  resource->base.ops = &kAvEventOps;
  pcsl_audio_initalize();
  if (earlierRun) {
    int32_t peer = 0, code = 0;
    while (pcsl_audio_getEventWithin(&peer, &code, 0)) {
    }
  }
  cldc_resourceManager_register(&resource->base);
  {
    std::lock_guard<std::mutex> lock(gResourceMutex);
    gAvEventResource = std::move(resource);
  }
  kvm_returnInt(call, 0);
}

void eventFinalize(KvmCall *call) {
  if (!finalizesOwnRun(call, "the media events")) return;
  // A waiting getEvent is handed the shutdown event and has left before the queue goes.
  pcsl_audio_finalize();
  dropResource();
}

// Asynchronous: runs on a "cldc_async_thread_N" worker, waiting with the kit lock released.
void eventGetEvent(KvmCall *call) {
  KvmHandle array = kvm_argObject(call, 1);
  KVM_LOG("[kvm][AVEventManager][Key ] getEvent0 in time=%lld, instance=%d, aiocb->instance=%d\n", nowMs(),
          static_cast<int>(reinterpret_cast<uintptr_t>(kvm_this(call)) & 0x7fffffff),
          static_cast<int>(reinterpret_cast<uintptr_t>(array) & 0x7fffffff));
  const int size = kvm_arrayLength(call, array);
  if (size < 0) {
    kvm_raise(call, kNullPointer, nullptr);
    kvm_returnInt(call, 0);
    return;
  }
  if (size < 2) {
    kvm_raise(call, kArrayIndex, nullptr);
    kvm_returnInt(call, 0);
    return;
  }
  int32_t event[2] = {0, 0};
  kvm_allowCollection(call);
  const int got = pcsl_audio_getEvent(&event[0], &event[1]);
  kvm_forbidCollection(call);
  if (got) {
    jintArray ints = static_cast<jintArray>(array);
    kvm_jniEnv(call)->SetIntArrayRegion(ints, 0, 2, reinterpret_cast<const jint *>(event));
    KVM_LOG("[kvm][AVEventManager][Key ] peer=[%ld],p1=[%d]\n", static_cast<long>(event[0]), event[1]);
  }
  kvm_returnInt(call, got ? 1 : 0);
}

// ---- PCM players --------------------------------------------------------------------

constexpr int kSlots = 6;
constexpr int kSlotSize = 4096;  // the class library writes at most this much per call

struct WavPlayerPeer {
  CldcResource resource;  // first, as for the AV peers
  int32_t number = 0;
  WavOutput *output = nullptr;
  std::unique_ptr<uint8_t[]> block;  // the six slots' buffers
  int next = 0;
  int32_t sampleRate = 0;  // answered by code 9
  struct Slot {
    std::atomic<bool> busy{false};
    uint8_t *buffer = nullptr;
    int length = 0;
  } slots[kSlots];
  int32_t volume = 0;
};

PeerTable<WavPlayerPeer> gWavPeers;

// A slot's buffer came back from the output: the slot is free again.
void slotDone(void *user, const void *buffer) {
  auto *peer = static_cast<WavPlayerPeer *>(user);
  for (auto &slot : peer->slots)
    if (slot.buffer == buffer) slot.busy = false;
}

void closeWavPeer(int32_t number, bool listed = true) {
  std::unique_ptr<WavPlayerPeer> peer = gWavPeers.take(number);
  if (!peer) return;
  if (listed) cldc_resourceManager_unregister(&peer->resource);
  pcsl_wav_close(peer->output);  // returns the queued slots before it goes
}

void releaseWavPeer(CldcResource *resource) {
  closeWavPeer(reinterpret_cast<WavPlayerPeer *>(resource)->number, false);
}
const CldcResourceOps kWavPeerOps{&releaseWavPeer};

void wavOpen(KvmCall *call) {
  const PcslWavFormat format{kvm_argInt(call, 1), kvm_argInt(call, 2), kvm_argInt(call, 3), 0,
                             kvm_argInt(call, 2) == 16 ? 1 : 0};
  if (pcsl_wav_startThread() != 0) {
    kvm_returnInt(call, 0);
    return;
  }
  auto peer = std::make_unique<WavPlayerPeer>();
  peer->block.reset(new (std::nothrow) uint8_t[kSlots * kSlotSize]);
  if (!peer->block) {
    kvm_returnInt(call, 0);
    return;
  }
  for (int i = 0; i < kSlots; ++i) peer->slots[i].buffer = peer->block.get() + i * kSlotSize;
  peer->sampleRate = format.samplesPerSec;
  peer->output = pcsl_wav_open(&format, &slotDone, peer.get());
  if (!peer->output) {
    kvm_returnInt(call, 0);
    return;
  }
  WavPlayerPeer *record = peer.get();
  record->resource.ops = &kWavPeerOps;
  record->number = gWavPeers.add(std::move(peer));
  cldc_resourceManager_register(&record->resource);
  kvm_returnInt(call, record->number);
}

void wavWrite(KvmCall *call) {
  WavPlayerPeer *peer = gWavPeers.find(kvm_argInt(call, 1));
  KvmHandle bytes = kvm_argObject(call, 2);
  const int32_t offset = kvm_argInt(call, 3), length = kvm_argInt(call, 4);
  if (peer == nullptr) {
    kvm_returnInt(call, -1);
    return;
  }
  WavPlayerPeer::Slot &slot = peer->slots[peer->next];
  if (slot.busy) {
    kvm_returnInt(call, 0);
    return;
  }
  const int size = kvm_arrayLength(call, bytes);
  if (length < 0 || length > kSlotSize || size < 0 || rangeBad(offset, length, size)) {
    kvm_returnInt(call, -1);  // nothing written
    return;
  }
  kvm_getByteRegion(call, bytes, offset, length, slot.buffer);
  slot.length = length;
  slot.busy = true;
  peer->next = (peer->next + 1) % kSlots;
  pcsl_wav_write(peer->output, slot.buffer, length);
  kvm_returnInt(call, length);
}

void wavCommon(KvmCall *call) {
  const int32_t number = kvm_argInt(call, 1), code = kvm_argInt(call, 2), argument = kvm_argInt(call, 3);
  WavPlayerPeer *peer = gWavPeers.find(number);
  if (peer == nullptr) {
    kvm_returnInt(call, -1);
    return;
  }
  int result = 1;
  switch (code) {
    case 1:
    case 2:
    case 4:
    case 6:
      result = pcsl_wav_control(peer->output, code, argument);
      break;
    case 3:
      result = 0;
      break;
    case 5:
      closeWavPeer(number);
      break;
    case 7:
      peer->volume = pcsl_wav_control(peer->output, PCSL_WAV_VOLUME, argument);
      result = peer->volume;
      break;
    case 8:
      result = peer->volume;
      break;
    case 9:
      result = peer->sampleRate;
      break;
    default:
      break;
  }
  kvm_returnInt(call, result);
}

void wavFinalize(KvmCall *call) {
  if (!finalizesOwnRun(call, "a sound")) return;
  KvmHandle self = kvm_this(call);
  const int32_t peer = kvm_getIntField(call, self, "peer");
  if (peer == 0) return;
  closeWavPeer(peer);
  kvm_setIntField(call, self, "peer", 0);
}

// ---- Tones: none are produced -------------------------------------------------------

void noTone(KvmCall *call) { kvm_returnInt(call, 0); }
void noToneSequence(KvmCall *) {}

#define AV "com/sun/mmedia/AVPlayer"
#define EVM "com/sun/mmedia/AVEventManager"
#define WAV "com/sun/mmedia/WavPlayer"
#define TONE "com/sun/mmedia/TonePlayer"
#define D KVM_NATIVE_DIRECT

const KvmNativeRow kMediaRows[] = {
    KVM_NATIVE_ROW(AV, "nOpenByStream", "([BI)I", D, avOpenByStream, jint(jobject, jint)),
    KVM_NATIVE_ROW(AV, "nOpenByUrl", "(Ljava/lang/String;)I", D, avOpenByUrl, jint(jobject)),
    KVM_NATIVE_ROW(AV, "nStart", "(I)I", D, avStart, jint(jint)),
    KVM_NATIVE_ROW(AV, "nStop", "(I)I", D, avStop, jint(jint)),
    KVM_NATIVE_ROW(AV, "nClose", "(I)I", D, avClose, jint(jint)),
    KVM_NATIVE_ROW(AV, "nSeek", "(ILjava/lang/String;)I", D, avSeek, jint(jint, jobject)),
    KVM_NATIVE_ROW(AV, "nGetProperty", "(II)J", D, avGetProperty, jlong(jint, jint)),
    KVM_NATIVE_ROW(AV, "nSetProperty", "(III)I", D, avSetProperty, jint(jint, jint, jint)),
    KVM_NATIVE_ROW(AV, "finalize", "()V", D, avFinalize, void()),
    KVM_NATIVE_ROW(EVM, "init", "()I", D, eventInit, jint()),
    KVM_NATIVE_ROW(EVM, "finalize", "()V", D, eventFinalize, void()),
    KVM_NATIVE_ROW(EVM, "getEvent", "([I)I", KVM_NATIVE_ASYNC, eventGetEvent, jint(jobject)),
    KVM_NATIVE_ROW(WAV, "nOpen", "(III)I", D, wavOpen, jint(jint, jint, jint)),
    KVM_NATIVE_ROW(WAV, "nWrite", "(I[BII)I", D, wavWrite, jint(jint, jobject, jint, jint)),
    KVM_NATIVE_ROW(WAV, "nCommon", "(III)I", D, wavCommon, jint(jint, jint, jint)),
    KVM_NATIVE_ROW(WAV, "finalize", "()V", D, wavFinalize, void()),
    KVM_NATIVE_ROW(TONE, "toneInit", "(I)I", D, noTone, jint(jint)),
    KVM_NATIVE_ROW(TONE, "toneSetSeq", "(I[I)V", D, noToneSequence, void(jint, jobject)),
    KVM_NATIVE_ROW(TONE, "toneCommon", "(III)I", D, noTone, jint(jint, jint, jint)),
    KVM_NATIVE_ROW("javax/microedition/media/Manager", "nPlayTone", "(III)I", D, noTone, jint(jint, jint, jint)),
};

}  // namespace

extern "C" int32_t avplayer_open(const void *source, int32_t length) {
  auto peer = std::make_unique<AvPlayerPeer>();
  const char *url = static_cast<const char *>(source);
  char memoryUrl[64] = {};
  if (length != 0) {
    // The local player opens exactly the registered copy through the URL it writes.
    const auto *bytes = static_cast<const uint8_t *>(source);
    peer->stream.assign(bytes, bytes + length);
    if (local_mmaddr_register(peer->stream.data(), static_cast<uint32_t>(length), memoryUrl, sizeof memoryUrl) != 0)
      return 0;
    url = memoryUrl;
  }
  // The peer's number is the events' peer value; it is known before the open so that the
  // first event already carries it.
  AvPlayerPeer *record = peer.get();
  record->resource.ops = &kAvPeerOps;
  const int32_t number = gAvPeers.add(std::move(peer));
  record->number = number;
  record->player = pcsl_av_open(url, &avplayer_onPlayerEvent, reinterpret_cast<void *>(static_cast<intptr_t>(number)));
  if (record->player != nullptr) {
    cldc_resourceManager_register(&record->resource);
    return number;
  }
  std::unique_ptr<AvPlayerPeer> failed = gAvPeers.take(number);
  if (!failed->stream.empty()) local_mmaddr_unregister(failed->stream.data());
  return 0;
}

extern "C" int avplayer_close(int32_t number) {
  std::unique_ptr<AvPlayerPeer> peer = gAvPeers.take(number);
  return peer ? closeAvPeer(std::move(peer), true) : 1;
}

extern "C" int avplayer_liveCount(void) { return gAvPeers.size(); }
extern "C" int wavplayer_liveCount(void) { return gWavPeers.size(); }

extern "C" int midp_addMediaNatives(void) {
  return kvm_addNatives(kMediaRows, static_cast<int>(sizeof kMediaRows / sizeof kMediaRows[0]));
}
