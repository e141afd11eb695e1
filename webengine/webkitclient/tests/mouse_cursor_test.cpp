// The box-drawn mouse cursor and the screen pages see, on the real engine: the cursor window,
// the image of each cursor kind painted into the stack buffer where the pointer is, the busy
// cursor of a slow load, "use-mouse" and "cursor-file-path". The environment is the view tests'.
#include "view_harness.h"

#include "image_manager.h"
#include "mouse_cursor.h"

#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace viewtest;

namespace {

const WebBrowserInterface &table() { return *WebBrowser_interface(); }

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readBytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 20 x 20 cursor image as premultiplied ARGB words, decoded by the image manager.
std::vector<uint32_t> decodeCursor(const std::vector<uint8_t> &bytes) {
  // The result is either empty, when a step fails, or exactly 400 words in row order; showsImage()
  // relies on that size.
  std::vector<uint32_t> out;
  ImageSource source = _image_source_create(bytes.data(), static_cast<int32_t>(bytes.size()), 1, 0);
  if (!source) return out;
  _image_source_set_data(source, bytes.data(), static_cast<int32_t>(bytes.size()), 1);
  ImageFrameInfo info{};
  ImageSourceFrame *frame = _image_source_get_frame(source, 0);
  if (frame && _image_frame_get_info(frame, &info) == 1 && info.cairoSurface) {
    // Cairo needs a flush before the surface's memory is read directly, or pending drawing could
    // be missing from it.
    cairo_surface_flush(info.cairoSurface);
    const uint8_t *data = cairo_image_surface_get_data(info.cairoSurface);
    const int stride = cairo_image_surface_get_stride(info.cairoSurface);
    // The stride counts bytes and may exceed 20 * 4, so each row is found on the byte pointer
    // before the cast to words. The bounds are fixed: an image passed in must be at least 20 x 20.
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) out.push_back(reinterpret_cast<const uint32_t *>(data + y * stride)[x]);
  }
  // The pixels were copied into the vector above, so nothing returned points into the source.
  _image_source_destroy(source);
  return out;
}

std::vector<uint32_t> boxCursor(const char *file) {
  return decodeCursor(readBytes(std::filesystem::path(VIEW_TEST_UI_DIR) / "cursor" / file));
}

// The PNG with a text chunk of `padding` bytes after its header chunk.
std::vector<uint8_t> padPng(const std::vector<uint8_t> &png, size_t padding) {
  // The CRC-32 that PNG chunks carry, computed bit by bit: it starts from all ones and is inverted
  // at the end.
  auto crc = [](const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      c ^= p[i];
      // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // mixed in only for a set bit.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  std::vector<uint8_t> chunk = {'t', 'E', 'X', 't', 'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
  chunk.resize(chunk.size() + padding, 'x');
  // A chunk's length leaves out its four type bytes, while its checksum covers them. With 4096
  // bytes of padding the chunk is 12 + 4096 = 4108 bytes, and the length written is 4104.
  const uint32_t length = static_cast<uint32_t>(chunk.size() - 4), sum = crc(chunk.data(), chunk.size());
  // 8 signature bytes plus 25 for IHDR (length 4, type 4, data 13, checksum 4) make 33, so the
  // input must be at least that long. IHDR has to stay the first chunk.
  std::vector<uint8_t> out(png.begin(), png.begin() + 33);  // signature and IHDR
  // PNG integers are big-endian, hence the highest byte first.
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(length >> s));
  out.insert(out.end(), chunk.begin(), chunk.end());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(sum >> s));
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

class MouseCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events().clear();
    port().clearStack();
    makeView();
  }
  void TearDown() override {
    WebBrowser_destroyAllViews();
    // Empty means that addConfig() never ran and the file is untouched.
    if (!savedConfig_.empty()) {
      // The temporary stream closes at the end of the statement, so the text is on disk before the
      // ini module starts again and reads it.
      std::ofstream(configPath()) << savedConfig_;
      sdk_ini_exit();
      sdk_ini_initialize();
    }
  }
  void makeView() {
    view_ = table().createView(nullptr, "MainFrame", 0, 0, 640, 360, 1);
    ASSERT_NE(view_, nullptr);
  }
  static std::filesystem::path configPath() { return std::filesystem::path(sdk_ini_getPath()); }
  void addConfig(const std::string &lines) {
    std::ifstream in(configPath());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the first call keeps the text, so several additions in one test still restore the
    // original file.
    if (savedConfig_.empty()) savedConfig_ = text;
    std::ofstream(configPath()) << text << lines;
    sdk_ini_exit();
    ASSERT_EQ(sdk_ini_initialize(), 1);
  }
  void load(const std::string &body) {
    http_.set("/page", {200, "text/html", "<html><body style='margin:0;background:#000'>" + body + "</body></html>",
                        false});
    // Cleared before opening, so that the finish event of an earlier load cannot be taken for this
    // one's.
    events().clear();
    ASSERT_EQ(table().openUrl(view_, http_.url("/page").c_str()), 0);
    ASSERT_TRUE(pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); }));
  }
  void movePointer(int x, int y) {
    // x goes in the upper 16 bits and y in the lower: (50, 40) becomes 0x00320028. Coordinates
    // must be non-negative and fit 16 bits, or y would spill into x.
    port().send(view_->window, 0x1810, static_cast<uintptr_t>(x) << 16 | static_cast<uintptr_t>(y), 0);
  }
  // Whether the opaque pixels of the image show at (x, y) of the stack buffer.
  static bool showsImage(int x, int y, const std::vector<uint32_t> &image) {
    // Turns down the empty result of a failed decode before it is indexed.
    if (image.size() != 400) return false;
    int opaque = 0;
    for (int j = 0; j < 20; ++j)
      for (int i = 0; i < 20; ++i) {
        const uint32_t p = image[static_cast<size_t>(j) * 20 + static_cast<size_t>(i)];
        // Partly transparent pixels mix with the page below, so only fully opaque ones have a
        // predictable colour.
        if ((p >> 24) != 0xFF) continue;
        ++opaque;
        if ((port().pixel(x + i, y + j) & 0xFFFFFF) != (p & 0xFFFFFF)) return false;
      }
    // Without a minimum count, an image with no opaque pixels would match anywhere.
    return opaque > 10;
  }
  // The page below may repaint over the cursor here (the test's windows are not composed):
  // each round asks the cursor to repaint where it is.
  bool waitForImage(int x, int y, const std::vector<uint32_t> &image) {
    return pumpUntil(
        [&] {
          // The check comes first, so a repaint asked for in one round is seen in a later one.
          if (showsImage(x, y, image)) return true;
          if (void *cursor = webview::cursorWindow())
            port().send(cursor, 0x1810, static_cast<uintptr_t>(x) << 16 | static_cast<uintptr_t>(y), 0);
          return false;
        },
        20000);
  }

  WebBrowserView *view_ = nullptr;
  HttpServer http_;
  std::string savedConfig_;
};

TEST_F(MouseCursorTest, TheCursorWindowLiesOverEverythingAndRepaintsWhereTheCursorWent) {
  auto *window = port().find("CursorXWND");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->style, 0x508u);
  EXPECT_EQ(window->zorder, 0xFFFF1);
  EXPECT_EQ(window->showCode, 8196);
  EXPECT_EQ(window->rect.width, 1280);
  EXPECT_EQ(window->rect.height, 720);
  // A second view makes no second cursor.
  ASSERT_NE(table().createView(nullptr, "PageWidget::w", 0, 0, 10, 10, 0), nullptr);
  int cursors = 0;
  for (const char *name : {"CursorXWND"}) cursors += port().find(name) != nullptr;
  EXPECT_EQ(cursors, 1);

  // The area spans both positions plus 25 pixels each way, cut at the 1280 x 720 screen. From (10,
  // 10) to (5, 20) it starts at (5, 10) and measures 5 + 25 = 30 by 10 + 25 = 35. In the first
  // case 30 x 35 is cut to 1280 - 1270 = 10 by 720 - 700 = 20.
  struct Case {
    int fromX, fromY, toX, toY;
    webview::Rect area;
  } cases[] = {
      {1270, 700, 1275, 710, {1270, 700, 10, 20}},  // bounded by the screen
      {10, 10, 5, 20, {5, 10, 30, 35}},
      {100, 50, 100, 50, {100, 50, 25, 25}},
  };
  for (const Case &c : cases) {
    const webview::Rect r = webview::cursorMoveArea(c.fromX, c.fromY, c.toX, c.toY);
    EXPECT_TRUE(r.x == c.area.x && r.y == c.area.y && r.width == c.area.width && r.height == c.area.height)
        << c.toX << "," << c.toY << ": " << r.x << " " << r.y << " " << r.width << " " << r.height;
  }
  // Through the window: the move message repaints that area.
  port().paintPass();
  // This move only sets the starting position; the dirty area is then emptied so that the next
  // move's area is measured alone.
  port().send(window, 0x1810, 1270u << 16 | 700u, 0);
  window->dirty = {};
  port().send(window, 0x1810, 1275u << 16 | 710u, 0);
  EXPECT_TRUE(window->dirty.x == 1270 && window->dirty.y == 700 && window->dirty.width == 10 &&
              window->dirty.height == 20);
}

TEST_F(MouseCursorTest, EachKindShowsItsImageWherethePointerIs) {
  load("<a href='/x' style='position:absolute;left:0;top:0;width:200px;height:100px;display:block'>link</a>"
       "<input style='position:absolute;left:0;top:150px;width:200px;height:40px'>"
       "<div style='position:absolute;left:300px;top:0;width:100px;height:100px;cursor:wait'></div>");
  const auto link = boxCursor("linkCursor.png"), pointer = boxCursor("pointCursor.png"),
             ibeam = boxCursor("ibeamCursor.png");
  ASSERT_EQ(link.size(), 400u);

  movePointer(50, 40);
  ASSERT_TRUE(pumpUntil([] { return webview::cursorKind() == webview::kCursorHand; }));
  EXPECT_TRUE(waitForImage(50, 40, link));
  movePointer(100, 170);
  ASSERT_TRUE(pumpUntil([] { return webview::cursorKind() == webview::kCursorIBeam; }));
  EXPECT_TRUE(waitForImage(100, 170, ibeam));
  // Any other kind (here the page's own "wait" over a plain box) shows the pointer.
  movePointer(450, 250);
  ASSERT_TRUE(pumpUntil([] { return webview::cursorKind() == webview::kCursorPointer; }));
  EXPECT_TRUE(waitForImage(450, 250, pointer));
  movePointer(350, 50);
  // The pointer image is already the one in use, so there is no change to wait for; the pause
  // gives the engine time to react to the box's cursor.
  pumpFor(300);
  EXPECT_TRUE(waitForImage(350, 50, pointer));
}

TEST_F(MouseCursorTest, ASlowLoadShowsTheBusyCursorUntilItEnds) {
  const auto wait = boxCursor("waitCursor.png"), pointer = boxCursor("pointCursor.png");
  // load() would not do here: it waits for the finished event, while this page must stay
  // unfinished until http_.release().
  http_.set("/slow", {200, "text/html", "<html><body>" + std::string(4000, 'x') + "</body></html>", true});
  ASSERT_EQ(table().openUrl(view_, http_.url("/slow").c_str()), 0);
  ASSERT_TRUE(pumpUntil([] { return webview::cursorKind() == webview::kCursorWait; }));
  movePointer(200, 200);
  EXPECT_TRUE(waitForImage(200, 200, wait));
  http_.release();
  ASSERT_TRUE(pumpUntil([] { return webview::cursorKind() == webview::kCursorPointer; }));
  // 60 pixels to the right, clear of the 20-pixel image painted at the previous position.
  movePointer(260, 200);
  EXPECT_TRUE(waitForImage(260, 200, pointer));
}

TEST_F(MouseCursorTest, NoCursorWhenTheMouseIsOff) {
  // SetUp() has already made a view under the unchanged configuration, so it is destroyed and made
  // again after the setting is added.
  WebBrowser_destroyAllViews();
  addConfig("use-mouse = No\n");
  makeView();
  EXPECT_EQ(port().find("CursorXWND"), nullptr);
  movePointer(20, 20);
  EXPECT_EQ(webview::cursorWindow(), nullptr);
}

TEST_F(MouseCursorTest, ImagesFromTheConfiguredFolderAreReadWhole) {
  // The folder's pointer image (the hand, to tell it from the UI image's) is more than 4 KB
  // long: its pixel data lies beyond the first 2 KB.
  const auto png = readBytes(std::filesystem::path(VIEW_TEST_UI_DIR) / "cursor/linkCursor.png");
  const auto big = padPng(png, 4096);
  ASSERT_GT(big.size(), 4096u);
  const auto pointer = decodeCursor(big);
  // Shows that the added chunk leaves the picture decodable and unchanged. The next check makes
  // sure that a match cannot come from the UI folder's pointer image.
  ASSERT_EQ(pointer, decodeCursor(png));
  ASSERT_NE(pointer, boxCursor("pointCursor.png"));
  const std::filesystem::path root = std::filesystem::path(sdk_ini_getPath()).parent_path();
  std::filesystem::create_directories(root / "cursors");
  std::ofstream(root / "cursors/pointCursor.png", std::ios::binary)
      .write(reinterpret_cast<const char *>(big.data()), static_cast<std::streamsize>(big.size()));
  // The folder must work with and without a trailing slash.
  for (const char *folder : {"/cursors", "/cursors/"}) {
    SCOPED_TRACE(folder);
    WebBrowser_destroyAllViews();
    // Wipes the cursor painted in the previous round, which would otherwise satisfy the check at
    // the same position.
    port().clearStack();
    addConfig(std::string("cursor-file-path = ") + folder + "\n");
    makeView();
    movePointer(30, 30);
    EXPECT_TRUE(waitForImage(30, 30, pointer));
    // Puts the file back so that the next round's addConfig() appends to the original text and the
    // setting appears once.
    std::ofstream(configPath()) << savedConfig_;
  }
}

// The view is only 640 x 360, so these values show that pages get the size of the whole screen and
// not of their view.
TEST_F(MouseCursorTest, PagesSeeTheBoxsScreen) {
  load("<p>screen</p>");
  EXPECT_EQ(evaluateInView(view_->web,
                           "[screen.width, screen.height, screen.availWidth, screen.availHeight, screen.colorDepth, "
                           "screen.pixelDepth].join(' ')"),
            "1280 720 1280 720 24 24");
}

}  // namespace
