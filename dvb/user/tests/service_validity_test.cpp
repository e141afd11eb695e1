// Which services become channels (by operator, sort type and search mode), the CA sort
// bouquet with the CA module absent, and the keyword match on pinyin keys with and without the
// pinyin spelling of the DVB message module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "channel_sort.h"
#include "dvb_user_manager.h"
#include "dvbc_neighbours.h"
#include "sdk_module.h"
#include "service_validity.h"
#include "user_si_env.h"

namespace {

struct ValidityCase {
  const char *label;
  int op;
  std::vector<uint16_t> configured;  // items 111 and 15
  int retain;                        // item 24
  std::map<int, uintptr_t> si;
  bool hidden;
  int type;
  uint16_t sid, lcn;
  std::vector<uint16_t> bouquets;
  uint16_t sortType;
  int mode;
  int expected;
  const char *logLine;
};

const ValidityCase kValidity[] = {
    {"Plain", 16, {}, 1, {}, false, 1, 7, 5, {}, 4, 0, 1, nullptr},
    {"HiddenDefault", 16, {}, 1, {}, true, 1, 7, 5, {}, 4, 0, 0, nullptr},
    {"HiddenOperator60", 60, {}, 1, {}, true, 1, 7, 5, {}, 4, 0, 0, nullptr},
    {"HiddenManualSearchOperator15", 15, {}, 1, {}, true, 1, 7, 5, {}, 4, 4, 0, nullptr},
    {"ConfiguredBouquetHeld", 16, {0x10, 0x20}, 1, {}, false, 1, 7, 5, {0x20}, 4, 0, 1, nullptr},
    {"ConfiguredBouquetMissing", 16, {0x10, 0x20}, 1, {}, false, 1, 7, 5, {0x30}, 4, 0, 0,
     "[RAZEVA][DVBUSER]UserChannel.CheckIsValidService didn't found bouquet!\n"},
    {"ConfiguredBouquetNone", 16, {0x10, 0x20}, 1, {}, false, 1, 7, 5, {}, 4, 0, 0, nullptr},
    {"NoConfiguredBouquets", 16, {}, 1, {}, false, 1, 7, 5, {0x30}, 4, 0, 1, nullptr},
    {"ConfiguredZeroAndFfffIgnored", 16, {0, 0xFFFF}, 1, {}, false, 1, 7, 5, {0x30}, 4, 0, 1, nullptr},
    {"NoLcnNotRetained", 16, {}, 0, {}, false, 1, 7, 0xFFFF, {}, 4, 0, 0,
     "UserChannel.checkIsValidService firstChannelNum = 1"},
    {"LcnBelowFirstNotRetained", 16, {}, 0, {}, false, 1, 7, 0, {}, 4, 0, 0, nullptr},
    {"NoLcnRetained", 16, {}, 1, {}, false, 1, 7, 0xFFFF, {}, 4, 0, 1, nullptr},
    {"Operator59ManualSearchKeepsNoLcn", 59, {}, 0, {}, false, 1, 7, 0xFFFF, {}, 4, 4, 1, nullptr},
    {"Operator59Without638And639KeepsNoLcn", 59, {}, 0, {}, false, 1, 7, 0xFFFF, {}, 4, 0, 1, nullptr},
    {"Operator59With638And639RejectsNoLcn", 59, {}, 0, {{638, 1}, {639, 1}}, false, 1, 7, 0xFFFF, {}, 4, 0, 0,
     nullptr},
    {"Operator60NeverRejectsForBouquet", 60, {0x10}, 1, {}, false, 1, 7, 5, {0x30}, 4, 0, 1, nullptr},
    {"Operator25NeverRejectsForBouquet", 25, {}, 1, {}, false, 1, 7, 5, {0x30}, 4, 0, 1, nullptr},
    {"Operator25ServiceId1", 25, {}, 1, {}, false, 1, 1, 5, {}, 4, 0, 0, nullptr},
    {"HdOperator7", 7, {}, 1, {}, false, 0x81, 7, 5, {}, 4, 0, 1, nullptr},
    {"HdOperator3", 3, {}, 1, {}, false, 0x81, 7, 5, {}, 4, 0, 0,
     "UserChannel.CheckIsValidType this provider did not have HD(0x81)."},
    {"TypeNotPresented", 16, {}, 1, {}, false, 0x19, 7, 5, {}, 4, 0, 0, nullptr},
    {"Region22TakesTvAndRadioOnly", 16, {}, 1, {}, false, 3, 7, 5, {}, 22, 0, 0, nullptr},
    {"Region22Radio", 16, {}, 1, {}, false, 2, 7, 5, {}, 22, 0, 1, nullptr},
    {"Operator10NoLcn", 10, {}, 1, {}, false, 1, 7, 0xFFFF, {}, 4, 0, 0, nullptr},
    {"Operator9Mosaic", 9, {}, 1, {}, false, 6, 7, 5, {}, 4, 0, 0, nullptr},
    {"Operator16Mosaic", 16, {}, 1, {}, false, 6, 7, 5, {}, 4, 0, 1, nullptr},
    {"Operator31Lcn0", 31, {}, 1, {}, false, 1, 7, 0, {}, 4, 0, 0, nullptr},
    {"Operator31Lcn0AfterSearch", 31, {}, 1, {{594, 1}}, false, 1, 7, 0, {}, 4, 0, 1, nullptr},
    {"Operator1NoLcnUnderType7", 1, {}, 1, {}, false, 1, 7, 0xFFFF, {}, 7, 0, 0, nullptr},
    {"Operator1NoLcnAppending", 1, {}, 1, {}, false, 1, 7, 0xFFFF, {}, 7, 5, 1, nullptr},
    {"Operator15ManualSearch", 15, {}, 1, {}, false, 0x19, 7, 5, {}, 4, 4, 1, nullptr},
    {"Operator58AfterSearchMode3", 58, {}, 1, {{634, 3}}, false, 0x19, 7, 5, {}, 4, 0, 1, nullptr},
    {"Operator26ManualSearch", 26, {0x10}, 1, {}, false, 1, 7, 5, {0x30}, 4, 4, 1, nullptr},
    {"Operator26ConfiguredList", 26, {0x10}, 1, {}, false, 1, 7, 5, {0x30}, 4, 0, 0, nullptr},
    {"Operator24EntitledBouquetsWithoutCa", 24, {}, 1, {}, false, 1, 7, 5, {0x250}, 4, 0, 0, nullptr},
    {"Operator24OutsideItsRange", 24, {}, 1, {}, false, 1, 7, 5, {0x30}, 4, 0, 1, nullptr},
    {"Operator34ByLogicWithoutItsBouquet", 34, {}, 1, {}, false, 1, 7, 5, {0x30}, 4, 0, 0, nullptr},
    {"Operator34ByLogicWithItsBouquet", 34, {}, 1, {}, false, 1, 7, 5, {0x7011}, 4, 0, 1, nullptr},
    {"Operator34OtherSortType", 34, {}, 1, {}, false, 1, 7, 5, {0x30}, 16, 0, 1, nullptr},
};

class ServiceValidity : public usertest::UserSiTest, public ::testing::WithParamInterface<ValidityCase> {};

TEST_P(ServiceValidity, Case) {
  const ValidityCase &k = GetParam();
  setOperator(k.op);
  Configure_getData()->applicationSet->retainLogicChannel = k.retain;
  if (!k.configured.empty()) {
    std::vector<uint16_t> list = {static_cast<uint16_t>(k.configured.size())};
    list.insert(list.end(), k.configured.begin(), k.configured.end());
    Configure_setValue(Configure_getApi(), 15, reinterpret_cast<intptr_t>(list.data()));
  }
  for (const auto &[id, value] : k.si) dvbtest::siValues()[id] = value;
  SDTService *s = service(k.sid, k.type, k.lcn, "Daily News", k.bouquets);
  if (k.hidden) s->stateFlags |= SDT_SERVICE_HIDDEN;
  EXPECT_EQ(CheckIsValidService(s, k.sortType, k.mode), k.expected);
  if (k.logLine) { EXPECT_TRUE(logged(k.logLine)) << k.logLine; }
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceValidity, ::testing::ValuesIn(kValidity),
                         [](const auto &info) { return std::string(info.param.label); });

class ServiceValidityNull : public usertest::UserSiTest {};

TEST_F(ServiceValidityNull, ANullServiceIsInvalid) { EXPECT_EQ(CheckIsValidService(nullptr, 4, 0), 0); }


TEST(ServiceTypes, ValidTypesAndHighDefinitionByOperator) {
  const std::vector<int> valid = {1, 2, 3, 5, 6, 12, 16, 17, 0xE0, 0xE1, 0xF0, 0xF2, 0xF3, 0xF4,
                                  0xF5, 0xF6, 0xF8, 0xF9, 0xFA, 0xFB, 0xFFFE};
  for (int t = 0; t <= 0x1FF; ++t)
    if (t != 0x81) { EXPECT_EQ(CheckIsValidType(t), std::find(valid.begin(), valid.end(), t) != valid.end()) << t; }
  EXPECT_EQ(CheckIsValidType(0xFFFE), 1);
  EXPECT_EQ(CheckIsValidType(0xFFFF), 0);
  EXPECT_EQ(CheckIsValidType(0x81), 0) << "operator 0 without a configuration";
}

class CaSortBouquet : public dvbtest::DvbTest {};

TEST_F(CaSortBouquet, FixedIdsWhileTheCaModuleIsAbsent) {
  Configure_initialize();
  Configure_getData()->applicationSet->logicChannelBouquetIdCount = 0;
  const std::map<int, int> ids = {{15, 0}, {21, 1001}, {25, 800}, {27, 0x7011}, {32, 0x62E3},
                                  {34, 0x7011}, {16, 0xFFFF}, {0, 0xFFFF}};
  for (const auto &[op, id] : ids) {
    Configure_getData()->system->operatorId = op;
    EXPECT_EQ(GetCaSortBouquetId(), id) << op;
  }
  Configure_finalize();
}

// The CA module's double in the form of its slots: the bouquet-id call writes the card's bouquet
// as 16 bits (0 answers nothing) and answers 0; the entitlement call writes 32-bit ids up to the
// capacity its count pointer holds, their number through it, and answers 1 (0: no card).
struct CaDouble {
  static inline uint16_t cardBouquet = 0;
  static inline std::vector<uint32_t> entitled;
  static inline int entitleAnswer = 1;
  static uintptr_t bouquetId(uintptr_t out) {
    std::memcpy(reinterpret_cast<void *>(out), &cardBouquet, sizeof cardBouquet);
    return 0;
  }
  static int entitleIds(uint32_t *ids, int32_t *count) {
    if (entitleAnswer != 1) return entitleAnswer;
    const size_t n = std::min(entitled.size(), static_cast<size_t>(*count));
    std::copy(entitled.begin(), entitled.begin() + static_cast<long>(n), ids);
    *count = static_cast<int32_t>(n);
    return 1;
  }
};

class CaAnswers : public usertest::UserSiTest {
 protected:
  void beforeShell() override {
    static void *table[6] = {};
    table[3] = reinterpret_cast<void *>(&CaDouble::bouquetId);
    table[4] = reinterpret_cast<void *>(&CaDouble::entitleIds);
    SdkModule record{};
    record.table = table;
    CaDouble::cardBouquet = 0;
    CaDouble::entitled.clear();
    CaDouble::entitleAnswer = 1;
    ASSERT_EQ(sdk_registerModule("ca", &record), 1);
  }
  void TearDown() override {
    UserSiTest::TearDown();
    sdk_unregisterModule("ca");
  }
};

TEST_F(CaAnswers, Operator32TakesTheCardsBouquet) {
  setOperator(32);
  EXPECT_EQ(GetCaSortBouquetId(), 0x62E3) << "a card answering no bouquet";
  CaDouble::cardBouquet = 0x1234;
  EXPECT_EQ(GetCaSortBouquetId(), 0x1234);
  setOperator(27);
  EXPECT_EQ(GetCaSortBouquetId(), 0x7011) << "the other operators keep their fixed ids";
}

TEST_F(CaAnswers, Operator24KeepsServicesOfEntitledBouquets) {
  setOperator(24);
  usertest::BatBouquets::list = {{0x250, "37"}, {0x251, "38"}, {0x252, "News"}, {0x253, "99999999"}};
  CaDouble::entitled = {37};
  SDTService *entitled = service(7, 1, 5, "A", {0x250});
  SDTService *other = service(8, 1, 5, "B", {0x251});
  SDTService *outside = service(9, 1, 5, "C", {0x30});
  EXPECT_EQ(CheckIsValidService(entitled, 4, 0), 1);
  EXPECT_EQ(CheckIsValidService(other, 4, 0), 0);
  EXPECT_EQ(CheckIsValidService(outside, 4, 0), 1) << "no bouquet from 0x201 to 0x300: no list";
  dvbtest::siValues()[594] = 1;
  EXPECT_EQ(CheckIsValidService(other, 4, 0), 1) << "after a search the list is not built";
  dvbtest::siValues()[594] = 0;
  CaDouble::entitled = {40};
  EXPECT_EQ(CheckIsValidService(entitled, 4, 0), 0) << "no entitled bouquet in the BAT";
  CaDouble::entitled = {37};
  CaDouble::entitleAnswer = 0;
  EXPECT_EQ(CheckIsValidService(entitled, 4, 0), 0) << "no card: nothing entitled";
}

// ---- Keywords ----

// The DVB message module's pinyin spelling for the characters of the tests: 中 and 央 (GBK
// D6D0 and D1EB) spelt with a space after each, other bytes copied.
int pinyinDouble(const char *text, char *buffer, int size) {
  std::string out;
  for (const char *p = text; *p;) {
    if (std::strncmp(p, "\xD6\xD0", 2) == 0) out += "zhong ", p += 2;
    else if (std::strncmp(p, "\xD1\xEB", 2) == 0) out += "yang ", p += 2;
    else out += *p++;
  }
  if (size <= 0) return 0;
  const size_t n = std::min(out.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, out.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

class KeywordMatch : public dvbtest::DvbTest {
 protected:
  void TearDown() override {
    dvbcore_setModuleDvbNeighbour(nullptr);
    DvbTest::TearDown();
  }
  static void withPinyin() {
    static const DvbcModuleDvbNeighbour table = {
        .create = nullptr,
        .destroy = nullptr,
        .initialize = nullptr,
        .start = nullptr,
        .getValue = nullptr,
        .setValue = nullptr,
        .gbkToPinyin = pinyinDouble,
        .channelNameSortKey = nullptr};
    dvbcore_setModuleDvbNeighbour(&table);
  }
};

constexpr const char *kZhongYang = "\xe4\xb8\xad\xe5\xa4\xae";  // 中央 in UTF-8

TEST_F(KeywordMatch, PlainNamesMatchBySubstringWithoutCaseOrSpaces) {
  for (bool pinyin : {false, true}) {
    if (pinyin) withPinyin();
    struct Row {
      const char *name, *keyword;
      int expected;
    };
    const Row rows[] = {{"Daily News", "news", 1}, {"Daily News", "NEWS", 1},  {"Daily News", "ly n", 1},
                        {"Daily News", "daily news", 1}, {"Daily News", "", 0}, {"Daily News", "dn", 1},
                        {"Daily News", "dnx", 0}, {"Daily News", "sports", 0}, {"", "news", 0},
                        {nullptr, "news", 0}, {"Daily News", nullptr, 0}};
    for (const Row &r : rows)
      EXPECT_EQ(dvb_matchSearchKeyword(r.name, r.keyword), r.expected)
          << (r.name ? r.name : "null") << " / " << (r.keyword ? r.keyword : "null") << " pinyin " << pinyin;
  }
}

TEST_F(KeywordMatch, ChineseNamesMatchTheirPinyinByWordStarts) {
  withPinyin();
  const std::map<std::string, int> rows = {{"zy", 1},   {"zhy", 1}, {"yang", 1}, {"zg", 0},
                                           {"ZY", 1},   {"zhongyang", 1}, {"zhong yang", 1},
                                           {"yz", 0},   {kZhongYang, 1}};
  for (const auto &[keyword, expected] : rows)
    EXPECT_EQ(dvb_matchSearchKeyword(kZhongYang, keyword.c_str()), expected) << keyword;
}

// The EPG's programme search reaches the match through the DVB core's user-database seam.
TEST_F(KeywordMatch, TheProgrammeSearchMatchesThroughTheCoresSeam) {
  withPinyin();
  EXPECT_EQ(dvbcore_userMatchKeyword(kZhongYang, "zy"), 0) << "no user database installed";
  DvbUserDb_install();
  EXPECT_EQ(dvbcore_userMatchKeyword(kZhongYang, "zy"), 1);
  EXPECT_EQ(dvbcore_userMatchKeyword(kZhongYang, "yz"), 0);
  DvbUserDb_uninstall();
}

TEST_F(KeywordMatch, WithoutPinyinAChineseKeywordStillMatchesItsName) {
  EXPECT_EQ(dvb_matchSearchKeyword(kZhongYang, kZhongYang), 1);
  EXPECT_EQ(dvb_matchSearchKeyword(kZhongYang, "\xe5\xa4\xae"), 1);
  EXPECT_EQ(dvb_matchSearchKeyword(kZhongYang, "zy"), 0) << "no initials without the pinyin spelling";
  // Said once in a process (an earlier test may have said it already), not at every match.
  EXPECT_LE(countLogged("no pinyin spelling"), 1);
}

TEST_F(KeywordMatch, LongTextsAreCutAtTheKeysLength) {
  const std::string name = std::string(200, 'a') + "tail";
  EXPECT_EQ(dvb_matchSearchKeyword(name.c_str(), "tail"), 0) << "past the 127 bytes of the key";
  EXPECT_EQ(dvb_matchSearchKeyword(name.c_str(), std::string(127, 'a').c_str()), 1);
  EXPECT_EQ(dvb_matchSearchKeyword(name.c_str(), std::string(300, 'a').c_str()), 1) << "the keyword is cut too";
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += kZhongYang;
  EXPECT_EQ(dvb_matchSearchKeyword(chinese.c_str(), kZhongYang), 1);
}

}  // namespace
