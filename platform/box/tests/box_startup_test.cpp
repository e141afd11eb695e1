// The box's start-up and stop and the services that come up with it: fonts, transport and
// download sessions, the A/V player library and the AV manager, the wave service, sockets, the
// network device module, the image manager, the message store and the volume module; its log,
// its configuration and command line, and the memory gatherer's reports. The DVB core in the
// running box: its threads and SI manager, SI tables and addresses through the "dvbcore" table,
// a carousel download, private sections, VOD parameters from the broadcast, the NIT manager, and
// a page's view of the tuner and the SI modes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

TEST_F(BoxRun, StartsEntersLoopOneAndStopsInOrderOnSignals) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\n";
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove(dir_ / "debug.log");
    launch();
    ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
    EXPECT_EQ(stop(sig), 0);
    const std::string text = log();
    EXPECT_EQ(text.find("Configure_initialize: absent"), std::string::npos);
    expectInOrder(text, {
                            "Welcome to Tavrix 3.0 Brellian Middleware System",
                            "[MAIN] Configure_initialize.",
                            "[Configure] sdk_rdfs_open(dvb-conf.xml) = ",
                            "[MAIN] AVManager_initialize.",
                            "[MAIN] StorageManager_reset.",
                            "[MAIN] ControlMain_init finished.",
                            "[CONTROL]Configure_start.",
                            "[CONTROL]Watermark_start",
                            "[CONTROL]ControlMain_start finished.",
                            "[CONTROL] ControlMainframe_loadURL mainframe: 'ui://home.htm'.",
                            "[main]McEventLoop_run start.",
                            "[main]McEventLoop_run end.",
                            "[CONTROL]sdk_timer_stop.",
                            "[CONTROL]SetTimerManager_stop.",
                            "[CONTROL]ControlMain_stop finished.",
                            "[CONTROL]brellian_vod_uninit tm = ",
                            "[CONTROL]McEvent_removeKeyFilter[15]",
                            "[CONTROL]ControlMain_exit finished tm = ",
                            "[CONTROL]event_manager_finalize.",
                            "[CONTROL] tavrix_middleware_main end function.",
                            "[middle] tavrix_middleware_exit end.",
                        });
  }
}

// The font manager starts from the font image packed beside the box: font.xml read from it,
// the FreeType engine's default font and the configured faces installed, the configured
// default face made current, and every face released at the end.
TEST_F(BoxRun, TheFontManagerStartsFromThePackedFontImage) {
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xfont.dat", dir_ / "FS-ROOT" / "xfont.dat");
  std::ofstream(dir_ / "config.ini") << "debug-fontmanager-level = 7\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("graphics_font_init: absent"), std::string::npos);
  EXPECT_EQ(text.find("create engine failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("is not exists"), std::string::npos) << text;
  expectInOrder(text, {"[Font][Configure] font.xml read, ",
                       "[FONT][FontManager][_installStaticFonts] face count: 11\n",
                       "[FONT][FontManager][_installStaticFonts] install buffer: ",
                       ", DejaVuSans.ttf\n",
                       ", DejaVuSerif.ttf\n",
                       ", yhFont.ttf\n",
                       "[FONT][FontManager][_installStaticFonts] engine count: 1\n",
                       "[FONT][FontManager][_installStaticFonts] set default font face: 0x",
                       "[FONT][FontManager] ready: current engine 1 (freetype), current face 0x",
                       "[CONTROL]graphics_font_finalize"});
  // The configured defaultFace (the first family the configuration names beyond the 25
  // built-in ones) has an installed face: its entry is not 0.
  EXPECT_EQ(text.find("set default font face: 0x0, "), std::string::npos);
  EXPECT_NE(text.find(", facetype:26\n"), std::string::npos);
}

// The transport service comes up with the box: the simulator's demultiplexers take the
// limits the SI engine and two A/V players need (64 channels, 64 filters a demultiplexer).
TEST_F(BoxRun, TransportServiceStartsWithRoomForManyUsers) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\n";
  std::ofstream(dir_ / "windevice.ini") << "transport.interface = 1\n"
                                           "transport.interface[0].device = FILELIST\n"
                                           "transport.interface[0].type = cable\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_NE(log().find("[PLATFORM][transport][WbxTransportManager][_create] 1 interfaces, 4 demultiplexers, "
                       "64 channels, 128 filters (at most 64 a demultiplexer)"),
            std::string::npos)
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The box binds the A/V player library beside it when the transport service starts, and at the
// stop finalises it before unloading it; without the library it says so once and runs on.
TEST_F(BoxRun, BindsTheAvPlayerLibraryBesideItAndLetsItGoAtTheStop) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    if (present) fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
    else fs::remove(dir_ / "libavplayer.so");
    std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\n";
    std::ofstream(dir_ / "windevice.ini") << "transport.interface = 1\n"
                                             "transport.interface[0].device = FILELIST\n"
                                             "transport.interface[0].type = cable\n";
    launch();
    ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
    const std::string library = (dir_ / "libavplayer.so").string();
    if (present) {
      EXPECT_TRUE(waitForLog("[PLATFORM][avplayer][WbxAvPlayer][_load] loaded " + library + "\n")) << log();
    } else {
      EXPECT_TRUE(waitForLog("[PLATFORM][avplayer][WbxAvPlayer][_load] no A/V library, running without picture and "
                             "sound (" + library))
          << log();
    }
    EXPECT_EQ(stop(SIGTERM), 0);
    const std::string text = log();
    if (present) {
      const size_t finalized = text.find("[PLATFORM][avplayer][WbxAvPlayer][_unload] finalized");
      const size_t unloaded = text.find("[PLATFORM][avplayer][WbxAvPlayer][_unload] unloaded");
      EXPECT_NE(finalized, std::string::npos) << text;
      EXPECT_NE(unloaded, std::string::npos) << text;
      EXPECT_LT(finalized, unloaded) << text;
    } else {
      EXPECT_EQ(text.find("[PLATFORM][avplayer][WbxAvPlayer][_unload]"), std::string::npos) << text;
    }
  }
}

// The AV manager comes up with the box: "avmgr" registered, its main window's DVB player on
// the decoders and three channels of demultiplexer 0; at the stop its finalise resets the
// player (the simulator's audio output has nothing to close, which the reset logs).
TEST_F(BoxRun, TheAvManagersMainWindowTakesTheDecodersAndChannelsUntilTheStop) {
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-avmgr-level = 7\n";
  std::ofstream(dir_ / "windevice.ini") << "transport.interface = 1\n"
                                           "transport.interface[0].device = FILELIST\n"
                                           "transport.interface[0].type = cable\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("AVManager_initialize: absent"), std::string::npos) << text;
  expectInOrder(text, {"[MAIN] AVManager_initialize.",
                       "[sdk_os_sem][create] name:AVMR",
                       "[RAZEVA][AVPLAY] AVMANAGER.enableDevice start",
                       "[RAZEVA][AVPLAY] AVMANAGER.enableDevice info: handle vdec/adec 0x2/0x1, aout 0x0 chv/cha/chp 0x1/0x2/0x3",
                       "[CONTROL]AVManager_start0",
                       "[main]McEventLoop_run start.",
                       "AVManager_finalize",
                       "[RAZEVA][AVPLAY][AVMDVB_reset] tavrix_porting_aout_close error",
                       "[RAZEVA][AVMGR] AVMANAGER.AVManager_delete me->flag_source_enabled = 0"});
}

// The services that come up with a plain box and go at its stop, on one start (its log read
// after the stop; the debug levels of each module on):
// - the wave service on the last porting mixer, going at the stop after the graphics layer;
// - the socket manager (its loop's handler and its threads), its socket thread going last;
// - the network device module, whose hooks are present and whose devices answer through the
//   porting layer, going at the finalisation;
// - the DVB core: it comes up in the DVB JavaScript module's places: its heap, settings and
//   "dvbcore" table at initialise, the shell loop with its timer at start (three threads: the
//   SI thread and the shell loop, both "dvb-si", and "dvb-si-tmr"), and it goes in order at the
//   stop; its start makes the user manager through its seam, which loads the administrator, and
//   its stop frees every record again; the SI manager creates the table monitors' manager
//   through its entries, the monitor seam reaches it, and it goes with the SI manager, nothing
//   left on the DVB core's heap;
// - the DVB page objects' module at control's places: its initialise registers the fifteen DVB
//   globals in their order after the DVB core's shell is up, its start and stop follow
//   control's, and at the end it unregisters them, then the shell goes;
// - the image manager: its hooks are filled, and its thread "image" runs from the start list
//   to the stop list;
// - the message store: its four hooks are filled and run in their places;
// - the volume module: "volume" registered before the settings store applies the stored volume
//   through it (type 3, the device only), which reaches the AV manager's audio device; the DVB
//   core's user slots are absent, so "+" would start from the stored volume.
TEST_F(BoxRun, TheServicesOfAPlainBoxStartWithItAndStopInOrder) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\ndebug-dvbjsi-level = 7\n"
                                        "debug-webclient-level = 20\ndebug-control-level = 7\ndebug-volume-level = 7\n"
                                        "debug-avmgr-level = 7\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  ASSERT_TRUE(waitForLog("[DVB][SI] DVBSI_start: shell loop")) << log();
  std::map<std::string, int> threads;
  for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    ++threads[name];
  }
  // The shell loop lowers the timer period at its first message; a stop before the loop ran
  // would rightly drop that message, so the stop waits for it.
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  {
    SCOPED_TRACE("the wave service mixes on the last porting mixer and ends at the stop");
    EXPECT_EQ(text.find("McWave_initialize: absent"), std::string::npos);
    expectInOrder(text, {"[mass][wave] McWave_initialize: mixing on porting mixer 3 of 4, 44100 Hz stereo 16-bit",
                         "sound mixer service up",
                         "[main]McEventLoop_run start.",
                         "[CONTROL]McGraphics_finalize.",
                         "[mass][wave] McWave_finalize: 0 sounds closed, mixing thread ended",
                         "[CONTROL]McWave_finalize."});
  }
  {
    SCOPED_TRACE("the socket manager starts and stops with the box");
    EXPECT_EQ(text.find("SysSocketManager_init: absent"), std::string::npos);
    EXPECT_EQ(text.find("SysSocketManager_exit: absent"), std::string::npos);
    expectInOrder(text, {"[MAIN] SysSocketManager_init.",
                         "[HANDLE] SysSocketManager_event_proc handleid:",
                         "[main]McEventLoop_run start.",
                         "[SOCKETMGR][exit] enter SysSocketManager_exit (time=",
                         "TODO(SysSocketManager_exit)!",
                         "[SOCKETMGR] SocketThread_proc exit(time=",
                         "[SOCKETMGR] ready tavrix_porting_task_destroy sock task (time="});
  }
  {
    SCOPED_TRACE("the network device module starts and stops with the box");
    for (const char *hook : {"NetDevice_initialize: absent", "NetDevice_start: absent", "NetDevice_finalize: absent"})
      EXPECT_EQ(text.find(hook), std::string::npos) << hook;
    expectInOrder(text, {"[MAIN] NetDevice_initialize.", "[CONTROL]NetDevice_start", "[main]McEventLoop_run start.",
                         "[CONTROL]NetDevice_finalize"});
  }
  {
    SCOPED_TRACE("the DVB core starts its threads with the box and stops in order");
    EXPECT_EQ(threads["dvb-si"], 2);
    EXPECT_EQ(threads["dvb-si-tmr"], 1);
    for (const char *hook : {"DVBJSI_initialize: absent", "DVBJSI_start: absent", "DVBJSI_stop: absent",
                             "DVBJSI_exit: absent", "DVBJSI_finalize: absent"})
      EXPECT_EQ(text.find(hook), std::string::npos) << hook;
    expectInOrder(text, {"[MAIN] DVBJSI_initialize.", "[DVB][EIT][MEMORY] event_cache_size = 200000",
                         "[DVB][SI] DVBSI_initialize done", "[CONTROL]DVBJSI_start", "dvbsi_run handle=0x",
                         "[DVB][SI] DVBSI_start: shell loop", "[main]McEventLoop_run start.", "[CONTROL]DVBJSI_stop.",
                         "[DVB][SI] DVBSI_stop", "TODO(DVBSI_finalize)!", "[MEMJ] 0 not free.",
                         "[DVB][SI] DVBSI_finalize done"});
    // The shell loop took its first message and lowered the timer period.
    expectInOrder(text, {"dvbsi_run handle=0x", "[dvbsi_timer_reset]--timerout = 20!!!", "[DVB][SI] DVBSI_finalize done"});
  }
  {
    SCOPED_TRACE("the DVB core starts the user database with its administrator");
    for (const char *absent :
         {"DvbUserManager_new absent", "DvbUserManager_loadUsers absent", "DvbUserManager_delete absent"})
      EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    EXPECT_EQ(text.find("DvbUserManager_chunkDelele  ERROR"), std::string::npos) << text;
    expectInOrder(text, {"[MAIN] DVBJSI_initialize.", "[RAZEVA][DVBUSER]UserChannel.DvbUser_reset type = 0",
                         "[DVB][SI] DVBSI_initialize done", "[DVB][SI] DVBSI_finalize done"});
  }
  {
    SCOPED_TRACE("the SI manager makes the monitor manager and deletes it at the stop");
    for (const char *absent : {"DvbMonitorMgr_postMessage absent", "DvbMonitorMgr_getHandle absent"})
      EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    expectInOrder(text, {"[MAIN] DVBJSI_initialize.", "[DVBCORE][DVBMONITOR] monitor manager created: operator ",
                         "DvbsiManager started", "[DVB][SI] DVBSI_initialize done",
                         "[DVBCORE][DVBMONITOR] monitor manager deleted", "[MEMJ] 0 not free.",
                         "[DVB][SI] DVBSI_finalize done"});
  }
  {
    SCOPED_TRACE("the DVB module registers its fifteen globals after the shell and takes them down before it");
    // The names registered and unregistered, in the order of the log.
    auto names = [&](const std::string &what) {
      std::vector<std::string> out;
      const std::regex line("\\[WebClient\\] " + what + " +[0-9]+: '([^']+)'");
      for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
      return out;
    };
    const std::vector<std::string> globals = {"DVB",   "Satellite", "Transponder",   "EPG",
                                              "USERS", "users",     "User",          "Channel",
                                              "Order", "Alarm",     "SearchSegment", "ApplicationDelivery",
                                              "Ad",    "appManager", "APPManager"};
    const std::vector<std::string> registered = names("JSReal_registerToPage");
    const auto first = std::find(registered.begin(), registered.end(), "DVB");
    ASSERT_NE(first, registered.end()) << text;
    ASSERT_GE(registered.end() - first, 15);
    EXPECT_EQ(std::vector<std::string>(first, first + 15), globals);
    for (const char *never : {"ADManager", "Mail", "Account", "Contact"})
      EXPECT_EQ(std::count(registered.begin(), registered.end(), never), 0) << never;
    const std::vector<std::string> unregistered = names("JSReal_unregisterToPage");
    for (const std::string &g : globals)
      EXPECT_EQ(std::count(unregistered.begin(), unregistered.end(), g), 1) << g;
    expectInOrder(text, {"[MAIN] DVBJSI_initialize.", "[DVBJSI] DVBJSI_initialize", "[DVB][SI] DVBSI_initialize done",
                         "JSReal_registerToPage", "[CONTROL]DVBJSI_start", "[DVBJSI] DVBJSI_start",
                         "[DVB][SI] DVBSI_start: shell loop", "[CONTROL]DVBJSI_stop.", "[DVBJSI] DVBJSI_stop",
                         "[DVBJSI] DVBJSI_finalize", "JSReal_unregisterToPage", "[DVB][SI] DVBSI_finalize done"});
  }
  {
    SCOPED_TRACE("the image manager's thread runs in the box");
    for (const char *hook : {"graphics_image_init", "graphics_image_start"})
      EXPECT_EQ(text.find(std::string(hook) + ": absent"), std::string::npos) << hook;
    EXPECT_GE(threads["image"], 1) << "the thread \"image\" runs";
    expectInOrder(text, {"[CONTROL]graphics_image_stop.", "[CONTROL]graphics_image_finalize."});
    EXPECT_EQ(text.find("graphics_image_stop: absent"), std::string::npos);
  }
  {
    SCOPED_TRACE("the message manager runs in its places of the lists");
    for (const char *hook :
         {"MessageManager_initialize", "MessageManager_start", "MessageManager_stop", "MessageManager_finalize"})
      EXPECT_EQ(text.find(std::string(hook) + ": absent"), std::string::npos) << hook;
    expectInOrder(text, {"[MAIN] MiscX_initialize.", "[MAIN] MessageManager_initialize.", "[MAIN] Volume_initialize.",
                         "[CONTROL]MessageManager_start", "[main]McEventLoop_run start.", "[CONTROL]MessageManager_stop.",
                         "[CONTROL]MessageManager_finalize"});
  }
  {
    SCOPED_TRACE("the stored volume reaches the AV manager through the volume table");
    for (const char *hook : {"Volume_initialize", "Volume_start", "Volume_stop", "Volume_finalize"})
      EXPECT_EQ(text.find(std::string(hook) + ": absent"), std::string::npos) << hook;
    std::smatch set;
    ASSERT_TRUE(std::regex_search(text, set, std::regex(R"(\[volume_set_vol\] type=0x3  set value = (\d+) tm = \d+ mid)")))
        << text;
    expectInOrder(text, {"[MAIN] Volume_initialize.", "[MAIN] StorageManager_reset.", set.str(0),
                         "[RAZEVA][AVMGR] AVMANAGER.ioctrl set volume:" + set.str(1) + "\n",
                         "[volume_set_vol] type=0x3  set value = " + set.str(1), "[main]McEventLoop_run start."});
  }
}

// The SI engine comes up with the DVB core: the SI manager is created in its order, with the
// carousel memory pool, the SI thread opens the DVB device, which finds the box's one file
// tuner, and the manager goes, with no filter left and nothing leaked, at the stop; the pool
// goes with it, empty and with nothing left on its fallback.
TEST_F(BoxRun, TheSiManagerStartsOpensTheDvbDeviceAndGoesAtTheStop) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n";
  std::ofstream(dir_ / "windevice.ini") << "transport.interface = 1\n"
                                           "transport.interface[0].device = FILELIST\n"
                                           "transport.interface[0].type = cable\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("DvbSiManager_new absent"), std::string::npos);
  EXPECT_EQ(text.find("me->tuner_handle is NULL"), std::string::npos) << text;
  // The EPG store comes with the SI manager.
  EXPECT_NE(text.find("[DVBCORE][EPG]eit data handle = "), std::string::npos) << text;
  EXPECT_EQ(text.find("handle_eitBase = 0\n"), std::string::npos) << text;
  expectInOrder(text, {"[MAIN] DVBJSI_initialize.", "[DVBCORE][MANUALSEARCH]    with OC cache size=3145728",
                       "[DVBCORE][DSMCC]DSMCC::MEMORY::INIT  addr=0x",
                       "[DVBCORE][DvbSiManager_new]curr_ON_id = 65535 !!! ,numfilter = 128",
                       "DvbsiManager started", "[dvbcore] DVB device opened: 1 tuners",
                       "[HANDLE] deliveryDev_procTuner0 handleid",
                       "[DVB][SI] DVBSI_initialize done", "[DVB][SI] DVBSI_start: shell loop",
                       "[CONTROL]DVBJSI_stop.", "[DVBCORE][MANUALSEARCH][DvbSiManager_delete] removeFilter end.",
                       "[DVBCORE][DSMCC][MEMORY DEBUG] total memory=", " usd memory=16 avail memory=",
                       "[DVBCORE][DSMCC]DSMCC::MEMORY::DESTORY", "[DVBCORE][DSMCC]fallback blocks in use=0\n",
                       "[DVBCORE][MANUALSEARCH][DvbSiManager_delete] out", "[MEMJ] 0 not free.",
                       "[DVB][SI] DVBSI_finalize done"});
  EXPECT_NE(text.find("total_size=262144 ====="), std::string::npos);
  for (const char *absent : {"dsmccCreateSectionPool absent", "dsmccReleaseSectionPool absent"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

// Services from an SDT section in the running box: a preloaded module takes the "dvbcore"
// table on loop 1, makes an SDT manager of the box's SI manager, computes the section's CRC
// through slot 54 and reads the service back through slots 13, 12 and 6 (a GB2312 name comes
// out as UTF-8); the manager goes with nothing left on the DVB core's heap.
TEST_F(BoxRun, AnSdtSectionGivesItsServiceThroughTheDvbcoreTable) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_SDT_DRIVER}, {"BOX_SDT_TRIGGER", (dir_ / "go").string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[SDTDRIVER] done", 60s, &text));
  expectInOrder(text, {"[SDTDRIVER] crc over the section 0\n", "[SDTDRIVER] parsed 33 of 33\n",
                       "[SDTService_getProperty] service_name = 中文",
                       "[SDTDRIVER] 1 service 0x10/0x20/0x101 type 1 name '中文'\n",
                       "[SDT] service", "deleted!!", "[SDTDRIVER] done", "[MEMJ] 0 not free.",
                       "[DVB][SI] DVBSI_finalize done"});
}

// Broadcast addresses and AIT handles in the running box: a preloaded module hands the SI
// manager addresses through "dvbcore" slots 26, 62, 63 and 83 under the dvbcore lock (an IP
// address copied, an overlong modulation name refused with -3, a delivery address off the
// current TS not converted, a download without frequency refused, dvb://current without a
// carousel -4), then feeds an AIT handle of the box's SI manager an AIT section; without the
// DSM-CC manager the application stays with its handle, with the entry URL of its location.
TEST_F(BoxRun, AddressesAndAnAitReachTheSiManagerThroughTheDvbcoreTable) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_ADDRESS_DRIVER}, {"BOX_ADDRESS_TRIGGER", (dir_ / "go").string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[ADDRESSDRIVER] done", 60s, &text));
  expectInOrder(text, {"[ADDRESSDRIVER] slot 26 dvb://IP: 1 'dvb://IP/live.ts'\n",
                       "[ADDRESSDRIVER] slot 26 overlong modulation: -3\n",
                       "[ADDRESSDRIVER] slot 63 not the current TS: -1\n",
                       "[ADDRESSDRIVER] slot 62 frequency 0: -1\n", "[ADDRESSDRIVER] slot 83 dvb://current: -4\n",
                       "[ADDRESSDRIVER] AIT parsed 0: 0 application(s) kept by the handle, 1 taken by the DSM-CC "
                       "manager, entry 'dvb://1.2.3.a/app/main.htm'\n",
                       "[DvbAitManager_delete]",
                       "[ADDRESSDRIVER] the handle deleted: 0 of its application(s) left with the DSM-CC manager\n",
                       "[ADDRESSDRIVER] done", "[MEMJ] 0 not free.",
                       "[DVB][SI] DVBSI_finalize done"});
}

// A carousel download in the running box: the file tuner plays two streams made by ffmpeg at
// 259 and 267 MHz, the second with service 201 of transport_stream_id 602. The preloaded
// module asks slot 62 for a file of service 201 on 267 MHz, which the box does not know yet:
// the request waits (1001) while a hidden manual search tunes 267 MHz; once the stream's PSI
// is ready (1008 with transport_stream_id 602) and its service found, the download is handed
// to the DSM-CC manager, which the box does not have yet, so the request ends through its
// callback with 0x80000004.
TEST_F(BoxRun, ACarouselDownloadOnAnUnknownStreamWaitsForItsHiddenSearch) {
  std::vector<fs::path> streams;
  ASSERT_NO_FATAL_FAILURE(writeMpeg2Streams(dir_, {259, 267}, &streams, [](int mhz) {
    return " -mpegts_service_id " + std::to_string(mhz - 66) + " -mpegts_transport_stream_id " + std::to_string(mhz + 335);
  }));
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\n";
  writeCableFileTuner259(dir_, streams[0]);
  writeCableFileTuner(dir_, {{259, streams[0]}, {267, streams[1]}});
  env_ = {{"LD_PRELOAD", BOX_ADDRESS_DRIVER},
          {"BOX_ADDRESS_TRIGGER", (dir_ / "go").string()},
          {"BOX_ADDRESS_DOWNLOAD", "delivery://267000.6875.64QAM.201.12/app/index.htm"},
          {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[ADDRESSDRIVER] done", 120s, &text));
  expectInOrder(text, {"[ADDRESSDRIVER] slot 62 download: 1001\n", "McTransportTuner_ftune start,frequency is 2670000",
                       "cmd=1008, param=0x25a ", "[ADDRESSDRIVER] download 21/22 ended: 0 0x80000004\n",
                       "[ADDRESSDRIVER] done", "[MEMJ] 0 not free.", "[DVB][SI] DVBSI_finalize done"});
}

// The tuner's lock reaches a page: the PSI road of the test above on the box's file tuner, with
// a trusted page in MainFrame listening for system events. The box's DVB message module turns
// the lock into page event 8001, which the page gets as "systemevent" 8001 with parameter 0.
TEST_F(BoxRun, TheTunersLockReachesThePageAsSystemEvent8001) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path stream = dir_ / "chan_259.ts";
  const std::string command = std::string(BOX_FFMPEG) +
                              " -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 3 -c:v mpeg2video -threads 1"
                              " -mpegts_transport_stream_id 601" + std::string(kTimedMuxRate) + " -f mpegts '" +
                              stream.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_NO_FATAL_FAILURE(addTimeTables(stream));
  writeCableFileTuner259(dir_, stream);
  const fs::path site = writeDvbEventSite();
  const fs::path dump = dir_ / "dump.json";
  env_ = {{"LD_PRELOAD", BOX_PSI_DRIVER}, {"BOX_PSI_TRIGGER", (dir_ / "go").string()}, {"BOX_PSI_DUMP", dump.string()},
          {"BOX_FS_ROOT", dir_.string()}};
  if (!launchWithTrustedFrames(server.name(), site / "main.htm", site / "event.htm",
                               "debug-dvbcore-level = 7\nexternal-config = /dvb-conf.xml\n"))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(DVB PAGE READY)", 120s)) << log();
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
  // The boot's time tasks tune the main frequency themselves: the driver's tune comes after.
  ASSERT_TRUE(waitForKeysUnlocked()) << log();
  const size_t unlocked = log().size();
  std::ofstream(dir_ / "go") << "now";
  ASSERT_TRUE(waitForLog("Tavrix.debug(DVB EVENT 8001,0)", 120s, unlocked)) << log();
  ASSERT_TRUE(waitForLog("[PSIDRIVER] done", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  expectInOrder(log(), {"[PSIDRIVER] tuned 259 MHz", "[RAZEVA][DVBMESSAGE] send page event 8001 (0)\n",
                        "Tavrix.debug(DVB EVENT 8001,0)", "[DVB][SI] DVBSI_finalize done"});
}

// A page's Tavrix.enterMode reaches the DVB core through the mode entry the box hands the page
// object: "E P G" (blanks dropped) is sent to the shell loop, which asks the SI manager to enter
// EIT mode 1 with the page's parameter (the EPG store enters its EPG mode and, with no other
// schedules to gather, answers 1), an unknown name answers -1 without reaching the core, and
// exitMode leaves the mode.
TEST_F(BoxRun, APagesEnterModeReachesTheSiManagersEitModeThroughTheShellLoop) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = writeSite(
      {{"main.htm",
        "<html><body><script>"
        "setTimeout(function () {"
        "  var a = Tavrix.enterMode('E P G', 2), b = Tavrix.enterMode('dvb epg', 2), c = Tavrix.exitMode();"
        "  Tavrix.debug('MODES ' + a + ',' + b + ',' + c); }, 1000);"
        "</script></body></html>"},
       {"event.htm", "<html><body></body></html>"}});
  if (!launchWithTrustedFrames(server.name(), site / "main.htm", site / "event.htm", "debug-dvbcore-level = 7\n"))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(MODES 1,-1,null)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("DvbSiManager_enterEitMode absent"), std::string::npos);
  EXPECT_EQ(text.find("DvbSiManager_leaveEitMode absent"), std::string::npos);
  expectInOrder(text, {"[DVB][SI] DVBSI_start: shell loop", "[DVB][DVBEPG_ioctl] op=557058 p1=2 value=0x1. in.",
                       "[dvbsi_proc] type 36879.", "[DVB][DVBEPG_ioctl] op=557058 p1=2 value=0x1. out.",
                       "[DVB][DVBEPG_ioctl] op=557057 p1=0 value=0x0. in.", "Tavrix.debug(MODES 1,-1,null)",
                       "[DVB][SI] DVBSI_finalize done"});
  EXPECT_EQ(text.find("op=557058 p1=2 value=0x1. in.", text.find("value=0x1. out.")), std::string::npos)
      << "the unknown name reached the core";
}

#ifdef BOX_PRIVATE_DRIVER
// Private sections for an outside module in the running box: a preloaded module asks the box's
// private data requests for a table of the stream on the box's file tuner at 259 MHz; the box's
// SI manager tunes it through its "PSI" device, the lock comes back through the box's relay,
// and the module's callback gets the section with a valid CRC; a second request, for a table
// the stream does not carry, is told of its expiry.
TEST_F(BoxRun, AnOutsideModulesPrivateDataRequestGetsItsSectionThenAnExpiry) {
  const fs::path stream = dir_ / "chan_259.ts";
  fs::copy_file(BOX_PRIVATE_STREAM, stream);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\n";
  writeCableFileTuner259(dir_, stream);
  env_ = {{"LD_PRELOAD", BOX_PRIVATE_DRIVER}, {"BOX_PRIVATE_TRIGGER", (dir_ / "go").string()},
          {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[PRIVDRIVER] done", 120s, &text));
  expectInOrder(text, {"[PRIVDRIVER] requested table 0x90: 1\n",
                       "[DVBCORE][MANUALSEARCH][DvbSiManager_tune] frequency is 0x2590000",
                       "[RAZEVA][DVBMESSAGE] send page event 8001 (0)\n",
                       "[PRIVDRIVER] section table 0x90 extension 0x259 length 20 crc valid\n",
                       "[PRIVDRIVER] requested the absent table: 2\n",
                       "[DVBCORE][DVBCORE][PrivateDataRequest] Failed to get table_id/pid(0x9e/0x1f00)   expired !",
                       "[PRIVDRIVER] notified -2\n", "[PRIVDRIVER] done\n", "[DVB][SI] DVBSI_finalize done"});
}
#endif

#ifdef BOX_VODPARAM_DRIVER
// VOD parameters from the broadcast in the running box: a preloaded library installs recording
// project hooks on the box's VOD module and asks through slot 55, as a page's thread does, for
// the TSID of the stream on the box's file tuner at 259 MHz and then for the PMT private data
// of any of its programmes; the box's VOD data manager tunes there, reads the PAT and the PMTs
// and tells the VOD module, which keeps the values in its record (the page hears 5226) and
// hands them on to the project (1518 and 1535), and sends 1074 after each; the driver asks
// after the box's start-up has ended, so the PMT's status says so (3); an unknown request type
// is refused.
TEST_F(BoxRun, AVodModuleGetsTheBroadcastTsidAndPmtPrivateData) {
  const fs::path stream = dir_ / "chan_259.ts";
  fs::copy_file(BOX_VODPARAM_STREAM, stream);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "debug-libvod-level = 7\nexternal-config = /dvb-conf.xml\n";
  writeCableFileTuner259(dir_, stream);
  env_ = {{"LD_PRELOAD", BOX_VODPARAM_DRIVER}, {"BOX_VODPARAM_TRIGGER", (dir_ / "go").string()},
          {"BOX_FS_ROOT", dir_.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[VODPARAM] done", 120s, &text));
  expectInOrder(text, {"[VODPARAM] project hooks installed: 1\n", "[VODPARAM] start-up step: -1\n",
                       "[VODPARAM] request 101: 1\n", "[VODPARAM] request 4711: -1\n",
                       "[VOD] service_group : 1383 \n", "VodSendMsgToPage(5226, 0)", "[VODPARAM] told 1518\n",
                       "[VODPARAM] told 1535\n", "[VODPARAM] told 1531: 0x567\n", "cmd=1074, param=0x1 ...",
                       "[VODPARAM] request 102: 1\n", "[VODPARAM] told 1513: status 3, 6 bytes 0f0400000001\n",
                       "VodSendMsgToPage(5226, 0)", "[VODPARAM] told 1518\n", "[VODPARAM] done\n",
                       "cmd=1074, param=0x1 ...", "[DVB][SI] DVBSI_finalize done"});
  // The record was saved in the base area of the box's file root.
  bool saved = false;
  for (const auto &e : fs::recursive_directory_iterator(dir_))
    saved |= e.path().filename() == "vod_data1.dat";
  EXPECT_TRUE(saved);
}
#endif

// The NIT manager in the running box: a preloaded module hands the box's NIT manager (SI
// property 501) a NIT section as the application manager does with a downloaded image, finds
// the TS of a delivery through slot 7 and writes the SI dump, whose "network" key shows the
// network and both deliveries; the TS handles go with the SI manager, nothing left on its heap.
TEST_F(BoxRun, ANitSectionGivesItsNetworkAndDeliveriesInTheSiDump) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n";
  const fs::path dump = dir_ / "si.json";
  env_ = {{"LD_PRELOAD", BOX_NIT_DRIVER}, {"BOX_NIT_TRIGGER", (dir_ / "go").string()}, {"BOX_NIT_DUMP", dump.string()}};
  std::string text;
  ASSERT_NO_FATAL_FAILURE(runDriver("[NITDRIVER] done", 60s, &text));
  expectInOrder(text, {"[DVBCORE][MANUALSEARCH][NIT] created 0x", "[NIT] completed network_id=0x2001,name='Box Net'",
                       "[NITDRIVER] parsed 63 of 63\n",
                       "[NITDRIVER] TS at 267 MHz: found 0x10/0x32\n", "[NITDRIVER] done", "[MEMJ] 0 not free.",
                       "[DVB][SI] DVBSI_finalize done"});
  const std::string json = readFile(dump);
  EXPECT_NE(json.find("\"network\":[{\"network_id\":8193,\"name\":\"Box Net\",\"transport_streams\":["
                      "{\"original_network_id\":16,\"transport_stream_id\":49,\"delivery\":{\"type\":68,"
                      "\"frequency\":39387136,\"symbol_rate\":427856,\"modulation\":3}},"
                      "{\"original_network_id\":16,\"transport_stream_id\":50,\"delivery\":{\"type\":68,"
                      "\"frequency\":40304640,\"symbol_rate\":427856,\"modulation\":5}}]}]"),
            std::string::npos)
      << json;
}

// Download sessions come up with the box: the "transport" table is registered, the proxy is
// read from config.ini without ever showing its password, the cookie file is made private,
// and the module goes at the stop.
TEST_F(BoxRun, DownloadSessionsStartWithTheBoxAndKeepTheirSecrets) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-transport-level = 7\n"
                                        "proxy-server-ip = 127.0.0.1\nproxy-server-port = 3128\n"
                                        "proxy-user = boxuser\nproxy-passwd = n0t-in-the-log\n"
                                        "cookie-curl = /curl-cookies.txt\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("transport_initialize: absent"), std::string::npos);
  EXPECT_EQ(text.find("HttpDownload_initialize: absent"), std::string::npos);
  expectInOrder(text, {"[MAIN] transport_initialize .", "[CONTROL]transport_start",
                       "[TRANSPORT] proxy http://127.0.0.1:3128 with <hidden> kind 1.",
                       "[main]McEventLoop_run start.", "[CONTROL]transport_stop."});
  // (The start-up dump of config.ini shows every key; the transport's own lines never do.)
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[TRANSPORT]") != std::string::npos) {
      EXPECT_EQ(line.find("n0t-in-the-log"), std::string::npos) << line;
    }
  }
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "FS-ROOT" / "curl-cookies.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
TEST_F(BoxRun, EachStartCreatesTheLogAnew) {
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start."));
  ASSERT_EQ(stop(SIGINT), 0);
  std::ofstream(dir_ / "debug.log", std::ios::app) << "marker of the first run\n";
  launch();
  // The new run truncates the log: wait for the marker to go, then for the loop.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (log().find("marker of the first run") != std::string::npos && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(log().find("marker of the first run"), std::string::npos);
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start."));
  ASSERT_EQ(stop(SIGINT), 0);
  EXPECT_EQ(log().find("marker of the first run"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir_ / "FS-ROOT")) << "FS-ROOT is made beside the executable";
  // The flash file systems' start installs the NVRAM device over the simulator's blocks.
  EXPECT_EQ(fs::file_size(dir_ / "FS-ROOT" / "NVRAM" / "basic.dat"), 524288u);
  EXPECT_EQ(fs::file_size(dir_ / "FS-ROOT" / "NVRAM" / "quick.dat"), 65536u);
  expectInOrder(log(), {"[SDK][DEVICE] uvo_install_device000()DEBUG_DEVICE: device registered: 'nvram'",
                        "[SDK][FFS] sdk_ffs_init() [XFS_ID] BASIC_NVRAM=0",
                        "[SDK][QUICK] QuickFFS_list() done.",
                        "[main]McEventLoop_run start.",
                        "[SDK][DEVICE] uvo_uninstall_device000() DEBUG_DEVICE: device unregistered: 'nvram'"});
}

// Without a configuration file of its own the box reads the dvb-conf.xml packed into its UI
// image; the DVB core starts with its shell lists built (no "absent" line for them), runs no
// search at power-on and stops clean.
TEST_F(BoxRun, StartsAndStopsWithThePackedDvbConfiguration) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\ndebug-cfgmgr-level = 7\n";
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat");
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGINT), 0);
  const std::string text = log();
  expectInOrder(text, {"[MAIN] Configure_initialize.", "[Configure] sdk_rdfs_open(dvb-conf.xml) = ",
                       "[Configure][parseXML10dvbNetwork] networkType 'cable'", "[DVB][SI] DVBSI_initialize done",
                       "[main]McEventLoop_run start.", "[DVB][SI] DVBSI_finalize done"});
  EXPECT_EQ(text.find("[Configure] no dvb-conf.xml in the resource images."), std::string::npos);
  for (const char *builder : {"dvbsi_updateDeliveryList", "dvbsi_updateNetworkList", "dvbsi_updateBouquetList",
                              "dvbsi_setupServiceList", "dvbsi_releaseLists"})
    EXPECT_EQ(text.find(std::string("[DVB][GLUE] ") + builder + " absent"), std::string::npos) << builder;
  EXPECT_EQ(text.find("cmd=1040, param=0x1"), std::string::npos) << "no search at power-on";
}

// The DVB configuration is read at start-up from the file config.ini names: box paths live
// under the file-system root, made the executable's folder here.
TEST_F(BoxRun, ReadsTheDvbConfigurationAtStartUp) {
  std::ofstream(dir_ / "config.ini") << "external-config = /dvb-conf.xml\n";
  std::ofstream(dir_ / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                          "<system><timeZone>-5</timeZone><operator>alder</operator></system>\n"
                                          "<dvbNetwork><networkType>satellite</networkType></dvbNetwork>\n"
                                          "<applicationSet><pvr><recordNumInSameTime>3</recordNumInSameTime></pvr>"
                                          "<UI><path>/ui/main</path></UI></applicationSet>\n"
                                          "</configuration>\n";
  setenv("BOX_FS_ROOT", dir_.c_str(), 1);
  launch();
  unsetenv("BOX_FS_ROOT");
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGINT), 0);
  expectInOrder(log(), {
                           "[MAIN] Configure_initialize.",
                           "[Configure][parse10System] timezone = '-5'(-18000).",
                           "[Configure][parse10System] operator = 'alder'.",
                           "[Configure][parseXML10dvbNetwork] networkType 'satellite'(67).",
                           "[Configure][parseXML10ApplicationSetPvr] name:recordNumInSameTime(3)(3).",
                           "[Configure][parseXML10ApplicationSetUI] name:path(/ui/main)(/ui/main).",
                           "[MAIN] AVManager_initialize.",
                       });
  EXPECT_EQ(log().find("sdk_rdfs_open(dvb-conf.xml)"), std::string::npos) << "the resource image is not read";
}

TEST_F(BoxRun, AnyCommandLineEndsAtOnce) {
  for (const char *line : {"parentpid=12,wndclass=TavrixBrellian,end", "bogus"}) {
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      execl(exe_.c_str(), exe_.c_str(), line, static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
  }
  EXPECT_FALSE(fs::exists(dir_ / "debug.log"));
}

// The watchdog copy is the same executable with its command line, and it maps none of the
// box's own libraries: not its core, not the engine, not the speech voice that the box preloads
// into the engine's processes (its environment keeps the preloads the box was started with).
TEST_F(BoxRun, TheWatchdogCopyIsTheSameExecutableWithoutTheBoxsLibraries) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  launch(server.name());
  const std::string mark = "[PLATFORM][shell][WbxShell][spawnWatchdog] watchdog ";
  ASSERT_TRUE(waitForLog(mark, 120s)) << log();
  const pid_t dog = std::atoi(log().c_str() + log().find(mark) + mark.size());
  ASSERT_GT(dog, 0);
  const fs::path proc = fs::path("/proc") / std::to_string(dog);
  EXPECT_EQ(fs::canonical(proc / "exe"), fs::canonical(exe_));
  std::string cmdline = readFile(proc / "cmdline");
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  EXPECT_EQ(cmdline, "box parentpid=" + std::to_string(pid_) + ",wndclass=TavrixBrellian,end ");
  const std::string maps = readFile(proc / "maps");
  ASSERT_FALSE(maps.empty());
  for (const char *library : {"libbox_core.so", "libwebkit2gtk", "libgtk-3", "libSDL2", "libflite", "libcurl"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " in the watchdog:\n" << maps;
  std::string environment = readFile(proc / "environ");
  EXPECT_EQ(environment.find("LD_PRELOAD="), std::string::npos) << "the box was started without preloads";
  EXPECT_EQ(stop(SIGTERM), 0);
  // It ends by itself once the box has gone.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (fs::exists(proc) && readFile(proc / "stat").find(") Z ") == std::string::npos &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(!fs::exists(proc) || readFile(proc / "stat").find(") Z ") != std::string::npos);
}

// The executable loads the core beside it when there is one (else the build's own). A core that
// cannot be loaded ends a normal start with a message and status 127; the watchdog copy and
// other command lines load no core and end as always.
TEST_F(BoxRun, ACoreThatCannotBeLoadedEndsTheStartWithAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds link the core into the executable";
#endif
  struct Case {
    const char *core;  // what lies beside the executable as libbox_core.so
    const char *line;
    int status;
    const char *message;
  };
  const std::string notALibrary = (dir_ / "text").string(), noEntry = BOX_MP3_DRIVER;
  std::ofstream(notALibrary) << "not a library\n";
  const Case cases[] = {
      {notALibrary.c_str(), "", 127, "box: cannot load the box's core library "},
      {noEntry.c_str(), "", 127, "has no entry BoxCore_main"},
      {notALibrary.c_str(), "parentpid=12,wndclass=TavrixBrellian,end", 0, ""},
      {notALibrary.c_str(), "bogus", 0, ""},
  };
  for (const Case &c : cases) {
    fs::copy_file(c.core, dir_ / "libbox_core.so", fs::copy_options::overwrite_existing);
    const std::string command = "'" + exe_.string() + "' " + c.line + " 2>&1";
    FILE *out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    const int status = pclose(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.line << ": " << status << " " << text;
    if (*c.message) EXPECT_NE(text.find(c.message), std::string::npos) << text;
    else EXPECT_EQ(text, "") << c.line;
  }
  EXPECT_FALSE(fs::exists(dir_ / "debug.log"));
}

// With "mem-gather = yes" debug.log holds the gatherer's reports whole, a line per group,
// and the leak report at exit, which comes after the teardown of everything else.
TEST_F(BoxRun, MemoryGatherReportsReachTheLogLineByLine) {
  std::ofstream(dir_ / "config.ini") << "mem-gather = yes\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  expectInOrder(text, {"[mem_gather] report: ", "[main]McEventLoop_run start.", "[CONTROL]wrapperos_ktx_finalize.",
                       "[mem_gather] leaks at exit: ", "[CONTROL] tavrix_middleware_main end function."});
  // Every line of a report is complete: a group, a source file, or a continuation of its lines.
  const std::regex whole(R"(\[mem_gather\] (report|leaks at exit): \d+ live blocks, \d+ bytes \(tm=\d+\))"
                         R"(|\[mem_gather\]   \S.*: \d+ blocks, \d+ bytes(; lines( \d+\(x\d+\))+)?)"
                         R"(|\[mem_gather\]     lines( \d+\(x\d+\))+)");
  std::istringstream lines(text);
  int groups = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("[mem_gather]");
    if (at == std::string::npos) continue;
    groups += line.compare(at, 15, "[mem_gather]   ") == 0;
    EXPECT_TRUE(std::regex_match(line.substr(at), whole)) << line;
  }
  EXPECT_GT(groups, 0) << "the running box holds blocks of some module";
}

}  // namespace box_run
