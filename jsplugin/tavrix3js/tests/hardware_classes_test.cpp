// The hardware object and its information classes from a box-side page, over the real class
// definitions, the simulator's system information and the DVB configuration; and the member
// ids of every class against the static member tables the pages reach them through.
#include "hardware_env.h"

#include <map>
#include <set>
#include <vector>

namespace {

using t3test::HardwarePage;

class HardwareClasses : public HardwarePage {};

int g_smartCardDefinitions = 0;
int countSmartCardDefinition(JSBridgeValue *) { return ++g_smartCardDefinitions, 0; }

TEST_F(HardwareClasses, MembersWithoutACaseReadUndefined) {
  EXPECT_EQ(run("typeof hardware"), "object");
  EXPECT_EQ(run("[typeof hardware.RF, typeof hardware.USB, typeof hardware.jftPOS, typeof hardware.CPU.dataCache,"
                " typeof hardware.CPU.instruction].join()"),
            "undefined,undefined,undefined,undefined,undefined");
  EXPECT_EQ(run("String(hardware.CPU) + String(hardware.NIC)"), "[object CPU][object NIC]");
}

// Installing the classes gives the hardware and software instances (objects without an
// instance: the dispatch passes its placeholder); taking them out leaves neither.
TEST_F(HardwareClasses, InstallationGivesTheHardwareAndSoftwareInstances) {
  JSBridgeValue out{};
  ASSERT_EQ(jsclient_get_hardware(&out, &out), 0);
  EXPECT_STREQ(out.className, "hardware");
  EXPECT_EQ(out.number, 0);
  ASSERT_EQ(jsclient_get_software(&out, &out), 0);
  EXPECT_STREQ(out.className, "software");
  EXPECT_EQ(out.number, 0);
  Tavrix3JS_uninstall();
  EXPECT_EQ(jsclient_get_hardware(&out, &out), -1);
  EXPECT_EQ(jsclient_get_software(&out, &out), -1);
  jsbridge_value_clear(&out);
}

// The smart-card object is made without defining its class; the class is defined when a member
// of the object is first read.
TEST_F(HardwareClasses, AMemberObjectDoesNotDefineItsClassUntilAMemberIsRead) {
  g_smartCardDefinitions = 0;
  JS3ClassTable_setDefiner(3, countSmartCardDefinition);
  EXPECT_EQ(run("var card = hardware.smartCard; String(card)"), "[object smartCard]");
  EXPECT_EQ(g_smartCardDefinitions, 0);
  run("card.cardId");
  EXPECT_EQ(g_smartCardDefinitions, 1);
  JS3ClassTable_setDefiner(3, nullptr);
}

TEST_F(HardwareClasses, ItemsAndTextsComeFromThePlatform) {
  describe("system.info.37 = HW-2.1\nsystem.info.44 = IRD-77\nsystem.info.43 = MAKER\nsystem.mac = 00:11:22:33:44:55\n"
           "system.info.1000 = TV-9\nsystem.info.25 = B42\nsystem.stbid = 0123456789\n",
           "set-system-info = y\nsystem-info-cpu-bits = 32\nsystem-info-ram-size = 256M\n"
           "system-info-soc-type = S9\n");
  EXPECT_EQ(run("hardware.version"), "HW-2.1");
  EXPECT_EQ(run("var i = hardware.IRD; [i.id, i.serial, i.variant].join()"), "IRD-77,IRD-77,IRD-77");
  EXPECT_EQ(run("hardware.manufacturer.id"), "MAKER");
  // No configuration text 55: the id is the platform's item 13 (the MAC address) alone.
  EXPECT_EQ(run("hardware.TV.id + '/' + hardware.TV.model"), "00:11:22:33:44:55/TV-9");
  EXPECT_EQ(run("var p = hardware.PCB; [p.productionBatch, p.serialNumber, p.serial].join()"),
            "B42,0123456789,0123456789");
  EXPECT_EQ(run("hardware.CPU.bits + '/' + hardware.SOC.model + '/' + hardware.DRAM.size"), "32/S9/256M");
  EXPECT_EQ(run("typeof hardware.flash.size"), "string") << "another operator: the configured text";
  EXPECT_EQ(run("hardware.flash.getInfo()"), "0");
  EXPECT_EQ(run("hardware.irDA.mouseState"), "0");
  EXPECT_EQ(run("try { hardware.irDA.mouseState = 3; } catch (e) {} hardware.irDA.mouseState"), "0")
      << "no setter in the table";
}

TEST_F(HardwareClasses, EmptyItemsGiveTheirFallbacks) {
  EXPECT_EQ(run("[hardware.version, hardware.manufacturer.id, hardware.IRD.variant, hardware.PCB.productionBatch]"
                ".join('|')"),
            "hardware Ver|Manufacturer Id|IRD Variant|");
}

// A windevice.ini text longer than the member's buffer is cut to the buffer less one byte.
TEST_F(HardwareClasses, ALongPlatformTextIsCutToTheBuffer) {
  describe("system.info.37 = " + std::string(5000, 'v') + "\nsystem.info.1000 = " + std::string(100, 't') + "\n", "");
  EXPECT_EQ(run("hardware.version.length + ',' + hardware.TV.model.length"), "63,62");
}

// Operator 15 reads the sizes as hexadecimal numbers: the flash size from item 14, else from
// the configured text.
TEST_F(HardwareClasses, OperatorFifteenReadsSizesAsHexadecimal) {
  Configure_getData()->system->operatorId = 15;
  EXPECT_EQ(run("hardware.flash.size"), "16534") << "the built-in \"4096\"";
  describe("", "set-system-info = y\nsystem-info-flash-size = 4096\n");
  EXPECT_EQ(run("hardware.flash.size"), "16534");
  describe("system.info.14 = 1f\nsystem.info.15 = 80 MB\n", "");
  EXPECT_EQ(run("hardware.flash.size + ',' + hardware.DRAM.size"), "31,128");
  describe("system.info.15 = zz\n", "");
  EXPECT_EQ(run("hardware.DRAM.size"), "0");
}

TEST_F(HardwareClasses, TheCableModemAnswersMinusOneWithoutADevice) {
  EXPECT_EQ(run("var c = hardware.CM; [c.status, c.uplinkFrequency, c.downlinkFrequency, c.uplinkStatus,"
                " c.downlinkStatus, c.registrationStatus, c.downlinkElevel, c.uplinkElevel].join()"),
            "-1,-1,-1,-1,-1,-1,-1,-1");
  EXPECT_EQ(run("hardware.CM.MACAddress + '|' + hardware.CM.downlinkSNR"), "|0");
  EXPECT_EQ(run("hardware.CM.downlinkFrequency = 'x'"), "x") << "handled";
  EXPECT_EQ(logged("[APP][JS_API]ERROR!!node->type != JS_TYPE_INTEGER"), 1u) << log();
  EXPECT_EQ(run("hardware.CM.downlinkFrequency = 3300"), "3300");
}

// The callbacks refuse a zero instance and members they do not know; the unreachable classes
// answer as they are defined.
TEST_F(HardwareClasses, CallbacksRefuseUnknownMembersAndZeroInstances) {
  JS3CallTarget none{};
  JS3CallTarget some{};
  some.instance = reinterpret_cast<uintptr_t>(&tavrix3js::hardwareBlock().usb);
  JSBridgeValue result{};
  const std::vector<std::pair<JS3GetCallback, int>> known = {
      {JShardwareObject_fGetProperty, 1}, {JSIRDObject_fGetProperty, 62}, {JSCPUObject_fGetProperty, 77},
      {JSCMObject_fGetProperty, 92},      {JSTVObject_fGetProperty, 67},  {JSSTBObject_fGetProperty, 9},
      {JSUSBObject_fGetProperty, 51},     {JSNRCObject_fGetProperty, 3}};
  for (const auto &[get, member] : known) {
    EXPECT_EQ(get(&result, &none, member, 0, &result), 0) << member;
    EXPECT_EQ(get(&result, &some, 999, 0, &result), 0) << member;
  }
  ASSERT_EQ(JSUSBObject_fGetProperty(&result, &some, 51, 0, &result), 1);
  EXPECT_STREQ(result.text, "usb_null");
  jsbridge_value_clear(&result);
  result = JSBridgeValue{};
  EXPECT_EQ(JSNRCObject_fGetProperty(&result, &some, 3, 0, &result), 1);
  EXPECT_EQ(JSBRIDGE_VALUE_TYPE(&result), JSBRIDGE_VALUE_EMPTY);
  // NRC has no slot: its definition binds nothing.
  JSBridgeValue out{};
  EXPECT_EQ(jsclient_define_hardware_NRC(&out, &out), 0);
  EXPECT_EQ(JSBRIDGE_VALUE_TYPE(&out), JSBRIDGE_VALUE_CLASS);
  for (int slot = 1; slot <= JS3_CLASS_COUNT; ++slot) EXPECT_NE(JS3ClassTable(slot)->get, JSNRCObject_fGetProperty);
  jsbridge_value_clear(&out);
}

// Each definition gives its class value and binds its callbacks to its slot.
TEST_F(HardwareClasses, DefinitionsBindTheirSlots) {
  for (const tavrix3js::ClassMembers &c : tavrix3js::classTables()) {
    if (!c.slot) continue;
    SCOPED_TRACE(c.className);
    const JS3ClassSlot *slot = JS3ClassTable(c.slot);
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(slot->get || slot->invoke);
  }
  JSBridgeValue out{};
  jsclient_define_hardware_STB(&out, &out);
  ASSERT_EQ(JSBRIDGE_VALUE_TYPE(&out), JSBRIDGE_VALUE_CLASS);
  const auto *descriptor = reinterpret_cast<const JS3ClassDescriptor *>(out.number);
  EXPECT_EQ(descriptor->memberCount, 17);
  EXPECT_EQ(descriptor->put, JSSTBObject_fPutProperty);
  EXPECT_NE(descriptor->construct, nullptr);
  EXPECT_NE(descriptor->finalize, nullptr);
}

// The member ids of every class agree with the static member tables' data file, name by name
// (the unreachable USB and NRC classes have no table there).
TEST(HardwareMemberIds, MatchTheStaticMemberTables) {
  std::ifstream in(TAVRIX3JS_SYSOBJECT_TABLES);
  ASSERT_TRUE(in) << TAVRIX3JS_SYSOBJECT_TABLES;
  std::map<std::string, std::map<std::string, std::pair<int, bool>>> tables;
  std::string line, current;
  while (std::getline(in, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string keyword, name, a, b;
    if (!(words >> keyword >> name)) continue;
    words >> a >> b;
    if (keyword == "class") current = name;
    if (keyword == "property" && b != "own") tables[current][name] = {std::stoi(b), false};
    if (keyword == "method" && a != "own") tables[current][name] = {std::stoi(a), true};
  }
  for (const tavrix3js::ClassMembers &c : tavrix3js::classTables()) {
    SCOPED_TRACE(c.className);
    if (std::string(c.className) == "USB" || std::string(c.className) == "NRC") {
      EXPECT_EQ(tables.count(c.className), 0u);
      continue;
    }
    ASSERT_EQ(tables.count(c.className), 1u);
    const auto &table = tables.at(c.className);
    EXPECT_EQ(table.size(), c.members.size());
    for (const tavrix3js::Member &m : c.members) {
      auto found = table.find(m.name);
      ASSERT_NE(found, table.end()) << m.name;
      EXPECT_EQ(found->second.first, m.id) << m.name;
      EXPECT_EQ(found->second.second, m.method) << m.name;
    }
  }
}

}  // namespace
