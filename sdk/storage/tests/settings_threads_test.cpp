// The settings store under threads (run again under ThreadSanitizer by the nested build): eight
// threads store, read, list and remove while the writer saves and another thread restores all
// settings; afterwards every thread's last values are in the store and in the file.
#include "settings_test_env.h"

#include <atomic>
#include <vector>

namespace {

using namespace settingstest;

class Threads : public SettingsTest {};

TEST_F(Threads, EightThreadsWithTheWriterAndARestore) {
  start();
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  std::atomic<bool> restoring{true};
  std::atomic<int> restores{0};
  std::thread restorer([&] {
    while (restoring.load()) {
      restlreAllSetting();
      restores.fetch_add(1);
      std::this_thread::sleep_for(2ms);
    }
  });
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const std::string number = "T" + std::to_string(t) + "_number";
      const std::string text = "T" + std::to_string(t) + "_text";
      const std::string bytes = "T" + std::to_string(t) + "_bytes";
      const char *names[50];
      for (int i = 0; i < kRounds; ++i) {
        if (StorageManager_setValue2(number.c_str(), STORAGE_TYPE_INT, i) != 1) failures.fetch_add(1);
        const std::string value = "value " + std::to_string(i);
        if (StorageManager_setValue2(text.c_str(), STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(value.c_str())) != 1)
          failures.fetch_add(1);
        const uint8_t data[4] = {static_cast<uint8_t>(i), 1, 2, 3};
        StorageBlobValue blob{static_cast<uint32_t>(1 + i % 4), data};
        StorageManager_setValue2(bytes.c_str(), STORAGE_TYPE_BYTES, reinterpret_cast<intptr_t>(&blob));
        int32_t read = -1;
        // A restore may have dropped the value a moment ago; when it is there it is a value
        // this thread stored.
        if (StorageManager_getValue2(number.c_str(), &read) && (read < 0 || read > i)) failures.fetch_add(1);
        StorageBlobValue back{};
        if (StorageManager_getValue2(bytes.c_str(), &back) && (back.length < 1 || back.length > 4)) failures.fetch_add(1);
        int32_t saturation = 0;
        StorageManager_getValue2("Saturation", &saturation);
        StorageManager_getNames(names, 50);
        if (i % 50 == 0) StorageManager_removeValue(bytes.c_str());
        if (i % 100 == 0) StorageManager_flushForTest();
      }
    });
  }
  for (std::thread &t : threads) t.join();
  restoring.store(false);
  restorer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(restores.load(), 0);
  // The last values, stored once more after the last restore, reach the file.
  for (int t = 0; t < kThreads; ++t) {
    const std::string number = "T" + std::to_string(t) + "_number";
    ASSERT_EQ(StorageManager_setValue2(number.c_str(), STORAGE_TYPE_INT, kRounds + t), 1);
  }
  ASSERT_EQ(StorageManager_flushForTest(), 1);
  stop();
  const json records = recordsOf(dataFile());
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(records["T" + std::to_string(t) + "_number"], json::array({1, kRounds + t}));
  }
  const json file = readBack(dataFile());
  EXPECT_EQ(file["size"], file["actual_size"]) << "the size kept through every change and restore";
}

}  // namespace
