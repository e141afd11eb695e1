// The CDCA adapter's card half against the real simulated kernel and a card file of the test:
// PIN, rating and work-period rules, system information, child cards and feeding, bouquet and
// area codes, and the manager's "ca" slots 3 and 20 through it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "appcdca_gmjs.h"
#include "ca_cajsi.h"
#include "ca_monitor.h"
#include "ca_cdca_env.h"
#include "cdca_host.h"
#include "cdca_kernel.h"
#include "ca_internal.h"
#include "cdca_prompts.h"
#include "configure.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"
#include "tavrix_porting.h"

namespace {

namespace fs = std::filesystem;

// Exercises the card functions of the adapter and the manager slots that lead to them, with
// results read from return codes, output arguments and the manager's cached fields behind m. Most
// tests call cardIn() first, because many functions refuse to work before the card is accepted.
// Operator data also waits for operatorQueryReady, which a test sets by hand or reaches by moving
// the test clock and running the tick. The last tests run loaders, slots and readers on several
// threads over the same caches.
class CdcaAdapter : public ca_test::CdcaCardEnv {};

TEST_F(CdcaAdapter, PinChangesFollowTheirOrderOfChecksAndReachTheCardFile) {
  cardIn();
  struct Case {
    const char *name, *oldPin, *newPin;
    int result;
  };
  // The rows depend on their order, since they all act on one card. The successful change from
  // 000000 to 123456 has to come before the last row, which shows that 000000 no longer works.
  const Case cases[] = {
      {"no old PIN", nullptr, "123456", -1},
      {"old PIN of five", "12345", "123456", -3},
      {"old PIN of seven", "1234567", "123456", -3},
      {"new PIN ending in a letter", "000000", "12345a", -1},
      {"new PIN of seven", "000000", "1234567", -5},
      {"new PIN of five", "000000", "12345", -5},
      {"wrong old PIN", "111111", "123456", -4},
      {"old PIN with a letter goes to the kernel, which refuses it", "12a456", "123456", -4},
      {"the right old PIN", "000000", "123456", 1},
      {"the old PIN no longer", "000000", "654321", -4},
  };
  for (const Case &c : cases) EXPECT_EQ(CAManager_CDCA_ChangePin(c.oldPin, c.newPin), c.result) << c.name;
  // The new PIN must have reached the card file, not just the kernel's memory.
  EXPECT_NE(cardFile().find("123456"), std::string::npos) << cardFile();
  EXPECT_FALSE(logged("123456")) << "a PIN in the log";
}

TEST_F(CdcaAdapter, RatingAndWorkPeriodAreCheckedBeforeTheKernel) {
  // The PIN and the rating are both acceptable here, so the 0 comes from the card state alone.
  EXPECT_EQ(CAManager_CDCA_setRating("000000", 10), 0) << "the card not yet accepted";
  EXPECT_TRUE(logged("[CAManager_CDCA_setRating][0] sc_status:"));
  cardIn();
  struct Rating {
    const char *pin;
    int rating, result;
  };
  // Each refused row has a single fault: a rating of 3 or 19, a PIN of five characters, a letter
  // in the PIN, or a wrong PIN. The good row comes last, so the 12 read back afterwards must stem
  // from it.
  for (const Rating &r : {Rating{"000000", 3, 0}, Rating{"000000", 19, 0}, Rating{"00000", 10, 0},
                          Rating{"00a000", 10, 0}, Rating{"111111", 10, 0}, Rating{"000000", 12, 1}})
    EXPECT_EQ(CAManager_CDCA_setRating(r.pin, r.rating), r.result) << r.pin << " " << r.rating;
  EXPECT_EQ(CAManager_CDCA_getRating(), 12);

  ASSERT_EQ(CAManager_CDCA_GetWorkTime(), 0);
  EXPECT_STREQ(m->workStart, "00:00");
  EXPECT_STREQ(m->workEnd, "23:58");
  // The list covers hour 24, minute 60, a time without seconds, a trailing character, second 60, a
  // negative hour and an empty text. The PIN is right each time, so the refusal comes from the
  // time.
  for (const char *bad : {"24:00:00", "12:60:00", "12:00", "12:00:00x", "12:00:60", "-1:00:00", ""})
    EXPECT_EQ(CAManager_CDCA_SetWorkTime("000000", bad, "23:00:00"), 0) << bad;
  EXPECT_EQ(CAManager_CDCA_SetWorkTime("00000a", "01:00:00", "23:00:00"), 0);
  EXPECT_EQ(CAManager_CDCA_SetWorkTime("111111", "01:00:00", "23:00:00"), 0) << "wrong PIN";
  // The widest period, from the first to the last second of the day, is still accepted.
  EXPECT_EQ(CAManager_CDCA_SetWorkTime("000000", "00:00:00", "23:59:59"), 1);
  EXPECT_EQ(CAManager_CDCA_SetWorkTime("000000", "08:30:00", "22:15:00"), 1);
  ASSERT_EQ(CAManager_CDCA_GetWorkTime(), 0);
  // Seconds are accepted on input but are not part of the cached text: 08:30:00 reads back as
  // 08:30.
  EXPECT_STREQ(m->workStart, "08:30");
  EXPECT_STREQ(m->workEnd, "22:15");
}

TEST_F(CdcaAdapter, SystemCardAndChildCardAnswersOfTheSimulatedKernel) {
  cardIn();
  EXPECT_EQ(CAManager_CDCA_GetCardStatus(), 1);
  ASSERT_EQ(CAManager_CDCA_getSysInfo(), 0);
  EXPECT_STREQ(m->caVersion, "0x0001e240");
  EXPECT_EQ(m->rating, 10);
  EXPECT_STREQ(m->caName, "CDCA");
  EXPECT_EQ(CAManager_CDCA_isPaired(), 3);
  ASSERT_EQ(CAManager_CDCA_GetSerialNumber(), 0);
  EXPECT_GT(std::strlen(m->cardNumber), 0u);
  EXPECT_STREQ(m->cardNumber, m->cardNumberCopy);
  EXPECT_FALSE(logged(m->cardNumber)) << "the card number in the log";
  // The upgrade parameters read the serial from the kernel and refresh the operators first.
  char serial[TAVRIX_CAM_SERIAL_SIZE] = {};
  int length = 0;
  // A wrong cached number is planted, so a match with cardNumberCopy shows that the serial was not
  // simply taken from this field.
  std::strcpy(m->cardNumber, "stale");
  EXPECT_EQ(tavrix_cam_upgrade_getparams(TAVRIX_CAM_UPGRADE_TYPE_SERIAL, serial, &length), 0);
  EXPECT_STREQ(serial, m->cardNumberCopy);
  EXPECT_EQ(length, static_cast<int>(std::strlen(serial)));
  int32_t tvn = -1;
  EXPECT_EQ(tavrix_cam_upgrade_getparams(TAVRIX_CAM_UPGRADE_TYPE_TVN, &tvn, &length), -1) << "the query not yet ready";
  // With the query ready, the same request succeeds, and operatorCount shows that it loaded the
  // operators on the way.
  m->operatorQueryReady.store(1);
  EXPECT_EQ(tavrix_cam_upgrade_getparams(TAVRIX_CAM_UPGRADE_TYPE_TVN, &tvn, &length), 0);
  EXPECT_EQ(m->operatorCount, 2);

  // The argument picks one of the simulated cards. Card 1 answers as a parent and card 3 as a
  // child, while the query for card 2 fails, so -1 has to be told apart from the valid answer 0.
  EXPECT_EQ(CAManager_CDCA_getCardMotherInfo(1), 1);
  EXPECT_EQ(m->canFeed, 2);
  EXPECT_EQ(CAManager_CDCA_getCardMotherInfo(3), 0);
  EXPECT_EQ(CAManager_CDCA_getCardMotherInfo(2), -1) << "the kernel fails";
  char text[32] = {};
  EXPECT_EQ(CAManager_CDCA_getCardLastFeedTime(1, text), -1) << "a parent card";
  EXPECT_EQ(CAManager_CDCA_getCardLastFeedTime(3, text), 0);
  EXPECT_EQ(std::strlen(text), 19u) << text;
  EXPECT_EQ(CAManager_CDCA_getCardFeedCycle(3), 30);
  EXPECT_EQ(CAManager_CDCA_getCardFeedCycle(0), -1);
  // Reading the feed data of card 1 leaves its length and operator in the manager. Feeding card 3
  // uses them up, which the length of 0 afterwards shows.
  EXPECT_EQ(CAManager_CDCA_getCardFeedData(1), 1);
  EXPECT_EQ(m->feedLength, 11);
  EXPECT_EQ(m->feedOperatorId, 1);
  EXPECT_EQ(CAManager_CDCA_setCardFeedData(3), 1);
  EXPECT_EQ(m->feedLength, 0);
  EXPECT_EQ(CAManager_CDCA_getCardFeedData(2), 0);
  EXPECT_EQ(CAManager_CDCA_getCardFeedData(0), -1);
  // Operator 1's AC list is left untouched by the kernel: its zeros count, as the first.
  EXPECT_EQ(CAManager_CDCA_getCardNetworkId(), 0);
  EXPECT_STREQ(m->networkId, "0x0");

  // Without the CDCA kernel selected: the gate's values, no kernel call.
  m->currentCaType.store(12);
  // The refusal value differs by function: the getters for the rating and the system information
  // answer -1, while the PIN change, the pairing query and the work-period setter answer 0.
  // Callers cannot test for one common error code.
  EXPECT_EQ(CAManager_CDCA_getRating(), -1);
  EXPECT_EQ(CAManager_CDCA_ChangePin("000000", "123456"), 0);
  EXPECT_EQ(CAManager_CDCA_getSysInfo(), -1);
  EXPECT_EQ(CAManager_CDCA_isPaired(), 0);
  EXPECT_EQ(CAManager_CDCA_SetWorkTime("000000", "01:00:00", "02:00:00"), 0);
}

TEST_F(CdcaAdapter, BouquetAndAreaCodesAndTheManagersSlots) {
  uint16_t bouquet = 0;
  setOperator(26);
  EXPECT_EQ(CAManager_CDCA_getBouquetId(&bouquet), -1) << "no card";
  // The output receives 257 although the call fails, so the return code alone tells whether the
  // value comes from the card.
  EXPECT_EQ(bouquet, 257);
  char text[16] = {};
  EXPECT_EQ(CAManager_CDCA_getCardAreaCode(1, text), -1);
  EXPECT_STREQ(text, "257");
  cardIn();
  EXPECT_EQ(CAManager_CDCA_getBouquetId(&bouquet), -1) << "operator 5511 is not on the card";

  setOperator(32);
  // The "ca" slot 3 writes the 16 bits of its cell and nothing beside them.
  uint16_t cells[3] = {0xAAAA, 0xAAAA, 0xAAAA};
  using BouquetSlot = int (*)(uint16_t *);
  // The slots are untyped entries and must be cast back to the function's real signature before
  // the call. The target sits between two marked cells, so a 32-bit store would show in its
  // neighbour.
  EXPECT_EQ(reinterpret_cast<BouquetSlot>(g_caManagerApi.slots[3])(&cells[1]), 0);
  EXPECT_EQ(cells[1], 22) << "operator 3's AC element 1";
  EXPECT_EQ(cells[0], 0xAAAA);
  EXPECT_EQ(cells[2], 0xAAAA);

  uint32_t area = 0;
  EXPECT_EQ(CAManager_CDCA_getCardAreaCodes(0, &area), 0);
  // The same code appears in two forms: 0x5001 is 5 * 4096 + 1 = 20481, the decimal text expected
  // below.
  EXPECT_EQ(area, 0x5001u);
  EXPECT_EQ(CAManager_CDCA_getCardAreaCode(1, text), 0);
  EXPECT_STREQ(text, "20481") << "decimal text for every operator code";
  // The manager's area-code slot reads the same code as a number.
  using AreaSlot = int (*)(uint32_t *);
  uint32_t number = 0;
  EXPECT_EQ(reinterpret_cast<AreaSlot>(g_caManagerApi.slots[20])(&number), 0);
  EXPECT_EQ(number, 0x5001u);
  EXPECT_EQ(CAManager_CDCA_getCardAreaCode(1, nullptr), -1);

  uint16_t pid = 0;
  EXPECT_EQ(CAManager_CDCA_getvideoECMPid(&pid), 0);
  EXPECT_EQ(pid, 0x1FFF) << "no service";
}

TEST_F(CdcaAdapter, OperatorsAreCachedOnlyOnceTheQueryIsReady) {
  cardIn();
  m->operators[0].operatorId = 9;  // a stale entry
  EXPECT_EQ(CAManager_CDCA_getOperatorInfos(), -1) << "within 10 s of the start";
  // A refused query does not leave old data behind: the planted id 9 is cleared, and the count is
  // 0.
  EXPECT_EQ(m->operators[0].operatorId, 0);
  EXPECT_EQ(m->operatorCount, 0);
  m->operatorQueryReady.store(1);
  ASSERT_EQ(CAManager_CDCA_getOperatorInfos(), 0);
  EXPECT_EQ(m->operatorCount, 2);
  EXPECT_EQ(m->operators[0].operatorId, 1);
  EXPECT_EQ(m->operators[0].area, 0) << "an AC list left untouched: zeros for the first";
  EXPECT_STREQ(m->operators[0].label, "0");
  EXPECT_STREQ(m->operators[0].offer, "0,0,0,0,0,0");
  EXPECT_EQ(m->operators[1].operatorId, 3);
  EXPECT_EQ(m->operators[1].area, 20481);
  EXPECT_STREQ(m->operators[1].label, "22");
  // The offer joins six values with commas, and the second entry in the cache belongs to operator
  // 3, so an index here is not an operator id.
  EXPECT_STREQ(m->operators[1].offer, "2,12345678,35331,5,6,0");
  EXPECT_EQ(CAManager_CDCA_checkOperatorId(), 1);
  int value = 0;
  EXPECT_EQ(CAManager_CDCA_openPackage(&value), 0);
  EXPECT_EQ(m->openPackage, 2);
  // Input 0 was stored as 2 above. Input 7 also answers 0 but leaves that 2 in place, so the
  // return code does not tell whether anything was stored.
  value = 7;
  EXPECT_EQ(CAManager_CDCA_openPackage(&value), 0);
  EXPECT_EQ(m->openPackage, 2) << "another value changes nothing";
  EXPECT_EQ(CAManager_CDCA_openPackage(nullptr), -1);
}

// The operator query waits 10 s from its stored time, or the milliseconds config.ini gives;
// a value that is not a number keeps the 10 s.
TEST_F(CdcaAdapter, TheOperatorQueryWaitsItsDelayOfTenSecondsOrTheConfiguredOne) {
  struct Row {
    const char *config;
    int64_t delayMs;
  };
  // The third row gives a word instead of a number and must behave like the first row, where the
  // setting is absent.
  for (const Row &row : {Row{"", 10000}, Row{"ca-operator-query-delay-ms = 1500\n", 1500},
                         Row{"ca-operator-query-delay-ms = soon\n", 10000}}) {
    SCOPED_TRACE(row.config);
    reloadConfigWithTheModuleDown(std::string("debug-ca-level=7\n") + row.config);
    // The reload takes the module down, so the pointer from before must not be used again.
    m = CAManager_getInstance();
    ASSERT_NE(m, nullptr);
    m->operatorQueryReady.store(0);
    m->operatorQueryTime.store(sdk_time_getMs());
    // The limit itself is still too early. With 1500 ms configured, the tick at 1500 leaves the
    // flag at 0 and the one at 1501 sets it.
    sdk_testClock_advance(row.delayMs);
    CAManager_ontimer(0, 0, 0);
    EXPECT_EQ(m->operatorQueryReady.load(), 0) << "not before its delay";
    sdk_testClock_advance(1);
    CAManager_ontimer(0, 0, 0);
    // Each row must start from an unmoved clock, otherwise the advance of one row would add to the
    // next.
    sdk_testClock_reset();
    EXPECT_EQ(m->operatorQueryReady.load(), 1);
  }
  EXPECT_TRUE(logged("ca-operator-query-delay-ms = 'soon' is not a number of milliseconds: 10000 ms"));
}

// The card file's entitlements: each operator's list, and every product id through "ca" slot 4.
TEST_F(CdcaAdapter, TheCardFilesEntitlementsAreListedAndTheirIdsReachTheManagersSlot) {
  // The entries of operator 3 stand on both sides of that of operator 1, so the lists below show
  // the filtering by operator as well as the order within one operator.
  std::ofstream(dir_ / "smartcard.json")
      << "{\"inserted\": true, \"entitlements\": ["
         "{\"operator\": 3, \"product\": 4, \"begin\": \"2020-01-05\", \"end\": \"2030-12-31\"},"
         "{\"operator\": 1, \"product\": 70000, \"begin\": \"2001-02-03\", \"end\": \"2099-11-09\"},"
         "{\"operator\": 3, \"product\": 4000000000, \"begin\": \"2024-02-29\", \"end\": \"2024-03-01\"}]}";
  cardIn();
  ASSERT_EQ(CAManager_CDCA_getEntitleInfos(3), 0);
  EXPECT_EQ(CAManager_CDCA_getEntitleCount(), 2);
  EXPECT_EQ(m->products[0].productId, 4u);
  EXPECT_STREQ(m->products[0].startTime, "2020/1/5");
  EXPECT_STREQ(m->products[0].expiredDate, "2030/12/31");
  EXPECT_STREQ(m->products[0].endTime, "2030/12/31");
  // 4000000000 is larger than 2147483647, so passing the id through a signed or narrower type
  // would spoil it.
  EXPECT_EQ(m->products[1].productId, 4000000000u) << "all 32 bits";
  EXPECT_STREQ(m->products[1].startTime, "2024/2/29");
  // The record after the last entry has product id 0, so nothing from outside this operator's list
  // follows it.
  EXPECT_EQ(m->products[2].productId, 0u);
  // This variant fills entitleBriefs instead of products, but it replaces the same entitlement
  // count, which drops from 2 to 1.
  ASSERT_EQ(CAManager_CDCA_getEntitleInfos1(1), 0);
  EXPECT_EQ(CAManager_CDCA_getEntitleCount(), 1);
  EXPECT_EQ(m->entitleBriefs[0].productId, 70000u);
  EXPECT_STREQ(m->entitleBriefs[0].beginDate, "2001/2/3");
  EXPECT_STREQ(m->entitleBriefs[0].expiryDate, "2099/11/9");
  EXPECT_EQ(CAManager_CDCA_getEntitleInfos(2), -1) << "an operator without entitlements";

  uint32_t ids[CDCA_MAX_OPERATORS * CDCA_MAX_ENTITLES + 1] = {};
  int count = 0;
  using EntitleSlot = int (*)(uint32_t *, int *);
  EXPECT_EQ(reinterpret_cast<EntitleSlot>(g_caManagerApi.slots[4])(ids, &count), -1) << "before the operator query is ready";
  // The CA tick's event procedure makes it ready 10 s after the last query time.
  m->operatorQueryTime.store(sdk_time_getMs());
  // One millisecond beyond the 10000 ms delay, because the delay has to be exceeded and not just
  // reached.
  sdk_testClock_advance(10001);
  CAManager_ontimer(0, 0, 0);
  sdk_testClock_reset();
  EXPECT_EQ(m->operatorQueryReady.load(), 1);
  EXPECT_EQ(reinterpret_cast<EntitleSlot>(g_caManagerApi.slots[4])(ids, &count), 1);
  ASSERT_EQ(count, 3);
  // The ids come grouped by operator, 1 before 3, and not in the order of the card file, where a
  // product of operator 3 stands first.
  EXPECT_EQ(ids[0], 70000u);
  EXPECT_EQ(ids[1], 4u);
  EXPECT_EQ(ids[2], 4000000000u);
  // The count is read as well as written: with 2 going in, the third id is left out and the call
  // still answers 1.
  count = 2;  // room for two
  EXPECT_EQ(CAManager_CDCA_getEntitleId(ids, &count), 1);
  EXPECT_EQ(count, 2);
  CAManager_cdca_sc_transfer_try(0, 0, 16, nullptr, 1);
  EXPECT_EQ(CAManager_CDCA_getEntitleId(ids, &count), 0) << "the card removed";
  // A removed card also resets the count, so a caller that ignores the return code does not walk
  // over the ids of the old card.
  EXPECT_EQ(count, 0);
}

TEST_F(CdcaAdapter, IppvListsShareTheProductArrayAndAnOrderReadsOnlyItsOffersPrices) {
  cardIn();
  ASSERT_EQ(CAManager_CDCA_getEntitleInfos(3), 0);
  EXPECT_EQ(CAManager_CDCA_getEntitleCount(), 2);
  // The IPPV list replaces the product records; the entitlement count stays.
  ASSERT_EQ(CAManager_CDCA_getIPPVInfos(3), 0);
  // The two loaders treat the same list differently. This one closes the gap, so product 4 lands
  // at index 0, whereas getPrograms keeps the entry with id 0 and leaves product 4 at index 1.
  EXPECT_EQ(m->programCount, 1) << "the entry with product id 0 dropped";
  EXPECT_EQ(m->products[0].productId, 4u);
  EXPECT_STREQ(m->products[0].price, "9");
  EXPECT_EQ(m->products[1].productId, 0u);
  EXPECT_EQ(CAManager_CDCA_getEntitleCount(), 2);
  ASSERT_EQ(CAManager_CDCA_getPrograms("IPPV", 3), 0);
  EXPECT_EQ(m->programCount, 2) << "every entry at its index";
  EXPECT_EQ(m->products[0].productId, 0u);
  EXPECT_EQ(m->products[0].priceValue, 8);
  EXPECT_EQ(m->products[1].productId, 4u);
  EXPECT_EQ(CAManager_CDCA_getPrograms("PPV", 3), -1);

  {
    // The block ends the lock before the orders start. Holding a std::mutex while calling code
    // that locks it again on the same thread would not be allowed.
    std::lock_guard<std::mutex> lock(m->cdcaProductLock);
    // Two prices make 0 and 1 the valid indices for action 1, so index 2 is the first one refused.
    m->currentIppv.priceCount = 2;
    std::strcpy(m->currentIppv.prices[1].value, "25");
    std::strcpy(m->currentIppv.prices[1].type, "1");
  }
  struct Order {
    int action;
    const char *pin;
    int index, result;
  };
  // The PIN is checked for each action that is tried with a bad one, but the index matters to
  // action 1 alone: actions 2 and 3 accept 1000 and -1. Success is 0 for actions 1 and 2, and 1
  // for action 3.
  for (const Order &o : {Order{1, "000000", 1, 0}, Order{2, "000000", 0, 0}, Order{3, "000000", 0, 1},
                         Order{1, "00000", 0, -1}, Order{1, "00a000", 0, -1}, Order{1, nullptr, 0, -1},
                         Order{1, "000000", 2, -1}, Order{1, "000000", -1, -1}, Order{1, "000000", 1000, -1},
                         Order{2, "000000", 1000, 0}, Order{3, "000000", -1, 1}, Order{2, "00000", 0, -1}})
    EXPECT_EQ(CAManager_CDCA_IPPVOrder(o.action, o.pin, o.index), o.result) << o.action << " " << o.index;
  EXPECT_TRUE(logged("[MODCA][JSIPPV][CAManager_CDCA_IPPVOrder]uvo_str_to_num error! check!"));
}

TEST_F(CdcaAdapter, MailsAreCachedNewestFirstAndUnknownIdsAndKindsAreRefused) {
  cardIn();
  // The kernel's start adds a numbered mail.
  ASSERT_EQ(CAManager_CDCA_getMailInfos(), 0);
  const int count = CAManager_CDCA_getMailCount();
  // The count must be above zero before mails[0] is read further down, so this check ends the test
  // on failure.
  ASSERT_GT(count, 0);
  for (int i = 1; i < count; ++i) EXPECT_GE(m->mails[i - 1].mailId, m->mails[i].mailId) << "newest first";
  // 16 characters is the length of a text such as 2026/03/01 10:00, with no seconds.
  EXPECT_EQ(std::strlen(m->mails[0].createTime), 16u) << m->mails[0].createTime;
  EXPECT_EQ(CAManager_CDCA_getMailContent_ByMailId(static_cast<uint32_t>(m->mails[0].mailId)), 1);
  EXPECT_EQ(CAManager_CDCA_getMailContent_ByMailId(12345), 0);
  EXPECT_TRUE(logged("[MODCA][CAMAIL][CAManager_CDCA_getMailContent_ByMailId]EMailId Error!!!"));
  EXPECT_EQ(CAManager_CDCA_DelEmail(12345, 3), -1);
  EXPECT_EQ(CAManager_CDCA_DelEmail(12345, 0), -1);
  EXPECT_EQ(CAManager_CDCA_getMailSpaceInfo(), 0);
}

TEST_F(CdcaAdapter, DisentitlementEntriesAreRemovedByIndexWithinTheList) {
  cardIn();
  ASSERT_EQ(CAManager_CDCA_getDisentitleInfo(), 0);
  CAOperatorInfo &o = m->operators[0];
  ASSERT_EQ(o.operatorId, 1);
  ASSERT_EQ(o.disentitleCount, 3);
  EXPECT_STREQ(o.disentitles[2].checkText, "2345678999");
  // Two limits give two answers: index 5 lies outside the array and yields -1, while index 3 is a
  // possible place but past the three entries in use and yields 0.
  EXPECT_EQ(CAManager_CDCA_delDisentitle(1, 5), -1) << "outside 0..4";
  EXPECT_EQ(CAManager_CDCA_delDisentitle(2, 0), -1) << "an operator not cached";
  EXPECT_EQ(CAManager_CDCA_delDisentitle(1, 3), 0) << "past the list: nothing removed";
  EXPECT_EQ(o.disentitleCount, 3);
  // Removing index 1 moves the entry at index 2 down and clears the place it left, so the list
  // stays without gaps and the count falls from 3 to 2.
  EXPECT_EQ(CAManager_CDCA_delDisentitle(1, 1), 1);
  EXPECT_EQ(o.disentitleCount, 2);
  EXPECT_EQ(o.disentitles[0].checkNumber, 0x4BF7B819u);
  EXPECT_EQ(o.disentitles[1].checkNumber, 0x8BD03897u) << "the later entry moved down";
  EXPECT_EQ(o.disentitles[2].checkNumber, 0u);
  // Unlike the removal of a single entry, which answers -1 for an operator that is not cached,
  // clearing the whole list reports success here.
  EXPECT_EQ(CAManager_CDCA_delAllDisentitle(9), 1) << "an operator not cached";
  EXPECT_EQ(CAManager_CDCA_delAllDisentitle(3), 1);
  EXPECT_EQ(m->operators[1].disentitleCount, 0);
  EXPECT_EQ(CAManager_CDCA_getSlotInfos(3), 0);
  EXPECT_EQ(CAManager_CDCA_getSlotCount(), 2);
  EXPECT_STREQ(m->wallets[0].amount, "8");
  EXPECT_STREQ(m->wallets[0].balance, "-1");
}

// Page-thread loaders of the caches beside the DVB core's slot-4 calls and a reader.
std::vector<std::pair<int, std::string>> g_infos;
// Stands in the porting layer's hook and keeps each report. It copies by length and not up to the
// terminator, so the test can check the full size of the item.
int recordInfo(int item, const void *value, int length) {
  g_infos.emplace_back(item, std::string(static_cast<const char *>(value), static_cast<size_t>(length)));
  return 0;
}

// The event procedure after a card insertion: the area code 3 s later, into the manager and the
// porting's item 101 (a 32-byte text); the card number read again at once. And the card-upgrade
// progress: the time in UTC+8, the card number copied, the status for success and failure.
TEST_F(CdcaAdapter, TheCaTickRefreshesAreaCodeAndCardNumberAndTheUpgradeIsRecorded) {
  // The list is a global, so reports left from an earlier run in the same process have to go
  // first.
  g_infos.clear();
  TAVRIX_PORTING_SET(system_set_info, recordInfo);
  sdk_testClock_hold(1);
  // The destructor takes the hook out and resets the clock on each way out, including a failed
  // ASSERT, which returns from the middle of the test.
  struct Restore {
    ~Restore() {
      TAVRIX_PORTING_SET(system_set_info, nullptr);
      sdk_testClock_reset();
    }
  } restore;
  std::memset(m->cardNumber, 0, sizeof m->cardNumber);
  cardIn();
  CAManager_cdca_procEvent(0, 0, 0);
  EXPECT_TRUE(g_infos.empty()) << "not before 3 s";
  EXPECT_STRNE(m->cardNumber, "") << "the card number read on the first tick";
  // The clock is held, so the steps add up exactly: at 2999 ms nothing is reported, and the one
  // further millisecond makes the 3000 that trigger the report.
  sdk_testClock_advance(2999);
  CAManager_cdca_procEvent(0, 0, 0);
  EXPECT_TRUE(g_infos.empty());
  sdk_testClock_advance(1);
  CAManager_cdca_procEvent(0, 0, 0);
  ASSERT_EQ(g_infos.size(), 1u);
  EXPECT_EQ(g_infos[0].first, 101);
  EXPECT_EQ(g_infos[0].second.size(), 32u);
  // c_str() makes the comparison stop at the first zero byte, so the padding of the 32-byte item
  // does not matter.
  EXPECT_STREQ(g_infos[0].second.c_str(), "20481");
  EXPECT_STREQ(m->areaCode, "20481");
  CAManager_cdca_procEvent(0, 0, 0);
  EXPECT_EQ(g_infos.size(), 1u) << "once per insertion";

  SCOPED_TRACE("card upgrade at 2023-11-14 22:13:20 UTC");
  sdk_testClock_reset();
  static void *dazuvuriv[8] = {};
  // The leading + turns the lambda into a plain function pointer, which can then be stored in the
  // untyped table. The entry answers with a fixed time, so the expected text can be written out.
  dazuvuriv[3] = reinterpret_cast<void *>(+[](SdkTimeOfDay *t, void *) {
    t->seconds = 1700000000;
    return 0;
  });
  SdkModule record{};
  record.table = dazuvuriv;
  ASSERT_EQ(sdk_registerModule("Dazuvuriv", &record), 1);
  // The peers are looked up again after the registration, so that the CA module can find the time
  // source just added.
  ca::lookupPeers();
  std::snprintf(m->cardNumber, sizeof m->cardNumber, "8000302100001234");
  CDSTBCA_ShowProgressStrip(40, 2);
  sdk_unregisterModule("Dazuvuriv");
  EXPECT_EQ(m->upgradeStatus, 255);
  EXPECT_STREQ(m->upgradedCardNumber, "8000302100001234");
  // 22:13:20 plus eight hours passes midnight, so the date moves on to the 15th, and the hour is
  // written as 6 without a leading zero.
  EXPECT_STREQ(m->upgradeTime, "2023-11-15 6:13:20");
  EXPECT_EQ(m->publicBlock.upgradeStatus, 255) << "the public block the flash store writes";
  EXPECT_STREQ(m->publicBlock.upgradeTime, "2023-11-15 6:13:20");
  EXPECT_STREQ(m->publicBlock.upgradeSerial, "8000302100001234");
  EXPECT_FALSE(logged("8000302100001234"));
  // A progress of 40 was recorded as status 255 and 101 is recorded as 1, in the manager and in
  // the public block alike.
  CDSTBCA_ShowProgressStrip(101, 2);
  EXPECT_EQ(m->upgradeStatus, 1);
  EXPECT_EQ(m->publicBlock.upgradeStatus, 1);
}

// The IPPV buy dialog fills the current offer the page reads.
TEST_F(CdcaAdapter, TheIppvBuyDialogFillsTheCurrentOffer) {
  CdcaIppvBuyInfo info{};
  info.productId = 77;
  info.operatorId = 3;
  info.slotId = 2;
  info.priceCount = 2;
  info.prices[0].price = 150;
  info.prices[0].priceCode = 0;
  info.prices[1].price = 90;
  info.prices[1].priceCode = 1;
  info.dateOrInterval = 0x1234;
  CDSTBCA_StartIppvBuyDlg(1, 0x300, &info);
  // A reference, so the checks after the second dialog read the new content through the same name.
  const CAIppvProgram &r = m->currentIppv;
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.ecmPid, 0x300);
  EXPECT_EQ(r.productId, 77u);
  EXPECT_EQ(r.operatorId, 3);
  EXPECT_EQ(r.walletId, 2);
  EXPECT_EQ(r.priceCount, 2);
  EXPECT_STREQ(r.prices[1].type, "1");
  // The kernel's numbers are cached as text for the page: price 90 with code 1 becomes value "90"
  // and type "1".
  EXPECT_STREQ(r.prices[1].value, "90");
  EXPECT_EQ(r.prices[1].id, 1);
  char date[32];
  // The expected date comes from the same conversion function, so this check is about which field
  // the value lands in, not about the date format.
  CdcaDate_toText(0x1234, date, sizeof date);
  EXPECT_STREQ(r.expiredDate, date);
  EXPECT_STREQ(r.IPPType, "IPPV");
  info.priceCount = 9;  // more than the record holds: two kept
  CDSTBCA_StartIppvBuyDlg(2, 0x301, &info);
  // The same number is read by dialog type: for type 1 it was a date, for type 2 it is an interval
  // in decimal, 0x1234 = 4096 + 512 + 48 + 4 = 4660.
  EXPECT_STREQ(r.duration, "4660");
  EXPECT_STREQ(r.expiredDate, "") << "the record cleared first";
  EXPECT_STREQ(r.prices[1].value, "90");
}

TEST_F(CdcaAdapter, ThreadsLoadersAndTheEntitlementSlotAtOnce) {
  cardIn();
  // Without this flag the operator loader would turn back early, and the threads would hardly
  // touch the shared lists.
  m->operatorQueryReady.store(1);
  std::atomic<bool> stop{false};
  std::thread pages([&] {
    for (int i = 0; i < 200; ++i) {
      CAManager_CDCA_getOperatorInfos();
      // The ids cycle through 1, 2 and 3. Operator 2 has no entitlements, so the failing path runs
      // beside the succeeding ones.
      CAManager_CDCA_getEntitleInfos(static_cast<uint16_t>(1 + i % 3));
      CAManager_CDCA_getIPPVInfos(3);
      CAManager_CDCA_getMailInfos();
      CAManager_CDCA_getDisentitleInfo();
    }
  });
  std::thread slot([&] {
    std::vector<uint32_t> ids(CDCA_MAX_OPERATORS * CDCA_MAX_ENTITLES);
    while (!stop.load()) {
      int count = 0;
      CAManager_CDCA_getEntitleId(ids.data(), &count);
      uint16_t bouquet = 0;
      CAManager_getBouquetId(&bouquet);
    }
  });
  std::thread reader([&] {
    while (!stop.load()) {
      CAManager_CDCA_getEntitleCount();
      CAManager_CDCA_getMailCount();
      CAManager_CDCA_GetWorkTime();
    }
  });
  // The page thread has a fixed number of rounds and is joined first. The other two loop until
  // stop is set, so joining them earlier would wait forever.
  pages.join();
  stop = true;
  slot.join();
  reader.join();
  // A last load from the main thread shows that the operator cache still works after the
  // contention.
  EXPECT_EQ(CAManager_CDCA_getOperatorInfos(), 0);
}

}  // namespace

namespace {

// The card getter ("ca" slot 2) on a page thread while the DVB core's thread reads the serial
// through it and another thread stores and refreshes the work period: each copy is whole.
TEST_F(CdcaAdapter, ThreadsCardGetterBesideWorkPeriodChanges) {
  cardIn();
  using CardGetter = int (*)(uintptr_t, uintptr_t, uintptr_t);
  const auto get = reinterpret_cast<CardGetter>(g_caManagerApi.slots[2]);
  using WorkTime = int (*)(const char *, const char *, const char *);
  const auto setWork = reinterpret_cast<WorkTime>(g_caManagerApi.slots[18]);
  std::atomic<bool> stop{false};
  // Counted in an atomic and checked after the joins, so the reader threads make no test
  // assertions themselves.
  std::atomic<int> torn{0};
  auto reader = [&](int key) {
    while (!stop.load()) {
      char text[80] = {};
      get(0, static_cast<uintptr_t>(key), reinterpret_cast<uintptr_t>(text));
      const std::string t = text;
      // Key 12 reads the start of the work period, and just two values are ever stored while the
      // readers run, so any other text is a mix of two copies.
      if (key == 12 && t != "08:30" && t != "09:45") ++torn;
      // An empty serial is accepted, since the number may not have been read yet, but a length
      // between 0 and 16 means a partial copy.
      if (key == 5 && t.size() != 16 && !t.empty()) ++torn;
    }
  };
  // The first period is stored before the readers start. Otherwise they could see the card's
  // initial "00:00" and count it as torn.
  ASSERT_EQ(setWork("000000", "08:30:00", "22:15:00"), 1);
  std::thread page(reader, 12), dvb(reader, 5);
  for (int i = 0; i < 200; ++i)
    setWork("000000", i % 2 ? "08:30:00" : "09:45:00", "22:15:00");
  stop.store(true);
  page.join();
  dvb.join();
  EXPECT_EQ(torn.load(), 0);
}

// A page thread's mail lists (ordered in the cache under its lock) beside the DVB core's
// thread calling the entitlement and card slots and a third thread deleting and refreshing.
TEST_F(CdcaAdapter, ThreadsMailListsBesideTheEntitlementAndCardSlots) {
  std::ofstream(dir_ / "smartcard.json") << R"({"inserted": true, "mail_inbox": [
      {"id": 21, "title": "a", "body": "one"}, {"id": 22, "title": "b", "body": "two"},
      {"id": 23, "title": "c", "body": "three"}]})";
  cardIn();
  m->operatorQueryReady.store(1);
  std::atomic<bool> stop{false};
  std::atomic<int> unordered{0};
  std::thread page([&] {
    // The list belongs to this thread, so a wrong order in it must come from the cache or from the
    // copying, not from another thread writing to it.
    std::vector<CAMailInfo> list(CA_MAX_MAILS);
    for (int i = 0; i < 100; ++i) {
      int32_t count = 0;
      CAManager_cajsi_getEmailInfo(list.data(), &count, i % 2 ? "id" : "idReverse");
      for (int k = 1; k < count; ++k) {
        // The ids are compared as unsigned, the way the id orders rank them.
        const auto a = static_cast<uint32_t>(list[k - 1].mailId), b = static_cast<uint32_t>(list[k].mailId);
        // Odd rounds ask for ascending ids and even rounds for descending, so the test for a
        // violation turns with them. Equal neighbours do not count.
        if (i % 2 ? a > b : a < b) ++unordered;
      }
    }
    stop.store(true);
  });
  std::thread dvb([&] {
    using EntitleSlot = int (*)(uint32_t *, int *);
    using CardGetter = int (*)(uintptr_t, uintptr_t, uintptr_t);
    std::vector<uint32_t> ids(1200);
    while (!stop.load()) {
      // Set anew in each round, because the call replaces the room given here with the number of
      // ids it found.
      int count = 1200;
      reinterpret_cast<EntitleSlot>(g_caManagerApi.slots[4])(ids.data(), &count);
      char serial[80] = {};
      reinterpret_cast<CardGetter>(g_caManagerApi.slots[2])(0, 5, reinterpret_cast<uintptr_t>(serial));
    }
  });
  std::thread other([&] {
    while (!stop.load()) {
      // Reorders the cached mails by time while the page thread asks for id order. If sorting and
      // copying did not happen under one lock, this could slip between them and spoil the copied
      // list.
      CAManager_cajsi_sortEmails("time");
      char content[256] = {};
      CAManager_cajsi_getEmailContent(22, content);
    }
  });
  page.join();
  dvb.join();
  other.join();
  EXPECT_EQ(unordered.load(), 0);
}

}  // namespace
