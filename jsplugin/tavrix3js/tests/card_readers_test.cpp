// The card readers from a box-side page: the smart card over a recording "ca" table (its card
// operations) and over the real CA manager with the simulator's card slot, the real settings store, the IC card over the platform's data items, and the payment terminal
// over the platform's named properties.
#include "hardware_env.h"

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

// A "ca" table that records each card call and answers what the test set. Key k of the card
// getter answers the text "v<k>" or the number k * 10, with the status set for it (0 else).
struct CaTableRecordingDouble {
  static inline std::vector<std::string> calls;
  static inline std::map<int, int> status;
  static inline std::vector<int> workTimeAnswers;  // slot 18 then 19, in order
  static inline std::array<void *, 38> table{};

  static int cardProperty(uintptr_t, uintptr_t key, uintptr_t out) {
    const int k = static_cast<int>(key);
    calls.push_back("get " + std::to_string(k));
    if (k == 4 || k == 8 || k == 9 || k == 10) {
      *reinterpret_cast<int32_t *>(out) = k * 10;
    } else if (k == 21) {
      char *buffer = reinterpret_cast<char *>(out);
      std::strcpy(buffer, "0101");
      std::strcpy(buffer + 32, "0202-long-area-code-of-31-chars");
      std::strcpy(buffer + 96, "after an empty entry");
    } else {
      std::strcpy(reinterpret_cast<char *>(out), ("v" + std::to_string(k)).c_str());
    }
    return status.count(k) ? status[k] : 0;
  }
  static int one(const char *name, const std::string &args) {
    calls.push_back(name + args);
    return 0;
  }
  static int setPaired(const char *pin) { return one("paired ", pin); }
  static int verify(const char *pin) { return one("verify ", pin); }
  static int change(const char *a, const char *b) { return one("change ", std::string(a) + "," + b); }
  static int workTime(const char *name, const char *a, const char *b, const char *c) {
    calls.push_back(std::string(name) + a + "," + b + "," + c);
    const int answer = workTimeAnswers.empty() ? 0 : workTimeAnswers.front();
    if (!workTimeAnswers.empty()) workTimeAnswers.erase(workTimeAnswers.begin());
    return answer;
  }
  static int workTime1(const char *a, const char *b, const char *c) { return workTime("work ", a, b, c); }
  static int workTime2(const char *a, const char *b, const char *c) { return workTime("work2 ", a, b, c); }

  static void install() {
    calls.clear();
    status.clear();
    workTimeAnswers.clear();
    table.fill(nullptr);
    table[2] = reinterpret_cast<void *>(&cardProperty);
    table[15] = reinterpret_cast<void *>(&setPaired);
    table[16] = reinterpret_cast<void *>(&verify);
    table[17] = reinterpret_cast<void *>(&change);
    table[18] = reinterpret_cast<void *>(&workTime1);
    table[19] = reinterpret_cast<void *>(&workTime2);
    SdkModule ca{};
    ca.table = table.data();
    sdk_registerModule("ca", &ca);
  }
};

class CardReaders : public HardwarePage {
 protected:
  void SetUp() override {
    HardwarePage::SetUp();
    useStore();
    CaTableRecordingDouble::install();
  }
  void TearDown() override {
    sdk_unregisterModule("ca");
    HardwarePage::TearDown();
  }
  using Ca = CaTableRecordingDouble;
};

// Every keyed member reaches the card getter with its own key; the fixed members do not call.
TEST_F(CardReaders, EveryKeyedMemberReachesTheCardGetterWithItsKey) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"type", "v2"},         {"cardId", "v3"},      {"cardStatus", "40"},     {"serialNumber", "v5"},
      {"serial", "v5"},       {"isPaired", "80"},    {"isPinLocked", "90"},    {"isPinPass", "100"},
      {"expiringDate", "v11"}, {"startTime", "v12"}, {"endTime", "v13"},       {"version", "v14"},
      {"state", "v15"},       {"nationality", "v16"}, {"getPaired", "v17"},    {"issueDate", "v18"},
      {"keyVersion", "v19"},  {"networkId", "v20"},  {"productCode", "v22"}};
  for (const auto &[member, value] : cases) {
    SCOPED_TRACE(member);
    Ca::calls.clear();
    EXPECT_EQ(run("String(hardware.smartCard." + member + ")"), value);
    ASSERT_EQ(Ca::calls.size(), 1u);
  }
  Ca::calls.clear();
  EXPECT_EQ(run("var c = hardware.smartCard; JSON.stringify([c.provider, c.IOType, c.isValid === 'Porting\\u65e0\\u63a5\\u53e3 isValid'])"),
            "[\"\",\"\",true]");
  EXPECT_TRUE(Ca::calls.empty());
  // The area codes stop at the first empty 32-byte entry.
  EXPECT_EQ(run("JSON.stringify(hardware.smartCard.areaCodes)"), "[\"0101\",\"0202-long-area-code-of-31-chars\"]");
}

// A failed read has no value; type and serialNumber read empty on -1 only.
TEST_F(CardReaders, AFailedReadIsNull) {
  Ca::status = {{2, -1}, {3, -1}, {4, 1}, {5, 3}, {21, -1}};
  EXPECT_EQ(run("var c = hardware.smartCard; JSON.stringify([c.type, c.cardId, c.cardStatus, c.serialNumber, c.areaCodes])"),
            "[\"\",null,null,null,null]");
}

TEST_F(CardReaders, MethodsTakeExactArgumentCountsAndRetryTheWorkTimeOnce) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"setPaired('1234')", "0", "paired 1234"},
      {"verifyPin('5678')", "0", "verify 5678"},
      {"vertifyPin(5678)", "0", "verify "},  // a number counts as an empty text
      {"changePin('1111', '2222')", "0", "change 1111,2222"},
      {"setWorkTime('9999', '08:00', '22:00')", "0", "work 9999,08:00,22:00"},
      {"verifyPin()", "null", ""},
      {"verifyPin('1', '2')", "null", ""},
      {"setWorkTime('1', '2', '3', '4')", "null", ""}};
  for (const auto &[call, answer, seen] : cases) {
    SCOPED_TRACE(call);
    Ca::calls.clear();
    EXPECT_EQ(run("String(hardware.smartCard." + call + ")"), answer);
    EXPECT_EQ(Ca::calls.empty() ? "" : Ca::calls[0], seen);
  }
  Ca::calls.clear();
  Ca::workTimeAnswers = {255, 255, 255};
  EXPECT_EQ(run("String(hardware.smartCard.setWorkTime('4321', '1', '2'))"), "null");
  EXPECT_EQ(Ca::calls, (std::vector<std::string>{"work 4321,1,2", "work2 4321,1,2"}));
  Ca::workTimeAnswers = {255, 7};
  EXPECT_EQ(run("hardware.smartCard.setWorkTime('4321', '1', '2')"), "7");
  // The method and its result reach the log, the PINs never.
  EXPECT_GT(logged("hardware.smartCard.verifyPin ret=0"), 0u);
  for (const char *pin : {"1234", "5678", "1111", "2222", "9999", "4321"}) EXPECT_EQ(logged(pin), 0u) << pin;
}

TEST_F(CardReaders, WithoutTheCaModuleMembersAndMethodsAreNullAndThePairingStays) {
  sdk_unregisterModule("ca");
  run("hardware.smartCard.pairedMode = 3");
  EXPECT_EQ(run("var c = hardware.smartCard; JSON.stringify([c.cardId, c.cardStatus, c.areaCodes, c.provider,"
                " c.verifyPin('1'), c.setWorkTime('1', '2', '3'), c.pairedMode])"),
            "[null,null,null,\"\",null,null,3]");
}

// Over the real CA manager with a card in the simulator's card slot: the task has handled the
// card, yet the card getter and the PIN operations are not among the module's operations, so
// the keyed members read null (type and serialNumber empty) and the methods give the module's
// failure. The double above stands in for those operations until the module has them.
TEST_F(CardReaders, TheRealCaManagerWithACardInTheSlotAnswersWithoutTheCardOperations) {
  sdk_unregisterModule("ca");
  WbxSmartcard_install();
  WbxSmartcard_setWatcher(0);  // the test steps the slot's watcher itself
  ASSERT_STRNE(WbxSmartcard_path(), "");
  ASSERT_EQ(CAModule_initialize(nullptr), 1);
  CAManager *manager = CAManager_getInstance();
  ASSERT_NE(manager, nullptr);
  ASSERT_EQ(WbxSmartcard_setInserted(1), 0);
  WbxSmartcard_poll();
  bool handled = false;
  for (int waited = 0; waited < 5000 && !handled; waited += 2) {
    handled = manager->cardStatus.load() == 0 && manager->handledCardStatus.load() == 0;
    if (!handled) sdk_os_sleep(2);
  }
  EXPECT_TRUE(handled) << "the card task never took the card";
  EXPECT_EQ(run("var c = hardware.smartCard; JSON.stringify([c.type, c.cardId, c.cardStatus, c.serialNumber,"
                " c.areaCodes, c.verifyPin('1'), c.changePin('1', '2'), c.setWorkTime('1', '2', '3'), c.setPaired('1')])"),
            "[\"\",null,null,\"\",null,-1,-1,-1,-1]");
  CAModule_exit();
  WbxSmartcard_setWatcher(1);
  std::filesystem::remove(WbxSmartcard_path());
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
