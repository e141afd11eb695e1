// Transitions and animated pictures on the test clock: the effects' clips composed over what
// the window showed, the progress that follows the duration in steps of the timer, effect
// numbers without an effect, the blinds and random lines at sizes beyond the usual screen, and
// GIFs that play once or loop.
#include "photo_test_env.h"

#include <cairo.h>

#include <cstdio>

namespace {

using namespace phototest;

constexpr uint32_t kOld = 0xFFFF0000, kNew = 0xFF0000FF;

class PhotoTransitionTest : public PhotoTest {
 protected:
  // a.png red and b.png blue, the first drawn plainly; then the transition set by command.
  void startRedThenBlue(const char *transition) {
    picture("pics/a.png", "-size 800x600 xc:red");
    picture("pics/b.png", "-size 800x600 xc:blue");
    ASSERT_EQ(start({{"url", "/pics"}, {"order", "filename"}}), 0);
    settle();
    ASSERT_EQ(current(), "a.png");
    post("transition", transition);
  }
  uint32_t stackAt(int x, int y) {
    McSurface *stack = gfx_window_get_stack_surface();
    return static_cast<const uint32_t *>(stack->pixels)[static_cast<size_t>(y) * (stack->pitch / 4) + x];
  }
  // Columns of the middle row that show the new picture.
  int newColumns() {
    int n = 0;
    for (int x = 0; x < instance_.width; ++x) n += stackAt(x, instance_.height / 2) == kNew;
    return n;
  }
  // Moves the test clock by `ms` and serves the loop until the animation timer has fired and
  // been dealt with (re-armed or ended), then paints.
  void tick(int ms) {
    const int armed = instance_.animationTimerId;
    sdk_testClock_advance(ms);
    if (armed > 0) pumpUntil([&] { return instance_.animationTimerId != armed; }, std::chrono::seconds(5));
    repaint();
  }
};

TEST_F(PhotoTransitionTest, AWipeRightCoversTheWidthOverTheDurationInStepsOfTheTimer) {
  ASSERT_NO_FATAL_FAILURE(startRedThenBlue("2,6"));
  post("next");
  repaint();
  EXPECT_EQ(current(), "b.png");
  EXPECT_LE(newColumns(), 8) << "it starts at 1 %";
  EXPECT_GT(instance_.animationTimerId, 0);

  // The SDK clock runs on with the real one besides what the test adds: times are read from it.
  const int64_t began = viewer()->previousTick;
  std::vector<std::pair<int64_t, float>> steps{{began, viewer()->progress[1]}};  // (clock, progress)
  float halfway = -1;
  int halfwayColumns = -1;
  while (viewer()->progress[1] < 1 && sdk_time_getMs() - began < 4000) {
    const float was = viewer()->progress[1];
    tick(20);
    if (viewer()->progress[1] != was) steps.emplace_back(viewer()->previousTick, viewer()->progress[1]);
    if (halfway < 0 && viewer()->progress[1] >= 0.5f) {
      halfway = viewer()->progress[1];
      halfwayColumns = newColumns();
    }
  }
  EXPECT_EQ(viewer()->progress[1], 1.0f);
  EXPECT_NEAR(static_cast<double>(steps.back().first - began), 2000.0, 60.0) << "about the duration";
  EXPECT_NEAR(halfway, 0.5, 0.05);
  EXPECT_NEAR(halfwayColumns, 800 * halfway, 2);
  for (size_t i = 1; i < steps.size(); ++i) {
    EXPECT_GE(steps[i].first - steps[i - 1].first, 20) << "step " << i;
    if (i + 1 < steps.size()) {
      EXPECT_NEAR(steps[i].second - steps[i - 1].second, (steps[i].first - steps[i - 1].first) / 2000.0, 0.001);
    }
  }
  EXPECT_EQ(newColumns(), 800);
  // At the end the timer is no longer armed by the transition.
  EXPECT_EQ(instance_.animationTimerId, 0);
}

TEST_F(PhotoTransitionTest, NumbersWithoutAnEffectShowTheNewPictureAtOnce) {
  for (const char *transition : {"2,12", "2,-", "2,29"}) {
    SCOPED_TRACE(transition);
    if (!started_) { ASSERT_NO_FATAL_FAILURE(startRedThenBlue(transition)); }
    post("transition", transition);
    post(current() == "a.png" ? "next" : "pre");
    repaint();
    EXPECT_EQ(newColumns() == 800 || newColumns() == 0, true);
    EXPECT_EQ(stackAt(0, 0), current() == "b.png" ? kNew : kOld);
    EXPECT_EQ(stackAt(799, 599), current() == "b.png" ? kNew : kOld);
  }
}

// Each effect straight on surfaces: the old picture red, the new one blue.
class PhotoEffectTest : public PhotoTest {
 protected:
  // The fraction of the area that shows the new picture after one step at `progress`.
  double composed(int effect, float progress, int width, int height, std::vector<uint32_t> *out = nullptr) {
    instance_.x = instance_.y = 0;
    instance_.width = width;
    instance_.height = height;
    viewer()->transition = effect;
    viewer()->m_progres = progress;
    cairo_surface_t *window = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_t *picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t *cr = cairo_create(window);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_t *pc = cairo_create(picture);
    cairo_set_source_rgb(pc, 0, 0, 1);
    cairo_paint(pc);
    cairo_destroy(pc);
    photo_draw_transition(&instance_, picture, cr);
    cairo_destroy(cr);
    cairo_surface_flush(window);
    const auto *data = reinterpret_cast<const uint32_t *>(cairo_image_surface_get_data(window));
    const int stride = cairo_image_surface_get_stride(window) / 4;
    size_t shown = 0;
    if (out) out->assign(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint32_t p = data[static_cast<size_t>(y) * stride + x];
        shown += p == kNew;
        if (out) (*out)[static_cast<size_t>(y) * width + x] = p;
      }
    cairo_surface_destroy(window);
    cairo_surface_destroy(picture);
    return static_cast<double>(shown) / (static_cast<double>(width) * height);
  }
};

TEST_F(PhotoEffectTest, EveryEffectEndsWithTheWholeNewPictureAndStartsWithLittleOfIt) {
  for (int effect = 0; effect <= 28; ++effect) {
    SCOPED_TRACE(effect);
    // At progress 1 the picture is drawn directly; the last step of circle out leaves the corners
    // beyond its circle, horizontal blinds the rows past their last whole strip.
    if (effect == 3 || effect == 9) {
      EXPECT_GT(composed(effect, 1.0f, 800, 600), 0.89);
    } else if (effect != 21 && effect != 22) {
      EXPECT_DOUBLE_EQ(composed(effect, 1.0f, 800, 600), 1.0);
    }
    // The checkerboards show their even cells from the start, no effect shows all at once.
    const double start = composed(effect, 0.01f, 800, 600);
    if (effect == 12) {
      EXPECT_DOUBLE_EQ(start, 1.0);
    } else if (effect == 10 || effect == 11) {
      EXPECT_NEAR(start, 0.5, 0.02);
    } else if (effect != 28) {
      EXPECT_LT(start, 0.12);
    }
    const double middle = composed(effect, 0.5f, 800, 600);
    if (effect != 12 && effect != 28) { EXPECT_GT(middle, start) << "the new picture grows"; }
  }
}

TEST_F(PhotoEffectTest, EffectsRevealWhereTheirShapesSay) {
  std::vector<uint32_t> px;
  auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * 800 + x]; };
  composed(6, 0.5f, 800, 600, &px);  // wipe right: the left half
  EXPECT_EQ(at(399, 300), kNew);
  EXPECT_EQ(at(400, 300), kOld);
  composed(4, 0.25f, 800, 600, &px);  // wipe up: the bottom quarter
  EXPECT_EQ(at(10, 450), kNew);
  EXPECT_EQ(at(10, 449), kOld);
  composed(3, 0.5f, 800, 600, &px);  // circle out: the middle, not the corners
  EXPECT_EQ(at(400, 300), kNew);
  EXPECT_EQ(at(2, 2), kOld);
  composed(2, 0.5f, 800, 600, &px);  // circle in: the corners, not the middle
  EXPECT_EQ(at(400, 300), kOld);
  EXPECT_EQ(at(2, 2), kNew);
  composed(19, 0.5f, 800, 600, &px);  // diagonal from the top left: x + y <= 700
  EXPECT_EQ(at(340, 340), kNew);
  EXPECT_EQ(at(360, 360), kOld);
  composed(28, 0.5f, 800, 600, &px);  // zoom and fade in: half blue, half red in the middle
  EXPECT_NEAR(static_cast<int>(at(400, 300) & 0xFF), 0x80, 3);
  EXPECT_NEAR(static_cast<int>(at(400, 300) >> 16 & 0xFF), 0x80, 3);
  EXPECT_EQ(at(10, 10), kOld);
}

// An area narrower than a strip is one blind; random lines mark rows and columns of areas
// beyond 1280 × 720 in tables of their size (also under AddressSanitizer).
TEST_F(PhotoEffectTest, BlindsOnANarrowAreaAndRandomLinesOnALargeOneRunClean) {
  EXPECT_NEAR(composed(8, 0.5f, 40, 300), 0.5, 0.01);
  EXPECT_DOUBLE_EQ(composed(8, 1.0f, 40, 300), 1.0);
  EXPECT_DOUBLE_EQ(composed(9, 1.0f, 40, 300), 1.0);
  EXPECT_DOUBLE_EQ(composed(10, 1.0f, 40, 30), 0.0) << "no whole cell fits";
  for (int effect : {21, 22}) {
    SCOPED_TRACE(effect);
    double shown = 0;
    for (float p = 0.01f; p <= 1.0f; p += 0.1f) {
      const double now = composed(effect, p, 1920, 1080);
      if (p >= 0.1f) { EXPECT_GE(now, shown) << "lines add up over the steps"; }
      shown = now;
      sdk_testClock_advance(20);
    }
    EXPECT_GT(shown, 0.3);
  }
}

// GIFs by ImageMagick: three frames of 100 ms, red, green and blue.
class PhotoAnimationTest : public PhotoTransitionTest {
 protected:
  void gif(const std::string &relative, bool once) {
    picture(relative, "-delay 10 -size 8x8 xc:red xc:lime xc:blue" + std::string(once ? "" : " -loop 2"));
    if (!once) return;
    // Without the looping extension a GIF plays once.
    const fs::path file = dir_ / relative;
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find("NETSCAPE2.0");
    ASSERT_NE(at, std::string::npos);
    bytes.erase(at - 3, 19);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::vector<int> playFrames(int ticks) {
    std::vector<int> frames{viewer()->current_frame};
    for (int i = 0; i < ticks; ++i) {
      tick(100);
      frames.push_back(viewer()->current_frame);
    }
    return frames;
  }
};

TEST_F(PhotoAnimationTest, AGifPlayedOnceStopsOnItsLastFrame) {
  ASSERT_NO_FATAL_FAILURE(gif("pics/once.gif", true));
  ASSERT_EQ(start({{"url", "/pics"}}, 80, 80), 0);
  settle();
  ImageSourceInfo info{};
  _image_source_get_info(viewer()->imageSources[0], &info, 0);
  ASSERT_EQ(info.frameCount, 3);
  ASSERT_EQ(info.repetitionCount, 0);
  EXPECT_EQ(viewer()->animating, 1);
  EXPECT_EQ(viewer()->frameDelay, 100);
  EXPECT_EQ(playFrames(4), (std::vector<int>{0, 1, 2, 2, 2}));
  EXPECT_EQ(viewer()->animating, 0);
  EXPECT_EQ(instance_.animationTimerId, 0);
  EXPECT_EQ(stackAt(40, 40), 0xFF0000FFu) << "the last frame stays";
}

TEST_F(PhotoAnimationTest, AGifWithARepetitionCountLoops) {
  ASSERT_NO_FATAL_FAILURE(gif("pics/loop.gif", false));
  ASSERT_EQ(start({{"url", "/pics"}}, 80, 80), 0);
  settle();
  ImageSourceInfo info{};
  _image_source_get_info(viewer()->imageSources[0], &info, 0);
  ASSERT_EQ(info.repetitionCount, 2);
  EXPECT_EQ(playFrames(5), (std::vector<int>{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(stackAt(40, 40), 0xFF0000FFu);
  EXPECT_EQ(viewer()->animating, 1);
  // Rotation is refused while it plays.
  post("rotateright", "0");
  EXPECT_EQ(viewer()->angle, 0);
}

TEST_F(PhotoAnimationTest, AStillPictureNeverAnimates) {
  picture("pics/a.gif", "-size 8x8 xc:red");
  ASSERT_EQ(start({{"url", "/pics"}}, 80, 80), 0);
  settle();
  EXPECT_EQ(viewer()->animating, 0);
  EXPECT_EQ(instance_.animationTimerId, 0);
  tick(500);
  EXPECT_EQ(viewer()->current_frame, 0);
}

}  // namespace
