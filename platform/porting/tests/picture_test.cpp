// Picture decoding against images that ImageMagick makes at test time, converted into buffers,
// surfaces and the texture formats; textures checked in a real (surfaceless) GLES context.
#include "ts_fixture.h"
#include "wbx_freeimage.h"
#include "wbx_gl_check.h"
#include "wbx_logfile.h"
#include "wbx_picture.h"
#include "wbx_surface.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs ImageMagick's convert with the given arguments, without a shell.
bool convertImage(std::vector<std::string> args) {
    // The fixed path is used when it is executable; otherwise the bare name is left for runProgram
    // to find. The program has to be the first argument, hence the insert at the front.
    args.insert(args.begin(), access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert");
    return runProgram(args);
}

// Makes an image with ImageMagick and returns its bytes.
std::vector<uint8_t> image(const TempDir& dir, const std::string& name, std::vector<std::string> args,
                           const std::string& coder = "") {
    // ImageMagick takes the output last, after the operations. A coder such as "BMP3:" in front of
    // the path fixes the exact format, where the file extension alone would leave the variant
    // open. A failed conversion is recorded but does not stop the test, so callers also check that
    // the picture loaded.
    const fs::path out = dir / name;
    args.push_back(coder + out.string());
    EXPECT_TRUE(convertImage(args)) << "ImageMagick could not make " << name;
    return readFile(out);
}

// The fixtures.
std::vector<uint8_t> gif3(const TempDir& d) { // 8x6 red, 8x6 lime, then a 4x3 blue frame
    // The odd third frame is deliberate: the picture takes its size from the first frame, and the
    // decode test expects a frame of another size to be refused.
    return image(d, "three.gif", {"-size", "8x6", "xc:red", "xc:lime", "-size", "4x3", "xc:blue"});
}
std::vector<uint8_t> paletteBmp(const TempDir& d) { // entry (b 10, g 20, r 30), top-left (200, 100, 50)
    return image(d, "palette.bmp", {"-size", "4x2", "xc:rgb(30,20,10)", "-fill", "rgb(200,100,50)", "-draw",
                                    "point 0,0", "-type", "Palette"}, "BMP3:");
}
// Five pixels of three bytes make 15, which BMP pads to 16 bytes a row. A converter that ignored
// the padding would read later rows shifted.
std::vector<uint8_t> rgbBmp(const TempDir& d) { // 24-bit, every pixel (r 10, g 20, b 30)
    return image(d, "rgb.bmp", {"-size", "5x3", "xc:rgb(10,20,30)", "-type", "TrueColor"}, "BMP3:");
}
// Alpha 0x40 is far from its complement 0xBF, so a format that stores 255 - alpha cannot be
// mistaken for one that stores alpha. The single green pixel tells which corner comes first.
std::vector<uint8_t> alphaPng(const TempDir& d) { // red with alpha 0x40, opaque green top-left
    return image(d, "alpha.png", {"-size", "3x2", "xc:#FF000040", "-fill", "#00FF00FF", "-draw", "point 0,0"}, "PNG32:");
}
std::vector<uint8_t> jpeg(const TempDir& d) { // red top half, blue bottom half
    return image(d, "photo.jpg", {"-size", "16x8", "xc:red", "-fill", "blue", "-draw", "rectangle 0,4 15,7",
                                  "-quality", "95"}, "JPG:");
}
std::vector<uint8_t> tiff16(const TempDir& d) { // 16 bits a channel: 48-bit RGB
    return image(d, "deep.tif", {"-size", "4x4", "xc:rgb(255,128,0)", "-depth", "16", "-strip"}, "TIFF:");
}
std::vector<uint8_t> png48(const TempDir& d) {
    return image(d, "deep.png", {"-size", "4x4", "xc:rgb(255,128,0)", "-depth", "16"}, "PNG48:");
}

struct PictureDeleter {
    void operator()(WbxPicture* p) const { WbxPicture_destroy(p); }
};
using PicturePtr = std::unique_ptr<WbxPicture, PictureDeleter>;

// With `texture` set the picture also creates a GL texture, so a context must be current here and
// must still be current when the pointer destroys the picture. The tests therefore declare their
// GlContext first.
PicturePtr load(const std::vector<uint8_t>& bytes, bool texture = false) {
    return PicturePtr(WbxPicture_create(bytes.data(), bytes.size(), texture));
}

// Converts page 0 into a new buffer of `format`.
struct Converted {
    WbxPictureData data{};
    bool ok = false;
    ~Converted() { WbxPicture_freeData(&data, true); }
    // Steps by the stride of the buffer, not by width times pixel size, because rows can be
    // padded. `bytes` is the size of one pixel: 4 by default, 2 for the 4444 format.
    const uint8_t* px(int x, int y, int bytes = 4) const { return data.m_data + size_t(y) * data.stride + size_t(x) * bytes; }
};

// The assertion returns only from this helper. After a failed allocation `ok` stays false, which
// is what the callers look at.
void convert(WbxPicture* p, int format, Converted& c, int page = 0) {
    ASSERT_TRUE(WbxPicture_allocData(format, p->width, p->height, &c.data));
    c.ok = WbxPicture_convert(p, page, &c.data);
}

std::vector<uint8_t> decodeToBuffer(WbxPicture* p, int page, bool* ok) {
    // The 0xCC filling lets a test see whether a refused decode wrote anything. Rows are packed,
    // so the buffer needs exactly width * height * 4 bytes; for the 8x6 GIF that is 192.
    std::vector<uint8_t> buffer(size_t(p->width) * p->height * 4, 0xCC);
    WbxPictureTarget t{buffer.data(), buffer.size(), 4, 0, 0, 0, 0};
    *ok = WbxPicture_decode(p, page, WBX_DECODE_BUFFER, &t);
    return buffer;
}

} // namespace

TEST(PictureProbe, Signatures) {
    // Builds `length` bytes that begin with `head` and go on with 0x11, which belongs to no
    // signature tested here. `head` must not be longer than `length`, since the copy does not
    // check.
    auto bytes = [](std::initializer_list<int> head, size_t length) {
        std::vector<uint8_t> v(length, 0x11);
        size_t i = 0;
        for (int b : head) v[i++] = uint8_t(b);
        return v;
    };
    // Two minimum lengths are tested: 12 bytes for signatures at the start and 13 for the markers
    // at offset 6. The rows come in pairs that differ in one byte or in one byte of length, so
    // each limit is pinned from both sides.
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        bool want;
    } cases[] = {
        {"PNG, 12 bytes", bytes({0x89, 'P', 'N', 'G'}, 12), true},
        {"PNG, 11 bytes", bytes({0x89, 'P', 'N', 'G'}, 11), false},
        {"GIF", bytes({'G', 'I', 'F', '8'}, 12), true},
        {"JPEG whatever follows", bytes({0xFF, 0xD8, 0xFF}, 12), true},
        {"BMP", bytes({'B', 'M'}, 12), true},
        {"TIFF little-endian", bytes({'I', 'I', '*', 0}, 12), true},
        {"TIFF big-endian", bytes({'M', 'M', 0, '*'}, 12), true},
        {"ICO", bytes({0, 0, 1, 0}, 12), true},
        {"Exif at 6", bytes({0, 0, 0, 0, 0, 0, 'E', 'x', 'i', 'f', 0}, 13), true},
        {"EXIF upper case", bytes({0, 0, 0, 0, 0, 0, 'E', 'X', 'I', 'F', 0}, 13), true},
        {"Exif needs 13 bytes", bytes({0, 0, 0, 0, 0, 0, 'E', 'x', 'i', 'f', 0}, 12), false},
        {"Exif without the zero", bytes({0, 0, 0, 0, 0, 0, 'E', 'x', 'i', 'f', 1}, 13), false},
        {"JFIF at 6", bytes({1, 1, 1, 1, 1, 1, 'J', 'F', 'I', 'F', 0}, 13), true},
        {"Adobe at 6", bytes({1, 1, 1, 1, 1, 1, 'A', 'd', 'o', 'b', 'e'}, 13), true},
        {"mjpg at 6", bytes({1, 1, 1, 1, 1, 1, 'm', 'j', 'p', 'g', 0}, 13), true},
        {"text", bytes({'h', 'e', 'l', 'l', 'o'}, 20), false},
    };
    for (const auto& c : cases) EXPECT_EQ(WbxPicture_probe(c.data.data(), c.data.size()), c.want) << c.what;
    EXPECT_FALSE(WbxPicture_probe(nullptr, 100));
}

// What `body` prints to the debug log's debugger output (the log itself in a temporary folder).
template <typename Body>
std::string debuggerOutputOf(Body body) {
    TempDir dir;
    const fs::path captured = dir / "debugger.txt";
    FILE* f = std::fopen(captured.c_str(), "w+");
    EXPECT_NE(f, nullptr);
    if (!f) return "";
    // Appending an empty name gives the folder a trailing slash, and parent_path() takes it off
    // again. The result is the path of the temporary folder itself.
    EXPECT_EQ(WbxLogfile_initializeIn(fs::path(dir / "").parent_path().c_str()), 1);
    WbxLogfile_setDebuggerOutput(fileno(f));
    body();
    // The output goes back to stderr before the file is closed; the log would otherwise keep a
    // descriptor that is closed or soon belongs to another file.
    WbxLogfile_setDebuggerOutput(STDERR_FILENO);
    WbxLogfile_finalize();
    std::fclose(f);
    // The text must be read before this function returns, while the temporary folder still exists.
    const auto text = readFile(captured);
    return std::string(text.begin(), text.end());
}

// The image library is loaded on first use: every function of the table from the real library,
// and a clear line in the debug log (never a crash) for a library that is absent or is not it.
TEST(PictureLibrary, LoadsTheTableOrLogsWhyNot) {
    WbxFreeImage table;
    ASSERT_TRUE(WbxFreeImage_load(&table, WBX_FREEIMAGE_LIBRARY));
#define EXPECT_RESOLVED(name) EXPECT_NE(table.name, nullptr) << #name;
    // Expands to one check per function in the list that also defines the table, so a function
    // added there is tested without a change here.
    WBX_FREEIMAGE_FUNCTIONS(EXPECT_RESOLVED)
#undef EXPECT_RESOLVED
    ASSERT_NE(WbxFreeImage_get(), nullptr);

    struct Case {
        const char* library;
        std::string logged;
    };
    // The two rows fail at different steps: the first library cannot be opened at all, the second
    // opens but lacks the first function looked up.
    const Case cases[] = {
        {"libfreeimage-absent.so.3",
         "[PLATFORM][picture] cannot load the image library libfreeimage-absent.so.3: pictures are not decoded\n"},
        {"libz.so.1",
         "[PLATFORM][picture] the image library libz.so.1 has no FreeImage_Initialise: pictures are not decoded\n"},
    };
    for (const Case& c : cases) {
        const std::string text =
            debuggerOutputOf([&] { EXPECT_FALSE(WbxFreeImage_load(&table, c.library)) << c.library; });
        // The table was filled by the successful load above. Null entries here mean that a failed
        // load clears the table, so no caller finds pointers from an earlier library.
        EXPECT_EQ(table.Initialise, nullptr) << c.library;
        EXPECT_EQ(table.GetPixelIndex, nullptr) << c.library;
        // The SDK's module loader may put its own line (with the host loader's reason) first.
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    }
    EXPECT_FALSE(WbxFreeImage_load(nullptr, WBX_FREEIMAGE_LIBRARY));
    EXPECT_FALSE(WbxFreeImage_load(&table, nullptr));
}

TEST(PictureCreate, RefusesWhatItCannotLoad) {
    std::vector<uint8_t> notAnImage(64, 'x');
    // This one carries a valid BMP signature and enough bytes to pass the probe, but the rest of
    // its header is zero. The refusal has to come from loading it, not from the signature check.
    std::vector<uint8_t> brokenBmp(64, 0);
    brokenBmp[0] = 'B';
    brokenBmp[1] = 'M';
    EXPECT_EQ(WbxPicture_create(nullptr, 10, false), nullptr);
    EXPECT_EQ(WbxPicture_create(notAnImage.data(), 0, false), nullptr);
    EXPECT_EQ(WbxPicture_create(notAnImage.data(), notAnImage.size(), false), nullptr);
    EXPECT_EQ(WbxPicture_create(brokenBmp.data(), brokenBmp.size(), false), nullptr);
    WbxPicture_destroy(nullptr);
    WbxPictureInfo info;
    EXPECT_FALSE(WbxPicture_getInfo(nullptr, &info));
}

TEST(PictureGif, ThreeFramesAsPages) {
    TempDir dir;
    auto bytes = gif3(dir);
    auto p = load(bytes);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->multiPage);
    // Rows are flipped for a picture loaded without a texture, so decoded buffers begin with the
    // top row; the texture test below expects the opposite flag.
    EXPECT_TRUE(p->flipRows);
    EXPECT_EQ(p->m_texture, 0u);
    WbxPictureInfo info{};
    ASSERT_TRUE(WbxPicture_getInfo(p.get(), &info));
    EXPECT_EQ(info.pageCount, 3);
    EXPECT_EQ(info.width, 8);
    EXPECT_EQ(info.height, 6);
    EXPECT_EQ(info.bytesPerPixel, 4);
    EXPECT_FALSE(WbxPicture_getInfo(p.get(), nullptr));

    // The caller's bytes may go away: the pages are still read from the picture's own copy.
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes.clear();
    bytes.shrink_to_fit();

    // Page numbers start at 0, so 3 is the first one past the end. Page 2 exists and is counted,
    // but its 4x3 frame does not fit the 8x6 picture.
    struct Case {
        int page;
        bool ok;
        uint8_t b, g, r;
    } cases[] = {
        {0, true, 0, 0, 255},
        {1, true, 0, 255, 0},
        {2, false, 0, 0, 0}, // a frame of another size
        {3, false, 0, 0, 0}, // beyond the page count
        {-1, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        bool ok = false;
        auto buffer = decodeToBuffer(p.get(), c.page, &ok);
        EXPECT_EQ(ok, c.ok) << "page " << c.page;
        if (ok) {
            // Buffers hold blue, green, red, alpha, so the red first frame reads 0, 0, 255, 255. A
            // GIF without transparency gives an alpha of 255.
            for (size_t i = 0; i < buffer.size(); i += 4) {
                ASSERT_EQ(buffer[i + 0], c.b) << c.page;
                ASSERT_EQ(buffer[i + 1], c.g) << c.page;
                ASSERT_EQ(buffer[i + 2], c.r) << c.page;
                ASSERT_EQ(buffer[i + 3], 255) << c.page;
            }
        } else {
            EXPECT_EQ(buffer[0], 0xCC) << "untouched";
        }
    }
}

TEST(PictureConvert, PaletteAndTrueColourIntoEveryTextureFormat) {
    TempDir dir;
    auto palette = load(paletteBmp(dir));
    auto rgb = load(rgbBmp(dir));
    ASSERT_TRUE(palette && rgb);
    ASSERT_FALSE(palette->multiPage);
    // Format 13 keeps the high four bits of each channel, blue and green in the first byte, red
    // and alpha in the second. For (r 30, g 20, b 10) these are 1, 1, 0 and F, giving 0x01, 0x1F.
    // The bits are cut, not rounded: 30 would round to 2. Format 2 holds 255 - alpha, so an opaque
    // pixel ends in 0.
    struct Case {
        const char* what;
        WbxPicture* picture;
        int format, x, y;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"palette to RGBA", palette.get(), 3, 1, 1, {30, 20, 10, 255}},
        {"palette to RGBA, top-left first", palette.get(), 3, 0, 0, {200, 100, 50, 255}},
        {"palette to BGRA", palette.get(), 1, 1, 0, {10, 20, 30, 255}},
        {"palette to BGRT", palette.get(), 2, 1, 0, {10, 20, 30, 0}},
        {"palette to 4444", palette.get(), 13, 1, 0, {0x01, 0x1F}},
        {"24-bit to BGRA", rgb.get(), 1, 4, 2, {30, 20, 10, 255}},
        {"24-bit to BGRT", rgb.get(), 2, 4, 2, {30, 20, 10, 0}},
        {"24-bit to RGBA", rgb.get(), 3, 0, 0, {10, 20, 30, 255}},
        {"24-bit to 4444", rgb.get(), 13, 2, 1, {0x11, 0x0F}},
    };
    for (const auto& c : cases) {
        Converted out;
        convert(c.picture, c.format, out);
        ASSERT_TRUE(out.ok) << c.what;
        // The expected byte count doubles as the pixel size, so the two-byte rows of the table
        // address x * 2 and the others x * 4.
        const uint8_t* px = out.px(c.x, c.y, int(c.bytes.size()));
        EXPECT_EQ(std::vector<uint8_t>(px, px + c.bytes.size()), c.bytes) << c.what;
    }
    // Formats with a GL format but no converter, and pages a single bitmap does not have.
    for (int format : {21, 31}) {
        // Allocation succeeds for both formats, as convert() asserts, so a false `ok` can only
        // come from the conversion.
        Converted out;
        convert(rgb.get(), format, out);
        EXPECT_FALSE(out.ok) << format;
    }
    Converted page1;
    convert(rgb.get(), 1, page1, 1);
    EXPECT_FALSE(page1.ok);
}

TEST(PictureConvert, AlphaPngInBGRAAndBGRT) {
    TempDir dir;
    auto p = load(alphaPng(dir));
    ASSERT_TRUE(p);
    Converted bgra, bgrt, argb4444;
    convert(p.get(), 1, bgra);
    convert(p.get(), 2, bgrt);
    convert(p.get(), 13, argb4444);
    ASSERT_TRUE(bgra.ok && bgrt.ok && argb4444.ok);
    EXPECT_EQ(std::vector<uint8_t>(bgra.px(2, 1), bgra.px(2, 1) + 4), (std::vector<uint8_t>{0, 0, 255, 0x40}));
    // The last byte is the complement of the alpha: 255 - 0x40 = 255 - 64 = 191 = 0xBF. The opaque
    // green pixel in the next check gives 255 - 255 = 0.
    EXPECT_EQ(std::vector<uint8_t>(bgrt.px(2, 1), bgrt.px(2, 1) + 4), (std::vector<uint8_t>{0, 0, 255, 0xBF}));
    EXPECT_EQ(std::vector<uint8_t>(bgrt.px(0, 0), bgrt.px(0, 0) + 4), (std::vector<uint8_t>{0, 255, 0, 0}));
    // Only the red and alpha byte is checked: red 255 gives F and alpha 0x40 gives 4, together
    // 0xF4.
    EXPECT_EQ(argb4444.px(2, 1, 2)[1], 0xF4);
}

TEST(PictureConvert, SixteenBitChannelsAreConvertedTo32BitsFirst) {
    TempDir dir;
    // Both files hold the same colour with 16 bits a channel, where 128 is stored as 128 * 257 =
    // 32896. Coming back as exactly 128 shows that the reduction to 8 bits loses nothing for such
    // values.
    for (auto bytes : {tiff16(dir), png48(dir)}) {
        auto p = load(bytes);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->width, 4);
        EXPECT_EQ(p->height, 4);
        bool ok = false;
        auto buffer = decodeToBuffer(p.get(), 0, &ok);
        ASSERT_TRUE(ok);
        for (size_t i = 0; i < buffer.size(); i += 4)
            ASSERT_EQ(std::vector<uint8_t>(buffer.begin() + i, buffer.begin() + i + 4), (std::vector<uint8_t>{0, 128, 255, 255}))
                << "pixel " << i / 4;
    }
    auto tiff = load(tiff16(dir));
    ASSERT_TRUE(tiff);
    // A TIFF is opened as a multi-page picture even with a single page, so `multiPage` alone does
    // not say that there is a second one.
    EXPECT_TRUE(tiff->multiPage);
    EXPECT_EQ(tiff->pageCount, 1);
}

TEST(PictureDecode, BufferTopRowFirstAndLengthChecked) {
    TempDir dir;
    auto p = load(jpeg(dir));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->width, 16);
    ASSERT_EQ(p->height, 8);
    const size_t exact = 16 * 8 * 4;
    std::vector<uint8_t> buffer(exact, 0xCC);
    // The length has to cover 16 * 8 * 4 = 512 bytes, and 511 is refused before any pixel is
    // written. The targets that follow each change one other field: pixel size, mode or pointer.
    WbxPictureTarget shortBy1{buffer.data(), exact - 1, 4, 0, 0, 0, 0};
    EXPECT_FALSE(WbxPicture_decode(p.get(), 0, WBX_DECODE_BUFFER, &shortBy1));
    EXPECT_EQ(buffer[0], 0xCC);
    WbxPictureTarget wrongBytes{buffer.data(), exact, 3, 0, 0, 0, 0};
    EXPECT_FALSE(WbxPicture_decode(p.get(), 0, WBX_DECODE_BUFFER, &wrongBytes));
    WbxPictureTarget otherMode{buffer.data(), exact, 4, 0, 0, 0, 0};
    EXPECT_FALSE(WbxPicture_decode(p.get(), 0, 2, &otherMode));
    WbxPictureTarget noPointer{nullptr, exact, 4, 0, 0, 0, 0};
    EXPECT_FALSE(WbxPicture_decode(p.get(), 0, WBX_DECODE_BUFFER, &noPointer));

    WbxPictureTarget t{buffer.data(), exact, 4, 0, 0, 0, 0};
    ASSERT_TRUE(WbxPicture_decode(p.get(), 0, WBX_DECODE_BUFFER, &t));
    EXPECT_EQ(t.outWidth, 16);
    EXPECT_EQ(t.outHeight, 8);
    // Packed rows: 16 pixels of 4 bytes are 64 bytes, which is also why the bottom row starts at 7
    // * 64 below.
    EXPECT_EQ(t.outStride, 64);
    EXPECT_EQ(t.outBytesPerPixel, 4);
    // JPEG is lossy, so pure red and blue come back slightly off. A difference of 12 is allowed,
    // still far from the 255 that separates the two halves.
    auto near = [](int got, int want) { return std::abs(got - want) <= 12; };
    const uint8_t* top = buffer.data();
    const uint8_t* bottom = buffer.data() + 7 * 64;
    EXPECT_TRUE(near(top[2], 255) && near(top[0], 0)) << "top row red: " << int(top[0]) << "," << int(top[2]);
    EXPECT_TRUE(near(bottom[0], 255) && near(bottom[2], 0)) << "bottom row blue: " << int(bottom[0]) << "," << int(bottom[2]);
    EXPECT_EQ(top[3], 255);
}

TEST(PictureDecode, IntoASurfaceOfItsSizeAndFormat) {
    TempDir dir;
    auto p = load(alphaPng(dir));
    ASSERT_TRUE(p);
    struct Deleter {
        void operator()(WbxSurface* s) const { WbxSurface_destroy(s); }
    };
    std::unique_ptr<WbxSurface, Deleter> good(WbxSurface_create(3, 2, WBX_FORMAT_ARGB8888, 0, false));
    std::unique_ptr<WbxSurface, Deleter> wrongSize(WbxSurface_create(4, 2, WBX_FORMAT_ARGB8888, 0, false));
    std::unique_ptr<WbxSurface, Deleter> wrongFormat(WbxSurface_create(3, 2, WBX_FORMAT_ABGR8888, 0, false));
    // Each of these surfaces differs from the good one in a single property. A refusal must leave
    // the pixels alone and also leave `dirty` at 0, so that nothing is uploaded for a picture that
    // never arrived.
    for (WbxSurface* s : {wrongSize.get(), wrongFormat.get()}) {
        std::memset(s->buffer, 0xCC, size_t(s->stride) * s->height);
        WbxPictureTarget t{s, 0, 4, 0, 0, 0, 0};
        EXPECT_FALSE(WbxPicture_decode(p.get(), 0, WBX_DECODE_SURFACE, &t));
        EXPECT_EQ(s->buffer[0], 0xCC);
        EXPECT_EQ(s->dirty, 0);
    }
    // A surface target must carry the length 0, since the surface knows its own size. Even 24, the
    // right number of bytes for 3 * 2 * 4, is refused.
    WbxPictureTarget withLength{good.get(), 24, 4, 0, 0, 0, 0};
    EXPECT_FALSE(WbxPicture_decode(p.get(), 0, WBX_DECODE_SURFACE, &withLength));

    WbxPictureTarget t{good.get(), 0, 4, 0, 0, 0, 0};
    ASSERT_TRUE(WbxPicture_decode(p.get(), 0, WBX_DECODE_SURFACE, &t));
    EXPECT_EQ(good->dirty, 1) << "the write unlock marks the surface for the next upload";
    uint32_t topLeft, bottomRight;
    std::memcpy(&topLeft, good->buffer, 4);
    // One stride down and 8 bytes along is row 1, x 2. The offset uses the stride of the surface
    // because its rows need not be packed.
    std::memcpy(&bottomRight, good->buffer + good->stride + 8, 4);
    // In memory the pixel is blue, green, red, alpha; read as a little-endian word the alpha comes
    // out on top. Opaque green is therefore 0xFF00FF00 and red with alpha 0x40 is 0x40FF0000.
    EXPECT_EQ(topLeft, 0xFF00FF00u);
    EXPECT_EQ(bottomRight, 0x40FF0000u);
}

TEST(PictureData, AllocationAndGLFormats) {
    // The stride is rounded up to a multiple of 4 bytes. Three pixels of format 13 take 6 bytes
    // and give 8, five pixels of format 31 take 10 and give 12, and two of format 21 take exactly
    // 4.
    struct Case {
        int format, width;
        bool ok;
        int stride;
        GLenum glformat, gltype;
    } cases[] = {
        {1, 3, true, 12, GL_BGRA_EXT, GL_UNSIGNED_BYTE},
        {2, 3, true, 12, GL_BGRA_EXT, GL_UNSIGNED_BYTE},
        {3, 3, true, 12, GL_RGBA, GL_UNSIGNED_BYTE},
        {13, 3, true, 8, GL_BGRA_EXT, GL_UNSIGNED_SHORT_4_4_4_4},
        {21, 2, true, 4, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1},
        {31, 5, true, 12, GL_RGBA, GL_UNSIGNED_SHORT_5_6_5},
        {35, 4, false, 0, 0, 0},
        {0, 4, false, 0, 0, 0},
        {1, 0, false, 0, 0, 0},
        {1, -2, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Declared without an initialiser on purpose of the checks below: allocData has to set the
        // stride and the pointer itself, also when it refuses the format or width.
        WbxPictureData d;
        EXPECT_EQ(WbxPicture_allocData(c.format, c.width, 2, &d), c.ok) << c.format << " " << c.width;
        EXPECT_EQ(d.stride, c.stride) << c.format;
        if (c.ok) {
            EXPECT_EQ(d.m_glformat, c.glformat);
            EXPECT_EQ(d.m_gltype, c.gltype);
            EXPECT_EQ(d.format, c.format);
            EXPECT_EQ(d.m_width, c.width);
            EXPECT_EQ(d.m_height, 2);
            std::memset(d.m_data, 0, size_t(d.stride) * 2);
        } else {
            EXPECT_EQ(d.m_data, nullptr);
        }
        // Freeing after a refused allocation counts as success too, so callers need no special
        // case. The pointer is null afterwards either way.
        EXPECT_TRUE(WbxPicture_freeData(&d, true));
        EXPECT_EQ(d.m_data, nullptr);
    }
    EXPECT_FALSE(WbxPicture_freeData(nullptr, true));
    WbxPictureData d{};
    EXPECT_FALSE(WbxPicture_glFormat(35, &d));
}

namespace {

// A GLES 2 context without a window, on Mesa's software renderer.
class GlContext {
public:
    GlContext() {
        // The function belongs to an EGL extension, so it is looked up at run time; a null result
        // means that the extension is not offered.
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) return;
        display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) return;
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
        // Neither a config nor a surface is involved: the context is made current without any
        // window or pbuffer. Drawing or reading then needs a framebuffer object, as in read().
        ok_ = context_ != EGL_NO_CONTEXT && eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
    }
    ~GlContext() {
        if (display_ == EGL_NO_DISPLAY) return;
        // The context is released before it is destroyed; EGL would otherwise put off the
        // destruction for as long as it is current.
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
        eglTerminate(display_);
    }
    bool ok() const { return ok_; }

    // Reads a texture back as RGBA bytes, row 0 first (the texture's first row).
    static std::vector<uint8_t> read(GLuint texture, int width, int height) {
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        std::vector<uint8_t> out(size_t(width) * height * 4, 0);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        return out;
    }

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    bool ok_ = false;
};

std::vector<uint8_t> rgbaAt(const std::vector<uint8_t>& pixels, int width, int x, int y) {
    // Rows are packed at 4 bytes a pixel. In a texture 3 wide, (2, 0) starts at byte 8 and (0, 1)
    // at byte 12.
    auto it = pixels.begin() + (size_t(y) * width + x) * 4;
    return std::vector<uint8_t>(it, it + 4);
}

} // namespace

TEST(PictureTexture, LoadedOncePerFormatBottomRowFirst) {
    // Declared before the picture so that it is destroyed after it: deleting the picture's texture
    // needs the context.
    GlContext gl;
    ASSERT_TRUE(gl.ok()) << "no GLES context from EGL";
    TempDir dir;
    auto p = load(alphaPng(dir), /*texture*/ true);
    ASSERT_TRUE(p);
    // GL takes the first row as the bottom one, so rows are kept unflipped for a texture, unlike
    // for a picture loaded for buffers.
    EXPECT_FALSE(p->flipRows);
    ASSERT_NE(p->m_texture, 0u);
    const GLuint texture = p->m_texture;

    ASSERT_EQ(WbxPicture_getTexture(p.get(), 1), texture);
    EXPECT_EQ(p->texFormat, 1);
    auto pixels = GlContext::read(texture, 3, 2);
    // Texture row 0 is the image's bottom row; the opaque green pixel is at the top left.
    EXPECT_EQ(rgbaAt(pixels, 3, 0, 1), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(rgbaAt(pixels, 3, 2, 0), (std::vector<uint8_t>{255, 0, 0, 0x40}));

    // Asking again for the same format converts nothing: overwrite the texture and look.
    const uint8_t marker[3 * 2 * 4] = {9, 9, 9, 9};
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 3, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, marker);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_EQ(WbxPicture_getTexture(p.get(), 1), texture);
    EXPECT_EQ(rgbaAt(GlContext::read(texture, 3, 2), 3, 0, 0), (std::vector<uint8_t>{9, 9, 9, 9}));

    // Another format converts again and reloads: format 2 carries 255 - alpha.
    ASSERT_EQ(WbxPicture_getTexture(p.get(), 2), texture);
    EXPECT_EQ(p->texFormat, 2);
    EXPECT_EQ(rgbaAt(GlContext::read(texture, 3, 2), 3, 2, 0), (std::vector<uint8_t>{255, 0, 0, 0xBF}));

    // A format without a converter keeps the earlier content and still names the texture.
    ASSERT_EQ(WbxPicture_getTexture(p.get(), 31), texture);
    EXPECT_EQ(rgbaAt(GlContext::read(texture, 3, 2), 3, 2, 0), (std::vector<uint8_t>{255, 0, 0, 0xBF}));
    // The two refusals differ: format 31 has a GL format and still returns the texture, while 35
    // has none and returns 0.
    EXPECT_EQ(WbxPicture_getTexture(p.get(), 35), 0u);

    // A graphics reset: delete and recreate; the next request loads the new texture.
    WbxPicture_deleteTexture(p.get());
    EXPECT_EQ(p->m_texture, 0u);
    EXPECT_EQ(p->texFormat, 0);
    // Asking for a texture does not create one: after the delete the answer is 0 until
    // createTexture has run. Because `texFormat` went back to 0 too, the next request has to load
    // the pixels again.
    EXPECT_EQ(WbxPicture_getTexture(p.get(), 1), 0u);
    ASSERT_TRUE(WbxPicture_createTexture(p.get()));
    const GLuint again = WbxPicture_getTexture(p.get(), 3);
    // Only a non-zero name is required, since GL may hand out the same number again after a
    // delete.
    ASSERT_NE(again, 0u);
    EXPECT_EQ(rgbaAt(GlContext::read(again, 3, 2), 3, 0, 1), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_FALSE(WbxPicture_createTexture(nullptr));
}

TEST(PictureTexture, DecodeOfATexturedPictureStillWritesTopRowFirst) {
    GlContext gl;
    ASSERT_TRUE(gl.ok());
    TempDir dir;
    auto p = load(alphaPng(dir), true);
    ASSERT_TRUE(p);
    bool ok = false;
    // The picture keeps its rows unflipped for GL, yet a buffer must still start with the top row.
    // The green top-left pixel in the first four bytes shows that decoding turns the rows by
    // itself.
    auto buffer = decodeToBuffer(p.get(), 0, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4), (std::vector<uint8_t>{0, 255, 0, 255}));
}

TEST(GLCheck, LogsTheFailedCall) {
    GlContext gl;
    ASSERT_TRUE(gl.ok());
    int line = 0;
    const std::string text = debuggerOutputOf([&] {
        // 0x1234 is no texture target, so GL reports an invalid enum. The assignment to `line`
        // must stay on the line right after this one, because it works out the number of this call
        // as __LINE__ - 1.
        WBX_GL_CHECK(glBindTexture(0x1234, 0));
        line = __LINE__ - 1;
        WBX_GL_CHECK(glBindTexture(GL_TEXTURE_2D, 0)); // no error: nothing logged
    });
    // The message quotes the call as it is written in the source, so changing the spelling of the
    // arguments above changes this text as well. The comparison is for equality, which also proves
    // that the second, valid call logged nothing.
    const std::string expected = "[PLATFORM][wbxEGL] glBindTexture(0x1234, 0) failed (GL_INVALID_ENUM:0x0500) " +
                                 std::string(__FILE__) + "(" + std::to_string(line) + "), error.\n";
    EXPECT_EQ(text, expected);
    EXPECT_STREQ(WbxGL_errorName(0x0505), "GL_OUT_OF_MEMORY");
    // An unknown code gives an empty string rather than null, so the result can go straight into a
    // message.
    EXPECT_STREQ(WbxGL_errorName(0x9999), "");
}
