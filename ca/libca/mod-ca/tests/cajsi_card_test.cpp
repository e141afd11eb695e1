// The card accessors, the keyed card getter ("ca" slot 2) and the card's text commands ("ca"
// slots 15-19) against the real simulated kernel with a card file of the test.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>
#include <string>

#include "appcdca_gmjs.h"
#include "ca_cajsi.h"
#include "ca_cdca_env.h"
#include "dvb_ait.h"
#include "dvbcore_interface.h"
#include "sdk_module.h"

namespace {

using CardGetter = int (*)(uintptr_t, uintptr_t, uintptr_t);
using OneText = int (*)(const char *);
using TwoTexts = int (*)(const char *, const char *);
using ThreeTexts = int (*)(const char *, const char *, const char *);

// The cast is unchecked: F must match the real signature of slot i, or the call is undefined
// behaviour. The index is not checked either.
template <typename F>
F caSlot(int i) {
  return reinterpret_cast<F>(g_caManagerApi.slots[i]);
}

// Both helpers return the getter's result together with the value, so one comparison covers the
// two. The buffers start with a marker, "-" or -7, which tells a key that wrote nothing from one
// that wrote an empty text or a zero.
class CajsiCard : public ca_test::CdcaCardEnv {
 protected:
  // Slot 2 into an 80-byte text buffer (the callers' size), which starts as "-".
  static std::pair<int, std::string> text(int key) {
    char buffer[80] = "-";
    const int ret = caSlot<CardGetter>(2)(0, static_cast<uintptr_t>(key), reinterpret_cast<uintptr_t>(buffer));
    return {ret, buffer};
  }
  static std::pair<int, int32_t> number(int key, int32_t start = -7) {
    int32_t value = start;
    const int ret = caSlot<CardGetter>(2)(0, static_cast<uintptr_t>(key), reinterpret_cast<uintptr_t>(&value));
    return {ret, value};
  }
};

TEST_F(CajsiCard, TheKeyedGetterReadsTheCardThroughItsKeys) {
  cardIn();
  setOperator(32);
  ASSERT_EQ(CAManager_CDCA_GetSerialNumber(), 0);
  const std::string serial = m->cardNumber;
  // An empty serial would let keys 3 and 5 pass below without proving that anything was read.
  ASSERT_FALSE(serial.empty());
  struct Row {
    int key, result;
    std::string value;
  };
  // Three outcomes are told apart: 0 with "" means the key wrote an empty text, 0 with "-" (key
  // 25) means it succeeded without touching the buffer, and -1 with "-" means the key was refused.
  // Together with the numbers below, the rows cover each key from -1 to 31.
  const Row texts[] = {
      {1, 0, ""},          {2, 0, ""},          {3, 0, serial},      {5, 0, serial},  {6, 0, "ISO7816"},
      {11, 0, ""},         {12, 0, "00:00"},    {13, 0, "23:58"},    {14, 0, ""},     {15, 0, ""},
      {16, 0, ""},         {18, 0, ""},         {21, 0, "20481"},    {22, 0, ""},     {25, 0, "-"},
      {26, 0, ""},         {27, 0, ""},         {28, 0, ""},         {29, 0, ""},
      {0, -1, "-"},        {7, -1, "-"},        {19, -1, "-"},       {20, -1, "-"},   {31, -1, "-"},
      {-1, -1, "-"}};
  for (const Row &r : texts) {
    SCOPED_TRACE("key " + std::to_string(r.key));
    EXPECT_EQ(text(r.key), std::make_pair(r.result, r.value));
  }
  // The expected number is held as decimal text so that Row can be reused. "-7" is the start
  // value, so keys 9, 10, 17, 23 and 24 return 0 but write nothing.
  const Row numbers[] = {{4, 0, "1"}, {8, 0, "3"}, {9, 0, "-7"}, {10, 0, "-7"}, {17, 0, "-7"},
                         {23, 0, "-7"}, {24, 0, "-7"}, {30, 0, "0"}};
  for (const Row &r : numbers) {
    SCOPED_TRACE("key " + std::to_string(r.key));
    const auto [ret, value] = number(r.key);
    EXPECT_EQ(ret, r.result);
    EXPECT_EQ(std::to_string(value), r.value);
  }
  EXPECT_FALSE(logged(serial)) << "the card number in the log";
  EXPECT_EQ(caSlot<CardGetter>(2)(0, 5, 0), -1) << "no value pointer";
}

TEST_F(CajsiCard, CardOutAnotherTypeAndNoManager) {
  // The card out: the IO type still answers, the serial reads empty.
  EXPECT_EQ(text(6), std::make_pair(0, std::string("ISO7816")));
  EXPECT_EQ(text(5), std::make_pair(0, std::string("")));
  // Operator 26 without a card: the area-code query fails, the caller's buffer stays.
  setOperator(26);
  EXPECT_EQ(text(21), std::make_pair(0, std::string("-")));
  char area[CA_CARD_AREA_SCRATCH] = "-";
  // The direct call behaves as key 21 does: 0 is returned even though the query failed, so a
  // caller cannot tell from the result that no area code was written.
  EXPECT_EQ(CAManager_cajsi_getCardAreaCodes(area), 0);
  EXPECT_EQ(CAManager_cajsi_getCardAreaCodes(nullptr), -1);
  EXPECT_TRUE(logged("[MODCA][BASESMC][CAManager_cajsi_getCardAreaCodes] value NULL!!\n"));

  // Another CA type: pairing leaves the value, the work time answers -1 with the stored times.
  cardIn();
  m->currentCaType.store(12);
  // With the card's own CA type the same key gave 3 in the test above; here the result is still 0,
  // and only the untouched -7 shows that nothing was read.
  EXPECT_EQ(number(8), std::make_pair(0, -7));
  EXPECT_EQ(text(12), std::make_pair(-1, std::string("")));
  // The upgrade status is widened with its sign: 255 after a success, 1 after a failure.
  int32_t status = 0;
  // 255 is 0xFF, which is -1 as a signed byte, so a caller that compares the widened status with
  // 255 would miss the success.
  m->upgradeStatus = 255;
  EXPECT_EQ(CAManager_cajsi_getCardUpgradeStatus(&status), 0);
  EXPECT_EQ(status, -1);
  m->upgradeStatus = 1;
  EXPECT_EQ(CAManager_cajsi_getCardUpgradeStatus(&status), 0);
  EXPECT_EQ(status, 1);

  CAModule_exit();
  clearLog();
  EXPECT_EQ(text(6), std::make_pair(-1, std::string("-")));
  EXPECT_TRUE(logged("[MODCA][BASESMC][uvo_get_CA_SmartCard_property] CAManager handle NULL!\n"));
  char id[CA_CARD_TEXT_SIZE] = "-";
  EXPECT_EQ(CAManager_cajsi_getCardId(id), -1);
  EXPECT_STREQ(id, "-");
  // The expected text stops after "value:0x" because the buffer address that follows differs from
  // run to run.
  EXPECT_TRUE(logged("[MODCA][BASESMC][CAManager_cajsi_getCardId] me:0x0[0:ko, other:ok], value:0x"));
  EXPECT_EQ(CAManager_cajsi_getCardIOType(id), 0) << "needs no manager";
  EXPECT_STREQ(id, "ISO7816");
  int32_t one = 0;
  EXPECT_EQ(CAManager_cajsi_getCardIsCurrCAcard(&one), 0);
  EXPECT_EQ(one, 1);
}

// The copies stop at each field's capacity even when the field holds no terminator, so the
// 64- and 80-byte buffers of the callers are never overrun.
TEST_F(CajsiCard, EveryKeyCopiesWithinItsFieldsCapacity) {
  m->currentCaType.store(12);  // no refresh rewrites the fields below
  // The fields are filled to the last byte with no terminator, so a copy that looked for one would
  // run on into the next field.
  for (char *field : {m->cardNumber, m->cardNumberCopy, m->parentCardNumber, m->upgradedCardNumber})
    std::memset(field, '9', 64);
  std::memset(m->workStart, '1', sizeof m->workStart);
  std::memset(m->workEnd, '2', sizeof m->workEnd);
  std::memset(m->upgradeTime, '3', sizeof m->upgradeTime);
  std::memset(m->networkId, '4', sizeof m->networkId);
  for (int key = -1; key <= 32; ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    char buffer[160];
    // 0x7F is none of the digits written above and stays positive whether char is signed or not,
    // so a changed byte from index 64 on can only be an overrun.
    std::memset(buffer, 0x7F, sizeof buffer);
    caSlot<CardGetter>(2)(0, static_cast<uintptr_t>(key), reinterpret_cast<uintptr_t>(buffer));
    for (size_t i = 64; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x7F) << "byte " << i;
  }
  // The last byte of each capacity goes to the terminator: 64 gives 63 digits and 32 gives 31.
  EXPECT_EQ(text(3).second, std::string(63, '9'));
  EXPECT_EQ(text(13).second, std::string(31, '2'));
  // The eight extra bytes are a guard zone. 79 digits and a terminator fill the field's size, and
  // the first byte behind it must keep its marker.
  char wide[CA_CARD_NETWORK_ID_SIZE + 8];
  std::memset(wide, 0x7F, sizeof wide);
  EXPECT_EQ(CAManager_gmjs_getCardNetworkId(wide), 0);
  EXPECT_EQ(std::string(wide), std::string(79, '4'));
  EXPECT_EQ(wide[CA_CARD_NETWORK_ID_SIZE], 0x7F);
  char upgrade[CA_CARD_TIME_SIZE + 8];
  std::memset(upgrade, 0x7F, sizeof upgrade);
  EXPECT_EQ(CAManager_cajsi_getCardUpgradeTime(upgrade), 0);
  EXPECT_EQ(std::string(upgrade), std::string(31, '3'));
}

// The text commands check the lengths before the CA type, then reach the kernel.
TEST_F(CajsiCard, TheTextCommandsOfSlots15To19) {
  cardIn();
  struct Row {
    const char *what;
    int (*call)();
    int result;
  };
  // The code names the argument that failed: for slot 17, -3 is the old PIN and -5 the new one,
  // with the old checked first. Null and "" count alike as empty.
  const Row rows[] = {
      {"paired, empty", [] { return caSlot<OneText>(15)(""); }, -2},
      {"paired, null", [] { return caSlot<OneText>(15)(nullptr); }, -2},
      {"paired", [] { return caSlot<OneText>(15)("000000"); }, -1},
      {"verify, empty", [] { return caSlot<OneText>(16)(""); }, -3},
      {"verify", [] { return caSlot<OneText>(16)("000000"); }, -1},
      {"change, both empty", [] { return caSlot<TwoTexts>(17)("", ""); }, -3},
      {"change, new empty", [] { return caSlot<TwoTexts>(17)("000000", nullptr); }, -5},
      {"change, wrong old", [] { return caSlot<TwoTexts>(17)("111111", "123456"); }, -4},
      {"work, empty PIN", [] { return caSlot<ThreeTexts>(18)("", "08:00:00", "22:00:00"); }, -2},
      {"work, empty end", [] { return caSlot<ThreeTexts>(18)("000000", "08:00:00", ""); }, -4},
      {"work2, empty start", [] { return caSlot<ThreeTexts>(19)("000000", nullptr, "22:00:00"); }, -4},
  };
  for (const Row &r : rows) EXPECT_EQ(r.call(), r.result) << r.what;
  m->currentCaType.store(12);
  for (const Row &r : rows) {
    // Only the wrong old PIN changes, from -4 to -1, since it is the row whose answer came from
    // the kernel. The length errors keep their codes, which proves that they are tested before the
    // CA type.
    const bool kernel = std::string(r.what) == "change, wrong old";
    EXPECT_EQ(r.call(), kernel ? -1 : r.result) << "another type: " << r.what;
  }
  m->currentCaType.store(CA_TYPE_CDCA);
  // This changes the PIN from 000000 to 123456, so the two calls below succeed only with the new
  // one and must come after it.
  EXPECT_EQ(caSlot<TwoTexts>(17)("000000", "123456"), 1);
  EXPECT_EQ(caSlot<ThreeTexts>(18)("123456", "08:30:00", "22:15:00"), 1);
  // Slot 19 replaces the hours slot 18 has just set. Keys 12 and 13 then read 07:00 and 21:00,
  // without the seconds.
  EXPECT_EQ(caSlot<ThreeTexts>(19)("123456", "07:00:00", "21:00:00"), 1);
  EXPECT_EQ(text(12), std::make_pair(0, std::string("07:00")));
  EXPECT_EQ(text(13), std::make_pair(0, std::string("21:00")));
  EXPECT_FALSE(logged("123456")) << "a PIN in the log";
}

// The DVB core's card addressing of an application reads the serial (key 5) through slot 2.
TEST_F(CajsiCard, TheApplicationsCardAddressingReadsTheSerialThroughTheTable) {
  // The stream is a temporary, closed and flushed at the end of this statement, so the file is
  // complete before the card goes in.
  std::ofstream(dir_ / "smartcard.json") << R"({"inserted": true, "card_number": "0000000000123456"})";
  cardIn();
  char serial[CA_CARD_TEXT_SIZE] = {};
  ASSERT_EQ(CAManager_cajsi_getCardSerialNumber(serial), 0);
  ASSERT_STREQ(serial, "0000000000123456");
  const uint32_t n = 123456;
  sdk_modBridge_initialize();
  ASSERT_EQ(dvbcore_lookupInterfaces(), 1);
  auto addressed = [](uint32_t start, uint32_t end) {
    // Tag, length 9, then one byte and two four-byte numbers: 1 + 4 + 4 = 9. The loop writes the
    // high byte first, so 123455 becomes 00 01 E2 3F.
    std::vector<uint8_t> d = {0xFD, 9, 0x01};
    for (uint32_t v : {start, end})
      for (int shift = 24; shift >= 0; shift -= 8) d.push_back(static_cast<uint8_t>(v >> shift));
    // A fresh application for each call, so that a range parsed earlier cannot decide a later
    // check.
    DvbAitApp app{};
    AITApplication_parseDesc(&app, d.data(), static_cast<int>(d.size()));
    return DvbAitApp_checkAddressing(&app);
  };
  EXPECT_EQ(addressed(n - 1, n + 1), 1);
  EXPECT_EQ(addressed(n + 1, n + 2), 0);
  m->cardStatus.store(1);  // the card out: no serial, nothing addressed
  // Even the widest range must not match, so a missing serial is not taken for the number 0.
  EXPECT_EQ(addressed(0, 0xFFFFFFFFu), 0);
  dvbcore_unregisterInterface();
}

}  // namespace
