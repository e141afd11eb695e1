// The disentitlement lists, the access-criteria and identity lists and the DVL entry points
// over the real CA manager.
#include <gtest/gtest.h>

#include <string>

#include "ca_cajsi.h"
#include "ca_cdca_env.h"
#include "ca_module.h"
#include "ca_records.h"

namespace {

// Checks the list accessors for their limits, their empty results and their null handling. Most
// tests put records straight into the manager through m, call an accessor, and compare the copied
// records and the count it reports. An empty list and a refused call are different outcomes: the
// first answers 0 with count 0, the second -1. Some of the refusals are also recognised by their
// log line.
class CajsiEntitle : public ca_test::CdcaCardEnv {
 protected:
  // Operators 7 and 9 with three disentitlement records each; another CA type keeps the
  // adapter's refresh from rewriting them.
  void twoOperators() {
    m->currentCaType.store(12);
    for (int i = 0; i < 2; ++i) {
      CAOperatorInfo &o = m->operators[i];
      o.operatorId = i ? 9 : 7;
      o.disentitleCount = 3;
      // The number tells owner and position: operator 7 gets 100 to 102 and operator 9 gets 200 to
      // 202, so a wrong order or a skipped record shows up in the copied list.
      for (int k = 0; k < 3; ++k) o.disentitles[k].checkNumber = static_cast<uint32_t>((i + 1) * 100 + k);
    }
    m->operatorCount = 2;
  }
};

TEST_F(CajsiEntitle, DisentitlementsAreCutAtFive) {
  twoOperators();
  CADisentitleCheck records[CAGMJS_DISENTITLE_LEN] = {};
  int32_t count = -1;
  // Operator id -1 asks for all operators. Three and three records make six, so 202 is dropped and
  // the loss is logged.
  EXPECT_EQ(CAManager_cajsi_getDisentitleinfo(records, &count, -1), 0);
  ASSERT_EQ(count, 5);
  const uint32_t expected[] = {100, 101, 102, 200, 201};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(records[i].checkNumber, expected[i]) << i;
  EXPECT_TRUE(logged("[MODCA][JSOPERATOR][CAManager_cajsi_getAllDisentitleinfo]warning,data lost!!\n"));
  // With two records left, the list for operator 9 stays below the limit of five, and the count
  // must be its own length.
  m->operators[1].disentitleCount = 2;
  EXPECT_EQ(CAManager_cajsi_getDisentitleinfo(records, &count, 9), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(records[0].checkNumber, 200u);
  EXPECT_EQ(records[1].checkNumber, 201u);
  EXPECT_EQ(CAManager_cajsi_getDisentitleinfo(records, &count, 55), 0);
  EXPECT_EQ(count, 0) << "an unknown operator gives an empty list";
  m->operators[0].disentitleCount = 9;  // more than the records hold: never past five
  EXPECT_EQ(CAManager_cajsi_getDisentitleinfo(records, &count, 7), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(CAManager_cajsi_getDisentitleinfo(nullptr, &count, 7), -1);
}

TEST_F(CajsiEntitle, EmptyListsAndTheDvlEntryPoints) {
  twoOperators();
  char texts[4][64] = {};
  // Starting at 5 proves that the call stores 0 itself, even when it answers -1.
  int32_t count = 5;
  EXPECT_EQ(CAManager_cajsi_getCAACList(-1, texts, &count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(CAManager_cajsi_getCAACList(7, texts, &count), -1);
  char ids[2][100] = {};
  count = 5;
  EXPECT_EQ(CAManager_cajsi_getIDInfo(ids, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(CAManager_cajsi_DVLGetLisenceInfo(nullptr), -1);
  EXPECT_EQ(CAManager_cajsi_DVLPlaybackStart(nullptr, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(CAManager_cajsi_DVLRecoderStart(1, "u", nullptr), -1);
  EXPECT_EQ(CAManager_cajsi_setDVLGenericMetaData(1, nullptr), -1);
  EXPECT_EQ(CAManager_cajsi_setDVLSpecificMetaData(1, nullptr), -1);
  // Each null argument above has its own log line, which ties the -1 to the argument check of that
  // entry point.
  for (const char *line : {"[MODCA][CADVL][CAManager_cajsi_DVLGetLisenceInfo] uri error!\n",
                           "[MODCA][CADVL][CAManager_cajsi_DVLPlaybackStart] credentials error!\n",
                           "[MODCA][CADVL][CAManager_cajsi_DVLRecoderStart] lisence error!\n",
                           "[MODCA][CADVL][CAManager_cajsi_setDVLGenericMetaData] data error!\n",
                           "[MODCA][CADVL][CAManager_cajsi_setDVLSpecificMetaData] data error!\n"})
    EXPECT_TRUE(logged(line)) << line;
  EXPECT_EQ(CAManager_cajsi_noop(), 0);
}

TEST_F(CajsiEntitle, OnlyTheFirstDvlSlotIsFound) {
  const CADvlRecord *first = &m->dvlSlots[0];
  EXPECT_EQ(CAManager_cajsi_findDVLSlot(first), 0);
  EXPECT_EQ(CAManager_cajsi_findDVLSlot(first->bytes + 1), -1) << "inside the slot";
  EXPECT_EQ(CAManager_cajsi_findDVLSlot(&m->dvlSlots[1]), -1);
  EXPECT_EQ(CAManager_cajsi_findDVLSlot(nullptr), -1);
  // Equal content is not enough, because a slot is recognised by its address.
  CADvlRecord copy = *first;
  EXPECT_EQ(CAManager_cajsi_findDVLSlot(&copy), -1) << "the same bytes elsewhere";
  CAModule_exit();
  EXPECT_EQ(CAManager_cajsi_findDVLSlot(first), -1) << "no manager";
}

}  // namespace
