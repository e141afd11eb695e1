// A user's volume (dvb_user.h): one global volume, the "volume" module's stored value, or a
// channel's own; and the "dvbcore" slots 72 to 75 through which the volume module and the page
// objects reach the user settings.
#include <cstdint>

#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "sdk_module.h"
#include "user_channel.h"
#include "volume.h"

namespace {

// Looked up anew on each call. The table may be null, so callers test it and the entry they need.
const VolumeInterface *volumeTable() { return static_cast<const VolumeInterface *>(sdk_getModuleOps("volume")); }

// The channel whose own volume applies, or null for the global volume.
UserChannel *volumeChannel(DvbUser *me, UserChannel *channel, int perChannel) {
  // With this flag set on the user, the global volume applies whatever channel is passed.
  if (!me || (me->state & DVBUSER_FLAG_SOUND_CONTROL)) return nullptr;
  // Without perChannel the given channel is used as it is, playing or not; a null channel then
  // means the global volume.
  if (!perChannel) return channel;
  // With perChannel a missing channel is replaced by the user's property 18, read here as a
  // channel pointer.
  if (!channel) {
    intptr_t current = 0;
    DvbUser_getProperty(me, 18, &current);
    channel = reinterpret_cast<UserChannel *>(current);
  }
  // In this mode a channel counts only while its playing status is nonzero; otherwise the global
  // volume is used.
  if (!channel || UserChannel_invokeCtrl(channel, CHANNEL_INVOKE_GET_PLAYING_STATUS, 0, 0) == 0) return nullptr;
  return channel;
}

// Properties whose answer is a 32-bit value: through the slot they go out as int32_t, the form
// the volume module and the page objects read; the others (texts, records) stay pointer-sized.
bool narrowAnswer(int id) {
  switch (id) {
    case 1: case 4: case 5: case 6: case 7: case 8: case 11: case 12: case 13: case 14: case 32: return true;
    default: return false;
  }
}

using U = uintptr_t;

// The slots share one signature of six pointer-sized arguments, so unused ones stay unnamed and
// the rest are cast back. Each slot holds the core lock during its call; the exported volume
// functions below do not take it themselves.
U slotSetProperty(U user, U id, U value, U, U, U) {
  dvbcore::CoreGuard lock;
  return static_cast<U>(DvbUser_setProperty(reinterpret_cast<DvbUser *>(user), static_cast<int>(id), static_cast<intptr_t>(value)));
}

U slotGetProperty(U user, U id, U out, U, U, U) {
  if (!out) return 0;
  dvbcore::CoreGuard lock;
  const int which = static_cast<int>(id);
  if (!narrowAnswer(which)) return static_cast<U>(DvbUser_getProperty(reinterpret_cast<DvbUser *>(user), which, reinterpret_cast<intptr_t *>(out)));
  // DvbUser_getProperty writes a full intptr_t, which on a 64-bit build would overrun the caller's
  // int32_t. The answer therefore lands here first and is then narrowed; if the property writes
  // nothing, the caller gets 0.
  intptr_t answer = 0;
  const int result = DvbUser_getProperty(reinterpret_cast<DvbUser *>(user), which, &answer);
  *reinterpret_cast<int32_t *>(out) = static_cast<int32_t>(answer);
  return static_cast<U>(result);
}

// The int result is widened through intptr_t, so a negative value keeps its sign in the returned
// word.
U slotGetVolume(U user, U channel, U perChannel, U, U, U) {
  dvbcore::CoreGuard lock;
  return static_cast<U>(static_cast<intptr_t>(
      DvbUser_getVolume(reinterpret_cast<DvbUser *>(user), reinterpret_cast<UserChannel *>(channel), static_cast<int>(perChannel))));
}

U slotSetVolume(U user, U channel, U perChannel, U volume, U, U) {
  dvbcore::CoreGuard lock;
  return static_cast<U>(static_cast<intptr_t>(DvbUser_setVolume(reinterpret_cast<DvbUser *>(user), reinterpret_cast<UserChannel *>(channel),
                                                                static_cast<int>(perChannel), static_cast<int>(volume))));
}

// These numbers are the contract with the callers of the "dvbcore" table; each must stay paired
// with its function in DvbUser_installSlots.
constexpr int kSlotSetProperty = 72, kSlotGetProperty = 73, kSlotGetVolume = 74, kSlotSetVolume = 75;

}  // namespace

// Gives 0 when the volume module or its getter is missing, which callers cannot tell from a stored
// volume of 0.
extern "C" int DvbUser_globalVolume(void) {
  const VolumeInterface *v = volumeTable();
  return v && v->volume_get_vol ? v->volume_get_vol(VOLUME_TYPE_STORAGE) : 0;
}

extern "C" void DvbUser_applyGlobalVolume(int volume) {
  const VolumeInterface *v = volumeTable();
  if (v && v->volume_set_vol) v->volume_set_vol(VOLUME_TYPE_STORAGE, volume);
}

// A null user means the current one. If there is none either, volumeChannel returns null and the
// global volume is the answer.
extern "C" int DvbUser_getVolume(DvbUser *user, UserChannel *channel, int perChannel) {
  DvbUser *me = user ? user : UserManager_getCurrentUser();
  if (UserChannel *c = volumeChannel(me, channel, perChannel)) {
    const int volume = UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_VOLUME, 0, 0);
    DVBC_LOG("[RAZEVA][DVBUSER]DvbUser_getVolume form pChannel volume = %d!!\n", volume);
    return volume;
  }
  const int volume = DvbUser_globalVolume();
  DVBC_LOG("[RAZEVA][DVBUSER]DvbUser_getVolume form storage volume = %d!!\n", volume);
  return volume;
}

// Chooses its target by the same rule as DvbUser_getVolume, so a set followed by a get with the
// same arguments reaches the same place as long as flag, channel and playing status do not change.
// Returns the volume passed in, not one read back.
extern "C" int DvbUser_setVolume(DvbUser *user, UserChannel *channel, int perChannel, int volume) {
  DvbUser *me = user ? user : UserManager_getCurrentUser();
  if (UserChannel *c = volumeChannel(me, channel, perChannel)) {
    DVBC_LOG("[RAZEVA][DVBUSER]DvbUser_setVolume to channel volume  = %d!!\n", volume);
    UserChannel_invokeCtrl(c, CHANNEL_INVOKE_SET_VOLUME, volume, 0);
    return volume;
  }
  DVBC_LOG("[RAZEVA][DVBUSER]DvbUser_setVolume to storage volume = %d!!\n", volume);
  DvbUser_applyGlobalVolume(volume);
  // Only the global branch raises a save flag here; the channel branch returns before this point.
  UserManager_setSaveFlag(8, 0);
  return volume;
}

// A nonzero install fills the four slots and zero clears them to null, so the same call serves for
// start and shutdown.
extern "C" void DvbUser_installSlots(int install) {
  dvbcore_setLateSlot(kSlotSetProperty, install ? slotSetProperty : nullptr);
  dvbcore_setLateSlot(kSlotGetProperty, install ? slotGetProperty : nullptr);
  dvbcore_setLateSlot(kSlotGetVolume, install ? slotGetVolume : nullptr);
  dvbcore_setLateSlot(kSlotSetVolume, install ? slotSetVolume : nullptr);
}
