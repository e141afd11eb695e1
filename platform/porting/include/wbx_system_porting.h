/* The simulator's system porting calls: system information and settings, standby and reboot,
 * the front panel, named platform properties, starting another application, the device
 * layer's open and close, the smart card, the cable modem and the upgrade service. */
#ifndef WBX_SYSTEM_PORTING_H
#define WBX_SYSTEM_PORTING_H

#include "tavrix_porting.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Items of system_get_info / system_set_info. */
#define WBX_SYSTEM_STBID 12
#define WBX_SYSTEM_MAC 13
#define WBX_SYSTEM_TIMEZONE 34
#define WBX_SYSTEM_EXIT 209
#define WBX_SYSTEM_VOLUME 210
#define WBX_SYSTEM_MUTE 211
/* value: a void (*)(void) run on the middleware thread at process end (WbxSystem_setProcessEndHook). */
#define WBX_SYSTEM_PROCESS_END 212

/* Fills the entries of these calls (and the NVRAM calls) in the porting forwarder table. */
void WbxSystemPorting_install(void);

int WinPorting_system_get_info(int item, char *buffer, int length);
int WinPorting_system_set_info(int item, const void *value, int length);
int WinPorting_system_standby(int delay);
int WinPorting_system_reboot(int delay);
int WinPorting_system_start_app(const char *application);
int WinPorting_front_panel_ioctl(int op, void *argument);
int WinPorting_property_init(void);
int WinPorting_property_exit(void);
int WinPorting_property_get(const char *key, char *buffer, int length);
int WinPorting_property_set(const char *key, const char *value, int length);
int WinPorting_device_open(void);
void WinPorting_device_close(void);
int WinPorting_device_set_notify(TavrixDeviceCallback callback, uintptr_t user);
int WinPorting_smartcard_set_notify(TavrixSmartcardCallback callback, uintptr_t context);
int WinPorting_smartcard_open(int slot);
int WinPorting_smartcard_close(int slot);
int WinPorting_smartcard_reset(int slot, uint8_t *atr);
int WinPorting_smartcard_transfer(int slot, const uint8_t *command, int commandLength, uint8_t *reply,
                                  int *replyLength, uint16_t *statusWord);
int WinPorting_cm_get_property(int propertyClass, int property, void *out);
int WinPorting_upgrade_check(const void *data, int length);
int WinPorting_upgrade_start(const void *data, int length);

/* Items 210 (volume) and 211 (mute) keep the last value set for the process (a decimal text of
 * at most `length` bytes: 0, or -1 for anything else); before the first set a get answers -1.
 * This forgets both, as a new process would (for tests). */
void WbxSystemPorting_forgetSound(void);
/* Forgets the items set through tavrix_porting_system_set_info that the simulator only keeps. */
void WbxSystemPorting_forgetSetItems(void);
/* The software version the boot step found committed: item 22 answers it when it is not empty
 * (and no middleware set item 22), else windevice.ini "system.info.22". nullptr or "" clears. */
void WbxSystemPorting_setBootVersion(const char *version);

/* What the simulator's front panel shows and keeps (front_panel_ioctl): the last text of
 * control 1 and clock text of control 2 (cut to WBX_FRONT_PANEL_TEXT_SIZE - 1 bytes), the last
 * light set on each indicator 0..WBX_FRONT_PANEL_INDICATORS - 1 (control 3; another indicator
 * is refused with -1) with the count of lights set, and the last power-on (7) and power-off (8)
 * delays with whether one was given. Control 6 answers windevice.ini
 * "system.frontpanel.module" (default "WBX-FP1"). Every change writes one line
 * "[PLATFORM][porting][front_panel] ..." to the box log. */
#define WBX_FRONT_PANEL_TEXT_SIZE 256
#define WBX_FRONT_PANEL_INDICATORS 64
typedef struct WbxFrontPanelState {
  char text[WBX_FRONT_PANEL_TEXT_SIZE];
  char clock[WBX_FRONT_PANEL_TEXT_SIZE];
  FrontPanelLight lights[WBX_FRONT_PANEL_INDICATORS];
  int lightsSet;
  int32_t powerOnDelay;
  int32_t powerOffDelay;
  int powerOnSet;
  int powerOffSet;
} WbxFrontPanelState;
void WbxFrontPanel_state(WbxFrontPanelState *out);
/* Back to a blank panel (for tests). */
void WbxFrontPanel_reset(void);

/* The device callback handed over by device_set_notify (null when none). */
TavrixDeviceCallback WbxSystemPorting_deviceNotify(uintptr_t *user);

#ifdef __cplusplus
}
#endif

#endif
