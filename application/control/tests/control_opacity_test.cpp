// Slot 14 of the "control" table: the opacity byte of the MainFrame window reaches the graphics
// layer, which hands the display the byte and the graphics device its percentage.
#include "browserapp.h"
#include "control_interface.h"
#include "control_registry.h"
#include "fake_display.h"
#include "sdk_module.h"

#include <gtest/gtest.h>

namespace {

int g_mainWindow;
BrowserWindow *mainFrame() { return reinterpret_cast<BrowserWindow *>(&g_mainWindow); }

class ControlOpacity : public fake::GraphicsTest {
 protected:
  void SetUp() override {
    fake::GraphicsTest::SetUp();
    ControlRegistry_reset();  // the built-in entries
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    table_.FrameManager_getMainFrame = mainFrame;
    SdkModule record{};
    record.table = &table_;
    ASSERT_EQ(sdk_registerModule("browserapp", &record), 1);
  }
  void TearDown() override {
    sdk_unregisterModule("browserapp");
    sdk_modBridge_finalize();
    fake::GraphicsTest::TearDown();
  }
  BrowserappInterface table_{};
};

TEST_F(ControlOpacity, SlotFourteenSetsTheScreensOpacity) {
  start("");
  const struct {
    int value;
    uint32_t percent;  // the graphics device's alpha
    uint32_t byte;     // the display's opacity
  } cases[] = {
      {128, 50, 128}, {255, 100, 255}, {0, 0, 0}, {1, 0, 1}, {2, 1, 2}, {127, 50, 127}, {254, 100, 254},
      {0x180, 50, 0x80},  // the low 8 bits
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    display_->opacities.clear();
    display_->displayOpacities.clear();
    EXPECT_EQ(ControlInterface_get()->ControlMainframe_setOpacity(c.value), 1);
    EXPECT_EQ(display_->opacities, std::vector<uint32_t>{c.percent});
    EXPECT_EQ(display_->displayOpacities, std::vector<uint32_t>{c.byte});
  }
}

}  // namespace
