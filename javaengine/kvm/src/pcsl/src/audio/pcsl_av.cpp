// The Java AV player's operations over the VOD player front end: slots 23-32 of the "vod"
// table, looked up again on every call so that no pointer outlives the VOD module.

#include "pcsl_av.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "sdk_module.h"
#include "sdk_print.h"

#define AV_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace {

constexpr int kOpenSlot = 23, kSetPropertySlot = 24, kGetPropertySlot = 25, kPlaySlot = 26, kPauseSlot = 27,
              kSeekSlot = 28, kCloseSlot = 29, kStopSlot = 32;
constexpr int kLocalAvSource = 10;
constexpr int kFrontEndVolume = 24;

using OpenFn = void *(*)(const char *, int, int, PcslAvCallback, void *);
using SetPropertyFn = int (*)(void *, int, uintptr_t);
using GetPropertyFn = int (*)(void *, int, void *);
using HandleFn = int (*)(void *);
using HandleIntFn = int (*)(void *, int);
using SeekFn = int (*)(void *, const char *, int);

// The slot's function, or null (with the "iface is NULL" line) when "vod" is not registered.
template <typename Fn>
Fn slot(int index, const char *operation) {
  void *table = nullptr;
  if (!sdk_queryModule("vod", &table) || !table) {
    AV_LOG("[j2me][JavaEngine][pcsl_av]%s : iface is NULL.\n", operation);
    return nullptr;
  }
  return reinterpret_cast<Fn>(static_cast<void **>(table)[index]);
}

// Logs the success or failure line of an operation by the sign of its result.
int logged(int result, const char *success, const char *failure) {
  AV_LOG("%s", result < 0 ? failure : success);
  return result;
}

// Java property -> front-end property code; -1 where there is none.
constexpr int kPropertyCodes[10] = {19, 21, 4, 1, 15, 10, 13, 12, 14, 11};

// Front-end event -> audio event code.
struct EventRow {
  int frontEnd;
  int audio;
};
constexpr EventRow kEvents[] = {
    {5202, PCSL_AUDIO_PREPARED},     // prepared
    {5203, PCSL_AUDIO_CONNECT_FAILED},
    {5205, PCSL_AUDIO_PLAY_STARTED},
    {5206, PCSL_AUDIO_PLAY_FAILED},
    {5210, PCSL_AUDIO_END_OF_MEDIA},  // end of programme
};

}  // namespace

extern "C" void *pcsl_av_open(const char *url, PcslAvCallback callback, void *user) {
  auto open = slot<OpenFn>(kOpenSlot, "pcsl_av_open");
  if (!open) return nullptr;
  const int64_t start = sdk_time_getMs();
  void *handle = open(url, 0, kLocalAvSource, callback, user);
  if (handle)
    AV_LOG("[j2me][JavaEngine][pcsl_av]pcsl_av_open success...m_player_open cost[%lld]\n",
           static_cast<long long>(sdk_time_getMs() - start));
  else
    AV_LOG("[j2me][JavaEngine][pcsl_av]pcsl_av_open failed...\n");
  return handle;
}

extern "C" int pcsl_av_play(void *handle) {
  auto play = slot<HandleIntFn>(kPlaySlot, "pcsl_av_play");
  if (!play) return -1;
  const int64_t start = sdk_time_getMs();
  const int result = play(handle, 1);
  if (result < 0)
    AV_LOG("[j2me][JavaEngine][pcsl_av]pcsl_av_play out failed...\n");
  else
    AV_LOG("[j2me][JavaEngine][pcsl_av]pcsl_av_play out success...m_player_play cost[%lld]\n",
           static_cast<long long>(sdk_time_getMs() - start));
  return result;
}

extern "C" int pcsl_av_seek(void *handle, const char *position, int speed) {
  auto seek = slot<SeekFn>(kSeekSlot, "pcsl_av_seek");
  if (!seek) return -1;
  return logged(seek(handle, position, speed), "[j2me][JavaEngine][pcsl_av]pcsl_av_seek out success...\n",
                "[j2me][JavaEngine][pcsl_av]pcsl_av_seek out failed...\n");
}

extern "C" int pcsl_av_pause(void *handle) {
  auto pause = slot<HandleFn>(kPauseSlot, "pcsl_av_pause");
  if (!pause) return -1;
  return logged(pause(handle), "[j2me][JavaEngine][pcsl_av]pcsl_av_pause success...\n",
                "[j2me][JavaEngine][pcsl_av]pcsl_av_pause failed...\n");
}

extern "C" int pcsl_av_stop(void *handle, int mode) {
  auto stop = slot<HandleIntFn>(kStopSlot, "pcsl_av_stop");
  if (!stop) return -1;
  return logged(stop(handle, mode), "[j2me][JavaEngine][pcsl_av]pcsl_av_stop out success...\n",
                "[j2me][JavaEngine][pcsl_av]pcsl_av_stop out failed...\n");
}

extern "C" int pcsl_av_close(void *handle) {
  auto close = slot<HandleFn>(kCloseSlot, "pcsl_av_close");
  if (!close) return -1;
  return logged(close(handle), "[j2me][JavaEngine][pcsl_av]pcsl_av_close out success...\n",
                "[j2me][JavaEngine][pcsl_av]pcsl_av_close out failed...\n");
}

extern "C" int pcsl_av_setProperty(void *handle, int property, int value) {
  if (property != PCSL_AV_SET_VOLUME) return -1;
  auto set = slot<SetPropertyFn>(kSetPropertySlot, "pcsl_av_setProperty");
  if (!set) return -1;
  const int result = set(handle, kFrontEndVolume, static_cast<uintptr_t>(static_cast<intptr_t>(value))) == 0 ? value : -1;
  AV_LOG("[j2me][JavaEngine][pcsl_av][pcsl_av_setProperty] PCSL_AV_SET_VOLUME  ret=[%d]", result);
  return result;
}

extern "C" int pcsl_av_getProperty(void *handle, int property, int32_t *result) {
  if (property < 0 || property >= static_cast<int>(std::size(kPropertyCodes)) || !result) return -1;
  auto get = slot<GetPropertyFn>(kGetPropertySlot, "pcsl_av_getProperty");
  if (!get) return -1;
  // Some answers are pointer-sized (the play status is the address of a text): the front end
  // writes into a cell wide enough for either, and the caller gets its first 32 bits.
  alignas(8) unsigned char cell[sizeof(uint64_t)] = {};
  std::memcpy(cell, result, sizeof(int32_t));
  const int status = get(handle, kPropertyCodes[property], cell);
  if (status == -1 && property == PCSL_AV_DURATION)
    AV_LOG("[j2me][JavaEngine][pcsl_av][pcsl_av_getProperty] PCSL_AV_DURATION  fail");
  if (status == -1 && property == PCSL_AV_PRESENTTIME)
    AV_LOG("[j2me][JavaEngine][pcsl_av][pcsl_av_getProperty] PCSL_AV_PRESENTTIME  fail");
  if (status != -1) std::memcpy(result, cell, sizeof(int32_t));
  return status;
}

extern "C" int avplayer_onPlayerEvent(void *user, int, int code, int) {
  for (const EventRow &row : kEvents)
    if (row.frontEnd == code)
      pcsl_audio_sendEvent(AV_EVENT_MSG, static_cast<int32_t>(reinterpret_cast<intptr_t>(user)), row.audio);
  return 0;
}
