/* The numbered-member system classes of the page object "hardware": the top class (slot 2),
 * its information classes (manufacturer, IRD, irDA, SOC, DRAM, flash, CPU, PCB, CM, TV, NIC,
 * and the unreachable USB and NRC classes) and the STB class (slot 6) with the front panel,
 * the automatic power times and the indicator lights; the card readers; the page object
 * "software" with its information classes and "middleware"; the on-screen message classes;
 * the system object "misc".
 *
 * Every class follows one pattern: a definition function fills a zeroed class descriptor
 * (callbacks and member count), lists the members and binds the descriptor to its slot of the
 * class table; a member-object function gives an object reference over the member's instance
 * record; the get, put and invoke callbacks serve the members by their ids. The instance
 * records live in one static block for the whole run.
 *
 * Threads: everything runs on the thread that runs the page scripts. */
#ifndef TAVRIX3JS_H
#define TAVRIX3JS_H

#include "jsbridge_value.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the definition functions of the classes built here in the class table and the
 * "hardware" and "software" instance sources. Call before the common module initialises. 0. */
int Tavrix3JS_install(void);
/* Takes them out again. 0. */
int Tavrix3JS_uninstall(void);

/* The "hardware" instance: an object reference named "hardware" without an instance. 0. */
int jsclient_get_hardware_instance(JSBridgeValue *ctx, JSBridgeValue *out);

/* ---- Definition functions: (context, out value) -> 0; the out value gets kind 7 ---- */
int jsclient_define_hardware(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_manufacturer(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_IRD(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_STB(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_USB(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_irDA(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_SOC(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_DRAM(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_flash(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_CPU(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_PCB(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_CM(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_TV(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_NIC(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_NRC(JSBridgeValue *ctx, JSBridgeValue *out);

/* ---- Member-object functions: (context, instance record, out value) -> 0 ---- */
int jsclient_init_hardware_smartCard(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_hardware_ICCard(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_hardware_manufacturer(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_hardware_IRD(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_hardware_STB(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_hardware_irDA(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_hardware_SOC(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_hardware_DRAM(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_hardware_flash(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_hardware_CPU(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_hardware_PCB(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_hardware_CM(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_hardware_TV(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_hardware_NIC(JSBridgeValue *ctx, void *record, JSBridgeValue *out);

/* ---- Callbacks: get/invoke 1 when handled; put nonzero when the value was taken ---- */
int JShardwareObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSmanufacturerObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSIRDObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSUSBObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSirDAObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSirDAObject_fPutProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int one, JSBridgeValue *value);
int JSSOCObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSDRAMObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSflashObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSflashObject_fInvokeMethod(JSBridgeValue *ctx, JS3CallTarget *target, int member, int argumentCount,
                                JSBridgeValue *arguments, JSBridgeValue *result);
int JSCPUObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSPCBObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSCMObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSCMObject_fPutProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int one, JSBridgeValue *value);
int JSTVObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSNICObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSNRCObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSSTBObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSSTBObject_fPutProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int one, JSBridgeValue *value);
int JSSTBObject_fInvokeMethod(JSBridgeValue *ctx, JS3CallTarget *target, int member, int argumentCount,
                              JSBridgeValue *arguments, JSBridgeValue *result);

/* ---- The card readers: "smartCard" (slot 3), "ICCard" (slot 7), "jftPOS" (slot 17) ----
 * smartCard reads and drives the card through the "ca" table found by name (slot 2 the keyed
 * card getter, 15-19 the card operations): while "ca" is not registered those members and
 * every method give null. pairedMode lives in the setting "smartcard". No PIN is logged. */
int jsclient_define_hardware_smartCard(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_ICCard(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_hardware_jftPOS(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_init_hardware_jftPOS(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int JSsmartCardObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSsmartCardObject_fPutProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int one, JSBridgeValue *value);
int JSsmartCardObject_fInvokeMethod(JSBridgeValue *ctx, JS3CallTarget *target, int member, int argumentCount,
    JSBridgeValue *arguments, JSBridgeValue *result);
int JSICCardObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSICCardObject_fPutProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int one, JSBridgeValue *value);
int JSICCardObject_fInvokeMethod(JSBridgeValue *ctx, JS3CallTarget *target, int member, int argumentCount,
    JSBridgeValue *arguments, JSBridgeValue *result);
int JSjftPOSObject_fInvokeMethod(JSBridgeValue *ctx, JS3CallTarget *target, int member, int argumentCount,
    JSBridgeValue *arguments, JSBridgeValue *result);

/* ---- "software" (slot 32) and its classes: CA 21, OS 22, flashBlocks 23, driver 24,
 * loader 25, porting 27, IPT 30, middleware 31 ----
 * The "software" instance: an object reference named "software" without an instance. 0. */
int jsclient_get_software_instance(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_software(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_software_CA(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_software_OS(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_software_flashBlocks(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_software_driver(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_software_loader(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_software_porting(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_software_IPT(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_software_middleware(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_init_software_CA(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_software_OS(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_software_flashBlocks(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_software_driver(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_software_loader(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_software_porting(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_software_IPT(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int jsclient_init_software_middleware(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
/* ---- "upgrade" (slot 26): software.upgrade over the upgrade state record ---- */
int jsclient_define_software_upgrade(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_init_software_upgrade(JSBridgeValue *ctx, void *record, JSBridgeValue *out);
int JSSoftwareUpgradeObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero,
    JSBridgeValue *result);
int JSSoftwareUpgradeObject_fPutProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int one,
    JSBridgeValue *value);
int JSSoftwareUpgradeObject_fInvokeMethod(JSBridgeValue *ctx, JS3CallTarget *target, int member, int argumentCount,
    JSBridgeValue *arguments, JSBridgeValue *result);
int JSSoftwareUpgradeObject_fMark(JSBridgeValue *ctx, uintptr_t instance);
/* The timer callbacks: the delayed start (also the end of the 30-second acquisition window),
 * the reboot into an IP upgrade, the local-file start. */
int upgrade_notify_callback(uintptr_t user, int message, uintptr_t timerId, uintptr_t nowMs);
int upgrade_iploader_reboot_callback(uintptr_t user, int message, uintptr_t timerId, uintptr_t nowMs);
int upgrade_local_file_start_callback(uintptr_t user, int message, uintptr_t timerId, uintptr_t nowMs);
/* The acquisition callback of the private-data request (state, section or null, length or status). */
int upgrade_cdt_parse(void *state, const uint8_t *buffer, int length);
/* Decodes the 37-byte loader descriptor (tag 0x81) into the state: frequencies and symbol rate
 * as BCD, shifted. -1 for a null buffer, else 0 (a short or untagged buffer gives zero fields). */
int upgrade_cdt_desc_decode(void *state, const uint8_t *buffer, int length);
/* Posts a system event (0x8006, code, parameter) through "control" slot 1. 1. */
int software_upgrade_post_event(int eventClass, int code, int parameter);
/* The "loader" table, or null. */
void *software_get_loader_api(void);
int JSSoftwareObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSSoftwareObject_fInvokeMethod(JSBridgeValue *ctx, JS3CallTarget *target, int member, int argumentCount,
    JSBridgeValue *arguments, JSBridgeValue *result);
int JSSoftwareCAObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSSoftwareOSObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSSoftwareDriverObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSSoftwareLoaderObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSSoftwarePortingObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSSoftwareFlashBlocksObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSSoftwareIPTObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSSoftwareMiddlewareObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSSoftwareMiddlewareObject_fInvokeMethod(JSBridgeValue *ctx, JS3CallTarget *target, int member, int argumentCount,
    JSBridgeValue *arguments, JSBridgeValue *result);

/* ---- On-screen messages: "message" (slot 28) and "label" (slot 29) ----
 * An object carries its message's id (and a label its index) and finds the message again at
 * every access; once the message is gone every member reads undefined. */
int jsclient_init_message2(JSBridgeValue *ctx, int id, JSBridgeValue *out);
int jsclient_init_message_label(JSBridgeValue *ctx, int id, int index, JSBridgeValue *out);
int jsclient_define_message(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_message_label(JSBridgeValue *ctx, JSBridgeValue *out);
int JSMessageObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSMessageObject_fPutProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int one, JSBridgeValue *value);
int JSMessageObject_fInvokeMethod(JSBridgeValue *ctx, JS3CallTarget *target, int member, int argumentCount,
    JSBridgeValue *arguments, JSBridgeValue *result);
int JSLabelObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSLabelObject_fPutProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int one, JSBridgeValue *value);
int JSLabelObject_fInvokeMethod(JSBridgeValue *ctx, JS3CallTarget *target, int member, int argumentCount,
    JSBridgeValue *arguments, JSBridgeValue *result);

/* ---- The system object "misc" (slot 20; Tavrix.System shares it) ----
 * Its properties are settings, the time zone, the operator code and the display; its methods
 * reach the sound-effect, loader, input-method and frame-manager tables by name (a module not
 * registered skips its call), the settings store (page globals) and the message classes. */
#define TAVRIX3JS_MISC_MEMBERS 114
/* An object reference of class "misc" without an instance (the second serves Tavrix.System). 0. */
int jsclient_get_misc(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_get_system(JSBridgeValue *ctx, JSBridgeValue *out);
int jsclient_define_misc(JSBridgeValue *ctx, JSBridgeValue *out);
int JSMiscObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int zero, JSBridgeValue *result);
int JSMiscObject_fPutProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int one, JSBridgeValue *value);
int JSMiscObject_fInvokeMethod(JSBridgeValue *ctx, JS3CallTarget *target, int member, int argumentCount,
    JSBridgeValue *arguments, JSBridgeValue *result);
int JSMiscObject_fConstruct3(JSBridgeValue *ctx, int flag, JSBridgeValue *parent, uintptr_t *instance,
    JS3ClassDescriptor *descriptor, JSBridgeValue *result);
int JSMiscObject_fMark(JSBridgeValue *ctx, uintptr_t instance);

#ifdef __cplusplus
}
#endif

#endif
