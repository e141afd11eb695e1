// The simulator's card slot through tavrix_porting_smartcard_*, over a card file in a temporary
// file-system root: the defaults, bad files, the watcher's notifications and the rewrite.
#include "tavrix_porting.h"
#include "wbx_smartcard.h"
#include "wbx_system.h"
#include "wbx_system_porting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Drives card slot 0 through the porting calls while rewriting the JSON file behind it, and checks
// return values, file contents and notifications. The fixture gives each test an empty card
// directory, registers notice() as the callback and switches the watcher off. Most tests then call
// WbxSmartcard_poll() themselves, so a change is seen at a known moment; the last one leaves
// polling to the watcher thread. Notices collect in g_notices under g_lock, because the callback
// can run on that thread.
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::pair<int, int>> g_notices;  // (slot, status)

int notice(int slot, int status) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_notices.emplace_back(slot, status);
  g_changed.notify_all();
  return 0;
}

// Swapping empties the shared list under the lock, so each check sees just the notices since the
// previous take.
std::vector<std::pair<int, int>> takeNotices() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<std::pair<int, int>> out;
  out.swap(g_notices);
  return out;
}

// A file that cannot be opened gives an empty string.
std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class CardSlot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static makes one directory per process: the root set by the first test is reused by the
    // later ones. mkdtemp writes the final name into its argument, hence the writable array.
    static const std::string root = [] {
      char dir[] = "/tmp/card_slot_XXXXXX";
      return std::string(mkdtemp(dir));
    }();
    setenv("BOX_FS_ROOT", root.c_str(), 1);
    ASSERT_EQ(fs::path(WbxSystem_fsRoot()), fs::path(root + "/")) << "another file root was fixed first";
    file_ = fs::path(root) / "CA" / "smartcard.json";
    ASSERT_EQ(fs::path(WbxSmartcard_path()), file_);
    fs::remove_all(file_.parent_path());
    WbxSystemPorting_install();
    WbxSmartcard_setWatcher(0);
    tavrix_porting_smartcard_set_notify(notice, 0);
    // Drops notices left by an earlier test.
    takeNotices();
  }
  void TearDown() override {
    tavrix_porting_smartcard_close(0);
    tavrix_porting_smartcard_set_notify(nullptr, 0);
    WbxSmartcard_setWatcher(1);
    fs::remove_all(file_.parent_path());
  }
  void write(const std::string &text) {
    fs::create_directories(file_.parent_path());
    // The temporary stream is closed at the end of this statement, so a poll right after write()
    // reads the complete text.
    std::ofstream(file_, std::ios::binary) << text;
  }
  fs::path file_;
};

TEST_F(CardSlot, AMissingFileIsCreatedWithACardThatAnswers) {
  EXPECT_EQ(tavrix_porting_smartcard_open(0), 0) << "the default card is in";
  ASSERT_TRUE(fs::exists(file_));
  const nlohmann::json doc = nlohmann::json::parse(slurp(file_));
  EXPECT_EQ(doc["inserted"], true);
  EXPECT_EQ(doc["mute"], false);

  uint8_t atr[32] = {};
  ASSERT_EQ(tavrix_porting_smartcard_reset(0, atr), 16);
  const uint8_t head[] = {0x3B, 0x6C, 0x00, 0x00, 0x4E, 0x54, 0x49, 0x43};
  EXPECT_EQ(std::vector<uint8_t>(atr, atr + 8), std::vector<uint8_t>(head, head + 8));

  const uint8_t command[] = {0x00, 0xA4, 0x04, 0x00};
  uint8_t reply[64] = {};
  uint16_t sw = 0;
  // length goes in as the room in reply and comes back as the bytes written: the 16-byte answer is
  // cut to 5 for room 5, and to 0 for zero or negative room.
  struct Case {
    int room;
    int written;
  } rooms[] = {{64, 16}, {5, 5}, {0, 0}, {-3, 0}};
  for (const Case &c : rooms) {
    int length = c.room;
    // Cleared each round, so 0x9000 must come from this call even when no data fits.
    sw = 0;
    EXPECT_EQ(tavrix_porting_smartcard_transfer(0, command, 4, reply, &length, &sw), 0);
    EXPECT_EQ(length, c.written) << "room " << c.room;
    EXPECT_EQ(sw, 0x9000);
  }
  // Room 64 stored all 16 characters; the shorter rounds after it must not have disturbed them.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(reply), 16), doc["cardNumber"].get<std::string>());
  EXPECT_EQ(tavrix_porting_smartcard_open(1), 1) << "there is only slot 0";
}

TEST_F(CardSlot, BadFilesReadAsNoCardWithOneLineAndAreKept) {
  struct Case {
    const char *what;
    const char *text;
    const char *field;  // in the line
  } cases[] = {
      {"not JSON", "{\"inserted\": tru", "not a JSON object"},
      {"an array", "[true]", "not a JSON object"},
      {"inserted as text", R"({"inserted": "yes"})", "\"inserted\""},
      {"mute as number", R"({"mute": 1})", "\"mute\""},
      {"atr as number", R"({"atr": 59})", "\"atr\""},
      {"atr not hex", R"({"atr": "3B 6G"})", "\"atr\""},
      {"atr odd digits", R"({"atr": "3B6"})", "\"atr\""},
      {"atr empty", R"({"atr": ""})", "\"atr\""},
      {"atr of 33 bytes", R"({"atr": "3B00000000000000000000000000000000000000000000000000000000000000FF"})", "\"atr\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write(c.text);
    // The capture spans open and reset: both meet the bad file, yet the reason may be logged once
    // only.
    testing::internal::CaptureStderr();
    EXPECT_EQ(tavrix_porting_smartcard_open(0), 1);
    uint8_t atr[32] = {};
    EXPECT_EQ(tavrix_porting_smartcard_reset(0, atr), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(file_.string()), std::string::npos) << err;
    EXPECT_NE(err.find(c.field), std::string::npos) << err;
    EXPECT_EQ(err.find("no card"), err.rfind("no card")) << "one line for the same reason: " << err;
    EXPECT_EQ(slurp(file_), c.text) << "the file is kept";
    // An 'n' starts "not a JSON object"; the other fields start with a quote. Those texts are
    // objects with one bad value, so the rewrite succeeds, and the next round's write() replaces
    // the result.
    EXPECT_EQ(WbxSmartcard_setInserted(1), c.field[0] == 'n' ? -1 : 0) << "a rewrite needs an object";
    if (c.field[0] == 'n') {
      EXPECT_EQ(slurp(file_), c.text);
    }
    tavrix_porting_smartcard_close(0);
  }
  SCOPED_TRACE("32 bytes, spaces anywhere between bytes, unknown fields ignored");
  // "inserted" is absent here and the card still counts as in.
  write(R"({"atr": " 3B00000000000000000000000000000000000000000000000000000000 0000FF", "kernel": {"x": 1}})");
  EXPECT_EQ(tavrix_porting_smartcard_open(0), 0);
  uint8_t atr[32] = {};
  EXPECT_EQ(tavrix_porting_smartcard_reset(0, atr), 32);
  EXPECT_EQ(atr[31], 0xFF);
}

TEST_F(CardSlot, TheWatcherNotifiesEachChangeOnceAndMuteCardsDoNotReset) {
  write(R"({"inserted": false, "kernel": {"keep": [1, 2]}})");
  EXPECT_EQ(tavrix_porting_smartcard_open(0), 1);
  WbxSmartcard_poll();
  EXPECT_TRUE(takeNotices().empty()) << "open's own state is not a change";
  ASSERT_EQ(WbxSmartcard_setInserted(1), 0);
  EXPECT_EQ(nlohmann::json::parse(slurp(file_))["kernel"]["keep"], nlohmann::json({1, 2})) << "other fields kept";
  // The first poll reports the insertion and the second must add nothing. In a notice, status 0
  // means a card is in and 1 means none, as in open's result.
  WbxSmartcard_poll();
  WbxSmartcard_poll();
  EXPECT_EQ(takeNotices(), (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(WbxSmartcard_isInserted(), 1);

  write(R"({"inserted": true, "mute": true})");
  WbxSmartcard_poll();
  EXPECT_TRUE(takeNotices().empty()) << "a mute card is still in";
  uint8_t atr[32] = {};
  EXPECT_EQ(tavrix_porting_smartcard_reset(0, atr), -1);

  // Captured only to keep the expected complaint out of the test output.
  testing::internal::CaptureStderr();
  write("garbage");
  WbxSmartcard_poll();
  WbxSmartcard_poll();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(takeNotices(), (std::vector<std::pair<int, int>>{{0, 1}})) << "an unreadable file is no card";
  // An empty object falls back to the defaults, so the card is in again.
  write("{}");
  WbxSmartcard_poll();
  EXPECT_EQ(takeNotices(), (std::vector<std::pair<int, int>>{{0, 0}}));

  tavrix_porting_smartcard_close(0);
  ASSERT_EQ(WbxSmartcard_setInserted(0), 0);
  WbxSmartcard_poll();
  EXPECT_TRUE(takeNotices().empty()) << "a closed slot notifies nothing";
  EXPECT_EQ(WbxSmartcard_isInserted(), 0) << "the change is in the file for the next open";
  EXPECT_EQ(tavrix_porting_smartcard_open(0), 1);
}

TEST_F(CardSlot, TheWatcherThreadSeesARewrite) {
  // Must follow SetUp, which turned the watcher off; no poll is called in this test.
  WbxSmartcard_setWatcher(1);
  EXPECT_EQ(tavrix_porting_smartcard_open(0), 0);
  ASSERT_EQ(WbxSmartcard_setInserted(0), 0);
  std::unique_lock<std::mutex> lock(g_lock);
  // The notice may arrive before the wait begins; the predicate is checked first, so it is not
  // missed. Waiting releases g_lock, which notice() needs.
  EXPECT_TRUE(g_changed.wait_for(lock, std::chrono::seconds(10), [] { return !g_notices.empty(); }));
  EXPECT_EQ(g_notices, (std::vector<std::pair<int, int>>{{0, 1}}));
  // Released before closing, so a callback still running on the watcher thread can take the lock
  // and finish.
  lock.unlock();
  tavrix_porting_smartcard_close(0);
}

}  // namespace
