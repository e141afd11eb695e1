// The simulator's display: one display, one video window, no display hardware to drive.
// Display set-up answers with fixed results. The picture controls of the display (device,
// mode, resolution, contrast, hue, brightness and the others up to the alpha) and the video
// window's visibility, aspect ratio, transparency and stacking are taken, as a display would
// take them, though nothing on the simulated screen follows them; the 3D controls and the
// window's information, which the simulator has not, are refused. The video window's location
// is stored for the screen that shows the video, and the next present draws the picture there.
#include "wbx_display_porting.h"

#include "wbx_graphics.h"
#include "wbx_logfile.h"

namespace {

constexpr int kLastPictureControl = 20;  // the display's alpha; the 3D controls follow

constexpr int kWindowControls[] = {TAVRIX_WIN_SET_VISABLE, TAVRIX_WIN_SET_ASPECT_RATIO, TAVRIX_WIN_SET_TRANSPARENT,
                                   TAVRIX_WIN_SET_Z_ORDER};

bool isWindowControl(int op) {
    for (int control : kWindowControls)
        if (control == op) return true;
    return false;
}

}  // namespace

extern "C" {

int WinPorting_display_init(void) { return 0; }

void WinPorting_display_exit(void) {}

int WinPorting_display_get_num(void) { return 1; }

int WinPorting_display_open(int) { return WBX_DISPLAY_HANDLE; }

// The display is never really opened, so there is nothing to close.
int WinPorting_display_close(int) { return -1; }

int WinPorting_display_ioctl(int, int op, void*) { return op >= 1 && op <= kLastPictureControl ? 0 : -1; }

int WinPorting_display_open_window(int) { return 0; }

int WinPorting_display_close_window(int, int) { return -1; }

int WinPorting_video_window_ioctl(int, int, int op, void* argument) {
    if (isWindowControl(op)) return 0;
    if (op != TAVRIX_WIN_SET_LOCATION) return -1;
    const auto* location = static_cast<const TavrixVideoWindowLocation*>(argument);
    if (!location) {
        WbxLogfile_print("[PLATFORM][display][WinPorting][video_window_ioctl] location without a record\n");
        return -1;
    }
    if (location->width < 0 || location->height < 0) {
        WbxLogfile_print("[PLATFORM][display][WinPorting][video_window_ioctl] refused location %d,%d %dx%d\n",
                         location->x, location->y, location->width, location->height);
        return -1;
    }
    WbxSurface* video = WbxGraphics_getShownSurface(1);
    if (!video) return -1;
    const WbxRect32 rect{location->x, location->y, location->width, location->height};
    return WbxGraphics_setVideoRect(video, &rect) ? 0 : -1;
}

void WbxDisplayPorting_install(void) {
    TAVRIX_PORTING_SET(display_init, WinPorting_display_init);
    TAVRIX_PORTING_SET(display_exit, WinPorting_display_exit);
    TAVRIX_PORTING_SET(display_get_num, WinPorting_display_get_num);
    TAVRIX_PORTING_SET(display_open, WinPorting_display_open);
    TAVRIX_PORTING_SET(display_close, WinPorting_display_close);
    TAVRIX_PORTING_SET(display_ioctl, WinPorting_display_ioctl);
    TAVRIX_PORTING_SET(display_open_window, WinPorting_display_open_window);
    TAVRIX_PORTING_SET(display_close_window, WinPorting_display_close_window);
    TAVRIX_PORTING_SET(video_window_ioctl, WinPorting_video_window_ioctl);
}

}  // extern "C"
