// The present without GL: when no video picture shows under the graphics screen (the video
// layer hidden, or one colour over all of it), the frame the compose shader would draw is
// worked out on the CPU and put straight into the TV window, through MIT-SHM where the server
// offers it, else XPutImage. It saves the software renderer's compose of the whole screen and
// its buffer swap, most of a present's time.
#ifndef WBX_SOFTPRESENT_H
#define WBX_SOFTPRESENT_H

#include <cstdint>

struct WbxSoftPresent;

// What the shader would put under the graphics screen's pixels.
struct WbxSoftUnder {
    bool video;         // the video layer shows (one colour), else only the key colour does
    uint8_t rgba[4];    // that colour as the video texture holds it
    float graphAlpha;   // the graphics layer's alpha over the video (0 to 1)
};

// Null when the window's visual is not 24-bit true or direct colour in the usual masks (the
// software renderer puts its pixels into a direct-colour window just so), or on any X
// failure: the caller keeps the GL present then. Render thread; `x` is its X connection.
WbxSoftPresent* WbxSoftPresent_create(void* x, unsigned long window);
void WbxSoftPresent_destroy(WbxSoftPresent* p);

// Composes a width x height frame of ARGB8888 pixels (rows `stride` bytes apart, top row
// first) over `under` as the output shader does, into the picture to be shown. False when the
// picture cannot be made.
bool WbxSoftPresent_compose(WbxSoftPresent* p, const uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
                            const WbxSoftUnder& under);
// Puts the composed picture into the window at its top-left corner and waits until the server
// has it. False on an X failure (the caller presents with GL).
bool WbxSoftPresent_show(WbxSoftPresent* p);

#endif
