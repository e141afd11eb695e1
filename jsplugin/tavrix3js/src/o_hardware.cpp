// The top class "hardware" (slot 2): the box's version and the member objects over their
// records of the instance block, and the installation of every class built in this module
// with the "hardware" and "software" instances.
#include "tavrix3js.h"
#include "tavrix3js_internal.h"

#include "sysobjects.h"

namespace {

using namespace tavrix3js;

// Answers page reads of the top object with a version text or a child object, and fills or empties
// the class-table slots this module owns. Work happens in two stages: installing only hands over
// definer addresses and the two instance sources, and a class descriptor is filled later, when its
// definer is called. A property read then wraps a record of the one block returned by
// hardwareBlock(), so two reads of the same member lead to the same record. One table drives both
// installing and uninstalling, which keeps the two in step.
constexpr const char *kVersionFallback = "hardware Ver";
constexpr int kVersionItem = 37;

// A definition function as the class table calls it: the class value goes nowhere.
template <int (*Define)(JSBridgeValue *, JSBridgeValue *)>
int defineForTable(JSBridgeValue *ctx) {
  JSBridgeValue out{};
  const int result = Define(ctx, &out);
  // The status is saved first and the value cleared before returning, because the table's
  // signature has no way to pass the class value on.
  jsbridge_value_clear(&out);
  return result;
}

// Pairs a slot with its definer. The slot is an explicit field, so the order of rows carries no
// meaning: 3 follows 19 and 20 stands last.
struct Definer {
  int slot;
  JS3ClassDefiner define;
};
// The rows cover slots 2 to 14 and 16 to 32, each once. A new class needs a row here, or neither
// install nor uninstall reaches it.
constexpr Definer kDefiners[] = {
    {2, defineForTable<jsclient_define_hardware>},      {4, defineForTable<jsclient_define_hardware_manufacturer>},
    {5, defineForTable<jsclient_define_hardware_IRD>},  {6, defineForTable<jsclient_define_hardware_STB>},
    {8, defineForTable<jsclient_define_hardware_USB>},  {9, defineForTable<jsclient_define_hardware_irDA>},
    {10, defineForTable<jsclient_define_hardware_SOC>}, {11, defineForTable<jsclient_define_hardware_DRAM>},
    {12, defineForTable<jsclient_define_hardware_flash>}, {13, defineForTable<jsclient_define_hardware_CPU>},
    {14, defineForTable<jsclient_define_hardware_PCB>}, {16, defineForTable<jsclient_define_hardware_CM>},
    {18, defineForTable<jsclient_define_hardware_TV>},  {19, defineForTable<jsclient_define_hardware_NIC>},
    {3, defineForTable<jsclient_define_hardware_smartCard>}, {7, defineForTable<jsclient_define_hardware_ICCard>},
    {17, defineForTable<jsclient_define_hardware_jftPOS>}, {21, defineForTable<jsclient_define_software_CA>},
    {22, defineForTable<jsclient_define_software_OS>}, {23, defineForTable<jsclient_define_software_flashBlocks>},
    {24, defineForTable<jsclient_define_software_driver>}, {25, defineForTable<jsclient_define_software_loader>},
    {26, defineForTable<jsclient_define_software_upgrade>},
    {27, defineForTable<jsclient_define_software_porting>}, {28, defineForTable<jsclient_define_message>},
    {29, defineForTable<jsclient_define_message_label>}, {30, defineForTable<jsclient_define_software_IPT>},
    {31, defineForTable<jsclient_define_software_middleware>}, {32, defineForTable<jsclient_define_software>},
    {20, defineForTable<jsclient_define_misc>}};

}  // namespace

extern "C" {

int Tavrix3JS_install(void) {
  for (const Definer &d : kDefiners) JS3ClassTable_setDefiner(d.slot, d.define);
  SysObjects_setInstanceSources(jsclient_get_hardware_instance, jsclient_get_software_instance);
  return 0;
}

int Tavrix3JS_uninstall(void) {
  // Walks the same rows as install, so a slot set there is also emptied here.
  for (const Definer &d : kDefiners) JS3ClassTable_setDefiner(d.slot, nullptr);
  SysObjects_setInstanceSources(nullptr, nullptr);
  return 0;
}

int jsclient_get_hardware_instance(JSBridgeValue *ctx, JSBridgeValue *out) {
  // The 0 is the instance. JShardwareObject_fGetProperty refuses a target whose instance is 0, so
  // members can be read only through a target that has been given one.
  JS3_Util_Set_Object_Value(ctx, "hardware", 0, nullptr, out);
  return 0;
}

int jsclient_define_hardware(JSBridgeValue *ctx, JSBridgeValue *out) {
  // Static storage starts zeroed and outlives the call, so an address kept from it stays valid.
  static JS3ClassDescriptor descriptor;
  return defineClass(ctx, "hardware", descriptor,
                     {JShardwareObject_fGetProperty, nullptr, nullptr, constructRecord<sizeof(HardwareBlock)>, markRecord},
                     out);
}

// The smart-card and IC-card member objects, over their records of the block; their classes
// are defined when a member is first read.
int jsclient_init_hardware_smartCard(JSBridgeValue *ctx, void *record, JSBridgeValue *out) {
  return memberObject(ctx, "smartCard", record, out);
}
int jsclient_init_hardware_ICCard(JSBridgeValue *ctx, void *record, JSBridgeValue *out) {
  return memberObject(ctx, "ICCard", record, out);
}

int JShardwareObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  // Returning 0 leaves the result untouched. The instance is only tested here; the records come
  // from the shared block.
  if (!target || !target->instance) return 0;
  HardwareBlock &b = hardwareBlock();
  switch (member) {
    case 1: {
      const std::string version = item(kVersionItem, 64);
      setText(result, version.empty() ? kVersionFallback : version);
      return 1;
    }
    // The comma form drops the init function's status and returns 1, so the read counts as handled
    // either way. The record parameter is a void pointer, so the compiler will not notice a record
    // of the wrong class.
    case 2: return jsclient_init_hardware_smartCard(ctx, b.smartCard, result), 1;
    case 3: return jsclient_init_hardware_ICCard(ctx, &b.icCard, result), 1;
    // Member ids are not slot numbers: irDA is member 5 here but class slot 9.
    case 5: return jsclient_init_hardware_irDA(ctx, &b.irDA, result), 1;
    case 6: return jsclient_init_hardware_SOC(ctx, &b.soc, result), 1;
    case 7: return jsclient_init_hardware_DRAM(ctx, &b.dram, result), 1;
    case 8: return jsclient_init_hardware_flash(ctx, &b.flash, result), 1;
    case 9: return jsclient_init_hardware_CPU(ctx, &b.cpu, result), 1;
    case 10: return jsclient_init_hardware_STB(ctx, &b.stb, result), 1;
    case 11: return jsclient_init_hardware_PCB(ctx, &b.pcb, result), 1;
    case 13: return jsclient_init_hardware_manufacturer(ctx, &b.manufacturer, result), 1;
    case 14: return jsclient_init_hardware_IRD(ctx, &b.ird, result), 1;
    case 15: return jsclient_init_hardware_CM(ctx, &b.cm, result), 1;
    case 17: return jsclient_init_hardware_TV(ctx, &b.tv, result), 1;
    case 18: return jsclient_init_hardware_NIC(ctx, &b.nic, result), 1;
    default: return 0;  // USB (no object), RF and jftPOS (no case): undefined
  }
}

}  // extern "C"
