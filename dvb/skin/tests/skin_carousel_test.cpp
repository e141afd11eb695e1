// The skin's carousel downloads on the real stack: the tree carousel of the DSM-CC fixtures
// played by the file tuner and opened as its PMT opens it; a download's file reaches the
// resource layer through the carousel's completion, and a stopped download leaves no deadline
// behind.
#include "dsmcc.h"
#include "dsmcc_fixture_tune.h"
#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_flash_env.h"
#include "dvb_real_stack_env.h"
#include "app_dvb_skin.h"

namespace {

constexpr int kMhz = 259;
constexpr uint32_t kFrequency = 0x02590000;
using Events = std::vector<std::pair<uintptr_t, uintptr_t>>;

class SkinCarousel : public dvbtest::RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    configure("download-ui-path = skin\n");
    std::filesystem::create_directories(dir_ / "flash");
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_ / "flash"));
    dvbsi_setPartsNeighbour(nullptr);
    dsmcc_install();
    parts_ = *dvbsi_parts();
    AppDvbSkin_install();
    ASSERT_NO_FATAL_FAILURE(startRealStack({{kMhz, std::string(SKIN_TREE_FIXTURE_DIR) + "/carousel_tree.ts"}},
                                           {.configuration = true, .parts = &parts_}));
    locked([&] {
      int tuned = 0;
      ASSERT_NE(dsmcctest::tuneToFixtureStream(si_, kFrequency, &tuned), nullptr);
      ASSERT_EQ(tuned, 1);
    });
    ASSERT_TRUE(waitFor([&] { return (si_->flags & DVBSI_FLAG_TUNE_STATE) == DVBSI_LOCKED; }));
    DvbCarouselOpenRequest r = dsmcctest::fixtureRequest(kFrequency, 3, 0x0b, 1, 2, 0x80000002);
    DSMCCOCCtrl *c = nullptr;
    locked([&] { c = static_cast<DSMCCOCCtrl *>(dvbpmt_carousels()->open(si_->dsmccManager, &r)); });
    ASSERT_NE(c, nullptr);
    locked([&] { setFlagAutoMount(c, 1); });
    ASSERT_TRUE(waitFor([&] { return DSMCCOCCtrl_isPathReady(c) != 0; }));
    dvbtest::Recorder::clear();
  }
  void TearDown() override {
    stopRealStack();
    AppDvbSkin_uninstall();
    dsmcc_uninstall();
    dvbtest::SimulatedFlash::stop();
    ShellTest::TearDown();
  }
  // The skin's page events (the start-up's own go by as well).
  static Events events() {
    Events out;
    for (const dvbtest::Call &c : dvbtest::Recorder::all())
      if (c.name == "control.post" && ((c.args[1] >= 8350 && c.args[1] <= 8370) || c.args[1] == 548))
        out.emplace_back(c.args[1], c.args[2]);
    return out;
  }
  DvbSiPartsNeighbour parts_{};
};

TEST_F(SkinCarousel, ACarouselFileReachesTheResourceLayerAndAStoppedDownloadEndsQuietly) {
  int id = 0;
  locked([&] { id = AppDvbSkin_download("dvb://1.2.3.b/a/index.htm", 0, nullptr); });
  ASSERT_GT(id, 0);
  // The carousel's completion hands the file to the resource layer, which refuses a page as a
  // skin image: the installed skin stays as it was.
  ASSERT_TRUE(waitFor([&] { return !events().empty(); }));
  EXPECT_EQ(events(), (Events{{8351, 4}}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "skin" / "index.htm"));
  dvbtest::Recorder::clear();

  // A download stopped while it runs: no completion, and no time-out a minute later.
  locked([&] {
    EXPECT_GT(AppDvbSkin_download("dvb://1.2.3.b/pages/p7.htm", 0, nullptr), 0);
    EXPECT_EQ(AppDvbSkin_stop(), 1);
    EXPECT_EQ(AppDvbSkin_stop(), 0);
  });
  sdk_testClock_advance(61000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the shell's ticks run on
  EXPECT_TRUE(events().empty());
}

}  // namespace
