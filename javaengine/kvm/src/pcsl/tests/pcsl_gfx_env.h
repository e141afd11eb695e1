// The graphics tests' surroundings: the window system over its memory-backed display, the font
// manager with the box's font image, the image manager with its decoders, and the Java
// engine's image store and graphics layer started on them. Pictures are made at test time by
// ImageMagick and PIL; PIL reads them back as the reference pixels.
#pragma once

#include "fake_display.h"
#include "gif_decoder.h"
#include "graphics_font.h"
#include "hwsurface.h"
#include "image_manager.h"
#include "jpeg_decoder.h"
#include "pcsl_graphics.h"
#include "png_decoder.h"
#include "sdk_rdfs.h"
#include "sdk_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace pcsltest {

namespace fs = std::filesystem;

inline std::string runText(const std::string &command) {
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

inline std::string reference(const std::string &args) {
  return runText(std::string(PCSL_PYTHON) + " " + PCSL_REFERENCE + " " + args);
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> words;
  uint32_t at(int x, int y) const { return words[static_cast<size_t>(y) * width + x]; }
};

// A file's frame 0 as PIL decodes it, premultiplied.
inline Picture pilPixels(const fs::path &file) {
  std::istringstream in(reference("pixels '" + file.string() + "'"));
  Picture p;
  in >> p.width >> p.height;
  std::string word;
  while (in >> word) p.words.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
  return p;
}

inline std::string readBytes(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int channelDistance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 32; shift += 8)
    d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return d;
}

class PcslGfxTest : public fake::GraphicsTest {
 protected:
  void SetUp() override {
    fake::GraphicsTest::SetUp();
    sdktest::Capture::install();
    // The box's font image inside the file root (which holds no links leading out of it).
    std::error_code linked;
    fs::create_hard_link(PCSL_FONT_IMAGE, dir_ / "xfont.dat", linked);
    if (linked) fs::copy_file(PCSL_FONT_IMAGE, dir_ / "xfont.dat");
    image_manager_register_decoder(IMAGE_TYPE_PNG, png_decoder_create);
    image_manager_register_decoder(IMAGE_TYPE_GIF, gif_decoder_create);
    jpeg_decoder_register();
    boot();
  }
  void TearDown() override {
    pcsl_graphics_finalize();
    dropStack();
    graphics_font_finalize();
    sdk_rdfs_exit();
    for (int type : {IMAGE_TYPE_PNG, IMAGE_TYPE_JPG, IMAGE_TYPE_GIF}) image_manager_register_decoder(type, nullptr);
    fake::GraphicsTest::TearDown();
  }
  // (Re)starts the window system, fonts and the graphics layer with extra configuration.
  void boot(const std::string &extra = "") {
    pcsl_graphics_finalize();
    graphics_font_finalize();
    sdk_rdfs_exit();
    dropStack();
    McGraphics_finalize();
    start("debug-kvm-level = 7\ntavrix-font-file = xfont.dat\n" + extra);
    // The window system's stack buffer, which large decoded pictures are made beside.
    stack_ = McSurface_create(nullptr, 0, 320, 240);
    ASSERT_NE(stack_, nullptr);
    hwsurface_set_stack_provider(&PcslGfxTest::stack);
    ASSERT_EQ(sdk_rdfs_init(), 0);
    ASSERT_EQ(graphics_font_init(), 1);
    ASSERT_EQ(pcsl_graphics_initialize(), 1);
  }
  void dropStack() {
    hwsurface_set_stack_provider(nullptr);
    if (stack_) McSurface_destroy(stack_);
    stack_ = nullptr;
  }
  static McSurface *stack() { return stack_; }
  static inline McSurface *stack_ = nullptr;

  static bool logged(const std::string &text) { return sdktest::Capture::all().find(text) != std::string::npos; }
  fs::path file(const std::string &name) const { return dir_ / name; }
  bool convert(const std::string &args, const std::string &name) {
    return std::system((std::string(PCSL_CONVERT) + " " + args + " '" + file(name).string() + "'").c_str()) == 0;
  }
  int immutableFrom(const std::string &name) {
    const std::string bytes = readBytes(file(name));
    return pcsl_graphics_createImmutableImage(reinterpret_cast<const uint8_t *>(bytes.data()),
                                              static_cast<int>(bytes.size()));
  }
  // The whole image as getRGB reads it.
  static Picture read(int image) {
    PcslImageInfo info{};
    pcsl_graphics_getImageInfo(image, &info);
    Picture p;
    p.width = info.width, p.height = info.height;
    p.words.assign(static_cast<size_t>(p.width) * p.height, 0xDEADBEEF);
    const PcslRect all{0, 0, p.width, p.height};
    if (!p.words.empty()) {
      EXPECT_EQ(pcsl_image_getRGB(image, p.words.data(), 0, p.width, &all), 0);
    }
    return p;
  }
  static PcslImageMemory memory() {
    PcslImageMemory m{};
    EXPECT_EQ(pcsl_image_getMemory(&m), 0);
    return m;
  }
};

}  // namespace pcsltest
