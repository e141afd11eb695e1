// Pictures decoded from memory (PNG, GIF, JPEG, BMP, and the multi-page ICO, TIFF and GIF):
// converted into a porting pixel format and loaded into a GL texture, or decoded into a
// porting surface or a caller's buffer.
//
// Texture operations make GL calls and run on the render thread with a context current.
#ifndef WBX_PICTURE_H
#define WBX_PICTURE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WbxPicture {
    void* bitmap;        // the library's single bitmap, or multi-page bitmap
    uint8_t multiPage;   // bitmap is a multi-page bitmap
    uint8_t flipRows;    // conversions write the image's top row first (picture without texture)
    int32_t pageCount;
    int32_t texFormat;   // pixel format of the data last loaded into m_texture; 0 for none
    uint32_t m_texture;  // GL texture name, or 0
    int32_t width;       // size of page 0
    int32_t height;
    void* memory;        // the library's memory stream, kept open for a multi-page bitmap
    uint8_t* data;       // the picture's own copy of a multi-page image's bytes
} WbxPicture;

// Conversion buffer.
typedef struct WbxPictureData {
    int32_t format;
    uint8_t* m_data;
    int32_t m_width;
    int32_t m_height;
    int32_t stride;      // bytes from one row to the next, a multiple of 4
    uint32_t m_glformat;
    uint32_t m_gltype;
} WbxPictureData;

// Filled by WbxPicture_getInfo: {page count, width, height, 4, 0, 0, 0}.
typedef struct WbxPictureInfo {
    int32_t pageCount;
    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;
    int32_t reserved[3];
} WbxPictureInfo;

// Target of WbxPicture_decode: a WbxSurface in mode 0, a buffer in mode 1.
typedef struct WbxPictureTarget {
    void* pointer;
    size_t length;          // buffer length in bytes; 0 in mode 0
    int32_t bytesPerPixel;  // must be 4
    int32_t outWidth;       // filled in mode 1
    int32_t outHeight;
    int32_t outStride;
    int32_t outBytesPerPixel;
} WbxPictureTarget;

enum {
    WBX_DECODE_SURFACE = 0,
    WBX_DECODE_BUFFER = 1,
};

// True when the first bytes look like PNG, GIF, JPEG, BMP, TIFF or ICO.
bool WbxPicture_probe(const void* data, size_t length);
// Null for unrecognised data, data the library refuses, a multi-page image without pages, or
// when memory runs out. The picture keeps no reference to the caller's data.
WbxPicture* WbxPicture_create(const void* data, size_t length, bool makeTexture);
void WbxPicture_destroy(WbxPicture* picture);
bool WbxPicture_createTexture(WbxPicture* picture);
void WbxPicture_deleteTexture(WbxPicture* picture);
// The texture holding page 0 in `format`, converting and loading it when the format changed;
// 0 without a bitmap or texture, or for a format without a GL format.
uint32_t WbxPicture_getTexture(WbxPicture* picture, int32_t format);
bool WbxPicture_getInfo(WbxPicture* picture, WbxPictureInfo* info);
// Decodes a page, top row first, into a format-1 surface of the picture's size (mode 0) or a
// buffer of at least width x height x 4 bytes (mode 1).
bool WbxPicture_decode(WbxPicture* picture, int32_t page, int32_t mode, WbxPictureTarget* target);
bool WbxPicture_glFormat(int32_t format, WbxPictureData* data);
bool WbxPicture_allocData(int32_t format, int32_t width, int32_t height, WbxPictureData* data);
bool WbxPicture_freeData(WbxPictureData* data, bool freeBuffer);
// Converts a page into `data` in the data's format; a picture with a texture also loads it.
bool WbxPicture_convert(WbxPicture* picture, int32_t page, WbxPictureData* data);

#ifdef __cplusplus
}
#endif

#endif
