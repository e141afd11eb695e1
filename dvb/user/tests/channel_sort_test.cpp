// The sort types of a channel list: key codes to sort types with the operators' turns, the
// derived types of common users, the array tables and the first channel numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "channel_sort.h"
#include "service_validity.h"
#include "user_si_env.h"

namespace {

struct SortCase {
  const char *label;
  int op;
  std::vector<uint8_t> keys;  // empty: the configured keys
  std::map<int, uintptr_t> si;
  bool batHoldsSortBouquet;
  int expected;
  const char *logLine;  // null: none asked
};

const SortCase kSorts[] = {
    {"TypeLogicThenOther", 16, {5, 7, 99}, {}, false, 4, "UserChannel.sortType = serviceType:logicChannel\n"},
    {"LogicIdThenOther", 16, {7, 6, 11}, {}, false, 13, nullptr},
    {"TypeLogicIdIncrease", 16, {5, 7, 6, 10}, {}, false, 6, nullptr},
    {"TypeLogicId", 16, {5, 7, 6}, {}, false, 5, nullptr},
    {"TypeLogicIncrease", 16, {5, 7, 10}, {}, false, 7, nullptr},
    {"TypeLogicHd", 16, {5, 7, 16}, {}, false, 8, nullptr},
    {"TypeIncrease", 16, {5, 10}, {}, false, 2, nullptr},
    {"TypeDiscontinuous", 16, {5, 11}, {}, false, 3, nullptr},
    {"TypeId", 16, {5, 6}, {}, false, 9, nullptr},
    {"TypeIdIncrease", 16, {5, 6, 10}, {}, false, 10, nullptr},
    {"TypeAlone", 16, {5}, {}, false, 1, nullptr},
    {"Logic", 16, {7}, {}, false, 11, nullptr},
    {"LogicDuplicable", 16, {7, 13}, {}, false, 12, nullptr},
    {"LogicIncrease", 16, {7, 10}, {}, false, 13, nullptr},
    {"LogicIdIncrease", 16, {7, 6, 10}, {}, false, 14, nullptr},
    {"IdAlone", 16, {6}, {}, false, 16, nullptr},
    {"IdIncrease", 16, {6, 10}, {}, false, 17, nullptr},
    {"Name", 16, {8}, {}, false, 18, nullptr},
    {"Random", 16, {9}, {}, false, 19, nullptr},
    {"RegionA", 16, {12}, {}, false, 22, nullptr},
    {"RegionB", 16, {14}, {}, false, 23, nullptr},
    {"RegionC", 16, {15}, {}, false, 24, nullptr},
    {"GeneralOrder", 16, {17}, {}, false, 31, nullptr},
    {"UnknownFirstCode", 16, {99, 5}, {}, false, 32, "UserChannel.sortType = unknown sortType\n"},
    {"ConfiguredKeys", 16, {}, {}, false, 4, nullptr},  // the default "channelList" 5, 7, 8, 9
    {"Operator59TurnsToServiceId", 59, {5, 7}, {{639, 1}, {638, 0}}, false, 9,
     "UserChannel.sortType = serviceType:serviceId\n"},
    {"Operator59Without639", 59, {5, 7}, {{639, 0}, {638, 0}}, false, 4, nullptr},
    {"Operator59With638", 59, {5, 7}, {{639, 1}, {638, 1}}, false, 4, nullptr},
    {"OtherOperatorNoTurn", 16, {5, 7}, {{639, 1}, {638, 0}}, false, 4, nullptr},
    {"Operator34BatWithoutItsBouquet", 34, {5, 7}, {}, false, 16,
     "[RAZEVA][DVBUSER]no bouquet found for 0x7011 . default use CHANNEL_SORT_ID \n"},
    {"Operator34BatWithItsBouquet", 34, {5, 7}, {}, true, 4, nullptr},
};

class ChannelSortKeys : public usertest::UserSiTest, public ::testing::WithParamInterface<SortCase> {};

TEST_P(ChannelSortKeys, Case) {
  const SortCase &k = GetParam();
  setOperator(k.op);
  for (const auto &[id, value] : k.si) dvbtest::siValues()[id] = value;
  usertest::BatBouquets::list = {{0x0102, "Family"}};
  if (k.batHoldsSortBouquet) usertest::BatBouquets::list.push_back({0x7011, "Sorted"});
  uint32_t keys = 0;
  for (size_t i = 0; i < k.keys.size(); ++i) keys |= static_cast<uint32_t>(k.keys[i]) << (8 * i);
  EXPECT_EQ(ChannelSortType_fromKeys(keys), k.expected);
  if (k.logLine) { EXPECT_TRUE(logged(k.logLine)) << k.logLine; }
}

INSTANTIATE_TEST_SUITE_P(Keys, ChannelSortKeys, ::testing::ValuesIn(kSorts),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ChannelSortTables, DerivedTypesOfCommonUsers) {
  const std::map<int, int> derived = {{4, 1}, {7, 1}, {8, 1}, {11, 19}, {12, 19}};
  for (int t = 0; t <= 33; ++t) {
    const auto it = derived.find(t);
    EXPECT_EQ(ChannelSortType_derived(static_cast<ChannelSortType>(t)), it == derived.end() ? t : it->second) << t;
  }
}

TEST(ChannelSortTables, ArraysOfChannelTypesBothWays) {
  const std::map<int, int> arrays = {{1, 1}, {2, 2}, {3, 3}, {12, 4}, {16, 5}, {0x81, 6}, {6, 7}, {0xFFFE, 8}, {5, 9}};
  for (const auto &[type, index] : arrays) {
    EXPECT_EQ(ChannelList_typeIndex(type), index) << type;
    EXPECT_EQ(ChannelList_indexType(index), type) << index;
  }
  for (int other : {0, 4, 7, 0x19, 0xFFFF}) EXPECT_EQ(ChannelList_typeIndex(other), 0) << other;
  EXPECT_EQ(ChannelList_indexType(0), 0);
  EXPECT_EQ(ChannelList_listIndex(1, 11), 0);
  EXPECT_EQ(ChannelList_listIndex(1, 7), 1);
  EXPECT_EQ(ChannelList_listIndex(0x81, 31), 6);
  EXPECT_EQ(ChannelList_listIndex(0x81, 16), 0);
  const std::vector<int> byType = {1, 2, 3, 4, 7, 8, 9, 10, 22, 23, 24};
  const std::vector<int> byLogic = {4, 7, 8, 11, 12, 13, 14};
  for (int t = 0; t <= 33; ++t) {
    EXPECT_EQ(ChannelSortType_isByType(static_cast<ChannelSortType>(t)),
              std::find(byType.begin(), byType.end(), t) != byType.end() ? 1 : 0)
        << t;
    EXPECT_EQ(ChannelSortType_isByLogic(static_cast<ChannelSortType>(t)),
              std::find(byLogic.begin(), byLogic.end(), t) != byLogic.end() ? 1 : 0)
        << t;
  }
}

class FirstChannelNumbers : public dvbtest::DvbTest {};

TEST_F(FirstChannelNumbers, ComeFromTheirItemsAndTeletextAndNoConfigurationGiveOne) {
  EXPECT_EQ(GetFirstChannelNumber(1), 1) << "no configuration";
  EXPECT_EQ(DvbConfig_getOperator(), 0) << "no configuration";
  Configure_initialize();
  ApplicationSetConfig *a = Configure_getData()->applicationSet;
  a->firstChannelNum = 100;
  a->firstChannelNumVideo = 200;
  a->firstChannelNumAudio = 300;
  a->firstChannelNumOc = 400;
  const std::map<int, int> numbers = {{0, 100}, {1, 200}, {2, 300}, {12, 400}, {0x81, 100}, {3, 1}};
  for (const auto &[type, number] : numbers) EXPECT_EQ(GetFirstChannelNumber(type), number) << type;
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]NEED TO GET TELETEXT FIRST CHANNEL NUMBER!!!!\n"));
  EXPECT_TRUE(logged("UserChannel.GetFirstChannelNumber the first channel number = 300!"));
  Configure_finalize();
}

}  // namespace
