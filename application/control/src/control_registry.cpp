// The one place where modules put their hooks and services in the control module's reach:
// control's built-in list, which fills the registry's table (control_registry_table.cpp).
#include "control_registry.h"

#include "control_interface.h"
#include "control_internal.h"

#include "avmgr.h"
#include "browserapp.h"
#include "ca_module.h"
#include "focus_settings.h"
#include "configure.h"
#include "dsmcc.h"
#include "dvb_epg.h"
#include "dvbc_si_values.h"
#include "dvb_monitor.h"
#include "dvb_startup.h"
#include "dvb_siservice.h"
#include "dvb_user_manager.h"
#include "cajsi.h"
#include "dvbjsi.h"
#include "tavrix3js.h"
#include "mc_transport.h"
#include "mc_wave.h"
#include "message_manager.h"
#include "midlet_plugin.h"
#include "commonjsi.h"
#include "miscx.h"
#include "mp3_module.h"
#include "vod_bridge.h"
#include "vod_module.h"
#include "rtsock.h"
#include "ts_player.h"
#include "mc_graphics.h"
#include "sdk_containers.h"
#include "sdk_ffs.h"
#include "sdk_rdfs.h"
#include "sdk_sysinfo.h"
#include "sdk_timer.h"
#include "soundeffect_api.h"
#include "speech_module.h"
#include "standby.h"
#include "storage_manager.h"
#include "sys_socket_manager.h"
#include "transport.h"
#include "module_ssl.h"
#include "ssl_certificate.h"
#include "http_download.h"
#include "loader_api.h"
#include "netdev.h"
#include "gfx_window.h"
#include "graphics_font.h"
#include "hwsurface.h"
#include "gif_decoder.h"
#include "png_decoder.h"
#include "jpeg_decoder.h"
#include "image_manager.h"
#include "window_manager.h"
#include "unitime.h"
#include "volume.h"
#include "watermark.h"
#include "appdownload.h"
#include "app_engine.h"
#include "jsbridge.h"
#include "startup_mgr.h"
#include "photo.h"
#include "stock_plugin.h"
#include "ime_api.h"
#include "web_browser.h"
#include "web_engine.h"

#include <libxml/parser.h>

namespace {

// The application manager engine's start-up content "App" (its instance and its start) and
// the code-download rule its page downloads follow.
int registerAppContent(const char *name, void *(*getInstance)(void *), int (*start)(void *), uint32_t flags) {
  static DvbStartUpContentOps ops{};
  ops.getInstance = getInstance;
  ops.start = start;
  return DvbAppStartUpMgr_registerContent(name, &ops, flags);
}

void installAppEngine() {
  AppEngineNeighbour n = *AppMgrEngine_neighbour();
  n.registerContent = registerAppContent;
  n.taskFinished = DvbAppStartUpMgr_taskFinished;
  n.trustedOrigin = jsbridge_code_url_allowed;
  AppMgrEngine_setNeighbour(&n);
  AppMgrEngine_install();
}

}  // namespace

extern "C" void ControlRegistry_builtin(ControlRegistry *r) {
  *r = ControlRegistry{};
  // The DVB configuration; libxml2's global state goes once, at process exit, after the engine
  // that shares it.
  r->Configure_initialize = Configure_initialize;
  r->Configure_start = Configure_start;
  r->Configure_finalize = Configure_finalize;
  r->xmlCleanupParser = xmlCleanupParser;
  // The settings store: created and loaded after the configuration, applied by the last
  // initialise step; the time module stores its zone through the service entry.
  r->ADStorage_initialize = ADStorage_initialize;
  r->ADStorage_start = ADStorage_start;
  r->ADStorage_finalize = ADStorage_finalize;
  r->StorageManager_reset = StorageManager_reset;
  r->StorageManager_setValue2 = StorageManager_setValue2;
  // SDK library: resource images.
  r->sdk_rdfs_init = sdk_rdfs_init;
  r->sdk_rdfs_exit = sdk_rdfs_exit;
  // SDK library: the NVRAM flash device under the flash file systems.
  r->sdk_ffs_init = sdk_ffs_init;
  r->sdk_ffs_exit = sdk_ffs_exit;
  // SDK library: system information, SDK timers and the SetTimer manager, plug-in registry.
  r->sdk_get_system_info = sdk_get_system_info;
  r->sdk_timer_init = sdk_timer_init;
  r->sdk_timer_stop = sdk_timer_stop;
  r->sdk_timer_uninit = sdk_timer_uninit;
  r->sdk_npplugin_init = sdk_npplugin_init;
  r->sdk_npplugin_exit = sdk_npplugin_exit;
  // The engine runtime.
  r->WebEngine_prepare = WebEngine_prepare;
  r->WebBrowser_prepareFrames = WebBrowser_prepareFrames;
  r->WebEngine_serveStartup = WebEngine_serveStartup;
  r->WebEngine_serveStartupWhile = WebEngine_serveStartupWhile;
  r->WebEngine_start = WebEngine_start;
  r->WebEngine_stop = WebEngine_stop;
  r->WebEngine_shutdown = WebEngine_shutdown;
  r->SetTimerManager_initialize = SetTimerManager_initialize;
  r->SetTimerManager_start = SetTimerManager_start;
  r->SetTimerManager_stop = SetTimerManager_stop;
  r->SetTimerManager_finalize = SetTimerManager_finalize;
  // The wave service: sounds mixed into the last porting mixer, and the direct mixers.
  r->McWave_initialize = McWave_initialize;
  r->McWave_finalize = McWave_finalize;
  // Transport service: tuners, demultiplexers and section filters.
  r->McTransport_initialize = McTransport_initialize;
  r->McTransport_finalize = McTransport_finalize;
  r->McTransport_start = [] { return McTransport_start(nullptr); };
  r->McTransport_stop = McTransport_stop;
  // The common JavaScript module, with the hardware classes' definitions and instance in
  // place before its page objects start.
  r->CommonJSI_initialize = [] { return Tavrix3JS_install(), CommonJSI_initialize(); };
  r->CommonJSI_start = CommonJSI_start;
  r->CommonJSI_stop = [] { return CommonJSI_stop(), 0; };
  r->CommonJSI_finalize = [] { return CommonJSI_finalize(), 0; };
  // Small application modules: misc, the message store, unified time, standby.
  r->MiscX_initialize = MiscX_initialize;
  r->MiscX_start = MiscX_start;
  r->MiscX_stop = MiscX_stop;
  r->MiscX_finalize = MiscX_finalize;
  r->MessageManager_initialize = MessageManager_initialize;
  r->MessageManager_start = MessageManager_start;
  r->MessageManager_stop = MessageManager_stop;
  r->MessageManager_finalize = MessageManager_finalize;
  r->Volume_initialize = Volume_initialize;
  r->Volume_start = Volume_start;
  r->Volume_stop = Volume_stop;
  r->Volume_finalize = Volume_finalize;
  r->Dazuvuriv_initialize = Dazuvuriv_initialize;
  r->Dazuvuriv_start = Dazuvuriv_start;
  r->Dazuvuriv_stop = Dazuvuriv_stop;
  r->Dazuvuriv_finalize = Dazuvuriv_finalize;
  r->Standby_initialize = Standby_initialize;
  r->Standby_start = Standby_start;
  r->Standby_stop = Standby_stop;
  r->Standby_finalize = Standby_finalize;
  // Conditional access: the manager and "ca" come up before the DVB core starts, the peers are
  // looked up once every module has initialised; the standby module tells it of standby.
  // The page object "CA": its entry and its CA event listener go in before the CA module starts.
  r->CAJSI_initialize = CAJSI_initialize;
  r->CAJSI_start = CAJSI_start;
  r->CAJSI_stop = [] { return CAJSI_stop(), 0; };
  r->CAJSI_exit = CAJSI_exit;
  r->CAModule_initialize = [] { return CAModule_initialize(nullptr); };
  r->CAModule_start = CAModule_start;
  r->CAModule_exit = CAModule_exit;
  r->CAManager_notifyCAEnterStandby = CAManager_notifyCAEnterStandby;
  r->CAManager_notifyCAExitStandby = CAManager_notifyCAExitStandby;
  // The DVB JavaScript module: it installs the DVB message module, brings up the DVB core's
  // shell and registers the DVB globals, and takes them down in the reverse order. The EPG and
  // the user database go into the core's seams before the core is built and leave them after
  // the core's end; so do the carousels, and with them the download plug-in's carousel layer
  // over them (the carousels know nothing of the plug-in).
  r->DVBJSI_initialize = [] {
    DvbEpg_install();
    DvbMonitor_install();
    DvbStartup_install();
    DvbUserDb_install();
    siservice_install();
    dsmcc_install();
    appdownload_setCarousel(appdownload_dsmccCarousel());
    installAppEngine();
    return DVBJSI_initialize();
  };
  r->DVBJSI_start = DVBJSI_start;
  // Control's memory release gives back the EPG's section cache.
  r->DVBSI_releaseEitMemory = DVBSI_releaseEpgMemory;
  r->DVBJSI_stop = DVBJSI_stop;
  r->DVBJSI_exit = [] {
    const int result = DVBJSI_finalize();
    AppMgrEngine_uninstall();
    appdownload_setCarousel(nullptr);
    dsmcc_uninstall();
    siservice_uninstall();
    DvbUserDb_uninstall();
    DvbStartup_uninstall();
    DvbMonitor_uninstall();
    DvbEpg_uninstall();
    return result;
  };
  // Download sessions: the "transport" table, and the proxy control that "proxy-info" calls.
  // The AV manager: the "avmgr" table, its windows and players.
  r->AVManager_initialize = AVManager_initialize;
  r->AVManager_start = AVManager_start;
  r->AVManager_finalize = AVManager_finalize;
  // The MP3 player: page music and the key sound; its handler goes on loop 1 at initialise.
  r->brellian_mp3_init = [] { return brellian_mp3_init(nullptr); };
  r->brellian_mp3_finalize = brellian_mp3_finalize;
  // The VOD stack: the "vod" table at initialise, its object, VOD module and threads at start,
  // all of it gone at finalise; control's cache clear reaches its media cache.
  r->brellian_vod_init = [] {
    ModuleVOD_register();
    Control_wireVodFrontEnd();
    rtsock_install();
    ts_player_install();
    brellian_vod_init(ControlEvent_post);
    return 0;
  };
  r->brellian_vod_start = [] {
    const int result = brellian_vod_start(0);
    Control_fillVodPagesTable();
    return result;
  };
  r->brellian_vod_uninit = [] {
    Control_emptyVodPagesTable();
    const int result = brellian_vod_uninit(nullptr);
    Control_unwireVodFrontEnd();
    return result;
  };
  r->bridge_vod_clearCache = brellian_vod_clear_cache;
  r->transport_initialize = transport_initialize;
  r->transport_start = transport_start;
  r->transport_stop = transport_stop;
  // TLS for the transport's HTTPS transfers: the box's CA list and client certificate.
  r->network_ssl_init = network_ssl_init;
  r->network_ssl_start = network_ssl_start;
  r->network_ssl_stop = network_ssl_stop;
  r->network_ssl_uninit = network_ssl_uninit;
  // The "curl" table: the pages' answer to the certificate alert and the time format.
  r->curl_initialize = curl_initialize;
  r->curl_finalize = curl_finalize;
  r->transport_finalize = transport_finalize;
  r->transport_control = [](void *session, int op, const char *value) {
    return transport_control(static_cast<TransportSession *>(session), op, value);
  };
  r->HttpDownload_initialize = HttpDownload_initialize;
  r->HttpDownload_start = HttpDownload_start;
  r->HttpDownload_stop = HttpDownload_stop;
  r->HttpDownload_finalize = HttpDownload_finalize;
  // The network devices: the "netdev" table (the network manager comes with the page object).
  r->NetDevice_initialize = NetDevice_initialize;
  r->NetDevice_start = NetDevice_start;
  r->NetDevice_finalize = NetDevice_finalize;
  r->SysSocketManager_init = SysSocketManager_init;
  r->SysSocketManager_exit = SysSocketManager_exit;
  // The graphics layer: surfaces, display frames and the stack buffer.
  r->McGraphics_initialize = McGraphics_initialize;
  r->McGraphics_finalize = [] { return McGraphics_finalize(), 0; };
  // The MainFrame window's opacity goes to the graphics layer's screen of its window: the two
  // screen values of the window information (those of the manager's graphics window).
  r->ControlWindow_setOpacity = [](void *, int value) {
    GfxWindowInfo info{};
    gfx_window_get_info(nullptr, &info);
    return McGraphics_setOpacity(info.display, info.layer, value & 0xFF);
  };
  // The drawing library's layer: the "cairo" table, first of the graphics modules.
  r->cairo_initialize = cairo_initialize;
  r->cairo_start = cairo_start;
  r->cairo_stop = cairo_stop;
  r->cairo_finalize = cairo_finalize;
  // The font manager, after cairo and before the image manager.
  r->graphics_font_init = graphics_font_init;
  r->graphics_font_finalize = [] { return graphics_font_finalize(), 0; };
  // The image manager, after the font manager; its thread "image" runs from start to stop.
  r->graphics_image_init = [] {
    image_manager_register_decoder(IMAGE_TYPE_GIF, gif_decoder_create);
    image_manager_register_decoder(IMAGE_TYPE_PNG, png_decoder_create);
    jpeg_decoder_register();
    return graphics_image_init();
  };
  r->graphics_image_start = graphics_image_start;
  r->graphics_image_stop = [] { return graphics_image_stop(), 0; };
  r->graphics_image_finalize = [] { return graphics_image_finalize(), 0; };
  // The boot picture of the NVRAM slot is decoded by the image manager.
  r->ControlPicture_decode = ControlNvram_decodePicture;
  r->ControlPicture_release = ControlNvram_releasePicture;
  // The boot splash: a complete JPEG into a porting surface.
  r->graphics_jpeg_decodeToSurface = [](const void *bytes, int length, int *width, int *height) -> void * {
    void *surface = nullptr;
    int32_t w = 0, h = 0;
    if (!jpeg_decode_to_surface(&surface, static_cast<const uint8_t *>(bytes), length, &w, &h)) return nullptr;
    if (width) *width = w;
    if (height) *height = h;
    return surface;
  };
  // The browser application: frame manager, browser bridge and page widgets.
  r->FrameManager_new = [](int loop, int handler) -> void * { return FrameManager_new(loop, handler); };
  r->FrameManager_delete = [](void *fm) { return FrameManager_delete(static_cast<FrameManager *>(fm)); };
  r->BrowserBridge_loadURL = [](void *w, const char *url) { return BrowserBridge_loadURL(static_cast<BrowserWindow *>(w), url); };
  r->BrowserBridge_runTimers = [](void *w) { BrowserBridge_runTimers(static_cast<BrowserWindow *>(w)); };
  r->BrowserBridge_getLoadState = [](void *w) { return BrowserBridge_getLoadState(static_cast<BrowserWindow *>(w)); };
  r->BrowserBridge_getFrameInfo = [](void *w, uintptr_t *frameId, void **script) {
    return BrowserBridge_getFrameInfo(static_cast<BrowserWindow *>(w), frameId, script);
  };
  r->BrowserBridge_completeURL = [](void *w, const char *url, char *buffer, int size) {
    return BrowserBridge_completeURL(static_cast<BrowserWindow *>(w), url, buffer, size);
  };
  r->BrowserBridge_setOption = [](void *w, const char *name, const char *value) {
    return BrowserBridge_setOption(static_cast<BrowserWindow *>(w), name, value);
  };
  r->BrowserBridge_getOption = [](void *w, const char *name, char *buffer) {
    BrowserBridge_getOption(static_cast<BrowserWindow *>(w), name, buffer);
  };
  r->BrowserBridge_getURL = [](void *w, char *buffer, int size) {
    return BrowserBridge_getURL(static_cast<BrowserWindow *>(w), buffer, size);
  };
  r->BrowserBridge_getOpeningURL = [](void *w, char *buffer, int size) {
    return BrowserBridge_getOpeningURL(static_cast<BrowserWindow *>(w), buffer, size);
  };
  r->BrowserBridge_clearMemoryCache = BrowserBridge_clearMemoryCache;
  r->BrowserBridge_clearSurfaceCache = BrowserBridge_clearSurfaceCache;
  r->PageWidget_create = PageWidget_create;
  r->PageWidget_getWindow = [](int id) -> void * { return PageWidget_getWindow(id); };
  // The focus settings, made once MainFrame exists and pushed to its view.
  r->Focus_init = Focus_init;
  r->Focus_exit = Focus_exit;
  // The version watermark over the screen, made once the window system and fonts are up.
  r->Watermark_initialize = Watermark_initialize;
  // The application download plug-in in the plug-in registry.
  r->appdownload_initialize = appdownload_initialize;
  r->appdownload_finalize = appdownload_finalize;
  // The Java engine: its hooks put the MIDlet plug-in in the plug-in registry.
  r->j2me_initialize = j2me_initialize;
  r->j2me_start = j2me_start;
  r->j2me_stop = j2me_stop;
  r->j2me_finalize = j2me_finalize;
  // The photo viewer plug-in in the plug-in registry.
  r->photo_initialize = photo_initialize;
  r->photo_finalize = photo_finalize;
  // The stock viewer plug-in in the plug-in registry, with its seams.
  r->stock_plugin_init = stock_plugin_init;
  r->stock_plugin_start = stock_plugin_start;
  r->stock_plugin_stop = stock_plugin_stop;
  r->stock_plugin_uninit = stock_plugin_uninit;
  // The input method: the "ime" table with the pinyin spelling and lookups.
  r->Ime_initialize = Ime_initialize;
  r->Ime_start = Ime_start;
  r->Ime_stop = Ime_stop;
  r->Ime_exit = Ime_finalize;
  // The sound-effect module: its thread, queue and "soundeffect" table.
  r->Loader_initialize = Loader_initialize;
  r->Loader_start = Loader_start;
  r->Loader_exit = Loader_exit;
  r->Soundeffect_initialize = Soundeffect_initialize;
  r->Soundeffect_start = Soundeffect_start;
  r->Soundeffect_stop = Soundeffect_stop;
  r->Soundeffect_finalize = Soundeffect_finalize;
  // The speech module: "TTS" (absent until a synthesis engine is linked) and "ASR".
  r->TTS_initialize = TTS_initialize;
  r->TTS_start = TTS_start;
  r->TTS_stop = TTS_stop;
  r->TTS_finalize = TTS_finalize;
  r->ASR_initialize = ASR_initialize;
  r->ASR_start = ASR_start;
  r->ASR_stop = ASR_stop;
  r->ASR_finalize = ASR_finalize;
  r->Watermark_start = Watermark_start;
  r->Watermark_stop = Watermark_stop;
  r->Watermark_finalize = Watermark_finalize;
  // The window module: shell window, window manager and the key road.
  r->window_manager_init = window_manager_init;
  r->window_manager_stop = window_manager_stop;
  r->window_manager_exit = window_manager_exit;
  // Every other entry belongs to a module that is not built yet and reads as absent.
}
