// The merges over the cached operators and the list copies. Under another CA type the adapter's
// per-operator refresh leaves the caches as the test set them, so each operator's refresh
// yields the records placed here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ca_cajsi.h"
#include "ca_cdca_env.h"
#include "ca_records.h"

namespace {

class CaLists : public ca_test::CdcaCardEnv {
 protected:
  static size_t logCount(const std::string &text) {
    const std::string all = log();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  void operators(int n) {
    m->currentCaType.store(12);
    for (int i = 0; i < n; ++i) m->operators[i].operatorId = 10 + i;
    m->operatorCount = n;
  }
};

TEST_F(CaLists, MergesKeepTheCachesCapacity) {
  operators(2);
  for (int i = 0; i < 200; ++i) m->products[i].productId = static_cast<uint32_t>(1000 + i);
  m->entitleCount = 200;
  EXPECT_EQ(CAManager_cajsi_getAllEntitleInfo(), 1);
  EXPECT_EQ(m->entitleCount, 300);
  EXPECT_EQ(m->products[199].productId, 1199u);
  EXPECT_EQ(m->products[200].productId, 1000u) << "the second operator's first records";
  EXPECT_EQ(m->products[299].productId, 1099u);
  EXPECT_EQ(logCount("[MODCA][JSENTITLE][CAManager_cajsi_getAllEntitleInfo]warning,data lost!!\n"), 1u);

  operators(3);
  for (int i = 0; i < 8; ++i) m->wallets[i].slotId = static_cast<uint8_t>(i + 1);
  m->walletCount = 8;
  std::vector<CAWalletInfo> wallets(CDCA_MAX_WALLET_SLOTS);
  int32_t count = -1;
  EXPECT_EQ(CAManager_cajsi_getWalletInfo(wallets.data(), &count, -1), 0);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(wallets[19].slotId, 4);

  // The entitlement list of all operators through the accessor: the merge, then the copy.
  m->entitleCount = 2;
  std::vector<CAIppvProgram> list(CDCA_MAX_ENTITLES);
  EXPECT_EQ(CAManager_cajsi_getEntitleInfo(list.data(), &count, -1, 0), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(list[5].productId, 1001u);
  EXPECT_EQ(CAManager_cajsi_getEntitleInfo(nullptr, &count, -1, 0), -1);
}

// The second entitlement list through its own accessor: the same merge and copy over the
// 172-byte records, the first list left as it was.
TEST_F(CaLists, TheSecondEntitlementListMergesAndCopiesItsOwnRecords) {
  operators(2);
  for (int i = 0; i < 200; ++i) {
    m->entitleBriefs[i].productId = static_cast<uint32_t>(1000 + i);
    std::snprintf(m->entitleBriefs[i].beginDate, sizeof m->entitleBriefs[i].beginDate, "2001-01-%02d", i % 28 + 1);
  }
  m->products[0].productId = 77;
  m->entitleCount = 200;
  std::vector<CAEntitleBrief> list(CDCA_MAX_ENTITLES);
  int32_t count = -1;
  EXPECT_EQ(CAManager_cajsi_getEntitleRecords(list.data(), &count, -1), 0);
  ASSERT_EQ(count, 300);
  EXPECT_EQ(list[199].productId, 1199u);
  EXPECT_EQ(list[200].productId, 1000u) << "the second operator's first records";
  EXPECT_STREQ(list[200].beginDate, "2001-01-01");
  EXPECT_EQ(list[299].productId, 1099u);
  EXPECT_EQ(m->products[0].productId, 77u) << "the first list is not touched";
  EXPECT_EQ(logCount("[MODCA][JSENTITLE][CAManager_cajsi_getAllEntitleInfo]warning,data lost!!\n"), 1u);
  EXPECT_EQ(logCount("[MODCA][JSENTITLE][CAManager_cajsi_getEntitleRecords] nums=300\n"), 1u);

  // One operator: its refresh only, no merge.
  m->entitleCount = 3;
  list[3].productId = 5;
  EXPECT_EQ(CAManager_cajsi_getEntitleRecords(list.data(), &count, 10), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(list[3].productId, 5u) << "nothing past the count";
  EXPECT_EQ(CAManager_cajsi_getEntitleRecords(list.data(), nullptr, -1), -1);
  EXPECT_EQ(logCount("[MODCA][JSENTITLE][CAManager_cajsi_getEntitleRecords] me:"), 1u);
}

TEST_F(CaLists, WithoutOperatorsTheSingleRefreshStands) {
  operators(0);
  m->programCount = 3;
  std::vector<CAIppvProgram> list(CDCA_MAX_ENTITLES);
  int32_t count = -1;
  EXPECT_EQ(CAManager_cajsi_getPrograms(list.data(), &count, "IPPV", -1, 0), 0);
  EXPECT_EQ(count, 3);
  CAPlayChannel channels[CA_MAX_PLAY_CHANNELS];
  EXPECT_EQ(CAManager_cajsi_getPlayChannel(channels, &count), 0);
  EXPECT_EQ(count, 0) << "never filled";
  EXPECT_EQ(CAManager_cajsi_getAllEntitleInfo(), 1);
  EXPECT_EQ(m->entitleCount, 0) << "no operator: an empty list";
}

// The page's answers to the IPPV offer on screen: a buy at the given price entry of the offer, a
// cancel whatever the offer's prices.
TEST_F(CaLists, IppvOrdersGoToTheAdapterWithThePriceEntry) {
  cardIn();
  {
    std::lock_guard<std::mutex> lock(m->cdcaProductLock);
    m->currentIppv.priceCount = 1;
    std::strcpy(m->currentIppv.prices[0].value, "30");
    std::strcpy(m->currentIppv.prices[0].type, "0");
  }
  EXPECT_EQ(CAManager_cajsi_setIPPVorder(9, "918273", 9, 0, 5), 0);
  EXPECT_EQ(CAManager_cajsi_setIPPVorder(0, "000000", 0, 1, 0), -1) << "one price only";
  EXPECT_EQ(CAManager_cajsi_setIPPVorder(0, "12345", 0, 0, 0), -1);
  EXPECT_EQ(CAManager_cajsi_setIPPVorder(0, nullptr, 0, 0, 0), -1);
  EXPECT_EQ(CAManager_cajsi_exitIPPVorder(0, "000000", 0, 7), 0) << "a cancel reads no price";
  EXPECT_EQ(CAManager_cajsi_exitIPPVorder(0, "0000000", 0, 0), -1);
  EXPECT_FALSE(logged("918273")) << "no PIN in the log";
  m->currentCaType.store(12);
  EXPECT_EQ(CAManager_cajsi_exitIPPVorder(0, "000000", 0, 0), -1) << "another CA type";
}

}  // namespace
