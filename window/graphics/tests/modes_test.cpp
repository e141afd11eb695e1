// Mode switches, opacity, the stock presentation and the screen dumps.
#include "fake_display.h"

#include <cstdio>
#include <cstdlib>

using fake::GraphicsTest;

namespace {

TEST_F(GraphicsTest, ModeSwitches) {
  start("");
  fake::Surface *first = display_->screen;

  // Exact match: frame 2 becomes current and its frame buffer is on the screen.
  McGraphicsMode exact{640, 526};
  ASSERT_EQ(McGraphics_setMode(&exact, 1), 1);
  EXPECT_EQ(mass_graphics_currentFrame(), 2);
  EXPECT_NE(display_->screen, first);
  EXPECT_EQ(display_->screen->width, 640);
  McGraphicsMode now{};
  ASSERT_EQ(McGraphics_getMode(&now), 1);
  EXPECT_EQ(now.width, 640);

  // The current size with the same margin flag touches nothing.
  const int created = display_->created;
  ASSERT_EQ(McGraphics_setMode(&exact, 1), 1);
  EXPECT_EQ(display_->created, created);

  // No frame of 800 x 600 and frame 2 current: frame 1 is rewritten.
  McGraphicsMode other{800, 600};
  ASSERT_EQ(McGraphics_setMode(&other, 1), 1);
  EXPECT_EQ(mass_graphics_currentFrame(), 1);
  EXPECT_EQ(mass_graphics_frame(1)->width, 800);
  EXPECT_EQ(display_->screen->width, 800);

  // Bad sizes.
  McGraphicsMode zero{0, 600};
  EXPECT_EQ(McGraphics_setMode(&zero, 1), 0);
  EXPECT_EQ(McGraphics_lastError(), 288);
}

TEST_F(GraphicsTest, RewriteFromTheMainFrame) {
  start("");
  McGraphicsMode other{800, 600};
  ASSERT_EQ(McGraphics_setMode(&other, 1), 1);
  EXPECT_EQ(mass_graphics_currentFrame(), 2);
  EXPECT_EQ(mass_graphics_frame(2)->width, 800);
  EXPECT_EQ(mass_graphics_frame(2)->scale[3], 600);
  GfxMode modes[4]{};
  ASSERT_EQ(dtx_graphics_enumModes(modes, 4), 3);
  EXPECT_EQ(modes[2].width, 800);
}

TEST_F(GraphicsTest, SecondSwitchDuringAFirstIsBusy) {
  start("");
  int inner = -1, innerError = 0;
  bool armed = true;
  display_->onShow = [&] {
    if (!armed) return;
    armed = false;
    McGraphicsMode again{720, 576};
    inner = McGraphics_setMode(&again, 1);
    innerError = McGraphics_lastError();
  };
  McGraphicsMode exact{640, 526};
  ASSERT_EQ(McGraphics_setMode(&exact, 1), 1);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(innerError, 289);
  // The server is free again afterwards.
  McGraphicsMode back{1280, 720};
  EXPECT_EQ(McGraphics_setMode(&back, 1), 1);
  EXPECT_EQ(mass_graphics_currentFrame(), 0);
}

TEST_F(GraphicsTest, RefusedCommitFailsAndKeepsTheOldFrame) {
  start("");
  void *before = mass_graphics_currentFrameBuffer();
  display_->showResult = -1;
  McGraphicsMode exact{640, 526};
  EXPECT_EQ(McGraphics_setMode(&exact, 1), 0);
  EXPECT_EQ(McGraphics_lastError(), 304);
  EXPECT_EQ(mass_graphics_currentFrame(), 0);
  EXPECT_EQ(mass_graphics_currentFrameBuffer(), before);
  McGraphicsMode now{};
  ASSERT_EQ(McGraphics_getMode(&now), 1);
  EXPECT_EQ(now.width, 1280);
  // Not left busy: the next switch goes through.
  display_->showResult = 0;
  EXPECT_EQ(McGraphics_setMode(&exact, 1), 1);
}

TEST_F(GraphicsTest, OpacityPerDisplayAndLayer) {
  struct Case {
    int display, layer, opacity, displayResult, result;
  };
  const Case cases[] = {
      {0, 255, 10, 0, 0},     // the default layer needs the default display
      {255, 255, 128, 0, 1},  // main display and layer
      {255, 0, 128, 0, 1},    // main display, layer 0
      {0, 0, 77, 0, 1},
      {0, 3, 77, 0, 0},        // no frame on layer 3
      {256, 0, 77, 0, 0},      // out of range (16-bit argument cut to 256)
      {255, 255, 99, -1, 1},   // the display call failing does not matter
  };
  start("");
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.display << "/" << c.layer);
    display_->displayOpacityResult = c.displayResult;
    display_->opacities.clear();
    display_->displayOpacities.clear();
    EXPECT_EQ(McGraphics_setOpacity(c.display, c.layer, c.opacity), c.result);
    if (c.result) {
      // The display gets the byte, the graphics device its percentage.
      EXPECT_EQ(display_->displayOpacities, std::vector<uint32_t>{static_cast<uint32_t>(c.opacity)});
      EXPECT_EQ(display_->opacities, std::vector<uint32_t>{(static_cast<uint32_t>(c.opacity) * 100 + 127) / 255});
    }
  }
}

int g_stockActive = 0;
int stockActive() { return g_stockActive; }

TEST_F(GraphicsTest, StockPresentation) {
  start("");
  mass_graphics_setStockActiveHook(stockActive);
  mass_graphics_setPageViewWidth(640);
  g_stockActive = 1;
  // The 640 x 526 page scaled onto the full 1280 x 720 screen.
  dtx_graphics_setStockArea(0, 0, 1280, 720);
  fake::Surface *page = stack();
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1280; ++x) page->at(x, y) = (x < 640 && y < 526) ? 0xFF00FF00u : 0xFF0000FFu;
  page->at(0, 0) = 0xFFFFFFFFu;
  McRect r{0, 0, 10, 10};
  McGraphics_updateRegion(&r);
  fake::Surface *screen = display_->screen;
  EXPECT_EQ(screen->at(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(screen->at(1, 1), 0xFFFFFFFFu);  // scaled by two across
  EXPECT_EQ(screen->at(1279, 719), 0xFF00FF00u);
  EXPECT_EQ(screen->at(700, 400), 0xFF00FF00u);
  McRect last = display_->osdUpdates.back();
  EXPECT_EQ((std::array<int, 4>{last.x, last.y, last.width, last.height}), (std::array<int, 4>{0, 0, 1280, 720}));

  // A smaller area: the next update repaints black around the page.
  dtx_graphics_setStockArea(100, 50, 640, 526);
  McGraphics_updateRegion(&r);
  EXPECT_EQ(screen->at(10, 10), 0u);
  EXPECT_EQ(screen->at(100, 50), 0xFFFFFFFFu);
  EXPECT_EQ(screen->at(101, 51), 0xFF00FF00u);
  EXPECT_EQ(screen->at(739, 575), 0xFF00FF00u);

  // A partial update: straight to the stock area.
  page->at(0, 0) = 0xFF123456u;
  McGraphics_updateRegion(&r);
  EXPECT_EQ(screen->at(100, 50), 0xFF123456u);
  last = display_->osdUpdates.back();
  EXPECT_EQ((std::array<int, 4>{last.x, last.y, last.width, last.height}), (std::array<int, 4>{100, 50, 640, 526}));

  // A media area is painted red.
  dtx_graphics_setStockMediaArea(800, 100, 200, 100);
  McGraphics_updateRegion(&r);
  EXPECT_EQ(screen->at(850, 150), 0xFFFF0000u);
  dtx_graphics_setStockMediaArea(0, 0, 0, 0);

  // Leaving: the first normal update refreshes the whole screen from the stack buffer.
  g_stockActive = 0;
  McGraphics_updateRegion(&r);
  EXPECT_EQ(dtx_graphics_stockActive(), 0);
  EXPECT_EQ(screen->at(1279, 719), 0xFF0000FFu);
  last = display_->osdUpdates.back();
  EXPECT_EQ((std::array<int, 4>{last.x, last.y, last.width, last.height}), (std::array<int, 4>{0, 0, 1280, 720}));
  mass_graphics_setStockActiveHook(nullptr);
  mass_graphics_setPageViewWidth(0);
}

// Reads an image with Pillow; prints "w h pixel(0,0) pixel(w-1,h-1)" as RGB.
std::string pillow(const std::filesystem::path &file) {
  const std::string out = file.string() + ".txt";
  const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; im=Image.open('" + file.string() +
                          "').convert('RGB'); w,h=im.size; print(w,h,*im.getpixel((0,0)),*im.getpixel((w-1,h-1)),"
                          "*im.getpixel((5,3)))\" > '" + out + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) return "pillow failed";
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  return line;
}

void paint(fake::Surface *s) {
  for (auto &p : s->pixels) p = 0xFF102030u;
  s->at(0, 0) = 0xFFFF0000u;
  s->at(s->width - 1, s->height - 1) = 0x800000FFu;
  s->at(5, 3) = 0xFF00FF00u;
}

TEST_F(GraphicsTest, BmpDumpOfA1278WideStackBuffer) {
  start("gfx.frame = 1\ngfx.frame[0].width = 1278\ngfx.frame[0].height = 20\n"
        "gfx.frame[0].margin.width = 1278\ngfx.frame[0].margin.height = 20\nframe-to-bmp = YES\n");
  ASSERT_EQ(mass_graphics_dumpMode(), 1);
  paint(stack());
  McRect r{0, 0, 10, 10};
  McGraphics_updateRegion(&r);
  McGraphics_updateRegion(&r);
  const auto first = dir_ / "screen_00000.bmp";
  ASSERT_TRUE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "screen_00001.bmp"));
  EXPECT_EQ(std::filesystem::file_size(first), 54u + 3836u * 20u);
  EXPECT_EQ(pillow(first), "1278 20 255 0 0 0 0 255 0 255 0");
  // The padding of each row is zero.
  std::ifstream in(first, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes[54 + 3834], 0);
  EXPECT_EQ(bytes[54 + 3835], 0);
}

TEST_F(GraphicsTest, PngDumpIntoADirectoryAndAbsoluteRefused) {
  std::filesystem::create_directories(dir_ / "dumps");
  start("gfx.frame = 1\ngfx.frame[0].width = 64\ngfx.frame[0].height = 32\n"
        "gfx.frame[0].margin.width = 64\ngfx.frame[0].margin.height = 32\nframe-to-png = dumps\n");
  ASSERT_EQ(mass_graphics_dumpMode(), 2);
  paint(stack());
  McRect r{0, 0, 10, 10};
  McGraphics_updateRegion(&r);
  const auto file = dir_ / "dumps" / "screen_00000.png";
  ASSERT_TRUE(std::filesystem::exists(file));
  // Straight alpha is not recovered from premultiplied words; the opaque pixels read back exactly.
  const std::string read = pillow(file);
  EXPECT_EQ(read.substr(0, 15), "64 32 255 0 0 0");
  EXPECT_EQ(read.substr(read.size() - 7), "0 255 0");
  McGraphics_printScreen(0);
  EXPECT_EQ(mass_graphics_dumpMode(), 0);
  McGraphics_finalize();

  start("frame-to-bmp = /tmp\n");
  EXPECT_EQ(mass_graphics_dumpMode(), 0);
}

}  // namespace
