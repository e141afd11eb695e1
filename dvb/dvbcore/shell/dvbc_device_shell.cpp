// The shell's half of the DVB device: the DSM-CC stop command posted onto the shell loop and
// the relay of tuner events to the shell loop (sent while a search runs, posted otherwise),
// which the shell hands the device at its start (dvbc_device_host.h).
#include "dvbc_device.h"

#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "mc_event.h"
#include "mc_transport.h"

extern "C" int dvbcore_postCommand(uintptr_t value) {
  int32_t loop[2] = {};
  if (dvbcore_getShellLoop(loop)) McEvent_post(loop[0], loop[1], DVBSI_MSG_DSMCC_STOP, value, 0);
  return 1;
}

extern "C" int dvbcore_relayTunerEvent(int event, uintptr_t /*p1*/, uintptr_t p2) {
  int code;
  switch (event) {
    case MC_TSPT_MSG_TUNER_LOCK_SUCCESS: code = DVBSI_MSG_TUNER_LOCKED; break;
    case MC_TSPT_MSG_TUNER_LOCK_FAILED: code = DVBSI_MSG_TUNER_LOST; break;
    case MC_TSPT_MSG_TUNER_SIGNAL_REGAINED: code = DVBSI_MSG_TUNER_5550; break;
    case MC_TSPT_MSG_TUNER_SIGNAL_LOST: code = DVBSI_MSG_TUNER_5551; break;
    default: return 0;
  }
  int32_t loop[2] = {};
  if (!dvbcore_getShellLoop(loop) || !loop[0]) return 0;
  void *searching = nullptr;  // the search manager's handle (pointer-sized)
  DvbSiManager *si = dvbsi_siManager();
  if (!si || DvbSiManager_getProperty(si, 579, &searching) != 0) searching = nullptr;
  if (searching) {
    McEvent_send(loop[0], loop[1], code, 0, p2, nullptr);
    McEvent_send(loop[0], loop[1], DVBSI_MSG_TIMER, 0, 0, nullptr);
  } else {
    McEvent_post(loop[0], loop[1], code, 0, p2);
    McEvent_post(loop[0], loop[1], DVBSI_MSG_TIMER, 0, 0);
  }
  return 1;
}
