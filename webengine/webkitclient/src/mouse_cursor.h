// The box-drawn mouse cursor (mouse_cursor.cpp). Middleware thread.
//
// Configuration: "use-mouse" beginning with n/N: no cursor window, every call does nothing;
// "cursor-file-path": the directory of the cursor images (box path), else the UI image's
// "cursor/" folder.
#pragma once

#include "view_internal.h"

namespace webview {

// Cursor kinds the engine reports through the views.
enum : int { kCursorPointer = 0, kCursorCross = 1, kCursorHand = 2, kCursorIBeam = 3, kCursorWait = 4, kCursorHelp = 5 };

// The image file of a kind: pointer, link, I-beam, wait and help; the pointer for the others.
const char *cursorImageName(int kind);
// What a move of the cursor from (oldX, oldY) to (x, y) repaints: both 20-px images with a
// margin, bounded by the 1280 x 720 screen.
Rect cursorMoveArea(int oldX, int oldY, int x, int y);

// Makes the cursor window on the first view (nothing when it exists or the mouse is off).
void cursorCreate();
// Frees the images and the window.
void cursorDestroy();
// The kind shown from now on.
void cursorSetKind(int kind);
int cursorKind();
// The pointer is at (x, y) of the screen: the cursor shows there.
void cursorMoveTo(int x, int y);
void cursorShow(bool show);
// The cursor window, or null.
void *cursorWindow();
// The view's engine reports the kind: links, editable text, and (main frames) the busy
// cursor while a load runs.
void connectCursorSignals(WebBrowserView *view);

}  // namespace webview
