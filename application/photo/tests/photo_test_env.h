// The photo viewer's surroundings in its tests: the window system over the memory-backed
// display with loop 1 on the test thread, the storage device manager with its file manager
// (box paths below a temporary file root), the image decoders, a "control" table whose slot 19
// records what the page would receive, and, for web directories, the transport module with a
// loopback `python3 -m http.server`. The test plays the plug-in instance: it sets parameters,
// starts the viewer, sends page commands, serves the loop and "draws" (photo_picture_drawn).
#ifndef PHOTO_TEST_ENV_H
#define PHOTO_TEST_ENV_H

#include "photo.h"

#include "../../../network/transport/tests/transport_test_env.h"
#include "configure.h"
#include "device_manager.h"
#include "file_manager.h"
#include "gif_decoder.h"
#include "jpeg_decoder.h"
#include "png_decoder.h"
#include "sdk_test_clock.h"
#include "sdk_timer.h"
#include "window_test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace phototest {

namespace fs = std::filesystem;

inline std::vector<std::string> g_pageTexts;
inline int g_ticks = 0;

inline void recordPluginProperty(void *, int message, const char *text) {
  if (message == 3) g_pageTexts.push_back(text ? text : "");
}

// Runs a command line; true on exit status 0.
inline bool run(const std::string &command) { return std::system(command.c_str()) == 0; }

// What a node parser reads back from the text a page's script call would hold.
inline std::string readByJavaScript(const std::string &literal, const fs::path &dir) {
  const fs::path file = dir / "literal.js";
  std::ofstream(file, std::ios::binary) << literal;
  const std::string command = std::string(PHOTO_NODE) + " -e 'process.stdout.write(String(eval(require(\"fs\")." +
                              "readFileSync(process.argv[1], \"latin1\"))))' '" + file.string() + "' > '" +
                              (dir / "read.txt").string() + "'";
  if (!run(command)) return "<node failed>";
  std::ifstream in(dir / "read.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PhotoTest : public wintest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    boot("debug-photo-level = 7\n");
    static void *control[21] = {};
    control[19] = reinterpret_cast<void *>(&recordPluginProperty);
    SdkModule record{};
    record.table = control;
    sdk_registerModule("control", &record);
    g_pageTexts.clear();
    g_ticks = 0;
    image_manager_register_decoder(IMAGE_TYPE_PNG, png_decoder_create);
    image_manager_register_decoder(IMAGE_TYPE_GIF, gif_decoder_create);
    jpeg_decoder_register();
    Configure_initialize();
    FileManager_registerParts(DeviceManager_parts());
    ASSERT_NE(DeviceManager_new(), nullptr);
    ASSERT_NE(DeviceManager_getFileManager(), nullptr);
    loopId_ = McEventLoop_attachThread();
    const McEventHandler slide = {reinterpret_cast<uintptr_t>(&instance_), &PhotoTest::slideProc};
    instance_.slideLoopId = loopId_;
    instance_.slideHandlerId = McEventLoop_addHandler(&slide, __FILE__, __LINE__);
    ASSERT_GT(instance_.slideHandlerId, 0);
    const McEventHandler animation = {reinterpret_cast<uintptr_t>(&instance_), npp_photo_animation_proc};
    instance_.animationLoopId = loopId_;
    instance_.animationHandlerId = McEventLoop_addHandler(&animation, __FILE__, __LINE__);
    ASSERT_GT(instance_.animationHandlerId, 0);
    ASSERT_EQ(photo_app_init(&instance_), 0);
  }
  void TearDown() override {
    if (instance_.slideTimerId > 0) McEvent_removeTimer(instance_.slideTimerId);
    if (instance_.slideHandlerId > 0) McEventLoop_removeHandler(instance_.slideHandlerId);
    if (instance_.animationTimerId > 0) McEvent_removeTimer(instance_.animationTimerId);
    if (instance_.animationHandlerId > 0) McEventLoop_removeHandler(instance_.animationHandlerId);
    photo_app_release_pictures(&instance_);
    if (started_) photo_browser_destroy(&instance_);
    photo_app_free(&instance_);
    if (transportUp_) {
      transport_stop();
      transport_finalize();
      sdk_timer_stop();
      sdk_timer_uninit();
    }
    server_.stop();
    DeviceManager_delete(DeviceManager_get());
    *DeviceManager_parts() = DeviceManagerParts{};
    Configure_finalize();
    for (int type : {IMAGE_TYPE_PNG, IMAGE_TYPE_JPG, IMAGE_TYPE_GIF}) image_manager_register_decoder(type, nullptr);
    sdk_testClock_reset();
    WindowTest::TearDown();
  }

  // A picture made by ImageMagick at `relative` below the file root.
  // `format` ("png:") writes that format whatever the name says.
  void picture(const std::string &relative, const std::string &args = "-size 64x48 xc:red",
               const std::string &format = "") {
    const fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(run(std::string(PHOTO_CONVERT) + " " + args + " " + format + "'" + path.string() + "'")) << relative;
  }
  void copy(const std::string &from, const std::string &to) {
    fs::create_directories((dir_ / to).parent_path());
    fs::copy_file(dir_ / from, dir_ / to, fs::copy_options::overwrite_existing);
  }

  // The plug-in area and parameters, then the viewer's start (as the first placing does).
  int start(const std::vector<std::pair<std::string, std::string>> &params, int width = 800, int height = 600) {
    instance_.width = width;
    instance_.height = height;
    for (const auto &p : params) photo_set_param(&instance_, p.first.c_str(), p.second.c_str());
    const int result = photo_browser_new(&instance_);
    started_ = result == 0;
    return result;
  }
  // Draws what the viewer shows, as the window's paint would.
  bool draw() { return photo_picture_drawn(&instance_) == 0; }
  void post(const char *command, const char *argument = "") { photo_page_post_data(&instance_, command, argument); }

  PhotoBrowser *viewer() { return instance_.viewer; }
  std::string current() {
    const PhotoBrowser *v = viewer();
    return v->curr_index >= 0 && v->curr_index < v->fileCount ? v->fileList[v->curr_index].name : std::string();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int i = 0; i < viewer()->fileCount; ++i) out.push_back(viewer()->fileList[i].name);
    return out;
  }

  // Serves loop 1 until `done` holds, or gives up after `limit`.
  bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return emtest::serveLoopUntil(done, limit);
  }
  // Arms the slide timer as the plug-in does at "switch:1".
  void armSlideTimer() {
    const McEventTimer timer = {instance_.slideLoopId, instance_.slideHandlerId, 0, viewer()->duration * 1000,
                                reinterpret_cast<uintptr_t>(&instance_)};
    instance_.slideTimerId = McEvent_addTimer(&timer);
    ASSERT_GT(instance_.slideTimerId, 0);
  }

  // The transport module and a loopback `python3 -m http.server` on `folder` (below the root).
  // With `movedTo`, the server answers "/moved.png" with a redirect there.
  void serve(const std::string &folder, const std::string &movedTo = std::string()) {
    ASSERT_EQ(sdk_timer_init(), 0);
    ASSERT_EQ(transport_initialize(), 0);
    ASSERT_EQ(transport_start(), 0);
    transportUp_ = true;
    fs::create_directories(dir_ / folder);
    port_ = transporttest::freePort();
    static const char kMoving[] =
        "import functools, http.server, sys\n"
        "class H(http.server.SimpleHTTPRequestHandler):\n"
        "  def do_GET(self):\n"
        "    if self.path == '/moved.png':\n"
        "      self.send_response(302); self.send_header('Location', sys.argv[3])\n"
        "      self.send_header('Content-Length', '0'); self.end_headers(); return\n"
        "    super().do_GET()\n"
        "http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[2])),"
        " functools.partial(H, directory=sys.argv[1])).serve_forever()\n";
    if (movedTo.empty())
      ASSERT_TRUE(server_.start({PHOTO_PYTHON, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                 (dir_ / folder).string(), std::to_string(port_)}));
    else
      ASSERT_TRUE(server_.start({PHOTO_PYTHON, "-u", "-c", kMoving, (dir_ / folder).string(), std::to_string(port_),
                                 movedTo}));
    ASSERT_TRUE(transporttest::waitForListener(port_));
  }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  PhotoPluginInstance instance_{};
  int loopId_ = 0;
  bool started_ = false;
  bool transportUp_ = false;
  int port_ = 0;
  transporttest::Child server_;

 private:
  // The slide handler as the plug-in installs it, counting the ticks it serves.
  static int slideProc(uintptr_t user, int code, uintptr_t p1, uintptr_t p2) {
    ++g_ticks;
    return photo_browser_procTimer(user, code, p1, p2);
  }
};

}  // namespace phototest

#endif
