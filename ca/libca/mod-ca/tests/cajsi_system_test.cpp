// The system-information accessors and the CA-type selection against the real simulated
// kernel with a card file of the test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "appcdca_gmjs.h"
#include "ca_cajsi.h"
#include "ca_cdca_env.h"

namespace {

class CajsiSystem : public ca_test::CdcaCardEnv {};

TEST_F(CajsiSystem, SystemInformationWithTheCardOutAndIn) {
  char text[80] = "-";
  int32_t number = -7;
  // The card out: the refresh clears the version, and the accessor still answers 0.
  std::strcpy(m->caVersion, "stale");
  EXPECT_EQ(CAManager_cajsi_getCAVersion(text), 0);
  EXPECT_STREQ(text, "");
  cardIn();
  EXPECT_EQ(CAManager_cajsi_getCAVersion(text), 0);
  EXPECT_STREQ(text, "0x0001e240");
  m->caProvider[0] = '\0';
  EXPECT_EQ(CAManager_cajsi_getCAProvider(text), 0);
  EXPECT_STRNE(text, "") << "the provider its own refresh wrote";
  EXPECT_EQ(CAManager_cajsi_getRating(&number), 0);
  EXPECT_EQ(number, 10);
  // Reserved fields read empty on every call.
  for (int i = 0; i < 2; ++i) {
    std::strcpy(text, "-");
    EXPECT_EQ(CAManager_cajsi_getCAChipID(text), 0);
    EXPECT_STREQ(text, "");
  }
  EXPECT_EQ(CAManager_cajsi_getCAAuxiliaryBuild(text), -1) << "always -1";
  EXPECT_EQ(CAManager_cajsi_setCAAreaLockFreq(7), -1);
  EXPECT_EQ(CAManager_cajsi_getCAAreaLockFreq(&number), 0);
  EXPECT_EQ(number, 7);
  // The serial getter refreshes the system information, not the card: it reads the last
  // card refresh.
  EXPECT_EQ(CAManager_cajsi_getSerialNumber(text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(CAManager_cajsi_refreshCardInfo(), 0);
  EXPECT_EQ(CAManager_cajsi_getSerialNumber(text), 0);
  EXPECT_EQ(std::strlen(text), 16u);
  EXPECT_EQ(CAManager_cajsi_getSerialNumber(nullptr), -1);
  EXPECT_TRUE(logged("[MODCA][JSSMC][CAManager_cajsi_getSerialNumber] me or value error!\n"));
  // The rating under another CA type: -1 without the kernel.
  m->currentCaType.store(12);
  EXPECT_EQ(CAManager_cajsi_setCARating("000000", 6, 12), -1);
  m->currentCaType.store(CA_TYPE_CDCA);
  EXPECT_EQ(CAManager_CDCA_getRating(), 10);
  EXPECT_EQ(CAManager_cajsi_setCARating("000000", 6, 12), 1);
  EXPECT_EQ(CAManager_CDCA_getRating(), 12);

  CAModule_exit();
  std::strcpy(text, "-");
  EXPECT_EQ(CAManager_cajsi_getCAVersion(text), -1);
  EXPECT_STREQ(text, "-");
  EXPECT_TRUE(logged("[MODCA][JSCASYSTEM][CAManager_cajsi_getCAVersion] CAManager handle NULL!!\n"));
  EXPECT_EQ(CAManager_cajsi_getCAType(text), 0) << "0 without a manager";
}

TEST_F(CajsiSystem, TheCaTypeSelection) {
  char name[32] = "-";
  // The card out: empty name and -1.
  m->cardStatus.store(1);
  EXPECT_EQ(CAManager_cajsi_getCAName(name), -1);
  EXPECT_STREQ(name, "");
  cardIn();
  EXPECT_EQ(CAManager_cajsi_getCAName(name), 0);
  EXPECT_STREQ(name, "CD");
  EXPECT_EQ(CAManager_cajsi_getCAType(name), 1);
  EXPECT_STREQ(name, "CD");

  struct Row {
    const char *level, *name;
    int result;
  };
  m->handledCardStatus.store(0);
  m->publicBlock.forcedCaType = 5;
  for (const Row &r : {Row{"Force", "CD", 1}, Row{"force", "cd", 0}, Row{nullptr, "CD", 0}, Row{"force", nullptr, 0}}) {
    SCOPED_TRACE(std::string(r.level ? r.level : "null") + " " + (r.name ? r.name : "null"));
    EXPECT_EQ(CAManager_cajsi_setCAType(r.level, r.name), r.result);
    EXPECT_EQ(m->publicBlock.forcedCaType, 5) << "nothing changes";
    EXPECT_EQ(m->handledCardStatus.load(), 0);
  }
  EXPECT_TRUE(logged("[MODCA][JSCASYSTEM][CAManager_cajsi_setCAType] index:32, error!\n"));
  EXPECT_TRUE(logged("[MODCA][JSCASYSTEM][CAManager_cajsi_setCAType] me:0x"));
  // Forcing a type the card has not been recognised as makes the task take the card again.
  m->cardCaType.store(0);
  EXPECT_EQ(CAManager_cajsi_setCAType("force", "CD"), 1);
  EXPECT_EQ(m->publicBlock.forcedCaType, CA_TYPE_CDCA);
  EXPECT_EQ(m->handledCardStatus.load(), 1);
  // A preference clears the forced type; with no recognised card it applies at once.
  m->currentCaType.store(12);
  m->handledCardStatus.store(0);
  EXPECT_EQ(CAManager_cajsi_setCAType("prior", "CD"), 1);
  EXPECT_EQ(m->publicBlock.forcedCaType, 0);
  EXPECT_EQ(m->currentCaType.load(), CA_TYPE_CDCA);
  EXPECT_EQ(m->handledCardStatus.load(), 1);
  // A recognised card keeps its type under a preference.
  m->cardCaType.store(CA_TYPE_CDCA);
  m->currentCaType.store(12);
  EXPECT_EQ(CAManager_cajsi_setCAType("prior", "CD"), 1);
  EXPECT_EQ(m->currentCaType.load(), 12);
  EXPECT_EQ(CAManager_cajsi_getCAType(name), 0) << "type 12 is not in the list";
  EXPECT_TRUE(logged("[MODCA][JSCASYSTEM][CAManager_cajsi_getCAType] error!\n"));
  EXPECT_EQ(CAManager_cajsi_getAllCAType(nullptr, nullptr), 1);
}

TEST_F(CajsiSystem, TheFixedAnswersWithAndWithoutAManager) {
  int32_t number = 0;
  char text[32] = "-";
  struct Row {
    const char *what;
    int withManager, without;
    int (*call)();
  };
  static int32_t slot = 0;
  static char buffer[32];
  const Row rows[] = {
      {"userDefineData", -1, 0, [] { return CAManager_cajsi_userDefineData(buffer); }},
      {"getCaDiagData", -1, 0, [] { return CAManager_gmjs_getCaDiagData(buffer); }},
      {"getCARating flag 0", -2, -1, [] { return CAManager_cajsi_getCARating(&slot, 0); }},
      {"getCARating flag 1", -1, -1, [] { return CAManager_cajsi_getCARating(&slot, 1); }},
      {"getCASystemIdNumber", 1, -1, [] { return CAManager_cajsi_getCASystemIdNumber(&slot); }},
      {"stopScrolling", 0, 0, [] { return CAManager_cajsi_stopScrolling(); }},
      {"getAntiRecord", 0, 0, [] { return CAManager_cajsi_getAntiRecord(&slot); }},
      {"getAntiRecord null", -1, -1, [] { return CAManager_cajsi_getAntiRecord(nullptr); }},
      {"JSChannelWrite", -1, -1, [] { return CAManager_cajsi_JSChannelWrite("a", "b"); }},
  };
  for (const Row &r : rows) EXPECT_EQ(r.call(), r.withManager) << r.what;
  EXPECT_EQ(CAManager_cajsi_getCASystemIdNumber(&number), 1);
  EXPECT_EQ(number, 18946);
  EXPECT_EQ(CAManager_cajsi_getAntiRecord(&number), 0);
  EXPECT_EQ(number, -1);
  EXPECT_EQ(CAManager_cajsi_userDefineData(text), -1);
  EXPECT_STREQ(text, "-") << "writes nothing";
  CAModule_exit();
  for (const Row &r : rows) EXPECT_EQ(r.call(), r.without) << "no manager: " << r.what;
}

}  // namespace
