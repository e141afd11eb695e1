// The simulator's key = value settings store (windevice.ini and winuri.ini): a hash
// table of entries that also keeps the file order. Getters and setters take
// printf-style key formats; a null store selects the process-wide device settings.
#pragma once

#include <cstdarg>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WbxInifile WbxInifile;

enum { WBX_INIFILE_EMPTY = 1, WBX_INIFILE_LOADED = 2 };

WbxInifile* WbxInifile_create(void);
void WbxInifile_destroy(WbxInifile* store);
void WbxInifile_clear(WbxInifile* store);
int WbxInifile_state(WbxInifile* store);

bool WbxInifile_load(WbxInifile* store, const char* path);
bool WbxInifile_save(WbxInifile* store, const char* path);

const char* WbxInifile_getString(WbxInifile* store, const char* keyFormat, ...)
    __attribute__((format(printf, 2, 3)));
int WbxInifile_getInt(WbxInifile* store, const char* keyFormat, ...)
    __attribute__((format(printf, 2, 3)));
bool WbxInifile_getBool(WbxInifile* store, const char* keyFormat, ...)
    __attribute__((format(printf, 2, 3)));

bool WbxInifile_setString(WbxInifile* store, const char* keyFormat, const char* value, ...);
bool WbxInifile_setInt(WbxInifile* store, const char* keyFormat, int value, ...);
bool WbxInifile_setBool(WbxInifile* store, const char* keyFormat, int value, ...);

// The device settings store: emptied at porting start-up, cleared at shutdown.
void WbxInifile_initDevice(void);
void WbxInifile_finalizeDevice(void);

#ifdef __cplusplus
}
#endif
