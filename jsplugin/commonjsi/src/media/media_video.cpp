// "media.video" and "media.threeDimensions": the video output (mode, port, resolution, aspect,
// window) and the 3D display format, and the registry entry "media_av" that hangs them with
// "media.sound" and "media.picture" under "media". Each write goes to the AV manager's main
// video window and, where it is a setting, to the settings store; reads come from the store or
// the AV manager. The objects keep no state of their own.
//
// Threads: the middleware thread (page requests of the bridge). The settings store, the AV
// manager and the volume module guard their own state; nothing is locked here.
#include "media_settings.h"
#include "media_settings_internal.h"

#include "commonjsi.h"
#include "js_tables.h"
#include "sdk_module.h"
#include "storage_manager.h"
#include "vod/vod_internal.h"
#include "volume.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <strings.h>

namespace {

// AV manager codes used here.
constexpr int kDisplaySelectDevice = 1, kDisplaySetMode = 3, kDisplaySetHdResolution = 9, kDisplayGet3dFormat = 25,
              kDisplaySet3dFormat = 28;
constexpr int kWindowSetAspectRatio = 3, kWindowSetLocation = 4;
constexpr int kIoctlGetStatus = 137;

// Video modes: the stored code is the row.
constexpr const char *kVideoModes[] = {"NTSC", "PAL", "SECAM", "Auto"};

// A port as the page names it and as the AV manager knows it. The setter sends the bit of a single
// row, or 0 for an unknown word.
struct PortRow {
  const char *word;  // stored in this letter case
  int bit;
};
constexpr PortRow kOutputPorts[] = {
    {"CVBS", 0x1},  {"Svideo", 0x2}, {"VGA", 0x4},   {"YPBPR", 0x8},       {"HDMI", 0x10},
    {"DVI", 0x20},  {"SCART", 0x40}, {"YCBCR", 0x80}, {"CVBS+Y/C", 0x100}, {"CVBS+RGB", 0x200},
};

// One row translates in both directions. The lookups take the first match, so a value must stand
// once in its column to survive the round trip: script 4 is stored as code 2, and code 2 reads
// back as 4.
struct CodeRow {
  int script;  // the page's value
  int code;    // stored in the settings store and sent to the AV manager
};
// Resolutions: codes 0 to 9 are the ones the DVB configuration's "resolution" item names
// (480i, 480p, 576i, 576p, 720p_50, 1080i_25, 1080p_50, 720p_60, 1080i_30, 1080p_60). Script
// values 15 and 16 and codes 17 and 18 have no row.
constexpr CodeRow kResolutions[] = {
    {7, 0},   {6, 1},   {4, 2},   {3, 3},   {1, 4},   {2, 5},   {5, 6},   {8, 7},   {9, 8},
    {10, 9},  {19, 10}, {20, 11}, {21, 12}, {11, 13}, {12, 14}, {13, 15}, {14, 16}, {17, 19},
    {18, 20}, {22, 21}, {23, 22}, {24, 23}, {25, 24}, {26, 25}, {27, 26}, {28, 27}, {29, 28},
    {100, 100},
};
// This value needs a row in kResolutions, because putOutputStandard uses the result of looking it
// up without testing it. It maps to code 2.
constexpr int kResolutionFallbackScript = 4;  // "576i"
// The codes are not the script values less one: 3 stays 3, 4 becomes 2 and 7 becomes 4, so the
// table cannot be replaced by arithmetic.
constexpr CodeRow kAspects[] = {{1, 0}, {2, 1}, {3, 3}, {4, 2}, {5, 5}, {6, 6}, {7, 4}};

// A missing row gives an empty optional, which leaves the choice of a fallback to the caller; the
// setters and getters choose different ones.
std::optional<int> codeOf(const CodeRow *rows, size_t count, int script) {
  for (size_t i = 0; i < count; ++i)
    if (rows[i].script == script) return rows[i].code;
  return std::nullopt;
}
std::optional<int> scriptOf(const CodeRow *rows, size_t count, int code) {
  for (size_t i = 0; i < count; ++i)
    if (rows[i].code == code) return rows[i].script;
  return std::nullopt;
}
// Takes the row count from the array's type, so a table can grow without a count to keep in step.
template <size_t N>
std::optional<int> codeOf(const CodeRow (&rows)[N], int script) {
  return codeOf(rows, N, script);
}
template <size_t N>
std::optional<int> scriptOf(const CodeRow (&rows)[N], int code) {
  return scriptOf(rows, N, code);
}

JSClassRef g_videoClass = nullptr;
JSClassRef g_threeDimensionsClass = nullptr;
// One object serves both media.threeDimensions and the threeDimensions property of media.video. It
// is made on first use and kept until unregistration.
JSObjectRef g_threeDimensions = nullptr;
JSGlobalContextRef g_threeDimensionsContext = nullptr;  // keeps the object's protection releasable

JSValueRef number(JSContextRef ctx, int value) { return jscore_value_make_number(ctx, value); }
JSValueRef text(JSContextRef ctx, const char *utf8) { return jscore_value_make_string_utf8(ctx, utf8); }

void sendDisplay(int code, uintptr_t value) { vodjs::avDisplayCtl(vodjs::mainSample(), code, value); }
// The cast through intptr_t keeps the sign when the number is widened: -1 arrives as all one bits
// and not as a large positive 32-bit value.
void sendDisplay(int code, int value) { sendDisplay(code, static_cast<uintptr_t>(static_cast<intptr_t>(value))); }

// The main window's location {x, y, w, h}; all zero is full screen.
void sendLocation(const int32_t (&rect)[4]) {
  // The rectangle travels as an address inside an integer argument. Without a main window nothing
  // is sent.
  const int sample = vodjs::mainSample();
  if (sample) vodjs::avWindowCtl(sample, kWindowSetLocation, reinterpret_cast<uintptr_t>(rect));
}

// Stores the code and then applies it. The setting's name is spelled the same way at each place
// that reads it; changing the spelling here alone would cut the readers off from the value.
void setResolution(int code) {
  mediaset::storeInt("OutputStanderd", code);
  sendDisplay(kDisplaySetHdResolution, code);
}

// A value that is no number is refused. An unknown number is not: 15 has no row, so code 2 is
// stored and sent, and the property reads back as 4.
bool putOutputStandard(JSContextRef ctx, JSValueRef value) {
  if (!jscore_value_is_number(ctx, value)) return false;
  const int script = vodjs::intOf(ctx, value);
  std::optional<int> code = codeOf(kResolutions, script);
  if (!code) {
    MEDIA_LOG("MEDIA_VIDEO_PROP_outputStandard setting property 'mode' to be invalid value %d!", script);
    code = codeOf(kResolutions, kResolutionFallbackScript);
  }
  setResolution(*code);
  return true;
}

JSValueRef getOutputStandard(JSContextRef ctx) {
  // A stored code without a row, such as 17, reads as 0. A setting never stored gives code 0,
  // which does have a row and reads as 7.
  return number(ctx, scriptOf(kResolutions, mediaset::storedInt("OutputStanderd")).value_or(0));
}

}  // namespace

// ---- Helpers shared by the settings objects ----

namespace mediaset {

// A missing setting and a stored 0 look the same to the caller, since both give 0.
int storedInt(const char *name) {
  int32_t value = 0;
  return StorageManager_getValue2(name, &value) == 1 ? value : 0;
}

// A failed write is logged and not reported, so callers go on to send the value to the AV manager.
void storeInt(const char *name, int value) {
  if (StorageManager_setValue2(name, STORAGE_TYPE_INT, value) != 1) MEDIA_LOG("[MEDIA] setting %s not stored\n", name);
}

std::string storedText(const char *name) {
  // The second argument follows the setting's type: a pointer to text here, a 32-bit integer in
  // storedInt. A name must therefore be read the way it was stored.
  const char *value = nullptr;
  if (StorageManager_getValue2(name, &value) != 1 || !value) return {};
  return value;  // copied at once: the store owns its text
}

void storeText(const char *name, const std::string &text) {
  if (StorageManager_setValue2(name, STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(text.c_str())) != 1)
    MEDIA_LOG("[MEDIA] setting %s not stored\n", name);
}

// Needs low to be no greater than high. With the range 0 to 10, 12 gives 10 and -3 gives 0.
int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// Accepts a number or a string holding one. For other values it returns false and leaves the
// output untouched.
bool numberOrDecimal(JSContextRef ctx, JSValueRef value, size_t maxChars, int *out) {
  if (value && jscore_value_is_number(ctx, value)) {
    *out = vodjs::intOf(ctx, value);
    return true;
  }
  if (value && jscore_value_is_string(ctx, value)) {
    // A long can be wider than 32 bits, so a number outside the int range is brought to its
    // nearest end before the cast.
    const long parsed = vodjs::decimalOf(vodjs::utf8Text(ctx, value, maxChars));
    *out = parsed > INT32_MAX ? INT32_MAX : parsed < INT32_MIN ? INT32_MIN : static_cast<int>(parsed);
    return true;
  }
  return false;
}

void volumeControl(const char *word) {
  const auto *volume = static_cast<const VolumeInterface *>(sdk_getModuleOps("volume"));
  if (!volume || !volume->volume_control || !word) return;
  if (strcasecmp(word, "resume") == 0) {
    // The user level is read before the module resumes and set again afterwards, so it survives
    // whatever the resume does to it. The order of these three calls matters.
    const int level = volume->volume_get_vol ? volume->volume_get_vol(VOLUME_TYPE_USER) : 0;
    volume->volume_control("resume");
    if (volume->volume_set_vol) volume->volume_set_vol(VOLUME_TYPE_USER, level);
  } else if (strcasecmp(word, "mute") == 0 || std::strcmp(word, "+") == 0 || std::strcmp(word, "-") == 0) {
    volume->volume_control(word);
  }
}

// Passes the command on as it stands, whereas volumeControl lets through a fixed set of words and
// restores the level on resume.
void volumeCommand(const char *command) {
  const auto *volume = static_cast<const VolumeInterface *>(sdk_getModuleOps("volume"));
  if (volume && volume->volume_control && command) volume->volume_control(command);
}

JSClassRef videoClass() {
  if (!g_videoClass) g_videoClass = jscore_class_create(&kvideoDefinition);
  return g_videoClass;
}

JSClassRef threeDimensionsClass() {
  if (!g_threeDimensionsClass) g_threeDimensionsClass = jscore_class_create(&kthreeDimensionsDefinition);
  return g_threeDimensionsClass;
}

JSObjectRef threeDimensionsObject(JSContextRef ctx) {
  // With an object already made, the context is not needed and may be null.
  if (g_threeDimensions || !ctx) return g_threeDimensions;
  JSClassRef cls = threeDimensionsClass();
  JSObjectRef made = cls ? jscore_object_make(ctx, cls, nullptr) : nullptr;
  if (!made) return nullptr;
  // The global context is retained because the object is held in a static, beyond the call that
  // made it; the protection keeps the collector from taking it meanwhile.
  g_threeDimensionsContext = JSGlobalContextRetain(JSContextGetGlobalContext(ctx));
  jscore_value_protect(g_threeDimensionsContext, made);
  g_threeDimensions = made;
  return made;
}

}  // namespace mediaset

// ---- Registration ----

namespace {

void releaseThreeDimensions() {
  // Unprotecting needs the context, so it comes before the context's release. Both pointers are
  // then cleared, and a later registration makes a new object.
  if (g_threeDimensions && g_threeDimensionsContext) jscore_value_unprotect(g_threeDimensionsContext, g_threeDimensions);
  if (g_threeDimensionsContext) JSGlobalContextRelease(g_threeDimensionsContext);
  g_threeDimensions = nullptr;
  g_threeDimensionsContext = nullptr;
}

// False means that there was no object to place. A failure while setting the property shows in the
// exception and not in the result.
bool place(JSContextRef ctx, JSObjectRef media, const char *name, JSObjectRef object, JSValueRef *exception) {
  if (!object) return false;
  JSStringRef key = jscore_string_create_utf8(name);
  jscore_object_set_property(ctx, media, key, object, kJSPropertyAttributeNone, exception);
  jscore_string_release(key);
  return true;
}

JSObjectRef makeOf(JSContextRef ctx, JSClassRef cls) { return cls ? jscore_object_make(ctx, cls, nullptr) : nullptr; }

}  // namespace

extern "C" int vji_register_media_av(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  MEDIA_LOG("vji_register_media_av start*********\n");
  JSObjectRef media = CommonJSI_mediaObject(ctx, object);
  if (!media) {
    MEDIA_LOG("vji_register_media_av end success*********\n");
    return 0;
  }
  // The chain stops at the first object that could not be made; those placed before it stay on the
  // media object although the result is -1.
  const bool placed = place(ctx, media, "video", makeOf(ctx, mediaset::videoClass()), exception) &&
                      place(ctx, media, "threeDimensions", mediaset::threeDimensionsObject(ctx), exception) &&
                      place(ctx, media, "sound", makeOf(ctx, mediaset::soundClass()), exception) &&
                      place(ctx, media, "picture", makeOf(ctx, mediaset::pictureClass()), exception);
  if (!placed) {
    MEDIA_LOG("vji_register_media_av end failed*********\n");
    return -1;
  }
  MEDIA_LOG("vji_register_media_av end success*********\n");
  return 0;
}

extern "C" int vji_unregister_media_av(JSContextRef, int) {
  // The kept object goes before the class it was made from.
  releaseThreeDimensions();
  if (g_videoClass) jscore_class_release(g_videoClass);
  if (g_threeDimensionsClass) jscore_class_release(g_threeDimensionsClass);
  g_videoClass = g_threeDimensionsClass = nullptr;
  mediaset::releaseSoundClass();
  mediaset::releasePictureClass();
  return 0;
}

// ---- media.video ----

JSValueRef video_get_mode(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  // An unset mode reads as code 0 and so as "NTSC"; a code outside the table gives the same word,
  // with a log line.
  const int code = mediaset::storedInt("Video_mode");
  if (code >= 0 && code < static_cast<int>(std::size(kVideoModes))) return text(ctx, kVideoModes[code]);
  MEDIA_LOG("setting property 'mode' to be invalid value %s!", std::to_string(code).c_str());
  return text(ctx, kVideoModes[0]);
}

bool video_set_mode(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  if (!jscore_value_is_string(ctx, value)) return false;
  const std::string word = vodjs::utf8Text(ctx, value, 63);
  int code = -1;
  for (size_t i = 0; i < std::size(kVideoModes); ++i)
    if (vodjs::sameWord(word, kVideoModes[i])) code = static_cast<int>(i);
  // An unknown word is not refused: code 0 is stored and sent in its place, and the assignment
  // still counts as handled.
  if (code < 0) {
    MEDIA_LOG("setting property 'mode' to be invalid value %s!", word.c_str());
    code = 0;
  }
  mediaset::storeInt("Video_mode", code);
  sendDisplay(kDisplaySetMode, code);
  return true;
}

JSValueRef video_get_outputPort(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return text(ctx, mediaset::storedText("VOutputPort").c_str());
}

bool video_set_outputPort(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  if (!jscore_value_is_string(ctx, value)) return false;
  const std::string word = vodjs::utf8Text(ctx, value, 63);
  const PortRow *row = nullptr;
  for (const PortRow &r : kOutputPorts)
    if (vodjs::sameWord(word, r.word)) row = &r;
  if (!row) MEDIA_LOG("MEDIA_VIDEO_PROP_outputPort setting property 'mode' to be invalid value %s!", word.c_str());
  // An unknown port clears the setting: empty text is stored and 0 is sent. A known one is stored
  // in the table's spelling and not in the page's.
  mediaset::storeText("VOutputPort", row ? row->word : "");
  sendDisplay(kDisplaySelectDevice, row ? row->bit : 0);
  return true;
}

// Both spellings of the property go through the same two functions, so they share one stored
// value.
JSValueRef video_get_outputStanderd(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return getOutputStandard(ctx); }
bool video_set_outputStanderd(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putOutputStandard(ctx, value);
}
JSValueRef video_get_outputStandard(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return getOutputStandard(ctx); }
bool video_set_outputStandard(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putOutputStandard(ctx, value);
}

JSValueRef video_get_verticalScanningFreq(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const int code = mediaset::storedInt("OutputStanderd");
  // Codes 7 to 9 are the 60 Hz ones of the pairs that the setter switches between; other codes, an
  // unset one included, report 50.
  return number(ctx, code >= 7 && code <= 9 ? 60 : 50);
}

// 720p, 1080i and 1080p each have a 50 Hz code (4, 5, 6) and a 60 Hz code (7, 8, 9).
bool video_set_verticalScanningFreq(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  if (!jscore_value_is_number(ctx, value)) return false;
  const int frequency = vodjs::intOf(ctx, value);
  int code = mediaset::storedInt("OutputStanderd");
  if (code >= 4 && code <= 9) {
    // The codes of a pair lie 3 apart, so the 50 Hz one is found first: from stored code 8, at50
    // is 5, and a page asking for 50 gets 5 while 60 gives 8 again.
    const int at50 = code <= 6 ? code : code - 3;
    if (frequency == 50) {
      code = at50;
    } else if (frequency == 60) {
      code = at50 + 3;
    } else {
      return true;  // another frequency changes nothing
    }
  } else {
    MEDIA_LOG("MEDIA_VIDEO_PROP_verticalScanningFreq not support this frequency!\n");
  }
  // Also reached with a code outside 4 to 9: it is unchanged then, and the same resolution is
  // stored and sent again.
  setResolution(code);
  return true;
}

JSValueRef video_get_aspect(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const int code = mediaset::storedInt("Video_aspect");
  // A stored code without a row is handed to the page as it is, unlike the resolution, which falls
  // back to 0.
  return number(ctx, scriptOf(kAspects, code).value_or(code));
}

bool video_set_aspect(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  if (!jscore_value_is_number(ctx, value)) return false;
  const int script = vodjs::intOf(ctx, value);
  // Zero is refused outright, while other unknown values fall to code 0, which reads back as 1.
  if (script == 0) return false;
  std::optional<int> code = codeOf(kAspects, script);
  if (!code) {
    MEDIA_LOG("put MEDIA_VIDEO_PROP_aspect setting property 'mode' to be unknown type %d!", script);
    code = 0;
  }
  mediaset::storeInt("Video_aspect", *code);
  const int sample = vodjs::mainSample();
  // The setting is stored even when there is no main window; in that case nothing is applied now.
  if (sample) vodjs::avWindowCtl(sample, kWindowSetAspectRatio, static_cast<uintptr_t>(*code));
  return true;
}

JSValueRef video_get_status(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  int32_t status = 0;
  const int sample = vodjs::mainSample();
  if (sample) vodjs::avIoctl(sample, kIoctlGetStatus, reinterpret_cast<uintptr_t>(&status));
  // The answer is the second lowest bit: a status of 2 or 3 gives 1, a status of 4 gives 0.
  // Without a main window the status stays 0.
  return number(ctx, (status >> 1) & 1);
}

JSValueRef video_get_threeDimensions(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  JSObjectRef object = mediaset::threeDimensionsObject(ctx);
  return object ? static_cast<JSValueRef>(object) : jscore_value_make_undefined(ctx);
}

// Each argument is read as text, cut to 7 characters, as a decimal integer.
JSValueRef video_call_setPosition(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                  JSValueRef *) {
  // With fewer than four arguments the window stays where it is and the page gets undefined;
  // otherwise the answer is 0.
  if (argc < 4) return jscore_value_make_undefined(ctx);
  int32_t rect[4];
  for (int i = 0; i < 4; ++i) {
    const long value = vodjs::decimalOf(vodjs::utf8Text(ctx, argv[i], 7));
    // Seven characters allow at most 9999999, so the narrowing to 32 bits loses nothing.
    rect[i] = static_cast<int32_t>(value);
  }
  sendLocation(rect);
  return number(ctx, 0);
}

JSValueRef video_call_fullScreen(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  const int32_t rect[4] = {0, 0, 0, 0};
  sendLocation(rect);
  return number(ctx, 0);
}

// ---- media.threeDimensions ----

JSValueRef threeDimensions_get_displayFormat(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const int stored = mediaset::storedInt("threeDimensions_displayFormat");
  // A stored 0 cannot be told from no setting, so in both cases the AV manager is asked.
  if (stored != 0) return number(ctx, stored);
  int32_t format = 0;
  vodjs::avDisplayCtl(vodjs::mainSample(), kDisplayGet3dFormat, reinterpret_cast<uintptr_t>(&format));
  // The AV manager counts formats one higher than the page: its 1 is the page's 0. If it writes
  // nothing, the page reads -1.
  return number(ctx, format - 1);
}

bool threeDimensions_set_displayFormat(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  if (!jscore_value_is_number(ctx, value)) return false;
  const int format = vodjs::intOf(ctx, value);
  mediaset::storeInt("threeDimensions_displayFormat", format);
  // Adds the one that the getter takes off, so the page's 2 is sent as 3. The largest integer goes
  // out unchanged because adding to it would overflow; the store keeps the page's number.
  sendDisplay(kDisplaySet3dFormat, format == INT32_MAX ? format : format + 1);
  return true;
}
