// Key to screen through X: types a key into a program's top-level window with the XTest
// extension and times it until the X server reports the window drawn again (XDamage). The
// same measurement serves the box (its TV window) and a bare WebKitGTK launcher showing the
// same page, so the two figures of one run stand side by side.
//
// Usage: key_to_screen <window name> [keys] [key name] [X,Y]     (defaults: 20 keys, "1")
// The program must already show a page that changes its picture on every key-down. Prints
// every key's time, then "delivered N of M, median X ms, worst Y ms"; a key that brought no
// drawing within 2 s counts as lost.
// With a probe point X,Y (window pixels) the window may be drawing all the time (a page that
// animates): a key counts as drawn once the probe's pixel differs from the one it had before
// the key, and keys are typed a fixed gap apart instead of after the window has gone quiet.
// Successive keys are typed at points spread evenly over one 60 Hz frame period.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One frame of a 60 Hz display, and the points of it that successive keys are typed at.
constexpr long kFrameUs = 16667;
constexpr int kPhaseSteps = 10;

// The first window of that name that is shown.
Window findWindow(Display *x, Window at, const char *name) {
  char *title = nullptr;
  if (XFetchName(x, at, &title) && title) {
    const bool match = std::strcmp(title, name) == 0;
    XFree(title);
    XWindowAttributes a{};
    if (match && XGetWindowAttributes(x, at, &a) && a.map_state == IsViewable) return at;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(x, at, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) found = findWindow(x, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

// Waits up to `ms` for a damage report of the window; true when one came.
bool waitDamage(Display *x, int damageBase, Damage damage, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type == damageBase + XDamageNotify) {
        XDamageSubtract(x, damage, None, None);
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(x), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
  }
}

// The pixel at (x, y) of the window as the X server has it now.
unsigned long pixelAt(Display *x, Window window, int px, int py) {
  XImage *image = XGetImage(x, window, px, py, 1, 1, AllPlanes, ZPixmap);
  if (!image) return ~0UL;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return pixel;
}

// Waits up to `ms` until the probe's pixel is no longer `before`, looking after each damage
// report; true when it changed.
bool waitPixelChange(Display *x, int damageBase, Damage damage, Window window, int px, int py,
                     unsigned long before, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    if (waitDamage(x, damageBase, damage, static_cast<int>(left)) && pixelAt(x, window, px, py) != before) return true;
  }
}

// Takes the damage reports of `ms` and drops them: the gap between two keys of a probe run.
void drain(Display *x, int damageBase, Damage damage, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return;
    waitDamage(x, damageBase, damage, static_cast<int>(left));
  }
}

// Lets the window settle: returns once no damage came for `quietMs`.
void settle(Display *x, int damageBase, Damage damage, int quietMs) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (waitDamage(x, damageBase, damage, quietMs) && Clock::now() < end) {
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <window name> [keys] [key name]\n", argv[0]);
    return 2;
  }
  const char *name = argv[1];
  const int keys = argc > 2 ? std::atoi(argv[2]) : 20;
  const char *keyName = argc > 3 ? argv[3] : "1";
  int probeX = -1, probeY = -1;
  if (argc > 4 && (std::sscanf(argv[4], "%d,%d", &probeX, &probeY) != 2 || probeX < 0 || probeY < 0)) {
    std::fprintf(stderr, "key_to_screen: the probe point is X,Y (window pixels), not '%s'\n", argv[4]);
    return 2;
  }
  const bool probe = probeX >= 0;
  // A window that goes away or a focus the window manager refuses are no reason to stop.
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  Display *x = XOpenDisplay(nullptr);
  if (!x) {
    std::fprintf(stderr, "key_to_screen: no display\n");
    return 1;
  }
  int eventBase = 0, errorBase = 0, damageBase = 0, damageError = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(x, &eventBase, &errorBase, &major, &minor) ||
      !XDamageQueryExtension(x, &damageBase, &damageError)) {
    std::fprintf(stderr, "key_to_screen: the X server lacks XTest or DAMAGE\n");
    return 1;
  }
  Window window = 0;
  for (int i = 0; i < 600 && !(window = findWindow(x, DefaultRootWindow(x), name)); ++i) usleep(100000);
  if (!window) {
    std::fprintf(stderr, "key_to_screen: no window named '%s'\n", name);
    return 1;
  }
  const KeyCode code = XKeysymToKeycode(x, XStringToKeysym(keyName));
  if (!code) {
    std::fprintf(stderr, "key_to_screen: no key '%s'\n", keyName);
    return 1;
  }
  XRaiseWindow(x, window);
  XSetInputFocus(x, window, RevertToParent, CurrentTime);
  const Damage damage = XDamageCreate(x, window, XDamageReportNonEmpty);
  XSync(x, False);
  if (probe) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x, window, &a) || probeX >= a.width || probeY >= a.height) {
      std::fprintf(stderr, "key_to_screen: the probe point %d,%d lies outside the window\n", probeX, probeY);
      return 2;
    }
    drain(x, damageBase, damage, 500);
  } else {
    settle(x, damageBase, damage, 500);
  }

  std::vector<double> times;
  int lost = 0;
  for (int i = 0; i < keys; ++i) {
    unsigned long before = 0;
    if (probe) {
      drain(x, damageBase, damage, 150);
      before = pixelAt(x, window, probeX, probeY);
    } else {
      settle(x, damageBase, damage, 150);
    }
    // The gap after the previous key's frame is the same for every key, so without this each key
    // would come at one point of the 60 Hz frame cadence of the programs under test and every key
    // would wait alike for the next frame: one phase's figure, not what keys at any moment meet.
    // The keys' moments are spread evenly over one frame period.
    usleep(static_cast<useconds_t>((i % kPhaseSteps) * kFrameUs / kPhaseSteps));
    const auto t0 = Clock::now();
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XFlush(x);
    const bool drawn = probe ? waitPixelChange(x, damageBase, damage, window, probeX, probeY, before, 2000)
                             : waitDamage(x, damageBase, damage, 2000);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    XFlush(x);
    if (drawn) {
      times.push_back(ms);
      std::printf("key %2d: %.1f ms\n", i + 1, ms);
    } else {
      ++lost;
      std::printf("key %2d: lost\n", i + 1);
    }
  }
  XDamageDestroy(x, damage);
  XCloseDisplay(x);
  std::sort(times.begin(), times.end());
  const double median = times.empty() ? 0 : times[times.size() / 2];
  const double worst = times.empty() ? 0 : times.back();
  std::printf("delivered %zu of %d, median %.1f ms, worst %.1f ms, lost %d\n", times.size(), keys, median, worst, lost);
  return times.empty() ? 1 : 0;
}
