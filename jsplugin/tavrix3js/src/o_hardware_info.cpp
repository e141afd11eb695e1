// The information classes of "hardware": manufacturer, IRD, irDA, SOC, DRAM, flash, CPU,
// PCB, CM (the cable modem), TV and NIC, and the USB and NRC classes, which are defined but
// which no page reaches. Values are read from the platform on every access; only the irDA
// mouse state lives in its record.
#include "tavrix3js.h"
#include "tavrix3js_internal.h"

#include "configure.h"
#include "netdev.h"
#include "storage_manager.h"

#include <cstring>

namespace {

using namespace tavrix3js;

// Serves the reads of the information classes, along with two property writes and one method. A
// getter selects by member id, fetches the value from a named system text, a numbered item, the
// network device, the porting layer or a settings store, and puts it in the result as text or
// number. A missing target or zero instance is refused first; 1 means handled, and 0 leaves the
// result untouched. Except in irDA, the instance is only tested and its record is not read.
constexpr int kOperatorNumericSizes = 15;
constexpr int kCableModem = 4;  // the network device type of the cable modem

// A named text member.
int text(JSBridgeValue *result, const char *key) {
  // An empty system text is passed on too and still counts as a handled read.
  setText(result, systemText(key));
  return 1;
}

// An item that falls back to a fixed text when the platform gives none.
int itemOr(JSBridgeValue *result, int n, size_t size, const char *fallback) {
  const std::string value = item(n, size);
  // Only an empty text brings in the fallback; a text such as "0" is passed on as it is.
  setText(result, value.empty() ? fallback : value);
  return 1;
}

// A cable-modem value: what the device operation left in an integer that starts at -1.
int cableModem(JSBridgeValue *result, int op) {
  // The page gets -1 when the operation writes nothing. The operation must be one that fills a
  // 32-bit integer; operation 18, which fills a text buffer for member 91, does not fit here.
  int32_t value = -1;
  netdev_network_ioctl(kCableModem, op, &value);
  setNumber(result, value);
  return 1;
}

}  // namespace

// The definition and member-object functions of a class whose callbacks are named after it.
#define T3JS_CLASS(Class, Get, Put, Invoke)                                                                  \
  int jsclient_define_hardware_##Class(JSBridgeValue *ctx, JSBridgeValue *out) {                          \
    static JS3ClassDescriptor descriptor;                                                                    \
    return defineClass(ctx, #Class, descriptor, {Get, Put, Invoke, constructRecord<4>, markRecord}, out); \
  }                                                                                                          \
  int jsclient_init_hardware_##Class(JSBridgeValue *ctx, void *record, JSBridgeValue *out) {              \
    return memberObject(ctx, #Class, record, out);                                                           \
  }

extern "C" {

// Each use makes a define and init pair, and the first argument serves as both function suffix and
// class name: CM gives jsclient_define_hardware_CM and passes "CM" to defineClass and
// memberObject, so the two names cannot drift apart. A null argument means the class has no such
// callback.
T3JS_CLASS(manufacturer, JSmanufacturerObject_fGetProperty, nullptr, nullptr)
T3JS_CLASS(IRD, JSIRDObject_fGetProperty, nullptr, nullptr)
T3JS_CLASS(irDA, JSirDAObject_fGetProperty, JSirDAObject_fPutProperty, nullptr)
T3JS_CLASS(SOC, JSSOCObject_fGetProperty, nullptr, nullptr)
T3JS_CLASS(DRAM, JSDRAMObject_fGetProperty, nullptr, nullptr)
T3JS_CLASS(flash, JSflashObject_fGetProperty, nullptr, JSflashObject_fInvokeMethod)
T3JS_CLASS(CPU, JSCPUObject_fGetProperty, nullptr, nullptr)
T3JS_CLASS(PCB, JSPCBObject_fGetProperty, nullptr, nullptr)
T3JS_CLASS(CM, JSCMObject_fGetProperty, JSCMObject_fPutProperty, nullptr)
T3JS_CLASS(TV, JSTVObject_fGetProperty, nullptr, nullptr)
T3JS_CLASS(NIC, JSNICObject_fGetProperty, nullptr, nullptr)

int jsclient_define_hardware_USB(JSBridgeValue *ctx, JSBridgeValue *out) {
  // The macro would also produce a member-object function; USB has only this definition, so it is
  // written out.
  static JS3ClassDescriptor descriptor;
  return defineClass(ctx, "USB", descriptor, {JSUSBObject_fGetProperty, nullptr, nullptr, constructRecord<4>, markRecord},
                     out);
}

// "NRC" has no slot: its registration binds nothing.
int jsclient_define_hardware_NRC(JSBridgeValue *ctx, JSBridgeValue *out) {
  // The class has no row in the definer table, so installing does not register this function.
  static JS3ClassDescriptor descriptor;
  return defineClass(ctx, "NRC", descriptor, {JSNRCObject_fGetProperty, nullptr, nullptr, constructRecord<4>, markRecord},
                     out);
}

int JSmanufacturerObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  return member == 59 ? itemOr(result, 43, 128, "Manufacturer Id") : 0;
}

int JSIRDObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  // The three members share one item, so they have the same source and the same fallback text.
  return member >= 62 && member <= 64 ? itemOr(result, 44, 128, "IRD Variant") : 0;
}

int JSUSBObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance || member != 51) return 0;
  T3JS_LOG(7, "[APP][JS_API]Call hardware.USB \n");
  setText(result, "usb_null");
  return 1;
}

int JSirDAObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  switch (member) {
    case 21: return text(result, "TAVRIX_SYSTEM_IRDA_FREQ");
    case 22: return text(result, "TAVRIX_SYSTEM_IRDA_STANDARD");
    case 23: return text(result, "TAVRIX_SYSTEM_IRDA_TYPE");
    case 24: {
      int32_t state;
      // The instance is a bare address, so the state is copied as bytes, which asks nothing of the
      // record's type or alignment. The record must hold at least 4 bytes.
      std::memcpy(&state, reinterpret_cast<const void *>(target->instance), sizeof state);
      setNumber(result, state);
      return 1;
    }
    case 25: return text(result, "TAVRIX_SYSTEM_IRDA_PROVIDER");
    default: return 0;
  }
}

// The static member table gives mouseState no setter: no page reaches this.
int JSirDAObject_fPutProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *value) {
  // A value that is not an integer is refused with 0 and the old state stays.
  if (!target || !target->instance || member != 24 || !value || !isInteger(*value)) return 0;
  const auto state = static_cast<int32_t>(value->number);
  // Writes the same four bytes that case 24 of the getter reads, so a later read through the same
  // instance gives this number.
  std::memcpy(reinterpret_cast<void *>(target->instance), &state, sizeof state);
  T3JS_LOG(7, "[APP][JS_API]put hardware.irDA.mouseState :%d\n", state);
  return 1;
}

int JSSOCObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  switch (member) {
    case 28: return text(result, "TAVRIX_SYSTEM_SOC_TYPE");
    case 29: return text(result, "TAVRIX_SYSTEM_SOC_PROVIDER");
    // PCB member 45 uses the same key, so both members report the same text.
    case 30: return text(result, "TAVRIX_SYSTEM_DESIGN_HOUSE");
    default: return 0;
  }
}

int JSDRAMObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  switch (member) {
    case 33:
      // The type the page receives depends on the operator: a number for code 15, the system text
      // unchanged for the others.
      if (operatorCode() == kOperatorNumericSizes) {
        setNumber(result, hexNumber(item(15, 128)));
        return 1;
      }
      return text(result, "TAVRIX_SYSTEM_RAM_SIZE");
    case 34: return text(result, "TAVRIX_SYSTEM_RAM_PROVIDER");
    case 35: {
      // The buffer is zeroed and one byte longer than the size passed on, so the text stays
      // terminated even when all 256 bytes are filled.
      char buffer[257] = {};
      // Non-zero selects the platform's text, even an empty one; only 0 leads on to the system
      // text.
      if (tavrix_porting_system_get_info(104, buffer, 256) != 0) {
        setText(result, buffer);
        return 1;
      }
      std::string frequency = systemText("TAVRIX_SYSTEM_RAM_OPERATEFREQ");
      // Multiplies by 1000 by adding digits to the text: "800" becomes "800000". An empty text is
      // left alone, or the page would read "000".
      if (!frequency.empty()) frequency += "000";
      setText(result, frequency);
      return 1;
    }
    default: return 0;
  }
}

int JSflashObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  switch (member) {
    case 38: return text(result, "TAVRIX_SYSTEM_FLASH_FREQ");
    case 39:
      if (operatorCode() == kOperatorNumericSizes) {
        // The item comes first and the system text replaces it when empty, unlike DRAM member 33,
        // which has no second source for this operator. Both texts go through hexNumber, so they
        // must be in the same form.
        const std::string size = item(14, 128);
        setNumber(result, hexNumber(size.empty() ? systemText("TAVRIX_SYSTEM_FLASH_SIZE") : size));
        return 1;
      }
      return text(result, "TAVRIX_SYSTEM_FLASH_SIZE");
    case 40: return text(result, "TAVRIX_SYSTEM_FLASH_TYPE");
    case 41: return text(result, "TAVRIX_SYSTEM_FLASH_PROVIDER");
    default: return 0;
  }
}

int JSflashObject_fInvokeMethod(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *,
                                JSBridgeValue *result) {
  if (!target || !target->instance || member != 43) return 0;
  T3JS_LOG(7, "[APP][JS_API][JSHARDWARE] Call HARDWARE_FLASH_METHOD_getInfo failed!\n");
  // The arguments are not looked at; the page gets the number 0 rather than undefined.
  setNumber(result, 0);
  return 1;
}

int JSCPUObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  // Each case passes on one named text, so frequencies and sizes reach the page as text, not as
  // numbers.
  switch (member) {
    case 77: return text(result, "TAVRIX_SYSTEM_CPU_PROVIDER");
    case 78: return text(result, "TAVRIX_SYSTEM_CPU_BASICFREQ");
    case 79: return text(result, "TAVRIX_SYSTEM_CPU_CACHE_SIZE");
    case 80: return text(result, "TAVRIX_SYSTEM_CPU_INSTRUCTION_CACHE_SIZE");
    case 83: return text(result, "TAVRIX_SYSTEM_CPU_ENDIAN_TYPE");
    case 84: return text(result, "TAVRIX_SYSTEM_CPU_INSTRUCTION_ENDIAN_TYPE");
    case 85: return text(result, "TAVRIX_SYSTEM_CPU_INSTRUCTION_LENGTH");
    case 87: return text(result, "TAVRIX_SYSTEM_CPU_BITS");
    case 88: return text(result, "TAVRIX_SYSTEM_CPU_CACHE_OPERATEFREQ");
    default: return 0;  // dataCache, instructionCache and instruction: undefined
  }
}

int JSPCBObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  switch (member) {
    case 45: return text(result, "TAVRIX_SYSTEM_DESIGN_HOUSE");
    // There is no fallback here: an empty item gives an empty text and still counts as handled.
    case 46: return setText(result, item(25, 128)), 1;
    case 47:
    case 48: return setText(result, item(12, 32)), 1;
    default: return 0;
  }
}

int JSCMObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  switch (member) {
    case 91: {
      // Zeroed, so the page gets an empty text if the operation writes nothing.
      char address[129] = {};
      netdev_network_ioctl(kCableModem, 18, address);
      setText(result, address);
      return 1;
    }
    case 92: return cableModem(result, 5);
    case 93: return cableModem(result, 23);
    // Reads through operation 24; the put callback writes the same member through operation 25.
    case 94: return cableModem(result, 24);
    case 95: return cableModem(result, 28);
    case 96: return cableModem(result, 27);
    case 97: {
      // Comes from the settings store, not the modem, so it need not match member 94. It starts at
      // 0, not at the -1 of cableModem.
      int32_t frequency = 0;
      StorageManager_getValue2("lastDownlinkFreq", &frequency);
      setNumber(result, frequency);
      return 1;
    }
    case 99: return cableModem(result, 35);
    case 100: return cableModem(result, 36);
    case 101: return cableModem(result, 37);
    case 115: {
      int32_t snr = 0;
      tavrix_porting_cable_modem_ioctl(0, 14, &snr);
      // A negative value marks an error and is reported as 0, so -1 and a true 0 look the same to
      // the page; only the log tells them apart.
      if (snr < 0) {
        T3JS_LOG(7, "[APP][JS_API]TAVRIX_NETWORK_GET_UPLINK_SNR error!");
        snr = 0;
      }
      setNumber(result, snr);
      return 1;
    }
    default: return 0;
  }
}

// downlinkFrequency: a number goes to the modem; anything else is logged. Both count as handled.
int JSCMObject_fPutProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *value) {
  if (!target || !target->instance || member != 94) return 0;
  if (!value || !isInteger(*value)) {
    T3JS_LOG(7, "assert failed! ");
    T3JS_LOG(7, "[APP][JS_API]ERROR!!node->type != JS_TYPE_INTEGER\n");
    return 1;
  }
  // The operation takes the address of a 32-bit integer, so the script's number is narrowed into a
  // local first. The 1 returned afterwards says the write was handled, not that the modem accepted
  // it.
  int32_t frequency = static_cast<int32_t>(value->number);
  netdev_network_ioctl(kCableModem, 25, &frequency);
  return 1;
}

int JSTVObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  switch (member) {
    case 67: return setText(result, item(1000, 63)), 1;
    case 68: {
      // The configuration call fills a pointer-sized integer, read here as the address of a text.
      // If it stays 0, the prefix becomes empty, since a std::string must not be built from a null
      // pointer.
      intptr_t configured = 0;
      Configure_getValue(Configure_getApi(), 55, &configured);
      const char *prefix = reinterpret_cast<const char *>(configured);
      // The parts are joined without a separator: a prefix "AB" and an item "12" give "AB12".
      setText(result, std::string(prefix ? prefix : "") + item(13, 31));
      return 1;
    }
    default: return 0;
  }
}

int JSNICObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  // All five answers are texts, USB support included, so a script should compare them: a text "0"
  // counts as true in JavaScript.
  switch (member) {
    case 103: return text(result, "TAVRIX_SYSTEM_ETHERNET");
    case 104: return text(result, "TAVRIX_SYSTEM_MODEM");
    case 105: return text(result, "TAVRIX_SYSTEM_TUNER");
    case 106: return text(result, "TAVRIX_SYSTEM_SUPPORT_USB");
    case 107: return text(result, "TAVRIX_SYSTEM_COMM_MODULE");
    default: return 0;
  }
}

// Reports success without a value for each of its members.
int JSNRCObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *) {
  // The conditional applies to the whole chain of tests, so an id outside 1 to 6 gives 0 just as a
  // missing target does.
  return target && target->instance && member >= 1 && member <= 6 ? 1 : 0;
}

}  // extern "C"
