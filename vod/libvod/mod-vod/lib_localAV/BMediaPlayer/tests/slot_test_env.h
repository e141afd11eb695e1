// The fixture of the file-slot tests: a temporary file root with drive C mapped to /drive_c,
// the player manager created (its access table installed) and every slot closed afterwards.
#ifndef SLOT_TEST_ENV_H
#define SLOT_TEST_ENV_H

#include "../../../../../../sdk/libsdk/tests/libsdk_test_env.h"
#include "local_player_file.h"
#include "local_player_mgr.h"
#include "storage_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace slottest {

namespace fs = std::filesystem;

// Drive C (either case) is the device /drive_c/ under the file root; other drives have none.
inline const char *driveC(int letter) { return letter == 'C' || letter == 'c' ? "/drive_c/" : nullptr; }

inline void closeAllSlots() {
  for (int h = LOCAL_FILE_FIRST_HANDLE; h < LOCAL_FILE_FIRST_HANDLE + LOCAL_FILE_SLOTS; ++h) local_player_file_close(h);
}

// A file of `size` bytes whose byte i is (i * 7 + i / 251) & 0xFF: no two nearby windows alike.
inline std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class SlotTest : public libsdktest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    loadConfig("debug-libvod-level = 7\n" + config());
    storage_setLogic2Path(driveC);
    local_player_mgr_new();
  }
  void TearDown() override {
    closeAllSlots();
    local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
    storage_setLogic2Path(nullptr);
    TempDirTest::TearDown();
  }
  virtual std::string config() const { return std::string(); }
  // Writes a file under the file root ("/media/a.ts" lands in dir_/media/a.ts).
  void put(const std::string &rootPath, const std::string &bytes) { writeFile(dir_ / rootPath.substr(1), bytes); }
  static bool logged(const std::string &text) { return libsdktest::LogCapture::all().find(text) != std::string::npos; }
  static int seekSet(int handle, uint64_t position) {
    BMediaU64 at{static_cast<uint32_t>(position >> 32), static_cast<uint32_t>(position)};
    return local_player_file_ioctl(handle, TAVRIX_FILE_SEEK_SET, &at);
  }
  static uint64_t positionOf(int handle) {
    BMediaU64 at{0xAAAAAAAAu, 0xAAAAAAAAu};
    local_player_file_ioctl(handle, TAVRIX_FILE_GET_POS, &at);
    return (static_cast<uint64_t>(at.high) << 32) | at.low;
  }
  // Whether a network slot's length arrives within a minute.
  static bool lengthArrives(int h) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;) {
      BMediaU64 length{};
      local_player_file_ioctl(h, TAVRIX_FILE_GET_LENGTH, &length);
      if (length.low || length.high) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static uint64_t lengthOf(int handle) {
    BMediaU64 length{0xAAAAAAAAu, 0xAAAAAAAAu};
    if (local_player_file_get_pos(handle, &length) != 0) return UINT64_MAX;
    return (static_cast<uint64_t>(length.high) << 32) | length.low;
  }
};

}  // namespace slottest

#endif
