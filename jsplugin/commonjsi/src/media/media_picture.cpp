// "media.picture": picture levels, VGA geometry, the colour-temperature, noise-reduction and
// motion words through the AV manager's display control, the page layer's opacity through
// "control", and the graphics position through the porting graphics control. Every setting is
// kept in the settings store.
//
// The page layer's opacity ("alpha") is a percentage for pages and in the store; "control"
// slot 14 takes an opacity byte, so the level is scaled to 0..255 on the way there.
//
// Threads: the middleware thread. Nothing is locked here.
#include "media_settings_internal.h"

#include "control_interface.h"
#include "js_tables.h"
#include "sdk_module.h"
#include "tavrix_porting.h"
#include "vod/vod_internal.h"

#include <vector>

namespace {

constexpr int kDisplayEnableDevice = 2, kDisplayContrast = 4, kDisplayHue = 5, kDisplayBrightness = 6,
              kDisplaySaturation = 7, kDisplaySharpness = 8, kDisplayDnr = 12, kDisplayColourTemperature = 13,
              kDisplayMfc = 14, kDisplayBacklight = 15, kDisplayVgaPhase = 16, kDisplayVgaFrequency = 17,
              kDisplayVgaX = 18, kDisplayVgaY = 19;
constexpr int kGraphicsSetPosition = 4;
constexpr size_t kLevelTextMax = 63;
constexpr int kScreenWidth = 1280, kScreenHeight = 720, kColourBits = 32;

constexpr const char *kGraphicsPositionNames[4] = {"Picture_graphics_position_x", "Picture_graphics_position_y",
                                                   "Picture_graphics_scale_w", "Picture_graphics_scale_h"};

// A word setting: its store name, the words in their stored case, the display code, the log name.
struct WordSetting {
  const char *name;
  std::vector<const char *> words;
  int code;
  const char *logName;
};
const WordSetting kColourTemperature{"Picture_colorTemperature", {"standard", "warm", "cool"}, kDisplayColourTemperature,
                                     "colorTemperature"};
const WordSetting kDnr{"Picture_DNR", {"off", "low", "medium", "high", "auto"}, kDisplayDnr, "DNR"};
const WordSetting kMfc{"Picture_MFC", {"off", "low", "medium", "high"}, kDisplayMfc, "MFC"};

JSClassRef g_pictureClass = nullptr;

JSValueRef number(JSContextRef ctx, int value) { return jscore_value_make_number(ctx, value); }

void sendDisplay(int code, uintptr_t value) { vodjs::avDisplayCtl(vodjs::mainSample(), code, value); }
void sendDisplay(int code, int value) { sendDisplay(code, static_cast<uintptr_t>(static_cast<intptr_t>(value))); }

// A level: a number, or a string read as its leading decimal integer ("35%" is 35); any other
// kind of value counts as 0. Clamped to 0..100.
int levelOf(JSContextRef ctx, JSValueRef value) {
  int level = 0;
  if (!mediaset::numberOrDecimal(ctx, value, kLevelTextMax, &level)) level = 0;
  return mediaset::clamp(level, 0, 100);
}

bool putLevel(JSContextRef ctx, JSValueRef value, const char *logName, int code, const char *name) {
  const int level = levelOf(ctx, value);
  MEDIA_LOG("[PICTURE] set %s %d\n", logName, level);
  sendDisplay(code, level);
  mediaset::storeInt(name, level);
  return true;
}

// A plain number clamped to [low, high], stored, then sent; other kinds are refused.
bool putNumber(JSContextRef ctx, JSValueRef value, int low, int high, const char *name, int code) {
  if (!jscore_value_is_number(ctx, value)) return false;
  const int clamped = mediaset::clamp(vodjs::intOf(ctx, value), low, high);
  mediaset::storeInt(name, clamped);
  sendDisplay(code, clamped);
  return true;
}

JSValueRef storedClamped(JSContextRef ctx, const char *name, int low, int high) {
  return number(ctx, mediaset::clamp(mediaset::storedInt(name), low, high));
}

bool putWord(JSContextRef ctx, JSValueRef value, const WordSetting &setting) {
  if (!jscore_value_is_string(ctx, value)) return false;
  const std::string word = vodjs::utf8Text(ctx, value, kLevelTextMax);
  const char *canonical = nullptr;
  for (const char *w : setting.words)
    if (vodjs::sameWord(word, w)) canonical = w;
  if (!canonical) {
    MEDIA_LOG("MEDIA_PICTURE_PROP_%s setting property 'mode' to be invalid value %s!", setting.logName, word.c_str());
    canonical = "";
  }
  mediaset::storeText(setting.name, canonical);
  sendDisplay(setting.code, reinterpret_cast<uintptr_t>(canonical));
  return true;
}

JSValueRef storedWord(JSContextRef ctx, const WordSetting &setting) {
  return jscore_value_make_string_utf8(ctx, mediaset::storedText(setting.name).c_str());
}

}  // namespace

namespace mediaset {

JSClassRef pictureClass() {
  if (!g_pictureClass) g_pictureClass = jscore_class_create(&kpictureDefinition);
  return g_pictureClass;
}

void releasePictureClass() {
  if (g_pictureClass) jscore_class_release(g_pictureClass);
  g_pictureClass = nullptr;
}

}  // namespace mediaset

void picture_initialize(JSContextRef, JSObjectRef) {}
void picture_finalize(JSObjectRef) {}

JSValueRef picture_get_brightness(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return storedClamped(ctx, "Picture_brightness", 0, 100);
}
bool picture_set_brightness(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putLevel(ctx, value, "brightness", kDisplayBrightness, "Picture_brightness");
}
JSValueRef picture_get_chroma(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return storedClamped(ctx, "Picture_chroma", 0, 100);
}
bool picture_set_chroma(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putLevel(ctx, value, "chroma", kDisplayContrast, "Picture_chroma");
}
JSValueRef picture_get_color(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return storedClamped(ctx, "Picture_color", 0, 100);
}
bool picture_set_color(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putLevel(ctx, value, "color", kDisplayHue, "Picture_color");
}
JSValueRef picture_get_saturation(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return number(ctx, mediaset::storedInt("Saturation"));
}
bool picture_set_saturation(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putLevel(ctx, value, "saturation", kDisplaySaturation, "Saturation");
}
JSValueRef picture_get_sharpness(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return number(ctx, mediaset::storedInt("Picture_sharpness"));
}
bool picture_set_sharpness(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putLevel(ctx, value, "sharpness", kDisplaySharpness, "Picture_sharpness");
}

JSValueRef picture_get_alpha(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return storedClamped(ctx, "Alpha", 0, 100);
}

// -1 stands for fully opaque. The store keeps the percentage; "control" gets the byte.
bool picture_set_alpha(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  int level = 0;
  if (!mediaset::numberOrDecimal(ctx, value, kLevelTextMax, &level)) level = 0;
  if (level == -1) level = 100;
  level = mediaset::clamp(level, 0, 100);
  MEDIA_LOG("[PICTURE] set alpha %d\n", level);
  const auto *control = static_cast<const ControlInterface *>(sdk_getModuleOps("control"));
  if (control && control->ControlMainframe_setOpacity) control->ControlMainframe_setOpacity(level * 255 / 100);
  mediaset::storeInt("Alpha", level);
  return true;
}

JSValueRef picture_get_borderColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return jscore_value_make_string_utf8(ctx, "abc");
}
bool picture_set_borderColor(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef *) { return true; }
JSValueRef picture_get_screenHeight(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return number(ctx, kScreenHeight);
}
bool picture_set_screenHeight(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef *) { return true; }
JSValueRef picture_get_screenWidth(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return number(ctx, kScreenWidth);
}
bool picture_set_screenWidth(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef *) { return true; }
JSValueRef picture_get_colorBit(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return number(ctx, kColourBits);
}
bool picture_set_colorBit(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef *) { return true; }

JSValueRef picture_get_backLight(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return number(ctx, mediaset::storedInt("Picture_backLight"));
}
bool picture_set_backLight(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putNumber(ctx, value, 0, 100, "Picture_backLight", kDisplayBacklight);
}
JSValueRef picture_get_frequency(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return storedClamped(ctx, "Picture_frequency", 0, 100);
}
bool picture_set_frequency(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putNumber(ctx, value, 0, 100, "Picture_frequency", kDisplayVgaFrequency);
}
JSValueRef picture_get_phase(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return storedClamped(ctx, "Picture_phase", 0, 100);
}
bool picture_set_phase(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putNumber(ctx, value, 0, 100, "Picture_phase", kDisplayVgaPhase);
}
JSValueRef picture_get_PositionX(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return storedClamped(ctx, "Picture_positionX", -100, 100);
}
bool picture_set_PositionX(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putNumber(ctx, value, -100, 100, "Picture_positionX", kDisplayVgaX);
}
JSValueRef picture_get_PositionY(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return storedClamped(ctx, "Picture_positionY", -100, 100);
}
bool picture_set_PositionY(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putNumber(ctx, value, -100, 100, "Picture_positionY", kDisplayVgaY);
}

JSValueRef picture_get_colorTemperature(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return storedWord(ctx, kColourTemperature);
}
bool picture_set_colorTemperature(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putWord(ctx, value, kColourTemperature);
}
JSValueRef picture_get_DNR(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return storedWord(ctx, kDnr); }
bool picture_set_DNR(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putWord(ctx, value, kDnr);
}
JSValueRef picture_get_MFC(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return storedWord(ctx, kMfc); }
bool picture_set_MFC(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putWord(ctx, value, kMfc);
}

JSValueRef picture_call_save(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return jscore_value_make_boolean(ctx, true);
}

JSValueRef picture_call_displayClose(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  sendDisplay(kDisplayEnableDevice, 0);
  return jscore_value_make_boolean(ctx, true);
}

JSValueRef picture_call_displayOpen(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  sendDisplay(kDisplayEnableDevice, 1);
  return jscore_value_make_boolean(ctx, true);
}

JSValueRef picture_call_setGraphicsPosition(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                            const JSValueRef argv[], JSValueRef *) {
  if (argc < 4) return number(ctx, 0);
  int32_t rect[4];
  for (int i = 0; i < 4; ++i) rect[i] = vodjs::intOf(ctx, argv[i]);
  if (rect[0] == 0 && rect[1] == 0 && rect[2] == 0 && rect[3] == 0) return number(ctx, 0);
  if (tavrix_porting_graphics_ioctl(kGraphicsSetPosition, rect) != 0) return number(ctx, 0);
  bool changed = false;
  for (int i = 0; i < 4; ++i) changed = changed || mediaset::storedInt(kGraphicsPositionNames[i]) != rect[i];
  if (changed) {
    tavrix_porting_graphics_osd_update(rect[0], rect[1], rect[2], rect[3]);
    for (int i = 0; i < 4; ++i) mediaset::storeInt(kGraphicsPositionNames[i], rect[i]);
  }
  return number(ctx, 1);
}

JSValueRef picture_call_getGraphicsPosition(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                            JSValueRef *exception) {
  JSValueRef values[4];
  for (int i = 0; i < 4; ++i) values[i] = number(ctx, mediaset::storedInt(kGraphicsPositionNames[i]));
  JSObjectRef array = jscore_object_make_array(ctx, 4, values, exception);
  return array ? static_cast<JSValueRef>(array) : jscore_value_make_undefined(ctx);
}
