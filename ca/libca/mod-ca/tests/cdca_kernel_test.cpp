// The CDCA glue's host callbacks and the simulated kernel, in the running CA module over a real
// NVRAM image and a card file in a temporary file root: the callbacks' edge cases, the kernel's
// canned answers, mail store (kept across restarts, never past its 50 places), test queue,
// and its ECM and EMM handling into the host table's entries (recording stand-ins here for the
// control-word, filter and prompt entries that other parts of the glue own).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ca_nvram_env.h"
#include "ca_test_env.h"
#include "cdca_host.h"
#include "cdca_kernel.h"
#include "cdca_prompts.h"
#include "cdca_sim_format.h"
#include "wbx_system_porting.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr uint8_t kGoodAtr[16] = {0x3B, 0x6C, 0x00, 0x00, 0x4E, 0x54, 0x49, 0x43, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr uint8_t kShortAtr[16] = {0x3B, 0x6B, 0x00, 0x00, 0x4E, 0x54, 0x49, 0x43, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kEcmKey[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
constexpr uint8_t kEmmKey[16] = {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
                                 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
constexpr const char *kCard = "8000302100000001";

// What the kernel called in the host table, one line per call.
std::mutex g_callsLock;
std::vector<std::string> g_calls;
void record(const std::string &line) {
  std::lock_guard<std::mutex> lock(g_callsLock);
  g_calls.push_back(line);
}
std::vector<std::string> takeCalls() {
  std::lock_guard<std::mutex> lock(g_callsLock);
  return std::exchange(g_calls, {});
}
std::string hex(const uint8_t *b, int n) {
  std::string out;
  char two[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", b[i]);
    out += two;
  }
  return out;
}

// Stand-ins for the entries the filter, control-word and prompt parts of the glue fill.
uint8_t setFilter(uint8_t request, const uint8_t *filter, const uint8_t *mask, uint8_t, uint16_t pid, uint8_t) {
  record("filter " + std::to_string(request) + " " + std::to_string(pid) + " " + std::to_string(filter[0]) + "/" +
         std::to_string(mask[0]));
  return 1;
}
void setCw(uint16_t pid, const uint8_t *odd, const uint8_t *even, uint8_t length, uint8_t tape) {
  record("cw " + std::to_string(pid) + " " + hex(odd, length) + " " + hex(even, length) + " " + std::to_string(tape));
}
void buy(uint16_t pid, uint8_t type) { record("buy " + std::to_string(pid) + " " + std::to_string(type)); }
void mailIcon(uint8_t show) { record("icon " + std::to_string(show)); }
void osd(uint8_t style, const char *) { record("osd " + std::to_string(style)); }

int g_transferLength = 10;
int transfer(int, const uint8_t *, int, uint8_t *reply, int *replyLength, uint16_t *statusWord) {
  const int n = std::min(g_transferLength, *replyLength);
  for (int i = 0; i < n; ++i) reply[i] = static_cast<uint8_t>(0x30 + i);
  *replyLength = n;
  *statusWord = 0x9000;
  return 0;
}

std::atomic<int> g_taskRuns{0};
void shortTask(void *) { ++g_taskRuns; }

class CdcaKernel : public ca_test::CaEnv {
 protected:
  void SetUp() override {
    CaEnv::SetUp();
    std::string pattern = (fs::temp_directory_path() / "cdca-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    ca_test::openNvramRegion(dir_, 4);
    saved_ = *CdcaHost_table();
    CdcaHostInterface *t = CdcaHost_table();
    t->setPrivateDataFilter = setFilter;
    t->scrSetCw = setCw;
    t->showBuyMessage = buy;
    t->showMailIcon = mailIcon;
    t->showOsdMessage = osd;
    CdcaKernel_setTaskThread(0);
    takeCalls();
  }
  void TearDown() override {
    if (CAManager_getInstance()) CAModule_exit();
    *CdcaHost_table() = saved_;
    CdcaKernel_setTaskThread(1);
    TAVRIX_PORTING_SET(smartcard_transfer, nullptr);
    TAVRIX_PORTING_SET(system_get_info, nullptr);
    ca_test::closeNvram();
    fs::remove_all(dir_);
    CaEnv::TearDown();
  }
  CAManager *start() {
    EXPECT_EQ(CAModule_initialize(nullptr), 1);
    return CAManager_getInstance();
  }
  CAManager *restart() {
    CAModule_exit();
    WbxNvram_close();
    EXPECT_NE(WbxNvram_instanceAt(dir_.c_str()), nullptr);
    return start();
  }
  fs::path cardPath() const { return dir_ / "CA" / "smartcard.json"; }
  void cardFile(const json &j) {
    fs::create_directories(dir_ / "CA");
    std::ofstream(cardPath()) << j.dump();
  }
  json readCardFile() const {
    std::ifstream in(cardPath());
    std::stringstream s;
    s << in.rdbuf();
    return json::parse(s.str(), nullptr, false);
  }
  struct Head {
    uint32_t id;
    std::string title;
    int importance;
  };
  static std::vector<Head> heads() {
    std::vector<CdcaMailHead> h(CDCA_MAIL_STORE_PLACES);
    uint8_t count = 0, start = 0;
    EXPECT_EQ(CDCASTB_ListMailHeaders(h.data(), &count, &start), 0);
    std::vector<Head> out;
    for (int i = 0; i < count; ++i) out.push_back({h[static_cast<size_t>(i)].mailId, h[static_cast<size_t>(i)].title,
                                                   h[static_cast<size_t>(i)].importance});
    return out;
  }
  static std::vector<uint8_t> ecm(uint8_t table, uint16_t op, uint32_t product, uint8_t seed) {
    CdcaSimEcm e{table, op, product, {}, {}};
    for (int i = 0; i < 8; ++i) {
      e.odd[i] = static_cast<uint8_t>(seed + i);
      e.even[i] = static_cast<uint8_t>(seed + 0x40 + i);
    }
    uint8_t out[CDCA_SIM_ECM_SIZE];
    EXPECT_EQ(CdcaSimEcm_build(&e, kEcmKey, out, sizeof out), CDCA_SIM_ECM_SIZE);
    return {out, out + sizeof out};
  }
  static std::string words(uint16_t pid, uint8_t seed, int tape) {
    uint8_t odd[8], even[8];
    for (int i = 0; i < 8; ++i) {
      odd[i] = static_cast<uint8_t>(seed + i);
      even[i] = static_cast<uint8_t>(seed + 0x40 + i);
    }
    return "cw " + std::to_string(pid) + " " + hex(odd, 8) + " " + hex(even, 8) + " " + std::to_string(tape);
  }
  static std::vector<uint8_t> emm(CdcaSimEmm e) {
    uint8_t out[CDCA_SIM_EMM_MAX];
    const int n = CdcaSimEmm_build(&e, kEmmKey, out, sizeof out);
    EXPECT_GT(n, 0);
    return {out, out + std::max(n, 0)};
  }
  static void deliver(uint8_t request, uint16_t pid, const std::vector<uint8_t> &s) {
    CDCASTB_DeliverSection(request, 0, pid, s.data(), static_cast<uint16_t>(s.size()));
  }
  static void ecmList(std::initializer_list<uint16_t> pids) {
    CDCASTB_SetEcmPid(CDCA_LIST_FIRST, nullptr);
    for (uint16_t pid : pids) {
      CdcaServiceEcm entry{pid, 1, 1, {}};
      CDCASTB_SetEcmPid(CDCA_LIST_ADD, &entry);
    }
    CDCASTB_SetEcmPid(CDCA_LIST_OK, nullptr);
  }

  fs::path dir_;
  CdcaHostInterface saved_{};
};

TEST_F(CdcaKernel, HostCallbacksEdgeCases) {
  CAManager *m = start();
  ASSERT_NE(m, nullptr);

  // Five task slots "CT00".."CT04"; the sixth registration is refused.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(CDSTBCA_RegisterTask("kt", 3, shortTask, nullptr, 4096), 1) << i;
  EXPECT_EQ(CDSTBCA_RegisterTask("kt", 3, shortTask, nullptr, 4096), 0);

  // Sixteen semaphores numbered 1..16; the seventeenth leaves the kernel's variable alone.
  std::vector<uint32_t> sems(16);
  for (int i = 0; i < 16; ++i) {
    CDSTBCA_SemaphoreInit(&sems[static_cast<size_t>(i)], 0);
    EXPECT_EQ(sems[static_cast<size_t>(i)], static_cast<uint32_t>(i + 1));
  }
  uint32_t seventeenth = 77;
  CDSTBCA_SemaphoreInit(&seventeenth, 0);
  EXPECT_EQ(seventeenth, 77u);
  CDSTBCA_SemaphoreSignal(&sems[3]);
  CDSTBCA_SemaphoreWait(&sems[3]);  // returns: the post was taken
  clearLog();
  for (uint32_t bad : {0u, 17u}) CDSTBCA_SemaphoreSignal(&bad);
  EXPECT_TRUE(logged("[CDSTBCA_SemaphoreSignal] semaphore 0 error!"));
  EXPECT_TRUE(logged("[CDSTBCA_SemaphoreSignal] semaphore 17 error!"));

  // Memory.
  EXPECT_EQ(CDSTBCA_Malloc(0), nullptr);
  void *block = CDSTBCA_Malloc(40);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<uint8_t *>(block)[39], 0);
  CDSTBCA_Free(block);
  CDSTBCA_Free(nullptr);
  EXPECT_EQ(CDSTBCA_Strlen(nullptr), 0);
  EXPECT_EQ(CDSTBCA_SCFunction(nullptr), 0x9100);

  // Flash: block ids 1 and 2 only; writes of 1 to 65,536 bytes.
  std::vector<uint8_t> buffer(64, 0xEE);
  for (uint8_t id : {0, 3}) {
    clearLog();
    uint32_t length = 64;
    CDSTBCA_ReadBuffer(id, buffer.data(), &length);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xEE)) << int(id);
    EXPECT_TRUE(logged("[MODCA][PORTINGFLASH] error!\n"));
  }
  const std::vector<uint8_t> data(64, 0x5A);
  CDSTBCA_WriteBuffer(2, data.data(), 64);
  std::vector<uint8_t> huge(65537, 0x11);
  clearLog();
  CDSTBCA_WriteBuffer(2, huge.data(), 65537);
  EXPECT_TRUE(logged("[MODCA][PORTINGFLASH] error!\n"));
  uint32_t length = 64;
  CDSTBCA_ReadBuffer(2, buffer.data(), &length);
  EXPECT_EQ(buffer, data) << "the refused write changed nothing";

  // Identity: the simulator's serial "12345678" under operator code 0 (not 30): the kernel's
  // platform code and the serial read as hexadecimal.
  TAVRIX_PORTING_SET(system_get_info, WinPorting_system_get_info);
  uint16_t platform = 0;
  uint32_t unique = 0;
  CDSTBCA_GetSTBID(&platform, &unique);
  EXPECT_EQ(platform, 4278);
  EXPECT_EQ(unique, 0x12345678u);
  EXPECT_STREQ(m->stbId, "0x10B612345678");
  struct Row {
    int op;
    const char *serial;
    uint16_t platform;
    uint32_t unique;
  };
  const Row rows[] = {
      {62, "12345678", 4278, 0x12345678},
      {62, "SN-0012abCDef", 4278, 0x12abcdef},
      {62, "12x45678", 4278, 0x12045678},
      {62, "9F", 4278, 0x9F},
      {30, "ABCD\x01\x02xxxx0123456789", 0x0102, 123456789},
      {30, "ABCD\x01\x02xxxx01234", 0, 0},  // too short: nothing read past its end
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.serial);
    CdcaHost_stbId(row.op, row.serial, 32, 4278, &platform, &unique);
    EXPECT_EQ(platform, row.platform);
    EXPECT_EQ(unique, row.unique);
  }

  // A card command: the reply with the status word appended.
  TAVRIX_PORTING_SET(smartcard_transfer, transfer);
  uint8_t command[5] = {0x80, 0x44, 0, 0, 8};
  uint8_t reply[32] = {};
  uint16_t replyLength = sizeof reply;
  ASSERT_EQ(CDSTBCA_SCPBRun(command, 5, reply, &replyLength), 1);
  EXPECT_EQ(replyLength, 12);
  EXPECT_EQ(reply[10], 0x90);
  EXPECT_EQ(reply[11], 0x00);
  g_transferLength = 40;  // a card answering more than the room: cut to the room left for the status word
  replyLength = 12;
  ASSERT_EQ(CDSTBCA_SCPBRun(command, 5, reply, &replyLength), 1);
  EXPECT_EQ(replyLength, 12);
  g_transferLength = 10;
  EXPECT_EQ(CDSTBCA_SCPBRun(nullptr, 5, reply, &replyLength), 0);

  // The card hand-over: the 15-byte ATR is refused, the right one taken once.
  EXPECT_EQ(CAManager_cdca_card_status(), 1) << "the slot without a card told the kernel of a removal";
  clearLog();
  EXPECT_EQ(CAManager_cdca_sc_transfer_try(0, 0, 16, kShortAtr, 0), -1);
  EXPECT_TRUE(logged("ATR IS WRONG"));
  EXPECT_EQ(CAManager_cdca_sc_transfer_try(0, 0, 0, kGoodAtr, 0), -1) << "slot 0 of another type";
  EXPECT_EQ(CAManager_cdca_sc_transfer_try(0, 0, 16, kGoodAtr, 0), 0);
  EXPECT_TRUE(logged("ATR IS RIGHT"));
  int serial = 0, area = 0;
  int64_t at = -1;
  ASSERT_EQ(CAManager_cdca_take_insertion(&serial, &area, &at), 0);
  EXPECT_EQ(serial + area, 2);
  EXPECT_GE(at, 0);
  CAManager_cdca_take_insertion(&serial, &area, nullptr);
  EXPECT_EQ(serial + area, 0) << "taken once";
  EXPECT_EQ(CAManager_cdca_card_status(), 0);
  EXPECT_EQ(CAManager_cdca_sc_transfer_try(0, 0, 16, kGoodAtr, 0), -1) << "offered twice";
  EXPECT_EQ(CAManager_cdca_sc_transfer_try(0, 0, 16, kGoodAtr, 1), -1);
  EXPECT_EQ(CAManager_cdca_card_status(), 1);

  // The stop joins the five threads and destroys the semaphores; a new start has them all free.
  CAModule_exit();
  EXPECT_EQ(g_taskRuns.load(), 5);
  ASSERT_NE(start(), nullptr);
  uint32_t again = 0;
  CDSTBCA_SemaphoreInit(&again, 1);
  EXPECT_EQ(again, 1u);
  EXPECT_EQ(CDSTBCA_RegisterTask("kt", 3, shortTask, nullptr, 0), 1);
}

TEST_F(CdcaKernel, CannedAnswersMailsPinRatingAndTheTestQueue) {
  ASSERT_NE(start(), nullptr);

  // A fresh store: the start's five mails.
  uint8_t count = 0, free = 0;
  EXPECT_EQ(CDCASTB_GetMailSpace(&count, &free), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(free, 45);
  auto h = heads();
  ASSERT_EQ(h.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(h[static_cast<size_t>(i)].id, CDCA_MAIL_FIRST_ID + static_cast<uint32_t>(i));
    EXPECT_EQ(h[static_cast<size_t>(i)].title, "Email title -->" + std::to_string(i + 1));
    EXPECT_EQ(h[static_cast<size_t>(i)].importance, 1) << "new";
  }
  char body[CDCA_MAIL_BODY];
  EXPECT_EQ(CDCASTB_GetEmailContent(10553327, body), 0);
  EXPECT_STREQ(body, "What a wonderful day!-->3");
  EXPECT_EQ(heads()[2].importance, 0) << "read";
  EXPECT_EQ(CDCASTB_GetEmailContent(10553327, nullptr), 0xFFFF);
  EXPECT_EQ(CDCASTB_GetEmailContent(1, body), 0) << "unknown id";
  CDCASTB_RemoveMail(10553325);
  h = heads();
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0].id, 10553326u);

  // PIN and rating, written back to the card file.
  const uint8_t pin[6] = {0, 0, 0, 0, 0, 0};
  const uint8_t badNew[6] = {1, 2, 3, 4, 5, 10};
  const uint8_t newPin[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(CDCASTB_ReplacePin(pin, badNew), 4);
  EXPECT_EQ(CDCASTB_ReplacePin(newPin, pin), 4) << "the PIN was kept";
  EXPECT_EQ(CDCASTB_ReplacePin(pin, newPin), 0);
  EXPECT_EQ(readCardFile().value("pin", ""), "123456");
  EXPECT_EQ(CDCASTB_StoreRating(newPin, 19), 14);
  EXPECT_EQ(CDCASTB_StoreRating(pin, 12), 4);
  EXPECT_EQ(CDCASTB_StoreRating(newPin, 12), 0);
  uint8_t rating = 0;
  CDCASTB_ReadRating(&rating);
  EXPECT_EQ(rating, 12);
  EXPECT_EQ(readCardFile().value("rating", 0), 12);
  const uint8_t period[6] = {8, 0, 0, 20, 30, 0};
  EXPECT_EQ(CDCASTB_StoreWorkPeriod(nullptr, period), 2);
  EXPECT_EQ(CDCASTB_StoreWorkPeriod(pin, period), 4);
  EXPECT_EQ(CDCASTB_StoreWorkPeriod(newPin, period), 0);
  EXPECT_EQ(readCardFile().value("work_period", ""), "08:00:00-20:30:00");
  EXPECT_FALSE(logged("123456")) << "the PIN is never logged";

  // Canned answers.
  uint16_t ids[CDCA_MAX_OPERATORS] = {9, 9, 9, 9};
  CDCASTB_GetOperatorIds(ids);
  EXPECT_EQ(std::vector<uint16_t>(ids, ids + 3), (std::vector<uint16_t>{1, 3, 0}));
  uint32_t ac[CDCA_MAX_AC] = {};
  CDCASTB_GetACList(3, ac);
  EXPECT_EQ(ac[0], 0x5001u);
  EXPECT_EQ(ac[5], 12345678u);
  CdcaEntitleList entitles{};
  CDCASTB_ListEntitles(3, &entitles);
  ASSERT_EQ(entitles.m_wProductCount, 2);
  EXPECT_EQ(entitles.m_Entitles[1].productId, 5u);
  EXPECT_EQ(entitles.m_Entitles[1].canTape, 1);
  EXPECT_EQ(CDCASTB_GetKernelVersion(), 123456u);
  EXPECT_EQ(CDCASTB_GetPlatformCode(), 4278);
  char number[CDCA_CARD_NUMBER];
  CDCASTB_GetCardNumber(number);
  EXPECT_STREQ(number, kCard);
  uint8_t feed[CDCA_FEED_DATA];
  uint8_t feedLength = 0;
  EXPECT_EQ(CDCASTB_ReadFeedDataFromParent(1, feed, &feedLength), 0);
  EXPECT_EQ(CDCASTB_SendFeedDataToChild(3, feed, feedLength), 0);
  EXPECT_EQ(CDCASTB_ReadFeedDataFromParent(3, feed, &feedLength), 0xFFFF);
  EXPECT_EQ(CDCASTB_IsOwnSystemId(0x4A02), 1);

  // The test queue: seven codes wait, the eighth is dropped; an empty queue only sleeps.
  for (int i = 0; i < 8; ++i) CDca_notify_test(0, 'S');
  EXPECT_EQ(CdcaKernel_queued(), 7);
  CDca_notify_test(0, 'K');  // no message
  for (int i = 0; i < 7; ++i) EXPECT_EQ(CdcaKernel_taskStep(), 1);
  EXPECT_EQ(CdcaKernel_taskStep(), 0);
  EXPECT_EQ(takeCalls(), std::vector<std::string>(7, "osd 1"));
  CDca_notify_test(0, 'A');  // also adds a mail at once
  EXPECT_EQ(heads().size(), 5u);
  CdcaKernel_taskStep();
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"icon 1"});
}

TEST_F(CdcaKernel, TheMailStoreIsKeptAcrossRestartsAndNeverPassesItsFiftyPlaces) {
  ASSERT_NE(start(), nullptr);
  char body[CDCA_MAIL_BODY];
  CDCASTB_GetEmailContent(10553327, body);
  ASSERT_NE(restart(), nullptr);
  auto h = heads();
  ASSERT_EQ(h.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(h[static_cast<size_t>(i)].id, CDCA_MAIL_FIRST_ID + static_cast<uint32_t>(i));
    EXPECT_EQ(h[static_cast<size_t>(i)].title, "Email title -->" + std::to_string(i % 5 + 1));
    EXPECT_EQ(h[static_cast<size_t>(i)].importance, i == 2 ? 0 : 1) << i;
  }
  for (int start = 3; start <= 11; ++start) {
    ASSERT_NE(restart(), nullptr);
    uint8_t count = 0, free = 0;
    CDCASTB_GetMailSpace(&count, &free);
    EXPECT_EQ(count, std::min(5 * start, 50)) << start;
    EXPECT_EQ(count + free, 50);
  }
  h = heads();
  ASSERT_EQ(h.size(), 50u);
  EXPECT_EQ(h.back().title, "Email title -->5");
}

TEST_F(CdcaKernel, EcmsAndEmmsFollowTheCardsEntitlements) {
  cardFile({{"inserted", true},
            {"entitlements",
             {{{"operator", 3}, {"product", 4}, {"begin", "2000-01-01"}, {"end", "2099-12-31"}, {"tape", true}},
              {{"operator", 3}, {"product", 5}, {"begin", "2001-01-01"}, {"end", "2001-12-31"}},
              {{"operator", 9}, {"product", 6}, {"begin", "2000-01-01"}, {"end", "2099-12-31"}},
              {{"operator", 3}, {"product", 0}, {"begin", "2000-01-01"}, {"end", "2099-12-31"}},
              {{"operator", 3}, {"product", 7}, {"begin", "2000-13-01"}, {"end", "2099-12-31"}}}},
            {"ecm_key", "not hex"}});
  ASSERT_NE(start(), nullptr);
  EXPECT_TRUE(logged("entitlement 2 skipped: unknown operator"));
  EXPECT_TRUE(logged("entitlement 3 skipped: product 0"));
  EXPECT_TRUE(logged("entitlement 4 skipped: bad date"));
  EXPECT_TRUE(logged("field \"ecm_key\" is wrong, its default is used"));
  EXPECT_FALSE(logged("not hex"));
  CdcaEntitleList list{};
  CDCASTB_ListEntitles(3, &list);
  EXPECT_EQ(list.m_wProductCount, 2);

  ASSERT_EQ(CAManager_cdca_sc_transfer_try(0, 0, 16, kGoodAtr, 0), 0);
  takeCalls();
  ecmList({0x101, 0x102});
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"filter 1 257 128/254", "filter 1 258 128/254"}));

  deliver(1, 0x101, ecm(0x80, 3, 4, 0x10));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"filter 1 257 129/255", words(0x101, 0x10, 1)}));
  deliver(1, 0x102, ecm(0x80, 3, 5, 0x20));  // expired
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"filter 1 258 129/255", "buy 258 9"}));
  auto broken = ecm(0x81, 3, 4, 0x30);
  broken[12] ^= 1;
  deliver(1, 0x101, broken);
  deliver(1, 0x999, ecm(0x81, 3, 4, 0x30));  // not in the list
  EXPECT_TRUE(takeCalls().empty());

  // A grant for product 5 reaches the card file; the next ECM gives its words and withdraws
  // the prompt.
  CDCASTB_SetEmmPid(0x200);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"filter 2 512 130/255"}));
  CdcaSimEmm grant{};
  std::strcpy(grant.cardNumber, kCard);
  grant.command = CDCA_SIM_EMM_GRANT;
  grant.operatorId = 3;
  grant.productId = 5;
  grant.beginDate = 0;
  grant.endDate = 36524;  // 2099-12-31
  deliver(2, 0x200, emm(grant));
  const json file = readCardFile();
  bool found = false;
  for (const json &e : file["entitlements"])
    found = found || (e.value("product", 0) == 5 && e.value("end", "") == "2099-12-31");
  EXPECT_TRUE(found) << file.dump();
  EXPECT_EQ(file.value("inserted", false), true) << "the slot's fields are kept";
  deliver(1, 0x102, ecm(0x81, 3, 5, 0x40));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"filter 1 258 128/255", words(0x102, 0x40, 0), "buy 258 0"}));

  // An EMM for another card or under another key changes nothing; a revoke removes product 4.
  CdcaSimEmm revoke = grant;
  revoke.command = CDCA_SIM_EMM_REVOKE;
  revoke.productId = 4;
  std::strcpy(revoke.cardNumber, "8000302100000002");
  deliver(2, 0x200, emm(revoke));
  std::strcpy(revoke.cardNumber, kCard);
  auto forged = emm(revoke);
  forged[forged.size() - 6] ^= 1;
  deliver(2, 0x200, forged);
  deliver(1, 0x101, ecm(0x81, 3, 4, 0x50));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"filter 1 257 128/255", words(0x101, 0x50, 1)}));
  deliver(2, 0x200, emm(revoke));
  deliver(1, 0x101, ecm(0x80, 3, 4, 0x60));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"filter 1 257 129/255", "buy 257 9"}));

  // A mail EMM lands in the store once and shows the icon.
  CdcaSimEmm mail{};
  std::strcpy(mail.cardNumber, kCard);
  mail.command = CDCA_SIM_EMM_MAIL;
  mail.mailId = 777;
  std::strcpy(mail.title, "Head end");
  std::strcpy(mail.body, "Hello card");
  deliver(2, 0x200, emm(mail));
  deliver(2, 0x200, emm(mail));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"icon 1"}));
  auto h = heads();
  ASSERT_EQ(h.size(), 6u);
  EXPECT_EQ(h.back().id, 777u);
  EXPECT_EQ(h.back().title, "Email title Head end");

  // The card file changed under the kernel: read again before the next ECM.
  json changed = readCardFile();
  changed["entitlements"].push_back({{"operator", 3}, {"product", 4}, {"begin", "2000-01-01"}, {"end", "2099-12-31"}});
  cardFile(changed);
  deliver(1, 0x101, ecm(0x81, 3, 4, 0x70));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"filter 1 257 128/255", words(0x101, 0x70, 0), "buy 257 0"}));
  // ... and before the next entitlement list.
  changed["entitlements"].push_back({{"operator", 3}, {"product", 8}, {"begin", "2000-01-01"}, {"end", "2099-12-31"}});
  cardFile(changed);
  CDCASTB_ListEntitles(3, &list);
  EXPECT_EQ(list.m_Entitles[list.m_wProductCount - 1].productId, 8u) << "the list of the file as it is now";

  // Removal: the no-card prompt on every ECM PID; ECMs then give no words.
  EXPECT_EQ(CAManager_cdca_sc_transfer_try(0, 0, 16, kGoodAtr, 1), -1);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"buy 257 3", "buy 258 3"}));
  deliver(1, 0x101, ecm(0x80, 3, 4, 0x80));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"filter 1 257 129/255"}));
  EXPECT_FALSE(logged("0f1e2d3c")) << "no key in the log";
}

void finger(uint16_t, uint32_t id) { record("finger " + std::to_string(id)); }
void osdText(uint8_t style, const char *text) { record("osd " + std::to_string(style) + " " + text); }

// The head end's lock, unlock, OSD and fingerprint EMMs for the box's card reach the glue's
// lock service (its record and flags) and the OSD and fingerprint entries; another card's not.
TEST_F(CdcaKernel, LockOsdAndFingerprintEmmsReachTheHost) {
  cardFile({{"inserted", true}});
  ASSERT_NE(start(), nullptr);
  CdcaHostInterface *t = CdcaHost_table();
  t->showOsdMessage = osdText;
  t->showFingerMessage = finger;
  ASSERT_EQ(t->lockService, CDSTBCA_LockService) << "the glue's own entries";
  ASSERT_EQ(t->unlockService, CDSTBCA_UNLockService);
  CdcaKernel_setHost(t);
  ASSERT_EQ(CAManager_cdca_sc_transfer_try(0, 0, 16, kGoodAtr, 0), 0);
  CDCASTB_SetEmmPid(0x200);
  takeCalls();

  CdcaSimEmm e{};
  std::strcpy(e.cardNumber, kCard);
  e.command = CDCA_SIM_EMM_LOCK;
  e.lock.frequency = 474000;
  e.lock.m_wPcrPid = 0x120;
  e.lock.m_ComponentNum = 2;
  e.lock.components[0] = {0x121, 0x330, 2, {}};
  e.lock.components[1] = {0x122, 0x331, 4, {}};
  CdcaSimEmm other = e;
  std::strcpy(other.cardNumber, "8000302100000002");
  deliver(2, 0x200, emm(other));
  EXPECT_EQ(CdcaLock_flags(), 0) << "another card's";
  deliver(2, 0x200, emm(e));
  EXPECT_EQ(CdcaLock_flags(), 1);
  CALockServiceInfo got{};
  CdcaLock_record(&got);
  EXPECT_EQ(std::memcmp(&got, &e.lock, sizeof got), 0);
  e.command = CDCA_SIM_EMM_UNLOCK;
  deliver(2, 0x200, emm(e));
  EXPECT_EQ(CdcaLock_flags(), 3);
  CdcaLock_reset();

  e.command = CDCA_SIM_EMM_OSD;
  e.osdStyle = 2;
  std::strcpy(e.osdText, "Service notice");
  deliver(2, 0x200, emm(e));
  e.command = CDCA_SIM_EMM_FINGER;
  e.cardId = 4242;
  deliver(2, 0x200, emm(e));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"osd 2 Service notice", "finger 4242"}));
}

TEST_F(CdcaKernel, TheCardFilesInboxIsDeliveredOnce) {
  cardFile({{"mail_inbox", {{{"title", "Welcome"}, {"body", "Your card is ready"}}}}});
  ASSERT_NE(start(), nullptr);
  auto h = heads();
  ASSERT_EQ(h.size(), 6u);
  EXPECT_EQ(h[0].title, "Email title Welcome");
  EXPECT_FALSE(readCardFile().contains("mail_inbox"));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"icon 1"}));
  ASSERT_NE(restart(), nullptr);
  EXPECT_EQ(heads().size(), 11u);
}

// The kernel's task thread, card offers and removals (as the smart-card task makes them),
// tester keys, ECM deliveries and the query entries, all at once.
TEST_F(CdcaKernel, ThreadsTaskOffersKeysAndQueries) {
  CdcaKernel_setTaskThread(1);
  cardFile({{"entitlements", {{{"operator", 3}, {"product", 4}, {"begin", "2000-01-01"}, {"end", "2099-12-31"}}}}});
  ASSERT_NE(start(), nullptr);
  ecmList({0x101});
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) CAManager_cdca_sc_transfer_try(0, 0, 16, kGoodAtr, i % 2);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) CDca_notify_test(0, "SAZX"[i % 4]);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) deliver(1, 0x101, ecm(i % 2 ? 0x81 : 0x80, 3, 4, static_cast<uint8_t>(i)));
  });
  threads.emplace_back([&] {
    while (!stop.load()) {
      uint8_t count = 0, free = 0;
      CDCASTB_GetMailSpace(&count, &free);
      EXPECT_LE(count, 50);
      heads();
      CdcaEntitleList list{};
      CDCASTB_ListEntitles(3, &list);
      char number[CDCA_CARD_NUMBER];
      CDCASTB_GetCardNumber(number);
      char body[CDCA_MAIL_BODY];
      CDCASTB_GetEmailContent(CDCA_MAIL_FIRST_ID, body);
    }
  });
  for (size_t i = 0; i < 3; ++i) threads[i].join();
  stop.store(true);
  threads[3].join();
  CAModule_exit();
  EXPECT_FALSE(takeCalls().empty());
}

}  // namespace
