// The boot advertisement's surroundings in the tests: the simulator's flash file systems, the
// settings store, a resource image directory ("zip-ui-path" = ui), the held test clock, and a
// recording "avmgr" table with the AV manager's play and stop calls, in call order.
#ifndef BOOTAD_ENV_H
#define BOOTAD_ENV_H

#include <string>
#include <vector>

#include "bootad_download.h"
#include "bootad_records.h"
#include "configure.h"
#include "dvb_flash_env.h"
#include "dvbcore_interface.h"
#include "sdk_module.h"
#include "sdk_rdfs.h"
#include "sdk_test_clock.h"
#include "storage_manager.h"
#include "tavrix_porting.h"

namespace adtest {

using U = uintptr_t;

// Each call as text: "show <colour>" for an I-frame (its bytes matched against the frames
// made by iframe()), "stop-iframe", "updateAV a,v", "stopAV".
struct AvRecord {
  static inline std::vector<std::string> calls;
  static inline std::vector<std::string> colours;

  static std::string colourOf(const void *data, uintptr_t length) {
    const std::string bytes(static_cast<const char *>(data), length);
    for (const std::string &c : colours)
      if (readBytes(iframe(c)) == bytes) return c;
    return "?" + std::to_string(length);
  }
  static U handle() { return 0xA7; }
  static U getSample(U, U type, U) { return type == 5 ? 0x33 : 0; }
  static U ioctl(U sample, U command, U value) {
    if (sample != 0x33) calls.push_back("ioctl on sample " + std::to_string(sample));
    if (command == 9) {
      const auto *r = reinterpret_cast<const TavrixDataRecord *>(value);
      calls.push_back("show " + colourOf(r->data, r->length));
    } else if (command == 10) {
      calls.push_back("stop-iframe");
    }
    return 0;
  }
  static int updateAV(int sample, int audio, int audioType, int video, int videoType, int pcr) {
    char text[96];
    std::snprintf(text, sizeof text, "updateAV %#x a=%#x/%d v=%#x/%d pcr=%#x", sample, audio, audioType, video,
                  videoType, pcr);
    calls.push_back(text);
    return 0;
  }
  static int stopAV(int sample, int a, int v, int p) {
    calls.push_back("stopAV " + std::to_string(sample) + " " + std::to_string(a) + std::to_string(v) +
                    std::to_string(p));
    return 0;
  }
  static inline void *table[11] = {reinterpret_cast<void *>(&handle), reinterpret_cast<void *>(&getSample),
                                  nullptr, nullptr, nullptr, nullptr, reinterpret_cast<void *>(&ioctl)};
  static inline const BootAdAvCalls av = {updateAV, stopAV};
};

class BootAdTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    configure("zip-ui-path = ui\n");
    std::filesystem::create_directories(dir_ / "ui");
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
    Configure_initialize();
    ASSERT_EQ(ADStorage_initialize(), 1);
    ASSERT_EQ(sdk_rdfs_init(), 0);
    AvRecord::calls.clear();
    AvRecord::colours = {"red", "green", "blue"};
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    SdkModule avm{};
    avm.table = AvRecord::table;
    ASSERT_EQ(sdk_registerModule("avmgr", &avm), 1);
    dvbcore_lookupInterfaces();
    BootAdDownload_setAvCalls(&AvRecord::av);
    sdk_testClock_hold(1);
  }
  void TearDown() override {
    BootAdDownload_delete(ad_);
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    BootAdDownload_setAvCalls(nullptr);
    sdk_unregisterModule("avmgr");
    dvbcore_lookupInterfaces();
    sdk_modBridge_finalize();
    sdk_rdfs_exit();
    ADStorage_finalize();
    Configure_finalize();
    dvbtest::SimulatedFlash::stop();
    DvbTest::TearDown();
  }

  // A record made by the pack tool from `arguments`, as bytes.
  std::string record(const std::string &arguments) { return pack(dir_ / "made.gif", arguments); }
  static std::string frames(std::initializer_list<const char *> colours, int delay = 100) {
    std::string out;
    for (const char *c : colours) out += " --frame " + iframe(c).string() + ":" + std::to_string(delay);
    return out;
  }
  // A file of the flash file systems (a basic name lands in flash, a path in the RAM cache).
  static bool writeFlash(const std::string &name, const std::string &bytes) {
    const int fd = sdk_ffs_file_open(name.c_str(), "wb");
    if (fd <= 0) return false;
    const int written = sdk_ffs_file_write(fd, bytes.data(), static_cast<int>(bytes.size()));
    sdk_ffs_file_close(fd);
    return written == static_cast<int>(bytes.size());
  }
  static std::string readFlash(const std::string &name) {
    const int fd = sdk_ffs_file_open(name.c_str(), "rb");
    if (fd <= 0) return "<absent>";
    std::string out(static_cast<size_t>(sdk_ffs_file_size(fd)), '\0');
    sdk_ffs_file_read(fd, out.data(), static_cast<int>(out.size()));
    sdk_ffs_file_close(fd);
    return out;
  }
  static int32_t setting(const char *name) {
    int32_t value = 0;
    return StorageManager_getValue2(name, &value) ? value : -1;
  }
  void tick(int64_t ms) {
    sdk_testClock_advance(ms);
    BootAdDownload_proc(ad_, 0, 0, 0);  // as the DVB message module ticks it: no time
  }
  // The calls of the AV manager since the last look.
  static std::vector<std::string> taken() {
    std::vector<std::string> out;
    out.swap(AvRecord::calls);
    return out;
  }

  BootAdDownload *ad_ = nullptr;
};

}  // namespace adtest

#endif
