// Web directories: a loopback `python3 -m http.server` serves the folder's index page and its
// pictures through the transport module; notices arrive on the viewer's loop (this thread).
#include "photo_test_env.h"

namespace {

using namespace phototest;

class PhotoWebTest : public PhotoTest {};

TEST_F(PhotoWebTest, TheServersIndexPageListsThePicturesAndTheCurrentOneDownloadsAndDecodes) {
  picture("www/a.png", "-size 30x20 xc:red");
  picture("www/b.png", "-size 40x20 xc:green");
  std::ofstream(dir_ / "www" / "notes.txt") << "text";
  ASSERT_NO_FATAL_FAILURE(serve("www"));
  ASSERT_EQ(start({{"url", url("")}}), 0);
  EXPECT_TRUE(viewer()->webSource);
  EXPECT_TRUE(viewer()->listingPending);
  ASSERT_TRUE(pumpUntil([&] { return draw(); }));
  EXPECT_FALSE(viewer()->listingPending);
  EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(current(), "a.png");
  EXPECT_EQ(viewer()->decodedWidth, 30);
  EXPECT_EQ(g_pageTexts.back().rfind("URL:a.png;ORIGINALSIZE:30*20;", 0), 0u) << g_pageTexts.back();

  // Link texts name the pictures, whatever the links point to.
  fs::create_directories(dir_ / "www" / "page");
  copy("www/b.png", "www/page/a.png");
  std::ofstream(dir_ / "www" / "page" / "index.html")
      << "<html><body>\n<a href=\"elsewhere.png\">a.png</a>\n<a href=\"x\"> c.gif </a><a href=\"y\">z.txt</a>"
      << "<a href='q'>r&amp;s.jpg</a></body></html>\n";
  post("url", url("/page/").c_str());
  ASSERT_TRUE(pumpUntil([&] { return !viewer()->listingPending; }));
  EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "c.gif", "r&s.jpg"}));
  ASSERT_TRUE(pumpUntil([&] { return draw(); }));
  EXPECT_EQ(viewer()->decodedWidth, 40) << "a.png of that folder";
}

// A remote name with quotes and a backslash reaches the page as a string a script reads back
// as the same name.
TEST_F(PhotoWebTest, RemoteNamesReachThePageAsTheSameText) {
  picture("www/plain.png", "-size 30x20 xc:red");
  fs::rename(dir_ / "www" / "plain.png", dir_ / "www" / "q\"\\'.png");
  ASSERT_NO_FATAL_FAILURE(serve("www"));
  ASSERT_EQ(start({{"url", url("/")}}), 0);
  ASSERT_TRUE(pumpUntil([&] { return draw(); }));
  EXPECT_EQ(current(), "q\"\\'.png");
  EXPECT_EQ(readByJavaScript(viewer()->infoBuffer, dir_), g_pageTexts.back());
  EXPECT_EQ(g_pageTexts.back().rfind("URL:q\"\\'.png;ORIGINALSIZE:30*20;", 0), 0u)
      << g_pageTexts.back();
}

TEST_F(PhotoWebTest, AnAddressNamingAPictureShowsItFirst) {
  for (const char *name : {"www/a.png", "www/b.png", "www/c.png"}) picture(name);
  ASSERT_NO_FATAL_FAILURE(serve("www"));
  ASSERT_EQ(start({{"url", url("/c.png")}}), 0);
  ASSERT_TRUE(pumpUntil([&] { return draw(); }));
  EXPECT_EQ(current(), "c.png");
  EXPECT_EQ(viewer()->dirname, url("/"));
}

TEST_F(PhotoWebTest, AMissingListingLeavesAnEmptyViewerWithTheListingPending) {
  ASSERT_NO_FATAL_FAILURE(serve("www"));
  ASSERT_EQ(start({{"url", url("/nothing/")}}), 0);
  ASSERT_TRUE(pumpUntil([&] { return viewer()->listingSession == nullptr; }));
  EXPECT_EQ(viewer()->fileCount, 0);
  EXPECT_TRUE(viewer()->listingPending);
  EXPECT_FALSE(draw());
  // The page hears that nothing will be shown.
  ASSERT_FALSE(g_pageTexts.empty());
  EXPECT_EQ(g_pageTexts.back(), "URL:" + url("/nothing/") + ";ERROR:the listing cannot be fetched;");
}

// A listed picture that the server does not have is told to the page: nothing new is drawn.
TEST_F(PhotoWebTest, AListedPictureTheServerLacksIsToldToThePage) {
  fs::create_directories(dir_ / "www");
  std::ofstream(dir_ / "www" / "index.html") << "<html><body><a href=\"gone.png\">gone.png</a></body></html>\n";
  ASSERT_NO_FATAL_FAILURE(serve("www"));
  ASSERT_EQ(start({{"url", url("/")}}), 0);
  ASSERT_TRUE(pumpUntil([&] { return !g_pageTexts.empty(); }));
  EXPECT_EQ(g_pageTexts.back(), "URL:gone.png;ERROR:the picture cannot be fetched;");
  EXPECT_FALSE(draw());
}

// During the slide show the next picture is downloaded on demand: the tick that asks for it
// starts the download, and the first tick after the download finished shows it.
TEST_F(PhotoWebTest, ADeferredNextCompletesOnTheFirstTickAfterItsDownload) {
  picture("www/a.png", "-size 30x20 xc:red");
  picture("www/b.png", "-size 40x20 xc:green");
  picture("www/c.png", "-size 50x20 xc:blue");
  ASSERT_NO_FATAL_FAILURE(serve("www"));
  ASSERT_EQ(start({{"url", url("/")}, {"duration", "2"}}), 0);
  ASSERT_TRUE(pumpUntil([&] { return draw(); }));
  repaint();  // the window's own paint of the first picture, before the clock moves
  post("switch", "1");
  armSlideTimer();

  sdk_testClock_advance(2001);
  ASSERT_TRUE(pumpUntil([] { return g_ticks >= 1; }));
  EXPECT_EQ(current(), "b.png");
  EXPECT_EQ(viewer()->deferredAction, 1) << "b.png is downloading";
  EXPECT_FALSE(viewer()->awaitingDraw);
  const PhotoCacheEntry &b = viewer()->cache[1];
  ASSERT_TRUE(pumpUntil([&] { return (b.flags & PHOTO_ENTRY_LOADED) != 0; }));
  EXPECT_FALSE(viewer()->awaitingDraw) << "not before the next tick";
  EXPECT_EQ(g_ticks, 1);

  sdk_testClock_advance(2001);
  ASSERT_TRUE(pumpUntil([] { return g_ticks >= 2; }));
  EXPECT_EQ(viewer()->deferredAction, 0);
  // The window's paint draws it.
  ASSERT_TRUE(pumpUntil([&] { return !viewer()->awaitingDraw; }));
  EXPECT_EQ(viewer()->decodedWidth, 40);
  EXPECT_EQ(g_pageTexts.back().rfind("URL:b.png;", 0), 0u);
}

}  // namespace

namespace {

using namespace phototest;

// A remote picture whose server redirects it to a picture of the box's own files: nothing of
// the box is read or shown, the picture fails like a broken transfer, the others still show.
TEST_F(PhotoWebTest, ARemotePictureRedirectedToALocalFileShowsNothingOfTheBox) {
  libsdktest::LogCapture::install();
  picture("www/a.png", "-size 30x20 xc:red");
  std::ofstream(dir_ / "www" / "moved.png") << "never served";
  picture("secret.png", "-size 50x20 xc:blue");
  ASSERT_NO_FATAL_FAILURE(serve("www", "file:///secret.png"));
  ASSERT_EQ(start({{"url", url("/moved.png")}}), 0);
  ASSERT_TRUE(pumpUntil([&] {
    for (int i = 0; i < 256; ++i)
      if (viewer()->cache[i].downloadState == PHOTO_DOWNLOAD_FAILED) return true;
    return false;
  }));
  EXPECT_EQ(current(), "moved.png");
  EXPECT_FALSE(draw());
  EXPECT_NE(viewer()->decodedWidth, 50);
  EXPECT_NE(libsdktest::LogCapture::all().find("to scheme \"file\" refused"), std::string::npos);
}

}  // namespace
