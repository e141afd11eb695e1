// The AV manager's module shell: the handle record, the "avmgr" table and its registration,
// the lookups of the "ca" and "dvbcore" tables, the control hooks, and the "graphics"
// display device registered with the device registry.
//
// Threads: the hooks run on the middleware thread during start-up and shutdown; the table's
// slots are called from any module thread.
#include "avmgr.h"

#include "avmgr_ifaces.h"
#include "avmgr_internal.h"
#include "avmgr_log.h"
#include "gfx_window.h"
#include "sdk_device.h"
#include "sdk_module.h"
#include "tavrix_porting.h"

#include <strings.h>

#include <cstring>

using namespace avm;

namespace {

AvmgrHandle g_handle;

const AvmgrInterface g_interface = {
    AVManager_getHandle, AVManager_getSample, AVManager_createWindow, AVManager_open,
    AVManager_close,     AVManager_releaseDevice, AVManager_ioctl, AVManager_windowCtl,
    AVManager_displayCtl, AVManager_closeSample, AVManager_ipServicePlay,
};

void lookUpTables()
{
    if (!avmgr_caTable())
        avmgr_setCaTable(static_cast<void* const*>(sdk_getModuleOps("ca")));
    if (!avmgr_dvbcoreTable())
        avmgr_setDvbcoreTable(static_cast<void* const*>(sdk_getDvbcoreOps()));
}

// ---- the "graphics" display device ---------------------------------------------------------

constexpr const char* kGraphicsDevice = "graphics";
enum { kDisplayOpen = 12, kDisplayClose = 13, kDisplayHandle = 14 };

struct GraphicsDevice {
    int32_t command;
    int32_t display;
};

GraphicsDevice g_device;

void* deviceContext(void*, void*) { return &g_device; }

int deviceClose(void* context)
{
    auto* d = static_cast<GraphicsDevice*>(context);
    if (d && d->display) {
        tavrix_porting_display_close(d->display);
        d->display = 0;
    }
    return 0;
}

int deviceCommand(void* context, const char* name)
{
    auto* d = static_cast<GraphicsDevice*>(context);
    if (!d)
        return 0;
    if (name && std::strcmp(name, "display-open") == 0)
        d->command = kDisplayOpen;
    else if (name && std::strcmp(name, "display-close") == 0)
        d->command = kDisplayClose;
    else if (name && std::strcmp(name, "display-handle") == 0)
        d->command = kDisplayHandle;
    else
        d->command = 0;
    return 0;
}

int deviceGet(void* context, void* out, int)
{
    auto* d = static_cast<GraphicsDevice*>(context);
    if (!d || d->command != kDisplayHandle || !out)
        return 0;
    std::memcpy(out, &d->display, 4);
    return 4;
}

int deviceExecute(void* context, const void*, int)
{
    auto* d = static_cast<GraphicsDevice*>(context);
    if (!d)
        return 0;
    if (d->command == kDisplayOpen && !d->display)
        d->display = tavrix_porting_display_open(0);
    else if (d->command == kDisplayClose && d->display)
        deviceClose(d);
    return 0;
}

const SdkDeviceOps g_deviceOps = {deviceContext, deviceClose, deviceCommand, deviceGet, deviceExecute, {}};

} // namespace

namespace avm {

void closeDisplayThroughDevice(AVManager* me)
{
    SdkDeviceOps ops;
    if (sdk_device_lookup(kGraphicsDevice, &ops) != 0 || !ops.open)
        return;
    void* context = ops.open(nullptr, nullptr);
    if (!context)
        return;
    if (ops.ioctl)
        ops.ioctl(context, "display-close");
    if (ops.write)
        ops.write(context, nullptr, 0);
    me->display = 0;
}

void screenSize(int* width, int* height)
{
    int x = 0, y = 0;
    *width = *height = 0;
    gfx_window_get_rect(nullptr, &x, &y, width, height);
}

} // namespace avm

extern "C" {

AVManager* AVManager_getHandle(void)
{
    if (!g_handle.handle) {
        AVM_LOG("[RAZEVA][AVMGR][AVManager_getHandle] avmgrhandle->handle is null please check!!!\n");
        AVM_BREAK();
    }
    return g_handle.handle;
}

const AvmgrInterface* AVManager_interface(void) { return &g_interface; }

int AVManager_initialize(void)
{
    if (g_handle.handle)
        return 1;
    SdkModule module{};
    module.table = const_cast<AvmgrInterface*>(&g_interface);
    if (!sdk_registerModule("avmgr", &module))
        AVM_LOG("[RAZEVA][AVMGR] AVManager_initialize: \"avmgr\" is registered already\n");
    lookUpTables();
    sdk_install_device(kGraphicsDevice, &g_deviceOps);
    if (AVManager_new(0, &g_handle) != 0)
        std::memset(&g_handle, 0, sizeof g_handle);
    return 1;
}

int AVManager_start(void)
{
    lookUpTables();
    return 1;
}

int AVManager_finalize(void)
{
    if (!g_handle.handle)
        return 1;
    AVManager_delete(g_handle.handle);
    // The decoders were taken by their first open; the manager is their one user, so it
    // also lets the decoder families go (the porting layer then lets the A/V library go
    // once its last user has).
    tavrix_porting_vdec_exit();
    tavrix_porting_adec_exit();
    avmgr_setCaTable(nullptr);
    avmgr_setDvbcoreTable(nullptr);
    sdk_unregisterModule("avmgr");
    sdk_uninstall_device(kGraphicsDevice);
    std::memset(&g_handle, 0, sizeof g_handle);
    return 1;
}

int AVManager_queryGraphicsDevice(const char* name, void* table)
{
    if (name && table && strcasecmp(name, kGraphicsDevice) == 0)
        std::memcpy(table, &g_deviceOps, sizeof g_deviceOps);
    return 0;
}

} // extern "C"
