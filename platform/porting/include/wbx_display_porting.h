// The display and video-window calls of the porting interface (tavrix_porting_display_* and
// tavrix_porting_video_window_ioctl). The simulator has one display with fixed answers; the
// only call that acts is the video window's location, which moves the video picture on the
// graphics device's screen.
#ifndef WBX_DISPLAY_PORTING_H
#define WBX_DISPLAY_PORTING_H

#include "tavrix_porting.h"

#ifdef __cplusplus
extern "C" {
#endif

// The handle display_open gives; the calls taking a display accept any handle.
enum { WBX_DISPLAY_HANDLE = 0x1234 };

int WinPorting_display_init(void);
void WinPorting_display_exit(void);
int WinPorting_display_get_num(void);
int WinPorting_display_open(int index);
int WinPorting_display_close(int display);
int WinPorting_display_ioctl(int display, int op, void* argument);
int WinPorting_display_open_window(int display);
int WinPorting_display_close_window(int display, int window);
int WinPorting_video_window_ioctl(int display, int window, int op, void* argument);

// Fills the display entries of the porting forwarder table; called once at start-up.
void WbxDisplayPorting_install(void);

#ifdef __cplusplus
}
#endif

#endif
