// The image library's functions the pictures use, reached through a table filled when the
// first picture is made. The library (and the codec libraries it pulls in) is then mapped on
// first use rather than at every start of the box, which shows no picture before its home page.
#ifndef WBX_FREEIMAGE_H
#define WBX_FREEIMAGE_H

#include <FreeImage.h>

// The library by its run-time name (the name the loader maps, as the development package's
// link would record it).
#define WBX_FREEIMAGE_LIBRARY "libfreeimage.so.3"

#define WBX_FREEIMAGE_FUNCTIONS(X)                                                                 \
    X(Initialise) X(OpenMemory) X(CloseMemory) X(GetFileTypeFromMemory) X(LoadFromMemory)          \
    X(LoadMultiBitmapFromMemory) X(CloseMultiBitmap) X(GetPageCount) X(LockPage) X(UnlockPage)     \
    X(Unload) X(ConvertTo32Bits) X(GetImageType) X(GetBPP) X(GetWidth) X(GetHeight) X(GetPitch)    \
    X(GetBits) X(GetPalette) X(GetColorsUsed) X(GetPixelIndex)

struct WbxFreeImage {
#define WBX_FREEIMAGE_MEMBER(name) decltype(&::FreeImage_##name) name = nullptr;
    WBX_FREEIMAGE_FUNCTIONS(WBX_FREEIMAGE_MEMBER)
#undef WBX_FREEIMAGE_MEMBER
};

// Maps `library` and fills every member of `out`, then initialises the library. False, with the
// reason in the debug log, when the library or one of its functions is missing (`out` is then
// left empty).
bool WbxFreeImage_load(WbxFreeImage* out, const char* library);

// The table of WBX_FREEIMAGE_LIBRARY, loaded once by the first caller (thread-safe); null when it
// could not be loaded (logged once).
const WbxFreeImage* WbxFreeImage_get();

#endif
