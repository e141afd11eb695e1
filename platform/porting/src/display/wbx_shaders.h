// Shader sources shared inside the display unit.
#ifndef WBX_SHADERS_H
#define WBX_SHADERS_H

extern const char kShaderVertexOne[];
extern const char kShaderVertexTwo[];
extern const char kShaderVideo[];
extern const char* const kShaderOutputVertex[2];
extern const char* const kShaderOutputFragment[2];

#endif
