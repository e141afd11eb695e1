// Loading of the image library on first use, through the SDK's module loader.
#include "wbx_freeimage.h"

#include "mc_file.h"
#include "wbx_logfile.h"

#include <mutex>

bool WbxFreeImage_load(WbxFreeImage* out, const char* library) {
    if (!out || !library) return false;
    *out = WbxFreeImage{};
    McModule module = McModule_load(library);
    if (!module) {
        WbxLogfile_print("[PLATFORM][picture] cannot load the image library %s: pictures are not decoded\n",
                         library);
        return false;
    }
    WbxFreeImage table;
    const char* missing = nullptr;
// Each name is looked up as long as none before it was absent, so the log names the first missing
// symbol. The pointers go into the local table, and the caller's copy is assigned after all of
// them resolved, so unloading the module cannot leave it with dangling entries.
#define WBX_FREEIMAGE_RESOLVE(name)                                                                \
    if (!missing) {                                                                                \
        table.name = reinterpret_cast<decltype(table.name)>(McModule_findSymbol(module, "FreeImage_" #name)); \
        if (!table.name) missing = "FreeImage_" #name;                                             \
    }
    WBX_FREEIMAGE_FUNCTIONS(WBX_FREEIMAGE_RESOLVE)
#undef WBX_FREEIMAGE_RESOLVE
    if (missing) {
        WbxLogfile_print("[PLATFORM][picture] the image library %s has no %s: pictures are not decoded\n",
                         library, missing);
        McModule_unload(module);
        return false;
    }
    // Kept mapped for the life of the process: pictures and their bitmaps may outlive any caller.
    table.Initialise(FALSE);
    *out = table;
    return true;
}

const WbxFreeImage* WbxFreeImage_get() {
    static WbxFreeImage table;
    static bool loaded = false;
    static std::once_flag once;
    // Concurrent first callers wait here until one load has finished. A failure is remembered too:
    // later calls return null without another attempt.
    std::call_once(once, [] { loaded = WbxFreeImage_load(&table, WBX_FREEIMAGE_LIBRARY); });
    return loaded ? &table : nullptr;
}
