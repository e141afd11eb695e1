// Drawing the viewer's picture: the fit modes, the background, rotation and the rotated picture
// written back, compared with references ImageMagick makes at test time from the same files
// (resized, cropped, turned and placed on the background) with a tolerance for resampling.
#include "photo_test_env.h"

#include <cairo.h>

#include <cstdio>
#include <memory>

namespace {

using namespace phototest;

// A picture whose every pixel tells where it came from: red to blue downwards plus black to
// green rightwards.
constexpr const char *kGradient =
    "-size %dx%d gradient:red-blue \\( -size %dx%d -define gradient:direction=east gradient:black-lime \\) "
    "-compose plus -composite";

std::string gradient(int w, int h) {
  char args[256];
  std::snprintf(args, sizeof args, kGradient, w, h, w, h);
  return args;
}

struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> data;
  uint32_t at(int x, int y) const { return data[static_cast<size_t>(y) * width + x]; }
};

Pixels pixelsOf(cairo_surface_t *surface) {
  cairo_surface_flush(surface);
  Pixels p;
  p.width = cairo_image_surface_get_width(surface);
  p.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char *data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.data.push_back(reinterpret_cast<const uint32_t *>(data + y * stride)[x]);
  return p;
}

Pixels readPng(const fs::path &file) {
  cairo_surface_t *surface = cairo_image_surface_create_from_png(file.c_str());
  EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS) << file;
  Pixels p = pixelsOf(surface);
  cairo_surface_destroy(surface);
  return p;
}

int channelDistance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 32; shift += 8)
    d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return d;
}

// Pixels that differ by more than `tolerance` in some channel; the first one reported.
int differing(const Pixels &got, const Pixels &want, int tolerance, std::string *first) {
  if (got.width != want.width || got.height != want.height) return got.width * got.height + 1;
  int count = 0;
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x)
      if (channelDistance(got.at(x, y), want.at(x, y)) > tolerance && count++ == 0 && first) {
        char text[96];
        std::snprintf(text, sizeof text, "(%d,%d) got %08x want %08x", x, y, got.at(x, y), want.at(x, y));
        *first = text;
      }
  return count;
}

class PhotoDrawTest : public PhotoTest {
 protected:
  ImageSourceFrame *frame() {
    ImageSource source = viewer()->imageSources[viewer()->curr_index % PHOTO_MAX_FILES];
    return source ? _image_source_get_frame(source, 0) : nullptr;
  }
  // Draws the current picture fitted into an off-screen area of the plug-in's size that starts
  // out magenta, so every pixel the drawing leaves alone shows.
  Pixels drawOffscreen() {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, instance_.width, instance_.height);
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 1);
    cairo_paint(cr);
    EXPECT_EQ(npp_photo_daw_cairo(frame(), cr, &instance_), 0);
    cairo_destroy(cr);
    Pixels p = pixelsOf(surface);
    cairo_surface_destroy(surface);
    return p;
  }
  // The plug-in area of the stack buffer as the last paint left it.
  Pixels stackArea() {
    McSurface *stack = gfx_window_get_stack_surface();
    Pixels p;
    p.width = instance_.width, p.height = instance_.height;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        p.data.push_back(static_cast<const uint32_t *>(stack->pixels)[static_cast<size_t>(y + instance_.y) *
                                                                        (stack->pitch / 4) + x + instance_.x]);
    return p;
  }
  // ImageMagick's picture of `source` with `operations`, as a 32-bit PNG read back.
  Pixels reference(const std::string &source, const std::string &operations) {
    const fs::path out = dir_ / "reference.png";
    EXPECT_TRUE(run(std::string(PHOTO_CONVERT) + " '" + (dir_ / source).string() + "' " + operations + " -depth 8 'PNG32:" +
                    out.string() + "'"));
    return readPng(out);
  }
  std::string identify(const std::string &relative) {
    const fs::path out = dir_ / "identify.txt";
    const std::string identify = fs::path(PHOTO_CONVERT).parent_path() / "identify";
    EXPECT_TRUE(run(identify + " -format '%m %wx%h' '" + (dir_ / relative).string() + "' > '" + out.string() + "'"));
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(PhotoDrawTest, FitModesPlaceThePictureAsTheReferencesDo) {
  picture("small/a.png", gradient(400, 300));
  picture("wide/a.png", gradient(1600, 600));
  struct Case {
    const char *folder;
    int fit;
    const char *operations;  // what ImageMagick does to the file to get the 800 × 600 area
    int nowWidth, nowHeight;
  } cases[] = {
      // Smaller than the area: actual size, centred, whatever the mode.
      {"small", 0, "-background '#203040' -gravity center -extent 800x600", 400, 300},
      {"small", 1, "-background '#203040' -gravity center -extent 800x600", 400, 300},
      {"small", 2, "-background '#203040' -gravity center -extent 800x600", 400, 300},
      // Wider: fitted inside (800 × 300, centred vertically), or its middle at scale 1.
      {"wide", 0, "-resize 800x300! -background '#203040' -gravity center -extent 800x600", 800, 300},
      {"wide", 1, "-gravity center -crop 800x600+0+0 +repage", 1600, 600},
      {"wide", 2, "-gravity center -crop 800x600+0+0 +repage", 1600, 600},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " fit " + std::to_string(c.fit));
    if (!started_) { ASSERT_EQ(start({{"url", "/small"}, {"backgroundcolor", "203040"}}), 0); }
    photo_cache_clear_window(viewer());
    photo_set_param(&instance_, "url", (std::string("/") + c.folder).c_str());
    ASSERT_EQ(photo_get_filelist(viewer()), 0);
    photo_cache_mark_window(viewer());
    photo_do_action(&instance_, PHOTO_ACTION_NEXT, 0, 0);
    viewer()->original = c.fit;
    std::string first;
    const Pixels want = reference(std::string(c.folder) + "/a.png", c.operations);
    EXPECT_LE(differing(drawOffscreen(), want, 12, &first), 800 * 600 / 200) << first;
    EXPECT_EQ(viewer()->nowWidth, c.nowWidth);
    EXPECT_EQ(viewer()->nowHeight, c.nowHeight);
  }
}

TEST_F(PhotoDrawTest, ATransparentBackgroundIsClearedAroundThePicture) {
  picture("pics/a.png", gradient(400, 300));
  ASSERT_EQ(start({{"url", "/pics"}, {"backgroundcolor", "123456"}, {"backgroundcolor", "transparent"}}), 0);
  const Pixels drawn = drawOffscreen();
  for (auto [x, y] : {std::pair{0, 0}, {799, 599}, {199, 300}, {600, 149}}) EXPECT_EQ(drawn.at(x, y), 0u) << x << "," << y;
  EXPECT_EQ(drawn.at(400, 300) >> 24, 0xFFu);
}

TEST_F(PhotoDrawTest, RotatingRightTurnsThePictureScaledIntoTheArea) {
  picture("pics/a.png", gradient(640, 480));
  ASSERT_EQ(start({{"url", "/pics"}, {"backgroundcolor", "000000"}}), 0);
  ASSERT_TRUE(draw());
  post("rotateright", "0");
  EXPECT_EQ(viewer()->angle, 90);
  std::string first;
  const Pixels want = reference("pics/a.png", "-rotate 90 -resize 450x600! -background black -gravity center -extent 800x600");
  EXPECT_LE(differing(drawOffscreen(), want, 12, &first), 800 * 600 / 200) << first;
  EXPECT_EQ(viewer()->nowWidth, 450);
  EXPECT_EQ(viewer()->nowHeight, 600);
  EXPECT_EQ(viewer()->pictureWidth, 480);
  EXPECT_EQ(viewer()->pictureHeight, 640);
}

// The whole road of a paint: the viewer's window paints into the stack buffer, the rotated
// picture is written over its file and shown again from it, and the page hears of both draws.
TEST_F(PhotoDrawTest, RotateRightWithSaveRewritesTheFileAndShowsItAgain) {
  picture("pics/x.PNG", gradient(640, 480));
  ASSERT_EQ(start({{"url", "/pics"}, {"backgroundcolor", "000000"}}), 0);
  settle();
  ASSERT_EQ(g_pageTexts.size(), 1u);
  EXPECT_EQ(g_pageTexts[0].rfind("URL:x.PNG;ORIGINALSIZE:640*480;NOWSIZE:640*480;", 0), 0u) << g_pageTexts[0];
  const auto before = fs::file_size(dir_ / "pics" / "x.PNG");

  post("rotateright", "1");
  EXPECT_EQ(viewer()->saveRotation, 1);
  repaint();  // draws turned, writes the file and draws it again from the file
  EXPECT_EQ(identify("pics/x.PNG"), "PNG 480x640");
  EXPECT_NE(fs::file_size(dir_ / "pics" / "x.PNG"), before);
  EXPECT_EQ(viewer()->angle, 0);
  EXPECT_EQ(viewer()->rotated, 0);
  EXPECT_EQ(viewer()->saveRotation, 0);
  EXPECT_EQ(viewer()->bytes, static_cast<int32_t>(fs::file_size(dir_ / "pics" / "x.PNG")));
  ASSERT_FALSE(g_pageTexts.empty());
  EXPECT_EQ(g_pageTexts.back().rfind("URL:x.PNG;ORIGINALSIZE:480*640;NOWSIZE:450*600;", 0), 0u) << g_pageTexts.back();
  std::string first;
  const Pixels want = reference("pics/x.PNG", "-resize 450x600! -background black -gravity center -extent 800x600");
  EXPECT_LE(differing(stackArea(), want, 12, &first), 800 * 600 / 200) << first;
  EXPECT_FALSE(fs::exists(dir_ / "pics" / ".photo-rotating~"));
}

TEST_F(PhotoDrawTest, ARotationThatCannotBeSavedLeavesTheFileAsItWas) {
  struct Case {
    const char *name;
    bool web;        // taken as a web picture
    bool blocked;    // the place the new file is written first is taken
    const char *format;
  } cases[] = {{"a.png", true, false, ""}, {"b.jpg", false, true, ""}, {"c.png.bak", false, false, "png:"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string("case-") + c.name;
    picture(folder + "/" + c.name, gradient(64, 48), c.format);
    if (c.blocked) fs::create_directories(dir_ / folder / ".photo-rotating~" / "inside");
    const fs::path file = dir_ / folder / c.name;
    const auto size = fs::file_size(file);
    const auto written = fs::last_write_time(file);
    if (started_) {
      post("url", ("/" + folder).c_str());
    } else {
      ASSERT_EQ(start({{"url", "/" + folder}}), 0);
    }
    settle();
    ASSERT_EQ(current(), c.name);
    viewer()->webSource = c.web;
    post("rotateleft", "1");
    repaint();
    repaint();
    viewer()->webSource = 0;
    EXPECT_EQ(fs::file_size(file), size);
    EXPECT_EQ(fs::last_write_time(file), written);
    EXPECT_NE(identify(folder + "/" + c.name).find(" 64x48"), std::string::npos) << "the file is left upright";
    EXPECT_EQ(viewer()->saveRotation, 0);
  }
}

TEST_F(PhotoDrawTest, TheZoomedViewShowsTheMiddleWithTheNavigatorAndItsFrame) {
  // Four quadrants: red, green / blue, white.
  picture("pics/q.png",
          "-size 800x600 xc:red -fill lime -draw 'rectangle 400,0 799,299' -fill blue -draw 'rectangle 0,300 399,599' "
          "-fill white -draw 'rectangle 400,300 799,599'");
  ASSERT_EQ(start({{"url", "/pics"}, {"smallpicture", "yes"}, {"backgroundcolor", "000000"}}), 0);
  settle();
  post("zoomin", "2");
  EXPECT_EQ(viewer()->viewMode, PHOTO_MODE_ZOOM);
  repaint();
  const Pixels shown = stackArea();
  // The middle quarter of the picture fills the area: the quadrants meet at its centre.
  EXPECT_EQ(shown.at(300, 250) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(shown.at(500, 250) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(shown.at(300, 350) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(shown.at(500, 350) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(instance_.zoomSourceWidth, 400);
  EXPECT_EQ(instance_.zoomSourceHeight, 300);
  // The navigator: the whole picture at an eighth in the top-left corner, the zoom frame
  // (a quarter of it, centred) stroked in orange.
  EXPECT_EQ(viewer()->navigatorWidth, 100);
  EXPECT_EQ(shown.at(10, 10) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(shown.at(90, 65) & 0xFFFFFF, 0xFFFFFFu);
  // The frame's top edge over the red quadrant: some of the orange's green shows there.
  const int x = viewer()->zoomX + 10, y = viewer()->zoomY;
  EXPECT_GT(std::max(shown.at(x, y) >> 8 & 0xFF, shown.at(x, y - 1) >> 8 & 0xFF), 0x30u)
      << std::hex << shown.at(x, y) << " " << shown.at(x, y - 1);
  ASSERT_FALSE(g_pageTexts.empty());
  EXPECT_NE(g_pageTexts.back().find("NOWSIZE:800*600;"), std::string::npos) << g_pageTexts.back();
}

TEST_F(PhotoDrawTest, APictureThatDoesNotDecodeDrawsNothingAndTheWindowKeepsItsContent) {
  picture("pics/a.png", "-size 64x48 xc:red");
  ASSERT_EQ(start({{"url", "/pics"}}), 0);
  settle();
  ASSERT_EQ(g_pageTexts.size(), 1u);
  const Pixels before = stackArea();
  // The slot's picture goes away (its source is gone): nothing to draw.
  photo_app_release_pictures(&instance_);
  EXPECT_EQ(npp_photo_draw_img(&instance_, 0), -1);
  gfx_window_invalidate_rect2(instance_.window, 0, 0, instance_.width, instance_.height);
  repaint();
  EXPECT_EQ(g_pageTexts.size(), 1u);
  std::string first;
  EXPECT_EQ(differing(stackArea(), before, 0, &first), 0) << first;
  // A cache slot without data, or no picture at all.
  viewer()->curr_index = -1;
  EXPECT_EQ(npp_photo_draw_img(&instance_, 0), -1);
  EXPECT_EQ(npp_photo_draw_img(nullptr, 1), -1);
}

TEST(PhotoColour, SplitsArgbIntoItsFourChannels) {
  double r = 0, g = 0, b = 0, a = 0;
  photo_color_to_rgba(0x80FF3300u, &r, &g, &b, &a);
  EXPECT_DOUBLE_EQ(r, 1.0);
  EXPECT_DOUBLE_EQ(g, 0x33 / 255.0);
  EXPECT_DOUBLE_EQ(b, 0.0);
  EXPECT_DOUBLE_EQ(a, 0x80 / 255.0);
}

}  // namespace
