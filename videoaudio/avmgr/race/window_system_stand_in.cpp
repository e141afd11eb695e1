// The two window-system answers the AV manager asks for, as a box without the window system
// gives them (no display, no screen size), for the race test's sanitized build, which links
// the manager without the window system.
#include <cstdint>
#include <initializer_list>

struct GfxWindow;

extern "C" uintptr_t gfx_window_get_display(void) { return 0; }

extern "C" void gfx_window_get_rect(GfxWindow*, int* x, int* y, int* w, int* h)
{
    for (int* out : {x, y, w, h})
        if (out)
            *out = 0;
}
