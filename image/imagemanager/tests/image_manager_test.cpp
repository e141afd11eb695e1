// The image manager: choosing plug-ins by signature, frames and their bitmaps, the debug
// dumps, and the asynchronous mode on the thread "image" (with the real BMP plug-in and
// with a plug-in whose info call can be held, to see the queue).
#include "bmp_decoder.h"
#include "image_test_env.h"

#include "hwsurface.h"
#include "mc_thread.h"
#include "sdk_print.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using imgtest::Picture;

// A BMP of w x h, 24 bits, every pixel (b, g, r) = (10, 20, 30).
std::vector<uint8_t> smallBmp(int w, int h) {
  std::vector<uint8_t> v = {'B', 'M'};
  auto put = [&v](uint32_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  // Rows are padded to a multiple of 4 bytes: a width of 5 has 15 pixel bytes and gives (15 + 3) &
  // ~3 = 16.
  const int row = (w * 3 + 3) & ~3;
  // The pixel offset 54 is the 14-byte file header plus the 40-byte info header; there is no
  // colour table between them and the pixels.
  put(54 + row * h, 4), put(0, 4), put(54, 4);
  put(40, 4), put(w, 4), put(h, 4), put(1, 2), put(24, 2), put(0, 4), put(row * h, 4), put(0, 16);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) v.insert(v.end(), {10, 20, 30});
    for (int p = w * 3; p < row; ++p) v.push_back(0);
  }
  return v;
}

// A stand-in plug-in: records what the manager asks of it; its info call can be held.
struct Fake {
  // The create function hands the manager nothing but the object's address, so the table has to be
  // found through it; keep this member first.
  const ImageDecoderOps *ops;
  int kind;
  ImageSourceFrame frames[2];
  std::string destroyedOn;
};
std::mutex g_gateLock;
// Serves both directions: the test waits on it for g_inInfo, and the held info call waits on it
// for g_gateOpen.
std::condition_variable g_gateChanged;
bool g_gateOpen = true, g_inInfo = false;
int g_created = 0, g_lastKind = -1;
std::string g_destroyedOn;

// Announces that it has been entered, then blocks until the gate is open. With the gate open, as
// SetUp leaves it, it returns at once with a 4x4 picture of two frames.
int32_t fakeInfo(ImageSource, ImageSourceInfo *out, int32_t) {
  std::unique_lock hold(g_gateLock);
  g_inInfo = true;
  g_gateChanged.notify_all();
  // The wait gives up g_gateLock while it blocks; otherwise the test could neither see g_inInfo
  // nor open the gate.
  g_gateChanged.wait(hold, [] { return g_gateOpen; });
  g_inInfo = false;
  if (out) *out = ImageSourceInfo{4, 4, IMAGE_TYPE_PNG, -2, 2};
  return 1;
}
// Hands out pointers into the Fake itself, so they die with fakeDestroy. An index other than 0 or
// 1 gives null.
ImageSourceFrame *fakeFrame(ImageSource s, int32_t index) {
  return index >= 0 && index < 2 ? &static_cast<Fake *>(s)->frames[index] : nullptr;
}
// Marks the frame complete without making a bitmap: enough for tests that look at states, but
// there are no pixels to read.
int32_t fakeDecode(ImageSource, ImageSourceFrame *f, int32_t) {
  f->frameState = IMAGE_FRAME_COMPLETE;
  f->flags |= IMAGE_FRAME_IS_COMPLETE;
  return 1;
}
// Notes the name of the thread it runs on, which tells the test where the manager carried out the
// destroy. A thread without a name leaves the string empty.
void fakeDestroy(ImageSource s) {
  const char *name = McThread_getName(nullptr);
  g_destroyedOn = name ? name : "";
  delete static_cast<Fake *>(s);
}
void fakeSetData(ImageSource, const uint8_t *, int32_t, int32_t) {}
int32_t fakeHotSpot(ImageSource, int32_t *, int32_t *) { return 0; }
void fakeClear(ImageSource, int32_t) {}
// The initialisers go by position and must follow the member order of ImageDecoderOps. fakeSetData
// fills both the first and the last slot.
const ImageDecoderOps kFakeOps = {fakeSetData, fakeInfo, fakeHotSpot, fakeFrame, fakeDecode, fakeClear, fakeDestroy, fakeSetData};

// The kind is a template argument because the registered function is not passed one: each instance
// is a separate function that knows its own type.
template <int Kind>
ImageSource fakeCreate(int32_t, int32_t, ImageDecoderCallback, const GraphicsBitmapOps *) {
  ++g_created, g_lastKind = Kind;
  auto *f = new Fake{&kFakeOps, Kind, {}, {}};
  // Each frame needs its index and a pointer back to its source, since the frame calls receive
  // only the frame.
  for (int i = 0; i < 2; ++i) f->frames[i].frameIndex = i, f->frames[i].decoder = f;
  return f;
}

// Waits for a condition with a generous limit; never a fixed sleep for the result.
template <typename F>
bool eventually(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition runs many times, so it must bear repetition. Polling _image_source_get_frame
  // also repeats the request for that frame on each round.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class ImageManagerTest : public imgtest::ImageTest {
 protected:
  void SetUp() override {
    imgtest::ImageTest::SetUp();
    // These globals outlive a test, so each one starts with an open gate and fresh counters.
    g_gateOpen = true, g_created = 0, g_lastKind = -1;
    g_destroyedOn.clear();
  }
  void TearDown() override {
    // Registrations are not tied to a source, so the fakes are taken out here; a later test would
    // otherwise get them for PNG or JPEG data.
    for (int type : {IMAGE_TYPE_PNG, IMAGE_TYPE_JPG, IMAGE_TYPE_GIF}) image_manager_register_decoder(type, nullptr);
    sdk_print_close();
    imgtest::ImageTest::TearDown();
  }
  // extra is pasted behind the settings as it is, so it has to consist of whole lines.
  void bootLogging(const std::string &extra = "") {
    boot("debug-imageManager-level = 100\ndebug-log-position = /img.log\n" + extra);
    sdk_print_resetCache();
  }
  // Reads the whole file anew at each call, so a search covers everything logged since the start.
  // The log position /img.log lies under dir_, and a missing file reads as an empty string.
  std::string log() {
    std::ifstream in(dir_ / "img.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(ImageManagerTest, SignaturesChooseThePlugIn) {
  bootLogging();
  image_manager_register_decoder(IMAGE_TYPE_PNG, fakeCreate<IMAGE_TYPE_PNG>);
  image_manager_register_decoder(IMAGE_TYPE_JPG, fakeCreate<IMAGE_TYPE_JPG>);
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H'};
  std::vector<uint8_t> jfif = {0x00, 0x01, 0, 0, 0, 0, 'J', 'F', 'I', 'F', 0, 1, 1};
  jfif[0] = 0x12;  // not the marker
  // Like the JFIF bytes above, these do not begin with FF D8, so only the letters at their offset
  // can choose the JPEG plug-in.
  std::vector<uint8_t> exif = {0x34, 0, 0, 0, 0, 0, 0, 'x', 'i', 'F', 0, 0, 0};
  const std::vector<uint8_t> bmp = smallBmp(2, 2);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    // Kept apart from the size of bytes, so that the same 14 PNG bytes can be offered as 11 and as
    // 12.
    size_t length;
    int kind;  // -1: no decoder
  } cases[] = {
      {"PNG cut to 11 bytes", png, 11, -1},
      {"PNG of 12 bytes", png, 12, IMAGE_TYPE_PNG},
      {"JFIF at offset 6", jfif, jfif.size(), IMAGE_TYPE_JPG},
      {"Exif in any case at offset 7", exif, exif.size(), IMAGE_TYPE_JPG},
      {"JPEG marker", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0}, 12, IMAGE_TYPE_JPG},
      {"BX", {'B', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12, -1},
      {"icon", {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 0, 0}, 12, -1},
      {"BMP", bmp, bmp.size(), IMAGE_TYPE_BMP},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case; otherwise a JPEG case could pass on the kind left by the case before
    // it.
    g_lastKind = -1;
    ImageSource s = _image_source_create(c.bytes.data(), static_cast<int32_t>(c.length), 1, 0);
    if (c.kind < 0) {
      EXPECT_EQ(s, nullptr);
    } else if (c.kind == IMAGE_TYPE_BMP) {
      ImageSourceInfo info{};
      // Creation has only chosen the plug-in by signature; the real decoder gets its data here. It
      // does not touch g_lastKind, so the reported type is what identifies it.
      _image_source_set_data(s, c.bytes.data(), static_cast<int32_t>(c.bytes.size()), 1);
      ASSERT_EQ(_image_source_get_info(s, &info, 0), 1);
      EXPECT_EQ(info.type, IMAGE_TYPE_BMP);
      EXPECT_EQ(info.repetitionCount, -2);
      EXPECT_EQ(info.frameCount, 1);
    } else {
      EXPECT_EQ(g_lastKind, c.kind);
    }
    _image_source_destroy(s);
  }
  // None of those logged an unrecognised image; unknown bytes do, with the buffer.
  EXPECT_EQ(log().find("Image source is recognize"), std::string::npos);
  // Twelve bytes, the length at which the PNG signature was accepted, so the refusal comes from
  // the content and not from a short buffer.
  const std::vector<uint8_t> unknown = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
  EXPECT_EQ(_image_source_create(unknown.data(), 12, 1, 0), nullptr);
  EXPECT_NE(log().find("[image][image][decode] ERROR, Image source is recognize!"), std::string::npos);
  EXPECT_NE(log().find("[image][image][decode] create with bucket image buffer:"), std::string::npos);
  EXPECT_NE(log().find("create with bucket BMP decoder:0x"), std::string::npos);
  // Without their plug-ins, PNG and JPEG signatures give no source, and the JPEG helpers
  // answer 0; once registered they are forwarded unchanged.
  image_manager_register_decoder(IMAGE_TYPE_PNG, nullptr);
  EXPECT_EQ(_image_source_create(png.data(), 12, 1, 0), nullptr);
  void *surface = nullptr;
  int32_t w = 0, h = 0;
  EXPECT_EQ(_image_jpeg_decode_to_surface(&surface, png.data(), 12, &w, &h), 0);
  EXPECT_EQ(_image_jpeg_encode_thumbnail(nullptr, nullptr), 0);
  image_manager_register_jpeg_helpers(
      [](void **, const uint8_t *, int32_t length, int32_t *width, int32_t *) { return *width = length, 1; },
      [](ImageSourceFrame *, uint8_t **) { return 77; });
  EXPECT_EQ(_image_jpeg_decode_to_surface(&surface, png.data(), 12, &w, &h), 1);
  EXPECT_EQ(w, 12);
  EXPECT_EQ(_image_jpeg_encode_thumbnail(nullptr, nullptr), 77);
  // TearDown removes only decoders, so the helpers have to be taken out here.
  image_manager_register_jpeg_helpers(nullptr, nullptr);
}

TEST_F(ImageManagerTest, FramesAreHandedOutOnlyWhenComplete) {
  boot();
  const std::vector<uint8_t> bmp = smallBmp(40, 30);
  ImageSource s = _image_source_create(bmp.data(), static_cast<int32_t>(bmp.size()), 0, 0);
  ASSERT_NE(s, nullptr);
  // A row is 120 bytes, so 200 missing bytes take away one row and part of the next: the header
  // can be read, but the picture cannot be finished.
  _image_source_set_data(s, bmp.data(), static_cast<int32_t>(bmp.size()) - 200, 0);
  ImageSourceInfo info{};
  ASSERT_EQ(_image_source_get_info(s, &info, 0), 1);
  ImageSourceFrame *frame = _image_source_get_frame(s, 0);
  ASSERT_NE(frame, nullptr);
  ImageFrameInfo fi{};
  // A made-up non-null pointer, never followed: the null found afterwards proves that the call
  // fills in the structure even when it returns 0.
  fi.surface = reinterpret_cast<McSurface *>(1);
  EXPECT_EQ(_image_frame_get_info(frame, &fi), 0);
  EXPECT_EQ(fi.width, 40);
  EXPECT_EQ(fi.height, 30);
  EXPECT_EQ(fi.duration, 0);
  // An unfinished frame reports alpha even for 24-bit data; the flag goes once all the opaque
  // pixels are in.
  EXPECT_EQ(fi.flags, IMAGE_FRAME_HAS_ALPHA);
  EXPECT_EQ(fi.surface, nullptr);
  EXPECT_EQ(fi.cairoSurface, nullptr);
  EXPECT_EQ(_image_frame_reserve(frame), nullptr);

  _image_source_set_data(s, bmp.data(), static_cast<int32_t>(bmp.size()), 1);
  // The frame pointer obtained before the rest of the data arrived is still good, and asking for
  // its info is enough to finish the decoding.
  EXPECT_EQ(_image_frame_get_info(frame, &fi), 1);
  EXPECT_EQ(fi.flags, IMAGE_FRAME_IS_COMPLETE);
  EXPECT_NE(fi.surface, nullptr);  // 1200 pixels: a surface-backed bitmap
  GraphicsBitmap *b = _image_frame_reserve(frame);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(_image_frame_reserve(frame), b);
  _image_frame_release(frame);
  // Two reserves and one release leave a count of 1.
  EXPECT_EQ(frame->reservedNum, 1);
  EXPECT_EQ(imgtest::pictureOf(frame).pixels[0], 0xFF1E140Au);

  // Render sizes are kept only for decoder frames and non-zero values.
  _image_frame_set_render_size(frame, 0, 10);
  EXPECT_EQ(frame->renderWidth, 0);
  _image_frame_set_render_size(frame, 20, 10);
  EXPECT_EQ(frame->renderWidth, 20);

  // A wrapped frame shares the bitmap; clearing a frame detaches it from its decoder.
  ImageSourceFrame *external = _image_frame_create_external(b, 40, 30);
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(_image_frame_get_info(external, &fi), 1);
  EXPECT_EQ(fi.flags, IMAGE_FRAME_HAS_ALPHA | IMAGE_FRAME_IS_COMPLETE);
  // The wrapper hands out its own embedded bitmap structure, not b; the two share only the cairo
  // surface.
  EXPECT_EQ(_image_frame_reserve(external), &external->bitmap);
  EXPECT_EQ(external->bitmap.cairoSurface, b->cairoSurface);
  _image_frame_free_external(external);
  _image_frame_clear(frame);
  EXPECT_EQ(frame->decoder, nullptr);
  EXPECT_EQ(frame->bitmap.cairoSurface, nullptr);
  EXPECT_EQ(_image_frame_get_info(frame, &fi), 0);
  _image_source_destroy(s);

  // Null handles do nothing.
  EXPECT_EQ(_image_source_get_info(nullptr, &info, 0), 0);
  EXPECT_EQ(_image_source_get_frame(nullptr, 0), nullptr);
  EXPECT_EQ(_image_frame_get_info(nullptr, &fi), 0);
  EXPECT_EQ(_image_frame_reserve(nullptr), nullptr);
  EXPECT_EQ(_image_frame_premultiply(nullptr), nullptr);
  _image_source_destroy(nullptr);
  _image_frame_release(nullptr);
}

TEST_F(ImageManagerTest, PremultiplyReplacesTheBitmapsSurface) {
  boot();
  // 32 bits with alpha 0x80: the frame has alpha.
  std::vector<uint8_t> v = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 40, 0, 0, 0, 30, 0, 0, 0, 1, 0, 32, 0};
  v.resize(54, 0);
  // Stored as B, G, R, A, which reads as 0x80FF0000. Rows of 4-byte pixels need no padding.
  for (int i = 0; i < 40 * 30; ++i) v.insert(v.end(), {0x00, 0x00, 0xFF, 0x80});
  ImageSource s = _image_source_create(v.data(), static_cast<int32_t>(v.size()), 0, 0);
  _image_source_set_data(s, v.data(), static_cast<int32_t>(v.size()), 1);
  ImageSourceFrame *frame = _image_source_get_frame(s, 0);
  ASSERT_EQ(imgtest::pictureOf(frame).pixels[0], 0x80FF0000u);
  // Kept only to compare addresses; premultiplying replaces this surface, so it must not be used
  // afterwards.
  cairo_surface_t *before = frame->bitmap.cairoSurface;
  cairo_surface_t *after = _image_frame_premultiply(frame);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  EXPECT_EQ(frame->bitmap.cairoSurface, after);
  // Both handles in the bitmap have to change together, or blits would still read the old pixels.
  EXPECT_EQ(frame->bitmap.hsurface, cairo_image_surface_get_hsurface(after));
  // The last pixel shows that the whole picture was converted: red 255 at alpha 128 becomes 128.
  EXPECT_EQ(imgtest::pictureOf(frame).pixels[40 * 30 - 1], 0x80800000u);
  _image_source_destroy(s);
}

TEST_F(ImageManagerTest, DumpsFollowTheSettings) {
  const std::filesystem::path bmpDir = dir_ / "bmps";
  std::filesystem::create_directories(bmpDir);
  boot("save-image-to-png = YES\nsave-image-to-bmp = /bmps\nsave-image-bmp-bits = 24\n");
  cairo_initialize();
  const std::vector<uint8_t> bmp = smallBmp(5, 3);
  // Three separate sources, yet the file numbers run on from 0 to 2, so the counter does not
  // belong to a source.
  for (int i = 0; i < 3; ++i) {
    ImageSource s = _image_source_create(bmp.data(), static_cast<int32_t>(bmp.size()), 1, 0);
    _image_source_set_data(s, bmp.data(), static_cast<int32_t>(bmp.size()), 1);
    ImageFrameInfo fi{};
    EXPECT_EQ(_image_frame_get_info(_image_source_get_frame(s, 0), &fi), 1);
    _image_source_destroy(s);
  }
  for (const char *name : {"image_00000.png", "image_00001.png", "image_00002.png"}) {
    EXPECT_TRUE(std::filesystem::exists(dir_ / name)) << name;
    // A PNG signature alone is 8 bytes, so more than that means something was written after it.
    EXPECT_GT(std::filesystem::file_size(dir_ / name), 8u) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "image_00003.png"));
  // The 24-bit dump: 54-byte header, rows of 15 bytes padded to 16, bottom-up, B G R.
  const std::vector<uint8_t> dump = imgtest::readFile(bmpDir / "image_00002.bmp");
  ASSERT_EQ(dump.size(), 54u + 16 * 3);
  // Offset 28 holds the bit count; the pixels start at 54 with blue first.
  EXPECT_EQ(dump[28], 24);
  EXPECT_EQ(dump[54], 10);
  EXPECT_EQ(dump[55], 20);
  EXPECT_EQ(dump[56], 30);
  cairo_finalize();
}

TEST_F(ImageManagerTest, AsynchronousSourcesArePreparedOnTheImageThread) {
  boot();
  ASSERT_EQ(graphics_image_start(), 0);  // no manager yet
  ASSERT_EQ(graphics_image_init(), 1);
  ASSERT_EQ(graphics_image_start(), 1);

  // The real BMP plug-in: all data in, the image thread decodes and marks frame 0.
  const std::vector<uint8_t> bmp = smallBmp(40, 30);
  ImageSource s = _image_source_create(bmp.data(), static_cast<int32_t>(bmp.size()), 1, 1);
  ASSERT_NE(s, nullptr);
  _image_source_set_data(s, bmp.data(), static_cast<int32_t>(bmp.size()), 1);
  ImageSourceFrame *frame = nullptr;
  // The first calls may return null while the image thread is still at work; the lambda keeps the
  // frame from the call that succeeds.
  ASSERT_TRUE(eventually([&] { return (frame = _image_source_get_frame(s, 0)) != nullptr; }));
  EXPECT_EQ(frame->frameState, IMAGE_FRAME_COMPLETE);  // marked frames are decoded
  ASSERT_NE(_image_frame_reserve(frame), nullptr);
  EXPECT_EQ(_image_source_get_frame(s, 512), nullptr);
  _image_source_destroy(s);

  // A plug-in whose info call is held: the image thread waits inside it, and two decode
  // requests for one source leave one in the queue.
  image_manager_register_decoder(IMAGE_TYPE_PNG, fakeCreate<IMAGE_TYPE_PNG>);
  {
    // The gate closes before the source exists, because creating an asynchronous source already
    // leads to an info call on the image thread. The block ends the lock early so that fakeInfo
    // can take it.
    std::lock_guard hold(g_gateLock);
    g_gateOpen = false;
  }
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D};
  ImageSource held = _image_source_create(png.data(), 12, 1, 1);
  ASSERT_NE(held, nullptr);
  {
    std::unique_lock hold(g_gateLock);
    // Once the thread is inside the info call, it cannot take further requests, so the queue
    // length checked below stays put.
    ASSERT_TRUE(g_gateChanged.wait_for(hold, std::chrono::seconds(20), [] { return g_inInfo; }));
  }
  // Both calls return null, but the first one queues a decode for frame 0 and the second finds a
  // request already waiting for this source.
  EXPECT_EQ(_image_source_get_frame(held, 0), nullptr);
  EXPECT_EQ(_image_source_get_frame(held, 1), nullptr);
  EXPECT_EQ(image_manager_queued_requests(), 1);
  {
    std::lock_guard hold(g_gateLock);
    g_gateOpen = true;
  }
  g_gateChanged.notify_all();
  // Only frame 0 was asked for by the queued request.
  ASSERT_TRUE(eventually([&] { return _image_source_get_frame(held, 0) != nullptr; }));
  // Looks into the fake directly, since asking the manager for frame 1 would itself request its
  // decoding.
  EXPECT_EQ(static_cast<Fake *>(held)->frames[1].frameState, IMAGE_FRAME_EMPTY);
  // Clearing frames clears their marks.
  _image_source_clear_frames(held, 1);
  // fakeClear leaves the frame state alone, so this null comes from the manager's own marks. The
  // call also requests the frame again, which the polling below waits for.
  EXPECT_EQ(_image_source_get_frame(held, 0), nullptr);
  ASSERT_TRUE(eventually([&] { return _image_source_get_frame(held, 0) != nullptr; }));
  // Destroy goes through the thread.
  _image_source_destroy(held);
  ASSERT_TRUE(eventually([] { return !g_destroyedOn.empty(); }));
  EXPECT_EQ(g_destroyedOn, "image");
  // Shut down in the reverse order of init and start: first the thread, then the manager.
  graphics_image_stop();
  graphics_image_finalize();
}

}  // namespace
