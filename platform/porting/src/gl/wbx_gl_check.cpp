// The GL call check.
#include "wbx_gl_check.h"

#include "wbx_logfile.h"

#include <GLES2/gl2.h>

extern "C" {

// An unlisted code gives an empty name; the log line still carries its hex value.
const char* WbxGL_errorName(unsigned code) {
    switch (code) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case 0x0503: return "GL_STACK_OVERFLOW";
    case 0x0504: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    default: return "";
    }
}

// glGetError clears the flag it returns and may report an error left by an earlier call, so this
// must directly follow the call named in callText.
unsigned WbxGL_check(const char* callText, const char* file, int line) {
    const unsigned code = glGetError();
    if (code != GL_NO_ERROR)
        WbxLogfile_print("[PLATFORM][wbxEGL] %s failed (%s:0x%04x) %s(%d), error.\n", callText ? callText : "",
                         WbxGL_errorName(code), code, file ? file : "", line);
    return code;
}

} // extern "C"
