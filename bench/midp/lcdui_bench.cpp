// The lcdui natives against the graphics layer in the same process, on a 512 x 512
// plain-memory image: 10,000 fillRect (200 x 24) and 10,000 drawString (40 characters) calls
// from a Java program through the natives, beside the same layer calls (save, clip, colour,
// draw, restore) made directly from C++. Prints the mean time per call and the ratios (goal:
// native path <= 2x the direct layer).
// Run: build/bench/midp/lcdui_bench
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_smoke.h"
#include "graphics_font.h"
#include "kvm_native.h"
#include "kvm_start.h"
#include "mc_file.h"
#include "midp_lcdui.h"
#include "pcsl_font.h"
#include "pcsl_graphics.h"
#include "sdk_ini.h"
#include "sdk_rdfs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Set by the Java program through mark: 0 before the fills, 1 between fills and strings, 2 after
// the strings.
Clock::time_point gMarks[3];
// Shared by the Java loops, the direct loops and the division in perCall, so it must keep one
// value from the start of the Java program to the last figure.
int gCalls = 10000;

// Steps outside 0 to 2 are ignored, which keeps the write inside the array.
void mark(KvmCall *call) {
  const int step = kvm_argInt(call, 1);
  if (step >= 0 && step < 3) gMarks[step] = Clock::now();
}
void calls(KvmCall *call) { kvm_returnInt(call, gCalls); }

// Names and signatures must match the native methods the Java class declares: mark takes an int,
// calls returns one.
const KvmNativeRow kRows[] = {
    KVM_NATIVE_ROW("LcduiBench", "mark", "(I)V", KVM_NATIVE_DIRECT, mark, void(jint)),
    KVM_NATIVE_ROW("LcduiBench", "calls", "()I", KVM_NATIVE_DIRECT, calls, jint()),
};

// Mean in microseconds: 25 ms over 10,000 calls is 2.5.
double perCall(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / gCalls; }

}  // namespace

int main() {
  gCalls = benchSmoke() ? 10 : 10000;
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/lcdui-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  fs::copy_file(LCDUI_BENCH_FONT_IMAGE, dir / "xfont.dat");
  // The temporary stream closes at the end of the statement, so the settings are on disk before
  // the initialisation below. The font is named without a path, like the copy beside it.
  std::ofstream(dir / "config.ini") << "debug-level = -100\ntavrix-font-file = xfont.dat\n";
  if (chdir(dir.c_str()) != 0) return 1;
  McFileSys_setRoot(dir.c_str());
  sdk_ini_initialize();
  sdk_rdfs_init();
  if (!graphics_font_init() || !pcsl_graphics_initialize()) return 1;
  if (!pcsl_font_initialize(12, 12, 16, 22, 16)) return 1;

  std::ifstream in(LCDUI_BENCH_JAR, std::ios::binary);
  const std::string jar((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both sets of natives are registered before the machine starts; the 2 is the number of rows in
  // kRows.
  kvm_addNatives(kRows, 2);
  midp_addNatives();
  // The arguments point into the jar string, which has to outlive the run.
  KvmStartArgs args{"LcduiBench", 0x400000, reinterpret_cast<const uint8_t *>(jar.data()),
                    static_cast<int32_t>(jar.size()), 0, nullptr, nullptr};
  if (kvm_start(&args) != 0) return 1;
  // Read right after kvm_start returns, so the program must have passed all three marks by then.
  const double nativeFill = perCall(gMarks[1] - gMarks[0]), nativeText = perCall(gMarks[2] - gMarks[1]);

  const int image = pcsl_graphics_createMutableImage(512, 512);
  const int g = pcsl_graphics_getImageGraphics(image);
  PcslFontImpl *font = pcsl_font_createForSize(0, 0, 0);
  if (!g || !font) return 1;
  // The bar lies wholly inside the clip, so the whole 200 x 24 area is filled.
  const PcslRect clip{0, 0, 512, 512}, bar{10, 10, 200, 24};
  // Cut off inside the last word to make exactly 40 characters.
  const std::u16string line = u"The quick brown fox jumps over a lazy do";
  const auto *units = reinterpret_cast<const uint16_t *>(line.data());
  const int count = static_cast<int>(line.size());
  // Measured once outside the timing, so the first text loop pays for drawing alone.
  const int width = pcsl_font_measureChars(font, units, count);
  // Repeats the state changes around every single draw instead of once per loop, to match the
  // sequence a native call goes through.
  auto layer = [&](auto draw) {
    pcsl_graphics_save(g);
    pcsl_graphics_setClip(g, &clip);
    pcsl_graphics_setColor(g, 0xFF336699);
    draw();
    pcsl_graphics_restore(g);
  };
  const auto t0 = Clock::now();
  for (int i = 0; i < gCalls; ++i) layer([&] { pcsl_graphics_fillRect(g, &bar); });
  const auto t1 = Clock::now();
  for (int i = 0; i < gCalls; ++i) layer([&] { pcsl_graphics_drawString(g, font, units, count, 10, 100, width); });
  const auto t2 = Clock::now();
  // The same with the measuring the text native does on each call (metrics and width).
  for (int i = 0; i < gCalls; ++i) {
    // The metrics are fetched only for their cost; the measured width does go into the draw.
    GraphicsFontMetrics metrics{};
    pcsl_font_getMetrics(font, &metrics);
    const int measured = pcsl_font_measureChars(font, units, count);
    layer([&] { pcsl_graphics_drawString(g, font, units, count, 10, 100, measured); });
  }
  const auto t3 = Clock::now();
  const double directFill = perCall(t1 - t0), directText = perCall(t2 - t1), measuredText = perCall(t3 - t2);
  pcsl_font_destroy(font);

  std::printf("lcdui fillRect: natives %.2f us, direct layer %.2f us per call\n", nativeFill, directFill);
  std::printf("lcdui drawString: natives %.2f us, direct layer %.2f us per call\n", nativeText, directText);
  std::printf("lcdui drawString measured on each call (direct): %.2f us per call\n", measuredText);
  // Example: natives 6 us, direct 3 us and measuring 4 us print 2.00x and 1.50x; the second leaves
  // out the share due to measuring.
  std::printf("lcdui ratios: fillRect %.2fx drawString %.2fx, %.2fx against the measuring direct loop (goal <= 2x)\n",
              nativeFill / directFill, nativeText / directText, nativeText / measuredText);
  pcsl_graphics_finalize();
  std::error_code ec;
  // The error_code form does not throw, so a failed removal leaves the result as it is.
  fs::remove_all(dir, ec);
  return 0;
}
