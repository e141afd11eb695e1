// The simulator's display: one display, one video window, no display hardware to drive.
// Display set-up answers with fixed results; the video window's location is stored for the
// screen that shows the video, and the next present draws the picture there.
#include "wbx_display_porting.h"

#include "wbx_graphics.h"
#include "wbx_logfile.h"

extern "C" {

int WinPorting_display_init(void) { return 0; }

void WinPorting_display_exit(void) {}

int WinPorting_display_get_num(void) { return 1; }

int WinPorting_display_open(int) { return WBX_DISPLAY_HANDLE; }

// The display is never really opened, so there is nothing to close.
int WinPorting_display_close(int) { return -1; }

int WinPorting_display_ioctl(int, int, void*) { return -1; }

int WinPorting_display_open_window(int) { return 0; }

int WinPorting_display_close_window(int, int) { return -1; }

int WinPorting_video_window_ioctl(int, int, int op, void* argument) {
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
