// Frames, the stack buffer, surfaces, accounting, blit clipping and the region update.
#include "fake_display.h"

#include "mc_event.h"
#include "sdk_module.h"

#include <atomic>
#include <thread>

using fake::GraphicsTest;

namespace {

struct FrameCase {
  const char *name;
  const char *config;
  int count;  // frames accepted (-1: the load fails)
  // Expected width and height of each accepted frame, in order. It stays empty when nothing is
  // accepted.
  std::vector<std::array<int, 2>> sizes;
};

TEST_F(GraphicsTest, FrameConfigurationTable) {
  // Keys that are left out take default values. Reading stops at the first entry that is refused
  // and does not skip it: a width of 0 in entry 1 leaves one frame, even though entry 2 would be
  // valid. Asking for five frames keeps four, and a fourth entry with no values is refused because
  // defaults exist for only three.
  const FrameCase cases[] = {
      {"defaults", "", 3, {{1280, 720}, {720, 576}, {640, 526}}},
      {"rejected entry ends reading", "gfx.frame[1].width = 0\n", 1, {{1280, 720}}},
      {"five entries keep four",
       "gfx.frame = 5\ngfx.frame[3].width=800\ngfx.frame[3].height=600\ngfx.frame[3].display=0\n"
       "gfx.frame[3].layer=0\ngfx.frame[3].buffer_size=2\ngfx.frame[3].margin.x=0\ngfx.frame[3].margin.y=0\n"
       "gfx.frame[3].margin.width=800\ngfx.frame[3].margin.height=600\n",
       4,
       {{1280, 720}, {720, 576}, {640, 526}, {800, 600}}},
      {"fourth entry without values", "gfx.frame = 4\n", 3, {{1280, 720}, {720, 576}, {640, 526}}},
      {"layer out of range", "gfx.frame[0].layer = 256\n", 0, {}},
      {"buffer size 33", "gfx.frame[2].buffer_size = 33\n", 2, {{1280, 720}, {720, 576}}},
      {"margin width 0", "gfx.frame[0].margin.width = 0\n", 0, {}},
      {"no frames", "gfx.frame = 0\n", -1, {}},
      {"negative main", "gfx.frame.main = -1\n", -1, {}},
  };
  for (const FrameCase &c : cases) {
    SCOPED_TRACE(c.name);
    loadConfig(c.config);
    GfxFrame frames[MASS_GRAPHICS_MAX_FRAMES]{};
    int main = -2;
    // Stopping here on a mismatch keeps the size checks below from reading entries that were not
    // loaded. Rows expecting -1 or 0 have no sizes, so the loop does not run for them.
    ASSERT_EQ(mass_graphics_loadFrame(frames, &main), c.count);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(frames[i].width, c.sizes[i][0]);
      EXPECT_EQ(frames[i].height, c.sizes[i][1]);
      EXPECT_EQ(frames[i].flag, 1);
    }
  }
  // Defaults in full: margins and the unscaled scale rectangle.
  loadConfig("");
  GfxFrame frames[MASS_GRAPHICS_MAX_FRAMES]{};
  int main = -1;
  ASSERT_EQ(mass_graphics_loadFrame(frames, &main), 3);
  EXPECT_EQ(main, 0);
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ((std::array<int, 4>{frames[1].margin[0], frames[1].margin[1], frames[1].margin[2], frames[1].margin[3]}),
            (std::array<int, 4>{40, 25, 640, 526}));
  // With no scale keys given, the scale size equals the frame's own 720 x 576.
  EXPECT_EQ(frames[1].scale[2], 720);
  EXPECT_EQ(frames[1].scale[3], 576);
}

TEST_F(GraphicsTest, StartupAndItsFailures) {
  start("");
  EXPECT_EQ(mass_graphics_frameCount(), 3);
  ASSERT_NE(stack(), nullptr);
  EXPECT_EQ(stack()->width, 1280);
  EXPECT_EQ(stack()->height, 720);
  // Starting the layer already shows a frame buffer, so the screen is set before any update is
  // asked for.
  EXPECT_EQ(display_->screen, fake::S(mass_graphics_currentFrameBuffer()));
  McGraphicsMode mode{};
  ASSERT_EQ(McGraphics_getMode(&mode), 1);
  EXPECT_EQ(mode.width, 1280);
  McGraphicsMode modes[8]{};
  // The result is 1 for success and not a count. Three frames are configured, so index 2 is the
  // last one filled.
  EXPECT_EQ(McGraphics_enumMode(modes, 8), 1);
  EXPECT_EQ(modes[2].width, 640);
  EXPECT_EQ(McGraphics_enumMode(modes, 0), 0);
  McGraphics_finalize();

  // The main frame must be loaded; a failed start leaves no frames, and updates draw nothing.
  start("gfx.frame[1].width = 0\ngfx.frame.main = 1\n");
  EXPECT_EQ(mass_graphics_frameCount(), 0);
  McRect r{0, 0, 10, 10};
  // This call returns 0 in every case, so the empty update list is the real check. The same
  // display served both starts, which also shows that neither start pushed an update.
  EXPECT_EQ(McGraphics_updateRegion(&r), 0);
  EXPECT_TRUE(display_->osdUpdates.empty());
}

TEST_F(GraphicsTest, StackBufferIsOneNamedSurfaceWithReferences) {
  start("");
  void *named = mass_graphics_stackBuffer();
  EXPECT_EQ(dtx_graphics_surface_refCount(), 1);
  // Creating under a name already in use returns the existing surface. The 10 x 10 size is ignored
  // and the reference count stays at 1.
  EXPECT_EQ(dtx_graphics_surface_create("window_stack_buffer", nullptr, 10, 10), named);
  EXPECT_EQ(dtx_graphics_surface_refCount(), 1);
  EXPECT_EQ(dtx_graphics_surface_find("window"), named);  // a prefix finds it
  EXPECT_EQ(dtx_graphics_surface_find("other"), nullptr);
  // Only the successful lookup added a reference, from 1 to 2; the failed one changed nothing.
  EXPECT_EQ(dtx_graphics_surface_refCount(), 2);
  dtx_graphics_surface_close(named);
  EXPECT_EQ(dtx_graphics_surface_refCount(), 1);
  dtx_graphics_surface_close(mass_graphics_currentFrameBuffer());  // frame buffers stay
  EXPECT_EQ(display_->destroyed, 0);

  // The graphics window borrows the stack buffer; destroying that surface is refused.
  std::atomic<McGraphicsWindow *> window{nullptr};
  // A new thread has no event loop attached, which is the one condition that createWindow checks
  // before allocating.
  std::thread noLoop([&] { window = McGraphics_createWindow("destop", 40, nullptr, nullptr); });
  noLoop.join();
  EXPECT_EQ(window.load(), nullptr);  // the calling thread has no event loop
  // All other fields are zero, so there is no device surface or prepared mutex here. The call has
  // to return on the borrowed flag before it touches either.
  McSurface borrowed{};
  borrowed.borrowed = 1;
  EXPECT_EQ(McSurface_destroy(&borrowed), 0);
}

TEST_F(GraphicsTest, SurfaceLockPendingAndBusyMutex) {
  start("");
  McSurface *s = McSurface_create(nullptr, 2, 100, 50);
  ASSERT_NE(s, nullptr);
  // Kind 2 was requested, but the record takes over the kind reported by the device surface.
  EXPECT_EQ(s->kind, 0);
  EXPECT_EQ(McSurface_create(nullptr, 1, 10, 10), nullptr);
  McSurfaceInfo info{};
  McSurface_getInfo(s, &info);
  // 100 pixels of 4 bytes each.
  EXPECT_EQ(info.pitch, 400);
  EXPECT_EQ(info.width, 100);
  EXPECT_EQ(fake::S(s->deviceSurface)->at(5, 5), 0u);  // created cleared

  McRect at{10, 5, 1, 1};
  int pitch = 0;
  auto *base = static_cast<uint8_t *>(McSurface_getBuffer(s));
  // Row 5 starts at 5 * 400 = 2000 and column 10 adds 40 bytes. The base is the address stored at
  // creation, so this also shows that locking returns the same memory.
  EXPECT_EQ(McSurface_lock(s, &at, &pitch), base + 5 * 400 + 40);
  McSurface_unlock(s);

  McFillParam fill{0, 0, 10, 10, 0xFF00FF00u, 0, nullptr};
  ASSERT_EQ(McSurface_fill(s, &fill), 1);
  ASSERT_EQ(McSurface_fill(s, &fill), 1);
  // Taken as a baseline, because earlier calls may already have waited for the device.
  int before = display_->syncs;
  // This lock finds a count of 2, waits once and resets it. The second lock below finds 0 and must
  // not wait again.
  McSurface_lock(s, nullptr, nullptr);
  McSurface_unlock(s);
  McSurface_lock(s, nullptr, nullptr);
  McSurface_unlock(s);
  EXPECT_EQ(display_->syncs, before + 1);  // waited once for the two queued fills

  // Another thread holding the surface makes fills return at once without queueing.
  std::atomic<bool> held{false}, release{false};
  // The surface has to be held by another thread for the try-lock to be refused in a well-defined
  // way. The main thread spins on held, so its calls run only once the lock is really taken.
  std::thread holder([&] {
    McSurface_lock(s, nullptr, nullptr);
    held = true;
    while (!release) std::this_thread::yield();
    McSurface_unlock(s);
  });
  while (!held) std::this_thread::yield();
  // These are EXPECT checks because an ASSERT would return early and destroy a thread that is
  // still joinable, which ends the process.
  EXPECT_EQ(McSurface_fill(s, &fill), 0);
  // The refused fill returned before raising the count. The holder's own lock had already found it
  // at 0.
  EXPECT_EQ(s->pending, 0);
  EXPECT_EQ(McSurface_sync(s), 0);
  // The holder unlocks only after seeing this flag, so it has to be set before the join or the
  // test would hang.
  release = true;
  holder.join();
  EXPECT_EQ(McSurface_destroy(s), 1);
}

// The control table's purge slot records that it was asked.
std::atomic<int> g_purges{0};
void purgeSurfaces() { ++g_purges; }

TEST_F(GraphicsTest, MemoryAccountingAndPurgeRequest) {
  sdk_modBridge_initialize();
  // Static, so the table outlives the test body in case a pointer to it is kept.
  static void *control[21] = {};
  control[17] = reinterpret_cast<void *>(&purgeSurfaces);
  SdkModule record{nullptr, nullptr, nullptr, nullptr, control};
  sdk_registerModule("control", &record);
  // Another control table may already be in place, in which case purge requests go there and our
  // counter stays still. The count is checked only when our table is the active one.
  const bool ours = sdk_getControlOps() == control;

  start("surface-memory-max-size = 1024\n");
  int count = -1;
  unsigned kib = 0;
  dtx_graphics_surface_stat(&count, &kib);
  // Later checks compare against this baseline, which already includes the surface created at
  // startup.
  const int baseCount = count;
  const unsigned baseKiB = kib;  // the stack buffer
  void *small = dtx_graphics_surface_create(nullptr, nullptr, 100, 50);
  dtx_graphics_surface_stat(&count, &kib);
  EXPECT_EQ(count, baseCount + 1);
  EXPECT_EQ(baseKiB, 3600u);  // 1280 x 720 x 4 bytes
  // 3706400 / 1024 is about 3619.5, so 3619 is reported.
  EXPECT_EQ(kib, (3686400u + 20000u) / 1024);  // rounded down
  dtx_graphics_surface_close(small);
  dtx_graphics_surface_stat(&count, &kib);
  EXPECT_EQ(count, baseCount);
  EXPECT_EQ(kib, baseKiB);

  // The stack buffer alone (3600 KiB) is over the 1 MiB limit: every creation asks for a
  // purge and still succeeds.
  const int purges = g_purges;
  void *a = dtx_graphics_surface_create(nullptr, nullptr, 8, 8);
  void *b = dtx_graphics_surface_create(nullptr, nullptr, 8, 8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  if (ours) {
    EXPECT_EQ(g_purges - purges, 2);
  }
  // The record is a local variable and must be unregistered before it goes out of scope.
  sdk_unregisterModule("control");
}

// The out rectangle is compared only when drawn is true; rejected cases leave it zeroed.
struct ClipCase {
  const char *name;
  McBltParam in;
  bool drawn;
  std::array<int, 8> out;  // dx, dy, dw, dh, sx, sy, sw, sh
};

TEST_F(GraphicsTest, BlitClipsDestinationAndSourceTogether) {
  // Destination 100 x 80, source 50 x 40.
  const ClipCase cases[] = {
      {"left", {-3, 10, 20, 20, 5, 5, 20, 20, 0, 0, 0, nullptr}, true, {0, 10, 17, 20, 8, 5, 17, 20}},
      {"top", {10, -4, 20, 20, 5, 5, 20, 20, 0, 0, 0, nullptr}, true, {10, 0, 20, 16, 5, 9, 20, 16}},
      {"right", {90, 10, 20, 20, 5, 5, 20, 20, 0, 0, 0, nullptr}, true, {90, 10, 10, 20, 5, 5, 10, 20}},
      {"bottom", {10, 70, 20, 20, 5, 5, 20, 20, 0, 0, 0, nullptr}, true, {10, 70, 20, 10, 5, 5, 20, 10}},
      {"source left", {10, 10, 20, 20, -6, 0, 20, 20, 0, 0, 0, nullptr}, true, {16, 10, 14, 20, 0, 0, 14, 20}},
      {"source right", {0, 0, 20, 20, 40, 0, 20, 20, 0, 0, 0, nullptr}, true, {0, 0, 10, 20, 40, 0, 10, 20}},
      {"scaled left", {-10, 0, 40, 40, 0, 0, 20, 20, 1, 0, 0, nullptr}, true, {0, 0, 30, 40, 5, 0, 15, 20}},
      {"scaled bottom", {0, 60, 40, 40, 0, 0, 20, 20, 1, 0, 0, nullptr}, true, {0, 60, 40, 20, 0, 0, 20, 10}},
      {"outside", {100, 0, 10, 10, 0, 0, 10, 10, 0, 0, 0, nullptr}, false, {}},
      {"empty", {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 0, nullptr}, false, {}},
  };
  start("");
  void *dst = dtx_graphics_surface_create(nullptr, nullptr, 100, 80);
  void *src = dtx_graphics_surface_create(nullptr, nullptr, 50, 40);
  fake::Surface *s = fake::S(src);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) s->at(x, y) = 0xFF000000u | static_cast<uint32_t>(y * 1000 + x);
  for (const ClipCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The clip function changes its argument in place, so it works on a copy and c.in stays
    // unclipped for the device calls.
    McBltParam p = c.in;
    ASSERT_EQ(dtx_graphics_clipBlt(&p, 100, 80, 50, 40), c.drawn ? 1 : 0);
    if (!c.drawn) {
      const int blits = display_->blits;
      // The refusal has to happen before the porting layer is reached, which the unchanged blit
      // counter proves.
      EXPECT_EQ(dtx_graphics_surface_blt(dst, src, &c.in), 0);
      EXPECT_EQ(display_->blits, blits);
      continue;
    }
    EXPECT_EQ((std::array<int, 8>{p.dx, p.dy, p.dwidth, p.dheight, p.sx, p.sy, p.swidth, p.sheight}), c.out);
    // Through the device: the top-left drawn pixel is the source pixel that belongs there.
    ASSERT_EQ(dtx_graphics_surface_blt(dst, src, &c.in), 1);
    EXPECT_EQ(fake::S(dst)->at(p.dx, p.dy), s->at(p.sx, p.sy));
  }
}

TEST_F(GraphicsTest, FillClipsToTheSurface) {
  start("");
  void *surface = dtx_graphics_surface_create(nullptr, nullptr, 100, 100);
  // The square covers -20 to 19 on both axes, so (19, 19) is the last pixel painted and (20, 20)
  // the first left clear.
  McFillParam f{-20, -20, 40, 40, 0xFF112233u, 0, nullptr};
  ASSERT_EQ(dtx_graphics_surface_fill(surface, &f), 1);
  EXPECT_EQ(fake::S(surface)->at(19, 19), 0xFF112233u);
  EXPECT_EQ(fake::S(surface)->at(20, 20), 0u);
  // Column 100 is the first one beyond a surface 100 pixels wide, so nothing is left to draw.
  McFillParam outside{100, 0, 5, 5, 1, 0, nullptr};
  EXPECT_EQ(dtx_graphics_surface_fill(surface, &outside), 0);
}

TEST_F(GraphicsTest, RegionUpdateClipsToTheCurrentFrame) {
  start("");
  McRect r{-10, -10, 100, 100};
  McGraphics_updateRegion(&r);
  ASSERT_FALSE(display_->osdUpdates.empty());
  // The region spans -10 to 89, and dropping the negative part leaves 90 of the 100 pixels.
  EXPECT_EQ(display_->osdUpdates.back().width, 90);
  EXPECT_EQ(display_->osdUpdates.back().height, 90);

  // Matches the third default frame, so the current frame becomes smaller than the 1280 x 720
  // stack buffer.
  McGraphicsMode small{640, 526};
  ASSERT_EQ(McGraphics_setMode(&small, 1), 1);
  // The last pixel inside the new frame; finding it on the screen shows that the clipping does not
  // lose the final row or column.
  stack()->at(639, 525) = 0xFF0000FFu;
  // Far larger than either surface, so the reported rectangle shows which limit applies: the
  // current frame and not the stack buffer.
  McRect all{0, 0, 2000, 2000};
  McGraphics_updateRegion(&all);
  const McRect last = display_->osdUpdates.back();
  EXPECT_EQ((std::array<int, 4>{last.x, last.y, last.width, last.height}), (std::array<int, 4>{0, 0, 640, 526}));
  EXPECT_EQ(display_->screen->at(639, 525), 0xFF0000FFu);
}

TEST_F(GraphicsTest, ScaledFramePresentsTheWholeFrame) {
  start("gfx.frame = 1\ngfx.frame[0].width = 640\ngfx.frame[0].height = 360\n"
        "gfx.frame[0].margin.width = 640\ngfx.frame[0].margin.height = 360\n"
        "gfx.frame[0].scale.x = 0\ngfx.frame[0].scale.y = 0\n"
        "gfx.frame[0].scale.width = 320\ngfx.frame[0].scale.height = 180\n");
  ASSERT_EQ(mass_graphics_frameCount(), 1);
  // This pixel lies outside the region updated below, so it can reach the screen only if the whole
  // frame is redrawn.
  stack()->at(2, 2) = 0xFFABCDEFu;
  McRect r{100, 100, 5, 5};
  McGraphics_updateRegion(&r);
  const McRect last = display_->osdUpdates.back();
  // The 5 x 5 region is widened to the full scaled size of 320 x 180.
  EXPECT_EQ((std::array<int, 4>{last.x, last.y, last.width, last.height}), (std::array<int, 4>{0, 0, 320, 180}));
  // The frame is shown at half size, so screen pixel 1 reads source pixel 1 * 640 / 320 = 2.
  EXPECT_EQ(display_->screen->at(1, 1), 0xFFABCDEFu);
}

}  // namespace

namespace {

TEST_F(GraphicsTest, GraphicsWindowBorrowsTheStackBuffer) {
  start("");
  ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
  std::thread owner([&] {
    // The loop must be attached before the window is created, because createWindow refuses a
    // thread whose loop id is 0. A failed ASSERT in here leaves only the lambda, so the join and
    // the finalize below still run.
    ASSERT_NE(McEventLoop_attachThread(), 0);
    McRect rect{0, 0, 1280, 720};
    McGraphicsWindow *w = McGraphics_createWindow("destop", 40, &rect, nullptr);
    ASSERT_NE(w, nullptr);
    // One reference dates from startup, and the window's lookup by name added the second.
    EXPECT_EQ(dtx_graphics_surface_refCount(), 2);
    McGraphicsWindowInfo info{};
    EXPECT_STREQ(McGraphics_getWindowInfo(w, &info), "destop");
    ASSERT_NE(info.stackBuffer, nullptr);
    EXPECT_EQ(info.stackBuffer->deviceSurface, mass_graphics_stackBuffer());
    EXPECT_EQ(info.stackBuffer->width, 1280);
    // The window's surface exposes the very memory of the stack buffer and not a copy, so drawing
    // through it changes what later updates present.
    EXPECT_EQ(McSurface_getBuffer(info.stackBuffer), stack()->pixels.data());
    // Refused because the surface is marked as borrowed; it goes away with the window.
    EXPECT_EQ(McSurface_destroy(info.stackBuffer), 0);
    int32_t words[10]{};
    McGraphics_getWindowRect(w, words);
    // Checks the number, the requested width and height, and the window id, which is still -1 as
    // set at creation.
    EXPECT_EQ((std::array<int32_t, 4>{words[1], words[4], words[5], words[0]}),
              (std::array<int32_t, 4>{40, 1280, 720, -1}));
    EXPECT_EQ(McGraphics_destroyWindow(w), 1);
    McEventLoop_detachThread();
  });
  // The owner thread has to finish with its loop before the event manager is shut down.
  owner.join();
  event_manager_finalize();
}

}  // namespace
