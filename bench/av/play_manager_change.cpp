// The channel change of the box's broadcast path for the A/V benchmark: the DVB core searches
// the given files on the file tuner at the pace of their clocks (file i at 259 + i MHz, its
// service i + 1), then the play manager plays their services in turn over the real AV manager,
// the window system's graphics on the X display of $DISPLAY (the TV window titled "playmgr")
// and the A/V player library, as the box does. Each play is logged on the monotonic clock as
//   playmgr: <seconds> tune <file>
// so that run_av_bench.sh times it to the first picture of the file's colour like avplay's.
// With --open each change is a channel open of the file's service through the "dvbcore"
// table's slot 19 (the play manager's open and its steps) instead of the direct play.
//
//   play_manager_change [--avplayer LIBRARY] [--change-every S] [--changes N] [--open] FILE...
// (the library defaults to the build's A/V player library).
#include "avmgr.h"
#include "configure.h"
#include "dvb_service_play.h"
#include "dvbc_neighbours.h"
#include "dvbcore_mem.h"
#include "dvbcore_interface.h"
#include "dvb_si.h"
#include "dvbsi_rig.h"
#include "module_dvb.h"
#include "sdk_module.h"
#include "volume.h"
#include "wbx_av_porting.h"
#include "window_demo/window_stage.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

double monotonicSeconds() { return std::chrono::duration<double>(Steady::now().time_since_epoch()).count(); }

// The stored volume, as the "volume" module answers a play.
int getVolume(int) { return 100; }
int setVolume(int, int) { return 0; }
VolumeInterface g_volume = {nullptr, setVolume, getVolume, nullptr};

// 259 + index MHz in the DVB core's BCD frequency.
uint32_t frequencyOf(size_t index)
{
  const uint32_t mhz = 259 + static_cast<uint32_t>(index);
  return (mhz / 100) << 24 | (mhz / 10 % 10) << 20 | (mhz % 10) << 16;
}

int fail(const char* what)
{
  std::fprintf(stderr, "play_manager_change: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv)
{
  std::string library = AVPLAYER_LIBRARY;
  double every = 2.5;
  int changes = 21;
  bool open = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--avplayer" && i + 1 < argc) library = argv[++i];
    else if (a == "--change-every" && i + 1 < argc) every = std::atof(argv[++i]);
    else if (a == "--changes" && i + 1 < argc) changes = std::atoi(argv[++i]);
    else if (a == "--open") open = true;
    else files.push_back(a);
  }
  const char* display = std::getenv("DISPLAY");
  if (library.empty() || files.size() < 2 || !display) return fail("usage: [--avplayer LIBRARY] FILE FILE... with DISPLAY set");

  char tmpl[] = "/tmp/playmgr-XXXXXX";
  if (!mkdtemp(tmpl)) return fail("no temporary folder");
  const std::filesystem::path root = tmpl;
  int result = 0;
  {
    WindowStage stage;
    if (!stage.start(display, root / "root", "debug-dvbcore-level = 0\n")) return fail("no window system");
    stage.tv().setName("playmgr");
    WbxGraphics_setScreenVisible(WbxGraphics_getShownSurface(1), true);  // the video under the windows
    WbxAvPorting_install();
    dvbcore_heap_initialize();
    Configure_initialize();
    dvbsirig::Rig rig(16, false, false);
    std::string error;
    if (!rig.start(files, &error, true, "avplayer.library = " + library + "\n")) return fail(error.c_str());
    rig.lendTuner();
    // The changes need the services, not the time tables these files do not carry.
    for (size_t i = files.size(); i-- > 0;)
      if (rig.runFile(i, 120000, 0) < 0) return fail("a file's PSI did not come");
    AVManager_initialize();
    AVManager_start();
    SdkModule volume{};
    volume.table = &g_volume;
    sdk_registerModule("volume", &volume);
    dvbcore_lookupInterfaces();
    ModuleDvb_install();
    DvbServicePlayManager_install();
    DvbShellModule module{};
    if (ModuleDvb_create(&module) != 0 || !DvbServicePlayManager_current()) {
      result = fail("no play manager");
    } else {
      for (int c = 0; c < changes; ++c) {
        const size_t index = static_cast<size_t>(c) % files.size();
        std::fprintf(stderr, "playmgr: %.6f tune %s\n", monotonicSeconds(), files[index].c_str());
        const auto serviceId = static_cast<uint16_t>(index + 1);
        bool played = false;
        if (open) {
          SDTService *service = DvbSiManager_getService(DvbSiManager_getHandle(), 0xFFFF, 0xFFFF, serviceId,
                                                        frequencyOf(index));
          const auto slot = reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[19]);
          played = service && slot(reinterpret_cast<uintptr_t>(service), 1, 0, 0, 0, 0) == 2;
          DvbServicePlayManager_procEvent(DvbServicePlayManager_current(), 0, 0, 0);  // the step's page event
        } else {
          played = DvbServicePlayManager_playAV(serviceId, frequencyOf(index)) == 1;
        }
        if (!played) std::fprintf(stderr, "playmgr: the play of %s failed\n", files[index].c_str());
        std::this_thread::sleep_for(std::chrono::duration<double>(every));
      }
      DvbServicePlayManager_stopAV(1);
    }
    ModuleDvb_destroy(&module);
    DvbServicePlayManager_uninstall();
    ModuleDvb_uninstall();
    AVManager_finalize();
    sdk_unregisterModule("volume");
    rig.stop();
    Configure_finalize();
    dvbcore_heap_finalize();
    stage.stop();
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return result;
}
