// The viewer state: commands, geometry, the information string and the slide show on the test
// clock, over pictures made by ImageMagick in a temporary file root.
#include "photo_test_env.h"

#include <cstdio>

namespace {

using namespace phototest;

class PhotoBrowserTest : public PhotoTest {
 protected:
  // One folder of three pictures, the first drawn.
  void startWithThree(const std::vector<std::pair<std::string, std::string>> &params = {}, int width = 800,
                      int height = 600) {
    picture("pics/a.png", "-size 1600x600 xc:red");
    picture("pics/b.png", "-size 640x480 xc:green");
    picture("pics/c.png", "-size 100x50 xc:blue");
    auto all = params;
    all.push_back({"url", "/pics"});
    all.push_back({"order", "filename"});
    ASSERT_EQ(start(all, width, height), 0);
    ASSERT_TRUE(draw());
  }
};

TEST_F(PhotoBrowserTest, TheInformationStringDescribesTheDrawnPicture) {
  // A 640 × 480 picture padded to 1,000 bytes (bytes after its end are not read by the decoder);
  // its kind comes from its signature, its place in the list from its name.
  picture("pics/a.jpg", "-size 640x480 xc:gray", "png8:");
  const fs::path file = dir_ / "pics" / "a.jpg";
  ASSERT_LT(fs::file_size(file), 1000u);
  fs::resize_file(file, 1000);
  ASSERT_EQ(start({{"url", "/pics"}}, 640, 480), 0);
  ASSERT_TRUE(draw());
  ASSERT_EQ(g_pageTexts.size(), 1u);
  // The page's function gets the text; the viewer keeps it as a script string literal.
  EXPECT_EQ(g_pageTexts[0], "URL:a.jpg;ORIGINALSIZE:640*480;NOWSIZE:640*480;BYTES:1000;");
  EXPECT_STREQ(viewer()->infoBuffer, "\"URL:a.jpg;ORIGINALSIZE:640*480;NOWSIZE:640*480;BYTES:1000;\"");
}

TEST_F(PhotoBrowserTest, NamesReachThePageAsTheSameTextWhateverTheyHold) {
  picture("odd/a\"b.jpg", "-size 20x10 xc:gray");
  copy("odd/a\"b.jpg", "odd/c'd<e>&.jpg");
  ASSERT_EQ(start({{"url", "/odd"}, {"order", "filename"}}), 0);
  ASSERT_TRUE(draw());
  const std::string firstLiteral = viewer()->infoBuffer;
  post("next");
  ASSERT_TRUE(draw());
  ASSERT_EQ(g_pageTexts.size(), 2u);
  EXPECT_EQ(g_pageTexts[0], "URL:a\"b.jpg;ORIGINALSIZE:20*10;NOWSIZE:20*10;BYTES:" +
                                std::to_string(fs::file_size(dir_ / "odd" / "a\"b.jpg")) + ";");
  EXPECT_EQ(g_pageTexts[1].rfind("URL:c'd<e>&.jpg;", 0), 0u) << g_pageTexts[1];
  EXPECT_EQ(readByJavaScript(firstLiteral, dir_), g_pageTexts[0]);
  EXPECT_EQ(readByJavaScript(viewer()->infoBuffer, dir_), g_pageTexts[1]);
}

TEST_F(PhotoBrowserTest, CommandsBeforeTheFirstDrawAreIgnoredUrlIncluded) {
  picture("pics/a.png");
  picture("other/z.png");
  ASSERT_EQ(start({{"url", "/pics"}}), 0);
  for (const auto &[command, argument] : std::vector<std::pair<const char *, const char *>>{
           {"url", "/other"}, {"next", ""}, {"original", "1"}, {"switch", "1"}, {"transition", "9,4"}}) {
    post(command, argument);
  }
  EXPECT_STREQ(viewer()->dirname, "/pics/");
  EXPECT_EQ(viewer()->original, 0);
  EXPECT_EQ(viewer()->viewMode, PHOTO_MODE_BROWSE);
  EXPECT_EQ(viewer()->transition, -1);
  EXPECT_EQ(current(), "a.png");
  ASSERT_TRUE(draw());
  post("url", "/other");
  EXPECT_EQ(current(), "z.png");
}

TEST_F(PhotoBrowserTest, TransitionOriginalAndOverlongCommands) {
  startWithThree({{"duration", "2s"}});
  EXPECT_EQ(viewer()->duration, 2);
  struct Case {
    const char *argument;
    int duration, transition;
  } cases[] = {{"3,-", 3, -1}, {"3", 3, -1}, {"4,6", 4, 6}, {"12345678,5", 4, 6}, {"1234567,5", 1234567, 5},
               {"x,y", 0, 0}};
  for (const Case &c : cases) {
    post("transition", c.argument);
    EXPECT_EQ(viewer()->duration, c.duration) << c.argument;
    EXPECT_EQ(viewer()->transition, c.transition) << c.argument;
  }
  post("original", "2");
  EXPECT_EQ(viewer()->original, 2);
  post("original", "5");
  EXPECT_EQ(viewer()->original, 0);
  post("original", "1");
  post(std::string(32, 'n').c_str(), "");
  post("original", std::string(255, '2').c_str());
  EXPECT_EQ(viewer()->original, 1) << "refused whole, not cut";
  post("original", (std::string("2") + std::string(253, ' ')).c_str());
  EXPECT_EQ(viewer()->original, 2) << "an argument of 254 characters still passes";
}

TEST_F(PhotoBrowserTest, MovesPanWithinHalfTheOverflowInFitModeOne) {
  startWithThree();
  post("original", "1");
  ASSERT_TRUE(draw());
  EXPECT_EQ(viewer()->scale_num, 1.0);
  post("moveright", "0");
  EXPECT_EQ(viewer()->panX, 0);
  EXPECT_EQ(viewer()->moveRightStep, 0) << "a step below 1 does nothing";
  post("moveright", "20");
  EXPECT_EQ(viewer()->panX, 20);
  for (int i = 0; i < 30; ++i) post("moveright", "20");
  EXPECT_EQ(viewer()->panX, (1600 - 800) / 2);
  post("moveleft", "1000");
  EXPECT_EQ(viewer()->panX, -400);
  post("movedown", "7");
  EXPECT_EQ(viewer()->panY, 0) << "no vertical overflow";
  post("original", "0");
  post("moveright", "20");
  EXPECT_EQ(viewer()->panX, 0) << "fit mode 0 has no pan";
}

TEST_F(PhotoBrowserTest, RotationTurnsBackAfterFourQuarterTurnsAndAnimatedPicturesOnlyRefit) {
  startWithThree();
  post("next");  // b.png, 640 × 480
  ASSERT_TRUE(draw());
  post("original", "2");
  const int angles[] = {-90, -180, -270, 0};
  for (int angle : angles) {
    post("rotateleft", "0");
    EXPECT_EQ(viewer()->angle, angle);
    EXPECT_EQ(viewer()->original, 0);
  }
  EXPECT_EQ(viewer()->pictureWidth, 640);
  EXPECT_EQ(viewer()->pictureHeight, 480);
  post("rotateright", "0");
  EXPECT_EQ(viewer()->angle, 90);
  EXPECT_EQ(viewer()->pictureWidth, 480);
  EXPECT_EQ(viewer()->img_h, 600);
  EXPECT_EQ(viewer()->img_w, 480 * 600 / 640);
  EXPECT_EQ(viewer()->saveRotation, 0);

  post("next");
  ASSERT_TRUE(draw());
  viewer()->animating = 1;  // as the animation timer marks a playing animated picture
  post("original", "1");
  post("zoomin", "2");
  post("rotateright", "1");
  EXPECT_EQ(viewer()->angle, 0);
  EXPECT_EQ(viewer()->rotated, 0);
  EXPECT_EQ(viewer()->original, 0);
  EXPECT_EQ(viewer()->zoomFactor, 0);
  EXPECT_EQ(viewer()->saveRotation, 0);
  EXPECT_EQ(viewer()->img_w, 0) << "an animated picture's geometry uses a 0 x 0 picture";
}

TEST_F(PhotoBrowserTest, FittedRectangleAndZoomFrame) {
  startWithThree({{"smallpicture", "yes"}});
  // 1600 × 600 in 800 × 600: relatively wider, so the width fills.
  EXPECT_EQ(viewer()->img_w, 800);
  EXPECT_EQ(viewer()->img_h, 300);
  EXPECT_EQ(viewer()->img_y, 150);
  EXPECT_EQ(viewer()->nowWidth, 800);
  post("zoomin", "2");
  EXPECT_EQ(viewer()->viewMode, PHOTO_MODE_ZOOM);
  EXPECT_EQ(viewer()->img_w, 800);
  EXPECT_EQ(viewer()->img_h, 600);
  EXPECT_EQ(viewer()->navigatorWidth, 100);
  EXPECT_EQ(viewer()->zoomWidth, viewer()->navigatorWidth / 2);
  for (int i = 0; i < 20; ++i) post("moveright", "10");
  EXPECT_EQ(viewer()->zoomX, viewer()->navigatorWidth - viewer()->zoomWidth) << "the frame stays in the navigator";
  post("moveleft", "1000");
  EXPECT_EQ(viewer()->zoomX, 0);
  post("next");
  EXPECT_EQ(viewer()->zoomFactor, 0);
  EXPECT_EQ(viewer()->zoomWidth, 0);
}

TEST_F(PhotoBrowserTest, TheSlideShowAdvancesOncePerDurationOnTheTestClockAndWraps) {
  startWithThree({{"duration", "2"}});
  post("switch", "1");
  EXPECT_EQ(viewer()->viewMode, PHOTO_MODE_SLIDE);
  armSlideTimer();
  sdk_testClock_advance(1000);
  pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(g_ticks, 0);
  EXPECT_EQ(current(), "a.png") << "not before the duration has passed";
  const std::vector<std::string> expected = {"b.png", "c.png", "a.png", "b.png"};
  for (const std::string &name : expected) {
    const int ticks = g_ticks;
    sdk_testClock_advance(2001);
    ASSERT_TRUE(pumpUntil([&] { return viewer()->awaitingDraw != 0; })) << name;
    EXPECT_GT(g_ticks, ticks);
    EXPECT_EQ(current(), name);
    ASSERT_TRUE(draw());
    EXPECT_EQ(g_pageTexts.back().rfind("URL:" + name, 0), 0u);
  }
  post("next");
  EXPECT_EQ(viewer()->slideSwitch, 0) << "next stops the show";
  const std::string shown = current();
  sdk_testClock_advance(5000);
  const int ticks = g_ticks;
  ASSERT_TRUE(pumpUntil([&] { return g_ticks > ticks; }));
  EXPECT_EQ(current(), shown);
}

TEST_F(PhotoBrowserTest, ABackgroundColourThatIsNoColourKeepsTheOneBefore) {
  struct Case {
    const char *value;
    uint32_t colour;
    int alpha;
  } cases[] = {{"203040", 0xFF203040u, 255}, {"#a0b0c0", 0xFFA0B0C0u, 255}, {"red", 0xFFA0B0C0u, 255},
               {"12 34", 0xFFA0B0C0u, 255}, {"", 0xFFA0B0C0u, 255}, {"transparent", 0xFFA0B0C0u, 0}};
  for (const Case &c : cases) {
    photo_set_param(&instance_, "backgroundcolor", c.value);
    EXPECT_EQ(viewer()->backgroundColor, c.colour) << c.value;
    EXPECT_EQ(viewer()->backgroundAlpha, c.alpha) << c.value;
  }
  photo_app_free(&instance_);
  ASSERT_EQ(photo_app_init(&instance_), 0);
  photo_set_param(&instance_, "backgroundcolor", "blue");
  EXPECT_EQ(viewer()->backgroundColor, 0u) << "the default stays: transparent";
}

}  // namespace
