// Picture conversion and presentation (see picture_out.h).
#include "picture_out.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace avp {

namespace {

// The video shader's BT.601 matrix on full-range planes: R = Y + kShaderV V', B = Y + kShaderU U'.
// With these coefficients every R'G'B' colour has planes inside 0..255, so saturated colours
// come through whole; only values outside the picture's own range are clipped, at the end.
constexpr double kShaderV = 1.402;
constexpr double kShaderU = 1.772;

// Rounds to nearest and clamps before narrowing: 256 would otherwise wrap to 0 in a uint8_t. Used
// for the tables in prepare(), where speed matters little.
uint8_t clip8(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// Integer counterpart of clip8 for the per-pixel loops, whose values are already rounded.
inline uint8_t clipInt(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

} // namespace

PlaneMap PlaneMap::make(bool fullRange, bool bt709)
{
    // Normalise: luma to 0..1, chroma to -0.5..0.5.
    const double ys = fullRange ? 1.0 / 255 : 1.0 / 219;
    // Limited-range luma spans 16..235 (219 steps) but chroma spans 16..240 (224 steps), hence the
    // two scales.
    const double cs = fullRange ? 1.0 / 255 : 1.0 / 224;
    // (y, pb, pr) of the picture to (y, pb, pr) of BT.601.
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (bt709) {
        // BT.709 to R'G'B', then R'G'B' to BT.601.
        const double toRgb[3][3] = {{1, 0, 1.5748}, {1, -0.187324, -0.468124}, {1, 1.8556, 0}};
        const double kr = 0.299, kb = 0.114, kg = 1 - kr - kb;
        const double toYuv[3][3] = {{kr, kg, kb},
                                    {-kr / 1.772, -kg / 1.772, (1 - kb) / 1.772},
                                    {(1 - kr) / 1.402, -kg / 1.402, -kb / 1.402}};
        // m = toYuv * toRgb. Each row of toRgb starts with 1, so the first column of m comes out
        // as 1, 0, 0: greys stay grey and luma never leaks into chroma. That is why PlaneMap has
        // no luma term for U or V.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                m[r][c] = 0;
                for (int k = 0; k < 3; ++k)
                    m[r][c] += toYuv[r][k] * toRgb[k][c];
            }
    }
    // BT.601 (y, pb, pr) to the planes: B = y + 1.772 pb must equal Y + kShaderU (U - 0.5).
    const double outY = 255, outU = 255 * 1.772 / kShaderU, outV = 255 * 1.402 / kShaderV;
    PlaneMap p{};
    p.yOffset = fullRange ? 0 : 16;
    // Limited range gives yy = 255 / 219, about 1.164, so Y 16 maps to 0 and Y 235 to 255. For
    // BT.709 input yu and yv are about 0.116 and 0.223; for BT.601 they are 0.
    p.yy = outY * m[0][0] * ys;
    p.yu = outY * m[0][1] * cs;
    p.yv = outY * m[0][2] * cs;
    p.uu = outU * m[1][1] * cs;
    p.uv = outU * m[1][2] * cs;
    p.vu = outV * m[2][1] * cs;
    p.vv = outV * m[2][2] * cs;
    return p;
}

bool PlaneMap::isBt709(int colorspace, int width, int height, bool* guessed)
{
    switch (colorspace) {
    case AVCOL_SPC_BT709:
        *guessed = false;
        return true;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_SMPTE240M:
        *guessed = false;
        return false;
    default:
        // Missing, reserved or a matrix this conversion does not know: by the picture's size,
        // as receivers do (HD pictures are BT.709, SD ones BT.601).
        *guessed = true;
        // Exceeding either limit is enough, and both comparisons are strict: 1280x720 gives true,
        // while 720x576 and even 1024x576 give false.
        return width > 1024 || height > 576;
    }
}

PictureOut::PictureOut() = default;

// Both calls accept null, so an object that never converted a picture is destroyed the same way.
PictureOut::~PictureOut()
{
    sws_freeContext(sws_);
    av_frame_free(&converted_);
}

void PictureOut::prepare(bool fullRange, bool bt709)
{
    // Packs the two flags into 0..3, for example 2 for limited-range BT.709. The initial mapKey_
    // of -1 matches none of them, so the first picture always builds the tables.
    const int key = int(fullRange) | int(bt709) << 1;
    if (key == mapKey_)
        return;
    mapKey_ = key;
    map_ = PlaneMap::make(fullRange, bt709);
    // Without BT.709 the matrix in make() stays the identity, so yu, yv, uv and vu are 0 and each
    // output byte depends on one input byte.
    separable_ = !bt709;
    for (int i = 0; i < 256; ++i) {
        lutY_[i] = clip8(map_.yy * (i - map_.yOffset));
        // The clamp matters at the ends: limited-range Cb 240 gives 128 + 112 * 255 / 224 = 255.5,
        // which is held at 255.
        lutU_[i] = clip8(128 + map_.uu * (i - 128));
        lutV_[i] = clip8(128 + map_.vv * (i - 128));
    }
    const double f = 65536;
    const double c[7] = {map_.yy, map_.yu, map_.yv, map_.uu, map_.uv, map_.vu, map_.vv};
    for (int i = 0; i < 7; ++i)
        coef_[i] = int32_t(std::lround(c[i] * f));
}

// Returns either the caller's own frame or converted_, which this object owns and the next
// conversion overwrites. The result must not be freed or kept; null means the conversion failed.
const AVFrame* PictureOut::toI420(const AVFrame* frame)
{
    if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P)
        return frame;
    if (!converted_ && !(converted_ = av_frame_alloc()))
        return nullptr;
    // The buffer is reused while the size stays the same and replaced when it changes.
    if (converted_->width != frame->width || converted_->height != frame->height) {
        av_frame_unref(converted_);
        converted_->format = AV_PIX_FMT_YUV420P;
        converted_->width = frame->width;
        converted_->height = frame->height;
        if (av_frame_get_buffer(converted_, 0) < 0)
            return nullptr;
    }
    // Returns the old context if the parameters still match, otherwise frees it and makes a new
    // one, so the result has to replace sws_.
    sws_ = sws_getCachedContext(sws_, frame->width, frame->height, AVPixelFormat(frame->format),
                                frame->width, frame->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                nullptr, nullptr, nullptr);
    if (!sws_)
        return nullptr;
    // Keep the picture's range and matrix: the plane map below handles both.
    const int full = frame->color_range == AVCOL_RANGE_JPEG;
    // The same table and range on both sides make swscale change only the sample layout and depth,
    // not the colours.
    const int* table = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(sws_, table, full, table, full, 0, 1 << 16, 1 << 16);
    if (sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, converted_->data,
                  converted_->linesize) != frame->height)
        return nullptr;
    // show() chooses the range and matrix from these two fields, so they must travel with the
    // converted picture.
    converted_->color_range = frame->color_range;
    converted_->colorspace = frame->colorspace;
    return converted_;
}

bool PictureOut::show(const AVFrame* frame)
{
    // One host pointer serves the whole call, so the unlock goes to the host that granted the
    // lock.
    const HostPtr host = Host_get();
    if (!host || !host->video_lock || !frame || frame->width <= 0 || frame->height <= 0)
        return false;
    const AVFrame* src = toI420(frame);
    if (!src)
        return false;
    const bool full = src->format == AV_PIX_FMT_YUVJ420P || src->color_range == AVCOL_RANGE_JPEG;
    bool guessed = false;
    const bool bt709 = PlaneMap::isBt709(src->colorspace, src->width, src->height, &guessed);
    if (guessed && !guessLogged_) {
        guessLogged_ = true;
        Host_log("video: no usable colour description (%d), %s taken for %dx%d", int(src->colorspace),
                 bt709 ? "BT.709" : "BT.601", src->width, src->height);
    }
    prepare(full, bt709);

    const int w = src->width, h = src->height;
    // Rounded up so an odd edge keeps its chroma: a width of 721 needs 361 chroma samples.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    AvPlanes planes{};
    if (host->video_lock(host->ctx, w, h, &planes) != 0)
        return false;
    // The lock succeeded here, so it has to be released even though nothing is written; 0 is
    // passed instead of the 1 used after a full copy.
    if (!planes.y || !planes.u || !planes.v) {
        if (host->video_unlock)
            host->video_unlock(host->ctx, 0);
        return false;
    }
    if (separable_) {
        for (int row = 0; row < h; ++row) {
            // The offset is computed in pointer width, and a negative linesize (rows stored bottom
            // up) also works.
            const uint8_t* in = src->data[0] + ptrdiff_t(row) * src->linesize[0];
            uint8_t* out = planes.y + ptrdiff_t(row) * planes.pitchY;
            for (int x = 0; x < w; ++x)
                out[x] = lutY_[in[x]];
        }
        for (int row = 0; row < ch; ++row) {
            const uint8_t* inU = src->data[1] + ptrdiff_t(row) * src->linesize[1];
            const uint8_t* inV = src->data[2] + ptrdiff_t(row) * src->linesize[2];
            uint8_t* outU = planes.u + ptrdiff_t(row) * planes.pitchU;
            uint8_t* outV = planes.v + ptrdiff_t(row) * planes.pitchV;
            for (int x = 0; x < cw; ++x) {
                outU[x] = lutU_[inU[x]];
                outV[x] = lutV_[inV[x]];
            }
        }
    } else {
        const int yOffset = int(map_.yOffset);
        for (int row = 0; row < h; ++row) {
            const uint8_t* in = src->data[0] + ptrdiff_t(row) * src->linesize[0];
            const uint8_t* inU = src->data[1] + ptrdiff_t(row / 2) * src->linesize[1];
            const uint8_t* inV = src->data[2] + ptrdiff_t(row / 2) * src->linesize[2];
            uint8_t* out = planes.y + ptrdiff_t(row) * planes.pitchY;
            for (int x = 0; x < w; ++x) {
                // Each chroma sample serves a 2x2 block of luma: columns 0 and 1 both read sample
                // 0, without interpolation.
                const int cb = inU[x / 2] - 128, cr = inV[x / 2] - 128;
                // Adding 32768, half of 65536, makes the shift round to nearest. Limited-range
                // white, Y 235 with neutral chroma: 76309 * 219 + 32768 = 16744439, and >> 16
                // gives 255. The sums stay far below the int limit.
                out[x] = clipInt((coef_[0] * (in[x] - yOffset) + coef_[1] * cb + coef_[2] * cr + 32768) >> 16);
            }
        }
        // Chroma needs its own pass at its own resolution; both outputs mix Cb and Cr, so both
        // inputs are read before either is written.
        for (int row = 0; row < ch; ++row) {
            const uint8_t* inU = src->data[1] + ptrdiff_t(row) * src->linesize[1];
            const uint8_t* inV = src->data[2] + ptrdiff_t(row) * src->linesize[2];
            uint8_t* outU = planes.u + ptrdiff_t(row) * planes.pitchU;
            uint8_t* outV = planes.v + ptrdiff_t(row) * planes.pitchV;
            for (int x = 0; x < cw; ++x) {
                const int cb = inU[x] - 128, cr = inV[x] - 128;
                outU[x] = clipInt(128 + ((coef_[3] * cb + coef_[4] * cr + 32768) >> 16));
                outV[x] = clipInt(128 + ((coef_[5] * cb + coef_[6] * cr + 32768) >> 16));
            }
        }
    }
    if (host->video_unlock)
        host->video_unlock(host->ctx, 1);
    return true;
}

void PictureOut::blank()
{
    const HostPtr host = Host_get();
    if (host && host->video_blank)
        host->video_blank(host->ctx);
}

} // namespace avp
