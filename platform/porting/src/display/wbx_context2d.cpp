// The GLES 2D drawing context: programs, locations and quad buffers; each draw is one fan.
#include "wbx_context2d.h"

#include "wbx_gl_check.h"
#include "wbx_logfile.h"
#include "wbx_shaders.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <atomic>
#include <cstdlib>

// Turns texture rectangles, colours and alpha values into textured quads drawn into whatever
// framebuffer and viewport are bound. WbxContext2D_initGL makes the buffers and vertex shaders,
// and each draw then picks a program slot from its arguments, has ready() link that slot if
// needed, loads texture coordinates, sets uniforms and issues the fan. Later draws share the
// buffers, program slots and scratch texture in WbxContext2D, so the GL context that owns them
// must be current for draws and for release. The overlay alpha is the one field accessed
// atomically; WbxContext2D_setAlphaPercent stores it and WbxContext2D_drawOutput reads it.
#define CHECK(call) WBX_GL_CHECK(call)

namespace {

// Four corners of a quad filling clip space, in fan order: (-1,-1), (1,-1), (1,1), (-1,1).
// kTexcoords lists its corners in the same order, since GL pairs the two arrays by index;
// reordering one alone would twist or mirror the image.
const GLfloat kPositions[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
const GLfloat kTexcoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};

// Returns 0 when GL hands out no name. On success the new buffer stays bound to target.
GLuint createBuffer(const void* data, GLsizeiptr size, GLenum target, GLenum usage) {
    GLuint name = 0;
    CHECK(glGenBuffers(1, &name));
    if (name == 0) return 0;
    CHECK(glBindBuffer(target, name));
    if (data && size) CHECK(glBufferData(target, size, data, usage));
    return name;
}

GLuint createShader(GLenum type, const char* source) {
    // Any type other than GL_VERTEX_SHADER is compiled as a fragment shader.
    const GLenum kind = type == GL_VERTEX_SHADER ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER;
    GLuint shader = glCreateShader(kind);
    WbxGL_check("glCreateShader(type)", __FILE__, __LINE__);
    if (shader == 0) return 0;
    CHECK(glShaderSource(shader, 1, &source, nullptr));
    CHECK(glCompileShader(shader));
    GLint ok = 0;
    CHECK(glGetShaderiv(shader, GL_COMPILE_STATUS, &ok));
    if (!ok) {
        GLint length = 0;
        CHECK(glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length));
        if (length != 0) {
            // The extra zeroed byte keeps the log terminated for the %s below, even if GL writes
            // nothing.
            char* log = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
            if (log) {
                CHECK(glGetShaderInfoLog(shader, length, nullptr, log));
                WbxLogfile_print("[PLATFORM][graphics][wbxge_context][_create_shader] Could not compile shader %d:\n%s\n",
                                 static_cast<int>(kind), log);
                std::free(log);
            }
        }
        CHECK(glDeleteShader(shader));
        return 0;
    }
    return shader;
}

// The shaders stay owned by the caller, even on failure, because one vertex shader is linked into
// many programs. A zero shader name gives 0 without touching GL.
GLuint createProgram(GLuint vertex, GLuint fragment) {
    if (!vertex || !fragment) return 0;
    GLuint program = glCreateProgram();
    WbxGL_check("glCreateProgram()", __FILE__, __LINE__);
    if (program == 0) return 0;
    CHECK(glAttachShader(program, vertex));
    CHECK(glAttachShader(program, fragment));
    CHECK(glLinkProgram(program));
    GLint ok = 0;
    CHECK(glGetProgramiv(program, GL_LINK_STATUS, &ok));
    if (ok != GL_TRUE) {
        GLint length = 0;
        CHECK(glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length));
        if (length != 0) {
            char* log = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
            if (log) {
                CHECK(glGetProgramInfoLog(program, length, nullptr, log));
                WbxLogfile_print("[PLATFORM][graphics][wbxge_context][_create_program] Could not link program:\n%s\n", log);
                std::free(log);
            }
        }
        CHECK(glDeleteProgram(program));
        return 0;
    }
    return program;
}

// GL returns -1 for a name that is not an active attribute, which includes one the compiler
// dropped as unused. That is not an error here: the draws test for a negative location and skip
// the matching setup.
GLint attrib(GLuint program, const char* name) {
    GLint at = glGetAttribLocation(program, name);
    WbxGL_check("glGetAttribLocation(program, name)", __FILE__, __LINE__);
    return at;
}

GLint uniform(GLuint program, const char* name) {
    GLint at = glGetUniformLocation(program, name);
    WbxGL_check("glGetUniformLocation(program, name)", __FILE__, __LINE__);
    return at;
}

// Compiles the fragment shader and links it with the vertex shader; false on failure.
template <typename P> bool buildProgram(P& p, GLuint vertex, const char* fragment) {
    p.shaderf = createShader(GL_FRAGMENT_SHADER, fragment);
    if (!p.shaderf) return false;
    p.program = createProgram(vertex, p.shaderf);
    if (!p.program) {
        // The fragment shader has to go here, because deleteProgram returns early for a slot whose
        // program is 0 and would never reach it.
        CHECK(glDeleteShader(p.shaderf));
        p.shaderf = 0;
        return false;
    }
    return true;
}

// The enable flag belongs to the GL context and the location number, not to the program. It is set
// once when a program is built, and the draws only set pointers, so they rely on these arrays
// staying enabled.
void enable(GLint location) {
    if (location >= 0) CHECK(glEnableVertexAttribArray(static_cast<GLuint>(location)));
}

bool buildComposite(WbxCompositeProgram& p, GLuint vertex, const char* fragment) {
    if (!buildProgram(p, vertex, fragment)) return false;
    p.aVertexPosition = attrib(p.program, "aVertexPosition");
    p.aTextureCoord = attrib(p.program, "aTextureCoord");
    p.uSampler = uniform(p.program, "uSampler");
    p.uColor = uniform(p.program, "uColor");
    p.uAlpha = uniform(p.program, "uAlpha");
    CHECK(glUseProgram(p.program));
    enable(p.aVertexPosition);
    enable(p.aTextureCoord);
    CHECK(glUseProgram(0));
    return true;
}

bool buildTransform(WbxTransformProgram& p, GLuint vertex, const char* fragment) {
    if (!buildProgram(p, vertex, fragment)) return false;
    p.aVertexPosition = attrib(p.program, "aVertexPosition");
    p.aTextureCoordDst = attrib(p.program, "aTextureCoordDst");
    p.aTextureCoordSrc = attrib(p.program, "aTextureCoordSrc");
    p.uSamplerDst = uniform(p.program, "uSamplerDst");
    p.uSamplerSrc = uniform(p.program, "uSamplerSrc");
    p.uTransColor = uniform(p.program, "uTransColor");
    p.uAlpha = uniform(p.program, "uAlpha");
    CHECK(glUseProgram(p.program));
    enable(p.aVertexPosition);
    enable(p.aTextureCoordDst);
    enable(p.aTextureCoordSrc);
    CHECK(glUseProgram(0));
    return true;
}

bool buildVideo(WbxVideoProgram& p, GLuint vertex, const char* fragment) {
    if (!buildProgram(p, vertex, fragment)) return false;
    p.aVertexPosition = attrib(p.program, "aVertexPosition");
    p.aTextureCoord = attrib(p.program, "aTextureCoord");
    p.uSamplerY = uniform(p.program, "uSamplerY");
    p.uSamplerU = uniform(p.program, "uSamplerU");
    p.uSamplerV = uniform(p.program, "uSamplerV");
    CHECK(glUseProgram(p.program));
    enable(p.aVertexPosition);
    enable(p.aTextureCoord);
    CHECK(glUseProgram(0));
    return true;
}

bool buildOutput(WbxOutputProgram& p, GLuint vertex, const char* fragment) {
    if (!buildProgram(p, vertex, fragment)) return false;
    p.aVertexPosition = attrib(p.program, "aVertexPosition");
    p.aTextureCoordGraph = attrib(p.program, "aTextureCoordGraph");
    p.aTextureCoordVideo = attrib(p.program, "aTextureCoordVideo");
    p.uAlphaGraph = uniform(p.program, "uAlphaGraph");
    p.uSamplerGraph = uniform(p.program, "uSamplerGraph");
    p.uSamplerVideo = uniform(p.program, "uSamplerVideo");
    CHECK(glUseProgram(p.program));
    enable(p.aVertexPosition);
    enable(p.aTextureCoordGraph);
    enable(p.aTextureCoordVideo);
    CHECK(glUseProgram(0));
    return true;
}

void deleteShader(uint32_t& name) {
    if (name) CHECK(glDeleteShader(name));
    name = 0;
}

template <typename P> void deleteProgram(P& p) {
    // Clearing the flag even for an empty slot lets a link that failed be attempted again after
    // the next WbxContext2D_initGL.
    p.tried = false;
    if (p.program == 0) return;
    deleteShader(p.shaderf);
    CHECK(glDeleteProgram(p.program));
    p.program = 0;
}

// Every program is linked on its first draw, not when the context is made: the software GL
// driver keeps most of a megabyte for each linked program, and a box at rest draws with a few
// of the 35 (a page's layer and the output). A program whose link failed stays unlinked and
// its draws fail, as they did when the whole context failed to start.
template <typename P, typename Build> bool ready(P& p, GLuint vertex, const char* fragment, Build build) {
    // The vertex shader is 0 until WbxContext2D_initGL has run, so an early draw fails here
    // without using up its one attempt.
    if (!p.program && !p.tried && vertex && fragment) {
        // Set before the build so that a failing shader is compiled and logged once, not on every
        // draw. The build's own result can be ignored, because a failure leaves p.program at 0.
        p.tried = true;
        build(p, vertex, fragment);
    }
    return p.program != 0;
}

// Loads the user buffer unless the rectangle is the default one; true when it was loaded.
bool setTexcoords(GLuint buffer, const WbxTexRect* r) {
    // Exact float comparison is fine, as 0 and 1 have exact representations; a near miss merely
    // costs an upload. On false the caller must use the constant bufTexcoordNormal, since the user
    // buffer may still hold an earlier draw's rectangle.
    if (r->left == kTexcoords[0] && r->top == kTexcoords[1] && r->right == kTexcoords[4] && r->bottom == kTexcoords[5])
        return false;
    // Expands the rectangle in the corner order of kPositions. For left 0.25, top 0, right 0.75,
    // bottom 0.5 this gives (0.25,0), (0.75,0), (0.75,0.5), (0.25,0.5).
    const GLfloat coords[8] = {r->left, r->top, r->right, r->top, r->right, r->bottom, r->left, r->bottom};
    CHECK(glBindBuffer(GL_ARRAY_BUFFER, buffer));
    CHECK(glBufferData(GL_ARRAY_BUFFER, sizeof coords, coords, GL_STATIC_DRAW));
    return true;
}

void attribute(GLint location, GLuint buffer, GLint size) {
    if (location < 0) return;
    // glVertexAttribPointer records the buffer bound at the time of the call, so the bind must
    // come first. The null pointer then means offset 0 in that buffer, and stride 0 means tightly
    // packed floats.
    CHECK(glBindBuffer(GL_ARRAY_BUFFER, buffer));
    CHECK(glVertexAttribPointer(static_cast<GLuint>(location), size, GL_FLOAT, GL_FALSE, 0, nullptr));
}

// Leaves the given unit active, so a later glBindTexture without its own glActiveTexture acts on
// that unit.
void bindUnit(GLenum unit, GLuint texture) {
    CHECK(glActiveTexture(unit));
    CHECK(glBindTexture(GL_TEXTURE_2D, texture));
}

// Takes 0xAARRGGBB and writes red, green, blue, alpha, each scaled to 0..1. For example 0xFF804000
// becomes about 0.502, 0.251, 0, 1.
void colourVector(uint32_t c, GLfloat* v) {
    v[0] = static_cast<GLfloat>((c >> 16) & 0xFF) / 255.0f;
    v[1] = static_cast<GLfloat>((c >> 8) & 0xFF) / 255.0f;
    v[2] = static_cast<GLfloat>(c & 0xFF) / 255.0f;
    v[3] = static_cast<GLfloat>((c >> 24) & 0xFF) / 255.0f;
}

const WbxTexRect kDefaultRect = {0, 0, 1, 1};

} // namespace

extern "C" {

// Makes no GL call, so it needs no current context. The zeroed memory matters: a zero glMade makes
// WbxContext2D_releaseGL a no-op, and zero names mark every shader and program as not yet made.
WbxContext2D* WbxContext2D_createWithoutGL(void) {
    auto* c = static_cast<WbxContext2D*>(std::calloc(1, sizeof(WbxContext2D)));
    if (!c) return nullptr;
    c->graphAlpha = 1.0f;
    colourVector(WBX_KEY_COLOUR, c->transclr);
    return c;
}

WbxContext2D* WbxContext2D_create(void) {
    WbxContext2D* c = WbxContext2D_createWithoutGL();
    if (!c) return nullptr;
    if (!WbxContext2D_initGL(c)) {
        // A failed WbxContext2D_initGL has already released its objects and cleared glMade, so
        // this only frees the memory.
        WbxContext2D_destroy(c);
        return nullptr;
    }
    return c;
}

void WbxContext2D_destroy(WbxContext2D* c) {
    if (!c) return;
    WbxContext2D_releaseGL(c);
    std::free(c);
}

bool WbxContext2D_initGL(WbxContext2D* c) {
    if (!c) return false;
    // Set before the first object is made, so that WbxContext2D_releaseGL does not return early
    // when a later step fails and the partial set needs deleting.
    c->glMade = 1;
    c->bufVertexNormal = createBuffer(kPositions, sizeof kPositions, GL_ARRAY_BUFFER, GL_STATIC_DRAW);
    c->bufVertexUser = createBuffer(kPositions, sizeof kPositions, GL_ARRAY_BUFFER, GL_STATIC_DRAW);
    c->bufTexcoordNormal = createBuffer(kTexcoords, sizeof kTexcoords, GL_ARRAY_BUFFER, GL_STATIC_DRAW);
    c->bufTexcoordUser1 = createBuffer(kTexcoords, sizeof kTexcoords, GL_ARRAY_BUFFER, GL_STATIC_DRAW);
    c->bufTexcoordUser2 = createBuffer(kTexcoords, sizeof kTexcoords, GL_ARRAY_BUFFER, GL_STATIC_DRAW);
    bool ok = (c->graphshvc = createShader(GL_VERTEX_SHADER, kShaderVertexOne)) != 0 &&
              (c->graphshvt = createShader(GL_VERTEX_SHADER, kShaderVertexTwo)) != 0;
    // The vertex shaders are compiled now; the programs are linked on their first draw.
    ok = ok && (c->videoshvv = createShader(GL_VERTEX_SHADER, kShaderVertexOne)) != 0;
    // The first failure ends the loop; shader names not reached remain as they were, and the
    // release below skips those that are zero.
    for (int k = 0; ok && k < 2; ++k) ok = (c->outshvect[k] = createShader(GL_VERTEX_SHADER, kShaderOutputVertex[k])) != 0;
    if (!ok) WbxContext2D_releaseGL(c);
    return ok;
}

void WbxContext2D_releaseGL(WbxContext2D* c) {
    if (!c || !c->glMade) return;
    c->glMade = 0;
    // GL postpones deleting a program that is current, so none may be in use here. Vertex shaders
    // can be deleted ahead of their programs, as GL keeps an attached shader until the program
    // lets go of it.
    CHECK(glUseProgram(0));
    deleteShader(c->graphshvc);
    deleteShader(c->graphshvt);
    for (auto& p : c->composite) deleteProgram(p);
    for (auto& p : c->transform) deleteProgram(p);
    deleteShader(c->videoshvv);
    deleteProgram(c->videorder);
    for (int k = 0; k < 2; ++k) {
        deleteShader(c->outshvect[k]);
        deleteProgram(c->outrender[k]);
    }
    if (c->scratchTexture) CHECK(glDeleteTextures(1, &c->scratchTexture));
    c->scratchTexture = 0;
    // The size is reset along with the name so that it never describes a texture that is gone.
    c->scratchWidth = c->scratchHeight = 0;
    // The buffers go with the EGL context, which is destroyed right after this.
}

bool WbxContext2D_setAlphaPercent(WbxContext2D* c, unsigned percent) {
    if (!c) return false;
    float a = static_cast<float>(percent) / 100.0f;
    // Values over 100 saturate: 40 gives 0.4, while 250 gives 2.5 and is cut to 1.
    if (a > 1.0f) a = 1.0f;
    if (a < 0.0f) a = 0.0f;
    // The atomic store lets one thread change the alpha while another draws. Relaxed order is
    // enough for a lone value, but it publishes no other field along with it.
    std::atomic_ref<float>(c->graphAlpha).store(a, std::memory_order_relaxed);
    return true;
}

// Copies exactly four words, so params must point to at least four; the caller may reuse its array
// afterwards.
bool WbxContext2D_setParams(WbxContext2D* c, const uint32_t* params) {
    if (!c || !params) return false;
    for (int i = 0; i < 4; ++i) c->ioctlParams[i] = params[i];
    return true;
}

// The pointer leads into the context itself, as four floats in red, green, blue, alpha order, and
// is dead after WbxContext2D_destroy.
const float* WbxContext2D_getKeyColor(WbxContext2D* c) { return c ? c->transclr : nullptr; }

bool WbxContext2D_drawComposite(WbxContext2D* c, uint32_t texture, const WbxTexRect* rect, uint32_t colour,
                                int32_t mode, const uint32_t* alpha) {
    if (!c || !rect) return false;
    int index;
    // Each mode owns a pair of slots, the even one without alpha and the odd one with it. Mode 1
    // gives slot 4, or 5 when alpha is passed; unlike in WbxContext2D_drawTransform, an alpha of
    // 255 still selects the odd slot.
    switch (mode) {
    case -1: index = 0; break;
    case 0: index = 2; break;
    case 1: index = 4; break;
    case 2: index = 6; break;
    default: return false;
    }
    if (alpha) ++index;
    // This is a reference to the slot, not a copy, so it shows the program and locations that
    // ready() fills in on the next line.
    const WbxCompositeProgram& p = c->composite[index];
    if (!ready(c->composite[index], c->graphshvc, WbxShader_compositeFragments[index], buildComposite)) return false;
    GLfloat colourV[4];
    colourVector(colour, colourV);
    const bool user = setTexcoords(c->bufTexcoordUser1, rect);
    // glUniform calls act on the current program, so this has to precede them.
    CHECK(glUseProgram(p.program));
    attribute(p.aVertexPosition, c->bufVertexNormal, 3);
    attribute(p.aTextureCoord, user ? c->bufTexcoordUser1 : c->bufTexcoordNormal, 2);
    if (p.uSampler >= 0) {
        bindUnit(GL_TEXTURE0, texture);
        CHECK(glUniform1i(p.uSampler, 0));
    }
    if (p.uColor >= 0) CHECK(glUniform4fv(p.uColor, 1, colourV));
    // Only the low byte of the alpha word counts: 128 becomes about 0.502.
    if (p.uAlpha >= 0) CHECK(glUniform1f(p.uAlpha, alpha ? static_cast<GLfloat>(*alpha & 0xFF) / 255.0f : 0.0f));
    CHECK(glDrawArrays(GL_TRIANGLE_FAN, 0, 4));
    bindUnit(GL_TEXTURE0, 0);
    CHECK(glUseProgram(0));
    return true;
}

bool WbxContext2D_drawTransform(WbxContext2D* c, uint32_t dstTexture, const WbxTexRect* dstRect, uint32_t srcTexture,
                                const WbxTexRect* srcRect, int32_t blitMode, int32_t, int32_t blend,
                                const uint32_t* alpha) {
    if (!c || !dstRect || !srcRect) return false;
    if (blitMode < 0 || blitMode > 3 || blend < 0 || blend > 2) return false;
    // Full alpha is treated as no alpha and takes the plain variant. As b is 1 only for a non-null
    // pointer, the later read of *alpha guarded by b cannot hit null.
    const int b = alpha && (*alpha & 0xFF) != 255 ? 1 : 0;
    // Three blends times two alpha variants make six slots per blit mode. Blit mode 2, blend 1 and
    // alpha 128 give 12 + 2 + 1 = 15; the range check above keeps the result within 0..23.
    const int slot = 6 * blitMode + 2 * blend + b;
    const WbxTransformProgram& p = c->transform[slot];
    if (!ready(c->transform[slot], c->graphshvt, WbxShader_transformFragments[slot], buildTransform)) return false;

    // A blend reads the destination's old pixels. The destination texture is attached to the
    // bound framebuffer, and sampling it while drawing into it is undefined, so the viewport's
    // region is first copied into a scratch texture, which the draw samples instead.
    uint32_t dstSample = dstTexture;
    WbxTexRect dstSampleRect = *dstRect;
    // A shader without an active destination sampler never reads the old pixels, so the copy is
    // skipped for it, as it is for blend 0.
    if (blend != 0 && p.uSamplerDst >= 0) {
        GLint vp[4] = {0, 0, 0, 0};
        CHECK(glGetIntegerv(GL_VIEWPORT, vp));
        if (vp[2] > 0 && vp[3] > 0) {
            if (!c->scratchTexture) CHECK(glGenTextures(1, &c->scratchTexture));
            CHECK(glActiveTexture(GL_TEXTURE0));
            CHECK(glBindTexture(GL_TEXTURE_2D, c->scratchTexture));
            // The viewport can have any size, and core GLES 2 treats a texture with
            // non-power-of-two sides as incomplete unless it clamps to the edge and uses a filter
            // without mipmaps.
            CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
            CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
            CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST));
            CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST));
            // Reads from the bound framebuffer and redefines the texture's storage each time, so
            // the scratch texture follows the viewport size. It must run before the draw changes
            // those pixels.
            CHECK(glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, vp[0], vp[1], vp[2], vp[3], 0));
            CHECK(glBindTexture(GL_TEXTURE_2D, 0));
            c->scratchWidth = vp[2];
            c->scratchHeight = vp[3];
            dstSample = c->scratchTexture;
            // The copy holds exactly the viewport's region, so the whole texture is sampled and
            // the caller's dstRect no longer applies.
            dstSampleRect = kDefaultRect;
        }
    }

    // The source uses user buffer 1 and the destination user buffer 2. They must be separate,
    // because both are read by the same draw and a second upload to one buffer would replace the
    // first.
    const bool user1 = setTexcoords(c->bufTexcoordUser1, srcRect);
    const bool user2 = setTexcoords(c->bufTexcoordUser2, &dstSampleRect);
    CHECK(glUseProgram(p.program));
    attribute(p.aVertexPosition, c->bufVertexNormal, 3);
    attribute(p.aTextureCoordDst, user2 ? c->bufTexcoordUser2 : c->bufTexcoordNormal, 2);
    attribute(p.aTextureCoordSrc, user1 ? c->bufTexcoordUser1 : c->bufTexcoordNormal, 2);
    if (p.uSamplerDst >= 0) {
        bindUnit(GL_TEXTURE0, dstSample);
        CHECK(glUniform1i(p.uSamplerDst, 0));
    }
    if (p.uSamplerSrc >= 0) {
        bindUnit(GL_TEXTURE1, srcTexture);
        CHECK(glUniform1i(p.uSamplerSrc, 1));
    }
    if (p.uTransColor >= 0) CHECK(glUniform4f(p.uTransColor, 0.0f, 0.0f, 0.0f, 0.0f));
    if (p.uAlpha >= 0) CHECK(glUniform1f(p.uAlpha, b ? static_cast<GLfloat>(*alpha & 0xFF) / 255.0f : 0.0f));
    CHECK(glDrawArrays(GL_TRIANGLE_FAN, 0, 4));
    bindUnit(GL_TEXTURE0, 0);
    bindUnit(GL_TEXTURE1, 0);
    // Unbinding left unit 1 active; going back to unit 0 keeps later texture calls that pick no
    // unit from landing on unit 1.
    CHECK(glActiveTexture(GL_TEXTURE0));
    CHECK(glUseProgram(0));
    return true;
}

bool WbxContext2D_drawVideo(WbxContext2D* c, uint32_t y, uint32_t u, uint32_t v, const WbxTexRect* rect) {
    // The null checks come first, as ready() takes fields of c by reference.
    if (!c || !rect || !ready(c->videorder, c->videoshvv, kShaderVideo, buildVideo)) return false;
    const WbxVideoProgram& p = c->videorder;
    const bool user = setTexcoords(c->bufTexcoordUser1, rect);
    CHECK(glUseProgram(p.program));
    attribute(p.aVertexPosition, c->bufVertexNormal, 3);
    attribute(p.aTextureCoord, user ? c->bufTexcoordUser1 : c->bufTexcoordNormal, 2);
    // The three planes sit on units 0, 1 and 2. A sampler uniform takes the unit's index, not the
    // texture name or the GL_TEXTUREn constant.
    if (p.uSamplerY >= 0) { bindUnit(GL_TEXTURE0, y); CHECK(glUniform1i(p.uSamplerY, 0)); }
    if (p.uSamplerU >= 0) { bindUnit(GL_TEXTURE1, u); CHECK(glUniform1i(p.uSamplerU, 1)); }
    if (p.uSamplerV >= 0) { bindUnit(GL_TEXTURE2, v); CHECK(glUniform1i(p.uSamplerV, 2)); }
    CHECK(glDrawArrays(GL_TRIANGLE_FAN, 0, 4));
    bindUnit(GL_TEXTURE0, 0);
    CHECK(glUseProgram(0));
    return true;
}

bool WbxContext2D_drawOutput(WbxContext2D* c, uint32_t graphTexture, const WbxTexRect* graphRect,
                             uint32_t videoTexture, const WbxTexRect* videoRect) {
    // The graph texture is required, while a video texture of 0 means there is no video, and
    // videoRect may then be null.
    if (!c || graphTexture == 0 || !graphRect || (videoTexture && !videoRect)) return false;
    const bool user1 = setTexcoords(c->bufTexcoordUser1, graphRect);
    const bool user2 = videoTexture ? setTexcoords(c->bufTexcoordUser2, videoRect) : false;
    // Slot 0 draws the graph layer alone and slot 1 draws it together with video. Each has its own
    // vertex and fragment shader, so the same k must index all three arrays.
    const int k = videoTexture ? 1 : 0;
    const WbxOutputProgram& p = c->outrender[k];
    if (!ready(c->outrender[k], c->outshvect[k], kShaderOutputFragment[k], buildOutput)) return false;
    CHECK(glUseProgram(p.program));
    attribute(p.aVertexPosition, c->bufVertexNormal, 3);
    attribute(p.aTextureCoordGraph, user1 ? c->bufTexcoordUser1 : c->bufTexcoordNormal, 2);
    if (videoTexture) attribute(p.aTextureCoordVideo, user2 ? c->bufTexcoordUser2 : c->bufTexcoordNormal, 2);
    // The alpha is read afresh at each draw, so a change made by WbxContext2D_setAlphaPercent
    // shows from a following output draw without rebuilding anything.
    if (p.uAlphaGraph >= 0) glUniform1f(p.uAlphaGraph, std::atomic_ref<float>(c->graphAlpha).load(std::memory_order_relaxed));
    if (p.uSamplerGraph >= 0) {
        bindUnit(GL_TEXTURE0, graphTexture);
        CHECK(glUniform1i(p.uSamplerGraph, 0));
    }
    if (videoTexture && p.uSamplerVideo >= 0) {
        bindUnit(GL_TEXTURE1, videoTexture);
        CHECK(glUniform1i(p.uSamplerVideo, 1));
    }
    CHECK(glDrawArrays(GL_TRIANGLE_FAN, 0, 4));
    bindUnit(GL_TEXTURE0, 0);
    CHECK(glUseProgram(0));
    return true;
}

} // extern "C"
