// Several threads at once: two measure and read metrics while a third makes and releases
// faces, by family and from memory (also run under ThreadSanitizer).
#include "font_test_env.h"

#include <cairo.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using fonttest::fileMember;
using fonttest::FontTest;
using fonttest::LogCapture;
namespace fs = std::filesystem;
using fonttest::fontXml;

// Two faces are held for the whole run and their text widths recorded before any thread starts, so
// the measurers have fixed answers to compare with. The main thread then churns other faces for
// sixty rounds, and what went wrong is judged only after the join.
TEST_F(FontTest, MeasuringGoesOnWhileFacesComeAndGo) {
  startWith({fileMember("yhFont.ttf", FONTMANAGER_DEJAVU_SERIF), fileMember("DejaVuSans.ttf", FONTMANAGER_DEJAVU_SANS)},
            fontXml({{"Sans", "DejaVuSans.ttf"}, {"Serif", "yhFont.ttf"}}));
  std::ifstream in(FONTMANAGER_DEJAVU_SANS, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // Each measurer has its own family and size, so a mix-up between the two faces shows as a wrong
  // width.
  GraphicsFont fonts[2] = {fontOf("Sans", 18), fontOf("Serif", 30)};
  cairo_font_face_t *held[2];
  int expected[2];
  const uint16_t text[] = {'T', 'h', 'r', 'e', 'a', 'd', ' ', 's'};
  for (int i = 0; i < 2; ++i) {
    held[i] = FontManager_createFontFace(&fonts[i]);
    ASSERT_NE(held[i], nullptr);
    expected[i] = FontManager_measureText(&fonts[i], text, 8);
    ASSERT_GT(expected[i], 0);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, rounds{0};
  std::vector<std::thread> measurers;
  for (int t = 0; t < 2; ++t) {
    // The loop variable t is captured by value because it changes and ends while the thread runs;
    // the rest is captured by reference and outlives the join below.
    measurers.emplace_back([&, t] {
      GraphicsFont font = fonts[t];
      while (!stop.load()) {
        if (FontManager_measureText(&font, text, 8) != expected[t]) ++wrong;
        GraphicsFontMetrics m{};
        FontManager_getFontMetrics(&font, &m);
        if (m.height <= 0) ++wrong;
        ++rounds;
      }
    });
  }
  int released = 0;
  struct Counter {
    static void release(void *data) { ++*static_cast<int *>(data); }
  };
  for (int i = 0; i < 60; ++i) {
    // Odd rounds reopen the family that the first measurer is using, at other sizes; even rounds
    // ask for names absent from font.xml, such as Family2, and still expect a face.
    GraphicsFont font = fontOf(i % 2 ? "Sans" : "Family" + std::to_string(i), 10 + i);
    cairo_font_face_t *face = FontManager_createFontFace(&font);
    EXPECT_NE(face, nullptr);
    FontManager_measureText(&font, text, 8);
    FontManager_releaseFontFace(&font, face);
    FontSourceParam param{FONT_SOURCE_MEMORY, bytes.data(), static_cast<int32_t>(bytes.size()), &released,
                          Counter::release};
    GraphicsFont mine = fontOf("Mine", 16);
    cairo_font_face_t *own = FontManager_createFontFaceWithParam(&mine, &param);
    EXPECT_NE(own, nullptr);
    FontManager_measureText(&mine, text, 8);
    FontManager_releaseFontFace(&mine, own);
  }
  // Let the measurers run at least a few rounds however loaded the machine is.
  for (int waited = 0; rounds.load() < 20 && waited < 6000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  for (auto &th : measurers) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // The wait above ends after 6000 sleeps of 10 ms, about a minute, so too few rounds are reported
  // here.
  EXPECT_GE(rounds.load(), 20);
  EXPECT_EQ(released, 60);
  for (int i = 0; i < 2; ++i) FontManager_releaseFontFace(&fonts[i], held[i]);
}

}  // namespace
