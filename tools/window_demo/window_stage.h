// The box's window system on the simulator's real display, for the window demo and the
// window benchmark: an X window on the given display as the TV window, the porting calls the
// box installs, the event manager with loop 1 on the calling thread, the graphics layer (no
// video under the windows) and the shell window.
#pragma once

#include "../../platform/porting/tests/xvfb_window.h"
#include "gfx_window.h"
#include "mc_event.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "tavrix_porting.h"
#include "wbx_display_porting.h"
#include "wbx_graphics.h"
#include "wbx_surface_calls.h"
#include "window_manager.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

class WindowStage {
 public:
  // `root` becomes the file-system root and holds config.ini with `config`.
  bool start(const std::string &display, const std::filesystem::path &root, const std::string &config) {
    std::filesystem::create_directories(root);
    std::ofstream(root / "config.ini") << config;
    McFileSys_setRoot(root.c_str());
    sdk_ini_setPortingDirectory(root.c_str());
    sdk_ini_initialize();
    tv_ = std::make_unique<XWindow>(display, 1280, 720);
    if (!tv_->ok()) return false;
    tavrix_porting_resetOps();
    WbxSurfaceCalls_install();
    WbxGraphics_install();
    WbxDisplayPorting_install();
    sdk_modBridge_initialize();
    event_manager_initialize(nullptr, nullptr, nullptr);
    if (event_manager_start() != 0 || McGraphics_initialize() != 1) return false;
    WbxGraphics_setScreenVisible(WbxGraphics_getShownSurface(1), false);
    window_manager_init(&loop_, &handler_, 0);
    started_ = true;
    return handler_ > 0;
  }
  void stop() {
    if (started_) {
      window_manager_exit();
      event_manager_stop();
      event_manager_finalize();
      McGraphics_finalize();
      sdk_modBridge_finalize();
      started_ = false;
    }
    tavrix_porting_resetOps();
    tv_.reset();
    sdk_ini_exit();
  }
  ~WindowStage() { stop(); }
  int loop() const { return loop_; }
  // The TV window, for reading its pixels back.
  XWindow &tv() { return *tv_; }
  int handler() const { return handler_; }

 private:
  std::unique_ptr<XWindow> tv_;
  int loop_ = 0, handler_ = 0;
  bool started_ = false;
};
