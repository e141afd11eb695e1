// The drawing tests' surroundings: the graphics layer over the memory-backed display, the
// font manager over the box's font image, the real GIF and PNG decoders, and one 640 × 526
// graphics surface with a drawing context over it. Pictures are written by PIL.
#ifndef STOCK_TEST_ENV_H
#define STOCK_TEST_ENV_H

#include "fake_display.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "gif_decoder.h"
#include "graphics_font.h"
#include "png_decoder.h"
#include "sdk_rdfs.h"
#include "stock_model.h"
#include "stock_util.h"
#include "stock_xdc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace stocktest {

namespace fs = std::filesystem;

// "宋体", the box's Song face, named in GBK.
inline const char *kSong = "\xCB\xCE\xCC\xE5";

inline std::string readAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DrawTest : public fake::GraphicsTest {
 protected:
  void SetUp() override {
    fake::GraphicsTest::SetUp();
    std::error_code linked;
    fs::create_hard_link(STOCK_FONT_IMAGE, dir_ / "xfont.dat", linked);  // the layer refuses links out of the root
    if (linked) fs::copy_file(STOCK_FONT_IMAGE, dir_ / "xfont.dat");
    start("tavrix-font-file = /xfont.dat\ndebug-stock-level = 7\n");
    sdktest::Capture::install();
    ASSERT_EQ(sdk_rdfs_init(), 0);
    ASSERT_EQ(graphics_font_init(), 1);
    image_manager_register_decoder(IMAGE_TYPE_GIF, gif_decoder_create);
    image_manager_register_decoder(IMAGE_TYPE_PNG, png_decoder_create);
    surface_ = McSurface_create(nullptr, 2, 640, 526);
    ASSERT_NE(surface_, nullptr);
    dc_ = xdc_create(surface_);
    ASSERT_NE(dc_, nullptr);
  }
  void TearDown() override {
    xdc_setTextObserver(nullptr, nullptr);
    xdc_destroy(dc_);
    if (surface_) McSurface_destroy(surface_);
    graphics_font_finalize();
    sdk_rdfs_exit();
    fake::GraphicsTest::TearDown();
  }

  // The pixel at (x, y) of the surface, 0xAARRGGBB.
  uint32_t pixel(int x, int y) {
    cairo_surface_flush(dc_->surface);
    McSurfaceInfo info{};
    McSurface_getInfo(surface_, &info);
    const auto *bytes = static_cast<const uint8_t *>(McSurface_getBuffer(surface_));
    return reinterpret_cast<const uint32_t *>(bytes + static_cast<size_t>(y) * info.pitch)[x];
  }
  // The bounding box of pixels whose alpha is not 0: {x1, y1, x2, y2} (exclusive), or all -1.
  std::array<int, 4> ink(int x0 = 0, int y0 = 0, int x1 = 640, int y1 = 526) {
    std::array<int, 4> box{-1, -1, -1, -1};
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (pixel(x, y) >> 24) {
          if (box[0] < 0 || x < box[0]) box[0] = x;
          if (box[1] < 0) box[1] = y;
          box[2] = std::max(box[2], x + 1);
          box[3] = y + 1;
        }
    return box;
  }
  void clear() { xdc_fillRect(dc_, 0, 0, 640, 526, 0); }
  // A picture written by PIL: `script` draws into `im`, saved as `name` in the test folder.
  std::string picture(const std::string &name, const std::string &script) {
    const fs::path path = dir_ / name;
    const std::string command = std::string(STOCK_PYTHON) + " -c \"from PIL import Image, ImageDraw\n" + script +
                                "\nim.save('" + path.string() + "')\"";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readAll(path);
  }

  // A viewer record painting into the surface, its fonts at the given levels (big, normal,
  // small); the caller deletes it.
  AppStock3 *newDrawingApp(int big, int normal, int small) {
    AppStock3 *app = model_newApplication(nullptr);
    if (!app) return nullptr;
    app->paintDc = dc_;
    app->settings.fontSizeMode = 3;
    app->settings.fontLevels[0] = big, app->settings.fontLevels[1] = normal, app->settings.fontLevels[2] = small;
    return app;
  }
  // Each text drawn from now on, with its position, in drawn_.
  struct Drawn {
    int x, y;
    std::string text;
  };
  void observeTexts() {
    xdc_setTextObserver(
        [](int x, int y, const char *text, int length, void *self) {
          static_cast<DrawTest *>(self)->drawn_.push_back({x, y, std::string(text, static_cast<size_t>(length))});
        },
        this);
  }

  McSurface *surface_ = nullptr;
  StockXdc *dc_ = nullptr;
  std::vector<Drawn> drawn_;
};

}  // namespace stocktest

#endif
