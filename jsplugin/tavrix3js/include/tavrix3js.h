/* The numbered-member system classes of the page object "hardware": the top class (slot 2),
 * its information classes (manufacturer, IRD, irDA, SOC, DRAM, flash, CPU, PCB, CM, TV, NIC,
 * and the unreachable USB and NRC classes) and the STB class (slot 6) with the front panel,
 * the automatic power times and the indicator lights.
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
 * "hardware" instance source. Call before the common module initialises. 0. */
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

#ifdef __cplusplus
}
#endif

#endif
