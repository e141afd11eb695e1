// Decoded pictures to the host's video screen: any decoded format is brought to 8-bit
// 4:2:0 with libswscale (never scaled: the host's screen takes the frame's size and the GPU
// scales), then copied into the host's planes in what the video shader expects: full-range
// luma and chroma in BT.601 (R = Y + 1.402 V, B = Y + 1.772 U), which holds every R'G'B' colour. BT.709
// pictures are converted to BT.601 in the same pass. Used by one decoding thread.
#pragma once

#include "host.h"

#include <array>
#include <cstdint>

extern "C" {
struct AVFrame;
struct SwsContext;
}

namespace avp {

// The linear map from one picture's Y'CbCr to the planes the host takes.
struct PlaneMap {
    // Yout = yy (Y - yOffset) + yu (Cb - 128) + yv (Cr - 128), and
    // Uout = 128 + uu (Cb - 128) + uv (Cr - 128), Vout = 128 + vu (Cb - 128) + vv (Cr - 128).
    double yOffset, yy, yu, yv, uu, uv, vu, vv;
    static PlaneMap make(bool fullRange, bool bt709);
    // Whether a picture of this AVColorSpace and size is BT.709; guessed is set when the
    // stream's description did not say (the matrix then follows the size).
    static bool isBt709(int colorspace, int width, int height, bool* guessed);
};

class PictureOut {
public:
    PictureOut();
    ~PictureOut();
    PictureOut(const PictureOut&) = delete;
    PictureOut& operator=(const PictureOut&) = delete;

    // Converts and presents one decoded frame; false when it was dropped (no host, no
    // video screen, or a format that cannot be converted).
    bool show(const AVFrame* frame);
    void blank();

private:
    const AVFrame* toI420(const AVFrame* frame);
    void prepare(bool fullRange, bool bt709);

    SwsContext* sws_ = nullptr;
    AVFrame* converted_ = nullptr;
    int mapKey_ = -1;
    bool guessLogged_ = false; // the guessed matrix is logged once per decoder
    PlaneMap map_{};
    bool separable_ = true; // luma does not depend on chroma: table look-ups suffice
    std::array<uint8_t, 256> lutY_{}, lutU_{}, lutV_{};
    int32_t coef_[7] = {}; // 16.16 fixed point of map_, for the BT.709 path
};

} // namespace avp
