// The "dvbcore" heap, the event cache's budget rule and the DVB settings.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dvbcore_mem.h"
#include "dvbcore_test_env.h"
#include "sdk_memj.h"
#include "sdk_module.h"

namespace {

using dvbtest::DvbTest;

class DvbSettings : public DvbTest {};

// One config.ini text, the property to read after loading it, and the number it must give. An
// empty text asks for the default.
struct SettingCase {
  const char *config;
  int property;
  uint32_t expected;
};

TEST_F(DvbSettings, NumericPropertiesFollowConfigIni) {
  // The cache size is given in KiB and cut to 16 bits before it is scaled: 70000 becomes 4464.
  // Text that is no number gives 0, not the 2 MiB default. "15s" still counts as 15 for the boot
  // timeout, while the two startup settings turn trailing letters or a minus sign into 0.
  const SettingCase cases[] = {
      {"", DVB_SETTING_EVENT_CACHE_SIZE, 0x200000},
      {"dvb-event-cache-size = 4096\n", DVB_SETTING_EVENT_CACHE_SIZE, 4u * 1024 * 1024},
      {"dvb-event-cache-size = 70000\n", DVB_SETTING_EVENT_CACHE_SIZE, 4464u * 1024},
      {"dvb-event-cache-size = abc\n", DVB_SETTING_EVENT_CACHE_SIZE, 0},
      {"dvb-check-service-magic = YES\n", DVB_SETTING_CHECK_SERVICE_MAGIC, 1},
      {"dvb-check-service-magic = 1\n", DVB_SETTING_CHECK_SERVICE_MAGIC, 0},
      {"", DVB_SETTING_CHECK_SERVICE_MAGIC, 0},
      {"dvb-spec-audio-stream = 6\n", DVB_SETTING_PRIVATE_AUDIO_STREAM, 6},
      {"", DVB_SETTING_OC_PREFETCH_MODULES, 7},
      {"", DVB_SETTING_OC_PREFETCH_FIRST_ID, 1},
      {"oc-prefetch-module-number = 3\n", DVB_SETTING_OC_PREFETCH_MODULES, 3},
      {"oc-prefetch-first-module-id = 12\n", DVB_SETTING_OC_PREFETCH_FIRST_ID, 12},
      {"time_shift_timeout = 30\n", DVB_SETTING_TIME_SHIFT_TIMEOUT, 30},
      {"app-boot-timeout = 15s\n", DVB_SETTING_APP_BOOT_TIMEOUT, 15},
      {"dvb-boot-ad-version = 9\n", DVB_SETTING_BOOT_AD_VERSION, 9},
      {"", DVB_SETTING_STARTUP_LOCK_LIMIT, 0},
      {"startup-lock-limit-ms = 900\n", DVB_SETTING_STARTUP_LOCK_LIMIT, 900},
      {"startup-lock-limit-ms = 900ms\n", DVB_SETTING_STARTUP_LOCK_LIMIT, 0},
      {"", DVB_SETTING_STARTUP_RETRY_DELAY, 0},
      {"startup-retry-delay-ms = 50\n", DVB_SETTING_STARTUP_RETRY_DELAY, 50},
      {"startup-retry-delay-ms = -50\n", DVB_SETTING_STARTUP_RETRY_DELAY, 0},
  };
  for (const auto &c : cases) {
    configure(c.config);
    // The settings are read from the configuration here, so this has to follow each configure
    // call.
    DVBSetting_init();
    // The preset value shows up in the comparison if the property was not written.
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(DVBSetting_getProperty(c.property, &value), 0);
    EXPECT_EQ(value, c.expected) << "property " << c.property << " with '" << c.config << "'";
  }
}

TEST_F(DvbSettings, SixteenBitPropertiesWriteTwoBytes) {
  configure("dvb-nvod-pf-timeout = 70000\ndvb-nvod-sch-timeout = 300\n");
  DVBSetting_init();
  // The second word is a guard: a property written as 32 bits would overwrite it.
  uint16_t words[2] = {0xAAAA, 0xBBBB};
  DVBSetting_getProperty(DVB_SETTING_NVOD_PF_TIMEOUT, &words[0]);
  // 70000 does not fit in 16 bits and is stored as 4464.
  EXPECT_EQ(words[0], 70000 & 0xFFFF);
  EXPECT_EQ(words[1], 0xBBBB);
  DVBSetting_getProperty(DVB_SETTING_NVOD_SCH_TIMEOUT, &words[0]);
  EXPECT_EQ(words[0], 300);
}

TEST_F(DvbSettings, TextsAreCutToTheirBuffers) {
  configure("system-charset = iso-8859-15-long-name\n" + std::string(DVB_SETTING_BOOT_AD_PATH_KEY) + " = /" +
            std::string(100, 'p') + "\n");
  DVBSetting_init();
  // Eight bytes more than the documented size, filled with 'x', so that a write past the size can
  // be seen.
  char charset[DVB_SETTING_CHARSET_SIZE + 8];
  std::memset(charset, 'x', sizeof charset);
  DVBSetting_getProperty(DVB_SETTING_SYSTEM_CHARSET, charset);
  // 15 characters are kept and the terminator takes the last byte of the buffer size.
  EXPECT_STREQ(charset, "iso-8859-15-lon");
  EXPECT_EQ(charset[DVB_SETTING_CHARSET_SIZE], 'x');
  char path[DVB_SETTING_BOOT_AD_PATH_SIZE + 8];
  std::memset(path, 'x', sizeof path);
  DVBSetting_getProperty(DVB_SETTING_BOOT_AD_PATH, path);
  // The configured path has 101 characters; 63 of them and the terminator remain.
  EXPECT_EQ(std::strlen(path), 63u);
  EXPECT_EQ(path[DVB_SETTING_BOOT_AD_PATH_SIZE], 'x');
  EXPECT_TRUE(logged("The charset is iso-8859-15-lon"));

  configure("");
  DVBSetting_init();
  DVBSetting_getProperty(DVB_SETTING_SYSTEM_CHARSET, charset);
  // Without an entry the charset falls back to gbk, and initializing again replaces the earlier
  // long name.
  EXPECT_STREQ(charset, "gbk");
  EXPECT_TRUE(logged("Setting gbk to the system_charset"));
}

TEST_F(DvbSettings, UnknownPropertiesLeaveTheOutputAndLog) {
  DVBSetting_init();
  for (int property : {0, 11, 12, 17, -1}) {
    // Clearing the log in each round ties the message to the current property.
    sdktest::Capture::clear();
    uint32_t value = 0x12345678;
    // The result is 0 for unknown properties too, so a caller cannot detect them by the return
    // value, only by the untouched output.
    EXPECT_EQ(DVBSetting_getProperty(property, &value), 0);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_TRUE(logged("[DVB][SETTING]unknown prop = " + std::to_string(property) + "\n")) << property;
  }
}

class DvbHeap : public DvbTest {};

TEST_F(DvbHeap, StrndupCopiesAtMostNCharacters) {
  char *abc = dvbcore_strndup("abcdef", 3, __FILE__, __LINE__);
  ASSERT_NE(abc, nullptr);
  EXPECT_STREQ(abc, "abc");
  char *whole = dvbcore_strndup("ab", 10, __FILE__, __LINE__);
  EXPECT_STREQ(whole, "ab");
  // The block is sized by the limit, not by the text: with n = 10 all 11 bytes can be read and
  // those behind "ab" are zero.
  EXPECT_EQ(std::memcmp(whole, "ab\0\0\0\0\0\0\0\0\0", 11), 0);  // n + 1 zeroed bytes
  dvbcore_free(abc, __FILE__, __LINE__);
  dvbcore_free(whole, __FILE__, __LINE__);
}

TEST_F(DvbHeap, ReallocOfNullAllocatesAndExhaustionFailsWithTheOldBlockKept) {
  auto *block = static_cast<char *>(dvbcore_realloc(nullptr, 16, __FILE__, __LINE__));
  ASSERT_NE(block, nullptr);
  std::strcpy(block, "kept");
  // A request of three times the heap size cannot be met. The old block still belongs to the
  // caller, who has to free it.
  EXPECT_EQ(dvbcore_realloc(block, 3 * DVBCORE_HEAP_SIZE, __FILE__, __LINE__), nullptr);
  EXPECT_STREQ(block, "kept");
  EXPECT_EQ(dvbcore_malloc(3 * DVBCORE_HEAP_SIZE, __FILE__, __LINE__), nullptr);
  dvbcore_free(block, __FILE__, __LINE__);
  dvbcore_free(nullptr, __FILE__, __LINE__);
}

// The event cache with the "dvbcore" table's slot 80 as a recording reclaim hook.
class EventCache : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    sdk_modBridge_initialize();
    // The table has 91 slots and only slot 80 is filled, so the tests exercise no other entry of
    // the module.
    table_.assign(91, nullptr);
    table_[80] = reinterpret_cast<void *>(&EventCache::vacate);
    SdkModule record{};
    // The registered record points into table_, so the vector must keep its storage until TearDown
    // unregisters the module.
    record.table = table_.data();
    ASSERT_EQ(sdk_registerModule("dvbcore", &record), 1);
    vacates_ = 0;
    toFree_.clear();
  }
  void TearDown() override {
    // The event cache is shut down while its reclaim hook is still registered.
    dvbcore_event_finalize();
    sdk_unregisterModule("dvbcore");
    DvbTest::TearDown();
  }
  // Stands in for the reclaim step: it counts the call, notes the reclaiming flag and frees the
  // blocks a test has queued. This calls back into the event allocator in the middle of an
  // allocation, so the allocator must cope with being re-entered.
  static int vacate(uintptr_t, uintptr_t, uintptr_t) {
    ++vacates_;
    reclaimingSeen_ = dvbcore_event_isReclaiming();
    for (void *block : toFree_) dvbcore_event_free(block, __FILE__, __LINE__);
    // The queue is emptied so that a second call cannot free the same blocks again.
    toFree_.clear();
    return 0;
  }
  std::vector<void *> table_;
  static inline int vacates_ = 0;
  static inline int reclaimingSeen_ = 0;
  static inline std::vector<void *> toFree_;
};

TEST_F(EventCache, OverBudgetReclaimsOnceAndFailsWhenNothingIsFreed) {
  configure("dvb-event-cache-size = 1\n");  // 1 KiB
  DVBSetting_init();
  dvbcore_event_initialize();
  // The log shows the budget in hexadecimal: 1 KiB is 0x400.
  EXPECT_TRUE(logged("[DVB][EIT][MEMORY] event_cache_size = 400\n"));
  void *used = dvbcore_event_malloc(1000, __FILE__, __LINE__);
  ASSERT_NE(used, nullptr);
  // 1000 + 100 exceeds 1024. The hook runs once and frees nothing, so the allocation fails instead
  // of trying again and again.
  EXPECT_EQ(dvbcore_event_calloc(1, 100, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(vacates_, 1);
  EXPECT_EQ(reclaimingSeen_, 1);
  // The flag is up only while the hook runs.
  EXPECT_EQ(dvbcore_event_isReclaiming(), 0);
  // The pool counts the sizes asked for, without any overhead, and the failed request leaves no
  // trace.
  EXPECT_EQ(sdk_memj_getUsed(DVBCORE_EVENT_POOL), 1000);
  dvbcore_event_free(used, __FILE__, __LINE__);
}

TEST_F(EventCache, ReclaimThatFreesBlocksLetsTheAllocationThrough) {
  configure("dvb-event-cache-size = 1\n");
  DVBSetting_init();
  dvbcore_event_initialize();
  // Each copy takes 499 characters plus the terminator, so the two together use 1000 of the 1024
  // bytes.
  toFree_ = {dvbcore_event_strdup(std::string(499, 'a').c_str(), __FILE__, __LINE__),
             dvbcore_event_strndup(std::string(800, 'b').c_str(), 499, __FILE__, __LINE__)};
  ASSERT_NE(toFree_[0], nullptr);
  ASSERT_NE(toFree_[1], nullptr);
  EXPECT_EQ(sdk_memj_getUsed(DVBCORE_EVENT_POOL), 1000);
  // 1000 + 600 is over the budget; the hook frees both copies, and the request then fits with 600
  // in use.
  void *block = dvbcore_event_malloc(600, __FILE__, __LINE__);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(vacates_, 1);
  EXPECT_EQ(sdk_memj_getUsed(DVBCORE_EVENT_POOL), 600);
  dvbcore_event_free(block, __FILE__, __LINE__);
  EXPECT_EQ(sdk_memj_getUsed(DVBCORE_EVENT_POOL), 0);
}

TEST_F(EventCache, FailedReallocKeepsTheOldBlockCounted) {
  configure("dvb-event-cache-size = 1\n");
  DVBSetting_init();
  dvbcore_event_initialize();
  auto *block = static_cast<char *>(dvbcore_event_malloc(600, __FILE__, __LINE__));
  ASSERT_NE(block, nullptr);
  std::memset(block, 7, 600);
  // 1200 is over the budget even by itself. The old block stays valid and its 600 bytes stay
  // counted.
  EXPECT_EQ(dvbcore_event_realloc(block, 1200, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(sdk_memj_getUsed(DVBCORE_EVENT_POOL), 600);
  // Growing within the budget counts the new size only once.
  block = static_cast<char *>(dvbcore_event_realloc(block, 900, __FILE__, __LINE__));
  // Adding 900 to the 600 already counted would exceed 1024, so the old size must be taken off
  // before the check.
  ASSERT_NE(block, nullptr);
  // The last byte of the old block shows that its contents moved along in full.
  EXPECT_EQ(block[599], 7);
  EXPECT_EQ(sdk_memj_getUsed(DVBCORE_EVENT_POOL), 900);
  dvbcore_event_free(block, __FILE__, __LINE__);
  EXPECT_EQ(sdk_memj_getUsed(DVBCORE_EVENT_POOL), 0);
  sdktest::Capture::clear();
  // TearDown finalizes once more, so a repeated call has to be accepted.
  dvbcore_event_finalize();
  EXPECT_TRUE(logged("[MEMJ] 0 not free.\n"));
}

TEST_F(EventCache, BlocksAreAlignedForAnyType) {
  DVBSetting_init();
  dvbcore_event_initialize();
  std::vector<void *> blocks;
  // Mostly odd sizes, so a block placed directly behind the one before would be misaligned.
  for (size_t size : {1u, 3u, 8u, 13u, 100u, 4097u}) {
    void *block = dvbcore_event_malloc(size, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u) << size;
    blocks.push_back(block);
  }
  // Padding added for the alignment is not counted: the sum is exactly the 4222 bytes requested.
  EXPECT_EQ(sdk_memj_getUsed(DVBCORE_EVENT_POOL), 1 + 3 + 8 + 13 + 100 + 4097);
  for (void *block : blocks) dvbcore_event_free(block, __FILE__, __LINE__);
  EXPECT_EQ(dvbcore_event_blockSize(), 8192);
}

}  // namespace
