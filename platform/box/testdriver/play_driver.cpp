// A library the box tests preload into the box: a stand-in for the DVB play manager, which the
// box does not have yet. When loaded it fills the late "dvbcore" slots 18 (playSelectAV) and 20
// (stopAV): a play request opens its video, audio and PCR PIDs on the AV manager's main window
// through the "avmgr" table, as MPEG-2 video and MPEG-1 layer II sound (what the tests' ffmpeg
// streams carry); a stop closes them, keeping the last picture when asked. The slots live in
// the process, so they serve the middleware again after a restart. Each call is written to the
// box's log through sdk_printf:
//   "[PLAYDRIVER] play video 0x100 audio 0x101 pcr 0x100 on window 1 -> 0"
//   "[PLAYDRIVER] stop window 1 -> 0"
// Nothing of the box is linked in: the table, the slots and the log are found by name.
#include "avmgr.h"
#include "loop_trigger.h"

#include <cstdint>
#include <thread>

namespace {

using boxdriver::entry;
using boxdriver::say;

using Late = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
using SetLate = int (*)(int slot, Late fn);
using GetOps = void *(*)(const char *name);

constexpr int kSlotPlaySelectAv = 18, kSlotStopAv = 20;
constexpr uint16_t kMpeg2Video = 2, kMpegAudio = 1;

// The request slot 18 gets: eight 32-bit fields, of which the PIDs' low 16 bits count.
struct PlaySelect {
  uint32_t frequency;
  uint32_t serviceId;
  uint32_t audioPid;
  uint32_t videoPid;
  uint32_t audioEcmPid;
  uint32_t videoEcmPid;
  uint32_t emmPid;
  uint32_t pcrPid;
};

const AvmgrInterface *avmgr() {
  static GetOps get = entry<GetOps>("sdk_getModuleOps");
  return get ? static_cast<const AvmgrInterface *>(get("avmgr")) : nullptr;
}

int mainWindow(const AvmgrInterface *av) {
  if (!av || !av->getHandle || !av->getSample) return 0;
  const int sample = av->getSample(av->getHandle(), AVM_TYPE_MAIN);
  return sample > 0 ? sample : 0;
}

uintptr_t playSelectAv(uintptr_t request, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  const auto *play = reinterpret_cast<const PlaySelect *>(request);
  const AvmgrInterface *av = avmgr();
  const int sample = mainWindow(av);
  if (!play || !sample || !av->open) {
    say("[PLAYDRIVER] play without a request or the AV manager's main window");
    return static_cast<uintptr_t>(-1);
  }
  AvmAvRecord record{};
  record.videoPid = static_cast<uint16_t>(play->videoPid);
  record.audioPid = static_cast<uint16_t>(play->audioPid);
  record.pcrPid = static_cast<uint16_t>(play->pcrPid);
  record.videoType = kMpeg2Video;
  record.audioType = kMpegAudio;
  record.hasVideo = record.videoPid != 0;
  record.hasAudio = record.audioPid != 0;
  const int result = av->open(sample, AVM_SERVICEPLAY_AV, &record);
  say("[PLAYDRIVER] play video 0x%x audio 0x%x pcr 0x%x on window %d -> %d", record.videoPid, record.audioPid,
      record.pcrPid, sample, result);
  return static_cast<uintptr_t>(static_cast<intptr_t>(result));
}

uintptr_t stopAv(uintptr_t lastFrame, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  const AvmgrInterface *av = avmgr();
  const int sample = mainWindow(av);
  if (!sample || !av->close || !av->ioctl) return static_cast<uintptr_t>(-1);
  av->ioctl(sample, AVM_IOCTL_VIDEO_SET_LAST_FRAME, lastFrame ? 1 : 0);
  const int result = av->close(sample, AVM_SERVICEPLAY_AV, 1, 1, 1);
  say("[PLAYDRIVER] stop window %d -> %d", sample, result);
  return static_cast<uintptr_t>(static_cast<intptr_t>(result));
}

// The DVB core's table may be made after this library's constructor: the slots are filled from
// a thread as soon as the box takes them.
__attribute__((constructor)) void fillSlots() {
  auto set = entry<SetLate>("dvbcore_setLateSlot");
  if (!set) return;
  std::thread([set] {
    for (int tries = 0; tries < 3000 && set(kSlotPlaySelectAv, playSelectAv) != 1; ++tries) usleep(10000);
    set(kSlotStopAv, stopAv);
  }).detach();
}

}  // namespace
