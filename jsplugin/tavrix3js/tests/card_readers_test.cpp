// The card readers from a box-side page: the smart card over the real CA manager with the
// simulator's card slot and the real settings store, the IC card over the platform's data
// items, and the payment terminal over the platform's named properties.
#include "hardware_env.h"

#include "ca_cajsi.h"
#include "ca_manager.h"
#include "ca_module.h"
#include "sdk_os.h"
#include "wbx_smartcard.h"
#include "storage_manager.h"

#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace {

using t3test::HardwarePage;

// The smart card over the real CA manager with a card in the simulator's card slot, accepted
// by the simulated CDCA kernel. Only the work-time retry needs an answer the kernel never gives
// (255): that test swaps one slot of a copy of the real table.
class CardReaders : public HardwarePage {
 protected:
  void SetUp() override {
    HardwarePage::SetUp();
    useStore();
  }
  void TearDown() override {
    if (caUp_) {
      CAModule_exit();
      WbxSmartcard_setWatcher(1);
      std::filesystem::remove(WbxSmartcard_path());
    }
    sdk_unregisterModule("ca");
    HardwarePage::TearDown();
  }
  // Starts the CA module and waits until its card task has handled the inserted card.
  void caWithCardIn() {
    WbxSmartcard_install();
    WbxSmartcard_setWatcher(0);  // the test steps the slot's watcher itself
    ASSERT_STRNE(WbxSmartcard_path(), "");
    ASSERT_EQ(WbxSmartcard_setInserted(1), 0);
    ASSERT_EQ(CAModule_initialize(nullptr), 1);
    caUp_ = true;
    CAManager *manager = CAManager_getInstance();
    ASSERT_NE(manager, nullptr);
    WbxSmartcard_poll();
    bool handled = false;
    for (int waited = 0; waited < 5000 && !handled; waited += 2) {
      handled = manager->cardStatus.load() == 0 && manager->handledCardStatus.load() == 0 &&
                manager->cardCaType.load() == CA_TYPE_CDCA;
      if (!handled) sdk_os_sleep(2);
    }
    ASSERT_TRUE(handled) << "the card task never took the card";
  }
  static std::string serial() {
    char text[CA_CARD_TEXT_SIZE] = {};
    EXPECT_EQ(CAManager_cajsi_getCardSerialNumber(text), 0);
    return text;
  }
  bool caUp_ = false;
};

// Every keyed member reads the card through the real getter; the fixed members and the keys the
// getter does not serve (keyVersion 19, networkId 20) have their own answers.
TEST_F(CardReaders, EveryKeyedMemberReadsTheRealCard) {
  caWithCardIn();
  const std::string number = serial();
  ASSERT_FALSE(number.empty());
  char area[CA_CARD_AREA_SCRATCH] = {};
  ASSERT_EQ(CAManager_cajsi_getCardAreaCodes(area), 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"type", ""},            {"cardId", number},    {"cardStatus", "1"},     {"serialNumber", number},
      {"serial", number},      {"isPaired", "3"},     {"isPinLocked", "0"},    {"isPinPass", "0"},
      {"expiringDate", ""},    {"startTime", "00:00"}, {"endTime", "23:58"},   {"version", ""},
      {"state", ""},           {"nationality", ""},   {"getPaired", ""},       {"issueDate", ""},
      {"keyVersion", "null"},  {"networkId", "null"}, {"productCode", ""}};
  for (const auto &[member, value] : cases) {
    SCOPED_TRACE(member);
    EXPECT_EQ(run("String(hardware.smartCard." + member + ")"), value);
  }
  EXPECT_EQ(run("var c = hardware.smartCard; JSON.stringify([c.provider, c.IOType, c.isValid === 'Porting\\u65e0\\u63a5\\u53e3 isValid'])"),
            "[\"\",\"\",true]");
  // The area code is one entry of the 2,560-byte buffer.
  EXPECT_EQ(run("JSON.stringify(hardware.smartCard.areaCodes)"), "[\"" + std::string(area) + "\"]");
  EXPECT_EQ(logged(number), 0u) << "the card number in the log";
}

// With the card out the kernel has no card number: the serial reads empty, the status 0.
TEST_F(CardReaders, WithTheCardOutTheSerialIsEmpty) {
  caWithCardIn();
  ASSERT_EQ(WbxSmartcard_setInserted(0), 0);
  WbxSmartcard_poll();
  CAManager *manager = CAManager_getInstance();
  for (int waited = 0; waited < 5000 && manager->handledCardStatus.load() != 1; waited += 2) sdk_os_sleep(2);
  ASSERT_EQ(manager->handledCardStatus.load(), 1);
  EXPECT_EQ(run("var c = hardware.smartCard; JSON.stringify([c.serialNumber, c.cardId, c.cardStatus])"),
            "[\"\",\"\",0]");
}

TEST_F(CardReaders, MethodsTakeExactArgumentCountsAndReachTheCard) {
  caWithCardIn();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"setPaired('1234')", "-1"},
      {"setPaired('')", "-2"},
      {"verifyPin('5678')", "-1"},
      {"vertifyPin(5678)", "-3"},  // a number counts as an empty text
      {"changePin('000000', '')", "-5"},
      {"changePin('111111', '222222')", "-4"},
      {"changePin('000000', '654321')", "1"},
      {"setWorkTime('', '08:00:00', '22:00:00')", "-2"},
      {"setWorkTime('654321', '08:00:00', '')", "-4"},
      {"setWorkTime('654321', '08:30:00', '22:15:00')", "1"},
      {"verifyPin()", "null"},
      {"verifyPin('1', '2')", "null"},
      {"setWorkTime('1', '2', '3', '4')", "null"}};
  for (const auto &[call, answer] : cases) EXPECT_EQ(run("String(hardware.smartCard." + call + ")"), answer) << call;
  EXPECT_EQ(run("var c = hardware.smartCard; c.startTime + '-' + c.endTime"), "08:30-22:15");
  // The method and its result reach the log, the PINs never.
  EXPECT_GT(logged("hardware.smartCard.verifyPin ret=-1"), 0u);
  for (const char *pin : {"5678", "111111", "222222", "654321"}) EXPECT_EQ(logged(pin), 0u) << pin;
}

// Slot 18 answering 255 is retried once through slot 19: the real table with slot 18 swapped.
struct BusyWorkTime {
  static inline int calls = 0;
  static inline std::array<void *, CA_API_SLOTS> table{};
  static int busy(const char *, const char *, const char *) {
    ++calls;
    return 255;
  }
  static void install(bool retryBusyToo) {
    calls = 0;
    std::copy(std::begin(g_caManagerApi.slots), std::end(g_caManagerApi.slots), table.begin());
    table[18] = reinterpret_cast<void *>(&busy);
    if (retryBusyToo) table[19] = reinterpret_cast<void *>(&busy);
    sdk_unregisterModule("ca");
    SdkModule ca{};
    ca.table = table.data();
    sdk_registerModule("ca", &ca);
  }
};

TEST_F(CardReaders, ABusyWorkTimeIsRetriedOnceThroughTheSecondSlot) {
  caWithCardIn();
  BusyWorkTime::install(false);
  EXPECT_EQ(run("hardware.smartCard.setWorkTime('000000', '07:00:00', '21:00:00')"), "1");
  EXPECT_EQ(BusyWorkTime::calls, 1);
  EXPECT_EQ(run("hardware.smartCard.startTime"), "07:00") << "the retry reached the card";
  BusyWorkTime::install(true);
  EXPECT_EQ(run("String(hardware.smartCard.setWorkTime('000000', '06:00:00', '20:00:00'))"), "null");
  EXPECT_EQ(BusyWorkTime::calls, 2) << "one retry only";
}

TEST_F(CardReaders, WithoutTheCaModuleMembersAndMethodsAreNullAndThePairingStays) {
  run("hardware.smartCard.pairedMode = 3");
  EXPECT_EQ(run("var c = hardware.smartCard; JSON.stringify([c.cardId, c.cardStatus, c.areaCodes, c.provider,"
                " c.verifyPin('1'), c.setWorkTime('1', '2', '3'), c.pairedMode])"),
            "[null,null,null,\"\",null,null,3]");
}

// The module's table without a manager: every keyed read fails (type and serialNumber read
// empty), the methods give the length codes or the missing manager's -1.
TEST_F(CardReaders, TheCaModulesTableWithoutAManager) {
  SdkModule ca{};
  ca.table = const_cast<void **>(g_caManagerApi.slots);
  sdk_registerModule("ca", &ca);
  EXPECT_EQ(run("var c = hardware.smartCard; JSON.stringify([c.type, c.cardId, c.cardStatus, c.serialNumber,"
                " c.areaCodes, c.verifyPin('1'), c.changePin('1', '2'), c.setWorkTime('1', '2', '3'), c.setPaired('')])"),
            "[\"\",null,null,\"\",null,-1,-1,-1,-2]");
}

// The pairing mode keeps the written number's low byte, read back signed, in the settings
// store, across a reload of the store.
TEST_F(CardReaders, ThePairingModeKeepsItsLowByteAcrossAStoreReload) {
  EXPECT_EQ(run("hardware.smartCard.pairedMode"), "0") << "no setting";
  EXPECT_EQ(run("hardware.smartCard.pairedMode = 300; hardware.smartCard.pairedMode"), "44");
  EXPECT_EQ(tavrix3js::hardwareBlock().smartCard[0], 44);
  EXPECT_EQ(run("hardware.smartCard.pairedMode = 200; hardware.smartCard.pairedMode"), "-56");
  reloadStore();
  EXPECT_EQ(run("hardware.smartCard.pairedMode"), "-56");
  const char *text = nullptr;
  ASSERT_EQ(StorageManager_getValue2("smartcard", &text), 1);
  EXPECT_EQ(std::string(text), "\xC8");
  EXPECT_EQ(run("hardware.smartCard.pairedMode = 'x'; hardware.smartCard.pairedMode"), "0");
}

// The IC card's platform items: what the platform saw in the buffer, answered reversed.
struct IcPlatform {
  static inline std::vector<std::string> seen;
  static int getInfo(int item, char *buffer, int length) {
    if (item < 83 || item > 87) return -1;
    seen.push_back(std::to_string(item) + ":" + std::to_string(length) + ":" + buffer);
    std::string answer(buffer);
    std::reverse(answer.begin(), answer.end());
    if (item == 83 || item == 87) answer = "ic" + std::to_string(item);
    std::memset(buffer, 0, static_cast<size_t>(length));
    std::memcpy(buffer, answer.data(), std::min(answer.size(), static_cast<size_t>(length - 1)));
    return static_cast<int>(answer.size());
  }
};

TEST_F(CardReaders, TheIcCardHandsItsBuffersToThePlatform) {
  IcPlatform::seen.clear();
  TAVRIX_PORTING_SET(system_get_info, IcPlatform::getInfo);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"serialNumber", "ic83"},
      {"encryptBackCardData('abc')", "cba"},
      {"encryptBackCardPIN('12345678901234567890')", "543210987654321"},
      {"decrypt('xy')", "yx"},
      {"getATRInfo()", "ic87"},
      {"encryptBackCardPIN('')", ""},
      {"encryptBackCardPIN(1)", ""},
      {"decrypt('a', 'b')", ""}};
  for (const auto &[call, answer] : cases) EXPECT_EQ(run("hardware.ICCard." + call), answer) << call;
  EXPECT_EQ(IcPlatform::seen, (std::vector<std::string>{"83:64:", "84:256:abc", "85:16:123456789012345",
                                                         "86:512:xy", "87:32:"}));
  EXPECT_EQ(logged("hardware.ICCard.encryptBackCardPIN input param is NULL!!!"), 1u);
  EXPECT_EQ(logged("hardware.ICCard.encryptBackCardPIN input param error!!!"), 1u);
  EXPECT_EQ(logged("hardware.ICCard.decrypt input param error!!!"), 1u);
  EXPECT_EQ(run("typeof hardware.jftPOS"), "undefined");
}

struct PosPlatform {
  static inline std::vector<std::string> seen;
  static int set(const char *key, const char *value, int length) {
    seen.push_back(std::string(key) + "=" + std::string(value, static_cast<size_t>(length)));
    return 3;
  }
  static int get(const char *key, char *buffer, int length) {
    seen.push_back(std::string(key) + "?" + std::to_string(length));
    std::strcpy(buffer, "card 42");
    return 0;
  }
};

// The terminal's object is ready for a member that gives it; its methods drive the properties.
TEST_F(CardReaders, ThePaymentTerminalDrivesNamedProperties) {
  PosPlatform::seen.clear();
  TAVRIX_PORTING_SET(property_set, PosPlatform::set);
  TAVRIX_PORTING_SET(property_get, PosPlatform::get);
  JSBridgeValue ctx{}, cls{}, result{};
  jsclient_define_hardware_jftPOS(&ctx, &cls);
  jsbridge_value_clear(&cls);
  JS3CallTarget target{};
  target.instance = JSBRIDGE_DEFAULT_INSTANCE;
  std::vector<std::string> answers;
  for (int member : {71, 72, 73, 74}) {
    ASSERT_EQ(JSjftPOSObject_fInvokeMethod(&ctx, &target, member, 0, nullptr, &result), 1);
    answers.push_back(JSBRIDGE_VALUE_TYPE(&result) == JSBRIDGE_VALUE_STRING ? result.text
                                                                             : std::to_string(result.number));
    jsbridge_value_clear(&result);
  }
  EXPECT_EQ(JSjftPOSObject_fInvokeMethod(&ctx, &target, 75, 0, nullptr, &result), 0);
  EXPECT_EQ(answers, (std::vector<std::string>{"3", "3", "card 42", "3"}));
  EXPECT_EQ(PosPlatform::seen, (std::vector<std::string>{"jftPOS_STATUS=OPEN", "jftPOS_STATUS=CLOSE",
                                                          "jftPOS_INFO?128", "jftPOS_STATUS=CLEAR"}));
  EXPECT_EQ(logged("JSjftPOSObject_fInvokeMethod(index=73)"), 1u);
}

}  // namespace
