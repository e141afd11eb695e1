// The player manager: the access table, instance numbers in their search order, the rule
// that chooses a decoder device, primary memory, the timer tick and the deletion, and many
// threads taking and giving back numbers and devices at once.
#include "local_player_mgr.h"
#include "sdk_test_support.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using sdktest::Capture;

void *player(int n) { return reinterpret_cast<void *>(static_cast<uintptr_t>(0x1000 + n)); }

// Gives each test a live manager. Several tests delete or remake it themselves, so the deletion in
// TearDown may find no manager left and has to cope with that.
class PlayerMgr : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    // The configuration is loaded before the manager is made; the device-rule test keeps the same
    // order for each of its rows.
    loadConfig("debug-libvod-level = 7\n");
    EXPECT_EQ(local_player_mgr_new(), LOCAL_PLAYER_MGR_TOKEN);
  }
  void TearDown() override {
    // Both procedures outlive a test unless cleared. Clearing them before the deletion keeps it
    // from calling closePlayer for players that still hold a device.
    local_player_mgr_set_timer_proc(nullptr);
    local_player_mgr_set_close_proc(nullptr);
    local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
    SdkTest::TearDown();
  }
  // Searches everything captured since the last Capture::clear(), so a test clears first when an
  // earlier step could have printed the same text.
  static bool logged(const std::string &text) { return Capture::all().find(text) != std::string::npos; }
};

TEST_F(PlayerMgr, InstanceNumbersAreSearchedFromAfterTheLastOneHandedOut) {
  for (int i = 0; i < 8; ++i) EXPECT_EQ(_fetch_instance_num(player(i)), i);
  EXPECT_EQ(_fetch_instance_num(player(8)), -1) << "the ninth";
  EXPECT_EQ(_avplayer_get_instance_num(), 8);
  // With all eight numbers taken, 3 becomes the only free one. The last number handed out was 7,
  // so the search has to wrap round to reach it.
  _release_instance_num(3);
  EXPECT_EQ(_fetch_instance_num(player(33)), 3);
  _release_instance_num(-1);
  _release_instance_num(8);
  EXPECT_EQ(_avplayer_get_instance_num(), 8) << "numbers outside 0-7 are ignored";

  // A new manager starts its search at 0 again, whatever the deleted one had handed out.
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
  local_player_mgr_new();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(_fetch_instance_num(player(i)), i);
  // Number 1 is free again, but the last one handed out was 2, so the next fetch gives 3 and
  // leaves 1 for after the wrap.
  _release_instance_num(1);
  EXPECT_EQ(_fetch_instance_num(player(9)), 3) << "the search starts after the last number";
  void *used[8] = {};
  // The handles come packed in instance order, without gaps: numbers 0, 2 and 3 are in use and
  // fill entries 0, 1 and 2.
  ASSERT_EQ(_get_used_player_handle(used), 3);
  EXPECT_EQ(used[0], player(0));
  EXPECT_EQ(used[1], player(2));
  EXPECT_EQ(used[2], player(9));
}

TEST_F(PlayerMgr, WithoutAManagerNothingIsHandedOut) {
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
  EXPECT_EQ(_fetch_instance_num(player(0)), -1);
  void *used[8] = {};
  EXPECT_EQ(_get_used_player_handle(used), 0);
  EXPECT_EQ(_avplayer_get_instance_num(), 0);
  // The same values get the AV manager in the first row of the device-rule table, so the failure
  // here comes from the missing manager and not from the request.
  HardwareDecRequest request{257, 2, 1, 0, player(0), 1, 0};
  HardwareDecDev dev{};
  EXPECT_EQ(_fetch_hardware_dec_device(&request, &dev), -1);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MGR], _fetch_hardware_dec_device fail! "));
  EXPECT_EQ(_uninstall_access(LOCAL_ACCESS_FIRST_ID), -1);
  EXPECT_NE(_find_access("file:///a"), nullptr) << "the access table outlives the manager";
}

TEST_F(PlayerMgr, PrimaryMemoryIsAZeroedBlockOfTheAskedSize) {
  for (uint32_t size : {LOCAL_PLAYER_PRIMARY_MEM, LOCAL_PLAYER_SOUNDEFFECT_MEM}) {
    auto *block = static_cast<unsigned char *>(_fetch_primary_mem(&size));
    ASSERT_NE(block, nullptr);
    // The expected contents are built at the asked size, so the comparison covers the block to its
    // last byte.
    std::vector<unsigned char> zero(size, 0);
    EXPECT_EQ(std::memcmp(block, zero.data(), size), 0);
    std::memset(block, 0xFF, size);  // the whole block is the caller's (the sanitizer build checks)
    _release_primary_mem(block);
  }
  // A size of zero and a missing size both give null, and giving back null must be harmless.
  const uint32_t none = 0;
  EXPECT_EQ(_fetch_primary_mem(&none), nullptr);
  EXPECT_EQ(_fetch_primary_mem(nullptr), nullptr);
  _release_primary_mem(nullptr);
}

// One decoder-device request after the devices named in `held` were handed out.
struct DeviceCase {
  const char *what;
  const char *select;  // "pcm-select-device", or null for none
  // Each of these must be granted before the tested request is made; a refusal ends the test.
  std::vector<HardwareDecRequest> held;
  HardwareDecRequest request;
  const char *device;  // the name handed out, or null for none
  // The decoder type written back into the request on success. Rows that expect no device don't
  // read it.
  int kind;
  const char *line;    // a line the choice prints
};

// The player address is derived from the type, so two requests of one type carry the same player.
// A test that cares who holds the device overwrites it. A decoder of 0 leaves the choice to the
// rule, while 3 asks for the audio decoder.
HardwareDecRequest req(int type, int audio, int instances, int decoder = 0) {
  return HardwareDecRequest{type, 2, audio, 0, player(type), instances, decoder};
}

TEST_F(PlayerMgr, TheDeviceRuleWithAndWithoutTheSelectKey) {
  const HardwareDecRequest avm = req(257, 1, 1);
  const HardwareDecRequest pcm = req(1536, 10, 2);
  // Eight mixers use up every device place, so even the audio decoder, otherwise given whatever
  // the counts, is refused as the ninth.
  const std::vector<HardwareDecRequest> eightMixers(8, pcm);
  // Without the key, the player count decides first: 1 leads to the AV manager, while 2 leaves
  // only a mixer, and that only for PCM audio (10) of a high enough type. Type 521 is below 771
  // and gets nothing; 1025 and 1536 pass. The spellings MIXER, mixer and Mixer show that the key's
  // value is matched without regard to case.
  const DeviceCase cases[] = {
      {"the only player gets the AV manager", nullptr, {}, req(257, 1, 1), "AVMgr", 1, "use avm"},
      {"PCM audio beside the AV manager gets a mixer", nullptr, {avm}, req(1025, 10, 2), "mixer", 2, "use mixer"},
      {"video beside the AV manager gets nothing", nullptr, {avm}, req(257, 1, 2), nullptr, 0,
       "_fetch_hardware_dec_device fail! avm count:1, mixer count:0"},
      {"a second player never gets the AV manager without the key", nullptr, {}, req(257, 1, 2), nullptr, 0,
       "fail! avm count:0, mixer count:0"},
      {"a second PCM player gets a mixer", nullptr, {}, req(1536, 10, 2), "mixer", 2, "use mixer"},
      {"PCM below type 771 is no mixer job", nullptr, {avm}, req(521, 10, 2), nullptr, 0, "fail! avm count:1"},
      {"the key sends PCM audio to a mixer even alone", "MIXER", {}, req(1536, 10, 1), "mixer", 2, "use mixer"},
      {"the key gives the AV manager whatever the count", "mixer", {}, req(257, 1, 5), "AVMgr", 1, "use avm"},
      {"with the key one AV manager at a time", "Mixer", {avm}, req(257, 1, 1), nullptr, 0, "fail! avm count:1"},
      {"with the key the eighth mixer is still given", "mixer", std::vector<HardwareDecRequest>(7, pcm), req(1536, 10, 1),
       "mixer", 2, "use mixer"},
      {"another key value reads as none", "avm", {avm}, req(1025, 10, 2), "mixer", 2, "use mixer"},
      {"the audio decoder whatever the counts", nullptr, {avm}, req(257, 1, 3, 3), "soundeffect", 3,
       "use AUDIODECODER."},
      {"the ninth device of any kind fails", nullptr, eightMixers, req(257, 1, 1, 3), nullptr, 0,
       "_fetch_hardware_dec_device fail! "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    loadConfig(std::string("debug-libvod-level = 7\n") + (c.select ? std::string("pcm-select-device = ") + c.select + "\n" : ""));
    // A new manager for each row, so that devices held in the row before don't count in this one.
    local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
    local_player_mgr_new();
    // One entry for each held device and a last one for the tested request.
    std::vector<HardwareDecDev> devs(c.held.size() + 1);
    for (size_t i = 0; i < c.held.size(); ++i) {
      // A copy, because a successful fetch writes the chosen decoder type into the request.
      HardwareDecRequest r = c.held[i];
      ASSERT_EQ(_fetch_hardware_dec_device(&r, &devs[i]), 0) << "held device " << i;
    }
    // The held devices print choice lines too: seven mixers would already have logged "use mixer"
    // before the eighth is asked for.
    Capture::clear();
    HardwareDecRequest r = c.request;
    HardwareDecDev &dev = devs.back();
    // A marker that shows whether a refused request wrote to the device.
    std::strcpy(dev.name, "untouched");
    const int result = _fetch_hardware_dec_device(&r, &dev);
    EXPECT_TRUE(logged(c.line)) << Capture::all();
    if (!c.device) {
      EXPECT_EQ(result, -1);
      EXPECT_STREQ(dev.name, "untouched");
      // A refusal leaves the request as it was, so the caller can try again with it; the
      // ninth-device row still reads 3.
      EXPECT_EQ(r.decoder_type, c.request.decoder_type);
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(dev.name, c.device);
    EXPECT_EQ(r.decoder_type, c.kind);
    // The table carries the device's operations.
    if (c.kind == LOCAL_DEC_AVM) {
      EXPECT_EQ(dev.open, &dec_dev_avm_open);
      EXPECT_EQ(dev.push, &dec_dev_avm_push);
      EXPECT_EQ(dev.ioctl, &dec_dev_avm_ioctl);
      EXPECT_EQ(dev.close, &dec_dev_avm_close);
    } else if (c.kind == LOCAL_DEC_MIXER) {
      EXPECT_EQ(dev.open, &hardware_dec_dev_mixer_open);
      EXPECT_EQ(dev.push, &hardware_dec_dev_mixer_push);
      EXPECT_EQ(dev.ioctl, &hardware_dec_dev_mixer_ioctl);
      EXPECT_EQ(dev.close, &hardware_dec_dev_mixer_close);
    }
  }
}

TEST_F(PlayerMgr, ReleasingADeviceFreesItsKindAndAStrangerChangesNothing) {
  HardwareDecRequest a = req(257, 1, 1);
  HardwareDecDev avm{}, stranger{}, again{};
  ASSERT_EQ(_fetch_hardware_dec_device(&a, &avm), 0);
  // Neither a device that was never handed out nor a null one may free the AV manager; the refused
  // fetch below shows that it is still held.
  __release_hardware_dec_device(&stranger);
  __release_hardware_dec_device(nullptr);
  HardwareDecRequest b = req(257, 1, 1);
  EXPECT_EQ(_fetch_hardware_dec_device(&b, &again), -1) << "the AV manager is still held";
  Capture::clear();
  __release_hardware_dec_device(&avm);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MGR], __release_hardware_dec_device OK"));
  // The request refused above is used again unchanged and now succeeds, as the release freed the
  // only AV manager.
  EXPECT_EQ(_fetch_hardware_dec_device(&b, &again), 0);
  EXPECT_STREQ(again.name, "AVMgr");
  HardwareDecRequest none{};
  EXPECT_EQ(_fetch_hardware_dec_device(nullptr, &again), -1);
  EXPECT_EQ(_fetch_hardware_dec_device(&none, nullptr), -1);
}

// What the timer tick and the deletion called.
std::vector<std::pair<void *, uintptr_t>> g_ticks;
// The procedures are plain functions without a context argument, so they record into globals.
// These keep their contents between tests, and each test that reads them clears them first.
std::vector<void *> g_closed;
// Packs the three arguments into one number, so that their order shows: 1, 2, 3 becomes 123. This
// is unambiguous only for single digits.
void tick(void *p, uintptr_t a, uintptr_t b, uintptr_t c) { g_ticks.emplace_back(p, a * 100 + b * 10 + c); }
int closePlayer(void *p) {
  g_closed.push_back(p);
  return 0;
}

TEST_F(PlayerMgr, TheTickCallsTheTimerOfExactlyTheInstancesInUseInOrder) {
  g_ticks.clear();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(_fetch_instance_num(player(i)), i);
  // Leaves 0, 2 and 4 in use, so the tick has to step over gaps.
  _release_instance_num(1);
  _release_instance_num(3);
  local_player_mgr_on_timer(LOCAL_PLAYER_MGR_TOKEN, 1, 2, 3);
  EXPECT_TRUE(g_ticks.empty()) << "no timer procedure registered yet";
  local_player_mgr_set_timer_proc(tick);
  local_player_mgr_on_timer(LOCAL_PLAYER_MGR_TOKEN, 1, 2, 3);
  const std::vector<std::pair<void *, uintptr_t>> expected = {{player(0), 123}, {player(2), 123}, {player(4), 123}};
  EXPECT_EQ(g_ticks, expected);
  // A number handed out after a wrap still ticks in instance order.
  ASSERT_EQ(_fetch_instance_num(player(5)), 5);
  ASSERT_EQ(_fetch_instance_num(player(6)), 6);
  ASSERT_EQ(_fetch_instance_num(player(7)), 7);
  // After 7 the search wraps; 0 is still in use, so the free number 1 is next. Number 3 stays
  // free.
  ASSERT_EQ(_fetch_instance_num(player(11)), 1);
  g_ticks.clear();
  local_player_mgr_on_timer(LOCAL_PLAYER_MGR_TOKEN, 0, 0, 7);
  // Eight numbers less the free 3. Player 11 took its number last, yet it ticks second because it
  // holds number 1.
  ASSERT_EQ(g_ticks.size(), 7u);
  EXPECT_EQ(g_ticks[1].first, player(11));
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
  g_ticks.clear();
  // A late tick with the token of a deleted manager must reach no player.
  local_player_mgr_on_timer(LOCAL_PLAYER_MGR_TOKEN, 1, 2, 3);
  EXPECT_TRUE(g_ticks.empty());
}

TEST_F(PlayerMgr, DeletionClosesOnlyThePlayersHoldingADevice) {
  g_closed.clear();
  local_player_mgr_set_close_proc(closePlayer);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(_fetch_instance_num(player(i)), i);
  HardwareDecRequest a = req(257, 1, 1), b = req(1536, 10, 2);
  // Replaces the address made from the type with that of a player holding an instance number.
  // Players 0 and 2 get a device each, while player 1 has a number only.
  a.player = player(0);
  b.player = player(2);
  HardwareDecDev da{}, db{};
  ASSERT_EQ(_fetch_hardware_dec_device(&a, &da), 0);
  ASSERT_EQ(_fetch_hardware_dec_device(&b, &db), 0);
  Capture::clear();
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MGR] begin to destroy avplayer mgr "));
  // Player 1 is missing because it held no device, and the others are closed in instance order.
  EXPECT_EQ(g_closed, (std::vector<void *>{player(0), player(2)}));
  EXPECT_EQ(_fetch_instance_num(player(0)), -1) << "the manager is gone";
}

TEST_F(PlayerMgr, TheAccessTableFindsByKindAndPrefixAndHoldsTwelve) {
  // The scheme is matched without regard to case. Each successful find counts as one use, which
  // _release_access gives back.
  LocalPlayerAccess *http = _find_access("HTTP://host:8080/a.ts");
  ASSERT_NE(http, nullptr);
  EXPECT_STREQ(http->prefix, "http://");
  EXPECT_EQ(local_player_access_use_count(http), 1);
  _release_access(http);
  EXPECT_EQ(local_player_access_use_count(http), 0);
  _release_access(http);
  EXPECT_EQ(local_player_access_use_count(http), 0) << "a second give-back stays at 0";
  LocalPlayerAccess stranger{};
  _release_access(&stranger);
  for (const char *url : {"p2p://a", "skin://a", "LiveP2P://a", "nothing", "cache:/x"}) {
    SCOPED_TRACE(url);
    Capture::clear();
    EXPECT_EQ(_find_access(url), nullptr);
    EXPECT_TRUE(logged(std::string("[VOD][AVPLAYER][MGR], _find_access fail! protocal:") + url));
  }
  EXPECT_EQ(_find_access(nullptr), nullptr);
  const char *builtIn[] = {"file://", "http://", "cache://", "ui://", "mmaddr://", "dvb://", "soundeffect://"};
  for (const char *prefix : builtIn) {
    std::string url = std::string(prefix) + "x";
    LocalPlayerAccess *found = _find_access(url.c_str());
    ASSERT_NE(found, nullptr) << prefix;
    EXPECT_STREQ(found->prefix, prefix);
    // Gives back the use taken by the find, so that the row's count is balanced.
    _release_access(found);
  }

  // A manager made again refreshes the seven rows in place: five entries stay free.
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
  local_player_mgr_new();
  // 0 is the failure result of an install, for a null row as for a full table; real ids are never
  // 0 here.
  EXPECT_EQ(_install_access(nullptr), 0);
  LocalPlayerAccess extra{};
  std::vector<int> ids;
  for (int i = 0; i < 5; ++i) {
    std::snprintf(extra.prefix, sizeof extra.prefix, "x%d://", i);
    ids.push_back(_install_access(&extra));
  }
  // The seven built-in rows come before 108, and five more fill the table of twelve up to 112.
  EXPECT_EQ(ids, (std::vector<int>{108, 109, 110, 111, 112}));
  std::strcpy(extra.prefix, "thirteen://");
  Capture::clear();
  EXPECT_EQ(_install_access(&extra), 0);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MGR], _install_access(thirteen://) fail!"));
  // The result is -1 even though the row is freed, so it says nothing about success. That the next
  // install gets 108 again is what shows it.
  for (int id : ids) EXPECT_EQ(_uninstall_access(id), -1);
  EXPECT_EQ(_install_access(&extra), 108);
  // The table outlives the manager, so a row left here would still be there for later tests.
  _uninstall_access(108);
}

// Sixteen threads take and give back instance numbers and devices at random; a number or an
// AV-manager device is never held by two at once, and everything is free at the end.
TEST_F(PlayerMgr, ThreadsNeverShareANumberOrTheAvManager) {
#if defined(__SANITIZE_THREAD__)
  const auto duration = std::chrono::seconds(10);
#else
  const auto duration = std::chrono::seconds(2);
#endif
  // Who holds each number: 0 for nobody, else the thread's index plus 1, so that thread 0 differs
  // from a free number.
  std::atomic<int> holders[LOCAL_PLAYER_INSTANCES] = {};
  std::atomic<int> avmHolders{0};
  // Threads only count what goes wrong; the checks run on the main thread after the join.
  std::atomic<int> faults{0};
  std::atomic<long> rounds{0};
  const auto end = std::chrono::steady_clock::now() + duration;
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      // Seeded with the thread's index, so each thread draws the same sequence in every run,
      // though the interleaving differs.
      std::mt19937 random(static_cast<unsigned>(t));
      HardwareDecDev dev{};
      while (std::chrono::steady_clock::now() < end) {
        const int n = _fetch_instance_num(player(t));
        // Sixteen threads compete for eight numbers, so finding none free is normal and not a
        // fault.
        if (n < 0) {
          std::this_thread::yield();
          continue;
        }
        if (holders[n].exchange(t + 1) != 0) ++faults;
        // Mixes requests for the AV manager, a mixer and the audio decoder with some the rule
        // refuses, such as type 257 with a count of 2. A refusal is not a fault either.
        HardwareDecRequest r = req(random() % 2 ? 257 : 1536, 10, 1 + static_cast<int>(random() % 2),
                                   random() % 5 == 0 ? 3 : 0);
        const bool gotDevice = _fetch_hardware_dec_device(&r, &dev) == 0;
        if (gotDevice && r.decoder_type == LOCAL_DEC_AVM && avmHolders.fetch_add(1) != 0) ++faults;
        // Ticks while other threads take and release numbers. No timer procedure is set here, so
        // this runs only the manager's own part.
        local_player_mgr_on_timer(LOCAL_PLAYER_MGR_TOKEN, 0, 0, 0);
        // Counted down before the device is released. The other way round, another thread could
        // get the AV manager first, find the count still at 1 and report a false fault.
        if (gotDevice && r.decoder_type == LOCAL_DEC_AVM) avmHolders.fetch_sub(1);
        if (gotDevice) __release_hardware_dec_device(&dev);
        // The same order for the number: the mark is cleared while the number is still ours, and
        // finding another thread's mark means it was shared.
        if (holders[n].exchange(0) != t + 1) ++faults;
        _release_instance_num(n);
        ++rounds;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_GT(rounds.load(), 100);
  EXPECT_EQ(_avplayer_get_instance_num(), 0);
  HardwareDecRequest r = req(257, 1, 1);
  HardwareDecDev dev{};
  EXPECT_EQ(_fetch_hardware_dec_device(&r, &dev), 0) << "every device was given back";
  // With the AV manager just taken, seven audio decoders fill the eight places. A device kept by
  // any thread would make one of these fail.
  for (int i = 0; i < 7; ++i) {
    HardwareDecRequest more = req(257, 1, 1, 3);
    HardwareDecDev d{};
    EXPECT_EQ(_fetch_hardware_dec_device(&more, &d), 0) << i;
  }
}

}  // namespace
