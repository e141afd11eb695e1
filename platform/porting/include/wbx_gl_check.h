// The GL call check of the simulator's display code: every OpenGL ES call is followed by one
// glGetError, and an error is logged with the call's source text, the error's name and code,
// and the source file and line. Execution goes on as if the call had succeeded.
#ifndef WBX_GL_CHECK_H
#define WBX_GL_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

// Reads glGetError once and logs a non-zero code. Returns the code.
unsigned WbxGL_check(const char* callText, const char* file, int line);
// The name of a GL error code: "GL_INVALID_ENUM" ... or an empty text for another code.
const char* WbxGL_errorName(unsigned code);

#ifdef __cplusplus
}
#endif

// Runs a GL call and checks it.
#define WBX_GL_CHECK(call)                          \
    do {                                            \
        call;                                       \
        WbxGL_check(#call, __FILE__, __LINE__);     \
    } while (0)

#endif
