// Pictures decoded with FreeImage, converted into porting pixel formats.
#include "wbx_picture.h"

#include "wbx_freeimage.h"
#include "wbx_gl_check.h"
#include "wbx_surface.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// The image library's table. Every caller below works on a picture that WbxPicture_create made,
// which it only does once the library is loaded.
const WbxFreeImage& fi() { return *WbxFreeImage_get(); }

// The picture keeps either kind of bitmap in one untyped pointer. Its multiPage flag tells which
// of these two casts is valid, so test the flag before calling either.
FIBITMAP* single(const WbxPicture* p) { return static_cast<FIBITMAP*>(p->bitmap); }
FIMULTIBITMAP* multi(const WbxPicture* p) { return static_cast<FIMULTIBITMAP*>(p->bitmap); }

// ---- Converters ---------------------------------------------------------------------------

enum class Layout { BGRA, BGRT, RGBA, ARGB4444 };

// On false the layout is left unwritten, so the result has to be checked before it is used.
// WbxPicture_glFormat accepts two more formats than this does: data can be allocated for those,
// but convertPage refuses them.
bool layoutOf(int32_t format, Layout* out) {
    switch (format) {
    case WBX_FORMAT_ARGB8888: *out = Layout::BGRA; return true;
    case WBX_FORMAT_XRGB8888: *out = Layout::BGRT; return true;
    case WBX_FORMAT_ABGR8888: *out = Layout::RGBA; return true;
    case WBX_FORMAT_ARGB4444: *out = Layout::ARGB4444; return true;
    default: return false; // 21, 31 and others have no converter
    }
}

int bytesOf(Layout l) { return l == Layout::ARGB4444 ? 2 : 4; }

// A source without alpha counts as opaque. In BGRT the fourth byte holds transparency, the inverse
// of alpha: an alpha of 200 is stored as 55, and an opaque pixel as 0.
inline void writePixel(uint8_t* out, Layout l, uint8_t b, uint8_t g, uint8_t r, bool hasAlpha, uint8_t a) {
    switch (l) {
    case Layout::BGRA:
        out[0] = b, out[1] = g, out[2] = r, out[3] = hasAlpha ? a : 255;
        break;
    case Layout::BGRT:
        out[0] = b, out[1] = g, out[2] = r, out[3] = hasAlpha ? static_cast<uint8_t>(255 - a) : 0;
        break;
    case Layout::RGBA:
        out[0] = r, out[1] = g, out[2] = b, out[3] = hasAlpha ? a : 255;
        break;
    case Layout::ARGB4444:
        // Each channel keeps its upper four bits. With b=0x12, g=0x34, r=0x56 and a=0x78 the two
        // bytes become 0x13 and 0x57.
        out[0] = static_cast<uint8_t>((b & 0xF0) | (g >> 4));
        out[1] = static_cast<uint8_t>((r & 0xF0) | (hasAlpha ? (a >> 4) : 0x0F));
        break;
    }
}

// A bitmap the converters read directly: palette-indexed, or 24/32-bit BGR(A).
bool readable(FIBITMAP* bm) {
    // The type is tested before the depth because a bitmap of 32-bit floats also reports 32 bits
    // per pixel and would otherwise be read as four colour bytes.
    if (fi().GetImageType(bm) != FIT_BITMAP) return false;
    const unsigned bpp = fi().GetBPP(bm);
    if (bpp == 24 || bpp == 32) return true;
    return bpp <= 8 && fi().GetPalette(bm) != nullptr;
}

// Writes the bitmap's rows into `data` in layout `l`. FreeImage keeps the bottom row first;
// with `flip` the output starts at its last row so that the image's top row comes first.
bool convertBitmap(FIBITMAP* source, Layout l, bool flip, const WbxPictureData* data) {
    if (!source || !data || !data->m_data) return false;
    // Other depths (16-bit, 48-bit, 64-bit, greyscale of 16 bits ...) are brought to 32 bits
    // first, so that no row is read past its end.
    FIBITMAP* converted = nullptr;
    // `bm` is the bitmap that is read, `converted` the one owned here. The source stays with the
    // caller, so the end of the function unloads just the converted copy.
    FIBITMAP* bm = source;
    if (!readable(source)) {
        converted = fi().ConvertTo32Bits(source);
        if (!converted) return false;
        bm = converted;
    }
    const unsigned bpp = fi().GetBPP(bm);
    const bool palette = bpp <= 8;
    const bool hasAlpha = bpp == 32;
    const RGBQUAD* entries = palette ? fi().GetPalette(bm) : nullptr;
    const unsigned colours = palette ? fi().GetColorsUsed(bm) : 0;
    const unsigned pitch = fi().GetPitch(bm);
    const uint8_t* bits = fi().GetBits(bm);
    // Used for 24 and 32-bit pixels. For a 1 or 4-bit palette image it is 0, which does no harm
    // because those pixels are fetched by index.
    const int bytesIn = static_cast<int>(bpp / 8);
    const int bytesOut = bytesOf(l);
    // Limiting both counts to the smaller of image and target keeps reads inside the bitmap and
    // writes inside the buffer. Target pixels beyond the image are left as they were.
    const int rows = std::min<int>(static_cast<int>(fi().GetHeight(bm)), data->m_height);
    const int cols = std::min<int>(static_cast<int>(fi().GetWidth(bm)), data->m_width);

    // With 3 rows and a stride of 16, flipping starts at byte 32 and goes on to 16 and 0. The
    // widening to intptr_t comes before the multiplication, so a large offset does not overflow 32
    // bits.
    uint8_t* outRow = data->m_data + (flip ? static_cast<intptr_t>(data->m_height - 1) * data->stride : 0);
    const intptr_t step = flip ? -static_cast<intptr_t>(data->stride) : data->stride;
    for (int i = 0; i < rows; ++i, outRow += step) {
        // Input rows are stepped by pitch, not by width, because FreeImage pads them to four
        // bytes: a 24-bit row of 5 pixels has 15 bytes of colour but a pitch of 16.
        const uint8_t* in = bits + static_cast<size_t>(i) * pitch;
        uint8_t* out = outRow;
        for (int j = 0; j < cols; ++j, out += bytesOut) {
            if (palette) {
                BYTE index = 0;
                // The library unpacks the index, as several pixels share a byte below 8 bits.
                fi().GetPixelIndex(bm, static_cast<unsigned>(j), static_cast<unsigned>(i), &index);
                // An index past the used colours becomes black instead of reading beyond the
                // palette. Palette pixels are written as opaque; a transparency table in the image
                // is not consulted.
                RGBQUAD c = index < colours ? entries[index] : RGBQUAD{0, 0, 0, 0};
                writePixel(out, l, c.rgbBlue, c.rgbGreen, c.rgbRed, false, 0);
            } else {
                const uint8_t* px = in + static_cast<size_t>(j) * bytesIn;
                // The fourth byte is read for 32-bit pixels alone. In a 24-bit row it would belong
                // to the next pixel, or lie past the row's end.
                writePixel(out, l, px[0], px[1], px[2], hasAlpha, hasAlpha ? px[3] : 0);
            }
        }
    }
    if (converted) fi().Unload(converted);
    return true;
}

// The page's bitmap, locked when the picture is multi-page; null when there is none or its
// size differs from page 0.
FIBITMAP* lockPage(WbxPicture* p, int32_t page) {
    // This also covers the single bitmap, whose pageCount is 1.
    if (page < 0 || page >= p->pageCount) return nullptr;
    if (!p->multiPage) return page == 0 ? single(p) : nullptr;
    FIBITMAP* bm = fi().LockPage(multi(p), page);
    if (!bm) return nullptr;
    // Callers size their targets from the picture's width and height, which were taken from page
    // 0. A page of another size is refused, and has to be unlocked first or it would stay locked
    // in the multi-page bitmap.
    if (static_cast<int32_t>(fi().GetWidth(bm)) != p->width ||
        static_cast<int32_t>(fi().GetHeight(bm)) != p->height) {
        fi().UnlockPage(multi(p), bm, FALSE);
        return nullptr;
    }
    return bm;
}

// Counterpart of lockPage, to be called once for each bitmap it returned. FALSE tells the library
// that the page was not modified. A single bitmap needs no release here, since the picture owns it
// until it is destroyed.
void unlockPage(WbxPicture* p, FIBITMAP* bm) {
    if (p->multiPage && bm) fi().UnlockPage(multi(p), bm, FALSE);
}

bool convertPage(WbxPicture* p, int32_t page, const WbxPictureData* data, bool flip) {
    Layout l;
    // Checked before the page is locked, so that refusing a format leaves nothing to unlock. After
    // the lock, both outcomes of the conversion pass through unlockPage.
    if (!layoutOf(data->format, &l)) return false;
    FIBITMAP* bm = lockPage(p, page);
    if (!bm) return false;
    bool ok = convertBitmap(bm, l, flip, data);
    unlockPage(p, bm);
    return ok;
}

void loadTexture(WbxPicture* p, const WbxPictureData* d) {
    WBX_GL_CHECK(glBindTexture(GL_TEXTURE_2D, p->m_texture));
    // OpenGL ES 2 samples textures whose sides are not powers of two only with clamped edges and a
    // filter without mipmaps. The default minifying filter expects mipmaps, which are not supplied
    // here, so these parameters are needed for the picture to show.
    WBX_GL_CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
    WBX_GL_CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
    WBX_GL_CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST));
    WBX_GL_CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST));
    // The stride is not passed to GL, which works out row starts from the width and the unpack
    // alignment. Its default of 4 matches the rounding in WbxPicture_allocData; data with wider
    // rows would come out skewed.
    WBX_GL_CHECK(glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(d->m_glformat), d->m_width, d->m_height, 0,
                              d->m_glformat, d->m_gltype, d->m_data));
    // Leaves no texture bound: a caller that had its own texture on this target must bind it
    // again.
    WBX_GL_CHECK(glBindTexture(GL_TEXTURE_2D, 0));
}

// The length is explicit because some signatures contain zero bytes, where a string comparison
// would stop. The caller must have checked that `n` bytes are there.
bool startsWith(const uint8_t* d, const char* text, size_t n) { return std::memcmp(d, text, n) == 0; }

} // namespace

extern "C" {

bool WbxPicture_probe(const void* data, size_t length) {
    // Twelve bytes cover the signature tests at the start of the data; the tests at offset 6 and
    // beyond ask for 13.
    if (!data || length < 12) return false;
    const auto* d = static_cast<const uint8_t*>(data);
    if (startsWith(d, "\x89PNG", 4) || startsWith(d, "GIF8", 4) || startsWith(d, "\xFF\xD8\xFF", 3) ||
        startsWith(d, "BM", 2))
        return true;
    // The multi-page kinds that pictures load: TIFF (either byte order) and ICO.
    if (startsWith(d, "II*\0", 4) || startsWith(d, "MM\0*", 4) || startsWith(d, "\0\0\1\0", 4)) return true;
    if (length >= 13) {
        // In a JPEG file the identifier of the first segment starts at offset 6, after the
        // two-byte start marker, the segment marker and the segment length.
        if (startsWith(d + 6, "JFIF\0", 5) || startsWith(d + 6, "Adobe", 5) || startsWith(d + 6, "mjpg\0", 5))
            return true;
        // An Exif marker, in either case.
        if (std::toupper(d[7]) == 'X' && std::toupper(d[8]) == 'I' && std::toupper(d[9]) == 'F' && d[10] == 0)
            return true;
    }
    return false;
}

WbxPicture* WbxPicture_create(const void* data, size_t length, bool makeTexture) {
    // The probe turns away unknown data before the library is loaded or memory is allocated. The
    // picture returned in the end belongs to the caller, who releases it with WbxPicture_destroy.
    if (!data || length == 0 || !WbxPicture_probe(data, length)) return nullptr;
    if (length > UINT32_MAX) return nullptr; // the library's memory streams take 32-bit sizes
    if (!WbxFreeImage_get()) return nullptr; // the library is missing (logged once)

    // Zeroed memory lets WbxPicture_destroy take a half-built picture: it skips a null bitmap or
    // stream and a texture name of 0. The failure paths below rely on this.
    auto* p = static_cast<WbxPicture*>(std::calloc(1, sizeof(WbxPicture)));
    if (!p) return nullptr;
    // A multi-page bitmap reads its pages from the stream for as long as it is open, so the
    // picture keeps a copy of the bytes rather than the caller's data.
    p->data = static_cast<uint8_t*>(std::malloc(length));
    if (!p->data) {
        std::free(p);
        return nullptr;
    }
    std::memcpy(p->data, data, length);
    // The stream reads from this buffer without copying it, so the buffer must be freed after the
    // stream is closed.
    FIMEMORY* stream = fi().OpenMemory(p->data, static_cast<DWORD>(length));
    if (!stream) {
        WbxPicture_destroy(p);
        return nullptr;
    }
    p->memory = stream;
    const FREE_IMAGE_FORMAT fif = fi().GetFileTypeFromMemory(stream, 0);
    if (fif == FIF_UNKNOWN) {
        WbxPicture_destroy(p);
        return nullptr;
    }
    // These kinds go through the multi-page interface even when the file holds a single page.
    if (fif == FIF_ICO || fif == FIF_TIFF || fif == FIF_GIF) {
        FIMULTIBITMAP* mb = fi().LoadMultiBitmapFromMemory(fif, stream, 0);
        if (!mb) {
            WbxPicture_destroy(p);
            return nullptr;
        }
        // The pointer and the multiPage flag are set together, before the next step that can fail,
        // because WbxPicture_destroy chooses the closing call by the flag.
        p->bitmap = mb;
        p->multiPage = 1;
        p->pageCount = fi().GetPageCount(mb);
        // Page 0 sets the size for the whole picture. A file without pages, or whose first page
        // cannot be decoded, gives no picture.
        FIBITMAP* first = p->pageCount > 0 ? fi().LockPage(mb, 0) : nullptr;
        if (!first) {
            WbxPicture_destroy(p);
            return nullptr;
        }
        p->width = static_cast<int32_t>(fi().GetWidth(first));
        p->height = static_cast<int32_t>(fi().GetHeight(first));
        fi().UnlockPage(mb, first, FALSE);
    } else {
        FIBITMAP* bm = fi().LoadFromMemory(fif, stream, 0);
        if (!bm) {
            WbxPicture_destroy(p);
            return nullptr;
        }
        p->bitmap = bm;
        p->pageCount = 1;
        p->width = static_cast<int32_t>(fi().GetWidth(bm));
        p->height = static_cast<int32_t>(fi().GetHeight(bm));
        // A single bitmap holds its pixels: the stream and the copy are no longer needed.
        fi().CloseMemory(stream);
        // Both pointers are cleared so that WbxPicture_destroy does not release them a second
        // time.
        p->memory = nullptr;
        std::free(p->data);
        p->data = nullptr;
    }
    if (makeTexture) {
        // Without flipping, the image's bottom row comes first in memory, which is where GL places
        // the origin of a texture. Pictures without a texture are converted with the top row
        // first.
        p->flipRows = 0;
        WbxPicture_createTexture(p);
    } else {
        p->flipRows = 1;
    }
    return p;
}

void WbxPicture_destroy(WbxPicture* picture) {
    if (!picture) return;
    // Needs the GL context that owns the texture to be current, if the picture has one.
    WbxPicture_deleteTexture(picture);
    if (picture->bitmap) {
        if (picture->multiPage)
            fi().CloseMultiBitmap(multi(picture), 0);
        else
            fi().Unload(single(picture));
    }
    // The order matters: a multi-page bitmap uses the stream, and the stream uses the bytes, so
    // they are released in that sequence.
    if (picture->memory) fi().CloseMemory(static_cast<FIMEMORY*>(picture->memory));
    std::free(picture->data);
    std::free(picture);
}

// Makes the name alone; pixels arrive with the first WbxPicture_getTexture or WbxPicture_convert.
// Expects a picture that has no texture yet, since the stored name is overwritten.
bool WbxPicture_createTexture(WbxPicture* picture) {
    if (!picture) return false;
    GLuint name = 0;
    WBX_GL_CHECK(glGenTextures(1, &name));
    picture->m_texture = name;
    return true;
}

void WbxPicture_deleteTexture(WbxPicture* picture) {
    if (!picture || picture->m_texture == 0) return;
    GLuint name = picture->m_texture;
    WBX_GL_CHECK(glDeleteTextures(1, &name));
    picture->m_texture = 0;
    // A texture made later is loaded again.
    picture->texFormat = 0;
}

uint32_t WbxPicture_getTexture(WbxPicture* picture, int32_t format) {
    if (!picture || !picture->bitmap || picture->m_texture == 0) return 0;
    // The texture is filled on demand and again when another format is asked for. Just the format
    // is compared: if WbxPicture_convert last loaded page 3 in this format, page 3 is what the
    // texture still shows.
    if (format != picture->texFormat) {
        WbxPictureData data;
        if (!WbxPicture_allocData(format, picture->width, picture->height, &data)) return 0;
        // Recorded before converting, so a conversion that fails is not repeated on each call with
        // the same format.
        picture->texFormat = format;
        WbxPicture_convert(picture, 0, &data);
        // The buffer can go at once, because GL copied the pixels during the upload.
        WbxPicture_freeData(&data, true);
    }
    // Returned also when the conversion failed; the texture then keeps its earlier content.
    return picture->m_texture;
}

bool WbxPicture_getInfo(WbxPicture* picture, WbxPictureInfo* info) {
    if (!picture || !info || !picture->bitmap) return false;
    *info = WbxPictureInfo{picture->pageCount, picture->width, picture->height, 4, {0, 0, 0}};
    return true;
}

// Fills in the two GL fields and leaves the others alone; an unknown format changes nothing.
bool WbxPicture_glFormat(int32_t format, WbxPictureData* data) {
    if (!data) return false;
    switch (format) {
    case WBX_FORMAT_ARGB8888:
    case WBX_FORMAT_XRGB8888:
        data->m_glformat = GL_BGRA_EXT;
        data->m_gltype = GL_UNSIGNED_BYTE;
        return true;
    case WBX_FORMAT_ABGR8888:
        data->m_glformat = GL_RGBA;
        data->m_gltype = GL_UNSIGNED_BYTE;
        return true;
    case WBX_FORMAT_ARGB4444:
        data->m_glformat = GL_BGRA_EXT;
        data->m_gltype = GL_UNSIGNED_SHORT_4_4_4_4;
        return true;
    case WBX_FORMAT_ARGB1555:
        data->m_glformat = GL_RGBA;
        data->m_gltype = GL_UNSIGNED_SHORT_5_5_5_1;
        return true;
    case WBX_FORMAT_RGB565:
        data->m_glformat = GL_RGBA;
        data->m_gltype = GL_UNSIGNED_SHORT_5_6_5;
        return true;
    default: return false;
    }
}

bool WbxPicture_allocData(int32_t format, int32_t width, int32_t height, WbxPictureData* data) {
    if (!data) return false;
    // Cleared before the checks, so after a failure the buffer pointer is null and
    // WbxPicture_freeData may still be called.
    std::memset(data, 0, sizeof(*data));
    if (!WbxPicture_glFormat(format, data)) return false;
    if (width <= 0 || height <= 0) return false;
    const int64_t pixelBytes = (format == WBX_FORMAT_ARGB8888 || format == WBX_FORMAT_XRGB8888 ||
                                format == WBX_FORMAT_ABGR8888)
                                   ? 4
                                   : 2;
    // Rows are rounded up to a multiple of four bytes: 5 pixels of 2 bytes take 10, and (10 + 3)
    // with the low two bits cleared gives 12.
    const int64_t rowBytes = (int64_t{width} * pixelBytes + 3) & ~int64_t{3};
    // The row is limited before it is multiplied by the height, which keeps the product within 64
    // bits. An image of 40000 by 20000 at 4 bytes needs 3,200,000,000 bytes and is refused, as the
    // total must fit in an int32_t.
    if (rowBytes == 0 || rowBytes > INT32_MAX || rowBytes * height > INT32_MAX) return false;
    auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(rowBytes * height)));
    if (!buffer) return false;
    data->format = format;
    data->m_data = buffer;
    data->m_width = width;
    data->m_height = height;
    data->stride = static_cast<int32_t>(rowBytes);
    return true;
}

bool WbxPicture_freeData(WbxPictureData* data, bool freeBuffer) {
    if (!data) return false;
    // Pass false when the pixels belong to someone else; the description is then cleared and the
    // buffer stays.
    if (freeBuffer) std::free(data->m_data);
    std::memset(data, 0, sizeof(*data));
    return true;
}

// The caller supplies data with format, size, stride and buffer already set, as
// WbxPicture_allocData leaves it. If the picture has a texture, the converted page is also
// uploaded to it, replacing what it showed.
bool WbxPicture_convert(WbxPicture* picture, int32_t page, WbxPictureData* data) {
    if (!picture || !data || !picture->bitmap) return false;
    // The data's own format decides the converter, so the pixels always fit its rows.
    if (!convertPage(picture, page, data, picture->flipRows)) return false;
    if (picture->m_texture != 0) {
        loadTexture(picture, data);
        picture->texFormat = data->format;
    }
    return true;
}

bool WbxPicture_decode(WbxPicture* picture, int32_t page, int32_t mode, WbxPictureTarget* target) {
    if (!picture || !target || !target->pointer || !picture->bitmap) return false;
    if (page < 0 || page >= picture->pageCount) return false;
    WbxPictureData data{};
    data.format = WBX_FORMAT_ARGB8888;
    WbxPicture_glFormat(data.format, &data);
    data.m_width = picture->width;
    data.m_height = picture->height;
    // Surfaces and buffers take the image's top row first, whether or not the picture has a
    // texture; the texture is left as it is.
    if (mode == WBX_DECODE_SURFACE) {
        // A surface target must state a length of 0; the surface itself supplies size and stride.
        if (target->bytesPerPixel != 4 || target->length != 0) return false;
        auto* surface = static_cast<WbxSurface*>(target->pointer);
        int32_t w = 0, h = 0, format = 0;
        if (!WbxSurface_getInfo(surface, &w, &h, &format, nullptr, nullptr)) return false;
        // There is no scaling or format change on this path, so the surface has to match the
        // picture exactly.
        if (format != WBX_FORMAT_ARGB8888 || w != picture->width || h != picture->height) return false;
        uint8_t* pixels = nullptr;
        int32_t stride = 0;
        // A write lock, so that the unlock marks the surface changed for the next upload.
        if (!WbxSurface_lock(surface, &pixels, &stride, true)) return false;
        data.m_data = pixels;
        data.stride = stride;
        bool ok = convertPage(picture, page, &data, true);
        // Reached whether or not the conversion worked, so a failed page does not leave the
        // surface locked.
        WbxSurface_unlock(surface);
        return ok;
    }
    if (mode == WBX_DECODE_BUFFER) {
        // Computed in 64 bits, as width times height times 4 can exceed 32 bits. A longer buffer
        // is accepted; rows are packed without padding from its start.
        const uint64_t need = uint64_t(picture->width) * uint64_t(picture->height) * 4;
        if (target->length < need || target->bytesPerPixel != 4) return false;
        data.m_data = static_cast<uint8_t*>(target->pointer);
        data.stride = picture->width * 4;
        if (!convertPage(picture, page, &data, true)) return false;
        // The output fields are written after a successful conversion, so on failure they keep the
        // caller's values.
        target->outWidth = picture->width;
        target->outHeight = picture->height;
        target->outStride = picture->width * 4;
        target->outBytesPerPixel = 4;
        return true;
    }
    // Any other mode is refused without touching the target.
    return false;
}

} // extern "C"
