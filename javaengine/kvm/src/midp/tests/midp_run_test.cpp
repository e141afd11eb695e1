// Test MIDlets run headless through the entry points: a thread of the test initialises and
// starts the suite over a memory-display surface, the test posts keys and stops the run, and
// reads what the MIDlets report, the refreshed rectangles and the surface's pixels.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kit_test_support.h"
#include "kvm_native.h"
#include "mc_graphics.h"
#include "mc_thread.h"
#include "midp_entry.h"
#include "midp_menu.h"
#include "pcsl_gfx_env.h"
#include "pcsl_image.h"

namespace {

struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<std::array<int, 4>> refreshed;
};
Reports gReports;

void midletPut(KvmCall *call) {
  KvmHandle text = kvm_argObject(call, 1);
  const int n = kvm_stringLength(call, text);
  if (n < 0) return;
  std::vector<uint16_t> units(static_cast<size_t>(n));
  kvm_getStringRegion(call, text, 0, n, units.data());
  std::lock_guard hold(gReports.mutex);
  gReports.lines.emplace_back(units.begin(), units.end());
  gReports.changed.notify_all();
}

const KvmNativeRow kOutRows[] = {
    KVM_NATIVE_ROW("MidletOut", "put", "(Ljava/lang/String;)V", KVM_NATIVE_DIRECT, midletPut, void(jstring)),
};

void onRefresh(void *, int x, int y, int width, int height) {
  std::lock_guard hold(gReports.mutex);
  gReports.refreshed.push_back({x, y, width, height});
  gReports.changed.notify_all();
}

constexpr int kWidth = 640, kHeight = 480;

class MidpRun : public pcsltest::PcslGfxTest {
 protected:
  void SetUp() override {
    PcslGfxTest::SetUp();
    kvm_addNatives(kOutRows, 1);
    std::lock_guard hold(gReports.mutex);
    gReports.lines.clear();
    gReports.refreshed.clear();
    surface_ = McSurface_create(nullptr, 0, kWidth, kHeight);
    ASSERT_NE(surface_, nullptr);
  }
  void TearDown() override {
    if (surface_) McSurface_destroy(surface_);
    PcslGfxTest::TearDown();
  }

  // Starts the suite on a thread of the test; the thread ends after midp_finalize.
  void start(const std::string &midletClass) {
    jar_ = kittest::readFile(MIDP_TEST_MIDLETS_JAR);
    jad_ = "MIDlet-Name: Test\nMIDlet-1: Test, /icon.png, " + midletClass + "\nMIDlet-Version: 1.0\n";
    record_ = MidpStartRecord{};
    record_.heapSize = 0x400000;
    record_.jar = reinterpret_cast<const uint8_t *>(jar_.data());
    record_.jarLength = static_cast<int32_t>(jar_.size());
    record_.jad = jad_.c_str();
    record_.jadLength = static_cast<int32_t>(jad_.size() + 1);
    record_.fontPixel = MidpFontPixel{1, 22, 16, 12, 16};
    record_.surface = surface_;
    record_.width = kWidth;
    record_.height = kHeight;
    record_.refresh = onRefresh;
    thread_ = McThread_create("MidpApp", 0, 0, &MidpRun::runSuite, this);
    ASSERT_NE(thread_, nullptr);
  }
  static void runSuite(void *arg) {
    auto *self = static_cast<MidpRun *>(arg);
    self->initResult_ = midp_initalize(&self->record_);
    if (self->initResult_ == 0) self->startResult_ = midp_start();
    self->finalizeResult_ = midp_finalize();
  }
  void join() {
    McThread_join(thread_, -1);
    McThread_destroy(thread_);
    thread_ = nullptr;
  }

  // Waits (bounded, as a guard against a hung run) until the reports satisfy the check.
  static bool waitFor(const std::function<bool()> &check) {
    std::unique_lock hold(gReports.mutex);
    return gReports.changed.wait_for(hold, std::chrono::seconds(20), check);
  }
  static bool reported(const std::string &line) {
    for (const std::string &l : gReports.lines)
      if (l == line) return true;
    return false;
  }
  static bool refreshedAt(int x, int y) {
    for (const auto &r : gReports.refreshed)
      if (r[0] == x && r[1] == y) return true;
    return false;
  }
  uint32_t pixel(int x, int y) {
    int pitch = 0;
    const McRect all{0, 0, kWidth, kHeight};
    auto *base = static_cast<uint8_t *>(McSurface_lock(surface_, &all, &pitch));
    const uint32_t value = base ? reinterpret_cast<uint32_t *>(base + y * pitch)[x] : 0;
    McSurface_unlock(surface_);
    return value & 0xFFFFFF;
  }

  McSurface *surface_ = nullptr;
  McThread thread_ = nullptr;
  std::string jar_, jad_;
  MidpStartRecord record_{};
  int initResult_ = -99, startResult_ = -99, finalizeResult_ = -99;
};

TEST_F(MidpRun, CanvasPaintsAndReceivesKeysUntilStopped) {
  start("CanvasMidlet");
  ASSERT_TRUE(waitFor([] { return reported("painted 640 460"); })) << sdktest::Capture::all();
  // The painting is reported before Display.refresh hands it over.
  EXPECT_TRUE(waitFor([] {
    bool covered = false;
    for (const auto &r : gReports.refreshed) covered |= r[0] <= 10 && r[1] <= 10 && r[0] + r[2] >= 30 && r[1] + r[3] >= 30;
    return covered;
  })) << "a refresh covers the square";
  EXPECT_EQ(pixel(10, 10), 0xFF0000u);
  EXPECT_EQ(pixel(29, 29), 0xFF0000u);
  EXPECT_NE(pixel(30, 30), 0xFF0000u);

  const std::pair<int, int> keys[] = {{-1, 1}, {-2, 6}, {-3, 2}, {-4, 5}, {-5, 8}, {'1', 9}};
  for (const auto &[code, action] : keys) {
    midp_procEvent(0, code, 0);
    const std::string pressed = "pressed " + std::to_string(code) + " " + std::to_string(action);
    ASSERT_TRUE(waitFor([&] { return reported(pressed); })) << pressed;
    midp_procEvent(1, code, 0);
    const std::string released = "released " + std::to_string(code);
    ASSERT_TRUE(waitFor([&] { return reported(released); })) << released;
  }
  EXPECT_EQ(midp_stop(), 0);
  join();
  EXPECT_EQ(initResult_, 0);
  EXPECT_EQ(startResult_, 1);
  EXPECT_EQ(finalizeResult_, 0);
  EXPECT_EQ(midp_state(), MIDP_STATE_FINALIZED);
  std::lock_guard hold(gReports.mutex);
  int pressedCount = 0;
  for (const std::string &l : gReports.lines) pressedCount += l.rfind("pressed ", 0) == 0;
  EXPECT_EQ(pressedCount, 6) << "no key reaches Java twice";
}

TEST_F(MidpRun, SoftKeysAndTheMenuCarryCommands) {
  start("CommandMidlet");
  ASSERT_TRUE(waitFor([] { return reported("painted"); })) << sdktest::Capture::all();
  // The command bar: grey with ink of BACK on the left and of the menu label on the right.
  const uint32_t grey = 0xB6B6AA;  // 0xAFAFAF as the display shows it
  EXPECT_EQ(pixel(kWidth / 2 + 4, kHeight - 10), grey);
  auto inkIn = [&](int x0, int x1) {
    int ink = 0;
    for (int y = kHeight - 18; y < kHeight; ++y)
      for (int x = x0; x < x1; ++x) ink += pixel(x, y) == 0;
    return ink;
  };
  EXPECT_GT(inkIn(0, 60), 0);
  EXPECT_GT(inkIn(kWidth - 60, kWidth), 0);

  midp_procEvent(0, -7, 0);
  midp_procEvent(1, -7, 0);
  ASSERT_TRUE(waitFor([] { return refreshedAt(190, 160); }));
  EXPECT_EQ(pixel(250, 161), 0x6D6D55u) << "the frame's dark grey line";
  EXPECT_EQ(pixel(kWidth - 5, 450), grey) << "menu background";
  int black = 0;
  for (int y = 170; y < 220; ++y)
    for (int x = 200; x < kWidth; ++x) black += pixel(x, y) == 0;
  EXPECT_GT(black, 20) << "the selected row is filled black";

  midp_procEvent(0, '2', 0);
  ASSERT_TRUE(waitFor([] { return reported("command HELP"); }));
  midp_procEvent(0, -6, 0);
  join();
  EXPECT_TRUE(reported("command BACK"));
  EXPECT_EQ(startResult_, 0) << "the MIDlet ended itself";
  EXPECT_EQ(finalizeResult_, 0);
}

TEST_F(MidpRun, PopupListMovesAndChoosesOnce) {
  start("PopupMidlet");
  ASSERT_TRUE(waitFor([] { return reported("painted"); })) << sdktest::Capture::all();
  midp_procEvent(0, '5', 0);
  ASSERT_TRUE(waitFor([] { return reported("opened"); }));
  // The list does not fit the 120-pixel viewport: it scrolls with arrows, moved up inside it.
  // It is placed and drawn after it reports itself opened: its place is read again until its
  // frame and inside show there (bounded, as a guard against a list never drawn).
  int x = 0, y = 0, width = 0, height = 0;
  const auto drawn = [&] {
    return pixel(x + width / 2, y + 1) == 0u && pixel(x + 1, y + height / 2) == 0u &&
           pixel(x + width, y + 3 + height / 2) == 0xFFFFFFu;
  };
  for (int tries = 0; tries < 1000; ++tries) {
    {
      std::lock_guard hold(midp::menuMutex());
      const midp::PopupState &p = midp::popup();
      x = p.x, y = p.y, width = p.width, height = p.height;
    }
    if (drawn()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard hold(midp::menuMutex());
    const midp::PopupState &p = midp::popup();
    EXPECT_TRUE(p.open);
    EXPECT_TRUE(p.arrows);
    EXPECT_FALSE(p.upActive);
    EXPECT_TRUE(p.downActive);
    EXPECT_LT(p.visibleHeight, p.totalHeight);
    EXPECT_LE(p.y + p.height + 4, 120);
  }
  EXPECT_EQ(pixel(x + width / 2, y + 1), 0u) << "top frame line";
  EXPECT_EQ(pixel(x + 1, y + height / 2), 0u) << "left frame line";
  EXPECT_EQ(pixel(x + width, y + 3 + height / 2), 0xFFFFFFu) << "white inside, right of the rows' text";
  EXPECT_TRUE(refreshedAt(x, y));
  midp_procEvent(0, -2, 0);  // taken by the list: Java sees nothing
  midp_procEvent(0, -2, 0);
  midp_procEvent(0, -5, 0);
  ASSERT_TRUE(waitFor([] { return reported("choice true 2 false"); })) << "the choice is read once";
  EXPECT_FALSE(reported("key -2"));
  midp_stop();
  join();
  EXPECT_EQ(startResult_, 1);
}

// The machine outlives a run, and its finalizer thread may finalize an object of an ended run
// during the next one: the image the first run kept holds a handle that the second run's store
// has given out again (to the second run's own image). Its finalizer leaves that image alone.
TEST_F(MidpRun, AnEndedRunsImageFinalizedLaterFreesNothingOfTheNextRun) {
  start("KeptImageMidlet");
  ASSERT_TRUE(waitFor([] { return reported("painted"); })) << sdktest::Capture::all();
  midp_stop();
  join();
  {
    std::lock_guard hold(gReports.mutex);
    gReports.lines.clear();
  }
  start("KeptImageMidlet");
  ASSERT_TRUE(waitFor([] { return reported("painted"); })) << sdktest::Capture::all();
  PcslImageMemory before{};
  ASSERT_EQ(pcsl_image_getMemory(&before), 0);
  // Collections until the first run's image was finalized (bounded, as a guard).
  const std::string skipped = "finalize of a mutable image: an ended run's object";
  for (int tries = 0; tries < 400 && !logged(skipped); ++tries) {
    midp_procEvent(0, '5', 0);
    ASSERT_TRUE(waitFor([] { return reported("collected"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(logged(skipped)) << "the first run's image is finalized and left alone";
  PcslImageMemory after{};
  ASSERT_EQ(pcsl_image_getMemory(&after), 0);
  EXPECT_EQ(after.liveCount, before.liveCount) << "the second run's screen and image stay in the store";
  EXPECT_NE(midp_screen_digest(), 0u) << "the screen image is still readable";
  midp_stop();
  join();
  EXPECT_EQ(startResult_, 1);
}

}  // namespace
