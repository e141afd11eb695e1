// A private Xvfb server and a mapped X window on it, published as the display host of the
// graphics device, with pixels read back from the window itself (XGetImage).
#pragma once

#include "wbx_displayer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

// Polls `pred` every 5 ms until it holds or `limit` has passed.
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Two 0xRRGGBB colours that differ by at most `margin` in every channel.
inline bool near(uint32_t got, uint32_t want, int margin = 3) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
        if (std::abs(a - b) > margin) return false;
    }
    return true;
}

class XvfbServer {
public:
    // Starts "Xvfb -displayfd" and waits for its display number; empty name on failure. Xvfb
    // picks the first free display itself; two servers starting at once may still both try the
    // same number and one of them end ("server already running"): that start is tried again,
    // a few times, before the server counts as failed. Xvfb's own lines are shown only then.
    XvfbServer() {
        std::string errors;
        for (int attempt = 0; attempt < 5 && name_.empty(); ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
            errors = start();
        }
        if (name_.empty()) std::fprintf(stderr, "Xvfb did not start:\n%s", errors.c_str());
    }
    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    // One start: the display's name in name_, or what Xvfb wrote when it ended without one.
    std::string start() {
        int fds[2], errs[2];
        if (pipe(fds) != 0) return "pipe failed\n";
        if (pipe(errs) != 0) {
            close(fds[0]);
            close(fds[1]);
            return "pipe failed\n";
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            close(errs[0]);
            dup2(errs[1], 2);
            close(errs[1]);
            const std::string fd = std::to_string(fds[1]);
            // No autorepeat within 30 s: on a loaded machine a key's release typed by xdotool may
            // come later than the server's usual 660 ms, and the repeat it then makes was seen
            // to reach the page as a second press.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x900x24", "-nolisten", "tcp",
                   "-noreset", "-ardelay", "30000", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        close(errs[1]);
        char buffer[32] = {};
        size_t got = 0;
        while (got < sizeof buffer - 1) {
            const ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            if (std::memchr(buffer, '\n', got)) break;
        }
        close(fds[0]);
        if (got > 0 && std::memchr(buffer, '\n', got)) {
            name_ = ":" + std::string(buffer, std::strcspn(buffer, "\n"));
            // The server's later lines go nowhere once it runs: a thread drains the pipe.
            std::thread([fd = errs[0]] {
                char sink[256];
                while (read(fd, sink, sizeof sink) > 0) {
                }
                close(fd);
            }).detach();
            return {};
        }
        // No display: the server ended (or never started); what it wrote says why.
        std::string errors;
        char chunk[256];
        for (ssize_t n; (n = read(errs[0], chunk, sizeof chunk)) > 0;) errors.append(chunk, static_cast<size_t>(n));
        close(errs[0]);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        return errors;
    }

    pid_t pid_ = -1;
    std::string name_;
};

// A window of the given client size; requestFit only records what was asked.
class XWindow {
public:
    XWindow(const std::string& displayName, int width, int height) {
        display_ = XOpenDisplay(displayName.c_str());
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, 0, 0);
        XMapWindow(display_, window_);
        XSync(display_, False);
        WbxDisplayHost host{};
        std::snprintf(host.displayName, sizeof host.displayName, "%s", displayName.c_str());
        host.window = window_;
        host.requestFit = &XWindow::fit;
        WbxDisplayHost_set(&host);
    }
    ~XWindow() {
        WbxDisplayHost_set(nullptr);
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    bool ok() const { return display_ != nullptr; }
    // Titles the window, for a probe that finds it by name.
    void setName(const char* name) {
        XStoreName(display_, window_, name);
        XSync(display_, False);
    }
    // The window's pixel as 0xRRGGBB.
    uint32_t pixel(int x, int y) {
        XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0xFFFFFFFFu;
        const uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }
    static std::atomic<int> fitWidth, fitHeight;

private:
    static void fit(int w, int h) {
        fitWidth.store(w);
        fitHeight.store(h);
    }
    Display* display_ = nullptr;
    Window window_ = 0;
};

inline std::atomic<int> XWindow::fitWidth{0};
inline std::atomic<int> XWindow::fitHeight{0};
