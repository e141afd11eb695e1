// The GLES 2D drawing context: the shader programs and the quad buffers with which every copy,
// fill, blend, YUV conversion and the final composition is drawn as one textured quad. The
// caller binds the target framebuffer and sets the viewport; a draw covers the whole viewport.
// Render thread only, with the display's context current (except setAlphaPercent/setParams).
#ifndef WBX_CONTEXT2D_H
#define WBX_CONTEXT2D_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The key colour shown wherever the composed picture is transparent.
#define WBX_KEY_COLOUR 0xFF7F8F3Fu

typedef struct WbxTexRect {
    float left;
    float top;
    float right;
    float bottom;
} WbxTexRect;

typedef struct WbxCompositeProgram {
    uint32_t shaderf;
    uint32_t program;
    bool tried; // linked on its first draw; a failed link is not tried again
    int32_t aVertexPosition, aTextureCoord, uSampler, uColor, uAlpha;
} WbxCompositeProgram;

typedef struct WbxTransformProgram {
    uint32_t shaderf;
    uint32_t program;
    bool tried; // linked on its first draw; a failed link is not tried again
    int32_t aVertexPosition, aTextureCoordDst, aTextureCoordSrc, uSamplerDst, uSamplerSrc, uTransColor, uAlpha;
} WbxTransformProgram;

typedef struct WbxVideoProgram {
    uint32_t shaderf;
    uint32_t program;
    bool tried; // linked on its first draw; a failed link is not tried again
    int32_t aVertexPosition, aTextureCoord, uSamplerY, uSamplerU, uSamplerV;
} WbxVideoProgram;

typedef struct WbxOutputProgram {
    uint32_t shaderf;
    uint32_t program;
    bool tried; // linked on its first draw; a failed link is not tried again
    int32_t aVertexPosition, aTextureCoordGraph, aTextureCoordVideo, uAlphaGraph, uSamplerGraph, uSamplerVideo;
} WbxOutputProgram;

typedef struct WbxContext2D {
    float graphAlpha;
    float transclr[4];
    uint32_t ioctlParams[4];
    uint32_t bufVertexNormal;
    uint32_t bufVertexUser;
    uint32_t bufTexcoordNormal;
    uint32_t bufTexcoordUser1;
    uint32_t bufTexcoordUser2;
    uint32_t graphshvc;
    uint32_t graphshvt;
    WbxCompositeProgram composite[8];
    WbxTransformProgram transform[24];
    uint32_t videoshvv;
    WbxVideoProgram videorder;
    uint32_t outshvect[2];
    WbxOutputProgram outrender[2];
    uint32_t scratchTexture; // copy of the destination region that blending transforms read
    int32_t scratchWidth;
    int32_t scratchHeight;
    uint8_t glMade; // its GL objects exist (WbxContext2D_initGL)
} WbxContext2D;

WbxContext2D* WbxContext2D_create(void);
// A context whose GL objects are made later, by WbxContext2D_initGL once a GL context is
// current; until then only its colours and alpha serve (the present without GL).
WbxContext2D* WbxContext2D_createWithoutGL(void);
void WbxContext2D_destroy(WbxContext2D* context);
bool WbxContext2D_initGL(WbxContext2D* context);
void WbxContext2D_releaseGL(WbxContext2D* context);
bool WbxContext2D_setAlphaPercent(WbxContext2D* context, unsigned percent);
bool WbxContext2D_setParams(WbxContext2D* context, const uint32_t* params);
const float* WbxContext2D_getKeyColor(WbxContext2D* context);
bool WbxContext2D_drawComposite(WbxContext2D* context, uint32_t texture, const WbxTexRect* rect, uint32_t colour,
                                int32_t mode, const uint32_t* alpha);
bool WbxContext2D_drawTransform(WbxContext2D* context, uint32_t dstTexture, const WbxTexRect* dstRect,
                                uint32_t srcTexture, const WbxTexRect* srcRect, int32_t blitMode, int32_t unused,
                                int32_t blend, const uint32_t* alpha);
bool WbxContext2D_drawVideo(WbxContext2D* context, uint32_t y, uint32_t u, uint32_t v, const WbxTexRect* rect);
bool WbxContext2D_drawOutput(WbxContext2D* context, uint32_t graphTexture, const WbxTexRect* graphRect,
                             uint32_t videoTexture, const WbxTexRect* videoRect);

// Shader sources (what each program computes is described beside each source).
extern const char* const WbxShader_compositeFragments[8];
extern const char* const WbxShader_transformFragments[24];

#ifdef __cplusplus
}
#endif

#endif
