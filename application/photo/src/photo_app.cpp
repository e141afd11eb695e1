// The application part of the photo plug-in's instance that the viewer needs: its record, the
// viewer's window and the pictures the instance owns (raw copies and their image sources).
//
// Threads: the browser thread.
#include "photo_internal.h"

#include "mc_mem.h"

#include <new>

extern "C" {

// Gives a plug-in instance its viewer record and window, and takes them back. photo_app_init comes
// first, because photo_app_create_window reads the area it sets and painting needs the viewer.
// Paint messages reach photo_app_window_proc, which leads through photo_app_paint to
// npp_photo_draw_img. On the way out, the pictures have to be released before photo_app_free,
// since the image sources are reached through the viewer.
int photo_app_init(PhotoPluginInstance *instance) {
  if (!instance) return -1;
  instance->x = instance->y = 0;
  instance->width = instance->height = 100;
  instance->appState = 1;
  instance->flags |= PHOTO_APP_VISIBLE;
  auto *viewer = new (std::nothrow) PhotoBrowser();
  if (!viewer) return -1;
  viewer->transition = -1;
  viewer->instance = instance;
  instance->viewer = viewer;
  return 0;
}

int photo_app_create_window(PhotoPluginInstance *instance) {
  GfxWindowCreate create{};
  create.parent = instance->parentWindow;
  create.user = instance;
  create.callback = photo_app_window_proc;
  create.x = instance->x;
  create.y = instance->y;
  create.width = instance->width;
  create.height = instance->height;
  create.style = 9;
  create.name = "Photo Browser Application";
  create.noInherit = 1;
  instance->window = gfx_window_create(&create);
  if (!instance->window) {
    instance->appState = 5;
    return -1;
  }
  return 0;
}

void photo_app_destroy_window(PhotoPluginInstance *instance) {
  if (!instance || !instance->window) return;
  gfx_window_destroy(instance->window);
  instance->window = nullptr;
}

void photo_app_paint(PhotoPluginInstance *instance) {
  if (!instance || !instance->viewer || !instance->window) return;
  int x = 0, y = 0, w = 0, h = 0;
  gfx_window_get_rect(instance->window, &x, &y, &w, &h);
  // The instance's area is the one that counts: a window that has drifted from it is put back
  // before the picture is drawn.
  if (x != instance->x || y != instance->y || w != instance->width || h != instance->height)
    gfx_window_set_rect(instance->window, instance->x, instance->y, instance->width, instance->height);
  photo_paint_by_mode(instance);
}

void photo_paint_by_mode(PhotoPluginInstance *instance) {
  npp_photo_draw_img(instance, instance->viewer->viewMode == PHOTO_MODE_ZOOM ? 1 : 0);
}

int photo_app_window_proc(void *user, int message, uintptr_t, uintptr_t) {
  if (message == XWND_MSG_PAINT) photo_app_paint(static_cast<PhotoPluginInstance *>(user));
  return 2;
}

void photo_app_release_pictures(PhotoPluginInstance *instance) {
  if (!instance) return;
  for (int slot = 0; slot < PHOTO_MAX_FILES; ++slot) {
    // The image source goes before the raw copy it belongs to, and both pointers are cleared, so a
    // second call finds nothing to free.
    if (instance->viewer && instance->viewer->imageSources[slot]) {
      _image_source_destroy(instance->viewer->imageSources[slot]);
      instance->viewer->imageSources[slot] = nullptr;
    }
    if (instance->rawPictures[slot]) {
      MC_FREE(instance->rawPictures[slot]);
      instance->rawPictures[slot] = nullptr;
    }
  }
}

// Deletes only the record; the buffers it points to are freed by photo_browser_destroy, which
// therefore has to run earlier.
void photo_app_free(PhotoPluginInstance *instance) {
  if (!instance) return;
  instance->appState = 5;
  delete instance->viewer;
  instance->viewer = nullptr;
}

}  // extern "C"
