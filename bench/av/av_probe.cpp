// The A/V benchmark's probe: what a viewer would see and hear, on the monotonic clock.
//
//   av_probe --name TITLE [--region x,y,w,h] [--audio FILE] [--seconds S] [--every MS]
//
// Finds the X window titled TITLE on $DISPLAY (waiting for it to appear), then every 2 ms
// reads a small region of it with XGetImage (by default 8x8 pixels at its centre) and the
// size of FILE (the output of SDL's disk sound driver). It prints, with CLOCK_MONOTONIC
// seconds (the clock of avplay's log):
//   window T            the window was found
//   colour T RRGGBB     the region's mean colour changed by more than 24 in a channel, and
//                       with --every also when MS ms have passed since the last colour line
//                       (a steady sampling: a picture caught between two colours, within 24
//                       of the next, would otherwise hide that next colour)
//   audio T BYTES       the sound file grew to BYTES
// and ends after S seconds (default 60) or on SIGTERM. A window that is not shown is looked
// up again by its title (players may make theirs anew).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t g_stop = 0;

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void sleepMs(int ms)
{
    timespec ts{0, long(ms) * 1000000L};
    nanosleep(&ts, nullptr);
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; } // the window may go at any time

Window findByName(Display* d, Window w, const char* name)
{
    char* title = nullptr;
    if (XFetchName(d, w, &title) && title) {
        const bool match = std::strcmp(title, name) == 0;
        XFree(title);
        if (match)
            return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i)
        found = findByName(d, children[i], name);
    if (children)
        XFree(children);
    return found;
}

// Prints the region's mean colour when it differs from the last one printed, or when `every`
// seconds (above 0) have passed since then.
void sampleColour(Display* d, Window w, const XWindowAttributes& a, int rx, int ry, int rw, int rh, int last[3],
                  double every, double& printed)
{
    const int x = rx >= 0 ? rx : a.width / 2 - rw / 2, y = ry >= 0 ? ry : a.height / 2 - rh / 2;
    XImage* image = XGetImage(d, w, x, y, unsigned(rw), unsigned(rh), AllPlanes, ZPixmap);
    const double t = now();
    if (!image)
        return;
    long sum[3] = {0, 0, 0};
    for (int yy = 0; yy < rh; ++yy)
        for (int xx = 0; xx < rw; ++xx) {
            const unsigned long p = XGetPixel(image, xx, yy);
            sum[0] += long(p >> 16 & 0xFF);
            sum[1] += long(p >> 8 & 0xFF);
            sum[2] += long(p & 0xFF);
        }
    XDestroyImage(image);
    int mean[3];
    bool changed = false;
    for (int c = 0; c < 3; ++c) {
        mean[c] = int(sum[c] / (rw * rh));
        changed = changed || std::abs(mean[c] - last[c]) > 24;
    }
    if (changed || (every > 0 && t - printed >= every)) {
        printed = t;
        std::printf("colour %.6f %02X%02X%02X\n", t, mean[0], mean[1], mean[2]);
        std::memcpy(last, mean, sizeof mean);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* name = nullptr;
    const char* audio = nullptr;
    int rx = -1, ry = -1, rw = 8, rh = 8;
    double seconds = 60, every = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--name")
            name = argv[i + 1];
        else if (a == "--audio")
            audio = argv[i + 1];
        else if (a == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (a == "--every")
            every = std::atof(argv[i + 1]) / 1000.0;
        else if (a == "--region" && std::sscanf(argv[i + 1], "%d,%d,%d,%d", &rx, &ry, &rw, &rh) != 4)
            name = nullptr;
    }
    if (!name || rw <= 0 || rh <= 0) {
        std::fprintf(stderr, "usage: av_probe --name TITLE [--region x,y,w,h] [--audio FILE] [--seconds S] [--every MS]\n");
        return 2;
    }
    signal(SIGTERM, [](int) { g_stop = 1; });
    signal(SIGINT, [](int) { g_stop = 1; });
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "av_probe: no X display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    const double end = now() + seconds;
    Window w = 0;
    while (!g_stop && now() < end && !(w = findByName(d, DefaultRootWindow(d), name)))
        sleepMs(2);
    if (!w)
        return 1;
    std::printf("window %.6f\n", now());
    std::fflush(stdout);
    int last[3] = {-1000, -1000, -1000};
    double printed = 0;
    off_t lastSize = -1;
    while (!g_stop && now() < end) {
        XWindowAttributes a{};
        if (!w || !XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) {
            // Not shown (yet), or gone: a player may make its window anew.
            const Window again = findByName(d, DefaultRootWindow(d), name);
            if (again && again != w) {
                w = again;
                std::printf("window %.6f\n", now());
            }
        } else {
            sampleColour(d, w, a, rx, ry, rw, rh, last, every, printed);
        }
        if (audio) {
            struct stat st{};
            if (stat(audio, &st) == 0 && st.st_size != lastSize) {
                lastSize = st.st_size;
                std::printf("audio %.6f %lld\n", now(), static_cast<long long>(st.st_size));
            }
        }
        std::fflush(stdout);
        sleepMs(2);
    }
    XCloseDisplay(d);
    return 0;
}
