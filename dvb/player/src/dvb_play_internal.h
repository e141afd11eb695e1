// The play manager's entries behind the DVB core's player seam, and what the play operations
// share inside the library.
#ifndef DVB_PLAY_INTERNAL_H
#define DVB_PLAY_INTERNAL_H

#include <cstdint>

#include "dvb_sdt_property.h"
#include "dvb_service_play.h"
#include "dvbc_neighbours.h"

void *dvbplay_create(void);
int dvbplay_destroy(void *record);
int dvbplay_getStatus(int kind, void *out);
int dvbplay_setStatus(int kind, uintptr_t value);
int dvbplay_stopAV(int force);
// The direct plays: 1 played (or already playing), 0 not found; playSelectAV 1 a listed service,
// 2 bare PIDs, 3 a service play of the given PIDs only, 0 failure.
int dvbplay_playAV(uint16_t serviceId, uint32_t frequency);
int dvbplay_playAVOnPatChange(uint16_t serviceId, uint32_t frequency);
int dvbplay_playSelectAV(const DvbPlaySelectParams *params);
// Another audio PID: kind <= 0 a user channel (not reached yet: 0), > 0 an SDT service, 2 the
// current play (a service, or the VOD stream of SI properties 626 to 630). 1 or 0.
int dvbplay_playSelectAudio(void *handle, int kind, uint16_t audioPid);
// A mosaic cell: flag 1 takes the audio, 2 the video PID of the component tag; no tune. 1 or 0.
int dvbplay_playMosaicAV(uint16_t originalNetworkId, uint16_t transportStreamId, uint16_t serviceId, uint16_t tag,
                         int flagAv);
// A VOD stream in the broadcast: tuned and played from an empty request. 1 or 0.
int dvbplay_playVOD(const DvbVodPlayParams *params);
// A request the caller filled, copied into the record's request and opened (kind 1) on the
// play window. 1, or 0 without a manager or window.
int dvbplay_openServicePlay(const DVBServicePlay *request);
// The channel open and its steps: open 0 without a handle or manager, 2 carried out at once,
// 3 held back; quickChannel 1 when a channel key is refused on the shown page, else 0; the
// event procedure runs the pending step on the module's ticks (kind 1: timer bookkeeping).
int dvbplay_open(void *handle, int isService, int orderIndex, int openFlag);
int dvbplay_quickChannel(int kind, int checkRule);
int dvbplay_procEvent(void *record, int kind, uintptr_t p1, uintptr_t p2);
// The channel pages: the bound or channel page opened unless it is shown (1 opened, 0 not); the
// pages the browser reports; a carousel service the DVB core reports as changed.
int dvbplay_openChannelUrl(DvbServicePlayManager *me, uint32_t frequency, uint16_t serviceId, const char *page);
int dvbplay_checkURL(const char *url);
int dvbplay_OCChanged(uintptr_t ids);
// Ensures the play window and has it made again when the AV manager reports it gone: 0 when
// there is no window.
int dvbplay_checkWindow(DvbServicePlayManager *me);

struct SDTService;
struct DeliverySystem;
// The DVB message module's service of `serviceId` on `frequency` (DVB/GET 5) and delivery of
// `frequency` (DVB/GET 11), null when it lists none or there is no module.
SDTService *dvbplay_moduleService(uint16_t serviceId, uint32_t frequency);
DeliverySystem *dvbplay_moduleDelivery(uint32_t frequency);

// What the play operations share: the AV manager's commands and kinds, the SI properties and
// the neighbours' codes they use, and the record's flag helpers.
namespace dvbplay {

inline constexpr const char *kTag = "[RAZEVA][DVBUSER]";
using U = uintptr_t;

inline constexpr U kCommandVideoEnable = 6;
inline constexpr U kCommandAudioEnable = 38;
inline constexpr U kCommandAudioLevel = 45;
inline constexpr U kCommandSourceCount = 137;
inline constexpr U kCommandWindowState = 139;
inline constexpr U kCommandFrameRate = 143;
inline constexpr U kCommand3dMode = 144;
inline constexpr U kDisplayGetFormat = 25;
inline constexpr U kDisplaySetFormat = 28;
inline constexpr U kKindService = 1;
inline constexpr U kKindPids = 2;
inline constexpr U kKindWindow = 3;
inline constexpr int kWindowType = 1;
inline constexpr int kDisplayWindow = 5;

inline constexpr int kSiNitManager = 501;
inline constexpr int kSiCurrentDelivery = 503;
inline constexpr int kSiSearchMode = 515;
inline constexpr int kSiPlayStatus = 613;

// The user channel list's command that unmarks the playing channels.
inline constexpr int kUserChannelList = 23;
inline constexpr int kUserForgetPlaying = 62;
inline constexpr int kUserChannelOfService = 49;
// The application manager's operation telling which service is current.
inline constexpr int kEngineCurrentService = 25;

inline bool has(const DvbServicePlayManager *me, uint32_t flag) { return (me->flags & flag) != 0; }
inline void set(DvbServicePlayManager *me, uint32_t flag) { me->flags |= flag; }
inline void clear(DvbServicePlayManager *me, uint32_t flag) { me->flags &= ~flag; }
// The AV manager's int answers through the forwarders' words.
inline int asInt(U value) { return static_cast<int>(static_cast<intptr_t>(value)); }
// Frequencies that differ by at most 4096 are the same.
bool sameFrequency(uint32_t a, uint32_t b);
// The stored volume a play sets, and its set on the device.
int playVolume();
void setPlayVolume(int value);
// The playing ids told to the application manager.
void reportPlaying(DvbServicePlayManager *me);
// The clock's milliseconds as the timing lines log them.
unsigned nowStamp();
// A user property (null user: the current one; `in` the value passed in), a channel's int
// property and a service's property: 0 (a zero value) when absent.
intptr_t userValue(void *user, int id, intptr_t in = 0);
int32_t channelValue(void *channel, int id);
template <typename T>
T serviceValue(void *service, int id) {
  T value{};
  if (service) SDTService_getProperty(static_cast<SDTService *>(service), id, &value);
  return value;
}
// Configuration item 2, 0 without a configuration.
int32_t theOperator();

// The current user's channel of a service (channel-list command 49), null while the user
// database is absent or lists no channel of it.
void *userChannelOf(const DvbServicePlayManager *me, void *service);
// The audio level of a play: the channel's stored level when the user database answers it,
// else the service's own.
int32_t playAudioLevel(void *channel, void *service);
// The audio mode of a play: with a channel, the user's common mode while it is in force, else
// the channel's stored mode; without a channel (or an answer), the service's own sound channel.
uint16_t playAudioMode(void *channel, void *service);

}  // namespace dvbplay

#endif
