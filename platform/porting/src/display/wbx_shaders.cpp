// GLSL ES 1.00 sources of the drawing context's programs. GL blending is never enabled: every
// copy, fill, blend, YUV conversion and the final composition is one of these programs.
#include "wbx_context2d.h"

#include "wbx_shaders.h"

// Builds GLSL programs as string literals joined from macros: a head declares precision, varyings
// and uniforms, a fetch macro loads c1 (below) and c2 (above), a blend macro works out c, and a
// clamp limits it. The pieces fit together only through those local names, so c1 and c2 must exist
// before a blend macro and c after it. The composite and video fragments read the varying written
// by kShaderVertexOne, the transform fragments those of kShaderVertexTwo, and the output shaders
// pair up by array index. A program that needs what lies below samples it as a texture and writes
// the finished colour itself.
#define FRAG_HEAD_1                                                                                      \
    "precision highp float;\n"                                                                         \
    "varying vec2 vTextureCoord;\n"                                                                    \
    "uniform sampler2D uSampler;\n"                                                                    \
    "uniform vec4      uColor;\n"                                                                      \
    "uniform float     uAlpha;\n"

// Source and destination have a coordinate each, since the same vertex can fall on different
// places in the two textures. Transforms 0 and 1 leave the destination sampler unused; GL gives a
// uniform dropped by the linker the location -1 and ignores values set there, so one set of
// uniform names can serve all six.
#define FRAG_HEAD_2                                                                                      \
    "precision highp float;\n"                                                                         \
    "varying vec2 vTextureCoordSrc;\n"                                                                 \
    "varying vec2 vTextureCoordDst;\n"                                                                 \
    "uniform sampler2D uSamplerSrc;\n"                                                                 \
    "uniform sampler2D uSamplerDst;\n"                                                                 \
    "uniform vec4      uTransColor;\n"                                                                 \
    "uniform float     uAlpha;\n"

// Expects a vec4 named c in scope. The line breaks inside the literal keep the joined GLSL
// readable in a compiler log.
#define CLAMP_A "if(c.a > 1.0) c.a = 1.0;\n"
#define CLAMP_ALL "if(c.r > 1.0) c.r = 1.0;\nif(c.g > 1.0) c.g = 1.0;\nif(c.b > 1.0) c.b = 1.0;\n" CLAMP_A

// Blends of c2 over c1, shared by the composite programs 4 to 7 and transform slots 2 to 5.
#define BLEND "vec4 c;\nc.rgb = c1.rgb * (1.0 - c2.a) + c2.rgb * c2.a;\nc.a   = c1.a * (1.0 - c2.a) +c2.a;\n" CLAMP_A
// Straight-alpha source with an extra uAlpha. The alpha sum can pass 1, which is why the clamp
// follows: c1.a = 1, c2.a = 1 and uAlpha = 0.5 give a = 0.5 and c.a = 0.5 + 1 = 1.5, cut to 1.
#define BLEND_ALPHA                                                                                      \
    "vec4 c;\nfloat a = c2.a * uAlpha;\nc.rgb = c1.rgb * (1.0 - a) + c2.rgb * a;\nc.a = c1.a * (1.0 - a) + c2.a;\n" CLAMP_ALL
// c2.rgb is taken as already multiplied by its alpha, so it is added whole. A colour brighter than
// its alpha can push the sum past 1, hence the clamp on all four channels.
#define PREMUL "vec4 c = c1 * (1.0 - c2.a) + c2;\n" CLAMP_ALL
// Here c2.rgb already carries c2.a, so it is scaled by uAlpha alone; scaling it by a would apply
// the alpha twice.
#define PREMUL_ALPHA                                                                                     \
    "vec4 c;\nfloat a = c2.a * uAlpha;\nc.rgb = c1.rgb * (1.0 - a) + c2.rgb * uAlpha;\nc.a = c1.a * (1.0 - a) + c2.a;\n" CLAMP_ALL

// With nothing below, the blend macros shrink: BLEND leaves (c2.rgb * c2.a, c2.a), and PREMUL
// leaves c2 itself.
#define C1_ZERO "vec4 c1 = vec4(0.0);\nvec4 c2 = texture2D(uSampler, vTextureCoord);\n"
// The destination is read as a texture. GL leaves the result undefined when a texture is sampled
// while it is also the render target, so the one bound to uSamplerDst must not be the one being
// drawn into.
#define C1_DST "vec4 c1 = texture2D(uSamplerDst, vTextureCoordDst);\nvec4 c2 = texture2D(uSamplerSrc, vTextureCoordSrc);\n"

static const char kComposite0[] = FRAG_HEAD_1 "void main() {\ngl_FragColor = texture2D(uSampler, vTextureCoord);\n}\n";
// Keeps the texel's colour and replaces its alpha with uAlpha; the texel's own alpha is lost.
static const char kComposite1[] = FRAG_HEAD_1
    "void main() {\nvec4 c = texture2D(uSampler, vTextureCoord);\ngl_FragColor = vec4(c.r, c.g, c.b, uAlpha);\n}\n";
static const char kComposite2[] = FRAG_HEAD_1 "void main() {\ngl_FragColor = uColor;\n}\n";
// Scales all four channels, so a premultiplied uColor stays premultiplied: (1, 0, 0, 1) at uAlpha
// 0.25 becomes (0.25, 0, 0, 0.25).
static const char kComposite3[] = FRAG_HEAD_1 "void main() {\nvec4 c2 = uColor;\ngl_FragColor = vec4(c2.rgba * uAlpha);\n}\n";
// Turns straight alpha into premultiplied: (1, 0.5, 0, 0.5) comes out as (0.5, 0.25, 0, 0.5).
static const char kComposite4[] = FRAG_HEAD_1 "void main() {\n" C1_ZERO BLEND "gl_FragColor = c;\n}\n";
static const char kComposite5[] = FRAG_HEAD_1 "void main() {\n" C1_ZERO BLEND_ALPHA "gl_FragColor = c;\n}\n";
static const char kComposite6[] = FRAG_HEAD_1 "void main() {\n" C1_ZERO PREMUL "gl_FragColor = c;\n}\n";
static const char kComposite7[] = FRAG_HEAD_1 "void main() {\n" C1_ZERO PREMUL_ALPHA "gl_FragColor = c;\n}\n";

// Lays a premultiplied source over the fixed colour uTransColor instead of a destination texture.
// The zero-alpha branch is more than a shortcut: PREMUL would add any colour left in a fully clear
// texel, while the branch drops it. In between, (0.25, 0, 0, 0.5) over (0, 0, 1, 1) gives (0.25,
// 0, 0.5, 1).
static const char kTransform0[] = FRAG_HEAD_2
    "void main() {\nvec4 c2 = texture2D(uSamplerSrc, vTextureCoordSrc);\n"
    "if(c2.a == 1.0){ gl_FragColor = c2;}\n"
    "else if(c2.a == 0.0) { gl_FragColor = uTransColor; }\n"
    "else {\nvec4 c1 = uTransColor;\n" PREMUL "gl_FragColor = c;\n}\n}\n";
// Replaces the target with the scaled source; the destination is not read.
static const char kTransform1[] = FRAG_HEAD_2
    "void main() {\nvec4 c2 = texture2D(uSamplerSrc, vTextureCoordSrc);\ngl_FragColor = vec4(c2.rgba * uAlpha);\n}\n";
static const char kTransform2[] = FRAG_HEAD_2 "void main() {\n" C1_DST BLEND "gl_FragColor = c;\n}\n";
static const char kTransform3[] = FRAG_HEAD_2 "void main() {\n" C1_DST BLEND_ALPHA "gl_FragColor = c;\n}\n";
static const char kTransform4[] = FRAG_HEAD_2 "void main() {\n" C1_DST PREMUL "gl_FragColor = c;\n}\n";
static const char kTransform5[] = FRAG_HEAD_2 "void main() {\n" C1_DST PREMUL_ALPHA "gl_FragColor = c;\n}\n";

extern "C" {

// The index is the program number, so the order of the entries must not change.
const char* const WbxShader_compositeFragments[8] = {kComposite0, kComposite1, kComposite2, kComposite3,
                                                     kComposite4, kComposite5, kComposite6, kComposite7};
// Slots 6 to 11 repeat slots 0 to 5; 12 to 23 stay empty.
const char* const WbxShader_transformFragments[24] = {
    kTransform0, kTransform1, kTransform2, kTransform3, kTransform4, kTransform5,
    kTransform0, kTransform1, kTransform2, kTransform3, kTransform4, kTransform5};

} // extern "C"

// Positions go out as clip coordinates with no matrix, so the caller must supply them already in
// the range -1 to 1. The extern declaration in wbx_shaders.h also gives this const array external
// linkage; without that include it would be local to this unit.
const char kShaderVertexOne[] = "attribute vec3 aVertexPosition;\n"
                                "attribute vec2 aTextureCoord;\n"
                                "varying vec2 vTextureCoord;\n"
                                "void main() {\ngl_Position = vec4(aVertexPosition, 1.0);\nvTextureCoord = aTextureCoord;\n}\n";
const char kShaderVertexTwo[] = "attribute vec3 aVertexPosition;\n"
                                "attribute vec2 aTextureCoordSrc;\n"
                                "attribute vec2 aTextureCoordDst;\n"
                                "varying vec2 vTextureCoordSrc;\n"
                                "varying vec2 vTextureCoordDst;\n"
                                "void main() {\ngl_Position = vec4(aVertexPosition, 1.0);\n"
                                "vTextureCoordSrc = aTextureCoordSrc;\nvTextureCoordDst = aTextureCoordDst;\n}\n";
// Full-range BT.601 Y'CbCr to R'G'B'. These coefficients (not the analogue YUV ones) keep every
// R'G'B' colour inside the 8-bit planes, so the decoder can hand over saturated red or cyan whole.
const char kShaderVideo[] = "precision highp float;\n"
                            "varying vec2 vTextureCoord;\n"
                            "uniform sampler2D uSamplerY;\n"
                            "uniform sampler2D uSamplerU;\n"
                            "uniform sampler2D uSamplerV;\n"
                            "void main() {\nvec3 yuv;\nvec3 rgb;\n"
                            "yuv.x = texture2D(uSamplerY, vTextureCoord).r;\n"
                            "yuv.y = texture2D(uSamplerU, vTextureCoord).r - 0.5;\n"
                            "yuv.z = texture2D(uSamplerV, vTextureCoord).r - 0.5;\n"
                            "rgb = mat3(1.0, 1.0, 1.0, 0.0, -0.344136, 1.772, 1.402, -0.714136, 0.0) * yuv;\n"
                            "gl_FragColor = vec4(rgb, 1.0);\n}\n";

// The key colour in the 0 to 1 range of a shader. kKey in wbx_softpresent.cpp holds the same three
// values as bytes, and both must change together or the two ways of presenting differ in colour.
#define KEY_DEFINES                                                                                      \
    "#define TRANSPARENT_R   (127.0 / 255.0)\n"                                                          \
    "#define TRANSPARENT_G   (143.0 / 255.0)\n"                                                          \
    "#define TRANSPARENT_B   (63.0  / 255.0)\n"                                                          \
    "#define TRANSPARENT_A   (255.0 / 255.0)\n"

// Index 0 is for the graphics alone, index 1 for graphics over video. Each goes with the fragment
// source of the same index, whose varyings must have the same names.
const char* const kShaderOutputVertex[2] = {
    "attribute vec3 aVertexPosition;\n"
    "attribute vec2 aTextureCoordGraph;\n"
    "varying vec2 vTextureCoordGraph;\n"
    "void main() {\ngl_Position = vec4(aVertexPosition, 1.0);\nvTextureCoordGraph = aTextureCoordGraph;\n}\n",
    "attribute vec3 aVertexPosition;\n"
    "attribute vec2 aTextureCoordGraph;\n"
    "attribute vec2 aTextureCoordVideo;\n"
    "varying vec2 vTextureCoordGraph;\n"
    "varying vec2 vTextureCoordVideo;\n"
    "void main() {\ngl_Position = vec4(aVertexPosition, 1.0);\n"
    "vTextureCoordGraph = aTextureCoordGraph;\nvTextureCoordVideo = aTextureCoordVideo;\n}\n"};

// Index 1 first lays the graphics over the video, then uses the resulting c.a to mix with the key
// colour. The first clamp keeps 1.0 - c.a from going negative, and c.a is rewritten last because
// the three colour lines still need its old value. With opaque video and cg.a = 0.5 after scaling,
// c.a = 0.5 + 0.25 = 0.75, so a quarter of the key colour enters the result. buildTable in
// wbx_softpresent.cpp repeats this arithmetic and must follow any change here.
const char* const kShaderOutputFragment[2] = {
    KEY_DEFINES "precision highp float;\n"
                "varying vec2 vTextureCoordGraph;\n"
                "uniform sampler2D uSamplerGraph;\n"
                "void main() {\nvec4 cg = texture2D(uSamplerGraph, vTextureCoordGraph);\nvec4 c;\n"
                "c.r = TRANSPARENT_R * (1.0 - cg.a) + cg.r * cg.a;\n"
                "c.g = TRANSPARENT_G * (1.0 - cg.a) + cg.g * cg.a;\n"
                "c.b = TRANSPARENT_B * (1.0 - cg.a) + cg.b * cg.a;\n"
                "c.a = TRANSPARENT_A * (1.0 - cg.a) + cg.a * cg.a;\n" CLAMP_A "gl_FragColor = c;\n}\n",
    KEY_DEFINES "precision highp float;\n"
                "varying vec2 vTextureCoordGraph;\n"
                "varying vec2 vTextureCoordVideo;\n"
                "uniform sampler2D uSamplerGraph;\n"
                "uniform sampler2D uSamplerVideo;\n"
                "uniform float     uAlphaGraph;\n"
                "void main() {\nvec4 cg = texture2D(uSamplerGraph, vTextureCoordGraph);\n"
                "vec4 cv = texture2D(uSamplerVideo, vTextureCoordVideo);\nvec4 c;\n"
                "cg.a = cg.a * uAlphaGraph;\n"
                "c.rgb = cv.rgb * (1.0 - cg.a) + cg.rgb * cg.a;\n"
                "c.a = cv.a * (1.0 - cg.a) + cg.a * cg.a;\n" CLAMP_A
                "c.r = TRANSPARENT_R * (1.0 - c.a) + c.r * c.a;\n"
                "c.g = TRANSPARENT_G * (1.0 - c.a) + c.g * c.a;\n"
                "c.b = TRANSPARENT_B * (1.0 - c.a) + c.b * c.a;\n"
                "c.a = TRANSPARENT_A * (1.0 - c.a) + c.a * c.a;\n" CLAMP_A "gl_FragColor = c;\n}\n"};
